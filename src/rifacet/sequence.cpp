// sequence.cpp - the refinement of one cell of a surface call: the plain
// root over the cell's corners, the subdivider with the main decision, the
// silhouette pass, seam welding and pole collapse.
#include <cmath>

#include "quarn/risurf.h"
#include "rifacet/facetctx.h"
#include "rifacet/facetint.h"
#include "rifacet/trimcover.h"
#include "rifacet/trimloops.h"

namespace {

void *midpoint(void *a, void *b) {
    auto *va = static_cast<RtFacetSurfaceVertex *>(a), *vb = static_cast<RtFacetSurfaceVertex *>(b);
    if (!va || !vb) return nullptr;
    const double pa[2] = {va->u, va->v}, pb[2] = {vb->u, vb->v};
    return RiFacetSurfaceVertexMidpoint(pa, pb);
}

// Closure of the cell's own tree: only a whole surface meets itself.
RtNat32 closureOf(const RtFacetCell *cell) {
    const RtFacetContext *ctx = cell->context;
    if (!ctx || cell != &ctx->root || !cell->surface) return 0;
    const RtNat32 f = cell->surface->flags;
    return ((f & RI_SURF_U_CLOSED) ? 1u : 0u) | ((f & RI_SURF_V_CLOSED) ? 2u : 0u);
}

// Seams welded only where the call asks for them.
RtStatus weld(RtFacetCell *cell) {
    RtFacetQuad *root = cell->root;
    RtNat32 saved = root->tree->flags;
    RtNat32 f = saved & ~(RI_FACET_TREE_CLOSED_U | RI_FACET_TREE_CLOSED_V);
    if (cell->flags & RI_FACET_CELL_SEAM_U) f |= saved & RI_FACET_TREE_CLOSED_U;
    if (cell->flags & RI_FACET_CELL_SEAM_V) f |= saved & RI_FACET_TREE_CLOSED_V;
    RtStatus st = 0;
    if (f & (RI_FACET_TREE_CLOSED_U | RI_FACET_TREE_CLOSED_V)) {
        root->tree->flags = f;
        if (!RiFacetTreeWeldSeams(root, RiFacetMergeCoincident)) st = RI_FACET_STATUS_NO_MEMORY;
        root->tree->flags = saved;
    }
    const RtNat32 poles = (cell->flags & RI_FACET_CELL_POLES) >> 16;
    if (poles) RiFacetCellCollapseSides(root, poles, RiFacetMergeCoincident);
    return st;
}

// The loop-point creator of the seam images: the faceter's split, which
// for an image (t = 0 on a segment holding the vertex of the loop point it
// stands for) answers that vertex with a reference more, so both sides of
// the seam put the one vertex into their facets.
void *facetLoopPoint(RtSegment *a, RtSegment *b, RtDouble t, RtInt32 snap) {
    return RiFacetSurfaceVertexSplit(a, b, t, snap);
}

void releaseVertex(void *v) {
    if (v) RiFacetSurfaceVertexRelease(static_cast<RtFacetSurfaceVertex *>(v), nullptr, -1);
}

// The face loops of a trimmed cell (null for an untrimmed one).
RtFaceLoop *faceLoopsOf(const RtFacetCell *cell) {
    auto *face = static_cast<RtSfFace *>(cell->face);
    return face ? face->loops : nullptr;
}

// The silhouette pass is asked by the refinement and needs a view.
bool silhouetteAsked(const RtFacetCell *cell) {
    RtFacetRefineContext *job = RiFacetRefineContextGet();
    return job && (job->criteriaFlags & RI_FACET_USER_ALT_COVER) && cell->context->view &&
           (cell->context->evalOptions & RI_FACET_EVAL_NORMALS);
}

// A trimmed cell: the root is built with its trimming loops (prepared from
// the face loops) and refined with the trim coverage kept up to date.
RtStatus facetTrimmed(RtFacetCell *cell) {
    RtFacetContext *ctx = cell->context;
    if (RiFacetContextCorners(cell) != 0) return ctx->status |= RI_FACET_STATUS_NO_MEMORY;
    const RtDouble box[4] = {cell->u0, cell->u1, cell->v0, cell->v1};
    for (auto *c : cell->corners) ++c->refcount; // the tree's references
    const bool silhouette = silhouetteAsked(cell);
    RtNat32 kind = 1;
    RtInt32 outer = 0;
    RtSegmentLoop *loops = nullptr, *boundary = nullptr;
    if (RiFacetTrimLoopsPrepare(faceLoopsOf(cell), nullptr, box, 1, 0, &kind, &outer, RiFacetSurfaceVertexSplit, &loops,
                                &boundary)) {
        // Silhouette points join the loops before the coverage of the tree
        // is worked out from them.
        if (silhouette) RiFacetSilhouetteInsertLoopPoints(cell, loops);
        // Where the region lies on both sides of a welded seam at a loop
        // point, the seam's other side gets the point too, so the facets
        // there meet those on this side.
        const RtNat32 closure = closureOf(cell);
        const RtInt32 uSeam = (closure & 1u) && (cell->flags & RI_FACET_CELL_SEAM_U);
        const RtInt32 vSeam = (closure & 2u) && (cell->flags & RI_FACET_CELL_SEAM_V);
        if (uSeam || vSeam) {
            const RtFacetTrimRect rect{box[0], box[1], box[2], box[3]};
            RiFacetLoopsWrapSeams(&rect, uSeam, vSeam, loops, facetLoopPoint, &loops);
        }
        // Loop points beyond the cell's box by rounding alone (a loop along
        // the box's side, its points scattered about it by the curves'
        // evaluation) are moved onto the side: left beyond it, they would
        // lie in no leaf, and the facets would pass over them.
        {
            const double extent = std::fmax(std::fmax(std::fabs(box[0]), std::fabs(box[1])),
                                            std::fmax(std::fabs(box[2]), std::fabs(box[3])));
            const double tol = 1e-9 * (extent + 1.0);
            RiFacetTrimSnapLoops(loops, box, tol);
            RiFacetTrimSnapLoops(boundary, box, tol);
        }
        cell->root = RiFacetTrimTreeCreateFromLoops(box, cell->corners, loops, boundary, kind, outer,
                                                    RiFacetSurfaceVertexSplit);
        if (auto *r = static_cast<RtFacetTrimRoot *>(RiFacetQuadTreeGetCover(cell->root)))
            r->faceLoops = faceLoopsOf(cell);
    }
    if (!cell->root) {
        for (auto *c : cell->corners) --c->refcount;
        // Nothing of the cell lies in the trimmed region, or its loops could
        // not be prepared: no facets.
        return 0;
    }
    // Closure first, so that the driver balances the seam sides as it
    // refines and the weld below finds them alike.
    const RtNat32 closure = closureOf(cell);
    if (closure & 1u) cell->root->tree->flags |= RI_FACET_TREE_CLOSED_U;
    if (closure & 2u) cell->root->tree->flags |= RI_FACET_TREE_CLOSED_V;
    RiFacetQuadTreeSetUser(cell->root, closure);
    RiFacetQuadTreeSetPoleSides(cell->root, (cell->flags & RI_FACET_CELL_POLES) >> 16);
    if (cell->flags & RI_FACET_CELL_REFINE)
        RiFacetTrimSubdivide(cell->root, RiFacetCellDecide, RiFacetSurfaceVertexSplit, nullptr);
    // Leaf corners that coincide with loop points become those points.
    RtFacetState *s = RiFacetState();
    RiFacetTrimWeldCorners(cell->root, s ? s->controls.pointTolerance.value : 1e-10, releaseVertex);
    if (silhouette && (cell->flags & RI_FACET_CELL_REFINE) && !(ctx->status & RI_FACET_STATUS_FAILED))
        RiFacetSilhouetteRefineTrimmed(cell);
    // Seams and poles as on a plain tree: the sides' shared vertices are
    // what the coverage's rings and loop pieces read.
    if ((cell->flags & RI_FACET_CELL_REFINE) && !(ctx->status & RI_FACET_STATUS_FAILED)) ctx->status |= weld(cell);
    return 0;
}

} // namespace

