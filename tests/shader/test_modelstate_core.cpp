// Model states: the registry, the records and their walks, the dispatch of
// compare, update and enquire, the selective store, the control and view
// classes, the memory estimate, and the geometry comparison of moved and
// edited primitives.
#include <gtest/gtest.h>

#include <vector>

#include "quarn/rimodelstate.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// Wraps a value in the tagged form that modes and store flags are passed in; everything else in
// the record is zero.
RtData enumData(RtNat32 v) {
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.n32 = v;
    return d;
}

// Looks through everything captured so far, so a test that checks several requests has to clear
// the list between them, or an earlier message would count for a later one.
bool hasDiagnostic(RtInt32 number) {
    for (const CapturedDiagnostic &d : capturedDiagnostics())
        if (d.number == number && d.module == RI_MODULE_SHADER) return true;
    return false;
}

// Fixture that owns whatever its helpers create. Tests add states, primitives and transforms to
// the vectors, and TearDown frees them users first: states, then the primitive list, then the
// primitives, and last the transforms these refer to.
class ModelStateTest : public ShaderTest {
protected:
    void TearDown() override {
        for (RtModelState *m : states) RiModelStateDestroy(m);
        // The list is taken out of use before it is destroyed, so that the renderer does not keep
        // a pointer to a freed list.
        RiPrimitiveListSet(nullptr);
        if (list) RiGenericReferenceDestroy(list, nullptr);
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        for (RtTransform *t : transforms) RiTransformDestroy(t);
        ShaderTest::TearDown();
    }
    // Creates an empty state and hands it to the fixture. A test must not destroy such a state
    // itself, or TearDown would destroy it a second time.
    RtModelState *make() {
        RtModelState *m = RiModelStateCreate();
        EXPECT_NE(m, nullptr);
        states.push_back(m);
        return m;
    }
    // A stored state holding only what the flag bits select.
    RtModelState *stored(RtNat32 bits) {
        RtModelState *m = make();
        const RtData flags = enumData(bits);
        // 0x50001 in this position asks for a selective store, which reads the flag bits. The same
        // number is also a class id and the compare answer for "changed", so its meaning depends
        // on where it stands.
        EXPECT_FALSE(RI_STATUS_FAILED(RiModelStateStore(m, 0x50001u, &flags)));
        return m;
    }
    // Makes a one-triangle mesh whose tag is the object id under which the geometry and material
    // classes are later asked for it.
    RtPrim *triangle(RtNat32 tag) {
        // Static because only a pointer to the points is handed over; it stays valid after this
        // function returns.
        static const RtDouble points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const RtNat32 nverts[1] = {3}, indices[3] = {0, 1, 2};
        RtPropertyId ids[1] = {1025};
        RtData data[1]{};
        data[0].type = RI_TYPE_GENERICPTR;
        data[0].u.ptr = (void *)points;
        RtPrim *p = RiPrimitiveCreateMesh(1, nullptr, nverts, indices, 1, ids, data);
        EXPECT_NE(p, nullptr);
        prims.push_back(p);
        EXPECT_EQ(RiPrimitiveSetTag(p, tag), 0u);
        return p;
    }
    // Makes the given primitives the current scene, which is what a later store looks at. An empty
    // list removes the scene by setting null.
    void scene(std::initializer_list<RtPrim *> ps) {
        std::vector<void *> items(ps.begin(), ps.end());
        RtGenericReference *old = list;
        list = items.empty() ? nullptr : RiPrimitiveListCreate((RtInt32)items.size(), items.data());
        // The new list is put in place before the old one is destroyed, so the current list is a
        // live one throughout.
        ASSERT_EQ(RiPrimitiveListSet(list), 0u);
        if (old) RiGenericReferenceDestroy(old, nullptr);
    }
    std::vector<RtModelState *> states;
    std::vector<RtPrim *> prims;
    std::vector<RtTransform *> transforms;
    RtGenericReference *list = nullptr;
};

