# Checks that the library's dynamic symbol table defines exactly the four
# exports and the three host-API functions. Run: cmake -DLIB=<so> -P <this>.
set(expected CreateComponent CreateDirInfo GetExportVersion QorvaMessageFd
    QorvaPumpMessages QorvaSetModuleDirectory ReleaseDirInfo)
execute_process(COMMAND nm -D --defined-only ${LIB}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "defined dynamic symbols: ${found}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${found}")
