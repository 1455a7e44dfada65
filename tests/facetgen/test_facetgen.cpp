// Generator curves and generator lines: the two iso-line curve kinds over a
// surface evaluator; the polyline-set generators of a sphere, a cylinder and
// B-spline patches, whose polylines must be the iso-lines at the parameters
// the line counts give (lying on the surface within the chord tolerance);
// iso-lines cut to a trimmed region with a hole; and the public calls'
// answers on bad input and the generators' protection.
#include <algorithm>
#include <cmath>
#include <vector>

#include "facetgen/facetgen_polylines.h"
#include "facetsurf/facetsurf_fixture.h"

namespace {

using Point = FacetGenPoint;
using Polyline = FacetGenPolyline;

double dist(const Point &a, const Point &b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}


// An iso-line of a surface: u fixed (dir 0) or v fixed (dir 1).
struct IsoLine {
    // With dir 0 the value w is a u and the line runs along v; with dir 1 it is a v and the line
    // runs along u.
    int dir;
    double w;
};

// The helpers form two halves of one comparison. chordRefinement and setLines prepare a surface
// and generatorsOf fetches what was made from it, while bounds and expectedLines work out
// independently which iso-lines there should be. matchLines then pairs the two using only points
// evaluated on the surface.
class GeneratorTest : public FacetSurfTest {
protected:
    // The caller owns the refinement returned and destroys it; the tests do so after destroying
    // the primitive that uses it. The value's type is set once and serves both criteria, with d
    // for the surface deviation and 0 for the flatness.
    RtFacetRefinement *chordRefinement(double d) {
        RtFacetRefinement *r = RiFacetRefinementCreate();
        RtData v{};
        v.type = RI_TYPE_DOUBLE;
        v.u.d = d;
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v), 0u);
        v.u.d = 0;
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v), 0u);
        return r;
    }
    // Property 288 takes the number of lines with u fixed and 289 the number with v fixed, both by
    // pointer. The counts must be set before the generators are created. A failed ASSERT leaves
    // only this helper, so the calling test carries on.
    static void setLines(RtPrim *p, RtNat32 nu, RtNat32 nv) {
        RtData d{};
        d.type = RI_TYPE_NAT32;
        d.u.ptr = &nu;
        ASSERT_EQ(RiPrimitiveSetProperty(p, 288u, &d), 0u);
        d.u.ptr = &nv;
        ASSERT_EQ(RiPrimitiveSetProperty(p, 289u, &d), 0u);
    }
    // The order is u low, u high, v low, v high, and the 32 bytes copied are those four doubles.
    // If the property cannot be read, all four stay zero.
    static std::array<double, 4> bounds(RtPrim *p) {
        RtData d{};
        std::array<double, 4> b{};
        if (RiPrimitiveGetProperty(p, RI_SURF_PROP_UV_BOUND, &d) == 0 && d.u.ptr) std::memcpy(b.data(), d.u.ptr, 32);
        return b;
    }
    // The result is null while the surface has no generators. Otherwise the primitive still
    // belongs to the surface, so tests do not destroy it unless they detach it first.
    static RtPrim *generatorsOf(RtPrim *p) { return static_cast<RtPrim *>(pointerProperty(p, 287)); }

    // The distance of x from an iso-line of the surface (sampled, then
    // refined by golden-section search around the best sample).
    static double distanceToLine(RtPrim *p, const IsoLine &line, const std::array<double, 4> &R, const Point &x) {
        // The parameter left free is the one that is not fixed, so a line of constant u is
        // searched over the v bounds R[2] to R[3], and the other way round.
        const double t0 = line.dir == 0 ? R[2] : R[0], t1 = line.dir == 0 ? R[3] : R[1];
        auto at = [&](double t) {
            const double uv[2] = {line.dir == 0 ? line.w : t, line.dir == 0 ? t : line.w};
            Point P{};
            RiPrimitiveSurfacePoint(p, uv, P.data());
            return dist(P, x);
        };
        const int n = 256;
        int best = 0;
        double bestD = 1e300;
        for (int i = 0; i <= n; ++i) {
            const double d = at(t0 + (t1 - t0) * i / n);
            if (d < bestD) bestD = d, best = i;
        }
        // The minimum is bracketed by the neighbours of the best sample, clamped to the range.
        // With best = 0 the bracket is just the first of the 256 steps, with best = 256 the last.
        double a = t0 + (t1 - t0) * std::max(0, best - 1) / n, b = t0 + (t1 - t0) * std::min(n, best + 1) / n;
        const double g = 0.5 * (std::sqrt(5.0) - 1);
        // Each step keeps about 0.618 of the bracket, so 80 steps shrink it by a factor near
        // 2e-17, below what a double resolves. That lets matchLines use a tolerance as tight as
        // 1e-9.
        for (int k = 0; k < 80; ++k) {
            const double c = b - g * (b - a), e = a + g * (b - a);
            if (at(c) < at(e)) b = e;
            else a = c;
        }
        // The best sample is kept as a candidate because a minimum right at an end of the range is
        // hit exactly by a sample but only approached by the bracket.
        return std::min(bestD, at(0.5 * (a + b)));
    }

    // Matches every polyline to the one expected iso-line it lies on and
    // counts the polylines per iso-line; each vertex must lie on the line
    // within 1e-9 and each chord midpoint within the chord tolerance d.
    // Polylines shrunk to a point (a pole) are counted apart.
    std::vector<int> matchLines(RtPrim *p, const std::vector<Polyline> &lines, const std::vector<IsoLine> &expected,
                                double d, int &points) {
        const auto R = bounds(p);
        std::vector<int> counts(expected.size(), 0);
        points = 0;
        for (const Polyline &pl : lines) {
            bool single = true;
            // Every vertex is compared with the first one. An empty polyline passes too and is
            // therefore counted among the points, which also keeps pl[0] below from being read on
            // an empty list.
            for (const Point &x : pl) single = single && dist(x, pl[0]) < 1e-12;
            if (single) {
                ++points;
                continue;
            }
            int found = -1;
            // The search stops at the first line that holds every vertex, so a polyline is counted
            // for one iso-line only, even if two expected lines coincide in space.
            for (size_t k = 0; k < expected.size() && found < 0; ++k) {
                bool on = true;
                for (const Point &x : pl) {
                    if (distanceToLine(p, expected[k], R, x) > 1e-9) {
                        on = false;
                        break;
                    }
                }
                if (on) found = int(k);
            }
            EXPECT_GE(found, 0) << "a polyline on no expected iso-line, first point " << pl[0][0] << " " << pl[0][1]
                                << " " << pl[0][2];
            if (found < 0) continue;
            ++counts[found];
            // The vertices are already known to lie on the curve, so the midpoint of each chord is
            // tested for how far the chord strays from it. The factor 1.001 leaves a little room
            // for rounding.
            for (size_t i = 0; i + 1 < pl.size(); ++i) {
                Point m{};
                for (int c = 0; c < 3; ++c) m[c] = 0.5 * (pl[i][c] + pl[i + 1][c]);
                EXPECT_LE(distanceToLine(p, expected[found], R, m), d * 1.001);
            }
        }
        return counts;
    }

    // The iso-lines a surface gets: n lines over a closed direction, else
    // n - 1 spaced lines and the last at the upper bound (at the lower one
    // for n = 0).
    static std::vector<IsoLine> expectedLines(int dir, double lo, double hi, RtNat32 n, bool closed) {
        std::vector<IsoLine> out;
        if (n > 0) {
            const RtNat32 k = closed ? n : n - 1;
            // Over a closed direction the upper bound is the same line as the lower, so n = 4 over
            // 0 to 1 gives 0, 0.25, 0.5 and 0.75. Over an open one n = 5 gives the same four here
            // and 1 is added below. With n = 1 and an open direction k is 0, the loop does not
            // run, and only the upper bound remains.
            for (RtNat32 i = 0; i < k; ++i) out.push_back({dir, lo + (hi - lo) * i / k});
        }
        // The bound is stored as it is instead of being computed, because the pole test compares
        // line values with the bounds for exact equality. A closed direction with n = 0 gets no
        // line at all.
        if (!closed) out.push_back({dir, n > 0 ? hi : lo});
        return out;
    }
};

