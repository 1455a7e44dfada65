// Session-view entities: creation under a session or following the current
// one, driver binding, copies, the current session, variables and the
// update request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/ridriver.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smqueue.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsview.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"


namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

std::string nameOf(RtEntity *e) {
    const void *n = RiEntityNameText(e);
    const char *u = n ? (const char *)RiGStringConvert(n, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return u ? u : "";
}

SessionViewEntity *recordOf(RtEntity *e) { return (SessionViewEntity *)e->body->instance; }

RtData value(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

RtData pointer(const void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)p;
    return d;
}

RtStatus set(RtEntity *e, RtNat32 id, RtData d) { return RiEntitySetVariableBody(e, id, &d); }

RtData get(RtEntity *e, RtNat32 id, RtStatus *status = nullptr) {
    RtData d{};
    const RtStatus s = RiEntityGetVariableBody(e, id, &d);
    if (status) *status = s;
    return d;
}

struct DestroyCall {
    RtEntity *session;
    RtEntity *view;
    void *driver;
    void *device;
};
std::vector<DestroyCall> destroyCalls;

// What the render queue was asked to run.
std::vector<std::pair<void *, RtNat32>> updates;
RtStatus recordUpdate(void *view, RtNat32 flags) {
    updates.push_back({view, flags});
    return RI_OK;
}

RtStatus recordDestroy(RtEntity *session, void *view, void *driver, void *device) {
    destroyCalls.push_back({session, (RtEntity *)view, driver, device});
    return RI_OK;
}

class SessionViewEntityTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        for (RtModuleEntry entry : {RiEntryDriverBmp, RiEntryDriverTga}) RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(initialise(), RI_OK);
        destroyCalls.clear();
    }
    RtEntity *session(const char *name) {
        RtEntity *s = RiEntityCreateSessionBody(text(name), nullptr);
        EXPECT_NE(s, nullptr);
        return s;
    }
    static RtEntity *following(const char *name = nullptr, void *driver = nullptr) {
        return RiSessionViewEntityCreate(name ? text(name) : nullptr, 1, driver, nullptr, nullptr);
    }
};

} // namespace

TEST_F(SessionViewEntityTest, KindStartsOnceWithItsClass) {
    RtEntityClass *c = RiEntityClassFromType(RI_SESSION_VIEW_TYPE);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ioType, (RtInt32)RI_SESSION_VIEW_IO_TYPE);
    EXPECT_EQ(RiSessionViewEntityInitialise(&smState->sessionViews), RI_ERR_BAD_ARG);
}

TEST_F(SessionViewEntityTest, FollowingAndFixedViewsAreMadeWithTheirDefaults) {
    RtEntity *s = session("S");
    ASSERT_EQ(RiSessionSet(s), RI_OK);
    RtEntity *f = following();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(nameOf(f), "ApplSessionView");
    SessionViewEntity *r = recordOf(f);
    EXPECT_EQ(r->base.session, RiSessionGetData(s));
    EXPECT_EQ(r->base.viewFlags, RI_SVIEW_CHANGED | RI_SVIEW_FOLLOWING);
    EXPECT_EQ(r->defUpdate, RI_SVIEW_DEFAULT_UPDATE);
    EXPECT_EQ(r->standard.method, RI_SVIEW_METHOD_VECTOR);
    EXPECT_EQ(r->lastToneMode, -1);
    EXPECT_EQ(r->lists.count, RI_SVIEW_LIST_SLOTS);
    EXPECT_DOUBLE_EQ(r->highlightColour[0], 1.0);
    EXPECT_DOUBLE_EQ(r->fillColour[2], 160.0 / 255.0);
    // The camera is a "$View" child in the table.
    RtEntity *configuration = sm_sn_entity_table_get(&r->base.entities, RI_VIEW_CONFIGURATION_TYPE);
    ASSERT_NE(configuration, nullptr);
    EXPECT_EQ(nameOf(configuration), "$View");
    EXPECT_EQ(RiEntityGetParent(configuration), f);
    EXPECT_EQ(get(f, RI_VAR_TYPE).u.n32, RI_SESSION_VIEW_TYPE);

    // A view fixed to a session is its child and takes its session.
    RtEntity *other = session("T");
    RtEntity *fixed = RiSessionViewEntityCreate(text("Mine"), (intptr_t)other, nullptr, nullptr, nullptr);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(nameOf(fixed), "Mine");
    EXPECT_EQ(recordOf(fixed)->base.session, RiSessionGetData(other));
    EXPECT_EQ(recordOf(fixed)->base.viewFlags & RI_SVIEW_FOLLOWING, 0u);
    // Something that is not a session is refused.
    EXPECT_EQ(RiSessionViewEntityCreate(text("X"), (intptr_t)f, nullptr, nullptr, nullptr), nullptr);
    RiEntityDestroyBody(fixed, 0);
    RiEntityDestroyBody(f, 0);
}

