// Model edges and partners: a cube of six linked squares, splitting a face
// edge of a three-member ring with its partners and merging it again, and
// random build, split, merge and destroy sequences with the topology
// checked after every step.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "surf_fixture.h"

namespace {

// Places unit squares as plane surfaces, links their face edges wherever the end points coincide,
// and checks the rings, edges and vertex counts that result. Matching goes by position: pointAt
// evaluates an end and near compares two of them. walked turns a loop into a list of its face
// edges, ringOf lists the face edges joined to one another, and census crosses the two to compare
// each vertex count with the edges found. A face edge belongs to a model edge only once it is
// linked, so the cube tests call linkAll before census.
struct V3 {
    double x, y, z;
};
// The tolerance applies to the sum of the three differences, not to each one: offsets of 4e-10 in
// x and in y add up to 8e-10 and still match, while 6e-10 in both does not.
bool near(const V3 &a, const V3 &b) { return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) < 1e-9; }

// t is in the face edge's own parameter, the one start and RiFaceEdgeFinish use. The status of the
// call is dropped, so P begins at the origin to keep the result defined if nothing is written.
V3 pointAt(RtFaceEdge *fe, double t) {
    double P[3] = {0, 0, 0};
    fe->curve->methods->point(fe->curve, t, P);
    return {P[0], P[1], P[2]};
}

// The list begins with fe itself and follows link->next until it comes round again. A face edge
// without a link, or whose link has no next, gives an empty list rather than a list of one.
std::vector<RtFaceEdge *> ringOf(RtFaceEdge *fe) {
    std::vector<RtFaceEdge *> out;
    if (!fe->link || !fe->link->next) return out;
    RtFaceEdge *f = fe;
    // Only fe's link is tested above, so each further member of the ring must have a link of its
    // own. The limit of 1000 ends the walk if the ring never leads back to fe.
    do {
        out.push_back(f);
        f = f->link->next;
    } while (f && f != fe && out.size() < 1000);
    return out;
}

// The face edges of a loop as walked (pieces of split ones).
std::vector<RtFaceEdge *> walked(RtFaceLoop *l) {
    std::vector<RtFaceEdge *> out;
    RtFaceEdge *first = RiFaceLoopFirstFaceEdge(l), *last = RiFaceLoopLastFaceEdge(l);
    // The comparison with last follows the push, so the last piece is included, and comes before
    // the step, so the walk does not run on past the end of the loop.
    for (RtFaceEdge *fe = first; fe && out.size() < 10000;) {
        out.push_back(fe);
        if (fe == last) break;
        fe = RiFaceEdgeNext(fe);
    }
    return out;
}

} // namespace

class EdgeTest : public SurfTest {
protected:
    // Keeps the loop beside its primitive so that walks can start from it. A null prim marks a
    // face already destroyed, and its loop pointer must not be followed after that.
    struct Face {
        RtPrim *prim;
        RtFaceLoop *loop;
    };

