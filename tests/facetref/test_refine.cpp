// Refinement of one surface call: cells round a cylinder under norm_dev,
// balance between neighbouring leaves and across the seam, screen flatness
// in a perspective view checked with GLU's projection, silhouette vertices
// on the closed-form silhouette lines, seam welding and bounded normal search.
#include <GL/glu.h>

#include <map>
#include <set>

#include "facetref_fixture.h"

namespace {

using facettest::Shape;

constexpr double TWO_PI = 2 * M_PI;

// Parameter area of a facet on a surface closed in u whose seam is welded: vertices of the
// u = 1 side carry u = 0 after the weld, so u is unwrapped against the facet's largest u.
double unwrappedArea(const std::vector<RtFacetSurfaceVertex *> &p) {
    double top = 0;
    for (auto *v : p) top = std::max(top, v->u);
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const RtFacetSurfaceVertex *x = p[i], *y = p[(i + 1) % p.size()];
        const double ux = top - x->u > 0.5 ? x->u + 1 : x->u, uy = top - y->u > 0.5 ? y->u + 1 : y->u;
        a += ux * y->v - uy * x->v;
    }
    return 0.5 * a;
}

// Every leaf side is halved at most once: neighbouring leaves differ by at most one halving.
void expectBalanced(RtFacetQuad *root) {
    for (RtFacetQuad *q : leavesOf(root))
        for (int s = 0; s < 4; ++s) EXPECT_LE(edgeDepth(RiFacetQuadFindSide(q, s)), 1) << "side " << s;
}

// The seam sides carry the same vertices in the same order.
void expectSeamWelded(RtFacetQuad *root, int a, int b) {
    std::vector<RtFacetQuadEdge *> sa, sb;
    leafSegments(RiFacetQuadFindSide(root, a), sa);
    leafSegments(RiFacetQuadFindSide(root, b), sb);
    ASSERT_EQ(sa.size(), sb.size());
    for (size_t i = 0; i < sa.size(); ++i) {
        EXPECT_EQ(sa[i]->start->point, sb[i]->start->point) << i;
        EXPECT_EQ(sa[i]->end->point, sb[i]->end->point) << i;
    }
}

struct NormCase {
    double alpha;
};

class NormDevTest : public FacetRefTest, public ::testing::WithParamInterface<NormCase> {};

TEST_P(NormDevTest, CylinderCellsRoundItFollowTheAngle) {
    const double alpha = GetParam().alpha;
    facettest::TestSurface cyl = facettest::makeSurface(Shape::Cylinder, 1.0, 3.0);
    cyl.e.flags |= RI_SURF_U_CLOSED | RI_SURF_V_LINEAR;
    ASSERT_TRUE(setUpCall(cyl, criteria({{RI_FACET_CRIT_NORM_DEV, alpha}})));
    ASSERT_EQ(RiFacetCellFacet(&ctx.root), 0u);
    RtFacetQuad *root = ctx.root.root;
    ASSERT_NE(root, nullptr);
    // Cells round the cylinder: the leaves along the bottom.
    int round = 0;
    for (RtFacetQuad *q : leavesOf(root)) {
        void *k[4];
        RiFacetQuadCorners(q, k);
        if (sv(k[0])->v == 0.0) ++round;
    }
    EXPECT_GT(round, 360.0 / alpha);
    EXPECT_LE(round, 720.0 / alpha);
    expectBalanced(root);
    expectSeamWelded(root, 3, 1);
    // The facets of the whole tree tile the parameter square.
    RiFacetQuadTreeEmit(root, 3, sinkPolygon);
    double area = 0;
    for (auto &p : sunk()) {
        EXPECT_GT(unwrappedArea(p), 0);
        area += unwrappedArea(p);
    }
    EXPECT_NEAR(area, 1.0, 1e-9);
}

std::vector<NormCase> angles() { return {{10}, {25}, {40}, {7}}; }

