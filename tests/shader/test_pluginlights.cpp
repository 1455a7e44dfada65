// Plug-in lights: registration, callbacks, the active list of an image, the
// call points around the reflectance stage and the reflectance classes,
// reference lists, and the lifetime of lights held by lists and materials.
#include <vector>

#include "quarn/rilight.h"
#include "quarn/rireflect.h"
#include "shader/materials_helpers.h"

namespace {

// One entry per callback run, in call order. The type is the number the recording function pushes:
// 0 and 1 for image begin and end, 4 and 5 for class before and after, 6 and 7 for stage before
// and after, 8 detached, 9 unregistered, 10 group before. listData stays null for callbacks that
// receive no list data.
struct Call {
    int type;
    RtPluginLight *light;
    void *listData;
};

// The callbacks are plain functions that know nothing of the fixture, so the log is one static
// vector shared by all tests here; SetUp empties it.
std::vector<Call> &calls() {
    static std::vector<Call> c;
    return c;
}

// A null light matches any light, so countOf(4) counts a type over all lights, while countOf(4, l)
// counts the runs for one of them.
int countOf(int type, RtPluginLight *light = nullptr) {
    int n = 0;
    for (const Call &c : calls())
        if (c.type == type && (!light || c.light == light)) ++n;
    return n;
}

// Lights whose before-callback sets the stop bit.
std::vector<RtPluginLight *> &stoppers() {
    // The entries are bare addresses. SetUp clears them, since a later light created at the
    // address of a freed one would otherwise be taken for a stopper.
    static std::vector<RtPluginLight *> s;
    return s;
}

// Declines the image by writing 0 to *active and still logs the call. recordingLight does not
// install it; a test sets it by hand on the light that is to stay out of the active list.
RtStatus imageBeginInactive(RtPluginLight *l, RtInt32 *active) {
    calls().push_back({0, l, nullptr});
    *active = 0;
    return 0;
}
RtStatus imageEnd(RtPluginLight *l) {
    calls().push_back({1, l, nullptr});
    return 0;
}
RtStatus unregistered(RtPluginLight *l) {
    calls().push_back({9, l, nullptr});
    return 0;
}
// The material is not recorded, so a count of type 8 tells how often a light was detached but not
// from which material.
RtStatus detached(RtMaterial *, RtPluginLight *l) {
    calls().push_back({8, l, nullptr});
    return 0;
}
RtStatus stageBefore(RtPluginLight *l, void *, void *listData, RtShadingGlobals *) {
    calls().push_back({6, l, listData});
    return 0;
}
RtStatus stageAfter(RtPluginLight *l, void *, void *listData, RtShadingGlobals *) {
    calls().push_back({7, l, listData});
    return 0;
}
// Leaves traces in three places: the log, colour[0], which rises by 1 for each run, and bit 0 of
// the claim. Two runs from zero therefore give colour[0] 2.0 but still claim 0x1, as the bit is
// merely set again.
RtStatus classBefore(RtPluginLight *l, void *, void *listData, RtShadingGlobals *, RtReflectanceClass *,
                     RtBitfield *claim, RtDouble colour[3]) {
    calls().push_back({4, l, listData});
    colour[0] += 1;
    *claim |= 0x1u;
    // The stop bit is added to the claim bits already there, so a stopping light still shows its
    // own bit 0.
    for (RtPluginLight *s : stoppers())
        if (s == l) *claim |= RI_PLUGIN_LIGHT_CLAIM_STOP;
    return 0;
}
// Only records. Claim and colour stay as the before-callbacks left them, so a test can check those
// values after both calls.
RtStatus classAfter(RtPluginLight *l, void *, void *listData, RtShadingGlobals *, RtReflectanceClass *, RtBitfield,
                    RtDouble *) {
    calls().push_back({5, l, listData});
    return 0;
}
// Leaves claim and colour untouched, so a group call shows up as type 10 in the log and nowhere
// else.
RtStatus groupBefore(RtPluginLight *l, void *, void *listData, RtShadingGlobals *, RtLightGroup *,
                     RtReflectanceClass *, RtBitfield *, RtDouble *) {
    calls().push_back({10, l, listData});
    return 0;
}

// A light with every recording callback of the call points.
RtPluginLight *recordingLight() {
    RtPluginLight *l = RiShadingPluginLightCreate();
    RiShadingPluginLightCallBackSet(l, RI_PLUGIN_LIGHT_IMAGE_END, (RtFunc)imageEnd);
    RiShadingPluginLightCallBackSet(l, RI_PLUGIN_LIGHT_UNREGISTERED, (RtFunc)unregistered);
    RiShadingPluginLightCallBackSet(l, RI_PLUGIN_LIGHT_DETACHED, (RtFunc)detached);
    RiShadingPluginLightCallBackSet(l, RI_PLUGIN_LIGHT_STAGE_BEFORE, (RtFunc)stageBefore);
    RiShadingPluginLightCallBackSet(l, RI_PLUGIN_LIGHT_STAGE_AFTER, (RtFunc)stageAfter);
    RiShadingPluginLightCallBackSet(l, RI_PLUGIN_LIGHT_CLASS_BEFORE, (RtFunc)classBefore);
    RiShadingPluginLightCallBackSet(l, RI_PLUGIN_LIGHT_CLASS_AFTER, (RtFunc)classAfter);
    RiShadingPluginLightCallBackSet(l, RI_PLUGIN_LIGHT_GROUP_BEFORE, (RtFunc)groupBefore);
    return l;
}

// Follows next until null, so it needs a list that ends; an empty list gives an empty vector. It
// takes no references, and the pointers are good only while the lights live.
std::vector<RtPluginLight *> lightsOf(RtPluginLightReference *list) {
    std::vector<RtPluginLight *> v;
    for (; list; list = list->next) v.push_back(list->light);
    return v;
}

class PluginLightTest : public MaterialTest {
protected:
    void SetUp() override {
        // The base set-up comes first, so that anything it might log is cleared with the rest.
        MaterialTest::SetUp();
        calls().clear();
        stoppers().clear();
    }
    // Empties the registration list, giving back each node's count.
    void unregisterAll() {
        // The head is taken and set to null before the nodes are destroyed, so the registration
        // list does not point at freed nodes at any time. Flag 0 keeps the lights alive even at
        // count 0; the tests destroy them afterwards.
        RtPluginLightReference *list = RiShadingPluginLightListGet();
        RiShadingPluginLightListSet(nullptr);
        RiPluginLightListDestroy(list, 0);
    }
};

} // namespace

