// tg_input.cpp - reading: the TGA header test and the pixel readers of
// colour-mapped 8-bit and true-colour 16, 24 and 32-bit files, plain or
// run-length encoded, from any of the four origin corners, drawn into the
// image through the in-memory image driver "ridrvimg".
//
// Sizes a header gives are checked against the file before anything is
// allocated for them: plain pixel data must lie inside the file, and
// run-length data cannot expand beyond 128 pixels a byte.
#include <sys/types.h>

#include <cstring>
#include <new>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridrvtga/tg_vars.h"

namespace {

// Reports the short file and hands back the failure code, so callers can return or assign the
// result directly.
RtStatus shortRead() {
    RiDiagnosticBegin(RI_SEVERITY_ERROR, TGA_DIAG_SHORT_READ, TGA_MODULE);
    RiDiagnosticEnd();
    return RI_ERR_FAILURE;
}

// A missing image or name becomes an empty string, so the message still gets its one string
// argument.
void namedDiag(RtStatus severity, RtInt32 number, const RtImage *image) {
    RiDiagnosticBegin(severity, number, TGA_MODULE);
    RiDiagnosticString(image && image->name ? image->name : "");
    RiDiagnosticEnd();
}

// Built from single bytes, low byte first, so the host's byte order does not matter: 0x34 0x12
// gives 0x1234.
RtNat32 le16(const RtNat8 *p) { return (RtNat32)p[0] | (RtNat32)p[1] << 8; }

// A 16-bit value's 5-bit channels widened to eight bits by repeating their
// high bits (0x1F becomes 0xFF); the top bit is ignored.
void from16(RtNat32 v, RtNat8 *rgb) {
    const RtNat32 r = (v >> 10) & 0x1F, g = (v >> 5) & 0x1F, b = v & 0x1F;
    // For example 0x10 becomes 0x80 | 0x04 = 0x84. A plain shift would leave full intensity at
    // 0xF8.
    rgb[0] = (RtNat8)(r << 3 | r >> 2);
    rgb[1] = (RtNat8)(g << 3 | g >> 2);
    rgb[2] = (RtNat8)(b << 3 | b >> 2);
}

// Reads the file through a buffer of its own.
struct Reader {
    // The file position runs ahead of the bytes handed out, by up to one buffer. Seek before the
    // reader is created, and do not read the same file directly while it is in use.
    FILE *file;
    RtNat8 buffer[65536];
    size_t at = 0, length = 0;
    // Delivers exactly n bytes or answers false; after false, part of the target may already be
    // overwritten.
    bool get(RtNat8 *to, size_t n) {
        if (length - at >= n) {
            memcpy(to, buffer + at, n);
            at += n;
            return true;
        }
        // A large request takes what is buffered and reads the rest
        // straight from the file.
        if (n > sizeof buffer) {
            // Happens with wide rows: a 24-bit row of 21846 pixels needs 65538 bytes, two more
            // than the buffer holds. The buffer is marked empty because its remainder has been
            // used up.
            const size_t have = length - at;
            memcpy(to, buffer + at, have);
            at = length = 0;
            return fread(to + have, 1, n - have, file) == n - have;
        }
        // The request is small but reaches past the buffered bytes, so it is copied bytewise with
        // a refill in between.
        for (size_t i = 0; i < n; ++i) {
            if (at == length) {
                length = fread(buffer, 1, sizeof buffer, file);
                at = 0;
                // Nothing read means end of file or a read error; both count as a short file.
                if (!length) return false;
            }
            to[i] = buffer[at++];
        }
        return true;
    }
};

// Type 11 is run-length encoded too, but tgaInputTest turns it away before this is asked.
bool runLength(const TgaHeader &h) { return h.imageType == 9 || h.imageType == 10; }

// Loads the colour map as RGB triples. The size is set only after the last entry has been read, so
// a map that fails halfway leaves paletteSize at 0 and decodePixel would refuse any index.
RtStatus readPalette(TgaState *s) {
    const TgaHeader &h = s->header;
    RiDeallocate(s->palette);
    s->palette = nullptr;
    s->paletteSize = 0;
    // The colour map holds mapLength entries for the indexes mapFirst
    // onwards, stored right after the image ID.
    const RtNat32 count = h.mapLength;
    if (count == 0) return 2;
    const RtNat32 bits = h.mapEntryBits;
    if (bits != 16 && bits != 24 && bits != 32) return RI_DRIVER_NOT_PERFORMED;
    s->palette = (RtNat8 *)RiAllocate((size_t)count * 3);
    if (!s->palette) return RI_ERR_NO_MEMORY;
    // This moves the file position, which is why tgaInputData seeks to the pixels only after the
    // palette is loaded.
    if (fseek(s->in, (long)(TGA_HEADER_SIZE + h.idLength), SEEK_SET) != 0) return 2;
    const size_t bytes = (bits + 7) / 8;
    for (RtNat32 i = 0; i < count; ++i) {
        RtNat8 e[4];
        if (fread(e, 1, bytes, s->in) != bytes) return shortRead();
        RtNat8 *p = s->palette + 3 * (size_t)i;
        if (bits == 16) {
            from16(le16(e), p);
        } else {
            // Entries are stored blue first; the fourth byte of a 32-bit entry is dropped.
            p[0] = e[2];
            p[1] = e[1];
            p[2] = e[0];
        }
    }
    s->paletteSize = count;
    return 0;
}

// Decodes one stored pixel into out (3 bytes, 4 for depth 32); false for a
// colour-map index outside the map.
bool decodePixel(const TgaState *s, const RtNat8 *p, RtNat8 *out) {
    switch (s->header.depth) {
    case 8: {
        const RtNat32 index = p[0];
        // With mapFirst 16 and 4 entries, indexes 16 to 19 are valid and 20 fails because 20 - 16
        // is not below 4. The first comparison must stay in front: the subtraction is unsigned and
        // would wrap for an index below mapFirst.
        if (index < s->header.mapFirst || index - s->header.mapFirst >= s->paletteSize) return false;
        memcpy(out, s->palette + 3 * (size_t)(index - s->header.mapFirst), 3);
        return true;
    }
    case 16: from16(le16(p), out); return true;
    case 24:
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        return true;
    // Only depth 32 arrives here, since the header test admits just 8, 16, 24 and 32.
    default:
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = p[3];
        return true;
    }
}

// Frees the row on whichever path readPixels returns.
struct RowBuffer {
    RtNat8 *data = nullptr;
    ~RowBuffer() { RiDeallocate(data); }
};

// Needs the file positioned at pixelOffset, the palette loaded for mapped types, and the image
// driver begun. Each stored row is decoded into one buffer in left-to-right order and passed to
// the image driver under its real y.
RtStatus readPixels(TgaState *s, RtImage *image) {
    const TgaHeader &h = s->header;
    const size_t inBytes = (h.depth + 7) / 8;
    const size_t outBytes = h.depth == 32 ? 4 : 3;
    RowBuffer row;
    row.data = (RtNat8 *)RiAllocate((size_t)h.width * outBytes);
    if (!row.data) return RI_ERR_NO_MEMORY;
    // The reader carries a 64 KB buffer, so it lives on the heap. It comes from raw memory, hence
    // the placement new here and the explicit destructor call before each deallocation.
    Reader *in = (Reader *)RiAllocate(sizeof(Reader));
    if (!in) return RI_ERR_NO_MEMORY;
    new (in) Reader{s->in};
    const bool rle = runLength(h);
    // These counts live outside the row loop because a packet may run over a row's end: in an
    // image 10 pixels wide, a run of 128 fills 12 rows and 8 pixels of the next.
    RtNat32 runLeft = 0, rawLeft = 0;
    RtNat8 run[4] = {0, 0, 0, 0};
    RtStatus status = 0;
    // Plain 24 and 32-bit rows are taken a whole stored row at a time and
    // swizzled in one pass; every other layout goes pixel by pixel.
    RowBuffer stored;
    const bool wholeRows = !rle && (h.depth == 24 || h.depth == 32);
    if (wholeRows) {
        stored.data = (RtNat8 *)RiAllocate((size_t)h.width * inBytes);
        if (!stored.data) {
            in->~Reader();
            RiDeallocate(in);
            return RI_ERR_NO_MEMORY;
        }
    }
    for (RtInt32 r = 0; r < (RtInt32)h.height && !status; ++r) {
        // For a bottom-up file of height 480 the first stored row is y 479 and the last is y 0.
        const RtInt32 y = s->yStart + r * s->rowStep;
        if (wholeRows) {
            if (!in->get(stored.data, (size_t)h.width * inBytes)) {
                status = shortRead();
                break;
            }
            const RtNat8 *p = stored.data;
            for (RtInt32 k = 0; k < (RtInt32)h.width; ++k, p += inBytes) {
                // The target column follows the file's horizontal direction: right to left at
                // width 4 fills columns 3, 2, 1, 0.
                RtNat8 *o = row.data + (size_t)(s->xStart + k * s->xStep) * outBytes;
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
                if (outBytes == 4) o[3] = p[3];
            }
            status |= outBytes == 4 ? RiDriverScanRGBANat8(s->imageDriver, y, row.data)
                                    : RiDriverScanRGBNat8(s->imageDriver, y, row.data);
            continue;
        }
        for (RtInt32 k = 0; k < (RtInt32)h.width; ++k) {
            const RtInt32 x = s->xStart + k * s->xStep;
            RtNat8 stored[4];
            // A new packet head is read only once the previous packet is used up, whichever kind
            // it was.
            if (rle && !runLeft && !rawLeft) {
                RtNat8 head;
                if (!in->get(&head, 1)) {
                    status = shortRead();
                    break;
                }
                // The high bit marks a run and the low seven bits hold the count less one: 0x83
                // repeats the one pixel that follows 4 times, while 0x03 announces 4 separate
                // pixels.
                if (head & 0x80) {
                    runLeft = (head & 0x7Fu) + 1;
                    if (!in->get(run, inBytes)) {
                        status = shortRead();
                        break;
                    }
                } else {
                    rawLeft = head + 1u;
                }
            }
            // A run repeats the saved pixel without touching the file; literal packets and plain
            // data both read a fresh pixel below.
            if (rle && runLeft) {
                --runLeft;
                memcpy(stored, run, inBytes);
            } else {
                if (rle) --rawLeft;
                if (!in->get(stored, inBytes)) {
                    status = shortRead();
                    break;
                }
            }
            if (!decodePixel(s, stored, row.data + (size_t)x * outBytes)) {
                namedDiag(RI_SEVERITY_ERROR, TGA_DIAG_INDEX, image);
                status = RI_ERR_FAILURE;
                break;
            }
        }
        // The breaks above leave only the pixel loop; this one keeps a half-decoded row from
        // reaching the image driver.
        if (status) break;
        status |= outBytes == 4 ? RiDriverScanRGBANat8(s->imageDriver, y, row.data)
                                : RiDriverScanRGBNat8(s->imageDriver, y, row.data);
    }
    in->~Reader();
    RiDeallocate(in);
    return status;
}

} // namespace

