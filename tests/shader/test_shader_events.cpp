// Shading events: handler records, registration, signalling and the event
// table's life with the shading module.
#include <string>
#include <utility>
#include <vector>

#include "quarn/rishadevent.h"
#include "shader/shader_fixture.h"

namespace {

// What the callbacks saw: (callback name, event), the state and datum of
// the last call, and the statuses they answer.
struct Seen {
    // Both callbacks append to this one list, so the order of calls between handlers can be
    // checked as well as their number.
    std::vector<std::pair<std::string, RtNat32>> calls;
    // Written by callA and left alone by callB, so after mixed signals these two describe the last
    // call of A, not the last call of all.
    RtShadingState *state = nullptr;
    void *datum = nullptr;
    RtStatus answerA = 0, answerB = 0;
    std::vector<RtEventHandler *> destroyed;
};
// The callbacks are plain function pointers with no link to the fixture, so what they record has
// to live in a static that SetUp resets.
Seen &seen() {
    static Seen s;
    return s;
}

RtStatus callA(RtShadingState *state, RtNat32 event, void *datum) {
    seen().calls.emplace_back("A", event);
    seen().state = state;
    seen().datum = datum;
    return seen().answerA;
}
RtStatus callB(RtShadingState *, RtNat32 event, void *) {
    seen().calls.emplace_back("B", event);
    return seen().answerB;
}
// Answers a non-zero status so a test can tell that it was passed on from here. The pointer is
// only recorded, never read through or freed.
RtStatus destructor(RtEventHandler *h) {
    seen().destroyed.push_back(h);
    return 0x10000001u;
}

class EventTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        // The static outlives each test. Clearing it after the base set-up also drops anything
        // recorded while that ran.
        seen() = Seen{};
    }
    // A handler listening to the given events with the callback.
    static RtEventHandler *handler(RtEventCallBack f, std::initializer_list<RtNat32> events) {
        // The handler comes back unregistered: the test registers it when it wants signals, and
        // destroys it or leaves it to the module's end.
        RtEventHandler *h = RiEventHandlerCreate();
        EXPECT_NE(h, nullptr);
        for (RtNat32 e : events) EXPECT_EQ(RiEventHandlerCallBackSet(h, e, f), 0u);
        return h;
    }
    static std::vector<std::pair<std::string, RtNat32>> calls() { return seen().calls; }
};

using Calls = std::vector<std::pair<std::string, RtNat32>>;

