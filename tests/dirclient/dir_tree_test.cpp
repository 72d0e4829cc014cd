// The directory tree: insertion, depth and children, tags, status codes and
// enumeration with its clipping and end-of-enumeration clearing.
#include "dirclient/dir_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dir_test_util.h"
#include "tests/support/test_support.h"

using namespace Qorva;
using dirtest::Category;
using dirtest::Leaf;

namespace {

struct Enumerated {
    uint32_t id;
    std::unique_ptr<DirNodeInfo> info;
};

std::vector<Enumerated> EnumerateAll(CDirTree& tree) {
    std::vector<Enumerated> nodes;
    uint32_t id = 0;
    auto info = std::make_unique<DirNodeInfo>();
    for (int more = tree.GetFirstNode(&id, info.get()); more;
         more = tree.GetNextNode(&id, info.get())) {
        auto copy = std::make_unique<DirNodeInfo>();
        memcpy(copy.get(), info.get(), sizeof(DirNodeInfo));
        nodes.push_back({id, std::move(copy)});
    }
    return nodes;
}

TEST(DirTreeEnumeration, AscendingIdOrderThenTheTreeIsEmpty) {
    CDirTree tree;
    tree.AddCategory(*Category(0x30, 0));
    tree.AddCategory(*Category(0x10, 0));
    tree.AddLeaf(*Leaf(0x20, 0x10));
    auto nodes = EnumerateAll(tree);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].id, 0x10u);
    EXPECT_EQ(nodes[1].id, 0x20u);
    EXPECT_EQ(nodes[2].id, 0x30u);
    EXPECT_EQ(tree.NodeCount(), 0u);

    uint32_t id = 0xDEADBEEF;
    auto info = std::make_unique<DirNodeInfo>();
    EXPECT_EQ(tree.GetFirstNode(&id, info.get()), 0);
    EXPECT_EQ(id, 0xDEADBEEFu);
}

// Nodes stored while the host enumerates are handed out when their IDs lie
// past the last one handed out, in ID order with the rest.
TEST(DirTreeEnumeration, NodesStoredDuringAnEnumerationFollowTheCursor) {
    CDirTree tree;
    for (uint32_t id : {50u, 10u, 30u}) tree.AddCategory(*Category(id, 0));
    uint32_t id = 0;
    auto info = std::make_unique<DirNodeInfo>();
    std::vector<uint32_t> seen;
    ASSERT_EQ(tree.GetFirstNode(&id, info.get()), 1);
    seen.push_back(id);
    ASSERT_EQ(tree.GetNextNode(&id, info.get()), 1);
    seen.push_back(id);  // 30
    for (uint32_t more : {20u, 40u, 5u, 60u, 35u}) tree.AddLeaf(*Leaf(more, 0));
    while (tree.GetNextNode(&id, info.get())) seen.push_back(id);
    EXPECT_EQ(seen, (std::vector<uint32_t>{10, 30, 35, 40, 50, 60}));
    EXPECT_EQ(tree.NodeCount(), 0u);
}

// Many nodes in descending order: enumerated ascending, parents and depths
// found, and a second tree after the first reuses the records.
TEST(DirTreeEnumeration, DescendingArrivalsAreHandedOutAscending) {
    CDirTree tree;
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t count = pass == 0 ? 2000 : 300;
        tree.AddCategory(*Category(0x7FFFFFFF, 0));
        for (uint32_t id = count; id > 0; --id) tree.AddLeaf(*Leaf(id, 0x7FFFFFFF));
        EXPECT_EQ(tree.FindNode(0x7FFFFFFF)->children.size(), count);
        auto nodes = EnumerateAll(tree);
        ASSERT_EQ(nodes.size(), count + 1);
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(nodes[i].id, i + 1);
            ASSERT_EQ(nodes[i].info->info.depth, 2u);
        }
        EXPECT_EQ(nodes[count].id, 0x7FFFFFFFu);
        EXPECT_EQ(nodes[count].info->childTotal, count);
    }
}

// A tree stored after an enumerated one holds nothing of the first: no
// children, application data, tags, names or parents carry over.
TEST(DirTreeEnumeration, ANewTreeAfterAnEnumeratedOneStartsFresh) {
    CDirTree tree;
    tree.SetUtf8Names(1);
    tree.AddCategory(*Category(1, 0, "first", "-v:9;-t:tip;-i:icon;-gray:1;"));
    tree.AddLeaf(*Leaf(2, 1, "leaf", "-gray:1;"));
    tree.AddLeaf(*Leaf(3, 1, "leaf3"));
    EXPECT_EQ(EnumerateAll(tree).size(), 3u);

    // The old parent is gone: a child naming it is top level and linked to
    // nothing.
    tree.AddLeaf(*Leaf(9, 1, "orphan"));
    tree.AddLeaf(*Leaf(1, 0, "again"));  // the old category's ID, now a leaf
    tree.AddCategory(*Category(7, 0, "new"));
    auto nodes = EnumerateAll(tree);
    ASSERT_EQ(nodes.size(), 3u);
    const DirNodeInfo& reused = *nodes[0].info;
    EXPECT_EQ(nodes[0].id, 1u);
    EXPECT_EQ(dirtest::NameOf(reused.info), u"again");
    EXPECT_EQ(dirtest::IconOf(reused.info), u"");
    EXPECT_EQ(reused.info.isLeaf, 1);
    EXPECT_EQ(reused.info.childCount, 0u);
    EXPECT_EQ(reused.childTotal, 0u);
    EXPECT_EQ(reused.info.gray, 0);
    EXPECT_STREQ(reused.info.tipsText, "");
    EXPECT_EQ(reused.appDataLen, 1u);  // the empty static text with its NUL
    EXPECT_EQ(reused.info.depth, 1u);
    EXPECT_EQ(nodes[1].id, 7u);
    EXPECT_EQ(nodes[1].info->childTotal, 0u);
    EXPECT_STREQ(nodes[1].info->info.version, "");
    EXPECT_EQ(nodes[2].id, 9u);
    EXPECT_EQ(nodes[2].info->info.depth, 1u);
    EXPECT_EQ(nodes[2].info->parentId, 1u);
}

