// Intersection of primitives: group transforms, the boundary loops of a
// prepared primitive, stitching of open edges, degenerate polygons and
// overlapping loops.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "geops/isect_helpers.h"
#include "quarn/ridriver.h"
#include "quarn/risysref.h"
#include "quarn/rixform.h"

namespace {

using namespace geops_isect;

// The layout of the loop records d0_data names.
struct IsectUseView {
    RtNat8 flags;
    void *edge;
    IsectUseView *next;
};
struct IsectLoopView {
    RtNat8 kind;
    IsectUseView *uses;
    IsectLoopView *next;
};

class GeopsIsect2Test : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometryOperators), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        capturedDiagnostics().clear();
    }
};

RtTransform *translation(double x, double y, double z) {
    RtTransform *t = RiTransformCreate();
    const RtVector v = {x, y, z};
    RiTransformTranslate(t, v);
    return t;
}

void attach(RtPrim *prim, RtTransform *t) {
    ASSERT_EQ(RiPrimitiveSetTransform(prim, t), 0u);
    RiTransformDestroy(t);
}

// Transforms kept on groups place their members: the member's own scale
// first, then the inner group's and then the outer group's translation.
TEST_F(GeopsIsect2Test, GroupTransformsPlaceTheirMembersInWorldCoordinates) {
    setNat(RI_CONTROL_TRANSFORM_GROUP, 1);
    RtPrim *a = makeBox({0, 0, 0}, {1, 1, 1});
    RtPrim *b = makeBox({0, 0, 0}, {1, 1, 1});
    RtTransform *scale = RiTransformCreate();
    ASSERT_EQ(RiTransformScale(scale, 0.5, 0.5, 0.5), 0u);
    attach(b, scale);
    RtGeomReference *innerMembers = refs({b});
    RtPrim *inner = RiPrimitiveCreateGroup(innerMembers);
    ASSERT_NE(inner, nullptr);
    attach(inner, translation(0.25, 0.25, 0.25));
    RtGeomReference *outerMembers = refs({inner});
    RtPrim *outer = RiPrimitiveCreateGroup(outerMembers);
    ASSERT_NE(outer, nullptr);
    attach(outer, translation(0.5, 0.5, 0.5));
    ASSERT_NE(outer->flags & RI_PRIM_HAS_TRANSFORM, 0u);
    ASSERT_EQ(b->flags & RI_PRIM_HAS_TRANSFORM, RI_PRIM_HAS_TRANSFORM);
    setNat(RI_CONTROL_GEOPS_CUT_BOTH, 1);
    EXPECT_EQ(intersect(a, outer), 0u);
    // In world coordinates b covers [0.75, 1.25]^3: the cut runs over the
    // boundary of [0.75, 1]^3, and in b's own coordinates over [0, 0.5]^3.
    struct Case {
        RtPrim *prim;
        double lo, hi, length;
    };
    for (const Case &c : {Case{a, 0.75, 1.0, 1.5}, Case{b, 0.0, 0.5, 3.0}}) {
        const auto cut = intersectionEdges(c.prim);
        EXPECT_TRUE(oneClosedLoop(cut));
        EXPECT_NEAR(loopLength(cut), c.length, 1e-9);
        for (const EdgeInfo &e : cut)
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(std::min(e.a[k], e.b[k]), c.lo - 1e-9);
                EXPECT_LE(std::max(e.a[k], e.b[k]), c.hi + 1e-9);
            }
    }
    EXPECT_NEAR(totalArea(a), 6.0, 1e-9);
    EXPECT_NEAR(totalArea(b), 6.0, 1e-9);
    setNat(RI_CONTROL_TRANSFORM_GROUP, 0);
    RiPrimitiveReferenceDestroy(outerMembers, 0);
    RiPrimitiveReferenceDestroy(innerMembers, 0);
    RiPrimitiveDestroy(outer);
    RiPrimitiveDestroy(inner);
    RiPrimitiveDestroy(a);
    RiPrimitiveDestroy(b);
}

