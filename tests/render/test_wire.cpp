// The wireframe renderer: the module's queries and controls, and renders of
// small scenes into a recording driver, whose segments are compared with an
// independent pinhole projection of the scene's edges.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "kernel/vm_standin.h"
#include "render/wire_fixture.h"

namespace {

using Pt = std::array<double, 2>;
using Key = std::array<long, 4>;

// The fixture's camera: eye at (0, 0, 10) looking at the origin with y up and
// a field of 45 degrees across the square image; screen x grows to the
// right, y downwards, both from 0 to 1.
Pt project(const WirePos &p) {
    const double k = 0.5 / (std::tan(22.5 * M_PI / 180) * (10 - p[2]));
    return {0.5 + p[0] * k, 0.5 - p[1] * k};
}

long grid(double v) { return std::lround(v * 1e6); }

// An undirected segment as a key (its two ends rounded, in sorted order).
Key keyOf(const Pt &a, const Pt &b) {
    std::array<long, 2> p = {grid(a[0]), grid(a[1])}, q = {grid(b[0]), grid(b[1])};
    if (q < p) std::swap(p, q);
    return {p[0], p[1], q[0], q[1]};
}

// The segments a closed (or open) line through the points makes.
std::multiset<Key> lineKeys(const std::vector<WirePos> &pts, bool closed) {
    std::multiset<Key> out;
    for (size_t i = 0; i + 1 < pts.size(); ++i) out.insert(keyOf(project(pts[i]), project(pts[i + 1])));
    if (closed && pts.size() > 2) out.insert(keyOf(project(pts.back()), project(pts.front())));
    return out;
}

Pt screenPoint(const std::array<double, 4> &h) { return {h[0] / h[3], h[1] / h[3]}; }

// The segments the driver received, as keys.
std::multiset<Key> sentKeys() {
    std::multiset<Key> out;
    for (const WireCall &c : WireDriver::log())
        if (c.kind == WireCall::SEGMENT) out.insert(keyOf(screenPoint(c.ends[0]), screenPoint(c.ends[1])));
    return out;
}

std::multiset<Key> unite(std::multiset<Key> a, const std::multiset<Key> &b) {
    a.insert(b.begin(), b.end());
    return a;
}

// The corners of a box (xmin, xmax, ymin, ymax, zmin, zmax) as world points.
WirePos corner(const double *b, int i) { return {b[i & 1 ? 1 : 0], b[i & 2 ? 3 : 2], b[i & 4 ? 5 : 4]}; }

// The twelve edges of a box, each as often as the path along the box
// passes it (the path of sixteen points crosses three edges twice).
std::multiset<Key> boxKeys(const double *b) {
    static const int PATH[16] = {0, 4, 6, 2, 0, 1, 5, 7, 3, 1, 5, 4, 6, 7, 3, 2};
    std::multiset<Key> out;
    for (int i = 0; i + 1 < 16; ++i) out.insert(keyOf(project(corner(b, PATH[i])), project(corner(b, PATH[i + 1]))));
    return out;
}

const std::vector<WirePos> SQUARE = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};

std::vector<WirePos> moved(const std::vector<WirePos> &pts, double dx, double dy, double dz) {
    std::vector<WirePos> out = pts;
    for (WirePos &p : out) p = {p[0] + dx, p[1] + dy, p[2] + dz};
    return out;
}

} // namespace

// ---- The module ----

