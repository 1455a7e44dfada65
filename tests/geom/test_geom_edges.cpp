// Edges built from polygons and polyline chains (counts, classification,
// polygon edge rings, crease edges between split vertices), the edge entry
// points, and primitive tags.
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "geom_fixture.h"

namespace {

// Builds small primitives by hand, has the library generate their edges by resetting
// RI_PROP_EDGES, then reads the result back through the property calls. The fixture holds one
// current primitive plus the vertex and polygon pointers that tests index into. A test calls make
// to fix the contents, then build to create and link the entities, and only then asks for edges.
// The helpers edges, flagCounts and ringAround walk the generated links, so the expectations are
// counts per flag value and ring lengths. Other tests cover the edge calls on null or mismatched
// arguments, stored edge properties, and the tag counter.
constexpr RtPropertyId EDGE_POLYS = 772, EDGE_EDGES = 775;
// ORed into a primitive's flags to leave out the closing segment: a chain over four points then
// yields three edges instead of four.
constexpr RtNat32 OPEN = 0x800;

// Its address is handed over as the value of world positions and normals, so it must stay exactly
// three consecutive doubles.
struct P3 {
    double x, y, z;
};

// The typed value of an address.
RtData addr(const void *p) { return makePointer(const_cast<void *>(p)); }

class EdgeTest : public GeomTest {
protected:
    // The current primitive, owned by the fixture. A test that destroys it early must set this
    // back to null, or TearDown destroys it a second time.
    RtPrim *prim = nullptr;
    // Entities of the current primitive in creation order; face indices refer to positions in
    // verts. Both must be cleared before a second build, because build appends to them and the old
    // pointers belong to a destroyed primitive.
    std::vector<void *> verts, polys;

    void SetUp() override {
        GeomTest::SetUp();
        // The edge entry points declare the edge properties on first use.
        EXPECT_EQ(RiEdgeCreate(nullptr), nullptr);
    }
    // The primitive has to go before the base fixture tears down what it was set up with.
    void TearDown() override {
        if (prim) {
            EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        }
        GeomTest::TearDown();
    }

