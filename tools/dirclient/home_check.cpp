#include "tools/dirclient/home_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "config/config_key.h"
#include "config/tea_cipher.h"
#include "config/txml_problem.h"
#include "connection/server_list_check.h"

namespace DirClient {
namespace {

constexpr size_t kMaxSettingsFile = 64u << 20;
constexpr int kMaxDepth = 256;

// The XML library's complaint about a text, with its line and column; ""
// when it is well-formed.
std::string XmlProblem(const std::string& text) {
    Qorva::TXMLTextProblem problem;
    return Qorva::FindTXMLTextProblem(text, kMaxDepth, &problem) ? Qorva::TXMLProblemText(problem)
                                                                 : std::string();
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* out, std::string* why) {
    std::error_code code;
    const std::filesystem::path native = std::filesystem::u8path(path);
    if (!std::filesystem::exists(native, code)) {
        *why = "missing";
        return false;
    }
    if (std::filesystem::is_directory(native, code)) {
        *why = "is a directory";
        return false;
    }
    errno = 0;
#if defined(_WIN32)
    FILE* file = _wfopen(native.c_str(), L"rb");
#else
    FILE* file = std::fopen(native.c_str(), "rb");
#endif
    if (!file) {
        *why = std::string("cannot be read: ") + (errno ? std::strerror(errno) : "unknown error");
        return false;
    }
    out->clear();
    char chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0 && out->size() <= kMaxSettingsFile)
        out->append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        *why = std::string("cannot be read: ") + (error ? std::strerror(error) : "read error");
        return false;
    }
    return true;
}

bool SettingsKey(unsigned char key[16], std::string* why) {
    return Qorva::QvReadConfigKey(key, why);
}

bool CheckSettingsFile(const std::string& path, const unsigned char key[16], std::string* why) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes, why)) {
        if (*why == "missing")
            *why = "missing (the library would use its defaults, such as service 0)";
        return false;
    }
    if (bytes.empty()) {
        *why = "is empty (the library would use its defaults, such as service 0)";
        return false;
    }
    if (bytes.size() > kMaxSettingsFile) {
        *why = "too large to be a settings file";
        return false;
    }
    std::string plain(bytes.size(), '\0');
    int length = static_cast<int>(plain.size());
    if (!Qorva::TeaDecrypt(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<int>(bytes.size()), key,
                           reinterpret_cast<uint8_t*>(plain.data()), &length)) {
        *why =
            "does not decipher with the key (QORVA_CONFIG_KEY, else the library's default): a "
            "wrong key, or a damaged or truncated file";
        return false;
    }
    plain.resize(static_cast<size_t>(length));
    const std::string problem = XmlProblem(plain);
    if (!problem.empty()) {
        *why = "deciphers, but is not well-formed XML: " + problem;
        return false;
    }
    return true;
}

std::vector<std::string> CheckServerList(const std::string& path, const std::string& section,
                                         bool* syntaxError) {
    *syntaxError = false;
    std::vector<std::string> lines;
    std::string text, why;
    if (!ReadWholeFile(path, &text, &why))
        return lines;
    int line = 0;
    *syntaxError = !Qorva::ServerListSyntaxProblem(text, &line).empty();
    for (const Qorva::ServerListProblem& problem : Qorva::CheckServerListText(text, section)) {
        lines.push_back(path + (problem.line > 0 ? ":" + std::to_string(problem.line) : "") + ": " +
                        problem.what);
    }
    return lines;
}

}  // namespace DirClient
