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

// The INI path made last, with the server list's path it was made from.
// Made from an absolute path (CDirInfo's is) it depends on that text alone,
// and making it (resolving, splitting, formatting) cost more than the rest of
// EndCheckLastAddr once the INI functions kept the file: each fetch asks for
// the same one.
struct LastIniPath {
    std::mutex lock;
    std::u16string serverList;
    char16_t ini[kServerListPathChars] = {};
};

LastIniPath& LastMade() {
    static LastIniPath last;
    return last;
}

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

// The INI path (empty when it cannot be made) and whether the file exists.
bool DynamicIniFile(LPCWSTR serverListPath, char16_t (&ini)[kServerListPathChars]) {
    MakeIniPath(serverListPath, ini);
    return ini[0] != 0 && FileOperator<LastGoodAddrTag>::FileExists(ini, 0);
}

}  // namespace

void BeginCheckLastAddr(LPCWSTR serverListPath) {
    char16_t ini[kServerListPathChars];
    const bool exists = DynamicIniFile(serverListPath, ini);
    Log::LogInfo(u"[Dir][CDirInfo::BeginCheckLastAddr] Dynamic Config File %s", ini);
    if (!exists) {
        return;
    }
    const int lastSucceed = int(GetPrivateProfileIntW(kSection, kKeyLastSucceed, 0, ini));
    Log::LogInfo(u"[Dir][CDirInfo::BeginCheckLastAddr] 【LastSucess = %d】", lastSucceed);
    if (lastSucceed == 1) {
        WritePrivateProfileStringW(kSection, kKeyLastSucceed, u"0", ini);
        return;
    }
    // No exchange was completed with the remembered server: forget it.
    if (WritePrivateProfileStringW(kSection, u"successfulserverid", u"0", ini)) {
        WritePrivateProfileStringW(kSection, u"successfulport", u"0", ini);
    }
}

void EndCheckLastAddr(LPCWSTR serverListPath) {
    char16_t ini[kServerListPathChars];
    const bool exists = DynamicIniFile(serverListPath, ini);
    Log::LogInfo(u"[Dir][CDirInfo::EndCheckLastAddr] Dynamic Config File %s", ini);
    if (exists && WritePrivateProfileStringW(kSection, kKeyLastSucceed, u"1", ini)) {
        Log::LogInfo(u"[Dir][CDirInfo::EndCheckLastAddr] 【LastSucessd置1】");
    }
}

}  // namespace Qorva
