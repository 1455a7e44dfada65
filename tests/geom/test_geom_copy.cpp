// Copying primitives, polygons, edges and vertices; moving a primitive to
// another contents; the copy map.
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "geom_fixture.h"

namespace {

// Builds small meshes by hand, copies them or moves them to another contents, and compares the
// results. Fields are read and written as raw bytes at offsets given by the primitive's current
// contents, so the helpers still work after a move changes the layout. Because a copy has other
// addresses than its source, outlines are compared as vertex positions and points by value, while
// pointer checks show what is shared and what is not. Contents that use the edge ids 772 and 775
// must be made after the edge properties are declared.
struct V3 {
    double x, y, z;
};

// Looked up afresh on each call, since a move to other contents can change the offset; negative
// when the property is not stored.
RtInt32 offOf(RtPrim *p, RtPropertyId id) { return RiContentsFindOffset(RiPrimitiveGetContents(p), id); }
// Primitive properties live in the primitive's own block, so the entity argument is ignored for
// them and callers pass null.
void *blockOf(RtPrim *p, RtPropertyId id, void *entity) {
    return RI_PROP_KIND(id) == RI_KIND_PRIMITIVE ? p->block : entity;
}
// Null can mean either that the property is not stored or that the stored pointer is null; callers
// that must tell them apart check offOf first.
void *ptrAt(RtPrim *p, void *entity, RtPropertyId id) {
    const RtInt32 o = offOf(p, id);
    if (o < 0) return nullptr;
    void *v;
    std::memcpy(&v, (char *)blockOf(p, id, entity) + o, sizeof v);
    return v;
}
// The pointer value itself is stored, not what it points to. A missing property fails the test but
// leaves only this helper, so the caller carries on.
void setPtrAt(RtPrim *p, void *entity, RtPropertyId id, const void *v) {
    const RtInt32 o = offOf(p, id);
    ASSERT_GE(o, 0) << id;
    std::memcpy((char *)blockOf(p, id, entity) + o, &v, sizeof v);
}
V3 worldOf(RtPrim *p, void *v) {
    V3 w{};
    std::memcpy(&w, (char *)v + offOf(p, RI_VERT_WORLD), sizeof w);
    return w;
}

// Follows a circular list from the head property through the next pointers and stops when it is
// back at the first entity, at a null pointer, or after 100000 entries, so that a broken chain
// that never returns to its start cannot hang the test. A null head gives an empty list.
std::vector<void *> listOf(RtPrim *p, RtPropertyId head, RtPropertyId next) {
    std::vector<void *> out;
    void *first = ptrAt(p, nullptr, head);
    for (void *e = first; e && out.size() < 100000;) {
        out.push_back(e);
        e = ptrAt(p, e, next);
        if (e == first) break;
    }
    return out;
}
// A ring is known by its last node, so the walk starts at the node after it. For the face {0, 3,
// 2, 1} the property names the node of vertex 1, and the result runs from the node of 0 to that of
// 1.
std::vector<RtGeomReference *> ringOf(void *last) {
    std::vector<RtGeomReference *> out;
    auto *l = (RtGeomReference *)last;
    if (!l) return out;
    RtGeomReference *r = l;
    do {
        r = r->next;
        out.push_back(r);
    } while (r != l);
    return out;
}

// The contents of mesh primitives plus extra ids.
RtContents *meshWith(std::vector<RtPropertyId> extra) {
    return RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), (RtNat32)extra.size(), extra.data());
}

