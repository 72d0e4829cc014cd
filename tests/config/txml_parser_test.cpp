// The positional XML parser component (1121) as the connector manager and a
// host use it: created by ID, loading real files from a temporary directory.
#include "config/txml_parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "runtime/component.h"
#include "runtime/registry.h"
#include "tests/config/config_test_util.h"
#include "tests/support/test_support.h"

namespace Qorva {
namespace {

using test::Wide;

// Refused keys are logged; the log goes to a file of this process.
const QorvaTest::TempDir& LogDir() {
    // A static local is made on first use and lives until the process ends. The log is shared by
    // all the tests, so it cannot be in the directory of a single fixture.
    static QorvaTest::TempDir dir;
    return dir;
}

// The parser works with three positions: a parent, a main node below it and a child below main.
// Most tests move these positions and then check what the helpers read from them.
class TXMLParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::once_flag once;
        // Factories and the log setting belong to the process, so they are set up once although
        // SetUp runs before every test.
        std::call_once(once, [] {
            setenv("QORVA_LOG_FILE", LogDir().File("txml_parser.log").c_str(), 1);
            RegisterComponentFactory(TXMLParserComponentID, TComponentFactory<CTXMLParser>);
            test::RegisterConfigComponents();
        });
        // The key setting is removed before each test as well as after it, so a value from the
        // surrounding environment cannot change which files decipher.
        unsetenv("QORVA_XMLZ_KEY");
        ASSERT_TRUE(m_xml.CreateInstance(TXMLParserComponentID));
    }
    // googletest calls this even when an ASSERT ended the test early, so a key set there does not
    // reach the next one.
    void TearDown() override { unsetenv("QORVA_XMLZ_KEY"); }

    std::u16string Path(const std::string& name) { return m_dir.Wide(name); }
    void Write(const std::string& name, const std::string& bytes) {
        // A failing ASSERT leaves only this helper. The calling test goes on and will usually fail
        // again when it loads the file.
        ASSERT_TRUE(QorvaTest::WriteFileText(m_dir.File(name), bytes));
    }
    // The default for keyText matches the key the parser uses when QORVA_XMLZ_KEY is not set, so
    // files made without a second argument load in the default state.
    std::string Enciphered(const std::string& plain, const std::string& keyText = "Vorak") {
        unsigned char key[kConfigKeySize];
        EXPECT_TRUE(QvKeyFromText(keyText, key, nullptr));
        return test::Encipher(plain, key);
    }
    std::u16string Tag() {
        char16_t out[64];
        // The buffer is read only after a successful call, since it is not initialised. "(none)"
        // keeps a failed read apart from a name that is really empty, such as that of a
        // declaration.
        return m_xml->GetTagName(out, 64) ? out : u"(none)";
    }
    std::u16string ChildTag() {
        char16_t out[64];
        return m_xml->GetChildTagName(out, 64) ? out : u"(none)";
    }
    std::u16string Attrib(const char16_t* name) {
        char16_t out[64];
        // Reads from the main node. An attribute that exists with an empty value gives "", a
        // missing one gives "(none)".
        return m_xml->GetAttrib(name, out, 64) ? out : u"(none)";
    }

    QorvaTest::TempDir m_dir;
    TQorvaPtr<ITinyXMLParser> m_xml;
};

// server2 has no catalog attribute while server1 has one, so a read that stayed on the wrong
// element would show.
const char kServerList[] =
    "<?xml version=\"1.0\"?>\n"
    "<Server>\n"
    "  <!-- directory servers -->\n"
    "  <DirServer count=\"2\" SectionTimeOut=\"3000\">\n"
    "    <server1 host=\"127.0.0.1\" catalog=\"0\"/>\n"
    "    <server2 host=\"dir.example.test\"/>\n"
    "    <portlist count=\"1\" port1=\"443\"/>\n"
    "  </DirServer>\n"
    "</Server>\n";

