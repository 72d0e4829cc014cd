// dirserver run as a child process: the listening line, answers over a real
// socket in every fault mode, the log line per request, exit codes.
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "lib_src/protocol/qdir_cs.h"
#include "lib_src/qdr/qdr_net.h"
#include "platform/socket.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tools/dirserver/dir_responder.h"

namespace {

// Members of the packed protocol records are compared by value.
template <class T>
T Value(T value) {
    return value;
}

using QorvaTest::ChildProcess;

// The stop signals as numbers (Windows has no signal.h names for SIGTERM);
// the child-process helper maps them to dirserver's stop on Windows.
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

const char kTree[] = R"({"nodes": [
  {"type": "category", "CategoryID": "10.0.0.1", "StaticInfo": {"Name": "east"}},
  {"type": "leaf", "LeafID": "10.0.1.1", "ParentID": "10.0.0.1",
   "DynamicInfo": {"Status": 1, "ConnectUrl": "tcp://10.1.1.1:7000"}}
]})";

LPQDRMETA Meta(const char* name) {
    return qdr_get_meta_by_name(qdr_metalib_qdir_cs(), name);
}

std::vector<char> Request(int32_t serviceId, int32_t seq) {
    CldMsgHead head{};
    head.Base.Magic = QPDU_MAGIC_DIR;
    head.Base.Cmd = QPDU_CMD_Dir;
    head.Base.HeadLen = QDIR_CS_HEAD_LEN;
    head.Base.ServiceId = serviceId;
    head.Ext.DirHead.MsgID = QDir_MSG_GetDirTree_Req;
    head.Ext.DirHead.Seq = seq;
    std::vector<char> net(64);
    QDRDATA netData{net.data(), static_cast<int>(net.size())};
    QDRDATA host{reinterpret_cast<char*>(&head), static_cast<int>(sizeof(head))};
    EXPECT_EQ(qdr_hton(Meta("CldMsg"), &netData, &host, 0), 0);
    net.resize(static_cast<size_t>(netData.iBuff));
    return net;
}

int32_t BigEndian32(const char* at) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(at[0])) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(at[1])) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(at[2])) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(at[3])));
}

class DirServerProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &m_wsa), 0); }
    void TearDown() override { WSACleanup(); }

    void StartServer(const std::vector<std::string>& extra = {}) {
        ASSERT_TRUE(QorvaTest::WriteFileText(m_dir.File("tree.json"), kTree));
        std::vector<std::string> argv = {QORVA_DIRSERVER_PATH, "--tree", m_dir.File("tree.json")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_server.Start(argv, m_dir.File("stderr.txt")));
        std::string line;
        ASSERT_TRUE(m_server.ReadLine(&line));
        m_port = QorvaTest::ListeningPort(line);
        ASSERT_GT(m_port, 0) << line;
        EXPECT_EQ(line, "listening on 127.0.0.1:" + std::to_string(m_port));
    }

    SOCKET Connect() {
        SOCKET fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    }

    // Reads until `want` bytes arrived, the peer closed or limitMs passed.
    static std::vector<char> Receive(SOCKET fd, size_t want, int limitMs, bool* closed) {
        std::vector<char> bytes;
        *closed = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (bytes.size() < want) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd polled{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&polled, 1, static_cast<int>(left.count())) <= 0)
                break;
            char chunk[65536];
            const int got =
                recv(fd, chunk, static_cast<int>(std::min(sizeof(chunk), want - bytes.size())), 0);
            if (got <= 0) {
                *closed = true;
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }

    WSADATA m_wsa{};
    QorvaTest::TempDir m_dir;
    ChildProcess m_server;
    int m_port = 0;
};

