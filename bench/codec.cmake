# bench_codec: the metadata-driven codec against a hand-written decoder of the
# same layout and against protobuf, on a full GetDirTree response.
find_package(Protobuf REQUIRED)
protobuf_generate_cpp(QDIR_BENCH_PROTO_SRCS QDIR_BENCH_PROTO_HDRS
                      ${CMAKE_CURRENT_LIST_DIR}/qdir_tree.proto)
add_executable(bench_codec ${CMAKE_CURRENT_LIST_DIR}/bench_codec.cpp ${QDIR_BENCH_PROTO_SRCS})
target_include_directories(bench_codec PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(bench_codec PRIVATE qv_protocol qv_codec protobuf::libprotobuf)
