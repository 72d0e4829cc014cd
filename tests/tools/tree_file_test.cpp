// dirserver's tree file: what it accepts, how the nodes come out of the
// codec, and the file/line/field named for every kind of bad input.
#include "tools/dirserver/tree_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codec/qdr_net.h"
#include "protocol/qdir_cs.h"
#include "tests/support/test_support.h"
#include "tools/dirserver/json_value.h"

namespace {

// Members of the packed protocol records are compared by value.
template <class T>
T Value(T value) {
    // EXPECT_EQ takes its arguments by const reference, and a packed field may sit at an address
    // its type is not aligned for. The by-value parameter reads the field into an aligned copy
    // first.
    return value;
}

using DirServer::ParseTreeText;
using DirServer::TreeData;

// Decodes the node data back into entries.
std::vector<std::unique_ptr<TreeNodeEntry>> Decode(const TreeData& tree) {
    std::vector<std::unique_ptr<TreeNodeEntry>> nodes;
    LPQDRMETA meta = qdr_get_meta_by_name(qdr_metalib_qdir_cs(), "TreeNodeEntry");
    // Offset of the next record in the node data. The records lie end to end with no index, so
    // record i can be found only by decoding the ones before it.
    int used = 0;
    for (int i = 0; i < tree.nodeCount; ++i) {
        auto entry = std::make_unique<TreeNodeEntry>();
        memset(entry.get(), 0, sizeof(TreeNodeEntry));
        QDRDATA host{reinterpret_cast<char*>(entry.get()), static_cast<int>(sizeof(TreeNodeEntry))};
        // The codec's buffer type has a non-const pointer, hence the cast; the data is only read
        // here. The length offered is all that remains, since the size of this record is not known
        // yet.
        QDRDATA net{const_cast<char*>(tree.nodeData.data()) + used,
                    static_cast<int>(tree.nodeData.size()) - used};
        EXPECT_EQ(qdr_ntoh(meta, &host, &net, 0), 0);
        // On return net.iBuff holds the bytes this record took, no longer the bytes offered. If
        // two records took 300 and 250 bytes, the offset would go 0, 300, 550.
        used += net.iBuff;
        nodes.push_back(std::move(entry));
    }
    // The records must account for the node data to the last byte: neither a tail after nodeCount
    // records nor a count that promises more than was encoded. With no nodes the data must be
    // empty.
    EXPECT_EQ(used, static_cast<int>(tree.nodeData.size()));
    return nodes;
}

TEST(TreeFile, TheIssueExampleEncodesEveryField) {
    const std::string text = R"({"nodes": [
      {"type": "category", "CategoryID": "10.0.0.1", "ParentID": 0, "Flag": 128,
       "StaticInfo": {"Name": "华东大区", "CltAttr": 16, "AppAttr": {"Buf": "-v:1.2;-t:new;"}},
       "DynamicInfo": {"Status": 2}},
      {"type": "leaf", "LeafID": "10.0.1.1", "ParentID": "10.0.0.1",
       "StaticInfo": {"Name": "华东一服", "CurVersion": "2.5.0", "VirConnUrl": "-g:g=1"},
       "DynamicInfo": {"Status": 3, "ConnectUrl": "tcp://10.1.1.1:7000", "AppAttr": {"BufLen": 2, "Buf": "00ff"}}}
    ]})";
    TreeData tree;
    std::string error;
    // The parser gets the text itself; "t.json" is just the name it puts in front of its messages,
    // and no such file is opened.
    ASSERT_TRUE(ParseTreeText(text, "t.json", &tree, &error)) << error;
    // ASSERT, because the code below indexes nodes[0] and nodes[1].
    ASSERT_EQ(tree.nodeCount, 2);
    auto nodes = Decode(tree);
    // NodeType tells which member of NodeData an entry carries, so each node is read through the
    // member that matches its type in the text.
    const CategoryEntry& category = nodes[0]->NodeData.Category;
    EXPECT_EQ(Value(nodes[0]->NodeType), ChildType_Category);
    EXPECT_EQ(Value(category.CategoryID), 0x0A000001u);
    EXPECT_EQ(Value(category.ParentID), 0u);
    EXPECT_EQ(Value(category.Flag), 128u);
    EXPECT_STREQ(category.StaticInfo.Name, "华东大区");
    EXPECT_EQ(Value(category.StaticInfo.CltAttr), 16);
    EXPECT_STREQ(category.StaticInfo.AppAttr.Buf, "-v:1.2;-t:new;");
    EXPECT_EQ(Value(category.DynamicInfo.Status), 2);
    const LeafEntry& leaf = nodes[1]->NodeData.Leaf;
    EXPECT_EQ(Value(nodes[1]->NodeType), ChildType_Leaf);
    EXPECT_EQ(Value(leaf.LeafID), 0x0A000101u);
    EXPECT_EQ(Value(leaf.ParentID), 0x0A000001u);
    EXPECT_STREQ(leaf.StaticInfo.CurVersion, "2.5.0");
    EXPECT_STREQ(leaf.StaticInfo.VirConnUrl, "-g:g=1");
    EXPECT_EQ(Value(leaf.DynamicInfo.Status), 3);
    EXPECT_STREQ(leaf.DynamicInfo.ConnectUrl, "tcp://10.1.1.1:7000");
    EXPECT_EQ(Value(leaf.DynamicInfo.AppAttr.BufLen), 2);
    // Plain char may be signed, and 0xFF would then compare as -1; the cast makes both checks
    // independent of that.
    EXPECT_EQ(static_cast<uint8_t>(leaf.DynamicInfo.AppAttr.Buf[0]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(leaf.DynamicInfo.AppAttr.Buf[1]), 0xFF);
}

