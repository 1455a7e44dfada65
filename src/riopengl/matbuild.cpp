// matbuild.cpp - the fixed-function material build: the colour shader
// becomes a uniform colour, a baked texture or a per-point colour; the
// reflectance shader becomes OpenGL lighting colours and a shininess; the
// transparency shader becomes an opacity, a baked transparency texture or a
// per-point transparency. Its one pass sets lighting colours, the texture,
// blending, alpha test or polygon stipple for each primitive drawn.
#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishadesetup.h"
#include "quarn/risystem.h"
#include "riopengl/glmaterial.h"
#include "riopengl/glstate.h"
#include "riopengl/gldraw.h"

using namespace glren;

namespace {

constexpr RtControlId SHADING_ANTIALIAS = 0x5001Cu;

// These values have to agree with what RiOpenGLReflectanceKindFromName returns; another value
// takes the general branch, which tries each argument in turn.
enum Kind { PLASTIC = 0, MATTE = 1, CONSTANT = 2, BRIGHTNESS = 3, PHONG = 4, METAL = 5, GLASS = 6 };

// A numeric argument of a shader; false when the shader has none.
bool number(RtShader *shader, const char *name, double *out) {
    RtData d{};
    if (!shaderArg(shader, name, &d)) return false;
    // Each type lies in its own member of the union, so the value has to be read by the type
    // reported. Types not listed are read as a double.
    switch (d.type) {
    case RI_TYPE_INT32: *out = d.u.i32; break;
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM:
    case RI_TYPE_BOOLEAN: *out = d.u.n32; break;
    case RI_TYPE_SINGLE: *out = d.u.f32; break;
    default: *out = d.u.d; break;
    }
    return true;
}

// number leaves v alone when the argument is missing, so the fallback comes back unchanged.
double numberOr(RtShader *shader, const char *name, double fallback) {
    double v = fallback;
    number(shader, name, &v);
    return v;
}

bool colourArg(RtShader *shader, const char *name, double out[3]) {
    RtData d{};
    if (!shaderArg(shader, name, &d)) return false;
    for (int i = 0; i < 3; ++i) out[i] = d.u.dv[i];
    return true;
}

void transmission(RtOpenGLMaterial *m, double t) {
    // Written this way round, the test also turns away a value that is not a number.
    if (!(t > 0)) return;
    // The cap keeps at least a quarter of the opacity: a transmission of 0.9 is treated as 0.75
    // and gives an alpha of 0.25. The alpha goes into both the lit and the flat colour, so it
    // holds with lighting off as well.
    if (t > 0.75) t = 0.75;
    m->diffuse[3] = (float)(1.0 - t);
    m->flatColour[3] = (float)(1.0 - t);
    m->flags |= RI_OPENGL_MATERIAL_TRANSPARENT;
}

RtStatus flagWord(RtShader *shader, RtNat32 index, RtBitfield *out) {
    *out = 0;
    return shader ? RiShaderGetFlags(shader, index, out) : REFUSED;
}

// Bakes the colour shader's copy into the colour source (wrappable colour).
bool bakeColour(RtShader *colour, RtShader *copy, RtShader *transparency, RtOpenGLTextureLayer *layer,
                RtOpenGLLayerSource *source) {
    double c = 0;
    if (number(colour, "scale", &c)) {
        RiOpenGLTextureLayerScale(layer, colour, transparency);
        const double v = layer->colourScale;
        // The scales count as equal within a thousandth of their summed size plus one. For v = 2
        // and c = 2.004 the limit is 0.005004, so the copy gets 1.0; for c = 2.1 it gets v. Only
        // the copy is changed, never the material's own shader.
        setRealArg(copy, "scale", std::fabs(v - c) >= 0.001 * (std::fabs(v) + std::fabs(c) + 1) ? v : 1.0);
    }
    RtOpenGLTextureMapRange range{};
    // The range is measured on the copy after its scale was set, because that scale affects the
    // area to be baked.
    RiOpenGLTextureMapRange(copy, &range);
    RtImage *image = nullptr;
    const RtStatus r = RiShaderCreateWrappedImage(copy, range.minS, range.maxS, range.minT, range.maxT,
                                                  (RtInt32)range.flag, (RtInt32)range.width,
                                                  (RtInt32)range.height, &image);
    if (r != 0 || !image) {
        if (image) RiImageDestroy(image);
        return false;
    }
    // The image now belongs to the source, and RiOpenGLMaterialBuildFixed destroys it after the
    // texture is made.
    source->image = image;
    layer->sScale = range.sScale;
    layer->tScale = range.tScale;
    layer->sOffset = range.sOffset;
    layer->tOffset = range.tOffset;
    return true;
}

RtNat32 fixedPassCount(RtOpenGLMaterial *) { return 1; }

RtStatus fixedBeginPass(RtOpenGLMaterial *m, RtNat32, RtTransform *x, RtShader *space);
// Undoes what the pass may have left behind: the texture, the colour tracking and its mode. The
// next primitive may use another material and would otherwise inherit them.
RtStatus fixedEndPass(RtOpenGLMaterial *, RtNat32) {
    RiOpenGLSetTexture2D(0);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    RiOpenGLSetColourMaterial(0);
    return 0;
}

// Sets the GL state for drawing one primitive with this material. Blending and stipple come first,
// then the texture, then the lighting colours, which depend on whether a texture has already set
// them, and last the render context that the drawing procedures use.
RtStatus fixedBeginPass(RtOpenGLMaterial *m, RtNat32, RtTransform *x, RtShader *space) {
    State *s = state();
    if (!s || !m) return REFUSED;
    const RtEnum q = s->colourQuality, a = s->transparency;
    const bool transparent = (m->flags & RI_OPENGL_MATERIAL_TRANSPARENT) != 0;
    const bool textured = (m->flags & RI_OPENGL_MATERIAL_TEXTURED) != 0;
    const bool perPoint = (m->flags & RI_OPENGL_MATERIAL_TRANSPARENCY_PER_POINT) != 0;
    const bool lighting = s->lighting != 0;
    // 1. Blend, alpha test and stipple.
    bool blend = false, alpha = false, stipple = false;
    // These colour qualities, and transparency quality 0, draw without transparency, so blend,
    // alpha test and stipple all stay off.
    if (q == 0 || q == 1 || q == 4 || a == 0) {
    } else if (a == 1 || a == 4) {
        // Transparency without blending: a texture carries its own alpha and is cut out by the
        // alpha test, while a uniform opacity has one value for the whole surface and becomes a
        // stipple pattern.
        if (textured && transparent) alpha = true;
        else if (perPoint) alpha = q == 3 || q == 5;
        else if (transparent) stipple = true;
    } else {
        if (transparent) blend = true;
        else if (perPoint && (q == 3 || q == 5)) blend = true;
    }
    // The pattern has to match this material's opacity, so it is loaded for each pass that
    // stipples. An opacity of 0.5 selects pattern 8, which sets half of the pixels.
    if (stipple) glPolygonStipple(RiOpenGLStipplePattern(RiOpenGLStippleIndex(m->diffuse[3])));
    // All three switches are set on each pass, off as well as on, so nothing carries over from the
    // material drawn before.
    RiOpenGLSetPolygonStipple(stipple ? 1 : 0);
    RiOpenGLSetBlend(blend ? 1 : 0);
    RiOpenGLSetAlphaTest(alpha ? 1 : 0);
    // 2. The colour a texture is modulated with: with lighting the diffuse
    // factor, and for the ambient light the ambient factor, so that a texel
    // t is lit as (ambient factor x ambient + diffuse factor x diffuse) x t,
    // as an untextured material is with its average colour in place of t.
    float v[4] = {1, 1, 1, 1}, va[4] = {0, 0, 0, 1};
    if (lighting) {
        v[0] = v[1] = v[2] = (float)m->diffuseFactor;
        va[0] = va[1] = va[2] = (float)m->ambientFactor;
    }
    // 3. Texture.
    const bool layerTexture = m->layers && m->layers->texture;
    bool colourSet = false;
    // With passLighting set, neither branch touches the texture state; it is left to the caller of
    // those passes.
    if (s->textures && !s->passLighting) {
        if (layerTexture) {
            glBindTexture(GL_TEXTURE_2D, m->layers->texture);
            RiOpenGLSetTexture2D(1);
            // An unlit material shows the texel itself; otherwise the texel is multiplied by the
            // colour set below.
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, m->unlit ? GL_REPLACE : GL_MODULATE);
            if (transparent) v[3] = m->diffuse[3];
            if (lighting) {
                glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, va);
                glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, v);
            } else {
                glColor3fv(v);
            }
            // Tells step 4 that the ambient and diffuse colours are already in place and must not
            // be replaced by the average colour.
            colourSet = true;
        } else {
            RiOpenGLSetTexture2D(0);
        }
    } else if (!s->textures && !s->passLighting) {
        RiOpenGLSetTexture2D(0);
    }
    // 4. Lighting colours.
    if (lighting) {
        if (!colourSet) {
            // In the lighting-only passes of the shadow plan a textured
            // material is lit with the factors alone: the final pass
            // multiplies the sum by the texture.
            const float *diffuse = m->diffuse, *ambient = m->ambient;
            if (s->passLighting && layerTexture && s->textures) diffuse = v, ambient = va;
            // With transparency off the surface is drawn opaque, so it needs the diffuse colour
            // from before the division by the opacity; the divided one would be too bright.
            if (!(s->passLighting && layerTexture) && a == 0 && transparent) diffuse = m->unscaledDiffuse;
            glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
            glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
        }
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m->specular);
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, m->emission);
        RiOpenGLSetShininess(m->shininess);
    } else if (!colourSet) {
        glColor4fv(m->flatColour);
    }
    // 5. to 8. The render context.
    s->currentMaterial = m;
    RtOpenGLProcRenContext *rc = s->procContext;
    RtStatus r = 0;
    if (rc) rc->material = m;
    r |= RiOpenGLTextureSpaceSet(rc, space, m->textureSpace, m->layers, x, rc ? rc->dataFlags : 0);
    if (rc) r |= RiOpenGLProcRenContextReset(rc);
    if (rc && (rc->passFlags & 0x06)) {
        // The mode is chosen before tracking is switched on, because GL starts copying the current
        // colour as soon as it is enabled. An unlit material shows its colour through emission, so
        // that is what the vertex colours have to drive.
        glColorMaterial(GL_FRONT_AND_BACK, m->unlit ? GL_EMISSION : GL_AMBIENT_AND_DIFFUSE);
        RiOpenGLSetColourMaterial(1);
    }
    return r;
}

