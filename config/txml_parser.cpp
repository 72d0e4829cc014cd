#include "config/txml_parser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "config/config_key.h"
#include "config/txml_nesting.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/module.h"
#include "platform/wstring.h"
#include "runtime/i_symmetry_crypt.h"

namespace Qorva {
namespace {

// The parser may step up to three bytes past a terminator; the zero padding
// behind every text handed to it keeps those reads inside the buffer.
constexpr size_t kTextPadding = 8;
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// No exception leaves an operation of the component.
template <class R, class F>
R Guarded(R failure, F&& body) noexcept {
    // Running out of memory, or the bad_alloc thrown by Link and AddFragment, becomes the failure
    // value here. Nothing is rolled back, so changes the body made before the throw remain.
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

template <class F>
void GuardedVoid(F&& body) noexcept {
    // The caller gets no sign of a failure except through the output: PrintNode empties the buffer
    // before it prints, so an exception during printing leaves an empty string there.
    try {
        body();
    } catch (...) {
    }
}

bool StartsWithBom(const char* text, size_t length) {
    return length >= 3 && std::memcmp(text, kUtf8Bom, 3) == 0;
}

// Digits and the minus sign are ASCII, so widening char by char is exact: -12 becomes u"-12". The
// integer overloads pass the result as a temporary, which lives until the called method has
// returned.
std::u16string Decimal(int value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// TinyXML's own file reading turns CR LF and lone CR into LF before parsing.
void NormalizeLineEnds(std::string* text) {
    // Compacts in place: out never runs ahead of i, so no unread byte is overwritten. The six
    // characters a, CR, LF, b, CR, c become the five characters a, LF, b, LF, c.
    size_t out = 0;
    for (size_t i = 0; i < text->size(); ++i) {
        char c = (*text)[i];
        if (c == '\r') {
            c = '\n';
            if (i + 1 < text->size() && (*text)[i + 1] == '\n') {
                ++i;
            }
        }
        (*text)[out++] = c;
    }
    text->resize(out);
}

// Whole file, refused above the size limit (devices report size 0 and read
// as empty). false when the file cannot be opened or read.
bool ReadFileBytes(const std::u16string& path, std::string* out) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD sizeHigh = 0;
    // The low half alone cannot describe a file of 4 GB or more, so a nonzero high half is refused
    // as well as a size above the limit.
    const DWORD size = GetFileSize(file, &sizeHigh);
    if (size == INVALID_FILE_SIZE || sizeHigh != 0 || size > kTXMLParserMaxFileSize) {
        CloseHandle(file);
        return false;
    }
    out->assign(size, '\0');
    DWORD read = 0;
    // An empty file skips ReadFile and succeeds with an empty string; the parse then rejects it. A
    // read that returns fewer bytes than the size taken before counts as a failure, so a truncated
    // text is not parsed.
    const BOOL ok = size == 0 || ReadFile(file, out->data(), size, &read, nullptr);
    CloseHandle(file);
    if (!ok || read != size) {
        out->clear();
        return false;
    }
    return true;
}

// Parses `length` bytes (up to the first zero byte) into a new document; null
// when the text is empty, nested too deep or not well-formed.
std::unique_ptr<TiXmlDocument> ParseDocument(const char* text, size_t length) {
    // Cutting at the first zero makes the copy below hold text followed only by zeros, as the
    // depth scan requires. A text of 5 bytes gives a buffer of 13.
    length = strnlen(text, length);
    std::vector<char> buffer(length + kTextPadding, 0);
    std::memcpy(buffer.data(), text, length);
    // This has to come before Parse, which recurses per element level; checking the finished tree
    // would be too late to protect the stack.
    if (!TXMLNestingWithin(buffer.data(), buffer.size(), kTXMLParserMaxDepth)) {
        return nullptr;
    }
    auto document = std::make_unique<TiXmlDocument>();
    document->Parse(buffer.data());
    if (document->Error()) {
        return nullptr;
    }
    return document;
}

// A node counts as inside itself, and null is inside nothing. It climbs Parent() links, so it must
// run while the nodes are still alive.
bool IsInside(const TiXmlNode* node, const TiXmlNode* root) {
    for (; node != nullptr; node = node->Parent()) {
        if (node == root) {
            return true;
        }
    }
    return false;
}

// Preorder step without recursion: first child, else the next sibling of the node or of its
// nearest ancestor that has one. In <a><b/></a><c/> the step from b climbs to a and returns c;
// from c it climbs past the document and returns null.
TiXmlNode* NextInDocumentOrder(TiXmlNode* node) {
    if (node->FirstChild() != nullptr) {
        return node->FirstChild();
    }
    while (node != nullptr && node->NextSibling() == nullptr) {
        node = node->Parent();
    }
    return node != nullptr ? node->NextSibling() : nullptr;
}

// Type code of a node for FindNode (and the codes AddNode makes).
int NodeCode(const TiXmlNode* node) {
    // Finer than GetNodeType: CDATA is told apart from text and unknown markup from elements. The
    // 0 for the document matches none of the node kinds listed above it.
    switch (node->Type()) {
        case TiXmlNode::TINYXML_ELEMENT:
            return kXmlNodeElement;
        case TiXmlNode::TINYXML_TEXT:
            return node->ToText()->CDATA() ? kXmlNodeCData : kXmlNodeText;
        case TiXmlNode::TINYXML_DECLARATION:
            return kXmlNodeDeclaration;
        case TiXmlNode::TINYXML_COMMENT:
            return kXmlNodeComment;
        case TiXmlNode::TINYXML_UNKNOWN:
            return kXmlNodeUnknown;
        default:
            return 0;  // the document itself
    }
}

// TinyXML keeps markup it does not interpret, such as a DOCTYPE, as an unknown node. RemoveElem
// accepts those too, in line with GetNodeType, which reports them as elements.
bool IsElementLike(const TiXmlNode* node) {
    return node->Type() == TiXmlNode::TINYXML_ELEMENT || node->Type() == TiXmlNode::TINYXML_UNKNOWN;
}

std::string Print(const TiXmlNode* node) {
    TiXmlPrinter printer;  // four spaces of indentation, "\n" line breaks
    node->Accept(&printer);
    return printer.Str();
}

}  // namespace

// ---- documents ----

void CTXMLParser::ClearSavedPositions() {
    for (auto& bucket : m_savedPos) {
        bucket.clear();
    }
}

// The pointers are dropped before the assignment frees the old tree. Passing null leaves the
// parser without a document, a state in which finds fail and IsWellFormed returns 0.
void CTXMLParser::ReplaceDocument(std::unique_ptr<TiXmlDocument> document) {
    ClearSavedPositions();
    m_parent = m_main = m_child = nullptr;
    m_document = std::move(document);
}

// Used by the adding methods, so a document can be built from nothing, also after a failed load.
// Creating one goes through ReplaceDocument and therefore resets the cursor.
TiXmlDocument* CTXMLParser::Document() {
    if (!m_document) {
        ReplaceDocument(std::make_unique<TiXmlDocument>());
    }
    return m_document.get();
}

// utf8Mode is 1 or 0 to force the conversion mode and negative to detect it. On failure the
// previous document is gone as well and m_bUTF8 keeps its value.
int CTXMLParser::ParseText(const char* text, size_t length, int utf8Mode) {
    std::unique_ptr<TiXmlDocument> document = ParseDocument(text, length);
    const bool parsed = document != nullptr;
    ReplaceDocument(std::move(document));
    if (!parsed) {
        return 0;
    }
    // In detection the byte order mark alone decides; the encoding named in an XML declaration is
    // not consulted here. A text without the mark is converted as ANSI.
    m_bUTF8 = utf8Mode >= 0 ? utf8Mode : (StartsWithBom(text, length) ? 1 : 0);
    return 1;
}

int CTXMLParser::LoadPlain(const std::u16string& path) {
    std::string bytes;
    if (!ReadFileBytes(path, &bytes)) {
        ReplaceDocument(nullptr);
        return 0;
    }
    NormalizeLineEnds(&bytes);
    return ParseText(bytes.data(), bytes.size(), -1);
}

// Deciphers the whole file in memory and parses the result. Every early exit drops the current
// document, so a failed load does not leave the old one in place. Line ends are not normalized on
// this path, unlike in LoadPlain.
int CTXMLParser::LoadEnciphered(const std::u16string& path) {
    TQorvaPtr<ISymmetryCrypt> cipher;
    std::string bytes;
    if (!cipher.CreateInstance(SymmetryCryptComponentID) || !ReadFileBytes(path, &bytes)) {
        ReplaceDocument(nullptr);
        return 0;
    }
    unsigned char key[kConfigKeySize];
    std::string error;
    if (!QvReadXmlzKey(key, &error)) {
        LogError(u"[CTXMLParser::Load] %hs; %s is not read", error.c_str(), path.c_str());
        ReplaceDocument(nullptr);
        return 0;
    }
    // Twice the length, zero-filled: the plaintext is always terminated.
    std::vector<unsigned char> plain(bytes.size() * 2 + kTextPadding, 0);
    // The capacity passed on leaves out the padding: a file of 16 bytes gets a buffer of 40 and a
    // capacity of 32. Twice the file size has to fit in an int, which matters when
    // kTXMLParserMaxFileSize is raised.
    int capacity = int(bytes.size() * 2);
    if (!bytes.empty()) {
        // A message that does not decipher leaves what it could; the parse
        // decides whether that is a document.
        cipher->Decrypt(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()),
                        key, plain.data(), &capacity);
    }
    std::fill(std::begin(key), std::end(key), 0);
    // The length covers the whole doubled area, not the number of bytes deciphered; ParseDocument
    // stops at the first zero, which the zero fill supplies.
    return ParseText(reinterpret_cast<const char*>(plain.data()), bytes.size() * 2, -1);
}

int CTXMLParser::SetDocText(const char* text) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        if (text == nullptr) {
            ReplaceDocument(nullptr);
            return 0;
        }
        return ParseText(text, std::strlen(text), -1);
    });
}

