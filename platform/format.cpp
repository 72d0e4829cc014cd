/*
 * Formats printf-style text for UTF-16 and narrow buffers, with the Windows meaning of sizes such
 * as I64, l and %S. The entry points at the end go to FormatInto, which writes, or Measure, which
 * counts; both set up a Sink and run Format over a copy of the argument list. Format reads each
 * conversion into a ConversionSpec, takes the matching argument and passes both to the helper for
 * its kind, which sends padding and text to the Sink. Arguments are taken strictly in format
 * order, so a wrong size modifier can misread the later ones too.
 */
#include "platform/format.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/last_error.h"
#include "platform/utf.h"
#include "platform/wstring.h"

QV_PLATFORM_BEGIN

// One formatter for both character types. It runs on logging paths, so it
// never allocates: output goes straight into the caller's buffer through a
// sink that counts what does not fit, and floating-point digits come from
// snprintf into a stack buffer.

namespace {

// Floating-point precision above this is cut to it: a double has at most
// 1074 fractional digits, so nothing visible is lost, and the digits fit in
// kFloatBuffer (309 integer digits, sign, point, exponent).
constexpr int kMaxFloatPrecision = 1100;
constexpr size_t kFloatBuffer = 1536;

// Invariant: pos never exceeds limit, so limit - pos cannot wrap. total grows even after the cut,
// which lets Measure use the same code with a null buf.
template <typename C>
struct Sink {
    C* buf;        // null when only counting
    size_t limit;  // most units to store (the terminator is extra)
    size_t pos = 0;
    size_t total = 0;   // units the whole output has
    bool full = false;  // set at the first unit that did not fit

    // Stores n units as one piece: a surrogate pair or a UTF-8 sequence is
    // never split at the cut, and nothing is stored after the cut.
    void PutSeq(const C* units, size_t n) {
        total += n;
        // With limit 5 and pos 4, a surrogate pair finds room for 1 unit, so neither half is
        // stored and full is set. A later single unit is then dropped as well, although it would
        // fit; otherwise the text would have a hole in it.
        if (full || !buf || limit - pos < n) {
            full = full || buf == nullptr || limit - pos < n;
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            buf[pos++] = units[i];
        }
    }
    void Put(C c) { PutSeq(&c, 1); }
    // Unlike PutSeq, a run of equal characters may be cut in the middle: with limit 7, pos 5 and n
    // 4, two are stored, total grows by 4 and full is set. The loop is bounded by the room left,
    // so a huge width costs no more than filling the buffer.
    void PutN(C c, size_t n) {
        if (n == 0) {
            return;
        }
        total += n;
        if (full || !buf) {
            full = true;
            return;
        }
        size_t room = limit - pos;
        size_t k = n < room ? n : room;
        for (size_t i = 0; i < k; ++i) {
            buf[pos++] = c;
        }
        if (k < n) {
            full = true;
        }
    }
    void PutAscii(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended
            // in a wide sink.
            Put(static_cast<C>(static_cast<unsigned char>(s[i])));
        }
    }
};

// A code point in the sink's encoding; returns the number of units.
size_t PutCodePoint(Sink<char16_t>* sink, int32_t cp) {
    char16_t units[2];
    size_t n = QvEncodeUtf16(static_cast<uint32_t>(cp), units);
    if (sink) {
        sink->PutSeq(units, n);
    }
    return n;
}

// The UTF-8 counterpart, chosen by the sink's type; one code point gives up to four units here
// instead of two.
size_t PutCodePoint(Sink<char>* sink, int32_t cp) {
    char units[4];
    size_t n = QvEncodeUtf8(static_cast<uint32_t>(cp), units);
    if (sink) {
        sink->PutSeq(units, n);
    }
    return n;
}

