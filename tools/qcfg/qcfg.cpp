// qcfg: produce and maintain the enciphered configuration files
// (commonconfig.cfg, dirsystemconfig.cfg) with the library's own components.
//
//   qcfg encrypt IN OUT
//   qcfg decrypt IN OUT
//   qcfg get FILE PATH [ATTR]
//   qcfg set FILE PATH [ATTR] VALUE
//
// Exit codes: 0 done; 1 a file could not be read, does not decipher with the
// key, is not XML, or could not be written; 2 wrong usage; 3 get found no
// such element or attribute.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_key.h"
#include "config/symmetry_crypt.h"
#include "config/txml_config.h"
#include "config/txml_document.h"
#include "platform/file.h"
#include "platform/wstring.h"
#include "runtime/registry.h"
#include "timers/memory_alloctor.h"

namespace {

using namespace Qorva;

constexpr int kExitOk = 0;
// Also the result when the cipher component cannot be created and when main catches an exception.
constexpr int kExitFile = 1;
// Covers key errors as well, whether the key came from an option, a key file or the setting.
constexpr int kExitUsage = 2;
// Returned by Get alone, so a script can tell an absent setting from a file that cannot be used.
constexpr int kExitNotFound = 3;

const char kSynopsis[] = "usage: qcfg [--key KEY | --key-file FILE] COMMAND ARGS...\n";

// The manual --help prints after the synopsis.
const char kManual[] = R"manual(
NAME
    qcfg - make and edit the enciphered configuration files

SYNOPSIS
    qcfg [--key KEY | --key-file FILE] encrypt IN OUT
    qcfg [--key KEY | --key-file FILE] decrypt IN OUT
    qcfg [--key KEY | --key-file FILE] get FILE PATH [ATTR]
    qcfg [--key KEY | --key-file FILE] set FILE PATH [ATTR] VALUE
    qcfg --help

DESCRIPTION
    The library reads its settings from two enciphered XML files in the
    module directory's config folder, commonconfig.cfg and
    dirsystemconfig.cfg: the XML text enciphered as one message with the
    library's symmetric cipher under a 16-byte key. qcfg makes them from
    plain XML, shows them, and reads or changes one setting in place. Files
    are written whole through a temporary file, so a failed write leaves the
    old file as it was. The server list (dirserver.xml) is plain XML and is
    not enciphered.

COMMANDS
    encrypt IN OUT              encipher the XML file IN into OUT (IN must be
                                well-formed XML)
    decrypt IN OUT              decipher IN into the XML file OUT (- for the
                                standard output)
    get FILE PATH [ATTR]        print the text of the element at PATH, or the
                                value of its attribute ATTR
    set FILE PATH [ATTR] VALUE  set it, creating the elements (and FILE); the
                                file is rewritten through the library's
                                printer: comments stay, the layout becomes the
                                printer's

    PATH is "\"-separated from a top-level element, for example Service\id or
    Server[id=3]\Port (a piece may carry an attribute filter).

OPTIONS
    --key KEY        the key text, at most 16 bytes (zero-padded). The
                     command line is visible to other users of the machine;
                     prefer the setting or --key-file
    --key-file FILE  read the key text from the first line of FILE
    --help, -h       this text
    Without either option the key is the setting QORVA_CONFIG_KEY, else the
    library's default.

EXIT STATUS
    0    done
    1    a file could not be read, does not decipher with the key, is not
         XML, or could not be written
    2    wrong usage (also a key that is too long or a key file that cannot
         be read)
    3    get found no such element or attribute

ENVIRONMENT
    QORVA_CONFIG_KEY  the key when neither --key nor --key-file is given
                      (text, at most 16 bytes, zero-padded; default
                      7305729183640528, the library's default)

FILES
    config/commonconfig.cfg     Service\id: the service whose directory is
                                fetched (hexadecimal digits)
    config/dirsystemconfig.cfg  IsUTF8, timeout (time_timeout,
                                max_count_timeout), ReadDirNodeFromFile,
                                LogicalGameServNode, DynamicReport,
                                EnterTipsServer (ChangeItem)

EXAMPLES
    qcfg encrypt commonconfig.xml home/config/commonconfig.cfg
    qcfg decrypt home/config/dirsystemconfig.cfg -
    qcfg get home/config/dirsystemconfig.cfg timeout time_timeout
    qcfg set home/config/dirsystemconfig.cfg timeout time_timeout 5000
    qcfg --key-file /etc/launcher/config.key \
        set home/config/commonconfig.cfg 'Service\id' 1A
)manual";

// The whole manual for --help; the synopsis alone after a usage error.
void PrintUsage(FILE* out, bool manual) {
    std::fputs(kSynopsis, out);
    std::fputs(manual ? kManual : "(qcfg --help shows the manual)\n", out);
}

// Hands the code back so that a failing step can print and leave in one statement, "return
// Fail(...)".
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "qcfg: %s\n", message.c_str());
    return code;
}