extern "C" {

RtStatus RiFacetSurfaceRefine(RtFacetCell *cell) { return RiFacetCellFacet(cell); }

RtStatus RiFacetCellFacet(RtFacetCell *cell) {
    if (!cell || !cell->context || !cell->surface) return RI_FACET_REFUSED;
    RtFacetContext *ctx = cell->context;
    RtFacetState *s = RiFacetState();
    if (!s || !s->vertices.started) return RI_FACET_REFUSED;
    const bool pushed = s->vertices.current != cell;
    if (pushed && RiFacetSurfaceVertexPush(cell)) return RI_FACET_REFUSED;
    RiFacetCellReset(cell);
    if (faceLoopsOf(cell)) {
        if (!cell->root) facetTrimmed(cell);
    } else if (!cell->root && RiFacetContextCorners(cell) == 0) {
        for (auto *c : cell->corners) ++c->refcount; // the tree's references
        cell->root = RiFacetQuadTreeCreate(cell->corners[0], cell->corners[1], cell->corners[2], cell->corners[3]);
        if (!cell->root)
            for (auto *c : cell->corners) --c->refcount;
    }
    if (faceLoopsOf(cell)) {
        // The trimmed cell is refined; a cell outside the region has no tree.
    } else if (!cell->root) {
        ctx->status |= RI_FACET_STATUS_NO_MEMORY;
    } else {
        const RtNat32 closure = closureOf(cell);
        RtFacetQuadTree *t = cell->root->tree;
        if (closure & 1u) t->flags |= RI_FACET_TREE_CLOSED_U;
        if (closure & 2u) t->flags |= RI_FACET_TREE_CLOSED_V;
        RiFacetQuadTreeSetUser(cell->root, closure);
        RiFacetQuadTreeSetPoleSides(cell->root, (cell->flags & RI_FACET_CELL_POLES) >> 16);
        if (cell->flags & RI_FACET_CELL_REFINE) {
            RiFacetQuadSubdivide(cell->root, 1, 0, RiFacetCellDecide, midpoint, nullptr);
            RtFacetRefineContext *job = RiFacetRefineContextGet();
            if (!(ctx->status & RI_FACET_STATUS_FAILED) && job && (job->criteriaFlags & RI_FACET_USER_ALT_COVER) &&
                ctx->view)
                RiFacetSilhouetteRefine(cell);
            if (!(ctx->status & RI_FACET_STATUS_FAILED)) ctx->status |= weld(cell);
        }
    }
    if (pushed) RiFacetSurfaceVertexPop();
    return (ctx->status & RI_FACET_STATUS_FAILED) ? ctx->status : 0;
}

} // extern "C"
