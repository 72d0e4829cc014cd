/*
 * Works on null-terminated UTF-16 text unit by unit and converts between UTF-8 and UTF-16.
 * Comparisons and searches that ignore case lower one unit from each side at a time, through a
 * range check for ASCII and a binary search in a constant table for the rest. Both number parsers
 * share one template, and so do both substring searches. The four conversions run one loop that is
 * handed a decoder and an appender, with a flag choosing between failing and substituting. Nothing
 * here keeps mutable state, so the functions can be called in any order.
 */
#include "platform/wstring.h"

#include <climits>
#include <cstring>

#include "platform/utf.h"

QV_PLATFORM_BEGIN

namespace {

// Simple (one unit to one unit) case mapping of the BMP, as runs of code
// points that map by the same delta; stride 2 covers the alternating
// upper/lower pairs of the Latin, Greek and Cyrillic extensions. Generated
// from the Unicode 14 character database; runs do not overlap.
struct CaseRun {
    uint16_t first;
    // Inclusive, so a run for a single code point has first equal to last.
    uint16_t last;
    // Wider than 16 bits because some deltas do not fit int16_t: 0x13A0 + 38864 gives 0xAB70.
    int32_t delta;
    // Must not be 0, since MapCase takes a remainder by it.
    uint8_t stride;
};

// Rows must stay in ascending order without overlap, because MapCase binary-searches on last. A
// row out of place would make other letters silently lose their mapping.
constexpr CaseRun kToLower[] = {
    {0x0041, 0x005A, 32, 1},     {0x00C0, 0x00D6, 32, 1},     {0x00D8, 0x00DE, 32, 1},
    {0x0100, 0x012E, 1, 2},      {0x0132, 0x0136, 1, 2},      {0x0139, 0x0147, 1, 2},
    {0x014A, 0x0176, 1, 2},      {0x0178, 0x0178, -121, 1},   {0x0179, 0x017D, 1, 2},
    {0x0181, 0x0181, 210, 1},    {0x0182, 0x0184, 1, 2},      {0x0186, 0x0186, 206, 1},
    {0x0187, 0x0187, 1, 1},      {0x0189, 0x018A, 205, 1},    {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 79, 1},     {0x018F, 0x018F, 202, 1},    {0x0190, 0x0190, 203, 1},
    {0x0191, 0x0191, 1, 1},      {0x0193, 0x0193, 205, 1},    {0x0194, 0x0194, 207, 1},
    {0x0196, 0x0196, 211, 1},    {0x0197, 0x0197, 209, 1},    {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 211, 1},    {0x019D, 0x019D, 213, 1},    {0x019F, 0x019F, 214, 1},
    {0x01A0, 0x01A4, 1, 2},      {0x01A6, 0x01A6, 218, 1},    {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 218, 1},    {0x01AC, 0x01AC, 1, 1},      {0x01AE, 0x01AE, 218, 1},
    {0x01AF, 0x01AF, 1, 1},      {0x01B1, 0x01B2, 217, 1},    {0x01B3, 0x01B5, 1, 2},
    {0x01B7, 0x01B7, 219, 1},    {0x01B8, 0x01B8, 1, 1},      {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 2, 1},      {0x01C5, 0x01C5, 1, 1},      {0x01C7, 0x01C7, 2, 1},
    {0x01C8, 0x01C8, 1, 1},      {0x01CA, 0x01CA, 2, 1},      {0x01CB, 0x01DB, 1, 2},
    {0x01DE, 0x01EE, 1, 2},      {0x01F1, 0x01F1, 2, 1},      {0x01F2, 0x01F4, 1, 2},
    {0x01F6, 0x01F6, -97, 1},    {0x01F7, 0x01F7, -56, 1},    {0x01F8, 0x021E, 1, 2},
    {0x0220, 0x0220, -130, 1},   {0x0222, 0x0232, 1, 2},      {0x023A, 0x023A, 10795, 1},
    {0x023B, 0x023B, 1, 1},      {0x023D, 0x023D, -163, 1},   {0x023E, 0x023E, 10792, 1},
    {0x0241, 0x0241, 1, 1},      {0x0243, 0x0243, -195, 1},   {0x0244, 0x0244, 69, 1},
    {0x0245, 0x0245, 71, 1},     {0x0246, 0x024E, 1, 2},      {0x0370, 0x0372, 1, 2},
    {0x0376, 0x0376, 1, 1},      {0x037F, 0x037F, 116, 1},    {0x0386, 0x0386, 38, 1},
    {0x0388, 0x038A, 37, 1},     {0x038C, 0x038C, 64, 1},     {0x038E, 0x038F, 63, 1},
    {0x0391, 0x03A1, 32, 1},     {0x03A3, 0x03AB, 32, 1},     {0x03CF, 0x03CF, 8, 1},
    {0x03D8, 0x03EE, 1, 2},      {0x03F4, 0x03F4, -60, 1},    {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, -7, 1},     {0x03FA, 0x03FA, 1, 1},      {0x03FD, 0x03FF, -130, 1},
    {0x0400, 0x040F, 80, 1},     {0x0410, 0x042F, 32, 1},     {0x0460, 0x0480, 1, 2},
    {0x048A, 0x04BE, 1, 2},      {0x04C0, 0x04C0, 15, 1},     {0x04C1, 0x04CD, 1, 2},
    {0x04D0, 0x052E, 1, 2},      {0x0531, 0x0556, 48, 1},     {0x10A0, 0x10C5, 7264, 1},
    {0x10C7, 0x10C7, 7264, 1},   {0x10CD, 0x10CD, 7264, 1},   {0x13A0, 0x13EF, 38864, 1},
    {0x13F0, 0x13F5, 8, 1},      {0x1C90, 0x1CBA, -3008, 1},  {0x1CBD, 0x1CBF, -3008, 1},
    {0x1E00, 0x1E94, 1, 2},      {0x1E9E, 0x1E9E, -7615, 1},  {0x1EA0, 0x1EFE, 1, 2},
    {0x1F08, 0x1F0F, -8, 1},     {0x1F18, 0x1F1D, -8, 1},     {0x1F28, 0x1F2F, -8, 1},
    {0x1F38, 0x1F3F, -8, 1},     {0x1F48, 0x1F4D, -8, 1},     {0x1F59, 0x1F5F, -8, 2},
    {0x1F68, 0x1F6F, -8, 1},     {0x1F88, 0x1F8F, -8, 1},     {0x1F98, 0x1F9F, -8, 1},
    {0x1FA8, 0x1FAF, -8, 1},     {0x1FB8, 0x1FB9, -8, 1},     {0x1FBA, 0x1FBB, -74, 1},
    {0x1FBC, 0x1FBC, -9, 1},     {0x1FC8, 0x1FCB, -86, 1},    {0x1FCC, 0x1FCC, -9, 1},
    {0x1FD8, 0x1FD9, -8, 1},     {0x1FDA, 0x1FDB, -100, 1},   {0x1FE8, 0x1FE9, -8, 1},
    {0x1FEA, 0x1FEB, -112, 1},   {0x1FEC, 0x1FEC, -7, 1},     {0x1FF8, 0x1FF9, -128, 1},
    {0x1FFA, 0x1FFB, -126, 1},   {0x1FFC, 0x1FFC, -9, 1},     {0x2126, 0x2126, -7517, 1},
    {0x212A, 0x212A, -8383, 1},  {0x212B, 0x212B, -8262, 1},  {0x2132, 0x2132, 28, 1},
    {0x2160, 0x216F, 16, 1},     {0x2183, 0x2183, 1, 1},      {0x24B6, 0x24CF, 26, 1},
    {0x2C00, 0x2C2F, 48, 1},     {0x2C60, 0x2C60, 1, 1},      {0x2C62, 0x2C62, -10743, 1},
    {0x2C63, 0x2C63, -3814, 1},  {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2},
    {0x2C6D, 0x2C6D, -10780, 1}, {0x2C6E, 0x2C6E, -10749, 1}, {0x2C6F, 0x2C6F, -10783, 1},
    {0x2C70, 0x2C70, -10782, 1}, {0x2C72, 0x2C72, 1, 1},      {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, -10815, 1}, {0x2C80, 0x2CE2, 1, 2},      {0x2CEB, 0x2CED, 1, 2},
    {0x2CF2, 0x2CF2, 1, 1},      {0xA640, 0xA66C, 1, 2},      {0xA680, 0xA69A, 1, 2},
    {0xA722, 0xA72E, 1, 2},      {0xA732, 0xA76E, 1, 2},      {0xA779, 0xA77B, 1, 2},
    {0xA77D, 0xA77D, -35332, 1}, {0xA77E, 0xA786, 1, 2},      {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, -42280, 1}, {0xA790, 0xA792, 1, 2},      {0xA796, 0xA7A8, 1, 2},
    {0xA7AA, 0xA7AA, -42308, 1}, {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1},
    {0xA7AD, 0xA7AD, -42305, 1}, {0xA7AE, 0xA7AE, -42308, 1}, {0xA7B0, 0xA7B0, -42258, 1},
    {0xA7B1, 0xA7B1, -42282, 1}, {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1},
    {0xA7B4, 0xA7C2, 1, 2},      {0xA7C4, 0xA7C4, -48, 1},    {0xA7C5, 0xA7C5, -42307, 1},
    {0xA7C6, 0xA7C6, -35384, 1}, {0xA7C7, 0xA7C9, 1, 2},      {0xA7D0, 0xA7D0, 1, 1},
    {0xA7D6, 0xA7D8, 1, 2},      {0xA7F5, 0xA7F5, 1, 1},      {0xFF21, 0xFF3A, 32, 1},
};

// Finds the first run whose last is not below c, then checks that c really belongs to it. The
// table size comes from the array type, so adding rows needs no other change.
template <size_t N>
WCHAR MapCase(const CaseRun (&table)[N], WCHAR c) {
    if (c < 0x80) {
        return c;  // callers handle ASCII before the search
    }
    size_t lo = 0, hi = N;
    // Invariant: runs before lo end below c, and runs from hi on end at or after c. The loop stops
    // when the two meet.
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (table[mid].last < c) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // lo equals N when c lies beyond the last run. The first test rejects gaps between runs, and
    // the remainder rejects the units a stride skips: 0x0100 is at offset 0 and becomes 0x0101,
    // while 0x0101 is at offset 1 and stays as it is.
    if (lo < N && table[lo].first <= c && (c - table[lo].first) % table[lo].stride == 0) {
        return static_cast<WCHAR>(c + table[lo].delta);
    }
    return c;
}

const WCHAR kEmpty[1] = {0};

// Lets the comparison and copy loops read a terminator at once for a null argument, so they need
// no null branch of their own.
inline LPCWSTR OrEmpty(LPCWSTR s) {
    return s ? s : kEmpty;
}

// The range covers tab, line feed, vertical tab, form feed and carriage return, which are
// consecutive codes. Other Unicode spaces do not count as blank.
inline bool IsBlankW(WCHAR c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Parses up to the first non-digit and ignores what follows. T must be signed and minValue one
// further from zero than maxValue, as the accumulation below relies on it.
template <typename T>
T ParseDecimal(LPCWSTR s, T minValue, T maxValue) {
    if (!s) {
        return 0;
    }
    while (IsBlankW(*s)) {
        ++s;
    }
    bool negative = false;
    // One sign at most is consumed. A second one is not a digit, so "--5" gives 0.
    if (*s == u'-' || *s == u'+') {
        negative = *s == u'-';
        ++s;
    }
    // Accumulate as a negative number so that the minimum is reachable.
    T value = 0;
    for (; *s >= u'0' && *s <= u'9'; ++s) {
        T digit = static_cast<T>(*s - u'0');
        // Tests before multiplying, because signed overflow is undefined. For int with value
        // -214748364, digit 8 gives the limit -214748364 and passes, reaching -2147483648; digit 9
        // gives -214748363 and saturates.
        if (value < (minValue + digit) / 10) {
            return negative ? minValue : maxValue;  // saturates like the C library
        }
        value = value * 10 - digit;
    }
    if (negative) {
        return value;
    }
    // The minimum has no positive counterpart, so "2147483648" read as int ends here and becomes
    // 2147483647 instead of being negated.
    return value == minValue ? maxValue : -value;
}

}  // namespace

// ASCII is settled without the table, which keeps the common case cheap. Surrogate units match no
// run and come back unchanged, so letters outside the BMP keep their case.
WCHAR QvToLowerW(WCHAR c) {
    if (c < 0x80) {
        return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c;
    }
    return MapCase(kToLower, c);
}

int lstrlenW(LPCWSTR s) {
    if (!s) {
        return 0;
    }
    size_t n = 0;
    while (s[n]) {
        ++n;
    }
    // The count is kept in size_t and clamped, so a huge string cannot turn into a negative
    // length.
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    // Testing *a alone is enough: if b ends first, the units differ and the loop stops there.
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // Units are 16 bits wide, so the int difference cannot overflow. When a is a proper prefix of
    // b, its 0 minus b's next unit is negative.
    return static_cast<int>(*a) - static_cast<int>(*b);
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (;; ++a, ++b) {
        // The order is that of the lowered units, so "_" (0x5F) sorts before "A", which is
        // compared as 0x61.
        WCHAR ca = QvToLowerW(*a), cb = QvToLowerW(*b);
        if (ca != cb || !ca) {
            return static_cast<int>(ca) - static_cast<int>(cb);
        }
    }
}

int _wcsnicmp(LPCWSTR a, LPCWSTR b, size_t count) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (size_t i = 0; i < count; ++i) {
        WCHAR ca = QvToLowerW(a[i]), cb = QvToLowerW(b[i]);
        // Equal units that are both 0 mean both strings ended, so nothing past a terminator is
        // read even when count is larger.
        if (ca != cb || !ca) {
            return static_cast<int>(ca) - static_cast<int>(cb);
        }
    }
    return 0;
}

LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int dstChars) {
    if (!dst || dstChars <= 0) {
        return nullptr;
    }
    src = OrEmpty(src);
    int i = 0;
    // Keeps one unit back for the terminator: with dstChars 4, "hello" becomes "hel". The limit
    // counts units, not code points, and truncation is not reported to the caller.
    for (; i < dstChars - 1 && src[i]; ++i) {
        dst[i] = src[i];
    }
    dst[i] = 0;
    return dst;
}

LPCWSTR StrChrW(LPCWSTR s, WCHAR c) {
    if (!s || !c) {
        return nullptr;
    }
    for (; *s; ++s) {
        if (*s == c) {
            return s;
        }
    }
    return nullptr;
}

// Scans forward and remembers the latest match, so the string is walked once and its length need
// not be known.
LPCWSTR StrRChrW(LPCWSTR s, LPCWSTR end, WCHAR c) {
    if (!s || !c) {
        return nullptr;
    }
    LPCWSTR found = nullptr;
    // The unit at s is read before s is compared with end, so end must point to a readable unit,
    // such as one inside the string or its terminator.
    for (; *s && (!end || s < end); ++s) {
        if (*s == c) {
            found = s;
        }
    }
    return found;
}

namespace {
// Tries each start position in turn. The case choice is a template argument, so it is fixed at
// compile time for each caller.
template <bool kIgnoreCase>
LPCWSTR Search(LPCWSTR haystack, LPCWSTR needle) {
    if (!haystack || !needle) {
        return nullptr;
    }
    // An empty needle matches at the start, even in an empty haystack, which the loop below would
    // never enter.
    if (!*needle) {
        return haystack;
    }
    for (; *haystack; ++haystack) {
        size_t i = 0;
        for (; needle[i] && haystack[i]; ++i) {
            WCHAR h = haystack[i], n = needle[i];
            if (kIgnoreCase ? QvToLowerW(h) != QvToLowerW(n) : h != n) {
                break;
            }
        }
        // Reaching the needle's terminator means all its units matched. This test must come before
        // the haystack one, because a match at the very end leaves both at their terminators.
        if (!needle[i]) {
            return haystack;
        }
        if (!haystack[i]) {
            return nullptr;  // the rest of the haystack is shorter than the needle
        }
    }
    return nullptr;
}
}  // namespace

