// The shared, non-template work behind the helper mix-ins (file_operator.h,
// string_manipulate.h, charset_converter.h, net_manipulate.h,
// ini_file_manipulate.h). The mix-ins add only their per-class module
// directory cache; everything else is here, compiled once.
#pragma once
#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace Qorva::helpers {

// The module directory now (no trailing separator), empty when unknown.
std::u16string QueryModuleDirectory();

// The module directory as the helpers of class C see it: read on first use,
// then kept for the process (one copy per class).
template <class C>
const std::u16string& CachedModuleDirectory() {
    static const std::u16string directory = QueryModuleDirectory();
    return directory;
}

// The text after the last "\" or "/" (the whole path when there is none).
std::u16string_view FileNameOf(std::u16string_view path);

// `directory` + "\" + name when it fits in size characters (a cut path would
// name another file). 0 when name or out is null, size < 2, the directory is
// unknown (empty) or the result does not fit.
int JoinModuleDirectory(const std::u16string& directory, LPCWSTR name, LPWSTR out, int size);
// Absolute paths are copied, relative ones joined, when shorter than size.
int ToAbsolutePath(const std::u16string& directory, LPCWSTR path, LPWSTR out, int size);
// The same without a size limit, for the helpers' own file access: false for
// a null or empty path, or a relative one while the directory is unknown.
bool AbsolutePath(const std::u16string& directory, LPCWSTR path, std::u16string* out);

int GetParentFolder(const std::u16string& directory, LPCWSTR path, LPWSTR out, int size);
int GetFileTitle(LPCWSTR path, LPWSTR out, int size);
int GetExtension(LPCWSTR path, LPWSTR out, int size);
int FileExists(const std::u16string& directory, LPCWSTR path, int allowDirectory);
int PathExists(const std::u16string& directory, LPCWSTR path);
int IsValidPath(LPCWSTR path);
int CreateDir(const std::u16string& directory, LPCWSTR path);
int CreateDirectoryForFile(const std::u16string& directory, LPCWSTR path);

// The text without leading and trailing U+0020 (other blanks stay).
std::u16string_view TrimSpaces(std::u16string_view text);
int Trim(LPCWSTR text, LPWSTR out, int size);
int ToInt(LPCWSTR text);
int HexToInt(LPCWSTR text);
int Append(LPWSTR buffer, int size, LPCWSTR addition);
int FormatV(LPWSTR out, int size, int allowTruncate, LPCWSTR format, va_list args);
int EqualsNoCase(LPCWSTR a, LPCWSTR b);
int IsBlank(LPCWSTR text);

// Conversions through a code page (CP_ACP or CP_UTF8); strict: 0 and the
// target unchanged when the text does not convert.
int NarrowToWide(UINT codePage, std::string_view text, std::u16string* out);
int WideToNarrow(UINT codePage, std::u16string_view text, std::string* out);
int NarrowToWide(UINT codePage, LPCSTR text, LPWSTR out, int size);
int WideToNarrow(UINT codePage, LPCWSTR text, LPSTR out, int size);
int IsUtf8File(const std::u16string& directory, LPCWSTR path);

// Dotted decimal text of an IPv4 address in network byte order, in the
// process-wide 512-character ring.
LPCWSTR IpToString(DWORD address);
int IpToString(DWORD address, LPWSTR out, int size);

int ReadIniString(const std::u16string& directory, LPCWSTR file, LPCWSTR section, LPCWSTR key,
                  LPWSTR out, int size);

}  // namespace Qorva::helpers