TEST_F(TXMLParserTest, WalksIntoAndOutOfElements) {
    Write("dirserver.xml", kServerList);
    ASSERT_EQ(m_xml->Load(Path("dirserver.xml").c_str()), 1);
    EXPECT_EQ(m_xml->IsWellFormed(), 1);
    // Loading sets no main node, and type 0 stands for that. The first FindElem therefore starts
    // at the beginning of the top level.
    EXPECT_EQ(m_xml->GetNodeType(), 0);  // no main yet

    ASSERT_EQ(m_xml->FindElem(u"Server"), 1);
    // Server becomes the parent and main is empty again, so the next FindElem searches the
    // children of Server from the first one on.
    ASSERT_EQ(m_xml->IntoElem(), 1);
    EXPECT_EQ(m_xml->GetNodeType(), 0);
    ASSERT_EQ(m_xml->FindElem(u"DirServer"), 1);
    EXPECT_EQ(Attrib(u"count"), u"2");
    EXPECT_EQ(Attrib(u"SectionTimeOut"), u"3000");

    ASSERT_EQ(m_xml->IntoElem(), 1);
    ASSERT_EQ(m_xml->FindElem(u"server1"), 1);
    EXPECT_EQ(Attrib(u"host"), u"127.0.0.1");
    ASSERT_EQ(m_xml->FindElem(u"server2"), 1);
    EXPECT_EQ(Attrib(u"host"), u"dir.example.test");
    EXPECT_EQ(Attrib(u"catalog"), u"(none)");
    // Forward only: server1 lies behind.
    EXPECT_EQ(m_xml->FindElem(u"server1"), 0);
    ASSERT_EQ(m_xml->FindElem(u"portlist"), 1);
    // Going out moves each position up one level: the parent DirServer becomes main and the former
    // main, portlist, becomes its child position.
    EXPECT_EQ(m_xml->OutOfElem(), 1);
    EXPECT_EQ(Tag(), u"DirServer");
    EXPECT_EQ(ChildTag(), u"portlist");

    // One OutOfElem: "Server" is main again, the section its child.
    ASSERT_EQ(m_xml->OutOfElem(), 1);
    EXPECT_EQ(Tag(), u"Server");
    EXPECT_EQ(ChildTag(), u"DirServer");
    EXPECT_EQ(m_xml->GetNodeType(), kXmlNodeElement);

    // Child reads work from there.
    m_xml->ResetChildPos();
    ASSERT_EQ(m_xml->FindChildElem(u"dirserver"), 1);
    char16_t out[16];
    ASSERT_EQ(m_xml->GetChildAttrib(u"count", out, 16), 1);
    EXPECT_EQ(std::u16string(out), u"2");
}

TEST_F(TXMLParserTest, ElementNamesIgnoreCaseAttributeNamesDoNot) {
    // Host and host differ only in case and are two separate attributes, so each spelling must
    // give its own value.
    ASSERT_EQ(m_xml->SetDocText("<Server><Server1 Host=\"a\" host=\"b\"/></Server>"), 1);
    const char16_t* const names[] = {u"SERVER", u"server", u"Server", u"sErVeR"};
    for (const char16_t* name : names) {
        // A search starts behind main. Without going back, the second spelling would look past the
        // only Server and fail.
        m_xml->ResetPos();
        EXPECT_EQ(m_xml->FindElem(name), 1);
    }
    ASSERT_EQ(m_xml->IntoElem(), 1);
    ASSERT_EQ(m_xml->FindElem(u"SERVER1"), 1);
    EXPECT_EQ(Attrib(u"host"), u"b");
    EXPECT_EQ(Attrib(u"Host"), u"a");
    EXPECT_EQ(Attrib(u"HOST"), u"(none)");
    char16_t name[8];
    // Attributes are counted from 0 in document order, so index 1 is host and index 2 is past the
    // end.
    ASSERT_EQ(m_xml->GetAttribName(1, name, 8), 1);
    EXPECT_EQ(std::u16string(name), u"host");
    EXPECT_EQ(m_xml->GetAttribName(2, name, 8), 0);
}