TEST_F(WireTest, WireModuleAnswersItsQueries) {
    struct Case {
        RtNat32 query;
        RtType type;
        RtNat32 word;
    };
    const Case cases[] = {
        {RI_QUERY_INTERFACE_VERSION, RI_TYPE_INT32, 8},  {RI_QUERY_MODULE_ID, RI_TYPE_NAT32, 10},
        {RI_QUERY_VERSION, RI_TYPE_NAT32, 0x07041319u},  {RI_QUERY_MARKED_BUILD, RI_TYPE_BOOLEAN, RI_FALSE},
        {RI_QUERY_PURGE, RI_TYPE_NULL, 0},               {RI_QUERY_CALLBACK, RI_TYPE_NULL, 0},
        {RI_QUERY_PROCESS_TEXT, RI_TYPE_NULL, 0},        {99, RI_TYPE_NULL, 0},
    };
    for (const Case &c : cases) {
        RtData a{};
        RiEntryWireframe(c.query, &a);
        EXPECT_EQ(a.type, c.type) << "query " << c.query;
        if (c.type != RI_TYPE_NULL) {
            EXPECT_EQ(a.u.n32, c.word) << "query " << c.query;
        }
    }
    for (RtNat32 q : {RI_QUERY_CONTROL_SET, RI_QUERY_CONTROL_GET, RI_QUERY_START, RI_QUERY_EXECUTE,
                      RI_QUERY_TERMINATE, RI_QUERY_UPDATE}) {
        RtData a{};
        RiEntryWireframe(q, &a);
        EXPECT_EQ(a.type, (RtType)RI_TYPE_FUNC) << "query " << q;
    }
    RtData name{};
    RiEntryWireframe(RI_QUERY_NAME, &name);
    ASSERT_EQ(name.type, (RtType)RI_TYPE_STRING);
    EXPECT_STREQ(name.u.str, "rirenwir");
}

TEST_F(WireTest, WireControlsKeepTheirValuesAndRefuseOtherIds) {
    struct Case {
        RtControlId id;
        RtType type;
        RtNat32 initial, next;
    };
    const Case cases[] = {
        {RI_CONTROL_WIREFRAME_BOXES, RI_TYPE_BOOLEAN, RI_FALSE, RI_TRUE},
        {RI_CONTROL_WIREFRAME_EXPAND_LIMIT, RI_TYPE_INT32, (RtNat32)-1, 3},
        {RI_CONTROL_WIREFRAME_ALL_EDGES, RI_TYPE_BOOLEAN, RI_FALSE, RI_TRUE},
    };
    for (const Case &c : cases) {
        RtData v{};
        ASSERT_EQ(RiControlGet(c.id, &v), 0u);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.u.n32, c.initial);
        RtData n = makeNat32(c.next, c.type);
        ASSERT_EQ(RiControlSet(c.id, &n), 0u);
        ASSERT_EQ(RiControlGet(c.id, &v), 0u);
        EXPECT_EQ(v.u.n32, c.next);
    }
    // The module's own handlers answer 0x20000012 for ids it does not have.
    RtData get{}, set{};
    RiEntryWireframe(RI_QUERY_CONTROL_GET, &get);
    RiEntryWireframe(RI_QUERY_CONTROL_SET, &set);
    RtData v = makeNat32(1, RI_TYPE_BOOLEAN);
    for (RtControlId id : {0xA0000u, 0xA0004u, 0xA0100u}) {
        EXPECT_EQ(((RtProcControlGet)get.u.func)(id, &v), RI_ERR_BAD_ARG);
        EXPECT_EQ(((RtProcControlSet)set.u.func)(id, &v), RI_ERR_BAD_ARG);
    }
}

TEST_F(WireTest, WireOtherExecuteIdsAreRefusedWithoutDrawing) {
    setScene({polygon(SQUARE)});
    EXPECT_EQ(RiExecute(0xA0002u), RI_ERR_BAD_ARG);
    EXPECT_TRUE(WireDriver::log().empty());
}

// ---- The image bracket ----

TEST_F(WireTest, WireLimitZeroBracketsAnEmptyImage) {
    setScene({polygon(SQUARE)});
    setControl(RI_CONTROL_WIREFRAME_EXPAND_LIMIT, 0, RI_TYPE_INT32);
    EXPECT_EQ(render(), 0u);
    const auto k = kinds();
    ASSERT_EQ(k, (std::vector<WireCall::Kind>{WireCall::TYPE, WireCall::BEGIN, WireCall::END}));
    EXPECT_EQ(WireDriver::log()[0].window[0], 1);
    EXPECT_EQ(WireDriver::log()[1].window, (std::array<RtInt32, 4>{0, SIZE - 1, 0, SIZE - 1}));
}

