// Connecting and orienting surfaces: face-edge order, connection at the
// tolerance, partial overlaps, disconnection and consistent orientation,
// on bilinear quads of the tests' own and the fixture's planes.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "fmerge/fmerge_shared.h"
#include "quarn/rixform.h"

namespace {

using namespace fmergetest;

// Gathers the distinct model edges reached from the face edges of the given surfaces. Partners
// share one edge, so the set counts a shared side once however many faces use it; a face edge
// without a link adds nothing, and unconnected surfaces give an empty set.
std::set<RtSfEdge *> modelEdges(const std::vector<RtPrim *> &prims) {
    std::set<RtSfEdge *> out;
    for (RtPrim *p : prims)
        for (RtFaceEdge *fe : walkedEdges(p))
            if (fe->link && fe->link->edge) out.insert(fe->link->edge);
    return out;
}

// The type field tells which union member is filled, so it must match the member written: a double
// goes in u.d here, while 32-bit values go through setWord.
void setDouble(RtControlId id, double v) {
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = v;
    RiControlSet(id, &d);
}
// Serves booleans and bitfields alike, since both travel in u.n32; the caller's type has to be the
// one the control expects.
void setWord(RtControlId id, RtType type, RtNat32 v) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    RiControlSet(id, &d);
}

// Surfaces of the orientation callback's volume test.
std::vector<RtPrim *> *g_volumeFaces = nullptr;

} // namespace

// Adds a bilinear quad surface class and a list of owned surfaces to the shared fixture. Tests
// build their surfaces through quad() or square(), or wrap them in track(), and then need no
// cleanup of their own for surfaces; reference lists and groups are still destroyed by each test.
class ConnectTest : public SurfTest {
protected:
    void SetUp() override {
        SurfTest::SetUp();
        // The class is created after the base set-up and before any surface, because quad() hands
        // quadClass to each surface it makes.
        quadClass = RiSurfaceClassCreate();
        RiSurfaceClassSetName(quadClass, "quad");
        RiSurfaceClassSetCallBack(quadClass, RI_SURF_CB_POINT, (RtFunc)quadPoint);
        RiSurfaceClassSetCallBack(quadClass, RI_SURF_CB_DERIVS1, (RtFunc)quadDerivs1);
        // Each quad carries a heap copy of its corners from surftest::make; this callback is what
        // releases it when the surface is destroyed.
        RiSurfaceClassSetCallBack(quadClass, RI_SURF_CB_DESTROY, (RtFunc)surftest::freeData);
        // Transformed surfaces need the transform module.
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        // The transform module is installed first, so that it is already registered when the
        // system starts.
        ASSERT_EQ(RiSystemStart(), 0u);
    }
    // Surfaces go before the base teardown, while the system and their class are still usable. The
    // list needs no clearing, since each test gets a fresh fixture object.
    void TearDown() override {
        for (RtPrim *p : made) RiPrimitiveDestroy(p);
        SurfTest::TearDown();
    }
    // Hands the surface over to the fixture and returns it, so a creation call can be wrapped in
    // place. A tracked surface must not be destroyed by the test too, or teardown would destroy it
    // a second time.
    RtPrim *track(RtPrim *p) {
        made.push_back(p);
        return p;
    }

    // A quad with a loop around its parameter square: counter-clockwise
    // unless cw; edge k runs backwards when bit k of flipped is set.
    RtPrim *quad(const Quad &q, bool cw = false, unsigned flipped = 0) {
        RtPrim *p = track(surface(quadClass, surftest::make(q)));
        std::vector<std::pair<double, double>> pts = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        // Reversing the corner list gives (0,1), (1,1), (1,0), (0,0). Edge 3 is then (0,0) to
        // (0,1), so the side u = 0 is the fourth edge in both senses, which
        // TinyEdgesTakeTheirSenseFromTheirChords relies on.
        if (cw) std::reverse(pts.begin(), pts.end());
        RtFaceLoop *loop = nullptr;
        for (size_t i = 0; i < 4; ++i) {
            auto a = pts[i], b = pts[(i + 1) % 4];
            // Only the two ends are swapped; the edge keeps its place in the loop. With flipped =
            // 0x2 the counter-clockwise edge 1 runs (1,1) to (1,0) instead of (1,0) to (1,1), so
            // the loop no longer chains there.
            if (flipped & (1u << i)) std::swap(a, b);
            RiFaceLoopAddFaceEdge(&loop, lineEdge(a.first, a.second, b.first, b.second));
        }
        RiPrimitiveAddFaceLoop(p, loop);
        return p;
    }

