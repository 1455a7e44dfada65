// Primitive lists and the render list: input lists, their expansion into
// base primitives, the pass lists, use counting of the cached lists and
// release of everything expansion made.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "geom_fixture.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"

namespace {

std::vector<RtPrim *> ringPrims(RtGeomReference *last) {
    std::vector<RtPrim *> out;
    if (!last) return out;
    RtGeomReference *r = last;
    do {
        r = r->next;
        out.push_back((RtPrim *)r->entity);
    } while (r != last);
    return out;
}

class GeomListTest : public GeomTest {
protected:
    std::vector<RtPrim *> owned;
    std::vector<RtGenericReference *> lists;

    RtPrim *mesh() {
        RtPrim *p = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), RI_PRIM_MESH);
        EXPECT_NE(p, nullptr);
        owned.push_back(p);
        return p;
    }
    RtPrim *group(std::initializer_list<RtPrim *> ps) {
        RtGeomReference *l = refs(ps);
        RtPrim *g = RiPrimitiveCreateGroup(l);
        RiPrimitiveReferenceDestroy(l, 0);
        EXPECT_NE(g, nullptr);
        owned.push_back(g);
        return g;
    }
    RtPrim *instance(RtPrim *g) {
        RtGeomReference *l = refs({g});
        RtPrim *i = RiPrimitiveCreateInstance(l);
        RiPrimitiveReferenceDestroy(l, 0);
        EXPECT_NE(i, nullptr);
        owned.push_back(i);
        return i;
    }
    RtGenericReference *list(std::vector<RtPrim *> ps) {
        RtGenericReference *l = RiPrimitiveListCreate((RtInt32)ps.size(), (void *const *)ps.data());
        lists.push_back(l);
        return l;
    }
    void setControl(RtControlId id, RtNat32 v) {
        RtData d{};
        d.type = RI_TYPE_BOOLEAN;
        d.u.n32 = v;
        ASSERT_EQ(RiControlSet(id, &d), 0u);
    }
    void setContext(RtNat32 c) { ASSERT_EQ(RiGeometryStateSetContext(nullptr, c), 0u); }
    // The cached render-list value of the current state (null when freed).
    void *cachedRecord() {
        RtGeometryElement *e = nullptr;
        RtGeometryQuery *q = nullptr;
        RtQueryResult *r = nullptr;
        void *v = nullptr;
        RiGeometryStateGetElement(nullptr, 0, 2, &e);
        RiGeometryElementGetQuery(e, 2, &q);
        if (q) RiGeometryQueryGetResult(q, 2, &r);
        RiQueryResultGetResult(r, &v);
        return v;
    }
    void TearDown() override {
        // The input list goes first: its change notice frees a cached render list.
        EXPECT_EQ(RiPrimitiveListSet(nullptr), 0u);
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) RiPrimitiveDestroy(*it);
        for (RtGenericReference *l : lists) RiGenericReferenceDestroy(l, nullptr);
        GeomTest::TearDown();
    }
};

TEST_F(GeomListTest, MeshThenInstanceExpansionInInputOrder) {
    RtPrim *a = mesh(), *b = mesh(), *c = mesh();
    RtPrim *g = group({b, c});
    RtPrim *inst = instance(g);
    ASSERT_EQ(RiPrimitiveListSet(list({a, inst})), 0u);
    EXPECT_EQ(RiPrimitiveListGet(), lists.back());
    auto got = ringPrims(RiRenderPrimitiveListGet());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], a);
    // The instance opens into one instance per member, made for the list.
    for (int i = 1; i < 3; ++i) {
        ASSERT_NE(got[i], nullptr);
        EXPECT_NE(got[i], inst);
        EXPECT_EQ(RiPrimitiveGetFlags(got[i]) & RI_PRIM_TYPE_MASK, RI_PRIM_INSTANCE);
    }
    EXPECT_NE(got[1], got[2]);
    // A second get answers the same cached list.
    EXPECT_EQ(ringPrims(RiRenderPrimitiveListGet()), got);
    EXPECT_EQ(RiRenderPrimitiveListRelease(), 0u);
    EXPECT_EQ(RiRenderPrimitiveListRelease(), 0u);
}

