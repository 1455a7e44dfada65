// Trimming loops in the parameter domain: point in loop, nesting depth,
// outer/hole codes by parity, clipping to rectangles (against shapely's
// answers in loops_table.h, made by gen_loops.py), cleaning, and the
// preparation, including its refusal when a copy cannot be made.
#include "facettrim/facettrim_fixture.h"
#include "facettrim/loops_table.h"

#include <gtest/gtest.h>

// Allocation failure: after g_allocBudget more segment or loop records the
// triangulator's pools and the call's scratch block answer null (-1: never).
long g_allocBudget = -1;

static bool spend() {
    if (g_allocBudget < 0) return true;
    if (g_allocBudget == 0) return false;
    g_allocBudget--;
    return true;
}

#include <dlfcn.h>

extern "C" RtSegment *RiSegmentCreate(const RtDouble *point, void *data, RtSegment *next) {
    using F = RtSegment *(*)(const RtDouble *, void *, RtSegment *);
    static F real = reinterpret_cast<F>(dlsym(RTLD_NEXT, "RiSegmentCreate"));
    if (!spend() || !real) return nullptr;
    return real(point, data, next);
}
extern "C" RtSegmentLoop *RiSegmentLoopCreate(RtNat32 flags, RtSegment *first, RtSegment *last, RtSegmentLoop *next) {
    using F = RtSegmentLoop *(*)(RtNat32, RtSegment *, RtSegment *, RtSegmentLoop *);
    static F real = reinterpret_cast<F>(dlsym(RTLD_NEXT, "RiSegmentLoopCreate"));
    if (!spend() || !real) return nullptr;
    return real(flags, first, last, next);
}
extern "C" void *RiFacetScratchAllocate(RtNat32 size) {
    using F = void *(*)(RtNat32);
    static F real = reinterpret_cast<F>(dlsym(RTLD_NEXT, "RiFacetScratchAllocate"));
    if (g_allocBudget == 0 || !real) return nullptr;
    return real(size);
}

