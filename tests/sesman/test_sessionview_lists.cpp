// The primitive-list set of session views: slots joined into one circle,
// the slot numbers of scene-part types, edits of a single list (replace,
// add, remove, toggle), world bounds, destruction of primitive trees and
// the scene bounds of a view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/risysref.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/appearance/smorient.h"
#include "risesman/scene/smprim.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsvbracket.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvholder.h"
#include "risesman/tree/smvars.h"
#include "sesman/sesman_fixture.h"

namespace {

using Ref = RtGenericReference;

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

SessionViewEntity *recordOf(RtEntity *e) { return (SessionViewEntity *)e->body->instance; }

// The entries of a ring from its first node.
std::vector<void *> entries(const void *list) {
    std::vector<void *> out;
    auto *last = (const Ref *)list;
    if (!last) return out;
    const Ref *n = last;
    do {
        n = n->next;
        out.push_back(n->datum);
    } while (n != last && out.size() < 1000);
    return out;
}

Ref *listOf(std::vector<RtPrim *> prims) {
    return RiGenericListCreate((RtInt32)prims.size(), (void *const *)prims.data());
}

class SessionViewListsTest : public SessionManagerTest {
protected:
    std::vector<RtPrim *> made;
    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryView, RiEntryGeometry, RiEntryTransforms, RiEntryPolygons}) RiInstallModule(entry);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
    }
    void TearDown() override {
        for (RtPrim *p : made) RiPrimitiveDestroy(p);
        made.clear();
        SessionManagerTest::TearDown();
    }
    // A one-face mesh: a square in the plane z from (x, y) to (x + size, y + size), destroyed
    // after the test unless given away.
    RtPrim *square(double x, double y, double z = 0, double size = 1, bool keep = true) {
        double pts[] = {x, y, z, x + size, y, z, x + size, y + size, z, x, y + size, z};
        const RtNat32 nverts[] = {4}, index[] = {0, 1, 2, 3};
        RtPropertyId world = RI_VERT_WORLD;
        RtData data{};
        data.type = RI_TYPE_GENERICPTR;
        data.u.ptr = pts;
        RtPrim *p = RiPrimitiveCreateMesh(1, nullptr, nverts, index, 1, &world, &data);
        EXPECT_NE(p, nullptr);
        if (p && keep) made.push_back(p);
        return p;
    }
    void giveAway(RtPrim *p) { made.erase(std::remove(made.begin(), made.end(), p), made.end()); }
    RtEntity *view() {
        RtEntity *v = RiSessionViewEntityCreate(text("V"), 1, nullptr, nullptr, nullptr);
        EXPECT_NE(v, nullptr);
        return v;
    }
};

} // namespace