INSTANTIATE_TEST_SUITE_P(Angles, NormDevTest, ::testing::ValuesIn(angles()),
                         [](const ::testing::TestParamInfo<NormCase> &i) {
                             return "alpha" + std::to_string((int)i.param.alpha);
                         });

// A perspective view in GL's conventions, handed to the faceter in its row-vector form.
struct GluView {
    double model[16], proj[16];
    int viewport[4] = {0, 0, 640, 480};
    RtFacetViewContext view{};

    GluView(const double eye[3], const double at[3], double fovy) {
        // Model-view: gluLookAt's matrix, built by hand with z up.
        double f[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
        normalise(f);
        const double up[3] = {0, 0, 1};
        double s[3], u[3];
        facettest::cross3(f, up, s);
        normalise(s);
        facettest::cross3(s, f, u);
        const double M[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0,
                              -facettest::dot3(s, eye), -facettest::dot3(u, eye), facettest::dot3(f, eye), 1};
        std::memcpy(model, M, sizeof M);
        const double aspect = 640.0 / 480.0, n = 0.5, fa = 100.0, t = 1.0 / std::tan(fovy * M_PI / 360.0);
        const double P[16] = {t / aspect, 0, 0, 0, 0, t, 0, 0, 0, 0, (fa + n) / (n - fa), -1, 0, 0, 2 * fa * n / (n - fa), 0};
        std::memcpy(proj, P, sizeof P);
        // Combined matrix PM (column-major) = P * M.
        double pm[16];
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                double x = 0;
                for (int k = 0; k < 4; ++k) x += P[k * 4 + r] * M[c * 4 + k];
                pm[c * 4 + r] = x;
            }
        // The faceter's clip space runs over [0, w] on every axis: x' = (x + w) / 2 and so on.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) view.screen[i][j] = j < 3 ? 0.5 * (pm[i * 4 + j] + pm[i * 4 + 3]) : pm[i * 4 + 3];
        view.perspective = 1;
        view.nearDist = n;
        view.farDist = fa;
        view.nearLimit = std::min(0.1 * n, 0.001);
        view.xRes = 640;
        view.yRes = 480;
        view.depthScale = 560;
        std::memcpy(view.eye, eye, sizeof view.eye);
        std::memcpy(view.direction, f, sizeof view.direction);
        view.angle = fovy * M_PI / 180;
    }
    static void normalise(double v[3]) {
        const double l = std::sqrt(facettest::dot3(v, v));
        for (int i = 0; i < 3; ++i) v[i] /= l;
    }
    void window(const double P[3], double w[2]) const {
        double z;
        ASSERT_EQ(gluProject(P[0], P[1], P[2], model, proj, viewport, &w[0], &w[1], &z), GL_TRUE);
    }
};

struct FlatCase {
    Shape shape;
    double a, b;
    double flatness;
};

class FlatnessTest : public FacetRefTest, public ::testing::WithParamInterface<FlatCase> {};

