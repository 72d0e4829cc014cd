#include "runtime/procreg/pr_cache_manager.h"

namespace Qorva {

CPRCacheManager::~CPRCacheManager() = default;

// Holds nothing that needs giving up.
void CPRCacheManager::FinalRelease() {}

}  // namespace Qorva