TEST_F(GeomListTest, ListWithEmptyNodeIsRefused) {
    RtPrim *a = mesh();
    ASSERT_EQ(RiPrimitiveListSet(list({a})), 0u);
    RtGenericReference *bad = RiGenericReferenceAppend(RiGenericReferenceCreate(a), RiGenericReferenceCreate(nullptr));
    lists.push_back(bad);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiPrimitiveListSet(bad), RI_ERR_BAD_ARG);
    ASSERT_EQ(capturedDiagnostics().size(), 1u);
    EXPECT_EQ(capturedDiagnostics()[0].number, 839);
    EXPECT_EQ(capturedDiagnostics()[0].module, (RtModuleId)RI_MODULE_GEOMETRY);
    EXPECT_EQ(RiPrimitiveListGet(), lists[0]);
}

TEST_F(GeomListTest, PassListsByContext) {
    RtPrim *a = mesh(), *b = mesh(), *c = mesh();
    ASSERT_EQ(RiPrimitiveSetShadowCast(b, 0), 0u);
    ASSERT_EQ(RiPrimitiveListSet(list({a, b, c})), 0u);
    const struct {
        RtNat32 context;
        std::vector<RtPrim *> want;
    } cases[] = {
        {0, {a, b, c}}, {1, {a, c}}, {6, {}}, {7, {a, b, c}}, {3, {a, b, c}},
    };
    for (const auto &k : cases) {
        setContext(k.context);
        EXPECT_EQ(ringPrims(RiRenderPrimitiveListGet()), k.want) << "context " << k.context;
        EXPECT_EQ(RiRenderPrimitiveListRelease(), 0u);
        EXPECT_EQ(cachedRecord(), nullptr) << "context " << k.context;
    }
    setContext(0);
    EXPECT_EQ(cachedRecord(), nullptr); // every pass list gave its use of the render list back
}

TEST_F(GeomListTest, ReleasingFreesTheRecordOnlyWhenAllowed) {
    RtPrim *a = mesh();
    ASSERT_EQ(RiPrimitiveListSet(list({a, instance(group({mesh()}))})), 0u);
    for (RtNat32 release : {1u, 0u}) {
        setControl(0x2000B, release);
        ASSERT_NE(RiRenderPrimitiveListGet(), nullptr);
        ASSERT_NE(RiRenderPrimitiveListGet(), nullptr);
        EXPECT_EQ(RiRenderPrimitiveListRelease(), 0u);
        EXPECT_NE(cachedRecord(), nullptr);
        EXPECT_EQ(RiRenderPrimitiveListRelease(), 0u);
        EXPECT_EQ(cachedRecord() != nullptr, release == 0) << "release " << release;
    }
    // A new input list drops the kept record.
    ASSERT_EQ(RiPrimitiveListSet(list({a})), 0u);
    EXPECT_EQ(cachedRecord(), nullptr);
    setControl(0x2000B, 1);
}

TEST_F(GeomListTest, EmptyAndNullLists) {
    EXPECT_EQ(RiPrimitiveListSet(nullptr), 0u);
    EXPECT_EQ(RiPrimitiveListGet(), nullptr);
    EXPECT_EQ(RiRenderPrimitiveListGet(), nullptr);
    EXPECT_EQ(RiRenderPrimitiveListRelease(), 0u);
    EXPECT_EQ(RiPrimitiveListExpandBase(nullptr, nullptr, 0), nullptr);
    // An instance of an empty group expands to nothing.
    RtPrim *g = RiPrimitiveCreateGroup(nullptr);
    if (g) owned.push_back(g);
    RtPrim *a = mesh();
    ASSERT_EQ(RiPrimitiveListSet(list(g ? std::vector<RtPrim *>{g, a} : std::vector<RtPrim *>{a})), 0u);
    EXPECT_EQ(ringPrims(RiRenderPrimitiveListGet()), std::vector<RtPrim *>{a});
    EXPECT_EQ(RiRenderPrimitiveListRelease(), 0u);
}

// An input primitive owned by its list keeps that mark: it is cleared while
// the render list lives (so contracting the list spares it) and given back
// when the list is freed.
TEST_F(GeomListTest, OwnedInputPrimitiveSurvivesTheRenderList) {
    RtPrim *a = mesh();
    ASSERT_EQ(RiPrimitiveSetFlags(a, RiPrimitiveGetFlags(a) | RI_PRIM_EXPANDED), 0u);
    ASSERT_EQ(RiPrimitiveListSet(list({a})), 0u);
    EXPECT_EQ(ringPrims(RiRenderPrimitiveListGet()), std::vector<RtPrim *>{a});
    EXPECT_EQ(RiPrimitiveGetFlags(a) & RI_PRIM_EXPANDED, 0u);
    EXPECT_EQ(RiRenderPrimitiveListRelease(), 0u);
    EXPECT_EQ(cachedRecord(), nullptr);
    EXPECT_EQ(RiPrimitiveGetFlags(a) & RI_PRIM_EXPANDED, RI_PRIM_EXPANDED);
}

