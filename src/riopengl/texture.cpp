// texture.cpp - texture layers and texture spaces of OpenGL materials: the
// range a shader is baked over, the reconciliation of the colour and
// transparency shaders' "scale", the upload of a layer's texture (colour
// and transparency combined into one RGBA texture), the set-up of texture
// unit 0 for a pass (object-linear generation for the planar texture
// spaces, per-vertex evaluation through the kernel shader for the others)
// and the per-vertex evaluation and issue of texture coordinates.
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishadesetup.h"
#include "quarn/rixform.h"
#include "riopengl/glhooks.h"
#include "riopengl/glmaterial.h"
#include "riopengl/glstate.h"
#include "riopengl/gldraw.h"

using namespace glren;

namespace {

// The values are matched against what RiOpenGLTextureSpaceKindFromName returns, so they cannot be
// renumbered here alone. Kinds 3, 4, 6 and 7 have no name in the list and appear as plain case
// labels in RiOpenGLTextureUnitSetup.
enum SpaceKind { X_PLANE = 0, Y_PLANE = 1, Z_PLANE = 2, ARBITRARY = 5, LOCAL_AUTO_AXIS = 8, OTHER = 9 };

// Leaves *out untouched when the shader is null or lacks the argument, so a caller sets its
// default first and may ignore the result, as RiOpenGLTextureMapRange does with its range 0 to 1.
bool predefined(RtShader *shader, const char *name, double *out) {
    RtData d{};
    RtInt32 found = 0;
    if (!shader || RiShaderGetPredefinedArg(shader, name, &d, &found) != 0 || !found) return false;
    switch (d.type) {
    case RI_TYPE_INT32: *out = d.u.i32; break;
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM: *out = d.u.n32; break;
    case RI_TYPE_SINGLE: *out = d.u.f32; break;
    default: *out = d.u.d; break;
    }
    return true;
}

// Follows the same rule as predefined: *out keeps the caller's default when the argument is
// missing. Types other than the two integer ones are read from the double member.
bool number(RtShader *shader, const char *name, double *out) {
    RtData d{};
    if (!shaderArg(shader, name, &d)) return false;
    *out = d.type == RI_TYPE_INT32 ? d.u.i32 : d.type == RI_TYPE_NAT32 ? d.u.n32 : d.u.d;
    return true;
}

// The three components are written together or not at all, so the defaults set in arbitraryPlanes
// survive a missing argument whole.
bool vectorArg(RtShader *shader, const char *name, double out[3]) {
    RtData d{};
    if (!shaderArg(shader, name, &d)) return false;
    for (int i = 0; i < 3; ++i) out[i] = d.u.dv[i];
    return true;
}

const char *prototypeName(RtShader *shader) {
    if (!shader) return nullptr;
    RtShaderClass cls = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    if (RiShaderEnquire(shader, &cls, &name, &count, &names) != 0) return nullptr;
    return name;
}

// A null shader or a failed query reads as no flags set, which lets callers test bits without
// checking the shader first.
RtNat32 flagWord(RtShader *shader, RtNat32 index) {
    RtBitfield v = 0;
    if (!shader || RiShaderGetFlags(shader, index, &v) != 0) return 0;
    return v;
}

// The module's texture transform, made at first need and kept with the
// module state (released when the module terminates).
RtTransform *moduleTransform(State *s) {
    // If creation fails the pointer stays null and the next call tries again, which is why the
    // callers test the result before using it.
    if (!s->textureTransform) s->textureTransform = RiTransformCreate();
    return s->textureTransform;
}

void resetModuleTransform(State *s) {
    if (RtTransform *t = moduleTransform(s)) RiTransformReset(t);
}

// Concatenates the inverse of `x` onto the module's texture transform.
RtStatus addInverse(State *s, RtTransform *x) {
    // Inversion changes a transform in place, and x still belongs to the caller or to a shader
    // argument, so a copy is inverted.
    RtTransform *copy = RiTransformCopy(x);
    if (!copy) return RI_ERR_NO_MEMORY;
    // A transform that cannot be inverted adds nothing and is not reported; the status returned is
    // that of destroying the copy.
    if (RiTransformInvert(copy) == 0 && moduleTransform(s)) RiTransformConcatenate(moduleTransform(s), copy);
    return RiTransformDestroy(copy);
}

// Returns an image the caller must destroy, or null with nothing left allocated. The size is
// filled in before RiImageAllocateData, which gets nothing but the image to work from.
RtImage *newImage(RtNat32 w, RtNat32 h, RtNat32 bits) {
    RtImage *image = RiImageCreate();
    if (!image) return nullptr;
    image->width = w;
    image->height = h;
    if (RiImageSetBitsPerPixel(image, bits) != 0 || RiImageAllocateData(image) != 0) {
        RiImageDestroy(image);
        return nullptr;
    }
    return image;
}
// An image's pixels as tightly packed RGB rows.
unsigned char *packedRgb(const RtImage *image) {
    // Rows carry no padding: pixel (1, 2) of an image 4 wide starts at byte (2 * 4 + 1) * 3 = 27.
    // The cast to size_t keeps the product from wrapping in 32 bits. The caller frees the result
    // with RiDeallocate.
    auto *out = static_cast<unsigned char *>(RiAllocate((size_t)image->width * image->height * 3));
    if (!out) return nullptr;
    for (RtNat32 y = 0; y < image->height; ++y)
        for (RtNat32 x = 0; x < image->width; ++x) imagePixel(image, x, y, out + ((size_t)y * image->width + x) * 3);
    return out;
}

// The image as packed RGB of w x h, rescaled when its size differs.
unsigned char *rgbAt(const RtImage *image, RtNat32 w, RtNat32 h) {
    unsigned char *packed = packedRgb(image);
    // A failed packing returns null here too, so the scaling below can rely on having pixels.
    if (!packed || (image->width == w && image->height == h)) return packed;
    auto *out = static_cast<unsigned char *>(RiAllocate((size_t)w * h * 3));
    // gluScaleImage returns 0 on success and follows the current GL pixel store modes for both
    // buffers. RiOpenGLTextureCreate sets both alignments to 1 beforehand, as the packed rows
    // need.
    if (out && gluScaleImage(GL_RGB, (GLint)image->width, (GLint)image->height, GL_UNSIGNED_BYTE, packed, (GLint)w,
                             (GLint)h, GL_UNSIGNED_BYTE, out) != 0) {
        RiDeallocate(out);
        out = nullptr;
    }
    RiDeallocate(packed);
    return out;
}

// Goes through RiOpenGLImageFill so that clamping and rounding of the colour are done in one
// place, then repacks, because the rows of an image follow its rowSize rather than three bytes per
// pixel.
unsigned char *filledRgb(const RtOpenGLLayerSource *source, RtNat32 w, RtNat32 h) {
    RtImage *image = nullptr;
    if (RiOpenGLImageFill(source, w, h, &image) != 0 || !image) return nullptr;
    unsigned char *out = packedRgb(image);
    RiImageDestroy(image);
    return out;
}

// Object-linear generation with the planes s and t of a unit.
void generate(RtOpenGLTextureUnit *u, const double sIn[4], const double tIn[4], RtTransform *x) {
    // The unit's scale multiplies the whole plane and its offset is added to the fourth
    // coefficient afterwards. Plane (0.5, 0, 0, 0) with scale 2 and offset 0.25 becomes (1, 0, 0,
    // 0.25): at x = 3 that gives 3.25, the same as 2 * 1.5 + 0.25.
    double sp[4], tp[4];
    for (int i = 0; i < 4; ++i) {
        sp[i] = sIn[i] * u->sScale;
        tp[i] = tIn[i] * u->tScale;
    }
    sp[3] += u->sOffset;
    tp[3] += u->tOffset;
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    // The transform is applied after scale and offset, to the finished planes, so GL can evaluate
    // them directly on the untransformed vertices.
    if (x) {
        double a[4], b[4];
        RiOpenGLPlaneTransform(a, sp, x);
        RiOpenGLPlaneTransform(b, tp, x);
        std::memcpy(sp, a, sizeof sp);
        std::memcpy(tp, b, sizeof tp);
    }
    glTexGendv(GL_S, GL_OBJECT_PLANE, sp);
    glTexGendv(GL_T, GL_OBJECT_PLANE, tp);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    // With local at 0 and no texture space in the unit, RiOpenGLTextureUnitEvaluate finds no
    // shader and yields no coordinates, leaving them to GL's generation.
    u->textureSpace = nullptr;
}

// The output must be a different array from both inputs, since out[0] and out[1] are written while
// a and b are still being read.
void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Builds the s axis r as up x normal and the t axis q as r x normal, both of unit length, then
// divides by the scale. The default vectors give r = (1, 0, 0) and q = (0, -1, 0), the same
// directions as the Z_PLANE case.
void arbitraryPlanes(RtShader *t, double sp[4], double tp[4]) {
    double aspect = 1, k = 1;
    number(t, "aspect ratio", &aspect);
    number(t, "scale", &k);
    // Both values end up as divisors, so anything nearer to zero than 0.001 is replaced by 1.
    // Negative values are kept and mirror the texture.
    if (std::fabs(aspect) < 0.001) aspect = 1;
    if (std::fabs(k) < 0.001) k = 1;
    double n[3] = {0, 0, 1}, up[3] = {0, 1, 0}, o[3] = {0, 0, 0};
    vectorArg(t, "normal vector", n);
    vectorArg(t, "up", up);
    vectorArg(t, "origin", o);
    double r[3];
    cross(up, n, r);
    // When up is parallel to the normal, or either is zero, the cross product gives no direction.
    // A vector perpendicular to the normal is made by swapping two of its components and negating
    // one; the pair is chosen so that it does not vanish for a normal along z, where (0, 0, 1)
    // gives (-1, 0, 0).
    if (length(r) < 0.001) {
        if (std::fabs(n[0]) >= 0.001 || std::fabs(n[1]) >= 0.001) r[0] = -n[1], r[1] = n[0], r[2] = 0;
        else r[0] = -n[2], r[1] = 0, r[2] = n[0];
    }
    double lr = length(r);
    // Reached with a zero normal: dividing by 1 keeps r at zero instead of producing NaN, and the
    // planes then give the constant 0.
    if (lr == 0) lr = 1;
    for (double &c : r) c /= lr;
    double q[3];
    cross(r, n, q);
    double lq = length(q);
    if (lq == 0) lq = 1;
    for (double &c : q) c /= lq;
    const double ak = aspect * k;
    for (int i = 0; i < 3; ++i) {
        sp[i] = r[i] / k;
        tp[i] = q[i] / ak;
    }
    // The fourth coefficients make s and t zero at the origin argument. With r = (1, 0, 0), k = 2
    // and origin (4, 0, 0) the s plane is (0.5, 0, 0, -2), which is 0 at x = 4.
    sp[3] = -(o[0] * r[0] + o[1] * r[1] + o[2] * r[2]) / k;
    tp[3] = -(o[0] * q[0] + o[1] * q[1] + o[2] * q[2]) / ak;
}

bool isMipmapFilter(GLint f) {
    return f == GL_NEAREST_MIPMAP_NEAREST || f == GL_LINEAR_MIPMAP_NEAREST || f == GL_NEAREST_MIPMAP_LINEAR ||
           f == GL_LINEAR_MIPMAP_LINEAR;
}

} // namespace

