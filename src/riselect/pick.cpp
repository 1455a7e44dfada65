// pick.cpp - pick records and the three ray operations of the picking
// module: a world ray against the scene, a world ray against a caller's
// list of records, and the ray through the centre of a pixel of the
// current view.
#include <cmath>
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "riselect/selint.h"

namespace {

// Scene rays and screen points share one path: the ray goes into the module's single PickState,
// the accepted range is set, and castScene tests the primitives and collects pool records in a
// ring sorted by distance. RiPickRayList runs the same primitive test over records the caller
// supplies and reports through their callbacks instead of building a ring. Because the ray and
// range live in shared state, each operation sets both before its first test. Records come from
// the state's free list and go back through RiPickResultDestroy, while the nodes that link them
// are released separately.
constexpr RtDouble FAR_AWAY = 1e20;

RtDouble distanceOf(const RtGeomReference *node) { return ((const RtPickResult *)node->entity)->distance; }

// The hits of a scene ray ordered by distance: front is the nearest, back
// the farthest, back->next == front.
struct HitRing {
    // Both are null or both are set; back is kept so that either end can be relinked without
    // walking the ring.
    RtGeomReference *front = nullptr, *back = nullptr;

    // A new hit goes in front of earlier hits of equal distance.
    void insert(RtGeomReference *n) {
        // Inserting distances 2, 5 and then 3 makes 2 the whole ring, appends 5 at the back, and
        // walks to place 3 between them.
        const RtDouble d = distanceOf(n);
        if (!front) {
            n->next = n;
            front = back = n;
        } else if (d <= distanceOf(front)) {
            n->next = front;
            back->next = n;
            front = n;
        } else if (d > distanceOf(back)) {
            n->next = front;
            back->next = n;
            back = n;
        } else {
            // This branch has d no greater than the back's distance, so the walk stops at the back
            // at the latest and needs no check for wrapping round.
            RtGeomReference *prev = front, *cur = front->next;
            while (distanceOf(cur) < d) prev = cur, cur = cur->next;
            n->next = cur;
            prev->next = n;
        }
    }
};

// The body of the scene ray with the ray and range already set: *out gets
// the hits as the node of the nearest, or null.
RtStatus castScene(PickState *s, RtGeomReference **out) {
    *out = nullptr;
    RtGenericReference *list = RiPrimitiveListGet();
    // An empty scene is a success with a null list, not an error.
    if (!list) return 0;
    HitRing ring;
    RtGenericReference *node = list;
    do {
        // Stepping before the test makes the walk begin at the node after list and finish with
        // list itself.
        node = node->next;
        auto *prim = (RtPrim *)node->datum;
        if (prim) {
            // The null record means no hit callback runs for a scene ray; the result comes back
            // only in h.
            PickHit h = pickTestPrimitive(s, prim, nullptr);
            if (h.hit) {
                RtPickResult *record = RiPickResultCreate();
                RtGeomReference *n = record ? RiPrimitiveReferenceCreate(record) : nullptr;
                if (!n) {
                    // The record is not in the ring yet, so it is freed on its own before the ring
                    // and its records go. *out is still null at this point.
                    if (record) RiPickResultDestroy(record);
                    RiPickResultListDestroy(ring.front, 1);
                    return RI_ERR_NO_MEMORY;
                }
                record->primitive = prim;
                record->distance = h.distance;
                std::memcpy(record->normal, h.normal, sizeof record->normal);
                // The distance is a parameter along the stored direction: origin z 5, direction z
                // -1 and distance 3 give z 2.
                for (int a = 0; a < 3; ++a) record->point[a] = s->origin[a] + h.distance * s->direction[a];
                ring.insert(n);
            }
        }
        // An interrupt ends the walk but keeps what was found, so the caller gets the hits so far
        // with status 0.
        if (pickPollInterrupt(s) || pickInterrupted(s)) break;
    } while (node != list);
    *out = ring.front;
    return 0;
}

// The address of an evaluated parameter of the current view, or null.
const void *viewParameter(RtNat32 number) {
    RtData d{};
    if (RiViewParamGet(number, &d) != 0) return nullptr;
    return d.u.ptr;
}

void setTriple(RtData *out, RtType type, const RtDouble v[3]) {
    out->type = type;
    // Three doubles are copied whatever the type tag says, so the point and vector items differ
    // from their double variants in the tag alone.
    std::memcpy(out->u.dv, v, 3 * sizeof(RtDouble));
}

} // namespace