TEST_F(GeomListTest, ListExpandBaseJoinsInOrder) {
    RtPrim *a = mesh(), *b = mesh();
    RtGeomReference *out = RiPrimitiveListExpandBase(list({a, b}), nullptr, 0);
    EXPECT_EQ(ringPrims(out), (std::vector<RtPrim *>{a, b}));
    RiPrimitiveReferenceContract(out);
}

// Random scenes of meshes, groups and instances (nested), with the input
// list changed, rendered and released in random order: nothing may leak or
// dangle (run under ASan), and the render list holds no group.
TEST_F(GeomListTest, RandomScenesReleaseEverything) {
    const unsigned seed = std::random_device{}();
    std::printf("GeomListTest.RandomScenesReleaseEverything seed %u\n", seed);
    std::mt19937 rng(seed);
    std::vector<RtPrim *> pool;
    for (int i = 0; i < 6; ++i) pool.push_back(mesh());
    for (int i = 0; i < 6; ++i) {
        std::vector<RtPrim *> members;
        for (int k = 1 + (int)(rng() % 3); k > 0; --k) members.push_back(pool[rng() % pool.size()]);
        RtGeomReference *l = nullptr;
        for (RtPrim *m : members) l = RiPrimitiveReferenceAppend(l, m);
        RtPrim *g = RiPrimitiveCreateGroup(l);
        RiPrimitiveReferenceDestroy(l, 0);
        ASSERT_NE(g, nullptr);
        owned.push_back(g);
        pool.push_back(g);
        pool.push_back(instance(g));
    }
    int held = 0;
    for (int step = 0; step < 60; ++step) {
        switch (rng() % 4) {
        case 0: {
            std::vector<RtPrim *> in;
            for (int k = 1 + (int)(rng() % 4); k > 0; --k) in.push_back(pool[rng() % pool.size()]);
            for (; held; --held) EXPECT_EQ(RiRenderPrimitiveListRelease(), 0u);
            ASSERT_EQ(RiPrimitiveListSet(list(in)), 0u) << "seed " << seed;
            break;
        }
        case 1:
        case 2: {
            RtGeomReference *r = RiRenderPrimitiveListGet();
            ++held;
            for (RtPrim *p : ringPrims(r)) {
                ASSERT_NE(p, nullptr) << "seed " << seed;
                EXPECT_NE(RiPrimitiveGetFlags(p) & RI_PRIM_TYPE_MASK, (RtPrimFlag)RI_PRIM_GROUP) << "seed " << seed;
            }
            break;
        }
        default:
            if (held) {
                EXPECT_EQ(RiRenderPrimitiveListRelease(), 0u);
                --held;
            }
            break;
        }
    }
    for (; held; --held) EXPECT_EQ(RiRenderPrimitiveListRelease(), 0u);
}

} // namespace

// Destroying a state whose render list and pass list are still cached
// frees them: the owned input primitive gets its mark back and nothing the
// expansion made is left behind.
TEST_F(GeomListTest, DestroyingAStateReleasesItsCachedLists) {
    RtGeometryState *def = RiGeometryStateGet();
    RtGeometryState *s = RiGeometryStateCreate();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(RiGeometryStateSet(s), 0u);
    RtPrim *a = mesh();
    ASSERT_EQ(RiPrimitiveSetFlags(a, RiPrimitiveGetFlags(a) | RI_PRIM_EXPANDED), 0u);
    ASSERT_EQ(RiPrimitiveListSet(list({a, instance(group({mesh(), mesh()}))})), 0u);
    EXPECT_EQ(ringPrims(RiRenderPrimitiveListGet()).size(), 3u);
    setContext(1);
    EXPECT_EQ(ringPrims(RiRenderPrimitiveListGet()).size(), 3u);
    EXPECT_EQ(RiPrimitiveGetFlags(a) & RI_PRIM_EXPANDED, 0u);
    EXPECT_EQ(RiGeometryStateDestroy(s), 0u); // the reference of Set
    EXPECT_EQ(RiGeometryStateDestroy(s), 0u); // the creator's: gone, the default is current
    EXPECT_EQ(RiGeometryStateGet(), def);
    EXPECT_EQ(RiPrimitiveGetFlags(a) & RI_PRIM_EXPANDED, RI_PRIM_EXPANDED);
    ASSERT_EQ(RiPrimitiveSetFlags(a, RiPrimitiveGetFlags(a) & ~RI_PRIM_EXPANDED), 0u);
}
