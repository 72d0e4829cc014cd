#include "runtime/procreg/process_register.h"

namespace Qorva {

CProcessRegister::~CProcessRegister() = default;

// Holds nothing that needs giving up.
void CProcessRegister::FinalRelease() {}

}  // namespace Qorva
