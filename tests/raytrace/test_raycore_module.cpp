// The ray-tracing core's module shell: query answers, controls, callbacks,
// the refused start without the multithreading module, the bracket of a
// render (RiRayTraceInitialise / RiRayTraceTerminate), the octree build and
// the polygon-box test.
#include <set>
#include <string>

#include "raytrace/raycore_fixture.h"

namespace {

// The type is preset to 0xFFFF and the rest zeroed, so an answer that was not written shows up as
// a wrong type or a null pointer. The status of the call is dropped; callers judge by the data
// alone.
RtData query(RtNat32 q) {
    RtData d{};
    d.type = 0xFFFF;
    RiEntryRayTraceCore(q, &d);
    return d;
}

TEST_F(RayCoreTest, QueryAnswers) {
    struct Case {
        RtNat32 query;
        RtType type;
        RtNat32 value;
    };
    // Booleans are compared through the same 32-bit member as the numbers. The 136 of query 4 is
    // 0x88, the upper part of the control ids below (0x880001 >> 16).
    const Case words[] = {
        {3, RI_TYPE_NAT32, 8},          {4, RI_TYPE_NAT32, 136},
        {13, RI_TYPE_NAT32, 0x07041319u}, {15, RI_TYPE_NAT32, 0x4017D827u},
        {16, RI_TYPE_BOOLEAN, RI_FALSE},
    };
    for (const Case &c : words) {
        SCOPED_TRACE(c.query);
        const RtData d = query(c.query);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.u.n32, c.value);
    }
    EXPECT_STREQ(query(6).u.str, "riraycor");
    // These queries must answer with the null type, which differs from the 0xFFFF preset, so the
    // entry has to write the type even when it has no value to give.
    for (RtNat32 q : {7u, 17u, 18u, 19u, 21u}) EXPECT_EQ(query(q).type, (RtType)RI_TYPE_NULL) << q;
    for (RtNat32 q : {1u, 2u, 5u, 8u, 9u, 10u, 12u}) EXPECT_NE(query(q).u.func, nullptr) << q;
    auto text = (RtProcProcessText)query(20).u.func;
    ASSERT_NE(text, nullptr);
    char buffer[64] = "";
    EXPECT_STREQ(text(buffer), "Raytrace Preview");
    // The text function looks at the process number on each call: the pointer that just gave the
    // title gives null once the number is 3.
    ctx->processNumber = 3;
    EXPECT_EQ(text(buffer), nullptr);
}

TEST_F(RayCoreTest, ControlDefaultsTypesAndRoundTrips) {
    struct Case {
        RtControlId id;
        RtType type;
        double value; // the default
        double other; // a value set and read back
    };
    // One double column can hold every kind of value here, because a 32-bit number such as
    // 0x20000006 converts to double and back without loss.
    const Case cases[] = {
        {0x880001u, RI_TYPE_NAT32, 8, 5},
        {0x880002u, RI_TYPE_NAT32, 8, 20},
        {0x880003u, RI_TYPE_NAT32, 0x4000000, 4096},
        {0x880004u, RI_TYPE_BOOLEAN, 1, 0},
        {0x880005u, RI_TYPE_DOUBLE, 1e-20, 1e-16},
        {0x880006u, RI_TYPE_NAT32, 0, 3},
        {0x880007u, RI_TYPE_NAT32, 1, 4},
        {0x880008u, RI_TYPE_STATUS, 0, 0x20000006u},
        {0x880009u, RI_TYPE_DOUBLE, 1e-5, 1e-3},
        {0x88000Au, RI_TYPE_FLOAT, 0.0001, 0.05},
        {0x88000Bu, RI_TYPE_DOUBLE, 0.99, 0.5},
        {0x88000Cu, RI_TYPE_BOOLEAN, 0, 1},
    };
    auto set = (RtProcControlSet)query(1).u.func;
    auto get = (RtProcControlGet)query(2).u.func;
    ASSERT_NE(set, nullptr);
    ASSERT_NE(get, nullptr);
    // A control of type float is also carried in the double member, so 0.0001 and 0.05 come back
    // exactly and can be compared without a tolerance.
    const auto valueOf = [](const RtData &d, RtType type) {
        return type == RI_TYPE_DOUBLE || type == RI_TYPE_FLOAT ? d.u.d : (double)d.u.n32;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        RtData d{};
        // The default is read and the new value written through the kernel's control calls, while
        // the read-back goes through the module's own handler from query 2. A value kept in two
        // places would differ here.
        ASSERT_EQ(RiControlGet(c.id, &d), 0u);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(valueOf(d, c.type), c.value);
        RtData v = c.type == RI_TYPE_DOUBLE || c.type == RI_TYPE_FLOAT ? makeDouble(c.other, c.type)
                                                                       : makeNat32((RtNat32)c.other, c.type);
        ASSERT_EQ(RiControlSet(c.id, &v), 0u);
        ASSERT_EQ(get(c.id, &d), 0u);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(valueOf(d, c.type), c.other);
    }
    RtData d{};
    // The ids just outside the table, one past 0x88000C and one before 0x880001, are refused with
    // 18 by the get and the set handler alike.
    EXPECT_EQ(get(0x88000Du, &d), 18u);
    EXPECT_EQ(set(0x880000u, &d), 18u);
}

