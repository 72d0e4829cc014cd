// The XML configuration component on real files in a temporary directory:
// reads with defaults, path filters, writes with creation and save, the
// cipher, and files that are empty, damaged, not XML or shaped unexpectedly.
#include "config/txml_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/config_key.h"
#include "config/txml_nesting.h"
#include "platform/file.h"
#include "platform/module.h"
#include "runtime/component.h"
#include "runtime/i_txml_config.h"
#include "tests/config/config_test_util.h"
#include "tests/support/test_support.h"

namespace Qorva {
namespace {

using test::CTempDir;

// Exercises the XML configuration component through its interface, on real files. The fixture
// registers the components, creates one instance and opens it on a temporary directory; the tests
// then place files there directly, enciphered with the default key, and compare what the component
// reads or writes with the bytes on disk. A loaded document stays cached under the file name as
// given, so tests that need to see the disk use a fresh instance or decipher the file themselves.
// The last two tests cover the reading of the key setting and the nesting scan. This document
// supplies the values that the read tests expect.
const char kDirSystem[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<!-- timeout -->\n"
    "<IsUTF8>1</IsUTF8>\n"
    "<timeout time_timeout=\"10000\" max_count_timeout=\"3\" ratio=\"0.25\" />\n"
    "<Word>yes</Word>\n"
    "<Empty></Empty>\n"
    "<Mixed><b/>text</Mixed>\n"
    "<Data><![CDATA[a<b]]></Data>\n"
    "<Name>\xe4\xb8\xad\xe6\x96\x87</Name>\n"
    "<Servers>\n"
    "    <Server id=\"1\"><Port>1001</Port></Server>\n"
    "    <Server id=\"2\"><Port>1002</Port></Server>\n"
    "    <SERVER ID=\"a\"><Port>100A</Port></SERVER>\n"
    "    <Server id=\"3\"><Port>1003</Port></Server>\n"
    "    <Server id=\"3\"><Port>9999</Port></Server>\n"
    "</Servers>\n"
    "<Service><id>1F</id></Service>\n";

class TXMLConfig : public ::testing::Test {
protected:
    // The components must be registered before the instance can be created. A failed ASSERT here
    // keeps the test body from running with an unusable m_config.
    void SetUp() override {
        test::RegisterConfigComponents();
        ASSERT_TRUE(m_config.CreateInstance(TXMLConfigComponentID));
        ASSERT_TRUE(Open(m_config));
    }

    // File names passed to the component afterwards are relative to this directory. The length is
    // fixed at 16, so a key passed in must point to 16 readable bytes.
    int Open(TQorvaPtr<ITXMLConfig>& config, const unsigned char* key = test::DefaultKey()) {
        return config->Open(m_dir.WidePath().c_str(), key, 16);
    }

    // Writes past the component, straight to the disk; a document it has already cached is not
    // affected.
    void WriteEnciphered(const std::string& name, const std::string& xml) {
        test::WriteBytes(m_dir.File(name), test::Encipher(xml));
    }

    // Shows what a save really put on disk, independently of the component's cache. EXPECT is used
    // because ASSERT can only stand in functions that return void; a failure is recorded and the
    // caller goes on.
    std::string Plain(const std::string& name) {
        std::string bytes, plain;
        EXPECT_TRUE(test::ReadBytes(m_dir.File(name), &bytes)) << name;
        EXPECT_TRUE(test::Decipher(bytes, &plain)) << name << " does not decipher";
        return plain;
    }

    // The raw, still enciphered content, for comparisons before and after a call. Whether the read
    // succeeded is not reported; Exists answers that.
    std::string Bytes(const std::string& name) {
        std::string bytes;
        test::ReadBytes(m_dir.File(name), &bytes);
        return bytes;
    }

    bool Exists(const std::string& name) {
        std::string bytes;
        return test::ReadBytes(m_dir.File(name), &bytes);
    }

    // Members are destroyed in reverse order, so m_config lets go of the component before the
    // directory object it works in is destroyed.
    CTempDir m_dir;
    TQorvaPtr<ITXMLConfig> m_config;
};

TEST_F(TXMLConfig, ReadsTextsAndAttributesWithDefaults) {
    WriteEnciphered("d.cfg", kDirSystem);
    const char16_t* f = u"d.cfg";
    // The default is -7 throughout, a value that occurs nowhere in the document, so a default
    // cannot be taken for a value read. Two Server elements carry id 3 and the first in document
    // order wins, giving 1003 and not 9999. [ID=A] finds the element written ID="a", so a filter
    // ignores case in both its name and its value. "100A" and "1F" are read up to the first
    // character that is no decimal digit.
    const struct {
        const char16_t* path;
        const char16_t* attribute;  // null: the element's text
        int expected;
    } ints[] = {
        {u"IsUTF8", nullptr, 1},
        {u"timeout", u"time_timeout", 10000},
        {u"TIMEOUT", u"max_count_timeout", 3},  // element names ignore case
        {u"timeout", u"TIME_TIMEOUT", -7},      // attribute names do not
        {u"timeout", u"missing", -7},
        {u"Word", nullptr, 0},    // text without digits: 0, not the default
        {u"Empty", nullptr, -7},  // no text: the default
        {u"Mixed", nullptr, -7},  // first child is no text
        {u"Servers\\Server\\Port", nullptr, 1001},
        {u"Servers\\Server[id=3]\\Port", nullptr, 1003},  // skips the earlier Servers
        {u"Servers\\Server[ID=A]\\Port", nullptr, 100},   // "100A": leading digits
        {u"Servers\\Server[id=4]\\Port", nullptr, -7},
        {u"\\\\Service\\\\id\\", nullptr, 1},  // empty pieces are skipped: "1F"
        {u"Service\\id\\deeper", nullptr, -7},
        {u"Missing", nullptr, -7},
        {u"", nullptr, -7},
        {nullptr, nullptr, -7},
    };
    for (const auto& c : ints) {
        const int value = c.attribute == nullptr ? m_config->GetInt(f, c.path, -7)
                                                 : m_config->GetAttrInt(f, c.path, c.attribute, -7);
        EXPECT_EQ(value, c.expected) << (c.path ? test::Narrow(c.path) : "(null)");
    }
    EXPECT_DOUBLE_EQ(m_config->GetAttrFloat(f, u"timeout", u"ratio", 9.5), 0.25);
    // The element holds the integer text "1", which the floating-point getter accepts as well.
    EXPECT_DOUBLE_EQ(m_config->GetFloat(f, u"IsUTF8", 9.5), 1.0);
    EXPECT_DOUBLE_EQ(m_config->GetFloat(f, u"Missing", 9.5), 9.5);
    EXPECT_EQ(std::u16string(m_config->GetString(f, u"Data", u"-")), u"a<b");
    // Six bytes of UTF-8 in the file come back as two UTF-16 units.
    EXPECT_EQ(std::u16string(m_config->GetString(f, u"Name", u"-")), u"\u4e2d\u6587");
    EXPECT_EQ(std::u16string(m_config->GetAttrString(f, u"Servers\\Server[id=2]", u"id", u"-")),
              u"2");
    const char16_t* fallback = u"fallback";
    // On char16_t pointers EXPECT_EQ compares addresses, not text. The default must come back as
    // the very pointer passed in, not as a copy in the component's buffer.
    EXPECT_EQ(m_config->GetString(f, u"Missing", fallback), fallback);  // the caller's pointer
    EXPECT_EQ(m_config->GetAttrString(f, u"timeout", u"nope", fallback), fallback);
}

// The pointer from GetString is valid but its content is not lasting: the next GetString may
// overwrite it, so a caller that needs two values must copy the first.
TEST_F(TXMLConfig, StringResultsShareOneBufferPerOperation) {
    WriteEnciphered("d.cfg", kDirSystem);
    const char16_t* first = m_config->GetString(u"d.cfg", u"Word", u"-");
    EXPECT_EQ(std::u16string(first), u"yes");
    const char16_t* second = m_config->GetString(u"d.cfg", u"Service\\id", u"-");
    // Both calls returned the same address, so first, which read "yes" above, now reads "1F".
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::u16string(first), u"1F");
    // A much longer value moves to a larger block; the old pointer stays readable.
    const std::u16string longValue(5000, u'x');
    ASSERT_EQ(m_config->SetString(u"d.cfg", u"Long", longValue.c_str()), 1);
    EXPECT_EQ(std::u16string(m_config->GetString(u"d.cfg", u"Long", u"-")), longValue);
    EXPECT_EQ(std::u16string(first), u"1F");
}

// Even a plain read creates a missing file. It holds only the XML declaration, and the read itself
// still answers with its default.
TEST_F(TXMLConfig, MissingFileIsCreatedEnciphered) {
    EXPECT_EQ(m_config->GetInt(u"new.cfg", u"Service\\id", 42), 42);
    ASSERT_TRUE(Exists("new.cfg"));
    EXPECT_EQ(Plain("new.cfg"), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n");

    // Without a key the file is plain.
    TQorvaPtr<ITXMLConfig> plain;
    // Opened with a null key of length 0, a second instance skips the cipher, so the bytes on disk
    // can be compared directly.
    ASSERT_TRUE(plain.CreateInstance(TXMLConfigComponentID));
    ASSERT_TRUE(plain->Open(m_dir.WidePath().c_str(), nullptr, 0));
    EXPECT_EQ(plain->GetInt(u"plain.xml", u"x", 5), 5);
    EXPECT_EQ(Bytes("plain.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n");
}

TEST_F(TXMLConfig, WritesCreateThePathAndSave) {
    // One call creates the file, the element a and the element b inside it. There is no separate
    // save: the new text is on disk when the call returns.
    ASSERT_EQ(m_config->SetInt(u"w.cfg", u"a\\b", 5), 1);
    EXPECT_EQ(Plain("w.cfg"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<a>\n    <b>5</b>\n</a>\n");
    // No Server exists yet, so the filter also tells what to create: the new element gets the
    // attribute id with the value 3, which the lookup through server[ID=3] below depends on.
    ASSERT_EQ(m_config->SetAttrInt(u"w.cfg", u"Server[id=3]", u"port", 8000), 1);
    // Floating-point values are stored as text with six decimals, so 1.5 is read back below as
    // "1.500000". Digits beyond the sixth decimal would be lost.
    ASSERT_EQ(m_config->SetFloat(u"w.cfg", u"a\\f", 1.5), 1);
    ASSERT_EQ(m_config->SetAttrFloat(u"w.cfg", u"a", u"r", -0.125), 1);
    // The value replaces the 5 written first and holds characters that have a meaning in XML, and
    // one outside ASCII; it must survive escaping and the conversion to UTF-8 and back.
    ASSERT_EQ(m_config->SetString(u"w.cfg", u"a\\b", u"<&\"\u00e9>"), 1);
    ASSERT_EQ(m_config->SetAttrString(u"w.cfg", u"Server[id=3]", u"name", u"x\"y"), 1);
    ASSERT_EQ(m_config->SetString(u"w.cfg", u"a\\gone", u"1"), 1);
    ASSERT_EQ(m_config->SetString(u"w.cfg", u"a\\gone", u""), 1);  // removes the text

    // A fresh instance reads everything back from the file.
    TQorvaPtr<ITXMLConfig> again;
    // m_config would answer from its cached document and hide a faulty save, hence the second
    // instance.
    ASSERT_TRUE(again.CreateInstance(TXMLConfigComponentID));
    ASSERT_TRUE(Open(again));
    EXPECT_EQ(std::u16string(again->GetString(u"w.cfg", u"a\\b", u"-")), u"<&\"\u00e9>");
    EXPECT_EQ(again->GetAttrInt(u"w.cfg", u"server[ID=3]", u"port", 0), 8000);
    EXPECT_EQ(std::u16string(again->GetString(u"w.cfg", u"a\\f", u"-")), u"1.500000");
    EXPECT_EQ(std::u16string(again->GetAttrString(u"w.cfg", u"a", u"r", u"-")), u"-0.125000");
    EXPECT_EQ(std::u16string(again->GetAttrString(u"w.cfg", u"Server", u"name", u"-")), u"x\"y");
    // The element is still there, but without text it reads as the default.
    EXPECT_EQ(again->GetInt(u"w.cfg", u"a\\gone", -1), -1);
    // Setting the same filtered path again changes the element, adds no other.
    ASSERT_EQ(again->SetAttrInt(u"w.cfg", u"Server[id=3]", u"port", 8001), 1);
    // The old value must be gone from the file. Had the second set added another Server, 8000
    // would still be there and a lookup would find it first.
    EXPECT_EQ(Plain("w.cfg").find("8000"), std::string::npos);
    EXPECT_EQ(again->GetAttrInt(u"w.cfg", u"Server[id=3]", u"port", 0), 8001);
}

TEST_F(TXMLConfig, ValuesThatWouldNotReadBackAreRefused) {
    ASSERT_EQ(m_config->SetString(u"b.cfg", u"a", u"kept"), 1);
    const std::string before = Bytes("b.cfg");
    // The refusal must leave both copies alone: the file, compared next, and the cached document,
    // which is read after it.
    EXPECT_EQ(m_config->SetString(u"b.cfg", u"a", u"   "), 0);  // blanks only: lost on reading
    EXPECT_EQ(Bytes("b.cfg"), before);
    EXPECT_EQ(std::u16string(m_config->GetString(u"b.cfg", u"a", u"-")), u"kept");
    // Blanks around other text are accepted; only a value made of nothing but blanks is turned
    // down.
    EXPECT_EQ(m_config->SetString(u"b.cfg", u"a", u"  x  "), 1);
}

TEST_F(TXMLConfig, TextWriteReplacesTheTextReadsSee) {
    // Reads look only at the first child, which is <b/> here, so "old" is invisible to them. A set
    // that merely changed the existing text node would report success and still read as the
    // default.
    WriteEnciphered("m.cfg", "<Mixed><b/>old</Mixed>");
    ASSERT_EQ(m_config->SetString(u"m.cfg", u"Mixed", u"new"), 1);
    EXPECT_EQ(std::u16string(m_config->GetString(u"m.cfg", u"Mixed", u"-")), u"new");
    EXPECT_EQ(Plain("m.cfg").find("old"), std::string::npos);
}

TEST_F(TXMLConfig, FileArgumentIsTheCacheKey) {
    WriteEnciphered("c.cfg", "<v>1</v>");
    EXPECT_EQ(m_config->GetInt(u"c.cfg", u"v", 0), 1);
    // The component does not watch the file: changes made by others stay unseen by an instance
    // that has already loaded it.
    WriteEnciphered("c.cfg", "<v>2</v>");  // changed behind the cached document's back
    EXPECT_EQ(m_config->GetInt(u"c.cfg", u"v", 0), 1);
    // The name is compared as given, without being resolved, so "./c.cfg" is loaded anew and kept
    // beside "c.cfg". Callers should stick to one spelling, or one document will not show what was
    // set through the other.
    EXPECT_EQ(m_config->GetInt(u"./c.cfg", u"v", 0), 2);  // another key, the same file
}

// The rule behind these cases: a document that did not load completely may be read, but every set
// on it returns 0. Writing it back would turn a damaged file into a permanently shortened one.
TEST_F(TXMLConfig, BadFilesGiveDefaultsAndAreNeverOverwritten) {
    const std::string good = test::Encipher("<Service><id>1F</id></Service>");
    std::string flipped = good;
    // The third byte from the end lies in the last block, behind the id element, so the value in
    // front of the damage can still be read.
    flipped[flipped.size() - 3] ^= 0x10;
    // The bytes not listed are set to zero, which makes this a full 16-byte key that differs from
    // the default.
    unsigned char otherKey[16] = {'w', 'r', 'o', 'n', 'g'};
    std::string deep;
    // A hundred thousand start tags without one end tag; a parser that calls itself for every
    // level would run out of stack.
    for (int i = 0; i < 100000; ++i) {
        deep += "<a>";
    }
    // What could be parsed still answers reads (a cut or damaged file may
    // yield the part before the damage), but nothing is ever written back.
    const struct {
        const char* name;
        std::string bytes;
        int read;
    } cases[] = {
        {"truncated by one block", good.substr(0, good.size() - 8), 31},
        {"truncated inside a block", good.substr(0, good.size() - 3), -1},
        {"one byte", std::string("x"), -1},
        {"tampered", flipped, 31},
        {"wrong key", test::Encipher("<Service><id>1F</id></Service>", otherKey), -1},
        {"plain XML", std::string("<Service><id>1F</id></Service>"), -1},
        {"not XML", test::Encipher("Service id = 1F"), -1},
        {"broken XML", test::Encipher("<Service><id>1F</id>"), 31},
        {"deeply nested", test::Encipher(deep), -1},
        {"random", std::string(4096, '\x9c'), -1},
        // The declaration's quote is never closed: it takes the rest of the
        // text without the parser reporting it.
        {"declaration swallows the rest",
         test::Encipher("<?xml version='1.0\"?><Service><id>1F</id></Service>"), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the name bad.cfg, so each needs its own instance; a shared one could
        // answer from the document of an earlier case.
        TQorvaPtr<ITXMLConfig> config;
        ASSERT_TRUE(config.CreateInstance(TXMLConfigComponentID));
        ASSERT_TRUE(Open(config));
        test::WriteBytes(m_dir.File("bad.cfg"), c.bytes);
        const char16_t* text = config->GetString(u"bad.cfg", u"Service\\id", u"-1");
        // The text is mapped to the number used in the table. Anything other than "1F", garbage
        // included, counts as -1.
        EXPECT_EQ(test::Narrow(text) == "1F" ? 31 : -1, c.read);
        EXPECT_EQ(config->GetInt(u"bad.cfg", u"a\\a\\a", -1), -1);
        EXPECT_EQ(config->SetInt(u"bad.cfg", u"Service\\id", 5), 0);
        EXPECT_EQ(config->SetAttrInt(u"bad.cfg", u"Service", u"x", 5), 0);
        EXPECT_EQ(Bytes("bad.cfg"), c.bytes) << "the file was changed";
    }
}

// A settings file that gives only defaults is named in an error line, with
// the system's separators.
TEST_F(TXMLConfig, FilesThatGiveOnlyDefaultsAreLoggedByName) {
    test::WriteBytes(m_dir.File("empty.cfg"), "");
    // Twenty bytes are not a multiple of eight, so this file fails in the cipher and never reaches
    // the parser.
    test::WriteBytes(m_dir.File("cut.cfg"),
                     test::Encipher("<Service><id>1F</id></Service>").substr(0, 20));
    EXPECT_EQ(m_config->GetInt(u"empty.cfg", u"a", 3), 3);
    EXPECT_EQ(m_config->GetInt(u"cut.cfg", u"a", 3), 3);
    EXPECT_EQ(m_config->GetInt(u"gone.cfg", u"a", 3), 3);
    // The log's path comes from the environment of the test run; the test fails here if it is not
    // set.
    const char* logFile = getenv("QORVA_LOG_FILE");
    ASSERT_NE(logFile, nullptr);
    // The directory as Open was given it, then the library's "\\" (which
    // Linux shows as "/").
#if defined(_WIN32)
    const std::string folder = test::Narrow(m_dir.WidePath()) + "\\";
#else
    const std::string folder = test::Narrow(m_dir.WidePath()) + "/";
#endif
    const auto file = [&](const char* name) { return folder + name; };
    // The full path, which includes this test's own directory, is part of the expected text, so
    // lines logged by other tests cannot satisfy it. WaitForFileText is used because the line may
    // reach the file only after the call that caused it.
    for (const std::string& line :
         {"[CTXMLConfig::LoadFile] " + file("empty.cfg") +
              " is empty; its settings read as their defaults",
          "[CTXMLConfig::LoadFile] " + file("cut.cfg") + " does not decipher with the key",
          "[CTXMLConfig::GetDocument] " + file("gone.cfg") +
              " is missing; it is made empty, and its settings read as their defaults"}) {
        EXPECT_TRUE(QorvaTest::WaitForFileText(logFile, line)) << line;
    }
}

TEST_F(TXMLConfig, EmptyFileIsNotRecreated) {
    test::WriteBytes(m_dir.File("empty.cfg"), "");
    EXPECT_EQ(m_config->GetInt(u"empty.cfg", u"a", 3), 3);
    // An empty file is treated differently from a missing one: it is neither filled with a
    // declaration nor written by a set, since it may be what is left of a damaged file.
    EXPECT_EQ(m_config->SetInt(u"empty.cfg", u"a", 4), 0);
    EXPECT_EQ(Bytes("empty.cfg"), "");
    // A directory where the file should be is no document either.
    ASSERT_TRUE(CreateDirectoryW(test::Wide(m_dir.File("dir.cfg")).c_str(), nullptr));
    EXPECT_EQ(m_config->GetInt(u"dir.cfg", u"a", 3), 3);
    EXPECT_EQ(m_config->SetInt(u"dir.cfg", u"a", 4), 0);
    // Tried again on the next access: once it has content, it is read.
    WriteEnciphered("empty.cfg", "<a>9</a>");
    // The same instance failed on this name before. It reads the new content, so a failed load is
    // not kept in the cache as a successful one is.
    EXPECT_EQ(m_config->GetInt(u"empty.cfg", u"a", 3), 9);
}

TEST_F(TXMLConfig, UnexpectedStructureGivesDefaults) {
    // None of these has an id element inside a top-level Service element. A lookup must neither
    // take an attribute or text for a child element nor search deeper than the path says.
    const char* documents[] = {
        "<Service id=\"1F\"/>",                           // an attribute where a child is expected
        "<Service>1F</Service>",                          // text where a child is expected
        "<Other><Service><id>1F</id></Service></Other>",  // one level too deep
        "<!-- <Service><id>1F</id></Service> -->",        // only a comment
        "<?xml version=\"1.0\"?>",                        // declaration only
    };
    for (const char* xml : documents) {
        SCOPED_TRACE(xml);
        TQorvaPtr<ITXMLConfig> config;
        ASSERT_TRUE(config.CreateInstance(TXMLConfigComponentID));
        ASSERT_TRUE(Open(config));
        // The name is the same for every document, which is why the loop opens a fresh instance
        // each time.
        WriteEnciphered("s.cfg", xml);
        EXPECT_EQ(config->GetInt(u"s.cfg", u"Service\\id", -1), -1);
    }
}

TEST_F(TXMLConfig, BrokenPathsReadDefaultsAndWriteNothing) {
    WriteEnciphered("p.cfg", kDirSystem);
    const std::string before = Bytes("p.cfg");
    // Each path breaks the form name[attribute=value] in one way, names no valid element, or has
    // no pieces at all. Reads and writes must judge them alike, or a set could store something
    // that no get can reach.
    const char16_t* paths[] = {
        u"Servers\\Server[id3]",
        u"Servers\\Server]",
        u"Servers\\Server=3]",
        u"Servers\\Server=[3]",
        u"Servers\\[id=3]",
        u"Servers\\Server[=3]",
        u"Servers\\two words",
        u"Servers\\1digit",
        u"<x>",
        u"",
        u"\\\\",
    };
    for (const char16_t* path : paths) {
        SCOPED_TRACE(test::Narrow(path));
        EXPECT_EQ(m_config->GetInt(u"p.cfg", path, -1), -1);
        EXPECT_EQ(m_config->SetInt(u"p.cfg", path, 5), 0);
        EXPECT_EQ(m_config->SetAttrInt(u"p.cfg", path, u"a", 5), 0);
    }
    EXPECT_EQ(m_config->SetAttrInt(u"p.cfg", u"timeout", u"bad name", 5), 0);
    // The first piece is fine and the second is not, so the whole path must be checked before
    // anything is created. The last line of the test confirms that no element "ok" remained in the
    // cached document either.
    EXPECT_EQ(m_config->SetString(u"p.cfg", u"ok\\then bad", u"v"), 0);
    std::u16string deepPath;
    // The loop includes the limit and so builds kTXMLMaxDepth + 1 levels, one more than allowed.
    for (int i = 0; i <= kTXMLMaxDepth; ++i) {
        deepPath += u"a\\";
    }
    EXPECT_EQ(m_config->SetInt(u"p.cfg", deepPath.c_str(), 5), 0);
    EXPECT_EQ(Bytes("p.cfg"), before);
    EXPECT_EQ(m_config->GetInt(u"p.cfg", u"ok", -1), -1) << "a refused path left elements behind";
}

TEST_F(TXMLConfig, OpenRules) {
    TQorvaPtr<ITXMLConfig> config;
    ASSERT_TRUE(config.CreateInstance(TXMLConfigComponentID));
    // Before a successful Open nothing touches the disk.
    EXPECT_EQ(config->GetInt(u"nothing.cfg", u"a", 7), 7);
    EXPECT_EQ(config->SetInt(u"nothing.cfg", u"a", 1), 0);
    EXPECT_EQ(config->Open(nullptr, test::DefaultKey(), 16), 0);
    // The slash and 300 letters make 301 characters. The directory must be refused when opened,
    // not shortened.
    const std::u16string tooLong = u"/" + std::u16string(300, u'd');
    EXPECT_EQ(config->Open(tooLong.c_str(), test::DefaultKey(), 16), 0);
    // After two refused calls to Open the instance still behaves as if it had never been opened.
    EXPECT_EQ(config->GetInt(u"nothing.cfg", u"a", 7), 7);

    // A relative directory is taken from the module directory; a missing
    // configuration directory is made on the first save.
    ASSERT_TRUE(QvSetModuleDirectory(m_dir.WidePath().c_str()));
    ASSERT_EQ(config->Open(u"config", test::DefaultKey(), 16), 1);
    EXPECT_EQ(config->SetInt(u"rel.cfg", u"a", 1), 1);
    EXPECT_EQ(Plain("config/rel.cfg").find("<a>1</a>") != std::string::npos, true);

    // A short key is padded with zero bytes to 16.
    unsigned char shortKey[16] = {'a', 'b', 'c'};
    TQorvaPtr<ITXMLConfig> shortConfig;
    ASSERT_TRUE(shortConfig.CreateInstance(TXMLConfigComponentID));
    ASSERT_EQ(shortConfig->Open(m_dir.WidePath().c_str(), shortKey, 3), 1);
    ASSERT_EQ(shortConfig->SetInt(u"short.cfg", u"a", 2), 1);
    std::string plain;
    EXPECT_TRUE(test::Decipher(Bytes("short.cfg"), &plain, shortKey));
}

TEST(ConfigKey, SettingDefaultPaddingAndRefusal) {
    unsigned char key[kConfigKeySize];
    std::string error;
    // The variable may be set where the tests run, so it is cleared before the default is checked.
    unsetenv(kConfigKeySetting);
    ASSERT_TRUE(QvReadConfigKey(key, &error));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 16), "7305729183640528");
    // An empty setting counts as none and gives the default key.
    setenv(kConfigKeySetting, "", 1);
    ASSERT_TRUE(QvReadConfigKey(key, &error));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 16), "7305729183640528");
    // Five letters are followed by eleven zero bytes to reach 16, the same padding that Open gives
    // a short key.
    setenv(kConfigKeySetting, "short", 1);
    ASSERT_TRUE(QvReadConfigKey(key, &error));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 16),
              std::string("short") + std::string(11, '\0'));
    // Seventeen characters, one too many. Cutting the text silently would leave the user with a
    // key other than the one typed.
    setenv(kConfigKeySetting, "0123456789abcdefX", 1);
    EXPECT_FALSE(QvReadConfigKey(key, &error));
    EXPECT_NE(error.find("QORVA_CONFIG_KEY"), std::string::npos);
    EXPECT_EQ(error.find("0123456789abcdefX"), std::string::npos) << "the key is shown";
    // key still held the result of the previous call. A refusal must not leave it there, where a
    // caller that ignores the return value would go on using it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 16), std::string(16, '\0'));
    // The environment belongs to the whole process, so the setting is removed for the tests that
    // follow.
    unsetenv(kConfigKeySetting);
}

TEST(TXMLNesting, MeasuresWhatTheParserNests) {
    // The scan has to count as the parser does, even where that differs from the XML standard.
    // After <!DOCTYPE the first ">" is the one in <b>, so <c/> still lies inside a and the depth
    // is 2. In the last case the byte 0xF0 announces a four-byte character and takes "</a" with
    // it: the first a stays open, and the two that follow reach depth 3 instead of 2.
    const struct {
        const char* text;
        int depth;
    } cases[] = {
        {"<a><b><c/></b></a>", 3},
        {"<a x='<b><c>'><d/></a>", 2},     // markup inside an attribute value
        {"<a><!-- <b><c><d> --></a>", 1},  // inside a comment
        {"<a><![CDATA[<b><c>]]></a>", 1},
        {"<a><!DOCTYPE <b>><c/></a>", 2},  // unknown markup ends at the first ">"
        {"<a></a><a><a></a></a>", 2},
        {"<a></b><a><a><a>", 1},  // a wrong end tag stops the parse
        {"<?xml version='1.0' encoding='UTF-8'?><a>\xf0</a><a><a/></a></a>", 3},
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(c.text, c.text + std::strlen(c.text));
        // The vector is built without the terminating zero of the literal. Eight zero bytes are
        // added instead, and the size passed to the scan includes them, so it must also cope with
        // zeros at the end of the text.
        buffer.resize(buffer.size() + 8, 0);
        EXPECT_EQ(TXMLScanNestingDepth(buffer.data(), buffer.size(), 1000), c.depth) << c.text;
    }
}

}  // namespace
}  // namespace Qorva