TEST_F(TXMLParserTest, FailedFindLeavesMainWhereItWas) {
    ASSERT_EQ(m_xml->SetDocText("<a/><b/><c/>"), 1);
    ASSERT_EQ(m_xml->FindElem(u"a"), 1);
    EXPECT_EQ(m_xml->FindElem(u"missing"), 0);
    EXPECT_EQ(Tag(), u"a");
    ASSERT_EQ(m_xml->FindElem(u"c"), 1);
    EXPECT_EQ(m_xml->FindElem(u"b"), 0);  // behind c
    EXPECT_EQ(Tag(), u"c");
    // A null name matches any element. Main is on c, the last one, so there is none left to find.
    EXPECT_EQ(m_xml->FindElem(nullptr), 0);
    m_xml->ResetMainPos();
    ASSERT_EQ(m_xml->FindElem(nullptr), 1);
    EXPECT_EQ(Tag(), u"a");
    EXPECT_EQ(m_xml->OutOfElem(), 1);  // parent was the document
    // Going out of a top-level element makes the document itself main. It reports the declaration
    // type although this text has no declaration. Having no parent, it cannot be left again.
    EXPECT_EQ(m_xml->GetNodeType(), kXmlNodeDeclaration);
    EXPECT_EQ(m_xml->OutOfElem(), 0);
}

TEST_F(TXMLParserTest, MissingFileFallsBackToEncipheredZ) {
    const std::string plain = "<Server><DirServer count=\"5\"/></Server>";
    // Only the enciphered form exists, while the load below asks for the name ending in .xml.
    Write("dirserver.xmlz", Enciphered(plain));
    ASSERT_EQ(m_xml->Load(Path("dirserver.xml").c_str()), 1);
    ASSERT_EQ(m_xml->FindElem(u"Server"), 1);
    ASSERT_EQ(m_xml->FindChildElem(u"DirServer"), 1);
    char16_t out[8];
    ASSERT_EQ(m_xml->GetChildAttrib(u"count", out, 8), 1);
    EXPECT_EQ(std::u16string(out), u"5");

    // The extension is told ignoring case and surrounding spaces.
    Write("upper.XMLZ", Enciphered(plain));
    EXPECT_EQ(m_xml->Load(Path("upper.XMLZ").c_str()), 1);
    // The spaces are part of the real file name. They are ignored when the extension is judged but
    // must be kept when the file is opened.
    Write("spaced. xmlz ", Enciphered(plain));
    EXPECT_EQ(m_xml->Load(Path("spaced. xmlz ").c_str()), 1);
    EXPECT_EQ(m_xml->FindElem(u"server"), 1);

    // Neither form: the load fails and leaves an empty document.
    EXPECT_EQ(m_xml->Load(Path("absent.xml").c_str()), 0);
    // A file that is not there counts as an empty, well-formed document. Only the result of Load
    // tells of the failure, whereas a file that exists but cannot be used also gives 0 here.
    EXPECT_EQ(m_xml->IsWellFormed(), 1);
    EXPECT_EQ(m_xml->FindElem(nullptr), 0);
}

