// The refinement stages through the surface faceting driver: closed
// analytic surfaces come out as closed meshes (every edge in exactly two
// facets, Euler characteristic of the shape) with their vertices on the
// surface.
#include <functional>
#include <map>

#include "facetref_fixture.h"
#include "rifacet/facetdrv.h"

namespace {

using facettest::Shape;

// The facets of a mesh primitive as vertex-index rings, vertices joined through "covert".
struct Rings {
    std::vector<std::array<double, 3>> points;
    std::vector<std::vector<int>> polygons;
    static Rings read(RtPrim *mesh) {
        Rings m;
        RtContents *c = mesh->contents;
        const RtInt32 polyNext = RiContentsFindOffset(c, RI_POLY_NEXT);
        const RtInt32 vrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
        const RtInt32 world = RiContentsFindOffset(c, RI_VERT_WORLD);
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
            std::array<double, 3> p{};
            std::memcpy(p.data(), static_cast<char *>(key) + world, sizeof(double) * 3);
            m.points.push_back(p);
            return index[key] = int(m.points.size()) - 1;
        };
        RtData d{};
        if (RiPrimitiveGetProperty(mesh, RI_PROP_POLYS, &d) != 0 || !d.u.ptr) return m;
        void *first = nullptr;
        std::memcpy(&first, d.u.ptr, sizeof first);
        for (void *poly = first; poly;) {
            RtGeomReference *ref = nullptr;
            std::memcpy(&ref, static_cast<char *>(poly) + vrefs, sizeof ref);
            std::vector<int> ids;
            for (RtGeomReference *r = ref; r;) {
                ids.push_back(id(r->entity));
                r = r->next;
                if (r == ref) break;
            }
            m.polygons.push_back(ids);
            void *next = nullptr;
            std::memcpy(&next, static_cast<char *>(poly) + polyNext, sizeof next);
            if (next == first) break;
            poly = next;
        }
        return m;
    }
};

struct ClosedCase {
    Shape shape;
    double a, b;
    int euler;
};

class DriverTest : public FacetRefTest, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(DriverTest, ClosedSurfacesComeOutClosed) {
    const ClosedCase c = GetParam();
    facettest::TestSurface s = facettest::makeSurface(c.shape, c.a, c.b);
    s.e.flags |= RI_SURF_U_CLOSED;
    if (c.shape == Shape::Torus) s.e.flags |= RI_SURF_V_CLOSED;
    if (c.shape == Shape::Sphere) s.e.flags |= RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE;
    face.evaluator = &s.e;
    RtFacetCriteria cr = criteria({{RI_FACET_CRIT_SURF_DEV, 0.01}});
    const double rect[4] = {0, 1, 0, 1};
    RtPrim *mesh = nullptr;
    const RtNat32 st = RiFacetSurface(&face, nullptr, nullptr, nullptr, nullptr, &cr, rect, rect, 0, nullptr, 0,
                                      nullptr, 0, 0x3F0000u, 1, nullptr, &mesh);
    ASSERT_EQ(st & 0x80000000u, 0u) << std::hex << st;
    ASSERT_NE(mesh, nullptr);
    const Rings m = Rings::read(mesh);
    ASSERT_GT(m.polygons.size(), 50u);
    std::map<std::pair<int, int>, int> uses;
    for (auto &p : m.polygons) {
        ASSERT_GE(p.size(), 3u);
        for (size_t i = 0; i < p.size(); ++i) {
            int x = p[i], y = p[(i + 1) % p.size()];
            ASSERT_NE(x, y) << "repeated vertex in a facet";
            uses[{std::min(x, y), std::max(x, y)}]++;
        }
    }
    int bad = 0;
    for (auto &[e, n] : uses) bad += n != 2;
    EXPECT_EQ(bad, 0) << "edges not shared by exactly two facets";
    const int V = (int)m.points.size(), E = (int)uses.size(), F = (int)m.polygons.size();
    EXPECT_EQ(V - E + F, c.euler);
    RiFacetSurfaceDestroy(&face, mesh);
}