    // A flat unit square in z = 0 with its corner at (x, y).
    RtPrim *square(double x, double y, bool cw = false, double w = 1, double h = 1) {
        // Corners go row by row, not around the outline: (u,v) = (0,0), (1,0), (0,1), (1,1). Thus
        // u follows x and v follows y, and the uncut loop's edges are bottom, right, top and left
        // in that order.
        Quad q{{x, y, 0}, {x + w, y, 0}, {x, y + h, 0}, {x + w, y + h, 0}};
        return quad(q, cw);
    }

    // The face's normal including its loop's sense and Reversed flag, at the
    // middle of the parameter square.
    static V3 effectiveNormal(RtPrim *p, V3 *centre = nullptr) {
        double uv[2] = {0.5, 0.5}, P[3], Pu[3], Pv[3];
        RiPrimitiveSurfaceDerivs1(p, uv, P, Pu, Pv);
        // The cross product is left at its natural length. Over a unit parameter square it equals
        // the area of a parallelogram face, which volume() needs; normalising it here would break
        // that sum for faces of other sizes.
        V3 n = cross({Pu[0], Pu[1], Pu[2]}, {Pv[0], Pv[1], Pv[2]});
        if (centre) *centre = {P[0], P[1], P[2]};
        const double s = sense(p);
        return {n[0] * s, n[1] * s, n[2] * s};
    }

    // Signed volume enclosed by planar quads (divergence theorem).
    static double volume(const std::vector<RtPrim *> &faces) {
        double v = 0;
        for (RtPrim *p : faces) {
            V3 c;
            V3 n = effectiveNormal(p, &c); // |n| is the area of a planar parallelogram face
            v += dot(c, n) / 3.0;
        }
        return v;
    }

    // The callback receives a single surface and no user data, so the whole set comes through
    // g_volumeFaces. The argument is ignored: the answer 1 asks for a flip when the enclosed
    // volume is negative, and with no set installed the answer is 0.
    static RtInt32 flipWhenInsideOut(RtPrim *) { return g_volumeFaces && volume(*g_volumeFaces) < 0 ? 1 : 0; }

    // The six faces of the unit cube, random edge directions and loop senses.
    std::vector<RtPrim *> cube(std::mt19937 &rng) {
        // Bits of the corner index are its coordinates: bit 0 is x, bit 1 is y, bit 2 is z, so
        // corner 5 is (1, 0, 1). Each row of f lists a face in the row-by-row order that Quad
        // takes, with opposite faces next to each other.
        const V3 c[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
        const int f[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 2, 4, 6}, {1, 3, 5, 7}};
        std::vector<RtPrim *> out;
        // One random bit picks the loop's sense and four more pick which of the four edges run
        // backwards, so neither the order nor the orientation can be right by chance of
        // construction.
        for (auto &k : f) out.push_back(quad({c[k[0]], c[k[1]], c[k[2]], c[k[3]]}, rng() & 1u, rng() & 0xFu));
        return out;
    }

    // The face's own normal: Reversed and Left-Handed each turn it.
    static V3 surfaceNormal(RtPrim *p) {
        double uv[2] = {0.5, 0.5}, P[3], Pu[3], Pv[3];
        RiPrimitiveSurfaceDerivs1(p, uv, P, Pu, Pv);
        V3 n = cross({Pu[0], Pu[1], Pu[2]}, {Pv[0], Pv[1], Pv[2]});
        // Comparing the two booleans with != is an exclusive or: one flag alone turns the normal,
        // and both together cancel out.
        const bool turned = (RiPrimitiveGetSurfaceFlags(p, RI_SURF_REVERSED) != 0) !=
                            (RiPrimitiveGetSurfaceFlags(p, RI_SURF_LEFT_HANDED) != 0);
        return turned ? V3{-n[0], -n[1], -n[2]} : n;
    }

    RtSurfaceClass *quadClass = nullptr;
    // Owned surfaces, destroyed in TearDown in the order they were made.
    std::vector<RtPrim *> made;
};

// ---- Face-edge order ----

