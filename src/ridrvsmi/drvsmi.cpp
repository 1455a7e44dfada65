// drvsmi.cpp - the image-file driver "ridrvsmi" (module 28): writes the kit's
// own tagged image format ".smi" and reads it back into kernel images.
//
// A file is a sequence of records, one tag byte and the tag's payload;
// numbers are big-endian (int32, IEEE single floats), texts a length byte
// and that many bytes. Every image begin writes a header of texts (format
// identification, creator, user, title, date), the size, the colours and,
// for raster images, a raster section of run-length rows; lines and image
// primitives become records of their own. Reading replays the records
// through the in-memory image driver "ridrvimg" into the image being read.
//
// The driver writes into the caller's open file and never opens or closes
// files. Its state is module-wide: one writer and one reader at a time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "quarn/riview.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvsmi.h"
#include "quarn/riimage.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"


namespace {

constexpr RtModuleId MODULE = RI_MODULE_DRIVER_SMI;
constexpr const char *NAME = "ridrvsmi";
constexpr RtBitfield CAPABILITY = 0xB10;
constexpr RtInt32 DIAG_WRITE_FAILED = 827; // error: a record could not be written
constexpr RtInt32 DIAG_BAD_FILE = 829;     // error: a damaged file (what, byte offset)
constexpr const char *IDENTIFICATION = "Sunmills:SunmillImage";
constexpr const char *CREATOR = "Sunmills_driver";
constexpr RtInt32 FORMAT_VERSION = 1;
constexpr int TAG_LIMIT = 30; // tags 0 to 29 exist

enum Tag : RtNat8 {
    TAG_SCALE = 0,
    TAG_SIZE = 1,
    TAG_COLOUR = 6,
    TAG_BG_COLOUR = 7,
    TAG_CLEAR = 8,
    TAG_LINE = 11,
    TAG_RASTER = 17,
    TAG_MARK = 19,
    TAG_NEWLINE_TEXT = 20,
    TAG_CREATOR = 21,
    TAG_TITLE = 22,
    TAG_USER = 23,
    TAG_IDENTIFICATION = 24,
    TAG_DATE = 25,
    TAG_PRIMITIVE = 29,
};

// Primitive kinds (flags & 0xEE00) and flag bits.
constexpr RtNat32 KIND_MASK = 0xEE00u;
constexpr RtNat32 KIND_FILL = 0x200u;
constexpr RtNat32 KIND_POLYLINE = 0x400u;
constexpr RtNat32 KIND_POLYGON = 0x600u;
constexpr RtNat32 KIND_CIRCLE = 0x2000u;
constexpr RtNat32 KIND_DISC = 0x2200u;
constexpr RtNat32 KIND_ELLIPSE = 0x4000u;
constexpr RtNat32 KIND_FILLED_ELLIPSE = 0x4200u;
constexpr RtNat32 KIND_ARC = 0x8000u;
constexpr RtNat32 FLAG_PIXEL = 0x2u;
constexpr RtNat32 FLAG_SCREEN = 0x4u;
constexpr RtNat32 FLAG_REFUSED = 0x8u;

struct SmiState {
    FILE *output;  // from RI_CONTROL_DRIVER_FILE
    FILE *file;    // the file being written (the output file at image begin)
    bool displayOpen;
    bool imageOpen;
    bool writeFailed; // a write of the open image failed
    bool rasterOpen;  // the open image has a raster section (tag 17 written)
    RtInt32 imageType;
    RtInt32 width, height;
    RtInt32 originX, originY;
    RtInt32 rowWidth; // pixels of a raster row; 0 before any raster
    RtNat8 colour[3];
    RtNat8 background[3];
    RtInt32 mark; // the tag-19 value
    RtNat8 *buffer; // record buffer (kernel memory)
    size_t bufferSize;
};

SmiState st;

// ---- Writing ---------------------------------------------------------------------------------

// A record being composed in the module's buffer.
struct Record {
    size_t used = 0;
    bool overflow = false;

