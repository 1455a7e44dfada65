// The quadtree's records, splits, balancing and walks: known small cases,
// then random subdivisions checked against shapely (leaves tile the root),
// the balance rule, walks round vertices and Euler's formula.
#include "facettree_fixture.h"

#include <cstdio>
#include <fstream>
#include <random>

namespace {

// Answer byte for the next root decision. The cases show bits 0x1, 0x2, 0x4 and 0x8 standing for
// the bottom, right, top and left sides, while 0x10 asks for the quad itself to be kept or cut. It
// outlives a test, so a test using answerOnceAtRoot sets it before subdividing.
RtNat8 g_answer = 0x10;
// Only the root gets the answer under test. Other quads get 0x10, which keeps them whole, so the
// subdivision stops one level down and the result shows that single decision.
RtNat8 answerOnceAtRoot(RtFacetQuad *q, RtFacetQuad *parent) {
    if (q->tree && q->tree->root == q) return g_answer;
    return 0x10;
}

TEST_F(FacetTreeTest, NewRootCountsAndQueries) {
    RtFacetQuad *root = unitRoot();
    ASSERT_NE(root, nullptr);
    // The exact counts pin down who holds what: a side is held once, while a corner vertex is held
    // twice because two sides meet there.
    EXPECT_EQ(root->refcount, 5u);
    EXPECT_EQ(RiFacetQuadSplitCode(root), 16);
    EXPECT_EQ(RiFacetQuadChildCount(root), 0);
    EXPECT_EQ(RiFacetQuadIsLeaf(root), 1);
    for (int s = 0; s < 4; s++) {
        ASSERT_NE(root->sides[s], nullptr);
        EXPECT_EQ(root->sides[s]->refcount, 1u);
        EXPECT_EQ(root->sides[s]->start->refcount, 2u);
    }
    // Side -1 is the left side, 5 the right one; both lie on the boundary.
    EXPECT_EQ(RiFacetQuadSideOnBoundary(root, -1), 1);
    EXPECT_EQ(RiFacetQuadSideOnBoundary(root, 5), 1);
    // Null quads are accepted by these queries, and the answers differ: 0 for the boundary, split
    // code and user value, -1 for the child count, -2 for the levels.
    EXPECT_EQ(RiFacetQuadSideOnBoundary(nullptr, 0), 0);
    EXPECT_EQ(RiFacetQuadChildCount(nullptr), -1);
    EXPECT_EQ(RiFacetQuadULevel(nullptr), -2);
    EXPECT_EQ(RiFacetQuadVLevel(nullptr), -2);
    EXPECT_EQ(RiFacetQuadSplitCode(nullptr), 0);
    EXPECT_EQ(RiFacetQuadTreeGetUser(nullptr), 0u);
    EXPECT_NE(RiFacetQuadTreeSetUser(root, 77), nullptr);
    EXPECT_EQ(RiFacetQuadTreeGetUser(root), 77u);
    // Only the four side bits survive: 0x15 is stored with bit 0x10 dropped, so 0x5 (bottom and
    // top) is read back.
    RiFacetQuadTreeSetPoleSides(root, 0x15);
    RtNat32 mask = 0;
    EXPECT_EQ(RiFacetQuadGetPoleSides(root, &mask), 1);
    EXPECT_EQ(mask, 0x5u);
    // Corners come counter-clockwise from the low one: (0,0), (1,0), (1,1), (0,1). boxOf depends
    // on slots 0 and 2 being opposite corners.
    void *c[4];
    RiFacetQuadCorners(root, c);
    EXPECT_EQ(static_cast<UV *>(c[0])->u, 0.0);
    EXPECT_EQ(static_cast<UV *>(c[2])->v, 1.0);
    EXPECT_EQ(static_cast<UV *>(c[3])->u, 0.0);
    destroyAndCheck(root);
}

TEST_F(FacetTreeTest, DestroyingANonRootQuadDoesNothing) {
    RtFacetQuad *root = unitRoot();
    g_answer = 0x11;
    ASSERT_EQ(RiFacetQuadSubdivide(root, 1, 0, answerOnceAtRoot, midpointOf, nullptr), 1);
    // A child is not the root of its tree, so nothing may be released here. The ledger counts stay
    // 0 and both halves can still be visited; the later destroy through the root then brings the
    // counts to 1.
    RiFacetQuadTreeDestroy(root->children[0], releasePoint, nullptr);
    for (auto &[p, n] : pointLedger()) EXPECT_EQ(n, 0);
    EXPECT_EQ(leavesOf(root).size(), 2u);
    destroyAndCheck(root);
}

// One root decision and its outcome. The answer is written in hex and the resulting split code in
// decimal, so answer 0x11 with split 21 means that 0x11 became 0x15.
struct DecisionCase {
    const char *name;
    RtNat8 answer;
    int split;
    int children;
};

class FacetTreeDecision : public FacetTreeTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(FacetTreeDecision, RootDecisionGivesTheSplitAndChildren) {
    const DecisionCase &c = GetParam();
    RtFacetQuad *root = unitRoot();
    g_answer = c.answer;
    ASSERT_EQ(RiFacetQuadSubdivide(root, 1, 0, answerOnceAtRoot, midpointOf, nullptr), 1);
    EXPECT_EQ(RiFacetQuadSplitCode(root), c.split);
    EXPECT_EQ(RiFacetQuadChildCount(root), c.children);
    // The leaves cover the unit square without overlap.
    double area = 0;
    // With no children the root itself is the one leaf, so the area check also holds for the
    // side-only, keep and drop answers. The exact comparison works because the cuts fall on
    // halves, which doubles hold without rounding.
    for (RtFacetQuad *l : leavesOf(root)) {
        Box b = boxOf(l);
        EXPECT_LT(b.u0, b.u1);
        EXPECT_LT(b.v0, b.v1);
        area += (b.u1 - b.u0) * (b.v1 - b.v0);
    }
    EXPECT_DOUBLE_EQ(area, 1.0);
    // Every side found through the children runs between the quad's corners.
    for (int s = 0; s < 4; s++) {
        // After a cut the root's own slot may be empty because the side was handed to a child, so
        // the side is looked up through RiFacetQuadFindSide instead of root->sides.
        RtFacetQuadEdge *e = RiFacetQuadFindSide(root, s);
        ASSERT_NE(e, nullptr) << "side " << s;
        auto *a = static_cast<UV *>(e->start->point), *b = static_cast<UV *>(e->end->point);
        // Starts as the bottom side, (0,0) to (1,0), and is adjusted for the others. Sides run
        // towards growing u or v and not round the ring: the top goes from (0,1) to (1,1) and the
        // left from (0,0) to (0,1).
        double ea[2][2] = {{0, 0}, {1, 0}};
        if (s == 1) ea[0][0] = 1, ea[1][0] = 1, ea[1][1] = 1;
        if (s == 2) ea[0][1] = 1, ea[1][1] = 1;
        if (s == 3) ea[1][0] = 0, ea[1][1] = 1;
        EXPECT_EQ(a->u, ea[0][0]) << "side " << s;
        EXPECT_EQ(a->v, ea[0][1]) << "side " << s;
        EXPECT_EQ(b->u, ea[1][0]) << "side " << s;
        EXPECT_EQ(b->v, ea[1][1]) << "side " << s;
    }
    destroyAndCheck(root);
}

// A cut needs matching sides, so missing bits are added. One side gains its opposite: 0x12 (right)
// becomes 0x1A = 26, two children. Two adjacent sides gain a third: 0x13 becomes 0x17 = 23, and
// both 0x19 and 0x1C become 0x1D = 29, three children. Without 0x10 the side bits are kept as
// given and no children appear.
INSTANTIATE_TEST_SUITE_P(
    Codes, FacetTreeDecision,
    ::testing::Values(DecisionCase{"OneSideCompletesToUCut", 0x11, 21, 2},
                      DecisionCase{"UCut", 0x15, 21, 2}, DecisionCase{"VCut", 0x1A, 26, 2},
                      DecisionCase{"RightCompletesToVCut", 0x12, 26, 2}, DecisionCase{"Four", 0x1F, 31, 4},
                      DecisionCase{"BottomRightCompletesToThree", 0x13, 23, 3},
                      DecisionCase{"RightTopCompletesToThree", 0x16, 30, 3},
                      DecisionCase{"BottomLeftCompletesToThree", 0x19, 29, 3},
                      DecisionCase{"TopLeftCompletesToThree", 0x1C, 29, 3},
                      DecisionCase{"ThreeWithoutTop", 0x1B, 27, 3}, DecisionCase{"ThreeWithoutBottom", 0x1E, 30, 3},
                      DecisionCase{"SidesOnly", 0x05, 5, 0}, DecisionCase{"Keep", 0x10, 16, 0},
                      DecisionCase{"Drop", 0x00, 0, 0}),
    [](const ::testing::TestParamInfo<DecisionCase> &i) { return std::string(i.param.name); });

// Children of the three-way splits sit in their slots: centres of the three
// leaves, then the intermediate quad that holds the sides handed on.
struct ThreeCase {
    // Split code with three side bits set. The undivided leaf lies against the side whose bit is
    // missing: 0x1B lacks the top bit, so the top half stays whole and the bottom half is cut in
    // two.
    RtNat8 code;
    double centres[3][2];
    int handedSide; // the side the intermediate in slot 3 holds for the parent
};

// The four codes are already complete, so the split keeps them unchanged and only the layout of
// the children is under test.
TEST_F(FacetTreeTest, ThreeWaySplitLayout) {
    const ThreeCase cases[] = {
        {0x1B, {{0.25, 0.25}, {0.75, 0.25}, {0.5, 0.75}}, 0},
        {0x17, {{0.25, 0.5}, {0.75, 0.25}, {0.75, 0.75}}, 1},
        {0x1E, {{0.5, 0.25}, {0.75, 0.75}, {0.25, 0.75}}, 2},
        {0x1D, {{0.25, 0.25}, {0.75, 0.5}, {0.25, 0.75}}, 3},
    };
    for (const ThreeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int(c.code));
        RtFacetQuad *root = unitRoot();
        g_answer = c.code;
        RiFacetQuadSubdivide(root, 1, 0, answerOnceAtRoot, midpointOf, nullptr);
        ASSERT_EQ(root->child_count, 3);
        for (int i = 0; i < 3; i++) {
            Box b = boxOf(root->children[i]);
            EXPECT_DOUBLE_EQ((b.u0 + b.u1) / 2, c.centres[i][0]) << "slot " << i;
            EXPECT_DOUBLE_EQ((b.v0 + b.v1) / 2, c.centres[i][1]) << "slot " << i;
        }
        // Slot 3 lies beyond child_count, which is 3. Code that loops up to child_count misses
        // this quad, although it holds one of the parent's sides.
        RtFacetQuad *mid = root->children[3];
        ASSERT_NE(mid, nullptr);
        EXPECT_EQ(mid->split, 0);
        EXPECT_EQ(mid->child_count, 0);
        // The side has moved: the parent's slot is empty and the lookup must go through the
        // intermediate quad. For 0x1B this is the bottom side, opposite the undivided top leaf.
        EXPECT_EQ(root->sides[c.handedSide], nullptr);
        EXPECT_EQ(RiFacetQuadFindSide(root, c.handedSide), mid->sides[c.handedSide]);
        destroyAndCheck(root);
        // Starts the next case with an empty ledger, so its release check looks at its own points
        // only.
        resetPoints();
    }
}

