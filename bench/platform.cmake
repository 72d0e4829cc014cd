# bench_platform: message-queue latency, timer lateness and idle cost of the
# platform layer. A plain program printing "name value unit" lines.
add_executable(bench_platform ${CMAKE_CURRENT_LIST_DIR}/bench_platform.cpp)
target_link_libraries(bench_platform PRIVATE qv_platform Threads::Threads)