TEST_F(TXMLParserTest, EncipheredFilesUseTheKeySetting) {
    const std::string plain = "<r v=\"1\"/>";
    Write("custom.xmlz", Enciphered(plain, "k3y"));
    Write("default.xmlz", Enciphered(plain));
    Write("garbage.xmlz", std::string(64, 'x'));
    Write("empty.xmlz", "");

    EXPECT_EQ(m_xml->Load(Path("default.xmlz").c_str()), 1);
    // This file was enciphered under another key. It exists, so the failed load also marks the
    // document as not well formed.
    EXPECT_EQ(m_xml->Load(Path("custom.xmlz").c_str()), 0);
    EXPECT_EQ(m_xml->IsWellFormed(), 0);

    setenv("QORVA_XMLZ_KEY", "k3y", 1);
    // The parser was created before the setting changed, so the key is looked up at the time of a
    // load and not kept from creation.
    ASSERT_EQ(m_xml->Load(Path("custom.xmlz").c_str()), 1);
    ASSERT_EQ(m_xml->FindElem(u"r"), 1);
    EXPECT_EQ(Attrib(u"v"), u"1");
    EXPECT_EQ(m_xml->Load(Path("default.xmlz").c_str()), 0);

    // 16 bytes are a key; 17 are refused and nothing is read.
    setenv("QORVA_XMLZ_KEY", "0123456789abcdef", 1);
    Write("long.xmlz", Enciphered(plain, "0123456789abcdef"));
    EXPECT_EQ(m_xml->Load(Path("long.xmlz").c_str()), 1);
    setenv("QORVA_XMLZ_KEY", "0123456789abcdefg", 1);
    // The same file loaded a moment ago with the 16-byte key, so the failure comes from the
    // refused setting and not from the file. A key cut to 16 bytes would have worked and hidden
    // the mistake.
    EXPECT_EQ(m_xml->Load(Path("long.xmlz").c_str()), 0);
    EXPECT_EQ(m_xml->IsWellFormed(), 0);
    const std::string logFile = LogDir().File("txml_parser.log");
    // The line may reach the file some time after Load returns, so the test waits for it. Only
    // then does the check below, that the key text is absent, say anything about this message.
    EXPECT_TRUE(QorvaTest::WaitForFileText(logFile, "the setting QORVA_XMLZ_KEY is refused"));
    EXPECT_EQ(QorvaTest::ReadFileText(logFile).find("0123456789abcdefg"), std::string::npos);

    // Undecipherable or empty files are failures, not empty successes.
    unsetenv("QORVA_XMLZ_KEY");
    // 64 bytes are a plausible length for enciphered data, so this load fails on the content and
    // the next one on having none.
    EXPECT_EQ(m_xml->Load(Path("garbage.xmlz").c_str()), 0);
    EXPECT_EQ(m_xml->Load(Path("empty.xmlz").c_str()), 0);
    EXPECT_EQ(m_xml->IsWellFormed(), 0);
    EXPECT_EQ(m_xml->Load(Path("missing.xmlz").c_str()), 0);
}

TEST_F(TXMLParserTest, ByteOrderMarkChoosesUtf8OverTheCodePage) {
    setenv("QORVA_ACP", "ISO-8859-1", 1);
    // The code page setting is held by the process, so a changed environment variable takes effect
    // only after this call. The end of the test does both steps again to go back.
    QvReloadAcpSetting();
    // The two bytes C3 A9 are one character in UTF-8 and two in ISO-8859-1, U+00C3 and U+00A9. The
    // length of the value alone shows which decoding was used.
    const std::string body = "<r n=\"\xC3\xA9\"/>";  // U+00E9 in UTF-8
    Write("bom.xml", "\xEF\xBB\xBF" + body);
    Write("plain.xml", body);
    const struct {
        const char* file;
        std::u16string value;
    } cases[] = {
        {"bom.xml", u"\u00E9"}, {"plain.xml", u"\u00C3\u00A9"},  // the same bytes in the code page
    };
    for (const auto& c : cases) {
        ASSERT_EQ(m_xml->Load(Path(c.file).c_str()), 1) << c.file;
        ASSERT_EQ(m_xml->FindElem(u"r"), 1) << c.file;
        EXPECT_EQ(Attrib(u"n"), c.value) << c.file;
    }
    // SetDocText decides the same way; SetDoc is always UTF-8.
    ASSERT_EQ(m_xml->SetDocText(("\xEF\xBB\xBF" + body).c_str()), 1);
    ASSERT_EQ(m_xml->FindElem(u"R"), 1);
    EXPECT_EQ(Attrib(u"n"), u"\u00E9");
    ASSERT_EQ(m_xml->SetDocText(body.c_str()), 1);
    ASSERT_EQ(m_xml->FindElem(u"R"), 1);
    EXPECT_EQ(Attrib(u"n"), u"\u00C3\u00A9");
    // U+4E2D has no place in ISO-8859-1, so it would be lost if this UTF-16 text went through the
    // code page.
    ASSERT_EQ(m_xml->SetDoc(u"<r n=\"\u00E9\u4E2D\"/>"), 1);
    ASSERT_EQ(m_xml->FindElem(u"r"), 1);
    EXPECT_EQ(Attrib(u"n"), u"\u00E9\u4E2D");
    unsetenv("QORVA_ACP");
    QvReloadAcpSetting();
}

// Nested(2) gives "<a><a></a></a>". The tags are balanced, so when such a text is refused the
// depth is the only possible reason.
std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

