// Polygons, vertex reference rings, vertices, vertex normals, vertex
// interpolation and polygon planes.
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "geom_fixture.h"

namespace {

// Property values travel as raw addresses: a V3 is handed over through addrOf() and read back with
// a memcpy of sizeof(V3) bytes in get(). The struct therefore has to stay exactly three
// consecutive doubles.
struct V3 {
    double x, y, z;
};

// The typed value of an address.
RtData addrOf(const void *p) { return makePointer(const_cast<void *>(p)); }

// Fixture around one primitive. A test calls makePrim(), then build() to link vertices, outlines
// and polygons, then a library call, and reads the result back through get() or the list walkers.
// Tests that run several cases destroy the primitive themselves at the end of each round, set prim
// to null and clear verts and polys before building again.
class PolyTest : public GeomTest {
protected:
    // Owned by the fixture. Null means there is nothing left for TearDown() to destroy, so a test
    // that destroys the primitive itself has to null this, or it would be destroyed twice.
    RtPrim *prim = nullptr;
    // verts[i] is the vertex made from points[i], which is how face indices find their vertices.
    // build() appends here and to polys without clearing, so stale entries would shift the
    // indices.
    std::vector<void *> verts;
    std::vector<void *> polys;

    // The primitive goes before the base fixture is torn down, while whatever GeomTest set up is
    // still in place.
    void TearDown() override {
        if (prim) {
            EXPECT_EQ(RiPrimitiveDestroy(prim), 0u); // releases polygons, rings and vertices
        }
        GeomTest::TearDown();
    }