int CTXMLParser::Load(const char16_t* path) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        std::u16string full;
        if (path == nullptr || !QvResolveModulePath(path, &full)) {
            ReplaceDocument(nullptr);
            return 0;
        }
        char16_t extension[16];
        if (GetExtension(path, extension, 16) && EqualsNoCase(extension, u"xmlz")) {
            return LoadEnciphered(full);
        }
        if (FileExists(full.c_str(), 1)) {
            return LoadPlain(full);
        }
        int result = 0;
        if (full.size() + 1 <= size_t(kTXMLParserMaxPath)) {
            result = LoadEnciphered(full + u"z");
        }
        if (!result) {
            ReplaceDocument(std::make_unique<TiXmlDocument>());
        }
        return result;
    });
}

int CTXMLParser::SetDoc(const char16_t* text) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        m_bUTF8 = 1;
        std::string utf8;
        if (text == nullptr || !WideToUtf8(text, &utf8)) {
            ReplaceDocument(nullptr);
            return 0;
        }
        return ParseText(utf8.data(), utf8.size(), 1);
    });
}

int CTXMLParser::IsWellFormed() {
    _CallStackCounter guard(this);
    return m_document ? 1 : 0;
}

// ---- conversions ----

bool CTXMLParser::ToDocument(const char16_t* text, std::string* out) {
    // Names and values going into the tree must use the document's own encoding, because ToWide
    // later reads them back by the same flag. Null fails here, which spares most callers a check
    // of their own.
    return text != nullptr && (m_bUTF8 ? WideToUtf8(text, out) : WideToAnsi(text, out));
}