TEST_F(SessionViewListsTest, SlotsJoinOneCircleThatStartsAtTheModel) {
    RtEntity *v = view();
    ASSERT_NE(v, nullptr);
    SessionViewListSet *set = &recordOf(v)->lists;
    ASSERT_EQ(set->count, 10u);
    RtPrim *a = square(0, 0), *b = square(1, 0), *c = square(2, 0), *d = square(3, 0), *e = square(4, 0);
    RtInt32 changed = -1;
    ASSERT_EQ(RiSessionViewSlotSet(set, 1, listOf({b}), &changed), 0u);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(set->combined, set->slots[1]); // no model yet: the first non-empty slot
    ASSERT_EQ(RiSessionViewSlotSet(set, 0, listOf({a}), nullptr), 0u);
    ASSERT_EQ(RiSessionViewSlotSet(set, 2, listOf({c, e}), nullptr), 0u);
    set->stamp = 7;
    // Slot 3 goes between slot 2's and slot 0's lists.
    ASSERT_EQ(RiSessionViewSlotSet(set, 3, listOf({d}), nullptr), 0u);
    EXPECT_EQ(set->combined, set->slots[0]);
    EXPECT_EQ(set->stamp, 7u); // only the model's slot resets the stamp
    std::vector<void *> ring = entries(set->combined);
    ASSERT_EQ(ring.size(), 5u);
    EXPECT_EQ(ring.back(), a);
    const auto at = [&](void *p) { return std::find(ring.begin(), ring.end(), p) - ring.begin(); };
    EXPECT_EQ(at(d), 0); // right after slot 0's list
    EXPECT_EQ(at(c), 1); // and before slot 2's
    // The same entries again report no change; others do.
    ASSERT_EQ(RiSessionViewSlotSet(set, 2, listOf({c, e}), &changed), 0u);
    EXPECT_EQ(changed, 0);
    ASSERT_EQ(RiSessionViewSlotSet(set, 2, listOf({e, c}), &changed), 0u);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(RiSessionViewSlotSet(set, 2, nullptr, &changed), 0u);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(entries(set->combined).size(), 3u);
    ASSERT_EQ(RiSessionViewSlotSet(set, 0, listOf({a}), nullptr), 0u);
    EXPECT_EQ(set->stamp, 0u);
    // Taking a slot cuts its list out of the circle.
    Ref *taken = RiSessionViewSlotTake(set, 3);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(entries(taken), std::vector<void *>{d});
    RiGenericReferenceDestroy(taken, nullptr);
    EXPECT_EQ(RiSessionViewSlotTake(set, 3), nullptr);
    EXPECT_EQ(RiSessionViewSlotTake(set, 40), nullptr);
    ring = entries(set->combined);
    EXPECT_EQ(ring.size(), 2u);
    // A slot beyond the end grows the set by fives.
    ASSERT_EQ(RiSessionViewSlotSet(set, 12, listOf({d}), nullptr), 0u);
    EXPECT_EQ(set->count, 15u);
    EXPECT_EQ(entries(set->combined).size(), 3u);
    RiEntityDestroyBody(v, 0);
}

TEST_F(SessionViewListsTest, MovingASlotBetweenSets) {
    RtEntity *v = view(), *w = view();
    ASSERT_TRUE(v && w);
    SessionViewListSet *from = &recordOf(v)->lists, *to = &recordOf(w)->lists;
    RtPrim *a = square(0, 0), *b = square(1, 0);
    ASSERT_EQ(RiSessionViewSlotSet(from, 0, listOf({a}), nullptr), 0u);
    ASSERT_EQ(RiSessionViewSlotSet(to, 1, listOf({b}), nullptr), 0u);
    to->stamp = 42;
    ASSERT_EQ(RiSessionViewSlotMove(from, to, 0), 0u);
    EXPECT_EQ(to->stamp, 42u); // the model's slot keeps the target's stamp
    EXPECT_EQ(from->combined, nullptr);
    EXPECT_EQ(to->combined, to->slots[0]);
    EXPECT_EQ(entries(to->combined).size(), 2u);
    EXPECT_EQ(RiSessionViewSlotMove(to, to, 0), RI_ERR_BAD_ARG);
    RiEntityDestroyBody(v, 0);
    RiEntityDestroyBody(w, 0);
}

TEST_F(SessionViewListsTest, SceneTypesGetSlotsFromFiveInTheOrderAsked) {
    const RtNat32 first = RiSessionViewSlotForType(400);
    EXPECT_GE(first, 5u);
    EXPECT_EQ(RiSessionViewSlotForType(401), first + 1);
    EXPECT_EQ(RiSessionViewSlotForType(400), first);
    RtSmSessionViewTable table{};
    ASSERT_EQ(RiSessionViewTableInitialise(&table), 0u);
    EXPECT_EQ(table.counter, 5u);
    EXPECT_EQ(RiSessionViewTableInitialise(&table), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiSessionViewTableTerminate(&table), 0u);
    EXPECT_EQ(RiSessionViewTableTerminate(&table), RI_ERR_BAD_ARG);
    // The module's own table: a second start is refused.
    EXPECT_EQ(RiSessionViewTableInitialise(&smState->sessionViewTable), RI_ERR_BAD_ARG);
}

