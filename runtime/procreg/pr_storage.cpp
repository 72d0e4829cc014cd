#include "runtime/procreg/pr_storage.h"

namespace Qorva {

CPRStorage::~CPRStorage() = default;

// Holds nothing that needs giving up.
void CPRStorage::FinalRelease() {}

}  // namespace Qorva
