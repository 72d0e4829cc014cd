// The host's side of the directory client in tests: records every result and
// ISP code, and can act as a host that detaches (Uninitialize) or fails
// (throws) inside its callback.
#pragma once
#include <stdexcept>
#include <vector>

#include "dirinfo.h"

namespace dirtest {

class RecordingSink : public IDirInfoEvent {
public:
    void OnDirResult(int result) override {
        results.push_back(result);
        if (detachOnResult)
            detachOnResult->Uninitialize();
        if (throwOnResult)
            throw std::runtime_error("host failed");
    }
    void OnIspCode(int ispCode) override {
        ispCodes.push_back(ispCode);
        if (detachOnIspCode)
            detachOnIspCode->Uninitialize();
        if (throwOnIspCode)
            throw std::runtime_error("host failed on the ISP code");
    }
    std::vector<int> results;
    std::vector<int> ispCodes;
    IDirInfo* detachOnResult = nullptr;  // a host that calls Uninitialize in its callback
    IDirInfo* detachOnIspCode = nullptr;
    bool throwOnResult = false;  // a host whose callback throws
    bool throwOnIspCode = false;
};

}  // namespace dirtest
