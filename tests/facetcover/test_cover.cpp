// Trim coverage and covering: the facets of a trimmed unit square tile the
// trimmed region exactly (shapely), keep out of the holes, put the loops'
// own sample points on the trimming curve, and release every vertex once,
// under both trim methods.
#include <map>
#include <random>
#include <set>

#include "facetcover/facetcover_fixture.h"

namespace {

using fc::Ring;

int g_fine = 4, g_coarse = 2;

// Splits crossed quads down to g_fine levels, the others to g_coarse.
RtNat8 depthTest(RtFacetQuad *quad, RtFacetQuad *) {
    RtFacetTrimCover *c = RiFacetTrimCoverOf(quad);
    const int level = quad->u_level;
    const bool crossed = c && c->cls == RI_FACET_COVER_CROSSED;
    return level < (crossed ? g_fine : g_coarse) ? RI_FACET_SPLIT_FOUR : RI_FACET_SPLIT_LEAF;
}

struct Covered {
    std::vector<Ring> polys;
    double area = 0, minArea = 1e300;
    std::vector<RtFacetSurfaceVertex *> vertices;
};

// Covers the unit square trimmed by loops (outer loops counter-clockwise,
// holes clockwise) with the given output mode.
Covered cover(const std::vector<Ring> &outers, const std::vector<Ring> &holes, RtNat32 mode, bool *made) {
    const double box[4] = {0, 1, 0, 1};
    RtFacetSurfaceVertex *corners[4] = {fc::vertex(0, 0), fc::vertex(1, 0), fc::vertex(1, 1), fc::vertex(0, 1)};
    RtSegmentLoop *loops = nullptr, *boundary = nullptr;
    for (auto &o : outers) {
        loops = fc::append(loops, fc::loopOf(o, 0xBu));
        boundary = fc::append(boundary, fc::loopOf(o, 0xBu, false));
    }
    for (auto &h : holes) {
        loops = fc::append(loops, fc::loopOf(h, 0x11u));
        boundary = fc::append(boundary, fc::loopOf(h, 0x11u, false));
    }
    RtFacetQuad *root =
        RiFacetTrimTreeCreateFromLoops(box, corners, loops, boundary, 1, outers.empty() ? 1 : 0, fc::between);
    *made = root != nullptr;
    Covered run;
    if (!root) {
        for (auto *c : corners) fc::release(c);
        return run;
    }
    RiFacetTrimSubdivide(root, depthTest, fc::between, nullptr);
    fc::facets().clear();
    EXPECT_EQ(RiFacetTrimCoverAll(root, mode, fc::between, nullptr, fc::collect, nullptr), 0u);
    for (auto &f : fc::facets()) {
        Ring r = fc::ringOfFacet(f);
        const double a = fc::ringArea(r);
        run.area += a;
        run.minArea = std::min(run.minArea, a);
        run.polys.push_back(r);
        for (auto *v : f.v) run.vertices.push_back(v);
    }
    RiFacetTrimTreeDestroy(root, fc::release);
    return run;
}

// Hole shapes: a circle sampled by angle, an ellipse, and a circle as a
// rational quadratic B-spline (four quarter arcs, middle weights 1/sqrt 2)
// sampled by its parameter.
enum Shape { CIRCLE, ELLIPSE, SPLINE_CIRCLE };
constexpr double RA = 0.3, RB = 0.18; // radius, or the ellipse's half axes RA x RB

Ring holeOf(Shape shape, int n) {
    if (shape == CIRCLE) return fc::circle(0.5, 0.5, RA, n, true);
    Ring r;
    if (shape == ELLIPSE) {
        for (int i = 0; i < n; ++i) {
            const double a = -2 * M_PI * i / n;
            r.push_back({0.5 + RA * std::cos(a), 0.5 + RB * std::sin(a)});
        }
        return r;
    }
    const double w = std::sqrt(0.5);
    const int perArc = std::max(1, n / 4);
    // Quarter arcs clockwise: from (1,0) to (0,-1), (-1,0), (0,1).
    const double P[5][2] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}, {1, 0}};
    for (int q = 0; q < 4; ++q) {
        const double *a = P[q], *c = P[q + 1];
        const double b[2] = {a[0] + c[0], a[1] + c[1]}; // the corner of the control triangle
        for (int k = 0; k < perArc; ++k) {
            const double t = double(k) / perArc, u = 1 - t;
            const double B0 = u * u, B1 = 2 * u * t * w, B2 = t * t, W = B0 + B1 + B2;
            const double x = (B0 * a[0] + B1 * b[0] + B2 * c[0]) / W, y = (B0 * a[1] + B1 * b[1] + B2 * c[1]) / W;
            r.push_back({0.5 + RA * x, 0.5 + RA * y});
        }
    }
    return r;
}

