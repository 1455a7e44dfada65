// The silhouette pass on a trimmed surface: a cylinder about z seen side-on
// along d = (cos phi, sin phi, 0), with a round hole cut from its domain.
// Its silhouette lines lie at angles phi +- 90 degrees; the pass must put
// vertices on them both in the tree and on the hole's loop, and the covering
// must still tile the domain less the hole.
#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "facetref/facetref_fixture.h"
#include "quarn/risurf.h"
#include "rifacet/segments.h"
#include "rifacet/trimcover.h"
#include "rifacet/trimloops.h"

using facettest::Shape;

namespace {

constexpr double TWO_PI = 2 * M_PI, PHI = 0.3;

std::vector<std::vector<RtFacetSurfaceVertex *>> &covered() {
    static std::vector<std::vector<RtFacetSurfaceVertex *>> c;
    return c;
}

RtInt32 collect(RtInt32 n, RtFacetSurfaceVertex **v, RtNat32) {
    covered().emplace_back(v, v + n);
    return 0;
}

void release(void *p) {
    if (p) RiFacetSurfaceVertexRelease(static_cast<RtFacetSurfaceVertex *>(p), nullptr, -1);
}

// Distance in radians from the nearer silhouette line; which one in *line.
double offLine(double u, int *line) {
    const double theta = TWO_PI * u, lines[2] = {PHI + M_PI_2, PHI - M_PI_2};
    double best = 10;
    for (int k = 0; k < 2; ++k) {
        const double d = std::fabs(std::remainder(theta - lines[k], TWO_PI));
        if (d < best) best = d, *line = k;
    }
    return best;
}

// On the polygon (within 1e-9): its points, and the points cuts put on its sides.
bool onPolygon(const std::vector<std::array<double, 2>> &poly, double u, double v) {
    for (size_t i = 0; i < poly.size(); ++i) {
        const auto &a = poly[i], &b = poly[(i + 1) % poly.size()];
        const double dx = b[0] - a[0], dy = b[1] - a[1], len2 = dx * dx + dy * dy;
        const double t = std::clamp(((u - a[0]) * dx + (v - a[1]) * dy) / len2, 0.0, 1.0);
        if (std::hypot(a[0] + t * dx - u, a[1] + t * dy - v) < 1e-9) return true;
    }
    return false;
}

class TrimmedTreeTest : public FacetRefTest {
protected:
    // Gives the root cell a clockwise n-gon hole of the radius round the
    // domain's centre, its points surface vertices as the edge stage makes
    // them; answers the polygon.
    std::vector<std::array<double, 2>> cutHole(int n, double radius) {
        std::vector<std::array<double, 2>> hole;
        EXPECT_EQ(RiFacetSurfaceVertexPush(&ctx.root), 0u);
        RtSegment *first = nullptr, *last = nullptr;
        for (int i = 0; i < n; ++i) {
            const double a = -TWO_PI * i / n, uv[2] = {0.5 + radius * std::cos(a), 0.5 + radius * std::sin(a)};
            hole.push_back({uv[0], uv[1]});
            RtFacetSurfaceVertex *x = RiFacetSurfaceVertexCreateEvaluated(&ctx.root, uv);
            RtSegment *s = x ? RiFacetSegmentCreate(uv, x, nullptr) : nullptr;
            if (!s) {
                ADD_FAILURE() << "no vertex or segment";
                return {};
            }
            (last ? last->next : first) = s;
            last = s;
        }
        last->next = first;
        ctx.root.loops = RiFacetSegmentLoopCreateWithLast(RI_TRIM_LOOP_CLOSED, first, last, nullptr);
        face.loops = &faceLoop;
        return hole;
    }
    // Destroys the trimmed tree and the hole's loop.
    void releaseAll() {
        if (ctx.root.root) RiFacetTrimTreeDestroy(ctx.root.root, release);
        ctx.root.root = nullptr;
        RiFacetSegmentLoopListDestroy(&ctx.root.loops, 1, release);
        face.loops = nullptr;
        RiFacetSurfaceVertexPop();
    }
    RtFaceLoop faceLoop{};
};

} // namespace

