// Welding facets along shared edges: hand-made facet meshes of neighbouring
// faces at different densities end as one crack-free mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "facet/facet_fixture.h"
#include "rifacet/merge.h"

namespace {

using Vec = std::array<double, 3>;

// The same inputs give bit-identical doubles, so positions recomputed for samples and polygon
// corners match those given to the vertices. Callers outside Face write ::at to keep it apart from
// the member Face::at.
Vec at(const Vec &o, const Vec &u, const Vec &v, double s, double t) {
    return {o[0] + s * u[0] + t * v[0], o[1] + s * u[1] + t * v[1], o[2] + s * u[2] + t * v[2]};
}

// A faceted parallelogram face O + s U + t V, s and t in [0, 1], as an n x m
// grid of triangle pairs.
struct Face {
    RtPrim *prim = nullptr;
    Vec o, u, v;
    int n = 1, m = 1;
    std::vector<void *> vertex; // (n + 1) x (m + 1), row by row in t
    // Matches the order in which make() pushes vertices, with i running fastest. With n = 3 a row
    // holds 4 vertices, so at(1, 2) is entry 2 * 4 + 1 = 9.
    void *at(int i, int j) const { return vertex[(size_t)j * (n + 1) + i]; }
};

// Passed to the contents match in make(), so faces built there ask for the same contents; the seam
// test asserts that both primitives share one contents pointer.
const RtPropertyId EXTRA_IDS[] = {RI_POLY_NVERTS, RI_POLY_FLAGS};

// A failed or empty read yields the origin instead of an error. In the seam test the origin lies
// more than 1 away from the seam line, so such a vertex would drop out of the seam count and the
// count check would fail.
Vec worldOf(RtPrim *prim, void *v) {
    RtData d{};
    Vec p{0, 0, 0};
    if (RiVertexGetProperty(prim, v, RI_VERT_WORLD, &d) == 0 && d.u.ptr) std::memcpy(p.data(), d.u.ptr, sizeof p);
    return p;
}

// The property's data points at storage that holds a pointer, so one more level is read here. Null
// data gives null, which ends the polygon walk in polygons().
void *ptrOf(const RtData &d) {
    void *p = nullptr;
    if (d.u.ptr) std::memcpy(&p, d.u.ptr, sizeof p);
    return p;
}

// Builds facet primitives and inspects the mesh they form together. make() outputs one grid per
// face, polygons() walks the finished primitives, and edgeUse() maps the ring vertices to their
// merge representatives, so that vertices welded across faces count as one. The faces stay
// separate primitives; the weld shows only through the representatives.
class FacetMerge : public FacetTest {
protected:
    std::deque<Face> faces; // references stay valid as faces are added
    // The primitives go before the base fixture is torn down. Entries whose output produced no
    // primitive are skipped.
    void TearDown() override {
        for (Face &f : faces)
            if (f.prim) RiPrimitiveDestroy(f.prim);
        FacetTest::TearDown();
    }
    // The face is stored before any output starts, and its prim stays null until the output is
    // finished. Callers check prim, as the expectations in here do not stop the test.
    Face &make(const Vec &o, const Vec &u, const Vec &v, int n, int m) {
        faces.emplace_back();
        Face &f = faces.back();
        f.o = o, f.u = u, f.v = v, f.n = n, f.m = m;
        RtFacetOutput out{};
        RtContents *c = RiContentsMatch(sizeof EXTRA_IDS / sizeof EXTRA_IDS[0], EXTRA_IDS);
        EXPECT_EQ(RiFacetOutputBegin(&out, nullptr, c, nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 1),
                  0u);
        // All grid vertices are output before the first polygon, because the triangles refer to
        // them by pointer.
        for (int j = 0; j <= m; ++j)
            for (int i = 0; i <= n; ++i) {
                const double uv[2] = {(double)i / n, (double)j / m};
                const Vec p = ::at(o, u, v, uv[0], uv[1]);
                f.vertex.push_back(
                    RiFacetOutputVertex(&out, 0, uv, p.data(), nullptr, nullptr, nullptr, nullptr, nullptr));
            }
        // Takes three grid positions (a, b) and passes both the point and the existing vertex, so
        // neighbouring triangles share vertices within the face.
        auto tri = [&](int a0, int b0, int a1, int b1, int a2, int b2) {
            const Vec p0 = ::at(o, u, v, (double)a0 / n, (double)b0 / m);
            const Vec p1 = ::at(o, u, v, (double)a1 / n, (double)b1 / m);
            const Vec p2 = ::at(o, u, v, (double)a2 / n, (double)b2 / m);
            RiFacetOutputPolygonBegin(&out, p0.data(), f.at(a0, b0));
            RiFacetOutputPolygonVertex(&out, p1.data(), f.at(a1, b1));
            RiFacetOutputPolygonVertex(&out, p2.data(), f.at(a2, b2));
            RiFacetOutputPolygonEnd(&out);
        };
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < n; ++i) {
                // The cell is split along the diagonal from (i, j) to (i + 1, j + 1), and both
                // triangles run the same way round. A 3 x 2 grid gives 12 triangles.
                tri(i, j, i + 1, j, i + 1, j + 1);
                tri(i, j, i + 1, j + 1, i, j + 1);
            }
        RiFacetOutputFinish(&out);
        EXPECT_EQ(out.status & RI_FACET_OUT_FAILED, 0u);
        f.prim = out.primitive;
        return f;
    }

