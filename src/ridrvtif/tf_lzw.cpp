// tf_lzw.cpp - LZW decoding of one TIFF strip (codes most significant bit
// first, 9 to 12 bits, clear 256, end 257, the width growing one code early).
#include <cstring>

#include "ridrvtif/tfint.h"

namespace {

constexpr unsigned CLEAR = 256, END = 257, FIRST_FREE = 258, TABLE = 4096;

struct Table {
    uint16_t prefix[TABLE];
    uint16_t length[TABLE];
    RtNat8 last[TABLE];
    RtNat8 first[TABLE];
};

} // namespace

long tifLzwDecode(const RtNat8 *src, size_t srcSize, RtNat8 *dst, size_t dstSize) {
    if (srcSize >= 2 && src[0] == 0 && (src[1] & 1)) return -1; // the old bit-reversed variant
    // One decoder table: the reader decodes one strip at a time and, like the
    // rest of the module, serves one file at a time.
    static Table t;
    for (unsigned i = 0; i < 256; ++i) {
        t.prefix[i] = 0;
        t.length[i] = 1;
        t.last[i] = (RtNat8)i;
        t.first[i] = (RtNat8)i;
    }
    unsigned next = FIRST_FREE, width = 9, largest = 510;
    uint64_t bit = 0;
    const uint64_t bits = (uint64_t)srcSize * 8;
    size_t out = 0;
    long previous = -1;
    uint64_t acc = 0; // bits not yet taken, right-aligned
    unsigned have = 0;
    size_t next8 = 0;
    auto read = [&]() -> unsigned {
        // A code that does not lie wholly inside the strip's bytes ends it.
        if (bit + width > bits) return END;
        while (have < width) {
            acc = acc << 8 | src[next8++];
            have += 8;
        }
        have -= width;
        bit += width;
        return (unsigned)(acc >> have) & ((1u << width) - 1);
    };
    // Writes the string of code (its last byte replaced when extra >= 0 is
    // appended) at out; bytes beyond dst are dropped.
    auto emit = [&](unsigned code) {
        size_t n = t.length[code];
        size_t end = out + n;
        unsigned c = code;
        for (size_t k = end; k > out; --k) {
            if (k - 1 < dstSize) dst[k - 1] = t.last[c];
            c = t.prefix[c];
        }
        out = end;
    };
    while (out < dstSize) {
        unsigned code = read();
        if (code == END) break;
        if (code == CLEAR) {
            next = FIRST_FREE;
            width = 9;
            largest = 510;
            code = read();
            if (code == END) break;
            if (code > 255) return -1;
            emit(code);
            previous = code;
            continue;
        }
        if (previous < 0) {
            // A strip that does not begin with the clear code: its first code
            // must be a plain byte.
            if (code > 255) return -1;
            emit(code);
            previous = code;
            continue;
        }
        RtNat8 firstByte;
        if (code < next) {
            firstByte = t.first[code];
            emit(code);
        } else if (code == next && next < TABLE) {
            firstByte = t.first[previous];
            // previous string + its own first byte
            t.prefix[code] = (uint16_t)previous;
            t.length[code] = (uint16_t)(t.length[previous] + 1);
            t.last[code] = firstByte;
            t.first[code] = firstByte;
            emit(code);
            ++next;
            if (next > largest && width < 12) {
                ++width;
                largest = (1u << width) - 2;
            }
            previous = code;
            continue;
        } else {
            return -1;
        }
        if (next < TABLE) {
            t.prefix[next] = (uint16_t)previous;
            t.length[next] = (uint16_t)(t.length[previous] + 1);
            t.last[next] = firstByte;
            t.first[next] = t.first[previous];
            ++next;
            if (next > largest && width < 12) {
                ++width;
                largest = (1u << width) - 2;
            }
        }
        previous = code;
    }
    return (long)(out < dstSize ? out : dstSize);
}
