// A running kernel with the geometry, polygons, view, transforms and
// multithreading modules and the ray-tracing core, and helpers that build
// scenes of triangle meshes, hand them to the core's octree directly and
// record what a ray walk visits.
#ifndef QUARN_TESTS_RAYTRACE_RAYCORE_FIXTURE_H
#define QUARN_TESTS_RAYTRACE_RAYCORE_FIXTURE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rigeom.h"
#include "quarn/rimultit.h"
#include "quarn/ripoly.h"
#include "quarn/riraycor.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "riraycor/rayint.h"

using RcVec = std::array<double, 3>;
using RcBox = std::array<double, 6>;

// A triangle as a test describes it, with the kernel polygon made from it. The pointer lets a test
// compare its triangles with the polygons recorded in RcVisits; it stays null until matchPolygons
// finds a polygon with the same three corners.
struct RcTriangle {
    RcVec v[3];
    void *polygon = nullptr;
};
inline RcTriangle rcTri(const RcVec &a, const RcVec &b, const RcVec &c) {
    RcTriangle t;
    t.v[0] = a;
    t.v[1] = b;
    t.v[2] = c;
    return t;
}

// What one walk visited: the boxes of the leaves tested, in order, and the
// polygons of their items (of the last attempt when the walk started again).
struct RcVisits {
    // Starts below the zero that walk() gives a query, so a record that no walk has filled can be
    // told from one that a first attempt has filled.
    int attempt = -1;
    std::vector<RcBox> cells;
    std::vector<void *> polygons;
};

class RayCoreTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        // A derived test has to clear withMultiThread before SetUp runs. The start may then fail,
        // so its status is only kept for the test to check, and ctx stays null, which turns
        // endScene into a no-op.
        if (withMultiThread) {
            ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
        }
        ASSERT_EQ(RiInstallModule(RiEntryRayTraceCore), 0u);
        startStatus = RiSystemStart();
        if (withMultiThread) {
            ASSERT_FALSE(RI_STATUS_FAILED(startStatus));
            ctx = RiRayTraceContext();
            ASSERT_NE(ctx, nullptr);
        }
    }
    void TearDown() override {
        // The scene goes first because its reference ring and octree point at the primitives
        // destroyed next, and those need the kernel still running.
        endScene();
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        prims.clear();
        KernelTest::TearDown();
    }

    // A mesh of separate triangles; their polygons are filled in.
    RtPrim *mesh(std::vector<RcTriangle> &tris, size_t first, size_t count) {
        std::vector<double> pts;
        std::vector<RtNat32> nverts, idx;
        for (size_t i = first; i < first + count; ++i) {
            for (const RcVec &v : tris[i].v) pts.insert(pts.end(), v.begin(), v.end());
            nverts.push_back(3);
            // No corner is shared: each triangle gets three vertices of its own, numbered from the
            // start of this mesh and not of tris. With first = 2, triangle 3 uses indices 3 * (3 -
            // 2) + k, that is 3, 4 and 5.
            for (RtNat32 k = 0; k < 3; ++k) idx.push_back((RtNat32)(3 * (i - first) + k));
        }
        RtPropertyId world = RI_VERT_WORLD;
        RtData d = makePointer(pts.data());
        RtPrim *p = RiPrimitiveCreateMesh((RtNat32)count, nullptr, nverts.data(), idx.data(), 1, &world, &d);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        prims.push_back(p);
        matchPolygons(p, tris, first, count);
        return p;
    }
    // A polygon primitive of the given outline.
    RtPrim *polygon(const std::vector<RcVec> &outline) {
        std::vector<double> pts;
        for (const RcVec &v : outline) pts.insert(pts.end(), v.begin(), v.end());
        RtPropertyId world = RI_VERT_WORLD;
        RtData d = makePointer(pts.data());
        RtPrim *p = RiPrimitiveCreatePolygon((RtNat32)outline.size(), 1, &world, &d);
        EXPECT_NE(p, nullptr);
        if (p) prims.push_back(p);
        return p;
    }

    // The polygons of a mesh made by mesh(), matched to their triangles by
    // their vertices.
    void matchPolygons(RtPrim *p, std::vector<RcTriangle> &tris, size_t first, size_t count) {
        using Key = std::array<RcVec, 3>;
        // Sorting the corners makes the key independent of the corner a ring starts at and of its
        // winding. Coordinates are compared exactly, so a match needs the mesh to hold the very
        // doubles it was given.
        auto keyOf = [](Key k) {
            std::sort(k.begin(), k.end());
            return k;
        };
        RtContents *cs = RiPrimitiveGetContents(p);
        const RtInt32 offNext = RiContentsFindOffset(cs, RI_POLY_NEXT), offRing = RiContentsFindOffset(cs, RI_POLY_VREFS),
                      offPos = RiContentsFindOffset(cs, RI_VERT_WORLD);
        ASSERT_GE(offNext, 0);
        void *firstPoly = nullptr;
        std::memcpy(&firstPoly, (char *)p->block + RiContentsFindOffset(cs, RI_PROP_POLYS), sizeof firstPoly);
        std::map<Key, size_t> byVertices;
        // Triangles with the same three corners share a key, and the later one takes the entry;
        // the earlier one's polygon is then left as it was.
        for (size_t i = first; i < first + count; ++i)
            byVertices[keyOf({tris[i].v[0], tris[i].v[1], tris[i].v[2]})] = i;
        void *poly = firstPoly;
        // The body runs before the test, so the mesh must have at least one polygon. The loop ends
        // at a null link or on coming back to the first polygon, whichever way the list is closed.
        do {
            RtGeomReference *ring = nullptr;
            std::memcpy(&ring, (char *)poly + offRing, sizeof ring);
            Key k{};
            RtGeomReference *r = ring;
            for (int n = 0; n < 3; ++n) {
                // Stepping before reading means the entry after the ring's head comes first; in a
                // closed ring of three the head itself is read last. The sorted key makes this
                // shift harmless.
                r = r->next;
                std::memcpy(k[n].data(), (char *)r->entity + offPos, sizeof k[n]);
            }
            auto it = byVertices.find(keyOf(k));
            if (it != byVertices.end()) tris[it->second].polygon = poly;
            std::memcpy(&poly, (char *)poly + offNext, sizeof poly);
        } while (poly && poly != firstPoly);
    }

    // Hands the primitives to the core as its render list (bounds set as the
    // geometry state would) and builds the octree.
    RtStatus buildScene(RtNat32 depth, RtNat32 leafItems = 8) {
        // Dropping the previous scene lets a test build again with another depth or leaf size. The
        // primitives stay in prims, so meshes added between two builds add up.
        endScene();
        // Bounds are stored as minimum and maximum per axis and start inside out, so the first
        // primitive replaces them. X ranges of 0 to 1 and -2 to 0.5 give b[0] = -2 and b[1] = 1.
        RcBox b{1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
        for (RtPrim *p : prims) {
            double pb[6];
            RiPrimitiveGetBounds(p, pb);
            for (int a = 0; a < 3; ++a) {
                b[2 * a] = std::min(b[2 * a], pb[2 * a]);
                b[2 * a + 1] = std::max(b[2 * a + 1], pb[2 * a + 1]);
            }
            ring = RiPrimitiveReferenceAppend(ring, p);
        }
        RiBoundsSet(b.data());
        // The context only borrows the ring: endScene takes it out of the context again and
        // destroys it through the fixture's own pointer.
        ctx->renderList = ring;
        ctx->octreeDepth = depth;
        ctx->leafItems = leafItems;
        // The budget and the counters are put back so that a build does not depend on what an
        // earlier scene left in the shared context.
        ctx->currentBudget = ctx->memoryBudget;
        ctx->rowsFinished = 0;
        ctx->bytesUsed = 0;
        return RiRayTraceOctreeBuild();
    }
    void endScene() {
        if (!ctx) return;
        // The octree is released before the lists of primitives it was built from. Each pointer is
        // cleared once its list is gone, so a second call, such as the one from TearDown, finds
        // nothing to destroy twice.
        RiRayTraceOctreeRelease(ctx);
        ctx->renderList = nullptr;
        if (ctx->retained) {
            // Contraction works through the retained list, so it has to come before the list's
            // references are destroyed.
            RiPrimitiveReferenceContractRetained(ctx->retained);
            RiPrimitiveReferenceDestroy(ctx->retained, 0);
            ctx->retained = nullptr;
        }
        if (ctx->spareList) RiPrimitiveReferenceDestroy(ctx->spareList, 0);
        ctx->spareList = nullptr;
        if (ring) RiPrimitiveReferenceDestroy(ring, 0);
        ring = nullptr;
    }

    static RtInt32 recordVisit(RayQuery *q, OctreeLeaf *leaf) {
        auto *v = static_cast<RcVisits *>(q->user);
        // A new attempt number means the walk has started again, so what the abandoned attempt
        // recorded is dropped and its leaves are not counted twice.
        if (q->attempt != v->attempt) *v = RcVisits{q->attempt, {}, {}};
        RcBox box;
        const OctreeTraversal *s = q->cell;
        // The traversal's cell position goes together with the query's mirror value, so both are
        // passed to get the box. leaves() descends the tree directly and passes 0 instead.
        RiRayTraceNodeBox(q->context, q->mirror, s->X, s->Y, s->Z, s->size, box.data());
        v->cells.push_back(box);
        // A polygon listed in several visited leaves is recorded once for each of them, so
        // duplicates are normal here.
        for (RtInt32 k = 0; k < leaf->itemCount; ++k) v->polygons.push_back(rayItem(q->context, leaf->items[k])->polygon);
        return 0;
    }
    RtStatus walk(const RcVec &origin, const RcVec &direction, double t0, double t1, RcVisits &visits) {
        visits = RcVisits{};
        RayQuery q{};
        std::memcpy(q.origin, origin.data(), sizeof q.origin);
        std::memcpy(q.direction, direction.data(), sizeof q.direction);
        q.t0 = t0;
        q.t1 = t1;
        q.context = ctx;
        q.visitLeaf = recordVisit;
        q.user = &visits;
        const RtStatus st = RiRayTraceWalk(&q);
        // Copied after the walk as well, since recordVisit does not run when the ray meets no leaf
        // and the record would still say -1.
        visits.attempt = q.attempt;
        return st;
    }

    // Every leaf of the current octree with its box.
    void leaves(OctreeNode *n, RtInt32 X, RtInt32 Y, RtInt32 Z, RtInt32 size, std::vector<RcBox> &out) {
        // The context's own empty node stands for octants without content, so it is skipped and
        // gives no box.
        if (!n || n == (OctreeNode *)&ctx->empty) return;
        if (n->kind == RAY_NODE_INTERIOR) {
            auto *in = reinterpret_cast<OctreeInterior *>(n);
            // A child whose bit is set has that coordinate lowered by half the size; the others
            // keep the parent's. For a root of 8 cells at X = 8, child 0 stays at 8 and child 1
            // gets 4, both of size 4.
            const RtInt32 h = size / 2;
            for (int i = 0; i < 8; ++i)
                leaves(in->child[i], i & 1 ? X - h : X, i & 2 ? Y - h : Y, i & 4 ? Z - h : Z, h, out);
            return;
        }
        RcBox b;
        RiRayTraceNodeBox(ctx, 0, X, Y, Z, size, b.data());
        out.push_back(b);
    }
    std::vector<RcBox> allLeaves() {
        std::vector<RcBox> out;
        leaves(ctx->root, ctx->cells, ctx->cells, ctx->cells, ctx->cells, out);
        return out;
    }

    bool withMultiThread = true;
    RtStatus startStatus = 0;
    RayTraceContext *ctx = nullptr;
    std::vector<RtPrim *> prims;
    RtGeomReference *ring = nullptr;
};

