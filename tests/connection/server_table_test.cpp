// The server table's rules without the component: usability, AddServers,
// the shuffle, the preferred-ID list and reorder, the rotation and the speed
// order.
#include "connection/server_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/connect_trace.h"
#include "platform/wstring.h"
#include "runtime/i_net_speed_detector.h"

namespace {

using Qorva::CServerTable;

// Fills only the fields that selection looks at. Ports stay as they were and table->count is not
// raised, so each test sets count itself to cover the positions it fills.
void SetEntry(CServerTable* table, int position, int id, const char16_t* host, int catalog = 0) {
    Qorva::ServerEntry& entry = table->entries[position];
    entry.inUse = 1;
    entry.serverId = id;
    entry.catalogId = catalog;
    QvCopyTextW(entry.host, Qorva::kServerHostChars, host);
}

// Reads the order through the IDs of the first count entries, so one vector comparison checks a
// whole reorder.
std::vector<int> Ids(const CServerTable& table) {
    std::vector<int> ids;
    for (int i = 0; i < table.count; ++i) ids.push_back(table.entries[i].serverId);
    return ids;
}

TEST(ServerTable, DottedAddresses) {
    struct Case {
        const char16_t* text;
        bool ok;
        DWORD value;
    } cases[] = {
        {u"192.0.2.5", true, 0x050200C0u},
        {u"0.0.0.0", true, 0},
        {u"1.2.3", false, 0},
        {u"1.2.3.4.5", false, 0},
        {u"256.1.1.1", false, 0},
        {u"1.2.3.4 ", false, 0},
        {u"dir.example", false, 0},
        {u"", false, 0},
        {u"255.255.255.255", false, 0},
        {u"1..2.3", false, 0},
        {u"0001.2.3.4", false, 0},
    };
    for (const Case& c : cases) {
        // The filler differs from every expected value, so a parser that returned true without
        // writing its output would fail the comparison below.
        DWORD value = 0xDEADBEEF;
        EXPECT_EQ(Qorva::ParseDottedIPv4(c.text, &value), c.ok)
            << std::string(c.text, c.text + lstrlenW(c.text));
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(ServerTable, Usability) {
    CServerTable table;
    table.count = 5;
    SetEntry(&table, 0, 1, u"a.example");
    SetEntry(&table, 1, 2, u"b.example", 7);  // other catalog
    SetEntry(&table, 2, 0, u"c.example");     // no ID
    SetEntry(&table, 3, 4, u"");              // no host
    SetEntry(&table, 4, 5, u"e.example");
    // The remaining slots are zero. With count at 5 the whole stretch 5, 0, 0, 0, 0 is in play,
    // and only ID 5 is shut out by it.
    int exclude[Qorva::kServerIdListSize] = {5};
    EXPECT_TRUE(table.IsUsable(0, 0, exclude));
    EXPECT_FALSE(table.IsUsable(1, 0, exclude));
    // The same entry passes once the requested catalog is 7. Catalog 0 in the call above is
    // therefore a value to match, not a wildcard.
    EXPECT_TRUE(table.IsUsable(1, 7, exclude));
    EXPECT_FALSE(table.IsUsable(2, 0, exclude));
    EXPECT_FALSE(table.IsUsable(3, 0, exclude));
    EXPECT_FALSE(table.IsUsable(4, 0, exclude));  // excluded
    EXPECT_FALSE(table.IsUsable(5, 0, exclude));  // not in use
    // Positions outside the table have to give false rather than index the entries array.
    EXPECT_FALSE(table.IsUsable(-1, 0, exclude));
    EXPECT_FALSE(table.IsUsable(32, 0, exclude));
}

TEST(ServerTable, ExcludeListCountsOnlyTableEntries) {
    CServerTable table;
    table.count = 1;
    SetEntry(&table, 0, 3, u"a.example");
    int exclude[Qorva::kServerIdListSize] = {9, 3};  // 3 sits beyond the first `count` IDs
    // With count at 1 only exclude[0], which is 9, is compared. Callers must therefore pack
    // excluded IDs at the front of the list.
    EXPECT_TRUE(table.IsUsable(0, 0, exclude));
}

TEST(ServerTable, AddServersFillsFromFirstFreePosition) {
    CServerTable table;
    table.count = 1;
    SetEntry(&table, 0, 1, u"first.example");
    Qorva::ServerHostList list = {};
    list.wCount = 3;
    QvCopyTextW(list.entries[0].szHost, 66, u"10.0.0.1");
    list.entries[0].wPort = 8000;
    list.entries[1].szHost[0] = 0;                                                 // skipped
    QvCopyTextW(list.entries[2].szHost, 66, u"this-host-name-is-thirty-two-chs");  // does not fit
    list.entries[2].wPort = 9000;
    // The result counts neither list items nor positions used: one host is stored, yet count goes
    // from 1 to 3. The empty item takes no position, while the long one does.
    EXPECT_EQ(table.AddServers(&list), 1);
    EXPECT_EQ(table.count, 3);
    // The new ID is one more than the position the server landed in.
    EXPECT_EQ(table.entries[1].serverId, 2);
    EXPECT_EQ(std::u16string(table.entries[1].host), u"10.0.0.1");
    EXPECT_EQ(table.entries[1].ports[0], 8000);
    // The long host is not taken: the entry is in use without a host, so it is never tried.
    EXPECT_EQ(table.entries[2].inUse, 1);
    EXPECT_EQ(table.entries[2].host[0], 0);
    EXPECT_FALSE(table.IsUsable(2, 0, nullptr));
    // portCount belongs to the table, not to an entry. It was 0 before the call, and PortOf
    // ignores stored ports while it is 0.
    EXPECT_EQ(table.portCount, 1);
    EXPECT_EQ(table.AddServers(nullptr), 0);
}

// A host field without a terminator is not read past its 66 units.
TEST(ServerTable, AddServersTakesOnlyTerminatedHosts) {
    CServerTable table;
    Qorva::ServerHostList list = {};
    list.wCount = 1;
    // All units are filled, so no terminator exists anywhere in the field. The item still takes a
    // position and the call still returns 1, but the host stays empty.
    for (char16_t& c : list.entries[0].szHost) c = u'a';
    list.entries[0].wPort = 7;
    EXPECT_EQ(table.AddServers(&list), 1);
    EXPECT_EQ(table.entries[0].inUse, 1);
    EXPECT_EQ(table.entries[0].host[0], 0);
}

TEST(ServerTable, AddServersIntoFullTableFails) {
    CServerTable table;
    table.count = Qorva::kServerTableSize;
    // Both count and the inUse marks say the table is full here, so the test does not tell which
    // of them AddServers goes by.
    for (int i = 0; i < Qorva::kServerTableSize; ++i) SetEntry(&table, i, i + 1, u"h");
    Qorva::ServerHostList list = {};
    list.wCount = 1;
    QvCopyTextW(list.entries[0].szHost, 66, u"x");
    EXPECT_EQ(table.AddServers(&list), 0);
}

TEST(ServerTable, ShuffleSwapsWholeEntries) {
    CServerTable table;
    table.count = 3;
    SetEntry(&table, 0, 1, u"a");
    SetEntry(&table, 1, 2, u"b");
    SetEntry(&table, 2, 3, u"c");
    // A marker port on ID 1, used further down to show that ports travel with the entry.
    table.entries[0].ports[0] = 11;
    // Draws 0,2 (swap), then 1,1, then 2,0 (swap back).
    static const int draws[] = {0, 2, 1, 1, 2, 0};
    // Static storage lets the lambdas use the index without capturing it. It also keeps its value
    // between runs, so it has to be reset before each shuffle.
    static int next;
    next = 0;
    table.Shuffle([] { return draws[next++]; });
    // Two draws per entry, six for three entries. A pair naming the same position, such as 1,1,
    // still uses up both draws.
    EXPECT_EQ(next, 6);
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3}));
    static const int one[] = {0, 1, 0, 0, 0, 0};
    next = 0;
    table.Shuffle([] { return one[next++]; });
    // The pair 0,1 swaps the first two entries, and the two 0,0 pairs change nothing.
    EXPECT_EQ(Ids(table), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(table.entries[1].ports[0], 11);
    EXPECT_EQ(std::u16string(table.entries[1].host), u"a");
}

// The preference order: last success first, then the servers given by name,
// then those given as dotted addresses; the last
// success's port moves to the front only when dotted servers follow.
TEST(ServerTable, PreferenceOrder) {
    CServerTable table;
    table.count = 5;
    table.portCount = 3;
    SetEntry(&table, 0, 1, u"10.0.0.1");
    SetEntry(&table, 1, 2, u"b.example");
    SetEntry(&table, 2, 3, u"10.0.0.3");
    SetEntry(&table, 3, 4, u"d.example");
    SetEntry(&table, 4, 5, u"10.0.0.5");
    for (int i = 0; i < 5; ++i) {
        table.entries[i].ports[0] = 443;
        table.entries[i].ports[1] = 8000;
        table.entries[i].ports[2] = 9000;
    }
    // ReorderByPreference is given this array without its length, so the slots after the chosen
    // IDs must be zero.
    int prefer[Qorva::kServerIdListSize] = {};
    bool found = false;
    const int n = table.SelectPreferIDs(5, prefer, &found);
    EXPECT_TRUE(found);
    ASSERT_EQ(n, 3);
    // Server 5 is dotted but leads as the last success. The other dotted servers, 1 and 3, are
    // left out of the list.
    EXPECT_EQ(std::vector<int>(prefer, prefer + n), (std::vector<int>{5, 2, 4}));
    const int last = table.ReorderByPreference(prefer);
    // This is the position of the last preferred server, not a count. Starting from 1,2,3,4,5,
    // server 5 swaps with 1, server 2 is already in place, and server 4 swaps with 3.
    EXPECT_EQ(last, 2);
    // Swaps: the dotted servers follow in the order the swaps leave them.
    EXPECT_EQ(Ids(table), (std::vector<int>{5, 2, 4, 3, 1}));
    // Positions 3 and 4 still follow position 2, so the port is moved. 9000 and 443 trade slots in
    // the entry with ID 5 only.
    table.MoveLastPortFirst(last, 5, 9000);
    EXPECT_EQ(table.entries[0].ports[0], 9000);
    EXPECT_EQ(table.entries[0].ports[2], 443);
    EXPECT_EQ(table.entries[1].ports[0], 443);
}

TEST(ServerTable, PortStaysWhenOnlyNamedServers) {
    CServerTable table;
    table.count = 2;
    table.portCount = 2;
    SetEntry(&table, 0, 1, u"a.example");
    SetEntry(&table, 1, 2, u"b.example");
    for (int i = 0; i < 2; ++i) {
        table.entries[i].ports[0] = 443;
        table.entries[i].ports[1] = 8000;
    }
    int prefer[Qorva::kServerIdListSize] = {};
    bool found = false;
    const int n = table.SelectPreferIDs(2, prefer, &found);
    EXPECT_EQ(std::vector<int>(prefer, prefer + n), (std::vector<int>{2, 1}));
    const int last = table.ReorderByPreference(prefer);
    // Here last is 1, the final position, so no dotted server follows and 8000 stays in the second
    // slot.
    table.MoveLastPortFirst(last, 2, 8000);
    EXPECT_EQ(Ids(table), (std::vector<int>{2, 1}));
    EXPECT_EQ(table.entries[0].ports[0], 443);
}

TEST(ServerTable, UnknownLastSuccessIsNotPreferred) {
    CServerTable table;
    table.count = 2;
    SetEntry(&table, 0, 1, u"10.0.0.1");
    SetEntry(&table, 1, 2, u"b.example");
    int prefer[Qorva::kServerIdListSize] = {};
    // Starts as true so that the check below proves the call writes false itself.
    bool found = true;
    const int n = table.SelectPreferIDs(9, prefer, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(std::vector<int>(prefer, prefer + n), (std::vector<int>{2}));
}

// Every server on every port before the next server; without ports, one step
// per server; from -1 the first step reaches server 0, port 0.
TEST(ServerTable, Rotation) {
    CServerTable table;
    table.count = 2;
    table.portCount = 2;
    // Advance keeps its state in these two variables, so both must go back to -1 before a new
    // round. The entries are left unfilled: Advance steps by the counts alone and leaves usability
    // to IsUsable.
    int position = -1, port = -1;
    std::vector<std::pair<int, int>> steps;
    while (table.Advance(&position, &port)) steps.emplace_back(position, port);
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
    table.portCount = 0;
    position = -1;
    port = -1;
    steps.clear();
    while (table.Advance(&position, &port)) steps.emplace_back(position, port);
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}));
}

