// The connector manager's server table and the rules that order and walk it:
// usability, the shuffle, the preferred-ID list, the preference reorder, the
// server/port rotation and the speed order. Free of the component runtime
// and of files, so tests drive it directly; CConnectorManager wraps it.
#pragma once
#include <cstdint>

#include "connection/server_list_file.h"
#include "platform/types.h"
#include "runtime/i_connector_manager.h"

namespace Qorva {

struct SortedIPArray;

constexpr int kServerIdListSize = 32;  // prefer and exclude lists

// Parses strict dotted IPv4 text ("a.b.c.d", decimal parts 0-255) into
// network byte order. False for anything else, and for 255.255.255.255,
// which the address parser of the sockets layer reports as its failure value.
bool ParseDottedIPv4(LPCWSTR text, DWORD* address);

// A random source (the C library's rand() by default); only non-negative
// values are expected.
using ServerRandomFn = int (*)();

// The table as the server list fills it, with the rules that work on it.
class CServerTable : public ServerTable {
public:
    // An ID is listed when it equals one of the first `count` entries of list.
    bool IsListed(int id, const int* list) const;
    // inUse, the catalog matches, a non-zero ID with a host, not excluded.
    bool IsUsable(int position, int catalogId, const int* excludeList) const;
    // First position with inUse set and this server ID; -1 when none.
    int FindServer(int serverId) const;

    // Appends the hosts of `list` from the first free position (see
    // AddServers of IConnectorManager); 0 for a null list or a full table.
    int AddServers(const ServerHostList* list);
    // count swaps of two random entries.
    void Shuffle(ServerRandomFn random);

    // The preferred-ID list: lastId first when an entry has it with a host
    // (*lastFound tells), then every other entry given by host name (not
    // dotted IPv4), in table order. Returns the list's length.
    int SelectPreferIDs(int lastId, int out[kServerIdListSize], bool* lastFound) const;
    // Swaps the entries named by the prefer list to the front, in its order;
    // the last preferred position (-1 when none).
    int ReorderByPreference(const int prefer[kServerIdListSize]);
    // Moves lastPort to the front of lastId's port list when the last
    // preferred position leaves room behind it (the reorder's last step).
    void MoveLastPortFirst(int lastPreferred, int lastId, int lastPort);

    // One rotation step: the next port of the same server, or port 0 of the
    // next server. True while the position is below count.
    bool Advance(int* position, int* portPosition) const;
    // The port of an attempt: ports[portPosition] when there is one, else 443.
    int PortOf(int position, int portPosition) const;
    // Puts the untried entries after `position` whose host equals one of the
    // result's addresses (spaces trimmed, exact text) right after it, fastest
    // first.
    void ApplySpeedOrder(int position, const SortedIPArray& sorted);
};

}  // namespace Qorva
