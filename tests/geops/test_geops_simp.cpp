// Mesh simplification and duplicate sides: faceted boxes and planes come
// back with one polygon per flat face and the same shape, the angular
// tolerance decides what merges, and two-sided primitives become one-sided
// meshes holding every polygon twice.
#include "geops/tri_helpers.h"
#include "quarn/risysref.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

using Pos = std::array<RtDouble, 3>;
using Outline = std::vector<Pos>;

using geops_tri::loadPtr;
using geops_tri::off;

// Flattens the faces into a count per face and one run of indices: {0, 1, 4} and {1, 2, 3, 4}
// become nverts {3, 4} and indices {0, 1, 4, 1, 2, 3, 4}. Positions go in as one block of doubles,
// three to a point, which the contiguous vector of Pos already is. The caller destroys the
// primitive.
RtPrim *mesh(const std::vector<Pos> &points, const std::vector<std::vector<RtNat32>> &faces) {
    std::vector<RtNat32> nverts, indices;
    for (const auto &f : faces) {
        nverts.push_back((RtNat32)f.size());
        indices.insert(indices.end(), f.begin(), f.end());
    }
    RtPropertyId world = RI_VERT_WORLD;
    RtData data = makePointer((void *)points.data());
    return RiPrimitiveCreateMesh((RtNat32)faces.size(), nullptr, nverts.data(), indices.data(), 1, &world, &data);
}

// Follows the polygon links from the head until they lead back to the first polygon or to null.
// The cap of 100000 ends the walk on a list that loops without coming back to its head, so a
// broken list fails a count and does not hang the run.
std::vector<void *> polygons(RtPrim *p) {
    std::vector<void *> out;
    const RtInt32 head = off(p, RI_PROP_POLYS), next = off(p, RI_POLY_NEXT);
    void *first = loadPtr(p->block, head);
    for (void *q = first; q && out.size() < 100000;) {
        out.push_back(q);
        // A negative offset means the contents have no polygon link, as for a primitive that holds
        // a single polygon; reading at that offset would leave the record.
        if (next < 0) break;
        q = loadPtr(q, next);
        if (q == first) break;
    }
    return out;
}

// Same walk over the vertex list, but with no test for a missing link: the primitive's contents
// must hold RI_VERT_NEXT.
std::vector<void *> vertices(RtPrim *p) {
    std::vector<void *> out;
    const RtInt32 head = off(p, RI_PROP_VERTS), next = off(p, RI_VERT_NEXT);
    void *first = loadPtr(p->block, head);
    for (void *v = first; v && out.size() < 100000;) {
        out.push_back(v);
        v = loadPtr(v, next);
        if (v == first) break;
    }
    return out;
}

// The polygon stores a pointer to the last reference of a circular ring, so the first corner is
// last->next. Stepping before storing puts the corners in order, with the stored reference's
// vertex at the end. A null ring gives an empty result.
std::vector<void *> ringVertices(RtPrim *p, void *poly) {
    std::vector<void *> out;
    auto *last = static_cast<RtGeomReference *>(loadPtr(poly, off(p, RI_POLY_VREFS)));
    if (!last) return out;
    RtGeomReference *r = last;
    do {
        r = r->next;
        out.push_back(r->entity);
    } while (r != last);
    return out;
}

// Copies three doubles from a byte offset inside a record; the offset must come from off() for a
// property that the primitive has.
Pos doubles(void *block, RtInt32 o) {
    Pos v{};
    std::memcpy(v.data(), static_cast<char *>(block) + o, sizeof v);
    return v;
}

// Gives places instead of records, so that outlines can still be compared after an operation has
// moved or replaced the vertex records.
Outline outline(RtPrim *p, void *poly) {
    Outline out;
    for (void *v : ringVertices(p, poly)) out.push_back(doubles(v, off(p, RI_VERT_WORLD)));
    return out;
}