    // A primitive of the given type whose contents hold the default ones of
    // mesh primitives plus `extra`.
    void makePrim(RtNat32 type, std::vector<RtPropertyId> extra = {RI_VERT_NORMAL}) {
        // The mesh defaults are used whatever `type` is, so even a RI_PRIM_POLYGON or
        // RI_PRIM_POLYLINE primitive made here has the polygon and vertex links that build() sets.
        RtContents *mesh = RiPrimTypeGetDefaultContents(RI_PRIM_MESH);
        RtContents *c = RiContentsUnion(mesh, (RtNat32)extra.size(), extra.data());
        ASSERT_NE(c, nullptr);
        prim = RiPrimitiveCreate(c, type);
        ASSERT_NE(prim, nullptr);
    }
    // Setters take the address of a value, so for a pointer property that is the address of the
    // local variable holding the pointer, not the pointer itself. A failed ASSERT leaves only this
    // helper; the calling test carries on.
    void setPtr(void *entity, RtPropertyId id, void *v) {
        RtData d = addrOf(&v);
        // The id alone picks the setter. For primitive properties `entity` is not used, and
        // callers pass nullptr.
        if (RI_PROP_KIND(id) == RI_KIND_PRIMITIVE) ASSERT_EQ(RiPrimitiveSetProperty(prim, id, &d), 0u);
        else if (RI_PROP_KIND(id) == RI_KIND_POLYGON) ASSERT_EQ(RiPolygonSetProperty(prim, entity, id, &d), 0u);
        else ASSERT_EQ(RiVertexSetProperty(prim, entity, id, &d), 0u);
    }
    // Reads a property of any kind by value: the getter answers the address of the stored value
    // and sizeof(T) bytes are copied from there. T must match the stored type, because nothing
    // here checks its size.
    template <class T> T get(void *entity, RtPropertyId id) {
        RtData d{};
        const RtNat32 kind = RI_PROP_KIND(id);
        RtStatus st = kind == RI_KIND_PRIMITIVE ? RiPrimitiveGetProperty(prim, id, &d)
                      : kind == RI_KIND_POLYGON ? RiPolygonGetProperty(prim, entity, id, &d)
                                                : RiVertexGetProperty(prim, entity, id, &d);
        EXPECT_EQ(st, 0u);
        T v{};
        // When no address comes back, v stays value-initialised, so callers see zero or a null
        // pointer.
        if (d.u.ptr) std::memcpy(&v, d.u.ptr, sizeof v);
        return v;
    }
    V3 normal(void *v) { return get<V3>(v, RI_VERT_NORMAL); }
    // Builds the vertex list and one polygon per outline (indices into points).
    void build(const std::vector<V3> &points, const std::vector<std::vector<int>> &faces) {
        for (const V3 &p : points) {
            void *v = RiVertexCreate(prim);
            ASSERT_NE(v, nullptr);
            RtData d = addrOf(&p);
            ASSERT_EQ(RiVertexSetProperty(prim, v, RI_VERT_WORLD, &d), 0u);
            verts.push_back(v);
        }
        // Closes the vertices into a ring: with 8 vertices, verts[7] gets verts[0] as its next.
        // The walkers below rely on coming back to the first one.
        for (size_t i = 0; i < verts.size(); ++i) setPtr(verts[i], RI_VERT_NEXT, verts[(i + 1) % verts.size()]);
        setPtr(nullptr, RI_PROP_VERTS, verts[0]);
        for (const auto &f : faces) {
            void *p = RiPolygonCreate(prim);
            ASSERT_NE(p, nullptr);
            RtGeomReference *ring = nullptr;
            // Append answers the last entry of the ring, and that is what the polygon stores. For
            // the outline {0, 3, 2, 1}, ring names vertex 1 and ring->next names vertex 0, so each
            // outline walk in these tests starts at ring->next.
            for (int i : f) ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(verts[i]));
            setPtr(p, RI_POLY_VREFS, ring);
            polys.push_back(p);
        }
        const size_t n = polys.size();
        for (size_t i = 0; i < n; ++i) {
            setPtr(polys[i], RI_POLY_NEXT, polys[(i + 1) % n]);
            // RI_POLY_PREV is an optional part of the contents. The offset lookup answers a
            // negative number when it is absent, and the setter is then skipped. Adding n before
            // the modulo keeps the index from wrapping below zero at i = 0.
            if (RiContentsFindOffset(prim->contents, RI_POLY_PREV) >= 0)
                setPtr(polys[i], RI_POLY_PREV, polys[(i + n - 1) % n]);
        }
        setPtr(nullptr, RI_PROP_POLYS, polys[0]);
        RiPolygonResetProperty(prim, nullptr, RI_POLY_PLANE); // a degenerate outline answers a failure
    }
    // The polygons of the primitive as it is now (a contents change moves them).
    std::vector<void *> polygonsNow() {
        std::vector<void *> out;
        void *first = get<void *>(nullptr, RI_PROP_POLYS);
        // Ends on a null link or on returning to the first polygon. The limit of 1000 keeps a
        // damaged ring that bypasses the first polygon from looping forever.
        for (void *p = first; p && out.size() < 1000;) {
            out.push_back(p);
            p = get<void *>(p, RI_POLY_NEXT);
            if (p == first) break;
        }
        return out;
    }
    struct EdgeCounts {
        RtNat32 edges = 0, shared = 0, unmatched = 0;
    };
    // Reads one pointer-sized word of an edge property. Properties 772 and 775 are used as pairs
    // indexed by side: 772 gives the polygon on that side, 775 the edge that follows this one in
    // that polygon's outline.
    void *edgeWord(void *e, RtPropertyId id, int index = 0) {
        RtData d{};
        EXPECT_EQ(RiEdgeGetProperty(prim, e, id, &d), 0u);
        void *v = nullptr;
        if (d.u.ptr) std::memcpy(&v, (char *)d.u.ptr + index * sizeof(void *), sizeof v);
        return v;
    }
    // Checks the edges of the primitive: each is shared (0x10, two polygons)
    // or unmatched (0x2, one), starts at a node of its side-0 polygon's
    // outline, and every polygon's edge ring follows its outline node by
    // node. Answers the counts.
    EdgeCounts checkEdges() {
        EdgeCounts n;
        auto flagsOf = [&](void *e) {
            RtData d{};
            EXPECT_EQ(RiEdgeGetProperty(prim, e, RI_EDGE_FLAGS, &d), 0u);
            RtNat32 f = 0;
            std::memcpy(&f, d.u.ptr, sizeof f);
            return f;
        };
        void *first = get<void *>(nullptr, RI_PROP_EDGES);
        // The edge list is walked like the polygon list, with a limit that turns a broken ring
        // into a wrong count instead of a hang.
        for (void *e = first; e && n.edges < 100000;) {
            ++n.edges;
            const RtNat32 f = flagsOf(e);
            n.shared += f == 0x10;
            n.unmatched += f == 0x2;
            // The value 0x20 is let through as well but adds to neither counter, so edges can
            // exceed shared + unmatched. Callers that expect only the two kinds compare the sums
            // themselves.
            EXPECT_TRUE(f == 0x10 || f == 0x2 || f == 0x20) << std::hex << f;
            // The second polygon word has to be null exactly for unmatched edges.
            EXPECT_EQ(edgeWord(e, 772, 1) != nullptr, f != 0x2);
            auto *start = (RtGeomReference *)edgeWord(e, RI_EDGE_VREFS);
            auto *ring = get<RtGeomReference *>(edgeWord(e, 772, 0), RI_POLY_VREFS);
            bool found = false;
            // Compares reference nodes, not the vertices they name, so an edge that starts at
            // another polygon's node for the same vertex is caught. Ending after the test of
            // `ring` itself makes sure the last node is looked at too.
            for (RtGeomReference *r = ring->next;; r = r->next) {
                found |= r == start;
                if (r == ring) break;
            }
            EXPECT_TRUE(found);
            e = edgeWord(e, RI_EDGE_NEXT);
            if (e == first) break;
        }
        // Second pass, from the polygons' side: the outline and the edge ring are stepped
        // together, one edge per outline node.
        for (void *p : polygonsNow()) {
            auto *ring = get<RtGeomReference *>(p, RI_POLY_VREFS);
            void *e = get<void *>(p, RI_POLY_EDGES);
            RtGeomReference *r = ring;
            size_t k = 0;
            do {
                // Stepping first pairs the polygon's first edge with the first outline node, since
                // `ring` is the last one.
                r = r->next;
                if (!e) {
                    ADD_FAILURE() << "edge ring shorter than the outline";
                    return n;
                }
                // A polygon can lie on both sides of one edge. The polygon words then can't tell
                // the sides apart, so the start node decides: side 0 if the edge starts at the
                // current node, otherwise side 1.
                const bool both = edgeWord(e, 772, 0) == p && edgeWord(e, 772, 1) == p;
                auto *s0 = (RtGeomReference *)edgeWord(e, RI_EDGE_VREFS);
                const int side = both ? (s0 == r ? 0 : 1) : edgeWord(e, 772, 0) == p ? 0 : 1;
                EXPECT_EQ(edgeWord(e, 772, side), p);
                // An edge is stored in the direction of its side-0 polygon, and the other polygon
                // runs along it backwards, hence the swap. With the outlines {0, 3, 2, 1} and {0,
                // 1, 4, 5}, the first passes the common edge as 1 to 0 and the second as 0 to 1.
                void *a = s0->entity, *b = s0->next->entity;
                if (side) std::swap(a, b);
                EXPECT_EQ(a, r->entity);
                EXPECT_EQ(b, r->next->entity);
                e = edgeWord(e, 775, side);
                ++k;
            } while (r != ring && k < 1000);
            // After one step per outline node the walk must be back at the first edge, which rules
            // out an edge ring longer than the outline.
            EXPECT_EQ(e, get<void *>(p, RI_POLY_EDGES));
        }
        return n;
    }
    // Counts by following the links from the primitive's head, so vertices that a split adds are
    // included once they are linked in. The count stops at 1000; the meshes here stay well below
    // that.
    RtNat32 vertexCount() {
        RtData d{};
        EXPECT_EQ(RiPrimitiveGetProperty(prim, RI_PROP_VERTS, &d), 0u);
        void *first = nullptr;
        std::memcpy(&first, d.u.ptr, sizeof first);
        RtNat32 n = 0;
        for (void *v = first; v && n < 1000;) {
            ++n;
            v = get<void *>(v, RI_VERT_NEXT);
            if (v == first) break;
        }
        return n;
    }
    // Crease angle (degrees) and normal-generation flags.
    void setNormalControls(double angle, RtNat32 flags) {
        // Each control is read first and only its payload replaced, so the rest of the RtData goes
        // back as the library gave it. Call this before the RI_VERT_NORMAL reset that is meant to
        // use the settings.
        RtData d{};
        ASSERT_EQ(RiControlGet(0x20006, &d), 0u);
        d.u.d = angle;
        ASSERT_EQ(RiControlSet(0x20006, &d), 0u);
        ASSERT_EQ(RiControlGet(0x20007, &d), 0u);
        d.u.n32 = flags;
        ASSERT_EQ(RiControlSet(0x20007, &d), 0u);
    }
};