TEST_F(RayCoreTest, CallbacksAreGetOnly) {
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_RAYTRACE_INITIALISE), (RtFunc)RiRayTraceInitialise);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_RAYTRACE_TERMINATE), (RtFunc)RiRayTraceTerminate);
    auto handler = (RtProcCallBack)query(12).u.func;
    ASSERT_NE(handler, nullptr);
    // The pointer starts out non-null so that the handler's clearing of it on a refused get can be
    // seen.
    RtFunc f = (RtFunc)RiRayTraceInitialise;
    // 0x880005 and 0x880008 are valid control ids and are still refused, so control ids and
    // callback ids are separate sets even where the numbers look alike.
    for (RtControlId id : {0x880005u, 0x880008u, 0x880403u, 0x880000u}) {
        EXPECT_EQ(handler(0, id, &f), 0x20000012u) << std::hex << id;
        EXPECT_EQ(f, nullptr);
    }
    for (RtControlId id : {0x880001u, 0x880002u, 0x880004u}) {
        // A set is tried with a function other than the installed initialise callback, so a set
        // that got through despite its error status would show in the final check.
        f = (RtFunc)RiRayTraceTerminate;
        EXPECT_EQ(handler(1, id, &f), 0x20000012u) << std::hex << id;
    }
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_RAYTRACE_INITIALISE), (RtFunc)RiRayTraceInitialise);
}

class RayCoreNoThreadsTest : public RayCoreTest {
protected:
    // The flag has to be cleared before the base set-up, which makes the start attempt whose
    // result the test reads from startStatus.
    void SetUp() override {
        withMultiThread = false;
        RayCoreTest::SetUp();
    }
};

// A refused start leaves no context, so this test must not touch ctx. Initialise and terminate
// must notice the absent context themselves and answer RI_NOT_STARTED.
TEST_F(RayCoreNoThreadsTest, StartIsRefusedWithoutTheMultithreadingModule) {
    EXPECT_TRUE(RI_STATUS_FAILED(startStatus));
    const CapturedDiagnostic *d = lastDiagnostic(826);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, 2u);
    EXPECT_EQ(d->module, RAY_MODULE);
    EXPECT_EQ(RiRayTraceContext(), nullptr);
    EXPECT_EQ(RiRayTraceInitialise(), RI_NOT_STARTED);
    EXPECT_EQ(RiRayTraceTerminate(), RI_NOT_STARTED);
}