namespace {

class TrimLoopsTest : public FacetTreeTest {
protected:
    void TearDown() override {
        g_allocBudget = -1;
        FacetTreeTest::TearDown();
    }
    // The five loops of a table domain, as closed loops with the given flags.
    RtSegmentLoop *domainLoops(const TableDomain &d, RtNat32 flags) {
        RtSegmentLoop *list = nullptr, **tail = &list;
        for (const TableLoop &l : d.loops) {
            *tail = makeLoop(l.uv, l.n, flags);
            tail = &(*tail)->next;
        }
        return list;
    }
};

RtSegmentLoop *nth(RtSegmentLoop *l, int k) {
    while (k-- > 0 && l) l = l->next;
    return l;
}

TEST_F(TrimLoopsTest, PointInLoopAgreesWithShapely) {
    for (const TableDomain &d : TABLE_DOMAINS) {
        RtSegmentLoop *list = domainLoops(d, RI_TRIM_LOOP_CLOSED);
        for (int i = 0; i < TABLE_POINTS; i++) {
            const TablePoint &p = d.points[i];
            int count = 0;
            for (int k = 0; k < 5; k++) {
                const RtInt32 in = RiFacetPointInLoop(p.u, p.v, nth(list, k));
                EXPECT_EQ(in, p.inLoop[k]) << "(" << p.u << ", " << p.v << ") loop " << k;
                EXPECT_EQ(RiFacetPointClassifyLoop(p.u, p.v, nth(list, k)), in ? RI_TRIM_INSIDE : RI_TRIM_OUTSIDE);
                count += in;
            }
            EXPECT_EQ(count & 1, p.inRegion) << "(" << p.u << ", " << p.v << ")";
        }
        destroyOwned(list);
    }
}

TEST_F(TrimLoopsTest, NestingDepthAndCodesFollowParity) {
    for (const TableDomain &d : TABLE_DOMAINS) {
        // The loops come with their orientation undecided; the outer one runs
        // counter-clockwise and is the reference: codes follow the depth's
        // parity whatever the inner loops' own direction.
        RtSegmentLoop *list = domainLoops(d, RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_UNDECIDED);
        for (int k = 0; k < 5; k++) EXPECT_EQ(RiFacetLoopNestingDepth(nth(list, k), list), d.loops[k].depth);
        RtFacetTrimPrepare args{};
        args.loops = &list;
        args.box = {0, 1, 0, 1};
        args.clip = 1;
        args.point = cutPoint;
        ASSERT_EQ(RiFacetLoopsPrepare(&args), 1);
        EXPECT_EQ(args.status, 0u);
        EXPECT_EQ(args.outerNeeded, 0);
        EXPECT_EQ(countLoops(args.pieces), 5);
        EXPECT_EQ(countLoops(args.boundary), 5);
        for (int k = 0; k < 5; k++) {
            const RtNat32 want = (d.loops[k].depth & 1) ? RI_TRIM_CODE_HOLE : RI_TRIM_CODE_OUTER;
            EXPECT_EQ(nth(list, k)->flags & RI_TRIM_CODE_MASK, want) << "loop " << k;
            EXPECT_EQ(nth(args.pieces, k)->flags & RI_TRIM_CODE_MASK, want) << "prepared loop " << k;
        }
        // The boundary loops decide inside by parity exactly as shapely does.
        for (int i = 0; i < TABLE_POINTS; i++) {
            const TablePoint &p = d.points[i];
            int count = 0;
            for (RtSegmentLoop *b = args.boundary; b; b = b->next) count += RiFacetPointInLoop(p.u, p.v, b);
            EXPECT_EQ(count & 1, p.inRegion);
        }
        RiFacetTrimLoopsFree(&args.boundary);
        RiFacetTrimLoopsFree(&args.pieces);
        destroyOwned(list);
    }
}

// The same loops all running the other way round: the outermost loop is
// then a hole, every code flips, and the domain rectangle must enclose them.
TEST_F(TrimLoopsTest, ReversedLoopsAskForTheDomainBoundary) {
    const TableDomain &d = TABLE_DOMAINS[0];
    RtSegmentLoop *list = nullptr, **tail = &list;
    for (const TableLoop &l : d.loops) {
        Pts pts;
        for (int i = l.n - 1; i >= 0; i--) pts.push_back({l.uv[2 * i], l.uv[2 * i + 1]});
        *tail = makeLoop(pts, RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_UNDECIDED);
        tail = &(*tail)->next;
    }
    RtFacetTrimPrepare args{};
    args.loops = &list;
    args.box = {0, 1, 0, 1};
    args.point = cutPoint;
    ASSERT_EQ(RiFacetLoopsPrepare(&args), 1);
    EXPECT_EQ(args.outerNeeded, 1);
    for (int k = 0; k < 5; k++) {
        const RtNat32 want = (d.loops[k].depth & 1) ? RI_TRIM_CODE_OUTER : RI_TRIM_CODE_HOLE;
        EXPECT_EQ(nth(list, k)->flags & RI_TRIM_CODE_MASK, want) << "loop " << k;
    }
    // With the domain rectangle in front, parity gives the complement of the
    // usual region.
    for (int i = 0; i < TABLE_POINTS; i++) {
        const TablePoint &p = d.points[i];
        int count = 1;
        for (RtSegmentLoop *b = args.boundary; b; b = b->next) count += RiFacetPointInLoop(p.u, p.v, b);
        EXPECT_EQ(count & 1, 1 - p.inRegion);
    }
    RiFacetTrimLoopsFree(&args.boundary);
    RiFacetTrimLoopsFree(&args.pieces);
    destroyOwned(list);
}

// A clockwise outermost loop is a hole of the box while the box reaches
// beyond it; one that takes in the box's corners (the face's own parameter
// rectangle given the other way round) is the outer boundary, with any loop
// inside it a hole, or the face would be faceted to nothing.
TEST_F(TrimLoopsTest, ClockwiseLoopRoundTheBoxIsTheOuterBoundary) {
    auto square = [](double a, double b, bool ccw) {
        Pts p{{a, a}, {b, a}, {b, b}, {a, b}};
        if (!ccw) std::reverse(p.begin(), p.end());
        return p;
    };
    const struct Case {
        std::vector<Pts> loops;
        RtInt32 outer;                 // the box is needed in front
        std::vector<RtNat32> codes;    // of the loops, in order
        double inU, inV, outU, outV;   // a point of the region, one off it
    } cases[] = {
        {{square(0, 1, false)}, 0, {RI_TRIM_CODE_OUTER}, 0.5, 0.5, 1.5, 0.5},
        {{square(0, 1, true)}, 0, {RI_TRIM_CODE_OUTER}, 0.5, 0.5, 1.5, 0.5},
        {{square(0, 1, false), square(0.25, 0.75, true)}, 0, {RI_TRIM_CODE_OUTER, RI_TRIM_CODE_HOLE}, 0.1, 0.1, 0.5,
         0.5},
        {{square(0, 1, false), square(0.25, 0.75, false)}, 0, {RI_TRIM_CODE_OUTER, RI_TRIM_CODE_HOLE}, 0.1, 0.1, 0.5,
         0.5},
        // Beyond the box: still no hole in nothing.
        {{square(-0.5, 1.5, false)}, 0, {RI_TRIM_CODE_OUTER}, 0.5, 0.5, 1.7, 0.5},
        // Inside the box: a hole of it, as a lone hole is given.
        {{square(0.1, 0.9, false)}, 1, {RI_TRIM_CODE_HOLE}, 0.05, 0.05, 0.5, 0.5},
        {{square(0.1, 0.9, true)}, 0, {RI_TRIM_CODE_OUTER}, 0.5, 0.5, 0.05, 0.05},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(k++);
        RtSegmentLoop *list = nullptr, **tail = &list;
        for (const Pts &p : c.loops) {
            *tail = makeLoop(p, RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_UNDECIDED);
            tail = &(*tail)->next;
        }
        RtFacetTrimPrepare args{};
        args.loops = &list;
        args.box = {0, 1, 0, 1};
        args.point = cutPoint;
        ASSERT_EQ(RiFacetLoopsPrepare(&args), 1);
        EXPECT_EQ(args.outerNeeded, c.outer);
        for (size_t i = 0; i < c.codes.size(); i++) {
            EXPECT_EQ(nth(list, (int)i)->flags & RI_TRIM_CODE_MASK, c.codes[i]) << "loop " << i;
            EXPECT_EQ(nth(args.pieces, (int)i)->flags & RI_TRIM_CODE_MASK, c.codes[i]) << "prepared loop " << i;
        }
        auto inside = [&](double u, double v) {
            int count = c.outer;
            for (RtSegmentLoop *b = args.boundary; b; b = b->next) count += RiFacetPointInLoop(u, v, b);
            return count & 1;
        };
        EXPECT_EQ(inside(c.inU, c.inV), 1);
        EXPECT_EQ(inside(c.outU, c.outV), 0);
        RiFacetTrimLoopsFree(&args.boundary);
        RiFacetTrimLoopsFree(&args.pieces);
        destroyOwned(list);
    }
}

TEST_F(TrimLoopsTest, ClippingToRectanglesAgreesWithShapely) {
    for (const TableDomain &d : TABLE_DOMAINS) {
        for (int r = 0; r < TABLE_RECTS; r++) {
            const TableRect &tr = d.rects[r];
            const RtFacetTrimRect box{tr.umin, tr.umax, tr.vmin, tr.vmax};
            RtSegmentLoop *list = domainLoops(d, RI_TRIM_LOOP_CLOSED);
            for (int k = 0; k < 5; k++) {
                RtSegmentLoop *loop = nth(list, k);
                const double before = lengthOf(loop);
                RtSegmentLoop *pieces = nullptr;
                const RtInt32 crossed = RiFacetLoopClipToBox(&box, loop, cutPoint, &pieces, 0, 1);
                EXPECT_EQ(crossed, tr.runs[k] > 0 ? 1 : 0);
                EXPECT_EQ(countLoops(pieces), tr.runs[k]) << "rect " << r << " loop " << k;
                double len = 0;
                for (RtSegmentLoop *p = pieces; p; p = p->next) {
                    len += lengthOf(p);
                    for (RtSegment *s : chainOf(p)) {
                        EXPECT_GE(RiFacetPointClassifyRect(s->x, s->y, &box, nullptr, nullptr), 0);
                        auto *uv = static_cast<UV *>(s->data);
                        ASSERT_NE(uv, nullptr);
                        EXPECT_NEAR(uv->u, s->x, 1e-12);
                        EXPECT_NEAR(uv->v, s->y, 1e-12);
                    }
                    if (p->flags & RI_TRIM_LOOP_OPEN) {
                        EXPECT_GT(RiFacetPointClassifyRect(p->first->x, p->first->y, &box, nullptr, nullptr), 0);
                        EXPECT_GT(RiFacetPointClassifyRect(p->last->x, p->last->y, &box, nullptr, nullptr), 0);
                    }
                }
                EXPECT_NEAR(len, tr.length[k], 1e-9) << "rect " << r << " loop " << k;
                // The cuts lie on the loop: its shape is unchanged.
                EXPECT_NEAR(lengthOf(loop), before, 1e-12);
                // Pieces of pieces: clipping them again to the left half
                // gives what clipping the loop to that half gives.
                const RtFacetTrimRect half{box.umin, 0.5 * (box.umin + box.umax), box.vmin, box.vmax};
                RtSegmentLoop *sub = nullptr;
                for (RtSegmentLoop *p = pieces; p; p = p->next) RiFacetLoopClipToBox(&half, p, cutPoint, &sub, 0, 1);
                double subLen = 0;
                for (RtSegmentLoop *p = sub; p; p = p->next) subLen += lengthOf(p);
                RtSegmentLoop *direct = nullptr;
                RiFacetLoopClipToBox(&half, loop, cutPoint, &direct, 0, 1);
                double directLen = 0;
                for (RtSegmentLoop *p = direct; p; p = p->next) directLen += lengthOf(p);
                EXPECT_NEAR(subLen, directLen, 1e-9);
                EXPECT_EQ(countLoops(sub), countLoops(direct));
                RiFacetTrimLoopsFree(&sub);
                RiFacetTrimLoopsFree(&direct);
                RiFacetTrimLoopsFree(&pieces);
            }
            destroyOwned(list);
        }
    }
}

TEST_F(TrimLoopsTest, PointOnAnEdgeIsNotInside) {
    RtSegmentLoop *sq = makeLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, RI_TRIM_LOOP_CLOSED);
    struct Case {
        double u, v;
        RtInt32 in, cls;
    } cases[] = {
        {0.5, 0.5, 1, RI_TRIM_INSIDE}, {1.0, 0.5, 0, RI_TRIM_ON},  {0.0, 0.5, 0, RI_TRIM_ON},
        {0.5, 0.0, 0, RI_TRIM_ON},     {0.5, 1.0, 0, RI_TRIM_ON},  {1.0, 1.0, 0, RI_TRIM_ON},
        {1.5, 0.5, 0, RI_TRIM_OUTSIDE}, {-0.5, 0.0, 0, RI_TRIM_OUTSIDE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RiFacetPointInLoop(c.u, c.v, sq), c.in) << c.u << ", " << c.v;
        EXPECT_EQ(RiFacetPointClassifyLoop(c.u, c.v, sq), c.cls) << c.u << ", " << c.v;
    }
    destroyOwned(sq);
}

