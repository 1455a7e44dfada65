// Polylines made by the polygon builders: the edges generated for them run
// from the first vertex along the line (no closing edge when the line is
// open), and widening them under the real view module gives one
// quadrilateral per segment, reachable through primitive expansion.
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "geom_fixture.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

namespace {

using Pos = std::array<double, 3>;
constexpr RtNat32 OPEN = 0x800, WIDEN = 2;
constexpr RtPropertyId EDGE_POLYS = 772, EDGE_EDGES = 775;
constexpr RtNat32 SIZE = 200;

class GeomPolylineFixTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(RiContentsGetDefault(), nullptr);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        for (RtPrim *p : owned) RiPrimitiveDestroy(p);
        KernelTest::TearDown();
    }

    // A polyline through the points, made by the builder (kept until the
    // end of the test); open unless told.
    RtPrim *polyline(const std::vector<Pos> &pts, bool open = true) {
        RtPropertyId world = RI_VERT_WORLD;
        RtData data = makePointer((void *)pts.data());
        RtPrim *p = RiPrimitiveCreatePolyLine((RtNat32)pts.size(), 1, &world, &data);
        if (p) {
            if (!open) p->flags &= ~OPEN;
            owned.push_back(p);
        }
        return p;
    }
    RtPrim *polylineSet(const std::vector<Pos> &pts, const std::vector<RtNat32> &nverts,
                        const std::vector<RtNat32> &indices) {
        RtPropertyId world = RI_VERT_WORLD;
        RtData data = makePointer((void *)pts.data());
        RtPrim *p = RiPrimitiveCreatePolyLineSet((RtNat32)nverts.size(), nverts.data(), indices.data(), 1, &world, &data);
        if (p) owned.push_back(p);
        return p;
    }
    static void *ptrOf(const RtData &d) {
        void *v = nullptr;
        if (d.u.ptr) std::memcpy(&v, d.u.ptr, sizeof v);
        return v;
    }
    static Pos worldOf(RtPrim *prim, void *vertex) {
        RtData d{};
        Pos p{};
        EXPECT_EQ(RiVertexGetProperty(prim, vertex, RI_VERT_WORLD, &d), 0u);
        if (d.u.ptr) std::memcpy(p.data(), d.u.ptr, sizeof p);
        return p;
    }
    // The vertices of the primitive in the order of its vertex ring.
    static std::vector<void *> vertices(RtPrim *prim) {
        std::vector<void *> out;
        RtData d{};
        EXPECT_EQ(RiPrimitiveGetProperty(prim, RI_PROP_VERTS, &d), 0u);
        void *first = ptrOf(d);
        for (void *v = first; v && out.size() < 1000;) {
            out.push_back(v);
            EXPECT_EQ(RiVertexGetProperty(prim, v, RI_VERT_NEXT, &d), 0u);
            v = ptrOf(d);
            if (v == first) break;
        }
        return out;
    }
    // Gives the primitive edges and answers them as (start, end) vertex
    // index pairs, each edge's flags in flags.
    std::vector<std::pair<int, int>> edges(RtPrim *prim, std::vector<RtNat32> *flags = nullptr) {
        const RtPropertyId ids[] = {RI_PROP_EDGES, RI_POLY_EDGES, EDGE_POLYS, EDGE_EDGES};
        RtContents *c = RiContentsUnion(RiPrimitiveGetContents(prim), 4, ids);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(RiPrimitiveSetContents(prim, c), 0u);
        EXPECT_EQ(RiPrimitiveResetProperty(prim, RI_PROP_EDGES), 0u);
        const std::vector<void *> verts = vertices(prim);
        auto index = [&](void *v) {
            for (size_t i = 0; i < verts.size(); ++i)
                if (verts[i] == v) return (int)i;
            return -1;
        };
        std::vector<std::pair<int, int>> out;
        RtData d{};
        EXPECT_EQ(RiPrimitiveGetProperty(prim, RI_PROP_EDGES, &d), 0u);
        void *ring = ptrOf(d);
        if (!ring) return out;
        EXPECT_EQ(RiEdgeGetProperty(prim, ring, RI_EDGE_NEXT, &d), 0u);
        void *first = ptrOf(d);
        for (void *e = first; e && out.size() < 100;) {
            EXPECT_EQ(RiEdgeGetProperty(prim, e, RI_EDGE_VREFS, &d), 0u);
            auto *r = (RtGeomReference *)ptrOf(d);
            out.emplace_back(r ? index(r->entity) : -1, r ? index(r->next->entity) : -1);
            if (flags) {
                EXPECT_EQ(RiEdgeGetProperty(prim, e, RI_EDGE_FLAGS, &d), 0u);
                RtNat32 f = 0;
                if (d.u.ptr) std::memcpy(&f, d.u.ptr, sizeof f);
                flags->push_back(f);
            }
            EXPECT_EQ(RiEdgeGetProperty(prim, e, RI_EDGE_NEXT, &d), 0u);
            e = ptrOf(d);
            if (e == first) break;
        }
        return out;
    }
    // A view looking straight down the z axis onto the origin.
    static void lookDown() {
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        const RtVector up = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, 2, 45), 0u);
        ASSERT_EQ(RiViewSetClipping(nullptr, 1, 40), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, SIZE, SIZE, 1.0), 0u);
        ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    }
    static void setWidth(RtPrim *prim, RtNat32 width) {
        RtData d = makePointer(&width);
        ASSERT_EQ(RiPrimitiveSetProperty(prim, RI_PROP_LINE_WIDTH, &d), 0u);
    }
    // The corners of every polygon of the mesh, polygon by polygon.
    static std::vector<std::vector<Pos>> polygons(RtPrim *mesh) {
        std::vector<std::vector<Pos>> out;
        RtData d{};
        EXPECT_EQ(RiPrimitiveGetProperty(mesh, RI_PROP_POLYS, &d), 0u);
        void *first = ptrOf(d);
        for (void *p = first; p && out.size() < 100;) {
            EXPECT_EQ(RiPolygonGetProperty(mesh, p, RI_POLY_VREFS, &d), 0u);
            auto *head = (RtGeomReference *)ptrOf(d);
            std::vector<Pos> corners;
            for (RtGeomReference *r = head; r && corners.size() < 10;) {
                corners.push_back(worldOf(mesh, r->entity));
                r = r->next;
                if (r == head) break;
            }
            out.push_back(corners);
            EXPECT_EQ(RiPolygonGetProperty(mesh, p, RI_POLY_NEXT, &d), 0u);
            p = ptrOf(d);
            if (p == first) break;
        }
        return out;
    }
    static Pos centre(const std::vector<Pos> &corners) {
        Pos c{0, 0, 0};
        for (const Pos &p : corners)
            for (int i = 0; i < 3; ++i) c[i] += p[i] / (double)corners.size();
        return c;
    }
    // The segment of the polyline (index pair, lower first) whose midpoint
    // is the centre of the quadrilateral; (-1, -1) when none is.
    static std::pair<int, int> segmentOf(const std::vector<Pos> &pts, const std::vector<Pos> &quad) {
        const Pos c = centre(quad);
        for (size_t i = 0; i < pts.size(); ++i)
            for (size_t j = i + 1; j < pts.size(); ++j) {
                double d = 0;
                for (int k = 0; k < 3; ++k) d += std::fabs((pts[i][k] + pts[j][k]) / 2 - c[k]);
                if (d < 1e-6) return {(int)i, (int)j};
            }
        return {-1, -1};
    }

    std::vector<RtPrim *> owned;
};

