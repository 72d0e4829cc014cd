// The framework's component factory (ID 361). It lives outside this library;
// the registry only tells it, through slot 13, that the library has no live
// component left. Slots 8 to 12 belong to the factory and are not called here.
#pragma once
#include "platform/types.h"
#include "qorva_component.h"

namespace Qorva {

class IQorvaComponentFactory : public IComponent {
public:
    virtual void Reserved8() = 0;
    virtual void Reserved9() = 0;
    virtual void Reserved10() = 0;
    virtual void Reserved11() = 0;
    virtual void Reserved12() = 0;
    virtual void OnModuleIdle(HMODULE module) = 0;  // slot 13

protected:
    ~IQorvaComponentFactory() = default;
};

}  // namespace Qorva
