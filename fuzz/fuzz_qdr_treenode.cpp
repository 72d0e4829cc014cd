// qdr_ntoh on "TreeNodeEntry": one node of a response's node data.
#include "fuzz/qdr_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qdrfuzz::RoundTrip("TreeNodeEntry", data, size, [](const uint8_t*) { return 4; });
}
