// lf_background.cpp - the pattern library's background shaders, which give
// the colour "Cb" of samples whose rays meet nothing: "scaled image" (an
// image stretched, fitted or cropped to the picture and turned by quarter
// turns), "mixed" (a blend of two other backgrounds) and "clouds" (turbulent
// two-colour clouds in image space).
#include <cstring>

#include "quarn/rilight.h"
#include "quarn/rimemman.h"
#include "quarn/rinoise.h"
#include "quarn/ritexture.h"
#include "quarn/riview.h"
#include "rishlite/lc_common.h"

namespace {

using namespace lc;

Shader backgroundShader(RtShaderVersionHeader *identity, const char *name, const RtBitfield *flags) {
    return shaderBase(identity, RI_SHADER_CLASS_BACKGROUND, name, flags);
}

void setBlack(double c[3]) { c[0] = c[1] = c[2] = 0; }

// Background shaders run other backgrounds ("mixed" its two), and an
// archive can make such a chain loop back on itself: nesting deeper than
// this gives black instead of running on without end.
constexpr int MAX_NESTING = 16;
// The count is kept per thread, so deep nesting on one thread does not use up the levels left to
// another.
thread_local int g_nesting = 0;

// Counts one level of nesting for as long as the object lives. The constructor compares before it
// adds, so counts 0 to 15 pass and a seventeenth level is refused. A refused object still adds one
// and takes it away again, which keeps the count balanced on each return path; callers need only
// test allowed.
struct Nested {
    bool allowed;
    Nested() : allowed(g_nesting < MAX_NESTING) { ++g_nesting; }
    ~Nested() { --g_nesting; }
};

// ---- clouds -------------------------------------------------------------------------

enum { C_SCALE, C_BACKGROUND, C_CLOUDS, C_DETAIL };
const RtBitfield CLOUDS_FLAGS[8] = {1, 0, 3, 0x440023, 0, 0, 0, 0};

// Prepares what cloudsShade reads for each sample: the noise frequency in uniform 0, the weight of
// the first octave in uniform 1 and the number of octaves in uniform 2. It has to run before
// shading and again after an argument changes.
void cloudsUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w = 2;
    const double scale = realAt(b, C_SCALE);
    // A scale of 2 gives a frequency of 5, so larger scales make broader clouds. A scale within
    // 0.0001 of zero takes a fixed high frequency, which avoids dividing by zero.
    setPrivate(b, 0, std::fabs(scale) < 0.0001 ? 100000 : 10 / scale);
    RtInt32 n = intAt(b, C_DETAIL);
    if (n <= 0) n = 1;
    if (n > 10) n = 10;
    if (RtData *d = uniformValue(b, 2)) {
        d->type = RI_TYPE_INT32;
        d->u.i32 = n;
    }
    // The weights halve from octave to octave, and this first weight makes them add up to 2
    // whatever n is. For n = 2 it is 1 / (1 - 0.25) = 1.333, and 1.333 + 0.667 = 2. The clamp
    // above matters here, since n = 0 would divide by zero.
    setPrivate(b, 1, 1 / (1 - std::ldexp(1.0, -n)));
}

RtStatus cloudsShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const double frequency = privateAt(b, 0);
    double u = g->xi * frequency, v = g->yi * frequency, a = privateAt(b, 1), sum = 0;
    const RtData *n = uniformValue(b, 2);
    for (RtInt32 i = 0, count = n ? n->u.i32 : 0; i < count; ++i) {
        // Folding the noise about 0.5 puts creases where it crosses that value, which gives the
        // billowing look. Noise between 0 and 1 adds at most half of each weight, so the sum stays
        // between 0 and 1 and can serve as the blend ratio below.
        sum += std::fabs(0.5 - RiNoise2(u, v)) * a;
        u *= 2;
        v *= 2;
        a /= 2;
    }
    mix(g->Cb, colourAt(b, C_CLOUDS), colourAt(b, C_BACKGROUND), sum);
    return 0;
}

// ---- mixed ------------------------------------------------------------------------------

enum { M_BASE, M_MIXED, M_RATIO };
// Positions in the uniforms table of RiShaderDefineBackgroundMixed; the two orders have to change
// together.
enum { MU_BASE_WEIGHT, MU_MIXED_WEIGHT, MU_BASE_ACTIVE, MU_MIXED_ACTIVE, MU_ANY };
const RtBitfield MIXED_FLAGS[8] = {3, 0, 4, 0x440023, 0x10, 0, 0, 0};

