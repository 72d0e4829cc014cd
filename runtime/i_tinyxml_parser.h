// ITinyXMLParser (component 1121): positional, cursor-style access to one XML
// document. Three positions walk the tree: parent, main (the current element)
// and child (the current child of main). FindElem moves main among the
// children of parent, IntoElem steps down (parent = main), OutOfElem steps
// back up; reads and writes act on main or on child.
//
//   TQorvaPtr<ITinyXMLParser> xml;
//   if (xml.CreateInstance(TXMLParserComponentID) && xml->Load(path) &&
//       xml->FindElem(u"Server") && xml->IntoElem() && xml->FindElem(u"DirServer"))
//       xml->GetAttrib(u"count", buffer, 32);
//
// Element names are matched ignoring case, attribute names exactly. Texts
// are UTF-16 at the interface; the document holds UTF-8 (UTF-8 mode) or the
// system ANSI code page. Out buffers are (out, size in characters); a value
// is cut to fit and always terminated. Results are 1 success, 0 failure
// (-1 where a node type is expected). Needs no other header, so a host can
// compile against it.
#pragma once
#include "qorva_component.h"

namespace Qorva {

// Node type codes of FindNode, GetNodeType and AddNode.
constexpr int kXmlNodeElement = 1;
constexpr int kXmlNodeText = 2;
constexpr int kXmlNodeCData = 8;
constexpr int kXmlNodeDeclaration = 16;
constexpr int kXmlNodeComment = 32;
constexpr int kXmlNodeUnknown = 64;  // other markup

// AddElem (text form) flags value that makes the text a CDATA section.
constexpr int kXmlElemCData = 1;

class ITinyXMLParser : public IComponent {
public:
    // Slot 8: parses a text in the document's encoding (UTF-8 mode when it
    // begins with EF BB BF, else the ANSI code page); null or malformed text
    // leaves no document. Slot 9: loads a file; "xmlz" files are enciphered;
    // a missing file is tried with "z" appended. Slot 10: parses UTF-16 text
    // as UTF-8. Slot 11: 1 when there is a document.
    virtual int SetDocText(const char* text) = 0;
    virtual int Load(const char16_t* path) = 0;
    virtual int SetDoc(const char16_t* text) = 0;
    virtual int IsWellFormed() = 0;

    // Slots 12-18: moving. FindElem searches forward from after main (or the
    // first child of parent, or of the document); null finds any element. A
    // failed find leaves the positions as they were.
    virtual int FindElem(const char16_t* name) = 0;
    virtual int FindChildElem(const char16_t* name) = 0;
    virtual int IntoElem() = 0;
    virtual int OutOfElem() = 0;
    virtual void ResetChildPos() = 0;
    virtual void ResetMainPos() = 0;
    virtual void ResetPos() = 0;

    // Slots 19-26: reading main or child.
    virtual int GetTagName(char16_t* out, int size) = 0;
    virtual int GetChildTagName(char16_t* out, int size) = 0;
    virtual int GetData(char16_t* out, int size) = 0;
    virtual int GetChildData(char16_t* out, int size) = 0;
    virtual int GetElemText(char16_t* out, int size) = 0;
    virtual int GetAttrib(const char16_t* name, char16_t* out, int size) = 0;
    virtual int GetChildAttrib(const char16_t* name, char16_t* out, int size) = 0;
    virtual int GetAttribName(int index, char16_t* out, int size) = 0;

    // Slot 27: main moves to the next node of the type in document order;
    // its type code or -1. Slot 28: type code of main, 0 without main.
    virtual int FindNode(int type) = 0;
    virtual int GetNodeType() = 0;

    // Slots 29-30: positions saved under a name and restored.
    virtual int SavePos(const char16_t* name) = 0;
    virtual int RestorePos(const char16_t* name) = 0;

    virtual int Reserved31() = 0;            // slot 31: returns 0
    virtual void Reserved32(int value) = 0;  // slot 32: does nothing

    // Slot 33: writes the printed document to the file. Slot 34: the printed
    // document (empty when it does not fit).
    virtual int Save(const char16_t* path) = 0;
    virtual void GetDoc(char16_t* out, int size) = 0;

    // Slots 35-42: a new element with an integer or text content. AddElem:
    // last child of parent (or of the document); InsertElem: first child of
    // parent when there is a main position; both make it main. The child
    // forms work under main and make it child.
    virtual int AddElem(const char16_t* name, int value, int flags) = 0;
    virtual int AddElem(const char16_t* name, const char16_t* text, int flags) = 0;
    virtual int InsertElem(const char16_t* name, int value, int flags) = 0;
    virtual int InsertElem(const char16_t* name, const char16_t* text, int flags) = 0;
    virtual int AddChildElem(const char16_t* name, int value, int flags) = 0;
    virtual int AddChildElem(const char16_t* name, const char16_t* text, int flags) = 0;
    virtual int InsertChildElem(const char16_t* name, int value, int flags) = 0;
    virtual int InsertChildElem(const char16_t* name, const char16_t* text, int flags) = 0;

    // Slots 43-46: attributes of main and of child.
    virtual int SetAttrib(const char16_t* name, int value) = 0;
    virtual int SetAttrib(const char16_t* name, const char16_t* value) = 0;
    virtual int SetChildAttrib(const char16_t* name, int value) = 0;
    virtual int SetChildAttrib(const char16_t* name, const char16_t* value) = 0;

    // Slots 47-52: fragments of XML text. AddSubDoc / InsertSubDoc put the
    // fragment's nodes last / first under parent (without a parent element
    // the fragment replaces the document); the child forms put them before
    // main's first child. The Get forms print main's / child's subtree.
    virtual int AddSubDoc(const char16_t* text) = 0;
    virtual int InsertSubDoc(const char16_t* text) = 0;
    virtual void GetSubDoc(char16_t* out, int size) = 0;
    virtual int AddChildSubDoc(const char16_t* text) = 0;
    virtual int InsertChildSubDoc(const char16_t* text) = 0;
    virtual void GetChildSubDoc(char16_t* out, int size) = 0;

    // Slots 53-54: a node of the type code made from the text, added after /
    // before the current position.
    virtual int AddNode(int type, const char16_t* text) = 0;
    virtual int InsertNode(int type, const char16_t* text) = 0;

    // Slots 55-58: removing and renaming. Saved positions on a removed node
    // are dropped.
    virtual int RemoveElem() = 0;
    virtual int RemoveChildElem() = 0;
    virtual int RemoveNode() = 0;
    virtual int SetElemName(const char16_t* name) = 0;

    // Slots 59-62: second entries of slots 43-46, same behaviour.
    virtual int SetAttrib2(const char16_t* name, int value) = 0;
    virtual int SetAttrib2(const char16_t* name, const char16_t* value) = 0;
    virtual int SetChildAttrib2(const char16_t* name, int value) = 0;
    virtual int SetChildAttrib2(const char16_t* name, const char16_t* value) = 0;

    // Slots 63-67: text appended as a new text child of main or child.
    virtual int SetData(int value) = 0;
    virtual int SetData(const char16_t* text) = 0;
    virtual int SetChildData(int value) = 0;
    virtual int SetChildData(const char16_t* text) = 0;
    virtual int SetNodeText(const char16_t* text) = 0;

    virtual void Reserved68() = 0;  // slot 68: does nothing

protected:
    ~ITinyXMLParser() = default;
};

}  // namespace Qorva
