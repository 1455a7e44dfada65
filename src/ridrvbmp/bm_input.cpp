// bm_input.cpp - reading: the BMP header test and the decoders of
// uncompressed rows (4, 8, 16, 24, 32 bits per pixel), run-length rows (RLE8,
// RLE4) and colour-mask rows, drawn into the image through the in-memory
// image driver "ridrvimg".
//
// Every size a header gives is checked against the file before anything is
// allocated for it: uncompressed and colour-mask pixel data must lie inside
// the file, and run-length data cannot expand beyond 128 pixels a byte.
#include <sys/types.h>

#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridrvbmp/bm_vars.h"

namespace {

constexpr RtStatus READ_FAILED = RI_SEVERITY_ERROR; // 0x40000000

RtStatus diag(RtInt32 number) {
    BmpState *s = bmpState();
    RiDiagnosticBegin(RI_SEVERITY_ERROR, number, BMP_MODULE);
    RiDiagnosticString(s && s->name ? s->name : "");
    RiDiagnosticEnd();
    return READ_FAILED;
}

bool readBytes(FILE *f, void *to, size_t n) { return fread(to, 1, n, f) == n; }
bool read16(FILE *f, RtNat32 *v) {
    RtNat8 b[2];
    if (!readBytes(f, b, 2)) return false;
    *v = (RtNat32)b[0] | (RtNat32)b[1] << 8;
    return true;
}
bool read32(FILE *f, RtNat32 *v) {
    RtNat8 b[4];
    if (!readBytes(f, b, 4)) return false;
    *v = (RtNat32)b[0] | (RtNat32)b[1] << 8 | (RtNat32)b[2] << 16 | (RtNat32)b[3] << 24;
    return true;
}

// The file's size in bytes, -1 when it cannot be told. The position is kept.
off_t fileSize(FILE *f) {
    off_t at = ftello(f);
    if (at < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
    off_t size = ftello(f);
    if (fseeko(f, at, SEEK_SET) != 0) return -1;
    return size;
}

// Bytes of one stored row of uncompressed or colour-mask data.
uint64_t storedRowSize(RtNat32 bits, uint64_t width) { return ((uint64_t)bits * width + 31) / 32 * 4; }

// Reads both headers from the start of the file into the state. 0, or the
// failure with its diagnostic (a file not beginning with B and M fails
// silently).
RtStatus readHeaders(BmpState *s, FILE *f) {
    BmpHeader &h = s->header;
    memset(&h, 0, sizeof h);
    if (fseeko(f, 0, SEEK_SET) != 0) return diag(BMP_DIAG_SEEK);
    RtNat8 type[2];
    if (!readBytes(f, type, 2)) return diag(BMP_DIAG_SHORT_READ);
    if (type[0] != 'B' || type[1] != 'M') return READ_FAILED;
    RtNat32 reserved;
    if (!read32(f, &h.fileSize) || !read16(f, &reserved) || !read16(f, &reserved) || !read32(f, &h.offset) ||
        !read32(f, &h.infoSize))
        return diag(BMP_DIAG_SHORT_READ);
    if (h.infoSize == 12) {
        RtNat32 w, ht;
        if (!read16(f, &w) || !read16(f, &ht) || !read16(f, &h.planes) || !read16(f, &h.bits))
            return diag(BMP_DIAG_SHORT_READ);
        h.width = (RtInt32)w;
        h.height = (RtInt32)ht;
        h.colours = h.important = h.bits <= 8 ? 1u << h.bits : 0;
    } else {
        if (h.infoSize < 40) return diag(BMP_DIAG_SHORT_READ);
        RtNat32 w, ht, xres, yres;
        if (!read32(f, &w) || !read32(f, &ht) || !read16(f, &h.planes) || !read16(f, &h.bits) ||
            !read32(f, &h.compression) || !read32(f, &h.imageSize) || !read32(f, &xres) || !read32(f, &yres) ||
            !read32(f, &h.colours) || !read32(f, &h.important))
            return diag(BMP_DIAG_SHORT_READ);
        h.width = (RtInt32)w;
        h.height = (RtInt32)ht;
        for (RtNat32 i = 40; i < h.infoSize; ++i)
            if (getc(f) == EOF) return diag(BMP_DIAG_SHORT_READ);
    }
    // One bit per pixel, and depths no decoder converts, are refused.
    if (h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) return diag(BMP_DIAG_DEPTH);
    if (h.compression > 3) return diag(BMP_DIAG_COMPRESSION);
    return 0;
}

// Checks the dimensions against the file: 0, or the failure with its
// diagnostic. Rows stored top-down (negative height) are read as such.
RtStatus checkSize(BmpState *s, FILE *f) {
    const BmpHeader &h = s->header;
    const int64_t height = h.height < 0 ? -(int64_t)h.height : h.height;
    if (h.width <= 0 || height == 0 || height > 0x7FFFFFFF) return diag(BMP_DIAG_SIZE);
    const off_t size = fileSize(f);
    if (size < 0) return diag(BMP_DIAG_SEEK);
    const uint64_t available = (uint64_t)size > h.offset ? (uint64_t)size - h.offset : 0;
    if (h.compression == 1 || h.compression == 2) {
        if ((uint64_t)h.width * (uint64_t)height > available * 128) return diag(BMP_DIAG_SIZE);
    } else if (storedRowSize(h.bits, (uint64_t)h.width) * (uint64_t)height > available) {
        return diag(BMP_DIAG_SHORT_READ);
    }
    return 0;
}

// Palette: 2^bits entries, or the colours-used count when the file gives a
// smaller one; blue, green, red (and a fourth byte unless the header is the
// 12-byte form).
RtStatus readPalette(BmpState *s, FILE *f) {
    const BmpHeader &h = s->header;
    memset(s->palette, 0, sizeof s->palette);
    s->paletteSize = 0;
    if (h.bits > 8) return 0;
    RtNat32 count = 1u << h.bits;
    if (h.colours > 0 && h.colours < count) count = h.colours;
    const size_t entry = h.infoSize == 12 ? 3 : 4;
    for (RtNat32 i = 0; i < count; ++i) {
        RtNat8 b[4];
        if (!readBytes(f, b, entry)) return diag(BMP_DIAG_SHORT_READ);
        s->palette[i][0] = b[2];
        s->palette[i][1] = b[1];
        s->palette[i][2] = b[0];
    }
    s->paletteSize = count;
    return 0;
}

// One channel of a packed value under its mask, widened to eight bits by
// repeating its high bits (five bits 0x1F become 0xFF).
RtNat8 channel(RtNat32 v, RtNat32 mask) {
    if (!mask) return 0;
    int shift = __builtin_ctz(mask);
    RtNat32 c = (v & mask) >> shift;
    int bits = 32 - __builtin_clz(mask >> shift);
    if (bits >= 8) return (RtNat8)(c >> (bits - 8));
    RtNat32 out = 0;
    for (int have = 0; have < 8; have += bits) out = out << bits | c;
    return (RtNat8)(out >> ((8 + bits - 1) / bits * bits - 8));
}

// Image row of the i-th stored row.
RtInt32 imageRow(const BmpHeader &h, RtInt32 height, RtInt32 i) { return h.height < 0 ? i : height - 1 - i; }

bool paletteEntry(BmpState *s, RtNat32 index, RtNat8 *to) {
    if (index >= s->paletteSize) return false;
    memcpy(to, s->palette[index], 3);
    return true;
}

struct Buffers {
    RtNat8 *in = nullptr, *out = nullptr;
    ~Buffers() {
        RiDeallocate(in);
        RiDeallocate(out);
    }
};

RtStatus decodeRows(BmpState *s, RtInt32 width, RtInt32 height, bool masked) {
    const BmpHeader &h = s->header;
    const uint64_t rowSize = storedRowSize(h.bits, (uint64_t)width);
    Buffers b;
    b.in = (RtNat8 *)RiAllocate(rowSize);
    b.out = (RtNat8 *)RiAllocate((size_t)width * 3);
    if (!b.in || !b.out) return RI_ERR_NO_MEMORY;
    RtNat32 masks[3] = {0x7C00, 0x3E0, 0x1F};
    if (masked) memcpy(masks, s->masks, sizeof masks);
    RtStatus status = 0;
    for (RtInt32 i = 0; i < height; ++i) {
        // A short row, the last one included, is a truncated file.
        if (!readBytes(s->in, b.in, rowSize)) return status | diag(BMP_DIAG_SHORT_READ);
        RtNat8 *o = b.out;
        const RtNat8 *p = b.in;
        for (RtInt32 x = 0; x < width; ++x, o += 3) {
            switch (h.bits) {
            case 4: {
                RtNat32 index = x & 1 ? p[x / 2] & 0xF : p[x / 2] >> 4;
                if (!paletteEntry(s, index, o)) return status | diag(BMP_DIAG_INDEX);
                break;
            }
            case 8:
                if (!paletteEntry(s, p[x], o)) return status | diag(BMP_DIAG_INDEX);
                break;
            case 16: {
                RtNat32 v = (RtNat32)p[2 * x] | (RtNat32)p[2 * x + 1] << 8;
                o[0] = channel(v, masks[0]);
                o[1] = channel(v, masks[1]);
                o[2] = channel(v, masks[2]);
                break;
            }
            case 24:
                o[0] = p[3 * x + 2];
                o[1] = p[3 * x + 1];
                o[2] = p[3 * x];
                break;
            default: { // 32
                const RtNat8 *q = p + 4 * (size_t)x;
                if (masked) {
                    RtNat32 v = (RtNat32)q[0] | (RtNat32)q[1] << 8 | (RtNat32)q[2] << 16 | (RtNat32)q[3] << 24;
                    o[0] = channel(v, masks[0]);
                    o[1] = channel(v, masks[1]);
                    o[2] = channel(v, masks[2]);
                } else {
                    o[0] = q[2];
                    o[1] = q[1];
                    o[2] = q[0];
                }
                break;
            }
            }
        }
        status |= RiDriverScanRGBNat8(s->imageDriver, imageRow(h, height, i), b.out);
    }
    return status;
}

RtStatus decodeRunLength(BmpState *s, RtInt32 width, RtInt32 height) {
    const BmpHeader &h = s->header;
    const bool rle8 = h.compression == 1;
    Buffers b;
    b.out = (RtNat8 *)RiAllocate((size_t)width * 3);
    if (!b.out) return 6;
    memset(b.out, 0, (size_t)width * 3);
    RtStatus status = 0;
    RtInt32 row = 0; // stored rows ended so far
    RtInt32 x = 0;
    // Pixels past the row's end are dropped; pixels a row leaves unset are
    // black.
    auto plot = [&](RtNat32 index) -> bool {
        if (x < width) {
            if (!paletteEntry(s, index, b.out + 3 * (size_t)x)) return false;
        }
        ++x;
        return true;
    };
    while (row < height) {
        RtNat8 pair[2];
        if (!readBytes(s->in, pair, 2)) return status | diag(BMP_DIAG_SHORT_READ);
        const RtNat32 count = pair[0], value = pair[1];
        if (count > 0) {
            for (RtNat32 k = 0; k < count; ++k) {
                RtNat32 index = rle8 ? value : (k & 1 ? value & 0xF : value >> 4);
                if (!plot(index)) return status | diag(BMP_DIAG_INDEX);
            }
        } else if (value == 0) {
            status |= RiDriverScanRGBNat8(s->imageDriver, imageRow(h, height, row), b.out);
            memset(b.out, 0, (size_t)width * 3);
            ++row;
            x = 0;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            return status | diag(BMP_DIAG_DELTA);
        } else if (h.bits == 8) {
            RtNat8 data[256];
            if (!readBytes(s->in, data, value + (value & 1))) return status | diag(BMP_DIAG_SHORT_READ);
            for (RtNat32 k = 0; k < value; ++k)
                if (!plot(data[k])) return status | diag(BMP_DIAG_INDEX);
        } else {
            RtNat32 bytes = (value + 1) / 2;
            RtNat8 data[130];
            if (!readBytes(s->in, data, bytes + (bytes & 1))) return status | diag(BMP_DIAG_SHORT_READ);
            for (RtNat32 k = 0; k < value; ++k)
                if (!plot(k & 1 ? data[k / 2] & 0xF : data[k / 2] >> 4)) return status | diag(BMP_DIAG_INDEX);
        }
    }
    return status;
}

// Pushes the current position and seeks to the pixel data.
RtStatus seekPixels(BmpState *s) {
    if (s->positionCount == s->positionCapacity) {
        long *grown = (long *)RiReallocate(s->positions, (s->positionCapacity + 10) * sizeof(long));
        if (!grown) return RI_ERR_NO_MEMORY;
        s->positions = grown;
        s->positionCapacity += 10;
    }
    s->positions[s->positionCount++] = ftell(s->in);
    if (fseeko(s->in, (off_t)s->header.offset, SEEK_SET) != 0) return diag(BMP_DIAG_SEEK);
    return 0;
}

RtStatus seekBack(BmpState *s) {
    if (!s->positionCount) return 0;
    long at = s->positions[--s->positionCount];
    if (at < 0 || fseek(s->in, at, SEEK_SET) != 0) return diag(BMP_DIAG_SEEK);
    return 0;
}

RtStatus decode(BmpState *s) {
    RtStatus status = readHeaders(s, s->in);
    if (!status) status = checkSize(s, s->in);
    if (status) return status;
    const BmpHeader &h = s->header;
    const RtInt32 width = h.width;
    const RtInt32 height = (RtInt32)(h.height < 0 ? -(int64_t)h.height : h.height);
    // The rows go into the image the test sized: the file must still agree.
    if ((RtNat32)width != s->image->width || (RtNat32)height != s->image->height) return diag(BMP_DIAG_SIZE);
    if (h.bits <= 8 && (status = readPalette(s, s->in)) != 0) return status;
    const RtNat32 saved = s->positionCount;
    switch (h.compression) {
    case 0:
        if ((status = seekPixels(s)) == 0) status = decodeRows(s, width, height, false);
        break;
    case 1:
    case 2:
        if ((status = seekPixels(s)) == 0) status = decodeRunLength(s, width, height);
        break;
    default: {
        // The three masks follow the 40 bytes every information header
        // begins with: after it in the 40-byte form, inside the longer ones.
        if (h.infoSize == 12 || fseeko(s->in, 14 + 40, SEEK_SET) != 0) return diag(BMP_DIAG_SEEK);
        if (!read32(s->in, &s->masks[0]) || !read32(s->in, &s->masks[1]) || !read32(s->in, &s->masks[2]))
            return diag(BMP_DIAG_SHORT_READ);
        const RtNat32 green = s->masks[1];
        if (green != 0x3E0 && green != 0x7E0 && green != 0xFF00) return RI_DRIVER_NOT_ACCEPTED;
        if ((status = seekPixels(s)) == 0) status = decodeRows(s, width, height, true);
        break;
    }
    }
    if (status == 0) return seekBack(s);
    s->positionCount = saved;
    return status;
}

} // namespace

extern "C" {

RtStatus bmpInputTest(RtImage *image) {
    BmpState *s = bmpState();
    if (!s || !image || !image->file) return RI_ERR_BAD_ARG;
    s->in = (FILE *)image->file;
    s->name = image->name;
    RtStatus status = readHeaders(s, s->in);
    if (!status) status = checkSize(s, s->in);
    s->in = nullptr;
    s->name = nullptr;
    if (status) return status;
    image->width = (RtNat32)s->header.width;
    image->height = (RtNat32)(s->header.height < 0 ? -(int64_t)s->header.height : s->header.height);
    return 0;
}

RtStatus bmpInputData(RtImage *image) {
    BmpState *s = bmpState();
    if (!s || !image || !image->file) return RI_ERR_BAD_ARG;
    s->image = image;
    s->in = (FILE *)image->file;
    s->name = image->name;
    rewind(s->in);
    s->imageDriver = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    if (!s->imageDriver) return READ_FAILED;
    RtStatus status = RiDriverDisplayBegin(s->imageDriver);
    RtData clear, v;
    memset(&clear, 0, sizeof clear);
    RiControlGet(RI_CONTROL_DRIVER_CLEAR, &clear);
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_BOOLEAN;
    v.u.n32 = 0;
    RiControlSet(RI_CONTROL_DRIVER_CLEAR, &v);
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = image;
    RiControlSet(RI_CONTROL_DRIVER_IMAGE, &v);
    RtStatus begun =
        RiDriverImageBegin(s->imageDriver, 0, (RtInt32)image->width - 1, 0, (RtInt32)image->height - 1);
    status |= begun;
    if (!RI_STATUS_FAILED(status)) {
        status |= decode(s);
    }
    status |= RiDriverImageEnd(s->imageDriver);
    status |= RiDriverDisplayEnd(s->imageDriver);
    clear.type = RI_TYPE_BOOLEAN;
    RiControlSet(RI_CONTROL_DRIVER_CLEAR, &clear);
    s->image = nullptr;
    s->in = nullptr;
    s->name = nullptr;
    return status;
}

} // extern "C"
