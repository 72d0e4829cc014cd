#include "tools/dirclient/home_check.h"

#include <cerrno>

#include "config/config_key.h"
#include "config/tea_cipher.h"
#include "config/txml_problem.h"
#include "connection/server_list_check.h"
#include "tools/common/whole_file.h"

namespace DirClient {
namespace {

// The largest settings file and server list the library reads.
constexpr size_t kMaxSettingsFile = 64u << 20;
constexpr int kMaxDepth = 256;

// The XML library's complaint about a text, with its line and column; ""
// when it is well-formed.
std::string XmlProblem(const std::string& text) {
    Qorva::TXMLTextProblem problem;
    return Qorva::FindTXMLTextProblem(text, kMaxDepth, &problem) ? Qorva::TXMLProblemText(problem)
                                                                 : std::string();
}

// "missing", "is a directory", "larger than 64 MiB" or "cannot be read: REASON".
std::string ReadProblem(int error) {
    switch (error) {
        case ENOENT:
            return "missing";
        case EISDIR:
            return "is a directory";
        case EFBIG:
            return ToolCommon::ReadFailureText(error, kMaxSettingsFile);
        default:
            return "cannot be read: " + ToolCommon::ReadFailureText(error, kMaxSettingsFile);
    }
}

}  // namespace

bool SettingsKey(unsigned char key[16], std::string* why) {
    return Qorva::QvReadConfigKey(key, why);
}

bool CheckSettingsFile(const std::string& path, const unsigned char key[16], std::string* why) {
    std::string bytes;
    int error = 0;
    if (!ToolCommon::ReadWholeFile(path, kMaxSettingsFile, &bytes, &error)) {
        *why = ReadProblem(error);
        if (error == ENOENT)
            *why += " (the library would use its defaults, such as service 0)";
        else if (error == EFBIG)
            *why = "too large to be a settings file";
        return false;
    }
    if (bytes.empty()) {
        *why = "is empty (the library would use its defaults, such as service 0)";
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
    std::string text;
    int error = 0;
    if (!ToolCommon::ReadWholeFile(path, kMaxSettingsFile, &text, &error)) {
        // A list that is not there is told by the caller, with its backup.
        if (error != ENOENT)
            lines.push_back(path + ": " + ReadProblem(error) +
                            (error == EFBIG ? "; the library does not read it" : ""));
        return lines;
    }
    int line = 0;
    *syntaxError = !Qorva::ServerListSyntaxProblem(text, &line).empty();
    for (const Qorva::ServerListProblem& problem : Qorva::CheckServerListText(text, section)) {
        lines.push_back(path + (problem.line > 0 ? ":" + std::to_string(problem.line) : "") + ": " +
                        problem.what);
    }
    return lines;
}

}  // namespace DirClient