    // The loop goes round the unit parameter square, so its corners lie at O, O + A, O + A + B and
    // O + B, and its first edge runs from O along A. The checks are EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    Face square(V3 O, V3 A, V3 B) {
        surftest::Plane pl{{O.x, O.y, O.z}, {A.x, A.y, A.z}, {B.x, B.y, B.z}};
        RtPrim *p = surface(planeClass, surftest::make(pl));
        RtFaceLoop *loop = polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        EXPECT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
        EXPECT_EQ(RiPrimitiveUpdateSurface(p), 0u);
        return {p, loop};
    }

    // A and B are ordered so that A x B points out of the cube. For the first square (0,1,0) x
    // (1,0,0) = (0,0,-1), which is outward at z = 0. With this order two neighbours run along
    // their shared edge in opposite directions; swapping A and B on one square would break that.
    std::vector<Face> cube() {
        return {square({0, 0, 0}, {0, 1, 0}, {1, 0, 0}), square({0, 0, 1}, {1, 0, 0}, {0, 1, 0}),
                square({0, 0, 0}, {1, 0, 0}, {0, 0, 1}), square({0, 1, 0}, {0, 0, 1}, {1, 0, 0}),
                square({0, 0, 0}, {0, 0, 1}, {0, 1, 0}), square({1, 0, 0}, {0, 1, 0}, {0, 0, 1})};
    }

    // Links every pair of face edges of different faces along one segment.
    void linkAll(const std::vector<Face> &faces) {
        std::vector<std::pair<size_t, RtFaceEdge *>> all;
        for (size_t i = 0; i < faces.size(); ++i)
            for (RtFaceEdge *fe : walked(faces[i].loop)) all.push_back({i, fe});
        for (size_t a = 0; a < all.size(); ++a)
            for (size_t b = a + 1; b < all.size(); ++b) {
                // Face edges of one square are never linked to each other here. The cube gives 24
                // face edges and so 276 pairs, of which 12 match.
                if (all[a].first == all[b].first) continue;
                RtFaceEdge *x = all[a].second, *y = all[b].second;
                const V3 xs = pointAt(x, x->start), xf = pointAt(x, RiFaceEdgeFinish(x));
                const V3 ys = pointAt(y, y->start), yf = pointAt(y, RiFaceEdgeFinish(y));
                // Comparing the ends is enough because these edges are straight; curved edges with
                // the same ends could still lie apart. The last argument of RiFaceEdgeLink is 0
                // when both run the same way and 1 when they are opposed.
                if (near(xs, ys) && near(xf, yf)) {
                    EXPECT_EQ(RiFaceEdgeLink(x, y, 0), 0u);
                } else if (near(xs, yf) && near(xf, ys)) {
                    EXPECT_EQ(RiFaceEdgeLink(x, y, 1), 0u);
                }
            }
    }

    // Model edges and vertices reachable from the faces; checks that every
    // ring names its edge and every vertex count equals the ends holding it.
    void census(const std::vector<Face> &faces, size_t *edges, size_t *vertices) {
        // A set, because a model edge is reached once from each face edge in its ring but must be
        // counted once.
        std::set<RtSfEdge *> E;
        for (const Face &f : faces)
            if (f.prim)
                for (RtFaceEdge *fe : walked(f.loop))
                    if (fe->link && fe->link->edge) E.insert(fe->link->edge);
        std::map<RtSfVertex *, RtNat32> ends;
        for (RtSfEdge *e : E) {
            // A failing ASSERT returns from census alone, before the two results are written.
            // Callers therefore set them to 0 first, and a caller that loops has to test
            // HasFailure itself.
            ASSERT_NE(e->first, nullptr);
            for (RtFaceEdge *fe : ringOf(e->first)) EXPECT_EQ(fe->link->edge, e);
            // Each edge adds one for each end it has, so a closed edge with the same vertex at
            // both ends adds two.
            if (e->start) ends[e->start]++;
            if (e->end) ends[e->end]++;
        }
        // On the whole cube 12 edges have 24 ends over 8 vertices, so each count is 3.
        for (auto &[v, n] : ends) EXPECT_EQ(v->count, n);
        *edges = E.size();
        *vertices = ends.size();
    }
};

