// A running kernel with the geometry operators (whose segment records the
// faceter draws with) and the faceter, whose quadtree, subdivider and segment
// layer are started on the module-wide state, each test inside one bracketed
// call of the faceter's memory layer. Points are (u, v) records the tests own and
// count: every point made must be released exactly once.
#ifndef QUARN_TESTS_FACETTREE_FIXTURE_H
#define QUARN_TESTS_FACETTREE_FIXTURE_H

#include "geops/geops_fixture.h"
#include "quarn/rifacet.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rifacet/facetint.h"
#include "rifacet/quadtree.h"
#include "rifacet/segments.h"

#include <map>
#include <set>
#include <vector>

// Opens and closes one bracketed faceter call; the close answers the call's
// status (0x20000006 when it ran out of memory).
inline RtStatus callBegin() { return RiFacetMemoryBegin(&RiFacetState()->memory, nullptr, "facettree"); }
inline RtStatus callEnd() { return RiFacetMemoryEnd(&RiFacetState()->memory); }

struct UV {
    double u, v;
};

// Every point made by a test, with the number of times it was released.
inline std::map<UV *, int> &pointLedger() {
    static std::map<UV *, int> ledger;
    return ledger;
}

inline UV *makePoint(double u, double v) {
    UV *p = new UV{u, v};
    pointLedger()[p] = 0;
    return p;
}

inline void *midpointOf(void *a, void *b) {
    auto *pa = static_cast<UV *>(a), *pb = static_cast<UV *>(b);
    return makePoint((pa->u + pb->u) / 2, (pa->v + pb->v) / 2);
}

inline void releasePoint(void *p) { pointLedger()[static_cast<UV *>(p)]++; }

// Frees every point made so far and forgets them.
inline void resetPoints() {
    for (auto &[p, n] : pointLedger()) delete p;
    pointLedger().clear();
}

class FacetTreeTest : public GeopsTest {
protected:
    void SetUp() override {
        GeopsTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryFaceter), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(RiFacetState(), nullptr);
        state = RiFacetTreeStateGet();
        ASSERT_EQ(state->pools_started, 1); // by the faceter's start
        pointLedger().clear();
        ASSERT_EQ(callBegin(), 0u);
    }
    void TearDown() override {
        callEnd();
        resetPoints();
        GeopsTest::TearDown();
    }
    RtFacetQuad *unitRoot() {
        return RiFacetQuadTreeCreate(makePoint(0, 0), makePoint(1, 0), makePoint(1, 1), makePoint(0, 1));
    }
    // Destroys the tree and checks that every point went exactly once.
    void destroyAndCheck(RtFacetQuad *root) {
        RiFacetQuadTreeDestroy(root, releasePoint, nullptr);
        for (auto &[p, n] : pointLedger())
            EXPECT_EQ(n, 1) << "point (" << p->u << ", " << p->v << ") released " << n << " times";
    }
    RtFacetTreeState *state = nullptr;
};

// The leaves of a tree, in visit order.
inline std::vector<RtFacetQuad *> &visitedLeaves() {
    static std::vector<RtFacetQuad *> v;
    return v;
}
inline RtInt32 collectLeaf(RtFacetQuad *q) {
    visitedLeaves().push_back(q);
    return 0;
}
inline std::vector<RtFacetQuad *> leavesOf(RtFacetQuad *root) {
    visitedLeaves().clear();
    RiFacetQuadVisitLeaves(root, collectLeaf, 1);
    return visitedLeaves();
}

struct Box {
    double u0, v0, u1, v1;
};
inline Box boxOf(RtFacetQuad *q) {
    void *c[4];
    RiFacetQuadCorners(q, c);
    auto *a = static_cast<UV *>(c[0]), *b = static_cast<UV *>(c[2]);
    return Box{a->u, a->v, b->u, b->v};
}

// The leaf edges of an edge tree, in order.
inline void leafEdges(RtFacetQuadEdge *e, std::vector<RtFacetQuadEdge *> &out) {
    if (!e) return;
    if (!e->first_half) {
        out.push_back(e);
        return;
    }
    leafEdges(e->first_half, out);
    leafEdges(e->second_half, out);
}

inline int treeDepth(RtFacetQuadEdge *e) {
    if (!e || !e->first_half) return 0;
    return 1 + std::max(treeDepth(e->first_half), treeDepth(e->second_half));
}

#endif