TEST_F(PluginLightTest, PluginLightRegistrationKeepsOneNodeAndFirstMovesToTheHead) {
    RtPluginLight *a = recordingLight(), *b = recordingLight();
    ASSERT_NE(a, nullptr);
    // A new light is held by nobody. Being created does not count as a reference, and only list
    // nodes raise the number.
    EXPECT_EQ(a->references, 0);
    EXPECT_EQ(RiShadingPluginLightRegister(a), 0u);
    EXPECT_EQ(RiShadingPluginLightRegister(b), 0u);
    // The second registration of a is accepted but adds no node: the order stays a, b and the
    // count stays 1.
    EXPECT_EQ(RiShadingPluginLightRegister(a), 0u);
    EXPECT_EQ(lightsOf(RiShadingPluginLightListGet()), (std::vector<RtPluginLight *>{a, b}));
    EXPECT_EQ(a->references, 1);
    EXPECT_EQ(shPluginAnyRegistered(state), 1);

    // Moving a registered light to the head goes through an unregistration, so type 9 is logged
    // once although b ends up registered with count 1 again.
    EXPECT_EQ(RiShadingPluginLightRegisterAsFirst(b), 0u);
    EXPECT_EQ(lightsOf(RiShadingPluginLightListGet()), (std::vector<RtPluginLight *>{b, a}));
    EXPECT_EQ(countOf(9, b), 1);
    EXPECT_EQ(b->references, 1);
    // A light not yet registered goes to the head without being unregistered.
    RtPluginLight *c = RiShadingPluginLightCreate();
    EXPECT_EQ(RiShadingPluginLightRegisterAsFirst(c), 0u);
    EXPECT_EQ(lightsOf(RiShadingPluginLightListGet()), (std::vector<RtPluginLight *>{c, b, a}));

    // Starts at 0, the same value that is expected back, so the status and the list checks carry
    // the proof that a is gone.
    RtInt32 registered = 0;
    EXPECT_EQ(RiShadingPluginLightUnregister(a), 0u);
    EXPECT_EQ(countOf(9, a), 1);
    EXPECT_EQ(RiShadingPluginLightIsRegistered(a, &registered), 0u);
    EXPECT_EQ(registered, 0);
    EXPECT_EQ(a->references, 0);
    EXPECT_EQ(RiShadingPluginLightUnregister(a), 0u); // not registered: nothing
    EXPECT_EQ(countOf(9, a), 1);

    // Destroying a registered light unregisters it and frees it.
    EXPECT_EQ(RiShadingPluginLightDestroy(b), 0u);
    // The second run of the callback comes from the destroy; the first came from the move to the
    // head. From here on b is used as an address to compare and its record is not read.
    EXPECT_EQ(countOf(9, b), 2);
    EXPECT_EQ(lightsOf(RiShadingPluginLightListGet()), (std::vector<RtPluginLight *>{c}));
    // By now a is unregistered and c is still in the list, so both ways into the destroy are
    // covered and the list ends empty.
    EXPECT_EQ(RiShadingPluginLightDestroy(a), 0u);
    EXPECT_EQ(RiShadingPluginLightDestroy(c), 0u);
    EXPECT_EQ(RiShadingPluginLightListGet(), nullptr);
    EXPECT_EQ(shPluginAnyRegistered(state), 0);
}

