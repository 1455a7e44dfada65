// The picking module: its queries and callback table, pick records, scene
// rays with their order of hits, hit normals, the ray tests of each kind of
// primitive, rays against a caller's list with the hit callback, and
// refused arguments.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "geops/pick_fixture.h"
#include "quarn/rigeomproc.h"
#include "quarn/ridriver.h"

namespace {

using Pos = PickPos;
// This suite expects it for null arguments, for callback ids outside the table, for attempts to
// set a table entry, and for a non-zero third argument of RiPickRay.
constexpr RtStatus BAD_ARG = 0x20000012u;
// Means that the record itself was accepted but the item code lies outside 0 to 6; a null record
// gives BAD_ARG instead.
constexpr RtStatus UNKNOWN_ITEM = 0x20000102u;

// ---- Module queries and callbacks ----

TEST_F(PickTest, PickModuleAnswersItsQueriesAndPublishesItsFunctions) {
    RtData a{};
    RiEntrySelect(RI_QUERY_MODULE_ID, &a);
    EXPECT_EQ(a.u.n32, 16u);
    RiEntrySelect(RI_QUERY_NAME, &a);
    EXPECT_STREQ(a.u.str, "riselect");
    RiEntrySelect(RI_QUERY_INTERFACE_VERSION, &a);
    EXPECT_EQ(a.u.n32, 8u);
    RiEntrySelect(RI_QUERY_VERSION, &a);
    EXPECT_EQ(a.u.n32, 0x07041319u);
    RiEntrySelect(RI_QUERY_BUILD_TIME, &a);
    EXPECT_EQ(a.u.n32, 0x4017D7B5u);
    RiEntrySelect(RI_QUERY_MARKED_BUILD, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(a.u.n32, 0u);
    for (RtNat32 q : {RI_QUERY_CONTROL_SET, RI_QUERY_CONTROL_GET, RI_QUERY_EXECUTE, RI_QUERY_PURGE}) {
        // The type is preset to 99 so that finding RI_TYPE_NULL afterwards proves the entry point
        // wrote it, even for requests it has no answer to.
        a = RtData{};
        a.type = 99;
        RiEntrySelect(q, &a);
        EXPECT_EQ(a.type, (RtType)RI_TYPE_NULL) << q;
    }

    // The ids run without a gap from 0x100400 to 0x10040A, so 0x10040B, tried after the loop, is
    // the first one past the end. A new function needs both a row here and a new id for that
    // check.
    const struct {
        RtControlId id;
        RtFunc function;
    } table[] = {
        {0x100400, (RtFunc)RiPickRayList},
        {0x100401, (RtFunc)RiPickRay},
        {0x100402, (RtFunc)RiPickResultSet},
        {0x100403, (RtFunc)RiPickResultGet},
        {0x100404, (RtFunc)RiPickResultDestroy},
        {0x100405, (RtFunc)RiPickResultCreate},
        {0x100406, (RtFunc)RiPrimitiveReferenceRemove},
        {0x100407, (RtFunc)RiPickResultListDestroy},
        {0x100408, (RtFunc)RiPrimitiveReferenceCreate},
        {0x100409, (RtFunc)RiPrimitiveReferenceAppend},
        {0x10040A, (RtFunc)RiPickScreenPoint},
    };
    for (const auto &e : table) EXPECT_EQ(RiCallBackGet(e.id), e.function) << std::hex << e.id;
    EXPECT_EQ(RiCallBackGet(0x10040B), nullptr);
    // The handler itself: unknown ids and set requests answer 0x20000012
    // with a null function.
    a = RtData{};
    RiEntrySelect(RI_QUERY_CALLBACK, &a);
    auto handler = (RtProcCallBack)a.u.func;
    ASSERT_NE(handler, nullptr);
    // f starts as a real function, so the null seen after the refused call must have been written
    // by the handler and is not a leftover.
    RtFunc f = (RtFunc)RiPickRay;
    EXPECT_EQ(handler(0, 0x10040B, &f), BAD_ARG);
    EXPECT_EQ(f, nullptr);
    f = (RtFunc)RiPickRay;
    // The handler's first argument selects the request: 0 reads an entry and 1 tries to set it.
    // Even a valid id is refused when setting.
    EXPECT_EQ(handler(1, 0x100401, &f), BAD_ARG);
    EXPECT_EQ(handler(0, 0x10040A, &f), 0u);
    EXPECT_EQ(f, (RtFunc)RiPickScreenPoint);
    // The same refusal seen through the public service; the read that follows shows that the entry
    // survived the attempt.
    EXPECT_EQ(RiCallBackSet(0x100401, (RtFunc)RiPickRay), BAD_ARG);
    EXPECT_EQ(RiCallBackGet(0x100401), (RtFunc)RiPickRay);
}

// ---- Pick records ----

RtStatus countRelease(RtPickResult *r);
// Global because the release callback receives nothing but the record. A test that counts releases
// clears it first. The pointers may belong to records already destroyed, so they may be compared
// but not followed.
std::vector<RtPickResult *> g_released;
RtStatus countRelease(RtPickResult *r) {
    g_released.push_back(r);
    return 0;
}

// Values go in through RiPickResultSet and come back through RiPickResultGet, by item code. The
// point and the normal each have two codes that differ in the type reported: 1 and 4 for the
// point, 6 and 3 for the normal.
TEST_F(PickTest, PickRecordItemsAnswerTheirTypesAndValues) {
    RtPickResult *r = RiPickResultCreate();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->primitive, nullptr);
    EXPECT_EQ(r->userValue.type, (RtType)RI_TYPE_NULL);
    EXPECT_EQ(r->releaseCallBack, nullptr);

    RtPrim *prim = square(0, 0, 1, 0);
    RtData v{};
    v.u.ptr = prim;
    ASSERT_EQ(RiPickResultSet(r, 0, &v), 0u);
    // For the point, normal and distance the type field stays zero and the sets still succeed, so
    // a caller need only fill the union member that suits the item code.
    v = RtData{};
    v.u.dv[0] = 1, v.u.dv[1] = 2, v.u.dv[2] = 3;
    ASSERT_EQ(RiPickResultSet(r, 1, &v), 0u);
    v.u.dv[0] = 0, v.u.dv[1] = 0.6, v.u.dv[2] = 0.8;
    ASSERT_EQ(RiPickResultSet(r, 6, &v), 0u);
    v = RtData{};
    v.u.d = 7.5;
    ASSERT_EQ(RiPickResultSet(r, 5, &v), 0u);
    v = RtData{};
    v.type = RI_TYPE_COLOUR;
    // Gives 0.1 to 0.6. The third value, 0.1 * 3, is not exactly the literal 0.3 in binary, which
    // is why the read-back below uses EXPECT_DOUBLE_EQ with its few units of rounding slack.
    for (int i = 0; i < 6; ++i) v.u.dv[i] = 0.1 * (i + 1);
    ASSERT_EQ(RiPickResultSet(r, 2, &v), 0u);

    const struct {
        RtInt32 item;
        RtType type;
        std::vector<double> values;
    } cases[] = {
        {1, RI_TYPE_DOUBLEPOINT, {1, 2, 3}},     {4, RI_TYPE_POINT, {1, 2, 3}},
        {3, RI_TYPE_VECTOR, {0, 0.6, 0.8}},      {6, RI_TYPE_DOUBLEVECTOR, {0, 0.6, 0.8}},
        {5, RI_TYPE_FLOAT, {7.5}},               {2, RI_TYPE_COLOUR, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}},
    };
    for (const auto &c : cases) {
        // A fresh zeroed result for every item keeps a value left by the previous one from
        // satisfying the checks.
        RtData out{};
        ASSERT_EQ(RiPickResultGet(r, c.item, &out), 0u) << c.item;
        EXPECT_EQ(out.type, c.type) << c.item;
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_DOUBLE_EQ(out.u.dv[i], c.values[i]) << c.item << ":" << i;
    }
    RtData out{};
    ASSERT_EQ(RiPickResultGet(r, 0, &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ(out.u.ptr, prim);
    // Items 4 and 3 write the same fields as 1 and 6.
    v = RtData{};
    // Only the first component is set to -1. The two fields held 1 and 0 there before, so a set
    // that went to the wrong place would show.
    v.u.dv[0] = -1;
    ASSERT_EQ(RiPickResultSet(r, 4, &v), 0u);
    ASSERT_EQ(RiPickResultSet(r, 3, &v), 0u);
    EXPECT_EQ(r->point[0], -1);
    EXPECT_EQ(r->normal[0], -1);

    // Unknown codes and null arguments.
    out.type = RI_TYPE_FLOAT;
    // With a valid record and an unknown code the result's type is reset to RI_TYPE_NULL, so the
    // caller cannot mistake old data for an answer. With a null record, checked further down, the
    // result is left as it was.
    EXPECT_EQ(RiPickResultGet(r, 7, &out), UNKNOWN_ITEM);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_NULL);
    EXPECT_EQ(RiPickResultGet(r, -1, &out), UNKNOWN_ITEM);
    EXPECT_EQ(RiPickResultSet(r, 7, &v), UNKNOWN_ITEM);
    out.type = RI_TYPE_FLOAT;
    EXPECT_EQ(RiPickResultGet(nullptr, 0, &out), BAD_ARG);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_FLOAT);
    EXPECT_EQ(RiPickResultGet(r, 0, nullptr), BAD_ARG);
    EXPECT_EQ(RiPickResultSet(nullptr, 0, &v), BAD_ARG);
    EXPECT_EQ(RiPickResultSet(r, 0, nullptr), BAD_ARG);
    EXPECT_EQ(RiPickResultDestroy(nullptr), BAD_ARG);
    EXPECT_EQ(RiPickResultDestroy(r), 0u);
}

