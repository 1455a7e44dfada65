// A running kernel with the geometry, transform, view, surface, analytic
// surface, patch and faceter modules, and readers of a facet mesh.
#ifndef QUARN_TESTS_FACETSURF_FIXTURE_H
#define QUARN_TESTS_FACETSURF_FIXTURE_H

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rifacet.h"
#include "quarn/rigeom.h"
#include "quarn/rigeops.h"
#include "quarn/riimp.h"
#include "quarn/rimultit.h"
#include "quarn/ripatch.h"
#include "quarn/risurf.h"
#include "quarn/ridriver.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rifacet/facetint.h"

// Base for tests that facet surfaces: SetUp leaves a started kernel with an empty diagnostics
// list, and the static helpers wrap the typed RtData calls for controls and properties.
class FacetSurfTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        // Trimmed surfaces draw their loops' segments from the geometry operators.
        ASSERT_EQ(RiInstallModule(RiEntryGeometryOperators), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySurfaces), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryImplicitSurfaces), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPatchGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryFaceter), 0u);
        // Comes after all the installs; the check that follows confirms the faceter was
        // initialised before its state is fetched.
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_FACETER, 0), 0u);
        state = RiFacetState();
        ASSERT_NE(state, nullptr);
        // Drops whatever start-up reported, so a test sees only the diagnostics it causes itself.
        capturedDiagnostics().clear();
    }

    // The value is stored in the 32-bit unsigned member, so type must be one that is read from
    // there; doubles go through setDouble.
    static RtStatus setControl(RtControlId id, RtType type, RtNat32 value) {
        RtData d{};
        d.type = type;
        d.u.n32 = value;
        return RiControlSet(id, &d);
    }
    static RtStatus setDouble(RtControlId id, RtDouble value) {
        RtData d{};
        d.type = RI_TYPE_DOUBLE;
        d.u.d = value;
        return RiControlSet(id, &d);
    }
    // A failed read is recorded as a test failure, yet d is still returned, so callers get a value
    // either way.
    static RtData getControl(RtControlId id) {
        RtData d{};
        EXPECT_EQ(RiControlGet(id, &d), 0u) << std::hex << id;
        return d;
    }
    // The property yields the address of a pointer, not the pointer itself, hence the second read
    // by memcpy. Null means the property could not be read, gave no address, or held a null
    // pointer.
    static void *pointerProperty(RtPrim *p, RtPropertyId id) {
        RtData d{};
        if (RiPrimitiveGetProperty(p, id, &d) != 0 || !d.u.ptr) return nullptr;
        void *v = nullptr;
        std::memcpy(&v, d.u.ptr, sizeof v);
        return v;
    }
    static RtPrim *facetsOf(RtPrim *surface) { return static_cast<RtPrim *>(pointerProperty(surface, 286)); }

    RtFacetState *state = nullptr;
};

// A facet mesh read back: kernel vertices welded by their covert vertex
// (seam and pole partners are one point) and polygons as index lists.
struct Mesh {
    std::vector<std::array<double, 3>> points;
    std::vector<std::vector<int>> polygons;

