// tf_outpt.cpp - the TIFF writer: one little-endian baseline RGB image, one
// row per strip, uncompressed or PackBits. The header, IFD and texts are
// written at ImageBegin with zeroed strip tables; each row is written after the
// rows before it as it arrives, and its offset and byte count are kept for
// the tables (8 bytes a row). ImageEnd writes black rows for rows that never
// arrived, so that every strip of the file points at real data, and then the
// tables into their reserved slots.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridrvtif/tfint.h"

namespace {

constexpr RtStatus WRITE_FAILED = 2;
constexpr size_t SOFTWARE_SIZE = 133; // the software text, its terminating zero included
constexpr char BUILD_TAG[] = "ridrvtif 7.41.25";

struct Bytes {
    std::vector<RtNat8> b;
    void u8(unsigned v) { b.push_back((RtNat8)v); }
    void u16(unsigned v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(RtNat32 v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void text(const char *t, size_t n) { b.insert(b.end(), t, t + n); }
};

enum { SHORT = 3, LONG = 4, ASCII = 2, RATIONAL = 5 };

// PackBits encoding of one row into out (room for n + n / 128 + 1 bytes);
// answers the encoded length. Packets never reach past the row.
size_t packBits(const RtNat8 *in, size_t n, RtNat8 *out) {
    size_t i = 0, o = 0;
    auto runAt = [&](size_t k) { return k + 2 < n && in[k] == in[k + 1] && in[k] == in[k + 2]; };
    while (i < n) {
        if (runAt(i)) {
            size_t r = 3;
            while (i + r < n && r < 128 && in[i + r] == in[i]) ++r;
            out[o++] = (RtNat8)(257 - r);
            out[o++] = in[i];
            i += r;
        } else {
            size_t j = i + 1;
            while (j < n && j - i < 128 && !runAt(j)) ++j;
            out[o++] = (RtNat8)(j - i - 1);
            memcpy(out + o, in + i, j - i);
            o += j - i;
            i = j;
        }
    }
    return o;
}

void put32(RtNat8 *at, RtNat32 v) {
    at[0] = (RtNat8)v;
    at[1] = (RtNat8)(v >> 8);
    at[2] = (RtNat8)(v >> 16);
    at[3] = (RtNat8)(v >> 24);
}

// Writes one row (index within the image) after the rows written so far and
// enters its offset and byte count in the strip tables. The tables go into
// the slots reserved for them when the image ends: patching them row by row
// would move the file position back and forth, and every such move flushes
// the file's buffer.
RtStatus writeRow(TiffState *s, RtNat32 index, const RtNat8 *pixels) {
    size_t n = (size_t)s->width * 3;
    const RtNat8 *data = pixels;
    size_t length = n;
    if (s->compression == 1) {
        length = packBits(pixels, n, s->rowBuffer);
        data = s->rowBuffer;
    }
    if (s->endPos < 0) {
        if (fseek(s->out, 0, SEEK_END) != 0) return WRITE_FAILED;
        s->endPos = ftell(s->out);
        if (s->endPos < 0) return WRITE_FAILED;
    }
    long at = s->endPos;
    if ((uint64_t)at + length > 0xFFFFFFFFull) return WRITE_FAILED;
    if (fwrite(data, 1, length, s->out) != length) {
        // The position is no longer known: later rows seek back to the end.
        s->endPos = -1;
        return WRITE_FAILED;
    }
    put32(s->strips + 4 * (size_t)index, (RtNat32)at);
    put32(s->strips + 4 * ((size_t)s->height + index), (RtNat32)length);
    s->endPos = at + (long)length;
    s->arrived[index >> 3] |= (RtNat8)(1u << (index & 7));
    return 0;
}

// Writes the strip tables into their slots (into the entries themselves for
// a one-row image) and puts the file position back after the last row.
RtStatus writeStripTables(TiffState *s) {
    const RtNat8 *offsets = s->strips, *counts = s->strips + 4 * (size_t)s->height;
    bool ok;
    if (s->height == 1) {
        ok = fseek(s->out, s->offsetEntry, SEEK_SET) == 0 && fwrite(offsets, 1, 4, s->out) == 4 &&
             fseek(s->out, s->countEntry, SEEK_SET) == 0 && fwrite(counts, 1, 4, s->out) == 4;
    } else {
        const size_t bytes = 4 * (size_t)s->height;
        ok = fseek(s->out, s->offsetTable, SEEK_SET) == 0 && fwrite(offsets, 1, bytes, s->out) == bytes &&
             fseek(s->out, s->countTable, SEEK_SET) == 0 && fwrite(counts, 1, bytes, s->out) == bytes;
    }
    if (s->endPos >= 0) ok = fseek(s->out, s->endPos, SEEK_SET) == 0 && ok;
    return ok ? 0 : WRITE_FAILED;
}

void closeImage(TiffState *s) {
    RiDeallocate(s->arrived);
    RiDeallocate(s->rowBuffer);
    RiDeallocate(s->strips);
    s->strips = nullptr;
    s->arrived = nullptr;
    s->rowBuffer = nullptr;
    s->rowBufferSize = 0;
    s->imageOpen = false;
}

} // namespace

void tifWriterRelease(TiffState *s) { closeImage(s); }

RtStatus tifImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    TiffState *s = tifState();
    if (!s) return RI_ERR_FAILURE;
    closeImage(s);
    if (!s->out) return RI_ERR_FAILURE;
    if (fseek(s->out, 0, SEEK_SET) != 0) return WRITE_FAILED;
    int64_t w = (int64_t)x1 - x0 + 1, h = (int64_t)y1 - y0 + 1;
    // Sizes beyond what the file's 32-bit offsets can address are refused
    // rather than cut to fit.
    if (w <= 0 || h <= 0) return RI_NOTHING;
    uint64_t rowMax = (uint64_t)w * 3 + (uint64_t)w * 3 / 128 + 1;
    if ((uint64_t)h * (rowMax + 8) + 4096 > 0xFFFFFFFFull) return RI_NOTHING;
    s->width = (RtNat32)w;
    s->height = (RtNat32)h;
    s->y0 = y0;