bool CTXMLParser::ToWide(const std::string& text, std::u16string* out) {
    return m_bUTF8 ? Utf8ToWide(std::string_view(text), out)
                   : AnsiToWide(std::string_view(text), out);
}

// Text that does not fit is cut and still returns 1, so the caller cannot tell a shortened value
// by the result. A failed conversion gives an empty string and 0.
int CTXMLParser::CopyOut(const std::string& text, char16_t* out, int size) {
    if (out == nullptr || size <= 0) {
        return 0;
    }
    std::u16string wide;
    if (!ToWide(text, &wide)) {
        out[0] = 0;
        return 0;
    }
    // One place is kept for the terminator. With size 4 and "ab" followed by a surrogate pair, n
    // starts at 3, the third unit is a high half, and the result is "ab".
    size_t n = std::min(wide.size(), size_t(size) - 1);
    // Never cut between the halves of a surrogate pair.
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) {
        --n;
    }
    std::copy_n(wide.data(), n, out);
    out[n] = 0;
    return 1;
}

// Counterpart of CopyOut for printed XML, where a cut text would be malformed: if QvCopyTextW
// fails, the output is emptied and 0 returned instead of part of the text.
int CTXMLParser::CopyWhole(const std::string& text, char16_t* out, int size) {
    if (out == nullptr || size <= 0) {
        return 0;
    }
    std::u16string wide;
    if (!ToWide(text, &wide) || !QvCopyTextW(out, size, wide.c_str())) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

// ---- moving ----

TiXmlElement* CTXMLParser::FindSibling(TiXmlNode* container, TiXmlNode* after,
                                       const char16_t* name) {
    // The search starts behind `after` and never wraps round; the container matters only when
    // `after` is null. This is what lets repeated FindElem calls walk the siblings.
    TiXmlNode* node = after != nullptr ? after->NextSibling()
                                       : (container != nullptr ? container->FirstChild() : nullptr);
    std::u16string wide;
    for (; node != nullptr; node = node->NextSibling()) {
        TiXmlElement* element = node->ToElement();
        if (element == nullptr) {
            continue;
        }
        if (name == nullptr) {
            return element;
        }
        // Tag names are compared without regard to case, whereas Attribute looks names up in
        // TinyXML, which is case-sensitive. An element whose name cannot be converted is skipped.
        if (ToWide(element->ValueStr(), &wide) && lstrcmpiW(wide.c_str(), name) == 0) {
            return element;
        }
    }
    return nullptr;
}

int CTXMLParser::FindElem(const char16_t* name) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        if (!m_document) {
            return 0;
        }
        TiXmlNode* container = m_parent != nullptr ? m_parent : m_document.get();
        TiXmlElement* found = FindSibling(container, m_main, name);
        if (found == nullptr) {
            return 0;
        }
        m_main = found;
        m_parent = found->Parent();
        m_child = nullptr;
        return 1;
    });
}

