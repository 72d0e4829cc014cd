# Every C++ source of the tree formatted as the committed .clang-format says:
#   cmake -DSOURCE_DIR=<tree> -DCLANG_FORMAT=<program> -P cmake/CheckFormat.cmake
# Fails listing the files clang-format would change (its own messages show
# the lines).
cmake_policy(VERSION 3.25)
if(NOT SOURCE_DIR OR NOT CLANG_FORMAT)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -DCLANG_FORMAT=<program> -P CheckFormat.cmake")
endif()

set(globs)
foreach(dir include platform runtime timers transport config codec protocol connection dirclient exports
            logger tools tests bench fuzz examples)
  list(APPEND globs ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.cpp)
endforeach()
file(GLOB_RECURSE files ${globs})
list(SORT files)

execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror --style=file ${files}
                WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE result
                ERROR_VARIABLE messages)
list(LENGTH files count)
if(NOT result EQUAL 0)
  string(REGEX MATCHALL "[^\n:]+\\.(h|cpp):[0-9]+:[0-9]+: error" hits "${messages}")
  set(names "")
  foreach(hit IN LISTS hits)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error$" "" name "${hit}")
    list(APPEND names ${name})
  endforeach()
  list(REMOVE_DUPLICATES names)
  string(REPLACE ";" "\n  " names "${names}")
  message(FATAL_ERROR "${messages}\nNot formatted (run clang-format -i on them):\n  ${names}")
endif()
message(STATUS "format: ${count} files as .clang-format says")
