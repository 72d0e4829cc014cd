// Files. Paths are UTF-16 with "\" separators. On Linux the layer converts
// them to UTF-8 and maps "\" to "/"; on Windows they go to the system as they
// are. A path is absolute when it contains ":" or begins with "\" or "/".
// Relative paths are left to the system (current directory); callers that
// want the module directory join it themselves. Null or empty paths fail with
// ERROR_PATH_NOT_FOUND, invalid UTF-16 with ERROR_INVALID_NAME.
//
// Handles are closed with CloseHandle. On Linux they are platform/handle.h
// handles (QvHandleKind::File), and a stale handle gives ERROR_INVALID_HANDLE;
// on Windows they are the system's file handles (a closed one gives
// ERROR_INVALID_HANDLE until the system hands its value out again).
//
// Read-only: a file without any write permission bit (on Windows, with
// FILE_ATTRIBUTE_READONLY) carries FILE_ATTRIBUTE_READONLY, and, as on
// Windows, it cannot be opened for writing, deleted, replaced or copied over
// (ERROR_ACCESS_DENIED), whoever the caller is. Share modes: ignored on Linux
// (no mandatory sharing locks), the system's on Windows, where a file that
// is open cannot be replaced meanwhile (ERROR_ACCESS_DENIED or
// ERROR_SHARING_VIOLATION; QvReadWholeFile keeps it open only while reading).
#pragma once
#include <string>

#include "platform/types.h"

QV_PLATFORM_BEGIN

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

// INVALID_HANDLE_VALUE on failure (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_FILE_EXISTS for CREATE_NEW, ERROR_ACCESS_DENIED for a directory or a
// read-only file opened for writing). On success the last error is
// ERROR_ALREADY_EXISTS when CREATE_ALWAYS/OPEN_ALWAYS found the file, else 0.
// FILE_ATTRIBUTE_READONLY in flagsAndAttributes makes a new file read-only.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* securityAttributes,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Synchronous only (a non-null overlapped gives ERROR_INVALID_PARAMETER).
// ReadFile reads until toRead bytes or the end of the file (TRUE with fewer).
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped);
// Success sets the last error to 0, so a low part of 0xFFFFFFFF is told apart.
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
BOOL FlushFileBuffers(HANDLE file);
// FILE_ATTRIBUTE_DIRECTORY and/or FILE_ATTRIBUTE_READONLY, or
// FILE_ATTRIBUTE_NORMAL when neither applies (also on Windows, whose other
// attributes are left out); INVALID_FILE_ATTRIBUTES when the path does not
// exist.
DWORD GetFileAttributesW(LPCWSTR path);
// Only FILE_ATTRIBUTE_READONLY has an effect: it clears the write bits
// (and clearing it restores the owner's write bit); on Windows the other
// attributes stay as they are.
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
// The copy takes the source's permissions (so its read-only attribute) and
// replaces the target in one rename: a failed copy leaves the target as it was.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR newFile, BOOL failIfExists);
BOOL CreateDirectoryW(LPCWSTR path, void* securityAttributes);
BOOL DeleteFileW(LPCWSTR path);
// Without MOVEFILE_REPLACE_EXISTING an existing target gives
// ERROR_ALREADY_EXISTS; with it the target is replaced atomically. Moves
// across file systems fail (ERROR_NOT_SAME_DEVICE). Other flags are the
// system's on Windows and ignored on Linux.
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newFile, DWORD flags);
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

// The native form of a path in UTF-8: "/"-separated on Linux, the same text
// on Windows; false for invalid UTF-16.
bool QvNativePath(LPCWSTR path, std::string* out);
// The path as the system writes it (its native form, in UTF-16), for
// messages and log lines; the path as given when it has no native form.
// Leaves the last error as it was, so a caller may read it after the call.
std::u16string QvShownPath(LPCWSTR path);
bool QvIsAbsolutePath(LPCWSTR path);

// Whole-file helpers for the layer's users: false (and last error) on failure.
bool QvReadWholeFile(LPCWSTR path, std::string* out);
// Writes through a temporary file beside the target (flushed, then renamed
// over it: rename on Linux, MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH on Windows), so readers see the old or the new
// content, never a part; on failure the old file is untouched and the
// temporary file removed. Keeps an existing file's permissions (on Windows
// its hidden, system and archive attributes); refuses a read-only target
// (ERROR_ACCESS_DENIED).
bool QvWriteWholeFileAtomic(LPCWSTR path, const void* data, size_t size);

QV_PLATFORM_END
