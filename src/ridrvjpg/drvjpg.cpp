// drvjpg.cpp - the JPEG image-file driver "ridrvjpg" (module 79) and the
// in-memory JPEG codec of kernel images.
//
// All coding is libjpeg's (the IJG 6 interface as installed; the objects are
// created with the installed header's version and structure sizes). Its
// errors and warnings become diagnostic 793 of module 79 with the library's
// own message text; an error returns to the driver function that called the
// library (a saved return point), which answers 2. The in-memory destination
// and source keep their bytes in kernel memory.
//
// The driver writes baseline JPEG into the caller's open file (standard
// output when none is set) and reads JPEG files into kernel images through
// the in-memory image driver "ridrvimg". The in-memory functions use objects
// of their own, so they may run while the driver is writing an image.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "quarn/ridriver.h"
#include "quarn/ridrvsmi.h"
#include "quarn/riimage.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"

namespace {

// Moves rows between libjpeg and either an open file or kernel memory, one scan line at a time.
// The driver operations share the record g: begin, scan and end work on one compression object
// kept between calls, while the input functions create and destroy their decompression object
// within a single call. Before a libjpeg object is created, resetErrors installs the error
// routines and setjmp records where errorExit is to return; scan and end record a new point,
// because the one from begin dies with its frame. The in-memory functions keep all this in locals
// and take only quality and smoothing from g.
constexpr RtModuleId MODULE = RI_MODULE_DRIVER_JPG;
constexpr const char *NAME = "ridrvjpg";
constexpr RtBitfield CAPABILITY = 0x310;
constexpr RtInt32 DIAG_JPEG = 793;
// A JPEG frame header stores each side in 16 bits. libjpeg's own limit can be slightly lower; a
// side between the two then fails through errorExit.
constexpr RtNat32 MAX_SIDE = 65535;
constexpr size_t DEST_STEP = 4096;
// Memory the library may take for whole-image buffers (progressive and
// multi-scan files); beyond it the library stops with its backing-store
// error instead of allocating what a lying header asks for.
constexpr long LIBRARY_MEMORY_LIMIT = 512L * 1024 * 1024;

// libjpeg's standard error manager with error exit and emit message replaced,
// a return point and the quiet flag.
struct ErrorManager {
    // Must stay the first member: errorExit and emitMessage receive a pointer to pub and cast it
    // to the whole ErrorManager.
    jpeg_error_mgr pub;
    // Valid only while the function that called setjmp is still running, so it has to be saved
    // again in every driver call that can raise a library error.
    jmp_buf back;
    int quiet;
    int prematureEnd; // the data ended before the image did
};

// Allocated zeroed by start. Both libjpeg objects use the same err, so a change to its flags
// during input also affects an image that is being written.
struct JpgState {
    FILE *output;
    RtDriver *driver;
    ErrorManager err;
    RtNat32 quality;
    RtNat32 smoothing;
    RtBoolean rewind;
    jpeg_compress_struct compress;
    bool compressing; // the compression object holds an image being written
    bool failed;      // the image being written met an error
    jpeg_decompress_struct decompress;
    RtNat8 *line; // InputData's rows (freed on every exit)
    RtNat8 *rgb;
};

JpgState *g = nullptr;

void diagnostic(RtStatus severity, const char *text) {
    RiDiagnosticBegin(severity, DIAG_JPEG, MODULE);
    RiDiagnosticString(text);
    RiDiagnosticEnd();
}

// libjpeg requires that this routine does not return. The object's memory is released before the
// jump; the return branches destroy the object again, which does nothing because jpeg_destroy
// clears its memory manager pointer.
[[noreturn]] void errorExit(j_common_ptr c) {
    ErrorManager *e = (ErrorManager *)c->err;
    if (!e->quiet) {
        char text[JMSG_LENGTH_MAX];
        c->err->format_message(c, text);
        diagnostic(RI_ERR_FAILURE, text);
    }
    jpeg_destroy(c);
    longjmp(e->back, 1);
}

// Negative levels are warnings, others are trace messages. Only the first warning is reported
// unless trace_level is 3 or more, but all are counted: five warnings from one damaged file give
// one diagnostic and num_warnings 5.
void emitMessage(j_common_ptr c, int level) {
    ErrorManager *e = (ErrorManager *)c->err;
    // Noted before the quiet test, so an early end of data is remembered even when nothing is
    // reported. The decoders read this flag to reject an image the library has padded out.
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) e->prematureEnd = 1;
    if (e->quiet) {
        if (level < 0) c->err->num_warnings++;
        return;
    }
    char text[JMSG_LENGTH_MAX];
    if (level < 0) {
        if (c->err->num_warnings == 0 || c->err->trace_level >= 3) {
            c->err->format_message(c, text);
            diagnostic(RI_SEVERITY_WARNING, text);
        }
        c->err->num_warnings++;
    } else if (c->err->trace_level >= level) {
        c->err->format_message(c, text);
        diagnostic(RI_SEVERITY_INFO, text);
    }
}

