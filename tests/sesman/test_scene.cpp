// Scenes and sceneries: the six part kinds of a scene and how a second
// part of a kind replaces the first, the part variables with parts missing
// or switched off, the scenery's modes, flags, placement variables and
// update stamp, copies, the defaults made at start (plain and as rooms),
// the scene of a new session, and both stored forms read back.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/riiomgr.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/scene/smscene.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"


namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

RtData word(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

RtData doubles(RtType type, std::initializer_list<RtDouble> values) {
    RtData d{};
    d.type = type;
    int i = 0;
    for (RtDouble v : values) d.u.dv[i++] = v;
    return d;
}

RtStatus set(RtEntity *e, RtNat32 id, RtData value) { return RiEntitySetVariableBody(e, id, &value); }

RtData get(RtEntity *e, RtNat32 id, RtStatus *status = nullptr) {
    RtData d{};
    const RtStatus s = RiEntityGetVariableBody(e, id, &d);
    if (status) *status = s;
    return d;
}

std::vector<RtEntity *> children(RtEntity *e) {
    std::vector<RtEntity *> out;
    RtEntityRef *list = nullptr;
    RiEntityGetChildrenBody(e, RI_ENTITY_MASK_ALL, 0, &list);
    for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
    RiEntityRefDestroyBody(list);
    return out;
}

RtStatus attach(RtEntity *child, RtEntity *parent) {
    return RiEntitySetEntityBody(child, parent, nullptr, RI_SET_ENTITY_MOVE);
}

// The kind's own answer to an action, without the tree's handling around it.
RtStatus classAction(RtEntity *e, RtNat32 action, ...) {
    va_list arguments;
    va_start(arguments, action);
    auto f = (RtEntityActionFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_ACTION];
    const RtStatus s = f(e, e->body->instance, action, arguments);
    va_end(arguments);
    return s;
}

SceneEntity *sceneOf(RtEntity *e) { return (SceneEntity *)e->body->instance; }
SceneryEntity *sceneryOf(RtEntity *e) { return (SceneryEntity *)e->body->instance; }

std::string nameOf(RtEntity *e) {
    const char *s = e && e->name ? (const char *)RiGStringConvert(e->name, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return s ? s : "";
}

class SceneTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
    }
    RtEntity *scene(const char *name = "S") {
        RtEntity *e = RiEntityCreateScene(text(name));
        EXPECT_NE(e, nullptr);
        return e;
    }
    RtEntity *scenery(RtNat32 mode = 1, const char *name = "Y") {
        RtEntity *e = RiEntityCreateScenery(text(name), mode);
        EXPECT_NE(e, nullptr);
        return e;
    }
};

TEST_F(SceneTest, PartTypesAreTheSixKinds) {
    struct Case {
        RtNat32 type;
        RtInt32 part;
    };
    for (const Case c : {Case{6, 1}, Case{9, 1}, Case{19, 1}, Case{18, 1}, Case{14, 1}, Case{16, 1}, Case{0, 0},
                         Case{7, 0}, Case{8, 0}, Case{10, 0}, Case{22, 0}, Case{512, 0}}) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(RiSceneIsPartType(c.type), c.part);
    }
}

TEST_F(SceneTest, CreatorsMakeEmptyEntitiesOfTheirKinds) {
    RtEntity *s = scene();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(RiEntityGetTypeBody(s, nullptr), RI_SCENE_TYPE);
    EXPECT_EQ(get(s, RI_SCENE_VAR_FLAGS).u.n32, 0u);
    EXPECT_TRUE(children(s).empty());
    for (RtNat32 mode : {0u, 1u, 4u}) {
        RtEntity *y = scenery(mode);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(RiEntityGetTypeBody(y, nullptr), RI_SCENERY_TYPE);
        EXPECT_EQ(get(y, RI_SCENERY_VAR_MODE).u.n32, mode);
        RiEntityDestroyBody(y, 0);
    }
    RiEntityDestroyBody(s, 0);
    // The creators are handed out as the session manager's callbacks.
    EXPECT_EQ(RiCallBackGet(0x17044Au), (RtFunc)RiEntityCreateScene);
    EXPECT_EQ(RiCallBackGet(0x170447u), (RtFunc)RiEntityCreateScenery);
    EXPECT_EQ(RiCallBackGet(0x170446u), (RtFunc)RiEntityCreateEnvironment);
}

// A scene holds one part of a kind: attaching a second scenery destroys
// the first, and only the new one is listed.
TEST_F(SceneTest, SecondPartOfAKindReplacesTheFirst) {
    RtEntity *s = scene();
    RtEntity *first = scenery(1, "First");
    RtEntity *second = scenery(1, "Second");
    ASSERT_EQ(attach(first, s), RI_OK);
    EXPECT_EQ(sceneOf(s)->scenery, first);
    ASSERT_EQ(attach(second, s), RI_OK);
    EXPECT_TRUE(RiEntityIsDestroyed(first));
    EXPECT_EQ(sceneOf(s)->scenery, second);
    const std::vector<RtEntity *> listed = children(s);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], second);
    // Detaching empties the slot; the part lives on by itself.
    ASSERT_EQ(RiEntitySetEntityBody(second, nullptr, nullptr, RI_SET_ENTITY_DETACH), RI_OK);
    EXPECT_EQ(sceneOf(s)->scenery, nullptr);
    EXPECT_FALSE(RiEntityIsDestroyed(second));
    RiEntityDestroyBody(second, 0);
    RiEntityDestroyBody(s, 0);
}

