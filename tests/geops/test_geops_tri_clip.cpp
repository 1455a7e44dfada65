// Segment loops and the ear clipper: a corpus of simple rings checked for
// orientation, area and coverage against GLU's tessellator, and the
// clipper's edge cases (short rings, collinear and repeated points,
// clockwise rings, bridge corners, fast mode, destroying loops).
#include "geops/geops_fixture.h"

#include <cmath>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#if __has_include(<GL/glu.h>)
#include <GL/glu.h>
// Set only when the GLU header is found. Without it the corpus test compares the triangles with
// themselves and the random test skips its coverage check, so both rest mainly on area and
// orientation.
#define GEOPS_HAVE_GLU 1
#endif

namespace {

struct Pt {
    double x, y;
};
using Ring = std::vector<Pt>;
using Tri = std::array<Pt, 3>;

// Triangles gathered from the clipper: the data are indices into the ring.
std::vector<std::array<intptr_t, 3>> *g_out = nullptr;
// Works only while g_out points at a live vector. clip() sets it to a local just before
// triangulating, so nothing may call this after clip() returns. Returning 0 reports success to the
// clipper.
RtStatus collect(void *a, void *b, void *c) {
    g_out->push_back({(intptr_t)a, (intptr_t)b, (intptr_t)c});
    return 0;
}

// Builds a loop whose segment data are index + 1 (so that no datum is
// null), triangulates it and answers the triangles.
std::vector<Tri> clip(const Ring &ring, RtSegmentBridgeFunc bridge = nullptr, RtStatus *status = nullptr) {
    // The ring must hold at least one point, because front() and back() are taken below.
    std::vector<RtSegment *> segs;
    for (size_t i = 0; i < ring.size(); ++i) {
        const RtDouble p[2] = {ring[i].x, ring[i].y};
        segs.push_back(RiSegmentCreate(p, (void *)(intptr_t)(i + 1), nullptr));
    }
    // Closes the ring: the modulo links the last segment to the first, so with four points
    // segs[3]->next is segs[0].
    for (size_t i = 0; i < segs.size(); ++i) segs[i]->next = segs[(i + 1) % segs.size()];
    RtSegmentLoop *loop = RiSegmentLoopCreate(8, segs.front(), segs.back(), nullptr);
    std::vector<std::array<intptr_t, 3>> out;
    g_out = &out;
    const RtStatus st = RiSegmentLoopTriangulate(loop, collect, bridge);
    if (status) *status = st;
    // The data are plain numbers that own nothing, so no destructor is passed. The triangles can
    // still be built afterwards because out holds ring positions, not pointers to segments.
    EXPECT_EQ(RiSegmentLoopDestroy(loop, nullptr), 0u);
    std::vector<Tri> tris;
    // Undoes the + 1 given to the data: a triple (1, 2, 3) becomes ring[0], ring[1], ring[2].
    for (auto &t : out) tris.push_back({ring[t[0] - 1], ring[t[1] - 1], ring[t[2] - 1]});
    return tris;
}

// Twice the signed area of abc, positive when the corners run counter-clockwise. For (0,0), (1,0),
// (1,1) it gives 1 * 1 - 0 * 1 = 1, so callers halve it.
double cross(Pt a, Pt b, Pt c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }
// Signed area, positive for counter-clockwise rings. The unit square sums 0 + 1 + 1 + 0 = 2 and
// answers 1. A cut walked in and back out cancels itself, so a keyhole ring yields outer area
// minus hole area.
double shoelace(const Ring &r) {
    double s = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const Pt a = r[i], b = r[(i + 1) % r.size()];
        s += a.x * b.y - b.x * a.y;
    }
    return s / 2;
}
// Strict on both sides, so a point on an edge belongs to neither neighbour and is not counted
// twice. Either orientation is accepted, since callers check orientation separately.
bool inTri(const Tri &t, Pt p) {
    const double a = cross(t[0], t[1], p), b = cross(t[1], t[2], p), c = cross(t[2], t[0], p);
    return (a > 0 && b > 0 && c > 0) || (a < 0 && b < 0 && c < 0);
}

