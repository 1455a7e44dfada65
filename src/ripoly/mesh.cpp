// mesh.cpp - the one-call builders of mesh and polyline-set primitives from
// loop counts, an index array and one packed data array per vertex
// property. Degenerate loops and polygons are dropped; holes are bridged
// into their polygon's outer loop.
#include <vector>

#include "quarn/risystem.h"
#include "ripoly/polymod.h"

namespace {

// Work arrays of the vertex data: element sizes and current addresses.
struct DataCursor {
    // Byte step per property: how far its address moves from one vertex to the next.
    std::vector<RtNat32> sizes;
    // Address of the next value to read for each property. These point straight into the caller's
    // arrays, which must stay valid while the vertices are filled.
    std::vector<const char *> at;
};

// The work arrays for nprops properties; false when memory fails.
bool cursorInit(DataCursor &c, RtNat32 nprops, const RtPropertyId *props, const RtData *data) {
    try {
        c.sizes.resize(nprops);
        c.at.resize(nprops);
    } catch (...) {
        return false;
    }
    for (RtNat32 k = 0; k < nprops; ++k) {
        RtNat16 size = 0;
        RiPropertyEnquire(props[k], nullptr, nullptr, nullptr, &size);
        c.sizes[k] = size;
        c.at[k] = (const char *)data[k].u.ptr;
    }
    return true;
}

// Sets every supplied property of a vertex from the current addresses and advances them.
void cursorFill(DataCursor &c, RtPrim *prim, void *vertex, RtNat32 nprops, const RtPropertyId *props) {
    // The arrays are packed, so each property steps by its own element size: with a size of 12,
    // the sixth vertex reads at byte 60. One call consumes exactly one vertex, so calls must
    // follow vertex index order.
    for (RtNat32 k = 0; k < nprops; ++k) {
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = (void *)c.at[k];
        RiVertexSetProperty(prim, vertex, props[k], &d);
        c.at[k] += c.sizes[k];
    }
}

// True when there is no property at all, or when an array or one of its data pointers is null.
// buildMesh asks this before it creates anything.
bool refused(RtNat32 nprops, const RtPropertyId *props, const RtData *data) {
    if (nprops == 0 || !props || !data) return true;
    for (RtNat32 k = 0; k < nprops; ++k)
        if (!data[k].u.ptr) return true;
    return false;
}

// Works in two passes: counts and indices are measured first, so unusable input returns null
// before anything is created; then the vertices and, polygon by polygon, the reference rings are
// built. nloops gives the loops per polygon, or is null for one each; nverts has one count per
// loop; indices holds the vertex indices of all loops end to end. Null also results when no
// polygon survives.
RtPrim *buildMesh(RtPrimFlag type, RtNat32 npolys, const RtNat32 *nloops, const RtNat32 *nverts,
                  const RtNat32 *indices, RtNat32 nprops, const RtPropertyId *props, const RtData *data) {
    PolyState *s = polyState();
    if (!s) return nullptr;
    if (npolys == 0 || !nverts || !indices || refused(nprops, props, data)) return nullptr;
    // Least vertex count of a polygon's first loop; any other primitive type gets 0 and is
    // refused.
    const RtNat32 m = type == RI_PRIM_MESH ? 3 : type == RI_PRIM_POLYLINESET ? 2 : 0;
    if (!m) return nullptr;
    const char *fname = "RiPrimitiveCreateMesh";
    // Loops, holes and whether any polygon is usable at all.
    uint64_t L = 0;
    bool holes = false, usable = false;
    for (RtNat32 p = 0; p < npolys; ++p) {
        const RtNat32 n = nloops ? nloops[p] : 1;
        if (n > 1) holes = true;
        // L is the index of this polygon's first loop, and only that loop decides. With nloops {2,
        // 1} the counts tested are nverts[0] and nverts[2]. Testing n first avoids reading a count
        // that a polygon without loops does not have.
        if (n > 0 && nverts[L] >= m) usable = true;
        L += n;
    }
    if (!usable) return nullptr;
    DataCursor cur;
    if (!cursorInit(cur, nprops, props, data)) {
        polyNoMemory(fname);
        return nullptr;
    }
    uint64_t R = 0;
    for (uint64_t i = 0; i < L; ++i) R += nverts[i];
    if (R == 0) return nullptr;
    uint64_t V = 0;
    // V becomes the highest index plus one, so indices 0, 1, 5 give six vertices, and every data
    // array must hold six elements although 2 to 4 are unreferenced. The 64-bit sum keeps index
    // 0xFFFFFFFF from wrapping to 0.
    for (uint64_t i = 0; i < R; ++i)
        if (indices[i] + (uint64_t)1 > V) V = indices[i] + (uint64_t)1;
    std::vector<void *> verts;
    try {
        verts.resize(V);
    } catch (...) {
        polyNoMemory(fname);
        return nullptr;
    }
    RtContents *contents = RiPolygonsGetBuildContents(type == RI_PRIM_MESH, 1, nprops, props);
    if (contents && holes) {
        // Bridging walks some edges twice, so a mesh with holes also carries the edges property,
        // which is reset at the end.
        const RtPropertyId edges = RI_PROP_EDGES;
        contents = RiContentsUnion(contents, 1, &edges);
    }
    RtPrim *prim = contents ? RiPrimitiveCreate(contents, type) : nullptr;
    if (!prim) {
        polyNoMemory(fname);
        return nullptr;
    }
    contents = RiPrimitiveGetContents(prim);
    // A negative offset means the field is absent; each use below tests for that.
    const RtInt32 wo = RiContentsFindOffset(contents, RI_VERT_WORLD);
    const RtInt32 vno = RiContentsFindOffset(contents, RI_VERT_NEXT);
    const RtInt32 pno = RiContentsFindOffset(contents, RI_POLY_NEXT);
    const RtInt32 vro = RiContentsFindOffset(contents, RI_POLY_VREFS);
    // Destroys only what hangs on the primitive. A polygon under construction is not linked yet,
    // so callers must release it and its loose references first.
    auto fail = [&]() -> RtPrim * {
        RiPrimitiveDestroy(prim);
        polyNoMemory(fname);
        return nullptr;
    };
    // The vertices, in index order, in one ring entered at vertex 0.
    for (uint64_t i = 0; i < V; ++i) {
        void *v = RiVertexCreate(prim);
        if (!v) return fail();
        cursorFill(cur, prim, v, nprops, props);
        verts[i] = v;
        if (i == 0) polySetPrimPtr(prim, RI_PROP_VERTS, v);
        else if (vno >= 0) polyStorePtr(verts[i - 1], vno, v);
    }
    // Closes the ring. V is at least 1 here because R is not 0.
    if (vno >= 0) polyStorePtr(verts[V - 1], vno, verts[0]);
    const double t = s->tolerance;
    auto coincide = [&](void *a, void *b) {
        // Without world positions no two vertices count as coincident, so no reference is left
        // out.
        if (wo < 0) return false;
        double p[3], q[3];
        polyWorld(a, wo, p);
        polyWorld(b, wo, q);
        return polyCoincide(p, q, t);
    };
    void *firstPoly = nullptr, *lastPoly = nullptr;
    uint64_t li = 0, ii = 0; // cursors into nverts and indices
    for (RtNat32 p = 0; p < npolys; ++p) {
        const RtNat32 nl = nloops ? nloops[p] : 1;
        auto skipLoops = [&](RtNat32 from) {
            // Moves both cursors past the unread loops; otherwise the next polygon would start on
            // this one's counts and indices.
            for (RtNat32 k = from; k < nl; ++k) ii += nverts[li++];
        };
        if (nl == 0 || nverts[li] < m) {
            skipLoops(0);
            continue;
        }
        void *poly = RiPolygonCreate(prim);
        if (!poly) return fail();
        double normal[3] = {0, 0, 0};
        RtPolygonLoop *loops = nullptr;
        RtGeomReference *onlyFirst = nullptr; // first kept reference of the only ring
        RtNat32 kept = 0;
        bool dropped = false;
        for (RtNat32 k = 0; k < nl; ++k) {
            const RtNat32 n = nverts[li++];
            if (n <= 1) {
                ii += n;
                continue;
            }
            RtGeomReference *ring = nullptr, *firstRef = nullptr;
            void *prev = nullptr;
            for (RtNat32 c = 0; c < n; ++c) {
                void *v = verts[indices[ii + c]];
                // Compares with the last vertex kept, not the last one read, so a run of
                // coincident points shrinks to its first.
                if (prev && coincide(prev, v)) continue;
                RtGeomReference *r = RiVertexReferenceCreate(v);
                if (!r) {
                    // These references belong to no loop record yet, so freeing the loops' rings
                    // would miss them.
                    RiVertexReferenceDestroy(nullptr, ring, 0);
                    if (nl == 1 || !loops) RiVertexReferenceDestroy(nullptr, onlyFirst, 0);
                    polyLoopRingFree(loops, true);
                    RiPolygonDestroy(prim, poly);
                    return fail();
                }
                if (!firstRef) firstRef = r;
                ring = RiVertexReferenceAppend(ring, r);
                prev = v;
            }
            ii += n;
            if (ring == firstRef) { // a single reference: the loop collapsed
                RiVertexReferenceDestroy(nullptr, ring, 0);
                continue;
            }
            ++kept;
            onlyFirst = firstRef; // the entry should this ring be the only one kept
            // A single loop needs no projection or bridging, so it gets no record and goes
            // straight in through onlyFirst.
            if (nl == 1) continue;
            RtPolygonLoop *loop = polyLoopTake(prim, firstRef);
            if (!loop) {
                RiVertexReferenceDestroy(nullptr, ring, 0);
                polyLoopRingFree(loops, true);
                RiPolygonDestroy(prim, poly);
                return fail();
            }
            // normal carries over from loop to loop: a loop without area borrows the one found
            // before it. The first kept loop has nothing to borrow, so if it has no area the whole
            // polygon is dropped.
            if (RiPolygonLoopAnalyse(loop, wo, normal) != 0) {
                RiVertexReferenceDestroy(nullptr, ring, 0);
                polyLoopGive(loop);
                polyLoopRingFree(loops, true);
                loops = nullptr;
                // Both cursors are already past loop k, so skipping starts at the one after it.
                skipLoops(k + 1);
                dropped = true;
                break;
            }
            if (!loops) loops = loop;
            else { // append to the ring in input order
                RtPolygonLoop *last = loops;
                while (last->next != loops) last = last->next;
                last->next = loop;
                loop->next = loops;
            }
        }
        RtGeomReference *entry = onlyFirst;
        if (!dropped && loops) {
            if (kept >= 2) {
                // Merging consumes the loop records and, on failure, the references too, so only
                // the polygon is left to destroy. On success entry is the outer loop's start.
                const RtStatus st = RiPolygonLoopsMerge(loops, wo, &entry);
                if (st == RI_ERR_NO_MEMORY) {
                    RiPolygonDestroy(prim, poly);
                    return fail();
                }
                // No bridge was found for some hole: this costs only the polygon, not the mesh.
                if (st) dropped = true;
            } else { // one loop survived of several: entered at its first kept reference
                // Only the record goes back; the ring lives on through entry. The record's start
                // is no substitute, since the analysis moved it to the reference with least u,
                // then least v.
                polyLoopGive(loops);
            }
            loops = nullptr;
        }
        // entry is null when every loop collapsed.
        if (dropped || !entry) {
            RiPolygonDestroy(prim, poly);
            continue;
        }
        if (vro >= 0) polyStorePtr(poly, vro, entry);
        else RiVertexReferenceDestroy(nullptr, entry, 0);
        RiPolygonResetProperty(prim, poly, RI_POLY_NVERTS);
        // Tested before linking, so a polygon whose plane cannot be set never enters the
        // primitive's ring.
        if (RiPolygonResetProperty(prim, poly, RI_POLY_PLANE) != 0) {
            RiPolygonDestroy(prim, poly);
            continue;
        }
        if (!firstPoly) {
            firstPoly = poly;
            polySetPrimPtr(prim, RI_PROP_POLYS, poly);
        } else if (pno >= 0) {
            polyStorePtr(lastPoly, pno, poly);
        }
        // After A the ring is A to A; adding B makes it A to B to A.
        if (pno >= 0) polyStorePtr(poly, pno, firstPoly); // the ring stays closed
        lastPoly = poly;
    }
    if (!firstPoly) {
        RiPrimitiveDestroy(prim);
        return nullptr;
    }
    if (holes) RiPrimitiveResetProperty(prim, RI_PROP_EDGES);
    RiPrimitiveResetProperty(prim, RI_PROP_NPOLYS);
    RiPrimitiveResetProperty(prim, RI_PROP_NEDGES);
    RiPrimitiveResetProperty(prim, RI_PROP_NVERTS);
    RiPrimitiveResetProperty(prim, RI_PROP_BOUNDS);
    RiPolygonResetProperty(prim, nullptr, RI_POLY_AREA);
    RiPolygonResetProperty(prim, nullptr, RI_POLY_SQRTAREA);
    RiPolygonResetProperty(prim, nullptr, RI_POLY_ANGLE);
    // The sum is a cheap first test, but counts 4 and 2 also add up to 6, hence the loop over each
    // count. The 64-bit product cannot wrap for large npolys.
    if (type == RI_PRIM_MESH && !holes && R == 3ull * npolys) {
        bool triangles = true;
        for (RtNat32 i = 0; i < npolys && triangles; ++i) triangles = nverts[i] == 3;
        if (triangles) polyAddFlags(prim, 0x80u);
    }
    return prim;
}

} // namespace

extern "C" RtPrim *RiPrimitiveCreateMesh(RtNat32 npolys, const RtNat32 *nloops, const RtNat32 *nverts,
                                         const RtNat32 *indices, RtNat32 nprops, const RtPropertyId *props,
                                         const RtData *data) {
    return buildMesh(RI_PRIM_MESH, npolys, nloops, nverts, indices, nprops, props, data);
}

// Passes null for nloops, so each line is one loop of at least two vertices and nothing is
// bridged.
extern "C" RtPrim *RiPrimitiveCreatePolyLineSet(RtNat32 nlines, const RtNat32 *nverts, const RtNat32 *indices,
                                                RtNat32 nprops, const RtPropertyId *props, const RtData *data) {
    RtPrim *prim = buildMesh(RI_PRIM_POLYLINESET, nlines, nullptr, nverts, indices, nprops, props, data);
    if (prim) polyAddFlags(prim, 0x800u);
    return prim;
}
