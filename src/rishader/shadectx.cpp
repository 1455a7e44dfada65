// shadectx.cpp - shade contexts: one point of one primitive kept apart from
// the shading globals, its lazily derived groups of values, the accessors,
// loading a context into the globals, rings of contexts for a polygon's
// corners and locating a point inside a ring or a polygon by scan-line
// bracketing.
#include <cmath>
#include <cstring>

#include "quarn/rishadesetup.h"
#include "quarn/rishadexec.h"
#include "rishader/shadint.h"
#include "rishader/polyprop.h"

namespace {

// The same identifier is given to both free lists, the one for contexts and the one for reference
// nodes; they differ in element size.
constexpr RtControlId FREELIST_CONTEXTS = 0x5000Au;

// Null both when the thread has no shading state and when the state has no globals yet, so callers
// test one pointer for either case.
RtShadingGlobals *current() {
    RtShadingState *s = shState();
    return s ? s->globals : nullptr;
}

// The two triples must not overlap, since this is a plain memcpy.
void copy3(RtDouble *to, const RtDouble *from) { std::memcpy(to, from, 3 * sizeof(RtDouble)); }
RtDouble length3(const RtDouble *v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Offsets of the vertex properties a context reads, in one vertex layout
// (negative when absent).
struct Layout {
    // Byte offsets from the start of a vertex. Starting at -1 means a layout that could not be
    // looked up reads as "every property absent", and at() then returns null for each.
    RtInt32 world = -1, normal = -1, tex = -1, pcoords = -1, pchange = -1, pderivs = -1;
};

// Slots of the globals' cache of vertex offsets (filled by shader execution
// for the contents it last wired): world, colour, transparency, normal,
// texture coordinates, parametric coordinates, change and derivatives, then
// the five curvatures.
enum { CACHED_WORLD = 0, CACHED_NORMAL = 3, CACHED_TEX = 4, CACHED_PCOORDS = 5, CACHED_PCHANGE = 6,
       CACHED_PDERIVS = 7 };

// The layout of the primitive's vertices: the globals' cached offsets when
// they were taken from the same contents, else looked up.
Layout layoutOf(RtPrim *prim, const RtShadingGlobals *g) {
    // Without a primitive or contents the layout stays all negative, so the derivations take their
    // fallback values instead of reading the vertex.
    Layout l;
    if (!prim || !prim->contents) return l;
    RtContents *c = prim->contents;
    // The cache is keyed by the contents pointer alone. Offsets taken from other contents would
    // point at the wrong bytes, so a mismatch goes to the slower lookups below.
    if (g && g->contentsKey == c) {
        const RtInt32 *o = g->vertexOffsets;
        l.world = o[CACHED_WORLD];
        l.normal = o[CACHED_NORMAL];
        l.tex = o[CACHED_TEX];
        l.pcoords = o[CACHED_PCOORDS];
        l.pchange = o[CACHED_PCHANGE];
        l.pderivs = o[CACHED_PDERIVS];
        return l;
    }
    l.world = RiContentsFindOffset(c, RI_VERT_WORLD);
    l.normal = RiContentsFindOffset(c, RI_VERT_NORMAL);
    l.tex = RiContentsFindOffset(c, RI_VERT_TEXCOORDS);
    l.pcoords = RiContentsFindOffset(c, RI_VERT_PARAMCOORDS);
    l.pchange = RiContentsFindOffset(c, RI_VERT_PARAMCHANGE);
    l.pderivs = RiContentsFindOffset(c, RI_VERT_PARAMDERIVS);
    return l;
}

// The layout of a context's vertex: its own primitive's when it has one (a
// vertex read with another primitive's layout would be read out of bounds),
// else that of the globals' current primitive.
Layout layoutFor(const RtShadeContext *c, const RtShadingGlobals *g) {
    return layoutOf(c->prim ? c->prim : g ? g->prim : nullptr, g);
}

// Joins the two failure cases, no vertex and no such property, into one null result. Callers use
// it as the condition that chooses between the stored value and a fallback.
const RtDouble *at(void *vertex, RtInt32 offset) {
    if (!vertex || offset < 0) return nullptr;
    return reinterpret_cast<const RtDouble *>(static_cast<char *>(vertex) + offset);
}

// The vertex normal, negated under "reverse"; false without one.
bool vertexNormal(const RtShadeContext *c, const Layout &l, const RtShadingGlobals *g, RtDouble out[3]) {
    // On failure out is left untouched, which lets each caller pick its own substitute: the
    // geometric normal in one place, the previous value in another.
    const RtDouble *n = at(c->vert, l.normal);
    if (!n) return false;
    const RtDouble sign = g && g->reverse ? -1.0 : 1.0;
    for (int i = 0; i < 3; ++i) out[i] = sign * n[i];
    return true;
}

// The plain copy comes first so that p is defined when there is no transform; pw and p have to be
// separate arrays.
void shadingPoint(const RtShadingGlobals *g, const RtDouble pw[3], RtDouble p[3]) {
    copy3(p, pw);
    if (g && g->transform) RiTransformPoint(p, pw, static_cast<RtTransform *>(g->transform));
}

// Each ensure function runs its derivation when the group's flag is clear, and the derivation sets
// the flag. Reading a field directly skips this, so code that does so must call the matching
// ensure function first.
void ensurePoint(RtShadeContext *c) {
    if (!c->pointValid) RiShadeContextDerivePoint(c);
}
void ensureIncident(RtShadeContext *c) {
    if (!c->incidentValid) RiShadeContextDeriveIncident(c);
}
void ensureParametric(RtShadeContext *c) {
    if (!c->paramValid) RiShadeContextDeriveParametric(c);
}
void ensureTexture(RtShadeContext *c) {
    if (!c->texValid) RiShadeContextDeriveTexture(c);
}

// ---- Scan-line bracketing --------------------------------------------------------

struct Bracket {
    // lower and upper hold the ring indices of the two ends of the nearest crossing edge on either
    // side of the point, lowerW and upperW the shares of those ends. edgeW[0] is the share of the
    // lower edge and edgeW[1] that of the upper; it stays at one half each unless both edges are
    // found.
    RtInt32 inside = 0;
    bool haveLower = false, haveUpper = false;
    size_t lower[2] = {0, 0}, upper[2] = {0, 0};
    RtDouble lowerW[2] = {0, 0}, upperW[2] = {0, 0};
    RtDouble edgeW[2] = {0.5, 0.5};
};

// Brackets the point (pSide, pScan) in a closed ring of n corners whose
// coordinates corner(i, side, scan) gives. Ring rules count a corner whose
// side coordinate equals the point's on the low side and treat the bracket's
// ends as inclusive below and exclusive above; polygon rules the reverse.
// The answer goes into b, which holds a bracket as constructed (the readers
// of a ray hit's corners keep theirs in place, without a copy).
template <class Corner>
__attribute__((always_inline)) inline void bracketInto(Bracket &b, size_t n, Corner corner, RtDouble pSide,
                                                       RtDouble pScan, bool ringRules) {
    // An empty ring leaves b as constructed, which reads as outside with no edges.
    if (n == 0) return;
    // lo and hi are the scan coordinates of the closest crossings found so far below and above the
    // point. They begin far apart and tighten as edges are walked, so coordinates are expected to
    // lie well within 1e20.
    RtDouble lo = -1e20, hi = 1e20;
    RtInt32 below = 0, above = 0;
    auto code = [&](RtDouble side, RtDouble scan) {
        // Bit 1 marks a corner beneath the lower bound, bit 2 one beyond the upper bound, and bit
        // 4 one on the low side of the point. The bounds are captured by reference, so the same
        // corner can get another code later in the walk.
        RtInt32 k = 0;
        if (ringRules ? scan <= lo : scan < lo) k = 1;
        else if (ringRules ? scan > hi : scan >= hi) k = 2;
        if (ringRules ? side <= pSide : side < pSide) k |= 4;
        return k;
    };
    RtDouble prevSide, prevScan;
    corner(0, &prevSide, &prevScan);
    RtInt32 prevCode = code(prevSide, prevScan);
    size_t prevIndex = 0;
    for (size_t step = 1; step <= n; ++step) {
        const size_t index = step == n ? 0 : step; // the ring closes on its first corner
        RtDouble side, scan;
        corner(index, &side, &scan);
        RtInt32 cur = code(side, scan);
        // An edge matters when its ends differ in the side bit, that is, when it crosses the line
        // through the point along the scan axis. Because a corner level with the point belongs to
        // one fixed side, two edges meeting there are not both counted by accident.
        if ((prevCode ^ cur) & 4) {
            // Both ends lie beyond a bound already found, so the crossing cannot be nearer than
            // the current one. It is counted for parity without computing where it falls.
            if ((prevCode & 2) && (cur & 2)) {
                ++above;
            } else if ((prevCode & 1) && (cur & 1)) {
                ++below;
            } else {
                const RtDouble a = prevSide, bb = side;
                // The weights are the shares of the two ends at the point's side coordinate and
                // add up to 1. For ends at 0 and 1 and a point at 0.25, wPrev is 0.75 and wCur
                // 0.25, so the nearer end weighs more.
                RtDouble wPrev = 0.5, wCur = 0.5;
                if (bb - a != 0) {
                    wPrev = (bb - pSide) / (bb - a);
                    wCur = (pSide - a) / (bb - a);
                }
                const RtDouble d = wPrev * prevScan + wCur * scan;
                // A crossing level with the current lower edge replaces it, while one level with
                // the current upper edge does not.
                if (lo <= d && d < hi) {
                    // A crossing exactly at the point's scan coordinate is taken as the lower
                    // edge, because the test for the upper one is strict.
                    if (d > pScan) {
                        hi = d;
                        ++above;
                        b.haveUpper = true;
                        b.upper[0] = prevIndex, b.upper[1] = index;
                        b.upperW[0] = wPrev, b.upperW[1] = wCur;
                        // cur was coded against the old upper bound. This corner is the start of
                        // the next edge, so its code has to reflect the bound just tightened or
                        // the shortcut above would miss it.
                        if (!(d > scan)) cur |= 2;
                    } else {
                        lo = d;
                        ++below;
                        b.haveLower = true;
                        b.lower[0] = prevIndex, b.lower[1] = index;
                        b.lowerW[0] = wPrev, b.lowerW[1] = wCur;
                        // The same correction for the lower bound: a corner beneath the new lo is
                        // marked before it becomes the previous corner.
                        if (d > scan) cur |= 1;
                    }
                }
            }
        }
        prevSide = side, prevScan = scan, prevCode = cur, prevIndex = index;
    }
    // An odd number of crossings on either side is enough. For the unit square (0,0), (1,0),
    // (1,1), (0,1) and the point (0.25, 0.25), the first edge gives lo = 0 and below = 1, the
    // third gives hi = 1 and above = 1, and the point is inside.
    b.inside = (below & 1) || (above & 1);
    if (b.haveLower && b.haveUpper && hi != lo) {
        // The nearer edge gets the larger share. With lo = 0, hi = 1 and the point at 0.25, the
        // lower edge weighs 0.75 and the upper 0.25.
        b.edgeW[0] = (hi - pScan) / (hi - lo);
        b.edgeW[1] = (pScan - lo) / (hi - lo);
    }
}

template <class Corner> Bracket bracket(size_t n, Corner corner, RtDouble pSide, RtDouble pScan, bool ringRules) {
    Bracket b;
    bracketInto(b, n, corner, pSide, pScan, ringRules);
    return b;
}

// The four corners and weights of an interpolation from a bracket, with the
// first corner standing in for a missing edge.
void interpolationOf(const Bracket &b, size_t corners[4], RtDouble weights[4]) {
    // Works on copies so that the substitutions for missing edges leave the caller's bracket as
    // found.
    size_t lower[2] = {b.lower[0], b.lower[1]}, upper[2] = {b.upper[0], b.upper[1]};
    RtDouble lw[2] = {b.lowerW[0], b.lowerW[1]}, uw[2] = {b.upperW[0], b.upperW[1]};
    RtDouble ew[2] = {b.edgeW[0], b.edgeW[1]};
    // With no lower edge, all the weight moves to the upper one: ew becomes 0 and 1, and corner 0
    // only fills the unused places.
    if (!b.haveLower) {
        lower[0] = lower[1] = 0;
        lw[0] = 0, lw[1] = 1;
        ew[0] = 0, ew[1] = 1;
    }
    // The mirror case puts all the weight on the lower edge. When both edges are missing this
    // branch runs second and wins, which gives the weights 0, 1, 0, 0 on corner 0, so the result
    // is that corner alone.
    if (!b.haveUpper) {
        upper[0] = upper[1] = 0;
        uw[0] = 1, uw[1] = 0;
        ew[0] = 1, ew[1] = 0;
    }
    // Lower edge first, then upper; callers that hand out four corners rely on this order. In the
    // unit square with the point (0.25, 0.25) the weights are 0.5625, 0.1875, 0.0625 and 0.1875,
    // which add up to 1.
    corners[0] = lower[0], corners[1] = lower[1], corners[2] = upper[0], corners[3] = upper[1];
    weights[0] = lw[0] * ew[0], weights[1] = lw[1] * ew[0];
    weights[2] = uw[0] * ew[1], weights[3] = uw[1] * ew[1];
}

// The axis of a normal's largest absolute component; ties go to z, then x.
RtInt32 dominantAxis(const RtDouble n[3]) {
    // Dropping this axis projects the polygon onto the plane where it is least foreshortened, so
    // it does not collapse to a line. The normal (1, -3, 2) gives axis 1, and a null normal gives
    // axis 2 through the ties.
    const RtDouble x = std::fabs(n[0]), y = std::fabs(n[1]), z = std::fabs(n[2]);
    if (z >= x && z >= y) return 2;
    if (x >= y) return 0;
    return 1;
}

// The vertices of a polygon's corner ring, in ring order.
// The corners of a vertex-reference ring, given the address of a polygon's
// "vrefs" property (into out, at most max), and their count.
size_t ringCorners(const void *refs, void **out, size_t max) {
    // refs is the address of the stored ring pointer, not the ring itself, so the pointer is read
    // out first.
    RtGeomReference *start;
    std::memcpy(&start, refs, sizeof start);
    size_t n = 0;
    for (RtGeomReference *r = start; r; r = r->next) {
        // Counting goes on past max while storing stops there. A count above max therefore tells
        // the caller that the list was cut short.
        if (out && n < max) out[n] = r->entity;
        ++n;
        // The walk ends on returning to the first node; the loop's own test also ends it at a null
        // link, so an open list is accepted.
        if (r->next == start) break;
    }
    return n;
}

// Meant for two passes: a call with a null out just counts, and a second call fills an array known
// to be large enough. A failed lookup counts as 0 corners.
size_t polygonCorners(RtPrim *prim, void *poly, void **out, size_t max) {
    if (!prim || !poly) return 0;
    RtData d{};
    if (RiPolygonGetProperty(prim, poly, RI_POLY_VREFS, &d) != 0 || !d.u.ptr) return 0;
    return ringCorners(d.u.ptr, out, max);
}

// The contexts of a ring, in ring order.
size_t ringContexts(RtGenericReference *ring, RtShadeContext **out, size_t max) {
    // Follows the counting rule of ringCorners: the full count is returned even when out is null
    // or smaller than the ring.
    size_t n = 0;
    for (RtGenericReference *r = ring; r; r = r->next) {
        if (out && n < max) out[n] = static_cast<RtShadeContext *>(r->datum);
        ++n;
        if (r->next == ring) break;
    }
    return n;
}

// Size of the corner arrays kept on the stack, 32 KB each with 8-byte pointers. Some callers of
// locateInRing hold one of their own as well, so raising this costs stack space twice.
constexpr size_t MAX_CORNERS = 4096;

// Interpolates the context's vertex from four ring corners.
void interpolateVertex(RtShadeContext *c, RtShadeContext *const *ring, const size_t corners[4],
                       const RtDouble weights[4]) {
    // The context must already point at a vertex, since the result is written into that memory and
    // none is allocated here.
    if (!c->prim || !c->vert) return;
    void *verts[4];
    RtFloat w[4];
    for (int i = 0; i < 4; ++i) {
        verts[i] = ring[corners[i]] ? ring[corners[i]]->vert : nullptr;
        // A corner without a vertex abandons the interpolation before anything is written, so the
        // destination is either fully interpolated or unchanged.
        if (!verts[i]) return;
        w[i] = weights[i];
    }
    // Only the vertex memory changes. Groups of the context that were already derived keep their
    // values until their flags are cleared.
    RiVertexInterpolate(c->prim, nullptr, 4, verts, w, c->vert);
}

// Locates the point in a ring of contexts through a coordinate reader and
// interpolates the context's vertex when it is inside. Without a normal the
// side axis is 1 and the scan axis 0.
template <class Reader>
RtInt32 locateInRing(RtShadeContext *c, RtGenericReference *ring, const RtDouble point[3], const RtDouble *normal,
                     Reader read) {
    // Counted before the array is filled, so a ring that is too large is refused rather than cut
    // short.
    const size_t n = ringContexts(ring, nullptr, 0);
    if (n == 0 || n > MAX_CORNERS) return 0;
    RtShadeContext *corners[MAX_CORNERS];
    ringContexts(ring, corners, n);
    for (size_t i = 0; i < n; ++i)
        if (!corners[i]) return 0;
    RtInt32 side = 1, scan = 0;
    if (normal) {
        // The two remaining axes follow the dominant one in cyclic order: axis 2 gives side 0 and
        // scan 1, axis 1 gives side 2 and scan 0.
        const RtInt32 d = dominantAxis(normal);
        side = (d + 1) % 3;
        scan = (d + 2) % 3;
    }
    auto corner = [&](size_t i, RtDouble *sd, RtDouble *sc) {
        RtDouble p[3];
        read(corners[i], p);
        *sd = p[side];
        *sc = p[scan];
    };
    const Bracket b = bracket(n, corner, point[side], point[scan], true);
    // Outside the ring the context is left as it was; Ng and the vertex are written only after
    // this test.
    if (!b.inside) return 0;
    size_t idx[4];
    RtDouble w[4];
    interpolationOf(b, idx, w);
    // The first corner supplies the geometric normal for the whole ring; it is copied, not
    // interpolated.
    copy3(c->Ng, corners[0]->Ng);
    // The return value reports the location alone, so 1 comes back even if the context had no
    // vertex to interpolate into.
    interpolateVertex(c, corners, idx, w);
    return 1;
}

// The polygon's corners (into verts, at most MAX_CORNERS) and the bracket of
// the point on the scan axis; false when the polygon has no usable corners
// or its primitive no world positions. The ring of vertex references is read
// once, counted and listed in the same walk. out holds a bracket as
// constructed. s is the calling thread's shading state (null before the
// module started).
bool bracketOfPoint(RtShadingState *s, RtPrim *prim, void *poly, const RtDouble point[3], RtInt32 sideAxis,
                    RtInt32 scanAxis, void **verts, Bracket *out) {
    if (!prim || !poly) return false;
    const void *refs;
    // With a state the property is fetched through it; without one the public call is used, which
    // needs no state from this function.
    if (s) {
        refs = shPolygonProperty(s, prim, poly, RI_POLY_VREFS, 1);
    } else {
        RtData d{};
        refs = RiPolygonGetProperty(prim, poly, RI_POLY_VREFS, &d) == 0 ? d.u.ptr : nullptr;
    }
    if (!refs) return false;
    const size_t n = ringCorners(refs, verts, MAX_CORNERS);
    // Only the first MAX_CORNERS vertices were stored, so a longer ring has to be rejected before
    // the reader below indexes verts.
    if (n == 0 || n > MAX_CORNERS) return false;
    RtContents *contents = prim->contents;
    if (!contents) return false;
    const RtShadingGlobals *g = s ? s->globals : nullptr;
    // The same cache test as in layoutOf, but for the one offset needed here, which avoids looking
    // up the other five.
    const RtInt32 world =
        g && g->contentsKey == contents ? g->vertexOffsets[CACHED_WORLD] : RiContentsFindOffset(contents, RI_VERT_WORLD);
    if (world < 0) return false;
    auto corner = [&](size_t i, RtDouble *sd, RtDouble *sc) {
        const RtDouble *w = at(verts[i], world);
        *sd = w[sideAxis];
        *sc = w[scanAxis];
    };
    // Triangles, the corners of most meshes, take the walk with its count
    // known (the same steps, unrolled).
    if (n == 3) bracketInto(*out, 3, corner, point[sideAxis], point[scanAxis], false);
    else bracketInto(*out, n, corner, point[sideAxis], point[scanAxis], false);
    // True means that a bracket was computed, not that the point is inside; callers read inside
    // for that.
    return true;
}

} // namespace

// ---- The part's free lists ------------------------------------------------------------

RtStatus shShadeContextStart(RtShadingState *s) {
    // Lists that already exist are kept, so a repeated start creates nothing new. If one creation
    // fails, the other list stays in the state for shShadeContextTerminate to destroy.
    ShSetup &p = s->setup;
    if (!p.contexts) p.contexts = RiFreeListCreate(FREELIST_CONTEXTS, sizeof(RtShadeContext));
    if (!p.references) p.references = RiFreeListCreate(FREELIST_CONTEXTS, sizeof(RtGenericReference));
    if (!p.contexts || !p.references) return SH_NO_MEMORY;
    RiFreeListThreadSafetySet(p.contexts, 1);
    RiFreeListThreadSafetySet(p.references, 1);
    return 0;
}

RtStatus shShadeContextTerminate(RtShadingState *s) {
    ShSetup &p = s->setup;
    // The statuses are joined with OR, so a failure on the first list does not keep the second
    // from being destroyed.
    RtStatus st = 0;
    if (p.contexts) st |= RiFreeListDestroy(p.contexts);
    if (p.references) st |= RiFreeListDestroy(p.references);
    // With the pointers cleared, later creations return null, later destructions do nothing, and
    // the lists can be started again.
    p.contexts = p.references = nullptr;
    return st;
}

extern "C" {

// ---- Contexts, references and rings ----------------------------------------------------

RtShadeContext *RiShadeContextCreate(void) {
    RtShadingState *s = shState();
    if (!s || !s->setup.contexts) return nullptr;
    auto *c = static_cast<RtShadeContext *>(RiFreeListAllocate(s->setup.contexts));
    if (!c) return nullptr;
    // Only the flags are set here. The other fields hold whatever the free list returned, so the
    // caller must set the primitive and the vertex, or clear the context, before anything is
    // derived.
    c->texValid = c->incidentValid = c->paramValid = c->alphaValid = c->pointValid = 0;
    return c;
}

// Does nothing without a free list, which includes the time after the lists were destroyed. The
// vertex the context points at is not freed.
RtStatus RiShadeContextDestroy(RtShadeContext *context) {
    RtShadingState *s = shState();
    if (context && s && s->setup.contexts) RiFreeListDeallocate(s->setup.contexts, context);
    return 0;
}

RtGenericReference *RiShadeContextReferenceCreate(void) {
    RtShadingState *s = shState();
    if (!s || !s->setup.references) return nullptr;
    auto *r = static_cast<RtGenericReference *>(RiFreeListAllocate(s->setup.references));
    if (!r) return nullptr;
    // A new node is an open list of one with no context; the caller links it and closes the ring.
    r->next = nullptr;
    r->datum = nullptr;
    return r;
}

RtStatus RiShadeContextReferenceDestroy(RtGenericReference *node, RtInt32 destroyContext) {
    RtShadingState *s = shState();
    if (!node || !s || !s->setup.references) return 0;
    // The context is released before its node because its address is read from the node. With
    // destroyContext at 0 it stays with the caller.
    if (destroyContext && node->datum) RiShadeContextDestroy(static_cast<RtShadeContext *>(node->datum));
    RiFreeListDeallocate(s->setup.references, node);
    return 0;
}

RtStatus RiShadeContextPolygonDestroy(RtGenericReference *ring) {
    if (!ring) return 0;
    // Starts at the second node and leaves the first for last, since its address is what marks the
    // end of the walk.
    RtGenericReference *r = ring->next;
    while (r && r != ring) {
        // The link is read before the node goes back to the free list, after which the node must
        // not be touched.
        RtGenericReference *next = r->next;
        RiShadeContextReferenceDestroy(r, 1);
        r = next;
    }
    return RiShadeContextReferenceDestroy(ring, 1);
}

RtGenericReference *RiShadeContextPolygonCreate(RtPrim *prim, void *poly) {
    if (!prim || !poly) return nullptr;
    RtShadingState *s = shState();
    if (!s) return nullptr;
    RtData d{};
    RtDouble normal[3] = {0, 0, 0};
    // The first three values of the plane serve as the normal; without a plane property it stays
    // null.
    if (RiPolygonGetProperty(prim, poly, RI_POLY_PLANE, &d) == 0 && d.u.ptr)
        std::memcpy(normal, d.u.ptr, sizeof normal);
    // First pass counts, and the second call below fills verts with exactly that many corners.
    const size_t n = polygonCorners(prim, poly, nullptr, 0);
    if (n == 0 || n > MAX_CORNERS) return nullptr;
    void *verts[MAX_CORNERS];
    polygonCorners(prim, poly, verts, n);
    const RtInt32 screen = prim->contents ? RiContentsFindOffset(prim->contents, RI_VERT_SCREEN) : -1;
    const RtNat32 *res = static_cast<const RtNat32 *>(shViewParam(s, 12));
    const RtShadingGlobals *g = s->globals;
    RtGenericReference *first = nullptr, *last = nullptr;
    for (size_t i = 0; i < n; ++i) {
        RtGenericReference *node = RiShadeContextReferenceCreate();
        RtShadeContext *c = node ? RiShadeContextCreate() : nullptr;
        if (!c) {
            // This node has no context yet, so it is released alone. The ring built so far is then
            // closed and destroyed together with its contexts, and the caller gets either a
            // complete ring or null.
            if (node) RiShadeContextReferenceDestroy(node, 0);
            if (last) last->next = first;
            RiShadeContextPolygonDestroy(first);
            return nullptr;
        }
        // Zeroing also clears the validity flags, so each group is derived on first use and alpha
        // is read from the globals.
        std::memset((void *)c, 0, sizeof *c);
        node->datum = c;
        RtDouble x = 0, y = 0;
        if (const RtDouble *sc = at(verts[i], screen)) {
            x = sc[0], y = sc[1];
            // Divides by the fourth coordinate, except where that would change nothing (1) or
            // divide by zero (0). For example, x = 2 and y = 1 with a fourth coordinate of 4
            // become 0.5 and 0.25.
            if (sc[3] != 1 && sc[3] != 0) x /= sc[3], y /= sc[3];
        }
        // The primitive has to be set before the vertex: RiShadeContextSetVert picks the vertex
        // layout from it and would otherwise use that of the globals' primitive.
        c->prim = prim;
        RiShadeContextSetVert(c, verts[i]);
        copy3(c->Ng, normal);
        // The position relative to the globals' current xp and yp. With x = 0.5, res[0] = 640 and
        // xp = 300, Xo is 20. Without res the scale is 0, which leaves just the negated xp.
        c->Xo = x * (res ? (RtDouble)res[0] : 0) - (g ? g->xp : 0);
        c->Yo = y * (res ? (RtDouble)res[1] : 0) - (g ? g->yp : 0);
        if (last) last->next = node;
        else first = node;
        last = node;
    }
    // Closes the ring; n is at least 1 here, so last is set. A ring of one node points at itself.
    last->next = first;
    return first;
}

RtStatus RiShadeContextClear(RtShadeContext *context) {
    if (!context) return 0;
    std::memset((void *)context, 0, sizeof *context);
    // Every group is marked valid, so the getters return the zeros, or values set later, instead
    // of deriving from a vertex the context does not have. Alpha then reads as 0 rather than as
    // the globals' value.
    context->texValid = context->incidentValid = context->paramValid = context->alphaValid = context->pointValid = 1;
    return 0;
}

// A value of 0 makes the next read of a texture field derive the group again; a nonzero value
// keeps what is stored.
RtStatus RiShadeContextSetTexValid(RtShadeContext *context, RtInt32 value) {
    if (context) context->texValid = value;
    return 0;
}

// ---- Group derivations ------------------------------------------------------------------

RtStatus RiShadeContextDerivePoint(RtShadeContext *c) {
    if (!c) return SH_REFUSED;
    RtShadingState *s = shState();
    const RtShadingGlobals *g = s ? s->globals : nullptr;
    const Layout l = layoutFor(c, g);
    // Without a vertex position the Pw already in the context is kept, so a context whose Pw was
    // set by hand still gets its P from it.
    if (const RtDouble *w = at(c->vert, l.world)) copy3(c->Pw, w);
    shadingPoint(g, c->Pw, c->P);
    // Texture coordinates can fall back to P and the texture-space shader receives it, so a
    // changed point makes them stale.
    c->texValid = 0;
    // The incident vector from the eye to this point. Without perspective I, modI and unitI are
    // left as they were.
    if (s && s->setup.perspective && g) {
        for (int i = 0; i < 3; ++i) c->I[i] = c->Pw[i] - g->E[i];
        c->modI = length3(c->I);
        // A point that coincides with the eye gets a null direction instead of a division by zero.
        const RtDouble k = c->modI > 0 ? 1 / c->modI : 0;
        for (int i = 0; i < 3; ++i) c->unitI[i] = c->I[i] * k;
    }
    // Replaces whatever Ng the context held with that of the globals, including one set earlier
    // from a polygon's plane.
    if (g) copy3(c->Ng, g->Ng);
    // The geometric normal stands in when the vertex has none. It has to be copied after Ng is
    // refreshed just above.
    if (!vertexNormal(c, l, g, c->N)) copy3(c->N, c->Ng);
    c->pointValid = 1;
    return 0;
}

RtStatus RiShadeContextDeriveIncident(RtShadeContext *c) {
    if (!c) return SH_REFUSED;
    RtShadingState *s = shState();
    const RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g) {
        // Marked valid even though nothing was computed, so later reads do not try again.
        c->incidentValid = 1;
        return 0;
    }
    // This works from the context's stored Pw and does not derive the point group, so the point
    // must be in place before the call, as RiShadeContextLoadGlobals arranges.
    RtDouble gpw[3] = {0, 0, 0};
    if (g->Pw) copy3(gpw, g->Pw);
    if (s->setup.perspective) {
        // The ray's start is found by going back from the globals' point along its direction. With
        // the point at (0,0,-10), direction (0,0,-1) and length 10 it is the origin; a context
        // point at (3,0,-4) then gets modI = 5 and unitI = (0.6, 0, -0.8).
        RtDouble origin[3];
        for (int i = 0; i < 3; ++i)
            origin[i] = g->sample_type == 5 ? g->E[i] : gpw[i] - g->accumulatedRayLength * g->unitI[i];
        for (int i = 0; i < 3; ++i) c->I[i] = c->Pw[i] - origin[i];
        c->modI = length3(c->I);
        const RtDouble k = c->modI > 0 ? 1 / c->modI : 0;
        for (int i = 0; i < 3; ++i) c->unitI[i] = c->I[i] * k;
    } else {
        RtDouble m = 0;
        for (int i = 0; i < 3; ++i) m += (c->Pw[i] - (gpw[i] - g->I[i])) * g->unitI[i];
        c->modI = m;
        copy3(c->unitI, g->unitI);
    }
    c->incidentValid = 1;
    return 0;
}

RtStatus RiShadeContextDeriveParametric(RtShadeContext *c) {
    if (!c) return SH_REFUSED;
    const Layout l = layoutFor(c, current());
    // Each property falls back separately: parameters to 0, their changes to 1 and the derivatives
    // to the x and y axes, so a vertex that carries just some of them still yields usable values.
    if (const RtDouble *p = at(c->vert, l.pcoords)) c->u = p[0], c->v = p[1];
    else c->u = c->v = 0;
    if (const RtDouble *p = at(c->vert, l.pchange)) c->du = p[0], c->dv = p[1];
    else c->du = c->dv = 1;
    if (const RtDouble *p = at(c->vert, l.pderivs)) {
        // The derivative property holds six consecutive values, dPdu followed by dPdv.
        copy3(c->dPdu, p);
        copy3(c->dPdv, p + 3);
    } else {
        c->dPdu[0] = 1, c->dPdu[1] = 0, c->dPdu[2] = 0;
        c->dPdv[0] = 0, c->dPdv[1] = 1, c->dPdv[2] = 0;
    }
    c->paramValid = 1;
    return 0;
}

RtStatus RiShadeContextDeriveTexture(RtShadeContext *c) {
    if (!c) return SH_REFUSED;
    RtShadingGlobals *g = current();
    const Layout l = layoutFor(c, g);
    // The globals' derivatives are the starting values; they remain in force when no texture-space
    // shader runs.
    if (g && g->dPds) copy3(c->dPds, g->dPds);
    if (g && g->dPdt) copy3(c->dPdt, g->dPdt);
    if (const RtDouble *st = at(c->vert, l.tex)) {
        c->s = st[0], c->t = st[1];
        c->ds = g ? g->ds : 1;
        c->dt = g ? g->dt : 1;
    } else {
        // Without texture coordinates the point itself is used, with y negated: P = (2, 3, z)
        // gives s = 2 and t = -3. P must therefore be current before this is called.
        c->s = c->P[0];
        c->t = -c->P[1];
        c->ds = c->dt = 1;
    }
    const auto run = g ? reinterpret_cast<RtShadingExecutor>(g->stageExecutor[RI_STAGE_TEXTURE_SPACE]) : nullptr;
    // The primitive's transform as it stands before the environment is
    // pushed: the derivatives are projected with it.
    auto *transform = g ? static_cast<RtTransform *>(g->transform) : nullptr;
    // A push that fails skips the shader and keeps the values found so far. After a successful one
    // every path reaches the pop below.
    if (run && RiShaderPushEnvironment() == 0) {
        // A vertex without parametric coordinates leaves the globals' own parametric values for
        // the shader, rather than the defaults this context would derive.
        if (l.pcoords >= 0) {
            ensureParametric(c);
            g->u = c->u, g->v = c->v, g->du = c->du, g->dv = c->dv;
            // The globals are pointed at the context's arrays here, not given copies, so the
            // context must stay alive while the shader runs.
            g->dPdu = c->dPdu;
            g->dPdv = c->dPdv;
        }
        if (g->P) copy3(g->P, c->P);
        if (g->Pw) copy3(g->Pw, c->Pw);
        // N is refreshed from the vertex because this group can be derived without the point group
        // having been derived first.
        if (!vertexNormal(c, l, g, c->N)) copy3(c->N, g->Ng);
        g->N = c->N;
        run(g->stageUserData[RI_STAGE_TEXTURE_SPACE], g, g->stageArgument[RI_STAGE_TEXTURE_SPACE]);
        // Results are taken out of the globals before the pop, while they still hold what the
        // shader wrote.
        c->s = g->s, c->t = g->t, c->ds = g->ds, c->dt = g->dt;
        if (g->dPds) copy3(c->dPds, g->dPds);
        if (g->dPdt) copy3(c->dPdt, g->dPdt);
        // Comes after the derivatives are copied back, since it projects them with the shader's
        // normal and stores the resulting ds and dt in the context.
        RiShadingProjectSTDerivatives(g->textureSpaceShader, transform, g->N, c->dPds, c->dPdt, &c->ds, &c->dt);
        RiShaderPopEnvironment();
    }
    c->texValid = 1;
    return 0;
}

// ---- Vertex, displaced normal and the globals loader ---------------------------------------

RtStatus RiShadeContextGetPrim(RtShadeContext *c, RtPrim **out) {
    if (c && out) *out = c->prim;
    return 0;
}
RtStatus RiShadeContextSetPrim(RtShadeContext *c, RtPrim *prim) {
    if (c) c->prim = prim;
    return 0;
}
RtStatus RiShadeContextGetVert(RtShadeContext *c, void **out) {
    if (c && out) *out = c->vert;
    return 0;
}

RtStatus RiShadeContextSetVert(RtShadeContext *c, void *vertex) {
    if (!c) return 0;
    const RtShadingGlobals *g = current();
    // Position and normal are loaded at once, but only the texture flag is cleared; the flags of
    // the other groups stay as they were. A missing position or normal property keeps the
    // context's former value.
    c->vert = vertex;
    const Layout l = layoutFor(c, g);
    if (const RtDouble *w = at(vertex, l.world)) copy3(c->Pw, w);
    shadingPoint(g, c->Pw, c->P);
    c->texValid = 0;
    vertexNormal(c, l, g, c->N);
    return 0;
}

RtStatus RiShadeContextGetDisplacedN(RtShadeContext *c, RtDouble out[3]) {
    if (!c || !out) return 0;
    ensurePoint(c);
    // The undisplaced normal is stored first, so a missing displacement shader or a failed push
    // still leaves a usable answer.
    copy3(out, c->N);
    RtShadingGlobals *g = current();
    const auto run = g ? reinterpret_cast<RtShadingExecutor>(g->stageExecutor[RI_STAGE_DISPLACEMENT]) : nullptr;
    if (!run || RiShaderPushEnvironment() != 0) return 0;
    ensureTexture(c);
    RtDouble n[3], p[3], pw[3], dPds[3], dPdt[3];
    // The shader gets copies, so moving the point or bending the normal leaves the context
    // undisplaced. The copies live on this function's stack, so the globals' pointers to them must
    // not be used after it returns.
    copy3(n, c->N), copy3(p, c->P), copy3(pw, c->Pw), copy3(dPds, c->dPds), copy3(dPdt, c->dPdt);
    g->N = n, g->P = p, g->Pw = pw, g->dPds = dPds, g->dPdt = dPdt;
    g->s = c->s, g->t = c->t, g->ds = c->ds, g->dt = c->dt;
    run(g->stageUserData[RI_STAGE_DISPLACEMENT], g, g->stageArgument[RI_STAGE_DISPLACEMENT]);
    // Read through g->N rather than from n, so the result is right even if the shader points N at
    // another array; it must happen before the pop.
    copy3(out, g->N);
    RiShaderPopEnvironment();
    return 0;
}

RtStatus RiShadeContextLoadGlobals(RtShadeContext *c, RtShadingGlobals *g) {
    RtShadingGlobals *now = current();
    // A null g means the current globals. Passing another block fills that one, although the
    // derivations below still read the current globals.
    if (!g) g = now;
    if (!c || !g) return SH_REFUSED;
    // The point group goes first: the incident group needs Pw, and the texture group may use P as
    // its fallback.
    ensurePoint(c);
    if (g->Pw) copy3(g->Pw, c->Pw);
    if (g->P) copy3(g->P, c->P);
    // Copied before the incident group is derived. If that derivation happens here, it updates
    // unitI and modI in the globals but not I, so moving this line would change what shaders
    // receive.
    copy3(g->I, c->I);
    ensureIncident(c);
    copy3(g->unitI, c->unitI);
    g->modI = c->modI;
    copy3(g->Ng, c->Ng);
    if (g->N) copy3(g->N, c->N);
    ensureTexture(c);
    g->s = c->s, g->t = c->t;
    ensureParametric(c);
    g->u = c->u, g->v = c->v;
    copy3(g->Co, c->Co);
    // To is not held by the context, so a separate block takes it from the current globals; for
    // the same block it is already there.
    if (now && now != g) copy3(g->To, now->To);
    return 0;
}

// ---- Accessors of the context ---------------------------------------------------------------

#define CTX3(Name, field, ensure, after)                                                                          \
    RtStatus RiShadeContextGet##Name(RtShadeContext *c, RtDouble out[3]) {                                       \
        if (!c || !out) return 0;                                                                                \
        ensure;                                                                                                  \
        copy3(out, c->field);                                                                                    \
        return 0;                                                                                                \
    }                                                                                                            \
    RtStatus RiShadeContextSet##Name(RtShadeContext *c, const RtDouble value[3]) {                               \
        if (!c || !value) return 0;                                                                              \
        copy3(c->field, value);                                                                                  \
        after;                                                                                                   \
        return 0;                                                                                                \
    }
