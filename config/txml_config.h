// CTXMLConfig (component 1431): settings in enciphered XML files of one
// configuration directory (see runtime/i_txml_config.h for the operations).
//
// A file is its XML text (UTF-8), enciphered as one message with the cipher
// of component 64 under the first 16 bytes of the key given to Open; without
// a key it is the plain text. Parsed documents are cached per file argument
// (exact, case-sensitive) and never reloaded. A missing file is created with
// the XML declaration only; an empty or unreadable one gives no document and
// is tried again on the next access.
//
// A file that does not decipher with the key, or is not well-formed XML,
// still answers reads from whatever could be parsed, but writes to it fail
// and leave it untouched: saving the fragment would destroy the file.
// Documents nested deeper than kTXMLMaxDepth are not parsed at all (the XML
// library recurses once per level), and paths have at most that many pieces.
//
// Single-threaded use by the owner; the string results live in two buffers
// shared by every instance (one for GetString, one for GetAttrString).
#pragma once
#include <tinyxml.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/txml_nesting.h"
#include "runtime/component.h"
#include "runtime/i_symmetry_crypt.h"
#include "runtime/i_txml_config.h"
#include "runtime/log_help.h"

namespace Qorva {

constexpr int kTXMLMaxDepth = 256;
constexpr size_t kTXMLMaxFileSize = 64u << 20;    // larger files are not read
constexpr int kTXMLMaxDirectoryChars = MAX_PATH;  // terminator included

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

class CTXMLConfig : public TComponentImpl<ITXMLConfig, CTXMLConfig, TXMLConfigComponentID, 1, 0>,
                    public TLogHelp<ITXMLConfig> {
public:
    CTXMLConfig();
    ~CTXMLConfig() override;

    int Open(const char16_t* directory, const unsigned char* key, int keyLength) override;
    int GetInt(const char16_t* file, const char16_t* path, int defaultValue) override;
    double GetFloat(const char16_t* file, const char16_t* path, double defaultValue) override;
    const char16_t* GetString(const char16_t* file, const char16_t* path,
                              const char16_t* defaultValue) override;
    int GetAttrInt(const char16_t* file, const char16_t* path, const char16_t* attribute,
                   int defaultValue) override;
    double GetAttrFloat(const char16_t* file, const char16_t* path, const char16_t* attribute,
                        double defaultValue) override;
    const char16_t* GetAttrString(const char16_t* file, const char16_t* path,
                                  const char16_t* attribute, const char16_t* defaultValue) override;
    int SetInt(const char16_t* file, const char16_t* path, int value) override;
    int SetFloat(const char16_t* file, const char16_t* path, double value) override;
    int SetString(const char16_t* file, const char16_t* path, const char16_t* value) override;
    int SetAttrInt(const char16_t* file, const char16_t* path, const char16_t* attribute,
                   int value) override;
    int SetAttrFloat(const char16_t* file, const char16_t* path, const char16_t* attribute,
                     double value) override;
    int SetAttrString(const char16_t* file, const char16_t* path, const char16_t* attribute,
                      const char16_t* value) override;

protected:
    void FinalRelease() override;

private:
    struct CachedDocument {
        std::unique_ptr<TiXmlDocument> document;
        bool writable = true;  // false when the file did not decipher or parse
    };

    CachedDocument* GetDocument(const char16_t* file);
    bool FullFileName(const char16_t* file, std::u16string* out) const;
    bool LoadFile(const std::u16string& fullName, CachedDocument* out);
    bool SaveFile(const std::u16string& fullName, const TiXmlDocument& document);
    ISymmetryCrypt* Cipher();
    const unsigned char* Key() const { return m_hasKey ? m_key.data() : nullptr; }

    bool ReadText(const char16_t* file, const char16_t* path, std::u16string* out);
    bool ReadAttribute(const char16_t* file, const char16_t* path, const char16_t* attribute,
                       std::u16string* out);
    int WriteText(const char16_t* file, const char16_t* path, const char16_t* value);
    int WriteAttribute(const char16_t* file, const char16_t* path, const char16_t* attribute,
                       const char16_t* value);

    bool m_opened = false;
    std::u16string m_directory;
    bool m_hasKey = false;
    std::vector<unsigned char> m_key;  // at least 16 bytes when set
    std::map<std::u16string, CachedDocument> m_documents;
    TQorvaPtr<ISymmetryCrypt> m_cipher;
};

}  // namespace Qorva
