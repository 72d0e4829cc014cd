// The XML parser component on hostile texts: SetDocText, then a walk over
// every element (FindElem / IntoElem / OutOfElem) reading its name, text and
// every attribute by index and by name, a walk over every node in document
// order, saved positions, printing, removal, and the bytes again as XML
// fragments added to the document.
// The text sits in an exact-size buffer, so a read past its terminator is
// caught.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/symmetry_crypt.h"
#include "config/txml_parser.h"
#include "runtime/registry.h"

namespace {

using namespace Qorva;

ITinyXMLParser* Parser() {
    static ITinyXMLParser* parser = [] {
        RegisterComponentFactory(TXMLParserComponentID, TComponentFactory<CTXMLParser>);
        LibraryAttach(nullptr);
        return static_cast<ITinyXMLParser*>(CreateComponent(TXMLParserComponentID, 361));
    }();
    return parser;
}

// Small buffers on purpose: values are cut to fit.
constexpr int kNameChars = 24;
constexpr int kValueChars = 40;

void ReadMain(ITinyXMLParser* xml) {
    char16_t text[kValueChars];
    char16_t name[kNameChars];
    xml->GetTagName(text, kValueChars);
    xml->GetData(text, kValueChars);
    xml->GetElemText(text, kValueChars);
    for (int i = 0; xml->GetAttribName(i, name, kNameChars); ++i) {
        xml->GetAttrib(name, text, kValueChars);
    }
    xml->GetAttrib(u"count", text, kValueChars);
    while (xml->FindChildElem(nullptr)) {
        xml->GetChildTagName(text, kValueChars);
        xml->GetChildData(text, kValueChars);
        xml->GetChildAttrib(u"host", text, kValueChars);
    }
    xml->ResetChildPos();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) {
        return 0;
    }
    std::vector<char> text(data, data + size);
    text.push_back(0);  // exact size, terminator included
    ITinyXMLParser* xml = Parser();
    if (!xml->SetDocText(text.data())) {
        if (xml->IsWellFormed()) {
            __builtin_trap();  // a failed parse leaves no document
        }
        return 0;
    }

    // Every element, depth first. Each element is entered once, so the walk
    // ends; the bound only guards against a position bug.
    int depth = 0;
    long steps = 0;
    bool removable = false;
    while (++steps < 1000000) {
        if (xml->FindElem(nullptr)) {
            ReadMain(xml);
            if (steps == 3) {
                xml->SavePos(u"third");
            }
            removable = true;
            if (!xml->IntoElem()) {
                __builtin_trap();  // main is an element
            }
            ++depth;
            continue;
        }
        if (depth == 0) {
            break;
        }
        if (!xml->OutOfElem()) {
            __builtin_trap();
        }
        --depth;
    }

    // Every node in document order, of each type.
    for (int type : {1, 2, 8, 16, 32, 64}) {
        xml->ResetPos();
        for (int n = 0; n < 100000 && xml->FindNode(type) == type; ++n) {
            char16_t value[kValueChars];
            xml->GetTagName(value, kValueChars);
            xml->GetData(value, kValueChars);
            xml->GetNodeType();
        }
    }

    std::vector<char16_t> printed(size * 2 + 64);
    xml->GetDoc(printed.data(), int(printed.size()));

    // Removing what a saved position points into, then restoring it.
    xml->ResetPos();
    if (removable && xml->FindElem(nullptr)) {
        xml->RemoveElem();
    }
    if (xml->RestorePos(u"third")) {
        ReadMain(xml);
    }
    // The same bytes as a fragment under the first element, and as a
    // fragment that replaces the document.
    std::u16string wide;  // each byte a character (Latin-1)
    for (size_t i = 0; i < size; ++i) {
        wide += char16_t(data[i]);
    }
    xml->ResetPos();
    if (xml->FindElem(nullptr)) {
        xml->AddChildSubDoc(wide.c_str());
        xml->GetSubDoc(printed.data(), int(printed.size()));
    }
    xml->ResetPos();
    xml->InsertSubDoc(wide.c_str());
    xml->GetDoc(printed.data(), int(printed.size()));
    xml->SetDocText("");  // the document goes before the next input
    return 0;
}