extern "C" {

// Parses and checks the header and leaves in the shared state what tgaInputData needs: scan
// direction, pixel offset, and the file and image tested. On success the image also gets its width
// and height.
RtStatus tgaInputTest(RtImage *image) {
    TgaState *s = tgaState();
    if (!s || !image || !image->file) return RI_ERR_BAD_ARG;
    // Cleared first and set again only at the end, so an early return cannot leave an older header
    // marked as tested.
    s->headerValid = 0;
    FILE *f = (FILE *)image->file;
    s->in = f;
    rewind(f);
    RtNat8 b[TGA_HEADER_SIZE];
    if (fread(b, 1, sizeof b, f) != sizeof b) return shortRead() | RI_ERR_FAILURE;
    TgaHeader &h = s->header;
    h.idLength = b[0];
    h.mapType = b[1];
    h.imageType = b[2];
    h.mapFirst = le16(b + 3);
    h.mapLength = le16(b + 5);
    h.mapEntryBits = b[7];
    h.xOrigin = le16(b + 8);
    h.yOrigin = le16(b + 10);
    h.width = le16(b + 12);
    h.height = le16(b + 14);
    h.depth = b[16];
    h.descriptor = b[17];

    // Reading the last 18 bytes serves two ends: it fetches the footer signature, and it leaves
    // the position at the end of the file, where ftello gives the size.
    if (fseeko(f, -18, SEEK_END) != 0) return 2;
    RtNat8 tail[18];
    if (fread(tail, 1, sizeof tail, f) != sizeof tail) return shortRead();
    const off_t size = ftello(f);
    // The signature has 17 characters, and its terminating zero makes 18. A signed file of type 0
    // is a genuine TGA without an image, so it gets its own message.
    if (memcmp(tail, "TRUEVISION-XFILE.", 18) == 0 && h.imageType == 0) {
        namedDiag(RI_SEVERITY_DEBUG, TGA_DIAG_TYPE0, image);
        return 2;
    }
    if (h.mapType > 1) return 2;
    // TGA has no signature at the start, so the header fields must be consistent to pass: without
    // a colour map its three fields have to be zero.
    if (h.mapType == 0 && (h.mapFirst || h.mapLength || h.mapEntryBits)) return 2;
    if (!(h.imageType <= 3 || (h.imageType >= 9 && h.imageType <= 11))) return 2;

    const RtInt32 w = (RtInt32)h.width, ht = (RtInt32)h.height;
    // Bit 0x10 means columns run right to left and bit 0x20 means rows run top to bottom. Each
    // case becomes a start and a step, so readPixels needs no cases of its own.
    switch (h.descriptor & 0x30) {
    case 0x00: s->xStart = 0, s->xStep = 1, s->yStart = ht - 1, s->rowStep = -1; break;
    case 0x10: s->xStart = w - 1, s->xStep = -1, s->yStart = ht - 1, s->rowStep = -1; break;
    case 0x20: s->xStart = 0, s->xStep = 1, s->yStart = 0, s->rowStep = 1; break;
    default: s->xStart = w - 1, s->xStep = -1, s->yStart = 0, s->rowStep = 1; break;
    }

    // Types 0, 3 and 11 passed the range check above but match neither group, so they are answered
    // as not performed, as are other depths.
    const bool mapped = (h.imageType == 1 || h.imageType == 9) && h.depth == 8;
    const bool trueColour =
        (h.imageType == 2 || h.imageType == 10) && (h.depth == 16 || h.depth == 24 || h.depth == 32);
    if (!mapped && !trueColour) {
        namedDiag(RI_SEVERITY_DEBUG, TGA_DIAG_UNSUPPORTED, image);
        return RI_DRIVER_NOT_PERFORMED;
    }
    if (h.depth == 32) RiImageSetBitsPerPixel(image, 32);

    if (w == 0 || ht == 0) {
        namedDiag(RI_SEVERITY_ERROR, TGA_DIAG_SIZE, image);
        return 2;
    }
    // Pixels follow the header, the image ID and the map: a 5-byte ID and 256 entries of 24 bits
    // put them 5 + 768 = 773 bytes past the header. A map in a true-colour file is skipped this
    // way too.
    s->pixelOffset = TGA_HEADER_SIZE + h.idLength + (uint64_t)h.mapLength * ((h.mapEntryBits + 7) / 8);
    // Clamped to 0 when the offset lies beyond the end; the unsigned difference would otherwise
    // wrap to a huge size.
    const uint64_t available = (uint64_t)size > s->pixelOffset ? (uint64_t)size - s->pixelOffset : 0;
    const uint64_t pixels = (uint64_t)w * (uint64_t)ht;
    if (runLength(h)) {
        // With 100 bytes available, more than 12800 pixels is refused. This is an upper bound, so
        // a file that passes can still end early, which readPixels then reports.
        if (pixels > available * 128) {
            namedDiag(RI_SEVERITY_ERROR, TGA_DIAG_SIZE, image);
            return 2;
        }
    } else if (pixels * ((h.depth + 7) / 8) > available) {
        return shortRead();
    }
    s->headerValid = 1;
    // Remembered so that tgaInputData can skip a second test when it is given the same image and
    // file.
    s->testedFile = f;
    s->testedImage = image;
    image->width = h.width;
    image->height = h.height;
    return 0;
}

RtStatus tgaInputData(RtImage *image) {
    TgaState *s = tgaState();
    if (!s || !image || !image->file) return RI_ERR_BAD_ARG;
    RtStatus status = 0;
    // The stored header is reused only for the very file and image it was read from; otherwise the
    // test runs now.
    if (!s->headerValid || s->testedFile != image->file || s->testedImage != image) {
        status = tgaInputTest(image);
        if (status) return status;
    }
    s->in = (FILE *)image->file;
    if (!image->data && (status = RiImageAllocateData(image)) != 0) return status;
    const TgaHeader &h = s->header;
    // The rows go into the image the test sized.
    if (image->width != h.width || image->height != h.height ||
        (image->bitsPerPixel != 24 && image->bitsPerPixel != 32)) {
        namedDiag(RI_SEVERITY_ERROR, TGA_DIAG_SIZE, image);
        return 2;
    }
    if (h.imageType == 1 || h.imageType == 9) status = readPalette(s);
    // Must come after the palette and before readPixels, whose reader starts at the current
    // position.
    if (!status && fseeko(s->in, (off_t)s->pixelOffset, SEEK_SET) != 0) status |= 2;
    if (!status) {
        s->imageDriver = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        if (!s->imageDriver) {
            status = 2;
        } else {
            status = RiDriverDisplayBegin(s->imageDriver);
            RtData v;
            memset(&v, 0, sizeof v);
            v.type = RI_TYPE_GENERICPTR;
            v.u.ptr = image;
            // Tells the image driver which image to draw into, before its image begin.
            RiControlSet(RI_CONTROL_DRIVER_IMAGE, &v);
            // The bounds are inclusive, hence the width and height less one.
            status |= RiDriverImageBegin(s->imageDriver, 0, (RtInt32)h.width - 1, 0, (RtInt32)h.height - 1);
            if (!RI_STATUS_FAILED(status)) status = readPixels(s, image);
            // Both end calls run even when the begin or the reading failed, so the image driver is
            // closed and their statuses are added to the result.
            status |= RiDriverImageEnd(s->imageDriver);
            status |= RiDriverDisplayEnd(s->imageDriver);
        }
    }
    RiDeallocate(s->palette);
    s->palette = nullptr;
    s->paletteSize = 0;
    // A tested header serves one load; loading the same image again repeats the test.
    s->headerValid = 0;
    s->in = nullptr;
    return status;
}

} // extern "C"
