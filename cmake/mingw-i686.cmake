# Cross build of the 32-bit Windows library with mingw-w64 (Debian's
# g++-mingw-w64-i686-posix: the POSIX thread model, for std::thread and
# std::mutex). The C and C++ runtimes and winpthread are linked statically,
# so the DLL, log.dll and the programs import only the system's DLLs.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QORVA_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QORVA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QORVA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QORVA_MINGW_PREFIX}-windres)

# Only the cross environment's headers and libraries; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QORVA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests run the programs under Wine.
find_program(QORVA_WINE wine)
if(QORVA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QORVA_WINE})
endif()
