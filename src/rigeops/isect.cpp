// isect.cpp - intersection of polygonal primitives: the two drivers (a first
// list against a second one, and the current primitive list against itself),
// flattening of lists, boxes, preparation of a primitive before its first
// pair (world coordinates, outlines, planes and boxes) and its finalisation
// afterwards, progress, interrupts, and the module-lifetime resources of the
// area.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "quarn/rimemman.h"
#include "quarn/risysprogress.h"
#include "quarn/risysref.h"
#include "quarn/rixform.h"
#include "rigeops/isectint.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_GEOMETRY_OPERATORS;
constexpr RtNat32 PROGRESS_START = 0x160103u, PROGRESS_END = 0x160109u;
constexpr RtPropertyId POLY_D0_DATA_INDEX = 531;
constexpr RtPropertyId EDGE_POLYS = 772, EDGE_EDGES = 775;

// Resources that live from module start to termination.
struct IsectModule {
    bool started = false;
    RtPropertyId d0Data = 0;
    RtFreeList *edgeUses = nullptr;  // 0x160004
    RtFreeList *loops = nullptr;     // 0x160005
    RtFreeList *crossings = nullptr; // 0x160006
    RtFreeList *segEnds = nullptr;   // 0x160007
};
IsectModule g_module;
double g_tolerance = 1e-8;

void diagnostic(RtStatus status, RtInt32 number) {
    RiDiagnosticBegin(status, number, MODULE);
    RiDiagnosticEnd();
}

void progressCode(RtNat32 id) {
    RtData none{};
    RiProgress(id, &none);
}

// ---- lists ----
RtPrimFlag primType(RtPrim *p) { return p->flags & RI_PRIM_TYPE_MASK; }

// The flattened input: polygon and mesh primitives, each with the transform
// that carries it into world coordinates when a group on its way holds one
// (its own transform followed by those of its groups, innermost first; owned
// until the end of the operation), else null (its own transform, if any,
// is used).
struct Flat {
    std::vector<RtPrim *> prims;
    std::vector<RtTransform *> xfs;
    std::vector<RtPrim *> groups;
    std::vector<RtTransform *> chain; // transforms of the groups being walked
};

// The composed transforms of the running operation.
std::vector<RtTransform *> g_composed;

void releaseComposed() {
    for (RtTransform *xf : g_composed) RiTransformDestroy(xf);
    g_composed.clear();
}

RtTransform *primTransform(RtPrim *p) {
    if (!(p->flags & RI_PRIM_HAS_TRANSFORM)) return nullptr;
    return RiPrimitiveGetTransform(p);
}

// The member's own transform followed by the group transforms of the walk.
RtStatus composedTransform(RtPrim *p, const std::vector<RtTransform *> &chain, RtTransform *&out) {
    out = nullptr;
    if (chain.empty()) return 0;
    RtTransform *own = primTransform(p);
    RtTransform *xf = own ? RiTransformCopy(own) : RiTransformCreate();
    if (!xf) return 0x40000002u;
    g_composed.push_back(xf);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) RiTransformConcatenate(xf, *it);
    out = xf;
    return 0;
}

// Appends the polygon and mesh primitives of a reference ring (named by its
// last node), group members in their order. Groups nested in themselves are
// walked once.
RtStatus flattenGeom(RtGeomReference *ring, Flat &flat);

RtStatus flattenOne(RtPrim *p, Flat &flat) {
    if (!p) return RI_GEOPS_ERR_ARG;
    const RtPrimFlag type = primType(p);
    if (type == RI_PRIM_POLYGON || type == RI_PRIM_MESH) {
        if (std::find(flat.prims.begin(), flat.prims.end(), p) != flat.prims.end()) return 0;
        RtTransform *xf = nullptr;
        const RtStatus st = composedTransform(p, flat.chain, xf);
        if (st) return st;
        flat.prims.push_back(p);
        flat.xfs.push_back(xf);
        return 0;
    }
    if (type != RI_PRIM_GROUP) return 0;
    if (std::find(flat.groups.begin(), flat.groups.end(), p) != flat.groups.end()) return 0;
    flat.groups.push_back(p);
    auto *members = static_cast<RtGeomReference *>(isectPrimPtr(p, RI_PROP_PREFS));
    if (!members) return 0;
    // A transform kept on the group itself places every member.
    RtTransform *own = primTransform(p);
    if (own) flat.chain.push_back(own);
    const RtStatus st = flattenGeom(members, flat);
    if (own) flat.chain.pop_back();
    return st;
}