// Gives null both for a missing argument and for an unset shader, so mixedUpdate tests one pointer
// for both cases.
RtShader *shaderAt(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = parameter(b, position);
    return d ? static_cast<RtShader *>(d->u.ptr) : nullptr;
}

bool flagAt(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = uniformValue(b, position);
    return d && d->u.n32 != 0;
}

void putFlag(RtShaderArgBlock *b, RtNat32 position, bool v) {
    if (RtData *d = uniformValue(b, position)) {
        d->type = RI_TYPE_BOOLEAN;
        d->u.n32 = v ? 1 : 0;
    }
}

// Turns the ratio into two weights and decides which of the two backgrounds take part at all. The
// prerender and shade methods go by the flags stored here and do not look at the ratio again, so
// this must run first.
void mixedUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w |= 2;
    RtData *r = parameter(b, M_RATIO);
    double ratio = r ? r->u.d : 0;
    // Written as a negated test so that a NaN ratio also becomes 0, which leaves the base
    // background alone.
    if (!(ratio >= 0)) ratio = 0;
    if (ratio > 1) ratio = 1;
    setReal(r, ratio);
    setPrivate(b, MU_BASE_WEIGHT, 1 - ratio);
    setPrivate(b, MU_MIXED_WEIGHT, ratio);
    RtShader *base = shaderAt(b, M_BASE), *mixed = shaderAt(b, M_MIXED);
    // A background with next to no weight is treated as absent, which saves running it. A ratio of
    // 1 leaves the base a weight of 0, so only the mixed one runs; a ratio of 0.25 runs both if
    // both are set.
    const bool baseActive = base && 1 - ratio > 1e-6, mixedActive = mixed && ratio > 1e-6;
    putFlag(b, MU_BASE_ACTIVE, baseActive);
    putFlag(b, MU_MIXED_ACTIVE, mixedActive);
    Nested nested;
    // Resetting a nested "mixed" shader may lead back here, so the depth is checked first. The
    // flags are stored either way.
    if (nested.allowed) {
        if (baseActive) RiShaderReset(base);
        if (mixedActive) RiShaderReset(mixed);
    }
    putFlag(b, MU_ANY, baseActive || mixedActive);
}

// Passes the prerender call on to the backgrounds that mixedUpdate marked active. Beyond the
// nesting limit it does nothing and returns 0.
RtStatus mixedPrerender(RtShaderArgBlock *b) {
    Nested nested;
    if (!nested.allowed) return 0;
    RtStatus st = 0;
    if (flagAt(b, MU_BASE_ACTIVE)) st = RiShaderPrerender(shaderAt(b, M_BASE));
    if (flagAt(b, MU_MIXED_ACTIVE)) st = RiShaderPrerender(shaderAt(b, M_MIXED));
    return st;
}

// Runs the active backgrounds one after the other and adds their weighted colours. Both deliver
// their colour in Cb, so the base result is put aside in kept before the second one runs. With a
// ratio of 0.25, a base value of 1 and a mixed value of 0.4 the result is 0.75 + 0.1 = 0.85.
RtStatus mixedShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    Nested nested;
    if (!nested.allowed || !flagAt(b, MU_ANY)) {
        setBlack(g->Cb);
        return 0;
    }
    double kept[3] = {0, 0, 0};
    if (flagAt(b, MU_BASE_ACTIVE)) {
        const double w = privateAt(b, MU_BASE_WEIGHT);
        // The base runs in an environment of its own, so that what it changes in the shading
        // globals does not reach the mixed background. The pop below happens only if this push
        // worked, to keep the two paired.
        const bool saved = RiShaderPushEnvironment() == 0;
        RiShaderExecute(shaderAt(b, M_BASE));
        RtShadingGlobals *now = RiShaderGetGlobals();
        // The colour has to be copied before the pop, which takes the pushed globals away.
        for (int i = 0; i < 3; ++i) kept[i] = w * (now ? now->Cb[i] : 0);
        if (saved) RiShaderPopEnvironment();
    }
    // The push and pop may have changed which globals are current, so the pointer is fetched again
    // before Cb is written.
    g = RiShaderGetGlobals() ? RiShaderGetGlobals() : g;
    if (flagAt(b, MU_MIXED_ACTIVE)) {
        const double w = privateAt(b, MU_MIXED_WEIGHT);
        RiShaderExecute(shaderAt(b, M_MIXED));
        for (int i = 0; i < 3; ++i) g->Cb[i] = w * g->Cb[i] + kept[i];
    } else {
        for (int i = 0; i < 3; ++i) g->Cb[i] = kept[i];
    }
    return 0;
}

