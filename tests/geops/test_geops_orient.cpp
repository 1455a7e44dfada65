// Consistent orientation and reversal: meshes with flipped polygons are
// made consistent (checked by the divergence theorem: a closed outward
// unit cube has signed volume +1), split into their connected parts,
// oriented after a chosen polygon, and turned inside out.
#include "geops/geops_fixture.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

using Pos = std::array<RtDouble, 3>;
using Face = std::vector<RtNat32>;

// Reads a pointer stored o bytes into a block. The copy through memcpy makes no demand on
// alignment or on the declared type of the block. The offset must be that of a property the block
// holds, since nothing here checks for a negative one.
void *loadPtr(const void *block, RtInt32 o) {
    void *v = nullptr;
    std::memcpy(&v, static_cast<const char *>(block) + o, sizeof v);
    return v;
}
// The offset is looked up in the primitive's own contents, so an offset found for one primitive
// should not be used on another whose contents may differ.
RtInt32 off(RtPrim *p, RtPropertyId id) { return RiContentsFindOffset(RiPrimitiveGetContents(p), id); }

// Points 0 to 3 run round the bottom and 4 to 7 lie above them in the same order. The coordinates
// are whole numbers, which lets the tests compare positions exactly.
const std::vector<Pos> CUBE_POINTS = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                      {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// The six faces of the unit cube, outlines facing outwards.
const std::vector<Face> CUBE_FACES = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                      {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};

// Turns an outline round but keeps its first vertex: {0, 3, 2, 1} becomes {0, 1, 2, 3}. The face
// must not be empty.
Face flipped(Face f) {
    std::reverse(f.begin() + 1, f.end());
    return f;
}

// copies unit cubes side by side along x (3 apart), their faces with those
// whose bit is set in flips turned round (bit 6 k + i: face i of cube k).
RtPrim *cube(unsigned flips, int copies = 1, bool normals = false) {
    std::vector<Pos> points;
    std::vector<Face> faces;
    for (int k = 0; k < copies; ++k) {
        for (const Pos &p : CUBE_POINTS) points.push_back({p[0] + 3 * k, p[1], p[2]});
        for (size_t i = 0; i < CUBE_FACES.size(); ++i) {
            // The shift binds before the mask, and the mask before the choice. With flips 0x2C5
            // and two copies, bits 0, 2, 6, 7 and 9 are set, which turns faces 0 and 2 of the
            // first cube and 0, 1 and 3 of the second.
            Face f = flips >> (6 * k + i) & 1 ? flipped(CUBE_FACES[i]) : CUBE_FACES[i];
            // Each cube has its own eight points, so cubes share no vertex and stay separate
            // parts.
            for (RtNat32 &v : f) v += 8 * k;
            faces.push_back(f);
        }
    }
    std::vector<Pos> nrm;
    for (const Pos &p : points) {
        // Finds the centre of the cube the point belongs to. Cube k has x at 3k or 3k + 1, so x /
        // 3 + 0.25 lies near k + 0.25 or k + 0.58 and floors to k, clear of rounding at the whole
        // number. The normals then point from that centre out through the corners, however the
        // faces are turned.
        const RtDouble cx = 3 * std::floor(p[0] / 3 + 0.25) + 0.5;
        Pos n{p[0] - cx, p[1] - 0.5, p[2] - 0.5};
        const RtDouble l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        nrm.push_back({n[0] / l, n[1] / l, n[2] / l});
    }
    std::vector<RtNat32> nverts, indices;
    for (const Face &f : faces) {
        nverts.push_back((RtNat32)f.size());
        indices.insert(indices.end(), f.begin(), f.end());
    }
    // The positions must stay first: without normals the count passed is 1, and the second entry
    // is ignored.
    RtPropertyId ids[] = {RI_VERT_WORLD, RI_VERT_NORMAL};
    RtData data[] = {makePointer((void *)points.data()), makePointer((void *)nrm.data())};
    return RiPrimitiveCreateMesh((RtNat32)faces.size(), nullptr, nverts.data(), indices.data(), normals ? 2 : 1, ids,
                                 data);
}

// Follows the polygon ring from the primitive's block, in the order the tests use to pick a face
// by number. It ends at a null link or on return to the first polygon. Contents without
// RI_POLY_NEXT give one polygon, and the limit of 10000 keeps a broken ring from looping for ever.
std::vector<void *> polygons(RtPrim *p) {
    std::vector<void *> out;
    const RtInt32 next = off(p, RI_POLY_NEXT);
    void *first = loadPtr(p->block, off(p, RI_PROP_POLYS));
    for (void *q = first; q && out.size() < 10000;) {
        out.push_back(q);
        if (next < 0) break;
        q = loadPtr(q, next);
        if (q == first) break;
    }
    return out;
}

// Counts a ring as well as a list ended by null. In a ring of eight, n is 7 when the eighth link
// leads back to the first, hence n + 1. A result of 10000 means that the walk was cut off.
size_t vertexCount(RtPrim *p) {
    size_t n = 0;
    const RtInt32 next = off(p, RI_VERT_NEXT);
    void *first = loadPtr(p->block, off(p, RI_PROP_VERTS));
    for (void *v = first; v && n < 10000; ++n) {
        v = loadPtr(v, next);
        if (v == first) return n + 1;
    }
    return n;
}

// The polygon's pointer leads to the last reference of a ring, so stepping on before reading puts
// the first vertex at index 0 and the last one at the end. The ring must hold at least one
// reference.
std::vector<Pos> outline(RtPrim *p, void *poly) {
    std::vector<Pos> out;
    auto *last = static_cast<RtGeomReference *>(loadPtr(poly, off(p, RI_POLY_VREFS)));
    RtGeomReference *r = last;
    do {
        r = r->next;
        Pos v;
        std::memcpy(v.data(), static_cast<char *>(r->entity) + off(p, RI_VERT_WORLD), sizeof v);
        out.push_back(v);
    } while (r != last);
    return out;
}

// Copies positions, not pointers, so a result taken before an operation can be compared with one
// taken after the primitive was changed in place.
std::vector<std::vector<Pos>> outlines(RtPrim *p) {
    std::vector<std::vector<Pos>> out;
    for (void *q : polygons(p)) out.push_back(outline(p, q));
    return out;
}

// The first three numbers serve the tests as a unit normal. The fourth changes sign with them when
// a polygon is reversed.
std::array<RtDouble, 4> plane(RtPrim *p, void *poly) {
    std::array<RtDouble, 4> v{};
    std::memcpy(v.data(), static_cast<char *>(poly) + off(p, RI_POLY_PLANE), sizeof v);
    return v;
}

// Signed volume by the divergence theorem over fans of the outlines.
RtDouble volume(RtPrim *p) {
    RtDouble v = 0;
    for (const auto &o : outlines(p))
        for (size_t i = 1; i + 1 < o.size(); ++i) {
            const Pos &a = o[0], &b = o[i], &c = o[i + 1];
            // Each term is six times the signed volume of the tetrahedron from the origin over one
            // triangle. For the cube at the origin, the three faces through the origin give 0 and
            // the other three 2 each, so 6 / 6 = 1. The sum is a true volume only for a closed,
            // consistently turned surface.
            v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                 a[2] * (b[0] * c[1] - b[1] * c[0]);
        }
    return v / 6;
}

// Whether the outline of poly faces away from the centre of its cube.
bool facesOutward(RtPrim *p, void *poly) {
    const auto o = outline(p, poly);
    Pos centre{0, 0, 0};
    for (const Pos &v : o)
        for (int i = 0; i < 3; ++i) centre[i] += v[i] / (RtDouble)o.size();
    const Pos a = o[0], b = o[1], c = o[2];
    const Pos u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    const Pos n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    // The face centre lies between 3k and 3k + 1 in x, so the floor finds cube k. For face {0, 4,
    // 7, 3} the normal is (-1, 0, 0) and the offset from the cube's centre (-0.5, 0, 0); their
    // product 0.5 is positive, so it faces outwards.
    const RtDouble cx = 3 * std::floor(centre[0] / 3) + 0.5;
    return n[0] * (centre[0] - cx) + n[1] * (centre[1] - 0.5) + n[2] * (centre[2] - 0.5) > 0;
}

// Every directed edge is run once and its reverse once.
bool consistent(RtPrim *p) {
    // Edges are keyed by exact positions, so vertices at the same place count as one. An open
    // border fails for want of its reverse, while a cube turned wholly inside out passes; that is
    // why the tests check the volume as well.
    std::map<std::pair<Pos, Pos>, int> runs;
    for (const auto &o : outlines(p))
        for (size_t i = 0; i < o.size(); ++i) ++runs[{o[i], o[(i + 1) % o.size()]}];
    for (auto &[e, n] : runs)
        if (n != 1 || runs.count({e.second, e.first}) != 1) return false;
    return true;
}

} // namespace

