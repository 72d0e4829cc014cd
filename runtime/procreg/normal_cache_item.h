// CNormalCacheItem (component 1135): one item of a normal cache set.
#pragma once
#include "runtime/component.h"
#include "runtime/procreg/i_process_register.h"

namespace Qorva {

class CNormalCacheItem
    : public TComponentImpl<INormalCacheItem, CNormalCacheItem, NormalCacheItemComponentID, 1, 0> {
public:
    CNormalCacheItem() = default;
    ~CNormalCacheItem() override;

protected:
    void FinalRelease() override;
};

}  // namespace Qorva
