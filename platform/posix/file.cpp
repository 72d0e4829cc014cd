/*
 * Implements Windows-style file calls on POSIX descriptors: a wide path becomes a UTF-8 path with
 * forward slashes, the system call is made, and errno is translated into a last-error code.
 * CreateFileW wraps the descriptor in a reference-counted object and puts it in the handle table,
 * where ReadFile, WriteFile and the other handle calls look it up again. Atomic whole-file writes
 * and copies fill a temporary file, sync it and then rename or link it into place, so the target
 * path shows the old contents or the new, not a mixture. The read-only attribute is modelled with
 * permission bits that the calls check themselves.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/wstring.h"

namespace {

// Owns one open descriptor. Callers hold it through shared_ptr, so a handle closed during a
// transfer on another thread does not close the descriptor until that transfer lets go of its
// reference.
class CFileObject : public QvHandleObject {
public:
    CFileObject(int fd, bool canRead, bool canWrite)
        : m_fd(fd), m_canRead(canRead), m_canWrite(canWrite) {}
    ~CFileObject() override { close(m_fd); }
    QvHandleKind Kind() const override { return QvHandleKind::File; }

    int m_fd;
    // The access asked for at open time. It can be narrower than what the descriptor allows: a
    // file opened with neither read nor write access still has an O_RDONLY descriptor, yet
    // ReadFile must refuse it.
    bool m_canRead;
    bool m_canWrite;
};

// Callers return failure on null without setting an error of their own, because the table lookup
// has already set ERROR_INVALID_HANDLE.
std::shared_ptr<CFileObject> GetFile(HANDLE handle) {
    return QvHandleGet<CFileObject>(handle, QvHandleKind::File);
}

// The path in native form, or false with ERROR_INVALID_NAME (invalid UTF-16)
// or ERROR_PATH_NOT_FOUND (null or empty path).
bool Native(LPCWSTR path, std::string* out) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!QvNativePath(path, out)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

// ENOENT means ERROR_PATH_NOT_FOUND when the directory part is missing, as
// Windows tells the two apart.
void SetPathError(int err, const std::string& path) {
    // err is passed by value because the stat below may overwrite errno. With "a/b/c.txt" the
    // directory tested is "a/b"; "c.txt" and "/c.txt" have no directory part worth testing and go
    // straight to ERROR_FILE_NOT_FOUND.
    if (err == ENOENT) {
        size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            struct stat st;
            std::string dir = path.substr(0, slash);
            if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                SetLastError(ERROR_PATH_NOT_FOUND);
                return;
            }
        }
        SetLastError(ERROR_FILE_NOT_FOUND);
        return;
    }
    QvSetLastErrorFromErrno(err);
}

// The read-only attribute is "no write permission bit at all"; it is honoured
// for every user (root included), as Windows does.
bool IsReadOnly(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

// Loops because write may accept only part of the data. On false, errno still holds the reason,
// and an unknown part of the data may already be in the file.
bool WriteAllFd(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The directory to sync after a rename: "a.txt" gives ".", "/a.txt" gives "/" and "d/a.txt" gives
// "d".
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates a temporary file beside `path` (same directory, so a rename onto
// path stays on one file system). The mode is the usual 0666 less the umask.
int CreateTempBeside(const std::string& path, std::string* tempPath) {
    // pid, a counter and the clock make the name unlikely to be taken;
    // O_EXCL makes sure a taken one is never reused.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int64_t nowNs = QvMonotonicNs();
        char suffix[64];
        // With pid 42, counter 0 and a clock remainder of 255, "save.dat" becomes
        // "save.dat.~42.0.000000ff".
        snprintf(suffix, sizeof suffix, ".~%d.%u.%08lx", static_cast<int>(getpid()),
                 counter.fetch_add(1), static_cast<unsigned long>(nowNs % 1000000000));
        *tempPath = path + suffix;
        int fd = open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name clash is worth another try. Other errors, such as a missing directory or no
        // permission, go back at once with errno intact.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Makes the new directory entry itself durable, since fsync on the file covers only its contents
// and metadata. This is best effort: the target is already replaced by now, so a failure here is
// not reported.
void SyncDirectory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes data to a fresh temporary file beside `path`, with `mode` when
// given, and renames it over `path`. On any failure the temporary file is
// removed and `path` is untouched; errno tells why.
bool ReplaceWithTemp(const std::string& path, const void* data, size_t size, const mode_t* mode,
                     bool noReplace) {
    std::string temp;
    int fd = CreateTempBeside(path, &temp);
    if (fd < 0) {
        return false;
    }
    // The order matters. fchmod sets the exact mode, which the umask would have reduced at
    // creation, and fsync comes last so that data and mode are on disk before the name points at
    // them. Each step runs only if the one before succeeded, so errno belongs to the first
    // failure.
    bool ok = WriteAllFd(fd, data, size) && (!mode || fchmod(fd, *mode) == 0) && fsync(fd) == 0;
    int err = errno;
    // close can report a late write error. It counts only when nothing failed earlier, so the
    // first error is the one kept.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) {
        if (noReplace) {
            // link fails with EEXIST when the target appeared meanwhile.
            ok = link(temp.c_str(), path.c_str()) == 0;
            err = errno;
            // After link the file has two names; dropping the temporary one leaves just the
            // target. If link failed, this is already the clean-up.
            unlink(temp.c_str());
        } else {
            ok = rename(temp.c_str(), path.c_str()) == 0;
            err = errno;
        }
    }
    if (!ok) {
        // unlink may change errno, so the saved value is put back afterwards for the caller to
        // translate.
        unlink(temp.c_str());
        errno = err;
        return false;
    }
    SyncDirectory(DirectoryOf(path));
    return true;
}

}  // namespace

// Sets no last error; Native chooses the code for its callers. *out is written only on success.
bool QvNativePath(LPCWSTR path, std::string* out) {
    if (!path || !out) {
        return false;
    }
    std::string native;
    if (!QvUtf16ToUtf8(std::u16string_view(path), &native)) {
        return false;
    }
    // Replacing single bytes is sound in UTF-8, because the bytes of a multi-byte character are
    // all 0x80 or above and cannot equal a backslash. "saves\a.txt" becomes "saves/a.txt"; a drive
    // prefix would stay as it is.
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
    *out = std::move(native);
    return true;
}

// Success also sets the last error: ERROR_ALREADY_EXISTS comes with a valid handle when
// CREATE_ALWAYS or OPEN_ALWAYS met an existing file, so failure must be judged by the returned
// handle alone.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD /*shareMode*/, void* /*securityAttributes*/,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    std::string native;
    if (!Native(path, &native)) {
        return INVALID_HANDLE_VALUE;
    }
    constexpr DWORD kGenericAll = 0x10000000u;
    bool canRead = (access & (GENERIC_READ | kGenericAll)) != 0;
    bool canWrite = (access & (GENERIC_WRITE | kGenericAll)) != 0;
    // Access with neither bit set still needs some open mode, so it falls to O_RDONLY; size and
    // seek calls then work, while reads and writes are refused by the stored flags.
    int mode = canRead && canWrite ? O_RDWR : canWrite ? O_WRONLY : O_RDONLY;
    bool create = false, exclusive = false, truncate = false;
    switch (disposition) {
        case CREATE_NEW:
            create = exclusive = true;
            break;
        case CREATE_ALWAYS:
            create = truncate = true;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            create = true;
            break;
        case TRUNCATE_EXISTING:
            if (!canWrite) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            truncate = true;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // A new file made read-only keeps a writable handle, as on Windows.
    mode_t newMode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd = -1;
    bool existed = true;
    // Creating with O_EXCL first is what tells a new file from an existing one. For OPEN_ALWAYS on
    // an existing file the first open fails with EEXIST, the plain open succeeds and existed stays
    // true. If the file vanishes between the two opens, the loop starts over, at most 8 times.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        if (create) {
            fd = open(native.c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC, newMode);
            if (fd >= 0) {
                existed = false;
                break;
            }
            // CREATE_NEW stops here on EEXIST, which is reported below as ERROR_FILE_EXISTS.
            if (errno != EEXIST || exclusive) {
                break;
            }
        }
        fd = open(native.c_str(), mode | O_CLOEXEC);
        if (fd < 0 && !(create && errno == ENOENT)) {
            break;  // ENOENT with create: removed meanwhile, try creating again
        }
    }
    if (fd < 0) {
        int err = errno;
        if (err == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
        } else {
            SetPathError(err, native);
        }
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // Tests the opened descriptor, not the path, so the answer is about the file actually held. A
    // directory can be opened O_RDONLY, and root can open a file without write bits, so open alone
    // would let both through. A file just created is exempt from the read-only test.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (existed && canWrite && IsReadOnly(st))) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Truncation waits until the checks above have passed. With O_TRUNC in the open call, a
    // read-only file opened by root would be emptied before being refused.
    if (truncate && existed && ftruncate(fd, 0) != 0) {
        int err = errno;
        close(fd);
        QvSetLastErrorFromErrno(err);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<CFileObject> object;
    // Until the object exists the descriptor has no owner, so this path must close it by hand;
    // from then on the destructor does.
    try {
        object = std::make_shared<CFileObject>(fd, canRead, canWrite);
    } catch (const std::bad_alloc&) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = QvHandleInsert(std::move(object));  // closes fd itself on failure
    // The table reports failure as null, but callers of this function test for
    // INVALID_HANDLE_VALUE. The last error is already set.
    if (!handle) {
        return INVALID_HANDLE_VALUE;
    }
    bool reportExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

namespace {

// ReadFile and WriteFile: the same checks, then step (one ::read or ::write
// at an offset) until count bytes are moved, retrying on EINTR. Reading ends
// early at end of file (a step of 0 bytes), which is success with fewer
// bytes. *moved gets the bytes moved, also on failure.
template <class Step>
BOOL TransferFile(HANDLE file, bool writing, const void* buffer, DWORD count, DWORD* moved,
                  void* overlapped, Step step) {
    if (moved) {
        *moved = 0;
    }
    // Overlapped transfers are not supported. A null buffer is accepted for a count of 0; the
    // handle and its access are still checked then.
    if (overlapped || (!buffer && count > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // This reference keeps the descriptor open for the whole transfer, even if the handle is
    // closed meanwhile.
    auto object = GetFile(file);
    if (!object) {
        return FALSE;
    }
    if (!(writing ? object->m_canWrite : object->m_canRead)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    BOOL ok = TRUE;
    // Asking for 100 bytes with 60 left in the file gives steps of 60 and 0, so *moved becomes 60
    // and the result is TRUE.
    while (done < count) {
        ssize_t n = step(object->m_fd, done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            QvSetLastErrorFromErrno(errno);
            ok = FALSE;
            break;
        }
        if (n == 0 && !writing) {
            break;
        }
        done += static_cast<DWORD>(n);
    }
    if (moved) {
        *moved = done;
    }
    return ok;
}

}  // namespace

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped) {
    // The step runs again after a partial transfer, so it skips the done bytes in the buffer and
    // asks only for the rest. The file position advances by itself.
    return TransferFile(file, false, buffer, toRead, read, overlapped, [&](int fd, DWORD done) {
        return ::read(fd, static_cast<char*>(buffer) + done, toRead - done);
    });
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped) {
    return TransferFile(file, true, buffer, toWrite, written, overlapped, [&](int fd, DWORD done) {
        return ::write(fd, static_cast<const char*>(buffer) + done, toWrite - done);
    });
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    auto object = GetFile(file);
    struct stat st;
    if (!object) {
        return INVALID_FILE_SIZE;
    }
    if (fstat(object->m_fd, &st) != 0) {
        QvSetLastErrorFromErrno(errno);
        return INVALID_FILE_SIZE;
    }
    // A size of 0x100000005 is returned as low part 5 and high part 1. Without sizeHigh the caller
    // gets only the low part.
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (sizeHigh) {
        *sizeHigh = static_cast<DWORD>(size >> 32);
    }
    SetLastError(ERROR_SUCCESS);  // a low part of 0xFFFFFFFF is then told apart
    return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    auto object = GetFile(file);
    if (!object) {
        return INVALID_SET_FILE_POINTER;
    }
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high part, both halves are joined as unsigned bits, so that a negative low half does
    // not spread into the high one: high -1 and low -10 give -10, while high 0 and low -10 give
    // 4294967286. Without a high part, distance is a signed 32-bit offset.
    int64_t offset = distanceHigh
                         ? static_cast<int64_t>(
                               (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                               static_cast<uint32_t>(distance))
                         : static_cast<int64_t>(distance);
    off_t result = lseek(object->m_fd, offset, whence);
    if (result < 0) {
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : QvErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    uint64_t position = static_cast<uint64_t>(result);
    if (distanceHigh) {
        *distanceHigh = static_cast<LONG>(position >> 32);
    } else if (position > 0xFFFFFFFFull) {
        SetLastError(ERROR_INVALID_PARAMETER);  // does not fit the 32-bit result
        return INVALID_SET_FILE_POINTER;
    }
    // A low part of 0xFFFFFFFF equals INVALID_SET_FILE_POINTER, so callers tell the two apart by
    // this cleared error.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

BOOL FlushFileBuffers(HANDLE file) {
    auto object = GetFile(file);
    if (!object) {
        return FALSE;
    }
    // fsync would also work on a descriptor open only for reading, so the write-access rule has to
    // be enforced here.
    if (!object->m_canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (fsync(object->m_fd) != 0) {
        QvSetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    std::string native;
    if (!Native(path, &native)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st;
    if (stat(native.c_str(), &st) != 0) {
        SetPathError(errno, native);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    if (IsReadOnly(st)) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // FILE_ATTRIBUTE_NORMAL is returned only when no other attribute applies, not combined with
    // one.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    std::string native;
    if (!Native(path, &native)) {
        return FALSE;
    }
    struct stat st;
    if (stat(native.c_str(), &st) != 0) {
        SetPathError(errno, native);
        return FALSE;
    }
    // Only FILE_ATTRIBUTE_READONLY has an effect; other attributes are accepted and ignored.
    // Setting it turns 0664 into 0444. Clearing it turns 0444 into 0644: only the owner regains
    // write access, as the earlier group bit is not recorded. A file that is already writable
    // keeps its mode.
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        mode &= ~static_cast<mode_t>(0222);
    } else if (IsReadOnly(st)) {
        mode |= S_IWUSR;
    }
    if (mode != (st.st_mode & 07777) && chmod(native.c_str(), mode) != 0) {
        QvSetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR newFile, BOOL failIfExists) {
    std::string from, to;
    if (!Native(existing, &from) || !Native(newFile, &to)) {
        return FALSE;
    }
    std::string data;
    // The whole source is held in memory during the copy. The reader has already set the last
    // error when it fails.
    if (!QvReadWholeFile(existing, &data)) {
        return FALSE;
    }
    struct stat source, target;
    if (stat(from.c_str(), &source) != 0) {
        SetPathError(errno, from);
        return FALSE;
    }
    // An early answer that spares writing the temporary file. A target that appears after this
    // test is still caught when failIfExists is set, because ReplaceWithTemp then uses link.
    if (stat(to.c_str(), &target) == 0) {
        if (failIfExists) {
            SetLastError(ERROR_FILE_EXISTS);
            return FALSE;
        }
        if (S_ISDIR(target.st_mode) || IsReadOnly(target)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    // The copy carries the source's permissions (and so its read-only
    // attribute), and replaces the target in one rename: a failed copy
    // leaves the old target as it was.
    mode_t mode = source.st_mode & 0777;
    if (!ReplaceWithTemp(to, data.data(), data.size(), &mode, failIfExists != FALSE)) {
        int err = errno;
        if (err == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
        } else {
            SetPathError(err, to);
        }
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, void* /*securityAttributes*/) {
    std::string native;
    if (!Native(path, &native)) {
        return FALSE;
    }
    if (mkdir(native.c_str(), 0777) != 0) {
        int err = errno;
        // For mkdir, ENOENT means that a parent is missing, as with "a/b" when "a" does not exist,
        // so the file-or-path test is not needed.
        if (err == ENOENT) {
            SetLastError(ERROR_PATH_NOT_FOUND);
        } else {
            QvSetLastErrorFromErrno(err);  // EEXIST -> ERROR_ALREADY_EXISTS
        }
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    std::string native;
    if (!Native(path, &native)) {
        return FALSE;
    }
    struct stat st;
    // lstat looks at a symbolic link itself, so a link whose target is gone can still be deleted.
    if (lstat(native.c_str(), &st) != 0) {
        SetPathError(errno, native);
        return FALSE;
    }
    // unlink asks for write permission on the directory, not on the file, so without this test a
    // read-only file would be removed.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnly(st))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(native.c_str()) != 0) {
        SetPathError(errno, native);
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newFile, DWORD flags) {
    std::string from, to;
    // A null path is ERROR_INVALID_PARAMETER here; Native would report it as ERROR_PATH_NOT_FOUND,
    // which an empty path still gets.
    if (!existing || !newFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Native(existing, &from) || !Native(newFile, &to)) {
        return FALSE;
    }
    struct stat source, target;
    if (lstat(from.c_str(), &source) != 0) {
        SetPathError(errno, from);
        return FALSE;
    }
    if (lstat(to.c_str(), &target) == 0) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (S_ISDIR(target.st_mode) || (S_ISREG(target.st_mode) && IsReadOnly(target))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    int result;
    if (flags & MOVEFILE_REPLACE_EXISTING) {
        result = rename(from.c_str(), to.c_str());
    } else {
        // The kernel checks and renames in one step, so a target created after the lstat above is
        // refused with EEXIST instead of being overwritten.
        result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // No RENAME_NOREPLACE on this file system: link + unlink also
            // refuses an existing target.
            result = link(from.c_str(), to.c_str());
            if (result == 0) {
                unlink(from.c_str());
            }
        }
    }
    if (result != 0) {
        int err = errno;
        if (err == EEXIST) {
            SetLastError(ERROR_ALREADY_EXISTS);
        } else {
            // The source was seen to exist a moment ago, so ENOENT is put down to the target:
            // moving "a.txt" to "missing/b.txt" gives ERROR_PATH_NOT_FOUND.
            SetPathError(err, err == ENOENT ? to : from);
        }
        return FALSE;
    }
    return TRUE;
}

// Collects into a local string, so *out keeps its old value on failure.
bool QvReadWholeFile(LPCWSTR path, std::string* out) {
    std::string native;
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!Native(path, &native)) {
        return false;
    }
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetPathError(errno, native);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    std::string data;
    try {
        // The reported size only saves reallocations. The loop decides where the data ends, so a
        // file that grows or reports size 0 is still read.
        if (st.st_size > 0) {
            data.reserve(static_cast<size_t>(st.st_size));
        }
        char chunk[65536];
        // A regular file of 70000 bytes takes reads of 65536 and 4464, and the short one ends the
        // loop. One of exactly 65536 bytes needs a second read that returns 0.
        for (;;) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                int err = errno;
                close(fd);
                QvSetLastErrorFromErrno(err);
                return false;
            }
            if (n == 0) {
                break;
            }
            data.append(chunk, static_cast<size_t>(n));
            // A regular file reads short only at its end: no read for the 0.
            if (S_ISREG(st.st_mode) && static_cast<size_t>(n) < sizeof chunk) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    close(fd);
    *out = std::move(data);
    return true;
}

// A new file gets 0666 less the umask, since no mode is passed for it. An existing one must not be
// a directory or read-only; the rename would otherwise replace a read-only file without complaint.
bool QvWriteWholeFileAtomic(LPCWSTR path, const void* data, size_t size) {
    std::string native;
    if (!data && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!Native(path, &native)) {
        return false;
    }
    static const char kNothing = 0;
    // Gives the write path a non-null pointer for an empty file. The size is 0 here, so the byte
    // is not written.
    if (!data) {
        data = &kNothing;
    }
    struct stat st;
    bool exists = stat(native.c_str(), &st) == 0;
    if (exists && (S_ISDIR(st.st_mode) || IsReadOnly(st))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    mode_t mode = exists ? (st.st_mode & 07777) : 0;  // keep an existing file's permissions
    if (!ReplaceWithTemp(native, data, size, exists ? &mode : nullptr, false)) {
        SetPathError(errno, native);
        return false;
    }
    return true;
}