int CTXMLParser::FindChildElem(const char16_t* name) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        if (!m_document || (m_main == nullptr && !FindElem(nullptr))) {
            return 0;
        }
        TiXmlElement* found = FindSibling(m_main, m_child, name);
        if (found == nullptr) {
            return 0;
        }
        m_child = found;
        return 1;
    });
}

int CTXMLParser::IntoElem() {
    _CallStackCounter guard(this);
    if (m_main == nullptr || m_main->ToElement() == nullptr) {
        return 0;
    }
    m_parent = m_main;
    m_main = m_child;
    m_child = nullptr;
    return 1;
}

int CTXMLParser::OutOfElem() {
    _CallStackCounter guard(this);
    if (m_parent == nullptr) {
        return 0;
    }
    m_child = m_main;
    m_main = m_parent;
    m_parent = m_parent->Parent();
    return 1;
}

void CTXMLParser::ResetChildPos() {
    _CallStackCounter guard(this);
    m_child = nullptr;
}

void CTXMLParser::ResetMainPos() {
    _CallStackCounter guard(this);
    m_main = m_child = nullptr;
}

void CTXMLParser::ResetPos() {
    _CallStackCounter guard(this);
    m_parent = m_main = m_child = nullptr;
}

// ---- reading ----

int CTXMLParser::TagName(TiXmlNode* node, bool child, char16_t* out, int size) {
    // Emptied first so that a caller who ignores the result reads an empty string rather than old
    // buffer contents. Data and Attribute do the same.
    if (out != nullptr && size > 0) {
        out[0] = 0;
    }
    if (node == nullptr) {
        return 0;
    }
    switch (node->Type()) {
        case TiXmlNode::TINYXML_COMMENT:
            return CopyOut("#comment", out, size);
        case TiXmlNode::TINYXML_TEXT:
            // CDATA is named separately only for the child position; at the main position it is
            // reported as #text.
            return CopyOut(child && node->ToText()->CDATA() ? "#cdata-section" : "#text", out,
                           size);
        default:
            return CopyOut(node->ValueStr(), out, size);
    }
}

int CTXMLParser::Data(TiXmlNode* node, char16_t* out, int size) {
    if (out != nullptr && size > 0) {
        out[0] = 0;
    }
    if (node == nullptr) {
        return 0;
    }
    switch (node->Type()) {
        case TiXmlNode::TINYXML_ELEMENT: {
            // Only the first child is looked at, and it must be text or CDATA. <a>x<b/></a> yields
            // x, but <a><b/>x</a> returns 0.
            TiXmlNode* first = node->FirstChild();
            if (first == nullptr || first->ToText() == nullptr) {
                return 0;
            }
            return CopyOut(first->ValueStr(), out, size);
        }
        case TiXmlNode::TINYXML_COMMENT:
        case TiXmlNode::TINYXML_TEXT:
        case TiXmlNode::TINYXML_DECLARATION:
            return CopyOut(node->ValueStr(), out, size);
        default:
            return 0;
    }
}

int CTXMLParser::Attribute(TiXmlNode* node, const char16_t* name, char16_t* out, int size) {
    if (out != nullptr && size > 0) {
        out[0] = 0;
    }
    TiXmlElement* element = node != nullptr ? node->ToElement() : nullptr;
    std::string narrow;
    if (element == nullptr || !ToDocument(name, &narrow)) {
        return 0;
    }
    const std::string* value = element->Attribute(narrow);
    // A missing attribute returns 0 and an attribute with an empty value returns 1; the buffer is
    // empty in both cases.
    return value != nullptr ? CopyOut(*value, out, size) : 0;
}

int CTXMLParser::GetTagName(char16_t* out, int size) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return TagName(m_main, false, out, size); });
}

int CTXMLParser::GetChildTagName(char16_t* out, int size) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return TagName(m_child, true, out, size); });
}

int CTXMLParser::GetData(char16_t* out, int size) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return Data(m_main, out, size); });
}

int CTXMLParser::GetChildData(char16_t* out, int size) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return Data(m_child, out, size); });
}

int CTXMLParser::GetElemText(char16_t* out, int size) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        if (m_main == nullptr || m_main->ToElement() == nullptr) {
            if (out != nullptr && size > 0) {
                out[0] = 0;
            }
            return 0;
        }
        return Data(m_main, out, size);
    });
}

