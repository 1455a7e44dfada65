// Intersection of polygonal primitives: cutting one body by another, the
// execute request on the current list, interrupts, progress and controls.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "geops/isect_helpers.h"
#include "quarn/ridriver.h"
#include "quarn/risysprogress.h"
#include "quarn/risysref.h"
#include "quarn/rixform.h"

namespace {

using namespace geops_isect;

struct Bodies {
    RtPrim *a = nullptr, *b = nullptr;
    ~Bodies() {
        RiPrimitiveDestroy(a);
        RiPrimitiveDestroy(b);
    }
};

using GeopsIsectTest = GeopsTest;

// A cube cut by a shifted cube (a skew hexagon of six half-unit segments),
// and a cube pierced by a smaller box turned 45 degrees about z (a
// rectangle inside one side: that side becomes a ring with a bridged hole
// plus an island).
TEST_F(GeopsIsectTest, CuttingOneCubeByAnotherLeavesOneClosedLoopAndUnchangedAreas) {
    struct Case {
        const char *name;
        P3 lo, hi;
        double rotation;
        double loop;
        size_t edgesA, polysA, polysB;
        bool hole;
    };
    const double w = 2 * (1 - (1.1 - 0.25 * std::sqrt(2.0)));
    const Case cases[] = {
        {"shifted", {0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}, 0, 3.0, 6, 9, 9, false},
        {"rotated", {0.85, 0.25, 0.25}, {1.35, 0.75, 0.75}, M_PI / 4, 2 * 0.5 + 2 * w, 4, 7, 10, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bodies bodies;
        RtPrim *a = bodies.a = makeBox({0, 0, 0}, {1, 1, 1});
        RtPrim *b = bodies.b = makeBox(c.lo, c.hi, c.rotation);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        const double areaA = totalArea(a), areaB = totalArea(b);
        setNat(RI_CONTROL_GEOPS_CUT_BOTH, 1);
        EXPECT_EQ(intersect(a, b), 0u);
        for (RtPrim *p : {a, b}) {
            const auto cut = intersectionEdges(p);
            EXPECT_TRUE(oneClosedLoop(cut));
            EXPECT_NEAR(loopLength(cut), c.loop, 1e-9);
            for (const EdgeInfo &e : cut) EXPECT_EQ(e.flags & 0x8000000u, 0x8000000u);
            EXPECT_EQ(p->flags & 0x440000u, 0u);
            EXPECT_EQ(p->flags & RI_PRIM_TYPE_MASK, RI_PRIM_MESH);
        }
        EXPECT_EQ(intersectionEdges(a).size(), c.edgesA);
        EXPECT_EQ(polygons(a).size(), c.polysA);
        EXPECT_EQ(polygons(b).size(), c.polysB);
        EXPECT_NEAR(totalArea(a), areaA, 1e-9);
        EXPECT_NEAR(totalArea(b), areaB, 1e-9);
        // A pierced side keeps its hole through a bridge edge.
        size_t bridges = 0;
        for (const EdgeInfo &e : edges(a))
            if ((e.flags & 0x8000220u) == 0x8000020u) ++bridges;
        EXPECT_EQ(bridges, c.hole ? 1u : 0u);
        EXPECT_EQ((a->flags & 0x20u) != 0, c.hole);
    }
}

TEST_F(GeopsIsectTest, OnlyTheFirstListIsCutUnlessCutBothIsOn) {
    for (RtNat32 cutBoth : {0u, 1u}) {
        SCOPED_TRACE(cutBoth);
        setNat(RI_CONTROL_GEOPS_CUT_BOTH, cutBoth);
        Bodies bodies;
        bodies.a = makeBox({0, 0, 0}, {1, 1, 1});
        bodies.b = makeBox({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
        EXPECT_EQ(intersect(bodies.a, bodies.b), 0u);
        EXPECT_EQ(polygons(bodies.a).size(), 9u);
        EXPECT_EQ(intersectionEdges(bodies.a).size(), 6u);
        EXPECT_EQ(polygons(bodies.b).size(), cutBoth ? 9u : 6u);
        EXPECT_EQ(intersectionEdges(bodies.b).size(), cutBoth ? 6u : 0u);
    }
}

TEST_F(GeopsIsectTest, BoxesApartLeaveBothUnchanged) {
    Bodies bodies;
    bodies.a = makeBox({0, 0, 0}, {1, 1, 1});
    bodies.b = makeBox({1.1, 0, 0}, {2, 1, 1});
    const RtPrimFlag before = bodies.b->flags;
    EXPECT_EQ(intersect(bodies.a, bodies.b), 0u);
    EXPECT_EQ(polygons(bodies.a).size(), 6u);
    EXPECT_EQ(bodies.b->flags, before);
    EXPECT_TRUE(intersectionEdges(bodies.a).empty());
}

TEST_F(GeopsIsectTest, ListsWithoutPolygonalPrimitivesAnswer16WithWarning545) {
    std::vector<double> pts = {0, 0, 0, 1, 1, 1};
    RtPropertyId world = RI_VERT_WORLD;
    RtData data{};
    data.type = RI_TYPE_GENERICPTR;
    data.u.ptr = pts.data();
    RtPrim *line = RiPrimitiveCreatePolyLine(2, 1, &world, &data);
    ASSERT_NE(line, nullptr);
    Bodies bodies;
    bodies.a = makeBox({0, 0, 0}, {1, 1, 1});
    RtGenericReference *lines = list({line}), *box = list({bodies.a});
    struct Case {
        RtGenericReference *first, *second;
    };
    for (const Case &c : {Case{lines, box}, Case{box, lines}, Case{nullptr, box}, Case{box, nullptr}}) {
        capturedDiagnostics().clear();
        EXPECT_EQ(RiPrimitiveReferenceIntersect(c.first, c.second), 16u);
        const CapturedDiagnostic *d = lastDiagnostic(545);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->status, 0x20000000u);
        EXPECT_EQ(d->module, RI_MODULE_GEOMETRY_OPERATORS);
    }
    EXPECT_EQ(polygons(bodies.a).size(), 6u);
    destroyList(lines);
    destroyList(box);
    RiPrimitiveDestroy(line);
}

TEST_F(GeopsIsectTest, GroupsContributeTheirMembersAndOtherTypesAreIgnored) {
    std::vector<double> pts = {0.5, 0.5, -1, 0.5, 0.5, 2};
    RtPropertyId world = RI_VERT_WORLD;
    RtData data{};
    data.type = RI_TYPE_GENERICPTR;
    data.u.ptr = pts.data();
    RtPrim *line = RiPrimitiveCreatePolyLine(2, 1, &world, &data);
    Bodies bodies;
    bodies.a = makeBox({0, 0, 0}, {1, 1, 1});
    bodies.b = makeBox({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
    RtGeomReference *members = refs({bodies.a, line});
    RtPrim *group = RiPrimitiveCreateGroup(members);
    ASSERT_NE(group, nullptr);
    const RtPrimFlag lineFlags = line->flags;
    RtGenericReference *l1 = list({group}), *l2 = list({line, bodies.b});
    EXPECT_EQ(RiPrimitiveReferenceIntersect(l1, l2), 0u);
    EXPECT_EQ(polygons(bodies.a).size(), 9u);
    EXPECT_EQ(line->flags, lineFlags);
    EXPECT_EQ(group->flags & RI_PRIM_TYPE_MASK, RI_PRIM_GROUP);
    destroyList(l1);
    destroyList(l2);
    RiPrimitiveReferenceDestroy(members, 0);
    RiPrimitiveDestroy(group);
    RiPrimitiveDestroy(line);
}

TEST_F(GeopsIsectTest, ExecuteIntersectsEveryPairOfTheCurrentList) {
    Bodies bodies;
    bodies.a = makeBox({0, 0, 0}, {1, 1, 1});
    bodies.b = makeBox({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
    void *both[] = {bodies.a, bodies.b};
    RtGenericReference *current = RiPrimitiveListCreate(2, both);
    ASSERT_EQ(RiPrimitiveListSet(current), 0u);
    EXPECT_EQ(RiModuleExecute(RI_MODULE_GEOMETRY_OPERATORS, RI_EXECUTE_GEOPS_INTERSECT), 0u);
    EXPECT_EQ(polygons(bodies.a).size(), 9u);
    EXPECT_TRUE(oneClosedLoop(intersectionEdges(bodies.a)));
    EXPECT_EQ(polygons(bodies.b).size(), 6u);

    // One primitive alone is refused unless self-intersection is on.
    void *one[] = {bodies.b};
    RtGenericReference *single = RiPrimitiveListCreate(1, one);
    ASSERT_EQ(RiPrimitiveListSet(single), 0u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiModuleExecute(RI_MODULE_GEOMETRY_OPERATORS, RI_EXECUTE_GEOPS_INTERSECT), 16u);
    EXPECT_TRUE(sawDiagnostic(545));
    setNat(RI_CONTROL_GEOPS_SELF_INTERSECT, 1);
    EXPECT_EQ(RiModuleExecute(RI_MODULE_GEOMETRY_OPERATORS, RI_EXECUTE_GEOPS_INTERSECT), 0u);
    // Neighbouring sides of a closed box meet only along their shared edges.
    EXPECT_EQ(polygons(bodies.b).size(), 6u);
    EXPECT_TRUE(intersectionEdges(bodies.b).empty());
    RiPrimitiveListSet(nullptr);
    RiGenericReferenceDestroy(current, nullptr);
    RiGenericReferenceDestroy(single, nullptr);
}

TEST_F(GeopsIsectTest, ShortSegmentsAndSegmentsOnly) {
    {
        SCOPED_TRACE("min segment length");
        setDouble(RI_CONTROL_GEOPS_MIN_SEGMENT_LENGTH, 0.6);
        Bodies bodies;
        bodies.a = makeBox({0, 0, 0}, {1, 1, 1});
        bodies.b = makeBox({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
        EXPECT_EQ(intersect(bodies.a, bodies.b), 0u);
        EXPECT_EQ(polygons(bodies.a).size(), 6u);
        EXPECT_TRUE(intersectionEdges(bodies.a).empty());
        setDouble(RI_CONTROL_GEOPS_MIN_SEGMENT_LENGTH, 0.0);
    }
    {
        SCOPED_TRACE("segments only");
        setNat(RI_CONTROL_GEOPS_SEGMENTS_ONLY, 1);
        Bodies bodies;
        bodies.a = makeBox({0, 0, 0}, {1, 1, 1});
        bodies.b = makeBox({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
        EXPECT_EQ(intersect(bodies.a, bodies.b), 0u);
        EXPECT_EQ(polygons(bodies.a).size(), 6u);
        const auto cut = intersectionEdges(bodies.a);
        EXPECT_EQ(cut.size(), 6u);
        EXPECT_NEAR(loopLength(cut), 3.0, 1e-9);
        for (const EdgeInfo &e : cut) EXPECT_EQ(e.flags, 0x8000220u);
    }
}

// One square cut by upright cutters: a dangling cut, crossing cuts, a cut
// through the middle, and cuts close enough to a side to snap onto it.
TEST_F(GeopsIsectTest, CutsOfASquareByUprightCutters) {
    struct Cutter {
        double x0, y0, x1, y1;
    };
    struct Case {
        const char *name;
        std::vector<Cutter> cutters;
        size_t polys, cutEdges, ringSize;
        double cutLength;
    };
    const Case cases[] = {
        // Ends inside: the square keeps one outline running along the cut
        // both ways (4 corners, the new vertex on the side, the inner end
        // and the side vertex again).
        {"dangling", {{0.5, 0.5, 2, 0.5}}, 1, 1, 7, 0.5},
        {"through", {{0.25, -1, 0.25, 2}}, 2, 1, 4, 1.0},
        {"crossing", {{0.5, -1, 0.5, 2}, {-1, 0.5, 2, 0.5}}, 4, 4, 4, 2.0},
        // 0.001 from a side, a crossing within the snap fraction of the
        // side's ends passes through them: no sliver is cut off.
        {"snapped", {{0.999, -1, 0.999, 2}}, 1, 0, 4, 0.0},
        {"near a side", {{0.98, -1, 0.98, 2}}, 2, 1, 4, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtPrim *square = unitSquare();
        std::vector<RtPrim *> cutters;
        RtGeomReference *second = nullptr;
        for (const Cutter &k : c.cutters) {
            cutters.push_back(upright(k.x0, k.y0, k.x1, k.y1));
            second = RiPrimitiveReferenceAppend(second, cutters.back());
        }
        RtGenericReference *first = list({square});
        EXPECT_EQ(RiPrimitiveReferenceIntersect(first, reinterpret_cast<RtGenericReference *>(second)), 0u);
        const auto polys = polygons(square);
        EXPECT_EQ(polys.size(), c.polys);
        double area = 0;
        for (const auto &r : polys) area += ringArea(r);
        EXPECT_NEAR(area, 1.0, 1e-12);
        if (polys.size() == 1) {
            EXPECT_EQ(polys[0].size(), c.ringSize);
        }
        const auto cut = intersectionEdges(square);
        EXPECT_EQ(cut.size(), c.cutEdges);
        EXPECT_NEAR(loopLength(cut), c.cutLength, 1e-12);
        // A dangling cut has the square on both sides, a cut between two
        // pieces separates two polygons.
        for (const EdgeInfo &e : cut)
            EXPECT_EQ(e.flags & 0x8000230u, c.polys == 1 ? 0x8000220u : 0x8000210u);
        EXPECT_EQ(square->flags & RI_PRIM_TYPE_MASK, c.polys == 1 ? RI_PRIM_POLYGON : RI_PRIM_MESH);
        for (RtPrim *k : cutters) EXPECT_TRUE(intersectionEdges(k).empty());
        destroyList(first);
        RiPrimitiveReferenceDestroy(second, 0);
        for (RtPrim *k : cutters) RiPrimitiveDestroy(k);
        RiPrimitiveDestroy(square);
    }
}

// Imprint bit 1: overlapping squares in one plane imprint each other's
// edges; bit 2: the foot of an upright quadrilateral standing on a square
// is imprinted into it (a free segment, joined to the outline by a bridge).
TEST_F(GeopsIsectTest, ImprintBitsCoplanarAndInPlaneEdges) {
    struct Case {
        const char *name;
        std::vector<P3> other;
        RtNat32 bits;
        size_t polysA, polysB, cutA;
        double lengthA;
    };
    const std::vector<P3> overlapping = {{0.5, 0.5, 0}, {1.5, 0.5, 0}, {1.5, 1.5, 0}, {0.5, 1.5, 0}};
    const std::vector<P3> standing = {{0.25, 0.5, 0}, {0.75, 0.5, 0}, {0.75, 0.5, 1}, {0.25, 0.5, 1}};
    const Case cases[] = {
        {"coplanar off", overlapping, 0, 1, 1, 0, 0.0},
        {"coplanar", overlapping, 1, 2, 2, 2, 1.0},
        {"in-plane off", standing, 0, 1, 1, 0, 0.0},
        {"in-plane", standing, 2, 1, 1, 1, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setNat(RI_CONTROL_GEOPS_IMPRINT, c.bits, RI_TYPE_BITFIELD);
        RtPrim *a = unitSquare(), *b = makePolygon(c.other);
        const double areaB = totalArea(b);
        RtGenericReference *l1 = list({a}), *l2 = list({b});
        EXPECT_EQ(RiPrimitiveReferenceIntersect(l1, l2), 0u);
        EXPECT_EQ(polygons(a).size(), c.polysA);
        EXPECT_EQ(polygons(b).size(), c.polysB);
        EXPECT_NEAR(totalArea(a), 1.0, 1e-12);
        EXPECT_NEAR(totalArea(b), areaB, 1e-12);
        const auto cut = intersectionEdges(a);
        EXPECT_EQ(cut.size(), c.cutA);
        EXPECT_NEAR(loopLength(cut), c.lengthA, 1e-12);
        if (c.bits == 2) {
            size_t bridges = 0;
            for (const EdgeInfo &e : edges(a))
                if ((e.flags & 0x8000220u) == 0x8000020u) ++bridges;
            EXPECT_EQ(bridges, 1u);
            EXPECT_EQ(a->flags & 0x20u, 0x20u);
        }
        destroyList(l1);
        destroyList(l2);
        RiPrimitiveDestroy(a);
        RiPrimitiveDestroy(b);
    }
}

// A cut from a corner at 1.15 degrees to a side is inserted with the
// default minimum angle (0.5 degrees) and not with a minimum of 2 degrees.
TEST_F(GeopsIsectTest, ACutLeavingACornerWithinTheMinimumAngleIsNotInserted) {
    for (double degrees : {0.5, 2.0}) {
        SCOPED_TRACE(degrees);
        setDouble(RI_CONTROL_GEOPS_MIN_ANGLE, degrees);
        RtPrim *square = unitSquare(), *cutter = upright(-1, -0.02, 2, 0.04);
        RtGenericReference *l1 = list({square}), *l2 = list({cutter});
        EXPECT_EQ(RiPrimitiveReferenceIntersect(l1, l2), 0u);
        EXPECT_EQ(polygons(square).size(), degrees < 1 ? 2u : 1u);
        EXPECT_EQ(intersectionEdges(square).size(), degrees < 1 ? 1u : 0u);
        EXPECT_NEAR(totalArea(square), 1.0, 1e-12);
        destroyList(l1);
        destroyList(l2);
        RiPrimitiveDestroy(square);
        RiPrimitiveDestroy(cutter);
    }
}

// A cut ending on the side two polygons share splits that side for both:
// the uncut neighbour takes the new vertex too, so no side is left open.
TEST_F(GeopsIsectTest, ACutEndingOnASharedSideSplitsItForBothPolygons) {
    std::vector<double> pts = {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 0, 1, 0};
    const RtNat32 nverts[] = {4, 4}, idx[] = {0, 1, 4, 5, 1, 2, 3, 4};
    RtPropertyId world = RI_VERT_WORLD;
    RtData data{};
    data.type = RI_TYPE_GENERICPTR;
    data.u.ptr = pts.data();
    RtPrim *mesh = RiPrimitiveCreateMesh(2, nullptr, nverts, idx, 1, &world, &data);
    ASSERT_NE(mesh, nullptr);
    RtPrim *cutter = makePolygon({{0.25, 0.5, -1}, {1, 0.5, -1}, {1, 0.5, 1}, {0.25, 0.5, 1}});
    RtGenericReference *l1 = list({mesh}), *l2 = list({cutter});
    EXPECT_EQ(RiPrimitiveReferenceIntersect(l1, l2), 0u);
    const auto polys = polygons(mesh);
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(polys[0].size() + polys[1].size(), 7u + 5u);
    size_t open = 0, shared = 0;
    for (const EdgeInfo &e : edges(mesh)) {
        if (e.flags & 0x2u) ++open;
        if (e.flags & 0x10u) ++shared;
    }
    EXPECT_EQ(open, 6u);
    EXPECT_EQ(shared, 2u);
    EXPECT_EQ(intersectionEdges(mesh).size(), 1u);
    destroyList(l1);
    destroyList(l2);
    RiPrimitiveDestroy(mesh);
    RiPrimitiveDestroy(cutter);
}

// Self-intersection: a mesh of a flat square and an upright quadrilateral
// through it is cut where its own polygons cross (the later polygon too
// with cut-both).
TEST_F(GeopsIsectTest, SelfIntersectionCutsAMeshWhereItsPolygonsCross) {
    for (RtNat32 cutBoth : {0u, 1u}) {
        SCOPED_TRACE(cutBoth);
        setNat(RI_CONTROL_GEOPS_SELF_INTERSECT, 1);
        setNat(RI_CONTROL_GEOPS_CUT_BOTH, cutBoth);
        std::vector<double> pts = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,
                                   0.5, -1, -1, 0.5, 2, -1, 0.5, 2, 1, 0.5, -1, 1};
        const RtNat32 nverts[] = {4, 4}, idx[] = {0, 1, 2, 3, 4, 5, 6, 7};
        RtPropertyId world = RI_VERT_WORLD;
        RtData data{};
        data.type = RI_TYPE_GENERICPTR;
        data.u.ptr = pts.data();
        RtPrim *mesh = RiPrimitiveCreateMesh(2, nullptr, nverts, idx, 1, &world, &data);
        ASSERT_NE(mesh, nullptr);
        const double area = totalArea(mesh);
        void *one[] = {mesh};
        RtGenericReference *current = RiPrimitiveListCreate(1, one);
        ASSERT_EQ(RiPrimitiveListSet(current), 0u);
        EXPECT_EQ(RiModuleExecute(RI_MODULE_GEOMETRY_OPERATORS, RI_EXECUTE_GEOPS_INTERSECT), 0u);
        // The square is split in two; in the upright polygon the cut lies
        // inside, a free segment joined to its outline.
        EXPECT_EQ(polygons(mesh).size(), 3u);
        EXPECT_NEAR(totalArea(mesh), area, 1e-12);
        // With cut-both the cut borders both square pieces and, on both of
        // its sides, the upright polygon: two edges over the same vertices.
        const auto cut = intersectionEdges(mesh);
        EXPECT_EQ(cut.size(), cutBoth ? 2u : 1u);
        for (const EdgeInfo &e : cut) {
            EXPECT_NEAR(length(e), 1.0, 1e-12);
            EXPECT_NEAR(e.a[0], 0.5, 1e-12);
            EXPECT_NEAR(e.b[0], 0.5, 1e-12);
        }
        EXPECT_EQ(mesh->flags & 0x440000u, 0u);
        RiPrimitiveListSet(nullptr);
        RiGenericReferenceDestroy(current, nullptr);
        RiPrimitiveDestroy(mesh);
    }
}

class GeopsIsectTransformTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometryOperators), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        capturedDiagnostics().clear();
    }
};

TEST_F(GeopsIsectTransformTest, APrimitiveWithATransformIsCutInWorldAndReturnedInItsOwnCoordinates) {
    Bodies bodies;
    bodies.a = makeBox({0, 0, 0}, {1, 1, 1});
    bodies.b = makeBox({0, 0, 0}, {1, 1, 1});
    RtTransform *t = RiTransformCreate();
    ASSERT_NE(t, nullptr);
    const RtVector offset = {0.5, 0.5, 0.5};
    ASSERT_EQ(RiTransformTranslate(t, offset), 0u);
    ASSERT_EQ(RiPrimitiveSetTransform(bodies.b, t), 0u);
    RiTransformDestroy(t);
    ASSERT_NE(bodies.b->flags & RI_PRIM_HAS_TRANSFORM, 0u);
    setNat(RI_CONTROL_GEOPS_CUT_BOTH, 1);
    RtGenericReference *l1 = list({bodies.a}), *l2 = list({bodies.b});
    EXPECT_EQ(RiPrimitiveReferenceIntersect(l1, l2), 0u);
    destroyList(l1);
    destroyList(l2);
    // In world coordinates both loops run over the boundary of [0.5, 1]^3;
    // the moved box keeps its loop in its own coordinates, [0, 0.5]^3.
    struct Case {
        RtPrim *prim;
        double lo, hi;
    };
    for (const Case &c : {Case{bodies.a, 0.5, 1.0}, Case{bodies.b, 0.0, 0.5}}) {
        const auto cut = intersectionEdges(c.prim);
        EXPECT_TRUE(oneClosedLoop(cut));
        EXPECT_NEAR(loopLength(cut), 3.0, 1e-9);
        for (const EdgeInfo &e : cut)
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(std::min(e.a[k], e.b[k]), c.lo - 1e-9);
                EXPECT_LE(std::max(e.a[k], e.b[k]), c.hi + 1e-9);
            }
        EXPECT_NEAR(totalArea(c.prim), 6.0, 1e-9);
    }
}

// Whether every end of the edges meets an even number of them (the edges
// form closed curves).
bool allClosed(const std::vector<EdgeInfo> &es) {
    std::vector<P3> pts;
    std::vector<int> degree;
    auto id = [&](const P3 &p) {
        for (size_t i = 0; i < pts.size(); ++i)
            if (std::fabs(pts[i][0] - p[0]) < 1e-9 && std::fabs(pts[i][1] - p[1]) < 1e-9 &&
                std::fabs(pts[i][2] - p[2]) < 1e-9)
                return i;
        pts.push_back(p);
        degree.push_back(0);
        return pts.size() - 1;
    };
    for (const EdgeInfo &e : es) ++degree[id(e.a)], ++degree[id(e.b)];
    return std::all_of(degree.begin(), degree.end(), [](int d) { return d % 2 == 0; });
}

// Unit cubes cut by unit cubes turned about random axes and moved: with
// snapping off, both bodies carry the same closed curves and keep their
// areas.
TEST_F(GeopsIsectTransformTest, CubesTurnedAnyWayLeaveClosedCurvesOfEqualLengthOnBoth) {
    setNat(RI_CONTROL_GEOPS_CUT_BOTH, 1);
    setDouble(RI_CONTROL_GEOPS_SNAP_FRACTION, 0.0);
    RtNat32 seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) & 0xFFFF) / 65535.0;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Bodies bodies;
        bodies.a = makeBox({0, 0, 0}, {1, 1, 1});
        bodies.b = makeBox({0, 0, 0}, {1, 1, 1});
        RtTransform *t = RiTransformCreate();
        const RtPoint centre = {0.5, 0.5, 0.5};
        const RtVector axis = {next() - 0.5, next() - 0.5, next() - 0.5};
        ASSERT_EQ(RiTransformRotateAxis(t, centre, axis, 5 + 80 * next()), 0u);
        const RtVector offset = {next() - 0.5, next() - 0.5, next() - 0.5};
        ASSERT_EQ(RiTransformTranslate(t, offset), 0u);
        ASSERT_EQ(RiPrimitiveSetTransform(bodies.b, t), 0u);
        RiTransformDestroy(t);
        EXPECT_EQ(intersect(bodies.a, bodies.b), 0u);
        const auto cutA = intersectionEdges(bodies.a), cutB = intersectionEdges(bodies.b);
        EXPECT_FALSE(cutA.empty());
        EXPECT_TRUE(allClosed(cutA));
        EXPECT_TRUE(allClosed(cutB));
        EXPECT_NEAR(loopLength(cutA), loopLength(cutB), 1e-9);
        EXPECT_NEAR(totalArea(bodies.a), 6.0, 1e-9);
        EXPECT_NEAR(totalArea(bodies.b), 6.0, 1e-9);
    }
}

// With the driver module running: the interrupt check is a driver
// operation the module polls.
int g_checks = 0, g_interruptFrom = 0;
RtInt32 countingCheck(void *) { return ++g_checks >= g_interruptFrom ? 1 : 0; }

std::vector<std::pair<RtNat32, double>> g_progress;
RtStatus recordProgress(RtNat32 id, const RtData *value) {
    g_progress.push_back({id, value && value->type == RI_TYPE_DOUBLE ? value->u.d : -1.0});
    return 0;
}

class GeopsIsectDriverTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometryOperators), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        capturedDiagnostics().clear();
    }
    static void installCheck(int from) {
        g_checks = 0;
        g_interruptFrom = from;
        ASSERT_EQ(RiCallBackSet(0x1A001Au, (RtFunc)countingCheck), 0u);
        ASSERT_EQ(RiSystemUpdate(), 0u);
    }
    static RtNat32 *statusWord() {
        RtData d{};
        RiControlGet(RI_CONTROL_EXECUTE_STATUS, &d);
        return static_cast<RtNat32 *>(d.u.ptr);
    }
};

TEST_F(GeopsIsectDriverTest, AnInterruptDuringThePairScanAnswers64AfterTheWindUp) {
    Bodies bodies;
    bodies.a = makeBox({0, 0, 0}, {1, 1, 1});
    bodies.b = makeBox({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
    // Two polls while the boxes are ensured, the third inside the scan.
    installCheck(3);
    RtGenericReference *l1 = list({bodies.a}), *l2 = list({bodies.b});
    EXPECT_EQ(RiPrimitiveReferenceIntersect(l1, l2), 64u);
    ASSERT_NE(statusWord(), nullptr);
    EXPECT_EQ(*statusWord() & 0x40u, 0x40u);
    for (RtPrim *p : {bodies.a, bodies.b}) EXPECT_EQ(p->flags & 0x440000u, 0u);
    // Interrupted while the boxes are ensured: nothing is cut and the
    // interrupt is answered all the same.
    installCheck(1);
    EXPECT_EQ(RiPrimitiveReferenceIntersect(l1, l2), 64u);
    EXPECT_EQ(*statusWord() & 0x40u, 0x40u);
    EXPECT_EQ(polygons(bodies.b).size(), 6u);
    destroyList(l1);
    destroyList(l2);
}

TEST_F(GeopsIsectDriverTest, ProgressIsReportedUnderTheModulesProgressId) {
    Bodies bodies;
    bodies.a = makeBox({0, 0, 0}, {1, 1, 1});
    bodies.b = makeBox({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
    RtData on{};
    on.type = RI_TYPE_BOOLEAN;
    on.u.n32 = 1;
    RiProgressControlSet(RI_MODULE_GEOMETRY_OPERATORS, RI_PROGRESS_ENABLED, &on);
    RtData mask{};
    mask.type = RI_TYPE_BITFIELD;
    mask.u.n32 = 0xFFFFFFFFu;
    RiProgressControlSet(RI_MODULE_GEOMETRY_OPERATORS, RI_PROGRESS_MASK, &mask);
    g_progress.clear();
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_PROGRESS, (RtFunc)recordProgress), 0u);
    for (RtStatus expected : {0u, 16u}) {
        g_progress.clear();
        RtGenericReference *l1 = list({bodies.a}), *l2 = expected ? nullptr : list({bodies.b});
        EXPECT_EQ(RiPrimitiveReferenceIntersect(l1, l2), expected);
        destroyList(l1);
        if (l2) destroyList(l2);
        ASSERT_GE(g_progress.size(), 4u);
        EXPECT_EQ(g_progress.front().first, 0x160103u);
        EXPECT_EQ(g_progress[1].first, 0x160105u);
        EXPECT_EQ(g_progress[1].second, 0.0);
        EXPECT_EQ(g_progress[g_progress.size() - 2].first, 0x160105u);
        EXPECT_EQ(g_progress[g_progress.size() - 2].second, 100.0);
        EXPECT_EQ(g_progress.back().first, 0x160109u);
    }
    RiCallBackSet(RI_CALLBACK_PROGRESS, nullptr);
}

} // namespace
