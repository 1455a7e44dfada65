// sl_background.cpp - the core backgrounds (class 0x50007) "none", "plain",
// "image" and "graduated", the foreground (class 0x50006) "none" and the
// displacement (class 0x50004) "none". The backgrounds set the colour "Cb"
// seen behind the scene; "image" places an image texel for texel on the
// view's pixel grid, repeating it in both directions.
#include <cmath>
#include <cstring>

#include "quarn/riimage.h"
#include "quarn/rishslte.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "rishslte/sltexspace.h"

namespace {

using namespace sl;

#define F(f) ((RtFunc)(f))

constexpr double BYTE_TO_UNIT = 0.00392156863;
constexpr RtControlId CONTROL_SAMPLING_FACTOR = 0xC000Eu; // the standard renderer's sampling factor
constexpr RtBitfield BACKGROUND_WORD = 2;                  // flag word 4 after an update

const RtBitfield FLAT_FLAGS[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
const RtBitfield VARYING_FLAGS[8] = {1, 0, 3, 0x440023, 0, 0, 0, 0};

const char *const CB_GLOBALS[] = {"Cb"};
const char *const IMAGE_GLOBALS[] = {"Cb", "xi", "yi", "xp", "yp"};
const char *const GRADUATED_GLOBALS[] = {"Cb", "yi"};

void setColour(RtDouble *to, const RtData *colour) {
    const double black[3] = {0, 0, 0};
    setVector(to, colour ? colour->u.dv : black);
}

// Flag word 4 of the backgrounds and the foreground after their update.
void flagUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w = BACKGROUND_WORD;
}

// "none": the current globals hold black at once.
void clearUpdate(RtShaderArgBlock *b) {
    flagUpdate(b);
    if (RtShadingGlobals *g = RiShaderGetGlobals()) setColour(g->Cb, nullptr);
}

// "plain": the current globals hold the colour at once, so renderers that
// never run the shade still see it.
void plainUpdate(RtShaderArgBlock *b) {
    flagUpdate(b);
    if (RtShadingGlobals *g = RiShaderGetGlobals()) setColour(g->Cb, parameter(b, 0));
}

RtStatus plainShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (g) setColour(g->Cb, parameter(b, 0));
    return 0;
}

RtStatus graduatedShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g) return 0;
    const RtData *top = parameter(b, 0), *bottom = parameter(b, 1);
    if (!top || !bottom) return 0;
    for (int i = 0; i < 3; ++i) g->Cb[i] = top->u.dv[i] + (bottom->u.dv[i] - top->u.dv[i]) * g->yi;
    return 0;
}

// ---- "image" ----
// Arguments: 0 file name, 1 image, 2 and 3 wrapped x and y resolution, 4
// shader image ptr, 5 shader image file. Uniforms: 0 the image in use, 1
// the image read from the file (owned), 2 and 3 the lookup's x and y scale,
// 4 use the integer pixel position, 5 the sampling factor of the last
// prerender.
constexpr RtNat32 A_FILE = 0, A_IMAGE = 1, A_X_RESOLUTION = 2, A_Y_RESOLUTION = 3, A_IMAGE_PTR = 4, A_IMAGE_FILE = 5;
constexpr RtNat32 U_IMAGE = 0, U_READ = 1, U_X_SCALE = 2, U_Y_SCALE = 3, U_PIXEL_POSITION = 4, U_FACTOR = 5;

void setWord(RtData *slot, RtType type, RtNat32 value) {
    if (!slot) return;
    slot->type = type;
    slot->u.n32 = value;
}

RtNat32 wordAt(const RtData *slot) { return slot ? slot->u.n32 : 0; }

void setInteger(RtData *slot, RtInt32 value) {
    if (!slot) return;
    slot->type = RI_TYPE_INT32;
    slot->u.i32 = value;
}

void destroyReadImage(RtShaderArgBlock *b) {
    RtData *read = uniformValue(b, U_READ);
    auto *image = static_cast<RtImage *>(pointerAt(read));
    if (!image) return;
    if (pointerAt(uniformValue(b, U_IMAGE)) == image) setPointer(uniformValue(b, U_IMAGE), nullptr);
    RiImageDestroy(image);
    setPointer(read, nullptr);
    setPointer(parameter(b, A_IMAGE_PTR), nullptr);
}

void imageInitialise(RtShaderArgBlock *b) {
    setPointer(parameter(b, A_IMAGE), nullptr);
    setPointer(uniformValue(b, U_IMAGE), nullptr);
    setPointer(uniformValue(b, U_READ), nullptr);
    setWord(uniformValue(b, U_FACTOR), RI_TYPE_NAT32, 0);
}

