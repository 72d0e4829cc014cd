// The component contract of the Qorva framework, as a host sees it.
//
// Every service of libdirinfo.so is a component: an object implementing one
// interface derived from IComponent, known by a 32-bit component ID and made
// only through the exported CreateComponent. Whoever obtains a component owns
// one claim on it and gives it up with exactly one Release(0); there is no
// reference count. Persistent components (the memory allocator, the process
// register) ignore Release(0) and end only with Release(1).
//
// This header needs no other header: a host compiles against it alone.
#pragma once

namespace Qorva {

class IComponent {
public:
    virtual int GetComponentID() = 0;           // slot 0: the class's component ID
    virtual int GetComponentVersion() = 0;      // slot 1: always 1
    virtual void Release(int bForce) = 0;       // slot 2: give the claim up
    virtual int GetAutoRelease() = 0;           // slot 3
    virtual void SetAutoRelease(int flag) = 0;  // slot 4
    virtual void Reserved5() = 0;               // slot 5: does nothing
    virtual void Reserved6() = 0;               // slot 6: does nothing
    virtual void Reserved7() = 0;               // slot 7: does nothing

protected:
    // Components are destroyed by Release, never through this interface.
    ~IComponent() = default;
};

// Creator ID of every component made inside the library; also the ID of the
// framework's component factory, which this library does not register.
constexpr int ComponentFactoryID = 361;

// IDs of the registered components, named after their classes.
constexpr int HttpProxyComponentID = 55;           // IHttpProxyObject
constexpr int Sock5ProxyComponentID = 56;          // ISock5TCPProxyObject
constexpr int TCPClientComponentID = 53;           // ITCPSocketObject
constexpr int UDPClientComponentID = 54;           // IUDPSocketObject
constexpr int ConnectorComponentID = 322;          // IConnector
constexpr int ConnectorManagerComponentID = 1131;  // IConnectorManager
constexpr int HostLookUpComponentID = 66;          // IHostLookUp
constexpr int ThreadComponentID = 132;             // IThreadObject
constexpr int TXMLParserComponentID = 1121;        // ITinyXMLParser
constexpr int XMLParserComponentID = 1;            // IXMLParser
constexpr int NetSpeedDetectorComponentID = 39;    // INetSpeedDetector
constexpr int MemoryAlloctorComponentID = 3;       // IMemoryAlloctor (persistent)
constexpr int IntervalComponentID = 50;            // IInterval
constexpr int TimeoutComponentID = 51;             // ITimeout
constexpr int CachItemFactoryComponentID = 1152;   // ICacheItemFactory
constexpr int MemCacheItemComponentID = 1134;      // IMemCacheItem
constexpr int MemCacheSetComponentID = 1138;       // IMemCacheSet
constexpr int NormalCacheItemComponentID = 1135;   // INormalCacheItem
constexpr int NormalCacheSetComponentID = 1136;    // INormalCacheSet
constexpr int PRCacheManagerComponentID = 1140;    // IPRCacheManager
constexpr int PreCacheSetComponentID = 1137;       // IPreCacheSet
constexpr int ProcessRegisterComponentID = 991;    // IProcessRegister (persistent)
constexpr int PRStorageComponentID = 1139;         // IPRStorage
constexpr int TXMLConfigComponentID = 1431;        // ITXMLConfig
constexpr int Base64CryptComponentID = 7;          // IBase64Crypt
constexpr int Md5HashComponentID = 65;             // IMD5Hash
constexpr int SymmetryCryptComponentID = 64;       // ISymmetryCrypt

// Used by the library but not registered in it.
constexpr int LogComponentID = 0x2000010;          // from the log library
constexpr int RUDPConnectComponentID = 0x2000021;  // reliable-UDP connect

// Every registered ID, in registration order.
constexpr int RegisteredComponentCount = 27;
constexpr int RegisteredComponentIDs[RegisteredComponentCount] = {
    HttpProxyComponentID,       Sock5ProxyComponentID,       TCPClientComponentID,
    UDPClientComponentID,       ConnectorComponentID,        ConnectorManagerComponentID,
    HostLookUpComponentID,      ThreadComponentID,           TXMLParserComponentID,
    XMLParserComponentID,       NetSpeedDetectorComponentID, MemoryAlloctorComponentID,
    IntervalComponentID,        TimeoutComponentID,          CachItemFactoryComponentID,
    MemCacheItemComponentID,    MemCacheSetComponentID,      NormalCacheItemComponentID,
    NormalCacheSetComponentID,  PRCacheManagerComponentID,   PreCacheSetComponentID,
    ProcessRegisterComponentID, PRStorageComponentID,        TXMLConfigComponentID,
    Base64CryptComponentID,     Md5HashComponentID,          SymmetryCryptComponentID,
};

}  // namespace Qorva

// The exported factory CreateComponent (declared in dirinfo_exports.h): a new
// component of `componentID`, recorded with `creatorID`, or null (unknown ID,
// or the component could not be made).
using QorvaCreateComponentFn = Qorva::IComponent* (*)(int componentID, unsigned creatorID);
