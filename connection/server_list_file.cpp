#include "connection/server_list_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "connection/server_list_check.h"
#include "platform/file.h"
#include "platform/ini.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/wstring.h"
#include "runtime/helpers/file_operator.h"
#include "runtime/helpers/string_manipulate.h"
#include "runtime/log_help.h"

namespace Qorva {
namespace {

struct ServerListFileTag {};
using Text = StringManipulate<ServerListFileTag>;
using Files = FileOperator<ServerListFileTag>;
using Log = TLogHelp<ServerListFileTag>;

constexpr int kValueChars = 260;  // attribute buffer: longer values are cut and then refused
constexpr int kMaxPortListCount = 10;
constexpr char16_t kKeyServerId[] = u"successfulserverid";
constexpr char16_t kKeyPort[] = u"successfulport";
constexpr char16_t kKeyType[] = u"successfultype";

void MakeWritable(LPCWSTR path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    }
}

bool LoadDocument(ITinyXMLParser* parser, LPCWSTR path) {
    return parser != nullptr && parser->Load(path) != 0;
}

// The attribute of main into value; false when it is missing.
bool Attribute(ITinyXMLParser* parser, const char16_t* name, char16_t (&value)[kValueChars]) {
    return parser->GetAttrib(name, value, kValueChars) != 0;
}

// "%s%d": the numbered element and attribute names (server1, port1, ...).
std::u16string Numbered(const char16_t* prefix, int i) {
    const std::string digits = std::to_string(i);
    return std::u16string(prefix) + std::u16string(digits.begin(), digits.end());
}

// Why the file did not load: the system's reason when it cannot be read,
// else the XML problem with its line.
std::string LoadFailureReason(const std::string* text, DWORD readError, bool enciphered) {
    if (enciphered) {
        return "an enciphered list that cannot be read, does not decipher or is not XML";
    }
    if (text == nullptr) {
        switch (readError) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return "no such file";
            case ERROR_ACCESS_DENIED:
                return "access denied";
            default:
                return "it cannot be read (error " + std::to_string(readError) + ")";
        }
    }
    int line = 0;
    const std::string problem = ServerListSyntaxProblem(*text, &line);
    if (problem.empty()) {
        return "not a document the parser takes";
    }
    return line > 0 ? "line " + std::to_string(line) + ": " + problem : problem;
}

bool IsEnciphered(LPCWSTR path) {
    char16_t extension[16];
    return Files::GetExtension(path, extension, 16) && Text::EqualsNoCase(extension, u"xmlz");
}

// The plain text of the list, when it is a plain file that can be read.
bool ReadPlainList(LPCWSTR path, std::string* text) {
    return !IsEnciphered(path) && QvReadWholeFile(path, text);
}

// One error line per problem, "PATH:LINE: what", so the person who wrote the
// file finds the place.
void LogProblems(LPCWSTR path, LPCWSTR section) {
    std::string text;
    if (!ReadPlainList(path, &text)) {
        return;
    }
    std::string sectionName;
    QvUtf16ToUtf8(section, &sectionName);
    const std::u16string shown = QvShownPath(path);
    for (const ServerListProblem& problem : CheckServerListText(text, sectionName)) {
        std::u16string what;
        QvUtf8ToUtf16(problem.what, &what);
        Log::LogError(u"[CConnectorManager::LoadServerInfo]%s:%d: %s", shown.c_str(), problem.line,
                      what.c_str());
    }
}

// True when both files read the same bytes.
bool SameContent(LPCWSTR a, LPCWSTR b) {
    std::string first, second;
    return QvReadWholeFile(a, &first) && QvReadWholeFile(b, &second) && first == second;
}