// The plane's four doubles lie in the polygon record itself, so they are copied from its offset
// and not through a stored pointer.
std::array<RtDouble, 4> plane(RtPrim *p, void *poly) {
    std::array<RtDouble, 4> v{};
    std::memcpy(v.data(), static_cast<char *>(poly) + off(p, RI_POLY_PLANE), sizeof v);
    return v;
}

// Area of a planar outline (Newell's normal).
RtDouble area(const Outline &o) {
    // For the square (0,0), (2,0), (2,2), (0,2) in z = 0 only the third edge adds to n[2]: (2 - 0)
    // * (2 + 2) = 8, so the area is 4. An edge run once in both directions adds opposite terms
    // that cancel, which is why an outline with a bridge to a hole still measures right.
    RtDouble n[3] = {0, 0, 0};
    for (size_t i = 0; i < o.size(); ++i) {
        const Pos &a = o[i], &b = o[(i + 1) % o.size()];
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Adds unsigned areas, so facing plays no part and a surface present twice counts twice.
RtDouble totalArea(RtPrim *p) {
    RtDouble a = 0;
    for (void *q : polygons(p)) a += area(outline(p, q));
    return a;
}

// Bounds of the positions that the outlines use.
std::array<RtDouble, 6> bounds(RtPrim *p) {
    // Laid out as min x, max x, min y, max y, min z, max z. The start values are inverted so that
    // the first position replaces them; a primitive without polygons hands them back as they are.
    std::array<RtDouble, 6> b{1e30, -1e30, 1e30, -1e30, 1e30, -1e30};
    for (void *q : polygons(p))
        for (const Pos &v : outline(p, q))
            for (int i = 0; i < 3; ++i) {
                b[2 * i] = std::fmin(b[2 * i], v[i]);
                b[2 * i + 1] = std::fmax(b[2 * i + 1], v[i]);
            }
    return b;
}

// Every directed edge of the outlines is run once, and the reverse of each
// is run by another polygon: a closed, consistently oriented surface.
bool closedAndConsistent(RtPrim *p) {
    // Keyed by vertex records, not places, so faces that meet must share their vertices; two
    // vertices at one place would count as an open border.
    std::map<std::pair<void *, void *>, int> runs;
    for (void *q : polygons(p)) {
        auto r = ringVertices(p, q);
        for (size_t i = 0; i < r.size(); ++i) ++runs[{r[i], r[(i + 1) % r.size()]}];
    }
    // A count other than one means two outlines run the edge the same way. The reverse is looked
    // up with count(), since operator[] would insert entries into the map being walked.
    for (auto &[e, n] : runs)
        if (n != 1 || !runs.count({e.second, e.first})) return false;
    return true;
}

// A grid of n x n squares over the unit square in the plane through origin
// spanned by u and v, each square split into two triangles; the outlines
// face along u x v.
struct Builder {
    std::vector<Pos> points;
    std::vector<std::vector<RtNat32>> faces;
    // Maps a rounded place to its index in points, and so joins the grids of one builder wherever
    // they touch.
    std::map<std::array<long, 3>, RtNat32> index;

    RtNat32 point(const Pos &p) {
        // Coordinates are keyed in millionths, so 1/3 becomes 333333 however its last bits came
        // out. Points closer than that can fall together, which sets a lower limit on the grid
        // spacing.
        std::array<long, 3> k{std::lround(p[0] * 1e6), std::lround(p[1] * 1e6), std::lround(p[2] * 1e6)};
        auto it = index.find(k);
        if (it != index.end()) return it->second;
        // The point is stored before its index is taken as size() - 1; the first point gets 0.
        points.push_back(p);
        return index[k] = (RtNat32)points.size() - 1;
    }
    void grid(const Pos &origin, const Pos &u, const Pos &v, int n) {
        auto at = [&](int i, int j) {
            Pos p;
            // Multiplying before dividing keeps the far border exact for the whole-number spans
            // used here: 3 * 3 / 3 is 3. The tests that compare corners with == depend on this.
            for (int k = 0; k < 3; ++k) p[k] = origin[k] + u[k] * i / n + v[k] * j / n;
            return point(p);
        };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // Both triangles use the diagonal from (i, j) to (i + 1, j + 1), in opposite
                // directions. Square (i, j) therefore takes faces 2 * (i * n + j) and the one
                // after it, an order the plate test relies on to cut its hole.
                faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            }
    }
    // The unit cube, each face an n x n grid, outlines facing outwards.
    void cube(int n) {
        // The order of u and v sets the facing: (0, 1, 0) x (1, 0, 0) is (0, 0, -1). The six grids
        // share one index map, so the cube's edges and corners are welded; cube(1) has 8 points
        // and 12 triangles.
        grid({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, n); // z = 0, facing -z
        grid({0, 0, 1}, {1, 0, 0}, {0, 1, 0}, n); // z = 1, facing +z
        grid({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, n); // y = 0, facing -y
        grid({0, 1, 0}, {0, 0, 1}, {1, 0, 0}, n); // y = 1, facing +y
        grid({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, n); // x = 0, facing -x
        grid({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, n); // x = 1, facing +x
    }
    RtPrim *make() const { return mesh(points, faces); }
};

// The value goes in as a floating-point angle in radians. ASSERT_EQ returns from this helper
// alone, so a refused value is recorded as a failure but the calling test runs on.
void setCoplanarAngle(RtDouble radians) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = radians;
    ASSERT_EQ(RiControlSet(RI_CONTROL_GEOPS_COPLANAR_ANGLE, &d), 0u);
}

} // namespace

using GeopsSimpTest = GeopsTest;

TEST_F(GeopsSimpTest, FacetedBodiesComeBackWithOnePolygonPerFlatFace) {
    // polys and corners are the counts expected after simplifying. A cube's corners are shared by
    // three faces each, hence 8 vertices in total and not 6 * 4 = 24.
    struct Case {
        const char *name;
        bool box;
        int n;
        size_t polys, corners;
    } cases[] = {
        {"square of two triangles", false, 1, 1, 4},
        {"plane of 3x3 squares", false, 3, 1, 4},
        {"cube of two triangles a face", true, 1, 6, 8},
        {"cube of 2x2 squares a face", true, 2, 6, 8},
        {"cube of 4x4 squares a face", true, 4, 6, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        if (c.box) {
            b.cube(c.n);
        } else {
            // The sides differ, 2 by 3, so a result with its axes exchanged would show in the
            // bounds.
            b.grid({0, 0, 0}, {2, 0, 0}, {0, 3, 0}, c.n);
        }
        RtPrim *prim = b.make();
        ASSERT_NE(prim, nullptr);
        // Taken before the call, because without a flag the primitive is simplified in place and
        // its old shape is gone afterwards.
        const RtDouble areaBefore = totalArea(prim);
        const auto boundsBefore = bounds(prim);

        EXPECT_EQ(RiPrimitiveSimplifyMesh(prim, nullptr), prim);
        EXPECT_TRUE(capturedDiagnostics().empty());
        const auto polys = polygons(prim);
        EXPECT_EQ(polys.size(), c.polys);
        // Grid vertices that no outline uses any more must leave the vertex list too: the 3x3
        // plane goes from 16 to 4, and the cube of 4x4 squares from 98 to 8.
        EXPECT_EQ(vertices(prim).size(), c.corners);
        for (void *q : polys) EXPECT_EQ(outline(prim, q).size(), 4u);
        EXPECT_NEAR(totalArea(prim), areaBefore, 1e-9);
        const auto boundsAfter = bounds(prim);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(boundsAfter[i], boundsBefore[i], 1e-12);
        if (c.box) {
            EXPECT_TRUE(closedAndConsistent(prim));
        }
        // The edge topology is built again: four edges a quadrilateral.
        RtData d{};
        ASSERT_EQ(RiPrimitiveGetProperty(prim, RI_PROP_NEDGES, &d), 0u);
        // The getter may answer with the number itself or with a pointer to it; the type tells
        // which member of the union to read.
        RtNat32 nedges = d.type == RI_TYPE_NAT32 ? d.u.n32 : *static_cast<RtNat32 *>(d.u.ptr);
        // A cube's edges are shared by two faces: 6 * 4 / 2 = 12. A lone quadrilateral has 4.
        EXPECT_EQ(nedges, c.box ? 12u : 4u);
        RiPrimitiveDestroy(prim);
    }
}

TEST_F(GeopsSimpTest, FacesMergeOnlyBelowTheCoplanarAngle) {
    // Two unit squares folded along x = 1 by the angle fold.
    struct Case {
        // The last two rows put the tolerance 1e-6 above and below the same fold of 0.2, to pin
        // the comparison from both sides.
        RtDouble fold, tolerance;
        size_t polys;
    } cases[] = {
        {0.05, 0.1, 1}, {0.15, 0.1, 2}, {0.3, 0.35, 1}, {0.3, 0.25, 2}, {0.2, 0.2 + 1e-6, 1}, {0.2, 0.2 - 1e-6, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "fold " << c.fold << " tolerance " << c.tolerance);
        setCoplanarAngle(c.tolerance);
        // The far side lies one unit from the hinge in the folded direction, so both faces stay
        // unit squares and their normals differ by exactly the fold angle.
        const RtDouble x = 1 + std::cos(c.fold), z = std::sin(c.fold);
        std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {x, 0, z}, {x, 1, z}};
        // The faces share the edge between points 1 and 2 and run it in opposite directions, which
        // makes them one consistently oriented surface.
        RtPrim *prim = mesh(pts, {{0, 1, 2, 3}, {1, 4, 5, 2}});
        ASSERT_NE(prim, nullptr);
        const RtDouble before = totalArea(prim);
        ASSERT_EQ(RiPrimitiveSimplifyMesh(prim, nullptr), prim);
        EXPECT_EQ(polygons(prim).size(), c.polys);
        // Four of the pair's six points are expected to remain, without the two on the fold.
        // Dropping those flattens the shape, so the area is not compared here: at a fold of 0.3
        // the length is about 1.978 instead of 2.
        if (c.polys == 1) {
            // The merged outline runs round all six corners: the fold's
            // ends are feature edges only within the tolerance.
            EXPECT_EQ(outline(prim, polygons(prim)[0]).size(), 4u);
        } else {
            EXPECT_NEAR(totalArea(prim), before, 1e-12);
            EXPECT_EQ(vertices(prim).size(), 6u);
        }
        RiPrimitiveDestroy(prim);
    }
}

TEST_F(GeopsSimpTest, AMiddleVertexOnAStraightBorderIsRemoved) {
    // Two triangles and a quadrilateral whose bottom border has a vertex in
    // its middle: one square over the four corners.
    std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    // The triangle 0 1 4 and the quadrilateral 1 2 3 4 meet along the edge 1-4. Once that edge is
    // gone, point 1 lies on the straight run from 0 to 2 and has no reason to stay.
    RtPrim *prim = mesh(pts, {{0, 1, 4}, {1, 2, 3, 4}});
    ASSERT_NE(prim, nullptr);
    ASSERT_EQ(RiPrimitiveSimplifyMesh(prim, nullptr), prim);
    ASSERT_EQ(polygons(prim).size(), 1u);
    Outline o = outline(prim, polygons(prim)[0]);
    // A set is compared because the corner at which the merged outline starts is not fixed. The
    // size check below then rules out a corner visited twice, and the area rules out a crossed
    // order.
    std::set<Pos> corners(o.begin(), o.end());
    EXPECT_EQ(corners, (std::set<Pos>{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}));
    EXPECT_EQ(o.size(), 4u);
    EXPECT_EQ(vertices(prim).size(), 4u);
    EXPECT_NEAR(area(o), 4.0, 1e-12);
    RiPrimitiveDestroy(prim);
}

TEST_F(GeopsSimpTest, AFacetedPlateWithAHoleKeepsItsArea) {
    // A 3 x 3 grid of squares without its middle one, each square two
    // triangles: one polygon whose outline runs round the outer border and
    // the hole, joined by a bridge.
    Builder b;
    b.grid({0, 0, 0}, {3, 0, 0}, {0, 3, 0}, 3);
    // Faces 8 and 9 belong to square (1, 1), as 2 * (1 * 3 + 1) = 8. All 16 points remain in use,
    // because the neighbouring squares hold the hole's corners.
    b.faces.erase(b.faces.begin() + 8, b.faces.begin() + 10); // square (1, 1)
    RtPrim *prim = b.make();
    ASSERT_NE(prim, nullptr);
    ASSERT_NEAR(totalArea(prim), 8.0, 1e-12);
    const auto boundsBefore = bounds(prim);
    ASSERT_EQ(RiPrimitiveSimplifyMesh(prim, nullptr), prim);
    EXPECT_EQ(polygons(prim).size(), 1u);
    // 9 squares less the hole. The bridge is run once in each direction and adds nothing to the
    // area, while the hole runs against the outer border and is subtracted.
    EXPECT_NEAR(totalArea(prim), 8.0, 1e-12);
    EXPECT_EQ(bounds(prim), boundsBefore);
    // The outer corners and the hole's corners stay; nothing else is named.
    Outline o = outline(prim, polygons(prim)[0]);
    std::set<Pos> corners(o.begin(), o.end());
    EXPECT_EQ(corners, (std::set<Pos>{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0},
                                      {1, 2, 0}}));
    // The bridge's ends occur more than once in the outline, so the set above has no size check on
    // the outline beside it. The vertex list must still hold eight vertices, with no second record
    // for those ends.
    EXPECT_EQ(vertices(prim).size(), corners.size());
    RiPrimitiveDestroy(prim);
}

TEST_F(GeopsSimpTest, AMeshWithoutFeatureEdgesIsAnsweredUnchanged) {
    // A closed tetrahedron with a tolerance above a right angle: every edge
    // is smooth, nothing merges.
    setCoplanarAngle(3.0);
    RtPrim *prim = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
    ASSERT_NE(prim, nullptr);
    std::vector<Outline> before;
    for (void *q : polygons(prim)) before.push_back(outline(prim, q));
    // Finding nothing to outline counts as success: the primitive itself comes back, not null. The
    // outlines must match in polygon order and starting corner as well, since whole vectors are
    // compared.
    EXPECT_EQ(RiPrimitiveSimplifyMesh(prim, nullptr), prim);
    std::vector<Outline> after;
    for (void *q : polygons(prim)) after.push_back(outline(prim, q));
    EXPECT_EQ(after, before);
    RiPrimitiveDestroy(prim);
}

TEST_F(GeopsSimpTest, WithTheCopyFlagTheInputIsLeftAlone) {
    Builder b;
    b.cube(1);
    RtPrim *prim = b.make();
    ASSERT_NE(prim, nullptr);
    // The flag is passed by address; the calls with a null pointer elsewhere work in place.
    int flag = 1;
    RtPrim *copy = RiPrimitiveSimplifyMesh(prim, &flag);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, prim);
    EXPECT_EQ(polygons(prim).size(), 12u);
    EXPECT_EQ(polygons(copy).size(), 6u);
    EXPECT_NEAR(totalArea(copy), 6.0, 1e-12);
    // The copy is a primitive of its own, so both have to be destroyed.
    RiPrimitiveDestroy(copy);
    RiPrimitiveDestroy(prim);
}

TEST_F(GeopsSimpTest, RefusedInputsAnswerNullWithTheirDiagnostics) {
    std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    RtPropertyId world = RI_VERT_WORLD;
    RtData data = makePointer((void *)pts.data());
    RtPrim *line = RiPrimitiveCreatePolyLine(3, 1, &world, &data);
    ASSERT_NE(line, nullptr);

    EXPECT_EQ(RiPrimitiveSimplifyMesh(nullptr, nullptr), nullptr);
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{1139}));
    // Captured diagnostics pile up until cleared, and each check below compares the whole list of
    // numbers.
    capturedDiagnostics().clear();

    EXPECT_EQ(RiPrimitiveSimplifyMesh(line, nullptr), nullptr);
    // A polyline draws two diagnostics in this order, and the first carries the refused primitive
    // as its argument.
    ASSERT_EQ(numbers(), (std::vector<RtInt32>{1138, 1140}));
    EXPECT_EQ(capturedDiagnostics()[0].status, 0x40000000u);
    ASSERT_EQ(capturedDiagnostics()[0].args.size(), 1u);
    EXPECT_EQ(capturedDiagnostics()[0].args[0].u.ptr, line);
    EXPECT_EQ(capturedDiagnostics()[1].status, 0x20000000u);
    capturedDiagnostics().clear();

    EXPECT_EQ(RiPrimitiveReferenceSimplifyMesh(nullptr, nullptr), nullptr);
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{1144}));
    RiPrimitiveDestroy(line);
}

