// The configuration loader on hostile files: the bytes are deciphered (when
// the first byte is odd) or taken as the text, parsed, and read along a set
// of paths; then a value is written, the document printed, parsed again and
// the value read back. The nesting measure must never say less than the
// parser really nests (checked on every input the parser can take safely).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_key.h"
#include "config/symmetry_crypt.h"
#include "config/txml_document.h"
#include "config/txml_nesting.h"
#include "runtime/registry.h"

namespace {

using namespace Qorva;

ISymmetryCrypt* Cipher() {
    static ISymmetryCrypt* cipher = [] {
        RegisterComponentFactory(SymmetryCryptComponentID, TComponentFactory<CSymmetryCrypt>);
        LibraryAttach(nullptr);
        return static_cast<ISymmetryCrypt*>(CreateComponent(SymmetryCryptComponentID, 361));
    }();
    return cipher;
}

const unsigned char* Key() {
    static unsigned char key[kConfigKeySize];
    static bool made = QvKeyFromText(kConfigKeyDefault, key, nullptr);
    (void)made;
    return key;
}

int ActualDepth(const TiXmlNode* node) {
    // Iterative: the document may be deep.
    int depth = 0, maxDepth = 0;
    const TiXmlNode* n = node->FirstChild();
    while (n != nullptr) {
        if (n->ToElement() != nullptr) {
            maxDepth = std::max(maxDepth, depth + 1);
        }
        if (n->FirstChild() != nullptr) {
            n = n->FirstChild();
            ++depth;
            continue;
        }
        while (n != nullptr && n->NextSibling() == nullptr) {
            n = n->Parent();
            --depth;
            if (n == node) {
                n = nullptr;
            }
        }
        if (n != nullptr) {
            n = n->NextSibling();
        }
    }
    return maxDepth;
}

const char16_t* const kPaths[] = {
    u"Service\\id", u"timeout",      u"IsUTF8",     u"Server[id=3]\\Port",
    u"a\\b\\c",     u"\\\\r\\\\",    u"x[=]",       u"EnterTipsServer",
    u"a[b]",        u"Server[ID=3]", u"r\\a\\a\\a", u"[id=1]",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) {
        return 0;
    }
    const bool enciphered = (data[0] & 1) != 0;
    std::vector<unsigned char> file(data + 1, data + size);  // exact size
    const unsigned char* key = enciphered ? Key() : nullptr;

    // Differential check of the nesting measure on the plain text, in the
    // same padded buffer the loader hands the parser.
    if (!enciphered) {
        std::vector<char> text(file.size() + 8, 0);
        std::memcpy(text.data(), file.data(), file.size());
        const int measured = TXMLScanNestingDepth(text.data(), text.size(), 1 << 30);
        TiXmlDocument raw;
        raw.Parse(text.data());  // small inputs: shallow enough for this stack
        if (measured >= 0 && ActualDepth(&raw) > measured) {
            std::abort();
        }
    }

    bool intact = true;
    std::unique_ptr<TiXmlDocument> document =
        ParseTXMLBytes(file.data(), file.size(), key, Cipher(), &intact);
    if (!document) {
        return 0;
    }
    std::u16string value;
    for (const char16_t* path : kPaths) {
        ReadTXMLText(document.get(), path, &value);
        ReadTXMLAttribute(document.get(), path, u"id", &value);
        ReadTXMLAttribute(document.get(), path, u"time_timeout", &value);
    }

    // Write, print, parse again, read back.
    const char16_t kValue[] = u"v<&>\"'\u00e9\u4e2d";
    if (WriteTXMLText(document.get(), u"Fuzz\\Item[id=7]", kValue) &&
        WriteTXMLAttribute(document.get(), u"Fuzz\\Item[id=7]", u"note", kValue)) {
        // The printer may refuse a document that would not read back the
        // same; what it does write must.
        std::string printed;
        if (!PrintTXMLDocument(*document, key, Cipher(), &printed)) {
            return 0;
        }
        bool again = true;
        auto reloaded = ParseTXMLBytes(reinterpret_cast<const unsigned char*>(printed.data()),
                                       printed.size(), key, Cipher(), &again);
        if (!reloaded) {
            std::abort();
        }
        // A document that parsed cleanly must come back with the value.
        if (intact && again) {
            if (!ReadTXMLAttribute(reloaded.get(), u"Fuzz\\Item[id=7]", u"note", &value) ||
                value != kValue) {
                std::abort();
            }
        }
    }
    return 0;
}