// Corners at distance 1 from the origin along each axis, so a corner's coordinates divided by
// sqrt(3) are also its averaged unit normal.
const std::vector<V3> CUBE = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                              {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
// Outward (counter-clockwise seen from outside) faces.
const std::vector<std::vector<int>> CUBE_FACES = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                  {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};

TEST_F(PolyTest, NewPolygonNamesItselfAndItsPrimitive) {
    makePrim(RI_PRIM_MESH, {RI_POLY_PRIM, RI_POLY_PREV, RI_POLY_NVERTS, RI_VERT_NORMAL});
    void *p = RiPolygonCreate(prim);
    ASSERT_NE(p, nullptr);
    // A new polygon is a ring of one, linked to itself in both directions, until something links
    // it elsewhere.
    EXPECT_EQ(get<void *>(p, RI_POLY_NEXT), p);
    EXPECT_EQ(get<void *>(p, RI_POLY_PREV), p);
    EXPECT_EQ(get<RtNat32>(p, RI_POLY_NVERTS), 0u);
    RtData d{};
    ASSERT_EQ(RiPolygonGetProperty(nullptr, p, RI_POLY_PRIM, &d), 0u); // primitive from the first word
    RtPrim *owner = nullptr;
    std::memcpy(&owner, d.u.ptr, sizeof owner);
    EXPECT_EQ(owner, prim);
    // Destroying the polygon leaves the vertices of its outline alive.
    void *v = RiVertexCreate(prim);
    setPtr(p, RI_POLY_VREFS, RiVertexReferenceCreate(v));
    EXPECT_EQ(RiPolygonDestroy(prim, p), 0u);
    // No normal was set on this vertex, so the 1.0 is the z a new vertex starts with.
    EXPECT_EQ(get<V3>(v, RI_VERT_NORMAL).z, 1.0); // still readable (ASan would report a freed block)
    EXPECT_EQ(RiVertexDestroy(prim, v), 0u);
}

// The default contents of RI_PRIM_POLYGON have no RI_POLY_NEXT, so from the head there is no way
// to a second polygon. That is why b survives the first destroy and needs to be made the head
// before the second.
TEST_F(PolyTest, PolygonsWithoutNextDestroyOnlyTheFirst) {
    prim = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_POLYGON), RI_PRIM_POLYGON);
    ASSERT_NE(prim, nullptr);
    ASSERT_LT(RiContentsFindOffset(prim->contents, RI_POLY_NEXT), 0);
    void *a = RiPolygonCreate(prim), *b = RiPolygonCreate(prim);
    setPtr(nullptr, RI_PROP_POLYS, a);
    EXPECT_EQ(RiPolygonDestroy(prim, nullptr), 0u); // a only; "polys" left naming it
    setPtr(nullptr, RI_PROP_POLYS, b);              // b still alive (ASan would report a)
    EXPECT_EQ(RiPolygonDestroy(prim, nullptr), 0u);
    // The head still names the freed b. It is cleared so that destroying the primitive in
    // TearDown() does not reach it again.
    setPtr(nullptr, RI_PROP_POLYS, nullptr);
}

// Destroying all polygons, then all vertices, frees each block once (ASan
// reports a double free or a leak); the primitive's heads are left as they were.
TEST_F(PolyTest, DestroyAllWalksTheLists) {
    makePrim(RI_PRIM_MESH);
    build(CUBE, CUBE_FACES);
    EXPECT_EQ(RiPolygonDestroy(prim, nullptr), 0u);
    // Only the address is compared; the polygon behind it is already gone. Both heads are nulled
    // by the test itself, for the same reason as above, before TearDown() runs.
    EXPECT_EQ(get<void *>(nullptr, RI_PROP_POLYS), polys[0]);
    setPtr(nullptr, RI_PROP_POLYS, nullptr);
    EXPECT_EQ(RiVertexDestroy(prim, nullptr), 0u);
    setPtr(nullptr, RI_PROP_VERTS, nullptr);
}