// Emits (or, with a null sink, measures) a string argument of n source units
// in the sink's encoding. Same-type text is copied unit for unit (narrow
// bytes stay as they are, whatever their code page); across types UTF-8 and
// UTF-16 are converted, invalid input becoming U+FFFD.
template <typename C, typename S>
size_t EmitText(Sink<C>* sink, const S* s, size_t n) {
    size_t produced = 0;
    if constexpr (sizeof(C) == sizeof(S)) {
        std::basic_string_view<S> text(s, n);
        // Decoding serves only to find how long each character is, so PutSeq gets it whole; the
        // decoded value is dropped and the source units are copied. The loop relies on the decoder
        // setting len to at least 1, also for invalid input.
        for (size_t i = 0, len; i < n; i += len) {
            if constexpr (sizeof(S) == 1) {
                QvDecodeUtf8(text, i, &len);
            } else {
                QvDecodeUtf16(text, i, &len);
            }
            if (sink) {
                sink->PutSeq(reinterpret_cast<const C*>(s + i), len);
            }
            produced += len;
        }
    } else {
        std::basic_string_view<S> text(s, n);
        for (size_t i = 0, len; i < n; i += len) {
            int32_t cp;
            if constexpr (sizeof(S) == 1) {
                cp = QvDecodeUtf8(text, i, &len);
            } else {
                cp = QvDecodeUtf16(text, i, &len);
            }
            // A negative code point is the decoder's mark for invalid input.
            produced += PutCodePoint(sink, cp < 0 ? 0xFFFD : cp);
        }
    }
    return produced;
}

// Tests the bound before reading s[n], so a string cut by a precision needs no terminator: "%.3s"
// reads at most three units.
template <typename S>
size_t BoundedLength(const S* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) {
        ++n;
    }
    return n;
}

// One parsed conversion, built afresh for each '%'. Flags are kept as written, even when they
// conflict; the helpers settle that, for example by letting left win over zero.
struct ConversionSpec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    size_t width = 0;
    int precision = -1;  // -1: none
    // Selects the type fetched from the argument list. For characters and strings it selects the
    // text width instead: Char and Short mean narrow, Int32 and Wide mean wide.
    enum Size { None, Char, Short, Int32, Int64, Wide } size = None;
};

// I, z and t: the size of a pointer (32 bits in the 32-bit build).
constexpr ConversionSpec::Size kPointerSized =
    sizeof(void*) == 8 ? ConversionSpec::Int64 : ConversionSpec::Int32;

// Called once before and once after the content, with the same length; the comparison of left with
// before lets just one of the two calls write. For 42, "%5d" puts three spaces in front and "%-5d"
// puts them behind.
template <typename C>
void Pad(Sink<C>* sink, const ConversionSpec& cs, size_t length, bool before) {
    if (cs.width > length && cs.left != before) {
        sink->PutN(C(' '), cs.width - length);
    }
}

// Precision counts source units, while width counts units of the output. A null pointer prints as
// "(null)", and the precision applies to that too: "%.3s" gives "(nu".
template <typename C, typename S>
void FormatString(Sink<C>* sink, const ConversionSpec& cs, const S* s) {
    static constexpr S kNull[] = {S('('), S('n'), S('u'), S('l'), S('l'), S(')'), S(0)};
    if (!s) {
        s = kNull;
    }
    size_t n = BoundedLength(s, cs.precision < 0 ? SIZE_MAX : static_cast<size_t>(cs.precision));
    // Measuring costs a second pass over the text, so it is done only when there is a width;
    // without one, Pad ignores the length.
    size_t length = cs.width > 0 ? EmitText<C, S>(nullptr, s, n) : 0;
    Pad(sink, cs, length, true);
    EmitText(sink, s, n);
    Pad(sink, cs, length, false);
}

