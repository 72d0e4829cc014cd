// The tree's ID index: every stored ID is found with its position, nothing
// else is, across growth, emptying and IDs a server might pick to collide.
#include "dirclient/dir_node_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Qorva;

namespace {

void ExpectHolds(const CDirNodeIndex& index, const std::vector<uint32_t>& ids) {
    ASSERT_EQ(index.Size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(index.Find(ids[i]), static_cast<uint32_t>(i)) << ids[i];
}

TEST(DirNodeIndex, FindsWhatWasStoredAndNothingElse) {
    struct Case {
        const char* what;
        std::vector<uint32_t> ids;
        std::vector<uint32_t> absent;
    };
    std::vector<uint32_t> ascending, strided, highBits;
    for (uint32_t i = 0; i < 3000; ++i) {
        ascending.push_back(i);
        strided.push_back(i << 20);     // the same low bits
        highBits.push_back(i * 65536);  // differing only above bit 15
    }
    const Case cases[] = {
        {"empty", {}, {0, 1, UINT32_MAX}},
        {"zero and the top", {0, UINT32_MAX}, {1, UINT32_MAX - 1}},
        {"ascending", ascending, {3000, UINT32_MAX}},
        {"strided", strided, {1, 3000u << 20}},
        {"high bits", highBits, {1, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDirNodeIndex index;
        for (size_t i = 0; i < c.ids.size(); ++i) {
            ASSERT_EQ(index.Find(c.ids[i]), CDirNodeIndex::kAbsent);
            ASSERT_EQ(index.Insert(c.ids[i], static_cast<uint32_t>(i)), CDirNodeIndex::kAbsent);
        }
        ExpectHolds(index, c.ids);
        for (uint32_t id : c.absent) EXPECT_EQ(index.Find(id), CDirNodeIndex::kAbsent) << id;
        // A stored ID is not stored again: its position is returned.
        for (size_t i = 0; i < c.ids.size(); ++i)
            ASSERT_EQ(index.Insert(c.ids[i], 99999), static_cast<uint32_t>(i));
        ExpectHolds(index, c.ids);
    }
}

TEST(DirNodeIndex, EmptyingForgetsEveryIdAndTheIndexIsReusable) {
    CDirNodeIndex index;
    for (int round = 0; round < 3; ++round) {
        // Small and large tables: a large one is released when emptied.
        const uint32_t count = round == 1 ? 10000 : 100;
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < count; ++i) ids.push_back(i * 7 + static_cast<uint32_t>(round));
        for (size_t i = 0; i < ids.size(); ++i) index.Insert(ids[i], static_cast<uint32_t>(i));
        ExpectHolds(index, ids);
        index.Clear();
        EXPECT_EQ(index.Size(), 0u);
        for (uint32_t id : ids) ASSERT_EQ(index.Find(id), CDirNodeIndex::kAbsent) << id;
    }
}

// Room made ahead, one ID at a time as the tree does or many at once, keeps
// what is stored and takes what comes after it.
TEST(DirNodeIndex, ReservingKeepsTheStoredIdsAndTakesTheNextOnes) {
    CDirNodeIndex index;
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < 1000; ++i) {
        index.Reserve(ids.size() + 1);
        ids.push_back(i * 2654435761u);
        ASSERT_EQ(index.Insert(ids.back(), i), CDirNodeIndex::kAbsent);
    }
    ExpectHolds(index, ids);
    index.Reserve(5000);
    ExpectHolds(index, ids);
    index.Reserve(10);  // less than is stored: nothing changes
    ExpectHolds(index, ids);
    EXPECT_EQ(index.Find(1), CDirNodeIndex::kAbsent);
}

}  // namespace
