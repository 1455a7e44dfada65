/*
 * setupcalls.h - the functions of the module's other parts that the set-up,
 * evaluation, baking and shade-context sources call, declared as their
 * owners publish them, and the shade-context part's own start and end.
 */
#ifndef QUARN_SH_SETUPCALLS_H
#define QUARN_SH_SETUPCALLS_H

#include "quarn/rishader.h"
#include "quarn/risysref.h"

struct RtShadingState;

extern "C" {
/* Shader execution: runs one shader on the current globals. */
RtStatus RiShaderExecute(RtShader *shader);
/* The colour that saturates a pixel. */
RtStatus RiPixelSaturationValue(RtDouble colour[3]);
/* A material's shader of a class, or null. */
RtShader *RiMaterialGetShader(RtMaterial *material, RtShaderClass cls);
/* Prerender and postrender of every shader in use on the calling thread. */
RtStatus RiShadingShadersInUsePrerender(void);
RtStatus RiShadingShadersInUsePostrender(void);
/* The background and foreground shaders and the tone list. */
RtShader *RiBackgroundGet(void);
RtShader *RiForegroundGet(void);
RtGenericReference *RiToneListGet(void);
/* Signals a shading event on the current shading state. */
RtStatus RiEventSignal(RtNat32 event, void *datum);
}

/* The shade contexts' free lists, made at module start and destroyed at its end. */
RtStatus shShadeContextStart(RtShadingState *s);
RtStatus shShadeContextTerminate(RtShadingState *s);

#endif
