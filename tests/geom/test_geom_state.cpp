// The geometry state: the standard graph, cached query results, change
// propagation and the life of states.
#include "geom_fixture.h"

namespace {

// Counts runs of countingEvaluate. Being global it outlives a test, so SetUp zeroes it and a test
// reads its own runs alone.
int g_evaluations;
RtStatus countingEvaluate(RtGeometryQuery *query, RtNat32, RtQueryResult *result) {
    ++g_evaluations;
    // The value is the element's own data pointer. Nothing else is queried here, so one evaluation
    // of a key adds exactly one to the counter.
    return RiQueryResultSetResult(result, RiGeometryElementGetData(RiGeometryQueryGetElement(query)));
}

int g_notices;
RtStatus countingSubscriber(RtSubscriber *, RtGeometryElement *, RtGeometryQuery *, RtQueryResult *, RtNat32, void *,
                            RtInt32 *) {
    // The comma operator counts first and then yields 0, the success status.
    return ++g_notices, 0;
}

RtNat32 flagsOf(RtQueryResult *r) {
    // Starting from 0 makes a getter that writes nothing read as "no flags set". The tests look at
    // bit 0, which is up while the cached value is valid.
    RtNat32 f = 0;
    RiQueryResultGetFlags(r, &f);
    return f;
}

} // namespace

class GeomStateTest : public GeomTest {
protected:
    void SetUp() override {
        GeomTest::SetUp();
        g_evaluations = 0;
        g_notices = 0;
        // Replaces the evaluator in slot 0 of classes 2 to 5. Class 1 is left as it is, so
        // g_evaluations does not count it. A failed assertion here ends SetUp and the test body is
        // not run.
        for (RtNat32 c = 2; c <= 5; ++c) ASSERT_EQ(RiGeometryQuerySetCallBack(c, 0, (RtFunc)countingEvaluate), 0u);
    }
};

TEST_F(GeomStateTest, RepeatedQueryReusesTheResultUntilReleased) {
    RtQueryResult *a = nullptr, *b = nullptr;
    ASSERT_EQ(RiGeometryStateQuery(nullptr, 3, nullptr, &a), 0u);
    ASSERT_EQ(RiGeometryStateQuery(nullptr, 3, nullptr, &b), 0u);
    EXPECT_EQ(a, b);
    // The second query was served from the cache: it added a user (2 in all) but no evaluation.
    // Two clears then take the count from 2 to 0, and the valid bit drops with the last user.
    EXPECT_EQ(g_evaluations, 1);
    EXPECT_EQ(RiQueryResultGetUserCount(a), 2u);
    EXPECT_EQ(flagsOf(a) & 1u, 1u);
    EXPECT_EQ(RiGeometryStateQueryClear(nullptr, 3, nullptr), 0u);
    EXPECT_EQ(RiGeometryStateQueryClear(nullptr, 3, nullptr), 0u);
    EXPECT_EQ(RiQueryResultGetUserCount(a), 0u);
    EXPECT_EQ(flagsOf(a) & 1u, 0u);
    // With releasing off the last use is pinned and the value stays valid.
    RtData off = makeNat32(0, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiControlSet(0x2000B, &off), 0u);
    ASSERT_EQ(RiGeometryStateQuery(nullptr, 3, nullptr, &a), 0u);
    EXPECT_EQ(RiGeometryStateQueryClear(nullptr, 3, nullptr), 0u);
    // The same query and clear as above would have gone from 1 to 0; with the control off the
    // count stops at 1.
    EXPECT_EQ(RiQueryResultGetUserCount(a), 1u);
    EXPECT_EQ(flagsOf(a) & 1u, 1u);
}

TEST_F(GeomStateTest, NewInputListInvalidatesEveryResultAndCallsSubscribers) {
    // Six slots let the index equal the key; r[0] stays unused.
    RtQueryResult *r[6] = {};
    for (RtNat32 k = 1; k <= 5; ++k) ASSERT_EQ(RiGeometryStateQuery(nullptr, k, nullptr, &r[k]), 0u);
    RtSubscriber *sub = RiSubscriberCreate();
    sub->function = countingSubscriber;
    // The subscriber sits on key 4 while the change enters through the input list, so its single
    // notice shows that the change travelled through the graph.
    ASSERT_EQ(RiQueryResultAddSubscriber(r[4], sub), 0u);
    int list = 0;
    ASSERT_EQ(RiGeometryStateSetInputList(nullptr, &list), 0u);
    for (RtNat32 k = 1; k <= 5; ++k) {
        EXPECT_EQ(flagsOf(r[k]) & 1u, 0u) << k;
        EXPECT_EQ(RiQueryResultGetUserCount(r[k]), 0u) << k;
    }
    EXPECT_EQ(g_notices, 1);
    RtQueryResult *again = nullptr;
    // The old result is no longer valid, so key 1 has to be queried again before its value can be
    // compared with the new list.
    ASSERT_EQ(RiGeometryStateQuery(nullptr, 1, nullptr, &again), 0u);
    void *value = nullptr;
    RiQueryResultGetResult(again, &value);
    EXPECT_EQ(value, &list);
    void *input = nullptr;
    EXPECT_EQ(RiGeometryStateGetInputList(nullptr, &input), 0u);
    EXPECT_EQ(input, &list);
    // The subscriber is taken off the result before it is destroyed, so the result keeps no
    // pointer to it.
    EXPECT_EQ(RiQueryResultRemoveSubscriber(r[4], sub), 0u);
    EXPECT_EQ(RiSubscriberDestroy(sub), 0u);
}

