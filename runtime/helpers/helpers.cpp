/*
 * Does the shared work of the helper mix-ins: paths and files, text handling, code-page
 * conversion, IPv4 texts and INI reads. File functions first turn the caller's path into an
 * absolute one against the module directory passed in, with an empty directory meaning unknown.
 * Most results are built whole in a local string and only then copied to the caller's buffer;
 * FormatV and ReadIniString write into it directly and may cut the text. The only state that
 * changes between calls is the ring behind the one-argument IpToString, guarded by its mutex.
 */
#include <cstring>
#include <mutex>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/handle.h"
#include "platform/ini.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/wstring.h"
#include "runtime/helpers/helpers_detail.h"

namespace Qorva::helpers {
namespace {

// Linux paths are often longer than MAX_PATH; the directory is kept whole and
// callers' buffers set the limit.
constexpr DWORD kModuleDirectoryChars = 4096;
constexpr int kRingChars = 512;
// Terminator included, so ToInt reads trimmed texts of up to 127 characters and gives 0 for longer
// ones.
constexpr int kToIntChars = 128;

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool IsHexDigit(char16_t c, unsigned* value) {
    if (c >= u'0' && c <= u'9') {
        *value = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
        *value = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
        *value = c - u'A' + 10;
    } else {
        return false;
    }
    return true;
}

// Copies `text` with a terminator when it fits in size characters.
int CopyIfFits(std::u16string_view text, LPWSTR out, int size) {
    // The sign of size is tested before the cast, which would turn a negative size into a huge
    // one. The terminator needs its own place: 15 characters require size 16.
    if (!out || size <= 0 || text.size() >= static_cast<size_t>(size))
        return 0;
    // A view may end in the middle of a longer text, so a terminated copy is made for the platform
    // call.
    std::u16string copy(text);
    return QvCopyTextW(out, size, copy.c_str()) ? 1 : 0;
}

// Both directions of a code-page conversion: convert(in, length, to, size)
// is the platform call, asked first for the size and then for the text.
// *out changes only when the whole text converts.
template <class Text, class Out, class Convert>
int ConvertWhole(Text text, Out* out, Convert convert) {
    if (!out)
        return 0;
    // Handled apart because the platform calls return 0 for a zero length, which would look like a
    // failure.
    if (text.empty()) {
        out->clear();
        return 1;
    }
    // The platform calls take an int length, and a negative one such as -1 would mean
    // zero-terminated input.
    if (text.size() > 0x7FFFFFFF)
        return 0;
    const int length = static_cast<int>(text.size());
    // With an explicit length no terminator is counted, so needed is exactly the length of the
    // result string.
    const int needed = convert(text.data(), length, nullptr, 0);
    if (needed <= 0)
        return 0;
    Out converted(static_cast<size_t>(needed), typename Out::value_type());
    if (convert(text.data(), length, converted.data(), needed) != needed)
        return 0;
    *out = std::move(converted);
    return 1;
}

// The platform's resolver against the cached directory; while that is unknown
// (empty) only absolute paths resolve.
bool Resolve(const std::u16string& directory, LPCWSTR path, std::u16string* out, size_t limit) {
    if (directory.empty() && !QvIsAbsolutePath(path))
        return false;
    return QvResolvePath(directory, path, out, limit);
}

}  // namespace

std::u16string QueryModuleDirectory() {
    std::u16string directory(kModuleDirectoryChars, u'\0');
    // An empty result is how the path functions learn that the directory is unknown.
    if (!QvGetModuleDirectory(directory.data(), kModuleDirectoryChars))
        return {};
    // Cuts the 4096-character buffer down to the text; otherwise the loop below would see padding
    // zeros instead of a trailing separator. That loop stops at one character, so a root of "/"
    // survives.
    directory.resize(static_cast<size_t>(lstrlenW(directory.c_str())));
    // The directory is documented without a trailing separator; make sure.
    while (directory.size() > 1 && IsSeparator(directory.back())) directory.pop_back();
    return directory;
}

// The result points into path's storage and must not outlive it. A path ending in a separator
// gives an empty name.
std::u16string_view FileNameOf(std::u16string_view path) {
    size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string_view::npos ? path : path.substr(separator + 1);
}

// The name is joined as it is, even when it is absolute. Directory "C:\app" and name "a.ini" make
// 12 characters, so size must be at least 13.
int JoinModuleDirectory(const std::u16string& directory, LPCWSTR name, LPWSTR out, int size) {
    if (!name || !out || size < 2 || directory.empty())
        return 0;
    std::u16string joined = directory + u"\\" + name;
    return CopyIfFits(joined, out, size);
}

// Unlike AbsolutePath, this does not refuse an empty path itself but hands it to the resolver.
int ToAbsolutePath(const std::u16string& directory, LPCWSTR path, LPWSTR out, int size) {
    std::u16string absolute;
    if (!path || !out || size <= 0 || !Resolve(directory, path, &absolute, size_t(size)))
        return 0;
    return CopyIfFits(absolute, out, size);
}

bool AbsolutePath(const std::u16string& directory, LPCWSTR path, std::u16string* out) {
    if (!path || !*path || !out)
        return false;
    return Resolve(directory, path, out, std::u16string::npos);
}

// Works on the text alone, so nothing has to exist: "C:\app\logs\a.txt" gives "C:\app\logs".
int GetParentFolder(const std::u16string& directory, LPCWSTR path, LPWSTR out, int size) {
    std::u16string absolute;
    if (!out || size <= 0 || !AbsolutePath(directory, path, &absolute))
        return 0;
    size_t separator = absolute.find_last_of(u"\\/");
    // A separator at index 0, as in "/file", would leave an empty parent.
    if (separator == std::u16string::npos || separator == 0)
        return 0;
    return CopyIfFits(std::u16string_view(absolute).substr(0, separator), out, size);
}

// Only the last dot counts: "a.tar.gz" gives "a.tar", while ".profile" leaves nothing and returns
// 0.
int GetFileTitle(LPCWSTR path, LPWSTR out, int size) {
    if (!path || !out || size <= 0)
        return 0;
    std::u16string_view name = FileNameOf(path);
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos)
        name = name.substr(0, dot);
    if (name.empty())
        return 0;
    return CopyIfFits(name, out, size);
}

