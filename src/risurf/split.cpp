// split.cpp - derived face-edge and face-loop properties (bounds, arc
// length, connection points, curve segments: the polylines of trimming
// curves in parameter space) and the split of a trimmed surface at its
// discontinuities: cutting the loops along each discontinuity line into
// the faces of the grid, and the inside test of a parameter point.
#include <algorithm>
#include <vector>

#include "risurf/surfint.h"

namespace {

// Used as a mixed relative and absolute tolerance: two lengths p and q agree when |p - q| is below
// (p + q + 1) * 0.01. The added 1 keeps very short spans from being split without end, since their
// limit never falls under 0.01.
constexpr double SEG_TOL = 0.01;
// Each pair is a minimum of 0 and a maximum of -1, so the box reads as empty until real bounds are
// stored.
const double EMPTY_BOX[6] = {0, -1, 0, -1, 0, -1};
// A new block starts at -1, which no real length can equal; a missing property reads as
// ABSENT_LENGTH instead, so the two cases stay distinguishable.
const double NOT_MEASURED = -1.0;
const double ABSENT_LENGTH = 0.0;
// A named object rather than a literal, because the callbacks copy from its address or hand that
// address out.
void *const NULL_VALUE = nullptr;

// Returns null when there is no module state or the allocation fails. The next link is left to the
// caller, which must join or terminate the chain.
RtCurveSegNode *newNode(double t, const double uv[2]) {
    SurfState *s = surfState();
    auto *n = s ? surfNew<RtCurveSegNode>(s->segNodeList) : nullptr;
    if (n) {
        n->t = t;
        n->u = uv[0];
        n->v = uv[1];
    }
    return n;
}

RtCurveSegList *newList() {
    SurfState *s = surfState();
    return s ? surfNew<RtCurveSegList>(s->segListList) : nullptr;
}

// Stops at l->last rather than at a null link: within a loop the last node of one edge's list
// points on to the first node of the next edge's list, which belongs to another header. The
// successor is read before the node is given back.
void freeList(RtCurveSegList *l) {
    SurfState *s = surfState();
    if (!s || !l) return;
    for (RtCurveSegNode *n = l->first; n;) {
        RtCurveSegNode *next = n == l->last ? nullptr : n->next;
        RiFreeListDeallocate(s->segNodeList, n);
        n = next;
    }
    RiFreeListDeallocate(s->segListList, l);
}

// Only widens, so the box must already hold a point; curveSegments seeds it with the start point.
void grow(RtCurveSegList *l, const double uv[2]) {
    l->umin = std::min(l->umin, uv[0]);
    l->umax = std::max(l->umax, uv[0]);
    l->vmin = std::min(l->vmin, uv[1]);
    l->vmax = std::max(l->vmax, uv[1]);
}

// A zero status from uvPoint means success. A null curve counts as a failed evaluation, so callers
// need no check of their own.
bool uvAt(RtCurve *c, double t, double uv[2]) { return c && c->methods->uvPoint(c, t, uv) == 0; }

double dist(const double a[2], const double b[2]) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// Subdivides a span until its polyline follows the curve (see the
// acceptance tests); appends the nodes at the middle and at b.
bool subdivide(RtCurve *c, RtCurveSegList *l, RtCurveSegNode **tail, double a, double b, const double A[2],
               const double B[2], double x, int depth) {
    const double m = 0.5 * (a + b);
    double M[2];
    if (!uvAt(c, m, M)) return false;
    const double f = dist(M, A), g = dist(B, M);
    // x is the chord from A to B, and f + g is the path through the middle. With A (0,0), M
    // (1,0.5) and B (2,0) the path is about 2.236 against 2; the difference 0.236 exceeds 5.236 *
    // 0.01 = 0.052, so the span is split.
    bool split = std::fabs((f + g) - x) >= (std::fabs(f + g) + std::fabs(x) + 1.0) * SEG_TOL;
    if (!split) {
        double S1[2], S2[2];
        // The middle alone can mislead: an S-shaped span may cross its chord exactly there and
        // look straight. Two more samples, at unequal distances from the middle, expose such a
        // shape.
        if (!uvAt(c, a + 0.318309886 * (b - a), S1) || !uvAt(c, a + 0.867879441 * (b - a), S2)) return false;
        const double w = dist(S1, A) + dist(M, S1) + dist(S2, M) + dist(B, S2);
        split = std::fabs(w - x) >= (std::fabs(w) + std::fabs(x) + 1.0) * SEG_TOL;
    }
    // The depth limit ends the recursion on curves that never settle; at 40 levels the span is
    // accepted as it stands. Each half receives its own chord, f or g, as the length to compare
    // against.
    if (split && depth < 40) {
        return subdivide(c, l, tail, a, m, A, M, f, depth + 1) && subdivide(c, l, tail, m, b, M, B, g, depth + 1);
    }
    // The node at a is already in the chain, from the previous span or as the first node, so only
    // the middle and the end are added. Appending a again would produce duplicate nodes at each
    // joint.
    for (auto [t, p] : {std::pair<double, const double *>{m, M}, {b, B}}) {
        RtCurveSegNode *n = newNode(t, p);
        if (!n) return false;
        (*tail)->next = n;
        *tail = n;
        // Kept in step with every append, so that after a failure halfway freeList still finds
        // exactly the nodes linked so far.
        l->last = n;
        grow(l, p);
    }
    return true;
}

// The segments of a curve over [t0, t1]; the chain continues after tail.
RtCurveSegList *curveSegments(RtCurve *c, double t0, double t1, RtCurveSegNode *tail) {
    double A[2];
    if (!uvAt(c, t0, A)) return nullptr;
    RtCurveSegList *l = newList();
    if (!l) return nullptr;
    RtCurveSegNode *first = newNode(t0, A);
    if (!first) {
        freeList(l);
        return nullptr;
    }
    l->first = l->last = first;
    // The start point seeds both ends of each range, which grow then widens.
    l->umin = l->umax = A[0];
    l->vmin = l->vmax = A[1];
    // Joins this list to the previous edge's list. The failure path below must undo the link, or
    // the previous list would point at released nodes.
    if (tail) tail->next = first;
    const double *d = nullptr;
    RtNat32 n = c->methods->discontinuities ? c->methods->discontinuities(c, &d) : 0;
    // The span is broken at the curve's discontinuities so that nodes fall exactly on them and no
    // polyline segment cuts across a corner.
    std::vector<double> cuts{t0};
    const bool up = t1 >= t0;
    for (RtNat32 k = 0; d && k < n; ++k) {
        // The values are taken in ascending order and read backwards for a descending span. With
        // breaks 1, 2, 3 and a span from 4 to 1.5, the cuts become 4, 3, 2, 1.5.
        const double x = d[up ? k : n - 1 - k];
        // Breaks that coincide with an end are left out, since they would give a span of zero
        // length.
        if ((up ? (x > t0 && x < t1) : (x < t0 && x > t1)) && !surfEqual(x, t0) && !surfEqual(x, t1)) cuts.push_back(x);
    }
    cuts.push_back(t1);
    RtCurveSegNode *at = first;
    double P[2] = {A[0], A[1]};
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        double B[2];
        if (!uvAt(c, cuts[k + 1], B) || !subdivide(c, l, &at, cuts[k], cuts[k + 1], P, B, dist(P, B), 0)) {
            if (tail) tail->next = nullptr;
            freeList(l);
            return nullptr;
        }
        P[0] = B[0];
        P[1] = B[1];
    }
    // Ends the chain for now; a later call that receives this node as its tail overwrites the
    // link.
    at->next = nullptr;
    return l;
}