TEST_F(TrimLoopsTest, SquaresGetTheirCodesAfterCleaning) {
    struct Case {
        Pts pts;
        RtNat32 code;
        size_t points;
    } cases[] = {
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, RI_TRIM_CODE_OUTER, 4},
        {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, RI_TRIM_CODE_HOLE, 4},
        {{{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}}, RI_TRIM_CODE_OUTER, 4},
        {{{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}}, RI_TRIM_CODE_OUTER, 4},
        // A spike out and back along the top side.
        {{{0, 0}, {1, 0}, {1, 1}, {0.5, 1}, {0.5, 2}, {0.5, 1}, {0, 1}}, RI_TRIM_CODE_OUTER, 4},
    };
    for (const Case &c : cases) {
        RtSegmentLoop *l = makeLoop(c.pts, RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_UNDECIDED);
        RtSegmentLoop *list = l;
        RtFacetTrimPrepare args{};
        args.loops = &list;
        args.box = {0, 1, 0, 2};
        args.kind = 1; // repair
        args.point = cutPoint;
        ASSERT_EQ(RiFacetLoopsPrepare(&args), 1);
        EXPECT_EQ(l->flags & RI_TRIM_CODE_MASK, c.code);
        ASSERT_EQ(countLoops(args.pieces), 1);
        EXPECT_EQ(chainOf(args.pieces).size(), c.points);
        EXPECT_EQ(args.kind, c.pts.size() == c.points ? 1 : 2);
        RiFacetTrimLoopsFree(&args.boundary);
        RiFacetTrimLoopsFree(&args.pieces);
        destroyOwned(list);
    }
}

