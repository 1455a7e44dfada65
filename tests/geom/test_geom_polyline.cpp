// Wide polylines: polylines (or the edges of a primitive) widened on the
// screen into meshes of quadrilaterals. The view module is stood in for by a
// module 9 of the test whose view maps the world linearly onto the screen.
#include <cmath>
#include <cstring>
#include <vector>

#include "geom_fixture.h"
#include "quarn/riview.h"

namespace {

// OPEN is set in the primitive's flags; WIDEN is an argument of RiPolylineExpand, which gives null
// in the tests below when it is absent.
constexpr RtNat32 OPEN = 0x800, WIDEN = 2;
// The two resolutions differ on purpose of measurement: one pixel is 1/400 of the screen in x but
// 1/300 in y, so mixing up the axes changes the expected corners.
constexpr double RES_X = 400, RES_Y = 300;
constexpr double SCALE = 10; // world units across the screen
// A weight other than 1 makes a forgotten division by the weight show up in the results.
constexpr double W = 2;      // homogeneous weight of every projected point
const double EYE[3] = {0, 0, 100}, DIRECTION[3] = {0, 0, -1};

struct P3 {
    double x, y, z;
};

// ---- The stand-in view module ----
RtNat32 gResolution[2] = {(RtNat32)RES_X, (RtNat32)RES_Y};
RtStatus viewEvaluate(RtView) { return 0; } // of RiViewEvaluate's type, as the others are of theirs
RtStatus viewParamGet(RtNat32 number, RtData *out) {
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    // The numbers index the view's parameters as the geometry code asks for them; a number not
    // listed yields a null pointer and so an error.
    out->u.ptr = number == 12 ? (void *)gResolution : number == 4 ? (void *)EYE : number == 19 ? (void *)DIRECTION : nullptr;
    return out->u.ptr ? 0 : RI_ERR_BAD_ARG;
}
RtStatus worldToScreen(const double *p, double *s) {
    // The limit is z = 50. The status is still 0 there, so the caller has to notice the zero
    // weight; the 9s are marks that must not turn up in a vertex.
    if (p[2] > 10 * SCALE / 2) { // in the eye's plane: no projection
        s[0] = s[1] = s[2] = 9;
        s[3] = 0;
        return 0;
    }
    // World -5..5 becomes 0..1 before the weight is multiplied in: x = 5 gives (0.5 + 0.5) * 2 =
    // 2. Depth runs over -50..50 instead.
    s[0] = (p[0] / SCALE + 0.5) * W;
    s[1] = (p[1] / SCALE + 0.5) * W;
    s[2] = (p[2] / (10 * SCALE) + 0.5) * W;
    s[3] = W;
    return 0;
}
RtStatus screenToWorld(const double *s, double *p) {
    // Dividing by the weight first makes this the inverse of worldToScreen for any non-zero
    // weight.
    p[0] = (s[0] / s[3] - 0.5) * SCALE;
    p[1] = (s[1] / s[3] - 0.5) * SCALE;
    p[2] = (s[2] / s[3] - 0.5) * 10 * SCALE;
    return 0;
}
RtStatus viewStart() { return 0; }
// Hands out the four functions by control id. An id outside the list clears the pointer as well as
// returning an error.
RtStatus viewCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (mode != 0) return RI_ERR_BAD_ARG;
    switch (id) {
    case 0x90400: *function = (RtFunc)viewEvaluate; return 0;
    case 0x90401: *function = (RtFunc)viewParamGet; return 0;
    case 0x9040E: *function = (RtFunc)screenToWorld; return 0;
    case 0x90411: *function = (RtFunc)worldToScreen; return 0;
    default: *function = nullptr; return RI_ERR_BAD_ARG;
    }
}
// Answers the queries made when the module is installed and started. A query without a case leaves
// the zeroed answer and still returns 0.
RtStatus viewEntry(RtNat32 query, RtData *answer) {
    *answer = RtData{};
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION: *answer = makeInt32(8); break;
    case RI_QUERY_MODULE_ID: *answer = makeNat32(RI_MODULE_VIEW); break;
    case RI_QUERY_NAME: *answer = makeString("riview"); break;
    case RI_QUERY_START: answer->type = RI_TYPE_FUNC; answer->u.func = (RtFunc)viewStart; break;
    case RI_QUERY_CALLBACK: answer->type = RI_TYPE_FUNC; answer->u.func = (RtFunc)viewCallBack; break;
    default: break;
    }
    return 0;
}

