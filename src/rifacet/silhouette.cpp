// silhouette.cpp - following the silhouette of a surface in a known view:
// vertices are classed by which way the surface faces the eye, and where a
// leaf side runs from a vertex facing away to one facing the eye, a vertex
// is found on the silhouette itself and the side is halved there.
#include <cmath>
#include <initializer_list>

#include "quarn/rigeops.h"
#include "rifacet/facetctx.h"
#include "rifacet/facetint.h"
#include "rifacet/segments.h"
#include "rifacet/trimcover.h"

namespace {

// Upper bound on the search in RiFacetSilhouetteFindPoint. A point of class 3 ends it sooner;
// after the last round the latest estimate is used whatever its class.
constexpr int SEARCH_ROUNDS = 10;

RtFacetContext *contextOf(RtFacetCell *cell) { return cell ? cell->context : nullptr; }

RtFacetViewContext *viewOf(RtFacetCell *cell) {
    RtFacetContext *ctx = contextOf(cell);
    return ctx ? ctx->view : nullptr;
}

double tolerance() {
    RtFacetState *s = RiFacetState();
    return (s && s->vertices.started && s->vertices.tolerance > 0) ? s->vertices.tolerance : 1e-10;
}

// Coincidence at tolerance Z: apart when |x - y| >= Z (|x| + |y| + 1) and one magnitude reaches Z.
bool coincide(const double *a, const double *b, double z) {
    for (int i = 0; i < 3; ++i) {
        const double x = a[i], y = b[i];
        // The second test makes two values that are both smaller than z in magnitude count as
        // equal. With z = 1e-10, 0.9e-10 and -0.9e-10 differ by 1.8e-10, yet they do not set the
        // points apart.
        if (std::fabs(x - y) >= z * (std::fabs(x) + std::fabs(y) + 1.0) && (std::fabs(x) >= z || std::fabs(y) >= z))
            return false;
    }
    return true;
}

// Class and value g of a vertex.
RtNat32 classify(RtFacetViewContext *view, RtFacetSurfaceVertex *v, double *g) {
    const RtNat32 cls = RiFacetViewClassifyPoint(view, v->P, v->N, g);
    // The class is ORed in, so bits already set stay. A vertex that is moved and classed again
    // needs its flags cleared first.
    v->flags |= (RtNat16)(cls & 3u);
    return cls & 3u;
}

// The leaf visitor receives only a quad, so the cell reaches splitSegments through this variable.
// Each pass saves the old value and puts it back when done.
thread_local RtFacetCell *t_cell = nullptr;

// Subdivision test: sets bit s for each side s that runs between classes 1 and 2 and is already
// halved. With corner classes 1, 2, 2, 1, sides 0 and 2 cross; if only side 0 has halves, the
// answer is 0x11.
RtNat8 silhouetteDecision(RtFacetQuad *quad, RtFacetQuad *) {
    void *p[4] = {nullptr, nullptr, nullptr, nullptr};
    RiFacetQuadCorners(quad, p);
    RtNat32 cls[4];
    for (int i = 0; i < 4; ++i) {
        if (!p[i]) return 0x10;
        cls[i] = RiFacetVertexClassifyView(static_cast<RtFacetSurfaceVertex *>(p[i]));
    }
    RtNat8 code = 0;
    for (int s = 0; s < 4; ++s) {
        const RtNat32 a = cls[s], b = cls[(s + 1) & 3];
        if (!((a == 1 && b == 2) || (a == 2 && b == 1))) continue;
        RtFacetQuadEdge *e = RiFacetQuadFindSide(quad, s);
        if (e && e->first_half) code |= (RtNat8)(1u << s);
    }
    return (RtNat8)(0x10 | code);
}

void *midpoint(void *a, void *b) {
    auto *va = static_cast<RtFacetSurfaceVertex *>(a), *vb = static_cast<RtFacetSurfaceVertex *>(b);
    if (!va || !vb) return nullptr;
    const double pa[2] = {va->u, va->v}, pb[2] = {vb->u, vb->v};
    return RiFacetSurfaceVertexMidpoint(pa, pb);
}

// Halves every leaf segment of a side where a silhouette vertex is found.
void splitSegments(RtFacetQuadEdge *e) {
    if (!e) return;
    // Only undivided segments are searched, so a side with halves is followed down to its ends.
    if (e->first_half) {
        splitSegments(e->first_half);
        splitSegments(e->second_half);
        return;
    }
    auto *a = static_cast<RtFacetSurfaceVertex *>(e->start ? e->start->point : nullptr);
    auto *b = static_cast<RtFacetSurfaceVertex *>(e->end ? e->end->point : nullptr);
    if (!a || !b) return;
    RtFacetSurfaceVertex *v = RiFacetSilhouetteFindPoint(t_cell, a, b, 0);
    // The found vertex belongs to this function until the edge accepts it; a refused one is
    // released here.
    if (v && !RiFacetEdgeHalve(e, v)) RiFacetSurfaceVertexRelease(v, nullptr, -1);
}

RtInt32 silhouetteLeaf(RtFacetQuad *leaf) {
    if (leaf->split == RI_FACET_SPLIT_DROPPED) return 0;
    for (int s : {0, 3, 1, 2}) {
        // Sides 1 and 2 (right and top) are the left or bottom sides of neighbouring leaves, so
        // they are handled here only on the tree's boundary.
        if ((s == 1 || s == 2) && !RiFacetQuadSideOnBoundary(leaf, s)) continue;
        splitSegments(RiFacetQuadFindSide(leaf, s));
    }
    return 0;
}

bool wantsPass(RtFacetCell *cell) {
    return cell && cell->root && viewOf(cell) && (contextOf(cell)->evalOptions & RI_FACET_EVAL_NORMALS);
}

RtFacetSurfaceVertex *pointVertex(void *data) { return static_cast<RtFacetSurfaceVertex *>(data); }

} // namespace

