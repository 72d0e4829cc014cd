#include "runtime/procreg/normal_cache_set.h"

namespace Qorva {

CNormalCacheSet::~CNormalCacheSet() = default;

// Holds nothing that needs giving up.
void CNormalCacheSet::FinalRelease() {}

}  // namespace Qorva
