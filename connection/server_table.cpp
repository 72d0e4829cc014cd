/*
 * Orders and walks a fixed table of servers for connection attempts. The methods share the
 * inherited entries, count and portCount; entries change places by whole swaps, so a server keeps
 * its ID, host and ports wherever it lands, and FindServer locates it by ID. The reorder returns
 * the last preferred position, which MoveLastPortFirst takes as input. Advance then steps a server
 * and port position held by the caller, PortOf turns that pair into a port, and ApplySpeedOrder
 * rearranges only the entries behind the current position.
 */
#include "connection/server_table.h"

#include <utility>

#include "connection/field_text.h"
#include "platform/wstring.h"
#include "runtime/helpers/helpers_detail.h"
#include "runtime/i_net_speed_detector.h"

namespace Qorva {

bool ParseDottedIPv4(LPCWSTR text, DWORD* address) {
    if (!text || !address)
        return false;
    uint8_t parts[4] = {};
    int part = 0;
    for (int index = 0; index < 4; ++index) {
        int digits = 0;
        int value = 0;
        // The limits are checked after each digit, so value stays small however long the text is:
        // "256" fails on its value and "0001" on its fourth digit.
        while (*text >= u'0' && *text <= u'9') {
            value = value * 10 + (*text - u'0');
            ++text;
            if (++digits > 3 || value > 255)
                return false;
        }
        if (digits == 0)
            return false;
        parts[part++] = static_cast<uint8_t>(value);
        if (index < 3) {
            if (*text != u'.')
                return false;
            ++text;
        }
    }
    if (*text != 0)
        return false;
    // Network byte order: the first part is the lowest byte in memory.
    const DWORD value = static_cast<DWORD>(parts[0]) | (static_cast<DWORD>(parts[1]) << 8) |
                        (static_cast<DWORD>(parts[2]) << 16) | (static_cast<DWORD>(parts[3]) << 24);
    if (value == 0xFFFFFFFFu)
        return false;
    *address = value;
    return true;
}

bool CServerTable::IsListed(int id, const int* list) const {
    if (!list)
        return false;
    // Reading stops at count as well as at 32, so an excluded ID stored at index count or later
    // has no effect.
    for (int i = 0; i < count && i < kServerIdListSize; ++i) {
        if (list[i] == id)
            return true;
    }
    return false;
}

bool CServerTable::IsUsable(int position, int catalogId, const int* excludeList) const {
    if (position < 0 || position >= kServerTableSize)
        return false;
    const ServerEntry& entry = entries[position];
    return entry.inUse && entry.catalogId == catalogId && entry.serverId != 0 &&
           entry.host[0] != 0 && !IsListed(entry.serverId, excludeList);
}

int CServerTable::FindServer(int serverId) const {
    for (int i = 0; i < kServerTableSize; ++i) {
        if (entries[i].inUse && entries[i].serverId == serverId)
            return i;
    }
    return -1;
}

int CServerTable::AddServers(const ServerHostList* list) {
    if (!list)
        return 0;
    int position = 0;
    while (position < kServerTableSize && entries[position].inUse) ++position;
    if (position >= kServerTableSize)
        return 0;
    const int elements = list->wCount < kServerHostListMax ? list->wCount : kServerHostListMax;
    for (int i = 0; i < elements && position < kServerTableSize; ++i) {
        const ServerHostEntry& element = list->entries[i];
        // An empty host uses up neither an ID nor a position. With three servers held at positions
        // 0 to 2, the next named host gets position 3 and ID 4.
        if (element.szHost[0] == 0)
            continue;
        // The count only grows with what the table can hold.
        if (count < kServerTableSize)
            ++count;
        ServerEntry& entry = entries[position];
        entry.serverId = count;
        entry.ipv4 = 0;
        entry.host[0] = 0;  // a host that does not fit leaves the entry without one
        CopyFieldText(entry.host, kServerHostChars, element.szHost, 66);
        entry.ports[0] = element.wPort;
        entry.inUse = 1;
        ++position;
    }
    // PortOf ignores the stored ports while portCount is 0, so without this step the wPort values
    // just added would never be used.
    if (portCount == 0)
        portCount = 1;
    return 1;
}

void CServerTable::Shuffle(ServerRandomFn random) {
    if (count <= 0)
        return;
    for (int round = 0; round < count; ++round) {
        const int a = random() % count;
        const int b = random() % count;
        if (a >= 0 && a < count && b >= 0 && b < count)
            std::swap(entries[a], entries[b]);
    }
}

int CServerTable::SelectPreferIDs(int lastId, int out[kServerIdListSize], bool* lastFound) const {
    int length = 0;
    const int lastPosition = FindServer(lastId);
    *lastFound = lastPosition >= 0;
    if (lastPosition >= 0 && entries[lastPosition].host[0] != 0)
        out[length++] = lastId;
    for (int i = 0; i < count && length < kServerIdListSize; ++i) {
        if (i == lastPosition)
            continue;
        DWORD address = 0;
        if (entries[i].host[0] != 0 && !ParseDottedIPv4(entries[i].host, &address))
            out[length++] = entries[i].serverId;
    }
    return length;
}

int CServerTable::ReorderByPreference(const int prefer[kServerIdListSize]) {
    int lastPreferred = -1;
    for (int i = 0; i < count && i < kServerIdListSize; ++i) {
        if (prefer[i] == 0)
            continue;
        // The position is looked up anew in each round because earlier swaps move entries. With
        // IDs 1, 2, 3 and prefer 3, 1 the first swap gives 3, 2, 1 and the second 3, 1, 2; the
        // result is 1.
        const int j = FindServer(prefer[i]);
        if (j < 0)
            continue;
        std::swap(entries[i], entries[j]);
        lastPreferred = i;
    }
    return lastPreferred;
}

void CServerTable::MoveLastPortFirst(int lastPreferred, int lastId, int lastPort) {
    if (lastPreferred + 1 >= count || lastId == 0)
        return;
    const int j = FindServer(lastId);
    if (j < 0)
        return;
    int* ports = entries[j].ports;
    const int slots = portCount < kServerPortSlots ? portCount : kServerPortSlots;
    // The scan ends at lastPort or at the first empty slot, so an unlisted port is added when
    // there is room: 80, 443, 0 with lastPort 8080 and three slots becomes 8080, 443, 80. A full
    // list without lastPort stays as it is.
    int k = 0;
    while (k < slots && ports[k] != lastPort && ports[k] != 0) ++k;
    if (k >= 1 && k < slots) {
        ports[k] = ports[0];
        ports[0] = lastPort;
    }
}

bool CServerTable::Advance(int* position, int* portPosition) const {
    const int ports = portCount > 0 ? portCount : 0;
    // Wrapping to 0 is the signal to go on to the next server: with three ports the positions run
    // 0, 1, 2, and the third step gives 0 and raises *position. Without ports each call moves on
    // one server.
    if (ports > 0)
        *portPosition = (*portPosition + 1) % ports;
    if (*portPosition == 0 || ports == 0) {
        *portPosition = 0;
        if (*position < count)
            ++*position;
    }
    return *position < count;
}

int CServerTable::PortOf(int position, int portPosition) const {
    if (position < 0 || position >= kServerTableSize || portPosition < 0 ||
        portPosition >= kServerPortSlots)
        return kDefaultServerPort;
    const int port = entries[position].ports[portPosition];
    return (portCount > 0 && port != 0) ? port : kDefaultServerPort;
}

void CServerTable::ApplySpeedOrder(int position, const SortedIPArray& sorted) {
    int place = position + 1;
    if (place < 0)
        place = 0;
    const uint32_t results = sorted.dwCount < static_cast<uint32_t>(kSortedIPArrayMax)
                                 ? sorted.dwCount
                                 : static_cast<uint32_t>(kSortedIPArrayMax);
    for (uint32_t r = 0; r < results && place < count; ++r) {
        WCHAR text[kDetectAddressChars] = {};
        if (!CopyFieldText(text, kDetectAddressChars, sorted.entries[r].szAddress,
                           kDetectAddressChars))
            continue;
        WCHAR address[kDetectAddressChars] = {};
        if (helpers::Trim(text, address, kDetectAddressChars) <= 0)
            continue;
        // Searching from place leaves entries already put in order alone. With hosts A, B, C, D,
        // position 0 and results D, B, the table becomes A, D, C, B and then A, D, B, C. A result
        // that matches nothing uses up no place.
        for (int i = place; i < count; ++i) {
            if (lstrcmpW(entries[i].host, address) == 0) {
                std::swap(entries[place], entries[i]);
                ++place;
                break;
            }
        }
    }
}

}  // namespace Qorva
