// The metadata-driven codec: converts any host structure described by a
// compiled metadata library (qdr_metalib.h) into big-endian network bytes,
// back, and into text for diagnostic logs.
//
// Results are 0 or a negative code (QDR_ERR_*); qdr_error_string gives its
// text and qdr_get_error_detail the calling thread's detail of the last
// failure. Every operation empties the detail on entry. The operations are
// reentrant, allocate nothing and never read or write outside the buffers
// they are given, whatever the network bytes say.
#pragma once

#include <cstddef>
#include <cstdint>

struct tagQDRMetaLib;  // the compiled block; opaque
struct tagQDRMeta;     // one struct or union inside it; opaque
typedef const tagQDRMetaLib* LPQDRMETALIB;
typedef const tagQDRMeta* LPQDRMETA;

// A buffer and its length. On return of a conversion iBuff holds the number
// of bytes written (output) or used (input).
struct QDRDATA {
    char* pszBuff;
    int iBuff;
};
typedef QDRDATA* LPQDRDATA;

// Error codes: 0x82010000 plus n; the low 16 bits select the text.
constexpr int QDR_ERR_BASE = static_cast<int>(0x82010000u);
constexpr int QDR_ERR(int n) {
    return QDR_ERR_BASE + n;
}
constexpr int QDR_ERROR_INVALID_CUTOFF_VERSION = QDR_ERR(0x401);
constexpr int QDR_ERROR_NO_NETBUFF_SPACE = QDR_ERR(0x402);
constexpr int QDR_ERROR_INVALID_REFER_VALUE = QDR_ERR(0x403);
constexpr int QDR_ERROR_TOO_COMPLIEX_META = QDR_ERR(0x404);
constexpr int QDR_ERROR_STRING_LENGTH = QDR_ERR(0x406);
constexpr int QDR_ERROR_NO_HOSTBUFF_SPACE = QDR_ERR(0x407);
constexpr int QDR_ERROR_BUILD_VERSION_CONFLICT = QDR_ERR(0x459);
constexpr int QDR_ERROR_INVALID_PARAM = QDR_ERR(0x468);
constexpr int QDR_ERROR_INVALID_VERSION_INDICATOR = QDR_ERR(0x470);
constexpr int QDR_ERROR_SIZEINFO_OVERFLOW = QDR_ERR(0x479);

constexpr int QDR_ERROR_CODE(int code) {
    return code & 0xFFFF;
}

// Nesting limit of structures and unions inside one conversion.
constexpr int QDR_MAX_NESTING = 32;
// Size of the per-thread error detail, terminator included.
constexpr int QDR_ERROR_DETAIL_SIZE = 1024;

// Meta lookup by name through the library's sorted index. Null for a null
// argument or an unknown name; null with the thread's last error 0x459 when
// the library's header (magic, build, platform word) does not check out.
LPQDRMETA qdr_get_meta_by_name(LPQDRMETALIB lib, const char* name);
int qdr_get_meta_current_version(LPQDRMETA meta);  // -1 for null
int qdr_get_meta_base_version(LPQDRMETA meta);     // -1 for null
const char* qdr_get_meta_name(LPQDRMETA meta);     // "" for null
size_t qdr_get_meta_size(LPQDRMETA meta);          // host size; 0 for null
bool qdr_meta_is_union(LPQDRMETA meta);

// Library facts.
const char* qdr_get_metalib_name(LPQDRMETALIB lib);  // null on a bad header
int qdr_get_metalib_version(LPQDRMETALIB lib);       // -1 on a bad header
int qdr_get_meta_count(LPQDRMETALIB lib);
int qdr_get_macro_count(LPQDRMETALIB lib);
int qdr_get_macrosgroup_count(LPQDRMETALIB lib);
// Macro by name: 0 and *value set, or -1 when unknown. desc may be null.
int qdr_get_macro_value(LPQDRMETALIB lib, const char* name, int* value, const char** desc);
// Macro group by name: the number of macros in it, or -1 when unknown. When
// names is set, up to maxNames member names are stored in the group's order.
int qdr_get_macrosgroup(LPQDRMETALIB lib, const char* group, const char** names, int maxNames);

// Encode: host -> net. version 0 means the meta's current version. The meta
// must be a struct. On success net->iBuff is the encoded length and
// host->iBuff the host extent used: the meta's host size when the buffer
// holds it, else the end of the last host byte read. A meta with a
// versionindicator gets the cut-off version stored into the host's indicator
// field first. A host buffer shorter than the meta is allowed as long as
// every member that is actually converted lies inside it.
int qdr_hton(LPQDRMETA meta, LPQDRDATA net, LPQDRDATA host, int version);

// Decode: net -> host. On success host->iBuff is the host extent (as for
// qdr_hton) and net->iBuff the network bytes consumed. A union whose selector
// names no alternative leaves its host area as it was.
int qdr_ntoh(LPQDRMETA meta, LPQDRDATA host, LPQDRDATA net, int version);

// Text form of a host structure, terminated; out->iBuff becomes the text
// length (without the terminator).
int qdr_sprintf(LPQDRMETA meta, LPQDRDATA out, LPQDRDATA host, int version);

// Decode as qdr_ntoh, except for one byte-array member: entry number
// `entry` (qdr_get_entry_index) of meta `owner`, of the same library. Its
// count and bytes are checked as usual, but where it first occurs its bytes
// are not copied: that host area is left as it was and *view receives where
// they lie in net (valid while net is); any later occurrence is copied. Saves
// the copy of a large opaque block that the caller reads in place. *view is
// {null, 0} when the member was not decoded this way: not reached, not a
// byte array, a host buffer shorter than the meta (every member is then
// copied), or a failure. Results and lengths are those of qdr_ntoh.
int qdr_ntoh_view(LPQDRMETA meta, LPQDRDATA host, LPQDRDATA net, int version, LPQDRMETA owner,
                  int entry, LPQDRDATA view);
// The position of the entry `name` among the meta's entries, -1 when none.
int qdr_get_entry_index(LPQDRMETA meta, const char* name);

// Text of a code: "没有错误" for values >= 0, the table text for a low half
// in 0x400..0x480, "未知错误" otherwise. Texts are UTF-8.
const char* qdr_error_string(int code);

// The calling thread's error detail (never null; empty after a success).
const char* qdr_get_error_detail();