// The texts of an enumerated block end in zeros, also where the stored node
// held a longer text of an earlier tree.
TEST(DirTreeEnumeration, TextsAreHandedOutWithZerosAfterThem) {
    CDirTree tree;
    tree.SetUtf8Names(1);
    auto leaf = Leaf(5, 0, std::string(60, 'n'));
    dirtest::SetText(leaf->DynamicInfo.ConnectUrl, std::string(200, 'u'));
    dirtest::SetText(leaf->StaticInfo.VirConnUrl, "-t:" + std::string(100, 't') + ";-g:gv");
    tree.AddLeaf(*leaf);
    EXPECT_EQ(EnumerateAll(tree).size(), 1u);
    auto again = Leaf(5, 0, "ab");
    dirtest::SetText(again->DynamicInfo.ConnectUrl, "tcp://h:1");
    tree.AddLeaf(*again);
    auto info = std::make_unique<DirNodeInfo>();
    memset(info.get(), 0x5A, sizeof(DirNodeInfo));
    uint32_t id = 0;
    ASSERT_EQ(tree.GetFirstNode(&id, info.get()), 1);
    const DirNodeBlock& block = info->info;
    EXPECT_EQ(dirtest::NameOf(block), u"ab");
    EXPECT_STREQ(block.connectUrl, "tcp://h:1");
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    // Everything after the used texts is zero: name, URL, tips, gValue.
    for (size_t i = offsetof(DirNodeBlock, connectUrl) + 10; i < offsetof(DirNodeBlock, name); ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    for (size_t i = offsetof(DirNodeBlock, name) + 4; i < offsetof(DirNodeBlock, status); ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    for (size_t i = offsetof(DirNodeBlock, tipsText); i < offsetof(DirNodeBlock, iconText); ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

// Every text is handed out whole at the longest its area takes, and a
// connect URL copied from another node is handed out as copied.
TEST(DirTreeEnumeration, TextsAtTheirLongestAreHandedOutWhole) {
    CDirTree tree;
    tree.SetUtf8Names(1);
    auto leaf = Leaf(2, 0, std::string(63, 'n'), "-c:3.0.0.0");
    memset(leaf->StaticInfo.CurVersion, 'v', sizeof(leaf->StaticInfo.CurVersion));
    dirtest::SetText(leaf->StaticInfo.VirConnUrl,
                     "-t:" + std::string(300, 't') + ";-g:" + std::string(200, 'g'));
    dirtest::SetText(leaf->DynamicInfo.ConnectUrl, "short");
    auto source = Leaf(3, 0);
    memset(source->DynamicInfo.ConnectUrl, 'u', sizeof(source->DynamicInfo.ConnectUrl));
    auto category = Category(4, 0, std::string(63, 'c'),
                             "-v:" + std::string(40, 'v') + ";-i:" + std::string(40, 'i'));
    tree.AddLeaf(*leaf);
    tree.AddLeaf(*source);
    tree.AddCategory(*category);
    tree.ChangeStatusBySpecifiedNode();
    auto nodes = EnumerateAll(tree);
    ASSERT_EQ(nodes.size(), 3u);
    const DirNodeBlock& l = nodes[0].info->info;
    EXPECT_EQ(dirtest::NameOf(l), std::u16string(63, u'n'));
    EXPECT_EQ(std::string(l.version), std::string(63, 'v'));
    EXPECT_EQ(std::string(l.tipsText), std::string(255, 't'));
    EXPECT_EQ(std::string(l.gValue), std::string(127, 'g'));
    EXPECT_EQ(std::string(l.connectUrl), std::string(511, 'u'));
    EXPECT_EQ(std::string(nodes[1].info->info.connectUrl), std::string(511, 'u'));
    const DirNodeBlock& c = nodes[2].info->info;
    EXPECT_EQ(dirtest::NameOf(c), std::u16string(63, u'c'));
    EXPECT_EQ(std::string(c.version), std::string(31, 'v'));
    EXPECT_EQ(dirtest::IconOf(c), std::u16string(31, u'i'));
}

// What one enumerated node must hold, byte for byte.
struct ExpectedNode {
    uint32_t id = 0;
    uint32_t parentId = 0;
    uint32_t leafDepth = 0;
    DirNodeBlock block{};
    std::vector<uint8_t> appData;
    std::vector<uint32_t> children;
};

void PutNumber(DirNodeBlock* block, size_t offset, uint32_t value) {
    memcpy(reinterpret_cast<uint8_t*>(block) + offset, &value, sizeof(value));
}

void PutText(DirNodeBlock* block, size_t offset, const void* text, size_t bytes) {
    memcpy(reinterpret_cast<uint8_t*>(block) + offset, text, bytes);
}

void PutText(DirNodeBlock* block, size_t offset, const std::string& text) {
    PutText(block, offset, text.data(), text.size());
}

void PutText(DirNodeBlock* block, size_t offset, const std::u16string& text) {
    PutText(block, offset, text.data(), text.size() * sizeof(char16_t));
}

// The numbers every node has; the texts are put in by the caller.
ExpectedNode Expect(uint32_t id, uint32_t parentId, uint32_t depth, bool leaf, int8_t status,
                    uint32_t cltAttr, uint32_t logicalDepth) {
    ExpectedNode node;
    node.id = id;
    node.parentId = parentId;
    node.leafDepth = leaf ? depth : 0;
    PutNumber(&node.block, offsetof(DirNodeBlock, nodeId), id);
    PutNumber(&node.block, offsetof(DirNodeBlock, depth), depth);
    PutNumber(&node.block, offsetof(DirNodeBlock, cltAttr), cltAttr);
    PutNumber(&node.block, offsetof(DirNodeBlock, isLeaf), leaf ? 1 : 0);
    PutNumber(&node.block, offsetof(DirNodeBlock, isLogicalServer), depth == logicalDepth);
    PutText(&node.block, offsetof(DirNodeBlock, status), &status, 1);
    return node;
}

void SetChildren(ExpectedNode* node, std::vector<uint32_t> children) {
    PutNumber(&node->block, offsetof(DirNodeBlock, childCount),
              static_cast<uint32_t>(children.size()));
    node->children = std::move(children);
}

// Enumerates the whole tree into a host record filled with 0x5A before each
// call, and compares every byte the host can see against the expectation.
void ExpectEnumeration(CDirTree& tree, const std::vector<ExpectedNode>& expected) {
    auto info = std::make_unique<DirNodeInfo>();
    const auto* bytes = reinterpret_cast<const uint8_t*>(info.get());
    uint32_t id = 0;
    for (size_t i = 0; i <= expected.size(); ++i) {
        memset(info.get(), 0x5A, sizeof(DirNodeInfo));
        const int more =
            i == 0 ? tree.GetFirstNode(&id, info.get()) : tree.GetNextNode(&id, info.get());
        if (i == expected.size()) {
            EXPECT_EQ(more, 0);
            break;
        }
        ASSERT_EQ(more, 1) << i;
        const ExpectedNode& want = expected[i];
        SCOPED_TRACE("node " + std::to_string(want.id));
        EXPECT_EQ(id, want.id);
        EXPECT_EQ(info->parentId, want.parentId);
        EXPECT_EQ(info->leafDepth, want.leafDepth);
        const auto* block = bytes + offsetof(DirNodeInfo, info);
        const auto* wantBlock = reinterpret_cast<const uint8_t*>(&want.block);
        for (size_t at = 0; at < sizeof(DirNodeBlock); ++at)
            ASSERT_EQ(block[at], wantBlock[at]) << "block byte " << at;
        EXPECT_EQ(info->appDataLen, want.appData.size());
        for (size_t at = 0; at < kDirNodeAppDataMax; ++at) {
            ASSERT_EQ(info->appData[at], at < want.appData.size() ? want.appData[at] : 0x5A)
                << "appData byte " << at;
        }
        EXPECT_EQ(info->childTotal, want.children.size());
        const auto* children = bytes + offsetof(DirNodeInfo, children);
        std::vector<uint8_t> wantChildren(sizeof(uint32_t) * kDirNodeChildrenMax, 0x5A);
        if (!want.children.empty()) {
            memcpy(wantChildren.data(), want.children.data(),
                   want.children.size() * sizeof(uint32_t));
        }
        for (size_t at = 0; at < wantChildren.size(); ++at)
            ASSERT_EQ(children[at], wantChildren[at]) << "children byte " << at;
    }
    EXPECT_EQ(tree.NodeCount(), 0u);
}

// Every byte of two enumerations in a row: texts at the longest their
// areas take, without terminators, cut, empty and copied; dropped
// duplicates; then a smaller tree on the same IDs, which must show nothing
// of the first one's longer texts.
TEST(DirTreeEnumeration, EveryHandedOutByteOfATrickyTreeAndTheSmallerOneAfterIt) {
    CDirTree tree;
    tree.SetUtf8Names(1);
    tree.SetLogicalServerDepth(2);
    const uint32_t fineCode = (FINE + 1) << 9;
    const uint32_t heavyCode = (HEAVY + 1) << 9;

    // A category whose static text fills its buffer without a NUL.
    auto category = Category(1, 0, std::string(63, 'c'));
    const std::string categoryStatic = "-v:" + std::string(40, 'v') +
                                       ";-i:" + std::string(40, 'i') +
                                       ";-t:" + std::string(200, 't');
    memcpy(category->StaticInfo.AppAttr.Buf, categoryStatic.data(),
           sizeof(category->StaticInfo.AppAttr.Buf));
    category->StaticInfo.CltAttr1 = 0x77;
    tree.AddCategory(*category);
    // A leaf whose every text fills its field without a NUL.
    auto leaf = Leaf(2, 1, "", "-gray:1");
    memset(leaf->StaticInfo.Name, 'n', sizeof(leaf->StaticInfo.Name));  // 64 bytes: too long
    memset(leaf->StaticInfo.CurVersion, 'r', sizeof(leaf->StaticInfo.CurVersion));
    const std::string url = "-t:" + std::string(300, 't') + ";-g:" + std::string(300, 'g');
    memcpy(leaf->StaticInfo.VirConnUrl, url.data(), sizeof(leaf->StaticInfo.VirConnUrl));
    memset(leaf->DynamicInfo.ConnectUrl, 'u', sizeof(leaf->DynamicInfo.ConnectUrl));
    leaf->DynamicInfo.Status = HEAVY;
    leaf->Flag = 0x1FF;
    leaf->StaticInfo.BitmapMask = 0xABCD;
    tree.AddLeaf(*leaf);
    // Forty more entries of leaf 2, with other texts: all dropped.
    for (int i = 0; i < 40; ++i) {
        auto again = Leaf(2, 0, "dup" + std::to_string(i), "-c:4.0.0.0;-gray:0");
        dirtest::SetText(again->DynamicInfo.ConnectUrl, "dup");
        tree.AddLeaf(*again);
    }
    auto copier = Leaf(4, 1, "copier", "-c:2.0.0.0");
    dirtest::SetText(copier->DynamicInfo.ConnectUrl, "mine");
    dirtest::SetText(copier->StaticInfo.VirConnUrl, "-t:;-g:");  // present and empty
    tree.AddLeaf(*copier);
    tree.ChangeStatusBySpecifiedNode();

    std::vector<ExpectedNode> first;
    first.push_back(Expect(1, 0, 1, false, FINE, fineCode, 2));
    PutNumber(&first[0].block, offsetof(DirNodeBlock, cltAttr1), 0x77);
    PutText(&first[0].block, offsetof(DirNodeBlock, name), std::u16string(63, u'c'));
    PutText(&first[0].block, offsetof(DirNodeBlock, version), std::string(31, 'v'));
    PutText(&first[0].block, offsetof(DirNodeBlock, iconText), std::u16string(31, u'i'));
    PutText(&first[0].block, offsetof(DirNodeBlock, tipsText),
            std::string(256 - (3 + 40 + 1 + 3 + 40 + 1 + 3), 't'));
    first[0].appData.assign(categoryStatic.begin(), categoryStatic.begin() + 256);
    SetChildren(&first[0], {2, 4});
    first.push_back(Expect(2, 1, 2, true, HEAVY, heavyCode, 2));
    PutNumber(&first[1].block, offsetof(DirNodeBlock, bitmapMask), 0xABCD);
    PutText(&first[1].block, offsetof(DirNodeBlock, flag), "\xFF");
    PutText(&first[1].block, offsetof(DirNodeBlock, version), std::string(63, 'r'));
    PutText(&first[1].block, offsetof(DirNodeBlock, tipsText), std::string(255, 't'));
    PutText(&first[1].block, offsetof(DirNodeBlock, gValue), std::string(127, 'g'));
    PutText(&first[1].block, offsetof(DirNodeBlock, connectUrl), std::string(511, 'u'));
    PutNumber(&first[1].block, offsetof(DirNodeBlock, gray), 1);
    first[1].appData.assign({'-', 'g', 'r', 'a', 'y', ':', '1', 0});
    // The copier takes leaf 2's status, status code and URL.
    first.push_back(Expect(4, 1, 2, true, HEAVY, heavyCode, 2));
    PutText(&first[2].block, offsetof(DirNodeBlock, name), std::u16string(u"copier"));
    PutText(&first[2].block, offsetof(DirNodeBlock, connectUrl), std::string(511, 'u'));
    const std::string copierStatic = "-c:2.0.0.0";
    first[2].appData.assign(copierStatic.begin(), copierStatic.end());
    first[2].appData.push_back(0);
    ExpectEnumeration(tree, first);

    // The same IDs again with short or empty texts, in another order.
    tree.AddLeaf(*Leaf(4, 0, "b"));
    auto shortLeaf = Leaf(2, 4, "");
    dirtest::SetText(shortLeaf->DynamicInfo.ConnectUrl, "x");
    tree.AddLeaf(*shortLeaf);
    tree.AddCategory(*Category(1, 0, "a"));
    tree.ChangeStatusBySpecifiedNode();

    std::vector<ExpectedNode> second;
    second.push_back(Expect(1, 0, 1, false, FINE, fineCode, 2));
    PutText(&second[0].block, offsetof(DirNodeBlock, name), std::u16string(u"a"));
    second[0].appData.assign({0});
    second.push_back(Expect(2, 4, 2, true, FINE, fineCode, 2));
    PutText(&second[1].block, offsetof(DirNodeBlock, connectUrl), std::string("x"));
    second[1].appData.assign({0});
    second.push_back(Expect(4, 0, 1, true, FINE, fineCode, 2));
    PutText(&second[2].block, offsetof(DirNodeBlock, name), std::u16string(u"b"));
    second[2].appData.assign({0});
    SetChildren(&second[2], {2});
    ExpectEnumeration(tree, second);
}

TEST(DirTreeEnumeration, EmptyTreeLeavesOutputsUntouched) {
    CDirTree tree;
    uint32_t id = 77;
    auto info = std::make_unique<DirNodeInfo>();
    memset(info.get(), 0x5A, sizeof(DirNodeInfo));
    EXPECT_EQ(tree.GetFirstNode(&id, info.get()), 0);
    EXPECT_EQ(tree.GetNextNode(&id, info.get()), 0);
    EXPECT_EQ(id, 77u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(info.get());
    for (size_t i = 0; i < sizeof(DirNodeInfo); ++i) ASSERT_EQ(bytes[i], 0x5A) << i;
}

TEST(DirTreeEnumeration, NullOutputsAreRefusedWithoutLosingTheTree) {
    CDirTree tree;
    tree.AddCategory(*Category(1, 0));
    auto info = std::make_unique<DirNodeInfo>();
    uint32_t id = 0;
    EXPECT_EQ(tree.GetFirstNode(nullptr, info.get()), 0);
    EXPECT_EQ(tree.GetFirstNode(&id, nullptr), 0);
    EXPECT_EQ(tree.GetNextNode(nullptr, nullptr), 0);
    EXPECT_EQ(tree.NodeCount(), 1u);
    EXPECT_EQ(tree.GetFirstNode(&id, info.get()), 1);
    EXPECT_EQ(id, 1u);
}

TEST(DirTreeEnumeration, FiveThousandChildrenAreClippedTo4096WithTheFullCount) {
    CDirTree tree;
    tree.AddCategory(*Category(1, 0));
    for (uint32_t i = 0; i < 5000; ++i) tree.AddLeaf(*Leaf(0x1000 + i, 1));
    auto info = std::make_unique<DirNodeInfo>();
    memset(info.get(), 0xEE, sizeof(DirNodeInfo));
    uint32_t id = 0;
    ASSERT_EQ(tree.GetFirstNode(&id, info.get()), 1);
    ASSERT_EQ(id, 1u);
    EXPECT_EQ(info->childTotal, 5000u);
    EXPECT_EQ(info->info.childCount, 5000u);
    uint32_t children[4096];
    memcpy(children, reinterpret_cast<uint8_t*>(info.get()) + offsetof(DirNodeInfo, children),
           sizeof(children));
    EXPECT_EQ(children[0], 0x1000u);
    EXPECT_EQ(children[4095], 0x1000u + 4095);
    EXPECT_EQ(info->appDataLen, 1u);  // the empty static text and its NUL
}

TEST(DirTreeEnumeration, AppDataAbove4096IsClippedAndTheRestLeftAsSupplied) {
    CDirTree tree;
    tree.AddCategory(*Category(1, 0, "cat", "abc"));
    DirNodeRecord* record = tree.FindNode(1);
    ASSERT_NE(record, nullptr);
    record->appData.resize(5000, 0x11);
    auto info = std::make_unique<DirNodeInfo>();
    memset(info->appData, 0xAB, sizeof(info->appData));
    uint32_t id = 0;
    ASSERT_EQ(tree.GetFirstNode(&id, info.get()), 1);
    EXPECT_EQ(info->appDataLen, 5000u);
    EXPECT_EQ(memcmp(info->appData, "abc", 4), 0);
    EXPECT_EQ(info->appData[4095], 0x11);

    // A short appData leaves the rest of the host's array alone.
    CDirTree small;
    small.AddCategory(*Category(2, 0, "cat", "xy"));
    memset(info->appData, 0xAB, sizeof(info->appData));
    ASSERT_EQ(small.GetFirstNode(&id, info.get()), 1);
    EXPECT_EQ(info->appDataLen, 3u);
    EXPECT_EQ(info->appData[3], 0xAB);
}

TEST(DirTreeStructure, DepthChildrenAndLeafDepth) {
    CDirTree tree;
    tree.AddCategory(*Category(0x01000000, 0));           // top level
    tree.AddCategory(*Category(0x01010000, 0x01000000));  // depth 2
    tree.AddLeaf(*Leaf(0x01010101, 0x01010000));          // depth 3
    tree.AddLeaf(*Leaf(0x02000001, 0x09999999));          // parent unknown: top level
    const DirNodeRecord* root = tree.FindNode(0x01000000);
    const DirNodeRecord* region = tree.FindNode(0x01010000);
    const DirNodeRecord* leaf = tree.FindNode(0x01010101);
    const DirNodeRecord* orphan = tree.FindNode(0x02000001);
    ASSERT_TRUE(root && region && leaf && orphan);
    EXPECT_EQ(root->info.depth, 1u);
    EXPECT_EQ(region->info.depth, 2u);
    EXPECT_EQ(leaf->info.depth, 3u);
    EXPECT_EQ(leaf->leafDepth, 3u);
    EXPECT_EQ(leaf->info.isLeaf, 1u);
    EXPECT_EQ(region->leafDepth, 0u);
    EXPECT_EQ(orphan->info.depth, 1u);
    EXPECT_EQ(root->children, std::vector<uint32_t>{0x01010000});
    EXPECT_EQ(region->children, std::vector<uint32_t>{0x01010101});
    EXPECT_EQ(region->info.childCount, 1u);
    EXPECT_EQ(leaf->parentId, 0x01010000u);
}

TEST(DirTreeStructure, ParentArrivingLaterLeavesTheChildTopLevel) {
    CDirTree tree;
    tree.AddLeaf(*Leaf(5, 4));
    tree.AddCategory(*Category(4, 0));
    EXPECT_EQ(tree.FindNode(5)->info.depth, 1u);
    EXPECT_TRUE(tree.FindNode(4)->children.empty());
    // Once stored, the parent that was missed is found for later children.
    tree.AddLeaf(*Leaf(6, 4));
    EXPECT_EQ(tree.FindNode(6)->info.depth, 2u);
    EXPECT_EQ(tree.FindNode(4)->children, std::vector<uint32_t>{6});
}

// Only a node's later entries may find it already among a parent's
// children: each is listed once, in the order of its first link.
TEST(DirTreeStructure, RepeatedEntriesAreListedOnceUnderEachParent) {
    CDirTree tree;
    tree.AddCategory(*Category(1, 0));
    tree.AddCategory(*Category(2, 0));
    for (int pass = 0; pass < 3; ++pass) {
        tree.AddLeaf(*Leaf(7, 7));  // its own parent: listed from its second entry on
        tree.AddLeaf(*Leaf(5, 1));
        tree.AddLeaf(*Leaf(5, 2));  // a dropped entry still links
        tree.AddCategory(
            *Category(3, pass == 0 ? 1 : 2));  // a category links on its first entry only
    }
    EXPECT_EQ(tree.FindNode(7)->children, std::vector<uint32_t>{7});
    EXPECT_EQ(tree.FindNode(1)->children, (std::vector<uint32_t>{5, 3}));
    EXPECT_EQ(tree.FindNode(2)->children, std::vector<uint32_t>{5});
    EXPECT_EQ(tree.FindNode(2)->info.childCount, 1u);
}

TEST(DirTreeStructure, ParentCycleAmongStoredNodesEnds) {
    CDirTree tree;
    tree.AddCategory(*Category(0xA, 0xB));  // B not stored yet
    tree.AddCategory(*Category(0xB, 0xA));  // A -> B -> A among stored nodes
    tree.AddLeaf(*Leaf(0xC, 0xA));
    const DirNodeRecord* leaf = tree.FindNode(0xC);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->info.depth, 3u);  // A and B counted once each
}

// Depths against the walk itself, over random orders of arrival: parents
// late or missing, duplicates, the root, self-parents and cycles. Children's
// walks stop where their parent's did, so this checks that such a stop
// always gives what the whole walk gives.
TEST(DirTreeStructure, DepthsEqualTheWalkForAnyOrderOfArrival) {
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    for (int round = 0; round < 3000; ++round) {
        CDirTree tree;
        std::map<uint32_t, uint32_t> parents;  // the stored nodes' parents
        // The walk: from the entry up through stored parents, each stored
        // node counted once, stopping after the root.
        auto walk = [&parents](uint32_t id, uint32_t parent) {
            uint32_t depth = 1;
            std::set<uint32_t> seen;
            for (uint32_t child = id, up = parent; child != 0;) {
                auto it = parents.find(up);
                if (it == parents.end() || !seen.insert(up).second)
                    break;
                ++depth;
                child = up;
                up = it->second;
            }
            return depth;
        };
        const uint32_t range = 4 + next(12);
        for (int step = 0; step < 30; ++step) {
            const uint32_t id = next(range);
            const uint32_t parent = next(4) == 0 ? id : next(range);
            const uint32_t expected = walk(id, parent);
            if (next(2)) {
                tree.AddLeaf(*Leaf(id, parent));
            } else {
                tree.AddCategory(*Category(id, parent));
            }
            if (parents.emplace(id, parent).second) {
                ASSERT_EQ(tree.FindNode(id)->info.depth, expected)
                    << "round " << round << " step " << step << " id " << id;
            }
        }
    }
}

TEST(DirTreeStructure, DuplicateIdsKeepTheFirstEntry) {
    CDirTree tree;
    tree.AddCategory(*Category(1, 0, "root"));
    tree.AddCategory(*Category(2, 0, "other"));
    tree.AddCategory(*Category(3, 1, "first", "-v:1;-c:2.0.0.0"));
    tree.AddCategory(*Category(3, 2, "second", "-v:2;-c:1.0.0.0"));  // dropped, no link
    tree.AddLeaf(*Leaf(4, 1, "leafA"));
    tree.AddLeaf(*Leaf(4, 1, "leafB"));  // dropped, already linked
    tree.AddLeaf(*Leaf(4, 2, "leafC"));  // dropped, but linked to 2
    EXPECT_EQ(dirtest::NameOf(tree.NodeBlock(3)), u"first");
    EXPECT_STREQ(tree.NodeBlock(3).version, "1");
    EXPECT_EQ(tree.FindNode(3)->parentId, 1u);
    EXPECT_EQ(dirtest::NameOf(tree.NodeBlock(4)), u"leafA");
    EXPECT_EQ(tree.FindNode(1)->children, (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(tree.FindNode(2)->children, (std::vector<uint32_t>{4}));
    EXPECT_EQ(tree.FindNode(2)->info.childCount, 1u);
    // The dropped duplicate does not redirect where node 3 takes its status from.
    ASSERT_EQ(tree.CopyStatusMap().size(), 1u);
    EXPECT_EQ(tree.CopyStatusMap().at(3), 2u);
}

TEST(DirTreeTags, TheDocumentedExample) {
    CDirTree tree;
    tree.AddCategory(*Category(1, 0, "cat", "-v:1.2;-t:hello;-gray: 1 ;"));
    const DirNodeBlock info = tree.NodeBlock(1);
    EXPECT_STREQ(info.version, "1.2");
    EXPECT_STREQ(info.tipsText, "hello");
    EXPECT_EQ(info.gray, 1u);
}

struct TagCase {
    const char* text;
    const char* tag;
    size_t area;
    bool found;
    const char* value;
};

TEST(DirTreeTags, ReadDirTagTable) {
    const TagCase cases[] = {
        {"-v:1.2;-t:hello", "-t:", 256, true, "hello"},  // no closing ";"
        {"-v:1.2", "-v:", 32, true, "1.2"},
        {"-t:a;-v:", "-v:", 32, true, ""},
        {"abc", "-v:", 32, false, ""},
        {"-v:0123456789012345678901234567890123456789", "-v:", 32, true,
         "0123456789012345678901234567890"},  // cut to the area minus one
        {"x-t:first;-t:second", "-t:", 256, true, "first"},
        {"-gray:1;-g:url", "-g:", 128, true, "url"},
        {"-v", "-v:", 32, false, ""},           // the tag is longer than the text
        {"--v:-v:2", "-v:", 32, true, "-v:2"},  // a near match first
        {"-v:1;-end", "-end;", 32, true, ""},   // the appended ";" matches
        {"-v:1;-en", "-end;", 32, false, ""},
        {"end", "-end;", 32, false, ""},
        // A value's ";" at each place of its first eight bytes and after them.
        {"-t:;x", "-t:", 256, true, ""},
        {"-t:abcdefg;x", "-t:", 256, true, "abcdefg"},
        {"-t:abcdefgh;x", "-t:", 256, true, "abcdefgh"},
        {"-t:abcdefghi;x", "-t:", 256, true, "abcdefghi"},
        {"-t:abcdefghijklmnop;x;", "-t:", 256, true, "abcdefghijklmnop"},
        {"-t:abcdefgh", "-t:", 256, true, "abcdefgh"},
        {"-t:abcdefghi", "-t:", 256, true, "abcdefghi"},
        {"-t:abcdefg", "-t:", 256, true, "abcdefg"},
    };
    for (const TagCase& c : cases) {
        char out[256];
        memset(out, 0x7F, sizeof(out));
        bool found = ReadDirTag(c.text, strlen(c.text), c.tag, out, c.area);
        EXPECT_EQ(found, c.found) << c.text;
        if (found) {
            EXPECT_STREQ(out, c.value) << c.text;
        } else {
            EXPECT_EQ(out[0], 0x7F) << c.text;
        }
        // Among other tags of the same pass, each tag reads as it does alone.
        DirTag tags[] = {{"-t:"}, {c.tag}, {"-v:"}, {"-gray:"}, {"-end;"}};
        FindDirTags(c.text, strlen(c.text), tags, std::size(tags));
        for (const DirTag& tag : tags) {
            char alone[256];
            char together[256];
            memset(together, 0x7F, sizeof(together));
            const bool read = ReadDirTag(c.text, strlen(c.text), tag.name, alone, c.area);
            EXPECT_EQ(CopyDirTag(tag, together, c.area), read) << c.text << " " << tag.name;
            if (read) {
                EXPECT_STREQ(together, alone) << c.text << " " << tag.name;
            } else {
                EXPECT_EQ(together[0], 0x7F) << c.text << " " << tag.name;
            }
        }
    }
}

TEST(DirTreeTags, ReadDirTagStopsAtTheTextsEnd) {
    // A text without a terminator is read up to its area only.
    const char text[] = {'-', 'v', ':', '1', '2', '-', 't', ':', 'x'};
    char out[32];
    EXPECT_TRUE(ReadDirTag(text, 5, "-v:", out, sizeof(out)));
    EXPECT_STREQ(out, "12");
    EXPECT_FALSE(ReadDirTag(text, 7, "-t:", out, sizeof(out)));
}

TEST(DirTreeTags, GrayValues) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"-gray:1", 1}, {"-gray:  1  ;", 1}, {"-gray:0;", 0}, {"-gray:11;", 0},
        {"-gray:;", 0}, {"-gray:\t1;", 0},   {"", 0},
    };
    uint32_t id = 1;
    for (const auto& c : cases) {
        CDirTree tree;
        tree.AddCategory(*Category(id, 0, "c", c.first));
        tree.AddLeaf(*Leaf(id + 1, 0, "l", c.first));
        EXPECT_EQ(tree.FindNode(id)->info.gray, c.second) << c.first;
        EXPECT_EQ(tree.FindNode(id + 1)->info.gray, c.second) << c.first;
    }
}

TEST(DirTreeTags, CategoryIconAndLeafTagsFromTheirSources) {
    CDirTree tree;
    tree.AddCategory(*Category(1, 0, "c", "-i:icon01;-t:tip"));
    EXPECT_EQ(dirtest::IconOf(tree.NodeBlock(1)), u"icon01");

    auto leaf = Leaf(2, 1, "l", "-t:ignored;-g:ignored;-gray:1");
    dirtest::SetText(leaf->StaticInfo.VirConnUrl, "tcp://h:1;-t:leaftip;-g:gv");
    dirtest::SetText(leaf->StaticInfo.CurVersion, std::string(63, '9'));
    dirtest::SetText(leaf->DynamicInfo.ConnectUrl, "tcp://1.2.3.4:8000,tcp://5.6.7.8:8000");
    tree.AddLeaf(*leaf);
    const DirNodeBlock info = tree.NodeBlock(2);
    EXPECT_STREQ(info.tipsText, "leaftip");
    EXPECT_STREQ(info.gValue, "gv");
    EXPECT_EQ(info.gray, 1u);
    EXPECT_EQ(std::string(info.version), std::string(63, '9'));
    EXPECT_STREQ(info.connectUrl, "tcp://1.2.3.4:8000,tcp://5.6.7.8:8000");
}

// Fields that fill their whole area without a NUL are cut to the record's
// area less its terminator.
TEST(DirTreeTags, FullLeafFieldsAreCutToTheirAreas) {
    CDirTree tree;
    auto leaf = Leaf(2, 0);
    memset(leaf->StaticInfo.CurVersion, '9', sizeof(leaf->StaticInfo.CurVersion));
    memset(leaf->DynamicInfo.ConnectUrl, 'u', sizeof(leaf->DynamicInfo.ConnectUrl));
    tree.AddLeaf(*leaf);
    const DirNodeBlock info = tree.NodeBlock(2);
    EXPECT_EQ(
        std::string(info.version),
        std::string(std::min(sizeof(leaf->StaticInfo.CurVersion), sizeof(info.version) - 1), '9'));
    EXPECT_EQ(
        std::string(info.connectUrl),
        std::string(std::min(sizeof(leaf->DynamicInfo.ConnectUrl), sizeof(info.connectUrl) - 1),
                    'u'));
}

// Version and connect address are read 16 bytes at a time: lengths
// around each step, with bytes after the terminator, in one tree, so that
// each text follows the previous node's in the text store.
TEST(DirTreeTags, LeafTextsOfEveryLengthAroundTheReadSteps) {
    const size_t lengths[] = {0,  1,  15, 16, 17,  31,  32,  33,  47,
                              48, 62, 63, 64, 495, 496, 510, 511, 512};
    CDirTree tree;
    uint32_t id = 1;
    for (size_t length : lengths) {
        auto leaf = Leaf(id, 0);
        memset(leaf->StaticInfo.CurVersion, 'x', sizeof(leaf->StaticInfo.CurVersion));
        memset(leaf->DynamicInfo.ConnectUrl, 'y', sizeof(leaf->DynamicInfo.ConnectUrl));
        const size_t version = std::min(length, sizeof(leaf->StaticInfo.CurVersion));
        memset(leaf->StaticInfo.CurVersion, 'v', version);
        if (version < sizeof(leaf->StaticInfo.CurVersion))
            leaf->StaticInfo.CurVersion[version] = 0;
        memset(leaf->DynamicInfo.ConnectUrl, 'u', length);
        if (length < sizeof(leaf->DynamicInfo.ConnectUrl))
            leaf->DynamicInfo.ConnectUrl[length] = 0;
        tree.AddLeaf(*leaf);
        ++id;
    }
    id = 1;
    for (size_t length : lengths) {
        const DirNodeBlock info = tree.NodeBlock(id++);
        EXPECT_EQ(std::string(info.version),
                  std::string(std::min(length, sizeof(info.version) - 1), 'v'))
            << length;
        EXPECT_EQ(std::string(info.connectUrl),
                  std::string(std::min(length, sizeof(info.connectUrl) - 1), 'u'))
            << length;
    }
}

TEST(DirTreeTags, CopySourceNeedsADottedAddress) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"-c:1.2.3.4", 0x04030201},  // the raw parser result
        {"-c:7.0.0.0;", 7},         {"-c:abc;", 0}, {"-c:0.0.0.0;", 0},
        {"-c:255.255.255.255;", 0}, {"-c:;", 0},    {"-v:1", 0},
    };
    for (const auto& c : cases) {
        CDirTree tree;
        tree.AddCategory(*Category(9, 0, "c", c.first));
        tree.AddLeaf(*Leaf(10, 0, "l", c.first));
        if (c.second) {
            ASSERT_EQ(tree.CopyStatusMap().size(), 2u) << c.first;
            EXPECT_EQ(tree.CopyStatusMap().at(9), c.second);
            EXPECT_EQ(tree.CopyStatusMap().at(10), c.second);
        } else {
            EXPECT_TRUE(tree.CopyStatusMap().empty()) << c.first;
        }
    }
}

