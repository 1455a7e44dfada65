// Flat surfaces faceted by a chord tolerance alone: a disk or annulus lies in
// its plane, but its rims are circles, so the facets' boundary edges must
// stay within the tolerance of the rim (the least number of rim vertices
// that does so is pi / acos(1 - d / R)); a flat bilinear patch, whose
// parameter lines are straight, stays a single cell.
#include "facetsurf/facetsurf_fixture.h"

namespace {

const double FRM_CENTRE[3] = {0.3, -0.2, 0.1};

RtFacetRefinement *frmChordRefinement(double d) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = d;
    EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v), 0u);
    v.u.d = 0;
    EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v), 0u);
    return r;
}

// The facets of a surface at chord tolerance d, read back (the surface is
// destroyed).
Mesh frmFacet(RtPrim *s, double d) {
    Mesh m;
    EXPECT_NE(s, nullptr);
    if (!s) return m;
    RtFacetRefinement *ref = frmChordRefinement(d);
    EXPECT_EQ(RiPrimitiveSetFacetRefinement(s, ref), 0u);
    EXPECT_EQ(RiPrimitiveCreateFacets(s, nullptr), 0u);
    RtData p{};
    void *facets = nullptr;
    if (RiPrimitiveGetProperty(s, 286, &p) == 0 && p.u.ptr) std::memcpy(&facets, p.u.ptr, sizeof facets);
    m = Mesh::read(static_cast<RtPrim *>(facets));
    EXPECT_EQ(RiPrimitiveDestroy(s), 0u);
    RiFacetRefinementDestroy(ref);
    return m;
}

double frmRadius(const std::array<double, 3> &p, const double n[3]) {
    double q[3] = {p[0] - FRM_CENTRE[0], p[1] - FRM_CENTRE[1], p[2] - FRM_CENTRE[2]};
    const double h = q[0] * n[0] + q[1] * n[1] + q[2] * n[2];
    for (int i = 0; i < 3; ++i) q[i] -= h * n[i];
    return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
}

// The least number of equal chords around a circle of radius r that stay
// within d of it.
int frmLeast(double r, double d) { return (int)std::ceil(M_PI / std::acos(1.0 - d / r) - 1e-9); }

struct FrmDisk {
    double inner, outer, d;
    double normal[3];
    double height; // 0: a disk or annulus; else a cone of this height, from the outer rim to the inner
};

RtPrim *frmMake(const FrmDisk &row) {
    if (row.height == 0) return RiPrimitiveCreateDiskSurface(FRM_CENTRE, row.normal, row.inner, row.outer);
    const double ln = std::sqrt(row.normal[0] * row.normal[0] + row.normal[1] * row.normal[1] +
                                row.normal[2] * row.normal[2]);
    double top[3];
    for (int i = 0; i < 3; ++i) top[i] = FRM_CENTRE[i] + row.height * row.normal[i] / ln;
    return RiPrimitiveCreateConeSurface(FRM_CENTRE, top, row.outer, row.inner);
}

} // namespace

// The rims of disks and annuli (and, as the same fan of cells towards a
// collapsed side, of a cone's base) stay within the chord tolerance.
TEST_F(FacetSurfTest, FlatDiskRimsMeetTheChordTolerance) {
    const FrmDisk rows[] = {
        {0.0, 1.0, 0.01, {0, 0, 1}},    {0.0, 1.0, 0.001, {0, 0, 1}},  {0.0, 0.5, 0.01, {1, 2, 2}},
        {0.0, 3.0, 0.001, {0, 1, 0}},   {0.5, 2.0, 0.01, {0, 0, 1}},   {0.5, 2.0, 0.001, {2, -1, 2}},
        {1.5, 1.75, 0.01, {0, 0, -1}},  {0.0, 1.0, 0.01, {0, 0, 1}, 2.0}, {0.0, 2.0, 0.001, {1, 0, 1}, 0.5},
    };
    for (const FrmDisk &row : rows) {
        SCOPED_TRACE(testing::Message() << "inner " << row.inner << " outer " << row.outer << " d " << row.d
                                         << " height " << row.height);
        const double ln = std::sqrt(row.normal[0] * row.normal[0] + row.normal[1] * row.normal[1] +
                                    row.normal[2] * row.normal[2]);
        const double n[3] = {row.normal[0] / ln, row.normal[1] / ln, row.normal[2] / ln};
        const Mesh m = frmFacet(frmMake(row), row.d);
        ASSERT_FALSE(m.polygons.empty());
        const double tol = 1e-7 * row.outer;
        std::vector<double> rims = {row.outer};
        if (row.inner > 0) rims.push_back(row.inner);
        for (double R : rims) {
            SCOPED_TRACE(testing::Message() << "rim " << R);
            int onRim = 0;
            for (const auto &p : m.points) onRim += std::fabs(frmRadius(p, n) - R) < tol;
            const int least = frmLeast(R, row.d);
            EXPECT_GE(onRim, least);
            EXPECT_LE(onRim, 2 * least);
        }
        // Every boundary edge is a chord of a rim, its sagitta within d.
        int boundary = 0, offRim = 0;
        double worst = 0;
        for (const auto &[edge, uses] : m.edgeUses()) {
            if (uses != 1) continue;
            ++boundary;
            const auto &a = m.points[edge.first], &b = m.points[edge.second];
            const double ra = frmRadius(a, n), rb = frmRadius(b, n);
            double R = -1;
            for (double r : rims)
                if (std::fabs(ra - r) < tol && std::fabs(rb - r) < tol) R = r;
            if (R < 0) {
                ++offRim;
                continue;
            }
            const double half = 0.5 * std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                                (a[2] - b[2]) * (a[2] - b[2]));
            worst = std::max(worst, R - std::sqrt(std::max(0.0, R * R - half * half)));
        }
        EXPECT_GT(boundary, 0);
        EXPECT_EQ(offRim, 0);
        EXPECT_LE(worst, row.d * 1.001);
    }
}

// A flat bilinear patch has straight parameter lines: its one cell already
// lies on the surface, so it stays one quad (or two triangles).
TEST_F(FacetSurfTest, FlatBilinearPatchStaysOneCell) {
    struct Row {
        const char *name;
        double corners[12];
    };
    const Row rows[] = {
        {"unit square", {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}},
        {"trapezoid", {0, 0, 0, 4, 0, 0, 1, 1, 0, 3, 1, 0}},
        {"tilted parallelogram", {0, 0, 0, 2, 0, 2, 0.5, 3, 0, 2.5, 3, 2}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (double d : {0.01, 0.001}) {
            const Mesh m = frmFacet(RiPrimitiveCreateBiLinearPatch(0, row.corners), d);
            EXPECT_EQ(m.points.size(), 4u);
            EXPECT_TRUE(m.polygons.size() == 1 || m.polygons.size() == 2) << m.polygons.size();
        }
    }
}