const double PI = 3.14159265358979323846;

RtPrim *bsplinePatch() {
    // A bicubic B-spline patch of 5 x 4 control points over a wavy height field.
    const int nu = 5, nv = 4;
    std::vector<double> pts;
    // The u index i runs fastest, so control point (i, j) is number j * 5 + i. Its height sin(i +
    // 0.7 j) varies both ways, which keeps the iso-lines curved.
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) pts.insert(pts.end(), {double(i), double(j), std::sin(i + 0.7 * j)});
    // A knot vector has as many entries as control points plus order: 5 + 4 = 9 in u and 4 + 4 = 8
    // in v. The knot at 1 splits u into two spans, while v has a single one.
    const double uk[9] = {0, 0, 0, 0, 1, 2, 2, 2, 2};
    const double vk[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    return RiPrimitiveCreateBSplinePatch(0, nu, 4, uk, 0, 2, nv, 4, vk, 0, 1, pts.data());
}

// The surface is held as a function, not a primitive, so each case builds a fresh one and no line
// counts or generators carry over from the case before.
struct Case {
    const char *name;
    RtPrim *(*make)();
    RtNat32 nu, nv;
};

RtPrim *makeSphere() {
    const RtDouble c[3] = {0, 0, 0};
    return RiPrimitiveCreateSphereSurface(c, 1.0);
}
RtPrim *makeCylinder() {
    const RtDouble a[3] = {0, 0, 0}, b[3] = {0, 0, 2};
    return RiPrimitiveCreateCylinderSurface(a, b, 0.5);
}