// Two outcomes are told apart: a missing primitive or entity mostly answers 0 and does nothing,
// while a wrong kind of id, a missing output or missing input arrays answer RI_ERR_BAD_ARG.
TEST_F(PolyTest, NullArgumentsAnswerTheirStatus) {
    makePrim(RI_PRIM_MESH);
    void *v = RiVertexCreate(prim);
    RtData d{};
    double plane[4] = {};
    EXPECT_EQ(RiPolygonCreate(nullptr), nullptr);
    EXPECT_EQ(RiVertexCreate(nullptr), nullptr);
    EXPECT_EQ(RiPolygonDestroy(nullptr, nullptr), 0u);
    EXPECT_EQ(RiPolygonSetProperty(prim, nullptr, RI_POLY_PLANE, &d), 0u);
    EXPECT_EQ(RiPolygonGetProperty(prim, nullptr, RI_POLY_PLANE, &d), 0u);
    EXPECT_EQ(RiPolygonResetProperty(nullptr, nullptr, 0), 0u);
    // Without a primitive the vertex is left alone; v is used again below and destroyed at the
    // end.
    EXPECT_EQ(RiVertexDestroy(nullptr, v), 0u);
    EXPECT_EQ(RiVertexSetProperty(nullptr, v, RI_VERT_WORLD, &d), 0u);
    EXPECT_EQ(RiVertexGetProperty(prim, nullptr, RI_VERT_WORLD, &d), 0u);
    EXPECT_EQ(RiVertexInterpolate(nullptr, nullptr, 1, &v, plane, v), 0u);
    EXPECT_EQ(RiVertexIncrement(prim, v, 1.0, nullptr), 0u);
    EXPECT_EQ(RiVertexAssign(prim, nullptr, v), 0u);
    // Ids of another kind and missing outputs are refused.
    EXPECT_EQ(RiVertexGetProperty(prim, v, RI_POLY_PLANE, &d), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiVertexGetProperty(prim, v, RI_VERT_WORLD, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiVertexSetProperty(prim, v, RI_PROP_BOUNDS, &d), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiVertexInterpolate(prim, nullptr, 2, nullptr, plane, v), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiPolygonComputePlane(prim, nullptr, plane), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiVertexDestroy(prim, v), 0u);
}

// The entries name plain ints, which serve only as distinct addresses. This works because the
// rings that name them are destroyed with 0 as the last argument, which frees the entries and
// leaves what they name.
TEST_F(PolyTest, ReferenceRingsAppendRemoveAndDestroy) {
    makePrim(RI_PRIM_MESH);
    int a, b, c;
    RtGeomReference *ring = RiVertexReferenceAppend(nullptr, RiVertexReferenceCreate(&a));
    ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(&b));
    ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(&c));
    std::vector<void *> order;
    for (RtGeomReference *r = ring->next;; r = r->next) {
        order.push_back(r->entity);
        if (r == ring) break;
    }
    EXPECT_EQ(order, (std::vector<void *>{&a, &b, &c}));
    RtGeomReference *node = nullptr;
    // Takes out the first entry, the one after `ring`, and hands it over as a ring of its own. The
    // answer is the remaining ring, still given by its last entry: {a, b, c} becomes {b, c}, with
    // ring naming c.
    ring = RiVertexReferenceRemove(ring, &node);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->entity, &a);
    EXPECT_EQ(node->next, node);
    EXPECT_EQ(ring->next->entity, &b);
    EXPECT_EQ(RiVertexReferenceDestroy(prim, node, 0), 0u);
    // Removing without a place for the node frees it (the leak checker sees it).
    ring = RiVertexReferenceRemove(ring, nullptr);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->next->entity, &c);
    // Only c is left here, and taking out the last entry answers null, the same value Append
    // accepts as an empty ring.
    EXPECT_EQ(RiVertexReferenceRemove(ring, nullptr), nullptr);
    // The one-entry create is one function under its three names and ids.
    EXPECT_EQ((RtFunc)RiPrimitiveReferenceCreate, (RtFunc)RiVertexReferenceCreate);
    EXPECT_EQ((RtFunc)RiEdgeReferenceCreate, (RtFunc)RiVertexReferenceCreate);
    for (RtControlId id : {0x2046Eu, 0x20470u, 0x20474u}) EXPECT_EQ(RiCallBackGet(id), (RtFunc)RiVertexReferenceCreate);
    ring = RiPrimitiveReferenceCreate(&a);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->next, ring);
    EXPECT_EQ(ring->entity, &a);
    EXPECT_EQ(RiVertexReferenceDestroy(prim, ring, 0), 0u);
    // With destroy, each named vertex goes once, even when named twice.
    void *v = RiVertexCreate(prim);
    ring = RiVertexReferenceAppend(RiVertexReferenceCreate(v), RiVertexReferenceCreate(v));
    EXPECT_EQ(RiVertexReferenceDestroy(prim, ring, 1), 0u);
}

