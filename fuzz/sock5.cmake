# Transport layer: the SOCKS5 answer handlers of both tunnel variants.
qorva_fuzzer(fuzz_sock5_answer ${CMAKE_CURRENT_LIST_DIR}/fuzz_sock5_answer.cpp qv_transport)
