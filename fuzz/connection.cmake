# Connection layer: the connector's packet framing (stream -> whole packets).
qorva_fuzzer(fuzz_packet_framer ${CMAKE_CURRENT_LIST_DIR}/fuzz_packet_framer.cpp qv_connection)