    // The polygons of every face as rings of vertices.
    std::vector<std::pair<RtPrim *, std::vector<void *>>> polygons() const {
        std::vector<std::pair<RtPrim *, std::vector<void *>>> all;
        for (const Face &f : faces) {
            RtData d{};
            if (RiPrimitiveGetProperty(f.prim, RI_PROP_POLYS, &d) != 0) continue;
            void *first = ptrOf(d), *p = first;
            while (p) {
                std::vector<void *> ring;
                RtData r{};
                RiPolygonGetProperty(f.prim, p, RI_POLY_VREFS, &r);
                auto *ref0 = static_cast<RtGeomReference *>(ptrOf(r));
                const RtGeomReference *ref = ref0;
                // The references may end in null or lead back to the first one. The limit of 1000
                // stops the walk if a damaged ring never returns to its start.
                do {
                    ring.push_back(ref->entity);
                    ref = ref->next;
                } while (ref && ref != ref0 && ring.size() < 1000);
                all.emplace_back(f.prim, ring);
                RtData n{};
                RiPolygonGetProperty(f.prim, p, RI_POLY_NEXT, &n);
                p = ptrOf(n);
                // A polygon list that closes on itself ends here; one that ends in null stops at
                // the loop condition.
                if (p == first) break;
            }
        }
        return all;
    }

    // Undirected edges between representatives, with the number of polygons
    // holding each.
    std::map<std::pair<void *, void *>, int> edgeUse(std::set<void *> *reps = nullptr) const {
        std::map<std::pair<void *, void *>, int> use;
        for (const auto &[prim, ring] : polygons()) {
            for (size_t i = 0; i < ring.size(); ++i) {
                void *a = RiFacetMergeRepresentative(prim, ring[i]);
                void *b = RiFacetMergeRepresentative(prim, ring[(i + 1) % ring.size()]);
                // Inserting only a is enough: b is the a of the next step, and the modulo closes
                // the ring.
                if (reps) reps->insert(a);
                EXPECT_NE(a, b) << "a polygon edge collapsed";
                // Ordering the pair makes the key independent of direction, so two polygons
                // running along an edge in opposite directions add to the same count.
                ++use[{std::min(a, b), std::max(a, b)}];
            }
        }
        return use;
    }
};

// The samples of a face's grid side from corner (i0, j0) stepping (di, dj),
// with t running from 0 to 1 along the side.
std::vector<RtFacetMergeSample> sideSamples(const Face &f, int i0, int j0, int di, int dj, int count) {
    std::vector<RtFacetMergeSample> s;
    for (int k = 0; k <= count; ++k) {
        const int i = i0 + k * di, j = j0 + k * dj;
        RtFacetMergeSample x{};
        x.vertex = f.at(i, j);
        const Vec p = ::at(f.o, f.u, f.v, (double)i / f.n, (double)j / f.m);
        std::memcpy(x.P, p.data(), sizeof x.P);
        x.t = (double)k / count;
        x.flags = (k == 0 || k == count) ? RI_FACET_VERTEX_EDGE_END : 0;
        s.push_back(x);
    }
    return s;
}