TEST_F(PickTest, DestroyingRecordsAndListsCallsEachReleaseOnceAndKeepsRecordsWhenAsked) {
    g_released.clear();
    RtPickResult *a = RiPickResultCreate(), *b = RiPickResultCreate(), *c = RiPickResultCreate();
    ASSERT_TRUE(a && b && c);
    a->releaseCallBack = countRelease;
    // Destroying the record is what calls its release callback, so from here on the pointer a
    // serves only for the comparison below.
    EXPECT_EQ(RiPickResultDestroy(a), 0u);
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0], a);

    // Flag 0: only the nodes go; the records stay valid.
    RtGeomReference *list = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, b), c);
    b->releaseCallBack = countRelease;
    c->releaseCallBack = countRelease;
    EXPECT_EQ(RiPickResultListDestroy(list, 0), 0u);
    // The count stays at 1 although b and c both carry a release callback by now: with flag 0 the
    // records are not released at all.
    EXPECT_EQ(g_released.size(), 1u);
    RtData v{};
    v.u.d = 4;
    // Writing to b shows that it is still usable, which the next list relies on, as it takes in
    // the same two records again.
    EXPECT_EQ(RiPickResultSet(b, 5, &v), 0u);
    // Non-zero flag: each record is destroyed, null entries passed over.
    list = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, b), nullptr), c);
    EXPECT_EQ(RiPickResultListDestroy(list, 1), 0u);
    // One release from a, plus one each from b and c. Both records are gone now, so nothing more
    // may be destroyed here.
    EXPECT_EQ(g_released.size(), 3u);
    // An empty list is a valid thing to destroy and gives 0, unlike a null record passed to
    // RiPickResultDestroy, which is refused.
    EXPECT_EQ(RiPickResultListDestroy(nullptr, 1), 0u);
}

