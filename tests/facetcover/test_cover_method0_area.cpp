// Trimmed faces through the public faceting call, under both trim methods
// and the default one, at several refinement levels: the facets' area in
// the parameter plane is the trimmed region's, and every facet lies in the
// region. The surfaces map (u, v) to (u, v, z) exactly (a flat bilinear
// patch, which goes out as polygons, and a bumped bicubic B-spline patch
// with its control points at the Greville abscissae, which goes out as
// triangles), so a facet's projection onto z = 0 is its parameter polygon.
#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "facetsurf/facetsurf_fixture.h"
#include "quarn/ripoly.h"

namespace {

using CmaRing = std::vector<std::array<double, 2>>;

double cmaSignedArea(const CmaRing &r) {
    double a = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const auto &p = r[i], &q = r[(i + 1) % r.size()];
        a += p[0] * q[1] - q[0] * p[1];
    }
    return 0.5 * a;
}

CmaRing cmaRect(double u0, double v0, double u1, double v1, bool ccw) {
    CmaRing r = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    if (!ccw) std::reverse(r.begin(), r.end());
    return r;
}

// Within 1e-9 of one of the ring's edges.
bool cmaOnRing(const CmaRing &r, double u, double v) {
    for (size_t i = 0; i < r.size(); ++i) {
        const auto &a = r[i], &b = r[(i + 1) % r.size()];
        const double dx = b[0] - a[0], dy = b[1] - a[1], len2 = dx * dx + dy * dy;
        const double t = std::clamp(len2 > 0 ? ((u - a[0]) * dx + (v - a[1]) * dy) / len2 : 0.0, 0.0, 1.0);
        if (std::hypot(a[0] + t * dx - u, a[1] + t * dy - v) <= 1e-9) return true;
    }
    return false;
}

// Crossing parity.
bool cmaInRing(const CmaRing &r, double u, double v) {
    bool in = false;
    for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
        const auto &a = r[i], &b = r[j];
        if ((a[1] > v) != (b[1] > v) && u < a[0] + (v - a[1]) * (b[0] - a[0]) / (b[1] - a[1])) in = !in;
    }
    return in;
}

// A point inside a simple polygon: the middle of the first stretch of the
// horizontal line half way up that lies in it.
std::array<double, 2> cmaInteriorPoint(const CmaRing &r) {
    double lo = 1e300, hi = -1e300;
    for (auto &p : r) lo = std::min(lo, p[1]), hi = std::max(hi, p[1]);
    double v = lo + 0.5 * (hi - lo);
    // Away from vertices, so every crossing is a proper one.
    for (int k = 0; k < 8; ++k) {
        bool clear = true;
        for (auto &p : r) clear = clear && std::fabs(p[1] - v) > 1e-7 * (hi - lo);
        if (clear) break;
        v = lo + (0.5 + 0.0371 * (k + 1)) * (hi - lo);
    }
    std::vector<double> xs;
    for (size_t i = 0; i < r.size(); ++i) {
        const auto &a = r[i], &b = r[(i + 1) % r.size()];
        if ((a[1] > v) != (b[1] > v)) xs.push_back(a[0] + (v - a[1]) * (b[0] - a[0]) / (b[1] - a[1]));
    }
    std::sort(xs.begin(), xs.end());
    if (xs.size() < 2) return {r[0][0], r[0][1]};
    return {0.5 * (xs[0] + xs[1]), v};
}