// Visits the edges in ring order and also accepts a chain that ends in null. The successor is read
// before the callback runs, so the callback may change the current edge's links.
template <class Fn> void eachPrimEdge(RtFaceLoop *loop, Fn fn) {
    RtFaceEdge *fe = loop ? loop->first : nullptr;
    if (!fe) return;
    do {
        RtFaceEdge *next = fe->next;
        fn(fe);
        fe = next;
    } while (fe && fe != loop->first);
}

// A primitive that is not a surface, or has no record, simply yields no loops. The next loop is
// fetched before the callback.
template <class Fn> void eachPrimLoop(RtPrim *prim, Fn fn) {
    RtSfFace *r = surfIsSurface(prim) ? surfRecordOf(prim) : nullptr;
    for (RtFaceLoop *l = r ? r->loops : nullptr; l;) {
        RtFaceLoop *next = l->next;
        fn(l);
        l = next;
    }
}

// ---- Callbacks of the derived properties ----
RtStatus writeValue(void *owner, void *block, RtPropertyId id, const void *value, size_t size) {
    RtPrim *prim = RiSfEntityGetPrimitive(owner);
    // A negative offset means the property has no place in the current contents; nothing is
    // written then and the status is still 0.
    const RtInt32 off = prim ? RiSurfContentsFindOffset(RiPrimitiveGetSurfContents(prim), id) : -1;
    if (off >= 0 && block) std::memcpy((char *)block + off, value, size);
    return 0;
}

RtStatus edgeInitialise(void *owner, void *block, RtNat32 index) {
    // The kind sits above the low eight bits and the index within them: kind 1 with index 2 gives
    // 1 * 256 + 2 = 258. changeBlocks recovers the kind by shifting the other way.
    const RtPropertyId id = RI_SURF_KIND_FACE_EDGE << 8 | index;
    switch (id) {
    case RI_FE_PROP_BOUNDS: return writeValue(owner, block, id, EMPTY_BOX, sizeof EMPTY_BOX);
    case RI_FE_PROP_ARC_LENGTH: return writeValue(owner, block, id, &NOT_MEASURED, sizeof NOT_MEASURED);
    default: return writeValue(owner, block, id, &NULL_VALUE, sizeof NULL_VALUE);
    }
}

RtStatus loopInitialise(void *owner, void *block, RtNat32 index) {
    const RtPropertyId id = RI_SURF_KIND_FACE_LOOP << 8 | index;
    if (id == RI_FL_PROP_BOUNDS) return writeValue(owner, block, id, EMPTY_BOX, sizeof EMPTY_BOX);
    auto *loop = (RtFaceLoop *)owner;
    RtPrim *prim = RiSfEntityGetPrimitive(loop);
    RtStatus st = 0;
    // Segments are built here only when the loop has none yet. No slot is passed, because the
    // pointer is written into the block just below, where a failed build stores whatever
    // loop->segs then holds.
    if (!loop->segs && prim) {
        double b[4];
        surfUvBoundOf(prim, b);
        st = RiFaceLoopCurveSegments(prim, loop, b, nullptr);
    }
    void *value = loop->segs;
    writeValue(owner, block, id, &value, sizeof value);
    return st;
}

RtStatus edgeDefault(RtPrim *, void *, RtData *out, RtNat32 index) {
    const RtPropertyId id = RI_SURF_KIND_FACE_EDGE << 8 | index;
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    // The caller receives the address of a shared constant, not a copy, so it must not write
    // through the pointer. An absent arc length reads as 0, unlike the -1 of a fresh block.
    out->u.ptr = const_cast<void *>(id == RI_FE_PROP_BOUNDS       ? (const void *)EMPTY_BOX
                                    : id == RI_FE_PROP_ARC_LENGTH ? (const void *)&ABSENT_LENGTH
                                                                  : (const void *)&NULL_VALUE);
    return 0;
}

RtStatus loopDefault(RtPrim *, void *, RtData *out, RtNat32 index) {
    const RtPropertyId id = RI_SURF_KIND_FACE_LOOP << 8 | index;
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    out->u.ptr = const_cast<void *>(id == RI_FL_PROP_BOUNDS ? (const void *)EMPTY_BOX : (const void *)&NULL_VALUE);
    return 0;
}

