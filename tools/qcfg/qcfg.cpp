// qcfg: produce and maintain the enciphered configuration files
// (commonconfig.cfg, dirsystemconfig.cfg) with the library's own components.
//
//   qcfg encrypt IN OUT
//   qcfg decrypt IN OUT
//   qcfg get FILE PATH [ATTR]
//   qcfg set [--create] FILE PATH [ATTR] VALUE
//
// Exit codes: 0 done; 1 a file could not be read, does not decipher with the
// key, is not XML, or could not be written (the standard output included);
// 2 wrong usage; 3 get or set found no such element or attribute.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
#include "tools/common/args.h"
#include "tools/common/whole_file.h"

namespace {

using namespace Qorva;

// Scripts tell results apart by these values. They are also written out in the comment at the top
// and in kManual, which must change along with them.
constexpr int kExitOk = 0;
constexpr int kExitFile = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotFound = 3;

const char kTool[] = "qcfg";
const char kSynopsis[] = "usage: qcfg [--key KEY | --key-file FILE] COMMAND ARGS...\n";

// The manual --help prints after the synopsis.
const char kManual[] = R"manual(
NAME
    qcfg - make and edit the enciphered configuration files

SYNOPSIS
    qcfg [--key KEY | --key-file FILE] encrypt IN OUT
    qcfg [--key KEY | --key-file FILE] decrypt IN OUT
    qcfg [--key KEY | --key-file FILE] get FILE PATH [ATTR]
    qcfg [--key KEY | --key-file FILE] set [--create] FILE PATH [ATTR] VALUE
    qcfg --help | --version

DESCRIPTION
    The library reads its settings from two enciphered XML files in the
    module directory's config folder, commonconfig.cfg and
    dirsystemconfig.cfg: the XML text enciphered as one message with the
    library's symmetric cipher under a 16-byte key. qcfg makes them from
    plain XML, shows them, and reads or changes one setting in place. Files
    are written whole through a temporary file and a rename, so a failed
    write leaves the old file as it was; OUT may not be IN. A file that
    cannot be read is reported with the system's reason, and XML that is not
    well-formed with its line and column. The server list (dirserver.xml) is
    plain XML and is not enciphered.

COMMANDS
    encrypt IN OUT              encipher the XML file IN into OUT (IN must be
                                well-formed XML; OUT is a file, not -)
    decrypt IN OUT              decipher IN into the XML file OUT (- for the
                                standard output; - names no other file:
                                write ./- for a file called -)
    get FILE PATH [ATTR]        print the text of the element at PATH, or the
                                value of its attribute ATTR
    set FILE PATH [ATTR] VALUE  change it; the element (and ATTR) must exist,
                                so a misspelt name is refused (exit 3) rather
                                than added. With --create the missing
                                elements, the attribute and FILE are made.
                                The file is rewritten through the library's
                                printer: comments stay, the layout becomes the
                                printer's

    PATH is "\"-separated from a top-level element, for example Service\id or
    Server[id=3]\Port (a piece may carry an attribute filter).

OPTIONS
    Options may stand anywhere and take their value as --opt VALUE or
    --opt=VALUE; -- ends them (for a FILE or VALUE that begins with -). A
    negative number (set ... -1) is a VALUE without --.
    --key KEY        the key text, at most 16 bytes (zero-padded). The
                     command line is visible to other users of the machine;
                     prefer the setting or --key-file
    --key-file FILE  read the key text from the first line of FILE
    --create         set: make what is missing instead of refusing it
    --help, -h       this text
    --version        the versions of qcfg and of the library's cipher
    Without --key or --key-file the key is the setting QORVA_CONFIG_KEY, else the
    library's default.

EXIT STATUS
    0    done
    1    a file could not be read, does not decipher with the key, is not
         XML, or could not be written (the standard output too, as with
         > /dev/full)
    2    wrong usage (also a key that is too long, a key file that cannot be
         read, or OUT naming the same file as IN)
    3    get or set found no such element or attribute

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
    qcfg set --create home/config/dirsystemconfig.cfg IsUTF8 1
    qcfg --key-file /etc/launcher/config.key \
        set home/config/commonconfig.cfg 'Service\id' 1A
)manual";

// Prints to the standard error, which keeps messages out of a value or document that is being
// piped on. Returning the code lets a caller report and leave in one statement.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "qcfg: %s\n", message.c_str());
    return code;
}

