/*
 * Measures how deep a text would drive the XML parser's recursion, without recursing itself, so
 * that a text can be refused before parsing. TXMLNestingWithin first counts possible start tags
 * and runs the scanner only if they exceed the limit. The scanner moves one position through the
 * buffer, keeps the open elements on its own stack, and hands each construct to a helper that
 * returns the position behind it. The helpers follow the parser's way of stepping, which depends
 * on the encoding, so a byte order mark or declaration has to set that before later text is
 * crossed. At a parse error the depth reached so far is the answer.
 */
#include "config/txml_nesting.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

namespace Qorva {
namespace {

// kUnknown steps a byte at a time like kLegacy, but a document-level declaration can still replace
// it; the other two are final.
enum class Encoding { kUnknown, kUtf8, kLegacy };

// A cursor over the buffer: reads past its end give 0, as the library's
// reads past the terminator find the zero padding.
class CNestingScanner {
public:
    // The buffer is borrowed, not copied, and must outlive the scanner.
    CNestingScanner(const char* buffer, size_t size)
        : m_begin(reinterpret_cast<const unsigned char*>(buffer)), m_size(size) {}

    int Run(int limit);

private:
    using Pos = size_t;
    // At(kFail) reads as 0, but kFail + 1 wraps round to the start of the buffer, so test for it
    // before adding to a position.
    static constexpr Pos kFail = static_cast<Pos>(-1);

    unsigned char At(Pos p) const { return p < m_size ? m_begin[p] : 0; }

