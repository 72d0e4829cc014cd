// CTXMLParser (component 1121): the positional XML parser over TinyXML (see
// runtime/i_tinyxml_parser.h for the operations).
//
// Files: a path whose extension is "xmlz" (ignoring case and surrounding
// spaces) is enciphered with the cipher of component 64 under the key of the
// setting QORVA_XMLZ_KEY (config/config_key.h); any other existing path is
// plain XML; a missing one is tried as the enciphered file with "z" appended
// and, when that fails too, leaves an empty document. Relative paths are
// taken relative to the module directory. Files above kTXMLParserMaxFileSize
// and texts nested deeper than kTXMLParserMaxDepth (TinyXML recurses once per
// level) are refused. Save writes the printed document (after EF BB BF in
// UTF-8 mode, so it reads back in the same mode) through a temporary file.
//
// Encoding: UTF-8 mode is 1 for a text or file that begins with EF BB BF and
// for SetDoc, else 0 (the system ANSI code page); names and values cross the
// interface converted accordingly. A value that does not convert reads as
// failed (0, out empty).
//
// Positions are nodes of the document; removing a node drops every position
// and saved position inside it. Single-threaded use by the owner.
#pragma once
#include <tinyxml.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "runtime/component.h"
#include "runtime/helpers/charset_converter.h"
#include "runtime/helpers/file_operator.h"
#include "runtime/helpers/string_manipulate.h"
#include "runtime/i_tinyxml_parser.h"
#include "runtime/log_help.h"

namespace Qorva {

constexpr int kTXMLParserMaxDepth = 256;
constexpr size_t kTXMLParserMaxFileSize = 64u << 20;
constexpr int kTXMLParserMaxPath = 259;  // the "z" fallback path, in characters
constexpr int kTXMLParserBuckets = 7;    // saved positions

class CTXMLParser : public TComponentImpl<ITinyXMLParser, CTXMLParser, TXMLParserComponentID, 1, 0>,
                    public FileOperator<CTXMLParser>,
                    public StringManipulate<CTXMLParser>,
                    public CharsetConverter<CTXMLParser>,
                    public TLogHelp<ITinyXMLParser> {
public:
    CTXMLParser() = default;
    ~CTXMLParser() override = default;

    int SetDocText(const char* text) override;
    int Load(const char16_t* path) override;
    int SetDoc(const char16_t* text) override;
    int IsWellFormed() override;
    int FindElem(const char16_t* name) override;
    int FindChildElem(const char16_t* name) override;
    int IntoElem() override;
    int OutOfElem() override;
    void ResetChildPos() override;
    void ResetMainPos() override;
    void ResetPos() override;
    int GetTagName(char16_t* out, int size) override;
    int GetChildTagName(char16_t* out, int size) override;
    int GetData(char16_t* out, int size) override;
    int GetChildData(char16_t* out, int size) override;
    int GetElemText(char16_t* out, int size) override;
    int GetAttrib(const char16_t* name, char16_t* out, int size) override;
    int GetChildAttrib(const char16_t* name, char16_t* out, int size) override;
    int GetAttribName(int index, char16_t* out, int size) override;
    int FindNode(int type) override;
    int GetNodeType() override;
    int SavePos(const char16_t* name) override;
    int RestorePos(const char16_t* name) override;
    int Reserved31() override;
    void Reserved32(int value) override;
    int Save(const char16_t* path) override;
    void GetDoc(char16_t* out, int size) override;
    int AddElem(const char16_t* name, int value, int flags) override;
    int AddElem(const char16_t* name, const char16_t* text, int flags) override;
    int InsertElem(const char16_t* name, int value, int flags) override;
    int InsertElem(const char16_t* name, const char16_t* text, int flags) override;
    int AddChildElem(const char16_t* name, int value, int flags) override;
    int AddChildElem(const char16_t* name, const char16_t* text, int flags) override;
    int InsertChildElem(const char16_t* name, int value, int flags) override;
    int InsertChildElem(const char16_t* name, const char16_t* text, int flags) override;
    int SetAttrib(const char16_t* name, int value) override;
    int SetAttrib(const char16_t* name, const char16_t* value) override;
    int SetChildAttrib(const char16_t* name, int value) override;
    int SetChildAttrib(const char16_t* name, const char16_t* value) override;
    int AddSubDoc(const char16_t* text) override;
    int InsertSubDoc(const char16_t* text) override;
    void GetSubDoc(char16_t* out, int size) override;
    int AddChildSubDoc(const char16_t* text) override;
    int InsertChildSubDoc(const char16_t* text) override;
    void GetChildSubDoc(char16_t* out, int size) override;
    int AddNode(int type, const char16_t* text) override;
    int InsertNode(int type, const char16_t* text) override;
    int RemoveElem() override;
    int RemoveChildElem() override;
    int RemoveNode() override;
    int SetElemName(const char16_t* name) override;
    int SetAttrib2(const char16_t* name, int value) override;
    int SetAttrib2(const char16_t* name, const char16_t* value) override;
    int SetChildAttrib2(const char16_t* name, int value) override;
    int SetChildAttrib2(const char16_t* name, const char16_t* value) override;
    int SetData(int value) override;
    int SetData(const char16_t* text) override;
    int SetChildData(int value) override;
    int SetChildData(const char16_t* text) override;
    int SetNodeText(const char16_t* text) override;
    void Reserved68() override;

protected:
    void FinalRelease() override;

private:
    enum class Slot { Parent, Main, Child };
    struct SavedPosition {
        std::u16string name;
        TiXmlNode* node;
        Slot slot;
    };

    // Element flags of the shared add path: first instead of last, under main.
    static constexpr int kInsertFirst = 0x2000;
    static constexpr int kUnderMain = 0x4000;

    int ParseText(const char* text, size_t length, int utf8Mode);
    int LoadPlain(const std::u16string& path);
    int LoadEnciphered(const std::u16string& path);
    void ReplaceDocument(std::unique_ptr<TiXmlDocument> document);
    TiXmlDocument* Document();

    TiXmlElement* FindSibling(TiXmlNode* container, TiXmlNode* after, const char16_t* name);
    int CopyOut(const std::string& text, char16_t* out, int size);
    int CopyWhole(const std::string& text, char16_t* out, int size);
    bool ToDocument(const char16_t* text, std::string* out);
    bool ToWide(const std::string& text, std::u16string* out);

    int TagName(TiXmlNode* node, bool child, char16_t* out, int size);
    int Data(TiXmlNode* node, char16_t* out, int size);
    int Attribute(TiXmlNode* node, const char16_t* name, char16_t* out, int size);
    int SetAttribute(TiXmlNode* node, const char16_t* name, const char16_t* value);
    void PrintNode(const TiXmlNode* node, char16_t* out, int size);

    int AddElement(const char16_t* name, const char16_t* text, int flags);
    int AddFragment(const char16_t* text, bool first, bool underMain);
    int AddTypedNode(int type, const char16_t* text, bool first);
    TiXmlNode* Link(TiXmlNode* container, std::unique_ptr<TiXmlNode> node, bool first);
    int AppendText(TiXmlNode* node, const char16_t* text);
    void Unlink(TiXmlNode* node);

    int BucketOf(const char16_t* name);
    void ClearSavedPositions();

    std::unique_ptr<TiXmlDocument> m_document;
    TiXmlNode* m_parent = nullptr;
    TiXmlNode* m_main = nullptr;
    TiXmlNode* m_child = nullptr;
    int m_bUTF8 = 1;
    std::vector<SavedPosition> m_savedPos[kTXMLParserBuckets];
};

}  // namespace Qorva
