// The line-aware check of a server list: each way a list goes wrong, with
// the line it names and what it says.
#include "connection/server_list_check.h"

#include <gtest/gtest.h>

#include <string>

namespace Qorva {
namespace {

TEST(ServerListCheck, EachProblemNamesItsLine) {
    // Each text holds one mistake, and the line breaks inside it place that mistake. A text may
    // give several problems: the two cases with 'hots' share one text, once for the unknown
    // attribute and once for the host that is missing because of it.
    const struct {
        const char* what;
        std::string text;
        int line;
        const char* says;  // a part of the message
    } cases[] = {
        {"syntax", "<Server>\n<DirServer count=\"1\">\n<server1 host=\"a\">\n</DirServer>\n", 4,
         "not well-formed XML (column 1): Error reading end tag"},
        {"empty", "", 0, "the file is empty"},
        {"root", "<Servers>\n</Servers>", 1, "the root element is 'Servers', not 'Server'"},
        {"section", "<Server>\n<DirServr count=\"1\"/>\n</Server>", 1,
         "Server: no element 'DirServer' (it holds DirServr); no server is read"},
        {"count", "<Server>\n<DirServer cuont=\"1\"/>\n</Server>", 2,
         "DirServer: unknown attribute 'cuont' (read are count, SectionTimeOut, TotalTimeOut, "
         "DetectPort; attribute names are exact)"},
        {"count missing", "<Server>\n<DirServer/>\n</Server>", 2,
         "DirServer: no attribute 'count'"},
        {"count zero", "<Server>\n<DirServer count=\"0\"/>\n</Server>", 2,
         "count=\"0\" is no number above 0; nothing is read"},
        {"time-out",
         "<Server><DirServer count=\"1\"\n SectionTimeOut=\"5s\"><server1 host=\"a\"/>"
         "</DirServer></Server>",
         1, "DirServer: SectionTimeOut=\"5s\" is no decimal number"},
        {"host", "<Server><DirServer count=\"1\">\n<server1 hots=\"a\"/></DirServer></Server>", 2,
         "server1: unknown attribute 'hots' (read are catalog, host;"},
        {"no host", "<Server><DirServer count=\"1\">\n<server1 hots=\"a\"/></DirServer></Server>",
         2, "server1: no attribute 'host' (or it is empty); servers from it on are not read"},
        {"long host",
         "<Server><DirServer count=\"1\">\n<server1 host=\"" + std::string(32, 'h') +
             "\"/></DirServer></Server>",
         2, "is longer than 31 characters"},
        {"missing server",
         "<Server><DirServer count=\"2\">\n<server1 host=\"a\"/></DirServer></Server>", 1,
         "DirServer: count is 2 but there is no element server2"},
        {"order",
         "<Server><DirServer count=\"2\">\n<server2 host=\"b\"/>\n<server1 host=\"a\"/>"
         "</DirServer></Server>",
         2, "server2: stands before server1"},
        {"port",
         "<Server><DirServer count=\"1\"><server1 host=\"a\"/>\n"
         "<portlist count=\"1\" port1=\"70abc\"/></DirServer></Server>",
         2, "portlist: port1=\"70abc\" is no port number (0 to 65535); the list is refused"},
        {"port too large",
         "<Server><DirServer count=\"1\"><server1 host=\"a\"/>\n"
         "<portlist count=\"1\" port1=\"65536\"/></DirServer></Server>",
         2, "port1=\"65536\" is no port number"},
        {"port missing",
         "<Server><DirServer count=\"1\"><server1 host=\"a\"/>\n"
         "<portlist count=\"2\" port1=\"1\"/></DirServer></Server>",
         2, "portlist: count is 2 but there is no attribute 'port2'"},
        {"port misspelt",
         "<Server><DirServer count=\"1\"><server1 host=\"a\"/>\n"
         "<portlist count=\"1\" prot1=\"80\"/></DirServer></Server>",
         2, "portlist: unknown attribute 'prot1'"},
        {"portlist first",
         "<Server><DirServer count=\"1\">\n<portlist count=\"1\" port1=\"8\"/>"
         "<server1 host=\"a\"/></DirServer></Server>",
         2, "portlist: stands before the last server that is read"},
    };
    for (const auto& c : cases) {
        const std::vector<ServerListProblem> problems = CheckServerListText(c.text, "DirServer");
        bool found = false;
        // Collects all problems for the failure message, so a wrong line number can be told from a
        // missing message.
        std::string all;
        for (const ServerListProblem& p : problems) {
            all += std::to_string(p.line) + ": " + p.what + "\n";
            // Line and text must match in the same problem; one problem with the right line and
            // another with the right words do not count.
            found = found || (p.line == c.line && p.what.find(c.says) != std::string::npos);
        }
        EXPECT_TRUE(found) << c.what << ":\n" << all;
    }
}

TEST(ServerListCheck, AGoodListHasNone) {
    // What the check must let pass: element names in any case, spaces around numbers, comments,
    // elements of other names between the servers, and a port list after the last server.
    // Attribute names are spelt exactly, as they have to be.
    const std::string list =
        "<?xml version=\"1.0\"?>\n<SERVER>\n<dirserver count=\"2\" SectionTimeOut=\" 3000 \" "
        "TotalTimeOut=\"9000\" DetectPort=\"7\">\n<!-- a note -->\n<Server1 host=\"a\" "
        "catalog=\"1\"/>\n<other/>\n<server2 host=\"b\"/>\n<PortList count=\"2\" port1=\"80\" "
        "port2=\" 8080 \"/>\n</dirserver>\n</SERVER>\n";
    const std::vector<ServerListProblem> problems = CheckServerListText(list, "DirServer");
    // The message is built only when the check fails, so front() is not called on the empty
    // vector.
    EXPECT_TRUE(problems.empty()) << problems.front().what;
}

TEST(ServerListCheck, PortValues) {
    // The range is 0 to 65535 with both ends good. Spaces around the digits are allowed, but not
    // between them, and neither is a sign. 65536 would become 0 in 16 bits, and the eleven nines
    // do not fit 32 bits; both must be refused, not cut down.
    const struct {
        const char16_t* text;
        bool good;
        int port;
    } cases[] = {
        {u"70", true, 70},       {u" 8080 ", true, 8080}, {u"0", true, 0},
        {u"65535", true, 65535}, {u"65536", false, 0},    {u"70abc", false, 0},
        {u"", false, 0},         {u" ", false, 0},        {u"+70", false, 0},
        {u"-1", false, 0},       {u"7 0", false, 0},      {u"99999999999", false, 0},
    };
    for (const auto& c : cases) {
        // Only a good text says what the port must be; after a refusal the value is not looked at.
        int port = -1;
        EXPECT_EQ(ParseServerListPort(c.text, &port), c.good);
        if (c.good) {
            EXPECT_EQ(port, c.port);
        }
    }
}

}  // namespace
}  // namespace Qorva