int CTXMLParser::GetAttrib(const char16_t* name, char16_t* out, int size) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return Attribute(m_main, name, out, size); });
}

int CTXMLParser::GetChildAttrib(const char16_t* name, char16_t* out, int size) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return Attribute(m_child, name, out, size); });
}

int CTXMLParser::GetAttribName(int index, char16_t* out, int size) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        if (out != nullptr && size > 0) {
            out[0] = 0;
        }
        TiXmlElement* element = m_main != nullptr ? m_main->ToElement() : nullptr;
        if (element == nullptr || index < 0) {
            return 0;
        }
        const TiXmlAttribute* attribute = element->FirstAttribute();
        for (int i = 0; attribute != nullptr && i < index; ++i) {
            attribute = attribute->Next();
        }
        return attribute != nullptr ? CopyOut(attribute->NameTStr(), out, size) : 0;
    });
}

int CTXMLParser::FindNode(int type) {
    _CallStackCounter guard(this);
    return Guarded(-1, [&] {
        if (!m_document) {
            return -1;
        }
        const int wanted = type == 128 ? kXmlNodeElement : type;
        TiXmlNode* node =
            m_main != nullptr ? NextInDocumentOrder(m_main) : m_document->FirstChild();
        for (; node != nullptr; node = NextInDocumentOrder(node)) {
            if (NodeCode(node) == wanted) {
                m_main = node;
                m_parent = node->Parent();
                m_child = nullptr;
                return wanted;
            }
        }
        return -1;
    });
}

int CTXMLParser::GetNodeType() {
    _CallStackCounter guard(this);
    if (m_main == nullptr) {
        return 0;
    }
    switch (m_main->Type()) {
        case TiXmlNode::TINYXML_ELEMENT:
        case TiXmlNode::TINYXML_UNKNOWN:
            return kXmlNodeElement;
        case TiXmlNode::TINYXML_TEXT:
            return kXmlNodeText;
        case TiXmlNode::TINYXML_COMMENT:
            return kXmlNodeComment;
        default:
            return kXmlNodeDeclaration;  // a declaration or the document
    }
}

// ---- saved positions ----

int CTXMLParser::BucketOf(const char16_t* name) {
    // Sums the bytes of the converted name, so "ab" and "ba" both give 195 and share a bucket;
    // SavePos and RestorePos therefore compare full names. A name that cannot be converted goes to
    // bucket 0.
    std::string narrow;
    if (!ToDocument(name, &narrow)) {
        return 0;
    }
    unsigned sum = 0;
    for (unsigned char c : narrow) {
        sum += c;
    }
    return int(sum % kTXMLParserBuckets);
}

int CTXMLParser::SavePos(const char16_t* name) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        if (name == nullptr) {
            return 0;
        }
        SavedPosition entry{name, m_parent, Slot::Parent};
        if (m_child != nullptr) {
            entry.node = m_child;
            entry.slot = Slot::Child;
        } else if (m_main != nullptr) {
            entry.node = m_main;
            entry.slot = Slot::Main;
        }
        auto& bucket = m_savedPos[BucketOf(name)];
        for (SavedPosition& saved : bucket) {
            if (saved.name == entry.name) {
                saved = std::move(entry);
                return 1;
            }
        }
        bucket.push_back(std::move(entry));
        return 1;
    });
}

int CTXMLParser::RestorePos(const char16_t* name) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        if (name == nullptr) {
            return 0;
        }
        for (const SavedPosition& saved : m_savedPos[BucketOf(name)]) {
            if (saved.name != name) {
                continue;
            }
            TiXmlNode* node = saved.node;
            switch (saved.slot) {
                case Slot::Child:
                    m_child = node;
                    m_main = node != nullptr ? node->Parent() : nullptr;
                    m_parent = m_main != nullptr ? m_main->Parent() : nullptr;
                    break;
                case Slot::Main:
                    m_child = nullptr;
                    m_main = node;
                    m_parent = node != nullptr ? node->Parent() : nullptr;
                    break;
                case Slot::Parent:
                    m_child = m_main = nullptr;
                    m_parent = node;
                    break;
            }
            return 1;
        }
        return 0;
    });
}

int CTXMLParser::Reserved31() {
    _CallStackCounter guard(this);
    return 0;
}

void CTXMLParser::Reserved32(int) {
    _CallStackCounter guard(this);
}

void CTXMLParser::Reserved68() {
    _CallStackCounter guard(this);
}

// ---- printing ----

int CTXMLParser::Save(const char16_t* path) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        std::u16string full;
        if (!m_document || path == nullptr || !QvResolveModulePath(path, &full)) {
            return 0;
        }
        // The mark makes the file read back in the mode it was written in.
        const std::string printed =
            (m_bUTF8 ? std::string(kUtf8Bom) : "") + Print(m_document.get());
        return QvWriteWholeFileAtomic(full.c_str(), printed.data(), printed.size()) ? 1 : 0;
    });
}

