// CPRCacheManager (component 1140): keeps the cache sets of the process register.
#pragma once
#include "runtime/component.h"
#include "runtime/procreg/i_process_register.h"

namespace Qorva {

class CPRCacheManager
    : public TComponentImpl<IPRCacheManager, CPRCacheManager, PRCacheManagerComponentID, 1, 0> {
public:
    CPRCacheManager() = default;
    ~CPRCacheManager() override;

protected:
    void FinalRelease() override;
};

}  // namespace Qorva