using GeopsOrientTest = GeopsTest;

TEST_F(GeopsOrientTest, ConsistentOrientationGivesTheVolumePlusOneByTheDivergenceTheorem) {
    // Every way of flipping the faces of the unit cube; the face chosen to
    // face outwards moves round with the case.
    for (unsigned flips = 0; flips < 64; ++flips) {
        SCOPED_TRACE(flips);
        RtPrim *prim = cube(flips);
        ASSERT_NE(prim, nullptr);
        const size_t chosen = flips % 6;
        void *poly = polygons(prim)[chosen];
        // The present facing is passed on as the keep argument, so the chosen face ends up outward
        // either way. For flips 1 the choice is face 1, already outward and kept; for flips 63 it
        // is face 3, inward and therefore turned.
        const bool outward = facesOutward(prim, poly);
        ASSERT_EQ(RiPrimitiveConsistentPolygon(prim, poly, outward), 0u);
        EXPECT_TRUE(consistent(prim));
        EXPECT_NEAR(volume(prim), 1.0, 1e-12);
        EXPECT_TRUE(facesOutward(prim, polygons(prim)[chosen]));
        // Unlike RiPrimitiveConsistentParts, this call leaves the consistent flag unset.
        EXPECT_EQ(RiPrimitiveGetFlags(prim) & RI_PRIM_CONSISTENT, 0u);
        // Reversal flips the sign.
        ASSERT_EQ(RiPrimitiveReverse(prim), 0u);
        EXPECT_NEAR(volume(prim), -1.0, 1e-12);
        EXPECT_TRUE(consistent(prim));
        RiPrimitiveDestroy(prim);
    }
    EXPECT_TRUE(capturedDiagnostics().empty());
}

