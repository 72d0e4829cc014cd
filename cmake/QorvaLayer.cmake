# qorva_layer(NAME DEPS...): a static library made of every .cpp in the
# calling folder (recursively), linked against the layers it builds on.
function(qorva_layer name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    # A layer with headers only so far.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# qorva_test(NAME LABEL DEPS...): one GoogleTest program made of every .cpp in
# the calling folder, registered with ctest under LABEL. Every program links
# the shared test support and logs into its own temporary QORVA_LOG_FILE.
function(qorva_test name label)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_peers_test\\.cpp$")
  if(NOT srcs)
    return()  # a suite folder that has no tests yet
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} qv_test_log_file qv_test_lsan qv_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} TIMEOUT 60 DISCOVERY_TIMEOUT 60)
endfunction()

# qorva_peer_test(NAME DEPS...): the tests against real third-party servers of
# the calling folder (*_peers_test.cpp, with the folder's shared files, those
# not ending in _test.cpp), registered with ctest under the label "peers".
function(qorva_peer_test name)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(peers ${all})
  list(FILTER peers INCLUDE REGEX "_peers_test\\.cpp$")
  if(NOT peers)
    return()
  endif()
  set(shared ${all})
  list(FILTER shared EXCLUDE REGEX "_test\\.cpp$")
  add_executable(${name} ${peers} ${shared})
  target_link_libraries(${name} PRIVATE ${ARGN} qv_test_log_file qv_test_lsan qv_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} PROPERTIES LABELS peers TIMEOUT 120 DISCOVERY_TIMEOUT 60)
endfunction()