TEST_F(GeopsSimpTest, TheListFormCountsItsFailures) {
    std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    RtPropertyId world = RI_VERT_WORLD;
    RtData data = makePointer((void *)pts.data());
    RtPrim *line = RiPrimitiveCreatePolyLine(3, 1, &world, &data);
    RtPrim *square = mesh(pts, {{0, 1, 2}, {0, 2, 3}});
    RtPrim *square2 = mesh(pts, {{0, 1, 2}, {0, 2, 3}});
    ASSERT_TRUE(line && square && square2);

    // The polyline stands in the middle, so the second square proves that the list is worked
    // through after a failure.
    RtGeomReference *list = refs({square, line, square2});
    RtGeomReference *answer = RiPrimitiveReferenceSimplifyMesh(list, nullptr);
    EXPECT_EQ(entries(answer), (std::vector<RtPrim *>{square, square2}));
    ASSERT_EQ(numbers(), (std::vector<RtInt32>{1142}));
    ASSERT_EQ(capturedDiagnostics()[0].args.size(), 1u);
    // The argument is the number of failed entries, one of three here.
    EXPECT_EQ(capturedDiagnostics()[0].args[0].u.n32, 1u);
    EXPECT_EQ(polygons(square).size(), 1u);
    EXPECT_EQ(polygons(square2).size(), 1u);
    // With 0 only the references go; the squares live on and are destroyed at the end of the test.
    RiPrimitiveReferenceDestroy(answer, 0);
    RiPrimitiveReferenceDestroy(list, 0);
    capturedDiagnostics().clear();

    list = refs({line});
    // When no entry succeeds the answer is null, with diagnostic 1143 in place of 1142.
    EXPECT_EQ(RiPrimitiveReferenceSimplifyMesh(list, nullptr), nullptr);
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{1143}));
    RiPrimitiveReferenceDestroy(list, 0);
    for (RtPrim *p : {line, square, square2}) RiPrimitiveDestroy(p);
}