TEST_F(GeopsOrientTest, ConsistentPartsKeepsTheFirstFaceAndTurnsTheOthersToIt) {
    struct Case {
        const char *name;
        unsigned flips;
        RtDouble volume;
    } cases[] = {
        {"consistent cube", 0, 1.0},
        {"second face reversed", 1u << 1, 1.0},
        {"three faces reversed", 0x2Au, 1.0},
        {"first face reversed", 1u, -1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtPrim *prim = cube(c.flips);
        ASSERT_NE(prim, nullptr);
        const auto before = outlines(prim);
        RtGeomReference *parts = RiPrimitiveConsistentParts(prim);
        // A connected primitive comes back as the sole entry of the list, changed in place and not
        // copied.
        ASSERT_EQ(entries(parts), (std::vector<RtPrim *>{prim}));
        EXPECT_TRUE(RiPrimitiveGetFlags(prim) & RI_PRIM_CONSISTENT);
        EXPECT_NEAR(volume(prim), c.volume, 1e-12);
        EXPECT_TRUE(consistent(prim));
        EXPECT_EQ(outlines(prim)[0], before[0]); // the first face keeps its orientation
        // The 0 drops the list alone; the primitive is still used below.
        RiPrimitiveReferenceDestroy(parts, 0);

        // A second call answers the flagged primitive unchanged.
        const auto after = outlines(prim);
        parts = RiPrimitiveConsistentParts(prim);
        EXPECT_EQ(entries(parts), (std::vector<RtPrim *>{prim}));
        EXPECT_EQ(outlines(prim), after);
        RiPrimitiveReferenceDestroy(parts, 0);
        RiPrimitiveDestroy(prim);
    }
}

TEST_F(GeopsOrientTest, ConsistentPartsSplitsTwoDisjointCubesIntoTwoPrimitives) {
    RtPrim *prim = cube(0x2C5u, 2);
    ASSERT_NE(prim, nullptr);
    RtGeomReference *parts = RiPrimitiveConsistentParts(prim);
    const auto list = entries(parts);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], prim);
    for (RtPrim *p : list) {
        EXPECT_TRUE(RiPrimitiveGetFlags(p) & RI_PRIM_CONSISTENT);
        EXPECT_EQ(RiPrimitiveGetFlags(p) & RI_PRIM_TYPE_MASK, RI_PRIM_MESH);
        EXPECT_EQ(polygons(p).size(), 6u);
        EXPECT_EQ(vertexCount(p), 8u);
        EXPECT_TRUE(consistent(p));
        EXPECT_NEAR(std::fabs(volume(p)), 1.0, 1e-12);
    }
    // The first part is the cube at the origin, the second the shifted one.
    EXPECT_LT(outlines(list[0])[0][0][0], 2.0);
    EXPECT_GT(outlines(list[1])[0][0][0], 2.0);
    // The split-off part is a primitive of its own and has to be destroyed apart from prim, which
    // is the first entry.
    RiPrimitiveDestroy(list[1]);
    RiPrimitiveReferenceDestroy(parts, 0);
    RiPrimitiveDestroy(prim);
}