TEST_F(WireTest, WireImageWindowIsTheViewsSubImage) {
    setScene({polygon(SQUARE)});
    const RtInt32 sub[4] = {4, 40, 10, 50};
    ASSERT_EQ(RiViewSetSubImage(nullptr, sub), 0u);
    EXPECT_EQ(render(), 0u);
    const auto begins = calls(WireCall::BEGIN);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].window, (std::array<RtInt32, 4>{4, 40, 10, 50}));
}

TEST_F(WireTest, WireWithoutAListOnlyBracketsTheImage) {
    RiPrimitiveListSet(nullptr);
    EXPECT_EQ(render(), 0u);
    EXPECT_EQ(kinds(), (std::vector<WireCall::Kind>{WireCall::TYPE, WireCall::BEGIN, WireCall::END}));
}

TEST_F(WireTest, WireSceneOutsideOnePlaneDrawsNothing) {
    // Wholly to the right of the view, and behind the eye.
    for (const auto &pts : {moved(SQUARE, 40, 0, 0), moved(SQUARE, 0, 0, 20)}) {
        WireDriver::reset();
        setScene({polygon(pts)});
        EXPECT_EQ(render(), 0u);
        EXPECT_EQ(kinds(), (std::vector<WireCall::Kind>{WireCall::TYPE, WireCall::BEGIN, WireCall::END}));
    }
}

// ---- Outlines ----

TEST_F(WireTest, WirePolygonInsideIsSentAsProjectedSegments) {
    RtPrim *p = polygon(SQUARE);
    setScene({p});
    EXPECT_EQ(render(), 0u);
    const std::vector<WireCall> &log = WireDriver::log();
    ASSERT_EQ(log.size(), 10u);
    EXPECT_EQ(log[2].kind, WireCall::GEOMETRY);
    EXPECT_EQ(log[2].prim, (void *)p);
    EXPECT_EQ(log[3].kind, WireCall::LINE_BEGIN);
    // A closed line from the first vertex round and back to it.
    for (int i = 0; i < 4; ++i) {
        const WireCall &c = log[4 + i];
        ASSERT_EQ(c.kind, WireCall::SEGMENT);
        EXPECT_EQ(c.flags, 0x404u);
        EXPECT_EQ(c.count, 2);
        for (int end = 0; end < 2; ++end) {
            const Pt want = project(SQUARE[(i + end) % 4]), got = screenPoint(c.ends[end]);
            EXPECT_NEAR(got[0], want[0], 1e-9) << "segment " << i << " end " << end;
            EXPECT_NEAR(got[1], want[1], 1e-9) << "segment " << i << " end " << end;
        }
    }
    EXPECT_EQ(log[8].kind, WireCall::LINE_END);
    EXPECT_EQ(log[9].kind, WireCall::END);
}

TEST_F(WireTest, WireOutlinesAreClosedUnlessOpen) {
    const std::vector<WirePos> line = {{-2, -1, 0}, {0, 1, 1}, {2, -1, 0}};
    struct Case {
        const char *name;
        bool isPolyline;
        size_t segments;
    };
    for (const Case &c : {Case{"polygon", false, 3}, Case{"polyline", true, 2}}) {
        WireDriver::reset();
        RtPrim *p = c.isPolyline ? polyline(line) : polygon(line);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(RiPrimitiveGetFlags(p) & 0x800u, c.isPolyline ? 0x800u : 0u) << c.name;
        setScene({p});
        EXPECT_EQ(render(), 0u) << c.name;
        EXPECT_EQ(calls(WireCall::SEGMENT).size(), c.segments) << c.name;
        EXPECT_EQ(sentKeys(), lineKeys(line, !c.isPolyline)) << c.name;
    }
}