TEST_F(PolyTest, PlaneOfOutlines) {
    struct Case {
        const char *name;
        RtNat32 type;
        std::vector<V3> points;
        RtStatus status;
        // Three normal components and an offset d, with normal · point + d = 0. For the clockwise
        // square at z = 2 the normal is (0, 0, -1), so -1 * 2 + d = 0 gives d = 2; for the
        // triangle at x = 3, d = -3.
        double plane[4];
    };
    const Case cases[] = {
        {"ccw unit square", RI_PRIM_MESH, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0, {0, 0, 1, 0}},
        {"cw square at z=2", RI_PRIM_MESH, {{0, 0, 2}, {0, 1, 2}, {1, 1, 2}, {1, 0, 2}}, 0, {0, 0, -1, 2}},
        {"triangle x=3", RI_PRIM_POLYGON, {{3, 0, 0}, {3, 1, 0}, {3, 0, 1}}, 0, {1, 0, 0, -3}},
        {"collinear", RI_PRIM_MESH, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, 2, {7, 7, 7, 7}},
        {"polyline", RI_PRIM_POLYLINE, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0, {7, 7, 7, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makePrim(c.type);
        std::vector<int> outline;
        for (size_t i = 0; i < c.points.size(); ++i) outline.push_back((int)i);
        verts.clear(), polys.clear();
        build(c.points, {outline});
        // The sevens are a marker: the collinear and polyline cases expect them back, showing that
        // the output is not written. The two differ in status, 2 for the collinear outline and 0
        // for the polyline.
        double plane[4] = {7, 7, 7, 7};
        EXPECT_EQ(RiPolygonComputePlane(prim, polys[0], plane), c.status);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(plane[i], c.plane[i], 1e-12) << i;
        EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        prim = nullptr;
    }
}

// Star-shaped outlines at random: the area property agrees with the shoelace formula.
TEST_F(PolyTest, AreasAgreeWithShoelace) {
    // The seed is new on each run and goes into the trace, so a failing outline can be made again.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> radius(0.2, 3.0), turn(0.05, 1.0);
    for (int round = 0; round < 20; ++round) {
        makePrim(RI_PRIM_MESH, {RI_POLY_AREA});
        // Between 3 and 14 corners.
        const int n = 3 + (int)(rng() % 12);
        std::vector<double> angles;
        double a = 0;
        // The running sum makes the angles strictly increasing and leaves `a` holding the total,
        // by which they are scaled next.
        for (int i = 0; i < n; ++i) angles.push_back(a += turn(rng));
        std::vector<V3> pts;
        for (double t : angles) {
            // Scales the sums to one full turn. Turns of 0.5, 0.5 and 1.0 give sums 0.5, 1.0 and
            // 2.0, so the corners lie at 90, 180 and 360 degrees.
            const double r = radius(rng), ang = t / a * 2 * M_PI;
            pts.push_back({r * std::cos(ang), r * std::sin(ang), 0.5});
        }
        // The sum can come out negative although the angles rise, when one gap exceeds half a
        // turn. Corners at 30, 60 and 360 degrees with radii 1, 3 and 1 give 1.5 - 2.598 + 0.5 =
        // -0.598, halved to -0.299. The checks below therefore use the magnitude and the sign
        // separately.
        double shoelace = 0;
        for (int i = 0; i < n; ++i) shoelace += pts[i].x * pts[(i + 1) % n].y - pts[(i + 1) % n].x * pts[i].y;
        shoelace *= 0.5;
        std::vector<int> outline;
        for (int i = 0; i < n; ++i) outline.push_back(i);
        verts.clear(), polys.clear();
        build(pts, {outline});
        // build() resets only the plane, so the area has to be asked for explicitly.
        ASSERT_EQ(RiPolygonResetProperty(prim, polys[0], RI_POLY_AREA), 0u);
        // The plane follows the winding, so the area is the shoelace magnitude.
        EXPECT_NEAR(get<double>(polys[0], RI_POLY_AREA), std::fabs(shoelace), 1e-9) << "round " << round;
        // All points share z = 0.5, so the normal can only be (0, 0, 1) or (0, 0, -1), and the
        // sign of the shoelace sum tells which.
        EXPECT_EQ((get<std::array<double, 4>>(polys[0], RI_POLY_PLANE)[2]), shoelace > 0 ? 1.0 : -1.0);
        EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        prim = nullptr;
    }
}

// Three faces with axis-aligned unit normals meet at each corner. At (1, 1, 1) they add up to (1,
// 1, 1), which normalises to 1/sqrt(3) per component. Averaging adds no vertices, so the count
// stays 8.
TEST_F(PolyTest, AveragedCubeNormalsPointToTheCorners) {
    makePrim(RI_PRIM_MESH);
    build(CUBE, CUBE_FACES);
    ASSERT_EQ(RiVertexResetProperty(prim, nullptr, RI_VERT_NORMAL), 0u);
    const double k = 1 / std::sqrt(3.0);
    for (size_t i = 0; i < verts.size(); ++i) {
        const V3 n = normal(verts[i]);
        EXPECT_NEAR(n.x, CUBE[i].x * k, 1e-12) << i;
        EXPECT_NEAR(n.y, CUBE[i].y * k, 1e-12) << i;
        EXPECT_NEAR(n.z, CUBE[i].z * k, 1e-12) << i;
    }
    EXPECT_EQ(vertexCount(), 8u);
}

// Splitting by angle (flag 2) and at crease edges (flag 4) both give each
// cube corner one vertex per face.
TEST_F(PolyTest, CreaseAngleSplitsCubeCorners) {
    for (RtNat32 flags : {2u, 4u}) {
        SCOPED_TRACE(flags);
        makePrim(RI_PRIM_MESH);
        verts.clear(), polys.clear();
        build(CUBE, CUBE_FACES);
        // Neighbouring cube faces differ by 90 degrees, more than the 45 allowed here, so no
        // corner may share a normal: 8 corners times 3 faces gives the 24 vertices expected below.
        setNormalControls(45, flags);
        ASSERT_EQ(RiVertexResetProperty(prim, nullptr, RI_VERT_NORMAL), 0u);
        EXPECT_EQ(vertexCount(), 24u);
        // Every reference of every face names a vertex whose normal is the face's.
        for (void *p : polygonsNow()) {
            const auto plane = get<std::array<double, 4>>(p, RI_POLY_PLANE);
            auto *ring = get<RtGeomReference *>(p, RI_POLY_VREFS);
            for (RtGeomReference *r = ring->next;; r = r->next) {
                const V3 n = normal(r->entity);
                // Both vectors have length 1, so their dot product reaches 1 only when they point
                // the same way.
                EXPECT_NEAR(n.x * plane[0] + n.y * plane[1] + n.z * plane[2], 1.0, 1e-12);
                if (r == ring) break;
            }
        }
        EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        prim = nullptr;
    }
}

// Two squares meeting at a right angle along the edge (0,0,0)-(0,1,0), and
// two triangles touching only at a vertex.
TEST_F(PolyTest, NormalsAverageOrSplitByRule) {
    // The first square faces +z and the second +x, so their normals are 90 degrees apart. A limit
    // of 45 splits the two vertices of the common edge, 6 + 2 = 8, and a limit of 100 leaves all
    // 6.
    const std::vector<V3> pair = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 1}, {0, 0, 1}};
    const std::vector<std::vector<int>> pairFaces = {{0, 3, 2, 1}, {0, 1, 4, 5}};
    // Both triangles lie in z = 0 and face +z, so no angle separates them. With flag 4 vertex 0 is
    // still split, 5 + 1 = 6, because the triangles share no edge there. With flags 0 it stays
    // whole, and its normal is (0, 0, 1) either way.
    const std::vector<V3> bowtie = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}};
    const std::vector<std::vector<int>> bowtieFaces = {{0, 1, 2}, {0, 3, 4}};
    struct Case {
        const char *name;
        // Points and faces are held by reference, so the vectors above have to outlive the table.
        const std::vector<V3> &points;
        const std::vector<std::vector<int>> &faces;
        RtNat32 flags;
        double angle;
        RtNat32 vertices;
        bool averaged; // vertex 0 carries the normalised sum (1,0,1)/sqrt(2)
    } cases[] = {
        {"average", pair, pairFaces, 0, 45, 6, true},
        {"angle split", pair, pairFaces, 2, 45, 8, false},
        {"angle within crease", pair, pairFaces, 2, 100, 6, true},
        {"crease and border", pair, pairFaces, 4, 45, 8, false},
        {"no crease", pair, pairFaces, 4, 100, 6, true},
        {"touching fans", bowtie, bowtieFaces, 4, 45, 6, false},
        {"touching fans averaged", bowtie, bowtieFaces, 0, 45, 5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makePrim(RI_PRIM_MESH);
        verts.clear(), polys.clear();
        build(c.points, c.faces);
        setNormalControls(c.angle, c.flags);
        ASSERT_EQ(RiVertexResetProperty(prim, nullptr, RI_VERT_NORMAL), 0u);
        EXPECT_EQ(vertexCount(), c.vertices);
        const V3 n = normal(verts[0]);
        const double k = 1 / std::sqrt(2.0);
        if (c.averaged) {
            EXPECT_NEAR(n.x, k, 1e-12); // (0,0,1) + (1,0,0), normalised
            EXPECT_NEAR(n.y, 0, 1e-12);
            EXPECT_NEAR(n.z, k, 1e-12);
        } else {
            // For a unit vector the absolute components add up to 1 only when it lies along an
            // axis. The averaged normal (1, 0, 1)/sqrt(2) would give about 1.414.
            EXPECT_NEAR(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0, 1e-12); // one face's normal
        }
        EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        prim = nullptr;
    }
}

