// CNormalCacheSet (component 1136): the process register's normal cache set.
#pragma once
#include "runtime/component.h"
#include "runtime/procreg/i_process_register.h"

namespace Qorva {

class CNormalCacheSet
    : public TComponentImpl<INormalCacheSet, CNormalCacheSet, NormalCacheSetComponentID, 1, 0> {
public:
    CNormalCacheSet() = default;
    ~CNormalCacheSet() override;

protected:
    void FinalRelease() override;
};

}  // namespace Qorva