TEST_F(WireTest, WirePolylineSetDrawsEachLineOpen) {
    const std::vector<WirePos> pts = {{-2, -1, 0}, {-1, 1, 0}, {0, -1, 0}, {1, 1, 1}, {2, -1, 1}};
    const RtNat32 nverts[] = {3, 2}, indices[] = {0, 1, 2, 3, 4};
    const RtPropertyId world = RI_VERT_WORLD;
    RtData data = makePointer((void *)pts.data());
    RtPrim *set = keep(RiPrimitiveCreatePolyLineSet(2, nverts, indices, 1, &world, &data));
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(RiPrimitiveGetFlags(set) & (RI_PRIM_TYPE_MASK | 0x800u), RI_PRIM_POLYLINESET | 0x800u);
    setScene({set});
    EXPECT_EQ(render(), 0u);
    std::multiset<Key> want = lineKeys({pts[0], pts[1], pts[2]}, false);
    want = unite(want, lineKeys({pts[3], pts[4]}, false));
    EXPECT_EQ(sentKeys(), want);
    EXPECT_EQ(calls(WireCall::LINE_BEGIN).size(), 2u);
}

TEST_F(WireTest, WirePrimitiveAcrossTheBorderGoesThroughTheClippedPath) {
    // One square inside, one reaching far out of the view to the left.
    const std::vector<WirePos> wide = {{-30, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-30, 1, 0}};
    RtPrim *inside = polygon(moved(SQUARE, 0, 0, 2)), *across = polygon(wide);
    setScene({across, inside});
    EXPECT_EQ(render(), 0u);
    // The inside square comes with its own polyline bracket; the clipped
    // one draws through the view's path, which ends it with a polyline end
    // only.
    EXPECT_EQ(calls(WireCall::LINE_BEGIN).size(), 1u);
    std::vector<WireCall> segs = calls(WireCall::SEGMENT);
    size_t clipped = 0;
    for (const WireCall &c : segs)
        for (int end = 0; end < 2; ++end) {
            const Pt p = screenPoint(c.ends[end]);
            EXPECT_GE(p[0], -1e-9);
            EXPECT_LE(p[0], 1 + 1e-9);
            if (std::fabs(p[0]) < 1e-9) ++clipped;
        }
    // The two long sides end on the left border of the image.
    EXPECT_EQ(clipped, 2u);
    // The inside square's four sides are among the segments, exactly.
    const std::multiset<Key> sent = sentKeys(), want = lineKeys(moved(SQUARE, 0, 0, 2), true);
    for (const Key &k : want) EXPECT_EQ(sent.count(k), 1u);
    // The right side of the wide one, and its two sides cut at the border.
    EXPECT_EQ(sent.count(keyOf(project(wide[1]), project(wide[2]))), 1u);
    EXPECT_EQ(segs.size(), 4u + 3u);
}

// ---- Bounding boxes and expansion ----

TEST_F(WireTest, WireBoxesStandForPrimitivesAndForTheScene) {
    RtPrim *a = polygon(moved(SQUARE, -2, 0, 0)), *b = boxMesh({1, -1, -1}, {2, 1, 1});
    setScene({a, b});
    double ba[6], bb[6], scene[6];
    ASSERT_EQ(RiPrimitiveGetBounds(a, ba), 0u);
    ASSERT_EQ(RiPrimitiveGetBounds(b, bb), 0u);
    for (int i = 0; i < 6; ++i) scene[i] = i % 2 ? std::max(ba[i], bb[i]) : std::min(ba[i], bb[i]);
    struct Case {
        RtInt32 limit;
        std::multiset<Key> want;
    };
    const Case cases[] = {{-1, unite(boxKeys(ba), boxKeys(bb))}, {0, boxKeys(scene)}};
    for (const Case &c : cases) {
        WireDriver::reset();
        setControl(RI_CONTROL_WIREFRAME_BOXES, RI_TRUE, RI_TYPE_BOOLEAN);
        setControl(RI_CONTROL_WIREFRAME_EXPAND_LIMIT, (RtNat32)c.limit, RI_TYPE_INT32);
        EXPECT_EQ(render(), 0u) << "limit " << c.limit;
        // Boxes are clipped paths: no polyline bracket, no primitive geometry.
        EXPECT_TRUE(calls(WireCall::LINE_BEGIN).empty()) << "limit " << c.limit;
        EXPECT_TRUE(calls(WireCall::GEOMETRY).empty()) << "limit " << c.limit;
        EXPECT_EQ(sentKeys(), c.want) << "limit " << c.limit;
    }
}