void imageUpdate(RtShaderArgBlock *b) {
    flagUpdate(b);
    destroyReadImage(b);
    setText(b, A_IMAGE_FILE, nullptr);
    auto *given = static_cast<RtImage *>(pointerAt(parameter(b, A_IMAGE)));
    const RtData *file = parameter(b, A_FILE);
    const char *name = file && file->type == RI_TYPE_STRING ? file->u.str : nullptr;
    RtImage *image = nullptr;
    if (given) {
        image = given;
    } else if (name && *name) {
        image = RiImageRead(name);
        setPointer(uniformValue(b, U_READ), image);
        setText(b, A_IMAGE_FILE, name);
    }
    setPointer(uniformValue(b, U_IMAGE), image);
    setPointer(parameter(b, A_IMAGE_PTR), image);
    setInteger(parameter(b, A_X_RESOLUTION), image ? (RtInt32)image->width : 0);
    setInteger(parameter(b, A_Y_RESOLUTION), image ? (RtInt32)image->height : 0);
}

// Before each render: the lookup follows the current view's resolution and
// the renderer's sampling factor. Without the renderer's control the factor
// stays 1; a factor of 0 is taken as 1 rather than divided by.
void imagePrerender(RtShaderArgBlock *b) {
    RtNat32 width = 0, height = 0;
    RtDouble aspect = 1;
    RiViewGetResolution(nullptr, &width, &height, &aspect);
    RtData factor{};
    factor.type = RI_TYPE_NAT32;
    factor.u.n32 = 1;
    RiControlGet(CONTROL_SAMPLING_FACTOR, &factor);
    const RtNat32 f = factor.u.n32;
    const bool pixelPosition = f == 1;
    if (!pixelPosition && f != 0) {
        width /= f;
        height /= f;
    }
    setWord(uniformValue(b, U_X_SCALE), RI_TYPE_NAT32, width);
    setWord(uniformValue(b, U_Y_SCALE), RI_TYPE_NAT32, height);
    setWord(uniformValue(b, U_PIXEL_POSITION), RI_TYPE_BOOLEAN, pixelPosition ? 1 : 0);
    setWord(uniformValue(b, U_FACTOR), RI_TYPE_NAT32, f);
}

// A position truncated toward zero and taken as an unsigned 32-bit number,
// so that negative positions wrap; values beyond any pixel count as 0.
RtNat32 wrapped(double v) {
    if (!std::isfinite(v)) return 0;
    double r = std::fmod(std::trunc(v), 4294967296.0);
    if (r < 0) r += 4294967296.0;
    return (RtNat32)r;
}

// The colour of one pixel in the image's own layout: rows rowSize bytes
// apart; three floats for float images; for integer images one grey byte,
// or red, green, blue as the first three of three or four bytes. Black for
// an image whose pixels cannot be read as such.
void pixelColour(const RtImage *m, RtNat32 column, RtNat32 row, RtDouble out[3]) {
    out[0] = out[1] = out[2] = 0;
    if (!m->data) return;
    const size_t bytes = (m->bitsPerPixel + 7) / 8;
    const size_t rowSize = m->rowSize ? m->rowSize : (size_t)m->width * bytes;
    if (rowSize < (size_t)m->width * bytes) return;
    const RtNat8 *p = m->data + (size_t)row * rowSize + (size_t)column * bytes;
    if (m->format == RI_IMAGE_FORMAT_FLOAT) {
        if (bytes < 3 * sizeof(RtSingle)) return;
        for (int c = 0; c < 3; ++c) {
            RtSingle v;
            std::memcpy(&v, p + c * sizeof(RtSingle), sizeof v);
            out[c] = v;
        }
        return;
    }
    if (bytes == 1) {
        out[0] = out[1] = out[2] = p[0] * BYTE_TO_UNIT;
    } else if (bytes == 3 || bytes == 4) {
        for (int c = 0; c < 3; ++c) out[c] = p[c] * BYTE_TO_UNIT;
    }
}

RtStatus imageShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g) return 0;
    const auto *m = static_cast<const RtImage *>(pointerAt(uniformValue(b, U_IMAGE)));
    if (!m || m->width == 0 || m->height == 0) {
        g->Cb[0] = g->Cb[1] = g->Cb[2] = 0;
        return 0;
    }
    RtNat32 x, y;
    if (wordAt(uniformValue(b, U_PIXEL_POSITION)) && wordAt(uniformValue(b, U_FACTOR)) == 1) {
        x = (RtNat32)g->xp;
        y = (RtNat32)g->yp;
    } else {
        x = wrapped(wordAt(uniformValue(b, U_X_SCALE)) * g->xi);
        y = wrapped(wordAt(uniformValue(b, U_Y_SCALE)) * g->yi);
    }
    pixelColour(m, x % m->width, y % m->height, g->Cb);
    return 0;
}