TEST_P(FlatnessTest, LeafSidesDeviateAtMostFlatnessOnScreen) {
    const FlatCase c = GetParam();
    facettest::TestSurface s = facettest::makeSurface(c.shape, c.a, c.b);
    s.e.flags |= RI_SURF_U_CLOSED;
    if (c.shape == Shape::Torus) s.e.flags |= RI_SURF_V_CLOSED;
    if (c.shape == Shape::Sphere) s.e.flags |= RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE;
    const double eye[3] = {4.0, -5.0, 3.0}, at[3] = {0, 0, 0};
    GluView g(eye, at, 40.0);
    ASSERT_TRUE(setUpCall(s, criteria({{RI_FACET_CRIT_FLATNESS, c.flatness}, {RI_FACET_CRIT_MAX_LEVEL, 14}}), &g.view,
                          0x1000, 0));
    ASSERT_EQ(RiFacetCellFacet(&ctx.root), 0u);
    int sides = 0;
    double worst = 0;
    for (RtFacetQuad *q : leavesOf(ctx.root.root)) {
        ASSERT_LT(std::max(q->u_level, q->v_level), 14) << "a leaf reached max_level";
        for (int side = 0; side < 4; ++side) {
            std::vector<RtFacetQuadEdge *> segs;
            leafSegments(RiFacetQuadFindSide(q, side), segs);
            for (RtFacetQuadEdge *e : segs) {
                RtFacetSurfaceVertex *a = sv(e->start->point), *b = sv(e->end->point);
                // Welded seam vertices carry the first side's parameters: unwrap by one period.
                double ua = a->u, ub = b->u, va = a->v, vb = b->v;
                if (std::fabs(ua - ub) > 0.5) (ua < ub ? ua : ub) += 1.0;
                if (std::fabs(va - vb) > 0.5) (va < vb ? va : vb) += 1.0;
                const double uv[2] = {0.5 * (ua + ub), 0.5 * (va + vb)};
                double M[3], Pu[3], Pv[3], chord[3];
                facettest::surfPoint(&s.e, uv, M);
                (void)Pu, (void)Pv;
                for (int i = 0; i < 3; ++i) chord[i] = 0.5 * (a->P[i] + b->P[i]);
                double wm[2], wc[2];
                g.window(M, wm);
                g.window(chord, wc);
                const double d = std::hypot(wm[0] - wc[0], wm[1] - wc[1]);
                worst = std::max(worst, d);
                EXPECT_LE(d, c.flatness * (1 + 1e-9)) << "leaf side at (" << a->u << ", " << a->v << ")";
                ++sides;
            }
        }
    }
    EXPECT_GT(sides, 100);
    EXPECT_GT(worst, 0.1 * c.flatness) << "refined far below the tolerance";
    expectBalanced(ctx.root.root);
}

std::vector<FlatCase> flatCases() {
    return {{Shape::Torus, 1.0, 0.35, 0.5}, {Shape::Sphere, 1.2, 0, 1.0}, {Shape::Cylinder, 1.0, 2.0, 0.25}};
}

INSTANTIATE_TEST_SUITE_P(Surfaces, FlatnessTest, ::testing::ValuesIn(flatCases()),
                         [](const ::testing::TestParamInfo<FlatCase> &i) {
                             return std::string(i.param.shape == Shape::Sphere ? "sphere"
                                                : i.param.shape == Shape::Torus ? "torus"
                                                                                 : "cylinder");
                         });