// For mistakes in the command line itself; the exit code is whatever ToolCommon::UsageError
// returns. Problems with keys and files go through Fail with a code named at the call.
int Usage(const std::string& message) {
    return ToolCommon::UsageError(kTool, message);
}

// Zeroes key material; the writes are volatile so they are not dropped as
// stores to memory that is about to die.
void Wipe(void* p, size_t n) {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) bytes[i] = 0;
}

// Text that is not valid UTF-8 gives an empty string and no error, the same as empty input, so a
// caller that needs to know must test for empty, as OpenConfig does with the file name.
std::u16string Wide(const std::string& utf8) {
    std::u16string out;
    if (!QvUtf8ToUtf16(utf8, &out)) {
        return std::u16string();
    }
    return out;
}

// The whole file, at most what the library reads; false with the exit code
// after the message "FILE: cannot be read: REASON" (or "too large").
int ReadFileBytes(const std::string& path, std::string* out) {
    // Success is kExitOk, which is 0, so the result is an exit code to compare and not a truth
    // value.
    int error = 0;
    if (ToolCommon::ReadWholeFile(path, kTXMLMaxFileSize, out, &error)) {
        return kExitOk;
    }
    // EFBIG stands for a file over kTXMLMaxFileSize, and gets a message that does not speak of a
    // failed read.
    if (error == EFBIG) {
        return Fail(kExitFile, path + ": too large to be a configuration file");
    }
    return Fail(kExitFile,
                path + ": cannot be read: " + ToolCommon::ReadFailureText(error, kTXMLMaxFileSize));
}

// True when both name the same existing file, or the same path. A path the
// system cannot resolve (too long, say) is compared as written, made
// absolute: two that fail are not one file for that.
bool SameFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::path pa = fs::u8path(a), pb = fs::u8path(b);
    // Asks the file system about two existing files, so a link or another spelling of the same
    // file is recognised. When OUT does not exist yet this cannot be true, and the path
    // comparisons below decide.
    if (fs::equivalent(pa, pb, code) && !code) {
        return true;
    }
    std::error_code codeA, codeB;
    // Resolves the part of a path that exists and tidies the rest as text, so "/srv/new.cfg" and
    // "/srv/sub/../new.cfg" come out equal even before new.cfg exists.
    const fs::path ca = fs::weakly_canonical(pa, codeA), cb = fs::weakly_canonical(pb, codeB);
    if (!codeA && !codeB) {
        return ca == cb;
    }
    // Works on the text without resolving links: both paths are made absolute and "." and ".." are
    // folded. If that fails too, the answer is false and the command goes on.
    const fs::path la = fs::absolute(pa, codeA).lexically_normal();
    const fs::path lb = fs::absolute(pb, codeB).lexically_normal();
    return !codeA && !codeB && la == lb;
}

// Encrypt and Decrypt call this last, with the complete result in memory, so a failure before this
// point leaves OUT as it was.
bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    return QvWriteWholeFileAtomic(Wide(path).c_str(), bytes.data(), bytes.size());
}

// Absolute, so the component does not resolve it against the directory of
// the executable.
#if defined(_WIN32)
constexpr const char* kSeparators = "/\\";
#else
// A backslash is an ordinary character of a file name here, so OpenConfig splits at "/" alone.
constexpr const char* kSeparators = "/";
#endif

// Puts the current directory in front and leaves any "." and ".." in place: "conf/a.cfg" in the
// directory /srv gives /srv/conf/a.cfg.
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
    // getcwd fails when, for example, the directory's name does not fit the 4096 bytes. The path
    // is then returned as it came, still relative.
    if (getcwd(cwd.data(), cwd.size()) == nullptr) {
        return path;
    }
    return std::string(cwd.data()) + "/" + path;
}

// Holds the key and the cipher for one run. Run reads the key into m_key, creates m_cipher and
// then calls one of Encrypt, Decrypt, Get and Set, which count on both being ready. Get and Set
// use the cipher to check an existing file first, and then do the actual reading or changing
// through the library's ITXMLConfig component, opened with the same key.
class CTool {
public:
    // Runs when main returns from Run and also when an exception leaves it, so m_key is cleared on
    // both ways out.
    ~CTool() { Wipe(m_key, sizeof m_key); }
    CTool() {
        // Components are created by ID, so their factories must be registered before Run and
        // OpenConfig call CreateInstance.
        RegisterComponentFactory(MemoryAlloctorComponentID, TComponentFactory<CMemoryAlloctor>);
        RegisterComponentFactory(TXMLConfigComponentID, TComponentFactory<CTXMLConfig>);
        RegisterComponentFactory(SymmetryCryptComponentID, TComponentFactory<CSymmetryCrypt>);
        LibraryAttach(nullptr);
    }

