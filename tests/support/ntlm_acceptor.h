// The server side of an NTLM exchange over gss-ntlmssp, for the tests of
// the client legs; it checks passwords from the file NTLM_USER_FILE names.
#pragma once
#include <gssapi/gssapi.h>

#include <vector>

namespace QorvaTest {

class NtlmAcceptor {
public:
    using Bytes = std::vector<unsigned char>;
    NtlmAcceptor();
    ~NtlmAcceptor();
    NtlmAcceptor(const NtlmAcceptor&) = delete;
    NtlmAcceptor& operator=(const NtlmAcceptor&) = delete;

    // One leg: the major status; the answer token in *out.
    OM_uint32 Step(const Bytes& in, Bytes* out);

private:
    gss_cred_id_t m_cred = GSS_C_NO_CREDENTIAL;
    gss_ctx_id_t m_ctx = GSS_C_NO_CONTEXT;
};

}  // namespace QorvaTest