    static bool IsSpace(unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    // Bytes from 127 up count as letters, so names in multi-byte characters are read byte by byte,
    // without Step.
    static bool IsAlpha(unsigned char c) { return c >= 127 || std::isalpha(c); }
    static bool IsAlnum(unsigned char c) { return c >= 127 || std::isalnum(c); }

    bool StartsWith(Pos p, const char* tag, bool ignoreCase = false) const {
        for (; *tag != 0; ++p, ++tag) {
            unsigned char c = At(p);
            unsigned char t = static_cast<unsigned char>(*tag);
            if (ignoreCase) {
                c = static_cast<unsigned char>(std::tolower(c));
                t = static_cast<unsigned char>(std::tolower(t));
            }
            if (c == 0 || c != t) {
                return false;
            }
        }
        return true;
    }

    Pos SkipSpace(Pos p) const {
        for (;;) {
            // In UTF-8 the byte order mark and the sequences EF BF BE and EF BF BF count as
            // blanks; in the other modes they are ordinary bytes.
            if (m_encoding == Encoding::kUtf8 && At(p) == 0xEF &&
                ((At(p + 1) == 0xBB && At(p + 2) == 0xBF) ||
                 (At(p + 1) == 0xBF && (At(p + 2) == 0xBE || At(p + 2) == 0xBF)))) {
                p += 3;
            } else if (IsSpace(At(p))) {
                ++p;
            } else {
                return p;
            }
        }
    }

    // One character of text or of an attribute value.
    Pos Step(Pos p) const {
        if (m_encoding != Encoding::kUtf8) {
            return p + 1;
        }
        // The lead byte alone sets the step and the bytes after it are not checked: E2 followed by
        // "<" and "b" is one step of 3, and that "<" is never seen. A step may also pass a
        // terminator or the end of the buffer, where At gives 0.
        const unsigned char c = At(p);
        if (c >= 0xC2 && c <= 0xDF) {
            return p + 2;
        }
        if (c >= 0xE0 && c <= 0xEF) {
            return p + 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            return p + 4;
        }
        return p + 1;
    }

    // Text up to and past `tag`, stepping by characters; kFail when the text
    // ends first or nothing follows the tag.
    Pos ReadTextPast(Pos p, const char* tag) const {
        // With the tag "<" and p at 0, "ab<c" gives 3, while "ab<" fails because nothing follows.
        while (At(p) != 0 && !StartsWith(p, tag)) {
            p = Step(p);
        }
        if (At(p) != 0) {
            p += std::strlen(tag);
        }
        return At(p) != 0 ? p : kFail;
    }

    Pos ReadName(Pos p) const {
        // A colon may appear inside a name but not begin it.
        if (!(IsAlpha(At(p)) || At(p) == '_')) {
            return kFail;
        }
        while (At(p) != 0 &&
               (IsAlnum(At(p)) || At(p) == '_' || At(p) == '-' || At(p) == '.' || At(p) == ':')) {
            ++p;
        }
        return p;
    }

    // name = value; the value's bounds (quoted: inside the quotes) go to
    // *valueBegin/*valueEnd when asked for.
    Pos ParseAttribute(Pos p, Pos* valueBegin = nullptr, Pos* valueEnd = nullptr) const {
        p = SkipSpace(p);
        if (At(p) == 0) {
            return kFail;
        }
        p = ReadName(p);
        if (p == kFail || At(p) == 0) {
            return kFail;
        }
        p = SkipSpace(p);
        if (At(p) != '=') {
            return kFail;
        }
        p = SkipSpace(p + 1);
        const unsigned char quote = At(p);
        if (quote == 0) {
            return kFail;
        }
        if (quote == '\'' || quote == '"') {
            const Pos begin = p + 1;
            const char tag[2] = {static_cast<char>(quote), 0};
            Pos q = begin;
            // Finds the closing quote with the same steps as ReadTextPast, so the bounds agree
            // with the returned position: in x="ab" the value runs from 3 to 5 and the result is
            // 6, provided something follows.
            while (At(q) != 0 && At(q) != quote) {
                q = Step(q);
            }
            // Only valueBegin is tested, so the two pointers must be passed together. The bounds
            // are set even when the result is kFail.
            if (valueBegin != nullptr) {
                *valueBegin = begin;
                *valueEnd = q;
            }
            return ReadTextPast(begin, tag);
        }
        const Pos begin = p;
        // An unquoted value ends at a blank, "/" or ">", and a quote inside it is an error.
        while (At(p) != 0 && !IsSpace(At(p)) && At(p) != '/' && At(p) != '>') {
            if (At(p) == '\'' || At(p) == '"') {
                return kFail;
            }
            ++p;
        }
        if (valueBegin != nullptr) {
            *valueBegin = begin;
            *valueEnd = p;
        }
        return p;
    }

    // <?xml ... >; notes the encoding named by the declaration.
    Pos ParseDeclaration(Pos p, bool* sawEncoding, Pos* encBegin, Pos* encEnd) const {
        // Steps over the five characters the caller has already matched.
        p += 5;
        while (At(p) != 0) {
            if (At(p) == '>') {
                return p + 1;
            }
            p = SkipSpace(p);
            if (At(p) == 0) {
                return kFail;
            }
            if (StartsWith(p, "version", true) || StartsWith(p, "standalone", true)) {
                p = ParseAttribute(p);
            } else if (StartsWith(p, "encoding", true)) {
                p = ParseAttribute(p, encBegin, encEnd);
                *sawEncoding = true;
            } else {
                // Skips an unknown word, which is also how the closing "?" is passed. If the
                // blanks led straight to ">", nothing moves here and the next turn returns.
                while (At(p) != 0 && At(p) != '>' && !IsSpace(At(p))) {
                    ++p;
                }
            }
            if (p == kFail) {
                return kFail;
            }
        }
        return kFail;
    }

    // Bytes up to and past `tag` (comments, CDATA, other markup); an
    // unterminated construct ends at the end of the text.
    Pos SkipBytesPast(Pos p, const char* tag) const {
        // Goes byte by byte instead of by Step, so a lead byte cannot hide the end mark. The
        // result is never kFail; callers see an unterminated construct as a 0 at the position.
        while (At(p) != 0 && !StartsWith(p, tag)) {
            ++p;
        }
        if (At(p) != 0) {
            p += std::strlen(tag);
        }
        return p;
    }

    // A start tag from "<name"; *open tells whether content follows.
    Pos ParseStartTag(Pos p, Pos* nameBegin, Pos* nameEnd, bool* open) const {
        p = SkipSpace(p + 1);
        *nameBegin = p;
        p = ReadName(p);
        if (p == kFail || At(p) == 0) {
            return kFail;
        }
        *nameEnd = p;
        for (;;) {
            p = SkipSpace(p);
            if (At(p) == 0) {
                return kFail;
            }
            // The slash must be followed directly by ">"; a blank between them is an error.
            if (At(p) == '/') {
                if (At(p + 1) != '>') {
                    return kFail;
                }
                *open = false;
                return p + 2;
            }
            if (At(p) == '>') {
                *open = true;
                return p + 1;
            }
            p = ParseAttribute(p);
            if (p == kFail || At(p) == 0) {
                return kFail;
            }
        }
    }

    const unsigned char* m_begin;
    size_t m_size;
    Encoding m_encoding = Encoding::kUnknown;
};

// Returns the deepest level reached, or -1 when the encoding cannot be told. Three elements inside
// one another give 3; with a limit of 2 the result is also 3, returned at the third start tag
// without reading on, so a result above the limit is not the full depth.
int CNestingScanner::Run(int limit) {
    struct Open {
        Pos nameBegin, nameEnd;
    };
    std::vector<Open> open;
    int maxDepth = 0;
    Pos p = 0;
    // Set before SkipSpace, which passes over the mark only in UTF-8 mode. A later declaration no
    // longer changes the encoding.
    if (At(0) == 0xEF && At(1) == 0xBB && At(2) == 0xBF) {
        m_encoding = Encoding::kUtf8;
    }
    p = SkipSpace(p);
    for (;;) {
        if (At(p) == 0) {
            return maxDepth;  // the end (inside an element: a parse error)
        }
        if (!open.empty()) {
            if (At(p) != '<') {
                // Text runs to the next "<", which must be followed by something.
                p = ReadTextPast(p, "<");
                if (p == kFail) {
                    return maxDepth;
                }
                // ReadTextPast stops behind the "<", so step back onto it for the next turn to see
                // the tag.
                p = SkipSpace(p - 1);
                continue;
            }
            if (StartsWith(p, "</")) {
                const Open& top = open.back();
                Pos q = p + 2;
                // Compares the end tag with the innermost open name byte by byte, case included.
                for (Pos n = top.nameBegin; n < top.nameEnd; ++n, ++q) {
                    if (At(q) == 0 || At(q) != At(n)) {
                        return maxDepth;  // not this element's end tag: parse error
                    }
                }
                q = SkipSpace(q);
                // Also catches a longer name: with ab open, an end tag abc matches two bytes and
                // then finds "c" here.
                if (At(q) != '>') {
                    return maxDepth;
                }
                open.pop_back();
                p = SkipSpace(q + 1);
                continue;
            }
        } else if (At(p) != '<') {
            return maxDepth;  // the document level takes nodes only
        }

        if (StartsWith(p, "<?xml", true)) {
            bool sawEncoding = false;
            Pos encBegin = 0, encEnd = 0;
            p = ParseDeclaration(p, &sawEncoding, &encBegin, &encEnd);
            // Only a declaration outside all elements counts, and only the first, since the
            // encoding is then no longer unknown.
            if (open.empty() && m_encoding == Encoding::kUnknown) {
                std::string_view enc;
                if (sawEncoding && encEnd > encBegin) {
                    for (Pos i = encBegin; i < encEnd; ++i) {
                        if (At(i) == '&') {
                            return -1;  // written with entities: cannot tell
                        }
                    }
                    // Both bounds are clamped to the buffer because a multi-byte step can carry
                    // encEnd past it.
                    enc = std::string_view(reinterpret_cast<const char*>(m_begin) + encBegin,
                                           std::min(encEnd, m_size) - std::min(encBegin, m_size));
                }
                auto prefixNoCase = [&](const char* tag) {
                    const size_t n = std::strlen(tag);
                    if (enc.size() < n) {
                        return false;
                    }
                    for (size_t i = 0; i < n; ++i) {
                        if (std::tolower(static_cast<unsigned char>(enc[i])) !=
                            std::tolower(tag[i])) {
                            return false;
                        }
                    }
                    return true;
                };
                // A missing or empty encoding means UTF-8. Only the beginning is compared, so
                // "utf-8x" counts as UTF-8 too, while any other name selects single-byte steps.
                m_encoding = enc.empty() || prefixNoCase("UTF-8") || prefixNoCase("UTF8")
                                 ? Encoding::kUtf8
                                 : Encoding::kLegacy;
            }
            if (p == kFail) {
                return maxDepth;
            }
        } else if (StartsWith(p, "<!--")) {
            // Starts behind the opening mark so that its own dashes cannot serve as part of the
            // closing one.
            p = SkipBytesPast(p + 4, "-->");
        } else if (StartsWith(p, "<![CDATA[")) {
            p = SkipBytesPast(p + 9, "]]>");
            if (At(p) == 0) {
                return maxDepth;
            }
        } else if (StartsWith(p, "<!") || !(IsAlpha(At(p + 1)) || At(p + 1) == '_')) {
            // Must come after the comment and CDATA cases, which also begin with "<!" but end at
            // other marks.
            p = SkipBytesPast(p + 1, ">");
        } else {
            // The element is a level of the document (and of the parser's
            // recursion) as soon as it is identified, even when its start
            // tag turns out broken.
            if (int(open.size()) + 1 > maxDepth) {
                maxDepth = int(open.size()) + 1;
                if (maxDepth > limit) {
                    return maxDepth;
                }
            }
            Pos nameBegin = 0, nameEnd = 0;
            bool isOpen = false;
            p = ParseStartTag(p, &nameBegin, &nameEnd, &isOpen);
            if (p == kFail) {
                return maxDepth;
            }
            if (isOpen) {
                // Self-closing elements count towards the depth above but are not pushed, as no
                // end tag will pop them.
                open.push_back({nameBegin, nameEnd});
            }
        }
        p = SkipSpace(p);
    }
}

}  // namespace

int TXMLScanNestingDepth(const char* buffer, size_t size, int limit) {
    if (buffer == nullptr) {
        return 0;
    }
    return CNestingScanner(buffer, size).Run(limit);
}

bool TXMLNestingWithin(const char* buffer, size_t size, int limit) {
    if (buffer == nullptr) {
        return true;
    }
    // Every element starts with "<" and a name character: when there are few
    // of those, the text cannot nest deeply, whatever its content. The whole
    // buffer counts, since the parser can step over a terminator.
    int starts = 0;
    // Writing the bound as i + 1 < size keeps the look-ahead inside the buffer and does not wrap
    // when size is 0.
    for (size_t i = 0; i + 1 < size; ++i) {
        const unsigned char next = static_cast<unsigned char>(buffer[i + 1]);
        if (buffer[i] == '<' && (next >= 127 || std::isalpha(next) || next == '_')) {
            if (++starts > limit) {
                break;
            }
        }
    }
    if (starts <= limit) {
        // With a limit of 256, a text with 256 possible start tags passes without a scan, even if
        // its encoding could not be told.
        return true;
    }
    const int depth = TXMLScanNestingDepth(buffer, size, limit);
    // A depth of -1 is refused as well: without the encoding the depth cannot be known.
    return depth >= 0 && depth <= limit;
}

}  // namespace Qorva