// The third argument derives a group before a read and the fourth follows up a write, with (void)0
// for neither. Setters do not mark a group valid: a set value lasts only if its group is already
// derived or marked valid, as RiShadeContextClear does, since otherwise the next getter derives
// over it.
#define CTX1(Name, field, ensure, after)                                                                          \
    RtStatus RiShadeContextGet##Name(RtShadeContext *c, RtDouble *out) {                                         \
        if (!c || !out) return 0;                                                                                \
        ensure;                                                                                                  \
        *out = c->field;                                                                                         \
        return 0;                                                                                                \
    }                                                                                                            \
    RtStatus RiShadeContextSet##Name(RtShadeContext *c, RtDouble value) {                                        \
        if (c) {                                                                                                 \
            c->field = value;                                                                                    \
            after;                                                                                               \
        }                                                                                                        \
        return 0;                                                                                                \
    }

// Setting the world point also overwrites P with the same values, without applying the transform,
// and makes the texture group stale. The outer parentheses keep the comma expression together as
// one macro argument.
CTX3(Pw, Pw, ensurePoint(c), (copy3(c->P, value), c->texValid = 0))
CTX3(P, P, ensurePoint(c), c->texValid = 0)
CTX3(UnitI, unitI, ensureIncident(c), (void)0)
CTX3(Ng, Ng, (void)0, (void)0)
CTX3(N, N, ensurePoint(c), (void)0)
CTX3(Co, Co, (void)0, (void)0)
CTX3(I, I, (void)0, (void)0)
CTX3(dPds, dPds, ensureTexture(c), (void)0)
CTX3(dPdt, dPdt, ensureTexture(c), (void)0)
CTX3(dPdu, dPdu, ensureParametric(c), (void)0)
CTX3(dPdv, dPdv, ensureParametric(c), (void)0)
CTX1(Xo, Xo, (void)0, (void)0)
CTX1(Yo, Yo, (void)0, (void)0)
CTX1(ModI, modI, (void)0, (void)0)
CTX1(S, s, ensureTexture(c), (void)0)
CTX1(T, t, ensureTexture(c), (void)0)
CTX1(Ds, ds, ensureTexture(c), (void)0)
CTX1(Dt, dt, ensureTexture(c), (void)0)
CTX1(U, u, ensureParametric(c), (void)0)
CTX1(V, v, ensureParametric(c), (void)0)
CTX1(Du, du, ensureParametric(c), (void)0)
CTX1(Dv, dv, ensureParametric(c), (void)0)
#undef CTX3
#undef CTX1