// Shared by the three Get...Doc methods, which return nothing: no node, a failed conversion or a
// failed copy all show as an empty string.
void CTXMLParser::PrintNode(const TiXmlNode* node, char16_t* out, int size) {
    if (out == nullptr || size <= 0) {
        return;
    }
    out[0] = 0;
    if (node != nullptr) {
        CopyWhole(Print(node), out, size);
    }
}

void CTXMLParser::GetDoc(char16_t* out, int size) {
    _CallStackCounter guard(this);
    GuardedVoid([&] { PrintNode(m_document.get(), out, size); });
}

void CTXMLParser::GetSubDoc(char16_t* out, int size) {
    _CallStackCounter guard(this);
    GuardedVoid([&] { PrintNode(m_main, out, size); });
}

void CTXMLParser::GetChildSubDoc(char16_t* out, int size) {
    _CallStackCounter guard(this);
    GuardedVoid([&] { PrintNode(m_child, out, size); });
}

// ---- adding ----

TiXmlNode* CTXMLParser::Link(TiXmlNode* container, std::unique_ptr<TiXmlNode> node, bool first) {
    // In an empty container there is nothing to insert before, so the node is appended. Callers
    // must go on with the returned pointer, since on insertion the node they passed in is
    // destroyed.
    TiXmlNode* before = first ? container->FirstChild() : nullptr;
    // TinyXML inserts a copy before a sibling; the original goes.
    TiXmlNode* linked = before != nullptr ? container->InsertBeforeChild(before, *node)
                                          : container->LinkEndChild(node.release());
    if (linked == nullptr) {
        throw std::bad_alloc();
    }
    return linked;
}

// Common body of the element methods, steered by flags: kUnderMain adds to m_main and moves
// m_child, otherwise the element goes into m_parent or the document and becomes m_main. AddElem a,
// IntoElem, AddElem b, OutOfElem builds <a><b/></a> and ends with main a and child b.
int CTXMLParser::AddElement(const char16_t* name, const char16_t* text, int flags) {
    const bool underMain = (flags & kUnderMain) != 0;
    TiXmlDocument* document = Document();
    TiXmlNode* container = underMain ? m_main : (m_parent != nullptr ? m_parent : document);
    // Only elements and the document may hold the new element; a comment or text at the main
    // position is refused. The check comes before any change to the tree.
    if (container == nullptr ||
        (container->ToElement() == nullptr && container->ToDocument() == nullptr)) {
        return 0;
    }
    std::string narrowName, narrowText;
    // A null or empty name is replaced by a single space. Null text and empty text both give an
    // element without a text child.
    if (!ToDocument(name != nullptr && name[0] != 0 ? name : u" ", &narrowName) ||
        (text != nullptr && !ToDocument(text, &narrowText))) {
        return 0;
    }
    auto element = std::make_unique<TiXmlElement>(narrowName);
    if (!narrowText.empty()) {
        auto content = std::make_unique<TiXmlText>(narrowText);
        content->SetCDATA(flags == kXmlElemCData);
        element->LinkEndChild(content.release());
    }
    // The insert form of AddElem goes first only beside an existing main.
    const bool first = (flags & kInsertFirst) != 0 && (underMain || m_main != nullptr);
    // Without kInsertFirst the element goes to the end of the container, not directly behind
    // m_main.
    TiXmlNode* linked = Link(container, std::move(element), first);
    if (underMain) {
        m_child = linked;
    } else {
        m_main = linked;
        m_parent = container;
        m_child = nullptr;
    }
    return 1;
}

int CTXMLParser::AddElem(const char16_t* name, int value, int flags) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AddElement(name, Decimal(value).c_str(), flags); });
}

int CTXMLParser::AddElem(const char16_t* name, const char16_t* text, int flags) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AddElement(name, text, flags); });
}

int CTXMLParser::InsertElem(const char16_t* name, int value, int flags) {
    _CallStackCounter guard(this);
    return Guarded(0,
                   [&] { return AddElement(name, Decimal(value).c_str(), flags | kInsertFirst); });
}

int CTXMLParser::InsertElem(const char16_t* name, const char16_t* text, int flags) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AddElement(name, text, flags | kInsertFirst); });
}

int CTXMLParser::AddChildElem(const char16_t* name, int value, int flags) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AddElement(name, Decimal(value).c_str(), flags | kUnderMain); });
}

int CTXMLParser::AddChildElem(const char16_t* name, const char16_t* text, int flags) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AddElement(name, text, flags | kUnderMain); });
}

int CTXMLParser::InsertChildElem(const char16_t* name, int value, int flags) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        return AddElement(name, Decimal(value).c_str(), flags | kUnderMain | kInsertFirst);
    });
}