TEST_F(GeneratorTest, GeneratorLinesLieOnTheSurfaceAtTheIsoParametersOfTheLineCounts) {
    // The same tolerance goes into the refinement and into matchLines, so the polylines are held
    // to exactly what was asked for.
    const double d = 0.002;
    const Case cases[] = {
        {"sphere", makeSphere, 4, 4}, {"sphere", makeSphere, 3, 0},       {"cylinder", makeCylinder, 4, 2},
        {"cylinder", makeCylinder, 1, 1}, {"bspline", bsplinePatch, 3, 2}, {"bspline", bsplinePatch, 2, 2},
        {"bspline", bsplinePatch, 1, 0}, {"bspline", bsplinePatch, 5, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " nu " << c.nu << " nv " << c.nv);
        RtPrim *p = c.make();
        ASSERT_NE(p, nullptr);
        RtFacetRefinement *ref = chordRefinement(d);
        ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);
        setLines(p, c.nu, c.nv);
        ASSERT_EQ(RiPrimitiveCreateGenerators(p, nullptr), 0u);
        RtPrim *g = generatorsOf(p);
        ASSERT_NE(g, nullptr);
        // Both bits of the mask must be set, which is why the result is compared with the mask and
        // not just with zero.
        EXPECT_EQ(RiPrimitiveGetFlags(g) & 0x1800u, 0x1800u);
        EXPECT_EQ(RiPrimitiveGetFlags(g) & RI_PRIM_TYPE_MASK, RtPrimFlag(RI_PRIM_POLYLINESET));
        const auto R = bounds(p);
        const RtBitfield flags = RiPrimitiveGetSurfaceFlags(p, 0xFFFu);
        // Closedness is read from the surface's own flags, so one prediction serves the sphere,
        // the cylinder and the B-spline patch.
        auto expected = expectedLines(0, R[0], R[1], c.nu, (flags & RI_SURF_U_CLOSED) != 0);
        const auto vLines = expectedLines(1, R[2], R[3], c.nv, (flags & RI_SURF_V_CLOSED) != 0);
        // v-lines through a pole shrink to a point.
        std::vector<IsoLine> lines;
        int poleLines = 0;
        for (const IsoLine &l : vLines) {
            // Exact comparison works because expectedLines gives the lower bound unchanged for i =
            // 0 and stores the upper one directly. With nv = 4 on an open direction with poles at
            // both ends, the first and last lines are counted as pole lines and the two between
            // stay expected.
            if ((l.w == R[2] && (flags & RI_SURF_VMIN_POLE)) || (l.w == R[3] && (flags & RI_SURF_VMAX_POLE))) ++poleLines;
            else lines.push_back(l);
        }
        expected.insert(expected.end(), lines.begin(), lines.end());
        int points = 0;
        const auto polylines = facetGenReadPolylines(g);
        const auto counts = matchLines(p, polylines, expected, d, points);
        // One polyline per line rules out both missing and doubled lines. The two totals after the
        // loop then account for the pole lines and leave no room for extra polylines.
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_EQ(counts[k], 1) << "line " << expected[k].dir << " at " << expected[k].w;
        EXPECT_EQ(points, poleLines);
        EXPECT_EQ(polylines.size(), expected.size() + poleLines);
        RiPrimitiveDestroy(p);
        RiFacetRefinementDestroy(ref);
    }
}

