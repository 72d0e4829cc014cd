// Measures the TCP client against a plain socket on the same loopback data:
//   stream_mb_per_s      a loopback server sends 64 KiB packets; CTCPClient
//                        delivers them to OnReceived on the owner's thread
//   raw_mb_per_s         a blocking recv loop on a plain socket, same data
//   stream_vs_raw_ratio  stream / raw, the median of paired runs (>= 0.5)
//   rate_limit_*         1 MiB at a limit of 100 KiB/s: seconds taken and the
//                        rate reached (about 10 s; skipped with --no-rate-limit)
// Lines are "name value unit". Trace lines are not logged (level 500), as in
// a host that runs without traces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dirinfo_exports.h"
#include "platform/message.h"
#include "qorva_component.h"
#include "runtime/component.h"
#include "runtime/i_socket_object.h"

namespace {

using Clock = std::chrono::steady_clock;
using Qorva::ISocketEvent;
using Qorva::ITCPSocketObject;

constexpr size_t kPacketBytes = 64 * 1024;
constexpr size_t kStreamBytes = size_t{256} << 20;
constexpr int kPairs = 9;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Accepts one connection and sends `total` bytes in 64 KiB packets, then
// closes. Runs on its own thread.
class PacketServer {
public:
    explicit PacketServer(size_t total) : m_total(total), m_packet(kPacketBytes, 'q') {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), size);
        listen(m_listener, 4);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~PacketServer() {
        m_thread.join();
        close(m_listener);
    }
    uint16_t Port() const { return m_port; }

private:
    void Serve() {
        int peer = accept(m_listener, nullptr, nullptr);
        if (peer < 0)
            return;
        size_t left = m_total;
        while (left > 0) {
            size_t n = std::min(left, kPacketBytes);
            ssize_t sent = send(peer, m_packet.data(), n, MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            left -= static_cast<size_t>(sent);
        }
        close(peer);
    }

    size_t m_total;
    std::string m_packet;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

class CountingSink : public Qorva::IEventImpl<ISocketEvent, 1> {
public:
    void OnConnectSuccess() override { connected = true; }
    void OnConnectFail(int) override { failed = true; }
    void OnReceived(const char*, int length) override {
        if (bytes == 0)
            first = Clock::now();
        bytes += static_cast<size_t>(length);
    }
    void OnClosed(int) override {
        closed = true;
        last = Clock::now();
    }
    bool connected = false, failed = false, closed = false;
    size_t bytes = 0;
    Clock::time_point first, last;
};

ITCPSocketObject* NewClient() {
    Qorva::IComponent* component =
        CreateComponent(Qorva::TCPClientComponentID, Qorva::ComponentFactoryID);
    return static_cast<ITCPSocketObject*>(component);
}

// Bytes per second through CTCPClient; 0 on failure. With a rate limit (KiB
// per second) the options turn it on; *seconds gets the time taken.
double StreamRun(size_t total, DWORD rateLimitKiB, double* seconds) {
    PacketServer server(total);
    ITCPSocketObject* client = NewClient();
    if (!client)
        return 0;
    CountingSink sink;
    client->Create(nullptr, &sink);
    if (rateLimitKiB) {
        Qorva::SocketRecvOptions options{Qorva::kRecvOptionRateLimit, 0, rateLimitKiB};
        client->SetRecvOptions(&options);
    }
    const Clock::time_point start = Clock::now();
    client->Connect2(htonl(INADDR_LOOPBACK), server.Port());
    while (!sink.closed && !sink.failed) QvPumpMessages(1000);
    client->Release(0);
    const double taken = Seconds(sink.last - start);
    if (seconds)
        *seconds = taken;
    return sink.bytes == total && taken > 0 ? static_cast<double>(total) / taken : 0;
}

// Bytes per second through a blocking recv loop.
double RawRun(size_t total) {
    PacketServer server(total);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.Port());
    const Clock::time_point start = Clock::now();
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return 0;
    }
    std::vector<char> buffer(kPacketBytes);
    size_t bytes = 0;
    for (;;) {
        ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        bytes += static_cast<size_t>(got);
    }
    const double taken = Seconds(Clock::now() - start);
    close(fd);
    return bytes == total && taken > 0 ? static_cast<double>(total) / taken : 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bool rateLimit = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-rate-limit") == 0)
            rateLimit = false;
    char logFile[] = "/tmp/bench_tcp_log_XXXXXX";
    int logFd = mkstemp(logFile);
    if (logFd >= 0)
        close(logFd);
    setenv("QORVA_LOG_FILE", logFile, 1);
    setenv("QORVA_LOG_LEVEL", "500", 1);

    std::vector<double> stream, raw, ratio;
    for (int i = 0; i < kPairs; ++i) {
        double s = StreamRun(kStreamBytes, 0, nullptr);
        double r = RawRun(kStreamBytes);
        if (s <= 0 || r <= 0) {
            std::fprintf(stderr, "bench_tcp: a transfer failed\n");
            unlink(logFile);
            return 1;
        }
        stream.push_back(s);
        raw.push_back(r);
        ratio.push_back(s / r);
    }
    std::printf("stream_mb_per_s %.1f MB/s\n", Median(stream) / 1e6);
    std::printf("raw_mb_per_s %.1f MB/s\n", Median(raw) / 1e6);
    std::printf("stream_vs_raw_ratio %.2f x\n", Median(ratio));
    std::fflush(stdout);

    if (rateLimit) {
        constexpr DWORD kLimitKiB = 100;
        double seconds = 0;
        double rate = StreamRun(size_t{1} << 20, kLimitKiB, &seconds);
        std::printf("rate_limit_1mib_seconds %.2f s\n", seconds);
        std::printf("rate_limit_kib_per_s %.1f KiB/s\n", rate / 1024.0);
    }
    unlink(logFile);
    return 0;
}
