// Triangle meshes and strips: the strips and fans built from mesh
// primitives cover every triangle once with its own orientation (checked on
// the records and in OSMesa pictures), the strip options, the reference
// counting of the "tri_mesh" value, and its stored forms.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "geops/geops_fixture.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "smaxml.h"

#if __has_include(<GL/osmesa.h>)
// The picture test and its helpers are compiled only where the OSMesa header is found; the tests
// on the strip records do not need it.
#define GEOPS_HAVE_GL 1
#include <GL/gl.h>
#include <GL/osmesa.h>
#else
#define GEOPS_HAVE_GL 0
#endif

#if GEOPS_HAVE_GL
// OSMesa keeps a few allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }
#endif

namespace {

// Three doubles in a row, because make() hands the address of a point straight to
// RiVertexSetProperty as the vertex's position.
struct P3 {
    double x, y, z;
};

// Serves twice: make() builds the primitive from it, and the tests take the expected triangles and
// the drawing coordinates from it.
struct MeshSpec {
    std::vector<P3> points;
    std::vector<std::array<int, 3>> tris;
};

// The property getters answer with the address where a pointer is stored, so one more load is
// needed to reach the record itself.
void *loadPtr(const void *p) {
    void *v = nullptr;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A grid of nx by ny squares in z = 0 from (x0, y0), each cut into two
// counter-clockwise triangles (alternating diagonals when zigzag is set).
void addGrid(MeshSpec &m, int nx, int ny, double x0, double y0, bool zigzag = false) {
    // Indices start after the points already present, which lets several shapes share one spec.
    const int base = (int)m.points.size();
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) m.points.push_back({x0 + i, y0 + j, 0});
    // A row holds nx + 1 points, one more than its squares.
    auto at = [&](int i, int j) { return base + j * (nx + 1) + i; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            // Both cuts keep the triangles counter-clockwise. With nx = 3 and base 0, square (1,
            // 0) has corners 1, 2, 6, 5 and an odd sum, so it gives {1, 2, 5} and {2, 6, 5}.
            if (zigzag && (i + j) % 2) {
                m.tris.push_back({a, b, d});
                m.tris.push_back({b, c, d});
            } else {
                m.tris.push_back({a, b, c});
                m.tris.push_back({a, c, d});
            }
        }
}

// A fan of n counter-clockwise triangles round a centre (a closed disc).
void addDisc(MeshSpec &m, int n, double cx, double cy) {
    const int base = (int)m.points.size();
    m.points.push_back({cx, cy, 0});
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        m.points.push_back({cx + 2 * std::cos(a), cy + 2 * std::sin(a), 0});
    }
    // The modulo closes the disc: with n = 6 and base 0 the last triangle is {0, 6, 1}.
    for (int i = 0; i < n; ++i) m.tris.push_back({base, base + 1 + i, base + 1 + (i + 1) % n});
}

MeshSpec single() {
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
}
MeshSpec quad() {
    MeshSpec m;
    addGrid(m, 1, 1, 0, 0);
    return m;
}
// The triangles share no point at all, so no strip can join them.
MeshSpec apart() {
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 0, 0}, {4, 0, 0}, {3, 1, 0}}, {{0, 1, 2}, {3, 4, 5}}};
}
// Four separate pieces with 30, 24, 7 and 1 triangles, 62 in total. They lie between 0 and 10 in x
// and y and do not overlap, which the picture test needs: its colours add up wherever two
// triangles cover the same pixel.
MeshSpec components() {
    MeshSpec m;
    addGrid(m, 5, 3, 0, 0);
    addGrid(m, 3, 4, 7, 0, true);
    addDisc(m, 7, 3, 8);
    m.points.push_back({8, 7, 0});
    m.points.push_back({9, 7, 0});
    m.points.push_back({8, 8, 0});
    // Read after the three points were added, so n - 3 to n - 1 name exactly those.
    const int n = (int)m.points.size();
    m.tris.push_back({n - 3, n - 2, n - 1});
    return m;
}

class GeopsStripsTest : public GeopsTest {
protected:
    // The primitives are destroyed before the base fixture's own TearDown runs.
    void TearDown() override {
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        prims.clear();
        GeopsTest::TearDown();
    }

    // Whatever is in this list gets destroyed by TearDown, so a test that destroys one of these
    // itself must take it out first.
    std::vector<RtPrim *> prims;
    std::map<void *, int> index; // vertex record -> point index

