// CSocketLibLockControl: the sockets-library start-up reference that every
// object calling Windows Sockets holds as a base. The first reference in the
// process starts the library (version 2.2, else 1.1), the last one cleans it
// up. A failed start is not reported; the reference is counted all the same.
#pragma once

namespace Qorva {

class CSocketLibLockControl {
public:
    CSocketLibLockControl();
    virtual ~CSocketLibLockControl();
    CSocketLibLockControl(const CSocketLibLockControl&) = delete;
    CSocketLibLockControl& operator=(const CSocketLibLockControl&) = delete;

    // References held in the process now.
    static int ReferenceCount();
};

}  // namespace Qorva
