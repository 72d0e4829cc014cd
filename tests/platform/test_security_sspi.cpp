// The security interface on Windows: the system's SSPI reached as
// "Security.dll", through the layer's table layout and calling convention;
// NTLM client legs against the system's own acceptor in the same process.
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/security.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Every test gets its own copy of the function table: SetUp loads the library, looks up the entry
// point and calls it, and all later work goes through m_table. Acquire makes a client credential,
// then Leg and Accept take turns, each one's output token being the other's next input.
class SspiTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_module = LoadLibraryW(u"Security.dll");
        ASSERT_NE(m_module, nullptr);
        auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
            GetProcAddress(m_module, "InitSecurityInterfaceW"));
        ASSERT_NE(init, nullptr);
        m_table = init();
        ASSERT_NE(m_table, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, so the module may still be null
        // here.
        if (m_module)
            FreeLibrary(m_module);
    }

    // The strings come by value because the identity takes pointers to writable text; the
    // parameters are that storage and live until the call returns. The lengths count UTF-16 units
    // without the terminator, so u"carol" gives 5.
    SECURITY_STATUS Acquire(std::u16string user, std::u16string domain, std::u16string password,
                            CredHandle* cred) {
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

    // One client leg, as the HTTP proxy makes it: input (none on the first)
    // to the output token in a 1024-byte buffer.
    SECURITY_STATUS Leg(CredHandle* cred, CtxtHandle* context, bool first, const Bytes& in,
                        Bytes* out) {
        unsigned char buffer[1024];
        SecBuffer outBuffer = {sizeof buffer, SECBUFFER_TOKEN, buffer};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &outBuffer};
        SecBuffer inBuffer = {static_cast<ULONG>(in.size()), SECBUFFER_TOKEN,
                              const_cast<unsigned char*>(in.data())};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 1, &inBuffer};
        ULONG attributes = 0;
        TimeStamp expiry{};
        char16_t target[] = u"NTLM";
        // The first leg passes the credential, no existing context and no input. Later legs pass a
        // null credential, the context made before and the peer's token. The context is the output
        // handle in both cases, so the caller must keep the same variable from leg to leg.
        SECURITY_STATUS status = m_table->InitializeSecurityContextW(
            first ? cred : nullptr, first ? nullptr : context, target, first ? 0x0A1F : 0, 0, 0,
            first ? nullptr : &inDesc, 0, context, &outDesc, &attributes, &expiry);
        // Error codes are negative, while SEC_E_OK and SEC_I_CONTINUE_NEEDED are not, so a token
        // is taken both midway and at the end. cbBuffer goes in as the room, 1024, and comes back
        // as the length written. On an error the caller's token keeps its old content.
        if (status >= 0)
            out->assign(buffer, buffer + outBuffer.cbBuffer);
        return status;
    }

    // One acceptor leg of the system's NTLM.
    SECURITY_STATUS Accept(CredHandle* cred, CtxtHandle* context, bool first, const Bytes& in,
                           Bytes* out) {
        unsigned char buffer[1024];
        SecBuffer outBuffer = {sizeof buffer, SECBUFFER_TOKEN, buffer};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &outBuffer};
        SecBuffer inBuffer = {static_cast<ULONG>(in.size()), SECBUFFER_TOKEN,
                              const_cast<unsigned char*>(in.data())};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 1, &inBuffer};
        ULONG attributes = 0;
        TimeStamp expiry{};
        // Unlike the client's leg, this one passes the credential and an input token on every
        // call, since the acceptor never speaks first. Only the existing context is left out on
        // the first leg.
        SECURITY_STATUS status =
            m_table->AcceptSecurityContext(cred, first ? nullptr : context, &inDesc, 0, 0, context,
                                           &outDesc, &attributes, &expiry);
        if (status >= 0)
            out->assign(buffer, buffer + outBuffer.cbBuffer);
        return status;
    }

    HMODULE m_module = nullptr;
    PSecurityFunctionTableW m_table = nullptr;
};

bool IsNtlmMessage(const Bytes& token, unsigned char type) {
    // The size test must come first, as the later ones read up to index 11. The type is a 32-bit
    // little-endian number after the eight signature bytes, so type 2 is stored as 2, 0, 0, 0.
    return token.size() >= 12 && memcmp(token.data(), "NTLMSSP\0", 8) == 0 && token[8] == type &&
           token[9] == 0 && token[10] == 0 && token[11] == 0;
}

// A field of an AUTHENTICATE message (length, room, offset), as UTF-16.
std::u16string Field(const Bytes& token, size_t at) {
    // A field that can't be read comes back as "?", which makes the caller's comparison fail with
    // a visible value instead of reading past the token.
    if (token.size() < at + 8)
        return u"?";
    // Both numbers are little-endian, and the two bytes of room at at + 2 are skipped. For "carol"
    // the length bytes are 10 and 0: ten bytes, five UTF-16 units.
    size_t length = token[at] | token[at + 1] << 8;
    size_t offset = token[at + 4] | token[at + 5] << 8 | token[at + 6] << 16 | token[at + 7] << 24;
    // The offset is checked before it is subtracted, or the unsigned difference could wrap and let
    // a bad length through. An odd length can't be whole UTF-16 units.
    if (offset > token.size() || length > token.size() - offset || length % 2)
        return u"?";
    std::u16string text(length / 2, u'\0');
    // Copied bytewise because the offset need not be aligned for char16_t.
    memcpy(text.data(), token.data() + offset, length);
    return text;
}