// Builds the number from three parts, prefix, zeros and digits, so that their total length is
// known before the padding in front is written. The sign comes separately from the magnitude.
template <typename C>
void FormatInteger(Sink<C>* sink, const ConversionSpec& cs, uint64_t magnitude, bool negative,
                   int base, bool upper, bool isSigned) {
    char digits[24];
    size_t n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits come out lowest first and are written backwards below. Zero yields no digit here; its
    // single '0' comes from the default precision of 1. The longest case, 64 bits in octal, takes
    // 22 of the 24 places.
    for (uint64_t v = magnitude; v != 0; v /= base) {
        digits[n++] = set[v % base];
    }
    // Precision is the minimum digit count; precision 0 prints nothing for 0.
    size_t precision = cs.precision < 0 ? 1 : static_cast<size_t>(cs.precision);
    size_t zeros = precision > n ? precision - n : 0;
    // The '#' flag for octal asks for a leading zero, added only when the precision has not
    // supplied one: 8 prints as "010" with "%#o", and 0 with "%#.0o" still prints "0".
    if (base == 8 && cs.alt && zeros == 0 && (n == 0 || digits[n - 1] != '0')) {
        zeros = 1;
    }
    char prefix[2];
    size_t prefixLen = 0;
    // The '+' and space flags count for signed conversions only, and '+' wins over space. "%#x" of
    // 0 gets no "0x".
    if (isSigned) {
        if (negative) {
            prefix[prefixLen++] = '-';
        } else if (cs.plus) {
            prefix[prefixLen++] = '+';
        } else if (cs.space) {
            prefix[prefixLen++] = ' ';
        }
    } else if (base == 16 && cs.alt && magnitude != 0) {
        prefix[prefixLen++] = '0';
        prefix[prefixLen++] = upper ? 'X' : 'x';
    }
    size_t length = prefixLen + zeros + n;
    // Zero fill becomes part of the number, between prefix and digits: "%08d" of -42 has length 3,
    // gains 5 zeros and gives "-0000042". A '-' flag or an explicit precision turns it off, so
    // "%08.3d" of 7 is five spaces and "007".
    if (cs.zero && !cs.left && cs.precision < 0 && cs.width > length) {
        zeros += cs.width - length;
        length = cs.width;
    }
    Pad(sink, cs, length, true);
    sink->PutAscii(prefix, prefixLen);
    sink->PutN(C('0'), zeros);
    while (n > 0) {
        sink->Put(C(digits[--n]));
    }
    Pad(sink, cs, length, false);
}

// Rebuilds a small format for snprintf from the flags that shape the digits. Width, '-' and '0'
// are left out and handled here, so a large width goes to the sink and does not have to fit into
// digits.
template <typename C>
bool FormatFloat(Sink<C>* sink, const ConversionSpec& cs, double value, char conversion) {
    char format[16];
    size_t f = 0;
    format[f++] = '%';
    if (cs.plus) {
        format[f++] = '+';
    }
    if (cs.space) {
        format[f++] = ' ';
    }
    if (cs.alt) {
        format[f++] = '#';
    }
    int precision = cs.precision > kMaxFloatPrecision ? kMaxFloatPrecision : cs.precision;
    if (precision >= 0) {
        format[f++] = '.';
        format[f++] = '*';
    }
    format[f++] = conversion;
    format[f] = 0;
    char digits[kFloatBuffer];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = precision >= 0 ? snprintf(digits, sizeof digits, format, precision, value)
                           : snprintf(digits, sizeof digits, format, value);
#pragma GCC diagnostic pop
    // snprintf returns the length it wanted, so a result of sizeof digits or more means the digits
    // were cut; the whole format then fails rather than print a wrong number.
    if (n < 0 || static_cast<size_t>(n) >= sizeof digits) {
        return false;
    }
    size_t length = static_cast<size_t>(n);
    // The sign is split off so that zero fill goes behind it: "%08.2f" of -1.5 gives "-0001.50".
    size_t signLen = (digits[0] == '-' || digits[0] == '+' || digits[0] == ' ') ? 1 : 0;
    if (std::isfinite(value) && (conversion == 'a' || conversion == 'A')) {
        signLen += 2;  // zeros go after "0x"
    }
    size_t zeros = 0;
    // Infinity and NaN are padded with spaces even with the '0' flag, since zeros in front of
    // "inf" would make no sense.
    if (cs.zero && !cs.left && std::isfinite(value) && cs.width > length) {
        zeros = cs.width - length;
        length = cs.width;
    }
    Pad(sink, cs, length, true);
    sink->PutAscii(digits, signLen);
    sink->PutN(C('0'), zeros);
    sink->PutAscii(digits + signLen, static_cast<size_t>(n) - signLen);
    Pad(sink, cs, length, false);
    return true;
}

// Prints a fixed count of uppercase digits without "0x", two per pointer byte: in a 64-bit build
// 0x1234 gives "0000000000001234". Only width and '-' have an effect.
template <typename C>
void FormatPointer(Sink<C>* sink, const ConversionSpec& cs, const void* p) {
    char digits[sizeof(void*) * 2];
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    for (size_t i = sizeof digits; i-- > 0; v >>= 4) {
        digits[i] = "0123456789ABCDEF"[v & 0xF];
    }
    Pad(sink, cs, sizeof digits, true);
    sink->PutAscii(digits, sizeof digits);
    Pad(sink, cs, sizeof digits, false);
}

