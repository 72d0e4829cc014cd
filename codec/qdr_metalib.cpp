// Compiler from metadata tables to the position-independent block.
// Runs once per library (at first use), so clarity beats speed here; the
// conversions never call into it.
#include "codec/qdr_metalib.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codec/qdr_block.h"

namespace {

struct BaseType {
    const char* name;
    QdrType type;
    uint32_t size;
};

// Looked up by name when a table is compiled.
constexpr BaseType kBaseTypes[] = {
    {"tinyint", QDR_TYPE_CHAR, 1},
    {"int8", QDR_TYPE_CHAR, 1},
    {"char", QDR_TYPE_CHAR, 1},
    {"tinyuint", QDR_TYPE_UCHAR, 1},
    {"uint8", QDR_TYPE_UCHAR, 1},
    {"uchar", QDR_TYPE_UCHAR, 1},
    {"byte", QDR_TYPE_UCHAR, 1},
    {"smallint", QDR_TYPE_SMALLINT, 2},
    {"int16", QDR_TYPE_SMALLINT, 2},
    {"short", QDR_TYPE_SMALLINT, 2},
    {"smalluint", QDR_TYPE_SMALLUINT, 2},
    {"uint16", QDR_TYPE_SMALLUINT, 2},
    {"ushort", QDR_TYPE_SMALLUINT, 2},
    {"wchar", QDR_TYPE_WCHAR, 2},
    {"int", QDR_TYPE_INT, 4},
    {"int32", QDR_TYPE_INT, 4},
    {"long", QDR_TYPE_INT, 4},
    {"uint", QDR_TYPE_UINT, 4},
    {"uint32", QDR_TYPE_UINT, 4},
    {"ulong", QDR_TYPE_UINT, 4},
    {"bigint", QDR_TYPE_BIGINT, 8},
    {"int64", QDR_TYPE_BIGINT, 8},
    {"longlong", QDR_TYPE_BIGINT, 8},
    {"biguint", QDR_TYPE_BIGUINT, 8},
    {"uint64", QDR_TYPE_BIGUINT, 8},
    {"ulonglong", QDR_TYPE_BIGUINT, 8},
    {"float", QDR_TYPE_FLOAT, 4},
    {"decimal", QDR_TYPE_FLOAT, 4},
    {"double", QDR_TYPE_DOUBLE, 8},
    {"date", QDR_TYPE_DATE, 4},
    {"time", QDR_TYPE_TIME, 4},
    {"datetime", QDR_TYPE_DATETIME, 8},
    {"ip", QDR_TYPE_IP, 4},
    {"money", QDR_TYPE_MONEY, 4},
    {"string", QDR_TYPE_STRING, 1},
    {"wstring", QDR_TYPE_WSTRING, 2},
    {"void", QDR_TYPE_VOID, 1},
};

bool IsInteger(QdrType t) {
    switch (t) {
        case QDR_TYPE_CHAR:
        case QDR_TYPE_UCHAR:
        case QDR_TYPE_SMALLINT:
        case QDR_TYPE_SMALLUINT:
        case QDR_TYPE_INT:
        case QDR_TYPE_UINT:
        case QDR_TYPE_BIGINT:
        case QDR_TYPE_BIGUINT:
        case QDR_TYPE_WCHAR:
        case QDR_TYPE_IP:
        case QDR_TYPE_MONEY:
            return true;
        default:
            return false;
    }
}

bool IsSigned(QdrType t) {
    return t == QDR_TYPE_CHAR || t == QDR_TYPE_SMALLINT || t == QDR_TYPE_INT ||
           t == QDR_TYPE_BIGINT || t == QDR_TYPE_MONEY;
}

struct EntryWork {
    const QdrEntryDesc* d = nullptr;
    QdrType type = QDR_TYPE_VOID;
    QdrOp op = QDR_OP_1;
    int meta = -1;  // nested meta for struct/union types
    uint32_t unit = 0;
    uint32_t hostOff = 0;
    uint32_t netOff = 0;
    uint32_t netUnit = 0;
    uint8_t siKind = QDR_SI_NONE;
    uint8_t siWidth = 0;
    uint32_t siOff = 0;
    uint32_t siVersion = 0;
    uint8_t referWidth = 0, referSigned = 0;
    uint32_t referHostOff = 0;
    uint8_t selectWidth = 0, selectSigned = 0;
    uint32_t selectHostOff = 0;
    std::string def;  // host bytes of one element
    int64_t minId = 0, maxId = 0;
};

struct MetaWork {
    const QdrMetaDesc* d = nullptr;
    std::vector<EntryWork> e;
    uint32_t netUnit = 0;
    int state = 0;  // net layout: 0 not yet, 1 in progress, 2 done
    uint8_t viWidth = 0, viSigned = 0;
    uint32_t viHostOff = 0, viNetOff = 0;
    int viMin = 0;
    bool altsSorted = false;
};

struct Resolved {
    uint32_t hostOff = 0;
    uint32_t netOff = 0;
    uint8_t width = 0;
    bool isSigned = false;
    size_t first = 0;    // index of the path's first entry in the starting meta
    int maxVersion = 0;  // newest entry along the path
};

// One entry of a conversion program: entry k of meta `meta`, its host
// offsets shifted by hostBase, `depth` plain structs inlined above it.
struct ProgItem {
    size_t meta;
    size_t k;
    uint32_t hostBase;
    int depth;
};

// Decoding steps that take several entries of a quick program at once: runs
// of one-width scalars back to back in the host structure, and a 2-byte
// count followed by the byte array it refers to. Only version-1 entries are
// fused, so no cut-off can leave out a part of a step.
void FuseSteps(QdrEntryRec* prog, size_t n) {
    auto isScalar = [](const QdrEntryRec& e) {
        return e.fast >= QDR_FAST_1 && e.fast <= QDR_FAST_8;
    };
    for (size_t k = 0; k < n;) {
        QdrEntryRec& e = prog[k];
        if (isScalar(e) && k + 1 < n && e.fast == QDR_FAST_2 &&
            prog[k + 1].fast == QDR_FAST_BYTES && prog[k + 1].referWidth == 2 &&
            prog[k + 1].referHostOff == e.hostOff) {
            e.fast = QDR_FAST_COUNTED;
            k += 2;
            continue;
        }
        size_t run = 1;
        while (isScalar(e) && k + run < n && run < 255 && prog[k + run].fast == e.fast &&
               prog[k + run].hostOff == e.hostOff + run * e.unit) {
            ++run;
        }
        if (run > 1) {
            e.run = static_cast<uint8_t>(run);
            e.fast = static_cast<uint8_t>(QDR_FAST_RUN1 + (e.fast - QDR_FAST_1));
        }
        k += run;
    }
}

class Compiler {
public:
    Compiler(const QdrLibDesc& d, char* err, size_t errSize)
        : m_d(d), m_err(err), m_errSize(errSize) {}

