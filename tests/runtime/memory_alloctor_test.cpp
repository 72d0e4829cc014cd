// The tracking memory allocator (component 3): blocks, double free, the leak
// report at release, and its log lines (through the recording log library).
#include "timers/memory_alloctor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "runtime/registry.h"
#include "runtime_test_support.h"

using namespace Qorva;
using namespace QorvaTest;

namespace {

// "%p" writes pointers at the width of the build; the leak lines always
// write 16 digits.
constexpr int kPointerDigits = static_cast<int>(sizeof(void*) * 2);

// The width comes from kPointerDigits through the asterisk: on a 64-bit build address 0xAB becomes
// 00000000000000AB, on a 32-bit one 000000AB.
std::string HexPointer(const void* p) {
    char buf[32];
    snprintf(buf, sizeof buf, "%0*llX", kPointerDigits,
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

std::string Hex16Lower(const void* p) {
    char buf[32];
    snprintf(buf, sizeof buf, "%016llx",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// Each captured line: "300|[P<pid>][T<tid>]<text>\n"; returns the texts.
std::vector<std::string> LoggedTexts(const std::string& captured) {
    std::vector<std::string> texts;
    const std::string prefix = "300|[P" + std::to_string(getpid()) + "][T";
    for (const std::string& l : SplitLines(captured)) {
        const size_t close = l.find(']', prefix.size());
        // The prefix test stands first, so l.back() is not reached for an empty line. The last
        // condition on close demands at least one character for the thread ID, which the loop then
        // requires to be digits.
        bool ok = l.compare(0, prefix.size(), prefix) == 0 && close != std::string::npos &&
                  close > prefix.size() && l.back() == '\n';
        for (size_t i = prefix.size(); ok && i < close; ++i) ok = isdigit(l[i]);
        // Drops the bracket and the newline: with close at 20 in a line of 30 characters, the text
        // is the 8 characters from 21 to 28.
        texts.push_back(ok ? l.substr(close + 1, l.size() - close - 2) : "unexpected: " + l);
    }
    return texts;
}

class MemoryAlloctorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_allocator = static_cast<IMemoryAlloctor*>(
            CreateComponent(MemoryAlloctorComponentID, ComponentFactoryID));
        ASSERT_NE(m_allocator, nullptr);
    }
    // Release(1) is needed because the allocator is persistent and ignores Release(0). A test that
    // ends the allocator itself must set m_allocator to null, or it would be released twice.
    void TearDown() override {
        if (m_allocator)
            m_allocator->Release(1);
    }
    IMemoryAlloctor* m_allocator = nullptr;
};

TEST_F(MemoryAlloctorTest, AllocAndFree) {
    auto* impl = static_cast<CMemoryAlloctor*>(m_allocator);
    EXPECT_EQ(m_allocator->GetComponentID(), MemoryAlloctorComponentID);
    EXPECT_EQ(m_allocator->Alloc(54, 0), nullptr);  // size 0: nothing, no record
    EXPECT_EQ(impl->BlockCount(), 0u);
    void* block = m_allocator->Alloc(54, 100);
    ASSERT_NE(block, nullptr);
    static_cast<unsigned char*>(block)[99] = 1;  // all 100 bytes are usable
    EXPECT_EQ(impl->BlockCount(), 1u);
    // Null counts as success, while an address the allocator does not know gives 0.
    EXPECT_EQ(m_allocator->Free(nullptr), 1);
    EXPECT_EQ(m_allocator->Free(block), 1);
    EXPECT_EQ(impl->BlockCount(), 0u);
}

TEST_F(MemoryAlloctorTest, SecondFreeIsRefusedAndLogged) {
    if (!LogCapture::Present())
        GTEST_SKIP() << "recording log library not loaded";
    void* block = m_allocator->Alloc(322, 8);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(m_allocator->Free(block), 1);
    // Opened after the valid free, so the log holds just the two refusals.
    LogCapture log;
    // The address is no longer in the allocator's records, so it is refused like any foreign
    // pointer and nothing is freed twice.
    EXPECT_EQ(m_allocator->Free(block), 0);
    int local = 0;
    EXPECT_EQ(m_allocator->Free(&local), 0);  // not one of its blocks: left alone
    EXPECT_EQ(LoggedTexts(log.Text()),
              (std::vector<std::string>{
                  "Try to free memory not alloced by me. pMemory=0x" + HexPointer(block),
                  "Try to free memory not alloced by me. pMemory=0x" + HexPointer(&local)}));
}

TEST_F(MemoryAlloctorTest, ReleaseReportsOutstandingBlocksInAddressOrder) {
    if (!LogCapture::Present())
        GTEST_SKIP() << "recording log library not loaded";
    void* a = m_allocator->Alloc(54, 24);
    void* b = m_allocator->Alloc(7, 5);
    ASSERT_TRUE(a && b);
    // The heap promises no order between two blocks, so the expected order of the report is worked
    // out from the addresses at run time.
    void* low = a < b ? a : b;
    void* high = a < b ? b : a;
    // Matches each address to its own creator and size, whichever comes first. The creator is
    // printed as eight hex digits, so 54 appears as 0x00000036.
    auto line = [&](void* p) {
        return p == a ? "Creator:0x00000036 Size:24 Location:0x" + Hex16Lower(a)
                      : "Creator:0x00000007 Size:5 Location:0x" + Hex16Lower(b);
    };
    LogCapture log;
    m_allocator->Release(0);  // persistent: nothing happens
    EXPECT_EQ(log.Text(), "");
    m_allocator->Release(1);
    m_allocator = nullptr;
    EXPECT_EQ(
        LoggedTexts(log.Text()),
        (std::vector<std::string>{"Detect memory leak, block count = 2", line(low), line(high)}));
    // This works only if Alloc returns the very pointer it got from malloc; bookkeeping placed in
    // front of the block would break it.
    std::free(a);  // reported, not freed, by the allocator
    std::free(b);
}

TEST_F(MemoryAlloctorTest, ReleaseWithNothingOutstandingLogsNothing) {
    // Opened before the allocation, so Alloc and Free must be silent too, not just the release.
    LogCapture log;
    void* block = m_allocator->Alloc(1, 1);
    m_allocator->Free(block);
    m_allocator->Release(1);
    m_allocator = nullptr;
    EXPECT_EQ(log.Text(), "");
}

}  // namespace