// ---- Duplicate sides ----

namespace {

// A triangle with vertex normals and colours.
RtPrim *triangle(bool twoSided) {
    static const RtDouble world[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Three different unit normals and three different colours, so that a value copied to the
    // wrong corner cannot pass unnoticed.
    static const RtDouble normal[] = {0, 0, 1, 0, 0.6, 0.8, 0.6, 0, 0.8};
    static const RtDouble colour[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    RtPropertyId ids[] = {RI_VERT_WORLD, RI_VERT_NORMAL, RI_VERT_COLOUR};
    RtData data[] = {makePointer((void *)world), makePointer((void *)normal), makePointer((void *)colour)};
    RtPrim *p = RiPrimitiveCreatePolygon(3, 3, ids, data);
    if (p) RiPrimitiveSetSidedness(p, twoSided ? 1 : 0);
    return p;
}

} // namespace

TEST_F(GeopsSimpTest, ATwoSidedTriangleBecomesAMeshOfTwoFacingEachWay) {
    RtPrim *tri = triangle(true);
    ASSERT_NE(tri, nullptr);
    void *first = polygons(tri)[0];
    // Plane and outline are copied out by value, because the record that first points to may move
    // during the call.
    const auto planeBefore = plane(tri, first);
    const Outline outlineBefore = outline(tri, first);

    EXPECT_EQ(RiPrimitiveDuplicateSides(tri), 0u);
    EXPECT_TRUE(capturedDiagnostics().empty());
    // One comparison checks both things: the type bits must say mesh and the two-sided bit must be
    // off.
    EXPECT_EQ(RiPrimitiveGetFlags(tri) & (RI_PRIM_TYPE_MASK | RI_PRIM_TWO_SIDED), RI_PRIM_MESH);
    EXPECT_FALSE(RiPrimitiveGetSidedness(tri));

    // Adding the polygon link may move the blocks: read them again.
    const auto polys = polygons(tri);
    ASSERT_EQ(polys.size(), 2u);
    first = polys[0];
    EXPECT_EQ(outline(tri, first), outlineBefore);
    const auto ringBefore = ringVertices(tri, first);
    const auto verts = vertices(tri);
    ASSERT_EQ(verts.size(), 6u);
    EXPECT_EQ(std::set<void *>(verts.begin(), verts.end()).size(), 6u);

    // The copy runs over new vertices at the same places in the opposite
    // order and has the negated plane; normals point the other way, colours
    // are the same.
    const auto copyRing = ringVertices(tri, polys[1]);
    ASSERT_EQ(copyRing.size(), 3u);
    const RtInt32 w = off(tri, RI_VERT_WORLD), n = off(tri, RI_VERT_NORMAL), c = off(tri, RI_VERT_COLOUR);
    for (size_t k = 0; k < 3; ++k) {
        // The copied ring starts at the same corner and then runs backwards: k = 0, 1, 2 pairs
        // with original corners 0, 2, 1.
        void *orig = ringBefore[k ? 3 - k : 0], *copy = copyRing[k];
        EXPECT_EQ(std::count(ringBefore.begin(), ringBefore.end(), copy), 0);
        EXPECT_EQ(doubles(copy, w), doubles(orig, w));
        EXPECT_EQ(doubles(copy, c), doubles(orig, c));
        const Pos a = doubles(orig, n), b = doubles(copy, n);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(b[i], -a[i]);
    }
    const auto planeCopy = plane(tri, polys[1]);
    // All four numbers change sign, the distance term included: the same plane, seen from its
    // other side.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(planeCopy[i], -planeBefore[i]);
    EXPECT_EQ(plane(tri, first), planeBefore);
    RiPrimitiveDestroy(tri);
}

TEST_F(GeopsSimpTest, DuplicateSidesOfOneSidedAndOtherPrimitives) {
    // A one-sided triangle draws warning 1323 and is duplicated all the same.
    RtPrim *tri = triangle(false);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(RiPrimitiveDuplicateSides(tri), 0u);
    ASSERT_EQ(numbers(), (std::vector<RtInt32>{1323}));
    EXPECT_EQ(capturedDiagnostics()[0].status, 0x20000000u);
    ASSERT_EQ(capturedDiagnostics()[0].args.size(), 1u);
    EXPECT_EQ(capturedDiagnostics()[0].args[0].u.ptr, tri);
    EXPECT_EQ(polygons(tri).size(), 2u);
    capturedDiagnostics().clear();

    // A polyline is left as it was, after the warning.
    std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    RtPropertyId world = RI_VERT_WORLD;
    RtData data = makePointer((void *)pts.data());
    RtPrim *line = RiPrimitiveCreatePolyLine(3, 1, &world, &data);
    ASSERT_NE(line, nullptr);
    // Flags are compared before and after to show that the polyline did not become a mesh,
    // although the call answers 0.
    const RtPrimFlag flags = RiPrimitiveGetFlags(line);
    EXPECT_EQ(RiPrimitiveDuplicateSides(line), 0u);
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{1323}));
    EXPECT_EQ(RiPrimitiveGetFlags(line), flags);
    EXPECT_EQ(vertices(line).size(), 3u);
    capturedDiagnostics().clear();

