#include "dirclient/last_good_addr.h"

#include <mutex>
#include <new>
#include <string>

#include "connection/server_list_file.h"
#include "platform/file.h"
#include "platform/ini.h"
#include "platform/wstring.h"
#include "runtime/helpers/file_operator.h"
#include "runtime/log_help.h"

namespace Qorva {
namespace {

struct LastGoodAddrTag {};
using Log = TLogHelp<LastGoodAddrTag>;

constexpr char16_t kSection[] = u"DirServer";
constexpr char16_t kKeyLastSucceed[] = u"LastSucceed";
constexpr char16_t kKeyServerId[] = u"successfulserverid";
constexpr char16_t kKeyPort[] = u"successfulport";

// The INI path made last, with the absolute server-list path it was made
// from (a relative one depends on the module directory): every fetch asks
// for the same one, and making it costs as much as reading the file.
struct LastIniPath {
    std::mutex lock;
    std::u16string serverList;
    char16_t ini[kServerListPathChars] = {};
};

LastIniPath& LastMade() {
    static LastIniPath last;
    return last;
}

// The INI path; empty when it cannot be made.
void MakeIniPath(LPCWSTR serverListPath, char16_t (&ini)[kServerListPathChars]) {
    const bool absolute = serverListPath != nullptr && QvIsAbsolutePath(serverListPath);
    LastIniPath& last = LastMade();
    if (absolute) {
        std::lock_guard<std::mutex> guard(last.lock);
        if (!last.serverList.empty() && last.serverList == serverListPath) {
            QvCopyTextW(ini, kServerListPathChars, last.ini);
            return;
        }
    }
    MakeDynamicIniPath(serverListPath, ini, kServerListPathChars);
    if (absolute) {
        std::lock_guard<std::mutex> guard(last.lock);
        try {
            last.serverList = serverListPath;
            QvCopyTextW(last.ini, kServerListPathChars, ini);
        } catch (const std::bad_alloc&) {
            last.serverList.clear();  // made anew next time
        }
    }
}

// Reads section "DirServer" of the INI file once; whether the file is there
// (one that cannot be read is there, with nothing read from it).
bool ReadDynamicIni(LPCWSTR serverListPath, char16_t (&ini)[kServerListPathChars],
                    QvIniSection* values) {
    MakeIniPath(serverListPath, ini);
    if (ini[0] == 0) {
        return false;
    }
    if (!QvReadIniSection(kSection, ini, values)) {
        return FileOperator<LastGoodAddrTag>::FileExists(ini, 0) != 0;
    }
    return values->fileExists;
}

bool IsValue(const std::u16string* value, const char16_t* wanted) {
    return value && *value == wanted;
}

}  // namespace

void BeginCheckLastAddr(LPCWSTR serverListPath) {
    char16_t ini[kServerListPathChars];
    // One read for the flag and the remembered server; a write only where the
    // file does not hold the value already.
    QvIniSection values;
    const bool exists = ReadDynamicIni(serverListPath, ini, &values);
    Log::LogInfo(u"[Dir][CDirInfo::BeginCheckLastAddr] Dynamic Config File %s", ini);
    if (!exists) {
        return;
    }
    const int lastSucceed = values.Int(kKeyLastSucceed, 0);
    Log::LogInfo(u"[Dir][CDirInfo::BeginCheckLastAddr] 【LastSucess = %d】", lastSucceed);
    if (lastSucceed == 1) {
        WritePrivateProfileStringW(kSection, kKeyLastSucceed, u"0", ini);
        return;
    }
    // No exchange was completed with the remembered server: forget it.
    if (IsValue(values.Find(kKeyServerId), u"0") && IsValue(values.Find(kKeyPort), u"0")) {
        return;
    }
    if (WritePrivateProfileStringW(kSection, kKeyServerId, u"0", ini)) {
        WritePrivateProfileStringW(kSection, kKeyPort, u"0", ini);
    }
}

void EndCheckLastAddr(LPCWSTR serverListPath) {
    char16_t ini[kServerListPathChars];
    QvIniSection values;
    const bool exists = ReadDynamicIni(serverListPath, ini, &values);
    Log::LogInfo(u"[Dir][CDirInfo::EndCheckLastAddr] Dynamic Config File %s", ini);
    if (!exists) {
        return;
    }
    // After every completed exchange the flag is most often 1 already.
    if (IsValue(values.Find(kKeyLastSucceed), u"1") ||
        WritePrivateProfileStringW(kSection, kKeyLastSucceed, u"1", ini)) {
        Log::LogInfo(u"[Dir][CDirInfo::EndCheckLastAddr] 【LastSucessd置1】");
    }
}

}  // namespace Qorva
