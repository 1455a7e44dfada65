// Primitives: creation, properties, the move to another contents with the
// primitive's polygons and vertices, computed properties and destruction.
#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "geom_fake_module.h"
#include "geom_fixture.h"
#include "quarn/rimemman.h"
#include "quarn/riview.h"

namespace {

RtData addr(const void *p) { return makePointer(const_cast<void *>(p)); }

template <class T> T readProp(RtPrim *p, RtPropertyId id) {
    RtData d{};
    EXPECT_EQ(RiPrimitiveGetProperty(p, id, &d), 0u);
    T v{};
    if (d.u.ptr) std::memcpy(&v, d.u.ptr, sizeof v);
    return v;
}

void *primPtr(RtPrim *p, RtPropertyId id) { return readProp<void *>(p, id); }

void setPrimPtr(RtPrim *p, RtPropertyId id, void *v) {
    RtData d = addr(&v);
    ASSERT_EQ(RiPrimitiveSetProperty(p, id, &d), 0u);
}

void *entityPtr(RtPrim *p, void *e, RtPropertyId id) {
    RtData d{};
    EXPECT_EQ(RiGeomEntityGetProperty(p, e, id, &d), 0u);
    void *v = nullptr;
    if (d.u.ptr) std::memcpy(&v, d.u.ptr, sizeof v);
    return v;
}

std::vector<double> entityDoubles(RtPrim *p, void *e, RtPropertyId id, int n) {
    RtData d{};
    EXPECT_EQ(RiGeomEntityGetProperty(p, e, id, &d), 0u);
    std::vector<double> v(n);
    std::memcpy(v.data(), d.u.ptr, sizeof(double) * n);
    return v;
}

RtStatus setEntity(RtPrim *p, void **e, RtPropertyId id, const void *value) {
    RtData d = addr(value);
    return RiGeomEntitySetProperty(p, e, id, &d);
}

// Reference nodes come from the geometry module, which also releases them.
RtGeomReference *appendRef(RtGeomReference *last, void *entity) {
    return RiVertexReferenceAppend(last, RiVertexReferenceCreate(entity));
}

// A mesh of `n` unit squares side by side in z = 0, counter-clockwise seen
// from +z, vertices shared along the common edges; built by hand through
// the entity block interface.
struct Mesh {
    RtPrim *prim = nullptr;
    std::vector<void *> verts, polys;
};

Mesh makeStrip(int n, RtPrimFlag type = 3) {
    Mesh m;
    // Blocks not yet linked into the primitive's lists do not follow a move,
    // so the contents already hold every property set while building.
    const RtPropertyId building[] = {RI_POLY_NEXT};
    m.prim = RiPrimitiveCreate(RiContentsUnion(RiPrimTypeGetDefaultContents(type), 1, building), type);
    EXPECT_NE(m.prim, nullptr);
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j < 2; ++j) {
            void *v = RiGeomEntityCreate(m.prim, RI_KIND_VERTEX);
            double w[3] = {(double)i, (double)j, 0};
            EXPECT_EQ(setEntity(m.prim, &v, RI_VERT_WORLD, w), 0u);
            m.verts.push_back(v);
        }
    for (size_t i = 0; i < m.verts.size(); ++i) {
        void *next = m.verts[(i + 1) % m.verts.size()];
        EXPECT_EQ(setEntity(m.prim, &m.verts[i], RI_VERT_NEXT, &next), 0u);
    }
    setPrimPtr(m.prim, RI_PROP_VERTS, m.verts[0]);
    for (int i = 0; i < n; ++i) {
        void *p = RiGeomEntityCreate(m.prim, RI_KIND_POLYGON);
        RtGeomReference *ring = nullptr;
        for (int k : {0, 2, 3, 1}) ring = appendRef(ring, m.verts[2 * i + k]);
        EXPECT_EQ(setEntity(m.prim, &p, RI_POLY_VREFS, &ring), 0u);
        m.polys.push_back(p);
    }
    for (size_t i = 0; i < m.polys.size(); ++i) {
        void *next = m.polys[(i + 1) % m.polys.size()];
        EXPECT_EQ(setEntity(m.prim, &m.polys[i], RI_POLY_NEXT, &next), 0u);
    }
    setPrimPtr(m.prim, RI_PROP_POLYS, m.polys[0]);
    return m;
}

