// Linked into every test program beside process_log_file.cpp: on Windows the
// tests' own sockets (listeners, peers) need Windows Sockets started, which
// Linux does not; the reference is held for the whole process.
#include "platform/socket.h"

namespace {

#if defined(_WIN32)
struct ProcessSockets {
    ProcessSockets() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};

const ProcessSockets g_processSockets;
#endif

}  // namespace