// A cylinder about z seen side-on along d = (cos phi, sin phi, 0): its silhouette lines lie at
// angles phi +- 90 degrees.
class SilhouetteTest : public FacetRefTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SilhouetteTest, SilhouetteVerticesLieOnTheClosedFormLines) {
    const bool perspective = GetParam();
    facettest::TestSurface cyl = facettest::makeSurface(Shape::Cylinder, 1.0, 2.0);
    cyl.e.flags |= RI_SURF_U_CLOSED | RI_SURF_V_LINEAR;
    const double phi = 0.3;
    RtFacetViewContext v{};
    // Silhouette lines at phi +- 90 degrees seen along (cos phi, sin phi, 0); from an eye at distance
    // d from the axis, at phi + pi +- acos(r / d).
    double lineAngle[2] = {phi + M_PI_2, phi - M_PI_2};
    if (perspective) {
        const double d = 6.0, eye[3] = {-d * std::cos(phi), -d * std::sin(phi), 1.0}, at[3] = {0, 0, 1};
        GluView g(eye, at, 40.0);
        v = g.view;
        lineAngle[0] = phi + M_PI + std::acos(1.0 / d);
        lineAngle[1] = phi + M_PI - std::acos(1.0 / d);
    } else {
        v.perspective = 0;
        v.direction[0] = std::cos(phi);
        v.direction[1] = std::sin(phi);
        v.nearLimit = -1e20;
        v.xRes = v.yRes = 200;
        v.depthScale = 200;
        // Orthographic screen: x across, y along the axis, z along the view.
        const double across[3] = {-std::sin(phi), std::cos(phi), 0};
        for (int i = 0; i < 3; ++i) {
            v.screen[i][0] = 0.4 * across[i];
            v.screen[i][2] = 0.1 * v.direction[i];
        }
        v.screen[2][1] = 0.4;
        v.screen[3][0] = 0.5; // inside the [0, w] clip range
        v.screen[3][1] = 0.1;
        v.screen[3][2] = 0.5;
        v.screen[3][3] = 1.0;
    }
    ASSERT_TRUE(setUpCall(cyl, criteria({{RI_FACET_CRIT_FLATNESS, 2.0}, {RI_FACET_CRIT_SIL_TOL, 0.5}}, 1), &v));
    ASSERT_EQ(RiFacetCellFacet(&ctx.root), 0u);
    std::set<RtFacetSurfaceVertex *> onSil;
    for (RtFacetQuad *q : leavesOf(ctx.root.root))
        for (int side = 0; side < 4; ++side) {
            std::vector<RtFacetQuadEdge *> segs;
            leafSegments(RiFacetQuadFindSide(q, side), segs);
            for (RtFacetQuadEdge *e : segs)
                for (void *p : {e->start->point, e->end->point})
                    if ((sv(p)->flags & 3u) == 3u) onSil.insert(sv(p));
        }
    ASSERT_GE(onSil.size(), 4u) << "both silhouette lines, at the bottom and top at least";
    int lines[2] = {0, 0};
    for (RtFacetSurfaceVertex *p : onSil) {
        const double theta = TWO_PI * p->u;
        double best = 10;
        int which = 0;
        for (int k = 0; k < 2; ++k) {
            double d = std::remainder(theta - lineAngle[k], TWO_PI);
            if (std::fabs(d) < best) best = std::fabs(d), which = k;
        }
        EXPECT_LT(best, 1e-6) << "u " << p->u << " v " << p->v;
        ++lines[which];
    }
    EXPECT_GT(lines[0], 0);
    EXPECT_GT(lines[1], 0);
    // The silhouette-aware triangulated output still tiles the parameter square.
    ASSERT_EQ(RiFacetQuadTreeEmitCulled(ctx.root.root, 3, sinkPolygon), 0u);
    double area = 0;
    for (auto &p : sunk()) {
        EXPECT_EQ(p.size(), 3u);
        EXPECT_GT(unwrappedArea(p), 0);
        area += unwrappedArea(p);
    }
    EXPECT_NEAR(area, 1.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Views, SilhouetteTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &i) {
    return std::string(i.param ? "perspective" : "orthographic");
});

// A seam whose sides are halved to different depths still pairs every vertex: the coarser side is
// halved to match rather than the weld stopping and leaving a crack.
TEST_F(FacetRefTest, SeamWithMismatchedSidesIsWeldedCompletely) {
    facettest::TestSurface cyl = facettest::makeSurface(Shape::Cylinder, 1.0, 1.0);
    cyl.e.flags |= RI_SURF_U_CLOSED | RI_SURF_V_LINEAR;
    ASSERT_TRUE(setUpCall(cyl, criteria({{RI_FACET_CRIT_NORM_DEV, 30}}), nullptr, 0x4000));
    ASSERT_EQ(RiFacetSurfaceVertexPush(&ctx.root), 0u);
    ASSERT_EQ(RiFacetCellFacet(&ctx.root), 0u); // the root alone: no refine flag
    RtFacetQuad *root = ctx.root.root;
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->children[0], nullptr);
    auto halve = [&](RtFacetQuadEdge *e) {
        RtFacetSurfaceVertex *a = sv(e->start->point), *b = sv(e->end->point);
        const double m[2] = {0.5 * (a->u + b->u), 0.5 * (a->v + b->v)};
        ASSERT_EQ(RiFacetEdgeHalve(e, RiFacetSurfaceVertexCreateEvaluated(&ctx.root, m)), 1);
    };
    RtFacetQuadEdge *left = RiFacetQuadFindSide(root, 3), *right = RiFacetQuadFindSide(root, 1);
    halve(left);
    halve(left->first_half);
    halve(right);
    ASSERT_EQ(RiFacetTreeWeldSeams(root, RiFacetMergeCoincident), 1);
    expectSeamWelded(root, 3, 1);
    EXPECT_EQ(edgeDepth(right), 2);
    RiFacetSurfaceVertexPop();
}

