// What the TCP and UDP clients do alike with a host text: its ANSI form
// and dotted address, and the choice among a name's addresses.
#pragma once
#include "platform/types.h"

namespace Qorva {

struct AnsiHost {
    static constexpr int kBytes = 260;
    char text[kBytes];
    bool converted;  // false when the text did not fit: it is no dotted address then
    DWORD dotted;    // the address in network order, INADDR_NONE for a name
};

// The host text in the ANSI code page and its dotted address, if it is one.
AnsiHost ToAnsiHost(LPCWSTR host);

// One of `count` (at least 1) addresses at random; the process's generator
// is seeded on the first call, once, so that clients made within the same
// second do not all take the same one.
DWORD PickAddress(const DWORD* addresses, int count);

}  // namespace Qorva
