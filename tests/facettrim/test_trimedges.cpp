// The face-edge stage of trimmed surfaces: crossing tests, loop closure,
// shared samples of a partnered edge between two trimmed B-spline patches,
// and the resampling of loops whose sampled edges cross (shapely checks the
// result is simple).
#include "facettrim/faceedge_fixture.h"
#include "rifacet/facetctx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

class TrimEdgesTest : public FaceEdgeStageTest {
protected:
    RtFacetCriteria criteria(RtNat32 flags, double value) {
        RtFacetCriteria K{};
        K.r.flags = flags | RI_FACET_MAX_LEVEL;
        K.r.maxLevel = 12;
        if (flags & RI_FACET_SURF_DEV) K.r.surfDev = value * value;
        if (flags & RI_FACET_UV_FLATNESS) K.r.uvFlatness = value * value;
        return K;
    }

    // Runs the stage over a primitive's face loops.
    RtFacetEdgeStage run(RtPrim *p, const RtFacetCriteria &K) {
        EXPECT_EQ(RiPrimitiveUpdateSurface(p), 0u);
        RtSfFace *f = recordOf(p);
        EXPECT_NE(f, nullptr);
        faces.push_back(f);
        RtFacetEdgeStage st = stageOver(f, &K, &output);
        EXPECT_EQ(RiFacetFaceLoopsSample(&st), 0u);
        built.push_back(st.loops);
        return st;
    }

    // A bicubic B-spline patch over x in [x0, x0 + 1], y in [0, 1] with a
    // bump z = sin(pi x) sin(pi y) / 4 on its control points.
    RtPrim *bumpPatch(double x0) {
        const double knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
        std::vector<double> pts;
        for (int j = 0; j < 4; j++)
            for (int i = 0; i < 4; i++) {
                const double x = x0 + i / 3.0, y = j / 3.0;
                pts.insert(pts.end(), {x, y, 0.3 * std::sin(M_PI * y) * (1 + 0.2 * x)});
            }
        RtPrim *p = RiPrimitiveCreateBSplinePatch(0, 4, 4, knots, 0, 1, 4, 4, knots, 0, 1, pts.data());
        if (p) prims.push_back(p);
        return p;
    }

    // The face edge of a primitive lying on u = side.
    static RtFaceEdge *sideEdge(RtPrim *p, double side) {
        RtSfFace *f = recordOf(p);
        for (RtFaceLoop *l = f ? f->loops : nullptr; l; l = l->next) {
            for (RtFaceEdge *e = l->first; e; e = e->next) {
                double a[2], b[2];
                e->curve->methods->uvPoint(e->curve, e->start, a);
                e->curve->methods->uvPoint(e->curve, RiFaceEdgeFinish(e), b);
                if (a[0] == side && b[0] == side) return e;
                if (e == l->last) break;
            }
        }
        return nullptr;
    }

    RtFacetOutput output{};
};

// A rational quadratic circle: nine (u w, v w, w) control points, counter-
// clockwise, or clockwise when reversed.
std::vector<double> circlePoints(double cu, double cv, double r, bool ccw) {
    const double w = std::sqrt(0.5);
    const double dirs[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    std::vector<double> out;
    for (int k = 0; k < 9; k++) {
        const int i = ccw ? k : 8 - k;
        const double weight = (i % 2) ? w : 1.0;
        out.insert(out.end(), {(cu + r * dirs[i][0]) * weight, (cv + r * dirs[i][1]) * weight, weight});
    }
    return out;
}
const double CIRCLE_KNOTS[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};

std::vector<std::pair<double, double>> ringOf(RtSegmentLoop *l) {
    std::vector<std::pair<double, double>> out;
    for (RtSegment *s : chainOf(l)) out.push_back({s->x, s->y});
    return out;
}

// Asks shapely whether every ring is simple and no two rings meet.
bool shapelySimple(const std::vector<std::vector<std::pair<double, double>>> &rings) {
    char path[] = "/tmp/facettrim_ringsXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    {
        std::ofstream f(path);
        f.precision(17);
        for (auto &r : rings) {
            for (auto &p : r) f << p.first << ' ' << p.second << ' ';
            f << '\n';
        }
    }
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys\nfrom shapely.geometry import LinearRing\n"
        "rings=[LinearRing(list(zip(*[iter(map(float,l.split()))]*2))) for l in open(sys.argv[1]) if l.strip()]\n"
        "ok=all(r.is_simple for r in rings) and not any(a.intersects(b) for i,a in enumerate(rings) for b in rings[i+1:])\n"
        "sys.exit(0 if ok else 3)\" " +
        std::string(path);
    const int rc = std::system(cmd.c_str());
    std::remove(path);
    return rc == 0;
}

