// CXMLParser (component 1, IXMLParser): registered for hosts; nothing in the
// library uses it.
#pragma once
#include "runtime/component.h"
#include "runtime/i_xml_parser.h"

namespace Qorva {

class CXMLParser : public TComponentImpl<IXMLParser, CXMLParser, XMLParserComponentID, 1, 0> {
public:
    CXMLParser() = default;
    ~CXMLParser() override;

protected:
    void FinalRelease() override;
};

}  // namespace Qorva