RtStatus flattenGeom(RtGeomReference *ring, Flat &flat) {
    if (!ring) return RI_GEOPS_ERR_ARG;
    RtGeomReference *n = ring->next;
    RtStatus st = 0;
    do {
        if (!n) return RI_GEOPS_ERR_ARG;
        st |= flattenOne(static_cast<RtPrim *>(n->entity), flat);
        n = n->next;
    } while (n != ring->next);
    return st;
}

RtStatus flatten(RtGenericReference *ring, Flat &flat) {
    if (!ring) return RI_GEOPS_ERR_ARG;
    // A generic ring has the layout of a geometry reference ring.
    return flattenGeom(reinterpret_cast<RtGeomReference *>(ring), flat);
}

// ---- boxes ----
template <class F> void eachVertex(RtPrim *p, RtInt32 vNext, F &&f) {
    void *head = isectPrimPtr(p, RI_PROP_VERTS), *v = head;
    if (vNext < 0 || !head) return;
    do {
        void *next = isectLoadPtr(v, vNext);
        f(v);
        v = next;
    } while (v && v != head);
}

// The world box of a primitive not yet prepared (its bounds property is
// added to the contents when missing).
void worldBox(RtPrim *p, RtTransform *xf, double *box) {
    RtContents *c = RiPrimitiveGetContents(p);
    if (RiContentsFindOffset(c, RI_PROP_BOUNDS) < 0) {
        const RtPropertyId id = RI_PROP_BOUNDS;
        RtContents *u = RiContentsUnion(c, 1, &id);
        if (u && RiPrimitiveSetContents(p, u) == 0) RiPrimitiveResetProperty(p, RI_PROP_BOUNDS);
        c = RiPrimitiveGetContents(p);
    }
    const RtInt32 w = RiContentsFindOffset(c, RI_VERT_WORLD), nx = RiContentsFindOffset(c, RI_VERT_NEXT);
    box[0] = box[2] = box[4] = HUGE_VAL;
    box[1] = box[3] = box[5] = -HUGE_VAL;
    if (w < 0) return;
    eachVertex(p, nx, [&](void *v) {
        double q[3];
        std::memcpy(q, static_cast<char *>(v) + w, sizeof q);
        if (xf) RiTransformPoint(q, q, xf);
        for (int k = 0; k < 3; ++k) {
            box[2 * k] = std::min(box[2 * k], q[k]);
            box[2 * k + 1] = std::max(box[2 * k + 1], q[k]);
        }
    });
}

// ---- preparation and finalisation ----
struct Entry {
    RtPrim *prim;
    double box[6];
    IsectPrim *prep = nullptr;
    RtTransform *xf = nullptr; // into world coordinates (null: none)
};

bool excluded(const Entry &e) { return (e.prim->flags & ISECT_EXCLUDED) != 0; }

