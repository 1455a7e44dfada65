// A pipe with two bends: its cylinder and sphere surfaces are faceted on
// demand, and every facet lies on its closed form: vertices on it, facet
// side midpoints within surf_dev of it and centroids within 1.5 surf_dev.
#include <algorithm>

#include "facetsurf/facetsurf_fixture.h"
#include "quarn/ripipe.h"
#include "quarn/ripoly.h"

namespace {

using P3 = std::array<double, 3>;

double length(const P3 &a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
P3 minus(const P3 &a, const P3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// Closed forms of the pipe's pieces: distance of a point from a sphere of
// radius r round c, or from a cylinder of radius r round the segment a-b.
struct Piece {
    bool sphere;
    P3 a, b;
    double r;
    double distance(const P3 &p) const {
        if (sphere) return std::fabs(length(minus(p, a)) - r);
        const P3 axis = minus(b, a), q = minus(p, a);
        const double L = length(axis);
        const double t = (q[0] * axis[0] + q[1] * axis[1] + q[2] * axis[2]) / L;
        if (t < -1e-9 || t > L + 1e-9) return 1e9; // beyond the piece
        const P3 c = {q[1] * axis[2] - q[2] * axis[1], q[2] * axis[0] - q[0] * axis[2], q[0] * axis[1] - q[1] * axis[0]};
        return std::fabs(length(c) / L - r);
    }
};

class FacetPipeTest : public FacetSurfTest {
protected:
    void SetUp() override {
        FacetSurfTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPipe), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_PIPE, 0), 0u);
    }
};

TEST_F(FacetPipeTest, PipeWithTwoBendsFacetsIntoCylindersAndSpheresOnTheirClosedForms) {
    const double d = 0.004, r = 0.25;
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = d;
    ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &v), 0u);
    v.u.d = 0; // no flatness: the chord tolerance alone, whatever the view
    ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &v), 0u);
    v.u.d = 2 * r;
    ASSERT_EQ(RiControlSet(RI_CONTROL_PIPE_WIDTH, &v), 0u);
    // Cylinders and spheres, the width in world units.
    ASSERT_EQ(setControl(RI_CONTROL_PIPE_FLAGS, RI_TYPE_BITFIELD, RI_PIPE_CYLINDERS | RI_PIPE_SPHERES), 0u);
    RtData rv{};
    rv.type = RI_TYPE_GENERICPTR;
    rv.u.ptr = ref;
    ASSERT_EQ(RiControlSet(RI_CONTROL_PIPE_REFINEMENT, &rv), 0u);
    ASSERT_EQ(setControl(RI_CONTROL_FACET_SHARE_FLAGS, RI_TYPE_BITFIELD, 0x3F0000u), 0u);

    const std::vector<P3> path = {P3{0, 0, 0}, P3{2, 0, 0}, P3{2, 1.5, 0}, P3{2, 1.5, 1}};
    std::vector<Piece> pieces;
    for (const P3 &p : path) pieces.push_back({true, p, p, r});
    for (size_t i = 0; i + 1 < path.size(); ++i) pieces.push_back({false, path[i], path[i + 1], r});
    std::vector<double> flat;
    for (const P3 &p : path) flat.insert(flat.end(), p.begin(), p.end());
    const RtPropertyId world = RI_VERT_WORLD;
    RtData data{};
    data.type = RI_TYPE_GENERICPTR;
    data.u.ptr = flat.data();
    RtPrim *line = RiPrimitiveCreatePolyLine(RtNat32(path.size()), 1, &world, &data);
    ASSERT_NE(line, nullptr);
    RtPrim *pipe = RiPrimitiveCreatePipeFromMesh(line);
    ASSERT_NE(pipe, nullptr);

    RtGeomReference *list = RiPrimitiveExpand(pipe, nullptr, 0);
    ASSERT_NE(list, nullptr);
    std::vector<int> used(pieces.size(), 0);
    int surfaces = 0;
    RtGeomReference *node = list;
    do {
        node = node->next;
        auto *s = static_cast<RtPrim *>(node->entity);
        if (!s || (s->flags & RI_PRIM_TYPE_MASK) != RI_PRIM_SURFACE) continue;
        ++surfaces;
        ASSERT_EQ(RiPrimitiveCreateFacets(s, nullptr), 0u);
        const Mesh m = Mesh::read(facetsOf(s));
        ASSERT_GT(m.polygons.size(), 8u);
        // The closed form this surface is faceted on: all vertices on it.
        int found = -1;
        for (size_t k = 0; k < pieces.size() && found < 0; ++k) {
            double worst = 0;
            for (auto &p : m.points) worst = std::max(worst, pieces[k].distance(p));
            if (worst < 1e-9) found = int(k);
        }
        ASSERT_GE(found, 0) << "a faceted pipe surface off every closed form";
        used[found]++;
        const Piece &piece = pieces[found];
        double worstMid = 0, worstCentroid = 0;
        for (auto &poly : m.polygons) {
            P3 c{};
            for (size_t i = 0; i < poly.size(); ++i) {
                const P3 &a = m.points[poly[i]], &b = m.points[poly[(i + 1) % poly.size()]];
                worstMid = std::max(worstMid, piece.distance({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}));
                for (int k = 0; k < 3; ++k) c[k] += a[k] / double(poly.size());
            }
            worstCentroid = std::max(worstCentroid, piece.distance(c));
        }
        EXPECT_LE(worstMid, d * (1 + 1e-9)) << (piece.sphere ? "sphere" : "cylinder");
        EXPECT_LE(worstCentroid, 1.5 * d) << (piece.sphere ? "sphere" : "cylinder");
    } while (node != list);
    // Three cylinders and four spheres, each faceted once.
    EXPECT_EQ(surfaces, 7);
    for (size_t k = 0; k < pieces.size(); ++k) EXPECT_EQ(used[k], 1) << k;
    RiPrimitiveReferenceContract(list);
    RiPrimitiveDestroy(pipe);
    RiPrimitiveDestroy(line);
    rv.u.ptr = nullptr;
    RiControlSet(RI_CONTROL_PIPE_REFINEMENT, &rv);
    RiFacetRefinementDestroy(ref);
}

} // namespace
