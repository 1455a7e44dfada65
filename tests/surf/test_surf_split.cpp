// Trimming topology and the split at discontinuities: the grid of faces,
// random star loops with circular holes spread over it, the inside test
// against shapely, and loops added after the grid was built.
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "quarn/risurfprop.h"
#include "reference.h"
#include "surf_fixture.h"

namespace {

// The property gives the address of a stored record pointer, which memcpy reads out. Null means
// that the call failed or that there is no record yet.
RtSfFace *recordOf(RtPrim *p) {
    RtData d{};
    if (RiPrimitiveGetProperty(p, RI_SURF_PROP_FACE_LOOP, &d) != 0 || !d.u.ptr) return nullptr;
    RtSfFace *r = nullptr;
    std::memcpy(&r, d.u.ptr, sizeof r);
    return r;
}

// Centre and radius in parameter space, kept so that the same circle can be described to the
// reference program.
struct Hole {
    double x, y, r;
};

// The face edges of a loop or chain, in loop order.
std::vector<RtFaceEdge *> edgesOf(RtFaceLoop *l) {
    std::vector<RtFaceEdge *> out;
    RtFaceEdge *first = RiFaceLoopFirstFaceEdge(l), *last = RiFaceLoopLastFaceEdge(l);
    // Stopping at the last edge serves closed loops, where next would lead round again, as well as
    // open chains. The size limit ends the walk if the last edge is never reached.
    for (RtFaceEdge *fe = first; fe && out.size() < 100000;) {
        out.push_back(fe);
        if (fe == last) break;
        fe = RiFaceEdgeNext(fe);
    }
    return out;
}

// Pieces (or whole face edges) of every loop of a record.
size_t unitsOf(RtSfFace *record) {
    size_t n = 0;
    for (RtFaceLoop *l = record->loops; l; l = l->next) {
        RtFaceEdge *fe = l->first;
        do {
            // A face edge that was cut has a face edge as its owner: the head of a null-terminated
            // list of its pieces. An edge cut in three thus adds 3, and an uncut one adds 1. The
            // kind must be checked before the cast, since an owner can be something else.
            if (fe->owner && ((RtSfEntity *)fe->owner)->kind->number == RI_SF_FACE_EDGE) {
                for (RtFaceEdge *p = (RtFaceEdge *)fe->owner; p; p = p->next) ++n;
            } else {
                ++n;
            }
            fe = fe->next;
        } while (fe != l->first);
    }
    return n;
}

} // namespace

class SplitTest : public SurfTest {
protected:
    // A star loop (counter-clockwise) and circular holes (clockwise) on a
    // unit plane with u discontinuities 0.25, 0.5 and v discontinuity 0.5.
    RtPrim *build(std::mt19937 &rng, std::vector<std::pair<double, double>> *star, std::vector<Hole> *holes) {
        // Two u values and one v value cut the unit square into three columns and two rows, the 3
        // by 2 grid checkSpread expects.
        RtPrim *p = plane();
        setDiscs(p, false, {0.25, 0.5});
        setDiscs(p, true, {0.5});
        std::uniform_real_distribution<double> radius(0.22, 0.46), jitter(-0.2, 0.2), unit(0, 1);
        // Gives 9 to 18 corners.
        const int n = 9 + (int)(unit(rng) * 10);
        for (int k = 0; k < n; ++k) {
            // The jitter moves a corner by at most 0.2 of a step, so neighbours stay at least 0.6
            // of a step apart and the angles keep rising. The star therefore never crosses itself.
            // Radii up to 0.46 about the centre keep it within the unit square.
            const double a = 2 * M_PI * (k + 0.5 + jitter(rng)) / n, r = radius(rng);
            star->push_back({0.5 + r * std::cos(a), 0.5 + r * std::sin(a)});
        }
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(RiPrimitiveAddFaceLoop(p, polygonLoop(*star)), 0u);
        // At most 50 attempts for three holes; a candidate too near an earlier one is dropped, so
        // fewer than three may result.
        for (int tries = 0; tries < 50 && holes->size() < 3; ++tries) {
            Hole h{0.5 + 0.3 * (unit(rng) - 0.5), 0.5 + 0.3 * (unit(rng) - 0.5), 0.03 + 0.03 * unit(rng)};
            bool apart = true;
            // Circles must be more than 0.02 apart, measured between their rims.
            for (const Hole &o : *holes) apart &= std::hypot(o.x - h.x, o.y - h.y) > o.r + h.r + 0.02;
            if (!apart) continue;
            holes->push_back(h);
            RtFaceLoop *loop = nullptr;
            RiFaceLoopAddFaceEdge(&loop, circleEdge(h.x, h.y, h.r, -1.0));
            EXPECT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
        }
        return p;
    }