// Answer 0x05 lacks 0x10: the bottom and top edges are halved while the quad stays a leaf. A leaf
// can therefore have sides that consist of several edges.
TEST_F(FacetTreeTest, SideBitsAloneSplitEdgesOnly) {
    RtFacetQuad *root = unitRoot();
    g_answer = 0x05;
    RiFacetQuadSubdivide(root, 1, 0, answerOnceAtRoot, midpointOf, nullptr);
    EXPECT_EQ(RiFacetQuadIsLeaf(root), 1);
    EXPECT_EQ(root->split, 5);
    EXPECT_NE(root->sides[0]->first_half, nullptr);
    EXPECT_NE(root->sides[2]->first_half, nullptr);
    EXPECT_EQ(root->sides[1]->first_half, nullptr);
    EXPECT_EQ(root->sides[3]->first_half, nullptr);
    destroyAndCheck(root);
}

// ---- Walks ----

std::vector<UV> g_seen;
// Copies the coordinates, so the record stays usable after the tree is gone. Returning null lets
// the walk go on to the next vertex.
void *recordVertex(RtFacetQuadVertex *v, RtNat32) {
    g_seen.push_back(*static_cast<UV *>(v->point));
    return nullptr;
}

// Splits the quads touching v = 0 into four until u_level 3, so the whole bottom row is refined
// and the bottom side ends up as 2 x 2 x 2 = 8 edges.
RtNat8 splitBottomAlong(RtFacetQuad *q, RtFacetQuad *parent) {
    // Four-way splits down the bottom-left corner column until level 3.
    Box b = boxOf(q);
    return (b.v0 == 0.0 && q->u_level < 3) ? 0x1F : 0x10;
}

