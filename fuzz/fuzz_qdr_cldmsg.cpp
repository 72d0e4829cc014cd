// qdr_ntoh on "CldMsg": a whole message from the directory server.
#include "fuzz/qdr_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qdrfuzz::RoundTrip("CldMsg", data, size, [](const uint8_t* host) {
        return static_cast<int>(reinterpret_cast<const CldMsg*>(host)->Head.Base.Version);
    });
}