int GetExtension(LPCWSTR path, LPWSTR out, int size) {
    if (!path || !out || size <= 0)
        return 0;
    // Only a dot in the file name counts: "dir.d\file" has no extension.
    std::u16string_view name = FileNameOf(path);
    size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos)
        return 0;
    // A name ending in a dot passes on an empty text, which is not refused here as an empty title
    // is in GetFileTitle.
    return CopyIfFits(name.substr(dot + 1), out, size);
}

int FileExists(const std::u16string& directory, LPCWSTR path, int allowDirectory) {
    std::u16string absolute;
    if (!AbsolutePath(directory, path, &absolute))
        return 0;
    DWORD attributes = GetFileAttributesW(absolute.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !allowDirectory)
        return 0;
    return 1;
}

int PathExists(const std::u16string& directory, LPCWSTR path) {
    std::u16string absolute;
    if (!AbsolutePath(directory, path, &absolute))
        return 0;
    return GetFileAttributesW(absolute.c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

// An empty text passes, and ":" and separators are not checked.
int IsValidPath(LPCWSTR path) {
    if (!path)
        return 0;
    for (LPCWSTR c = path; *c; ++c) {
        switch (*c) {
            case u'<':
            case u'>':
            case u'"':
            case u'|':
            case u'*':
            case u'?':
                return 0;
            default:
                break;
        }
    }
    return 1;
}

int CreateDir(const std::u16string& directory, LPCWSTR path) {
    std::u16string absolute;
    if (!AbsolutePath(directory, path, &absolute))
        return 0;
    // Anything already at the path counts, a plain file too, so repeated calls succeed.
    if (GetFileAttributesW(absolute.c_str()) != INVALID_FILE_ATTRIBUTES)
        return 1;
    return CreateDirectoryW(absolute.c_str(), nullptr) ? 1 : 0;
}

int CreateDirectoryForFile(const std::u16string& directory, LPCWSTR path) {
    if (!IsValidPath(path))
        return 0;
    std::u16string absolute;
    if (!AbsolutePath(directory, path, &absolute))
        return 0;
    size_t separator = absolute.find_last_of(u"\\/");
    if (separator == std::u16string::npos || separator == 0)
        return 0;
    std::u16string parent = absolute.substr(0, separator);
    // The parent is already absolute, so resolving it again in CreateDir does not move it.
    return CreateDir(directory, parent.c_str());
}

std::u16string_view TrimSpaces(std::u16string_view text) {
    size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string_view::npos)
        return {};
    size_t last = text.find_last_not_of(u' ');
    // For "  ab " first is 2 and last is 3, giving a length of 2.
    return text.substr(first, last - first + 1);
}

int Trim(LPCWSTR text, LPWSTR out, int size) {
    if (!out || size <= 0)
        return 0;
    std::u16string trimmed(TrimSpaces(text ? std::u16string_view(text) : std::u16string_view()));
    // out may be text itself: the trimmed copy is taken first.
    if (trimmed.empty() || trimmed.size() >= static_cast<size_t>(size)) {
        // Both failures clear out, so an old text there is never mistaken for the result.
        out[0] = u'\0';
        return 0;
    }
    QvCopyTextW(out, size, trimmed.c_str());
    return static_cast<int>(trimmed.size());
}

// " 42px " is trimmed to "42px" and gives 42. A result of 0 may mean the number 0 or a failure.
int ToInt(LPCWSTR text) {
    WCHAR trimmed[kToIntChars] = {};
    if (Trim(text, trimmed, kToIntChars) == 0)
        return 0;
    return _wtoi(trimmed);
}

// "0x1F" gives 1 * 16 + 15 = 31. Skipped characters do not end the number: "1G2" gives 0x12, that
// is 18.
int HexToInt(LPCWSTR text) {
    if (!text)
        return 0;
    LPCWSTR start = text;
    // c[1] is read only after c[0] proved non-zero, so the scan never passes the terminator.
    for (LPCWSTR c = text; c[0] && c[1]; ++c) {
        if (c[0] == u'0' && (c[1] == u'x' || c[1] == u'X')) {
            start = c + 2;
            break;
        }
    }
    uint32_t value = 0;  // unsigned: a long text wraps instead of overflowing
    for (LPCWSTR c = start; *c; ++c) {
        unsigned digit = 0;
        if (IsHexDigit(*c, &digit))
            value = value * 16 + digit;
    }
    // Values from 0x80000000 up come out negative: "FFFFFFFF" gives -1.
    return static_cast<int>(value);
}

// buffer must already hold a terminated text, since its length marks where the addition goes.
int Append(LPWSTR buffer, int size, LPCWSTR addition) {
    if (!buffer || !addition || size <= 0)
        return 0;
    int used = lstrlenW(buffer);
    int added = lstrlenW(addition);
    // Compares with the remaining room rather than a sum, which could overflow. With 5 of 10
    // characters used, at most 4 more fit beside the terminator.
    if (used >= size || added >= size - used)
        return 0;
    return QvCopyTextW(buffer + used, size - used, addition) ? 1 : 0;
}

int FormatV(LPWSTR out, int size, int allowTruncate, LPCWSTR format, va_list args) {
    if (!out || !format || size <= 0)
        return 0;
    // _TRUNCATE cuts the text, terminates it and returns a negative count, which the next line
    // turns into the caller's allowTruncate value.
    int written = _vsnwprintf_s(out, static_cast<size_t>(size), _TRUNCATE, format, args);
    return written < 0 ? allowTruncate : 1;
}

int EqualsNoCase(LPCWSTR a, LPCWSTR b) {
    // Compared whole: a text too long for a trim buffer is still compared by
    // its content, never taken as empty.
    std::u16string_view left = TrimSpaces(a ? std::u16string_view(a) : std::u16string_view());
    std::u16string_view right = TrimSpaces(b ? std::u16string_view(b) : std::u16string_view());
    // Equal lengths are needed first, because the bounded comparison below would accept a mere
    // prefix.
    if (left.size() != right.size())
        return 0;
    return _wcsnicmp(std::u16string(left).c_str(), std::u16string(right).c_str(), left.size()) == 0
               ? 1
               : 0;
}

// Only U+0020 is trimmed, so a text holding a tab is not blank.
int IsBlank(LPCWSTR text) {
    return TrimSpaces(text ? std::u16string_view(text) : std::u16string_view()).empty() ? 1 : 0;
}

int NarrowToWide(UINT codePage, std::string_view text, std::u16string* out) {
    return ConvertWhole(text, out, [codePage](const char* in, int length, char16_t* to, int size) {
        // The flag makes invalid bytes fail the call instead of being replaced or dropped.
        return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in, length, to, size);
    });
}