    bool reserve(size_t more) {
        if (overflow) return false;
        if (more > SIZE_MAX / 2 - used) {
            overflow = true;
            return false;
        }
        size_t need = used + more;
        if (need <= st.bufferSize) return true;
        size_t size = st.bufferSize ? st.bufferSize : 256;
        while (size < need) size *= 2;
        RtNat8 *grown = (RtNat8 *)RiReallocate(st.buffer, size);
        if (!grown) {
            overflow = true;
            return false;
        }
        st.buffer = grown;
        st.bufferSize = size;
        return true;
    }
    void byte(RtNat8 b) {
        if (reserve(1)) st.buffer[used++] = b;
    }
    void int32(RtInt32 v) {
        if (!reserve(4)) return;
        const RtNat32 u = (RtNat32)v;
        st.buffer[used++] = (RtNat8)(u >> 24);
        st.buffer[used++] = (RtNat8)(u >> 16);
        st.buffer[used++] = (RtNat8)(u >> 8);
        st.buffer[used++] = (RtNat8)u;
    }
    void float32(float f) {
        RtNat32 u;
        memcpy(&u, &f, 4);
        int32((RtInt32)u);
    }
    void bytes(const void *p, size_t n) {
        if (n && reserve(n)) {
            memcpy(st.buffer + used, p, n);
            used += n;
        }
    }
    // A text: its length byte and its bytes; a missing or empty text is
    // "(null)". Longer texts keep their first 255 bytes.
    void text(const char *t) {
        if (!t || !*t) t = "(null)";
        size_t n = strlen(t);
        if (n > 255) n = 255;
        byte((RtNat8)n);
        bytes(t, n);
    }
};

void writeFailure() {
    st.writeFailed = true;
    RiDiagnosticBegin(RI_ERR_FAILURE, DIAG_WRITE_FAILED, MODULE);
    RiDiagnosticEnd();
}

// Writes the composed record to the file being written; false (with
// diagnostic 827) when it could not be written whole.
bool flushRecord(Record &r) {
    if (!st.file || r.overflow || fwrite(st.buffer, 1, r.used, st.file) != r.used) {
        writeFailure();
        return false;
    }
    return true;
}

const char *moduleTitle() {
    RtData v;
    memset(&v, 0, sizeof v);
    if (RiControlGet(RI_CONTROL_DRIVER_TITLE, &v) != 0 || v.type != RI_TYPE_STRING) return nullptr;
    return v.u.str;
}

bool moduleFlag(RtControlId id) {
    RtData v;
    memset(&v, 0, sizeof v);
    return RiControlGet(id, &v) == 0 && v.u.n32 != 0;
}

void setModuleFlag(RtControlId id, bool on) {
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_BOOLEAN;
    v.u.n32 = on ? 1 : 0;
    RiControlSet(id, &v);
}

// The current time as ctime gives it, blanks turned into "_" and without the
// newline (Sat_Dec_12_17:16:17_2026).
void dateText(char *out, size_t size) {
    time_t now = time(nullptr);
    char text[64];
    if (!ctime_r(&now, text)) text[0] = '\0';
    size_t n = 0;
    for (const char *p = text; *p && *p != '\n' && n + 1 < size; ++p) out[n++] = *p == ' ' ? '_' : *p;
    out[n] = '\0';
}

void dateRecord(Record &r) {
    char date[64];
    dateText(date, sizeof date);
    r.byte(TAG_DATE);
    r.text(date);
}

void rgbRecord(Record &r, RtNat8 tag, const RtNat8 *rgb) {
    r.byte(tag);
    r.bytes(rgb, 3);
}

// ---- Operations ------------------------------------------------------------------------------

RtStatus smiDisplayBegin() {
    if (!st.displayOpen) {
        st.width = st.height = 1;
        st.originX = st.originY = 0;
        st.imageType = 2;
        memset(st.colour, 0, 3);
        memset(st.background, 255, 3);
    }
    st.imageOpen = false;
    st.rasterOpen = false;
    st.displayOpen = true;
    return 0;
}

RtStatus smiDisplayEnd() {
    st.displayOpen = false;
    // The caller closes its file after the display: nothing may reach it later.
    if (!st.imageOpen) st.file = nullptr;
    return 0;
}

RtStatus smiImageType(RtInt32 kind) {
    st.imageType = kind;
    return 0;
}

RtStatus smiImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    if (st.imageOpen) return 0;
    if (!st.output) return RI_ERR_FAILURE;
    // A window without pixels has no raster to describe.
    if (x1 < x0 || y1 < y0) return RI_ERR_BAD_ARG;
    const int64_t w = (int64_t)x1 - x0 + 1, h = (int64_t)y1 - y0 + 1;
    if (w > INT32_MAX || h > INT32_MAX) return RI_ERR_BAD_ARG;
    st.width = (RtInt32)w;
    st.height = (RtInt32)h;
    if (moduleFlag(RI_CONTROL_DRIVER_SET_AT_ORIGIN)) {
        st.originX = x0;
        st.originY = y0;
    } else {
        st.originX = st.originY = 0;
    }
    st.file = st.output;
    st.writeFailed = false;
    st.mark = 0;
    Record r;
    r.byte(TAG_IDENTIFICATION);
    r.text(IDENTIFICATION);
    r.int32(FORMAT_VERSION);
    r.byte(TAG_CREATOR);
    r.text(CREATOR);
    r.byte(TAG_USER);
    r.text(getenv("USER"));
    r.byte(TAG_TITLE);
    r.text(moduleTitle());
    dateRecord(r);
    r.byte(TAG_MARK);
    r.int32(st.mark);
    r.byte(TAG_SIZE);
    r.int32((RtInt32)((int64_t)x1 - st.originX + 1));
    r.int32((RtInt32)((int64_t)y1 - st.originY + 1));
    r.byte(TAG_SCALE);
    r.float32(1.0f);
    r.float32(1.0f);
    rgbRecord(r, TAG_BG_COLOUR, st.background);
    rgbRecord(r, TAG_COLOUR, st.colour);
    if (moduleFlag(RI_CONTROL_DRIVER_CLEAR)) r.byte(TAG_CLEAR);
    st.rasterOpen = st.imageType == 2;
    if (st.rasterOpen) {
        r.byte(TAG_RASTER);
        r.int32((RtInt32)((int64_t)x0 - st.originX));
        r.int32((RtInt32)((int64_t)y0 - st.originY));
        r.int32(st.width);
        st.rowWidth = st.width;
    }
    // A header that did not reach the file opens no image: the caller gets
    // the failure and nothing more is appended to the broken file.
    if (!flushRecord(r)) return RI_ERR_FAILURE;
    st.imageOpen = true;
    return 0;
}

