// sl_colour.cpp - the core colour shaders (class 0x50001): "plain" (one
// colour), "wrapped image" (an image repeated over the texture coordinates)
// and "wrapped filtered image" (the same tinted by a filter colour). The
// image shaders find their image as an image object or a file, share its
// texture with every other user of the same image, and map (s, t) through a
// texture space of their own that scales one repeat of the image.
#include "quarn/rishslte.h"
#include "quarn/ritexmisc.h"
#include "quarn/ritexspace2d.h"
#include "quarn/ritexture.h"
#include "quarn/rixform.h"
#include "rishslte/slpattern.h"

namespace {

using namespace sl;

#define F(f) ((RtFunc)(f))

constexpr RtVersion VERSION_IMAGE_ARGS = 0x07010300u; // the image shaders' forms of dictionary arguments
constexpr RtBitfield GLOBAL_CO = 0x20;
constexpr RtBitfield GLOBALS_WRAPPED_IMAGE = 0x620; // Co and the texture coordinates

const RtBitfield PLAIN_FLAGS[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
const RtBitfield IMAGE_FLAGS[8] = {1, 0, 3, 0x440023, 0, 0, 0, 0};
const char *const IMAGE_GLOBALS[] = {"Co", "s", "t", "dPds", "dPdt", "ds", "dt"};

// Positions of the arguments the image entries read; "wrapped image" and
// "wrapped filtered image" order them differently.
struct Layout {
    RtNat32 fileName, image, scale, aspect, softness, xResolution, yResolution, imagePtr, imageFile;
    RtNat32 maxS, maxT, filter; // "wrapped filtered image" only
};
constexpr Layout WRAPPED = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0};
constexpr Layout FILTERED = {0, 4, 2, 3, 5, 8, 9, 10, 11, 6, 7, 1};

// Uniform positions of the image shaders.
constexpr RtNat32 U_TEXTURE = 0, U_SOFTNESS = 1, U_SPACE = 2, U_PARAMS = 3, U_DESCRIPTION = 4;

void *pointerAt(RtData *d) { return d ? d->u.ptr : nullptr; }

void setPointer(RtData *d, void *p) {
    if (!d) return;
    d->type = RI_TYPE_GENERICPTR;
    d->u.ptr = p;
}

void setReal(RtData *d, double v) {
    if (!d) return;
    d->type = RI_TYPE_FLOAT;
    d->u.d = v;
}

void setInteger(RtData *d, RtInt32 v) {
    if (!d) return;
    d->type = RI_TYPE_INT32;
    d->u.i32 = v;
}

void releaseTexture(RtShaderArgBlock *b) {
    RtData *u = uniformValue(b, U_TEXTURE);
    if (RtTexture *t = static_cast<RtTexture *>(pointerAt(u))) RiTextureDestroy(t);
    setPointer(u, nullptr);
}

// Steps 1 to 5 of both image updates: the texture, the derived facts, the
// softness factor and the texture space. Answers the reset's status.
RtStatus imageUpdate(RtShaderArgBlock *b, const Layout &l) {
    // 1. Let go of the previous texture and file name.
    releaseTexture(b);
    setText(b, l.imageFile, nullptr);

    // 2. The image object wins over the file.
    RtImage *image = static_cast<RtImage *>(pointerAt(parameter(b, l.image)));
    const RtData *file = parameter(b, l.fileName);
    const char *name = file && file->type == RI_TYPE_STRING ? file->u.str : nullptr;
    RtTexture *texture = nullptr;
    if (image) {
        texture = RiTextureCreate(image, 3);
    } else if (name && *name) {
        texture = RiTextureRead(name, 3);
        setText(b, l.imageFile, name);
    }
    setPointer(uniformValue(b, U_TEXTURE), texture);
    setPointer(parameter(b, l.imagePtr), image);

    // 3. The image size in texels.
    RtData width{}, height{};
    if (texture) {
        RiTexturePropertyGet(texture, 0, &width);
        RiTexturePropertyGet(texture, 1, &height);
    }
    setInteger(parameter(b, l.xResolution), texture ? (RtInt32)width.u.n32 : 0);
    setInteger(parameter(b, l.yResolution), texture ? (RtInt32)height.u.n32 : 0);

    // 4. The softness factor.
    setReal(uniformValue(b, U_SOFTNESS), softnessFactor(realAt(b, l.softness)));

    // 5. The texture space: one repeat covers scale * aspect ratio units of
    // s and scale units of t.
    return resetRepeatSpace(b, U_SPACE, realAt(b, l.scale), realAt(b, l.aspect));
}

void imageFree(RtShaderArgBlock *b, const Layout &l) {
    releaseTexture(b);
    setText(b, l.imageFile, nullptr);
    releaseSpace(b, U_SPACE);
}

void filterColour(RtShadingGlobals *g, RtShaderArgBlock *b) {
    const RtData *f = parameter(b, FILTERED.filter);
    for (int c = 0; c < 3; ++c) g->Co[c] *= f ? f->u.dv[c] : 0;
}

// The lookup through the texture space: a point sample, or with `filtered`
// one over the footprint widened by the softness factor.
void lookup(RtShadingGlobals *g, RtShaderArgBlock *b, bool filtered) {
    auto *space = static_cast<RtTextureSpace2D *>(pointerAt(uniformValue(b, U_SPACE)));
    auto *texture = static_cast<RtTexture *>(pointerAt(uniformValue(b, U_TEXTURE)));
    const RtData *u = uniformValue(b, U_SOFTNESS);
    const double factor = u ? u->u.d : 0;
    sampleThroughSpace(
        g, space, filtered, factor, [&] { RiTextureSamplePoint(g->Co, 3, texture); },
        [&] { RiTextureSampleArea(g->Co, 3, texture); });
}

void shadePoint(RtShadingGlobals *g, RtShaderArgBlock *b) { lookup(g, b, false); }
void shadeFiltered(RtShadingGlobals *g, RtShaderArgBlock *b) { lookup(g, b, true); }

RtStatus wrappedShadePoint(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) { shadePoint(g, b); return 0; }
RtStatus wrappedShadeFiltered(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) { shadeFiltered(g, b); return 0; }
void wrappedInitialise(RtShaderArgBlock *b) {
    setPointer(uniformValue(b, U_TEXTURE), nullptr);
    setPointer(uniformValue(b, U_SPACE), nullptr);
    setPointer(uniformValue(b, U_DESCRIPTION), RiTextureDescriptionCreate());
    if (RtBitfield *w = flagWord(b, 7)) *w = GLOBALS_WRAPPED_IMAGE;
}
void wrappedFree(RtShaderArgBlock *b) {
    imageFree(b, WRAPPED);
    RtData *u = uniformValue(b, U_DESCRIPTION);
    if (auto *d = static_cast<RtTextureDescription *>(pointerAt(u))) RiTextureDescriptionDestroy(d, 0);
    setPointer(u, nullptr);
}

RtStatus filteredShadePoint(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    shadePoint(g, b);
    filterColour(g, b);
    return 0;
}
RtStatus filteredShadeFiltered(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    shadeFiltered(g, b);
    filterColour(g, b);
    return 0;
}
RtStatus filteredUpdate(RtShaderArgBlock *b) {
    const RtStatus st = imageUpdate(b, FILTERED);
    setReal(parameter(b, FILTERED.maxS), realAt(b, FILTERED.aspect));
    setReal(parameter(b, FILTERED.maxT), 1.0);
    return st;
}
void filteredInitialise(RtShaderArgBlock *b) {
    setPointer(uniformValue(b, U_TEXTURE), nullptr);
    setPointer(uniformValue(b, U_SPACE), nullptr);
}
void filteredFree(RtShaderArgBlock *b) { imageFree(b, FILTERED); }

// The texture's own copy of its image, when the GPU can take its pixels as
// they lie: three bytes per pixel in packed rows, which is what the texture
// description's data, width and height stand for. Other layouts (8-bit or
// 32-bit pixels, padded rows, float pixels) hand the GPU nothing rather than
// a buffer read past its end.
const RtImage *packedImageOf(const RtTexture *texture) {
    const RtImage *image = texture ? texture->image : nullptr;
    if (!image || !image->data || image->format == 3 || image->bitsPerPixel != 24 ||
        image->rowSize != 3 * image->width)
        return nullptr;
    return image;
}

void plainUpdate(RtShaderArgBlock *b) {
    const RtData *c = parameter(b, 0);
    if (RtData *u = uniformValue(b, 0); u && c) {
        u->type = RI_TYPE_COLOUR;
        for (int i = 0; i < 3; ++i) u->u.dv[i] = c->u.dv[i];
    }
    if (RtBitfield *w = flagWord(b, 7)) *w |= GLOBAL_CO;
}

RtStatus plainShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const RtData *c = parameter(b, 0);
    for (int i = 0; i < 3; ++i) g->Co[i] = c ? c->u.dv[i] : 0;
    return 0;
}