    int Run(int argc, char** argv);

private:
    int Encrypt(const std::string& in, const std::string& out);
    int Decrypt(const std::string& in, const std::string& out);
    // A null attribute means the text of the element itself; otherwise the named attribute is
    // meant. Set and CheckExists take it the same way.
    int Get(const std::string& file, const std::string& path, const std::string* attribute);
    int Set(const std::string& file, const std::string& path, const std::string* attribute,
            const std::string& value, bool create);
    // The plain text of an existing enciphered file; the exit code on failure.
    int Decipher(const std::string& file, std::string* plain);
    // Decipher, then a check that the plain text is a well-formed document.
    int CheckDocument(const std::string& file, std::string* plain);
    // Refuses (exit 3) a set of an element or attribute the file lacks.
    int CheckExists(const std::string& file, const std::string& plain, const std::string& path,
                    const std::string* attribute);
    // Splits file into a directory and a name, since the component is opened on the directory and
    // is given the name with each get or set.
    int OpenConfig(const std::string& file, TQorvaPtr<ITXMLConfig>* config, std::u16string* name);

    // Zero until Run fills it from the key file, --key or the setting. Decipher, Encrypt and
    // OpenConfig all read the key from here.
    unsigned char m_key[kConfigKeySize] = {};
    // Empty until Run creates the cipher, which happens after the key has been accepted; Decipher
    // and Encrypt may be called only from then on.
    TQorvaPtr<ISymmetryCrypt> m_cipher;
};