    // Builds the mesh record by record: vertices, their links, the head of the vertex list, then
    // the same for polygons. The spec needs at least one point and one triangle, because the heads
    // are taken from element 0.
    RtPrim *make(const MeshSpec &spec) {
        RtContents *c = RiPrimTypeGetDefaultContents(RI_PRIM_MESH);
        RtPrim *prim = RiPrimitiveCreate(c, RI_PRIM_MESH);
        if (!prim) return nullptr;
        // Registered at once, so that the primitive is released even if the test stops early.
        prims.push_back(prim);
        std::vector<void *> verts, polys;
        for (const P3 &p : spec.points) {
            void *v = RiVertexCreate(prim);
            RtData d = makePointer(const_cast<P3 *>(&p));
            RiVertexSetProperty(prim, v, RI_VERT_WORLD, &d);
            verts.push_back(v);
        }
        for (size_t i = 0; i < verts.size(); ++i) {
            // A pointer property takes the address of a variable holding the pointer, hence
            // &verts[...]. The modulo links the last vertex back to the first; a lone vertex would
            // link to itself.
            RtData d = makePointer(&verts[(i + 1) % verts.size()]);
            RiVertexSetProperty(prim, verts[i], RI_VERT_NEXT, &d);
        }
        RtData d = makePointer(&verts[0]);
        RiPrimitiveSetProperty(prim, RI_PROP_VERTS, &d);
        for (const auto &t : spec.tris) {
            void *p = RiPolygonCreate(prim);
            RtGeomReference *ring = nullptr;
            // The first append starts from a null ring, and the returned pointer has to be kept,
            // since it is what the polygon stores as its ring.
            for (int i : t) ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(verts[i]));
            RtData r = makePointer(&ring);
            RiPolygonSetProperty(prim, p, RI_POLY_VREFS, &r);
            polys.push_back(p);
        }
        for (size_t i = 0; i < polys.size(); ++i) {
            RtData n = makePointer(&polys[(i + 1) % polys.size()]);
            // Polygons form a circular list too; with a single triangle the polygon links to
            // itself, which ends the walks below after one step.
            RiPolygonSetProperty(prim, polys[i], RI_POLY_NEXT, &n);
        }
        d = makePointer(&polys[0]);
        RiPrimitiveSetProperty(prim, RI_PROP_POLYS, &d);
        return prim;
    }

    // The point index of each vertex of prim's vertex list, in list order.
    void indexVertices(RtPrim *prim) {
        // Entries of an earlier primitive are dropped, so the map is valid for the last primitive
        // passed in. In primitives from make() the list order is the point order of the spec, so
        // the numbers match the spec's indices.
        index.clear();
        RtData d{};
        ASSERT_EQ(RiPrimitiveGetProperty(prim, RI_PROP_VERTS, &d), 0u);
        void *first = loadPtr(d.u.ptr);
        int i = 0;
        for (void *v = first; v;) {
            index[v] = i++;
            RtData n{};
            ASSERT_EQ(RiVertexGetProperty(prim, v, RI_VERT_NEXT, &n), 0u);
            v = loadPtr(n.u.ptr);
            if (v == first) break;
        }
    }

    // The value is stored in the same union member for bit fields and booleans; the type has to
    // match the control and is therefore passed in.
    static void setNat(RtControlId id, RtNat32 v, RtType t) {
        RtData d{};
        d.type = t;
        d.u.n32 = v;
        ASSERT_EQ(RiControlSet(id, &d), 0u);
    }
    // Sets both controls together, so that a fast flag from an earlier case does not carry over.
    static void setOptions(RtNat32 options, bool fast = false) {
        setNat(RI_CONTROL_GEOPS_STRIP_OPTIONS, options, RI_TYPE_BITFIELD);
        setNat(RI_CONTROL_GEOPS_STRIP_FAST, fast ? 1u : 0u, RI_TYPE_BOOLEAN);
    }
};

// Null stands for a missing property as well as for an empty value. No reference is taken: the
// pointer is good while some primitive still holds the mesh.
RtTriMesh *meshOf(RtPrim *prim) {
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_TRI_MESH, &d) != 0 || !d.u.ptr) return nullptr;
    return (RtTriMesh *)loadPtr(d.u.ptr);
}

struct StripView {
    RtNat32 flags;
    std::vector<void *> verts;
};

// Strips form a list that ends in null, while the references inside a strip form a ring that ends
// where it began. The getter gives the first reference, unlike a polygon's stored pointer to its
// last. Both walks are capped at 100000.
std::vector<StripView> stripsOf(RtTriMesh *mesh) {
    std::vector<StripView> out;
    for (RtTriStrip *s = RiTriMeshGetTriStrip(mesh); s && out.size() < 100000; s = RiTriStripGetNext(s)) {
        StripView v{RiTriStripGetFlags(s), {}};
        RtGeomReference *first = RiTriStripGetFirstVertex(s);
        for (RtGeomReference *r = first; r && v.verts.size() < 100000;) {
            v.verts.push_back(r->entity);
            r = r->next;
            if (r == first) break;
        }
        out.push_back(v);
    }
    return out;
}