RtStatus RiShadeContextGetAlpha(RtShadeContext *c, RtDouble *out) {
    // Without an alpha of its own, or without a context at all, the globals' value is returned. If
    // there are no globals either, out is left unchanged.
    if (!out) return 0;
    if (c && c->alphaValid) *out = c->alpha;
    else if (const RtShadingGlobals *g = current()) *out = g->alpha;
    return 0;
}

RtStatus RiShadeContextSetAlpha(RtShadeContext *c, RtDouble value) {
    if (c) c->alpha = value, c->alphaValid = 1;
    return 0;
}

// ---- Accessors of the current shading globals ------------------------------------------------

#define GLOB3REF(Name, field)                                                                                     \
    RtStatus RiShadeContextGet##Name(RtShadeContext *, RtDouble out[3]) {                                        \
        const RtShadingGlobals *g = current();                                                                   \
        if (g && g->field && out) copy3(out, g->field);                                                          \
        return 0;                                                                                                \
    }                                                                                                            \
    RtStatus RiShadeContextSet##Name(RtShadeContext *, const RtDouble value[3]) {                                \
        RtShadingGlobals *g = current();                                                                         \
        if (g && g->field && value) copy3(g->field, value);                                                      \
        return 0;                                                                                                \
    }
// For fields that are arrays inside the globals and so cannot be null; GLOB3REF is for pointer
// fields, which are tested before each use.
#define GLOB3(Name, field)                                                                                        \
    RtStatus RiShadeContextGet##Name(RtShadeContext *, RtDouble out[3]) {                                        \
        const RtShadingGlobals *g = current();                                                                   \
        if (g && out) copy3(out, g->field);                                                                      \
        return 0;                                                                                                \
    }                                                                                                            \
    RtStatus RiShadeContextSet##Name(RtShadeContext *, const RtDouble value[3]) {                                \
        RtShadingGlobals *g = current();                                                                         \
        if (g && value) copy3(g->field, value);                                                                  \
        return 0;                                                                                                \
    }
