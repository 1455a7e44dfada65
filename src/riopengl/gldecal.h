// gldecal.h - layered (decal) materials: the build that flattens "decal"
// reflectances into "decal" colours and bakes every level into a texture
// layer (decal.cpp), and the passes that draw the layers one over the other
// or on several texture units of one pass (layers.cpp).
#ifndef QUARN_RIOPENGL_GLDECAL_H
#define QUARN_RIOPENGL_GLDECAL_H

#include "riopengl/glmaterial.h"

extern "C" {

// Defines the "decal" colour and reflectance prototypes (all their
// arguments shaders) when they do not exist yet; the build does it itself
// before it first makes a "decal" colour.
RI_API RtStatus RiOpenGLDecalShadersDefine(void);

// The build: 2 for a null record.
RI_API RtStatus RiOpenGLMaterialBuildLayered(RtMaterial *material, RtOpenGLMaterial *record);
// Turns a "decal" reflectance into "decal" colours appended to *references
// (the first one stands for the whole reflectance); `baseColour`, when
// given, replaces every base and decal colour. 0; 0x8000000 when the
// reflectance is missing or not a "decal"; 0x20000006 when a shader cannot
// be made; 2 for a reflectance that contains itself.
RI_API RtStatus RiOpenGLDecalFlatten(RtShader *baseColour, RtShader *reflectance, RtShader **baseReflectance,
                                     RtShader **baseTransparency, RtShader **baseDisplacement,
                                     RtGenericReference **references);
RI_API RtStatus RiOpenGLLayerAdd(RtShader *colour, RtShader *transparency, RtOpenGLMaterial *record,
                                 RtOpenGLLayerSource *source);
// 2 when a "decal" lacks its base colour, decal colour or decal
// transparency, or contains itself.
RI_API RtStatus RiOpenGLDecalExpand(RtShader *colour, RtOpenGLMaterial *record);
// The new texture's name (0 when none could be made); a border frames the
// image area with one clear texel on every side.
RI_API RtNat32 RiOpenGLLayerTextureMake(RtOpenGLTextureLayer *layer, RtOpenGLLayerSource *colour,
                                        RtOpenGLLayerSource *transparency, RtInt32 border, RtNat32 *width,
                                        RtNat32 *height);
RI_API RtStatus RiOpenGLLayerTransparency(RtShader *transparency, RtOpenGLMaterial *record,
                                          RtOpenGLLayerSource *source);
RI_API RtStatus RiOpenGLLayerReflectance(RtShader *reflectance, RtOpenGLMaterial *record);
// Makes `image` w x h, 24 bits, every pixel the source's colour; 2 for a
// zero size.
RI_API RtStatus RiOpenGLImageFillColour(const RtOpenGLLayerSource *source, RtNat32 width, RtNat32 height,
                                        RtImage *image);

// Passes.
RI_API RtNat32 RiOpenGLLayeredGetNumPasses(RtOpenGLMaterial *material);
RI_API RtStatus RiOpenGLLayeredBeginPass(RtOpenGLMaterial *material, RtNat32 pass, RtTransform *textureTransform,
                                         RtShader *textureSpace);
RI_API RtStatus RiOpenGLLayeredEndPass(RtOpenGLMaterial *material, RtNat32 pass);
RI_API RtStatus RiOpenGLLayerUnitSetup(RtOpenGLTextureUnit *unit, RtShader *textureSpace, RtOpenGLTextureLayer *layer,
                                       RtTransform *textureTransform, RtInt32 first, RtBitfield dataFlags);
}

#endif
