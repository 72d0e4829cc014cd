// TNetManipulate<C>: IPv4 address texts.
#pragma once
#include "platform/types.h"
#include "runtime/helpers/helpers_detail.h"

namespace Qorva {

template <class C>
class TNetManipulate {
public:
    // The dotted decimal text of an address in network byte order. The text
    // lives in one 512-character ring shared by every user in the process:
    // the pointer stays valid until later conversions (from any thread) have
    // used the ring up, e.g. 32 further 15-character addresses. Copy it when
    // it must live longer, or use the buffer form.
    static LPCWSTR IpToString(DWORD address) { return helpers::IpToString(address); }
    // The same text into out; 0 when it does not fit.
    static int IpToString(DWORD address, LPWSTR out, int size) {
        return helpers::IpToString(address, out, size);
    }
};

}  // namespace Qorva