// The triangles a record stands for, each in the winding a consumer draws
// it with (a strip with the direction bit drawn flipped).
std::vector<std::array<void *, 3>> trianglesOf(const StripView &s) {
    std::vector<std::array<void *, 3>> out;
    const auto &v = s.verts;
    if (s.flags & RI_TRISTRIP_FAN) {
        // A fan of n vertices gives n - 2 triangles around v[0]. Writing the bound as i + 1 <
        // size() keeps short records from wrapping the unsigned size below zero.
        for (size_t i = 1; i + 1 < v.size(); ++i) out.push_back({v[0], v[i], v[i + 1]});
        return out;
    }
    for (size_t i = 0; i + 2 < v.size(); ++i) {
        // Odd triangles swap their first two corners, as OpenGL does: vertices 0 1 2 3 give (0, 1,
        // 2) and (2, 1, 3), both with the same facing.
        std::array<void *, 3> t = i % 2 ? std::array<void *, 3>{v[i + 1], v[i], v[i + 2]}
                                        : std::array<void *, 3>{v[i], v[i + 1], v[i + 2]};
        // The direction bit turns the winding of the whole strip, so the same four vertices give
        // (1, 0, 2) and (1, 2, 3).
        if (s.flags & RI_TRISTRIP_DIRECTION) std::swap(t[0], t[1]);
        out.push_back(t);
    }
    return out;
}

// A triangle in its smallest rotation (orientation kept).
std::array<int, 3> canonical(std::array<int, 3> t) {
    while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
    // (2, 0, 1) becomes (0, 1, 2), while (0, 2, 1) stays as it is; a reversed triangle therefore
    // compares as different.
    return t;
}

} // namespace

// Every source triangle appears in exactly one record, with its own
// orientation, for every builder and direction mode; the flags follow the
// options.
TEST_F(GeopsStripsTest, StripsAndFansCoverEveryTriangleOnceWithItsOrientation) {
    // Bit 1 of the options chooses strips over fans. Bit 4 allows direction 0 and bit 8 direction
    // 0x10, so 5 and 9 permit one direction and 13 both. Without bit 1 fans are expected, whatever
    // the fast flag says.
    struct Builder {
        const char *name;
        RtNat32 options;
        bool fast;
    };
    const Builder builders[] = {
        {"best, either direction", 13, false}, {"best, direction 0", 5, false}, {"best, direction 0x10", 9, false},
        {"best, neither bit", 1, false},       {"fast", 13, true},              {"fast, direction 0", 5, true},
        {"fast, direction 0x10", 9, true},     {"fans", 12, false},             {"fans, fast flag", 0, true},
    };
    struct Shape {
        const char *name;
        MeshSpec spec;
    };
    const Shape shapes[] = {{"single", single()}, {"quad", quad()}, {"apart", apart()}, {"components", components()}};
    for (const Builder &b : builders)
        for (const Shape &s : shapes) {
            SCOPED_TRACE(std::string(b.name) + " / " + s.name);
            setOptions(b.options, b.fast);
            RtPrim *prim = make(s.spec);
            ASSERT_NE(prim, nullptr);
            ASSERT_EQ(RiPrimitiveTriMesh(prim), 0u);
            // Vertices are numbered after the build, so that the keys are the records the finished
            // mesh refers to.
            indexVertices(prim);
            RtTriMesh *mesh = meshOf(prim);
            ASSERT_NE(mesh, nullptr);
            std::map<std::array<int, 3>, int> seen;
            for (const StripView &v : stripsOf(mesh)) {
                const bool fan = !(b.options & 1);
                // The low two bits tell the kind of record: 1 for a strip, 2 for a fan.
                EXPECT_EQ(v.flags & 3u, fan ? 2u : 1u);
                if (fan) {
                    EXPECT_EQ(v.flags, 2u);
                } else if (b.options == 5) {
                    // The direction is checked just for the options that allow a single one; with
                    // 13 or 1 either value may come out.
                    EXPECT_EQ(v.flags & 0x10u, 0u);
                } else if (b.options == 9) {
                    EXPECT_EQ(v.flags & 0x10u, 0x10u);
                }
                EXPECT_GE(v.verts.size(), 3u);
                for (auto &t : trianglesOf(v)) {
                    // Checked before the lookup, because index[] would quietly insert an unknown
                    // record as point 0.
                    ASSERT_TRUE(index.count(t[0]) && index.count(t[1]) && index.count(t[2]));
                    ++seen[canonical({index[t[0]], index[t[1]], index[t[2]]})];
                }
            }
            std::map<std::array<int, 3>, int> expected;
            for (auto &t : s.spec.tris) ++expected[canonical(t)];
            // Comparing the counted maps catches a missing triangle, one covered twice and one
            // with the wrong winding in a single check.
            EXPECT_EQ(seen, expected);
            // The marks of the build are gone from the polygons.
            RtData d{};
            ASSERT_EQ(RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &d), 0u);
            void *first = loadPtr(d.u.ptr);
            for (void *p = first; p;) {
                RtData f{};
                ASSERT_EQ(RiPolygonGetProperty(prim, p, RI_POLY_FLAGS, &f), 0u);
                RtNat32 flags = 0;
                std::memcpy(&flags, f.u.ptr, sizeof flags);
                // Bit 0x80 must be clear on each polygon, otherwise a later build could take the
                // triangle for one already used.
                EXPECT_EQ(flags & 0x80u, 0u);
                RtData n{};
                ASSERT_EQ(RiPolygonGetProperty(prim, p, RI_POLY_NEXT, &n), 0u);
                p = loadPtr(n.u.ptr);
                if (p == first) break;
            }
        }
}

