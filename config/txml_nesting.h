// Nesting depth of an XML text as the XML library (TinyXML) would parse it.
// Its parser recurses once per element level, so a hostile file of a few
// hundred kilobytes of "<a>" overflows the stack; configuration texts are
// measured here first, without recursion, and refused when too deep.
#pragma once
#include <cstddef>

namespace Qorva {

// The depth the library's parser would reach on the zero-terminated text in
// buffer[0..size) (bytes after the terminator must be zeros up to size; the
// library may step up to three bytes past a terminator). Follows its
// tokenizing rules: encoding switch at the first top-level declaration,
// multi-byte steps in text and attribute values, byte steps in comments,
// CDATA and other markup. Stops as soon as the depth exceeds limit. -1 when
// the encoding cannot be told for sure (a declaration's encoding written with
// entities).
int TXMLScanNestingDepth(const char* buffer, size_t size, int limit);

// true when parsing the text cannot nest deeper than limit levels.
bool TXMLNestingWithin(const char* buffer, size_t size, int limit);

}  // namespace Qorva
