// glstate.h - the OpenGL renderer's single module state, the GL state
// cache, the device operations the renderer calls, and the small helpers its
// files share. Every function of the renderer reaches the state through
// glren::state(), null outside the module's life.
#ifndef QUARN_RIOPENGL_GLSTATE_H
#define QUARN_RIOPENGL_GLSTATE_H

#include "quarn/riogldrv.h"
#include "quarn/riopengl.h"
#include "quarn/rimemman.h"

typedef struct RtFacetRefinement RtFacetRefinement;
typedef struct RtShadeContext RtShadeContext;
typedef struct RtMaterial RtMaterial;
typedef struct RtTransform RtTransform;
typedef struct RtOpenGLProcRenContext RtOpenGLProcRenContext;
typedef struct RtOpenGLPrimProps RtOpenGLPrimProps;

typedef struct RtOpenGLMaterial RtOpenGLMaterial;

namespace glren {

struct DeferredPrimitive;

constexpr RtModuleId MODULE = RI_MODULE_OPENGL;
constexpr RtStatus REFUSED = 2;
constexpr RtStatus TOLERATED = 0x100;
constexpr RtStatus OUT_OF_TABLE = 0x102;

// The GL state cache: one cached value per entry and one dirty word.
struct StateCache {
    RtInt32 lighting, depthTest, blend, stipple, alphaTest, colourMaterial, texture2D;
    float shininess;
    RtBitfield dirty;
};
enum : RtBitfield {
    DIRTY_LIGHTING = 0x1,
    DIRTY_DEPTH = 0x2,
    DIRTY_BLEND = 0x4,
    DIRTY_STIPPLE = 0x8,
    DIRTY_ALPHA = 0x10,
    DIRTY_COLOUR_MATERIAL = 0x20,
    DIRTY_SHININESS = 0x40,
    DIRTY_TEXTURE_2D = 0x100,
};

// The shadow technique of the frame and its ramp texture.
struct ShadowTechnique {
    RtInt32 enabled;
    RtNat32 technique;
    RtInt32 rampGroup;
    RtNat32 rampKind;
    RtNat32 rampTexture;
};

struct Annotation {
    RtOpenGLAnnotationFunction function;
    void *data;
    Annotation *next;
};

typedef RtStatus (*ProcVoid)(void);
typedef RtStatus (*ProcList)(RtGenericReference *);
typedef RtNat32 (*ProcPassCount)(void);
typedef RtStatus (*ProcPass)(RtNat32);
typedef RtFunc FacetCallbacks[6];

struct State {
    // Controls.
    RtEnum drawMode, geometryCache, lighting, lightingAccuracy, colourQuality, faceting, textureQuality;
    RtEnum backgroundQuality, transparency, textureTransparency, edgeColourMode, shadows, shadowDepth;
    RtInt32 programmableShading, materialPrograms, programsActive;
    StateCache cache;
    RtOpenGLContext **contexts;
    RtNat32 contextCount;
    RtOpenGLContext *current;
    RtInt32 fallbackGroup;
    double backgroundColour[4];
    RtInt32 initialised, imageOpen;
    RtInt32 layerTextures, textures, forceArrays, freeExpansions, autoTone, mipmaps;
    RtView view;
    double viewDirection[3];
    double eye[4];
    RtEnum projection;
    RtFreeList *primPool, *materialPool, *nodePool;
    void *currentMaterial;
    RtOpenGLEnvironmentTexture environment;
    RtNat32 maxTextureSize, maxBackgroundTextureSize;
    RtInt32 clampImageTextures;
    RtNat32 maxImageTextureSize, lowPolygonThreshold;
    RtFacetRefinement *refinementInUse;
    void *savedRefinement;
    RtNat32 savedFacetFlag;
    RtInt32 keepExpansions;
    RtBitfield savedGeometryFlags;
    RtInt32 faceterPresent;
    FacetCallbacks faceter;
    RtFacetRefinement *coarse, *fine;
    RtOpenGLCache *materialCache, *backgroundCache, *lightCache, *libraryCache;
    void *lightArray;
    RtNat32 lightCapacity, lightsBound;
    RtGenericReference *toneList, *savedToneList;
    RtInt32 toneValid;
    double ambient[3];
    RtInt32 programDump;
    ShadowTechnique shadow;
    RtEnum effectiveLightingAccuracy;
    RtShadeContext *shadeContext;
    RtShader *zPlane;
    RtNat32 viewSize[2];
    RtInt32 normalizeCount;
    RtPrim *templateSurface;
    RtInt32 mirrored[2];
    RtMaterial *defaultMaterial;
    RtInt32 noPresent;
    RtBitfield clear;
    RtInt32 currentGroup;
    RtInt32 rendererExamined, oldHardware;
    RtInt32 preserveGeometry;
    RtInt32 defaultLightPending;
    RtShader *headlight;
    RtNat32 polygonOffsetMode, polygonOffsetDirection;
    float edgeColour[4];
    RtShader *fullCoverage;
    RtNat32 *interruptFlags;
    RtFunc interruptCheck;
    RtNat32 passState;
    RtOpenGLScenePasses *scenePasses;
    RtInt32 passLighting, passAmbientOff, passFinal, passDepthOnly;
    // Hooks.
    ProcList listRender;
    ProcVoid imageBegin, imageEnd;
    ProcPassCount passCount;
    ProcPass beginPass, endPass;
    RtFunc textureBake;
    RtNat32 drawBuffer;
    Annotation *annotations;
    RtInt32 viewportOrigin[2];
    RtBitfield edgeShowFlags, edgeHideFlags;
    // Materials and texture units (glmaterial.h): the render context the
    // passes fill (made with the module), the pass index of the open pass,
    // whether the pass evaluates texture coordinates per vertex, and the
    // texture transform that collects the inverses of 2-D texture
    // transformations during one set-up.
    RtOpenGLProcRenContext *procContext;
    RtNat32 currentPass;
    RtInt32 perVertexTexture;
    RtTransform *textureTransform;
    // ---- Primitive drawing, render context and lights (gldraw.h) ----
    // The instance transform stack: the pushed transforms, their
    // concatenations (concat[k] = pushed[k] then concat[k - 1]) and how many
    // of those are up to date. mirrored[0] is the front-face flip flag and
    // mirrored[1] the flip applied with glFrontFace.
    RtTransform *pushed[64];
    RtTransform *concat[64];
    RtNat32 stackDepth, concatValid;
    // Blended primitives deferred to the image end, farthest first when sorted.
    DeferredPrimitive *transparent;
    // The primitive being drawn and its cache.
    RtPrim *drawingPrim;
    RtOpenGLPrimProps *drawingProps;
    // Active lights of the frame (lightArray holds lightCapacity pointers).
    RtNat32 lightCount, lightsUnbound, lightChanges;
    // Ambient lights of the frame's light list: they light the scene through
    // the light model's ambient colour without taking an active-list entry.
    RtNat32 ambientLights;
};

// Whether the frame's scene has lights: active ones or ambient ones. A
// scene lit only by ambient lights is still drawn with lighting.
inline bool sceneHasLights(const State *s) { return s->lightCount > 0 || s->ambientLights > 0; }

// Exported for the renderer's tests, which inspect the state.
RI_API State *state();
void setState(State *s);

// The current share-group id as the device answers it, the fallback group
// when it answers none.
RtInt32 currentDeviceGroup();

// The state cache's initial values (all dirty).
void resetCache(StateCache &c);

// Reads a control's 32-bit word, or sets one, of any module.
bool readWord(RtControlId id, RtNat32 *value);
RtStatus writeWord(RtControlId id, RtType type, RtNat32 value);
bool readPointer(RtControlId id, void **value);
RtStatus writePointer(RtControlId id, void *value);

// Shadow technique record operations.
RtStatus shadowTechniqueSelect(ShadowTechnique *t);
RtStatus shadowTechniqueRelease(ShadowTechnique *t);

// True when the GL renderer string names one of the old boards whose
// texture-space mapping and programs take their own paths (exact match).
RI_API bool isOldHardware(const char *renderer);

// A shader's argument read by name; false when it has none.
bool shaderArg(RtShader *shader, const char *name, RtData *out);

// The name of a shader's prototype; null without a shader (material.cpp).
const char *shaderPrototypeName(RtShader *shader);
// Whether a shader's prototype has this name.
bool shaderNamed(RtShader *shader, const char *name);

// The filters of the texture just made and bound to GL_TEXTURE_2D, by the
// texture filter quality (0: texture object 0's; 1, 3: nearest; 2, 5:
// linear; 4: linear, nearest mipmap; others: left as made). Without mipmaps
// a mipmap minification filter would leave the texture incomplete (drawn
// white), so the level-0 filter of the same kind takes its place
// (texture.cpp).
void setTextureFilters(RtEnum quality, bool mipmaps);
// One pixel's first three channels (an 8-bit image gives red only)
// (texture.cpp).
void imagePixel(const RtImage *image, RtNat32 x, RtNat32 y, unsigned char out[3]);
typedef struct RtOpenGLLayerSource RtOpenGLLayerSource;
// Size of a layer texture made from a colour and a transparency source: the
// larger of their images in each direction; without images, the largest
// power of two the context takes; one side missing copies the other.
void layerTextureSize(const RtOpenGLLayerSource *a, const RtOpenGLLayerSource *b, RtNat32 maxTextureSize,
                      RtNat32 *width, RtNat32 *height);

// Steps of the material builds (matbuild.cpp).
// c := v * f per channel, each product above 1 set to 1; the fourth
// component keeps its value.
void scaleClamped(float *c, const double v[3], double f);
// The shininess, kept as given and clamped to 1..128 for OpenGL.
void setShininess(RtOpenGLMaterial *m, double value);
// The shininess of a roughness (1 / roughness; 0 gives 128).
void shininessFromRoughness(RtOpenGLMaterial *m, double r);
// Sets a real argument with the argument's own type (the shader database
// refuses a double for an RtFloat argument).
void setRealArg(RtShader *shader, const char *name, double v);

} // namespace glren