    bool Run(std::vector<uint8_t>* out);

private:
    bool Fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int FindMeta(std::string_view name) const;
    bool Layout(size_t mi);
    bool NetLayout(size_t mi);
    bool Resolve(size_t mi, const char* path, Resolved* r);
    bool Attributes(size_t mi);
    bool ParseDefault(EntryWork& w);
    bool Inlinable(const EntryWork& w) const;
    void Flatten(size_t mi, uint32_t hostBase, int depth, std::vector<ProgItem>* out,
                 int* maxDepth) const;

    const QdrLibDesc& m_d;
    char* m_err;
    size_t m_errSize;
    std::vector<MetaWork> m_metas;
};

bool Compiler::Fail(const char* fmt, ...) {
    if (m_err != nullptr && m_errSize > 0) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(m_err, m_errSize, fmt, ap);
        va_end(ap);
    }
    return false;
}

int Compiler::FindMeta(std::string_view name) const {
    for (size_t i = 0; i < m_metas.size(); ++i) {
        if (name == m_metas[i].d->name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Types, host layout (packed, checked against the declared numbers), ids.
bool Compiler::Layout(size_t mi) {
    MetaWork& m = m_metas[mi];
    const QdrMetaDesc& md = *m.d;
    if (md.baseVersion < 1 || md.curVersion < md.baseVersion) {
        return Fail("meta %s: versions base %d current %d", md.name, md.baseVersion, md.curVersion);
    }
    if (md.entries.empty()) {
        return Fail("meta %s has no entries", md.name);
    }
    uint64_t hostPos = 0;
    uint64_t hostMax = 0;
    for (const QdrEntryDesc& ed : md.entries) {
        EntryWork w;
        w.d = &ed;
        if (ed.name == nullptr || ed.name[0] == '\0' || ed.type == nullptr) {
            return Fail("meta %s: entry without name or type", md.name);
        }
        for (const EntryWork& other : m.e) {
            if (strcmp(other.d->name, ed.name) == 0) {
                return Fail("meta %s: entry %s twice", md.name, ed.name);
            }
        }
        if (ed.version < 1 || ed.version > md.curVersion) {
            return Fail("meta %s entry %s: version %d outside [1, %d]", md.name, ed.name,
                        ed.version, md.curVersion);
        }
        if (ed.count < 1) {
            return Fail("meta %s entry %s: count 0", md.name, ed.name);
        }
        const BaseType* bt = nullptr;
        for (const BaseType& b : kBaseTypes) {
            if (strcmp(b.name, ed.type) == 0) {
                bt = &b;
            }
        }
        if (bt != nullptr) {
            w.type = bt->type;
            if (w.type == QDR_TYPE_STRING || w.type == QDR_TYPE_WSTRING) {
                if (ed.customSize < 1) {
                    return Fail("meta %s entry %s: string without size", md.name, ed.name);
                }
                w.unit = ed.customSize * bt->size;
                w.op = w.type == QDR_TYPE_STRING ? QDR_OP_STRING : QDR_OP_WSTRING;
                w.siKind = QDR_SI_PREFIX;
                w.siWidth = static_cast<uint8_t>(ed.sizeinfoWidth != 0 ? ed.sizeinfoWidth : 4);
                if (ed.sizeinfo != nullptr) {
                    return Fail("meta %s entry %s: a string's length is its prefix", md.name,
                                ed.name);
                }
            } else {
                w.unit = bt->size;
                w.op = bt->size == 1   ? QDR_OP_1
                       : bt->size == 2 ? QDR_OP_2
                       : bt->size == 4 ? QDR_OP_4
                                       : QDR_OP_8;
                if (ed.sizeinfo != nullptr || ed.sizeinfoWidth != 0) {
                    return Fail("meta %s entry %s: sizeinfo on a base type", md.name, ed.name);
                }
            }
        } else {
            int t = FindMeta(ed.type);
            if (t < 0) {
                return Fail("meta %s entry %s: unknown type %s", md.name, ed.name, ed.type);
            }
            const QdrMetaDesc& td = *m_metas[t].d;
            w.meta = t;
            w.unit = td.hostSize;
            w.type = td.isUnion ? QDR_TYPE_UNION : QDR_TYPE_STRUCT;
            w.op = td.isUnion ? QDR_OP_UNION : QDR_OP_STRUCT;
            if (td.isUnion && (ed.select == nullptr || ed.count != 1)) {
                return Fail("meta %s entry %s: a union member needs select and count 1", md.name,
                            ed.name);
            }
            if (md.isUnion && td.isUnion) {
                return Fail("meta %s entry %s: a union alternative cannot be a union", md.name,
                            ed.name);
            }
            if (md.isUnion && ed.count != 1) {
                return Fail("meta %s entry %s: a union alternative cannot be an array of structs",
                            md.name, ed.name);
            }
            if (md.isUnion && (ed.sizeinfoWidth != 0 || ed.sizeinfo != nullptr)) {
                return Fail(
                    "meta %s entry %s: the union member carries the sizeinfo, not its "
                    "alternative",
                    md.name, ed.name);
            }
            if (ed.sizeinfoWidth != 0) {
                w.siKind = QDR_SI_PREFIX;
                w.siWidth = static_cast<uint8_t>(ed.sizeinfoWidth);
            } else if (ed.sizeinfo == nullptr && !td.isUnion && !md.isUnion &&
                       td.sizeinfoWidth != 0) {
                w.siKind = QDR_SI_PREFIX;  // the struct's own length prefix
                w.siWidth = static_cast<uint8_t>(td.sizeinfoWidth);
            }
            if ((w.siKind != QDR_SI_NONE || ed.sizeinfo != nullptr) && ed.count != 1) {
                return Fail("meta %s entry %s: sizeinfo on an array", md.name, ed.name);
            }
        }
        if (w.siKind == QDR_SI_PREFIX && w.siWidth != 1 && w.siWidth != 2 && w.siWidth != 4 &&
            w.siWidth != 8) {
            return Fail("meta %s entry %s: sizeinfo width %u", md.name, ed.name, w.siWidth);
        }
        if (ed.select != nullptr && w.op != QDR_OP_UNION) {
            return Fail("meta %s entry %s: select on a non-union", md.name, ed.name);
        }
        if (ed.refer != nullptr && (md.isUnion || w.op == QDR_OP_UNION)) {
            return Fail("meta %s entry %s: refer not allowed here", md.name, ed.name);
        }
        uint64_t size = static_cast<uint64_t>(w.unit) * ed.count;
        if (size > 0x7FFFFFFF) {
            return Fail("meta %s entry %s: too large", md.name, ed.name);
        }
        w.hostOff = md.isUnion ? 0 : static_cast<uint32_t>(hostPos);
        if (ed.hostSize != 0 && (ed.hostOff != w.hostOff || ed.hostSize != size)) {
            return Fail("meta %s entry %s: declared host %u/%u, layout gives %u/%llu", md.name,
                        ed.name, ed.hostOff, ed.hostSize, w.hostOff,
                        static_cast<unsigned long long>(size));
        }
        hostPos += size;
        hostMax = std::max(hostMax, size);
        if (md.isUnion) {
            w.minId = ed.id;
            w.maxId = ed.maxId == QDR_ID_SINGLE ? ed.id : ed.maxId;
            if (w.maxId < w.minId) {
                return Fail("meta %s entry %s: id range [%lld, %lld]", md.name, ed.name,
                            static_cast<long long>(w.minId), static_cast<long long>(w.maxId));
            }
        }
        if (!ParseDefault(w)) {
            return false;
        }
        m.e.push_back(std::move(w));
    }
    uint64_t total = md.isUnion ? hostMax : hostPos;
    if (total != md.hostSize) {
        return Fail("meta %s: declared host size %u, layout gives %llu", md.name, md.hostSize,
                    static_cast<unsigned long long>(total));
    }
    if (md.isUnion) {
        m.altsSorted = true;
        for (size_t i = 1; i < m.e.size(); ++i) {
            if (m.e[i - 1].maxId >= m.e[i].minId) {
                m.altsSorted = false;
            }
        }
    }
    return true;
}

bool Compiler::ParseDefault(EntryWork& w) {
    const QdrEntryDesc& ed = *w.d;
    if (ed.defaultValue == nullptr) {
        return true;
    }
    if (w.op == QDR_OP_STRUCT || w.op == QDR_OP_UNION) {
        return Fail("entry %s: default on a compound type", ed.name);
    }
    if (w.type == QDR_TYPE_STRING || w.type == QDR_TYPE_WSTRING) {
        size_t len = strlen(ed.defaultValue);
        if (len + 1 > ed.customSize) {
            return Fail("entry %s: default longer than the buffer", ed.name);
        }
        if (w.type == QDR_TYPE_STRING) {
            w.def.assign(ed.defaultValue, len + 1);
        } else {
            // Defaults of wide strings are ASCII texts.
            for (size_t i = 0; i <= len; ++i) {
                w.def.push_back(ed.defaultValue[i]);
                w.def.push_back('\0');
            }
        }
        return true;
    }
    const char* text = ed.defaultValue;
    char* end = nullptr;
    errno = 0;
    unsigned char bytes[8] = {};
    if (w.type == QDR_TYPE_FLOAT || w.type == QDR_TYPE_DOUBLE) {
        double v = strtod(text, &end);
        if (w.type == QDR_TYPE_FLOAT) {
            float f = static_cast<float>(v);
            memcpy(bytes, &f, 4);
        } else {
            memcpy(bytes, &v, 8);
        }
    } else if (w.type == QDR_TYPE_IP && strchr(text, '.') != nullptr) {
        unsigned a, b, c, d;
        char tail;
        if (sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 ||
            c > 255 || d > 255) {
            return Fail("entry %s: bad ip default %s", ed.name, text);
        }
        uint32_t v = (a << 24) | (b << 16) | (c << 8) | d;
        memcpy(bytes, &v, 4);
        end = const_cast<char*>(text + strlen(text));
    } else {
        long long v = strtoll(text, &end, 0);
        memcpy(bytes, &v, 8);  // little-endian host: the low bytes come first
    }
    if (end == text || *end != '\0' || errno != 0) {
        return Fail("entry %s: bad default %s", ed.name, text);
    }
    w.def.assign(reinterpret_cast<const char*>(bytes), w.unit);
    return true;
}

// Nominal network offsets: every entry at its largest encoded size.
bool Compiler::NetLayout(size_t mi) {
    MetaWork& m = m_metas[mi];
    if (m.state == 2) {
        return true;
    }
    if (m.state == 1) {
        return Fail("meta %s contains itself", m.d->name);
    }
    m.state = 1;
    uint64_t pos = 0;
    uint64_t max = 0;
    for (EntryWork& w : m.e) {
        uint64_t unitNet = 0;
        switch (w.op) {
            case QDR_OP_STRING:
            case QDR_OP_WSTRING:
                unitNet = w.siWidth + static_cast<uint64_t>(w.unit);
                break;
            case QDR_OP_STRUCT:
            case QDR_OP_UNION:
                if (!NetLayout(static_cast<size_t>(w.meta))) {
                    return false;
                }
                unitNet = m_metas[w.meta].netUnit;
                break;
            default:
                unitNet = w.unit;
                break;
        }
        uint64_t prefix =
            (w.op == QDR_OP_STRUCT || w.op == QDR_OP_UNION) && w.siKind == QDR_SI_PREFIX ? w.siWidth
                                                                                         : 0;
        uint64_t net = prefix + unitNet * w.d->count;
        if (m.d->isUnion) {
            w.netOff = static_cast<uint32_t>(prefix);
            max = std::max(max, net);
        } else {
            w.netOff = static_cast<uint32_t>(pos + prefix);
            pos += net;
        }
        w.netUnit = static_cast<uint32_t>(net);
        if (pos > 0xFFFFFFFFu || max > 0xFFFFFFFFu) {
            return Fail("meta %s: encoding too large", m.d->name);
        }
    }
    m.netUnit = static_cast<uint32_t>(m.d->isUnion ? max : pos);
    m.state = 2;
    return true;
}

bool Compiler::Resolve(size_t mi, const char* path, Resolved* r) {
    std::string_view rest(path);
    size_t cur = mi;
    bool firstStep = true;
    *r = Resolved{};
    while (true) {
        size_t dot = rest.find('.');
        std::string_view part = rest.substr(0, dot);
        const MetaWork& m = m_metas[cur];
        const EntryWork* found = nullptr;
        for (size_t i = 0; i < m.e.size(); ++i) {
            if (part == m.e[i].d->name) {
                found = &m.e[i];
                if (firstStep) {
                    r->first = i;
                }
            }
        }
        if (found == nullptr) {
            return Fail("meta %s: path %s does not name a member", m_metas[mi].d->name, path);
        }
        r->hostOff += found->hostOff;
        r->maxVersion = std::max(r->maxVersion, found->d->version);
        r->netOff += found->netOff;
        firstStep = false;
        if (dot == std::string_view::npos) {
            if (!IsInteger(found->type) || found->d->count != 1) {
                return Fail("meta %s: path %s is not an integer member", m_metas[mi].d->name, path);
            }
            r->width = static_cast<uint8_t>(found->unit);
            r->isSigned = IsSigned(found->type);
            return true;
        }
        if (found->meta < 0 || found->d->count != 1) {
            return Fail("meta %s: path %s goes through a non-struct", m_metas[mi].d->name, path);
        }
        cur = static_cast<size_t>(found->meta);
        rest = rest.substr(dot + 1);
    }
}

bool Compiler::Attributes(size_t mi) {
    MetaWork& m = m_metas[mi];
    for (size_t i = 0; i < m.e.size(); ++i) {
        EntryWork& w = m.e[i];
        const QdrEntryDesc& ed = *w.d;
        Resolved r;
        if (ed.refer != nullptr) {
            if (!Resolve(mi, ed.refer, &r)) {
                return false;
            }
            if (r.first >= i) {
                return Fail("meta %s entry %s: refer must name a preceding member", m.d->name,
                            ed.name);
            }
            w.referWidth = r.width;
            w.referSigned = r.isSigned;
            w.referHostOff = r.hostOff;
        }
        if (ed.select != nullptr) {
            if (!Resolve(mi, ed.select, &r)) {
                return false;
            }
            if (r.first >= i) {
                return Fail("meta %s entry %s: select must name a preceding member", m.d->name,
                            ed.name);
            }
            w.selectWidth = r.width;
            w.selectSigned = r.isSigned;
            w.selectHostOff = r.hostOff;
        }
        const char* siPath = ed.sizeinfo;
        if (siPath == nullptr && !m.d->isUnion && w.op == QDR_OP_STRUCT &&
            w.siKind == QDR_SI_NONE && m_metas[w.meta].d->sizeinfo != nullptr) {
            // The struct's own length member: placed inside the member.
            if (!Resolve(static_cast<size_t>(w.meta), m_metas[w.meta].d->sizeinfo, &r)) {
                return false;
            }
            w.siKind = QDR_SI_INSIDE;
            w.siWidth = r.width;
            w.siOff = r.netOff;
            w.siVersion = static_cast<uint32_t>(r.maxVersion);
        } else if (siPath != nullptr) {
            if (w.siKind == QDR_SI_PREFIX) {
                return Fail("meta %s entry %s: sizeinfo both prefix and member", m.d->name,
                            ed.name);
            }
            if (!Resolve(mi, siPath, &r)) {
                return false;
            }
            if (r.first == i) {
                w.siKind = QDR_SI_INSIDE;
                w.siOff = r.netOff - w.netOff;
            } else if (r.first < i && !m.d->isUnion) {
                w.siKind = QDR_SI_BEFORE;
                w.siOff = r.netOff;
            } else {
                return Fail(
                    "meta %s entry %s: sizeinfo must name a preceding member or one "
                    "inside the entry",
                    m.d->name, ed.name);
            }
            w.siWidth = r.width;
            w.siVersion = static_cast<uint32_t>(r.maxVersion);
        }
    }
    if (m.d->versionIndicator != nullptr) {
        Resolved r;
        if (!Resolve(mi, m.d->versionIndicator, &r)) {
            return false;
        }
        m.viWidth = r.width;
        m.viSigned = r.isSigned;
        m.viHostOff = r.hostOff;
        m.viNetOff = r.netOff;
    }
    m.viMin = m.d->versionIndicatorMin != 0 ? m.d->versionIndicatorMin : m.d->baseVersion;
    if (m.viMin < m.d->baseVersion || m.viMin > m.d->curVersion) {
        return Fail("meta %s: versionindicator minimum %d outside the versions", m.d->name,
                    m.viMin);
    }
    return true;
}

// A member whose struct can be converted as part of its parent: one element,
// no length to write or skip, never left out by version, no entry inside
// that places a length relative to the struct's own start.
bool Compiler::Inlinable(const EntryWork& w) const {
    if (w.op != QDR_OP_STRUCT || w.d->count != 1 || w.siKind != QDR_SI_NONE || w.d->version != 1 ||
        w.d->refer != nullptr) {
        return false;
    }
    for (const EntryWork& inner : m_metas[w.meta].e) {
        if (inner.siKind == QDR_SI_BEFORE) {
            return false;
        }
    }
    return true;
}

void Compiler::Flatten(size_t mi, uint32_t hostBase, int depth, std::vector<ProgItem>* out,
                       int* maxDepth) const {
    const MetaWork& m = m_metas[mi];
    for (size_t k = 0; k < m.e.size(); ++k) {
        const EntryWork& w = m.e[k];
        if (!m.d->isUnion && Inlinable(w)) {
            Flatten(static_cast<size_t>(w.meta), hostBase + w.hostOff, depth + 1, out, maxDepth);
            continue;
        }
        out->push_back(ProgItem{mi, k, hostBase, depth});
        *maxDepth = std::max(*maxDepth, depth);
    }
}

uint32_t Align8(uint64_t v) {
    return static_cast<uint32_t>((v + 7) & ~uint64_t{7});
}

class Strings {
public:
    explicit Strings(uint32_t base) : m_base(base) { m_data.push_back('\0'); }
    uint32_t Add(const char* s) {
        if (s == nullptr || s[0] == '\0') {
            return m_base;
        }
        return AddBytes(s, strlen(s) + 1);
    }
    uint32_t AddBytes(const char* p, size_t n) {
        uint32_t off = m_base + static_cast<uint32_t>(m_data.size());
        m_data.append(p, n);
        return off;
    }
    const std::string& Data() const { return m_data; }

private:
    uint32_t m_base;
    std::string m_data;
};

bool Compiler::Run(std::vector<uint8_t>* out) {
    if (m_d.name == nullptr || m_d.metas.empty()) {
        return Fail("library without name or metas");
    }
    for (const QdrMetaDesc& md : m_d.metas) {
        if (md.name == nullptr || md.name[0] == '\0') {
            return Fail("meta without name");
        }
        if (FindMeta(md.name) >= 0) {
            return Fail("meta %s twice", md.name);
        }
        MetaWork w;
        w.d = &md;
        m_metas.push_back(std::move(w));
    }
    for (size_t i = 0; i < m_metas.size(); ++i) {
        if (!Layout(i)) {
            return false;
        }
    }
    for (size_t i = 0; i < m_metas.size(); ++i) {
        if (!NetLayout(i)) {
            return false;
        }
    }
    for (size_t i = 0; i < m_metas.size(); ++i) {
        if (!Attributes(i)) {
            return false;
        }
    }
    std::vector<int> macroOf;  // group member table
    for (const QdrMacroGroupDesc& g : m_d.groups) {
        for (const char* name : g.members) {
            int found = -1;
            for (size_t k = 0; k < m_d.macros.size(); ++k) {
                if (strcmp(m_d.macros[k].name, name) == 0) {
                    found = static_cast<int>(k);
                }
            }
            if (found < 0) {
                return Fail("group %s: unknown macro %s", g.name, name);
            }
            macroOf.push_back(found);
        }
    }
    for (size_t a = 0; a < m_d.macros.size(); ++a) {
        for (size_t b = a + 1; b < m_d.macros.size(); ++b) {
            if (strcmp(m_d.macros[a].name, m_d.macros[b].name) == 0) {
                return Fail("macro %s twice", m_d.macros[a].name);
            }
        }
    }

    size_t entryCount = 0;
    for (const MetaWork& m : m_metas) {
        entryCount += m.e.size();
    }
    std::vector<std::vector<ProgItem>> progs(m_metas.size());
    std::vector<int> progDepth(m_metas.size(), 0);
    for (size_t i = 0; i < m_metas.size(); ++i) {
        Flatten(i, 0, 0, &progs[i], &progDepth[i]);
        entryCount += 2 * (progs[i].size() + 1);  // quick and general, with end marks
    }
    QdrLibHeader h{};
    h.magic = QDR_MAGIC;
    h.build = QDR_BUILD;
    h.platform = QDR_PLATFORM;
    h.version = m_d.version;
    h.metaCount = static_cast<uint32_t>(m_metas.size());
    h.entryCount = static_cast<uint32_t>(entryCount);
    h.macroCount = static_cast<uint32_t>(m_d.macros.size());
    h.groupCount = static_cast<uint32_t>(m_d.groups.size());
    h.metasOff = Align8(sizeof(QdrLibHeader));
    h.metaIndexOff = Align8(h.metasOff + uint64_t{h.metaCount} * sizeof(QdrMetaRec));
    h.entriesOff = Align8(h.metaIndexOff + uint64_t{h.metaCount} * 4);
    h.macrosOff = Align8(h.entriesOff + uint64_t{h.entryCount} * sizeof(QdrEntryRec));
    h.macroIndexOff = Align8(h.macrosOff + uint64_t{h.macroCount} * sizeof(QdrMacroRec));
    h.groupsOff = Align8(h.macroIndexOff + uint64_t{h.macroCount} * 4);
    h.groupMembersOff = Align8(h.groupsOff + uint64_t{h.groupCount} * sizeof(QdrGroupRec));
    h.stringsOff = Align8(h.groupMembersOff + uint64_t{macroOf.size()} * 4);

    Strings str(h.stringsOff);
    h.nameOff = str.Add(m_d.name);
    auto metaOff = [&](size_t i) {
        return static_cast<uint32_t>(h.metasOff + i * sizeof(QdrMetaRec));
    };
    auto Rec = [&](size_t mi, size_t k, uint32_t hostBase, int depth) {
        const EntryWork& w = m_metas[mi].e[k];
        QdrEntryRec e{};
        e.nameOff = str.Add(w.d->name);
        e.descOff = str.Add(w.d->desc);
        e.groupOff = str.Add(w.d->macrosGroup);
        e.op = w.op;
        e.type = w.type;
        e.referWidth = w.referWidth;
        e.referSigned = w.referSigned;
        e.selectWidth = w.selectWidth;
        e.selectSigned = w.selectSigned;
        e.siKind = w.siKind;
        e.siWidth = w.siWidth;
        e.version = w.d->version;
        e.index = static_cast<uint32_t>(k);
        e.hostOff = hostBase + w.hostOff;
        e.netOff = w.netOff;
        e.unit = w.unit;
        e.count = w.d->count;
        e.customSize = w.d->customSize;
        e.referHostOff = hostBase + w.referHostOff;
        e.selectHostOff = hostBase + w.selectHostOff;
        e.siOff = w.siOff;
        e.siVersion = w.siVersion;
        e.typeMeta = w.meta >= 0 ? metaOff(static_cast<size_t>(w.meta)) : 0;
        if (!w.def.empty()) {
            e.defOff = str.AddBytes(w.def.data(), w.def.size());
            e.defLen = static_cast<uint32_t>(w.def.size());
        }
        e.minId = w.minId;
        e.maxId = w.maxId;
        e.ownerMeta = metaOff(mi);
        e.depth = static_cast<uint8_t>(std::min(depth, 64));
        switch (w.op) {
            case QDR_OP_1:
            case QDR_OP_2:
            case QDR_OP_4:
            case QDR_OP_8:
                if (w.d->count == 1 && w.referWidth == 0) {
                    e.fast = static_cast<uint8_t>(QDR_FAST_1 + (w.op - QDR_OP_1));
                } else if (w.op == QDR_OP_1) {
                    e.fast = QDR_FAST_BYTES;
                }
                break;
            case QDR_OP_STRING:
                if (w.d->count == 1 && w.siWidth == 4) {
                    e.fast = QDR_FAST_STR4;
                }
                break;
            case QDR_OP_STRUCT:
                if (w.d->count == 1 && w.referWidth == 0) {
                    e.fast = QDR_FAST_STRUCT;
                }
                break;
            case QDR_OP_UNION:
                e.fast = QDR_FAST_UNION;
                break;
            default:
                break;
        }
        if (w.d->version != 1 && e.fast != QDR_FAST_SLOW) {
            e.fastInner = e.fast;
            e.fast = QDR_FAST_VERSIONED;
        }
        return e;
    };
    std::vector<QdrMetaRec> metas(m_metas.size());
    std::vector<QdrEntryRec> entries;
    entries.reserve(entryCount);
    for (size_t i = 0; i < m_metas.size(); ++i) {
        const MetaWork& m = m_metas[i];
        QdrMetaRec& r = metas[i];
        r.selfOff = static_cast<uint32_t>(h.metasOff + i * sizeof(QdrMetaRec));
        r.nameOff = str.Add(m.d->name);
        r.descOff = str.Add(m.d->desc);
        r.isUnion = m.d->isUnion;
        r.altsSorted = m.altsSorted;
        r.viWidth = m.viWidth;
        r.viSigned = m.viSigned;
        r.baseVersion = m.d->baseVersion;
        r.curVersion = m.d->curVersion;
        r.viMinVer = m.viMin;
        r.viHostOff = m.viHostOff;
        r.viNetOff = m.viNetOff;
        r.hostSize = m.d->hostSize;
        r.netUnitSize = m.netUnit;
        r.firstEntry = static_cast<uint32_t>(h.entriesOff + entries.size() * sizeof(QdrEntryRec));
        r.entryCount = static_cast<uint32_t>(m.e.size());
        for (size_t k = 0; k < m.e.size(); ++k) {
            entries.push_back(Rec(i, k, 0, 0));
        }
    }
    // The programs follow the described entries.
    for (size_t i = 0; i < m_metas.size(); ++i) {
        metas[i].progFirst =
            static_cast<uint32_t>(h.entriesOff + entries.size() * sizeof(QdrEntryRec));
        metas[i].progCount = static_cast<uint32_t>(progs[i].size());
        metas[i].progDepth = static_cast<uint32_t>(progDepth[i]);
        QdrEntryRec endMark{};
        endMark.fast = QDR_FAST_END;
        endMark.ownerMeta = metaOff(i);
        const size_t progStart = entries.size();
        for (const ProgItem& p : progs[i]) {
            entries.push_back(Rec(p.meta, p.k, p.hostBase, p.depth));
        }
        FuseSteps(&entries[progStart], entries.size() - progStart);
        entries.push_back(endMark);
        // The general-path copy, for host buffers shorter than the meta.
        metas[i].slowFirst =
            static_cast<uint32_t>(h.entriesOff + entries.size() * sizeof(QdrEntryRec));
        for (const ProgItem& p : progs[i]) {
            QdrEntryRec e = Rec(p.meta, p.k, p.hostBase, p.depth);
            e.fast = QDR_FAST_SLOW;
            e.fastInner = QDR_FAST_SLOW;
            entries.push_back(e);
        }
        entries.push_back(endMark);
    }
    std::vector<uint32_t> metaIndex(m_metas.size());
    for (size_t i = 0; i < metaIndex.size(); ++i) {
        metaIndex[i] = metas[i].selfOff;
    }
    std::sort(metaIndex.begin(), metaIndex.end(), [&](uint32_t a, uint32_t b) {
        size_t ia = (a - h.metasOff) / sizeof(QdrMetaRec);
        size_t ib = (b - h.metasOff) / sizeof(QdrMetaRec);
        return strcmp(m_metas[ia].d->name, m_metas[ib].d->name) < 0;
    });
    std::vector<QdrMacroRec> macros(m_d.macros.size());
    std::vector<uint32_t> macroIndex(m_d.macros.size());
    for (size_t i = 0; i < macros.size(); ++i) {
        macros[i].nameOff = str.Add(m_d.macros[i].name);
        macros[i].descOff = str.Add(m_d.macros[i].desc);
        macros[i].value = m_d.macros[i].value;
        macroIndex[i] = static_cast<uint32_t>(i);
    }
    std::sort(macroIndex.begin(), macroIndex.end(), [&](uint32_t a, uint32_t b) {
        return strcmp(m_d.macros[a].name, m_d.macros[b].name) < 0;
    });
    std::vector<QdrGroupRec> groups(m_d.groups.size());
    uint32_t member = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        groups[i].nameOff = str.Add(m_d.groups[i].name);
        groups[i].descOff = str.Add(m_d.groups[i].desc);
        groups[i].firstMember = member;
        groups[i].memberCount = static_cast<uint32_t>(m_d.groups[i].members.size());
        member += groups[i].memberCount;
    }
    h.stringsSize = static_cast<uint32_t>(str.Data().size());
    h.size = Align8(uint64_t{h.stringsOff} + h.stringsSize);

    out->assign(h.size, 0);
    uint8_t* b = out->data();
    memcpy(b, &h, sizeof(h));
    memcpy(b + h.metasOff, metas.data(), metas.size() * sizeof(QdrMetaRec));
    memcpy(b + h.metaIndexOff, metaIndex.data(), metaIndex.size() * 4);
    memcpy(b + h.entriesOff, entries.data(), entries.size() * sizeof(QdrEntryRec));
    if (!macros.empty()) {
        memcpy(b + h.macrosOff, macros.data(), macros.size() * sizeof(QdrMacroRec));
        memcpy(b + h.macroIndexOff, macroIndex.data(), macroIndex.size() * 4);
    }
    if (!groups.empty()) {
        memcpy(b + h.groupsOff, groups.data(), groups.size() * sizeof(QdrGroupRec));
    }
    for (size_t i = 0; i < macroOf.size(); ++i) {
        uint32_t v = static_cast<uint32_t>(macroOf[i]);
        memcpy(b + h.groupMembersOff + i * 4, &v, 4);
    }
    memcpy(b + h.stringsOff, str.Data().data(), str.Data().size());
    return true;
}

}  // namespace

int qdr_build_metalib(const QdrLibDesc& desc, void* buf, size_t cap, size_t* size, char* err,
                      size_t errSize) {
    if (err != nullptr && errSize > 0) {
        err[0] = '\0';
    }
    try {
        std::vector<uint8_t> block;
        Compiler c(desc, err, errSize);
        if (!c.Run(&block)) {
            return -1;
        }
        if (size != nullptr) {
            *size = block.size();
        }
        if (buf == nullptr) {
            return 0;
        }
        if (cap < block.size() || (reinterpret_cast<uintptr_t>(buf) & 7) != 0) {
            if (err != nullptr && errSize > 0) {
                snprintf(err, errSize, "buffer of %zu bytes (needs %zu, 8-byte aligned)", cap,
                         block.size());
            }
            return -1;
        }
        memcpy(buf, block.data(), block.size());
        return 0;
    } catch (...) {
        if (err != nullptr && errSize > 0) {
            snprintf(err, errSize, "out of memory");
        }
        return -1;
    }
}

size_t qdr_get_metalib_size(LPQDRMETALIB lib) {
    if (!QdrHeaderOk(lib)) {
        return 0;
    }
    return reinterpret_cast<const QdrLibHeader*>(lib)->size;
}
