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
// POSIX leaves the declaration of this variable to the program. RunQcfg copies the child's
// environment from it.
extern char** environ;
#endif

namespace Qorva {
namespace {

using test::CTempDir;

struct CResult {
    // Stays -1 when the program could not be started, which matches no exit code the tests expect.
    int code = -1;
    std::string out;
    std::string err;
};

// Runs qcfg with args (and QORVA_CONFIG_KEY as given; null: unset).
#if defined(_WIN32)
// One argument as the runtime of the child splits its command line: quoted,
// with the backslashes before a quote doubled.
std::string Quoted(const std::string& arg) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. Before a quote,
        // one backslash becomes three: two for itself and one to escape the quote. Before another
        // character the number stays the same.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled too; a path ending in one
    // would otherwise escape that quote and swallow the next argument.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// The child gets this process's standard handles, pointed at the files for
// the call, and its environment with the key setting as asked.
CResult RunQcfg(const std::vector<std::string>& args, const char* keySetting = nullptr) {
    CResult result;
    // Holds the child's output files and must live until both have been read.
    CTempDir io;
    const std::string outFile = io.File("out"), errFile = io.File("err");
    std::vector<std::string> argStrings = {Quoted(QORVA_QCFG_PATH)};
    for (const std::string& a : args) argStrings.push_back(Quoted(a));
    std::vector<const char*> argv;
    // The pointers are taken after argStrings is complete, because adding a string could move the
    // others. _spawnv expects a null pointer at the end.
    for (const std::string& a : argStrings) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const char* oldKey = std::getenv("QORVA_CONFIG_KEY");
    // A copy, because the pointer from getenv may not survive the change of the variable.
    const std::string savedKey = oldKey ? oldKey : "";
    // On Windows an empty value removes the variable, so a null keySetting leaves the child
    // without one. Restoring an empty savedKey removes it again in the same way.
    _putenv_s("QORVA_CONFIG_KEY", keySetting ? keySetting : "");
    // Text still buffered here belongs to the test's own output and would otherwise land in the
    // child's files.
    fflush(stdout);
    fflush(stderr);
    // Duplicates of the real handles, needed to undo the redirection after the call.
    const int saved[3] = {_dup(0), _dup(1), _dup(2)};
    const int files[3] = {
        _open("NUL", _O_RDONLY | _O_BINARY),
        _open(outFile.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE),
        _open(errFile.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE)};
    for (int fd = 0; fd < 3; ++fd) _dup2(files[fd], fd);
    // Waits for the child and returns its exit code, or -1 if it could not be started.
    const intptr_t code = _spawnv(_P_WAIT, QORVA_QCFG_PATH, argv.data());
    // The handles are restored before a failure is reported, so the message reaches the real
    // output. Closing the files releases them for reading.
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
CResult RunQcfg(const std::vector<std::string>& args, const char* keySetting = nullptr) {
    CResult result;
    CTempDir io;
    const std::string outFile = io.File("out"), errFile = io.File("err");
    std::vector<std::string> argStrings = {QORVA_QCFG_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The argument strings are complete and must not change from here on, since argv points into
    // them.
    for (auto& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        // Tests for the prefix at position 0. An inherited key is dropped, so the child sees the
        // variable only if keySetting provides it.
        if (std::string(*e).rfind("QORVA_CONFIG_KEY=", 0) != 0) {
            envStrings.push_back(*e);
        }
    }
    if (keySetting != nullptr) {
        envStrings.push_back(std::string("QORVA_CONFIG_KEY=") + keySetting);
    }
    std::vector<char*> envp;
    for (auto& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // These actions are carried out in the child, so this process keeps its own handles and
    // nothing has to be restored. Standard input is empty.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // Returns an error number instead of setting errno; 0 means the child was started.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gets 128 plus the signal number, as in a shell: signal 11 gives
    // 139, which cannot be taken for one of qcfg's own codes.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    test::ReadBytes(outFile, &result.out);
    test::ReadBytes(errFile, &result.err);
    return result;
}
#endif

class Qcfg : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so files of one test are not seen by
    // another.
    CTempDir m_dir;
};

TEST_F(Qcfg, EncryptGetSetDecrypt) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Service>\n    <id>1F</id>\n</Service>\n"
        "<timeout time_timeout=\"10000\" />\n";
    test::WriteBytes(m_dir.File("c.xml"), xml);
    const std::string cfg = m_dir.File("c.cfg");
    ASSERT_EQ(RunQcfg({"encrypt", m_dir.File("c.xml"), cfg}).code, 0);
    std::string bytes, plain;
    ASSERT_TRUE(test::ReadBytes(cfg, &bytes));
    // Deciphers with the test's own helper instead of qcfg, which proves both the default key and
    // that encrypt keeps the XML byte for byte.
    ASSERT_TRUE(test::Decipher(bytes, &plain)) << "not enciphered with the default key";
    EXPECT_EQ(plain, xml);

    // The steps share one file and depend on their order: the timeout reads 10000 before the set
    // and 5000 after it. The lookup of server[ID=3]\port finds what was stored as
    // Server[id=3]\Port, so names ignore case. Exit code 3 means the entry or attribute is absent,
    // 2 a malformed path, and 1 a name that cannot be stored.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
    } steps[] = {
        {{"get", cfg, "Service\\id"}, 0, "1F\n"},
        {{"get", cfg, "timeout", "time_timeout"}, 0, "10000\n"},
        {{"set", cfg, "timeout", "time_timeout", "5000"}, 0, ""},
        {{"set", cfg, "Server[id=3]\\Port", "8000"}, 0, ""},
        {{"get", cfg, "timeout", "time_timeout"}, 0, "5000\n"},
        {{"get", cfg, "server[ID=3]\\port"}, 0, "8000\n"},
        {{"get", cfg, "Missing"}, 3, ""},
        {{"get", cfg, "timeout", "missing"}, 3, ""},
        {{"get", cfg, "Server[id3]"}, 2, ""},
        {{"set", cfg, "bad name", "1"}, 1, ""},
        {{"decrypt", cfg, "-"}, 0, ""},  // output checked below
    };
    for (const auto& s : steps) {
        const CResult r = RunQcfg(s.args);
        EXPECT_EQ(r.code, s.code) << s.args[0] << " " << s.args[2] << ": " << r.err;
        if (s.args[0] != "decrypt") {
            EXPECT_EQ(r.out, s.out) << s.args[2];
        } else {
            // A part of the output is enough here; the changed attribute is checked below in the
            // file written by a second decrypt.
            EXPECT_NE(r.out.find("<Port>8000</Port>"), std::string::npos) << r.out;
        }
    }
    ASSERT_EQ(RunQcfg({"decrypt", cfg, m_dir.File("back.xml")}).code, 0);
    ASSERT_TRUE(test::ReadBytes(m_dir.File("back.xml"), &plain));
    EXPECT_NE(plain.find("time_timeout=\"5000\""), std::string::npos) << plain;
}

TEST_F(Qcfg, WrongKeyIsReportedNotShownAsEmpty) {
    test::WriteBytes(m_dir.File("c.xml"), "<Service><id>1</id></Service>");
    const std::string cfg = m_dir.File("c.cfg");
    ASSERT_EQ(RunQcfg({"encrypt", m_dir.File("c.xml"), cfg}).code, 0);
    std::string before;
    ASSERT_TRUE(test::ReadBytes(cfg, &before));
    // The key option stands before the command, so args[2] is the command name. All three commands
    // have to stop with code 1 and print nothing to standard output; set must not write the file
    // back under the wrong key.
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
    // Encrypt ran without a key option, so success here shows that this text and the built-in
    // default are the same key.
    EXPECT_EQ(RunQcfg({"get", cfg, "Service\\id"}, "7305729183640528").out, "1\n");
    // 22 characters are more than the 16 bytes of a key. That is a usage error with code 2, unlike
    // a key that fits but does not decipher.
    const CResult longKey = RunQcfg({"get", cfg, "Service\\id"}, "0123456789abcdefSECRET");
    EXPECT_EQ(longKey.code, 2);
    EXPECT_EQ(longKey.err.find("SECRET"), std::string::npos) << longKey.err;
    // A key file instead of the command line.
    test::WriteBytes(m_dir.File("key"), "7305729183640528\n");
    EXPECT_EQ(RunQcfg({"--key-file", m_dir.File("key"), "get", cfg, "Service\\id"}).out, "1\n");
}

TEST_F(Qcfg, BadFilesAndUsage) {
    test::WriteBytes(m_dir.File("empty.cfg"), "");
    // Ten bytes are below the smallest enciphered length, 16, and no multiple of 8.
    test::WriteBytes(m_dir.File("short.cfg"), "0123456789");
    // Deciphers correctly but holds no XML, so it gets past the cipher and has to be refused by
    // the parser.
    test::WriteBytes(m_dir.File("notxml.cfg"), test::Encipher("just words"));
    test::WriteBytes(m_dir.File("notxml.xml"), "just <words");
    // Code 1 stands for files that are missing or unusable, code 2 for a command line that is
    // wrong, such as get without a path.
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
        // The first case has no arguments, so args[0] may not be read there.
        EXPECT_EQ(r.code, c.code) << (c.args.empty() ? "(none)" : c.args[0]) << ": " << r.err;
    }
    std::string unused;  // get never creates a file
    EXPECT_FALSE(test::ReadBytes(m_dir.File("missing.cfg"), &unused));
    const CResult help = RunQcfg({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("qcfg [--key KEY"), std::string::npos);
}

// Set on a file that does not exist starts an empty configuration and stores it enciphered with
// the default key. The exact text also fixes the XML declaration, the indent of four spaces and
// the final line break.
TEST_F(Qcfg, SetCreatesAMissingFileEnciphered) {
    const std::string cfg = m_dir.File("new.cfg");
    ASSERT_EQ(RunQcfg({"set", cfg, "Service\\id", "100"}).code, 0);
    std::string bytes, plain;
    ASSERT_TRUE(test::ReadBytes(cfg, &bytes));
    ASSERT_TRUE(test::Decipher(bytes, &plain));
    EXPECT_EQ(plain,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Service>\n    <id>100</id>\n"
              "</Service>\n");
}

}  // namespace
}  // namespace Qorva
