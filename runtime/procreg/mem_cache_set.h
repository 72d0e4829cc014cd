// CMemCacheSet (component 1138): the process register's in-memory cache set.
#pragma once
#include "runtime/component.h"
#include "runtime/procreg/i_process_register.h"

namespace Qorva {

class CMemCacheSet
    : public TComponentImpl<IMemCacheSet, CMemCacheSet, MemCacheSetComponentID, 1, 0> {
public:
    CMemCacheSet() = default;
    ~CMemCacheSet() override;

protected:
    void FinalRelease() override;
};

}  // namespace Qorva
