// bake.cpp - running one shader at a shade context outside a render, and
// baking a material's colour or transparency shader, a background shader
// or a wrapped texture into an image or an average colour; the material's
// bake flags, a shader's image and its wrapped resolution.
#include <cmath>
#include <cstring>

#include "quarn/rishadesetup.h"
#include "rishader/setupcalls.h"
#include "rishader/shadint.h"

namespace {

// The classes passed to RiMaterialGetShader. A colour shader's result is read from Co, a
// transparency shader's from To and alpha.
constexpr RtShaderClass CLASS_COLOUR = 0x50001u;
constexpr RtShaderClass CLASS_TRANSPARENCY = 0x50003u;

// Gives null both before the module has started and while there are no globals; the evaluation
// calls below turn either case into SH_REFUSED.
RtShadingGlobals *current() {
    RtShadingState *s = shState();
    return s ? s->globals : nullptr;
}

// One byte of a baked component: clamped to 0..1 first, so that a negative
// component gives 0 rather than wrapping round to a bright value.
RtNat8 pixelByte(RtDouble c) {
    // Written as a negated test so that a NaN, which fails every comparison, also ends as 0.
    if (!(c > 0)) return 0;
    if (c > 1) return 255;
    // The fraction is cut off, not rounded: 0.5 gives 127 and 0.999 gives 254, so 255 needs a full
    // 1.
    return (RtNat8)(RtInt32)(c * 255);
}

// A null image is silently skipped, which lets bakeMaterial write to both outputs without asking
// which one was wanted. Positions outside the image are skipped too.
void writePixel(RtImage *m, RtInt32 x, RtInt32 y, const RtDouble c[3]) {
    if (!m || !m->data || x < 0 || y < 0 || (RtNat32)x >= m->width || (RtNat32)y >= m->height) return;
    // Whole bytes per pixel, rounded up: 24 bits give 3 and 8 bits give 1.
    const RtNat32 bytes = (m->bitsPerPixel + 7) / 8;
    RtNat8 *p = m->data + (size_t)y * m->rowSize + (size_t)x * bytes;
    // A one-byte pixel takes the first component alone, which is where bakeMaterial places its
    // alpha.
    if (bytes == 1) {
        p[0] = pixelByte(c[0]);
        return;
    }
    p[0] = pixelByte(c[0]);
    p[1] = pixelByte(c[1]);
    p[2] = pixelByte(c[2]);
    if (bytes == 4) p[3] = 0;
}

// A baked image of the size: 24 bits per pixel, or 8 for an alpha image.
RtStatus makeImage(RtInt32 width, RtInt32 height, bool alpha, RtImage **out) {
    *out = nullptr;
    RtImage *m = RiImageCreate();
    if (!m) return SH_NO_MEMORY;
    m->width = (RtNat32)width;
    m->height = (RtNat32)height;
    if (alpha) m->bitsPerPixel = 8, m->format = 2;
    // Size and format are filled in before this call because the allocation works from the image's
    // own fields. If it fails, the half-made image is destroyed and *out stays null.
    RtStatus st = RiImageAllocateData(m);
    if (st) {
        RiImageDestroy(m);
        return st;
    }
    *out = m;
    return 0;
}

// The shader a bake or an average works on: present, reset, and depending
// on s and t only (flag word 0 is 1).
bool bakeable(RtShader *shader) {
    if (!shader) return false;
    RiShaderReset(shader);
    // Starting from 0 means that a flag query that writes nothing leaves the shader refused.
    RtBitfield flag = 0;
    RiShaderGetFlags(shader, 0, &flag);
    return flag == 1;
}

// Runs the shader once at (s, t) through the context.
void sampleAt(RtShadeContext *c, RtShader *shader, RtDouble s, RtDouble t) {
    // The coordinates travel through the context into the globals, and the shader leaves its
    // output in the current globals, where callers read Co, To or alpha right after this call.
    c->s = s;
    c->t = t;
    RiShadeContextLoadGlobals(c, nullptr);
    RiShaderExecute(shader);
}

// The shader's "scale" argument set to 1 for a bake, and put back after it.
struct ScaleGuard {
    RtShader *shader;
    RtData saved{};
    bool changed = false;
    // The factor taken out of the shader, which callers multiply into their sample step instead.
    // With scale 2 and width 100 the step in s is 0.02, so the bake covers 0 to 2.
    RtDouble scale = 1;
    explicit ScaleGuard(RtShader *sh) : shader(sh) {
        RtInt32 has = 0;
        // A shader without the argument, or one whose value cannot be read, keeps factor 1 and is
        // left untouched.
        if (RiShaderHasArg(sh, "scale", &has) != 0 || !has) return;
        if (RiShaderGetArg(sh, "scale", &saved) != 0) return;
        // Both floating types are read through u.d, the same member that is used below to store
        // the replacement 1.0.
        if (saved.type == RI_TYPE_FLOAT || saved.type == RI_TYPE_DOUBLE) scale = saved.u.d;
        else if (saved.type == RI_TYPE_INT32) scale = saved.u.i32;
        RtData one{};
        one.type = RI_TYPE_FLOAT;
        one.u.d = 1.0;
        // The destructor puts the old value back just when this set succeeded.
        changed = RiShaderSetArg(sh, "scale", &one) == 0;
        // The reset follows the change so that the shader works from its new argument; the
        // destructor does the same after restoring.
        RiShaderReset(sh);
    }
    ~ScaleGuard() {
        if (changed) {
            RiShaderSetArg(shader, "scale", &saved);
            RiShaderReset(shader);
        }
    }
};

// The bake's shading environment: the globals pushed, one cleared context,
// and the entry index kept (the anti-aliasing setting is kept the same way
// once anti-aliasing contexts exist).
struct BakeScope {
    RtShadingState *s = shState();
    RtShadeContext *context = nullptr;
    RtInt32 savedIndex = 0;
    bool pushed = false;
    // The constructor cannot return a value, so users must test this before touching the context
    // or the globals.
    RtStatus status = 0;
    BakeScope() {
        if (!s || !s->globals) {
            status = RI_NOT_STARTED;
            return;
        }
        // Taken before the push, so the value put back is the one from before the bake.
        savedIndex = s->entryIndex;
        status = RiShaderPushEnvironment();
        if (status) return;
        pushed = true;
        context = RiShadeContextCreate();
        if (!context) {
            status = SH_NO_MEMORY;
            return;
        }
        RiShadeContextClear(context);
    }
    ~BakeScope() {
        RiShadeContextDestroy(context);
        // Popped just when the push succeeded; an extra pop would remove an environment belonging
        // to someone else.
        if (pushed) RiShaderPopEnvironment();
        if (s) s->entryIndex = savedIndex;
    }
};

// Both sides must be at least 1, which also keeps the divisions by width and height in the bakes
// defined.
bool sizeOk(RtInt32 width, RtInt32 height) { return width > 0 && height > 0; }

// The start of a bake into one image: *image cleared, the shader and the
// size checked (and the caller's own shape condition), the image made.
RtStatus startBake(RtShader *shader, RtInt32 width, RtInt32 height, bool shapeOk, RtImage **image, RtImage **m) {
    *m = nullptr;
    // Without a place for the result nothing is attempted. Otherwise *image becomes null here and
    // the finished image travels through *m, so a caller sees an image just when the whole bake
    // succeeded.
    if (!image) return SH_REFUSED;
    *image = nullptr;
    // The shader is tested first, so it has been reset even when the size or the shape is then
    // refused.
    if (!bakeable(shader) || !sizeOk(width, height) || !shapeOk) return SH_REFUSED;
    return makeImage(width, height, false, m);
}

// Samples per side of a pixel, rounded down: 10 samples give 3, so 9 runs are made. Values of 1 or
// less give 1.
RtInt32 gridOf(RtInt32 samples) { return samples > 1 ? (RtInt32)std::sqrt((RtDouble)samples) : 1; }

// Bakes the material's shader of the class into the colour image, the alpha
// image or both.
RtStatus bakeMaterial(RtShader *shader, bool transparency, RtInt32 width, RtInt32 height, RtInt32 samples,
                      RtImage *colour, RtImage *alpha) {
    BakeScope scope;
    if (scope.status) return scope.status;
    // Read after the scope has pushed its environment, so that g is the set of globals the shader
    // runs on.
    RtShadingGlobals *g = scope.s->globals;
    RiShaderReset(shader);
    const RtInt32 n = gridOf(samples);
    const RtDouble weight = 1.0 / (n * n);
    // Declared after the scope and therefore destroyed before it: the scale argument goes back
    // while the bake's environment is still in place.
    ScaleGuard scale(shader);
    const RtDouble ds = scale.scale / width, dt = scale.scale / height;
    for (RtInt32 y = 0; y < height; ++y)
        for (RtInt32 x = 0; x < width; ++x) {
            RtDouble sum[3] = {0, 0, 0}, a = 0;
            for (RtInt32 j = 0; j < n; ++j)
                for (RtInt32 i = 0; i < n; ++i) {
                    // A single sample sits at the pixel's centre, while several start at its lower
                    // edge. With width 4 and scale 1, pixel x = 1 is sampled at 0.375 for n = 1,
                    // and at 0.25 and 0.375 for n = 2.
                    const RtDouble s = n == 1 ? (x + 0.5) * ds : x * ds + (RtDouble)i / n * ds;
                    const RtDouble t = n == 1 ? (y + 0.5) * dt : y * dt + (RtDouble)j / n * dt;
                    sampleAt(scope.context, shader, s, t);
                    // The shader's class decides where its result is found; alpha is summed in
                    // both cases and goes nowhere when no alpha image was passed.
                    const RtDouble *v = transparency ? g->To : g->Co;
                    for (int k = 0; k < 3; ++k) sum[k] += v[k];
                    a += g->alpha;
                }
            for (int k = 0; k < 3; ++k) sum[k] *= weight;
            a *= weight;
            writePixel(colour, x, y, sum);
            // The averaged alpha is capped at 1 and put in the first component, the one a
            // single-byte pixel stores.
            const RtDouble av[3] = {std::fmin(a, 1.0), 0, 0};
            writePixel(alpha, x, y, av);
        }
    return 0;
}

// Evaluates the 25 x 25 grid of an average at (s, t).
void averageGrid(RtShadeContext *c, RtShader *shader, RtShadingGlobals *g, bool transparency, RtDouble sum[3],
                 RtDouble *alpha) {
    // Samples lie at cell centres, 0.02, 0.06 and so on up to 0.98 in both directions. The results
    // are added to sum and *alpha, so the caller must zero them first.
    for (int a = 0; a < 25; ++a)
        for (int b = 0; b < 25; ++b) {
            sampleAt(c, shader, 0.02 + 0.04 * a, 0.02 + 0.04 * b);
            const RtDouble *v = transparency ? g->To : g->Co;
            for (int k = 0; k < 3; ++k) sum[k] += v[k];
            if (alpha) *alpha += g->alpha;
        }
    // 0.0016 is 1/625, the weight of one of the 25 x 25 samples.
    for (int k = 0; k < 3; ++k) sum[k] *= 0.0016;
    if (alpha) *alpha *= 0.0016;
}

// The background's colour at one image position of the context.
void backgroundAt(RtShadeContext *c, RtShader *shader, RtInt32 xp, RtInt32 yp, RtDouble xi, RtDouble yi,
                  RtDouble out[3]) {
    // Callers pass the whole pixel position in xp and yp, and the same position as a fraction of
    // the image in xi and yi.
    c->xp = xp, c->yp = yp, c->xi = xi, c->yi = yi;
    RiShaderEvaluateBackground(c, shader, out);
}

RtStatus predefinedInt(RtShader *shader, const char *name, RtInt32 *value) {
    RtData d{};
    RtInt32 found = 0;
    // A failed lookup and an absent argument both return 2 and leave *value alone. A floating
    // value is cut to an integer, so 64.9 becomes 64.
    if (RiShaderGetPredefinedArg(shader, name, &d, &found) != 0 || !found) return 2;
    *value = d.type == RI_TYPE_FLOAT || d.type == RI_TYPE_DOUBLE ? (RtInt32)d.u.d : d.u.i32;
    return 0;
}

} // namespace

