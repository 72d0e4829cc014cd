#include "tests/connection/connection_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace ConnectionTest {
namespace {

// Set before the first line is written: the log library reads its settings
// when it is loaded.
struct LogFileSetting {
    LogFileSetting() {
        if (!getenv("QORVA_LOG_FILE"))
            setenv("QORVA_LOG_FILE", dir.File("connection.log").c_str(), 1);
        setenv("QORVA_LOG_LEVEL", "800", 1);
    }
    QorvaTest::TempDir dir;
};

const LogFileSetting& g_setting = []() -> const LogFileSetting& {
    static LogFileSetting setting;
    return setting;
}();

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

int BoundSocket(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

std::string LogText() {
    const char* file = getenv("QORVA_LOG_FILE");
    return file ? QorvaTest::ReadFileText(file) : std::string();
}

uint16_t ClosedPort() {
    uint16_t port = 0;
    const int fd = BoundSocket(&port);
    if (fd >= 0)
        close(fd);
    return port;
}

CListener::CListener() {
    m_fd = BoundSocket(&m_port);
    if (m_fd >= 0)
        listen(m_fd, 16);
}

CListener::~CListener() {
    if (m_fd >= 0)
        close(m_fd);
}

CBlackHole::CBlackHole() {
    m_fd = BoundSocket(&m_port);
    if (m_fd < 0 || listen(m_fd, 0) != 0)
        return;
    // Fill the backlog: once a connect stays pending, the listener drops
    // every further handshake.
    for (int& filler : m_filler) {
        filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address = Loopback(m_port);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        pollfd wait = {filler, POLLOUT, 0};
        if (poll(&wait, 1, 200) == 0) {
            m_ready = true;
            return;
        }
    }
}

CBlackHole::~CBlackHole() {
    for (int filler : m_filler) {
        if (filler >= 0)
            close(filler);
    }
    if (m_fd >= 0)
        close(m_fd);
}

}  // namespace ConnectionTest