RtData addr(const void *p) { return makePointer(const_cast<void *>(p)); }

// Holds one polyline at a time. A test that builds several must destroy the current one, null prim
// and clear verts before calling polyline() again.
class WidePolylineTest : public GeomTest {
protected:
    RtPrim *prim = nullptr;
    // Vertex addresses in the order of the points. They hold as long as the primitive keeps its
    // contents, since a move to other contents gives entities new addresses.
    std::vector<void *> verts;

    void TearDown() override {
        if (prim) {
            EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        }
        GeomTest::TearDown();
    }
    static void installView() {
        ASSERT_EQ(RiInstallModule(viewEntry), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(RiCallBackGet(0x90411), nullptr);
    }
    // Takes the address of the value and picks the setter from the kind encoded in the id. The
    // entity is ignored for primitive properties, and a kind that is neither primitive nor polygon
    // is treated as vertex.
    void set(void *entity, RtPropertyId id, const void *value) {
        RtData d = addr(value);
        const RtNat32 kind = RI_PROP_KIND(id);
        const RtStatus st = kind == RI_KIND_PRIMITIVE ? RiPrimitiveSetProperty(prim, id, &d)
                            : kind == RI_KIND_POLYGON ? RiPolygonSetProperty(prim, entity, id, &d)
                                                      : RiVertexSetProperty(prim, entity, id, &d);
        ASSERT_EQ(st, 0u) << id;
    }
    // For properties whose value is itself a pointer: the setter needs the address of that
    // pointer, here the parameter's own.
    void setPtr(void *entity, RtPropertyId id, void *v) { set(entity, id, &v); }
    // A polyline through the points, one polygon; normals when given.
    void polyline(const std::vector<P3> &points, RtNat32 flags, RtNat32 width, const std::vector<P3> &normals = {},
                  std::vector<RtPropertyId> extra = {}) {
        // Properties set below go into the contents from the start. Setting a missing one would
        // move the primitive, and blocks not yet linked into its lists would not follow.
        extra.insert(extra.end(), {RI_POLY_NEXT, RI_PROP_LINE_WIDTH, RI_PROP_NPOLYS});
        if (!normals.empty()) extra.push_back(RI_VERT_NORMAL);
        RtContents *c = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_POLYLINE), (RtNat32)extra.size(), extra.data());
        ASSERT_NE(c, nullptr);
        prim = RiPrimitiveCreate(c, RI_PRIM_POLYLINE);
        ASSERT_NE(prim, nullptr);
        prim->flags |= flags;
        // Width 0 stores nothing, which leaves the primitive at the default width of 1 pixel.
        if (width) set(nullptr, RI_PROP_LINE_WIDTH, &width);
        for (size_t i = 0; i < points.size(); ++i) {
            void *v = RiVertexCreate(prim);
            ASSERT_NE(v, nullptr);
            set(v, RI_VERT_WORLD, &points[i]);
            if (!normals.empty()) set(v, RI_VERT_NORMAL, &normals[i]);
            verts.push_back(v);
        }
        // A second pass, because each link needs the next vertex to exist. The ring closes even
        // for an open polyline; openness is carried by the flag alone.
        for (size_t i = 0; i < verts.size(); ++i) setPtr(verts[i], RI_VERT_NEXT, verts[(i + 1) % verts.size()]);
        // Needs at least one point.
        setPtr(nullptr, RI_PROP_VERTS, verts[0]);
        void *poly = RiPolygonCreate(prim);
        ASSERT_NE(poly, nullptr);
        RtGeomReference *ring = nullptr;
        // Append returns the last reference of a circular list, so ring->next is the first one
        // after the loop.
        for (void *v : verts) ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(v));
        setPtr(poly, RI_POLY_VREFS, ring->next); // the first reference, as the builders name it
        setPtr(nullptr, RI_PROP_POLYS, poly);
        ASSERT_EQ(prim->contents, c); // built without moving
    }
    // The corner positions of every quadrilateral of the mesh, polygon by polygon.
    static std::vector<std::vector<P3>> quads(RtPrim *mesh) {
        std::vector<std::vector<P3>> out;
        RtData d{};
        EXPECT_EQ(RiPrimitiveGetProperty(mesh, RI_PROP_POLYS, &d), 0u);
        void *first = nullptr;
        std::memcpy(&first, d.u.ptr, sizeof first);
        // The walk ends on returning to the first polygon; the cap of 100 keeps a broken ring from
        // looping forever.
        for (void *p = first; p && out.size() < 100;) {
            EXPECT_EQ(RiPolygonGetProperty(mesh, p, RI_POLY_VREFS, &d), 0u);
            RtGeomReference *last = nullptr;
            std::memcpy(&last, d.u.ptr, sizeof last);
            std::vector<P3> corners;
            // The mesh's stored reference is read as the last one, so corner 0 is its successor.
            // The break comes after the push so that the last corner is included.
            for (RtGeomReference *r = last ? last->next : nullptr; r && corners.size() < 10; r = r->next) {
                EXPECT_EQ(RiVertexGetProperty(mesh, r->entity, RI_VERT_WORLD, &d), 0u);
                P3 w{};
                std::memcpy(&w, d.u.ptr, sizeof w);
                corners.push_back(w);
                if (r == last) break;
            }
            out.push_back(corners);
            EXPECT_EQ(RiPolygonGetProperty(mesh, p, RI_POLY_NEXT, &d), 0u);
            std::memcpy(&p, d.u.ptr, sizeof p);
            if (p == first) break;
        }
        return out;
    }
    // Widens prim and answers the mesh (ring contracted at the end of the test through the caller).
    RtPrim *widen(RtGeomReference **ring, RtNat32 flags = WIDEN) {
        *ring = RiPolylineExpand(prim, nullptr, flags);
        // Null stands for two outcomes, no ring at all or a ring without a mesh; a test that cares
        // looks at the ring itself.
        return *ring ? (RtPrim *)(*ring)->entity : nullptr;
    }
};

} // namespace

