# Connection layer: the connector's packet framing (stream -> whole packets).
qorva_fuzzer(fuzz_packet_framer ${CMAKE_CURRENT_LIST_DIR}/fuzz_packet_framer.cpp qv_connection)
# Connection layer: the server list (XML file -> server table) and the
# last-success file (INI) beside it.
qorva_fuzzer(fuzz_server_list ${CMAKE_CURRENT_LIST_DIR}/fuzz_server_list.cpp qv_connection)
qorva_fuzzer(fuzz_dynamic_ini ${CMAKE_CURRENT_LIST_DIR}/fuzz_dynamic_ini.cpp qv_connection)