    // Every piece lies in the face holding it, each piece exactly once.
    void checkSpread(RtPrim *p) {
        // The grid exists only after RiPrimitiveUpdateSurface, so callers update first.
        RtSfFace *record = recordOf(p);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->gridU, 3);
        ASSERT_EQ(record->gridV, 2);
        std::set<RtFaceEdge *> seen;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) {
                // Cells are stored row by row, with u running fastest: column 2 of row 1 is index
                // 5.
                RtSfFace *cell = record->grid[j * 3 + i];
                auto *d = (RtDiscSurface *)cell->evaluator;
                for (RtFaceLoop *l = cell->loops; l; l = l->next)
                    for (RtFaceEdge *fe : edgesOf(l)) {
                        EXPECT_TRUE(seen.insert(fe).second) << "a piece in two chains";
                        // The middle of a piece decides which face it belongs to, as its ends may
                        // lie on a dividing line that two faces share.
                        const double m = 0.5 * (fe->start + RiFaceEdgeFinish(fe));
                        double uv[2];
                        ASSERT_EQ(fe->curve->methods->uvPoint(fe->curve, m, uv), 0u);
                        // The slack admits pieces that run along a border, where rounding may put
                        // the point just outside.
                        EXPECT_GE(uv[0], d->u0 - 1e-9);
                        EXPECT_LE(uv[0], d->u1 + 1e-9);
                        EXPECT_GE(uv[1], d->v0 - 1e-9);
                        EXPECT_LE(uv[1], d->v1 + 1e-9);
                        // Only a curve with this type id may be cast to RtDiscSurfaceCurve; it
                        // must then refer to the very face whose chain holds it.
                        if (fe->curve->methods->typeId(fe->curve) == 0xE0003u) {
                            EXPECT_EQ(((RtDiscSurfaceCurve *)fe->curve)->surface, cell->evaluator);
                        }
                    }
            }
        // With the check for duplicates above, equal totals show that no piece was lost.
        EXPECT_EQ(seen.size(), unitsOf(record));
    }
};

TEST_F(SplitTest, SurfaceWithoutDiscontinuitiesHasNoGrid) {
    RtPrim *p = plane();
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, polygonLoop({{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}})), 0u);
    ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
    EXPECT_EQ(recordOf(p)->grid, nullptr);
    RiPrimitiveDestroy(p);
}

TEST_F(SplitTest, LoopsSpreadOverThreeByTwoFacesAndTheInsideTestAgreesWithShapely) {
    for (unsigned seed : {7u, 23u}) {
        std::mt19937 rng(seed);
        std::vector<std::pair<double, double>> star;
        std::vector<Hole> holes;
        RtPrim *p = build(rng, &star, &holes);
        ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
        checkSpread(p);
        RtSfFace *record = recordOf(p);
        // The inside test against shapely, on points away from the loops.
        const RtPropertyId ids[2] = {RI_FE_PROP_CURVE_SEGS, RI_FL_PROP_CURVE_SEGS};
        // The union adds the two properties to what the surface already asks for instead of
        // replacing it.
        ASSERT_EQ(RiPrimitiveSetSurfContents(p, RiSurfContentsUnion(RiPrimitiveGetSurfContents(p), 2, ids)), 0u);
        std::ostringstream in;
        // Seventeen significant digits carry a double through text unchanged. The lookup of face
        // centres in truth compares keys exactly, so the default precision could miss them.
        in.precision(17);
        in << "outer";
        for (auto &q : star) in << " " << q.first << " " << q.second;
        in << "\n";
        for (const Hole &h : holes) in << "hole " << h.x << " " << h.y << " " << h.r << "\n";
        std::uniform_real_distribution<double> unit(0, 1);
        for (int k = 0; k < 10000; ++k) in << "point " << unit(rng) << " " << unit(rng) << "\n";
        // The centres of the faces too.
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) {
                auto *d = (RtDiscSurface *)record->grid[j * 3 + i]->evaluator;
                in << "point " << 0.5 * (d->u0 + d->u1) << " " << 0.5 * (d->v0 + d->v1) << "\n";
            }
        auto lines = surftest::reference("inside", in.str());
        // Of the 10006 points sent, those close to a loop may be left out of the answer, so the
        // test asks for a minimum and not the full number.
        ASSERT_GT(lines.size(), 9000u) << "python3 with shapely is needed";
        size_t disagree = 0;
        std::map<std::pair<double, double>, int> truth;
        for (const std::string &line : lines) {
            auto v = surftest::numbers(line);
            const double uv[2] = {v[0], v[1]};
            truth[{v[0], v[1]}] = (int)v[2];
            // The counter rises only on a mismatch, and just the first three are printed; the
            // total is checked after the loop.
            if (RiFacePointInside(p, record->loops, uv) != (RtInt32)v[2] && ++disagree < 4)
                ADD_FAILURE() << v[0] << " " << v[1] << " expected " << v[2];
        }
        EXPECT_EQ(disagree, 0u) << "seed " << seed;
        // Faces without loops are empty exactly when their centre is outside.
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) {
                RtSfFace *cell = record->grid[j * 3 + i];
                auto *d = (RtDiscSurface *)cell->evaluator;
                auto it = truth.find({0.5 * (d->u0 + d->u1), 0.5 * (d->v0 + d->v1)});
                // A face with chains is not covered by this rule, and a centre without an answer
                // from the reference cannot be judged.
                if (cell->loops || it == truth.end()) continue;
                EXPECT_EQ((cell->evaluator->flags & RI_EVAL_EMPTY) != 0, it->second == 0);
            }
        ASSERT_EQ(RiPrimitiveSetSurfContents(p, nullptr), 0u);
        RiPrimitiveDestroy(p);
    }
}

