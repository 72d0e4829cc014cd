// The host text helpers the TCP and UDP clients share.
#include "transport/host_address.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/socket.h"

namespace Qorva {
namespace {

TEST(HostAddress, ADottedTextGivesItsAddressAndANameOrALongTextNone) {
    const AnsiHost dotted = ToAnsiHost(u"127.0.0.1");
    EXPECT_TRUE(dotted.converted);
    EXPECT_EQ(dotted.dotted, htonl(INADDR_LOOPBACK));
    const AnsiHost name = ToAnsiHost(u"dir.example.test");
    EXPECT_TRUE(name.converted);
    EXPECT_STREQ(name.text, "dir.example.test");
    // A name converts but has no dotted value, so converted and dotted have to be read together.
    EXPECT_EQ(name.dotted, static_cast<DWORD>(INADDR_NONE));
    // A text of kBytes characters is already refused, so the longest accepted one is shorter than
    // that.
    const std::u16string tooLong(AnsiHost::kBytes, u'a');
    const AnsiHost cut = ToAnsiHost(tooLong.c_str());
    EXPECT_FALSE(cut.converted);
    EXPECT_EQ(cut.dotted, static_cast<DWORD>(INADDR_NONE));
}

TEST(HostAddress, PickAddressTakesOnlyGivenAddresses) {
    const DWORD one[] = {7};
    EXPECT_EQ(PickAddress(one, 1), 7u);
    const DWORD several[] = {1, 2, 3};
    std::set<DWORD> seen;
    // With even draws, the chance that 200 of them miss one of three addresses is about 3 *
    // (2/3)^200, which is too small to make this test flicker.
    for (int i = 0; i < 200; ++i) seen.insert(PickAddress(several, 3));
    EXPECT_EQ(seen, (std::set<DWORD>{1, 2, 3}));
}

}  // namespace
}  // namespace Qorva