TEST_F(WireTest, WireExpansionLimitBoundsTheDepthOfGroups) {
    const std::vector<WirePos> a = moved(SQUARE, -3, 0, 0), b = moved(SQUARE, 0, 0, 0), c = moved(SQUARE, 3, 0, 0);
    RtPrim *pa = polygon(a), *pb = polygon(b), *pc = polygon(c);
    RtPrim *inner = group({pb});
    RtPrim *outer = group({pa, inner});
    ASSERT_NE(outer, nullptr);
    setScene({outer, pc});
    const std::multiset<Key> ka = lineKeys(a, true), kb = lineKeys(b, true), kc = lineKeys(c, true);
    struct Case {
        RtInt32 limit;
        std::multiset<Key> want;
    };
    const Case cases[] = {
        {-1, unite(unite(ka, kb), kc)}, // no limit
        {3, unite(unite(ka, kb), kc)},  // both groups expanded
        {2, unite(ka, kc)},             // the outer group's members, not the inner group's
        {1, kc},                        // no group expanded
    };
    for (const Case &k : cases) {
        WireDriver::reset();
        setControl(RI_CONTROL_WIREFRAME_EXPAND_LIMIT, (RtNat32)k.limit, RI_TYPE_INT32);
        EXPECT_EQ(render(), 0u) << "limit " << k.limit;
        EXPECT_EQ(sentKeys(), k.want) << "limit " << k.limit;
    }
}

TEST_F(WireTest, WireTransformedPrimitiveIsDrawnWhereItsTransformPutsIt) {
    RtPrim *p = polygon(SQUARE);
    RtTransform *t = RiTransformCreate();
    ASSERT_NE(t, nullptr);
    const RtVector offset = {1.5, -0.5, 2};
    ASSERT_EQ(RiTransformTranslate(t, offset), 0u);
    ASSERT_EQ(RiPrimitiveSetTransform(p, t), 0u);
    RiTransformDestroy(t);
    ASSERT_TRUE(RiPrimitiveGetFlags(p) & RI_PRIM_HAS_TRANSFORM);
    setScene({p});
    EXPECT_EQ(render(), 0u);
    EXPECT_EQ(sentKeys(), lineKeys(moved(SQUARE, 1.5, -0.5, 2), true));
    // Not expanded at the limit: nothing drawn.
    WireDriver::reset();
    setControl(RI_CONTROL_WIREFRAME_EXPAND_LIMIT, 1, RI_TYPE_INT32);
    EXPECT_EQ(render(), 0u);
    EXPECT_TRUE(calls(WireCall::SEGMENT).empty());
}

// ---- Edges ----

TEST_F(WireTest, WireMeshEdgeLoopsDrawEveryFaceOnce) {
    const WirePos lo = {-1, -1, -1}, hi = {1, 1, 1};
    RtPrim *m = boxMesh(lo, hi);
    withEdges(m);
    setScene({m});
    EXPECT_EQ(render(), 0u);
    // Every face's loop: each of the twelve box edges twice (once for each
    // face it bounds); no edge list pass adds more (no edge flagged 0x280).
    const double b[6] = {lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]};
    std::multiset<Key> want;
    for (int i = 0; i < 8; ++i)
        for (int axis = 1; axis < 8; axis <<= 1)
            if (!(i & axis)) {
                want.insert(keyOf(project(corner(b, i)), project(corner(b, i | axis))));
                want.insert(keyOf(project(corner(b, i)), project(corner(b, i | axis))));
            }
    EXPECT_EQ(sentKeys(), want);
    // One geometry call and one polyline for each face, then one for the
    // edge list.
    EXPECT_EQ(calls(WireCall::GEOMETRY).size(), 7u);
    EXPECT_EQ(calls(WireCall::LINE_BEGIN).size(), 7u);
}

