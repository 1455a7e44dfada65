// Object-stream values of small kernel objects owned by other modules,
// declared by the data-object module at its start:
// - views (data-object type 32, version 3): the camera is written as general
//   parameters (version 3), pinhole parameters (version 1) or the
//   world-to-screen matrix (version 2), then the resolution;
// - images (type 37, version 3): a white 1 x 1 placeholder in the zlib form
//   that older readers understand, then the real image through a listed codec;
// - transforms (type 22, version 1): the 4 x 4 matrix;
// - dates (type 0x5000A).
// Each object's functions answer failures while its module does not run.
#include <cstring>

#include "quarn/riimage.h"
#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/risysclock.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "riobject/objint.h"

namespace {

constexpr RtNat32 TYPE_VIEW = 32, VIEW_VERSION = 3;

RtStatus viewWrite(void *value, RtObjectStream *s) {
    RtView view = (RtView)value;
    if (!view) return 0x40000012u;
    RtStatus st = RiViewEvaluate(view);
    RtNat32 version = RiDataObjectGetVersion(s, TYPE_VIEW);
    // Version 0 from the stream selects VIEW_VERSION here, while viewRead has no such fallback and
    // answers 2 for it.
    switch (version ? version : VIEW_VERSION) {
    case 1: {
        double from[3], to[3], up[3], dim;
        RtEnum projection;
        st |= RiViewGetPinhole(view, from, to, up, &projection, &dim);
        RtNat32 p = projection;
        // The point and vector types of this form have RI_DOT_FLOAT components, those of version 3
        // have RI_DOT_DOUBLE ones. Both hold three doubles in memory, so the same kind of local
        // array serves either.
        st |= RiDataObjectWrite(RI_DOT_POINT, from, s) | RiDataObjectWrite(RI_DOT_POINT, to, s) |
              RiDataObjectWrite(RI_DOT_VECTOR, up, s) | RiDataObjectWrite(RI_DOT_NAT32, &p, s) |
              RiDataObjectWrite(RI_DOT_DOUBLE, &dim, s);
        break;
    }
    case 2: {
        // This form carries one matrix in place of separate camera parameters; the null says that
        // no second matrix is wanted.
        RtMatrix w2s;
        st |= RiViewGetMatrices(view, w2s, nullptr);
        st |= RiDataObjectWrite(RI_DOT_MATRIX, w2s, s);
        break;
    }
    case 3: {
        double from[3], to[3], up[3], vpn[3], vpr[3], size;
        RtEnum projection;
        st |= RiViewGetGeneral(view, from, to, up, &projection, &size, vpn, vpr);
        RtNat32 p = projection;
        st |= RiDataObjectWrite(RI_DOT_DPOINT, from, s) | RiDataObjectWrite(RI_DOT_DPOINT, to, s) |
              RiDataObjectWrite(RI_DOT_DVECTOR, up, s) | RiDataObjectWrite(RI_DOT_NAT32, &p, s) |
              RiDataObjectWrite(RI_DOT_DOUBLE, &size, s) | RiDataObjectWrite(RI_DOT_DVECTOR, vpn, s) |
              RiDataObjectWrite(RI_DOT_DVECTOR, vpr, s);
        break;
    }
    // An unknown version leaves before the resolution, so nothing has been written.
    default: return 2;
    }
    // The resolution follows the camera in all three versions. Its starting values 0, 0 and 1 are
    // what the stream receives if the getter fails without storing anything.
    RtNat32 width = 0, height = 0;
    double aspect = 1;
    st |= RiViewGetResolution(view, &width, &height, &aspect);
    st |= RiDataObjectWrite(RI_DOT_NAT32, &width, s) | RiDataObjectWrite(RI_DOT_NAT32, &height, s) |
          RiDataObjectWrite(RI_DOT_DOUBLE, &aspect, s);
    return st;
}

RtStatus viewRead(void *object, RtObjectStream *s) {
    RtView view = (RtView)object;
    if (!view) return 0x40000012u;
    RtStatus st = 0;
    switch (RiDataObjectGetVersion(s, TYPE_VIEW)) {
    case 1: {
        double from[3], to[3], up[3], dim = 0;
        RtNat32 p = 0;
        st |= RiDataObjectRead(RI_DOT_POINT, from, s) | RiDataObjectRead(RI_DOT_POINT, to, s) |
              RiDataObjectRead(RI_DOT_VECTOR, up, s) | RiDataObjectRead(RI_DOT_NAT32, &p, s) |
              RiDataObjectRead(RI_DOT_DOUBLE, &dim, s);
        // The locals may be unset after a failed read, so the view's camera is changed only when
        // all of its parameters arrived; the other versions do the same.
        if (RI_STATUS_FAILED(st)) return st;
        st |= RiViewSetPinhole(view, from, to, up, p, dim);
        break;
    }
    case 2: {
        RtMatrix w2s;
        st |= RiDataObjectRead(RI_DOT_MATRIX, w2s, s);
        if (RI_STATUS_FAILED(st)) return st;
        st |= RiViewSetMatrices(view, w2s, nullptr);
        break;
    }
    case 3: {
        double from[3], to[3], up[3], vpn[3], vpr[3], size = 0;
        RtNat32 p = 0;
        st |= RiDataObjectRead(RI_DOT_DPOINT, from, s) | RiDataObjectRead(RI_DOT_DPOINT, to, s) |
              RiDataObjectRead(RI_DOT_DVECTOR, up, s) | RiDataObjectRead(RI_DOT_NAT32, &p, s) |
              RiDataObjectRead(RI_DOT_DOUBLE, &size, s) | RiDataObjectRead(RI_DOT_DVECTOR, vpn, s) |
              RiDataObjectRead(RI_DOT_DVECTOR, vpr, s);
        if (RI_STATUS_FAILED(st)) return st;
        st |= RiViewSetGeneral(view, from, to, up, p, size, vpn, vpr);
        break;
    }
    default: return 2;
    }
    RtNat32 width = 0, height = 0;
    double aspect = 0;
    RtStatus r = RiDataObjectRead(RI_DOT_NAT32, &width, s) | RiDataObjectRead(RI_DOT_NAT32, &height, s) |
                 RiDataObjectRead(RI_DOT_DOUBLE, &aspect, s);
    // By now the camera has been set, so a failure here leaves the view with the new camera and
    // its previous resolution.
    if (RI_STATUS_FAILED(r)) return st | r;
    return st | r | RiViewSetResolution(view, width, height, aspect);
}

// The size argument is ignored: views come from their own module and must go back to it through
// viewDestroy. The images, transforms and dates below follow the same pairing.
void *viewCreate(size_t) { return RiViewCreate(); }
void viewDestroy(void *object) { RiViewDestroy((RtView)object); }

constexpr RtNat32 TYPE_DATE = 0x5000A;

// Date (type 0x5000A, version 1): year (type 1), month, day, hours, minutes,
// seconds (type 2) and the offset (type 1).
RtStatus dateWrite(void *value, RtObjectStream *s) {
    auto *t = (RtTimeDate *)value;
    RtInt32 year = 0, offset = 0;
    RtNat32 month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    RtStatus st = RiTimeDateGetDate(t, &year, &month, &day) | RiTimeDateGetTime(t, &hours, &minutes, &seconds, &offset);
    // Both getters run before the first write, so a date that cannot be split into fields puts
    // nothing in the stream.
    if (RI_STATUS_FAILED(st)) return st;
    return st | RiDataObjectWrite(RI_DOT_INT32, &year, s) | RiDataObjectWrite(RI_DOT_NAT32, &month, s) |
           RiDataObjectWrite(RI_DOT_NAT32, &day, s) | RiDataObjectWrite(RI_DOT_NAT32, &hours, s) |
           RiDataObjectWrite(RI_DOT_NAT32, &minutes, s) | RiDataObjectWrite(RI_DOT_NAT32, &seconds, s) |
           RiDataObjectWrite(RI_DOT_INT32, &offset, s);
}
RtStatus dateRead(void *object, RtObjectStream *s) {
    auto *t = (RtTimeDate *)object;
    if (!t) return 0x40000012u;
    RtInt32 year = 0, offset = 0;
    RtNat32 month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    RtStatus st = RiDataObjectRead(RI_DOT_INT32, &year, s) | RiDataObjectRead(RI_DOT_NAT32, &month, s) |
                  RiDataObjectRead(RI_DOT_NAT32, &day, s) | RiDataObjectRead(RI_DOT_NAT32, &hours, s) |
                  RiDataObjectRead(RI_DOT_NAT32, &minutes, s) | RiDataObjectRead(RI_DOT_NAT32, &seconds, s) |
                  RiDataObjectRead(RI_DOT_INT32, &offset, s);
    // All seven fields are read before either setter runs, so a truncated date leaves the object
    // as it was.
    if (RI_STATUS_FAILED(st)) return st;
    return st | RiTimeDateSetDate(t, year, month, day) | RiTimeDateSetTime(t, hours, minutes, seconds, offset);
}
void *dateCreate(size_t) { return RiTimeDateCreate(); }

constexpr RtNat32 TYPE_TRANSFORM = 22;

// Transform (type 22, version 1): its matrix; read back, the matrix is
// defined as a transform of its own and concatenated onto the new one.
RtStatus transformWrite(void *value, RtObjectStream *s) {
    auto *t = (RtTransform *)value;
    RtMatrix m;
    RtStatus st = RiTransformGetMatrix(t, m);
    if (RI_STATUS_FAILED(st)) return st;
    return st | RiDataObjectWrite(RI_DOT_MATRIX, m, s);
}
RtStatus transformRead(void *object, RtObjectStream *s) {
    auto *t = (RtTransform *)object;
    if (!t) return 0x40000012u;
    RtMatrix m;
    RtStatus st = RiDataObjectRead(RI_DOT_MATRIX, m, s);
    if (RI_STATUS_FAILED(st)) return st;
    // Concatenation adds to what t already holds instead of replacing it, so reading into a
    // transform in use would combine the two. The temporary is destroyed whether or not that step
    // succeeds.
    RtTransform *defined = RiTransformDefine(m);
    if (!defined) return st | RI_ERR_BAD_ARG;
    st |= RiTransformConcatenate(t, defined);
    RiTransformDestroy(defined);
    return st;
}
void *transformCreate(size_t) { return RiTransformCreate(); }
void transformDestroy(void *object) { RiTransformDestroy((RtTransform *)object); }
void dateDestroy(void *object) { RiTimeDateDestroy((RtTimeDate *)object); }

// ---- Images (type 37, version 3) ------------------------------------------------------------------

constexpr RtNat32 TYPE_IMAGE = 37, IMAGE_VERSION = 3;
// IMAGE_PARTIAL says that an image's header travelled but its pixels did not; it is raised on
// writing and on reading alike. IMAGE_NO_DECODER says that pixels are present in a codec for which
// no decoder was found.
constexpr RtStatus IMAGE_PARTIAL = 0x102u, IMAGE_NO_DECODER = 0x20000100u;

// Pixel bytes of an image: whole bytes per pixel x width x height; 0 when it
// does not fit a 32-bit length.
RtNat32 pixelBytes(const RtImage *m) {
    // Depths are rounded up to whole bytes before multiplying: 24 bits give 3 and 12 bits give 2,
    // so a 100 x 50 image at 24 bits takes 15000 bytes. The product is formed in 64 bits; 70000 x
    // 70000 at 8 bits is 4900000000, over the limit, and yields 0, which both writers treat as
    // having no pixels to send.
    uint64_t n = (uint64_t)((m->bitsPerPixel + 7u) / 8u) * m->width * m->height;
    return n > 0xFFFFFFFFu ? 0 : (RtNat32)n;
}

RtStatus putNat(RtNat32 v, RtObjectStream *s) { return RiDataObjectWrite(RI_DOT_NAT32, &v, s); }

// The ten header words in their stored order.
RtStatus putHeader(const RtImage *m, RtObjectStream *s) {
    // getHeader picks these words up by position, so an added or moved entry must change there
    // too.
    const RtNat32 w[10] = {m->width, m->height, m->bitsPerPixel, m->xoffset, m->yoffset,
                           m->rowSize, m->xmin, m->ymin, m->xmax, m->ymax};
    RtStatus st = 0;
    for (RtNat32 v : w) st |= putNat(v, s);
    return st;
}

RtStatus getHeader(RtImage *m, RtObjectStream *s, bool withSize) {
    RtNat32 w[10] = {};
    RtStatus st = 0;
    // imageReadZlib has already consumed width and height to detect an empty image, so it starts
    // at index 2; the second header of version 3 is read whole from index 0.
    for (int i = withSize ? 0 : 2; i < 10; ++i) st |= RiDataObjectRead(RI_DOT_NAT32, &w[i], s);
    if (withSize) {
        m->width = w[0];
        m->height = w[1];
    }
    // The fields are stored even after a failed read, so callers test the status before using
    // them.
    m->bitsPerPixel = w[2];
    m->xoffset = w[3];
    m->yoffset = w[4];
    m->rowSize = w[5];
    m->xmin = w[6];
    m->ymin = w[7];
    m->xmax = w[8];
    m->ymax = w[9];
    return st;
}

// The version-2 form: size, the other header words, the zlib-compressed pixels.
RtStatus imageWriteZlib(const RtImage *m, RtObjectStream *s) {
    // An image without pixels is only its two sizes, with no further header and no length;
    // imageReadZlib stops at the same place. A null image counts as 0 x 0.
    if (!m || !m->width || !m->height) {
        RtNat32 w = m ? m->width : 0, h = m ? m->height : 0;
        return putNat(w, s) | putNat(h, s);
    }
    RtStatus st = putHeader(m, s);
    RtNat32 bytes = pixelBytes(m);
    void *packed = nullptr;
    RtNat32 length = 0;
    // No data, an oversized image or a failed compression all end in a length of 0, which keeps
    // the record complete for the reader and is reported as partial.
    if (!m->data || !bytes || RI_STATUS_FAILED(RiDataObjectCompress(m->data, bytes, &packed, &length))) {
        RiDeallocate(packed);
        return st | IMAGE_PARTIAL | putNat(0, s);
    }
    st |= putNat(length, s) | RiDataObjectWriteBytes(packed, length, s);
    RiDeallocate(packed);
    return st;
}

RtStatus imageWrite(void *value, RtObjectStream *s) {
    RtImage *m = (RtImage *)value;
    // An empty image gets no placeholder and no second header. imageRead sees a zero side in the
    // first form and knows that nothing follows.
    if (!m || !m->width || !m->height) return imageWriteZlib(m, s);
    RtStatus st = 0;
    {
        // The placeholder: one white RGB pixel.
        RtNat8 white[3] = {255, 255, 255};
        // The remaining fields are zero from the initialiser, which makes the valid window the
        // single pixel 0, 0. The pixel lives on the stack, so ph is not passed to an image release
        // function.
        RtImage ph{};
        ph.width = ph.height = 1;
        ph.bitsPerPixel = 24;
        ph.rowSize = 3;
        ph.data = white;
        st |= imageWriteZlib(&ph, s);
    }
    st |= putHeader(m, s);
    RtNat32 codec = 3;
    RtData cd{};
    if (RiControlGet(RI_CONTROL_OBJ_IMAGE_CODEC, &cd) == 0) codec = cd.u.n32;
    st |= RiDataObjectWrite(RI_DOT_WORD, &codec, s);
    RtImageEncodeFunc encode = nullptr;
    auto get = (RtStatus(*)(RtNat32, RtImageEncodeFunc *, RtImageDecodeFunc *))RiCallBackGet(0x700402u);
    // One callback serves both directions: the writer passes null for the decoder, imageRead
    // passes null for the encoder. A missing callback gives a nonzero status and so takes the same
    // path as an unknown codec.
    RtStatus found = get ? get(codec, &encode, nullptr) : 2u;
    void *buffer = nullptr;
    RtNat32 length = 0;
    RtNat32 bytes = pixelBytes(m);
    // Header and codec are already in the stream, so every failure here must still supply a
    // length; 0 tells imageRead that no pixel bytes follow.
    if (found != 0 || !encode || !m->data || !bytes || RI_STATUS_FAILED(encode(m, bytes, &buffer, &length)) ||
        !buffer) {
        RiDeallocate(buffer);
        return st | IMAGE_PARTIAL | putNat(0, s);
    }
    st |= putNat(length, s) | RiDataObjectWriteBytes(buffer, length, s);
    RiDeallocate(buffer);
    return st;
}

// Reads the version-2 form (version 1: raw pixel bytes instead of zlib).
RtStatus imageReadZlib(RtImage *m, RtObjectStream *s, RtNat32 version) {
    RtNat32 w = 0, h = 0;
    RtStatus st = RiDataObjectRead(RI_DOT_NAT32, &w, s) | RiDataObjectRead(RI_DOT_NAT32, &h, s);
    // An image without pixels (either side 0) is written as its two sizes.
    if (RI_STATUS_FAILED(st) || !w || !h) {
        if (!RI_STATUS_FAILED(st)) m->width = w, m->height = h;
        return st;
    }
    m->width = w;
    m->height = h;
    st |= getHeader(m, s, false);
    if (RI_STATUS_FAILED(st)) return st;
    RtStatus a = RiImageAllocateData(m);
    if (a) return st | a;
    RtNat32 bytes = pixelBytes(m);
    // Version 1 has no length word: the byte count follows from the header alone.
    if (version == 1) return st | RiDataObjectReadBytes(m->data, bytes, s);
    RtNat32 length = 0;
    st |= RiDataObjectRead(RI_DOT_NAT32, &length, s);
    // A zero length is what imageWriteZlib leaves when it could not pack the pixels, so the
    // allocated image is returned as partial.
    if (RI_STATUS_FAILED(st) || !length) return st | (length ? 0 : IMAGE_PARTIAL);
    void *packed = RiAllocate(length);
    if (!packed) return st | 6u;
    st |= RiDataObjectReadBytes(packed, length, s);
    RtNat32 out = bytes;
    if (!RI_STATUS_FAILED(st)) st |= RiDataObjectDecompress(packed, length, m->data, &out);
    RiDeallocate(packed);
    return st;
}

RtStatus imageRead(void *object, RtObjectStream *s) {
    RtImage *m = (RtImage *)object;
    if (!m) return 0x40000012u;
    RtNat32 version = RiDataObjectGetVersion(s, TYPE_IMAGE);
    RtStatus st = imageReadZlib(m, s, version);
    // Versions 1 and 2 end with this first image. In version 3 a zero side has the same effect,
    // since imageWrite sent no second image.
    if (RI_STATUS_FAILED(st) || version < 3 || !m->width || !m->height) return st;
    // The real image follows the placeholder.
    RiImageDeallocateData(m);
    m->width = m->height = m->bitsPerPixel = 0;
    m->xoffset = m->yoffset = m->rowSize = m->xmin = m->ymin = m->xmax = m->ymax = 0;
    RtNat32 codec = 0, length = 0;
    st |= getHeader(m, s, true) | RiDataObjectRead(RI_DOT_WORD, &codec, s) |
          RiDataObjectRead(RI_DOT_NAT32, &length, s);
    if (RI_STATUS_FAILED(st)) return st;
    if (!m->width || !m->height) return st;
    // Allocation resets the valid window and row size; the row size stays the
    // allocation's (it matches the pixels), a stored valid window inside the
    // image is kept.
    const RtNat32 x0 = m->xmin, y0 = m->ymin, x1 = m->xmax, y1 = m->ymax;
    RtStatus a = RiImageAllocateData(m);
    if (a) return st | (a == 6u ? 6u : a);
    // The values are unsigned and need no test against 0. For a 100 x 50 image the window 10..99,
    // 0..49 is kept, while one with xmax 100 is dropped and the allocation's window stands.
    if (x0 <= x1 && x1 < m->width && y0 <= y1 && y1 < m->height) {
        m->xmin = x0;
        m->ymin = y0;
        m->xmax = x1;
        m->ymax = y1;
    }
    if (!length) return st | IMAGE_PARTIAL;
    RtImageDecodeFunc decode = nullptr;
    auto get = (RtStatus(*)(RtNat32, RtImageEncodeFunc *, RtImageDecodeFunc *))RiCallBackGet(0x700402u);
    // The image keeps its size, window and allocated data here; only the pixels are not decoded.
    if (!get || get(codec, nullptr, &decode) != 0 || !decode) return st | IMAGE_NO_DECODER;
    void *buffer = RiAllocate(length);
    if (!buffer) return st | 6u;
    st |= RiDataObjectReadBytes(buffer, length, s);
    if (!RI_STATUS_FAILED(st)) st |= decode(buffer, length, m, pixelBytes(m));
    RiDeallocate(buffer);
    return st;
}

void *imageCreate(size_t) { return RiImageCreate(); }
void imageDestroy(void *object) { RiImageDestroy((RtImage *)object); }

} // namespace

// Declares the view, image, transform and date values; a type declared
// already is kept as it is.
extern "C" RtStatus riObjDeclareKernelTypes(void) {
    // The single | runs all four declarations even when one fails, and their statuses are merged
    // into one result.
    return riObjDeclareObjectType(TYPE_VIEW, VIEW_VERSION, viewWrite, viewRead, viewCreate, viewDestroy, 0, 0) |
           riObjDeclareObjectType(TYPE_IMAGE, IMAGE_VERSION, imageWrite, imageRead, imageCreate, imageDestroy, 0, 0) |
           riObjDeclareObjectType(TYPE_TRANSFORM, 1, transformWrite, transformRead, transformCreate, transformDestroy,
                                  0, 0) |
           riObjDeclareObjectType(TYPE_DATE, 1, dateWrite, dateRead, dateCreate, dateDestroy, 0, 0);
}
