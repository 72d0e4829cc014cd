#include "config/txml_config.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "config/tea_cipher.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/wstring.h"

namespace Qorva {
namespace {

// The value's text as an int the way _wtoi reads it, and as a double the way
// wcstod does, independent of the process locale.
double ParseDouble(const std::u16string& text) {
    std::string narrow;
    // Text that does not convert gives 0.0, not the caller's default.
    if (!QvUtf16ToUtf8(text, &narrow)) {
        return 0.0;
    }
#if defined(_WIN32)
    // Created once and kept for the life of the process. In the "C" locale "1.5" is one and a half
    // even where the process locale expects a comma; if creation fails, strtod follows the process
    // locale.
    static _locale_t cLocale = _create_locale(LC_ALL, "C");
    if (cLocale == nullptr) {
        return std::strtod(narrow.c_str(), nullptr);
    }
    return _strtod_l(narrow.c_str(), nullptr, cLocale);
#else
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    if (cLocale == nullptr) {
        return std::strtod(narrow.c_str(), nullptr);
    }
    return strtod_l(narrow.c_str(), nullptr, cLocale);
#endif
}

std::u16string FormatInt(int value) {
    // Enough for INT_MIN, whose text has 11 characters. to_chars writes no terminator, so
    // result.ptr marks the end.
    char buf[16];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::u16string(buf, result.ptr);
}

// "%f": six decimals, a "." whatever the locale.
std::u16string FormatDouble(double value) {
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // is 317 characters.
    char buf[400];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc()) {
        return u"0.000000";
    }
    return std::u16string(buf, result.ptr);
}

// The string results stay where they are until the next call of the same
// operation. A longer value needs a new block; the old ones are kept so a
// pointer handed out earlier never dangles.
class CSharedText {
public:
    const char16_t* Set(const std::u16string& value) {
        // Counts the terminator, so even an empty value needs 1 and the first call allocates;
        // m_blocks.back() below relies on that.
        const size_t need = value.size() + 1;
        if (need > m_capacity) {
            size_t capacity = m_capacity == 0 ? 256 : m_capacity;
            // Doubles from 256: a value of 300 characters needs 301 and gets a block of 512.
            while (capacity < need) {
                capacity *= 2;
            }
            m_blocks.push_back(std::make_unique<char16_t[]>(capacity));
            m_capacity = capacity;
        }
        char16_t* block = m_blocks.back().get();
        // A value that fits overwrites the previous result in place, so callers must copy what
        // they want to keep.
        std::memcpy(block, value.data(), value.size() * sizeof(char16_t));
        block[value.size()] = 0;
        return block;
    }

private:
    std::vector<std::unique_ptr<char16_t[]>> m_blocks;
    size_t m_capacity = 0;
};

CSharedText g_getStringText;
CSharedText g_getAttrStringText;

bool HasInvalidPathChars(const std::u16string& path) {
    // Colon and separators are not in the set, because full paths such as C:\cfg\a.xml are tested.
    return path.find_first_of(u"<>\"|*?") != std::u16string::npos;
}

}  // namespace

CTXMLConfig::CTXMLConfig() = default;
CTXMLConfig::~CTXMLConfig() = default;

void CTXMLConfig::FinalRelease() {
    // clear() leaves the bytes in the vector's storage, so the key is overwritten first.
    std::fill(m_key.begin(), m_key.end(), 0);
    m_key.clear();
    m_hasKey = false;
    m_documents.clear();
    m_cipher.Release();
}

int CTXMLConfig::Open(const char16_t* directory, const unsigned char* key, int keyLength) {
    try {
        // A null key is accepted and keyLength then ignored; documents are read and printed
        // without key or cipher.
        if (directory == nullptr || (key != nullptr && keyLength < 0)) {
            return 0;
        }
        std::u16string resolved;
        if (!QvResolveModulePath(directory, &resolved, kTXMLMaxDirectoryChars)) {
            // Must be read before another call can change the last error. Only an overlong path is
            // logged.
            if (GetLastError() == ERROR_FILENAME_EXCED_RANGE) {
                LogError(u"[CTXMLConfig::Open] The directory is too long");
            }
            return 0;
        }
        std::vector<unsigned char> newKey;
        if (key != nullptr) {
            // The cipher reads 16 bytes; a shorter key is padded with zeros.
            newKey.assign(std::max<size_t>(size_t(keyLength), kTeaKeySize), 0);
            std::memcpy(newKey.data(), key, size_t(keyLength));
        }
        // Members change only once the new directory and key are both ready, so an Open that fails
        // keeps the earlier ones.
        std::fill(m_key.begin(), m_key.end(), 0);
        m_directory = std::move(resolved);
        m_key = std::move(newKey);
        m_hasKey = key != nullptr;
        m_opened = true;
        return 1;
    } catch (...) {
        return 0;
    }
}