TEST_F(ConnectTest, FaceEdgeOrderTurnsOnlyTheBackwardEdge) {
    RtPrim *p = quad({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, false, 0x2u);
    // The ends are saved as numbers because ordering changes the face edges in place; pointers
    // kept from before would show the new values.
    std::vector<std::pair<double, double>> before;
    for (RtFaceEdge *fe : walkedEdges(p)) before.push_back({fe->start, fe->finish});
    RtGenericReference *list = listOf({p});
    EXPECT_EQ(RiPrimitiveReferenceFaceEdgeOrder(list), 0u);
    std::vector<RtFaceEdge *> edges = walkedEdges(p);
    ASSERT_EQ(edges.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        if (i == 1) {
            // A backward edge is turned by exchanging its start and finish parameters, so the
            // expected values are the saved ones swapped.
            EXPECT_EQ(edges[i]->start, before[i].second);
            EXPECT_EQ(edges[i]->finish, before[i].first);
        } else {
            EXPECT_EQ(edges[i]->start, before[i].first);
            EXPECT_EQ(edges[i]->finish, before[i].second);
        }
    }
    RiGenericReferenceDestroy(list, nullptr);
    // A null list counts as nothing to do, not as an error.
    EXPECT_EQ(RiPrimitiveReferenceFaceEdgeOrder(nullptr), 0u);
}

TEST_F(ConnectTest, FaceEdgeOrderLeavesTwoEdgeLoopsAlone) {
    RtPrim *p = track(plane());
    RtFaceLoop *loop = nullptr;
    RiFaceLoopAddFaceEdge(&loop, lineEdge(0, 0, 1, 0));
    // Both edges run from (0,0) to (1,0), so the loop does not chain head to tail; even so,
    // neither may be turned.
    RiFaceLoopAddFaceEdge(&loop, lineEdge(0, 0, 1, 0));
    RiPrimitiveAddFaceLoop(p, loop);
    RtGenericReference *list = listOf({p});
    RiPrimitiveReferenceFaceEdgeOrder(list);
    for (RtFaceEdge *fe : walkedEdges(p)) {
        EXPECT_EQ(fe->start, 0.0);
        EXPECT_EQ(fe->finish, 1.0);
    }
    RiGenericReferenceDestroy(list, nullptr);
}

// ---- Connecting ----

TEST_F(ConnectTest, TwoSquaresSharingASideMakeOneModelEdge) {
    RtPrim *a = square(0, 0), *b = square(1, 0);
    RtGenericReference *list = listOf({a, b});
    EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
    std::set<RtSfEdge *> edges = modelEdges({a, b});
    ASSERT_EQ(edges.size(), 1u);
    RtSfEdge *e = *edges.begin();
    EXPECT_EQ(RiFaceEdgePartnerCount(e->first), 2u);
    // The report is the percentage of face edges that found a partner: two squares have 8 and the
    // shared side uses 2 of them, so 2 / 8 = 25.
    EXPECT_DOUBLE_EQ(lastConnectReport(), 25.0);
    // The scratch properties are gone again.
    EXPECT_EQ(RiPrimitiveGetSurfContents(a), RiSurfContentsMatch(0, nullptr));
    RiGenericReferenceDestroy(list, nullptr);
}

TEST_F(ConnectTest, SquaresConnectWithinTheToleranceOnly) {
    const struct {
        double gap;
        size_t edges;
    } cases[] = {{0.0, 1}, {0.005, 1}, {0.02, 0}};
    for (auto c : cases) {
        RtPrim *a = square(0, 0), *b = square(1 + c.gap, 0);
        RtGenericReference *list = listOf({a, b});
        EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        EXPECT_EQ(modelEdges({a, b}).size(), c.edges) << c.gap;
        RiGenericReferenceDestroy(list, nullptr);
    }
}

TEST_F(ConnectTest, NonPositiveToleranceKeepsThePreviousOne) {
    for (double v : {0.0, -1.0}) {
        setDouble(0xE0001u, 0.05);
        // The valid 0.05 is set afresh in each round, so reading it back shows that this
        // particular value was turned down.
        setDouble(0xE0001u, v);
        RtData got{};
        RiControlGet(0xE0001u, &got);
        EXPECT_DOUBLE_EQ(got.u.d, 0.05);
    }
    // The larger tolerance connects squares 0.02 apart.
    RtPrim *a = square(0, 0), *b = square(1.02, 0);
    EXPECT_EQ(RiPrimitiveConnectSurfaces(a, b), 0u);
    EXPECT_EQ(modelEdges({a, b}).size(), 1u);
}

TEST_F(ConnectTest, ConnectingANonSurfaceIsRefused) {
    RtPrim *a = square(0, 0);
    // The polygon is not tracked, because it is destroyed at the end of the test. It is tried in
    // both argument positions, as each one has to be checked.
    RtPrim *poly = RiPrimitiveCreate(RiContentsGetDefault(), RI_PRIM_POLYGON);
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(RiPrimitiveConnectSurfaces(a, poly), 0x40000012u);
    EXPECT_EQ(RiPrimitiveConnectSurfaces(poly, a), 0x40000012u);
    RiPrimitiveDestroy(poly);
}

TEST_F(ConnectTest, LongEdgeIsSplitWhereTheShortOneEnds) {
    // A's bottom side runs from (0, 0) to (2, 0); B's top side from (1.5, 0)
    // back to (0.5, 0) lies along its middle.
    RtPrim *a = square(0, 0, false, 2, 1), *b = square(0.5, -1);
    EXPECT_EQ(RiPrimitiveConnectSurfaces(a, b), 0u);
    std::vector<double> starts;
    RtFaceEdge *middle = nullptr;
    for (RtFaceEdge *fe : walkedEdges(a)) {
        double uv[2];
        fe->curve->methods->uvPoint(fe->curve, fe->start, uv);
        if (uv[1] == 0.0 && fe->kind->number == RI_SF_FACE_EDGE) {
            // A is 2 wide, so u from 0 to 1 covers x from 0 to 2 and doubling u gives x.
            starts.push_back(uv[0] * 2);
            if (RiFaceEdgePartnerCount(fe) == 2) middle = fe;
        }
    }
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_NEAR(starts[0], 0.0, 1e-12);
    // The first start is A's untouched corner and is held to 1e-12; this one and the next are
    // computed split points, hence the looser 1e-5.
    EXPECT_NEAR(starts[1], 0.5, 1e-5);
    EXPECT_NEAR(starts[2], 1.5, 1e-5);
    ASSERT_NE(middle, nullptr);
    // B's top side (its third edge), whole, is the partner.
    RtFaceEdge *top = walkedEdges(b)[2];
    EXPECT_TRUE(RiFaceEdgeIsPartner(middle, top));
    EXPECT_EQ(modelEdges({a, b}).size(), 1u);
}

TEST_F(ConnectTest, DisconnectWithOrWithoutOthers) {
    RtPrim *a = square(0, 0), *b = square(1, 0), *c = square(5, 5);
    RtGenericReference *ab = listOf({a, b}), *cl = listOf({c});
    RiPrimitiveReferenceConnectSurfaces(ab);
    ASSERT_EQ(modelEdges({a, b}).size(), 1u);
    // Others holding no partner: every link stays.
    EXPECT_EQ(RiPrimitiveReferenceDisconnectSurfaces(ab, cl), 0u);
    EXPECT_EQ(modelEdges({a, b}).size(), 1u);
    // Others holding b: a's link to b goes and the edge with it.
    RtGenericReference *al = listOf({a}), *bl = listOf({b});
    EXPECT_EQ(RiPrimitiveReferenceDisconnectSurfaces(al, bl), 0u);
    EXPECT_EQ(modelEdges({a, b}).size(), 0u);
    // Without others every model edge reached is destroyed.
    RiPrimitiveReferenceConnectSurfaces(ab);
    ASSERT_EQ(modelEdges({a, b}).size(), 1u);
    // Only a is listed, yet the edge shared with b goes as a whole, so b ends up unlinked as well.
    EXPECT_EQ(RiPrimitiveReferenceDisconnectSurfaces(al, nullptr), 0u);
    EXPECT_EQ(modelEdges({a, b}).size(), 0u);
    for (auto *l : {ab, cl, al, bl}) RiGenericReferenceDestroy(l, nullptr);
}

TEST_F(ConnectTest, ConnectLeavesTheBoundsOfATransformedSurfaceAsTheyWere) {
    RtPrim *a = square(0, 0), *b = square(1, 0);
    const double bounds[6] = {0, 1, 0, 1, -0.001, 0.001};
    RiPrimitiveSetBounds(a, bounds);
    RiPrimitiveSetBounds(b, bounds);
    // A pure rotation about z, as 0.8² + 0.6² = 1, so lengths and the meeting of the sides are
    // kept. The axis-aligned box of a turned unit square is 0.8 + 0.6 = 1.4 wide, so bounds
    // written back from the transformed shape would differ from those set.
    const RtMatrix m = {{0.8, 0.6, 0, 0}, {-0.6, 0.8, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    RtTransform *xf = RiTransformDefine(m);
    ASSERT_NE(xf, nullptr);
    RiPrimitiveSetTransform(a, xf);
    RiPrimitiveSetTransform(b, xf);
    RiTransformDestroy(xf);
    RtGenericReference *list = listOf({a, b});
    // Repeating the calls exposes bounds that grow a little with each pass, and shows that
    // connecting already connected surfaces adds no second edge.
    for (int round = 0; round < 3; ++round) {
        RiPrimitiveReferenceConnectSurfaces(list);
        RiPrimitiveConsistentSurfaces(list, nullptr);
    }
    double got[6];
    ASSERT_EQ(RiPrimitiveGetBounds(a, got), 0u);
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(got[i], bounds[i]) << i;
    EXPECT_EQ(modelEdges({a, b}).size(), 1u);
    RiGenericReferenceDestroy(list, nullptr);
}

// ---- The cube ----

TEST_F(ConnectTest, CubeOfRandomQuadsIsOrderedConnectedAndTurnedOutward) {
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 4; ++trial) {
        std::vector<RtPrim *> faces = cube(rng);
        RtGenericReference *list = listOf(faces);
        EXPECT_EQ(RiPrimitiveReferenceFaceEdgeOrder(list), 0u);
        for (RtPrim *p : faces) {
            std::vector<RtFaceEdge *> e = walkedEdges(p);
            for (size_t i = 0; i < e.size(); ++i) {
                double f[2], s[2];
                e[i]->curve->methods->uvPoint(e[i]->curve, e[i]->finish, f);
                // The index wraps, so the last edge must end where the first begins and the loop
                // is closed. The comparison is made in parameter space.
                RtFaceEdge *n = e[(i + 1) % e.size()];
                n->curve->methods->uvPoint(n->curve, n->start, s);
                EXPECT_NEAR(f[0], s[0], 1e-12);
                EXPECT_NEAR(f[1], s[1], 1e-12);
            }
        }
        // Earlier messages are dropped so that lastConnectReport below reads the result of this
        // trial.
        capturedDiagnostics().clear();
        EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        EXPECT_EQ(modelEdges(faces).size(), 12u);
        // Six faces have 24 face edges, and the cube's 12 edges take two each, so every one is
        // partnered.
        EXPECT_DOUBLE_EQ(lastConnectReport(), 100.0);
        // The global points at a local vector, so it is set just before the call that uses it and
        // cleared straight after, along with the callback.
        g_volumeFaces = &faces;
        RiCallBackSet(0xE0002u, (RtFunc)flipWhenInsideOut);
        EXPECT_EQ(RiPrimitiveConsistentSurfaces(list, nullptr), nullptr);
        g_volumeFaces = nullptr;
        RiCallBackSet(0xE0002u, nullptr);
        EXPECT_NEAR(volume(faces), 1.0, 1e-12);
        for (RtPrim *p : faces) {
            V3 c, n = effectiveNormal(p, &c);
            // The volume alone cannot vouch for the three faces through the origin, which add 0
            // whichever way they point. Measuring from the cube's centre (0.5, 0.5, 0.5) checks
            // each face by itself.
            EXPECT_GT(dot(n, {c[0] - 0.5, c[1] - 0.5, c[2] - 0.5}), 0.0);
        }
        RiGenericReferenceDestroy(list, nullptr);
    }
}

// ---- Consistent orientation ----

TEST_F(ConnectTest, OrientationOfTwoSquares) {
    const struct {
        bool secondCw;
        bool firstReversed;
        bool expectFlip;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    for (auto c : cases) {
        RtPrim *a = square(0, 0), *b = square(1, 0, c.secondCw);
        if (c.firstReversed) RiPrimitiveSetSurfaceFlags(a, RI_SURF_REVERSED, RI_SURF_REVERSED);
        RtGenericReference *list = listOf({a, b}); // walked from b, the node the list is passed as
        RiPrimitiveReferenceConnectSurfaces(list);
        // A non-null second argument asks for the groups as a result; with null the cube test gets
        // null back. The returned list belongs to the caller, who destroys it below.
        auto *groups = (RtGeomReference *)RiPrimitiveConsistentSurfaces(list, (void *)1);
        ASSERT_NE(groups, nullptr);
        // The group list is circular, so an entry that is its own successor is the only one.
        EXPECT_EQ(groups->next, groups) << "one group";
        // The flag is compared with its initial state, because in the third case a starts out
        // Reversed: true != true means it was not flipped. Surface b starts without the flag, so
        // its flag alone tells.
        const bool aFlip = (RiPrimitiveGetSurfaceFlags(a, RI_SURF_REVERSED) != 0) != c.firstReversed;
        const bool bFlip = RiPrimitiveGetSurfaceFlags(b, RI_SURF_REVERSED) != 0;
        EXPECT_FALSE(aFlip);
        EXPECT_EQ(bFlip, c.expectFlip);
        V3 na = effectiveNormal(a), nb = effectiveNormal(b);
        EXPECT_GT(dot(na, nb), 0.0);
        RiPrimitiveReferenceDestroy(groups, 1);
        RiGenericReferenceDestroy(list, nullptr);
    }
}

TEST_F(ConnectTest, OrientationByHandednessGivesTheSameNormals) {
    std::vector<V3> normals[2];
    for (int byHandedness = 0; byHandedness < 2; ++byHandedness) {
        RtPrim *a = square(0, 0), *b = square(1, 0, true), *c = square(0, 1);
        RtGenericReference *list = listOf({a, b, c});
        RiPrimitiveReferenceConnectSurfaces(list);
        // Selects which flag the orientation step sets: 0 uses Reversed, 1 uses Left-Handed. New
        // surfaces are made for each round, so both start from clear flags and the results can be
        // compared.
        setWord(0xE0004u, RI_TYPE_BOOLEAN, (RtNat32)byHandedness);
        RiPrimitiveConsistentSurfaces(list, nullptr);
        for (RtPrim *p : {a, b, c}) normals[byHandedness].push_back(surfaceNormal(p));
        if (byHandedness) {
            for (RtPrim *p : {a, b, c}) EXPECT_EQ(RiPrimitiveGetSurfaceFlags(p, RI_SURF_REVERSED), 0u);
            // a and c were turned to agree with b.
            EXPECT_NE(RiPrimitiveGetSurfaceFlags(c, RI_SURF_LEFT_HANDED), 0u);
        }
        RiGenericReferenceDestroy(list, nullptr);
    }
    for (size_t i = 0; i < 3; ++i) EXPECT_GT(dot(normals[0][i], normals[1][i]), 0.0) << i;
    // The clockwise loop makes b's effective normal the reverse of its surface normal. For the
    // faces to agree, the surface normals of a and b must therefore be opposite.
    EXPECT_LT(dot(normals[1][0], normals[1][1]), 0.0) << "a and c turned to agree with the clockwise b";
}

TEST_F(ConnectTest, GeometricOrientationMatchesTheLinkMethod) {
    RtPrim *a = square(0, 0), *b = square(1, 0, true), *c = square(7, 7);
    RtGenericReference *list = listOf({a, b, c});
    // With this setting off, neighbours are found from the geometry, so the surfaces are
    // deliberately not connected first and must still be unlinked afterwards.
    setWord(0xE0005u, RI_TYPE_BOOLEAN, 0);
    auto *groups = (RtGeomReference *)RiPrimitiveConsistentSurfaces(list, (void *)1);
    ASSERT_NE(groups, nullptr);
    int count = 0;
    RtGeomReference *n = groups;
    do {
        ++count;
        n = n->next;
    } while (n != groups);
    // The touching squares a and b form one group and the distant c forms another.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(modelEdges({a, b, c}).size(), 0u) << "nothing linked";
    EXPECT_GT(dot(effectiveNormal(a), effectiveNormal(b)), 0.0);
    RiPrimitiveReferenceDestroy(groups, 1);
    RiGenericReferenceDestroy(list, nullptr);
}

// ---- Settings and schedules ----

TEST_F(ConnectTest, EverySchedulePartnersTheSharedSide) {
    // Whatever the schedule, this simple case must end the same: one edge and 2 of 8 face edges
    // partnered.
    for (RtNat32 flags : {0x0u, 0x2u, 0x4u, 0x8u, 0x10u, 0x14u, 0x1Cu, 0x24u, 0x80u}) {
        setWord(0xE0003u, RI_TYPE_BITFIELD, flags);
        RtPrim *a = square(0, 0), *b = square(1, 0);
        RtGenericReference *list = listOf({a, b});
        capturedDiagnostics().clear();
        EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u) << flags;
        EXPECT_EQ(modelEdges({a, b}).size(), 1u) << flags;
        EXPECT_DOUBLE_EQ(lastConnectReport(), 25.0) << flags;
        RiGenericReferenceDestroy(list, nullptr);
    }
}

TEST_F(ConnectTest, PartialMatchingAlsoRunsBestFirst) {
    setWord(0xE0003u, RI_TYPE_BITFIELD, 0x14u);
    RtPrim *a = square(0, 0, false, 2, 1), *b = square(0.5, -1);
    RtGenericReference *list = listOf({a, b});
    EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
    std::set<RtSfEdge *> edges = modelEdges({a, b});
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(RiFaceEdgePartnerCount((*edges.begin())->first), 2u);
    // Whole matching alone (flags 0) leaves them apart.
    RiPrimitiveReferenceDisconnectSurfaces(list, nullptr);
    setWord(0xE0003u, RI_TYPE_BITFIELD, 0x0u);
    // The sides lying on y = 3 are 2 and 1 long, so they overlap without matching as wholes.
    RtPrim *c = square(0, 3, false, 2, 1), *d = square(0.5, 2);
    RtGenericReference *cd = listOf({c, d});
    RiPrimitiveReferenceConnectSurfaces(cd);
    EXPECT_EQ(modelEdges({c, d}).size(), 0u);
    RiGenericReferenceDestroy(list, nullptr);
    RiGenericReferenceDestroy(cd, nullptr);
}

TEST_F(ConnectTest, SeamOfOneFaceIsClosedUnlessSelfConnectionIsOff) {
    RtSurfaceClass *cyl = RiSurfaceClassCreate();
    RiSurfaceClassSetName(cyl, "cylinder");
    RiSurfaceClassSetCallBack(cyl, RI_SURF_CB_POINT, (RtFunc)cylinderPoint);
    RiSurfaceClassSetCallBack(cyl, RI_SURF_CB_DERIVS1, (RtFunc)cylinderDerivs1);
    for (RtNat32 flags : {0x4u, 0x44u}) {
        setWord(0xE0003u, RI_TYPE_BITFIELD, flags);
        RtPrim *p = track(surface(cyl, nullptr));
        // The loop's edges are v = 0, u = 1, v = 1 and u = 0. The second and fourth meet in space
        // along the seam, which makes them e[1] and e[3] below; the other two lie apart, so at
        // most one model edge can arise.
        RiPrimitiveAddFaceLoop(p, polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
        RtGenericReference *list = listOf({p});
        EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        std::set<RtSfEdge *> edges = modelEdges({p});
        // Bit 0x40 turns self-connection off, and both partners of the seam belong to the same
        // face.
        if (flags & 0x40u) {
            EXPECT_TRUE(edges.empty());
        } else {
            ASSERT_EQ(edges.size(), 1u);
            // The sides u = 1 and u = 0 run opposite ways along the seam.
            std::vector<RtFaceEdge *> e = walkedEdges(p);
            EXPECT_TRUE(RiFaceEdgeIsPartner(e[1], e[3]));
            EXPECT_NE(e[1]->link->flags & 1u, e[3]->link->flags & 1u);
        }
        RiGenericReferenceDestroy(list, nullptr);
    }
}

TEST_F(ConnectTest, SeveralPartnersOnlyWhenAllowed) {
    // Three quads meeting along the line x = 0, z = 0 (a fin).
    for (RtNat32 multi : {0u, 1u}) {
        setWord(0xE0002u, RI_TYPE_BOOLEAN, multi);
        // In all three quads u runs along the common line and v leads away from it, so the side v
        // = 0 is the shared one. Surface b gets a clockwise loop, which makes it agree with a
        // across the line.
        RtPrim *a = quad({{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, 1, 0}});
        RtPrim *b = quad({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}, true);
        RtPrim *c = quad({{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}});
        RtGenericReference *list = listOf({a, b, c});
        EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        std::set<RtSfEdge *> edges = modelEdges({a, b, c});
        ASSERT_EQ(edges.size(), 1u) << multi;
        // There is a single model edge either way. With the setting off it takes one pair and the
        // third quad stays unlinked; with it on all three quads share it.
        EXPECT_EQ(RiFaceEdgePartnerCount((*edges.begin())->first), multi ? 3u : 2u);
        RiGenericReferenceDestroy(list, nullptr);
    }
}

TEST_F(ConnectTest, BoundaryLoopsNeedThePatchModule) {
    RtPrim *a = track(plane()), *b = square(1, 0);
    setWord(0xE0006u, RI_TYPE_BOOLEAN, 1);
    RtGenericReference *list = listOf({a, b});
    // The refusal expected below arises only without the patch module, so its presence is detected
    // by a callback it registers.
    if (RiCallBackGet(0x18040Cu)) GTEST_SKIP() << "the patch module is present";
    EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0x40000012u);
    EXPECT_TRUE(sawDiagnostic(826));
    // The refused call must leave the plane without a loop; a surface with no record at all counts
    // the same.
    EXPECT_EQ(surftest::recordOf(a) ? surftest::recordOf(a)->loops : nullptr, nullptr);
    RiGenericReferenceDestroy(list, nullptr);
}

TEST_F(ConnectTest, ExecuteIdsRunOnTheScenesSurfaces) {
    // The registered functions are compared by address and not called. Only the debug entry below
    // is run, in a test that makes no surfaces of its own.
    EXPECT_EQ(RiCallBackGet(0xE0412u), (RtFunc)RiPrimitiveReferenceConnectSurfaces);
    EXPECT_EQ(RiCallBackGet(0xE0411u), (RtFunc)RiPrimitiveReferenceDisconnectSurfaces);
    EXPECT_EQ(RiCallBackGet(0xE0413u), (RtFunc)RiPrimitiveConsistentSurfaces);
    EXPECT_EQ(RiCallBackGet(0xE040Eu), (RtFunc)RiPrimitiveReferenceFaceEdgeOrder);
    EXPECT_EQ(RiConnectSurfacesDebug(), 0u);
}

TEST_F(ConnectTest, ShortUnpartneredPieceBetweenLinkedOnesIsMergedBack) {
    // A's bottom side (length 2) meets B1's top side up to x = 0.995 and
    // B2's from x = 1: the gap of 0.005 is below the tolerance.
    RtPrim *a = square(0, 0, false, 2, 1), *b1 = square(0, -1, false, 0.995, 1), *b2 = square(1, -1);
    RtGenericReference *list = listOf({a, b1, b2});
    EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
    std::vector<double> starts;
    for (RtFaceEdge *fe : walkedEdges(a)) {
        double s[2], f[2];
        fe->curve->methods->uvPoint(fe->curve, fe->start, s);
        fe->curve->methods->uvPoint(fe->curve, RiFaceEdgeFinish(fe), f);
        // Both ends must lie on v = 0. The right side begins there but ends at v = 1, so it is
        // left out.
        if (s[1] != 0.0 || f[1] != 0.0) continue;
        starts.push_back(s[0] * 2);
        EXPECT_EQ(RiFaceEdgePartnerCount(fe), 2u) << "piece from x = " << s[0] * 2;
        // The sliver from 0.995 to 1 would be 0.005 long and fail this bound, so passing means it
        // was absorbed by a neighbour.
        EXPECT_GE(std::fabs(f[0] - s[0]) * 2, 0.01) << "piece from x = " << s[0] * 2;
    }
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NEAR(starts[1], 1.0, 1e-5);
    // Two along A's bottom, one between B1's right and B2's left side.
    EXPECT_EQ(modelEdges({a, b1, b2}).size(), 3u);
    RiGenericReferenceDestroy(list, nullptr);
}

TEST_F(ConnectTest, TinyEdgesTakeTheirSenseFromTheirChords) {
    // Two squares of side 0.008 sharing a side: shorter than 0.01, so the
    // sense comes from the chords.
    setDouble(0xE0001u, 0.001);
    for (bool cw : {false, true}) {
        RtPrim *a = square(0, 0, false, 0.008, 0.008), *b = square(0.008, 0, cw, 0.008, 0.008);
        RtGenericReference *list = listOf({a, b});
        RiPrimitiveReferenceConnectSurfaces(list);
        // b's left side is its fourth edge either way.
        std::vector<RtFaceEdge *> ea = walkedEdges(a), eb = walkedEdges(b);
        RtFaceEdge *right = ea[1], *left = eb[3];
        ASSERT_TRUE(RiFaceEdgeIsPartner(right, left)) << cw;
        // With both loops counter-clockwise, a's right side runs up and b's left side runs down,
        // so their sense bits differ. A clockwise b runs its left side up as well, and the bits
        // are equal.
        EXPECT_EQ((right->link->flags & 1u) != (left->link->flags & 1u), !cw) << cw;
        RiGenericReferenceDestroy(list, nullptr);
    }
}


TEST_F(ConnectTest, SurfacesTouchingNothingEachMakeAGroup) {
    RtPrim *a = square(0, 0), *b = square(3, 0, true), *c = square(6, 0);
    RtGenericReference *list = listOf({a, b, c});
    auto *groups = (RtGeomReference *)RiPrimitiveConsistentSurfaces(list, (void *)1);
    ASSERT_NE(groups, nullptr);
    int count = 0;
    RtGeomReference *n = groups;
    do {
        ++count;
        n = n->next;
    } while (n != groups);
    EXPECT_EQ(count, 3);
    // The clockwise b stays as it is, because it has no neighbour to agree with.
    for (RtPrim *p : {a, b, c}) EXPECT_EQ(RiPrimitiveGetSurfaceFlags(p, RI_SURF_REVERSED), 0u);
    RiPrimitiveReferenceDestroy(groups, 1);
    // A list of one surface answers no groups.
    RtGenericReference *one = listOf({a});
    EXPECT_EQ(RiPrimitiveConsistentSurfaces(one, (void *)1), nullptr);
    EXPECT_EQ(RiPrimitiveConsistentSurfaces(nullptr, (void *)1), nullptr);
    RiGenericReferenceDestroy(list, nullptr);
    RiGenericReferenceDestroy(one, nullptr);
}

TEST_F(ConnectTest, CallbackFlippingEveryGroupKeepsTheirAgreement) {
    RtPrim *a = square(0, 0), *b = square(1, 0, true);
    RtGenericReference *list = listOf({a, b});
    RiPrimitiveReferenceConnectSurfaces(list);
    // The unary plus turns the lambda into a plain function pointer, which can then be cast to
    // RtFunc.
    RiCallBackSet(0xE0002u, (RtFunc)+[](RtPrim *) -> RtInt32 { return 1; });
    RiPrimitiveConsistentSurfaces(list, nullptr);
    RiCallBackSet(0xE0002u, nullptr);
    // b (walked first) was turned to agree, then both turned by the callback.
    EXPECT_NE(RiPrimitiveGetSurfaceFlags(a, RI_SURF_REVERSED), 0u);
    // The flag of b goes from clear to set to clear again, while a's is set once by the callback.
    EXPECT_EQ(RiPrimitiveGetSurfaceFlags(b, RI_SURF_REVERSED), 0u);
    // A flip applied to a whole group turns both normals, so the sign of their product does not
    // change.
    EXPECT_GT(dot(effectiveNormal(a), effectiveNormal(b)), 0.0);
    RiGenericReferenceDestroy(list, nullptr);
}
