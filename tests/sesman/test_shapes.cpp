// The simple-shape builder: exact positions and normals, watertight closed
// surfaces after merging the seam and pole links, outward winding and the
// outline forms.

#include <math.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "quarn/ripoly.h"
#include "quarn/rixform.h"
#include "sesman_fixture.h"
#include "risesman/scene/smprim.h"

namespace {

class ShapesTest : public SessionManagerTest {
protected:
    void SetUp() override {
        // KernelTest::SetUp is called directly, stepping past SessionManagerTest::SetUp, so that
        // the geometry and polygon modules are installed before the session manager's own modules.
        // Each assertion here ends the set-up at once if it fails.
        KernelTest::SetUp();
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryPolygons);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
    }
};

struct Vertex {
    void *block;
    double p[3], n[3];
    void *covert;
};

// Walks the primitive's vertex list from its first block until it returns there or meets null. The
// field offsets come from the primitive's contents, since the layout is known only at run time. A
// primitive without vertices gives an empty vector.
std::vector<Vertex> vertices(RtPrim *prim) {
    std::vector<Vertex> out;
    RtContents *c = RiPrimitiveGetContents(prim);
    const RtInt32 no = RiContentsFindOffset(c, RI_VERT_NEXT), wo = RiContentsFindOffset(c, RI_VERT_WORLD);
    const RtInt32 nn = RiContentsFindOffset(c, RI_VERT_NORMAL), co = RiContentsFindOffset(c, RI_VERT_COVERT);
    RtData first{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_VERTS, &first) != 0 || !first.u.ptr) return out;
    // The property holds the address of a slot that in turn holds the first vertex, hence the
    // second dereference.
    void *const start = *(void **)first.u.ptr;
    void *v = start;
    do {
        Vertex x{};
        x.block = v;
        memcpy(x.p, (char *)v + wo, sizeof x.p);
        if (nn >= 0) memcpy(x.n, (char *)v + nn, sizeof x.n);
        // A vertex without a covert field names itself, which the callers read as "not linked".
        // Without this default, edgeUse would map every such vertex to null and drop all the
        // edges.
        x.covert = v;
        if (co >= 0) memcpy(&x.covert, (char *)v + co, sizeof(void *));
        out.push_back(x);
        memcpy(&v, (char *)v + no, sizeof v);
    } while (v && v != start);
    return out;
}

// The faces as lists of vertex blocks, in their outline order.
std::vector<std::vector<void *>> faces(RtPrim *prim) {
    std::vector<std::vector<void *>> out;
    RtContents *c = RiPrimitiveGetContents(prim);
    const RtInt32 pn = RiContentsFindOffset(c, RI_POLY_NEXT), vr = RiContentsFindOffset(c, RI_POLY_VREFS);
    RtData first{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &first) != 0 || !first.u.ptr) return out;
    void *const start = *(void **)first.u.ptr;
    void *p = start;
    do {
        RtGeomReference *ring = nullptr;
        memcpy(&ring, (char *)p + vr, sizeof ring);
        std::vector<void *> f;
        // Each face needs at least one vertex reference, because the ring is read before its end
        // is tested. Polylines are stored the same way, so the outline test counts its lines with
        // this function too.
        RtGeomReference *n = ring;
        do {
            f.push_back(n->entity);
            n = n->next;
        } while (n && n != ring);
        out.push_back(f);
        memcpy(&p, (char *)p + pn, sizeof p);
    } while (p && p != start);
    return out;
}

// Every edge after merging linked vertices, with the number of faces that use it.
std::map<std::pair<void *, void *>, int> edgeUse(RtPrim *prim) {
    std::map<void *, void *> root;
    // One lookup is enough to reach the kept vertex, because a covert target names itself; the
    // pole and seam test below checks exactly that.
    for (const Vertex &v : vertices(prim)) root[v.block] = v.covert;
    std::map<std::pair<void *, void *>, int> use;
    for (const auto &f : faces(prim))
        for (size_t i = 0; i < f.size(); ++i) {
            void *a = root[f[i]], *b = root[f[(i + 1) % f.size()]];
            // Both ends have merged into one vertex, as along a sphere's pole row, so no edge is
            // left here to be shared by two faces.
            if (a == b) continue;
            // The smaller address goes first, so two neighbouring faces that run along the edge in
            // opposite directions add to the same entry.
            use[{std::min(a, b), std::max(a, b)}]++;
        }
    return use;
}