// On a surface closed both ways all four corners end as one vertex.
TEST_F(FacetRefTest, TorusSeamsWeldAllCornersIntoOne) {
    facettest::TestSurface t = facettest::makeSurface(Shape::Torus, 1.0, 0.3);
    t.e.flags |= RI_SURF_U_CLOSED | RI_SURF_V_CLOSED;
    ASSERT_TRUE(setUpCall(t, criteria({{RI_FACET_CRIT_SURF_DEV, 0.05}})));
    ASSERT_EQ(RiFacetCellFacet(&ctx.root), 0u);
    void *k[4];
    RiFacetQuadCorners(ctx.root.root, k);
    EXPECT_EQ(k[0], k[1]);
    EXPECT_EQ(k[0], k[2]);
    EXPECT_EQ(k[0], k[3]);
    expectSeamWelded(ctx.root.root, 3, 1);
    expectSeamWelded(ctx.root.root, 0, 2);
    expectBalanced(ctx.root.root);
}

// A sphere's pole sides collapse into single vertices.
TEST_F(FacetRefTest, SpherePolesCollapse) {
    facettest::TestSurface s = facettest::makeSurface(Shape::Sphere, 1.0);
    s.e.flags |= RI_SURF_U_CLOSED | RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE;
    ASSERT_TRUE(setUpCall(s, criteria({{RI_FACET_CRIT_SURF_DEV, 0.02}})));
    ASSERT_EQ(RiFacetCellFacet(&ctx.root), 0u);
    for (int side : {0, 2}) {
        std::vector<RtFacetQuadEdge *> segs;
        leafSegments(RiFacetQuadFindSide(ctx.root.root, side), segs);
        ASSERT_GT(segs.size(), 2u);
        for (RtFacetQuadEdge *e : segs) {
            EXPECT_EQ(e->start->point, segs[0]->start->point);
            EXPECT_EQ(e->end->point, segs[0]->start->point);
        }
    }
}

// Class normals that vanish everywhere: the search around the vertex ends with (0, 0, 1).
RtStatus zeroNormal(RtSurfaceEvaluator *, const double *, double N[3]) {
    N[0] = N[1] = N[2] = 0;
    return 0;
}

TEST_F(FacetRefTest, NormalSearchEndsWhereNormalsCancel) {
    facettest::TestSurface s = facettest::makeSurface(Shape::Plane, 1.0, 1.0);
    RtSurfaceEvaluatorMethods m = facettest::surfaceMethods();
    m.normal = zeroNormal;
    s.e.methods = &m;
    s.e.flags |= RI_EVAL_HAS_NORMAL;
    RtFacetCell cell{};
    cell.surface = &s.e;
    cell.u1 = cell.v1 = 1.0;
    RtFacetSurfaceVertex v{};
    v.u = 0.25;
    v.v = 0.5;
    double N[3] = {7, 7, 7};
    RiFacetNormalAround(&cell, &v, N);
    EXPECT_EQ(N[0], 0.0);
    EXPECT_EQ(N[1], 0.0);
    EXPECT_EQ(N[2], 1.0);
}

// An interrupt answered by the poll stops refinement: the context is marked interrupted and the
// remaining cells are final leaves.
int g_polls = 0;
RtInt32 interruptAtOnce() { return ++g_polls > 0; }