Arg internalArg(RtType type, const char *name, RtData def, RtNat32 id) {
    return own(KIND_INTERNAL, type, name, def, id);
}

} // namespace

extern "C" {

RtStatus RiShaderImageMapUpdate(RtShaderArgBlock *b) {
    const RtStatus st = imageUpdate(b, WRAPPED);
    auto *description = static_cast<RtTextureDescription *>(pointerAt(uniformValue(b, U_DESCRIPTION)));
    if (!description) return st;
    RtData data{}, word{};
    data.type = RI_TYPE_GENERICPTR;
    word.type = RI_TYPE_NAT32;
    RiTextureDescriptionSetArg(description, 0, &data);
    RiTextureDescriptionSetArg(description, 1, &word);
    RiTextureDescriptionSetArg(description, 2, &word);
    const RtImage *image = packedImageOf(static_cast<RtTexture *>(pointerAt(uniformValue(b, U_TEXTURE))));
    if (!image) return st;
    data.u.ptr = image->data;
    RiTextureDescriptionSetArg(description, 0, &data);
    word.u.n32 = image->width;
    RiTextureDescriptionSetArg(description, 1, &word);
    word.u.n32 = image->height;
    RiTextureDescriptionSetArg(description, 2, &word);
    const double scale = realAt(b, WRAPPED.scale), aspect = realAt(b, WRAPPED.aspect);
    if (RtData *p = uniformValue(b, U_PARAMS)) {
        p->type = RI_TYPE_HPOINT;
        p->u.dv[0] = 1 / scale;
        p->u.dv[1] = 1 / (scale * aspect);
    }
    return st;
}

RtStatus RiShaderDefineColourPlain(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_COLOUR, "colour", colour(1, 1, 1), 22, atLeast(0), between(0, 1)),
    };
    static const Arg uniforms[] = {uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "Colour", 0)};
    static const char *const globals[] = {"Co"};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_COLOUR;
    s.name = "plain";
    s.args = args;
    s.argCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 1;
    s.globals = globals;
    s.globalCount = 1;
    s.defaultFlags = PLAIN_FLAGS;
    s.entries = Entries{plainShade, plainShade, nullptr, nullptr, F(plainUpdate),
                        nullptr,       nullptr,       nullptr, nullptr};
    s.shadeSlots = true;
    s.gpuBody = "    Co = Colour;";
    return define(s);
}

