// bm_bmp.cpp - writing: a 24-bit uncompressed Windows bitmap into the open
// output file. ImageBegin writes the 54 header bytes; each scan line is
// written in place (rows may come in any order); ImageEnd completes the file
// to the size its header gives and flushes it.
#include <sys/types.h>

#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridrvbmp/bm_vars.h"

namespace {

void writeFailed() {
    RiDiagnosticBegin(RI_SEVERITY_ERROR, BMP_DIAG_WRITE, BMP_MODULE);
    RiDiagnosticEnd();
}

void put16(RtNat8 *p, RtNat32 v) {
    p[0] = (RtNat8)v;
    p[1] = (RtNat8)(v >> 8);
}
void put32(RtNat8 *p, RtNat32 v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

} // namespace

extern "C" {

void bmpReleaseOutput(BmpState *s) {
    RiDeallocate(s->row);
    s->row = nullptr;
}

RtStatus bmpImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    BmpState *s = bmpState();
    if (!s || !s->out) return RI_ERR_FAILURE;
    const int64_t width = (int64_t)x1 - x0 + 1, height = (int64_t)y1 - y0 + 1;
    // A window without pixels, or one whose size the header's 32-bit fields
    // cannot hold, is refused before anything is written.
    if (width < 1 || height < 1) return RI_NOTHING;
    const uint64_t rowSize = ((uint64_t)width * 3 + 3) & ~(uint64_t)3;
    const uint64_t pixelSize = rowSize * (uint64_t)height;
    if (pixelSize + BMP_HEADER_SIZE > 0xFFFFFFFFu) return RI_NOTHING;
    bmpReleaseOutput(s);
    s->row = (RtNat8 *)RiAllocate(rowSize);
    if (!s->row) return RI_ERR_ALLOC;
    memset(s->row, 0, rowSize);
    s->x0 = x0;
    s->x1 = x1;
    s->y0 = y0;
    s->y1 = y1;
    s->rowSize = (RtNat32)rowSize;
    s->pixelSize = pixelSize;

    RtNat8 h[BMP_HEADER_SIZE];
    memset(h, 0, sizeof h);
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, (RtNat32)(pixelSize + BMP_HEADER_SIZE));
    put32(h + 10, BMP_HEADER_SIZE);
    put32(h + 14, 40);
    put32(h + 18, (RtNat32)width);
    put32(h + 22, (RtNat32)height);
    put16(h + 26, 1);
    put16(h + 28, 24);
    // Compression, image size, resolutions and colour counts stay 0.
    if (fseeko(s->out, 0, SEEK_SET) != 0 || fwrite(h, 1, sizeof h, s->out) != sizeof h) {
        writeFailed();
        return RI_ERR_FAILURE;
    }
    return 0;
}

RtStatus bmpScanRGBNat8(RtInt32 y, const RtNat8 *pixels) {
    BmpState *s = bmpState();
    if (!s || !s->out || !s->row) return RI_ERR_FAILURE;
    if (!pixels) return RI_ERR_BAD_ARG;
    // A row outside the window has no place in the file.
    if (y < s->y0 || y > s->y1) return RI_DRIVER_NOT_ACCEPTED;
    const RtNat32 width = (RtNat32)((int64_t)s->x1 - s->x0 + 1);
    RtNat8 *p = s->row;
    for (RtNat32 i = 0; i < width; ++i, p += 3, pixels += 3) {
        p[0] = pixels[2];
        p[1] = pixels[1];
        p[2] = pixels[0];
    }
    const off_t at = BMP_HEADER_SIZE + (off_t)((int64_t)s->y1 - y) * s->rowSize;
    if (fseeko(s->out, at, SEEK_SET) != 0 || fwrite(s->row, 1, s->rowSize, s->out) != s->rowSize) {
        writeFailed();
        return RI_ERR_FAILURE;
    }
    return 0;
}

RtStatus bmpImageEnd(void) {
    BmpState *s = bmpState();
    if (!s) return RI_ERR_FAILURE;
    RtStatus status = 0;
    if (s->out && s->row) {
        // Rows never sent at the end of the file would leave it shorter than
        // its header says: complete it with zero bytes.
        const off_t full = (off_t)(BMP_HEADER_SIZE + s->pixelSize);
        if (fseeko(s->out, 0, SEEK_END) != 0) {
            status = RI_ERR_FAILURE;
        } else {
            off_t end = ftello(s->out);
            if (end < 0) status = RI_ERR_FAILURE;
            memset(s->row, 0, s->rowSize);
            while (!status && end < full) {
                size_t n = (size_t)(full - end) < s->rowSize ? (size_t)(full - end) : s->rowSize;
                if (fwrite(s->row, 1, n, s->out) != n) status = RI_ERR_FAILURE;
                end += (off_t)n;
            }
        }
    }
    if (s->out && (fflush(s->out) != 0 || ferror(s->out))) status = RI_ERR_FAILURE;
    if (status) writeFailed();
    bmpReleaseOutput(s);
    return status;
}

} // extern "C"