TEST_F(PluginLightTest, PluginLightCallBackSlotsDataAndRefusals) {
    RtPluginLight *l = RiShadingPluginLightCreate();
    // The record keeps types 0 to 5, 10, 11, 6 to 9 in this order.
    const int slotOfType[12] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 6, 7};
    // Only the addresses matter: they give twelve distinct non-null values to store as callbacks.
    // They are not functions and must not be called.
    int marks[12];
    for (int type = 0; type < 12; ++type) {
        RtFunc f = (RtFunc)&marks[type];
        EXPECT_EQ(RiShadingPluginLightCallBackSet(l, type, f), 0u) << type;
        RtFunc got = nullptr;
        EXPECT_EQ(RiShadingPluginLightCallBackGet(l, type, &got), 0u) << type;
        EXPECT_EQ(got, f) << type;
        // Reads the record itself, because Set and Get would also agree with each other if both
        // used a wrong slot. Type 6 for example has to be in callbacks[8] and type 10 in
        // callbacks[6].
        EXPECT_EQ(l->callbacks[slotOfType[type]], f) << type;
    }
    // Holds a known value before the refused calls, so that the check after the loop shows a
    // refused Get leaves the caller's variable alone.
    RtFunc got = (RtFunc)&marks[0];
    // The valid types run from 0 to 11, so -1 and 12 are the nearest values outside on either
    // side.
    for (RtInt32 bad : {-1, 12, 100}) {
        EXPECT_EQ(RiShadingPluginLightCallBackSet(l, bad, nullptr), SH_REFUSED) << bad;
        EXPECT_EQ(RiShadingPluginLightCallBackGet(l, bad, &got), SH_REFUSED) << bad;
    }
    EXPECT_EQ(got, (RtFunc)&marks[0]);
    int data = 0;
    void *out = nullptr;
    EXPECT_EQ(RiShadingPluginLightSetData(l, &data), 0u);
    EXPECT_EQ(RiShadingPluginLightGetData(l, &out), 0u);
    EXPECT_EQ(out, &data);
    // A valid place for the answer, so that the refusal of IsRegistered can come from the null
    // light alone.
    RtInt32 flag = 0;
    EXPECT_EQ(RiShadingPluginLightSetData(nullptr, &data), SH_REFUSED);
    EXPECT_EQ(RiShadingPluginLightGetData(nullptr, &out), SH_REFUSED);
    EXPECT_EQ(RiShadingPluginLightRegister(nullptr), SH_REFUSED);
    EXPECT_EQ(RiShadingPluginLightRegisterAsFirst(nullptr), SH_REFUSED);
    EXPECT_EQ(RiShadingPluginLightUnregister(nullptr), SH_REFUSED);
    EXPECT_EQ(RiShadingPluginLightIsRegistered(nullptr, &flag), SH_REFUSED);
    EXPECT_EQ(RiShadingPluginLightDestroy(nullptr), SH_REFUSED);
    // The slots still hold addresses of ints here, so the destroy must not call any of them. The
    // light was not registered, attached or made active.
    EXPECT_EQ(RiShadingPluginLightDestroy(l), 0u);
}

