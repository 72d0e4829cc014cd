#include "platform/ini.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/wstring.h"

QV_PLATFORM_BEGIN

// An INI file is kept as its lines, byte for byte; only the lines a write
// changes are regenerated, so comments, unknown lines, spacing, line ends and
// bytes that are not UTF-8 survive every write.
//
// Lines are classified on their bytes: every character the syntax looks at
// is ASCII, and the lossy UTF-8 reading (invalid bytes as U+FFFD) never joins
// an ASCII byte to a neighbour, so it finds them at the same places. Names
// and values become UTF-16 only when they are compared or returned.

namespace {

// Serialises read-modify-write cycles of this process, so two writers do not
// lose each other's keys.
std::mutex g_iniLock;

struct Line {
    enum Kind { Other, Section, Key };
    std::string raw;  // without the line end
    std::string eol;  // "\n", "\r\n", or "" (or a lone "\r") for a last line without one
    Kind kind = Other;
    std::string name;   // section name or key, trimmed, as the file's bytes
    std::string value;  // key value, trimmed, as the file's bytes
};

struct IniFile {
    std::string bom;
    std::vector<Line> lines;
};

bool IsBlankChar(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string Trim(std::u16string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlankChar(s[b])) {
        ++b;
    }
    while (e > b && IsBlankChar(s[e - 1])) {
        --e;
    }
    return std::u16string(s.substr(b, e - b));
}

std::string_view TrimBytes(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) {
        ++b;
    }
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) {
        --e;
    }
    return s.substr(b, e - b);
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (QvToLowerW(a[i]) != QvToLowerW(b[i])) {
            return false;
        }
    }
    return true;
}

// A name from the file against a wanted one; invalid UTF-8 reads as U+FFFD.
// An ASCII name is its own UTF-16 form, unit by unit.
bool NameIs(std::string_view bytes, std::u16string_view wanted) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return EqualNoCase(QvFromUtf8Lossy(bytes), wanted);
        }
    }
    if (bytes.size() != wanted.size()) {
        return false;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (QvToLowerW(static_cast<char16_t>(bytes[i])) != QvToLowerW(wanted[i])) {
            return false;
        }
    }
    return true;
}

void Classify(Line* line) {
    std::string_view text = TrimBytes(line->raw);
    line->kind = Line::Other;
    if (text.empty() || text[0] == ';' || text[0] == '#') {
        return;  // blank or comment
    }
    if (text[0] == '[') {
        size_t close = text.find(']');
        if (close != std::string_view::npos) {
            line->kind = Line::Section;
            line->name = TrimBytes(text.substr(1, close - 1));
        }
        return;  // "[name" without "]" is kept as an unknown line
    }
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        return;
    }
    std::string_view key = TrimBytes(text.substr(0, eq));
    if (key.empty()) {
        return;
    }
    line->kind = Line::Key;
    line->name = key;
    line->value = TrimBytes(text.substr(eq + 1));
}

IniFile Parse(const std::string& data) {
    IniFile file;
    size_t pos = 0;
    if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        file.bom = data.substr(0, 3);
        pos = 3;
    }
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.raw = data.substr(pos);
            pos = data.size();
        } else {
            line.raw = data.substr(pos, nl - pos);
            line.eol = "\n";
            pos = nl + 1;
        }
        if (!line.raw.empty() && line.raw.back() == '\r') {
            line.raw.pop_back();
            line.eol = line.eol.empty() ? "\r" : "\r\n";
        }
        Classify(&line);
        file.lines.push_back(std::move(line));
    }
    return file;
}

std::string Serialize(const IniFile& file) {
    std::string out = file.bom;
    for (const Line& line : file.lines) {
        out += line.raw;
        out += line.eol;
    }
    return out;
}

// A lone "\r" ends no line when the file is read again: a line written after
// it would join it (and its key would be lost).
bool EndsItsLine(const Line& line) {
    return line.eol == "\n" || line.eol == "\r\n";
}

// The line end new lines get: the file's own, "\n" for a new file.
std::string LineEnd(const IniFile& file) {
    for (const Line& line : file.lines) {
        if (line.eol == "\r\n" || line.eol == "\n") {
            return line.eol;
        }
    }
    return "\n";
}

// Index of the first section header named `section`, or npos.
size_t FindSection(const IniFile& file, std::u16string_view section) {
    for (size_t i = 0; i < file.lines.size(); ++i) {
        if (file.lines[i].kind == Line::Section && NameIs(file.lines[i].name, section)) {
            return i;
        }
    }
    return std::string::npos;
}