bool CTXMLConfig::FullFileName(const char16_t* file, std::u16string* out) const {
    if (file == nullptr || !m_opened) {
        return false;
    }
    *out = m_directory;
    // Adds a separator only where the directory lacks one: C:\cfg and a.xml give C:\cfg\a.xml.
    if (out->empty() || (out->back() != u'\\' && out->back() != u'/')) {
        *out += u'\\';
    }
    *out += file;
    return true;
}

ISymmetryCrypt* CTXMLConfig::Cipher() {
    // Created on first need and then reused; if it is still empty, the next call tries again.
    if (!m_cipher) {
        m_cipher.CreateInstance(SymmetryCryptComponentID);
    }
    return m_cipher.Get();
}

bool CTXMLConfig::LoadFile(const std::u16string& fullName, CachedDocument* out) {
    // Exactly the size the file has when opened: devices and pipes (size 0)
    // give no document instead of being read without end.
    HANDLE file = CreateFileW(fullName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        LogError(
            u"[CTXMLConfig::LoadFile] %s cannot be read (error %u); its settings read as "
            u"their defaults",
            QvShownPath(fullName.c_str()).c_str(), unsigned(error));
        return false;
    }
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(file, &sizeHigh);
    if (size == INVALID_FILE_SIZE || size == 0 || sizeHigh != 0 || size > kTXMLMaxFileSize) {
        CloseHandle(file);
        if (size == 0) {
            LogError(u"[CTXMLConfig::LoadFile] %s is empty; its settings read as their defaults",
                     QvShownPath(fullName.c_str()).c_str());
        } else if (size != INVALID_FILE_SIZE) {
            LogError(u"[CTXMLConfig::LoadFile] %s is too large to be a configuration file",
                     QvShownPath(fullName.c_str()).c_str());
        }
        return false;
    }
    std::string bytes(size, '\0');
    DWORD read = 0;
    const BOOL ok = ReadFile(file, bytes.data(), size, &read, nullptr);
    CloseHandle(file);
    if (!ok || read != size) {
        return false;
    }
    bool intact = true;
    ISymmetryCrypt* cipher = m_hasKey ? Cipher() : nullptr;
    out->document = ParseTXMLBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size(), Key(), cipher, &intact);
    if (!out->document) {
        return false;
    }
    out->writable = intact;
    if (!intact) {
        LogError(
            u"[CTXMLConfig::LoadFile] %s does not decipher with the key or is not "
            u"well-formed XML; it is read as far as it goes and not written",
            QvShownPath(fullName.c_str()).c_str());
    }
    return true;
}

