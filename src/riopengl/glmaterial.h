// glmaterial.h - OpenGL materials: the record that turns a kernel material
// into fixed-function lighting colours, texture layers and pass functions,
// the material table per kernel material and share group, the fixed-function
// build and its passes, texture layers and their textures, and the texture
// units that map texture spaces to texture coordinates.
//
// Drawing a primitive with a material: RiOpenGLMaterialFind (look up or
// build into the primitive's slot), RiOpenGLMaterialPassCount, then per
// pass RiOpenGLMaterialBeginPassAt (answers the render context with the pass
// flags: which per-vertex data to send), the geometry, and
// RiOpenGLMaterialEndPassAt. RiOpenGLMaterialIsBlend tells whether the
// primitive goes to the list of transparent primitives.
//
// Everything runs on the rendering thread with the share group's context
// current; nothing locks.
#ifndef QUARN_RIOPENGL_GLMATERIAL_H
#define QUARN_RIOPENGL_GLMATERIAL_H

#include "quarn/riimage.h"
#include "quarn/riopengl.h"

typedef struct RtMaterial RtMaterial;
typedef struct RtTransform RtTransform;
typedef struct RtOpenGLMaterial RtOpenGLMaterial;
typedef struct RtOpenGLProgramPair RtOpenGLProgramPair;
typedef struct RtOpenGLGlslProgram RtOpenGLGlslProgram;