RtStatus RiShaderDefineColourWrappedImage(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        copy(10057, text(""), 22, VERSION_IMAGE_ARGS),
        take(10062, VERSION_IMAGE_ARGS),
        take(10001, VERSION_IMAGE_ARGS),
        take(10071, VERSION_IMAGE_ARGS),
        own(KIND_USER, RI_TYPE_FLOAT, "softness", real(1), 28, atLeast(0)),
        internalArg(RI_TYPE_INT32, "wrapped x resolution", integer(RI_TYPE_INT32, 0), 7),
        internalArg(RI_TYPE_INT32, "wrapped y resolution", integer(RI_TYPE_INT32, 0), 8),
        internalArg(RI_TYPE_GENERICPTR, "shader image ptr", pointer(nullptr), 9),
        internalArg(RI_TYPE_STRING, "shader image file", text(""), 10),
        own(KIND_USER, RI_TYPE_STRING, "file name", text(""), 24),
        own(KIND_USER, RI_TYPE_GENERICPTR, "image", RtData{}, 25),
    };
    static const History histories[] = {{2, {0, 9}}, {2, {1, 10}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 2),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params", 3),
        uniform(KIND_GPU_TEXTURE_UNIFORM, RI_TYPE_GENERICPTR, "TextureMap", 4),
    };
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_COLOUR;
    s.name = "wrapped image";
    s.args = args;
    s.argCount = 11;
    s.histories = histories;
    s.historyCount = 2;
    s.uniforms = uniforms;
    s.uniformCount = 5;
    s.globals = IMAGE_GLOBALS;
    s.globalCount = 7;
    s.defaultFlags = IMAGE_FLAGS;
    s.entries = Entries{wrappedShadePoint, wrappedShadeFiltered, nullptr, nullptr, F(RiShaderImageMapUpdate),
                        nullptr, nullptr, F(wrappedInitialise), F(wrappedFree)};
    s.shadeSlots = true;
    s.gpuBody = "   float2 st_Coords;  st_Coords.x = Params.y*TexCoords.x;  st_Coords.y = Params.x*TexCoords.y;  Co = "
                "tex2D(TextureMap, st_Coords).rgb;";
    return define(s);
}