TEST_F(SessionViewEntityTest, FollowingViewsMoveWithTheCurrentSession) {
    RtEntity *a = session("A");
    RtEntity *b = session("B");
    ASSERT_EQ(RiSessionSet(a), RI_OK);
    RtEntity *f = following();
    ASSERT_NE(f, nullptr);
    SessionViewEntity *r = recordOf(f);
    ASSERT_EQ(RiSessionSet(b), RI_OK);
    EXPECT_EQ(r->base.session, RiSessionGetData(b));

    // Setting the current session again keeps the view following, lists and all.
    void **slots = r->lists.slots;
    void *args[2] = {f, b};
    EXPECT_EQ(RiSessionViewSetSessionBody(args), RI_OK);
    EXPECT_EQ(r->lists.slots, slots);
    EXPECT_NE(r->base.viewFlags & RI_SVIEW_FOLLOWING, 0u);

    // Fixed to A, it stays there when the current session changes.
    void *fix[2] = {f, a};
    EXPECT_EQ(RiSessionViewSetSessionBody(fix), RI_OK);
    EXPECT_EQ(r->base.viewFlags & RI_SVIEW_FOLLOWING, 0u);
    EXPECT_EQ(r->lists.count, RI_SVIEW_LIST_SLOTS);
    ASSERT_EQ(RiSessionSet(a), RI_OK);
    ASSERT_EQ(RiSessionSet(b), RI_OK);
    EXPECT_EQ(r->base.session, RiSessionGetData(a));

    // Back to following with no session given.
    void *back[2] = {f, nullptr};
    EXPECT_EQ(RiSessionViewSetSessionBody(back), RI_OK);
    EXPECT_EQ(r->base.session, RiSessionGetData(b));
    EXPECT_NE(r->base.viewFlags & RI_SVIEW_FOLLOWING, 0u);

    // Not a session view, or not a session.
    void *wrong[2] = {a, nullptr};
    EXPECT_EQ(RiSessionViewSetSessionBody(wrong), RI_ERR_BAD_ARG);
    void *notSession[2] = {f, f};
    EXPECT_EQ(RiSessionViewSetSessionBody(notSession), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSessionViewSetSessionBody(nullptr), RI_ERR_BAD_ARG);
    RiEntityDestroyBody(f, 0);
    // A destroyed following view is no longer moved.
    EXPECT_EQ(RiSessionSet(a), RI_OK);
}