// Removes from p - a its component along d; what remains is the perpendicular offset. Dividing by
// dd lets d have any length except zero.
double distanceToLine(const Vec &p, const Vec &a, const Vec &d) {
    const Vec w{p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double s = (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd;
    const Vec q{w[0] - s * d[0], w[1] - s * d[1], w[2] - s * d[2]};
    return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
}

TEST_F(FacetMerge, SeamOfDifferentDensitiesHasNoTJunction) {
    struct Row {
        int first, second;
        // This is first + second - gcd + 1, as coinciding fractions count once: 4 and 6 share 0,
        // 1/2 and 1, giving 4 + 6 - 2 + 1 = 9.
        size_t seamVertices; // distinct fractions i/first and j/second
    } rows[] = {{3, 5, 8}, {2, 7, 9}, {4, 4, 5}, {1, 6, 7}, {6, 3, 7}, {4, 6, 9}};
    const Vec origin{0.25, -0.5, 1.0}, along{1.0, 0.3, 0.2};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.first << " x " << row.second);
        // Clearing the list after destroying the primitives keeps TearDown from destroying them
        // again.
        for (Face &f : faces) RiPrimitiveDestroy(f.prim);
        faces.clear();
        // Both faces have their t = 0 side on the same segment in the same direction, and their V
        // vectors lead away to opposite sides, so the two sample lists need no reversal.
        Face &a = make(origin, along, {0, 1, 0.1}, row.first, 2);
        Face &b = make(origin, along, {0.2, -1, 0.5}, row.second, 3);
        ASSERT_NE(a.prim, nullptr);
        ASSERT_NE(b.prim, nullptr);
        ASSERT_EQ(a.prim->contents, b.prim->contents);
        auto sa = sideSamples(a, 0, 0, 1, 0, a.n);
        auto sb = sideSamples(b, 0, 0, 1, 0, b.n);
        RtFacetMergeSide A{a.prim, sa.data(), (RtNat32)sa.size()}, B{b.prim, sb.data(), (RtNat32)sb.size()};
        ASSERT_EQ(RiFacetMergeWeldEdge(&A, &B, nullptr, nullptr), 0u);

        std::set<void *> seamReps;
        const auto use = edgeUse();
        int seamEdges = 0;
        for (const auto &[prim, ring] : polygons())
            for (void *v : ring) {
                const Vec p = worldOf(prim, v);
                const double d = distanceToLine(p, origin, along);
                // The loose bound picks the seam vertices, the tight one checks that welding left
                // them on the line. Other grid rows are far outside both.
                if (d < 1e-6) {
                    EXPECT_LT(d, 1e-9);
                    seamReps.insert(RiFacetMergeRepresentative(prim, v));
                }
            }
        EXPECT_EQ(seamReps.size(), row.seamVertices);
        for (const auto &[e, n] : use) {
            if (seamReps.count(e.first) && seamReps.count(e.second)) {
                ++seamEdges;
                // One polygon from each face must hold the edge. At a T-junction a long edge on
                // one side would face two shorter ones on the other, each held once.
                EXPECT_EQ(n, 2) << "a seam edge held by " << n << " polygons";
            }
        }
        // The seam is an open chain, so 8 vertices make 7 edges.
        EXPECT_EQ(seamEdges, (int)row.seamVertices - 1);
    }
}