struct StatusCase {
    int8_t status;
    uint32_t cltAttr;
    int logicalDepth;  // 1: the node is a logical server
    int tipsSwitch;
    uint32_t expectedCode;
};

TEST(DirTreeStatus, StatusCodeRule) {
    const StatusCase cases[] = {
        {UNAVAILABLE, 0, 0, 1, 1},
        {FINE, 0, 0, 1, 2},
        {HEAVY, 0, 0, 1, 3},
        {CROWDED, 0, 0, 1, 4},
        {-1, 0, 0, 1, 0},
        {7, 0, 0, 1, 0},  // 8 does not fit
        {CROWDED, 0x40, 1, 1, 6},
        {CROWDED, 0x40, 1, 0, 4},  // switch off
        {CROWDED, 0x40, 0, 1, 4},  // not logical
        {CROWDED, 0x200000, 1, 1, 2},
        {CROWDED, 0x200040, 1, 1, 6},
        {CROWDED, 0x200040, 1, 0, 2},
        {CROWDED, 0x200000, 0, 1, 4},
    };
    for (const StatusCase& c : cases) {
        for (int leaf = 0; leaf < 2; ++leaf) {
            CDirTree tree;
            tree.SetLogicalServerDepth(c.logicalDepth);
            tree.SetTipsServerSwitch(c.tipsSwitch);
            if (leaf) {
                auto entry = Leaf(1, 0);
                entry->DynamicInfo.Status = static_cast<char>(c.status);
                entry->StaticInfo.CltAttr = static_cast<int32_t>(c.cltAttr);
                tree.AddLeaf(*entry);
            } else {
                auto entry = Category(1, 0);
                entry->DynamicInfo.Status = static_cast<char>(c.status);
                entry->StaticInfo.CltAttr = static_cast<int32_t>(c.cltAttr);
                tree.AddCategory(*entry);
            }
            const DirNodeBlock info = tree.NodeBlock(1);
            EXPECT_EQ(info.isLogicalServer, c.logicalDepth == 1 ? 1u : 0u);
            EXPECT_EQ(info.cltAttr, c.cltAttr | (c.expectedCode << 9))
                << "status " << int(c.status) << " attr " << c.cltAttr << " leaf " << leaf;
            EXPECT_EQ(info.status, c.status);
        }
    }
}

