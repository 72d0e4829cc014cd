// Files over the system's own file API. Paths pass through as they are
// ("\" separators, UTF-16); the layer adds only its documented checks (null,
// empty or invalid UTF-16 paths, synchronous I/O only) and the atomic
// whole-file write.
#define QV_PLATFORM_BACKEND
#include "platform/file.h"

#include <atomic>
#include <string>

#include "platform/last_error.h"
#include "platform/win/windows_api.h"
#include "platform/wstring.h"

namespace QvPlatform {

namespace {

// The layer refuses what it refuses on Linux before the system sees it:
// null or empty paths (ERROR_PATH_NOT_FOUND) and invalid UTF-16, which
// Windows would take as a name (ERROR_INVALID_NAME).
bool CheckPath(LPCWSTR path) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::u16string_view text(path);
    for (size_t i = 0; i < text.size();) {
        size_t len = 0;
        if (QvDecodeUtf16(text, i, &len) < 0) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        i += len;
    }
    return true;
}

// Only the attributes the layer speaks of; a plain file is
// FILE_ATTRIBUTE_NORMAL (Windows adds FILE_ATTRIBUTE_ARCHIVE and others).
DWORD LayerAttributes(DWORD system) {
    DWORD attributes = system & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Windows refuses to write, truncate or replace a read-only file; Wine run
// as root does not, so the layer looks first (the system still decides when
// it refuses by itself).
bool IsReadOnlyFile(LPCWSTR path) {
    DWORD attributes = ::GetFileAttributesW(QvWide(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A fresh name beside `path`, so the rename onto it stays on one volume.
std::u16string TempNameBeside(const std::u16string& path) {
    static std::atomic<unsigned> counter{0};
    wchar_t suffix[64];
    ::_snwprintf(suffix, 63, L".~%lu.%u.%08lx", ::GetCurrentProcessId(), counter.fetch_add(1),
                 ::GetTickCount());
    suffix[63] = 0;
    return path + QvUtf16(suffix);
}

// Removes a temporary file, read-only or not.
void RemoveTemp(const std::u16string& temp) {
    ::SetFileAttributesW(QvWide(temp.c_str()), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(QvWide(temp.c_str()));
}

}  // namespace

bool QvNativePath(LPCWSTR path, std::string* out) {
    if (!path || !out) {
        return false;
    }
    // The system takes the path as it is: its native form is the same text.
    return QvUtf16ToUtf8(std::u16string_view(path), out);
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* securityAttributes,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    if (!CheckPath(path)) {
        return INVALID_HANDLE_VALUE;
    }
    constexpr DWORD kGenericAll = 0x10000000u;
    if (disposition == TRUNCATE_EXISTING && !(access & (GENERIC_WRITE | kGenericAll))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    bool writes = (access & (GENERIC_WRITE | kGenericAll)) != 0 || disposition == CREATE_ALWAYS ||
                  disposition == TRUNCATE_EXISTING;
    if (writes && IsReadOnlyFile(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(QvWide(path), access, shareMode,
                         static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), disposition,
                         flagsAndAttributes, templateFile);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped) {
    if (read) {
        *read = 0;
    }
    if (overlapped || (!buffer && toRead > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A disk file reads whole or up to its end in one call; the loop covers
    // the other kinds of handle.
    DWORD done = 0;
    while (done < toRead) {
        DWORD n = 0;
        if (!::ReadFile(file, static_cast<char*>(buffer) + done, toRead - done, &n, nullptr)) {
            if (read) {
                *read = done;
            }
            return FALSE;
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    if (toRead == 0) {
        DWORD n = 0;  // still checks the handle and its access
        if (!::ReadFile(file, nullptr, 0, &n, nullptr)) {
            return FALSE;
        }
    }
    if (read) {
        *read = done;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped) {
    if (written) {
        *written = 0;
    }
    if (overlapped || (!buffer && toWrite > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static const char kNothing = 0;
    DWORD done = 0;
    do {
        DWORD n = 0;
        const char* from = buffer ? static_cast<const char*>(buffer) + done : &kNothing;
        if (!::WriteFile(file, from, toWrite - done, &n, nullptr)) {
            if (written) {
                *written = done;
            }
            return FALSE;
        }
        if (n == 0 && toWrite > done) {
            SetLastError(ERROR_WRITE_FAULT);
            if (written) {
                *written = done;
            }
            return FALSE;
        }
        done += n;
    } while (done < toWrite);
    if (written) {
        *written = done;
    }
    return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size)) {
        return INVALID_FILE_SIZE;
    }
    if (sizeHigh) {
        *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    }
    SetLastError(ERROR_SUCCESS);  // a low part of 0xFFFFFFFF is then told apart
    return static_cast<DWORD>(size.QuadPart);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    if (method != FILE_BEGIN && method != FILE_CURRENT && method != FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    LARGE_INTEGER move, position;
    move.QuadPart = distanceHigh
                        ? static_cast<LONGLONG>(
                              (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                              static_cast<uint32_t>(distance))
                        : static_cast<LONGLONG>(distance);
    if (!distanceHigh) {
        // Without a high part the result must fit 32 bits: look before moving.
        LARGE_INTEGER zero{}, current;
        if (!::SetFilePointerEx(file, zero, &current, FILE_CURRENT)) {
            return INVALID_SET_FILE_POINTER;
        }
        if (!::SetFilePointerEx(file, move, &position, method)) {
            return INVALID_SET_FILE_POINTER;
        }
        if (static_cast<uint64_t>(position.QuadPart) > 0xFFFFFFFFull) {
            ::SetFilePointerEx(file, current, nullptr, FILE_BEGIN);
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
    } else if (!::SetFilePointerEx(file, move, &position, method)) {
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) {
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position.QuadPart) >> 32);
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position.QuadPart);
}

BOOL FlushFileBuffers(HANDLE file) {
    return ::FlushFileBuffers(file);
}

DWORD GetFileAttributesW(LPCWSTR path) {
    if (!CheckPath(path)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = ::GetFileAttributesW(QvWide(path));
    return attributes == INVALID_FILE_ATTRIBUTES ? attributes : LayerAttributes(attributes);
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    if (!CheckPath(path)) {
        return FALSE;
    }
    DWORD current = ::GetFileAttributesW(QvWide(path));
    if (current == INVALID_FILE_ATTRIBUTES) {
        return FALSE;
    }
    // Only the read-only attribute changes; the others stay as they are.
    DWORD next = (current & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) |
                 (attributes & FILE_ATTRIBUTE_READONLY);
    if (next == current) {
        return TRUE;
    }
    constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;
    next &= kSettable;
    return ::SetFileAttributesW(QvWide(path), next ? next : FILE_ATTRIBUTE_NORMAL);
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR newFile, BOOL failIfExists) {
    if (!CheckPath(existing) || !CheckPath(newFile)) {
        return FALSE;
    }
    DWORD target = ::GetFileAttributesW(QvWide(newFile));
    if (target != INVALID_FILE_ATTRIBUTES) {
        if (failIfExists) {
            SetLastError(ERROR_FILE_EXISTS);
            return FALSE;
        }
        if (target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    // The system copies content and attributes into a file beside the
    // target, which then replaces the target in one rename: a failed copy
    // leaves the old target as it was.
    std::u16string temp = TempNameBeside(newFile);
    if (!::CopyFileW(QvWide(existing), QvWide(temp.c_str()), TRUE)) {
        DWORD error = ::GetLastError();
        RemoveTemp(temp);
        SetLastError(error);
        return FALSE;
    }
    DWORD flags = MOVEFILE_WRITE_THROUGH | (failIfExists ? 0 : MOVEFILE_REPLACE_EXISTING);
    if (!::MoveFileExW(QvWide(temp.c_str()), QvWide(newFile), flags)) {
        DWORD error = ::GetLastError();
        RemoveTemp(temp);
        SetLastError(error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, void* securityAttributes) {
    if (!CheckPath(path)) {
        return FALSE;
    }
    return ::CreateDirectoryW(QvWide(path), static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes));
}

BOOL DeleteFileW(LPCWSTR path) {
    if (!CheckPath(path)) {
        return FALSE;
    }
    return ::DeleteFileW(QvWide(path));
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newFile, DWORD flags) {
    if (!existing || !newFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!CheckPath(existing) || !CheckPath(newFile)) {
        return FALSE;
    }
    if ((flags & MOVEFILE_REPLACE_EXISTING) && IsReadOnlyFile(newFile)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return ::MoveFileExW(QvWide(existing), QvWide(newFile), flags);
}

bool QvReadWholeFile(LPCWSTR path, std::string* out) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!CheckPath(path)) {
        return false;
    }
    // Shared for deletion too, so an atomic replacement can go on meanwhile.
    HANDLE file = ::CreateFileW(QvWide(path), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::string data;
    bool ok = true;
    try {
        LARGE_INTEGER size;
        if (::GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
            static_cast<uint64_t>(size.QuadPart) < data.max_size()) {
            data.reserve(static_cast<size_t>(size.QuadPart));
        }
        char chunk[65536];
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
                ok = false;
                break;
            }
            if (n == 0) {
                break;
            }
            data.append(chunk, n);
        }
    } catch (const std::bad_alloc&) {
        ::CloseHandle(file);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!ok) {
        SetLastError(error);
        return false;
    }
    *out = std::move(data);
    return true;
}

bool QvWriteWholeFileAtomic(LPCWSTR path, const void* data, size_t size) {
    if (!data && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!CheckPath(path)) {
        return false;
    }
    if ((static_cast<uint64_t>(size) >> 32) != 0) {  // one WriteFile call takes 32 bits
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD existing = ::GetFileAttributesW(QvWide(path));
    if (existing != INVALID_FILE_ATTRIBUTES &&
        (existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // An existing file's attributes (hidden, ...) pass to its replacement.
    DWORD attributes =
        existing == INVALID_FILE_ATTRIBUTES
            ? FILE_ATTRIBUTE_NORMAL
            : (existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    if (attributes == 0) {
        attributes = FILE_ATTRIBUTE_NORMAL;
    }
    std::u16string target(path);
    std::u16string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = TempNameBeside(target);
        file = ::CreateFileW(QvWide(temp.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             attributes, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
              ::FlushFileBuffers(file);
    DWORD error = ::GetLastError();
    if (!::CloseHandle(file) && ok) {
        ok = false;
        error = ::GetLastError();
    }
    // Write-through: the rename is on disk when the call returns.
    if (ok && !::MoveFileExW(QvWide(temp.c_str()), QvWide(target.c_str()),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = ::GetLastError();
    }
    if (!ok) {
        RemoveTemp(temp);
        SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace QvPlatform