TEST_F(SessionViewEntityTest, BindingSetsTheTargetKindAndForgetsTheDevice) {
    RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
    RtDriver *tga = RiDriverFindFromName("ridrvtga");
    ASSERT_NE(bmp, nullptr);
    ASSERT_NE(tga, nullptr);
    RtEntity *s = session("S");
    ASSERT_EQ(RiSessionSet(s), RI_OK);
    RtEntity *f = RiSessionViewEntityCreate(nullptr, 1, bmp, (void *)0x1234, nullptr);
    ASSERT_NE(f, nullptr);
    SessionViewEntity *r = recordOf(f);
    EXPECT_EQ(r->driver, bmp);
    EXPECT_EQ(r->base.device, (void *)0x1234);
    EXPECT_EQ(r->base.viewFlags & RI_SVIEW_TARGETS, RI_SVIEW_TARGET_FILE);
    EXPECT_EQ(r->imageDriver, nullptr);

    // A device the session's callback made is given back with the new driver.
    RtData callback{};
    callback.type = RI_TYPE_FUNC;
    callback.u.func = (RtFunc)recordDestroy;
    ASSERT_EQ(RiControlSet(0x17000Au, &callback), RI_OK);
    r->base.viewFlags |= RI_SESSION_VIEW_DEVICE_MADE;
    EXPECT_EQ(RiSessionViewBindDriver(r, tga), RI_OK);
    ASSERT_EQ(destroyCalls.size(), 1u);
    EXPECT_EQ(destroyCalls[0].view, f);
    EXPECT_EQ(destroyCalls[0].driver, tga);
    EXPECT_EQ(destroyCalls[0].device, (void *)0x1234);
    EXPECT_EQ(r->base.device, nullptr);
    EXPECT_EQ(r->base.viewFlags & (RI_SESSION_VIEW_DEVICE_MADE | RI_SESSION_VIEW_NO_DEVICE), 0u);

    // Binding the bound driver again changes nothing; no driver clears the kind.
    ASSERT_EQ(set(f, 0xB08018u, pointer((void *)0x99)), RI_OK);
    EXPECT_EQ(RiSessionViewBindDriver(r, tga), RI_OK);
    EXPECT_EQ(r->base.device, (void *)0x99);
    EXPECT_EQ(RiSessionViewBindDriver(r, nullptr), RI_OK);
    EXPECT_EQ(r->base.viewFlags & RI_SVIEW_TARGETS, 0u);
    EXPECT_EQ(r->base.device, nullptr);
    EXPECT_EQ(destroyCalls.size(), 1u);

    // Variable 0xB08017: 0 binds the current driver, 1..12 the device table's.
    ASSERT_EQ(RiDriverSet(tga), RI_OK);
    EXPECT_EQ(set(f, 0xB08017u, pointer(nullptr)), RI_OK);
    EXPECT_EQ(get(f, 0xB08017u).u.ptr, tga);
    EXPECT_EQ(set(f, 0xB08017u, pointer((void *)4)), RI_OK);
    EXPECT_EQ(get(f, 0xB08017u).u.ptr, bmp);
    // Device 1 is none.
    EXPECT_EQ(set(f, 0xB08018u, pointer((void *)1)), RI_OK);
    EXPECT_EQ(get(f, 0xB08018u).u.ptr, nullptr);
    EXPECT_NE(r->base.viewFlags & RI_SESSION_VIEW_NO_DEVICE, 0u);
    RiEntityDestroyBody(f, 0);
}