// ---- Shadow maps (shadow.cpp) ----
// A light's shadow map, owned by its converted light record. `resolution`
// is the size the map was made at; `requested` the light's "shadow
// resolution" when it was made, against which validity is judged, so that a
// map made smaller than asked (to fit the drawable) stays valid while the
// light is unchanged. The light's location, target and half cone angle at
// the time are kept for the same test.
struct RtOpenGLShadowMap {
    RtNat32 texture;
    RtInt32 group;
    RtNat32 technique;
    float planes1[16];
    float planes2[16];
    double lightMatrix[4][4];
    RtNat32 resolution;
    RtNat32 quality;
    double tolerance;
    double softness;
    RtInt32 castsShadows;
    RtInt32 valid;
    RtNat32 requested;
    double location[3], target[3], halfCone;
};
extern "C" {
// Deletes the map's texture in its share group and marks it invalid.
RI_API RtStatus RiOpenGLShadowMapRelease(RtOpenGLShadowMap *map);
// Releases and frees a light record's map and detaches it (the light
// record's release calls it).
RI_API RtStatus RiOpenGLShadowMapFree(struct RtOpenGLLight *light);
RI_API RtStatus RiOpenGLShadowMapRender(RtShader *light, RtGenericReference *primitives);
// 1 when the record's valid map still matches the light shader's arguments
// (what a conversion with the shadow check keeps), else 0.
RI_API RtInt32 RiOpenGLShadowMapMatches(RtShader *light, const struct RtOpenGLLight *record);
}

#endif