// A render through the geometry state's render list.
class RayCoreRenderTest : public RayCoreTest {
protected:
    // Six separate triangles stand at x = -10, -6, -2, 2, 6 and 10. Each becomes a mesh of its
    // own, which is why the tests expect six traced primitives and, once all are expanded, six
    // items.
    void SetUp() override {
        RayCoreTest::SetUp();
        for (int i = 0; i < 6; ++i) {
            const double x = -10 + 4 * i;
            tris.push_back(rcTri({x, -1, -1}, {x + 1, -1, 1}, {x, 1, 0}));
        }
        for (size_t i = 0; i < tris.size(); ++i) mesh(tris, i, 1);
        scene = RiPrimitiveListCreate((RtInt32)prims.size(), (void *const *)prims.data());
        ASSERT_NE(scene, nullptr);
        ASSERT_EQ(RiPrimitiveListSet(scene), 0u);
    }
    // Terminate comes first because a failed assertion may have left a render open; with none open
    // it does no harm. The list is taken out of the geometry state before its reference is
    // destroyed, and scene is null if the set-up stopped early.
    void TearDown() override {
        RiRayTraceTerminate();
        RiPrimitiveListSet(nullptr);
        if (scene) RiGenericReferenceDestroy(scene, nullptr);
        RayCoreTest::TearDown();
    }
    // Nothing of a render is left in the record.
    void expectAtRest() {
        // The same state is expected before the first initialise and after each terminate. The
        // list record is checked apart from the context because it keeps its own in-use mark and
        // list pointer.
        EXPECT_EQ(ctx->initialised, 0);
        EXPECT_EQ(ctx->root, nullptr);
        EXPECT_EQ(ctx->itemsUsed, 0u);
        EXPECT_EQ(ctx->blocksAllocated, 0u);
        EXPECT_EQ(ctx->traced, nullptr);
        EXPECT_EQ(ctx->tracedCount, 0);
        EXPECT_EQ(ctx->bytesUsed, 0u);
        EXPECT_EQ(ctx->backdrop, nullptr);
        EXPECT_EQ(ctx->scratch, nullptr);
        for (RtDouble *s : ctx->split) EXPECT_EQ(s, nullptr);
        EXPECT_EQ(ctx->renderList, nullptr);
        EXPECT_EQ(ctx->retained, nullptr);
        EXPECT_EQ(ctx->listRecord->inUse, 0);
        EXPECT_EQ(ctx->listRecord->renderList, nullptr);
        for (int k = 0; k < RAY_KINDS; ++k) EXPECT_EQ(ctx->depth[k], 0u);
        EXPECT_EQ(ctx->hitHandle, 0u);
    }
    RtGenericReference *scene = nullptr;
    // The mesh calls fill in each triangle's polygon pointer, which is what the visits of a walk
    // are compared with.
    std::vector<RcTriangle> tris;
};

TEST_F(RayCoreRenderTest, InitialiseAndTerminateLeaveNothingBehind) {
    expectAtRest();
    // The second round shows that terminate leaves a record from which a full render can be set up
    // again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(RiRayTraceInitialise(), 0u);
        EXPECT_EQ(ctx->initialised, 1);
        EXPECT_EQ(ctx->listRecord->inUse, 1);
        ASSERT_NE(ctx->renderList, nullptr);
        ASSERT_NE(ctx->root, nullptr);
        EXPECT_EQ(ctx->tracedCount, 6);
        OctreeNode *root = ctx->root;
        // Initialising again does nothing.
        EXPECT_EQ(RiRayTraceInitialise(), 0u);
        EXPECT_EQ(ctx->root, root);
        // A ray along x reaches every triangle: each primitive is expanded.
        RcVisits v;
        // The segment runs from x = -20 to x = 20 at y = z = 0 and crosses each triangle a quarter
        // unit past its x, so first at -9.75 and last at 10.25.
        ASSERT_EQ(walk({-20, 0, 0}, {1, 0, 0}, 0, 40, v), 0u);
        std::set<void *> offered(v.polygons.begin(), v.polygons.end());
        for (const RcTriangle &t : tris) EXPECT_TRUE(offered.count(t.polygon));
        // Six items for six triangles: a polygon gets one item however many leaves refer to it.
        // State -1 marks a traced primitive whose polygons have been turned into items.
        EXPECT_EQ(ctx->itemsUsed, 6u);
        for (int i = 0; i < ctx->tracedCount; ++i) EXPECT_EQ(ctx->traced[i].state, -1);
        EXPECT_GT(ctx->bytesUsed, 0u);
        EXPECT_EQ(RiRayTraceTerminate(), 0u);
        expectAtRest();
    }
}