TEST_F(SessionViewEntityTest, ViewFlagsDriveTheFitProjectionAndMask) {
    RtEntity *f = following();
    ASSERT_NE(f, nullptr);
    SessionViewEntity *r = recordOf(f);
    struct Step {
        RtNat32 value;
        RtNat32 flags;    // view_flags after
        RtNat32 internal; // fit and projection bits after
    };
    const Step steps[] = {
        {0x4u, 0x4u, RI_SVIEW_FIT},
        {0x4u, 0x4u, RI_SVIEW_FIT},                    // still set: stays armed
        {0x0u, 0x0u, 0},                               // cleared
        {0x40000004u, 0x4u, RI_SVIEW_FIT},             // added: armed
        {0x1004u, 0x1004u, RI_SVIEW_FIT | RI_SVIEW_PROJECTION_1},
        {0x80000000u | 0x1000u, 0x4u, RI_SVIEW_FIT | RI_SVIEW_PROJECTION_2},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.value);
        if (s.value == 0x4u && (r->viewFlags & 0x4u)) r->base.viewFlags &= ~RI_SVIEW_FIT; // a fit done since
        ASSERT_EQ(set(f, 0xB0800Bu, value(RI_TYPE_BITFIELD, s.value)), RI_OK);
        EXPECT_EQ(get(f, 0xB0800Bu).u.n32, s.flags);
        const RtNat32 expectedFit = (s.value == 0x4u && s.flags == 0x4u && &s != &steps[0]) ? 0u : s.internal;
        EXPECT_EQ(r->base.viewFlags & (RI_SVIEW_FIT | RI_SVIEW_PROJECTION_1 | RI_SVIEW_PROJECTION_2), expectedFit);
    }
    // Hiding the scenery takes type 9 from the mask; the mask gives the flags back.
    ASSERT_EQ(set(f, 0xB0800Bu, value(RI_TYPE_BITFIELD, RI_SVIEW_FLAG_HIDE_SCENERY | RI_SVIEW_FLAG_LIGHT_GEOMETRY)), RI_OK);
    RtEntityMask mask = (RtEntityMask)get(f, 0xB08030u).u.ptr;
    EXPECT_FALSE(RiEntityMaskTest(mask, 9));
    EXPECT_TRUE(RiEntityMaskTest(mask, 7));
    EXPECT_TRUE(RiEntityMaskTest(mask, 8));
    ASSERT_EQ(set(f, 0xB0800Bu, value(RI_TYPE_BITFIELD, 0)), RI_OK);
    ASSERT_EQ(set(f, 0xB08030u, pointer((void *)RiEntityMaskFromType(14))), RI_OK);
    EXPECT_EQ(get(f, 0xB0800Bu).u.n32, RI_SVIEW_FLAG_HIDE_SCENERY | RI_SVIEW_FLAG_ENV_GEOMETRY);
    RiEntityDestroyBody(f, 0);
}

TEST_F(SessionViewEntityTest, VariablesCheckTypesAndIds) {
    RtEntity *f = following();
    ASSERT_NE(f, nullptr);
    struct Case {
        RtNat32 id;
        RtData value;
        RtStatus expected;
    };
    const Case cases[] = {
        {0xB08015u, value(RI_TYPE_NAT32, 640), RI_OK},
        {0xB08015u, value(RI_TYPE_INT32, 640), RI_ERR_BAD_ARG},  // wrong type
        {0xB0800Bu, value(RI_TYPE_NAT32, 1), RI_ERR_BAD_ARG},    // flags take a bit field
        {0xB00012u, value(RI_TYPE_BITFIELD, 1), RI_ERR_BAD_ARG}, // read-only
        {0xB08001u, value(RI_TYPE_NAT32, 1), 2},                 // not a variable
        {0xB08015u | 0x10000u, value(RI_TYPE_INT32, 1), RI_OK},  // asks only
        {0xB08408u, pointer(nullptr), RI_OK},                    // no scene: nothing to drop
        {0xB08408u, pointer(f), RI_ERR_BAD_ARG},                 // not a scene
        {0xB08411u, pointer(nullptr), RI_ERR_BAD_ARG},           // a render style is needed
        {0xB08035u, pointer(f), RI_ERR_BAD_ARG},                 // not a render style
        {0xB08024u, value(RI_TYPE_BITFIELD, 0x1u), RI_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(set(f, c.id, c.value), c.expected);
    }
    EXPECT_EQ(get(f, 0xB08015u).u.n32, 640u);
    EXPECT_EQ(get(f, 0xB08024u).u.n32, 1u);
    RtStatus status = 0;
    get(f, 0xB08405u, &status); // type 5 is not a current-entity type of views
    EXPECT_EQ(status, RI_ERR_BAD_ARG);
    EXPECT_NE(get(f, 0xB08417u, &status).u.ptr, f);
    EXPECT_EQ(status, RI_OK);
    // The sub-image rectangle.
    RtNat32 rect[4] = {1, 2, 3, 4};
    RtData sub{};
    sub.type = (RtType)13;
    sub.u.ptr = rect;
    ASSERT_EQ(RiEntitySetVariableBody(f, 0xB08020u, &sub), RI_OK);
    auto *kept = (RtNat32 *)get(f, 0xB08020u).u.ptr;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept[3], 4u);
    sub.u.ptr = nullptr;
    ASSERT_EQ(RiEntitySetVariableBody(f, 0xB08020u, &sub), RI_OK);
    EXPECT_EQ(get(f, 0xB08020u).u.ptr, nullptr);
    // The kernel view: the camera's.
    EXPECT_EQ(get(f, 0xB00027u, &status).u.ptr != nullptr, status == RI_OK);
    RiEntityDestroyBody(f, 0);
}

