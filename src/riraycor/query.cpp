// query.cpp - the ray-tracing core's ray queries: the nearest hit of a ray
// segment on the octree (with the backdrop list behind everything), the test
// of a leaf's polygons with its tolerances and tie-breaks, the
// point-in-polygon tests, the current-hit accessors, and the visibility and
// occluder queries built on them.
#include <cmath>
#include <cstring>

#include "quarn/rishader.h"
#include "riraycor/raycast.h"

namespace {

constexpr RtDouble PARALLEL = 1e-12;
constexpr RtDouble ETA = 1e-12;

inline RtDouble dot3(const RtDouble *a, const RtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The coordinates kept by a polygon code's projection: code 1 (x, y),
// code 2 (z, x), code 3 (y, z).
inline void projectionOf(RtNat32 code, int &a, int &b) {
    switch (code & 3u) {
    case 2: a = 2, b = 0; break;
    case 3: a = 1, b = 2; break;
    default: a = 0, b = 1; break;
    }
}

// The crossing-count state of one point.
struct Crossings {
    RtDouble pa, pb, tau;
    int a, b;
    int above = 0;
    bool onEdge = false;

    RtNat32 bits(const RtDouble *v) const {
        RtNat32 k = 0;
        if (v[a] < pa) k |= 1u;        // L
        if (v[b] > pb + ETA) k |= 2u;  // U
        if (v[b] < pb - ETA) k |= 4u;  // D
        return k;
    }
    // One edge (v, w) with their bits.
    void edge(const RtDouble *v, RtNat32 kv, const RtDouble *w, RtNat32 kw) {
        if (((kv ^ kw) & 1u) == 0) return;
        if (kv & kw & 4u) return;  // both below: a crossing below
        if (kv & kw & 2u) {        // both above
            ++above;
            return;
        }
        if (((kv | kw) & 6u) == 0) {  // both level with the point: on the edge
            onEdge = true;
            return;
        }
        const RtDouble *A = (kv & 1u) ? v : w, *B = (kv & 1u) ? w : v;
        const RtDouble c = (A[a] - pa) * (A[b] - B[b]) - (A[b] - pb) * (A[a] - B[a]);
        const RtDouble ea = A[a] - B[a], eb = A[b] - B[b];
        const RtDouble window = tau * (ea * ea + eb * eb);
        const RtDouble cc = c * std::fabs(c);
        if (cc > window) ++above;
        else if (cc >= -window) onEdge = true;
    }
};

// Ends a record's ray id when a later query of the same shadow ray must test
// the item again.
inline void releaseForShadow(const RayTraceContext *c, RtNat32 *stamp) {
    if (c->kind == RI_RAYKIND_SHADOW) *stamp = 0;
}

// A hit at distance t on the item, for a ray leaving a primitive: true when
// it is the ray's own surface met again (the same primitive, within its
// self-hit distance, facing the shading normal), which the tests skip.
inline bool selfHit(const RayTraceContext *c, const RayQuery *q, const OctreeItem *item, RtDouble t,
                    const RtDouble plane[4]) {
    if (!item->traced || std::fabs(t) > item->traced->diagonal * c->selfHitFactor ||
        RiPrimitiveGetTag(q->originPrimitive) != item->traced->tag)
        return false;
    const RtShadingGlobals *g = RiShaderGetGlobals();
    return g && g->N && dot3(plane, g->N) > c->selfHitCosine;
}

RtInt32 testItems(RayQuery *q, const OctreeItemHandle *items, RtInt32 count) {
    RayTraceContext *c = q->context;
    const RtDouble eps = c->epsilon;
    RtInt32 hits = 0;
    for (RtInt32 i = 0; i < count; ++i) {
        const OctreeItemHandle h = items[i];
        OctreeItem *item = rayItem(c, h);
        // The loads of the next items are what a leaf test waits for.
        if (i + 2 < count) __builtin_prefetch(rayItem(c, items[i + 2]));
        if (i + 1 < count) {
            const OctreeItem *next = rayItem(c, items[i + 1]);
            if (c->offPlane >= 0) __builtin_prefetch(static_cast<const char *>(next->polygon) + c->offPlane);
        }
        RtNat32 *stamp = rayItemStamp(c, h, item);
        if (*stamp == q->rayId) continue;
        *stamp = q->rayId;
        if (item->polygon == q->excludedPolygon) continue;
        rayBindPrimitive(c, item->primitive);
        if (c->offPlane < 0 || c->offVertices < 0 || c->offPosition < 0) continue;
        const RtDouble *plane = rayPlane(c, item->polygon);
        const RtDouble dn = dot3(q->direction, plane);
        if (q->filter && q->filter(q, item->primitive, item->polygon, dn)) continue;
        if (std::fabs(dn) <= PARALLEL) continue;
        const RtDouble t = -(dot3(plane, q->origin) + plane[3]) / dn;
        if (q->t0 - t > eps) continue;
        if (t - q->t1 > eps || !(t <= q->t1 - eps || dn <= c->bestFacing)) {
            releaseForShadow(c, stamp);
            continue;
        }
        RtDouble p[3] = {q->origin[0] + t * q->direction[0], q->origin[1] + t * q->direction[1],
                         q->origin[2] + t * q->direction[2]};
        const RtDouble off = dot3(plane, p) + plane[3];
        for (int k = 0; k < 3; ++k) p[k] -= off * plane[k];
        if (!RiRayTracePointInPolygon(p, item->polygon, h & 7u, c)) continue;
        if (c->kind != RI_RAYKIND_SHADOW && c->kind != RI_RAYKIND_EYE && q->originPrimitive &&
            selfHit(c, q, item, t, plane))
            continue;
        c->hitDistance = t;
        c->bestFacing = dn;
        q->t1 = t;
        c->hitHandle = h;
        std::memcpy(c->hitPoint, p, sizeof p);
        releaseForShadow(c, stamp);
        ++hits;
    }
    return hits;
}

// Makes the walk of the last query the hierarchy answered, for the ray ids
// it leaves on the triangles it tests (the hit, stamped by its caller after
// it, given that stamp again after); the record's current hit is kept.
void replayAnswered(RayTraceContext *c) {
    RayQuery q = c->answered;
    c->answered.rayId = 0;
    if (rayCompact(c) != c->answeredLayout) return;
    const OctreeItemHandle hit = c->answeredHit;
    RtNat32 *stamp = hit ? rayItemStamp(c, hit, rayItem(c, hit)) : nullptr;
    const bool stamped = stamp && *stamp == q.rayId;
    if (stamped) *stamp = 0;
    const OctreeItemHandle handle = c->hitHandle;
    const RtDouble distance = c->hitDistance, facing = c->bestFacing;
    RtDouble point[3];
    std::memcpy(point, c->hitPoint, sizeof point);
    const RtInt32 kind = c->kind;
    c->kind = c->answeredKind;
    c->hitHandle = 0;
    c->bestFacing = 2.0;
    RiRayTraceWalk(&q);
    c->kind = kind;
    if (stamped) *stamp = q.rayId;
    c->hitHandle = handle;
    c->hitDistance = distance;
    c->bestFacing = facing;
    std::memcpy(c->hitPoint, point, sizeof point);
}

// Makes the record's current hit the nearest one of the last query when
// that query took the first blocking hit it found (an occluder query): the
// query is made again as it would have been made, its hit, distance,
// facing and point recorded, and the ray id the occluder query left on the
// first hit moved to the nearest, so that everything reads as after a
// nearest-hit query.
void settleHit(RayTraceContext *c) {
    c->hitUnsettled = 0;
    const OctreeItemHandle first = c->hitHandle;
    if (!first || first != c->answeredHit || !c->answered.rayId || !c->answeredLayout ||
        rayCompact(c) != c->answeredLayout)
        return;
    RayQuery q = c->answered;
    RtNat32 *stamp = rayItemStamp(c, first, rayItem(c, first));
    const bool stamped = *stamp == q.rayId;
    if (stamped) *stamp = 0;
    const RtInt32 kind = c->kind;
    const RtBoolean anyHit = c->anyHitQuery;
    c->kind = c->answeredKind;
    c->anyHitQuery = 0;
    c->hitHandle = 0;
    c->bestFacing = 2.0;
    if (RiRayTraceBvhNearest(&q)) {
        c->answeredHit = c->hitHandle;
    } else {
        c->answered.rayId = 0;
        RiRayTraceWalk(&q);
    }
    if (c->hitHandle == 0 && c->backdrop && c->backdropCount > 0) testItems(&q, c->backdrop, c->backdropCount);
    if (stamped && c->hitHandle) *rayItemStamp(c, c->hitHandle, rayItem(c, c->hitHandle)) = q.rayId;
    c->kind = kind;
    c->anyHitQuery = anyHit;
}

// Gives every item a cleared ray id (when the id counter wraps).
void clearRayIds(RayTraceContext *c) {
    c->answered.rayId = 0;
    if (c->itemStamps) {
        // The items are another record's: only this record's ray ids.
        std::memset(c->itemStamps, 0, sizeof(RtNat32) * c->itemsUsed);
        return;
    }
    for (RtNat32 b = 0; b < c->blocksAllocated; ++b) {
        OctreeItem *block = c->itemBlocks[b];
        if (!block) continue;
        for (RtNat32 i = 0; i < RAY_ITEMS_PER_BLOCK; ++i) block[i].rayId = 0;
    }
}

// The ray parameter at which the query's ray leaves the root box (with a
// small margin beyond it); infinity when no axis bounds it. Of an axis's two
// planes the ray leaves by the one its direction points to: with the
// rounding monotonic its parameter is the larger of the two whenever both
// are numbers, so the other is divided out only when that one is NaN (an
// infinite origin or box), when the larger of the pair is the other one.
RtDouble rootExit(const RayTraceContext *c, const RayQuery *q) {
    RtDouble leave = INFINITY;
    for (int k = 0; k < 3; ++k) {
        const RtDouble d = q->direction[k];
        if (d == 0) continue;
        const int ahead = d > 0 ? 1 : 0;
        RtDouble far = (c->rootBox[2 * k + ahead] - q->origin[k]) / d;
        if (__builtin_expect(far != far, 0)) far = (c->rootBox[2 * k + 1 - ahead] - q->origin[k]) / d;
        // A NaN left gives the leave so far, as a NaN argument of fmin does.
        leave = far < leave ? far : leave;
    }
    return leave + 1e-9 * (1 + std::fabs(leave)) + c->epsilon;
}

// A query of the public functions on the calling thread's record.
RayQuery makeQuery(RayTraceContext *c, const RtDouble origin[3], const RtDouble direction[3], RtDouble t0,
                   RtDouble t1, void *excluded, RayQueryFilter filter) {
    RayQuery q;
    rayQueryInit(&q, origin, direction, t0, t1, excluded, filter, c);
    return q;
}

// The occluder queries: a shadow ray of kind 4 from t0 with the shadow
// filter; first asks for a new ray id, next reuses the last one.
RtDouble occluder(const RtDouble origin[3], const RtDouble direction[3], RtDouble t0, RtDouble t1, void *excluded,
                  bool first) {
    RayTraceContext *c = rayContextInPlace();
    if (!c || !origin || !direction) return 0.0;
    RayQuery q = makeQuery(c, origin, direction, first ? t0 + c->epsilon : t0, t1, excluded, RiRayTraceShadowFilter);
    if (!first) q.rayId = c->rayIdCounter;
    const RtInt32 kind = c->kind;
    c->kind = RI_RAYKIND_SHADOW;
    // Whether anything blocks is the answer: the hierarchy may end its walk
    // at the first blocking hit (the nearest is found if the hit is read).
    c->anyHitQuery = 1;
    const OctreeItemHandle h = RiRayTraceQuery(&q);
    c->anyHitQuery = 0;
    c->kind = kind;
    if (!h) return 0.0;
    *rayItemStamp(c, h, rayItem(c, h)) = q.rayId;
    return 1.0;
}

} // namespace

extern "C" {

RtInt32 RiRayTracePointInPolygon(const RtDouble point[3], void *polygon, RtNat32 code, RayTraceContext *c) {
    if (!point || !polygon || !c) return 0;
    Crossings k{};
    projectionOf(code, k.a, k.b);
    k.pa = point[k.a];
    k.pb = point[k.b];
    k.tau = c->edgeTolerance;
    RtGeomReference *ring = rayVertexRing(c, polygon);
    if (!ring || !ring->next) return 0;
    if ((code & 4u) == 0) {
        // A triangle: its three edges.
        const RtDouble *v0 = rayPosition(c, ring->next->entity), *v1 = rayPosition(c, ring->next->next->entity),
                       *v2 = rayPosition(c, ring->entity);
        const RtNat32 b0 = k.bits(v0), b1 = k.bits(v1), b2 = k.bits(v2);
        k.edge(v0, b0, v1, b1);
        k.edge(v1, b1, v2, b2);
        k.edge(v2, b2, v0, b0);
        return k.onEdge || (k.above & 1) ? 1 : 0;
    }
    RtGeomReference *first = ring->next, *r = first;
    const RtDouble *v = rayPosition(c, r->entity);
    RtNat32 kv = k.bits(v);
    do {
        RtGeomReference *n = r->next;
        const RtDouble *w = rayPosition(c, n->entity);
        const RtNat32 kw = k.bits(w);
        k.edge(v, kv, w, kw);
        if (k.onEdge) return 1;
        v = w, kv = kw, r = n;
    } while (r != first);
    return (k.above & 1) ? 1 : 0;
}

RtInt32 RiRayTraceFrontFilter(RayQuery *, RtPrim *primitive, void *, RtDouble dn) {
    return primitive && !(primitive->flags & RI_PRIM_TWO_SIDED) && dn > 0 ? 1 : 0;
}

RtInt32 RiRayTraceShadowFilter(RayQuery *, RtPrim *primitive, void *, RtDouble dn) {
    if (!primitive) return 0;
    if (primitive->flags & RI_PRIM_NO_CAST) return 1;
    return !(primitive->flags & RI_PRIM_TWO_SIDED) && dn < 0 ? 1 : 0;
}

RtInt32 RiRayTraceLeafTest(RayQuery *q, OctreeLeaf *leaf) {
    if (!q || !leaf || leaf->itemCount <= 0) return 0;
    const RtInt32 hits = testItems(q, leaf->items, leaf->itemCount);
    // The walk need not go beyond the cell holding the hit.
    if (hits) RiRayTraceExitCountdownsSet(q, q->context->hitPoint);
    return hits;
}

RtInt32 RiRayTraceItemsTest(RayQuery *q, const OctreeItemHandle *items, RtInt32 count) {
    if (!q || !items || count <= 0) return 0;
    return testItems(q, items, count);
}

OctreeItemHandle RiRayTraceQuery(RayQuery *q) {
    if (!q) return 0;
    if (!q->context) q->context = rayContextInPlace();
    RayTraceContext *c = q->context;
    if (!c || !c->enabled || c->status != 0) return 0;
    if (!c->initialised && RiRayTraceInitialise() != 0) return 0;
    // A query continuing a ray (its ray id given) goes on from the nearest
    // hit of the last one.
    if (c->hitUnsettled) {
        if (q->rayId) settleHit(c);
        c->hitUnsettled = 0;
    }
    c->hitHandle = 0;
    // A query with a ray id of its own has tested nothing yet: the
    // hierarchy may answer it.
    const bool ownId = q->rayId == 0;
    if (q->rayId == 0) {
        if (++c->rayIdCounter == 0) {
            c->rayIdCounter = 1;
            clearRayIds(c);
        }
        q->rayId = c->rayIdCounter;
    }
    c->bestFacing = 2.0;
    // An octree that has served a good many rays has every primitive
    // expanded and its triangles' hierarchy made, which answers most
    // nearest-hit queries from then on.
    // The layout looked up once: a query changes it only by preparing it.
    const RayCompact *layout = c->root ? rayCompact(c) : nullptr;
    if (c->root && !layout && c->compactState == 0 && ++c->compactQueries >= RAY_COMPACT_AFTER) {
        RiRayTraceCompactPrepare(c);
        layout = rayCompact(c);
    }
    if (c->root) {
        // Every octree item lies inside the root box: the walk's segment
        // ends where the ray leaves it, so that a far end such as 1e38 never
        // enters the clipping arithmetic.
        const RtDouble t1 = q->t1, leave = rootExit(c, q);
        if (leave < t1) q->t1 = leave;
        q->visitLeaf = RiRayTraceLeafTest;
        if (!ownId) {
            if (c->answered.rayId && q->rayId == c->answered.rayId) replayAnswered(c);
            RiRayTraceWalk(q);
        } else {
            // The hierarchy changes nothing of the query but its far end,
            // and that only when it answers.
            const RtDouble askedT1 = q->t1;
            if (RiRayTraceBvhNearest(q)) {
                c->answered = *q;
                c->answered.t1 = askedT1;
                c->answeredKind = c->kind;
                c->answeredLayout = layout;
                c->answeredHit = c->hitHandle;
            } else {
                RiRayTraceWalk(q);
            }
        }
        if (c->hitHandle == 0) q->t1 = t1;
    }
    if (c->hitHandle == 0 && c->backdrop && c->backdropCount > 0) testItems(q, c->backdrop, c->backdropCount);
    return c->hitHandle;
}

void *RiRayTraceVisibility(const RtDouble origin[3], const RtDouble direction[3], RtDouble t0, RtDouble t1,
                           void *excludedPolygon) {
    RayTraceContext *c = rayContextInPlace();
    if (!c || !origin || !direction) return nullptr;
    RayQuery q = makeQuery(c, origin, direction, t0, t1, excludedPolygon, RiRayTraceFrontFilter);
    const OctreeItemHandle h = RiRayTraceQuery(&q);
    return h ? rayItem(c, h)->polygon : nullptr;
}

RtDouble RiRayTraceOccluderFirst(const RtDouble origin[3], const RtDouble direction[3], RtDouble t0, RtDouble t1,
                                 void *excludedPolygon) {
    return occluder(origin, direction, t0, t1, excludedPolygon, true);
}

RtDouble RiRayTraceOccluderNext(const RtDouble origin[3], const RtDouble direction[3], RtDouble t0, RtDouble t1,
                                void *excludedPolygon) {
    return occluder(origin, direction, t0, t1, excludedPolygon, false);
}

RtStatus RiRayTraceIntersect(RtPrim **primitive, void **polygon, RtDouble point[3]) {
    RayTraceContext *c = rayContextInPlace();
    if (c && c->hitUnsettled) settleHit(c);
    OctreeItem *item = c && c->hitHandle ? rayItem(c, c->hitHandle) : nullptr;
    if (primitive) *primitive = item ? item->primitive : nullptr;
    if (polygon) *polygon = item ? item->polygon : nullptr;
    if (point && c) std::memcpy(point, c->hitPoint, sizeof c->hitPoint);
    return 0;
}

void *RiRayTraceIntersectPolygon(void) {
    RayTraceContext *c = rayContextInPlace();
    if (c && c->hitUnsettled) settleHit(c);
    return c && c->hitHandle ? rayItem(c, c->hitHandle)->polygon : nullptr;
}

RtPrim *RiRayTraceIntersectPrimitive(void) {
    RayTraceContext *c = rayContextInPlace();
    if (c && c->hitUnsettled) settleHit(c);
    return c && c->hitHandle ? rayItem(c, c->hitHandle)->primitive : nullptr;
}

RtDouble RiRayTraceIntersectDistance(void) {
    RayTraceContext *c = rayContextInPlace();
    if (c && c->hitUnsettled) settleHit(c);
    return c ? c->hitDistance : 0.0;
}

} // extern "C"