LPCWSTR StrStrW(LPCWSTR haystack, LPCWSTR needle) {
    return Search<false>(haystack, needle);
}

LPCWSTR StrStrIW(LPCWSTR haystack, LPCWSTR needle) {
    return Search<true>(haystack, needle);
}

int _wtoi(LPCWSTR s) {
    return ParseDecimal<int>(s, INT_MIN, INT_MAX);
}

long long _wtoi64(LPCWSTR s) {
    return ParseDecimal<long long>(s, LLONG_MIN, LLONG_MAX);
}

BOOL QvCopyTextW(LPWSTR dst, int dstChars, LPCWSTR src) {
    if (!dst || !src || dstChars <= 0) {
        return FALSE;
    }
    int n = 0;
    // Measures before writing, so a text that does not fit leaves dst untouched. At most dstChars
    // units of src are read: "abc" fits in 4, but with 3 the count reaches the limit and the copy
    // is refused.
    while (n < dstChars && src[n]) {
        ++n;
    }
    if (n >= dstChars) {
        return FALSE;  // no room for the terminator
    }
    for (int i = 0; i < n; ++i) {
        dst[i] = src[i];
    }
    dst[n] = 0;
    return TRUE;
}

BOOL QvCopyTextA(LPSTR dst, int dstBytes, LPCSTR src) {
    if (!dst || !src || dstBytes <= 0) {
        return FALSE;
    }
    // The bounded length stops at dstBytes, so a longer src is not scanned to its end.
    size_t n = strnlen(src, static_cast<size_t>(dstBytes));
    if (n >= static_cast<size_t>(dstBytes)) {
        return FALSE;
    }
    memcpy(dst, src, n + 1);  // n + 1 <= dstBytes, checked above
    return TRUE;
}