// ---- scaled image -----------------------------------------------------------------

enum {
    // Positions in the argument block. Up to I_IMAGE_FILE they equal the rows of the args table in
    // RiShaderDefineBackgroundScaledImage; after that they are one lower, because the removed row
    // 13 takes no place in the block.
    I_X_OFFSET, I_Y_OFFSET, I_ASPECT, I_BRIGHTNESS, I_FILE, I_IMAGE, I_ROTATION, I_KEEP_TEXTURE, I_SOFTNESS,
    I_X_RESOLUTION, I_Y_RESOLUTION, I_IMAGE_PTR, I_IMAGE_FILE,
    // The current "keep aspect" is a removed definition (kind bit 8): the
    // database keeps it in its history only, so the older forms follow the
    // internal arguments directly in the block.
    I_KEEP_ASPECT_OLD, I_ROTATION_OLD
};
enum {
    // Positions of the private uniforms, in the order of the uniforms table. imageUpdate fills
    // those that depend on the texture, imagePrerender those that depend on the view, and
    // imageShade reads them.
    IU_FILTER, IU_TEXTURE, IU_OWNED, IU_ROTATION, IU_SDIR, IU_TDIR, IU_WIDTH, IU_HEIGHT, IU_SSCALE, IU_TSCALE,
    IU_IMAGE_W, IU_IMAGE_H, IU_NORMAL, IU_POINT, IU_DISTANCE, IU_UNUSED, IU_XSHIFT, IU_YSHIFT, IU_BORDER
};
const RtBitfield IMAGE_FLAGS[8] = {3, 0, 4, 0x440023, 0, 0, 0, 0};

void *pointerAt(RtData *d) { return d ? d->u.ptr : nullptr; }

RtNat32 wordAt(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = parameter(b, position);
    return d ? d->u.n32 : 0;
}

void putWord(RtData *d, RtType type, RtNat32 v) {
    if (!d) return;
    d->type = type;
    d->u.n32 = v;
}

// IU_TEXTURE and IU_OWNED refer to the same texture, so both are cleared once it is destroyed.
// Clearing also makes a second call harmless, as happens when imageFree follows an update that
// loaded nothing.
void releaseOwnedTexture(RtShaderArgBlock *b) {
    if (auto *t = static_cast<RtTexture *>(pointerAt(uniformValue(b, IU_OWNED)))) RiTextureDestroy(t);
    setPointer(uniformValue(b, IU_OWNED), nullptr);
    setPointer(uniformValue(b, IU_TEXTURE), nullptr);
}

// Clears the pointers before the first update, since imageUpdate destroys whatever IU_OWNED holds
// and would otherwise act on an unset value.
RtShaderArgBlock *imageInitialise(RtShaderArgBlock *b) {
    setPointer(parameter(b, I_IMAGE), nullptr);
    setPointer(uniformValue(b, IU_TEXTURE), nullptr);
    setPointer(uniformValue(b, IU_OWNED), nullptr);
    return b;
}