TEST_F(SessionViewListsTest, ListEditsReplaceAddRemoveAndToggle) {
    RtPrim *a = square(0, 0), *b = square(1, 0), *c = square(2, 0);
    struct Case {
        const char *what;
        RtNat32 mode;
        std::vector<RtPrim *> slot, edit;
        bool noEdit;
        std::vector<RtPrim *> expected;
        RtInt32 changed;
        RtStatus status;
    } cases[] = {
        {"replace by an equal list", 0, {a, b}, {a, b}, false, {a, b}, 0, 0},
        {"replace by another list", 0, {a, b}, {b, a}, false, {b, a}, 1, 0},
        {"replace by nothing", 0, {a, b}, {}, true, {}, 1, 0},
        {"replace nothing by nothing", 0, {}, {}, true, {}, 0, 0},
        {"add to an empty slot", 1, {}, {a}, false, {a}, 1, 0},
        {"add drops what is there", 1, {a}, {a, b, b}, false, {a, b}, 1, 0},
        {"add of what is all there", 1, {a, b}, {b, a}, false, {a, b}, 0, RI_ERR_BAD_ARG},
        {"remove", 2, {a, b, c}, {b}, false, {a, c}, 1, 0},
        {"remove what is not there", 2, {b, c}, {a}, false, {b, c}, 0, 0},
        {"remove until empty", 2, {b}, {b, a}, false, {}, 1, 0},
        {"toggle", 3, {b, c}, {a, b}, false, {c, a}, 1, 0},
        {"toggle into an empty slot", 3, {}, {a, b}, false, {a, b}, 1, 0},
        {"another mode", 4, {a}, {b}, false, {a}, 0, RI_ERR_BAD_ARG},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Ref *slot = listOf(k.slot);
        Ref *edit = k.noEdit ? nullptr : listOf(k.edit);
        RtInt32 changed = -1;
        const RtStatus status = RiPrimitiveListEdit(&slot, k.mode, edit, nullptr, &changed);
        EXPECT_EQ(status, k.status);
        EXPECT_EQ(changed, k.changed);
        std::vector<void *> expected(k.expected.begin(), k.expected.end());
        EXPECT_EQ(entries(slot), expected);
        if (status != 0) RiGenericReferenceDestroy(edit, nullptr); // a refused edit leaves the list alone
        RiGenericReferenceDestroy(slot, nullptr);
    }
}

TEST_F(SessionViewListsTest, RemovingWhatTheListDoesNotHoldKeepsTheModelEntity) {
    // A model entity under the owner, its primitive not in the selection.
    RtEntity *owner = RiEntityCreateDirectory("Model", RI_ENTITY_MASK_ALL);
    ASSERT_NE(owner, nullptr);
    RtPrim *shape = RiSimpleShapeCreate(RI_SHAPE_BOX, 0, 1, 1, 1, 0, nullptr);
    ASSERT_NE(shape, nullptr);
    RtEntity *model = RiEntityCreatePrimitive(nullptr, 2, shape);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(RiEntitySetEntityBody(model, owner, nullptr, RI_SET_ENTITY_MOVE), 0u);
    RtData prim{};
    ASSERT_EQ(RiEntityGetVariableBody(model, 0xA00002u, &prim), 0u);
    ASSERT_NE(prim.u.ptr, nullptr);
    ASSERT_EQ(RiPrimitiveGetEntity((RtPrim *)prim.u.ptr, 10), model);
    RtPrim *selected = square(5, 5);
    // Removing it from a selection that does not hold it (a deselect over
    // an unselected object) leaves the selection and the model as they were.
    Ref *selection = listOf({selected});
    RtInt32 changed = -1;
    ASSERT_EQ(RiPrimitiveListEdit(&selection, 2u, RiGenericReferenceCreate(prim.u.ptr), owner, &changed), 0u);
    EXPECT_EQ(changed, 0);
    EXPECT_FALSE(RiEntityIsDestroyed(model));
    EXPECT_EQ(RiEntityGetParent(model), owner);
    EXPECT_EQ(entries(selection), std::vector<void *>{selected});
    // Toggling it in and removing it again: the model stays too.
    ASSERT_EQ(RiPrimitiveListEdit(&selection, 3u, RiGenericReferenceCreate(prim.u.ptr), owner, &changed), 0u);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(RiPrimitiveListEdit(&selection, 2u, RiGenericReferenceCreate(prim.u.ptr), owner, &changed), 0u);
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(RiEntityIsDestroyed(model));
    EXPECT_EQ(entries(selection), std::vector<void *>{selected});
    RiGenericReferenceDestroy(selection, nullptr);
    RiEntityDestroyBody(owner, 0);
}