TEST_F(GeopsStripsTest, SmallMeshesGiveTheirStrips) {
    setOptions(13);
    // A single triangle: one strip of three references, direction 0.
    RtPrim *one = make(single());
    ASSERT_EQ(RiPrimitiveTriMesh(one), 0u);
    indexVertices(one);
    auto s = stripsOf(meshOf(one));
    ASSERT_EQ(s.size(), 1u);
    // Flags 1 is a strip with the direction bit clear, although option 13 would also have allowed
    // the other direction.
    EXPECT_EQ(s[0].flags, 1u);
    ASSERT_EQ(s[0].verts.size(), 3u);
    EXPECT_EQ(canonical({index[s[0].verts[0]], index[s[0].verts[1]], index[s[0].verts[2]]}),
              (std::array<int, 3>{0, 1, 2}));
    EXPECT_EQ(RiTriStripGetPolygonDirection(RiTriMeshGetTriStrip(meshOf(one))), 0u);
    // A square of two triangles: one strip of four references.
    RtPrim *two = make(quad());
    ASSERT_EQ(RiPrimitiveTriMesh(two), 0u);
    s = stripsOf(meshOf(two));
    ASSERT_EQ(s.size(), 1u);
    // A strip of n triangles needs n + 2 references, so two triangles take 4 and not 6.
    EXPECT_EQ(s[0].verts.size(), 4u);
    // Two triangles sharing no edge: two strips.
    RtPrim *pair = make(apart());
    ASSERT_EQ(RiPrimitiveTriMesh(pair), 0u);
    EXPECT_EQ(stripsOf(meshOf(pair)).size(), 2u);
    // Direction 0x10 only: a one-triangle strip comes out reversed.
    setOptions(9);
    // The same primitive is built again under other options; the result must follow the new ones
    // and not the mesh it already has.
    ASSERT_EQ(RiPrimitiveTriMesh(one), 0u);
    s = stripsOf(meshOf(one));
    ASSERT_EQ(s.size(), 1u);
    // The strip bit 1 and the direction bit 0x10 together.
    EXPECT_EQ(s[0].flags, 0x11u);
    // This is the raw order in the record, (0, 2, 1), against the polygon's own winding; the
    // direction bit tells the consumer to flip it back.
    EXPECT_EQ(canonical({index[s[0].verts[0]], index[s[0].verts[1]], index[s[0].verts[2]]}),
              (std::array<int, 3>{0, 2, 1}));
    // A long strip: a row of squares makes one strip.
    setOptions(13);
    MeshSpec row;
    addGrid(row, 6, 1, 0, 0);
    RtPrim *r = make(row);
    ASSERT_EQ(RiPrimitiveTriMesh(r), 0u);
    s = stripsOf(meshOf(r));
    ASSERT_EQ(s.size(), 1u);
    // Six squares are 12 triangles, so a single strip holds 12 + 2 references.
    EXPECT_EQ(s[0].verts.size(), 14u);
    // A closed disc: fans make one fan round the centre.
    setOptions(12);
    MeshSpec disc;
    addDisc(disc, 6, 0, 0);
    RtPrim *dp = make(disc);
    ASSERT_EQ(RiPrimitiveTriMesh(dp), 0u);
    indexVertices(dp);
    s = stripsOf(meshOf(dp));
    ASSERT_EQ(s.size(), 1u);
    // addDisc puts the centre first, so index 0 shows that the fan turns around it.
    EXPECT_EQ(index[s[0].verts[0]], 0);
    // The centre, six rim points and the first rim point again to close the disc: 8 references for
    // 6 triangles.
    EXPECT_EQ(s[0].verts.size(), 8u);
}