// Text that is not valid UTF-8 comes back empty, without a message. A caller that needs a name
// must test for the empty string, as OpenConfig does.
std::u16string Wide(const std::string& utf8) {
    std::u16string out;
    if (!QvUtf8ToUtf16(utf8, &out)) {
        return std::u16string();
    }
    return out;
}

bool ReadFileBytes(const std::string& path, std::string* out) {
    return QvReadWholeFile(Wide(path).c_str(), out);
}

// The replacement is atomic: a reader finds the old file or the new one, not a part of it.
bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    return QvWriteWholeFileAtomic(Wide(path).c_str(), bytes.data(), bytes.size());
}

// Absolute, so the component does not resolve it against the directory of
// the executable.
#if defined(_WIN32)
constexpr const char* kSeparators = "/\\";
#else
// Here a backslash is an ordinary character of a file name and does not end the directory part.
constexpr const char* kSeparators = "/";
#endif

// In /home/u, "cfg/a.cfg" becomes "/home/u/cfg/a.cfg". The parts are only joined: "..", "." and
// links stay as written. An empty path becomes the directory with a closing slash, which
// OpenConfig then refuses for want of a file name.
std::string Absolute(const std::string& path) {
#if defined(_WIN32)
    // A drive, or a leading separator.
    if (path.find(':') != std::string::npos ||
        (!path.empty() && (path[0] == '/' || path[0] == '\\'))) {
        return path;
    }
#else
    if (!path.empty() && path[0] == '/') {
        return path;
    }
#endif
    std::vector<char> cwd(4096);
    // Fails, for one, when the directory's path does not fit in the buffer; the path is then
    // returned as given.
    if (getcwd(cwd.data(), cwd.size()) == nullptr) {
        return path;
    }
    return std::string(cwd.data()) + "/" + path;
}

// Guards both directions: Encrypt applies it to the input before enciphering, CheckDocument to the
// deciphered text. It works on a copy and keeps no document.
bool IsWellFormed(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    // Parse is given no length and stops at a NUL, so the copy needs zeros after the text.
    buffer.resize(buffer.size() + 8, '\0');
    // Comes before Parse because TinyXML descends into nested elements by recursion, and a deeply
    // nested text could use up the stack.
    if (!TXMLNestingWithin(buffer.data(), buffer.size(), kTXMLMaxDepth)) {
        return false;
    }
    TiXmlDocument document;
    document.Parse(buffer.data());
    return !document.Error();
}

// Holds the key and the cipher for one command. Run fills both before it calls a command method,
// and those methods rely on that order.
class CTool {
public:
    // The factories have to be registered before Run and OpenConfig create components by their
    // IDs.
    CTool() {
        RegisterComponentFactory(MemoryAlloctorComponentID, TComponentFactory<CMemoryAlloctor>);
        RegisterComponentFactory(TXMLConfigComponentID, TComponentFactory<CTXMLConfig>);
        RegisterComponentFactory(SymmetryCryptComponentID, TComponentFactory<CSymmetryCrypt>);
        LibraryAttach(nullptr);
    }

