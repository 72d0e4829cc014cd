#include "runtime/procreg/mem_cache_set.h"

namespace Qorva {

CMemCacheSet::~CMemCacheSet() = default;

// Holds nothing that needs giving up.
void CMemCacheSet::FinalRelease() {}

}  // namespace Qorva
