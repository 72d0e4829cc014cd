// A small JSON reader for dirserver's tree files. Every value remembers the
// line it starts on, so a bad field can be reported by file, line and name.
// Numbers are kept as integers only (the tree has no fractions); object
// members keep their order, and a repeated member name is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace DirServer {

struct JsonMember;

struct JsonValue {
    enum class Kind { Null, Bool, Integer, String, Array, Object };

    Kind kind = Kind::Null;
    int line = 0;
    bool boolean = false;
    int64_t integer = 0;
    std::string text;  // UTF-8
    std::vector<JsonValue> items;
    // A vector of the incomplete JsonMember is allowed; a pair holding an
    // incomplete JsonValue is not, and clang's library refuses it.
    std::vector<JsonMember> members;

    const JsonValue* Find(const std::string& name) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

const char* JsonKindName(JsonValue::Kind kind);

// Parses a whole document. On failure returns false and sets *line and
// *error (what was expected or what is wrong). Nesting deeper than
// kMaxJsonDepth is refused, so hostile input cannot exhaust the stack.
constexpr int kMaxJsonDepth = 64;
bool ParseJson(const std::string& text, JsonValue* out, int* line, std::string* error);

}  // namespace DirServer
