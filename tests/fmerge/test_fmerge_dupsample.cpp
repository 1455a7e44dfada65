// Welding along a shared edge where one side has two facet vertices at one
// end of the edge (a facet point the covering put beside the entry of a
// model vertex): the second one is that end too. It is welded to the end,
// and the other side's facets get no copy of it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "facet/facet_fixture.h"
#include "fmerge/fmerge_shared.h"
#include "rifacet/merge.h"

namespace {

// A strip of two squares along x: corners (i, j), i in 0..2, j in 0..1, at
// (i / 2, j * side, 0), as four triangles; with `dup` 0 or 2, one extra
// vertex at corner (dup, 0) takes that corner's place in the triangle
// holding the bottom edge there, and with `sliver` a fifth triangle of no
// area joins the two.
struct FdsStrip {
    RtPrim *prim = nullptr;
    void *corner[3][2] = {};
    void *dup = nullptr;
};

const RtPropertyId FDS_IDS[] = {RI_POLY_NVERTS, RI_POLY_FLAGS};

class FdsDuplicateEnd : public FacetTest {
protected:
    void TearDown() override {
        for (RtPrim *p : made) RiPrimitiveDestroy(p);
        FacetTest::TearDown();
    }

    FdsStrip strip(double side, int dup, bool sliver = false) {
        FdsStrip s;
        RtFacetOutput out{};
        RtContents *c = RiContentsMatch(sizeof FDS_IDS / sizeof FDS_IDS[0], FDS_IDS);
        EXPECT_EQ(RiFacetOutputBegin(&out, nullptr, c, nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 1),
                  0u);
        auto point = [side](int i, int j) { return std::array<double, 3>{i / 2.0, j * side, 0}; };
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) {
                const double uv[2] = {i / 2.0, (double)j};
                s.corner[i][j] = RiFacetOutputVertex(&out, 0, uv, point(i, j).data(), nullptr, nullptr, nullptr,
                                                     nullptr, nullptr);
            }
        if (dup >= 0) {
            const double uv[2] = {dup / 2.0, 0};
            s.dup = RiFacetOutputVertex(&out, 0, uv, point(dup, 0).data(), nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        auto tri = [&](std::array<int, 2> a, std::array<int, 2> b, std::array<int, 2> d) {
            auto vertex = [&](std::array<int, 2> k, bool bottomEdge) {
                return bottomEdge && s.dup && k[1] == 0 && k[0] == dup ? s.dup : s.corner[k[0]][k[1]];
            };
            RiFacetOutputPolygonBegin(&out, point(a[0], a[1]).data(), vertex(a, true));
            RiFacetOutputPolygonVertex(&out, point(b[0], b[1]).data(), vertex(b, true));
            RiFacetOutputPolygonVertex(&out, point(d[0], d[1]).data(), vertex(d, true));
            RiFacetOutputPolygonEnd(&out);
        };
        // The triangles holding the bottom edges take the duplicate; the
        // others keep the corner.
        tri({0, 0}, {1, 0}, {1, 1});
        RiFacetOutputPolygonBegin(&out, point(0, 0).data(), s.corner[0][0]);
        RiFacetOutputPolygonVertex(&out, point(1, 1).data(), s.corner[1][1]);
        RiFacetOutputPolygonVertex(&out, point(0, 1).data(), s.corner[0][1]);
        RiFacetOutputPolygonEnd(&out);
        tri({1, 0}, {2, 0}, {2, 1});
        RiFacetOutputPolygonBegin(&out, point(1, 0).data(), s.corner[1][0]);
        RiFacetOutputPolygonVertex(&out, point(2, 1).data(), s.corner[2][1]);
        RiFacetOutputPolygonVertex(&out, point(1, 1).data(), s.corner[1][1]);
        RiFacetOutputPolygonEnd(&out);
        if (sliver && s.dup) {
            // A facet of no area between the duplicate and its corner.
            RiFacetOutputPolygonBegin(&out, point(dup, 0).data(), s.corner[dup][0]);
            RiFacetOutputPolygonVertex(&out, point(dup, 0).data(), s.dup);
            RiFacetOutputPolygonVertex(&out, point(1, 1).data(), s.corner[1][1]);
            RiFacetOutputPolygonEnd(&out);
        }
        RiFacetOutputFinish(&out);
        EXPECT_EQ(out.status & RI_FACET_OUT_FAILED, 0u);
        s.prim = out.primitive;
        if (s.prim) made.push_back(s.prim);
        return s;
    }

    // The samples of the strip's bottom edge, x from 0 to 1, the duplicate
    // next to its corner.
    static std::vector<RtFacetMergeSample> bottom(const FdsStrip &s, int dup) {
        std::vector<RtFacetMergeSample> out;
        auto add = [&](void *v, int i) {
            RtFacetMergeSample x{};
            x.vertex = v;
            x.P[0] = i / 2.0;
            x.t = i / 2.0;
            x.flags = (v == s.corner[0][0] || v == s.corner[2][0]) ? RI_FACET_VERTEX_EDGE_END : 0;
            out.push_back(x);
        };
        for (int i = 0; i < 3; ++i) {
            if (i == dup && dup == 2) add(s.dup, i);
            add(s.corner[i][0], i);
            if (i == dup && dup == 0) add(s.dup, i);
        }
        return out;
    }

    std::vector<RtPrim *> made;
};

TEST_F(FdsDuplicateEnd, SecondFacetVertexAtAnEndIsWeldedThereAndNotCopied) {
    for (int dup : {0, 2}) {
        SCOPED_TRACE(dup);
        // The strip with the duplicate above the edge, its neighbour below.
        const FdsStrip a = strip(1.0, dup), b = strip(-1.0, -1);
        ASSERT_NE(a.prim, nullptr);
        ASSERT_NE(b.prim, nullptr);
        std::vector<RtFacetMergeSample> sa = bottom(a, dup), sb = bottom(b, -1);
        RtFacetMergeSide A{a.prim, sa.data(), (RtNat32)sa.size()}, B{b.prim, sb.data(), (RtNat32)sb.size()};
        ASSERT_EQ(RiFacetMergeWeldEdge(&A, &B, nullptr, nullptr), 0u);
        // Both vertices at the end stand for the neighbour's corner there,
        // and the whole edge is one chain of three shared vertices.
        void *end = RiFacetMergeRepresentative(b.prim, b.corner[dup][0]);
        EXPECT_EQ(RiFacetMergeRepresentative(a.prim, a.dup), end);
        EXPECT_EQ(RiFacetMergeRepresentative(a.prim, a.corner[dup][0]), end);
        std::set<void *> reps;
        for (int i = 0; i < 3; ++i) {
            reps.insert(RiFacetMergeRepresentative(a.prim, a.corner[i][0]));
            reps.insert(RiFacetMergeRepresentative(b.prim, b.corner[i][0]));
        }
        EXPECT_EQ(reps.size(), 3u);
        // The neighbour's triangles took no vertex.
        for (const auto &ring : fmergetest::polygonsOf(b.prim)) EXPECT_EQ(ring.size(), 3u);
    }
}

TEST_F(FdsDuplicateEnd, DuplicateJoinedToItsEndByAFacetIsNotFoldedIntoIt) {
    for (int dup : {0, 2}) {
        SCOPED_TRACE(dup);
        const FdsStrip a = strip(1.0, dup, true), b = strip(-1.0, -1);
        ASSERT_NE(a.prim, nullptr);
        ASSERT_NE(b.prim, nullptr);
        std::vector<RtFacetMergeSample> sa = bottom(a, dup), sb = bottom(b, -1);
        RtFacetMergeSide A{a.prim, sa.data(), (RtNat32)sa.size()}, B{b.prim, sb.data(), (RtNat32)sb.size()};
        ASSERT_EQ(RiFacetMergeWeldEdge(&A, &B, nullptr, nullptr), 0u);
        // Every facet keeps three distinct vertices.
        for (const auto &ring : fmergetest::polygonsOf(a.prim)) {
            std::set<void *> reps;
            for (void *v : ring) reps.insert(RiFacetMergeRepresentative(a.prim, v));
            EXPECT_EQ(reps.size(), ring.size());
        }
    }
}

} // namespace