// The facets of a mesh primitive, projected onto z = 0.
std::vector<CmaRing> cmaFacets(RtPrim *mesh) {
    std::vector<CmaRing> out;
    if (!mesh) return out;
    RtContents *c = mesh->contents;
    const RtInt32 polyNext = RiContentsFindOffset(c, RI_POLY_NEXT);
    const RtInt32 vrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
    const RtInt32 world = RiContentsFindOffset(c, RI_VERT_WORLD);
    RtData d{};
    if (RiPrimitiveGetProperty(mesh, RI_PROP_POLYS, &d) != 0 || !d.u.ptr) return out;
    void *first = nullptr;
    std::memcpy(&first, d.u.ptr, sizeof first);
    void *poly = first;
    for (int guard = 0; poly && guard < 1000000; ++guard) {
        RtGeomReference *ref = nullptr;
        std::memcpy(&ref, static_cast<char *>(poly) + vrefs, sizeof ref);
        CmaRing r;
        RtGeomReference *x = ref;
        for (int g = 0; x && g < 1000000; ++g) {
            double p[3];
            std::memcpy(p, static_cast<char *>(x->entity) + world, sizeof p);
            r.push_back({p[0], p[1]});
            x = x->next;
            if (x == ref) break;
        }
        out.push_back(r);
        void *next = nullptr;
        std::memcpy(&next, static_cast<char *>(poly) + polyNext, sizeof next);
        if (next == first) break;
        poly = next;
    }
    return out;
}

RtPrim *cmaFlatPatch() {
    const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    return RiPrimitiveCreateBiLinearPatch(0, corners);
}

// Two cells in u over [0, 2] x [0, 1]; x = u and y = v everywhere.
RtPrim *cmaBumpedSpline() {
    const double gu[5] = {0, 1.0 / 3, 1, 5.0 / 3, 2}, gv[4] = {0, 1.0 / 3, 2.0 / 3, 1};
    std::vector<double> pts;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 5; ++i) pts.insert(pts.end(), {gu[i], gv[j], 0.2 * std::sin(i + 0.7 * j)});
    const double uk[9] = {0, 0, 0, 0, 1, 2, 2, 2, 2}, vk[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    return RiPrimitiveCreateBSplinePatch(0, 5, 4, uk, 0, 2, 4, 4, vk, 0, 1, pts.data());
}

struct CmaCase {
    const char *name;
    std::vector<CmaRing> loops; // in fractions of the parameter box, as given
    double fraction;            // the region's share of the box
    bool box = false;           // the parameter box bounds the region too (the outermost loops are holes)
    std::array<double, 3> circle{}; // a round hole besides the loops: centre and radius (fractions), or none
};

// The region at a point (fractions of the box): inside an odd number of
// loops, or of loops and the box, and off the round hole (a point within
// `near` of the hole's circle counts as off it).
bool cmaInRegion(const CmaCase &c, double u, double v, double near) {
    if (c.circle[2] > 0 && std::hypot(u - c.circle[0], v - c.circle[1]) < c.circle[2] - near) return false;
    int n = 0;
    for (auto &l : c.loops) {
        if (cmaOnRing(l, u, v)) return true;
        n += cmaInRing(l, u, v);
    }
    return (n & 1) != c.box;
}

