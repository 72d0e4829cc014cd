// Matching a connect trace ("HOST:PORT,E:CODE,T:MS;...") against a pattern
// whose numbers vary from run to run. Header only: the connection and fetch
// suites use it.
#pragma once
#include <cctype>
#include <string>

namespace QorvaTest {

// True when text matches pattern, where '#' stands for a decimal number (a
// minus allowed), "(?)" for one optional failure fragment "E:#,T:#;", and
// every other character for itself.
inline bool MatchesTrace(const std::string& text, const std::string& pattern) {
    const size_t optional = pattern.find("(?)");
    if (optional != std::string::npos) {
        const std::string head = pattern.substr(0, optional), tail = pattern.substr(optional + 3);
        return MatchesTrace(text, head + tail) || MatchesTrace(text, head + "E:#,T:#;" + tail);
    }
    size_t t = 0;
    for (char c : pattern) {
        if (c != '#') {
            if (t >= text.size() || text[t] != c)
                return false;
            ++t;
            continue;
        }
        if (t < text.size() && text[t] == '-')
            ++t;
        const size_t start = t;
        while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
        if (t == start)
            return false;
    }
    return t == text.size();
}

}  // namespace QorvaTest