// Width and height are maximised separately over the two images, so 64 x 256 with 128 x 32 gives
// 128 x 256 and neither loses resolution. Both source pointers must be valid, though their images
// may be null.
void glren::layerTextureSize(const RtOpenGLLayerSource *a, const RtOpenGLLayerSource *b, RtNat32 maxTextureSize,
                             RtNat32 *width, RtNat32 *height) {
    RtNat32 w = 0, h = 0;
    for (const RtOpenGLLayerSource *src : {a, b})
        if (src->image) {
            if (src->image->width > w) w = src->image->width;
            if (src->image->height > h) h = src->image->height;
        }
    // Two sources without images have no size of their own and get the fitted maximum texture size
    // on both sides.
    if (w == 0 && h == 0) w = h = RiOpenGLTextureSizeFit(maxTextureSize, maxTextureSize);
    if (w == 0) w = h;
    if (h == 0) h = w;
    *width = w;
    *height = h;
}

// Pixels of fewer than three bytes put their first byte in the first channel and zero in the
// others. The opacity branch of RiOpenGLTextureCreate reads just that first channel, so a one-byte
// image serves there; a fourth byte is ignored.
void glren::imagePixel(const RtImage *image, RtNat32 x, RtNat32 y, unsigned char out[3]) {
    const RtNat32 bytes = image->bitsPerPixel / 8;
    const unsigned char *p = image->data + (size_t)y * image->rowSize + (size_t)x * bytes;
    out[0] = p[0];
    out[1] = bytes >= 3 ? p[1] : 0;
    out[2] = bytes >= 3 ? p[2] : 0;
}