    // Every type, polylines included, starts from the mesh default contents plus the link
    // properties these helpers read and write. A test that needs further stored properties names
    // them in extra, since contents are chosen before any entity exists. The assertions return
    // only from this helper, not from the calling test.
    void make(RtNat32 type, std::vector<RtPropertyId> extra = {}) {
        for (RtPropertyId id : std::initializer_list<RtPropertyId>{RI_PROP_EDGES, RI_POLY_NEXT, RI_POLY_EDGES, RI_VERT_NEXT, EDGE_POLYS, EDGE_EDGES})
            extra.push_back(id);
        RtContents *c = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), (RtNat32)extra.size(), extra.data());
        ASSERT_NE(c, nullptr);
        prim = RiPrimitiveCreate(c, type);
        ASSERT_NE(prim, nullptr);
    }
    // The kind encoded in the property id picks the call, with vertex as the fallback. For
    // primitive properties entity is unused and callers pass null. value is the address of the
    // data, not the data itself.
    void set(void *entity, RtPropertyId id, const void *value) {
        RtData d = addr(value);
        switch (RI_PROP_KIND(id)) {
        case RI_KIND_PRIMITIVE: ASSERT_EQ(RiPrimitiveSetProperty(prim, id, &d), 0u); break;
        case RI_KIND_POLYGON: ASSERT_EQ(RiPolygonSetProperty(prim, entity, id, &d), 0u); break;
        case RI_KIND_EDGE: ASSERT_EQ(RiEdgeSetProperty(prim, entity, id, &d), 0u); break;
        default: ASSERT_EQ(RiVertexSetProperty(prim, entity, id, &d), 0u);
        }
    }
    // A pointer property's value is the pointer, so the address of the local v is passed; passing
    // v itself would store the bytes it points at.
    void setPtr(void *entity, RtPropertyId id, void *v) { set(entity, id, &v); }
    // Reads element index of a property as T, so T must match the stored element type:
    // get<double>(e, 774, 2) copies the eight bytes at offset 16. A failed call is recorded
    // without stopping the test, and a null data pointer yields a zero value.
    template <class T> T get(void *entity, RtPropertyId id, size_t index = 0) {
        RtData d{};
        RtStatus st = RI_PROP_KIND(id) == RI_KIND_PRIMITIVE ? RiPrimitiveGetProperty(prim, id, &d)
                      : RI_PROP_KIND(id) == RI_KIND_POLYGON ? RiPolygonGetProperty(prim, entity, id, &d)
                      : RI_PROP_KIND(id) == RI_KIND_EDGE    ? RiEdgeGetProperty(prim, entity, id, &d)
                                                            : RiVertexGetProperty(prim, entity, id, &d);
        EXPECT_EQ(st, 0u);
        T v{};
        if (d.u.ptr) std::memcpy(&v, (const char *)d.u.ptr + index * sizeof(T), sizeof v);
        return v;
    }
    // Needs at least one point, one face, and one index in each face, because verts[0], polys[0]
    // and ring->next are used unchecked. Vertices that no face names are allowed.
    void build(const std::vector<P3> &points, const std::vector<std::vector<int>> &faces) {
        for (const P3 &p : points) {
            void *v = RiVertexCreate(prim);
            ASSERT_NE(v, nullptr);
            set(v, RI_VERT_WORLD, &p);
            verts.push_back(v);
        }
        // The modulo links the last vertex back to the first, making a circular list; a single
        // vertex would point to itself.
        for (size_t i = 0; i < verts.size(); ++i) setPtr(verts[i], RI_VERT_NEXT, verts[(i + 1) % verts.size()]);
        setPtr(nullptr, RI_PROP_VERTS, verts[0]);
        for (const auto &f : faces) {
            void *p = RiPolygonCreate(prim);
            ASSERT_NE(p, nullptr);
            RtGeomReference *ring = nullptr;
            // Append returns the last reference of a circular ring, which is why its next is the
            // first one.
            for (int i : f) ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(verts[i]));
            setPtr(p, RI_POLY_VREFS, ring->next); // the first reference, as the builders name it
            polys.push_back(p);
        }
        for (size_t i = 0; i < polys.size(); ++i) setPtr(polys[i], RI_POLY_NEXT, polys[(i + 1) % polys.size()]);
        setPtr(nullptr, RI_PROP_POLYS, polys[0]);
    }
    // Follows the circular list until it meets the first edge again. The cap ends the walk if a
    // broken link never leads back there, and the caller's count then fails instead of the test
    // hanging.
    std::vector<void *> edges() {
        std::vector<void *> out;
        void *first = get<void *>(nullptr, RI_PROP_EDGES);
        for (void *e = first; e && out.size() < 10000;) {
            out.push_back(e);
            e = get<void *>(e, RI_EDGE_NEXT);
            if (e == first) break;
        }
        return out;
    }
    std::map<RtNat32, int> flagCounts() {
        std::map<RtNat32, int> n;
        for (void *e : edges()) ++n[get<RtNat32>(e, RI_EDGE_FLAGS)];
        return n;
    }
    // The edges around polygon p along "edges" (775), on the side p takes.
    size_t ringAround(void *p) {
        void *first = get<void *>(p, RI_POLY_EDGES);
        size_t n = 0;
        for (void *e = first; e && n < 100;) {
            ++n;
            // An edge has two polygon slots and a matching next link for each. Following the link
            // of the wrong slot would move on to the neighbouring polygon's ring. Slot 1 is
            // assumed when slot 0 is not p, and the check below confirms it.
            const int side = get<void *>(e, EDGE_POLYS, 0) == p ? 0 : 1;
            EXPECT_EQ(get<void *>(e, EDGE_POLYS, side), p);
            e = get<void *>(e, EDGE_EDGES, side);
            if (e == first) break;
        }
        return n;
    }
};