TEST_F(FacetTreeTest, SideVerticesInParameterOrder) {
    RtFacetQuad *root = unitRoot();
    RiFacetQuadSubdivide(root, 1, 0, splitBottomAlong, midpointOf, nullptr);
    ASSERT_EQ(treeDepth(root->sides[0]), 3);
    g_seen.clear();
    // Mask 0x1 selects the bottom side. Its 8 edges have 9 vertices, with shared ones reported
    // once, at u = 0, 1/8, 2/8 and so on up to 1.
    RiFacetCellForSideVertices(root, 0x1, recordVertex);
    ASSERT_EQ(g_seen.size(), 9u);
    for (int i = 0; i < 9; i++) EXPECT_DOUBLE_EQ(g_seen[i].u, i / 8.0);
    destroyAndCheck(root);
}

TEST_F(FacetTreeTest, RingOfALeafGrowsWithItsHalvings) {
    RtFacetQuad *root = unitRoot();
    g_seen.clear();
    RiFacetCellForRingVertices(root, recordVertex);
    ASSERT_EQ(g_seen.size(), 4u);
    const double ring[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(g_seen[i].u, ring[i][0]);
        EXPECT_EQ(g_seen[i].v, ring[i][1]);
    }
    // Three halved sides add three midpoints to the four corners, which gives the 7 vertices
    // expected below.
    g_answer = 0x0B; // halve bottom, right and left
    RiFacetQuadSubdivide(root, 1, 0, answerOnceAtRoot, midpointOf, nullptr);
    g_seen.clear();
    RiFacetCellForRingVertices(root, recordVertex);
    EXPECT_EQ(g_seen.size(), 7u);
    // Counter-clockwise: the doubled signed area is positive.
    double a = 0;
    // Shoelace sum over the closed ring, with the modulo joining the last point to the first.
    // Midpoints on straight sides add no area, so the unit square gives exactly 2; a clockwise
    // ring would give -2.
    for (size_t i = 0; i < g_seen.size(); i++) {
        const UV &p = g_seen[i], &q = g_seen[(i + 1) % g_seen.size()];
        a += p.u * q.v - q.u * p.v;
    }
    EXPECT_DOUBLE_EQ(a, 2.0);
    destroyAndCheck(root);
}