// Star, comb, and the keyhole form of a square with a square hole.
Ring star(int points, double r0, double r1) {
    // Even corners lie at r0 and odd ones at r1, at rising angles, which makes the ring
    // counter-clockwise with 2 * points corners.
    Ring r;
    for (int i = 0; i < 2 * points; ++i) {
        const double a = M_PI * i / points, rad = i % 2 ? r1 : r0;
        r.push_back({rad * std::cos(a), rad * std::sin(a)});
    }
    return r;
}
Ring comb(int teeth) {
    // Walks the base left to right, then the teeth right to left, so the ring is
    // counter-clockwise. Tooth i spans x from 2i + 1 to 2i + 2 and y from 1 to 3. The last tooth
    // adds no (0,1), so the ring closes with a slanted edge from (1,1) to (0,0). It has 4 * teeth
    // + 1 points.
    Ring r{{0, 0}, {2.0 * teeth, 0}};
    for (int i = teeth - 1; i >= 0; --i) {
        r.push_back({2.0 * i + 2, 3});
        r.push_back({2.0 * i + 1, 3});
        r.push_back({2.0 * i + 1, 1});
        if (i > 0) r.push_back({2.0 * i, 1});
    }
    return r;
}
// The area is 100 - 16 = 84. (0,5) and (3,5) each occur twice, at positions 5 and 12 and positions
// 6 and 11 counted from one. cutEnds() relies on these positions, so the order of points must not
// change.
Ring keyhole() {
    // Outer square counter-clockwise, a cut in to the hole, the hole
    // clockwise, and back out along the cut.
    return {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}, {3, 5}, {3, 7}, {7, 7}, {7, 3}, {3, 3}, {3, 5}, {0, 5}};
}
// Holds two descriptions of one region, because the clipper takes a single ring while GLU can take
// a hole as a contour of its own.
struct Corpus {
    const char *name;
    Ring ring;
    std::vector<Ring> gluContours; // the same region as GLU takes it
};
std::vector<Corpus> corpus() {
    Ring hexagon;
    for (int i = 0; i < 6; ++i) hexagon.push_back({std::cos(M_PI * i / 3), std::sin(M_PI * i / 3)});
    const Ring collinear{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {1.5, 2}, {0, 2}, {0, 1}};
    const Ring repeated{{0, 0}, {2, 0}, {2, 0}, {2, 1}, {1, 2}, {1, 2}, {0, 1}};
    const Ring lshape{{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}};
    const Ring spiral{{0, 0}, {6, 0}, {6, 6}, {1, 6}, {1, 2}, {4, 2}, {4, 4}, {3, 4}, {3, 3}, {2, 3}, {2, 5}, {5, 5}, {5, 1}, {0, 1}};
    // GLU's copy of the ring without consecutive duplicates: seven points become five. The last
    // point is not compared with the first.
    Ring rep2;
    for (const Pt &p : repeated)
        if (rep2.empty() || rep2.back().x != p.x || rep2.back().y != p.y) rep2.push_back(p);
    return {
        {"convex hexagon", hexagon, {hexagon}},
        {"star", star(7, 1.0, 0.35), {star(7, 1.0, 0.35)}},
        {"comb", comb(6), {comb(6)}},
        {"collinear points", collinear, {collinear}},
        {"repeated points", repeated, {rep2}},
        {"L shape", lshape, {lshape}},
        {"spiral", spiral, {spiral}},
        {"square with a hole", keyhole(), {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{3, 5}, {3, 7}, {7, 7}, {7, 3}, {3, 3}}}},
    };
}