TEST_F(GeopsOrientTest, EachSplitOffPartIsSplitAgain) {
    // The set bits are 0, 5, 9, 11 and 16: faces 0 and 5 of the first cube, 3 and 5 of the second
    // and 4 of the third. No two cubes are turned alike.
    RtPrim *prim = cube(0x10A21u, 3);
    ASSERT_NE(prim, nullptr);
    RtGeomReference *parts = RiPrimitiveConsistentParts(prim);
    const auto list = entries(parts);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], prim);
    std::set<long> places;
    for (size_t k = 0; k < list.size(); ++k) {
        EXPECT_EQ(polygons(list[k]).size(), 6u);
        EXPECT_EQ(vertexCount(list[k]), 8u);
        EXPECT_TRUE(consistent(list[k]));
        EXPECT_NEAR(std::fabs(volume(list[k])), 1.0, 1e-12);
        // Dividing by 3 and flooring gives the number of the cube: x of 3 or 4 gives 1, 6 or 7
        // gives 2. Collecting these in a set leaves the order of the split-off parts open.
        places.insert(std::lround(std::floor(outlines(list[k])[0][0][0] / 3)));
    }
    EXPECT_EQ(places, (std::set<long>{0, 1, 2})); // one part per cube
    EXPECT_LT(outlines(prim)[0][0][0], 2.0);
    for (size_t k = 1; k < list.size(); ++k) RiPrimitiveDestroy(list[k]);
    RiPrimitiveReferenceDestroy(parts, 0);
    RiPrimitiveDestroy(prim);
}