TEST_F(TrimLoopsTest, ThreeNestedLoopsTakeTheReferenceDirection) {
    auto square = [](double a, double b, bool ccw) {
        Pts p{{a, a}, {b, a}, {b, b}, {a, b}};
        if (!ccw) std::reverse(p.begin(), p.end());
        return p;
    };
    for (bool refCcw : {true, false}) {
        RtSegmentLoop *list = makeLoop(square(0.1, 0.9, refCcw), RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_UNDECIDED);
        // The inner loops run either way: only their depth counts.
        list->next = makeLoop(square(0.2, 0.8, true), RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_UNDECIDED);
        list->next->next = makeLoop(square(0.3, 0.7, false), RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_UNDECIDED);
        RtInt32 reversed = -1;
        ASSERT_EQ(RiFacetLoopsAssignOrientation(list, &reversed), 1);
        EXPECT_EQ(reversed, refCcw ? 0 : 1);
        const RtNat32 even = refCcw ? RI_TRIM_CODE_OUTER : RI_TRIM_CODE_HOLE;
        const RtNat32 odd = refCcw ? RI_TRIM_CODE_HOLE : RI_TRIM_CODE_OUTER;
        EXPECT_EQ(list->flags & RI_TRIM_CODE_MASK, even);
        EXPECT_EQ(list->next->flags & RI_TRIM_CODE_MASK, odd);
        EXPECT_EQ(list->next->next->flags & RI_TRIM_CODE_MASK, even);
        destroyOwned(list);
    }
}