// A unit square patch (P = (u, v, 0)) trimmed by its boundary and a square
// hole; the outer loop runs counter-clockwise in the parameter plane, the
// hole clockwise.
RtPrim *squareWithHole(double h0, double h1) {
    // The corners are listed with u running fastest: (0,0), (1,0), (0,1), (1,1). That makes x
    // equal u and y equal v, so the tests read parameters straight from the points.
    const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
    if (!p) return nullptr;
    // Each ring repeats its first corner at the end, so the edge for k = 3 can read ring[k + 1]
    // and closes the loop.
    const double outer[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const double hole[5][2] = {{h0, h0}, {h0, h1}, {h1, h1}, {h1, h0}, {h0, h0}};
    for (auto *ring : {outer, hole}) {
        // The pointer starts at null for each ring, so the edges of the hole gather in a loop of
        // their own and not in the outer one.
        RtFaceLoop *loop = nullptr;
        for (int k = 0; k < 4; ++k) {
            const double uv[4] = {ring[k][0], ring[k][1], ring[k + 1][0], ring[k + 1][1]};
            RtFaceEdge *edge = RiFaceEdgeCreateLinear(2, nullptr, uv);
            if (!edge || RiFaceLoopAddFaceEdge(&loop, edge) != 0) return p;
        }
        RiPrimitiveAddFaceLoop(p, loop);
    }
    return p;
}

TEST_F(GeneratorTest, ClippedIsoLinesStayInsideTheTrimmedRegionAndSplitAtTheHole) {
    const double h0 = 0.4, h1 = 0.6;
    RtPrim *p = squareWithHole(h0, h1);
    ASSERT_NE(p, nullptr);
    RtFacetRefinement *ref = chordRefinement(0.01);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);
    setLines(p, 5, 5); // lines at 0, 0.25, 0.5, 0.75, 1 both ways
    // Clipping is a control read when generators are made, so it has to be set before the call
    // that creates them.
    ASSERT_EQ(setControl(RI_CONTROL_FACET_CLIP_GENERATORS, RI_TYPE_BOOLEAN, 1), 0u);
    ASSERT_EQ(RiPrimitiveCreateGenerators(p, nullptr), 0u);
    const auto polylines = facetGenReadPolylines(generatorsOf(p));
    ASSERT_FALSE(polylines.empty());
    // Nothing traced in the open hole or off the square.
    auto inHole = [&](const Point &x) { return x[0] > h0 + 1e-9 && x[0] < h1 - 1e-9 && x[1] > h0 + 1e-9 && x[1] < h1 - 1e-9; };
    // The hole test is narrowed by 1e-9 on each side, so vertices lying on the hole's edge, where
    // clipped lines end, do not count as inside.
    for (const Polyline &pl : polylines)
        for (size_t i = 0; i < pl.size(); ++i) {
            EXPECT_FALSE(inHole(pl[i]));
            EXPECT_TRUE(pl[i][0] >= -1e-12 && pl[i][0] <= 1 + 1e-12 && pl[i][1] >= -1e-12 && pl[i][1] <= 1 + 1e-12);
            // Vertices alone would miss a chord that jumps the hole: from (0.4, 0.5) to (0.6, 0.5)
            // both ends are on the edge, but the midpoint (0.5, 0.5) is inside.
            if (i + 1 < pl.size()) {
                const Point m{0.5 * (pl[i][0] + pl[i + 1][0]), 0.5 * (pl[i][1] + pl[i + 1][1]), 0};
                EXPECT_FALSE(inHole(m)) << m[0] << " " << m[1];
            }
        }
    // The pieces of the lines u = c and v = c for interior c: through the
    // hole two pieces (0 .. 0.4 and 0.6 .. 1), else one whole line.
    for (int dir = 0; dir < 2; ++dir)
        for (double c : {0.25, 0.5, 0.75}) {
            SCOPED_TRACE(testing::Message() << "dir " << dir << " at " << c);
            std::vector<std::pair<double, double>> pieces;
            for (const Polyline &pl : polylines) {
                // All vertices must have the fixed coordinate c, since lines of the other
                // direction cross this one and may share a single vertex with it. Polylines of
                // fewer than two points are left out.
                bool on = pl.size() > 1;
                for (const Point &x : pl) on = on && std::fabs(x[dir] - c) < 1e-12;
                if (!on) continue;
                // The start values lie beyond the opposite ends of the 0 to 1 range, so the first
                // vertex replaces both.
                double lo = 2, hi = -1;
                for (const Point &x : pl) lo = std::min(lo, x[1 - dir]), hi = std::max(hi, x[1 - dir]);
                pieces.push_back({lo, hi});
            }
            // Sorting puts the piece nearer 0 first, so the checks do not depend on the order in
            // which the pieces were traced.
            std::sort(pieces.begin(), pieces.end());
            // Of the three values only 0.5 falls between 0.4 and 0.6; the lines at 0.25 and 0.75
            // pass beside the hole.
            if (c == 0.5) {
                ASSERT_EQ(pieces.size(), 2u);
                EXPECT_NEAR(pieces[0].first, 0, 1e-12);
                EXPECT_NEAR(pieces[0].second, h0, 1e-12);
                EXPECT_NEAR(pieces[1].first, h1, 1e-12);
                EXPECT_NEAR(pieces[1].second, 1, 1e-12);
            } else {
                ASSERT_EQ(pieces.size(), 1u);
                EXPECT_NEAR(pieces[0].first, 0, 1e-12);
                EXPECT_NEAR(pieces[0].second, 1, 1e-12);
            }
        }
    // Without clipping the line through the hole is traced whole.
    ASSERT_EQ(setControl(RI_CONTROL_FACET_CLIP_GENERATORS, RI_TYPE_BOOLEAN, 0), 0u);
    // Creating again replaces the clipped generators made before. If those were still present, the
    // two pieces at u = 0.5 would be counted as well and the total would be 3, not 1.
    ASSERT_EQ(RiPrimitiveCreateGenerators(p, nullptr), 0u);
    int whole = 0;
    for (const Polyline &pl : facetGenReadPolylines(generatorsOf(p))) {
        bool on = pl.size() > 1;
        for (const Point &x : pl) on = on && std::fabs(x[0] - 0.5) < 1e-12;
        if (on) ++whole;
    }
    EXPECT_EQ(whole, 1);
    RiPrimitiveDestroy(p);
    RiFacetRefinementDestroy(ref);
}