// Resets the error manager to libjpeg's standard one with the two routines
// replaced; the caller saves its return point next.
jpeg_error_mgr *resetErrors(ErrorManager *e, int quiet) {
    // Has to come first, as it overwrites all the routine pointers and resets the warning count.
    jpeg_std_error(&e->pub);
    e->pub.error_exit = errorExit;
    e->pub.emit_message = emitMessage;
    e->quiet = quiet;
    e->prematureEnd = 0;
    return &e->pub;
}

// Null when the control fails or does not hold a string; startCompression then writes no comment
// marker.
const char *moduleTitle() {
    RtData v;
    memset(&v, 0, sizeof v);
    if (RiControlGet(RI_CONTROL_DRIVER_TITLE, &v) != 0 || v.type != RI_TYPE_STRING) return nullptr;
    return v.u.str;
}

// Defaults, quality (baseline forced), smoothing, start, and the title as a
// comment marker.
void startCompression(jpeg_compress_struct *c) {
    // The caller must already have set the size, component count and input colour space, from
    // which the defaults are derived. This call resets the other parameters, so quality and
    // smoothing must follow it.
    jpeg_set_defaults(c);
    // TRUE keeps the quantisation values within the 8 bits of baseline JPEG. The fallback of 85
    // serves the in-memory encoder, which can run before the module is started.
    jpeg_set_quality(c, g ? (int)g->quality : 85, TRUE);
    c->smoothing_factor = g ? (int)g->smoothing : 0;
    jpeg_start_compress(c, TRUE);
    const char *title = moduleTitle();
    if (title && *title) {
        size_t n = strlen(title);
        // A marker's 16-bit length counts its own two bytes, leaving 65535 - 2 = 65533 for the
        // text. The marker may only be written after jpeg_start_compress and before the first scan
        // line.
        if (n > 65533) n = 65533; // the longest marker payload
        jpeg_write_marker(c, JPEG_COM, (const JOCTET *)title, (unsigned)n);
    }
}

// Pixel layout of a kernel image that the codec takes: bytes per pixel 1
// (grey), 3 (RGB) or 4 (RGB and a fourth byte), rows of at least that many
// bytes per pixel. Null when usable, else the reason.
const char *unusableImage(const RtImage *m) {
    if (m->format == RI_IMAGE_FORMAT_FLOAT) return "float images are not coded as JPEG";
    // Bits are rounded up to whole bytes: 24 gives 3 and 32 gives 4, while 16 gives 2 and is
    // refused below.
    const RtNat32 bpp = (m->bitsPerPixel + 7) / 8;
    if (bpp != 1 && bpp != 3 && bpp != 4) return "JPEG takes 8-bit grey or RGB pixels only";
    if ((uint64_t)m->rowSize < (uint64_t)m->width * bpp) return "image rows are shorter than its width";
    return nullptr;
}

// ---- Driver operations ------------------------------------------------------------------------

void dropCompression() {
    // Frees the library's memory without finishing the image, so whatever was already written to
    // the file stays incomplete. The flag prevents touching an object that was never created.
    if (g && g->compressing) {
        jpeg_destroy_compress(&g->compress);
        g->compressing = false;
    }
}

RtStatus jpgVoid() { return 0; }