// Pick lists are generic reference lists: one made by the generic service
// goes through the list destroy like one the picking module made.
TEST_F(PickTest, PickListsMadeByTheGenericReferenceServiceAreDestroyedWithTheirRecords) {
    g_released.clear();
    RtPickResult *a = RiPickResultCreate(), *b = RiPickResultCreate();
    ASSERT_TRUE(a && b);
    a->releaseCallBack = countRelease;
    b->releaseCallBack = countRelease;
    RtGenericReference *list = RiGenericReferenceCreate(a);
    ASSERT_NE(list, nullptr);
    // The generic append takes a finished node, while RiPrimitiveReferenceAppend takes the entity
    // and makes the node itself. The node with a null entity checks that such entries are passed
    // over here too.
    list = RiGenericReferenceAppend(list, RiGenericReferenceCreate(nullptr));
    list = RiGenericReferenceAppend(list, RiGenericReferenceCreate(b));
    // The cast works only while both reference types have the same node layout and come from the
    // same allocation service; a change to either would show up here.
    EXPECT_EQ(RiPickResultListDestroy(reinterpret_cast<RtGeomReference *>(list), 1), 0u);
    EXPECT_EQ(g_released.size(), 2u);
    // And the other way round: nodes the picking module made go back through
    // the generic service.
    RtPickResult *c = RiPickResultCreate();
    ASSERT_NE(c, nullptr);
    RtGeomReference *mine = RiPrimitiveReferenceCreate(c);
    ASSERT_NE(mine, nullptr);
    // With a null second argument just the node is given back, so c is still alive and has to be
    // destroyed separately on the next line.
    EXPECT_EQ(RiGenericReferenceDestroy(reinterpret_cast<RtGenericReference *>(mine), nullptr), 0u);
    EXPECT_EQ(RiPickResultDestroy(c), 0u);
}

// ---- Scene rays ----

struct Hit {
    // Primitive and distance are copied out of the record, so a vector of hits stays readable
    // after the pick list has been destroyed.
    RtPrim *prim;
    double distance;
};
// Pick lists are rings: the last node points back to the first, so the walk ends on returning to
// its start, and an empty list is a null pointer. Entities are followed unchecked, so this suits
// lists from RiPickRay but not ones holding null entries.
std::vector<Hit> hitsOf(RtGeomReference *list) {
    std::vector<Hit> out;
    if (!list) return out;
    RtGeomReference *n = list;
    do {
        auto *r = (RtPickResult *)n->entity;
        out.push_back({r->primitive, r->distance});
        n = n->next;
    } while (n != list);
    return out;
}

TEST_F(PickTest, PickRayListsHitsNearestFirstWithPointAndNormal) {
    // The arguments of square are x, y, side length and z, as the hits show. From z = 10 looking
    // down, the planes at 5, 2 and 0 lie 5, 8 and 10 away. The scene order is deliberately not the
    // distance order, so the result must have been sorted.
    RtPrim *low = square(0, 0, 2, 0), *high = square(0, 0, 2, 5), *mid = square(0, 0, 2, 2);
    RtPrim *aside = square(10, 10, 1, 3);
    setScene({low, high, aside, mid});
    const double origin[3] = {1, 1, 10}, down[3] = {0, 0, -1};
    RtGeomReference *list = nullptr;
    ASSERT_EQ(RiPickRay(origin, down, 0, &list), 0u);
    const auto h = hitsOf(list);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].prim, high);
    EXPECT_EQ(h[1].prim, mid);
    EXPECT_EQ(h[2].prim, low);
    EXPECT_DOUBLE_EQ(h[0].distance, 5);
    EXPECT_DOUBLE_EQ(h[1].distance, 8);
    EXPECT_DOUBLE_EQ(h[2].distance, 10);
    auto *first = (RtPickResult *)list->entity;
    // The point is the origin advanced by the distance along the direction: (1, 1, 10) + 5 * (0,
    // 0, -1) = (1, 1, 5).
    EXPECT_DOUBLE_EQ(first->point[0], 1);
    EXPECT_DOUBLE_EQ(first->point[1], 1);
    EXPECT_DOUBLE_EQ(first->point[2], 5);
    // The squares' plane normal, as stored: +z, unit length here.
    EXPECT_NEAR(first->normal[2], 1, 1e-12);
    EXPECT_NEAR(first->normal[0], 0, 1e-12);
    RiPickResultListDestroy(list, 1);

    // A ray pointing away from everything, and one starting between the
    // squares (the one behind the origin is rejected by the range).
    const double up[3] = {0, 0, 1}, between[3] = {1, 1, 3};
    ASSERT_EQ(RiPickRay(origin, up, 0, &list), 0u);
    // list still held the address of the destroyed list before this call, so the null proves that
    // a miss overwrites the caller's pointer.
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(RiPickRay(between, down, 0, &list), 0u);
    const auto h2 = hitsOf(list);
    // From z = 3 the square at 5 is behind the origin, leaving those at 2 and 0, at distances 1
    // and 3.
    ASSERT_EQ(h2.size(), 2u);
    EXPECT_EQ(h2[0].prim, mid);
    EXPECT_EQ(h2[1].prim, low);
    RiPickResultListDestroy(list, 1);
}

