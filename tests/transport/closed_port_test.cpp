// ClosedLoopbackPort: refuses connects, and no listener can take its port
// while it is held (the refused-connect tests rely on both).
#include "tests/support/closed_port.h"

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "tests/support/loopback.h"

namespace {

TEST(ClosedLoopbackPort, RefusesConnectsAndKeepsItsPortFromListeners) {
    const QorvaTest::ClosedLoopbackPort closed;
    ASSERT_NE(closed.Port(), 0);
    sockaddr_in address = QorvaTest::LoopbackAddress(closed.Port());

    SOCKET taker = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(taker, INVALID_SOCKET);
    EXPECT_NE(bind(taker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    closesocket(taker);

    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(client, INVALID_SOCKET);
    EXPECT_NE(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    closesocket(client);
}

}  // namespace