TEST(DirTreeStatus, StatusBitsAreOredIntoExistingAttributes) {
    CDirTree tree;
    auto entry = Category(1, 0);
    entry->StaticInfo.CltAttr = 0xE00;  // already set bits stay set
    entry->DynamicInfo.Status = UNAVAILABLE;
    tree.AddCategory(*entry);
    EXPECT_EQ(tree.FindNode(1)->info.cltAttr, 0xE00u);
}

TEST(DirTreeAppData, WhichBytesAreCollected) {
    for (int dynamicReport : {0, 1}) {
        CDirTree tree;
        tree.SetDynamicReport(dynamicReport);
        auto category = Category(1, 0, "c", "st");
        category->DynamicInfo.AppAttr.BufLen = 3;
        memcpy(category->DynamicInfo.AppAttr.Buf, "DYN", 3);
        auto leaf = Leaf(2, 0, "l", "ls");
        leaf->DynamicInfo.AppAttr.BufLen = 2000;  // more than the buffer: 1024 bytes
        memset(leaf->DynamicInfo.AppAttr.Buf, 'd', sizeof(leaf->DynamicInfo.AppAttr.Buf));
        tree.AddCategory(*category);
        tree.AddLeaf(*leaf);
        const auto& catData = tree.FindNode(1)->appData;
        const auto& leafData = tree.FindNode(2)->appData;
        if (dynamicReport == 0) {
            EXPECT_EQ(catData, (std::vector<uint8_t>{'s', 't', 0}));
            EXPECT_EQ(leafData, (std::vector<uint8_t>{'l', 's', 0}));
        } else {
            EXPECT_EQ(catData, (std::vector<uint8_t>{'s', 't', 0, 'D', 'Y', 'N'}));
            EXPECT_EQ(leafData, std::vector<uint8_t>(1024, 'd'));
        }
    }
    // A static text filling its whole buffer without a NUL: 256 bytes.
    CDirTree tree;
    auto category = Category(1, 0);
    memset(category->StaticInfo.AppAttr.Buf, 'x', sizeof(category->StaticInfo.AppAttr.Buf));
    tree.AddCategory(*category);
    EXPECT_EQ(tree.FindNode(1)->appData.size(), 256u);
}