RtStatus jpgImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    JpgState *s = g;
    if (!s || !s->output) return RI_ERR_FAILURE;
    // The window is inclusive, so 0 to 639 is 640 pixels. The 64-bit arithmetic keeps extreme
    // corners from overflowing before the range test.
    const int64_t w = (int64_t)x1 - x0 + 1, h = (int64_t)y1 - y0 + 1;
    if (w <= 0 || h <= 0 || w > MAX_SIDE || h > MAX_SIDE) return RI_ERR_FAILURE;
    // Must happen before the object is created again: jpeg_create_compress clears the structure,
    // and the memory of the earlier image would be lost.
    dropCompression(); // an image never ended
    // With rewind on, each image starts at the beginning of the file; with it off, images follow
    // one another from the current position.
    if (s->rewind) rewind(s->output);
    s->failed = false;
    s->compress.err = resetErrors(&s->err, 0);
    // Reached a second time when anything from creation to the comment marker fails. failed is
    // left set so that jpgImageEnd reports the broken image too.
    if (setjmp(s->err.back)) {
        s->compressing = false;
        s->failed = true;
        jpeg_destroy_compress(&s->compress);
        return 2;
    }
    jpeg_create_compress(&s->compress);
    // Set only once the object exists; from here on dropCompression, jpgScanRGBNat8 and
    // jpgImageEnd treat it as live.
    s->compressing = true;
    s->compress.image_width = (JDIMENSION)w;
    s->compress.image_height = (JDIMENSION)h;
    s->compress.input_components = 3;
    s->compress.in_color_space = JCS_RGB;
    jpeg_stdio_dest(&s->compress, s->output);
    startCompression(&s->compress);
    return 0;
}

// The row number is ignored because libjpeg codes rows strictly in sequence: they must arrive from
// top to bottom, none left out, each holding three bytes per pixel of the width given at begin.
RtStatus jpgScanRGBNat8(RtInt32, const RtNat8 *row) {
    JpgState *s = g;
    if (!s || !s->compressing) return 2;
    if (!row) return RI_ERR_BAD_ARG;
    if (setjmp(s->err.back)) {
        s->compressing = false;
        s->failed = true;
        jpeg_destroy_compress(&s->compress);
        return 2;
    }
    JSAMPROW r = (JSAMPROW)row;
    // libjpeg takes no row beyond the image height, so a surplus row returns 0 here and is
    // answered with 2.
    return jpeg_write_scanlines(&s->compress, &r, 1) == 1 ? 0 : 2;
}

RtStatus jpgImageEnd() {
    JpgState *s = g;
    if (!s) return 0;
    if (!s->compressing) {
        // An image that met an error is reported once more here: its file is
        // not complete.
        RtStatus r = s->failed ? 2 : 0;
        s->failed = false;
        return r;
    }
    if (setjmp(s->err.back)) {
        s->compressing = false;
        s->failed = false;
        jpeg_destroy_compress(&s->compress);
        return 2;
    }
    // Raises a library error when fewer rows were sent than the height promised; control then
    // returns to the setjmp branch above and the answer is 2.
    jpeg_finish_compress(&s->compress);
    jpeg_destroy_compress(&s->compress);
    s->compressing = false;
    s->failed = false;
    if (fflush(s->output) != 0 || ferror(s->output)) {
        diagnostic(RI_ERR_FAILURE, "the JPEG file could not be written");
        return RI_ERR_FAILURE;
    }
    return 0;
}

RtStatus jpgImageType(RtInt32 kind) { return kind == 2 ? 0 : RI_DRIVER_NOT_PERFORMED; }

// Reads only the header and sets the image's size and depth, leaving them unchanged on failure.
// The depth is 24 even for a grey JPEG, since jpgInputData expands grey rows to three bytes per
// pixel.
RtStatus jpgInputTest(RtImage *image) {
    JpgState *s = g;
    if (!s || !image || !image->file) return RI_ERR_FAILURE;
    FILE *f = (FILE *)image->file;
    rewind(f);
    // Quiet, because a file that is not a JPEG is an ordinary outcome of this test and must not
    // produce a diagnostic.
    s->decompress.err = resetErrors(&s->err, 1);
    if (setjmp(s->err.back)) {
        jpeg_destroy_decompress(&s->decompress);
        s->err.quiet = 0;
        return 2;
    }
    jpeg_create_decompress(&s->decompress);
    jpeg_stdio_src(&s->decompress, f);
    RtStatus result = 2;
    if (jpeg_read_header(&s->decompress, TRUE) == JPEG_HEADER_OK) {
        jpeg_calc_output_dimensions(&s->decompress);
        image->width = s->decompress.output_width;
        image->height = s->decompress.output_height;
        image->bitsPerPixel = 24;
        result = 0;
    }
    jpeg_destroy_decompress(&s->decompress);
    // The error manager is shared with the compression object, and jpgScanRGBNat8 does not reset
    // it. Left quiet, an image being written would lose its error messages.
    s->err.quiet = 0;
    return result;
}

