# Transport layer: the HTTP tunnel's reply judge (header blocks, status,
# NTLM challenge) and its negotiation state machine.
qorva_fuzzer(fuzz_http_reply ${CMAKE_CURRENT_LIST_DIR}/fuzz_http_reply.cpp qv_transport)
# Platform layer: the NTLM second leg over hostile challenges.
qorva_fuzzer(fuzz_ntlm_challenge ${CMAKE_CURRENT_LIST_DIR}/fuzz_ntlm_challenge.cpp qv_platform)