TEST_F(DirServerProcess, AnswersEveryRequestEchoingSeqAndService) {
    StartServer({"--ispcode", "2"});
    SOCKET fd = Connect();
    std::vector<char> both = Request(0x31, 7);
    std::vector<char> second = Request(0x31, 8);
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_EQ(send(fd, both.data(), static_cast<int>(both.size()), 0),
              static_cast<int>(both.size()));
    for (int seq : {7, 8}) {
        bool closed = false;
        std::vector<char> head = Receive(fd, 26, 5000, &closed);
        ASSERT_EQ(head.size(), 26u);
        const int32_t bodyLen = BigEndian32(head.data() + 4);
        std::vector<char> body = Receive(fd, static_cast<size_t>(bodyLen), 5000, &closed);
        ASSERT_EQ(body.size(), static_cast<size_t>(bodyLen));
        head.insert(head.end(), body.begin(), body.end());
        auto message = std::make_unique<CldMsg>();
        QDRDATA host{reinterpret_cast<char*>(message.get()), static_cast<int>(sizeof(CldMsg))};
        QDRDATA net{head.data(), static_cast<int>(head.size())};
        ASSERT_EQ(qdr_ntoh(Meta("CldMsg"), &host, &net, 0), 0);
        EXPECT_EQ(Value(message->Head.Base.Version), 5);
        EXPECT_EQ(Value(message->Head.Base.ServiceId), 0x31);
        EXPECT_EQ(Value(message->Head.Ext.DirHead.MsgID),
                  static_cast<uint32_t>(QDir_MSG_GetDirTree_Rsp));
        EXPECT_EQ(Value(message->Head.Ext.DirHead.Seq), seq);
        EXPECT_EQ(Value(message->Head.Ext.DirHead.ErrorCode), 0);
        EXPECT_EQ(Value(message->Head.Ext.DirHead.IspCode), 2);
        EXPECT_EQ(Value(message->Body.GetDirTreeRsp.NodeCount), 2);
        EXPECT_EQ(Value(message->Body.GetDirTreeRsp.PackNodes), 2);
    }
    closesocket(fd);
    EXPECT_EQ(m_server.Stop(kSigTerm), 0);
    std::string log = QorvaTest::ReadFileText(m_dir.File("stderr.txt"));
    EXPECT_NE(log.find("MsgID 6001 seq 7 service 49: 2 nodes"), std::string::npos) << log;
    EXPECT_NE(log.find("MsgID 6001 seq 8 service 49: 2 nodes"), std::string::npos) << log;
}