// The pointers are cleared so that a later call, such as the one in terminate, does not free the
// same rows twice.
void freeRows(JpgState *s) {
    RiDeallocate(s->line);
    RiDeallocate(s->rgb);
    s->line = s->rgb = nullptr;
}

RtStatus jpgInputData(RtImage *image) {
    JpgState *s = g;
    if (!s || !image || !image->file) return RI_ERR_FAILURE;
    FILE *f = (FILE *)image->file;
    rewind(f);
    if (!image->data) {
        RtStatus a = RiImageAllocateData(image);
        if (a) return a;
    }
    RtDriver *img = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    if (!img) return 2;
    // volatile because it changes after setjmp: an ordinary local would have an indeterminate
    // value after longjmp. Being static it also outlives the call, hence the reset on the next
    // line.
    static volatile bool begun; // the image driver's display is open
    begun = false;
    s->decompress.err = resetErrors(&s->err, 0);
    // The row buffers live in the state and not in locals, so this branch can free them wherever
    // the error struck. The image driver is closed only if its display was opened.
    if (setjmp(s->err.back)) {
        if (begun) {
            RiDriverImageEnd(img);
            RiDriverDisplayEnd(img);
        }
        freeRows(s);
        jpeg_destroy_decompress(&s->decompress);
        return 2;
    }
    jpeg_create_decompress(&s->decompress);
    // The memory manager exists only after jpeg_create_decompress, and the limit must be in place
    // before the library allocates its image buffers.
    s->decompress.mem->max_memory_to_use = LIBRARY_MEMORY_LIMIT;
    jpeg_stdio_src(&s->decompress, f);
    if (jpeg_read_header(&s->decompress, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&s->decompress);
        return 2;
    }
    jpeg_calc_output_dimensions(&s->decompress);
    const JDIMENSION w = s->decompress.output_width, h = s->decompress.output_height;
    RtStatus result = RiDriverDisplayBegin(img);
    if (RI_STATUS_FAILED(result)) {
        jpeg_destroy_decompress(&s->decompress);
        return result;
    }
    begun = true;
    RtData target;
    memset(&target, 0, sizeof target);
    target.type = RI_TYPE_GENERICPTR;
    target.u.ptr = image;
    result = RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &target);
    if (!RI_STATUS_FAILED(result)) result = RiDriverImageBegin(img, 0, (RtInt32)w - 1, 0, (RtInt32)h - 1);
    if (!RI_STATUS_FAILED(result)) {
        jpeg_start_decompress(&s->decompress);
        const int comps = s->decompress.output_components;
        if (comps != 1 && comps != 3) {
            diagnostic(RI_ERR_FAILURE, "JPEG colour space other than grey or RGB");
            result = 2;
        } else {
            s->line = (RtNat8 *)RiAllocate((size_t)w * (size_t)comps);
            s->rgb = (RtNat8 *)RiAllocate((size_t)w * 3);
            if (!s->line || !s->rgb) result = RI_ERR_NO_MEMORY;
            // jpeg_read_scanlines advances output_scanline, so after each read the row just
            // decoded is output_scanline - 1: the first read leaves 1 and delivers row 0.
            while (result == 0 && s->decompress.output_scanline < h) {
                JSAMPROW r = s->line;
                if (jpeg_read_scanlines(&s->decompress, &r, 1) != 1) {
                    result = 2;
                    break;
                }
                const RtNat8 *rgb = s->line;
                if (comps == 1) {
                    // Each grey value is repeated for red, green and blue: 0x80 becomes 80 80 80.
                    for (JDIMENSION x = 0; x < w; ++x) memset(s->rgb + (size_t)x * 3, s->line[x], 3);
                    rgb = s->rgb;
                }
                RiDriverScanRGBNat8(img, (RtInt32)s->decompress.output_scanline - 1, rgb);
            }
            // Finishing before all rows are read is itself a library error, so after a failure the
            // object is only destroyed.
            if (result == 0) jpeg_finish_decompress(&s->decompress);
        }
    }
    // Data that ended early was filled by the library: the image is not the file's.
    if (result == 0 && s->err.prematureEnd) result = 2;
    // Cleared before closing, so that an error return from here on could not close the image
    // driver a second time.
    begun = false;
    RiDriverImageEnd(img);
    RiDriverDisplayEnd(img);
    freeRows(s);
    jpeg_destroy_decompress(&s->decompress);
    return result;
}