// All three squares coincide at distance 4. A new hit goes in front of those at an equal distance,
// so the scene order a, b, c comes back as c, b, a. Callers that take the first record get the
// primitive listed last.
TEST_F(PickTest, EqualDistancesPutTheLaterScenePrimitiveFirst) {
    RtPrim *a = square(0, 0, 2, 0), *b = square(0, 0, 2, 0), *c = square(0, 0, 2, 0);
    setScene({a, b, c});
    const double origin[3] = {1, 1, 4}, down[3] = {0, 0, -1};
    RtGeomReference *list = nullptr;
    ASSERT_EQ(RiPickRay(origin, down, 0, &list), 0u);
    const auto h = hitsOf(list);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].prim, c);
    EXPECT_EQ(h[1].prim, b);
    EXPECT_EQ(h[2].prim, a);
    RiPickResultListDestroy(list, 1);
}

TEST_F(PickTest, NoPrimitiveListGivesAnEmptyResult) {
    const double origin[3] = {0, 0, 0}, dir[3] = {1, 0, 0};
    // The pointer starts as a non-null dummy that must not be followed; the check below then shows
    // that the call itself stored the null.
    RtGeomReference *list = (RtGeomReference *)&list;
    ASSERT_EQ(RiPickRay(origin, dir, 0, &list), 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(RiPickScreenPoint(3, 3), nullptr);
}

TEST_F(PickTest, RefusedArgumentsCastNothing) {
    setScene({square(0, 0, 1, 0)});
    const double origin[3] = {0.5, 0.5, 1}, dir[3] = {0, 0, -1};
    RtGeomReference *list = nullptr;
    EXPECT_EQ(RiPickRay(nullptr, dir, 0, &list), BAD_ARG);
    EXPECT_EQ(RiPickRay(origin, nullptr, 0, &list), BAD_ARG);
    EXPECT_EQ(RiPickRay(origin, dir, 0, nullptr), BAD_ARG);
    // The third argument has to be 0; any other value tried here is refused as a whole, with
    // nothing cast.
    EXPECT_EQ(RiPickRay(origin, dir, 1, &list), BAD_ARG);
    EXPECT_EQ(list, nullptr);
    // A lambda without captures converts to the plain function pointer the service expects. It
    // does nothing, since each call below is refused for another argument.
    RtPickHitFunc hit = [](RtPickResult *, const RtDouble *, const RtDouble *, RtPrim *, void *) -> RtStatus {
        return 0;
    };
    // The record has no primitive, which is enough here because the arguments are refused before
    // the list matters.
    RtPickResult *r = RiPickResultCreate();
    RtGeomReference *records = RiPrimitiveReferenceCreate(r);
    EXPECT_EQ(RiPickRayList(nullptr, dir, records, hit, nullptr), BAD_ARG);
    EXPECT_EQ(RiPickRayList(origin, nullptr, records, hit, nullptr), BAD_ARG);
    EXPECT_EQ(RiPickRayList(origin, dir, nullptr, hit, nullptr), BAD_ARG);
    EXPECT_EQ(RiPickRayList(origin, dir, records, nullptr, nullptr), BAD_ARG);
    RiPickResultListDestroy(records, 1);
}

// ---- The ray tests ----

// One ray against a one-primitive scene: hit or not, and the distance.
struct RayCase {
    const char *name;
    Pos origin, direction;
    bool hit;
    // Counted in multiples of the direction vector, not in units of length. The slanted case runs
    // from (0, 1, 2) along (0.5, 0, -1) and reaches (1, 1, 0) after 2 steps, though the path is
    // about 2.24 long.
    double distance;
};

// Casts every case against whatever scene is set at the time. The scene should hold a single
// primitive, because a hit is expected to give exactly one record.
void expectRays(const std::vector<RayCase> &cases) {
    for (const RayCase &c : cases) {
        RtGeomReference *list = nullptr;
        ASSERT_EQ(RiPickRay(c.origin.data(), c.direction.data(), 0, &list), 0u) << c.name;
        const auto h = hitsOf(list);
        EXPECT_EQ(h.size(), c.hit ? 1u : 0u) << c.name;
        // EXPECT_EQ does not stop the test, so the size is tested again before h[0] is read;
        // otherwise a missing hit would read past an empty vector.
        if (c.hit && h.size() == 1) {
            EXPECT_NEAR(h[0].distance, c.distance, 1e-9) << c.name;
        }
        // On a miss the list is null, which the destroy call accepts, so no branch is needed.
        RiPickResultListDestroy(list, 1);
    }
}

// The last argument of square makes it one-sided when false. Edges and corners count as inside,
// while 0.001 beyond the edge misses. The almost parallel ray would reach the plane only after
// about 5556 steps, far outside the square.
TEST_F(PickTest, OneSidedPolygonsAreHitFromTheFrontOnly) {
    setScene({square(0, 0, 2, 0, false)});
    expectRays({
                       {"front", {1, 1, 3}, {0, 0, -1}, true, 3},
                       {"behind", {1, 1, -3}, {0, 0, 1}, false, 0},
                       {"on the edge", {2, 1, 1}, {0, 0, -1}, true, 1},
                       {"corner", {0, 0, 1}, {0, 0, -1}, true, 1},
                       {"just outside", {2.001, 1, 1}, {0, 0, -1}, false, 0},
                       {"almost parallel", {-1, 1, 0.5}, {1, 0, -0.00009}, false, 0},
                       {"slanted", {0, 1, 2}, {0.5, 0, -1}, true, 2},
                   });
    // Same square, now two-sided: the ray from behind that missed before hits at 3. A plane behind
    // the origin still gives nothing, whichever side faces the ray.
    setScene({square(0, 0, 2, 0, true)});
    expectRays({
                       {"two-sided from behind", {1, 1, -3}, {0, 0, 1}, true, 3},
                       {"two-sided behind origin", {1, 1, 3}, {0, 0, 1}, false, 0},
                   });
}

// Both off-edge rays stay within the triangle's box, which runs from 0 to 2, so the edge test
// alone decides. At x = 1.000005 the sum x + y exceeds 2 by 0.000005 and counts as a hit; at
// 1.0001 it exceeds it by 0.0001 and does not.
TEST_F(PickTest, RaysThroughAnEdgeWithinTheRelativeToleranceHit) {
    // The slanted edge x + y = 2 of a triangle, inside its box.
    setScene({polygon({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, false)});
    expectRays({
        {"on the edge", {1, 1, 1}, {0, 0, -1}, true, 1},
        {"within tolerance", {1.000005, 1, 1}, {0, 0, -1}, true, 1},
        {"beyond tolerance", {1.0001, 1, 1}, {0, 0, -1}, false, 0},
        {"inside", {0.5, 0.5, 1}, {0, 0, -1}, true, 1},
    });
}

TEST_F(PickTest, AxisParallelRaysPassTheBoxTestOnlyWithinTheExtent) {
    // A square in the plane x = 1 spanning y and z in [0, 2]: rays along x
    // have y and z components of zero.
    setScene({polygon({{1, 0, 0}, {1, 2, 0}, {1, 2, 2}, {1, 0, 2}})});
    // The box is flat in x, and a plane at x = 1 seen from x = -5 is 6 away. The tiny y component
    // moves the ray by only 0.000003 over that distance, so it must behave like an exact zero
    // rather than upset the box test.
    expectRays({
                       {"inside", {-5, 1, 1}, {1, 0, 0}, true, 6},
                       {"on the box's bound", {-5, 2, 1}, {1, 0, 0}, true, 6},
                       {"tiny component within", {-5, 1, 1}, {1, 5e-7, 0}, true, 6},
                       {"outside the extent", {-5, 2.5, 1}, {1, 0, 0}, false, 0},
                   });
}

TEST_F(PickTest, ClosedMeshGivesOneRecordAtItsNearestCrossing) {
    RtPrim *cube = box({0, 0, 0}, {1, 1, 1});
    setScene({cube});
    for (const Pos dir : {Pos{0, 0, -1}, Pos{0, 0, 1}, Pos{1, 0, 0}, Pos{-1, 0, 0}}) {
        Pos origin = {0.5, 0.5, 0.5};
        // Pulls the origin back 4 from the cube's centre, against the ray. For (0, 0, -1) it
        // starts at z = 4.5 and meets the face at z = 1 after 3.5; the far face at 4.5 must not
        // add a second record.
        for (int a = 0; a < 3; ++a) origin[a] -= 4 * dir[a];
        RtGeomReference *list = nullptr;
        ASSERT_EQ(RiPickRay(origin.data(), dir.data(), 0, &list), 0u);
        const auto h = hitsOf(list);
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h[0].prim, cube);
        EXPECT_NEAR(h[0].distance, 3.5, 1e-12);
        // The face met first: its outward normal opposes the ray.
        auto *r = (RtPickResult *)list->entity;
        // The dot product of two unit vectors is -1 only when they are exactly opposed, so this
        // checks the normal's length and its direction at once.
        EXPECT_NEAR(r->normal[0] * dir[0] + r->normal[1] * dir[1] + r->normal[2] * dir[2], -1, 1e-12);
        RiPickResultListDestroy(list, 1);
    }
    // A one-sided cube seen from inside shows nothing.
    RtPrim *single = box({0, 0, 0}, {1, 1, 1}, false);
    setScene({single});
    expectRays({{"inside one-sided", {0.5, 0.5, 0.5}, {0, 0, 1}, false, 0},
                    {"outside one-sided", {0.5, 0.5, 3}, {0, 0, -1}, true, 2}});
}

TEST_F(PickTest, VertexNormalsAreInterpolatedAtTheHit) {
    const std::vector<Pos> pts = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    // The x component runs from -1 at x = 0 to 1 at x = 2 while z stays 1, so the expected ratio
    // at the hit is x - 1: for x = 0.5 that is -0.5. Nothing varies with y, so the ray's y of 0.7
    // has no influence.
    const std::vector<Pos> normals = {{-1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {-1, 0, 1}};
    setScene({polygon(pts, true, &normals)});
    const struct {
        double x;
        double nx;
    } cases[] = {{0.5, -0.5}, {1, 0}, {1.5, 0.5}};
    for (const auto &c : cases) {
        const double origin[3] = {c.x, 0.7, 5}, dir[3] = {0, 0, -1};
        RtGeomReference *list = nullptr;
        ASSERT_EQ(RiPickRay(origin, dir, 0, &list), 0u);
        ASSERT_NE(list, nullptr);
        auto *r = (RtPickResult *)list->entity;
        // The interpolated normal as the kernel's vertex interpolation gives
        // it: along the linear blend of the corner normals.
        ASSERT_GT(r->normal[2], 0) << c.x;
        // Comparing x with z cancels the length, so the check holds whether or not the
        // interpolated normal was brought to unit length.
        EXPECT_NEAR(r->normal[0] / r->normal[2], c.nx, 1e-9) << c.x;
        EXPECT_NEAR(r->normal[1], 0, 1e-9) << c.x;
        RiPickResultListDestroy(list, 1);
    }
}

TEST_F(PickTest, GroupsInstancesPolylinesAndTransformedMeshesAreTestedThroughExpansion) {
    // A transformed cube: the unit cube moved by (5, 0, 0).
    RtPrim *cube = box({0, 0, 0}, {1, 1, 1});
    RtTransform *t = RiTransformCreate();
    const RtVector offset = {5, 0, 0};
    ASSERT_EQ(RiTransformTranslate(t, offset), 0u);
    ASSERT_EQ(RiPrimitiveSetTransform(cube, t), 0u);
    // The caller's transform can go at once: the cube is still hit at its moved place afterwards,
    // so it does not depend on this object.
    RiTransformDestroy(t);
    // Makes sure the transform is still kept beside the vertices; otherwise the rays below would
    // not test a transformed mesh at all.
    ASSERT_TRUE(RiPrimitiveGetFlags(cube) & RI_PRIM_HAS_TRANSFORM);
    setScene({cube});
    expectRays({{"moved cube", {5.5, 0.5, 4}, {0, 0, -1}, true, 3},
                    {"where the cube was", {0.5, 0.5, 4}, {0, 0, -1}, false, 0}});

    // A group of two squares: the group is the one record, at the nearer.
    RtPrim *a = RiPrimitiveCopy(square(0, 0, 1, 0), nullptr), *b = RiPrimitiveCopy(square(0, 0, 1, 2), nullptr);
    RtGeomReference *members = refs({a, b});
    RtPrim *group = RiPrimitiveCreateGroup(members);
    // Flag 0 gives back just the nodes; the two squares are needed by the group and are handed to
    // owned below.
    RiPrimitiveReferenceDestroy(members, 0);
    ASSERT_NE(group, nullptr);
    // The group enters owned ahead of its members, and the instance is later put in front of
    // everything, so a container comes before what it refers to. Keep that order when adding
    // primitives here.
    owned.push_back(group);
    owned.push_back(a);
    owned.push_back(b);
    setScene({group});
    RtGeomReference *list = nullptr;
    const double origin[3] = {0.5, 0.5, 5}, down[3] = {0, 0, -1};
    ASSERT_EQ(RiPickRay(origin, down, 0, &list), 0u);
    auto h = hitsOf(list);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].prim, group);
    // The upper member at z = 2 is 3 away from z = 5. The lower one would be at 5 but adds no
    // record of its own.
    EXPECT_NEAR(h[0].distance, 3, 1e-12);
    RiPickResultListDestroy(list, 1);

    // An instance of the group.
    RtGeomReference *one = refs({group});
    RtPrim *instance = RiPrimitiveCreateInstance(one);
    RiPrimitiveReferenceDestroy(one, 0);
    ASSERT_NE(instance, nullptr);
    owned.insert(owned.begin(), instance);
    setScene({instance});
    ASSERT_EQ(RiPickRay(origin, down, 0, &list), 0u);
    h = hitsOf(list);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].prim, instance);
    EXPECT_NEAR(h[0].distance, 3, 1e-12);
    RiPickResultListDestroy(list, 1);
}

