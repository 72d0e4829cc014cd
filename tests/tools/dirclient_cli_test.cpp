// dirclient's pieces that need no server: the proxy URL, the text tree and
// the JSON document, and the exit codes of bad command lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tools/dirclient/node_output.h"
#include "tools/dirclient/proxy_url.h"
#include "tools/dirclient/utf_text.h"

namespace {

using namespace DirClient;

std::string Wide(const char16_t* text) {
    return Utf16ToUtf8(text, 1024);
}

TEST(DirClientProxyUrl, GoodUrls) {
    struct Case {
        const char* url;
        const char* envPassword;
        int type;
        const char* host;
        int port;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http://proxy.lan:3128", "", kProxyTypeHttp, "proxy.lan", 3128, "", ""},
        {"socks5://10.0.0.1:1080/", "", kProxyTypeSocks5, "10.0.0.1", 1080, "", ""},
        {"http://alice:s%40cret@proxy:8080", "", kProxyTypeHttp, "proxy", 8080, "alice", "s@cret"},
        {"socks5://bob@proxy:1080", "from-env", kProxyTypeSocks5, "proxy", 1080, "bob", "from-env"},
        {"http://bob:url@proxy:1", "from-env", kProxyTypeHttp, "proxy", 1, "bob", "url"},
        {"http://b%C3%A9a:x@proxy:65535", "", kProxyTypeHttp, "proxy", 65535,
         "b\xC3\xA9"
         "a",
         "x"},
    };
    for (const Case& c : cases) {
        ProxySettings settings;
        std::string error;
        ASSERT_TRUE(ParseProxyUrl(c.url, c.envPassword, "CORP", &settings, &error))
            << c.url << ": " << error;
        EXPECT_EQ(settings.nProxyType, c.type) << c.url;
        EXPECT_EQ(Wide(settings.szProxyHost), c.host) << c.url;
        EXPECT_EQ(settings.wProxyPort, c.port) << c.url;
        EXPECT_EQ(Wide(settings.szUserName), c.user) << c.url;
        EXPECT_EQ(Wide(settings.szPassword), c.password) << c.url;
        EXPECT_EQ(Wide(settings.szDomain), "CORP") << c.url;
    }
}

TEST(DirClientProxyUrl, BadUrls) {
    const std::string host32(32, 'h');
    const std::string user260(260, 'u');
    const struct {
        std::string url;
        const char* message;
    } cases[] = {
        {"ftp://proxy:21", "--proxy needs http://"},
        {"http://proxy", "host and port are required"},
        {"http://:80", "host and port are required"},
        {"http://proxy:0", "port must be a number 1..65535"},
        {"http://proxy:65536", "port must be a number 1..65535"},
        {"http://proxy:8o", "port must be a number 1..65535"},
        {"http://" + host32 + ":80", "at most 31 characters"},
        {"http://" + user260 + "@proxy:80", "user name must be at most 259"},
        {"http://a:%zz@proxy:80", "bad percent-encoding in the password"},
        {"http://a%00:x@proxy:80", "bad percent-encoding in the user name"},
        {"http://pro/xy:80", "is not a host name"},
    };
    for (const auto& c : cases) {
        ProxySettings settings;
        std::string error;
        EXPECT_FALSE(ParseProxyUrl(c.url, "", "", &settings, &error)) << c.url;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.url << ": " << error;
    }
}

std::unique_ptr<DirNodeInfo> Node(uint32_t id, uint32_t parent, const char16_t* name, bool leaf,
                                  int8_t status, const char* url = "") {
    auto info = std::make_unique<DirNodeInfo>();
    memset(info.get(), 0, sizeof(DirNodeInfo));
    info->parentId = parent;
    info->info.nodeId = id;
    info->info.isLeaf = leaf ? 1 : 0;
    info->info.status = status;
    char16_t wide[64] = {};
    memcpy(wide, name, std::char_traits<char16_t>::length(name) * 2);
    memcpy(reinterpret_cast<char*>(&info->info) + offsetof(DirNodeBlock, name), wide, sizeof(wide));
    strncpy(info->info.connectUrl, url, sizeof(info->info.connectUrl) - 1);
    return info;
}

void AddChild(DirNodeInfo* parent, uint32_t child) {
    const uint32_t count = parent->childTotal;
    parent->children[count] = child;
    parent->childTotal = count + 1;
    parent->info.childCount = count + 1;
}

std::vector<FetchedNode> SampleTree() {
    std::vector<FetchedNode> nodes;
    auto push = [&](std::unique_ptr<DirNodeInfo> info) {
        nodes.push_back(FetchedNode::From(info->info.nodeId, *info));
    };
    auto region = Node(0x0A000001, 0, u"华东", false, 1);
    region->info.flag = 128;
    AddChild(region.get(), 0x0A000102);
    AddChild(region.get(), 0x0A000101);
    push(std::move(region));
    push(Node(0x0A000101, 0x0A000001, u"one", true, 2, "tcp://10.1.1.1:7000"));
    auto two = Node(0x0A000102, 0x0A000001, u"two", true, 9);
    two->appDataLen = 3;
    two->appData[0] = 0x00;
    two->appData[1] = 0xAB;
    two->appData[2] = 0xFF;
    strcpy(two->info.tipsText, "new\t\"x\"");
    push(std::move(two));
    push(Node(0x0B000000, 0x0C000000, u"orphan", true, 0));
    return nodes;
}

TEST(DirClientOutput, TextTreeFollowsTheChildrenLists) {
    EXPECT_EQ(FormatTextTree(SampleTree()),
              "华东  [10.0.0.1]  fine (maintenance)\n"
              "  two  [10.0.1.2]  status 9\n"
              "  one  [10.0.1.1]  heavy  tcp://10.1.1.1:7000\n"
              "orphan  [11.0.0.0]  unavailable\n");
}

TEST(DirClientOutput, JsonCarriesEveryField) {
    FetchReport report;
    report.result = 0;
    report.ispCode = 2;
    report.server = "127.0.0.1:7000";
    report.trace = "a\\b";
    report.nodes = SampleTree();
    const std::string json = FormatJson(report);
    EXPECT_EQ(json.rfind("{\"result\": 0, \"ispCode\": 2, \"server\": \"127.0.0.1:7000\", "
                         "\"trace\": \"a\\\\b\", \"nodes\": [\n  {\"nodeId\": 167772161, ",
                         0),
              0u)
        << json;
    for (const char* field :
         {"nodeId",   "parentId",   "leafDepth",  "childCount",      "depth",      "cltAttr",
          "cltAttr1", "bitmapMask", "isLeaf",     "isLogicalServer", "connectUrl", "name",
          "status",   "flag",       "tipsText",   "version",         "gValue",     "iconText",
          "gray",     "appDataLen", "childTotal", "children",        "appData"}) {
        EXPECT_NE(json.find(std::string("\"") + field + "\": "), std::string::npos) << field;
    }
    EXPECT_NE(json.find("\"name\": \"华东\""), std::string::npos);
    EXPECT_NE(json.find("\"children\": [167772418, 167772417]"), std::string::npos);
    EXPECT_NE(json.find("\"appData\": \"00abff\""), std::string::npos);
    EXPECT_NE(json.find("\"tipsText\": \"new\\t\\\"x\\\"\""), std::string::npos);
    EXPECT_NE(json.find("\"status\": 9, \"flag\": 0"), std::string::npos);
    const std::string end = "\"}\n]}\n";
    EXPECT_EQ(json.substr(json.size() - end.size()), end);
    report.nodes.clear();
    EXPECT_EQ(FormatJson(report).substr(FormatJson(report).size() - 13), "\"nodes\": []}\n");
}

TEST(DirClientOutput, TextsThatAreNotUtf8) {
    const char latin[] = "caf\xE9";
    EXPECT_EQ(AreaToUtf8(latin, sizeof(latin)), "caf\xC3\xA9");
    const char full[4] = {'a', 'b', 'c', 'd'};  // no NUL inside the area
    EXPECT_EQ(AreaToUtf8(full, sizeof(full)), "abcd");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(Utf16ToUtf8(lone, 4),
              "a\xEF\xBF\xBD"
              "b");
    std::u16string wide;
    EXPECT_FALSE(Utf8ToUtf16("\xC3", &wide));
}

// Usage errors in the tools' one wording (exit 2), the home that cannot be
// used (exit 1), and the argument forms of the shared reader.
TEST(DirClientProgram, BadCommandLines) {
    QorvaTest::TempDir dir;
    const std::string home = dir.File("home");
    std::filesystem::create_directories(home + "/config");
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // the start of standard error
    } cases[] = {
        {{}, 2, "dirclient: --home DIR is required"},
        {{"--home"}, 2, "dirclient: --home needs a value"},
        {{"--home="}, 2, "dirclient: --home needs a value"},
        {{"--home", "--"}, 2, "dirclient: --home needs a value"},
        {{"--home", home, "--timeout", "0"}, 2, "dirclient: --timeout needs a positive number"},
        {{"--home", home, "--timeout=5s"}, 2, "dirclient: --timeout needs a positive number"},
        {{"--home", home, "--timeout", " 5"}, 2, "dirclient: --timeout needs a positive number"},
        {{"--home", home, "--proxy", "gopher://x:1"}, 2, "dirclient: --proxy needs http://"},
        {{"--home", home, "--proxy-domain", "CORP"}, 2, "dirclient: --proxy-domain needs --proxy"},
        {{"--home", home, "--colour"}, 2, "dirclient: unknown option '--colour'"},
        {{"--home", home, "--json=yes"}, 2, "dirclient: --json takes no value"},
        {{"--home", home, "frobnicate"}, 2, "dirclient: unexpected argument 'frobnicate'"},
        {{"--home", home, "--", "--json"}, 2, "dirclient: unexpected argument '--json'"},
        {{"--home", dir.File("missing")},
         1,
         "dirclient: " + dir.File("missing") + " is not a directory"},
        {{"--home=" + dir.Path()},
         2,
         "dirclient: --home " + dir.Path() + ": no config folder there"},
    };
    int index = 0;
    for (const auto& c : cases) {
        QorvaTest::ChildProcess process;
        std::vector<std::string> argv = {QORVA_DIRCLIENT_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // A file of its own per case: on Windows a file another handle still
        // holds cannot be removed and made anew at once.
        const std::string errPath = dir.File("err" + std::to_string(index++) + ".txt");
        ASSERT_TRUE(process.Start(argv, errPath));
        EXPECT_EQ(process.Wait(), c.exitCode) << c.message;
        const std::string err = QorvaTest::ReadFileText(errPath);
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        if (c.exitCode == 2) {
            EXPECT_NE(err.find("(dirclient --help shows the manual)"), std::string::npos) << err;
        }
    }
    QorvaTest::ChildProcess help;
    ASSERT_TRUE(help.Start({QORVA_DIRCLIENT_PATH, "--help"}));
    const std::string manual = help.ReadAll();
    EXPECT_NE(manual.find("usage: dirclient --home DIR"), std::string::npos);
    EXPECT_NE(manual.find("library logs at level 500"), std::string::npos);
    EXPECT_NE(manual.find("\n    4    a settings file"), std::string::npos);
    EXPECT_EQ(help.Wait(), 0);
    QorvaTest::ChildProcess version;
    ASSERT_TRUE(version.Start({QORVA_DIRCLIENT_PATH, "--version"}));
    const std::string text = version.ReadAll();
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_EQ(text.rfind("dirclient ", 0), 0u) << text;
    EXPECT_NE(text.find("\nlibdirinfo "), std::string::npos) << text;
    EXPECT_NE(text.find("(export version 66)"), std::string::npos) << text;
}

}  // namespace
