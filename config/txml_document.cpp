#include "config/txml_document.h"

#include <cstring>
#include <string>
#include <vector>

#include "config/txml_problem.h"
#include "platform/wstring.h"

namespace Qorva {
namespace {

// The parser may step up to three bytes past a terminator; the zero padding
// behind every text handed to it keeps those reads inside the buffer.
constexpr size_t kTextPadding = 8;

bool ToUtf8(const char16_t* text, std::string* out) {
    return text != nullptr && QvUtf16ToUtf8(std::u16string_view(text), out);
}

bool ToUtf16(const char* text, std::u16string* out) {
    return text != nullptr && QvUtf8ToUtf16(std::string_view(text), out);
}

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    return lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

// A null or unconvertible tree string counts as no match, not as an error.
bool Utf8EqualsNoCase(const char* utf8, const std::u16string& wide) {
    std::u16string converted;
    return ToUtf16(utf8, &converted) && EqualsNoCase(converted, wide);
}

// A name the printer can write back so that the file parses again.
bool IsXmlName(const std::u16string& name) {
    if (name.empty()) {
        return false;
    }
    // Code units from 0x80 up all pass, surrogate halves included; whether they pair up is left to
    // the UTF-8 conversion that callers make next.
    auto nameStart = [](char16_t c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u':' ||
               c >= 0x80;
    };
    if (!nameStart(name[0])) {
        return false;
    }
    for (char16_t c : name) {
        if (!nameStart(c) && !(c >= u'0' && c <= u'9') && c != u'-' && c != u'.') {
            return false;
        }
    }
    return true;
}

// When attributes differ only in case, the first in element order wins.
const TiXmlAttribute* FindAttributeNoCase(const TiXmlElement* element, const std::u16string& name) {
    for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
        if (Utf8EqualsNoCase(a->Name(), name)) {
            return a;
        }
    }
    return nullptr;
}

// The piece item[id=3] matches an element Item whose attribute ID is "3": element name, attribute
// name and value are all compared without case. A missing attribute is a mismatch.
bool MatchesPiece(const TiXmlElement* element, const TXMLPathPiece& piece) {
    if (!Utf8EqualsNoCase(element->Value(), piece.name)) {
        return false;
    }
    if (!piece.hasFilter) {
        return true;
    }
    const TiXmlAttribute* a = FindAttributeNoCase(element, piece.filterName);
    return a != nullptr && Utf8EqualsNoCase(a->Value(), piece.filterValue);
}

// Nodes and attributes of a document, counted without recursion.
size_t CountNodes(const TiXmlNode* root) {
    // The root is not counted: a document with one element a that has one attribute and one empty
    // child gives 3.
    size_t count = 0;
    const TiXmlNode* n = root->FirstChild();
    while (n != nullptr) {
        ++count;
        if (const TiXmlElement* e = n->ToElement()) {
            for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
                ++count;
            }
        }
        if (n->FirstChild() != nullptr) {
            n = n->FirstChild();
            continue;
        }
        // With no child to enter, climb to the nearest ancestor that has a next sibling. Stopping
        // at root keeps the walk inside its subtree.
        while (n != nullptr && n != root && n->NextSibling() == nullptr) {
            n = n->Parent();
        }
        n = (n == nullptr || n == root) ? nullptr : n->NextSibling();
    }
    return count;
}