TEST_F(RayCoreRenderTest, InitialiseDoesNothingWhenDisabledOrLatched) {
    RtData off = makeNat32(RI_FALSE, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiControlSet(RI_CONTROL_RAYTRACE_ENABLED, &off), 0u);
    // With ray tracing disabled, initialise returns 0 but takes no render list and builds nothing.
    // A zero status therefore does not prove that a render is open; the initialised flag does.
    EXPECT_EQ(RiRayTraceInitialise(), 0u);
    EXPECT_EQ(ctx->initialised, 0);
    EXPECT_EQ(ctx->listRecord->inUse, 0);
    RtData on = makeNat32(RI_TRUE, RI_TYPE_BOOLEAN), latch = makeNat32(0x20000006u, RI_TYPE_STATUS);
    // Ray tracing is enabled again first, so that the latched status alone stops the next
    // initialise, which hands that status back unchanged.
    ASSERT_EQ(RiControlSet(RI_CONTROL_RAYTRACE_ENABLED, &on), 0u);
    ASSERT_EQ(RiControlSet(RI_CONTROL_RAYTRACE_STATUS, &latch), 0u);
    EXPECT_EQ(RiRayTraceInitialise(), 0x20000006u);
    EXPECT_EQ(ctx->initialised, 0);
    EXPECT_EQ(ctx->root, nullptr);
    EXPECT_EQ(RiRayTraceTerminate(), 0u);
    expectAtRest();
}

// A rendering thread's copy of the record starts with an empty octree and
// its own free lists; destroying the copies frees them.
TEST_F(RayCoreRenderTest, ThreadCopiesStartEmptyAndAreFreed) {
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    RcVisits v;
    // The walk gives the main record items of its own. Without them the checks after the copies
    // could not tell an untouched record from an emptied one.
    ASSERT_EQ(walk({-20, 0, 0}, {1, 0, 0}, 0, 40, v), 0u);
    ASSERT_GT(ctx->itemsUsed, 0u);
    EXPECT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    // The main thread's record is untouched.
    EXPECT_EQ(RiRayTraceContext(), ctx);
    EXPECT_NE(ctx->root, nullptr);
    EXPECT_GT(ctx->itemsUsed, 0u);
    EXPECT_EQ(RiRayTraceTerminate(), 0u);
    expectAtRest();
}

// After a build that failed, initialising again takes the render list
// only once: one terminate gives it back.
TEST_F(RayCoreRenderTest, InitialiseAfterAFailedBuildTakesTheListOnce) {
    // Depth 31 asks for a grid that cannot be held, so the build fails after the render list has
    // been taken: the list record stays in use while initialised is 0.
    RtData depth = makeNat32(31);
    ASSERT_EQ(RiControlSet(RI_CONTROL_RAYTRACE_OCTREE_DEPTH, &depth), 0u);
    EXPECT_EQ(RiRayTraceInitialise(), 0x20000006u);
    EXPECT_TRUE(sawDiagnostic(849));
    EXPECT_EQ(ctx->initialised, 0);
    EXPECT_EQ(ctx->listRecord->inUse, 1);
    RtGeomReference *list = ctx->renderList;
    depth = makeNat32(4);
    ASSERT_EQ(RiControlSet(RI_CONTROL_RAYTRACE_OCTREE_DEPTH, &depth), 0u);
    // Lowering the depth is not enough, since initialise returns at once while a failure status is
    // latched; the status has to be cleared as well.
    RtData clear = makeNat32(0, RI_TYPE_STATUS);
    ASSERT_EQ(RiControlSet(RI_CONTROL_RAYTRACE_STATUS, &clear), 0u);
    EXPECT_EQ(RiRayTraceInitialise(), 0u);
    EXPECT_EQ(ctx->renderList, list);
    EXPECT_NE(ctx->root, nullptr);
    EXPECT_EQ(RiRayTraceTerminate(), 0u);
    expectAtRest();
}

// The memory budget starts at control 0x880003 at every initialise.
TEST_F(RayCoreRenderTest, InitialiseTakesTheBudgetControl) {
    RtData budget = makeNat32(4096);
    ASSERT_EQ(RiControlSet(RI_CONTROL_RAYTRACE_MEMORY_BUDGET, &budget), 0u);
    ASSERT_EQ(RiRayTraceInitialise(), 0u);
    // The working budget may grow during a render, so it is compared right after initialise,
    // before any walk. The count of finished rows, which decides whether growth is allowed, starts
    // at 0 with it.
    EXPECT_EQ(ctx->currentBudget, 4096u);
    EXPECT_EQ(ctx->rowsFinished, 0u);
    EXPECT_EQ(RiRayTraceTerminate(), 0u);
}