std::vector<ClosedCase> closedCases() { return {{Shape::Sphere, 1.0, 0, 2}, {Shape::Torus, 1.0, 0.3, 0}}; }

INSTANTIATE_TEST_SUITE_P(Shapes, DriverTest, ::testing::ValuesIn(closedCases()),
                         [](const ::testing::TestParamInfo<ClosedCase> &i) {
                             return std::string(i.param.shape == Shape::Sphere ? "sphere" : "torus");
                         });

// Every pair of facets (whole leaves, one polygon each) that touch along a side, whether or not they
// share a mesh edge there: their extents along that side (in v for a side at constant u, in u for one
// at constant v) differ by at most one halving. uvOf maps a point to (u, v); period is the wrap of
// (u, v) (0: none), for leaves that meet across a seam.
int unbalancedPairs(const Rings &r, const std::function<std::array<double, 2>(const std::array<double, 3> &)> &uvOf,
                    const double period[2]) {
    constexpr double EPS = 1e-9;
    std::vector<std::array<double, 2>> uv;
    for (auto &p : r.points) uv.push_back(uvOf(p));
    // Leaf rectangles, unwrapped from each facet's first vertex.
    std::vector<std::array<double, 4>> box; // u0, u1, v0, v1
    for (auto &poly : r.polygons) {
        std::array<double, 4> b{uv[poly[0]][0], uv[poly[0]][0], uv[poly[0]][1], uv[poly[0]][1]};
        for (int i : poly)
            for (int k = 0; k < 2; ++k) {
                double d = uv[i][k] - uv[poly[0]][k];
                if (period[k] > 0) d -= period[k] * std::round(d / period[k]);
                b[2 * k] = std::min(b[2 * k], uv[poly[0]][k] + d);
                b[2 * k + 1] = std::max(b[2 * k + 1], uv[poly[0]][k] + d);
            }
        box.push_back(b);
    }
    // x and y equal, modulo the period of parameter k.
    auto same = [&](double x, double y, int k) {
        double d = x - y;
        if (period[k] > 0) d -= period[k] * std::round(d / period[k]);
        return std::fabs(d) < EPS;
    };
    // Length of the overlap of [a0, a1] and [b0, b1] in parameter k, over the wraps.
    auto overlap = [&](double a0, double a1, double b0, double b1, int k) {
        double best = 0;
        for (int w = -1; w <= 1; ++w) {
            const double s = period[k] > 0 ? w * period[k] : (w == 0 ? 0 : 1e300);
            best = std::max(best, std::min(a1, b1 + s) - std::max(a0, b0 + s));
        }
        return best;
    };
    int bad = 0;
    for (size_t i = 0; i < box.size(); ++i)
        for (size_t j = 0; j < box.size(); ++j) {
            if (i == j) continue;
            const auto &a = box[i], &b = box[j];
            // j right of i (a side at constant u), or j above i (constant v).
            for (int k = 0; k < 2; ++k) {
                const int o = 1 - k; // the parameter the shared side runs along
                if (!same(a[2 * k + 1], b[2 * k], k)) continue;
                if (overlap(a[2 * o], a[2 * o + 1], b[2 * o], b[2 * o + 1], o) <= EPS) continue;
                const double ea = a[2 * o + 1] - a[2 * o], eb = b[2 * o + 1] - b[2 * o];
                if (std::max(ea, eb) > 2.0 * std::min(ea, eb) * (1 + 1e-9)) ++bad;
            }
        }
    return bad;
}

std::map<std::pair<int, int>, int> edgeUses(const Rings &r) {
    std::map<std::pair<int, int>, int> uses;
    for (auto &p : r.polygons)
        for (size_t i = 0; i < p.size(); ++i) {
            int x = p[i], y = p[(i + 1) % p.size()];
            uses[{std::min(x, y), std::max(x, y)}]++;
        }
    return uses;
}

// One piece of a grid: the whole surface's evaluator seen over a sub-rectangle.
struct Piece {
    facettest::TestSurface s; // first member: what the faceter sees
    double u0, u1, v0, v1;
};