TEST_F(SessionViewListsTest, QuietEditsOwnTheirPrimitivesButKeepThoseStillNamed) {
    RtPrim *a = square(0, 0, 0, 1, false), *b = square(1, 0, 0, 1, false), *c = square(2, 0, 0, 1, false);
    Ref *slot = listOf({a, b});
    // b stays in the new list: only a goes with the old list.
    RtInt32 changed = 0;
    ASSERT_EQ(RiPrimitiveListEdit(&slot, 0x20u, listOf({b, c}), nullptr, &changed), 0u);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(entries(slot), (std::vector<void *>{b, c}));
    RtDouble bounds[6];
    EXPECT_EQ(RiPrimitiveGetBounds(b, bounds), 0u);
    // An equal list leaves the slot's primitives alone.
    ASSERT_EQ(RiPrimitiveListEdit(&slot, 0x20u, listOf({b, c}), nullptr, &changed), 0u);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(RiPrimitiveGetBounds(c, bounds), 0u);
    // A quiet remove destroys what it takes out.
    ASSERT_EQ(RiPrimitiveListEdit(&slot, 0x22u, listOf({c}), nullptr, &changed), 0u);
    EXPECT_EQ(entries(slot), std::vector<void *>{b});
    // Matching removal: nodes of the listed primitives go, the primitives stay.
    Ref *one = RiGenericReferenceCreate(b);
    RtInt32 removed = 0;
    ASSERT_EQ(RiPrimitiveListRemoveMatching(&slot, one, &removed), 0u);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(slot, nullptr);
    ASSERT_EQ(RiPrimitiveListRemoveMatching(&slot, one, &removed), 0u);
    EXPECT_EQ(removed, 0);
    RiGenericReferenceDestroy(one, nullptr);
    EXPECT_EQ(RiPrimitiveDestroy(b), 0u);
}

TEST_F(SessionViewListsTest, WorldBoundsFollowTheTransforms) {
    RtPrim *a = square(0, 0, 0, 1), *b = square(-2, 1, 3, 2);
    RtTransform *t = RiTransformCreate();
    ASSERT_NE(t, nullptr);
    const RtVector offset = {10, 0, -1};
    ASSERT_EQ(RiTransformTranslate(t, offset), 0u);
    ASSERT_EQ(RiPrimitiveSetTransform(a, t), 0u);
    RiTransformDestroy(t);
    RtDouble bounds[6];
    ASSERT_EQ(RiPrimitiveGetWorldBounds(a, bounds), 0u);
    const RtDouble movedA[6] = {10, 11, 0, 1, -1, -1};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(bounds[i], movedA[i]) << i;
    ASSERT_EQ(RiPrimitiveGetWorldBounds(b, bounds), 0u);
    const RtDouble plainB[6] = {-2, 0, 1, 3, 3, 3};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(bounds[i], plainB[i]) << i;
    // A list: the union over its primitives; nodes without one are skipped.
    Ref *list = listOf({a, b});
    list = RiGenericReferenceAppend(list, RiGenericReferenceCreate(nullptr));
    ASSERT_EQ(RiPrimitiveListGetWorldBounds(list, bounds), 0u);
    const RtDouble both[6] = {-2, 11, 0, 3, -1, 3};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(bounds[i], both[i]) << i;
    RiGenericReferenceDestroy(list, nullptr);
    EXPECT_EQ(RiPrimitiveListGetWorldBounds(nullptr, bounds), RI_ERR_BAD_ARG);
}

