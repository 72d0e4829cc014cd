// The codec's rules on small libraries made for the purpose: nesting, union
// selection, wide strings, sizeinfo forms, defaults, versionindicators, the
// compiler's checks, the header check, parameters and the error table.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/qdr_metalib.h"
#include "platform/last_error.h"
#include "tests/codec/qdr_test_util.h"

using namespace qdrtest;

namespace {

// A compiled test library (8-byte aligned storage).
class TestLib {
public:
    explicit TestLib(const QdrLibDesc& d) {
        size_t size = 0;
        char err[256] = {};
        int rc = qdr_build_metalib(d, nullptr, 0, &size, err, sizeof(err));
        EXPECT_EQ(rc, 0) << err;
        if (rc == 0) {
            m_block.resize((size + 7) / 8);
            EXPECT_EQ(
                qdr_build_metalib(d, m_block.data(), m_block.size() * 8, &size, err, sizeof(err)),
                0)
                << err;
        }
    }
    LPQDRMETALIB Lib() const { return reinterpret_cast<LPQDRMETALIB>(m_block.data()); }
    LPQDRMETA Meta(const char* name) const { return qdr_get_meta_by_name(Lib(), name); }

private:
    std::vector<uint64_t> m_block;
};

int Hton(LPQDRMETA m, void* host, size_t hostLen, Bytes* out, int version = 0, size_t cap = 4096) {
    return Encode(m, host, hostLen, out, cap, version);
}

std::string TextOf(LPQDRMETA m, const void* host, size_t hostLen, int version = 0) {
    std::string text(8192, '\0');
    QDRDATA out{text.data(), static_cast<int>(text.size())};
    QDRDATA h{const_cast<char*>(static_cast<const char*>(host)), static_cast<int>(hostLen)};
    EXPECT_EQ(qdr_sprintf(m, &out, &h, version), 0) << qdr_get_error_detail();
    text.resize(static_cast<size_t>(out.iBuff));
    return text;
}

bool DetailHas(const char* piece) {
    return strstr(qdr_get_error_detail(), piece) != nullptr;
}

// ---- Nesting ----------------------------------------------------------------

// A chain of `levels` metas L0 > L1 > ... each holding an int and the next.
struct Chain {
    std::deque<std::string> names;
    std::vector<std::vector<QdrEntryDesc>> entries;
    std::vector<QdrMetaDesc> metas;
    std::unique_ptr<TestLib> lib;

    explicit Chain(int levels) {
        entries.resize(static_cast<size_t>(levels));
        for (int i = 0; i < levels; ++i) {
            names.push_back("L" + std::to_string(i));
        }
        for (int i = 0; i < levels; ++i) {
            uint32_t inner = static_cast<uint32_t>(4 * (levels - i - 1));
            entries[i].push_back({.name = "x", .type = "int", .hostOff = 0, .hostSize = 4});
            if (i + 1 < levels) {
                entries[i].push_back({.name = "next",
                                      .type = names[static_cast<size_t>(i) + 1].c_str(),
                                      .hostOff = 4,
                                      .hostSize = inner});
            }
            metas.push_back({.name = names[static_cast<size_t>(i)].c_str(),
                             .isUnion = false,
                             .baseVersion = 1,
                             .curVersion = 1,
                             .hostSize = 4 + inner,
                             .entries = entries[i]});
        }
        lib = std::make_unique<TestLib>(QdrLibDesc{"chain", 1, metas, {}, {}});
    }
};

TEST(QdrNesting, ThirtyTwoLevelsConvertThirtyThreeFail) {
    for (int levels : {32, 33}) {
        Chain c(levels);
        LPQDRMETA top = c.lib->Meta("L0");
        ASSERT_NE(top, nullptr);
        std::vector<int32_t> host(static_cast<size_t>(levels));
        for (int i = 0; i < levels; ++i) {
            host[i] = i * 3;
        }
        Bytes net;
        int rc = Hton(top, host.data(), host.size() * 4, &net);
        std::vector<int32_t> back(host.size());
        BeWriter w;
        for (int i = 0; i < levels; ++i) {
            w.U32(static_cast<uint32_t>(i * 3));
        }
        int rcIn = Decode(top, w.Get(), back.data(), back.size() * 4);
        if (levels == 32) {
            EXPECT_EQ(rc, 0) << qdr_get_error_detail();
            EXPECT_EQ(net, w.Get());
            EXPECT_EQ(rcIn, 0);
            EXPECT_EQ(back, host);
            EXPECT_EQ(qdr_sprintf(top, nullptr, nullptr, 0), QDR_ERROR_INVALID_PARAM);
        } else {
            EXPECT_EQ(rc, QDR_ERROR_TOO_COMPLIEX_META);
            EXPECT_EQ(rcIn, QDR_ERROR_TOO_COMPLIEX_META);
            EXPECT_TRUE(
                DetailHas("; meta<L0> is too complex, contains more than 32 layers of "
                          "children"))
                << qdr_get_error_detail();
            std::string text(1 << 16, '\0');
            QDRDATA out{text.data(), static_cast<int>(text.size())};
            QDRDATA h{reinterpret_cast<char*>(host.data()), static_cast<int>(host.size() * 4)};
            EXPECT_EQ(qdr_sprintf(top, &out, &h, 0), QDR_ERROR_TOO_COMPLIEX_META);
        }
    }
}

// ---- Union selection ----------------------------------------------------------

#pragma pack(push, 1)
struct Sel {
    int32_t sel;
    int32_t value;
};
#pragma pack(pop)

// A union of `ids` (int alternatives) plus optionally a range alternative.
struct UnionLib {
    std::deque<std::string> names;
    std::vector<QdrEntryDesc> alts;
    std::vector<QdrEntryDesc> outer;
    std::vector<QdrMetaDesc> metas;
    std::unique_ptr<TestLib> lib;

