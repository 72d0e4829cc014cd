# cmake --install build --prefix P lays out:
#   P/lib/libdirinfo.so.2.5.0, libdirinfo.so.2, libdirinfo.so
#   P/lib/dirinfo/Qorva/log.so          the log library
#   P/bin/dirclient, dirserver, qcfg    (RPATH $ORIGIN/../lib)
#   P/bin/Qorva -> ../lib/dirinfo/Qorva so the installed tools, whose module
#                                       directory is P/bin, find the log library
#   P/include/dirinfo/*.h               the public headers
#   P/lib/cmake/DirInfo/                find_package(DirInfo CONFIG): DirInfo::dirinfo
#   P/lib/pkgconfig/dirinfo.pc          pkg-config dirinfo
#   P/share/dirinfo/                    the examples: tree.json for dirserver, the
#                                       settings sources (*.xml) and the same
#                                       enciphered under the default key (*.cfg)
# The log library is not linked by anything: the library loads it from
# <module directory>/Qorva/log.so, so a host links or copies
# P/lib/dirinfo/Qorva into its module directory (docs/host-guide.md).
include(CMakePackageConfigHelpers)

set(QORVA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/DirInfo)
set(QORVA_INSTALL_LOGDIR ${CMAKE_INSTALL_LIBDIR}/dirinfo/Qorva)

install(TARGETS dirinfo EXPORT DirInfoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS qorva_log LIBRARY DESTINATION ${QORVA_INSTALL_LOGDIR} COMPONENT runtime)

set_target_properties(dirclient dirserver qcfg PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS dirclient dirserver qcfg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
file(RELATIVE_PATH qorva_bin_to_log /${CMAKE_INSTALL_BINDIR} /${QORVA_INSTALL_LOGDIR})
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Qorva\")
  if(NOT EXISTS \"\${link}\" AND NOT IS_SYMLINK \"\${link}\")
    message(STATUS \"Installing: \${link} -> ${qorva_bin_to_log}\")
    file(CREATE_LINK \"${qorva_bin_to_log}\" \"\${link}\" SYMBOLIC)
  endif()" COMPONENT runtime)

file(GLOB qorva_public_headers ${CMAKE_SOURCE_DIR}/include/*.h)
install(FILES ${qorva_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dirinfo COMPONENT development)

# So that a user with only the prefix can start (docs/operators.md).
install(FILES ${CMAKE_SOURCE_DIR}/examples/tree.json
              ${CMAKE_SOURCE_DIR}/examples/commonconfig.xml
              ${CMAKE_SOURCE_DIR}/examples/commonconfig.cfg
              ${CMAKE_SOURCE_DIR}/examples/dirsystemconfig.xml
              ${CMAKE_SOURCE_DIR}/examples/dirsystemconfig.cfg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dirinfo COMPONENT runtime)

install(EXPORT DirInfoTargets NAMESPACE DirInfo:: DESTINATION ${QORVA_INSTALL_CMAKEDIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/DirInfoConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/install/DirInfoConfig.cmake
                              INSTALL_DESTINATION ${QORVA_INSTALL_CMAKEDIR}
                              PATH_VARS QORVA_INSTALL_LOGDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/DirInfoConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/DirInfoConfig.cmake
              ${CMAKE_BINARY_DIR}/install/DirInfoConfigVersion.cmake
        DESTINATION ${QORVA_INSTALL_CMAKEDIR} COMPONENT development)

# The .pc file finds its prefix from where it lies, so the tree can move.
file(RELATIVE_PATH QORVA_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QORVA_PC_TO_PREFIX "${QORVA_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/dirinfo.pc.in ${CMAKE_BINARY_DIR}/install/dirinfo.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/dirinfo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