    int Run(int argc, char** argv);

private:
    int Encrypt(const std::string& in, const std::string& out);
    int Decrypt(const std::string& in, const std::string& out);
    int Get(const std::string& file, const std::string& path, const std::string* attribute);
    int Set(const std::string& file, const std::string& path, const std::string* attribute,
            const std::string& value);
    // The plain text of an existing enciphered file; the exit code on failure.
    int Decipher(const std::string& file, std::string* plain);
    // Decipher, then a check that the plain text is a well-formed document.
    int CheckDocument(const std::string& file);
    // Sets *config to a component opened on the file's directory and *name to the bare file name,
    // which the getters and setters take with each call.
    int OpenConfig(const std::string& file, TQorvaPtr<ITXMLConfig>* config, std::u16string* name);

    // Zero until Run has chosen a key source.
    unsigned char m_key[kConfigKeySize] = {};
    TQorvaPtr<ISymmetryCrypt> m_cipher;
};

int CTool::Decipher(const std::string& file, std::string* plain) {
    std::string bytes;
    if (!ReadFileBytes(file, &bytes)) {
        return Fail(kExitFile, file + ": cannot be read");
    }
    if (bytes.empty()) {
        return Fail(kExitFile, file + ": is empty");
    }
    // Tested before the size is cast to int for the cipher.
    if (bytes.size() > kTXMLMaxFileSize) {
        return Fail(kExitFile, file + ": too large to be a configuration file");
    }
    // The plain text gets a buffer as large as the enciphered file; length passes that capacity in
    // and brings the true length back, to which the string is then cut.
    std::string out(bytes.size(), '\0');
    int length = int(out.size());
    if (!m_cipher->Decrypt(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()),
                           m_key, reinterpret_cast<unsigned char*>(out.data()), &length)) {
        return Fail(kExitFile, file +
                                   ": does not decipher with the key (a wrong key, a damaged "
                                   "file, or a file that is not enciphered)");
    }
    out.resize(size_t(length));
    *plain = std::move(out);
    return kExitOk;
}

// Get and Set call this before opening the component, so a wrong key and broken XML each get their
// own message and exit code 1.
int CTool::CheckDocument(const std::string& file) {
    std::string plain;
    if (int code = Decipher(file, &plain); code != kExitOk) {
        return code;
    }
    if (!IsWellFormed(plain)) {
        return Fail(kExitFile, file + ": deciphers, but is not well-formed XML");
    }
    return kExitOk;
}

int CTool::Encrypt(const std::string& in, const std::string& out) {
    std::string plain;
    if (!ReadFileBytes(in, &plain)) {
        return Fail(kExitFile, in + ": cannot be read");
    }
    // Also keeps the cast to int below in range.
    if (plain.size() > kTXMLMaxFileSize) {
        return Fail(kExitFile, in + ": too large to be a configuration file");
    }
    // Refused before anything is written, so a bad IN leaves an existing OUT alone.
    if (!IsWellFormed(plain)) {
        return Fail(kExitFile, in + ": is not well-formed XML");
    }
    const int n = int(plain.size());
    // The buffer is sized by the cipher's own figure for n bytes and cut afterwards to what
    // Encrypt reports as written.
    std::string cipher(size_t(m_cipher->GetEncryptedLength(n)), '\0');
    int written = 0;
    const unsigned char none = 0;
    // For n = 0 the cipher is pointed at a real byte instead of at the data of an empty string.
    m_cipher->Encrypt(n > 0 ? reinterpret_cast<const unsigned char*>(plain.data()) : &none, n,
                      m_key, reinterpret_cast<unsigned char*>(cipher.data()), &written);
    cipher.resize(size_t(written));
    if (!WriteFileBytes(out, cipher)) {
        return Fail(kExitFile, out + ": cannot be written");
    }
    return kExitOk;
}

