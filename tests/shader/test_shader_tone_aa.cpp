// The anti-aliasing state of the shading state: made at start with its
// default contexts, copied for a thread with contexts of its own, released,
// ended.
#include "quarn/risysthread.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

int g_destroyed = 0;

RtStatus countDestroy(RtAAContext *c) {
    g_destroyed++;
    RiDeallocate(c->methodData);
    c->methodData = nullptr;
    return 0;
}

void *copyInt(void *data) {
    auto *d = static_cast<int *>(RiAllocate(sizeof(int)));
    if (d) *d = *static_cast<int *>(data);
    return d;
}

RtAAContext *makeContext(int value) {
    RtAAContext *c = RiAAContextCreate();
    auto *d = static_cast<int *>(RiAllocate(sizeof(int)));
    *d = value;
    c->methodData = d;
    c->methodDataKind = 77;
    c->destroyData = (RtFunc)countDestroy;
    c->copyData = (RtFunc)copyInt;
    return c;
}

class ToneAARecord : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        g_destroyed = 0;
    }
};

TEST_F(ToneAARecord, StartMakesTheStateWithItsDefaults) {
    RtAAState *aa = state->tone.aa;
    ASSERT_NE(aa, nullptr);
    EXPECT_EQ(aa->enabled, 1);
    EXPECT_EQ(aa->currentKind, 0);
    EXPECT_EQ(aa->method, 2);
    EXPECT_EQ(aa->rectangleLimit1, 1);
    EXPECT_EQ(aa->rectangleLimit2, 6);
    EXPECT_EQ(aa->texelThreshold, 2);
    EXPECT_EQ(aa->contexts[0], nullptr);
    for (int k = 1; k < RI_AA_KINDS; ++k) EXPECT_NE(aa->contexts[k], nullptr) << k;
    // One context serves the three ray kinds.
    EXPECT_EQ(aa->contexts[3], aa->contexts[2]);
    EXPECT_EQ(aa->contexts[4], aa->contexts[2]);
    EXPECT_NE(aa->contexts[1], aa->contexts[2]);
    EXPECT_EQ(aa->contexts[6]->methodDataKind, RI_AA_DATA_FIXED);
    EXPECT_EQ(aa->contexts[7]->methodDataKind, RI_AA_DATA_POINTS);
    EXPECT_EQ(aa->light, nullptr);
    EXPECT_EQ(aa->lightSample, nullptr);
    EXPECT_NE(aa->handler, nullptr);
}

TEST_F(ToneAARecord, CopyGivesEverySlotItsOwnContext) {
    RtAAState *aa = state->tone.aa;
    RtAAState *copy = shAARecordCopy(aa);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->contexts[0], nullptr);
    for (int k = 1; k < RI_AA_KINDS; ++k) {
        ASSERT_NE(copy->contexts[k], nullptr);
        EXPECT_NE(copy->contexts[k], aa->contexts[k]);
    }
    EXPECT_NE(copy->contexts[3], copy->contexts[2]);
    EXPECT_NE(copy->contexts[4], copy->contexts[3]);
    EXPECT_EQ(copy->pushed, nullptr);
    EXPECT_EQ(copy->kindStack, nullptr);
    EXPECT_EQ(copy->kindStackDepth, 0);
    EXPECT_EQ(copy->handler, aa->handler);
    // The fixed footprint of the copy is its own and points at the copy.
    auto *mine = static_cast<RtAAFixedData *>(copy->contexts[6]->methodData);
    auto *theirs = static_cast<RtAAFixedData *>(aa->contexts[6]->methodData);
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(mine->state, copy);
    EXPECT_EQ(theirs->state, aa);
    RtData w{};
    w.type = RI_TYPE_FLOAT;
    w.u.d = 0.25;
    ASSERT_EQ(RiAAContextSTSetArg(copy->contexts[6], 1, &w), 0u);
    EXPECT_DOUBLE_EQ(theirs->sWidth, 0.005);
    EXPECT_EQ(shAARecordRelease(copy), 0u);
    EXPECT_EQ(shAARecordRelease(nullptr), 0u);
}

TEST_F(ToneAARecord, EndingReleasesASharedContextOnce) {
    auto *r = static_cast<RtAAState *>(RiAllocate(sizeof(RtAAState)));
    *r = RtAAState{};
    RtAAContext *shared = makeContext(7);
    r->contexts[1] = makeContext(1);
    r->contexts[2] = r->contexts[3] = r->contexts[4] = shared;
    // A pushed copy left on the stack goes with the state too.
    r->pushed = RiAAContextCopy(r->contexts[1]);
    RtAAState *own = state->tone.aa;
    state->tone.aa = r;
    EXPECT_EQ(shAARecordTerminate(state), 0u);
    EXPECT_EQ(g_destroyed, 3);
    EXPECT_EQ(state->tone.aa, nullptr);
    state->tone.aa = own;
}

TEST_F(ToneAARecord, ThreadCopiesOfTheStateAreMadeAndFreed) {
    // Each copy gets a state of its own and frees it (the sanitizer sees a
    // shared or lost record); the main state's is left alone.
    RtAAState *main = state->tone.aa;
    ASSERT_EQ(RiContextCopy(), 0u);
    ASSERT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(state->tone.aa, main);
    EXPECT_EQ(main->enabled, 1);
}

} // namespace