RtStatus smiImageEnd() {
    if (!st.imageOpen) return 0;
    Record r;
    if (st.rasterOpen) r.int32(0); // a run of count 0 ends the raster
    st.rasterOpen = false;
    dateRecord(r);
    r.byte(TAG_MARK);
    r.int32(st.mark);
    flushRecord(r);
    if (!st.file || fflush(st.file) != 0) writeFailure();
    st.imageOpen = false;
    // Every failed write of the image is reported here too: the file is not
    // complete.
    return st.writeFailed ? RI_ERR_FAILURE : 0;
}

RtStatus setColour(const RtNat8 *rgb, bool background) {
    if (!rgb) return RI_ERR_BAD_ARG;
    RtNat8 *to = background ? st.background : st.colour;
    memcpy(to, rgb, 3);
    if (!st.imageOpen) return 0;
    Record r;
    rgbRecord(r, background ? TAG_BG_COLOUR : TAG_COLOUR, to);
    return flushRecord(r) ? 0 : RI_ERR_FAILURE;
}

RtStatus smiColour(const RtNat8 *rgb) { return setColour(rgb, false); }
RtStatus smiBGColour(const RtNat8 *rgb) { return setColour(rgb, true); }

RtStatus smiClear() {
    Record r;
    r.byte(TAG_CLEAR);
    return flushRecord(r) ? 0 : RI_ERR_FAILURE;
}

// The length of the run that starts at pixel p with reach pixels available:
// one pixel, doubled while the next block of the same length repeats the
// run's bytes and the doubled run still fits.
RtInt32 runLength(const RtNat8 *p, RtInt32 reach) {
    RtInt32 run = 1;
    while (run * 2 <= reach && memcmp(p + (size_t)run * 3, p, (size_t)run * 3) == 0) run *= 2;
    return run;
}