// ---- Edge generation for polylines ----

struct ChainCase {
    const char *name;
    std::vector<Pos> points;
    bool open;
    std::vector<std::pair<int, int>> expected; // (start, end) vertex indices
};

TEST_F(GeomPolylineFixTest, PolylineEdgesRunFromTheFirstVertexAndCloseOnlyWhenClosed) {
    const std::vector<Pos> three = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    const std::vector<Pos> four = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const ChainCase cases[] = {
        {"open, three vertices", three, true, {{0, 1}, {1, 2}}},
        {"closed, three vertices", three, false, {{0, 1}, {1, 2}, {2, 0}}},
        {"open, four vertices", four, true, {{0, 1}, {1, 2}, {2, 3}}},
        {"closed, four vertices", four, false, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}},
        {"open, two vertices", {{0, 0, 0}, {2, 0, 0}}, true, {{0, 1}}},
    };
    for (const ChainCase &c : cases) {
        SCOPED_TRACE(c.name);
        RtPrim *p = polyline(c.points, c.open);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((RiPrimitiveGetFlags(p) & OPEN) != 0, c.open);
        std::vector<RtNat32> flags;
        auto got = edges(p, &flags);
        std::multiset<std::pair<int, int>> gotSet(got.begin(), got.end()), want(c.expected.begin(), c.expected.end());
        EXPECT_EQ(gotSet, want);
        for (RtNat32 f : flags) EXPECT_EQ(f, 2u); // every polyline edge is unmatched
        EXPECT_NE(RiPrimitiveGetFlags(p) & RI_PRIM_HAS_EDGES, 0u);
        // The polygon's first edge is the one leaving the first vertex.
        RtData d{};
        ASSERT_EQ(RiPrimitiveGetProperty(p, RI_PROP_POLYS, &d), 0u);
        void *poly = ptrOf(d);
        ASSERT_EQ(RiPolygonGetProperty(p, poly, RI_POLY_EDGES, &d), 0u);
        void *firstEdge = ptrOf(d);
        ASSERT_NE(firstEdge, nullptr);
        ASSERT_EQ(RiEdgeGetProperty(p, firstEdge, RI_EDGE_VREFS, &d), 0u);
        auto *r = (RtGeomReference *)ptrOf(d);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->entity, vertices(p)[0]);
    }
}