RtStatus ensureContents(RtPrim *p, bool &added) {
    added = false;
    const RtPropertyId ids[] = {RI_PROP_BOUNDS, RI_PROP_EDGES, RI_POLY_EDGES, g_module.d0Data, RI_POLY_PLANE,
                                RI_POLY_AREA, RI_POLY_FLAGS, RI_POLY_NEXT, RI_EDGE_NEXT, RI_EDGE_FLAGS,
                                RI_EDGE_VREFS, EDGE_POLYS, EDGE_EDGES, RI_VERT_SCREEN};
    RtContents *c = RiPrimitiveGetContents(p);
    bool missing = false;
    for (RtPropertyId id : ids)
        if (id && RiContentsFindOffset(c, id) < 0) missing = true;
    if (!missing) return 0;
    std::vector<RtPropertyId> add;
    for (RtPropertyId id : ids)
        if (id) add.push_back(id);
    RtContents *u = RiContentsUnion(c, static_cast<RtNat32>(add.size()), add.data());
    const RtStatus st = u ? RiPrimitiveSetContents(p, u) : 0x40000006u;
    if (st & 4u) diagnostic(0x40000000u, 102);
    added = st == 0;
    return st;
}

void readPolygon(IsectPrim &ip, void *poly) {
    IsectPoly rec;
    rec.poly = poly;
    auto *ring = static_cast<RtGeomReference *>(isectLoadPtr(poly, ip.pVrefs));
    if (ring) {
        RtGeomReference *n = ring->next;
        do {
            if (n->entity) rec.ring.push_back(n->entity);
            n = n->next;
        } while (n && n != ring->next);
    }
    isectMeasurePolygon(ip, rec);
    ip.polys.push_back(std::move(rec));
}

// Prepares a primitive: mesh type, the property set of the operation, world
// positions, outlines, planes and boxes.
RtStatus prepare(Entry &e) {
    RtPrim *p = e.prim;
    bool added = false;
    RtStatus st = ensureContents(p, added);
    if (st) return st;
    auto *ip = new (std::nothrow) IsectPrim();
    if (!ip) {
        diagnostic(0x40000000u, 102);
        return 0x40000006u;
    }
    ip->prim = p;
    RtContents *c = RiPrimitiveGetContents(p);
    ip->vWorld = RiContentsFindOffset(c, RI_VERT_WORLD);
    ip->vNext = RiContentsFindOffset(c, RI_VERT_NEXT);
    ip->vCovert = RiContentsFindOffset(c, RI_VERT_COVERT);
    ip->vNormal = RiContentsFindOffset(c, RI_VERT_NORMAL);
    ip->pVrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
    ip->pNext = RiContentsFindOffset(c, RI_POLY_NEXT);
    ip->pFlags = RiContentsFindOffset(c, RI_POLY_FLAGS);
    ip->pPrev = RiContentsFindOffset(c, RI_POLY_PREV);
    ip->eNext = RiContentsFindOffset(c, RI_EDGE_NEXT);
    ip->eFlags = RiContentsFindOffset(c, RI_EDGE_FLAGS);
    ip->eVrefs = RiContentsFindOffset(c, RI_EDGE_VREFS);
    ip->ePolys = RiContentsFindOffset(c, EDGE_POLYS);
    ip->eEdges = RiContentsFindOffset(c, EDGE_EDGES);
    ip->pEdges = RiContentsFindOffset(c, RI_POLY_EDGES);
    ip->pD0 = g_module.d0Data ? RiContentsFindOffset(c, g_module.d0Data) : -1;
    p->flags = (p->flags & ~RI_PRIM_TYPE_MASK) | RI_PRIM_MESH | ISECT_PREPARED;
    e.prep = ip;
    if (ip->vWorld < 0 || ip->pVrefs < 0 || ip->pNext < 0) return 0;
    // The edge topology (and the box) follow the properties just added.
    if (added || (!isectPrimPtr(p, RI_PROP_EDGES) && isectPrimPtr(p, RI_PROP_POLYS))) {
        isectRebuildEdges(p);
        RiPrimitiveResetProperty(p, RI_PROP_BOUNDS);
    }
    if (RtTransform *xf = e.xf) {
        eachVertex(p, ip->vNext, [&](void *v) {
            double *q = isectPos(*ip, v);
            RiTransformPoint(q, q, xf);
        });
        ip->world = true;
    }
    const GeometryOperatorsState *s = geopsState();
    if (s && s->stitch) isectStitch(*ip);
    if (void *first = isectPrimPtr(p, RI_PROP_POLYS)) {
        void *poly = first;
        do {
            readPolygon(*ip, poly);
            poly = isectLoadPtr(poly, ip->pNext);
        } while (poly && poly != first);
    }
    st = isectBuildLoops(*ip);
    if (p->flags & ISECT_EXCLUDED) {
        // Excluded while prepared: it keeps no loops and loses its edge
        // topology; the wind-up returns it to its own coordinates.
        isectReleaseLoops(*ip);
        RiEdgeDestroy(p, nullptr);
    }
    return st;
}