// Release of "face_loop_curve_segs": the segments of the loop holding the
// block (every loop when none is named).
RtStatus loopSegsRelease(RtPrim *prim, void *block) {
    eachPrimLoop(prim, [&](RtFaceLoop *l) {
        if (!block || l->props == block) RiFaceLoopFreeCurveSegments(prim, l);
    });
    return 0;
}

// Change of a surface's contents: every entity's block moves to the new
// layout (or goes when the kind left the contents).
RtStatus changeBlocks(RtPrim *prim, void *entity, void *, RtPropertyId id, RtSurfContents *previous,
                      RtNat32 dropped) {
    // Works only on the call made for the surface as a whole, where no entity is named; it then
    // walks all loops and edges itself, so handling single entities too would move blocks twice.
    if (entity || !surfIsSurface(prim)) return 0;
    const RtNat32 kind = id >> 8;
    RtStatus st = 0;
    // Three cases: a dropped kind loses its block, an existing block is rebuilt from the previous
    // layout, and an entity without a block gets a fresh one. An existing block with no previous
    // layout is left alone.
    auto move = [&](void *owner, void **block) {
        if (dropped) {
            if (*block) st |= RiSurfObjDestroy(prim, block, kind);
        } else if (*block && previous) {
            st |= RiSurfObjCreate(prim, owner, block, kind, previous);
        } else if (!*block) {
            st |= RiSurfObjCreate(prim, owner, block, kind, nullptr);
        }
    };
    eachPrimLoop(prim, [&](RtFaceLoop *l) {
        if (kind == RI_SURF_KIND_FACE_LOOP) move(l, &l->props);
        else eachPrimEdge(l, [&](RtFaceEdge *fe) { move(fe, &fe->props); });
    });
    return st;
}

RtStatus noDebug(RtPrim *, void *) { return 0; }

// ---- Crossings with a line ----
double coordAt(RtCurve *c, double t, int coord, bool *ok) {
    double uv[2] = {0, 0};
    *ok = uvAt(c, t, uv);
    return uv[coord];
}

// Refines the parameter in [a, b] where the coordinate meets value.
double refine(RtCurve *c, double a, double b, double value, int coord) {
    bool ok;
    // a and b should lie on opposite sides of the value, so that the two differences have opposite
    // signs and the interval encloses a crossing.
    double fa = coordAt(c, a, coord, &ok) - value, fb = coordAt(c, b, coord, &ok) - value;
    for (int i = 0; i < 5; ++i) {
        // Equal differences would make the interpolation below divide by zero; the bisection takes
        // over instead.
        if (fb == fa) break;
        // Intersects the straight line through both ends with the value. For a = 0, b = 1, fa = -1
        // and fb = 3 this gives m = 0.25.
        const double m = a + (b - a) * fa / (fa - fb);
        const double fm = coordAt(c, m, coord, &ok) - value;
        if (std::fabs(fm) < (std::fabs(fm + value) + std::fabs(value) + 1.0) * 1e-12) return m;
        // The end with the same sign as the new point is replaced, which keeps the crossing
        // enclosed.
        if ((fm < 0) == (fa < 0)) {
            a = m;
            fa = fm;
        } else {
            b = m;
            fb = fm;
        }
    }
    // Interpolation can leave one end fixed and creep along a strongly bent curve, so halving
    // finishes the work. It stops when the value is met or the interval can hardly shrink further.
    for (int i = 0; i < 200; ++i) {
        const double m = 0.5 * (a + b);
        const double fm = coordAt(c, m, coord, &ok) - value;
        if (std::fabs(fm) < 1e-10 || std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1.0) * 1e-15) return m;
        if ((fm < 0) == (fa < 0)) {
            a = m;
            fa = fm;
        } else {
            b = m;
            fb = fm;
        }
    }
    return 0.5 * (a + b);
}

// The nodes of a face edge's walk over [t0, t1]: its own segments when
// present, else a fresh polyline.
struct Node {
    double t, u, v;
};

std::vector<Node> walkNodes(RtFaceEdge *fe, double t0, double t1) {
    std::vector<Node> out;
    // A piece has no polyline of its own to walk here; it borrows that of the whole face edge it
    // was cut from.
    RtFaceEdge *owner = surfKindNumber(fe) == RI_SF_FACE_EDGE ? (RtFaceEdge *)fe->owner : fe;
    RtCurve *c = fe->curve;
    double uv[2];
    if (!c || !uvAt(c, t0, uv)) return out;
    out.push_back({t0, uv[0], uv[1]});
    RtCurveSegList *temp = nullptr;
    RtCurveSegList *segs = owner ? owner->segs : nullptr;
    if (!segs && owner && owner->curve) segs = temp = curveSegments(owner->curve, owner->start, owner->finish, nullptr);
    const bool up = t1 >= t0;
    std::vector<Node> inner;
    // The last node is tested explicitly because its link may lead into the next edge's list. Only
    // nodes strictly inside the range are kept: for 0.25 to 0.75 over nodes at 0, 0.25, 0.5, 0.75
    // and 1 only 0.5 remains, and both ends are evaluated separately.
    for (RtCurveSegNode *n = segs ? segs->first : nullptr; n; n = n == segs->last ? nullptr : n->next)
        if (up ? (n->t > t0 && n->t < t1) : (n->t < t0 && n->t > t1)) inner.push_back({n->t, n->u, n->v});
    // The temporary polyline is not stored on the owner, so it must be released here.
    if (temp) freeList(temp);
    // Segment nodes run along the face edge's own direction.
    if (owner && ((owner->finish >= owner->start) != up)) std::reverse(inner.begin(), inner.end());
    out.insert(out.end(), inner.begin(), inner.end());
    if (uvAt(c, t1, uv)) out.push_back({t1, uv[0], uv[1]});
    return out;
}