TEST_F(SessionViewListsTest, TreesAreDestroyedEachPrimitiveOnce) {
    RtPrim *a = square(0, 0, 0, 1, false), *b = square(1, 0, 0, 1, false), *c = square(2, 0, 0, 1, false);
    RtGeomReference *members = RiPrimitiveReferenceAppend(nullptr, a);
    members = RiPrimitiveReferenceAppend(members, b);
    RtPrim *group = RiPrimitiveCreateGroup(members);
    RiPrimitiveReferenceDestroy(members, 0); // the group keeps a copy
    ASSERT_NE(group, nullptr);
    // The group twice, and one of its members on its own.
    Ref *list = listOf({group, c, group, a});
    EXPECT_EQ(RiPrimitiveListDestroy(list), 0u);
    // A single tree.
    RtPrim *d = square(0, 0, 0, 1, false);
    RtGeomReference *inner = RiPrimitiveReferenceAppend(nullptr, d);
    RtPrim *nested = RiPrimitiveCreateGroup(inner);
    RiPrimitiveReferenceDestroy(inner, 0);
    RtGeomReference *outer = RiPrimitiveReferenceAppend(nullptr, nested);
    outer = RiPrimitiveReferenceAppend(outer, d);
    RtPrim *top = RiPrimitiveCreateGroup(outer);
    RiPrimitiveReferenceDestroy(outer, 0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(RiPrimitiveTreeDestroy(top), 0u);
    EXPECT_EQ(RiPrimitiveTreeDestroy(nullptr), 0u);
}

TEST_F(SessionViewListsTest, SceneBoundsOfAViewAreItsPrimitivesWorldBounds) {
    // Without a view and without a current session: the unit cube and the failure.
    RtDouble bounds[6] = {};
    if (!smSessionArea.current) {
        EXPECT_NE(RiSessionViewGetSceneBounds(nullptr, bounds), 0u);
        const RtDouble unit[6] = {-0.5, 0.5, -0.5, 0.5, -0.5, 0.5};
        for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(bounds[i], unit[i]) << i;
    }
    RtEntity *session = RiEntityCreateSessionBody(text("S"), nullptr);
    ASSERT_NE(session, nullptr);
    RtPrim *a = square(0, 0, 0, 1), *b = square(3, -1, 2, 1);
    RtTransform *t = RiTransformCreate();
    const RtVector up = {0, 0, 5};
    ASSERT_EQ(RiTransformTranslate(t, up), 0u);
    ASSERT_EQ(RiPrimitiveSetTransform(b, t), 0u);
    RiTransformDestroy(t);
    RtSessionGeometryEditArg edit{0x4u, 0, listOf({a, b})};
    ASSERT_EQ(RiEntityAction(session, RI_SESSION_ACTION_GEOMETRY_EDIT, &edit), 0u);
    RtEntity *v = RiSessionViewEntityCreate(text("V"), (intptr_t)session, nullptr, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    SessionViewEntity *r = recordOf(v);
    ASSERT_EQ(r->base.session, RiSessionGetData(session));
    ASSERT_EQ(RiSessionViewBuildLists(r, r->base.session, nullptr, 0x1Fu), 0u);
    // The model's slot holds a copy of the session's geometry.
    EXPECT_EQ(entries(r->lists.slots[0]), (std::vector<void *>{a, b}));
    EXPECT_NE(r->lists.slots[0], RiSessionGetData(session)->mainList);
    EXPECT_EQ(r->lists.stamp, RiSessionGetData(session)->mainId);
    ASSERT_EQ(RiSessionViewGetSceneBounds(v, bounds), 0u);
    const RtDouble world[6] = {0, 4, -1, 1, 0, 7};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(bounds[i], world[i]) << i;
    // Without a view given, the view the update bracket renders is meant.
    {
        ViewRenderState *state = RiViewRenderStateGet();
        ASSERT_NE(state, nullptr);
        SessionViewEntity *const saved = state->view;
        state->view = r;
        RtDouble updating[6] = {};
        EXPECT_EQ(RiSessionViewGetSceneBounds(nullptr, updating), 0u);
        state->view = saved;
        for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(updating[i], world[i]) << i;
    }
    // An orientation without fixed bounds places over the same scene bounds.
    Orientation loose;
    memset(&loose, 0, sizeof loose);
    ASSERT_EQ(RiOrientationSetDefault(&loose, 0, 0), RI_OK);
    RtBounds placed = {};
    ASSERT_EQ(RiOrientationGetBounds(&loose, v, placed), RI_OK);
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(placed[i], world[i]) << i;
    // Building again with the same geometry keeps the slot.
    void *before = r->lists.slots[0];
    ASSERT_EQ(RiSessionViewBuildLists(r, r->base.session, nullptr, 1u), 0u);
    EXPECT_EQ(r->lists.slots[0], before);
    // Without a scene the scenery, light and environment slots are emptied.
    for (RtNat32 slot : {1u, 2u, 3u}) ASSERT_EQ(RiSessionViewSlotSet(&r->lists, slot, listOf({a}), nullptr), 0u);
    ASSERT_EQ(RiSessionViewBuildLists(r, r->base.session, nullptr, 0xEu), 0u);
    for (RtNat32 slot : {1u, 2u, 3u}) EXPECT_EQ(r->lists.slots[slot], nullptr) << slot;
    EXPECT_EQ(entries(r->lists.combined), (std::vector<void *>{a, b}));
    // A preview list stands in for the model: its own bounds, stamped with
    // its geometry id, and the scene parts' slots emptied.
    Ref *preview = listOf({b});
    r->previewList = preview;
    r->geomId = 9;
    const RtNat32 part = RiSessionViewSlotForType(402);
    ASSERT_EQ(RiSessionViewSlotSet(&r->lists, part, listOf({a}), nullptr), 0u);
    ASSERT_EQ(RiSessionViewBuildLists(r, r->base.session, nullptr, 1u), 0u);
    EXPECT_EQ(entries(r->lists.slots[0]), std::vector<void *>{b});
    EXPECT_NE(r->lists.slots[0], (void *)preview);
    EXPECT_EQ(r->lists.stamp, 9u);
    EXPECT_EQ(r->lists.slots[part], nullptr);
    ASSERT_EQ(RiSessionViewGetSceneBounds(v, bounds), 0u);
    const RtDouble previewBounds[6] = {3, 4, -1, 0, 7, 7};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(bounds[i], previewBounds[i]) << i;
    r->previewList = nullptr;
    RiGenericReferenceDestroy(preview, nullptr);
    // A view of nothing: the unit cube.
    r->geomId = 1;
    ASSERT_EQ(RiSessionViewBuildLists(r, r->base.session, nullptr, 1u), 0u);
    EXPECT_EQ(r->lists.slots[0], nullptr);
    EXPECT_EQ(r->lists.stamp, 1u);
    ASSERT_EQ(RiSessionViewGetSceneBounds(v, bounds), 0u);
    EXPECT_DOUBLE_EQ(bounds[1], 0.5);
    RiEntityDestroyBody(v, 0);
    RiEntityDestroyBody(session, 0);
}
