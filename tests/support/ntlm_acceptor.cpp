/*
 * Plays the accepting side of a GSS-API exchange limited to a single mechanism. The constructor
 * acquires the accept credential, and Step feeds client tokens one at a time into a context that
 * the library creates on the first call and later calls continue, so one object serves one
 * exchange.
 */
#include "tests/support/ntlm_acceptor.h"

namespace QorvaTest {
namespace {

gss_OID_desc g_ntlm = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
gss_OID_set_desc g_ntlmSet = {1, &g_ntlm};

}  // namespace

NtlmAcceptor::NtlmAcceptor() {
    OM_uint32 minor = 0;
    gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &g_ntlmSet, GSS_C_ACCEPT, &m_cred,
                     nullptr, nullptr);
}

NtlmAcceptor::~NtlmAcceptor() {
    OM_uint32 minor = 0;
    if (m_ctx != GSS_C_NO_CONTEXT)
        gss_delete_sec_context(&minor, &m_ctx, GSS_C_NO_BUFFER);
    if (m_cred != GSS_C_NO_CREDENTIAL)
        gss_release_cred(&minor, &m_cred);
}

OM_uint32 NtlmAcceptor::Step(const Bytes& in, Bytes* out) {
    OM_uint32 minor = 0;
    gss_buffer_desc input = {in.size(), const_cast<unsigned char*>(in.data())};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    OM_uint32 major =
        gss_accept_sec_context(&minor, &m_ctx, m_cred, &input, GSS_C_NO_CHANNEL_BINDINGS, nullptr,
                               nullptr, &output, nullptr, nullptr, nullptr);
    auto* bytes = static_cast<unsigned char*>(output.value);
    // The token belongs to the library, so it is copied out before the release; a leg without an
    // answer leaves *out empty.
    out->assign(bytes, bytes + output.length);
    gss_release_buffer(&minor, &output);
    return major;
}

}  // namespace QorvaTest