// A scene of backdrops only: no root; every polygon is in the backdrop list.
TEST_F(RayCoreTest, BackdropsOnlyLeaveTheRootUnbuilt) {
    std::vector<RcTriangle> tris;
    for (int i = 0; i < 3; ++i) tris.push_back(rcTri({0, 0, (double)i}, {1, 0, (double)i}, {0, 1, (double)i}));
    mesh(tris, 0, 3);
    // The backdrop mark has to be set before the build, which sorts polygons into the backdrop
    // list or the octree. The polygon pointers are then matched again, because the check below
    // compares by pointer.
    ASSERT_EQ(RiPrimitiveSetBackDrop(prims[0], 1), 0u);
    matchPolygons(prims[0], tris, 0, 3);
    ASSERT_EQ(buildScene(8), 0u);
    EXPECT_EQ(ctx->root, nullptr);
    ASSERT_EQ(ctx->backdropCount, 3);
    std::set<void *> polys;
    for (RtInt32 k = 0; k < ctx->backdropCount; ++k) polys.insert(rayItem(ctx, ctx->backdrop[k])->polygon);
    for (const RcTriangle &t : tris) EXPECT_TRUE(polys.count(t.polygon));
    // Three backdrops at four bytes each, the size of a handle, make 12. The items, which hold at
    // least two pointers each, are not part of this count.
    EXPECT_EQ(ctx->bytesUsed, 12u);
    RcVisits v;
    // The segment passes through all three triangles, at z = 0, 1 and 2, yet the walk answers 1
    // (nothing to walk) because it goes through the octree and there is no root.
    EXPECT_EQ(walk({0.2, 0.2, -5}, {0, 0, 1}, 0, 10, v), 1u);
}

// The item handle: item index * 8 + the code of the dominant normal axis,
// plus 4 for anything but a triangle.
TEST_F(RayCoreTest, ItemHandlesCarryThePolygonCode) {
    struct Case {
        std::vector<RcVec> outline;
        RtNat32 code;
    };
    // The fourth case, a square in z, gets code 1 + 4 = 5 and index 3, so its handle is 3 * 8 + 5
    // = 29. Components are compared by size without sign: the last two normals are (1, 1, -1) and
    // (-1, 1, 1), and both give x.
    const Case cases[] = {
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1},               // normal along z
        {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, 2},               // along y
        {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 3},               // along x
        {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 5},    // a square in z
        {{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}, 7},    // a square in x
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, -1}}, 2},              // |ny| = |nz| > |nx|: y
        {{{0, 0, 0}, {0, 1, 1}, {1, 0, 1}}, 3},               // all equal: x
        {{{0, 0, 0}, {1, 0, 1}, {1, 1, 0}}, 3},               // |nx| = |ny| = |nz| again
    };
    for (const Case &c : cases) ASSERT_NE(polygon(c.outline), nullptr);
    // The build readies the record but makes no items from these primitives, so the indices handed
    // out below start at 0 and match the case numbers.
    ASSERT_EQ(buildScene(2), 0u);
    RtGeomReference *list = nullptr;
    for (RtPrim *p : prims) list = RiPrimitiveReferenceAppend(list, p);
    RtInt32 count = 0;
    // The scratch array and its capacity go in by address, so the call can replace the array. The
    // handles must be read through ctx->scratch afterwards, not through a pointer saved earlier.
    ASSERT_EQ(RiRayTracePolygonItemsAdd(list, ctx, nullptr, &ctx->scratch, &count, &ctx->scratchCapacity), 0u);
    RiPrimitiveReferenceDestroy(list, 0);
    // This must stop the test on a mismatch, because the loop uses the count to index the cases
    // and the primitives.
    ASSERT_EQ(count, (RtInt32)(sizeof cases / sizeof cases[0]));
    for (RtInt32 i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const OctreeItemHandle h = ctx->scratch[i];
        EXPECT_EQ(h & 7u, cases[i].code);
        EXPECT_EQ(h >> 3, (RtNat32)i);
        EXPECT_EQ(rayItem(ctx, h)->primitive, prims[i]);
        EXPECT_EQ(rayItem(ctx, h)->rayId, 0u);
    }
}