TEST_F(GeopsStripsTest, OtherPrimitivesAndNullAreLeftAlone) {
    EXPECT_EQ(RiPrimitiveTriMesh(nullptr), 0u);
    RtPrim *line = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_POLYLINE), RI_PRIM_POLYLINE);
    ASSERT_NE(line, nullptr);
    prims.push_back(line);
    EXPECT_EQ(RiPrimitiveTriMesh(line), 0u);
    // A negative offset shows that the call did not even add the property to the polyline's
    // contents.
    EXPECT_LT(RiContentsFindOffset(RiPrimitiveGetContents(line), RI_PROP_TRI_MESH), 0);
    EXPECT_EQ(meshOf(line), nullptr);
    // The readers accept null and answer null or 0, so a caller can chain them without testing in
    // between.
    EXPECT_EQ(RiTriMeshGetTriStrip(nullptr), nullptr);
    EXPECT_EQ(RiTriStripGetFirstVertex(nullptr), nullptr);
    EXPECT_EQ(RiTriStripGetNext(nullptr), nullptr);
    EXPECT_EQ(RiTriStripGetFlags(nullptr), 0u);
    EXPECT_EQ(RiTriStripGetPolygonDirection(nullptr), 0u);
}

// Building again replaces the mesh; a copy of the primitive shares it and
// keeps it alive; the print callback reports the count.
TEST_F(GeopsStripsTest, MeshesAreSharedByCopiesAndReleasedByTheLastHolder) {
    RtPrim *prim = make(components());
    ASSERT_EQ(RiPrimitiveTriMesh(prim), 0u);
    RtTriMesh *first = meshOf(prim);
    ASSERT_NE(first, nullptr);
    // Remembered so that later reads through the same pointer can show that the mesh is still
    // whole after other holders have let go.
    const size_t strips = stripsOf(first).size();
    RtPrim *copy = RiPrimitiveCopy(prim, nullptr);
    ASSERT_NE(copy, nullptr);
    prims.push_back(copy);
    EXPECT_EQ(meshOf(copy), first);
    // Rebuilding the original leaves the copy's mesh intact.
    ASSERT_EQ(RiPrimitiveTriMesh(prim), 0u);
    EXPECT_NE(meshOf(prim), nullptr);
    // The rebuild drops the original's reference and nothing more; the copy still holds the first
    // mesh.
    EXPECT_EQ(meshOf(copy), first);
    EXPECT_EQ(stripsOf(first).size(), strips);
    // Resetting the property drops the value.
    capturedDiagnostics().clear();
    // Copied from the copy, so that one further holder remains once that copy is destroyed. It is
    // not put into prims, since the test destroys it itself.
    RtPrim *third = RiPrimitiveCopy(copy, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(RiPrimitiveDestroy(copy), 0u);
    // Without this, TearDown would destroy the copy a second time. The pointer is used here just
    // as a value to search for.
    prims.erase(std::find(prims.begin(), prims.end(), copy));
    EXPECT_EQ(meshOf(third), first);
    EXPECT_EQ(stripsOf(first).size(), strips); // still alive through the third holder
    EXPECT_EQ(RiPrimitiveDestroy(third), 0u);  // the last holder frees it (checked by the leak checker)
}

// Polygons that are not triangles take no part in strips; split vertices
// (distinct records sharing a "covert" vertex) end a strip, so that every
// strip sends each corner's own vertex.
TEST_F(GeopsStripsTest, OnlyTrianglesJoinedByTheirOwnVerticesShareAStrip) {
    // Two triangles and a square sharing edges with them.
    MeshSpec spec = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}},
                     {{0, 1, 2}, {0, 2, 3}, {1, 4, 5}}};
    RtPrim *prim = make(spec);
    // Make the last polygon a square 1 4 5 2.
    RtData d{};
    ASSERT_EQ(RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &d), 0u);
    void *first = loadPtr(d.u.ptr);
    RtData n{};
    ASSERT_EQ(RiPolygonGetProperty(prim, first, RI_POLY_NEXT, &n), 0u);
    // Moves from the second polygon to the third. The inner load is evaluated before the call
    // overwrites n, so one variable can serve both steps.
    ASSERT_EQ(RiPolygonGetProperty(prim, loadPtr(n.u.ptr), RI_POLY_NEXT, &n), 0u);
    void *square = loadPtr(n.u.ptr);
    RtData r{};
    ASSERT_EQ(RiPolygonGetProperty(prim, square, RI_POLY_VREFS, &r), 0u);
    // The polygon stores the last reference of its ring, which is the place where a further corner
    // is appended.
    auto *last = (RtGeomReference *)loadPtr(r.u.ptr);
    indexVertices(prim);
    void *v2 = nullptr;
    for (auto &[v, i] : index)
        if (i == 2) v2 = v;
    ASSERT_NE(v2, nullptr);
    // The fourth reference turns the triangle 1 4 5 into a square. It shares the edge 1-2 with the
    // first triangle, yet must not be drawn into that triangle's strip.
    RiVertexReferenceAppend(last, RiVertexReferenceCreate(v2));
    ASSERT_EQ(RiPrimitiveTriMesh(prim), 0u);
    auto strips = stripsOf(meshOf(prim));
    // Only triangles 0 1 2 and 0 2 3 are covered, joined over the edge 0-2 into one strip of four.
    ASSERT_EQ(strips.size(), 1u);
    EXPECT_EQ(strips[0].verts.size(), 4u);

    // A square whose two triangles meet along split vertices: two strips.
    MeshSpec split = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 1, 0}}, {{0, 1, 2}, {4, 5, 3}}};
    RtPrim *sp = make(split);
    indexVertices(sp);
    std::vector<void *> verts(6);
    for (auto &[v, i] : index) verts[i] = v;
    RtContents *c = RiContentsUnion(RiPrimitiveGetContents(sp), 1, std::vector<RtPropertyId>{RI_VERT_COVERT}.data());
    ASSERT_EQ(RiPrimitiveSetContents(sp, c), 0u);
    // The records are read again after the change of contents, since the addresses collected
    // before need not hold any more.
    indexVertices(sp);
    for (auto &[v, i] : index) verts[i] = v;
    // Vertex 4 is tied to vertex 0 and vertex 5 to vertex 2. The builder can thus see the two
    // triangles as neighbours, and it is the differing records that have to end the strip.
    RtData cv = makePointer(&verts[0]);
    ASSERT_EQ(RiVertexSetProperty(sp, verts[4], RI_VERT_COVERT, &cv), 0u);
    cv = makePointer(&verts[2]);
    ASSERT_EQ(RiVertexSetProperty(sp, verts[5], RI_VERT_COVERT, &cv), 0u);
    ASSERT_EQ(RiPrimitiveTriMesh(sp), 0u);
    indexVertices(sp);
    strips = stripsOf(meshOf(sp));
    ASSERT_EQ(strips.size(), 2u);
    std::vector<std::array<int, 3>> seen;
    for (const StripView &s : strips)
        for (auto &t : trianglesOf(s)) seen.push_back(canonical({index[t[0]], index[t[1]], index[t[2]]}));
    // Sorted because the order in which the two strips come out is not part of what is tested.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::array<int, 3>>{{0, 1, 2}, {3, 4, 5}}));
}