    const char *user = getenv("USER");
    if (user && !*user) user = nullptr;
    char *software = (char *)RiAllocate(SOFTWARE_SIZE);
    if (!software) return RI_ERR_NO_MEMORY;
    const char *arch = getenv("RI_ARCH");
    // A long RI_ARCH is cut so that the text fits its 133 bytes.
    snprintf(software, SOFTWARE_SIZE, "ridrvtif: Ver. %4.2f :: %s/%s", 1177075.45, arch ? arch : RI_KERNEL_BANNER,
             BUILD_TAG);
    RtData t;
    memset(&t, 0, sizeof t);
    const char *title = nullptr;
    if (RiControlGet(RI_CONTROL_DRIVER_TITLE, &t) == 0 && t.type == RI_TYPE_STRING && t.u.str && *t.u.str)
        title = t.u.str;
    char date[20];
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    snprintf(date, sizeof date, "%4.4u:%2.2u:%2.2u %2.2u:%2.2u:%2.2u", (unsigned)(lt.tm_year + 1900) % 10000u,
             (unsigned)(lt.tm_mon + 1) % 100u, (unsigned)lt.tm_mday % 100u, (unsigned)lt.tm_hour % 100u,
             (unsigned)lt.tm_min % 100u, (unsigned)lt.tm_sec % 100u);

    size_t titleLen = title ? strlen(title) + 1 : 0;
    size_t userLen = user ? strlen(user) + 1 : 0;
    size_t softLen = strlen(software) + 1;
    RtNat32 n = 16 + (title ? 1 : 0) + (user ? 1 : 0);
    // Offsets of the values laid out after the IFD, in entry order.
    RtNat32 at = 20 + 12 * n;
    auto place = [&](size_t size) -> RtNat32 {
        if (size <= 4) return 0;
        RtNat32 here = at;
        at += (RtNat32)size;
        return here;
    };
    RtNat32 titleAt = title ? place(titleLen) : 0;
    RtNat32 offsetsAt = place(4 * (size_t)h);
    RtNat32 countsAt = place(4 * (size_t)h);
    RtNat32 xresAt = place(8), yresAt = place(8);
    RtNat32 softAt = place(softLen);
    RtNat32 dateAt = place(20);
    RtNat32 userAt = user ? place(userLen) : 0;