TEST_F(SceneTest, OnlyPartKindsAreAttached) {
    RtEntity *s = scene();
    RtEntity *d = RiDirectoryEntityCreate(text("D"), RI_ENTITY_MASK_ALL);
    RtEntity *other = scene("Other");
    for (RtEntity *e : {d, other}) {
        SCOPED_TRACE(nameOf(e));
        EXPECT_NE(attach(e, s), RI_OK);
        EXPECT_EQ(e->parent, nullptr);
    }
    EXPECT_TRUE(children(s).empty());
    RiEntityDestroyBody(d, 0);
    RiEntityDestroyBody(other, 0);
    RiEntityDestroyBody(s, 0);
}

// Destroying a scene takes its parts with it.
TEST_F(SceneTest, DestroyTakesTheParts) {
    RtEntity *s = scene();
    RtEntity *y = scenery();
    ASSERT_EQ(attach(y, s), RI_OK);
    ASSERT_EQ(RiEntityDestroyBody(s, 0), RI_OK);
    EXPECT_TRUE(RiEntityIsDestroyed(y));
}

// Without parts every part variable answers its empty value, never an error.
TEST_F(SceneTest, MissingPartsAnswerEmptyValues) {
    RtEntity *s = scene();
    struct Case {
        RtNat32 id;
        RtType type;
    };
    for (const Case c : {Case{RI_SCENE_VAR_LIGHTS, RI_TYPE_GENERICPTR}, Case{RI_SCENE_VAR_LIGHT_PRIMITIVES, RI_TYPE_GENERICPTR},
                         Case{RI_SCENE_VAR_SCENERY, RI_TYPE_GENERICPTR}, Case{RI_SCENE_VAR_BACKGROUND, RI_TYPE_SHADER},
                         Case{RI_SCENE_VAR_FOREGROUND, RI_TYPE_SHADER}, Case{RI_SCENE_VAR_ENVIRONMENT_MAP, RI_TYPE_SHADER},
                         Case{RI_SCENE_VAR_ENVIRONMENT_GEOMETRY, RI_TYPE_GENERICPTR},
                         Case{RI_SCENE_VAR_RADIOSITY, RI_TYPE_GENERICPTR}, Case{RI_SCENE_VAR_LIGHT_GROUPS, RI_TYPE_GENERICPTR}}) {
        SCOPED_TRACE(c.id);
        RtStatus status = 1;
        const RtData d = get(s, c.id, &status);
        EXPECT_EQ(status, RI_OK);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.u.ptr, nullptr);
    }
    RiEntityDestroyBody(s, 0);
}

// A switched-off scenery answers none although it is attached; clearing the
// flag brings its answer back without attaching it again.
TEST_F(SceneTest, SceneFlagSwitchesThePartOff) {
    RtEntity *s = scene();
    RtEntity *y = scenery();
    ASSERT_EQ(attach(y, s), RI_OK);
    const RtNat32 stampBefore = get(y, RI_SCENERY_VAR_STAMP).u.n32;
    ASSERT_EQ(set(s, RI_SCENE_VAR_FLAGS, word(RI_TYPE_BITFIELD, RI_SCENE_NO_SCENERY)), RI_OK);
    EXPECT_EQ(get(s, RI_SCENE_VAR_FLAGS).u.n32, RI_SCENE_NO_SCENERY);
    get(s, RI_SCENE_VAR_SCENERY);
    // The scenery was not asked: its stamp did not move.
    EXPECT_EQ(get(y, RI_SCENERY_VAR_STAMP).u.n32, stampBefore);
    ASSERT_EQ(set(s, RI_SCENE_VAR_FLAGS, word(RI_TYPE_BITFIELD, 0)), RI_OK);
    get(s, RI_SCENE_VAR_SCENERY);
    EXPECT_NE(get(y, RI_SCENERY_VAR_STAMP).u.n32, stampBefore);
    EXPECT_EQ(sceneOf(s)->scenery, y);
    RiEntityDestroyBody(s, 0);
}

