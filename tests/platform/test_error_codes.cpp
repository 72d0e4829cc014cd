/*
 * Checks the tables that turn errno values and getaddrinfo results into Windows error codes. Each
 * row goes through the mapping function and is compared with a named constant, and the sockets
 * rows also pin that constant to its number. Values without a row must end in a fallback code. The
 * same tables run on both platforms, so on Windows they also hold the expected numbers against the
 * system's own headers.
 */
#if defined(_WIN32)
// The getaddrinfo codes come with the system's header there, which follows
// the layer's as in a backend file.
#define QV_PLATFORM_BACKEND
#endif
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#if defined(_WIN32)
#include <ws2tcpip.h>
using QvPlatform::QvErrorFromErrno;
using QvPlatform::QvSetLastErrorFromErrno;
using QvPlatform::QvWsaErrorFromErrno;
#else
#include <netdb.h>
#endif

namespace {

struct ErrnoCase {
    int err;
    DWORD expected;
};

// The named code and its number are kept apart so that a wrong mapping and a wrong constant fail
// in different checks.
struct WsaCase {
    int err;
    int expected;
    int value;  // the Windows value the code must have
};

TEST(ErrorCodes, ErrnoMapsToTheSystemCodes) {
    const ErrnoCase cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EBADF, ERROR_INVALID_HANDLE},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EAGAIN, ERROR_NOT_ENOUGH_MEMORY},
        {EEXIST, ERROR_ALREADY_EXISTS},
        {ENOSPC, ERROR_DISK_FULL},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ETIMEDOUT, ERROR_TIMEOUT},
        {EMFILE, ERROR_NOT_ENOUGH_QUOTA},
        {ENFILE, ERROR_NOT_ENOUGH_QUOTA},
        {EINVAL, ERROR_INVALID_PARAMETER},  // no row: the fallback
        {EDOM, ERROR_INVALID_PARAMETER},
    };
    for (const ErrnoCase& c : cases)
        EXPECT_EQ(QvErrorFromErrno(c.err), c.expected) << "errno " << c.err;
    // The second argument replaces the default fallback for values without a row. It must not
    // override a real row, so EMFILE still gives ERROR_NOT_ENOUGH_QUOTA.
    EXPECT_EQ(QvErrorFromErrno(EDOM, ERROR_NOT_ENOUGH_MEMORY), DWORD{ERROR_NOT_ENOUGH_MEMORY});
    EXPECT_EQ(QvErrorFromErrno(EMFILE, ERROR_NOT_ENOUGH_MEMORY), DWORD{ERROR_NOT_ENOUGH_QUOTA});

    // The setter must store the same code that the plain mapping returns for ENOENT.
    QvSetLastErrorFromErrno(ENOENT);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

// One function takes both errno and EAI_ values, so the two sets must not collide. With glibc the
// EAI_ values are negative and errno values positive. Several inputs may share a result:
// EWOULDBLOCK and EINPROGRESS both give 10035.
TEST(ErrorCodes, ErrnoAndResolverResultsMapToTheSocketsCodes) {
    const WsaCase cases[] = {
        {0, 0, 0},
        {EINTR, WSAEINTR, 10004},
        {EBADF, WSAEBADF, 10009},
        {EACCES, WSAEACCES, 10013},
        {EFAULT, WSAEFAULT, 10014},
        {EINVAL, WSAEINVAL, 10022},
        {EMFILE, WSAEMFILE, 10024},
        {EWOULDBLOCK, WSAEWOULDBLOCK, 10035},
        {EINPROGRESS, WSAEWOULDBLOCK, 10035},
        {EALREADY, WSAEALREADY, 10037},
        {ENOTSOCK, WSAENOTSOCK, 10038},
        {EDESTADDRREQ, WSAEDESTADDRREQ, 10039},
        {EMSGSIZE, WSAEMSGSIZE, 10040},
        {EPROTOTYPE, WSAEPROTOTYPE, 10041},
        {ENOPROTOOPT, WSAENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, WSAEPROTONOSUPPORT, 10043},
        {EOPNOTSUPP, WSAEOPNOTSUPP, 10045},
        {EAFNOSUPPORT, WSAEAFNOSUPPORT, 10047},
        {EADDRINUSE, WSAEADDRINUSE, 10048},
        {EADDRNOTAVAIL, WSAEADDRNOTAVAIL, 10049},
        {ENETDOWN, WSAENETDOWN, 10050},
        {ENETUNREACH, WSAENETUNREACH, 10051},
        {ENETRESET, WSAENETRESET, 10052},
        {ECONNABORTED, WSAECONNABORTED, 10053},
        {ECONNRESET, WSAECONNRESET, 10054},
        {ENOBUFS, WSAENOBUFS, 10055},
        {EISCONN, WSAEISCONN, 10056},
        {ENOTCONN, WSAENOTCONN, 10057},
        {EPIPE, WSAESHUTDOWN, 10058},
        {ETIMEDOUT, WSAETIMEDOUT, 10060},
        {ECONNREFUSED, WSAECONNREFUSED, 10061},
#if defined(EHOSTDOWN)  // no such errno on Windows
        {EHOSTDOWN, WSAEHOSTDOWN, 10064},
#endif
        {EHOSTUNREACH, WSAEHOSTUNREACH, 10065},
        {EAI_NONAME, WSAHOST_NOT_FOUND, 11001},
        {EAI_AGAIN, WSATRY_AGAIN, 11002},
        {EAI_FAIL, WSANO_RECOVERY, 11003},
        {EAI_NODATA, WSANO_DATA, 11004},
        {EAI_FAMILY, WSAEAFNOSUPPORT, 10047},
        {EAI_BADFLAGS, WSAEINVAL, 10022},
        {EAI_MEMORY, WSA_NOT_ENOUGH_MEMORY, 8},
        {EDOM, WSAEINVAL, 10022},  // no row
    };
    for (const WsaCase& c : cases) {
        // For EPIPE this line checks that the function returns WSAESHUTDOWN, and the next that
        // WSAESHUTDOWN is 10058.
        EXPECT_EQ(QvWsaErrorFromErrno(c.err), c.expected) << "errno " << c.err;
        EXPECT_EQ(c.expected, c.value) << "errno " << c.err;
    }
}

TEST(ErrorCodes, CodesWithoutAnErrnoKeepTheirWindowsValues) {
    // EINPROGRESS maps to WSAEWOULDBLOCK, so the table above never compares this constant with its
    // number.
    EXPECT_EQ(WSAEINPROGRESS, 10036);
    EXPECT_EQ(WSAESHUTDOWN, 10058);
    EXPECT_EQ(WSANOTINITIALISED, 10093);
    EXPECT_EQ(DWORD{ERROR_INVALID_WINDOW_HANDLE}, 1400u);
    EXPECT_EQ(DWORD{ERROR_NOT_SAME_DEVICE}, 17u);
}

}  // namespace