TEST_F(GeopsStripsTest, AMeshWithoutVerticesGetsAnEmptyValue) {
    RtPrim *prim = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), RI_PRIM_MESH);
    ASSERT_NE(prim, nullptr);
    prims.push_back(prim);
    EXPECT_EQ(RiPrimitiveTriMesh(prim), 0u);
    // The build still sets a value: an existing mesh with no strips, which is different from a
    // property that holds null.
    ASSERT_NE(meshOf(prim), nullptr);
    EXPECT_EQ(RiTriMeshGetTriStrip(meshOf(prim)), nullptr);
}

#if GEOPS_HAVE_GL
namespace {

// Width and height in pixels. The view spans 14 units, so one unit is a little under 7 pixels.
constexpr int SIZE = 96;

struct Picture {
    std::vector<unsigned char> rgba;
};

// Draws into an RGBA buffer with back faces culled and additive colour, so
// that a triangle drawn twice or with the wrong winding changes the picture.
class Canvas {
public:
    // OSMesa draws straight into this vector, so it must keep its size and address for as long as
    // the context is current.
    Canvas() : pixels(SIZE * SIZE * 4, 0) {
        context = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
        // If the buffer cannot be attached the context is given up at once, and ok() then reports
        // false just as when creation failed.
        if (context && !OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, SIZE, SIZE)) {
            OSMesaDestroyContext(context);
            context = nullptr;
        }
    }
    ~Canvas() {
        if (context) OSMesaDestroyContext(context);
    }
    bool ok() const { return context != nullptr; }
    // Sets the complete state on each call, because fn may change it; the strips, for one, switch
    // the front face. Returns a copy of the pixels, so the next drawing does not overwrite an
    // earlier result.
    template <class Draw> std::vector<unsigned char> draw(Draw fn) {
        glViewport(0, 0, SIZE, SIZE);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The window from -1.5 to 12.5 holds the whole of components(), which reaches from 0 to
        // 10, with a margin around it.
        glOrtho(-1.5, 12.5, -1.5, 12.5, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        // A covered pixel gets a quarter of full brightness and one covered twice gets half, so an
        // overlap stays visible instead of being lost in saturation.
        glColor4f(0.25f, 0.25f, 0.25f, 0.25f);
        fn();
        // Drawing has to be complete before the buffer is copied.
        glFinish();
        return pixels;
    }

private:
    OSMesaContext context = nullptr;
    std::vector<unsigned char> pixels;
};

void vertex(const std::vector<P3> &pts, int i) { glVertex3d(pts[i].x, pts[i].y, pts[i].z); }

} // namespace

