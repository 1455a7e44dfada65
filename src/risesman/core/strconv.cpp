// The four tables of string operations (single-byte, wide, multi-byte and
// UTF-8), the character codecs under them and the conversion of whole
// strings between encodings.
//
// Conversions go through code points: single-byte characters are the code
// points 0 to 255 and keep the low 8 bits of any other; wide strings are
// UTF-16, so code points above U+FFFF travel as surrogate pairs and survive a
// round trip; multi-byte strings are whatever the runtime makes of the
// current locale; UTF-8 follows the six-row table.
#include <stdlib.h>
#include <string.h>

#include "risesman/core/smint.h"
#include "risesman/core/smstrint.h"

namespace smstr {

namespace {

// One row per sequence length: lead-byte mask and value, shift of the lead
// byte's bits, largest and smallest code point of that length.
struct Utf8Row {
    // A lead byte belongs to a row when lead & mask equals value. For example 0xE2 & 0xF0 is 0xE0,
    // so 0xE2 opens a three-byte sequence.
    unsigned char mask, value;
    int shift;
    // The encoder picks a row by largest alone; the decoder needs smallest as well, to refuse a
    // code point written in more bytes than it takes.
    uint32_t largest, smallest;
};
// The order of the rows matters: both codecs use the row index as the number of continuation
// bytes, and the encoder takes the first row that is large enough.
constexpr Utf8Row UTF8_ROWS[6] = {
    {0x80, 0x00, 0, 0x7Fu, 0u},
    {0xE0, 0xC0, 6, 0x7FFu, 0x80u},
    {0xF0, 0xE0, 12, 0xFFFFu, 0x800u},
    {0xF8, 0xF0, 18, 0x1FFFFFu, 0x10000u},
    {0xFC, 0xF8, 24, 0x3FFFFFFu, 0x200000u},
    {0xFE, 0xFC, 30, 0x7FFFFFFFu, 0x4000000u},
};
constexpr int UTF8_LONGEST = 6;

// The top two bits must be 10. The terminator fails this test, so a scan over continuation bytes
// stops at the end of the string.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// MB_CUR_MAX follows the current locale, so the answer can change between calls when the program
// changes its locale.
bool byteLocale() { return MB_CUR_MAX == 1; }

} // namespace

// Returns the bytes used (1 to 6), 0 at the terminator, or -1 for a broken sequence, with the code
// point left at 0 in the last two cases. For E2 82 AC the third row matches, c starts as 2,
// becomes 0x82 and then 0x20AC, and the result is 3.
int utf8Decode(const unsigned char *p, uint32_t *codePoint) {
    const unsigned char lead = p[0];
    *codePoint = 0;
    if (!lead) return 0;
    for (int k = 0; k < UTF8_LONGEST; k++) {
        const Utf8Row &row = UTF8_ROWS[k];
        if ((lead & row.mask) != row.value) continue;
        // The inverted mask leaves just the payload bits of the lead byte. The cast cuts the
        // inverted value back to 8 bits.
        uint32_t c = lead & (unsigned char)~row.mask;
        // A terminator is not a continuation byte: nothing past it is read.
        for (int i = 1; i <= k; i++) {
            if (!isContinuation(p[i])) return -1;
            c = c << 6 | (p[i] & 0x3Fu);
        }
        // Refuses overlong forms: C0 80 would decode to 0, below the row's smallest 0x80. Without
        // this a zero code point could turn up in the middle of a string.
        if (c < row.smallest || c > row.largest) return -1;
        *codePoint = c;
        return k + 1;
    }
    return -1; // a continuation byte or 0xFE / 0xFF in lead position
}

// Taking the first row that fits gives the shortest form. For 0x20AC that is the third row: 0xE0 |
// 2, then 0x80 | 2, then 0x80 | 0x2C, so E2 82 AC and 3. No terminator is added, and values above
// 0x7FFFFFFF, which include negative numbers cast to unsigned, give -1.
int utf8Encode(uint32_t codePoint, unsigned char *out) {
    for (int k = 0; k < UTF8_LONGEST; k++) {
        const Utf8Row &row = UTF8_ROWS[k];
        if (codePoint > row.largest) continue;
        out[0] = (unsigned char)(row.value | codePoint >> row.shift);
        for (int i = 1; i <= k; i++) out[i] = (unsigned char)(0x80u | (codePoint >> (row.shift - 6 * i) & 0x3Fu));
        return k + 1;
    }
    return -1;
}

// The state is the caller's and carries over from one character to the next, so one string must be
// read with one state, from its start and in order.
int mbDecode(const char *p, uint32_t *codePoint, mbstate_t *state) {
    *codePoint = 0;
    if (!*p) return 0;
    wchar_t wide = 0;
    // strnlen keeps mbrtowc within the string: a sequence cut off by the terminator is reported as
    // incomplete instead of being read past the end.
    const size_t r = mbrtowc(&wide, p, strnlen(p, MB_LEN_MAX), state);
    // A result of 0 counts as a failure here, because the terminator was already dealt with above
    // and callers take 0 to mean the end of the string.
    if (r == 0 || r == (size_t)-1 || r == (size_t)-2) {
        // After an error the state is unspecified, and after an incomplete sequence it holds half
        // a character. Clearing it lets the next call start afresh.
        memset(state, 0, sizeof *state);
        // In a locale with one byte per character, a byte the runtime refuses stands for its own
        // value, 0 to 255. mbEncode makes the same exception, so such bytes survive a round trip.
        if (!byteLocale()) return -1;
        *codePoint = (unsigned char)*p;
        return 1;
    }
    *codePoint = (uint32_t)wide;
    return (int)r;
}

int mbEncode(uint32_t codePoint, char *out, mbstate_t *state) {
    // A larger value would change in the cast to wchar_t and be encoded as some other character.
    if (codePoint > (uint32_t)WCHAR_MAX) return -1;
    const size_t r = wcrtomb(out, (wchar_t)codePoint, state);
    if (r == (size_t)-1) {
        memset(state, 0, sizeof *state);
        // The counterpart of the fallback in mbDecode: only values that fit one byte, and only in
        // a one-byte locale.
        if (!byteLocale() || codePoint > 0xFFu) return -1;
        out[0] = (char)codePoint;
        return 1;
    }
    return (int)r;
}

// Returns the units used, 1 or 2, or 0 at the terminator, and never a negative number: a surrogate
// without its partner passes as one unit with its own value. For D83D DE00 the sum is 0x10000 +
// 0xF400 + 0x200, so 0x1F600.
int wideDecode(const char16_t *p, uint32_t *codePoint) {
    const char16_t unit = p[0];
    *codePoint = unit;
    if (!unit) return 0;
    // The second unit is looked at only after a high surrogate, so it is at worst the terminator
    // and nothing beyond the string is read.
    if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        *codePoint = 0x10000u + ((uint32_t)(unit - 0xD800) << 10) + (uint32_t)(p[1] - 0xDC00);
        return 2;
    }
    return 1;
}