// ---- Rays against a caller's list ----

struct Heard {
    RtPickResult *record;
    Pos origin, direction;
    RtPrim *prim;
    Pos world;
    Pos normal;
};
std::vector<Heard> g_heard;

// Stands in as the hit callback and copies what it is given during the call, reading position and
// normal from the hit vertex. A property that cannot be read leaves zeros in its place, which the
// checks on the values would then reveal.
RtStatus hear(RtPickResult *record, const RtDouble *origin, const RtDouble *direction, RtPrim *prim, void *vertex) {
    Heard h{record, {origin[0], origin[1], origin[2]}, {direction[0], direction[1], direction[2]}, prim, {}, {}};
    RtData d{};
    if (vertex && RiVertexGetProperty(prim, vertex, RI_VERT_WORLD, &d) == 0 && d.u.ptr)
        std::memcpy(h.world.data(), d.u.ptr, sizeof h.world);
    // Cleared again so that a failed second query cannot leave the position's pointer behind to be
    // copied as the normal.
    d = RtData{};
    if (vertex && RiVertexGetProperty(prim, vertex, RI_VERT_NORMAL, &d) == 0 && d.u.ptr)
        std::memcpy(h.normal.data(), d.u.ptr, sizeof h.normal);
    g_heard.push_back(h);
    return 0;
}