int CTXMLParser::InsertChildElem(const char16_t* name, const char16_t* text, int flags) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AddElement(name, text, flags | kUnderMain | kInsertFirst); });
}

int CTXMLParser::SetAttribute(TiXmlNode* node, const char16_t* name, const char16_t* value) {
    TiXmlElement* element = node != nullptr ? node->ToElement() : nullptr;
    std::string narrowName, narrowValue;
    if (element == nullptr || name == nullptr || name[0] == 0 || !ToDocument(name, &narrowName) ||
        !ToDocument(value, &narrowValue)) {
        return 0;
    }
    element->SetAttribute(narrowName, narrowValue);
    return 1;
}

int CTXMLParser::SetAttrib(const char16_t* name, int value) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return SetAttribute(m_main, name, Decimal(value).c_str()); });
}

int CTXMLParser::SetAttrib(const char16_t* name, const char16_t* value) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return SetAttribute(m_main, name, value); });
}

int CTXMLParser::SetChildAttrib(const char16_t* name, int value) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return SetAttribute(m_child, name, Decimal(value).c_str()); });
}

int CTXMLParser::SetChildAttrib(const char16_t* name, const char16_t* value) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return SetAttribute(m_child, name, value); });
}

int CTXMLParser::SetAttrib2(const char16_t* name, int value) {
    return SetAttrib(name, value);
}

int CTXMLParser::SetAttrib2(const char16_t* name, const char16_t* value) {
    return SetAttrib(name, value);
}

int CTXMLParser::SetChildAttrib2(const char16_t* name, int value) {
    return SetChildAttrib(name, value);
}

int CTXMLParser::SetChildAttrib2(const char16_t* name, const char16_t* value) {
    return SetChildAttrib(name, value);
}

// Parses the text as a document of its own and copies its top-level nodes into the tree.
// Conversion and parsing come first, so malformed text returns 0 and leaves the document and
// cursor unchanged.
int CTXMLParser::AddFragment(const char16_t* text, bool first, bool underMain) {
    std::string narrow;
    if (!ToDocument(text, &narrow)) {
        return 0;
    }
    std::unique_ptr<TiXmlDocument> fragment = ParseDocument(narrow.data(), narrow.size());
    if (!fragment) {
        return 0;
    }
    if (underMain && (m_main == nullptr || m_main->ToElement() == nullptr)) {
        underMain = first = false;  // as AddSubDoc
    }
    TiXmlNode* container = underMain ? m_main : m_parent;
    // The document node counts as no parent element too. In this case the old tree, the saved
    // positions and the cursor are all discarded, not just added to.
    if (container == nullptr || container->ToElement() == nullptr) {
        // Without a parent element the fragment becomes the document.
        ReplaceDocument(std::move(fragment));
        m_parent = m_document.get();
        m_main = m_document->FirstChild();
        return 1;
    }
    // The anchor is taken once and stays fixed, which keeps the fragment's order: inserting
    // <p/><q/> before x gives p, q, x. Looking up the first child again each time would reverse
    // them.
    TiXmlNode* before = first ? container->FirstChild() : nullptr;
    for (const TiXmlNode* node = fragment->FirstChild(); node != nullptr;
         node = node->NextSibling()) {
        TiXmlNode* added = before != nullptr ? container->InsertBeforeChild(before, *node)
                                             : container->LinkEndChild(node->Clone());
        if (added == nullptr) {
            throw std::bad_alloc();
        }
    }
    if (underMain) {
        m_child = m_main->FirstChild();
    } else {
        // The position goes to the container's first child, which after an append can be a node
        // that was there before.
        m_main = container->FirstChild();
        m_child = nullptr;
    }
    return 1;
}

int CTXMLParser::AddSubDoc(const char16_t* text) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AddFragment(text, false, false); });
}

int CTXMLParser::InsertSubDoc(const char16_t* text) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AddFragment(text, true, false); });
}

int CTXMLParser::AddChildSubDoc(const char16_t* text) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AddFragment(text, true, true); });
}

int CTXMLParser::InsertChildSubDoc(const char16_t* text) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AddFragment(text, true, true); });
}

