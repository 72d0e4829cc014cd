/*
 * Keeps one error code per thread and turns errno values into codes for it. A failure recorded on
 * one thread is invisible to the others. The translation is many-to-one, so the original errno
 * cannot be recovered from the stored code.
 */
#include "platform/last_error.h"

#include <cerrno>

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD code) {
    t_lastError = code;
}

DWORD QvErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EFBIG:
            return ERROR_WRITE_FAULT;
        case EIO:
            return ERROR_READ_FAULT;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case ELOOP:
            return ERROR_INVALID_NAME;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case ENOSYS:
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        case EMFILE:
        case ENFILE:
            return ERROR_NOT_ENOUGH_QUOTA;
        // An errno not listed still becomes an error, so a nonzero err never turns into
        // ERROR_SUCCESS.
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

// Overwrites the thread's code even for err 0, which stores ERROR_SUCCESS and so erases an earlier
// failure.
void QvSetLastErrorFromErrno(int err) {
    SetLastError(QvErrorFromErrno(err));
}