TEST_F(FacetMerge, CubeOfSixFacesWeldsClosed) {
    // Faces of the unit cube, each as O + s U + t V, with their own density.
    struct Spec {
        Vec o, u, v;
        int n, m;
    } specs[] = {
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 2, 3}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 4, 1},
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 3, 5}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 2, 2},
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 5, 3}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1, 4},
    };
    for (const Spec &s : specs) ASSERT_NE(make(s.o, s.u, s.v, s.n, s.m).prim, nullptr);
    // The four sides of a face: start corner (grid), step and count.
    struct Side {
        int face, i0, j0, di, dj, count;
        Vec p0, p1;
    };
    std::vector<Side> sides;
    for (int k = 0; k < 6; ++k) {
        const Face &f = faces[k];
        // Each row is i0, j0, di, dj, count. The second one starts at (n, 0) and climbs m steps to
        // (n, m).
        const int c[4][5] = {{0, 0, 1, 0, f.n}, {f.n, 0, 0, 1, f.m}, {0, f.m, 1, 0, f.n}, {0, 0, 0, 1, f.m}};
        for (const auto &r : c) {
            Side s{k, r[0], r[1], r[2], r[3], r[4], {}, {}};
            // End fractions are exactly 0 or 1, so corner coordinates are exact and can be
            // compared with == and used as map keys.
            s.p0 = ::at(f.o, f.u, f.v, (double)r[0] / f.n, (double)r[1] / f.m);
            s.p1 = ::at(f.o, f.u, f.v, (double)(r[0] + r[2] * r[4]) / f.n, (double)(r[1] + r[3] * r[4]) / f.m);
            sides.push_back(s);
        }
    }
    // One kernel vertex per cube corner that every face welds to.
    std::map<Vec, void *> corners;
    // emplace keeps the first vertex offered for a position, so the 24 face corners reduce to 8
    // entries.
    for (const Face &f : faces)
        for (int j : {0, f.m})
            for (int i : {0, f.n}) corners.emplace(::at(f.o, f.u, f.v, (double)i / f.n, (double)j / f.m), f.at(i, j));
    ASSERT_EQ(corners.size(), 8u);
    int welded = 0;
    // The 24 sides pair up into the 12 cube edges, and starting y after x welds each pair once.
    for (size_t x = 0; x < sides.size(); ++x)
        for (size_t y = x + 1; y < sides.size(); ++y) {
            const Side &a = sides[x], &b = sides[y];
            if (a.face == b.face) continue;
            const bool same = a.p0 == b.p0 && a.p1 == b.p1, flipped = a.p0 == b.p1 && a.p1 == b.p0;
            if (!same && !flipped) continue;
            auto sa = sideSamples(faces[a.face], a.i0, a.j0, a.di, a.dj, a.count);
            auto sb = sideSamples(faces[b.face], b.i0, b.j0, b.di, b.dj, b.count);
            if (flipped) {
                // Reversing the order and replacing t by 1 - t makes t rise from 0 to 1 again, now
                // in the direction of side a. The end flags travel with their samples.
                std::reverse(sb.begin(), sb.end());
                for (auto &s : sb) s.t = 1 - s.t;
            }
            RtFacetMergeSide A{faces[a.face].prim, sa.data(), (RtNat32)sa.size()};
            RtFacetMergeSide B{faces[b.face].prim, sb.data(), (RtNat32)sb.size()};
            // The corner vertices follow a's direction. Passing the same vertex for all three
            // edges meeting at a corner ties those welds together.
            ASSERT_EQ(RiFacetMergeWeldEdge(&A, &B, corners[a.p0], corners[a.p1]), 0u);
            ++welded;
        }
    EXPECT_EQ(welded, 12);
    std::set<void *> reps;
    const auto use = edgeUse(&reps);
    for (const auto &[e, n] : use) EXPECT_EQ(n, 2) << "an edge held by " << n << " polygons";
    const long V = (long)reps.size(), E = (long)use.size(), F = (long)polygons().size();
    // Euler's formula for a closed surface without handles; a corner left unwelded would add a
    // vertex and upset the sum.
    EXPECT_EQ(V - E + F, 2) << V << " " << E << " " << F;
}

TEST_F(FacetMerge, BadSidesAreRefusedAndSingleSamplesWeldNothing) {
    Face &a = make({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2, 1);
    auto sa = sideSamples(a, 0, 0, 1, 0, a.n);
    RtFacetMergeSide A{a.prim, sa.data(), (RtNat32)sa.size()};
    RtFacetMergeSide none{nullptr, nullptr, 0};
    EXPECT_EQ(RiFacetMergeWeldEdge(nullptr, &A, nullptr, nullptr), 0x20000012u);
    EXPECT_EQ(RiFacetMergeWeldEdge(&A, &none, nullptr, nullptr), 0x20000012u);
    // One sample spans no segment: the call succeeds, and the vertices must remain their own
    // representatives.
    RtFacetMergeSide one{a.prim, sa.data(), 1};
    EXPECT_EQ(RiFacetMergeWeldEdge(&A, &one, nullptr, nullptr), 0u);
    for (const auto &s : sa) EXPECT_EQ(RiFacetMergeRepresentative(a.prim, s.vertex), s.vertex);
}

} // namespace
