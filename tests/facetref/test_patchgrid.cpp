// A bicubic B-spline patch mesh is faceted as its grid of patches: where the
// patches meet (four at every inner corner) the facets share their vertices,
// so a tube wrapped both ways closes up and a tube open at its ends has just
// its two rims as boundary. Vertices count as one only through the output's
// covert links, never by position, so a crack between coincident points
// shows.
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "facetsurf/facetsurf_fixture.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Polygons as vertex-index rings, kernel vertices joined through "covert" alone.
std::vector<std::vector<int>> strictRings(RtPrim *mesh, int &vertexCount) {
    std::vector<std::vector<int>> polygons;
    vertexCount = 0;
    RtContents *c = mesh->contents;
    const RtInt32 polyNext = RiContentsFindOffset(c, RI_POLY_NEXT);
    const RtInt32 vrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
    const RtInt32 covert = RiContentsFindOffset(c, RI_VERT_COVERT);
    std::map<void *, int> index;
    auto id = [&](void *v) {
        void *key = v;
        if (covert >= 0) {
            void *cv = nullptr;
            std::memcpy(&cv, static_cast<char *>(v) + covert, sizeof cv);
            if (cv) key = cv;
        }
        auto it = index.find(key);
        if (it != index.end()) return it->second;
        return index[key] = vertexCount++;
    };
    RtData d{};
    if (RiPrimitiveGetProperty(mesh, RI_PROP_POLYS, &d) != 0 || !d.u.ptr) return polygons;
    void *first = nullptr;
    std::memcpy(&first, d.u.ptr, sizeof first);
    void *poly = first;
    for (int guard = 0; poly && guard < 10000000; ++guard) {
        RtGeomReference *ref = nullptr;
        std::memcpy(&ref, static_cast<char *>(poly) + vrefs, sizeof ref);
        std::vector<int> ids;
        RtGeomReference *r = ref;
        for (int g = 0; r && g < 1000; ++g) {
            ids.push_back(id(r->entity));
            r = r->next;
            if (r == ref) break;
        }
        polygons.push_back(ids);
        void *next = nullptr;
        std::memcpy(&next, static_cast<char *>(poly) + polyNext, sizeof next);
        if (next == first) break;
        poly = next;
    }
    return polygons;
}

// A ring tube of B-spline patches: 8 control points round the tube, rows of
// them along the ring, wrapped round the tube always and along the ring when
// vWrap is set.
RtPrim *tube(int rows, RtInt32 vWrap) {
    const int nu = 8;
    const double R = 3.0, r = 1.0;
    std::vector<double> pts;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < nu; ++i) {
            const double a = 2 * PI * i / nu, b = 2 * PI * j / 12;
            const double rr = R + r * std::cos(a);
            pts.insert(pts.end(), {rr * std::cos(b), rr * std::sin(b), r * std::sin(a)});
        }
    RtPrim *p = RiPrimitiveCreateBiCubicMesh(0, nu, 1, 1, RtNat32(rows), 1, vWrap, pts.data());
    if (!p) return nullptr;
    const RtBasis *bspline = nullptr;
    RiGetStandardCubicBasis(1, &bspline);
    RiPrimitiveSetBases(p, bspline, bspline);
    return p;
}

struct TubeCase {
    const char *name;
    int rows;
    RtInt32 vWrap;
    int rims; // boundary loops the facets must have
};

class PatchGridTest : public FacetSurfTest, public ::testing::WithParamInterface<TubeCase> {};

TEST_P(PatchGridTest, PatchMeshFacetsCloseAcrossItsPatches) {
    const TubeCase t = GetParam();
    ASSERT_EQ(setControl(RI_CONTROL_FACET_SHARE_FLAGS, RI_TYPE_BITFIELD, 0x3F0000u), 0u);
    RtPrim *s = tube(t.rows, t.vWrap);
    ASSERT_NE(s, nullptr);
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 0.02;
    ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &v), 0u);
    v.u.d = 0;
    ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &v), 0u);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(s, ref), 0u);
    ASSERT_EQ(RiPrimitiveCreateFacets(s, nullptr), 0u);
    RtPrim *facets = facetsOf(s);
    ASSERT_NE(facets, nullptr);
    int V = 0;
    const auto polygons = strictRings(facets, V);
    ASSERT_GT(polygons.size(), 50u);

    std::map<std::pair<int, int>, int> uses;
    for (auto &p : polygons)
        for (size_t i = 0; i < p.size(); ++i) {
            const int x = p[i], y = p[(i + 1) % p.size()];
            uses[{std::min(x, y), std::max(x, y)}]++;
        }
    // Edges in one facet are the boundary; they must form exactly the rims.
    std::map<int, std::vector<int>> boundary;
    int over = 0;
    for (auto &[e, n] : uses) {
        if (n > 2) ++over;
        if (n != 1) continue;
        boundary[e.first].push_back(e.second);
        boundary[e.second].push_back(e.first);
    }
    EXPECT_EQ(over, 0);
    int branching = 0;
    for (auto &[vtx, next] : boundary) branching += next.size() != 2;
    EXPECT_EQ(branching, 0) << "boundary vertices not on one simple loop";
    int loops = 0;
    std::set<int> seen;
    for (auto &[start, next] : boundary) {
        if (seen.count(start)) continue;
        ++loops;
        std::vector<int> stack{start};
        while (!stack.empty()) {
            const int x = stack.back();
            stack.pop_back();
            if (!seen.insert(x).second) continue;
            for (int y : boundary[x]) stack.push_back(y);
        }
    }
    EXPECT_EQ(loops, t.rims);
    // A tube, closed or open at its ends, has Euler characteristic 0.
    EXPECT_EQ(V - int(uses.size()) + int(polygons.size()), 0);
    EXPECT_EQ(RiPrimitiveDestroy(s), 0u);
    RiFacetRefinementDestroy(ref);
}

INSTANTIATE_TEST_SUITE_P(Tubes, PatchGridTest,
                         ::testing::Values(TubeCase{"closed", 12, 1, 0}, TubeCase{"open", 6, 0, 2}),
                         [](const ::testing::TestParamInfo<TubeCase> &i) { return std::string(i.param.name); });

} // namespace