// Scalars are converted to T on reading and to the field's own type on writing. With no current
// globals a read leaves out unchanged and a write is dropped, and both still return 0.
#define GLOB(Name, field, T)                                                                                      \
    RtStatus RiShadeContextGet##Name(RtShadeContext *, T *out) {                                                 \
        const RtShadingGlobals *g = current();                                                                   \
        if (g && out) *out = (T)g->field;                                                                        \
        return 0;                                                                                                \
    }                                                                                                            \
    RtStatus RiShadeContextSet##Name(RtShadeContext *, T value) {                                                \
        if (RtShadingGlobals *g = current()) g->field = value;                                                   \
        return 0;                                                                                                \
    }

// The context argument of these accessors is ignored: they work on the calling thread's current
// globals, so a write through one context is seen through all others on that thread.
GLOB3REF(Ci, Ci)
GLOB3REF(Ti, Ti)
GLOB3(Cb, Cb)
GLOB3(To, To)
GLOB3(E, E)
GLOB(Xi, xi, RtDouble)
GLOB(Yi, yi, RtDouble)
GLOB(KGauss, kgauss, RtDouble)
GLOB(KMean, kmean, RtDouble)
GLOB(KAbs, kabs, RtDouble)
GLOB(KMin, kmin, RtDouble)
GLOB(KMax, kmax, RtDouble)
GLOB(Xp, xp, RtInt32)
GLOB(Yp, yp, RtInt32)
GLOB(Reverse, reverse, RtInt32)
GLOB(PhongPower, phong_power, RtInt32)
GLOB(SpecularPower, specular_power, RtInt32)
GLOB(Xf, xf, RtInt32)
GLOB(Yf, yf, RtInt32)
GLOB(FWidth, Fwidth, RtInt32)
GLOB(FHeight, Fheight, RtInt32)
#undef GLOB3REF
#undef GLOB3
#undef GLOB

