/*
 * Reads a JSON text into a tree of JsonValue by recursive descent. ParseJson runs one Parser over
 * the text: Value picks the method for the next character, and Object and Array call Value again
 * one level deeper. The methods share m_pos, which only moves forward, and the first failure ends
 * the parse because each caller passes false up at once. Texts come out as checked UTF-8.
 */
#include "tools/dirserver/json_value.h"

#include <cstdio>
#include <limits>

#include "platform/utf.h"

namespace DirServer {

// Searches linearly for the exact name. The pointer leads into `members` and holds only until that
// vector changes; a value without members gives null.
const JsonValue* JsonValue::Find(const std::string& name) const {
    for (const auto& member : members) {
        if (member.name == name)
            return &member.value;
    }
    return nullptr;
}

const char* JsonKindName(JsonValue::Kind kind) {
    switch (kind) {
        case JsonValue::Kind::Null:
            return "null";
        case JsonValue::Kind::Bool:
            return "a boolean";
        case JsonValue::Kind::Integer:
            return "a number";
        case JsonValue::Kind::String:
            return "a text";
        case JsonValue::Kind::Array:
            return "a list";
        case JsonValue::Kind::Object:
            return "an object";
    }
    return "?";
}

namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    bool Document(JsonValue* out) {
        SkipSpace();
        if (!Value(out, 0))
            return false;
        SkipSpace();
        if (m_pos != m_text.size())
            return Fail("unexpected text after the document");
        return true;
    }

    int line = 1;
    std::string error;

private:
    // Keeps the first message, so a caller can fail again in broader words without hiding the
    // exact cause. It returns false so that a method can report and leave in one statement.
    bool Fail(const std::string& what) {
        if (error.empty())
            error = what;
        return false;
    }