extern "C" {

// ---- Evaluation at a shade context ---------------------------------------------------

RtStatus RiShaderEvaluateColour(RtShadeContext *context, RtMaterial *material, RtDouble colour[3]) {
    RtShadingGlobals *g = current();
    if (!context || !g) return SH_REFUSED;
    // The context is loaded before the shader runs, and the result is then copied back into the
    // context and, if wanted, to the caller.
    RiShadeContextLoadGlobals(context, g);
    RiShaderExecute(RiMaterialGetShader(material, CLASS_COLOUR));
    std::memcpy(context->Co, g->Co, sizeof g->Co);
    if (colour) std::memcpy(colour, g->Co, sizeof g->Co);
    return 0;
}

RtStatus RiShaderEvaluateTransparency(RtShadeContext *context, RtMaterial *material, RtDouble transparency[3],
                                      RtDouble *alpha) {
    RtShadingGlobals *g = current();
    if (!context || !g) return SH_REFUSED;
    RiShadeContextLoadGlobals(context, g);
    RiShaderExecute(RiMaterialGetShader(material, CLASS_TRANSPARENCY));
    // To and alpha are both stored in the context; the caller may pass null for either output it
    // does not need.
    std::memcpy(context->To, g->To, sizeof g->To);
    context->alpha = g->alpha;
    if (transparency) std::memcpy(transparency, g->To, sizeof g->To);
    if (alpha) *alpha = g->alpha;
    return 0;
}

RtStatus RiShaderEvaluateTextureCoordinatesExtended(RtShadeContext *context, RtShader *textureSpace, RtDouble *s,
                                                    RtDouble *t, RtDouble *ds, RtDouble *dt, RtDouble dPds[3],
                                                    RtDouble dPdt[3]) {
    RtShadingGlobals *g = current();
    if (!context || !g) return SH_REFUSED;
    // The globals hold these four tangents as pointers, so the shader writes through them. They
    // are aimed at the caller's vectors, or at scratch space where the caller gave none, before
    // the shader runs.
    RtDouble scratch[4][3] = {};
    RtDouble *saved[4] = {g->dPds, g->dPdt, g->dPdu, g->dPdv};
    g->dPds = dPds ? dPds : scratch[0];
    g->dPdt = dPdt ? dPdt : scratch[1];
    g->dPdu = scratch[2];
    g->dPdv = scratch[3];
    RiShadeContextLoadGlobals(context, g);
    RiShaderExecute(textureSpace);
    context->s = g->s, context->t = g->t;
    if (s) *s = g->s;
    if (t) *t = g->t;
    if (ds) *ds = g->ds;
    if (dt) *dt = g->dt;
    // The scratch vectors end with the call: the globals get their own back.
    g->dPds = saved[0], g->dPdt = saved[1], g->dPdu = saved[2], g->dPdv = saved[3];
    return 0;
}

RtStatus RiShaderEvaluateTextureCoordinates(RtShadeContext *context, RtShader *textureSpace, RtDouble *s,
                                            RtDouble *t) {
    // The short form: the null outputs send the tangents to scratch space and drop the increments.
    return RiShaderEvaluateTextureCoordinatesExtended(context, textureSpace, s, t, nullptr, nullptr, nullptr,
                                                      nullptr);
}

RtStatus RiShaderEvaluateBackground(RtShadeContext *context, RtShader *background, RtDouble colour[3]) {
    RtShadingGlobals *g = current();
    if (!context || !g) return SH_REFUSED;
    // A background depends on the image position, so it is copied into the globals here as well as
    // being held in the context.
    g->xp = context->xp, g->yp = context->yp, g->xi = context->xi, g->yi = context->yi;
    RiShadeContextLoadGlobals(context, g);
    RiShaderExecute(background);
    // A background shader's result is in Cb, not in Co as for a material's colour; no intensity or
    // tone mapping is applied to it here.
    std::memcpy(context->Cb, g->Cb, sizeof g->Cb);
    if (colour) std::memcpy(colour, g->Cb, sizeof g->Cb);
    return 0;
}

RtStatus RiShaderEvaluateAll(void) { return 0; }

// ---- Bakes ---------------------------------------------------------------------------

RtStatus RiShaderCreateColourTextureMap(RtMaterial *material, RtInt32 width, RtInt32 height, RtInt32 samples,
                                        RtImage **image) {
    RtShader *shader = RiMaterialGetShader(material, CLASS_COLOUR);
    RtImage *m = nullptr;
    RtStatus st = startBake(shader, width, height, true, image, &m);
    if (st) return st;
    st = bakeMaterial(shader, false, width, height, samples, m, nullptr);
    if (st) {
        // The image is still owned here until it is handed over, and *image has been null since
        // startBake.
        RiImageDestroy(m);
        return st;
    }
    *image = m;
    return 0;
}

RtStatus RiShaderCreateTransparencyTextureMap(RtMaterial *material, RtInt32 width, RtInt32 height, RtInt32 samples,
                                              RtImage **colour, RtImage **alpha) {
    // Both outputs are nulled before any check, so each return other than the final one leaves
    // them null.
    if (colour) *colour = nullptr;
    if (alpha) *alpha = nullptr;
    RtShader *shader = RiMaterialGetShader(material, CLASS_TRANSPARENCY);
    if (!bakeable(shader) || !sizeOk(width, height)) return SH_REFUSED;
    RtBitfield which = 0;
    RiShaderGetFlags(shader, 1, &which);
    // Flag word 1 says what the shader produces: 1 alpha, 2 colour, 3 both. Other values leave
    // nothing to bake, which counts as success with null images.
    if (which < 1 || which > 3) return 0;
    const bool wantAlpha = which & 1, wantColour = which & 2;
    // Checked before anything is created, so a missing output pointer costs no clean-up.
    if ((wantAlpha && !alpha) || (wantColour && !colour)) return SH_REFUSED;
    RtImage *c = nullptr, *a = nullptr;
    RtStatus st = 0;
    if (wantColour) st = makeImage(width, height, false, &c);
    if (!st && wantAlpha) st = makeImage(width, height, true, &a);
    if (!st) st = bakeMaterial(shader, true, width, height, samples, c, a);
    // One status covers both creations and the bake, so either image may be missing at this point,
    // as when the alpha image could not be made.
    if (st) {
        if (c) RiImageDestroy(c);
        if (a) RiImageDestroy(a);
        return st;
    }
    if (wantColour) *colour = c;
    if (wantAlpha) *alpha = a;
    return 0;
}

RtStatus RiShaderCreateBackgroundTextureMap(RtShader *background, RtInt32 width, RtInt32 height, RtInt32 samples,
                                            RtImage **image) {
    RtImage *m = nullptr;
    RtStatus st = startBake(background, width, height, true, image, &m);
    if (st) return st;
    {
        // The inner block ends the scope, and so restores the environment, before the image is
        // handed over.
        BakeScope scope;
        if (scope.status) {
            RiImageDestroy(m);
            return scope.status;
        }
        // A background needs its prerender step before it can be evaluated outside a render; the
        // reset then follows it.
        RiShaderPrerender(background);
        RiShaderReset(background);
        const RtInt32 n = gridOf(samples);
        const RtDouble weight = 1.0 / (n * n);
        for (RtInt32 y = 0; y < height; ++y)
            for (RtInt32 x = 0; x < width; ++x) {
                RtDouble sum[3] = {0, 0, 0}, c[3];
                for (RtInt32 a = 0; a < n; ++a)
                    for (RtInt32 b = 0; b < n; ++b) {
                        // Unlike the material bake, a single sample is taken at the pixel's edge
                        // and not its centre: x = 1 of width 4 gives 0.25. With n = 2 the samples
                        // are at 0.25 and 0.375.
                        const RtDouble xi = n == 1 ? (RtDouble)x / width : (x + (RtDouble)a / n) / width;
                        const RtDouble yi = n == 1 ? (RtDouble)y / height : (y + (RtDouble)b / n) / height;
                        backgroundAt(scope.context, background, x, y, xi, yi, c);
                        for (int k = 0; k < 3; ++k) sum[k] += c[k] * weight;
                    }
                writePixel(m, x, y, sum);
            }
    }
    *image = m;
    return 0;
}

RtStatus RiShaderCreateWrappedImage(RtShader *shader, RtDouble s0, RtDouble s1, RtDouble t0, RtDouble t1,
                                    RtInt32 mirrored, RtInt32 width, RtInt32 height, RtImage **image) {
    RtImage *m = nullptr;
    // A mirrored image needs at least two pixels each way; with one, the halved size below would
    // be 0 and the step a division by zero.
    RtStatus st = startBake(shader, width, height, !mirrored || (width >= 2 && height >= 2), image, &m);
    if (st) return st;
    BakeScope scope;
    if (scope.status) {
        RiImageDestroy(m);
        return scope.status;
    }
    RtShadingGlobals *g = scope.s->globals;
    ScaleGuard scale(shader);
    if (mirrored) {
        // One quarter is shaded and reflected into the other three, so opposite edges match when
        // the image is tiled. At width 8, w2 is 4 and the sample for column 1 also fills column 6.
        const RtInt32 w2 = width / 2, h2 = height / 2;
        const RtDouble ds = (s1 - s0) * scale.scale / w2, dt = (t1 - t0) * scale.scale / h2;
        for (RtInt32 i = 0; i < w2; ++i)
            for (RtInt32 j = 0; j < h2; ++j) {
                sampleAt(scope.context, shader, s0 + (i + 0.5) * ds, t0 + (j + 0.5) * dt);
                writePixel(m, i, j, g->Co);
                writePixel(m, width - 1 - i, j, g->Co);
                writePixel(m, i, height - 1 - j, g->Co);
                writePixel(m, width - 1 - i, height - 1 - j, g->Co);
            }
    } else {
        const RtDouble ds = (s1 - s0) * scale.scale / width, dt = (t1 - t0) * scale.scale / height;
        // Two rows of pixel corners, with width + 1 corners of three components each: width 4
        // needs 30 doubles.
        auto *rows = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * 3 * 2 * (size_t)(width + 1)));
        if (rows) {
            RtDouble *below = rows, *above = rows + 3 * (width + 1);
            // Each pixel becomes the mean of its four corners, so neighbouring pixels share
            // samples. The loops run one past the pixel count, because height rows of pixels have
            // height + 1 rows of corners.
            for (RtInt32 j = 0; j <= height; ++j) {
                for (RtInt32 i = 0; i <= width; ++i) {
                    sampleAt(scope.context, shader, s0 + i * ds, t0 + j * dt);
                    std::memcpy(above + 3 * i, g->Co, sizeof g->Co);
                    // The corner at (i, j) is the last one that pixel (i - 1, j - 1) needs; the
                    // first row and first column just fill the buffer.
                    if (i > 0 && j > 0) {
                        RtDouble c[3];
                        for (int k = 0; k < 3; ++k)
                            c[k] = 0.25 * (below[3 * (i - 1) + k] + below[3 * i + k] + above[3 * (i - 1) + k] +
                                           above[3 * i + k]);
                        writePixel(m, i - 1, j - 1, c);
                    }
                }
                // The row just shaded becomes the lower row of the next pass, and the old lower
                // row is reused as storage.
                std::swap(below, above);
            }
            RiDeallocate(rows);
        } else {
            // Without memory for the rows the bake still succeeds, taking one sample at each
            // pixel's centre instead of averaging corners.
            for (RtInt32 j = 0; j < height; ++j)
                for (RtInt32 i = 0; i < width; ++i) {
                    sampleAt(scope.context, shader, s0 + (i + 0.5) * ds, t0 + (j + 0.5) * dt);
                    writePixel(m, i, j, g->Co);
                }
        }
    }
    *image = m;
    return 0;
}