int g_calls = 0;
// The answer 1 means different things in the two visit modes: in pre-order mode it skips the
// children of the quad, in leaf mode the visit carries on.
RtInt32 countAndAnswer(RtFacetQuad *q) {
    g_calls++;
    return 1;
}

TEST_F(FacetTreeTest, VisitsInLeafAndPreOrderModes) {
    RtFacetQuad *root = unitRoot();
    g_calls = 0;
    EXPECT_EQ(RiFacetQuadVisitLeaves(root, countAndAnswer, 1), 0); // bit 0x2 not set: goes on
    EXPECT_EQ(g_calls, 1);
    // The current cell remains set after the visit has returned.
    EXPECT_EQ(RiFacetCurrentCell(), root);
    g_answer = 0x1F;
    RiFacetQuadSubdivide(root, 1, 0, answerOnceAtRoot, midpointOf, nullptr);
    g_calls = 0;
    EXPECT_EQ(RiFacetQuadVisitLeaves(root, countAndAnswer, 0), 1); // the root's answer skips its children
    EXPECT_EQ(g_calls, 1);
    g_calls = 0;
    // Leaf mode passes over the split root and calls once for each of the four children, even
    // though the callback answers 1 every time.
    EXPECT_EQ(RiFacetQuadVisitLeaves(root, countAndAnswer, 1), 0);
    EXPECT_EQ(g_calls, 4);
    destroyAndCheck(root);
}

