// The connector manager's connect trace: a short text of what was tried,
// e.g. "192.0.2.5:443,E:0,T:21;192.0.2.5:8000,T:12". Each event adds one
// fragment, and a fragment is added only when all of it still fits, so the
// text never ends in a cut fragment; a later, shorter one may still fit.
#pragma once
#include "platform/types.h"

namespace Qorva {

constexpr int kConnectTraceChars = 260;  // terminator included

class CConnectTrace {
public:
    LPCWSTR Text() const { return m_text; }

    // "address:port," before an attempt; after a success ";address:port,".
    void AddAttempt(LPCWSTR address, int port);
    // "text," for a reliable-UDP address the manager had to build itself.
    void AddAddressText(LPCWSTR text);
    // "T:ms" after a success.
    void AddSuccess(DWORD elapsedMs);
    // "E:code,T:ms;" after a failed attempt.
    void AddFailure(int code, DWORD elapsedMs);
    // "E:TOTAL TIME OUT,T:ms;" and "E:CURRENT TIME OUT,T:ms;".
    void AddTimeout(bool total, DWORD elapsedMs);

private:
    void Add(LPCWSTR fragment);

    WCHAR m_text[kConnectTraceChars] = {};
};

}  // namespace Qorva