TEST_F(ModelStateTest, NewStateWalksItsTenClassesFromTheLatest) {
    RtModelState *m = make();
    // The expected order is that of the walk, not of the ids. Code that steps through the classes
    // must not assume ascending ids.
    const RtNat32 expected[] = {0x50005, 0x50006, 0x50007, 0x50008, 0x50001,
                                0x5000A, 0x50002, 0x50004, 0x50003, 0x50009};
    // The walk is a ring: after the tenth class it returns to the first and not to null, so a loop
    // has to stop by comparing with the first instance.
    RtModelStateClassInstance *i = RiModelStateGetFirstClass(m);
    for (RtNat32 id : expected) {
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(RiModelStateClassGetId(i), id);
        i = RiModelStateGetNextClass(m, i);
    }
    EXPECT_EQ(i, RiModelStateGetFirstClass(m)); // round again after the last
    // The single-object classes hold object 0; the others none.
    for (RtNat32 id : {0x50006u, 0x50007u, 0x50008u})
        EXPECT_NE(RiModelStateClassGetObject(RiModelStateGetClass(m, id), 0), nullptr);
    EXPECT_EQ(RiModelStateClassGetFirstObject(RiModelStateGetClass(m, 0x50001u)), nullptr);
    // Ids keep increasing; adding a class the state holds adds nothing.
    RtModelState *n = make();
    EXPECT_EQ(RiModelStateGetId(n), RiModelStateGetId(m) + 1);
    // A second instance of a class the state already has. Adding it reports success but leaves the
    // first in place, so the caller still owns the extra one and has to destroy it.
    RtModelStateClassInstance *extra = RiModelStateClassCreateInstance(m, 0x50001u);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(RiModelStateAddClass(m, extra), 0u);
    EXPECT_NE(RiModelStateGetClass(m, 0x50001u), extra);
    // An instance outside the state has no successor in it, so the walk gives null here and does
    // not start over.
    EXPECT_EQ(RiModelStateGetNextClass(m, extra), nullptr);
    EXPECT_EQ(RiModelStateClassDestroyInstance(extra), 0u);
    // Removal of a class is turned down with 256, which is 0x100, for an instance the state really
    // holds as much as for null arguments.
    EXPECT_EQ(RiModelStateRemoveClass(m, RiModelStateGetFirstClass(m)), 256u);
    EXPECT_EQ(RiModelStateRemoveClass(nullptr, nullptr), 256u);
}

TEST_F(ModelStateTest, RegistryRefusesWhatItCannotHold) {
    EXPECT_EQ(RiModelStateClassCreate(0), 0x40000012u);
    EXPECT_EQ(RiModelStateClassCreate(0x50001u), 0x40000012u); // registered already
    // Registrations are made by id without naming a state, so the test takes its own entry out
    // again below.
    ASSERT_EQ(RiModelStateClassCreate(0x7770001u), 0u);
    RtFunc f = nullptr;
    // Two kinds of failure are kept apart: a registered class with an unknown callback number
    // gives 0x100, an unregistered class gives 0x40000012 even when the number is good.
    EXPECT_EQ(RiModelStateClassGetCallBack(0x7770001u, 0x50009u, &f), 0x100u);
    EXPECT_EQ(RiModelStateObjectSetCallBack(0x7770001u, 0x50007u, nullptr), 0x100u);
    EXPECT_EQ(RiModelStateClassGetCallBack(0x7770002u, RI_MODELSTATE_COMPARE, &f), 0x40000012u);
    EXPECT_EQ(RiModelStateClassGetCallBack(0x7770001u, RI_MODELSTATE_COMPARE, &f), 0u);
    EXPECT_NE(f, nullptr); // the default class compare
    RiModelStateClassSetObjectSize(0x7770001u, 12);
    EXPECT_EQ(RiModelStateClassGetObjectSize(0x7770001u), 12u);
    // An unknown class answers size 0 and not an error, so 0 alone does not tell a missing class
    // from one without a size.
    EXPECT_EQ(RiModelStateClassGetObjectSize(0x7770002u), 0u);
    EXPECT_EQ(RiModelStateClassGetObjectSize(0x50006u), (RtNat32)RiViewSize());
    EXPECT_EQ(RiModelStateClassDestroy(0x7770001u), 0u);
    EXPECT_EQ(RiModelStateClassDestroy(0x7770001u), 0x40000012u);
    EXPECT_EQ(RiModelStateClassCreateInstance(nullptr, 0x7770001u), nullptr);
}

