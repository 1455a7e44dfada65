// The anti-aliasing record of the shading state: made at start, copied for
// a thread with contexts of its own, released, ended.
#include "quarn/risysthread.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// A context's sub-object: its first word points back at the record.
struct Data {
    void *record;
    int value;
};

int g_destroyed = 0;

RtStatus destroyContext(ShAAContext *c) {
    g_destroyed++;
    RiDeallocate(c->data);
    c->data = nullptr;
    return 0;
}

void *copyData(void *data) {
    auto *d = static_cast<Data *>(RiAllocate(sizeof(Data)));
    if (d) *d = *static_cast<Data *>(data);
    return d;
}

ShAAContext *makeContext(ShAARecord *holder, int value) {
    auto *c = static_cast<ShAAContext *>(RiAllocate(sizeof(ShAAContext)));
    auto *d = static_cast<Data *>(RiAllocate(sizeof(Data)));
    *d = Data{holder, value};
    *c = ShAAContext{d, destroyContext, copyData};
    return c;
}

class ToneAARecord : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        g_destroyed = 0;
    }
};

TEST_F(ToneAARecord, StartMakesTheRecord) {
    ShAARecord *r = state->tone.aa;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->one, 1u);
    for (ShAAContext *c : r->contexts) EXPECT_EQ(c, nullptr);
    EXPECT_EQ(r->light, nullptr);
    EXPECT_EQ(r->lightSample, nullptr);
}

TEST_F(ToneAARecord, CopyHasItsOwnContexts) {
    // A record of the test's own with one context in slots 2, 3 and 4 and
    // another in slot 1.
    ShAARecord *r = static_cast<ShAARecord *>(RiAllocate(sizeof(ShAARecord)));
    *r = ShAARecord{};
    r->one = 1;
    r->perThread[1] = 9;
    ShAAContext *shared = makeContext(r, 7);
    r->contexts[1] = makeContext(r, 1);
    r->contexts[2] = r->contexts[3] = r->contexts[4] = shared;

    ShAARecord *copy = shAARecordCopy(r);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->perThread[1], 0u);
    EXPECT_EQ(copy->one, 1u);
    EXPECT_EQ(copy->contexts[0], nullptr);
    EXPECT_NE(copy->contexts[2], shared);
    EXPECT_EQ(copy->contexts[3], copy->contexts[2]);
    EXPECT_EQ(copy->contexts[4], copy->contexts[2]);
    auto *d = static_cast<Data *>(copy->contexts[2]->data);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d, shared->data);
    EXPECT_EQ(d->record, copy);
    EXPECT_EQ(d->value, 7);
    // Changing the copy leaves the original alone.
    d->value = 8;
    EXPECT_EQ(static_cast<Data *>(shared->data)->value, 7);

    // Each distinct context is released once.
    EXPECT_EQ(shAARecordRelease(copy), 0u);
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_EQ(shAARecordRelease(nullptr), 0u);

    // Ending a record with shared slots releases the shared context once.
    ShAARecord *own = state->tone.aa;
    state->tone.aa = r;
    g_destroyed = 0;
    EXPECT_EQ(shAARecordTerminate(state), 0u);
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_EQ(state->tone.aa, nullptr);
    state->tone.aa = own;
}

TEST_F(ToneAARecord, ThreadCopiesOfTheStateAreMadeAndFreed) {
    // Each copy gets a record of its own and frees it (the sanitizer sees a
    // shared or lost record); the main state's record is left alone.
    ShAARecord *main = state->tone.aa;
    ASSERT_EQ(RiContextCopy(), 0u);
    ASSERT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(state->tone.aa, main);
    EXPECT_EQ(main->one, 1u);
}

// Needs the event handlers part (RiEventHandlerCreate) for the handler.
TEST_F(ToneAARecord, StartMakesTheEventHandler) {
    ASSERT_NE(state->tone.aa, nullptr);
    EXPECT_NE(state->tone.aa->handler, nullptr);
}

} // namespace
