#include "runtime/procreg/mem_cache_item.h"

namespace Qorva {

CMemCacheItem::~CMemCacheItem() = default;

// Holds nothing that needs giving up.
void CMemCacheItem::FinalRelease() {}

}  // namespace Qorva
