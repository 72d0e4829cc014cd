// The document model of the enciphered XML settings files: the pure core of
// CTXMLConfig (txml_config.h), free of the component runtime, which the qcfg
// tool and the fuzz targets use too.
//
// A file is its XML text (UTF-8), enciphered as one message with the cipher
// of component 64 under the first 16 bytes of the key; without a key it is
// the plain text. A file that does not decipher with the key, or is not
// well-formed XML, still answers reads from whatever could be parsed, but it
// is not intact: saving that fragment would destroy the file. Documents
// nested deeper than kTXMLMaxDepth are not parsed at all (the XML library
// recurses once per level), and paths have at most that many pieces.
#pragma once
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "config/txml_nesting.h"
#include "runtime/i_symmetry_crypt.h"

namespace Qorva {

constexpr int kTXMLMaxDepth = 256;
constexpr size_t kTXMLMaxFileSize = 64u << 20;  // larger files are not read

// One piece of an element path: a name, optionally with an attribute filter
// (name[attribute=value]).
struct TXMLPathPiece {
    std::u16string name;
    bool hasFilter = false;
    std::u16string filterName;
    std::u16string filterValue;
};

// Splits a "\"-separated path; empty pieces are skipped. false for a null
// path, a piece ending in "]" without "[" or "=" inside, or more than
// kTXMLMaxDepth pieces.
bool ParseTXMLPath(const char16_t* path, std::vector<TXMLPathPiece>* pieces);

// Parses the bytes of a file: deciphered with the 16-byte key through cipher
// when key is non-null (a null cipher counts as a failed decipher), otherwise
// taken as the text. Returns null for no bytes; *intact becomes false when
// the bytes did not decipher, were nested too deep or were not well-formed.
std::unique_ptr<TiXmlDocument> ParseTXMLBytes(const unsigned char* bytes, size_t size,
                                              const unsigned char* key, ISymmetryCrypt* cipher,
                                              bool* intact);

// Why a text (up to its first zero byte) is no well-formed document, as
// "line L, column C: WHAT" with the XML library's own description, or
// "nested deeper than N levels"; "" when it is well-formed. Lines count from
// 1; CR LF and a lone CR end a line as LF does.
std::string DescribeTXMLProblem(const std::string& text, int maxDepth = kTXMLMaxDepth);

// A new document holding only the declaration version "1.0", encoding "UTF-8".
std::unique_ptr<TiXmlDocument> NewTXMLDocument();

// The printed document (four-space indentation), enciphered when key is
// non-null. false when the cipher is missing, or when the printed text would
// not read back as the same document (nodes lost or changed in number).
bool PrintTXMLDocument(const TiXmlDocument& document, const unsigned char* key,
                       ISymmetryCrypt* cipher, std::string* out);

// The element at the path, walking from the document node; with create,
// missing pieces are appended (their names must be valid XML names).
TiXmlElement* FindTXMLElement(TiXmlNode* document, const std::vector<TXMLPathPiece>& pieces,
                              bool create);

// Reads: the text of the element's first child when it is text, or the value
// of the attribute named exactly `attribute`. false when anything is missing.
bool ReadTXMLText(TiXmlDocument* document, const char16_t* path, std::u16string* out);
bool ReadTXMLAttribute(TiXmlDocument* document, const char16_t* path, const char16_t* attribute,
                       std::u16string* out);

// Writes into the document (not saved): the element's text (an empty value
// removes it) or an attribute. false, with the document unchanged, for a
// broken path, a name that is no XML name, or text that is not valid UTF-16.
bool WriteTXMLText(TiXmlDocument* document, const char16_t* path, const char16_t* value);
bool WriteTXMLAttribute(TiXmlDocument* document, const char16_t* path, const char16_t* attribute,
                        const char16_t* value);

}  // namespace Qorva
