/*
 * ritone.h - tone lists and shader reference lists, background and
 * foreground shaders of the shading module (module 5).
 *
 * A shader reference list is the kernel's circular list of generic
 * references (risysref.h) whose data are shader instances: a list is named
 * by its last node and a run over it starts at the node after that one.
 *
 * The tone list holds tone shaders (class 0x5000C) and maps shaded colours
 * to displayable ones; the shading state keeps the caller's list (it is not
 * copied) and derives an inverse list (the same shaders, no new references,
 * reverse order) that brings values back into scene units.
 */
#ifndef QUARN_RITONE_H
#define QUARN_RITONE_H

#include "quarn/ribase.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysref.h"

RI_EXTERN_C_BEGIN

typedef struct RtShadeContext RtShadeContext;

/* ---- Tone lists --------------------------------------------------------------- */

/* Makes the list (null: none) the tone list and rebuilds the inverse list.
 * A node without a shader (diagnostic 988) or a shader that is not a tone
 * shader (diagnostic 946) refuses the list with 0x20000012 and keeps the
 * lists in force. 0x20000006 when the inverse list cannot be built (the
 * tone list is set, the inverse list empty). */
RI_API RtStatus RiToneListSet(RtGenericReference *list);
RI_API RtGenericReference *RiToneListGet(void);
RI_API RtGenericReference *RiToneInverseListGet(void);
/* Runs the tone list on the current globals (the first failing shader ends
 * the run with its status), then clamps "Co" when clamping is on. */
RI_API RtStatus RiToneShade(void);
/* Runs the inverse entry of every shader of the inverse list; the status of
 * the last one (0 without a list). */
RI_API RtStatus RiInverseToneShade(void);
/* Loads the context into the current globals, runs the tone list (or the
 * inverse tone list, without clamping) and copies "Co" into the context's
 * colour and into colour. */
RI_API RtStatus RiShaderEvaluateTone(RtShadeContext *context, RtDouble colour[3]);
RI_API RtStatus RiShaderEvaluateInverseTone(RtShadeContext *context, RtDouble colour[3]);
/* Runs the automatic set-up of every shader of the list (null: the tone
 * list) with clamping off; the OR of their statuses. */
RI_API RtStatus RiToneListAutoSetup(RtGenericReference *list);

/* ---- Shader reference lists --------------------------------------------------- */

/* Destroys the list; a non-zero release flag releases each shader. 0. */
RI_API RtStatus RiShaderReferenceDestroy(RtGenericReference *list, RtInt32 release);
/* A copy of the list; a non-zero deep flag copies each shader, else the copy
 * refers to the same shaders. Null for a null list or when a node or a
 * shader copy cannot be had (nothing is left over then). */
RI_API RtGenericReference *RiShaderReferenceCopy(RtGenericReference *list, RtInt32 deep);
/* The kernel's generic list operations under the shader list's names. */
RI_API RtGenericReference *RiShaderReferenceCreate(RtShader *shader);
RI_API RtGenericReference *RiShaderReferenceAppend(RtGenericReference *list, RtGenericReference *add);
RI_API RtGenericReference *RiShaderReferenceRemove(RtGenericReference *list, RtGenericReference **node);

/* ---- Background and foreground ------------------------------------------------ */

/* A null shader or one of class 0x50007 (0x50006) becomes the background
 * (foreground), held without a reference: the caller keeps it alive while
 * it is set. Another class: diagnostic 360 (361), 0x20000012, unchanged. */
RI_API RtStatus RiBackgroundSet(RtShader *shader);
RI_API RtShader *RiBackgroundGet(void);
RI_API RtStatus RiForegroundSet(RtShader *shader);
RI_API RtShader *RiForegroundGet(void);

/* Flags of RiEmptyPixelShade. */
#define RI_EMPTY_PIXEL_RESET 0x1u      /* reset the globals first */
#define RI_EMPTY_PIXEL_EYE_RAY 0x2u    /* compute the eye ray when a shader uses "unitI" */
#define RI_EMPTY_PIXEL_TONED 0x4u      /* the result is wanted in the tone-mapped space */
#define RI_EMPTY_PIXEL_CHOOSE 0x8u     /* choose the dispatcher again */
#define RI_EMPTY_PIXEL_KEEP_MODI 0x10u /* keep "modI" across the eye ray */
#define RI_EMPTY_PIXEL_KEEP_CO 0x20u   /* keep "Co" where no shader writes it */
#define RI_EMPTY_PIXEL_FORCE_EYE 0x40u /* compute the eye ray in any case (with 0x2) */

/* Shades a pixel that no primitive covers with the background and the
 * foreground on the current globals; "alpha" ends 0. */
RI_API RtStatus RiEmptyPixelShade(RtBitfield flags);

RI_EXTERN_C_END

#endif