// Builds a mesh of the given points and faces (indices), every vertex in the
// vertex list, one edge per polygon (naming its first outline node) when the
// contents store "edges".
RtPrim *buildMesh(RtContents *c, const std::vector<V3> &pts, const std::vector<std::vector<int>> &faces,
                  bool withEdges = true) {
    RtPrim *p = RiPrimitiveCreate(c, RI_PRIM_MESH);
    if (!p) return nullptr;
    std::vector<void *> verts;
    for (const V3 &w : pts) {
        void *v = RiVertexCreate(p);
        std::memcpy((char *)v + offOf(p, RI_VERT_WORLD), &w, sizeof w);
        verts.push_back(v);
    }
    // Closes the vertices into a ring: with 8 points, vertex 7 leads back to vertex 0. With no
    // points the loop does not run and the head is set to null.
    for (size_t i = 0; i < verts.size(); ++i) setPtrAt(p, verts[i], RI_VERT_NEXT, verts[(i + 1) % verts.size()]);
    setPtrAt(p, nullptr, RI_PROP_VERTS, verts.empty() ? nullptr : verts[0]);
    std::vector<void *> polys, edges;
    // Without a stored edge list there is nowhere to link edges, so none are made.
    withEdges = withEdges && offOf(p, RI_PROP_EDGES) >= 0;
    for (const auto &f : faces) {
        void *poly = RiPolygonCreate(p);
        RtGeomReference *ring = nullptr;
        // Each corner gets its own reference node, even where faces share a vertex, and the append
        // returns the ring's last node. Indices must be below the number of points.
        for (int i : f) ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(verts[i]));
        setPtrAt(p, poly, RI_POLY_VREFS, ring);
        polys.push_back(poly);
        if (withEdges) {
            void *e = RiGeomEntityCreate(p, RI_KIND_EDGE);
            // The last node's successor is the first corner. A face without corners would leave
            // the ring null here, so faces need at least one index when edges are built.
            setPtrAt(p, e, RI_EDGE_VREFS, ring->next);
            if (offOf(p, RI_POLY_EDGES) >= 0) setPtrAt(p, poly, RI_POLY_EDGES, e);
            edges.push_back(e);
        }
    }
    for (size_t i = 0; i < polys.size(); ++i) setPtrAt(p, polys[i], RI_POLY_NEXT, polys[(i + 1) % polys.size()]);
    setPtrAt(p, nullptr, RI_PROP_POLYS, polys.empty() ? nullptr : polys[0]);
    for (size_t i = 0; i < edges.size(); ++i) setPtrAt(p, edges[i], RI_EDGE_NEXT, edges[(i + 1) % edges.size()]);
    if (withEdges) setPtrAt(p, nullptr, RI_PROP_EDGES, edges.empty() ? nullptr : edges[0]);
    return p;
}

// Corners of a unit cube. The faces below turn the same way, so two faces use an edge in opposite
// directions, as 1 to 0 in the first and 0 to 1 in the third; 24 corners thus give 12 edges.
const std::vector<V3> CUBE = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const std::vector<std::vector<int>> CUBE_FACES = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                  {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};

// Outlines as vertex indices in the primitive's vertex list order.
std::vector<std::vector<int>> outlines(RtPrim *p) {
    // Positions in this list replace addresses, which lets a copy be compared with its source. An
    // outline vertex that is not in the list shows up as -1.
    std::vector<void *> verts = listOf(p, RI_PROP_VERTS, RI_VERT_NEXT);
    std::vector<std::vector<int>> out;
    for (void *poly : listOf(p, RI_PROP_POLYS, RI_POLY_NEXT)) {
        std::vector<int> f;
        for (RtGeomReference *r : ringOf(ptrAt(p, poly, RI_POLY_VREFS))) {
            int idx = -1;
            for (size_t i = 0; i < verts.size(); ++i)
                if (verts[i] == r->entity) idx = (int)i;
            f.push_back(idx);
        }
        out.push_back(f);
    }
    return out;
}
std::vector<V3> points(RtPrim *p) {
    std::vector<V3> out;
    for (void *v : listOf(p, RI_PROP_VERTS, RI_VERT_NEXT)) out.push_back(worldOf(p, v));
    return out;
}
bool samePoints(const std::vector<V3> &a, const std::vector<V3> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z) return false;
    return true;
}

using CopyTest = GeomTest;