#ifdef GEOPS_HAVE_GLU
struct GluOut {
    std::vector<Tri> tris;
    // Corners of the triangle being received, at most two between callbacks.
    std::vector<Pt> pending;
};
void gluVertex(void *v, void *user) {
    auto *o = static_cast<GluOut *>(user);
    o->pending.push_back(*static_cast<Pt *>(v));
    // Grouping by threes is right only if GLU sends separate triangles rather than fans or strips,
    // which is why gluEdgeFlag must stay registered.
    if (o->pending.size() == 3) {
        o->tris.push_back({o->pending[0], o->pending[1], o->pending[2]});
        o->pending.clear();
    }
}
void gluEdgeFlag(GLboolean, void *) {} // forces separate triangles
void gluCombine(GLdouble c[3], void *[4], GLfloat[4], void **out, void *user) {
    // GLU keeps the new vertex's pointer until the polygon ends. Holding each point through a
    // unique_ptr keeps its address fixed while the vector grows, and the static vector keeps it
    // alive beyond the callback.
    static std::vector<std::unique_ptr<Pt>> extra;
    extra.push_back(std::make_unique<Pt>(Pt{c[0], c[1]}));
    *out = extra.back().get();
    (void)user;
}
std::vector<Tri> gluTriangles(const std::vector<Ring> &contours) {
    GluOut out;
    GLUtesselator *tess = gluNewTess();
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, (_GLUfuncptr)gluVertex);
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, (_GLUfuncptr)gluEdgeFlag);
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, (_GLUfuncptr)gluCombine);
    // Inside means an odd winding number. For the square with a hole the band has winding 1 and
    // the hole 1 - 1 = 0, so the hole stays empty.
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    gluTessNormal(tess, 0, 0, 1);
    std::vector<std::vector<std::array<GLdouble, 3>>> coords;
    // GLU receives pointers into this copy and may hand them back as late as gluTessEndPolygon, so
    // its vectors must not be resized or destroyed before then.
    std::vector<std::vector<Pt>> keep = contours;
    gluTessBeginPolygon(tess, &out);
    for (auto &c : keep) {
        gluTessBeginContour(tess);
        for (Pt &p : c) {
            GLdouble xyz[3] = {p.x, p.y, 0};
            gluTessVertex(tess, xyz, &p);
        }
        gluTessEndContour(tess);
    }
    // Triangles may be delivered only during this call, so out is complete only after it.
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    return out.tris;
}
#endif

// Coverage on a fine grid (offset so that no sample lies on an edge):
// counts of samples covered once, more than once, and covered differently
// from the reference triangles.
struct Coverage {
    // once and several describe the first set of triangles alone. differ compares only inside with
    // outside, so a sample covered twice by one set and once by the other does not count there.
    int once = 0, several = 0, differ = 0;
};
Coverage compare(const std::vector<Tri> &ours, const std::vector<Tri> &ref, int n = 240) {
    // The box spans both sets, so area that only the reference covers is sampled too.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (auto *set : {&ours, &ref})
        for (const Tri &t : *set)
            for (const Pt &p : t) x0 = std::fmin(x0, p.x), y0 = std::fmin(y0, p.y), x1 = std::fmax(x1, p.x), y1 = std::fmax(y1, p.y);
    Coverage c;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const Pt p{x0 + (x1 - x0) * (i + 0.5123) / n, y0 + (y1 - y0) * (j + 0.4871) / n};
            int a = 0, b = 0;
            // The bool adds 0 or 1, so a is the number of triangles that cover the sample.
            for (const Tri &t : ours) a += inTri(t, p);
            for (const Tri &t : ref) b += inTri(t, p);
            if (a == 1) ++c.once;
            if (a > 1) ++c.several;
            if ((a > 0) != (b > 0)) ++c.differ;
        }
    return c;
}

} // namespace

using GeopsTriClipTest = GeopsTest;