TEST_F(EdgeTest, CubeOfSixSquaresHasTwelveEdgesAndEightVertices) {
    auto faces = cube();
    linkAll(faces);
    size_t E = 0, V = 0;
    census(faces, &E, &V);
    EXPECT_EQ(E, 12u);
    EXPECT_EQ(V, 8u);
    // Euler's formula for a closed solid without holes: 8 - 12 + 6 = 2.
    EXPECT_EQ((long)V - (long)E + (long)faces.size(), 2);
    // Each vertex stands for one corner: a face edge whose bit is set starts
    // at its edge's start vertex.
    std::map<RtSfVertex *, V3> at;
    for (const Face &f : faces)
        for (RtFaceEdge *fe : walked(f.loop)) {
            RtSfEdge *e = fe->link->edge;
            const bool bit = fe->link->flags & 1u;
            const V3 s = pointAt(fe, fe->start), t = pointAt(fe, RiFaceEdgeFinish(fe));
            // When the bit is clear the face edge runs against its edge, so its start is checked
            // at e->end and its finish at e->start.
            for (auto [v, p] : {std::pair<RtSfVertex *, V3>{bit ? e->start : e->end, s}, {bit ? e->end : e->start, t}}) {
                auto it = at.find(v);
                // The first visit records the position and later ones must agree with it. Three
                // faces meet at a corner with two face edge ends each, so a vertex is visited six
                // times.
                if (it == at.end()) {
                    at[v] = p;
                } else {
                    EXPECT_TRUE(near(it->second, p));
                }
            }
            // The count includes fe itself: two joined faces give 2, not 1.
            EXPECT_EQ(RiFaceEdgePartnerCount(fe), 2u);
            RtFaceEdge *partner = RiFaceEdgeGetPartner(fe);
            ASSERT_NE(partner, nullptr);
            EXPECT_TRUE(RiFaceEdgeIsPartner(fe, partner));
        }
    for (const Face &f : faces) RiPrimitiveDestroy(f.prim);
}