RtStatus smiScanRGBNat8(RtInt32, const RtNat8 *row) {
    // Rows outside a raster section have no place in the file.
    if (!st.imageOpen || !st.rasterOpen || st.rowWidth <= 0) return 0;
    if (!row) return RI_ERR_BAD_ARG;
    Record r;
    const RtInt32 w = st.rowWidth;
    for (RtInt32 x = 0; x < w;) {
        RtInt32 reach = w - x < 255 ? w - x : 255;
        RtInt32 run = runLength(row + (size_t)x * 3, reach);
        r.byte((RtNat8)run);
        r.bytes(row + (size_t)x * 3, 3);
        x += run;
    }
    return flushRecord(r) ? 0 : RI_ERR_FAILURE;
}

// Lines, primitives and clears go to the file being written, also between
// the images of one display; without one they are failed writes.
RtStatus lineRecord(RtInt32 x0, RtInt32 y0, RtInt32 x1, RtInt32 y1) {
    Record r;
    r.byte(TAG_LINE);
    r.int32(x0);
    r.int32(y0);
    r.int32(x1);
    r.int32(y1);
    return flushRecord(r) ? 0 : RI_ERR_FAILURE;
}

RtStatus smiLine2(const RtInt32 *p0, const RtInt32 *p1) {
    if (!p0 || !p1) return RI_ERR_BAD_ARG;
    return lineRecord((RtInt32)((int64_t)p0[0] - st.originX), (RtInt32)((int64_t)p0[1] - st.originY),
                      (RtInt32)((int64_t)p1[0] - st.originX), (RtInt32)((int64_t)p1[1] - st.originY));
}

// Pixel point k of a polygon primitive: given (flag 0x2) or projected from
// its screen point (flag 0x4). False when it cannot be had.
bool primitivePoint(RtNat32 flags, void *const *lists, RtInt32 k, RtInt32 *xy) {
    if (flags & FLAG_SCREEN) {
        const RtFloat *const *screen = (const RtFloat *const *)lists[1];
        if (!screen || !screen[k]) return false;
        xy[0] = xy[1] = 0;
        RiViewProjectScreenToImage(screen[k], xy);
        return true;
    }
    const RtInt32 *const *pixel = (const RtInt32 *const *)lists[0];
    if (!pixel || !pixel[k]) return false;
    xy[0] = pixel[k][0];
    xy[1] = pixel[k][1];
    return true;
}

RtStatus smiImagePrimitive(RtNat32 flags, RtInt32 count, void *data) {
    if (flags & FLAG_REFUSED) return RI_DRIVER_NOT_PERFORMED;
    void *const *lists = (void *const *)data;
    if (!lists) return RI_ERR_BAD_ARG;
    RtNat32 kind = flags & KIND_MASK;
    // Fill without the polyline bit is the filled polygon; it is stored in
    // the polygon record that readers know.
    if (kind == KIND_FILL) {
        kind = KIND_POLYGON;
        flags |= KIND_POLYLINE;
    }
    const bool polygonKind = kind == KIND_POLYLINE || kind == KIND_POLYGON;
    if (polygonKind && !(flags & (FLAG_SCREEN | FLAG_PIXEL))) return RI_DRIVER_NOT_PERFORMED;
    if (polygonKind && count < 1) return RI_DRIVER_NOT_PERFORMED;
    if ((flags & KIND_POLYLINE) && count == 2) {
        RtInt32 a[2], b[2];
        if (!primitivePoint(flags, lists, 0, a) || !primitivePoint(flags, lists, 1, b))
            return RI_DRIVER_NOT_PERFORMED;
        return lineRecord(a[0], a[1], b[0], b[1]);
    }
    Record r;
    r.byte(TAG_PRIMITIVE);
    switch (kind) {
    case KIND_CIRCLE:
    case KIND_DISC:
    case KIND_ELLIPSE:
    case KIND_FILLED_ELLIPSE:
    case KIND_ARC: {
        const void *const *first = (const void *const *)lists[0];
        if (!first || !first[0]) return RI_DRIVER_NOT_PERFORMED;
        r.int32((RtInt32)flags);
        r.int32(0);
        if (kind == KIND_ARC) {
            const double *v = (const double *)first[0];
            for (int i = 0; i < 6; ++i) r.float32((float)v[i]);
        } else {
            const RtInt32 *v = (const RtInt32 *)first[0];
            const int n = kind == KIND_CIRCLE || kind == KIND_DISC ? 3 : 4;
            for (int i = 0; i < n; ++i) r.int32(v[i]);
        }
        break;
    }
    case KIND_POLYLINE:
    case KIND_POLYGON: {
        r.int32((RtInt32)((flags & FLAG_SCREEN) ? ((flags & ~FLAG_SCREEN) | FLAG_PIXEL) : flags));
        r.int32(count);
        for (RtInt32 k = 0; k < count; ++k) {
            RtInt32 xy[2];
            if (!primitivePoint(flags, lists, k, xy)) return RI_DRIVER_NOT_PERFORMED;
            r.int32(xy[0]);
            r.int32(xy[1]);
        }
        break;
    }
    default: return RI_DRIVER_NOT_PERFORMED;
    }
    return flushRecord(r) ? 0 : RI_ERR_FAILURE;
}