// ---- UTF-8 / UTF-16 ----

int32_t QvDecodeUtf8(std::string_view in, size_t i, size_t* len) {
    // char may be signed; without the cast, bytes from 0x80 up would become negative and fail the
    // range checks.
    auto b = [&](size_t k) { return static_cast<uint8_t>(in[k]); };
    uint8_t c = b(i);
    *len = 1;
    if (c < 0x80) {
        return c;
    }
    int need;
    int32_t cp;
    int32_t minimum;
    // C0 and C1 could only start overlong forms, so they fall to the last branch together with
    // stray continuation bytes and F5 to FF. Those consume one byte.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1, cp = c & 0x1F, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, cp = c & 0x0F, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3, cp = c & 0x07, minimum = 0x10000;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        // The size test comes first, so the end of the input is not overrun. For E2 82 41 the
        // failure is at k = 2: two bytes are consumed, and 41 is decoded afresh on the next call.
        if (i + k >= in.size() || (b(i + k) & 0xC0) != 0x80) {
            *len = static_cast<size_t>(k);  // skip the lead and the valid continuations
            return -1;
        }
        // Each continuation adds six bits. E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    *len = static_cast<size_t>(need + 1);
    // Range checks need the whole value: E0 80 AF yields 0x2F, below the 0x800 minimum, and F4 90
    // 80 80 yields 0x110000. The full sequence is consumed in these cases.
    if (cp < minimum || cp > 0x10FFFF || QvIsSurrogate(static_cast<uint32_t>(cp))) {
        return -1;
    }
    return cp;
}