// ---- In-memory destination and source ------------------------------------------------------------

struct MemoryDestination {
    // First member, so that c->dest can be cast back to the whole record. The bytes produced so
    // far are capacity - free_in_buffer.
    jpeg_destination_mgr pub;
    RtNat8 *buffer;
    size_t capacity;
};

// Called by jpeg_start_compress. Until then buffer is null, which is why the encoder zeroes the
// record beforehand.
void destinationInit(j_compress_ptr c) {
    MemoryDestination *d = (MemoryDestination *)c->dest;
    d->buffer = (RtNat8 *)RiAllocate(DEST_STEP);
    if (!d->buffer) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
    d->capacity = DEST_STEP;
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = DEST_STEP;
}

// libjpeg calls this only when the buffer is completely full, so all of capacity is data. The
// first call grows 4096 to 8192 bytes and writing resumes at offset 4096.
boolean destinationEmpty(j_compress_ptr c) {
    MemoryDestination *d = (MemoryDestination *)c->dest;
    // Keeps the total within the 32-bit length the encoder reports. ERREXIT1 does not return.
    if (d->capacity > (size_t)UINT32_MAX - DEST_STEP) ERREXIT1(c, JERR_OUT_OF_MEMORY, 1);
    // Held in a local so that a failure does not overwrite d->buffer, which the encoder's error
    // branch still has to free.
    RtNat8 *grown = (RtNat8 *)RiReallocate(d->buffer, d->capacity + DEST_STEP);
    if (!grown) ERREXIT1(c, JERR_OUT_OF_MEMORY, 1);
    d->buffer = grown;
    d->pub.next_output_byte = grown + d->capacity;
    d->pub.free_in_buffer = DEST_STEP;
    d->capacity += DEST_STEP;
    return TRUE;
}

void destinationTerm(j_compress_ptr) {}

struct MemorySource {
    jpeg_source_mgr pub;
};

// Has static storage because the library goes on reading these bytes after sourceFill has
// returned.
const JOCTET END_OF_IMAGE[2] = {0xFF, JPEG_EOI};

void sourceInit(j_decompress_ptr) {}

// The data is all there is: when the library asks for more, it gets an end
// marker (and a warning) so that it never reads past the caller's bytes.
boolean sourceFill(j_decompress_ptr c) {
    // The warning goes through emitMessage, which sets prematureEnd; that is how the decoder
    // learns that the rest of the image was made up.
    WARNMS(c, JWRN_JPEG_EOF);
    c->src->next_input_byte = END_OF_IMAGE;
    c->src->bytes_in_buffer = 2;
    return TRUE;
}

// A skip past the end uses up what is left and then the two-byte end markers. With 10 bytes left
// and a skip of 100, count drops to 90 and then by 2 per refill, so the loop ends without leaving
// the buffer. The test for count <= 0 comes first because the cast to size_t would turn a negative
// count into a huge one.
void sourceSkip(j_decompress_ptr c, long count) {
    if (count <= 0) return;
    jpeg_source_mgr *src = c->src;
    while ((size_t)count > src->bytes_in_buffer) {
        count -= (long)src->bytes_in_buffer;
        sourceFill(c);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= (size_t)count;
}

void sourceTerm(j_decompress_ptr) {}

} // namespace