TEST_F(TrimLoopsTest, SegmentAlongASideOnlyTouches) {
    const RtFacetTrimRect r{0, 1, 0, 1};
    RtDouble t0 = -1, t1 = -1;
    RtInt32 touch = 0;
    EXPECT_EQ(RiFacetSegmentClipRect(0, 0.2, 0, 0.8, &r, 0, &t0, &t1, &touch), 0);
    touch = 1;
    EXPECT_EQ(RiFacetSegmentClipRect(0, 0.2, 0, 0.8, &r, 0, &t0, &t1, &touch), 1);
    EXPECT_EQ(touch, 1);
    touch = 0;
    EXPECT_EQ(RiFacetSegmentClipRect(0, 0.2, 0, 0.8, &r, 1, &t0, &t1, &touch), 1);
    EXPECT_EQ(touch, 0);
    EXPECT_DOUBLE_EQ(t0, 0.0);
    EXPECT_DOUBLE_EQ(t1, 1.0);
    // Through the rectangle, and past it.
    EXPECT_EQ(RiFacetSegmentClipRect(-1, 0.5, 3, 0.5, &r, 0, &t0, &t1, nullptr), 1);
    EXPECT_DOUBLE_EQ(t0, 0.25);
    EXPECT_DOUBLE_EQ(t1, 0.5);
    EXPECT_EQ(RiFacetSegmentClipRect(-1, 2, 3, 2, &r, 0, &t0, &t1, nullptr), 0);
    // Through a corner only.
    touch = 1;
    EXPECT_EQ(RiFacetSegmentClipRect(-1, 1, 1, -1, &r, 0, &t0, &t1, &touch), 1);
    EXPECT_EQ(touch, 1);
    EXPECT_DOUBLE_EQ(t0, 0.5);
}