    UnionLib(const std::vector<int>& ids, bool range) {
        for (int id : ids) {
            names.push_back("a" + std::to_string(id));
            alts.push_back({.name = names.back().c_str(),
                            .type = "int",
                            .hostOff = 0,
                            .hostSize = 4,
                            .id = id});
        }
        if (range) {
            alts.push_back({.name = "span",
                            .type = "int",
                            .hostOff = 0,
                            .hostSize = 4,
                            .id = 1000,
                            .maxId = 1999});
        }
        outer = {{.name = "sel", .type = "int", .hostOff = 0, .hostSize = 4},
                 {.name = "u", .type = "U", .hostOff = 4, .hostSize = 4, .select = "sel"}};
        metas = {{.name = "U",
                  .isUnion = true,
                  .baseVersion = 1,
                  .curVersion = 1,
                  .hostSize = 4,
                  .entries = alts},
                 {.name = "S",
                  .isUnion = false,
                  .baseVersion = 1,
                  .curVersion = 1,
                  .hostSize = 8,
                  .entries = outer}};
        lib = std::make_unique<TestLib>(QdrLibDesc{"u", 1, metas, {}, {}});
    }
};

TEST(QdrUnion, DirectIndexScanAndBinarySearchChooseTheSameWay) {
    struct Case {
        const char* what;
        std::vector<int> ids;
        bool range;
    };
    std::vector<int> sparse;  // 20 ids, sorted, not contiguous: binary search
    for (int i = 0; i < 20; ++i) {
        sparse.push_back(10 + 7 * i);
    }
    const Case cases[] = {
        {"contiguous (direct index)", {0, 1, 2, 3}, false},
        {"unsorted (scan)", {40, 3, 17, 9}, true},
        {"20 sorted (binary search)", sparse, true},
    };
    for (const Case& k : cases) {
        UnionLib u(k.ids, k.range);
        LPQDRMETA s = u.lib->Meta("S");
        ASSERT_NE(s, nullptr) << k.what;
        std::vector<int> chosen = k.ids;
        if (k.range) {
            chosen.push_back(1000);
            chosen.push_back(1500);
            chosen.push_back(1999);
        }
        for (int id : chosen) {
            Sel host{id, 0x11223344};
            Bytes net;
            ASSERT_EQ(Hton(s, &host, sizeof(host), &net), 0) << k.what << id;
            EXPECT_EQ(net.size(), 8u) << k.what << id;
            Sel back{0, 0};
            ASSERT_EQ(Decode(s, net, &back, sizeof(back)), 0);
            EXPECT_EQ(+(back.value), 0x11223344) << k.what << id;
        }
        for (int id : {-1, 5, 999, 2000, 11}) {
            if (std::find(chosen.begin(), chosen.end(), id) != chosen.end()) {
                continue;
            }
            Sel host{id, 7};
            Bytes net;
            ASSERT_EQ(Hton(s, &host, sizeof(host), &net), 0);
            EXPECT_EQ(net.size(), 4u) << k.what << " no alternative for " << id;
            Sel back{0, 0x5A5A5A5A};
            BeWriter w;
            w.U32(static_cast<uint32_t>(id)).U32(1);
            int used = 0;
            ASSERT_EQ(Decode(s, w.Get(), &back, sizeof(back), &used), 0);
            EXPECT_EQ(used, 4);
            EXPECT_EQ(+(back.value), 0x5A5A5A5A) << "host area untouched";
        }
    }
}

// ---- Wide strings, arrays of structs, text of every base type ----------------

#pragma pack(push, 1)
struct Item {
    int32_t v;
    char s[8];
};
struct Mixed {
    char16_t w[6];
    uint16_t n;
    Item items[3];
    uint32_t date;  // 2024-05-06
    uint32_t time;  // 13:07:09
    uint64_t datetime;
    int64_t big;
    uint64_t ubig;
    float f;
    double d;
    int16_t sh;
};
#pragma pack(pop)

constexpr QdrEntryDesc kItem[] = {
    {.name = "v", .type = "int", .hostOff = 0, .hostSize = 4},
    {.name = "s", .type = "string", .hostOff = 4, .hostSize = 8, .customSize = 8},
};
constexpr QdrEntryDesc kMixed[] = {
    {.name = "w", .type = "wstring", .hostOff = 0, .hostSize = 12, .customSize = 6},
    {.name = "n", .type = "ushort", .hostOff = 12, .hostSize = 2},
    {.name = "items", .type = "Item", .hostOff = 14, .hostSize = 36, .count = 3, .refer = "n"},
    {.name = "date", .type = "date", .hostOff = 50, .hostSize = 4},
    {.name = "time", .type = "time", .hostOff = 54, .hostSize = 4},
    {.name = "datetime", .type = "datetime", .hostOff = 58, .hostSize = 8},
    {.name = "big", .type = "bigint", .hostOff = 66, .hostSize = 8},
    {.name = "ubig", .type = "biguint", .hostOff = 74, .hostSize = 8},
    {.name = "f", .type = "float", .hostOff = 82, .hostSize = 4},
    {.name = "d", .type = "double", .hostOff = 86, .hostSize = 8},
    {.name = "sh", .type = "short", .hostOff = 94, .hostSize = 2},
};
constexpr QdrMetaDesc kMixedMetas[] = {
    {.name = "Item",
     .isUnion = false,
     .baseVersion = 1,
     .curVersion = 1,
     .hostSize = 12,
     .entries = kItem},
    {.name = "Mixed",
     .isUnion = false,
     .baseVersion = 1,
     .curVersion = 1,
     .hostSize = 96,
     .entries = kMixed},
};

Mixed SampleMixed() {
    Mixed m{};
    const char16_t text[] = u"Ab€😀";  // 5 units with the surrogate pair
    memcpy(m.w, text, sizeof(text));
    m.n = 2;
    m.items[0] = Item{-5, "one"};
    m.items[1] = Item{6, "two"};
    m.date = 2024u | (5u << 16) | (6u << 24);
    m.time = 13u | (7u << 16) | (9u << 24);
    m.datetime = uint64_t{m.date} | (uint64_t{m.time} << 32);
    m.big = -1234567890123LL;
    m.ubig = 18446744073709551615ULL;
    m.f = 1.5f;
    m.d = -2.25;
    m.sh = -300;
    return m;
}

TEST(QdrTypes, WideStringsStructArraysAndTextForms) {
    TestLib lib(QdrLibDesc{"mixed", 1, kMixedMetas, {}, {}});
    LPQDRMETA m = lib.Meta("Mixed");
    ASSERT_NE(m, nullptr);
    Mixed host = SampleMixed();
    Bytes net;
    ASSERT_EQ(Hton(m, &host, sizeof(host), &net), 0) << qdr_get_error_detail();
    // wstring: byte length with the 2-byte NUL, big-endian units.
    EXPECT_EQ(Hex(Bytes(net.begin(), net.begin() + 8)), "00 00 00 0C 00 41 00 62");
    Mixed back{};
    int used = 0;
    ASSERT_EQ(Decode(m, net, &back, sizeof(back), &used), 0) << qdr_get_error_detail();
    EXPECT_EQ(static_cast<size_t>(used), net.size());
    EXPECT_EQ(memcmp(&back, &host, sizeof(host)), 0);

    std::string text = TextOf(m, &host, sizeof(host));
    for (const char* line : {"    w=Ab€😀\n", "    n=2\n", "    items[0][Item]\n", "        v=-5\n",
                             "        s=one\n", "    items[1][Item]\n", "    date=2024-05-06\n",
                             "    time= 13:07:09\n", "    datetime=2024-05-06 13:07:09\n",
                             "    big=-1234567890123\n", "    ubig=18446744073709551615\n",
                             "    f=1.500000\n", "    d=-2.250000\n", "    sh=-300\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(text.find("items[2]"), std::string::npos);

    // A wide string without its NUL, and hostile wide lengths.
    Mixed bad = host;
    for (char16_t& ch : bad.w) {
        ch = u'x';
    }
    EXPECT_EQ(Hton(m, &bad, sizeof(bad), &net), QDR_ERROR_STRING_LENGTH);
    for (uint32_t len : {1u, 3u}) {
        BeWriter w;
        w.U32(len).U8(0).U8(0).U8(0);
        EXPECT_EQ(Decode(m, w.Get(), &back, sizeof(back)), QDR_ERROR_STRING_LENGTH) << len;
    }
    // An array count above its size.
    host.n = 4;
    EXPECT_EQ(Hton(m, &host, sizeof(host), &net), QDR_ERROR_INVALID_REFER_VALUE);
}

// ---- Sizeinfo forms -------------------------------------------------------------

#pragma pack(push, 1)
struct Inner {
    int32_t x;
    char s[16];
};
struct Outer {
    int32_t a;
    Inner in;
    int32_t b;
};
struct Big {
    uint8_t n;
    uint8_t data[300];
};
struct Holder {
    int16_t tag;
    Big big;
};
#pragma pack(pop)

constexpr QdrEntryDesc kInner[] = {
    {.name = "x", .type = "int", .hostOff = 0, .hostSize = 4},
    {.name = "s", .type = "string", .hostOff = 4, .hostSize = 16, .customSize = 16},
};
constexpr QdrEntryDesc kOuter[] = {
    {.name = "a", .type = "int", .hostOff = 0, .hostSize = 4},
    {.name = "in", .type = "Inner", .hostOff = 4, .hostSize = 20, .sizeinfoWidth = 2},
    {.name = "b", .type = "int", .hostOff = 24, .hostSize = 4},
};
constexpr QdrEntryDesc kBig[] = {
    {.name = "n", .type = "tinyuint", .hostOff = 0, .hostSize = 1},
    {.name = "data", .type = "tinyuint", .hostOff = 1, .hostSize = 300, .count = 300, .refer = "n"},
};
constexpr QdrEntryDesc kHolder[] = {
    {.name = "tag", .type = "short", .hostOff = 0, .hostSize = 2},
    {.name = "big", .type = "Big", .hostOff = 2, .hostSize = 301},
};
constexpr QdrMetaDesc kSizeMetas[] = {
    {.name = "Inner",
     .isUnion = false,
     .baseVersion = 1,
     .curVersion = 1,
     .hostSize = 20,
     .entries = kInner},
    {.name = "Outer",
     .isUnion = false,
     .baseVersion = 1,
     .curVersion = 1,
     .hostSize = 28,
     .entries = kOuter},
    // Struct-level sizeinfo: a 1-byte prefix wherever a Big is a member.
    {.name = "Big",
     .isUnion = false,
     .baseVersion = 1,
     .curVersion = 1,
     .hostSize = 301,
     .entries = kBig,
     .sizeinfoWidth = 1},
    {.name = "Holder",
     .isUnion = false,
     .baseVersion = 1,
     .curVersion = 1,
     .hostSize = 303,
     .entries = kHolder},
};

TEST(QdrSizeinfo, PrefixFormSkipsAppendedBytesAndChecksTheLength) {
    TestLib lib(QdrLibDesc{"size", 1, kSizeMetas, {}, {}});
    LPQDRMETA outer = lib.Meta("Outer");
    Outer host{1, {2, "hey"}, 3};
    Bytes net;
    ASSERT_EQ(Hton(outer, &host, sizeof(host), &net), 0) << qdr_get_error_detail();
    EXPECT_EQ(Hex(net), "00 00 00 01 00 0C 00 00 00 02 00 00 00 04 68 65 79 00 00 00 00 03");

    // A newer sender put 3 more bytes inside "in".
    BeWriter w;
    w.U32(1).U16(15).U32(2).Str("hey").U8(9).U8(9).U8(9).U32(3);
    Outer back{};
    int used = 0;
    ASSERT_EQ(Decode(outer, w.Get(), &back, sizeof(back), &used), 0) << qdr_get_error_detail();
    EXPECT_EQ(static_cast<size_t>(used), w.Size());
    EXPECT_EQ(+(back.b), 3);
    EXPECT_STREQ(back.in.s, "hey");

    struct Bad {
        uint16_t prefix;
        const char* detail;
    };
    for (const Bad& bad : {Bad{200, "sizeinfo<200> entry<in> meta<Outer>"},
                           Bad{5, "sizeinfo<5> entry<in> meta<Outer>"}}) {
        BeWriter b;
        b.U32(1).U16(bad.prefix).U32(2).Str("hey").U32(3);
        EXPECT_EQ(Decode(outer, b.Get(), &back, sizeof(back)), QDR_ERROR_NO_NETBUFF_SPACE);
        EXPECT_TRUE(DetailHas(bad.detail)) << qdr_get_error_detail();
    }

    // Struct-level prefix of one byte: 256 encoded bytes overflow it.
    LPQDRMETA holder = lib.Meta("Holder");
    Holder h{};
    h.tag = 1;
    h.big.n = 100;
    ASSERT_EQ(Hton(holder, &h, sizeof(h), &net), 0);
    EXPECT_EQ(net.size(), 2u + 1 + 101);
    EXPECT_EQ(net[2], 101);
    h.big.n = 254;
    ASSERT_EQ(Hton(holder, &h, sizeof(h), &net), 0);
    EXPECT_EQ(net[2], 255);
    h.big.n = 255;
    EXPECT_EQ(Hton(holder, &h, sizeof(h), &net), QDR_ERROR_SIZEINFO_OVERFLOW);
    EXPECT_TRUE(
        DetailHas("; sizeinfo numeric overflow: real_value<256> value_limit<255> "
                  "entry<big> meta<Holder> unpacked_entry_count<1>"))
        << qdr_get_error_detail();
}

// ---- Versions, defaults and the versionindicator -----------------------------

#pragma pack(push, 1)
struct Versioned {
    uint8_t ver;
    int32_t a;
    int32_t b;      // from version 3, default 7
    char s[8];      // from version 4, default "hi"
    uint32_t addr;  // from version 4, default 1.2.3.4
};
#pragma pack(pop)

constexpr QdrEntryDesc kVersioned[] = {
    {.name = "ver", .type = "tinyuint", .version = 2, .hostOff = 0, .hostSize = 1},
    {.name = "a", .type = "int", .version = 2, .hostOff = 1, .hostSize = 4},
    {.name = "b", .type = "int", .version = 3, .hostOff = 5, .hostSize = 4, .defaultValue = "7"},
    {.name = "s",
     .type = "string",
     .version = 4,
     .hostOff = 9,
     .hostSize = 8,
     .customSize = 8,
     .defaultValue = "hi"},
    {.name = "addr",
     .type = "ip",
     .version = 4,
     .hostOff = 17,
     .hostSize = 4,
     .defaultValue = "1.2.3.4"},
};
constexpr QdrMetaDesc kVersionMetas[] = {
    {.name = "Versioned",
     .isUnion = false,
     .baseVersion = 2,
     .curVersion = 4,
     .hostSize = 21,
     .entries = kVersioned,
     .versionIndicator = "ver",
     .versionIndicatorMin = 3},
};

TEST(QdrVersions, CutOffDefaultsAndIndicator) {
    TestLib lib(QdrLibDesc{"ver", 1, kVersionMetas, {}, {}});
    LPQDRMETA m = lib.Meta("Versioned");
    Versioned host{0, 5, 6, "text", 0x0A000001};
    Bytes net;
    ASSERT_EQ(Hton(m, &host, sizeof(host), &net, 9), 0);  // above current: current
    EXPECT_EQ(+(host.ver), 4);
    EXPECT_EQ(net.size(), 1u + 4 + 4 + 4 + 5 + 4);
    ASSERT_EQ(Hton(m, &host, sizeof(host), &net, 3), 0);
    EXPECT_EQ(Hex(net), "03 00 00 00 05 00 00 00 06");

    // Version-3 data: s and addr get their defaults.
    Versioned back;
    memset(&back, 0x77, sizeof(back));
    ASSERT_EQ(Decode(m, net, &back, sizeof(back)), 0) << qdr_get_error_detail();
    EXPECT_EQ(+(back.b), 6);
    EXPECT_STREQ(back.s, "hi");
    EXPECT_EQ(+(back.s[7]), 0);
    EXPECT_EQ(+(back.addr), 0x01020304u);

    // Indicator 0: the caller's cut-off (3 here: b present, s and addr not).
    BeWriter zero;
    zero.U8(0).U32(1).U32(2);
    ASSERT_EQ(Decode(m, zero.Get(), &back, sizeof(back), nullptr, nullptr, 3), 0);
    EXPECT_EQ(+(back.b), 2);

    // Cut-off errors, both directions.
    EXPECT_EQ(Hton(m, &host, sizeof(host), &net, 1), QDR_ERROR_INVALID_CUTOFF_VERSION);
    EXPECT_TRUE(
        DetailHas("; invalid parameter: expect a_iVersion<1> NOT less than "
                  "base_version<2> of meta<Versioned>"));
    EXPECT_EQ(Hton(m, &host, sizeof(host), &net, 2), QDR_ERROR_INVALID_CUTOFF_VERSION);
    EXPECT_TRUE(
        DetailHas("; invalid parameter: expect a_iVersion<2> NOT less than min_ver<3> "
                  "of meta<Versioned>'s versionindicator"));
    EXPECT_EQ(Decode(m, zero.Get(), &back, sizeof(back), nullptr, nullptr, 1),
              QDR_ERROR_INVALID_CUTOFF_VERSION);
    EXPECT_TRUE(
        DetailHas("; invalid parameter: expect a_iVersion<1> in [base_ver<2>, "
                  "cur_ver<4>] of meta<Versioned>"));

    // Indicators out of range or below the minimum.
    ASSERT_EQ(Hton(m, &host, sizeof(host), &net, 3), 0);
    for (uint8_t v : {1, 2, 5, 255}) {
        Bytes bad = net;
        bad[0] = v;
        EXPECT_EQ(Decode(m, bad, &back, sizeof(back)), QDR_ERROR_INVALID_VERSION_INDICATOR) << +v;
        EXPECT_TRUE(DetailHas("; invalid versionindicator value: expect indicator<")) << +v;
        EXPECT_TRUE(DetailHas("min_ver<3> of meta<Versioned>'s versionindicator, a_iVersion<0>"))
            << qdr_get_error_detail();
    }

    // Host too short for the indicator is reported before anything is written.
    QDRDATA n{reinterpret_cast<char*>(net.data()), static_cast<int>(net.size())};
    Versioned tiny{};
    QDRDATA h{reinterpret_cast<char*>(&tiny), 1};
    EXPECT_EQ(qdr_hton(m, &n, &h, 0), QDR_ERROR_NO_HOSTBUFF_SPACE);
    EXPECT_TRUE(DetailHas("version-indicator offset<0> and size<1>") ||
                DetailHas("; host-buffer NOT enough: host_start<"))
        << qdr_get_error_detail();

    // Text form at a cut-off version leaves the newer entries out.
    std::string text = TextOf(m, &host, sizeof(host), 3);
    EXPECT_NE(text.find("[Versioned version=\"3\"]:\n    ver=3\n    a=5\n    b=6\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("addr"), std::string::npos);
    text = TextOf(m, &host, sizeof(host), 0);
    EXPECT_NE(text.find("    addr=10.0.0.1\n"), std::string::npos) << text;
    std::string out(256, '\0');
    QDRDATA o{out.data(), 256};
    QDRDATA hh{reinterpret_cast<char*>(&host), sizeof(host)};
    EXPECT_EQ(qdr_sprintf(m, &o, &hh, 1), QDR_ERROR_INVALID_CUTOFF_VERSION);
    EXPECT_TRUE(
        DetailHas("; invalid parameter: expect a_iCutOffVersion<1> NOT less than "
                  "baseVersion<2> of meta<Versioned>"));
}

// ---- The compiler refuses inconsistent tables ---------------------------------

TEST(QdrCompiler, RefusesInconsistentTables) {
    struct Case {
        const char* what;
        QdrEntryDesc entry;
        uint32_t hostSize;
        const char* message;
    };
    const Case cases[] = {
        {"host offset",
         {.name = "a", .type = "int", .hostOff = 4, .hostSize = 4},
         4,
         "declared host 4/4, layout gives 0/4"},
        {"host size",
         {.name = "a", .type = "int", .hostOff = 0, .hostSize = 4},
         8,
         "declared host size 8"},
        {"type",
         {.name = "a", .type = "quad", .hostOff = 0, .hostSize = 4},
         4,
         "unknown type quad"},
        {"string size",
         {.name = "a", .type = "string", .hostOff = 0, .hostSize = 0},
         0,
         "string without size"},
        {"refer",
         {.name = "a", .type = "int", .count = 2, .refer = "a"},
         8,
         "path a is not an integer member"},
        {"select", {.name = "a", .type = "int", .select = "a"}, 4, "select on a non-union"},
        {"version", {.name = "a", .type = "int", .version = 3}, 4, "version 3 outside [1, 1]"},
        {"default", {.name = "a", .type = "int", .defaultValue = "x1"}, 4, "bad default x1"},
    };
    for (const Case& c : cases) {
        const QdrEntryDesc entries[] = {c.entry};
        const QdrMetaDesc metas[] = {{.name = "M",
                                      .isUnion = false,
                                      .baseVersion = 1,
                                      .curVersion = 1,
                                      .hostSize = c.hostSize,
                                      .entries = entries}};
        char err[256] = {};
        EXPECT_EQ(qdr_build_metalib(QdrLibDesc{"bad", 1, metas, {}, {}}, nullptr, 0, nullptr, err,
                                    sizeof(err)),
                  -1)
            << c.what;
        EXPECT_NE(strstr(err, c.message), nullptr) << c.what << ": " << err;
    }
}

// ---- Header check, parameters, the error table, per-thread detail --------------

TEST(QdrLookup, CorruptHeaderFailsWith0x459) {
    LPQDRMETALIB lib = qdr_metalib_qdir_cs();
    size_t size = qdr_get_metalib_size(lib);
    ASSERT_GT(size, 0u);
    struct Case {
        size_t offset;
        uint8_t value;
    };
    for (const Case& c : {Case{0, 0xD7}, Case{2, 12}, Case{4, 64}}) {
        std::vector<uint64_t> copy((size + 7) / 8);
        memcpy(copy.data(), lib, size);
        auto* bytes = reinterpret_cast<uint8_t*>(copy.data());
        LPQDRMETALIB dup = reinterpret_cast<LPQDRMETALIB>(bytes);
        ASSERT_NE(qdr_get_meta_by_name(dup, "CldMsg"), nullptr);  // a copy is a library
        bytes[c.offset] = c.value;
        SetLastError(0);
        EXPECT_EQ(qdr_get_meta_by_name(dup, "CldMsg"), nullptr) << c.offset;
        EXPECT_EQ(GetLastError(), 0x459u);
        EXPECT_TRUE(DetailHas("; metalib header check failed")) << qdr_get_error_detail();
        EXPECT_EQ(qdr_get_metalib_name(dup), nullptr);
    }
}

TEST(QdrParams, RejectedParametersSetLengthsToZero) {
    LPQDRMETA msg = MetaOf("CldMsg");
    LPQDRMETA un = MetaOf("CldMsgBody");
    char netBuf[64];
    auto host = std::make_unique<CldMsg>();
    struct Case {
        const char* what;
        LPQDRMETA meta;
        char* net;
        int netLen;
        char* host;
        int hostLen;
        const char* detail;
    };
    // A null pointer as the C runtime's %p prints it.
#if defined(_WIN32)
    const char* kNullHost = "a_pstHost->pszBuff<00000000>==NULL";
    const char* kNullNext = "a_pstNext<00000000>==NULL";
#else
    const char* kNullHost = "a_pstHost->pszBuff<(nil)>==NULL";
    const char* kNullNext = "a_pstNext<(nil)>==NULL";
#endif
    char* hp = reinterpret_cast<char*>(host.get());
    const Case cases[] = {
        {"null meta", nullptr, netBuf, 64, hp, 100, "a_pstMeta<"},
        {"union meta", un, netBuf, 64, hp, 100, "a_pstMeta->iType==QDR_TYPE_UNION"},
        {"null net", msg, nullptr, 64, hp, 100, "a_pstNet->pszBuff<"},
        {"zero net", msg, netBuf, 0, hp, 100, "a_pstNet->iBuff<0><=0"},
        {"negative host", msg, netBuf, 64, hp, -5, "a_pstHost->iBuff<"},
        {"null host", msg, netBuf, 64, nullptr, 100, kNullHost},
    };
    for (const Case& c : cases) {
        for (bool encode : {true, false}) {
            QDRDATA n{c.net, c.netLen};
            QDRDATA h{c.host, c.hostLen};
            int rc = encode ? qdr_hton(c.meta, &n, &h, 0) : qdr_ntoh(c.meta, &h, &n, 0);
            EXPECT_EQ(rc, QDR_ERROR_INVALID_PARAM) << c.what;
            EXPECT_EQ(+(n.iBuff), 0) << c.what;
            EXPECT_EQ(+(h.iBuff), 0) << c.what;
            EXPECT_TRUE(DetailHas(c.detail)) << c.what << ": " << qdr_get_error_detail();
            EXPECT_TRUE(DetailHas("; lib_src\\qdr\\qdr_net:")) << qdr_get_error_detail();
        }
    }
    QDRDATA h{hp, 100};
    EXPECT_EQ(qdr_hton(msg, nullptr, &h, 0), QDR_ERROR_INVALID_PARAM);
    EXPECT_TRUE(DetailHas(kNullNext));
    EXPECT_EQ(qdr_sprintf(msg, nullptr, &h, 0), QDR_ERROR_INVALID_PARAM);
    EXPECT_TRUE(DetailHas("; invalid parameters: a_pstMeta<"));
    QDRDATA o{netBuf, 0};
    EXPECT_EQ(qdr_sprintf(msg, &o, &h, 0), QDR_ERROR_INVALID_PARAM);
    EXPECT_TRUE(DetailHas("a_pstOut->iBuff<0> <= 0"));
}

TEST(QdrErrors, TableTexts) {
    struct Row {
        int code;
        const char* text;
    };
    const Row rows[] = {
        {0, "没有错误"},
        {5, "没有错误"},
        {QDR_ERROR_INVALID_CUTOFF_VERSION,
         "剪裁版本错误，其取值应大于元数据基准版本,并且小于元数据的当前版本\n"
         "如果元数据有版本指示器，则剪裁版本必须不小于版本指示器允许的最小版本"},
        {QDR_ERROR_NO_NETBUFF_SPACE, "网络编码信息缓冲区剩余空间不够"},
        {QDR_ERROR_INVALID_REFER_VALUE,
         "此元素的refer属性值不正确，其值不能为负数且必须比count属性值小"},
        {QDR_ERROR_TOO_COMPLIEX_META, "元数据描述复合数据类型嵌套层次超过32层"},
        {QDR_ERROR_STRING_LENGTH, "string类型的元素其字符串长度超过了预定最大长度"},
        {QDR_ERROR_NO_HOSTBUFF_SPACE, "本地存储缓冲区剩余空间不够"},
        {QDR_ERROR_BUILD_VERSION_CONFLICT,
         "生成元数据库文件的qdr工具的核心数据构建版本和qdr库的核心数据构构建版本不一致"},
        {QDR_ERROR_INVALID_PARAM, "参数无效，请检查每个参数是否满足接口的前置条件约束"},
        {QDR_ERROR_INVALID_VERSION_INDICATOR,
         "网络数据包中的版本指示器值不正确，其取值应大于元数据基准版本,并且小于元数据的当前版本\n"
         "如果元数据有版本指示器，则版本指示器的值必须不小于版本指示器允许的最小版本"},
        {QDR_ERROR_SIZEINFO_OVERFLOW, "sizeinfo引用的字段对应的内存空间太小，设置size值时溢出"},
        {QDR_ERR(0x3FF), "未知错误"},
        {QDR_ERR(0x481), "未知错误"},
        {-1, "未知错误"},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(qdr_error_string(r.code), r.text) << std::hex << r.code;
    }
    // Codes of facilities outside this library have a text of their own.
    for (int n : {0x400, 0x405, 0x408, 0x458, 0x45a, 0x467, 0x469, 0x46f, 0x471, 0x480}) {
        const char* t = qdr_error_string(QDR_ERR(n));
        EXPECT_STRNE(t, "未知错误") << std::hex << n;
        EXPECT_STRNE(t, "没有错误") << std::hex << n;
    }
}

TEST(QdrErrors, DetailIsPerThreadAndClearedBySuccess) {
    QDRDATA h{nullptr, 0};
    QDRDATA n{nullptr, 0};
    ASSERT_EQ(qdr_hton(MetaOf("CldMsg"), &n, &h, 0), QDR_ERROR_INVALID_PARAM);
    ASSERT_NE(qdr_get_error_detail()[0], '\0');
    std::string other = "unset";
    std::thread t([&] { other = qdr_get_error_detail(); });
    t.join();
    EXPECT_EQ(other, "");
    auto m = std::make_unique<CldMsg>();
    Bytes net;
    ASSERT_EQ(Encode(MetaOf("CldMsg"), m.get(), sizeof(CldMsg), &net), 0);
    EXPECT_STREQ(qdr_get_error_detail(), "");
}

}  // namespace