namespace {

void AppendUtf16(int32_t cp, std::u16string* out) {
    char16_t units[2];
    // The encoder fills the buffer and its result is the number of units to append; arguments are
    // evaluated before append runs.
    out->append(units, QvEncodeUtf16(static_cast<uint32_t>(cp), units));
}

void AppendUtf8(int32_t cp, std::string* out) {
    char bytes[4];
    out->append(bytes, QvEncodeUtf8(static_cast<uint32_t>(cp), bytes));
}

// The one conversion loop: decode(in, i, &len) reads a code point, append
// writes it. Strict: false at the first invalid sequence, *out unchanged.
// Lossy: each invalid sequence becomes U+FFFD.
template <class In, class Out, class Decode, class Append>
bool Transcode(In in, Decode decode, Append append, bool lossy, Out* out) {
    // Built apart from *out, which is assigned only after the whole input is read. A strict
    // failure therefore changes nothing, and in may even view the string that out points to.
    Out result;
    result.reserve(in.size());
    // len has no initial value: decode must set it on every path, failures included, and to at
    // least 1, or the loop would not advance.
    for (size_t i = 0, len; i < in.size(); i += len) {
        int32_t cp = decode(in, i, &len);
        if (cp < 0) {
            if (!lossy)
                return false;
            cp = 0xFFFD;
        }
        append(cp, &result);
    }
    *out = std::move(result);
    return true;
}

}  // namespace

int32_t QvDecodeUtf16(std::u16string_view in, size_t i, size_t* len) {
    char16_t c = in[i];
    *len = 1;
    if (!QvIsSurrogate(c)) {
        return c;
    }
    // A lone surrogate, or one at the end of the input, leaves *len at 1, so the unit after it is
    // still decoded on its own.
    int32_t cp = i + 1 < in.size() ? QvDecodeSurrogatePair(c, in[i + 1]) : -1;
    if (cp >= 0) {
        *len = 2;
    }
    return cp;
}

bool QvUtf16ToUtf8(std::u16string_view in, std::string* out) {
    // A null out gives false before any decoding.
    return out && Transcode(in, QvDecodeUtf16, AppendUtf8, false, out);
}

bool QvUtf8ToUtf16(std::string_view in, std::u16string* out) {
    return out && Transcode(in, QvDecodeUtf8, AppendUtf16, false, out);
}

std::string QvToUtf8Lossy(std::u16string_view in) {
    std::string result;
    // The result can be ignored, because false is returned only when lossy is off.
    Transcode(in, QvDecodeUtf16, AppendUtf8, true, &result);
    return result;
}

std::u16string QvFromUtf8Lossy(std::string_view in) {
    std::u16string result;
    Transcode(in, QvDecodeUtf8, AppendUtf16, true, &result);
    return result;
}

QV_PLATFORM_END