TEST_F(TrimmedTreeTest, VerticesFollowTheSilhouetteInTheTreeAndOnTheLoops) {
    facettest::TestSurface cyl = facettest::makeSurface(Shape::Cylinder, 1.0, 2.0);
    cyl.e.flags |= RI_SURF_U_CLOSED | RI_SURF_V_LINEAR;
    RtFacetViewContext v{};
    v.perspective = 0;
    v.direction[0] = std::cos(PHI);
    v.direction[1] = std::sin(PHI);
    v.nearLimit = -1e20;
    v.xRes = v.yRes = 200;
    v.depthScale = 200;
    const double across[3] = {-std::sin(PHI), std::cos(PHI), 0};
    for (int i = 0; i < 3; ++i) {
        v.screen[i][0] = 0.4 * across[i];
        v.screen[i][2] = 0.1 * v.direction[i];
    }
    v.screen[2][1] = 0.4;
    v.screen[3][0] = 0.5;
    v.screen[3][1] = 0.1;
    v.screen[3][2] = 0.5;
    v.screen[3][3] = 1.0;
    ASSERT_TRUE(setUpCall(cyl, criteria({{RI_FACET_CRIT_FLATNESS, 2.0}, {RI_FACET_CRIT_SIL_TOL, 0.5}}, 1), &v));
    // The hole crosses both silhouette lines (u = 0.298 and 0.798) twice.
    const int N = 24;
    const std::vector<std::array<double, 2>> hole = cutHole(N, 0.35);
    ASSERT_EQ(hole.size(), size_t(N));
    ASSERT_EQ(RiFacetCellFacet(&ctx.root), 0u);
    RtFacetQuad *root = ctx.root.root;
    ASSERT_NE(root, nullptr);
    ASSERT_NE(RiFacetQuadTreeGetCover(root), nullptr);

    // Silhouette points joined the hole's loop: on the polygon's chords, at
    // the lines' angles, two per line.
    int onLoop[2] = {0, 0};
    int count = 0;
    for (RtSegment *s = ctx.root.loops->first; s && count < 1000; s = s->next, ++count) {
        RtFacetSurfaceVertex *x = sv(s->data);
        if ((x->flags & 3u) == 3u) {
            int line = 0;
            EXPECT_LT(offLine(x->u, &line), 1e-6) << x->u << ", " << x->v;
            ++onLoop[line];
            EXPECT_NEAR(std::hypot(x->u - 0.5, x->v - 0.5), 0.35, 0.35 * (1 - std::cos(M_PI / N)) + 1e-12);
        }
        if (s == ctx.root.loops->last) break;
    }
    EXPECT_EQ(onLoop[0], 2);
    EXPECT_EQ(onLoop[1], 2);

    // The covering: every silhouette vertex of a facet is on a line, both
    // lines are followed away from the hole, and the facets tile the domain
    // less the hole polygon (its silhouette points lie on its chords).
    covered().clear();
    ASSERT_EQ(RiFacetTrimCoverAll(root, 0, RiFacetSurfaceVertexSplit, nullptr, collect, nullptr), 0u);
    ASSERT_FALSE(covered().empty());
    std::set<RtFacetSurfaceVertex *> onSil;
    double area = 0;
    for (auto &p : covered()) {
        // (u, v) area with u unwrapped: facets at the welded seam mix u = 0
        // and u = 1.
        auto U = [&](const RtFacetSurfaceVertex *x) { return x->u + std::round(p[0]->u - x->u); };
        double a = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            const RtFacetSurfaceVertex *x = p[i], *y = p[(i + 1) % p.size()];
            a += U(x) * y->v - U(y) * x->v;
            if ((p[i]->flags & 3u) == 3u) onSil.insert(p[i]);
        }
        EXPECT_GT(a, -1e-15);
        area += 0.5 * a;
    }
    double holeArea = 0;
    for (int i = 0; i < N; ++i) {
        const auto &p = hole[i], &q = hole[(i + 1) % N];
        holeArea -= 0.5 * (p[0] * q[1] - q[0] * p[1]);
    }
    EXPECT_NEAR(area, 1.0 - holeArea, 1e-9);
    int inTree[2] = {0, 0};
    for (RtFacetSurfaceVertex *x : onSil) {
        int line = 0;
        EXPECT_LT(offLine(x->u, &line), 1e-6) << x->u << ", " << x->v;
        EXPECT_GE(std::hypot(x->u - 0.5, x->v - 0.5), 0.35 * std::cos(M_PI / N) - 1e-12) << "inside the hole";
        ++inTree[line];
    }
    EXPECT_GE(inTree[0], 4) << "the line above and below the hole";
    EXPECT_GE(inTree[1], 4);

    releaseAll();
}