// A mesh over the given points whose polygons are rings of point indices.
RtPrim *makeMesh(const std::vector<P3> &points, const std::vector<std::vector<RtNat32>> &rings) {
    std::vector<double> pts;
    for (const P3 &c : points) pts.insert(pts.end(), c.begin(), c.end());
    std::vector<RtNat32> nverts, idx;
    for (const auto &r : rings) {
        nverts.push_back(static_cast<RtNat32>(r.size()));
        idx.insert(idx.end(), r.begin(), r.end());
    }
    RtPropertyId world = RI_VERT_WORLD;
    RtData data{};
    data.type = RI_TYPE_GENERICPTR;
    data.u.ptr = pts.data();
    return RiPrimitiveCreateMesh(static_cast<RtNat32>(rings.size()), nullptr, nverts.data(), idx.data(), 1, &world,
                                 &data);
}

template <class F> void eachPoly(RtPrim *prim, F &&f) {
    void *first = getPtr(prim, RI_PROP_POLYS), *poly = first;
    while (poly) {
        f(poly);
        RtData d{};
        RiPolygonGetProperty(prim, poly, RI_POLY_NEXT, &d);
        poly = deref(d);
        if (poly == first) break;
    }
}

constexpr RtPropertyId D0_DATA = 531;

// What d0_data of one polygon holds: per loop its kind and its uses.
struct LoopView {
    int kind;
    size_t uses;
    bool usesOnPolygon; // every use's edge has the polygon on the side walked
};

std::vector<LoopView> loopsOf(RtPrim *prim, void *poly) {
    std::vector<LoopView> out;
    RtData d{};
    if (RiPolygonGetProperty(prim, poly, D0_DATA, &d) != 0 || !d.u.ptr) return out;
    auto *ring = static_cast<IsectLoopView *>(deref(d));
    for (IsectLoopView *l = ring; l;) {
        LoopView v{l->kind, 0, true};
        for (IsectUseView *u = l->uses; u;) {
            ++v.uses;
            RtData pd{};
            RiEdgeGetProperty(prim, u->edge, 772, &pd);
            void *const *polys = static_cast<void *const *>(pd.u.ptr);
            if (polys[(u->flags & 1) ? 0 : 1] != poly) v.usesOnPolygon = false;
            u = u->next;
            if (u == l->uses) break;
        }
        out.push_back(v);
        l = l->next;
        if (l == ring) break;
    }
    return out;
}

// Snapshots of the loops of the primitives under watch, taken by the
// interrupt check while the operation runs.
std::vector<RtPrim *> g_watched;
std::vector<std::vector<std::vector<LoopView>>> g_snapshots; // per check: per polygon
std::vector<RtNat32> g_watchedFlags;
RtInt32 snapshotCheck(void *) {
    for (RtPrim *p : g_watched) {
        std::vector<std::vector<LoopView>> polys;
        eachPoly(p, [&](void *poly) { polys.push_back(loopsOf(p, poly)); });
        g_snapshots.push_back(polys);
        g_watchedFlags.push_back(p->flags);
    }
    return 0;
}

void watch(std::vector<RtPrim *> prims) {
    g_watched = std::move(prims);
    g_snapshots.clear();
    g_watchedFlags.clear();
    ASSERT_EQ(RiCallBackSet(RI_DRIVER_CHECK_INTERRUPT, (RtFunc)snapshotCheck), 0u);
    ASSERT_EQ(RiSystemUpdate(), 0u);
    setNat(RI_CONTROL_GEOPS_INTERRUPT_INTERVAL, 1, RI_TYPE_NAT32);
}

bool noLoopsLeft(RtPrim *prim) {
    bool none = true;
    eachPoly(prim, [&](void *poly) { none &= loopsOf(prim, poly).empty(); });
    return none;
}

size_t distinctVertices(RtPrim *prim, void *poly) {
    RtData d{};
    RiPolygonGetProperty(prim, poly, RI_POLY_VREFS, &d);
    auto *r = static_cast<RtGeomReference *>(deref(d));
    std::vector<void *> seen;
    size_t nodes = 0;
    for (RtGeomReference *n = r; n;) {
        ++nodes;
        if (std::find(seen.begin(), seen.end(), n->entity) == seen.end()) seen.push_back(n->entity);
        n = n->next;
        if (n == r) break;
    }
    return seen.size() * 1000 + nodes;
}

