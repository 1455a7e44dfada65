// aafixed.cpp - fixed and explicit footprints of the anti-aliasing
// contexts: shading without a camera sample (texture baking, patch
// evaluation) whose caller hands the footprint over as arguments. ST method
// 3 is a fixed s,t width and height around the current s,t; ST method 4 an
// explicit list of s,t points; PP method 3 two world half-axis vectors and a
// normal around the current world point; PP method 4 explicit world points
// and normals. All four share one record, RtAAFixedData.
#include <algorithm>
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rishadesetup.h"
#include "rishader/shadint.h"

namespace {

// Default full width in s and t; each configure call starts from it, so the half widths start at
// 0.0025.
constexpr RtDouble DEFAULT_WIDTH = 0.005;
// Upper limit for a half width when the caller asks for clamping. It keeps a clamped rectangle at
// most 0.9998 wide, just under one whole unit of s or t.
constexpr RtDouble MAX_HALF_WIDTH = 0.4999;
constexpr RtNat32 VERTEX_KINDS = 8;

// The cast is unchecked: a context whose methodDataKind is neither RI_AA_DATA_FIXED nor
// RI_AA_DATA_POINTS must not reach it. Null means no context or no record, and the callbacks below
// test for that first.
RtAAFixedData *dataOf(RtAAContext *c) { return c ? static_cast<RtAAFixedData *>(c->methodData) : nullptr; }

// A state bound to the record wins over the one RiAAStateGet answers. The result can still be
// null, so callers test it.
RtAAState *stateOf(RtAAFixedData *d) { return d->state ? d->state : RiAAStateGet(); }

RtShadingGlobals *globals() {
    RtShadingState *s = shState();
    return s ? s->globals : nullptr;
}

// Reports the argument id with the diagnostic and hands the status back, so a setter can refuse
// and return in one statement.
RtStatus refuse(RtInt32 id, RtStatus status) {
    const RtData d = shDataNumber(RI_TYPE_INT32, static_cast<RtNat32>(id));
    shDiagnostic(status, SH_DIAG_AA_ARGUMENT, 1, &d);
    return status;
}

// ---- The footprint polygon ----------------------------------------------------------

void freeVertices(RtAAFixedData *d) {
    // The buffers, their size and the primitive/tag key go together. Clearing the key makes the
    // next polygonOf call allocate again instead of taking freed buffers for current ones.
    for (void *&v : d->vertices) {
        RiDeallocate(v);
        v = nullptr;
    }
    d->vertexSize = 0;
    d->primitive = nullptr;
    d->tag = 0;
}

// The ring of four shade contexts, made once.
bool makeRing(RtAAFixedData *d) {
    if (d->ring) return true;
    RtGenericReference *nodes[4] = {};
    for (int i = 0; i < 4; ++i) {
        nodes[i] = RiShadeContextReferenceCreate();
        if (nodes[i]) nodes[i]->datum = RiShadeContextCreate();
        if (!nodes[i] || !nodes[i]->datum) {
            // Node i may lack its datum or be null itself, so the loop runs up to and including i.
            // The nodes are not linked yet, which is why each is released singly rather than as a
            // polygon.
            for (int j = 0; j <= i; ++j) RiShadeContextReferenceDestroy(nodes[j], 1);
            return false;
        }
    }
    // Closes the ring 0 -> 1 -> 2 -> 3 -> 0. Only the entry node is stored; the others are reached
    // through next.
    for (int i = 0; i < 4; ++i) nodes[i]->next = nodes[(i + 1) % 4];
    d->ring = nodes[0];
    return true;
}

// Four corners (and their normals, when given) on the vertex buffers of the
// globals' primitive, set into the ring: the ring, or null.
RtGenericReference *polygonOf(RtAAFixedData *d, const RtDouble (*corners)[3], const RtDouble (*normals)[3]) {
    RtShadingGlobals *g = globals();
    RtPrim *prim = g ? g->prim : nullptr;
    if (!prim) return nullptr;
    RtContents *contents = RiPrimitiveGetContents(prim);
    const RtNat32 tag = RiPrimitiveGetTag(prim);
    // Primitive and tag together are the cache key for the vertex layout. While both match, the
    // buffers are kept and only the corner data below is rewritten.
    if (prim != d->primitive || tag != d->tag || !d->vertices[0]) {
        const RtNat32 size = contents ? RiContentsGetEntitySize(contents, VERTEX_KINDS) : 0;
        if (size == 0) return nullptr;
        // Buffers only grow: a primitive with a smaller vertex reuses the larger ones. For
        // example, after a 96-byte vertex a 64-byte one allocates nothing, while a 128-byte one
        // replaces all four.
        if (size > d->vertexSize || !d->vertices[0]) {
            freeVertices(d);
            for (void *&v : d->vertices) {
                v = RiAllocate(size);
                if (!v) {
                    // Releases the buffers already made and resets the key, so a later call starts
                    // over rather than running with fewer than four.
                    freeVertices(d);
                    return nullptr;
                }
                // Only position and normal are written further down, so the other attributes of a
                // new vertex start as zero bytes.
                std::memset(v, 0, size);
            }
            d->vertexSize = size;
        }
        d->primitive = prim;
        d->tag = tag;
    }
    if (!makeRing(d)) return nullptr;
    // A negative offset means the vertex layout lacks that attribute; its copy is then skipped and
    // the polygon is still answered.
    const RtInt32 position = RiContentsFindOffset(contents, RI_VERT_WORLD);
    const RtInt32 normal = RiContentsFindOffset(contents, RI_VERT_NORMAL);
    RtGenericReference *node = d->ring;
    for (int i = 0; i < 4; ++i, node = node->next) {
        char *v = static_cast<char *>(d->vertices[i]);
        if (position >= 0) std::memcpy(v + position, corners[i], 3 * sizeof(RtDouble));
        if (normal >= 0 && normals) std::memcpy(v + normal, normals[i], 3 * sizeof(RtDouble));
        auto *sc = static_cast<RtShadeContext *>(node->datum);
        // Each context is bound again on every call, because the ring outlives both the buffers
        // and the primitive it was last used with.
        RiShadeContextSetPrim(sc, prim);
        RiShadeContextSetVert(sc, v);
        // Values the context derived from its previous vertex no longer hold once the corner has
        // moved, so their valid flags are dropped.
        sc->texValid = sc->incidentValid = sc->paramValid = sc->alphaValid = 0;
    }
    // The polygon query answers the ring's entry node.
    return d->ring;
}

// Pw of the globals, or null.
const RtDouble *worldPoint() {
    RtShadingGlobals *g = globals();
    if (!g) return nullptr;
    // The Pw pointer takes precedence when it is set; otherwise the point stored inside the
    // globals is used.
    return g->Pw ? g->Pw : g->PwStore;
}

// World points to shading space through the globals' shading-space
// transform (a copy when there is none).
void toShading(const RtDouble (*from)[3], RtDouble (*to)[3], RtInt32 n) {
    RtShadingGlobals *g = globals();
    for (RtInt32 i = 0; i < n; ++i) {
        if (g && g->transform) RiTransformPoint(to[i], from[i], static_cast<RtTransform *>(g->transform));
        else std::memcpy(to[i], from[i], sizeof to[i]);
    }
}

// ---- Method data: destroy and copy ------------------------------------------------------

RtStatus fixedDestroy(RtAAContext *c) {
    RtAAFixedData *d = dataOf(c);
    if (!d) return 0;
    // The record owns the area, both rings and the vertex buffers, but not the state it points to,
    // which is left alone.
    RiDeallocate(d->area);
    RiShadeContextPolygonDestroy(d->ring);
    if (d->pixelRing) RiShadeContextPolygonDestroy(d->pixelRing);
    freeVertices(d);
    RiDeallocate(d);
    // With the pointer cleared, dataOf answers null, so a second destroy returns at once and the
    // other callbacks refuse.
    c->methodData = nullptr;
    return 0;
}

// A byte copy with its own area; the polygon's buffers and ring are made
// again for the copy when it is first asked for its polygon.
void *fixedCopy(void *data) {
    auto *from = static_cast<RtAAFixedData *>(data);
    auto *d = static_cast<RtAAFixedData *>(RiAllocate(sizeof(RtAAFixedData)));
    if (!d) return nullptr;
    // Carries over the widths, points, half axes, normals and the state pointer. The owned
    // pointers come along too and must all be replaced below, or two records would free the same
    // memory. The copy stays on the source's state until shAAMethodDataRebind changes it.
    std::memcpy((void *)d, from, sizeof *d);
    d->area = static_cast<RtDouble *>(RiAllocate(6 * sizeof(RtDouble)));
    if (!d->area) {
        // Only the new record itself is freed here: its ring and vertex pointers still belong to
        // the source.
        RiDeallocate(d);
        return nullptr;
    }
    std::memcpy(d->area, from->area, 6 * sizeof(RtDouble));
    d->ring = nullptr;
    d->pixelRing = nullptr;
    for (void *&v : d->vertices) v = nullptr;
    d->vertexSize = 0;
    d->primitive = nullptr;
    d->tag = 0;
    return d;
}

// The pixel-coverage polygon (pixel-plane method 1), made afresh for every
// query; null without a pixel polygon.
RtGenericReference *fixedPixelPolygon(RtAAContext *c, RtInt32 mode) {
    RtAAFixedData *d = dataOf(c);
    // Modes other than 3 get no polygon, and the ring from an earlier query stays as it was.
    if (mode != 3 || !d) return nullptr;
    // The previous answer is destroyed first, so a caller may use a pixel ring only until its next
    // query on the same context. The pointer is cleared at once because the early return below
    // would otherwise leave it dangling.
    if (d->pixelRing) RiShadeContextPolygonDestroy(d->pixelRing);
    d->pixelRing = nullptr;
    void *poly = RiPixelPolygonGet();
    if (!poly) return nullptr;
    d->pixelRing = RiShadeContextPolygonCreate(RiPixelPrimitiveGet(), poly);
    return d->pixelRing;
}

// ---- ST method 3 ---------------------------------------------------------------------------

RtStatus setWidth(RtAAFixedData *d, RtInt32 id, const RtData *value) {
    RtDouble &width = id == 1 ? d->sWidth : d->tWidth;
    RtDouble &half = id == 1 ? d->sHalfWidth : d->tHalfWidth;
    // A negative width is refused but still changes the record: both width and half width become
    // 0, so the footprint collapses to a point in that direction instead of keeping the old size.
    if (value->u.d < 0) {
        width = half = 0;
        return refuse(id, SH_AA_BAD_VALUE);
    }
    width = value->u.d;
    // The half width is kept beside the full one because the queries offset from the centre: a
    // width of 0.02 gives s - 0.01 to s + 0.01.
    half = width / 2;
    return 0;
}

// Id 1 is the s width and id 2 the t width. The value must be tagged RI_TYPE_FLOAT, though it is
// read from the double member of the union.
RtStatus fixedSTSetArg(RtAAContext *c, RtInt32 id, RtData *value) {
    RtAAFixedData *d = dataOf(c);
    if (!d || !value || (id != 1 && id != 2) || value->type != RI_TYPE_FLOAT) return refuse(id, SH_AA_NO_SLOT);
    return setWidth(d, id, value);
}

// Answers the full width as set, not the half width and not the clamped one, since clamping is
// applied per query and never stored.
RtStatus fixedSTGetArg(RtAAContext *c, RtInt32 id, RtData *value) {
    RtAAFixedData *d = dataOf(c);
    if (!d || !value || (id != 1 && id != 2)) return refuse(id, SH_AA_NO_SLOT);
    *value = RtData{};
    value->type = RI_TYPE_FLOAT;
    value->u.d = id == 1 ? d->sWidth : d->tWidth;
    return 0;
}

RtStatus fixedSTPoly(RtAAContext *c, RtInt32, RtInt32 *count, RtDouble **points) {
    RtAAFixedData *d = dataOf(c);
    RtShadingGlobals *g = globals();
    if (!d || !g) return SH_AA_NO_SLOT;
    const RtDouble hs = d->sHalfWidth, ht = d->tHalfWidth, s = g->s, t = g->t;
    // Corners run around the rectangle from the low s, low t one. With s = t = 0.5 and both half
    // widths 0.1 they are (0.4, 0.4), (0.4, 0.6), (0.6, 0.6), (0.6, 0.4).
    const RtDouble corners[4][2] = {{s - hs, t - ht}, {s - hs, t + ht}, {s + hs, t + ht}, {s + hs, t - ht}};
    for (int i = 0; i < 4; ++i) {
        d->st[i][0] = corners[i][0];
        d->st[i][1] = corners[i][1];
        // Points are stored as triples, so a caller steps three doubles per point; the third is
        // unused for s,t.
        d->st[i][2] = 0;
    }
    d->count = 4;
    if (count) *count = 4;
    // The caller gets a pointer into the record, not a copy. The next query that fills the same
    // storage overwrites it.
    if (points) *points = &d->st[0][0];
    return 0;
}

// Answers one rectangle laid out as minimum s, maximum s, minimum t, maximum t. It is computed
// from the current s,t on every call, so a moved sample needs no invalidation.
RtStatus fixedSTRects(RtAAContext *c, RtInt32, RtDouble, RtInt32 clamp, RtInt32 *count, RtDouble **rectangles) {
    RtAAFixedData *d = dataOf(c);
    RtShadingGlobals *g = globals();
    if (!d || !g || !d->area) return SH_AA_NO_SLOT;
    RtDouble hs = d->sHalfWidth, ht = d->tHalfWidth;
    if (clamp) {
        const RtAAState *aa = stateOf(d);
        const RtDouble minS = aa ? aa->minimumSHalfWidth : 0, minT = aa ? aa->minimumTHalfWidth : 0;
        // The floor is applied before the ceiling, so the ceiling wins if they conflict. With a
        // minimum of 0.01, a half width of 0.0025 becomes 0.01, and one of 0.7 becomes 0.4999.
        hs = std::min(std::max(hs, minS), MAX_HALF_WIDTH);
        ht = std::min(std::max(ht, minT), MAX_HALF_WIDTH);
    }
    d->area[0] = g->s - hs;
    d->area[1] = g->s + hs;
    d->area[2] = g->t - ht;
    d->area[3] = g->t + ht;
    if (count) *count = 1;
    if (rectangles) *rectangles = d->area;
    return 0;
}

// ---- ST method 4 ---------------------------------------------------------------------------

RtStatus pointsSTSetArg(RtAAContext *c, RtInt32 id, RtData *value) {
    RtAAFixedData *d = dataOf(c);
    if (!d || !value) return refuse(id, SH_AA_NO_SLOT);
    // The count (id 3) has to be set before the arrays, because it decides how many entries ids 4
    // to 7 read from the caller.
    switch (id) {
    case 3:
        if (value->type != RI_TYPE_NAT32) return refuse(id, SH_AA_NO_SLOT);
        // The upper bound protects the fixed-size point arrays in the record; the copies below
        // rely on count never exceeding it.
        if (value->u.n32 < 1 || value->u.n32 > SH_AA_FIXED_POINTS) return refuse(id, SH_AA_BAD_VALUE);
        d->count = static_cast<RtInt32>(value->u.n32);
        return 0;
    case 4:
    case 5: {
        if (value->type != RI_AA_TYPE_DOUBLE_PTR) return refuse(id, SH_AA_NO_SLOT);
        // Without a count there is nothing to copy, and the call succeeds without looking at the
        // pointer.
        if (d->count <= 0) return 0;
        const auto *from = static_cast<const RtDouble *>(value->u.ptr);
        if (!from) return refuse(id, SH_AA_BAD_VALUE);
        // Id 4 fills column 0 (s) and id 5 column 1 (t) from a flat array of count doubles. So s =
        // {0.1, 0.2} and t = {0.7, 0.8} become the points (0.1, 0.7) and (0.2, 0.8).
        for (RtInt32 i = 0; i < d->count; ++i) d->st[i][id - 4] = from[i];
        return 0;
    }
    case 6:
    case 7: {
        if (value->type != RI_TYPE_GENERICPTR) return refuse(id, SH_AA_NO_SLOT);
        if (d->count <= 0) return 0;
        if (!value->u.ptr) return refuse(id, SH_AA_BAD_VALUE);
        // World points (id 6) and normals (id 7) arrive packed as x, y, z, so the caller must
        // supply 3 * count doubles: 12 for four points.
        std::memcpy(id == 6 ? d->world : d->normals, value->u.ptr, d->count * 3 * sizeof(RtDouble));
        return 0;
    }
    default: return refuse(id, SH_AA_NO_SLOT);
    }
}

RtStatus pointsSTGetArg(RtAAContext *c, RtInt32 id, RtData *value) {
    RtAAFixedData *d = dataOf(c);
    if (!d || !value || id < 3 || id > 7) return refuse(id, SH_AA_NO_SLOT);
    *value = RtData{};
    switch (id) {
    case 3: value->type = RI_TYPE_NAT32, value->u.n32 = static_cast<RtNat32>(d->count); break;
    case 4:
    case 5: value->type = RI_AA_TYPE_DOUBLE_PTR, value->u.ptr = &d->st[0][0]; break;
    case 6: value->type = RI_AA_TYPE_DOUBLE_PTR, value->u.ptr = &d->world[0][0]; break;
    default: value->type = RI_AA_TYPE_DOUBLE_PTR, value->u.ptr = &d->normals[0][0]; break;
    }
    return 0;
}

// Without points there is no footprint to answer.
RtStatus pointsSTPoly(RtAAContext *c, RtInt32, RtInt32 *count, RtDouble **points) {
    RtAAFixedData *d = dataOf(c);
    // The count is zeroed before the checks, so a caller that ignores the status still sees no
    // points.
    if (count) *count = 0;
    if (!d || d->count <= 0) return SH_AA_NO_SLOT;
    if (count) *count = d->count;
    if (points) *points = &d->st[0][0];
    return 0;
}

RtStatus pointsSTRects(RtAAContext *c, RtInt32, RtDouble, RtInt32, RtInt32 *count, RtDouble **rectangles) {
    RtAAFixedData *d = dataOf(c);
    if (count) *count = 0;
    if (!d || !d->area || d->count <= 0) return SH_AA_NO_SLOT;
    // The explicit points are reduced to their bounding box, in the same order as fixedSTRects.
    // The points (0.2, 0.5) and (0.4, 0.3) give 0.2, 0.4, 0.3, 0.5; a single point gives a
    // rectangle of zero size. The clamp argument is not used here.
    RtDouble *r = d->area;
    r[0] = r[1] = d->st[0][0];
    r[2] = r[3] = d->st[0][1];
    for (RtInt32 i = 1; i < d->count; ++i) {
        r[0] = std::min(r[0], d->st[i][0]);
        r[1] = std::max(r[1], d->st[i][0]);
        r[2] = std::min(r[2], d->st[i][1]);
        r[3] = std::max(r[3], d->st[i][1]);
    }
    if (count) *count = 1;
    if (rectangles) *rectangles = r;
    return 0;
}

// ---- PP method 3 ---------------------------------------------------------------------------

RtStatus fixedPPSetArg(RtAAContext *c, RtInt32 id, RtData *value) {
    RtAAFixedData *d = dataOf(c);
    if (!d || !value) return refuse(id, SH_AA_NO_SLOT);
    if (id == 8 && value->type == RI_TYPE_GENERICPTR) {
        if (!value->u.ptr) return refuse(id, SH_AA_BAD_VALUE);
        // Six doubles are read from the caller: the first three are half axis a, the next three b.
        const auto *v = static_cast<const RtDouble *>(value->u.ptr);
        std::memcpy(d->a, v, sizeof d->a);
        std::memcpy(d->b, v + 3, sizeof d->b);
        return 0;
    }
    if (id == 9 && value->type == RI_TYPE_VECTOR) {
        std::memcpy(d->normal, value->u.dv, sizeof d->normal);
        // The one normal is repeated for all four corners, so that fixedPwN can hand out a normal
        // per point straight from the record.
        for (int i = 0; i < 4; ++i) std::memcpy(d->normals[i], d->normal, sizeof d->normal);
        return 0;
    }
    // Also reached when the id is known but the value has the wrong type.
    return refuse(id, SH_AA_NO_SLOT);
}

RtStatus fixedPPGetArg(RtAAContext *c, RtInt32 id, RtData *value) {
    RtAAFixedData *d = dataOf(c);
    if (!d || !value || (id != 8 && id != 9)) return refuse(id, SH_AA_NO_SLOT);
    *value = RtData{};
    if (id == 8) {
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = d->a; // a and b follow each other: six doubles
    } else {
        value->type = RI_TYPE_VECTOR;
        std::memcpy(value->u.dv, d->normal, sizeof d->normal);
    }
    return 0;
}

// The four corners Pw - a, Pw - b, Pw + a, Pw + b into the s,t point storage.
bool fixedCorners(RtAAFixedData *d) {
    // The corners are rebuilt from the current Pw on every query. They go around the centre, with
    // opposite corners two half axes apart: Pw = (5, 5, 0), a = (1, 0, 0), b = (0, 1, 0) gives (4,
    // 5, 0), (5, 4, 0), (6, 5, 0), (5, 6, 0).
    const RtDouble *pw = worldPoint();
    if (!pw) return false;
    for (int k = 0; k < 3; ++k) {
        d->st[0][k] = pw[k] - d->a[k];
        d->st[1][k] = pw[k] - d->b[k];
        d->st[2][k] = pw[k] + d->a[k];
        d->st[3][k] = pw[k] + d->b[k];
    }
    return true;
}

RtStatus fixedPw(RtAAContext *c, RtInt32 *count, RtDouble **points) {
    RtAAFixedData *d = dataOf(c);
    if (!d || !fixedCorners(d)) return SH_AA_NO_SLOT;
    if (count) *count = 4;
    if (points) *points = &d->st[0][0];
    return 0;
}

RtStatus fixedP(RtAAContext *c, RtInt32 *count, RtDouble **points) {
    RtAAFixedData *d = dataOf(c);
    if (!d || !fixedCorners(d)) return SH_AA_NO_SLOT;
    // The shading-space result has its own storage, so the world corners in st stay intact.
    toShading(d->st, d->shading, 4);
    if (count) *count = 4;
    if (points) *points = &d->shading[0][0];
    return 0;
}

RtStatus fixedPwN(RtAAContext *c, RtInt32 *count, RtDouble **points, RtDouble **normals) {
    RtAAFixedData *d = dataOf(c);
    if (!d || !fixedCorners(d)) return SH_AA_NO_SLOT;
    if (count) *count = 4;
    if (points) *points = &d->st[0][0];
    if (normals) *normals = &d->normals[0][0];
    return 0;
}

RtGenericReference *fixedPoly(RtAAContext *c, RtInt32) {
    RtAAFixedData *d = dataOf(c);
    if (!d || !fixedCorners(d)) return nullptr;
    // All corners share the plane's normal; polygonOf copies them into the vertices, so a local
    // array is enough.
    const RtDouble normals[4][3] = {{d->normal[0], d->normal[1], d->normal[2]},
                                    {d->normal[0], d->normal[1], d->normal[2]},
                                    {d->normal[0], d->normal[1], d->normal[2]},
                                    {d->normal[0], d->normal[1], d->normal[2]}};
    return polygonOf(d, d->st, normals);
}

// ---- PP method 4 ---------------------------------------------------------------------------

RtStatus pointsPw(RtAAContext *c, RtInt32 *count, RtDouble **points) {
    RtAAFixedData *d = dataOf(c);
    if (!d || d->count <= 0) return SH_AA_NO_SLOT;
    if (count) *count = d->count;
    if (points) *points = &d->world[0][0];
    return 0;
}

RtStatus pointsP(RtAAContext *c, RtInt32 *count, RtDouble **points) {
    RtAAFixedData *d = dataOf(c);
    if (!d || d->count <= 0) return SH_AA_NO_SLOT;
    // Converted on each query, since the transform of the globals may differ from one call to the
    // next.
    toShading(d->world, d->shading, d->count);
    if (count) *count = d->count;
    if (points) *points = &d->shading[0][0];
    return 0;
}

RtStatus pointsPwN(RtAAContext *c, RtInt32 *count, RtDouble **points, RtDouble **normals) {
    RtAAFixedData *d = dataOf(c);
    if (!d || d->count <= 0) return SH_AA_NO_SLOT;
    if (count) *count = d->count;
    if (points) *points = &d->world[0][0];
    if (normals) *normals = &d->normals[0][0];
    return 0;
}

// The first four points; with fewer, the last point fills the remaining
// corners.
RtGenericReference *pointsPoly(RtAAContext *c, RtInt32) {
    RtAAFixedData *d = dataOf(c);
    if (!d || d->count <= 0) return nullptr;
    RtDouble corners[4][3], normals[4][3];
    for (int i = 0; i < 4; ++i) {
        // Two points, for example, give the indices 0, 1, 1, 1, and a single point gives a ring
        // whose corners coincide. Points beyond the fourth do not take part.
        const int k = std::min(i, d->count - 1);
        std::memcpy(corners[i], d->world[k], sizeof corners[i]);
        std::memcpy(normals[i], d->normals[k], sizeof normals[i]);
    }
    return polygonOf(d, corners, normals);
}

void installPointsST(RtAAContext *c) {
    c->getSTAreaPoly = (RtFunc)pointsSTPoly;
    c->getDecomposedSTArea = (RtFunc)pointsSTRects;
    c->stSetArg = (RtFunc)pointsSTSetArg;
    c->stGetArg = (RtFunc)pointsSTGetArg;
}

// Drops the ring and its vertices together, since the ring's contexts refer to those buffers. The
// next polygon query makes both again.
void clearPolygon(RtAAFixedData *d) {
    RiShadeContextPolygonDestroy(d->ring);
    d->ring = nullptr;
    freeVertices(d);
}

} // namespace