void imageFree(RtShaderArgBlock *b) {
    destroyReadImage(b);
    setPointer(uniformValue(b, U_IMAGE), nullptr);
    setText(b, A_IMAGE_FILE, nullptr);
}

Arg colourArg(const char *name, RtData def, RtNat32 id) {
    return own(KIND_USER, RI_TYPE_COLOUR, name, def, id, atLeast(0), between(0, 1));
}

Arg privateUniform(RtType type, RtNat32 id) { return uniform(KIND_PRIVATE_UNIFORM, type, "Unnamed", id); }

Shader shader(RtShaderVersionHeader *identity, RtShaderClass cls, const char *name, const RtBitfield *flags,
              ShadeSlot shade, RtFunc update) {
    Shader s = shaderBase(identity, cls, name, flags);
    s.entries = Entries{shade, shade, nullptr, nullptr, update, nullptr, nullptr, nullptr, nullptr};
    return s;
}

} // namespace

extern "C" {

RtStatus RiShaderDefineBackgroundNone(void) {
    static RtShaderVersionHeader identity;
    Shader s = shader(&identity, RI_SHADER_CLASS_BACKGROUND, "none", FLAT_FLAGS, RiShaderNoOpShade, F(clearUpdate));
    s.globals = CB_GLOBALS;
    s.globalCount = 1;
    return define(s);
}

RtStatus RiShaderDefineBackgroundPlain(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {colourArg("colour", colour(0, 0, 0), 22)};
    Shader s = shader(&identity, RI_SHADER_CLASS_BACKGROUND, "plain", FLAT_FLAGS, plainShade, F(plainUpdate));
    s.args = args;
    s.argCount = 1;
    s.globals = CB_GLOBALS;
    s.globalCount = 1;
    return define(s);
}

RtStatus RiShaderDefineBackgroundGraduated(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {colourArg("top colour", colour(0, 0, 0), 22),
                               colourArg("bottom colour", colour(1, 1, 1), 23)};
    Shader s = shader(&identity, RI_SHADER_CLASS_BACKGROUND, "graduated", VARYING_FLAGS, graduatedShade,
                      F(flagUpdate));
    s.args = args;
    s.argCount = 2;
    s.globals = GRADUATED_GLOBALS;
    s.globalCount = 2;
    return define(s);
}

RtStatus RiShaderDefineBackgroundImage(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_STRING, "file name", text(""), 22),
        own(KIND_USER, RI_TYPE_GENERICPTR, "image", RtData{}, 23),
        own(KIND_INTERNAL, RI_TYPE_INT32, "wrapped x resolution", integer(RI_TYPE_INT32, 0), 7),
        own(KIND_INTERNAL, RI_TYPE_INT32, "wrapped y resolution", integer(RI_TYPE_INT32, 0), 8),
        own(KIND_INTERNAL, RI_TYPE_GENERICPTR, "shader image ptr", pointer(nullptr), 9),
        own(KIND_INTERNAL, RI_TYPE_STRING, "shader image file", text(""), 10),
    };
    static const Arg uniforms[] = {
        privateUniform(RI_TYPE_GENERICPTR, 0), privateUniform(RI_TYPE_GENERICPTR, 1),
        privateUniform(RI_TYPE_NAT32, 2),      privateUniform(RI_TYPE_NAT32, 3),
        privateUniform(RI_TYPE_BOOLEAN, 4),    privateUniform(RI_TYPE_NAT32, 5),
    };
    Shader s = shader(&identity, RI_SHADER_CLASS_BACKGROUND, "image", VARYING_FLAGS, imageShade, F(imageUpdate));
    s.args = args;
    s.argCount = 6;
    s.uniforms = uniforms;
    s.uniformCount = 6;
    s.globals = IMAGE_GLOBALS;
    s.globalCount = 5;
    s.entries.initialise = F(imageInitialise);
    s.entries.free = F(imageFree);
    s.entries.prerender = F(imagePrerender);
    return define(s);
}

RtStatus RiShaderDefineForegroundNone(void) {
    static RtShaderVersionHeader identity;
    return define(
        shader(&identity, RI_SHADER_CLASS_FOREGROUND, "none", FLAT_FLAGS, RiShaderNoOpShade, F(flagUpdate)));
}

RtStatus RiShaderDefineDisplacementNone(void) {
    static RtShaderVersionHeader identity;
    return define(
        shader(&identity, RI_SHADER_CLASS_DISPLACEMENT, "none", FLAT_FLAGS, RiShaderNoOpShade, F(RiShaderNoOp)));
}

} // extern "C"