TEST_F(CopyTest, MeshCopySharesNothingAndKeepsOrder) {
    RtPrim *src = buildMesh(meshWith({RI_VERT_NORMAL, RI_PROP_EDGES, RI_POLY_EDGES, RI_PROP_NPOLYS, RI_PROP_NVERTS,
                                      RI_POLY_NVERTS}),
                            CUBE, CUBE_FACES);
    ASSERT_NE(src, nullptr);
    RtPrim *copy = RiPrimitiveCopy(src, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(RiPrimitiveGetContents(copy), RiPrimitiveGetContents(src));
    EXPECT_EQ(RiPrimitiveGetFlags(copy) & RI_PRIM_TYPE_MASK, RI_PRIM_MESH);
    // Nothing shared: entities, reference nodes.
    std::vector<void *> mine;
    for (RtPropertyId h : {RI_PROP_POLYS, RI_PROP_VERTS, RI_PROP_EDGES}) {
        RtPropertyId next = h == RI_PROP_POLYS ? RI_POLY_NEXT : h == RI_PROP_VERTS ? RI_VERT_NEXT : RI_EDGE_NEXT;
        std::vector<void *> a = listOf(src, h, next), b = listOf(copy, h, next);
        EXPECT_EQ(a.size(), b.size()) << h;
        // Compares every pair and not just equal positions, so an entity shared at another place
        // in the list is found too.
        for (void *x : a)
            for (void *y : b) EXPECT_NE(x, y);
    }
    for (void *p : listOf(src, RI_PROP_POLYS, RI_POLY_NEXT))
        for (void *q : listOf(copy, RI_PROP_POLYS, RI_POLY_NEXT))
            EXPECT_NE(ptrAt(src, p, RI_POLY_VREFS), ptrAt(copy, q, RI_POLY_VREFS));
    // Recorded now because the source is destroyed before the copy is compared with them.
    const auto srcOutlines = outlines(src);
    const auto srcPoints = points(src);
    // Edges name the copy's own outline nodes and polygons their copied edge.
    std::vector<void *> cpolys = listOf(copy, RI_PROP_POLYS, RI_POLY_NEXT);
    std::vector<void *> cedges = listOf(copy, RI_PROP_EDGES, RI_EDGE_NEXT);
    ASSERT_EQ(cpolys.size(), cedges.size());
    for (size_t i = 0; i < cpolys.size(); ++i) {
        EXPECT_EQ(ptrAt(copy, cedges[i], RI_EDGE_VREFS), ((RtGeomReference *)ptrAt(copy, cpolys[i], RI_POLY_VREFS))->next);
        EXPECT_EQ(ptrAt(copy, cpolys[i], RI_POLY_EDGES), cedges[i]);
    }
    RtNat32 n = 0;
    std::memcpy(&n, (char *)copy->block + offOf(copy, RI_PROP_NPOLYS), sizeof n);
    EXPECT_EQ(n, 6u);
    std::memcpy(&n, (char *)copy->block + offOf(copy, RI_PROP_NVERTS), sizeof n);
    EXPECT_EQ(n, 8u);
    std::memcpy(&n, (char *)cpolys[0] + offOf(copy, RI_POLY_NVERTS), sizeof n);
    EXPECT_EQ(n, 4u);
    // The source goes; the copy stays whole (ASan sees any shared block).
    ASSERT_EQ(RiPrimitiveDestroy(src), 0u);
    EXPECT_EQ(outlines(copy), srcOutlines);
    EXPECT_TRUE(samePoints(points(copy), srcPoints));
    EXPECT_EQ(RiPrimitiveDestroy(copy), 0u);
}

// Edges built by the edge code: the copy's edges name its own outline
// nodes and polygons.
TEST_F(CopyTest, CopyOfBuiltEdges) {
    // Needed before meshWith: ids that are not declared are left out of a contents, and 772 would
    // then have no offset.
    RiEdgeCreate(nullptr); // declares the edge properties
    RtPrim *src = buildMesh(meshWith({RI_PROP_EDGES, RI_POLY_EDGES, RI_PROP_NEDGES, 772, 775}), CUBE, CUBE_FACES,
                            false);
    // Resetting the edge list builds it from the outlines: 6 faces with 4 sides make 24, and as
    // two faces share a side, 12 edges remain.
    ASSERT_EQ(RiPrimitiveResetProperty(src, RI_PROP_EDGES), 0u);
    ASSERT_EQ(listOf(src, RI_PROP_EDGES, RI_EDGE_NEXT).size(), 12u);
    RtPrim *copy = RiPrimitiveCopy(src, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(RiPrimitiveDestroy(src), 0u);
    std::vector<void *> polys = listOf(copy, RI_PROP_POLYS, RI_POLY_NEXT);
    std::vector<void *> nodes;
    for (void *p : polys)
        for (RtGeomReference *r : ringOf(ptrAt(copy, p, RI_POLY_VREFS))) nodes.push_back(r);
    auto contains = [](const std::vector<void *> &v, void *x) {
        for (void *y : v)
            if (y == x) return true;
        return false;
    };
    std::vector<void *> edges = listOf(copy, RI_PROP_EDGES, RI_EDGE_NEXT);
    ASSERT_EQ(edges.size(), 12u);
    const RtInt32 po = offOf(copy, 772);
    ASSERT_GE(po, 0);
    for (void *e : edges) {
        EXPECT_TRUE(contains(nodes, ptrAt(copy, e, RI_EDGE_VREFS)));
        // Property 772 holds two pointers side by side, at the offset and one pointer size
        // further; both must name polygons of the copy.
        for (int k = 0; k < 2; ++k) {
            void *p;
            std::memcpy(&p, (char *)e + po + k * (RtInt32)sizeof p, sizeof p);
            EXPECT_TRUE(contains(polys, p));
        }
    }
    RtNat32 n = 0;
    std::memcpy(&n, (char *)copy->block + offOf(copy, RI_PROP_NEDGES), sizeof n);
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(RiPrimitiveDestroy(copy), 0u);
}

TEST_F(CopyTest, CopyIntoOtherContents) {
    const RtPropertyId TEX = RI_VERT_TEXCOORDS;
    struct Case {
        std::vector<RtPropertyId> source, target;
        // A property the copy must lack and one it must gain with zero values; an id of 0 means
        // there is nothing to check.
        RtPropertyId absent, added;
    } cases[] = {
        {{RI_VERT_NORMAL}, {}, RI_VERT_NORMAL, 0},
        {{}, {TEX}, 0, TEX},
        {{RI_VERT_NORMAL}, {RI_VERT_NORMAL, TEX, RI_PROP_NPOLYS}, 0, TEX},
    };
    for (const Case &c : cases) {
        RtPrim *src = buildMesh(meshWith(c.source), CUBE, CUBE_FACES);
        ASSERT_NE(src, nullptr);
        if (offOf(src, RI_VERT_NORMAL) >= 0) {
            ASSERT_EQ(RiVertexResetProperty(src, nullptr, RI_VERT_NORMAL), 0u);
        }
        RtContents *target = meshWith(c.target);
        RtPrim *copy = RiPrimitiveCopy(src, target);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(RiPrimitiveGetContents(copy), target);
        if (c.absent) {
            EXPECT_LT(offOf(copy, c.absent), 0);
        }
        if (c.added) {
            for (void *v : listOf(copy, RI_PROP_VERTS, RI_VERT_NEXT)) {
                // Filled with ones so that the zeros expected below can come only from the copy's
                // block.
                double t[2] = {1, 1};
                std::memcpy(t, (char *)v + offOf(copy, c.added), sizeof t);
                EXPECT_EQ(t[0], 0.0);
                EXPECT_EQ(t[1], 0.0);
            }
        }
        if (offOf(src, RI_VERT_NORMAL) >= 0 && offOf(copy, RI_VERT_NORMAL) >= 0) {
            // Vertex 6 is the corner (1, 1, 1). The two layouts can differ, so each side uses the
            // offset of its own primitive.
            void *sv = listOf(src, RI_PROP_VERTS, RI_VERT_NEXT)[6], *cv = listOf(copy, RI_PROP_VERTS, RI_VERT_NEXT)[6];
            EXPECT_EQ(std::memcmp((char *)sv + offOf(src, RI_VERT_NORMAL), (char *)cv + offOf(copy, RI_VERT_NORMAL),
                                  3 * sizeof(double)),
                      0);
        }
        EXPECT_EQ(outlines(copy), outlines(src));
        EXPECT_TRUE(samePoints(points(copy), points(src)));
        EXPECT_EQ(RiPrimitiveDestroy(src), 0u);
        EXPECT_EQ(RiPrimitiveDestroy(copy), 0u);
    }
}

TEST_F(CopyTest, CovertOfCopiedVertices) {
    RtPrim *src = buildMesh(meshWith({RI_VERT_COVERT}), CUBE, CUBE_FACES);
    std::vector<void *> sv = listOf(src, RI_PROP_VERTS, RI_VERT_NEXT);
    setPtrAt(src, sv[1], RI_VERT_COVERT, sv[5]);
    // Primitive copy: "covert" names the copy of the vertex it named.
    RtPrim *copy = RiPrimitiveCopy(src, nullptr);
    ASSERT_NE(copy, nullptr);
    std::vector<void *> cv = listOf(copy, RI_PROP_VERTS, RI_VERT_NEXT);
    EXPECT_EQ(ptrAt(copy, cv[1], RI_VERT_COVERT), cv[5]);
    EXPECT_EQ(ptrAt(copy, cv[2], RI_VERT_COVERT), cv[2]);
    // Into a contents with "covert" from one without: each names itself.
    RtPrim *plain = buildMesh(meshWith({}), CUBE, CUBE_FACES);
    RtPrim *wide = RiPrimitiveCopy(plain, meshWith({RI_VERT_COVERT}));
    ASSERT_NE(wide, nullptr);
    for (void *v : listOf(wide, RI_PROP_VERTS, RI_VERT_NEXT)) EXPECT_EQ(ptrAt(wide, v, RI_VERT_COVERT), v);
    // A single vertex copy keeps the value byte for byte and is not linked.
    void *one = RiVertexCopy(src, sv[1]);
    ASSERT_NE(one, nullptr);
    // Copied alone, the vertex has no copy of vertex 5 to name, so it still names the one in the
    // source.
    EXPECT_EQ(ptrAt(src, one, RI_VERT_COVERT), sv[5]);
    const V3 w1 = worldOf(src, one), w0 = worldOf(src, sv[1]);
    EXPECT_EQ(std::memcmp(&w1, &w0, sizeof(V3)), 0);
    EXPECT_EQ(listOf(src, RI_PROP_VERTS, RI_VERT_NEXT).size(), 8u);
    EXPECT_EQ(RiVertexDestroy(src, one), 0u);
    for (RtPrim *p : {src, copy, plain, wide}) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

TEST_F(CopyTest, PolygonAndEdgeCopiesOwnTheirRings) {
    RtPrim *p = buildMesh(meshWith({RI_PROP_EDGES}), CUBE, CUBE_FACES);
    void *poly = listOf(p, RI_PROP_POLYS, RI_POLY_NEXT)[2];
    void *copy = RiPolygonCopy(p, poly);
    ASSERT_NE(copy, nullptr);
    auto a = ringOf(ptrAt(p, poly, RI_POLY_VREFS)), b = ringOf(ptrAt(p, copy, RI_POLY_VREFS));
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NE(a[i], b[i]);
        EXPECT_EQ(a[i]->entity, b[i]->entity);
    }
    EXPECT_EQ(ptrAt(p, copy, RI_POLY_NEXT), copy); // not linked
    EXPECT_EQ(listOf(p, RI_PROP_POLYS, RI_POLY_NEXT).size(), 6u);
    EXPECT_EQ(RiPolygonDestroy(p, copy), 0u);
    void *edge = listOf(p, RI_PROP_EDGES, RI_EDGE_NEXT)[0];
    void *ecopy = RiEdgeCopy(p, edge);
    ASSERT_NE(ecopy, nullptr);
    // Unlike the polygon copy, the edge copy names the very same outline node, which is part of a
    // polygon's ring; destroying the edge copy must leave that node in place.
    EXPECT_EQ(ptrAt(p, ecopy, RI_EDGE_VREFS), ptrAt(p, edge, RI_EDGE_VREFS));
    EXPECT_EQ(RiGeomEntityDestroy(p, RI_KIND_EDGE, ecopy), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

TEST_F(CopyTest, NullArguments) {
    RtPrim *p = buildMesh(meshWith({}), CUBE, CUBE_FACES);
    EXPECT_EQ(RiPrimitiveCopy(nullptr, nullptr), nullptr);
    EXPECT_EQ(RiPolygonCopy(nullptr, listOf(p, RI_PROP_POLYS, RI_POLY_NEXT)[0]), nullptr);
    EXPECT_EQ(RiPolygonCopy(p, nullptr), nullptr);
    EXPECT_EQ(RiEdgeCopy(p, nullptr), nullptr);
    EXPECT_EQ(RiVertexCopy(p, nullptr), nullptr);
    EXPECT_EQ(RiVertexCopy(nullptr, listOf(p, RI_PROP_VERTS, RI_VERT_NEXT)[0]), nullptr);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

TEST_F(CopyTest, GroupCopyHasItsOwnMemberList) {
    RtPrim *m1 = RiPrimitiveCreate(nullptr, RI_PRIM_MESH), *m2 = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    RtGeomReference *list = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, m1), m2);
    RtPrim *g = RiPrimitiveCreateGroup(list);
    // The group keeps its own member list, so the one passed in can be destroyed at once.
    RiPrimitiveReferenceDestroy(list, 0);
    ASSERT_NE(g, nullptr);
    RiPrimitiveSetFlags(g, RiPrimitiveGetFlags(g) | RI_PRIM_RETAINED | RI_PRIM_NO_DESTROY);
    RtPrim *c = RiPrimitiveCopy(g, nullptr);
    // Cleared on the source after copying and before both groups are destroyed; the copy must not
    // have taken the two flags over.
    RiPrimitiveSetFlags(g, RiPrimitiveGetFlags(g) & ~(RI_PRIM_RETAINED | RI_PRIM_NO_DESTROY));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(RiPrimitiveGetFlags(c) & (RI_PRIM_RETAINED | RI_PRIM_NO_DESTROY), 0u);
    auto a = ringOf(ptrAt(g, nullptr, RI_PROP_PREFS)), b = ringOf(ptrAt(c, nullptr, RI_PROP_PREFS));
    ASSERT_EQ(b.size(), 2u);
    // The nodes differ but the members are shared, so destroying both groups leaves m1 and m2 to
    // be destroyed once each.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(a[i], b[i]);
        EXPECT_EQ(a[i]->entity, b[i]->entity);
    }
    EXPECT_EQ(RiPrimitiveDestroy(g), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(c), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(m1), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(m2), 0u);
}

// Copy callbacks receive source and target, and find the copy in the map.
RtPrim *g_seenSource, *g_seenTarget, *g_mapped;
int g_vertexCopies;
RtStatus primCopyCb(RtPrim *s, RtPrim *t) {
    g_seenSource = s;
    g_seenTarget = t;
    // The map already leads from the source to its copy when this callback runs; once the copy is
    // finished the test finds null.
    g_mapped = (RtPrim *)RiCopyMapFind(s);
    return 0;
}
RtStatus vertCopyCb(RtPrim *, void *s, RtPrim *t, void *d) {
    ++g_vertexCopies;
    double x = 0;
    // The target's offset serves for the source as well, which requires that both have the same
    // contents. The test meets this by copying with null as the target contents.
    const RtInt32 o = RiContentsFindOffset(RiPrimitiveGetContents(t), RI_VERT_TEXCOORDS);
    std::memcpy(&x, (char *)s + o, sizeof x);
    x += 100;
    std::memcpy((char *)d + o, &x, sizeof x);
    return 0;
}

TEST_F(CopyTest, CopyCallbacks) {
    RtPropertyId pid = RiPrimitiveDeclareProperty("test:copied:0", RI_TYPE_NAT32, 1);
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(RiPropertySetCallBack(pid, 1, (RtFunc)primCopyCb), 0u);
    // Slot 16 is the vertex copy, while slot 1 above is the primitive copy. The vertex callback
    // runs once for each of the 8 vertices and turns the initial x of 0 into 100.
    ASSERT_EQ(RiPropertySetCallBack(RI_VERT_TEXCOORDS, 16, (RtFunc)vertCopyCb), 0u);
    RtPrim *src = buildMesh(meshWith({pid, RI_VERT_TEXCOORDS}), CUBE, CUBE_FACES);
    g_vertexCopies = 0;
    RtPrim *c = RiPrimitiveCopy(src, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(g_seenSource, src);
    EXPECT_EQ(g_seenTarget, c);
    EXPECT_EQ(g_mapped, c);
    EXPECT_EQ(g_vertexCopies, 8);
    double x = 0;
    std::memcpy(&x, (char *)listOf(c, RI_PROP_VERTS, RI_VERT_NEXT)[0] + offOf(c, RI_VERT_TEXCOORDS), sizeof x);
    EXPECT_EQ(x, 100.0);
    EXPECT_EQ(RiCopyMapFind(src), nullptr); // the map is gone after the copy
    EXPECT_EQ(RiPrimitiveDestroy(src), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(c), 0u);
}

TEST_F(CopyTest, CopyMap) {
    int a = 0, b = 0;
    char c[200], d[200];
    EXPECT_EQ(RiCopyMapAdd(&a, &b), 0u); // no map: nothing kept
    EXPECT_EQ(RiCopyMapFind(&a), nullptr);
    ASSERT_EQ(RiCopyMapCreate(3), 0u);
    EXPECT_EQ(RiCopyMapAdd(nullptr, &b), 0u);
    EXPECT_EQ(RiCopyMapAdd(&a, &b), 0u);
    EXPECT_EQ(RiCopyMapFind(&a), &b);
    ASSERT_EQ(RiCopyMapCreate(50), 0u); // nested
    // Maps form a stack: the new one hides the outer map's entries until it is destroyed.
    EXPECT_EQ(RiCopyMapFind(&a), nullptr);
    // Just the addresses matter, the arrays are not read. 200 entries go into a map created with
    // 50, so that number is no limit.
    for (int i = 0; i < 200; ++i) RiCopyMapAdd(c + i, d + i);
    EXPECT_EQ(RiCopyMapFind(c + 137), d + 137);
    EXPECT_EQ(RiCopyMapDestroy(), 0u);
    EXPECT_EQ(RiCopyMapFind(&a), &b);
    // Clearing empties the map but keeps it, so it still needs its own destroy.
    EXPECT_EQ(RiCopyMapClear(), 0u);
    EXPECT_EQ(RiCopyMapFind(&a), nullptr);
    EXPECT_EQ(RiCopyMapDestroy(), 0u);
    EXPECT_EQ(RiCopyMapDestroy(), 0u); // none left: nothing happens
}

// Moving to another contents: a primitive property keeps every entity
// record; a vertex property re-creates the vertices and follows the one set.
TEST_F(CopyTest, RelayoutKeepsOrFollowsEntities) {
    RtPrim *p = buildMesh(meshWith({}), CUBE, CUBE_FACES);
    auto polys = listOf(p, RI_PROP_POLYS, RI_POLY_NEXT), verts = listOf(p, RI_PROP_VERTS, RI_VERT_NEXT);
    const auto shape = outlines(p);
    RtNat32 width = 7;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = &width;
    // The value is passed by address. The primitive's block gains the field, so the polygon and
    // vertex addresses saved above must stay valid.
    ASSERT_EQ(RiPrimitiveSetProperty(p, RI_PROP_LINE_WIDTH, &d), 0u);
    EXPECT_EQ(listOf(p, RI_PROP_POLYS, RI_POLY_NEXT), polys);
    EXPECT_EQ(listOf(p, RI_PROP_VERTS, RI_VERT_NEXT), verts);
    double tex[2] = {0.25, 0.5};
    d.u.ptr = tex;
    void *v = verts[3];
    // The vertex is passed by address so that it can be set to its replacement. The addresses in
    // verts belong to the old records and must not be used after this call.
    ASSERT_EQ(RiGeomEntitySetProperty(p, &v, RI_VERT_TEXCOORDS, &d), 0u);
    auto moved = listOf(p, RI_PROP_VERTS, RI_VERT_NEXT);
    ASSERT_EQ(moved.size(), 8u);
    EXPECT_EQ(v, moved[3]);
    double got[2];
    std::memcpy(got, (char *)v + offOf(p, RI_VERT_TEXCOORDS), sizeof got);
    EXPECT_EQ(got[1], 0.5);
    EXPECT_EQ(outlines(p), shape);
    RtNat32 w = 0;
    std::memcpy(&w, (char *)p->block + offOf(p, RI_PROP_LINE_WIDTH), sizeof w);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

// Random copy, move and destroy sequences: every copy matches its source
// and ASan sees no leak or dangling reference.
TEST_F(CopyTest, RandomCopyDestroySequences) {
    const char *given = std::getenv("QUARN_SEED"); // replays a printed seed
    const unsigned seed = given ? (unsigned)std::strtoul(given, nullptr, 10) : std::random_device{}();
    std::cout << "[ seed ] CopyTest.RandomCopyDestroySequences " << seed << std::endl;
    std::mt19937 rng(seed);
    RiEdgeCreate(nullptr); // declares the edge properties
    RtContents *kinds[] = {meshWith({}), meshWith({RI_VERT_NORMAL}), meshWith({RI_PROP_EDGES, RI_POLY_EDGES}),
                           meshWith({RI_VERT_COVERT, RI_VERT_TEXCOORDS, RI_PROP_NPOLYS}),
                           meshWith({RI_PROP_EDGES, RI_POLY_EDGES, 772, 775, RI_VERT_NORMAL})};
    constexpr unsigned KINDS = sizeof kinds / sizeof *kinds;
    std::vector<RtPrim *> live;
    for (int step = 0; step < 300; ++step) {
        const int op = (int)(rng() % 5);
        // An empty list forces a build, since the other choices take an index modulo the number of
        // live primitives.
        if (op == 0 || live.empty()) {
            std::vector<V3> pts;
            std::vector<std::vector<int>> faces;
            const int n = 3 + (int)(rng() % 6);
            for (int i = 0; i < n; ++i) pts.push_back({(double)(rng() % 100), (double)(rng() % 100), (double)i});
            // Gives 0 to 4 faces, so meshes without polygons are copied and moved too.
            const int f = (int)(rng() % 5);
            for (int k = 0; k < f; ++k) {
                std::vector<int> face;
                // The limit is drawn again at each check, so a face gets 3 to 5 corners: at i = 3
                // the loop goes on when the draw gives 4 or 5, at i = 4 only with 5. A vertex may
                // come twice in one face.
                for (int i = 0; i < 3 + (int)(rng() % 3); ++i) face.push_back((int)(rng() % n));
                faces.push_back(face);
            }
            const bool generated = rng() % 2 == 0; // edges from the edge code, else one per polygon
            RtPrim *p = buildMesh(kinds[rng() % KINDS], pts, faces, !generated);
            ASSERT_NE(p, nullptr);
            // Three of the five contents hold no edge list, and the result is not checked here.
            if (generated) RiPrimitiveResetProperty(p, RI_PROP_EDGES);
            live.push_back(p);
        } else if (op == 1 || op == 2) {
            RtPrim *s = live[rng() % live.size()];
            RtPrim *c = RiPrimitiveCopy(s, op == 1 ? nullptr : kinds[rng() % KINDS]);
            ASSERT_NE(c, nullptr) << "seed " << seed;
            EXPECT_EQ(outlines(c), outlines(s)) << "seed " << seed;
            EXPECT_TRUE(samePoints(points(c), points(s))) << "seed " << seed;
            live.push_back(c);
        } else if (op == 3) {
            const size_t i = rng() % live.size();
            EXPECT_EQ(RiPrimitiveDestroy(live[i]), 0u);
            live.erase(live.begin() + (long)i);
        } else {
            RtPrim *p = live[rng() % live.size()];
            const auto before = outlines(p);
            RtContents *to = kinds[rng() % KINDS];
            ASSERT_EQ(RiPrimitiveSetContents(p, to), 0u) << "seed " << seed;
            // Vertex addresses may have changed in the move, but the outlines as list positions
            // must not.
            EXPECT_EQ(outlines(p), before) << "seed " << seed;
            auto polys = listOf(p, RI_PROP_POLYS, RI_POLY_NEXT);
            // With no polygons the modulo below would be by zero.
            if (!polys.empty()) {
                void *pc = RiPolygonCopy(p, polys[rng() % polys.size()]);
                ASSERT_NE(pc, nullptr);
                EXPECT_EQ(RiPolygonDestroy(p, pc), 0u);
            }
        }
    }
    // Primitives still in the list are destroyed here, as they would otherwise show up as leaks.
    for (RtPrim *p : live) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

} // namespace