TEST_F(GeopsOrientTest, TheListFormCollectsThePartsAndCountsFailures) {
    RtPrim *two = cube(0x40u, 2), *one = cube(0x3u);
    std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    RtPropertyId world = RI_VERT_WORLD;
    RtData data = makePointer((void *)pts.data());
    RtPrim *line = RiPrimitiveCreatePolyLine(3, 1, &world, &data);
    ASSERT_TRUE(two && one && line);
    RtGeomReference *list = refs({two, line, one});
    RtGeomReference *parts = RiPrimitiveReferenceConsistentParts(list);
    const auto got = entries(parts);
    // The three entries are the first cube of two, its split-off second cube, and one. The
    // polyline adds no entry and appears as the count 1 in diagnostic 1117.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], two);
    EXPECT_EQ(got[2], one);
    ASSERT_EQ(numbers(), (std::vector<RtInt32>{1117}));
    EXPECT_EQ(capturedDiagnostics()[0].args[0].u.n32, 1u);
    // Only the split-off part is destroyed by itself, as it is not in the input list. The 1 passed
    // for that list below stands in place of separate destroy calls for two, line and one.
    RiPrimitiveDestroy(got[1]);
    RiPrimitiveReferenceDestroy(parts, 0);
    RiPrimitiveReferenceDestroy(list, 1);
    EXPECT_EQ(RiPrimitiveReferenceConsistentParts(nullptr), nullptr);
}

TEST_F(GeopsOrientTest, ConsistentPolygonFacesTheChosenWay) {
    struct Case {
        unsigned flips;
        size_t chosen;
        bool keep;
    } cases[] = {{0, 2, true}, {0, 2, false}, {0x12u, 4, true}, {0x12u, 4, false}, {0x12u, 1, true}, {0x3Fu, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.flips << " " << c.chosen << " " << c.keep);
        RtPrim *prim = cube(c.flips);
        ASSERT_NE(prim, nullptr);
        void *poly = polygons(prim)[c.chosen];
        // The plane has to be copied before the call, which changes the polygon in place. With
        // unit normals the product below is 1 for a kept facing and -1 for a turned one.
        const auto before = plane(prim, poly);
        ASSERT_EQ(RiPrimitiveConsistentPolygon(prim, poly, c.keep), 0u);
        EXPECT_TRUE(consistent(prim));
        const auto after = plane(prim, polygons(prim)[c.chosen]);
        const RtDouble dot = before[0] * after[0] + before[1] * after[1] + before[2] * after[2];
        EXPECT_NEAR(dot, c.keep ? 1.0 : -1.0, 1e-12);
        RiPrimitiveDestroy(prim);
    }
}

TEST_F(GeopsOrientTest, ConsistentPolygonRefusesWhatItCannotOrient) {
    RtPrim *prim = cube(0), *other = cube(0), *two = cube(0x80u, 2);
    std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    RtPropertyId world = RI_VERT_WORLD;
    RtData data = makePointer((void *)pts.data());
    RtPrim *line = RiPrimitiveCreatePolyLine(3, 1, &world, &data);
    ASSERT_TRUE(prim && other && two && line);
    // In order: no primitive, no polygon, a primitive that is not a mesh, a polygon of another
    // mesh, and a mesh of two separate parts. The last reports its failure by status alone, with
    // no diagnostic, so the captured list is empty after the loop.
    struct Case {
        RtPrim *prim;
        void *poly;
        RtStatus status;
        std::vector<RtInt32> diagnostics;
    } cases[] = {
        {nullptr, polygons(prim)[0], RI_GEOPS_ERR_ARG, {1128}},
        {prim, nullptr, RI_GEOPS_ERR_ARG, {1128}},
        {line, polygons(prim)[0], RI_GEOPS_ERR_ARG, {1130}},
        {prim, polygons(other)[0], RI_GEOPS_ERR_ARG, {1129}},
        {two, polygons(two)[0], 0x40000002u, {}},
    };
    for (const Case &c : cases) {
        capturedDiagnostics().clear();
        EXPECT_EQ(RiPrimitiveConsistentPolygon(c.prim, c.poly, 1), c.status);
        EXPECT_EQ(numbers(), c.diagnostics);
        for (const auto &d : capturedDiagnostics()) EXPECT_EQ(d.status, 0x40000000u);
    }
    EXPECT_EQ(capturedDiagnostics().size(), 0u);
    // Nothing was split or turned.
    EXPECT_EQ(polygons(two).size(), 12u);
    // 0x80 is bit 7, face 1 of the second cube. That face must still be the wrong way round after
    // the refusal.
    EXPECT_FALSE(consistent(two));
    for (RtPrim *p : {prim, other, two, line}) RiPrimitiveDestroy(p);
}

