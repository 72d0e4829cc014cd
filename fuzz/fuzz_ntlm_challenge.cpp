// The security layer's second NTLM leg on hostile challenges: whatever a
// proxy sends as its CHALLENGE, the layer (with the mechanism behind it)
// answers with a status and never brings the process down. The input sits in
// an exact-size buffer, so a one-byte overread is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/security.h"

// The mechanism (gss-ntlmssp 1.2.0) keeps the OpenSSL digests it fetches for
// a credential: not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:gssntlmssp.so\nleak:libcrypto.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    static CredHandle cred = [] {
        CredHandle handle{};
        char16_t user[] = u"carol", domain[] = u"DOM", password[] = u"pw", package[] = u"NTLM";
        SEC_WINNT_AUTH_IDENTITY_W identity = {
            user, 5, domain, 3, password, 2, SEC_WINNT_AUTH_IDENTITY_UNICODE};
        if (AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &identity,
                                      nullptr, nullptr, &handle, nullptr) != SEC_E_OK)
            abort();
        return handle;
    }();
    char16_t target[] = u"NTLM";
    unsigned char out[1024];
    SecBuffer outBuffer = {sizeof out, SECBUFFER_TOKEN, out};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &outBuffer};
    CtxtHandle context{};
    if (InitializeSecurityContextW(&cred, nullptr, target, 0x0A1F, 0, 0, nullptr, 0, &context,
                                   &outDesc, nullptr, nullptr) != SEC_I_CONTINUE_NEEDED)
        abort();
    std::unique_ptr<unsigned char[]> exact(new unsigned char[size ? size : 1]);
    memcpy(exact.get(), data, size);
    SecBuffer inBuffer = {static_cast<ULONG>(size), SECBUFFER_TOKEN, exact.get()};
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 1, &inBuffer};
    outBuffer.cbBuffer = sizeof out;
    SECURITY_STATUS status = InitializeSecurityContextW(nullptr, &context, target, 0, 0, 0, &inDesc,
                                                        0, &context, &outDesc, nullptr, nullptr);
    if (status == SEC_E_OK && outBuffer.cbBuffer > sizeof out)
        abort();
    if (DeleteSecurityContext(&context) != SEC_E_OK)
        abort();
    return 0;
}