// Newell's sum over the outline: n points to the side from which the corners run
// counter-clockwise, and its length is twice the area. The square (0,0), (1,0), (1,1), (0,1) at z
// = 0 gives n = (0, 0, 2). Corners that coincide add nothing, so collapsed pole faces work too. c
// is the mean of the corners.
void newell(const std::vector<void *> &f, const std::map<void *, Vertex> &at, double n[3], double c[3]) {
    n[0] = n[1] = n[2] = c[0] = c[1] = c[2] = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        const double *p = at.at(f[i]).p, *q = at.at(f[(i + 1) % f.size()]).p;
        n[0] += (p[1] - q[1]) * (p[2] + q[2]);
        n[1] += (p[2] - q[2]) * (p[0] + q[0]);
        n[2] += (p[0] - q[0]) * (p[1] + q[1]);
        for (int k = 0; k < 3; ++k) c[k] += p[k] / f.size();
    }
}

// Keeps seam and pole copies as separate entries, so a face corner finds its own position whether
// or not it is linked to another vertex.
std::map<void *, Vertex> byBlock(RtPrim *prim) {
    std::map<void *, Vertex> m;
    for (const Vertex &v : vertices(prim)) m[v.block] = v;
    return m;
}

TEST_F(ShapesTest, SphereIsExactWithUnitOutwardNormals) {
    const double r = 1.75, d = 0.25;
    RtPrim *s = RiSimpleShapeCreate(RI_SHAPE_SPHERE, 0, r, 0, 0, d, nullptr);
    ASSERT_NE(s, nullptr);
    const auto vs = vertices(s);
    ASSERT_EQ(vs.size(), 32u * 16u);
    for (const Vertex &v : vs) {
        // The shape's d argument moves it along z, so the centre is (0, 0, 0.25) and must be
        // subtracted before measuring the radius.
        const double x = v.p[0], y = v.p[1], z = v.p[2] - d;
        EXPECT_NEAR(sqrt(x * x + y * y + z * z), r, 1e-12);
        EXPECT_NEAR(sqrt(v.n[0] * v.n[0] + v.n[1] * v.n[1] + v.n[2] * v.n[2]), 1.0, 1e-12);
        // With a unit normal and a position at distance r from the centre, the dot product is r
        // times the cosine of the angle between them. It reaches 1.75 only when that angle is
        // zero; an inward normal would give -1.75.
        EXPECT_NEAR(v.n[0] * x + v.n[1] * y + v.n[2] * z, r, 1e-12); // outward, along the radius
    }
    RiPrimitiveDestroy(s);
}

