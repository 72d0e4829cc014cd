#include "config/xml_parser.h"

namespace Qorva {

CXMLParser::~CXMLParser() = default;

// Holds nothing that needs giving up.
void CXMLParser::FinalRelease() {}

}  // namespace Qorva