TEST_F(TrimEdgesTest, SegmentCrossingTable) {
    struct Case {
        double p0[2], p1[2], q0[2], q1[2];
        RtInt32 cross;
    } cases[] = {
        {{0, 0}, {1, 1}, {0, 1}, {1, 0}, 1},       // an X
        {{0, 0}, {1, 0}, {1, 0}, {1, 1}, 0},       // end to end
        {{0, 0}, {2, 0}, {1, 0}, {1, 1}, 0},       // a T: touching only
        {{0, 0}, {1, 0}, {0, 0}, {2, 0}, 1},       // parallel, same start
        {{0, 0}, {1, 0}, {0.5, 0}, {2, 0}, 0},     // parallel, other start
        {{0, 0}, {1, 0}, {0, 1}, {1, 1}, 0},       // parallel apart
        {{0, 0}, {1, 1}, {2, 0}, {3, -1}, 0},      // apart
        {{0, 0}, {1, 1e-3}, {0.5, -1}, {0.5, 1}, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(RiFacetSegmentsCross(c.p0, c.p1, c.q0, c.q1), c.cross);
}

TEST_F(TrimEdgesTest, LoopClosureCodes) {
    const RtFacetTrimRect d{0, 1, 0, 1};
    const double P0[3] = {0, 0, 0}, P1[3] = {5, 5, 5};
    struct Case {
        double first[2], point[2];
        RtInt32 single;
        RtNat32 code;
        double snapped[2];
    } cases[] = {
        {{0.3, 0.3}, {0.3, 0.3}, 0, RI_TRIM_CLOSURE_CLOSED, {0.3, 0.3}},
        {{0.3, 0.3}, {0.3, 0.3}, 1, RI_TRIM_CLOSURE_POINT, {0.3, 0.3}},
        {{0.0, 0.3}, {1.0, 0.6}, 0, RI_TRIM_CLOSURE_OPEN, {1.0, 0.6}},
        // Within the parameter tolerance of u max: set to it exactly.
        {{0.0, 0.3}, {1.0 - 5e-10, 0.6}, 0, RI_TRIM_CLOSURE_OPEN, {1.0, 0.6}},
        // Neither closed nor on the boundary: no region.
        {{0.3, 0.3}, {0.6, 0.6}, 0, RI_TRIM_CLOSURE_NONE, {0.6, 0.6}},
    };
    for (const Case &c : cases) {
        double uv[2] = {c.point[0], c.point[1]};
        EXPECT_EQ(RiFacetLoopClosure(&d, 1e-9, 1e-10, c.first, P0, c.single, uv, P1), c.code);
        EXPECT_EQ(uv[0], c.snapped[0]);
        EXPECT_EQ(uv[1], c.snapped[1]);
    }
}

// Two trimmed B-spline patches meet along x = 1: the face edges there are
// partners, so the edge is sampled once and both faces put the very same
// points on it.
TEST_F(TrimEdgesTest, PartneredEdgeGivesBothFacesTheSamePoints) {
    RtPrim *a = bumpPatch(0), *b = bumpPatch(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Each trimmed to its whole square, counter-clockwise, and a hole.
    const double ua[10] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    const double hole[10] = {0.4, 0.4, 0.4, 0.6, 0.6, 0.6, 0.6, 0.4, 0.4, 0.4};
    std::vector<double> both(ua, ua + 10);
    both.insert(both.end(), hole, hole + 10);
    const RtNat32 counts[2] = {5, 5};
    ASSERT_EQ(RiPrimitiveLinearTrimming(a, 2, counts, both.data()), 0u);
    ASSERT_EQ(RiPrimitiveLinearTrimming(b, 2, counts, both.data()), 0u);
    // A's right side (1, 0)-(1, 1) and B's left side (0, 1)-(0, 0) lie on one curve.
    RtFaceEdge *ea = sideEdge(a, 1.0), *eb = sideEdge(b, 0.0);
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    ASSERT_EQ(RiFaceEdgeLink(ea, eb, 1), 0u);
    const RtFacetCriteria K = criteria(RI_FACET_SURF_DEV, 1e-4);
    RtFacetEdgeStage sa = run(a, K);
    RtFacetEdgeStage sb = run(b, K);
    ASSERT_NE(sa.loops, nullptr);
    ASSERT_NE(sb.loops, nullptr);
    EXPECT_EQ(sa.loops->flags & RI_TRIM_CLOSURE_CLOSED, RI_TRIM_CLOSURE_CLOSED);
    auto sidePoints = [](RtSegmentLoop *l, double u) {
        std::vector<Vtx *> out;
        for (; l; l = l->next)
            for (RtSegment *s : chainOf(l))
                if (std::fabs(s->x - u) < 1e-12) out.push_back(static_cast<Vtx *>(s->data));
        return out;
    };
    auto pa = sidePoints(sa.loops, 1.0), pb = sidePoints(sb.loops, 0.0);
    ASSERT_GT(pa.size(), 4u) << "the bump must make the edge sampled adaptively";
    ASSERT_EQ(pa.size(), pb.size());
    // Same points, bit for bit, in opposite order along the two loops.
    std::vector<std::array<double, 3>> la, lb;
    for (Vtx *v : pa) la.push_back({v->P[0], v->P[1], v->P[2]});
    for (Vtx *v : pb) lb.push_back({v->P[0], v->P[1], v->P[2]});
    std::sort(la.begin(), la.end());
    std::sort(lb.begin(), lb.end());
    EXPECT_EQ(la, lb);
    // Each face's (u, v) of a shared point lies on its own surface at that point.
    for (auto [prim, pts] : {std::make_pair(a, pa), std::make_pair(b, pb)}) {
        for (Vtx *v : pts) {
            double P[3];
            ASSERT_EQ(RiPrimitiveSurfacePoint(prim, v->uv, P), 0u);
            for (int i = 0; i < 3; i++) EXPECT_NEAR(P[i], v->P[i], 1e-9);
        }
    }
    // The model edge keeps one 3-D chain, the face edges their entries over it.
    ASSERT_NE(ea->link, nullptr);
    ASSERT_NE(ea->link->edge->word, nullptr);
    auto *ua_list = static_cast<RtFacetEdgeUVList *>(ea->word);
    auto *ub_list = static_cast<RtFacetEdgeUVList *>(eb->word);
    ASSERT_NE(ua_list, nullptr);
    ASSERT_NE(ub_list, nullptr);
    for (RtFacetEdgeUV *x = ua_list->first, *y = ub_list->first; x && y; x = x->next, y = y->next) {
        EXPECT_EQ(x->point, y->point);
        if (x == ua_list->last) break;
    }
}

// An outer circle and a small hole just inside it: at the coarse tolerance
// the outer loop's chords cut through the hole; the crossing edges are
// resampled with tighter tolerances until the loops are simple.
TEST_F(TrimEdgesTest, CrossingLoopsAreResampledUntilSimple) {
    const double pts[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    // The last case stops the sampler at level 1 (eight pieces of the outer
    // circle): resampling must go deeper than that.
    for (auto [angle, levels] : {std::pair{0.39, 12}, std::pair{0.2, 12}, std::pair{1.2, 12}, std::pair{1.2, 1}}) {
        RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, pts);
        ASSERT_NE(p, nullptr);
        prims.push_back(p);
        const double hr = 0.03, hd = 0.45 - 0.004 - hr;
        std::vector<double> cp = circlePoints(0.5, 0.5, 0.45, true);
        const double hu = 0.5 + hd * std::cos(angle), hv = 0.5 + hd * std::sin(angle);
        auto h = circlePoints(hu, hv, hr, false);
        cp.insert(cp.end(), h.begin(), h.end());
        std::vector<double> knots(CIRCLE_KNOTS, CIRCLE_KNOTS + 12);
        knots.insert(knots.end(), CIRCLE_KNOTS, CIRCLE_KNOTS + 12);
        const RtNat32 curves[2] = {1, 1}, n[2] = {9, 9}, order[2] = {3, 3};
        const double starts[2] = {0, 0}, finishes[2] = {1, 1};
        ASSERT_EQ(RiPrimitiveBSplineTrimming(p, 1, 2, curves, n, order, knots.data(), starts, finishes, cp.data()),
                  0u);
        RtFacetCriteria K = criteria(RI_FACET_UV_FLATNESS, 0.05);
        K.r.maxLevel = static_cast<RtNat16>(levels);
        if (levels < 12) K.r.flags &= ~RI_FACET_MAX_LEVEL;
        RtFacetEdgeStage st = run(p, K);
        ASSERT_EQ(countLoops(st.loops), 2);
        EXPECT_GE(st.passes, 1) << "angle " << angle;
        EXPECT_LE(st.passes, 5);
        std::vector<std::vector<std::pair<double, double>>> rings;
        for (RtSegmentLoop *l = st.loops; l; l = l->next) {
            EXPECT_EQ(l->flags & RI_TRIM_CLOSURE_CLOSED, RI_TRIM_CLOSURE_CLOSED);
            rings.push_back(ringOf(l));
        }
        EXPECT_TRUE(shapelySimple(rings)) << "angle " << angle;
        // Every boundary point lies on its circle.
        for (RtSegmentLoop *l = st.loops; l; l = l->next)
            for (RtSegment *s : chainOf(l)) {
                const double outer = std::fabs(std::hypot(s->x - 0.5, s->y - 0.5) - 0.45);
                const double inner = std::fabs(std::hypot(s->x - hu, s->y - hv) - hr);
                EXPECT_LT(std::min(outer, inner), 1e-12);
            }
    }
}

// A loop that neither closes nor ends on the domain boundary bounds no
// region: the face is refused with diagnostic 583 instead of being faceted
// as if it were closed.
TEST_F(TrimEdgesTest, UnclosableLoopFailsTheFace) {
    const double pts[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, pts);
    ASSERT_NE(p, nullptr);
    prims.push_back(p);
    // Three sides of a square: the loop stops short of its start.
    const double uv[8] = {0.2, 0.2, 0.8, 0.2, 0.8, 0.8, 0.2, 0.8};
    const RtNat32 counts[1] = {4};
    ASSERT_EQ(RiPrimitiveLinearTrimming(p, 1, counts, uv), 0u);
    ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
    RtSfFace *f = recordOf(p);
    ASSERT_NE(f, nullptr);
    faces.push_back(f);
    const RtFacetCriteria K = criteria(RI_FACET_UV_FLATNESS, 0.01);
    RtFacetEdgeStage st = stageOver(f, &K, &output);
    capturedDiagnostics().clear();
    const RtStatus s = RiFacetFaceLoopsSample(&st);
    built.push_back(st.loops);
    EXPECT_EQ(s & RI_TRIM_ERR_UNCLOSABLE, RI_TRIM_ERR_UNCLOSABLE);
    bool reported = false;
    for (auto &d : capturedDiagnostics()) reported = reported || d.number == 583;
    EXPECT_TRUE(reported);
}

// The same through the faceting context of each patch in turn: the cells'
// trimming loops carry surface vertices, and the second patch's vertices on
// the shared edge have the first's points, while the edge's samples live on
// between the two calls.
TEST_F(TrimEdgesTest, ContextsOfTwoPatchesShareTheEdgeVertices) {
    RtPrim *a = bumpPatch(0), *b = bumpPatch(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const double square[10] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    const RtNat32 counts[1] = {5};
    ASSERT_EQ(RiPrimitiveLinearTrimming(a, 1, counts, square), 0u);
    ASSERT_EQ(RiPrimitiveLinearTrimming(b, 1, counts, square), 0u);
    for (RtPrim *p : {a, b}) ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
    ASSERT_EQ(RiFaceEdgeLink(sideEdge(a, 1.0), sideEdge(b, 0.0), 1), 0u);
    RtFacetRefinement *r = RiFacetRefinementCreate();
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = 1e-4;
    ASSERT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &d), 0u);
    RtFacetCriteria K{};
    ASSERT_EQ(RiFacetRefinementPrepare(r, &K), 0u);
    RiFacetRefinementDestroy(r);
    std::vector<std::array<double, 3>> sides[2];
    int i = 0;
    for (RtPrim *p : {a, b}) {
        RtSfFace *f = recordOf(p);
        ASSERT_NE(f, nullptr);
        faces.push_back(f);
        RtFacetContext ctx{};
        const double rect[4] = {0, 1, 0, 1};
        ASSERT_EQ(RiFacetContextSetUp(&ctx, f, p, nullptr, nullptr, nullptr, &K, rect, 0x1000, 0x3F0000u, 0, nullptr,
                                      nullptr),
                  1);
        EXPECT_EQ(RiFacetCellEdgesTessellate(&ctx), 0u);
        ASSERT_EQ(countLoops(ctx.root.loops), 1);
        EXPECT_EQ(ctx.root.loops->flags, RI_TRIM_CLOSURE_CLOSED);
        const double side = i == 0 ? 1.0 : 0.0;
        for (RtSegment *s : chainOf(ctx.root.loops)) {
            auto *v = static_cast<RtFacetSurfaceVertex *>(s->data);
            ASSERT_NE(v, nullptr);
            EXPECT_TRUE(v->flags & RI_FACET_VERTEX_BOUNDARY);
            EXPECT_EQ(v->u, s->x);
            EXPECT_EQ(v->v, s->y);
            if (s->x == side) sides[i].push_back({v->P[0], v->P[1], v->P[2]});
        }
        // The loops and their vertices go with the call; the edge samples stay.
        RiFacetSegmentLoopListDestroy(&ctx.root.loops, 1, [](void *v) {
            RiFacetSurfaceVertexRelease(static_cast<RtFacetSurfaceVertex *>(v), nullptr, -1);
        });
        RiFacetContextRelease(&ctx);
        if (ctx.output.primitive) RiPrimitiveDestroy(ctx.output.primitive);
        i++;
    }
    ASSERT_GT(sides[0].size(), 4u);
    std::sort(sides[0].begin(), sides[0].end());
    std::sort(sides[1].begin(), sides[1].end());
    EXPECT_EQ(sides[0], sides[1]);
}

// An edge parametrised by arc length maps its normalised parameters to
// equal steps of arc length along the face edge's curve (a quadratic
// B-spline whose own parameter runs unevenly), and back.
TEST_F(TrimEdgesTest, ArcLengthEdgeMapsToEvenArcLength) {
    const double pts[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, pts), *q = RiPrimitiveCreateBiLinearPatch(0, pts);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    prims.push_back(p);
    prims.push_back(q);
    const double cp[8] = {0.1, 0.1, 0.3, 0.8, 0.9, 0.5, 0.8, 0.1};
    const double knots[7] = {0, 0, 0, 0.3, 1, 1, 1};
    const RtNat32 curves[1] = {1}, n[1] = {4}, order[1] = {3};
    const double starts[1] = {0}, finishes[1] = {1};
    for (RtPrim *x : {p, q}) {
        ASSERT_EQ(RiPrimitiveBSplineTrimming(x, 0, 1, curves, n, order, knots, starts, finishes, cp), 0u);
        ASSERT_EQ(RiPrimitiveUpdateSurface(x), 0u);
    }
    RtFaceEdge *e = recordOf(p)->loops->first, *f = recordOf(q)->loops->first;
    ASSERT_EQ(RiFaceEdgeLink(e, f, 0), 0u);
    ASSERT_TRUE(e->link->flags & RI_TRIM_EDGE_WITH_MODEL);
    ASSERT_NE(e->curve->methods->arcLength, nullptr);
    // Arc length along the curve's uv polyline, finely (the patch maps uv
    // onto the plane unchanged).
    auto arc = [&](double t1) {
        double len = 0, prev[2];
        e->curve->methods->uvPoint(e->curve, 0, prev);
        for (int i = 1; i <= 20000; i++) {
            double uv[2];
            e->curve->methods->uvPoint(e->curve, t1 * i / 20000.0, uv);
            len += std::hypot(uv[0] - prev[0], uv[1] - prev[1]);
            prev[0] = uv[0];
            prev[1] = uv[1];
        }
        return len;
    };
    const double total = arc(1.0);
    e->link->flags |= RI_TRIM_EDGE_FIXED | RI_TRIM_EDGE_ARC_LENGTH;
    double farFromLinear = 0;
    for (double x : {0.1, 0.2, 0.35, 0.5, 0.7, 0.9}) {
        const double t = RiFacetEdgeMapParameter(e, 0, x);
        EXPECT_NEAR(arc(t) / total, x, 1e-6) << x;
        EXPECT_NEAR(RiFacetEdgeMapParameter(e, 1, t), x, 1e-9) << x;
        farFromLinear = std::max(farFromLinear, std::fabs(t - x));
    }
    EXPECT_GT(farFromLinear, 1e-2);
    // Without the fixed bit the edge is given a linear parametrisation.
    e->link->flags &= ~(RI_TRIM_EDGE_FIXED | RI_TRIM_EDGE_ARC_LENGTH);
    EXPECT_DOUBLE_EQ(RiFacetEdgeMapParameter(e, 0, 0.35), 0.35);
    EXPECT_TRUE(e->link->flags & RI_TRIM_EDGE_FIXED);
}

// On a Left-Handed surface the loop runs the other way round: the points
// of the same face loop in reverse order.
TEST_F(TrimEdgesTest, LeftHandedLoopIsReversed) {
    const double pts[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, pts);
    ASSERT_NE(p, nullptr);
    prims.push_back(p);
    const double uv[10] = {0.2, 0.2, 0.8, 0.2, 0.8, 0.8, 0.2, 0.8, 0.2, 0.2};
    const RtNat32 counts[1] = {5};
    ASSERT_EQ(RiPrimitiveLinearTrimming(p, 1, counts, uv), 0u);
    const RtFacetCriteria K = criteria(RI_FACET_UV_FLATNESS, 0.5);
    RtFacetEdgeStage st = run(p, K);
    std::vector<std::pair<double, double>> plain = ringOf(st.loops);
    ASSERT_EQ(plain.size(), 4u);
    RiFacetFaceLoopsRelease(recordOf(p)->loops);
    st.leftHanded = 1;
    st.loops = nullptr;
    ASSERT_EQ(RiFacetFaceLoopsSample(&st), 0u);
    built.push_back(st.loops);
    std::vector<std::pair<double, double>> reversed = ringOf(st.loops);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(reversed, plain);
}

// The preparation a trimmed cell's tree starts from: the unit square with a
// circular hole (a rational B-spline circle) gives an outer loop and a hole
// by nesting, the hole's vertices on the circle, and inside tests by parity.
TEST_F(TrimEdgesTest, CellLoopsArePreparedFromTheFaceLoops) {
    const double pts[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, pts);
    ASSERT_NE(p, nullptr);
    prims.push_back(p);
    const double r = 0.25;
    std::vector<double> cp = circlePoints(0.5, 0.5, r, false);
    const double knots[12 + 7] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    const RtNat32 curves[1] = {1}, n[1] = {9}, order[1] = {3};
    const double starts[1] = {0}, finishes[1] = {1};
    ASSERT_EQ(RiPrimitiveBSplineTrimming(p, 1, 1, curves, n, order, knots, starts, finishes, cp.data()), 0u);
    ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
    RtSfFace *f = recordOf(p);
    faces.push_back(f);
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = 1e-3;
    ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &d), 0u);
    RtFacetCriteria K{};
    ASSERT_EQ(RiFacetRefinementPrepare(ref, &K), 0u);
    RiFacetRefinementDestroy(ref);
    RtFacetContext ctx{};
    const double rect[4] = {0, 1, 0, 1};
    ASSERT_EQ(RiFacetContextSetUp(&ctx, f, p, nullptr, nullptr, nullptr, &K, rect, 0x1000, 0x3F0000u, 0, nullptr,
                                  nullptr),
              1);
    RiFacetSurfaceVertexPush(&ctx.root);
    RtNat32 kind = 1;
    RtInt32 outer = -1;
    RtSegmentLoop *loops = nullptr, *boundary = nullptr;
    ASSERT_EQ(RiFacetTrimLoopsPrepare(f->loops, nullptr, rect, 1, 0, &kind, &outer, RiFacetSurfaceVertexSplit, &loops,
                                      &boundary),
              1);
    // Only a hole: the domain rectangle must enclose it.
    EXPECT_EQ(outer, 1);
    EXPECT_NE(kind, 0u);
    ASSERT_EQ(countLoops(loops), 1);
    ASSERT_EQ(countLoops(boundary), 1);
    EXPECT_EQ(loops->flags & RI_TRIM_CODE_MASK, RI_TRIM_CODE_HOLE);
    EXPECT_FALSE(loops->flags & RI_TRIM_LOOP_SHARED) << "the prepared loop owns its segments";
    EXPECT_TRUE(boundary->flags & RI_TRIM_LOOP_SHARED);
    EXPECT_GT(chainOf(loops).size(), 8u);
    for (RtSegment *s : chainOf(loops)) {
        EXPECT_NEAR(std::hypot(s->x - 0.5, s->y - 0.5), r, 1e-12);
        auto *v = static_cast<RtFacetSurfaceVertex *>(s->data);
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(std::hypot(v->P[0] - 0.5, v->P[1] - 0.5), r, 1e-12);
    }
    // With the domain in front, a point in the hole is outside, one beside it inside.
    EXPECT_EQ((1 + RiFacetPointInLoop(0.5, 0.5, boundary)) & 1, 0);
    EXPECT_EQ((1 + RiFacetPointInLoop(0.1, 0.1, boundary)) & 1, 1);
    // As the trimmed tree gives them back.
    RiFacetSegmentLoopListDestroy(&loops, 1, [](void *v) {
        RiFacetSurfaceVertexRelease(static_cast<RtFacetSurfaceVertex *>(v), nullptr, -1);
    });
    RiFacetSegmentLoopListDestroy(&boundary, 1, nullptr);
    RiFacetSurfaceVertexPop();
    RiFacetContextRelease(&ctx);
    if (ctx.output.primitive) RiPrimitiveDestroy(ctx.output.primitive);
}

