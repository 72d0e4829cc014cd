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

# The ctest entries of one GoogleTest program. In the Windows build the
# programs run under Wine (the toolchain's emulator): the tests are listed
# when ctest starts, and those tests/windows_exclusions.cmake names are left
# out.
function(qorva_discover_tests name)
  if(WIN32)
    get_property(excluded GLOBAL PROPERTY QORVA_WINDOWS_EXCLUDED_TESTS_${name})
    set(filter "")
    if(excluded)
      list(JOIN excluded ":" patterns)
      set(filter TEST_FILTER "-${patterns}")
    endif()
    gtest_discover_tests(${name} ${filter} DISCOVERY_MODE PRE_TEST ${ARGN})
  else()
    gtest_discover_tests(${name} ${ARGN})
  endif()
endfunction()

# True when the Windows build leaves the whole program NAME out.
function(qorva_excluded_program name out)
  set(excluded FALSE)
  if(WIN32)
    get_property(excluded GLOBAL PROPERTY QORVA_WINDOWS_EXCLUDED_${name})
  endif()
  set(${out} ${excluded} PARENT_SCOPE)
endfunction()

# qorva_test(NAME LABEL DEPS...): one GoogleTest program made of every .cpp in
# the calling folder, registered with ctest under LABEL. Every program links
# the shared test support and logs into its own temporary QORVA_LOG_FILE.
function(qorva_test name label)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_peers_test\\.cpp$")
  qorva_excluded_program(${name} excluded)
  if(NOT srcs OR excluded)
    return()  # a suite folder that has no tests yet, or none for this system
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} qv_test_log_file qv_test_lsan qv_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main Threads::Threads)
  qorva_discover_tests(${name} PROPERTIES LABELS ${label} TIMEOUT 60 DISCOVERY_TIMEOUT 60)
endfunction()

# qorva_peer_test(NAME DEPS...): the tests against real third-party servers of
# the calling folder (*_peers_test.cpp, with the folder's shared files, those
# not ending in _test.cpp), registered with ctest under the label "peers".
function(qorva_peer_test name)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(peers ${all})
  list(FILTER peers INCLUDE REGEX "_peers_test\\.cpp$")
  qorva_excluded_program(${name} excluded)
  if(NOT peers OR excluded)
    return()
  endif()
  set(shared ${all})
  list(FILTER shared EXCLUDE REGEX "_test\\.cpp$")
  add_executable(${name} ${peers} ${shared})
  target_link_libraries(${name} PRIVATE ${ARGN} qv_test_log_file qv_test_lsan qv_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main Threads::Threads)
  qorva_discover_tests(${name} PROPERTIES LABELS peers TIMEOUT 120 DISCOVERY_TIMEOUT 60)
endfunction()