// One past the last line of the section whose header is at `header`.
size_t SectionEnd(const IniFile& file, size_t header) {
    size_t i = header + 1;
    while (i < file.lines.size() && file.lines[i].kind != Line::Section) {
        ++i;
    }
    return i;
}

size_t FindKey(const IniFile& file, size_t header, std::u16string_view key) {
    size_t end = SectionEnd(file, header);
    for (size_t i = header + 1; i < end; ++i) {
        if (file.lines[i].kind == Line::Key && NameIs(file.lines[i].name, key)) {
            return i;
        }
    }
    return std::string::npos;
}

// A file as read: its lines and its bytes, which the lines give back
// unchanged.
struct LoadedIni {
    IniFile ini;
    std::string data;
};

// Reads and parses the file; false only when it exists but cannot be read
// (last error set). A missing file is an empty one (*exists false).
bool Load(const std::u16string& path, LoadedIni* out, bool* exists = nullptr) {
    out->ini = IniFile();
    out->data.clear();
    if (exists) {
        *exists = false;
    }
    if (!QvReadWholeFile(path.c_str(), &out->data)) {
        DWORD err = GetLastError();
        out->data.clear();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    }
    if (exists) {
        *exists = true;
    }
    out->ini = Parse(out->data);
    return true;
}

std::u16string Unquote(const std::u16string& value) {
    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0]) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Copies text cut to size-1 and terminated; a surrogate pair is not split.
DWORD CopyCut(const std::u16string& text, LPWSTR out, DWORD size) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) {
        --n;
    }
    for (size_t i = 0; i < n; ++i) {
        out[i] = text[i];
    }
    out[n] = 0;
    return static_cast<DWORD>(n);
}

// Copies a list of names, each terminated, ended by one more terminator. A
// list that does not fit is cut and still ends with two terminators; the
// result is then size-2, as on Windows.
DWORD CopyList(const std::vector<std::u16string>& items, LPWSTR out, DWORD size) {
    std::u16string all;
    for (const auto& item : items) {
        all += item;
        all.push_back(0);
    }
    if (all.size() + 1 <= size) {
        for (size_t i = 0; i < all.size(); ++i) {
            out[i] = all[i];
        }
        out[all.size()] = 0;
        if (all.empty() && size >= 2) {
            out[1] = 0;
        }
        return static_cast<DWORD>(all.size());
    }
    if (size < 2) {
        out[0] = 0;
        return 0;
    }
    for (size_t i = 0; i < size - 2; ++i) {
        out[i] = all[i];
    }
    out[size - 2] = 0;
    out[size - 1] = 0;
    return size - 2;
}

bool HasLineBreak(std::u16string_view s) {
    return s.find(u'\n') != s.npos || s.find(u'\r') != s.npos;
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out,
                               DWORD size, LPCWSTR file) {
    if (!out || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        std::u16string fallback = defaultValue ? defaultValue : u"";
        while (!fallback.empty() && fallback.back() == u' ') {
            fallback.pop_back();  // Windows drops the default's trailing blanks
        }
        if (!file) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return CopyCut(fallback, out, size);
        }
        std::lock_guard<std::mutex> guard(g_iniLock);
        // Relative names live in the module directory; the file layer
        // refuses a path the system does not take.
        std::u16string path;
        LoadedIni loaded;
        if (!QvResolveModulePath(file, &path, std::u16string::npos) || !Load(path, &loaded)) {
            return CopyCut(fallback, out, size);
        }
        const IniFile& ini = loaded.ini;
        if (!section) {
            std::vector<std::u16string> names;
            for (const Line& line : ini.lines) {
                if (line.kind != Line::Section) {
                    continue;
                }
                bool seen = false;
                for (const auto& n : names) {
                    seen = seen || NameIs(line.name, n);
                }
                if (!seen) {
                    names.push_back(QvFromUtf8Lossy(line.name));
                }
            }
            return CopyList(names, out, size);
        }
        std::u16string sectionName = Trim(section);
        size_t header = FindSection(ini, sectionName);
        if (!key) {
            std::vector<std::u16string> keys;
            if (header != std::string::npos) {
                size_t end = SectionEnd(ini, header);
                for (size_t i = header + 1; i < end; ++i) {
                    if (ini.lines[i].kind == Line::Key) {
                        keys.push_back(QvFromUtf8Lossy(ini.lines[i].name));
                    }
                }
            }
            return CopyList(keys, out, size);
        }
        size_t at = header == std::string::npos ? header : FindKey(ini, header, Trim(key));
        if (at == std::string::npos) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return CopyCut(fallback, out, size);
        }
        SetLastError(ERROR_SUCCESS);
        return CopyCut(Unquote(QvFromUtf8Lossy(ini.lines[at].value)), out, size);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        out[0] = 0;
        return 0;
    }
}