TEST_F(SessionViewEntityTest, UpdateRequestsMergeWithTheDefault) {
    struct Case {
        RtNat32 request, def, merged;
    };
    const Case cases[] = {
        {0, 0x40005u, 0x40005u},
        {0, 0xF0040005u, 0x40005u},          // bits 28-31 are dropped
        {0x20000u, 0x40005u, 0x20005u},      // queue group from the request, methods from the default
        {0x8u, 0x40005u, 0x40008u},
        {0x100u, 0x40005u, 0x40105u},
        {0, 0, 0x40005u},                    // no default: the standard one
    };
    for (const Case &c : cases) EXPECT_EQ(smSessionViewMergeRequest(c.request, c.def), c.merged) << c.request;

    RtEntity *f = following();
    ASSERT_NE(f, nullptr);
    // Without a driver the request is refused; with updates disabled it is dropped.
    EXPECT_EQ(RiEntityActionBody(f, 0xB08001u, 0u), RI_ERR_BAD_ARG);
    ASSERT_EQ(set(f, 0xB0800Bu, value(RI_TYPE_BITFIELD, RI_SVIEW_FLAG_NO_UPDATES)), RI_OK);
    EXPECT_EQ(RiEntityActionBody(f, 0xB08001u, 0u), RI_OK);
    EXPECT_EQ(RiEntityActionBody(f, 0xB08002u, 0, 0, 0u), RI_OK);
    EXPECT_EQ(RiEntityActionBody(f, 0xB08009u), 2u);

    // With a driver the merged request goes to the render queue with the view.
    RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(set(f, 0xB0800Bu, value(RI_TYPE_BITFIELD, 0)), RI_OK);
    ASSERT_EQ(set(f, 0xB08017u, pointer(bmp)), RI_OK);
    updates.clear();
    RiRenderQueueSetUpdate(recordUpdate, nullptr);
    EXPECT_EQ(RiEntityActionBody(f, 0xB08001u, 0x10u), RI_OK);
    RiRenderQueueSetUpdate(nullptr, nullptr);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].first, (void *)recordOf(f));
    EXPECT_EQ(updates[0].second, 0x40010u);
    RiEntityDestroyBody(f, 0);
}

