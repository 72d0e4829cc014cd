/*
 * Maps a connector kind to a component ID and creates that component as a socket object, returning
 * null when the kind is unknown or creation fails.
 */
#include "connection/socket_object_factory.h"

#include "runtime/component.h"
#include "runtime/i_connector.h"

namespace Qorva {

int ISocketObjectFactory::SocketComponentID(int kind) noexcept {
    switch (kind) {
        case kConnectorKindTCP:
            return TCPClientComponentID;
        case kConnectorKindUDP:
            return UDPClientComponentID;
        case kConnectorKindSocks5:
            return Sock5ProxyComponentID;
        case kConnectorKindHttp:
            return HttpProxyComponentID;
        default:
            return 0;
    }
}

ISocketObject* ISocketObjectFactory::CreateSocketObject(int kind) noexcept {
    int componentID = SocketComponentID(kind);
    if (componentID == 0)
        return nullptr;
    // The override replaces the ID only after the kind has been recognised, so an unknown kind
    // still gives null with an override set.
    if (m_nOverrideID != 0)
        componentID = m_nOverrideID;
    TQorvaPtr<ISocketObject> object;
    if (!object.CreateInstance(componentID))
        return nullptr;
    return object.Detach();
}

}  // namespace Qorva