int wideEncode(uint32_t codePoint, char16_t *out) {
    if (codePoint <= 0xFFFFu) {
        out[0] = (char16_t)codePoint;
        return 1;
    }
    // Once 0x10000 is taken off, a pair has 20 bits to hold the rest, which ends at 0x10FFFF. For
    // 0x1F600 the rest is 0xF600, whose upper part 0x3D and lower part 0x200 give D83D DE00.
    if (codePoint > 0x10FFFFu) return -1;
    codePoint -= 0x10000u;
    out[0] = (char16_t)(0xD800u + (codePoint >> 10));
    out[1] = (char16_t)(0xDC00u + (codePoint & 0x3FFu));
    return 2;
}

size_t maxCharBytes() {
    const size_t m = MB_CUR_MAX;
    // Never zero, so sizes and cell offsets computed from it cannot collapse to nothing.
    return m ? m : 1;
}

// The room to plan per character, not an upper bound: three bytes cover UTF-8 up to U+FFFF, but
// longer sequences exist. Users that size a buffer with it must compare the result with the real
// byte count, as convertInto and textDuplicate do.
size_t bytesPerChar(RtInt32 encoding) {
    switch (encoding) {
    case RI_GSTRING_WIDE: return 2;
    case RI_GSTRING_MULTI: return maxCharBytes();
    case RI_GSTRING_UTF8: return 3;
    default: return 1;
    }
}

// ---- Whole-string conversion ---------------------------------------------------------

namespace {

// Reads the code points of a string of one encoding.
struct Reader {
    RtInt32 encoding;
    // Advances only past a character that was read whole, so after a -1 it still points at the
    // broken one. convertInto reports the byte position from it.
    const unsigned char *p;
    mbstate_t state{};

    // 1 with the next code point, 0 at the end, -1 at a broken character.
    int next(uint32_t *codePoint) {
        int n = 0;
        switch (encoding) {
        case RI_GSTRING_SINGLE:
            *codePoint = *p;
            n = *p ? 1 : 0;
            break;
        case RI_GSTRING_WIDE: {
            char16_t units[2];
            // Copying the units out makes no demand on the alignment of p.
            memcpy(units, p, 2);
            // The second unit is fetched only when the first is not the terminator, since
            // otherwise it would lie outside the string. wideDecode does not look at it in that
            // case.
            if (units[0]) memcpy(units + 1, p + 2, 2);
            n = wideDecode(units, codePoint);
            p += 2 * n;
            return n > 0;
        }
        case RI_GSTRING_MULTI: n = mbDecode((const char *)p, codePoint, &state); break;
        default: n = utf8Decode(p, codePoint); break;
        }
        if (n <= 0) return n;
        p += n;
        return 1;
    }
};

// Writes one code point in an encoding: the bytes written, -1 when the
// encoding cannot hold it. out holds at least 32 bytes.
int encodeChar(RtInt32 encoding, uint32_t codePoint, unsigned char *out, mbstate_t *state) {
    switch (encoding) {
    case RI_GSTRING_SINGLE: out[0] = (unsigned char)codePoint; return 1;
    case RI_GSTRING_WIDE: {
        char16_t units[2];
        const int n = wideEncode(codePoint, units);
        if (n < 0) return -1;
        memcpy(out, units, 2 * (size_t)n);
        return 2 * n;
    }
    case RI_GSTRING_MULTI: return mbEncode(codePoint, (char *)out, state);
    default: return utf8Encode(codePoint, out);
    }
}

constexpr size_t CHAR_ROOM = 32; // above MB_LEN_MAX

} // namespace

