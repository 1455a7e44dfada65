// advint.h - the advanced renderer's module state and the scan modes it
// builds on the standard renderer's scan-line engine.
#ifndef QUARN_RIRENADV_ADVINT_H
#define QUARN_RIRENADV_ADVINT_H

#include <cstdint>

#include "quarn/rirenadv.h"
#include "quarn/rishader.h"
#include "rirenstd/scanint.h"

struct AdvancedRendererState {
    RtNat32 executeId;
    RtInt32 modeIndex;       // 0 span buffer, 1 full, 2 between renders
    RtNat32 progressMode;    // 1 preview/intermediate, 2 shadow map, 3 full, 4 simple
    RtScanMode *spanMode, *fullMode;
    RtFreeList *spanPolygons, *spanEdges, *fullPolygons, *fullEdges;
    RtDouble mergeThreshold, facingThreshold;
    RtNat32 rayDepth[6];
    RtDouble rayThreshold[6];
    RtNat32 shadingMode;
    RtFunc fallback;
    RtFunc kindState;        // the ray tracer's kind-state setter, when present
    RtNat32 *statusWord;
    RtShader *background, *foreground;
    RtNat32 *maskTable;      // 45 x 45 entries
    void *buffer;
    RtDouble rayWeight;
};

AdvancedRendererState *advState();
// Sets the ray tracer's depth counter of one ray kind and the current ray
// weight; nothing without the ray tracer.
void advSetKindState(RtInt32 kind, RtNat32 depth, RtDouble weight);
// Whether a ray tracer's kind-state setter is present (advSetKindState calls it).
bool advKindStateSet();

// The span-buffer mode (spanbuf.cpp).
RtStatus advSpanInstall(RtScanMode *mode);
void advSpanRelease();

// The full mode and the coverage masks (abuffer.cpp).
RtNat32 *advMaskTableBuild();
RtNat32 advMaskBits(RtNat32 mask);
RtStatus advFullInstall(RtScanMode *mode);
void advFullRelease();
// Callbacks on the current fragment.
void *advFragmentPolygon();
RtPrim *advFragmentPrimitive();
RtDouble advFragmentCoverage();
void advFragmentRuns(RtDouble a1[2], RtDouble a2[2], RtDouble b1[2], RtDouble b2[2]);
void advFullResetFragment();

// Shared by both modes (spanbuf.cpp).
const RtDouble *advVertexDoubles(RtPrim *prim, void *v, RtPropertyId id);
// Interpolates the edge's two vertices at its scan line y (1/256 pixel) into
// the edge's scratch vertex, perspective-correct; the parameter is answered.
RtDouble advEdgeInterpolate(RtScanEdge *edge, int64_t y, RtDouble *xOut);
void *advPixelAt(RtInt32 x);

#endif