// Gets the texture and stores its size and filter factor. An image passed by pointer wins over a
// file name; with neither, the texture stays null and the shader gives black. imagePrerender uses
// the size found here, so it has to come afterwards.
void imageUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w = 2;
    if (RtBitfield *w = flagWord(b, 0)) *w = 1;
    auto *owned = static_cast<RtTexture *>(pointerAt(uniformValue(b, IU_OWNED)));
    const RtData *keep = parameter(b, I_KEEP_TEXTURE);
    RtTexture *texture = nullptr;
    // With "keep texture" on, a texture already owned is used again without reading anything, so a
    // new file name or image has no effect until the option is turned off. The first update still
    // loads, as nothing is owned yet.
    if (keep && keep->u.n32 && owned) {
        texture = owned;
        setPointer(uniformValue(b, IU_TEXTURE), owned);
    } else {
        releaseOwnedTexture(b);
        setText(b, I_IMAGE_FILE, nullptr);
        auto *image = static_cast<RtImage *>(pointerAt(parameter(b, I_IMAGE)));
        const RtData *file = parameter(b, I_FILE);
        const char *name = file && file->type == RI_TYPE_STRING ? file->u.str : nullptr;
        if (image) {
            texture = RiTextureCreate(image, 3);
            setPointer(parameter(b, I_IMAGE_PTR), image);
        } else if (name && *name) {
            // Reading only: the name is looked up along the texture paths.
            texture = RiTextureRead(name, 3);
            setText(b, I_IMAGE_FILE, name);
            setPointer(parameter(b, I_IMAGE_PTR), nullptr);
        } else {
            setPointer(parameter(b, I_IMAGE_PTR), nullptr);
        }
        setPointer(uniformValue(b, IU_TEXTURE), texture);
        setPointer(uniformValue(b, IU_OWNED), texture);
    }
    putWord(uniformValue(b, IU_ROTATION), RI_TYPE_ENUM, wordAt(b, I_ROTATION));
    RtData width{}, height{};
    if (texture) {
        RiTexturePropertyGet(texture, 0, &width);
        RiTexturePropertyGet(texture, 1, &height);
    }
    const RtInt32 w = texture ? (RtInt32)width.u.n32 : 0, h = texture ? (RtInt32)height.u.n32 : 0;
    putWord(parameter(b, I_X_RESOLUTION), RI_TYPE_INT32, (RtNat32)w);
    putWord(parameter(b, I_Y_RESOLUTION), RI_TYPE_INT32, (RtNat32)h);
    // The published resolution is 0 without a texture, but the private size falls back to 1
    // because imagePrerender divides by it.
    setPrivate(b, IU_IMAGE_W, w > 0 ? w : 1);
    setPrivate(b, IU_IMAGE_H, h > 0 ? h : 1);
    setPrivate(b, IU_FILTER, softnessFactor(realAt(b, I_SOFTNESS)));
    // Border handling starts switched off; imagePrerender turns it on for the aspect modes that
    // need it.
    putWord(uniformValue(b, IU_BORDER), RI_TYPE_BOOLEAN, 0);
}

// Reads `count` doubles of a view parameter; zeros when it cannot be read.
void viewParam(RtNat32 number, double *out, int count) {
    for (int i = 0; i < count; ++i) out[i] = 0;
    RtData d{};
    if (RiViewParamGet(number, &d) != 0 || !d.u.ptr) return;
    // The parameter must hold at least count doubles, so each caller's count has to fit the
    // parameter it names.
    std::memcpy(out, d.u.ptr, count * sizeof(double));
}