// Replaces only the polygon query. It needs a record that is already configured, and has to come
// after the PP configure calls, which install their own getPPAreaPoly.
RtStatus shAAFixedPixelConfigure(RtAAContext *c) {
    if (!c || !dataOf(c) || (c->methodDataKind != RI_AA_DATA_FIXED && c->methodDataKind != RI_AA_DATA_POINTS))
        return SH_REFUSED;
    c->getPPAreaPoly = (RtFunc)fixedPixelPolygon;
    return 0;
}

// Points the method data at another state, as is needed when a copied record should stop using its
// source's. A context without method data, or of another kind, is left unchanged.
void shAAMethodDataRebind(RtAAContext *c, RtAAState *aa) {
    if (!c || !c->methodData) return;
    if (c->methodDataKind == RI_AA_DATA_FIXED || c->methodDataKind == RI_AA_DATA_POINTS) dataOf(c)->state = aa;
    else if (c->methodDataKind == RI_AA_DATA_ANALYTIC) static_cast<RtAAAnalyticData *>(c->methodData)->state = aa;
}

extern "C" {

RtStatus RiAASTFixedConfigure(RtAAContext *c, RtInt32) {
    if (!c) return SH_REFUSED;
    // Both kinds use the same record type, so a context can switch between them without a new
    // allocation. The stored points, normals and half axes then survive; only the widths are
    // reset.
    const bool reuse =
        c->methodData && (c->methodDataKind == RI_AA_DATA_FIXED || c->methodDataKind == RI_AA_DATA_POINTS);
    if (!reuse) {
        // Data of another kind is released through its own destroy method, before destroyData is
        // overwritten below.
        if (c->destroyData) ((RtAADestroyMethod)c->destroyData)(c);
        auto *d = static_cast<RtAAFixedData *>(RiAllocate(sizeof(RtAAFixedData)));
        if (!d) return SH_NO_MEMORY;
        // Zeroing matters: a null ring, null vertices and a count of 0 are what the other
        // functions read as "nothing made yet".
        std::memset((void *)d, 0, sizeof *d);
        d->area = static_cast<RtDouble *>(RiAllocate(6 * sizeof(RtDouble)));
        if (!d->area) {
            RiDeallocate(d);
            return SH_NO_MEMORY;
        }
        std::memset(d->area, 0, 6 * sizeof(RtDouble));
        d->state = RiAAStateGet();
        c->methodData = d;
        c->methodDataKind = RI_AA_DATA_FIXED;
    }
    c->destroyData = (RtFunc)fixedDestroy;
    c->copyData = (RtFunc)fixedCopy;
    c->getSTAreaPoly = (RtFunc)fixedSTPoly;
    c->getDecomposedSTArea = (RtFunc)fixedSTRects;
    c->stSetArg = (RtFunc)fixedSTSetArg;
    c->stGetArg = (RtFunc)fixedSTGetArg;
    c->handleEvent = nullptr;
    RtAAFixedData *d = dataOf(c);
    d->sWidth = d->tWidth = DEFAULT_WIDTH;
    d->sHalfWidth = d->tHalfWidth = DEFAULT_WIDTH / 2;
    // The minimum half widths live in the shared state, not in the record, so this removes the
    // floor for everything that uses that state.
    if (RtAAState *aa = stateOf(d)) aa->minimumSHalfWidth = aa->minimumTHalfWidth = 0.0;
    return 0;
}

RtStatus RiAASTPointsConfigure(RtAAContext *c, RtInt32 kind) {
    if (!c) return SH_REFUSED;
    const RtStatus st = RiAASTFixedConfigure(c, kind);
    c->methodDataKind = RI_AA_DATA_POINTS;
    if (st) return st;
    // Has to follow the fixed configure, which installs the ST method 3 callbacks that are
    // replaced here.
    installPointsST(c);
    return 0;
}

RtStatus RiAAPPFixedConfigure(RtAAContext *c, RtInt32 kind) {
    if (!c) return SH_REFUSED;
    // Sets up the record and also leaves the context with the ST method 3 callbacks, so s,t
    // queries work beside the world-space ones.
    const RtStatus st = RiAASTFixedConfigure(c, kind);
    if (st) return st;
    c->ppSetArg = (RtFunc)fixedPPSetArg;
    c->ppGetArg = (RtFunc)fixedPPGetArg;
    c->getPPAreaPoly = (RtFunc)fixedPoly;
    c->getSPPCoordsPwN = (RtFunc)fixedPwN;
    c->getSPPCoordsPw = (RtFunc)fixedPw;
    c->getSPPCoordsP = (RtFunc)fixedP;
    // A reused record may still hold a ring and vertices from its earlier method, so polygon
    // building starts fresh.
    clearPolygon(dataOf(c));
    return 0;
}

RtStatus RiAAPPPointsConfigure(RtAAContext *c, RtInt32 kind) {
    if (!c) return SH_REFUSED;
    const RtStatus st = RiAASTFixedConfigure(c, kind);
    if (st) return st;
    c->methodDataKind = RI_AA_DATA_POINTS;
    // The world points and normals are handed over through stSetArg, ids 6 and 7, so these
    // callbacks are needed here as well; no ppSetArg is installed.
    installPointsST(c);
    c->getPPAreaPoly = (RtFunc)pointsPoly;
    c->getSPPCoordsPwN = (RtFunc)pointsPwN;
    c->getSPPCoordsPw = (RtFunc)pointsPw;
    c->getSPPCoordsP = (RtFunc)pointsP;
    clearPolygon(dataOf(c));
    return 0;
}

} // extern "C"
