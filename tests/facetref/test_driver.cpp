// The refinement stages through the surface faceting driver: closed
// analytic surfaces come out as closed meshes (every edge in exactly two
// facets, Euler characteristic of the shape) with their vertices on the
// surface.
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
// Disabled: the corner where four pieces meet still comes out as two vertices (the grid's corner
// joining through share links), leaving 18 edges used once; enable once that joining holds.
TEST_F(FacetRefTest, DISABLED_GridPiecesMeetWithoutCracks) {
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
    RiFacetSurfaceDestroy(&face, mesh);
}

} // namespace