RtInt32 pieceURange(RtSurfaceEvaluator *e, double *a, double *b) {
    auto *p = reinterpret_cast<Piece *>(e);
    *a = p->u0, *b = p->u1;
    return 1;
}

RtInt32 pieceVRange(RtSurfaceEvaluator *e, double *a, double *b) {
    auto *p = reinterpret_cast<Piece *>(e);
    *a = p->v0, *b = p->v1;
    return 1;
}

// A torus cut into a 3 x 2 grid of pieces: the pieces' trees meet across the grid lines and wrap
// round both seams, and the facets still close up without a crack.
TEST_F(FacetRefTest, GridPiecesMeetWithoutCracks) {
    RtSurfaceEvaluatorMethods m = facettest::surfaceMethods();
    m.uRange = pieceURange;
    m.vRange = pieceVRange;
    facettest::TestSurface whole = facettest::makeSurface(Shape::Torus, 1.0, 0.3);
    whole.e.flags |= RI_SURF_U_CLOSED | RI_SURF_V_CLOSED;
    constexpr int NU = 3, NV = 2;
    Piece pieces[NU * NV];
    RtSfFace faces[NU * NV];
    RtSfFace *grid[NU * NV];
    for (int j = 0; j < NV; ++j)
        for (int i = 0; i < NU; ++i) {
            Piece &p = pieces[j * NU + i];
            p.s = facettest::makeSurface(Shape::Torus, 1.0, 0.3);
            p.s.e.methods = &m;
            p.u0 = double(i) / NU, p.u1 = double(i + 1) / NU, p.v0 = double(j) / NV, p.v1 = double(j + 1) / NV;
            std::memset(&faces[j * NU + i], 0, sizeof(RtSfFace));
            faces[j * NU + i].evaluator = &p.s.e;
            grid[j * NU + i] = &faces[j * NU + i];
        }
    face.evaluator = &whole.e;
    face.grid = grid;
    face.gridU = NU;
    face.gridV = NV;
    RtFacetCriteria cr = criteria({{RI_FACET_CRIT_SURF_DEV, 0.004}});
    const double rect[4] = {0, 1, 0, 1};
    RtPrim *mesh = nullptr;
    const RtNat32 st = RiFacetSurface(&face, nullptr, nullptr, nullptr, nullptr, &cr, rect, rect, 0, nullptr, 0,
                                      nullptr, 0, 0x3F0000u, 1, nullptr, &mesh);
    ASSERT_EQ(st & 0x80000000u, 0u) << std::hex << st;
    ASSERT_NE(mesh, nullptr);
    const Rings r = Rings::read(mesh);
    ASSERT_GT(r.polygons.size(), 100u);
    std::map<std::pair<int, int>, int> uses;
    for (auto &p : r.polygons)
        for (size_t i = 0; i < p.size(); ++i) {
            int x = p[i], y = p[(i + 1) % p.size()];
            uses[{std::min(x, y), std::max(x, y)}]++;
        }
    int bad = 0;
    for (auto &[e, n] : uses) bad += n != 2;
    EXPECT_EQ(bad, 0) << "edges not shared by exactly two facets";
    EXPECT_EQ(int(r.points.size()) - int(uses.size()) + int(r.polygons.size()), 0);
    // Leaves meeting across the grid lines and round both seams differ by at most one halving.
    const double period[2] = {1, 1};
    auto torusUV = [](const std::array<double, 3> &p) {
        const double w = std::sqrt(p[0] * p[0] + p[1] * p[1]);
        return std::array<double, 2>{std::atan2(p[1], p[0]) / (2 * M_PI), std::atan2(p[2], w - 1.0) / (2 * M_PI)};
    };
    EXPECT_EQ(unbalancedPairs(r, torusUV, period), 0);
    RiFacetSurfaceDestroy(&face, mesh);
}


