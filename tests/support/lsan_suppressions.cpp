// Leaks that are not ours, for LeakSanitizer in the sanitizer builds: the
// NTLM mechanism (gss-ntlmssp 1.2.0) keeps the OpenSSL digests it fetches
// and parts of every credential it makes, past gss_release_cred. Linked into
// every test program as an object, so ctest needs no options for it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:gssntlmssp.so\n"
           "leak:libcrypto.so\n";
}
