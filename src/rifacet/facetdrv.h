// facetdrv.h - the surface faceting driver and the emission of leaf polygons.
//
// RiFacetSurface runs one faceting call over a surface's face record: it
// sets up the call's context, facets every cell of the discontinuity grid
// (or the single cell) into a quadtree, links and balances the cells' trees,
// joins the vertices they share and covers each cell's leaves with facet
// polygons through the emit functions below.
//
// The emit functions take a polygon as an array of surface-vertex pointers
// in counter-clockwise parameter order and put it into the output of the
// current cell's context. The leaf-output walks (RiFacetQuadTreeEmit and
// friends) call them with the faceter state as third argument.
#ifndef QUARN_RIFACET_FACETDRV_H
#define QUARN_RIFACET_FACETDRV_H

#include "quarn/rifacet.h"
#include "quarn/risurf.h"
#include "rifacet/facetint.h"

RI_EXTERN_C_BEGIN

// ---- Facet properties of surface primitives ---------------------------------
#define RI_FACET_PROP_FACET_REF 285u
#define RI_FACET_PROP_FACETS 286u
#define RI_FACET_PROP_GENERATORS 287u
#define RI_FACET_PROP_NU 288u
#define RI_FACET_PROP_NV 289u
#define RI_FACET_PROP_UV_BOUND 290u

// Declares the six properties (module start).
RI_API RtStatus RiFacetPropertiesStart(void);
// The pointer a pointer-valued property holds (null when unreadable) and its
// store through the geometry module.
RI_API void *RiFacetPropertyPointer(RtPrim *primitive, RtPropertyId id);
RI_API RtStatus RiFacetPropertySetPointer(RtPrim *primitive, RtPropertyId id, void *value);
// 1 when the primitive's contents stores the property.
RI_API RtInt32 RiFacetPropertyStored(RtPrim *primitive, RtPropertyId id);

// ---- Emission ------------------------------------------------------------
// An emit function: (vertex count, surface vertices, faceter state); the
// same shape as the leaf walks' polygon sink.
typedef void (*RtFacetEmitFunc)(RtNat32 count, RtFacetSurfaceVertex **vertices, void *state);

// Output modes handed to the leaf walks: 0 (one polygon per leaf, as 1/2),
// 3 triangles only, 4 quadrilaterals where a pattern offers them.
#define RI_FACET_EMIT_POLYGON 0u
#define RI_FACET_EMIT_TRIANGLES 3u
#define RI_FACET_EMIT_QUADS 4u

// Cell flags that choose the output mode (set by the context set-up).
#ifndef RI_FACET_CELL_TRIANGLES
#define RI_FACET_CELL_TRIANGLES 0x1000u
#endif
#ifndef RI_FACET_CELL_QUADS
#define RI_FACET_CELL_QUADS 0x2000u
#endif

// Covers one cell's quadtree with facets (the cell becomes the current cell
// of emission). Answers 0; failures land in the context's status word.
RI_API RtInt32 RiFacetCellEmit(RtFacetCell *cell);
// The polygon output of the trimmed covering: a four-vertex polygon of a
// triangles-only cell goes out as two triangles (flags 0), else unchanged.
RI_API RtInt32 RiFacetEmitPolygon(RtInt32 count, RtFacetSurfaceVertex **vertices, RtNat32 flags);
// The four emit functions: plain or with model-edge bookkeeping, vertices in
// the given order or reversed.
RI_API void RiFacetEmitForward(RtNat32 count, RtFacetSurfaceVertex **vertices, void *state);
RI_API void RiFacetEmitReverse(RtNat32 count, RtFacetSurfaceVertex **vertices, void *state);
RI_API void RiFacetEmitEdgesForward(RtNat32 count, RtFacetSurfaceVertex **vertices, void *state);
RI_API void RiFacetEmitEdgesReverse(RtNat32 count, RtFacetSurfaceVertex **vertices, void *state);
// The emit function RiFacetCellEmit chose for the current cell (null before).
RI_API RtFacetEmitFunc RiFacetEmitCurrent(void);
// Module handlers of the emit state (its index array).
RI_API RtStatus RiFacetEmitStart(void);
RI_API RtStatus RiFacetEmitStop(void);

// ---- Driver -----------------------------------------------------------------
// Facets one surface primitive. surfRect is the surface's "surf_uv_bound",
// rect the rectangle to facet; the discontinuity arrays may be null when
// their counts are 0. facetMode holds surface flags 0x7000, shareFlags
// surface flags 0x3F0000. Answers the call's status word (bit 31 failed,
// 0x80 out of memory, 0x40 interrupted, 0x1 nothing faceted) and the facet
// primitive in *result (null when none was made).
RI_API RtNat32 RiFacetSurface(RtSfFace *record, RtPrim *primitive, RtContents *contents, RtFacetViewContext *view,
                              RtTransform *transform, RtFacetCriteria *criteria, const RtDouble surfRect[4],
                              const RtDouble rect[4], RtNat32 uCount, const RtDouble *uDisc, RtNat32 vCount,
                              const RtDouble *vDisc, RtNat32 facetMode, RtNat32 shareFlags, RtNat32 viewClass,
                              RtFacetPollFunc poll, RtPrim **result);
// Links each grid cell's tree to its neighbours (closed directions wrap).
RI_API void RiFacetGridLinkTrees(RtFacetContext *context);
// Joins the vertices that neighbouring cells share.
RI_API void RiFacetGridJoinCorners(RtFacetContext *context);
// Releases what the faceter keeps for a surface; clears the facet
// primitive's protection flag. Answers 0.
RI_API RtStatus RiFacetSurfaceRelease(RtSfFace *record, RtPrim *facets);
// The release, then the facet primitive is destroyed.
RI_API RtStatus RiFacetSurfaceDestroy(RtSfFace *record, RtPrim *facets);
// The trimming loops a face keeps for the facets it was faceted into (held
// until those facets are released), or null.
RI_API RtSegmentLoop *RiFacetSurfaceKeptLoops(RtSfFace *face, RtPrim *facets);
// Module handlers of the context block.
RI_API RtStatus RiFacetDriverStart(void);
RI_API RtStatus RiFacetDriverPurge(void);
RI_API RtStatus RiFacetDriverStop(void);

RI_EXTERN_C_END

#ifdef __cplusplus
// Surface helpers of the faceting calls (module.cpp), shared by the
// generator builder.
namespace facetsurf {
bool isSurface(RtPrim *p);
RtSfFace *faceRecordOf(RtPrim *p);
// The interrupt poll of a faceting call, latched for the bracket.
RtInt32 pollInterrupt();
void readDoubles(RtPrim *p, RtPropertyId id, RtDouble *out, int count);
RtNat32 readNat(RtPrim *p, RtPropertyId id);
// The visibility class of the primitive's box (2: wholly outside the view).
RtNat32 classifyBounds(RtPrim *p, RtFacetViewContext *view, RtTransform *transform);
// Opens a faceting call on one surface (memory bracket, surface update,
// transform, view context, criteria); *open false: the call ends with the
// answer.
RtStatus beginSurfaceCall(RtPrim *primitive, const char *name, RtTransform **transform, RtFacetViewContext *view,
                          RtFacetCriteria *criteria, bool *open);
} // namespace facetsurf
#endif

#endif