int CTool::Decrypt(const std::string& in, const std::string& out) {
    std::string plain;
    if (int code = Decipher(in, &plain); code != kExitOk) {
        return code;
    }
    // Only the exact text "-" means the standard output; the plain text goes there byte for byte,
    // with no line end added.
    if (out == "-") {
        // A short write counts as a failure, so a full disk behind a redirection does not end with
        // exit code 0.
        return std::fwrite(plain.data(), 1, plain.size(), stdout) == plain.size()
                   ? kExitOk
                   : Fail(kExitFile, "the standard output cannot be written");
    }
    if (!WriteFileBytes(out, plain)) {
        return Fail(kExitFile, out + ": cannot be written");
    }
    return kExitOk;
}

int CTool::OpenConfig(const std::string& file, TQorvaPtr<ITXMLConfig>* config,
                      std::u16string* name) {
    const std::string absolute = Absolute(file);
    const size_t cut = absolute.find_last_of(kSeparators);
    // For "/a.cfg" the cut is at 0 and the directory would come out empty, so the root is named
    // outright. "/etc/a.cfg" gives "/etc" and "a.cfg".
    const std::string directory = cut == 0 ? "/" : absolute.substr(0, cut);
    *name = Wide(absolute.substr(cut + 1));
    // Reached by a path ending in a separator, such as "config/", and by a name that is not valid
    // UTF-8.
    if (name->empty()) {
        return Fail(kExitUsage, file + ": not a file name");
    }
    if (!config->CreateInstance(TXMLConfigComponentID) ||
        !(*config)->Open(Wide(directory).c_str(), m_key, int(kConfigKeySize))) {
        return Fail(kExitFile, file + ": its directory cannot be used");
    }
    return kExitOk;
}

int CTool::Get(const std::string& file, const std::string& path, const std::string* attribute) {
    // The getters below signal trouble only by returning the default. Checking the file first is
    // what keeps exit code 3 for a setting that is absent.
    if (int code = CheckDocument(file); code != kExitOk) {
        return code;
    }
    TQorvaPtr<ITXMLConfig> config;
    std::u16string name;
    if (int code = OpenConfig(file, &config, &name); code != kExitOk) {
        return code;
    }
    const std::u16string widePath = Wide(path);
    // Its address, not its content, marks a missing value: the comparison below is between
    // pointers. It has to be this one array in both calls; a second u"" literal could have another
    // address.
    static const char16_t kMissing[] = u"";
    const char16_t* value = attribute == nullptr
                                ? config->GetString(name.c_str(), widePath.c_str(), kMissing)
                                : config->GetAttrString(name.c_str(), widePath.c_str(),
                                                        Wide(*attribute).c_str(), kMissing);
    if (value == kMissing) {
        return Fail(kExitNotFound, attribute == nullptr
                                       ? path + ": no such element with text in " + file
                                       : path + " has no attribute " + *attribute + " in " + file);
    }
    std::printf("%s\n", QvToUtf8Lossy(value).c_str());
    return kExitOk;
}