// How far a point lies off the shape's curve (in the curve's implicit form).
double offCurve(Shape shape, double u, double v) {
    if (shape == ELLIPSE) return std::fabs((u - 0.5) * (u - 0.5) / (RA * RA) + (v - 0.5) * (v - 0.5) / (RB * RB) - 1);
    return std::fabs(std::hypot(u - 0.5, v - 0.5) - RA);
}

struct MethodCase {
    RtNat32 method, mode;
    int samples; // samples of the hole's curve
    Shape shape;
};

class CircularHole : public FacetCoverTest, public ::testing::WithParamInterface<MethodCase> {};

} // namespace

TEST_P(CircularHole, AreaIsTheSquareLessTheCurveWithinTheChordBound) {
    const MethodCase c = GetParam();
    setTrimMethod(c.method);
    const Ring hole = holeOf(c.shape, c.samples);
    bool made = false;
    g_fine = 4;
    g_coarse = 2;
    Covered run = cover({}, {hole}, c.mode, &made);
    setTrimMethod(0);
    ASSERT_TRUE(made);
    ASSERT_FALSE(run.polys.empty());
    // No facet is turned over (the triangulator may close an ear of three
    // points in line along a side).
    EXPECT_GT(run.minArea, -1e-15);
    // Each chord lies within its sagitta of the curve: chord^2 x curvature / 8.
    double longest = 0, perimeter = 0;
    for (size_t i = 0; i < hole.size(); ++i) {
        const auto &p = hole[i], &q = hole[(i + 1) % hole.size()];
        const double l = std::hypot(q[0] - p[0], q[1] - p[1]);
        longest = std::max(longest, l);
        perimeter += l;
    }
    const double curvature = c.shape == ELLIPSE ? RA / (RB * RB) : 1 / RA;
    const double bound = perimeter * longest * longest * curvature / 8;
    const double exact = c.shape == ELLIPSE ? M_PI * RA * RB : M_PI * RA * RA;
    EXPECT_NEAR(run.area, 1 - exact, bound);
    EXPECT_NEAR(run.area, 1 + fc::ringArea(hole), 1e-12);
    // Sampled hole vertices lie on the curve.
    int sampled = 0;
    for (auto *v : run.vertices) {
        if (!(v->flags & fc::SAMPLE)) continue;
        ++sampled;
        EXPECT_LT(offCurve(c.shape, v->u, v->v), 1e-12);
    }
    EXPECT_GE(sampled, (int)hole.size());
    fc::Reference ref = fc::shapely({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {{hole}}, run.polys);
    ASSERT_GE(ref.region, 0) << "shapely did not answer";
    fc::expectTiles(ref);
    EXPECT_LT(ref.inHoles, 1e-12); // nothing over the sampled hole
    expectAllReleased();
}

INSTANTIATE_TEST_SUITE_P(Methods, CircularHole,
                         ::testing::Values(MethodCase{0, 3, 64, CIRCLE}, MethodCase{0, 0, 64, CIRCLE},
                                           MethodCase{0, 3, 200, CIRCLE}, MethodCase{1, 3, 64, CIRCLE},
                                           MethodCase{1, 0, 200, CIRCLE}, MethodCase{0, 3, 80, ELLIPSE},
                                           MethodCase{1, 0, 80, ELLIPSE}, MethodCase{0, 0, 64, SPLINE_CIRCLE},
                                           MethodCase{1, 3, 64, SPLINE_CIRCLE}));

TEST_F(FacetCoverTest, RandomTrimmedDomainsAreTiledExactly) {
    std::mt19937 g(7);
    std::uniform_real_distribution<double> rad(0.3, 0.48), hr(0.03, 0.08), jit(-0.3, 0.3);
    std::vector<fc::Case> cases;
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        Ring outer;
        const int n = 10 + k;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * (i + 0.5 + jit(g)) / n, rr = rad(g);
            outer.push_back({0.5 + rr * std::cos(a), 0.5 + rr * std::sin(a)});
        }
        std::vector<Ring> holes;
        const double centres[3][2] = {{0.5, 0.45}, {0.36, 0.6}, {0.63, 0.6}};
        for (int h = 0; h < k % 4; ++h) {
            Ring hole;
            for (int i = 0; i < 7; ++i) {
                const double a = -2 * M_PI * i / 7, rr = hr(g);
                hole.push_back({centres[h][0] + rr * std::cos(a), centres[h][1] + rr * std::sin(a)});
            }
            holes.push_back(hole);
        }
        setTrimMethod(k & 1);
        g_fine = 3 + (k % 3);
        g_coarse = 1 + (k % 2);
        bool made = false;
        Covered run = cover({outer}, holes, (k & 2) ? 3u : 0u, &made);
        setTrimMethod(0);
        ASSERT_TRUE(made);
        EXPECT_GT(run.minArea, -1e-15);
        expectAllReleased();
        fc::resetLedger();
        cases.push_back({{outer}, {holes}, run.polys});
    }
    fc::expectAllTile(cases);
}