// The exact polygon-box overlap test against the box [0, 1]^3: 3 when a
// vertex or an edge is in the box, 1 when the box's diagonal meets the
// plane inside the polygon, 2 for no overlap.
using RayOctreeBoxTest = RayCoreTest;

TEST_F(RayOctreeBoxTest, PolygonBoxOverlap) {
    struct Case {
        const char *name;
        std::vector<RcVec> outline;
        RtInt32 expected;
    };
    // "Around the corner" overlaps the box in its bounds, but its near edge lies on x + y = 2.1
    // while the box reaches 2, so the answer is 2. For the tilted planes the sum x + y + z
    // decides: it is at most 3 in the box, so 3 still touches the corner and 3.5 misses. With a
    // sum of 1.5 the answer is 3 if an edge passes through (0.75, 0.75, 0), and 1 if the edges are
    // far away.
    const Case cases[] = {
        {"inside", {{0.2, 0.2, 0.5}, {0.8, 0.2, 0.5}, {0.5, 0.8, 0.5}}, 3},
        {"far away", {{5.2, 0.2, 0.5}, {5.8, 0.2, 0.5}, {5.5, 0.8, 0.5}}, 2},
        {"on a face", {{1, 0.2, 0.2}, {1, 0.8, 0.2}, {1, 0.5, 0.8}}, 3},
        {"just off a face", {{1 + 1e-9, 0.2, 0.2}, {1 + 1e-9, 0.8, 0.2}, {1 + 1e-9, 0.5, 0.8}}, 2},
        {"plane beyond the box", {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}, 2},
        {"box inside the triangle", {{-10, -10, 0.5}, {10, -10, 0.5}, {0, 10, 0.5}}, 1},
        {"box inside a square", {{-10, -10, 0.5}, {10, -10, 0.5}, {10, 10, 0.5}, {-10, 10, 0.5}}, 1},
        {"around the corner", {{1.6, 0.5, 0.5}, {3, 3, 0.5}, {0.5, 1.6, 0.5}}, 2},
        {"edge through the box", {{-5, 0.5, 0.4}, {5, 0.5, 0.6}, {5, 0.6, 0.6}}, 3},
        {"tilted, touching a corner", {{1, 1, 1}, {3, 1, 1}, {1, 3, 1}}, 3},
        {"tilted, through a corner", {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}, 1},
        {"tilted, past a corner", {{3.5, 0, 0}, {0, 3.5, 0}, {0, 0, 3.5}}, 2},
        {"tilted, cutting a corner", {{1.5, 0, 0}, {0, 1.5, 0}, {0, 0, 1.5}}, 3},
        {"tilted, edge on a face", {{2.5, -1, 0}, {-1, 2.5, 0}, {-1, -1, 3.5}}, 3},
        {"tilted, cutting across", {{21.5, -10, -10}, {-10, 21.5, -10}, {-10, -10, 21.5}}, 1},
    };
    for (const Case &c : cases) ASSERT_NE(polygon(c.outline), nullptr) << c.name;
    ASSERT_EQ(buildScene(2), 0u);
    RtGeomReference *list = nullptr;
    // References are appended in the order the polygons were made, which is what ties handle i to
    // case i in the final loop.
    for (RtPrim *p : prims) list = RiPrimitiveReferenceAppend(list, p);
    RtInt32 count = 0;
    ASSERT_EQ(RiRayTracePolygonItemsAdd(list, ctx, nullptr, &ctx->scratch, &count, &ctx->scratchCapacity), 0u);
    RiPrimitiveReferenceDestroy(list, 0);
    ASSERT_EQ(count, (RtInt32)(sizeof cases / sizeof cases[0]));
    // The bounds are pairs of low and high for each axis in turn, not a low corner followed by a
    // high corner.
    const double box[6] = {0, 1, 0, 1, 0, 1};
    for (RtInt32 i = 0; i < count; ++i)
        EXPECT_EQ(RiRayTracePolygonBoxTest(box, ctx->scratch[i], ctx), cases[i].expected) << cases[i].name;
}

} // namespace