TEST_F(DirServerProcess, EveryFaultMode) {
    struct Case {
        const char* mode;
        size_t bytes;       // 0: none; SIZE_MAX: less than a whole answer
        bool closes;        // the server closes the connection
        int32_t bodyLen;    // expected BodyLen when bytes >= 26, -1 unchecked
        int version;        // expected Version byte, -1 unchecked
        int32_t serviceId;  // -1 unchecked
        int32_t errorCode;  // -1 unchecked
    };
    const Case cases[] = {
        {"close", 0, true, -1, -1, -1, -1},
        {"garbage", 26 + 64, false, 64, 0xA5, -1, -1},
        {"wrong-service", SIZE_MAX - 1, false, -1, 5, 0x32, 0},
        {"version4", SIZE_MAX - 1, false, -1, 4, -1, -1},
        {"error-code", 26, false, 0, 5, 0x31, QDir_UNKNOWN_SERVICEID},
        {"silent", 0, false, -1, -1, -1, -1},
        {"half", SIZE_MAX, true, -1, 5, 0x31, 0},
        {"oversize", 26, false, DirServer::kOversizeBodyLen, 5, 0x31, 0},
        {"header", DirServer::kHeaderFaultBytes, true, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        StartServer({"--fault", c.mode});
        SOCKET fd = Connect();
        std::vector<char> request = Request(0x31, 1);
        ASSERT_EQ(send(fd, request.data(), static_cast<int>(request.size()), 0),
                  static_cast<int>(request.size()));
        bool closed = false;
        // Everything that comes within a bound; the open cases then show silence.
        std::vector<char> bytes = Receive(fd, 1 << 20, c.closes ? 5000 : 300, &closed);
        EXPECT_EQ(closed, c.closes);
        if (c.bytes == SIZE_MAX) {
            ASSERT_GE(bytes.size(), 26u);
            EXPECT_LT(bytes.size(), 26u + static_cast<size_t>(BigEndian32(bytes.data() + 4)));
        } else if (c.bytes == SIZE_MAX - 1) {
            ASSERT_GE(bytes.size(), 26u);
        } else {
            ASSERT_EQ(bytes.size(), c.bytes);
        }
        if (bytes.size() >= 26) {
            if (c.bodyLen >= 0) {
                EXPECT_EQ(BigEndian32(bytes.data() + 4), c.bodyLen);
            }
            if (c.version >= 0) {
                EXPECT_EQ(static_cast<uint8_t>(bytes[1]), c.version);
            }
            if (c.serviceId >= 0 && c.version == 5) {
                EXPECT_EQ(BigEndian32(bytes.data() + 8), c.serviceId);
            }
            if (c.errorCode >= 0 && c.version == 5) {
                EXPECT_EQ(BigEndian32(bytes.data() + 20), c.errorCode);
            }
        }
        closesocket(fd);
        EXPECT_EQ(m_server.Stop(kSigInt), 0);
        std::string log = QorvaTest::ReadFileText(m_dir.File("stderr.txt"));
        EXPECT_NE(log.find(std::string("fault ") + c.mode + ":"), std::string::npos) << log;
    }
}

TEST_F(DirServerProcess, BadTreeFileAndUsage) {
    ASSERT_TRUE(QorvaTest::WriteFileText(m_dir.File("bad.json"),
                                         "{\"nodes\": [\n{\"type\": \"leaf\", \"Colour\": 1}]}"));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"--tree", m_dir.File("bad.json")}, 1, m_dir.File("bad.json") + ":2: nodes[0].Colour"},
        {{"--tree", m_dir.File("none.json")}, 1, "none.json: cannot be read"},
        {{}, 2, "--tree FILE is required"},
        {{"--tree"}, 2, "--tree needs a value"},
        {{"--tree", "x", "--port", "70000"}, 2, "--port needs a number"},
        {{"--tree", "x", "--fault", "slow"}, 2, "unknown fault mode slow"},
        {{"--tree", "x", "--colour", "red"}, 2, "unknown option --colour"},
    };
    for (const Case& c : cases) {
        ChildProcess process;
        std::vector<std::string> argv = {QORVA_DIRSERVER_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string errPath = m_dir.File("err" + std::to_string(c.exitCode) + ".txt");
        remove(errPath.c_str());
        ASSERT_TRUE(process.Start(argv, errPath));
        EXPECT_EQ(process.Wait(), c.exitCode);
        std::string err = QorvaTest::ReadFileText(errPath);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    ASSERT_TRUE(QorvaTest::WriteFileText(m_dir.File("tree.json"), kTree));
    ChildProcess bad;
    ASSERT_TRUE(
        bad.Start({QORVA_DIRSERVER_PATH, "--tree", m_dir.File("tree.json"), "--bind", "localhost"},
                  m_dir.File("bind.txt")));
    EXPECT_EQ(bad.Wait(), 1);
    EXPECT_NE(QorvaTest::ReadFileText(m_dir.File("bind.txt")).find("is not an IPv4 address"),
              std::string::npos);
}

TEST_F(DirServerProcess, UndecodableRequestClosesTheConnection) {
    StartServer();
    SOCKET fd = Connect();
    std::vector<char> junk(26, 0);
    junk[1] = 5;
    junk[2] = 99;  // not a directory message
    ASSERT_EQ(send(fd, junk.data(), junk.size(), 0), 26);
    bool closed = false;
    EXPECT_TRUE(Receive(fd, 1, 5000, &closed).empty());
    EXPECT_TRUE(closed);
    closesocket(fd);
    EXPECT_EQ(m_server.Stop(), 0);
}

}  // namespace
