#include "platform/error_codes.h"

#include <netdb.h>

#include <cerrno>

DWORD QvErrorFromErrno(int err, DWORD fallback) {
    switch (err) {
#define QV_ERRNO_ERROR(errnoValue, name) \
    case errnoValue:                     \
        return name;
#include "platform/error_list.h"
        default:
            return fallback;
    }
}

int QvWsaErrorFromErrno(int err) {
    switch (err) {
#define QV_ERRNO_WSA(errnoValue, name) \
    case errnoValue:                   \
        return name;
#include "platform/error_list.h"
        default:
            return WSAEINVAL;
    }
}