// Each value here is the last one accepted, or close to it; the neighbours just outside, such as a
// 64-byte name or a Status of 128, are refused in the bad-input test. Fields left out, such as the
// category's ParentID, are no error.
TEST(TreeFile, ValuesAtTheirLimits) {
    const std::string name63(63, 'n');
    const std::string text =
        "{\"nodes\": [{\"type\": \"leaf\", \"LeafID\": 4294967295, "
        "\"ParentID\": \"255.255.255.255\", \"Flag\": 4294967295, "
        "\"StaticInfo\": {\"Name\": \"" +
        name63 +
        "\", \"CltAttr\": -2147483648, \"CltAttr1\": 4294967295}, "
        "\"DynamicInfo\": {\"Status\": -128, \"AppAttr\": {\"BufLen\": 3, "
        "\"Buf\": \"AB\"}}}, {\"type\": \"category\", \"CategoryID\": "
        "\"0.0.0.7\", \"StaticInfo\": {\"Name\": \"\\u00e9\\ud83d\\ude00\"}}]}";
    TreeData tree;
    std::string error;
    ASSERT_TRUE(ParseTreeText(text, "t.json", &tree, &error)) << error;
    auto nodes = Decode(tree);
    const LeafEntry& leaf = nodes[0]->NodeData.Leaf;
    EXPECT_EQ(Value(leaf.LeafID), 0xFFFFFFFFu);
    EXPECT_EQ(Value(leaf.ParentID), 0xFFFFFFFFu);
    EXPECT_EQ(Value(std::string(leaf.StaticInfo.Name)), name63);
    EXPECT_EQ(Value(leaf.StaticInfo.CltAttr), INT32_MIN);
    // Signed 32-bit attributes also take the unsigned range and keep the bit pattern: 4294967295
    // is 0xFFFFFFFF, which reads back as -1.
    EXPECT_EQ(Value(leaf.StaticInfo.CltAttr1), -1);
    EXPECT_EQ(Value(leaf.DynamicInfo.Status), -128);
    EXPECT_EQ(Value(leaf.DynamicInfo.AppAttr.BufLen), 3);  // a longer BufLen carries zero bytes
    // Hex digits are accepted in upper case here and in lower case in the example above.
    EXPECT_EQ(static_cast<uint8_t>(leaf.DynamicInfo.AppAttr.Buf[0]), 0xAB);
    EXPECT_EQ(Value(leaf.DynamicInfo.AppAttr.Buf[2]), 0);
    EXPECT_EQ(Value(nodes[1]->NodeData.Category.CategoryID), 7u);
    EXPECT_STREQ(nodes[1]->NodeData.Category.StaticInfo.Name, "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(TreeFile, BadInputNamesFileLineAndField) {
    struct Case {
        const char* what;
        // An owned string, because some texts are put together at run time from the long name or
        // from repeated brackets.
        std::string text;
        const char* expected;  // the start of the message after "t.json:"
    };
    // One byte more than the longest name that fits.
    const std::string longName(64, 'x');
    // Line breaks inside the texts place the faulty token on a known line: two of them before
    // "LeafId" make the message say 3. A missing member has no line of its own, so "type" is
    // reported at the line where its node's object starts. Categories and leaves share one set of
    // IDs, which is why a leaf may not repeat a category's, and that message names both places.
    const Case cases[] = {
        {"not JSON", "{\"nodes\": [\n{\"type\": }\n]}", "2: unexpected character '}'"},
        {"unterminated", "{\"nodes\": [\n", "2: unexpected end of the file"},
        {"a fraction", "{\"nodes\": [{\"type\": \"leaf\",\n\"Flag\": 1.5}]}",
         "2: only whole numbers"},
        {"bad UTF-8", "{\"nodes\": [{\"type\": \"leaf\", \"StaticInfo\": {\"Name\": \"\xC3(\"}}]}",
         "1: text is not valid UTF-8"},
        {"trailing text", "{\"nodes\": []} x", "1: unexpected text after"},
        {"twice", "{\"nodes\": [],\n\"nodes\": []}", "2: member \"nodes\" given twice"},
        {"no nodes", "{}", "1: nodes: missing"},
        {"top-level field", "{\"nodes\": [], \"tree\": 1}", "1: tree: unknown field"},
        {"nodes not a list", "{\"nodes\": {}}", "1: nodes: expected a list"},
        {"no type", "{\"nodes\": [\n{\"LeafID\": 1}]}", "2: nodes[0].type: missing"},
        {"bad type", "{\"nodes\": [{\"type\": \"server\"}]}", "1: nodes[0].type: expected"},
        {"unknown field", "{\"nodes\": [{\"type\": \"leaf\",\n\n \"LeafId\": 1}]}",
         "3: nodes[0].LeafId: unknown field"},
        {"category field on a leaf", "{\"nodes\": [{\"type\": \"leaf\", \"CategoryID\": 1}]}",
         "1: nodes[0].CategoryID: unknown field"},
        {"leaf field on a category",
         "{\"nodes\": [{\"type\": \"category\", \"StaticInfo\": {\"CurVersion\": \"1\"}}]}",
         "1: nodes[0].StaticInfo.CurVersion: unknown field"},
        {"bad dotted ID", "{\"nodes\": [{\"type\": \"leaf\", \"LeafID\": \"10.0.256.1\"}]}",
         "1: nodes[0].LeafID: \"10.0.256.1\" is not a dotted ID"},
        {"short dotted ID", "{\"nodes\": [{\"type\": \"leaf\", \"LeafID\": \"10.0.1\"}]}",
         "1: nodes[0].LeafID: \"10.0.1\" is not a dotted ID"},
        {"ID too large", "{\"nodes\": [{\"type\": \"leaf\", \"LeafID\": 4294967296}]}",
         "1: nodes[0].LeafID: 4294967296 is outside"},
        {"negative flag", "{\"nodes\": [{\"type\": \"leaf\", \"Flag\": -1}]}",
         "1: nodes[0].Flag: -1 is outside"},
        {"status too large",
         "{\"nodes\": [{\"type\": \"leaf\", \"DynamicInfo\": {\n\"Status\": 128}}]}",
         "2: nodes[0].DynamicInfo.Status: 128 is outside -128..127"},
        {"name too long",
         "{\"nodes\": [{\"type\": \"leaf\", \"StaticInfo\": {\"Name\": \"" + longName + "\"}}]}",
         "1: nodes[0].StaticInfo.Name: text of 64 bytes does not fit (at most 63"},
        {"text for a number", "{\"nodes\": [{\"type\": \"leaf\", \"Flag\": \"1\"}]}",
         "1: nodes[0].Flag: expected a number, found a text"},
        {"odd hex",
         "{\"nodes\": [{\"type\": \"leaf\", \"DynamicInfo\": {\"AppAttr\": {\"Buf\": \"abc\"}}}]}",
         "1: nodes[0].DynamicInfo.AppAttr.Buf: hex text needs an even number"},
        {"not hex",
         "{\"nodes\": [{\"type\": \"leaf\", \"DynamicInfo\": {\"AppAttr\": {\"Buf\": \"zz\"}}}]}",
         "1: nodes[0].DynamicInfo.AppAttr.Buf: not hex text"},
        {"BufLen short",
         "{\"nodes\": [{\"type\": \"leaf\", \"DynamicInfo\": {\"AppAttr\": {\"BufLen\": 1, "
         "\"Buf\": \"0102\"}}}]}",
         "1: nodes[0].DynamicInfo.AppAttr.BufLen: 1 is less than the 2 bytes"},
        {"BufLen too large",
         "{\"nodes\": [{\"type\": \"leaf\", \"DynamicInfo\": {\"AppAttr\": {\"BufLen\": 1025}}}]}",
         "1: nodes[0].DynamicInfo.AppAttr.BufLen: 1025 is outside 0..1024"},
        {"static AppAttr not an object",
         "{\"nodes\": [{\"type\": \"leaf\", \"StaticInfo\": {\"AppAttr\": \"x\"}}]}",
         "1: nodes[0].StaticInfo.AppAttr: expected an object"},
        {"too deep", std::string(100, '[') + std::string(100, ']'), "1: nesting too deep"},
        {"an ID twice",
         "{\"nodes\": [{\"type\": \"category\", \"CategoryID\": \"10.0.0.1\"},\n"
         "{\"type\": \"leaf\",\n \"LeafID\": \"10.0.0.1\"}]}",
         "3: nodes[1].LeafID: 10.0.0.1 is already the ID of nodes[0].CategoryID (line 1)"},
        {"a parent that is no node",
         "{\"nodes\": [{\"type\": \"category\", \"CategoryID\": \"10.0.0.1\"},\n"
         "{\"type\": \"leaf\", \"LeafID\": \"10.0.1.1\",\n\"ParentID\": \"10.0.0.2\"}]}",
         "3: nodes[1].ParentID: 10.0.0.2 names no node of the tree (0 is the root)"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that a message left by one case cannot satisfy the next.
        TreeData tree;
        std::string error;
        EXPECT_FALSE(ParseTreeText(c.text, "t.json", &tree, &error)) << c.what;
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // wording after the prefix may change without breaking the table.
        EXPECT_EQ(error.rfind(std::string("t.json:") + c.expected, 0), 0u)
            << c.what << ": " << error;
    }
}

// A "-c:" tag names its source as the client reads it: the system's
// dotted-quad parser's raw result, compared as a number with node IDs. A tag
// that names no node that way warns once for its node; the tree still loads.
TEST(TreeFile, CopyTagsAreCheckedAsTheClientReadsThem) {
    uint32_t raw = 0;
    ASSERT_TRUE(DirServer::CopySourceAsClientReads("1.3.1.10", &raw));
    // Copied at once, because raw is passed again to the call below that must fail. On a
    // little-endian machine the address bytes 1, 3, 1, 10 read as the number 0x0A010301, which as
    // a node ID is written 10.1.3.1.
    const uint32_t source = raw;  // the ID "1.3.1.10" names on this machine
    ASSERT_FALSE(DirServer::CopySourceAsClientReads("not an address", &raw));
    const std::string sourceId = std::to_string(source);
    const std::string text =
        "{\"nodes\": [\n"
        "{\"type\": \"leaf\", \"LeafID\": " +
        sourceId +
        "},\n"
        "{\"type\": \"leaf\", \"LeafID\": 2, \"StaticInfo\": {\"AppAttr\": {\"Buf\": "
        "\"-t:x;-c:1.3.1.10;\"}}},\n"
        "{\"type\": \"leaf\", \"LeafID\": 3, \"StaticInfo\": {\"AppAttr\": {\"Buf\": "
        "\"-c:10.1.3.1\"}}},\n"
        "{\"type\": \"category\", \"CategoryID\": 4, \"StaticInfo\": {\"AppAttr\": "
        "{\"Buf\": \"-c:nowhere;-c:1.3.1.10\"}}},\n"
        "{\"type\": \"leaf\", \"LeafID\": 5, \"StaticInfo\": {\"AppAttr\": {\"Buf\": "
        "\"-v:1\"}}}\n"
        "]}";
    TreeData tree;
    std::string error;
    ASSERT_TRUE(ParseTreeText(text, "t.json", &tree, &error)) << error;
    EXPECT_EQ(tree.nodeCount, 5);
    // ASSERT, as both warnings are indexed below.
    ASSERT_EQ(tree.warnings.size(), 2u);
    uint32_t named = 0;
    ASSERT_TRUE(DirServer::CopySourceAsClientReads("10.1.3.1", &named));
    const std::string dotted =
        std::to_string(named >> 24) + "." + std::to_string((named >> 16) & 0xFF) + "." +
        std::to_string((named >> 8) & 0xFF) + "." + std::to_string(named & 0xFF);
    EXPECT_EQ(tree.warnings[0],
              "t.json:4: nodes[2].StaticInfo.AppAttr.Buf: \"-c:10.1.3.1\" names "
              "node " +
                  dotted + " as a client reads it, which is no node of the tree");
    // The client reads the first tag only.
    EXPECT_EQ(tree.warnings[1],
              "t.json:5: nodes[3].StaticInfo.AppAttr.Buf: \"-c:nowhere\" is no "
              "address a client can read; it copies no status");
}

// 200 URLs of 500 bytes are 100000 bytes of text alone, well past the limit of 64000, while each
// single node is acceptable. So the refusal must come from the total.
TEST(TreeFile, NodeDataBeyondOneAnswerIsRefused) {
    std::string text = "{\"nodes\": [";
    const std::string url(500, 'u');
    for (int i = 0; i < 200; ++i) {
        text += (i ? "," : "");
        // IDs start at 1 and differ, because 0 stands for the root and a repeated ID would be
        // refused for another reason.
        text += "{\"type\": \"leaf\", \"LeafID\": " + std::to_string(i + 1) +
                ", \"DynamicInfo\": {\"ConnectUrl\": \"" + url + "\"}}";
    }
    text += "]}";
    TreeData tree;
    std::string error;
    EXPECT_FALSE(ParseTreeText(text, "t.json", &tree, &error));
    EXPECT_NE(error.find("passes 64000 bytes"), std::string::npos) << error;
}

TEST(TreeFile, MissingFileAndTheExampleTree) {
    TreeData tree;
    std::string error;
    EXPECT_FALSE(DirServer::LoadTreeFile("/nonexistent/tree.json", &tree, &error));
    EXPECT_EQ(error, "/nonexistent/tree.json: No such file or directory");
    EXPECT_FALSE(DirServer::LoadTreeFile(QORVA_SOURCE_DIR "/examples", &tree, &error));
    EXPECT_EQ(error, QORVA_SOURCE_DIR "/examples: is a directory, not a tree file");
    // The same tree and error objects have just been through two failures; a good load must still
    // succeed with them.
    ASSERT_TRUE(DirServer::LoadTreeFile(QORVA_SOURCE_DIR "/examples/tree.json", &tree, &error))
        << error;
    // Every "-c:" tag of the example names a node as a client reads it.
    EXPECT_TRUE(tree.warnings.empty()) << tree.warnings.front();
    // A lower bound, so the example can grow without a change here.
    EXPECT_GE(tree.nodeCount, 200);
    EXPECT_LE(tree.nodeData.size(), static_cast<size_t>(MAX_NODE_BUF_LEN));
    // The result is dropped on purpose: Decode holds the checks that each record decodes and that
    // the sizes add up.
    Decode(tree);
}

}  // namespace
