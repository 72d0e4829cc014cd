#include "config/txml_problem.h"

#include <tinyxml.h>

#include <cstring>
#include <vector>

#include "config/txml_nesting.h"

namespace Qorva {

namespace {

// The parser may step up to three bytes past the terminator.
constexpr size_t kTextPadding = 8;

}  // namespace

bool FindTXMLTextProblem(const std::string& text, int maxDepth, TXMLTextProblem* problem) {
    *problem = TXMLTextProblem();
    const size_t length = strnlen(text.data(), text.size());
    if (length == 0) {
        problem->what = "no XML text (the file is empty)";
        return true;
    }
    std::vector<char> buffer(length + kTextPadding, 0);
    std::memcpy(buffer.data(), text.data(), length);
    if (!TXMLNestingWithin(buffer.data(), buffer.size(), maxDepth)) {
        problem->what = "elements nested deeper than " + std::to_string(maxDepth) + " levels";
        return true;
    }
    TiXmlDocument document;
    document.Parse(buffer.data());
    if (!document.Error()) {
        return false;
    }
    problem->what = document.ErrorDesc() != nullptr ? document.ErrorDesc() : "not XML";
    if (!problem->what.empty() && problem->what.back() == '.') {
        problem->what.pop_back();
    }
    problem->line = document.ErrorRow();
    problem->column = document.ErrorCol();
    return true;
}

std::string TXMLProblemText(const TXMLTextProblem& problem) {
    if (problem.line <= 0) {
        return problem.what;
    }
    return "line " + std::to_string(problem.line) + ", column " + std::to_string(problem.column) +
           ": " + problem.what;
}

}  // namespace Qorva
