/*
 * Converts between multibyte text and UTF-16 behind the Windows calls, with the ANSI page chosen
 * by the QORVA_ACP environment variable. A conversion checks its buffers, lets RouteFor pick the
 * UTF-8 helpers or iconv, builds the whole result in a temporary string, and only then measures it
 * and copies it out. The parsed setting is cached under one lock and handed out as a shared
 * read-only snapshot, so a reload affects later calls while running ones keep theirs.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/debug.h"
#include "platform/last_error.h"
#include "platform/wstring.h"

// The iconv path copies raw UTF-16LE bytes straight into and out of WCHAR storage, which is right
// only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "UTF-16LE is the native WCHAR order");

namespace {

// The byte order is spelled out because plain "UTF-16" lets iconv write or expect a byte order
// mark.
constexpr const char* kWideCharset = "UTF-16LE";

// The defaults describe UTF-8, which is what an unset variable leaves in place.
struct AcpSetting {
    bool utf8 = true;
    // False when iconv does not know the name; ANSI conversions then fail instead of falling back
    // to UTF-8.
    bool valid = true;
    std::string name;  // the iconv name when not UTF-8
    // 0 means no number is known for the page, or that the setting is invalid.
    UINT number = CP_UTF8;
};

struct KnownPage {
    const char* name;
    UINT number;
};

// Windows numbers of the iconv names a host is likely to set.
constexpr KnownPage kKnownPages[] = {
    {"GBK", 936},           {"CP936", 936},    {"GB2312", 936},        {"EUC-CN", 936},
    {"GB18030", 54936},     {"BIG5", 950},     {"CP950", 950},         {"SHIFT_JIS", 932},
    {"SJIS", 932},          {"CP932", 932},    {"EUC-KR", 949},        {"CP949", 949},
    {"UHC", 949},           {"CP1250", 1250},  {"WINDOWS-1250", 1250}, {"CP1251", 1251},
    {"WINDOWS-1251", 1251}, {"CP1252", 1252},  {"WINDOWS-1252", 1252}, {"CP1253", 1253},
    {"WINDOWS-1253", 1253}, {"CP1254", 1254},  {"WINDOWS-1254", 1254}, {"CP1255", 1255},
    {"WINDOWS-1255", 1255}, {"CP1256", 1256},  {"WINDOWS-1256", 1256}, {"CP1257", 1257},
    {"WINDOWS-1257", 1257}, {"CP1258", 1258},  {"WINDOWS-1258", 1258}, {"CP874", 874},
    {"ISO-8859-1", 28591},  {"LATIN1", 28591}, {"KOI8-R", 20866},      {"ASCII", 20127},
    {"US-ASCII", 20127},
};

bool EqualsNoCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

std::shared_ptr<const AcpSetting> ReadSetting() {
    auto setting = std::make_shared<AcpSetting>();
    const char* value = getenv("QORVA_ACP");
    std::string name = value ? value : "";
    if (name.empty() || EqualsNoCase(name, "UTF-8") || EqualsNoCase(name, "UTF8") ||
        EqualsNoCase(name, "CP65001")) {
        return setting;
    }
    setting->utf8 = false;
    setting->name = name;
    setting->number = 0;
    // A name missing from the table keeps number 0. It still converts through CP_ACP if iconv
    // knows it, but no explicit page number selects it.
    for (const KnownPage& page : kKnownPages) {
        if (EqualsNoCase(name, page.name)) {
            setting->number = page.number;
            break;
        }
    }
    // Opening a descriptor once shows whether the host's iconv supports the name, so a bad setting
    // is reported here rather than only at a conversion.
    iconv_t probe = iconv_open(kWideCharset, name.c_str());
    if (probe == reinterpret_cast<iconv_t>(-1)) {
        setting->valid = false;
        // The name may be in the table and yet be unknown to this host's iconv, so a number found
        // above is dropped.
        setting->number = 0;
        std::string line =
            "QORVA_ACP names an unknown code page \"" + name + "\"; ANSI conversions will fail\n";
        // When reached through Setting, g_settingLock is held here and is not recursive, so the
        // debug output path must not call back into the ANSI conversions.
        OutputDebugStringA(line.c_str());
    } else {
        iconv_close(probe);
    }
    return setting;
}

std::mutex g_settingLock;
std::shared_ptr<const AcpSetting> g_setting;

// Reads the environment on first use only; later changes to the variable are seen after
// QvReloadAcpSetting. The returned pointer keeps the snapshot alive after the lock is released.
std::shared_ptr<const AcpSetting> Setting() {
    std::lock_guard<std::mutex> guard(g_settingLock);
    if (!g_setting) {
        g_setting = ReadSetting();
    }
    return g_setting;
}

// Which conversion a code page number asks for: UTF-8, the ANSI page (via
// iconv), or none (ERROR_INVALID_PARAMETER already set).
enum class Route { Utf8, Iconv, Invalid };

// Fills *acp for every page except CP_UTF8, which needs neither the setting nor its lock. With
// QORVA_ACP set to GBK and known to iconv, CP_ACP and 936 both give Iconv, while 1252 gives
// Invalid.
Route RouteFor(UINT codePage, std::shared_ptr<const AcpSetting>* acp) {
    if (codePage == CP_UTF8) {
        return Route::Utf8;
    }
    *acp = Setting();
    const AcpSetting& s = **acp;
    if (codePage == CP_ACP || (s.number != 0 && codePage == s.number)) {
        if (!s.valid) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return Route::Invalid;
        }
        return s.utf8 ? Route::Utf8 : Route::Iconv;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return Route::Invalid;
}

// Owns one iconv descriptor. It cannot be copied, since two owners would close the same descriptor
// twice. Check Ok before calling Convert.
class CIconv {
public:
    CIconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~CIconv() {
        if (Ok()) {
            iconv_close(m_cd);
        }
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts [in, in+size) and appends to out. Returns 0, or the errno of
    // the first failure; *consumed is how far the input was converted.
    int Convert(const char* in, size_t size, std::string* out, size_t* consumed) {
        char* src = const_cast<char*>(in);
        size_t left = size;
        char chunk[1024];
        int result = 0;
        while (left > 0) {
            char* dst = chunk;
            size_t room = sizeof chunk;
            size_t r = iconv(m_cd, &src, &left, &dst, &room);
            // Appended before the error is looked at, so the output made ahead of a bad character
            // is kept for the caller.
            out->append(chunk, static_cast<size_t>(dst - chunk));
            // E2BIG only says that the chunk is full: src and left have already advanced, so the
            // loop goes on with an empty chunk.
            if (r == static_cast<size_t>(-1) && errno != E2BIG) {
                result = errno;
                break;
            }
        }
        if (result == 0) {
            // Flush any shift state (stateful encodings).
            char* dst = chunk;
            size_t room = sizeof chunk;
            iconv(m_cd, nullptr, nullptr, &dst, &room);
            out->append(chunk, static_cast<size_t>(dst - chunk));
        } else {
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // reset after a failure
        }
        *consumed = size - left;
        return result;
    }

private:
    iconv_t m_cd;
};

// A length of -1 means null-terminated and is the only negative one accepted. A null destination
// is allowed only with size 0, which asks for the needed size.
bool CheckBuffers(const void* src, int srcLen, const void* dst, int dstSize) {
    if (!src || srcLen == 0 || srcLen < -1 || dstSize < 0 || (dstSize > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace

void QvReloadAcpSetting() {
    // Read before taking the lock, so conversions on other threads do not wait for the iconv probe
    // or the debug output.
    auto fresh = ReadSetting();
    std::lock_guard<std::mutex> guard(g_settingLock);
    g_setting = std::move(fresh);
}

UINT GetACP() {
    auto s = Setting();
    // Also 0 for a valid page whose name has no number in the table.
    return s->valid ? s->number : 0;
}

// Returns the count of UTF-16 units, or 0 with the last error set. The destination is written only
// at the very end, so a failed call leaves it untouched. The flags are ignored: input the
// converter refuses fails the call whatever the caller passed.
int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, LPCSTR src, int srcLen, LPWSTR dst,
                        int dstChars) {
    if (!CheckBuffers(src, srcLen, dst, dstChars)) {
        return 0;
    }
    // With -1 the terminator is part of the input and of the count: "ab" gives size 3.
    size_t size = srcLen == -1 ? strlen(src) + 1 : static_cast<size_t>(srcLen);
    std::shared_ptr<const AcpSetting> acp;
    std::u16string wide;
    try {
        switch (RouteFor(codePage, &acp)) {
            case Route::Invalid:
                return 0;
            case Route::Utf8:
                if (!QvUtf8ToUtf16(std::string_view(src, size), &wide)) {
                    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                    return 0;
                }
                break;
            case Route::Iconv: {
                CIconv cd(kWideCharset, acp->name.c_str());
                std::string bytes;
                size_t consumed;
                if (!cd.Ok()) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return 0;
                }
                // Covers a sequence cut off at the end of the input too, which iconv reports as an
                // error. An odd byte count could not be split into whole units.
                if (cd.Convert(src, size, &bytes, &consumed) != 0 || bytes.size() % 2 != 0) {
                    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                    return 0;
                }
                wide.resize(bytes.size() / 2);
                memcpy(wide.data(), bytes.data(), bytes.size());
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // The count is returned as an int, so a longer result could not be reported.
    if (wide.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    int needed = static_cast<int>(wide.size());
    if (dstChars == 0) {
        return needed;
    }
    if (needed > dstChars) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // No terminator is added: the output ends in one only if the input included it.
    memcpy(dst, wide.data(), wide.size() * sizeof(WCHAR));
    return needed;
}

// Mirrors MultiByteToWideChar, counting in bytes. A default character matters only on the iconv
// route, where it stands in for characters the page lacks.
int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR src, int srcLen, LPSTR dst,
                        int dstBytes, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    if (!CheckBuffers(src, srcLen, dst, dstBytes)) {
        return 0;
    }
    size_t size =
        srcLen == -1 ? static_cast<size_t>(lstrlenW(src)) + 1 : static_cast<size_t>(srcLen);
    std::u16string_view in(src, size);
    std::shared_ptr<const AcpSetting> acp;
    std::string bytes;
    bool usedDefault = false;
    try {
        switch (RouteFor(codePage, &acp)) {
            case Route::Invalid:
                return 0;
            case Route::Utf8:
                // Windows refuses a default character for CP_UTF8 itself; for
                // CP_ACP it is merely never needed (UTF-8 represents all).
                if (codePage == CP_UTF8 && (defaultChar || usedDefaultChar)) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return 0;
                }
                if (!QvUtf16ToUtf8(in, &bytes)) {
                    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                    return 0;
                }
                break;
            case Route::Iconv: {
                // Invalid UTF-16 always fails; a character the page lacks
                // fails too unless the caller gave a default character.
                for (size_t i = 0, len; i < in.size(); i += len) {
                    if (QvDecodeUtf16(in, i, &len) < 0) {
                        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                        return 0;
                    }
                }
                CIconv cd(acp->name.c_str(), kWideCharset);
                if (!cd.Ok()) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return 0;
                }
                const char* raw = reinterpret_cast<const char*>(in.data());
                size_t rawSize = in.size() * sizeof(WCHAR);
                while (rawSize > 0) {
                    size_t consumed;
                    int err = cd.Convert(raw, rawSize, &bytes, &consumed);
                    if (err == 0) {
                        break;
                    }
                    // Without a default character the first unmappable character fails the call,
                    // and other iconv errors fail it in either case.
                    if (err != EILSEQ || !defaultChar) {
                        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                        return 0;
                    }
                    size_t unit = consumed / sizeof(WCHAR), len;
                    QvDecodeUtf16(in, unit, &len);
                    bytes.append(defaultChar);
                    usedDefault = true;
                    size_t skip = consumed + len * sizeof(WCHAR);
                    raw += skip;
                    rawSize -= skip;
                }
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    int needed = static_cast<int>(bytes.size());
    // Size 0 skips the copy and just returns the needed byte count.
    if (dstBytes != 0) {
        if (needed > dstBytes) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        memcpy(dst, bytes.data(), bytes.size());
    }
    // Set on a size query as well, but left unwritten when the call fails.
    if (usedDefaultChar) {
        *usedDefaultChar = usedDefault ? TRUE : FALSE;
    }
    return needed;
}
