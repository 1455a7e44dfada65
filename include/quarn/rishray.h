/*
 * rishray.h - the ray-traced shader library (module 139, "rishray"): the
 * reflectances "mirror" (adds a traced reflected ray) and "glass" (adds a
 * traced refracted ray tinted by its colour and a traced reflected ray).
 */
#ifndef QUARN_RISHRAY_H
#define QUARN_RISHRAY_H

#include "quarn/ribase.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_RAY_SHADERS 139u

RI_API RtStatus RiEntryRayShaders(RtNat32 query, RtData *answer);
RI_API RtStatus RiInitialiseRayShaders(void);

RI_API RtStatus RiShaderDefineReflectanceMirror(void);
RI_API RtStatus RiShaderDefineReflectanceGlass(void);

RI_API RtStatus RiMirrorShade(RtShaderPrototype *prototype, RtShadingGlobals *globals, RtShaderArgBlock *block);
RI_API void RiMirrorUpdate(RtShaderArgBlock *block);
RI_API void RiMirrorInitialise(RtShaderArgBlock *block);
RI_API RtStatus RiGlassShade(RtShaderPrototype *prototype, RtShadingGlobals *globals, RtShaderArgBlock *block);
RI_API void RiGlassUpdate(RtShaderArgBlock *block);
RI_API void RiGlassInitialise(RtShaderArgBlock *block);

RI_EXTERN_C_END

#endif
