#include "tools/common/args.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace ToolCommon {

CArgReader::CArgReader(std::vector<OptionSpec> options) : m_options(std::move(options)) {}

const OptionSpec* CArgReader::Find(const std::string& spelling) const {
    for (const OptionSpec& option : m_options) {
        if (spelling == option.name || (option.alias != nullptr && spelling == option.alias))
            return &option;
    }
    return nullptr;
}

namespace {

// "-5", "-0.5": a value (qcfg set ... -1), not an option.
bool IsNegativeNumber(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-' || !std::isdigit(static_cast<unsigned char>(arg[1])))
        return false;
    bool point = false;
    for (size_t i = 2; i < arg.size(); ++i) {
        if (arg[i] == '.' && !point)
            point = true;
        else if (!std::isdigit(static_cast<unsigned char>(arg[i])))
            return false;
    }
    return true;
}

}  // namespace

bool CArgReader::Parse(int argc, char** argv) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' ||
            (IsNegativeNumber(arg) && Find(arg) == nullptr)) {
            m_operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string spelling = equals == std::string::npos ? arg : arg.substr(0, equals);
        const OptionSpec* option = Find(spelling);
        if (option == nullptr) {
            m_error = "unknown option '" + spelling + "'";
            return false;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (!option->takesValue) {
                m_error = std::string(option->name) + " takes no value";
                return false;
            }
            value = arg.substr(equals + 1);
        } else if (option->takesValue) {
            // The next argument is the value, unless there is none: an option
            // at the very end, or "--" that ends the options.
            if (i + 1 >= argc || std::strcmp(argv[i + 1], "--") == 0) {
                m_error = std::string(option->name) + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        m_given[option->name] = value;
    }
    return true;
}

bool CArgReader::Has(const std::string& name) const {
    return m_given.count(name) != 0;
}

std::string CArgReader::Value(const std::string& name) const {
    auto it = m_given.find(name);
    return it == m_given.end() ? std::string() : it->second;
}

int UsageError(const char* tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n(%s --help shows the manual)\n", tool, message.c_str(), tool);
    return kExitUsage;
}

const char* LibraryVersion() {
    return QORVA_LIBRARY_VERSION;
}

void PrintVersion(const char* tool, const char* toolVersion, const char* libraryNote) {
    std::string text = std::string(tool) + " " + toolVersion + "\nlibdirinfo " + LibraryVersion();
    if (libraryNote != nullptr && libraryNote[0])
        text += std::string(" ") + libraryNote;
    WriteStandardOutput(text + "\n");
}

namespace {

int g_writeError = 0;  // errno of the first failed WriteStandardOutput

}  // namespace

void WriteStandardOutput(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && g_writeError == 0)
        g_writeError = errno;
}

bool FinishStandardOutput(const char* tool) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout))
        return true;
    const int reason = flushed ? g_writeError : errno;
    std::fprintf(stderr, "%s: the standard output cannot be written: %s\n", tool,
                 reason != 0 ? std::strerror(reason) : "write error");
    return false;
}

}  // namespace ToolCommon