// ---- Reading ---------------------------------------------------------------------------------

// Reads records from the image's file. Every read is checked: a record cut
// short by the end of the file is a damaged file.
struct Reader {
    FILE *f;
    bool truncated = false;

    int tag() { return fgetc(f); } // EOF at the end of the file
    bool read(void *p, size_t n) {
        if (fread(p, 1, n, f) == n) return true;
        truncated = true;
        return false;
    }
    bool byte(RtNat8 *b) { return read(b, 1); }
    bool int32(RtInt32 *v) {
        RtNat8 b[4];
        if (!read(b, 4)) return false;
        *v = (RtInt32)(((RtNat32)b[0] << 24) | ((RtNat32)b[1] << 16) | ((RtNat32)b[2] << 8) | b[3]);
        return true;
    }
    bool float32(float *v) {
        RtInt32 u;
        if (!int32(&u)) return false;
        memcpy(v, &u, 4);
        return true;
    }
    // Passes n bytes over by reading them (files may be pipes or memory).
    bool skip(uint64_t n) {
        RtNat8 scratch[512];
        while (n) {
            size_t k = n < sizeof scratch ? (size_t)n : sizeof scratch;
            if (!read(scratch, k)) return false;
            n -= k;
        }
        return true;
    }
    bool text() {
        RtNat8 n;
        return byte(&n) && skip(n);
    }
    bool toNewline() {
        for (;;) {
            int c = fgetc(f);
            if (c == EOF) {
                truncated = true;
                return false;
            }
            if (c == '\n') return true;
        }
    }
    // Tags 13 to 16: a count and that many entries of the given size.
    bool counted(uint64_t entry) {
        RtInt32 n;
        if (!int32(&n)) return false;
        if (n < 0) return false;
        return skip((uint64_t)n * entry);
    }
};

// Passes over the payload of a tag that carries no drawing. False when the
// file ends inside it (or a count is negative).
bool skipPayload(Reader &in, int tag) {
    switch (tag) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4: return in.skip(8);
    case 5:
    case 8:
    case 18:
    case 28: return true;
    case 6:
    case 7: return in.skip(3);
    case 9: return in.skip(11);
    case 10: return in.skip(19);
    case 11:
    case 12: return in.skip(16);
    case 13:
    case 14:
    case 15: return in.counted(8);
    case 16: return in.counted(11);
    case 19: return in.skip(4);
    case 20: return in.toNewline();
    case 24: return in.text() && in.skip(4);
    default: return in.text(); // 21 to 23, 25 to 27
    }
}