TEST_F(SessionViewEntityTest, CopiesFollowAndHaveTheirOwnCamera) {
    RtEntity *s = session("S");
    ASSERT_EQ(RiSessionSet(s), RI_OK);
    RtEntity *f = following();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(set(f, 0xB08015u, value(RI_TYPE_NAT32, 320)), RI_OK);
    ASSERT_EQ(set(f, 0xB0800Bu, value(RI_TYPE_BITFIELD, 0x4u)), RI_OK);
    recordOf(f)->keptImage = nullptr;
    RtEntity *copy = RiEntityCopyBody(nullptr, f, 0);
    ASSERT_NE(copy, nullptr);
    SessionViewEntity *r = recordOf(copy);
    EXPECT_NE(r, recordOf(f));
    EXPECT_EQ(r->base.entity, copy);
    EXPECT_EQ(r->width, 320u);
    EXPECT_NE(r->base.viewFlags & RI_SVIEW_FOLLOWING, 0u);
    EXPECT_NE(r->base.viewFlags & RI_SVIEW_FIT, 0u); // the source fits
    EXPECT_EQ(r->base.viewFlags & RI_SVIEW_CHANGED, RI_SVIEW_CHANGED);
    EXPECT_EQ(r->standard.method, RI_SVIEW_METHOD_VECTOR);
    RtEntity *camera = sm_sn_entity_table_get(&r->base.entities, RI_VIEW_CONFIGURATION_TYPE);
    ASSERT_NE(camera, nullptr);
    EXPECT_NE(camera, sm_sn_entity_table_get(&recordOf(f)->base.entities, RI_VIEW_CONFIGURATION_TYPE));
    EXPECT_EQ(RiEntityGetParent(camera), copy);
    // Both follow the next session.
    RtEntity *t = session("T");
    ASSERT_EQ(RiSessionSet(t), RI_OK);
    EXPECT_EQ(r->base.session, RiSessionGetData(t));
    EXPECT_EQ(recordOf(f)->base.session, RiSessionGetData(t));
    RiEntityDestroyBody(copy, 0);
    RiEntityDestroyBody(f, 0);
}

namespace {

// A stand-in render style: type 17 with the update methods it serves.
struct FakeStyle {
    RtNat32 methods;
};

RtStatus fakeStyleGet(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    if ((id & ~0xF0000u) != 0x1108005u) return 2;
    if (id & 0x10000u) return RI_OK;
    value->type = RI_TYPE_BITFIELD;
    value->u.n32 = ((FakeStyle *)instance)->methods;
    return RI_OK;
}

} // namespace

TEST_F(SessionViewEntityTest, RenderStylesGoIntoTheHoldersTheyServe) {
    RtEntityClass *c = RiEntityClassCreateBody(text("fake style"), 17);
    ASSERT_NE(c, nullptr);
    RiEntityClassSetCallBack(c, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)fakeStyleGet);
    static FakeStyle all{0x19u}, activeOnly{0x8u};
    RtEntity *f = following();
    ASSERT_NE(f, nullptr);
    SessionViewEntity *r = recordOf(f);
    RtEntity *style = RiEntityCreateBody(text("Style"), c, &all);
    ASSERT_NE(style, nullptr);
    ASSERT_EQ(set(f, 0xB08411u, pointer(style)), RI_OK);
    // The style itself goes into the first holder, references to it into the others.
    EXPECT_EQ(r->standard.style, style);
    ASSERT_NE(r->autoHolder.style, nullptr);
    ASSERT_NE(r->active.style, nullptr);
    EXPECT_NE(r->active.style, style);
    for (RtNat32 id : {0xB08035u, 0xB08036u, 0xB08037u}) EXPECT_EQ(get(f, id).u.ptr, style) << id;
    // The holders' entities are the view's children, with the camera.
    RtEntityRef *list = nullptr;
    EXPECT_EQ(RiEntityGetChildrenBody(f, RI_ENTITY_MASK_ALL, 0, &list), 4);
    RiEntityRefDestroyBody(list);

    // A style for the active method only replaces what the active holder held.
    RtEntity *second = RiEntityCreateBody(text("Second"), c, &activeOnly);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(set(f, 0xB08411u, pointer(second)), RI_OK);
    EXPECT_EQ(get(f, 0xB08036u).u.ptr, second);
    EXPECT_EQ(get(f, 0xB08037u).u.ptr, style);
    // Null empties a holder.
    ASSERT_EQ(set(f, 0xB08037u, pointer(nullptr)), RI_OK);
    EXPECT_EQ(get(f, 0xB08037u).u.ptr, nullptr);
    EXPECT_EQ(r->autoHolder.style, nullptr);
    // Detaching the standard style empties its holder.
    ASSERT_EQ(RiEntitySetEntityBody(style, nullptr, nullptr, RI_SET_ENTITY_DETACH), RI_OK);
    EXPECT_EQ(r->standard.style, nullptr);
    RiEntityDestroyBody(f, 0);
    RiEntityDestroyBody(style, 0);
}

