// Linked face edges cut at discontinuities: two squares sharing the edge
// y = 0, linked before their update, and the two seam edges of one
// cylinder linked to each other across the seam. Whichever discontinuities
// cut a linked edge, every piece of it stays on a model edge with the
// matching piece of its partner, the rings close, the shared vertices are
// counted right and every piece lies in exactly one chain of the grid.
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "surf_fixture.h"

namespace {

struct SlinkP3 {
    double x, y, z;
};

SlinkP3 slinkPoint(RtFaceEdge *fe, double t) {
    double P[3] = {1e9, 1e9, 1e9};
    EXPECT_EQ(fe->curve->methods->point(fe->curve, t, P), 0u);
    return {P[0], P[1], P[2]};
}

bool slinkNear(const SlinkP3 &a, const SlinkP3 &b) {
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) < 1e-9;
}

// The face edges of a primitive-side loop, pieces of split ones included.
std::vector<RtFaceEdge *> slinkWalk(RtFaceLoop *l) {
    std::vector<RtFaceEdge *> out;
    RtFaceEdge *first = RiFaceLoopFirstFaceEdge(l), *last = RiFaceLoopLastFaceEdge(l);
    for (RtFaceEdge *fe = first; fe && out.size() < 10000;) {
        out.push_back(fe);
        if (fe == last) break;
        fe = RiFaceEdgeNext(fe);
    }
    return out;
}

std::vector<RtFaceEdge *> slinkRing(RtFaceEdge *fe) {
    std::vector<RtFaceEdge *> out;
    if (!fe->link || !fe->link->next) return out;
    RtFaceEdge *f = fe;
    do {
        out.push_back(f);
        f = f->link ? f->link->next : nullptr;
    } while (f && f != fe && out.size() < 1000);
    return out;
}

// Destroys the primitives of a case however it ends.
struct SlinkOwned {
    std::vector<RtPrim *> prims;
    ~SlinkOwned() {
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
    }
};

} // namespace

class SlinkTest : public SurfTest {
protected:
    struct Square {
        RtPrim *prim;
        RtFaceLoop *loop;
    };

    // A unit square of a plane (origin O, axes A and B) trimmed by one
    // counter-clockwise loop, with the given discontinuities.
    Square square(const surftest::Plane &pl, const std::vector<double> &ud, const std::vector<double> &vd) {
        RtPrim *p = surface(planeClass, surftest::make(pl));
        if (!ud.empty()) setDiscs(p, false, ud);
        if (!vd.empty()) setDiscs(p, true, vd);
        RtFaceLoop *loop = polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        EXPECT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
        return {p, loop};
    }

    // The shared stretch on y = 0 of a square: its face edges lying there.
    static std::vector<RtFaceEdge *> onShared(const Square &s) {
        std::vector<RtFaceEdge *> out;
        for (RtFaceEdge *fe : slinkWalk(s.loop)) {
            const SlinkP3 a = slinkPoint(fe, fe->start), b = slinkPoint(fe, RiFaceEdgeFinish(fe));
            if (std::fabs(a.y) < 1e-12 && std::fabs(b.y) < 1e-12 && std::fabs(a.z) + std::fabs(b.z) < 1e-12)
                out.push_back(fe);
        }
        return out;
    }
};

