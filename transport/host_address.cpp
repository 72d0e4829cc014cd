/*
 * Turns a wide host text into ANSI plus a dotted address, and picks one of a name's addresses at
 * random.
 */
#include "transport/host_address.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/codepage.h"
#include "platform/socket.h"

namespace Qorva {

AnsiHost ToAnsiHost(LPCWSTR host) {
    AnsiHost ansi;
    ansi.converted =
        WideCharToMultiByte(CP_ACP, 0, host, -1, ansi.text, AnsiHost::kBytes, nullptr, nullptr) > 0;
    if (!ansi.converted)
        ansi.text[0] = 0;
    ansi.dotted = ansi.converted ? inet_addr(ansi.text) : INADDR_NONE;
    return ansi;
}

DWORD PickAddress(const DWORD* addresses, int count) {
    static std::once_flag seeded;
    std::call_once(seeded, [] { srand(static_cast<unsigned>(time(nullptr))); });
    return count < 2 ? addresses[0] : addresses[rand() % count];
}

}  // namespace Qorva