// ---- Averages -------------------------------------------------------------------------

RtStatus RiShaderGetAverageColour(RtMaterial *material, RtDouble colour[3]) {
    if (!colour) return SH_REFUSED;
    RtShader *shader = RiMaterialGetShader(material, CLASS_COLOUR);
    if (!bakeable(shader)) return SH_REFUSED;
    // Zeroed because averageGrid adds to it; a refusal above leaves the caller's colour as it was.
    colour[0] = colour[1] = colour[2] = 0;
    BakeScope scope;
    if (scope.status) return scope.status;
    averageGrid(scope.context, shader, scope.s->globals, false, colour, nullptr);
    return 0;
}

RtStatus RiShaderGetAverageTransparency(RtMaterial *material, RtDouble transparency[3], RtDouble *alpha) {
    // Both outputs are required here, unlike in RiShaderEvaluateTransparency, where either may be
    // null.
    if (!transparency || !alpha) return SH_REFUSED;
    RtShader *shader = RiMaterialGetShader(material, CLASS_TRANSPARENCY);
    if (!bakeable(shader)) return SH_REFUSED;
    transparency[0] = transparency[1] = transparency[2] = 0;
    *alpha = 0;
    BakeScope scope;
    if (scope.status) return scope.status;
    averageGrid(scope.context, shader, scope.s->globals, true, transparency, alpha);
    return 0;
}