TEST_F(FacetCoverTest, RootOutsideTheRegionGivesNoTree) {
    const double box[4] = {0, 1, 0, 1};
    RtFacetSurfaceVertex *corners[4] = {fc::vertex(0, 0), fc::vertex(1, 0), fc::vertex(1, 1), fc::vertex(0, 1)};
    // An outer loop that lies wholly outside the box.
    const Ring far = fc::circle(3, 3, 0.5, 8, false);
    RtSegmentLoop *loops = fc::loopOf(far, 0xBu), *boundary = fc::loopOf(far, 0xBu, false);
    RtFacetQuad *root = RiFacetTrimTreeCreateFromLoops(box, corners, loops, boundary, 1, 0, fc::between);
    EXPECT_EQ(root, nullptr);
    for (auto *c : corners) fc::release(c);
    expectAllReleased();
}

TEST_F(FacetCoverTest, NestedBoundaryLoopsClassifyTheCentreOutside) {
    const double box[4] = {0.45, 0.55, 0.45, 0.55};
    RtSegmentLoop *outer = fc::loopOf(fc::circle(0.5, 0.5, 0.4, 16, false), 0xBu, false);
    RtSegmentLoop *inner = fc::loopOf(fc::circle(0.5, 0.5, 0.2, 16, true), 0x11u, false);
    outer->next = inner;
    RtSegmentLoop *parts = nullptr;
    EXPECT_EQ(RiFacetTrimClassifyBox(box, nullptr, outer, fc::between, &parts), RI_FACET_COVER_OUTSIDE);
    const double ring[4] = {0.7, 0.75, 0.45, 0.55};
    EXPECT_EQ(RiFacetTrimClassifyBox(ring, nullptr, outer, fc::between, &parts), RI_FACET_COVER_INSIDE);
    EXPECT_EQ(parts, nullptr);
    RiFacetSegmentLoopListDestroy(&outer, 1, nullptr);
}

TEST_F(FacetCoverTest, SnappingMovesNearPointsOntoTheBox) {
    const double box[4] = {0, 1, 0, 1};
    RtSegmentLoop *l = fc::loopOf({{0.5, 0.5}, {1 + 1e-12, 0.5}, {0.5, 0.9}}, 0x11u, false);
    EXPECT_EQ(RiFacetTrimSnapLoops(l, box, 1e-10), 0x1u);
    EXPECT_EQ(l->first->next->x, 1.0);
    RtSegmentLoop *m = fc::loopOf({{0.5, 0.5}, {1.5, 0.5}, {0.5, 0.9}}, 0x11u, false);
    EXPECT_EQ(RiFacetTrimSnapLoops(m, box, 1e-10), 0x4u);
    RiFacetSegmentLoopDestroy(l, nullptr);
    RiFacetSegmentLoopDestroy(m, nullptr);
}