extern "C" {

// A class already stored in the flags is returned without looking at the view again. Zero means no
// vertex or no view, and it never counts as one end of a crossing.
RtNat32 RiFacetVertexClassifyView(RtFacetSurfaceVertex *v) {
    if (!v) return 0;
    if (v->flags & RI_FACET_VERTEX_CLASS_MASK) return v->flags & RI_FACET_VERTEX_CLASS_MASK;
    RtFacetRefineContext *job = RiFacetRefineContextGet();
    RtFacetViewContext *view = job && job->context ? job->context->view : nullptr;
    if (!view) return 0;
    double g = 0;
    return classify(view, v, &g);
}

RtInt32 RiFacetVertexIsNear(void *vertex) {
    return RiFacetVertexClassifyView(static_cast<RtFacetSurfaceVertex *>(vertex)) == 3u ? 1 : 0;
}

// Searches between a and b in parameter space by false position on g, halving where that step is
// no use. The caller owns the returned vertex. Null means no change between classes 1 and 2, no
// vertex to be had, or a result coinciding with an end.
RtFacetSurfaceVertex *RiFacetSilhouetteFindPoint(RtFacetCell *cell, RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b,
                                                 RtInt32 chord) {
    RtFacetViewContext *view = viewOf(cell);
    if (!view || !a || !b) return nullptr;
    double S = 0, R = 0;
    const RtNat32 ca = classify(view, a, &S), cb = classify(view, b, &R);
    if (!((ca == 1 && cb == 2) || (ca == 2 && cb == 1))) return nullptr;
    double ua[2] = {a->u, a->v}, ub[2] = {b->u, b->v};
    RtNat32 cla = ca;
    const double uv0[2] = {a->u, a->v};
    RtFacetSurfaceVertex *n = RiFacetSurfaceVertexCreate(cell, uv0);
    if (!n) return nullptr;
    for (int round = 0; round < SEARCH_ROUNDS; ++round) {
        // Zero of the straight line through S at a's end and R at b's. S = -1 and R = 3 give t =
        // 0.25, so the new point is (3 ua + ub) / 4.
        const double t = -S / (R - S);
        // A t outside the interval, or so near an end that the point would hardly move, falls back
        // to the midpoint. So does S equal to R, where the division gives no finite t.
        if (t >= 0.0 && t <= 1.0 && std::fabs(t) >= 1e-10 && std::fabs(t - 1.0) >= (std::fabs(t) + 2.0) * 1e-10) {
            n->u = (R * ua[0] - S * ub[0]) / (R - S);
            n->v = (R * ua[1] - S * ub[1]) / (R - S);
        } else {
            n->u = 0.5 * (ua[0] + ub[0]);
            n->v = 0.5 * (ua[1] + ub[1]);
        }
        // Without this the class bits of the previous round would mix with the new ones.
        n->flags = 0;
        RiFacetSurfaceVertexEvaluate(n, cell, 0);
        double g = 0;
        const RtNat32 cn = classify(view, n, &g);
        if (cn == 3u) break;
        // The new point replaces the end of its own class, so the a end keeps class cla and the
        // change of class stays between the two.
        if (cn == cla) {
            ua[0] = n->u, ua[1] = n->v, S = g;
        } else {
            ub[0] = n->u, ub[1] = n->v, R = g;
        }
    }
    // Moves only the position onto the straight line from a to b, by the share of parameter
    // distance covered: 1 of 4 units gives r = 0.25. Parameters and normal stay those of the
    // surface point.
    if (chord) {
        const double dab = std::hypot(b->u - a->u, b->v - a->v);
        const double r = dab > 0 ? std::hypot(n->u - a->u, n->v - a->v) / dab : 0.0;
        for (int i = 0; i < 3; ++i) n->P[i] = (1.0 - r) * a->P[i] + r * b->P[i];
    }
    const double z = tolerance();
    for (RtFacetSurfaceVertex *end : {a, b}) {
        if (coincide(n->P, end->P, z)) {
            // The end itself serves as the silhouette point: class 3 keeps
            // RiFacetVertexClassifyView from reporting a crossing there again.
            end->flags |= 3u;
            RiFacetSurfaceVertexRelease(n, nullptr, -1);
            return nullptr;
        }
    }
    return n;
}

RtStatus RiFacetSilhouetteRefine(RtFacetCell *cell) {
    if (!cell || !cell->root || !viewOf(cell)) return 0;
    if (!(contextOf(cell)->evalOptions & RI_FACET_EVAL_NORMALS)) return 0;
    // Quads whose crossing sides already have halves are split first; the visit below then halves
    // the remaining leaf segments on the silhouette itself.
    RiFacetQuadSubdivide(cell->root, 1, 0, silhouetteDecision, midpoint, nullptr);
    RtFacetCell *saved = t_cell;
    t_cell = cell;
    RtInt32 st = RiFacetQuadVisitLeaves(cell->root, silhouetteLeaf, 1);
    t_cell = saved;
    return (RtStatus)st;
}

RtStatus RiFacetSilhouetteRefineTrimmed(RtFacetCell *cell) {
    if (!wantsPass(cell)) return 0;
    // The trimmed driver keeps the children's cover classes; leaf sides are
    // then halved as on a plain tree (a crossed leaf's ring walks the halves).
    RiFacetTrimSubdivide(cell->root, silhouetteDecision, RiFacetSurfaceVertexSplit, nullptr);
    RtFacetCell *saved = t_cell;
    t_cell = cell;
    RtInt32 st = RiFacetQuadVisitLeaves(cell->root, silhouetteLeaf, 1);
    t_cell = saved;
    return (RtStatus)st;
}

RtInt32 RiFacetSilhouetteInsertLoopPoints(RtFacetCell *cell, RtSegmentLoop *loops) {
    if (!cell || !viewOf(cell) || !(contextOf(cell)->evalOptions & RI_FACET_EVAL_NORMALS)) return 0;
    RtFacetCell *saved = t_cell;
    t_cell = cell;
    RtInt32 added = 0;
    for (RtSegmentLoop *l = loops; l; l = l->next) {
        // Consecutive points from the first to the last; the pair that closes
        // a loop is not visited.
        for (RtSegment *a = l->first; a && a != l->last && a->next; a = a->next) {
            RtSegment *b = a->next;
            RtFacetSurfaceVertex *va = pointVertex(a->data), *vb = pointVertex(b->data);
            if (!va || !vb) continue;
            // The chord setting keeps the new point on the straight line between its two loop
            // neighbours.
            RtFacetSurfaceVertex *n = RiFacetSilhouetteFindPoint(cell, va, vb, 1);
            if (!n) continue;
            const RtDouble uv[2] = {n->u, n->v};
            RtSegment *s = RiFacetSegmentCreate(uv, n, b);
            // The loop has not been touched yet, so giving up the vertex leaves it whole and the
            // walk goes on.
            if (!s) {
                RiFacetSurfaceVertexRelease(n, nullptr, -1);
                continue;
            }
            // The point goes in before b, so the loop's last segment stays the last.
            a->next = s;
            a = s; // the new point and b are on one side of the silhouette
            ++added;
        }
    }
    t_cell = saved;
    return added;
}

} // extern "C"