int CTool::Set(const std::string& file, const std::string& path, const std::string* attribute,
               const std::string& value) {
    // A file that exists must decipher and parse before it is changed; one that does not is passed
    // over, because set may create it.
    if (GetFileAttributesW(Wide(Absolute(file)).c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (int code = CheckDocument(file); code != kExitOk) {
            return code;
        }
    }
    TQorvaPtr<ITXMLConfig> config;
    std::u16string name;
    if (int code = OpenConfig(file, &config, &name); code != kExitOk) {
        return code;
    }
    const std::u16string widePath = Wide(path), wideValue = Wide(value);
    const int saved = attribute == nullptr
                          ? config->SetString(name.c_str(), widePath.c_str(), wideValue.c_str())
                          : config->SetAttrString(name.c_str(), widePath.c_str(),
                                                  Wide(*attribute).c_str(), wideValue.c_str());
    // The setters return zero on failure and give no reason, hence the two causes in the message.
    if (!saved) {
        return Fail(kExitFile, file + ": " + path + " could not be set (a name that is no XML " +
                                   "name, or the file could not be written)");
    }
    return kExitOk;
}

// Works in a fixed order: options, key, cipher, command. A bad key is therefore reported even when
// the command is wrong or absent.
int CTool::Run(int argc, char** argv) {
    std::vector<std::string> args;
    const char* keyText = nullptr;
    const char* keyFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Answered during the scan, so help needs neither a valid key nor a command. Options may
        // stand anywhere among the arguments, and of a repeated one the last counts.
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout, true);
            return kExitOk;
        }
        if (arg == "--key" || arg == "--key-file") {
            // The next argument is taken as the value whatever it looks like, so a key may itself
            // begin with dashes.
            if (i + 1 >= argc) {
                return Fail(kExitUsage, arg + " needs a value (see --help)");
            }
            (arg == "--key" ? keyText : keyFile) = argv[++i];
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            return Fail(kExitUsage, "unknown option " + arg + " (see --help)");
        } else {
            // A lone "-" arrives here, which decrypt needs for the standard output, and so does a
            // value such as -5.
            args.push_back(arg);
        }
    }
    if (keyText != nullptr && keyFile != nullptr) {
        return Fail(kExitUsage, "give either --key or --key-file");
    }
    std::string error;
    if (keyFile != nullptr) {
        std::string text;
        if (!ReadFileBytes(Absolute(keyFile), &text)) {
            return Fail(kExitUsage, std::string(keyFile) + ": cannot be read");
        }
        // An editor's closing line end is not part of the key: "abc\r\n" gives "abc". Spaces are
        // kept.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        if (!QvKeyFromText(text, m_key, &error)) {
            return Fail(kExitUsage, std::string(keyFile) + ": " + error);
        }
    } else if (keyText != nullptr) {
        if (!QvKeyFromText(keyText, m_key, &error)) {
            return Fail(kExitUsage, "--key: " + error);
        }
    } else if (!QvReadConfigKey(m_key, &error)) {
        return Fail(kExitUsage, error);
    }
    if (args.empty()) {
        PrintUsage(stderr, false);
        return kExitUsage;
    }
    if (!m_cipher.CreateInstance(SymmetryCryptComponentID)) {
        return Fail(kExitFile, "the cipher component is missing");
    }
    const std::string& command = args[0];
    // The command word itself is not counted.
    const size_t count = args.size() - 1;
    if (command == "encrypt" && count == 2) {
        return Encrypt(args[1], args[2]);
    }
    if (command == "decrypt" && count == 2) {
        return Decrypt(args[1], args[2]);
    }
    if ((command == "get" && (count == 2 || count == 3)) ||
        (command == "set" && (count == 3 || count == 4))) {
        // The pieces serve only to refuse a bad PATH with exit code 2 before any file is touched;
        // Get and Set pass on the text of the path.
        std::vector<TXMLPathPiece> pieces;
        if (!ParseTXMLPath(Wide(args[2]).c_str(), &pieces) || pieces.empty()) {
            return Fail(kExitUsage, "\"" + args[2] + "\" is not an element path (see --help)");
        }
        // The count decides whether ATTR is there. "set F timeout 5" has three arguments and no
        // attribute; "set F timeout unit ms" has four, with args[3] the attribute and args.back()
        // the value.
        const bool withAttribute = command == "get" ? count == 3 : count == 4;
        const std::string* attribute = withAttribute ? &args[3] : nullptr;
        if (command == "get") {
            return Get(args[1], args[2], attribute);
        }
        return Set(args[1], args[2], attribute, args.back());
    }
    // An unknown command and a known one with the wrong number of arguments both end here.
    PrintUsage(stderr, false);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // The tool is constructed inside the try block, so an exception while registering components
    // also ends with a message and exit code 1.
    try {
        CTool tool;
        return tool.Run(argc, argv);
    } catch (const std::exception& e) {
        return Fail(kExitFile, e.what());
    }
}
