// CTXMLConfig (component 1431): settings in enciphered XML files of one
// configuration directory (see runtime/i_txml_config.h for the operations;
// the file format and the document operations are in txml_document.h).
//
// Files are enciphered under the key given to Open. Parsed documents are
// cached per file argument (exact, case-sensitive) and never reloaded. A
// missing file is created with the XML declaration only; an empty or
// unreadable one gives no document and is tried again on the next access. A
// file that did not decipher or parse answers reads, but writes to it fail
// and leave it untouched.
//
// Single-threaded use by the owner; the string results live in two buffers
// shared by every instance (one for GetString, one for GetAttrString).
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/txml_document.h"
#include "runtime/component.h"
#include "runtime/i_symmetry_crypt.h"
#include "runtime/i_txml_config.h"
#include "runtime/log_help.h"

namespace Qorva {

constexpr int kTXMLMaxDirectoryChars = MAX_PATH;  // terminator included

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
