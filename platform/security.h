// The security support provider interface, as far as the proxy tunnel needs
// it, in the system's own layout and calling convention.
//
// Callers reach it the Windows way: LoadLibraryW("Security.dll"),
// GetProcAddress "InitSecurityInterfaceW", then the function table, whose
// slots the caller checks before use.
//
// On Windows that is the system's SSPI (any package it has; the functions
// declared here forward to it). On Linux it is a built-in layer offering the
// package "NTLM", client side only, over GSSAPI with the gss-ntlmssp
// mechanism (no domain controller, no network traffic of its own): any path
// whose last component is "Security.dll" resolves to it, so no file beside the
// host can stand in for it; its table fills only the slots of the functions
// declared here. What follows about handles, passwords and the NTLM legs
// describes the Linux layer; on Windows the system's rules apply.
//
// Handles are checked: a credential or context handle that this layer did not
// hand out, or one already freed, gives SEC_E_INVALID_HANDLE and is never
// dereferenced. A credential stays usable by the contexts made from it after
// FreeCredentialsHandle. Passwords are copied only for the call that needs
// them and wiped after it. All functions are safe to call from any thread.
#pragma once
#include "platform/types.h"

// The calling convention of the interface's functions.
#define SEC_ENTRY WINAPI

QV_PLATFORM_BEGIN

using SECURITY_STATUS = LONG;

constexpr SECURITY_STATUS SEC_E_OK = 0;
constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = 0x00090312;
constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = static_cast<LONG>(0x80090300);
constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = static_cast<LONG>(0x80090301);
constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = static_cast<LONG>(0x80090302);
constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = static_cast<LONG>(0x80090304);
constexpr SECURITY_STATUS SEC_E_SECPKG_NOT_FOUND = static_cast<LONG>(0x80090305);
constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = static_cast<LONG>(0x80090308);
constexpr SECURITY_STATUS SEC_E_LOGON_DENIED = static_cast<LONG>(0x8009030C);
constexpr SECURITY_STATUS SEC_E_NO_CREDENTIALS = static_cast<LONG>(0x8009030E);
constexpr SECURITY_STATUS SEC_E_BUFFER_TOO_SMALL = static_cast<LONG>(0x80090321);

// AcquireCredentialsHandleW: the use of the credentials. Only outbound
// (client) credentials are offered.
constexpr ULONG SECPKG_CRED_INBOUND = 1;
constexpr ULONG SECPKG_CRED_OUTBOUND = 2;

// SEC_WINNT_AUTH_IDENTITY_W::Flags. Only Unicode identities are accepted.
constexpr ULONG SEC_WINNT_AUTH_IDENTITY_ANSI = 1;
constexpr ULONG SEC_WINNT_AUTH_IDENTITY_UNICODE = 2;

// InitializeSecurityContextW requirements. Delegation, mutual
// authentication, replay and sequence detection, confidentiality and the DCE
// style map to their GSSAPI flags; the others are accepted and need nothing.
constexpr ULONG ISC_REQ_DELEGATE = 0x1;
constexpr ULONG ISC_REQ_MUTUAL_AUTH = 0x2;
constexpr ULONG ISC_REQ_REPLAY_DETECT = 0x4;
constexpr ULONG ISC_REQ_SEQUENCE_DETECT = 0x8;
constexpr ULONG ISC_REQ_CONFIDENTIALITY = 0x10;
constexpr ULONG ISC_REQ_ALLOCATE_MEMORY =
    0x100;  // the output token is allocated; FreeContextBuffer
constexpr ULONG ISC_REQ_USE_DCE_STYLE = 0x200;
constexpr ULONG ISC_REQ_CONNECTION = 0x800;
// The context attributes reported back use the same bit values (ISC_RET_*).
constexpr ULONG ISC_RET_ALLOCATED_MEMORY = 0x100;

constexpr ULONG SECURITY_NATIVE_DREP = 0x10;
constexpr ULONG SECURITY_NETWORK_DREP = 0x0;

constexpr ULONG SECBUFFER_VERSION = 0;
constexpr ULONG SECBUFFER_EMPTY = 0;
constexpr ULONG SECBUFFER_TOKEN = 2;