TEST_F(FacetTreeTest, StepsAroundInteriorVertexAndDomainCorner) {
    RtFacetQuad *root = unitRoot();
    g_answer = 0x1F;
    RiFacetQuadSubdivide(root, 1, 0, answerOnceAtRoot, midpointOf, nullptr);
    // Child 0 is the bottom-left quarter, so its right side runs up from (0.5, 0) to (0.5, 0.5),
    // and its end is the vertex where the four quarters meet.
    RtFacetQuadEdge *start = root->children[0]->sides[1]; // bottom middle -> centre
    RtFacetQuadVertex *centre = start->end;
    RtFacetQuadEdge *e = start;
    std::set<RtFacetQuadEdge *> seen;
    for (int i = 0; i < 4; i++) {
        // Four edges meet at the centre, so four steps must touch four different edges and arrive
        // back at the start. The set catches a walk that returns too early or repeats an edge.
        e = RiFacetVertexNextEdgeCW(centre, e, 1);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->start == centre || e->end == centre);
        seen.insert(e);
    }
    EXPECT_EQ(e, start);
    EXPECT_EQ(seen.size(), 4u);
    for (int i = 0; i < 4; i++) e = RiFacetVertexNextEdgeCCW(centre, e, 1);
    EXPECT_EQ(e, start);
    // At the corner (0, 0): from the bottom edge counter-clockwise to the left
    // edge, then out of the domain.
    RtFacetQuadEdge *bottom = root->children[0]->sides[0];
    RtFacetQuadVertex *corner = bottom->start;
    RtFacetQuadEdge *left = RiFacetVertexNextEdgeCCW(corner, bottom, 1);
    EXPECT_EQ(left, root->children[0]->sides[3]);
    // The last argument decides what happens at the domain's border: with 1 the step out of the
    // domain gives null, with 0 it carries on round to the other border edge.
    EXPECT_EQ(RiFacetVertexNextEdgeCCW(corner, left, 1), nullptr);
    EXPECT_EQ(RiFacetVertexNextEdgeCCW(corner, left, 0), bottom);
    // With null as its last argument the search accepts the first edge it reaches, so it must
    // agree with a single clockwise step.
    EXPECT_EQ(RiFacetVertexFindEdgeCW(centre, start, 1, nullptr), RiFacetVertexNextEdgeCW(centre, start, 1));
    destroyAndCheck(root);
}

TEST_F(FacetTreeTest, EdgeDepthAndMissingSides) {
    RtFacetQuad *root = unitRoot();
    RiFacetQuadSubdivide(root, 1, 0, splitBottomAlong, midpointOf, nullptr);
    RtFacetQuadEdge *b = root->sides[0];
    // The depth counts halvings from the ancestor down to the edge: 0 for the edge itself, 2 for a
    // half of a half, and -1 when the edge does not descend from the given one.
    EXPECT_EQ(RiFacetEdgeDepth(b, b), 0);
    EXPECT_EQ(RiFacetEdgeDepth(b->second_half->first_half, b), 2);
    EXPECT_EQ(RiFacetEdgeDepth(root->sides[2], b), -1);
    // A childless quad with an empty side slot answers null.
    RtFacetQuad *blank = RiFacetQuadCreate();
    EXPECT_EQ(RiFacetQuadFindSide(blank, 0), nullptr);
    RiFreeListDeallocate(state->quads, blank);
    destroyAndCheck(root);
}

// ---- Random subdivisions ----

std::mt19937 g_rng;
bool g_mayDrop = false;
// Random decisions from the seeded generator, so a seed gives a repeatable tree. The test on the
// level sum ends the recursion. Side-only answers are mixed in with the cuts, and 0x10 is listed
// twice, which makes keeping a quad twice as likely as any other entry.
RtNat8 randomTest(RtFacetQuad *q, RtFacetQuad *parent) {
    static const RtNat8 answers[] = {0x10, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                                     0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x01, 0x02, 0x04, 0x08, 0x05, 0x0A, 0x0F};
    if (q->u_level + q->v_level >= 7) return 0x10;
    // The generator is drawn from here only when dropping is allowed, so the same seed gives
    // different trees with the flag on and off.
    if (g_mayDrop && g_rng() % 16 == 0) return 0;
    return answers[g_rng() % (sizeof answers)];
}

// Sets of pointers, because neighbouring leaves share edges and vertices and these must be counted
// once.
struct TreeCounts {
    std::set<RtFacetQuadEdge *> edges;
    std::set<RtFacetQuadVertex *> vertices;
};

TreeCounts countLeaves(const std::vector<RtFacetQuad *> &leaves) {
    TreeCounts t;
    for (RtFacetQuad *l : leaves)
        for (int s = 0; s < 4; s++) {
            std::vector<RtFacetQuadEdge *> es;
            // A leaf's side may be halved to match a finer neighbour. Collecting the undivided
            // pieces makes both neighbours contribute the same edges.
            leafEdges(RiFacetQuadFindSide(l, s), es);
            for (auto *e : es) {
                t.edges.insert(e);
                t.vertices.insert(e->start);
                t.vertices.insert(e->end);
            }
        }
    return t;
}

