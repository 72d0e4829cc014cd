# The one list of what the Windows build does not run, each with its reason:
# tests that need a facility only Linux has (fork, /proc, epoll, the Linux
# host interface, the Linux proxy servers). qorva_windows_exclude(PROGRAM
# [TESTS pattern...] REASON text): without TESTS the whole program is
# neither built nor run; with TESTS, the gtest patterns (Suite.Name, Suite.*)
# are left out of that program's tests.
function(qorva_windows_exclude program)
  cmake_parse_arguments(ARG "" "REASON" "TESTS" ${ARGN})
  if(NOT ARG_REASON)
    message(FATAL_ERROR "qorva_windows_exclude(${program}): give the REASON")
  endif()
  if(ARG_TESTS)
    set_property(GLOBAL APPEND PROPERTY QORVA_WINDOWS_EXCLUDED_TESTS_${program} ${ARG_TESTS})
  else()
    set_property(GLOBAL PROPERTY QORVA_WINDOWS_EXCLUDED_${program} TRUE)
  endif()
endfunction()

# Not a test program, listed here to keep the list whole: the example hosts
# poll_host and uv_host are not built on Windows (examples/hosts): both wait on
# QorvaMessageFd, the Linux host interface's descriptor (one through poll, one
# through libuv). tests/hosts runs cmake_host there, which runs the system's
# message loop.
qorva_windows_exclude(test_hosts TESTS "HostsTest.InstalledPackageBuildsAndRunsHosts"
  REASON "the install test installs the Linux package (libdirinfo.so, its CMake package and pkg-config file) and builds cmake_host and poll_host against it with the host's compiler; the Windows build installs nothing")
qorva_windows_exclude(test_transport_peers
  REASON "the real proxy servers (tinyproxy, squid with the GSSAPI NTLM helper, Apache httpd, microsocks, dante) are Linux programs")
qorva_windows_exclude(test_fetch_peers
  REASON "the real proxy servers (tinyproxy, squid with the GSSAPI NTLM helper, Apache httpd, microsocks, dante) are Linux programs")
qorva_windows_exclude(test_faults TESTS "FaultMatrixTest.HttpThroughTinyproxy" "FaultMatrixTest.Socks5ThroughMicrosocks"
  REASON "the matrix's HTTP and SOCKS5 rows go through tinyproxy and microsocks, Linux programs (fault_matrix_test.cpp builds them on Linux only)")
qorva_windows_exclude(test_platform TESTS "HostFd.*"
  REASON "QvMessageFd and QvPumpMessages are the Linux host interface (epoll); hosts on Windows run the system's message loop (test_host_fd.cpp is built on Linux only)")
qorva_windows_exclude(test_runtime TESTS "CharsetConverter.AnsiGoesThroughTheConfiguredCodePage"
  REASON "QORVA_ACP is the Linux layer's setting of the ANSI page; on Windows the page is the system's (tests/platform's code page tests cover it)")
qorva_windows_exclude(test_connection
  TESTS NetSpeedDetectorTest.RanksRepliesAndReportsEach NetSpeedDetectorTest.NoReplyOnlyTimesOut
        ConnectorManagerTest.SpeedDetectionPutsFasterServersFirst
  REASON "their responders are told apart by their addresses 127.0.0.2 to 127.0.0.4, and Wine delivers a datagram sent from a socket bound to 127.0.0.2 as coming from 127.0.0.1 (a Wine limit: Windows itself keeps the bound source)")