TEST_F(FacetCoverTest, AlternativeOutputRestoresTheEarControl) {
    RtData before{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_GEOPS_FAST_EAR_LIMIT, &before), 0u);
    setTrimMethod(1);
    bool made = false;
    g_fine = 3;
    g_coarse = 2;
    Covered run = cover({}, {fc::circle(0.5, 0.5, 0.2, 40, true)}, 3, &made);
    setTrimMethod(0);
    ASSERT_TRUE(made);
    EXPECT_FALSE(run.polys.empty());
    RtData after{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_GEOPS_FAST_EAR_LIMIT, &after), 0u);
    EXPECT_EQ(after.u.n32, before.u.n32);
    expectAllReleased();
}

// A diamond hole whose corners fall on leaf corners: after welding, each of
// those places has one vertex, the loop's own, and the tiling still holds.
TEST_F(FacetCoverTest, LeafCornersOnLoopPointsAreWelded) {
    const Ring diamond = {{0.75, 0.5}, {0.5, 0.25}, {0.25, 0.5}, {0.5, 0.75}}; // clockwise
    const double box[4] = {0, 1, 0, 1};
    RtFacetSurfaceVertex *corners[4] = {fc::vertex(0, 0), fc::vertex(1, 0), fc::vertex(1, 1), fc::vertex(0, 1)};
    RtFacetQuad *root = RiFacetTrimTreeCreateFromLoops(box, corners, fc::loopOf(diamond, 0x11u),
                                                       fc::loopOf(diamond, 0x11u, false), 1, 1, fc::between);
    ASSERT_NE(root, nullptr);
    g_fine = 2;
    g_coarse = 2;
    RiFacetTrimSubdivide(root, depthTest, fc::between, nullptr);
    RiFacetTrimWeldCorners(root, 1e-10, fc::release);
    fc::facets().clear();
    ASSERT_EQ(RiFacetTrimCoverAll(root, 3, fc::between, nullptr, fc::collect, nullptr), 0u);
    std::map<std::pair<double, double>, std::set<RtFacetSurfaceVertex *>> at;
    std::vector<Ring> polys;
    for (auto &f : fc::facets()) {
        polys.push_back(fc::ringOfFacet(f));
        for (auto *v : f.v) at[{v->u, v->v}].insert(v);
    }
    for (auto &p : diamond) {
        auto it = at.find({p[0], p[1]});
        ASSERT_NE(it, at.end());
        ASSERT_EQ(it->second.size(), 1u) << p[0] << ", " << p[1];
        EXPECT_TRUE((*it->second.begin())->flags & fc::SAMPLE);
    }
    RiFacetTrimTreeDestroy(root, fc::release);
    fc::Reference ref = fc::shapely({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {{diamond}}, polys);
    ASSERT_GE(ref.region, 0) << "shapely did not answer";
    EXPECT_LT(ref.symdiff, 1e-9);
    EXPECT_NEAR(ref.sum, ref.unionArea, 1e-9);
    expectAllReleased();
}

// Loops whose points sit on the quadtree's own grid: pieces run along leaf
// sides and through leaf corners, and the tiling still holds.
TEST_F(FacetCoverTest, LoopsOnTheLeafGridAreTiledExactly) {
    const std::vector<std::pair<Ring, std::vector<Ring>>> domains = {
        // An L-shaped outer loop along leaf sides.
        {{{0.125, 0.125}, {0.875, 0.125}, {0.875, 0.5}, {0.5, 0.5}, {0.5, 0.875}, {0.125, 0.875}}, {}},
        // A square hole exactly on leaf sides, inside a square outer loop on the box.
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{{0.25, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}}}},
        // A diagonal outer loop through leaf corners.
        {{{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}}, {{{0.375, 0.5}, {0.5, 0.625}, {0.625, 0.5}, {0.5, 0.375}}}},
    };
    std::vector<fc::Case> cases;
    for (size_t k = 0; k < domains.size(); ++k) {
        for (RtNat32 method : {0u, 1u}) {
            SCOPED_TRACE(k * 2 + method);
            setTrimMethod(method);
            g_fine = 3;
            g_coarse = 3;
            bool made = false;
            Covered run = cover({domains[k].first}, domains[k].second, 3, &made);
            setTrimMethod(0);
            ASSERT_TRUE(made);
            EXPECT_GT(run.minArea, -1e-15);
            expectAllReleased();
            fc::resetLedger();
            cases.push_back({{domains[k].first}, {domains[k].second}, run.polys});
        }
    }
    fc::expectAllTile(cases);
}