TEST_F(SplitTest, SquareAroundTheWholeRectangleEndsAsOneChainPerFace) {
    RtPrim *p = plane();
    setDiscs(p, false, {0.5});
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}})), 0u);
    ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
    RtSfFace *record = recordOf(p);
    for (int i = 0; i < 2; ++i) {
        RtSfFace *cell = record->grid[i];
        ASSERT_NE(cell->loops, nullptr);
        EXPECT_EQ(cell->loops->next, nullptr);
        // The line u = 0.5 halves the bottom and top edges, so each face gets two halves and one
        // whole side. Nothing is added along the dividing line, which leaves the chain open there.
        EXPECT_EQ(edgesOf(cell->loops).size(), 3u);
        EXPECT_EQ(cell->evaluator->flags & RI_EVAL_EMPTY, 0u);
    }
    RiPrimitiveDestroy(p);
}

TEST_F(SplitTest, LoopOnOneSideMovesWholeAndLeavesTheOtherFaceEmpty) {
    RtPrim *p = plane();
    setDiscs(p, false, {0.5});
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, polygonLoop({{0.6, 0.2}, {0.9, 0.2}, {0.9, 0.8}, {0.6, 0.8}})), 0u);
    ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
    RtSfFace *record = recordOf(p);
    // The square spans u from 0.6 to 0.9, so nothing is cut and all four edges go to the second
    // face. The first has no chain, and its centre lies outside the square, hence the empty flag.
    EXPECT_EQ(record->grid[0]->loops, nullptr);
    EXPECT_NE(record->grid[0]->evaluator->flags & RI_EVAL_EMPTY, 0u);
    ASSERT_NE(record->grid[1]->loops, nullptr);
    EXPECT_EQ(edgesOf(record->grid[1]->loops).size(), 4u);
    RiPrimitiveDestroy(p);
}

TEST_F(SplitTest, LoopAddedAfterTheGridIsSpreadOnTheNextUpdate) {
    RtPrim *p = plane();
    setDiscs(p, false, {0.5});
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, polygonLoop({{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}})), 0u);
    // This update builds the grid from the square alone; the second one below has to spread the
    // hole over a grid that already exists.
    ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
    // A hole across the discontinuity, added afterwards.
    RtFaceLoop *hole = nullptr;
    RiFaceLoopAddFaceEdge(&hole, circleEdge(0.5, 0.5, 0.2, -1.0));
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, hole), 0u);
    ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
    RtSfFace *record = recordOf(p);
    ASSERT_NE(record->grid, nullptr);
    for (int i = 0; i < 2; ++i) {
        size_t chains = 0;
        for (RtFaceLoop *l = record->grid[i]->loops; l; l = l->next) ++chains;
        // The circle spans u from 0.3 to 0.7, so the line at 0.5 cuts it as well as the square,
        // and each face holds one chain of either.
        EXPECT_EQ(chains, 2u) << "face " << i << ": the square's chain and the hole's";
    }
    // The first point is 0.05 from the hole's centre, well within the radius of 0.2. The second is
    // 0.3 away, outside the hole but inside the square.
    const double inHole[2] = {0.45, 0.5}, inFace[2] = {0.2, 0.5};
    EXPECT_EQ(RiFacePointInside(p, record->loops, inHole), 0);
    EXPECT_EQ(RiFacePointInside(p, record->loops, inFace), 1);
    RiPrimitiveDestroy(p);
}

