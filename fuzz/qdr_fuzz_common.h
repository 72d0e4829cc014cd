// Shared body of the codec fuzz targets.
//
// The input is copied into a heap buffer of exactly its size, so a one-byte
// overread is caught. An input that decodes is encoded again at the version
// it was decoded with; those bytes must decode and encode to themselves.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/qdr_net.h"
#include "protocol/qdir_cs.h"

namespace qdrfuzz {

inline void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// versionOf: the version the host form says it was encoded with (0: current).
template <typename VersionOf>
int RoundTrip(const char* metaName, const uint8_t* data, size_t size, VersionOf versionOf) {
    static LPQDRMETA meta = qdr_get_meta_by_name(qdr_metalib_qdir_cs(), metaName);
    Check(meta != nullptr);
    if (size == 0 || size > (1 << 20)) {
        return 0;
    }
    const size_t hostSize = qdr_get_meta_size(meta);
    std::vector<uint8_t> net(data, data + size);
    std::vector<uint8_t> host(hostSize, 0);
    QDRDATA n{reinterpret_cast<char*>(net.data()), static_cast<int>(net.size())};
    QDRDATA h{reinterpret_cast<char*>(host.data()), static_cast<int>(host.size())};
    int rc = qdr_ntoh(meta, &h, &n, 0);
    Check(strlen(qdr_get_error_detail()) < QDR_ERROR_DETAIL_SIZE);
    if (rc != 0) {
        Check(rc < 0 && qdr_get_error_detail()[0] != '\0');
        return 0;
    }
    Check(n.iBuff > 0 && static_cast<size_t>(n.iBuff) <= size);
    Check(h.iBuff >= 0 && static_cast<size_t>(h.iBuff) <= hostSize);
    const int version = versionOf(host.data());

    // The text form of anything that decoded must be printable.
    static std::vector<char> text(1 << 21);  // reused: the text form is large
    QDRDATA t{text.data(), static_cast<int>(text.size())};
    QDRDATA th{reinterpret_cast<char*>(host.data()), static_cast<int>(host.size())};
    Check(qdr_sprintf(meta, &t, &th, version) == 0);
    Check(strlen(text.data()) == static_cast<size_t>(t.iBuff));

    std::vector<uint8_t> out1(size + 65536);
    QDRDATA o1{reinterpret_cast<char*>(out1.data()), static_cast<int>(out1.size())};
    QDRDATA h1{reinterpret_cast<char*>(host.data()), static_cast<int>(host.size())};
    Check(qdr_hton(meta, &o1, &h1, version) == 0);
    out1.resize(static_cast<size_t>(o1.iBuff));

    std::vector<uint8_t> net2(out1);
    std::vector<uint8_t> host2(hostSize, 0);
    QDRDATA n2{reinterpret_cast<char*>(net2.data()), static_cast<int>(net2.size())};
    QDRDATA h2{reinterpret_cast<char*>(host2.data()), static_cast<int>(host2.size())};
    Check(qdr_ntoh(meta, &h2, &n2, version) == 0);
    Check(static_cast<size_t>(n2.iBuff) == out1.size());

    std::vector<uint8_t> out2(out1.size() + 16);
    QDRDATA o2{reinterpret_cast<char*>(out2.data()), static_cast<int>(out2.size())};
    QDRDATA hh{reinterpret_cast<char*>(host2.data()), static_cast<int>(host2.size())};
    Check(qdr_hton(meta, &o2, &hh, version) == 0);
    out2.resize(static_cast<size_t>(o2.iBuff));
    Check(out1 == out2);
    return 0;
}

}  // namespace qdrfuzz