int CTool::Decipher(const std::string& file, std::string* plain) {
    std::string bytes;
    if (int code = ReadFileBytes(file, &bytes); code != kExitOk) {
        return code;
    }
    // Caught before the cipher runs, so that an empty file is not blamed on a wrong key.
    if (bytes.empty()) {
        return Fail(kExitFile, file + ": is empty");
    }
    // The buffer is as long as the enciphered text, and length tells the cipher that capacity.
    // After the call length is the size of the plain text, to which the buffer is cut. *plain is
    // left unchanged on failure.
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

// Keeps two kinds of failure apart: bytes that do not decipher, and text that deciphers but does
// not parse. In the second case *plain has already been filled.
int CTool::CheckDocument(const std::string& file, std::string* plain) {
    if (int code = Decipher(file, plain); code != kExitOk) {
        return code;
    }
    // An empty description means the document is well-formed.
    const std::string problem = DescribeTXMLProblem(*plain);
    if (!problem.empty()) {
        return Fail(kExitFile, file + ": deciphers, but is not well-formed XML: " + problem);
    }
    return kExitOk;
}

// Run has already refused a path that does not parse or that has no pieces, so the result of
// ParseTXMLPath is not tested here and the loop below runs at least once.
int CTool::CheckExists(const std::string& file, const std::string& plain, const std::string& path,
                       const std::string* attribute) {
    bool intact = true;
    std::unique_ptr<TiXmlDocument> document =
        ParseTXMLBytes(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nullptr,
                       nullptr, &intact);
    std::vector<TXMLPathPiece> pieces;
    ParseTXMLPath(Wide(path).c_str(), &pieces);
    // The first piece that is missing names the typo.
    std::vector<TXMLPathPiece> prefix;
    TiXmlElement* element = nullptr;
    // Looks up ever longer prefixes of the path. For timeout\time_timout the first lookup finds
    // timeout and the second fails, so the message names time_timout and not the whole path alone.
    for (const TXMLPathPiece& piece : pieces) {
        prefix.push_back(piece);
        // Without a document the element counts as missing, so the search ends at the first piece.
        element = document ? FindTXMLElement(document.get(), prefix, false) : nullptr;
        if (element == nullptr) {
            const std::string name = QvToUtf8Lossy(piece.name.c_str());
            return Fail(kExitNotFound,
                        file + ": no element '" + name + "'" +
                            (pieces.size() > 1 ? " on the path '" + path + "'" : "") +
                            " (--create makes it)");
        }
    }
    // After the loop element belongs to the last piece and is not null, given that pieces is not
    // empty. An attribute with an empty value exists and passes, since Attribute returns null only
    // when there is none.
    if (attribute != nullptr && element->Attribute(attribute->c_str()) == nullptr) {
        return Fail(kExitNotFound, file + ": " + path + " has no attribute '" + *attribute +
                                       "' (--create makes it)");
    }
    return kExitOk;
}

int CTool::Encrypt(const std::string& in, const std::string& out) {
    std::string plain;
    if (int code = ReadFileBytes(in, &plain); code != kExitOk) {
        return code;
    }
    // Malformed XML is turned down here, while the line and column in the message still point into
    // a text the user can open and edit.
    const std::string problem = DescribeTXMLProblem(plain);
    if (!problem.empty()) {
        return Fail(kExitFile, in + ": is not well-formed XML: " + problem);
    }
    const int n = int(plain.size());
    // Room for the length the cipher announces for n bytes. The call then sets written to the
    // number of bytes produced, and the string is cut to that.
    std::string cipher(size_t(m_cipher->GetEncryptedLength(n)), '\0');
    int written = 0;
    const unsigned char none = 0;
    // For a length of 0 the address of a spare byte is passed, so the cipher still gets a pointer
    // to real memory.
    m_cipher->Encrypt(n > 0 ? reinterpret_cast<const unsigned char*>(plain.data()) : &none, n,
                      m_key, reinterpret_cast<unsigned char*>(cipher.data()), &written);
    cipher.resize(size_t(written));
    if (!WriteFileBytes(out, cipher)) {
        return Fail(kExitFile, out + ": cannot be written");
    }
    return kExitOk;
}

// Does not ask for well-formed XML, unlike get and set, so a file whose text is broken can still
// be taken out, mended and enciphered again.
int CTool::Decrypt(const std::string& in, const std::string& out) {
    std::string plain;
    if (int code = Decipher(in, &plain); code != kExitOk) {
        return code;
    }
    // The bytes go out as they are, with no newline added. The exit code waits for
    // FinishStandardOutput, because a failed write, to a full device for example, may show up only
    // when the output is flushed.
    if (out == "-") {
        ToolCommon::WriteStandardOutput(plain);
        return ToolCommon::FinishStandardOutput(kTool) ? kExitOk : kExitFile;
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
    // For "/srv/config/a.cfg" cut is 11, which gives "/srv/config" and "a.cfg". For "/a.cfg" cut
    // is 0 and the directory would come out empty, so the root is put in by hand.
    const std::string directory = cut == 0 ? "/" : absolute.substr(0, cut);
    *name = Wide(absolute.substr(cut + 1));
    // Empty when the path ends in a separator or when the name is not valid UTF-8.
    if (name->empty()) {
        return Fail(kExitUsage, file + ": not a file name");
    }
    // The order matters: Open is called through the pointer that CreateInstance has to fill first,
    // and the short circuit skips it when that fails.
    if (!config->CreateInstance(TXMLConfigComponentID) ||
        !(*config)->Open(Wide(directory).c_str(), m_key, int(kConfigKeySize))) {
        return Fail(kExitFile, file + ": its directory cannot be used");
    }
    return kExitOk;
}

int CTool::Get(const std::string& file, const std::string& path, const std::string* attribute) {
    std::string plain;
    // What the getters below return is only compared with a default, so a wrong key or broken XML
    // would look like a missing setting. Checking the file first gives those cases exit 1 and
    // leaves exit 3 for a setting that is not there.
    if (int code = CheckDocument(file, &plain); code != kExitOk) {
        return code;
    }
    TQorvaPtr<ITXMLConfig> config;
    std::u16string name;
    if (int code = OpenConfig(file, &config, &name); code != kExitOk) {
        return code;
    }
    const std::u16string widePath = Wide(path);
    // Serves as a marker by its address, not by its text; being static it has one fixed place to
    // compare with.
    static const char16_t kMissing[] = u"";
    const char16_t* value = attribute == nullptr
                                ? config->GetString(name.c_str(), widePath.c_str(), kMissing)
                                : config->GetAttrString(name.c_str(), widePath.c_str(),
                                                        Wide(*attribute).c_str(), kMissing);
    // Compares pointers, not text. This relies on the getters handing back the very pointer they
    // were given as the default when they find nothing, so an empty value at another address still
    // counts as found.
    if (value == kMissing) {
        return Fail(kExitNotFound, attribute == nullptr
                                       ? path + ": no such element with text in " + file
                                       : path + " has no attribute " + *attribute + " in " + file);
    }
    // The newline is added for the terminal and is no part of the value; a script that needs the
    // exact text has to drop it.
    ToolCommon::WriteStandardOutput(QvToUtf8Lossy(value) + "\n");
    return ToolCommon::FinishStandardOutput(kTool) ? kExitOk : kExitFile;
}

int CTool::Set(const std::string& file, const std::string& path, const std::string* attribute,
               const std::string& value, bool create) {
    // An existing file is deciphered and parsed even with --create, so that a wrong key or a
    // damaged file stops the command before anything is written. Only an absent file skips the
    // check, and then --create is required.
    if (GetFileAttributesW(Wide(Absolute(file)).c_str()) != INVALID_FILE_ATTRIBUTES) {
        std::string plain;
        if (int code = CheckDocument(file, &plain); code != kExitOk) {
            return code;
        }
        if (!create) {
            if (int code = CheckExists(file, plain, path, attribute); code != kExitOk) {
                return code;
            }
        }
    } else if (!create) {
        return Fail(kExitNotFound, file + ": no such file (--create makes it)");
    }
    TQorvaPtr<ITXMLConfig> config;
    std::u16string name;
    if (int code = OpenConfig(file, &config, &name); code != kExitOk) {
        return code;
    }
    const std::u16string widePath = Wide(path), wideValue = Wide(value);
    // The call makes the change and saves the file in one go, so a zero result may mean a name
    // that XML does not allow or a failed write; the message has to name both.
    const int saved = attribute == nullptr
                          ? config->SetString(name.c_str(), widePath.c_str(), wideValue.c_str())
                          : config->SetAttrString(name.c_str(), widePath.c_str(),
                                                  Wide(*attribute).c_str(), wideValue.c_str());
    if (!saved) {
        return Fail(kExitFile, file + ": " + path + " could not be set (a name that is no XML " +
                                   "name, or the file could not be written)");
    }
    return kExitOk;
}

int CTool::Run(int argc, char** argv) {
    // Each entry gives an option's name, whether it takes a value, and a second spelling or null.
    ToolCommon::CArgReader args({{"--key", true, nullptr},
                                 {"--key-file", true, nullptr},
                                 {"--create", false, nullptr},
                                 {"--help", false, "-h"},
                                 {"--version", false, nullptr}});
    if (!args.Parse(argc, argv)) {
        return Usage(args.Error());
    }
    // Answered before the operands are looked at, so --help and --version need no command and win
    // over whatever else was parsed.
    if (args.Has("--help")) {
        ToolCommon::WriteStandardOutput(std::string(kSynopsis) + kManual);
        return ToolCommon::FinishStandardOutput(kTool) ? kExitOk : kExitFile;
    }
    if (args.Has("--version")) {
        ToolCommon::PrintVersion(kTool, ToolCommon::LibraryVersion(), "(its cipher built in)");
        return ToolCommon::FinishStandardOutput(kTool) ? kExitOk : kExitFile;
    }
    const std::vector<std::string>& operands = args.Operands();
    if (operands.empty()) {
        return Usage("a command is required (encrypt, decrypt, get or set)");
    }
    const std::string& command = operands[0];
    // The command itself is not counted, so the limits in kCommands apply to the arguments after
    // it.
    const size_t count = operands.size() - 1;
    struct Command {
        const char* name;
        size_t least, most;
        const char* operands;
    };
    // The upper limit is one above the lower where ATTR may be left out: set takes 3 arguments
    // without it and 4 with it. Later code indexes operands on the strength of these limits.
    static const Command kCommands[] = {
        {"encrypt", 2, 2, "IN OUT"},
        {"decrypt", 2, 2, "IN OUT"},
        {"get", 2, 3, "FILE PATH [ATTR]"},
        {"set", 3, 4, "FILE PATH [ATTR] VALUE"},
    };
    const Command* known = nullptr;
    for (const Command& entry : kCommands) {
        if (command == entry.name) {
            known = &entry;
        }
    }
    if (known == nullptr) {
        return Usage("unknown command '" + command + "'");
    }
    if (count < known->least || count > known->most) {
        return Usage(std::string(count < known->least ? "too few" : "too many") +
                     " arguments: " + known->name + " takes " + known->operands);
    }
    if (args.Has("--create") && command != "set") {
        return Usage("--create goes with set only");
    }
    if (args.Has("--key") && args.Has("--key-file")) {
        return Usage("give either --key or --key-file");
    }
    std::string error;
    // One source is used: the key file, else --key, else what QvReadConfigKey finds. A failure in
    // the chosen source ends the run and does not fall back to the next, so a command does not go
    // on with a key the user did not mean.
    if (args.Has("--key-file")) {
        const std::string keyFile = args.Value("--key-file");
        constexpr size_t kMaxKeyFile = 4096;  // a line of at most 16 bytes, and room
        std::string text;
        int readError = 0;
        if (!ToolCommon::ReadWholeFile(Absolute(keyFile), kMaxKeyFile, &text, &readError)) {
            return Fail(kExitUsage, keyFile + ": cannot be read: " +
                                        ToolCommon::ReadFailureText(readError, kMaxKeyFile));
        }
        // Editors end a line with a newline, which would count as key text: 16 characters and a
        // newline make 17 bytes, one over the limit.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        const bool keyRead = QvKeyFromText(text, m_key, &error);
        // Stands before the test of keyRead, so that the text is cleared when the key is refused
        // as well.
        Wipe(text.data(), text.size());
        if (!keyRead) {
            return Fail(kExitUsage, keyFile + ": " + error);
        }
    } else if (args.Has("--key")) {
        if (!QvKeyFromText(args.Value("--key"), m_key, &error)) {
            return Fail(kExitUsage, "--key: " + error);
        }
    } else if (!QvReadConfigKey(m_key, &error)) {
        return Fail(kExitUsage, error);
    }
    if (!m_cipher.CreateInstance(SymmetryCryptComponentID)) {
        return Fail(kExitFile, "the cipher component is missing");
    }
    // "-" stands only for decrypt's standard output: a file called "-" is
    // ./-, and enciphered bytes are not sent to a terminal.
    for (size_t i = 1; i < operands.size() && i <= 2; ++i) {
        const bool standardOutput = command == "decrypt" && i == 2;
        const bool fileOperand = i == 1 || command == "encrypt" || command == "decrypt";
        if (operands[i] == "-" && fileOperand && !standardOutput) {
            return Usage(command + ": '-' names no file here (only decrypt's OUT may be - for " +
                         "the standard output); write ./- for a file called -");
        }
    }
    if (command == "encrypt" || command == "decrypt") {
        // Refused before anything is read or written: the output would
        // replace the only copy of the input.
        if (operands[2] != "-" && SameFile(operands[1], operands[2])) {
            return Usage(command + ": OUT names the same file as IN (" + operands[2] +
                         "); write to another file");
        }
        return command == "encrypt" ? Encrypt(operands[1], operands[2])
                                    : Decrypt(operands[1], operands[2]);
    }
    std::vector<TXMLPathPiece> pieces;
    // Parsed here to refuse a bad PATH as wrong usage before the file is opened. The pieces are
    // then dropped, and Get and Set receive the path as text.
    if (!ParseTXMLPath(Wide(operands[2]).c_str(), &pieces) || pieces.empty()) {
        return Usage("'" + operands[2] + "' is not an element path (see --help)");
    }
    // In set, a count of 3 means operands[3] is the VALUE, while with 4 it is ATTR and operands[4]
    // is the VALUE. In get, a count of 3 already includes ATTR.
    const bool withAttribute = command == "get" ? count == 3 : count == 4;
    const std::string* attribute = withAttribute ? &operands[3] : nullptr;
    if (command == "get") {
        return Get(operands[1], operands[2], attribute);
    }
    // VALUE is the last operand in both forms of set, hence back() and not a fixed index.
    return Set(operands[1], operands[2], attribute, operands.back(), args.Has("--create"));
}

}  // namespace

int main(int argc, char** argv) {
    // Turns an exception such as std::bad_alloc into a message and exit 1 instead of an abort. The
    // tool lives inside the block, so its destructor has run before the handler prints.
    try {
        CTool tool;
        return tool.Run(argc, argv);
    } catch (const std::exception& e) {
        return Fail(kExitFile, e.what());
    }
}