// Works out, once per view, how the picture maps onto the image: the directions of s and t, the
// origin corner, the scales and the shifts. imageShade then needs only a few multiplications per
// sample. It relies on the image size stored by imageUpdate.
RtStatus imagePrerender(RtShaderArgBlock *b) {
    RtNat32 rw = 0, rh = 0;
    RtDouble aspect = 1;
    if (RtView v = RiViewGet()) RiViewGetResolution(v, &rw, &rh, &aspect);
    double w = rw ? rw : 1, h = rh ? rh : 1;
    double x = 0, y = 0;
    double A[3], E[6], F[6];
    viewParam(15, A, 3);
    viewParam(16, E, 6);
    viewParam(14, F, 6);
    double sdir[3], tdir[3], origin[3];
    const RtNat32 rotation = wordAt(b, I_ROTATION);
    for (int i = 0; i < 3; ++i) {
        origin[i] = A[i];
        // Each quarter turn moves the origin to another corner and exchanges or negates the two
        // edge directions. These cases must agree with the s and t formulas in imageShade, or the
        // derivatives would point another way than the image runs.
        switch (rotation) {
        case 90:
            sdir[i] = E[3 + i], tdir[i] = E[i], origin[i] = A[i] + F[i];
            break;
        case 180:
            sdir[i] = -E[i], tdir[i] = E[3 + i], origin[i] = A[i] + F[i] + F[3 + i];
            break;
        case 270:
            sdir[i] = -E[3 + i], tdir[i] = -E[i], origin[i] = A[i] + F[3 + i];
            break;
        default: sdir[i] = E[i], tdir[i] = -E[3 + i]; break;
        }
    }
    // After a quarter turn the image's width runs along the picture's height, so the aspect modes
    // below compare against the exchanged sides.
    if (rotation == 90 || rotation == 270) std::swap(w, h);
    putTriple(uniformValue(b, IU_SDIR), RI_TYPE_VECTOR, sdir);
    putTriple(uniformValue(b, IU_TDIR), RI_TYPE_VECTOR, tdir);
    putTriple(uniformValue(b, IU_POINT), RI_TYPE_POINT, origin);
    const double W = privateAt(b, IU_IMAGE_W), H = privateAt(b, IU_IMAGE_H), r = w / h, V = W / H;
    double width = w, height = h, sScale = 1, tScale = 1;
    bool border = false, turn = false;
    switch (wordAt(b, I_ASPECT)) {
    case 1:
        x = realAt(b, I_X_OFFSET), y = realAt(b, I_Y_OFFSET);
        // Fills the picture and crops the image. A 400 by 400 picture with an 800 by 400 image has
        // r = 1 and V = 2, so width = 800 and sScale = 0.5: half of the image's width is visible
        // at full height.
        if (!(r > V)) {
            width = W * h / H, height = h, tScale = 1, sScale = w / width;
        } else {
            width = w, height = H * w / W, sScale = 1, tScale = h / height;
        }
        break;
    case 2:
        // Fits the whole image inside the picture and centres it. For the same 400 by 400 picture
        // and 800 by 400 image, height = 200, tScale = 2 and y = 0.25, so t runs from 0 to 1
        // between yi = 0.25 and 0.75, with black bands outside.
        if (!(r > V)) {
            width = w, height = H * w / W, sScale = 1, tScale = h / height, y = (h - w / V) * 0.5 / h;
        } else {
            width = W * h / H, height = h, tScale = 1, sScale = w / width, x = (w - V * h) * 0.5 / w;
        }
        border = turn = true;
        break;
    case 3: {
        // Fits the image's central square, with sides of the shorter image side, into the picture,
        // and shows the rest of the image where there is room. For an 800 by 400 image, e = 1 and
        // gg = 0. A square picture gets x = -0.5 and sScale = 0.5, so s runs from 0.25 to 0.75; an
        // 800 by 400 picture gets x = 0 and shows all of it.
        const double m = std::min(W, H), e = (W - m) / m, gg = (H - m) / m;
        if (!(r > 1)) {
            x = -e / 2, y = (1 / r - gg - 1) / (2 / r);
        } else {
            x = (r - e - 1) / (2 * r), y = -gg / 2;
        }
        // Both x and y stay below 0.5 here, so the divisors are positive.
        tScale = 0.5 / (0.5 - y), sScale = 0.5 / (0.5 - x);
        width = w * sScale, height = h * tScale;
        border = turn = true;
        break;
    }
    default:
        x = realAt(b, I_X_OFFSET), y = realAt(b, I_Y_OFFSET);
        width = w, height = h;
        break;
    }
    // The centring shifts were found along the image's own axes, but imageShade subtracts shifts
    // along the picture's axes before it turns the point. They are therefore turned back here. The
    // user's offsets in the other modes are already in picture axes and stay as they are.
    if (turn) {
        const double x0 = x, y0 = y;
        switch (rotation) {
        case 90: x = -y0, y = x0; break;
        case 180: x = -x0, y = -y0; break;
        case 270: x = y0, y = -x0; break;
        default: break;
        }
    }
    setPrivate(b, IU_WIDTH, width);
    setPrivate(b, IU_HEIGHT, height);
    setPrivate(b, IU_SSCALE, sScale);
    setPrivate(b, IU_TSCALE, tScale);
    setPrivate(b, IU_XSHIFT, x);
    setPrivate(b, IU_YSHIFT, y);
    putWord(uniformValue(b, IU_BORDER), RI_TYPE_BOOLEAN, border ? 1 : 0);
    double normal[3], eye[3];
    viewParam(23, normal, 3);
    viewParam(4, eye, 3);
    putTriple(uniformValue(b, IU_NORMAL), RI_TYPE_VECTOR, normal);
    const double dx = eye[0] - origin[0], dy = eye[1] - origin[1], dz = eye[2] - origin[2];
    // The distance from the eye to the origin corner, which imageShade hands to the filtered
    // lookup as modI.
    setPrivate(b, IU_DISTANCE, std::sqrt(dx * dx + dy * dy + dz * dz));
    return 0;
}

