#include "runtime/procreg/normal_cache_item.h"

namespace Qorva {

CNormalCacheItem::~CNormalCacheItem() = default;

// Holds nothing that needs giving up.
void CNormalCacheItem::FinalRelease() {}

}  // namespace Qorva