TEST_F(GeopsOrientTest, ConsistentPolygonOnAFlaggedMeshReversesOnlyWithoutKeep) {
    // Bit 2 turns a face other than the first, so making the parts consistent gives +1 and sets
    // the flag that the calls below meet.
    RtPrim *prim = cube(0x4u);
    ASSERT_NE(prim, nullptr);
    RtGeomReference *parts = RiPrimitiveConsistentParts(prim);
    RiPrimitiveReferenceDestroy(parts, 0);
    ASSERT_NEAR(volume(prim), 1.0, 1e-12);
    EXPECT_EQ(RiPrimitiveConsistentPolygon(prim, polygons(prim)[3], 1), 0u);
    EXPECT_NEAR(volume(prim), 1.0, 1e-12);
    EXPECT_EQ(RiPrimitiveConsistentPolygon(prim, polygons(prim)[3], 0), 0u);
    EXPECT_NEAR(volume(prim), -1.0, 1e-12);
    RiPrimitiveDestroy(prim);
}

TEST_F(GeopsOrientTest, TheNormalsRuleTurnsPolygonsTowardsTheirVertexNormals) {
    RtMeshingRefinement *byNormals = RiMeshingRefinementCreate();
    ASSERT_NE(byNormals, nullptr);
    // The value 1 of this criterion selects orientation by vertex normals in place of following
    // the first face.
    RtData one{};
    one.type = RI_TYPE_ENUM;
    one.u.n32 = 1;
    ASSERT_EQ(RiMeshingRefinementSetCriterion(byNormals, RI_MESHING_ORIENTATION, &one), 0u);

    // Outward vertex normals: the inward faces turn outwards, whichever
    // face comes first.
    RtPrim *prim = cube(0x21u, 1, true);
    ASSERT_NE(prim, nullptr);
    ASSERT_EQ(RiPrimitiveSetMeshingRefinement(prim, byNormals), 0u);
    RtGeomReference *parts = RiPrimitiveConsistentParts(prim);
    EXPECT_EQ(entries(parts), (std::vector<RtPrim *>{prim}));
    EXPECT_NEAR(volume(prim), 1.0, 1e-12);
    for (void *q : polygons(prim)) EXPECT_TRUE(facesOutward(prim, q));
    RiPrimitiveReferenceDestroy(parts, 0);
    RiPrimitiveDestroy(prim);
    EXPECT_TRUE(capturedDiagnostics().empty());

    // Oriented after a chosen polygon by the normals: face 0 points inwards
    // and is turned outwards by the normals; keeping its former facing
    // turns the whole cube inwards.
    prim = cube(0x21u, 1, true);
    ASSERT_EQ(RiPrimitiveSetMeshingRefinement(prim, byNormals), 0u);
    ASSERT_FALSE(facesOutward(prim, polygons(prim)[0]));
    EXPECT_EQ(RiPrimitiveConsistentPolygon(prim, polygons(prim)[0], 1), 0u);
    EXPECT_NEAR(volume(prim), -1.0, 1e-12);
    EXPECT_FALSE(facesOutward(prim, polygons(prim)[0]));
    RiPrimitiveDestroy(prim);

    // Without stored normals: warning 1124 and no answer.
    prim = cube(0x21u);
    ASSERT_EQ(RiPrimitiveSetMeshingRefinement(prim, byNormals), 0u);
    EXPECT_EQ(RiPrimitiveConsistentParts(prim), nullptr);
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{1124}));
    EXPECT_EQ(capturedDiagnostics()[0].status, 0x20000000u);
    EXPECT_EQ(RiPrimitiveGetFlags(prim) & RI_PRIM_CONSISTENT, 0u);
    RiPrimitiveDestroy(prim);
    // The refinement was set on three primitives in turn and is destroyed after the last of them.
    RiMeshingRefinementDestroy(byNormals);
}

