// ITXMLConfig (component 1431): settings in enciphered XML files of one
// configuration directory, addressed by file name, a "\"-separated element
// path (a piece may carry a filter: Server[id=3]) and optionally an attribute.
// Reads fall back to the caller's default. Needs no other header, so a host
// can compile against it.
#pragma once
#include "qorva_component.h"

namespace Qorva {

class ITXMLConfig : public IComponent {
public:
    // Slot 8: uses `directory` (relative: to the host executable's directory)
    // and enciphers with the first 16 bytes of key (null: plain files). May be
    // called again; the document cache is kept. Non-zero on success.
    virtual int Open(const char16_t* directory, const unsigned char* key, int keyLength) = 0;

    // Slots 9-14: the text of the element at path, or the value of its
    // attribute, as an int (decimal digits, 0 when none), a double, or a string.
    // A missing file is created; anything missing gives the default. A string
    // result lives in a buffer shared by all calls of the same operation.
    virtual int GetInt(const char16_t* file, const char16_t* path, int defaultValue) = 0;
    virtual double GetFloat(const char16_t* file, const char16_t* path, double defaultValue) = 0;
    virtual const char16_t* GetString(const char16_t* file, const char16_t* path,
                                      const char16_t* defaultValue) = 0;
    virtual int GetAttrInt(const char16_t* file, const char16_t* path, const char16_t* attribute,
                           int defaultValue) = 0;
    virtual double GetAttrFloat(const char16_t* file, const char16_t* path,
                                const char16_t* attribute, double defaultValue) = 0;
    virtual const char16_t* GetAttrString(const char16_t* file, const char16_t* path,
                                          const char16_t* attribute,
                                          const char16_t* defaultValue) = 0;

    // Slots 15-20: set the text or attribute, creating the elements of the
    // path, and save the file. 1 saved, 0 failed.
    virtual int SetInt(const char16_t* file, const char16_t* path, int value) = 0;
    virtual int SetFloat(const char16_t* file, const char16_t* path, double value) = 0;
    virtual int SetString(const char16_t* file, const char16_t* path, const char16_t* value) = 0;
    virtual int SetAttrInt(const char16_t* file, const char16_t* path, const char16_t* attribute,
                           int value) = 0;
    virtual int SetAttrFloat(const char16_t* file, const char16_t* path, const char16_t* attribute,
                             double value) = 0;
    virtual int SetAttrString(const char16_t* file, const char16_t* path, const char16_t* attribute,
                              const char16_t* value) = 0;

protected:
    ~ITXMLConfig() = default;
};

}  // namespace Qorva
