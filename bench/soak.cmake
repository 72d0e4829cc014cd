# bench_soak: 10,000 fetches in one process through libdirinfo.so, cycling
# through direct TCP, HTTP through tinyproxy and SOCKS5 through microsocks
# against dirserver answering well or failing in every fault mode (the slow
# ones, which end by a short receive time-out or move 5 MiB, in one fetch of ten).
add_executable(bench_soak ${CMAKE_CURRENT_LIST_DIR}/bench_soak.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/bench_support.cpp
                          ${CMAKE_SOURCE_DIR}/tests/support/child_process.cpp
                          ${CMAKE_SOURCE_DIR}/tests/support/posix/child_process_posix.cpp
                           ${CMAKE_SOURCE_DIR}/tests/support/enciphered_file.cpp)
target_link_libraries(bench_soak PRIVATE dirinfo Threads::Threads)
add_dependencies(bench_soak dirserver qcfg)
target_compile_definitions(bench_soak PRIVATE
  QORVA_DIRSERVER_PATH="$<TARGET_FILE:dirserver>"
  QORVA_QCFG_PATH="$<TARGET_FILE:qcfg>"
  QORVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
