// Text form of a described host structure (qdr_sprintf), for diagnostic logs.
// Same iterative walk as the codec: an explicit stack, no recursion.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codec/qdr_block.h"
#include "codec/qdr_error.h"
#include "codec/qdr_internal.h"
#include "codec/qdr_net.h"
#include "platform/utf.h"

using qdr_internal::ClearDetail;
using qdr_internal::CutoffVersion;
using qdr_internal::LoadHost;
using qdr_internal::SelectAlternative;
using qdr_internal::SetDetail;

namespace {

constexpr int kIndent = 4;
constexpr char kSpaces[] =
    "                                                                                "
    "                                                                                ";
static_assert(sizeof(kSpaces) > kIndent * (QDR_MAX_NESTING + 1));

struct Out {
    char* buf;
    size_t cap;  // with the terminator
    size_t len;
    bool full;
};

void Put(Out& o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Put(Out& o, const char* fmt, ...) {
    if (o.full) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(o.buf + o.len, o.cap - o.len, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= o.cap - o.len) {
        o.buf[o.len] = '\0';  // drop the cut piece
        o.full = true;
        return;
    }
    o.len += static_cast<size_t>(n);
}

void PutUtf8(Out& o, uint32_t cp) {
    char b[5] = {};
    QvEncodeUtf8(cp, b);
    Put(o, "%s", b);
}

template <typename T>
T Load(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof(T));
    return v;
}

void PutValue(Out& o, const QdrEntryRec* e, const uint8_t* p) {
    switch (e->type) {
        case QDR_TYPE_CHAR:
            Put(o, "%d", Load<int8_t>(p));
            break;
        case QDR_TYPE_UCHAR:
        case QDR_TYPE_VOID:
            Put(o, "%u", Load<uint8_t>(p));
            break;
        case QDR_TYPE_SMALLINT:
            Put(o, "%d", Load<int16_t>(p));
            break;
        case QDR_TYPE_SMALLUINT:
        case QDR_TYPE_WCHAR:
            Put(o, "%u", Load<uint16_t>(p));
            break;
        case QDR_TYPE_INT:
        case QDR_TYPE_MONEY:
            Put(o, "%d", Load<int32_t>(p));
            break;
        case QDR_TYPE_UINT:
            Put(o, "%u", Load<uint32_t>(p));
            break;
        case QDR_TYPE_BIGINT:
            Put(o, "%lld", static_cast<long long>(Load<int64_t>(p)));
            break;
        case QDR_TYPE_BIGUINT:
            Put(o, "%llu", static_cast<unsigned long long>(Load<uint64_t>(p)));
            break;
        case QDR_TYPE_FLOAT:
            Put(o, "%f", static_cast<double>(Load<float>(p)));
            break;
        case QDR_TYPE_DOUBLE:
            Put(o, "%f", Load<double>(p));
            break;
        case QDR_TYPE_IP: {
            uint32_t v = Load<uint32_t>(p);
            Put(o, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
            break;
        }
        case QDR_TYPE_DATE:
            Put(o, "%4d-%02d-%02d", Load<uint16_t>(p), p[2], p[3]);
            break;
        case QDR_TYPE_TIME:
            Put(o, "%3d:%02d:%02d", Load<int16_t>(p), p[2], p[3]);
            break;
        case QDR_TYPE_DATETIME:
            Put(o, "%4d-%02d-%02d %02d:%02d:%02d", Load<uint16_t>(p), p[2], p[3],
                Load<int16_t>(p + 4), p[6], p[7]);
            break;
        case QDR_TYPE_STRING: {
            const void* nul = memchr(p, 0, e->unit);
            size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p)
                                      : e->unit;
            Put(o, "%.*s", static_cast<int>(n), reinterpret_cast<const char*>(p));
            break;
        }
        case QDR_TYPE_WSTRING: {
            for (uint32_t i = 0; i < e->customSize; ++i) {
                uint32_t u = Load<uint16_t>(p + 2 * i);
                if (u == 0) {
                    break;
                }
                if (QvIsSurrogate(u)) {
                    int32_t pair = i + 1 < e->customSize
                                       ? QvDecodeSurrogatePair(u, Load<uint16_t>(p + 2 * (i + 1)))
                                       : -1;
                    if (pair >= 0) {
                        u = static_cast<uint32_t>(pair);
                        ++i;
                    } else {
                        u = 0xFFFD;  // lone surrogate
                    }
                }
                PutUtf8(o, u);
            }
            break;
        }
        default:
            break;
    }
}

struct Frame {
    const QdrEntryRec* cur;
    const QdrEntryRec* end;
    const QdrMetaRec* meta;
    size_t host;
    uint32_t elem;
    uint32_t elemCount;
};

int HostShort(const uint8_t* lib, const QdrEntryRec* e, const QdrMetaRec* m) {
    SetDetail(__LINE__, "; input data is not enough, entry<%s>, meta<%s>", QdrStr(lib, e->nameOff),
              QdrStr(lib, m->nameOff));
    return QDR_ERROR_NO_HOSTBUFF_SPACE;
}

inline bool Fits(size_t off, size_t n, size_t len) {
    return off <= len && n <= len - off;
}

int Print(const uint8_t* lib, const QdrMetaRec* top, const uint8_t* host, size_t hostLen,
          int cutoff, Out& o) {
    Frame stack[QDR_MAX_NESTING];
    int sp = 1;
    const QdrEntryRec* first = QdrAt<QdrEntryRec>(lib, top->firstEntry);
    stack[0] = Frame{first, first + top->entryCount, top, 0, 0, 1};
    Put(o, "[%s version=\"%d\"]:\n", QdrStr(lib, top->nameOff), cutoff);
    while (!o.full) {
        Frame& f = stack[sp - 1];
        if (f.cur == f.end) {
            if (sp == 1) {
                return 0;
            }
            Frame& p = stack[sp - 2];
            if (++f.elem < f.elemCount) {
                f.host += p.cur->unit;
                f.cur = QdrAt<QdrEntryRec>(lib, f.meta->firstEntry);
                Put(o, "%.*s%s[%u][%s]\n", kIndent * (sp - 1), kSpaces, QdrStr(lib, p.cur->nameOff),
                    f.elem, QdrStr(lib, f.meta->nameOff));
                continue;
            }
            --sp;
            ++p.cur;
            continue;
        }
        const QdrEntryRec* e = f.cur;
        if (e->version > cutoff) {
            ++f.cur;
            continue;
        }
        const int indent = kIndent * sp;
        const char* name = QdrStr(lib, e->nameOff);
        uint32_t count = e->count;
        if (e->referWidth != 0) {
            size_t off = f.host + e->referHostOff;
            if (!Fits(off, e->referWidth, hostLen)) {
                return HostShort(lib, e, f.meta);
            }
            const int64_t v = LoadHost(host + off, e->referWidth, e->referSigned);
            if (v < 0 || v > static_cast<int64_t>(e->count)) {
                SetDetail(__LINE__,
                          "; invalid refer value: expect refer_value<%d> in [0, array_count<%d>] "
                          "about entry<%s> of meta<%s>",
                          static_cast<int>(v), static_cast<int>(e->count), name,
                          QdrStr(lib, f.meta->nameOff));
                return QDR_ERROR_INVALID_REFER_VALUE;
            }
            count = static_cast<uint32_t>(v);
        }
        const size_t hp = f.host + e->hostOff;
        if (e->op == QDR_OP_STRUCT || e->op == QDR_OP_UNION) {
            const QdrMetaRec* m = QdrAt<QdrMetaRec>(lib, e->typeMeta);
            if (count == 0) {
                ++f.cur;
                continue;
            }
            if (sp == QDR_MAX_NESTING) {
                SetDetail(__LINE__,
                          "; meta<%s> is too complex, contains more than %d layers of children",
                          QdrStr(lib, top->nameOff), QDR_MAX_NESTING);
                return QDR_ERROR_TOO_COMPLIEX_META;
            }
            if (e->count > 1) {
                Put(o, "%.*s%s[%u][%s]\n", indent, kSpaces, name, 0u, QdrStr(lib, m->nameOff));
            } else {
                Put(o, "%.*s%s[%s]\n", indent, kSpaces, name, QdrStr(lib, m->nameOff));
            }
            if (e->op == QDR_OP_STRUCT) {
                const QdrEntryRec* me = QdrAt<QdrEntryRec>(lib, m->firstEntry);
                stack[sp++] = Frame{me, me + m->entryCount, m, hp, 0, count};
                continue;
            }
            size_t so = f.host + e->selectHostOff;
            if (!Fits(so, e->selectWidth, hostLen)) {
                return HostShort(lib, e, f.meta);
            }
            const QdrEntryRec* alt =
                SelectAlternative(lib, m, LoadHost(host + so, e->selectWidth, e->selectSigned));
            if (alt == nullptr || alt->version > cutoff) {
                ++f.cur;
                continue;
            }
            stack[sp++] = Frame{alt, alt + 1, m, hp, 0, 1};
            continue;
        }
        if (!Fits(hp, static_cast<size_t>(count) * e->unit, hostLen)) {
            return HostShort(lib, e, f.meta);
        }
        for (uint32_t i = 0; i < count && !o.full; ++i) {
            if (e->count > 1) {
                Put(o, "%.*s%s%s[%u]=", indent, kSpaces, "", name, i);
            } else {
                Put(o, "%.*s%s=", indent, kSpaces, name);
            }
            PutValue(o, e, host + hp + static_cast<size_t>(i) * e->unit);
            Put(o, "\n");
        }
        ++f.cur;
    }
    return 0;
}

}  // namespace