// "Bo" and "Bi" are reference slots of the globals; their 32-bit value is
// the slot's low word.
RtStatus RiShadeContextGetBo(RtShadeContext *, RtInt32 *out) {
    // Narrowing drops the upper half of a 64-bit pointer, so a real address cannot be rebuilt from
    // the result.
    const RtShadingGlobals *g = current();
    if (g && out) *out = (RtInt32)(intptr_t)g->Bo;
    return 0;
}
RtStatus RiShadeContextSetBo(RtShadeContext *, RtInt32 value) {
    // The value is sign-extended to pointer width, so a negative number survives a set followed by
    // a get.
    if (RtShadingGlobals *g = current()) g->Bo = (void *)(intptr_t)value;
    return 0;
}
RtStatus RiShadeContextGetBi(RtShadeContext *, RtInt32 *out) {
    const RtShadingGlobals *g = current();
    if (g && out) *out = (RtInt32)(intptr_t)g->Bi;
    return 0;
}
RtStatus RiShadeContextSetBi(RtShadeContext *, RtInt32 value) {
    if (RtShadingGlobals *g = current()) g->Bi = (void *)(intptr_t)value;
    return 0;
}

// ---- Locating points ---------------------------------------------------------------------------

RtInt32 RiShadeContextPointInOffsetPolygon(RtShadeContext *c, RtGenericReference *ring) {
    if (!c || !ring) return 0;
    // Xo and Yo are compared directly with the corners' own offsets, so both must be relative to
    // the same origin. With no normal, Yo becomes the side axis and Xo the scan axis.
    const RtDouble point[3] = {c->Xo, c->Yo, 0};
    return locateInRing(c, ring, point, nullptr, [](const RtShadeContext *k, RtDouble p[3]) {
        p[0] = k->Xo, p[1] = k->Yo, p[2] = 0;
    });
}