// Puts a new vertex at the position of the outline's second vertex right
// after it in the outline (a zero-length side).
void repeatCorner(RtPrim *prim, void *poly) {
    RtData d{};
    RiPolygonGetProperty(prim, poly, RI_POLY_VREFS, &d);
    auto *ring = static_cast<RtGeomReference *>(deref(d));
    RtGeomReference *at = ring->next;
    void *twin = RiVertexCreate(prim);
    ASSERT_NE(twin, nullptr);
    const P3 p = position(prim, at->entity);
    RtData w{};
    RiVertexGetProperty(prim, twin, RI_VERT_WORLD, &w);
    std::copy(p.begin(), p.end(), static_cast<double *>(w.u.ptr));
    void *head = getPtr(prim, RI_PROP_VERTS);
    RtData hn{}, tn{};
    RiVertexGetProperty(prim, head, RI_VERT_NEXT, &hn);
    RiVertexGetProperty(prim, twin, RI_VERT_NEXT, &tn);
    *static_cast<void **>(tn.u.ptr) = *static_cast<void **>(hn.u.ptr);
    *static_cast<void **>(hn.u.ptr) = twin;
    RtGeomReference *node = RiVertexReferenceCreate(twin);
    ASSERT_NE(node, nullptr);
    node->next = at->next;
    at->next = node;
    RiPolygonResetProperty(prim, poly, RI_POLY_NVERTS);
    RiPrimitiveResetProperty(prim, RI_PROP_NVERTS);
}

RtNat32 polyFlags(RtPrim *prim, void *poly) {
    RtData d{};
    if (RiPolygonGetProperty(prim, poly, RI_POLY_FLAGS, &d) != 0 || !d.u.ptr) return 0;
    return *static_cast<const RtNat32 *>(d.u.ptr);
}

