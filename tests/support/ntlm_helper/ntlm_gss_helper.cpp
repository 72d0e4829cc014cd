// A password-checking NTLM helper for squid in the peer tests, over
// gss-ntlmssp's acceptor (passwords from the file named by NTLM_USER_FILE).
// Squid's NTLM helper protocol, one line each way:
//   "YR <Base64 NEGOTIATE>"     -> "TT <Base64 CHALLENGE>"
//   "KK <Base64 AUTHENTICATE>"  -> "AF <DOMAIN\user>" or "NA <reason>"
// anything else -> "BH <reason>".
#include <gssapi/gssapi.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

gss_OID_desc g_ntlm = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
gss_OID_set_desc g_ntlmSet = {1, &g_ntlm};
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Collects six bits per character and emits three bytes for every four: "TWFu" gives the values
// 19, 22, 5 and 46, together 0x4D616E, the bytes of "Man". Characters outside the alphabet, '='
// included, are skipped.
std::vector<unsigned char> Decode(const std::string& text) {
    std::vector<unsigned char> out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        // strchr also matches the terminating NUL, which would yield the index 64, so a NUL
        // character is ruled out first.
        const char* at = c ? strchr(kAlphabet, c) : nullptr;
        if (!at)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(at - kAlphabet);
        if (++count == 4) {
            out.push_back(static_cast<unsigned char>(bits >> 16));
            out.push_back(static_cast<unsigned char>(bits >> 8));
            out.push_back(static_cast<unsigned char>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Two characters left over hold 12 bits, of which the low 4 are filler; three hold 18 bits
    // with 2 of filler. A single one has too few bits for a byte and is dropped.
    if (count == 2)
        out.push_back(static_cast<unsigned char>(bits >> 4));
    if (count == 3) {
        out.push_back(static_cast<unsigned char>(bits >> 10));
        out.push_back(static_cast<unsigned char>(bits >> 2));
    }
    return out;
}

// Takes three bytes at a time as one 24-bit value, with missing bytes as zero and '=' for the
// characters they would have filled: the single byte 0x4D becomes "TQ==".
std::string Encode(const unsigned char* data, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        unsigned v = data[i] << 16;
        if (i + 1 < n)
            v |= data[i + 1] << 8;
        if (i + 2 < n)
            v |= data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    return out;
}

}  // namespace

int main() {
    // On a pipe stdout would be fully buffered, and the peer would wait for an answer still
    // sitting in the buffer.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    OM_uint32 minor = 0;
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &g_ntlmSet, GSS_C_ACCEPT, &cred,
                     nullptr, nullptr);
    // Lives across loop passes: a YR request creates the context and the following KK request
    // completes it.
    gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
    std::vector<char> line(65536);
    while (fgets(line.data(), static_cast<int>(line.size()), stdin)) {
        std::string text(line.data());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::string verb = text.substr(0, 2);
        // Four characters are the least that hold the verb, the separator and some token text,
        // which also keeps substr(3) in range.
        if ((verb != "YR" && verb != "KK") || text.size() < 4) {
            printf("BH unknown request\n");
            continue;
        }
        std::vector<unsigned char> token = Decode(text.substr(3));
        if (verb == "YR") {
            // A YR starts a new exchange, so a context left by an unfinished one must go, or the
            // library would take this token as its next leg.
            if (ctx != GSS_C_NO_CONTEXT)
                gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
            if (token.size() < 40)
                token.resize(40, 0);  // a NEGOTIATE without its Version field
        }
        gss_buffer_desc input = {token.size(), token.data()};
        gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
        gss_name_t source = GSS_C_NO_NAME;
        OM_uint32 major =
            gss_accept_sec_context(&minor, &ctx, cred, &input, GSS_C_NO_CHANNEL_BINDINGS, &source,
                                   nullptr, &output, nullptr, nullptr, nullptr);
        // Encoded before the release below, which frees the library's buffer.
        std::string answer = Encode(static_cast<unsigned char*>(output.value), output.length);
        gss_release_buffer(&minor, &output);
        // The first leg counts only if the library expects another one; both an error and an
        // immediate completion are answered with BH.
        if (verb == "YR") {
            if (major == GSS_S_CONTINUE_NEEDED)
                printf("TT %s\n", answer.c_str());
            else
                printf("BH no challenge\n");
        } else if (major == GSS_S_COMPLETE) {
            gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
            gss_display_name(&minor, source, &name, nullptr);
            // A GSS buffer carries its length and need not end in NUL, hence the explicit
            // precision.
            printf("AF %.*s\n", static_cast<int>(name.length), static_cast<char*>(name.value));
            gss_release_buffer(&minor, &name);
        } else {
            printf("NA wrong credentials\n");
        }
        if (source != GSS_C_NO_NAME)
            gss_release_name(&minor, &source);
        // The exchange is over after KK, accepted or not, so the next one starts without a
        // context.
        if (verb == "KK" && ctx != GSS_C_NO_CONTEXT)
            gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
    }
    return 0;
}
