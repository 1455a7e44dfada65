// lt_image.cpp - the image transparency shaders: "wrapped mask" (the first
// channel of an image repeated over texture space is the coverage "alpha")
// and "wrapped image" (its colour is the transmitted colour "To"). The image
// is an image object given in "image" or a file named in "file name"; the
// texture of either is shared with every other user of the same image.
#include "quarn/rishadevent.h"
#include "quarn/ritexmisc.h"
#include "quarn/ritexspace2d.h"
#include "quarn/ritexture.h"
#include "quarn/rixform.h"
#include "rishlite/lt_common.h"

namespace {

using namespace sl;
using namespace lt;

const RtBitfield MASK_FLAGS[8] = {1, 1, 3, 0x440023, 0, 0, 0, 0};
const RtBitfield IMAGE_FLAGS[8] = {1, 2, 3, 0x440023, 0, 0, 0, 0};
constexpr RtBitfield GPU_ALPHA_TO_AND_COORDINATES = 0x740;

enum { A_FILE = 0, A_IMAGE, A_SCALE, A_ASPECT, A_SOFTNESS, A_XRES, A_YRES, A_IMAGE_PTR, A_IMAGE_FILE };
enum { U_TEXTURE = 0, U_SOFTNESS, U_SPACE, U_PARAMS, U_DESCRIPTION };

void releaseTexture(RtShaderArgBlock *b) {
    RtData *u = uniformValue(b, U_TEXTURE);
    if (auto *t = static_cast<RtTexture *>(pointerAt(u))) RiTextureDestroy(t);
    setPointer(u, nullptr);
}

// The texture's own image when the GPU can take its pixels as they lie:
// one or three bytes per pixel in packed rows, which is what the texture
// description's data, width and height stand for. Other layouts hand the
// GPU nothing rather than a buffer read past its end.
const RtImage *packedImageOf(const RtTexture *texture) {
    const RtImage *image = texture ? texture->image : nullptr;
    if (!image || !image->data || image->format == 3) return nullptr;
    if (image->bitsPerPixel == 24 && image->rowSize == 3 * image->width) return image;
    if (image->bitsPerPixel == 8 && image->rowSize == image->width) return image;
    return nullptr;
}

void imageUpdate(RtShaderArgBlock *b, bool mask) {
    // 1. Let go of the previous texture and file-name copy.
    releaseTexture(b);
    setText(b, A_IMAGE_FILE, nullptr);

    // 2. The image object wins over the file.
    auto *image = static_cast<RtImage *>(pointerAt(parameter(b, A_IMAGE)));
    const RtData *file = parameter(b, A_FILE);
    const char *name = file && file->type == RI_TYPE_STRING ? file->u.str : nullptr;
    RtTexture *texture = nullptr;
    if (image) {
        texture = RiTextureCreate(image, mask && image->bitsPerPixel == 8 ? 1 : 3);
        setPointer(parameter(b, A_IMAGE_PTR), image);
    } else if (name && *name) {
        texture = RiTextureRead(name, 3);
        setText(b, A_IMAGE_FILE, name);
        setPointer(parameter(b, A_IMAGE_PTR), nullptr);
    } else {
        setPointer(parameter(b, A_IMAGE_PTR), nullptr);
    }
    setPointer(uniformValue(b, U_TEXTURE), texture);

    // 3. The texture's size in texels.
    RtData width{}, height{};
    if (texture) {
        RiTexturePropertyGet(texture, 0, &width);
        RiTexturePropertyGet(texture, 1, &height);
    }
    setInteger(parameter(b, A_XRES), texture ? (RtInt32)width.u.n32 : 0);
    setInteger(parameter(b, A_YRES), texture ? (RtInt32)height.u.n32 : 0);

    // 4. The footprint factor from the softness.
    setReal(uniformValue(b, U_SOFTNESS), softnessFactor(realAt(b, A_SOFTNESS)));

    // 5. The texture space: one repeat covers scale * aspect ratio units of
    // s and scale units of t.
    const double scale = realAt(b, A_SCALE), aspect = realAt(b, A_ASPECT);
    resetRepeatSpace(b, U_SPACE, scale, aspect);

    // 6. The GPU's view of the texture.
    auto *description = static_cast<RtTextureDescription *>(pointerAt(uniformValue(b, U_DESCRIPTION)));
    if (!description) return;
    RtData data{}, word{};
    data.type = RI_TYPE_GENERICPTR;
    word.type = RI_TYPE_NAT32;
    RiTextureDescriptionSetArg(description, 0, &data);
    RiTextureDescriptionSetArg(description, 1, &word);
    RiTextureDescriptionSetArg(description, 2, &word);
    const RtImage *pixels = packedImageOf(texture);
    if (!pixels) return;
    data.u.ptr = pixels->data;
    RiTextureDescriptionSetArg(description, 0, &data);
    word.u.n32 = pixels->width;
    RiTextureDescriptionSetArg(description, 1, &word);
    word.u.n32 = pixels->height;
    RiTextureDescriptionSetArg(description, 2, &word);
    if (mask) {
        RtData format{};
        format.type = RI_TYPE_ENUM;
        format.u.n32 = pixels->bitsPerPixel == 8 ? 3 : 0;
        RiTextureDescriptionSetArg(description, 4, &format);
    }
    if (RtData *p = uniformValue(b, U_PARAMS)) {
        p->type = RI_TYPE_HPOINT;
        p->u.dv[0] = 1 / scale;
        p->u.dv[1] = 1 / (scale * aspect);
    }
}

void maskUpdate(RtShaderArgBlock *b) { imageUpdate(b, true); }
void colourUpdate(RtShaderArgBlock *b) { imageUpdate(b, false); }

void instanceStart(RtShaderArgBlock *b) {
    setPointer(uniformValue(b, U_TEXTURE), nullptr);
    setPointer(uniformValue(b, U_SPACE), nullptr);
    setPointer(uniformValue(b, U_DESCRIPTION), RiTextureDescriptionCreate());
    setFlagWord(b, 7, GPU_ALPHA_TO_AND_COORDINATES);
}

void instanceEnd(RtShaderArgBlock *b) {
    releaseTexture(b);
    setText(b, A_IMAGE_FILE, nullptr);
    releaseSpace(b, U_SPACE);
    RtData *u = uniformValue(b, U_DESCRIPTION);
    if (auto *d = static_cast<RtTextureDescription *>(pointerAt(u))) RiTextureDescriptionDestroy(d, 0);
    setPointer(u, nullptr);
}

// Samples `channels` channels into `out` at the point's (s, t) mapped through
// the texture space; with `filtered`, over the footprint scaled by the
// softness factor. Every global the mapping changes comes back afterwards.
void sample(RtShadingGlobals *g, RtShaderArgBlock *b, RtInt32 channels, double *out, bool filtered) {
    auto *space = static_cast<RtTextureSpace2D *>(pointerAt(uniformValue(b, U_SPACE)));
    auto *texture = static_cast<RtTexture *>(pointerAt(uniformValue(b, U_TEXTURE)));
    sampleThroughSpace(
        g, space, filtered, privateReal(b, U_SOFTNESS), [&] { RiTextureSamplePoint(out, channels, texture); },
        [&] { RiTextureSampleArea(out, channels, texture); });
}

void maskSample(RtShadingGlobals *g, RtShaderArgBlock *b, bool filtered) {
    double value[3] = {0, 0, 0};
    sample(g, b, 1, value, filtered);
    g->alpha = value[0];
}

RtStatus maskPoint(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (g) maskSample(g, b, false);
    return 0;
}
RtStatus maskFiltered(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (g) maskSample(g, b, true);
    return 0;
}
RtStatus imagePoint(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (g) sample(g, b, 3, g->To, false);
    return 0;
}
RtStatus imageFiltered(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (g) sample(g, b, 3, g->To, true);
    return 0;
}

const char MASK_GPU[] = "   float2 st_Coords;  st_Coords.x = Params.y*TexCoords.x;  st_Coords.y = Params.x*TexCoords.y;  "
                        "Alpha = tex2D(TextureMap, st_Coords).r;";
// The transmitted colour is the texture's colour, as on the CPU.
const char IMAGE_GPU[] = "   float2 st_Coords;  st_Coords.x = Params.y*TexCoords.x;  st_Coords.y = Params.x*TexCoords.y;  "
                         "To = tex2D(Filter, st_Coords).rgb;  Alpha = min(To.r, min(To.g, To.b));";

RtStatus defineImageShader(RtShaderVersionHeader *identity, const char *name, bool mask) {
    static const char *const maskGlobals[] = {"s", "t", "dPds", "dPdt", "alpha", "ds", "dt"};
    static const char *const imageGlobals[] = {"To", "s", "t", "dPds", "dPdt", "ds", "dt"};
    const Arg args[] = {
        copy(10057, text(""), 22, V71),
        built(RiShaderArgFromDictionaryImageV71),
        built(RiShaderArgFromDictionaryScaleV71),
        built(RiShaderArgFromDictionaryAspectRatioV71),
        own(KIND_USER, RI_TYPE_FLOAT, "softness", real(1), 28, atLeast(0)),
        built(RiShaderArgWrappedXResolutionCreate),
        built(RiShaderArgWrappedYResolutionCreate),
        built(RiShaderArgShaderImagePtrCreate),
        own(KIND_INTERNAL, RI_TYPE_STRING, "shader image file", text(""), 10),
        own(KIND_USER, RI_TYPE_STRING, "file name", text(""), 24),
        built(mask ? RiShaderArgImage25FlaggedCreate : RiShaderArgImage25Create),
    };
    static const History histories[] = {{2, {0, 9}}, {2, {1, 10}}};
    const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 2),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params", 3),
        mask ? built(RiShaderUniformTextureMapCreate)
             : uniform(KIND_GPU_TEXTURE_UNIFORM, RI_TYPE_GENERICPTR, "Filter", 4),
    };
    Shader s{};
    s.identity = identity;
    s.shaderClass = RI_SHADER_CLASS_TRANSPARENCY;
    s.name = name;
    s.args = args;
    s.argCount = 11;
    s.histories = histories;
    s.historyCount = 2;
    s.uniforms = uniforms;
    s.uniformCount = 5;
    s.globals = mask ? maskGlobals : imageGlobals;
    s.globalCount = 7;
    s.defaultFlags = mask ? MASK_FLAGS : IMAGE_FLAGS;
    s.entries = mask ? Entries{maskPoint, maskFiltered, nullptr, nullptr, LT_F(maskUpdate),
                               nullptr, nullptr, LT_F(instanceStart), LT_F(instanceEnd)}
                     : Entries{imagePoint, imageFiltered, nullptr, nullptr, LT_F(colourUpdate),
                               nullptr, nullptr, LT_F(instanceStart), LT_F(instanceEnd)};
    s.shadeSlots = true;
    s.gpuBody = mask ? MASK_GPU : IMAGE_GPU;
    return define(s);
}

} // namespace

extern "C" {

RtStatus RiShaderDefineTransparencyWrappedImage(void) {
    static RtShaderVersionHeader identity;
    return defineImageShader(&identity, "wrapped image", false);
}

RtStatus RiShaderDefineTransparencyWrappedMask(void) {
    static RtShaderVersionHeader identity;
    return defineImageShader(&identity, "wrapped mask", true);
}

} // extern "C"
