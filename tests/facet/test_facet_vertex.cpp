// Surface vertices: evaluation under a transform, interpolated splits,
// sharing rules, the cell stack and releases.
#include <cmath>
#include <random>

#include "facet/facet_fixture.h"
#include "facet/surfaces.h"

using namespace facettest;

namespace {

// Surface vertices are made on a hand-built context whose root cell covers one test surface. The
// order is fixed: bind a surface, push the root cell, create vertices, release every reference,
// pop the cell. The tests compare vertices with direct evaluation of the surface, or with each
// other through reference counts and share links. Segments and loops live on the test's stack and
// only point at vertices, so they own no reference by themselves.
class FacetVertexTest : public FacetTest {
protected:
    void SetUp() override {
        FacetTest::SetUp();
        // The context member has no initialiser, so it is zeroed here for each test; the
        // assignments after it would be lost if they came first.
        std::memset(&context, 0, sizeof context);
        context.root.context = &context;
        context.evalOptions = RI_FACET_EVAL_NORMALS | RI_FACET_EVAL_DERIVS;
    }
    // Only the address of s.e is kept, so the surface must outlive every call made on the context.
    // The two upper limits of the cell become 1 while the rest stays as it was.
    void use(TestSurface &s) {
        context.root.surface = &s.e;
        context.root.u1 = context.root.v1 = 1;
    }
    RtFacetContext context;
};

TEST_F(FacetVertexTest, NormalStaysPerpendicularToDerivativesUnderNonUniformScale) {
    // Points are rows multiplied from the left, so the last row is the translation: x becomes x +
    // 3, y becomes 2.5y - 1 and z becomes 0.4z + 2, as the checks on P expect.
    RtMatrix m = {{1, 0, 0, 0}, {0, 2.5, 0, 0}, {0, 0, 0.4, 0}, {3, -1, 2, 1}};
    RtTransform *scale = RiTransformDefine(m);
    ASSERT_NE(scale, nullptr);
    context.transform = scale;
    std::mt19937 rng(testSeed());
    // Staying off the borders avoids places such as a sphere's poles, where a derivative can
    // vanish and the division by its length below would fail.
    std::uniform_real_distribution<double> u(0.05, 0.95);
    for (Shape shape : {Shape::Sphere, Shape::Torus, Shape::Cylinder}) {
        TestSurface s = makeSurface(shape, 3, 1);
        use(s);
        // Each shape pairs its push with a pop; left unpaired, the third shape's push would be
        // refused, as CellStackHoldsOneSavedCell shows.
        ASSERT_EQ(RiFacetSurfaceVertexPush(&context.root), 0u);
        for (int k = 0; k < 50; ++k) {
            const double uv[2] = {u(rng), u(rng)};
            RtFacetSurfaceVertex *v = RiFacetSurfaceVertexCreateEvaluated(&context.root, uv);
            ASSERT_NE(v, nullptr);
            EXPECT_NEAR(std::sqrt(dot3(v->N, v->N)), 1.0, 1e-9);
            const double lu = std::sqrt(dot3(v->dPdu, v->dPdu)), lv = std::sqrt(dot3(v->dPdv, v->dPdv));
            // Dividing by the derivative's length makes this a cosine, so one tolerance fits all
            // shapes and scales. A normal scaled like a point would fail here, as the scale
            // differs along the axes.
            EXPECT_NEAR(dot3(v->N, v->dPdu) / lu, 0.0, 1e-9);
            EXPECT_NEAR(dot3(v->N, v->dPdv) / lv, 0.0, 1e-9);
            // P is the transformed surface point.
            double P[3], Pu[3], Pv[3];
            surfDerivs1(&s.e, uv, P, Pu, Pv);
            EXPECT_NEAR(v->P[0], P[0] + 3, 1e-9);
            EXPECT_NEAR(v->P[1], 2.5 * P[1] - 1, 1e-9);
            EXPECT_NEAR(v->P[2], 0.4 * P[2] + 2, 1e-9);
            RiFacetSurfaceVertexRelease(v, nullptr, -1);
        }
        EXPECT_EQ(RiFacetSurfaceVertexPop(), 0u);
    }
    // The context still points at the transform, so it is destroyed only after the last vertex was
    // evaluated.
    RiTransformDestroy(scale);
}

TEST_F(FacetVertexTest, InterpolatedSplitsLieOnTheChord) {
    TestSurface s = makeSurface(Shape::Sphere, 2);
    use(s);
    ASSERT_EQ(RiFacetSurfaceVertexPush(&context.root), 0u);
    const double a[2] = {0.1, 0.3}, b[2] = {0.35, 0.6};
    RtFacetSurfaceVertex *va = RiFacetSurfaceVertexCreateEvaluated(&context.root, a);
    RtFacetSurfaceVertex *vb = RiFacetSurfaceVertexCreateEvaluated(&context.root, b);
    // The end segment is declared first because sa links to it.
    RtSegment sb{b[0], b[1], vb, nullptr};
    RtSegment sa{a[0], a[1], va, &sb};
    for (double x : {0.1, 0.25, 0.5, 0.9}) {
        RtFacetSurfaceVertex *m = RiFacetSurfaceVertexSplit(&sa, &sb, x, 1);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->flags & RI_FACET_VERTEX_BOUNDARY);
        EXPECT_TRUE(m->flags & RI_FACET_VERTEX_INTERPOLATED);
        // For x = 0.25 this is 0.1 + 0.25 * 0.25 = 0.1625.
        EXPECT_NEAR(m->u, a[0] + x * (b[0] - a[0]), 1e-15);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(m->P[i], (1 - x) * va->P[i] + x * vb->P[i], 1e-12);
        RiFacetSurfaceVertexRelease(m, nullptr, -1);
        // Without interpolation the split point is on the surface.
        RtFacetSurfaceVertex *e = RiFacetSurfaceVertexSplit(&sa, &sb, x, 0);
        ASSERT_NE(e, nullptr);
        // The radius is 2, so an evaluated point has length 2, whereas a point inside the chord
        // would be shorter.
        EXPECT_NEAR(std::sqrt(dot3(e->P, e->P)), 2.0, 1e-12);
        RiFacetSurfaceVertexRelease(e, nullptr, -1);
    }
    // Equal ends: the first vertex comes back with one more reference.
    RtSegment sc{a[0], a[1], va, nullptr};
    RtFacetSurfaceVertex *same = RiFacetSurfaceVertexSplit(&sa, &sc, 0.5, 1);
    EXPECT_EQ(same, va);
    EXPECT_EQ(va->refcount, 2);
    // Two releases for va: one for its creation and one for the reference the split added.
    RiFacetSurfaceVertexRelease(va, nullptr, -1);
    RiFacetSurfaceVertexRelease(va, nullptr, -1);
    RiFacetSurfaceVertexRelease(vb, nullptr, -1);
    EXPECT_EQ(RiFacetSurfaceVertexPop(), 0u);
}