TEST_F(TXMLParserTest, BadTextsLeaveNoDocument) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"unclosed", "<a><b></a>"},
        {"broken tag", "<a x=\"1></a>"},
        {"too deep", Nested(kTXMLParserMaxDepth + 1)},
    };
    for (const auto& c : cases) {
        // Each round first loads a good document. The empty search afterwards then proves that a
        // failure discards the old document instead of leaving it in use.
        ASSERT_EQ(m_xml->SetDocText("<ok/>"), 1);
        EXPECT_EQ(m_xml->SetDocText(c.text.c_str()), 0) << c.name;
        EXPECT_EQ(m_xml->IsWellFormed(), 0) << c.name;
        EXPECT_EQ(m_xml->FindElem(nullptr), 0) << c.name;
    }
    // The limit itself is still accepted, and the table above tries one level more.
    EXPECT_EQ(m_xml->SetDocText(Nested(kTXMLParserMaxDepth).c_str()), 1);
    EXPECT_EQ(m_xml->SetDocText(nullptr), 0);
    EXPECT_EQ(m_xml->SetDoc(nullptr), 0);
    // A file that is a directory exists but does not load.
    EXPECT_EQ(m_xml->Load(m_dir.Wide().c_str()), 0);
    EXPECT_EQ(m_xml->IsWellFormed(), 0);
    Write("bad.xml", "<a>");
    EXPECT_EQ(m_xml->Load(Path("bad.xml").c_str()), 0);
    EXPECT_EQ(m_xml->IsWellFormed(), 0);
}