TEST_F(EdgeTest, SplittingARingOfThreeSplitsEveryMemberAndMergingRestoresIt) {
    auto faces = cube();
    linkAll(faces);
    // A fin along the cube's edge from (0,0,0) to (1,0,0).
    const double s = 1 / std::sqrt(2.0);
    // The width direction (0, -s, -s) has length 1 and leads away from the cube, so the fin
    // touches it along this one edge only.
    Face fin = square({0, 0, 0}, {1, 0, 0}, {0, -s, -s});
    RtFaceEdge *finEdge = walked(fin.loop)[0];
    RtFaceEdge *bottom = nullptr;
    for (RtFaceEdge *fe : walked(faces[0].loop)) {
        const V3 a = pointAt(fe, fe->start), b = pointAt(fe, RiFaceEdgeFinish(fe));
        if ((near(a, {0, 0, 0}) && near(b, {1, 0, 0})) || (near(b, {0, 0, 0}) && near(a, {1, 0, 0}))) bottom = fe;
    }
    ASSERT_NE(bottom, nullptr);
    // The corners of the first square end with (1,0,0) back to (0,0,0), while the fin starts at
    // (0,0,0), so the two are opposed here.
    const bool opposite = !near(pointAt(bottom, bottom->start), pointAt(finEdge, finEdge->start));
    ASSERT_EQ(RiFaceEdgeLink(finEdge, bottom, opposite), 0u);
    ASSERT_EQ(RiFaceEdgePartnerCount(finEdge), 3u);
    RtSfEdge *E = finEdge->link->edge;
    // Members and bits are copied before the split, because afterwards the rings hold the new
    // parts instead of these face edges.
    std::vector<RtFaceEdge *> members = ringOf(finEdge);
    std::vector<bool> bits;
    for (RtFaceEdge *m : members) bits.push_back(m->link->flags & 1u);
    RtFaceEdge *first = nullptr;
    RtFaceEdge *second = RiFaceEdgeSplit(finEdge, 0.3, &first);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, nullptr);
    // The fin's first part stays on E when the fin runs along E, else the new part does.
    const bool finBit = bits[std::find(members.begin(), members.end(), finEdge) - members.begin()];
    ASSERT_EQ((finBit ? first : second)->link->edge, E);
    RtSfEdge *E2 = (finBit ? second : first)->link->edge;
    ASSERT_NE(E2, E);
    // Both edges hold one part of each member, lying on their own stretch.
    std::set<int> stretches;
    for (RtSfEdge *edge : {E, E2}) {
        auto ring = ringOf(edge->first);
        EXPECT_EQ(ring.size(), 3u);
        std::set<void *> owners;
        std::set<int> sides;
        for (RtFaceEdge *part : ring) {
            owners.insert(part->owner);
            const V3 a = pointAt(part, part->start), b = pointAt(part, RiFaceEdgeFinish(part));
            // Each part must have one end at the cut. A part from 0 to 0.3 has its lower end below
            // 0.3, so its upper end is tested; a part from 0.3 to 1 has its lower end tested.
            EXPECT_NEAR(std::min(a.x, b.x) < 0.3 - 1e-9 ? std::max(a.x, b.x) : std::min(a.x, b.x), 0.3, 1e-9);
            // The sum of the ends is twice the midpoint: 0 + 0.3 lies below 0.6 and gives stretch
            // 0, 0.3 + 1 = 1.3 gives stretch 1.
            sides.insert(a.x + b.x < 0.6 ? 0 : 1);
            for (const V3 &p : {a, b}) {
                EXPECT_NEAR(p.y, 0.0, 1e-12);
                EXPECT_NEAR(p.z, 0.0, 1e-12);
            }
        }
        EXPECT_EQ(sides.size(), 1u) << "the parts of one edge lie on one stretch";
        stretches.insert(*sides.begin());
        EXPECT_EQ(owners.size(), 3u);
    }
    EXPECT_EQ(stretches.size(), 2u);
    EXPECT_EQ(E->end, E2->start);
    // The new vertex at the cut is held by two ends, the end of E and the start of E2.
    EXPECT_EQ(E->end->count, 2u);
    // The parts keep the orientation bits of the face edges they come from.
    for (size_t i = 0; i < members.size(); ++i) {
        // Once split, the original face edge leads to its first part through owner, and the second
        // part follows through next.
        auto *p1 = (RtFaceEdge *)members[i]->owner;
        ASSERT_NE(p1, nullptr);
        EXPECT_EQ((p1->link->flags & 1u) != 0, bits[i]);
        EXPECT_EQ((p1->next->link->flags & 1u) != 0, bits[i]);
    }
    // Merge back: the second parts leave E2, then each chain is merged.
    for (RtFaceEdge *m : members) {
        auto *p1 = (RtFaceEdge *)m->owner;
        RtFaceEdge *p2 = p1->next;
        // Which part lies on E2 depends on the member's direction. If p2 is on E2 it is dropped,
        // otherwise p1 is, so drop is the part on E2 in both cases.
        RtSfEdge *on = p2->link->edge == E2 ? E2 : E;
        RtFaceEdge *keep = on == E2 ? p1 : p2;
        RtFaceEdge *drop = keep == p1 ? p2 : p1;
        // The removal finds its edge through drop->link, so the link may be released only
        // afterwards.
        RiSfEdgeRemoveFaceEdge(drop->link->edge, drop);
        RiFaceEdgeReleaseLink(drop);
        (void)keep;
    }
    EXPECT_EQ(E2->first, nullptr);
    RiSfEdgeDestroy(E2);
    for (RtFaceEdge *m : members) {
        RtFaceEdge *whole = nullptr;
        ASSERT_EQ(RiFaceEdgeMergeNext((RtFaceEdge *)m->owner, &whole), 0u);
        // Merging gives back the same face edge object that was split, which is why finEdge can be
        // used again below.
        EXPECT_EQ(whole, m);
        ASSERT_NE(m->link, nullptr);
        EXPECT_EQ(m->link->edge, E);
    }
    EXPECT_EQ(RiFaceEdgePartnerCount(finEdge), 3u);
    // Linking a member with itself shares the vertices at both ends again.
    ASSERT_EQ(RiFaceEdgeLink(finEdge, finEdge, 0), 0u);
    faces.push_back(fin);
    size_t nE = 0, nV = 0;
    census(faces, &nE, &nV);
    // The fin adds no edges to the total: its first face edge shares E and its other three have no
    // link, so census passes over them.
    EXPECT_EQ(nE, 12u);
    EXPECT_EQ(nV, 8u);
    for (const Face &f : faces) RiPrimitiveDestroy(f.prim);
}