TEST_F(SessionViewEntityTest, CameraAndRadiosityVariables) {
    RtEntity *f = following();
    ASSERT_NE(f, nullptr);
    SessionViewEntity *r = recordOf(f);
    RtEntity *first = sm_sn_entity_table_get(&r->base.entities, RI_VIEW_CONFIGURATION_TYPE);
    ASSERT_NE(first, nullptr);
    // A view code makes a new camera child in place of the old one.
    ASSERT_EQ(set(f, 0xB0800Du, pointer((void *)3)), RI_OK);
    RtEntity *second = sm_sn_entity_table_get(&r->base.entities, RI_VIEW_CONFIGURATION_TYPE);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(RiEntityGetParent(second), f);
    EXPECT_EQ((uintptr_t)get(f, 0xB0800Du).u.ptr, 3u);
    RtEntityRef *list = nullptr;
    EXPECT_EQ(RiEntityGetChildrenBody(f, RI_ENTITY_MASK_ALL, 0, &list), 1);
    RiEntityRefDestroyBody(list);

    // Radiosity flags: bit 0x40 asks for a reset of the session's solution,
    // refused without a session; the flags stay stored without the bit.
    ASSERT_EQ(r->base.session, nullptr);
    EXPECT_EQ(set(f, 0xB0C032u, value(RI_TYPE_BITFIELD, 0x41u)), RI_ERR_BAD_ARG);
    EXPECT_EQ(get(f, 0xB0C032u).u.n32, 0x1u);
    RtEntity *s = session("S");
    void *fix[2] = {f, s};
    ASSERT_EQ(RiSessionViewSetSessionBody(fix), RI_OK);
    EXPECT_EQ(set(f, 0xB0C032u, value(RI_TYPE_BITFIELD, 0x42u)), RI_OK);
    EXPECT_EQ(get(f, 0xB0C032u).u.n32, 0x2u);
    RiEntityDestroyBody(f, 0);
}

TEST_F(SessionViewEntityTest, ViewsOutliveNoSession) {
    RtEntity *a = session("A");
    ASSERT_EQ(RiSessionSet(a), RI_OK);
    RtEntity *f = following();
    ASSERT_NE(f, nullptr);
    RtEntity *fixed = RiSessionViewEntityCreate(text("Fixed"), (intptr_t)a, nullptr, nullptr, nullptr);
    ASSERT_NE(fixed, nullptr);
    RtEntityRef *handle = RiEntityRefPrependBody(nullptr, fixed);
    ASSERT_NE(handle, nullptr);
    // The session goes with its fixed view; the following view lets go of it.
    RiEntityDestroyBody(a, 0);
    EXPECT_TRUE(RiEntityIsDestroyed(handle->entity));
    RiEntityRefDestroyBody(handle);
    EXPECT_EQ(recordOf(f)->base.session, smSessionArea.current);
    RiEntityDestroyBody(f, 0);
}

TEST_F(SessionViewEntityTest, PreviewCommandsThatNeedNoList) {
    RtEntity *f = following();
    ASSERT_NE(f, nullptr);
    SessionViewEntity *r = recordOf(f);
    struct Case {
        RtNat32 command, code;
        RtStatus expected;
        bool selectionShown;
    };
    const Case cases[] = {
        {0u, 0u, RI_ERR_BAD_ARG, false},   // the own selection needs command flag 8
        {8u, 12u, RI_ERR_BAD_ARG, false},  // and a code of 0 or above 254
        {4u, 254u, RI_OK, true},           // the selection in place of the model
        {4u, 254u, RI_OK, true},
        {4u, 253u, RI_OK, false},          // ends it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(RiEntityActionBody(f, 0xB08003u, c.command, c.code, (RtEntity *)nullptr), c.expected);
        EXPECT_EQ((r->base.viewFlags & RI_SVIEW_SELECTION_SHOWN) != 0, c.selectionShown);
    }
    RiEntityDestroyBody(f, 0);
}