// Walks the primitive's lists afresh (entity addresses change on a move).
std::vector<void *> walk(RtPrim *p, RtPropertyId head, RtPropertyId next) {
    std::vector<void *> out;
    void *first = primPtr(p, head);
    for (void *e = first; e && out.size() < 100000;) {
        out.push_back(e);
        e = entityPtr(p, e, next);
        if (e == first) break;
    }
    return out;
}

std::vector<void *> outline(RtPrim *p, void *poly) {
    std::vector<void *> out;
    auto *last = (RtGeomReference *)entityPtr(p, poly, RI_POLY_VREFS);
    RtGeomReference *r = last;
    do {
        r = r->next;
        out.push_back(r->entity);
    } while (r != last);
    return out;
}

} // namespace

TEST_F(GeomTest, NewPrimitiveHoldsTheBaseSetAndTaggedFlags) {
    RtPrim *a = RiPrimitiveCreate(nullptr, 1);
    RtPrim *b = RiPrimitiveCreate(nullptr, 5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(RiPrimitiveGetContents(a), RiContentsGetDefault());
    EXPECT_EQ(RiPrimitiveGetFlags(a), 1u | 0x20000u);
    EXPECT_EQ(RiContentsGetEntitySize(RiContentsGetDefault(), RI_KINDS_PRIMITIVE), 16u); // next + tag, rounded
    const RtNat32 ta = readProp<RtNat32>(a, RI_PROP_TAG), tb = readProp<RtNat32>(b, RI_PROP_TAG);
    EXPECT_NE(ta, 0u);
    EXPECT_EQ(tb, ta + 1);
    EXPECT_EQ(readProp<RtNat32>(a, RI_PROP_LINE_WIDTH), 1u); // never stored
    EXPECT_EQ(readProp<RtContents *>(a, RI_PROP_CONTENTS), RiContentsGetDefault());
    EXPECT_EQ(readProp<void *>(a, RI_PROP_POLYS), nullptr);
    EXPECT_EQ(RiPrimitiveSetFlags(a, 0x40000003u), 0u); // the whole word is written
    EXPECT_EQ(RiPrimitiveGetFlags(a), 0x40000003u);
    EXPECT_EQ(RiPrimitiveSetFlags(nullptr, 1), 0x40000000u);
    EXPECT_EQ(RiPrimitiveDestroy(a), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(b), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(nullptr), 0u);
}

TEST_F(GeomTest, SettingAMissingPropertyMovesThePrimitiveAndKeepsItsValues) {
    RtPrim *p = RiPrimitiveCreate(nullptr, 1);
    void *next = p;
    setPrimPtr(p, RI_PROP_NEXT, next);
    const RtNat32 tag = readProp<RtNat32>(p, RI_PROP_TAG);
    RtNat32 width = 5;
    RtData d = addr(&width);
    ASSERT_EQ(RiPrimitiveSetProperty(p, RI_PROP_LINE_WIDTH, &d), 0u);
    RtContents *moved = RiPrimitiveGetContents(p);
    EXPECT_NE(moved, RiContentsGetDefault());
    EXPECT_EQ(moved, RiContentsUnion(nullptr, 1, (const RtPropertyId[]){RI_PROP_LINE_WIDTH}));
    EXPECT_EQ(readProp<RtNat32>(p, RI_PROP_LINE_WIDTH), 5u);
    EXPECT_EQ(readProp<RtNat32>(p, RI_PROP_TAG), tag);
    EXPECT_EQ(readProp<void *>(p, RI_PROP_NEXT), next);
    // Back to the default contents: the value is dropped, the rest kept.
    ASSERT_EQ(RiPrimitiveSetContents(p, RiContentsGetDefault()), 0u);
    EXPECT_EQ(readProp<RtNat32>(p, RI_PROP_TAG), tag);
    EXPECT_EQ(RiPrimitiveSetContents(p, nullptr), 0x40000000u);
    EXPECT_EQ(RiPrimitiveSetProperty(p, RI_PROP_LINE_WIDTH, nullptr), 2u);
    EXPECT_EQ(RiPrimitiveSetProperty(p, 380, &d), 2u); // not declared
    EXPECT_EQ(RiPrimitiveSetProperty(p, RI_VERT_NORMAL, &d), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

TEST_F(GeomTest, ProtectedPrimitiveIsNotDestroyed) {
    RtPrim *p = RiPrimitiveCreate(nullptr, 3);
    RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) | RI_PRIM_NO_DESTROY);
    EXPECT_EQ(RiPrimitiveDestroy(p), RI_ERR_BAD_ARG);
    ASSERT_TRUE(sawDiagnostic(483));
    EXPECT_EQ(lastDiagnostic(483)->module, 2u);
    EXPECT_EQ(RiPrimitiveGetContents(p), RiContentsGetDefault());
    RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) & ~RI_PRIM_NO_DESTROY);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