TEST_F(EventTest, HandlerFieldsAreSetAndReadPerEvent) {
    RtEventHandler *h = RiEventHandlerCreate();
    ASSERT_NE(h, nullptr);
    int word = 0;
    // Every slot of a new handler has to read as null, because a null callback is what marks an
    // event as not listened to.
    for (RtNat32 e = 0; e < RI_EVENT_COUNT; ++e) {
        EXPECT_EQ(RiEventHandlerCallBackGet(h, e), nullptr);
        EXPECT_EQ(RiEventHandlerDataGet(h, e), nullptr);
    }
    // Event 27 is the highest one accepted and 0 the lowest, so these two calls cover both ends of
    // the range. Callback and datum are set apart from each other for each event.
    EXPECT_EQ(RiEventHandlerCallBackSet(h, 27, callA), 0u);
    EXPECT_EQ(RiEventHandlerDataSet(h, 0, &word), 0u);
    EXPECT_EQ(RiEventHandlerCallBackGet(h, 27), (RtEventCallBack)callA);
    EXPECT_EQ(RiEventHandlerDataGet(h, 0), &word);
    EXPECT_EQ(RiEventHandlerDestructorSet(h, destructor), 0u);
    // 28 is the first event past the end, and 0xFFFFFFFF would pass as -1 if the bound were
    // checked with a signed comparison. Setters answer an error while getters can only answer
    // null.
    for (RtNat32 bad : {28u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(RiEventHandlerCallBackSet(h, bad, callA), RI_ERR_BAD_ARG);
        EXPECT_EQ(RiEventHandlerDataSet(h, bad, &word), RI_ERR_BAD_ARG);
        EXPECT_EQ(RiEventHandlerCallBackGet(h, bad), nullptr);
        EXPECT_EQ(RiEventHandlerDataGet(h, bad), nullptr);
    }
    EXPECT_TRUE(sawDiagnostic(1380));
    // A null handler is refused rather than written through.
    EXPECT_EQ(RiEventHandlerCallBackSet(nullptr, 1, callA), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEventHandlerDataGet(nullptr, 1), nullptr);
    EXPECT_EQ(RiEventHandlerDestructorSet(nullptr, destructor), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEventHandlerRegister(nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEventHandlerDestroy(nullptr), RI_ERR_BAD_ARG);
    // Destroy calls the destructor and answers its status.
    EXPECT_EQ(RiEventHandlerDestroy(h), 0x10000001u);
    EXPECT_EQ(seen().destroyed, std::vector<RtEventHandler *>{h});
}

TEST_F(EventTest, SignalsCallListenersInRegistrationOrder) {
    RtEventHandler *a = handler(callA, {3, 4});
    RtEventHandler *b = handler(callB, {3, 5});
    ASSERT_EQ(RiEventHandlerRegister(a), 0u);
    ASSERT_EQ(RiEventHandlerRegister(b), 0u);
    // The list read from the front runs from newest to oldest, so b comes before a, while the
    // signals below reach a before b.
    EXPECT_EQ(RiEventHandlerGetFirst(), b);
    EXPECT_EQ(b->nextRegistered, a);

    int datum = 0;
    EXPECT_EQ(RiEventSignal(3, &datum), 0u);
    EXPECT_EQ(RiEventSignal(4, nullptr), 0u);
    EXPECT_EQ(RiEventSignal(5, nullptr), 0u);
    EXPECT_EQ(RiEventSignal(6, nullptr), 0u); // nobody listens
    EXPECT_EQ(calls(), (Calls{{"A", 3}, {"B", 3}, {"A", 4}, {"B", 5}}));
    EXPECT_EQ(seen().state, state);
    // The last call of A was for event 4 with a null datum. The later call for event 5 went to B,
    // which records no datum.
    EXPECT_EQ(seen().datum, nullptr);

    // Every handler runs; the answer is the last non-zero status.
    struct Case {
        RtStatus a, b, answer;
    };
    // A runs before B. With answers 1 and 2 the result is 2, the later one; with an error from A
    // and 0 from B the error stays, since a zero never replaces an earlier failure.
    for (Case c : {Case{RI_ERR_BAD_ARG, 0, RI_ERR_BAD_ARG}, Case{1, 2, 2}, Case{0, 0, 0}, Case{0, 3, 3}}) {
        seen().calls.clear();
        seen().answerA = c.a;
        seen().answerB = c.b;
        EXPECT_EQ(RiEventSignal(3, &datum), c.answer);
        EXPECT_EQ(calls().size(), 2u);
    }
    EXPECT_EQ(seen().datum, &datum);
    seen().answerA = seen().answerB = 0;

    // The core's own signal goes to the state it is given.
    seen().calls.clear();
    // Unlike RiEventSignal, this call takes the state as an argument, so a null state is one more
    // thing it has to refuse.
    EXPECT_EQ(RiEventHandlersFire(state, 4, &datum), 0u);
    EXPECT_EQ(calls(), (Calls{{"A", 4}}));
    EXPECT_EQ(RiEventHandlersFire(state, 28, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEventHandlersFire(nullptr, 4, nullptr), RI_ERR_BAD_ARG);

    // Out-of-range events call nothing.
    seen().calls.clear();
    EXPECT_EQ(RiEventSignal(28, nullptr), RI_ERR_BAD_ARG);
    EXPECT_TRUE(calls().empty());

    // Unregistering takes the handler out of signalling but does not free it, so a still has to be
    // destroyed below.
    EXPECT_EQ(RiEventHandlerUnregister(a), 0u);
    EXPECT_EQ(RiEventSignal(3, nullptr), 0u);
    EXPECT_EQ(calls(), (Calls{{"B", 3}}));
    EXPECT_EQ(RiEventHandlerDestroy(a), 0u);
    // b is still registered here, so destroying it also has to take it out of the lists. With no
    // destructor set the answer is 0.
    EXPECT_EQ(RiEventHandlerDestroy(b), 0u);
}

TEST_F(EventTest, RegistrationIsCheckedAndFollowsTheCallbacksOfItsTime) {
    RtEventHandler *a = handler(callA, {3});
    EXPECT_EQ(RiEventHandlerUnregister(a), RI_ERR_BAD_ARG); // empty list
    ASSERT_EQ(RiEventHandlerRegister(a), 0u);
    // A second registration would link the same record twice, and nextRegistered has room for one
    // link only.
    EXPECT_EQ(RiEventHandlerRegister(a), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1382));
    RtEventHandler *other = handler(callB, {3});
    EXPECT_EQ(RiEventHandlerUnregister(other), RI_ERR_BAD_ARG); // not in the list

    // A callback for a new event waits for the next registration.
    EXPECT_EQ(RiEventHandlerCallBackSet(a, 7, callA), 0u);
    EXPECT_EQ(RiEventSignal(7, nullptr), 0u);
    EXPECT_TRUE(calls().empty());
    ASSERT_EQ(RiEventHandlerUnregister(a), 0u);
    ASSERT_EQ(RiEventHandlerRegister(a), 0u);
    EXPECT_EQ(RiEventSignal(7, nullptr), 0u);
    EXPECT_EQ(calls(), (Calls{{"A", 7}}));

    // A callback cleared while registered is passed over, and the handler
    // still leaves the event's list when it is unregistered.
    seen().calls.clear();
    EXPECT_EQ(RiEventHandlerCallBackSet(a, 3, nullptr), 0u);
    EXPECT_EQ(RiEventSignal(3, nullptr), 0u);
    EXPECT_TRUE(calls().empty());
    ASSERT_EQ(RiEventHandlerUnregister(a), 0u);
    // If unregistering went by the callbacks set now, event 3 would be missed because its callback
    // is null, and the signal further down would walk into freed memory.
    EXPECT_EQ(RiEventHandlerDestroy(a), 0u); // freed: no list may keep it
    ASSERT_EQ(RiEventHandlerRegister(other), 0u);
    EXPECT_EQ(RiEventSignal(3, nullptr), 0u);
    EXPECT_EQ(calls(), (Calls{{"B", 3}}));
    EXPECT_EQ(RiEventHandlerDestroy(other), 0u);
}

TEST_F(EventTest, DestroyingARegisteredHandlerUnregistersItFirst) {
    RtEventHandler *a = handler(callA, {3, 4});
    RtEventHandler *b = handler(callB, {3});
    ASSERT_EQ(RiEventHandlerDestructorSet(a, destructor), 0u);
    ASSERT_EQ(RiEventHandlerRegister(b), 0u);
    // a is registered last and so stands at the head of the list. Destroying it has to move the
    // head on to b, whose own link stays null.
    ASSERT_EQ(RiEventHandlerRegister(a), 0u);
    EXPECT_EQ(RiEventHandlerDestroy(a), 0x10000001u);
    EXPECT_EQ(seen().destroyed.size(), 1u);
    EXPECT_EQ(RiEventHandlerGetFirst(), b);
    EXPECT_EQ(b->nextRegistered, nullptr);
    EXPECT_EQ(RiEventSignal(3, nullptr), 0u);
    // Event 4 had a as its sole listener, so its list is empty now and the signal answers 0
    // without calling anything.
    EXPECT_EQ(RiEventSignal(4, nullptr), 0u);
    EXPECT_EQ(calls(), (Calls{{"B", 3}}));
    EXPECT_EQ(RiEventHandlerUnregister(b), 0u);
    EXPECT_EQ(RiEventHandlerDestroy(b), 0u);
}

TEST_F(EventTest, TerminationDestroysTheHandlersStillRegistered) {
    RtEventHandler *a = handler(callA, {1});
    RtEventHandler *b = handler(callB, {2});
    ASSERT_EQ(RiEventHandlerDestructorSet(a, destructor), 0u);
    ASSERT_EQ(RiEventHandlerDestructorSet(b, destructor), 0u);
    ASSERT_EQ(RiEventHandlerRegister(a), 0u);
    ASSERT_EQ(RiEventHandlerRegister(b), 0u);
    EXPECT_EQ(RiEventHandlersTerminate(), 0x10000001u);
    // Handlers are destroyed from the head of the list, newest first, which gives b and then a.
    EXPECT_EQ(seen().destroyed, (std::vector<RtEventHandler *>{b, a}));
    // Without a table, registration and signals answer "not started".
    RtEventHandler *c = handler(callA, {1});
    EXPECT_EQ(RiEventHandlerRegister(c), RI_NOT_STARTED);
    EXPECT_EQ(RiEventSignal(1, nullptr), RI_NOT_STARTED);
    EXPECT_EQ(RiEventHandlerGetFirst(), nullptr);
    // A handler that was never registered can be destroyed without an event table.
    EXPECT_EQ(RiEventHandlerDestroy(c), 0u);
    EXPECT_EQ(RiEventHandlersInitialise(), 0u); // the module ends with a table
}

TEST_F(EventTest, ModuleEndDestroysRegisteredHandlers) {
    RtEventHandler *a = handler(callA, {3});
    ASSERT_EQ(RiEventHandlerDestructorSet(a, destructor), 0u);
    ASSERT_EQ(RiEventHandlerRegister(a), 0u);
    RiSystemTerminate();
    keepRunning = true;
    // The test never destroys a itself: being registered is enough for the module's end to do it.
    // The old pointer is compared here, not followed.
    EXPECT_EQ(seen().destroyed, std::vector<RtEventHandler *>{a});
}

TEST_F(EventTest, FunctionTableAnswersTheOperations) {
    const std::pair<RtControlId, RtFunc> table[] = {
        {0x50401u, (RtFunc)RiTextureDataSize},        {0x50402u, (RtFunc)RiTextureDataIsLinked},
        {0x50403u, (RtFunc)RiTextureDataLink},        {0x50404u, (RtFunc)RiTextureDataFree},
        {0x50405u, (RtFunc)RiTextureDataUnlink},      {0x50406u, (RtFunc)RiTextureDataGet},
        {0x50435u, (RtFunc)RiEventSignal},            {0x50436u, (RtFunc)RiEventHandlerUnregister},
        {0x50437u, (RtFunc)RiEventHandlerRegister},   {0x50438u, (RtFunc)RiEventHandlerDestructorSet},
        {0x50439u, (RtFunc)RiEventHandlerDataGet},    {0x5043Au, (RtFunc)RiEventHandlerCallBackGet},
        {0x5043Bu, (RtFunc)RiEventHandlerDataSet},    {0x5043Cu, (RtFunc)RiEventHandlerCallBackSet},
        {0x5043Du, (RtFunc)RiEventHandlerDestroy},    {0x5043Eu, (RtFunc)RiEventHandlerCreate},
    };
    // The cast to RtFunc erases the signatures, so a function filed under the wrong id would still
    // compile; comparing the addresses is what catches it.
    for (auto &[id, f] : table) EXPECT_EQ(RiCallBackGet(id), f) << std::hex << id;
}

} // namespace
