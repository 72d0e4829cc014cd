#include "runtime/procreg/pre_cache_set.h"

namespace Qorva {

CPreCacheSet::~CPreCacheSet() = default;

// Holds nothing that needs giving up.
void CPreCacheSet::FinalRelease() {}

}  // namespace Qorva
