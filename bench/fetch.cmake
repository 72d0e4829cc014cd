# bench_fetch: one whole directory fetch through libdirinfo.so against
# dirserver on loopback, beside a plain socket client doing the same
# exchange and the floor client (floor_client.cpp: the exchange plus decode,
# tree and enumeration) with the same server; context switches, resident
# size of one and of several clients, and the growth over 2000 fetches.
add_executable(bench_fetch ${CMAKE_CURRENT_LIST_DIR}/bench_fetch.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/floor_client.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/bench_support.cpp
                           ${CMAKE_SOURCE_DIR}/tests/support/child_process.cpp
                           ${CMAKE_SOURCE_DIR}/tests/support/posix/child_process_posix.cpp
                           ${CMAKE_SOURCE_DIR}/tests/support/enciphered_file.cpp)
target_link_libraries(bench_fetch PRIVATE dirinfo Threads::Threads)
add_dependencies(bench_fetch dirserver qcfg)
target_compile_definitions(bench_fetch PRIVATE
  QORVA_DIRSERVER_PATH="$<TARGET_FILE:dirserver>"
  QORVA_QCFG_PATH="$<TARGET_FILE:qcfg>")