TEST_F(ModelStateTest, ObjectsAreKeptByIdWithZeroLastAndTheFirstOfAnIdKept) {
    RtModelState *m = make();
    // This class starts without objects, so the walk below sees only what the test adds.
    RtModelStateClassInstance *controls = RiModelStateGetClass(m, 0x50009u);
    RtModelStateObject *zero = RiModelStateObjectCreateInstance(controls, 0);
    RtModelStateObject *seven = RiModelStateObjectCreateInstance(controls, 7);
    RtModelStateObject *three = RiModelStateObjectCreateInstance(controls, 3);
    RtModelStateObject *again = RiModelStateObjectCreateInstance(controls, 7);
    // Added as 0, 7, 3 but walked as 3, 7, 0: ids ascend, except that 0 comes last.
    for (RtModelStateObject *o : {zero, seven, three}) ASSERT_EQ(RiModelStateClassAddObject(controls, o), 0u);
    // A second object with id 7 is accepted with status 0 but not kept. The status therefore does
    // not tell whether the class took the object over.
    EXPECT_EQ(RiModelStateClassAddObject(controls, again), 0u);
    EXPECT_EQ(RiModelStateClassGetObject(controls, 7), seven);
    EXPECT_EQ(RiModelStateClassGetObject(controls, 0), zero);
    EXPECT_EQ(RiModelStateClassGetFirstObject(controls), three);
    EXPECT_EQ(RiModelStateClassGetNextObject(controls, three), seven);
    EXPECT_EQ(RiModelStateClassGetNextObject(controls, seven), zero);
    EXPECT_EQ(RiModelStateClassGetNextObject(controls, zero), nullptr);
    // Removing takes the object out without freeing it; a second removal
    // finds nothing.
    EXPECT_EQ(RiModelStateClassRemoveObject(controls, again), 0u); // the one under key 7
    EXPECT_EQ(RiModelStateClassGetObject(controls, 7), nullptr);
    EXPECT_EQ(RiModelStateClassRemoveObject(controls, seven), 0x28000000u);
    EXPECT_TRUE(hasDiagnostic(1172));
    // Both objects are freed by hand: one has been taken out of the class and the other was never
    // in it. The objects 3 and 0 stay with the class.
    EXPECT_EQ(RiModelStateObjectDestroyInstance(seven), 0u);
    EXPECT_EQ(RiModelStateObjectDestroyInstance(again), 0u);
    // Id words: setters refuse null records and 0.
    EXPECT_EQ(RiModelStateObjectSetId(three, 0), 0x40000012u);
    EXPECT_EQ(RiModelStateObjectGetClassId(three), 0x50009u);
    EXPECT_EQ(RiModelStateSetId(nullptr, 5), 0x40000012u);
    EXPECT_EQ(RiModelStateClassSetInstanceId(controls, 0), 0x40000012u);
}

