#include "dirclient/last_good_addr.h"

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

// The INI path (empty when it cannot be made) and whether the file exists.
bool DynamicIniFile(LPCWSTR serverListPath, char16_t (&ini)[kServerListPathChars]) {
    MakeDynamicIniPath(serverListPath, ini, kServerListPathChars);
    return ini[0] != 0 && FileOperator<LastGoodAddrTag>::FileExists(ini, 0);
}

bool IsZero(const std::u16string* value) {
    return value && *value == u"0";
}

}  // namespace

void BeginCheckLastAddr(LPCWSTR serverListPath) {
    char16_t ini[kServerListPathChars];
    const bool exists = DynamicIniFile(serverListPath, ini);
    Log::LogInfo(u"[Dir][CDirInfo::BeginCheckLastAddr] Dynamic Config File %s", ini);
    if (!exists) {
        return;
    }
    // One read for the flag and the remembered server; a write only where the
    // file does not hold the value already.
    QvIniSection values;
    QvReadIniSection(kSection, ini, &values);
    const int lastSucceed = values.Int(kKeyLastSucceed, 0);
    Log::LogInfo(u"[Dir][CDirInfo::BeginCheckLastAddr] 【LastSucess = %d】", lastSucceed);
    if (lastSucceed == 1) {
        WritePrivateProfileStringW(kSection, kKeyLastSucceed, u"0", ini);
        return;
    }
    // No exchange was completed with the remembered server: forget it.
    if (IsZero(values.Find(kKeyServerId)) && IsZero(values.Find(kKeyPort))) {
        return;
    }
    if (WritePrivateProfileStringW(kSection, kKeyServerId, u"0", ini)) {
        WritePrivateProfileStringW(kSection, kKeyPort, u"0", ini);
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
