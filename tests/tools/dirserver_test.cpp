// dirserver run as a child process: the listening line, answers over a real
// socket in every fault mode, the log line per request, exit codes.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "codec/qdr_net.h"
#include "platform/socket.h"
#include "protocol/qdir_cs.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tools/dirserver/dir_responder.h"
#include "tools/dirserver/tree_file.h"

namespace {

// Members of the packed protocol records are compared by value.
template <class T>
T Value(T value) {
    // EXPECT_EQ takes its operands by const reference, and a member of a packed record may lie at
    // an address its type is not aligned for. The copy returned here is an ordinary aligned
    // object.
    return value;
}

using QorvaTest::ChildProcess;

// The stop signals as numbers (Windows has no signal.h names for SIGTERM);
// the child-process helper maps them to dirserver's stop on Windows.
constexpr int kSigInt = 2;
// Both numbers must lead to exit code 0: EveryFaultMode stops dirserver with kSigInt, most other
// tests with kSigTerm.
constexpr int kSigTerm = 15;

// Two nodes, the leaf under the category by its ParentID. The expected NodeCount and PackNodes of
// 2 and the "2 nodes" in the log follow from this text, so a node added here changes them.
const char kTree[] = R"({"nodes": [
  {"type": "category", "CategoryID": "10.0.0.1", "StaticInfo": {"Name": "east"}},
  {"type": "leaf", "LeafID": "10.0.1.1", "ParentID": "10.0.0.1",
   "DynamicInfo": {"Status": 1, "ConnectUrl": "tcp://10.1.1.1:7000"}}
]})";

LPQDRMETA Meta(const char* name) {
    return qdr_get_meta_by_name(qdr_metalib_qdir_cs(), name);
}

// Encodes a GetDirTree request as it goes over the wire. Only the head is filled in; the meta is
// still that of the whole CldMsg, since head and body travel as one message.
std::vector<char> Request(int32_t serviceId, int32_t seq) {
    CldMsgHead head{};
    head.Base.Magic = QPDU_MAGIC_DIR;
    head.Base.Cmd = QPDU_CMD_Dir;
    head.Base.HeadLen = QDIR_CS_HEAD_LEN;
    head.Base.ServiceId = serviceId;
    head.Ext.DirHead.MsgID = QDir_MSG_GetDirTree_Req;
    head.Ext.DirHead.Seq = seq;
    // 64 bytes is only the capacity given to qdr_hton. After the call iBuff holds the length
    // really used, and the resize below cuts the vector to it, so that no trailing zeros are sent
    // as the start of a next request.
    std::vector<char> net(64);
    QDRDATA netData{net.data(), static_cast<int>(net.size())};
    QDRDATA host{reinterpret_cast<char*>(&head), static_cast<int>(sizeof(head))};
    EXPECT_EQ(qdr_hton(Meta("CldMsg"), &netData, &host, 0), 0);
    net.resize(static_cast<size_t>(netData.iBuff));
    return net;
}

// Reads four bytes, highest first: 00 00 00 32 (hex) gives 0x32. Each byte goes through uint8_t,
// because a signed char of 0x80 would widen to 0xFFFFFF80 and its ones would spoil the higher
// bytes in the OR. The caller makes sure that four bytes are there.
int32_t BigEndian32(const char* at) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(at[0])) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(at[1])) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(at[2])) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(at[3])));
}

// Each test gets its own folder and port. A test calls StartServer before Connect, closes its
// socket itself, and stops the server before it reads stderr.txt, so that the log is complete.
class DirServerProcess : public ::testing::Test {
protected:
    // Winsock needs a successful WSAStartup before any socket call, and each one is paired with a
    // WSACleanup, here in TearDown.
    void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &m_wsa), 0); }
    void TearDown() override { WSACleanup(); }

    // Runs dirserver on kTree with the extra arguments after --tree. It returns void because the
    // ASSERT macros leave a function with a plain return.
    void StartServer(const std::vector<std::string>& extra = {}) {
        ASSERT_TRUE(QorvaTest::WriteFileText(m_dir.File("tree.json"), kTree));
        std::vector<std::string> argv = {QORVA_DIRSERVER_PATH, "--tree", m_dir.File("tree.json")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_server.Start(argv, m_dir.File("stderr.txt")));
        std::string line;
        // This line is also the signal that the server listens: waiting for it keeps Connect from
        // coming too early, and it is the only source of the port number.
        ASSERT_TRUE(m_server.ReadLine(&line));
        m_port = QorvaTest::ListeningPort(line);
        ASSERT_GT(m_port, 0) << line;
        // The whole line is compared, so the default address must be the loopback one, which
        // Connect uses, and nothing may follow the port.
        EXPECT_EQ(line, "listening on 127.0.0.1:" + std::to_string(m_port));
    }

    // The caller owns the socket and closes it. A failed connect is reported with EXPECT, since
    // ASSERT cannot be used in a function that returns a value.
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
        // One deadline covers the whole read. Each poll gets only the time that is left, so bytes
        // that trickle in cannot stretch the limit.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (bytes.size() < want) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd polled{fd, POLLIN, 0};
            // The time left is tested before poll is called, because a negative timeout makes poll
            // wait without end. Leaving here keeps *closed false, which is how a caller tells
            // silence from a closed connection.
            if (left.count() <= 0 || poll(&polled, 1, static_cast<int>(left.count())) <= 0)
                break;
            char chunk[65536];
            // Never asks for more than is still wanted, so bytes of a following answer stay in the
            // socket for the next Receive.
            const int got =
                recv(fd, chunk, static_cast<int>(std::min(sizeof(chunk), want - bytes.size())), 0);
            // 0 is an orderly close and a negative value an error such as a reset; both count as
            // closed. Bytes that came before are still returned, so the result may be shorter than
            // want.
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

