// CPreCacheSet (component 1137): the process register's pre-loaded cache set.
#pragma once
#include "runtime/component.h"
#include "runtime/procreg/i_process_register.h"

namespace Qorva {

class CPreCacheSet
    : public TComponentImpl<IPreCacheSet, CPreCacheSet, PreCacheSetComponentID, 1, 0> {
public:
    CPreCacheSet() = default;
    ~CPreCacheSet() override;

protected:
    void FinalRelease() override;
};

}  // namespace Qorva