// While the box is cut every quadrilateral keeps one outer loop of four
// uses in d0_data, walked on its own side; before and after, d0_data is
// null.
TEST_F(GeopsIsect2Test, BoundaryLoopsAreInD0DataOnlyWhilePrepared) {
    RtPrim *a = makeBox({0, 0, 0}, {1, 1, 1});
    RtPrim *b = makeBox({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
    watch({a, b});
    EXPECT_EQ(intersect(a, b), 0u);
    ASSERT_FALSE(g_snapshots.empty());
    size_t prepared = 0;
    for (size_t i = 0; i < g_snapshots.size(); ++i) {
        if (!(g_watchedFlags[i] & 0x400000u)) continue;
        ++prepared;
        ASSERT_EQ(g_snapshots[i].size(), 6u);
        for (const auto &loops : g_snapshots[i]) {
            ASSERT_EQ(loops.size(), 1u);
            EXPECT_EQ(loops[0].kind, 0);
            EXPECT_EQ(loops[0].uses, 4u);
            EXPECT_TRUE(loops[0].usesOnPolygon);
        }
    }
    EXPECT_GT(prepared, 0u);
    EXPECT_TRUE(noLoopsLeft(a));
    EXPECT_TRUE(noLoopsLeft(b));
    RiCallBackSet(RI_DRIVER_CHECK_INTERRUPT, nullptr);
    RiPrimitiveDestroy(a);
    RiPrimitiveDestroy(b);
}

// A square with a square hole joined to it by a slit (two open edges
// running both ways over the same points, with vertices of their own), and
// a square with a repeated corner. A cutter standing in the hole cuts
// nothing but makes the polygon take part; so does one beside the square.
TEST_F(GeopsIsect2Test, StitchingJoinsSlitsAndDropsZeroLengthEdges) {
    const std::vector<P3> slit = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0},
                                  {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}, {1, 1, 0}};
    const std::vector<P3> repeated = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
    struct Case {
        const char *name;
        const std::vector<P3> *corners;
        bool stitch;
        size_t preparedLoops;   // loops of the polygon while prepared
        size_t vertices, nodes; // of its ring afterwards
        bool holes;
    };
    const Case cases[] = {
        {"slit", &slit, true, 2, 8, 10, true},
        {"slit, not stitched", &slit, false, 1, 10, 10, false},
        {"repeated corner", &repeated, true, 1, 4, 4, false},
        {"repeated corner, not stitched", &repeated, false, 1, 5, 5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setNat(RI_CONTROL_GEOPS_STITCH, c.stitch ? 1 : 0);
        RtPrim *poly = makePolygon(*c.corners);
        ASSERT_NE(poly, nullptr);
        void *first = getPtr(poly, RI_PROP_POLYS);
        // The builders merge repeated corners: the second corner is given a
        // twin of its own.
        if (c.corners == &repeated) repeatCorner(poly, first);
        const size_t corners = c.corners->size() + (c.corners == &repeated ? 1 : 0);
        ASSERT_EQ(distinctVertices(poly, first), corners * 1001);
        // In the hole, or outside the square past its corner (4, 4).
        RtPrim *cutter = c.corners == &slit ? upright(2, 1.5, 2, 2.5) : upright(3.5, 5, 5, 3.5);
        watch({poly});
        EXPECT_EQ(intersect(poly, cutter), 0u);
        ASSERT_FALSE(g_snapshots.empty());
        ASSERT_EQ(g_snapshots.back().size(), 1u);
        const auto &loops = g_snapshots.back()[0];
        EXPECT_EQ(loops.size(), c.preparedLoops);
        if (c.preparedLoops == 2 && loops.size() == 2) {
            EXPECT_EQ(loops[0].kind, 0);
            EXPECT_EQ(loops[0].uses, 4u);
            EXPECT_EQ(loops[1].kind, 2);
            EXPECT_EQ(loops[1].uses, 4u);
        }
        ASSERT_EQ(polygons(poly).size(), 1u);
        first = getPtr(poly, RI_PROP_POLYS);
        EXPECT_EQ(distinctVertices(poly, first), c.vertices * 1000 + c.nodes);
        EXPECT_EQ((polyFlags(poly, first) & 2u) != 0, c.holes);
        EXPECT_EQ((poly->flags & 0x20u) != 0, c.holes);
        EXPECT_EQ(poly->flags & RI_PRIM_TYPE_MASK, RI_PRIM_POLYGON);
        EXPECT_NEAR(totalArea(poly), c.corners == &slit ? 12.0 : 16.0, 1e-9);
        EXPECT_TRUE(noLoopsLeft(poly));
        RiCallBackSet(RI_DRIVER_CHECK_INTERRUPT, nullptr);
        RiPrimitiveDestroy(poly);
        RiPrimitiveDestroy(cutter);
    }
    setNat(RI_CONTROL_GEOPS_STITCH, 1);
}

// A square whose hole is joined to it by a bridge (the ring passes the
// bridge's two vertices twice). A hole with a side lying along the square's
// side makes the primitive leave the operation uncut; a hole apart is cut
// with the square and stays a hole.
TEST_F(GeopsIsect2Test, LoopsLyingAlongEachOtherExcludeThePrimitive) {
    const std::vector<RtNat32> ring = {0, 1, 2, 3, 0, 4, 5, 6, 7, 4};
    struct Case {
        const char *name;
        std::vector<P3> points;
        bool excluded;
    };
    const Case cases[] = {
        {"hole apart", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}}, false},
        {"hole on a side",
         {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1, 0, 0}, {1, 1, 0}, {3, 1, 0}, {3, 0, 0}},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtPrim *poly = makeMesh(c.points, {ring});
        ASSERT_NE(poly, nullptr);
        ASSERT_EQ(distinctVertices(poly, getPtr(poly, RI_PROP_POLYS)), 8010u);
        RtPrim *cutter = upright(3.5, -1, 3.5, 5);
        watch({poly});
        EXPECT_EQ(intersect(poly, cutter), 0u);
        ASSERT_FALSE(g_snapshots.empty());
        EXPECT_EQ((g_watchedFlags.back() & 0x40000u) != 0, c.excluded);
        ASSERT_EQ(g_snapshots.back().size(), 1u);
        EXPECT_EQ(g_snapshots.back()[0].size(), c.excluded ? 0u : 2u);
        EXPECT_EQ(polygons(poly).size(), c.excluded ? 1u : 2u);
        // The hole stays a hole (no piece fills it).
        EXPECT_NEAR(totalArea(poly), c.excluded ? 14.0 : 12.0, 1e-9);
        EXPECT_EQ(poly->flags & 0x440000u, 0u);
        EXPECT_EQ(poly->flags & RI_PRIM_TYPE_MASK, c.excluded ? RI_PRIM_POLYGON : RI_PRIM_MESH);
        EXPECT_TRUE(noLoopsLeft(poly));
        if (c.excluded) {
            EXPECT_EQ(distinctVertices(poly, getPtr(poly, RI_PROP_POLYS)), 8010u);
            EXPECT_EQ(getPtr(poly, RI_PROP_EDGES), nullptr);
        }
        RiCallBackSet(RI_DRIVER_CHECK_INTERRUPT, nullptr);
        RiPrimitiveDestroy(poly);
        RiPrimitiveDestroy(cutter);
    }
}