// Works on whichever 2D texture is bound, so RiOpenGLTextureCreate calls it after binding the new
// one. A filter value of 0 stands for leaving that parameter alone.
void glren::setTextureFilters(RtEnum mode, bool mipmaps) {
    GLint mag = 0, min = 0;
    switch (mode) {
    case 0: {
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        // Mode 0 copies the filters of the default texture object. The previous binding must be
        // restored before the end of the function, or the parameters would be written to texture
        // 0.
        glBindTexture(GL_TEXTURE_2D, 0);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
        glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
        break;
    }
    case 1:
    case 3:
        mag = GL_NEAREST;
        min = mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
        break;
    case 2:
    case 5:
        mag = GL_LINEAR;
        min = mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
        break;
    case 4:
        mag = GL_LINEAR;
        min = mipmaps ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR;
        break;
    default:
        // Other modes keep the texture's own filters. Without mipmaps the minifying filter is
        // still read, so that the check below can replace one that needs them.
        if (!mipmaps) glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
        break;
    }
    // GL treats a texture with a mipmap filter but no mipmap levels as incomplete and does not
    // apply it. A new texture starts with GL_NEAREST_MIPMAP_LINEAR, which becomes GL_NEAREST here;
    // the linear ones become GL_LINEAR.
    if (!mipmaps && isMipmapFilter(min))
        min = (min == GL_NEAREST_MIPMAP_NEAREST || min == GL_NEAREST_MIPMAP_LINEAR) ? GL_NEAREST : GL_LINEAR;
    if (mag) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
    if (min) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
}