TEST_F(WireTest, WireEdgeFlagsDecideWhichEdgesAreDrawn) {
    // Two triangles sharing the diagonal; the diagonal's flag varies.
    const std::vector<WirePos> v = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const Key diagonal = keyOf(project(v[0]), project(v[2]));
    const std::multiset<Key> rim = lineKeys(v, true);
    struct Case {
        const char *name;
        bool polygonEdges;  // the polygons have edge loops
        RtNat32 flags;      // of the diagonal
        bool allEdges;      // control 0xA0003
        size_t diagonals;   // times the diagonal is drawn
        size_t rims;        // times each rim edge is drawn
    };
    const Case cases[] = {
        {"loops, shared", true, 0x10, false, 2, 1},
        {"loops, same polygon", true, 0x30, false, 0, 1},
        {"loops, same polygon, all", true, 0x30, true, 2 + 1, 1 + 1}, // the edge list adds every edge
        {"loops, marked 0x80", true, 0x90, false, 2 + 1, 1},
        {"loops, marked 0x200", true, 0x210, false, 2 + 1, 1},
        {"list only", false, 0x10, false, 1, 1},
        {"list only, same polygon", false, 0x30, false, 0, 1},
        {"list only, same polygon, all", false, 0x30, true, 1, 1},
    };
    for (const Case &c : cases) {
        WireDriver::reset();
        RtPrim *m = mesh(v, {3, 3}, {0, 1, 2, 0, 2, 3});
        ASSERT_NE(m, nullptr);
        withEdges(m, c.polygonEdges);
        void *diag = nullptr;
        for (void *e : edgesOf(m)) {
            const auto ends = edgeEnds(m, e);
            if (keyOf(project(ends[0]), project(ends[1])) == diagonal) diag = e;
        }
        ASSERT_NE(diag, nullptr) << c.name;
        RtNat32 *flags = edgeFlags(m, diag);
        ASSERT_NE(flags, nullptr) << c.name;
        *flags = c.flags;
        setScene({m});
        setControl(RI_CONTROL_WIREFRAME_ALL_EDGES, c.allEdges, RI_TYPE_BOOLEAN);
        EXPECT_EQ(render(), 0u) << c.name;
        const std::multiset<Key> sent = sentKeys();
        EXPECT_EQ(sent.count(diagonal), c.diagonals) << c.name;
        for (const Key &k : rim) EXPECT_EQ(sent.count(k), c.rims) << c.name;
        EXPECT_EQ(sent.size(), c.diagonals + 4 * c.rims) << c.name;
    }
}

TEST_F(WireTest, WireHiddenLoopEdgeSplitsTheLine) {
    const std::vector<WirePos> v = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    RtPrim *p = polygon(v);
    withEdges(p);
    // A polygon with an edge list draws that list; hide one side.
    const std::vector<void *> edges = edgesOf(p);
    ASSERT_EQ(edges.size(), 4u);
    for (size_t hidden = 0; hidden < 4; ++hidden) {
        WireDriver::reset();
        for (size_t i = 0; i < 4; ++i) *edgeFlags(p, edges[i]) = i == hidden ? 0x22u : 0x2u;
        setScene({p});
        EXPECT_EQ(render(), 0u);
        std::multiset<Key> want = lineKeys(v, true);
        const auto ends = edgeEnds(p, edges[hidden]);
        want.erase(want.find(keyOf(project(ends[0]), project(ends[1]))));
        EXPECT_EQ(sentKeys(), want) << "hidden " << hidden;
        // The line restarts at the first visible edge after the hidden one,
        // unless the hidden edge is the last of the list (a hidden first edge
        // leaves the first line empty).
        EXPECT_EQ(calls(WireCall::LINE_BEGIN).size(), hidden == 3 ? 1u : 2u) << "hidden " << hidden;
        EXPECT_EQ(calls(WireCall::LINE_END).size(), calls(WireCall::LINE_BEGIN).size());
    }
}