// Closed surfaces: every edge is shared by exactly two faces once the seam
// and pole links are merged, and every face winds outward.
TEST_F(ShapesTest, ClosedSurfacesAreWatertightAndWindOutward) {
    struct Case {
        const char *what;
        RtNat32 kind, flags;
        double a, b, d;
        // Used by the sphere cases only. No single point serves for a torus, whose outward
        // direction is measured from the circle of radius b at height d.
        double inside[3];
    } cases[] = {
        {"sphere", RI_SHAPE_SPHERE, 0, 1.0, 0, 0, {0, 0, 0}},
        {"inward sphere", RI_SHAPE_SPHERE, RI_SHAPE_INWARD, 1.0, 0, 0, {0, 0, 0}},
        {"torus", RI_SHAPE_TORUS, 0, 0.25, 1.0, 0.5, {0, 0, 0.5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtPrim *s = RiSimpleShapeCreate(c.kind, c.flags, c.a, c.b, 0, c.d, nullptr);
        ASSERT_NE(s, nullptr);
        const auto use = edgeUse(s);
        // An empty map would let the loop below pass without checking anything.
        ASSERT_FALSE(use.empty());
        for (const auto &e : use) EXPECT_EQ(e.second, 2);
        const auto at = byBlock(s);
        for (const auto &f : faces(s)) {
            double n[3], ctr[3];
            newell(f, at, n, ctr);
            double out[3];
            if (c.kind == RI_SHAPE_TORUS) { // away from the tube's centre line
                const double rho = sqrt(ctr[0] * ctr[0] + ctr[1] * ctr[1]);
                // Subtracts the nearest point of the centre circle from the face centre. On the
                // inner side, a face centred at (0.75, 0, 0.5) with b = 1 and d = 0.5 gives
                // (-0.25, 0, 0): outward from the tube there means towards the axis.
                out[0] = ctr[0] - ctr[0] / rho * c.b;
                out[1] = ctr[1] - ctr[1] / rho * c.b;
                out[2] = ctr[2] - c.d;
            } else {
                for (int k = 0; k < 3; ++k) out[k] = ctr[k] - c.inside[k];
            }
            const double dot = n[0] * out[0] + n[1] * out[1] + n[2] * out[2];
            if (c.flags & RI_SHAPE_INWARD) EXPECT_LT(dot, 0);
            else EXPECT_GT(dot, 0);
        }
        RiPrimitiveDestroy(s);
    }
}

TEST_F(ShapesTest, BoxFacesWindOutwardAndInwardReversesEveryFace) {
    RtPrim *out = RiSimpleShapeCreate(RI_SHAPE_BOX, 0, 2, 3, 4, 1, nullptr);
    RtPrim *in = RiSimpleShapeCreate(RI_SHAPE_BOX, RI_SHAPE_INWARD, 2, 3, 4, 1, nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    const auto fo = faces(out), fi = faces(in);
    ASSERT_EQ(fo.size(), 6u);
    ASSERT_EQ(fi.size(), 6u);
    const auto ao = byBlock(out), ai = byBlock(in);
    // Face k of one box is compared with face k of the other, so both forms must list their faces
    // in the same order.
    for (size_t k = 0; k < 6; ++k) {
        double n[3], c[3], m[3], ci[3];
        newell(fo[k], ao, n, c);
        newell(fi[k], ai, m, ci);
        // The reference point is (0, 0, 1), the origin raised by the d argument of 1, and it has
        // to lie inside the box for the sign to mean outward.
        EXPECT_GT(n[0] * c[0] + n[1] * c[1] + n[2] * (c[2] - 1), 0);
        // Walking the same corners backwards negates the sum. Its starting corner does not matter,
        // so only the direction of the outline is compared.
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[j], -n[j], 1e-12);
    }
    for (const auto &e : edgeUse(out)) EXPECT_EQ(e.second, 2);
    RiPrimitiveDestroy(out);
    RiPrimitiveDestroy(in);
}

TEST_F(ShapesTest, PolesSeamsAndRangesLinkOnlyWhereTheSurfaceCloses) {
    struct Case {
        const char *what;
        RtNat32 kind;
        double a, b;
        // Two pairs of fractions, first around the shape and then across its rows. Empty stands
        // for the whole surface.
        std::vector<double> range;
        // The closed disk has 16 rows: the seam links one vertex in 15 of them and the centre row
        // links 31 others, 46 in all. The ring has no centre row, so the seam alone links 16. In
        // the torus the final 1 is the corner shared by the last row and last column, making 63.
        size_t linked; // vertices whose covert names another vertex
    } cases[] = {
        // 16 rows: the seam links 14 rows, each pole row links its 31 others.
        {"whole sphere", RI_SHAPE_SPHERE, 1, 0, {}, 14 + 2 * 31},
        // Rows 4/15 (snapped to 0.25) to 12/15 (snapped to 0.75): nine rows,
        // only the seam is linked.
        {"sphere band", RI_SHAPE_SPHERE, 1, 0, {0, 1, 0.25, 0.75}, 9},
        // 32 rows of the torus: last column and last row link back.
        {"whole torus", RI_SHAPE_TORUS, 0.25, 1, {}, 31 + 31 + 1},
        {"disk closed at its centre", RI_SHAPE_DISK, 0, 1, {}, 15 + 31},
        {"ring", RI_SHAPE_DISK, 0.5, 1, {}, 16},
        {"quarter cylinder", RI_SHAPE_CYLINDER, 1, 1, {0, 0.25, 0, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Null is passed explicitly for the whole surface, because data() of an empty vector need
        // not be null.
        RtPrim *s = RiSimpleShapeCreate(c.kind, 0, c.a, c.b, 0, 0, c.range.empty() ? nullptr : c.range.data());
        ASSERT_NE(s, nullptr);
        size_t linked = 0;
        const auto vs = vertices(s);
        const auto at = byBlock(s);
        for (const Vertex &v : vs) {
            if (v.covert == v.block) continue;
            ++linked;
            const Vertex &t = at.at(v.covert);
            EXPECT_EQ(t.covert, t.block); // one step reaches the vertex kept
            // Linked vertices must coincide, or merging them would move the surface.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.p[k], v.p[k], 1e-12);
        }
        EXPECT_EQ(linked, c.linked);
        RiPrimitiveDestroy(s);
    }
}

// The disk itself is not built. Its rim is known, so the cone meets it if the slant gives 0.5 *
// (0.5 + 0.5) = 0.5 at the highest row, z = 0.5.
TEST_F(ShapesTest, ConeMeetsTheDiskThatClosesIt) {
    // Geometry id 14: a cone of half-angle atan(1/2) and size 1 with its apex
    // at z = -0.5, closed by a disk of radius 0.5 at z = 0.5.
    RtPrim *cone = RiSimpleShapeCreate(RI_SHAPE_CONE, 0, atan(0.5), 1, 0, -0.5, nullptr);
    ASSERT_NE(cone, nullptr);
    double top = -1e9;
    for (const Vertex &v : vertices(cone)) {
        const double r = sqrt(v.p[0] * v.p[0] + v.p[1] * v.p[1]);
        EXPECT_NEAR(r, 0.5 * (v.p[2] + 0.5), 1e-12); // half-angle atan(1/2)
        top = std::max(top, v.p[2]);
        // The normal is perpendicular to the slant and points away from the axis.
        EXPECT_NEAR(v.n[0] * v.p[0] + v.n[1] * v.p[1] + v.n[2] * (v.p[2] + 0.5), 0, 1e-12);
    }
    EXPECT_NEAR(top, 0.5, 1e-12);
    RiPrimitiveDestroy(cone);
}

TEST_F(ShapesTest, OutlinesDrawBoundaryLinesOrEveryLine) {
    struct Case {
        RtNat32 flags;
        // The default grid has 16 rows and 32 columns. Each direction draws its two boundary lines
        // unless its flag asks for all, so the counts are 2 + 2, 16 + 2, 2 + 32 and 16 + 32.
        RtNat32 lines;
    } cases[] = {{RI_SHAPE_OUTLINES, 4}, {RI_SHAPE_OUTLINES | RI_SHAPE_ALL_ROWS, 16 + 2},
                 {RI_SHAPE_OUTLINES | RI_SHAPE_ALL_COLUMNS, 2 + 32},
                 {RI_SHAPE_OUTLINES | RI_SHAPE_ALL_ROWS | RI_SHAPE_ALL_COLUMNS, 16 + 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        RtPrim *s = RiSimpleShapeCreate(RI_SHAPE_CYLINDER, c.flags, 1, 2, 0, 0, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(RiPrimitiveGetFlags(s) & RI_PRIM_TYPE_MASK, RI_PRIM_POLYLINESET);
        EXPECT_TRUE(RiPrimitiveGetFlags(s) & 0x800u);
        EXPECT_EQ(faces(s).size(), c.lines);
        RiPrimitiveDestroy(s);
    }
}

TEST_F(ShapesTest, RefusedKindsAndSettingsLifecycle) {
    EXPECT_EQ(RiSimpleShapeCreate(7, 0, 1, 1, 1, 0, nullptr), nullptr);
    EXPECT_EQ(RiSimpleShapeSurface(RI_SHAPE_SPHERE, 1, 0, 3, 16, 0, 0, nullptr), nullptr);
    SimpleShapeSettings s;
    // The order of these calls is the test: reset and terminate are refused before initialising, a
    // second initialise is refused while the settings are ready, and terminating puts them back to
    // not ready.
    EXPECT_EQ(RiSimpleShapeReset(&s), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSimpleShapeTerminate(&s), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSimpleShapeInitialise(&s), 0u);
    EXPECT_EQ(RiSimpleShapeInitialise(&s), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSimpleShapeReset(&s), 0u);
    EXPECT_EQ(RiSimpleShapeTerminate(&s), 0u);
    EXPECT_EQ(s.state, RI_SHAPE_NOT_READY);
}

} // namespace
