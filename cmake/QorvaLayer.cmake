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
  if(NOT srcs)
    return()  # a suite folder that has no tests yet
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} qv_test_log_file qv_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} TIMEOUT 60 DISCOVERY_TIMEOUT 60)
endfunction()