extern "C" {

// ---- Texture layers, ranges, units ------------------------------------------

// One texture of a material: kernel (s, t) map to s * sScale + sOffset,
// t * tScale + tOffset, then through the texture matrix (inverseScale).
typedef struct RtOpenGLTextureLayer {
    RtShader *textureSpace; // the layer's own texture space (layered materials), else null
    RtDouble sScale, tScale, sOffset, tOffset;
    RtNat32 texture; // GL texture name, 0 when none
    RtDouble colourScale, transparencyScale; // negative: not set
    RtDouble inverseScale;
    struct RtOpenGLTextureLayer *next;
} RtOpenGLTextureLayer;

// The range of s and t a shader is baked over and the image size for it.
typedef struct RtOpenGLTextureMapRange {
    RtDouble minS, maxS, minT, maxT;
    RtDouble sScale, tScale;
    RtNat32 width, height;
    RtDouble sOffset, tOffset;
    RtNat32 flag;
} RtOpenGLTextureMapRange;

// Unit modes.
enum { RI_OPENGL_UNIT_NONE = 1, RI_OPENGL_UNIT_GENERATED = 2, RI_OPENGL_UNIT_PER_VERTEX = 3 };

// One texture unit of the render context.
typedef struct RtOpenGLTextureUnit {
    RtShader *textureSpace; // evaluated per vertex, or null
    RtShader *autoAxis;     // private "auto axis" shader of the unit
    RtInt32 local;          // 1: evaluates through autoAxis
    RtDouble sScale, tScale, sOffset, tOffset;
    RtNat32 mode;
} RtOpenGLTextureUnit;

// Texture coordinates of one unit at a vertex (kind 2 when filled).
typedef struct RtOpenGLTexCoordEntry {
    RtNat32 kind;
    RtDouble s, t;
    RtDouble further[2];
    RtDouble dPds[3], dPdt[3];
} RtOpenGLTexCoordEntry;

// Colour or transparency source of a layer while its texture is made.
enum {
    RI_OPENGL_SOURCE_NONE = 1,
    RI_OPENGL_SOURCE_UNIFORM = 2,
    RI_OPENGL_SOURCE_IMAGE = 3,
    RI_OPENGL_SOURCE_OPACITY_IMAGE = 4,
    RI_OPENGL_SOURCE_DECAL = 5
};
typedef struct RtOpenGLLayerSource {
    float rgb[3];
    float opacity;
    RtImage *image; // owned by the build
    RtNat32 kind;
} RtOpenGLLayerSource;

// ---- The render context a pass fills -----------------------------------------
// Its operations (reset, query, per-vertex evaluation) belong to the drawing
// side; the record is here because every material pass writes it.
typedef struct RtOpenGLProcRenContext {
    RtNat32 pass;
    RtTransform *textureTransform;
    RtNat32 lightingMode;
    RtDouble colour[4];
    RtBitfield passFlags;
    RtBitfield dataFlags;
    RtOpenGLMaterial *material;
    RtInt32 twoSided;
    RtNat32 unitCount;
    RtNat32 unitCapacity;
    RtNat32 firstUnit;
    RtOpenGLTextureUnit *units;
} RtOpenGLProcRenContext;

// ---- Materials ------------------------------------------------------------------

typedef RtNat32 (*RtOpenGLMaterialPassCountFunction)(RtOpenGLMaterial *material);
typedef RtStatus (*RtOpenGLMaterialBeginPassFunction)(RtOpenGLMaterial *material, RtNat32 pass,
                                                      RtTransform *textureTransform, RtShader *textureSpace);
typedef RtStatus (*RtOpenGLMaterialEndPassFunction)(RtOpenGLMaterial *material, RtNat32 pass);

// Material flags.
enum {
    RI_OPENGL_MATERIAL_TEXTURED = 0x01,
    RI_OPENGL_MATERIAL_TRANSPARENT = 0x02,
    RI_OPENGL_MATERIAL_LAYERED = 0x04,
    RI_OPENGL_MATERIAL_COLOUR_PER_POINT = 0x08,
    RI_OPENGL_MATERIAL_TRANSPARENCY_PER_POINT = 0x10,
    RI_OPENGL_MATERIAL_BASE_COLOUR = 0x20,
    RI_OPENGL_MATERIAL_AVERAGE_COLOUR = 0x80
};

struct RtOpenGLMaterial {
    RtMaterial *kernelMaterial; // the table key; no reference taken
    RtShader *textureSpace;
    RtDouble averageColour[3];
    float ambient[4];
    float diffuse[4]; // [3]: the opacity
    float unscaledDiffuse[4];
    float specular[4];
    float emission[4];
    float shininess;
    float flatColour[4];
    RtInt32 unlit;
    RtDouble ambientFactor, diffuseFactor, specularFactor, unclampedShininess;
    RtDouble environmentFactor;
    RtGenericReference *decalShaders;
    RtInt32 group; // share group the material was built in
    RtOpenGLMaterialPassCountFunction passCount;
    RtOpenGLMaterialBeginPassFunction beginPass;
    RtOpenGLMaterialEndPassFunction endPass;
    RtOpenGLProgramPair *cgProgram;
    RtOpenGLGlslProgram *glslProgram;
    RtOpenGLTextureLayer *layers; // newest first, owned
    RtNat32 layerCount;
    RtBitfield flags;
    RtNat32 referenceCount;
    RtBitfield changedShaders;
    RtInt32 valid;
};

// Public functions.
RI_API RtOpenGLMaterial *RiOpenGLMaterialCreate(RtMaterial *material);
RI_API RtStatus RiOpenGLMaterialDestroy(RtOpenGLMaterial *material);
RI_API RtNat32 RiOpenGLMaterialGetNumPasses(RtOpenGLMaterial *material);
RI_API RtOpenGLProcRenContext *RiOpenGLMaterialBeginPass(RtOpenGLMaterial *material, RtShader *textureSpace,
                                                         RtNat32 pass, RtBitfield *flags);
RI_API RtStatus RiOpenGLMaterialEndPass(RtOpenGLMaterial *material);
RI_API RtInt32 RiOpenGLMaterialIsBlend(RtOpenGLMaterial *material);
// RiOpenGLMaterialInvalidate(kernel material, bits) and
// RiOpenGLMaterialInvalidateBits(OpenGL material, bits): glhooks.h.

// What primitive drawing calls.
// Finds or builds the OpenGL material of `material` (the default kernel
// material for null is the caller's choice) into *slot, keeping the table's
// reference counts; colour quality 0 leaves the slot alone.
RI_API RtStatus RiOpenGLMaterialFind(RtMaterial *material, RtOpenGLMaterial **slot);
RI_API RtNat32 RiOpenGLMaterialPassCount(RtOpenGLMaterial *material);
// `textureTransform`: the inverse of the primitive's own transform, or null.
// `flags` in: the primitive data flags (2 vertex colours, 4 texture
// coordinates, 8 and 16 pre-lit colours); out: the pass flags.
RI_API RtOpenGLProcRenContext *RiOpenGLMaterialBeginPassAt(RtOpenGLMaterial *material, RtShader *textureSpace,
                                                           RtTransform *textureTransform, RtNat32 pass,
                                                           RtBitfield *flags);
RI_API RtStatus RiOpenGLMaterialEndPassAt(RtOpenGLMaterial *material, RtNat32 pass);
// Drops one table reference of a primitive's slot: at 0 the material is
// removed (and destroyed), otherwise marked for rebuilding.
RI_API RtStatus RiOpenGLMaterialRelease(RtOpenGLMaterial *material);

// Builds.
RI_API RtStatus RiOpenGLMaterialBuild(RtMaterial *material, RtOpenGLMaterial *record);
RI_API RtStatus RiOpenGLMaterialBuildFixed(RtMaterial *material, RtOpenGLMaterial *record);
// The environment-mapped material (envmat.cpp).
RI_API RtStatus RiOpenGLMaterialBuildEnvironment(RtMaterial *material, RtOpenGLMaterial *record);
RI_API RtStatus RiOpenGLMaterialSetReflectance(RtShader *reflectance, RtOpenGLMaterial *record);
RI_API RtStatus RiOpenGLMaterialSetTransparency(RtShader *transparency, RtOpenGLMaterial *record,
                                                RtOpenGLLayerSource *source);
// Stipple pattern index (0..16) for an opacity, and its 32x32 pattern.
RI_API RtNat32 RiOpenGLStippleIndex(RtDouble opacity);
RI_API const unsigned char *RiOpenGLStipplePattern(RtNat32 index);

// Record operations.
RI_API RtStatus RiOpenGLMaterialInit(RtOpenGLMaterial *material);
RI_API RtStatus RiOpenGLMaterialFree(RtOpenGLMaterial *material);
RI_API RtOpenGLTextureLayer *RiOpenGLTextureLayerCreate(void);

// ---- Textures and texture spaces --------------------------------------------------
RI_API RtNat32 RiOpenGLTextureMapRange(RtShader *shader, RtOpenGLTextureMapRange *range);
// The default of callback 0x6F002E (also declared in glhooks.h).
RI_API RtStatus RiOpenGLShaderTextureMap(RtShader *shader, RtInt32 width, RtInt32 height,
                                         RtOpenGLTextureMapRange *range, RtImage **image);
RI_API RtOpenGLTextureLayer *RiOpenGLTextureLayerScale(RtOpenGLTextureLayer *layer, RtShader *colour,
                                                       RtShader *transparency);
RI_API RtNat32 RiOpenGLTextureCreate(RtOpenGLTextureLayer *layer, RtOpenGLLayerSource *colour,
                                     RtOpenGLLayerSource *transparency, RtInt32 invert, RtNat32 *width,
                                     RtNat32 *height);
RI_API RtStatus RiOpenGLImageFill(const RtOpenGLLayerSource *source, RtNat32 width, RtNat32 height,
                                  RtImage **image);
RI_API RtStatus RiOpenGLTextureSpaceSet(RtOpenGLProcRenContext *context, RtShader *primitiveSpace,
                                        RtShader *materialSpace, RtOpenGLTextureLayer *layer,
                                        RtTransform *textureTransform, RtBitfield dataFlags);
RI_API RtStatus RiOpenGLTextureUnitSetup(RtOpenGLTextureUnit *unit, RtShader *textureSpace,
                                         RtOpenGLTextureLayer *layer, RtTransform *textureTransform,
                                         RtInt32 primary, RtBitfield dataFlags);
RI_API void RiOpenGLPlaneTransform(RtDouble out[4], const RtDouble in[4], RtTransform *transform);
RI_API void RiOpenGLTextureMatrixMultiply(RtTransform *transform);
RI_API RtStatus RiOpenGLTextureTransformAddInverse(RtTransform *transform);
// Evaluates the unit's texture space at a vertex (object point and normal).
RI_API RtStatus RiOpenGLTextureUnitEvaluate(RtOpenGLTextureUnit *unit, RtTransform *textureTransform,
                                            const RtDouble point[3], const RtDouble normal[3], RtInt32 twoSided,
                                            RtOpenGLTexCoordEntry *entry);
// Sends the evaluated coordinates of a vertex (one entry per unit in use).
RI_API void RiOpenGLTexCoordIssue(RtOpenGLProcRenContext *context, const RtOpenGLTexCoordEntry *entries);

} // extern "C"

#endif
