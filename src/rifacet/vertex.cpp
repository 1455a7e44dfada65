// vertex.cpp - surface vertices: reference-counted points on the surface
// shared by quadtree corners, segments and facets; their pool, their
// evaluation against the cell's surface, splitting and interpolation, and
// the rules by which coincident vertices are joined.
#include <cmath>
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rixform.h"
#include "rifacet/facetint.h"
#include "rifacet/quadtree.h"
#include "rifacet/facetctx.h"

namespace {

// Absolute length below which a derivative or normal counts as zero. It is separate from the point
// tolerances kept in the vertex state, which decide whether two points coincide.
constexpr double EPS = 1e-10;
constexpr RtNat32 LOOP_OPEN_CHAIN = 0x20u;
constexpr RtNat32 LOOP_HOLE = 0x100u;

// Gate for the rest of the code: it yields null until the start call has set the started mark and
// again after the stop call has zeroed the state, so callers test the result before touching the
// pool.
RtFacetVertexState *vstate() {
    RtFacetState *s = RiFacetState();
    return (s && s->vertices.started) ? &s->vertices : nullptr;
}

double len3(const double *a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// The first test scales with the size of the values: with t 1e-10, 100 and 100.00000001 differ by
// 1e-8, which is below 1e-10 * 201, so they are equal. The second accepts two values that are both
// within t of zero, such as 0.9t and -0.9t, whose difference of 1.8t fails the first test.
bool equalWithin(double p, double q, double t) {
    return std::fabs(p - q) < t * (std::fabs(p) + std::fabs(q) + 1.0) || (std::fabs(p) < t && std::fabs(q) < t);
}

bool coincide(const double *a, const double *b, double t) {
    return equalWithin(a[0], b[0], t) && equalWithin(a[1], b[1], t) && equalWithin(a[2], b[2], t);
}

RtFacetSurfaceVertex *vertexOf(RtSegment *s) { return s ? static_cast<RtFacetSurfaceVertex *>(s->data) : nullptr; }

// b is represented by a; a represents itself.
void represent(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b) {
    if (!a || !b) return;
    // The order matters when a and b are the same vertex: the second assignment then clears the
    // link to itself. Any link a had to another vertex is dropped too, and no reference count
    // changes, so a link does not keep its target alive.
    b->share = a;
    a->share = nullptr;
}

RtFacetContext *contextOf(RtFacetCell *cell) { return cell ? cell->context : nullptr; }

void poleNormal(RtFacetCell *cell, RtFacetSurfaceVertex *v, double N[3]) {
    RiFacetPoleNormal(cell, v, N);
}

// N from the derivatives, or the pole normal when they give none.
void normalFromDerivs(RtFacetCell *cell, RtFacetSurfaceVertex *v, const double Pu[3], const double Pv[3]) {
    double N[3] = {Pu[1] * Pv[2] - Pu[2] * Pv[1], Pu[2] * Pv[0] - Pu[0] * Pv[2], Pu[0] * Pv[1] - Pu[1] * Pv[0]};
    // The length of the cross product of Pu and Pv. It vanishes when either derivative is zero or
    // the two are parallel, and dividing by it would then give no usable direction.
    double l = len3(N);
    if (l < EPS) {
        poleNormal(cell, v, v->N);
        return;
    }
    for (int i = 0; i < 3; ++i) v->N[i] = N[i] / l;
}

RtFacetSurfaceVertex *make(RtFacetCell *, const RtDouble uv[2]) {
    RtFacetVertexState *vs = vstate();
    if (!vs || !uv) return nullptr;
    auto *v = static_cast<RtFacetSurfaceVertex *>(RiFacetFreeListAllocate(vs->allocList));
    if (!v) return nullptr;
    // Zeroing the whole record makes share and vertex null and clears the flags, since a pool
    // entry may hold old contents. The single reference set below belongs to the caller.
    std::memset(v, 0, sizeof *v);
    v->u = uv[0];
    v->v = uv[1];
    v->refcount = 1;
    return v;
}

} // namespace

extern "C" {

RtStatus RiFacetSurfaceVertexStart(void) {
    RtFacetState *s = RiFacetState();
    if (!s || s->vertices.started) return RI_FACET_REFUSED;
    RtFacetVertexState &vs = s->vertices;
    vs.moduleList = RiFacetFreeListCreate(RI_FACET_LIST_SURFACE_VERTICES, (RtNat32)sizeof(RtFacetSurfaceVertex));
    // The started mark is set only at the end, so a failed list creation leaves the module stopped
    // and the start can be tried again.
    if (!vs.moduleList) return RI_FACET_NO_MEMORY;
    vs.allocList = vs.moduleList;
    vs.current = vs.saved = nullptr;
    vs.tolerance = 1e-10;
    vs.tolerance10 = 1e-9;
    vs.started = 1;
    return 0;
}

RtStatus RiFacetSurfaceVertexPurge(void) {
    RtFacetVertexState *vs = vstate();
    return vs ? RiFreeListPurge(vs->moduleList) : RI_FACET_REFUSED;
}

RtStatus RiFacetSurfaceVertexStop(void) {
    RtFacetVertexState *vs = vstate();
    if (!vs) return RI_FACET_REFUSED;
    RtStatus st = RiFreeListDestroy(vs->moduleList);
    std::memset(vs, 0, sizeof *vs);
    return st;
}

RtStatus RiFacetSurfaceVertexPush(RtFacetCell *cell) {
    RtFacetVertexState *vs = vstate();
    // Only two cells can be nested: the first push leaves saved null, the second stores the first
    // cell there, and a third is refused until a pop.
    if (!vs || vs->saved) return RI_FACET_REFUSED;
    vs->saved = vs->current;
    vs->current = cell;
    RtFacetState *s = RiFacetState();
    // Tolerances are read from the controls at each push, so a changed control takes effect with
    // the next cell. A value of zero or less falls back to 1e-10.
    vs->tolerance = s->controls.pointTolerance.value > 0 ? s->controls.pointTolerance.value : 1e-10;
    vs->tolerance10 = 10.0 * vs->tolerance;
    return 0;
}

RtStatus RiFacetSurfaceVertexPop(void) {
    RtFacetVertexState *vs = vstate();
    if (!vs || !vs->current) return RI_FACET_REFUSED;
    vs->current = vs->saved;
    vs->saved = nullptr;
    // Popping the outermost cell purges the pool, so vertices must not be used after it. Popping
    // an inner cell keeps them, because the outer cell is still being worked on.
    if (!vs->current) return RiFreeListPurge(vs->moduleList);
    return 0;
}

RtFacetSurfaceVertex *RiFacetSurfaceVertexCreate(RtFacetCell *cell, const RtDouble uv[2]) { return make(cell, uv); }

RtFacetSurfaceVertex *RiFacetSurfaceVertexCreateEvaluated(RtFacetCell *cell, const RtDouble uv[2]) {
    RtFacetSurfaceVertex *v = make(cell, uv);
    if (v) RiFacetSurfaceVertexEvaluate(v, cell, 0);
    return v;
}

// Gives up one reference. The record returns to the pool only when the count reaches zero, but the
// output vertex attached to it is dealt with on every call.
void RiFacetSurfaceVertexRelease(RtFacetSurfaceVertex *v, RtPrim *output, RtInt32 nextOffset) {
    RtFacetVertexState *vs = vstate();
    if (!v || !vs) return;
    if (v->refcount > 0) --v->refcount;
    if (v->vertex) {
        void *next = nullptr;
        // nextOffset is the byte offset of a link inside the output vertex. A non-null link keeps
        // that vertex; a negative offset skips the read, so next stays null and the vertex is
        // destroyed whenever output is given.
        if (nextOffset >= 0) std::memcpy(&next, static_cast<char *>(v->vertex) + nextOffset, sizeof next);
        if (!next && output) {
            RiVertexDestroy(output, v->vertex);
            // v can outlive its output vertex while other references remain, so the pointer is
            // cleared.
            v->vertex = nullptr;
        }
    }
    if (v->refcount == 0) RiFacetFreeListDeallocate(vs->allocList, v);
}

// Fills the vertex from the surface at its u and v, in surface space first, then applies the
// context's transform and finally the screen projection. The context's evaluation options choose
// what is computed; without a context only the point is.
void RiFacetSurfaceVertexEvaluate(RtFacetSurfaceVertex *v, RtFacetCell *cell, RtNat32 options) {
    if (!v || !cell || !cell->surface || !cell->surface->methods) return;
    RtSurfaceEvaluator *E = cell->surface;
    RtSurfaceEvaluatorMethods *m = E->methods;
    RtFacetContext *R = contextOf(cell);
    const RtNat32 eval = R ? R->evalOptions : 0;
    const bool reverse = R && (R->options2 & RI_FACET_OPTION_REVERSE);
    const bool given = (options & RI_FACET_VERTEX_P_GIVEN) != 0;
    const double uv[2] = {v->u, v->v};
    double scratch[3];
    // The derivative call also writes a point. When the caller supplied P, that result goes to
    // scratch so the given point survives.
    double *P = given ? scratch : v->P;
    const bool hasNormal = (E->flags & RI_EVAL_HAS_NORMAL) && m->normal;
    if (eval & RI_FACET_EVAL_DERIVS) {
        if (m->derivs1) m->derivs1(E, uv, P, v->dPdu, v->dPdv);
        // Tiny derivatives are zeroed before the cross product so that noise does not pass for a
        // normal: perpendicular lengths of 5e-11 and 100 would give 5e-9, above EPS, and be
        // normalized instead of reaching the pole normal.
        if (len3(v->dPdu) < EPS) std::memset(v->dPdu, 0, sizeof v->dPdu);
        if (len3(v->dPdv) < EPS) std::memset(v->dPdv, 0, sizeof v->dPdv);
        if (eval & RI_FACET_EVAL_NORMALS) {
            if (hasNormal) {
                m->normal(E, uv, v->N);
                if (len3(v->N) < EPS) poleNormal(cell, v, v->N);
            } else {
                normalFromDerivs(cell, v, v->dPdu, v->dPdv);
            }
            // Reversal comes after the pole fallback, so both kinds of normal are flipped.
            if (reverse)
                for (double &x : v->N) x = -x;
        }
    } else if (eval & RI_FACET_EVAL_NORMALS) {
        if (hasNormal) {
            // The normal method is not handed P, so the point needs its own call here, unlike in
            // the derivative branches.
            if (!given && m->point) m->point(E, uv, v->P);
            m->normal(E, uv, v->N);
            if (len3(v->N) < EPS) poleNormal(cell, v, v->N);
        } else {
            // Local derivatives serve when only normals were asked for, leaving the vertex's own
            // derivative fields untouched.
            double Pu[3] = {0, 0, 0}, Pv[3] = {0, 0, 0};
            if (m->derivs1) m->derivs1(E, uv, P, Pu, Pv);
            if (len3(Pu) < EPS) std::memset(Pu, 0, sizeof Pu);
            if (len3(Pv) < EPS) std::memset(Pv, 0, sizeof Pv);
            normalFromDerivs(cell, v, Pu, Pv);
        }
        if (reverse)
            for (double &x : v->N) x = -x;
    } else if (!given && m->point) {
        m->point(E, uv, v->P);
    }
    if (R && R->transform) {
        RtTransform *T = R->transform;
        double tmp[3];
        // The normal goes first because its transform also takes v->P, which for an evaluated
        // point must still be the untransformed one. P is overwritten last.
        if (eval & RI_FACET_EVAL_NORMALS) {
            std::memcpy(tmp, v->N, sizeof tmp);
            RiTransformDoubleNormal(v->N, v->P, tmp, T);
        }
        if (eval & RI_FACET_EVAL_DERIVS) {
            std::memcpy(tmp, v->dPdu, sizeof tmp);
            RiTransformDoubleVector(v->dPdu, tmp, T);
            std::memcpy(tmp, v->dPdv, sizeof tmp);
            RiTransformDoubleVector(v->dPdv, tmp, T);
        }
        // A given point is left as it is, so it must already be in the transformed space.
        if (!given) {
            std::memcpy(tmp, v->P, sizeof tmp);
            RiTransformDoublePoint(v->P, tmp, T);
        }
    }
    // Projection has to follow the transform, since it reads the final P.
    if (R && (eval & RI_FACET_EVAL_SCREEN) && !(options & RI_FACET_VERTEX_NO_SCREEN) && R->view)
        RiFacetViewProject(R->view, v->P, v->screen);
}

RtNat32 RiFacetSurfaceVertexClassify(RtFacetViewContext *view, RtFacetSurfaceVertex *v) {
    if (!view || !v) return 0;
    // Bits are only added, so the result of an earlier classification stays set when the vertex is
    // classified again.
    v->flags |= (RtNat16)(RiFacetViewClassifyPoint(view, v->P, v->N, nullptr) & 0x3u);
    return v->flags & RI_FACET_VERTEX_CLASS_MASK;
}

// Gives the vertex at fraction x from a to b, or a new one at a's own parameters when b is null.
// The caller receives one reference in every successful case, whether the vertex is new or one of
// the two ends.
RtFacetSurfaceVertex *RiFacetSurfaceVertexSplit(RtSegment *a, RtSegment *b, RtDouble x, RtInt32 interpolate) {
    RtFacetVertexState *vs = vstate();
    RtFacetSurfaceVertex *va = vertexOf(a);
    if (!vs || !va) return nullptr;
    RtFacetCell *cell = vs->current;
    if (!b) {
        const double uv[2] = {va->u, va->v};
        return RiFacetSurfaceVertexCreateEvaluated(cell, uv);
    }
    RtFacetSurfaceVertex *vb = vertexOf(b);
    if (!vb) return nullptr;
    // x runs from 0 at a to 1 at b: with u 2 and 4, x 0.25 gives 2.5.
    const double uv[2] = {va->u + x * (vb->u - va->u), va->v + x * (vb->v - va->v)};
    // Evaluation puts the point on the surface; interpolation keeps it on the straight line
    // between the two end points.
    if (!interpolate) return RiFacetSurfaceVertexCreateEvaluated(cell, uv);
    RtFacetSurfaceVertex *v = make(cell, uv);
    if (!v) return nullptr;
    v->flags = RI_FACET_VERTEX_BOUNDARY;
    for (int i = 0; i < 3; ++i) v->P[i] = (1.0 - x) * va->P[i] + x * vb->P[i];
    // A point within ten tolerances of an end would make a sliver, so that end is reused with one
    // more reference. The new record has no output vertex and no other holder, so it goes straight
    // back to the pool.
    if (coincide(v->P, va->P, vs->tolerance10)) {
        RiFacetFreeListDeallocate(vs->allocList, v);
        ++va->refcount;
        return va;
    }
    if (coincide(v->P, vb->P, vs->tolerance10)) {
        RiFacetFreeListDeallocate(vs->allocList, v);
        ++vb->refcount;
        return vb;
    }
    RtFacetContext *R = contextOf(cell);
    const RtNat32 eval = R ? R->evalOptions : 0;
    for (int i = 0; i < 3; ++i) {
        if (eval & RI_FACET_EVAL_NORMALS) v->N[i] = (1.0 - x) * va->N[i] + x * vb->N[i];
        if (eval & RI_FACET_EVAL_DERIVS) {
            v->dPdu[i] = (1.0 - x) * va->dPdu[i] + x * vb->dPdu[i];
            v->dPdv[i] = (1.0 - x) * va->dPdv[i] + x * vb->dPdv[i];
        }
    }
    v->flags |= RI_FACET_VERTEX_INTERPOLATED;
    return v;
}

RtFacetSurfaceVertex *RiFacetSurfaceVertexMidpoint(const RtDouble a[2], const RtDouble b[2]) {
    RtFacetVertexState *vs = vstate();
    if (!vs || !a || !b) return nullptr;
    // The middle is taken in parameter space and then evaluated, so the point need not lie halfway
    // between the two surface points.
    const double uv[2] = {(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0};
    return RiFacetSurfaceVertexCreateEvaluated(vs->current, uv);
}

RtFacetSurfaceVertex *RiFacetSurfaceVertexAtPoint(RtSegment *segment, const RtDouble uv[2]) {
    RtFacetVertexState *vs = vstate();
    if (!vs) return nullptr;
    RtFacetSurfaceVertex *v = RiFacetSurfaceVertexCreateEvaluated(vs->current, uv);
    if (v && vertexOf(segment)) represent(vertexOf(segment), v);
    return v;
}

void RiFacetSurfaceVertexShare(RtSegment *a, RtSegment *b) { represent(vertexOf(a), vertexOf(b)); }

void RiFacetSurfaceVertexShareVertices(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b) { represent(a, b); }

void RiFacetSurfaceVertexShareDistinct(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b) {
    // Passing the same vertex twice would clear its existing link, so that case is skipped here.
    if (a != b) represent(a, b);
}

void RiFacetSurfaceVertexShareCoincidentVertices(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b) {
    RtFacetVertexState *vs = vstate();
    if (vs && a && b && coincide(a->P, b->P, vs->tolerance)) represent(a, b);
}

void RiFacetSurfaceVertexShareCoincident(RtSegment *a, RtSegment *b) {
    RiFacetSurfaceVertexShareCoincidentVertices(vertexOf(a), vertexOf(b));
}

RtInt32 RiFacetSurfaceVertexReplaceCoincident(RtSegment *a, RtSegment *b) {
    RtFacetVertexState *vs = vstate();
    RtFacetSurfaceVertex *va = vertexOf(a), *vb = vertexOf(b);
    if (!vs || !va || !vb || va == vb || !coincide(va->P, vb->P, vs->tolerance)) return 0;
    // The new reference is taken and b redirected before vb is released, as the release may return
    // vb to the pool.
    ++va->refcount;
    b->data = va;
    RtFacetContext *R = contextOf(vs->current);
    RtPrim *out = R ? R->output.primitive : nullptr;
    RtInt32 nextOffset = R ? R->output.offVertexNext : -1;
    RiFacetSurfaceVertexRelease(vb, out, nextOffset);
    return 1;
}

// Links the segment's vertex to the first loop end that coincides with it, in list order and
// trying a loop's start before its end. It returns 0 with or without a match, so finding nothing
// is not an error.
RtStatus RiFacetSurfaceVertexFindOnLoops(RtSegment *segment) {
    RtFacetVertexState *vs = vstate();
    RtFacetSurfaceVertex *v = vertexOf(segment);
    if (!vs || !v || !vs->current) return 0;
    for (RtSegmentLoop *L = vs->current->loops; L; L = L->next) {
        RtFacetSurfaceVertex *f = L->first ? vertexOf(L->first) : nullptr;
        RtFacetSurfaceVertex *g = L->last ? vertexOf(L->last) : nullptr;
        if (f && coincide(f->P, v->P, vs->tolerance)) {
            represent(f, v);
            break;
        }
        if (g && coincide(g->P, v->P, vs->tolerance)) {
            represent(g, v);
            break;
        }
    }
    return 0;
}

// Joins the coincident ends of the cell's open chains and holes, then runs the seam stage over the
// quadtree. Each loop is compared only with later ones, so the earliest loop's end becomes the
// representative.
RtStatus RiFacetSurfaceVertexShareLoopEnds(RtFacetCell *cell, RtNat32 flags) {
    RtFacetVertexState *vs = vstate();
    if (!vs || !cell) return RI_FACET_REFUSED;
    const double T = vs->tolerance;
    auto chain = [](RtSegmentLoop *L) { return (L->flags & (LOOP_OPEN_CHAIN | LOOP_HOLE)) != 0; };
    // Represent y by x when they coincide and y has no share link yet.
    auto join = [T](RtFacetSurfaceVertex *x, RtFacetSurfaceVertex *y) {
        // The check of y's link keeps groups together. If the starts of loops A, B and C coincide,
        // A takes B and C first; representing C by B afterwards would clear B's link and detach it
        // from A.
        if (x && y && x != y && !y->share && coincide(x->P, y->P, T)) represent(x, y);
    };
    for (RtSegmentLoop *L = cell->loops; L; L = L->next) {
        if (!chain(L) || !L->first || !L->last) continue;
        RtFacetSurfaceVertex *s = vertexOf(L->first), *e = vertexOf(L->last);
        if (!s || !e) continue;
        // In a closed loop the end adds nothing to the start, so only the start is compared with
        // later loops. Besides holes and coincident ends, two ends sharing one output vertex also
        // count as closed.
        bool closed;
        if (L->flags & LOOP_HOLE) closed = true;
        else if (coincide(s->P, e->P, T)) {
            closed = true;
            if (!e->share && e != s) represent(s, e);
        } else closed = s->vertex && s->vertex == e->vertex;
        for (RtSegmentLoop *M = L->next; M; M = M->next) {
            if (!chain(M) || !M->first || !M->last) continue;
            RtFacetSurfaceVertex *f = vertexOf(M->first), *g = vertexOf(M->last);
            join(s, f);
            join(s, g);
            if (!closed) {
                join(e, f);
                join(e, g);
            }
        }
    }
    if (cell->root) {
        RtNat32 user = RiFacetQuadTreeGetUser(cell->root);
        // The bits are added, not or-ed, so the caller must pass flags with them clear: 0 with
        // both user bits set becomes 0xF, while 0xA with the first bit would carry to 0x14.
        if (user & 0x1u) flags += 0xA;
        if (user & 0x2u) flags += 0x5;
    }
    // The callback is not given the cell and searches the loops of the current one, so this cell
    // must be the one last pushed.
    if (cell->root) return RiFacetSeamStage(cell->root, flags, RiFacetSurfaceVertexFindOnLoops);
    return 0;
}

} // extern "C"