RtInt32 RiShadeContextPointInWorldPolygon(RtShadeContext *c, RtGenericReference *ring) {
    if (!c || !ring || !ring->datum) return 0;
    const RtShadeContext *first = static_cast<RtShadeContext *>(ring->datum);
    RtDouble ng[3];
    copy3(ng, first->Ng);
    const RtInt32 d = dominantAxis(ng);
    // The two axes other than the dominant one, in ascending order: 1 and 2 for axis 0, 0 and 2
    // for axis 1, 0 and 1 for axis 2.
    const RtInt32 f1 = d == 0 ? 1 : 0, f2 = d == 2 ? 1 : 2;
    RtDouble min1 = 1e20, max1 = -1e20, min2 = 1e20, max2 = -1e20;
    RtShadeContext *corners[MAX_CORNERS];
    const size_t n = ringContexts(ring, corners, MAX_CORNERS);
    // Tested before the loop because ringContexts returns the full count even when it stored fewer
    // entries.
    if (n > MAX_CORNERS) return 0;
    for (size_t i = 0; i < n; ++i) {
        if (!corners[i]) return 0;
        min1 = std::fmin(min1, corners[i]->Pw[f1]), max1 = std::fmax(max1, corners[i]->Pw[f1]);
        min2 = std::fmin(min2, corners[i]->Pw[f2]), max2 = std::fmax(max2, corners[i]->Pw[f2]);
    }
    RtDouble point[3];
    // Xo and Yo act as fractions of the corners' bounding rectangle here, not as pixel offsets.
    // With corners from 2 to 6 along f1, an Xo of 0.25 gives 3.
    point[f1] = min1 + (max1 - min1) * c->Xo;
    point[f2] = min2 + (max2 - min2) * c->Yo;
    // On the plane through the first corner with normal Ng (the normal's
    // largest component is not 0 unless the normal is null).
    point[d] = first->Pw[d];
    // For ng = (1, 0, 2), a first corner at (0, 0, 5) and a point at x = 4, y = 0, the third
    // coordinate becomes 5 - 4 / 2 = 3.
    if (ng[d] != 0)
        point[d] = first->Pw[d] - (ng[f1] * (point[f1] - first->Pw[f1]) + ng[f2] * (point[f2] - first->Pw[f2])) / ng[d];
    return locateInRing(c, ring, point, ng, [](const RtShadeContext *k, RtDouble p[3]) { copy3(p, k->Pw); });
}