// Parameters in (t0, t1), in walk order, where the curve crosses or
// touches the line.
std::vector<double> lineCrossings(RtFaceEdge *fe, double t0, double t1, double value, int coord) {
    std::vector<double> out;
    std::vector<Node> nodes = walkNodes(fe, t0, t1);
    if (nodes.size() < 2) return out;
    // 1 is below the line, 2 above and 4 on it, the same codes that RiFaceLoopSideOfLine returns.
    auto side = [&](const Node &n) {
        const double x = coord == 0 ? n.u : n.v;
        return surfEqual(x, value) ? 4 : x < value ? 1 : 2;
    };
    // Of a run along the line only the two ends are reported. Sides 1, 4, 4, 2 yield the second
    // and third nodes; sides 1, 4, 1 yield the touching node; an on-line node with on-line
    // neighbours on both sides yields nothing.
    for (size_t i = 0; i + 1 < nodes.size(); ++i) {
        const int a = side(nodes[i]), b = side(nodes[i + 1]);
        if ((a == 1 && b == 2) || (a == 2 && b == 1))
            out.push_back(refine(fe->curve, nodes[i].t, nodes[i + 1].t, value, coord));
        else if (b == 4 && i + 2 < nodes.size() && (a != 4 || side(nodes[i + 2]) != 4))
            out.push_back(nodes[i + 1].t); // a touch, or an end of a run along the line
    }
    // Crossings at an end of the range are dropped, since a cut there would leave a piece of no
    // length.
    const double lo = std::min(t0, t1), hi = std::max(t0, t1);
    std::vector<double> kept;
    for (double t : out)
        if (t > lo && t < hi && !surfEqual(t, t0, 1e-9) && !surfEqual(t, t1, 1e-9)) kept.push_back(t);
    return kept;
}

// ---- Cutting cells ----
bool chainBounds(RtFaceLoop *chain, double box[4]) {
    // Starts inverted so that the first node sets all four limits. The box means nothing when the
    // function returns false.
    box[0] = box[2] = 1e300;
    box[1] = box[3] = -1e300;
    RtFaceEdge *first = RiFaceLoopFirstFaceEdge(chain), *last = RiFaceLoopLastFaceEdge(chain);
    bool any = false;
    for (RtFaceEdge *fe = first; fe;) {
        for (const Node &n : walkNodes(fe, fe->start, RiFaceEdgeFinish(fe))) {
            box[0] = std::min(box[0], n.u);
            box[1] = std::max(box[1], n.u);
            box[2] = std::min(box[2], n.v);
            box[3] = std::max(box[3], n.v);
            any = true;
        }
        // The last edge must be recognised before moving on, because the edges of a closed loop
        // lead back to the first.
        if (fe == last) break;
        fe = RiFaceEdgeNext(fe);
    }
    return any;
}

// Whole primitive-side face edges become one piece so that they can carry a
// curve of their own.
RtFaceEdge *asPiece(RtFaceEdge *fe) {
    // An edge that is already a piece is returned unchanged, and a failed allocation returns the
    // whole edge, so callers always get something to place in a chain.
    if (surfKindNumber(fe) == RI_SF_FACE_EDGE) return fe;
    RtFaceEdge *p = surfPieceCreate();
    if (!p) return fe;
    // While a split runs, the owner of an uncut edge is the model loop that mirrors its record
    // loop; RiPrimitiveSplitTrimming sets this up.
    auto *mirror = surfKindNumber(fe->owner) == RI_SF_LOOP ? (RtFaceLoop *)fe->owner : nullptr;
    p->start = fe->start;
    p->curve = fe->curve;
    p->owner = fe;
    p->parent = mirror;
    if (fe->link) {
        // The link moves to the piece.
        RtFaceEdgeLink *l = fe->link;
        fe->link = nullptr;
        p->link = l;
        RtSfEdge *e = l->edge;
        // The partners of an edge form a ring through their links. If this edge was its own
        // successor, the piece becomes its own; otherwise the ring is walked to the predecessor,
        // which is then redirected to the piece.
        if (l->next == fe) l->next = p;
        else if (l->next) {
            RtFaceEdge *q = l->next;
            while (q->link && q->link->next != fe) q = q->link->next;
            if (q->link) q->link->next = p;
        }
        if (e && e->first == fe) e->first = p;
    }
    // From here on the whole edge names its first piece as owner and the piece names the whole
    // edge, which is how stretchPieces and bindCurve find the piece list.
    fe->owner = p;
    if (mirror) {
        // The model loop may begin or end at this edge; without the update its ends would still
        // name the whole edge instead of the piece.
        if (mirror->first == fe) mirror->first = p;
        if (mirror->last == fe) mirror->last = p;
    }
    return p;
}

// Binds a piece's curve to a disc surface.
void bindCurve(RtFaceEdge *piece, RtSurfaceEvaluator *disc) {
    RtCurve *c = piece->curve;
    auto *owner = (RtFaceEdge *)piece->owner;
    RtFaceEdge *prev = nullptr;
    // Pieces are linked forward only, so the predecessor is found by walking the list from the
    // owner.
    for (RtFaceEdge *p = owner ? (RtFaceEdge *)owner->owner : nullptr; p && p != piece; p = p->next) prev = p;
    // Neighbouring pieces of one edge may use the same curve object. Changing its surface in place
    // would move the neighbour too, so a shared curve gets a separate wrapper.
    const bool shared = (prev && prev->curve == c) || (piece->next && piece->next->curve == c);
    if (surfIsDiscCurve(c) && !shared) {
        ((RtDiscSurfaceCurve *)c)->surface = disc;
        return;
    }
    // The new wrapper goes around the inner curve, so repeated cuts do not nest one wrapper in
    // another. If the wrapper cannot be made, the piece keeps its present curve.
    RtCurve *inner = surfIsDiscCurve(c) ? ((RtDiscSurfaceCurve *)c)->inner : c;
    if (RtCurve *w = RiDiscSurfaceCurveCreate(disc, inner)) piece->curve = w;
}

