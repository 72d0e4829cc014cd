// CProcessRegister (component 991): the process register; persistent, so only Release(1) ends it.
#pragma once
#include "runtime/component.h"
#include "runtime/procreg/i_process_register.h"

namespace Qorva {

class CProcessRegister
    : public TComponentImpl<IProcessRegister, CProcessRegister, ProcessRegisterComponentID, 1, 1> {
public:
    CProcessRegister() = default;
    ~CProcessRegister() override;

protected:
    void FinalRelease() override;
};

}  // namespace Qorva