// Degenerate polygons: two vertices (its one edge has the polygon on both
// sides, so it has no loop: skipped, and the primitive is left a polyline),
// or three vertices on a line (a loop without area and so without an outer
// boundary: no box, and the scan ends with 2).
TEST_F(GeopsIsect2Test, PolygonsWithoutLoopsOrWithoutAnOuterLoop) {
    struct Case {
        const char *name;
        bool dropCorner; // else the third corner moves onto the line
        RtStatus answer;
        RtPrimFlag type;
        size_t nodes;
    };
    const Case cases[] = {
        {"two vertices", true, 0u, RI_PRIM_POLYLINE, 2},
        {"three on a line", false, 2u, RI_PRIM_POLYGON, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtPrim *poly = makePolygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
        ASSERT_NE(poly, nullptr);
        void *first = getPtr(poly, RI_PROP_POLYS);
        RtData d{};
        RiPolygonGetProperty(poly, first, RI_POLY_VREFS, &d);
        auto *ring = static_cast<RtGeomReference *>(deref(d));
        RtGeomReference *corner = ring->next;
        while (position(poly, corner->entity)[1] != 1.0) corner = corner->next;
        if (c.dropCorner) {
            RtGeomReference *before = corner;
            while (before->next != corner) before = before->next;
            before->next = corner->next;
            corner->next = corner;
            if (*static_cast<RtGeomReference **>(d.u.ptr) == corner)
                *static_cast<RtGeomReference **>(d.u.ptr) = before;
            RiVertexReferenceDestroy(poly, corner, 0);
        } else {
            RtData w{};
            RiVertexGetProperty(poly, corner->entity, RI_VERT_WORLD, &w);
            static_cast<double *>(w.u.ptr)[0] = 2;
            static_cast<double *>(w.u.ptr)[1] = 0;
        }
        RiPolygonResetProperty(poly, first, RI_POLY_NVERTS);
        RtPrim *cutter = upright(0.5, -1, 0.5, 2);
        watch({poly});
        EXPECT_EQ(intersect(poly, cutter), c.answer);
        // The scan goes on past the polygon without loops (the interrupt is
        // polled with it prepared); the one without a box ends it at once.
        ASSERT_FALSE(g_snapshots.empty());
        EXPECT_EQ((g_watchedFlags.back() & 0x400000u) != 0, c.dropCorner);
        EXPECT_TRUE(g_snapshots.back()[0].empty());
        EXPECT_EQ(poly->flags & RI_PRIM_TYPE_MASK, c.type);
        EXPECT_EQ(poly->flags & 0x440000u, 0u);
        EXPECT_TRUE(noLoopsLeft(poly));
        ASSERT_EQ(polygons(poly).size(), 1u);
        EXPECT_EQ(polygons(poly)[0].size(), c.nodes);
        RiCallBackSet(RI_DRIVER_CHECK_INTERRUPT, nullptr);
        RiPrimitiveDestroy(poly);
        RiPrimitiveDestroy(cutter);
    }
}

} // namespace
