// CMemCacheItem (component 1134): one item of an in-memory cache set.
#pragma once
#include "runtime/component.h"
#include "runtime/procreg/i_process_register.h"

namespace Qorva {

class CMemCacheItem
    : public TComponentImpl<IMemCacheItem, CMemCacheItem, MemCacheItemComponentID, 1, 0> {
public:
    CMemCacheItem() = default;
    ~CMemCacheItem() override;

protected:
    void FinalRelease() override;
};

}  // namespace Qorva
