// builtin.cpp - the geometry module's own property declarations (primitive,
// polygon, edge base set and vertex properties) and the callbacks that
// reset, compute, answer and release their values.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "rigeom/geomint.h"
#include "rigeom/polyint.h"

namespace {

// A negative offset means that the primitive's contents do not store the property. The helpers
// below test for it, which lets one callback serve primitives with different layouts.
RtInt32 off(RtPrim *p, RtPropertyId id) { return geomOffset(p->contents, RI_PROP_KIND(id), RI_PROP_INDEX(id)); }

// Null can mean that the property is not stored, that the primitive has no block, or that the
// stored pointer is null; callers treat the three alike.
void *primPtr(RtPrim *p, RtPropertyId id) {
    const RtInt32 o = off(p, id);
    return o >= 0 && p->block ? geomLoadPtr(p->block, o) : nullptr;
}
// Does nothing when the property is not stored, so the reset and release callbacks can call it
// without testing first.
void setPrimPtr(RtPrim *p, RtPropertyId id, const void *v) {
    const RtInt32 o = off(p, id);
    if (o >= 0 && p->block) geomStorePtr(p->block, o, v);
}
void setPrimNat(RtPrim *p, RtPropertyId id, RtNat32 v) {
    const RtInt32 o = off(p, id);
    if (o >= 0 && p->block) std::memcpy((char *)p->block + o, &v, sizeof v);
}
// n counts doubles, not bytes.
void setDoubles(void *block, RtInt32 o, const double *v, int n) {
    if (o >= 0 && block) std::memcpy((char *)block + o, v, sizeof(double) * n);
}

// Answers the address of a scratch pointer holding v.
RtStatus answerPtr(void *v, RtData *out) {
    // The answer points into the module state, so the next answerPtr overwrites it. A caller that
    // needs the value longer must copy it before asking for another property.
    GeomState *s = geomState();
    s->scratchPtr = v;
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    out->u.ptr = &s->scratchPtr;
    return 0;
}
RtStatus answerNat(RtNat32 v, RtData *out) {
    // The count goes through a scratch word of the module state, so it too lasts only until the
    // next answerNat.
    GeomState *s = geomState();
    s->scratchWord = v;
    *out = RtData{};
    out->type = 13; // "RtNat32 *"
    out->u.ptr = &s->scratchWord;
    return 0;
}
// The values are copied, so callers may pass local arrays. The scratch array must hold the largest
// n; in this file that is 6, for the bounds.
RtStatus answerDoubles(const double *v, int n, RtData *out) {
    GeomState *s = geomState();
    std::memcpy(s->scratch, v, sizeof(double) * n);
    *out = RtData{};
    out->type = 14; // "RtFloat *"
    out->u.ptr = s->scratch;
    return 0;
}

// Counts a circular list entered at first and linked through `nextOff`
// (one element when there is no link).
RtNat32 countList(void *first, RtInt32 nextOff) {
    if (!first) return 0;
    if (nextOff < 0) return 1;
    RtNat32 n = 0;
    // The walk ends on a null link as well as on the return to the first element, so an open list
    // is counted too. A circular list A, B, C gives 3.
    for (void *e = first; e;) {
        ++n;
        e = geomLoadPtr(e, nextOff);
        if (e == first) break;
    }
    return n;
}
// A reference ring is entered at its last element, whose next is the first. Stepping before
// counting visits each reference once and gives 1 for an element linked to itself.
RtNat32 countRing(void *ringLast) {
    auto *last = (RtGeomReference *)ringLast;
    if (!last) return 0;
    RtNat32 n = 0;
    RtGeomReference *r = last;
    do {
        r = r->next;
        ++n;
    } while (r && r != last);
    return n;
}

// Destroys every entity of a list entered by a primitive property.
RtStatus destroyList(RtPrim *p, RtPropertyId head, RtPropertyId next) {
    void *first = primPtr(p, head);
    const RtNat32 kind = RI_PROP_KIND(next);
    const RtInt32 no = off(p, next);
    RtStatus st = 0;
    for (void *e = first; e;) {
        // The next link lies inside the entity, so it must be read before the entity is destroyed.
        // Without a stored link the first entity is the sole one handled.
        void *n = no >= 0 ? geomLoadPtr(e, no) : nullptr;
        // A failure does not stop the walk. The statuses are ORed together, so a nonzero result
        // says that something failed but need not be a single error code.
        st |= RiGeomEntityDestroy(p, kind, e);
        // This compares addresses and does not read the first entity, which is already gone by
        // now.
        if (n == first) break;
        e = n;
    }
    // With the head cleared, a second release finds an empty list.
    setPrimPtr(p, head, nullptr);
    return st;
}

// ---- primitive properties ----
RtStatus contentsGet(RtPrim *p, RtData *out) {
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    // This is the address of the field in the primitive itself, not of a scratch copy, so later
    // changes to the contents show through it. flagsGet answers in the same way.
    out->u.ptr = &p->contents;
    return 0;
}
RtStatus flagsGet(RtPrim *p, RtData *out) {
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    out->u.ptr = &p->flags;
    return 0;
}
// The creator leaves the new primitive's type in currentType before the reset runs. It is used up
// here, so that the next primitive does not inherit it.
RtStatus flagsReset(RtPrim *p) {
    GeomState *s = geomState();
    p->flags = s->currentType;
    s->currentType = 0;
    return 0;
}
// The "id" of a primitive is its own address; parentReset likewise makes a new primitive its own
// parent.
RtStatus selfReset(RtPrim *p) { return setPrimPtr(p, RI_PROP_ID, p), 0; }
RtStatus selfGet(RtPrim *p, RtData *out) { return answerPtr(p, out); }
RtStatus parentReset(RtPrim *p) { return setPrimPtr(p, RI_PROP_PARENT, p), 0; }
// The answer is the address of a null pointer, not a null address, so a reader can still
// dereference it once.
RtStatus nullGet(RtPrim *, RtData *out) { return answerPtr(nullptr, out); }
RtStatus polysRelease(RtPrim *p) { return destroyList(p, RI_PROP_POLYS, RI_POLY_NEXT); }
RtStatus vertsRelease(RtPrim *p) { return destroyList(p, RI_PROP_VERTS, RI_VERT_NEXT); }
// The flag is cleared with the list, so that it does not announce edges that have been destroyed.
RtStatus edgesRelease(RtPrim *p) {
    RtStatus st = destroyList(p, RI_PROP_EDGES, RI_EDGE_NEXT);
    p->flags &= ~RI_PRIM_HAS_EDGES;
    return st;
}
// These counters walk the list on each call. The get callbacks count afresh, while the reset
// callbacks store the count of that moment, which later changes to the list do not update by
// themselves.
RtNat32 npolys(RtPrim *p) { return countList(primPtr(p, RI_PROP_POLYS), off(p, RI_POLY_NEXT)); }
RtNat32 nverts(RtPrim *p) { return countList(primPtr(p, RI_PROP_VERTS), off(p, RI_VERT_NEXT)); }
RtNat32 nedges(RtPrim *p) { return countList(primPtr(p, RI_PROP_EDGES), off(p, RI_EDGE_NEXT)); }
RtNat32 nprefs(RtPrim *p) { return countRing(primPtr(p, RI_PROP_PREFS)); }
RtStatus npolysReset(RtPrim *p) { return setPrimNat(p, RI_PROP_NPOLYS, npolys(p)), 0; }
RtStatus npolysGet(RtPrim *p, RtData *out) { return answerNat(npolys(p), out); }
RtStatus nvertsReset(RtPrim *p) { return setPrimNat(p, RI_PROP_NVERTS, nverts(p)), 0; }
RtStatus nvertsGet(RtPrim *p, RtData *out) { return answerNat(nverts(p), out); }
RtStatus nedgesReset(RtPrim *p) { return setPrimNat(p, RI_PROP_NEDGES, nedges(p)), 0; }
RtStatus nedgesGet(RtPrim *p, RtData *out) { return answerNat(nedges(p), out); }
RtStatus nprefsReset(RtPrim *p) { return setPrimNat(p, RI_PROP_NPREFS, nprefs(p)), 0; }
RtStatus nprefsGet(RtPrim *p, RtData *out) { return answerNat(nprefs(p), out); }
// Hands over the ring of references and makes no call to destroy the primitives they refer to,
// unlike retainedRelease.
RtStatus prefsRelease(RtPrim *p) {
    geomRefRingDestroy((RtGeomReference *)primPtr(p, RI_PROP_PREFS));
    setPrimPtr(p, RI_PROP_PREFS, nullptr);
    return 0;
}
RtStatus retainedRelease(RtPrim *p) {
    if (!(p->flags & RI_PRIM_RETAINED)) return 0;
    // The flag and the property are cleared before any product is destroyed, so a release reached
    // again from those calls finds nothing left to do.
    p->flags &= ~RI_PRIM_RETAINED;
    auto *last = (RtGeomReference *)primPtr(p, RI_PROP_RETAINED);
    setPrimPtr(p, RI_PROP_RETAINED, nullptr);
    RtStatus st = 0;
    if (last) {
        RtGeomReference *r = last;
        // Only the expansion's own products go with the list: a retained
        // group lists its members too, and those stay their owner's.
        constexpr RtNat32 PRODUCT = 0x2000000u | 0x4000000u | 0x8000000u;
        do {
            r = r->next;
            RtPrim *q = (RtPrim *)r->entity;
            // The bits are tested on the member, not on p, because one ring may mix products with
            // primitives owned elsewhere.
            if (q && (q->flags & PRODUCT)) st |= RiPrimitiveDestroy(q);
        } while (r != last);
        // The ring is freed after the walk, which still needs its next links.
        geomRefRingDestroy(last);
    }
    return st;
}
// Without the ownership flag the ring belongs to someone else, and the pointer is left alone.
RtStatus ancestorsRelease(RtPrim *p) {
    if (!(p->flags & RI_PRIM_OWNS_ANCESTORS)) return 0;
    geomRefRingDestroy((RtGeomReference *)primPtr(p, RI_PROP_ANCESTORS));
    setPrimPtr(p, RI_PROP_ANCESTORS, nullptr);
    p->flags &= ~RI_PRIM_OWNS_ANCESTORS;
    return 0;
}
RtStatus lineWidthReset(RtPrim *p) { return setPrimNat(p, RI_PROP_LINE_WIDTH, 1), 0; }
RtStatus lineWidthGet(RtPrim *, RtData *out) { return answerNat(1, out); }
RtStatus tagReset(RtPrim *p) {
    GeomState *s = geomState();
    // During an expansion or a contents change the tag is 0 and the counter does not advance.
    setPrimNat(p, RI_PROP_TAG, (s->expanding || s->settingContents) ? 0 : ++s->tagCounter);
    return 0;
}
// A copy is another primitive with a tag of its own, except while an
// expansion or a contents change runs (then it stands for its source).
RtStatus tagCopy(RtPrim *src, RtPrim *dst) {
    GeomState *s = geomState();
    RtNat32 tag = 0;
    const RtInt32 o = off(src, RI_PROP_TAG);
    // The tag is read through the source's layout and written through the copy's, since the two
    // may store it at different offsets.
    if (o >= 0 && src->block) std::memcpy(&tag, (const char *)src->block + o, sizeof tag);
    // If the increment wraps to 0, a second one moves on to 1, so an ordinary copy does not get
    // the 0 that tagReset gives during an expansion.
    if (!(s->expanding || s->settingContents) && ++s->tagCounter == 0) ++s->tagCounter;
    setPrimNat(dst, RI_PROP_TAG, (s->expanding || s->settingContents) ? tag : s->tagCounter);
    return 0;
}

// The view module's functions (by callback id) that widen polyline bounds.
// Each pointer has the type of the view function its id answers.
typedef decltype(&RiViewEvaluate) ViewEvaluateFunc;
typedef decltype(&RiViewParamGet) ViewParamGetFunc;
typedef decltype(&RiViewProjectWorldToScreen) ViewProjectFunc;
// Both projection directions are called through one pointer type. Should one signature change,
// this stops the build instead of letting a wrong cast through.
static_assert(std::is_same_v<ViewProjectFunc, decltype(&RiViewProjectScreenToWorld)>);
constexpr RtControlId CB_VIEW_EVALUATE = 0x90400u, CB_VIEW_PARAM_GET = 0x90401u;
constexpr RtControlId CB_VIEW_SCREEN_TO_WORLD = 0x9040Eu, CB_VIEW_WORLD_TO_SCREEN = 0x90411u;
constexpr RtNat32 VIEW_PARAM_RESOLUTION = 12;

// Grows a polyline's box by the screen size of half its line width under
// the current view: each corner is projected, moved away from the screen
// centre by the half width, projected back, and the distance it moved
// grows the box about that corner on all three axes. Nothing is widened
// without the view module or a usable resolution.
void widenByLineWidth(RtPrim *p, double b[6]) {
    // The functions are found at run time by id, and the view module's declarations are used here
    // for their types alone. The box stays as it was when one of the four is not registered.
    auto evaluate = (ViewEvaluateFunc)RiCallBackGet(CB_VIEW_EVALUATE);
    auto param = (ViewParamGetFunc)RiCallBackGet(CB_VIEW_PARAM_GET);
    auto toScreen = (ViewProjectFunc)RiCallBackGet(CB_VIEW_WORLD_TO_SCREEN);
    auto toWorld = (ViewProjectFunc)RiCallBackGet(CB_VIEW_SCREEN_TO_WORLD);
    if (!evaluate || !param || !toScreen || !toWorld) return;
    // The width is 1 when the property is not stored, the same value that lineWidthGet answers.
    RtNat32 width = 1;
    const RtInt32 lo = off(p, RI_PROP_LINE_WIDTH);
    if (lo >= 0 && p->block) std::memcpy(&width, (char *)p->block + lo, sizeof width);
    if (RI_STATUS_FAILED(evaluate(nullptr))) return;
    RtData res{};
    if (param(VIEW_PARAM_RESOLUTION, &res) != 0 || !res.u.ptr) return;
    RtNat32 pixels[2];
    std::memcpy(pixels, res.u.ptr, sizeof pixels);
    if (!pixels[0] || !pixels[1]) return;
    const double half = width / 2.0;
    // The factor is one over the square root of two, so equal steps on both axes make a diagonal
    // as long as the half width. With width 4 at 1000 by 500 pixels, half is 2, dx about 0.00141
    // and dy about 0.00283; that is 1.41 pixels on each axis and 2 along the diagonal.
    const double dx = 0.7071067811865476 / pixels[0] * half, dy = 0.7071067811865476 / pixels[1] * half;
    // The corners come from a copy because b grows inside the loop; reading b instead would widen
    // corners that had already been widened.
    const double box[6] = {b[0], b[1], b[2], b[3], b[4], b[5]};
    for (int c = 0; c < 8; ++c) {
        // The bits of c choose the minimum or maximum on each axis: c = 5 is binary 101 and gives
        // maximum x, minimum y, maximum z.
        const double corner[4] = {box[c & 1], box[2 + (c >> 1 & 1)], box[4 + (c >> 2 & 1)], 1};
        double screen[4] = {0, 0, 0, 1};
        toScreen(corner, screen);
        // A corner whose fourth coordinate is nearly 0 cannot be divided and is skipped. Written
        // as a negated test, the condition also skips NaN.
        if (!(std::fabs(screen[3]) > 0.00001)) continue;
        for (int k = 0; k < 3; ++k) screen[k] /= screen[3];
        screen[3] = 1;
        // Screen coordinates run about a centre of 0.5. A corner exactly on the centre moves in
        // the positive direction, so it moves too.
        screen[0] += screen[0] >= 0.5 ? dx : -dx;
        screen[1] += screen[1] >= 0.5 ? dy : -dy;
        double world[4] = {corner[0], corner[1], corner[2], 1};
        toWorld(screen, world);
        const double ex = world[0] - corner[0], ey = world[1] - corner[1], ez = world[2] - corner[2];
        const double d = std::sqrt(ex * ex + ey * ey + ez * ez);
        for (int a = 0; a < 3; ++a) {
            // The distance is not negative, so the box can grow but not shrink. If d is NaN, fmin
            // and fmax return the other operand and the old bound stays.
            b[2 * a] = std::fmin(b[2 * a], corner[a] - d);
            b[2 * a + 1] = std::fmax(b[2 * a + 1], corner[a] + d);
        }
    }
}

// Bounds: members' union for groups and instances, else the vertex extent.
RtStatus computeBounds(RtPrim *p, double b[6]) {
    // Zeros are the answer when no member or vertex contributes.
    for (int i = 0; i < 6; ++i) b[i] = 0;
    const RtNat32 type = p->flags & RI_PRIM_TYPE_MASK;
    if (type == RI_PRIM_GROUP || type == RI_PRIM_INSTANCE) {
        auto *last = (RtGeomReference *)primPtr(p, RI_PROP_PREFS);
        // An empty group or instance is an error, whereas a primitive without vertices succeeds
        // with a zero box.
        if (!last) return RI_ERR_BAD_ARG;
        bool first = true;
        RtGeomReference *r = last;
        do {
            r = r->next;
            RtData d{};
            // A member that cannot give its bounds is left out rather than failing the union.
            // Nested groups come back through boundsGet into this function.
            if (r->entity && RiPrimitiveGetProperty((RtPrim *)r->entity, RI_PROP_BOUNDS, &d) == 0 && d.u.ptr) {
                double m[6];
                // Copied at once, because the answer may lie in the shared scratch array, which
                // the next member's query overwrites.
                std::memcpy(m, d.u.ptr, sizeof m);
                for (int a = 0; a < 3; ++a) {
                    // The first box replaces the zeros instead of being merged with them;
                    // otherwise a lone member spanning 5 to 7 would give 0 to 7.
                    b[2 * a] = first ? m[2 * a] : std::fmin(b[2 * a], m[2 * a]);
                    b[2 * a + 1] = first ? m[2 * a + 1] : std::fmax(b[2 * a + 1], m[2 * a + 1]);
                }
                first = false;
            }
        } while (r != last);
        return 0;
    }
    void *firstV = primPtr(p, RI_PROP_VERTS);
    const RtInt32 wo = off(p, RI_VERT_WORLD), no = off(p, RI_VERT_NEXT);
    // Without stored world positions there is nothing to measure, and the zero box counts as
    // success.
    if (wo < 0) return 0;
    bool first = true;
    for (void *v = firstV; v;) {
        double w[3];
        std::memcpy(w, (char *)v + wo, sizeof w);
        for (int a = 0; a < 3; ++a) {
            b[2 * a] = first ? w[a] : std::fmin(b[2 * a], w[a]);
            b[2 * a + 1] = first ? w[a] : std::fmax(b[2 * a + 1], w[a]);
        }
        first = false;
        // With no next link in the layout, the first vertex is the whole list.
        if (no < 0) break;
        v = geomLoadPtr(v, no);
        if (v == firstV) break;
    }
    // Widening needs a box built from at least one vertex; the zero box of an empty polyline is
    // left alone.
    if (!first && (type == RI_PRIM_POLYLINE || type == RI_PRIM_POLYLINESET)) widenByLineWidth(p, b);
    return 0;
}
RtStatus boundsReset(RtPrim *p) {
    double b[6];
    RtStatus st = computeBounds(p, b);
    // The box is stored whatever the status, so after an error the property holds zeros. boundsGet
    // answers in the same way, and its caller must look at the status.
    setDoubles(p->block, off(p, RI_PROP_BOUNDS), b, 6);
    return st;
}
RtStatus boundsGet(RtPrim *p, RtData *out) {
    double b[6];
    RtStatus st = computeBounds(p, b);
    answerDoubles(b, 6, out);
    return st;
}

// ---- polygon properties ----
// Calls f(world position) for each vertex of a polygon's outline in order.
template <class F> bool eachOutlineVertex(RtPrim *p, void *poly, F f) {
    // False means that there was no outline to walk. True does not promise a call of f, since
    // references without an entity are skipped; computeArea therefore keeps its own count.
    const RtInt32 ro = off(p, RI_POLY_VREFS), wo = off(p, RI_VERT_WORLD);
    if (ro < 0 || wo < 0) return false;
    auto *last = (RtGeomReference *)geomLoadPtr(poly, ro);
    if (!last) return false;
    RtGeomReference *r = last;
    do {
        // The ring pointer is the last reference, so stepping first begins with the outline's
        // first vertex and keeps the order that the signed area depends on.
        r = r->next;
        if (!r) break;
        if (r->entity) {
            double w[3];
            std::memcpy(w, (char *)r->entity + wo, sizeof w);
            f(w, r->entity);
        }
    } while (r != last);
    return true;
}

// The polygon's plane: stored, addressed by "planeptr", or computed.
void polygonPlane(RtPrim *p, void *poly, double plane[4]) {
    // A stored plane wins over one reached by pointer, and computing is the last resort. A null
    // plane pointer also falls through to the computation.
    const RtInt32 po = off(p, RI_POLY_PLANE);
    if (po >= 0) {
        std::memcpy(plane, (char *)poly + po, sizeof(double) * 4);
        return;
    }
    const RtInt32 pp = off(p, RI_POLY_PLANEPTR);
    if (pp >= 0)
        if (void *a = geomLoadPtr(poly, pp)) {
            std::memcpy(plane, a, sizeof(double) * 4);
            return;
        }
    for (int i = 0; i < 4; ++i) plane[i] = 0; // a degenerate outline keeps zeros
    RiPolygonComputePlane(p, poly, plane);
}

// Sums the cross products of successive vertices and takes half the sum along the plane normal.
// For the unit square (0,0), (1,0), (1,1), (0,1) with normal (0,0,1) the products add up to 2 in
// z, so the area is 1; the opposite order with the same normal gives -1.
double computeArea(RtPrim *p, void *poly) {
    double plane[4];
    polygonPlane(p, poly, plane);
    double sum[3] = {0, 0, 0}, prev[3] = {0, 0, 0}, first[3] = {0, 0, 0};
    int count = 0;
    auto cross = [&](const double *a, const double *b) {
        sum[0] += a[1] * b[2] - a[2] * b[1];
        sum[1] += a[2] * b[0] - a[0] * b[2];
        sum[2] += a[0] * b[1] - a[1] * b[0];
    };
    eachOutlineVertex(p, poly, [&](const double *w, void *) {
        if (count == 0) std::memcpy(first, w, sizeof first);
        else cross(prev, w);
        std::memcpy(prev, w, sizeof prev);
        ++count;
    });
    if (count == 0) return 0;
    // The callback joins each vertex to the one before it, so the edge from the last vertex back
    // to the first is added here.
    cross(prev, first);
    return 0.5 * (sum[0] * plane[0] + sum[1] * plane[1] + sum[2] * plane[2]);
}

// Gives twice the largest angle between a vertex normal and the plane normal, ignoring which side
// the normal points to. The largest angle has the smallest cosine: a normal 60 degrees off gives
// 0.5, and the result is about 2.094 radians.
double computeAngle(RtPrim *p, void *poly) {
    const RtInt32 no = off(p, RI_VERT_NORMAL);
    if (no < 0) return 0;
    double plane[4];
    polygonPlane(p, poly, plane);
    // Starting at 1 also caps a product that rounding has pushed just above 1, for which acos
    // would give NaN.
    double smallest = 1;
    if (!eachOutlineVertex(p, poly, [&](const double *, void *v) {
            double n[3];
            std::memcpy(n, (char *)v + no, sizeof n);
            smallest = std::fmin(smallest, std::fabs(n[0] * plane[0] + n[1] * plane[1] + n[2] * plane[2]));
        }))
        return 0;
    return 2 * std::acos(smallest);
}

RtStatus polyPrimReset(RtPrim *p, void *poly) {
    const RtInt32 o = off(p, RI_POLY_PRIM);
    if (o >= 0) geomStorePtr(poly, o, p);
    return 0;
}
RtStatus polyPrimGet(RtPrim *p, void *, RtData *out) { return answerPtr(p, out); }
// Gives up a ring of references stored in the polygon and clears the pointer; the vertices
// themselves are not destroyed here.
RtStatus polyRingRelease(RtPrim *p, void *poly, RtPropertyId id) {
    const RtInt32 o = off(p, id);
    if (o < 0) return 0;
    geomRefRingDestroy((RtGeomReference *)geomLoadPtr(poly, o));
    geomStorePtr(poly, o, nullptr);
    return 0;
}
RtStatus vrefsRelease(RtPrim *p, void *poly) {
    // A clip outline that is the outline itself goes with it, once ("vrefs"
    // is released first, so the clip release could no longer tell).
    const RtInt32 o = off(p, RI_POLY_VREFS), co = off(p, RI_POLY_VREFSCLIP);
    if (o >= 0 && co >= 0 && geomLoadPtr(poly, co) == geomLoadPtr(poly, o)) geomStorePtr(poly, co, nullptr);
    return polyRingRelease(p, poly, RI_POLY_VREFS);
}
RtStatus vrefsclipRelease(RtPrim *p, void *poly) {
    const RtInt32 o = off(p, RI_POLY_VREFSCLIP), vo = off(p, RI_POLY_VREFS), no = off(p, RI_VERT_NEXT);
    if (o < 0) return 0;
    auto *last = (RtGeomReference *)geomLoadPtr(poly, o);
    if (!last) return 0;
    // A shared ring is only forgotten here, because the release of "vrefs" destroys it; freeing it
    // in both places would free it twice.
    if (vo >= 0 && geomLoadPtr(poly, vo) == last) { // the outline itself: not owned here
        geomStorePtr(poly, o, nullptr);
        return 0;
    }
    RtStatus st = 0;
    // Without a next link in the vertex layout, listed and unlisted vertices cannot be told apart,
    // so none is destroyed.
    if (no >= 0) {
        RtGeomReference *r = last;
        do {
            r = r->next;
            // A null next link is taken to mark a vertex that is not on the primitive's vertex
            // list, so nothing else would release it. Linked vertices are left to vertsRelease.
            if (r->entity && !geomLoadPtr(r->entity, no)) st |= RiGeomEntityDestroy(p, RI_KIND_VERTEX, r->entity);
        } while (r != last);
    }
    geomRefRingDestroy(last);
    geomStorePtr(poly, o, nullptr);
    return st;
}
// A new polygon is linked to itself both ways, a ring of one, which countList counts as 1.
RtStatus polySelfReset(RtPrim *p, void *poly, RtPropertyId id) {
    const RtInt32 o = off(p, id);
    if (o >= 0) geomStorePtr(poly, o, poly);
    return 0;
}
RtStatus polyNextReset(RtPrim *p, void *poly) { return polySelfReset(p, poly, RI_POLY_NEXT); }
RtStatus polyPrevReset(RtPrim *p, void *poly) { return polySelfReset(p, poly, RI_POLY_PREV); }
// A polygon whose links are not stored answers itself as its neighbour, in line with
// polySelfReset.
RtStatus polySelfGet(RtPrim *, void *poly, RtData *out) { return answerPtr(poly, out); }
RtStatus polyNullGet(RtPrim *, void *, RtData *out) { return answerPtr(nullptr, out); }
RtNat32 polyNverts(RtPrim *p, void *poly) {
    const RtInt32 o = off(p, RI_POLY_VREFS);
    return o >= 0 ? countRing(geomLoadPtr(poly, o)) : 0;
}
RtStatus polyNvertsReset(RtPrim *p, void *poly) {
    const RtInt32 o = off(p, RI_POLY_NVERTS);
    RtNat32 n = polyNverts(p, poly);
    if (o >= 0) std::memcpy((char *)poly + o, &n, sizeof n);
    return 0;
}
RtStatus polyNvertsGet(RtPrim *p, void *poly, RtData *out) { return answerNat(polyNverts(p, poly), out); }
RtStatus areaReset(RtPrim *p, void *poly) {
    double a = computeArea(p, poly);
    setDoubles(poly, off(p, RI_POLY_AREA), &a, 1);
    return 0;
}
RtStatus areaGet(RtPrim *p, void *poly, RtData *out) {
    double a = computeArea(p, poly);
    return answerDoubles(&a, 1, out);
}
// The area is signed by the outline's turn; its square root is taken of the
// magnitude so that a clockwise outline gives a number, not NaN.
RtStatus sqrtAreaReset(RtPrim *p, void *poly) {
    const RtInt32 ao = off(p, RI_POLY_AREA);
    double a = 0;
    // The stored area is reused when the layout has one, so it must already be filled in when this
    // runs; otherwise the area is computed here.
    if (ao >= 0) std::memcpy(&a, (char *)poly + ao, sizeof a);
    else a = computeArea(p, poly);
    a = std::sqrt(std::fabs(a));
    setDoubles(poly, off(p, RI_POLY_SQRTAREA), &a, 1);
    return 0;
}
RtStatus sqrtAreaGet(RtPrim *p, void *poly, RtData *out) {
    double a = std::sqrt(std::fabs(computeArea(p, poly)));
    return answerDoubles(&a, 1, out);
}
RtStatus angleReset(RtPrim *p, void *poly) {
    double a = computeAngle(p, poly);
    setDoubles(poly, off(p, RI_POLY_ANGLE), &a, 1);
    return 0;
}
RtStatus angleGet(RtPrim *p, void *poly, RtData *out) {
    double a = computeAngle(p, poly);
    return answerDoubles(&a, 1, out);
}

// ---- vertex properties ----
RtStatus covertReset(RtPrim *p, void *v) {
    const RtInt32 o = off(p, RI_VERT_COVERT);
    // A new vertex refers to itself, so the pointer is not null.
    if (o >= 0) geomStorePtr(v, o, v);
    return 0;
}
const double UP[3] = {0, 0, 1};
// Four zeros cover the longer of the two properties that use them, "screen" with 4 values;
// "colour" uses the first 3.
const double ZEROS[4] = {0, 0, 0, 0};
RtStatus normalReset(RtPrim *p, void *v) { return setDoubles(v, off(p, RI_VERT_NORMAL), UP, 3), 0; }
RtStatus normalGet(RtPrim *, void *, RtData *out) { return answerDoubles(UP, 3, out); }
RtStatus zerosGet(RtPrim *, void *, RtData *out) { return answerDoubles(ZEROS, 4, out); }

// Interpolation of "parametricderivs" when "parametricchange" is stored: the
// two derivative vectors (by u, by v) are the weighted sums; their lengths
// go to "parametricchange" (u, then v) and each vector at least 1e-10 long
// is scaled to unit length.
RtStatus paramDerivsInterpolate(RtContents *c, RtNat32 n, void *const *v, const double *w, void *t) {
    const RtInt32 od = geomOffset(c, RI_KIND_VERTEX, RI_PROP_INDEX(RI_VERT_PARAMDERIVS));
    const RtInt32 oc = geomOffset(c, RI_KIND_VERTEX, RI_PROP_INDEX(RI_VERT_PARAMCHANGE));
    // With no vertices, null arrays are accepted and the sums stay zero. A layout without the
    // derivatives is no error either.
    if (od < 0 || !t || (n && (!v || !w))) return 0;
    // The sums are built in a local array and written after all the sources have been read, so t
    // may be one of the blocks in v.
    double sum[6] = {0, 0, 0, 0, 0, 0};
    for (RtNat32 j = 0; j < n; ++j) {
        double d[6];
        std::memcpy(d, (const char *)v[j] + od, sizeof d);
        for (int k = 0; k < 6; ++k) sum[k] += w[j] * d[k];
    }
    double change[2];
    for (int i = 0; i < 2; ++i) {
        double *x = sum + 3 * i;
        const double len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        change[i] = len;
        // A shorter vector keeps its raw sum, which avoids dividing by zero or near zero. A sum of
        // (3,4,0) stores the change 5 and the vector (0.6,0.8,0).
        if (len >= 1e-10)
            for (int k = 0; k < 3; ++k) x[k] /= len;
    }
    std::memcpy((char *)t + od, sum, sizeof sum);
    if (oc >= 0) std::memcpy((char *)t + oc, change, sizeof change);
    return 0;
}

// One row of the property tables below; declareAll turns it into a declaration and copies the
// callbacks across. A null callback is copied as null.
struct Decl {
    RtPropertyId id;
    const char *name;
    RtType type;
    RtNat32 count;
    bool mandatory;
    RtFunc reset, get, release;
    // Holds either a small code or the address of an interpolation function, as the row for
    // "parametricderivs" does, so whoever reads it must tell the two apart.
    uintptr_t interpolation;
};

// The cast removes the signature, so the compiler cannot check a row. Primitive callbacks take the
// primitive first, and polygon and vertex callbacks take the entity as a second argument.
#define F(f) ((RtFunc)(f))

RtStatus declareAll(RtNat32 kind, const Decl *table, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Decl &d = table[i];
        char name[96];
        // The name carries the expected id, so "world" becomes "rigeom:world:1025".
        std::snprintf(name, sizeof name, "rigeom:%s:%u", d.name, (unsigned)d.id);
        // The mark is set directly before the declaration it is meant for, so nothing that
        // declares a property may come between them.
        if (d.mandatory) geomSetMandatoryMark();
        RtPropertyId id = kind == RI_KIND_PRIMITIVE  ? RiPrimitiveDeclareProperty(name, d.type, d.count)
                          : kind == RI_KIND_POLYGON ? RiPolygonDeclareProperty(name, d.type, d.count)
                          : kind == RI_KIND_EDGE    ? RiEdgeDeclareProperty(name, d.type, d.count)
                                                    : RiVertexDeclareProperty(name, d.type, d.count);
        // The RI_PROP, RI_POLY and RI_VERT constants used above rely on fixed ids, so a different
        // id ends the table at once. Rows declared before it stay declared.
        if (id != d.id) return RI_ERR_NO_MEMORY;
        RtPropertyDeclaration *r = geomDecl(kind, RI_PROP_INDEX(id));
        r->initialise = d.reset;
        r->defaultValue = d.get;
        r->release = d.release;
        r->interpolation = d.interpolation;
        // Called after the callbacks are filled in, so the change is announced with the record
        // complete.
        geomDeclChanged();
    }
    return 0;
}

