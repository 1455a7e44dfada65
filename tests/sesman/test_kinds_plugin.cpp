// Plug-in entities: the use of the plug-in that an entity holds, its one
// variable, and the public creator's refusals. The plug-in subsystem is
// stood in for by counting uses.
#include <gtest/gtest.h>

#include "risesman/tree/smcopy.h"
#include "risesman/scene/smkinds.h"
#include "risesman/tree/smvars.h"
#include "sesman/sesman_fixture.h"

namespace {

struct FakePlugIn {
    int uses = 1; // the loader's own use
};

} // namespace

// The plug-in subsystem's use counting, as the entities reach it.
extern "C" __attribute__((visibility("default"))) RtStatus RiPlugInAddReference(void *plugIn) {
    ((FakePlugIn *)plugIn)->uses++;
    return RI_OK;
}
extern "C" __attribute__((visibility("default"))) RtStatus RiPlugInDestroy(void *plugIn) {
    ((FakePlugIn *)plugIn)->uses--;
    return RI_OK;
}

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

class PlugInEntityTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
    }
};

TEST_F(PlugInEntityTest, AreaRegistersTheClassOnce) {
    RtEntityClass *c = RiEntityClassFromType(RI_PLUGIN_TYPE);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ioType, 0x170025);
    EXPECT_EQ(RiPlugInEntityInitialise(&smState->kinds.plugIns), RI_ERR_BAD_ARG);
}

// An entity that owns a use raises the count by one until it goes; one
// that does not leaves it alone.
TEST_F(PlugInEntityTest, UseCountFollowsOwnership) {
    struct Case {
        RtInt32 own;
        int whileAlive;
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{5, 2}}) {
        SCOPED_TRACE(c.own);
        FakePlugIn plugIn;
        RtEntity *e = RiEntityCreatePlugIn(text("P"), &plugIn, c.own);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(plugIn.uses, c.whileAlive);
        EXPECT_EQ(RiEntityDestroyBody(e, 0), RI_OK);
        EXPECT_EQ(plugIn.uses, 1);
    }
}

TEST_F(PlugInEntityTest, PlugInVariableIsReadOnly) {
    FakePlugIn plugIn;
    RtEntity *e = RiPlugInEntityCreate(text("P"), &plugIn, 0);
    ASSERT_NE(e, nullptr);
    RtData got{};
    ASSERT_EQ(RiEntityGetVariableBody(e, RI_PLUGIN_VAR_PLUGIN, &got), RI_OK);
    EXPECT_EQ(got.type, RI_TYPE_GENERICPTR);
    EXPECT_EQ(got.u.ptr, &plugIn);
    auto set = (RtEntitySetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_SET_VARIABLE];
    auto get = (RtEntityGetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_GET_VARIABLE];
    RtData value = got;
    EXPECT_EQ(set(e, e->body->instance, RI_PLUGIN_VAR_PLUGIN, &value), 2u);
    EXPECT_EQ(get(e, e->body->instance, RI_PLUGIN_VAR_PLUGIN | 0x10000u, &value), RI_OK);
    EXPECT_EQ(get(e, e->body->instance, 0x1800002u, &value), 2u);
    RiEntityDestroyBody(e, 0);
}

TEST_F(PlugInEntityTest, PublicCreatorNeedsAPlugIn) {
    EXPECT_EQ(RiEntityCreatePlugIn(text("P"), nullptr, 1), nullptr);
    // The body takes an entity without one (nothing to own).
    RtEntity *e = RiPlugInEntityCreate(text("P"), nullptr, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(((PlugInEntity *)e->body->instance)->ownsUse, 0u);
    RiEntityDestroyBody(e, 0);
}

} // namespace