TEST_F(PickTest, PickRayListReportsEachHitThroughTheCallbackWithTheHitVertex) {
    g_heard.clear();
    g_released.clear();
    // The y component grows from 0 at y = 0 to 1 at y = 2 with z fixed at 1, so at the ray's y of
    // 0.5 the ratio of y to z must be 0.25.
    const std::vector<Pos> normals = {{0, 0, 1}, {0, 0, 1}, {0, 1, 1}, {0, 1, 1}};
    RtPrim *near = polygon({{0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}}, true, &normals);
    RtPrim *far = square(0, 0, 2, 0), *missed = square(10, 10, 1, 0);
    RtPickResult *r1 = RiPickResultCreate(), *r2 = RiPickResultCreate(), *r3 = RiPickResultCreate(),
                 *empty = RiPickResultCreate();
    r1->primitive = far, r2->primitive = near, r3->primitive = missed;
    RtGeomReference *list = nullptr;
    for (RtPickResult *r : {r1, empty, r2, r3}) list = RiPrimitiveReferenceAppend(list, r);
    // The append hands back the node it has just added, so list now stands at the null entry.
    // Three steps on from there pass r1 and empty and arrive at r2.
    list = RiPrimitiveReferenceAppend(list, nullptr);
    const double origin[3] = {1, 0.5, 6}, down[3] = {0, 0, -1};
    // Started from the node of r2: r2, r3, the null entry, r1, empty.
    ASSERT_EQ(RiPickRayList(origin, down, list->next->next->next, hear, countRelease), 0u);
    // Only two calls: the square of r3 lies off the ray, empty has no primitive and the last node
    // has no record. The calls follow the ring from the starting node.
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[0].record, r2);
    EXPECT_EQ(g_heard[0].prim, near);
    EXPECT_EQ(g_heard[1].record, r1);
    EXPECT_EQ(g_heard[1].prim, far);
    for (const Heard &h : g_heard) {
        EXPECT_EQ(h.origin, (Pos{1, 0.5, 6}));
        EXPECT_EQ(h.direction, (Pos{0, 0, -1}));
    }
    // The hit vertex holds the properties at the hit.
    EXPECT_NEAR(g_heard[0].world[0], 1, 1e-9);
    EXPECT_NEAR(g_heard[0].world[1], 0.5, 1e-9);
    EXPECT_NEAR(g_heard[0].world[2], 2, 1e-9);
    ASSERT_GT(g_heard[0].normal[2], 0);
    EXPECT_NEAR(g_heard[0].normal[1] / g_heard[0].normal[2], 0.25, 1e-9);
    EXPECT_NEAR(g_heard[1].world[2], 0, 1e-9);
    // The results are not kept in the records; the callbacks are.
    EXPECT_EQ(r1->hitCallBack, hear);
    // The callbacks are stored in a record with a primitive even when the ray misses it, as for
    // r3, but a record without a primitive is left untouched.
    EXPECT_EQ(r3->releaseCallBack, countRelease);
    EXPECT_EQ(empty->releaseCallBack, nullptr);
    RiPickResultListDestroy(list, 1);
    // One release each for r1, r2 and r3. The record without a primitive is destroyed too, but has
    // no callback to count it.
    EXPECT_EQ(g_released.size(), 3u);
}