TEST(DirTreeNames, Utf8NamesConvertAndBrokenOnesStayEmpty) {
    CDirTree tree;
    tree.SetUtf8Names(1);
    tree.AddCategory(*Category(1, 0, "\xE5\x8C\x97\xE4\xBA\xAC"));  // two CJK characters
    tree.AddCategory(*Category(2, 0, "\xFF\xFE\xFD"));              // not UTF-8
    tree.AddCategory(*Category(3, 0, "\xE5\x8C", "-i:\xC3"));       // cut inside a character
    EXPECT_EQ(dirtest::NameOf(tree.NodeBlock(1)), u"\u5317\u4EAC");
    EXPECT_EQ(dirtest::NameOf(tree.NodeBlock(2)), u"");
    EXPECT_EQ(dirtest::NameOf(tree.NodeBlock(3)), u"");
    EXPECT_EQ(dirtest::IconOf(tree.NodeBlock(3)), u"");
    EXPECT_EQ(tree.NodeCount(), 3u);
}

// The edges of a UTF-8 name against the 64-character area: 63 characters fit,
// a name filling all 64 bytes does not, and a character outside the BMP takes
// two units.
TEST(DirTreeNames, Utf8NameEdges) {
    struct Case {
        std::string bytes;  // the whole name field, a NUL added when shorter
        std::u16string expected;
    };
    const Case cases[] = {
        {std::string(63, 'a'), std::u16string(63, u'a')},
        {std::string(64, 'a'), u""},
        {"\xF0\x9F\x98\x80x", u"\U0001F600x"},
        {std::string(61, 'a') + "\xF0\x9F\x98\x80", u""},  // 61 + 2 units + NUL > 64
        {std::string(60, 'a') + "\xF0\x9F\x98\x80", std::u16string(60, u'a') + u"\U0001F600"},
        {"abcdefgh", u"abcdefgh"},
        {"abcdefghij", u"abcdefghij"},  // the last bytes read with the first ones again
        {"abcdefghi\xC3\xA9", u"abcdefghi\u00E9"},
        {"\xC3\xA9"
         "abcdefghijk",
         u"\u00E9abcdefghijk"},
        {std::string(62, 'a') + "\xC3\xA9", std::u16string(62, u'a') + u"\u00E9"},
        {std::string(57, 'a') + "\xC3\xA9" + std::string(5, 'b'),
         std::u16string(57, u'a') + u"\u00E9" + std::u16string(5, u'b')},
        // Around the 16-byte steps of ASCII names, and bytes after the NUL.
        {std::string(15, 'a'), std::u16string(15, u'a')},
        {std::string(16, 'a'), std::u16string(16, u'a')},
        {std::string(17, 'a'), std::u16string(17, u'a')},
        {std::string(31, 'a'), std::u16string(31, u'a')},
        {std::string(32, 'a'), std::u16string(32, u'a')},
        {std::string(47, 'a'), std::u16string(47, u'a')},
        {std::string(48, 'a'), std::u16string(48, u'a')},
        {std::string(49, 'a'), std::u16string(49, u'a')},
        {std::string(15, 'a') + "\xC3\xA9", std::u16string(15, u'a') + u"\u00E9"},
        {std::string(16, 'a') + "\xC3\xA9", std::u16string(16, u'a') + u"\u00E9"},
        {std::string(20, 'a') + "\xC3\xA9x", std::u16string(20, u'a') + u"\u00E9x"},
        {std::string("abc\0\xC3\xA9", 6), u"abc"},
        {std::string(16, 'a') + std::string("\0\xFF", 2), std::u16string(16, u'a')},
        {std::string("\0\xFF", 2), u""},
        {"\xED\xA0\x80", u""},  // an encoded surrogate is not UTF-8
        {"\xC0\xAF", u""},      // nor is an overlong form
    };
    for (const Case& c : cases) {
        CDirTree tree;
        tree.SetUtf8Names(1);
        auto entry = Category(1, 0);
        memset(entry->StaticInfo.Name, 0, sizeof(entry->StaticInfo.Name));
        memcpy(entry->StaticInfo.Name, c.bytes.data(),
               std::min(c.bytes.size(), sizeof(entry->StaticInfo.Name)));
        tree.AddCategory(*entry);
        EXPECT_EQ(dirtest::NameOf(tree.NodeBlock(1)), c.expected) << c.bytes.size();
    }
}