TEST_F(PluginLightTest, PluginLightImageActivatesLightsWithoutBeginCallback) {
    RtPluginLight *plain = recordingLight(), *inactive = recordingLight();
    RiShadingPluginLightCallBackSet(inactive, RI_PLUGIN_LIGHT_IMAGE_BEGIN, (RtFunc)imageBeginInactive);
    RiShadingPluginLightRegister(plain);
    RiShadingPluginLightRegister(inactive);
    // The second round shows that the active list is built anew for each image and that the count
    // returns to 1 in between.
    for (int image = 0; image < 2; ++image) {
        EXPECT_EQ(shPluginImageBegin(state), 0u);
        EXPECT_EQ(lightsOf(state->plugins.active), (std::vector<RtPluginLight *>{plain}));
        EXPECT_EQ(plain->active, 1);
        EXPECT_EQ(inactive->active, 0);
        EXPECT_EQ(state->plugins.anyActive, 1);
        EXPECT_EQ(plain->references, 2); // registration and active node
        EXPECT_EQ(shPluginImageEnd(state), 0u);
        EXPECT_EQ(state->plugins.active, nullptr);
        EXPECT_EQ(plain->references, 1);
    }
    // Two images give two begin calls, so the light is asked again for each image and its earlier
    // refusal is not remembered.
    EXPECT_EQ(countOf(0, inactive), 2);
    EXPECT_EQ(countOf(1, plain), 2);
    // The image end reaches the light that declined the image too. A plug-in's end callback must
    // therefore not assume that its light was active.
    EXPECT_EQ(countOf(1, inactive), 2);
    // The registration nodes go first, so that the lights are held by nobody when they are
    // destroyed.
    unregisterAll();
    RiShadingPluginLightDestroy(plain);
    RiShadingPluginLightDestroy(inactive);
}