// Each face of the cube as two triangles: the diagonals are flat.
std::vector<std::vector<int>> triangulated(const std::vector<std::vector<int>> &quads) {
    std::vector<std::vector<int>> out;
    for (const auto &q : quads) {
        // Both triangles keep the winding of the quad and run along the diagonal q[0]-q[2] in
        // opposite directions, so it becomes a shared edge: {0, 3, 2, 1} gives {0, 3, 2} and {0,
        // 2, 1}. Each face must have four indices.
        out.push_back({q[0], q[1], q[2]});
        out.push_back({q[0], q[2], q[3]});
    }
    return out;
}

// Splitting at crease edges builds the edges and cuts each crease that
// separates its polygons into one unmatched edge per side. Whatever is cut,
// every polygon's edge ring follows its outline, every edge starts at a node
// of its side-0 polygon's outline, and V - E + F counts the pieces.
TEST_F(PolyTest, CreaseSplitKeepsEdgesConsistent) {
    const std::vector<V3> pair = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 1}, {0, 0, 1}};
    const std::vector<std::vector<int>> pairFaces = {{0, 3, 2, 1}, {0, 1, 4, 5}};
    const auto cubeTriangles = triangulated(CUBE_FACES);
    struct Case {
        const char *name;
        const std::vector<V3> &points;
        const std::vector<std::vector<int>> &faces;
        double angle;
        RtNat32 vertices, edges, shared, unmatched;
        // V - E + F is 1 for each separate open piece and 2 for the closed cube. Cutting the pair
        // gives 8 - 8 + 2 = 2, two loose squares; cutting the triangulated cube gives 24 - 30 + 12
        // = 6, where 6 of the 30 edges are the flat diagonals that stay shared.
        int euler;
    } cases[] = {
        {"pair cut", pair, pairFaces, 45, 8, 8, 0, 8, 2},
        {"pair whole", pair, pairFaces, 100, 6, 7, 1, 6, 1},
        {"cube cut", CUBE, CUBE_FACES, 45, 24, 24, 0, 24, 6},
        {"cube whole", CUBE, CUBE_FACES, 100, 8, 12, 12, 0, 2},
        {"triangulated cube cut", CUBE, cubeTriangles, 45, 24, 30, 6, 24, 6},
        {"triangulated cube whole", CUBE, cubeTriangles, 100, 8, 18, 18, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makePrim(RI_PRIM_MESH);
        verts.clear(), polys.clear();
        build(c.points, c.faces);
        // Flag 4 is the rule that builds edges; checkEdges() has nothing to walk without them.
        setNormalControls(c.angle, 4);
        ASSERT_EQ(RiVertexResetProperty(prim, nullptr, RI_VERT_NORMAL), 0u);
        EXPECT_TRUE(RiPrimitiveGetFlags(prim) & RI_PRIM_HAS_EDGES);
        const EdgeCounts n = checkEdges();
        EXPECT_EQ(vertexCount(), c.vertices);
        EXPECT_EQ(n.edges, c.edges);
        EXPECT_EQ(get<RtNat32>(nullptr, RI_PROP_NEDGES), c.edges);
        EXPECT_EQ(n.shared, c.shared);
        EXPECT_EQ(n.unmatched, c.unmatched);
        // The counts are unsigned, so they are cast before subtracting. The polygons are counted
        // afresh from the primitive because the addresses in polys may be out of date after the
        // reset.
        EXPECT_EQ((int)c.vertices - (int)c.edges + (int)polygonsNow().size(), c.euler);
        EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        prim = nullptr;
    }
}