bool CTXMLConfig::SaveFile(const std::u16string& fullName, const TiXmlDocument& document) {
    std::string bytes;
    // Printed first, so a failure here leaves the disk untouched.
    if (!PrintTXMLDocument(document, Key(), m_hasKey ? Cipher() : nullptr, &bytes)) {
        return false;
    }
    if (GetFileAttributesW(m_directory.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Tested before a directory is made, so a bad file name leaves no empty directory behind.
        if (HasInvalidPathChars(fullName)) {
            return false;
        }
        const size_t cut = fullName.find_last_of(u"\\/");
        if (cut == std::u16string::npos || cut == 0) {
            return false;
        }
        const std::u16string parent = fullName.substr(0, cut);
        // Makes one level only: with C:\cfg missing, a.xml can create C:\cfg, but sub\a.xml fails
        // because CreateDirectoryW does not create the levels above.
        if (GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES &&
            !CreateDirectoryW(parent.c_str(), nullptr)) {
            return false;
        }
    }
    // Through a temporary file and a rename: an interrupted save leaves the
    // old file, never a part of the new one.
    return QvWriteWholeFileAtomic(fullName.c_str(), bytes.data(), bytes.size());
}

CTXMLConfig::CachedDocument* CTXMLConfig::GetDocument(const char16_t* file) {
    if (file == nullptr) {
        return nullptr;
    }
    auto it = m_documents.find(file);
    if (it != m_documents.end()) {
        return &it->second;
    }
    std::u16string fullName;
    if (!FullFileName(file, &fullName)) {
        return nullptr;
    }
    CachedDocument loaded;
    if (GetFileAttributesW(fullName.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (!LoadFile(fullName, &loaded)) {
            return nullptr;
        }
    } else {
        // Made as the format says, but told: a settings file nobody wrote is
        // mostly one that was lost, and every setting then reads as its default.
        LogError(
            u"[CTXMLConfig::GetDocument] %s is missing; it is made empty, and its settings "
            u"read as their defaults",
            QvShownPath(fullName.c_str()).c_str());
        loaded.document = NewTXMLDocument();
        if (!SaveFile(fullName, *loaded.document)) {
            return nullptr;
        }
    }
    return &m_documents.emplace(file, std::move(loaded)).first->second;
}

bool CTXMLConfig::ReadText(const char16_t* file, const char16_t* path, std::u16string* out) {
    CachedDocument* cached = GetDocument(file);
    // False covers both a document that could not be had and a failed lookup; getters answer
    // either with their default.
    return cached != nullptr && ReadTXMLText(cached->document.get(), path, out);
}

bool CTXMLConfig::ReadAttribute(const char16_t* file, const char16_t* path,
                                const char16_t* attribute, std::u16string* out) {
    CachedDocument* cached = GetDocument(file);
    return cached != nullptr && ReadTXMLAttribute(cached->document.get(), path, attribute, out);
}

int CTXMLConfig::WriteText(const char16_t* file, const char16_t* path, const char16_t* value) {
    CachedDocument* cached = GetDocument(file);
    if (cached == nullptr || !cached->writable) {
        return 0;
    }
    std::u16string fullName;
    // The name comes first, so the document stays unchanged if it cannot be built.
    if (!FullFileName(file, &fullName) || !WriteTXMLText(cached->document.get(), path, value)) {
        return 0;
    }
    // Each change rewrites the whole file. The cached document already holds the new value, so
    // reads see it even if this save fails.
    return SaveFile(fullName, *cached->document) ? 1 : 0;
}

int CTXMLConfig::WriteAttribute(const char16_t* file, const char16_t* path,
                                const char16_t* attribute, const char16_t* value) {
    CachedDocument* cached = GetDocument(file);
    if (cached == nullptr || !cached->writable) {
        return 0;
    }
    std::u16string fullName;
    if (!FullFileName(file, &fullName) ||
        !WriteTXMLAttribute(cached->document.get(), path, attribute, value)) {
        return 0;
    }
    return SaveFile(fullName, *cached->document) ? 1 : 0;
}

int CTXMLConfig::GetInt(const char16_t* file, const char16_t* path, int defaultValue) {
    try {
        std::u16string text;
        // The default stands only for a failed read. Text that is there but is no number gives 0,
        // and "12px" gives 12.
        return ReadText(file, path, &text) ? _wtoi(text.c_str()) : defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

double CTXMLConfig::GetFloat(const char16_t* file, const char16_t* path, double defaultValue) {
    try {
        std::u16string text;
        // ParseDouble takes the leading number, so text without one gives 0.0 instead of the
        // default.
        return ReadText(file, path, &text) ? ParseDouble(text) : defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

const char16_t* CTXMLConfig::GetString(const char16_t* file, const char16_t* path,
                                       const char16_t* defaultValue) {
    try {
        std::u16string text;
        // The default comes back as the caller's own pointer, not as a copy in the shared buffer.
        return ReadText(file, path, &text) ? g_getStringText.Set(text) : defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

int CTXMLConfig::GetAttrInt(const char16_t* file, const char16_t* path, const char16_t* attribute,
                            int defaultValue) {
    try {
        std::u16string text;
        return ReadAttribute(file, path, attribute, &text) ? _wtoi(text.c_str()) : defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

double CTXMLConfig::GetAttrFloat(const char16_t* file, const char16_t* path,
                                 const char16_t* attribute, double defaultValue) {
    try {
        std::u16string text;
        return ReadAttribute(file, path, attribute, &text) ? ParseDouble(text) : defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

const char16_t* CTXMLConfig::GetAttrString(const char16_t* file, const char16_t* path,
                                           const char16_t* attribute,
                                           const char16_t* defaultValue) {
    try {
        std::u16string text;
        // A separate buffer from GetString's, so neither call overwrites the other's last result.
        return ReadAttribute(file, path, attribute, &text) ? g_getAttrStringText.Set(text)
                                                           : defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

int CTXMLConfig::SetInt(const char16_t* file, const char16_t* path, int value) {
    try {
        // The temporary string lives until WriteText returns, so c_str() stays valid for the call.
        return WriteText(file, path, FormatInt(value).c_str());
    } catch (...) {
        return 0;
    }
}

int CTXMLConfig::SetFloat(const char16_t* file, const char16_t* path, double value) {
    try {
        // Six decimals are kept: 0.1234567 is stored as 0.123457, and 0.0000001 as 0.000000.
        return WriteText(file, path, FormatDouble(value).c_str());
    } catch (...) {
        return 0;
    }
}

int CTXMLConfig::SetString(const char16_t* file, const char16_t* path, const char16_t* value) {
    try {
        return WriteText(file, path, value);
    } catch (...) {
        return 0;
    }
}

int CTXMLConfig::SetAttrInt(const char16_t* file, const char16_t* path, const char16_t* attribute,
                            int value) {
    try {
        return WriteAttribute(file, path, attribute, FormatInt(value).c_str());
    } catch (...) {
        return 0;
    }
}

int CTXMLConfig::SetAttrFloat(const char16_t* file, const char16_t* path, const char16_t* attribute,
                              double value) {
    try {
        // Rounded to six decimals as in SetFloat, so reading back may give a slightly different
        // number.
        return WriteAttribute(file, path, attribute, FormatDouble(value).c_str());
    } catch (...) {
        return 0;
    }
}

int CTXMLConfig::SetAttrString(const char16_t* file, const char16_t* path,
                               const char16_t* attribute, const char16_t* value) {
    try {
        // No formatting is needed, so the caller's pointer goes straight to the attribute write.
        return WriteAttribute(file, path, attribute, value);
    } catch (...) {
        return 0;
    }
}

}  // namespace Qorva