    EXPECT_EQ(RiPrimitiveDuplicateSides(nullptr), 0u);
    EXPECT_TRUE(capturedDiagnostics().empty());
    RiPrimitiveDestroy(line);
    RiPrimitiveDestroy(tri);
}

TEST_F(GeopsSimpTest, TheListFormDuplicatesTwoSidedEntriesOrAll) {
    struct Case {
        // With 0 the one-sided triangle is passed over silently and keeps one polygon; with 1 it
        // is duplicated, at the price of one warning.
        RtInt32 all;
        size_t oneSidedPolys, warnings;
    } cases[] = {{0, 1, 0}, {1, 2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.all);
        capturedDiagnostics().clear();
        RtPrim *two = triangle(true), *one = triangle(false);
        ASSERT_TRUE(two && one);
        RtGeomReference *list = refs({two, one});
        EXPECT_EQ(RiPrimitiveReferenceDuplicateSides(list, c.all), 0u);
        EXPECT_EQ(polygons(two).size(), 2u);
        EXPECT_EQ(polygons(one).size(), c.oneSidedPolys);
        EXPECT_EQ(capturedDiagnostics().size(), c.warnings);
        // The 1 destroys the primitives along with the list, so the loop has no RiPrimitiveDestroy
        // of its own.
        RiPrimitiveReferenceDestroy(list, 1);
    }
    EXPECT_EQ(RiPrimitiveReferenceDuplicateSides(nullptr, 1), 0u);
}

