// layers.cpp - the passes of a layered (decal) material: each texture layer
// in a pass of its own, the later ones laid over the first with polygon
// offset and a depth test that does not write; or, in the texturing pass of
// a shadow technique, as many layers as there are texture units bound to
// consecutive units of one pass in decal mode.
#include <GL/gl.h>

#include "quarn/rixform.h"
#include "riopengl/gldecal.h"
#include "riopengl/gldraw.h"
#include "riopengl/glstate.h"

using namespace glren;

namespace {

// Does nothing when the context lacks the entry point, so callers need no check of their own and
// stay on the one unit.
void activeTexture(State *s, GLenum unit) {
    if (s->current && s->current->multitextureProcs[0])
        reinterpret_cast<void (*)(GLenum)>(s->current->multitextureProcs[0])(unit);
}

// Never answers less than 1, so loops over the units always include the base unit.
RtNat32 unitsOfContext(State *s) {
    return (s->current && s->current->multitexture && s->current->textureUnits > 0)
               ? (RtNat32)s->current->textureUnits
               : 1;
}

bool texturesOn(State *s) { return s->layerTextures != 0; }
bool scenePass(State *s) { return s->passLighting || s->passFinal; }
// Begin pushes the modelview matrix and end pops it on this same test, so the quality, texture and
// pass settings it reads must not change between the two calls, or the matrix stack goes out of
// balance.
bool stacking(State *s) {
    const RtEnum q = s->colourQuality;
    return texturesOn(s) && q != 0 && q != 1 && q != 4 && !scenePass(s);
}

// Created on first use and then kept in the state, so one transform serves every unit in turn.
// Callers test the result for null.
RtTransform *moduleTransform(State *s) {
    if (!s->textureTransform) s->textureTransform = RiTransformCreate();
    return s->textureTransform;
}

// Index 0 is the head of the list; an index past the end gives null, which the callers treat as no
// layer.
RtOpenGLTextureLayer *layerAt(RtOpenGLMaterial *m, RtNat32 index) {
    RtOpenGLTextureLayer *l = m->layers;
    for (RtNat32 i = 0; l && i < index; ++i) l = l->next;
    return l;
}

} // namespace