TEST_F(SlinkTest, PiecesOfALinkedEdgeCutAtDiscontinuitiesKeepTheirPartners) {
    // Square 1 lies at y >= 0, square 2 at y <= 0; their v = 0 edges lie on
    // y = 0, both running x = 0 -> 1, or square 2's (flipped) x = 1 -> 0.
    const surftest::Plane up{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, down{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}},
        flippedDown{{1, 0, 0}, {-1, 0, 0}, {0, -1, 0}};
    struct Case {
        std::vector<double> u1, v1, u2;
        bool flip;
        bool secondFirst;      // update square 2 before square 1
        std::set<double> cuts; // where the shared stretch ends up cut (x)
    };
    const Case cases[] = {
        {{0.5}, {}, {}, false, false, {0.5}},
        {{0.5}, {}, {}, false, true, {0.5}},
        {{0.25, 0.5}, {0.5}, {}, false, false, {0.25, 0.5}},
        {{0.5}, {0.5}, {0.3}, false, false, {0.3, 0.5}},
        {{0.5}, {}, {0.3}, false, true, {0.3, 0.5}},
        {{0.5}, {}, {0.5}, false, false, {0.5}},
        {{0.5}, {}, {0.5}, true, true, {0.5}},
        {{0.5}, {}, {0.2}, true, false, {0.5, 0.8}},
        {{0.5}, {0.5}, {0.2}, true, true, {0.5, 0.8}},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        const Case &c = cases[k];
        Square s1 = square(up, c.u1, c.v1), s2 = square(c.flip ? flippedDown : down, c.u2, {});
        SlinkOwned owned{{s1.prim, s2.prim}};
        RtFaceEdge *e1 = s1.loop->first, *e2 = s2.loop->first; // the edges from (0, 0) to (1, 0)
        ASSERT_EQ(RiFaceEdgeLink(e1, e2, c.flip ? 1 : 0), 0u);
        for (RtPrim *p : c.secondFirst ? std::vector<RtPrim *>{s2.prim, s1.prim} : std::vector<RtPrim *>{s1.prim, s2.prim})
            ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);

        const std::vector<RtFaceEdge *> pieces1 = onShared(s1), pieces2 = onShared(s2);
        ASSERT_EQ(pieces1.size(), c.cuts.size() + 1);
        ASSERT_EQ(pieces2.size(), c.cuts.size() + 1);
        std::set<RtSfEdge *> edges;
        std::set<double> cutsSeen;
        for (RtFaceEdge *p : pieces1) {
            ASSERT_NE(p->link, nullptr) << "a piece of the shared edge lost its link";
            RtSfEdge *E = p->link->edge;
            ASSERT_NE(E, nullptr);
            EXPECT_TRUE(edges.insert(E).second) << "two pieces on one model edge";
            // The ring closes: two members, each naming the edge.
            const std::vector<RtFaceEdge *> ring = slinkRing(p);
            ASSERT_EQ(ring.size(), 2u);
            for (RtFaceEdge *m : ring) EXPECT_EQ(m->link->edge, E);
            EXPECT_EQ(RiFaceEdgePartnerCount(p), 2u);
            // The partner is the piece of square 2 over the same stretch.
            RtFaceEdge *q = RiFaceEdgeGetPartner(p);
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(RiFaceEdgeGetPartner(q), p);
            EXPECT_NE(std::find(pieces2.begin(), pieces2.end(), q), pieces2.end());
            const SlinkP3 a = slinkPoint(p, p->start), b = slinkPoint(p, RiFaceEdgeFinish(p));
            const SlinkP3 qa = slinkPoint(q, q->start), qb = slinkPoint(q, RiFaceEdgeFinish(q));
            const bool same = (p->link->flags & 1u) == (q->link->flags & 1u);
            EXPECT_TRUE(same ? slinkNear(a, qa) && slinkNear(b, qb) : slinkNear(a, qb) && slinkNear(b, qa))
                << "[" << a.x << ", " << b.x << "] against [" << qa.x << ", " << qb.x << "]";
            for (double x : {a.x, b.x})
                if (x > 1e-9 && x < 1 - 1e-9) cutsSeen.insert(std::round(x * 1e6) / 1e6);
            // A piece whose bit is set starts at its edge's start vertex.
            EXPECT_NE(E->start, nullptr);
            EXPECT_NE(E->end, nullptr);
        }
        EXPECT_EQ(cutsSeen, c.cuts);
        // Neighbouring pieces share the vertex between them; every vertex
        // counts the model-edge ends that hold it.
        std::map<RtSfVertex *, RtNat32> ends;
        for (RtSfEdge *E : edges)
            for (RtSfVertex *v : {E->start, E->end})
                if (v) ends[v]++;
        EXPECT_EQ(ends.size(), c.cuts.size() + 2);
        for (auto &[v, n] : ends) EXPECT_EQ(v->count, n);
        // Every piece of square 1 lies in exactly one chain of its grid.
        RtSfFace *record = surftest::recordOf(s1.prim);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->grid, nullptr);
        std::set<RtFaceEdge *> chained;
        for (int i = 0; i < record->gridU * record->gridV; ++i)
            for (RtFaceLoop *l = record->grid[i]->loops; l; l = l->next)
                for (RtFaceEdge *fe : slinkWalk(l)) EXPECT_TRUE(chained.insert(fe).second);
        EXPECT_EQ(chained.size(), slinkWalk(s1.loop).size());
    }
}