// Shapely: the leaves' union is the unit square and their areas sum to 1.
void checkTilingWithShapely(const std::vector<RtFacetQuad *> &leaves, const std::string &path) {
    {
        // The inner block closes the file before Python opens it. 17 digits let a double be read
        // back unchanged, which the 1e-12 tolerance relies on.
        std::ofstream out(path);
        out.precision(17);
        for (RtFacetQuad *l : leaves) {
            Box b = boxOf(l);
            out << b.u0 << ' ' << b.v0 << ' ' << b.u1 << ' ' << b.v1 << '\n';
        }
    }
    // Both conditions are needed: overlaps push the summed area above 1, and gaps show in the
    // difference between the union and the unit square. The exit status is 0 when both hold.
    std::string cmd = "/usr/bin/python3 -c \""
                      "import sys\n"
                      "from shapely.geometry import box\n"
                      "from shapely.ops import unary_union\n"
                      "bs=[box(*map(float,l.split())) for l in open(sys.argv[1])]\n"
                      "u=unary_union(bs)\n"
                      "ok=abs(sum(b.area for b in bs)-1)<1e-12 and u.symmetric_difference(box(0,0,1,1)).area<1e-12\n"
                      "sys.exit(0 if ok else 1)\" " +
                      path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "leaves in " << path << " do not tile the root";
}

TEST_F(FacetTreeTest, RandomSubdivisionsTileBalanceAndWalk) {
    for (unsigned seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        g_rng.seed(seed);
        g_mayDrop = false;
        RtFacetQuad *root = unitRoot();
        ASSERT_EQ(RiFacetQuadSubdivide(root, 1, 0, randomTest, midpointOf, nullptr), 1);
        std::vector<RtFacetQuad *> leaves = leavesOf(root);
        // Python is started for the first four seeds only; the area, balance and walk checks below
        // run for the whole range of seeds.
        if (seed <= 4) checkTilingWithShapely(leaves, testing::TempDir() + "facettree_leaves_" + std::to_string(seed));
        double area = 0;
        for (RtFacetQuad *l : leaves) {
            Box b = boxOf(l);
            area += (b.u1 - b.u0) * (b.v1 - b.v0);
            // Neighbours differ by at most one halving along every side.
            for (int s = 0; s < 4; s++) EXPECT_LE(treeDepth(RiFacetQuadFindSide(l, s)), 1);
        }
        EXPECT_NEAR(area, 1.0, 1e-12);
        TreeCounts t = countLeaves(leaves);
        // Euler's formula without the outer face: vertices - edges + leaves = 1. A root cut in
        // four has 9 - 12 + 4 = 1. An edge or vertex that neighbours failed to share would upset
        // the sum.
        EXPECT_EQ((long)t.vertices.size() - (long)t.edges.size() + (long)leaves.size(), 1);
        // Walks round every interior vertex close after as many steps as it has edges.
        for (RtFacetQuadVertex *v : t.vertices) {
            auto *p = static_cast<UV *>(v->point);
            // Border vertices are skipped, since a walk round them leaves the domain and does not
            // close.
            if (p->u == 0 || p->u == 1 || p->v == 0 || p->v == 1) continue;
            int incident = 0;
            RtFacetQuadEdge *start = nullptr;
            // Counts the edges at the vertex independently of the walk, and keeps one of them as
            // the starting point.
            for (auto *e : t.edges)
                if (e->start == v || e->end == v) incident++, start = e;
            for (bool ccw : {false, true}) {
                RtFacetQuadEdge *e = start;
                int steps = 0;
                // The limit of 16 steps ends a walk that circles without meeting its start; the
                // checks after the loop then fail instead of the test hanging.
                do {
                    e = ccw ? RiFacetVertexNextEdgeCCW(v, e, 1) : RiFacetVertexNextEdgeCW(v, e, 1);
                    steps++;
                } while (e && e != start && steps < 16);
                EXPECT_EQ(e, start) << "at (" << p->u << ", " << p->v << ")";
                EXPECT_EQ(steps, incident) << "at (" << p->u << ", " << p->v << ")";
            }
        }
        destroyAndCheck(root);
        resetPoints();
    }
}