// ---- In-memory codec ------------------------------------------------------------------------------

extern "C" RtStatus RiJpegImageEncodeToMemory(RtImage *image, void **buffer, RtNat32 *length) {
    // Both results are cleared before the remaining checks, so a caller that gets a failure sees a
    // null buffer and length 0.
    if (!buffer || !length) return RI_ERR_BAD_ARG;
    *buffer = nullptr;
    *length = 0;
    if (!image) return RI_ERR_BAD_ARG;
    // The size comes first: a fresh image has sides 0 and no pixels, and its
    // answer is the size's.
    if (!image->width || !image->height || image->width > MAX_SIDE || image->height > MAX_SIDE)
        return RI_ERR_FAILURE;
    if (!image->data) return RI_ERR_BAD_ARG;
    if (const char *why = unusableImage(image)) {
        diagnostic(RI_ERR_FAILURE, why);
        return RI_ERR_FAILURE;
    }
    const RtNat32 bpp = (image->bitsPerPixel + 7) / 8;
    ErrorManager err;
    jpeg_compress_struct c;
    MemoryDestination dest;
    memset(&dest, 0, sizeof dest);
    // volatile because it is assigned after setjmp and freed in the error branch, where an
    // ordinary local could hold a stale value.
    RtNat8 *volatile rgb = nullptr;
    c.err = resetErrors(&err, 0);
    if (setjmp(err.back)) {
        jpeg_destroy_compress(&c);
        RiDeallocate(dest.buffer);
        RiDeallocate(rgb);
        return 2;
    }
    jpeg_create_compress(&c);
    c.image_width = image->width;
    c.image_height = image->height;
    c.input_components = bpp == 1 ? 1 : 3;
    c.in_color_space = bpp == 1 ? JCS_GRAYSCALE : JCS_RGB;
    dest.pub.init_destination = destinationInit;
    dest.pub.empty_output_buffer = destinationEmpty;
    dest.pub.term_destination = destinationTerm;
    c.dest = &dest.pub;
    if (bpp == 4) {
        rgb = (RtNat8 *)RiAllocate((size_t)image->width * 3);
        // Raised as a library error so that the setjmp branch does all the cleaning up.
        if (!rgb) ERREXIT1(&c, JERR_OUT_OF_MEMORY, 2);
    }
    startCompression(&c);
    RtNat32 lines = 0;
    for (RtNat32 y = 0; y < image->height; ++y) {
        // Rows are stepped by rowSize, which may include padding beyond the pixels. For four-byte
        // pixels the fourth byte is dropped into a separate row: 10 20 30 FF is coded as 10 20 30,
        // and the image is not changed.
        const RtNat8 *p = image->data + (size_t)y * image->rowSize;
        if (bpp == 4) {
            for (RtNat32 x = 0; x < image->width; ++x) memcpy(rgb + (size_t)x * 3, p + (size_t)x * 4, 3);
            p = rgb;
        }
        JSAMPROW r = (JSAMPROW)p;
        lines += jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // Taken after jpeg_finish_compress, which still writes the last bytes: capacity 8192 with 1000
    // free gives 7192. The buffer is not part of the compression object, so it survives the
    // destroy below and passes to the caller, who must free it.
    const size_t bytes = dest.capacity - dest.pub.free_in_buffer;
    jpeg_destroy_compress(&c);
    RiDeallocate(rgb);
    if (lines != image->height) {
        RiDeallocate(dest.buffer);
        return 2;
    }
    *buffer = dest.buffer;
    *length = (RtNat32)bytes;
    return 0;
}

// Decodes into an image whose size must already match the JPEG's. Rows go straight into its
// pixels, so after a failure in mid-image some of them may already have been replaced.
extern "C" RtStatus RiJpegImageDecodeFromMemory(const void *buffer, RtNat32 length, RtImage *image) {
    if (!buffer || !image) return RI_ERR_BAD_ARG;
    if (!image->data) {
        RtStatus a = RiImageAllocateData(image);
        if (a) return a;
    }
    if (const char *why = unusableImage(image)) {
        diagnostic(RI_ERR_FAILURE, why);
        return RI_ERR_FAILURE;
    }
    const RtNat32 bpp = (image->bitsPerPixel + 7) / 8;
    ErrorManager err;
    jpeg_decompress_struct d;
    MemorySource src;
    RtNat8 *volatile line = nullptr;
    d.err = resetErrors(&err, 0);
    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&d);
        RiDeallocate(line);
        return 2;
    }
    jpeg_create_decompress(&d);
    memset(&src, 0, sizeof src);
    src.pub.init_source = sourceInit;
    src.pub.fill_input_buffer = sourceFill;
    src.pub.skip_input_data = sourceSkip;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = sourceTerm;
    src.pub.next_input_byte = (const JOCTET *)buffer;
    src.pub.bytes_in_buffer = length;
    d.src = &src.pub;
    d.mem->max_memory_to_use = LIBRARY_MEMORY_LIMIT;
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&d);
        return 2;
    }
    // Has to lie between reading the header, which sets the default output colour space, and
    // calculating the dimensions, which derives output_components from it.
    if (bpp == 1) d.out_color_space = JCS_GRAYSCALE;
    jpeg_calc_output_dimensions(&d);
    const int comps = d.output_components;
    if (d.output_width != image->width || d.output_height != image->height) {
        // The JPEG and the image that should receive it disagree: the data
        // belongs to another image.
        diagnostic(RI_ERR_FAILURE, "JPEG size differs from the image's size");
        jpeg_destroy_decompress(&d);
        return 2;
    }
    // Formats the library does not convert to grey or RGB by default, such as four-component CMYK,
    // stop here.
    if (comps != 1 && comps != 3) {
        diagnostic(RI_ERR_FAILURE, "JPEG colour space other than grey or RGB");
        jpeg_destroy_decompress(&d);
        return 2;
    }
    line = (RtNat8 *)RiAllocate((size_t)image->width * (size_t)comps);
    if (!line) {
        jpeg_destroy_decompress(&d);
        return RI_ERR_NO_MEMORY;
    }
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = line;
        if (jpeg_read_scanlines(&d, &r, 1) != 1) break;
        RtNat8 *to = image->data + (size_t)(d.output_scanline - 1) * image->rowSize;
        if (bpp == 1) {
            memcpy(to, line, image->width);
        } else if (comps == 3 && bpp == 3) {
            memcpy(to, line, (size_t)image->width * 3);
        } else {
            // Handles the layouts that cannot be copied whole: grey into three or four bytes, and
            // RGB into four. Grey 0x40 in a four-byte image becomes 40 40 40 FF.
            for (RtNat32 x = 0; x < image->width; ++x, to += bpp) {
                const RtNat8 *p = comps == 3 ? line + (size_t)x * 3 : nullptr;
                to[0] = p ? p[0] : line[x];
                to[1] = p ? p[1] : line[x];
                to[2] = p ? p[2] : line[x];
                if (bpp == 4) to[3] = 255;
            }
        }
    }
    const bool complete = d.output_scanline == d.output_height;
    if (complete) jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    RiDeallocate(line);
    // Data that ended early was filled by the library: the image is not the data's.
    return complete && !err.prematureEnd ? 0 : 2;
}