// A face edge that degenerates to one point, and a loop that repeats a
// point, give the loop no repeated point.
TEST_F(TrimEdgesTest, DegenerateEdgeAddsNoPoint) {
    const double pts[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, pts);
    ASSERT_NE(p, nullptr);
    prims.push_back(p);
    const double uv[12] = {0.2, 0.2, 0.8, 0.2, 0.8, 0.2, 0.8, 0.8, 0.2, 0.8, 0.2, 0.2};
    const RtNat32 counts[1] = {6};
    ASSERT_EQ(RiPrimitiveLinearTrimming(p, 1, counts, uv), 0u);
    RtFacetEdgeStage st = run(p, criteria(RI_FACET_UV_FLATNESS, 0.5));
    ASSERT_EQ(countLoops(st.loops), 1);
    EXPECT_EQ(st.loops->flags, RI_TRIM_CLOSURE_CLOSED);
    const std::vector<std::pair<double, double>> want{{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}};
    const auto got = ringOf(st.loops);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-12);
        EXPECT_NEAR(got[i].second, want[i].second, 1e-12);
    }
}

// Face loops given the wrong way round (the hole counter-clockwise, like the
// outer loop): nesting makes the hole a hole, and its prepared loop is turned
// to run clockwise so that the region lies on its left.
TEST_F(TrimEdgesTest, PreparedLoopsRunAsTheirCodesSay) {
    const double pts[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, pts);
    ASSERT_NE(p, nullptr);
    prims.push_back(p);
    const double square[10] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    const RtNat32 one[1] = {5};
    ASSERT_EQ(RiPrimitiveLinearTrimming(p, 1, one, square), 0u);
    std::vector<double> cp = circlePoints(0.5, 0.5, 0.25, true);
    RtFaceLoop *hole = nullptr;
    ASSERT_EQ(RiFaceLoopAddFaceEdge(&hole, RiFaceEdgeCreateBSpline(1, 9, 3, CIRCLE_KNOTS, 0, 1, cp.data())), 0u);
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, hole), 0u);
    ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
    RtSfFace *f = recordOf(p);
    faces.push_back(f);
    RtFacetCriteria K = criteria(RI_FACET_SURF_DEV, 1e-3);
    RtFacetContext ctx{};
    const double rect[4] = {0, 1, 0, 1};
    ASSERT_EQ(RiFacetContextSetUp(&ctx, f, p, nullptr, nullptr, nullptr, &K, rect, 0x1000, 0x3F0000u, 0, nullptr,
                                  nullptr),
              1);
    RiFacetSurfaceVertexPush(&ctx.root);
    RtNat32 kind = 1;
    RtInt32 outer = -1;
    RtSegmentLoop *loops = nullptr, *boundary = nullptr;
    ASSERT_EQ(RiFacetTrimLoopsPrepare(f->loops, nullptr, rect, 1, 0, &kind, &outer, RiFacetSurfaceVertexSplit, &loops,
                                      &boundary),
              1);
    EXPECT_EQ(outer, 0);
    ASSERT_EQ(countLoops(loops), 2);
    int holes = 0;
    for (RtSegmentLoop *l = loops; l; l = l->next) {
        double area = 0;
        const auto ring = ringOf(l);
        for (size_t i = 0; i < ring.size(); i++) {
            const auto &a = ring[i], &b = ring[(i + 1) % ring.size()];
            area += 0.5 * (a.first * b.second - b.first * a.second);
        }
        const bool isHole = (l->flags & RI_TRIM_CODE_MASK) == RI_TRIM_CODE_HOLE;
        holes += isHole;
        EXPECT_EQ(area < 0, isHole) << "area " << area;
        // Each segment's vertex still sits at its (u, v).
        for (RtSegment *s : chainOf(l)) {
            auto *v = static_cast<RtFacetSurfaceVertex *>(s->data);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->u, s->x);
            EXPECT_EQ(v->v, s->y);
        }
    }
    EXPECT_EQ(holes, 1);
    int inside = 0;
    for (RtSegmentLoop *b = boundary; b; b = b->next) inside += RiFacetPointInLoop(0.5, 0.5, b);
    EXPECT_EQ(inside & 1, 0);
    RiFacetSegmentLoopListDestroy(&loops, 1, [](void *v) {
        RiFacetSurfaceVertexRelease(static_cast<RtFacetSurfaceVertex *>(v), nullptr, -1);
    });
    RiFacetSegmentLoopListDestroy(&boundary, 1, nullptr);
    RiFacetSurfaceVertexPop();
    RiFacetContextRelease(&ctx);
    if (ctx.output.primitive) RiPrimitiveDestroy(ctx.output.primitive);
}

} // namespace