// Finalises a prepared primitive: imprints its segments, returns it to its
// own coordinates and settles its type and counts.
RtStatus finalise(Entry &e) {
    IsectPrim *ip = e.prep;
    if (!ip) return 0;
    RtPrim *p = e.prim;
    RtStatus st = 0;
    bool changed = false, holes = false;
    for (const IsectPoly &poly : ip->polys)
        if (!poly.segs.empty()) changed = true;
    // Polygons that keep their outline keep its holes (flag 2 when the
    // outline joins several loops by bridges); a cut polygon's pieces are
    // settled by the imprint.
    for (const IsectPoly &poly : ip->polys) {
        if (!poly.loops || !poly.segs.empty() || ip->pFlags < 0) continue;
        RtNat32 flags = 0;
        std::memcpy(&flags, static_cast<char *>(poly.poly) + ip->pFlags, sizeof flags);
        flags = poly.loops > 1 ? (flags | 2u) : (flags & ~2u);
        std::memcpy(static_cast<char *>(poly.poly) + ip->pFlags, &flags, sizeof flags);
        holes |= poly.loops > 1;
    }
    const bool single = ip->polys.size() == 1 && ip->polys[0].loops == 0;
    isectReleaseLoops(*ip);
    if (changed) st |= isectImprintPrimitive(*ip);
    if (ip->world) {
        if (RtTransform *xf = e.xf)
            eachVertex(p, ip->vNext, [&](void *v) {
                double *q = isectPos(*ip, v);
                RiTransformInversePoint(q, q, xf);
            });
    }
    RtNat32 npolys = 0;
    void *first = isectPrimPtr(p, RI_PROP_POLYS);
    if (first && ip->pNext >= 0) {
        void *poly = first;
        do {
            ++npolys;
            poly = isectLoadPtr(poly, ip->pNext);
        } while (poly && poly != first);
    }
    // A single polygon without loops (fewer than three edges) is left as a
    // polyline.
    const RtPrimFlag type = npolys == 1 ? (single ? RI_PRIM_POLYLINE : RI_PRIM_POLYGON) : RI_PRIM_MESH;
    p->flags = (p->flags & ~(RI_PRIM_TYPE_MASK | ISECT_PREPARED | 0x20u)) | type | (ip->holes || holes ? 0x20u : 0u);
    if (changed) {
        RiPrimitiveResetProperty(p, RI_PROP_BOUNDS);
        if (!(p->flags & 0x80u)) {
            RiPrimitiveResetProperty(p, RI_PROP_NPOLYS);
            RiPrimitiveResetProperty(p, RI_PROP_NEDGES);
            RiPrimitiveResetProperty(p, RI_PROP_NVERTS);
        }
    }
    delete ip;
    e.prep = nullptr;
    return st;
}

// Drops a primitive's edge topology.
void dropEdges(RtPrim *p) { RiEdgeDestroy(p, nullptr); }

// ---- the pair scan ----
double boxSize(const double *a, const double *b) {
    double s = 0;
    for (int k = 0; k < 3; ++k) {
        s = std::max(s, a[2 * k + 1] - a[2 * k]);
        s = std::max(s, b[2 * k + 1] - b[2 * k]);
    }
    return s;
}

void setTolerance(const double *a, const double *b) {
    const GeometryOperatorsState *s = geopsState();
    g_tolerance = std::max(1e-8, s->relativeTolerance * boxSize(a, b));
}