TEST_F(FacetRefTest, InterruptStopsRefinement) {
    facettest::TestSurface s = facettest::makeSurface(Shape::Torus, 1.0, 0.3);
    s.e.flags |= RI_SURF_U_CLOSED | RI_SURF_V_CLOSED;
    g_polls = 0;
    ASSERT_TRUE(setUpCall(s, criteria({{RI_FACET_CRIT_SURF_DEV, 0.001}}), nullptr, 0x1000, 0x3F0000u, interruptAtOnce));
    EXPECT_EQ(RiFacetCellFacet(&ctx.root) & 0x80000040u, 0x80000040u);
    EXPECT_EQ(ctx.status & 0x80000040u, 0x80000040u);
    EXPECT_EQ(g_polls, 1);
    EXPECT_LT(leavesOf(ctx.root.root).size(), 8u);
}

// What the set-up asks of every vertex and keeps for the call: a planar class never asks for
// normals and drops the silhouette pass; a periodic class reports its u and v periods.
double period3(RtSurfaceEvaluator *) { return 3.0; }
double period5(RtSurfaceEvaluator *) { return 5.0; }

TEST_F(FacetRefTest, SetUpKeepsWhatTheCriteriaNeed) {
    facettest::TestSurface plane = facettest::makeSurface(Shape::Plane, 1.0, 1.0);
    RtFacetViewContext v{};
    v.xRes = v.yRes = 100;
    v.screen[0][0] = v.screen[1][1] = v.screen[2][2] = v.screen[3][3] = 1;
    ASSERT_TRUE(setUpCall(plane, criteria({{RI_FACET_CRIT_NORM_DEV, 10}, {RI_FACET_CRIT_FLATNESS, 1}}, 1), &v));
    EXPECT_EQ(ctx.evalOptions, RI_FACET_EVAL_DERIVS | RI_FACET_EVAL_SCREEN);
    EXPECT_EQ(RiFacetRefineContextGet()->criteriaFlags & RI_FACET_USER_ALT_COVER, 0u);
    EXPECT_EQ(RiFacetRefineContextGet()->defaultSplit, 0x10);
    RiFacetContextRelease(&ctx);
    RiPrimitiveDestroy(ctx.output.primitive);

    facettest::TestSurface cyl = facettest::makeSurface(Shape::Cylinder, 1.0, 1.0);
    RtSurfaceEvaluatorMethods m = facettest::surfaceMethods();
    m.uPeriod = period3;
    m.vPeriod = period5;
    cyl.e.methods = &m;
    cyl.e.flags |= RI_SURF_U_CLOSED | RI_SURF_V_LINEAR | RI_EVAL_U_PERIODIC;
    ASSERT_TRUE(setUpCall(cyl, criteria({{RI_FACET_CRIT_NORM_DEV, 10}})));
    EXPECT_EQ(ctx.evalOptions, RI_FACET_EVAL_NORMALS | RI_FACET_EVAL_DERIVS);
    EXPECT_EQ(RiFacetRefineContextGet()->extra[0], 3.0);
    EXPECT_EQ(RiFacetRefineContextGet()->extra[1], 0.0) << "not periodic in v";
    EXPECT_EQ(RiFacetRefineContextGet()->defaultSplit, 0x15);
    EXPECT_EQ(ctx.root.flags & RI_FACET_CELL_SHARE_MASK, RI_FACET_CELL_SEAM_U);
}

// The sample grid takes every one of its n x n points.
TEST_F(FacetRefTest, SampleGridGivesAllPoints) {
    facettest::TestSurface s = facettest::makeSurface(Shape::Sphere, 2.0);
    state->controls.surfaceSamples = 3;
    ASSERT_TRUE(setUpCall(s, criteria({{RI_FACET_CRIT_SURF_DEV, 0.1}}), nullptr, 0x4000));
    state->controls.surfaceSamples = 2;
    RiFacetCellReset(&ctx.root);
    double pts[64][3];
    ASSERT_EQ(RiFacetCellSampleGrid(ctx.root.corners, pts), 9);
    std::set<std::pair<double, double>> distinct;
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(std::sqrt(facettest::dot3(pts[i], pts[i])), 2.0, 1e-12);
        distinct.insert({pts[i][0], pts[i][2]});
    }
    EXPECT_EQ(distinct.size(), 9u);
}

} // namespace