// ---- Interrupts ----

RtStatus alwaysInterrupt(void *) { return 1; }

// Adds the driver module and a started system to the picking fixture, so that there is a driver
// interrupt check for the test to replace.
class PickInterruptTest : public PickTest {
protected:
    void SetUp() override {
        PickTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
};

// The walk goes in scene order and looks at the interrupt after a primitive has been tested, so a
// is kept although it is the farthest of the three. The call still returns 0; the caller learns of
// the early stop from the status word.
TEST_F(PickInterruptTest, AnInterruptStopsTheSceneWalkAndKeepsWhatWasFound) {
    RtPrim *a = square(0, 0, 1, 0), *b = square(0, 0, 1, 1), *c = square(0, 0, 1, 2);
    setScene({a, b, c});
    RtFunc saved = RiCallBackGet(0x1A001Au);
    // A refused replacement means the interrupt cannot be simulated, so the test is skipped.
    // Nothing was changed in that case and nothing needs restoring.
    if (RiCallBackSet(0x1A001Au, (RtFunc)alwaysInterrupt) != 0) GTEST_SKIP() << "no driver interrupt check to replace";
    const double origin[3] = {0.5, 0.5, 5}, down[3] = {0, 0, -1};
    RtGeomReference *list = nullptr;
    EXPECT_EQ(RiPickRay(origin, down, 0, &list), 0u);
    const auto h = hitsOf(list);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].prim, a);
    RtData word{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word), 0u);
    // The control hands back a pointer to the status word, not its value; bit 0x40 is the one
    // expected to be set after the interrupt.
    EXPECT_EQ(*(RtNat32 *)word.u.ptr & 0x40u, 0x40u);
    RiPickResultListDestroy(list, 1);
    // The table outlives this test body, so the saved function goes back in; otherwise later picks
    // would be interrupted too.
    RiCallBackSet(0x1A001Au, saved);
}

} // namespace

namespace {

// Where RiPickRay folds a group into one record at its nearest hit, RiPickRayList calls back for
// each member the ray meets, all with the same record.
TEST_F(PickTest, PickRayListHearsOfEveryExpandedMemberHit) {
    g_heard.clear();
    RtPrim *a = RiPrimitiveCopy(square(0, 0, 1, 0), nullptr), *b = RiPrimitiveCopy(square(0, 0, 1, 2), nullptr);
    RtGeomReference *members = refs({a, b});
    RtPrim *group = RiPrimitiveCreateGroup(members);
    RiPrimitiveReferenceDestroy(members, 0);
    ASSERT_NE(group, nullptr);
    owned.push_back(group);
    owned.push_back(a);
    owned.push_back(b);
    RtPickResult *r = RiPickResultCreate();
    r->primitive = group;
    RtGeomReference *list = RiPrimitiveReferenceCreate(r);
    const double origin[3] = {0.5, 0.5, 5}, down[3] = {0, 0, -1};
    // The release callback may be null, while a null hit callback is refused.
    ASSERT_EQ(RiPickRayList(origin, down, list, hear, nullptr), 0u);
    // One call per member hit, naming the expanded member, not the group.
    ASSERT_EQ(g_heard.size(), 2u);
    std::vector<double> heights;
    for (const Heard &h : g_heard) {
        EXPECT_EQ(h.record, r);
        EXPECT_NE(h.prim, group);
        EXPECT_NE(h.prim, nullptr);
        heights.push_back(h.world[2]);
    }
    // Sorted because the test does not depend on the order in which the members are expanded; the
    // heights 0 and 2 tell the two squares apart.
    std::sort(heights.begin(), heights.end());
    EXPECT_NEAR(heights[0], 0, 1e-9);
    EXPECT_NEAR(heights[1], 2, 1e-9);
    RiPickResultListDestroy(list, 1);
}

} // namespace