RtStatus RiShaderDefineColourWrappedFilteredImage(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        copy(10057, text(""), 22, VERSION_IMAGE_ARGS),
        own(KIND_USER, RI_TYPE_COLOUR, "filter colour", colour(1, 1, 1), 24, atLeast(0), between(0, 1)),
        take(10001, VERSION_IMAGE_ARGS),
        take(10071, VERSION_IMAGE_ARGS),
        take(10062, VERSION_IMAGE_ARGS),
        own(KIND_USER, RI_TYPE_FLOAT, "softness", real(1), 29, atLeast(0)),
        internalArg(RI_TYPE_FLOAT, "texture map max s", real(0), 3),
        internalArg(RI_TYPE_FLOAT, "texture map max t", real(0), 4),
        internalArg(RI_TYPE_INT32, "wrapped x resolution", integer(RI_TYPE_INT32, 0), 7),
        internalArg(RI_TYPE_INT32, "wrapped y resolution", integer(RI_TYPE_INT32, 0), 8),
        internalArg(RI_TYPE_GENERICPTR, "shader image ptr", pointer(nullptr), 9),
        internalArg(RI_TYPE_STRING, "shader image file", text(""), 10),
        own(KIND_USER, RI_TYPE_STRING, "file name", text(""), 23),
        own(KIND_USER, RI_TYPE_GENERICPTR, "image", RtData{}, 28),
    };
    static const History histories[] = {{2, {0, 12}}, {2, {4, 13}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 2),
    };
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_COLOUR;
    s.name = "wrapped filtered image";
    s.args = args;
    s.argCount = 14;
    s.histories = histories;
    s.historyCount = 2;
    s.uniforms = uniforms;
    s.uniformCount = 3;
    s.globals = IMAGE_GLOBALS;
    s.globalCount = 7;
    s.defaultFlags = IMAGE_FLAGS;
    s.entries = Entries{filteredShadePoint, filteredShadeFiltered, nullptr,
                        nullptr,               F(filteredUpdate),        nullptr,
                        nullptr,               F(filteredInitialise),    F(filteredFree)};
    s.shadeSlots = true;
    return define(s);
}

} // extern "C"