// The parameter interval [enter, leave] in which origin + t * direction lies
// in the box, within [t0, t1]; enter > leave when it never does.
inline std::pair<double, double> rcSlab(const RcBox &b, const RcVec &o, const RcVec &d, double t0, double t1) {
    double enter = t0, leave = t1;
    for (int a = 0; a < 3; ++a) {
        // A ray parallel to this pair of faces would divide by zero. It either lies between them,
        // faces included, and leaves the interval alone, or it misses, which {1, 0} reports as an
        // empty interval.
        if (d[a] == 0) {
            if (o[a] < b[2 * a] || o[a] > b[2 * a + 1]) return {1, 0};
            continue;
        }
        double ta = (b[2 * a] - o[a]) / d[a], tb = (b[2 * a + 1] - o[a]) / d[a];
        // A negative direction meets the upper face first. For faces at 0 and 2, origin 5 and
        // direction -1, the values 5 and 3 are swapped to 3 and 5.
        if (ta > tb) std::swap(ta, tb);
        enter = std::max(enter, ta);
        leave = std::min(leave, tb);
    }
    return {enter, leave};
}

// Whether the segment pierces the triangle clearly inside (barycentric and
// distance margins), at parameter *t.
inline bool rcPierces(const RcTriangle &tri, const RcVec &o, const RcVec &d, double t0, double t1, double margin) {
    auto sub = [](const RcVec &a, const RcVec &b) { return RcVec{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    auto cross = [](const RcVec &a, const RcVec &b) {
        return RcVec{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    auto dot = [](const RcVec &a, const RcVec &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const RcVec e1 = sub(tri.v[1], tri.v[0]), e2 = sub(tri.v[2], tri.v[0]);
    const RcVec p = cross(d, e2);
    const double det = dot(e1, p);
    // A determinant near zero means a ray parallel to the triangle's plane or a triangle without
    // area. Its sign is not looked at otherwise, so both sides of the triangle count.
    if (std::fabs(det) < 1e-12) return false;
    const RcVec s = sub(o, tri.v[0]);
    const double u = dot(s, p) / det;
    const RcVec qv = cross(s, e1);
    const double v = dot(d, qv) / det, t = dot(e2, qv) / det;
    // False also covers hits too near an edge or an end of the segment, where rounding could
    // decide either way. With a margin of 0.01, u = 0.5 and v = 0.495 are rejected, as their sum
    // exceeds 0.99.
    return u > margin && v > margin && u + v < 1 - margin && t > t0 + margin && t < t1 - margin;
}

#endif