TEST_F(GeopsTriClipTest, CorpusTrianglesAreCounterClockwiseCoverTheShoelaceAreaAndMatchGlu) {
    for (const Corpus &c : corpus()) {
        SCOPED_TRACE(c.name);
        // Starts at a failing value so that a 0 below must have come from clip().
        RtStatus st = 1;
        const std::vector<Tri> tris = clip(c.ring, nullptr, &st);
        EXPECT_EQ(st, 0u);
        ASSERT_FALSE(tris.empty());
        double sum = 0;
        for (const Tri &t : tris) {
            const double a = cross(t[0], t[1], t[2]) / 2;
            // Strict, so even the rings with collinear or repeated points may not yield a triangle
            // of zero area.
            EXPECT_GT(a, 0.0) << "a triangle is not counter-clockwise";
            sum += a;
        }
        // The sum alone could hide an overlap that makes up for a gap, which the coverage check
        // below tells apart.
        EXPECT_NEAR(sum, shoelace(c.ring), 1e-9 * std::fabs(shoelace(c.ring)));
        std::vector<Tri> ref;
#ifdef GEOPS_HAVE_GLU
        ref = gluTriangles(c.gluContours);
        ASSERT_FALSE(ref.empty());
#else
        // differ is then zero by construction, but several still detects overlaps.
        ref = tris;
#endif
        const Coverage cov = compare(tris, ref);
        EXPECT_EQ(cov.several, 0) << "triangles overlap";
        EXPECT_EQ(cov.differ, 0) << "the union differs from the tessellator's";
        EXPECT_GT(cov.once, 0);
    }
}

TEST_F(GeopsTriClipTest, LargeRingsInFastModeStillCoverTheirArea) {
    // Above the fast-ear limit (150) the clipper takes the first good ear.
    for (const Ring &ring : {star(200, 1.0, 0.6), comb(60)}) {
        // Both rings exceed the limit: the star has 2 * 200 = 400 points and the comb 4 * 60 + 1 =
        // 241.
        const std::vector<Tri> tris = clip(ring);
        double sum = 0;
        for (const Tri &t : tris) {
            EXPECT_GE(cross(t[0], t[1], t[2]), 0.0);
            sum += cross(t[0], t[1], t[2]) / 2;
        }
        EXPECT_NEAR(sum, shoelace(ring), 1e-9 * shoelace(ring));
        // Comparing the set with itself is enough because only several is read. The coarser grid
        // of 60 by 60 limits the work, since each sample is tested against every triangle.
        EXPECT_EQ(compare(tris, tris, 60).several, 0) << "triangles overlap";
    }
}

TEST_F(GeopsTriClipTest, SquareGivesTwoTrianglesAndFastModeOnSmallRingsToo) {
    const Ring square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_EQ(clip(square).size(), 2u);
    RtData v{};
    v.type = RI_TYPE_NAT32;
    v.u.n32 = 3;
    // With the limit at 3, every corpus ring is above it. The plain square was clipped before this
    // change.
    ASSERT_EQ(RiControlSet(RI_CONTROL_GEOPS_FAST_EAR_LIMIT, &v), 0u);
    for (const Corpus &c : corpus()) {
        SCOPED_TRACE(c.name);
        double sum = 0;
        for (const Tri &t : clip(c.ring)) sum += cross(t[0], t[1], t[2]) / 2;
        EXPECT_NEAR(sum, shoelace(c.ring), 1e-9 * std::fabs(shoelace(c.ring)));
    }
}

TEST_F(GeopsTriClipTest, DegenerateRings) {
    struct Case {
        const char *name;
        Ring ring;
        size_t triangles;
        // Whether the diagnostic matched below is expected. Even then the status stays 0 and the
        // ring simply gives no triangles.
        bool warning;
    } cases[] = {
        {"two segments", {{0, 0}, {1, 0}}, 0, true},
        {"three collinear points", {{0, 0}, {1, 0}, {2, 0}}, 0, false},
        {"convex ring given clockwise", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, 0, false},
        {"repeated point", {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}}, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what earlier cases reported, so a warning is credited to the ring that caused it.
        capturedDiagnostics().clear();
        RtStatus st = 1;
        EXPECT_EQ(clip(c.ring, nullptr, &st).size(), c.triangles);
        EXPECT_EQ(st, 0u);
        bool warned = false;
        for (auto &d : capturedDiagnostics()) warned |= d.number == 1285 && d.module == 22 && d.status == 0x20000000u;
        EXPECT_EQ(warned, c.warning);
    }
}