// Maps a picture position to s and t, samples the texture and stores the brightened colour in Cb.
// The texture lookups get their position and footprint through the shading globals, so these are
// changed in a pushed environment and the result is written only after the pop.
void imageShade(RtShadingGlobals *g, RtShaderArgBlock *b, bool filtered) {
    const bool saved = RiShaderPushEnvironment() == 0;
    RtShadingGlobals *now = RiShaderGetGlobals() ? RiShaderGetGlobals() : g;
    const double x = now->xi - privateAt(b, IU_XSHIFT), y = now->yi - privateAt(b, IU_YSHIFT);
    now->xi = x;
    now->yi = y;
    const double sScale = privateAt(b, IU_SSCALE), tScale = privateAt(b, IU_TSCALE);
    double s, t;
    switch (wordAt(b, I_ROTATION)) {
    // Turns the shifted position by quarter turns. Unshifted and unscaled at 90, the picture point
    // (0, 0) reads s = 0, t = 1 and the point (1, 0) reads s = 0, t = 0.
    case 90: s = y * sScale, t = (1 - x) * tScale; break;
    case 180: s = (1 - x) * sScale, t = (1 - y) * tScale; break;
    case 270: s = (1 - y) * sScale, t = x * tScale; break;
    default: s = x * sScale, t = y * tScale; break;
    }
    now->s = s;
    now->t = t;
    now->xs = now->ys = 0;
    now->ds = privateAt(b, IU_WIDTH);
    now->dt = privateAt(b, IU_HEIGHT);
    const RtData *sd = uniformValue(b, IU_SDIR), *td = uniformValue(b, IU_TDIR);
    if (now->dPds && sd)
        for (int i = 0; i < 3; ++i) now->dPds[i] = sd->u.dv[i];
    if (now->dPdt && td)
        for (int i = 0; i < 3; ++i) now->dPdt[i] = td->u.dv[i];
    if (filtered) {
        now->modI = privateAt(b, IU_DISTANCE);
        const RtData *pt = uniformValue(b, IU_POINT), *nm = uniformValue(b, IU_NORMAL);
        if (pt && nm) RiShadingInitialisePoint(pt->u.dv, nm->u.dv);
    }
    double colour[3] = {0, 0, 0};
    const RtData *border = uniformValue(b, IU_BORDER);
    auto *texture = static_cast<RtTexture *>(pointerAt(uniformValue(b, IU_TEXTURE)));
    // In the fitted modes, positions outside the image keep the black set above. In the other
    // modes they go on to the texture lookup.
    if (texture && (!(border && border->u.n32) || (s >= 0 && s <= 1 && t >= 0 && t <= 1))) {
        const double factor = privateAt(b, IU_FILTER);
        // A filter factor of 0 asks for no filtering, so even the filtered entry takes a single
        // point.
        if (!filtered || factor == 0) {
            RiTextureSamplePoint(colour, 3, texture);
        } else if (factor == 1) {
            RiTextureSampleArea(colour, 3, texture);
        } else {
            // Softness works by enlarging or shrinking the sampled footprint: a factor of 2
            // doubles it both ways. The old values are put back after the lookup.
            const double ds = now->ds, dt = now->dt;
            now->ds *= factor;
            now->dt *= factor;
            RiTextureSampleArea(colour, 3, texture);
            now->ds = ds;
            now->dt = dt;
        }
    }
    if (saved) RiShaderPopEnvironment();
    g = RiShaderGetGlobals() ? RiShaderGetGlobals() : g;
    const double brightness = realAt(b, I_BRIGHTNESS);
    for (int i = 0; i < 3; ++i) g->Cb[i] = brightness * colour[i];
}

RtStatus imageShadePoint(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) { imageShade(g, b, false); return 0; }
RtStatus imageShadeFiltered(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) { imageShade(g, b, true); return 0; }