// Random height fields with holes (cells left out, quads or two triangles)
// split at random crease angles: the edges stay consistent and the counts
// agree with the lists.
TEST_F(PolyTest, RandomCreaseSplitsKeepEdgesConsistent) {
    std::mt19937 rng(testSeed());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // 2 to 5 cells per side, with (n + 1) * (n + 1) points. All points become vertices, even
        // those that no face uses because the cells around them are holes.
        const int n = 2 + (int)(rng() % 4);
        std::uniform_real_distribution<double> height(-1, 1);
        std::vector<V3> points;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) points.push_back({(double)i, (double)j, height(rng)});
        std::vector<std::vector<int>> faces;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // Corners of cell (i, j), listed counter-clockwise seen from +z so that
                // neighbouring faces agree in winding. With n = 2, cell (1, 0) has a = 3, b = 6, c
                // = 7, d = 4.
                const int a = i * (n + 1) + j, b = a + n + 1, c = b + 1, d = a + 1;
                switch (rng() % 4) {
                case 0: break; // a hole
                case 1: faces.push_back({a, b, c, d}); break;
                // Two of the four values land here, so on average half the cells become a pair of
                // triangles.
                default:
                    faces.push_back({a, b, c});
                    faces.push_back({a, c, d});
                }
            }
        // The replacement is the first cell as two triangles; for n = 2 that is {0, 3, 4} and {0,
        // 4, 1}.
        if (faces.size() < 2) // one polygon takes its plane normal: no edges are built
            faces = {{0, n + 1, n + 2}, {0, n + 2, 1}};
        makePrim(RI_PRIM_MESH);
        verts.clear(), polys.clear();
        build(points, faces);
        setNormalControls(std::uniform_real_distribution<double>(0, 180)(rng), 4);
        ASSERT_EQ(RiVertexResetProperty(prim, nullptr, RI_VERT_NORMAL), 0u);
        const EdgeCounts e = checkEdges();
        EXPECT_EQ(e.edges, get<RtNat32>(nullptr, RI_PROP_NEDGES));
        // Stricter than checkEdges() alone: an edge flagged 0x20 would make the sum fall short.
        EXPECT_EQ(e.shared + e.unmatched, e.edges);
        EXPECT_EQ(vertexCount(), get<RtNat32>(nullptr, RI_PROP_NVERTS));
        EXPECT_EQ(polygonsNow().size(), faces.size());
        EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        prim = nullptr;
    }
}

// A mesh whose polygons carry no "next" has one polygon (its own next):
// every vertex takes that polygon's plane normal.
TEST_F(PolyTest, MeshWithoutPolygonLinksTakesThePlaneNormal) {
    // The list leaves out RI_POLY_NEXT on purpose. build() sets that link on each polygon, so the
    // vertices, ring and polygon are put together by hand here.
    const RtPropertyId ids[] = {RI_PROP_POLYS, RI_PROP_VERTS, RI_POLY_PLANE, RI_VERT_NEXT, RI_VERT_NORMAL};
    prim = RiPrimitiveCreate(RiContentsMatch(5, ids), RI_PRIM_MESH);
    ASSERT_NE(prim, nullptr);
    // The triangle lies in x = 0, and (0, 1, 0) x (0, 0, 1) gives the normal (1, 0, 0).
    const V3 points[3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    RtGeomReference *ring = nullptr;
    for (const V3 &p : points) {
        void *v = RiVertexCreate(prim);
        ASSERT_NE(v, nullptr);
        RtData d = addrOf(&p);
        ASSERT_EQ(RiVertexSetProperty(prim, v, RI_VERT_WORLD, &d), 0u);
        verts.push_back(v);
        ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(v));
    }
    for (size_t i = 0; i < 3; ++i) setPtr(verts[i], RI_VERT_NEXT, verts[(i + 1) % 3]);
    setPtr(nullptr, RI_PROP_VERTS, verts[0]);
    void *poly = RiPolygonCreate(prim);
    setPtr(poly, RI_POLY_VREFS, ring);
    setPtr(nullptr, RI_PROP_POLYS, poly);
    // The plane is computed before the normals are reset, since they are expected to come from it.
    ASSERT_EQ(RiPolygonResetProperty(prim, poly, RI_POLY_PLANE), 0u);
    ASSERT_LT(RiContentsFindOffset(prim->contents, RI_POLY_NEXT), 0);
    ASSERT_EQ(RiVertexResetProperty(prim, nullptr, RI_VERT_NORMAL), 0u);
    for (void *v : verts) {
        const V3 n = normal(v);
        EXPECT_NEAR(n.x, 1, 1e-12);
        EXPECT_NEAR(n.y * n.y + n.z * n.z, 0, 1e-12);
    }
}

