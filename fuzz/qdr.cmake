# Codec fuzz targets: qdr_ntoh on the message and on one tree node, with an
# encode/decode round trip on every input that decodes.
qorva_fuzzer(fuzz_qdr_cldmsg ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_qdr_cldmsg.cpp qv_protocol qv_codec)
qorva_fuzzer(fuzz_qdr_treenode ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_qdr_treenode.cpp qv_protocol qv_codec)