RtStatus smiInputTest(RtImage *image) {
    if (!image || !image->file) return 2;
    Reader in{(FILE *)image->file};
    rewind(in.f);
    bool sized = false;
    RtInt32 w = 0, h = 0;
    for (;;) {
        int tag = in.tag();
        if (tag == EOF || tag >= TAG_LIMIT) return 2;
        if (tag >= 1 && tag <= 3) {
            if (!in.int32(&w) || !in.int32(&h)) return 2;
            sized = true;
            continue;
        }
        switch (tag) {
        case 9:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
        case 17:
        case 28:
        case 29:
            // Content begins: the size must be known and usable.
            if (!sized || w <= 0 || h <= 0) return 2;
            image->width = (RtNat32)w;
            image->height = (RtNat32)h;
            image->bitsPerPixel = 24;
            return 0;
        default:
            if (!skipPayload(in, tag)) return 2;
        }
    }
}

void badFile(FILE *f, const char *what) {
    long at = ftell(f);
    RiDiagnosticBegin(RI_ERR_FAILURE, DIAG_BAD_FILE, MODULE);
    RiDiagnosticString(what);
    RiDiagnosticInt32(at > INT32_MAX ? INT32_MAX : (RtInt32)at);
    RiDiagnosticEnd();
}

struct Replay {
    RtDriver *img;
    RtImage *image;
    Reader *in;
    RtNat8 *row = nullptr;
    size_t rowCapacity = 0; // bytes
    const char *damage = nullptr;

    RtStatus fail(const char *what) {
        damage = what;
        return 2;
    }

    RtStatus whole() { return RiDriverImageBegin(img, 0, (RtInt32)image->width - 1, 0, (RtInt32)image->height - 1); }

    RtStatus raster() {
        RtInt32 x, y, w;
        if (!in->int32(&x) || !in->int32(&y) || !in->int32(&w)) return fail("truncated raster header");
        // A raster row never is wider than the image (this also bounds the
        // row buffer by the size the image was allocated with).
        if (w <= 0 || (RtNat32)w > image->width) return fail("raster width");
        RiDriverImageEnd(img);
        RtStatus b = RiDriverImageBegin(img, x, (RtInt32)((int64_t)x + w - 1 > INT32_MAX ? INT32_MAX : (int64_t)x + w - 1),
                                        y, (RtInt32)image->height - 1);
        if (RI_STATUS_FAILED(b)) return b;
        const size_t need = (size_t)w * 3 + 3;
        if (need > rowCapacity) {
            RtNat8 *grown = (RtNat8 *)RiReallocate(row, need);
            if (!grown) return RI_ERR_NO_MEMORY;
            row = grown;
            rowCapacity = need;
        }
        RtInt32 filled = 0;
        int64_t at = y;
        for (;;) {
            RtNat8 run[4];
            if (!in->read(run, 4)) return fail("truncated raster");
            if (run[0] == 0) break;
            if (run[0] > w - filled) return fail("raster run beyond the end of its row");
            for (RtInt32 k = 0; k < run[0]; ++k) memcpy(row + (size_t)(filled + k) * 3, run + 1, 3);
            filled += run[0];
            if (filled == w) {
                if (at <= INT32_MAX) RiDriverScanRGBNat8(img, (RtInt32)at, row);
                ++at;
                filled = 0;
            }
        }
        // A row left incomplete at the raster's end is lost data.
        if (filled) return fail("incomplete raster row");
        RiDriverImageEnd(img);
        b = whole();
        return RI_STATUS_FAILED(b) ? b : 0;
    }