struct Scan {
    GeometryOperatorsState *s;
    RtNat32 polyPairs = 0;
    RtNat32 pairs = 0, lastReport = 0;
    double step = 0;

    // Polls the interrupt every control-0x160001 polygon pairs.
    RtStatus countPolyPair() {
        if (++polyPairs % std::max<RtNat32>(1, s->interruptInterval) == 0) return RiGeopsCheckInterrupt();
        return 0;
    }
    void countPair() {
        ++pairs;
        if (pairs - lastReport > s->progressInterval) {
            lastReport = pairs;
            RiGeopsReportProgress(pairs * step);
        }
    }
};

// Intersects the polygons of two prepared primitives (the same primitive:
// every unordered pair of its polygons).
RtStatus intersectPrims(Scan &scan, Entry &e1, Entry &e2, bool cutBoth) {
    IsectPrim &p1 = *e1.prep, &p2 = *e2.prep;
    const bool self = &p1 == &p2;
    p1.tol = std::max(p1.tol, g_tolerance);
    p2.tol = std::max(p2.tol, g_tolerance);
    // A polygon without loops is skipped; one without an outer loop has no
    // box, which ends the scan with 2.
    for (size_t i = 0; i < p1.polys.size(); ++i) {
        if (!p1.polys[i].loops) continue;
        if (!p1.polys[i].outer) return 2;
        if (!p1.polys[i].valid || !isectBoxesOverlap(p1.polys[i].box, e2.box)) continue;
        for (size_t j = self ? i + 1 : 0; j < p2.polys.size(); ++j) {
            if (!p2.polys[j].loops) continue;
            if (!p2.polys[j].outer) return 2;
            if (!p2.polys[j].valid || !isectBoxesOverlap(p1.polys[i].box, p2.polys[j].box)) continue;
            RtStatus st = isectPolygonPair(p1, p1.polys[i], p2, p2.polys[j], cutBoth);
            if (st) return st;
            st = scan.countPolyPair();
            if (st) return st;
        }
    }
    return 0;
}

RtStatus prepareIfNeeded(Entry &e) {
    if (e.prep || excluded(e)) return 0;
    return prepare(e);
}

// One primitive pair of the scan. Answers the status that ends the scan.
RtStatus pairStep(Scan &scan, Entry &e1, Entry &e2, bool cutBoth, bool &nextFirst) {
    if (excluded(e2)) return 0;
    if (!isectBoxesOverlap(e1.box, e2.box)) return 0;
    RtStatus st = prepareIfNeeded(e1);
    if (!st) st = prepareIfNeeded(e2);
    if (st) return st;
    if (excluded(e1) || excluded(e2)) return 0;
    setTolerance(e1.box, e2.box);
    st = intersectPrims(scan, e1, e2, cutBoth);
    if (st & 0x20000000u) {
        // The imprint could not be completed: both leave the operation.
        finalise(e1);
        finalise(e2);
        dropEdges(e1.prim);
        dropEdges(e2.prim);
        e1.prim->flags |= ISECT_EXCLUDED;
        e2.prim->flags |= ISECT_EXCLUDED;
        nextFirst = true;
        return 0;
    }
    return st;
}

// Wind-up: finalises every prepared primitive and clears the marks.
RtStatus windUp(std::vector<Entry> &entries, RtStatus status) {
    for (Entry &e : entries) {
        if (e.prep) {
            status |= finalise(e);
            if (status) dropEdges(e.prim);
        }
        e.prim->flags &= ~(ISECT_PREPARED | ISECT_EXCLUDED);
    }
    return status;
}

RtStatus endOperation(RtStatus status) {
    RiGeopsReportProgress(100.0);
    progressCode(PROGRESS_END);
    return status;
}