TEST_F(PluginLightTest, PluginLightCallPointsCallEachLightOncePerPoint) {
    // Both lights are attached to the material for class 3, but only one is also registered. That
    // one could be reached by two routes, and the test makes sure it is called once.
    RtPluginLight *global = recordingLight(), *attachedOnly = recordingLight();
    RtMaterial *m = RiMaterialCreate();
    int nodeData = 0;
    ASSERT_EQ(RiMaterialPluginLightAttach(m, global, 3), 0u);
    ASSERT_EQ(RiMaterialPluginLightAttach(m, attachedOnly, 3), 0u);
    // Data on one light's nodes makes the route visible: a call through the material passes this
    // pointer, a call through the active list passes null.
    ASSERT_EQ(RiMaterialPluginLightSetData(m, attachedOnly, &nodeData), 0u);
    RiShadingPluginLightRegister(global);
    ASSERT_EQ(shPluginImageBegin(state), 0u);

    RtShadingGlobals *g = globals();
    // The globals belong to the fixture. Their own material is put back before m is destroyed, so
    // they do not keep a pointer to a freed one.
    RtMaterial *saved = g->material;
    g->material = m;
    RtReflectanceClass cls{};
    // The id matches the class the lights were attached for; it selects the material's list that
    // is walked besides the active one.
    cls.id = 3;
    RtBitfield claim = 0;
    RtDouble colour[3] = {0, 0, 0};
    // The two calls differ in the last argument and together give one type 6 and one type 7 for
    // each light.
    EXPECT_EQ(shPluginReflectanceStage(state, g, 0), 0u);
    EXPECT_EQ(shPluginReflectanceStage(state, g, 1), 0u);
    EXPECT_EQ(shPluginClassBefore(state, g, nullptr, &cls, &claim, colour), 0u);
    EXPECT_EQ(shPluginClassAfter(state, g, nullptr, &cls, claim, colour), 0u);
    // Types 4/5/6/7: the global light through the active list only, the
    // attached one through the material with its node data.
    for (int type : {4, 5, 6, 7}) {
        EXPECT_EQ(countOf(type, global), 1) << type;
        EXPECT_EQ(countOf(type, attachedOnly), 1) << type;
    }
    for (const Call &c : calls())
        EXPECT_EQ(c.listData, c.light == attachedOnly ? &nodeData : nullptr) << c.type;
    // Each of the two class-before calls added 1 to red, while both set the same claim bit.
    EXPECT_EQ(colour[0], 2.0);
    EXPECT_EQ(claim, 0x1u);

    // Another class id reaches only the active list; a group uses type 10.
    calls().clear();
    // No light was attached for class 5, so only the registered light can answer. With a group
    // passed in, the call goes to the group callback and type 4 stays at 0.
    cls.id = 5;
    claim = 0;
    RtLightGroup group{};
    EXPECT_EQ(shPluginClassBefore(state, g, &group, &cls, &claim, colour), 0u);
    EXPECT_EQ(countOf(10, global), 1);
    EXPECT_EQ(countOf(10, attachedOnly), 0);
    EXPECT_EQ(countOf(4), 0);
    // A class id beyond the material's thirteen lists reads none of them.
    calls().clear();
    cls.id = 40;
    EXPECT_EQ(shPluginClassBefore(state, g, nullptr, &cls, &claim, colour), 0u);
    // The one call is the registered light's, which does not depend on the class id.
    EXPECT_EQ(countOf(4), 1);

    g->material = saved;
    EXPECT_EQ(shPluginImageEnd(state), 0u);
    unregisterAll();
    // Cleared so that the next count of type 8 covers the material's end alone.
    calls().clear();
    RiMaterialDestroy(m);
    EXPECT_EQ(countOf(8), 2); // the material's end detaches both
    RiShadingPluginLightDestroy(global);
    RiShadingPluginLightDestroy(attachedOnly);
}

TEST_F(PluginLightTest, PluginLightStopBitEndsTheBeforeCallbacksOnly) {
    RtPluginLight *l[3] = {recordingLight(), recordingLight(), recordingLight()};
    for (RtPluginLight *x : l) RiShadingPluginLightRegister(x);
    // The light in the middle stops, so the test sees one light before it, the stopper itself and
    // one behind it.
    stoppers().push_back(l[1]);
    ASSERT_EQ(shPluginImageBegin(state), 0u);
    RtReflectanceClass cls{};
    RtBitfield claim = 0;
    RtDouble colour[3] = {0, 0, 0};
    EXPECT_EQ(shPluginClassBefore(state, globals(), nullptr, &cls, &claim, colour), 0u);
    EXPECT_EQ(countOf(4, l[0]), 1);
    EXPECT_EQ(countOf(4, l[1]), 1);
    EXPECT_EQ(countOf(4, l[2]), 0);
    // Bit 0 from classBefore plus the stop bit 0x800.
    EXPECT_EQ(claim, 0x801u);
    // The claim still carries the stop bit here, yet all three lights get the after-callback,
    // including l[2], whose before-callback did not run. After-callbacks cannot rely on state
    // prepared by their before-callback.
    EXPECT_EQ(shPluginClassAfter(state, globals(), nullptr, &cls, claim, colour), 0u);
    for (RtPluginLight *x : l) EXPECT_EQ(countOf(5, x), 1);
    EXPECT_EQ(shPluginImageEnd(state), 0u);
    unregisterAll();
    for (RtPluginLight *x : l) RiShadingPluginLightDestroy(x);
}