// The cylinder has no face loops, so there is nothing to cut against and switching clipping on
// must not change the number of polylines.
TEST_F(GeneratorTest, ClippingWithoutTrimmingLoopsTracesEveryLineWhole) {
    RtPrim *p = makeCylinder();
    ASSERT_NE(p, nullptr);
    RtFacetRefinement *ref = chordRefinement(0.01);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);
    setLines(p, 4, 3);
    ASSERT_EQ(RiPrimitiveCreateGenerators(p, nullptr), 0u);
    const size_t plain = facetGenReadPolylines(generatorsOf(p)).size();
    ASSERT_EQ(setControl(RI_CONTROL_FACET_CLIP_GENERATORS, RI_TYPE_BOOLEAN, 1), 0u);
    ASSERT_EQ(RiPrimitiveCreateGenerators(p, nullptr), 0u);
    EXPECT_EQ(facetGenReadPolylines(generatorsOf(p)).size(), plain);
    // The cylinder is closed in u and open in v, which gives 4 lines of constant u and 3 of
    // constant v, the last of these at the upper bound.
    EXPECT_EQ(plain, 7u);
    RiPrimitiveDestroy(p);
    RiFacetRefinementDestroy(ref);
}

TEST_F(GeneratorTest, GeneratorsAreProtectedUntilDetachedAndBadInputIsRefused) {
    // The calls that return a status answer a null surface with an error code, while detaching,
    // which returns a primitive, answers with null.
    EXPECT_EQ(RiPrimitiveCreateGenerators(nullptr, nullptr), 0x20000012u);
    EXPECT_EQ(RiPrimitiveDestroyGenerators(nullptr), 0x20000012u);
    EXPECT_EQ(RiPrimitiveDetachGenerators(nullptr), nullptr);
    const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
    ASSERT_NE(p, nullptr);
    RtFacetRefinement *ref = chordRefinement(0.01);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);
    EXPECT_EQ(RiPrimitiveDetachGenerators(p), nullptr); // none yet
    // Destroying generators that do not exist counts as success, unlike the same call on a null
    // surface.
    EXPECT_EQ(RiPrimitiveDestroyGenerators(p), 0u);
    ASSERT_EQ(RiPrimitiveCreateGenerators(p, nullptr), 0u);
    RtPrim *g = generatorsOf(p);
    ASSERT_NE(g, nullptr);
    // The refused call must leave the generators intact, as the next line still reads their
    // polylines.
    EXPECT_NE(RiPrimitiveDestroy(g), 0u);              // protected while the surface holds it
    EXPECT_EQ(facetGenReadPolylines(g).size(), 4u);            // nu = nv = 2 by default: the four sides
    // Detaching hands over the very same primitive and clears the surface's reference. From then
    // on the caller owns it, and the destroy call refused above succeeds.
    RtPrim *detached = RiPrimitiveDetachGenerators(p);
    EXPECT_EQ(detached, g);
    EXPECT_EQ(generatorsOf(p), nullptr);
    EXPECT_EQ(RiPrimitiveDestroy(detached), 0u);
    // A surface whose generators were detached can be given new ones, here removed through the
    // surface instead of by the caller.
    ASSERT_EQ(RiPrimitiveCreateGenerators(p, nullptr), 0u);
    ASSERT_NE(generatorsOf(p), nullptr);
    EXPECT_EQ(RiPrimitiveDestroyGenerators(p), 0u);
    EXPECT_EQ(generatorsOf(p), nullptr);
    ASSERT_EQ(RiPrimitiveCreateGenerators(p, nullptr), 0u);
    RiPrimitiveDestroy(p); // the surface takes its generators with it
    RiFacetRefinementDestroy(ref);
}