TEST_F(GeopsOrientTest, ReversingTwiceRestoresThePrimitive) {
    // Faces 0 and 3 are turned, so the mesh is not consistent and reversal has to turn each
    // polygon regardless of its neighbours. Face 0 lies in a plane through the origin and adds
    // nothing; face 3 counts negative, so v is 1/3 + 1/3 - 1/3 = 1/3.
    RtPrim *prim = cube(0x9u, 1, true);
    ASSERT_NE(prim, nullptr);
    const auto before = outlines(prim);
    std::vector<std::array<RtDouble, 4>> planes;
    for (void *q : polygons(prim)) planes.push_back(plane(prim, q));
    const RtDouble v = volume(prim);

    ASSERT_EQ(RiPrimitiveReverse(prim), 0u);
    EXPECT_NEAR(volume(prim), -v, 1e-12);
    const auto polys = polygons(prim);
    for (size_t i = 0; i < polys.size(); ++i) {
        const auto o = outline(prim, polys[i]);
        EXPECT_EQ(o[0], before[i][0]); // each polygon keeps its first vertex
        // Exact comparison is meant here: a change of sign loses no digits, so two reversals must
        // give back the very same planes.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(plane(prim, polys[i])[k], -planes[i][k]);
    }
    ASSERT_EQ(RiPrimitiveReverse(prim), 0u);
    EXPECT_EQ(outlines(prim), before);
    for (size_t i = 0; i < polys.size(); ++i) EXPECT_EQ(plane(prim, polygons(prim)[i]), planes[i]);
    RiPrimitiveDestroy(prim);
}