// A sheet z = A max(0, u - 1/2) sin(2 pi k v) over the unit square: flat left of u = 1/2, wavy right of
// it, cut there and at v = 1/2 into a 2 x 2 grid. The wavy pieces refine deeply next to flat pieces
// that would stay whole on their own. Its points are (u, v, z), so a vertex's (u, v) is its x and y.
struct Sheet {
    RtSurfaceEvaluator e; // first member: what the faceter sees
    double u0, u1, v0, v1;
};

constexpr double SHEET_A = 0.6, SHEET_K = 3.0;

RtStatus sheetDerivs2(RtSurfaceEvaluator *ev, const double uv[2], double P[3], double Pu[3], double Pv[3],
                      double Puu[3], double Puv[3], double Pvv[3]) {
    const auto *s = reinterpret_cast<const Sheet *>(ev);
    const bool wavy = s->u0 >= 0.5;
    const double w = 2 * M_PI * SHEET_K, d = wavy ? uv[0] - 0.5 : 0.0, a = wavy ? SHEET_A : 0.0;
    const double sn = std::sin(w * uv[1]), cs = std::cos(w * uv[1]);
    const double p[3] = {uv[0], uv[1], a * d * sn}, pu[3] = {1, 0, a * sn}, pv[3] = {0, 1, a * d * w * cs};
    for (int i = 0; i < 3; ++i) P[i] = p[i], Pu[i] = pu[i], Pv[i] = pv[i];
    if (Puu) {
        const double puv = a * w * cs, pvv = -a * d * w * w * sn;
        for (int i = 0; i < 3; ++i) Puu[i] = 0, Puv[i] = i == 2 ? puv : 0, Pvv[i] = i == 2 ? pvv : 0;
    }
    return 0;
}

RtStatus sheetDerivs1(RtSurfaceEvaluator *ev, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    return sheetDerivs2(ev, uv, P, Pu, Pv, nullptr, nullptr, nullptr);
}

RtStatus sheetPoint(RtSurfaceEvaluator *ev, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return sheetDerivs2(ev, uv, P, Pu, Pv, nullptr, nullptr, nullptr);
}

RtInt32 sheetURange(RtSurfaceEvaluator *e, double *a, double *b) {
    auto *p = reinterpret_cast<Sheet *>(e);
    *a = p->u0, *b = p->u1;
    return 1;
}

RtInt32 sheetVRange(RtSurfaceEvaluator *e, double *a, double *b) {
    auto *p = reinterpret_cast<Sheet *>(e);
    *a = p->v0, *b = p->v1;
    return 1;
}

// Facets the sheet cut into a 2 x 2 grid and reads the facets back. Facet mode 0 gives the
// surface's own output (triangles); a mode naming neither triangles (0x1000) nor quadrilaterals
// (0x2000) gives one polygon per leaf with all its boundary vertices, so that every facet's
// parameter box is its leaf.
Rings facetSheet(RtSfFace &face, RtFacetCriteria &cr, RtPrim *&mesh, RtNat32 mode = 0) {
    static RtSurfaceEvaluatorMethods m = [] {
        RtSurfaceEvaluatorMethods x{};
        x.point = sheetPoint;
        x.derivs1 = sheetDerivs1;
        x.derivs2 = sheetDerivs2;
        x.uRange = sheetURange;
        x.vRange = sheetVRange;
        return x;
    }();
    const RtNat32 flags = RI_EVAL_HAS_POINT | RI_EVAL_HAS_DERIVS1 | RI_EVAL_HAS_DERIVS2;
    static Sheet whole, pieces[4];
    static RtSfFace faces[4];
    static RtSfFace *grid[4];
    whole = Sheet{};
    whole.e.methods = &m;
    whole.e.flags = flags;
    whole.u0 = 0, whole.u1 = 1, whole.v0 = 0, whole.v1 = 1;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            Sheet &p = pieces[j * 2 + i];
            p = Sheet{};
            p.e.methods = &m;
            p.e.flags = flags;
            p.u0 = i / 2.0, p.u1 = (i + 1) / 2.0, p.v0 = j / 2.0, p.v1 = (j + 1) / 2.0;
            std::memset(&faces[j * 2 + i], 0, sizeof(RtSfFace));
            faces[j * 2 + i].evaluator = &p.e;
            grid[j * 2 + i] = &faces[j * 2 + i];
        }
    face.evaluator = &whole.e;
    face.grid = grid;
    face.gridU = 2;
    face.gridV = 2;
    const double rect[4] = {0, 1, 0, 1};
    mesh = nullptr;
    const RtNat32 st = RiFacetSurface(&face, nullptr, nullptr, nullptr, nullptr, &cr, rect, rect, 0, nullptr, 0,
                                      nullptr, mode, 0x3F0000u, 1, nullptr, &mesh);
    EXPECT_EQ(st & 0x80000000u, 0u) << std::hex << st;
    return mesh ? Rings::read(mesh) : Rings{};
}

