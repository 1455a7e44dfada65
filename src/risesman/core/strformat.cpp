// Slot 18 of the string tables: formatting into a buffer of a given number of
// characters. Single-byte and multi-byte texts use the runtime's formatter.
// Wide and UTF-8 formats are read as code points and formatted into at most
// 2048 UTF-16 units (the UTF-8 result is then encoded into the buffer); their
// numbers are printed by the runtime's formatter one conversion at a time.
//
// Text arguments of a wide or UTF-8 format: %s and %c take the table's own
// encoding (every text of the session manager is in the current encoding),
// %S, %hs, %C and %hc a multi-byte text or byte, %ls, %ws, %lc and %wc wide
// ones. %n is refused.
#include <stdio.h>
#include <string.h>

#include <string>

#include "risesman/core/smint.h"
#include "risesman/core/smstrint.h"

namespace smstr {

namespace {

constexpr size_t WIDE_LIMIT = 2048; // units of a wide formatting, terminator included

enum class Text { Wide, Utf8, Multi };

// Where the formatted code points go: UTF-16 units up to a limit (one kept
// for the terminator). Once a character does not fit, nothing more goes in.
struct WideSink {
    char16_t *out;
    size_t limit;
    size_t used = 0;
    bool full = false;
    bool broken = false;

    void put(uint32_t codePoint) {
        if (full) return;
        char16_t units[2];
        const int n = wideEncode(codePoint, units);
        if (n < 0) {
            broken = true;
            return;
        }
        if (used + (size_t)n >= limit) {
            full = true;
            return;
        }
        for (int i = 0; i < n; i++) out[used++] = units[i];
    }
    void putAscii(const char *text, size_t n) {
        for (size_t i = 0; i < n; i++) put((unsigned char)text[i]);
    }
    void pad(size_t n) {
        for (size_t i = 0; i < n && !full; i++) put(' ');
    }
    void finish() { out[used] = 0; }
};

// Decodes one text argument into code points, at most `most` of them.
bool decodeText(const void *text, Text kind, size_t most, std::u32string &out) {
    static const char NULL_TEXT[] = "(null)";
    if (!text) {
        kind = Text::Multi;
        text = NULL_TEXT;
    }
    mbstate_t state{};
    for (size_t at = 0; out.size() < most;) {
        uint32_t codePoint;
        int n;
        switch (kind) {
        case Text::Wide: n = wideDecode((const char16_t *)text + at, &codePoint); break;
        case Text::Utf8: n = utf8Decode((const unsigned char *)text + at, &codePoint); break;
        default: n = mbDecode((const char *)text + at, &codePoint, &state); break;
        }
        if (n == 0) break;
        if (n < 0) return false;
        out.push_back(codePoint);
        at += (size_t)n;
    }
    return true;
}

// One conversion directive as read from the format.
struct Directive {
    std::string flags;
    long width = -1;
    long precision = -1;
    std::string length; // as written: h, hh, l, ll, L, q, j, z, t, w, I, I32, I64
    uint32_t conversion = 0;
};

constexpr long NUMBER_LIMIT = 1L << 20; // a width or precision beyond this cannot fit

bool isFlag(uint32_t c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

long readNumber(const std::u32string &format, size_t &i) {
    long value = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        if (value < NUMBER_LIMIT) value = value * 10 + (long)(format[i] - '0');
        i++;
    }
    return value;
}

// Prints a number with the runtime's formatter: the narrow directive
// made of the flags, width, precision and `length` (the runtime's length).
template <class T> bool printNumber(WideSink &sink, const Directive &directive, const char *length, T value) {
    std::string narrow = "%" + directive.flags;
    if (directive.width >= 0) narrow += std::to_string(directive.width);
    if (directive.precision >= 0) narrow += "." + std::to_string(directive.precision);
    narrow += length;
    narrow += (char)directive.conversion;
    char local[512];
    int n = snprintf(local, sizeof local, narrow.c_str(), value);
    if (n < 0) return false;
    if ((size_t)n < sizeof local) {
        sink.putAscii(local, (size_t)n);
        return true;
    }
    std::string big((size_t)n + 1, '\0');
    snprintf(big.data(), big.size(), narrow.c_str(), value);
    sink.putAscii(big.data(), (size_t)n);
    return true;
}

bool lengthIs(const Directive &directive, const char *length) { return directive.length == length; }

// The argument size a length modifier names for an integer conversion.
enum class Width { Char, Short, Int, Long, LongLong, Max, Size };

Width integerWidth(const Directive &directive) {
    const std::string &l = directive.length;
    if (l == "hh") return Width::Char;
    if (l == "h") return Width::Short;
    if (l == "l") return Width::Long;
    if (l == "ll" || l == "q" || l == "I64" || l == "L") return Width::LongLong;
    if (l == "j") return Width::Max;
    if (l == "z" || l == "t" || l == "I") return Width::Size;
    return Width::Int;
}

bool printSigned(WideSink &sink, const Directive &directive, va_list *arguments) {
    long long value;
    switch (integerWidth(directive)) {
    case Width::Char: value = (signed char)va_arg(*arguments, int); break;
    case Width::Short: value = (short)va_arg(*arguments, int); break;
    case Width::Long: value = va_arg(*arguments, long); break;
    case Width::LongLong: value = va_arg(*arguments, long long); break;
    case Width::Max: value = va_arg(*arguments, intmax_t); break;
    case Width::Size: value = va_arg(*arguments, ptrdiff_t); break;
    default: value = va_arg(*arguments, int); break;
    }
    return printNumber(sink, directive, "ll", value);
}

bool printUnsigned(WideSink &sink, const Directive &directive, va_list *arguments) {
    unsigned long long value;
    switch (integerWidth(directive)) {
    case Width::Char: value = (unsigned char)va_arg(*arguments, unsigned); break;
    case Width::Short: value = (unsigned short)va_arg(*arguments, unsigned); break;
    case Width::Long: value = va_arg(*arguments, unsigned long); break;
    case Width::LongLong: value = va_arg(*arguments, unsigned long long); break;
    case Width::Max: value = va_arg(*arguments, uintmax_t); break;
    case Width::Size: value = va_arg(*arguments, size_t); break;
    default: value = va_arg(*arguments, unsigned); break;
    }
    return printNumber(sink, directive, "ll", value);
}

// Pads and writes the code points of a text or character conversion.
void printText(WideSink &sink, const Directive &directive, const std::u32string &text) {
    const size_t width = directive.width > 0 ? (size_t)directive.width : 0;
    const size_t padding = width > text.size() ? width - text.size() : 0;
    const bool left = directive.flags.find('-') != std::string::npos;
    if (!left) sink.pad(padding);
    for (uint32_t c : text) sink.put(c);
    if (left) sink.pad(padding);
}

// Formats the code points of a format. RI_OK, or 0x20000012 for a bad
// directive or text argument and when the output did not fit.
RtStatus formatCodePoints(WideSink &sink, const std::u32string &format, Text plain, va_list *arguments) {
    for (size_t i = 0; i < format.size() && !sink.full && !sink.broken;) {
        if (format[i] != '%') {
            sink.put(format[i++]);
            continue;
        }
        i++;
        Directive directive;
        while (i < format.size() && isFlag(format[i])) directive.flags += (char)format[i++];
        if (i < format.size() && format[i] == '*') {
            i++;
            const int w = va_arg(*arguments, int);
            if (w < 0) directive.flags += '-';
            directive.width = w < 0 ? -(long)w : w;
        } else if (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            directive.width = readNumber(format, i);
        }
        if (i < format.size() && format[i] == '.') {
            i++;
            if (i < format.size() && format[i] == '*') {
                i++;
                const int p = va_arg(*arguments, int);
                directive.precision = p < 0 ? -1 : p;
            } else {
                directive.precision = readNumber(format, i);
            }
        }
        static const char *const LENGTHS[] = {"hh", "ll", "I64", "I32", "h", "l", "L", "q", "j", "z", "t", "w", "I"};
        for (const char *length : LENGTHS) {
            const size_t n = strlen(length);
            bool match = i + n <= format.size();
            for (size_t k = 0; match && k < n; k++) match = format[i + k] == (uint32_t)length[k];
            if (match) {
                directive.length = length;
                i += n;
                break;
            }
        }
        if (i >= format.size()) return RI_ERR_BAD_ARG;
        directive.conversion = format[i++];
        // What no buffer of the formatter could hold.
        const bool textConversion = directive.conversion == 's' || directive.conversion == 'S';
        if (directive.width >= (long)sink.limit || (!textConversion && directive.precision >= NUMBER_LIMIT)) {
            sink.full = true;
            break;
        }
        bool ok = true;
        const bool wideLength = lengthIs(directive, "l") || lengthIs(directive, "w");
        const bool narrowLength = lengthIs(directive, "h");
        switch (directive.conversion) {
        case '%': sink.put('%'); break;
        case 'd':
        case 'i': ok = printSigned(sink, directive, arguments); break;
        case 'u':
        case 'o':
        case 'x':
        case 'X': ok = printUnsigned(sink, directive, arguments); break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            ok = lengthIs(directive, "L") ? printNumber(sink, directive, "L", va_arg(*arguments, long double))
                                          : printNumber(sink, directive, "", va_arg(*arguments, double));
            break;
        case 'p': {
            Directive pointer = directive;
            pointer.precision = -1;
            ok = printNumber(sink, pointer, "", va_arg(*arguments, void *));
            break;
        }
        case 'c':
        case 'C': {
            const int value = va_arg(*arguments, int);
            std::u32string text;
            if (narrowLength || (directive.conversion == 'C' && !wideLength)) {
                const char bytes[2] = {(char)value, 0};
                ok = decodeText(bytes, Text::Multi, 1, text);
            } else {
                // A wide character is one 16-bit unit; otherwise a code point.
                text.push_back(plain == Text::Wide || wideLength ? (uint32_t)(char16_t)value : (uint32_t)value);
            }
            if (ok) printText(sink, directive, text);
            break;
        }
        case 's':
        case 'S': {
            const void *argument = va_arg(*arguments, const void *);
            Text kind = plain;
            if (narrowLength || (directive.conversion == 'S' && !wideLength)) kind = Text::Multi;
            else if (wideLength) kind = Text::Wide;
            std::u32string text;
            const size_t most = directive.precision >= 0 ? (size_t)directive.precision : (size_t)-1;
            ok = decodeText(argument, kind, most, text);
            if (ok) printText(sink, directive, text);
            break;
        }
        default: ok = false; break; // %n and unknown conversions
        }
        if (!ok) {
            smTrace("string format: conversion '%c' refused\n", (int)(directive.conversion & 0x7F));
            return RI_ERR_BAD_ARG;
        }
    }
    return sink.full || sink.broken ? RI_ERR_BAD_ARG : RI_OK;
}

// Cuts a multi-byte text after its last whole character.
void trimBroken(char *text) {
    mbstate_t state{};
    uint32_t codePoint;
    size_t at = 0;
    for (int n; (n = mbDecode(text + at, &codePoint, &state)) > 0;) at += (size_t)n;
    text[at] = 0;
}

RtStatus formatNarrow(char *buffer, size_t bytes, const char *format, va_list arguments, bool multi) {
    const int n = vsnprintf(buffer, bytes, format, arguments);
    if (n < 0) {
        buffer[0] = 0;
        return RI_ERR_BAD_ARG;
    }
    if ((size_t)n < bytes) return RI_OK;
    if (multi) trimBroken(buffer);
    return RI_ERR_BAD_ARG; // cut to fit
}

} // namespace

RtStatus formatSingle(void *buffer, RtInt32 size, const void *format, va_list arguments) {
    if (!buffer || !format || size <= 0) return RI_ERR_BAD_ARG;
    return formatNarrow((char *)buffer, (size_t)size, (const char *)format, arguments, false);
}

RtStatus formatMulti(void *buffer, RtInt32 size, const void *format, va_list arguments) {
    if (!buffer || !format || size <= 0) return RI_ERR_BAD_ARG;
    return formatNarrow((char *)buffer, (size_t)size * maxCharBytes(), (const char *)format, arguments, true);
}

RtStatus formatWide(void *buffer, RtInt32 size, const void *format, va_list arguments) {
    if (!buffer || !format || size <= 0) return RI_ERR_BAD_ARG;
    std::u32string codePoints;
    decodeText(format, Text::Wide, (size_t)-1, codePoints);
    WideSink sink{(char16_t *)buffer, (size_t)size < WIDE_LIMIT ? (size_t)size : WIDE_LIMIT};
    va_list local;
    va_copy(local, arguments);
    const RtStatus status = formatCodePoints(sink, codePoints, Text::Wide, &local);
    va_end(local);
    sink.finish();
    return status;
}

RtStatus formatUtf8(void *buffer, RtInt32 size, const void *format, va_list arguments) {
    if (!buffer || !format || size <= 0) return RI_ERR_BAD_ARG;
    std::u32string codePoints;
    if (!decodeText(format, Text::Utf8, (size_t)-1, codePoints)) return RI_ERR_NO_MEMORY;
    char16_t wide[WIDE_LIMIT];
    WideSink sink{wide, WIDE_LIMIT};
    va_list local;
    va_copy(local, arguments);
    RtStatus status = formatCodePoints(sink, codePoints, Text::Utf8, &local);
    va_end(local);
    sink.finish();
    // Back to UTF-8, whole characters only, in size x 3 bytes.
    unsigned char *out = (unsigned char *)buffer;
    const size_t bytes = (size_t)size * bytesPerChar(RI_GSTRING_UTF8);
    size_t at = 0;
    uint32_t codePoint;
    for (size_t i = 0; int n = wideDecode(wide + i, &codePoint); i += (size_t)n) {
        unsigned char room[8];
        const int k = utf8Encode(codePoint, room);
        if (at + (size_t)k >= bytes) {
            status = RI_ERR_BAD_ARG;
            break;
        }
        memcpy(out + at, room, (size_t)k);
        at += (size_t)k;
    }
    out[at] = 0;
    return status;
}

} // namespace smstr