// About one decision in 16 drops its quad here. Dropped quads still show up among the leaves, so
// Euler's formula must hold as before, and the destroy must still release their points once.
TEST_F(FacetTreeTest, DroppedQuadsStayAndTheTreeStillReleasesEverything) {
    for (unsigned seed = 100; seed < 106; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        g_rng.seed(seed);
        g_mayDrop = true;
        RtFacetQuad *root = unitRoot();
        RiFacetQuadSubdivide(root, 1, 0, randomTest, midpointOf, nullptr);
        std::vector<RtFacetQuad *> leaves = leavesOf(root);
        TreeCounts t = countLeaves(leaves);
        EXPECT_EQ((long)t.vertices.size() - (long)t.edges.size() + (long)leaves.size(), 1);
        destroyAndCheck(root);
        resetPoints();
    }
}

// A tree 200 levels deep at its corner: the corner vertex is held by far
// more than 255 edges; destroying the tree must free it once, last.
RtNat8 intoTheCorner(RtFacetQuad *q, RtFacetQuad *parent) {
    Box b = boxOf(q);
    return (b.u0 == 0.0 && b.v0 == 0.0 && q->u_level < 200) ? 0x1F : 0x10;
}

TEST_F(FacetTreeTest, DeepCornerKeepsItsVertexCounts) {
    RtFacetQuad *root = RiFacetQuadTreeCreate(makePoint(0, 0), makePoint(1, 0), makePoint(1, 1), makePoint(0, 1));
    // Taken before subdividing: the corner vertex stays the same record while more and more edges
    // come to start from it.
    RtFacetQuadVertex *corner = root->sides[0]->start;
    RiFacetQuadSubdivide(root, 1, 0, intoTheCorner, midpointOf, nullptr);
    // A count held in a single byte would have wrapped by now, and the vertex could be freed while
    // edges still used it.
    EXPECT_GT(corner->refcount, 255u);
    std::vector<RtFacetQuad *> leaves = leavesOf(root);
    // Child 0 is the bottom-left one and leaves come in child order, so the first leaf is the
    // smallest, in the corner. Its size, 1/2 raised to the power 200, is still exact in a double.
    EXPECT_EQ(RiFacetQuadULevel(leaves[0]), 200);
    destroyAndCheck(root);
}

// ---- Seams and neighbouring trees ----

RtNat8 splitLeftColumn(RtFacetQuad *q, RtFacetQuad *parent) {
    // Refines the quads touching u = 0 to level 3, which leaves 8 edges on the left side; the
    // right side is not asked to split at all.
    Box b = boxOf(q);
    return (b.u0 == 0.0 && q->u_level < 3) ? 0x1F : 0x10;
}

TEST_F(FacetTreeTest, ClosedSeamSidesAgree) {
    RtFacetQuad *root = unitRoot();
    // Has to be set before subdividing: it makes the left and right sides count as neighbours, so
    // balancing carries the refinement across the seam.
    root->tree->flags |= RI_FACET_TREE_CLOSED_U;
    RiFacetQuadSubdivide(root, 1, 0, splitLeftColumn, midpointOf, nullptr);
    std::vector<RtFacetQuadEdge *> left, right;
    leafEdges(RiFacetQuadFindSide(root, 3), left);
    leafEdges(RiFacetQuadFindSide(root, 1), right);
    ASSERT_EQ(left.size(), 8u);
    // The right side follows to within one halving of every left piece.
    for (RtFacetQuadEdge *l : left) {
        double v0 = static_cast<UV *>(l->start->point)->v;
        bool found = false;
        for (RtFacetQuadEdge *r : right) {
            double a = static_cast<UV *>(r->start->point)->v, b = static_cast<UV *>(r->end->point)->v;
            // Left pieces are 1/8 long, so the right piece covering the same v may be at most 1/4
            // long. The small margin absorbs rounding.
            if (a <= v0 && v0 < b) found = b - a <= 2 * (1.0 / 8) + 1e-12;
        }
        EXPECT_TRUE(found) << "at v " << v0;
    }
    // The mark for a running subdivision must be gone once the call has returned.
    EXPECT_EQ(root->tree->flags & RI_FACET_TREE_SUBDIVIDING, 0u);
    destroyAndCheck(root);
}

TEST_F(FacetTreeTest, UnsplitSeamIsLeftAlone) {
    RtFacetQuad *root = unitRoot();
    root->tree->flags |= RI_FACET_TREE_CLOSED_U | RI_FACET_TREE_CLOSED_V;
    // With both directions closed but no cut made, there is nothing to carry across, so the four
    // sides must stay undivided.
    g_answer = 0x10;
    RiFacetQuadSubdivide(root, 1, 0, answerOnceAtRoot, midpointOf, nullptr);
    for (int s = 0; s < 4; s++) EXPECT_EQ(root->sides[s]->first_half, nullptr);
    destroyAndCheck(root);
}