// The result is either the given pointer itself or memory from scratchBytes or conversionBuffer,
// so a caller may not assume a fresh copy. Null comes back for a null string, an unknown encoding,
// a character that is broken or cannot be held, or when no buffer is had; there is no partial
// result.
void *convertInto(const void *string, RtInt32 from, RtInt32 to, bool scratch) {
    if (!string) return nullptr;
    // The current encoding is resolved before the range and equality tests, so naming it on one
    // side and the same encoding explicitly on the other still counts as no conversion.
    if (from == RI_GSTRING_CURRENT) from = currentEncoding();
    if (to == RI_GSTRING_CURRENT) to = currentEncoding();
    if (from < 0 || from > 3 || to < 0 || to > 3) return nullptr;
    // With equal encodings the text is not examined, so broken characters pass through without a
    // report.
    if (from == to) return (void *)string;
    // First pass: the characters and the exact size of the result.
    Reader reader{from, (const unsigned char *)string};
    // The output needs its own shift state apart from the reader's, since the bytes a character
    // takes in a multi-byte encoding can depend on what was written before it.
    mbstate_t written{};
    unsigned char room[CHAR_ROOM];
    size_t characters = 0, bytes = 0;
    for (;;) {
        uint32_t codePoint;
        const int r = reader.next(&codePoint);
        if (r == 0) break;
        if (r < 0) {
            smTrace("string conversion %d to %d: broken character at byte %ld\n", (int)from, (int)to,
                    (long)(reader.p - (const unsigned char *)string));
            return nullptr;
        }
        const int n = encodeChar(to, codePoint, room, &written);
        if (n < 0) {
            smTrace("string conversion %d to %d: code point 0x%X cannot be held\n", (int)from, (int)to,
                    (unsigned)codePoint);
            return nullptr;
        }
        characters++;
        bytes += (size_t)n;
    }
    const size_t terminator = to == RI_GSTRING_WIDE ? 2 : 1;
    // Sized by characters as the table counts them, and never below what the
    // characters take (a code point above U+FFFF takes 4 bytes in UTF-8 and
    // in UTF-16).
    size_t need = (characters + 1) * bytesPerChar(to);
    // Three copies of U+1F600 in UTF-8 show the need: the table gives (3 + 1) * 3 = 12 bytes,
    // while the text takes 12 and its terminator one more, so 13 is used.
    if (need < bytes + terminator) need = bytes + terminator;
    unsigned char *out = (unsigned char *)(scratch ? scratchBytes(need) : conversionBuffer(need));
    if (!out) return nullptr;
    // Second pass: the same characters into the buffer.
    reader = Reader{from, (const unsigned char *)string};
    // Both states go back to the start so that the second pass yields the very bytes the first one
    // counted. A leftover state could change their number and overrun the buffer.
    written = mbstate_t{};
    size_t at = 0;
    // The loop below adds the encoder's result without a test: the first pass has already refused
    // every string with a character that cannot be encoded.
    uint32_t codePoint;
    while (reader.next(&codePoint) > 0) at += (size_t)encodeChar(to, codePoint, out + at, &written);
    memset(out + at, 0, terminator);
    return out;
}

} // namespace smstr

using namespace smstr;