    RtStatus primitive() {
        RtInt32 flagsWord, count;
        if (!in->int32(&flagsWord) || !in->int32(&count)) return fail("truncated primitive");
        RtNat32 flags = (RtNat32)flagsWord;
        const RtNat32 kind = flags & KIND_MASK;
        void *lists[2] = {nullptr, nullptr};
        switch (kind) {
        case KIND_CIRCLE:
        case KIND_DISC:
        case KIND_ELLIPSE:
        case KIND_FILLED_ELLIPSE: {
            RtInt32 v[4] = {0, 0, 0, 0};
            const int n = kind == KIND_CIRCLE || kind == KIND_DISC ? 3 : 4;
            for (int i = 0; i < n; ++i)
                if (!in->int32(&v[i])) return fail("truncated primitive");
            void *shape[1] = {v};
            lists[0] = shape;
            return RiDriverImagePrimitive(img, flags & ~FLAG_SCREEN, count, lists);
        }
        case KIND_ARC: {
            double v[6];
            for (int i = 0; i < 6; ++i) {
                float f;
                if (!in->float32(&f)) return fail("truncated primitive");
                v[i] = f;
            }
            void *shape[1] = {v};
            lists[0] = shape;
            return RiDriverImagePrimitive(img, flags & ~FLAG_SCREEN, count, lists);
        }
        case KIND_POLYLINE:
        case KIND_POLYGON: {
            if (count < 1) return fail("primitive point count");
            // The points must be in the file: a count the file cannot hold is
            // refused before anything is allocated for it.
            long here = ftell(in->f);
            if (here >= 0 && fseek(in->f, 0, SEEK_END) == 0) {
                long end = ftell(in->f);
                fseek(in->f, here, SEEK_SET);
                if (end >= here && (uint64_t)count * 8 > (uint64_t)(end - here)) {
                    in->truncated = true;
                    return fail("truncated primitive");
                }
            }
            RtInt32 *xy = (RtInt32 *)RiAllocate(sizeof(RtInt32) * 2 * (size_t)count);
            RtInt32 **pointers = (RtInt32 **)RiAllocate(sizeof(RtInt32 *) * (size_t)count);
            if (!xy || !pointers) {
                RiDeallocate(xy);
                RiDeallocate(pointers);
                return 6;
            }
            bool whole = true;
            for (RtInt32 k = 0; k < count && whole; ++k) {
                whole = in->int32(&xy[2 * k]) && in->int32(&xy[2 * k + 1]);
                pointers[k] = xy + 2 * k;
            }
            RtStatus s;
            if (!whole) {
                s = fail("truncated primitive");
            } else {
                lists[0] = pointers;
                // Stored points are pixel points.
                s = RiDriverImagePrimitive(img, (flags & ~FLAG_SCREEN) | FLAG_PIXEL, count, lists);
            }
            RiDeallocate(xy);
            RiDeallocate(pointers);
            return s;
        }
        default: return RI_DRIVER_NOT_ACCEPTED;
        }
    }

    RtStatus run() {
        RtStatus result = whole();
        while (result == 0) {
            int tag = in->tag();
            if (tag == EOF) break;
            if (tag >= TAG_LIMIT) return fail("invalid tag");
            switch (tag) {
            case TAG_COLOUR:
            case TAG_BG_COLOUR: {
                RtNat8 rgb[3];
                if (!in->read(rgb, 3)) return fail("truncated colour");
                if (tag == TAG_COLOUR)
                    RiDriverColourRGBNat8(img, rgb);
                else
                    RiDriverBGColourRGBNat8(img, rgb);
                break;
            }
            case TAG_CLEAR: RiDriverClear(img); break;
            case TAG_LINE: {
                RtInt32 p[4];
                for (RtInt32 &v : p)
                    if (!in->int32(&v)) return fail("truncated line");
                RiDriverLine2(img, p, p + 2);
                break;
            }
            case TAG_RASTER: result = raster(); break;
            case TAG_PRIMITIVE: result = primitive(); break;
            default:
                if (!skipPayload(*in, tag)) return fail(in->truncated ? "truncated record" : "record count");
            }
        }
        return result;
    }
};

RtStatus smiInputData(RtImage *image) {
    if (!image || !image->file) return RI_ERR_FAILURE;
    if (!image->width || !image->height || image->width > INT32_MAX || image->height > INT32_MAX) return 2;
    Reader in{(FILE *)image->file};
    rewind(in.f);
    RtDriver *img = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    if (!img) return 2;
    RtStatus result = RiDriverDisplayBegin(img);
    if (RI_STATUS_FAILED(result)) return result;
    const bool clear = moduleFlag(RI_CONTROL_DRIVER_CLEAR);
    setModuleFlag(RI_CONTROL_DRIVER_CLEAR, false);
    RtData target;
    memset(&target, 0, sizeof target);
    target.type = RI_TYPE_GENERICPTR;
    target.u.ptr = image;
    RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &target);
    Replay replay{img, image, &in};
    result = replay.run();
    if (replay.damage) badFile(in.f, replay.damage);
    RiDeallocate(replay.row);
    RiDriverImageEnd(img);
    RiDriverDisplayEnd(img);
    setModuleFlag(RI_CONTROL_DRIVER_CLEAR, clear);
    return result;
}