extern "C" {

// Fills in the parameter range a shader is baked over, the texture size for it and the mapping
// from that range to 0..1. Returns the fitted height, or 0 when there is no record to fill.
RtNat32 RiOpenGLTextureMapRange(RtShader *x, RtOpenGLTextureMapRange *r) {
    State *s = state();
    if (!r) return 0;
    r->minS = 0, r->maxS = 1, r->minT = 0, r->maxT = 1;
    r->flag = 0;
    predefined(x, "texture map min s", &r->minS);
    predefined(x, "texture map min t", &r->minT);
    predefined(x, "texture map max s", &r->maxS);
    predefined(x, "texture map max t", &r->maxT);
    const RtNat32 maxSize = s ? s->maxTextureSize : 128;
    // A shader that names no resolution gets the maximum size for both ends, so the quality mode
    // then makes no difference.
    double low = maxSize, high = maxSize;
    predefined(x, "texture map resolution low", &low);
    predefined(x, "texture map resolution high", &high);
    const RtNat32 lo = (RtNat32)low, hi = (RtNat32)high;
    const RtEnum mode = s ? s->textureQuality : 1;
    // The quality mode picks a point between the two resolutions. With low 64 and high 256 the
    // difference is 192, giving 112 in mode 3, 160 in mode 4, 208 in mode 5, 256 in mode 2 and 64
    // otherwise.
    const RtNat32 diff = hi - lo;
    RtNat32 n;
    switch (mode) {
    case 2: n = hi; break;
    case 3: n = lo + (diff >> 2); break;
    case 4: n = lo + (diff >> 1); break;
    case 5: n = lo + 3 * (diff >> 2); break;
    default: n = lo; break;
    }
    double ds = r->maxS - r->minS, dt = r->maxT - r->minT;
    // An empty range would divide by zero below, so it counts as one unit wide.
    if (ds == 0) ds = 1;
    if (dt == 0) dt = 1;
    RtNat32 w, h;
    // The longer side of the range gets the full resolution and the other its share: a range of 2
    // by 1 at 256 gives 256 x 128.
    if (ds > dt) {
        w = n;
        h = (RtNat32)(dt * n / ds);
    } else {
        w = (RtNat32)(ds * n / dt);
        h = n;
    }
    // Together with the offsets below this maps the range onto 0..1. For s from 2 to 4 the scale
    // is 0.5 and the offset -1, so 2 goes to 0 and 4 to 1.
    r->sScale = 1.0 / ds;
    r->tScale = 1.0 / dt;
    // Mode 2 passes each side as its own limit, so the maximum texture size does not cut down the
    // requested resolution there.
    const RtNat32 capW = mode == 2 ? w : maxSize, capH = mode == 2 ? h : maxSize;
    r->width = RiOpenGLTextureSizeFit(w, capW);
    r->height = RiOpenGLTextureSizeFit(h, capH);
    r->sOffset = -(r->sScale * r->minS);
    r->tOffset = -(r->tScale * r->minT);
    return r->height;
}

// The range is worked out first because the baking call takes its limits from r. The image size
// comes from the caller's w and h, not from the size the range suggests.
RtStatus RiOpenGLShaderTextureMap(RtShader *x, RtInt32 w, RtInt32 h, RtOpenGLTextureMapRange *r, RtImage **out) {
    if (!x || !r || !out) return RI_ERR_BAD_ARG;
    *out = nullptr;
    RiOpenGLTextureMapRange(x, r);
    return RiShaderCreateWrappedImage(x, r->minS, r->maxS, r->minT, r->maxT, (RtInt32)r->flag, w, h, out);
}

// Finds one scale for the texture matrix when colour and transparency repeat at different rates.
// The larger scale is kept and the smaller is replaced by a whole number of repeats; inverseScale
// later goes into the matrix built by RiOpenGLTextureSpaceSet.
RtOpenGLTextureLayer *RiOpenGLTextureLayerScale(RtOpenGLTextureLayer *l, RtShader *kc, RtShader *kt) {
    if (!l) return l;
    // A recorded scale of -1 means that none was found, and an inverse of 1.0 leaves the texture
    // matrix unscaled.
    double colourValue = -1, transparencyValue = -1, inverse = 1.0;
    double c = 0, d = 0;
    if (flagWord(kt, 1) != 0 && flagWord(kt, 0) == 1 && number(kc, "scale", &c) && number(kt, "scale", &d)) {
        // Equal within a tenth of the larger: a relative tolerance, so that
        // scales far apart (2 and 5) are not taken for one scale.
        const double larger = std::fmax(std::fabs(c), std::fabs(d));
        if (std::fabs(c - d) < 0.1 * larger) {
            // Close scales are both kept and the colour's is inverted: 10 and 9.5 differ by 0.5,
            // which is under 1, so the inverse is 0.1. Two zeros fail the strict comparison and
            // end in the last branch with an inverse of 1.0.
            colourValue = c;
            transparencyValue = d;
            inverse = c > 0 ? 1.0 / c : 1.0;
        } else if (c > d) {
            // Colour 6 with transparency 2 gives a ratio of 3, recorded as the transparency scale,
            // and an inverse of 1/6. A ratio of 2.5 rounds up to 3; the added 0.001 also takes a
            // ratio just below a half upwards.
            const double ratio = (d != 0) ? c / d : 0;
            colourValue = c;
            transparencyValue = std::floor(ratio + 0.001 + 0.5);
            inverse = c != 0 ? 1.0 / c : 1.0;
        } else {
            // The mirror case: colour 2 with transparency 6 records a colour scale of 3, keeps 6
            // for the transparency and inverts 6.
            const double ratio = (c != 0) ? d / c : 0;
            colourValue = std::floor(ratio + 0.001 + 0.5);
            transparencyValue = d;
            inverse = d != 0 ? 1.0 / d : 1.0;
        }
    } else if (number(kc, "scale", &c) && c > 0) {
        // Without a usable pair the colour shader alone decides; a zero or negative scale does not
        // get here and leaves the defaults.
        colourValue = c;
        inverse = 1.0 / c;
    }
    l->colourScale = colourValue;
    l->transparencyScale = transparencyValue;
    l->inverseScale = inverse;
    return l;
}

RtStatus RiOpenGLImageFill(const RtOpenGLLayerSource *source, RtNat32 w, RtNat32 h, RtImage **out) {
    // Cleared before the other checks so that a caller sees null after a failure. On success the
    // new image belongs to the caller.
    if (out) *out = nullptr;
    if (w == 0 || h == 0 || !source || !out) return REFUSED;
    RtImage *image = newImage(w, h, 24);
    if (!image) return RI_ERR_NO_MEMORY;
    unsigned char c[3];
    for (int i = 0; i < 3; ++i) {
        // Clamped before conversion, because a float outside the byte range has no defined result.
        // The product is cut off, not rounded: 0.5 gives 127.
        const float v = source->rgb[i] < 0 ? 0.0f : source->rgb[i] > 1 ? 1.0f : source->rgb[i];
        c[i] = (unsigned char)(255.0f * v);
    }
    for (RtNat32 y = 0; y < h; ++y)
        for (RtNat32 x = 0; x < w; ++x) std::memcpy(image->data + (size_t)y * image->rowSize + (size_t)x * 3, c, 3);
    *out = image;
    return 0;
}

// Returns the GL name of a new texture, left bound, or 0 on failure. Pixels are prepared and
// combined before the name is generated, so the failure paths have no GL object to delete. Both
// sources may have their kind changed.
RtNat32 RiOpenGLTextureCreate(RtOpenGLTextureLayer *, RtOpenGLLayerSource *cr, RtOpenGLLayerSource *tr,
                              RtInt32 invert, RtNat32 *width, RtNat32 *height) {
    State *s = state();
    if (!cr || !tr || !s) return 0;
    // 1. Size.
    RtNat32 w = 0, h = 0;
    layerTextureSize(cr, tr, s->maxTextureSize, &w, &h);
    // 2. to 4. Colour and transparency pixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The buffers are tightly packed, and GL's default alignment of 4 would misread them: a row 5
    // pixels wide has 15 bytes but would be taken as 16. Unpacking concerns the upload and the
    // input of gluScaleImage, packing its output.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    unsigned char *colour =
        (cr->kind == RI_OPENGL_SOURCE_IMAGE && cr->image) ? rgbAt(cr->image, w, h) : filledRgb(cr, w, h);
    // Set even for a filled colour. A later call that finds no image still falls back to the fill,
    // because the test above asks for both the kind and the image.
    cr->kind = RI_OPENGL_SOURCE_IMAGE;
    unsigned char *transparency = nullptr;
    RtNat32 tk = tr->kind;
    if (tk == RI_OPENGL_SOURCE_UNIFORM) {
        transparency = filledRgb(tr, w, h);
        // The filled transparency is then combined like an image, through the mean of its three
        // channels, rather than as an opacity image.
        tk = tr->kind = RI_OPENGL_SOURCE_IMAGE;
    } else if ((tk == RI_OPENGL_SOURCE_IMAGE || tk == RI_OPENGL_SOURCE_OPACITY_IMAGE) && tr->image) {
        transparency = rgbAt(tr->image, w, h);
    } else {
        tk = RI_OPENGL_SOURCE_NONE;
    }
    if (!colour) {
        // The transparency may already have been made, so it is released before giving up. A
        // missing transparency, by contrast, is no failure and leads to a plain RGB texture.
        RiDeallocate(transparency);
        return 0;
    }
    // 5. Combination.
    const size_t count = (size_t)w * h;
    unsigned char *rgba = nullptr;
    if (transparency) {
        rgba = static_cast<unsigned char *>(RiAllocate(count * 4));
        if (!rgba) {
            RiDeallocate(colour);
            RiDeallocate(transparency);
            return 0;
        }
        for (size_t i = 0; i < count; ++i) {
            const unsigned char *c = colour + i * 3, *t = transparency + i * 3;
            unsigned char *o = rgba + i * 4;
            if (tk == RI_OPENGL_SOURCE_OPACITY_IMAGE) {
                o[0] = c[0], o[1] = c[1], o[2] = c[2];
                // An opacity image holds coverage in its first channel and leaves the colour
                // unchanged; inverting turns a byte of 200 into 55.
                o[3] = invert ? (unsigned char)(255 - t[0]) : t[0];
            } else {
                // Here the mean of the channels is the weight between colour and transparency
                // colour, and also the alpha. For transparency (100, 100, 101) inverted, l is
                // about 0.607: a red of 200 becomes 121.3 + 39.3, stored as 160, and alpha is 154.
                double l = (t[0] + t[1] + t[2]) / (3.0 * 255.0);
                if (l < 1e-6) l = 0;
                if (invert) l = 1.0 - l;
                for (int k = 0; k < 3; ++k) o[k] = (unsigned char)(255.0 * (l * c[k] / 255.0 + (1 - l) * t[k] / 255.0));
                o[3] = (unsigned char)(255.0 * l);
            }
        }
    }
    // 6. to 8. The texture object.
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Repeating is needed because coordinates may leave 0..1, for instance when a shader's scale
    // tiles the texture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    const bool mipmaps = s->mipmaps != 0;
    const GLint components = rgba ? 4 : 3;
    const GLenum format = rgba ? GL_RGBA : GL_RGB;
    const void *data = rgba ? static_cast<const void *>(rgba) : static_cast<const void *>(colour);
    // gluBuild2DMipmaps makes the whole chain of levels, glTexImage2D just level 0. The same
    // mipmaps flag must reach setTextureFilters, or the filter would not match the levels present.
    if (mipmaps) gluBuild2DMipmaps(GL_TEXTURE_2D, components, (GLint)w, (GLint)h, format, GL_UNSIGNED_BYTE, data);
    else glTexImage2D(GL_TEXTURE_2D, 0, components, (GLsizei)w, (GLsizei)h, 0, format, GL_UNSIGNED_BYTE, data);
    setTextureFilters(s->textureQuality, mipmaps);
    // 9.
    RiDeallocate(colour);
    RiDeallocate(transparency);
    RiDeallocate(rgba);
    if (width) *width = w;
    if (height) *height = h;
    return name;
}

// Sets up texture unit 0 for a pass and builds the GL texture matrix. The unit count and the
// per-vertex flag are cleared before any early return, so a pass without a texture cannot inherit
// those of the one before.
RtStatus RiOpenGLTextureSpaceSet(RtOpenGLProcRenContext *rc, RtShader *sp, RtShader *sm, RtOpenGLTextureLayer *l,
                                 RtTransform *x, RtBitfield dataFlags) {
    State *s = state();
    if (!s) return REFUSED;
    if (rc) rc->unitCount = 0;
    s->perVertexTexture = 0;
    if (!l || !l->texture || s->colourQuality == 0) return 0;
    // The unit set-ups below gather inverse 2D transforms in the module transform, which is then
    // multiplied into the texture matrix, so it has to start empty.
    resetModuleTransform(s);
    // Without a render context (no drawing part) the unit is a local one:
    // the GL set-up is the same, nothing evaluates per vertex.
    RtOpenGLTextureUnit local{};
    RtOpenGLTextureUnit *u = (rc && rc->units && rc->unitCapacity > 0) ? &rc->units[0] : &local;
    u->textureSpace = nullptr;
    RtStatus r = RiOpenGLTextureUnitSetup(u, sp, l, x, 1, dataFlags);
    // Must follow the set-up for sp: that one may end by resetting the module transform, which
    // would drop an inverse added for sm. If sm is not a 2D transform it replaces the space sp put
    // in the unit.
    if (sm) r |= RiOpenGLTextureUnitSetup(u, sm, l, x, 0, dataFlags);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // GL multiplies on the right, so coordinates pass through the module transform first and are
    // scaled by inverseScale afterwards.
    glScaled(l->inverseScale, l->inverseScale, l->inverseScale);
    RtTransform *t = moduleTransform(s);
    if (t && (RiTransformGetType(t) & 3) != RI_XFORM_KIND_IDENTITY) {
        RtMatrix m;
        if (RiTransformGetMatrix(t, m) == 0) glMultMatrixd(&m[0][0]);
    }
    glMatrixMode(GL_MODELVIEW);
    if (rc) rc->unitCount = 1;
    return r;
}

// Chooses how a unit gets its coordinates. The planar spaces become GL generation planes, others
// are evaluated per vertex by RiOpenGLTextureUnitEvaluate, and a 2D transform goes into the module
// transform instead of the unit.
RtStatus RiOpenGLTextureUnitSetup(RtOpenGLTextureUnit *u, RtShader *t, RtOpenGLTextureLayer *l, RtTransform *x,
                                  RtInt32 primary, RtBitfield dataFlags) {
    State *s = state();
    if (!s || !u) return REFUSED;
    if (s->passLighting) return 0;
    RtStatus r = 0;
    if (t) {
        RiShaderReset(t);
        RiShaderPrerender(t);
        // A space with this flag is a transform of 2D coordinates. As the secondary shader it
        // leaves the unit as the primary call set it; as the primary one it drops t, so the unit
        // takes the path without a space shader.
        if (flagWord(t, 5) & 0x4) {
            RtData d{};
            RtInt32 found = 0;
            if (RiShaderGetPredefinedArg(t, "texture transformation 2d", &d, &found) == 0 && found && d.u.ptr)
                addInverse(s, static_cast<RtTransform *>(d.u.ptr));
            else
                r = REFUSED;
            if (!primary) return r;
            t = nullptr;
        }
    }
    u->textureSpace = t;
    u->sScale = l ? l->sScale : 1.0;
    u->tScale = l ? l->tScale : 1.0;
    u->sOffset = l ? l->sOffset : 0.0;
    u->tOffset = l ? l->tOffset : 0.0;
    if (!t) {
        u->textureSpace = nullptr;
        // With generation off, s and t come from the texture coordinates sent with the vertices.
        if (dataFlags & 0x4) {
            glDisable(GL_TEXTURE_GEN_S);
            glDisable(GL_TEXTURE_GEN_T);
            return r;
        }
        // The layer's scale and offset make the planes (s scale, 0, 0,
        // s offset) and (0, -t scale, 0, t offset); generation applies the
        // unit's (the same) scale and offset, so they are applied once.
        const double one[4] = {1, 0, 0, 0}, minusOne[4] = {0, -1, 0, 0};
        generate(u, one, minusOne, x);
        u->mode = RI_OPENGL_UNIT_GENERATED;
        return r;
    }
    // The unit is reused between set-ups, so the flag is cleared here and set again just for the
    // local auto axis.
    u->local = 0;
    double k = 1;
    number(t, "scale", &k);
    if (std::fabs(k) < 0.001) k = 1;
    const RtInt32 kind = RiOpenGLTextureSpaceKindFromName(prototypeName(t));
    RtNat32 mode;
    double sp[4] = {0, 0, 0, 0}, tp[4] = {0, 0, 0, 0};
    // For the axis planes s and t read two object coordinates divided by the scale. On X_PLANE
    // with k = 2, a point with y = 4 and z = 6 gives s = 2 and t = -3 before the unit's scale and
    // offset.
    switch (kind) {
    case X_PLANE:
        mode = 2, sp[1] = 1 / k, tp[2] = -1 / k;
        break;
    case Y_PLANE:
        mode = 2, sp[0] = -1 / k, tp[2] = -1 / k;
        break;
    case Z_PLANE:
        mode = 2, sp[0] = 1 / k, tp[1] = -1 / k;
        break;
    case ARBITRARY:
        mode = 2;
        arbitraryPlanes(t, sp, tp);
        break;
    case 3:
    case 4:
    case 6:
    case 7: mode = 3; break;
    case LOCAL_AUTO_AXIS: {
        mode = 3;
        u->local = 1;
        // The unit's own auto-axis shader is evaluated in place of t, so it has to take over t's
        // scale, and is reset after the argument has changed.
        if (u->autoAxis) {
            RtData d{};
            if (shaderArg(t, "scale", &d)) RiShaderSetArg(u->autoAxis, "scale", &d);
            RiShaderReset(u->autoAxis);
        }
        break;
    }
    default: mode = 1; break;
    }
    // Such hardware gets the planar kinds evaluated per vertex as well; the planes computed above
    // are then not used.
    if (s->oldHardware && (kind == X_PLANE || kind == Y_PLANE || kind == Z_PLANE || kind == ARBITRARY)) mode = 3;
    u->mode = mode;
    if (mode == 1) {
        u->sScale = u->tScale = 1.0;
        u->sOffset = u->tOffset = 0.0;
    } else if (mode == 2) {
        generate(u, sp, tp, x);
    } else {
        // Generation has to be off, since GL would otherwise replace the coordinates issued per
        // vertex.
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        u->textureSpace = t;
        s->perVertexTexture = 1;
    }
    // An inverse gathered earlier does not apply to a unit that has a real texture space, so it is
    // discarded.
    resetModuleTransform(s);
    return r;
}

// Multiplies the matrix by the plane as a column, so the new plane gives at an untransformed point
// what the old one gives at the transformed point. With m[3][0] = 5 in an otherwise identity
// matrix, (1, 0, 0, 0) becomes (1, 0, 0, 5). Input and output may be the same array.
void RiOpenGLPlaneTransform(RtDouble out[4], const RtDouble in[4], RtTransform *x) {
    RtMatrix m;
    if (x && RiTransformGetMatrix(x, m) == 0) {
        double r[4];
        for (int i = 0; i < 4; ++i) r[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2] + m[i][3] * in[3];
        std::memcpy(out, r, sizeof r);
    } else if (out != in) {
        std::memmove(out, in, 4 * sizeof(RtDouble));
    }
}

// Multiplies onto the current texture matrix and returns to modelview mode. Without a matrix to
// use, GL is not touched.
void RiOpenGLTextureMatrixMultiply(RtTransform *x) {
    RtMatrix m;
    if (!x || RiTransformGetMatrix(x, m) != 0) return;
    glMatrixMode(GL_TEXTURE);
    glMultMatrixd(&m[0][0]);
    glMatrixMode(GL_MODELVIEW);
}

// What is added lasts until the next reset of the module transform, which RiOpenGLTextureSpaceSet
// does before it sets up its unit.
RtStatus RiOpenGLTextureTransformAddInverse(RtTransform *x) {
    State *s = state();
    if (!s || !x) return REFUSED;
    return addInverse(s, x);
}

// Loads the shared shade context with the vertex, runs the texture space shader and stores the
// result in e. Entries stay at kind 0 when there is nothing to evaluate, and RiOpenGLTexCoordIssue
// passes over those.
RtStatus RiOpenGLTextureUnitEvaluate(RtOpenGLTextureUnit *u, RtTransform *x, const RtDouble p[3],
                                     const RtDouble n[3], RtInt32 twoSided, RtOpenGLTexCoordEntry *e) {
    State *s = state();
    if (!e) return 0;
    e->kind = 0;
    if (!s || !u || !s->shadeContext) return 0;
    RtShadeContext *c = s->shadeContext;
    RtShader *shader = u->local ? u->autoAxis : u->textureSpace;
    if (!shader) return 0;
    const bool local = u->local != 0;
    if (local) {
        double point[3] = {p[0], p[1], p[2]}, normal[3] = {0, 0, 1};
        if (n) normal[0] = n[0], normal[1] = n[1], normal[2] = n[2];
        else RiShadeContextGetNg(c, normal);
        const bool useX = x && (local || !(flagWord(shader, 5) & 0x1));
        if (useX) {
            // A failed transformation keeps the untransformed value. The normal is transformed
            // with the original point a, not with the result pt.
            RtPoint a = {p[0], p[1], p[2]}, pt;
            RtVector nv = {normal[0], normal[1], normal[2]}, nt;
            if (RiTransformPoint(pt, a, x) == 0) point[0] = pt[0], point[1] = pt[1], point[2] = pt[2];
            if (RiTransformNormal(nt, a, nv, x) == 0) normal[0] = nt[0], normal[1] = nt[1], normal[2] = nt[2];
        }
        RiShadeContextSetP(c, point);
        RiShadeContextSetPw(c, point);
        RiShadeContextSetN(c, normal);
        RiShadeContextSetNg(c, normal);
        RiShadeContextSetTexValid(c, 1);
    } else {
        // The flag asks for the point as it stands, so the transform is withheld from the set-up
        // call.
        const bool useX = !(flagWord(shader, 5) & 0x1);
        RiOpenGLShadeContextSetPoint(p, n, useX ? x : nullptr, 1);
    }
    if (twoSided) {
        double pw[3], nn[3];
        RiShadeContextGetPw(c, pw);
        RiShadeContextGetN(c, nn);
        const double v[3] = {s->eye[0] - pw[0], s->eye[1] - pw[1], s->eye[2] - pw[2]};
        // Turns the shading normal towards the eye. With the eye at (0, 0, 10), a point at the
        // origin and normal (0, 0, -1), the product is -10 and the normal becomes (0, 0, 1). The
        // geometric normal stays as it was.
        if (nn[0] * v[0] + nn[1] * v[1] + nn[2] * v[2] < 0) {
            for (double &k : nn) k = -k;
            RiShadeContextSetN(c, nn);
        }
    }
    // Initial values for outputs the shader may leave unset: the filter factors stay 1 and the
    // derivatives 0.
    double sv = 0, tv = 0, f0 = 1.0, f1 = 1.0, dPds[3] = {0, 0, 0}, dPdt[3] = {0, 0, 0};
    RiShaderEvaluateTextureCoordinatesExtended(c, shader, &sv, &tv, &f0, &f1, dPds, dPdt);
    e->kind = 2;
    // Applies the same scale and offset that generate folds into the GL planes, so both ways of
    // texturing agree. For a range of 2 to 4 a value of 3 becomes 3 * 0.5 - 1 = 0.5.
    e->s = sv * u->sScale + u->sOffset;
    e->t = tv * u->tScale + u->tOffset;
    e->further[0] = f0;
    e->further[1] = f1;
    std::memcpy(e->dPds, dPds, sizeof dPds);
    std::memcpy(e->dPdt, dPdt, sizeof dPdt);
    return 0;
}

void RiOpenGLTexCoordIssue(RtOpenGLProcRenContext *rc, const RtOpenGLTexCoordEntry *entries) {
    State *s = state();
    if (!rc || !entries || !s) return;
    RtOpenGLContext *c = s->current;
    using MultiTex2 = void (*)(GLenum, const GLdouble *);
    using MultiTex3 = void (*)(GLenum, const GLdouble *);
    // Entry 5 is called with two doubles and entry 7 with three, so the order of multitextureProcs
    // must fit these uses. Both stay null without multitexturing.
    MultiTex2 mt2 = (c && c->multitexture) ? reinterpret_cast<MultiTex2>(c->multitextureProcs[5]) : nullptr;
    MultiTex3 mt3 = (c && c->multitexture) ? reinterpret_cast<MultiTex3>(c->multitextureProcs[7]) : nullptr;
    // With one unit, the further results of the evaluation travel on other GL units: the two
    // factors on unit 1 and the derivatives on units 2 and 3, as the pass flags ask. The plain
    // coordinates need no multitexturing.
    if (rc->unitCount == 1) {
        const RtOpenGLTexCoordEntry &e = entries[0];
        if (e.kind != 2) return;
        const double st[2] = {e.s, e.t};
        if (rc->passFlags & 0x18) glTexCoord2dv(st);
        if ((rc->passFlags & 0x300) && mt2) mt2(GL_TEXTURE1, e.further);
        if ((rc->passFlags & 0xC00) && mt3) {
            mt3(GL_TEXTURE2, e.dPds);
            mt3(GL_TEXTURE3, e.dPdt);
        }
        return;
    }
    if (!mt2) return;
    for (RtNat32 i = 0; i < rc->unitCount; ++i) {
        // A skipped entry still counts, so the coordinates of entry i reach GL unit i.
        if (entries[i].kind != 2) continue;
        const double st[2] = {entries[i].s, entries[i].t};
        mt2(GL_TEXTURE0 + i, st);
    }
}

} // extern "C"
