// ISocketObjectFactory: the transport object of a connector's kind
// (runtime/i_connector.h): 0 TCP client (53), 1 UDP client (54), 2 SOCKS5
// tunnel (56), 4 HTTP tunnel (55); any other kind has none. A kind whose
// component is not registered fails as any missing component does: no object.
#pragma once

#include "runtime/i_socket_object.h"

namespace Qorva {

class ISocketObjectFactory {
public:
    // The component ID of a kind's transport, or 0 when the kind has none.
    static int SocketComponentID(int kind) noexcept;

    // Makes the transport for `kind` (one claim, given up with Release(0));
    // null when the kind has none or its component cannot be made.
    ISocketObject* CreateSocketObject(int kind) noexcept;

    // Makes every kind that has a transport from `componentID` instead, so
    // tests can put a double behind a connector; 0 restores the table.
    void OverrideSocketComponentID(int componentID) noexcept { m_nOverrideID = componentID; }

protected:
    ISocketObjectFactory() = default;
    ~ISocketObjectFactory() = default;

private:
    int m_nOverrideID = 0;
};

}  // namespace Qorva