namespace {

// A procedural class whose data is a template polygon: expansion hands out
// a copy of it, and its bounds are the template's.
RtGeomReference *templateExpand(RtPrim *p, void *data, RtContents *contents, RtNat32) {
    // data is the template given when the procedural primitive was created. A copy is handed out
    // so that the template stays whole for further expansions; a failed copy is reported as no
    // product.
    RtPrim *copy = RiPrimitiveCopy((RtPrim *)data, nullptr);
    if (!copy) return nullptr;
    // Brings the copy in line with the procedural primitive it came from before it is returned as
    // a list of one node.
    RiPrimitiveExpandUpdate(p, copy, 1);
    return RiPrimitiveReferenceCreate(copy);
}
// Passes the template's six bounds on to the procedural primitive. They have to enclose what
// templateExpand produces, or rays could be turned away before the expansion is tried.
RtStatus templateBounds(RtPrim *p, void *data) {
    double b[6];
    RiPrimitiveGetBounds((RtPrim *)data, b);
    return RiPrimitiveSetBounds(p, b);
}

TEST_F(PickTest, ProceduralPrimitivesAreTestedThroughTheirExpansion) {
    RtPrim *shape = square(0, 0, 2, 1);
    RtProceduralClass *cls = RiProceduralClassCreate();
    ASSERT_NE(cls, nullptr);
    RiProceduralClassSetCallBack(cls, RI_PROC_EXPAND, (RtFunc)templateExpand);
    RiProceduralClassSetCallBack(cls, RI_PROC_BOUNDS, (RtFunc)templateBounds);
    RtPrim *proc = RiPrimitiveCreateProcedural(cls, shape);
    ASSERT_NE(proc, nullptr);
    // Placed at the front so that the erase of the first entry at the end removes exactly this
    // primitive.
    owned.insert(owned.begin(), proc);
    setScene({proc});
    expectRays({{"through the product", {1, 1, 5}, {0, 0, -1}, true, 4},
                {"beside the product", {3, 1, 5}, {0, 0, -1}, false, 0}});
    RtGeomReference *list = nullptr;
    const double origin[3] = {1, 1, 5}, down[3] = {0, 0, -1};
    ASSERT_EQ(RiPickRay(origin, down, 0, &list), 0u);
    ASSERT_NE(list, nullptr);
    // The record names the primitive in the scene, not the copy that the expansion made and the
    // ray actually met.
    EXPECT_EQ(((RtPickResult *)list->entity)->primitive, proc);
    RiPickResultListDestroy(list, 1);
    // The order matters: the scene lets go of the primitive, then it is destroyed and dropped from
    // owned so that no stale pointer is left there, and the class goes last because the primitive
    // uses its callbacks.
    RiPrimitiveListSet(nullptr);
    RiPrimitiveDestroy(proc);
    owned.erase(owned.begin());
    RiProceduralClassDestroy(cls);
}

// ---- Wide polylines ----

class GeomPolylineFixPickTest : public PickTest {};

TEST_F(GeomPolylineFixPickTest, WidePolylinesAreHitAlongTheirSegmentsOnly) {
    // Seen from above, at 200 x 200 pixels across about 8 units: a line 4
    // pixels wide covers some 0.08 units on each side.
    const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const RtVector up = {0, 1, 0};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, 2, 45), 0u);
    ASSERT_EQ(RiViewSetClipping(nullptr, 1, 40), 0u);
    ASSERT_EQ(RiViewSetResolution(nullptr, 200, 200, 1.0), 0u);
    // The width is given in pixels, so picking needs an evaluated view to turn it into scene
    // units; this comes after all the settings it depends on.
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    // An open polyline of two segments, made by the builder.
    const std::vector<Pos> pts = {{-2, -1, 0}, {2, -1, 0}, {2, 1, 0}};
    RtPropertyId world = RI_VERT_WORLD;
    RtData data = makePointer((void *)pts.data());
    RtPrim *line = RiPrimitiveCreatePolyLine((RtNat32)pts.size(), 1, &world, &data);
    ASSERT_NE(line, nullptr);
    owned.push_back(line);
    // At distance 10 a 45 degree field spans 2 * 10 * tan(22.5), about 8.28 units over 200 pixels.
    // Four pixels are then about 0.166 units, or 0.083 on each side, so an offset of 0.05 hits and
    // one of 0.2 misses.
    RtNat32 width = 4;
    RtData w = makePointer(&width);
    ASSERT_EQ(RiPrimitiveSetProperty(line, RI_PROP_LINE_WIDTH, &w), 0u);
    setScene({line});
    // The line lies at z = 0, hence the distance of 4. The last case aims at (0, 0), the midpoint
    // between the end (2, 1) and the start (-2, -1), which only a wrongly closed polyline would
    // cover.
    expectRays({
        {"the middle of the first segment", {0, -1, 4}, {0, 0, -1}, true, 4},
        {"just inside its width", {0, -1.05, 4}, {0, 0, -1}, true, 4},
        {"beside it", {0, -0.8, 4}, {0, 0, -1}, false, 0},
        {"the middle of the second segment", {2, 0, 4}, {0, 0, -1}, true, 4},
        {"beside that one", {1.8, 0, 4}, {0, 0, -1}, false, 0},
        {"where a closing segment would run", {0, 0, 4}, {0, 0, -1}, false, 0},
    });
}

} // namespace