    static Mesh read(RtPrim *mesh) {
        Mesh m;
        if (!mesh) return m;
        RtContents *c = mesh->contents;
        // The fields are reached by byte offsets looked up in this mesh's contents. Only covert is
        // tested for a negative offset below; the other three must be present.
        const RtInt32 polyNext = RiContentsFindOffset(c, RI_POLY_NEXT);
        const RtInt32 vrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
        const RtInt32 world = RiContentsFindOffset(c, RI_VERT_WORLD);
        const RtInt32 covert = RiContentsFindOffset(c, RI_VERT_COVERT);
        // Kernel vertices are one point when one is the other's covert
        // vertex or when their positions agree within 1e-9 (as a mesh
        // checker welds them).
        std::map<void *, int> index;
        // Points are hashed into cubic cells of side 4e-9. Two points within 1e-9 on each axis are
        // then in the same or adjacent cells: x = 3.9e-9 falls in cell 0 and x = 4.1e-9 in cell 1.
        // Searching the 27 cells around a point is therefore enough.
        std::map<std::array<long long, 3>, std::vector<int>> cells;
        const double tol = 1e-9;
        auto cellOf = [tol](const std::array<double, 3> &p) {
            return std::array<long long, 3>{(long long)std::floor(p[0] / (4 * tol)),
                                            (long long)std::floor(p[1] / (4 * tol)),
                                            (long long)std::floor(p[2] / (4 * tol))};
        };
        // Maps a kernel vertex to its index in points, adding a point only if neither the vertex's
        // key nor its position is known.
        auto vertexIndex = [&](void *v) {
            void *key = v;
            if (covert >= 0) {
                void *cv = nullptr;
                std::memcpy(&cv, static_cast<char *>(v) + covert, sizeof cv);
                if (cv) key = cv;
            }
            auto it = index.find(key);
            if (it != index.end()) return it->second;
            std::array<double, 3> p{};
            // The position is taken from key, so a vertex with a covert partner gets the partner's
            // coordinates and not its own.
            std::memcpy(p.data(), static_cast<char *>(key) + world, sizeof(double) * 3);
            // This c is the cell and hides the contents pointer c of the enclosing function.
            const auto c = cellOf(p);
            for (long long dx = -1; dx <= 1; ++dx)
                for (long long dy = -1; dy <= 1; ++dy)
                    for (long long dz = -1; dz <= 1; ++dz) {
                        auto found = cells.find({c[0] + dx, c[1] + dy, c[2] + dz});
                        if (found == cells.end()) continue;
                        // The first stored point within the tolerance wins, and its index is
                        // remembered under key so that the next lookup skips the search.
                        for (int i : found->second) {
                            const auto &q = m.points[i];
                            if (std::fabs(q[0] - p[0]) <= tol && std::fabs(q[1] - p[1]) <= tol &&
                                std::fabs(q[2] - p[2]) <= tol)
                                return index[key] = i;
                        }
                    }
            m.points.push_back(p);
            const int i = int(m.points.size()) - 1;
            cells[c].push_back(i);
            return index[key] = i;
        };
        RtData d{};
        if (RiPrimitiveGetProperty(mesh, RI_PROP_POLYS, &d) != 0 || !d.u.ptr) return m;
        void *first = nullptr;
        std::memcpy(&first, d.u.ptr, sizeof first);
        void *poly = first;
        // The polygons form a ring, so the walk ends on returning to first or on a null link. The
        // guard stops a damaged ring that never comes back to first; the vertex loop inside has
        // the same protection.
        for (int guard = 0; poly && guard < 10000000; ++guard) {
            RtGeomReference *ref = nullptr;
            std::memcpy(&ref, static_cast<char *>(poly) + vrefs, sizeof ref);
            std::vector<int> ids;
            RtGeomReference *r = ref;
            for (int g = 0; r && g < 1000; ++g) {
                ids.push_back(vertexIndex(r->entity));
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

    // Triangles of the polygons (fans), in the polygons' vertex order.
    std::vector<std::array<int, 3>> triangles() const {
        std::vector<std::array<int, 3>> t;
        // A polygon of n vertices gives n - 2 triangles, and one with fewer than three gives none.
        // For example {4, 7, 9, 2} becomes (4, 7, 9) and (4, 9, 2).
        for (auto &p : polygons)
            for (size_t i = 1; i + 1 < p.size(); ++i) t.push_back({p[0], p[i], p[i + 1]});
        return t;
    }

    // Every undirected edge of the triangles and how often it occurs.
    std::map<std::pair<int, int>, int> edgeUses() const {
        std::map<std::pair<int, int>, int> e;
        for (auto &t : triangles())
            for (int k = 0; k < 3; ++k) {
                int a = t[k], b = t[(k + 1) % 3];
                // Ordering the ends lets neighbours that run along an edge in opposite directions
                // count as one edge. In a closed mesh each edge counts 2, fan diagonals included;
                // a border edge counts 1.
                if (a > b) std::swap(a, b);
                e[{a, b}]++;
            }
        return e;
    }

    // Signed volume of the closed triangle set.
    double volume() const {
        // Each term is a . (b x c), six times the signed volume of the tetrahedron from the origin
        // to the triangle. The triangle (1,0,0), (0,1,0), (0,0,1) adds 1, so 1/6 after the
        // division. The sum is positive when triangles run counter-clockwise seen from outside,
        // and needs a consistent orientation.
        double v = 0;
        for (auto &t : triangles()) {
            const auto &a = points[t[0]], &b = points[t[1]], &c = points[t[2]];
            v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                 a[2] * (b[0] * c[1] - b[1] * c[0]);
        }
        return v / 6.0;
    }
};

#endif