namespace {

// ---- Shared by the tables ------------------------------------------------------------

int sign(long value) { return (value > 0) - (value < 0); }

// The count is the whole room, so the caller must include the terminator in it. Zero still gives
// room for one character, a negative count gives null, and the cleared memory reads as an empty
// string.
void *allocateChars(RtInt32 characters, size_t bytesEach) {
    if (characters < 0) return nullptr;
    const size_t bytes = (size_t)(characters > 0 ? characters : 1) * bytesEach;
    void *p = RiAllocate(bytes);
    if (p) memset(p, 0, bytes);
    return p;
}

// Meant for memory from RiAllocate, as the allocate and duplicate entries return it. Literals and
// converted strings come from elsewhere. Null is reported as an error, not ignored.
RtStatus freeString(void *string) {
    if (!string) return RI_ERR_BAD_ARG;
    RiDeallocate(string);
    return RI_OK;
}

// Byte strings (single-byte, multi-byte, UTF-8).
RtStatus byteCopy(void *destination, const void *source) {
    if (!destination || !source) return RI_ERR_BAD_ARG;
    // memmove allows the two strings to overlap. The destination must have room for the source and
    // its terminator; nothing here can check that.
    memmove(destination, source, strlen((const char *)source) + 1);
    return RI_OK;
}

RtStatus byteAppend(void *destination, const void *source) {
    if (!destination || !source) return RI_ERR_BAD_ARG;
    char *d = (char *)destination;
    // Both lengths are taken before any byte moves, so a string may be appended to itself.
    memmove(d + strlen(d), source, strlen((const char *)source) + 1);
    return RI_OK;
}

RtInt32 byteIsEmpty(const void *string) { return !string || !*(const char *)string; }

// Puts the first `sourceBytes` bytes of source over the first
// `destinationBytes` bytes of destination, moving the rest of destination.
void byteReplace(char *destination, size_t destinationBytes, const char *source, size_t sourceBytes) {
    // The rest, with its terminator, must move before the source is put in, or a longer source
    // would overwrite it. Putting the three bytes xyz over the first byte of abcd moves bcd to
    // offset 3 and gives xyzbcd. The caller provides the room for the growth.
    if (sourceBytes != destinationBytes) {
        const char *rest = destination + destinationBytes;
        memmove(destination + sourceBytes, rest, strlen(rest) + 1);
    }
    memmove(destination, source, sourceBytes);
}

// Compares two extents of bytes as strncmp compares the texts they start.
RtInt32 byteCompare(const char *a, size_t aBytes, const char *b, size_t bBytes) {
    // memcmp compares unsigned bytes. When the shorter extent is a prefix of the other, the
    // lengths decide: ab against abc gives -1.
    const int c = memcmp(a, b, aBytes < bBytes ? aBytes : bBytes);
    if (c) return sign(c);
    return sign((long)aBytes - (long)bBytes);
}

// For use when at least one side is null: null sorts before any string, and two nulls are equal.
RtInt32 compareNulls(const void *a, const void *b) { return (a != nullptr) - (b != nullptr); }

constexpr uint32_t NO_CODE_POINT = 0xFFFFFFFFu; // above every code point of the tables

// Characters of a multi-byte or UTF-8 string, for counting and searching: a
// broken character counts as its first byte alone, with no code point.
int lenientChar(RtInt32 encoding, const char *p, uint32_t *codePoint, mbstate_t *state) {
    const int n = encoding == RI_GSTRING_MULTI ? mbDecode(p, codePoint, state)
                                               : utf8Decode((const unsigned char *)p, codePoint);
    // Neither path returns a negative count, so loops built on this always move forward and end at
    // the terminator.
    if (n >= 0) return n;
    *codePoint = NO_CODE_POINT;
    return 1;
}

// ---- Single-byte ------------------------------------------------------------------

void *sAllocate(RtInt32 n) { return allocateChars(n, 1); }

void *sDuplicate(const void *string) {
    if (!string) return nullptr;
    const size_t n = strlen((const char *)string) + 1;
    void *p = RiAllocate(n);
    if (p) memcpy(p, string, n);
    return p;
}

RtStatus sCopyN(void *destination, const void *source, RtInt32 n) {
    if (!destination || !source || n < 0) return RI_ERR_BAD_ARG;
    char *d = (char *)destination;
    const size_t k = strnlen((const char *)source, (size_t)n);
    // The old length is measured before the copy and no further than k. If the old string ended
    // earlier, its terminator is overwritten and a new one is needed at k; otherwise the tail
    // stays. Thus xy over abcdef gives xycdef, and xyz over a gives xyz.
    const size_t old = strnlen(d, k);
    memmove(d, source, k);
    if (old < k) d[k] = 0;
    return RI_OK;
}

RtInt32 sLength(const void *string, RtInt32 *bytes) {
    if (!string) return -1;
    const RtInt32 n = (RtInt32)strlen((const char *)string);
    if (bytes) *bytes = n;
    return n;
}

RtInt32 sCompare(const void *a, const void *b, RtInt32 n) {
    if (!a || !b) return compareNulls(a, b);
    return sign(n < 0 ? strcmp((const char *)a, (const char *)b)
                      : strncmp((const char *)a, (const char *)b, (size_t)n));
}

RtInt32 sEqual(const void *a, const void *b) { return sCompare(a, b, -1) == 0; }

// A byte 0xE9 is found by 233 as well as by -23. Searching for 0 gives -1, never the position of
// the terminator.
RtInt32 sFind(const void *string, RtInt32 character, void **position) {
    if (position) *position = nullptr;
    if (!string || !character) return -1;
    const char *s = (const char *)string;
    for (RtInt32 i = 0; s[i]; i++) {
        // A char literal may arrive sign-extended.
        if ((unsigned char)s[i] == (RtNat32)character || (signed char)s[i] == character) {
            if (position) *position = (void *)(s + i);
            return i;
        }
    }
    return -1;
}

void *sLiteral(const char *text) { return (void *)text; }

void *sConvert(const void *string, RtInt32 target) {
    return convertInto(string, RI_GSTRING_SINGLE, target, false);
}

RtStatus sPut(void *position, RtInt32 character) {
    if (!position) return RI_ERR_BAD_ARG;
    *(char *)position = (char)character;
    return RI_OK;
}

// The position must not be the start of the buffer, as the cell before it is written. The returned
// pointer is the new front, so text can be built from its end backwards.
void *sPutBefore(void *position, RtInt32 character) {
    if (!position) return nullptr;
    char *q = (char *)position - 1;
    *q = (char)character;
    return q;
}

RtInt32 sGet(const void *position) { return position ? *(const unsigned char *)position : 0; }

void *sMove(const void *position, RtInt32 n) {
    if (!position) return nullptr;
    const char *p = (const char *)position;
    // Forward steps are checked: in abc a move by 3 lands on the terminator and a move by 4 gives
    // null. A negative n skips this loop and is not checked, since the start of the string is not
    // known here.
    for (RtInt32 i = 0; i < n; i++)
        if (!p[i]) return nullptr; // past the end of the string
    return (void *)(p + n);
}

// Plain pointer arithmetic over cells, with no regard to the terminator, unlike sMove.
void *sCells(const void *position, RtInt32 n) { return position ? (char *)position + n : nullptr; }

RtInt32 sMaxLength(void) { return 1; }
RtInt32 sEncoding(void) { return RI_GSTRING_SINGLE; }
RtInt32 sBytesPerChar(void) { return 1; }

// ---- Wide (UTF-16) -------------------------------------------------------------------------

size_t wideLength(const char16_t *s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

size_t wideLengthMax(const char16_t *s, size_t limit) {
    size_t n = 0;
    while (n < limit && s[n]) n++;
    return n;
}

void *wAllocate(RtInt32 n) { return allocateChars(n, 2); }

void *wDuplicate(const void *string) {
    if (!string) return nullptr;
    const size_t n = (wideLength((const char16_t *)string) + 1) * 2;
    void *p = RiAllocate(n);
    if (p) memcpy(p, string, n);
    return p;
}

RtStatus wCopy(void *destination, const void *source) {
    if (!destination || !source) return RI_ERR_BAD_ARG;
    memmove(destination, source, (wideLength((const char16_t *)source) + 1) * 2);
    return RI_OK;
}

RtStatus wCopyN(void *destination, const void *source, RtInt32 n) {
    if (!destination || !source || n < 0) return RI_ERR_BAD_ARG;
    char16_t *d = (char16_t *)destination;
    // The limit counts 16-bit units, so a surrogate pair uses up two of them. The rest works as in
    // sCopyN.
    const size_t k = wideLengthMax((const char16_t *)source, (size_t)n);
    const size_t old = wideLengthMax(d, k);
    memmove(d, source, k * 2);
    if (old < k) d[k] = 0;
    return RI_OK;
}

RtStatus wAppend(void *destination, const void *source) {
    if (!destination || !source) return RI_ERR_BAD_ARG;
    char16_t *d = (char16_t *)destination;
    memmove(d + wideLength(d), source, (wideLength((const char16_t *)source) + 1) * 2);
    return RI_OK;
}

RtInt32 wIsEmpty(const void *string) { return !string || !*(const char16_t *)string; }

RtInt32 wLength(const void *string, RtInt32 *bytes) {
    if (!string) return -1;
    const RtInt32 n = (RtInt32)wideLength((const char16_t *)string);
    if (bytes) *bytes = 2 * n;
    return n;
}

RtInt32 wCompare(const void *a, const void *b, RtInt32 n) {
    if (!a || !b) return compareNulls(a, b);
    const char16_t *x = (const char16_t *)a, *y = (const char16_t *)b;
    for (RtInt32 i = 0; n < 0 || i < n; i++) {
        // The order is that of the units, not of code points: a surrogate pair sorts below U+E000
        // to U+FFFF although its code point is higher.
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
        if (!x[i]) break;
    }
    return 0;
}

RtInt32 wEqual(const void *a, const void *b) { return wCompare(a, b, -1) == 0; }

RtInt32 wFind(const void *string, RtInt32 character, void **position) {
    if (position) *position = nullptr;
    if (!string || !character) return -1;
    const char16_t *s = (const char16_t *)string;
    uint32_t codePoint;
    // Steps by whole code points, so half of a pair is not taken for a character, yet the index
    // returned counts units. A letter after one U+1F600 is found at 2.
    for (size_t i = 0; int n = wideDecode(s + i, &codePoint); i += (size_t)n) {
        if (codePoint == (RtNat32)character) {
            if (position) *position = (void *)(s + i);
            return (RtInt32)i;
        }
    }
    return -1;
}

// Every byte of the literal becomes one unit with the same value, whatever the locale. The result
// lies in scratch memory, unlike that of wConvert.
void *wLiteral(const char *text) { return convertInto(text, RI_GSTRING_SINGLE, RI_GSTRING_WIDE, true); }

void *wConvert(const void *string, RtInt32 target) { return convertInto(string, RI_GSTRING_WIDE, target, false); }

RtStatus wPut(void *position, RtInt32 character) {
    if (!position) return RI_ERR_BAD_ARG;
    *(char16_t *)position = (char16_t)character;
    return RI_OK;
}

void *wPutBefore(void *position, RtInt32 character) {
    if (!position) return nullptr;
    char16_t *q = (char16_t *)position - 1;
    *q = (char16_t)character;
    return q;
}

RtInt32 wGet(const void *position) { return position ? *(const char16_t *)position : 0; }

void *wMove(const void *position, RtInt32 n) {
    if (!position) return nullptr;
    const char16_t *p = (const char16_t *)position;
    for (RtInt32 i = 0; i < n; i++)
        if (!p[i]) return nullptr;
    return (void *)(p + n);
}

void *wCells(const void *position, RtInt32 n) { return position ? (char *)position + 2 * (ptrdiff_t)n : nullptr; }

RtInt32 wMaxLength(void) { return 2; }
RtInt32 wEncoding(void) { return RI_GSTRING_WIDE; }
RtInt32 wBytesPerChar(void) { return 2; }

// ---- Multi-byte and UTF-8 ---------------------------------------------------------------

// The bytes of the first n characters (all for n < 0) and their count.
size_t extent(RtInt32 encoding, const char *s, RtInt32 n, RtInt32 *characters) {
    size_t at = 0;
    RtInt32 count = 0;
    if (encoding == RI_GSTRING_UTF8) {
        // A character is a byte that is not a continuation byte with the
        // continuation bytes after it.
        for (; s[at] && n != 0; at++) {
            if (isContinuation((unsigned char)s[at])) continue;
            // The test comes at the lead byte after the last wanted character, so that character's
            // continuation bytes are already included. In C3 A9 61 with n = 1 the scan stops at
            // offset 2 with a count of 1.
            if (n > 0 && count == n) break;
            count++;
        }
    } else {
        mbstate_t state{};
        uint32_t codePoint;
        // The limit is tested before decoding, so nothing after the n-th character is read.
        while (n < 0 || count < n) {
            const int k = lenientChar(encoding, s + at, &codePoint, &state);
            if (!k) break;
            at += (size_t)k;
            count++;
        }
    }
    if (characters) *characters = count;
    return at;
}

RtInt32 textLength(RtInt32 encoding, const void *string, RtInt32 *bytes) {
    if (!string) return -1;
    RtInt32 characters;
    const size_t n = extent(encoding, (const char *)string, -1, &characters);
    if (bytes) *bytes = (RtInt32)n;
    return characters;
}

void *textDuplicate(RtInt32 encoding, const void *string) {
    if (!string) return nullptr;
    RtInt32 characters;
    const size_t bytes = extent(encoding, (const char *)string, -1, &characters) + 1;
    // Room for the widest planned form of each character lets later puts replace narrow characters
    // by wider ones in place. In UTF-8, a followed by U+00E9 takes 4 bytes with its terminator but
    // gets (2 + 1) * 3 = 9.
    size_t size = ((size_t)characters + 1) * bytesPerChar(encoding);
    if (size < bytes) size = bytes; // broken characters count less than their bytes
    void *p = RiAllocate(size);
    if (!p) return nullptr;
    memset(p, 0, size);
    memcpy(p, string, bytes);
    return p;
}

RtStatus textCopyN(RtInt32 encoding, void *destination, const void *source, RtInt32 n) {
    if (!destination || !source || n < 0) return RI_ERR_BAD_ARG;
    RtInt32 taken;
    const size_t sourceBytes = extent(encoding, (const char *)source, n, &taken);
    // As many characters are replaced as were taken, whatever their widths, and fewer if the
    // destination ends first. One two-byte character over ab leaves b in place and makes the
    // string a byte longer, for which the caller must have room.
    const size_t destinationBytes = extent(encoding, (const char *)destination, taken, nullptr);
    byteReplace((char *)destination, destinationBytes, (const char *)source, sourceBytes);
    return RI_OK;
}

RtInt32 textCompare(RtInt32 encoding, const void *a, const void *b, RtInt32 n) {
    if (!a || !b) return compareNulls(a, b);
    const char *x = (const char *)a, *y = (const char *)b;
    // Each side is cut to its first n characters on its own, so the two extents may differ in
    // bytes. A negative n compares whole strings, and n = 0 makes them equal.
    return byteCompare(x, extent(encoding, x, n, nullptr), y, extent(encoding, y, n, nullptr));
}

RtInt32 textFind(RtInt32 encoding, const void *string, RtInt32 character, void **position) {
    if (position) *position = nullptr;
    if (!string || !character) return -1;
    const char *s = (const char *)string;
    mbstate_t state{};
    uint32_t codePoint;
    RtInt32 index = 0;
    for (size_t at = 0;;) {
        const int k = lenientChar(encoding, s + at, &codePoint, &state);
        if (!k) return -1;
        // The extra test is needed because a search for -1 would otherwise match the mark that
        // broken characters carry.
        if (codePoint != NO_CODE_POINT && codePoint == (RtNat32)character) {
            if (position) *position = (void *)(s + at);
            return index;
        }
        if (encoding == RI_GSTRING_UTF8) {
            // Characters are counted by their non-continuation bytes.
            for (int i = 0; i < k; i++) index += !isContinuation((unsigned char)s[at + i]);
        } else {
            index++;
        }
        at += (size_t)k;
    }
}

// The bytes of the character at p: 0 at the terminator, -1 when broken.
int charBytes(RtInt32 encoding, const char *p) {
    uint32_t codePoint;
    // Every call starts in the initial shift state, so p must point at a character that can be
    // read without what came before it.
    mbstate_t state{};
    return encoding == RI_GSTRING_MULTI ? mbDecode(p, &codePoint, &state)
                                        : utf8Decode((const unsigned char *)p, &codePoint);
}

RtStatus textPut(RtInt32 encoding, void *position, RtInt32 character) {
    if (!position) return RI_ERR_BAD_ARG;
    char *p = (char *)position;
    // Putting 0 cuts the string at this place; what followed is left in memory and not moved.
    if (!character) {
        *p = 0;
        return RI_OK;
    }
    unsigned char room[CHAR_ROOM];
    mbstate_t state{};
    const int n = encoding == RI_GSTRING_MULTI ? mbEncode((uint32_t)character, (char *)room, &state)
                                               : utf8Encode((uint32_t)character, room);
    // Refused before the destination is touched, so a failed put leaves the string as it was.
    if (n < 0) return RI_ERR_BAD_ARG;
    // At the terminator this is 0, so nothing is replaced: the terminator moves back and the
    // string grows by the new character.
    int old = charBytes(encoding, p);
    if (old < 0) old = 1; // a broken character is replaced by its first byte
    byteReplace(p, (size_t)old, (const char *)room, (size_t)n);
    return RI_OK;
}

// One character back from p, or null when none ends there.
const char *stepBack(RtInt32 encoding, const char *p) {
    if (encoding == RI_GSTRING_UTF8) {
        for (int k = 1; k <= UTF8_LONGEST; k++) {
            if (isContinuation((unsigned char)p[-k])) continue;
            uint32_t codePoint;
            // The sequence must end exactly at p. For E2 82 AC two continuation bytes are passed,
            // the lead is found at k = 3 and the decoder also uses 3. Any other length means no
            // whole character ends here. The bytes before p are read unchecked, so p must not be
            // the start of the string.
            return utf8Decode((const unsigned char *)(p - k), &codePoint) == k ? p - k : nullptr;
        }
        return nullptr;
    }
    if (byteLocale()) return p - 1;
    const int longest = (int)maxCharBytes();
    // Tries ever longer tails, each from a fresh state, and takes the shortest that decodes as one
    // whole character.
    for (int k = 1; k <= longest; k++) {
        mbstate_t state{};
        wchar_t wide;
        if (mbrtowc(&wide, p - k, (size_t)k, &state) == (size_t)k) return p - k;
    }
    return nullptr;
}

void *textMove(RtInt32 encoding, const void *position, RtInt32 n) {
    if (!position) return nullptr;
    const char *p = (const char *)position;
    for (; n > 0 && p; n--) {
        const int k = charBytes(encoding, p);
        // Both the terminator (0) and a broken character (-1) end the walk with null, though
        // landing on the terminator with the last step is allowed.
        p = k > 0 ? p + k : nullptr;
    }
    for (; n < 0 && p; n++) p = stepBack(encoding, p);
    return (void *)p;
}

void *mAllocate(RtInt32 n) { return allocateChars(n, maxCharBytes()); }
void *mDuplicate(const void *string) { return textDuplicate(RI_GSTRING_MULTI, string); }
RtStatus mCopyN(void *d, const void *s, RtInt32 n) { return textCopyN(RI_GSTRING_MULTI, d, s, n); }
RtInt32 mLength(const void *string, RtInt32 *bytes) { return textLength(RI_GSTRING_MULTI, string, bytes); }
RtInt32 mCompare(const void *a, const void *b, RtInt32 n) { return textCompare(RI_GSTRING_MULTI, a, b, n); }
RtInt32 mEqual(const void *a, const void *b) { return mCompare(a, b, -1) == 0; }
RtInt32 mFind(const void *s, RtInt32 c, void **at) { return textFind(RI_GSTRING_MULTI, s, c, at); }
void *mLiteral(const char *text) { return (void *)text; }
void *mConvert(const void *string, RtInt32 target) { return convertInto(string, RI_GSTRING_MULTI, target, false); }
RtStatus mPut(void *position, RtInt32 c) { return textPut(RI_GSTRING_MULTI, position, c); }
void *mMove(const void *position, RtInt32 n) { return textMove(RI_GSTRING_MULTI, position, n); }
// Replaces the character before the position instead of filling an empty cell. If the widths
// differ, the rest of the string shifts, so the old position may no longer start a character; go
// on from the returned pointer.
void *mPutBefore(void *position, RtInt32 c) {
    void *q = mMove(position, -1);
    return q && mPut(q, c) == RI_OK ? q : nullptr;
}
RtInt32 mGet(const void *position) {
    if (!position) return 0;
    uint32_t codePoint;
    mbstate_t state{};
    // The terminator and a broken character both read as 0 here, whereas uGet tells them apart by
    // returning -1 for a broken one.
    return mbDecode((const char *)position, &codePoint, &state) > 0 ? (RtInt32)codePoint : 0;
}
void *mCells(const void *position, RtInt32 n) {
    return position ? (char *)position + (ptrdiff_t)n * (ptrdiff_t)maxCharBytes() : nullptr;
}
RtInt32 mMaxLength(void) { return (RtInt32)maxCharBytes(); }
RtInt32 mEncoding(void) { return RI_GSTRING_MULTI; }
// No size can be computed from this value; sizes of multi-byte strings come from bytesPerChar,
// which uses the locale's maximum.
RtInt32 mBytesPerChar(void) { return 0; }

void *uAllocate(RtInt32 n) { return allocateChars(n, 3); }
void *uDuplicate(const void *string) { return textDuplicate(RI_GSTRING_UTF8, string); }
RtStatus uCopyN(void *d, const void *s, RtInt32 n) { return textCopyN(RI_GSTRING_UTF8, d, s, n); }
RtInt32 uLength(const void *string, RtInt32 *bytes) { return textLength(RI_GSTRING_UTF8, string, bytes); }
RtInt32 uCompare(const void *a, const void *b, RtInt32 n) { return textCompare(RI_GSTRING_UTF8, a, b, n); }
RtInt32 uEqual(const void *a, const void *b) { return uCompare(a, b, -1) == 0; }
RtInt32 uFind(const void *s, RtInt32 c, void **at) { return textFind(RI_GSTRING_UTF8, s, c, at); }
// The literal is read in the current locale, so null comes back if it is broken there. The result
// is in the conversion buffer, not in scratch memory as for wLiteral.
void *uLiteral(const char *text) { return convertInto(text, RI_GSTRING_MULTI, RI_GSTRING_UTF8, false); }
void *uConvert(const void *string, RtInt32 target) { return convertInto(string, RI_GSTRING_UTF8, target, false); }
RtStatus uPut(void *position, RtInt32 c) { return textPut(RI_GSTRING_UTF8, position, c); }
void *uMove(const void *position, RtInt32 n) { return textMove(RI_GSTRING_UTF8, position, n); }
void *uPutBefore(void *position, RtInt32 c) {
    void *q = uMove(position, -1);
    return q && uPut(q, c) == RI_OK ? q : nullptr;
}
RtInt32 uGet(const void *position) {
    if (!position) return 0;
    uint32_t codePoint;
    const int n = utf8Decode((const unsigned char *)position, &codePoint);
    return n < 0 ? -1 : (RtInt32)codePoint;
}
void *uCells(const void *position, RtInt32 n) { return position ? (char *)position + 3 * (ptrdiff_t)n : nullptr; }
RtInt32 uMaxLength(void) { return 3; }
RtInt32 uEncoding(void) { return RI_GSTRING_UTF8; }
RtInt32 uBytesPerChar(void) { return 3; }

const RtGStringFunctions SINGLE_TABLE = {
    .allocate = sAllocate,
    .free = freeString,
    .duplicate = sDuplicate,
    .copy = byteCopy,
    .copyN = sCopyN,
    .append = byteAppend,
    .isEmpty = byteIsEmpty,
    .length = sLength,
    .compare = sCompare,
    .equal = sEqual,
    .find = sFind,
    .literal = sLiteral,
    .convert = sConvert,
    .put = sPut,
    .putBefore = sPutBefore,
    .get = sGet,
    .move = sMove,
    .cells = sCells,
    .format = formatSingle,
    .maxLength = sMaxLength,
    .encoding = sEncoding,
    .bytesPerChar = sBytesPerChar,
};

// The byte versions of copy, append and isEmpty cannot serve here: a unit such as 0x0041 contains
// a zero byte, which they would take for the end.
const RtGStringFunctions WIDE_TABLE = {
    .allocate = wAllocate,
    .free = freeString,
    .duplicate = wDuplicate,
    .copy = wCopy,
    .copyN = wCopyN,
    .append = wAppend,
    .isEmpty = wIsEmpty,
    .length = wLength,
    .compare = wCompare,
    .equal = wEqual,
    .find = wFind,
    .literal = wLiteral,
    .convert = wConvert,
    .put = wPut,
    .putBefore = wPutBefore,
    .get = wGet,
    .move = wMove,
    .cells = wCells,
    .format = formatWide,
    .maxLength = wMaxLength,
    .encoding = wEncoding,
    .bytesPerChar = wBytesPerChar,
};

const RtGStringFunctions MULTI_TABLE = {
    .allocate = mAllocate,
    .free = freeString,
    .duplicate = mDuplicate,
    .copy = byteCopy,
    .copyN = mCopyN,
    .append = byteAppend,
    .isEmpty = byteIsEmpty,
    .length = mLength,
    .compare = mCompare,
    .equal = mEqual,
    .find = mFind,
    .literal = mLiteral,
    .convert = mConvert,
    .put = mPut,
    .putBefore = mPutBefore,
    .get = mGet,
    .move = mMove,
    .cells = mCells,
    .format = formatMulti,
    .maxLength = mMaxLength,
    .encoding = mEncoding,
    .bytesPerChar = mBytesPerChar,
};

// Copy, append, isEmpty and free are shared with the other byte encodings, as they depend only on
// a single zero byte ending the string.
const RtGStringFunctions UTF8_TABLE = {
    .allocate = uAllocate,
    .free = freeString,
    .duplicate = uDuplicate,
    .copy = byteCopy,
    .copyN = uCopyN,
    .append = byteAppend,
    .isEmpty = byteIsEmpty,
    .length = uLength,
    .compare = uCompare,
    .equal = uEqual,
    .find = uFind,
    .literal = uLiteral,
    .convert = uConvert,
    .put = uPut,
    .putBefore = uPutBefore,
    .get = uGet,
    .move = uMove,
    .cells = uCells,
    .format = formatUtf8,
    .maxLength = uMaxLength,
    .encoding = uEncoding,
    .bytesPerChar = uBytesPerChar,
};

} // namespace

// The tables are constant and live as long as the program, so the pointer can be kept and is not
// freed. The current encoding is not looked up here as convertInto does, and an unknown value
// gives null, which callers must test.
extern "C" const RtGStringFunctions *RiGStringTable(RtInt32 encoding) {
    switch (encoding) {
    case RI_GSTRING_SINGLE: return &SINGLE_TABLE;
    case RI_GSTRING_WIDE: return &WIDE_TABLE;
    case RI_GSTRING_MULTI: return &MULTI_TABLE;
    case RI_GSTRING_UTF8: return &UTF8_TABLE;
    default: return nullptr;
    }
}
