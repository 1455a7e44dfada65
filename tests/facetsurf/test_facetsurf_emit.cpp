// Emission of leaf polygons into the facet output: repeated points are
// dropped, reversed emits put the vertices out backwards, a triangles-only
// cell splits quadrilaterals, each surface vertex gets one kernel vertex,
// and a failed context emits nothing more.
#include "facetsurf/facetsurf_fixture.h"
#include "rifacet/facetdrv.h"

#include <algorithm>
#include <memory>

namespace {

class FacetEmitTest : public FacetSurfTest {
protected:
    void SetUp() override {
        FacetSurfTest::SetUp();
        ctx = new RtFacetContext{};
        ctx->root.context = ctx;
        ASSERT_EQ(RiFacetOutputBegin(&ctx->output, nullptr, RiPrimTypeGetDefaultContents(RI_PRIM_MESH), nullptr, 0, 1,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1u),
                  0u);
    }
    void TearDown() override {
        if (ctx->output.primitive) RiPrimitiveDestroy(ctx->output.primitive);
        delete ctx;
        FacetSurfTest::TearDown();
    }
    // Makes the root cell current for emission (its empty tree emits nothing).
    void begin(RtNat32 cellFlags = 0, RtNat32 options = 0) {
        ctx->root.flags = cellFlags;
        ctx->options2 = options;
        RiFacetCellEmit(&ctx->root);
        ctx->status = 0;
    }
    RtFacetSurfaceVertex *vertex(double x, double y, double z) {
        auto v = std::make_unique<RtFacetSurfaceVertex>();
        v->u = x, v->v = y;
        v->P[0] = x, v->P[1] = y, v->P[2] = z;
        v->N[2] = 1;
        pool.push_back(std::move(v));
        return pool.back().get();
    }
    Mesh finish() {
        RiFacetOutputFinish(&ctx->output);
        return Mesh::read(ctx->output.primitive);
    }
    static std::vector<std::array<double, 3>> corners(const Mesh &m, size_t polygon) {
        std::vector<std::array<double, 3>> out;
        for (int i : m.polygons[polygon]) out.push_back(m.points[i]);
        return out;
    }

    RtFacetContext *ctx = nullptr;
    std::vector<std::unique_ptr<RtFacetSurfaceVertex>> pool;
};

using Points = std::vector<std::array<double, 3>>;

TEST_F(FacetEmitTest, RepeatedPointsAreDroppedAndReverseEmitsGoBackwards) {
    begin();
    RtFacetSurfaceVertex *a = vertex(0, 0, 0), *b = vertex(1, 0, 0), *c = vertex(1, 1, 0);
    RtFacetSurfaceVertex *again = vertex(0, 0, 0), *near = vertex(1 + 1e-13, 0, 0);
    RtFacetSurfaceVertex *closing[] = {a, b, near, c, again};
    RiFacetEmitForward(5, closing, state);
    RtFacetSurfaceVertex *reversed[] = {a, b, c};
    RiFacetEmitReverse(3, reversed, state);
    const Mesh m = finish();
    ASSERT_EQ(m.polygons.size(), 2u);
    // The first polygon starts after the leading point that repeats its
    // last one and drops the near copy of b: b, c, a. The reverse one is
    // c, b, a.
    EXPECT_EQ(corners(m, 0), (Points{{1, 0, 0}, {1, 1, 0}, {0, 0, 0}}));
    EXPECT_EQ(corners(m, 1), (Points{{1, 1, 0}, {1, 0, 0}, {0, 0, 0}}));
    // One kernel vertex per surface vertex used: b and c are shared, a and
    // its closing copy are two.
    EXPECT_EQ(m.points.size(), 3u);
    EXPECT_EQ(ctx->output.vertexCount, 4u);
    EXPECT_EQ(near->vertex, nullptr);
}

TEST_F(FacetEmitTest, CoincidingPolygonIsDroppedByTheOutput) {
    begin();
    RtFacetSurfaceVertex *a = vertex(2, 2, 2), *b = vertex(2, 2, 2), *c = vertex(2, 2, 2 + 1e-14);
    RtFacetSurfaceVertex *all[] = {a, b, c};
    RiFacetEmitForward(3, all, state);
    EXPECT_EQ(ctx->output.polygonCount, 0u);
    EXPECT_TRUE(ctx->output.status & RI_FACET_OUT_ONE_VERTEX);
}

TEST_F(FacetEmitTest, TrianglesOnlyCellSplitsQuadrilateralsAlongTheFirstDiagonal) {
    struct Case {
        RtNat32 cellFlags, options;
        size_t polygons;
        bool reversed;
    };
    const Case cases[] = {{RI_FACET_CELL_TRIANGLES, 0, 2, false},
                          {0, 0, 1, false},
                          {RI_FACET_CELL_TRIANGLES, RI_FACET_OPTION_REVERSE, 2, true},
                          {RI_FACET_CELL_TRIANGLES, RI_FACET_OPTION_REVERSE | 0x1u, 2, false}};
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        begin(c.cellFlags, c.options);
        RtFacetSurfaceVertex *q[] = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(1, 1, 0), vertex(0, 1, 0)};
        RiFacetEmitPolygon(4, q, 0);
        const Mesh m = finish();
        ASSERT_EQ(m.polygons.size(), c.polygons);
        if (c.polygons == 2) {
            Points first{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, second{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
            if (c.reversed) {
                std::reverse(first.begin(), first.end());
                std::reverse(second.begin(), second.end());
            }
            EXPECT_EQ(corners(m, 0), first);
            EXPECT_EQ(corners(m, 1), second);
        } else {
            EXPECT_EQ(corners(m, 0).size(), 4u);
        }
    }
}

TEST_F(FacetEmitTest, FailedOrInterruptedContextEmitsNothingMore) {
    begin();
    RtFacetSurfaceVertex *t[] = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)};
    ctx->status = 0x80000001u;
    RiFacetEmitForward(3, t, state);
    EXPECT_EQ(ctx->output.polygonCount, 0u);
    // An interrupt poll answering "stop" marks the context interrupted.
    ctx->status = 0;
    ctx->output.poll = [] { return RtInt32(1); };
    ctx->output.pollMask = 0;
    RiFacetEmitForward(3, t, state);
    EXPECT_EQ(ctx->status, 0x80000040u);
    EXPECT_EQ(ctx->output.polygonCount, 0u);
    ctx->output.poll = nullptr;
    RiFacetEmitForward(3, t, state);
    EXPECT_EQ(ctx->output.polygonCount, 0u);
}

TEST_F(FacetEmitTest, SharedVertexGoesOutWithItsPartnerAsCovertVertex) {
    begin();
    // b stands for b2 (a seam partner): b2's kernel vertex names b's.
    RtFacetSurfaceVertex *a = vertex(0, 0, 0), *b = vertex(1, 0, 0), *c = vertex(0, 1, 0), *b2 = vertex(1, 0, 0);
    b2->share = b;
    RtFacetSurfaceVertex *t[] = {a, b2, c};
    RiFacetEmitForward(3, t, state);
    ASSERT_NE(b->vertex, nullptr);
    ASSERT_NE(b2->vertex, nullptr);
    EXPECT_NE(b->vertex, b2->vertex);
    const Mesh m = finish();
    ASSERT_EQ(m.polygons.size(), 1u);
    EXPECT_EQ(m.points.size(), 3u);
}

} // namespace