TEST_F(GeomTest, ComputedPropertiesOfAMesh) {
    Mesh m = makeStrip(2);
    EXPECT_EQ(readProp<RtNat32>(m.prim, RI_PROP_NPOLYS), 2u);
    EXPECT_EQ(readProp<RtNat32>(m.prim, RI_PROP_NVERTS), 6u);
    ASSERT_EQ(RiPrimitiveResetProperty(m.prim, RI_PROP_BOUNDS), 0u);
    auto b = readProp<std::array<double, 6>>(m.prim, RI_PROP_BOUNDS);
    EXPECT_EQ(b, (std::array<double, 6>{0, 2, 0, 1, 0, 0}));
    EXPECT_EQ(entityPtr(m.prim, m.polys[0], RI_POLY_PREV), m.polys[0]); // not stored: the polygon itself
    EXPECT_EQ(entityDoubles(m.prim, m.verts[0], RI_VERT_NORMAL, 3), (std::vector<double>{0, 0, 1}));
    // Signed area against the given plane: counter-clockwise 1, clockwise -1.
    for (double nz : {1.0, -1.0}) {
        double plane[4] = {0, 0, nz, 0};
        ASSERT_EQ(setEntity(m.prim, &m.polys[0], RI_POLY_PLANE, plane), 0u);
        EXPECT_DOUBLE_EQ(entityDoubles(m.prim, m.polys[0], RI_POLY_AREA, 1)[0], nz);
        EXPECT_DOUBLE_EQ(entityDoubles(m.prim, m.polys[0], RI_POLY_SQRTAREA, 1)[0], 1.0);
    }
    EXPECT_EQ(RiPrimitiveDestroy(m.prim), 0u);
}

TEST_F(GeomTest, MovingAMeshCarriesItsPolygonsAndVertices) {
    Mesh m = makeStrip(3);
    RtContents *before = RiPrimitiveGetContents(m.prim);
    double n[3] = {0, 1, 0};
    void *v = m.verts[4];
    ASSERT_EQ(setEntity(m.prim, &v, RI_VERT_NORMAL, n), 0u);
    RtContents *after = RiPrimitiveGetContents(m.prim);
    EXPECT_NE(after, before);
    EXPECT_GE(RiContentsFindOffset(after, RI_VERT_NORMAL), 0);
    // Every vertex is in the list with its position; the set one carries the
    // value, the others the reset normal; outlines address the new vertices.
    auto verts = walk(m.prim, RI_PROP_VERTS, RI_VERT_NEXT);
    ASSERT_EQ(verts.size(), 8u);
    for (size_t i = 0; i < verts.size(); ++i) {
        EXPECT_EQ(entityDoubles(m.prim, verts[i], RI_VERT_WORLD, 3),
                  (std::vector<double>{double(i / 2), double(i % 2), 0}));
        EXPECT_EQ(entityDoubles(m.prim, verts[i], RI_VERT_NORMAL, 3),
                  (i == 4 ? std::vector<double>{0, 1, 0} : std::vector<double>{0, 0, 1}));
    }
    EXPECT_EQ(v, verts[4]);
    auto polys = walk(m.prim, RI_PROP_POLYS, RI_POLY_NEXT);
    ASSERT_EQ(polys.size(), 3u);
    for (size_t i = 0; i < polys.size(); ++i) {
        const std::vector<void *> want = {verts[2 * i], verts[2 * i + 2], verts[2 * i + 3], verts[2 * i + 1]};
        EXPECT_EQ(outline(m.prim, polys[i]), want);
    }
    // Setting a polygon property in a loop moves the polygons once.
    RtNat32 flags = 7;
    RtContents *polyMoved = nullptr;
    for (size_t i = 0; i < polys.size(); ++i) {
        void *q = polys[i];
        ASSERT_EQ(setEntity(m.prim, &q, RI_POLY_FLAGS, &flags), 0u);
        if (!polyMoved) {
            polyMoved = RiPrimitiveGetContents(m.prim);
            polys = walk(m.prim, RI_PROP_POLYS, RI_POLY_NEXT); // re-read after the move
            EXPECT_EQ(q, polys[0]);                             // the set polygon's new address
        }
        EXPECT_EQ(RiPrimitiveGetContents(m.prim), polyMoved);
    }
    for (void *p : walk(m.prim, RI_PROP_POLYS, RI_POLY_NEXT)) {
        RtData d{};
        ASSERT_EQ(RiGeomEntityGetProperty(m.prim, p, RI_POLY_FLAGS, &d), 0u);
        EXPECT_EQ(*(RtNat32 *)d.u.ptr, 7u);
    }
    EXPECT_EQ(RiPrimitiveDestroy(m.prim), 0u);
}