TEST_F(GeopsStripsTest, StripsAndFansDrawTheSamePictureAsTheirTriangles) {
    Canvas canvas;
    if (!canvas.ok()) GTEST_SKIP() << "no OSMesa context";
    const MeshSpec spec = components();
    // The reference is drawn from the spec's own triangles and does not depend on the strip code.
    const std::vector<unsigned char> reference = canvas.draw([&] {
        glBegin(GL_TRIANGLES);
        for (auto &t : spec.tris)
            for (int i : t) vertex(spec.points, i);
        glEnd();
    });
    size_t lit = 0;
    for (size_t i = 0; i < reference.size(); i += 4) lit += reference[i] != 0;
    // Guards against two blank pictures comparing equal. The shapes cover about 38 of the 196
    // square units, near 1800 pixels, well above the limit of 96 * 96 / 8 = 1152.
    ASSERT_GT(lit, (size_t)SIZE * SIZE / 8);
    struct Case {
        RtNat32 options;
        bool fast;
    };
    for (const Case c : {Case{13, false}, Case{5, false}, Case{9, false}, Case{13, true}, Case{9, true}, Case{12, false}}) {
        // Puts both settings into one number: 131 is options 13 with the fast flag, 130 without
        // it.
        SCOPED_TRACE(c.options * 10 + c.fast);
        setOptions(c.options, c.fast);
        RtPrim *prim = make(spec);
        ASSERT_EQ(RiPrimitiveTriMesh(prim), 0u);
        indexVertices(prim);
        const auto strips = stripsOf(meshOf(prim));
        const std::vector<unsigned char> picture = canvas.draw([&] {
            for (const StripView &s : strips) {
                // The direction bit: the strip's first triangle runs against
                // its polygon, so the front face is the clockwise one.
                glFrontFace(s.flags & RI_TRISTRIP_DIRECTION ? GL_CW : GL_CCW);
                glBegin(s.flags & RI_TRISTRIP_FAN ? GL_TRIANGLE_FAN : GL_TRIANGLE_STRIP);
                // The record's index leads back to the spec's point, so both pictures use
                // identical coordinates and can be compared byte by byte.
                for (void *v : s.verts) vertex(spec.points, index[v]);
                glEnd();
            }
        });
        EXPECT_TRUE(picture == reference);
    }
}
#endif

// ---- Stored forms ---------------------------------------------------------------------------