int pieceSide(RtFaceEdge *fe, double value, int coord) {
    const double a = fe->start, b = RiFaceEdgeFinish(fe);
    double m[2], p[2], q[2];
    // A piece that cannot be evaluated is put on the lower side.
    if (!uvAt(fe->curve, 0.5 * (a + b), m) || !uvAt(fe->curve, a, p) || !uvAt(fe->curve, b, q)) return 1;
    const double x = m[coord];
    if (!surfEqual(x, value, 1e-9)) return x < value ? 1 : 2;
    // The middle lies on the line, so the direction of travel decides, with the face on the left
    // of its loop. Along a line of constant u, running toward larger v puts the face at smaller u,
    // side 1; along constant v, running toward larger u puts it at larger v, side 2.
    const int other = 1 - coord;
    const bool increases = q[other] > p[other];
    if (coord == 0) return increases ? 1 : 2;
    return increases ? 2 : 1;
}

// A stretch of a loop walked by the cut: the primitive-side face edge it
// belongs to and the parameter range it covers.
struct Stretch {
    RtFaceEdge *edge;
    double start, finish;
};

// Names the whole edge instead of the piece, since later cuts change the piece list while the
// whole edge and the range stay valid.
Stretch stretchOf(RtFaceEdge *fe) {
    auto *owner = surfKindNumber(fe) == RI_SF_FACE_EDGE ? (RtFaceEdge *)fe->owner : fe;
    return {owner ? owner : fe, fe->start, RiFaceEdgeFinish(fe)};
}

// The face edge or the pieces that cover a stretch now, in walk order.
std::vector<RtFaceEdge *> stretchPieces(const Stretch &s) {
    RtFaceEdge *fe = s.edge;
    // An edge not yet cut into pieces covers its stretch alone.
    if (surfKindNumber(fe) == RI_SF_FACE_EDGE || surfKindNumber(fe->owner) != RI_SF_FACE_EDGE) return {fe};
    std::vector<RtFaceEdge *> out;
    const bool up = s.finish >= s.start;
    for (auto *p = (RtFaceEdge *)fe->owner; p; p = p->next) {
        const double t = p->start;
        // A piece belongs to the stretch when it starts at its beginning or inside it, but not at
        // its end. For a stretch from 0 to 1, pieces starting at 0 and 0.4 count, and one starting
        // at 1 belongs to the next stretch.
        const bool inside = surfEqual(t, s.start) || (up ? (t > s.start && t < s.finish) : (t < s.start && t > s.finish));
        if (inside && !surfEqual(t, s.finish)) out.push_back(p);
    }
    return out;
}

// The chain takes over the parent of the loop it is cut from, so it still leads to the same record
// loop.
RtFaceLoop *newChain(RtFaceLoop *like) {
    RtFaceLoop *l = surfLoopCreate(false);
    if (l) l->parent = like->parent;
    return l;
}

// Clears the loop's next link, so a caller walking a list must read the successor first. Order of
// arrival is kept.
void appendLoop(RtFaceLoop **list, RtFaceLoop *l) {
    l->next = nullptr;
    while (*list) list = &(*list)->next;
    *list = l;
}

} // namespace

// ---- Module services ----

RtStatus surfSegPropertiesDeclare() {
    struct D {
        const char *name;
        RtType type;
        RtNat32 count;
        bool loop;
    };
    const D decls[] = {
        {"risurf:face_edge_bounds:257", RI_TYPE_FLOAT, 6, false},
        {"risurf:face_edge_arc_length:258", RI_TYPE_DOUBLE, 1, false},
        {"risurf:face_edge_curve_segs:259", RI_TYPE_GENERICPTR, 1, false},
        {"risurf:face_edge_conn_pts:260", RI_TYPE_GENERICPTR, 1, false},
        {"risurf:face_loop_bounds:513", RI_TYPE_FLOAT, 6, true},
        {"risurf:face_loop_curve_segs:514", RI_TYPE_GENERICPTR, 1, true},
    };
    RtStatus st = 0;
    for (const D &d : decls) {
        RtPropertyId id = d.loop ? RiFaceLoopDeclareSurfProperty(d.name, d.type, d.count)
                                 : RiFaceEdgeDeclareSurfProperty(d.name, d.type, d.count);
        // An id of 0 marks a failed declaration. It is noted in the status and the remaining
        // properties are still declared.
        if (!id) {
            st |= 2;
            continue;
        }
        RiSurfPropertySetCallBack(id, 23, d.loop ? (RtFunc)loopInitialise : (RtFunc)edgeInitialise);
        RiSurfPropertySetCallBack(id, 25, d.loop ? (RtFunc)loopDefault : (RtFunc)edgeDefault);
        RiSurfPropertySetCallBack(id, 24, (RtFunc)noDebug);
        RiSurfPropertySetCallBack(id, 27, (RtFunc)changeBlocks);
        // Only the loop's segments have a release callback; it frees the segments of the loop's
        // edges as well.
        if (id == RI_FL_PROP_CURVE_SEGS) RiSurfPropertySetCallBack(id, 26, (RtFunc)loopSegsRelease);
    }
    return st;
}

RtStatus surfSegmentsStart(SurfState *s) {
    // Lists that already exist are kept, so a second start creates only what is still absent.
    if (!s->segNodeList) s->segNodeList = RiFreeListCreate(FL_SEG_NODES, sizeof(RtCurveSegNode));
    if (!s->segListList) s->segListList = RiFreeListCreate(FL_SEG_LISTS, sizeof(RtCurveSegList));
    if (!s->crossingList) s->crossingList = RiFreeListCreate(FL_CROSSINGS, 32);
    return s->segNodeList && s->segListList && s->crossingList ? 0 : RI_ERR_NO_MEMORY;
}

RtStatus surfSegmentsPurge(SurfState *s) {
    for (RtFreeList *l : {s->segNodeList, s->segListList, s->crossingList})
        if (l) RiFreeListPurge(l);
    return 0;
}