// Checks, wrong types and unknown numbers, for both kinds.
TEST_F(SceneTest, VariableCallRules) {
    RtEntity *s = scene();
    RtEntity *y = scenery();
    struct Case {
        const char *what;
        RtEntity *e;
        RtNat32 id;
        RtData value;
        RtStatus expected;
    };
    const Case cases[] = {
        {"scene flags as a number", s, RI_SCENE_VAR_FLAGS, word(RI_TYPE_NAT32, 1), RI_ERR_BAD_ARG},
        {"scene flags checked", s, RI_SCENE_VAR_FLAGS | 0x10000u, word(RI_TYPE_NAT32, 1), RI_OK},
        {"scene read-only part", s, RI_SCENE_VAR_SCENERY, word(RI_TYPE_GENERICPTR, 0), RI_ERR_BAD_ARG},
        {"scene unknown", s, 0x80C0FFu, word(RI_TYPE_BITFIELD, 0), 2},
        {"scenery mode as a bitfield", y, RI_SCENERY_VAR_MODE, word(RI_TYPE_BITFIELD, 2), RI_ERR_BAD_ARG},
        {"scenery scale as a point", y, RI_SCENERY_VAR_SCALE, doubles(RI_TYPE_DOUBLEPOINT, {2, 2, 2}), RI_ERR_BAD_ARG},
        {"scenery bounds as a number", y, RI_SCENERY_VAR_BOUNDS, word(RI_TYPE_NAT32, 0), RI_ERR_BAD_ARG},
        {"scenery checked", y, RI_SCENERY_VAR_MODE | 0x10000u, word(RI_TYPE_BITFIELD, 9), RI_OK},
        {"scenery stamp", y, RI_SCENERY_VAR_STAMP, word(RI_TYPE_NAT32, 5), RI_ERR_BAD_ARG},
        {"scenery unknown", y, 0x9080FFu, word(RI_TYPE_ENUM, 0), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set(c.e, c.id, c.value), c.expected);
    }
    // A checked set changed nothing.
    EXPECT_EQ(get(y, RI_SCENERY_VAR_MODE).u.n32, 1u);
    RiEntityDestroyBody(y, 0);
    RiEntityDestroyBody(s, 0);
}

TEST_F(SceneTest, ThumbnailActionRules) {
    RtEntity *s = scene();
    RtEntity *y = scenery();
    for (RtEntity *e : {s, y}) {
        const RtNat32 own = e == s ? 0x808001u : 0x908001u;
        EXPECT_EQ(RiEntityActionBody(e, 0x8001u | 0x10000u), RI_OK);
        EXPECT_EQ(RiEntityActionBody(e, own | 0x10000u), RI_OK);
        EXPECT_EQ(classAction(e, 0x8001u | 0x20000u), 2u);
        EXPECT_EQ(classAction(e, own | 0x20000u), 2u);
        EXPECT_EQ(classAction(e, 0x8077u), 2u);
    }
    RiEntityDestroyBody(y, 0);
    RiEntityDestroyBody(s, 0);
}

