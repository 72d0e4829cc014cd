// Interfaces of the process register and its caches (components 991,
// 1134-1140, 1152). They are registered for hosts; nothing in the library
// uses them, and they add no operation to IComponent.
#pragma once
#include "qorva_component.h"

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

}  // namespace Qorva