TEST_F(PluginLightTest, PluginLightReferenceListsCountTheirLights) {
    RtPluginLight *a = recordingLight(), *b = recordingLight();
    RtPluginLightReference *list = RiPluginLightReferenceCreate(a);
    // Append returns the head, and with a null head the appended list itself is the result. The
    // caller has to keep the returned pointer.
    list = RiPluginLightReferenceAppend(list, RiPluginLightReferenceCreate(b));
    EXPECT_EQ(RiPluginLightReferenceAppend(nullptr, list), list);
    EXPECT_EQ(lightsOf(list), (std::vector<RtPluginLight *>{a, b}));
    // Any recognisable address will do; the copy has to carry the same pointer on.
    list->data = &list;
    RtPluginLightReference *copy = RiPluginLightListCopy(list);
    EXPECT_EQ(lightsOf(copy), (std::vector<RtPluginLight *>{a, b}));
    EXPECT_EQ(copy->data, &list);
    // One reference from the list and one from its copy, each node counting for itself.
    EXPECT_EQ(a->references, 2);
    // Copies one node together with its next pointer, so single shares the tail of list without
    // owning it. It must be unlinked before it is destroyed.
    RtPluginLightReference *single = RiPluginLightReferenceCopy(list);
    EXPECT_EQ(single->next, list->next);
    EXPECT_EQ(a->references, 3);
    // Remove only unlinks: it returns the rest and clears next. The reference on a is given back
    // by the destroy that follows, which takes the count from 3 to 2.
    EXPECT_EQ(RiPluginLightReferenceRemove(single), list->next);
    EXPECT_EQ(single->next, nullptr);
    EXPECT_EQ(RiPluginLightReferenceDestroy(single, 0), nullptr);
    // A null light matches no node, so the list comes back unchanged even with the destroy flag
    // set.
    EXPECT_EQ(RiPluginLightListRemove(copy, nullptr, 1), copy);
    // Takes a from 2 to 1, which leaves the original list as its holder.
    copy = RiPluginLightListRemove(copy, a, 0);
    EXPECT_EQ(lightsOf(copy), (std::vector<RtPluginLight *>{b}));
    EXPECT_EQ(a->references, 1);
    EXPECT_EQ(RiPluginLightListDestroy(copy, 0), nullptr);
    EXPECT_EQ(b->references, 1);

    // Without the destroy flag the light stays alive at count 0.
    list = RiPluginLightListRemove(list, a, 0);
    EXPECT_EQ(a->references, 0);
    EXPECT_EQ(RiShadingPluginLightSetData(a, &list), 0u); // still a live record
    // With the flag the last reference takes the light along, unregistering it.
    RiShadingPluginLightRegister(b);
    RiShadingPluginLightUnregister(b);
    calls().clear();
    // b is freed here and must not be touched again. a was dropped from the list without the flag,
    // so it still needs its own destroy.
    EXPECT_EQ(RiPluginLightListDestroy(list, 1), nullptr);
    EXPECT_EQ(countOf(9), 0); // not registered: no callback
    RiShadingPluginLightDestroy(a);
}