int WideToNarrow(UINT codePage, std::u16string_view text, std::string* out) {
    // Windows accepts this flag for UTF-8 but fails the call with it for ANSI code pages, hence 0
    // there.
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
    return ConvertWhole(
        text, out, [codePage, flags](const char16_t* in, int length, char* to, int size) {
            return WideCharToMultiByte(codePage, flags, in, length, to, size, nullptr, nullptr);
        });
}

int NarrowToWide(UINT codePage, LPCSTR text, LPWSTR out, int size) {
    std::u16string converted;
    // The null test must come first, as a string_view cannot be built from null. Converting into a
    // local string keeps out untouched when the text is invalid.
    if (!text || !out || size <= 0 || !NarrowToWide(codePage, std::string_view(text), &converted)) {
        return 0;
    }
    return QvCopyTextW(out, size, converted.c_str()) ? 1 : 0;
}

int WideToNarrow(UINT codePage, LPCWSTR text, LPSTR out, int size) {
    std::string converted;
    if (!text || !out || size <= 0 ||
        !WideToNarrow(codePage, std::u16string_view(text), &converted)) {
        return 0;
    }
    return QvCopyTextA(out, size, converted.c_str()) ? 1 : 0;
}

int IsUtf8File(const std::u16string& directory, LPCWSTR path) {
    std::u16string absolute;
    if (!AbsolutePath(directory, path, &absolute))
        return 0;
    // Sharing for writing lets the check work on a file another process holds open for writing. A
    // missing file is not created.
    HANDLE file = CreateFileW(absolute.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int result = 0;
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    // The low half alone can be small for a huge file: 4 GiB plus 1 byte has high 1 and low 1.
    if (low != INVALID_FILE_SIZE && (high != 0 || low > 3)) {
        unsigned char head[3] = {};
        DWORD read = 0;
        if (ReadFile(file, head, sizeof(head), &read, nullptr) && read == sizeof(head) &&
            head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
            result = 1;
        }
    }
    CloseHandle(file);
    return result;
}

namespace {

// Guards g_ring and g_ringNext together.
std::mutex g_ringLock;
WCHAR g_ring[kRingChars];
int g_ringNext = 0;

}  // namespace

int IpToString(DWORD address, LPWSTR out, int size) {
    if (!out || size <= 0)
        return 0;
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof(bytes));  // network order: first byte first
    WCHAR text[16] = {};
    _snwprintf_s(text, 16, _TRUNCATE, u"%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return QvCopyTextW(out, size, text) ? 1 : 0;
}

LPCWSTR IpToString(DWORD address) {
    WCHAR text[16] = {};
    IpToString(address, text, 16);
    int needed = lstrlenW(text) + 1;
    // Choosing the slot, writing it and advancing happen under one lock, so two threads cannot be
    // given the same slot.
    std::lock_guard<std::mutex> lock(g_ringLock);
    if (g_ringNext + needed > kRingChars)
        g_ringNext = 0;
    LPWSTR slot = g_ring + g_ringNext;
    QvCopyTextW(slot, kRingChars - g_ringNext, text);
    g_ringNext += needed;
    return slot;
}

int ReadIniString(const std::u16string& directory, LPCWSTR file, LPCWSTR section, LPCWSTR key,
                  LPWSTR out, int size) {
    // A null section or key would make the platform call list names instead of reading one value.
    if (!file || !section || !key || !out || size <= 0)
        return 0;
    std::u16string absolute;
    // The absolute path matters because Windows looks for a bare INI file name in its own
    // directory.
    if (!AbsolutePath(directory, file, &absolute))
        return 0;
    DWORD copied = GetPrivateProfileStringW(section, key, u"", out, static_cast<DWORD>(size),
                                            absolute.c_str());
    // With "" as the default, a missing key and an empty value look the same and both give 0.
    return copied > 0 && out[0] != u'\0' ? 1 : 0;
}

}  // namespace Qorva::helpers