// A trimmed cylinder closed in u with its seam asked for: the vertices of
// sides 1 and 3 are welded, so every edge of the covering is used by two
// facets except those on the hole and on the ends v = 0 and v = 1.
TEST_F(TrimmedTreeTest, TrimmedCylinderHasItsSeamWelded) {
    facettest::TestSurface cyl = facettest::makeSurface(Shape::Cylinder, 1.0, 1.0);
    cyl.e.flags |= RI_SURF_U_CLOSED | RI_SURF_V_LINEAR;
    ASSERT_TRUE(setUpCall(cyl, criteria({{RI_FACET_CRIT_NORM_DEV, 20}})));
    const int N = 16;
    const double R = 0.2;
    const std::vector<std::array<double, 2>> hole = cutHole(N, R);
    ASSERT_EQ(hole.size(), size_t(N));
    ASSERT_EQ(RiFacetCellFacet(&ctx.root), 0u);
    ASSERT_NE(ctx.root.root, nullptr);
    covered().clear();
    ASSERT_EQ(RiFacetTrimCoverAll(ctx.root.root, 0, RiFacetSurfaceVertexSplit, nullptr, collect, nullptr), 0u);
    ASSERT_GT(covered().size(), 8u);
    std::map<std::pair<RtFacetSurfaceVertex *, RtFacetSurfaceVertex *>, int> uses;
    for (auto &p : covered())
        for (size_t i = 0; i < p.size(); ++i) {
            RtFacetSurfaceVertex *a = p[i], *b = p[(i + 1) % p.size()];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    int seam = 0, border = 0;
    for (auto &[e, n] : uses) {
        EXPECT_LE(n, 2);
        if (n != 1) continue;
        const RtFacetSurfaceVertex *a = e.first, *b = e.second;
        const bool end = (a->v == 0 && b->v == 0) || (a->v == 1 && b->v == 1);
        const bool onHole = onPolygon(hole, a->u, a->v) && onPolygon(hole, b->u, b->v);
        if (!end && !onHole) {
            ++seam;
            ADD_FAILURE() << "open edge (" << a->u << ", " << a->v << ") - (" << b->u << ", " << b->v << ")";
        } else {
            ++border;
        }
    }
    EXPECT_EQ(seam, 0);
    EXPECT_GE(border, N);
    releaseAll();
}

// A trimmed sphere: its pole sides collapse into one vertex each, as on a
// plain tree, and the covering uses that vertex for every facet at a pole.
TEST_F(TrimmedTreeTest, TrimmedSpherePolesCollapse) {
    facettest::TestSurface s = facettest::makeSurface(Shape::Sphere, 1.0);
    s.e.flags |= RI_SURF_U_CLOSED | RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE;
    ASSERT_TRUE(setUpCall(s, criteria({{RI_FACET_CRIT_SURF_DEV, 0.02}})));
    ASSERT_EQ(cutHole(16, 0.2).size(), 16u);
    ASSERT_EQ(RiFacetCellFacet(&ctx.root), 0u);
    ASSERT_NE(ctx.root.root, nullptr);
    RtFacetSurfaceVertex *pole[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
        std::vector<RtFacetQuadEdge *> segs;
        leafSegments(RiFacetQuadFindSide(ctx.root.root, 2 * k), segs);
        ASSERT_GT(segs.size(), 2u);
        pole[k] = sv(segs[0]->start->point);
        for (RtFacetQuadEdge *e : segs) {
            EXPECT_EQ(e->start->point, pole[k]);
            EXPECT_EQ(e->end->point, pole[k]);
        }
    }
    covered().clear();
    ASSERT_EQ(RiFacetTrimCoverAll(ctx.root.root, 0, RiFacetSurfaceVertexSplit, nullptr, collect, nullptr), 0u);
    ASSERT_FALSE(covered().empty());
    int atPole = 0;
    for (auto &p : covered())
        for (RtFacetSurfaceVertex *x : p)
            if (x->v == 0 || x->v == 1) {
                EXPECT_TRUE(x == pole[0] || x == pole[1]) << x->u << ", " << x->v;
                ++atPole;
            }
    EXPECT_GT(atPole, 0);
    releaseAll();
}
