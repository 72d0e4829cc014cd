// Status copying from "-c:" source nodes to their targets.
#include <gtest/gtest.h>

#include "dir_test_util.h"
#include "dirclient/dir_tree.h"

using namespace Qorva;
using dirtest::Category;
using dirtest::Leaf;

namespace {

// Checks the step that copies status, status bits and connect URL between nodes already in a
// CDirTree. Adding an entry with a "-c:" tag records a target and source pair in the copy map, and
// ChangeStatusBySpecifiedNode() works through the pairs and empties the map. The step therefore
// has to run after the nodes are added, and running it again copies nothing.
TEST(DirStatusCopy, StatusBitsStatusAndUrlComeFromTheSource) {
    CDirTree tree;
    auto source = Leaf(0x0A000001, 0);
    source->DynamicInfo.Status = HEAVY;  // code 3: 0x600
    dirtest::SetText(source->DynamicInfo.ConnectUrl, "tcp://10.0.0.1:9000");
    tree.AddLeaf(*source);
    auto target = Leaf(0x0B000001, 0, "t", "-c:1.0.0.10");
    target->DynamicInfo.Status = static_cast<char>(0x7F);  // code 0x80 << 9 does not fit
    target->StaticInfo.CltAttr = 0x1234;
    dirtest::SetText(target->DynamicInfo.ConnectUrl, "tcp://old:1");
    tree.AddLeaf(*target);
    ASSERT_EQ(tree.FindNode(0x0A000001)->info.cltAttr, 0x0600u);
    ASSERT_EQ(tree.FindNode(0x0B000001)->info.cltAttr, 0x1234u);

    tree.ChangeStatusBySpecifiedNode();
    const DirNodeBlock t = tree.NodeBlock(0x0B000001);
    // The status bits are 0xE00. Clearing them in 0x1234 leaves 0x1034, and the source's 0x600
    // makes 0x1634.
    EXPECT_EQ(t.cltAttr, 0x1634u);
    EXPECT_EQ(t.status, HEAVY);
    EXPECT_STREQ(t.connectUrl, "tcp://10.0.0.1:9000");
    EXPECT_TRUE(tree.CopyStatusMap().empty());
}

TEST(DirStatusCopy, MissingSourceLeavesTheTargetAndDropsThePair) {
    CDirTree tree;
    auto target = Category(5, 0, "t", "-c:99.0.0.0");
    target->StaticInfo.CltAttr = 0x1234;
    tree.AddCategory(*target);
    // Adding the node already put the code for FINE, 0x400, into 0x1234, so the value to compare
    // with is read back from the tree.
    const uint32_t before = tree.FindNode(5)->info.cltAttr;
    ASSERT_EQ(tree.CopyStatusMap().size(), 1u);
    tree.ChangeStatusBySpecifiedNode();
    EXPECT_EQ(tree.FindNode(5)->info.cltAttr, before);
    EXPECT_TRUE(tree.CopyStatusMap().empty());
}

TEST(DirStatusCopy, ChainsPassOnValuesInAscendingTargetOrder) {
    CDirTree tree;
    auto origin = Leaf(9, 0);
    origin->DynamicInfo.Status = CROWDED;
    dirtest::SetText(origin->DynamicInfo.ConnectUrl, "url9");
    tree.AddLeaf(*origin);
    tree.AddLeaf(*Leaf(1, 0, "a", "-c:9.0.0.0"));  // 1 <- 9
    tree.AddLeaf(*Leaf(2, 0, "b", "-c:1.0.0.0"));  // 2 <- 1, after 1 got 9's values
    tree.ChangeStatusBySpecifiedNode();
    EXPECT_EQ(tree.FindNode(2)->info.status, CROWDED);
    EXPECT_STREQ(tree.NodeBlock(2).connectUrl, "url9");
    // Node 2 began with 0x400 for FINE. Getting exactly 0x800 shows that the old bits are
    // replaced, since merging them would give 0xC00.
    EXPECT_EQ(tree.FindNode(2)->info.cltAttr & 0xE00u, 4u << 9);
}

TEST(DirStatusCopy, ASecondStepHasNothingLeftFromTheFirst) {
    CDirTree tree;
    tree.AddLeaf(*Leaf(3, 0));
    tree.AddLeaf(*Leaf(4, 0, "t", "-c:3.0.0.0"));
    tree.ChangeStatusBySpecifiedNode();
    auto* target = tree.FindNode(4);
    target->info.status = 42;  // an edit after the step
    tree.ChangeStatusBySpecifiedNode();
    EXPECT_EQ(tree.FindNode(4)->info.status, 42);
}

}  // namespace
