#if defined(_WIN32)
// The system's header below comes after the layer's, which then keep their
// names inside QvPlatform, as in a backend file.
#define QV_PLATFORM_BACKEND
#endif
#include "platform/error_codes.h"

#include <cerrno>

// The getaddrinfo results (EAI_*).
#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

QV_PLATFORM_BEGIN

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

QV_PLATFORM_END
