// tg_outpt.cpp - writing: a TGA 2.0 file of 24-bit true colour, rows stored
// from the top, plain or run-length encoded, closed by the extension area and
// the footer. Rows are appended in the order they arrive (top to bottom).
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridrvtga/tg_vars.h"

namespace {

// Gives a nonzero status so that callers can collect it with |= and carry on.
RtStatus writeFailed() {
    RiDiagnosticBegin(RI_SEVERITY_ERROR, TGA_DIAG_WRITE, TGA_MODULE);
    RiDiagnosticEnd();
    return RI_ERR_FAILURE;
}

RtStatus put(FILE *f, const void *bytes, size_t n) {
    return fwrite(bytes, 1, n, f) == n ? 0 : writeFailed();
}

// Low byte first on any host, so 640 (0x0280) is stored as 0x80 0x02.
void put16(RtNat8 *p, RtNat32 v) {
    p[0] = (RtNat8)v;
    p[1] = (RtNat8)(v >> 8);
}
void put32(RtNat8 *p, RtNat32 v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

bool same(const RtNat8 *a, const RtNat8 *b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Stores blue first as the format wants, and answers the place for the next pixel.
RtNat8 *putPixel(RtNat8 *o, const RtNat8 *rgb) {
    o[0] = rgb[2];
    o[1] = rgb[1];
    o[2] = rgb[0];
    return o + 3;
}

// Encodes one row into out (at most 4 bytes a pixel); answers the length.
size_t encodeRow(const RtNat8 *px, RtNat32 width, RtNat8 *out) {
    RtNat8 *o = out;
    RtNat32 i = 0;
    // Pixels A A A B C become 0x82 A and 0x01 B C, 11 bytes instead of 15. Each call starts
    // afresh, so no packet crosses a row.
    while (i < width) {
        if (i + 1 < width && same(px + 3 * i, px + 3 * (i + 1))) {
            RtNat32 n = 2;
            while (i + n < width && n < 128 && same(px + 3 * i, px + 3 * (i + n))) ++n;
            *o++ = (RtNat8)(0x80 | (n - 1));
            o = putPixel(o, px + 3 * i);
            i += n;
        } else {
            RtNat32 n = 1;
            // The literal packet stops before a pixel that equals its successor, leaving that pair
            // to start a run.
            while (i + n < width && n < 128 && !(i + n + 1 < width && same(px + 3 * (i + n), px + 3 * (i + n + 1))))
                ++n;
            *o++ = (RtNat8)(n - 1);
            for (RtNat32 k = 0; k < n; ++k) o = putPixel(o, px + 3 * (i + k));
            i += n;
        }
    }
    return (size_t)(o - out);
}

} // namespace

extern "C" {

// A null row also means that no image is open: scan and image end refuse to work until
// tgaImageBegin has allocated one.
void tgaReleaseOutput(TgaState *s) {
    RiDeallocate(s->row);
    s->row = nullptr;
    s->width = s->height = 0;
}

RtStatus tgaDisplayBegin(void) {
    TgaState *s = tgaState();
    if (s) tgaReleaseOutput(s);
    return 0;
}

RtStatus tgaImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    TgaState *s = tgaState();
    if (!s || !s->out) return RI_ERR_FAILURE;
    // Drops what an image left behind if it was begun but not ended.
    tgaReleaseOutput(s);
    // The header holds 16-bit sizes: an empty window, or one the fields
    // cannot hold, is refused and nothing is written.
    const int64_t width = (int64_t)x1 - x0 + 1, height = (int64_t)y1 - y0 + 1;
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return RI_NOTHING;
    // Four bytes a pixel cover the worst case of encodeRow, a packet byte in front of a single
    // pixel.
    s->row = (RtNat8 *)RiAllocate((size_t)width * 4);
    if (!s->row) return RI_ERR_ALLOC;
    rewind(s->out);
    s->width = (RtNat32)width;
    s->height = (RtNat32)height;
    s->rowsWritten = 0;
    // Fixed for the whole image, since the type written in the header must match how each row is
    // stored.
    s->rowCompression = s->compression;

    RtData title;
    memset(&title, 0, sizeof title);
    RiControlGet(RI_CONTROL_DRIVER_TITLE, &title);
    const char *text = title.type == RI_TYPE_STRING ? title.u.str : nullptr;
    // The ID length is one byte: a longer title is cut to 255 characters.
    size_t idLength = text ? strlen(text) : 0;
    if (idLength > 255) idLength = 255;

    RtNat8 h[TGA_HEADER_SIZE];
    memset(h, 0, sizeof h);
    h[0] = (RtNat8)idLength;
    h[2] = s->rowCompression == 1 ? 10 : 2;
    put16(h + 12, s->width);
    put16(h + 14, s->height);
    h[16] = 24;
    // Marks the first stored row as the top one, matching the arrival order of the rows.
    h[17] = 0x20;
    RtStatus status = put(s->out, h, sizeof h);
    if (idLength) status |= put(s->out, text, idLength);
    return status;
}

// The y argument is ignored: a row's place in the file is decided by when it arrives.
RtStatus tgaScanRGBNat8(RtInt32, const RtNat8 *pixels) {
    TgaState *s = tgaState();
    if (!s || !s->out || !s->row) return RI_ERR_FAILURE;
    if (!pixels) return RI_ERR_BAD_ARG;
    // Rows past the height have no place in the file.
    if (s->rowsWritten >= s->height) return RI_DRIVER_NOT_ACCEPTED;
    ++s->rowsWritten;
    size_t n;
    if (s->rowCompression == 1) {
        n = encodeRow(pixels, s->width, s->row);
    } else {
        RtNat8 *o = s->row;
        for (RtNat32 i = 0; i < s->width; ++i) o = putPixel(o, pixels + 3 * i);
        n = (size_t)s->width * 3;
    }
    return put(s->out, s->row, n);
}

// Appends the extension area and the footer, then goes back to correct the header if rows are
// missing.
RtStatus tgaImageEnd(void) {
    TgaState *s = tgaState();
    if (!s || !s->out || !s->row) return RI_ERR_FAILURE;
    RtStatus status = 0;
    // Taken before the extension area is written, because the footer has to point to its start.
    const long offset = ftell(s->out);
    if (offset < 0 || offset > 0x7FFFFFFF) status |= writeFailed();

    RtNat8 e[TGA_EXTENSION_SIZE];
    memset(e, 0, sizeof e);
    put16(e, TGA_EXTENSION_SIZE);
    // The author field holds 40 characters and a terminating zero.
    const char *user = getenv("USER");
    if (!user || !*user) user = "Unknown";
    size_t n = strlen(user);
    // The copy stops at 40 characters and the zeroed buffer supplies the terminator.
    memcpy(e + 2, user, n > 40 ? 40 : n);
    time_t now = time(nullptr);
    struct tm t;
    memset(&t, 0, sizeof t);
    localtime_r(&now, &t);
    // tm_mon counts from 0 and tm_year from 1900, so both are shifted to calendar values.
    put16(e + 367, (RtNat32)t.tm_mon + 1);
    put16(e + 369, (RtNat32)t.tm_mday);
    put16(e + 371, (RtNat32)t.tm_year + 1900);
    put16(e + 373, (RtNat32)t.tm_hour);
    put16(e + 375, (RtNat32)t.tm_min);
    put16(e + 377, (RtNat32)t.tm_sec);
    memcpy(e + 426, "ridrvtga", 8);
    put16(e + 467, 4889);
    status |= put(s->out, e, sizeof e);

    RtNat8 footer[26];
    memset(footer, 0, sizeof footer);
    put32(footer, (RtNat32)(offset < 0 ? 0 : offset));
    // The 18 bytes include the terminating zero, as tgaInputTest expects.
    memcpy(footer + 8, "TRUEVISION-XFILE.", 18);
    status |= put(s->out, footer, sizeof footer);

    // An image begun with 480 rows that received 300 gets its height field, at offset 14,
    // rewritten to 300. With no rows at all the type at offset 2 also becomes 0, no image. This
    // seeks back, so it has to follow the last append.
    if (s->rowsWritten != s->height) {
        RtNat8 b[2];
        if (s->rowsWritten == 0) {
            b[0] = 0;
            if (fseek(s->out, 2, SEEK_SET) != 0)
                status |= 2;
            else
                status |= put(s->out, b, 1);
        }
        put16(b, s->rowsWritten);
        if (fseek(s->out, 14, SEEK_SET) != 0)
            status |= 2;
        else
            status |= put(s->out, b, 2);
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, TGA_DIAG_ROWS, TGA_MODULE);
        RiDiagnosticInt32((RtInt32)s->rowsWritten);
        RiDiagnosticInt32((RtInt32)s->height);
        RiDiagnosticEnd();
    }
    // Buffered output may fail only now. If a failure is already recorded, no second message is
    // issued.
    if (fflush(s->out) != 0 || ferror(s->out)) status |= RI_STATUS_FAILED(status) ? RI_ERR_FAILURE : writeFailed();
    tgaReleaseOutput(s);
    return status;
}

} // extern "C"