// ---- Interrupts ----

TEST_F(WireTest, WireInterruptStopsTheRenderAndStillEndsTheImage) {
    RtPrim *a = polygon(moved(SQUARE, -2, 0, 0)), *b = polygon(moved(SQUARE, 2, 0, 0));
    setScene({a, b});
    RtData word{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word), 0u);
    auto *status = (RtNat32 *)word.u.ptr;
    ASSERT_NE(status, nullptr);
    struct Case {
        long at;        // the interrupt check that first answers non-zero
        size_t drawn;   // primitives drawn before the stop
    };
    for (const Case &c : {Case{0, 0}, Case{1, 1}, Case{2, 2}}) {
        WireDriver::reset();
        WireDriver::interruptAt() = c.at;
        *status = 0;
        EXPECT_EQ(render(), 64u) << "at " << c.at;
        EXPECT_TRUE(*status & 0x40u) << "at " << c.at;
        EXPECT_EQ(calls(WireCall::GEOMETRY).size(), c.drawn) << "at " << c.at;
        ASSERT_FALSE(WireDriver::log().empty());
        EXPECT_EQ(WireDriver::log().back().kind, WireCall::END) << "at " << c.at;
    }
    // A later render clears the word and draws everything again.
    WireDriver::reset();
    EXPECT_EQ(render(), 0u);
    EXPECT_EQ(*status, 0u);
    EXPECT_EQ(calls(WireCall::GEOMETRY).size(), 2u);
}

// ---- Failures, bindings and the current driver ----

TEST_F(WireTest, WireFailingViewEvaluationSendsNothing) {
    setScene({polygon(SQUARE)});
    // A pinhole view without its interface cannot be evaluated.
    ASSERT_EQ(RiViewAttachInterface(nullptr, RI_VIEW_PINHOLE, nullptr), 0u);
    const RtStatus st = render();
    EXPECT_TRUE(st & RI_FAILED_BIT) << std::hex << st;
    EXPECT_TRUE(WireDriver::log().empty());
}

TEST_F(WireTest, WireDrawsThroughTheDriverCurrentAtTheRender) {
    setScene({polygon(SQUARE)});
    RtDriver *null = RiDriverFindFromName(RI_DRIVER_NAME_NULL);
    ASSERT_NE(null, nullptr);
    ASSERT_EQ(RiDriverSet(null), 0u);
    EXPECT_EQ(render(), 0u);
    EXPECT_TRUE(WireDriver::log().empty());
    ASSERT_EQ(RiDriverSet(driver), 0u);
    EXPECT_EQ(render(), 0u);
    EXPECT_EQ(calls(WireCall::SEGMENT).size(), 4u);
}

TEST_F(WireTest, WireQueryFunctionIsBoundByNameOnce) {
    vmstandin::registry().clear();
    ASSERT_EQ(RiInstallModule(vmstandin::vmEntry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u); // runs the update handlers
    RiSystemUpdate();
    const std::vector<std::string> all = vmstandin::names();
    EXPECT_EQ(std::count(all.begin(), all.end(), "RiEntryWireframe"), 1);
    vmstandin::Stub stub = vmstandin::vmFind("RiEntryWireframe");
    ASSERT_NE(stub, nullptr);
    RtData answer{};
    RtData args[2] = {makeNat32(RI_QUERY_MODULE_ID), makePointer(&answer)};
    RtData result{};
    stub(args, sizeof args / sizeof args[0], &result);
    EXPECT_EQ(answer.u.n32, RI_MODULE_WIREFRAME);
}