TEST_F(GeopsOrientTest, ReverseAnswersByType) {
    // A single polygon with a normal.
    static const RtDouble world[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    static const RtDouble normal[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    RtPropertyId ids[] = {RI_VERT_WORLD, RI_VERT_NORMAL};
    RtData data[] = {makePointer((void *)world), makePointer((void *)normal)};
    RtPrim *tri = RiPrimitiveCreatePolygon(3, 2, ids, data);
    ASSERT_NE(tri, nullptr);
    const auto b = outline(tri, polygons(tri)[0]);
    ASSERT_EQ(RiPrimitiveReverse(tri), 0u);
    const auto o = outline(tri, polygons(tri)[0]);
    EXPECT_EQ(o, (std::vector<Pos>{b[0], b[2], b[1]}));
    RtDouble n[3];
    // Reads the normal of the first vertex in the list. The three normals are alike, so it does
    // not matter which vertex that is.
    std::memcpy(n, static_cast<char *>(loadPtr(tri->block, off(tri, RI_PROP_VERTS))) + off(tri, RI_VERT_NORMAL), sizeof n);
    EXPECT_EQ(n[2], -1.0);
    EXPECT_NEAR(plane(tri, polygons(tri)[0])[2], -1.0, 1e-12);
    RiPrimitiveDestroy(tri);

    // A surface toggles bit 0x400 of its flags property, or answers 2 without it.
    const RtPropertyId surfaceFlags = 279;
    // A nonzero answer means the property is not yet known. It is then declared here, and the test
    // stops unless it receives exactly the id 279.
    if (RiPropertyEnquire(surfaceFlags, nullptr, nullptr, nullptr, nullptr) != 0) {
        ASSERT_EQ(RiPrimitiveDeclareProperty("test:surface_flags:279", RI_TYPE_BITFIELD, 1), surfaceFlags);
    }
    RtContents *with = RiContentsUnion(RiContentsGetDefault(), 1, &surfaceFlags);
    ASSERT_NE(with, nullptr);
    RtPrim *surface = RiPrimitiveCreate(with, RI_PRIM_SURFACE);
    ASSERT_NE(surface, nullptr);
    const RtInt32 fo = off(surface, surfaceFlags);
    ASSERT_GE(fo, 0);
    // Reads the flags afresh from the block on each call, so the comparisons below see the effect
    // of each reversal. Comparing whole words also shows that no other bit changes.
    auto word = [&] {
        RtNat32 w = 0;
        std::memcpy(&w, static_cast<char *>(surface->block) + fo, sizeof w);
        return w;
    };
    const RtNat32 w0 = word();
    EXPECT_EQ(RiPrimitiveReverse(surface), 0u);
    EXPECT_EQ(word(), w0 ^ 0x400u);
    EXPECT_EQ(RiPrimitiveReverse(surface), 0u);
    EXPECT_EQ(word(), w0);
    RiPrimitiveDestroy(surface);
    const RtPropertyId none[] = {surfaceFlags};
    // Taking the property out of the contents gives a surface with no flags word to toggle.
    RtPrim *bare = RiPrimitiveCreate(RiContentsSubtract(RiContentsGetDefault(), 1, none), RI_PRIM_SURFACE);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(RiPrimitiveReverse(bare), 2u);
    RiPrimitiveDestroy(bare);

    std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    RtPropertyId w = RI_VERT_WORLD;
    RtData d = makePointer((void *)pts.data());
    RtPrim *line = RiPrimitiveCreatePolyLine(3, 1, &w, &d);
    EXPECT_EQ(RiPrimitiveReverse(line), 0x40000102u);
    EXPECT_EQ(RiPrimitiveReverse(nullptr), RI_GEOPS_ERR_ARG);
    RiPrimitiveDestroy(line);
}

TEST_F(GeopsOrientTest, ReversingAListCountsTheEntriesThatFail) {
    RtPrim *a = cube(0), *b = cube(0);
    std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    RtPropertyId world = RI_VERT_WORLD;
    RtData data = makePointer((void *)pts.data());
    RtPrim *line = RiPrimitiveCreatePolyLine(3, 1, &world, &data);
    ASSERT_TRUE(a && b && line);

    RtGeomReference *clean = refs({a, b});
    EXPECT_EQ(RiPrimitiveReferenceReverse(clean), 0u);
    EXPECT_NEAR(volume(a), -1.0, 1e-12);
    EXPECT_NEAR(volume(b), -1.0, 1e-12);
    EXPECT_TRUE(capturedDiagnostics().empty());

    // The polyline is counted in warning 1115 and the answer reports the
    // failure; the cube is reversed all the same.
    RtGeomReference *mixed = refs({a, line});
    EXPECT_EQ(RiPrimitiveReferenceReverse(mixed), 0x40000002u);
    ASSERT_EQ(numbers(), (std::vector<RtInt32>{1115}));
    EXPECT_EQ(capturedDiagnostics()[0].status, 0x20000000u);
    EXPECT_EQ(capturedDiagnostics()[0].args[0].u.n32, 1u);
    // The first list left this cube at -1, so a second reversal brings it back to +1.
    EXPECT_NEAR(volume(a), 1.0, 1e-12);

    EXPECT_EQ(RiPrimitiveReferenceReverse(nullptr), RI_GEOPS_ERR_ARG);
    // The cube a stands in both lists, so the lists are dropped with 0 and the primitives
    // destroyed once each afterwards.
    RiPrimitiveReferenceDestroy(clean, 0);
    RiPrimitiveReferenceDestroy(mixed, 0);
    for (RtPrim *p : {a, b, line}) RiPrimitiveDestroy(p);
}