namespace {

// ---- Module ----------------------------------------------------------------------------------

RtData typed(RtType type) {
    RtData d;
    memset(&d, 0, sizeof d);
    d.type = type;
    return d;
}

// Serves both directions. The first group is constant and answers even before start, but refuses
// to be set; the second group needs the state record and answers RI_NOTHING without it.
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
        value->u.str = (char *)".jpg";
        return 0;
    case RI_CONTROL_DRIVER_CAPABILITY:
        if (set) return RI_NOTHING;
        *value = typed(RI_TYPE_BITFIELD);
        value->u.n32 = CAPABILITY;
        return 0;
    default: break;
    }
    JpgState *s = g;
    if (!s) return RI_NOTHING;
    switch (id) {
    case RI_CONTROL_DRIVER_FILE:
        if (set) {
            // A null file selects standard output, so output is not null while the module runs.
            s->output = value->u.ptr ? (FILE *)value->u.ptr : stdout;
            return 0;
        }
        *value = typed(RI_TYPE_GENERICPTR);
        value->u.ptr = s->output;
        return 0;
    case RI_CONTROL_JPEG_QUALITY:
    case RI_CONTROL_JPEG_SMOOTHING: {
        // Both settings share one path. Values above 100 are cut to 100, so 250 is stored as 100;
        // being unsigned, they need no lower bound.
        RtNat32 *field = id == RI_CONTROL_JPEG_QUALITY ? &s->quality : &s->smoothing;
        if (set) {
            *field = value->u.n32 > 100 ? 100 : value->u.n32;
            return 0;
        }
        *value = typed(RI_TYPE_NAT32);
        value->u.n32 = *field;
        return 0;
    }
    case RI_CONTROL_JPEG_REWIND:
        if (set) {
            s->rewind = value->u.n32 ? 1 : 0;
            return 0;
        }
        *value = typed(RI_TYPE_BOOLEAN);
        value->u.n32 = s->rewind;
        return 0;
    default: return RI_NOTHING;
    }
}