// Setting the mode the scenery has changes nothing; an unknown mode is
// refused and leaves the scenery as it was.
TEST_F(SceneTest, SceneryModeChanges) {
    RtEntity *y = scenery(4);
    ASSERT_EQ(set(y, RI_SCENERY_VAR_FLAGS, word(RI_TYPE_BITFIELD, 0x80000u)), RI_OK);
    const RtNat32 flagsBefore = sceneryOf(y)->flags;
    EXPECT_EQ(set(y, RI_SCENERY_VAR_MODE, word(RI_TYPE_ENUM, 4)), RI_OK);
    EXPECT_EQ(sceneryOf(y)->flags, flagsBefore);
    for (RtNat32 bad : {5u, 9u, 15u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(set(y, RI_SCENERY_VAR_MODE, word(RI_TYPE_ENUM, bad)), RI_ERR_BAD_ARG);
        EXPECT_EQ(get(y, RI_SCENERY_VAR_MODE).u.n32, 4u);
    }
    // Only the low four bits are the mode.
    EXPECT_EQ(set(y, RI_SCENERY_VAR_MODE, word(RI_TYPE_ENUM, 0x10u)), RI_OK);
    EXPECT_EQ(get(y, RI_SCENERY_VAR_MODE).u.n32, 0u);
    // The modes set their scale types.
    struct Case {
        RtNat32 mode, scaleType;
    };
    for (const Case c : {Case{1, 3}, Case{3, 2}, Case{4, 1}, Case{2, 3}, Case{0, 3}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(set(y, RI_SCENERY_VAR_MODE, word(RI_TYPE_ENUM, c.mode)), RI_OK);
        EXPECT_EQ(get(y, RI_SCENERY_VAR_SCALE_TYPE).u.n32, c.scaleType);
    }
    RiEntityDestroyBody(y, 0);
}

TEST_F(SceneTest, SceneryModeOutsideTheRangeLeavesModeZero) {
    RtEntity *y = scenery(3);
    EXPECT_EQ(RiScenerySetMode(y, sceneryOf(y), 7), RI_ERR_BAD_ARG);
    EXPECT_EQ(get(y, RI_SCENERY_VAR_MODE).u.n32, 0u);
    RiEntityDestroyBody(y, 0);
}

// Only bits 12 to 27 are set through the flag variable and read back;
// bits 0x1000 and 0x2000 reach the orientation.
TEST_F(SceneTest, SceneryFlagsKeepTheirOwnBits) {
    RtEntity *y = scenery(3);
    ASSERT_EQ(set(y, RI_SCENERY_VAR_FLAGS, word(RI_TYPE_BITFIELD, 0xFFFFFFFFu)), RI_OK);
    EXPECT_EQ(get(y, RI_SCENERY_VAR_FLAGS).u.n32, 0xFFFF000u);
    EXPECT_EQ(get(y, RI_SCENERY_VAR_MODE).u.n32, 3u);
    EXPECT_EQ(sceneryOf(y)->orientation.flags & (RI_ORIENT_KEEP_BASE | RI_ORIENT_NO_FIT),
              RI_ORIENT_KEEP_BASE | RI_ORIENT_NO_FIT);
    ASSERT_EQ(set(y, RI_SCENERY_VAR_FLAGS, word(RI_TYPE_BITFIELD, 0x80000000u | RI_SCENERY_KEEP_BASE)), RI_OK);
    EXPECT_EQ(sceneryOf(y)->orientation.flags & (RI_ORIENT_KEEP_BASE | RI_ORIENT_NO_FIT), RI_ORIENT_NO_FIT);
    RiEntityDestroyBody(y, 0);
}

// Without flag 0x2000 the bounds read as an empty value of type 14; with
// it, as the orientation's fixed bounds. Bounds starting at 0 are fixed
// bounds like any others, and the empty value clears them.
TEST_F(SceneTest, SceneryBounds) {
    RtEntity *y = scenery();
    RtData d = get(y, RI_SCENERY_VAR_BOUNDS);
    EXPECT_EQ(d.type, 14u);
    EXPECT_EQ(d.u.ptr, nullptr);
    ASSERT_EQ(set(y, RI_SCENERY_VAR_BOUNDS, doubles(RI_TYPE_BOUNDS, {0, 2, -1, 1, 0, 4})), RI_OK);
    EXPECT_TRUE(sceneryOf(y)->orientation.flags & RI_ORIENT_FIXED_BOUNDS);
    EXPECT_EQ(get(y, RI_SCENERY_VAR_BOUNDS).type, 14u);
    ASSERT_EQ(set(y, RI_SCENERY_VAR_FLAGS, word(RI_TYPE_BITFIELD, 0x40000000u | RI_SCENERY_NO_FIT)), RI_OK);
    d = get(y, RI_SCENERY_VAR_BOUNDS);
    ASSERT_EQ(d.type, (RtType)RI_TYPE_BOUNDS);
    const RtDouble expected[6] = {0, 2, -1, 1, 0, 4};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(d.u.dv[i], expected[i]) << i;
    RtData empty{};
    empty.type = 14;
    ASSERT_EQ(set(y, RI_SCENERY_VAR_BOUNDS, empty), RI_OK);
    EXPECT_FALSE(sceneryOf(y)->orientation.flags & RI_ORIENT_FIXED_BOUNDS);
    RiEntityDestroyBody(y, 0);
}

// The placement variables land in the orientation and read back.
TEST_F(SceneTest, SceneryPlacementVariables) {
    RtEntity *y = scenery();
    ASSERT_EQ(set(y, RI_SCENERY_VAR_AXIS, word(RI_TYPE_ENUM, 2)), RI_OK);
    ASSERT_EQ(set(y, RI_SCENERY_VAR_SCALE_TYPE, word(RI_TYPE_ENUM, 1)), RI_OK);
    struct Case {
        RtNat32 id;
        RtDouble x, y, z;
    };
    for (const Case c : {Case{RI_SCENERY_VAR_SCALE, 2, 3, 4}, Case{RI_SCENERY_VAR_ROTATION, 0, 0, 90},
                         Case{RI_SCENERY_VAR_OFFSET, 1, -1, 0.5}}) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(set(y, c.id, doubles(RI_TYPE_DOUBLEVECTOR, {c.x, c.y, c.z})), RI_OK);
        const RtData d = get(y, c.id);
        EXPECT_EQ(d.type, (RtType)RI_TYPE_DOUBLEVECTOR);
        EXPECT_DOUBLE_EQ(d.u.dv[0], c.x);
        EXPECT_DOUBLE_EQ(d.u.dv[1], c.y);
        EXPECT_DOUBLE_EQ(d.u.dv[2], c.z);
    }
    EXPECT_EQ(get(y, RI_SCENERY_VAR_AXIS).u.n32, 2u);
    EXPECT_EQ(get(y, RI_SCENERY_VAR_SCALE_TYPE).u.n32, 1u);
    RiEntityDestroyBody(y, 0);
}

// Two reads without changes give the same stamp; a placement change gives
// a new one at the next read.
TEST_F(SceneTest, SceneryStampFollowsChanges) {
    RtEntity *y = scenery();
    get(y, RI_SCENERY_VAR_PRIMITIVES);
    const RtNat32 first = get(y, RI_SCENERY_VAR_STAMP).u.n32;
    get(y, RI_SCENERY_VAR_PRIMITIVES);
    EXPECT_EQ(get(y, RI_SCENERY_VAR_STAMP).u.n32, first);
    ASSERT_EQ(set(y, RI_SCENERY_VAR_AXIS, word(RI_TYPE_ENUM, 1)), RI_OK);
    get(y, RI_SCENERY_VAR_PRIMITIVES);
    const RtNat32 second = get(y, RI_SCENERY_VAR_STAMP).u.n32;
    EXPECT_NE(second, first);
    get(y, RI_SCENERY_VAR_PRIMITIVES);
    EXPECT_EQ(get(y, RI_SCENERY_VAR_STAMP).u.n32, second);
    RiEntityDestroyBody(y, 0);
}

// A copy has the orientation and flags of its source but no user
// transform; the user transform is the scenery's own copy.
TEST_F(SceneTest, SceneryCopyLeavesTheUserTransform) {
    if (RiModuleIsInitialised(15, 0) != 0) {
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
    RtEntity *y = scenery(3);
    ASSERT_EQ(set(y, RI_SCENERY_VAR_SCALE, doubles(RI_TYPE_DOUBLEVECTOR, {2, 2, 2})), RI_OK);
    ASSERT_EQ(set(y, RI_SCENERY_VAR_FLAGS, word(RI_TYPE_BITFIELD, 0x40000000u | RI_SCENERY_HIDE_TOP)), RI_OK);
    RtTransform *t = RiTransformCreate();
    ASSERT_NE(t, nullptr);
    RtData p{};
    p.type = RI_TYPE_GENERICPTR;
    p.u.ptr = t;
    ASSERT_EQ(set(y, RI_SCENERY_VAR_TRANSFORM, p), RI_OK);
    RtTransform *held = (RtTransform *)get(y, RI_SCENERY_VAR_TRANSFORM).u.ptr;
    EXPECT_NE(held, nullptr);
    EXPECT_NE(held, t);
    RiTransformDestroy(t);
    RtEntity *copy = RiEntityCopyBody(nullptr, y, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(get(copy, RI_SCENERY_VAR_TRANSFORM).u.ptr, nullptr);
    EXPECT_EQ(get(copy, RI_SCENERY_VAR_MODE).u.n32, 3u);
    EXPECT_EQ(get(copy, RI_SCENERY_VAR_FLAGS).u.n32, RI_SCENERY_HIDE_TOP);
    EXPECT_DOUBLE_EQ(get(copy, RI_SCENERY_VAR_SCALE).u.dv[0], 2.0);
    EXPECT_EQ(get(copy, RI_SCENERY_VAR_SCALE_TYPE).u.n32, 2u);
    RiEntityDestroyBody(copy, 0);
    RiEntityDestroyBody(y, 0);
}

// A scene copy copies its parts, unless asked for none.
TEST_F(SceneTest, SceneCopyCopiesTheParts) {
    RtEntity *s = scene();
    RtEntity *y = scenery(4);
    ASSERT_EQ(attach(y, s), RI_OK);
    ASSERT_EQ(set(s, RI_SCENE_VAR_FLAGS, word(RI_TYPE_BITFIELD, 0x21u)), RI_OK);
    RtEntity *copy = RiEntityCopyBody(nullptr, s, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(get(copy, RI_SCENE_VAR_FLAGS).u.n32, 0x21u);
    RtEntity *part = sceneOf(copy)->scenery;
    ASSERT_NE(part, nullptr);
    EXPECT_NE(part, y);
    EXPECT_EQ(part->parent, copy);
    EXPECT_EQ(get(part, RI_SCENERY_VAR_MODE).u.n32, 4u);
    RtEntity *bare = RiEntityCopyBody(nullptr, s, RI_COPY_NO_CHILDREN);
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(children(bare).empty());
    RiEntityDestroyBody(bare, 0);
    RiEntityDestroyBody(copy, 0);
    RiEntityDestroyBody(s, 0);
}

// The defaults made at start: a default scene holding a scenery, and a
// default scenery of their own.
TEST_F(SceneTest, DefaultsMadeAtStart) {
    const RtSmSceneState &a = smState->scenes.scenes;
    ASSERT_NE(a.defaultScene, nullptr);
    ASSERT_NE(a.defaultScenery, nullptr);
    EXPECT_EQ(nameOf(a.defaultScene), "Default scene");
    EXPECT_EQ(nameOf(a.defaultScenery), "Default scenery");
    RtEntity *held = sceneOf(a.defaultScene)->scenery;
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, a.defaultScenery);
    EXPECT_EQ(nameOf(held), "Default scenery");
    EXPECT_EQ(get(held, RI_SCENERY_VAR_MODE).u.n32, 1u);
    EXPECT_EQ(RiSceneEntityCreateDefaults(&smState->scenes.scenes), RI_OK);
    EXPECT_EQ(smState->scenes.scenes.defaultScene, a.defaultScene);
}

// A stand-in for light studios (type 6): a number as the instance.
RtStatus studioDestroy(RtEntity *, void *instance, RtNat32) {
    delete (int *)instance;
    return RI_OK;
}
RtStatus studioCopy(RtEntity *, void *instance, RtEntity *, RtNat32, void **out) {
    *out = new int(*(int *)instance);
    return RI_OK;
}

// A scene made with its parts holds a copy of the default light studio
// under the name given and a new scenery; without a default studio the
// scene simply has none.
TEST_F(SceneTest, SceneWithPartsCopiesTheDefaultStudio) {
    RtEntity *bare = RiSceneEntityCreateWithParts(text("Bare"), text("Lights"), text("Around"));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(sceneOf(bare)->lightStudio, nullptr);
    ASSERT_NE(sceneOf(bare)->scenery, nullptr);
    EXPECT_EQ(nameOf(sceneOf(bare)->scenery), "Around");
    RiEntityDestroyBody(bare, 0);

    RtEntityClass *studios = RiEntityClassCreateBody(text("light-studio stand-in"), 6);
    ASSERT_NE(studios, nullptr);
    RiEntityClassSetCallBackBody(studios, RI_ENTITY_CB_DESTROY, (RtFunc)studioDestroy);
    RiEntityClassSetCallBackBody(studios, RI_ENTITY_CB_COPY, (RtFunc)studioCopy);
    RtEntity *studio = RiEntityCreateBody(text("Default light studio"), studios, new int(7));
    ASSERT_NE(studio, nullptr);
    smState->defaultLightStudio = studio;
    RtEntity *s = RiSceneEntityCreateWithParts(text("Full"), text("Lights"), text("Around"));
    ASSERT_NE(s, nullptr);
    RtEntity *copy = sceneOf(s)->lightStudio;
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, studio);
    EXPECT_EQ(nameOf(copy), "Lights");
    EXPECT_EQ(*(int *)copy->body->instance, 7);
    EXPECT_EQ(copy->parent, s);
    EXPECT_EQ(children(s).size(), 2u);
    RiEntityDestroyBody(s, 0);
    smState->defaultLightStudio = nullptr;
    RiEntityDestroyBody(studio, 0);
}

// A new session's scene holds a new scenery.
TEST_F(SceneTest, SessionSceneHasItsScenery) {
    RtEntity *session = RiEntityCreateSession(text("Scenes"), nullptr);
    ASSERT_NE(session, nullptr);
    RtEntity *current = listedChildNamed(session, "Current");
    ASSERT_NE(current, nullptr);
    RtEntity *s = listedChildNamed(current, "$Current scene");
    if (!s) s = listedChildNamed(session, "$Current scene");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(RiEntityGetTypeBody(s, nullptr), RI_SCENE_TYPE);
    RtEntity *y = sceneOf(s)->scenery;
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(nameOf(y), "$Current scenery");
    EXPECT_EQ(y->parent, s);
    RiEntityDestroyBody(session, 0);
}

// A stand-in for primitive entities (type 10): a kernel primitive and the
// flag word whose bit 0x1 hides the part.
struct FakePart {
    RtPrim *primitive;
    RtNat32 flags;
};

RtStatus fakeDestroy(RtEntity *, void *instance, RtNat32) {
    auto *p = (FakePart *)instance;
    if (p->primitive) RiPrimitiveDestroy(p->primitive);
    delete p;
    return RI_OK;
}

RtStatus fakeGet(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *p = (FakePart *)instance;
    switch (id & ~0xF0000u) {
    case 0xA00002u:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = p->primitive;
        return RI_OK;
    case 0xA0C001u:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = p->flags;
        return RI_OK;
    default: return 2;
    }
}

RtStatus fakeSet(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    if ((id & ~0xF0000u) != 0xA0C001u) return 2;
    if (id & 0x10000u) return RI_OK;
    ((FakePart *)instance)->flags = value->u.n32;
    return RI_OK;
}

RtGeomReference *listOf(RtEntity *y) { return (RtGeomReference *)get(y, RI_SCENERY_VAR_PRIMITIVES).u.ptr; }

std::vector<RtPrim *> primitivesIn(RtGeomReference *list) {
    std::vector<RtPrim *> out;
    if (!list) return out;
    RtGeomReference *n = list;
    do {
        n = n->next;
        out.push_back((RtPrim *)n->entity);
    } while (n != list);
    RiPrimitiveReferenceDestroy(list, 0);
    return out;
}

// Sceneries over parts of their own: the primitives of the visible parts,
// placed, without shadows, with an update stamp that moves only on change.
class SceneryPartsTest : public SceneTest {
protected:
    RtEntityClass *partClass = nullptr;
    void SetUp() override {
        SceneTest::SetUp();
        for (auto [id, entry] : {std::pair<RtModuleId, RtModuleEntry>{2, RiEntryGeometry}, {15, RiEntryTransforms}})
            if (RiModuleIsInitialised(id, 0) != 0) {
                ASSERT_EQ(RiInstallModule(entry), 0u);
            }
        ASSERT_EQ(RiSystemStart(), 0u);
        // The stand-in takes the place of the primitive-entity class.
        partClass = RiEntityClassCreateBody(text("primitive stand-in"), 10);
        ASSERT_NE(partClass, nullptr);
        RiEntityClassSetCallBackBody(partClass, RI_ENTITY_CB_DESTROY, (RtFunc)fakeDestroy);
        RiEntityClassSetCallBackBody(partClass, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)fakeGet);
        RiEntityClassSetCallBackBody(partClass, RI_ENTITY_CB_SET_VARIABLE, (RtFunc)fakeSet);
    }
    RtEntity *part(const char *name) {
        RtPrim *p = RiPrimitiveCreate(nullptr, 0);
        EXPECT_NE(p, nullptr);
        RtEntity *e = RiEntityCreateBody(text(name), partClass, new FakePart{p, 0});
        EXPECT_NE(e, nullptr);
        return e;
    }
};

TEST_F(SceneryPartsTest, PrimitivesOfTheVisibleParts) {
    RtEntity *y = scenery(0);
    RtEntity *base = part("Base");
    RtEntity *sides = part("Sides");
    ASSERT_EQ(attach(base, y), RI_OK);
    ASSERT_EQ(attach(sides, y), RI_OK);
    const std::vector<RtPrim *> both = primitivesIn(listOf(y));
    ASSERT_EQ(both.size(), 2u);
    // In the parts' order.
    const std::vector<RtEntity *> parts = children(y);
    ASSERT_EQ(parts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(both[i], ((FakePart *)parts[i]->body->instance)->primitive);
    EXPECT_NE(both[0], both[1]);
    for (RtPrim *p : both) {
        EXPECT_TRUE(RiPrimitiveGetFlags(p) & 0x20000000u);
        EXPECT_EQ(RiPrimitiveGetShadowCast(p), 0);
        EXPECT_NE(RiPrimitiveGetTransform(p), nullptr);
    }
    const RtNat32 stamp = get(y, RI_SCENERY_VAR_STAMP).u.n32;
    EXPECT_EQ(primitivesIn(listOf(y)), both);
    EXPECT_EQ(get(y, RI_SCENERY_VAR_STAMP).u.n32, stamp);
    // Hiding "Sides" through the scenery's flags leaves one primitive, and
    // showing it again brings it back, each with a new stamp.
    ASSERT_EQ(set(y, RI_SCENERY_VAR_FLAGS, word(RI_TYPE_BITFIELD, 0x40000000u | RI_SCENERY_HIDE_SIDES)), RI_OK);
    EXPECT_TRUE(((FakePart *)sides->body->instance)->flags & 0x1u);
    EXPECT_EQ(primitivesIn(listOf(y)).size(), 1u);
    const RtNat32 hidden = get(y, RI_SCENERY_VAR_STAMP).u.n32;
    EXPECT_NE(hidden, stamp);
    ASSERT_EQ(set(y, RI_SCENERY_VAR_FLAGS, word(RI_TYPE_BITFIELD, 0x80000000u | RI_SCENERY_HIDE_SIDES)), RI_OK);
    EXPECT_EQ(primitivesIn(listOf(y)), both);
    EXPECT_NE(get(y, RI_SCENERY_VAR_STAMP).u.n32, hidden);
    // Through the scene, the scenery's primitives; switched off, none.
    RtEntity *s = scene();
    ASSERT_EQ(attach(y, s), RI_OK);
    EXPECT_EQ(primitivesIn((RtGeomReference *)get(s, RI_SCENE_VAR_SCENERY).u.ptr), both);
    ASSERT_EQ(set(s, RI_SCENE_VAR_FLAGS, word(RI_TYPE_BITFIELD, RI_SCENE_NO_SCENERY)), RI_OK);
    EXPECT_EQ(get(s, RI_SCENE_VAR_SCENERY).u.ptr, nullptr);
    RiEntityDestroyBody(s, 0);
}

// A placement change moves the cached primitives at the next read; the
// user transform is applied after the orientation.
TEST_F(SceneryPartsTest, PlacementChangesMoveThePrimitives) {
    RtEntity *y = scenery(0);
    RtEntity *base = part("Base");
    ASSERT_EQ(attach(base, y), RI_OK);
    RtPrim *p = ((FakePart *)base->body->instance)->primitive;
    auto translation = [&]() {
        RtMatrix m{};
        EXPECT_EQ(RiTransformGetMatrix(RiPrimitiveGetTransform(p), m), RI_OK);
        return std::vector<RtDouble>{m[3][0], m[3][1], m[3][2]};
    };
    primitivesIn(listOf(y));
    const std::vector<RtDouble> before = translation();
    const RtNat32 stamp = get(y, RI_SCENERY_VAR_STAMP).u.n32;
    RtTransform *lift = RiTransformCreate();
    ASSERT_NE(lift, nullptr);
    const RtDouble up[3] = {0, 0, 2};
    ASSERT_EQ(RiTransformTranslate(lift, up), RI_OK);
    RtData t{};
    t.type = RI_TYPE_GENERICPTR;
    t.u.ptr = lift;
    ASSERT_EQ(set(y, RI_SCENERY_VAR_TRANSFORM, t), RI_OK);
    RiTransformDestroy(lift);
    primitivesIn(listOf(y));
    const std::vector<RtDouble> after = translation();
    EXPECT_DOUBLE_EQ(after[0], before[0]);
    EXPECT_DOUBLE_EQ(after[1], before[1]);
    EXPECT_DOUBLE_EQ(after[2], before[2] + 2);
    EXPECT_NE(get(y, RI_SCENERY_VAR_STAMP).u.n32, stamp);
    RiEntityDestroyBody(y, 0);
}

// Parts are attached by the user only in mode 0; detaching one changes the list.
TEST_F(SceneryPartsTest, UserPartsOnlyInModeZero) {
    RtEntity *y = scenery(0);
    RtEntity *mine = part("Mine");
    ASSERT_EQ(attach(mine, y), RI_OK);
    EXPECT_EQ(primitivesIn(listOf(y)).size(), 1u);
    ASSERT_EQ(RiEntitySetEntityBody(mine, nullptr, nullptr, RI_SET_ENTITY_DETACH), RI_OK);
    EXPECT_TRUE(primitivesIn(listOf(y)).empty());
    ASSERT_EQ(set(y, RI_SCENERY_VAR_MODE, word(RI_TYPE_ENUM, 1)), RI_OK);
    EXPECT_NE(attach(mine, y), RI_OK);
    EXPECT_EQ(mine->parent, nullptr);
    RiEntityDestroyBody(mine, 0);
    RiEntityDestroyBody(y, 0);
}

// Under start-up flag 2 the sceneries made by the session manager are
// rooms with "Sides" and "Top" hidden, placed by axis code 2.
class SceneRoomTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(kitFolder(), 2) & RI_FAILED_BIT, 0u);
    }
};