RtStatus beginOperation(GeometryOperatorsState *s) {
    if (s->statusWord) *s->statusWord = 0;
    s->processNumber = 1;
    progressCode(PROGRESS_START);
    RiGeopsReportProgress(0.0);
    return 0;
}

RtStatus emptyInput() {
    diagnostic(0x20000000u, 545);
    return endOperation(16);
}

// Builds the entries of a flattened list with their world boxes; 64 when
// interrupted between primitives.
RtStatus makeEntries(const Flat &flat, std::vector<Entry> &out) {
    for (size_t i = 0; i < flat.prims.size(); ++i) {
        RtPrim *p = flat.prims[i];
        Entry e{p, {}, nullptr, flat.xfs[i] ? flat.xfs[i] : primTransform(p)};
        worldBox(p, e.xf, e.box);
        out.push_back(e);
        if (RiGeopsCheckInterrupt()) return 64;
    }
    return 0;
}

RtStatus flattenChecked(RtGenericReference *list, Flat &prims) {
    RtStatus st = flatten(list, prims);
    if (st & 4u) diagnostic(0x40000000u, 102);
    return st;
}

} // namespace

// ---- shared helpers ----
double &isectTolerance() { return g_tolerance; }
RtFreeList *isectUseList() { return g_module.edgeUses; }
RtFreeList *isectLoopList() { return g_module.loops; }

void *isectLoadPtr(const void *block, RtInt32 offset) {
    void *v = nullptr;
    if (block && offset >= 0) std::memcpy(&v, static_cast<const char *>(block) + offset, sizeof v);
    return v;
}

void isectStorePtr(void *block, RtInt32 offset, const void *value) {
    if (block && offset >= 0) std::memcpy(static_cast<char *>(block) + offset, &value, sizeof value);
}

void *isectPrimPtr(RtPrim *prim, RtPropertyId id) {
    if (!prim || !prim->block) return nullptr;
    return isectLoadPtr(prim->block, RiContentsFindOffset(RiPrimitiveGetContents(prim), id));
}

void isectSetPrimPtr(RtPrim *prim, RtPropertyId id, const void *value) {
    if (!prim || !prim->block) return;
    isectStorePtr(prim->block, RiContentsFindOffset(RiPrimitiveGetContents(prim), id), value);
}

void isectMeasurePolygon(const IsectPrim &ip, IsectPoly &poly) {
    poly.valid = false;
    // Newell normal on centred positions.
    double c[3] = {0, 0, 0}, nrm[3] = {0, 0, 0};
    const size_t m = poly.ring.size();
    for (void *v : poly.ring)
        for (int k = 0; k < 3; ++k) c[k] += isectPos(ip, v)[k] / static_cast<double>(m ? m : 1);
    for (size_t i = 0; i < m; ++i) {
        const double *a = isectPos(ip, poly.ring[i]), *b = isectPos(ip, poly.ring[(i + 1) % m]);
        const double ax = a[0] - c[0], ay = a[1] - c[1], az = a[2] - c[2];
        const double bx = b[0] - c[0], by = b[1] - c[1], bz = b[2] - c[2];
        nrm[0] += (ay - by) * (az + bz);
        nrm[1] += (az - bz) * (ax + bx);
        nrm[2] += (ax - bx) * (ay + by);
    }
    const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    poly.box[0] = poly.box[2] = poly.box[4] = HUGE_VAL;
    poly.box[1] = poly.box[3] = poly.box[5] = -HUGE_VAL;
    for (void *v : poly.ring) {
        const double *q = isectPos(ip, v);
        for (int k = 0; k < 3; ++k) {
            poly.box[2 * k] = std::min(poly.box[2 * k], q[k]);
            poly.box[2 * k + 1] = std::max(poly.box[2 * k + 1], q[k]);
        }
    }
    if (m >= 3 && len > 0) {
        for (int k = 0; k < 3; ++k) poly.plane[k] = nrm[k] / len;
        poly.plane[3] = -(poly.plane[0] * c[0] + poly.plane[1] * c[1] + poly.plane[2] * c[2]);
        poly.valid = true;
    }
}

