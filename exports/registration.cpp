// Static registration of the component factories, in the fixed order of the
// component table. The rows of the network components that are not built in
// stand as comments at their places; creating such an ID gives the registry's
// "Can't find the factory method" result.
#include "config/base64_crypt.h"
#include "config/md5_hash.h"
#include "config/symmetry_crypt.h"
#include "config/txml_config.h"
#include "config/txml_parser.h"
#include "config/xml_parser.h"
#include "connection/connector.h"
#include "connection/connector_manager.h"
#include "connection/net_speed_detector.h"
#include "qorva_component.h"
#include "runtime/process_register.h"
#include "runtime/registry.h"
#include "timers/interval.h"
#include "timers/memory_alloctor.h"
#include "timers/thread_impl.h"
#include "timers/timeout.h"
#include "transport/host_lookup.h"
#include "transport/http_proxy.h"
#include "transport/sock5_proxy.h"
#include "transport/tcp_client.h"
#include "transport/udp_client.h"

namespace Qorva {
namespace {

// Ties the ID that a caller passes to CreateComponent to the function that builds that component.
struct FactoryRow {
    int componentID;
    ComponentFactoryFn factory;
};

// The pairing is kept by hand. Each factory fits the same field type, so the compiler accepts an
// ID set beside the wrong class, and a caller that casts the result to the interface it expects
// would then use the wrong object. The array takes its size from the rows, so a new component
// needs only its header and its row here.
const FactoryRow kFactoryRows[] = {
    {HttpProxyComponentID, TComponentFactory<CHttpProxy>},
    {Sock5ProxyComponentID, TComponentFactory<CSock5Proxy>},
    {TCPClientComponentID, TComponentFactory<CTCPClient>},
    {UDPClientComponentID, TComponentFactory<CUDPClient>},
    {ConnectorComponentID, TComponentFactory<CConnector>},
    {ConnectorManagerComponentID, TComponentFactory<CConnectorManager>},
    {HostLookUpComponentID, TComponentFactory<CHostLookUp>},
    {ThreadComponentID, TComponentFactory<CThreadImpl>},
    {TXMLParserComponentID, TComponentFactory<CTXMLParser>},
    {XMLParserComponentID, TComponentFactory<CXMLParser>},
    {NetSpeedDetectorComponentID, TComponentFactory<CNetSpeedDetector>},
    {MemoryAlloctorComponentID, TComponentFactory<CMemoryAlloctor>},
    {IntervalComponentID, TComponentFactory<CInterval>},
    {TimeoutComponentID, TComponentFactory<CTimeout>},
    {CachItemFactoryComponentID, TComponentFactory<CCachItemFactory>},
    {MemCacheItemComponentID, TComponentFactory<CMemCacheItem>},
    {MemCacheSetComponentID, TComponentFactory<CMemCacheSet>},
    {NormalCacheItemComponentID, TComponentFactory<CNormalCacheItem>},
    {NormalCacheSetComponentID, TComponentFactory<CNormalCacheSet>},
    {PRCacheManagerComponentID, TComponentFactory<CPRCacheManager>},
    {PreCacheSetComponentID, TComponentFactory<CPreCacheSet>},
    {ProcessRegisterComponentID, TComponentFactory<CProcessRegister>},
    {PRStorageComponentID, TComponentFactory<CPRStorage>},
    {TXMLConfigComponentID, TComponentFactory<CTXMLConfig>},
    {Base64CryptComponentID, TComponentFactory<CBase64Crypt>},
    {Md5HashComponentID, TComponentFactory<CMd5Hash>},
    {SymmetryCryptComponentID, TComponentFactory<CSymmetryCrypt>},
};

// The constructor does all the work and the object holds no data. It hands the registry one row
// per call, from HttpProxyComponentID down to SymmetryCryptComponentID, so the order of the rows
// is the order of registration.
struct CStaticRegistration {
    CStaticRegistration() {
        for (const FactoryRow& row : kFactoryRows)
            RegisterComponentFactory(row.componentID, row.factory);
    }
};

// Being built during static initialisation is what fills the registry, so it must stay below the
// table it reads. Nothing refers to this object by name: if this file is put in a static archive,
// a linker may leave it out, and none of these factories would be registered.
const CStaticRegistration g_staticRegistration;

}  // namespace
}  // namespace Qorva
