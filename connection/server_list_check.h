// What is wrong with a server list, by line: the rules of the reader in
// server_list_file.h applied to the file's text with the XML library
// directly, so that a person is told the line and the name that is wrong
// (a misspelt attribute, a missing section, a port that is no number).
// The reader itself still reads through the XML parser component; this
// check only explains. Free of the component runtime: dirclient runs the
// same check on a home's server list.
//
//   for (const ServerListProblem& p : CheckServerListText(text, "DirServer"))
//       log(path + ":" + p.line + ": " + p.what);
#pragma once

#include <string>
#include <vector>

namespace Qorva {

struct ServerListProblem {
    int line;          // 1-based; 0 when the text has none to point at
    std::string what;  // "server1: no attribute 'host' (it has 'hots'; names are exact)"
};

// Every problem found, in the order of the text; none for a list the reader
// takes whole. Element names are compared without regard to ASCII case,
// attribute names exactly, as the reader does. A text that is not
// well-formed XML gives one problem: the XML library's description at its
// line and column.
std::vector<ServerListProblem> CheckServerListText(const std::string& text,
                                                   const std::string& section);

// Why the text is no well-formed document ("" when it is one), with *line
// the line the XML library stopped at (0 when it names none).
std::string ServerListSyntaxProblem(const std::string& text, int* line);

// A port value of the list: decimal digits only (spaces around them
// allowed), 0 to 65535. false for anything else, such as "70abc", which
// the C conversion would read as 70.
bool ParseServerListPort(const std::u16string& value, int* port);

}  // namespace Qorva