TEST(ServerTable, PortOfFallsBackTo443) {
    CServerTable table;
    table.count = 1;
    table.entries[0].ports[0] = 8000;
    EXPECT_EQ(table.PortOf(0, 0), 443);  // no port count
    table.portCount = 2;
    EXPECT_EQ(table.PortOf(0, 0), 8000);
    EXPECT_EQ(table.PortOf(0, 1), 443);  // empty slot
    EXPECT_EQ(table.PortOf(0, 10), 443);
    EXPECT_EQ(table.PortOf(-1, 0), 443);
}

TEST(ServerTable, SpeedOrderMovesFasterUntriedServersNext) {
    CServerTable table;
    table.count = 5;
    SetEntry(&table, 0, 1, u"10.0.0.1");
    SetEntry(&table, 1, 2, u"10.0.0.2");
    SetEntry(&table, 2, 3, u"10.0.0.3");
    SetEntry(&table, 3, 4, u"10.0.0.4");
    SetEntry(&table, 4, 5, u"10.0.0.5");
    Qorva::SortedIPArray sorted = {};
    const char16_t* order[] = {u"10.0.0.1", u" 10.0.0.5 ", u"10.0.0.9", u"10.0.0.3"};
    sorted.dwCount = 4;
    for (int i = 0; i < 4; ++i) QvCopyTextW(sorted.entries[i].szAddress, 16, order[i]);
    table.ApplySpeedOrder(1, sorted);
    // Positions 0 and 1 were tried; 5 and 3 come next, 4 after them.
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 5, 3, 4}));
}