extern "C" {

RtPickResult *RiPickResultCreate(void) {
    PickState *s = pickState();
    if (!s || !s->pool) return nullptr;
    auto *r = (RtPickResult *)RiFreeListAllocate(s->pool);
    if (!r) return nullptr;
    r->primitive = nullptr;
    std::memset(r->point, 0, sizeof r->point);
    r->distance = 0;
    r->userValue.type = RI_TYPE_NULL;
    // RiPickResultDestroy calls this pointer whenever it is set, so a new record must start with
    // null.
    r->releaseCallBack = nullptr;
    return r;
}

RtStatus RiPickResultDestroy(RtPickResult *result) {
    if (!result) return RI_ERR_BAD_ARG;
    PickState *s = pickState();
    // The callback runs before the record returns to the pool, so it can still read the record's
    // fields.
    if (result->releaseCallBack) result->releaseCallBack(result);
    if (s && s->pool) RiFreeListDeallocate(s->pool, result);
    return 0;
}

RtStatus RiPickResultGet(RtPickResult *result, RtInt32 item, RtData *out) {
    if (!result || !out) return RI_ERR_BAD_ARG;
    // The answer is built in a local, so an unknown item changes nothing in *out except its type.
    RtData d{};
    switch (item) {
    case RI_PICK_ITEM_PRIMITIVE: d.type = RI_TYPE_GENERICPTR, d.u.ptr = result->primitive; break;
    case RI_PICK_ITEM_POINT: setTriple(&d, RI_TYPE_DOUBLEPOINT, result->point); break;
    case RI_PICK_ITEM_USER_VALUE: d.type = result->userValue.type, d.u = result->userValue.u; break;
    case RI_PICK_ITEM_NORMAL: setTriple(&d, RI_TYPE_VECTOR, result->normal); break;
    case RI_PICK_ITEM_POINT_FLOAT: setTriple(&d, RI_TYPE_POINT, result->point); break;
    case RI_PICK_ITEM_DISTANCE: d.type = RI_TYPE_FLOAT, d.u.d = result->distance; break;
    case RI_PICK_ITEM_NORMAL_DOUBLE: setTriple(&d, RI_TYPE_DOUBLEVECTOR, result->normal); break;
    default: out->type = RI_TYPE_NULL; return RI_ERR_UNSUPPORTED;
    }
    *out = d;
    return 0;
}

// The item alone decides which union member is read; value->type is stored for the user value and
// otherwise not consulted, so the caller must fill the member that fits the item.
RtStatus RiPickResultSet(RtPickResult *result, RtInt32 item, const RtData *value) {
    if (!result || !value) return RI_ERR_BAD_ARG;
    switch (item) {
    case RI_PICK_ITEM_PRIMITIVE: result->primitive = (RtPrim *)value->u.ptr; return 0;
    case RI_PICK_ITEM_POINT:
    case RI_PICK_ITEM_POINT_FLOAT: std::memcpy(result->point, value->u.dv, sizeof result->point); return 0;
    case RI_PICK_ITEM_USER_VALUE:
        result->userValue.type = value->type;
        result->userValue.u = value->u;
        return 0;
    case RI_PICK_ITEM_NORMAL:
    case RI_PICK_ITEM_NORMAL_DOUBLE: std::memcpy(result->normal, value->u.dv, sizeof result->normal); return 0;
    case RI_PICK_ITEM_DISTANCE: result->distance = value->u.d; return 0;
    default: return RI_ERR_UNSUPPORTED;
    }
}

// With destroyRecords 0 only the nodes are released and the records stay with the caller. A null
// list is accepted, which lets castScene clean up before its first hit.
RtStatus RiPickResultListDestroy(RtGeomReference *list, RtInt32 destroyRecords) {
    if (!list) return 0;
    if (destroyRecords) {
        RtGeomReference *n = list;
        do {
            // Records go first because the nodes are the way to reach them; the nodes stay valid
            // until the ring is released below.
            if (n->entity) RiPickResultDestroy((RtPickResult *)n->entity);
            n = n->next;
        } while (n != list);
    }
    RiPrimitiveReferenceDestroy(list, 0);
    return 0;
}

RtStatus RiPickRay(const RtDouble origin[3], const RtDouble direction[3], RtNat32 reserved, RtGeomReference **out) {
    if (!origin || !direction || !out || reserved != 0) return RI_ERR_BAD_ARG;
    PickState *s = pickState();
    if (!s) {
        *out = nullptr;
        return RI_NOT_STARTED;
    }
    pickPrepareRay(s, origin, direction);
    // Polygon hits outside lo to hi are dropped, so a lower bound of 0 rejects a polygon behind
    // the origin, such as one at parameter -2.
    s->lo = 0;
    s->hi = FAR_AWAY;
    return castScene(s, out);
}

RtStatus RiPickRayList(const RtDouble origin[3], const RtDouble direction[3], RtGeomReference *list,
                       RtPickHitFunc hitCallBack, RtPickReleaseFunc releaseCallBack) {
    if (!origin || !direction || !list || !hitCallBack) return RI_ERR_BAD_ARG;
    PickState *s = pickState();
    if (!s) return RI_NOT_STARTED;
    pickPrepareRay(s, origin, direction);
    s->lo = 0;
    s->hi = FAR_AWAY;
    RtGeomReference *node = list;
    do {
        auto *record = (RtPickResult *)node->entity;
        if (record && record->primitive) {
            record->hitCallBack = hitCallBack;
            // This stays in the record after the call and runs when the record is destroyed; it
            // may be null.
            record->releaseCallBack = releaseCallBack;
            // The returned hit is not used, as results reach the caller through hitCallBack. An
            // expanded primitive can call it once for each component hit, so a group of two meshes
            // that are both struck gives two calls for one record.
            pickTestPrimitive(s, record->primitive, record);
        }
        if (pickPollInterrupt(s) || pickInterrupted(s)) break;
        node = node->next;
    } while (node && node != list);
    return 0;
}

// Returns references to the primitives hit, nearest first, which the caller must release. Null
// covers a miss, an empty scene and a failure alike.
RtGeomReference *RiPickScreenPoint(RtNat32 x, RtNat32 y) {
    PickState *s = pickState();
    if (!s) return nullptr;
    *s->statusWord = 0;
    if (!RiPrimitiveListGet()) return nullptr;
    if (RiViewEvaluate(nullptr) != 0) return nullptr;
    const auto *size = (const RtNat32 *)viewParameter(12);
    const auto *edges = (const RtDouble *)viewParameter(14);
    const auto *corner = (const RtDouble *)viewParameter(15);
    const auto *eye = (const RtDouble *)viewParameter(4);
    const auto *view = (const RtDouble *)viewParameter(19);
    const auto *nearDistance = (const RtDouble *)viewParameter(20);
    const auto *farDistance = (const RtDouble *)viewParameter(21);
    const auto *projection = (const RtEnum *)viewParameter(11);
    if (!size || !edges || !corner || !eye || !view || !nearDistance || !farDistance || !projection) return nullptr;

    // The half moves to the pixel's centre: with a width of 100, x 0 gives 0.005 and x 99 gives
    // 0.995.
    const RtDouble fx = ((RtDouble)x + 0.5) / size[0], fy = ((RtDouble)y + 0.5) / size[1];
    RtDouble P[3], origin[3], direction[3];
    // The first three values of edges span the picture along x and the last three along y, both
    // starting from corner.
    for (int a = 0; a < 3; ++a) P[a] = corner[a] + fx * edges[a] + fy * edges[3 + a];
    RtDouble lo, hi;
    if (*projection == RI_VIEW_PERSPECTIVE) {
        RtDouble len = 0;
        for (int a = 0; a < 3; ++a) {
            origin[a] = eye[a];
            direction[a] = P[a] - eye[a];
            len += direction[a] * direction[a];
        }
        len = std::sqrt(len);
        // A pixel point that coincides with the eye has length 0, and the direction is then left
        // as it is to avoid dividing by zero.
        if (len > 0)
            for (RtDouble &c : direction) c /= len;
        RtDouble c = direction[0] * view[0] + direction[1] * view[1] + direction[2] * view[2];
        // The negated comparison also catches NaN, and the floor keeps the divisions below away
        // from zero and negative values.
        if (!(c > 0.001)) c = 0.001;
        // The near and far distances run along the view direction, so dividing by c converts them
        // to distances along the slanted ray: near 10 with c 0.8 becomes 12.5.
        lo = *nearDistance / c;
        if (!(lo > 0.001)) lo = 0.001;
        hi = *farDistance / c;
        if (!(hi > lo)) hi = lo;
    } else {
        for (int a = 0; a < 3; ++a) {
            direction[a] = view[a];
            // The ray starts one view vector before the pixel's point, so parameter 1 lands on
            // that point.
            origin[a] = P[a] - view[a];
        }
        lo = *nearDistance;
        // The range never turns inside out: a far value that is not beyond lo collapses it to lo.
        hi = *farDistance > lo ? *farDistance : lo;
    }
    pickPrepareRay(s, origin, direction);
    s->lo = lo;
    s->hi = hi;
    RtGeomReference *hits = nullptr;
    // On failure castScene has already freed its hits and left the list null, so nothing needs
    // releasing here.
    if (castScene(s, &hits) != 0 || !hits) return nullptr;

    RtGeomReference *refs = nullptr, *first = nullptr;
    RtGeomReference *node = hits;
    do {
        RtData d{};
        RtGeomReference *ref = nullptr;
        if (RiPickResultGet((RtPickResult *)node->entity, RI_PICK_ITEM_PRIMITIVE, &d) == 0)
            ref = RiPrimitiveReferenceCreate(d.u.ptr);
        if (!ref) {
            RiPrimitiveReferenceDestroy(refs, 0);
            RiPickResultListDestroy(hits, 1);
            return nullptr;
        }
        refs = RiVertexReferenceAppend(refs, ref);
        // The walk starts at the nearest hit, so the first reference made is the one to return,
        // whatever node the append hands back later.
        if (!first) first = ref;
        node = node->next;
    } while (node != hits);
    // The hit records are no longer needed, since the new references point at the primitives
    // themselves.
    RiPickResultListDestroy(hits, 1);
    return first;
}

} // extern "C"
