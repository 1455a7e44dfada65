/*
 * rirenadv.h - the advanced renderer (kernel module 32, "rirenadv"): a
 * span-buffer renderer (preview, intermediate, simple and shadow-map depth
 * images) and an A-buffer renderer with 32-sample coverage masks, both on the
 * standard renderer's scan-line engine and its output.
 */
#ifndef QUARN_RIRENADV_H
#define QUARN_RIRENADV_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_ADVANCED_RENDERER 32u

/* Execute ids. */
#define RI_EXECUTE_ADVREN_PREVIEW 0x200001u
#define RI_EXECUTE_ADVREN_FULL 0x200002u
#define RI_EXECUTE_ADVREN_SHADOW_MAP 0x200003u
#define RI_EXECUTE_ADVREN_INTERMEDIATE 0x200004u
#define RI_EXECUTE_ADVREN_SIMPLE 0x200005u

/* Controls. */
#define RI_CONTROL_ADVREN_SPAN_FIRST_CHECK 0x200001u
#define RI_CONTROL_ADVREN_SPAN_CHECK_INTERVAL 0x200002u
#define RI_CONTROL_ADVREN_FULL_FIRST_CHECK 0x200003u
#define RI_CONTROL_ADVREN_FULL_CHECK_INTERVAL 0x200004u
#define RI_CONTROL_ADVREN_MERGE_THRESHOLD 0x200005u
#define RI_CONTROL_ADVREN_FACING_THRESHOLD 0x200006u

/* Callbacks (get only), meant for shaders run inside a full render. */
#define RI_CALLBACK_ADVREN_FRAGMENT_POLYGON 0x200001u
#define RI_CALLBACK_ADVREN_FRAGMENT_PRIMITIVE 0x200002u
#define RI_CALLBACK_ADVREN_FRAGMENT_COVERAGE 0x200003u
#define RI_CALLBACK_ADVREN_FRAGMENT_RUNS 0x200004u

typedef struct RtPrim RtPrim;

/* Shapes of the callbacks. */
typedef void *(*RtAdvFragmentPolygon)(void);
typedef RtPrim *(*RtAdvFragmentPrimitive)(void);
typedef RtDouble (*RtAdvFragmentCoverage)(void);
/* Writes two horizontal runs of set samples (start and end point, x and y
 * within the pixel); nothing for an empty mask or without a fragment. */
typedef void (*RtAdvFragmentRuns)(RtDouble a1[2], RtDouble a2[2], RtDouble b1[2], RtDouble b2[2]);

RI_API RtStatus RiEntryAdvancedRenderer(RtNat32 query, RtData *answer);
RI_API RtStatus RiAdvancedRendererExecute(RtNat32 id);

RI_EXTERN_C_END

#endif