int qdr_sprintf(LPQDRMETA a_pstMeta, LPQDRDATA a_pstOut, LPQDRDATA a_pstHost, int a_iVersion) {
    ClearDetail();
    const auto* meta = reinterpret_cast<const QdrMetaRec*>(a_pstMeta);
    if (meta == nullptr || meta->isUnion || a_pstOut == nullptr || a_pstHost == nullptr) {
        SetDetail(__LINE__,
                  "; invalid parameters: a_pstMeta<%p>==NULL or a_pstOut<%p>==NULL or "
                  "a_pstHost<%p>==NULL",
                  static_cast<const void*>(a_pstMeta), static_cast<void*>(a_pstOut),
                  static_cast<void*>(a_pstHost));
        if (a_pstOut != nullptr) {
            a_pstOut->iBuff = 0;
        }
        return QDR_ERROR_INVALID_PARAM;
    }
    if (a_pstOut->pszBuff == nullptr || a_pstOut->iBuff <= 0 || a_pstHost->pszBuff == nullptr ||
        a_pstHost->iBuff <= 0) {
        SetDetail(__LINE__,
                  "; invalid parameters: a_pstOut->pszBuff<%p>==NULL or a_pstOut->iBuff<%u> <= 0 "
                  "or a_pstHost->pszBuff<%p>==NULL or a_pstHost->iBuff<%u> <= 0",
                  static_cast<void*>(a_pstOut->pszBuff), static_cast<unsigned>(a_pstOut->iBuff),
                  static_cast<void*>(a_pstHost->pszBuff), static_cast<unsigned>(a_pstHost->iBuff));
        a_pstOut->iBuff = 0;
        return QDR_ERROR_INVALID_PARAM;
    }
    const uint8_t* lib = QdrLibOf(meta);
    int version = CutoffVersion(meta, a_iVersion);
    if (version < meta->baseVersion) {
        SetDetail(__LINE__,
                  "; invalid parameter: expect a_iCutOffVersion<%d> NOT less than "
                  "baseVersion<%d> of meta<%s>",
                  version, meta->baseVersion, QdrStr(lib, meta->nameOff));
        a_pstOut->iBuff = 0;
        return QDR_ERROR_INVALID_CUTOFF_VERSION;
    }
    Out o{a_pstOut->pszBuff, static_cast<size_t>(a_pstOut->iBuff), 0, false};
    o.buf[0] = '\0';
    int rc = Print(lib, meta, reinterpret_cast<const uint8_t*>(a_pstHost->pszBuff),
                   static_cast<size_t>(a_pstHost->iBuff), version, o);
    if (rc == 0 && o.full) {
        SetDetail(__LINE__, "; output buffer NOT enough: out_start<%p> out_size<%d>",
                  static_cast<void*>(a_pstOut->pszBuff), a_pstOut->iBuff);
        rc = QDR_ERROR_NO_NETBUFF_SPACE;
    }
    a_pstOut->iBuff = static_cast<int>(o.len);
    return rc;
}