// A light destroyed while lists and materials still hold it lives on,
// inert, until the last holder lets go (the leak and use-after-free checks
// watch both ends).
TEST_F(PluginLightTest, PluginLightDestroyedWhileHeldGoesWithTheLastHolder) {
    RtPluginLight *l = recordingLight();
    RtMaterial *m = RiMaterialCreate();
    RtMaterial *copy = nullptr;
    ASSERT_EQ(RiMaterialPluginLightAttach(m, l, 2), 0u);
    // The copied material has nodes of its own and takes its own references, so it can outlive m
    // and keep the light.
    copy = RiMaterialCopy(m);
    RtPluginLightReference *ref = RiPluginLightReferenceCreate(l);
    RiShadingPluginLightRegister(l);
    EXPECT_EQ(l->references, 6); // two nodes in each material, the reference, the registration

    // Succeeds although others still hold the light: the registration is given up, which takes the
    // count from 6 to 5, and the record is marked destroyed instead of being freed.
    EXPECT_EQ(RiShadingPluginLightDestroy(l), 0u);
    EXPECT_EQ(countOf(9, l), 1);
    EXPECT_EQ(RiShadingPluginLightListGet(), nullptr);
    EXPECT_EQ(l->destroyed, 1);
    EXPECT_EQ(l->references, 5);

    // Shading the material no longer calls the destroyed light.
    RtShadingGlobals *g = globals();
    RtMaterial *saved = g->material;
    g->material = m;
    // Drops the type 9 entry of the destroy; otherwise the log could not be expected to be empty.
    calls().clear();
    EXPECT_EQ(shPluginReflectanceStage(state, g, 0), 0u);
    g->material = saved;
    EXPECT_TRUE(calls().empty());

    // Takes out both nodes of m, from 5 to 3. What remains are the two nodes of the copy and the
    // single reference.
    EXPECT_EQ(RiMaterialPluginLightDetach(m, l, RI_MATERIAL_LIGHT_ALL_CLASSES), 0u);
    EXPECT_EQ(l->references, 3);
    RiMaterialDestroy(m);
    RiPluginLightReferenceDestroy(ref, 0);
    // Reading l is still valid, because the copy holds it. After the copy's end it no longer is.
    EXPECT_EQ(l->references, 2);
    RiMaterialDestroy(copy); // the last holder frees the light
}

TEST_F(PluginLightTest, PluginLightMaterialDetachCallsTheDetachedCallback) {
    RtPluginLight *l = recordingLight();
    RtMaterial *m = RiMaterialCreate();
    ASSERT_EQ(RiMaterialPluginLightAttach(m, l, 4), 0u);
    EXPECT_EQ(RiMaterialPluginLightDetach(m, l, 4), 0u);
    EXPECT_EQ(countOf(8, l), 1);
    // Reaching 0 through a detach does not free the light, as it was not destroyed before. The
    // test still owns it and destroys it at the end.
    EXPECT_EQ(l->references, 0);
    EXPECT_EQ(RiMaterialPluginLightDetach(m, l, 4), 0u); // not attached: no callback
    EXPECT_EQ(countOf(8, l), 1);
    RiMaterialDestroy(m);
    RiShadingPluginLightDestroy(l);
}

// A light left registered is freed with the module's end (the leak check
// watches it).
TEST_F(PluginLightTest, PluginLightRegisteredLightsGoWithTheModule) {
    RtPluginLight *l = recordingLight();
    ASSERT_EQ(RiShadingPluginLightRegister(l), 0u);
    // The image is left open on purpose, so the module's end meets a light that is held by the
    // active list as well as by the registration.
    ASSERT_EQ(shPluginImageBegin(state), 0u);
    EXPECT_EQ(shPluginsTerminate(state), 0u);
    EXPECT_EQ(RiShadingPluginLightListGet(), nullptr);
    // The module's end frees the light without the unregistered callback, so a plug-in cannot
    // count on it for its clean-up there. l must not be used or destroyed after this point.
    EXPECT_EQ(countOf(9), 0);
}