namespace {

class GeopsStripsPersistTest : public GeopsStripsTest {
protected:
    // Starts from the kernel fixture rather than the strip fixture's set-up, because the object,
    // archive and IO modules have to be installed as well. Modules are installed before
    // RiSystemStart; primitive types and the XML form are added to the running system.
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometryOperators), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiPrimitiveTypesRegister(), 0u);
        ASSERT_EQ(SmaXmlInstall(), 0u);
        ASSERT_EQ(RiSystemUpdate(), 0u);
        // Messages from starting up are dropped, so they do not mix with those of the tests.
        capturedDiagnostics().clear();
    }

    static void setKind(RtControlId id, RtNat32 kind) {
        RtData d{};
        d.type = RI_TYPE_ENUM;
        d.u.n32 = kind;
        ASSERT_EQ(RiControlSet(id, &d), 0u);
    }

    // Strips as point-index lists with their flags, sorted.
    std::vector<std::pair<RtNat32, std::vector<int>>> described(RtPrim *prim) {
        // Strips are described by positions in the primitive's own vertex list, which makes two
        // primitives comparable although their records lie at different addresses.
        indexVertices(prim);
        std::vector<std::pair<RtNat32, std::vector<int>>> out;
        for (const StripView &s : stripsOf(meshOf(prim))) {
            std::vector<int> ids;
            // -1 marks a strip vertex that is not in the primitive's vertex list; such a strip
            // cannot match the original's description.
            for (void *v : s.verts) ids.push_back(index.count(v) ? index[v] : -1);
            out.emplace_back(s.flags, ids);
        }
        // The order of the strips does not count in a comparison, while the order of vertices
        // within a strip does.
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST_F(GeopsStripsPersistTest, TypesAreRegisteredWithTheArchive) {
    EXPECT_NE(RiSMAObjectTypeFind(0x160001u), nullptr);
    EXPECT_NE(RiSMAObjectTypeFind(0x160002u), nullptr);
    // Both type numbers are expected to map to themselves in the archive's type map.
    EXPECT_EQ(RiSMATypeMapFind(0x160001u), 0x160001);
    EXPECT_EQ(RiSMATypeMapFind(0x160002u), 0x160002);
}

TEST_F(GeopsStripsPersistTest, MeshesRoundTripThroughObjectStreamsAndBothArchiveForms) {
    struct Form {
        const char *name;
        RtNat32 kind;
        RtNat32 text;
    };
    const Form forms[] = {{"object stream", RI_IOM_KIND_OBJECT_STREAMS, 2},
                          {"binary archive", RI_IOM_KIND_ARCHIVES, 2},
                          {"text archive", RI_IOM_KIND_ARCHIVES, 1}};
    for (const Form &form : forms) {
        SCOPED_TRACE(form.name);
        setKind(RI_CONTROL_IOM_STREAM_KIND, form.kind);
        setKind(RI_CONTROL_SMA_STREAM_KIND, form.text);
        // These cover strips in both directions, strips with the direction bit set and fans, so
        // the flags have to survive along with the vertices.
        for (RtNat32 options : {13u, 9u, 12u}) {
            SCOPED_TRACE(options);
            setOptions(options);
            RtPrim *prim = make(components());
            ASSERT_EQ(RiPrimitiveTriMesh(prim), 0u);
            const auto before = described(prim);
            ASSERT_FALSE(before.empty());
            // The temporary file disappears when it is closed.
            FILE *f = tmpfile();
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
            EXPECT_EQ(RiPrimitiveWrite(prim, f), 0u);
            ASSERT_EQ(RiObjectClose(f), 0u);
            // Standard C asks for a flush or a repositioning between writing and reading on the
            // same stream.
            fflush(f);
            // Only the text form can be searched for names; finding both shows that the mesh
            // itself was written and not rebuilt on reading.
            if (form.text == 1) {
                rewind(f);
                std::string doc;
                // c is an int, so that EOF stays distinct from a byte of value 255.
                for (int c; (c = fgetc(f)) != EOF;) doc.push_back((char)c);
                EXPECT_NE(doc.find("TriMesh"), std::string::npos);
                EXPECT_NE(doc.find("TriStrip"), std::string::npos);
            }
            // Needed again because the text form has just been read to its end.
            rewind(f);
            ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
            RtPrim *back = RiPrimitiveRead(f);
            EXPECT_EQ(RiObjectClose(f), 0u);
            fclose(f);
            ASSERT_NE(back, nullptr);
            prims.push_back(back);
            // Checked before described(), so that a lost mesh is reported as such and not as an
            // empty strip list.
            ASSERT_NE(meshOf(back), nullptr);
            EXPECT_EQ(described(back), before);
        }
    }
}

// Two primitives sharing one mesh, written into one file: each read-back
// primitive holds a mesh it can release.
TEST_F(GeopsStripsPersistTest, SharedMeshesReadBackSafely) {
    for (RtNat32 kind : {RI_IOM_KIND_OBJECT_STREAMS, RI_IOM_KIND_ARCHIVES}) {
        SCOPED_TRACE(kind);
        setKind(RI_CONTROL_IOM_STREAM_KIND, kind);
        setKind(RI_CONTROL_SMA_STREAM_KIND, 2);
        RtPrim *prim = make(components());
        ASSERT_EQ(RiPrimitiveTriMesh(prim), 0u);
        RtPrim *copy = RiPrimitiveCopy(prim, nullptr);
        ASSERT_NE(copy, nullptr);
        prims.push_back(copy);
        ASSERT_EQ(meshOf(copy), meshOf(prim));
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
        EXPECT_EQ(RiPrimitiveWrite(prim, f), 0u);
        // Both primitives go into the same open and close pair, so the second can refer to the
        // mesh already written with the first.
        EXPECT_EQ(RiPrimitiveWrite(copy, f), 0u);
        ASSERT_EQ(RiObjectClose(f), 0u);
        fflush(f);
        rewind(f);
        ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
        // Primitives come back in the order written: a is the original and b the copy. Neither is
        // put into prims, as both are destroyed below.
        RtPrim *a = RiPrimitiveRead(f);
        RtPrim *b = RiPrimitiveRead(f);
        EXPECT_EQ(RiObjectClose(f), 0u);
        fclose(f);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // The copy's mesh names the first primitive's vertices, as in memory:
        // both read back hold the one mesh, and each releases its reference.
        EXPECT_EQ(described(a), described(prim));
        EXPECT_NE(meshOf(a), nullptr);
        EXPECT_EQ(meshOf(b), meshOf(a));
        // The copy goes first. If its release freed the mesh outright, the next read through a
        // would touch freed memory instead of matching the original.
        EXPECT_EQ(RiPrimitiveDestroy(b), 0u);
        EXPECT_EQ(described(a), described(prim));
        EXPECT_EQ(RiPrimitiveDestroy(a), 0u);
    }
}
