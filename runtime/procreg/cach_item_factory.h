// CCachItemFactory (component 1152): makes the cache items of the process register.
#pragma once
#include "runtime/component.h"
#include "runtime/procreg/i_process_register.h"

namespace Qorva {

class CCachItemFactory
    : public TComponentImpl<ICacheItemFactory, CCachItemFactory, CachItemFactoryComponentID, 1, 0> {
public:
    CCachItemFactory() = default;
    ~CCachItemFactory() override;

protected:
    void FinalRelease() override;
};

}  // namespace Qorva