// The printer writes a declaration's values between double quotes as they
// are; a value holding markup means the declaration swallowed the text
// after it (the parser does not report that), so the document is not all
// of the file.
bool DeclarationsAreSound(const TiXmlDocument& document) {
    for (const TiXmlNode* n = document.FirstChild(); n != nullptr; n = n->NextSibling()) {
        if (const TiXmlDeclaration* d = n->ToDeclaration()) {
            for (const char* value : {d->Version(), d->Encoding(), d->Standalone()}) {
                if (value != nullptr && std::strpbrk(value, "\"<>") != nullptr) {
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

// An empty path succeeds with no pieces. On failure the pieces split so far stay in the vector, so
// it may be used only after true.
bool ParseTXMLPath(const char16_t* path, std::vector<TXMLPathPiece>* pieces) {
    pieces->clear();
    if (path == nullptr) {
        return false;
    }
    std::u16string_view rest(path);
    while (!rest.empty()) {
        // The split comes before brackets are looked at, so a filter value cannot hold a
        // backslash.
        const size_t cut = rest.find(u'\\');
        std::u16string_view piece = rest.substr(0, cut);
        rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
        if (piece.empty()) {
            continue;
        }
        // Tested before the push, so 256 pieces are accepted and the 257th fails.
        if (int(pieces->size()) == kTXMLMaxDepth) {
            return false;
        }
        TXMLPathPiece parsed;
        if (piece.back() == u']') {
            const size_t open = piece.rfind(u'[');
            // The last "=" divides the filter: a[b=c=d] has the filter name b=c and the value d.
            const size_t equals = piece.rfind(u'=');
            if (open == std::u16string_view::npos || equals == std::u16string_view::npos ||
                equals < open) {
                return false;
            }
            parsed.name = piece.substr(0, open);
            parsed.hasFilter = true;
            parsed.filterName = piece.substr(open + 1, equals - open - 1);
            // For item[id=3], open is 4, equals is 7 and the size is 10: the name is the first 4
            // characters, the filter name 2 from index 5, and the value 10-1-7-1 = 1 from index 8.
            parsed.filterValue = piece.substr(equals + 1, piece.size() - 1 - equals - 1);
        } else {
            parsed.name = piece;
        }
        pieces->push_back(std::move(parsed));
    }
    return true;
}

std::unique_ptr<TiXmlDocument> NewTXMLDocument() {
    auto document = std::make_unique<TiXmlDocument>();
    // LinkEndChild takes ownership of the new node, so the document frees it.
    document->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    return document;
}

std::unique_ptr<TiXmlDocument> ParseTXMLBytes(const unsigned char* bytes, size_t size,
                                              const unsigned char* key, ISymmetryCrypt* cipher,
                                              bool* intact) {
    *intact = true;
    // Here the result is null while *intact stays true, so callers must test the pointer as well
    // as the flag.
    if (bytes == nullptr || size == 0 || size > kTXMLMaxFileSize) {
        return nullptr;
    }
    std::vector<char> text(size + kTextPadding, 0);
    if (key != nullptr) {
        // What did decipher is kept even when the message as a whole did not.
        int length = int(size);
        // A failure does not stop here: the parser gets whatever the buffer holds, which is only
        // zeros when there was no cipher. The text ends at the first zero; length is not consulted
        // again.
        if (cipher == nullptr ||
            !cipher->Decrypt(bytes, int(size), key, reinterpret_cast<unsigned char*>(text.data()),
                             &length)) {
            *intact = false;
        }
    } else {
        std::memcpy(text.data(), bytes, size);
    }
    auto document = std::make_unique<TiXmlDocument>();
    // This must precede Parse, whose recursion grows with the nesting. The caller gets an empty
    // document, not null.
    if (!TXMLNestingWithin(text.data(), text.size(), kTXMLMaxDepth)) {
        *intact = false;
        return document;
    }
    document->Parse(text.data());
    if (document->Error() || !DeclarationsAreSound(*document)) {
        *intact = false;
    }
    return document;
}

std::string DescribeTXMLProblem(const std::string& text, int maxDepth) {
    TXMLTextProblem problem;
    if (FindTXMLTextProblem(text, maxDepth, &problem)) {
        return TXMLProblemText(problem);
    }
    const size_t length = strnlen(text.data(), text.size());
    std::vector<char> buffer(length + kTextPadding, 0);
    std::memcpy(buffer.data(), text.data(), length);
    TiXmlDocument document;
    document.Parse(buffer.data());
    if (!DeclarationsAreSound(document)) {
        return "an XML declaration with a quote or angle bracket in its values";
    }
    return std::string();
}

// With a key, *out is already overwritten when the enciphered length is refused, so its content
// counts only after true.
bool PrintTXMLDocument(const TiXmlDocument& document, const unsigned char* key,
                       ISymmetryCrypt* cipher, std::string* out) {
    TiXmlPrinter printer;  // four spaces of indentation, "\n" line breaks
    document.Accept(&printer);
    const std::string& printed = printer.Str();
    // What is saved must read back as the same document: refuse a text the
    // parser would take differently (a value it cannot hold, such as one of
    // blanks only, or a declaration the printer cannot write).
    bool intact = true;
    std::unique_ptr<TiXmlDocument> reread =
        ParseTXMLBytes(reinterpret_cast<const unsigned char*>(printed.data()), printed.size(),
                       nullptr, nullptr, &intact);
    // ParseTXMLBytes gives null for zero bytes, so an empty print is judged by the node count
    // alone. Otherwise the counts must agree: a dropped blank text makes the reread count one
    // lower. A print over the size limit fails too, since its reread is null.
    const bool same = printed.empty()
                          ? CountNodes(&document) == 0
                          : reread && intact && CountNodes(reread.get()) == CountNodes(&document);
    if (!same) {
        return false;
    }
    if (key == nullptr) {
        *out = printed;
        return true;
    }
    if (cipher == nullptr || printed.size() > kTXMLMaxFileSize) {
        return false;
    }
    const int n = int(printed.size());
    // Rounds n + 24 down to a multiple of 8, leaving 17 to 24 spare bytes for the cipher's growth:
    // n = 10 gives 32, n = 16 gives 40.
    out->assign(size_t(n + 24) / 8 * 8, '\0');
    int written = 0;
    const unsigned char none = 0;
    cipher->Encrypt(n > 0 ? reinterpret_cast<const unsigned char*>(printed.data()) : &none, n, key,
                    reinterpret_cast<unsigned char*>(out->data()), &written);
    // The reported length must lie within the buffer before resize cuts off the unused tail.
    if (written <= 0 || size_t(written) > out->size()) {
        return false;
    }
    out->resize(size_t(written));
    return true;
}

// Each level takes the first matching child and never goes back: if the first a has no b, a later
// a that has one is not tried. With create, elements linked for earlier pieces remain when a later
// piece is refused, which is why FindForWrite checks the path beforehand.
TiXmlElement* FindTXMLElement(TiXmlNode* document, const std::vector<TXMLPathPiece>& pieces,
                              bool create) {
    TiXmlNode* current = document;
    for (const TXMLPathPiece& piece : pieces) {
        TiXmlElement* found = nullptr;
        for (TiXmlElement* e = current->FirstChildElement(); e != nullptr;
             e = e->NextSiblingElement()) {
            if (MatchesPiece(e, piece)) {
                found = e;
                break;
            }
        }
        if (found == nullptr) {
            if (!create) {
                return nullptr;
            }
            std::string name, filterName, filterValue;
            if (!IsXmlName(piece.name) || !QvUtf16ToUtf8(piece.name, &name)) {
                return nullptr;
            }
            // Owned here until linked, so the early return below frees it.
            auto element = std::make_unique<TiXmlElement>(name.c_str());
            if (piece.hasFilter) {
                if (!IsXmlName(piece.filterName) || !QvUtf16ToUtf8(piece.filterName, &filterName) ||
                    !QvUtf16ToUtf8(piece.filterValue, &filterValue)) {
                    return nullptr;
                }
                // Carrying the filter as an attribute lets the same path find this element next
                // time instead of adding another.
                element->SetAttribute(filterName.c_str(), filterValue.c_str());
            }
            found = current->LinkEndChild(element.release())->ToElement();
        }
        current = found;
    }
    // With no pieces, current is still the document node, which is no element, so the result is
    // null.
    return current != nullptr ? current->ToElement() : nullptr;
}

namespace {

// Creation must not leave half a path behind when a later piece is refused:
// check every piece that might be created before touching the document.
bool PathCanBeCreated(const std::vector<TXMLPathPiece>& pieces) {
    // An empty path names no element to create. The tests below mirror those in FindTXMLElement
    // and must change together with them.
    if (pieces.empty()) {
        return false;
    }
    std::string scratch;
    for (const TXMLPathPiece& piece : pieces) {
        if (!IsXmlName(piece.name) || !QvUtf16ToUtf8(piece.name, &scratch)) {
            return false;
        }
        if (piece.hasFilter &&
            (!IsXmlName(piece.filterName) || !QvUtf16ToUtf8(piece.filterName, &scratch) ||
             !QvUtf16ToUtf8(piece.filterValue, &scratch))) {
            return false;
        }
    }
    return true;
}

TiXmlElement* FindForRead(TiXmlDocument* document, const char16_t* path) {
    std::vector<TXMLPathPiece> pieces;
    if (document == nullptr || !ParseTXMLPath(path, &pieces)) {
        return nullptr;
    }
    return FindTXMLElement(document, pieces, false);
}

TiXmlElement* FindForWrite(TiXmlDocument* document, const char16_t* path) {
    std::vector<TXMLPathPiece> pieces;
    if (document == nullptr || !ParseTXMLPath(path, &pieces)) {
        return nullptr;
    }
    // Looking first lets a write reach an existing element even if its name would be refused for
    // creation.
    TiXmlElement* existing = FindTXMLElement(document, pieces, false);
    if (existing != nullptr) {
        return existing;
    }
    return PathCanBeCreated(pieces) ? FindTXMLElement(document, pieces, true) : nullptr;
}

}  // namespace

// An element without children gives false rather than an empty string, and so does one whose first
// child is a comment or another element.
bool ReadTXMLText(TiXmlDocument* document, const char16_t* path, std::u16string* out) {
    TiXmlElement* element = FindForRead(document, path);
    if (element == nullptr || element->FirstChild() == nullptr) {
        return false;
    }
    TiXmlText* text = element->FirstChild()->ToText();
    return text != nullptr && ToUtf16(text->Value(), out);
}

bool ReadTXMLAttribute(TiXmlDocument* document, const char16_t* path, const char16_t* attribute,
                       std::u16string* out) {
    std::string name;
    if (!ToUtf8(attribute, &name)) {
        return false;
    }
    TiXmlElement* element = FindForRead(document, path);
    if (element == nullptr) {
        return false;
    }
    // Unlike the path, the attribute name must match in case.
    const char* value = element->Attribute(name.c_str());
    return value != nullptr && ToUtf16(value, out);
}

bool WriteTXMLText(TiXmlDocument* document, const char16_t* path, const char16_t* value) {
    std::string text;
    if (!ToUtf8(value, &text)) {
        return false;
    }
    // The parser drops a text of blanks only, so it could never be read back.
    if (!text.empty() && text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return false;
    }
    // This may add elements, so every check of the value has to come before it. An empty value on
    // a missing path still creates the element.
    TiXmlElement* element = FindForWrite(document, path);
    if (element == nullptr) {
        return false;
    }
    for (TiXmlNode* child = element->FirstChild(); child != nullptr; child = child->NextSibling()) {
        if (child->ToText() != nullptr) {
            element->RemoveChild(child);
            // RemoveChild frees the node, so the loop must not go on to read its sibling.
            break;
        }
    }
    if (!text.empty()) {
        // First, so that reads (which look at the first child) see it.
        TiXmlText node(text.c_str());
        if (element->FirstChild() != nullptr) {
            // Both insert calls store a copy, so the local node may go out of scope.
            element->InsertBeforeChild(element->FirstChild(), node);
        } else {
            element->InsertEndChild(node);
        }
    }
    return true;
}

bool WriteTXMLAttribute(TiXmlDocument* document, const char16_t* path, const char16_t* attribute,
                        const char16_t* value) {
    std::string name, text;
    // The null test comes first because IsXmlName builds a string from the pointer. Nothing in the
    // document has been touched if any of these fail.
    if (attribute == nullptr || !IsXmlName(attribute) || !ToUtf8(attribute, &name) ||
        !ToUtf8(value, &text)) {
        return false;
    }
    TiXmlElement* element = FindForWrite(document, path);
    if (element == nullptr) {
        return false;
    }
    // Replaces the value of an attribute spelled exactly like this, or adds one.
    element->SetAttribute(name.c_str(), text.c_str());
    return true;
}

}  // namespace Qorva
