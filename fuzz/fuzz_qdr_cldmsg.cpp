// qdr_ntoh on "CldMsg": a whole message from the directory server. The same
// message decoded with the node data left in place (qdr_ntoh_view) must give
// the same result, lengths and host form, but for the node data, which lies
// unchanged in the input where the view points.
#include <vector>

#include "fuzz/qdr_fuzz_common.h"

namespace {

void CompareWithNodeDataInPlace(const uint8_t* data, size_t size) {
    static LPQDRMETA meta = qdr_get_meta_by_name(qdr_metalib_qdir_cs(), "CldMsg");
    static LPQDRMETA rsp = qdr_get_meta_by_name(qdr_metalib_qdir_cs(), "GetDirTreeRsp");
    static const int entry = qdr_get_entry_index(rsp, "NodeData");
    qdrfuzz::Check(meta != nullptr && rsp != nullptr && entry >= 0);
    if (size == 0 || size > (1 << 20)) {
        return;
    }
    std::vector<uint8_t> net(data, data + size);
    std::vector<uint8_t> copied(sizeof(CldMsg), 0xA5);
    std::vector<uint8_t> inPlace(sizeof(CldMsg), 0xA5);
    QDRDATA n1{reinterpret_cast<char*>(net.data()), static_cast<int>(net.size())};
    QDRDATA h1{reinterpret_cast<char*>(copied.data()), static_cast<int>(copied.size())};
    const int rc = qdr_ntoh(meta, &h1, &n1, 0);
    QDRDATA n2{reinterpret_cast<char*>(net.data()), static_cast<int>(net.size())};
    QDRDATA h2{reinterpret_cast<char*>(inPlace.data()), static_cast<int>(inPlace.size())};
    QDRDATA view{nullptr, -1};
    qdrfuzz::Check(qdr_ntoh_view(meta, &h2, &n2, 0, rsp, entry, &view) == rc);
    qdrfuzz::Check(n1.iBuff == n2.iBuff && h1.iBuff == h2.iBuff);
    qdrfuzz::Check(std::vector<uint8_t>(data, data + size) == net);  // input untouched
    if (rc != 0) {
        qdrfuzz::Check(view.pszBuff == nullptr && view.iBuff == 0);
        return;
    }
    const size_t nodeData = offsetof(CldMsg, Body) + offsetof(GetDirTreeRsp, NodeData);
    if (view.pszBuff != nullptr) {
        const auto* at = reinterpret_cast<const uint8_t*>(view.pszBuff);
        qdrfuzz::Check(at >= net.data() && view.iBuff >= 0 &&
                       static_cast<size_t>(view.iBuff) <= MAX_NODE_BUF_LEN &&
                       static_cast<size_t>(view.iBuff) <= size &&
                       at + view.iBuff <= net.data() + n1.iBuff);
        qdrfuzz::Check(memcmp(copied.data() + nodeData, at, static_cast<size_t>(view.iBuff)) == 0);
        memcpy(inPlace.data() + nodeData, at, static_cast<size_t>(view.iBuff));
    }
    qdrfuzz::Check(copied == inPlace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CompareWithNodeDataInPlace(data, size);
    return qdrfuzz::RoundTrip("CldMsg", data, size, [](const uint8_t* host) {
        return static_cast<int>(reinterpret_cast<const CldMsg*>(host)->Head.Base.Version);
    });
}