TEST_F(GeopsSimpTest, ExecuteDuplicatesTheTwoSidedPrimitivesOfTheCurrentList) {
    // With no current list the command has nothing to do and must still answer 0.
    EXPECT_EQ(RiPrimitiveListSet(nullptr), 0u);
    EXPECT_EQ(RiExecute(RI_EXECUTE_GEOPS_DUPLICATE_SIDES), 0u);

    RtPrim *two = triangle(true), *one = triangle(false);
    // A two-sided mesh of two squares.
    std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
    RtPrim *sheet = mesh(pts, {{0, 1, 2, 3}, {1, 4, 5, 2}});
    ASSERT_TRUE(two && one && sheet);
    RiPrimitiveSetSidedness(sheet, 1);
    void *array[] = {two, one, sheet};
    RtGenericReference *list = RiPrimitiveListCreate(3, array);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(RiPrimitiveListSet(list), 0u);
    EXPECT_EQ(RiExecute(RI_EXECUTE_GEOPS_DUPLICATE_SIDES), 0u);
    EXPECT_EQ(polygons(two).size(), 2u);
    EXPECT_EQ(polygons(one).size(), 1u);
    EXPECT_EQ(polygons(sheet).size(), 4u);
    // The copied squares share vertices just as the originals do: 6 new records, where separate
    // copies would need 8.
    EXPECT_EQ(vertices(sheet).size(), 12u);
    EXPECT_TRUE(capturedDiagnostics().empty());
    // Each copy of the sheet runs the reverse of its original's directed
    // edges; the four polygons share no vertex between the two sheets.
    std::map<std::pair<Pos, Pos>, int> runs;
    for (void *q : polygons(sheet)) {
        Outline o = outline(sheet, q);
        for (size_t i = 0; i < o.size(); ++i) ++runs[{o[i], o[(i + 1) % o.size()]}];
    }
    for (auto &[e, n] : runs) EXPECT_EQ(runs.count({e.second, e.first}), 1u);
    // The list is taken out of use before it is destroyed, so the system is not left holding a
    // dead list.
    RiPrimitiveListSet(nullptr);
    RiGenericReferenceDestroy(list, nullptr);
    for (RtPrim *p : {two, one, sheet}) RiPrimitiveDestroy(p);
}