TEST_F(WidePolylineTest, WithoutAViewModuleNothingIsWidened) {
    polyline({{-5, 0, 0}, {5, 0, 0}}, OPEN, 4);
    EXPECT_EQ(RiPolylineExpand(prim, nullptr, WIDEN), nullptr);
    EXPECT_EQ(RiPolylineExpand(nullptr, nullptr, WIDEN), nullptr);
}

TEST_F(WidePolylineTest, WideningNeedsFlagTwoAndVertices) {
    installView();
    polyline({{-5, 0, 0}, {5, 0, 0}}, OPEN, 4);
    // Neither no flags nor 0x20 alone asks for widening, even with a view and vertices present.
    EXPECT_EQ(RiPolylineExpand(prim, nullptr, 0), nullptr);
    EXPECT_EQ(RiPolylineExpand(prim, nullptr, 0x20), nullptr);
    // Has no vertices. It is not held in prim, so TearDown would not release it.
    RtPrim *empty = RiPrimitiveCreate(nullptr, RI_PRIM_POLYLINE);
    EXPECT_EQ(RiPolylineExpand(empty, nullptr, WIDEN), nullptr);
    RiPrimitiveDestroy(empty);
}

TEST_F(WidePolylineTest, HorizontalSegmentIsOffsetAlongYOnly) {
    installView();
    polyline({{-5, 0, 0}, {5, 0, 0}}, OPEN | RI_PRIM_NO_CAST, 4);
    RtGeomReference *ring = nullptr;
    // NO_CAST was set on the polyline above to see it carried over to the mesh.
    RtPrim *mesh = widen(&ring, WIDEN | 0x20);
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(ring->next, ring);
    EXPECT_EQ(RiPrimitiveGetFlags(mesh) & RI_PRIM_TYPE_MASK, RI_PRIM_MESH);
    EXPECT_NE(RiPrimitiveGetFlags(mesh) & RI_PRIM_NO_CAST, 0u);
    RtData d{};
    ASSERT_EQ(RiPrimitiveGetProperty(mesh, RI_PROP_PARENT, &d), 0u);
    EXPECT_EQ(*(RtPrim **)d.u.ptr, prim);
    auto q = quads(mesh);
    ASSERT_EQ(q.size(), 1u);
    ASSERT_EQ(q[0].size(), 4u);
    // 2.0002 / 300 in screen units is 2.0002 / 300 x 10 in the world.
    const double off = 4 * 0.50005 / RES_Y * SCALE;
    // Corners run along the upper side from left to right and back along the lower one. With off =
    // 2.0002 / 300 * 10, about 0.0667, the x resolution plays no part.
    const P3 expected[4] = {{-5, off, 0}, {5, off, 0}, {5, -off, 0}, {-5, -off, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(q[0][i].x, expected[i].x, 1e-9) << i;
        EXPECT_NEAR(q[0][i].y, expected[i].y, 1e-9) << i;
        EXPECT_NEAR(q[0][i].z, expected[i].z, 1e-9) << i;
    }
    double b[6];
    ASSERT_EQ(RiPrimitiveGetBounds(mesh, b), 0u);
    EXPECT_NEAR(b[2], -off, 1e-9);
    EXPECT_NEAR(b[3], off, 1e-9);
    // The screen positions of the polyline's vertices are kept in "screen".
    ASSERT_EQ(RiVertexGetProperty(prim, verts[1], RI_VERT_SCREEN, &d), 0u);
    double screen[4];
    std::memcpy(screen, d.u.ptr, sizeof screen);
    // The vertex at (5, 0, 0) projects to (2, 1, 1, 2). The stored x and y are already divided by
    // the weight, 2 / 2 and 1 / 2, while the weight itself is kept as 2.
    EXPECT_DOUBLE_EQ(screen[0], 1.0);
    EXPECT_DOUBLE_EQ(screen[1], 0.5);
    EXPECT_DOUBLE_EQ(screen[3], W);
    EXPECT_EQ(RiPrimitiveReferenceContract(ring), 0u);
}

TEST_F(WidePolylineTest, SlantedSegmentGetsAWiderPixelHalfWidth) {
    installView();
    polyline({{0, 0, 0}, {3, 3, 0}}, OPEN, 0); // no width stored: 1 pixel
    RtGeomReference *ring = nullptr;
    RtPrim *mesh = widen(&ring);
    ASSERT_NE(mesh, nullptr);
    auto q = quads(mesh);
    ASSERT_EQ(q.size(), 1u);
    // w is 0.70705 pixels. Divided by the square root of 2 and by each resolution, then times 10,
    // it shifts corners by about 0.0125 in x and 0.0167 in y. The horizontal segment above gets no
    // 0.207 share.
    const double w = 1 * 0.50005 + 0.207; // 45 degrees: min / max is 1
    // Corner 0 is B (the lower end) shifted by (-ox, +oy).
    const double ox = w / RES_X / std::sqrt(2.0), oy = w / RES_Y / std::sqrt(2.0);
    EXPECT_NEAR(q[0][0].x, -ox * SCALE, 1e-9);
    EXPECT_NEAR(q[0][0].y, oy * SCALE, 1e-9);
    EXPECT_NEAR(q[0][1].x, 3 - ox * SCALE, 1e-9);
    // Corner 2 is the upper end on the opposite side, hence the reversed sign of the y shift.
    EXPECT_NEAR(q[0][2].y, 3 - oy * SCALE, 1e-9);
    EXPECT_EQ(RiPrimitiveReferenceContract(ring), 0u);
}

TEST_F(WidePolylineTest, OpenAndClosedPolylinesGiveOneQuadrilateralPerSegment) {
    installView();
    struct Case {
        RtNat32 flags;
        size_t quads;
    };
    // Four points have three segments when open; closing adds the one from the last point back to
    // the first.
    for (const Case &c : {Case{OPEN, 3}, Case{0, 4}}) {
        polyline({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, c.flags, 3);
        RtGeomReference *ring = nullptr;
        RtPrim *mesh = widen(&ring);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(quads(mesh).size(), c.quads) << c.flags;
        RtData d{};
        ASSERT_EQ(RiPrimitiveGetProperty(mesh, RI_PROP_NPOLYS, &d), 0u);
        EXPECT_EQ(*(RtNat32 *)d.u.ptr, c.quads);
        EXPECT_EQ(RiPrimitiveReferenceContract(ring), 0u);
        EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        // Keeps TearDown from destroying the primitive a second time.
        prim = nullptr;
        // polyline() appends to verts, so leftover addresses would be linked into the next
        // primitive's ring.
        verts.clear();
    }
}

TEST_F(WidePolylineTest, EdgesOfAPrimitiveAreWidenedOnePerEdge) {
    installView();
    polyline({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, 0, 3, {}, {RI_PROP_EDGES, RI_POLY_EDGES, 772, 775});
    // Resetting the property generates the edges, and the flag checked next records that they
    // exist. The closed square has four.
    ASSERT_EQ(RiPrimitiveResetProperty(prim, RI_PROP_EDGES), 0u);
    ASSERT_NE(RiPrimitiveGetFlags(prim) & RI_PRIM_HAS_EDGES, 0u);
    RtGeomReference *ring = nullptr;
    RtPrim *mesh = widen(&ring);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(quads(mesh).size(), 4u);
    EXPECT_EQ(RiPrimitiveReferenceContract(ring), 0u);
}

TEST_F(WidePolylineTest, TooShortSegmentsGiveARingHoldingNothing) {
    installView();
    polyline({{0, 0, 0}, {1e-5, 0, 0}}, OPEN, 4); // 1e-6 on the screen
    RtGeomReference *ring = nullptr;
    // The segment is 0.0004 pixels long. The ring comes back with a null entity, unlike the
    // refusals above, which return no ring.
    EXPECT_EQ(widen(&ring), nullptr);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->entity, nullptr);
    EXPECT_EQ(RiPrimitiveReferenceDestroy(ring, 0), 0u);
}

TEST_F(WidePolylineTest, CornersGoOntoThePlaneOfTheNormalsWhenItFacesTheViewer) {
    installView();
    const double r = std::sqrt(0.5);
    struct Case {
        P3 normal;
        bool onPlane; // else at the depth of the ends (z = 0)
    };
    // The first normal has a component along the viewing direction, so a depth can be found on its
    // plane. The second is at right angles to it: the plane is seen edge-on and the corners stay
    // at z = 0.
    for (const Case &c : {Case{{0, r, r}, true}, Case{{0, 1, 0}, false}}) {
        polyline({{-5, 0, 0}, {5, 0, 0}}, OPEN, 4, {c.normal, c.normal});
        RtGeomReference *ring = nullptr;
        RtPrim *mesh = widen(&ring);
        ASSERT_NE(mesh, nullptr);
        auto q = quads(mesh);
        ASSERT_EQ(q.size(), 1u);
        for (const P3 &p : q[0]) {
            // Without this check, corners left on the segment would pass too, as y and z are both
            // 0 there.
            EXPECT_GT(std::fabs(p.y), 0.01);
            // On the plane y + z = 0 through the segment, or at the ends' depth.
            EXPECT_NEAR(c.onPlane ? p.y + p.z : p.z, 0, 1e-9);
        }
        EXPECT_EQ(RiPrimitiveReferenceContract(ring), 0u);
        EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        prim = nullptr;
        verts.clear();
    }
}

TEST_F(WidePolylineTest, AnEndThatCannotBeProjectedKeepsItsScenePosition) {
    installView();
    polyline({{0, 0, 0}, {1, 2, 60}}, OPEN, 4);
    const double stale[4] = {7, 7, 7, 7};
    set(verts[1], RI_VERT_SCREEN, stale);
    RtGeomReference *ring = nullptr;
    RtPrim *mesh = widen(&ring);
    ASSERT_NE(mesh, nullptr);
    auto q = quads(mesh);
    ASSERT_EQ(q.size(), 1u);
    int atEnd = 0;
    // Exact comparison is intended: this end's position is copied, not computed back from the
    // screen.
    for (const P3 &p : q[0]) atEnd += p.x == 1 && p.y == 2 && p.z == 60;
    EXPECT_EQ(atEnd, 2); // both corners of that end
    // Only the weight of its "screen" is written.
    RtData d{};
    ASSERT_EQ(RiVertexGetProperty(prim, verts[1], RI_VERT_SCREEN, &d), 0u);
    double screen[4];
    std::memcpy(screen, d.u.ptr, sizeof screen);
    // Still the stale 7, not the 9 that worldToScreen wrote to its output.
    EXPECT_EQ(screen[0], 7);
    EXPECT_EQ(screen[3], 0);
    EXPECT_EQ(RiPrimitiveReferenceContract(ring), 0u);
}