RtInt32 RiShadeContextPointInTexturePolygon(RtShadeContext *c, RtGenericReference *ring) {
    if (!c || !ring) return 0;
    RtShadeContext *corners[MAX_CORNERS];
    const size_t n = ringContexts(ring, corners, MAX_CORNERS);
    if (n == 0 || n > MAX_CORNERS) return 0;
    RtDouble mins = 1e20, maxs = -1e20, mint = 1e20, maxt = -1e20;
    for (size_t i = 0; i < n; ++i) {
        if (!corners[i]) return 0;
        // Derived for every corner up front because the reader passed to locateInRing takes s and
        // t straight from the fields. This can run the texture-space shader once for each corner.
        ensureTexture(corners[i]);
        mins = std::fmin(mins, corners[i]->s), maxs = std::fmax(maxs, corners[i]->s);
        mint = std::fmin(mint, corners[i]->t), maxt = std::fmax(maxt, corners[i]->t);
    }
    // As in the world version, Xo and Yo are fractions of the corners' range. If s runs from 0.5
    // to 1.5, an Xo of 0.5 gives s = 1.
    const RtDouble point[3] = {mins + (maxs - mins) * c->Xo, mint + (maxt - mint) * c->Yo, 0};
    return locateInRing(c, ring, point, nullptr, [](const RtShadeContext *k, RtDouble p[3]) {
        p[0] = k->s, p[1] = k->t, p[2] = 0;
    });
}