TEST_F(FacetVertexTest, CellStackHoldsOneSavedCell) {
    TestSurface s = makeSurface(Shape::Plane, 1, 1);
    use(s);
    EXPECT_EQ(RiFacetSurfaceVertexPop(), RI_FACET_REFUSED);
    // The first push makes the root cell current and the second saves it. A third has nowhere to
    // save to and is refused without changing the stack, so two pops empty it.
    EXPECT_EQ(RiFacetSurfaceVertexPush(&context.root), 0u);
    EXPECT_EQ(RiFacetSurfaceVertexPush(&context.root), 0u);
    EXPECT_EQ(RiFacetSurfaceVertexPush(&context.root), RI_FACET_REFUSED);
    EXPECT_EQ(RiFacetSurfaceVertexPop(), 0u);
    EXPECT_EQ(RiFacetSurfaceVertexPop(), 0u);
    EXPECT_EQ(state->vertices.current, nullptr);
    EXPECT_EQ(RiFacetSurfaceVertexPop(), RI_FACET_REFUSED);
}

TEST_F(FacetVertexTest, SharingRulesAndLoopEnds) {
    TestSurface s = makeSurface(Shape::Plane, 1, 1);
    use(s);
    ASSERT_EQ(RiFacetSurfaceVertexPush(&context.root), 0u);
    auto make = [&](double u, double v) {
        const double uv[2] = {u, v};
        return RiFacetSurfaceVertexCreateEvaluated(&context.root, uv);
    };
    // Two open chains whose ends meet: (0,0)-(1,0) and (1,0)-(1,1).
    RtFacetSurfaceVertex *a0 = make(0, 0), *a1 = make(1, 0), *b0 = make(1, 0), *b1 = make(1, 1);
    RtSegment sa1{1, 0, a1, nullptr}, sa0{0, 0, a0, &sa1};
    RtSegment sb1{1, 1, b1, nullptr}, sb0{1, 0, b0, &sb1};
    RtSegmentLoop lb{0x20, &sb0, &sb1, nullptr};
    RtSegmentLoop la{0x20, &sa0, &sa1, &lb};
    // The loops are linked la to lb, which makes a's chain the earlier one and decides which
    // vertex represents the pair.
    context.root.loops = &la;
    EXPECT_EQ(RiFacetSurfaceVertexShareLoopEnds(&context.root, 0), 0u);
    EXPECT_EQ(b0->share, a1); // the later chain's end is represented by the earlier one's
    EXPECT_EQ(a1->share, nullptr);
    EXPECT_EQ(b1->share, nullptr);
    // Replacing coincident vertices moves a reference.
    RtFacetSurfaceVertex *c = make(1, 1);
    RtSegment sc{1, 1, c, nullptr};
    // sc lies on the same uv as sb1, so its vertex c gives way to b1; sa0 at (0,0) does not
    // coincide and the second call changes nothing.
    EXPECT_EQ(RiFacetSurfaceVertexReplaceCoincident(&sb1, &sc), 1);
    EXPECT_EQ(sc.data, b1);
    EXPECT_EQ(b1->refcount, 2);
    EXPECT_EQ(RiFacetSurfaceVertexReplaceCoincident(&sa0, &sc), 0);
    // The loops are locals of this test, so the context lets go of them before the cell is popped.
    context.root.loops = nullptr;
    // b1 stands twice because sc now holds a reference to it as well; c is absent because the
    // replacement gave up its only one.
    for (RtFacetSurfaceVertex *v : {a0, a1, b0, b1, b1}) RiFacetSurfaceVertexRelease(v, nullptr, -1);
    EXPECT_EQ(RiFacetSurfaceVertexPop(), 0u);
}

} // namespace