// A flat piece next to a wavy one, four pieces round the middle corner: the sheet has no crack, the
// only edges in one facet lie on its outer rim.
TEST_F(FacetRefTest, FlatAndWavyGridPiecesMeetWithoutCracks) {
    RtFacetCriteria cr = criteria({{RI_FACET_CRIT_SURF_DEV, 0.002}});
    RtPrim *mesh = nullptr;
    const Rings r = facetSheet(face, cr, mesh);
    ASSERT_NE(mesh, nullptr);
    ASSERT_GT(r.polygons.size(), 50u);
    double smallest = 1;
    for (auto &p : r.polygons) {
        double lo = 1, hi = 0;
        for (int i : p) lo = std::min(lo, r.points[i][1]), hi = std::max(hi, r.points[i][1]);
        smallest = std::min(smallest, hi - lo);
    }
    EXPECT_LT(smallest, 0.1) << "the wavy pieces refine";
    int inner = 0;
    auto onRim = [](const std::array<double, 3> &p) {
        return p[0] < 1e-12 || p[0] > 1 - 1e-12 || p[1] < 1e-12 || p[1] > 1 - 1e-12;
    };
    for (auto &[e, n] : edgeUses(r)) {
        if (n == 2) continue;
        const auto &a = r.points[e.first], &b = r.points[e.second];
        const bool sameSide = (std::fabs(a[0] - b[0]) < 1e-12 && (a[0] < 1e-12 || a[0] > 1 - 1e-12)) ||
                              (std::fabs(a[1] - b[1]) < 1e-12 && (a[1] < 1e-12 || a[1] > 1 - 1e-12));
        if (n != 1 || !onRim(a) || !onRim(b) || !sameSide) ++inner;
    }
    EXPECT_EQ(inner, 0) << "edges inside the sheet not shared by two facets";
    RiFacetSurfaceDestroy(&face, mesh);
}

// Leaves on the two sides of a grid line between a flat and a wavy piece differ by at most one
// halving, and so do leaves inside the wavy pieces. The leaves are read as one polygon each: the
// triangles of a leaf with a halved side cover only part of its box.
TEST_F(FacetRefTest, FlatAndWavyGridPiecesStayWithinOneHalving) {
    RtFacetCriteria cr = criteria({{RI_FACET_CRIT_SURF_DEV, 0.002}});
    RtPrim *mesh = nullptr;
    const Rings r = facetSheet(face, cr, mesh, 0x3000u);
    ASSERT_NE(mesh, nullptr);
    ASSERT_GT(r.polygons.size(), 50u);
    size_t withHalvedSides = 0;
    for (auto &p : r.polygons) withHalvedSides += p.size() > 4;
    EXPECT_GT(withHalvedSides, 0u) << "leaves with halved sides come out whole";
    const double noPeriod[2] = {0, 0};
    EXPECT_EQ(unbalancedPairs(r, [](const std::array<double, 3> &p) { return std::array<double, 2>{p[0], p[1]}; },
                              noPeriod),
              0);
    int open = 0;
    for (auto &[e, n] : edgeUses(r)) open += n != 2 && n != 1;
    EXPECT_EQ(open, 0);
    RiFacetSurfaceDestroy(&face, mesh);
}

} // namespace