TEST_F(GeopsTriClipTest, RepeatedPointGivesTheSameTrianglesAsWithout) {
    const Ring plain{{0, 0}, {3, 0}, {3, 1}, {2, 2}, {0, 2}};
    const Ring twice{{0, 0}, {3, 0}, {3, 1}, {3, 1}, {2, 2}, {0, 2}};
    // Compares coordinates, since the extra point shifts the indices: (2,2) is datum 4 in one ring
    // and 5 in the other. Sorting removes the order of triangles, but not the starting corner
    // within a triangle, which must therefore match as well.
    auto key = [](const std::vector<Tri> &ts) {
        std::vector<std::array<double, 6>> k;
        for (const Tri &t : ts) k.push_back({t[0].x, t[0].y, t[1].x, t[1].y, t[2].x, t[2].y});
        std::sort(k.begin(), k.end());
        return k;
    };
    EXPECT_EQ(key(clip(plain)), key(clip(twice)));
}

RtInt32 everyCornerIsABridge(void *) { return 1; }

TEST_F(GeopsTriClipTest, BridgeCornersSplitAConvexRingWithoutChangingItsArea) {
    Ring octagon;
    for (int i = 0; i < 8; ++i) octagon.push_back({std::cos(M_PI * i / 4), std::sin(M_PI * i / 4)});
    RtStatus st = 1;
    const std::vector<Tri> tris = clip(octagon, everyCornerIsABridge, &st);
    EXPECT_EQ(st, 0u);
    double sum = 0;
    for (const Tri &t : tris) {
        EXPECT_GT(cross(t[0], t[1], t[2]), 0.0);
        sum += cross(t[0], t[1], t[2]) / 2;
    }
    EXPECT_NEAR(sum, shoelace(octagon), 1e-12);
    // The reference is the same ring clipped without bridges: the split may choose other triangles
    // but must cover the same region.
    EXPECT_EQ(compare(tris, clip(octagon)).differ, 0);
}

std::vector<intptr_t> *g_destroyed = nullptr;
void noteDestroyed(void *d) { g_destroyed->push_back((intptr_t)d); }

TEST_F(GeopsTriClipTest, DestroyingSegmentsAndLoops) {
    std::vector<intptr_t> destroyed;
    g_destroyed = &destroyed;
    const RtDouble p[2] = {1, 2};
    RtSegment *s = RiSegmentCreate(p, (void *)7, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->x, 1.0);
    EXPECT_EQ(s->y, 2.0);
    EXPECT_EQ(RiSegmentDestroy(s, noteDestroyed), 0u);
    EXPECT_EQ(destroyed, std::vector<intptr_t>{7});
    // A loop destroys its ring, calling the destructor for every datum
    // (null ones too); with flag 0x800 it leaves the segments alone.
    destroyed.clear();
    RtSegment *c = RiSegmentCreate(p, (void *)3, nullptr);
    // Built from back to front so that each segment can be given its successor. c has none yet and
    // is joined to a afterwards, closing the ring a, b, c.
    RtSegment *b = RiSegmentCreate(p, nullptr, c);
    RtSegment *a = RiSegmentCreate(p, (void *)1, b);
    c->next = a;
    EXPECT_EQ(RiSegmentLoopDestroy(RiSegmentLoopCreate(0, a, c, nullptr), noteDestroyed), 0u);
    // The order matters too: destruction starts at the first segment and follows next, and b's
    // null datum shows up as 0.
    EXPECT_EQ(destroyed, (std::vector<intptr_t>{1, 0, 3}));
    destroyed.clear();
    RtSegment *kept = RiSegmentCreate(p, (void *)5, nullptr);
    // A ring of one segment, linked to itself.
    kept->next = kept;
    EXPECT_EQ(RiSegmentLoopDestroy(RiSegmentLoopCreate(0x808, kept, kept, nullptr), noteDestroyed), 0u);
    EXPECT_TRUE(destroyed.empty());
    // The loop left this segment alive, so it is released here by hand.
    EXPECT_EQ(RiSegmentDestroy(kept, nullptr), 0u);
    EXPECT_EQ(RiSegmentLoopTriangulate(nullptr, collect, nullptr), RI_GEOPS_ERR_ARG);
}