// Two requests leave in one send, so the server has to find the boundary between them in the
// stream. The answers must come back in the order asked, each with its own Seq.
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
        // The head is 26 bytes and carries the body length at offset 4, so it is read first and
        // tells how much to read next. Reading more would swallow part of the second answer.
        std::vector<char> head = Receive(fd, 26, 5000, &closed);
        ASSERT_EQ(head.size(), 26u);
        const int32_t bodyLen = BigEndian32(head.data() + 4);
        std::vector<char> body = Receive(fd, static_cast<size_t>(bodyLen), 5000, &closed);
        ASSERT_EQ(body.size(), static_cast<size_t>(bodyLen));
        // qdr_ntoh decodes a whole message from one buffer, so the body is put back behind its
        // head.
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
    // The service is logged in decimal: 0x31 is 49.
    EXPECT_NE(log.find("MsgID 6001 seq 7 service 49: 2 nodes"), std::string::npos) << log;
    EXPECT_NE(log.find("MsgID 6001 seq 8 service 49: 2 nodes"), std::string::npos) << log;
}

TEST_F(DirServerProcess, EveryFaultMode) {
    struct Case {
        const char* mode;
        // SIZE_MAX - 1 asks for at least the 26 bytes of a head and sets no upper bound. Other
        // values apart from SIZE_MAX are exact counts.
        size_t bytes;       // 0: none; SIZE_MAX: less than a whole answer
        bool closes;        // the server closes the connection
        int32_t bodyLen;    // expected BodyLen when bytes >= 26, -1 unchecked
        int version;        // expected Version byte, -1 unchecked
        int32_t serviceId;  // -1 unchecked
        int32_t errorCode;  // -1 unchecked
    };
    // The request is always for service 0x31, so wrong-service is seen by 0x32 in the answer. The
    // garbage row has a head of 26 bytes and the 64 that its BodyLen tells; oversize announces
    // kOversizeBodyLen but sends the head alone and stays open.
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
        // A fresh process per mode, as the fault is chosen on the command line. The Stop at the
        // end of the round comes before the next Start on the same m_server.
        StartServer({"--fault", c.mode});
        SOCKET fd = Connect();
        std::vector<char> request = Request(0x31, 1);
        ASSERT_EQ(send(fd, request.data(), static_cast<int>(request.size()), 0),
                  static_cast<int>(request.size()));
        // Receive ends by a close or by its limit here, as 1 << 20 is far more than the answers to
        // this small tree. A close returns at once and may have 5000 ms; an open connection uses
        // up its whole limit, hence only 300.
        bool closed = false;
        // Everything that comes within a bound; the open cases then show silence.
        std::vector<char> bytes = Receive(fd, 1 << 20, c.closes ? 5000 : 300, &closed);
        EXPECT_EQ(closed, c.closes);
        if (c.bytes == SIZE_MAX) {
            ASSERT_GE(bytes.size(), 26u);
            // The answer must break off inside the body: with a BodyLen of 200 a whole one has 226
            // bytes, and fewer must have come. The size is asserted first because BigEndian32
            // reads bytes 4 to 7.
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
                // Without the cast a signed char would turn the expected 0xA5 (165) into -91 and
                // the comparison would fail.
                EXPECT_EQ(static_cast<uint8_t>(bytes[1]), c.version);
            }
            // The offsets 8 for ServiceId and 20 for ErrorCode are used only where the row expects
            // version 5.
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

// Load errors (exit 1) and usage errors (exit 2, one wording, the argument
// named) as a table; the argument forms of the shared reader.
TEST_F(DirServerProcess, BadTreeFileAndUsage) {
    ASSERT_TRUE(QorvaTest::WriteFileText(m_dir.File("bad.json"),
                                         "{\"nodes\": [\n{\"type\": \"leaf\", \"Colour\": 1}]}"));
    ASSERT_TRUE(QorvaTest::WriteFileText(
        m_dir.File("twice.json"),
        "{\"nodes\": [\n{\"type\": \"leaf\", \"LeafID\": 7},\n{\"type\": \"leaf\", "
        "\"LeafID\": 7}]}"));
    ASSERT_TRUE(QorvaTest::WriteFileText(
        m_dir.File("orphan.json"),
        "{\"nodes\": [\n{\"type\": \"leaf\", \"LeafID\": 7, \"ParentID\": 9}]}"));
    ASSERT_TRUE(QorvaTest::WriteFileText(m_dir.File("tree.json"), kTree));
    const std::string tree = m_dir.File("tree.json");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // the first line of standard error
    };
    // Most usage rows name the good tree.json, so that the exit code 2 can come only from the
    // argument under test.
    const Case cases[] = {
        {{"--tree", m_dir.File("bad.json")},
         1,
         "dirserver: " + m_dir.File("bad.json") + ":2: nodes[0].Colour: unknown field"},
        {{"--tree", m_dir.File("twice.json")},
         1,
         "dirserver: " + m_dir.File("twice.json") +
             ":3: nodes[1].LeafID: 0.0.0.7 is already the ID of nodes[0].LeafID (line 2)"},
        {{"--tree", m_dir.File("orphan.json")},
         1,
         "dirserver: " + m_dir.File("orphan.json") +
             ":2: nodes[0].ParentID: 0.0.0.9 names no node of the tree"},
        {{"--tree", m_dir.File("none.json")},
         1,
         "dirserver: " + m_dir.File("none.json") + ": No such file or directory"},
        {{"--tree", m_dir.Path()},
         1,
         "dirserver: " + m_dir.Path() + ": is a directory, not a tree file"},
        {{}, 2, "dirserver: --tree FILE is required"},
        {{"--tree"}, 2, "dirserver: --tree needs a value"},
        {{"--tree="}, 2, "dirserver: --tree needs a value"},
        {{"--tree", "--"}, 2, "dirserver: --tree needs a value"},
        {{"--tree", tree, "--port", "70000"}, 2, "dirserver: --port needs a number 0..65535"},
        {{"--tree", tree, "--port=-1"}, 2, "dirserver: --port needs a number 0..65535"},
        {{"--tree", tree, "--ispcode", "256"}, 2, "dirserver: --ispcode needs a number 0..255"},
        {{"--tree", tree, "--fault", "slow"},
         2,
         "dirserver: unknown fault mode 'slow' (one of close, garbage, "},
        {{"--tree", tree, "--colour", "red"}, 2, "dirserver: unknown option '--colour'"},
        {{"--tree", tree, "--colour=red"}, 2, "dirserver: unknown option '--colour'"},
        {{"--tree", tree, "--help=yes"}, 2, "dirserver: --help takes no value"},
        {{"--tree", tree, "frobnicate"}, 2, "dirserver: unexpected argument 'frobnicate'"},
        {{"--tree", tree, "--bind", "localhost"},
         2,
         "dirserver: --bind needs an IPv4 address such as 127.0.0.1, not 'localhost'"},
        {{"--tree", tree, "--bind=127.0.0.256"}, 2, "dirserver: --bind needs an IPv4 address"},
        {{"--tree", tree, "--bind", "127.1"}, 2, "dirserver: --bind needs an IPv4 address"},
        {{"--tree", tree, "--bind", ""}, 2, "dirserver: --bind needs an IPv4 address"},
    };
    int index = 0;
    for (const Case& c : cases) {
        ChildProcess process;
        std::vector<std::string> argv = {QORVA_DIRSERVER_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string errPath = m_dir.File("err" + std::to_string(index++) + ".txt");
        ASSERT_TRUE(process.Start(argv, errPath));
        EXPECT_EQ(process.Wait(), c.exitCode) << c.message;
        const std::string err = QorvaTest::ReadFileText(errPath);
        // rfind from position 0 can match only at the very start, so the message is a prefix. Some
        // rows use this and stop early, such as the fault mode one, which ends within the list of
        // modes.
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        if (c.exitCode == 2) {
            EXPECT_NE(err.find("(dirserver --help shows the manual)"), std::string::npos) << err;
        }
    }
    // --opt=value forms serve as the separate ones do.
    ChildProcess server;
    // With --port=0 the system picks a free port, so the listening line must show the real number
    // and not the 0 that was asked for.
    ASSERT_TRUE(server.Start(
        {QORVA_DIRSERVER_PATH, "--tree=" + tree, "--bind=127.0.0.1", "--port=0", "--fault=silent"},
        m_dir.File("forms.txt")));
    std::string line;
    ASSERT_TRUE(server.ReadLine(&line));
    EXPECT_GT(QorvaTest::ListeningPort(line), 0) << line;
    EXPECT_EQ(server.Stop(kSigTerm), 0);
    EXPECT_NE(QorvaTest::ReadFileText(m_dir.File("forms.txt")).find(", fault silent"),
              std::string::npos);
}

// --help lists every fault mode (from the one table that parses them), and
// --version names dirserver's and the library's version.
TEST_F(DirServerProcess, HelpListsEveryFaultModeAndVersion) {
    ChildProcess help;
    ASSERT_TRUE(help.Start({QORVA_DIRSERVER_PATH, "--help"}));
    // The output is read to its end before Wait, since a child that fills its output pipe blocks
    // until somebody reads it.
    const std::string manual = help.ReadAll();
    EXPECT_EQ(help.Wait(), 0);
    for (const char* mode :
         {"close", "garbage", "wrong-service", "version4", "error-code", "silent", "half",
          "oversize", "header", "drip", "reset", "limit", "limit+1"}) {
        DirServer::FaultMode parsed = DirServer::FaultMode::None;
        EXPECT_TRUE(DirServer::ParseFaultMode(mode, &parsed)) << mode;
        // The line break and indent tie the name to the start of its entry in the manual, and the
        // space after it keeps "limit" from being found in "limit+1".
        EXPECT_NE(manual.find(std::string("\n                      ") + mode + " "),
                  std::string::npos)
            << mode;
        EXPECT_NE(DirServer::FaultModeNames().find(mode), std::string::npos) << mode;
    }
    ChildProcess version;
    ASSERT_TRUE(version.Start({QORVA_DIRSERVER_PATH, "--version"}));
    const std::string text = version.ReadAll();
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_EQ(text.rfind("dirserver ", 0), 0u) << text;
    EXPECT_NE(text.find("\nlibdirinfo "), std::string::npos) << text;
}

// A "-c:" tag that names no node as a client reads it is told at start, one
// line per node; the tree is served all the same.
TEST_F(DirServerProcess, WarnsAboutCopyTagsThatNameNoNode) {
    ASSERT_TRUE(QorvaTest::WriteFileText(
        m_dir.File("tags.json"),
        "{\"nodes\": [\n{\"type\": \"leaf\", \"LeafID\": \"10.1.3.1\"},\n"
        "{\"type\": \"leaf\", \"LeafID\": 2, \"StaticInfo\": {\"AppAttr\": {\"Buf\": "
        "\"-c:10.1.3.1;\"}}}\n]}"));
    ChildProcess server;
    ASSERT_TRUE(server.Start({QORVA_DIRSERVER_PATH, "--tree", m_dir.File("tags.json")},
                             m_dir.File("tags.txt")));
    std::string line;
    ASSERT_TRUE(server.ReadLine(&line));
    EXPECT_GT(QorvaTest::ListeningPort(line), 0) << line;
    EXPECT_EQ(server.Stop(kSigTerm), 0);
    std::string err = QorvaTest::ReadFileText(m_dir.File("tags.txt"));
    // Standard error is a text stream: on Windows its lines end in "\r\n".
    err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
    uint32_t named = 0;
    ASSERT_TRUE(DirServer::CopySourceAsClientReads("10.1.3.1", &named));
    const bool littleEndian = named == 0x0103010A;
    if (littleEndian) {
        EXPECT_EQ(err.rfind("dirserver: warning: " + m_dir.File("tags.json") +
                                ":3: nodes[1].StaticInfo.AppAttr.Buf: \"-c:10.1.3.1\" names node "
                                "1.3.1.10 as a client reads it, which is no node of the tree\n",
                            0),
                  0u)
            << err;
    }
    EXPECT_NE(err.find("dirserver: 2 nodes"), std::string::npos) << err;
}

TEST_F(DirServerProcess, UndecodableRequestClosesTheConnection) {
    StartServer();
    SOCKET fd = Connect();
    // 26 zero bytes are as long as a whole head, so the server has enough to judge and does not
    // wait for more. Byte 1 is the version, set to the valid 5, which leaves the command as what
    // is wrong.
    std::vector<char> junk(26, 0);
    junk[1] = 5;
    junk[2] = 99;  // not a directory message
    ASSERT_EQ(send(fd, junk.data(), junk.size(), 0), 26);
    bool closed = false;
    // One byte would already be an answer, so none may come. The check of closed below tells a
    // hang-up from a server that merely stayed silent for 5000 ms.
    EXPECT_TRUE(Receive(fd, 1, 5000, &closed).empty());
    EXPECT_TRUE(closed);
    closesocket(fd);
    // The exit code 0 shows that the bad request ended only its connection and the server could
    // still be stopped in the normal way.
    EXPECT_EQ(m_server.Stop(), 0);
}

}  // namespace