// ---- Module ----------------------------------------------------------------------------------

RtData typed(RtType type) {
    RtData d;
    memset(&d, 0, sizeof d);
    d.type = type;
    return d;
}

RtStatus control(RtControlId id, RtData *value, bool set) {
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    case RI_CONTROL_DRIVER_NAME:
        if (set) return RI_NOTHING;
        *value = typed(RI_TYPE_STRING);
        value->u.str = (char *)NAME;
        return 0;
    case RI_CONTROL_DRIVER_FILE_SUFFIX:
        if (set) return RI_NOTHING;
        *value = typed(RI_TYPE_STRING);
        value->u.str = (char *)".smi";
        return 0;
    case RI_CONTROL_DRIVER_FILE:
        if (set) {
            st.output = (FILE *)value->u.ptr;
            // A file handed over between images replaces the one written
            // before (which its owner may close now).
            if (!st.imageOpen) st.file = nullptr;
            return 0;
        }
        *value = typed(RI_TYPE_GENERICPTR);
        value->u.ptr = st.output;
        return 0;
    case RI_CONTROL_DRIVER_CAPABILITY:
        if (set) return RI_NOTHING;
        *value = typed(RI_TYPE_BITFIELD);
        value->u.n32 = CAPABILITY;
        return 0;
    default: return RI_NOTHING;
    }
}

RtStatus controlSet(RtControlId id, const RtData *value) { return control(id, (RtData *)value, true); }
RtStatus controlGet(RtControlId id, RtData *value) { return control(id, value, false); }

RtStatus getFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *function) {
    if (set || !function) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (code) {
    case RI_DRIVER_DISPLAY_BEGIN: f = (RtFunc)smiDisplayBegin; break;
    case RI_DRIVER_DISPLAY_END: f = (RtFunc)smiDisplayEnd; break;
    case RI_DRIVER_IMAGE_BEGIN: f = (RtFunc)smiImageBegin; break;
    case RI_DRIVER_IMAGE_END: f = (RtFunc)smiImageEnd; break;
    case RI_DRIVER_CLEAR: f = (RtFunc)smiClear; break;
    case RI_DRIVER_COLOUR_RGB_NAT8: f = (RtFunc)smiColour; break;
    case RI_DRIVER_BG_COLOUR_RGB_NAT8: f = (RtFunc)smiBGColour; break;
    case RI_DRIVER_SCAN_RGB_NAT8: f = (RtFunc)smiScanRGBNat8; break;
    case RI_DRIVER_INPUT_DATA: f = (RtFunc)smiInputData; break;
    case RI_DRIVER_INPUT_TEST: f = (RtFunc)smiInputTest; break;
    case RI_DRIVER_LINE2: f = (RtFunc)smiLine2; break;
    case RI_DRIVER_IMAGE_TYPE: f = (RtFunc)smiImageType; break;
    case RI_DRIVER_IMAGE_PRIMITIVE: f = (RtFunc)smiImagePrimitive; break;
    default: break;
    }
    *function = f;
    return 0;
}

RtStatus start() {
    RiDeallocate(st.buffer);
    memset(&st, 0, sizeof st);
    RiDriverCreate(RiEntryDriverSmi);
    st.output = nullptr;
    return 0;
}

RtStatus terminate() {
    RiDeallocate(st.buffer);
    st.buffer = nullptr;
    st.bufferSize = 0;
    return 0;
}

const RtModuleDescription DESCRIPTION = {
    .id = MODULE,
    .name = NAME,
    .buildTag = "ridrvsmi 7.41.25",
    .buildTime = 0x4017D783u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = start,
    .terminate = terminate,
};

} // namespace

extern "C" RtStatus RiEntryDriverSmi(RtNat32 query, RtData *answer) {
    if (query == RI_QUERY_CALLBACK) {
        if (!answer) return RI_ERR_BAD_ARG;
        *answer = typed(RI_TYPE_FUNC);
        answer->u.func = (RtFunc)getFunction;
        return 0;
    }
    return RiModuleAnswerQuery(&DESCRIPTION, query, answer);
}
