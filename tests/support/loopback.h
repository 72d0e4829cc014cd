// The address of a port on 127.0.0.1, for the tests' own sockets.
#pragma once
#if defined(_WIN32)
#include "platform/socket.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstdint>

namespace QorvaTest {

inline sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace QorvaTest
