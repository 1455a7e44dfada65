// A running kernel with the geometry and polygons modules, for the tests of
// the polygon builders, and readers that turn a built primitive into plain
// values (polygon rings of positions, vertex ring, edges) for comparison.
#ifndef QUARN_TESTS_POLY_FIXTURE_H
#define QUARN_TESTS_POLY_FIXTURE_H

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "geom/geom_fixture.h"
#include "quarn/ripoly.h"

using Pos = std::array<double, 3>;
using Ring = std::vector<Pos>;

class PolyTest : public GeomTest {
protected:
    void SetUp() override {
        GeomTest::SetUp();
        if (RiModuleIsInitialised(RI_MODULE_POLYGONS, 0) != 0) {
            ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
            ASSERT_EQ(RiSystemStart(), 0u);
        }
        capturedDiagnostics().clear();
    }

    static void *loadPtr(const void *address) {
        void *p;
        std::memcpy(&p, address, sizeof p);
        return p;
    }
    static void *primPtr(RtPrim *prim, RtPropertyId id) {
        RtData d{};
        if (RiContentsFindOffset(RiPrimitiveGetContents(prim), id) < 0) return nullptr;
        RiPrimitiveGetProperty(prim, id, &d);
        return d.u.ptr ? loadPtr(d.u.ptr) : nullptr;
    }
    static void *polyPtr(RtPrim *prim, void *poly, RtPropertyId id) {
        RtData d{};
        RiPolygonGetProperty(prim, poly, id, &d);
        return d.u.ptr ? loadPtr(d.u.ptr) : nullptr;
    }
    static double polyDouble(RtPrim *prim, void *poly, RtPropertyId id) {
        RtData d{};
        RiPolygonGetProperty(prim, poly, id, &d);
        double x = 0;
        if (d.u.ptr) std::memcpy(&x, d.u.ptr, sizeof x);
        return x;
    }
    static Pos position(RtPrim *prim, void *vertex) {
        RtData d{};
        RiVertexGetProperty(prim, vertex, RI_VERT_WORLD, &d);
        Pos p{};
        std::memcpy(p.data(), d.u.ptr, sizeof p);
        return p;
    }
    static std::vector<void *> polygons(RtPrim *prim) {
        std::vector<void *> out;
        void *first = primPtr(prim, RI_PROP_POLYS);
        const bool linked = RiContentsFindOffset(RiPrimitiveGetContents(prim), RI_POLY_NEXT) >= 0;
        for (void *p = first; p && out.size() < 100000;) {
            out.push_back(p);
            if (!linked) break;
            p = polyPtr(prim, p, RI_POLY_NEXT);
            if (p == first) break;
        }
        return out;
    }
    static std::vector<void *> vertices(RtPrim *prim) {
        std::vector<void *> out;
        void *first = primPtr(prim, RI_PROP_VERTS);
        for (void *v = first; v && out.size() < 100000;) {
            out.push_back(v);
            RtData d{};
            RiVertexGetProperty(prim, v, RI_VERT_NEXT, &d);
            v = loadPtr(d.u.ptr);
            if (v == first) break;
        }
        return out;
    }
    // The vertices of a polygon's reference ring, from its entry.
    static std::vector<void *> ringVertices(RtPrim *prim, void *poly) {
        std::vector<void *> out;
        auto *start = (RtGeomReference *)polyPtr(prim, poly, RI_POLY_VREFS);
        for (RtGeomReference *r = start; r && out.size() < 100000;) {
            out.push_back(r->entity);
            r = r->next;
            if (r == start) break;
        }
        return out;
    }
    static Ring ring(RtPrim *prim, void *poly) {
        Ring out;
        for (void *v : ringVertices(prim, poly)) out.push_back(position(prim, v));
        return out;
    }
    // A ring rotated to start at its least position, so that rings equal up
    // to their entry compare equal.
    static Ring canonical(Ring r) {
        if (!r.empty()) std::rotate(r.begin(), std::min_element(r.begin(), r.end()), r.end());
        return r;
    }
    // Every polygon of a primitive as a canonical ring, sorted.
    static std::vector<Ring> shape(RtPrim *prim) {
        std::vector<Ring> out;
        for (void *p : polygons(prim)) out.push_back(canonical(ring(prim, p)));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Edge flags of every edge of the primitive's edge ring.
    static std::vector<RtNat32> edgeFlags(RtPrim *prim) {
        std::vector<RtNat32> out;
        void *first = primPtr(prim, RI_PROP_EDGES);
        for (void *e = first; e && out.size() < 100000;) {
            RtData d{};
            RiEdgeGetProperty(prim, e, RI_EDGE_FLAGS, &d);
            RtNat32 f = 0;
            std::memcpy(&f, d.u.ptr, sizeof f);
            out.push_back(f);
            RiEdgeGetProperty(prim, e, RI_EDGE_NEXT, &d);
            e = loadPtr(d.u.ptr);
            if (e == first) break;
        }
        return out;
    }
    // Whether two sides of a ring (seen from z) cross properly; sides that
    // only touch, or run along each other as a bridge does, do not count.
    static bool crossesItself(const Ring &r) {
        auto orient = [](const Pos &a, const Pos &b, const Pos &c) {
            const double v = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            return v > 1e-12 ? 1 : v < -1e-12 ? -1 : 0;
        };
        const size_t n = r.size();
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j) {
                const Pos &a = r[i], &b = r[(i + 1) % n], &c = r[j], &d = r[(j + 1) % n];
                if (orient(a, b, c) * orient(a, b, d) < 0 && orient(c, d, a) * orient(c, d, b) < 0) return true;
            }
        return false;
    }
    static bool hasProperty(RtPrim *prim, RtPropertyId id) {
        return RiContentsFindOffset(RiPrimitiveGetContents(prim), id) >= 0;
    }

    // Mesh input: positions and loops.
    struct MeshInput {
        std::vector<Pos> points;
        std::vector<RtNat32> nloops, nverts, indices;
        bool withLoops = false;
    };
    static RtPrim *createMesh(const MeshInput &in, RtNat32 npolys) {
        RtPropertyId world = RI_VERT_WORLD;
        RtData data = makePointer((void *)in.points.data());
        return RiPrimitiveCreateMesh(npolys, in.withLoops ? in.nloops.data() : nullptr, in.nverts.data(),
                                     in.indices.data(), 1, &world, &data);
    }
    static RtData worldData(const std::vector<Pos> &points) { return makePointer((void *)points.data()); }
};

#endif