RtStatus surfSegmentsTerminate(SurfState *s) {
    // Pointers are cleared after destruction, so a repeated call does nothing and a later start
    // creates new lists.
    for (RtFreeList **l : {&s->segNodeList, &s->segListList, &s->crossingList}) {
        if (*l) RiFreeListDestroy(*l);
        *l = nullptr;
    }
    return 0;
}

void surfFreeEdgeSegments(RtFaceEdge *fe) {
    if (fe && fe->segs) {
        freeList(fe->segs);
        fe->segs = nullptr;
    }
}

extern "C" {

RtCurveSegList *RiFaceEdgeCurveSegments(RtPrim *, RtFaceEdge *fe, RtCurveSegNode **tail) {
    if (!fe || !fe->curve) return nullptr;
    // The edge owns one list at a time, so the old one goes first. On failure the edge is left
    // without segments and the caller's tail does not move.
    surfFreeEdgeSegments(fe);
    RtCurveSegList *l = curveSegments(fe->curve, fe->start, fe->finish, tail ? *tail : nullptr);
    fe->segs = l;
    if (l && tail) *tail = l->last;
    return l;
}

RtStatus RiFaceLoopCurveSegments(RtPrim *prim, RtFaceLoop *loop, const double *uvBound, void *slot) {
    if (!loop) return SURF_BAD;
    if (uvBound)
        if (SurfState *s = surfState()) std::memcpy(s->uvBound, uvBound, sizeof s->uvBound);
    // The old nodes must go before new ones are built, because the edges' lists are replaced one
    // by one below.
    if (loop->segs) RiFaceLoopFreeCurveSegments(prim, loop);
    RtCurveSegList *all = newList();
    if (!all) return SURF_NOMEM;
    RtCurveSegNode *tail = nullptr;
    bool first = true;
    RtStatus st = 0;
    eachPrimEdge(loop, [&](RtFaceEdge *fe) {
        // The tail is carried from edge to edge, which strings all the edges' nodes into one chain
        // for the loop.
        RtCurveSegList *l = RiFaceEdgeCurveSegments(prim, fe, &tail);
        // A failing edge is skipped and reported in the status, while the other edges still get
        // their segments.
        if (!l) {
            st = SURF_NOMEM;
            return;
        }
        // The first edge's header is copied whole, giving the first node and a valid box; later
        // edges extend the box and move the last node. The nodes stay the property of the edges.
        if (first) {
            *all = *l;
            first = false;
        } else {
            all->umin = std::min(all->umin, l->umin);
            all->umax = std::max(all->umax, l->umax);
            all->vmin = std::min(all->vmin, l->vmin);
            all->vmax = std::max(all->vmax, l->vmax);
            all->last = l->last;
        }
    });
    loop->segs = all;
    if (slot) std::memcpy(slot, &all, sizeof all);
    return st;
}

RtStatus RiFaceLoopFreeCurveSegments(RtPrim *, RtFaceLoop *loop) {
    if (!loop) return 0;
    SurfState *s = surfState();
    // Only the header is returned here. The nodes belong to the edges' own lists and are freed
    // below; freeing them through the loop as well would release them twice.
    if (loop->segs && s) RiFreeListDeallocate(s->segListList, loop->segs);
    loop->segs = nullptr;
    eachPrimEdge(loop, [](RtFaceEdge *fe) { surfFreeEdgeSegments(fe); });
    return 0;
}

RtNat32 RiFaceLoopSideOfLine(RtPrim *, RtFaceLoop *loop, double value, RtInt32 coordinate) {
    double box[4];
    // The stored box covers the whole loop, so it serves only for loops on the primitive's side;
    // chains cut from a loop are measured edge by edge.
    if (loop && loop->segs && surfIsPrimSide(loop)) {
        box[0] = loop->segs->umin;
        box[1] = loop->segs->umax;
        box[2] = loop->segs->vmin;
        box[3] = loop->segs->vmax;
    } else if (!chainBounds(loop, box)) {
        return 1;
    }
    const double lo = box[coordinate ? 2 : 0], hi = box[coordinate ? 3 : 1];
    // Touching the line does not count as being clear of it. For a line at 0.5, a range of 0 to
    // 0.4 gives 1, while 0 to 0.6 and 0 to 0.5 both give 4, so that edges running along the line
    // are assigned by direction.
    if (hi < value && !surfEqual(hi, value)) return 1;
    if (lo > value && !surfEqual(lo, value)) return 2;
    return 4;
}

RtStatus RiSplitCellAtLine(RtPrim *prim, RtSfFace *cell, RtSfFace *nb, double value, RtInt32 coord) {
    if (!cell || !nb) return SURF_BAD;
    RtFaceLoop *below = nullptr, *above = nullptr;
    // Loops already in the neighbour stay there.
    for (RtFaceLoop *l = nb->loops; l;) {
        RtFaceLoop *next = l->next;
        appendLoop(&above, l);
        l = next;
    }
    // The loops are gathered first, because appendLoop overwrites their next links during the
    // pass.
    std::vector<RtFaceLoop *> loops;
    for (RtFaceLoop *l = cell->loops; l; l = l->next) loops.push_back(l);
    for (RtFaceLoop *L : loops) {
        const RtNat32 side = RiFaceLoopSideOfLine(prim, L, value, coord);
        if (side == 1) {
            appendLoop(&below, L);
            continue;
        }
        if (side == 2) {
            RtFaceEdge *first = RiFaceLoopFirstFaceEdge(L), *last = RiFaceLoopLastFaceEdge(L);
            for (RtFaceEdge *fe = first; fe;) {
                // The loop moves to the neighbour in one piece, so its curves must refer to the
                // neighbour's surface from now on.
                if (surfIsDiscCurve(fe->curve)) ((RtDiscSurfaceCurve *)fe->curve)->surface = nb->evaluator;
                if (fe == last) break;
                fe = RiFaceEdgeNext(fe);
            }
            appendLoop(&above, L);
            continue;
        }
        // Walk the loop's face edges, cutting them at the line. Cutting a
        // linked face edge cuts its partners too, and a partner may lie on
        // this same loop (a seam), so the walk remembers stretches (the
        // face edge and its parameter range) rather than the face edges
        // met at the start: a stretch cut meanwhile is walked piece by piece.
        const bool closed = RiFaceLoopIsClosed(L) != 0;
        std::vector<Stretch> edges;
        {
            RtFaceEdge *first = RiFaceLoopFirstFaceEdge(L), *last = RiFaceLoopLastFaceEdge(L);
            for (RtFaceEdge *fe = first; fe;) {
                edges.push_back(stretchOf(fe));
                // The count limit ends the walk if the edges never lead back to the last one.
                if (fe == last || edges.size() > 1000000) break;
                fe = RiFaceEdgeNext(fe);
            }
        }
        // Indexed by side, 1 or 2; entry 0 is unused. It holds the chain still being extended on
        // each side, if there is one.
        RtFaceLoop *open[3] = {nullptr, nullptr, nullptr};
        std::vector<RtFaceLoop *> chains[3];
        int previousSide = 0, firstSide = 0;
        auto assign = [&](RtFaceEdge *piece) {
            const int s = pieceSide(piece, value, coord);
            // Crossing to the other side ends the chain left behind, so coming back starts a new
            // one.
            if (previousSide && s != previousSide) open[previousSide] = nullptr;
            if (!firstSide) firstSide = s;
            previousSide = s;
            // The side is found before the conversion, but the chain and the curve binding need
            // the piece, which can differ from the edge passed in.
            piece = asPiece(piece);
            RtFaceLoop *chain = open[s];
            if (!chain) {
                chain = newChain(L);
                if (!chain) return;
                chain->first = piece;
                open[s] = chain;
                chains[s].push_back(chain);
            }
            chain->last = piece;
            piece->parent = chain;
            bindCurve(piece, s == 1 ? cell->evaluator : nb->evaluator);
        };
        auto cut = [&](RtFaceEdge *fe) {
            std::vector<double> ts = lineCrossings(fe, fe->start, RiFaceEdgeFinish(fe), value, coord);
            const bool up = RiFaceEdgeFinish(fe) >= fe->start;
            // The cuts must follow the walk, since each split leaves only the part after the cut
            // for the next one.
            std::sort(ts.begin(), ts.end(), [up](double a, double b) { return up ? a < b : a > b; });
            RtFaceEdge *current = fe;
            for (double t : ts) {
                RtFaceEdge *firstPart = nullptr;
                RtFaceEdge *rest = RiFaceEdgeSplit(current, t, &firstPart);
                // If a split fails, the uncut rest goes as a whole to the side on which its middle
                // lies.
                if (!rest) break;
                assign(firstPart ? firstPart : current);
                current = rest;
            }
            assign(current);
        };
        for (const Stretch &stretch : edges)
            for (RtFaceEdge *fe : stretchPieces(stretch)) cut(fe);
        // A closed loop whose last chain on a side ends where its first began: one chain.
        const int lastSide = previousSide;
        // The walk may start in the middle of a run. A loop passing sides 1, 2, 1 gives two chains
        // on side 1 that are really one, so the first chain is added to the end of the last.
        if (closed && firstSide && firstSide == lastSide && chains[firstSide].size() > 1) {
            RtFaceLoop *head = chains[firstSide].front(), *tail = chains[firstSide].back();
            RtFaceEdge *hf = RiFaceLoopFirstFaceEdge(head), *hl = RiFaceLoopLastFaceEdge(head);
            // The edges are given their new parent before the head chain is destroyed, so none is
            // left naming a loop that is gone.
            for (RtFaceEdge *fe = hf; fe;) {
                fe->parent = tail;
                if (fe == hl) break;
                fe = RiFaceEdgeNext(fe);
            }
            tail->last = head->last;
            chains[firstSide].erase(chains[firstSide].begin());
            head->kind->destroy(head);
        }
        for (RtFaceLoop *c : chains[1]) appendLoop(&below, c);
        for (RtFaceLoop *c : chains[2]) appendLoop(&above, c);
        // The walked loop's own record goes; its edges name their chains now.
        L->kind->destroy(L);
    }
    cell->loops = below;
    nb->loops = above;
    return 0;
}

RtInt32 RiFacePointInside(RtPrim *prim, RtFaceLoop *loops, const double uv[2]) {
    // Without a point to test the answer is inside.
    if (!uv) return 1;
    const double u0 = uv[0], v0 = uv[1];
    RtNat32 below = 0, total = 0;
    // The lowest crossing and the way the loop passes there: the face lies
    // left of its loops, so a loop running toward smaller u at the lowest
    // crossing has the face below it (a hole with no outer loop round it).
    // On the bottom of the parameter range there is nothing below to count
    // (a clockwise loop round the whole range: the face seen from its other
    // side). A Left-Handed surface's loops read the other way round.
    double lowest = 0;
    bool lowestBackward = false;
    const bool leftHanded = prim && (surfFlagsOf(prim) & RI_SURF_LEFT_HANDED) != 0;
    for (RtFaceLoop *l = loops; l; l = l->next) {
        // Only the u range can exclude a loop, because crossings are counted along the line of
        // constant u through the point, whatever their v.
        if (l->segs && (u0 < l->segs->umin || u0 > l->segs->umax)) continue;
        eachPrimEdge(l, [&](RtFaceEdge *fe) {
            RtCurveSegList *temp = nullptr;
            RtCurveSegList *segs = fe->segs;
            if (!segs) segs = temp = curveSegments(fe->curve, fe->start, fe->finish, nullptr);
            if (!segs) return;
            if (u0 >= segs->umin && u0 <= segs->umax) {
                RtCurveSegNode *a = segs->first;
                while (a && a != segs->last) {
                    RtCurveSegNode *b = a->next;
                    if (!b) break;
                    // One side includes equality, so a node exactly at u0 is counted once: for
                    // nodes at 0.2, 0.5 and 0.8 with u0 = 0.5 only the second segment crosses.
                    // Segments of constant u never pass, which also keeps the division below from
                    // having a zero divisor.
                    if ((a->u <= u0) != (b->u <= u0)) {
                        // The crossing on the curve itself.
                        const double t = refine(fe->curve, a->t, b->t, u0, 0);
                        double p[2];
                        // The interpolated value stands in when the curve cannot be evaluated at
                        // the refined parameter.
                        double v = a->v + (b->v - a->v) * (u0 - a->u) / (b->u - a->u);
                        if (uvAt(fe->curve, t, p)) v = p[1];
                        if (total == 0 || v < lowest) {
                            lowest = v;
                            lowestBackward = (b->u < a->u) != leftHanded;
                        }
                        ++total;
                        if (v < v0) ++below;
                    }
                    a = b;
                }
            }
            if (temp) freeList(temp);
        });
    }
    // Even-odd from the first interval's side: inside when an odd number of
    // loop crossings lie below, unless the face lies below the lowest one.
    const bool inside = (below & 1u) != 0;
    // For a lone hole the parity is reversed: a point under it has no crossing below and is
    // inside, while a point within it has one and is outside.
    if (!total || !lowestBackward) return inside;
    double range[4] = {0, 0, 0, 0};
    if (prim) surfUvBoundOf(prim, range);
    // The comparison is relative to the size of both values, with 1 added so that it also works
    // near zero.
    const bool onBottom = prim && std::fabs(lowest - range[2]) <= 1e-10 * (std::fabs(lowest) + std::fabs(range[2]) + 1.0);
    return onBottom ? inside : !inside;
}

RtStatus RiPrimitiveSplitTrimming(RtPrim *prim, RtSfFace *record, RtNat32 nu, const double *u, RtNat32 nv,
                                  const double *v) {
    if (!prim || !record || !record->grid || !record->loops) return 0;
    // Every loop and edge gets its curve segments for the split.
    RtSurfContents *kept = RiPrimitiveGetSurfContents(prim);
    const RtPropertyId segIds[2] = {RI_FE_PROP_CURVE_SEGS, RI_FL_PROP_CURVE_SEGS};
    // The segment properties are added only for the duration of the split; the contents held
    // before are set again at the end.
    RtSurfContents *with = RiSurfContentsUnion(kept, 2, segIds);
    if (with) RiPrimitiveSetSurfContents(prim, with);
    const RtNat32 cu = record->gridU, cv = record->gridV;
    // Cells are stored row by row along u: with three columns, cell (1, 2) is entry 2 * 3 + 1 = 7.
    auto cell = [&](RtNat32 i, RtNat32 j) { return record->grid[j * cu + i]; };
    // Face (0, 0) receives a model loop mirroring each loop of the record.
    for (RtFaceLoop *l = record->loops; l; l = l->next) {
        if (!l->first) continue;
        RtFaceLoop *m = surfLoopCreate(false);
        if (!m) break;
        m->parent = l;
        m->first = RiFaceLoopFirstFaceEdge(l);
        m->last = RiFaceLoopLastFaceEdge(l);
        // The edges are pointed at the model loop so that asPiece can later find it and correct
        // its ends. Where an edge already has pieces, each piece's parent is set and the edge's
        // owner stays the piece list.
        eachPrimEdge(l, [&](RtFaceEdge *fe) {
            if (surfKindNumber(fe->owner) == RI_SF_FACE_EDGE) {
                for (RtFaceEdge *p = (RtFaceEdge *)fe->owner; p; p = p->next) p->parent = m;
            } else {
                fe->owner = m;
            }
        });
        appendLoop(&cell(0, 0)->loops, m);
    }
    auto classify = [&](RtSfFace *f) {
        // A cell crossed by loops needs no test. One without loops lies wholly inside or wholly
        // outside, so its centre, tested against the record's own loops, decides for all of it.
        if (f->loops) return;
        auto *d = (RtDiscSurface *)f->evaluator;
        const double c[2] = {0.5 * (d->u0 + d->u1), 0.5 * (d->v0 + d->v1)};
        if (!RiFacePointInside(prim, record->loops, c)) f->evaluator->flags |= RI_EVAL_EMPTY;
    };
    // Each cut leaves column i - 1 finished and passes everything beyond the line on to column i,
    // which the next cut divides. For three columns and lines at 1 and 2, column 0 is cut at 1 and
    // column 1 at 2.
    for (RtNat32 i = 1; i < cu && i <= nu; ++i) {
        RiSplitCellAtLine(prim, cell(i - 1, 0), cell(i, 0), u[i - 1], 0);
        classify(cell(i - 1, 0));
    }
    // The last column is never the lower side of a cut, so it is classified separately.
    classify(cell(cu - 1, 0));
    for (RtNat32 i = 0; i < cu; ++i) {
        RtSfFace *base = cell(i, 0);
        if (base->loops) {
            for (RtNat32 j = 1; j < cv && j <= nv; ++j) {
                RiSplitCellAtLine(prim, cell(i, j - 1), cell(i, j), v[j - 1], 1);
                classify(cell(i, j - 1));
            }
            classify(cell(i, cv - 1));
        } else {
            // No loop enters this column, so all its rows share the state found for the first one
            // and need neither cuts nor tests of their own.
            const bool empty = base->evaluator->flags & RI_EVAL_EMPTY;
            for (RtNat32 j = 1; j < cv; ++j)
                if (empty) cell(i, j)->evaluator->flags |= RI_EVAL_EMPTY;
        }
    }
    if (with) RiPrimitiveSetSurfContents(prim, kept);
    return 0;
}

} // extern "C"