TEST_F(EdgeTest, IcosahedronObeysEulersFormula) {
    make(RI_PRIM_MESH);
    const double t = (1 + std::sqrt(5.0)) / 2;
    // Twenty triangles have 60 sides, and each side is shared by two faces, giving 30 edges. With
    // 12 vertices, 12 - 30 + 20 = 2.
    build({{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
           {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}},
          {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
           {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
           {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}});
    ASSERT_EQ(RiPrimitiveResetProperty(prim, RI_PROP_EDGES), 0u);
    EXPECT_TRUE(RiPrimitiveGetFlags(prim) & RI_PRIM_HAS_EDGES);
    const RtNat32 v = get<RtNat32>(nullptr, RI_PROP_NVERTS), f = get<RtNat32>(nullptr, RI_PROP_NPOLYS);
    const RtNat32 e = get<RtNat32>(nullptr, RI_PROP_NEDGES);
    EXPECT_EQ(v, 12u);
    EXPECT_EQ(f, 20u);
    EXPECT_EQ(e, 30u);
    EXPECT_EQ((int)v - (int)e + (int)f, 2);
    // The surface is closed, so no edge may carry the flag value 2 that edges with a single
    // polygon get in the cases below.
    EXPECT_EQ(flagCounts(), (std::map<RtNat32, int>{{0x10, 30}}));
    for (void *p : polys) EXPECT_EQ(ringAround(p), 3u);
    // Every undirected vertex pair is one edge.
    std::set<std::pair<void *, void *>> pairs;
    for (void *ed : edges()) {
        auto *r = get<RtGeomReference *>(ed, RI_EDGE_VREFS);
        void *a = r->entity, *b = r->next->entity;
        // Ordering the two addresses makes a-b and b-a the same key, so a duplicated edge would
        // leave fewer than 30 pairs.
        pairs.insert({std::min(a, b), std::max(a, b)});
    }
    EXPECT_EQ(pairs.size(), 30u);
    // A second reset keeps the edges it has.
    void *ring = get<void *>(nullptr, RI_PROP_EDGES);
    ASSERT_EQ(RiPrimitiveResetProperty(prim, RI_PROP_EDGES), 0u);
    EXPECT_EQ(get<void *>(nullptr, RI_PROP_EDGES), ring);
}

struct ClassCase {
    const char *name;
    RtNat32 type, flags;
    std::vector<std::vector<int>> faces;
    std::map<RtNat32, int> expected; // edge flags -> number of edges
};

TEST_F(EdgeTest, EdgesAreClassified) {
    // Points of a square and a fan centre; a fan of 10 triangles gives its
    // centre more edge starts than the seven table slots.
    std::vector<P3> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Rim points take indices 4 to 13 after the square's four, one every 36 degrees. The last
    // triangle wraps round to {14, 13, 4}. Ten spokes are shared by two triangles and ten rim
    // edges belong to one.
    std::vector<std::vector<int>> fan;
    for (int i = 0; i < 10; ++i) {
        pts.push_back({std::cos(i * 0.6283185307179586), std::sin(i * 0.6283185307179586), 1});
    }
    pts.push_back({0, 0, 2}); // index 14
    for (int i = 0; i < 10; ++i) fan.push_back({14, 4 + i, 4 + (i + 1) % 10});
    const ClassCase cases[] = {
        {"two triangles sharing an edge", RI_PRIM_MESH, 0, {{0, 1, 2}, {0, 2, 3}}, {{0x10, 1}, {2, 4}}},
        {"three polygons on one directed edge", RI_PRIM_MESH, 0, {{0, 1, 2}, {1, 0, 3}, {0, 1, 3}},
         {{0x10, 3}, {2, 3}}}, // 0-1 again is new; 1-3 and 3-0 close the second polygon's
        {"a fan beyond seven edge starts", RI_PRIM_MESH, 0, fan, {{0x10, 10}, {2, 10}}},
        {"a single polygon", RI_PRIM_POLYGON, 0, {{0, 1, 2, 3}}, {{2, 4}}},
        {"a closed polyline", RI_PRIM_POLYLINE, 0, {{0, 1, 2, 3}}, {{2, 4}}},
        {"an open polyline", RI_PRIM_POLYLINE, OPEN, {{0, 1, 2, 3}}, {{2, 3}}},
        {"a polyline set", RI_PRIM_POLYLINESET, OPEN, {{0, 1, 2}, {2, 3}}, {{2, 3}}},
    };
    // The flags are set before build and the edge reset, because they decide whether a chain is
    // closed. Each case destroys its own primitive so the next starts afresh.
    for (const ClassCase &c : cases) {
        SCOPED_TRACE(c.name);
        verts.clear();
        polys.clear();
        make(c.type);
        if (c.flags) {
            ASSERT_EQ(RiPrimitiveSetFlags(prim, RiPrimitiveGetFlags(prim) | c.flags), 0u);
        }
        build(pts, c.faces);
        ASSERT_EQ(RiPrimitiveResetProperty(prim, RI_PROP_EDGES), 0u);
        EXPECT_EQ(flagCounts(), c.expected);
        EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        prim = nullptr;
    }
}

// The second quad runs 5-4 where the first runs 1-2. Through the covert links these are the same
// side in opposite directions, so eight polygon sides make seven edges: one shared and six outer.
// Only the shared edge's flags depend on the normals.
TEST_F(EdgeTest, SplitVerticesWithDifferentNormalsMakeACrease) {
    for (bool differ : {true, false}) {
        SCOPED_TRACE(differ ? "normals differ" : "normals agree");
        verts.clear();
        polys.clear();
        make(RI_PRIM_MESH, {RI_VERT_COVERT, RI_VERT_NORMAL});
        // Two quads meeting along 1-2; the second uses copies 4, 5 of 1, 2.
        build({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 1}, {2, 1, 1}},
              {{0, 1, 2, 3}, {4, 6, 7, 5}});
        setPtr(verts[4], RI_VERT_COVERT, verts[1]);
        setPtr(verts[5], RI_VERT_COVERT, verts[2]);
        // Both choices are unit vectors, 45 degrees apart. Only the copies 4 and 5 are given a
        // normal here; vertices 1 and 2 keep what the library supplies.
        const P3 side = differ ? P3{0.7071067811865476, 0, 0.7071067811865476} : P3{0, 0, 1};
        set(verts[4], RI_VERT_NORMAL, &side);
        set(verts[5], RI_VERT_NORMAL, &side);
        ASSERT_EQ(RiPrimitiveResetProperty(prim, RI_PROP_EDGES), 0u);
        EXPECT_EQ(flagCounts(), (std::map<RtNat32, int>{{differ ? 0x1000u : 0x10u, 1}, {2, 6}}));
        EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        prim = nullptr;
    }
}

TEST_F(EdgeTest, DestroyingEdgesLeavesNothingNamingThem) {
    make(RI_PRIM_MESH);
    build({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    ASSERT_EQ(RiPrimitiveResetProperty(prim, RI_PROP_EDGES), 0u);
    // Two triangles have six sides and share the diagonal 0-2, which leaves five edges.
    ASSERT_EQ(edges().size(), 5u);
    // A null edge stands for all edges of the primitive.
    EXPECT_EQ(RiEdgeDestroy(prim, nullptr), 0u);
    EXPECT_EQ(get<void *>(nullptr, RI_PROP_EDGES), nullptr);
    EXPECT_FALSE(RiPrimitiveGetFlags(prim) & RI_PRIM_HAS_EDGES);
    EXPECT_EQ(get<void *>(polys[0], RI_POLY_EDGES), nullptr);
    // They can be built again; the primitive's destroy frees them (ASan).
    ASSERT_EQ(RiPrimitiveResetProperty(prim, RI_PROP_EDGES), 0u);
    EXPECT_EQ(edges().size(), 5u);
}

TEST_F(EdgeTest, EntryPoints) {
    EXPECT_EQ(RiEdgeDestroy(nullptr, nullptr), 0u);
    EXPECT_EQ(RiEdgeResetProperty(nullptr, nullptr, 0), 0u);
    // From here on the primitive is real and the edge is null, which get and set also accept with
    // status 0.
    make(RI_PRIM_MESH);
    RtData d{};
    EXPECT_EQ(RiEdgeGetProperty(prim, nullptr, RI_EDGE_FLAGS, &d), 0u);
    EXPECT_EQ(RiEdgeSetProperty(prim, nullptr, RI_EDGE_FLAGS, &d), 0u);
    void *e = RiEdgeCreate(prim);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(get<void *>(e, EDGE_EDGES, 0), e); // initialised to the edge itself
    EXPECT_EQ(get<void *>(e, EDGE_EDGES, 1), e);
    EXPECT_EQ(get<void *>(e, EDGE_POLYS, 0), nullptr);
    EXPECT_EQ(RiEdgeGetProperty(prim, e, RI_VERT_WORLD, &d), RI_ERR_BAD_ARG); // not an edge id
    const RtNat32 flags = 0x20;
    set(e, RI_EDGE_FLAGS, &flags);
    EXPECT_EQ(get<RtNat32>(e, RI_EDGE_FLAGS), 0x20u);
    EXPECT_EQ(RiEdgeResetProperty(prim, e, EDGE_EDGES), 0u);
    // A one-node vertex reference ring of an edge is the edge's own.
    void *v = RiVertexCreate(prim);
    // The edge takes over this reference, so the test must not free it. The vertex it names stays
    // separate and is destroyed at the end, after the edge.
    setPtr(e, RI_EDGE_VREFS, RiVertexReferenceCreate(v));
    void *e2 = RiEdgeCreate(prim);
    RtGeomReference *list = nullptr;
    // Naming e twice checks that destroying the entities along with the list does not free the
    // same edge twice.
    for (void *x : {e, e2, e}) list = RiVertexReferenceAppend(list, RiVertexReferenceCreate(x));
    EXPECT_EQ(RiEdgeReferenceDestroy(prim, list, 1), 0u); // e once, e2, the ring (ASan)
    EXPECT_EQ(RiVertexDestroy(prim, v), 0u);
}

// A reset of "edges" relinks edges whose polygons were dropped (as a copy's
// are), and building edges gives the vertices "screen" when they lack it.
TEST_F(EdgeTest, ResetRelinksEdgesAndAddsScreen) {
    make(RI_PRIM_MESH);
    const RtPropertyId screen = RI_VERT_SCREEN;
    // Done before build, so the vertices are created without "screen" and edge generation has to
    // add it to a primitive that already has entities.
    ASSERT_EQ(RiPrimitiveSetContents(prim, RiContentsSubtract(prim->contents, 1, &screen)), 0u);
    build({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    ASSERT_EQ(RiPrimitiveResetProperty(prim, RI_PROP_EDGES), 0u);
    EXPECT_GE(RiContentsFindOffset(prim->contents, RI_VERT_SCREEN), 0);
    const std::map<RtNat32, int> classes{{0x10, 1}, {2, 4}};
    EXPECT_EQ(flagCounts(), classes);
    std::vector<void *> before = edges();
    // With a null edge the reset applies to every edge, clearing the polygon slots while the edges
    // themselves stay in the list.
    ASSERT_EQ(RiEdgeResetProperty(prim, nullptr, EDGE_POLYS), 0u);
    for (void *e : before) EXPECT_EQ(get<void *>(e, EDGE_POLYS, 0), nullptr);
    ASSERT_EQ(RiPrimitiveResetProperty(prim, RI_PROP_EDGES), 0u);
    std::vector<void *> after = edges();
    // Compared as sets, because only the identity of the edges matters here and not their order in
    // the list.
    EXPECT_EQ(std::set<void *>(after.begin(), after.end()), std::set<void *>(before.begin(), before.end()));
    EXPECT_EQ(flagCounts(), classes);
    for (void *p : polys) EXPECT_EQ(ringAround(p), 3u);
}

// "length" and "centre" are declared edge properties that edges store when
// their contents hold them; generation leaves them as reset.
TEST_F(EdgeTest, LengthAndCentreAreStoredEdgeProperties) {
    const struct {
        RtPropertyId id;
        const char *name;
        RtNat32 count;
    } props[] = {{773, "rigeom:length", 1}, {774, "rigeom:centre", 3}};
    for (const auto &p : props) {
        const char *name = nullptr;
        RtType type = 0;
        RtNat32 count = 0;
        RtNat16 size = 0;
        ASSERT_EQ(RiPropertyEnquire(p.id, &name, &type, &count, &size), 0u);
        EXPECT_STREQ(name, p.name);
        EXPECT_EQ(type, (RtType)RI_TYPE_FLOAT);
        EXPECT_EQ(count, p.count);
        // Eight bytes per double: 8 for the length and 24 for the three coordinates of the centre.
        EXPECT_EQ(size, 8 * p.count);
    }
    make(RI_PRIM_MESH, {773, 774});
    build({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}});
    ASSERT_EQ(RiPrimitiveResetProperty(prim, RI_PROP_EDGES), 0u);
    void *e = edges()[0];
    // The triangle's sides measure 1, 1 and about 1.41, so zero shows that generation computed no
    // length.
    EXPECT_EQ(get<double>(e, 773), 0.0);
    const double length = 2.5, centre[3] = {1, 2, 3};
    set(e, 773, &length);
    set(e, 774, centre);
    EXPECT_EQ(get<double>(e, 773), 2.5);
    EXPECT_EQ(get<double>(e, 774, 2), 3.0);
}

TEST_F(EdgeTest, PrimitiveTags) {
    // The tag counter outlives a single primitive, so it is reset first to make the expected
    // numbers independent of earlier use.
    EXPECT_EQ(RiPrimitiveTagReset(), 0u);
    EXPECT_EQ(RiPrimitiveTagGenerate(), 1u);
    EXPECT_EQ(RiPrimitiveTagGenerate(), 2u);
    EXPECT_EQ(RiPrimitiveTagSetSeed(0), 18u);
    EXPECT_EQ(RiPrimitiveTagGenerate(), 3u); // unchanged by the refused seed
    EXPECT_EQ(RiPrimitiveTagSetSeed(100), 0u);
    EXPECT_EQ(RiPrimitiveTagGenerate(), 100u);
    make(RI_PRIM_MESH);
    EXPECT_EQ(RiPrimitiveGetTag(prim), 101u); // a new primitive draws the next tag
    // Zero is refused as a tag just as it is as a seed, and it is also what a null primitive
    // reports.
    EXPECT_EQ(RiPrimitiveSetTag(prim, 0), 18u);
    EXPECT_EQ(RiPrimitiveSetTag(nullptr, 5), 18u);
    EXPECT_EQ(RiPrimitiveSetTag(prim, 77), 0u);
    EXPECT_EQ(RiPrimitiveGetTag(prim), 77u);
    EXPECT_EQ(RiPrimitiveGetTag(nullptr), 0u);
    // Leaves the counter near its start again, after the seed of 100 had moved it.
    EXPECT_EQ(RiPrimitiveTagReset(), 0u);
    EXPECT_EQ(RiPrimitiveTagGenerate(), 1u);
}

} // namespace
