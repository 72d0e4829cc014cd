// qcfg end to end: the built program on files in a temporary directory,
// its output and exit codes (1 for a file that does not decipher).
#include <fcntl.h>
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/config/config_test_util.h"

#if !defined(_WIN32)
// Runs the built qcfg program as a child process and checks what a user would see: exit code,
// standard output, standard error and the files left behind. Each test writes its input into the
// fixture's directory, calls RunQcfg one or more times and compares the CResult that comes back.
// RunQcfg has a Windows and a POSIX form; both send the child's output to files in a directory of
// their own and read them back after the child ends. Later calls in a test work on the file that
// earlier calls left, so their order matters. The cipher helpers check enciphered files
// independently of the program.
extern char** environ;
#endif

namespace Qorva {
namespace {

using test::CTempDir;

// What one run of the program produced. The code stays -1 when the program could not be started, a
// value no test expects, so such a run cannot pass by accident.
struct CResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs qcfg with args (and QORVA_CONFIG_KEY as given; null: unset).
#if defined(_WIN32)
// One argument as the runtime of the child splits its command line: quoted,
// with the backslashes before a quote doubled.
std::string Quoted(const std::string& arg) {
    // The backslashes are held back in a count until the next character shows what they mean.
    // Before an ordinary character they are written as they are; before a quote they are doubled
    // and one more is added to escape the quote. For example, a\"b has one backslash before the
    // quote and becomes a\\\"b inside the quotes.
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// The child gets this process's standard handles, pointed at the files for
// the call, and its environment with the key setting as asked.
CResult RunQcfg(const std::vector<std::string>& args, const char* keySetting = nullptr) {
    CResult result;
    CTempDir io;
    const std::string outFile = io.File("out"), errFile = io.File("err");
    // _spawnv joins the arguments into one command line without quoting them, so each is quoted
    // here. The program path is quoted only as the child's first argument; the path given to
    // _spawnv itself stays plain.
    std::vector<std::string> argStrings = {Quoted(QORVA_QCFG_PATH)};
    for (const std::string& a : args) argStrings.push_back(Quoted(a));
    std::vector<const char*> argv;
    // The pointers are taken in a second loop, when argStrings no longer grows. Adding a string
    // could move the others and leave earlier pointers dangling.
    for (const std::string& a : argStrings) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const char* oldKey = std::getenv("QORVA_CONFIG_KEY");
    // A copy is kept because the pointer from getenv need not survive the _putenv_s below. An
    // unset variable is saved as empty text.
    const std::string savedKey = oldKey ? oldKey : "";
    // On Windows an empty value removes the variable, so a null keySetting leaves the child
    // without one, and restoring an empty savedKey removes it again.
    _putenv_s("QORVA_CONFIG_KEY", keySetting ? keySetting : "");
    // Text still buffered here would otherwise reach descriptor 1 or 2 while they point at the
    // child's files, and be read back as the child's output.
    fflush(stdout);
    fflush(stderr);
    // Duplicates of the test's own three descriptors, the only way back to them once _dup2 has
    // replaced 0, 1 and 2.
    const int saved[3] = {_dup(0), _dup(1), _dup(2)};
    const int files[3] = {
        _open("NUL", _O_RDONLY | _O_BINARY),
        _open(outFile.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE),
        _open(errFile.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE)};
    for (int fd = 0; fd < 3; ++fd) _dup2(files[fd], fd);
    // _P_WAIT makes the call return the exit code of the child after it ends; -1 means it was not
    // started.
    const intptr_t code = _spawnv(_P_WAIT, QORVA_QCFG_PATH, argv.data());
    // The descriptors are put back before anything is reported, so that the failure message below
    // goes to the test's real output. Closing the duplicates and the files keeps many runs in one
    // process from using up descriptors.
    for (int fd = 0; fd < 3; ++fd) {
        _dup2(saved[fd], fd);
        _close(saved[fd]);
        _close(files[fd]);
    }
    _putenv_s("QORVA_CONFIG_KEY", savedKey.c_str());
    if (code < 0) {
        ADD_FAILURE() << "cannot start " << QORVA_QCFG_PATH;
        return result;
    }
    result.code = static_cast<int>(code);
    test::ReadBytes(outFile, &result.out);
    test::ReadBytes(errFile, &result.err);
    // A console tool writes text with the system's line ends.
    for (std::string* text : {&result.out, &result.err})
        for (size_t at; (at = text->find("\r\n")) != std::string::npos;) text->erase(at, 1);
    return result;
}
#else
// stdoutPath: where the standard output goes instead of a file read back
// (/dev/full for a failing write).
CResult RunQcfg(const std::vector<std::string>& args, const char* keySetting = nullptr,
                const char* stdoutPath = nullptr) {
    CResult result;
    CTempDir io;
    // errFile lies in the temporary directory in either case, so messages can be read back even
    // when the standard output goes to a device.
    const std::string outFile = stdoutPath ? stdoutPath : io.File("out"), errFile = io.File("err");
    std::vector<std::string> argStrings = {QORVA_QCFG_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // posix_spawn takes pointers to non-const characters, hence data() on the strings themselves.
    // Neither argStrings nor envStrings may change after their pointers are collected.
    for (auto& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        // The "=" is part of the prefix, so a variable whose name merely begins with the same text
        // is passed on. Dropping any inherited setting keeps the developer's own environment out
        // of the results.
        if (std::string(*e).rfind("QORVA_CONFIG_KEY=", 0) != 0) {
            envStrings.push_back(*e);
        }
    }
    // Null leaves the variable out altogether, while an empty string would pass it on with an
    // empty value.
    if (keySetting != nullptr) {
        envStrings.push_back(std::string("QORVA_CONFIG_KEY=") + keySetting);
    }
    std::vector<char*> envp;
    for (auto& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // The opens are carried out in the child, so this process's own descriptors never change and
    // need no restoring, unlike in the Windows form.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // The program is started by its path, with no search through PATH. The error comes back as the
    // return value, not in errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gets 128 plus the signal number, as shells report it: signal 11
    // gives 139. That cannot be mistaken for the codes 0 to 3 that the tests expect.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A redirected output is not read back, so out stays empty. Reading /dev/full would yield zero
    // bytes without end.
    if (!stdoutPath)
        test::ReadBytes(outFile, &result.out);
    test::ReadBytes(errFile, &result.err);
    return result;
}
#endif

// GoogleTest makes a new fixture object for each test, so every test has its own m_dir and may
// reuse names such as c.cfg.
class Qcfg : public ::testing::Test {
protected:
    CTempDir m_dir;
};

// Follows one file from plain XML through encrypt, get and set back to plain XML.
TEST_F(Qcfg, EncryptGetSetDecrypt) {
    // Two elements stand side by side at the top level, without a common root, which the program
    // has to accept.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Service>\n    <id>1F</id>\n</Service>\n"
        "<timeout time_timeout=\"10000\" />\n";
    test::WriteBytes(m_dir.File("c.xml"), xml);
    const std::string cfg = m_dir.File("c.cfg");
    ASSERT_EQ(RunQcfg({"encrypt", m_dir.File("c.xml"), cfg}).code, 0);
    std::string bytes, plain;
    ASSERT_TRUE(test::ReadBytes(cfg, &bytes));
    // Deciphering with the test's own helper shows that the file really is enciphered with the
    // default key. A round trip through qcfg alone would also succeed if it used another key or
    // none. The comparison below then shows that encrypt keeps the text byte for byte.
    ASSERT_TRUE(test::Decipher(bytes, &plain)) << "not enciphered with the default key";
    EXPECT_EQ(plain, xml);

    // The steps run in this order on one file. The timeout reads 10000, is set to 5000 and must
    // then read 5000; Server[id=3]\Port does not exist until set --create makes it, and is then
    // found in other letter case. An absent element or attribute gives 3, a malformed filter such
    // as [id3] gives 2, and a name that XML does not allow gives 1.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
    } steps[] = {
        {{"get", cfg, "Service\\id"}, 0, "1F\n"},
        {{"get", cfg, "timeout", "time_timeout"}, 0, "10000\n"},
        {{"set", cfg, "timeout", "time_timeout", "5000"}, 0, ""},
        {{"set", "--create", cfg, "Server[id=3]\\Port", "8000"}, 0, ""},
        {{"get", cfg, "timeout", "time_timeout"}, 0, "5000\n"},
        {{"get", cfg, "server[ID=3]\\port"}, 0, "8000\n"},
        {{"get", cfg, "Missing"}, 3, ""},
        {{"get", cfg, "timeout", "missing"}, 3, ""},
        {{"get", cfg, "Server[id3]"}, 2, ""},
        {{"set", "--create", cfg, "bad name", "1"}, 1, ""},
        {{"decrypt", cfg, "-"}, 0, ""},  // output checked below
    };
    for (const auto& s : steps) {
        const CResult r = RunQcfg(s.args);
        // Every step has at least three arguments, so args[2] can be read without a check. A new
        // step must keep to that.
        EXPECT_EQ(r.code, s.code) << s.args[0] << " " << s.args[2] << ": " << r.err;
        if (s.args[0] != "decrypt") {
            EXPECT_EQ(r.out, s.out) << s.args[2];
        } else {
            // The whole document is printed here, so only the element created by the earlier step
            // is looked for.
            EXPECT_NE(r.out.find("<Port>8000</Port>"), std::string::npos) << r.out;
        }
    }
    ASSERT_EQ(RunQcfg({"decrypt", cfg, m_dir.File("back.xml")}).code, 0);
    ASSERT_TRUE(test::ReadBytes(m_dir.File("back.xml"), &plain));
    EXPECT_NE(plain.find("time_timeout=\"5000\""), std::string::npos) << plain;
}

// A wrong key must be told apart from a missing setting: otherwise get would seem to find nothing,
// and set could replace a good file with one holding a single value.
TEST_F(Qcfg, WrongKeyIsReportedNotShownAsEmpty) {
    test::WriteBytes(m_dir.File("c.xml"), "<Service><id>1</id></Service>");
    const std::string cfg = m_dir.File("c.cfg");
    ASSERT_EQ(RunQcfg({"encrypt", m_dir.File("c.xml"), cfg}).code, 0);
    std::string before;
    ASSERT_TRUE(test::ReadBytes(cfg, &before));
    // The global option takes the first two places, so args[2] is the command. All three commands
    // must fail alike, with exit 1, a message and nothing on the standard output.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--key", "another", "get", cfg, "Service\\id"},
             {"--key", "another", "set", cfg, "Service\\id", "2"},
             {"--key", "another", "decrypt", cfg, m_dir.File("x.xml")}}) {
        const CResult r = RunQcfg(args);
        EXPECT_EQ(r.code, 1) << args[2];
        EXPECT_NE(r.err.find("does not decipher with the key"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    std::string after;
    ASSERT_TRUE(test::ReadBytes(cfg, &after));
    EXPECT_EQ(after, before) << "a wrong key changed the file";
    // The setting gives the key too; the key text never appears in messages.
    EXPECT_EQ(RunQcfg({"get", cfg, "Service\\id"}, "another").code, 1);
    EXPECT_EQ(RunQcfg({"get", cfg, "Service\\id"}, "7305729183640528").out, "1\n");
    // The text has 22 characters, six more than the 16 bytes of a key. It is refused as a usage
    // error instead of being cut, and the check below looks for its tail in the message.
    const CResult longKey = RunQcfg({"get", cfg, "Service\\id"}, "0123456789abcdefSECRET");
    EXPECT_EQ(longKey.code, 2);
    EXPECT_EQ(longKey.err.find("SECRET"), std::string::npos) << longKey.err;
    // A key file instead of the command line.
    test::WriteBytes(m_dir.File("key"), "7305729183640528\n");
    EXPECT_EQ(RunQcfg({"--key-file", m_dir.File("key"), "get", cfg, "Service\\id"}).out, "1\n");
}

// Exit 1 stands for a file that cannot be used, exit 2 for a command line that makes no sense.
TEST_F(Qcfg, BadFilesAndUsage) {
    test::WriteBytes(m_dir.File("empty.cfg"), "");
    // Ten bytes are one whole eight-byte block and two bytes over, so this cannot be a complete
    // enciphered file.
    test::WriteBytes(m_dir.File("short.cfg"), "0123456789");
    // This one deciphers with the right key but holds no XML, so the failure comes from the parser
    // and not from the cipher.
    test::WriteBytes(m_dir.File("notxml.cfg"), test::Encipher("just words"));
    test::WriteBytes(m_dir.File("notxml.xml"), "just <words");
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"get", m_dir.File("missing.cfg"), "a"}, 1},
        {{"get", m_dir.File("empty.cfg"), "a"}, 1},
        {{"get", m_dir.File("short.cfg"), "a"}, 1},
        {{"get", m_dir.File("notxml.cfg"), "a"}, 1},
        {{"set", m_dir.File("notxml.cfg"), "a", "1"}, 1},
        {{"encrypt", m_dir.File("notxml.xml"), m_dir.File("o.cfg")}, 1},
        {{"encrypt", m_dir.File("missing.xml"), m_dir.File("o.cfg")}, 1},
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"get", m_dir.File("a.cfg")}, 2},
        {{"--key"}, 2},
        {{"--bogus", "get", "a", "b"}, 2},
    };
    for (const auto& c : cases) {
        const CResult r = RunQcfg(c.args);
        // The case without arguments has no args[0], hence the check before it is read.
        EXPECT_EQ(r.code, c.code) << (c.args.empty() ? "(none)" : c.args[0]) << ": " << r.err;
    }
    std::string unused;  // get never creates a file
    // The configuration component creates a missing file when it is read; the tool must not, or a
    // mistyped name would leave a new file behind.
    EXPECT_FALSE(test::ReadBytes(m_dir.File("missing.cfg"), &unused));
    const CResult help = RunQcfg({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("qcfg [--key KEY"), std::string::npos);
}

// The same command runs twice, first without and then with --create, so the option alone makes the
// difference between exit 3 and a new file.
TEST_F(Qcfg, SetCreatesAMissingFileEnciphered) {
    const std::string cfg = m_dir.File("new.cfg");
    const CResult refused = RunQcfg({"set", cfg, "Service\\id", "100"});
    EXPECT_EQ(refused.code, 3);
    EXPECT_NE(refused.err.find("no such file (--create makes it)"), std::string::npos)
        << refused.err;
    ASSERT_EQ(RunQcfg({"set", "--create", cfg, "Service\\id", "100"}).code, 0);
    std::string bytes, plain;
    ASSERT_TRUE(test::ReadBytes(cfg, &bytes));
    ASSERT_TRUE(test::Decipher(bytes, &plain));
    // The exact text fixes the layout of a new file: the declaration, then one element per path
    // piece, each level indented by four blanks.
    EXPECT_EQ(plain,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Service>\n    <id>100</id>\n"
              "</Service>\n");
}

// A set names what it changes: a misspelt element or attribute is refused
// (exit 3, the file unchanged) unless --create asks for it.
TEST_F(Qcfg, SetRefusesWhatDoesNotExistUnlessCreate) {
    test::WriteBytes(m_dir.File("c.xml"),
                     "<Service><id>1</id></Service><timeout time_timeout=\"10\"/>");
    const std::string cfg = m_dir.File("c.cfg");
    ASSERT_EQ(RunQcfg({"encrypt", m_dir.File("c.xml"), cfg}).code, 0);
    std::string before;
    ASSERT_TRUE(test::ReadBytes(cfg, &before));
    // Each message must name the piece that is missing: for Service\idd that is idd, since Service
    // exists. Matching only a part of the text leaves the rest of the wording free.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"set", cfg, "timout", "5"}, "no element 'timout' (--create makes it)"},
        {{"set", cfg, "Service\\idd", "5"}, "no element 'idd' on the path 'Service\\idd'"},
        {{"set", cfg, "timeout", "time_timout", "5"}, "timeout has no attribute 'time_timout'"},
        // Attribute names are exact, as the library reads them.
        {{"set", cfg, "timeout", "Time_Timeout", "5"}, "has no attribute 'Time_Timeout'"},
    };
    for (const auto& c : refused) {
        const CResult r = RunQcfg(c.args);
        EXPECT_EQ(r.code, 3) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    std::string after;
    ASSERT_TRUE(test::ReadBytes(cfg, &after));
    EXPECT_EQ(after, before) << "a refused set changed the file";
    // Element names match without regard to case, as the library's lookups do.
    EXPECT_EQ(RunQcfg({"set", cfg, "SERVICE\\ID", "2"}).code, 0);
    EXPECT_EQ(RunQcfg({"get", cfg, "Service\\id"}).out, "2\n");
    EXPECT_EQ(RunQcfg({"set", cfg, "timeout", "time_timeout", "7"}).code, 0);
    // The option stands between the operands here and before them two lines below; both places
    // must work.
    EXPECT_EQ(RunQcfg({"set", cfg, "--create", "timeout", "max_count_timeout", "3"}).code, 0);
    EXPECT_EQ(RunQcfg({"get", cfg, "timeout", "max_count_timeout"}).out, "3\n");
    EXPECT_EQ(RunQcfg({"set", "--create", cfg, "IsUTF8", "1"}).code, 0);
    EXPECT_EQ(RunQcfg({"get", cfg, "IsUTF8"}).out, "1\n");
    // The 7 was written before two further sets. Reading it last shows that they kept the
    // attributes and elements they did not name.
    EXPECT_EQ(RunQcfg({"get", cfg, "timeout", "time_timeout"}).out, "7\n");
}

// decrypt F F (and encrypt) would replace the only copy: refused before
// anything is written. Files that cannot be read say why; XML that is not
// well-formed names its line and column.
TEST_F(Qcfg, RefusalsAndReasons) {
    test::WriteBytes(m_dir.File("c.xml"), "<Service><id>1</id></Service>");
    const std::string cfg = m_dir.File("c.cfg");
    ASSERT_EQ(RunQcfg({"encrypt", m_dir.File("c.xml"), cfg}).code, 0);
    std::string before;
    ASSERT_TRUE(test::ReadBytes(cfg, &before));
    test::WriteBytes(m_dir.File("bad.xml"), "<a>\n  <b>\n</a>\n");
    test::WriteBytes(m_dir.File("badplain.cfg"), test::Encipher("<Service>\n<id>1</ID>\n"));
    // The third case reaches the same file through "/./", so comparing the two paths as text would
    // miss it. The names of 300 letters exceed what common file systems allow in one piece: both
    // paths fail to resolve, and the result must be the read error with exit 1 and not the
    // same-file refusal with exit 2.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{"decrypt", cfg, cfg}, 2, "decrypt: OUT names the same file as IN"},
        {{"encrypt", cfg, cfg}, 2, "encrypt: OUT names the same file as IN"},
        {{"decrypt", cfg, m_dir.Path() + "/./c.cfg"}, 2, "OUT names the same file as IN"},
        // Two paths the system cannot resolve are not one file for that.
        {{"decrypt", m_dir.File(std::string(300, 'a') + "/c.cfg"),
          m_dir.File(std::string(300, 'b') + "/o.xml")},
         1,
         "/c.cfg: cannot be read: "},
        {{"get", m_dir.File("missing.cfg"), "a"}, 1, "missing.cfg: cannot be read: No such file"},
        {{"get", m_dir.Path(), "a"}, 1, "cannot be read: Is a directory"},
        {{"encrypt", m_dir.File("bad.xml"), m_dir.File("o.cfg")},
         1,
         "bad.xml: is not well-formed XML: line 3, column 1: "},
        {{"get", m_dir.File("badplain.cfg"), "Service\\id"},
         1,
         "deciphers, but is not well-formed XML: line 2, column "},
    };
    for (const auto& c : cases) {
        const CResult r = RunQcfg(c.args);
        EXPECT_EQ(r.code, c.code) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    std::string after;
    ASSERT_TRUE(test::ReadBytes(cfg, &after));
    EXPECT_EQ(after, before);
    // Several cases could have touched the disk. The source must be unchanged, and the output of
    // the refused encrypt must not exist, not even empty.
    std::string unused;
    EXPECT_FALSE(test::ReadBytes(m_dir.File("o.cfg"), &unused)) << "a refused encrypt wrote";
}

// The argument forms and usage errors every tool shares: --opt=value, options
// after the operands, -- before an operand that begins with "-", one wording
// of the errors on standard error with exit 2.
TEST_F(Qcfg, ArgumentFormsAndUsageErrors) {
    test::WriteBytes(m_dir.File("c.xml"), "<Service><id>1F</id></Service>");
    const std::string cfg = m_dir.File("-c.cfg");
    ASSERT_EQ(RunQcfg({"encrypt", m_dir.File("c.xml"), "--", cfg}).code, 0);
    test::WriteBytes(m_dir.File("key"), "7305729183640528\n");
    // The key is given joined by "=", as a file joined by "=", and as a file in the next argument,
    // before or after the command. All forms must print the same value.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } good[] = {
        {{"get", "--", cfg, "Service\\id"}, "1F\n"},
        {{"--key=7305729183640528", "get", "--", cfg, "Service\\id"}, "1F\n"},
        {{"get", "--key-file=" + m_dir.File("key"), "--", cfg, "Service\\id"}, "1F\n"},
        {{"get", "--key-file", m_dir.File("key"), "--", cfg, "Service\\id"}, "1F\n"},
    };
    for (const auto& c : good) {
        const CResult r = RunQcfg(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
    }
    // The operands a and b name no files made by this test. Exit 2 instead of the exit 1 of an
    // unreadable file shows that the arguments are judged before anything is opened.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } usage[] = {
        {{}, "qcfg: a command is required"},
        {{"frobnicate"}, "qcfg: unknown command 'frobnicate'"},
        {{"--x", "get", "a", "b"}, "qcfg: unknown option '--x'"},
        {{"get", "a", "b", "--x=1"}, "qcfg: unknown option '--x'"},
        {{"--key"}, "qcfg: --key needs a value"},
        {{"get", "a", "b", "--key", "--"}, "qcfg: --key needs a value"},
        {{"--create=yes", "set", "a", "b", "c"}, "qcfg: --create takes no value"},
        {{"get", "a"}, "qcfg: too few arguments: get takes FILE PATH [ATTR]"},
        {{"set", "a", "b", "c", "d", "e"}, "qcfg: too many arguments: set takes FILE PATH"},
        {{"get", "--create", "a", "b"}, "qcfg: --create goes with set only"},
        {{"get", "-nofile.cfg", "b"}, "qcfg: unknown option '-nofile.cfg'"},
        {{"get", "-1x", "b"}, "qcfg: unknown option '-1x'"},
        // "-" is decrypt's standard output, and no file anywhere else.
        {{"encrypt", m_dir.File("c.xml"), "-"}, "qcfg: encrypt: '-' names no file here"},
        {{"decrypt", "-", m_dir.File("o.xml")}, "qcfg: decrypt: '-' names no file here"},
        {{"get", "-", "Service\\id"}, "qcfg: get: '-' names no file here"},
    };
    for (const auto& c : usage) {
        const CResult r = RunQcfg(c.args);
        EXPECT_EQ(r.code, 2) << c.message;
        // rfind with position 0 tests for a prefix: the message has to open the error text, with
        // no other output before it.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("(qcfg --help shows the manual)"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A negative number is a value, not an option.
    ASSERT_EQ(RunQcfg({"set", "--create", cfg, "timeout", "time_timeout", "-1"}).code, 0);
    EXPECT_EQ(RunQcfg({"get", "--", cfg, "timeout", "time_timeout"}).out, "-1\n");
    // Only the absence of the option error is checked here. "-2" is taken as an attribute name,
    // and whether that attribute exists does not matter.
    EXPECT_EQ(RunQcfg({"get", cfg, "timeout", "-2"}).err.rfind("qcfg: unknown option", 0),
              std::string::npos);
    // After "--" the same text is an operand: a file that is not there.
    const CResult operand = RunQcfg({"get", "--", "-nofile.cfg", "b"});
    // Exit 1 shows that the name passed the argument check and failed only when the file was
    // opened; without "--" the same name gives exit 2 in the table above.
    EXPECT_EQ(operand.code, 1);
    EXPECT_NE(operand.err.find("-nofile.cfg: cannot be read"), std::string::npos) << operand.err;
    const CResult version = RunQcfg({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("qcfg ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("libdirinfo "), std::string::npos) << version.out;
}

#if !defined(_WIN32)
// A failed write to the standard output is an error, not a silent success.
TEST_F(Qcfg, AFailedWriteToStandardOutputFails) {
    test::WriteBytes(m_dir.File("c.xml"), "<Service><id>1F</id></Service>");
    const std::string cfg = m_dir.File("c.cfg");
    ASSERT_EQ(RunQcfg({"encrypt", m_dir.File("c.xml"), cfg}).code, 0);
    // Larger than the stream's buffer: the write itself fails, not the flush.
    test::WriteBytes(m_dir.File("big.xml"),
                     "<Service><id>1F</id><note>" + std::string(100000, 'n') + "</note></Service>");
    const std::string big = m_dir.File("big.cfg");
    ASSERT_EQ(RunQcfg({"encrypt", m_dir.File("big.xml"), big}).code, 0);
    // The two small outputs fit into the stream's buffer, so their failure appears only when it is
    // flushed; the big file fails during the write. The manual printed by --help is held to the
    // same rule.
    for (const auto& args : std::vector<std::vector<std::string>>{{"get", cfg, "Service\\id"},
                                                                  {"decrypt", cfg, "-"},
                                                                  {"decrypt", big, "-"},
                                                                  {"--help"}}) {
        const CResult r = RunQcfg(args, nullptr, "/dev/full");
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_NE(r.err.find("qcfg: the standard output cannot be written: No space left"),
                  std::string::npos)
            << r.err;
    }
}
#endif

}  // namespace
}  // namespace Qorva