double *isectPos(const IsectPrim &p, void *vertex) {
    return reinterpret_cast<double *>(static_cast<char *>(vertex) + p.vWorld);
}

bool isectBoxesOverlap(const double *a, const double *b) {
    for (int k = 0; k < 3; ++k)
        if (!(a[2 * k + 1] + 1e-6 >= b[2 * k] && b[2 * k + 1] + 1e-6 >= a[2 * k])) return false;
    return true;
}

// ---- the public driver ----
namespace {

// One pair of a scan: intersects e1 with e2, counts the pair and, while no
// status is set, checks for an interrupt. True when the scan moves on to
// the next first entry.
bool scanPair(Scan &scan, Entry &e1, Entry &e2, bool cutBoth, RtStatus &st) {
    bool nextFirst = false;
    st = pairStep(scan, e1, e2, cutBoth, nextFirst);
    scan.countPair();
    if (nextFirst) return true;
    if (!st) st = RiGeopsCheckInterrupt();
    return false;
}

// The end of a scan: a status with bit 2 set (other than the interrupt's
// 64) finalises and unmarks every prepared primitive and is answered as it
// is; any other status winds the entries up.
RtStatus finishScan(std::vector<Entry> &all, RtStatus st) {
    if ((st & 4u) && st != 64) {
        for (Entry &e : all) {
            if (e.prep) finalise(e);
            e.prim->flags &= ~(ISECT_PREPARED | ISECT_EXCLUDED);
        }
        return endOperation(st);
    }
    return endOperation(windUp(all, st));
}

RtStatus intersectLists(GeometryOperatorsState *s, RtGenericReference *first, RtGenericReference *second,
                        std::vector<Entry> &all) {
    Flat prims1, prims2;
    if (!first || flattenChecked(first, prims1) != 0 || prims1.prims.empty()) return emptyInput();
    std::vector<Entry> e1, e2;
    // An interrupt while boxes are ensured ends the operation before
    // anything is changed; it answers 64 like an interrupt of the scan.
    if (makeEntries(prims1, e1)) return endOperation(64);
    if (!second || flattenChecked(second, prims2) != 0 || prims2.prims.empty()) return emptyInput();
    if (makeEntries(prims2, e2)) return endOperation(64);

    // A primitive in both lists shares one entry.
    all = e1;
    std::vector<size_t> idx2;
    for (const Entry &e : e2) {
        auto it = std::find_if(all.begin(), all.end(), [&](const Entry &x) { return x.prim == e.prim; });
        if (it == all.end()) {
            all.push_back(e);
            idx2.push_back(all.size() - 1);
        } else {
            idx2.push_back(static_cast<size_t>(it - all.begin()));
        }
    }
    Scan scan{s};
    scan.step = 100.0 / (static_cast<double>(e1.size()) * static_cast<double>(e2.size()) + 1.0);
    RtStatus st = 0;
    for (size_t i = 0; i < e1.size() && !st; ++i) {
        for (size_t j = 0; j < idx2.size() && !st; ++j) {
            if (excluded(all[i])) break;
            if (scanPair(scan, all[i], all[idx2[j]], s->cutBoth != 0, st)) break;
        }
    }
    return finishScan(all, st);
}

RtStatus intersectCurrentList(GeometryOperatorsState *s, std::vector<Entry> &all) {
    Flat prims;
    RtGenericReference *list = RiPrimitiveListGet();
    if (!list || flattenChecked(list, prims) != 0 || prims.prims.empty()) return emptyInput();
    if (prims.prims.size() == 1 && !s->selfIntersect) return emptyInput();
    if (makeEntries(prims, all)) return endOperation(64);
    RtStatus st = 0;
    if (s->selfIntersect)
        for (Entry &e : all)
            if (!st) st = prepareIfNeeded(e);
    const double n = static_cast<double>(all.size());
    Scan scan{s};
    scan.step = 100.0 / (n * (n - 1) / 2 + 1);
    for (size_t i = 0; i < all.size() && !st; ++i) {
        if (excluded(all[i])) continue;
        if (s->selfIntersect && all[i].prep) {
            setTolerance(all[i].box, all[i].box);
            st = intersectPrims(scan, all[i], all[i], s->cutBoth != 0);
            if (st) break;
        }
        for (size_t j = i + 1; j < all.size() && !st; ++j) {
            if (excluded(all[i])) break;
            if (scanPair(scan, all[i], all[j], s->cutBoth != 0, st)) break;
        }
    }
    return finishScan(all, st);
}

// Runs an operation; when memory runs out on the way (diagnostic 102) every
// primitive it prepared is returned to its own coordinates without the
// segments found so far and without edge topology, and 0x40000006 answered.
template <class F> RtStatus guarded(std::vector<Entry> &all, F &&body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        diagnostic(0x40000000u, 102);
        for (Entry &e : all) {
            if (e.prep) {
                for (IsectPoly &poly : e.prep->polys) poly.segs.clear();
                try {
                    finalise(e);
                } catch (const std::bad_alloc &) {
                    isectReleaseLoops(*e.prep);
                    delete e.prep;
                    e.prep = nullptr;
                }
                dropEdges(e.prim);
            }
            e.prim->flags &= ~(ISECT_PREPARED | ISECT_EXCLUDED);
        }
        return endOperation(0x40000006u);
    }
}

} // namespace