RtInt32 RiPolygonContainsPoint(const RtDouble point[3], RtPrim *prim, void *poly, const RtDouble normal[3],
                               void *corners[4], RtDouble edgeWeights[2], RtDouble lowerWeights[2],
                               RtDouble upperWeights[2]) {
    // Cleared before any test, so after a failure, or for an edge that was not found, the
    // corresponding corners read as null.
    if (corners) corners[0] = corners[1] = corners[2] = corners[3] = nullptr;
    if (!point || !normal) return 0;
    void *verts[MAX_CORNERS];
    const RtInt32 d = dominantAxis(normal);
    Bracket b;
    // A polygon without a usable ring returns here with the weight arrays untouched.
    if (!bracketOfPoint(shStateInPlace(), prim, poly, point, (d + 1) % 3, (d + 2) % 3, verts, &b)) return 0;
    if (corners) {
        if (b.haveLower) corners[0] = verts[b.lower[0]], corners[1] = verts[b.lower[1]];
        if (b.haveUpper) corners[2] = verts[b.upper[0]], corners[3] = verts[b.upper[1]];
    }
    // The weights are reported even when the point is outside. A missing edge has zero weights for
    // its two ends, and edgeWeights is then one half each, so callers should check the corners
    // before using them.
    if (edgeWeights) edgeWeights[0] = b.edgeW[0], edgeWeights[1] = b.edgeW[1];
    if (lowerWeights) lowerWeights[0] = b.lowerW[0], lowerWeights[1] = b.lowerW[1];
    if (upperWeights) upperWeights[0] = b.upperW[0], upperWeights[1] = b.upperW[1];
    return b.inside;
}

RtStatus RiPolygonFindBracketingEdges(const RtDouble point[3], RtPrim *prim, void *poly, RtInt32 scanAxis,
                                      RtInt32 sideAxis, void *corners[4]) {
    // Note the parameter order: the scan axis comes before the side axis here, and the call to
    // bracketOfPoint takes them the other way round.
    if (!point || scanAxis < 0 || scanAxis > 2 || sideAxis < 0 || sideAxis > 2) return 2;
    void *verts[MAX_CORNERS];
    Bracket b;
    if (!bracketOfPoint(shStateInPlace(), prim, poly, point, sideAxis, scanAxis, verts, &b)) return 2;
    // Success means an edge on each side of the point; the inside result is not consulted. On any
    // failure corners is left unchanged.
    if (!b.haveLower || !b.haveUpper) return 2;
    if (corners) {
        corners[0] = verts[b.lower[0]], corners[1] = verts[b.lower[1]];
        corners[2] = verts[b.upper[0]], corners[3] = verts[b.upper[1]];
    }
    return 0;
}

RtInt32 RiPolygonInterpolationWeights(const RtDouble point[3], RtPrim *prim, void *poly, const RtDouble normal[3],
                                      void *corners[4], RtDouble weights[4]) {
    // Passes on the calling thread's state; code that already holds the state can call the
    // function below directly.
    return shInterpolationWeightsIn(shStateInPlace(), point, prim, poly, normal, corners, weights);
}

} // extern "C"

RtInt32 shInterpolationWeightsIn(RtShadingState *s, const RtDouble point[3], RtPrim *prim, void *poly,
                                 const RtDouble normal[3], void *corners[4], RtDouble weights[4]) {
    // With missing arguments the outputs are still filled: null corners and equal weights of one
    // quarter.
    if (!poly || !point || !normal) {
        for (int i = 0; i < 4; ++i) {
            if (corners) corners[i] = nullptr;
            if (weights) weights[i] = 0.25;
        }
        return 0;
    }
    void *verts[MAX_CORNERS];
    const RtInt32 d = dominantAxis(normal);
    Bracket b;
    // Here the outputs are left untouched, unlike in the case above. This also covers a null
    // primitive, which bracketOfPoint refuses.
    if (!bracketOfPoint(s, prim, poly, point, (d + 1) % 3, (d + 2) % 3, verts, &b)) return 0;
    size_t idx[4];
    RtDouble w[4];
    // Missing edges are filled in with corner 0, so the four corners are real entries of the ring
    // and the weights add up to 1, even for a point outside.
    interpolationOf(b, idx, w);
    for (int i = 0; i < 4; ++i) {
        if (corners) corners[i] = verts[idx[i]];
        if (weights) weights[i] = w[i];
    }
    // The weights are written either way, so callers that need a point within the polygon must
    // check this result.
    return b.inside;
}