// The cast drops const, which holds only as long as the set branches of control merely read value.
RtStatus controlSet(RtControlId id, const RtData *value) { return control(id, (RtData *)value, true); }
RtStatus controlGet(RtControlId id, RtData *value) { return control(id, value, false); }

// Unknown codes answer 0 with a null function. The last two cases hand out the in-memory codec,
// which callers can thus reach through the driver's callback.
RtStatus getFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *function) {
    if (set || !function) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (code) {
    case RI_DRIVER_DISPLAY_BEGIN:
    case RI_DRIVER_DISPLAY_END: f = (RtFunc)jpgVoid; break;
    case RI_DRIVER_IMAGE_BEGIN: f = (RtFunc)jpgImageBegin; break;
    case RI_DRIVER_IMAGE_END: f = (RtFunc)jpgImageEnd; break;
    case RI_DRIVER_SCAN_RGB_NAT8: f = (RtFunc)jpgScanRGBNat8; break;
    case RI_DRIVER_INPUT_TEST: f = (RtFunc)jpgInputTest; break;
    case RI_DRIVER_INPUT_DATA: f = (RtFunc)jpgInputData; break;
    case RI_DRIVER_IMAGE_TYPE: f = (RtFunc)jpgImageType; break;
    case RI_CALLBACK_JPEG_DECODE_FROM_MEMORY: f = (RtFunc)RiJpegImageDecodeFromMemory; break;
    case RI_CALLBACK_JPEG_ENCODE_TO_MEMORY: f = (RtFunc)RiJpegImageEncodeToMemory; break;
    default: break;
    }
    *function = f;
    return 0;
}

RtStatus start() {
    if (g) return 0;
    JpgState *s = (JpgState *)RiAllocate(sizeof(JpgState));
    if (!s) return 2;
    memset((void *)s, 0, sizeof *s);
    s->output = stdout;
    s->quality = 85;
    s->smoothing = 0;
    s->rewind = 1;
    // Published before the driver is created, so that a control arriving during creation finds the
    // state.
    g = s;
    s->driver = RiDriverCreate(RiEntryDriverJpg);
    return 0;
}

RtStatus terminate() {
    if (!g) return 0;
    // Needs g, so it runs before the record is freed. The driver is looked up by name and
    // destroyed only if it is found.
    dropCompression();
    if (RtDriver *d = RiDriverFindFromName(NAME)) RiDriverDestroy(d);
    freeRows(g);
    RiDeallocate(g);
    g = nullptr;
    return 0;
}

// Has no callBack entry: RiEntryDriverJpg answers that query itself and passes the others on to
// this table.
const RtModuleDescription DESCRIPTION = {
    .id = MODULE,
    .name = NAME,
    .buildTag = "ridrvjpg 7.41.25",
    .buildTime = 0x4017D783u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = start,
    .terminate = terminate,
};

} // namespace

extern "C" RtStatus RiEntryDriverJpg(RtNat32 query, RtData *answer) {
    if (query == RI_QUERY_CALLBACK) {
        if (!answer) return RI_ERR_BAD_ARG;
        *answer = typed(RI_TYPE_FUNC);
        answer->u.func = (RtFunc)getFunction;
        return 0;
    }
    return RiModuleAnswerQuery(&DESCRIPTION, query, answer);
}
