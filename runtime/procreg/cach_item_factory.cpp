#include "runtime/procreg/cach_item_factory.h"

namespace Qorva {

CCachItemFactory::~CCachItemFactory() = default;

// Holds nothing that needs giving up.
void CCachItemFactory::FinalRelease() {}

}  // namespace Qorva
