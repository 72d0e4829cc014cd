# bench_tcp: CTCPClient streaming loopback data against a plain recv loop on
# the same data, and the receive rate limit. Links the whole component set.
add_executable(bench_tcp ${CMAKE_CURRENT_LIST_DIR}/bench_tcp.cpp)
target_link_libraries(bench_tcp PRIVATE qv_components Threads::Threads)
