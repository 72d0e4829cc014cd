// The process register and its caches (components 991, 1134-1140, 1152):
// registered for hosts, used by nothing in the library. Each is a component
// that holds nothing and adds no operation to IComponent; the list below is
// all there is of them.
#pragma once
#include "runtime/component.h"

namespace Qorva {

class ICacheItemFactory : public IComponent {
protected:
    ~ICacheItemFactory() = default;
};
class IMemCacheItem : public IComponent {
protected:
    ~IMemCacheItem() = default;
};
class IMemCacheSet : public IComponent {
protected:
    ~IMemCacheSet() = default;
};
class INormalCacheItem : public IComponent {
protected:
    ~INormalCacheItem() = default;
};
class INormalCacheSet : public IComponent {
protected:
    ~INormalCacheSet() = default;
};
class IPRCacheManager : public IComponent {
protected:
    ~IPRCacheManager() = default;
};
class IPreCacheSet : public IComponent {
protected:
    ~IPreCacheSet() = default;
};
class IProcessRegister : public IComponent {
protected:
    ~IProcessRegister() = default;
};
class IPRStorage : public IComponent {
protected:
    ~IPRStorage() = default;
};

// One placeholder component: its interface, its ID, and whether it is
// persistent (only Release(1) ends it).
template <class Interface, int ComponentID, int Persistent = 0>
class TPlaceholderComponent
    : public TComponentImpl<Interface, TPlaceholderComponent<Interface, ComponentID, Persistent>,
                            ComponentID, 1, Persistent> {
protected:
    void FinalRelease() override {}  // holds nothing
};

using CCachItemFactory = TPlaceholderComponent<ICacheItemFactory, CachItemFactoryComponentID>;
using CMemCacheItem = TPlaceholderComponent<IMemCacheItem, MemCacheItemComponentID>;
using CMemCacheSet = TPlaceholderComponent<IMemCacheSet, MemCacheSetComponentID>;
using CNormalCacheItem = TPlaceholderComponent<INormalCacheItem, NormalCacheItemComponentID>;
using CNormalCacheSet = TPlaceholderComponent<INormalCacheSet, NormalCacheSetComponentID>;
using CPRCacheManager = TPlaceholderComponent<IPRCacheManager, PRCacheManagerComponentID>;
using CPreCacheSet = TPlaceholderComponent<IPreCacheSet, PreCacheSetComponentID>;
// The register itself is persistent.
using CProcessRegister =
    TPlaceholderComponent<IProcessRegister, ProcessRegisterComponentID, /*Persistent=*/1>;
// The XML-file storage (root element "processregister").
using CPRStorage = TPlaceholderComponent<IPRStorage, PRStorageComponentID>;

}  // namespace Qorva
