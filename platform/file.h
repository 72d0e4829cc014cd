// Files. Paths are UTF-16 with "\" separators; the layer converts them to
// UTF-8 and maps "\" to "/". A path is absolute when it contains ":" or
// begins with "\" or "/".
#pragma once
#include <string>

#include "platform/types.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// INVALID_HANDLE_VALUE on failure (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...).
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* securityAttributes,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
BOOL FlushFileBuffers(HANDLE file);
DWORD GetFileAttributesW(LPCWSTR path);
// Only FILE_ATTRIBUTE_READONLY has an effect: it clears the write bits
// (and clearing it restores the owner's write bit).
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
BOOL CopyFileW(LPCWSTR existing, LPCWSTR newFile, BOOL failIfExists);
BOOL CreateDirectoryW(LPCWSTR path, void* securityAttributes);
BOOL DeleteFileW(LPCWSTR path);
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newFile, DWORD flags);  // replaces atomically
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

// The native (UTF-8, "/"-separated) form of a path; false for invalid UTF-16.
bool QvNativePath(LPCWSTR path, std::string* out);
bool QvIsAbsolutePath(LPCWSTR path);

// Whole-file helpers for the layer's users: false (and last error) on failure.
bool QvReadWholeFile(LPCWSTR path, std::string* out);
// Writes through a temporary file and a rename, so readers see the old or the
// new content, never a part.
bool QvWriteWholeFileAtomic(LPCWSTR path, const void* data, size_t size);