// A clockwise circle as a rational quadratic B-spline: four quarter arcs.
RtFaceEdge *cmaCircleEdge(double cu, double cv, double ru, double rv) {
    const double w = std::sqrt(0.5);
    const double dirs[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    std::vector<double> cp;
    for (int k = 0; k < 9; ++k) {
        const int i = 8 - k;
        const double weight = (i % 2) ? w : 1.0;
        cp.insert(cp.end(), {(cu + ru * dirs[i][0]) * weight, (cv + rv * dirs[i][1]) * weight, weight});
    }
    const double knots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    return RiFaceEdgeCreateBSpline(1, 9, 3, knots, 0, 1, cp.data());
}

void PrintTo(const CmaCase &c, std::ostream *os) { *os << c.name; }

const CmaRing kCmaOuter = cmaRect(0.1, 0.1, 0.9, 0.9, true);

const std::vector<CmaCase> kCmaCases = {
    {"outer and one hole", {kCmaOuter, cmaRect(0.3, 0.3, 0.5, 0.6, false)}, 0.58},
    {"outer and two holes",
     {cmaRect(0.05, 0.05, 0.95, 0.95, true), cmaRect(0.2, 0.2, 0.4, 0.4, false), cmaRect(0.6, 0.5, 0.8, 0.7, false)},
     0.73},
    // Holes whose bridges to the outer loop would meet at one point.
    {"outer and three holes",
     {cmaRect(0.1, 0.15, 0.9, 0.85, true), cmaRect(0.25, 0.55, 0.6, 0.7, false),
      {{0.75, 0.55}, {0.8, 0.75}, {0.85, 0.55}},
      {{0.35, 0.25}, {0.7, 0.4}, {0.8, 0.25}}},
     0.56 - 0.0525 - 0.01 - 0.03375},
    {"three holes near each other",
     {cmaRect(0.15, 0.05, 0.85, 0.8, true), {{0.4, 0.25}, {0.45, 0.6}, {0.5, 0.25}},
      cmaRect(0.5, 0.05 + 0.02, 0.7, 0.2, false), cmaRect(0.55, 0.32, 0.8, 0.35, false)},
     0.525 - 0.0175 - 0.026 - 0.0075},
    // Loops through the corners and along the sides of quads of the tree.
    {"hole on quad lines", {cmaRect(0, 0, 1, 1, true), cmaRect(0.25, 0.25, 0.5, 0.5, false)}, 0.9375},
    {"hole from the centre", {{{0.5, 0.5}, {0.5, 0.75}, {0.75, 0.5}}}, 1 - 0.03125, true},
    {"diamond hole", {{{0.5, 0.25}, {0.25, 0.5}, {0.5, 0.75}, {0.75, 0.5}}}, 0.875, true},
    {"notch from the side", {cmaRect(0, 0.3, 0.4, 0.6, false)}, 0.88, true},
    {"outer touching the sides",
     {{{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}}, cmaRect(0.4, 0.4, 0.6, 0.6, false)},
     0.46},
    // A curved hole: the facets keep off its chords, within the chord
    // tolerance of the circle.
    {"outer and round hole", {kCmaOuter}, 0.64 - M_PI * 0.0225, false, {0.45, 0.55, 0.15}},
    // Clockwise outer and counter-clockwise hole: the region lies outside
    // the outer loop and inside the hole.
    {"loops the other way round", {cmaRect(0.1, 0.1, 0.9, 0.9, false), cmaRect(0.3, 0.3, 0.5, 0.6, true)}, 0.42, true},
};

struct CmaSurface {
    const char *name;
    RtPrim *(*make)();
};

const CmaSurface kCmaSurfaces[] = {{"flat patch", cmaFlatPatch}, {"bumped spline", cmaBumpedSpline}};

class CoverMethodArea : public FacetSurfTest, public ::testing::WithParamInterface<CmaCase> {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        for (auto entry : {RiEntryGeometry, RiEntryPolygons, RiEntryGeometryOperators, RiEntryTransforms, RiEntryView,
                           RiEntryMultiThread, RiEntrySurfaces, RiEntryImplicitSurfaces, RiEntryPatchGeometry,
                           RiEntryFaceter})
            ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        state = RiFacetState();
        ASSERT_NE(state, nullptr);
    }
    // Chord tolerance, no view-dependent flatness, and the minimum level
    // (none when negative).
    static RtFacetRefinement *refinement(double chord, int level) {
        RtFacetRefinement *r = RiFacetRefinementCreate();
        RtData v{};
        v.type = RI_TYPE_DOUBLE;
        v.u.d = chord;
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v), 0u);
        v.u.d = 0;
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v), 0u);
        if (level >= 0) {
            RtData l{};
            l.type = RI_TYPE_NAT32;
            l.u.n32 = (RtNat32)level;
            EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_MIN_LEVEL, &l), 0u);
        }
        return r;
    }
    // Facets the case on the surface and checks area and placement.
    void check(const CmaCase &c, const CmaSurface &s, int method, int level) {
        if (method >= 0) {
            ASSERT_EQ(setControl(RI_CONTROL_FACET_TRIM_METHOD, RI_TYPE_ENUM, (RtNat32)method), 0u);
        }
        RtPrim *p = s.make();
        ASSERT_NE(p, nullptr);
        RtData b{};
        ASSERT_EQ(RiPrimitiveGetProperty(p, RI_SURF_PROP_UV_BOUND, &b), 0u);
        ASSERT_NE(b.u.ptr, nullptr);
        const double *box = static_cast<const double *>(b.u.ptr);
        const double u0 = box[0], du = box[1] - box[0], v0 = box[2], dv = box[3] - box[2];
        std::vector<double> uv;
        std::vector<RtNat32> counts;
        for (auto &l : c.loops) {
            for (size_t k = 0; k <= l.size(); ++k) {
                const auto &q = l[k % l.size()];
                uv.insert(uv.end(), {u0 + q[0] * du, v0 + q[1] * dv});
            }
            counts.push_back((RtNat32)l.size() + 1);
        }
        ASSERT_EQ(RiPrimitiveLinearTrimming(p, (RtNat32)counts.size(), counts.data(), uv.data()), 0u);
        if (c.circle[2] > 0) {
            RtFaceLoop *loop = nullptr;
            RtFaceEdge *e = cmaCircleEdge(u0 + c.circle[0] * du, v0 + c.circle[1] * dv, c.circle[2] * du, c.circle[2] * dv);
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(RiFaceLoopAddFaceEdge(&loop, e), 0u);
            ASSERT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
        }
        const double chord = 0.01;
        RtFacetRefinement *ref = refinement(chord, level);
        ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);
        EXPECT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
        const std::vector<CmaRing> facets = cmaFacets(facetsOf(p));
        RiPrimitiveDestroy(p);
        RiFacetRefinementDestroy(ref);
        ASSERT_FALSE(facets.empty());
        // Straight loops are met exactly; a curve's chords lie within the
        // chord tolerance of it, so the area may differ by up to its length
        // times the tolerance (x = u and y = v on both surfaces).
        const double perimeter = 2 * M_PI * c.circle[2] * std::max(du, dv);
        const double tolerance = 1e-9 * du * dv + perimeter * chord;
        const double near = c.circle[2] > 0 ? chord / std::min(du, dv) : 0;
        double area = 0;
        int outside = 0;
        for (const CmaRing &f : facets) {
            const double a = cmaSignedArea(f);
            area += a;
            EXPECT_GT(a, -1e-12);
            const auto q = cmaInteriorPoint(f);
            if (cmaInRegion(c, (q[0] - u0) / du, (q[1] - v0) / dv, near)) continue;
            ++outside;
            ADD_FAILURE() << "facet of area " << a << " at (" << q[0] << ", " << q[1] << ") lies outside the region";
        }
        EXPECT_NEAR(area, c.fraction * du * dv, tolerance);
        EXPECT_EQ(outside, 0);
    }
};

} // namespace

TEST_P(CoverMethodArea, FacetsCoverTheTrimmedRegionOnly) {
    const CmaCase &c = GetParam();
    for (const CmaSurface &s : kCmaSurfaces)
        for (int method : {-1, 0, 1})
            for (int level : {-1, 0, 2, 3}) {
                SCOPED_TRACE(std::string(s.name) + ", trim method " + (method < 0 ? "default" : std::to_string(method)) +
                             ", minimum level " + std::to_string(level));
                ASSERT_NO_FATAL_FAILURE(check(c, s, method, level));
            }
}

INSTANTIATE_TEST_SUITE_P(Faces, CoverMethodArea, ::testing::ValuesIn(kCmaCases),
                         [](const ::testing::TestParamInfo<CmaCase> &info) {
                             std::string n;
                             for (const char *x = info.param.name; *x; ++x)
                                 n += std::isalnum((unsigned char)*x) ? *x : '_';
                             return n;
                         });