TEST_F(TrimLoopsTest, LoopCrossingACellTwiceGivesTwoPieces) {
    // A hole (clockwise) reaching across the cell [0.4, 0.6] x [0, 1] twice.
    RtSegmentLoop *l = makeLoop({{0.2, 0.2}, {0.2, 0.8}, {0.8, 0.8}, {0.8, 0.2}}, RI_TRIM_LOOP_CLOSED | RI_TRIM_CODE_HOLE);
    const RtFacetTrimRect cell{0.4, 0.6, 0, 1};
    RtSegmentLoop *pieces = nullptr;
    ASSERT_EQ(RiFacetLoopClipToBox(&cell, l, cutPoint, &pieces, 1, 1), 1);
    ASSERT_EQ(countLoops(pieces), 2);
    for (RtSegmentLoop *p = pieces; p; p = p->next) {
        EXPECT_EQ(p->flags & (RI_TRIM_LOOP_OPEN | RI_TRIM_LOOP_SHARED), RI_TRIM_LOOP_OPEN | RI_TRIM_LOOP_SHARED);
        EXPECT_EQ(p->flags & RI_TRIM_LOOP_CW, RI_TRIM_LOOP_CW);
        auto c = chainOf(p);
        ASSERT_EQ(c.size(), 2u);
        // New points on the cell's sides, exactly.
        EXPECT_TRUE(c.front()->x == 0.4 || c.front()->x == 0.6);
        EXPECT_TRUE(c.back()->x == 0.4 || c.back()->x == 0.6);
        EXPECT_NE(c.front()->x, c.back()->x);
    }
    // The ring gained the four cut points.
    EXPECT_EQ(chainOf(l).size(), 8u);
    RiFacetTrimLoopsFree(&pieces);
    destroyOwned(l);
}

TEST_F(TrimLoopsTest, LoopRunningAlongACellSide) {
    // The hole's left side lies on u = 0.25: it bounds the region of the
    // cell on its left, and only touches the cell inside the hole.
    RtSegmentLoop *l =
        makeLoop({{0.25, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}}, RI_TRIM_LOOP_CLOSED | RI_TRIM_CODE_HOLE);
    struct Case {
        RtFacetTrimRect cell;
        int pieces;
    } cases[] = {{{0, 0.25, 0.25, 0.5}, 1}, {{0.25, 0.5, 0.25, 0.5}, 0}, {{0, 0.25, 0, 0.25}, 1}};
    for (const Case &c : cases) {
        RtSegmentLoop *pieces = nullptr;
        RiFacetLoopClipToBox(&c.cell, l, cutPoint, &pieces, 1, 1);
        EXPECT_EQ(countLoops(pieces), c.pieces) << c.cell.umin << " " << c.cell.vmin;
        // The corner cell keeps the hole's corner as a single point.
        if (c.cell.vmax == 0.25 && pieces) {
            EXPECT_TRUE(pieces->flags & RI_TRIM_LOOP_POINT);
        }
        RiFacetTrimLoopsFree(&pieces);
    }
    destroyOwned(l);
}

// A copy that cannot be made must not drop a loop silently (a dropped hole
// would be covered with facets): the preparation refuses and says why.
TEST_F(TrimLoopsTest, FailedCopyRefusesThePreparation) {
    const TableDomain &d = TABLE_DOMAINS[0];
    int refused = 0, done = 0;
    for (long budget = 0; budget < 400; budget++) {
        RtSegmentLoop *list = domainLoops(d, RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_UNDECIDED);
        RtFacetTrimPrepare args{};
        args.loops = &list;
        args.box = {0, 1, 0, 1};
        args.kind = 1;
        args.point = cutPoint;
        g_allocBudget = budget;
        const RtInt32 ok = RiFacetLoopsPrepare(&args);
        g_allocBudget = -1;
        if (ok) {
            done++;
            EXPECT_EQ(args.status, 0u);
            EXPECT_EQ(countLoops(args.pieces), 5) << "budget " << budget;
            EXPECT_EQ(countLoops(args.boundary), 5) << "budget " << budget;
        } else {
            refused++;
            EXPECT_EQ(args.status, RI_TRIM_ERR_MEMORY);
            EXPECT_EQ(args.pieces, nullptr);
            EXPECT_EQ(args.boundary, nullptr);
        }
        RiFacetTrimLoopsFree(&args.boundary);
        RiFacetTrimLoopsFree(&args.pieces);
        destroyOwned(list);
        callEnd();
        ASSERT_EQ(callBegin(), 0u);
        if (ok) break;
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(done, 1);
}

// A loop that owns its segments is turned to run as its code says; shared
// records and loops that already agree are left alone.
TEST_F(TrimLoopsTest, LoopsAreTurnedToMatchTheirCodes) {
    struct Case {
        Pts pts;
        RtNat32 flags;
        RtInt32 turned;
    } cases[] = {
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, RI_TRIM_CODE_HOLE, 1},
        {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, RI_TRIM_CODE_HOLE, 0},
        {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, RI_TRIM_CODE_OUTER, 1},
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, RI_TRIM_CODE_OUTER, 0},
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, RI_TRIM_CODE_HOLE | RI_TRIM_LOOP_SHARED, 0},
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, RI_TRIM_LOOP_CLOSED, 0},
    };
    for (const Case &c : cases) {
        RtSegmentLoop *l = makeLoop(c.pts, c.flags | RI_TRIM_LOOP_CLOSED);
        const double before = lengthOf(l);
        EXPECT_EQ(RiFacetLoopMatchCode(l), c.turned);
        auto ring = chainOf(l);
        ASSERT_EQ(ring.size(), 4u);
        EXPECT_EQ(ring.back()->next, ring.front());
        EXPECT_EQ(l->last, ring.back());
        EXPECT_DOUBLE_EQ(lengthOf(l), before);
        if (c.turned) {
            EXPECT_EQ(ring[1]->x, c.pts[3].first);
        }
        l->flags &= ~RI_TRIM_LOOP_SHARED;
        destroyOwned(l);
    }
}