// Converts the old free angle to one of the four turns. Fractions are cut off and negative angles
// wrap, so 90.7 gives 90 and -90 gives 270; an angle that is no quarter turn, such as 45, gives 0.
RtStatus upgradeRotation(RtShaderArgBlock *b) {
    const double old = realAt(b, I_ROTATION_OLD);
    // Converting an infinite, NaN or huge double to an integer is undefined, so such angles count
    // as 0.
    const long long turn = std::isfinite(old) && std::fabs(old) < 1e9 ? (long long)old : 0;
    RtNat32 rotation = 0;
    if (turn == 90 || turn == -270) rotation = 90;
    else if (turn == 180 || turn == -180) rotation = 180;
    else if (turn == 270 || turn == -90) rotation = 270;
    putWord(parameter(b, I_ROTATION), RI_TYPE_ENUM, rotation);
    return 0;
}

// The old switch becomes a mode: on gives 1, which crops to keep the proportions, and off gives 0,
// which stretches.
RtStatus upgradeAspect(RtShaderArgBlock *b) {
    putWord(parameter(b, I_ASPECT), RI_TYPE_ENUM, wordAt(b, I_KEEP_ASPECT_OLD) ? 1 : 0);
    return 0;
}

// Destroys only the texture made by imageUpdate; an image passed in by pointer is left to its
// owner.
void imageFree(RtShaderArgBlock *b) {
    releaseOwnedTexture(b);
    setText(b, I_IMAGE_FILE, nullptr);
}

const RtNat32 ASPECT_MODES[] = {0, 1, 2, 3};
const RtNat32 ROTATIONS[] = {0, 270, 90, 180};
const RtNat32 BACKGROUND_CLASS[] = {RI_SHADER_CLASS_BACKGROUND};

} // namespace

extern "C" {

// The tables are static because the shader description holds pointers to them. Their row order has
// to match the C_ positions, and the counts given below have to match the number of rows.
RtStatus RiShaderDefineBackgroundClouds(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_FLOAT, "scale", real(1), 22, atLeast(0)),
        colourArg("background colour", 0, 0, 1, 23),
        colourArg("clouds colour", 1, 1, 1, 24),
        own(KIND_USER, RI_TYPE_INT32, "detail", integer(RI_TYPE_INT32, 2), 25, between(1, 10), between(1, 5), V60),
        own(KIND_USER, RI_TYPE_INT32, "detail", integer(RI_TYPE_INT32, 2), 26, between(1, 16), between(5, 15)),
    };
    static const History histories[] = {{2, {3, 4}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", 2),
    };
    static const char *const globals[] = {"Cb", "xi", "yi"};
    Shader s = backgroundShader(&identity, "clouds", CLOUDS_FLAGS);
    s.args = args;
    s.argCount = 5;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 3;
    s.globals = globals;
    s.globalCount = 3;
    s.entries = Entries{cloudsShade, cloudsShade, nullptr, nullptr, LC_F(cloudsUpdate),
                        nullptr, nullptr, nullptr, nullptr};
    return define(s);
}

RtStatus RiShaderDefineBackgroundMixed(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_SHADER, "base shader", RtData{}, 22, oneOf(1, BACKGROUND_CLASS), none(), V60),
        own(KIND_USER, RI_TYPE_SHADER, "mixed shader", RtData{}, 23, oneOf(1, BACKGROUND_CLASS), none(), V60),
        own(KIND_USER, RI_TYPE_FLOAT, "mixing ratio", real(0.5), 24, between(0, 1)),
        own(KIND_USER, RI_TYPE_SHADER, "mixed shader", RtData{}, 26),
        own(KIND_USER, RI_TYPE_SHADER, "base shader", RtData{}, 25),
    };
    // Each pair joins a current row with its older form. The older rows stand in the opposite
    // order, mixed before base, hence 0 with 4 and 1 with 3.
    static const History histories[] = {{2, {0, 4}}, {2, {1, 3}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_BOOLEAN, "Unnamed", 2),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_BOOLEAN, "Unnamed", 3),
        built(RiShaderPrivateBoolean4Create),
    };
    static const char *const globals[] = {"Cb", "unitI"};
    Shader s = backgroundShader(&identity, "mixed", MIXED_FLAGS);
    s.args = args;
    s.argCount = 5;
    s.histories = histories;
    s.historyCount = 2;
    s.uniforms = uniforms;
    s.uniformCount = 5;
    s.globals = globals;
    s.globalCount = 2;
    s.entries = Entries{mixedShade, mixedShade, nullptr, nullptr, LC_F(mixedUpdate),
                        LC_F(mixedPrerender), nullptr, nullptr, nullptr};
    return define(s);
}