RtStatus RiShaderGetAverageBackground(RtShader *background, RtDouble colour[3]) {
    if (!colour) return SH_REFUSED;
    if (!bakeable(background)) return SH_REFUSED;
    RiShaderPrerender(background);
    colour[0] = colour[1] = colour[2] = 0;
    BakeScope scope;
    if (scope.status) return scope.status;
    for (int a = 0; a < 25; ++a)
        for (int b = 0; b < 25; ++b) {
            RtDouble c[3];
            // The grid serves as a 25 x 25 image whose positions run from 0 to 0.96, at cell edges
            // as in the single-sample background bake.
            backgroundAt(scope.context, background, a, b, 0.04 * a, 0.04 * b, c);
            for (int k = 0; k < 3; ++k) colour[k] += c[k];
        }
    for (int k = 0; k < 3; ++k) colour[k] *= 0.0016;
    return 0;
}

// ---- Flags, images and wrapped resolutions ----------------------------------------------

RtStatus RiMaterialGetFlags(RtMaterial *material, RtInt32 index, RtBitfield *out) {
    if (index < 0 || index > 2 || !out) return 2;
    RtBitfield c = 0, d = 0;
    RiShaderGetFlags(RiMaterialGetShader(material, CLASS_COLOUR), (RtNat32)index, &c);
    RiShaderGetFlags(RiMaterialGetShader(material, CLASS_TRANSPARENCY), (RtNat32)index, &d);
    // Word 0 merges the two shaders' dependence: equal values stay, a mix of 0 and 1 gives 1, and
    // other pairs give 3, so 1 with 2 becomes 3.
    switch (index) {
    case 0:
        *out = c == d ? c : ((c == 1 && d == 0) || (c == 0 && d == 1)) ? 1 : 3;
        break;
    // Word 1 comes from the transparency shader alone; it is the word that selects which
    // transparency images are baked.
    case 1: *out = d; break;
    default:
        // Equal values are kept; where they differ, a 4 on either side wins.
        if (c == d) *out = c;
        else if (c == 4 || d == 4) *out = 4;
        else if ((c == 0 && d == 3) || (c == 3 && d == 0)) *out = 3;
        break;
    }
    return 0;
}