TEST_F(EdgeTest, LinkRulesForSelfAndNullPartners) {
    Face f = square({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    RtFaceEdge *a = walked(f.loop)[0];
    // A face edge linked to itself gets an edge of its own, with the bit set and a partner count
    // of 1. A null partner takes the link away again, and a second attempt is refused because no
    // link is left.
    ASSERT_EQ(RiFaceEdgeLink(a, a, 0), 0u);
    ASSERT_NE(a->link, nullptr);
    EXPECT_EQ(a->link->flags & 1u, 1u);
    EXPECT_EQ(RiFaceEdgePartnerCount(a), 1u);
    EXPECT_EQ(RiFaceEdgeLink(a, nullptr, 0), 0u);
    EXPECT_EQ(a->link, nullptr);
    EXPECT_EQ(RiFaceEdgeLink(a, nullptr, 0), 0x40000012u);
    EXPECT_EQ(RiFaceEdgeLink(nullptr, a, 0), 0x40000012u);
    RiPrimitiveDestroy(f.prim);
}

TEST_F(EdgeTest, RandomBuildSplitMergeAndDestroySequencesKeepTheTopologySound) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        auto faces = cube();
        linkAll(faces);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int step = 0; step < 60; ++step) {
            std::vector<RtFaceEdge *> all;
            // The list is built anew at each step, since pointers from the step before may belong
            // to pieces that were merged or destroyed.
            for (const Face &f : faces)
                if (f.prim)
                    for (RtFaceEdge *fe : walked(f.loop)) all.push_back(fe);
            if (all.empty()) break;
            RtFaceEdge *fe = all[rng() % all.size()];
            const int op = (int)(rng() % 10);
            // Of the ten values 0 to 4 split, 5 to 7 merge, 8 destroys a face and 9 links a random
            // pair.
            if (op < 5) {
                const double a = fe->start, b = RiFaceEdgeFinish(fe);
                RtFaceEdge *first = nullptr;
                // The cut lies between 0.2 and 0.8 of the way from start to finish, so neither
                // part can have zero length.
                ASSERT_NE(RiFaceEdgeSplit(fe, a + (0.2 + 0.6 * unit(rng)) * (b - a), &first), nullptr);
            } else if (op < 8) {
                if (((RtSfEntity *)fe)->kind->number == RI_SF_FACE_EDGE && fe->next) {
                    RtFaceEdge *q = fe->next;
                    if (fe->link && q->link) {
                        // The edge is remembered before the link is released, as it cannot be
                        // reached through q afterwards. It is destroyed only when q was the last
                        // face edge on it.
                        RtSfEdge *e = q->link->edge;
                        RiSfEdgeRemoveFaceEdge(e, q);
                        RiFaceEdgeReleaseLink(q);
                        if (e && !e->first) RiSfEdgeDestroy(e);
                    }
                    RtFaceEdge *whole = nullptr;
                    ASSERT_EQ(RiFaceEdgeMergeNext(fe, &whole), 0u);
                }
            } else if (op == 8) {
                size_t k = rng() % faces.size();
                if (faces[k].prim) {
                    RiPrimitiveDestroy(faces[k].prim);
                    faces[k].prim = nullptr;
                }
            } else {
                RtFaceEdge *other = all[rng() % all.size()];
                // The status is not checked: the pair is random and may even be one face edge
                // twice. Whether or not the link is accepted, census must find the topology sound.
                RiFaceEdgeLink(fe, other, (int)(rng() % 2));
            }
            size_t nE = 0, nV = 0;
            census(faces, &nE, &nV);
            // Leaves both loops at the first failure, so later steps do not work on a topology
            // already known to be broken.
            if (HasFailure()) return;
        }
        for (const Face &f : faces)
            if (f.prim) RiPrimitiveDestroy(f.prim);
    }
}
