// Why a text is no well-formed XML document, as the XML library (TinyXML)
// reports it: its description, with the line and column it stopped at. One
// answer for every reader that tells a person what is wrong with a file
// (qcfg, the server-list check, dirclient's check of a home). Free of the
// component runtime.
#pragma once

#include <string>

namespace Qorva {

struct TXMLTextProblem {
    int line = 0;      // 1-based; 0 when the library names none
    int column = 0;    // 1-based; 0 when the library names none
    std::string what;  // "Error reading end tag", "elements nested deeper than 256 levels"
};

// The text up to its first zero byte; false when it is a well-formed
// document, else true with *problem. Nesting deeper than maxDepth is refused
// before the library parses (it recurses once per level). CR LF and a lone
// CR end a line as LF does.
bool FindTXMLTextProblem(const std::string& text, int maxDepth, TXMLTextProblem* problem);

// "line L, column C: what", or "what" alone without a place.
std::string TXMLProblemText(const TXMLTextProblem& problem);

}  // namespace Qorva