TEST_F(FacetTreeTest, BalancingAgainstANeighbourTree) {
    RtFacetQuad *a = unitRoot();
    RtFacetQuad *b = RiFacetQuadTreeCreate(makePoint(1, 0), makePoint(2, 0), makePoint(2, 1), makePoint(1, 1));
    // The link is set in both directions: b lies on a's right side (1), and a on b's left side
    // (3). The two trees have their own points for the shared corners, so these are released
    // separately.
    a->tree->neighbours[1] = b;
    b->tree->neighbours[3] = a;
    EXPECT_EQ(RiFacetQuadBalanceNeighbours(a, 0xF, 1, midpointOf, nullptr), 0); // unsplit neighbour side
    // 0x1A cuts b into a lower and an upper half, which halves the left side that faces a.
    g_answer = 0x1A;
    RiFacetQuadSubdivide(b, 1, 0, answerOnceAtRoot, midpointOf, nullptr);
    // The result is a set of bits: 1 says that an edge was halved, 2 that the quad itself was
    // split. One halving of difference needs only the edge, and repeating the call finds nothing
    // left to do.
    EXPECT_EQ(RiFacetQuadBalanceNeighbours(a, 0x2, 1, midpointOf, nullptr), 1); // the edge alone
    EXPECT_NE(a->sides[1]->first_half, nullptr);
    EXPECT_TRUE(RiFacetQuadIsLeaf(a));
    EXPECT_EQ(RiFacetQuadBalanceNeighbours(a, 0x2, 1, midpointOf, nullptr), 0);
    // A neighbour two halvings finer makes the own quad split.
    RtFacetQuad *upper = b->children[1];
    g_answer = 0x10;
    // Cuts b's upper half in v twice more, down to level 3, so its pieces facing a are 1/8 high.
    // That is too fine for a's single halving, and a must now split.
    auto splitUpperLeft = [](RtFacetQuad *q, RtFacetQuad *) -> RtNat8 {
        return q->v_level >= 1 && q->v_level < 3 && boxOf(q).v0 >= 0.5 ? 0x1A : 0x10;
    };
    RiFacetQuadSubdivide(b, 1, 0, splitUpperLeft, midpointOf, nullptr);
    ASSERT_EQ(upper->child_count, 2);
    EXPECT_EQ(RiFacetQuadBalanceNeighbours(a, 0x2, 1, midpointOf, nullptr) & 2, 2);
    EXPECT_FALSE(RiFacetQuadIsLeaf(a));
    // Both trees' points are in the one ledger, so b has to be destroyed before destroyAndCheck
    // looks at the counts.
    RiFacetQuadTreeDestroy(b, releasePoint, nullptr);
    destroyAndCheck(a);
}

} // namespace

namespace {

// A per-job copy builds its trees from pools of its own, which lock.
TEST_F(FacetTreeTest, JobCopyHasThreadSafePoolsOfItsOwn) {
    // Starts zeroed; the pools are set up before the subdivider is started on the same copy.
    RtFacetTreeState copy{};
    ASSERT_EQ(RiFacetQuadPoolsThreadSetup(&copy), 0u);
    ASSERT_EQ(RiFacetSubdividerStart(&copy), 0u);
    EXPECT_NE(copy.quads, state->quads);
    EXPECT_EQ(RiFreeListThreadSafetyGet(copy.quads), 1);
    EXPECT_EQ(RiFreeListThreadSafetyGet(copy.edges), 1);
    // From here on the tree functions work on the copy, so the new tree's records come from its
    // pools.
    RiFacetTreeStateSetCurrent(&copy);
    RtFacetQuad *root = unitRoot();
    g_answer = 0x1F;
    EXPECT_EQ(RiFacetQuadSubdivide(root, 1, 0, answerOnceAtRoot, midpointOf, nullptr), 1);
    EXPECT_EQ(leavesOf(root).size(), 4u);
    // The order matters: the tree goes back while the copy is still current, then null brings back
    // the module-wide state, and the copy's pools are released last, when nothing uses them any
    // more.
    destroyAndCheck(root);
    RiFacetTreeStateSetCurrent(nullptr);
    EXPECT_EQ(RiFacetTreeStateGet(), state);
    EXPECT_EQ(RiFacetQuadPoolsThreadRelease(&copy), 0u);
}

} // namespace