TEST_F(GeomPolylineFixTest, EachLineOfAPolylineSetIsAnOpenChainFromItsFirstVertex) {
    RtPrim *p = polylineSet({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 0}}, {3, 2}, {0, 1, 2, 3, 4});
    ASSERT_NE(p, nullptr);
    ASSERT_NE(RiPrimitiveGetFlags(p) & OPEN, 0u);
    auto got = edges(p);
    std::multiset<std::pair<int, int>> gotSet(got.begin(), got.end());
    EXPECT_EQ(gotSet, (std::multiset<std::pair<int, int>>{{0, 1}, {1, 2}, {3, 4}}));
}

// ---- Widening under the view module ----

struct WidenCase {
    const char *name;
    bool open;
    bool throughExpand; // RiPrimitiveExpand with flag 2, else RiPolylineExpand
    std::set<std::pair<int, int>> segments;
};

TEST_F(GeomPolylineFixTest, WideningUnderAnEvaluatedViewMakesOneQuadrilateralPerSegment) {
    lookDown();
    const std::vector<Pos> pts = {{-2, -1, 0}, {2, -1, 0}, {2, 1, 0}};
    const WidenCase cases[] = {
        {"open, by the polyline expansion", true, false, {{0, 1}, {1, 2}}},
        {"open, by primitive expansion", true, true, {{0, 1}, {1, 2}}},
        {"closed, by primitive expansion", false, true, {{0, 1}, {1, 2}, {0, 2}}},
    };
    for (const WidenCase &c : cases) {
        SCOPED_TRACE(c.name);
        RtPrim *p = polyline(pts, c.open);
        ASSERT_NE(p, nullptr);
        setWidth(p, 4);
        RtGeomReference *ring = c.throughExpand ? RiPrimitiveExpand(p, nullptr, WIDEN) : RiPolylineExpand(p, nullptr, WIDEN);
        ASSERT_NE(ring, nullptr);
        std::vector<RtPrim *> made = entries(ring);
        ASSERT_EQ(made.size(), 1u);
        RtPrim *mesh = made[0];
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(RiPrimitiveGetFlags(mesh) & RI_PRIM_TYPE_MASK, RI_PRIM_MESH);
        auto quads = polygons(mesh);
        ASSERT_EQ(quads.size(), c.segments.size());
        std::set<std::pair<int, int>> segs;
        for (const auto &q : quads) {
            ASSERT_EQ(q.size(), 4u);
            segs.insert(segmentOf(pts, q));
            // The ribbon is a few pixels wide: its corners stay within a
            // small distance of the line, and the mesh lies in the line's plane.
            for (const Pos &corner : q) EXPECT_NEAR(corner[2], 0, 1e-6);
        }
        EXPECT_EQ(segs, c.segments);
        // The mesh's bounds hold the segments, widened across each of them.
        double b[6];
        ASSERT_EQ(RiPrimitiveGetBounds(mesh, b), 0u);
        EXPECT_LE(b[0], -2 + 1e-9);
        EXPECT_GT(b[1], 2); // the vertical segment is widened along x
        EXPECT_LT(b[2], -1); // the horizontal one along y
        EXPECT_GT(b[3], 1);
        EXPECT_EQ(RiPrimitiveReferenceContract(ring), 0u);
    }
}

TEST_F(GeomPolylineFixTest, RibbonWidthFollowsTheLineWidthInPixels) {
    lookDown();
    // A horizontal segment: its quadrilateral's height on the screen is the
    // line width in pixels (a little above, by the 0.50005 half width).
    RtPrim *p = polyline({{-1, 0, 0}, {1, 0, 0}});
    ASSERT_NE(p, nullptr);
    setWidth(p, 4);
    RtGeomReference *ring = RiPolylineExpand(p, nullptr, WIDEN);
    ASSERT_NE(ring, nullptr);
    auto made = entries(ring);
    ASSERT_EQ(made.size(), 1u);
    ASSERT_NE(made[0], nullptr);
    auto quads = polygons(made[0]);
    ASSERT_EQ(quads.size(), 1u);
    double lo = 1e9, hi = -1e9;
    for (const Pos &c : quads[0]) {
        RtHPoint s;
        const RtPoint w = {c[0], c[1], c[2]};
        ASSERT_EQ(RiViewProjectWorldToScreen(w, s), 0u);
        lo = std::min(lo, s[1] / s[3]);
        hi = std::max(hi, s[1] / s[3]);
    }
    EXPECT_NEAR((hi - lo) * SIZE, 4 * 1.0001, 1e-6);
    EXPECT_EQ(RiPrimitiveReferenceContract(ring), 0u);
}

} // namespace
