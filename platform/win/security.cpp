// The security interface on Windows is the system's SSPI: the table is the
// one the system's secur32.dll hands out (loaded from the system directory
// only), and the functions of platform/security.h forward to it.
#define QV_PLATFORM_BACKEND
#include "platform/security.h"

#include <cstddef>

#include "platform/win/windows_api.h"
#define SECURITY_WIN32
#include <sspi.h>

namespace QvPlatform {

// The layer's declarations are the system's layouts.
static_assert(sizeof(SecHandle) == sizeof(::SecHandle));
// Alignment counts too, as the system writes expiry times straight through the caller's ptsExpiry.
static_assert(sizeof(TimeStamp) == sizeof(::TimeStamp) &&
              alignof(TimeStamp) == alignof(::TimeStamp));
// The pointer must follow the two 4-byte fields at the same place: on 64-bit, at 8 of 16 bytes.
static_assert(sizeof(SecBuffer) == sizeof(::SecBuffer) &&
              offsetof(SecBuffer, pvBuffer) == offsetof(::SecBuffer, pvBuffer));
static_assert(sizeof(SecBufferDesc) == sizeof(::SecBufferDesc) &&
              offsetof(SecBufferDesc, pBuffers) == offsetof(::SecBufferDesc, pBuffers));
// Callers can pass this struct only as the untyped pAuthData, so the compiler would not catch a
// difference at the call.
static_assert(sizeof(SEC_WINNT_AUTH_IDENTITY_W) == sizeof(::SEC_WINNT_AUTH_IDENTITY_W) &&
              offsetof(SEC_WINNT_AUTH_IDENTITY_W, Password) ==
                  offsetof(::SEC_WINNT_AUTH_IDENTITY_W, Password) &&
              offsetof(SEC_WINNT_AUTH_IDENTITY_W, Flags) ==
                  offsetof(::SEC_WINNT_AUTH_IDENTITY_W, Flags));
// The system's table is used through the layer's type by a plain cast, so a member out of place
// would call a different function. Only the place is compared, not the signature.
#define QV_SAME_SLOT(name)                                                                  \
    static_assert(                                                                          \
        offsetof(SecurityFunctionTableW, name) == offsetof(::SecurityFunctionTableW, name), \
        #name " is in the system's place")
QV_SAME_SLOT(AcquireCredentialsHandleW);
QV_SAME_SLOT(FreeCredentialsHandle);
QV_SAME_SLOT(InitializeSecurityContextW);
QV_SAME_SLOT(AcceptSecurityContext);
QV_SAME_SLOT(DeleteSecurityContext);
QV_SAME_SLOT(FreeContextBuffer);
QV_SAME_SLOT(QuerySecurityPackageInfoW);
QV_SAME_SLOT(DecryptMessage);
QV_SAME_SLOT(SetContextAttributesW);
QV_SAME_SLOT(SetCredentialsAttributesW);
#undef QV_SAME_SLOT
// Measured within the layer's own table: one pointer past a member already matched with the
// system's, so 8 bytes on in a 64-bit build.
static_assert(offsetof(SecurityFunctionTableW, ChangeAccountPasswordW) ==
              offsetof(SecurityFunctionTableW, SetCredentialsAttributesW) + sizeof(void*));

namespace {

// The system's table, looked up once; null when the SSPI cannot be loaded.
PSecurityFunctionTableW SystemTable() {
    // The initializer runs once even when threads race here, the others waiting for it. A failure
    // is kept as well: after a null result no later call tries again.
    static PSecurityFunctionTableW table = [] {
        // The layer's own LoadLibraryW would resolve this bare name under the module directory
        // instead.
        HMODULE module = ::LoadLibraryExW(L"secur32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) {
            return static_cast<PSecurityFunctionTableW>(nullptr);
        }
        // The layer's GetProcAddress refuses handles it did not hand out, and this one came
        // straight from the system.
        auto init = reinterpret_cast<::INIT_SECURITY_INTERFACE_W>(
            reinterpret_cast<void*>(::GetProcAddress(module, "InitSecurityInterfaceW")));
        // The module stays loaded for the life of the process, as the table.
        return init ? reinterpret_cast<PSecurityFunctionTableW>(init()) : nullptr;
    }();
    return table;
}

}  // namespace

PSecurityFunctionTableW SEC_ENTRY InitSecurityInterfaceW() {
    // Not a copy: calls made through this table skip the functions below, and callers must expect
    // null.
    return SystemTable();
}

SECURITY_STATUS SEC_ENTRY AcquireCredentialsHandleW(
    LPWSTR pszPrincipal, LPWSTR pszPackage, ULONG fCredentialUse, void* pvLogonId, void* pAuthData,
    void* pGetKeyFn, void* pvGetKeyArgument, PCredHandle phCredential, PTimeStamp ptsExpiry) {
    PSecurityFunctionTableW table = SystemTable();
    // The table may be missing as a whole, or present with this entry null; either way the output
    // arguments stay unwritten.
    if (!table || !table->AcquireCredentialsHandleW) {
        return SEC_E_SECPKG_NOT_FOUND;
    }
    return table->AcquireCredentialsHandleW(pszPrincipal, pszPackage, fCredentialUse, pvLogonId,
                                            pAuthData, pGetKeyFn, pvGetKeyArgument, phCredential,
                                            ptsExpiry);
}

SECURITY_STATUS SEC_ENTRY FreeCredentialsHandle(PCredHandle phCredential) {
    PSecurityFunctionTableW table = SystemTable();
    if (!table || !table->FreeCredentialsHandle) {
        return SEC_E_INVALID_HANDLE;  // nothing was ever handed out
    }
    return table->FreeCredentialsHandle(phCredential);
}

SECURITY_STATUS SEC_ENTRY InitializeSecurityContextW(
    PCredHandle phCredential, PCtxtHandle phContext, LPWSTR pszTargetName, ULONG fContextReq,
    ULONG Reserved1, ULONG TargetDataRep, PSecBufferDesc pInput, ULONG Reserved2,
    PCtxtHandle phNewContext, PSecBufferDesc pOutput, ULONG* pfContextAttr, PTimeStamp ptsExpiry) {
    PSecurityFunctionTableW table = SystemTable();
    if (!table || !table->InitializeSecurityContextW) {
        // Without a table AcquireCredentialsHandleW cannot have succeeded, so the credential
        // passed here did not come from it.
        return SEC_E_INVALID_HANDLE;
    }
    return table->InitializeSecurityContextW(phCredential, phContext, pszTargetName, fContextReq,
                                             Reserved1, TargetDataRep, pInput, Reserved2,
                                             phNewContext, pOutput, pfContextAttr, ptsExpiry);
}

// Ends the context only; the credentials it was made from are released separately through
// FreeCredentialsHandle.
SECURITY_STATUS SEC_ENTRY DeleteSecurityContext(PCtxtHandle phContext) {
    PSecurityFunctionTableW table = SystemTable();
    if (!table || !table->DeleteSecurityContext) {
        return SEC_E_INVALID_HANDLE;
    }
    return table->DeleteSecurityContext(phContext);
}

// For memory the security package allocated, such as output tokens under ISC_REQ_ALLOCATE_MEMORY,
// not for the caller's own buffers.
SECURITY_STATUS SEC_ENTRY FreeContextBuffer(void* pvContextBuffer) {
    PSecurityFunctionTableW table = SystemTable();
    if (!table || !table->FreeContextBuffer) {
        return SEC_E_INVALID_HANDLE;
    }
    return table->FreeContextBuffer(pvContextBuffer);
}

}  // namespace QvPlatform
