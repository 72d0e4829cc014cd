# Directory client: whole messages through OnDataArrive (decode, checks,
# storing the nodes, copying status) and the host's walk over the tree.
qorva_fuzzer(fuzz_dir_message ${CMAKE_CURRENT_LIST_DIR}/fuzz_dir_message.cpp qv_dirclient)