TEST(ConnectTrace, Fragments) {
    Qorva::CConnectTrace trace;
    trace.AddAttempt(u"192.0.2.5", 443);
    trace.AddFailure(0, 21);
    trace.AddAttempt(u"192.0.2.5", 8000);
    trace.AddSuccess(12);
    // An attempt ends in a comma and a failure in a semicolon, but a success adds no separator.
    // The next attempt has to supply the semicolon.
    EXPECT_EQ(std::u16string(trace.Text()), u"192.0.2.5:443,E:0,T:21;192.0.2.5:8000,T:12");
    // An attempt after a success (a reconnect) stays apart from its time.
    trace.AddAttempt(u"192.0.2.6", 443);
    EXPECT_EQ(std::u16string(trace.Text()),
              u"192.0.2.5:443,E:0,T:21;192.0.2.5:8000,T:12;192.0.2.6:443,");
    Qorva::CConnectTrace timeouts;
    timeouts.AddTimeout(false, 61000);
    timeouts.AddTimeout(true, 300500);
    timeouts.AddAddressText(u"udp://10.0.0.1:443");
    EXPECT_EQ(std::u16string(timeouts.Text()),
              u"E:CURRENT TIME OUT,T:61000;E:TOTAL TIME OUT,T:300500;udp://10.0.0.1:443,");
}