// For an element the text is its name; for the other types it is the content. Types 4 and 123
// return 1 without touching the document or the cursor, and a type not listed returns 0.
int CTXMLParser::AddTypedNode(int type, const char16_t* text, bool first) {
    if (type == kXmlNodeElement || type == 128) {
        return AddElement(text, nullptr, first ? kInsertFirst : 0);
    }
    if (type == 4 || type == 123) {
        return 1;  // accepted, nothing to make
    }
    std::string narrow;
    if (!ToDocument(text != nullptr ? text : u"", &narrow)) {
        return 0;
    }
    std::unique_ptr<TiXmlNode> node;
    switch (type) {
        case kXmlNodeText:
        case kXmlNodeCData: {
            auto content = std::make_unique<TiXmlText>(narrow);
            content->SetCDATA(type == kXmlNodeCData);
            node = std::move(content);
            break;
        }
        case kXmlNodeDeclaration:
            // The text is passed as the version; encoding and standalone stay empty.
            node = std::make_unique<TiXmlDeclaration>(narrow, "", "");
            break;
        case kXmlNodeComment: {
            auto comment = std::make_unique<TiXmlComment>();
            comment->SetValue(narrow);
            node = std::move(comment);
            break;
        }
        case kXmlNodeUnknown: {
            auto unknown = std::make_unique<TiXmlUnknown>();
            unknown->SetValue(narrow);
            node = std::move(unknown);
            break;
        }
        default:
            return 0;
    }
    TiXmlNode* container = m_parent != nullptr ? m_parent : Document();
    // As in AddElement, insertion goes first only when a main position exists; otherwise the node
    // is appended. Like an added element, it becomes the new m_main.
    m_main = Link(container, std::move(node), first && m_main != nullptr);
    m_parent = container;
    m_child = nullptr;
    return 1;
}

int CTXMLParser::AddNode(int type, const char16_t* text) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AddTypedNode(type, text, false); });
}

int CTXMLParser::InsertNode(int type, const char16_t* text) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AddTypedNode(type, text, true); });
}

// ---- removing, renaming, texts ----

void CTXMLParser::Unlink(TiXmlNode* node) {
    // Saved positions inside the removed subtree would point at freed nodes.
    for (auto& bucket : m_savedPos) {
        // The node must have a parent, which the callers see to. All pointers are checked before
        // RemoveChild, because IsInside reads the nodes and RemoveChild deletes them. Saved
        // positions with a null node survive.
        bucket.erase(std::remove_if(
                         bucket.begin(), bucket.end(),
                         [node](const SavedPosition& saved) { return IsInside(saved.node, node); }),
                     bucket.end());
    }
    for (TiXmlNode** position : {&m_parent, &m_main, &m_child}) {
        if (IsInside(*position, node)) {
            *position = nullptr;
        }
    }
    node->Parent()->RemoveChild(node);
}

int CTXMLParser::RemoveElem() {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        if (m_main == nullptr || !IsElementLike(m_main)) {
            return 0;
        }
        TiXmlNode* previous = m_main->PreviousSibling();
        Unlink(m_main);
        m_main = previous;
        m_child = nullptr;
        return 1;
    });
}

int CTXMLParser::RemoveChildElem() {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        if (m_child == nullptr || m_child->ToElement() == nullptr) {
            return 0;
        }
        TiXmlNode* previous = m_child->PreviousSibling();
        Unlink(m_child);
        m_child = previous;
        return 1;
    });
}

int CTXMLParser::RemoveNode() {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        if (m_main == nullptr || m_main->Parent() == nullptr) {
            return 0;  // nothing, or the document itself
        }
        TiXmlNode* previous = m_main->PreviousSibling();
        Unlink(m_main);
        m_main = previous;
        m_child = nullptr;
        return 1;
    });
}

int CTXMLParser::SetElemName(const char16_t* name) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        std::string narrow;
        if (m_main == nullptr || m_main->ToElement() == nullptr || IsBlank(name) ||
            !ToDocument(name, &narrow)) {
            return 0;
        }
        m_main->SetValue(narrow);
        return 1;
    });
}

int CTXMLParser::AppendText(TiXmlNode* node, const char16_t* text) {
    std::string narrow;
    if (node == nullptr || !ToDocument(text, &narrow)) {
        return 0;
    }
    // Appends a text node and replaces nothing; the parent takes ownership of it. An element that
    // already holds "1" keeps it as first child, and Data goes on returning that one.
    node->LinkEndChild(new TiXmlText(narrow));
    return 1;
}

int CTXMLParser::SetData(int value) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return SetData(Decimal(value).c_str()); });
}

int CTXMLParser::SetData(const char16_t* text) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        return m_main != nullptr && m_main->ToElement() != nullptr ? AppendText(m_main, text) : 0;
    });
}

int CTXMLParser::SetChildData(int value) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return SetChildData(Decimal(value).c_str()); });
}

int CTXMLParser::SetChildData(const char16_t* text) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] {
        return m_child != nullptr && m_child->ToElement() != nullptr ? AppendText(m_child, text)
                                                                     : 0;
    });
}

int CTXMLParser::SetNodeText(const char16_t* text) {
    _CallStackCounter guard(this);
    return Guarded(0, [&] { return AppendText(m_main, text); });
}

void CTXMLParser::FinalRelease() {}

}  // namespace Qorva