RtImage *RiShaderGetImage(RtShader *shader) {
    if (!shader) return nullptr;
    RtData d{};
    RtInt32 found = 0;
    // An image held in memory is preferred to a file. It is duplicated so that the caller gets a
    // copy of its own, and a failed copy returns null without trying the file.
    if (RiShaderGetPredefinedArg(shader, "shader image ptr", &d, &found) == 0 && found && d.u.ptr) {
        RtImage *copy = nullptr;
        return RiImageDup(static_cast<RtImage *>(d.u.ptr), &copy) == 0 ? copy : nullptr;
    }
    // Cleared again so that nothing left by the first lookup can pass for a result of the second.
    found = 0;
    d = RtData{};
    if (RiShaderGetPredefinedArg(shader, "shader image file", &d, &found) == 0 && found &&
        d.type == RI_TYPE_STRING && d.u.str && d.u.str[0])
        return RiImageRead(d.u.str);
    return nullptr;
}

RtStatus RiShaderGetWrappedResolution(RtShader *shader, RtInt32 *x, RtInt32 *y, RtInt32 *found) {
    RtInt32 fx = 0, fy = 0, vx = 0, vy = 0;
    // The y resolution is looked up just when x was found. *x may therefore be written although
    // *found ends as 0, so callers must test *found before using the size.
    if (shader) fx = predefinedInt(shader, "wrapped x resolution", &vx) == 0;
    if (fx) {
        if (x) *x = vx;
        fy = predefinedInt(shader, "wrapped y resolution", &vy) == 0;
        if (fy && y) *y = vy;
    }
    if (found) *found = fx && fy;
    return 0;
}

RtStatus RiMaterialGetWrappedResolution(RtMaterial *material, RtInt32 *x, RtInt32 *y, RtInt32 *found) {
    RtInt32 rx = 0, ry = 0, ok = 1;
    // Takes the larger value on each axis: 256 x 64 with 128 x 128 gives 256 x 128. If either
    // shader lacks a resolution, *found is 0, though the other's size is still passed out.
    for (RtShaderClass cls : {CLASS_COLOUR, CLASS_TRANSPARENCY}) {
        RtInt32 sx = 0, sy = 0, f = 0;
        RiShaderGetWrappedResolution(RiMaterialGetShader(material, cls), &sx, &sy, &f);
        if (f) {
            rx = sx > rx ? sx : rx;
            ry = sy > ry ? sy : ry;
        } else {
            ok = 0;
        }
    }
    if (x) *x = rx;
    if (y) *y = ry;
    if (found) *found = ok;
    return 0;
}

} // extern "C"
