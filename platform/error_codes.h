// The last-error codes of the platform layer (the rows of error_list.h) with
// their Windows values, so codes written to logs and last errors read the same
// as on Windows, and the errno mappings onto them.
#pragma once

#include "platform/types.h"

QV_PLATFORM_BEGIN

#define QV_ERROR(name, value) constexpr DWORD name = value;
#define QV_WSA_ERROR(name, value) constexpr int name = value;
#include "platform/error_list.h"

// The system code for an errno value (ENOENT -> ERROR_FILE_NOT_FOUND, EACCES
// -> ERROR_ACCESS_DENIED, ...); a value without a row gives `fallback`.
DWORD QvErrorFromErrno(int err, DWORD fallback = ERROR_INVALID_PARAMETER);

// The Windows Sockets code for an errno value or a getaddrinfo result
// (ECONNREFUSED -> WSAECONNREFUSED, EAI_NONAME -> WSAHOST_NOT_FOUND, ...); a
// value without a row gives WSAEINVAL.
int QvWsaErrorFromErrno(int err);

QV_PLATFORM_END