TEST_F(PolyTest, InterpolationWeightsAndNearestCopy) {
    makePrim(RI_PRIM_MESH, {RI_VERT_NORMAL, RI_VERT_FLAGS});
    void *a = RiVertexCreate(prim), *b = RiVertexCreate(prim), *t = RiVertexCreate(prim);
    const V3 wa{0, 0, 0}, wb{4, 8, -4}, na{1, 0, 0}, nb{0, 1, 0};
    const RtNat32 fa = 3, fb = 5;
    auto set = [&](void *v, RtPropertyId id, const void *value) {
        RtData d = addrOf(value);
        ASSERT_EQ(RiVertexSetProperty(prim, v, id, &d), 0u);
    };
    set(a, RI_VERT_WORLD, &wa), set(b, RI_VERT_WORLD, &wb);
    set(a, RI_VERT_NORMAL, &na), set(b, RI_VERT_NORMAL, &nb);
    set(a, RI_VERT_FLAGS, &fa), set(b, RI_VERT_FLAGS, &fb);
    void *const vs[2] = {a, b};
    // The weighted position is 0.25 * (0, 0, 0) + 0.75 * (4, 8, -4) = (3, 6, -3). The normals
    // blend to (0.25, 0.75, 0), about 0.79 long, so the length check below shows that the result
    // is renormalised.
    const double w1[2] = {0.25, 0.75};
    ASSERT_EQ(RiVertexInterpolate(prim, nullptr, 2, vs, w1, t), 0u);
    const V3 w = get<V3>(t, RI_VERT_WORLD), n = normal(t);
    EXPECT_DOUBLE_EQ(w.x, 3);
    EXPECT_DOUBLE_EQ(w.y, 6);
    EXPECT_DOUBLE_EQ(w.z, -3);
    EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-12);
    EXPECT_EQ(get<RtNat32>(t, RI_VERT_FLAGS), fb); // the larger weight
    const double w2[2] = {0.5, 0.5};
    ASSERT_EQ(RiVertexInterpolate(prim, nullptr, 2, vs, w2, t), 0u);
    EXPECT_EQ(get<RtNat32>(t, RI_VERT_FLAGS), fa); // equal weights: the first
    // Into a vertex of another layout: the common properties only.
    RtContents *narrow = RiContentsSubtract(prim->contents, 1, std::vector<RtPropertyId>{RI_VERT_NORMAL}.data());
    ASSERT_NE(narrow, nullptr);
    // The target is plain memory sized from the narrower contents, not a vertex of the primitive,
    // so its position has to be read back at the offset those contents give.
    std::vector<char> other(RiContentsGetEntitySize(narrow, RI_KINDS_VERTEX) + 8, 0);
    ASSERT_EQ(RiVertexInterpolate(prim, narrow, 2, vs, w1, other.data()), 0u);
    V3 ow;
    std::memcpy(&ow, other.data() + RiContentsFindOffset(narrow, RI_VERT_WORLD), sizeof ow);
    EXPECT_DOUBLE_EQ(ow.y, 6);
    // Increment: world + step x delta, the normal renormalised, flags kept.
    RiVertexAssign(prim, t, a);
    ASSERT_EQ(RiVertexIncrement(prim, t, 0.5, b), 0u);
    const V3 iw = get<V3>(t, RI_VERT_WORLD), in = normal(t);
    EXPECT_DOUBLE_EQ(iw.x, 2);
    EXPECT_DOUBLE_EQ(iw.z, -2);
    // (1, 0, 0) + 0.5 * (0, 1, 0) = (1, 0.5, 0) has length sqrt(1.25), so x becomes 1 / sqrt(1.25)
    // = 2 / sqrt(5), about 0.894.
    EXPECT_NEAR(in.x, 2 / std::sqrt(5.0), 1e-12);
    EXPECT_EQ(get<RtNat32>(t, RI_VERT_FLAGS), fa);
    // These vertices were not linked into the primitive's list, so each one is destroyed by hand.
    for (void *v : {a, b, t}) EXPECT_EQ(RiVertexDestroy(prim, v), 0u);
}

// Looking a function up by its id must answer the very function that the name refers to; the casts
// to RtFunc only make the differing signatures comparable.
TEST_F(PolyTest, CallbackTableAnswersPolygonAndVertexFunctions) {
    EXPECT_EQ(RiCallBackGet(0x2048F), (RtFunc)RiPolygonCreate);
    EXPECT_EQ(RiCallBackGet(0x2048B), (RtFunc)RiPolygonGetProperty);
    EXPECT_EQ(RiCallBackGet(0x2047A), (RtFunc)RiVertexInterpolate);
    EXPECT_EQ(RiCallBackGet(0x20473), (RtFunc)RiVertexReferenceDestroy);
}

} // namespace