TEST(DirTreeFlag, LowByteOfFlag) {
    CDirTree tree;
    auto entry = Category(1, 0);
    entry->Flag = 0x1280;
    tree.AddCategory(*entry);
    EXPECT_EQ(tree.FindNode(1)->info.flag, 0x80);
}

// The lines about a "-c:" source and its status copy name the texts they are
// about; they are built only for a log that keeps them.
TEST(DirTreeLog, StatusCopyLinesNameTheSourceAndTheUrl) {
    if (!QvLogLevelWanted(LOG_LEVEL_INFO))
        GTEST_SKIP() << "the log keeps no information lines";
    const char* logFile = getenv("QORVA_LOG_FILE");
    ASSERT_NE(logFile, nullptr);
    CDirTree tree;
    auto source = Leaf(0x04030201, 0);  // what inet_addr("1.2.3.4") gives on this host
    dirtest::SetText(source->DynamicInfo.ConnectUrl, "tcp://source.example:7001");
    tree.AddLeaf(*source);
    tree.AddLeaf(*Leaf(0x0B000002, 0, "t", "-c:1.2.3.4;-gray:0"));
    tree.AddCategory(*Category(0x0C000003, 0, "c", "-c:not-an-address"));
    tree.ChangeStatusBySpecifiedNode();
    const std::string target = std::to_string(0x0B000002);
    const std::string lines[] = {
        "[CDirInfo::ParseLeafStatic]节点(" + target + ")需要从节点(1.2.3.4)复制状态",
        "[CDirInfo::ParseLeafStatic]节点(1.2.3.4)转换成功<" + target + ", " +
            std::to_string(0x04030201) + ">",
        "[CDirInfo::ParseCategoryStatic]节点(not-an-address)转换出错",
        "[CDirInfo::ChangeStatusBySpecifiedNode]节点(" + target +
            "): connecturl->tcp://source.example:7001",
    };
    for (const std::string& line : lines)
        EXPECT_TRUE(QorvaTest::WaitForFileText(logFile, line)) << line;
}

}  // namespace