struct SecHandle {
    ULONG_PTR dwLower;
    ULONG_PTR dwUpper;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;
using PCredHandle = SecHandle*;
using PCtxtHandle = SecHandle*;

// 100-ns units; NTLM credentials and contexts do not expire (the maximum).
struct TimeStamp {
    int64_t QuadPart;
};
using PTimeStamp = TimeStamp*;

struct SecBuffer {
    ULONG cbBuffer;
    ULONG BufferType;
    void* pvBuffer;
};

struct SecBufferDesc {
    ULONG ulVersion;
    ULONG cBuffers;
    SecBuffer* pBuffers;
};
using PSecBufferDesc = SecBufferDesc*;

// Lengths in characters, without a terminator; the strings need none.
struct SEC_WINNT_AUTH_IDENTITY_W {
    WCHAR* User;
    ULONG UserLength;
    WCHAR* Domain;
    ULONG DomainLength;
    WCHAR* Password;
    ULONG PasswordLength;
    ULONG Flags;
};

// Package "NTLM" only (case-insensitive), outbound only. pAuthData is a
// SEC_WINNT_AUTH_IDENTITY_W with a non-empty user; without it there is no
// logged-on user to fall back on: SEC_E_NO_CREDENTIALS. The user is named
// "DOMAIN\user" when a domain is given. pszPrincipal, pvLogonId and the key
// callback are not used.
SECURITY_STATUS SEC_ENTRY AcquireCredentialsHandleW(LPWSTR pszPrincipal, LPWSTR pszPackage,
                                                    ULONG fCredentialUse, void* pvLogonId,
                                                    void* pAuthData, void* pGetKeyFn,
                                                    void* pvGetKeyArgument,
                                                    PCredHandle phCredential, PTimeStamp ptsExpiry);
SECURITY_STATUS SEC_ENTRY FreeCredentialsHandle(PCredHandle phCredential);

// First call: phCredential set, phContext null, no input; a new context goes
// to phNewContext and the NEGOTIATE token to pOutput: SEC_I_CONTINUE_NEEDED.
// Next call: phContext set (phCredential may be null), the CHALLENGE as the
// input token; the AUTHENTICATE token goes to pOutput: SEC_E_OK. A
// CHALLENGE of 33 to 55 bytes (sent by some proxies' test helpers, with a
// TargetName pointing nowhere) is read as the 32-byte form. The output goes
// into the caller's first token buffer (SEC_E_BUFFER_TOO_SMALL when it does
// not fit, nothing copied), or into a new block with ISC_REQ_ALLOCATE_MEMORY.
// A next call without an input token gives SEC_E_INVALID_TOKEN. A failed
// first call makes no context.
SECURITY_STATUS SEC_ENTRY InitializeSecurityContextW(
    PCredHandle phCredential, PCtxtHandle phContext, LPWSTR pszTargetName, ULONG fContextReq,
    ULONG Reserved1, ULONG TargetDataRep, PSecBufferDesc pInput, ULONG Reserved2,
    PCtxtHandle phNewContext, PSecBufferDesc pOutput, ULONG* pfContextAttr, PTimeStamp ptsExpiry);
SECURITY_STATUS SEC_ENTRY DeleteSecurityContext(PCtxtHandle phContext);
// Frees a block handed out with ISC_REQ_ALLOCATE_MEMORY; any other pointer
// gives SEC_E_INVALID_HANDLE and is left alone.
SECURITY_STATUS SEC_ENTRY FreeContextBuffer(void* pvContextBuffer);

using ACQUIRE_CREDENTIALS_HANDLE_FN_W = decltype(&AcquireCredentialsHandleW);
using FREE_CREDENTIALS_HANDLE_FN = decltype(&FreeCredentialsHandle);
using INITIALIZE_SECURITY_CONTEXT_FN_W = decltype(&InitializeSecurityContextW);
// The server side: the system's on Windows (tests use it); the Linux table
// leaves the slot null.
using ACCEPT_SECURITY_CONTEXT_FN = SECURITY_STATUS(SEC_ENTRY*)(
    PCredHandle phCredential, PCtxtHandle phContext, PSecBufferDesc pInput, ULONG fContextReq,
    ULONG TargetDataRep, PCtxtHandle phNewContext, PSecBufferDesc pOutput, ULONG* pfContextAttr,
    PTimeStamp ptsExpiry);
using DELETE_SECURITY_CONTEXT_FN = decltype(&DeleteSecurityContext);
using FREE_CONTEXT_BUFFER_FN = decltype(&FreeContextBuffer);
// A slot of a function this layer does not declare (only its place matters).
using QV_SECURITY_SLOT = void*;

// The system's table, every slot in its order. Version 1 ends with
// DecryptMessage; each later version adds the next slot (2
// SetContextAttributesW, 3 SetCredentialsAttributesW, 4
// ChangeAccountPasswordW, 5 the two Ex queries): read a slot only when
// dwVersion has it.
struct SecurityFunctionTableW {
    ULONG dwVersion;
    QV_SECURITY_SLOT EnumerateSecurityPackagesW;
    QV_SECURITY_SLOT QueryCredentialsAttributesW;
    ACQUIRE_CREDENTIALS_HANDLE_FN_W AcquireCredentialsHandleW;
    FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
    void* Reserved2;
    INITIALIZE_SECURITY_CONTEXT_FN_W InitializeSecurityContextW;
    ACCEPT_SECURITY_CONTEXT_FN AcceptSecurityContext;
    QV_SECURITY_SLOT CompleteAuthToken;
    DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
    QV_SECURITY_SLOT ApplyControlToken;
    QV_SECURITY_SLOT QueryContextAttributesW;
    QV_SECURITY_SLOT ImpersonateSecurityContext;
    QV_SECURITY_SLOT RevertSecurityContext;
    QV_SECURITY_SLOT MakeSignature;
    QV_SECURITY_SLOT VerifySignature;
    FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
    QV_SECURITY_SLOT QuerySecurityPackageInfoW;
    void* Reserved3;
    void* Reserved4;
    QV_SECURITY_SLOT ExportSecurityContext;
    QV_SECURITY_SLOT ImportSecurityContextW;
    QV_SECURITY_SLOT AddCredentialsW;
    void* Reserved8;
    QV_SECURITY_SLOT QuerySecurityContextToken;
    QV_SECURITY_SLOT EncryptMessage;
    QV_SECURITY_SLOT DecryptMessage;
    QV_SECURITY_SLOT SetContextAttributesW;
    QV_SECURITY_SLOT SetCredentialsAttributesW;
    QV_SECURITY_SLOT ChangeAccountPasswordW;
    QV_SECURITY_SLOT QueryContextAttributesExW;
    QV_SECURITY_SLOT QueryCredentialsAttributesExW;
};
using PSecurityFunctionTableW = SecurityFunctionTableW*;
using INIT_SECURITY_INTERFACE_W = PSecurityFunctionTableW(SEC_ENTRY*)();

// The one table, valid for the life of the process (on Windows the system's,
// or null when its SSPI cannot be loaded).
PSecurityFunctionTableW SEC_ENTRY InitSecurityInterfaceW();

#if !defined(_WIN32)
// The exports of the built-in "Security.dll" for GetProcAddress: the entry
// point named, or null.
FARPROC QvSecurityModuleExport(LPCSTR name);
#endif

QV_PLATFORM_END