// Before the backup replaces a list that did not load, the operator's file
// is kept beside it as PATH.broken. false when it could not be kept: then
// the file is not replaced either.
bool KeepBrokenList(LPCWSTR path, const std::u16string& backup) {
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES ||
        GetFileAttributesW(backup.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return true;  // nothing to keep, or nothing that would replace it
    }
    // A list that is the backup's copy (a backup that does not load either
    // was copied over it before) holds nothing of the operator's: keeping
    // it would overwrite the operator's own file kept the first time.
    if (SameContent(path, backup.c_str())) {
        return true;
    }
    const std::u16string broken = std::u16string(path) + u".broken";
    MakeWritable(broken.c_str());
    if (!CopyFileW(path, broken.c_str(), FALSE)) {
        const DWORD error = GetLastError();
        Log::LogError(
            u"[CConnectorManager::LoadServerInfo]%s cannot be kept as %s (error %u); it is not "
            u"replaced by its backup",
            QvShownPath(path).c_str(), QvShownPath(broken.c_str()).c_str(), unsigned(error));
        return false;
    }
    Log::LogError(u"[CConnectorManager::LoadServerInfo]%s is kept as %s; %s replaces it",
                  QvShownPath(path).c_str(), QvShownPath(broken.c_str()).c_str(),
                  QvShownPath(backup.c_str()).c_str());
    return true;
}

// Inside "Server": the section's time-outs and detect port, then its
// numbered servers, then the port list common to them. false when the
// section or a positive count is missing, or when a port is no number (a
// port "70abc" would otherwise be read as 70); the table may then hold part
// of the section, so the caller reads into a copy.
bool ReadSection(ITinyXMLParser* parser, LPCWSTR section, ServerTable* table) {
    char16_t value[kValueChars];
    if (!parser->FindElem(section) || !Attribute(parser, u"count", value)) {
        return false;
    }
    const int count = Text::ToInt(value);
    if (count <= 0) {
        return false;
    }
    // Present and non-empty replaces the default, even when it reads as 0.
    if (Attribute(parser, u"SectionTimeOut", value) && value[0] != 0) {
        table->sectionTimeOut = Text::ToInt(value);
    }
    if (Attribute(parser, u"TotalTimeOut", value) && value[0] != 0) {
        table->totalTimeOut = Text::ToInt(value);
    }
    if (Attribute(parser, u"DetectPort", value) && Text::ToInt(value) > 0) {
        table->detectPort = Text::ToInt(value);
    }

    table->count = std::min(count, kServerTableSize);
    std::memset(table->entries, 0, sizeof table->entries);
    if (!parser->IntoElem()) {
        return true;
    }
    for (int i = 1; i <= table->count; ++i) {
        ServerEntry& entry = table->entries[i - 1];
        entry.serverId = i;
        if (!parser->FindElem(Numbered(u"server", i).c_str())) {
            break;
        }
        if (Attribute(parser, u"catalog", value)) {
            entry.catalogId = Text::ToInt(value);
        }
        if (Attribute(parser, u"host", value) &&
            std::char_traits<char16_t>::length(value) < size_t(kServerHostChars)) {
            QvCopyTextW(entry.host, kServerHostChars, value);
        }
        if (entry.host[0] == 0) {
            break;
        }
        entry.inUse = 1;
    }

    if (parser->FindElem(u"portlist") && Attribute(parser, u"count", value)) {
        int32_t ports[kServerPortSlots] = {};
        const int listed = Text::ToInt(value);
        // Above 9 counts as 10; a negative count as none.
        const int n = listed > 9 ? kMaxPortListCount : std::max(listed, 0);
        for (int i = 1; i <= n; ++i) {
            if (Attribute(parser, Numbered(u"port", i).c_str(), value) &&
                !ParseServerListPort(value, &ports[i - 1])) {
                parser->OutOfElem();
                return false;
            }
        }
        if (n > 0) {
            for (int i = 0; i < table->count; ++i) {
                std::copy(std::begin(ports), std::end(ports), table->entries[i].ports);
            }
        }
        table->portCount = n;
    }
    parser->OutOfElem();
    return true;
}

