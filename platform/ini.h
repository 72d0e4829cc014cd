// Private-profile (INI) files: case-insensitive sections and keys; other
// content (comments, unknown lines, order, line ends, bytes) preserved; the
// file and section are created on write; a write goes through a temporary
// file and a rename, so a crash never leaves a truncated file, and a failed
// write leaves the old file as it was. A relative file name is taken
// relative to the module directory. Files are read as UTF-8 (a BOM is
// skipped and kept); new files use "\n" line ends, existing ones keep theirs.
// Every call reads the file anew: a caller that needs several keys of one
// section reads it once with QvReadIniSection.
//
// Syntax: "[name]" starts a section (text after "]" is ignored), "key=value"
// is a key (both trimmed of blanks; a value in matching quotes loses them),
// lines starting with ";" or "#" are comments. A malformed file is read as far
// as it makes sense: a "[name" without "]", a line without "=", or keys before
// the first section are kept but name nothing. With duplicates the first
// section and the first key win.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

QV_PLATFORM_BEGIN

// The key's decimal value (as _wtoi), or defaultValue when the key is missing
// or empty.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int defaultValue, LPCWSTR file);
// Copies the value (or the default, without its trailing blanks) cut to
// size-1 and terminated; returns the number of characters copied. Null key:
// the section's keys, each terminated, list ended by an extra terminator.
// Null section: section names. A list that does not fit is cut, ends with
// two terminators, and gives size-2. Null out or size 0: 0
// (ERROR_INVALID_PARAMETER). A missing key or file gives the default and
// ERROR_FILE_NOT_FOUND.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out,
                               DWORD size, LPCWSTR file);
// Null value deletes the key; null key deletes the section (with its lines).
// Refused with ERROR_INVALID_PARAMETER: a null section or file, an empty
// name, a section with "]", a key with "=" or starting with "[", ";" or "#",
// and any name or value with a line break (it would start another line). An
// existing file that cannot be read, or a read-only one, is not replaced.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file);

struct IniKeyValue {
    LPCWSTR key;
    LPCWSTR value;  // null deletes the key
};
// Several keys of one section in one read and one replacement of the file,
// applied in order with WritePrivateProfileStringW's rules: every pair is
// checked before the file is read, and one refused pair, an unreadable file
// or a failed replacement writes none of them (the file stays as it was).
// A null key deletes the section, as there.
BOOL WritePrivateProfileKeysW(LPCWSTR section, const IniKeyValue* pairs, size_t count,
                              LPCWSTR file);

// One section as read at one moment: its keys in file order, each with the
// value GetPrivateProfileStringW gives for it (duplicates: the first wins).
struct QvIniSection {
    bool fileExists = false;  // the file was there (and read)
    std::vector<std::pair<std::u16string, std::u16string>> keys;

    // The key's value, or null when the section has no such key.
    const std::u16string* Find(LPCWSTR key) const;
    // As GetPrivateProfileIntW: defaultValue when the key is missing or empty.
    int Int(LPCWSTR key, int defaultValue) const;
};
// Reads `section` of the file in one read. A missing file or section gives no
// keys (TRUE). FALSE, with the last error set, for a null argument, a file
// that exists but cannot be read, or no memory.
BOOL QvReadIniSection(LPCWSTR section, LPCWSTR file, QvIniSection* out);

QV_PLATFORM_END