TEST_F(GeomStateTest, RemovingAnElementNotifiesWithoutInvalidating) {
    RtQueryResult *r = nullptr;
    ASSERT_EQ(RiGeometryStateQuery(nullptr, 4, nullptr, &r), 0u);
    RtGeometryElement *e = nullptr;
    // Fetched before the removal, because the same pointer is put back at the end of the test.
    ASSERT_EQ(RiGeometryStateGetElement(nullptr, 0, 4, &e), 0u);
    ASSERT_EQ(RiGeometryStateRemoveElement(nullptr, 0, 4), 0u);
    EXPECT_EQ(flagsOf(r) & 1u, 1u);
    EXPECT_EQ(RiGeometryStateRemoveElement(nullptr, 0, 4), 0x20000022u);
    EXPECT_TRUE(sawDiagnostic(1228));
    // The first number is refused when it is 2, a bad argument; an unused slot under 0 gives
    // 0x20000022 instead.
    EXPECT_EQ(RiGeometryStateRemoveElement(nullptr, 2, 4), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1226));
    EXPECT_EQ(RiGeometryStateAddElement(nullptr, 0, 4, e), 0u);
    // The key is occupied again after the line above, and an occupied key is not overwritten.
    EXPECT_EQ(RiGeometryStateAddElement(nullptr, 0, 4, e), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1227));
}

TEST_F(GeomStateTest, StatesLiveByTheirReferences) {
    RtGeometryState *def = RiGeometryStateGet();
    ASSERT_NE(def, nullptr);
    // The default state cannot be destroyed by a caller, and the refusal leaves it current.
    EXPECT_EQ(RiGeometryStateDestroy(def), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1219));
    EXPECT_EQ(RiGeometryStateGet(), def);
    RtGeometryState *s = RiGeometryStateCreate();
    ASSERT_NE(s, nullptr);
    RtNat32 ctx = 0;
    EXPECT_EQ(RiGeometryStateSetContext(s, 6), 0u);
    EXPECT_EQ(RiGeometryStateGetContext(s, &ctx), 0u);
    EXPECT_EQ(ctx, 6u);
    EXPECT_EQ(RiGeometryStateGetContext(s, nullptr), RI_ERR_BAD_ARG);
    // One reference comes from creation and one from being current, so it takes two destroys to
    // end s.
    ASSERT_EQ(RiGeometryStateSet(s), 0u); // s: 2 references
    EXPECT_EQ(RiGeometryStateGet(), s);
    EXPECT_EQ(RiGeometryStateDestroy(s), 0u); // one left, stays current
    EXPECT_TRUE(sawDiagnostic(1230));
    EXPECT_EQ(RiGeometryStateGet(), s);
    // Emptied so that 1229 can only come from the destroy that follows.
    capturedDiagnostics().clear();
    EXPECT_EQ(RiGeometryStateDestroy(s), 0u); // the last: the default becomes current
    EXPECT_TRUE(sawDiagnostic(1229));
    EXPECT_EQ(RiGeometryStateGet(), def);
    EXPECT_EQ(RiGeometryStateSet(nullptr), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1222));
    EXPECT_EQ(RiGeometryStateDestroy(nullptr), RI_ERR_BAD_ARG);
    // Reading or writing a state is not supported, and says so.
    EXPECT_EQ(RiGeometryStateRead(def, nullptr), RI_ERR_UNSUPPORTED);
    EXPECT_EQ(RiGeometryStateWrite(def, nullptr), RI_ERR_UNSUPPORTED);
}

TEST_F(GeomStateTest, QueryClassesAndTheirSlots) {
    // Class 1 exists already, and a class cannot be defined twice.
    EXPECT_EQ(RiGeometryQueryDefinitionCreate(1), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiGeometryQueryDefinitionCreate(40), 0u);
    RtFunc f = nullptr;
    EXPECT_EQ(RiGeometryQuerySetCallBack(40, 9, (RtFunc)countingEvaluate), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiGeometryQuerySetCallBack(41, 0, (RtFunc)countingEvaluate), 0x20000022u);
    ASSERT_EQ(RiGeometryQuerySetCallBack(40, 0, (RtFunc)countingEvaluate), 0u);
    ASSERT_EQ(RiGeometryQueryGetCallBack(40, 0, &f), 0u);
    EXPECT_EQ(f, (RtFunc)countingEvaluate);
    // A key with a class gets an element and a query on first use.
    RtQueryResult *r = nullptr;
    ASSERT_EQ(RiGeometryStateQuery(nullptr, 40, nullptr, &r), 0u);
    EXPECT_NE(r, nullptr);
    int data = 0;
    EXPECT_EQ(RiGeometryStateElementSetData(nullptr, 40, &data), 0u);
    // Writing the element's data invalidates the cached result that was computed from it.
    EXPECT_EQ(flagsOf(r) & 1u, 0u);
    void *back = nullptr;
    EXPECT_EQ(RiGeometryStateElementGetData(nullptr, 40, &back), 0u);
    EXPECT_EQ(back, &data);
    // Without a class: an element without a query, a null result.
    ASSERT_EQ(RiGeometryStateQuery(nullptr, 77, nullptr, &r), 0u);
    // r still held the result of key 40, so null here proves that the query wrote its output.
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(RiGeometryQueryDefinitionDestroy(40), 0u);
    EXPECT_EQ(RiGeometryQueryDefinitionDestroy(40), 0x20000022u);
}