TEST_F(SceneRoomTest, DefaultSceneriesAreRooms) {
    const RtSmSceneState &a = smState->scenes.scenes;
    ASSERT_NE(a.defaultScene, nullptr);
    for (RtEntity *y : {a.defaultScenery, sceneOf(a.defaultScene)->scenery}) {
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(get(y, RI_SCENERY_VAR_MODE).u.n32, 2u);
        EXPECT_EQ(get(y, RI_SCENERY_VAR_FLAGS).u.n32, RI_SCENERY_HIDE_SIDES | RI_SCENERY_HIDE_TOP);
        EXPECT_EQ(get(y, RI_SCENERY_VAR_AXIS).u.n32, 2u);
        EXPECT_EQ(get(y, RI_SCENERY_VAR_SCALE_TYPE).u.n32, 3u);
    }
}

// Both stored forms bring back the scene's flags and its scenery with mode,
// flags and orientation.
class SceneFileTest : public SessionManagerTest {
protected:
    std::string folder;
    RtData savedVersion{};
    void SetUp() override {
        KernelTest::SetUp();
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryGeometry);
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        char pattern[] = "/tmp/sceneentityXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
};

TEST_F(SceneFileTest, StoredFormsReadBack) {
    struct Case {
        const char *form;
        RtNat32 kernel;
        const char *file;
    };
    for (const Case c : {Case{"archive", RI_ENTITY_IO_OWN_VERSION, "scene.sma"}, Case{"stream", 0x7030300u, "scene.rob"}}) {
        SCOPED_TRACE(c.form);
        RtEntity *s = RiSceneEntityCreate(text("Stored"));
        ASSERT_NE(s, nullptr);
        RtEntity *y = RiSceneryEntityCreate(text("Room"), 3);
        ASSERT_NE(y, nullptr);
        ASSERT_EQ(attach(y, s), RI_OK);
        ASSERT_EQ(set(s, RI_SCENE_VAR_FLAGS, word(RI_TYPE_BITFIELD, 0x12u)), RI_OK);
        ASSERT_EQ(set(y, RI_SCENERY_VAR_FLAGS, word(RI_TYPE_BITFIELD, 0x40000000u | 0x80000u)), RI_OK);
        ASSERT_EQ(set(y, RI_SCENERY_VAR_OFFSET, doubles(RI_TYPE_DOUBLEVECTOR, {0, 0, 1.5})), RI_OK);
        ASSERT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, c.kernel), 0u);
        const std::string path = folder + "/" + c.file;
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(RiEntityWriteBody(s, f, nullptr, 0), RI_OK);
        fclose(f);
        f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(RiEntityGetTypeBody(back, nullptr), RI_SCENE_TYPE);
        EXPECT_EQ(get(back, RI_SCENE_VAR_FLAGS).u.n32, 0x12u);
        const std::vector<RtEntity *> parts = children(back);
        ASSERT_EQ(parts.size(), 1u);
        RtEntity *room = sceneOf(back)->scenery;
        ASSERT_EQ(parts[0], room);
        EXPECT_EQ(nameOf(room), "Room");
        EXPECT_EQ(get(room, RI_SCENERY_VAR_MODE).u.n32, 3u);
        EXPECT_EQ(get(room, RI_SCENERY_VAR_FLAGS).u.n32, 0x80000u);
        EXPECT_DOUBLE_EQ(get(room, RI_SCENERY_VAR_OFFSET).u.dv[2], 1.5);
        EXPECT_EQ(get(room, RI_SCENERY_VAR_SCALE_TYPE).u.n32, 2u);
        // The room's parts are primitive entities without transforms, written
        // while the transform module does not run.
        EXPECT_EQ(children(room).size(), 3u);
        RiEntityDestroyBody(back, 0);
        RiEntityDestroyBody(s, 0);
    }
}

} // namespace