// Advances the caller's f past the digits. Without any digit it returns 0, which means no width,
// or precision 0 for a bare '.' as in "%.f".
template <typename C>
size_t ReadDigits(const C*& f) {
    size_t value = 0;
    while (*f >= C('0') && *f <= C('9')) {
        value = value * 10 + static_cast<size_t>(*f - C('0'));
        if (value > INT_MAX) {
            value = INT_MAX;  // saturate; such a width is cut by the buffer anyway
        }
        ++f;
    }
    return value;
}

// Formats into the sink; false for an invalid format (unknown conversion,
// %n, a format that ends inside a conversion).
template <typename C>
bool Format(Sink<C>* sink, const C* f, va_list* args) {
    constexpr bool kWide = sizeof(C) == 2;
    while (*f) {
        if (*f != C('%')) {
            // Literal text, kept whole per character.
            const C* start = f;
            // The run ends only at '%' or the terminator, neither of which can be part of a
            // surrogate pair or a multi-byte UTF-8 sequence, so EmitText sees whole characters.
            while (*f && *f != C('%')) {
                ++f;
            }
            EmitText<C, C>(sink, start, static_cast<size_t>(f - start));
            continue;
        }
        ++f;
        if (*f == C('%')) {
            sink->Put(C('%'));
            ++f;
            continue;
        }
        ConversionSpec cs;
        // Flags may come in any order and repeat. A leading 0 is taken here and not as part of the
        // width: "%08d" sets zero and then reads width 8.
        for (;; ++f) {
            if (*f == C('-')) {
                cs.left = true;
            } else if (*f == C('+')) {
                cs.plus = true;
            } else if (*f == C(' ')) {
                cs.space = true;
            } else if (*f == C('#')) {
                cs.alt = true;
            } else if (*f == C('0')) {
                cs.zero = true;
            } else {
                break;
            }
        }
        if (*f == C('*')) {
            int w = va_arg(*args, int);
            // A negative width argument means left alignment with its absolute value. INT_MIN has
            // no positive counterpart in an int, so it becomes INT_MAX.
            if (w < 0) {
                cs.left = true;
                w = w == INT_MIN ? INT_MAX : -w;
            }
            cs.width = static_cast<size_t>(w);
            ++f;
        } else {
            cs.width = ReadDigits(f);
        }
        if (*f == C('.')) {
            ++f;
            if (*f == C('*')) {
                int p = va_arg(*args, int);
                // A negative precision argument counts as no precision at all, not as 0.
                cs.precision = p < 0 ? -1 : p;
                ++f;
            } else {
                cs.precision = static_cast<int>(ReadDigits(f));
            }
        }
        switch (*f) {
            case C('h'):
                ++f;
                if (*f == C('h')) {
                    ++f;
                    cs.size = ConversionSpec::Char;
                } else {
                    cs.size = ConversionSpec::Short;
                }
                break;
            case C('l'):
                ++f;
                if (*f == C('l')) {
                    ++f;
                    cs.size = ConversionSpec::Int64;
                } else {
                    cs.size = ConversionSpec::Int32;  // long is 32 bits, as on Windows
                }
                break;
            case C('w'):
                ++f;
                cs.size = ConversionSpec::Wide;
                break;
            case C('I'):
                ++f;
                if (f[0] == C('6') && f[1] == C('4')) {
                    f += 2;
                    cs.size = ConversionSpec::Int64;
                } else if (f[0] == C('3') && f[1] == C('2')) {
                    f += 2;
                    cs.size = ConversionSpec::Int32;
                } else {
                    cs.size = kPointerSized;
                }
                break;
            case C('z'):
            case C('t'):
                ++f;
                cs.size = kPointerSized;
                break;
            case C('j'):
                ++f;
                cs.size = ConversionSpec::Int64;  // intmax_t
                break;
            default:
                break;
        }
        C conversion = *f;
        // Must come before the step over the conversion character: stepping over the terminator
        // would let the loop read past the end of the format.
        if (!conversion) {
            return false;
        }
        ++f;
        switch (conversion) {
            case C('d'):
            case C('i'): {
                int64_t v;
                // Types narrower than int arrive promoted to int, so they are fetched as int and
                // cut afterwards: "%hhd" of 300 prints 44. Fetching them as char or short would be
                // undefined.
                switch (cs.size) {
                    case ConversionSpec::Char:
                        v = static_cast<signed char>(va_arg(*args, int));
                        break;
                    case ConversionSpec::Short:
                        v = static_cast<short>(va_arg(*args, int));
                        break;
                    case ConversionSpec::Int64:
                        v = va_arg(*args, long long);
                        break;
                    default:
                        v = va_arg(*args, int);
                        break;
                }
                // Negating in unsigned arithmetic also works for the smallest int64_t, whose
                // magnitude 2^63 does not fit the signed type.
                uint64_t magnitude =
                    v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                FormatInteger(sink, cs, magnitude, v < 0, 10, false, true);
                break;
            }
            case C('u'):
            case C('x'):
            case C('X'):
            case C('o'): {
                uint64_t v;
                switch (cs.size) {
                    case ConversionSpec::Char:
                        v = static_cast<unsigned char>(va_arg(*args, unsigned));
                        break;
                    case ConversionSpec::Short:
                        v = static_cast<unsigned short>(va_arg(*args, unsigned));
                        break;
                    case ConversionSpec::Int64:
                        v = va_arg(*args, unsigned long long);
                        break;
                    default:
                        v = va_arg(*args, unsigned);
                        break;
                }
                int base = conversion == C('u') ? 10 : conversion == C('o') ? 8 : 16;
                FormatInteger(sink, cs, v, false, base, conversion == C('X'), false);
                break;
            }
            case C('c'):
            case C('C'): {
                // Which width the argument has: h narrow, l/w wide, else the
                // format's own for 'c' and the other one for 'C'.
                bool wideArg = cs.size == ConversionSpec::Short || cs.size == ConversionSpec::Char
                                   ? false
                               : cs.size == ConversionSpec::Int32 || cs.size == ConversionSpec::Wide
                                   ? true
                                   : (conversion == C('c')) == kWide;
                int v = va_arg(*args, int);
                int32_t cp;
                if (wideArg) {
                    char16_t unit = static_cast<char16_t>(v);
                    // When argument and sink have the same width, the unit is stored as it is,
                    // lone surrogates included, so two successive %c can write the halves of a
                    // pair. The break leaves the conversion switch; the code below handles only a
                    // change of encoding.
                    if constexpr (kWide) {
                        size_t length = 1;
                        Pad(sink, cs, length, true);
                        sink->Put(unit);
                        Pad(sink, cs, length, false);
                        break;
                    }
                    // One unit cannot hold a whole pair, so a surrogate has no UTF-8 form here.
                    cp = QvIsSurrogate(unit) ? 0xFFFD : unit;
                } else {
                    unsigned char byte = static_cast<unsigned char>(v);
                    if constexpr (!kWide) {
                        Pad(sink, cs, 1, true);
                        sink->Put(static_cast<C>(byte));
                        Pad(sink, cs, 1, false);
                        break;
                    }
                    // A single byte from 0x80 up is not a complete UTF-8 character, so only ASCII
                    // converts.
                    cp = byte < 0x80 ? byte : 0xFFFD;
                }
                // The width counts output units, so the character is measured first: U+20AC takes
                // 3 bytes in a narrow sink, and "%5lc" puts 2 spaces before it. The cast picks the
                // overload, which a bare nullptr would leave ambiguous.
                size_t length = PutCodePoint(static_cast<Sink<C>*>(nullptr), cp);
                Pad(sink, cs, length, true);
                PutCodePoint(sink, cp);
                Pad(sink, cs, length, false);
                break;
            }
            case C('s'):
            case C('S'): {
                // Same rule as for characters: %s takes the format's own type and %S the other
                // one, while %hs is narrow and %ls wide in both. In a narrow format %S compares
                // false with false, which makes the argument wide.
                bool wideArg = cs.size == ConversionSpec::Short || cs.size == ConversionSpec::Char
                                   ? false
                               : cs.size == ConversionSpec::Int32 || cs.size == ConversionSpec::Wide
                                   ? true
                                   : (conversion == C('s')) == kWide;
                if (wideArg) {
                    FormatString(sink, cs, va_arg(*args, const char16_t*));
                } else {
                    FormatString(sink, cs, va_arg(*args, const char*));
                }
                break;
            }
            case C('%'):
                sink->Put(C('%'));  // "%5%" and the like print one '%'
                break;
            case C('p'):
                FormatPointer(sink, cs, va_arg(*args, void*));
                break;
            case C('f'):
            case C('F'):
            case C('e'):
            case C('E'):
            case C('g'):
            case C('G'):
            case C('a'):
            case C('A'):
                // h and hh make a floating-point conversion invalid. Other sizes are accepted
                // without effect: a float is promoted to double in a variable argument list, so
                // "%f" and "%lf" read the same type.
                if (cs.size == ConversionSpec::Char || cs.size == ConversionSpec::Short) {
                    return false;
                }
                if (!FormatFloat(sink, cs, va_arg(*args, double), static_cast<char>(conversion))) {
                    return false;
                }
                break;
            default:
                return false;  // includes %n: writing through an argument is refused
        }
    }
    return true;
}