// Loops given inconsistently (a hole running like its outer loop), listed
// hole first: the outermost loop decides how they read, not the order.
TEST_F(TrimLoopsTest, OutermostLoopDecidesTheReading) {
    RtSegmentLoop *list = makeLoop({{0.3, 0.3}, {0.7, 0.3}, {0.7, 0.7}, {0.3, 0.7}}, RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_UNDECIDED);
    list->next = makeLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, RI_TRIM_LOOP_CLOSED | RI_TRIM_LOOP_UNDECIDED);
    RtInt32 reversed = -1;
    ASSERT_EQ(RiFacetLoopsAssignOrientation(list, &reversed), 1);
    EXPECT_EQ(reversed, 0);
    EXPECT_EQ(list->flags & RI_TRIM_CODE_MASK, RI_TRIM_CODE_HOLE);
    EXPECT_EQ(list->next->flags & RI_TRIM_CODE_MASK, RI_TRIM_CODE_OUTER);
    destroyOwned(list);
}

} // namespace

namespace {

// An open loop from the bottom side to the top: the region is on its left,
// closed along the domain boundary for the inside tests.
TEST_F(TrimLoopsTest, OpenLoopIsClosedAlongTheDomainForInsideTests) {
    RtSegmentLoop *open = makeLoop({{0.6, 0}, {0.4, 0.5}, {0.6, 1}}, RI_TRIM_LOOP_OPEN);
    RtSegmentLoop *list = open;
    RtFacetTrimPrepare args{};
    args.loops = &list;
    args.box = {0, 1, 0, 1};
    args.point = cutPoint;
    ASSERT_EQ(RiFacetLoopsPrepare(&args), 1);
    EXPECT_EQ(args.outerNeeded, 0);
    ASSERT_EQ(countLoops(args.pieces), 1);
    ASSERT_EQ(countLoops(args.boundary), 1);
    EXPECT_TRUE(args.pieces->flags & RI_TRIM_LOOP_OPEN);
    EXPECT_TRUE(args.boundary->flags & RI_TRIM_LOOP_CLOSED);
    EXPECT_EQ(args.boundary->flags & RI_TRIM_CODE_MASK, RI_TRIM_CODE_OUTER);
    struct Case {
        double u, v;
        RtInt32 in;
    } cases[] = {{0.1, 0.5, 1}, {0.45, 0.1, 1}, {0.9, 0.5, 0}, {0.5, 0.5, 0}, {0.55, 0.9, 1}};
    for (const Case &c : cases) EXPECT_EQ(RiFacetPointInLoop(c.u, c.v, args.boundary), c.in) << c.u << ", " << c.v;
    // The piece clipped to the left half gives one run from the bottom to the top.
    const RtFacetTrimRect left{0, 0.5, 0, 1};
    RtSegmentLoop *pieces = nullptr;
    ASSERT_EQ(RiFacetLoopClipToBox(&left, args.pieces, cutPoint, &pieces, 1, 1), 1);
    ASSERT_EQ(countLoops(pieces), 1);
    EXPECT_DOUBLE_EQ(pieces->first->x, 0.5);
    EXPECT_DOUBLE_EQ(pieces->last->x, 0.5);
    RiFacetTrimLoopsFree(&pieces);
    RiFacetTrimLoopsFree(&args.boundary);
    RiFacetTrimLoopsFree(&args.pieces);
    destroyOwned(list);
}

// Open loops of one box (the pieces of a face's outer loop along two sides
// and of a hole cutting off a corner, as a cell of a grid holds them) are
// joined along the box's sides into one closed loop: the region is the box
// less the corner, not the corner.
TEST_F(TrimLoopsTest, OpenLoopsAreJoinedAlongTheBox) {
    RtSegmentLoop *list = makeLoop({{0, 1}, {0, 0}, {1, 0}}, RI_TRIM_LOOP_OPEN);
    list->next = makeLoop({{1, 0.6}, {0.6, 0.6}, {0.6, 1}}, RI_TRIM_LOOP_OPEN);
    RtFacetTrimPrepare args{};
    args.loops = &list;
    args.box = {0, 1, 0, 1};
    args.point = cutPoint;
    ASSERT_EQ(RiFacetLoopsPrepare(&args), 1);
    EXPECT_EQ(args.outerNeeded, 0);
    ASSERT_EQ(countLoops(args.pieces), 2);
    for (RtSegmentLoop *p = args.pieces; p; p = p->next) {
        EXPECT_TRUE(p->flags & RI_TRIM_LOOP_OPEN);
        EXPECT_EQ(p->flags & (RI_TRIM_LOOP_CCW | RI_TRIM_LOOP_CW), RI_TRIM_LOOP_CCW) << "outer";
    }
    ASSERT_EQ(countLoops(args.boundary), 1);
    struct Case {
        double u, v;
        RtInt32 in;
    } cases[] = {{0.3, 0.3}, {0.8, 0.3}, {0.3, 0.8}, {0.8, 0.8}};
    cases[0].in = cases[1].in = cases[2].in = 1;
    cases[3].in = 0;
    for (const Case &c : cases) {
        int count = 0;
        for (RtSegmentLoop *b = args.boundary; b; b = b->next) count += RiFacetPointInLoop(c.u, c.v, b);
        EXPECT_EQ(count & 1, c.in) << c.u << ", " << c.v;
    }
    RiFacetTrimLoopsFree(&args.boundary);
    RiFacetTrimLoopsFree(&args.pieces);
    destroyOwned(list);
}

// Points on a closed surface's seam get images on the opposite side, at the
// opposite corner too for a point on both seams.
TEST_F(TrimLoopsTest, SeamPointsGetImagesOnTheOppositeSide) {
    const RtFacetTrimRect r{0, 1, 0, 1};
    // A hole touching u = 0 at one corner: the region lies on both sides of
    // the seam there.
    RtSegmentLoop *tri = makeLoop({{0, 0.5}, {0.3, 0.7}, {0.3, 0.3}}, RI_TRIM_LOOP_CLOSED | RI_TRIM_CODE_HOLE);
    RtSegmentLoop *corner = makeLoop({{0, 0}}, RI_TRIM_LOOP_POINT | RI_TRIM_LOOP_CLOSED);
    tri->next = corner;
    RtSegmentLoop *holder = nullptr;
    RiFacetLoopsWrapSeams(&r, 1, 0, tri, cutPoint, &holder);
    std::vector<std::pair<double, double>> got;
    for (RtSegmentLoop *l = holder; l; l = l->next) {
        EXPECT_TRUE(l->flags & RI_TRIM_LOOP_POINT);
        got.push_back({l->first->x, l->first->y});
        auto *uv = static_cast<UV *>(l->first->data);
        ASSERT_NE(uv, nullptr);
        EXPECT_EQ(uv->u, l->first->x);
    }
    EXPECT_EQ(got, (std::vector<std::pair<double, double>>{{1, 0.5}, {1, 0}}));
    destroyOwned(holder);
    holder = nullptr;
    RiFacetLoopsWrapSeams(&r, 1, 1, corner, cutPoint, &holder);
    got.clear();
    for (RtSegmentLoop *l = holder; l; l = l->next) got.push_back({l->first->x, l->first->y});
    EXPECT_EQ(got, (std::vector<std::pair<double, double>>{{1, 0}, {0, 1}, {1, 1}}));
    destroyOwned(holder);
    tri->next = nullptr;
    destroyOwned(tri);
    destroyOwned(corner);
}

} // namespace