// A fragment that does not fit is dropped whole; a shorter one later fits.
TEST(ConnectTrace, DropsFragmentsThatDoNotFit) {
    Qorva::CConnectTrace trace;
    const std::u16string address(245, u'a');
    trace.AddAttempt(address.c_str(), 443);  // 250 units
    EXPECT_EQ(lstrlenW(trace.Text()), 250);
    // The fragment is 23 units, and 250 + 23 is over 259. The lowest int is written as a
    // subtraction because 2147483648 does not fit in an int.
    trace.AddFailure(-2147483647 - 1, 123456);  // "E:-2147483648,T:123456;" is too long
    EXPECT_EQ(lstrlenW(trace.Text()), 250);
    trace.AddSuccess(5);  // "T:5" fits
    EXPECT_EQ(std::u16string(trace.Text()), address + u":443,T:5");
    const std::u16string nine(5, u'b');
    // The text holds 253 units after "T:5". Five letters and a comma bring it to exactly 259,
    // which leaves no room for a semicolon in front.
    trace.AddAddressText(nine.c_str());  // 256 units: still fits in 259
    EXPECT_EQ(lstrlenW(trace.Text()), 259);
    // The text is full, so even this three-unit fragment is dropped and the length stays the same.
    trace.AddSuccess(1);
    EXPECT_EQ(lstrlenW(trace.Text()), 259);
}

}  // namespace