extern "C" {

// The condition for several passes is the one stacking() tests, negated: a material of three
// layers takes 3 passes when stacked, but 1 in a lighting or final pass.
RtNat32 RiOpenGLLayeredGetNumPasses(RtOpenGLMaterial *m) {
    State *s = state();
    if (!s || !m) return 1;
    const RtEnum q = s->colourQuality;
    if (!texturesOn(s) || q == 0 || q == 1 || q == 4 || scenePass(s)) return 1;
    return m->layerCount;
}

// A layer's own texture space takes precedence over the space passed in. With colour quality 0 or
// in a lighting pass it succeeds and leaves the unit untouched.
RtStatus RiOpenGLLayerUnitSetup(RtOpenGLTextureUnit *u, RtShader *space, RtOpenGLTextureLayer *l, RtTransform *x,
                                RtInt32 first, RtBitfield dataFlags) {
    State *s = state();
    if (!s || !u) return REFUSED;
    if (s->colourQuality == 0 || s->passLighting) return 0;
    if (l) space = l->textureSpace;
    return RiOpenGLTextureUnitSetup(u, space, l, x, first, dataFlags);
}

RtStatus RiOpenGLLayeredBeginPass(RtOpenGLMaterial *m, RtNat32 pass, RtTransform *x, RtShader *space) {
    State *s = state();
    if (!s || !m) return REFUSED;
    RtOpenGLProcRenContext *rc = s->procContext;
    const bool lighting = s->lighting != 0, textures = texturesOn(s);
    const RtEnum q = s->colourQuality;
    // 1. The first layer of this pass, after those drawn by earlier passes.
    RtNat32 first = pass;
    if (rc) {
        // unitCount still holds what the previous pass used, so it must be read before it is
        // zeroed further down. After a first pass that used one unit, the second starts at layer 0
        // + 1 = 1.
        rc->firstUnit = pass == 0 ? 0 : rc->firstUnit + rc->unitCount;
        first = rc->firstUnit;
    }
    // Texture matrices left by the previous pass are put back to identity on each unit it used,
    // counting down so that unit 0 comes last.
    const RtNat32 inUse = rc && rc->unitCount > 1 ? rc->unitCount : 1;
    for (RtNat32 u = inUse; u-- > 0;) {
        if (inUse > 1) activeTexture(s, GL_TEXTURE0 + u);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
    }
    glMatrixMode(GL_MODELVIEW);
    if (inUse > 1) activeTexture(s, GL_TEXTURE0);
    RtOpenGLTextureLayer *layer = layerAt(m, first);
    const bool layerTexture = layer && layer->texture;
    // 2. Blending or alpha test by the texture transparency mode.
    float v[4] = {1, 1, 1, 1};
    bool blend = false, alpha = false;
    if (textures && !scenePass(s)) {
        // Mode 0 uses the alpha test and mode 1 blending; other modes, and the scene passes, leave
        // both off.
        if (s->textureTransparency == 0) alpha = true;
        else if (s->textureTransparency == 1) blend = true;
    }
    RiOpenGLSetBlend(blend ? 1 : 0);
    RiOpenGLSetAlphaTest(alpha ? 1 : 0);
    glDisable(GL_CULL_FACE);
    // 3.
    if (lighting) v[0] = v[1] = v[2] = (float)m->diffuseFactor;
    // 4. The layer's texture (and in a texturing pass the following layers
    // on the following units).
    bool colourSet = false;
    if (textures && !s->passLighting && layerTexture) {
        glBindTexture(GL_TEXTURE_2D, layer->texture);
        RiOpenGLSetTexture2D(1);
        // An unlit material shows the texel as it is; otherwise the texel is multiplied by the
        // colour in v, which is white, scaled by the diffuse factor when lighting is on.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, m->unlit ? GL_REPLACE : GL_MODULATE);
        if (m->flags & RI_OPENGL_MATERIAL_TRANSPARENT) v[3] = m->diffuse[3];
        if (lighting) glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, v);
        else glColor3fv(v);
        colourSet = true;
        if (s->passFinal) {
            const RtNat32 units = unitsOfContext(s);
            RtOpenGLTextureLayer *next = layer->next;
            // Unit 0 already holds the first layer. With four units and three layers, units 1 and
            // 2 are filled and the loop stops when the list runs out. Decal mode lays each texel
            // over the result of the unit before it by its alpha.
            for (RtNat32 u = 1; u < units && next; ++u, next = next->next) {
                activeTexture(s, GL_TEXTURE0 + u);
                glBindTexture(GL_TEXTURE_2D, next->texture);
                glEnable(GL_TEXTURE_2D);
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
            }
            activeTexture(s, GL_TEXTURE0);
        }
    } else {
        RiOpenGLSetTexture2D(0);
    }
    // 5. Lighting colours.
    if (lighting) {
        if (!colourSet) {
            // Must come before the diffuse settings: in a lighting pass with a layer texture, the
            // next call sets ambient and diffuse together and replaces this value.
            glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, m->ambient);
            if (s->passLighting && layerTexture) {
                glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, textures ? v : m->diffuse);
            } else {
                const bool unscaled = s->transparency == 0 && (m->flags & RI_OPENGL_MATERIAL_TRANSPARENT);
                glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, unscaled ? m->unscaledDiffuse : m->diffuse);
            }
        }
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m->specular);
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, m->emission);
        RiOpenGLSetShininess(m->shininess);
    } else if (!colourSet) {
        glColor4fv(m->flatColour);
    }
    // 6.
    s->currentMaterial = m;
    if (rc) {
        rc->material = m;
        // Stays 0 if no texture coordinates are set up below, so the next pass does not count
        // units that this one never used.
        rc->unitCount = 0;
    }
    s->perVertexTexture = 0;
    // 7. Texture coordinates of every unit in use.
    RtStatus status = 0;
    if (layerTexture && q != 0) {
        // One unit unless a layered material is in its final texturing pass; then the smallest of
        // units, layers and the context's unit records. Four units, three layers and room for two
        // records give 2.
        RtNat32 n = 1;
        if ((m->flags & RI_OPENGL_MATERIAL_LAYERED) && textures && q != 1 && q != 4 && s->passFinal) {
            n = unitsOfContext(s);
            if (m->layerCount < n) n = m->layerCount;
        }
        if (rc && rc->units && rc->unitCapacity < n) n = rc->unitCapacity;
        if (n == 0) n = 1;
        // Stands in where the procedural context is absent or has no record for the unit, so the
        // setup calls have somewhere to write; it is dropped on return.
        RtOpenGLTextureUnit local{};
        RtOpenGLTextureLayer *l = layer;
        const RtBitfield flags = rc ? rc->dataFlags : 0;
        for (RtNat32 u = 0; u < n && l; ++u, l = l->next) {
            if (n > 1) activeTexture(s, GL_TEXTURE0 + u);
            // The transform is shared between units, so without this reset one layer's mapping
            // would carry over into the next.
            if (RtTransform *t = moduleTransform(s)) RiTransformReset(t);
            RtOpenGLTextureUnit *unit = (rc && rc->units && u < rc->unitCapacity) ? &rc->units[u] : &local;
            unit->textureSpace = nullptr;
            // The caller's space goes first, with the first flag set, then the material's, then
            // the layer's own; the later two calls pass 0 to add to the same unit.
            status |= RiOpenGLLayerUnitSetup(unit, space, nullptr, x, 1, flags);
            if (m->textureSpace) status |= RiOpenGLLayerUnitSetup(unit, m->textureSpace, nullptr, x, 0, flags);
            status |= RiOpenGLLayerUnitSetup(unit, nullptr, l, x, 0, flags);
            glMatrixMode(GL_TEXTURE);
            glLoadIdentity();
            // GL multiplies on the right, so the transform loaded after this acts on the
            // coordinates first and the scale is applied to its result.
            glScaled(l->inverseScale, l->inverseScale, l->inverseScale);
            RtTransform *t = moduleTransform(s);
            if (t && (RiTransformGetType(t) & 3) != RI_XFORM_KIND_IDENTITY) {
                RtMatrix mm;
                if (RiTransformGetMatrix(t, mm) == 0) glMultMatrixd(&mm[0][0]);
            }
            glMatrixMode(GL_MODELVIEW);
        }
        if (n > 1) activeTexture(s, GL_TEXTURE0);
        if (rc) rc->unitCount = n;
    }
    // 8. and 9.
    if (rc) status |= RiOpenGLProcRenContextReset(rc);
    if (rc && (rc->passFlags & 0x06)) {
        // The tracked property is chosen before tracking is enabled, since enabling copies the
        // current colour into whichever property is selected at that moment.
        glColorMaterial(GL_FRONT_AND_BACK, m->unlit ? GL_EMISSION : GL_AMBIENT_AND_DIFFUSE);
        RiOpenGLSetColourMaterial(1);
    }
    // 10. Layer stacking: the first layer writes depth pushed back, the
    // later ones are drawn pulled forward over it without writing depth.
    if (stacking(s)) {
        glPushMatrix();
        // Only passes 0 and 1 change state; pass 2 and later inherit the forward offset, the
        // closed depth mask and the less-or-equal test. That test lets layers at equal depth draw
        // over one another.
        if (pass == 0) {
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(1, 1);
        } else if (pass == 1) {
            glPolygonOffset(-1, -1);
            glDepthMask(GL_FALSE);
            glDepthFunc(GL_LEQUAL);
        }
    }
    return status;
}

RtStatus RiOpenGLLayeredEndPass(RtOpenGLMaterial *m, RtNat32 pass) {
    State *s = state();
    if (!s || !m) return 0;
    if (stacking(s)) {
        glPopMatrix();
        // The depth and offset state is restored only after the last layer, so a layered draw has
        // to run through all its passes; stopping early would leave depth writes off.
        if (pass + 1 == m->layerCount) {
            glDisable(GL_POLYGON_OFFSET_FILL);
            glDepthMask(GL_TRUE);
            glDepthFunc(GL_LESS);
        }
    }
    if (s->passFinal) {
        RtNat32 units = unitsOfContext(s);
        if (m->layerCount < units) units = m->layerCount;
        // Counts down so that unit 0 is the active one when the loop ends.
        for (RtNat32 u = units; u-- > 0;) {
            activeTexture(s, GL_TEXTURE0 + u);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDisable(GL_TEXTURE_2D);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        }
        // The loop disables texturing with direct GL calls, so the cached 2-D texture state is
        // marked as no longer reliable.
        s->cache.dirty |= DIRTY_TEXTURE_2D;
    }
    return 0;
}

} // extern "C"