// A crossed quad whose bottom side is a pole: the side folds into corner c0,
// so of the side's points only c0 reaches the facets, and the output still
// leaves out the hole's inside.
TEST_F(FacetCoverTest, PoleSideFoldsIntoItsCorner) {
    const double box[4] = {0, 1, 0, 1};
    RtFacetSurfaceVertex *corners[4] = {fc::vertex(0, 0), fc::vertex(1, 0), fc::vertex(1, 1), fc::vertex(0, 1)};
    const Ring hole = fc::circle(0.5, 0.55, 0.2, 24, true);
    RtFacetQuad *root = RiFacetTrimTreeCreateFromLoops(box, corners, fc::loopOf(hole, 0x11u),
                                                       fc::loopOf(hole, 0x11u, false), 1, 1, fc::between);
    ASSERT_NE(root, nullptr);
    RiFacetQuadTreeSetPoleSides(root, 1u);
    for (RtNat32 mode : {3u, 0u}) {
        SCOPED_TRACE(mode);
        fc::facets().clear();
        ASSERT_EQ(RiFacetTrimCoverAll(root, mode, fc::between, nullptr, fc::collect, nullptr), 0u);
        ASSERT_FALSE(fc::facets().empty());
        bool c0 = false, c1 = false;
        for (auto &f : fc::facets())
            for (auto *v : f.v) {
                c0 = c0 || v == corners[0];
                c1 = c1 || v == corners[1];
                // No facet corner lies inside the hole.
                EXPECT_GE(std::hypot(v->u - 0.5, v->v - 0.55), 0.2 * std::cos(M_PI / 24) - 1e-12);
            }
        EXPECT_TRUE(c0);
        EXPECT_FALSE(c1);
    }
    RiFacetTrimTreeDestroy(root, fc::release);
    expectAllReleased();
}

namespace {

// A hole touching the square's boundary at one of its points (or at two)
// pinches the region there: the leaf holding that point must not cover
// the pinch over, whether the hole lies wholly in it or crosses into its
// neighbours.
struct TouchCase {
    RtNat32 method, mode;
    int fine, coarse;
    Ring hole; // clockwise
};

class TouchingHole : public FacetCoverTest, public ::testing::WithParamInterface<TouchCase> {};

const Ring kTouchLeft = {{0, 0.5}, {0.3, 0.7}, {0.3, 0.3}};
const Ring kTouchBottom = {{0.5, 0}, {0.3, 0.3}, {0.7, 0.3}};
const Ring kTouchBoth = {{0, 0.5}, {0.5, 0.7}, {1, 0.5}, {0.5, 0.3}};

} // namespace

TEST_P(TouchingHole, RegionIsTiledWithoutCoveringThePinch) {
    const TouchCase c = GetParam();
    setTrimMethod(c.method);
    g_fine = c.fine;
    g_coarse = c.coarse;
    bool made = false;
    Covered run = cover({}, {c.hole}, c.mode, &made);
    setTrimMethod(0);
    ASSERT_TRUE(made);
    ASSERT_FALSE(run.polys.empty());
    EXPECT_GT(run.minArea, -1e-15);
    EXPECT_NEAR(run.area, 1 + fc::ringArea(c.hole), 1e-12);
    fc::Reference ref = fc::shapely({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {{c.hole}}, run.polys);
    ASSERT_GE(ref.region, 0) << "shapely did not answer";
    EXPECT_NEAR(ref.sum, ref.unionArea, 1e-9); // no overlap
    EXPECT_LT(ref.symdiff, 1e-9);
    EXPECT_LT(ref.inHoles, 1e-12);
    expectAllReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Methods, TouchingHole,
    ::testing::Values(
        // The hole inside the root leaf, then crossing leaves; under the
        // trimmed-region output the whole band is one region, which the
        // hole touching both sides cuts in two.
        TouchCase{0, 3, 0, 0, kTouchLeft}, TouchCase{0, 0, 3, 1, kTouchBoth}, TouchCase{1, 3, 3, 1, kTouchLeft},
        TouchCase{1, 0, 3, 1, kTouchBottom}, TouchCase{1, 3, 2, 2, kTouchBoth}, TouchCase{1, 0, 2, 2, kTouchBoth}));