BOOL QvReadIniSection(LPCWSTR section, LPCWSTR file, QvIniSection* out) {
    if (!section || !file || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    out->keys.clear();
    out->fileExists = false;
    try {
        std::lock_guard<std::mutex> guard(g_iniLock);
        std::u16string path;
        LoadedIni loaded;
        bool exists = false;
        if (!QvResolveModulePath(file, &path, std::u16string::npos) ||
            !Load(path, &loaded, &exists)) {
            return FALSE;
        }
        out->fileExists = exists;
        const IniFile& ini = loaded.ini;
        const size_t header = FindSection(ini, Trim(section));
        if (header == std::string::npos) {
            return TRUE;
        }
        const size_t end = SectionEnd(ini, header);
        for (size_t i = header + 1; i < end; ++i) {
            const Line& line = ini.lines[i];
            if (line.kind == Line::Key) {
                out->keys.emplace_back(QvFromUtf8Lossy(line.name),
                                       Unquote(QvFromUtf8Lossy(line.value)));
            }
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        out->keys.clear();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

const std::u16string* QvIniSection::Find(LPCWSTR key) const {
    if (!key) {
        return nullptr;
    }
    const std::u16string wanted = Trim(key);
    for (const auto& entry : keys) {
        if (EqualNoCase(entry.first, wanted)) {
            return &entry.second;
        }
    }
    return nullptr;
}

int QvIniSection::Int(LPCWSTR key, int defaultValue) const {
    const std::u16string* value = Find(key);
    if (!value || value->empty()) {
        return defaultValue;
    }
    return _wtoi(value->c_str());
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int defaultValue, LPCWSTR file) {
    if (!section || !key) {
        return static_cast<UINT>(defaultValue);
    }
    WCHAR value[64];
    DWORD n = GetPrivateProfileStringW(section, key, u"", value, 64, file);
    if (n == 0) {
        return static_cast<UINT>(defaultValue);  // missing or empty
    }
    return static_cast<UINT>(_wtoi(value));
}

namespace {

// One requested change, checked and in UTF-8.
struct IniEdit {
    bool deleteSection = false;  // null key
    bool deleteKey = false;      // null value
    std::u16string keyName;
    std::string keyUtf8, valueUtf8;
};

// Checks one change and converts it; false with the last error set.
// Names and values that could not be read back as written, or that would
// start another line, are refused rather than written.
bool PrepareEdit(const std::u16string& sectionName, LPCWSTR key, LPCWSTR value, IniEdit* edit) {
    edit->deleteSection = key == nullptr;
    edit->deleteKey = key != nullptr && value == nullptr;
    edit->keyName = key ? Trim(key) : u"";
    const std::u16string& keyName = edit->keyName;
    if (sectionName.empty() || sectionName.find(u']') != std::u16string::npos ||
        HasLineBreak(sectionName) ||
        (key &&
         (keyName.empty() || keyName.find(u'=') != std::u16string::npos || keyName[0] == u'[' ||
          keyName[0] == u';' || keyName[0] == u'#' || HasLineBreak(keyName))) ||
        (value && HasLineBreak(value))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!QvUtf16ToUtf8(keyName, &edit->keyUtf8) ||
        (value && !QvUtf16ToUtf8(value, &edit->valueUtf8))) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    return true;
}

// Where a key line's value begins: after the "=" and the blanks after it.
size_t ValueStart(const std::string& raw) {
    size_t start = raw.find('=') + 1;
    while (start < raw.size() && (raw[start] == ' ' || raw[start] == '\t')) {
        ++start;
    }
    return start;
}

// Whether the changes would leave the lines as they are, told without
// copying them: when each change alone changes nothing (a value already
// written as given, a key or section to delete that is not there), applied
// in order they change nothing either; such a write is not made.
bool ChangesNothing(const IniFile& ini, const std::u16string& sectionName,
                    const std::vector<IniEdit>& edits) {
    const size_t header = FindSection(ini, sectionName);
    for (const IniEdit& edit : edits) {
        if (edit.deleteSection) {
            if (header != std::string::npos) {
                return false;
            }
            continue;
        }
        const size_t at = header == std::string::npos ? header : FindKey(ini, header, edit.keyName);
        if (edit.deleteKey) {
            if (at != std::string::npos) {
                return false;
            }
            continue;
        }
        // ApplyEdit would keep the line up to the value and put the new one after it.
        if (at == std::string::npos) {
            return false;
        }
        const std::string& raw = ini.lines[at].raw;
        if (raw.compare(ValueStart(raw), std::string::npos, edit.valueUtf8) != 0) {
            return false;
        }
    }
    return true;
}

// Applies one change to the lines in memory.
void ApplyEdit(IniFile* ini, const std::u16string& sectionName, const std::string& sectionUtf8,
               const IniEdit& edit) {
    const std::string eol = LineEnd(*ini);
    size_t header = FindSection(*ini, sectionName);
    if (edit.deleteSection) {
        if (header != std::string::npos) {
            ini->lines.erase(ini->lines.begin() + static_cast<ptrdiff_t>(header),
                             ini->lines.begin() + static_cast<ptrdiff_t>(SectionEnd(*ini, header)));
        }
        return;
    }
    size_t at = header == std::string::npos ? header : FindKey(*ini, header, edit.keyName);
    if (edit.deleteKey) {
        if (at != std::string::npos) {
            ini->lines.erase(ini->lines.begin() + static_cast<ptrdiff_t>(at));
        }
        return;
    }
    if (at != std::string::npos) {
        // Keep the key's spelling and the spacing around "=".
        Line& line = ini->lines[at];
        line.raw = line.raw.substr(0, ValueStart(line.raw)) + edit.valueUtf8;
        Classify(&line);
        return;
    }
    Line line;
    line.raw = edit.keyUtf8 + "=" + edit.valueUtf8;
    line.eol = eol;
    Classify(&line);
    if (header == std::string::npos) {
        if (!ini->lines.empty()) {
            Line& last = ini->lines.back();
            if (!EndsItsLine(last)) {
                last.eol = eol;
            }
            if (!TrimBytes(last.raw).empty()) {
                Line blank;
                blank.eol = eol;
                ini->lines.push_back(blank);
            }
        }
        Line head;
        head.raw = "[" + sectionUtf8 + "]";
        head.eol = eol;
        Classify(&head);
        ini->lines.push_back(std::move(head));
        ini->lines.push_back(std::move(line));
        return;
    }
    // After the section's last key (or its header).
    size_t end = SectionEnd(*ini, header);
    size_t insert = header + 1;
    for (size_t i = header + 1; i < end; ++i) {
        if (ini->lines[i].kind == Line::Key) {
            insert = i + 1;
        }
    }
    Line& previous = ini->lines[insert - 1];
    if (!EndsItsLine(previous)) {
        previous.eol = eol;
    }
    ini->lines.insert(ini->lines.begin() + static_cast<ptrdiff_t>(insert), std::move(line));
}

// Checks every change first, then reads the file once, applies them in
// order and replaces the file once: all are written or none.
BOOL WriteEdits(LPCWSTR section, const IniKeyValue* pairs, size_t count, LPCWSTR file) {
    if (!section || !file || (count > 0 && !pairs)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        std::u16string sectionName = Trim(section);
        std::vector<IniEdit> edits(count);
        for (size_t i = 0; i < count; ++i) {
            if (!PrepareEdit(sectionName, pairs[i].key, pairs[i].value, &edits[i])) {
                return FALSE;
            }
        }
        std::string sectionUtf8;
        if (!QvUtf16ToUtf8(sectionName, &sectionUtf8)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return FALSE;
        }

        std::lock_guard<std::mutex> guard(g_iniLock);
        std::u16string path;
        LoadedIni loaded;
        if (!QvResolveModulePath(file, &path, std::u16string::npos) || !Load(path, &loaded)) {
            return FALSE;  // exists but unreadable: leave it alone (last error set)
        }
        if (ChangesNothing(loaded.ini, sectionName, edits)) {
            return TRUE;
        }
        IniFile& ini = loaded.ini;
        for (const IniEdit& edit : edits) {
            ApplyEdit(&ini, sectionName, sectionUtf8, edit);
        }
        std::string after = Serialize(ini);
        if (after == loaded.data) {
            return TRUE;  // nothing changed, or nothing to delete
        }
        if (!QvWriteWholeFileAtomic(path.c_str(), after.data(), after.size())) {
            return FALSE;  // the old file is untouched; last error set
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

}  // namespace

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
    const IniKeyValue pair{key, value};
    return WriteEdits(section, &pair, 1, file);
}

BOOL WritePrivateProfileKeysW(LPCWSTR section, const IniKeyValue* pairs, size_t count,
                              LPCWSTR file) {
    return WriteEdits(section, pairs, count, file);
}

QV_PLATFORM_END