// ---- Generator curves over a hand-made evaluator ----

RtStatus planePoint(RtSurfaceEvaluator *, const double uv[2], double P[3]) {
    // The coordinates are u, 2v and uv. The differing scales and the mixed term make the partial
    // derivatives distinct, so a curve that swapped u and v would give wrong numbers.
    P[0] = uv[0];
    P[1] = 2 * uv[1];
    P[2] = uv[0] * uv[1];
    return 0;
}
// The point is filled in along with the derivatives. Differentiating (u, 2v, uv) gives Pu = (1, 0,
// v) and Pv = (0, 2, u).
RtStatus planeDerivs(RtSurfaceEvaluator *e, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    planePoint(e, uv, P);
    Pu[0] = 1, Pu[1] = 0, Pu[2] = uv[1];
    Pv[0] = 0, Pv[1] = 2, Pv[2] = uv[0];
    return 0;
}
RtInt32 unitRange(RtSurfaceEvaluator *, double *a, double *b) {
    *a = 0;
    *b = 1;
    return 1;
}

TEST_F(GeneratorTest, GeneratorCurvesAnswerForTheirIsoLine) {
    // Only these four methods are supplied and the rest stay zero. Both m and E are locals that
    // the curves refer to, so they have to outlive the curves destroyed at the end.
    RtSurfaceEvaluatorMethods m{};
    m.point = planePoint;
    m.derivs1 = planeDerivs;
    m.uRange = unitRange;
    m.vRange = unitRange;
    // The flags differ per direction on purpose of the checks below: a curve with u fixed runs
    // along v and must take the closed flag, and one with v fixed runs along u and must take the
    // linear flag.
    RtSurfaceEvaluator E{&m, RI_SURF_V_CLOSED | RI_SURF_U_LINEAR};
    // The last argument picks the parameter held fixed: 1 holds u at 0.25, and 0 holds v at 0.5.
    RtGeneratorCurve *u = RiGeneratorCurveCreate(&E, 0.25, 1);
    RtGeneratorCurve *v = RiGeneratorCurveCreate(&E, 0.5, 0);
    ASSERT_TRUE(u && v);
    auto *cu = reinterpret_cast<RtCurve *>(u);
    auto *cv = reinterpret_cast<RtCurve *>(v);
    EXPECT_STREQ(u->methods->name(cu), "u-generator-curve");
    EXPECT_STREQ(v->methods->name(cv), "v-generator-curve");
    EXPECT_EQ(u->methods->typeId(cu), 0xD0001u);
    EXPECT_EQ(v->methods->typeId(cv), 0xD0002u);
    EXPECT_NE(u->methods->closed(cu), 0);
    EXPECT_EQ(v->methods->closed(cv), 0);
    EXPECT_EQ(v->methods->linear(cv), 2);
    EXPECT_EQ(u->methods->linear(cu), 0);
    EXPECT_EQ(u->methods->surface(cu), &E);
    double uv[2], duv[2];
    // The curve's own parameter becomes the free coordinate, so 0.6 on the curve u = 0.25 maps to
    // (0.25, 0.6). Its derivative in the parameter plane is the unit step (0, 1).
    EXPECT_EQ(u->methods->uvPoint(cu, 0.6, uv), 0u);
    EXPECT_EQ(uv[0], 0.25);
    EXPECT_EQ(uv[1], 0.6);
    EXPECT_EQ(u->methods->uvDeriv(cu, 0.6, uv, duv), 0u);
    EXPECT_EQ(duv[0], 0.0);
    EXPECT_EQ(duv[1], 1.0);
    EXPECT_EQ(v->methods->uvDeriv(cv, 0.3, uv, duv), 0u);
    EXPECT_EQ(uv[0], 0.3);
    EXPECT_EQ(uv[1], 0.5);
    EXPECT_EQ(duv[0], 1.0);
    EXPECT_EQ(duv[1], 0.0);
    double P[3], dP[3];
    ASSERT_EQ(u->methods->pointDeriv(cu, 0.6, P, dP), 0u);
    // At (0.25, 0.6) the point is (0.25, 2 * 0.6, 0.25 * 0.6). The expected values repeat the
    // evaluator's own arithmetic, so exact comparison holds without a tolerance.
    EXPECT_EQ(std::vector<double>(P, P + 3), (std::vector<double>{0.25, 1.2, 0.25 * 0.6}));
    EXPECT_EQ(std::vector<double>(dP, dP + 3), (std::vector<double>{0, 2, 0.25})); // dP/dv
    // At (0.3, 0.5) the derivative along u is (1, 0, v) with v = 0.5, so the result does not
    // depend on the curve parameter 0.3.
    ASSERT_EQ(v->methods->deriv(cv, 0.3, dP), 0u);
    EXPECT_EQ(std::vector<double>(dP, dP + 3), (std::vector<double>{1, 0, 0.5})); // dP/du
    // Both ends start at -1, a value unitRange does not give, so the 1 read back must have come
    // from the call.
    double t0 = -1, t1 = -1;
    EXPECT_NE(u->methods->range(cu, &t0, &t1), 0);
    EXPECT_EQ(t1, 1.0);
    // The period is 0 although this curve reports itself closed, so closedness must not be
    // inferred from the period.
    EXPECT_EQ(u->methods->period(cu), 0.0);
    // The pointer starts as a non-null placeholder and is not dereferenced; the test looks only at
    // the value returned.
    const double *disc = reinterpret_cast<const double *>(1);
    EXPECT_EQ(u->methods->discontinuities(cu, &disc), 0u);
    RtNat32 id = 7;
    double value[3];
    EXPECT_EQ(u->methods->surfaceProperty(cu, 0.5, &id, value), 2u);
    EXPECT_NE(u->methods->arcLength, nullptr);
    EXPECT_EQ(RiGeneratorCurveDestroy(u), 0u);
    EXPECT_EQ(RiGeneratorCurveDestroy(v), 0u);
    EXPECT_EQ(RiGeneratorCurveCreate(nullptr, 0, 1), nullptr);
}

} // namespace