// The stipple patterns, made once: pattern n sets a pixel where the ordered
// dither threshold of its place in the 4 x 4 cell is at most n.
struct Patterns {
    unsigned char bytes[17][128];
    Patterns() {
        // The 16 thresholds are the numbers 1 to 16, each used once, so pattern n sets exactly n
        // pixels of a cell: none for 0, all for 16. Neighbouring thresholds lie far apart, which
        // spreads the pixels evenly.
        static const int T[4][4] = {{1, 9, 3, 11}, {13, 5, 15, 7}, {4, 12, 2, 10}, {16, 8, 14, 6}};
        std::memset(bytes, 0, sizeof bytes);
        for (int n = 0; n <= 16; ++n)
            for (int r = 0; r < 32; ++r)
                for (int x = 0; x < 32; ++x)
                    if (T[r % 4][x % 4] <= n) bytes[n][r * 4 + x / 8] |= (unsigned char)(0x80 >> (x % 8));
    }
};

} // namespace

// Caps each channel at 1 separately and has no lower bound. Only three components are written, so
// an alpha set earlier stays. With f = 2, (0.3, 0.6, 0.1) becomes (0.6, 1, 0.2).
void glren::scaleClamped(float *c, const double v[3], double f) {
    for (int i = 0; i < 3; ++i) {
        const double p = v[i] * f;
        c[i] = (float)(p > 1.0 ? 1.0 : p);
    }
}

