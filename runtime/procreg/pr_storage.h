// CPRStorage (component 1139): the process register's XML-file storage (root element
// "processregister").
#pragma once
#include "runtime/component.h"
#include "runtime/procreg/i_process_register.h"

namespace Qorva {

class CPRStorage : public TComponentImpl<IPRStorage, CPRStorage, PRStorageComponentID, 1, 0> {
public:
    CPRStorage() = default;
    ~CPRStorage() override;

protected:
    void FinalRelease() override;
};

}  // namespace Qorva