TEST_F(GeopsTriClipTest, RandomStarShapedRingsMatchGluInNormalAndFastMode) {
    // Star-shaped rings with random radii (fixed seed), some with corners
    // in the middle of their edges.
    unsigned seed = 12345;
    auto next = [&]() {
        // Unsigned arithmetic wraps, which keeps the sequence repeatable. The low eight bits are
        // dropped because they vary least in such a generator, and the next sixteen give a value
        // from 0 up to but not including 1.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8 & 0xFFFF) / 65536.0;
    };
    // The seed is not reset between limits, so the second pass clips different rings. The largest
    // ring has 68 corners plus 34 midpoints, 102 points in all, so every ring is below 150 and
    // above 3.
    for (RtNat32 limit : {150u, 3u}) {
        RtData v{};
        v.type = RI_TYPE_NAT32;
        v.u.n32 = limit;
        ASSERT_EQ(RiControlSet(RI_CONTROL_GEOPS_FAST_EAR_LIMIT, &v), 0u);
        for (int k = 0; k < 24; ++k) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << " ring " << k);
            const int n = 5 + k * 3;
            Ring ring;
            for (int i = 0; i < n; ++i) {
                // The radius stays between 0.2 and 1.2 while the angle only rises, so the ring is
                // counter-clockwise and cannot cross itself.
                const double a = 2 * M_PI * i / n, r = 0.2 + next();
                const Pt p{r * std::cos(a), r * std::sin(a)};
                // Every third ring gets the midpoints of some of its edges.
                if (k % 3 == 0 && i % 2 == 1) ring.push_back({(ring.back().x + p.x) / 2, (ring.back().y + p.y) / 2});
                // Comes after the midpoint, which needs ring.back() to be the previous corner.
                // Midpoints are added only at odd i, so the ring is never empty then.
                ring.push_back(p);
            }
            const std::vector<Tri> tris = clip(ring);
            double sum = 0;
            for (const Tri &t : tris) {
                EXPECT_GE(cross(t[0], t[1], t[2]), 0.0);
                sum += cross(t[0], t[1], t[2]) / 2;
            }
            EXPECT_NEAR(sum, shoelace(ring), 1e-9);
#ifdef GEOPS_HAVE_GLU
            const Coverage cov = compare(tris, gluTriangles({ring}), 64);
            EXPECT_EQ(cov.several, 0);
            EXPECT_EQ(cov.differ, 0);
#endif
        }
    }
}

// Data 5, 6, 11 and 12 are the ends of the keyhole's cut.
RtInt32 cutEnds(void *d) {
    // Two data share each place: 5 and 12 are (0,5), 6 and 11 are (3,5).
    const intptr_t i = (intptr_t)d;
    return i == 5 || i == 6 || i == 11 || i == 12;
}

TEST_F(GeopsTriClipTest, BridgeCornersWhereARingTouchesItself) {
    const Ring ring = keyhole();
    RtStatus st = 1;
    const std::vector<Tri> tris = clip(ring, cutEnds, &st);
    EXPECT_EQ(st, 0u);
    double sum = 0;
    for (const Tri &t : tris) {
        // Zero area is allowed here, unlike in the corpus test, which clips the same ring without
        // bridges.
        EXPECT_GE(cross(t[0], t[1], t[2]), 0.0);
        sum += cross(t[0], t[1], t[2]) / 2;
    }
    EXPECT_NEAR(sum, shoelace(ring), 1e-9);
    // The reference is the clipper's own result without bridges, so this check also works where
    // GLU is absent.
    const Coverage cov = compare(tris, clip(ring), 120);
    EXPECT_EQ(cov.several, 0);
    EXPECT_EQ(cov.differ, 0);
}