TEST_F(GeomTest, UnlinkedPolygonFollowsItsMove) {
    RtPrim *p = RiPrimitiveCreate(nullptr, 1);
    void *poly = RiGeomEntityCreate(p, RI_KIND_POLYGON);
    ASSERT_NE(poly, nullptr);
    double c[3] = {1, 2, 3};
    ASSERT_EQ(setEntity(p, &poly, RI_POLY_CENTRE, c), 0u);
    EXPECT_EQ(entityDoubles(p, poly, RI_POLY_CENTRE, 3), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(RiGeomEntityDestroy(p, RI_KIND_POLYGON, poly), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

TEST_F(GeomTest, RandomPropertySequencesLeaveNoLeak) {
    const unsigned seed = testSeed();
    std::mt19937 rng(seed);
    const RtPropertyId primIds[] = {RI_PROP_BOUNDS, RI_PROP_LINE_WIDTH, RI_PROP_NEDGES, RI_PROP_ID, RI_PROP_PARENT};
    const RtPropertyId vertIds[] = {RI_VERT_NORMAL, RI_VERT_TEXCOORDS, RI_VERT_COLOUR, RI_VERT_FLAGS};
    const RtPropertyId polyIds[] = {RI_POLY_AREA, RI_POLY_FLAGS, RI_POLY_CENTRE, RI_POLY_PREV};
    std::vector<Mesh> meshes;
    for (int step = 0; step < 300; ++step) {
        const int op = (int)(rng() % 5);
        if (op == 0 || meshes.empty()) {
            meshes.push_back(makeStrip(1 + (int)(rng() % 4), rng() % 2 ? 3 : 1));
        } else if (op == 1) {
            size_t i = rng() % meshes.size();
            ASSERT_EQ(RiPrimitiveDestroy(meshes[i].prim), 0u);
            meshes.erase(meshes.begin() + (long)i);
        } else {
            Mesh &m = meshes[rng() % meshes.size()];
            double value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            if (op == 2) {
                RtData d = addr(value);
                ASSERT_EQ(RiPrimitiveSetProperty(m.prim, primIds[rng() % 5], &d), 0u);
            } else {
                auto list = op == 3 ? walk(m.prim, RI_PROP_VERTS, RI_VERT_NEXT) : walk(m.prim, RI_PROP_POLYS, RI_POLY_NEXT);
                void *e = list[rng() % list.size()];
                ASSERT_EQ(setEntity(m.prim, &e, op == 3 ? vertIds[rng() % 4] : polyIds[rng() % 4], value), 0u);
            }
            // The mesh stays whole.
            EXPECT_EQ(walk(m.prim, RI_PROP_POLYS, RI_POLY_NEXT).size(), m.polys.size());
            for (void *p : walk(m.prim, RI_PROP_POLYS, RI_POLY_NEXT))
                for (void *v : outline(m.prim, p)) EXPECT_EQ(entityDoubles(m.prim, v, RI_VERT_WORLD, 3)[2], 0.0);
        }
    }
    for (Mesh &m : meshes) EXPECT_EQ(RiPrimitiveDestroy(m.prim), 0u);
}

namespace {

// The shading module's reference counts as a stand-in module records them.
std::vector<std::pair<char, void *>> g_counts; // ('+' or '-', object)
RtInt32 countUp(void *o) { return g_counts.emplace_back('+', o), 1; }
RtInt32 countDown(void *o) { return g_counts.emplace_back('-', o), 0; }

} // namespace

// Setting "material" or "texspace" counts references through the shading
// module (the new one raised before the old one lowered); a group passes
// the value to its members first. Without the module the value is stored
// all the same.
TEST_F(GeomTest, MaterialAndTextureSpaceReferencesAreCounted) {
    for (RtPropertyId id : {RI_PROP_MATERIAL, RI_PROP_TEXSPACE}) {
        char name[48];
        std::snprintf(name, sizeof name, "rishader:%s:%u", id == RI_PROP_MATERIAL ? "material" : "texspace", id);
        ASSERT_EQ(RiPrimitiveDeclareProperty(name, RI_TYPE_GENERICPTR, 1), id);
    }
    int a = 0, b = 0;
    RtPrim *p = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    ASSERT_NE(p, nullptr);
    setPrimPtr(p, RI_PROP_MATERIAL, &a); // no shading module: stored, nothing counted
    EXPECT_EQ(primPtr(p, RI_PROP_MATERIAL), &a);
    EXPECT_EQ(RiPrimitiveSetProperty(p, RI_PROP_MATERIAL, nullptr), 0x40000012u);

    g_counts.clear();
    ASSERT_EQ(installFakeModule<0>(5, "rishader",
                                   {{0x505AE, (RtFunc)countUp},
                                    {0x505AD, (RtFunc)countDown},
                                    {0x505C0, (RtFunc)countUp},
                                    {0x505BF, (RtFunc)countDown}}),
              0u);
    setPrimPtr(p, RI_PROP_MATERIAL, &b);
    setPrimPtr(p, RI_PROP_TEXSPACE, &a);
    setPrimPtr(p, RI_PROP_TEXSPACE, nullptr);
    using E = std::vector<std::pair<char, void *>>;
    EXPECT_EQ(g_counts, (E{{'+', &b}, {'-', &a}, {'+', &a}, {'-', &a}}));
    // A group: each member, then the group itself.
    RtPrim *q = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    RtGeomReference *members = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, p), q);
    RtPrim *g = RiPrimitiveCreateGroup(members);
    RiPrimitiveReferenceDestroy(members, 0);
    g_counts.clear();
    setPrimPtr(g, RI_PROP_MATERIAL, &a);
    EXPECT_EQ(g_counts, (E{{'+', &a}, {'-', &b}, {'+', &a}, {'+', &a}}));
    EXPECT_EQ(primPtr(q, RI_PROP_MATERIAL), &a);
    for (RtPrim *x : {g, q, p}) EXPECT_EQ(RiPrimitiveDestroy(x), 0u);
}

namespace {

// An orthographic stand-in view: screen x = (x + 10) / 20, y = (10 - y) / 20,
// depth z, weight 1, on 100 x 100 pixels.
RtNat32 g_resolution[2] = {100, 100};
RtStatus viewEvaluate(RtView) { return 0; } // of RiViewEvaluate's type, as the others are of theirs
RtStatus viewParamGet(RtNat32 number, RtData *out) {
    if (number != 12) return RI_ERR_BAD_ARG;
    *out = makePointer(g_resolution, 13);
    return 0;
}
RtStatus worldToScreen(const double *w, double *s) {
    s[0] = (w[0] + 10) / 20, s[1] = (10 - w[1]) / 20, s[2] = w[2], s[3] = 1;
    return 0;
}
RtStatus screenToWorld(const double *s, double *w) {
    w[0] = s[0] * 20 - 10, w[1] = 10 - s[1] * 20, w[2] = s[2];
    return 0;
}

} // namespace

// Polyline bounds grow by the screen size of half the line width under the
// current view; without a view module they are the vertex extent.
TEST_F(GeomTest, PolylineBoundsWidenUnderTheCurrentView) {
    const RtPropertyId width = RI_PROP_LINE_WIDTH;
    RtPrim *p = RiPrimitiveCreate(RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_POLYLINE), 1, &width),
                                  RI_PRIM_POLYLINE);
    ASSERT_NE(p, nullptr);
    void *v[2] = {RiVertexCreate(p), RiVertexCreate(p)};
    const double w0[3] = {0, 0, 0}, w1[3] = {1, 1, 0};
    ASSERT_EQ(setEntity(p, &v[0], RI_VERT_WORLD, w0), 0u);
    ASSERT_EQ(setEntity(p, &v[1], RI_VERT_WORLD, w1), 0u);
    ASSERT_EQ(setEntity(p, &v[0], RI_VERT_NEXT, &v[1]), 0u);
    ASSERT_EQ(setEntity(p, &v[1], RI_VERT_NEXT, &v[0]), 0u);
    setPrimPtr(p, RI_PROP_VERTS, v[0]);
    const RtNat32 four = 4;
    RtData d = addr(&four);
    ASSERT_EQ(RiPrimitiveSetProperty(p, RI_PROP_LINE_WIDTH, &d), 0u);
    using B = std::array<double, 6>;
    EXPECT_EQ(readProp<B>(p, RI_PROP_BOUNDS), (B{0, 1, 0, 1, 0, 0}));
    ASSERT_EQ(installFakeModule<1>(9, "riview",
                                   {{0x90400, (RtFunc)viewEvaluate},
                                    {0x90401, (RtFunc)viewParamGet},
                                    {0x90411, (RtFunc)worldToScreen},
                                    {0x9040E, (RtFunc)screenToWorld}}),
              0u);
    // Half of 4 pixels is 0.0141421 of the screen, 0.2828 in x and in y:
    // each corner moves 0.4 and grows the box by that on every axis.
    const B b = readProp<B>(p, RI_PROP_BOUNDS);
    const B want{-0.4, 1.4, -0.4, 1.4, -0.4, 0.4};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(b[i], want[i], 1e-12) << i;
    // A mesh is not widened.
    Mesh m = makeStrip(1);
    ASSERT_EQ(RiPrimitiveResetProperty(m.prim, RI_PROP_BOUNDS), 0u);
    EXPECT_EQ(readProp<B>(m.prim, RI_PROP_BOUNDS), (B{0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(RiPrimitiveDestroy(m.prim), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

// Adding vertex normals to a mesh moves its vertices; every polygon's
// stored "angle" is computed again from the new normals, also on polygons
// whose own layout stays.
TEST_F(GeomTest, MovingVerticesRecomputesPolygonAngles) {
    Mesh m = makeStrip(2);
    ASSERT_EQ(RiPolygonResetProperty(m.prim, nullptr, RI_POLY_PLANE), 0u);
    const RtPropertyId angle = RI_POLY_ANGLE;
    RtContents *withAngle = RiContentsUnion(m.prim->contents, 1, &angle);
    ASSERT_EQ(RiPrimitiveSetContents(m.prim, withAngle), 0u);
    for (void *p : walk(m.prim, RI_PROP_POLYS, RI_POLY_NEXT)) EXPECT_EQ(entityDoubles(m.prim, p, angle, 1)[0], 0.0);
    // Normals reset to (0, 0, 1): the planes' normals are (0, 0, 1) too.
    const RtPropertyId normal = RI_VERT_NORMAL;
    ASSERT_EQ(RiPrimitiveSetContents(m.prim, RiContentsUnion(withAngle, 1, &normal)), 0u);
    for (void *p : walk(m.prim, RI_PROP_POLYS, RI_POLY_NEXT)) EXPECT_NEAR(entityDoubles(m.prim, p, angle, 1)[0], 0.0, 1e-12);
    // Tilting the first vertex's normal shows in its polygon's angle after a
    // further vertex move.
    void *first = walk(m.prim, RI_PROP_VERTS, RI_VERT_NEXT)[0];
    const double tilted[3] = {1, 0, 0};
    ASSERT_EQ(setEntity(m.prim, &first, RI_VERT_NORMAL, tilted), 0u);
    const RtPropertyId colour = RI_VERT_COLOUR;
    ASSERT_EQ(RiPrimitiveSetContents(m.prim, RiContentsUnion(m.prim->contents, 1, &colour)), 0u);
    void *poly = walk(m.prim, RI_PROP_POLYS, RI_POLY_NEXT)[0];
    EXPECT_NEAR(entityDoubles(m.prim, poly, angle, 1)[0], M_PI, 1e-12); // 2 acos(0)
    EXPECT_EQ(RiPrimitiveDestroy(m.prim), 0u);
}
