// The built-in security layer of Linux: reached as "Security.dll", NTLM
// client legs against a gss-ntlmssp acceptor that checks passwords from a
// user file. (Windows: test_security_sspi.cpp.)
#if !defined(_WIN32)
#include <gssapi/gssapi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/security.h"
#include "tests/support/ntlm_acceptor.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = QorvaTest::NtlmAcceptor::Bytes;
using Acceptor = QorvaTest::NtlmAcceptor;

// Gives each test its own user file and a function table obtained the way a Windows program gets
// it: load the library, look up the init function, call it. The tests then use the layer through
// m_table.
class SecurityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One line per user, as domain, name and password. The temporary stream closes at the end
        // of the statement, so the file is complete before anything reads it.
        std::ofstream(m_dir.File("users.txt")) << "DOM:carol:s3cret-pw\n";
        // Points the acceptor's mechanism to the user file. It has to be in place before an
        // acceptor checks a password.
        setenv("NTLM_USER_FILE", m_dir.File("users.txt").c_str(), 1);
        HMODULE module = LoadLibraryW(u"Security.dll");
        ASSERT_NE(module, nullptr);
        auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
            GetProcAddress(module, "InitSecurityInterfaceW"));
        ASSERT_NE(init, nullptr);
        m_table = init();
        ASSERT_NE(m_table, nullptr);
        m_module = module;
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed ASSERT, and m_module is then still
        // null.
        if (m_module)
            FreeLibrary(m_module);
        unsetenv("NTLM_USER_FILE");
    }

    SECURITY_STATUS Acquire(std::u16string user, std::u16string domain, std::u16string password,
                            CredHandle* cred) {
        // The strings are taken by value because the structure wants writable pointers. Lengths
        // count characters, not bytes, as the UNICODE flag requires. The strings end with this
        // call, so the credential handle must carry what later legs need.
        SEC_WINNT_AUTH_IDENTITY_W identity = {user.data(),
                                              static_cast<ULONG>(user.size()),
                                              domain.data(),
                                              static_cast<ULONG>(domain.size()),
                                              password.data(),
                                              static_cast<ULONG>(password.size()),
                                              SEC_WINNT_AUTH_IDENTITY_UNICODE};
        TimeStamp expiry{};
        char16_t package[] = u"NTLM";
        return m_table->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                  &identity, nullptr, nullptr, cred, &expiry);
    }

    // One client leg: input (may be empty) to the output token.
    SECURITY_STATUS Leg(CredHandle* cred, CtxtHandle* context, bool first, const Bytes& in,
                        Bytes* out, ULONG req = 0x0A1F) {
        // cbBuffer is the capacity on the way in and the token's length on the way out, so only
        // that many bytes are copied to the result.
        unsigned char buffer[1024];
        SecBuffer outBuffer = {sizeof buffer, SECBUFFER_TOKEN, buffer};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &outBuffer};
        SecBuffer inBuffer = {static_cast<ULONG>(in.size()), SECBUFFER_TOKEN,
                              const_cast<unsigned char*>(in.data())};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 1, &inBuffer};
        ULONG attributes = 0;
        TimeStamp expiry{};
        char16_t target[] = u"NTLM";
        // The first leg names the credentials and has neither a context nor an input token. Later
        // legs pass the existing context and the peer's token instead. The context is also the
        // output handle, so the caller's variable stays current.
        SECURITY_STATUS status = m_table->InitializeSecurityContextW(
            first ? cred : nullptr, first ? nullptr : context, target, req, 0, 0,
            first ? nullptr : &inDesc, 0, context, &outDesc, &attributes, &expiry);
        // Success codes, including SEC_I_CONTINUE_NEEDED, are not negative and errors are. After
        // an error the caller's output stays as it was.
        if (status >= 0)
            out->assign(buffer, buffer + outBuffer.cbBuffer);
        return status;
    }

    // The whole exchange; the acceptor's verdict on the AUTHENTICATE.
    OM_uint32 Exchange(std::u16string user, std::u16string domain, std::u16string password) {
        // Three messages pass: the client's NEGOTIATE, the acceptor's CHALLENGE and the client's
        // AUTHENTICATE. The client's last leg is expected to succeed even with a wrong password,
        // since only the acceptor can compare it with the user file.
        CredHandle cred{};
        EXPECT_EQ(Acquire(user, domain, password, &cred), SEC_E_OK);
        CtxtHandle context{};
        Bytes negotiate, challenge, authenticate;
        EXPECT_EQ(Leg(&cred, &context, true, {}, &negotiate), SEC_I_CONTINUE_NEEDED);
        Acceptor server;
        EXPECT_EQ(server.Step(negotiate, &challenge), GSS_S_CONTINUE_NEEDED);
        EXPECT_EQ(Leg(&cred, &context, false, challenge, &authenticate), SEC_E_OK);
        // Both handles are released before the verdict; the acceptor needs nothing but the bytes
        // of the last token.
        EXPECT_EQ(m_table->DeleteSecurityContext(&context), SEC_E_OK);
        EXPECT_EQ(m_table->FreeCredentialsHandle(&cred), SEC_E_OK);
        Bytes none;
        return server.Step(authenticate, &none);
    }

    QorvaTest::TempDir m_dir;
    HMODULE m_module = nullptr;
    PSecurityFunctionTableW m_table = nullptr;
};