// Returns the units written without the terminator, or -1. An invalid call or format sets the last
// error and, where there is a buffer, leaves it empty; a cut output also gives -1 but keeps the
// text that fit and sets no error here.
template <typename C>
int FormatInto(C* buf, size_t bufChars, size_t count, const C* format, va_list args) {
    if (!buf || bufChars == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    buf[0] = 0;
    if (!format) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Sink<C> sink;
    sink.buf = buf;
    // One unit is held back for the terminator, and bufChars is at least 1 by now. With bufChars
    // 8, a count of 3 allows 3 units and a count of SIZE_MAX allows 7.
    sink.limit = count < bufChars - 1 ? count : bufChars - 1;
    va_list copy;
    // Format needs a pointer to a va_list, and where that type is an array the parameter has
    // decayed, so its address would have the wrong type. The copy also leaves the caller's list
    // where it was, ready for a second pass.
    va_copy(copy, args);
    bool ok = Format(&sink, format, &copy);
    va_end(copy);
    if (!ok) {
        // Text ahead of the bad conversion may already be stored; it is dropped so that a failed
        // call leaves no partial line.
        buf[0] = 0;
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    buf[sink.pos] = 0;
    if (sink.full || sink.pos > INT_MAX) {
        return -1;
    }
    return static_cast<int>(sink.pos);
}

// Runs the format against a sink without a buffer. Such a sink is full from its first unit, so
// only total matters here. A result above INT_MAX gives -1 without setting the last error.
template <typename C>
int Measure(const C* format, va_list args) {
    if (!format) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Sink<C> sink;
    sink.buf = nullptr;
    sink.limit = 0;
    va_list copy;
    va_copy(copy, args);
    bool ok = Format(&sink, format, &copy);
    va_end(copy);
    if (!ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return sink.total > INT_MAX ? -1 : static_cast<int>(sink.total);
}

}  // namespace

// Leaves args unadvanced, so the caller can measure with _vscwprintf first and then format with
// the same list.
int _vsnwprintf_s(LPWSTR buf, size_t bufChars, size_t count, LPCWSTR format, va_list args) {
    return FormatInto(buf, bufChars, count, format, args);
}

int _snwprintf_s(LPWSTR buf, size_t bufChars, size_t count, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    int n = FormatInto(buf, bufChars, count, format, args);
    va_end(args);
    return n;
}

int QvVsnprintf(LPSTR buf, size_t bufBytes, size_t count, LPCSTR format, va_list args) {
    return FormatInto(buf, bufBytes, count, format, args);
}

int QvSnprintf(LPSTR buf, size_t bufBytes, size_t count, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    int n = FormatInto(buf, bufBytes, count, format, args);
    va_end(args);
    return n;
}

// The count leaves out the terminator, so a buffer for the whole text needs one unit more.
int _vscwprintf(LPCWSTR format, va_list args) {
    return Measure(format, args);
}

// Counts bytes, not characters: wide arguments are measured in their UTF-8 form.
int QvVscprintf(LPCSTR format, va_list args) {
    return Measure(format, args);
}

QV_PLATFORM_END
