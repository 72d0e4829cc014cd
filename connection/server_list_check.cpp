/*
 * Checks a server list's text and gathers readable problems, each with a line number, without
 * changing the text or reading a file. CheckServerListText first lets ServerListSyntaxProblem rule
 * on the syntax, and a failure there is the sole result. Otherwise it parses the text with
 * TinyXML, finds the root and the wanted section, and gives that section to a CChecker, which
 * walks the servers in order, then the port list, and appends to the caller's vector.
 * ParseServerListPort stands apart from the XML work and decides what counts as a port.
 */
#include "connection/server_list_check.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/txml_problem.h"

namespace Qorva {
namespace {

constexpr int kMaxDepth = 256;
// A larger count is cut to this, so with count="40" the search ends after server32.
constexpr int kMaxServers = 32;
constexpr int kMaxPorts = 10;
// Includes the terminating null: a host of 31 bytes passes, one of 32 is reported.
constexpr size_t kHostChars = 32;

// Folds only A to Z, so the result does not depend on the locale. The lengths are compared first,
// which keeps a[i] within the string in the loop; a null name matches nothing.
bool SameNameNoCase(const char* a, const std::string& b) {
    if (a == nullptr || std::strlen(a) != b.size()) {
        return false;
    }
    for (size_t i = 0; i < b.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = char(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = char(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The first element at or after `from` named `name`, as FindElem walks.
const TiXmlElement* FindFrom(const TiXmlNode* from, const std::string& name) {
    // Walks siblings only and never descends. Comments, text and declarations give null from
    // ToElement and are passed over; a null start finds nothing.
    for (const TiXmlNode* node = from; node != nullptr; node = node->NextSibling()) {
        const TiXmlElement* element = node->ToElement();
        if (element != nullptr && SameNameNoCase(element->Value(), name)) {
            return element;
        }
    }
    return nullptr;
}

// Strips spaces only, so a tab stays and later fails the digit test. Null and all-space values
// both become empty.
std::string Trimmed(const char* value) {
    std::string text = value != nullptr ? value : "";
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    // For " 42 " first is 1 and the last non-space is at 2, so two characters are taken: "42".
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Signs are refused too: "-1" and "+5" are not all digits, nor is an empty string.
bool AllDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

class CChecker {
public:
    explicit CChecker(std::vector<ServerListProblem>* out) : m_out(out) {}

    void Add(const TiXmlNode* at, const std::string& what) {
        m_out->push_back({at != nullptr ? at->Row() : 0, what});
    }

    // Attributes the element carries that the reader does not look at:
    // mostly a misspelt name. `numbered` is a prefix read with a number
    // after it ("port" for port1 ... port10).
    void UnknownAttributes(const TiXmlElement* element, const std::string& label,
                           const std::vector<std::string>& known, const char* numbered = nullptr) {
        for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
            const std::string name = a->Name();
            bool read = false;
            for (const std::string& k : known) read = read || name == k;
            // rfind with position 0 is a starts-with test. With the prefix "port", "port3" counts
            // as read, while "port" alone (nothing left after the prefix) and "portx" are
            // reported.
            if (!read && numbered != nullptr && name.rfind(numbered, 0) == 0 &&
                AllDigits(name.substr(std::strlen(numbered)))) {
                read = true;
            }
            if (!read) {
                std::string list;
                for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
                if (numbered != nullptr) {
                    list += std::string(list.empty() ? "" : ", ") + numbered + "1...";
                }
                Add(element, label + ": unknown attribute '" + name + "' (read are " + list +
                                 "; attribute names are exact)");
            }
        }
    }

    // A decimal attribute: a problem when it is there but no number.
    void Number(const TiXmlElement* element, const std::string& label, const char* name) {
        const char* value = element->Attribute(name);
        // An absent or blank attribute is accepted silently; only text that is present and not a
        // number is a problem.
        if (value == nullptr || Trimmed(value).empty()) {
            return;
        }
        const std::string text = Trimmed(value);
        if (!AllDigits(text)) {
            Add(element, label + ": " + name + "=\"" + value + "\" is no decimal number");
        }
    }

    // Needs a usable count before it looks at anything but the attribute names, since the count
    // sets how many servers are searched for. The servers come before the port list because the
    // port list is searched for from where the server walk ended.
    void Section(const TiXmlElement* section, const std::string& name) {
        UnknownAttributes(section, name, {"count", "SectionTimeOut", "TotalTimeOut", "DetectPort"});
        const char* countText = section->Attribute("count");
        if (countText == nullptr) {
            Add(section, name + ": no attribute 'count' (the number of servers to read)");
            return;
        }
        const std::string trimmed = Trimmed(countText);
        // The digit test comes first because strtol would take the 12 out of "12x". A number too
        // big for long saturates at the largest value, so it stays positive and is cut to
        // kMaxServers below.
        if (!AllDigits(trimmed) || std::strtol(trimmed.c_str(), nullptr, 10) <= 0) {
            Add(section,
                name + ": count=\"" + countText + "\" is no number above 0; nothing is read");
            return;
        }
        for (const char* attribute : {"SectionTimeOut", "TotalTimeOut", "DetectPort"})
            Number(section, name, attribute);
        long count = std::strtol(trimmed.c_str(), nullptr, 10);
        if (count > kMaxServers) {
            count = kMaxServers;
        }
        // The search position only moves forward. If server2 stands before server1, server1 is
        // found first and the search for server2 starts after it and fails.
        const TiXmlNode* from = section->FirstChild();
        const TiXmlElement* last = nullptr;
        for (int i = 1; i <= count; ++i) {
            const std::string label = "server" + std::to_string(i);
            const TiXmlElement* server = FindFrom(from, label);
            if (server == nullptr) {
                // A second search from the start of the section tells a misplaced server from an
                // absent one. For server1 both searches start at the same node, so the "stands
                // before" wording is used only from server2 on.
                const TiXmlElement* anywhere = FindFrom(section->FirstChild(), label);
                Add(anywhere != nullptr ? anywhere : static_cast<const TiXmlNode*>(section),
                    anywhere != nullptr
                        ? label + ": stands before server" + std::to_string(i - 1) +
                              ": servers are read in the order of their numbers, so it and the "
                              "ones after it are not read"
                        : name + ": count is " + trimmed + " but there is no element " + label +
                              "; servers from it on are not read");
                // Stopping here gives one problem for a gap instead of one for every later number.
                // The port list is still checked.
                break;
            }
            UnknownAttributes(server, label, {"catalog", "host"});
            Number(server, label, "catalog");
            const char* host = server->Attribute("host");
            if (host == nullptr || host[0] == 0) {
                Add(server, label + ": no attribute 'host' (or it is empty); servers from " +
                                "it on are not read");
                break;
            }
            if (std::strlen(host) >= kHostChars) {
                Add(server, label + ": host \"" + host + "\" is longer than 31 characters; " +
                                "servers from it on are not read");
                break;
            }
            last = server;
            // Reached only by a server that passed the host checks, so after a break the port list
            // is searched for from just behind the last accepted server.
            from = server->NextSibling();
        }
        const TiXmlElement* portlist = FindFrom(from, "portlist");
        if (portlist == nullptr) {
            const TiXmlElement* anywhere = FindFrom(section->FirstChild(), "portlist");
            // A section with no port list at all is not a problem; only one that stands too early
            // is reported.
            if (anywhere != nullptr && last != nullptr) {
                Add(anywhere,
                    "portlist: stands before the last server that is read; it is "
                    "not read, and every server is tried on port 443");
            }
            return;
        }
        Ports(portlist);
    }

    void Ports(const TiXmlElement* portlist) {
        UnknownAttributes(portlist, "portlist", {"count"}, "port");
        const char* countText = portlist->Attribute("count");
        if (countText == nullptr) {
            Add(portlist,
                "portlist: no attribute 'count'; the ports are not read (port 443 is tried)");
            return;
        }
        const std::string trimmed = Trimmed(countText);
        if (!AllDigits(trimmed)) {
            Add(portlist, std::string("portlist: count=\"") + countText + "\" is no number");
            return;
        }
        long count = std::strtol(trimmed.c_str(), nullptr, 10);
        // Any count above 9 becomes 10, so "25" checks port1 to port10. A count of 0 checks none.
        if (count > 9) {
            count = kMaxPorts;
        }
        for (int i = 1; i <= count; ++i) {
            const std::string name = "port" + std::to_string(i);
            const char* value = portlist->Attribute(name.c_str());
            if (value == nullptr) {
                Add(portlist,
                    "portlist: count is " + trimmed + " but there is no attribute '" + name + "'");
                // Unlike a missing server, a missing port does not end the loop, so each gap in
                // the list is named.
                continue;
            }
            const std::string text(value);
            int port = 0;
            // Only the verdict matters here; the parsed port is dropped. Each byte is widened on
            // its own, which is enough because a byte that is not an ASCII digit or space fails
            // anyway.
            if (!ParseServerListPort(std::u16string(text.begin(), text.end()), &port)) {
                Add(portlist, "portlist: " + name + "=\"" + text +
                                  "\" is no port number (0 to 65535); the list is refused");
            }
        }
    }

private:
    // Not owned; the vector must outlive the checker.
    std::vector<ServerListProblem>* m_out;
};

}  // namespace

// *port is written only on success, so a caller's default survives a refused value. Spaces between
// digits are refused, as in "4 43".
bool ParseServerListPort(const std::u16string& value, int* port) {
    size_t first = value.find_first_not_of(u' ');
    if (first == std::u16string::npos) {
        return false;
    }
    const size_t last = value.find_last_not_of(u' ');
    long number = 0;
    for (size_t i = first; i <= last; ++i) {
        const char16_t c = value[i];
        if (c < u'0' || c > u'9') {
            return false;
        }
        number = number * 10 + (c - u'0');
        // Testing after every digit keeps number from overflowing however long the text is:
        // "65536" reaches 6553 * 10 + 6 and is refused at once.
        if (number > 65535) {
            return false;
        }
    }
    *port = int(number);
    return true;
}

std::string ServerListSyntaxProblem(const std::string& text, int* line) {
    TXMLTextProblem problem;
    if (!FindTXMLTextProblem(text, kMaxDepth, &problem)) {
        *line = 0;
        return std::string();
    }
    *line = problem.line;
    // Without a line the column would mean nothing, so the description is returned alone.
    if (problem.line <= 0) {
        return problem.what;
    }
    return "not well-formed XML (column " + std::to_string(problem.column) + "): " + problem.what;
}

std::vector<ServerListProblem> CheckServerListText(const std::string& text,
                                                   const std::string& section) {
    std::vector<ServerListProblem> problems;
    int line = 0;
    const std::string syntax = ServerListSyntaxProblem(text, &line);
    if (!syntax.empty()) {
        problems.push_back({line, syntax});
        return problems;
    }
    // The text is taken up to its first null byte, if it has one. The buffer is zero-filled and
    // longer than that, which gives Parse the terminator it needs.
    const size_t length = strnlen(text.data(), text.size());
    std::vector<char> buffer(length + 8, 0);
    std::memcpy(buffer.data(), text.data(), length);
    // Owns every node used below, so the element pointers hold only within this function; the
    // problems keep copies of line and text.
    TiXmlDocument document;
    document.Parse(buffer.data());
    CChecker checker(&problems);
    const TiXmlElement* root = FindFrom(document.FirstChild(), "Server");
    if (root == nullptr) {
        const TiXmlElement* other = document.RootElement();
        checker.Add(other, other != nullptr ? std::string("the root element is '") +
                                                  other->Value() + "', not 'Server'"
                                            : std::string("no element 'Server'"));
        return problems;
    }
    const TiXmlElement* element = FindFrom(root->FirstChild(), section);
    if (element == nullptr) {
        std::string found;
        // Lists the element names that are there, so a misspelt section can be recognised in the
        // message.
        for (const TiXmlElement* e = root->FirstChildElement(); e != nullptr;
             e = e->NextSiblingElement()) {
            found += (found.empty() ? "" : ", ") + std::string(e->Value());
        }
        checker.Add(root, "Server: no element '" + section + "'" +
                              (found.empty() ? "" : " (it holds " + found + ")") +
                              "; no server is read");
        return problems;
    }
    // Passes the name as the file spells it, which can differ in case from the one asked for, so
    // messages match the text.
    checker.Section(element, element->Value());
    return problems;
}

}  // namespace Qorva