TEST_F(SspiTest, TheTableIsTheSystemsInItsLayout) {
    EXPECT_GE(m_table->dwVersion, 1u);
    EXPECT_NE(m_table->AcquireCredentialsHandleW, nullptr);
    EXPECT_NE(m_table->FreeCredentialsHandle, nullptr);
    EXPECT_NE(m_table->InitializeSecurityContextW, nullptr);
    EXPECT_NE(m_table->AcceptSecurityContext, nullptr);
    EXPECT_NE(m_table->DeleteSecurityContext, nullptr);
    EXPECT_NE(m_table->FreeContextBuffer, nullptr);
    // The layer's own entry point hands out the system's table too.
    EXPECT_EQ(InitSecurityInterfaceW()->InitializeSecurityContextW,
              m_table->InitializeSecurityContextW);
}

TEST_F(SspiTest, ClientLegsAgainstTheSystemsAcceptor) {
    CredHandle client{}, server{};
    ASSERT_EQ(Acquire(u"carol", u"DOM", u"s3cret-pw", &client), SEC_E_OK);
    char16_t package[] = u"NTLM";
    TimeStamp expiry{};
    // Acquire only makes outbound credentials, so the server's is requested directly, with no
    // identity.
    ASSERT_EQ(m_table->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_INBOUND, nullptr,
                                                 nullptr, nullptr, nullptr, &server, &expiry),
              SEC_E_OK);
    CtxtHandle clientContext{}, serverContext{};
    Bytes negotiate, challenge, authenticate, last;
    ASSERT_EQ(Leg(&client, &clientContext, true, {}, &negotiate), SEC_I_CONTINUE_NEEDED);
    EXPECT_TRUE(IsNtlmMessage(negotiate, 1));
    ASSERT_EQ(Accept(&server, &serverContext, true, negotiate, &challenge), SEC_I_CONTINUE_NEEDED);
    EXPECT_TRUE(IsNtlmMessage(challenge, 2));
    // The client is done once it has produced its last message. SEC_E_OK here says nothing about
    // the password; that is judged in the acceptor's second leg.
    ASSERT_EQ(Leg(&client, &clientContext, false, challenge, &authenticate), SEC_E_OK);
    ASSERT_TRUE(IsNtlmMessage(authenticate, 3));
    // Each field descriptor takes eight bytes, so the domain's at 28 is followed directly by the
    // user name's at 36.
    EXPECT_EQ(Field(authenticate, 28), u"DOM");
    EXPECT_EQ(Field(authenticate, 36), u"carol");
    // No such account here: the acceptor's verdict is a refusal, never a
    // malformed message.
    SECURITY_STATUS verdict = Accept(&server, &serverContext, false, authenticate, &last);
    EXPECT_TRUE(verdict == SEC_E_OK || verdict == SEC_E_LOGON_DENIED) << std::hex << verdict;
    // Contexts are deleted before the credentials they were made from are freed.
    EXPECT_EQ(m_table->DeleteSecurityContext(&clientContext), SEC_E_OK);
    m_table->DeleteSecurityContext(&serverContext);
    EXPECT_EQ(m_table->FreeCredentialsHandle(&client), SEC_E_OK);
    EXPECT_EQ(m_table->FreeCredentialsHandle(&server), SEC_E_OK);
}

TEST_F(SspiTest, BadInputGetsAClearStatus) {
    CredHandle cred{};
    ASSERT_EQ(Acquire(u"carol", u"DOM", u"s3cret-pw", &cred), SEC_E_OK);
    CtxtHandle context{};
    Bytes negotiate, out;
    ASSERT_EQ(Leg(&cred, &context, true, {}, &negotiate), SEC_I_CONTINUE_NEEDED);
    // The signature and type 2 are right, so the header passes as a challenge, but the message
    // ends after 15 bytes, before the server's challenge value at offset 24. The refusal must
    // therefore come from checking the body.
    Bytes garbage = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 1, 2, 3};
    EXPECT_LT(Leg(&cred, &context, false, garbage, &out), 0);
    m_table->DeleteSecurityContext(&context);
    EXPECT_EQ(m_table->FreeCredentialsHandle(&cred), SEC_E_OK);
    char16_t package[] = u"NoSuchPackage";
    // The handle freed above serves again as the output. The call must fail, so there is nothing
    // to free afterwards.
    EXPECT_LT(m_table->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                 nullptr, nullptr, nullptr, &cred, nullptr),
              0);
}

}  // namespace

#endif