TEST_F(SplitTest, TrimmingBuildingRules) {
    RtFaceEdge *fe = lineEdge(0, 0, 1, 0);
    RtFaceLoop *a = nullptr, *b = nullptr;
    ASSERT_EQ(RiFaceLoopAddFaceEdge(&a, fe), 0u);
    ASSERT_NE(a, nullptr);
    // The edge already belongs to loop a, and a face edge can be in one loop only.
    EXPECT_EQ(RiFaceLoopAddFaceEdge(&b, fe), 0x40000012u);
    // A null face edge empties the loop but keeps the loop itself, which then takes a new edge
    // below.
    EXPECT_EQ(RiFaceLoopAddFaceEdge(&a, nullptr), 0u);
    EXPECT_EQ(a->first, nullptr);
    EXPECT_EQ(RiFaceLoopAddFaceEdge(&a, lineEdge(0, 0, 0, 1)), 0u);
    RtPrim *p = plane();
    EXPECT_EQ(RiPrimitiveSetTopologyData(p, 0x40, nullptr), 0x40000012u);
    EXPECT_EQ(RiPrimitiveSetTopologyData(p, 0x1, nullptr), 0u);
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, a), 0u);
    // A loop already attached to a surface is refused, even by that same surface.
    EXPECT_EQ(RiPrimitiveAddFaceLoop(p, a), 0x40000012u);
    // This mask reaches the loop and its face edge, as the next two checks show. The address is
    // only compared here, never followed.
    EXPECT_EQ(RiPrimitiveSetTopologyData(p, 0x7, (void *)0x1234), 0u);
    EXPECT_EQ(a->data, (void *)0x1234);
    EXPECT_EQ(a->first->data, (void *)0x1234);
    // A loop left in b by the refused call would not belong to p, so destroying p would not free
    // it.
    if (b) RiFaceLoopDestroy(b);
    RiPrimitiveDestroy(p);
}

TEST_F(SplitTest, EdgeAlongTheLineGoesWholeToTheSideItsDirectionChooses) {
    RtPrim *p = plane();
    setDiscs(p, false, {0.5});
    // Counter-clockwise: the edge on u = 0.5 runs down, so it belongs with the face at u > 0.5.
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, polygonLoop({{0.5, 0.2}, {0.9, 0.2}, {0.9, 0.8}, {0.5, 0.8}})), 0u);
    ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
    RtSfFace *record = recordOf(p);
    EXPECT_EQ(record->grid[0]->loops, nullptr);
    EXPECT_NE(record->grid[0]->evaluator->flags & RI_EVAL_EMPTY, 0u);
    ASSERT_NE(record->grid[1]->loops, nullptr);
    EXPECT_EQ(record->grid[1]->loops->next, nullptr);
    // Counter-clockwise loops have their inside on the left. The closing edge runs from (0.5, 0.8)
    // down to (0.5, 0.2), so its left is u > 0.5, and the second face gets all four edges uncut.
    EXPECT_EQ(edgesOf(record->grid[1]->loops).size(), 4u);
    RiPrimitiveDestroy(p);
}

TEST_F(SplitTest, DiscSurfacesKeepOuterPolesAndAreNeverPeriodicAcrossTheirSplit) {
    RtPrim *p = plane();
    RiPrimitiveSetSurfaceFlags(p, RI_SURF_UMIN_POLE | RI_SURF_UMAX_POLE | RI_SURF_U_CLOSED, ~0u);
    const double period = 1.0;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)&period;
    RiPrimitiveSetProperty(p, RI_SURF_PROP_U_PERIOD, &d);
    // Fetched after the flags and the period are set, so that the evaluator reports them.
    RtSurfaceEvaluator *e = RiPrimitiveGetSurface(p);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->flags & RI_EVAL_U_PERIODIC, 0u);
    const double rect[4] = {0, 1, 0, 1};
    RtSurfaceEvaluator *left = RiDiscSurfaceCreate(e, rect, 0, 0.25, 0, 1, 1, 0);
    ASSERT_NE(left, nullptr);
    // The part covers u from 0 to 0.25. Its lower side is the surface's own edge and keeps the
    // pole, while its upper side is a cut, so the pole at u = 1 is not its own.
    EXPECT_NE(left->flags & RI_SURF_UMIN_POLE, 0u);
    EXPECT_EQ(left->flags & RI_SURF_UMAX_POLE, 0u);
    // A quarter of the period cannot close on itself, so both flags go, and uPeriod returns 0.
    EXPECT_EQ(left->flags & (RI_EVAL_U_PERIODIC | RI_SURF_U_CLOSED), 0u);
    // Only the side made by the cut is marked as a discontinuity.
    EXPECT_EQ(left->flags & (RI_EVAL_DISC_U0 | RI_EVAL_DISC_U1), RI_EVAL_DISC_U1);
    EXPECT_EQ(left->methods->uPeriod(left), 0.0);
    EXPECT_STREQ(left->methods->name(left), "disc-surface");
    // No nudge at the outer side: the derivatives there are the inner ones.
    double P[3], Pu[3], Pv[3];
    const double at[2] = {0.0, 0.5};
    EXPECT_EQ(left->methods->derivs1(left, at, P, Pu, Pv), 0u);
    EXPECT_EQ(P[0], 0.0);
    // The part was made from p's evaluator, so it goes before p does.
    left->methods->destroy(left);
    RiPrimitiveDestroy(p);
}
