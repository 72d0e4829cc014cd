// IXMLParser (component 1): the second XML parser component. It is
// registered for hosts; nothing in the library uses it, and it adds no
// operation to IComponent.
#pragma once
#include "qorva_component.h"

namespace Qorva {

class IXMLParser : public IComponent {
protected:
    ~IXMLParser() = default;
};

}  // namespace Qorva
