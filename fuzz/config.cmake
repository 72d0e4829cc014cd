# Configuration layer: the cipher's Decrypt, Base64 decoding, the
# configuration loader (deciphered bytes -> XML -> reads and writes) and the
# positional XML parser (text -> walk over elements, attributes and nodes).
qorva_fuzzer(fuzz_decrypt ${CMAKE_CURRENT_LIST_DIR}/fuzz_decrypt.cpp qv_config)
qorva_fuzzer(fuzz_base64_decode ${CMAKE_CURRENT_LIST_DIR}/fuzz_base64_decode.cpp qv_config)
qorva_fuzzer(fuzz_config_load ${CMAKE_CURRENT_LIST_DIR}/fuzz_config_load.cpp qv_config)
qorva_fuzzer(fuzz_txml_parser ${CMAKE_CURRENT_LIST_DIR}/fuzz_txml_parser.cpp qv_config)