const RtType FLT = RI_TYPE_FLOAT, PTR = RI_TYPE_GENERICPTR, NAT = RI_TYPE_NAT32, BITS = RI_TYPE_BITFIELD;

} // namespace

// Declares the four tables in the order primitive, polygon, edge, vertex and stops at the first
// failure, whose status it returns.
RtStatus geomBuiltinDeclare(GeomState *) {
    // "contents" and "flags" have a count of 0 because their callbacks use fields of RtPrim
    // itself, not space in the property block.
    static const Decl prims[] = {
        {267, "bounds", FLT, 6, false, F(boundsReset), F(boundsGet), nullptr, 0},
        {268, "edges", PTR, 1, false, nullptr, F(nullGet), F(edgesRelease), 0},
        {257, "contents", PTR, 0, true, nullptr, F(contentsGet), nullptr, 0},
        {258, "flags", BITS, 0, true, F(flagsReset), F(flagsGet), nullptr, 0},
        {260, "id", PTR, 1, false, F(selfReset), F(selfGet), nullptr, 0},
        {261, "next", PTR, 1, true, nullptr, nullptr, nullptr, 0},
        {265, "npolys", NAT, 1, false, F(npolysReset), F(npolysGet), nullptr, 0},
        {270, "nedges", NAT, 1, false, F(nedgesReset), F(nedgesGet), nullptr, 0},
        {269, "nverts", NAT, 1, false, F(nvertsReset), F(nvertsGet), nullptr, 0},
        {262, "polys", PTR, 1, false, nullptr, F(nullGet), F(polysRelease), 0},
        {266, "verts", PTR, 1, false, nullptr, F(nullGet), F(vertsRelease), 0},
        {292, "prefs", PTR, 1, false, nullptr, F(nullGet), F(prefsRelease), 0},
        {324, "ancestors", PTR, 1, false, nullptr, F(nullGet), F(ancestorsRelease), 0},
        {325, "tag", NAT, 1, true, F(tagReset), nullptr, nullptr, 0},
        {293, "nprefs", NAT, 1, false, F(nprefsReset), F(nprefsGet), nullptr, 0},
        {295, "procclass", PTR, 1, false, nullptr, nullptr, nullptr, 0},
        {296, "procdata", PTR, 1, false, nullptr, nullptr, nullptr, 0},
        {297, "retained", PTR, 1, false, nullptr, nullptr, F(retainedRelease), 0},
        {263, "parent", PTR, 1, false, F(parentReset), nullptr, nullptr, 0},
        {299, "line_width", NAT, 1, false, F(lineWidthReset), F(lineWidthGet), nullptr, 0},
    };
    static const Decl polys[] = {
        {516, "next", PTR, 1, false, F(polyNextReset), F(polySelfGet), nullptr, 0},
        {520, "prev", PTR, 1, false, F(polyPrevReset), F(polySelfGet), nullptr, 0},
        {514, "vrefs", PTR, 1, true, nullptr, nullptr, F(vrefsRelease), 0},
        {515, "vrefsclip", PTR, 1, false, nullptr, nullptr, F(vrefsclipRelease), 0},
        {521, "area", FLT, 1, false, F(areaReset), F(areaGet), nullptr, 0},
        {533, "sqrtarea", FLT, 1, false, F(sqrtAreaReset), F(sqrtAreaGet), nullptr, 0},
        {534, "angle", FLT, 1, false, F(angleReset), F(angleGet), nullptr, 0},
        {522, "centre", FLT, 3, false, nullptr, nullptr, nullptr, 0},
        {523, "flags", BITS, 1, false, nullptr, nullptr, nullptr, 0},
        {517, "nverts", NAT, 1, false, F(polyNvertsReset), F(polyNvertsGet), nullptr, 0},
        {518, "plane", FLT, 4, false, F(geomPlaneInitialise), F(geomPlaneDefault), nullptr, 0},
        {519, "planeptr", 14, 1, false, nullptr, nullptr, nullptr, 0},
        {513, "prim", FLT, 1, false, F(polyPrimReset), F(polyPrimGet), nullptr, 0},
        {529, "edges", PTR, 1, false, nullptr, F(polyNullGet), nullptr, 0},
    };
    // The edge base set; the edge code declares the remaining edge properties.
    static const Decl edges[] = {
        {769, "next", PTR, 1, true, nullptr, nullptr, nullptr, 0},
        {770, "flags", BITS, 1, true, nullptr, nullptr, nullptr, 0},
        {771, "vrefs", PTR, 1, true, nullptr, nullptr, nullptr, 0},
        {776, "vrefsclip", PTR, 1, true, nullptr, nullptr, nullptr, 0},
    };
    // "world" must keep the id 1025 and its three doubles, since the bounds and area code above
    // and the filter shader all read it in that form.
    static const Decl verts[] = {
        {1027, "screen", FLT, 4, false, nullptr, F(zerosGet), nullptr, 2},
        {1028, "colour", FLT, 3, false, nullptr, F(zerosGet), nullptr, 2},
        {1035, "transparency", FLT, 3, false, nullptr, nullptr, nullptr, 2},
        {1036, "flags", BITS, 1, false, nullptr, nullptr, nullptr, 1},
        {1029, "covert", PTR, 1, false, F(covertReset), nullptr, nullptr, 0},
        {1030, "normal", FLT, 3, false, F(normalReset), F(normalGet), nullptr, 3},
        {1025, "world", FLT, 3, true, nullptr, nullptr, nullptr, 2},
        {1026, "next", PTR, 1, true, nullptr, nullptr, nullptr, 0},
        // "parametricchange" is linear when alone; "parametricderivs" is
        // interpolated by its function when the change is stored, else
        // linearly and normalised (the plans choose).
        {1032, "parametricchange", FLT, 2, false, nullptr, nullptr, nullptr, 2},
        {1031, "parametriccoords", FLT, 2, false, nullptr, nullptr, nullptr, 2},
        {1033, "parametricderivs", FLT, 6, false, nullptr, nullptr, nullptr, (uintptr_t)&paramDerivsInterpolate},
        {1043, "parametricderivs2", FLT, 9, false, nullptr, nullptr, nullptr, 2},
        {1044, "gaussian_curvature", FLT, 1, false, nullptr, nullptr, nullptr, 2},
        {1045, "mean_curvature", FLT, 1, false, nullptr, nullptr, nullptr, 2},
        {1046, "absolute_curvature", FLT, 1, false, nullptr, nullptr, nullptr, 2},
        {1047, "minimum_curvature", FLT, 1, false, nullptr, nullptr, nullptr, 2},
        {1048, "maximum_curvature", FLT, 1, false, nullptr, nullptr, nullptr, 2},
        {1034, "texcoords", FLT, 2, false, nullptr, nullptr, nullptr, 2},
    };
    RtStatus st = declareAll(RI_KIND_PRIMITIVE, prims, sizeof prims / sizeof *prims);
    if (!st) st = declareAll(RI_KIND_POLYGON, polys, sizeof polys / sizeof *polys);
    if (!st) st = declareAll(RI_KIND_EDGE, edges, sizeof edges / sizeof *edges);
    if (!st) st = declareAll(RI_KIND_VERTEX, verts, sizeof verts / sizeof *verts);
    // The table has no column for a copy callback, so the tag's is set by hand, once its
    // declaration is known to exist.
    if (!st) geomDecl(RI_KIND_PRIMITIVE, RI_PROP_INDEX(RI_PROP_TAG))->copy = F(tagCopy);
    return st;
}