namespace {

// A surface wholly outside the view under a view-dependent flatness loses
// the generators it had and reports outcome 0x2; without view dependence it
// gets them again.
TEST_F(GeneratorTest, SurfaceOutsideTheViewLosesItsGenerators) {
    // The eye at z = 10 looks towards the origin, that is down the z axis. The sphere made below
    // is centred at z = 30 with radius 1, so all of it lies behind the eye.
    RtPoint eye = {0, 0, 10}, centre = {0, 0, 0};
    RtVector up = {0, 1, 0};
    ASSERT_EQ(RiViewSetPinhole(nullptr, eye, centre, up, RI_VIEW_PERSPECTIVE, 40.0), 0u);
    ASSERT_EQ(RiViewSetClipping(nullptr, 0.1, 100), 0u);
    ASSERT_EQ(RiViewSetResolution(nullptr, 64, 64, 1.0), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    // The refinement is made by hand because chordRefinement sets the flatness to 0, while this
    // test needs a flatness of 2 for the view to act on.
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 2.0;
    ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &v), 0u);
    const RtDouble behind[3] = {0, 0, 30};
    RtPrim *outside = RiPrimitiveCreateSphereSurface(behind, 1.0);
    ASSERT_NE(outside, nullptr);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(outside, ref), 0u);
    // View dependence is off at first, so the sphere gets generators in spite of its position.
    // Without them the later check for null would show nothing about their removal.
    ASSERT_EQ(setControl(RI_CONTROL_FACET_VIEW_DEPENDENT, RI_TYPE_BOOLEAN, 0), 0u);
    ASSERT_EQ(RiPrimitiveCreateGenerators(outside, nullptr), 0u);
    EXPECT_NE(generatorsOf(outside), nullptr);
    ASSERT_EQ(setControl(RI_CONTROL_FACET_VIEW_DEPENDENT, RI_TYPE_BOOLEAN, 1), 0u);
    // Bit 0x2 is part of the mask 0xC2, so the outcome for a surface outside the view is among
    // those reported, and the call below answers with a non-zero status.
    ASSERT_EQ(setControl(RI_CONTROL_FACET_REPORT_MASK, RI_TYPE_BITFIELD, 0xC2u), 0u);
    EXPECT_EQ(RiPrimitiveCreateGenerators(outside, nullptr), 0x20000012u);
    EXPECT_EQ(generatorsOf(outside), nullptr);
    RiPrimitiveDestroy(outside);
    RiFacetRefinementDestroy(ref);
}

} // namespace

