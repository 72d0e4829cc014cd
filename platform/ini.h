// Private-profile (INI) files: case-insensitive sections and keys; other
// content (comments, unknown lines, order) preserved; the file and section
// are created on write; a write goes through a temporary file and a rename,
// so a crash never leaves a truncated file. A relative file name is taken
// relative to the module directory. Files are read as UTF-8 (a BOM is skipped).
#pragma once
#include "platform/types.h"

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int defaultValue, LPCWSTR file);
// Copies the value (or the default) cut to size-1 and terminated; returns
// the number of characters copied. Null key: the section's keys, each
// terminated, list ended by an extra terminator. Null section: section names.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out,
                               DWORD size, LPCWSTR file);
// Null value deletes the key; null key deletes the section.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file);