RtStatus RiShaderDefineBackgroundScaledImage(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_FLOAT, "x offset", real(0), 22, between(-1, 1), none(), V72),
        own(KIND_USER, RI_TYPE_FLOAT, "y offset", real(0), 23, between(-1, 1), none(), V72),
        own(KIND_USER, RI_TYPE_ENUM, "aspect mode", integer(RI_TYPE_ENUM, 0), 24, oneOf(4, ASPECT_MODES), none(),
            V72),
        own(KIND_USER, RI_TYPE_FLOAT, "image brightness", real(1), 25, atLeast(0), none(), V72),
        own(KIND_USER, RI_TYPE_STRING, "file name", text(""), 26),
        own(KIND_USER, RI_TYPE_GENERICPTR, "image", RtData{}, 27),
        own(KIND_USER, RI_TYPE_ENUM, "rotation", integer(RI_TYPE_ENUM, 0), 28, oneOf(4, ROTATIONS), none(), V60),
        own(KIND_USER, RI_TYPE_BOOLEAN, "keep texture", integer(RI_TYPE_BOOLEAN, 0), 29),
        own(KIND_USER, RI_TYPE_FLOAT, "softness", real(1), 30, atLeast(0)),
        built(RiShaderArgWrappedXResolutionCreate),
        built(RiShaderArgWrappedYResolutionCreate),
        built(RiShaderArgShaderImagePtrCreate),
        own(KIND_INTERNAL, RI_TYPE_STRING, "shader image file", text(""), 10),
        own(9, RI_TYPE_BOOLEAN, "keep aspect", integer(RI_TYPE_BOOLEAN, 0), 13, none(), none(), V72),
        own(KIND_USER, RI_TYPE_BOOLEAN, "keep aspect", integer(RI_TYPE_BOOLEAN, 0), 31),
        own(KIND_USER, RI_TYPE_FLOAT, "rotation", real(0), 33, between(0, 270)),
    };
    // These numbers are rows of the args table, where the removed definition counts. The old
    // rotation is thus 15 here, although I_ROTATION_OLD is 14 in the block.
    static const History histories[] = {{2, {6, 15}}, {2, {13, 14}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 1),
        built(RiShaderPrivatePointer2Create),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_ENUM, "Unnamed", 3),
        built(RiShaderPrivateVector4Create),
        built(RiShaderPrivateVector5Create),
        built(RiShaderPrivateFloat6Create),
        built(RiShaderPrivateFloat7Create),
        built(RiShaderPrivateFloat8Create),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 9),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 10),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 11),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_VECTOR, "Unnamed", 12),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_POINT, "Unnamed", 13),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 14),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_ENUM, "Unnamed", 15),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 16),
        built(RiShaderPrivateFloat17Create),
        built(RiShaderPrivateBoolean18Create),
    };
    static const char *const globals[] = {"Cb", "s", "t", "dPds", "dPdt", "xi", "yi", "modI", "ds", "dt", "xs", "ys"};
    static const Upgrade upgrades[] = {{LC_F(upgradeRotation), V56, 0}, {LC_F(upgradeAspect), V71, V60}};
    Shader s = backgroundShader(&identity, "scaled image", IMAGE_FLAGS);
    s.args = args;
    s.argCount = 16;
    s.histories = histories;
    s.historyCount = 2;
    s.uniforms = uniforms;
    s.uniformCount = 19;
    s.globals = globals;
    s.globalCount = 12;
    // The point and filtered entries differ only in the flag they pass to imageShade. Initialise
    // and free belong together, as one clears the texture pointers and the other releases what
    // updates stored there.
    s.entries = Entries{imageShadePoint, imageShadeFiltered, nullptr, nullptr, LC_F(imageUpdate),
                        LC_F(imagePrerender), nullptr, LC_F(imageInitialise), LC_F(imageFree)};
    s.upgrades = upgrades;
    s.upgradeCount = 2;
    return define(s);
}

} // extern "C"