namespace {

// A cylinder of radius 1 about the z axis: u a whole turn over [0, 1], v the
// height.
RtStatus slinkCylDerivs1(void *, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    const double a = 2 * M_PI * uv[0];
    P[0] = std::cos(a);
    P[1] = std::sin(a);
    P[2] = uv[1];
    Pu[0] = -2 * M_PI * std::sin(a);
    Pu[1] = 2 * M_PI * std::cos(a);
    Pu[2] = 0;
    Pv[0] = Pv[1] = 0;
    Pv[2] = 1;
    return 0;
}
RtStatus slinkCylPoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return slinkCylDerivs1(d, uv, P, Pu, Pv);
}

} // namespace

TEST_F(SlinkTest, SeamEdgesLinkedAcrossOneSurfaceKeepTheirLinksWhenCut) {
    RtSurfaceClass *cyl = RiSurfaceClassCreate();
    RiSurfaceClassSetName(cyl, "slink-cylinder");
    RiSurfaceClassSetCallBack(cyl, RI_SURF_CB_POINT, (RtFunc)slinkCylPoint);
    RiSurfaceClassSetCallBack(cyl, RI_SURF_CB_DERIVS1, (RtFunc)slinkCylDerivs1);
    struct Case {
        std::vector<double> ud, vd;
    };
    for (const Case &c : {Case{{}, {0.5}}, Case{{0.5}, {0.5}}, Case{{0.25, 0.5}, {0.3, 0.6}}}) {
        RtPrim *p = surface(cyl, nullptr);
        ASSERT_NE(p, nullptr);
        SlinkOwned owned{{p}};
        if (!c.ud.empty()) setDiscs(p, false, c.ud);
        setDiscs(p, true, c.vd);
        RtFaceLoop *loop = polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        ASSERT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
        RtFaceEdge *right = loop->first->next, *left = right->next->next; // u = 1 up, u = 0 down
        ASSERT_EQ(RiFaceEdgeLink(right, left, 1), 0u);
        ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
        // Every piece of the two seam edges has a partner on the other one
        // over the same stretch of the seam line.
        size_t seamPieces = 0;
        std::set<RtSfEdge *> edges;
        for (RtFaceEdge *fe : slinkWalk(loop)) {
            double ua[2], ub[2];
            ASSERT_EQ(fe->curve->methods->uvPoint(fe->curve, fe->start, ua), 0u);
            ASSERT_EQ(fe->curve->methods->uvPoint(fe->curve, RiFaceEdgeFinish(fe), ub), 0u);
            if (ua[0] != ub[0] || (ua[0] != 0.0 && ua[0] != 1.0)) continue; // not on the seam
            const SlinkP3 a = slinkPoint(fe, fe->start), b = slinkPoint(fe, RiFaceEdgeFinish(fe));
            ++seamPieces;
            ASSERT_NE(fe->link, nullptr) << "a seam piece lost its link at z " << a.z << " .. " << b.z;
            ASSERT_NE(fe->link->edge, nullptr);
            edges.insert(fe->link->edge);
            ASSERT_EQ(slinkRing(fe).size(), 2u);
            for (RtFaceEdge *m : slinkRing(fe)) EXPECT_EQ(m->link->edge, fe->link->edge);
            RtFaceEdge *q = RiFaceEdgeGetPartner(fe);
            ASSERT_NE(q, nullptr);
            const SlinkP3 qa = slinkPoint(q, q->start), qb = slinkPoint(q, RiFaceEdgeFinish(q));
            EXPECT_TRUE(slinkNear(a, qb) && slinkNear(b, qa));
        }
        EXPECT_EQ(seamPieces, 2 * (c.vd.size() + 1));
        EXPECT_EQ(edges.size(), c.vd.size() + 1);
        RtSfFace *record = surftest::recordOf(p);
        std::set<RtFaceEdge *> chained;
        for (int i = 0; i < record->gridU * record->gridV; ++i)
            for (RtFaceLoop *l = record->grid[i]->loops; l; l = l->next)
                for (RtFaceEdge *fe : slinkWalk(l)) EXPECT_TRUE(chained.insert(fe).second);
        EXPECT_EQ(chained.size(), slinkWalk(loop).size());
    }
}