    Bytes o;
    o.b.reserve(at);
    o.u8(0x49);
    o.u8(0x49);
    o.u16(42);
    o.u32(8);
    o.u16(n);
    auto entry = [&](unsigned tag, unsigned type, RtNat32 count, RtNat32 value) {
        o.u16(tag);
        o.u16(type);
        o.u32(count);
        if (type == SHORT && count == 1) {
            o.u16(value);
            o.u16(0);
        } else {
            o.u32(value);
        }
    };
    auto textEntry = [&](unsigned tag, const char *text, size_t size, RtNat32 offset) {
        o.u16(tag);
        o.u16(ASCII);
        o.u32((RtNat32)size);
        if (size <= 4) {
            char v[4] = {0, 0, 0, 0};
            memcpy(v, text, size);
            o.text(v, 4);
        } else {
            o.u32(offset);
        }
    };
    entry(254, LONG, 1, 0);
    entry(256, LONG, 1, s->width);
    entry(257, LONG, 1, s->height);
    entry(258, SHORT, 3, 14 + 12 * n);
    entry(259, SHORT, 1, s->compression == 1 ? 32773 : 1);
    entry(262, SHORT, 1, 2);
    if (title) textEntry(270, title, titleLen, titleAt);
    s->offsetEntry = (long)o.b.size() + 8;
    entry(273, LONG, s->height, offsetsAt);
    entry(277, SHORT, 1, 3);
    entry(278, LONG, 1, 1);
    s->countEntry = (long)o.b.size() + 8;
    entry(279, LONG, s->height, countsAt);
    entry(282, RATIONAL, 1, xresAt);
    entry(283, RATIONAL, 1, yresAt);
    entry(284, SHORT, 1, 1);
    entry(296, SHORT, 1, 1);
    textEntry(305, software, softLen, softAt);
    textEntry(306, date, 20, dateAt);
    if (user) textEntry(315, user, userLen, userAt);
    o.u32(0);
    o.u16(8);
    o.u16(8);
    o.u16(8);
    if (title && titleLen > 4) o.text(title, titleLen);
    s->offsetTable = offsetsAt;
    s->countTable = countsAt;
    if (s->height > 1) o.b.resize(o.b.size() + 8 * (size_t)h, 0); // zeroed until the rows arrive
    o.u32(1);
    o.u32(1);
    o.u32(1);
    o.u32(1);
    o.text(software, softLen);
    o.text(date, 20);
    if (user && userLen > 4) o.text(user, userLen);
    RiDeallocate(software);

    RtStatus status = 0;
    if (fwrite(o.b.data(), 1, o.b.size(), s->out) != o.b.size()) status |= WRITE_FAILED;
    s->endPos = (long)o.b.size();
    s->arrived = (RtNat8 *)RiAllocate((s->height + 7) / 8);
    s->rowBufferSize = (size_t)s->width * 3 + (size_t)s->width * 3 / 128 + 2;
    s->rowBuffer = (RtNat8 *)RiAllocate(s->rowBufferSize);
    s->strips = (RtNat8 *)RiAllocate(8 * (size_t)s->height);
    if (!s->arrived || !s->rowBuffer || !s->strips) {
        closeImage(s);
        return status | RI_ERR_NO_MEMORY;
    }
    memset(s->arrived, 0, (s->height + 7) / 8);
    memset(s->strips, 0, 8 * (size_t)s->height);
    s->imageOpen = true;
    return status;
}

RtStatus tifScanRGBNat8(RtInt32 y, const RtNat8 *row) {
    TiffState *s = tifState();
    if (!s || !s->imageOpen || !s->out) return RI_ERR_FAILURE;
    int64_t index = (int64_t)y - s->y0;
    if (!row || index < 0 || index >= (int64_t)s->height) return RI_NOTHING;
    return writeRow(s, (RtNat32)index, row);
}

RtStatus tifImageEnd() {
    TiffState *s = tifState();
    if (!s || !s->imageOpen) return 0;
    RtStatus status = 0;
    RtNat8 *black = nullptr;
    for (RtNat32 i = 0; s->out && i < s->height && !status; ++i) {
        if (s->arrived[i >> 3] & (1u << (i & 7))) continue;
        if (!black) {
            black = (RtNat8 *)RiAllocate((size_t)s->width * 3);
            if (!black) {
                status = RI_ERR_NO_MEMORY;
                break;
            }
            memset(black, 0, (size_t)s->width * 3);
        }
        status |= writeRow(s, i, black);
    }
    if (s->out) status |= writeStripTables(s);
    RiDeallocate(black);
    closeImage(s);
    return status;
}