TEST_F(TXMLParserTest, ValuesAreCutToTheBuffer) {
    ASSERT_EQ(m_xml->SetDoc(u"<r v=\"abcdef\" s=\"a\U0001F600b\">text</r>"), 1);
    ASSERT_EQ(m_xml->FindElem(u"r"), 1);
    // The size includes the terminating zero. "abcdef" needs 7 units, size 4 leaves room for "abc"
    // and size 1 for the zero alone. In s the emoji takes two units: size 3 could hold only its
    // first half, so it is left out, while size 4 holds "a" and the whole pair.
    const struct {
        const char16_t* attribute;
        int size;
        std::u16string expected;
    } cases[] = {
        {u"v", 7, u"abcdef"},      {u"v", 4, u"abc"}, {u"v", 1, u""},
        {u"s", 3, u"a"},  // the pair is not split
        {u"s", 4, u"a\U0001F600"},
    };
    for (const auto& c : cases) {
        // The array is filled with x so that a missing terminator shows up as extra characters in
        // the comparison.
        char16_t out[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
        // A cut value still returns 1. A caller cannot tell from the result that something was
        // left off.
        EXPECT_EQ(m_xml->GetAttrib(c.attribute, out, c.size), 1);
        EXPECT_EQ(std::u16string(out), c.expected) << c.size;
    }
    char16_t out[8];
    // With no room even for the terminator, or no buffer, nothing can be written and the call
    // reports 0.
    EXPECT_EQ(m_xml->GetAttrib(u"v", out, 0), 0);
    EXPECT_EQ(m_xml->GetAttrib(u"v", nullptr, 8), 0);
    ASSERT_EQ(m_xml->GetData(out, 8), 1);
    EXPECT_EQ(std::u16string(out), u"text");
    // Whole documents are given only when they fit.
    char16_t doc[8] = {u'x', 0};
    // Half a document would be useless as XML, so one that is too long gives an empty string. The
    // x put there before shows that the call really wrote the zero.
    m_xml->GetDoc(doc, 8);
    EXPECT_EQ(std::u16string(doc), u"");
}

TEST_F(TXMLParserTest, NodesInDocumentOrder) {
    ASSERT_EQ(m_xml->SetDocText("<?xml version=\"1.0\"?><!-- c1 --><r>t1<![CDATA[c<d]]><e>t2</e>"
                                "<!-- c2 --><!DOCTYPE x></r>"),
              1);
    // The two elements are r and e, the two plain texts t1 and t2. The CDATA section is not
    // counted among the texts, though Tag gives "#text" for it too. 128 gives the same result as
    // the element type.
    const struct {
        int type;
        std::u16string first;
        int count;
    } cases[] = {
        {kXmlNodeElement, u"r", 2},          {128, u"r", 2},
        {kXmlNodeText, u"#text", 2},         {kXmlNodeCData, u"#text", 1},
        {kXmlNodeComment, u"#comment", 2},   {kXmlNodeDeclaration, u"", 1},
        {kXmlNodeUnknown, u"!DOCTYPE x", 1},
    };
    for (const auto& c : cases) {
        // FindNode goes on from main, so without a reset each type would be searched only behind
        // the last hit of the one before.
        m_xml->ResetPos();
        int found = 0;
        std::u16string first;
        // Unlike FindElem, the search descends: e and its text t2 are found without IntoElem. The
        // result is negative once no further node matches, which ends the loop.
        while (m_xml->FindNode(c.type) >= 0) {
            if (found++ == 0)
                first = Tag();
        }
        EXPECT_EQ(found, c.count) << c.type;
        EXPECT_EQ(first, c.first) << c.type;
    }
    m_xml->ResetPos();
    ASSERT_EQ(m_xml->FindNode(kXmlNodeComment), kXmlNodeComment);
    char16_t out[16];
    ASSERT_EQ(m_xml->GetData(out, 16), 1);
    EXPECT_EQ(std::u16string(out), u" c1 ");
    EXPECT_EQ(m_xml->GetNodeType(), kXmlNodeComment);
    ASSERT_EQ(m_xml->FindNode(kXmlNodeCData), kXmlNodeCData);
    // A CDATA section is searched for under its own type but reports itself as text. Only as the
    // child position, after OutOfElem, does it show the name "#cdata-section".
    EXPECT_EQ(m_xml->GetNodeType(), kXmlNodeText);
    EXPECT_EQ(m_xml->OutOfElem(), 1);
    EXPECT_EQ(ChildTag(), u"#cdata-section");
    EXPECT_EQ(m_xml->FindNode(99), -1);
}

TEST_F(TXMLParserTest, SavedPositionsSurviveWalksButNotRemoval) {
    ASSERT_EQ(m_xml->SetDocText("<r><a><x/></a><b/></r>"), 1);
    ASSERT_EQ(m_xml->FindElem(u"r"), 1);
    ASSERT_EQ(m_xml->FindChildElem(u"a"), 1);
    // Main is r and the child position is a, and a restore has to bring back both.
    ASSERT_EQ(m_xml->SavePos(u"at a"), 1);  // saved from the child position
    // With a child position set, the first IntoElem makes that child main. The second makes it the
    // parent, so that x can be found below it.
    ASSERT_EQ(m_xml->IntoElem(), 1);
    ASSERT_EQ(m_xml->IntoElem(), 1);
    ASSERT_EQ(m_xml->FindElem(u"x"), 1);
    ASSERT_EQ(m_xml->SavePos(u"at x"), 1);  // from main
    // Names that land in one bucket stay apart ("a" and "h" differ by 7).
    ASSERT_EQ(m_xml->SavePos(u"a"), 1);
    // The position stored next has no main node. Restoring it later must give type 0 and not the
    // node that was current at the time.
    m_xml->ResetPos();
    ASSERT_EQ(m_xml->SavePos(u"h"), 1);

    ASSERT_EQ(m_xml->RestorePos(u"at a"), 1);
    EXPECT_EQ(Tag(), u"r");
    EXPECT_EQ(ChildTag(), u"a");
    ASSERT_EQ(m_xml->RestorePos(u"a"), 1);
    EXPECT_EQ(Tag(), u"x");
    ASSERT_EQ(m_xml->RestorePos(u"h"), 1);
    EXPECT_EQ(m_xml->GetNodeType(), 0);
    EXPECT_EQ(m_xml->RestorePos(u"nowhere"), 0);

    // Removing "a" drops what was saved on it and inside it.
    ASSERT_EQ(m_xml->RestorePos(u"at a"), 1);
    // "at a" points to the removed element, "at x" and "a" point to x inside it. All three must
    // go, as they would otherwise refer to nodes that no longer exist. "h" refers to none of them
    // and stays.
    ASSERT_EQ(m_xml->RemoveChildElem(), 1);
    EXPECT_EQ(m_xml->RestorePos(u"at a"), 0);
    EXPECT_EQ(m_xml->RestorePos(u"at x"), 0);
    EXPECT_EQ(m_xml->RestorePos(u"a"), 0);
    EXPECT_EQ(m_xml->RestorePos(u"h"), 1);
    // A new document clears them all.
    ASSERT_EQ(m_xml->SavePos(u"h"), 1);
    ASSERT_EQ(m_xml->SetDocText("<r/>"), 1);
    EXPECT_EQ(m_xml->RestorePos(u"h"), 0);
}

TEST_F(TXMLParserTest, BuildsSavesAndReadsBack) {
    ASSERT_EQ(m_xml->AddElem(u"Server", u"", 0), 1);
    ASSERT_EQ(m_xml->IntoElem(), 1);
    ASSERT_EQ(m_xml->AddElem(u"DirServer", u"", 0), 1);
    ASSERT_EQ(m_xml->SetAttrib(u"count", 2), 1);
    ASSERT_EQ(m_xml->SetAttrib2(u"name", u"a<&\"b"), 1);
    ASSERT_EQ(m_xml->AddChildElem(u"server2", 7, 0), 1);
    // Placed in front of server2, as the read-back shows: it finds server1 first and then server2,
    // and searches run only forward. The new child becomes the child position, so the host
    // attribute goes to it.
    ASSERT_EQ(m_xml->InsertChildElem(u"server1", u"x<y", 0), 1);
    ASSERT_EQ(m_xml->SetChildAttrib(u"host", u"127.0.0.1"), 1);
    ASSERT_EQ(m_xml->AddElem(u"cdata", u"x<y", kXmlElemCData), 1);
    // Insertion puts the element at the front of the parent, not just before main: the read-back
    // finds first and only then dirserver. The CDATA flag has no effect here, so the "<" is
    // escaped in the printed text.
    ASSERT_EQ(m_xml->InsertElem(u"first", u"x<y", kXmlElemCData), 1);  // no CDATA here
    // An empty name is accepted when adding and stored as a single space, while SetElemName
    // refuses a blank one.
    ASSERT_EQ(m_xml->AddElem(u"", u"", 0), 1);
    EXPECT_EQ(Tag(), u" ");
    ASSERT_EQ(m_xml->RemoveElem(), 1);
    // The nameless element had been appended at the end, so its removal moves main back to the
    // sibling before it.
    EXPECT_EQ(Tag(), u"cdata");
    EXPECT_EQ(m_xml->SetElemName(u"  "), 0);
    ASSERT_EQ(m_xml->SetElemName(u"block"), 1);
    // The new text does not replace the CDATA section. That section is still printed, and the text
    // read back at the end is "x<y" without " more".
    ASSERT_EQ(m_xml->SetData(u" more"), 1);

    // GetDoc gives nothing when the document does not fit, so a document grown beyond this size
    // would make all the searches below fail.
    char16_t doc[1024];
    m_xml->GetDoc(doc, 1024);
    const std::u16string printed = doc;
    EXPECT_NE(printed.find(u"<first>x&lt;y</first>"), std::u16string::npos)
        << test::Narrow(printed);
    EXPECT_NE(printed.find(u"<![CDATA[x<y]]>"), std::u16string::npos) << test::Narrow(printed);
    EXPECT_NE(printed.find(u"count=\"2\""), std::u16string::npos);

    ASSERT_EQ(m_xml->Save(Path("built.xml").c_str()), 1);
    TQorvaPtr<ITinyXMLParser> again;
    // A second parser shares no nodes with the first, so what it finds can only have come from the
    // saved file.
    ASSERT_TRUE(again.CreateInstance(TXMLParserComponentID));
    ASSERT_EQ(again->Load(Path("built.xml").c_str()), 1);
    ASSERT_EQ(again->FindElem(u"server"), 1);
    ASSERT_EQ(again->IntoElem(), 1);
    // The order of these searches matters, as each continues behind the last hit: first, dirserver
    // and then block.
    ASSERT_EQ(again->FindElem(u"first"), 1);
    ASSERT_EQ(again->FindElem(u"dirserver"), 1);
    char16_t out[32];
    ASSERT_EQ(again->GetAttrib(u"name", out, 32), 1);
    EXPECT_EQ(std::u16string(out), u"a<&\"b");
    ASSERT_EQ(again->FindChildElem(u"server1"), 1);
    ASSERT_EQ(again->GetChildData(out, 32), 1);
    EXPECT_EQ(std::u16string(out), u"x<y");
    ASSERT_EQ(again->FindChildElem(u"server2"), 1);
    ASSERT_EQ(again->GetChildData(out, 32), 1);
    EXPECT_EQ(std::u16string(out), u"7");
    ASSERT_EQ(again->FindElem(u"block"), 1);
    ASSERT_EQ(again->GetElemText(out, 32), 1);
    EXPECT_EQ(std::u16string(out), u"x<y");
}

TEST_F(TXMLParserTest, FragmentsAndTypedNodes) {
    ASSERT_EQ(m_xml->SetDocText("<r><a/></r>"), 1);
    ASSERT_EQ(m_xml->FindElem(u"r"), 1);
    ASSERT_EQ(m_xml->IntoElem(), 1);
    // The fragment has two top-level elements and both go behind a. Main was empty before the call
    // and is on a afterwards, not on the added b.
    ASSERT_EQ(m_xml->AddSubDoc(u"<b/><c/>"), 1);
    EXPECT_EQ(Tag(), u"a");  // main becomes parent's first child
    ASSERT_EQ(m_xml->InsertSubDoc(u"<z/>"), 1);
    EXPECT_EQ(Tag(), u"z");
    // A fragment that does not parse is refused as a whole. Main stays on z, so the next fragment
    // goes into z.
    EXPECT_EQ(m_xml->AddSubDoc(u"<broken>"), 0);
    ASSERT_EQ(m_xml->AddChildSubDoc(u"<in1/><in2/>"), 1);
    EXPECT_EQ(ChildTag(), u"in1");
    ASSERT_EQ(m_xml->AddNode(kXmlNodeComment, u" note "), 1);
    EXPECT_EQ(Tag(), u"#comment");
    ASSERT_EQ(m_xml->AddNode(4, u"ignored"), 1);
    EXPECT_EQ(m_xml->AddNode(3, u"x"), 0);
    ASSERT_EQ(m_xml->InsertNode(kXmlNodeElement, u"front"), 1);
    EXPECT_EQ(Tag(), u"front");
    ASSERT_EQ(m_xml->SetNodeText(u"t"), 1);
    // Makes r main again, because GetSubDoc prints the main element with all that is below it.
    ASSERT_EQ(m_xml->OutOfElem(), 1);
    char16_t sub[256];
    m_xml->GetSubDoc(sub, 256);
    // z now has children and is printed with a start and an end tag, so "<z>" is searched for,
    // while empty elements end in " />".
    std::u16string printed = sub;
    for (const char16_t* piece : {u"<front>t</front>", u"<z>", u"<in1 />", u"<a />", u"<b />",
                                  u"<c />", u"<!-- note -->"}) {
        EXPECT_NE(printed.find(piece), std::u16string::npos) << test::Narrow(piece);
    }
    EXPECT_LT(printed.find(u"<front>"), printed.find(u"<z>"));
    // The comment was appended behind the last child and the element "front" put before all
    // others, although main was elsewhere at the time.
    EXPECT_LT(printed.find(u"<c />"), printed.find(u"<!--"));

    // Without a parent element the fragment becomes the document.
    m_xml->ResetPos();
    ASSERT_EQ(m_xml->AddSubDoc(u"<new/>"), 1);
    EXPECT_EQ(Tag(), u"new");
    m_xml->ResetPos();
    EXPECT_EQ(m_xml->FindElem(u"r"), 0);
    // The failed search left no main node, so there is nothing to remove and the document stays as
    // it is.
    ASSERT_EQ(m_xml->RemoveNode(), 0);
    ASSERT_EQ(m_xml->FindElem(u"new"), 1);
    ASSERT_EQ(m_xml->RemoveNode(), 1);
    // The only element is gone and had no sibling to fall back to, so main is empty again.
    EXPECT_EQ(m_xml->GetNodeType(), 0);
    EXPECT_EQ(m_xml->Reserved31(), 0);
}

}  // namespace
}  // namespace Qorva