TEST_F(ModelStateTest, CompareNeedsTwoStoredStates) {
    RtModelState *a = stored(0x1);
    RtModelState *fresh = make();
    // Preset to the answer for "unchanged", so that a failed compare which left it alone would be
    // noticed. It has to be replaced by a null pointer.
    RtData answer = enumData(0x50000u);
    EXPECT_EQ(RiModelStateCompare(a, fresh, 0, 0, nullptr, &answer), 0x40000012u);
    EXPECT_EQ(answer.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ(answer.u.ptr, nullptr);
    EXPECT_TRUE(hasDiagnostic(1173));
}

// Requests with a class id of 0 and an object id, by operation.
TEST_F(ModelStateTest, ObjectIdWithoutClassIdIsRefusedByEveryRequest) {
    RtModelState *a = stored(0x1);
    RtModelState *b = stored(0x1);
    struct Case {
        const char *name;
        RtStatus expected;
        bool failedToo;
    };
    // All three requests report 1168, but they differ in the rest: update adds no 1173, and
    // enquire returns 0x40000012 where the other two return 0x28000000.
    const Case cases[] = {{"compare", 0x28000000u, true}, {"update", 0x28000000u, false},
                          {"enquire", 0x40000012u, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Captured messages add up, so without this the 1173 from compare would still be there
        // when update is checked.
        capturedDiagnostics().clear();
        RtData answer{};
        // The first letter of the name picks the request, so each name in the table needs a
        // different one.
        RtStatus st = c.name[0] == 'c'   ? RiModelStateCompare(a, b, 0, 9, nullptr, &answer)
                      : c.name[0] == 'u' ? RiModelStateUpdate(a, 0, 9, nullptr)
                                         : RiModelStateEnquire(a, 0, 9, nullptr, &answer);
        EXPECT_EQ(st, c.expected);
        EXPECT_TRUE(hasDiagnostic(1168));
        EXPECT_EQ(hasDiagnostic(1173), c.failedToo);
    }
    capturedDiagnostics().clear();
    RtData answer{};
    // Compare accepts 0 for both ids as the whole model, but an enquiry has to name a class.
    EXPECT_EQ(RiModelStateEnquire(a, 0, 0, nullptr, &answer), 0x28000000u);
    EXPECT_TRUE(hasDiagnostic(1169));
    EXPECT_EQ(RiModelStateUpdate(a, 0x7770009u, 0, nullptr), 0x28000000u);
    EXPECT_TRUE(hasDiagnostic(1171));
}

TEST_F(ModelStateTest, ModesOfTheModelLevelOnIdenticalStates) {
    RtModelState *a = stored(0x1);
    RtModelState *b = stored(0x1);
    struct Case {
        RtNat32 mode;
        RtType type;
        RtNat32 value;
    };
    // On equal states three of the modes answer with the value 0x50000, unchanged. The other three
    // answer with a pointer, which is null because there is no change to list.
    const Case cases[] = {{0x50000u, RI_TYPE_ENUM, 0x50000u}, {0x50004u, RI_TYPE_ENUM, 0x50000u},
                          {0x50005u, RI_TYPE_ENUM, 0x50000u}, {0x50001u, RI_TYPE_GENERICPTR, 0},
                          {0x50002u, RI_TYPE_GENERICPTR, 0},  {0x50003u, RI_TYPE_GENERICPTR, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const RtData mode = enumData(c.mode);
        // A value that no mode returns, so an answer left unwritten cannot pass as a result.
        RtData answer = enumData(0x12345u);
        ASSERT_EQ(RiModelStateCompare(a, b, 0, 0, &mode, &answer), 0u);
        EXPECT_EQ(answer.type, c.type);
        // The answer is a union, so its type has to be looked at before choosing the member to
        // read.
        if (c.type == RI_TYPE_ENUM) EXPECT_EQ(answer.u.n32, c.value);
        else EXPECT_EQ(answer.u.ptr, nullptr);
        // An empty result may not leave a list behind on the first state either.
        EXPECT_EQ(a->answerList, nullptr);
    }
    const RtData bad = enumData(0x50077u);
    RtData answer{};
    EXPECT_EQ(RiModelStateCompare(a, b, 0, 0, &bad, &answer), 0x100u);
}

TEST_F(ModelStateTest, SelectiveStoreWithFlagTwoStoresNothing) {
    RtModelState *m = make();
    const RtData flags = enumData(0x2);
    EXPECT_EQ(RiModelStateStore(m, 0x50001u, &flags), 0u);
    RtModelStateObject *view = RiModelStateClassGetObject(RiModelStateGetClass(m, 0x50006u), 0);
    // Points at itself only to be non-null: the call has to write the null that is expected below.
    void *item = &item;
    ASSERT_EQ(RiModelStateObjectGetItem(view, &item), 0u);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(RiModelStateStore(nullptr, 0x50000u, nullptr), 0x40000012u);
}

TEST_F(ModelStateTest, DestroyLeavesTheTexturePurgeFlag) {
    // Both values are tried because a destroy that forced the flag to one of them would still pass
    // with that one.
    for (RtBoolean purge : {RtBoolean(0), RtBoolean(1)}) {
        state->controls.texturePurge = purge;
        // Created directly and not with make(), since the test destroys it itself and the fixture
        // must not do so again.
        RtModelState *m = RiModelStateCreate();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(RiModelStateDestroy(m), 0u);
        EXPECT_EQ(state->controls.texturePurge, purge);
    }
    EXPECT_EQ(RiModelStateDestroy(nullptr), 0x40000012u);
}

TEST_F(ModelStateTest, MemoryEstimateCountsStateInstancesAndObjects) {
    RtModelState *m = make();
    const RtNat32 view = (RtNat32)RiViewSize();
    // 88 for the state, 92 for each of the ten class instances, and three objects with 4 extra
    // each: the view and two of 32. That is 1084 plus the size of a view, so a changed record size
    // or a new default class has to be followed here.
    EXPECT_EQ(RiModelStateMemory(m), 88u + 10 * 92 + (view + 4) + 2 * (32 + 4));
    EXPECT_EQ(RiModelStateMemory(nullptr), 0u);
}

// A watched control: its value compares unchanged until it changes; a
// control one state does not watch compares changed.
TEST_F(ModelStateTest, WatchedControlsCompareByValue) {
    // Builds a stored state that may watch the texture purge control. The object has to be added
    // before the store, because the store fills in the values of the objects it finds.
    auto watching = [this](bool watch) {
        RtModelState *m = make();
        if (watch) {
            RtModelStateClassInstance *c = RiModelStateGetClass(m, 0x50009u);
            EXPECT_EQ(RiModelStateClassAddObject(c, RiModelStateObjectCreateInstance(c, 0x50020u)), 0u);
        }
        const RtData flags = enumData(0x100);
        EXPECT_EQ(RiModelStateStore(m, 0x50001u, &flags), 0u);
        return m;
    };
    // The order of these steps sets the values: a and b are stored while the control is 0, c and
    // the unwatching state after it has become 1.
    state->controls.texturePurge = 0;
    RtModelState *a = watching(true);
    RtModelState *b = watching(true);
    state->controls.texturePurge = 1;
    RtModelState *c = watching(true);
    RtModelState *none = watching(false);
    struct Case {
        RtModelState *first, *second;
        RtNat32 objectId;
        RtNat32 expected;
    };
    // Object id 0 compares the whole class, any other id just that control. So a against b, both
    // holding 0, is unchanged either way, and a against c, 0 against 1, is changed either way.
    const Case cases[] = {{a, b, 0x50020u, 0x50000u}, {a, c, 0x50020u, 0x50001u}, {a, none, 0x50020u, 0x50001u},
                          {a, b, 0, 0x50000u},        {a, c, 0, 0x50001u},
                          // an empty first instance against a watching one is a change
                          {none, a, 0, 0x50001u}};
    for (const Case &k : cases) {
        RtData answer{};
        ASSERT_EQ(RiModelStateCompare(k.first, k.second, 0x50009u, k.objectId, nullptr, &answer), 0u);
        EXPECT_EQ(answer.u.n32, k.expected);
    }
    // Enquiry answers the stored value; an update reads the control again.
    RtData value{};
    ASSERT_EQ(RiModelStateEnquire(a, 0x50009u, 0x50020u, nullptr, &value), 0u);
    EXPECT_EQ(value.u.n32, 0u);
    // The state was stored with 0 while the control is now 1. The update refreshes this one
    // object, so the next enquiry gives 1 without a new store.
    ASSERT_EQ(RiModelStateUpdate(a, 0x50009u, 0x50020u, nullptr), 0u);
    ASSERT_EQ(RiModelStateEnquire(a, 0x50009u, 0x50020u, nullptr, &value), 0u);
    EXPECT_EQ(value.u.n32, 1u);
    state->controls.texturePurge = 0;
}

TEST_F(ModelStateTest, ViewComparesUnchangedUntilTheViewChanges) {
    RtModelState *a = stored(0x1);
    RtModelState *b = stored(0x1);
    RtData answer{};
    ASSERT_EQ(RiModelStateCompare(a, b, 0x50006u, 0, nullptr, &answer), 0u);
    EXPECT_EQ(answer.u.n32, 0x50000u);
    const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const RtVector up = {0, 1, 0};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);
    // The view is evaluated after each change and before the store, so that the states record a
    // finished view.
    RiViewEvaluate(nullptr);
    RtModelState *c = stored(0x1);
    const RtPoint from2 = {3, 0, 10};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from2, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);
    RiViewEvaluate(nullptr);
    RtModelState *d = stored(0x1);
    // States c and d differ only in the eye position, which moved by 3 along x between the two
    // stores.
    ASSERT_EQ(RiModelStateCompare(c, d, 0x50006u, 0, nullptr, &answer), 0u);
    EXPECT_EQ(answer.u.n32, 0x50001u);
}

// A moved primitive (its transform replaced or changed in place) and an
// edited one (a vertex moved) compare changed; an unchanged one does not.
// The material bit is left out: it depends on the material comparison.
TEST_F(ModelStateTest, GeometryBitsSeeMovedAndEditedPrimitives) {
    RtPrim *p = triangle(41);
    RtTransform *t = RiTransformCreate();
    ASSERT_NE(t, nullptr);
    transforms.push_back(t);
    ASSERT_EQ(RiPrimitiveSetTransform(p, t), 0u);
    scene({p});
    const RtData bitsMode = enumData(RI_MODELSTATE_MODE_GEOMETRY_BITS);
    // Returns which aspects of the primitive with tag 41 differ, with the material bit masked out.
    // A result of 0 means no other difference.
    auto bits = [&](RtModelState *x, RtModelState *y) {
        RtData answer{};
        EXPECT_EQ(RiModelStateCompare(x, y, 0x50002u, 41, &bitsMode, &answer), 0u);
        EXPECT_EQ(answer.type, (RtType)RI_TYPE_BITFIELD);
        return answer.u.n32 & ~RI_MODELSTATE_GEOMETRY_MATERIAL;
    };
    RtModelState *before = stored(0x20);
    RtModelState *same = stored(0x20);
    EXPECT_EQ(bits(before, same), 0u);
    // The geometry copy keeps the tag and transform but no vertices.
    RtData copy{};
    ASSERT_EQ(RiModelStateEnquire(before, 0x50002u, 41, nullptr, &copy), 0u);
    auto *c = static_cast<RtPrim *>(copy.u.ptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(RiPrimitiveGetTag(c), 41u);
    // The copy refers to the very same transform and not to a duplicate. Comparing pointers could
    // therefore not reveal a change in place, which the next step requires to be seen.
    EXPECT_EQ(RiPrimitiveGetTransform(c), t);
    RtData verts{};
    // Any of three answers counts as no vertices: a failed request, a null pointer, or a list
    // whose first entry is null. The order matters, since each check makes the next one valid.
    EXPECT_TRUE(RiPrimitiveGetProperty(c, 266, &verts) != 0 || !verts.u.ptr || !*(void **)verts.u.ptr);

    const RtVector offset = {0, 0, 2};
    ASSERT_EQ(RiTransformTranslate(t, offset), 0u); // moved in place
    RtModelState *moved = stored(0x20);
    // Only the transform bit may be set: moving the primitive does not count as a change of its
    // shape.
    EXPECT_EQ(bits(before, moved), RI_MODELSTATE_GEOMETRY_TRANSFORM);
    RtTransform *other = RiTransformCreate(); // replaced by an identity again
    transforms.push_back(other);
    ASSERT_EQ(RiPrimitiveSetTransform(p, other), 0u);
    RtModelState *back = stored(0x20);
    // The transform is a different object but an identity like the first one, so the states
    // compare equal: the values count, not the address.
    EXPECT_EQ(bits(before, back), 0u);
    EXPECT_EQ(bits(moved, back), RI_MODELSTATE_GEOMETRY_TRANSFORM);

    // Edit one vertex's position.
    RtData v{};
    ASSERT_EQ(RiPrimitiveGetProperty(p, 266, &v), 0u);
    // The property gives the address of a list of vertex pointers, so one more step leads to the
    // first vertex.
    void *vertex = *static_cast<void **>(v.u.ptr);
    RtData w{};
    ASSERT_EQ(RiVertexGetProperty(p, vertex, 1025, &w), 0u);
    // Written through the returned pointer, straight into the mesh: the first vertex moves from z
    // = 0 to 0.5 without any call that announces the edit.
    static_cast<RtDouble *>(w.u.ptr)[2] += 0.5;
    RtModelState *edited = stored(0x20);
    // Only the shape bits are looked at, because other bits may be set along with them.
    EXPECT_EQ(bits(back, edited) & RI_MODELSTATE_GEOMETRY_SHAPE, RI_MODELSTATE_GEOMETRY_SHAPE);
    RtData answer{};
    // One object missing: all bits.
    RtModelState *empty = make();
    const RtData flags = enumData(0x20);
    // The scene is emptied before the store, so this state has no object with tag 41 to set
    // against the earlier one.
    scene({});
    ASSERT_EQ(RiModelStateStore(empty, 0x50001u, &flags), 0u);
    // Called directly and not through the helper, which would mask out the material bit: here all
    // five bits, 0x1F, are expected.
    ASSERT_EQ(RiModelStateCompare(before, empty, 0x50002u, 41, &bitsMode, &answer), 0u);
    EXPECT_EQ(answer.u.n32, 0x1Fu);
}

} // namespace

namespace {

// Two primitives of one material share one copy record counted twice;
// releasing one object keeps the copy for the other.
TEST_F(ModelStateTest, PrimitivesOfOneMaterialShareOneCopyRecord) {
    // The fixture does not track materials, so this one is released at the end of the test.
    RtMaterial *m = RiMaterialCreate();
    ASSERT_NE(m, nullptr);
    RtPrim *p = triangle(51);
    RtPrim *q = triangle(52);
    ASSERT_EQ(RiPrimitiveSetMaterial(p, m), 0u);
    ASSERT_EQ(RiPrimitiveSetMaterial(q, m), 0u);
    scene({p, q});
    RtModelState *a = stored(0x8);
    RtModelStateClassInstance *materials = RiModelStateGetClass(a, 0x50001u);
    RtData one{}, two{};
    ASSERT_EQ(RiModelStateEnquire(a, 0x50001u, 51, nullptr, &one), 0u);
    ASSERT_EQ(RiModelStateEnquire(a, 0x50001u, 52, nullptr, &two), 0u);
    ASSERT_NE(one.u.ptr, nullptr);
    EXPECT_EQ(one.u.ptr, two.u.ptr); // one shared copy
    // The state holds a copy and not the material itself, which is why the material can be
    // destroyed below while the state lives on until TearDown.
    EXPECT_NE(one.u.ptr, (void *)m);
    EXPECT_EQ(RiMaterialGetId(static_cast<RtMaterial *>(one.u.ptr)), RiMaterialGetId(m));
    RtModelStateObject *first = RiModelStateClassGetObject(materials, 51);
    // Releasing an object takes three steps in this order: out of the class, then the class's
    // destroy callback for what the object holds, and last the object record. Without the middle
    // step the shared copy would keep a count for an object that is gone.
    ASSERT_EQ(RiModelStateClassRemoveObject(materials, first), 0u);
    RtFunc destroy = nullptr;
    ASSERT_EQ(RiModelStateObjectGetCallBack(0x50001u, RI_MODELSTATE_DESTROY, &destroy), 0u);
    ASSERT_EQ(((RtModelStateDestroyFunc)destroy)(first), 0u);
    RiModelStateObjectDestroyInstance(first);
    RtData kept{};
    ASSERT_EQ(RiModelStateEnquire(a, 0x50001u, 52, nullptr, &kept), 0u);
    EXPECT_EQ(kept.u.ptr, one.u.ptr);
    // Reads through the shared copy, so the record must still be alive after the first object's
    // release and not merely have the same address.
    EXPECT_EQ(RiMaterialGetId(static_cast<RtMaterial *>(kept.u.ptr)), RiMaterialGetId(m));
    // The primitives are destroyed later, in TearDown, so they have to let go of the material
    // before it is destroyed here.
    RiPrimitiveSetMaterial(p, nullptr);
    RiPrimitiveSetMaterial(q, nullptr);
    RiMaterialDestroy(m);
}

} // namespace
