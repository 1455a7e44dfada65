// glhooks.h - operations of the renderer's feature parts (materials,
// primitive drawing, lights, shadow maps, procedural classes, GPU libraries,
// by-name bindings) that the module frame and the render road call; each is
// defined in its feature's file.
#ifndef QUARN_RIOPENGL_GLHOOKS_H
#define QUARN_RIOPENGL_GLHOOKS_H

#include "quarn/riopengl.h"

extern "C" {
// Lights.
RI_API RtStatus RiOpenGLLightListSet(RtGenericReference *lights);
RI_API RtStatus RiOpenGLLightSet(RtShader *light, RtInt32 index);
RI_API RtStatus RiOpenGLLightInvalidate(RtShader *light, RtBitfield bits);
RI_API RtStatus RiOpenGLLightGroupInvalidate(void *group, RtBitfield bits);
RI_API RtStatus RiOpenGLLightGroupReferenceInvalidate(void *reference, RtBitfield bits);
RI_API RtStatus RiOpenGLLightCacheRelease(void *entry);
// Shadow maps.
RI_API RtStatus RiOpenGLShadowMapCreate(RtShader *light, RtGenericReference *primitives);
RI_API RtStatus RiOpenGLLightListShadowMapCreate(RtGenericReference *lights, RtGenericReference *primitives);
RI_API RtInt32 RiOpenGLShadowMapIsAvailable(RtShader *light);
RI_API RtInt32 RiOpenGLShadowMapIsValid(RtShader *light);
RI_API RtOpenGLScenePasses *RiOpenGLShadowPassPlanCreate(void);
// Primitives.
RI_API RtStatus RiOpenGLPrimitiveListRenderDefault(RtGenericReference *list);
RI_API RtStatus RiOpenGLPrimitiveRender(RtPrim *primitive);
RI_API RtStatus RiOpenGLPrimPropsInvalidate(RtPrim *primitive, RtBitfield bits);
RI_API RtStatus RiOpenGLPrimitiveInvalidateTree(RtPrim *primitive, RtBitfield bits);
RI_API RtStatus RiOpenGLPrimPropsDeclare(void);
// Materials.
RI_API RtStatus RiOpenGLMaterialInvalidate(void *material, RtBitfield bits);
RI_API RtStatus RiOpenGLMaterialInvalidateBits(void *material, RtBitfield bits);
RI_API RtStatus RiOpenGLMaterialCacheRelease(void *entry);
struct RtOpenGLTextureMapRange;
RI_API RtStatus RiOpenGLShaderTextureMap(RtShader *shader, RtInt32 width, RtInt32 height,
                                         struct RtOpenGLTextureMapRange *range, RtImage **image);
// Procedural render context.
RI_API RtStatus RiOpenGLProcRenContextInit(void);
typedef struct RtOpenGLProcRenContext RtOpenGLProcRenContext;
RI_API RtStatus RiOpenGLProcRenContextQuery(RtOpenGLProcRenContext *context, RtNat32 item, RtData *out);
RI_API RtStatus RiOpenGLProcRenContextSet(RtOpenGLProcRenContext *context, RtNat32 item, const RtData *value);
// GPU libraries.
RI_API RtInt32 RiOpenGLLibraryCompare(const void *key, const void *entry);
RI_API RtStatus RiOpenGLLibraryRelease(void *entry);
// By-name bindings of the public functions.
RI_API RtStatus RiOpenGLBindNames(void);
}

#endif