extern "C" RI_API RtStatus RiPrimitiveReferenceIntersect(RtGenericReference *first, RtGenericReference *second) {
    GeometryOperatorsState *s = geopsState();
    if (!s) return RI_GEOPS_ERR_ARG;
    beginOperation(s);
    std::vector<Entry> all;
    const RtStatus st = guarded(all, [&] { return intersectLists(s, first, second, all); });
    isectCutterRelease();
    releaseComposed();
    return st;
}

RtStatus geopsExecuteIntersect() {
    GeometryOperatorsState *s = geopsState();
    if (!s) return RI_GEOPS_ERR_ARG;
    beginOperation(s);
    std::vector<Entry> all;
    const RtStatus st = guarded(all, [&] { return intersectCurrentList(s, all); });
    isectCutterRelease();
    releaseComposed();
    return st;
}

// ---- module start and termination of the area ----
RtStatus geopsIntersectStart() {
    if (g_module.edgeUses || g_module.loops || g_module.crossings || g_module.segEnds) return RI_GEOPS_ERR_ARG;
    g_tolerance = 1e-8;
    char name[64];
    std::snprintf(name, sizeof name, "rigeops:%s:%d", "d0_data", static_cast<int>(POLY_D0_DATA_INDEX));
    g_module.d0Data = RiPolygonDeclareProperty(name, RI_TYPE_GENERICPTR, 1);
    g_module.edgeUses = RiFreeListCreate(0x160004u, 3 * sizeof(void *));
    g_module.loops = RiFreeListCreate(0x160005u, 3 * sizeof(void *));
    g_module.crossings = RiFreeListCreate(0x160006u, 64);
    g_module.segEnds = RiFreeListCreate(0x160007u, 104);
    if (!g_module.edgeUses || !g_module.loops || !g_module.crossings || !g_module.segEnds) {
        diagnostic(0x40000000u, 102);
        geopsIntersectTerminate();
        return 0x40000006u;
    }
    g_module.started = true;
    return 0;
}

RtStatus geopsIntersectTerminate() {
    isectCutterRelease();
    RtFreeList **lists[] = {&g_module.edgeUses, &g_module.loops, &g_module.crossings, &g_module.segEnds};
    bool any = false;
    for (RtFreeList **l : lists)
        if (*l) {
            RiFreeListDestroy(*l);
            *l = nullptr;
            any = true;
        }
    g_module.started = false;
    return any ? 0 : RI_GEOPS_ERR_ARG;
}