    // The only place that counts lines, which is enough because String refuses a raw line break
    // inside a text. CRLF counts once, as '\r' is plain space.
    void SkipSpace() {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == '\n') {
                ++line;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++m_pos;
        }
    }

    // Compares only as many characters as the word has: "nullx" passes here and fails at the 'x'
    // in the method that called Value.
    bool Literal(const char* word) {
        size_t length = std::char_traits<char>::length(word);
        if (m_text.compare(m_pos, length, word) != 0)
            return Fail("unknown word (expected a value)");
        m_pos += length;
        return true;
    }

    // White space must already be skipped. The outermost value has depth 0, so 65 nested lists
    // (depths 0 to 64) pass, and a value inside the innermost is refused before it can recurse
    // further.
    bool Value(JsonValue* out, int depth) {
        if (depth > kMaxJsonDepth)
            return Fail("nesting too deep");
        out->line = line;
        if (m_pos >= m_text.size())
            return Fail("unexpected end of the file (expected a value)");
        char c = m_text[m_pos];
        if (c == '{')
            return Object(out, depth);
        if (c == '[')
            return Array(out, depth);
        if (c == '"') {
            out->kind = JsonValue::Kind::String;
            return String(&out->text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            out->kind = JsonValue::Kind::Integer;
            return Integer(&out->integer);
        }
        if (c == 't' || c == 'f') {
            out->kind = JsonValue::Kind::Bool;
            out->boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out->kind = JsonValue::Kind::Null;
            return Literal("null");
        }
        return Fail(std::string("unexpected character '") + c + "' (expected a value)");
    }

    // Starts on the opening brace. An empty object is finished before the loop; inside it a name
    // must come next, so a '}' after a comma is refused.
    bool Object(JsonValue* out, int depth) {
        out->kind = JsonValue::Kind::Object;
        ++m_pos;  // {
        SkipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                return Fail("expected a member name in double quotes");
            std::string name;
            int nameLine = line;
            if (!String(&name))
                return false;
            // Checked before the value is read, so Find never has two members of one name to
            // choose from.
            if (out->Find(name)) {
                line = nameLine;
                return Fail("member \"" + name + "\" given twice");
            }
            SkipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return Fail("expected ':' after a member name");
            ++m_pos;
            SkipSpace();
            JsonValue value;
            if (!Value(&value, depth + 1))
                return false;
            out->members.push_back(JsonMember{std::move(name), std::move(value)});
            SkipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == '}') {
                ++m_pos;
                return true;
            }
            return Fail("expected ',' or '}' in an object");
        }
    }

    // Works like Object: after a comma Value must find a value, so "[1,]" fails at the ']'.
    bool Array(JsonValue* out, int depth) {
        out->kind = JsonValue::Kind::Array;
        ++m_pos;  // [
        SkipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            SkipSpace();
            JsonValue value;
            if (!Value(&value, depth + 1))
                return false;
            out->items.push_back(std::move(value));
            SkipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            return Fail("expected ',' or ']' in a list");
        }
    }

    // Starts on a digit or '-', as Value has checked. The digits are gathered unsigned and the
    // sign is applied last: "-42" gives 42, then -42.
    bool Integer(int64_t* out) {
        bool negative = false;
        if (m_text[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        if (m_pos >= m_text.size() || m_text[m_pos] < '0' || m_text[m_pos] > '9')
            return Fail("expected digits after '-'");
        uint64_t value = 0;
        const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            value = value * 10 + static_cast<uint64_t>(m_text[m_pos] - '0');
            if (value > limit)
                return Fail("number too large");
            ++m_pos;
        }
        // Names the real cause; without this test "1.5" would stop at the '.' and fail later as
        // unexpected text.
        if (m_pos < m_text.size() &&
            (m_text[m_pos] == '.' || m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            return Fail("only whole numbers are allowed");
        }
        *out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
        return true;
    }

    static void AppendUtf8(std::string* out, uint32_t code) {
        char bytes[4];
        out->append(bytes, QvEncodeUtf8(code, bytes));
    }

    // Reads exactly four digits, each adding 4 bits: "20AC" gives 0x2, 0x20, 0x20A and 0x20AC.
    bool Hex4(uint32_t* out) {
        if (m_pos + 4 > m_text.size())
            return Fail("\\u needs four hexadecimal digits");
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_pos++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return Fail("\\u needs four hexadecimal digits");
            }
        }
        *out = value;
        return true;
    }

    bool Escape(std::string* out) {
        if (m_pos >= m_text.size())
            return Fail("unterminated text");
        char c = m_text[m_pos++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out->push_back(c);
                return true;
            case 'b':
                out->push_back('\b');
                return true;
            case 'f':
                out->push_back('\f');
                return true;
            case 'n':
                out->push_back('\n');
                return true;
            case 'r':
                out->push_back('\r');
                return true;
            case 't':
                out->push_back('\t');
                return true;
            case 'u': {
                uint32_t code = 0;
                if (!Hex4(&code))
                    return false;
                // JSON writes a character above U+FFFF as two escapes, a high and a low surrogate:
                // D83D with DE00 stands for U+1F600. A half on its own has no valid UTF-8 form and
                // is refused.
                if (code >= 0xD800 && code <= 0xDBFF) {
                    uint32_t low = 0;
                    if (m_text.compare(m_pos, 2, "\\u") != 0)
                        return Fail("a high surrogate must be followed by a low one");
                    m_pos += 2;
                    // When Hex4 fails, its own message stays, as Fail keeps the first one.
                    if (!Hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                        return Fail("a high surrogate must be followed by a low one");
                    code = static_cast<uint32_t>(QvDecodeSurrogatePair(code, low));
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return Fail("a low surrogate without a high one");
                }
                // A raw NUL is refused in String as a control character, so with this test no
                // parsed text contains one.
                if (code == 0)
                    return Fail("\\u0000 is not allowed in a text");
                AppendUtf8(out, code);
                return true;
            }
            default:
                return Fail(std::string("unknown escape \\") + c);
        }
    }

    // Checks one UTF-8 sequence starting at m_pos and copies it.
    bool Utf8Sequence(std::string* out) {
        // The lead byte gives the length and the top bits of the code. 0x80 to 0xC1 cannot start a
        // valid multi-byte sequence, and leads above 0xF4 would pass U+10FFFF.
        const unsigned char lead = static_cast<unsigned char>(m_text[m_pos]);
        int extra = 0;
        uint32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return Fail("text is not valid UTF-8");
        }
        if (m_pos + static_cast<size_t>(extra) >= m_text.size())
            return Fail("text is not valid UTF-8");
        // Each further byte must look like 10xxxxxx and adds six bits: E2 82 AC gives 0x2, 0x82
        // and 0x20AC.
        for (int i = 1; i <= extra; ++i) {
            const unsigned char next = static_cast<unsigned char>(m_text[m_pos + i]);
            if ((next & 0xC0) != 0x80)
                return Fail("text is not valid UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code that needs each length, indexed by `extra`. E0 80 80 decodes to 0,
        // below 0x800, so this overlong form is refused, as are surrogates and codes past
        // U+10FFFF.
        const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return Fail("text is not valid UTF-8");
        out->append(m_text, m_pos, static_cast<size_t>(extra) + 1);
        m_pos += static_cast<size_t>(extra) + 1;
        return true;
    }

    // Starts on the opening quote and appends to *out, so callers pass an empty string.
    bool String(std::string* out) {
        ++m_pos;  // opening quote
        for (;;) {
            if (m_pos >= m_text.size())
                return Fail("unterminated text");
            char c = m_text[m_pos];
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c == '\\') {
                ++m_pos;
                if (!Escape(out))
                    return false;
                continue;
            }
            // Where char is signed, bytes from 0x80 up would be negative and count as control
            // characters without the cast.
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("control character in a text (end of line before the closing quote?)");
            if (static_cast<unsigned char>(c) >= 0x80) {
                if (!Utf8Sequence(out))
                    return false;
                continue;
            }
            out->push_back(c);
            ++m_pos;
        }
    }

    const std::string& m_text;
    size_t m_pos = 0;
};

}  // namespace

// Parses into a local value, so a failure leaves *out as it was; *line and *error are written only
// on failure.
bool ParseJson(const std::string& text, JsonValue* out, int* line, std::string* error) {
    Parser parser(text);
    JsonValue value;
    if (!parser.Document(&value)) {
        *line = parser.line;
        *error = parser.error;
        return false;
    }
    *out = std::move(value);
    return true;
}

}  // namespace DirServer
