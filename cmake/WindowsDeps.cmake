# The third-party parts of the Windows cross build, all from Debian (see
# scripts/windows-deps.sh), built before the project's warning flags so that
# their own warnings do not fail the build:
#   tinyxml                  TinyXML 2.6 from the patched source package
#   qv_spdlog_headers        spdlog and fmt header-only, through a staged
#                            include folder holding only spdlog/ and fmt/
#                            (the host's /usr/include never enters the build)
#   GTest::gtest, gmock, ... GoogleTest from /usr/src/googletest
set(QORVA_TINYXML_SOURCE_DIR "$ENV{HOME}/.cache/qorva-windows/tinyxml"
    CACHE PATH "TinyXML's unpacked Debian source package (scripts/setup.sh windows)")
if(NOT EXISTS ${QORVA_TINYXML_SOURCE_DIR}/tinyxml.h)
  message(FATAL_ERROR "TinyXML's source is not in ${QORVA_TINYXML_SOURCE_DIR}: run scripts/setup.sh windows")
endif()
add_library(tinyxml STATIC
  ${QORVA_TINYXML_SOURCE_DIR}/tinyxml.cpp
  ${QORVA_TINYXML_SOURCE_DIR}/tinystr.cpp
  ${QORVA_TINYXML_SOURCE_DIR}/tinyxmlerror.cpp
  ${QORVA_TINYXML_SOURCE_DIR}/tinyxmlparser.cpp)
target_compile_definitions(tinyxml PUBLIC TIXML_USE_STL)
target_include_directories(tinyxml SYSTEM PUBLIC ${QORVA_TINYXML_SOURCE_DIR})

set(QORVA_HEADER_ONLY_ROOT /usr/include CACHE PATH "Where Debian's spdlog/ and fmt/ headers are")
set(staged ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${staged})
foreach(part spdlog fmt)
  if(NOT EXISTS ${QORVA_HEADER_ONLY_ROOT}/${part})
    message(FATAL_ERROR "${QORVA_HEADER_ONLY_ROOT}/${part} is missing: run scripts/setup.sh windows")
  endif()
  file(CREATE_LINK ${QORVA_HEADER_ONLY_ROOT}/${part} ${staged}/${part} SYMBOLIC)
endforeach()
add_library(qv_spdlog_headers INTERFACE)
# Wide file names: the log file opens by its UTF-16 name, whatever the code page.
target_compile_definitions(qv_spdlog_headers INTERFACE FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL SPDLOG_WCHAR_FILENAMES)
target_include_directories(qv_spdlog_headers SYSTEM INTERFACE ${staged})

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/deps/googletest EXCLUDE_FROM_ALL)