namespace {

// A unit square patch trimmed by its boundary and a convex polygonal hole
// (clockwise). Every interior iso-line is traced as the parts of it outside
// the hole: one piece when it misses the hole, two when it crosses it,
// including lines through two of the hole's vertices.
TEST_F(GeneratorTest, ClippedIsoLinesAroundAPolygonalHole) {
    const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
    ASSERT_NE(p, nullptr);
    const int sides = 12;
    std::vector<std::array<double, 2>> hole; // clockwise, closed
    for (int k = 0; k <= sides; ++k) {
        // The negative angle walks the circle clockwise in steps of 30 degrees, the opposite sense
        // to the outer ring, as a hole needs.
        const double a = -2 * PI * k / sides;
        // The last entry copies the first vertex instead of computing it from the full angle,
        // where rounding could leave a tiny gap between the loop's ends.
        hole.push_back({k == sides ? hole[0][0] : 0.5 + 0.3 * std::cos(a), k == sides ? hole[0][1] : 0.5 + 0.3 * std::sin(a)});
    }
    const double outer[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    RtFaceLoop *loop = nullptr;
    for (int k = 0; k < 4; ++k) {
        const double uv[4] = {outer[k][0], outer[k][1], outer[k + 1][0], outer[k + 1][1]};
        ASSERT_EQ(RiFaceLoopAddFaceEdge(&loop, RiFaceEdgeCreateLinear(2, nullptr, uv)), 0u);
    }
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
    // Resetting the pointer starts a second loop; the first one has already been handed to the
    // patch.
    loop = nullptr;
    for (int k = 0; k < sides; ++k) {
        const double uv[4] = {hole[k][0], hole[k][1], hole[k + 1][0], hole[k + 1][1]};
        ASSERT_EQ(RiFaceLoopAddFaceEdge(&loop, RiFaceEdgeCreateLinear(2, nullptr, uv)), 0u);
    }
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
    RtFacetRefinement *ref = chordRefinement(0.01);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);
    setLines(p, 9, 9); // lines at k / 8
    ASSERT_EQ(setControl(RI_CONTROL_FACET_CLIP_GENERATORS, RI_TYPE_BOOLEAN, 1), 0u);
    ASSERT_EQ(RiPrimitiveCreateGenerators(p, nullptr), 0u);
    const auto polylines = facetGenReadPolylines(generatorsOf(p));
    for (int dir = 0; dir < 2; ++dir)
        for (int k = 1; k < 8; ++k) {
            const double c = k / 8.0;
            SCOPED_TRACE(testing::Message() << "dir " << dir << " at " << c);
            // Where the line meets the hole's edges (exact, the hole is convex).
            double lo = 2, hi = -1;
            // The range lo to hi collects where the line meets the polygon. If no edge is met, lo
            // stays 2 and hi stays -1, and lo < hi below is false, which selects the case of one
            // whole piece.
            for (int e = 0; e < sides; ++e) {
                const auto &a = hole[e], &b = hole[e + 1];
                // A positive product means both ends of the edge lie strictly on one side of the
                // line. Edges parallel to the line are skipped to avoid dividing by zero; their
                // end points are still seen through the neighbouring edges.
                if ((a[dir] - c) * (b[dir] - c) > 0 || a[dir] == b[dir]) continue;
                const double s = (c - a[dir]) / (b[dir] - a[dir]);
                const double t = a[1 - dir] + s * (b[1 - dir] - a[1 - dir]);
                // A line through a vertex meets two edges there, which does no harm to a minimum
                // and maximum. At c = 0.5 the vertices at 0.2 and 0.8 give that range, so the
                // pieces should be 0 to 0.2 and 0.8 to 1.
                lo = std::min(lo, t), hi = std::max(hi, t);
            }
            std::vector<std::pair<double, double>> pieces;
            for (const Polyline &pl : polylines) {
                bool on = pl.size() > 1;
                for (const Point &x : pl) on = on && std::fabs(x[dir] - c) < 1e-12;
                if (!on) continue;
                double a = 2, b = -1;
                for (const Point &x : pl) a = std::min(a, x[1 - dir]), b = std::max(b, x[1 - dir]);
                pieces.push_back({a, b});
            }
            std::sort(pieces.begin(), pieces.end());
            // The hole reaches from 0.2 to 0.8 both ways, so the lines for k = 2 to 6 cross it and
            // split in two, while those at 0.125 and 0.875 miss it and stay whole.
            if (lo < hi) {
                ASSERT_EQ(pieces.size(), 2u);
                EXPECT_NEAR(pieces[0].first, 0, 1e-12);
                EXPECT_NEAR(pieces[0].second, lo, 1e-12);
                EXPECT_NEAR(pieces[1].first, hi, 1e-12);
                EXPECT_NEAR(pieces[1].second, 1, 1e-12);
            } else {
                ASSERT_EQ(pieces.size(), 1u);
                EXPECT_NEAR(pieces[0].first, 0, 1e-12);
                EXPECT_NEAR(pieces[0].second, 1, 1e-12);
            }
        }
    RiPrimitiveDestroy(p);
    RiFacetRefinementDestroy(ref);
}

} // namespace