// Two values are kept: GL accepts an exponent up to 128 at most, while the software lighting uses
// the unclamped one. A value of 200 is sent to GL as 128 and evaluated in software as 200.
void glren::setShininess(RtOpenGLMaterial *m, double value) {
    m->unclampedShininess = value;
    m->shininess = (float)(value > 128.0 ? 128.0 : value < 1.0 ? 1.0 : value);
}

// The exponent is the inverse of the roughness: 0.05 gives 20. A roughness of zero would divide by
// zero and gets GL's highest exponent instead.
void glren::shininessFromRoughness(RtOpenGLMaterial *m, double r) { setShininess(m, r == 0.0 ? 128.0 : 1.0 / r); }

void glren::setRealArg(RtShader *shader, const char *name, double v) {
    RtData d{};
    // The argument is read first only to learn its type. A double stays a double and anything else
    // is written as a float; both carry the value in the same member, the one number reads by
    // default.
    RiShaderGetArg(shader, name, &d);
    if (d.type != RI_TYPE_DOUBLE) d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    RiShaderSetArg(shader, name, &d);
}

extern "C" {

// Counts down from 16 in steps of 1/16 until the step is no longer above the opacity, which rounds
// down: 0.7 gives 11, since 11/16 = 0.6875. The steps are exact in binary, so no error builds up.
RtNat32 RiOpenGLStippleIndex(RtDouble opacity) {
    if (opacity >= 1.0) return 16;
    double v = 1.0;
    RtNat32 n = 16;
    while (n > 0 && v > opacity) {
        v -= 0.0625;
        --n;
    }
    return n;
}

const unsigned char *RiOpenGLStipplePattern(RtNat32 index) {
    // Built at the first call and shared from then on. The index is capped, so a number above 16
    // gives the full pattern.
    static const Patterns patterns;
    return patterns.bytes[index > 16 ? 16 : index];
}

// Translates the reflectance shader into GL colours, using the average colour as the surface
// colour. That colour has to be known before the call, and the transparency has to come after it,
// because it rescales the diffuse colour set here.
RtStatus RiOpenGLMaterialSetReflectance(RtShader *r, RtOpenGLMaterial *m) {
    if (!m) return 0;
    // The known prototypes are read by their own argument names; another shader goes to the
    // default branch.
    const RtInt32 kind = RiOpenGLReflectanceKindFromName(shaderPrototypeName(r));
    const double *avg = m->averageColour;
    double f = 0;
    switch (kind) {
    case PLASTIC:
    case PHONG: {
        m->ambientFactor = numberOr(r, "ambient factor", 0);
        m->diffuseFactor = numberOr(r, "diffuse factor", 0);
        m->specularFactor = numberOr(r, "specular factor", 0);
        scaleClamped(m->ambient, avg, m->ambientFactor);
        scaleClamped(m->diffuse, avg, m->diffuseFactor);
        double sc[3] = {0, 0, 0};
        // A shader without this argument keeps the black set above, and so has no highlight.
        colourArg(r, "specular colour", sc);
        scaleClamped(m->specular, sc, m->specularFactor);
        // The two kinds differ only here: one gives a roughness that is inverted, the other the
        // exponent itself.
        if (kind == PLASTIC) shininessFromRoughness(m, numberOr(r, "roughness", 0));
        else setShininess(m, numberOr(r, "exponent", 0));
        break;
    }
    case MATTE:
        // The factors are kept as well: a texture is modulated with the
        // diffuse factor, and lighting in software reads both.
        m->ambientFactor = numberOr(r, "ambient factor", 0);
        m->diffuseFactor = numberOr(r, "diffuse factor", 0);
        scaleClamped(m->ambient, avg, m->ambientFactor);
        scaleClamped(m->diffuse, avg, m->diffuseFactor);
        break;
    case CONSTANT:
        // The colour goes into the emission, which GL adds without regard to any light. The unlit
        // mark makes a texture replace the colour and makes vertex colours drive the emission.
        for (int i = 0; i < 3; ++i) m->emission[i] = (float)avg[i];
        m->unlit = 1;
        break;
    case BRIGHTNESS: {
        const double b = numberOr(r, "brightness", 0);
        // The brightness stands in for the surface colour, so the average colour has no part in
        // the result.
        m->diffuse[0] = m->diffuse[1] = m->diffuse[2] = (float)b;
        m->diffuseFactor = b;
        break;
    }
    case METAL:
        m->ambientFactor = numberOr(r, "ambient factor", 0);
        m->specularFactor = numberOr(r, "specular factor", 0);
        scaleClamped(m->ambient, avg, m->ambientFactor);
        // The highlight takes the surface colour and not a specular colour of its own, as it does
        // on metal.
        scaleClamped(m->specular, avg, m->specularFactor);
        shininessFromRoughness(m, numberOr(r, "roughness", 0));
        break;
    case GLASS: {
        // The average is taken again from the material itself, so kernelMaterial has to be set
        // before this runs.
        RiMaterialGetAverageColour(m->kernelMaterial, m->averageColour);
        scaleClamped(m->diffuse, m->averageColour, 0.5);
        const double one[3] = {1, 1, 1};
        m->specularFactor = numberOr(r, "specular factor", 0);
        scaleClamped(m->specular, one, m->specularFactor);
        shininessFromRoughness(m, numberOr(r, "roughness", 0));
        m->diffuseFactor = 0.5;
        // Sets the alpha of the diffuse colour and marks the material transparent. scaleClamped
        // above writes only the first three components, so neither call disturbs the other.
        transmission(m, numberOr(r, "transmission factor", 0));
        break;
    }
    default: {
        double c[3] = {avg[0], avg[1], avg[2]};
        scaleClamped(m->ambient, c, 1.0);
        // Each colour is first set as if the factor were 1 and replaced only when the argument
        // exists, so a shader with few arguments still gets usable colours.
        if (number(r, "ambient factor", &f)) m->ambientFactor = f, scaleClamped(m->ambient, c, f);
        scaleClamped(m->diffuse, c, 1.0);
        if (number(r, "diffuse factor", &f)) m->diffuseFactor = f, scaleClamped(m->diffuse, c, f);
        double sc[3] = {avg[0], avg[1], avg[2]};
        colourArg(r, "specular colour", sc);
        scaleClamped(m->specular, sc, 1.0);
        if (number(r, "specular factor", &f)) m->specularFactor = f, scaleClamped(m->specular, sc, f);
        if (number(r, "roughness", &f)) shininessFromRoughness(m, f);
        // Read after the roughness, so the exponent wins for a shader that has both.
        if (number(r, "exponent", &f)) setShininess(m, f);
        if (number(r, "transmission factor", &f)) transmission(m, f);
        if (number(r, "mirror factor", &f))
            for (int i = 0; i < 3; ++i) m->diffuse[i] += (float)f;
        break;
    }
    }
    // A transmitting reflectance makes the material transparent with its
    // diffuse as it is; that diffuse is also the one drawn where
    // transparency is off (transparency quality 0), which would otherwise
    // be the initial black. A uniform transparency sets its own later.
    if (m->flags & RI_OPENGL_MATERIAL_TRANSPARENT) {
        for (int i = 0; i < 3; ++i) m->unscaledDiffuse[i] = m->diffuse[i];
        m->unscaledDiffuse[3] = 1.0f;
    }
    return 0;
}

// Works on a copy of the shader in a temporary material, so the caller's shader keeps its
// arguments. The shader's flags choose the way: one opacity for the whole surface, a baked image,
// or a value for each point.
RtStatus RiOpenGLMaterialSetTransparency(RtShader *t, RtOpenGLMaterial *m, RtOpenGLLayerSource *l) {
    State *s = state();
    if (!t || !m || !l || !s) return 0;
    RtBitfield k = 0, e = 0;
    flagWord(t, 1, &k);
    flagWord(t, 0, &e);
    // No kind of transparency is flagged, so the material stays as the reflectance left it.
    if (k == 0) return 0;
    RtMaterial *p = RiMaterialCreate();
    RtShader *copy = RiShaderCopy(t);
    if (p && copy) RiMaterialSetShader(p, copy);
    RtStatus status = 0;
    if (e == 0) {
        RtShadeContext *context = RiShadeContextCreate();
        if (!context) {
            status = RI_ERR_NO_MEMORY;
        } else {
            RiShadeContextClear(context);
            if (copy) RiShaderReset(copy);
            // These starting values mean no transmitted colour and full opacity, should the
            // evaluation leave them alone.
            double c[3] = {0, 0, 0}, q = 1.0;
            RiShaderEvaluateTransparency(context, p, c, &q);
            RiShadeContextDestroy(context);
            double alpha;
            switch (k) {
            case 1:
            case 3:
                l->rgb[0] = l->rgb[1] = l->rgb[2] = (float)q;
                alpha = q;
                break;
            case 2:
                // Here the result is a transmitted colour, and the opacity is its complement. For
                // (0.2, 0.5, 0.8) the channels become (0.8, 0.5, 0.2), and their mean of 0.5
                // serves as alpha.
                for (int i = 0; i < 3; ++i) l->rgb[i] = (float)(1.0 - c[i]);
                alpha = ((1.0 - c[0]) + (1.0 - c[1]) + (1.0 - c[2])) / 3.0;
                break;
            case 4:
                l->rgb[0] = l->rgb[1] = l->rgb[2] = 0.5f;
                alpha = 0.5;
                break;
            default: alpha = q; break;
            }
            l->opacity = (float)alpha;
            // The diffuse colour is divided by the opacity, so that multiplying by alpha later
            // gives the original back: 0.6 at alpha 0.5 becomes 1.2, and 1.2 x 0.5 is 0.6 again.
            // The limit avoids a division by zero.
            const double scale = alpha >= 1e-6 ? 1.0 / alpha : 1e6;
            // Saved before the scaling below; fixedBeginPass uses it when transparency is switched
            // off.
            for (int i = 0; i < 3; ++i) m->unscaledDiffuse[i] = m->diffuse[i];
            m->unscaledDiffuse[3] = 1.0f;
            for (int i = 0; i < 3; ++i) m->diffuse[i] = (float)(m->diffuse[i] * scale);
            m->diffuse[3] = (float)alpha;
            // A result of full opacity sets no mark, so the surface is drawn without blending or
            // stipple.
            if (alpha < 1.0) {
                l->kind = RI_OPENGL_SOURCE_UNIFORM;
                m->flags |= RI_OPENGL_MATERIAL_TRANSPARENT;
            }
        }
    } else if (e == 1 && copy && p) {
        RiShaderReset(copy);
        RtInt32 w = 0, h = 0, found = 0;
        RiShaderGetWrappedResolution(copy, &w, &h, &found);
        RtNat32 width, height;
        // An image with a known resolution sets the texture size, adjusted to what a texture may
        // have. A procedural pattern has none and gets the largest size allowed.
        if (found && w > 0 && h > 0) {
            if (s->clampImageTextures) {
                width = RiOpenGLTextureSizeFit((RtNat32)w, s->maxImageTextureSize);
                height = RiOpenGLTextureSizeFit((RtNat32)h, s->maxImageTextureSize);
            } else {
                width = RiOpenGLTextureExtent((RtNat32)w);
                height = RiOpenGLTextureExtent((RtNat32)h);
            }
        } else {
            width = height = RiOpenGLTextureSizeFit(s->maxTextureSize, s->maxTextureSize);
        }
        double d = 0;
        RtOpenGLTextureLayer *layer = m->layers;
        if (number(t, "scale", &d)) {
            // A positive colour scale means the colour was baked into this layer already, so the
            // transparency has to fit the scale recorded there. Otherwise the layer takes its
            // scale from this shader.
            if (layer && layer->colourScale > 0) {
                const double g = layer->transparencyScale;
                setRealArg(copy, "scale", std::fabs(g - d) >= 0.001 * (std::fabs(g) + std::fabs(d) + 1) ? g : 1.0);
            } else {
                if (layer) {
                    layer->transparencyScale = d;
                    // A scale close to zero has no usable inverse, so the layer keeps the one it
                    // had.
                    if (std::fabs(d) > 0.001) layer->inverseScale = 1.0 / d;
                }
                setRealArg(copy, "scale", 1.0);
            }
        }
        RtImage *image = nullptr, *opacity = nullptr;
        const RtStatus r = RiShaderCreateTransparencyTextureMap(p, (RtInt32)width, (RtInt32)height, 1, &image, &opacity);
        // A coverage gives the opacity image alone, a colour transmission both.
        if (r == 0 && (image || opacity)) {
            RtImage *out = nullptr;
            if (opacity && opacity->data) {
                out = RiImageCreate();
                if (out) {
                    out->width = width;
                    out->height = height;
                    // Three bytes for each pixel, which is what the copy loop below relies on when
                    // it steps by x * 3. Rows start at rowSize, which may be larger than width *
                    // 3.
                    if (RiImageSetBitsPerPixel(out, 24) != 0 || RiImageAllocateData(out) != 0) {
                        RiImageDestroy(out);
                        out = nullptr;
                    } else {
                        // The loops stop at the smaller of both sizes, since the shader may return
                        // an image other than the size asked for.
                        for (RtNat32 y = 0; y < height && y < opacity->height; ++y)
                            for (RtNat32 x = 0; x < width && x < opacity->width; ++x)
                                imagePixel(opacity, x, y, out->data + (size_t)y * out->rowSize + (size_t)x * 3);
                    }
                }
                if (out) l->kind = RI_OPENGL_SOURCE_OPACITY_IMAGE;
            } else if (image && RiImageDup(image, &out) == 0 && out) {
                l->kind = RI_OPENGL_SOURCE_IMAGE;
            } else {
                out = nullptr;
            }
            if (out) {
                // The source now owns the image and RiOpenGLMaterialBuildFixed destroys it. The
                // two images from the shader are released below, which is why a copy is handed
                // over.
                l->image = out;
                m->flags |= RI_OPENGL_MATERIAL_TRANSPARENT;
            }
        }
        if (image) RiImageDestroy(image);
        if (opacity) RiImageDestroy(opacity);
    } else if (e == 2) {
        // The opacity differs from point to point, so nothing is baked; fixedBeginPass picks
        // blending or the alpha test from this flag.
        m->flags |= RI_OPENGL_MATERIAL_TRANSPARENCY_PER_POINT;
    }
    if (copy) RiShaderDestroy(copy);
    if (p) RiMaterialDestroy(p);
    return status;
}

// Builds the whole material in a fixed order: the average colour, the colour source, the
// reflectance that uses the average, the transparency that rescales the reflectance's diffuse, and
// last the texture made from both sources.
RtStatus RiOpenGLMaterialBuildFixed(RtMaterial *k, RtOpenGLMaterial *m) {
    State *s = state();
    if (!m || !s) return REFUSED;
    RtStatus r = RiOpenGLMaterialInit(m);
    m->kernelMaterial = k;
    RiMaterialReset(k);
    RtShader *colour = RiMaterialGetShader(k, RI_SHADER_CLASS_COLOUR);
    RtShader *reflectance = RiMaterialGetShader(k, RI_SHADER_CLASS_REFLECTANCE);
    RtShader *transparency = RiMaterialGetShader(k, RI_SHADER_CLASS_TRANSPARENCY);
    const char *colourName = shaderPrototypeName(colour);
    RtOpenGLTextureLayer *layer = RiOpenGLTextureLayerCreate();
    RtOpenGLLayerSource colourSource{}, transparencySource{};
    colourSource.kind = transparencySource.kind = RI_OPENGL_SOURCE_NONE;
    if (!layer) {
        // Without a layer the colour steps are skipped, but the reflectance and transparency still
        // run, so the material can be drawn untextured and the error is reported.
        r |= RI_ERR_NO_MEMORY;
    } else {
        layer->next = m->layers;
        m->layers = layer;
        // 4. The average colour, with the shading anti-aliasing forced.
        RtMaterial *p = RiMaterialCreate();
        RtShader *copy = colour ? RiShaderCopy(colour) : nullptr;
        if (p && copy) RiMaterialSetShader(p, copy);
        RtNat32 saved = 0;
        const bool haveSaved = readWord(SHADING_ANTIALIAS, &saved);
        // The setting is global to the kernel, so it is saved, changed for this one evaluation
        // only, and put back straight after.
        writeWord(SHADING_ANTIALIAS, RI_TYPE_BITFIELD, 0xF5F);
        if (p) RiMaterialGetAverageColour(p, m->averageColour);
        if (haveSaved) writeWord(SHADING_ANTIALIAS, RI_TYPE_BITFIELD, saved);
        for (int i = 0; i < 3; ++i) m->flatColour[i] = (float)m->averageColour[i];
        // 5. The colour source.
        for (int i = 0; i < 3; ++i) colourSource.rgb[i] = (float)m->averageColour[i];
        RtBitfield evaluation = 0;
        const bool haveKind = colour && flagWord(colour, 0, &evaluation) == 0;
        // A value that matches no case, so a material without a colour shader, or one whose flags
        // cannot be read, is drawn in its average colour.
        if (!haveKind) evaluation = 0xFFFFFFFFu;
        switch (evaluation) {
        case 0:
            colourSource.kind = RI_OPENGL_SOURCE_UNIFORM;
            m->flags |= (colourName && std::strcmp(colourName, "base") == 0) ? RI_OPENGL_MATERIAL_BASE_COLOUR
                                                                              : RI_OPENGL_MATERIAL_AVERAGE_COLOUR;
            break;
        case 1:
            // A failed bake is not an error: the surface falls back to one colour, the average,
            // and the build goes on.
            if (copy && bakeColour(colour, copy, transparency, layer, &colourSource)) {
                colourSource.kind = RI_OPENGL_SOURCE_IMAGE;
                m->flags |= RI_OPENGL_MATERIAL_TEXTURED;
            } else {
                colourSource.kind = RI_OPENGL_SOURCE_UNIFORM;
                m->flags |= RI_OPENGL_MATERIAL_AVERAGE_COLOUR;
            }
            break;
        case 2: m->flags |= RI_OPENGL_MATERIAL_COLOUR_PER_POINT; break;
        default: m->flags |= RI_OPENGL_MATERIAL_AVERAGE_COLOUR; break;
        }
        // The copy and its temporary material are released only after the bake, which still uses
        // the copy.
        if (copy) RiShaderDestroy(copy);
        if (p) RiMaterialDestroy(p);
    }
    // 6. and 7.
    r |= RiOpenGLMaterialSetReflectance(reflectance, m);
    r |= RiOpenGLMaterialSetTransparency(transparency, m, &transparencySource);
    // 8. The texture of the first layer.
    const auto plain = [](const RtOpenGLLayerSource &x) {
        return x.kind == RI_OPENGL_SOURCE_NONE || x.kind == RI_OPENGL_SOURCE_UNIFORM;
    };
    // A texture is needed as soon as either source varies over the surface. A uniform colour with
    // a transparency image gets one too, and the flag set below then sends the material through
    // the textured branch of fixedBeginPass.
    if (layer && !(plain(colourSource) && plain(transparencySource))) {
        // An image of transmitted colour has to be inverted to become an opacity; an opacity image
        // is used as it is.
        const RtInt32 invert = transparencySource.kind == RI_OPENGL_SOURCE_IMAGE ? 1 : 0;
        RtNat32 w = 0, h = 0;
        layer->texture = RiOpenGLTextureCreate(layer, &colourSource, &transparencySource, invert, &w, &h);
        if (layer->texture) m->flags |= RI_OPENGL_MATERIAL_TEXTURED;
    }
    // The texture has been made by now, so the source images are no longer needed, even if making
    // it failed.
    if (colourSource.image) RiImageDestroy(colourSource.image);
    if (transparencySource.image) RiImageDestroy(transparencySource.image);
    // 9. Passes.
    m->passCount = fixedPassCount;
    m->beginPass = fixedBeginPass;
    m->endPass = fixedEndPass;
    m->layerCount = 1;
    m->textureSpace = RiMaterialGetTextureSpace(k);
    return r;
}

} // extern "C"