TEST_F(SecurityTest, EveryPathNamedSecurityDllIsTheBuiltInLayer) {
    // Only the last part of the path counts, in any letter case, so a directory that need not
    // exist leads to the module SetUp loaded.
    HMODULE other = LoadLibraryW(u"\\opt\\anywhere\\SECURITY.DLL");
    EXPECT_EQ(other, m_module);
    EXPECT_EQ(GetModuleHandleW(u"security.dll"), m_module);
    SetLastError(0);
    // The layer has the client side only, so the function for accepting contexts is reported as
    // not found.
    EXPECT_EQ(GetProcAddress(other, "AcceptSecurityContext"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    WCHAR name[64];
    EXPECT_GT(GetModuleFileNameW(other, name, 64), 0u);
    // Gives back the reference of this test's own load; the one from SetUp is released in
    // TearDown.
    EXPECT_TRUE(FreeLibrary(other));
}

TEST_F(SecurityTest, TheAcceptorTakesTheRightPasswordAndRefusesAWrongOne) {
    EXPECT_EQ(Exchange(u"carol", u"DOM", u"s3cret-pw"), static_cast<OM_uint32>(GSS_S_COMPLETE));
    // A known user with a wrong password and an unknown user with a valid one must both fail.
    // GSS_ERROR tests the error part of the status, so the exact code does not matter.
    EXPECT_TRUE(GSS_ERROR(Exchange(u"carol", u"DOM", u"wrong")));
    EXPECT_TRUE(GSS_ERROR(Exchange(u"mallory", u"DOM", u"s3cret-pw")));
}

TEST_F(SecurityTest, AShortChallengeIsReadAsTheOldForm) {
    CredHandle cred{};
    ASSERT_EQ(Acquire(u"carol", u"DOM", u"s3cret-pw", &cred), SEC_E_OK);
    CtxtHandle context{};
    Bytes negotiate, challenge, authenticate;
    ASSERT_EQ(Leg(&cred, &context, true, {}, &negotiate), SEC_I_CONTINUE_NEEDED);
    Acceptor server;
    ASSERT_EQ(server.Step(negotiate, &challenge), GSS_S_CONTINUE_NEEDED);
    // 49 bytes with a TargetName far outside the message, as squid's test
    // helper sends it.
    Bytes shortForm(challenge.begin(), challenge.begin() + 32);
    // The first 32 bytes come from a real challenge, so the signature, type, flags and server
    // challenge are genuine. The remaining 17 are filler.
    shortForm.resize(49, 0xAA);
    // Little-endian fields: length 8, allocated length 8 and offset 0xAAAAAAAE, far beyond the 49
    // bytes. They replace the TargetName descriptor at byte 12.
    const unsigned char badName[8] = {8, 0, 8, 0, 0xAE, 0xAA, 0xAA, 0xAA};
    memcpy(shortForm.data() + 12, badName, 8);
    ASSERT_EQ(Leg(&cred, &context, false, shortForm, &authenticate), SEC_E_OK);
    ASSERT_GE(authenticate.size(), 12u);
    // An AUTHENTICATE starts with the signature, a zero byte and the type 3 as four bytes. memcmp
    // is used because the text contains zeros that would end a string comparison.
    EXPECT_EQ(memcmp(authenticate.data(), "NTLMSSP\0\3\0\0\0", 12), 0);
    EXPECT_EQ(m_table->DeleteSecurityContext(&context), SEC_E_OK);
    EXPECT_EQ(m_table->FreeCredentialsHandle(&cred), SEC_E_OK);
}

TEST_F(SecurityTest, BadInputGetsAClearStatus) {
    CredHandle cred{};
    char16_t kerberos[] = u"Kerberos";
    EXPECT_EQ(m_table->AcquireCredentialsHandleW(nullptr, kerberos, SECPKG_CRED_OUTBOUND, nullptr,
                                                 nullptr, nullptr, nullptr, &cred, nullptr),
              SEC_E_SECPKG_NOT_FOUND);
    char16_t ntlm[] = u"NTLM";
    // The package is right this time but no identity is given. The layer does not fall back to the
    // credentials of the logged-in user.
    EXPECT_EQ(m_table->AcquireCredentialsHandleW(nullptr, ntlm, SECPKG_CRED_OUTBOUND, nullptr,
                                                 nullptr, nullptr, nullptr, &cred, nullptr),
              SEC_E_NO_CREDENTIALS);
    EXPECT_EQ(Acquire(u"", u"DOM", u"pw", &cred), SEC_E_NO_CREDENTIALS);

    ASSERT_EQ(Acquire(u"carol", u"DOM", u"s3cret-pw", &cred), SEC_E_OK);
    CtxtHandle context{};
    Bytes negotiate, out;
    // An output buffer too small for the NEGOTIATE makes no context.
    unsigned char tiny[4];
    SecBuffer tinyBuffer = {sizeof tiny, SECBUFFER_TOKEN, tiny};
    SecBufferDesc tinyDesc = {SECBUFFER_VERSION, 1, &tinyBuffer};
    char16_t target[] = u"NTLM";
    EXPECT_EQ(m_table->InitializeSecurityContextW(&cred, nullptr, target, 0, 0, 0, nullptr, 0,
                                                  &context, &tinyDesc, nullptr, nullptr),
              SEC_E_BUFFER_TOO_SMALL);
    // The failed call left the handle without a context, so there is nothing to delete.
    EXPECT_EQ(m_table->DeleteSecurityContext(&context), SEC_E_INVALID_HANDLE);

    // The same credentials still start a context after the failed attempt.
    ASSERT_EQ(Leg(&cred, &context, true, {}, &negotiate), SEC_I_CONTINUE_NEEDED);
    // A next leg without a token: the mechanism alone would follow a null one.
    EXPECT_EQ(Leg(&cred, &context, false, {}, &out), SEC_E_INVALID_TOKEN);
    // Leaves out the input descriptor altogether, where the call before passed one with an empty
    // token. Both count as a missing token.
    EXPECT_EQ(m_table->InitializeSecurityContextW(nullptr, &context, nullptr, 0, 0, 0, nullptr, 0,
                                                  &context, nullptr, nullptr, nullptr),
              SEC_E_INVALID_TOKEN);
    // A valid signature and type 2, cut off after 15 bytes, so the flags and the server challenge
    // are absent.
    Bytes garbage = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 1, 2, 3};
    EXPECT_LT(Leg(&cred, &context, false, garbage, &out), 0);
    // A failed leg does not remove the context. The caller still deletes it, exactly once, and the
    // second attempt is refused.
    EXPECT_EQ(m_table->DeleteSecurityContext(&context), SEC_E_OK);
    EXPECT_EQ(m_table->DeleteSecurityContext(&context), SEC_E_INVALID_HANDLE);

    // Flags claiming a target type or TargetInfo that the message lacks: the
    // mechanism alone would read through a null pointer on these.
    for (size_t length : {32u, 56u}) {
        for (uint32_t flags : {0xE28A8235u, 0xE20A8235u, 0xE2818235u}) {
            Bytes challenge(length, 0);
            memcpy(challenge.data(), "NTLMSSP\0\2\0\0\0", 12);
            // The descriptor has length 0 and an offset equal to the message length, so it points
            // just past the end: 32 for the short form and 56 for the long one. Both fit in the
            // lowest byte of the offset.
            challenge.at(16) = static_cast<unsigned char>(length);  // TargetName offset, empty
            // The TargetInfo descriptor occupies bytes 40 to 47, so the 32-byte form has no room
            // for it and writing there would leave the vector.
            if (length > 44)
                challenge.at(44) = static_cast<unsigned char>(length);  // TargetInfo, empty
            memcpy(challenge.data() + 20, &flags, 4);
            for (size_t i = 24; i < 32; ++i) challenge[i] = static_cast<unsigned char>(i);
            CtxtHandle hostile{};
            // Each of the six combinations gets a new context, so the outcome of one challenge
            // cannot influence the next.
            ASSERT_EQ(Leg(&cred, &hostile, true, {}, &negotiate), SEC_I_CONTINUE_NEEDED);
            SECURITY_STATUS status = Leg(&cred, &hostile, false, challenge, &out);
            // Either an answer or an error is accepted. A positive status would ask for another
            // leg, which NTLM does not have after the challenge.
            EXPECT_TRUE(status == SEC_E_OK || status < 0) << status;
            EXPECT_EQ(m_table->DeleteSecurityContext(&hostile), SEC_E_OK);
        }
    }
    EXPECT_EQ(m_table->FreeCredentialsHandle(&cred), SEC_E_OK);
    EXPECT_EQ(m_table->FreeCredentialsHandle(&cred), SEC_E_INVALID_HANDLE);
    int local = 0;
    // The address of a local variable did not come from the layer, so it must be refused and not
    // passed on to be freed.
    EXPECT_EQ(m_table->FreeContextBuffer(&local), SEC_E_INVALID_HANDLE);
}

TEST_F(SecurityTest, AnAllocatedTokenIsFreedWithFreeContextBuffer) {
    CredHandle cred{};
    ASSERT_EQ(Acquire(u"carol", u"DOM", u"s3cret-pw", &cred), SEC_E_OK);
    // The context outlives its credential handle.
    CtxtHandle context{};
    // Size 0 and a null pointer are enough here, because with ISC_REQ_ALLOCATE_MEMORY the layer
    // provides the memory and fills in both fields.
    SecBuffer outBuffer = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &outBuffer};
    ULONG attributes = 0;
    char16_t target[] = u"NTLM";
    ASSERT_EQ(
        m_table->InitializeSecurityContextW(&cred, nullptr, target, ISC_REQ_ALLOCATE_MEMORY, 0, 0,
                                            nullptr, 0, &context, &outDesc, &attributes, nullptr),
        SEC_I_CONTINUE_NEEDED);
    // The returned attribute confirms who allocated the token, and so that FreeContextBuffer has
    // to release it.
    EXPECT_TRUE(attributes & ISC_RET_ALLOCATED_MEMORY);
    ASSERT_NE(outBuffer.pvBuffer, nullptr);
    EXPECT_GE(outBuffer.cbBuffer, 32u);
    EXPECT_EQ(m_table->FreeContextBuffer(outBuffer.pvBuffer), SEC_E_OK);
    // The pointer keeps its old value after the first release, and the layer must recognise that
    // it no longer owns such a buffer.
    EXPECT_EQ(m_table->FreeContextBuffer(outBuffer.pvBuffer), SEC_E_INVALID_HANDLE);
    EXPECT_EQ(m_table->FreeCredentialsHandle(&cred), SEC_E_OK);

    Acceptor server;
    Bytes challenge, authenticate;
    Bytes negotiate;
    CtxtHandle second{};
    ASSERT_EQ(Acquire(u"carol", u"DOM", u"s3cret-pw", &cred), SEC_E_OK);
    ASSERT_EQ(Leg(&cred, &second, true, {}, &negotiate), SEC_I_CONTINUE_NEEDED);
    // Released between the two legs. Answering the challenge still needs the user's password, so
    // the context must hold on to it by itself.
    EXPECT_EQ(m_table->FreeCredentialsHandle(&cred), SEC_E_OK);
    ASSERT_EQ(server.Step(negotiate, &challenge), GSS_S_CONTINUE_NEEDED);
    EXPECT_EQ(Leg(&cred, &second, false, challenge, &authenticate), SEC_E_OK);
    Bytes none;
    // The acceptor's approval shows that the answer was computed from the right password and not
    // merely that a token was produced.
    EXPECT_EQ(server.Step(authenticate, &none), static_cast<OM_uint32>(GSS_S_COMPLETE));
    EXPECT_EQ(m_table->DeleteSecurityContext(&second), SEC_E_OK);
}

}  // namespace

#endif