std::u16string NumberText(unsigned value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

ServerListRead ReadServerListFile(TQorvaPtr<ITinyXMLParser>& parser, LPCWSTR path, LPCWSTR section,
                                  ServerTable* table) {
    if (path == nullptr || path[0] == 0 || section == nullptr || table == nullptr) {
        return ServerListRead::Unreadable;
    }
    MakeWritable(path);
    if (!LoadDocument(parser.Get(), path)) {
        // The failed component may hold half a document; start afresh.
        parser.CreateInstance(TXMLParserComponentID);
        std::string text;
        const bool readable = ReadPlainList(path, &text);
        const DWORD readError = readable ? 0 : GetLastError();
        const std::string reason =
            LoadFailureReason(readable ? &text : nullptr, readError, IsEnciphered(path));
        std::u16string why;
        QvUtf8ToUtf16(reason, &why);
        Log::LogError(u"[CConnectorManager::LoadServerInfo]Load File %s fail! (%s)",
                      QvShownPath(path).c_str(), why.c_str());
        const std::u16string backup = std::u16string(path) + u".backup";
        if (KeepBrokenList(path, backup) && CopyFileW(backup.c_str(), path, FALSE)) {
            MakeWritable(path);  // the copy carries the backup's attributes
        }
        if (!LoadDocument(parser.Get(), path)) {
            return ServerListRead::Unreadable;
        }
    }
    ITinyXMLParser* xml = parser.Get();
    xml->ResetPos();
    bool found = false;
    if (xml->FindElem(u"Server") && xml->IntoElem()) {
        // A refused section changes nothing: half of it would leave servers
        // in use that the next connect tries on the default port.
        ServerTable read = *table;
        found = ReadSection(xml, section, &read);
        if (found) {
            *table = read;
        }
        xml->OutOfElem();
    }
    LogProblems(path, section);
    return found ? ServerListRead::Loaded : ServerListRead::NoSection;
}

int MakeDynamicIniPath(LPCWSTR serverListPath, LPWSTR out, int size) {
    if (out == nullptr || size <= 0) {
        return 0;
    }
    out[0] = 0;
    std::u16string full;
    if (serverListPath == nullptr || serverListPath[0] == 0 ||
        !QvResolveModulePath(serverListPath, &full)) {
        return 0;
    }
    char16_t folder[MAX_PATH];
    char16_t title[MAX_PATH];
    if (!Files::GetParentFolder(full.c_str(), folder, MAX_PATH) ||
        !Files::GetFileTitle(full.c_str(), title, MAX_PATH) ||
        !Text::Format(out, size, 0, u"%s\\%s%s", folder, title, u"dynamic.ini")) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

int ReadLastSuccessRecord(LPCWSTR iniPath, LPCWSTR section, int* id, uint16_t* port,
                          int* transport) {
    if (iniPath == nullptr || iniPath[0] == 0 || section == nullptr || id == nullptr ||
        port == nullptr || transport == nullptr || !Files::FileExists(iniPath, 0)) {
        return 0;
    }
    QvIniSection record;  // one read for the three keys
    QvReadIniSection(section, iniPath, &record);
    *id = record.Int(kKeyServerId, 0);
    *port = uint16_t(record.Int(kKeyPort, 0));
    if (record.Int(kKeyType, 0) == 1) {
        *transport = 1;
    }
    // A reliable-UDP preference serves one connect.
    const std::u16string* type = record.Find(kKeyType);
    if (!type || *type != u"0") {
        WritePrivateProfileStringW(section, kKeyType, u"0", iniPath);
    }
    if (*id == 0 || *port == 0) {
        return 0;
    }
    Log::LogInfo(
        u"[CConnectorManager::ReadLastSuccessServer]Read LastSuccessServer : [ServerID %d], "
        u"[Port %d]",
        *id, int(*port));
    return 1;
}

int WriteLastSuccessRecord(LPCWSTR iniPath, LPCWSTR section, int id, uint16_t port, int transport) {
    Log::LogInfo(u"[CConnectorManager::WriteLastSuccessServer]Write Last Success Server : %d, %d",
                 id, int(port));
    if (iniPath == nullptr || iniPath[0] == 0 || section == nullptr) {
        return 0;
    }
    // Clearing the record (the client does after a failed fetch, often right
    // after a failed reliable-UDP retry) is no reliable-UDP success: a stored
    // type 1 would make the next start try reliable UDP first, which without
    // that component fails the whole connect before any TCP attempt.
    const unsigned type = (id != 0 && port != 0) ? unsigned(transport) : 0u;
    // One read and one replacement of the file for the whole record; when it
    // fails the old record stays whole (never a new server with an old port).
    const std::u16string idText = NumberText(unsigned(id));
    const std::u16string portText = NumberText(port);
    const std::u16string typeText = NumberText(type);
    const IniKeyValue record[] = {
        {kKeyServerId, idText.c_str()}, {kKeyPort, portText.c_str()}, {kKeyType, typeText.c_str()}};
    return WritePrivateProfileKeysW(section, record, std::size(record), iniPath) ? 1 : 0;
}

}  // namespace Qorva
