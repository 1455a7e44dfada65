// Reflectance classes: ids and the next free id, growth of the table,
// diagnostics, method slots, the default copy and compare of class data and
// the per-thread hooks.
#include <cstring>
#include <vector>

#include "quarn/rireflect.h"
#include "quarn/risysthread.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// The hook receives nothing but the class, so the ids go to a global. The test that uses it clears
// it before and between the phases.
std::vector<RtNat32> g_hookCalls;
// Serves as begin hook and as end hook. It does not record which one ran, so the log has to be
// cleared between the two.
RtStatus recordHook(RtReflectanceClass *cls) {
    g_hookCalls.push_back(cls->id);
    return 0;
}

class ReflectanceClasses : public ShaderTest {
protected:
    // An ASSERT cannot be used in a function that returns a value; if the call fails, the
    // expectation is recorded and id stays 0.
    static RtNat32 nextId() {
        RtNat32 id = 0;
        EXPECT_EQ(RiReflectanceClassGetNextId(&id), 0u);
        return id;
    }
    // Copies the data of a class with method 3 and compares two copies with
    // method 5.
    static RtInt32 differ(RtReflectanceClass *c, void *a, void *b) {
        // Starts at -1, which is neither of the expected answers, so a compare method that writes
        // nothing is noticed. The class is not checked for null here.
        RtInt32 d = -1;
        EXPECT_EQ(((RtReflectanceCompareData)c->methods[RI_REFLECTANCE_METHOD_COMPARE_DATA])(c, a, b, &d), 0u);
        return d;
    }
};

TEST_F(ReflectanceClasses, BuiltInClassesAndTheNextFreeId) {
    // Ids 9 and 10 are left out: they lie below the first free id but have no class.
    const RtNat32 builtIn[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12};
    for (RtNat32 id : builtIn) {
        SCOPED_TRACE(id);
        RtReflectanceClass *c = RiReflectanceClassFindById(id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(RiReflectanceClassGetId(c), id);
        EXPECT_NE(RiReflectanceClassGetMethod(c, RI_REFLECTANCE_METHOD_EVALUATE), nullptr);
        EXPECT_NE(RiReflectanceClassGetMethod(c, RI_REFLECTANCE_METHOD_EVALUATE_GROUP), nullptr);
        EXPECT_EQ(RiReflectanceClassGetMethod(c, RI_REFLECTANCE_METHOD_THREAD_BEGIN), nullptr);
    }
    // The reserved ids without a class are free but not found.
    EXPECT_EQ(RiReflectanceClassFindById(9), nullptr);
    EXPECT_TRUE(sawDiagnostic(1158));
    // The next id is 13 although 9 is free, because it follows the highest id in use and does not
    // look for gaps.
    EXPECT_EQ(nextId(), 13u);
    RtReflectanceClass *c13 = RiReflectanceClassCreate(13);
    ASSERT_NE(c13, nullptr);
    EXPECT_EQ(nextId(), 14u);
    capturedDiagnostics().clear();
    // Id 15 would leave 14 unused, so it is refused with 1157. New ids above the table have to be
    // taken one after the other.
    EXPECT_EQ(RiReflectanceClassCreate(15), nullptr);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{1157});
    capturedDiagnostics().clear();
    // An id that is taken gives 1156, a different number from the one for an id too far ahead.
    EXPECT_EQ(RiReflectanceClassCreate(3), nullptr);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{1156});
    // A free reserved id can be taken without moving the next id.
    ASSERT_NE(RiReflectanceClassCreate(9), nullptr);
    EXPECT_EQ(nextId(), 14u);
}

TEST_F(ReflectanceClasses, TableGrowsAndKeepsItsClasses) {
    std::vector<RtReflectanceClass *> made;
    // Fourteen classes from 13 on take ids 13 to 26, so the next one is 27.
    for (RtNat32 i = 0; i < 14; ++i) {
        RtReflectanceClass *c = RiReflectanceClassCreate(nextId());
        ASSERT_NE(c, nullptr);
        made.push_back(c);
    }
    EXPECT_EQ(nextId(), 27u);
    EXPECT_GE(state->reflect.classCapacity, 27u);
    // The class pointers handed out earlier must stay valid when the table grows, so each id has
    // to give the very same record.
    for (RtReflectanceClass *c : made) EXPECT_EQ(RiReflectanceClassFindById(c->id), c);
    EXPECT_NE(RiReflectanceClassFindById(0), nullptr);
}

TEST_F(ReflectanceClasses, DestroyedClassLeavesAnEmptyEntry) {
    RtReflectanceClass *c = RiReflectanceClassCreate(13);
    ASSERT_NE(c, nullptr);
    // A class above 13 turns the destroyed entry into a hole in the middle, so the next id has to
    // stay at 15 and not fall back.
    ASSERT_EQ(RiReflectanceClassCreate(14) != nullptr, true);
    EXPECT_EQ(RiReflectanceClassDestroy(c), 0u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiReflectanceClassFindById(13), nullptr);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{1158});
    EXPECT_EQ(nextId(), 15u);
    // The empty entry is filled again without moving the next id.
    RtReflectanceClass *again = RiReflectanceClassCreate(13);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(nextId(), 15u);
}

TEST_F(ReflectanceClasses, BadArgumentsAreDiagnosed) {
    RtReflectanceClass *c = RiReflectanceClassFindById(0);
    // Used first as an address to offer as data and further down as the id of class 4 for the
    // thread data.
    RtNat32 id = 4;
    struct Case {
        const char *what;
        RtStatus status;
        RtStatus expected;
        RtInt32 diagnostic;
    };
    // The calls run while the table below is initialised, in the order written. The old
    // diagnostics must be gone before that, and the loop only compares stored results.
    capturedDiagnostics().clear();
    const Case cases[] = {
        {"destroy null", RiReflectanceClassDestroy(nullptr), SH_REFUSED, 1159},
        {"next id into null", RiReflectanceClassGetNextId(nullptr), SH_REFUSED, 1159},
        {"method slot 7", RiReflectanceClassSetMethod(c, 7, nullptr), SH_REFUSED, 1159},
        {"method of null", RiReflectanceClassSetMethod(nullptr, 0, nullptr), SH_REFUSED, 1159},
        {"data of null", RiReflectanceClassSetData(nullptr, &id), SH_REFUSED, 1159},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.status, k.expected);
    }
    // Checked before the null and slot 7 queries that follow, so that nothing they might report
    // can enter the count of five.
    EXPECT_EQ(numbers(), std::vector<RtInt32>(5, 1159));
    EXPECT_EQ(RiReflectanceClassGetMethod(c, 7), nullptr);
    EXPECT_EQ(RiReflectanceClassGetMethod(nullptr, 0), nullptr);
    EXPECT_EQ(RiReflectanceClassThreadData(nullptr, nullptr, 1), nullptr);
    // A class that no longer exists is diagnosed too.
    RtReflectanceClass *gone = RiReflectanceClassCreate(13);
    ASSERT_NE(gone, nullptr);
    // Taken while the record still exists, because it may not be read after the destroy. The copy
    // is a valid argument with the id of a class that is gone, hence 1158 and not the 1159 of a
    // bad argument.
    RtReflectanceClass copy = *gone;
    ASSERT_EQ(RiReflectanceClassDestroy(gone), 0u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiReflectanceClassDestroy(&copy), SH_REFUSED);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{1158});
    // Thread data reaches the class by id.
    double datum = 2;
    // With 1 as the last argument the pointer is stored; with 0 the null is ignored and the stored
    // pointer comes back.
    EXPECT_EQ(RiReflectanceClassThreadData(&id, &datum, 1), &datum);
    EXPECT_EQ(RiReflectanceClassGetData(RiReflectanceClassFindById(4)), &datum);
    EXPECT_EQ(RiReflectanceClassThreadData(&id, nullptr, 0), &datum);
}

TEST_F(ReflectanceClasses, DefaultCompareOfClassData) {
    // s2 is 0.00005 away from s1 and s3 is 0.0002 away; the tolerance has to separate the two.
    RtReflectanceSpecularData s1{0.5}, s2{0.50005}, s3{0.5002};
    // The solid data allow no tolerance: a difference of 0.0000001 in one member is enough.
    RtReflectanceSolidData d1{1.5, 2}, d2{1.5, 2}, d3{1.5, 2.0000001};
    const double red[3] = {1, 0, 0}, red2[3] = {1, 0.00005, 0}, blue[3] = {0, 0, 1};
    // f1 and f2 differ slightly in the first array. f3 keeps that array and changes the second, so
    // both have to take part in the compare.
    RtReflectanceFresnelData f1{red, blue, 3}, f2{red2, blue, 3}, f3{red, red, 3};
    RtReflectanceNormalData n1{{0, 0, 1}}, n2{{0, 0.001, 1}};
    RtReflectanceShadowData h1{}, h2{};
    h1.mode = h2.mode = 1;
    h1.floor = 0.2;
    h2.floor = 0.2000001;
    struct Case {
        const char *what;
        RtNat32 id;
        void *a, *b;
        RtInt32 differ;
    } cases[] = {
        {"specular within the tolerance", 1, &s1, &s2, 0},
        {"specular beyond the tolerance", 1, &s1, &s3, 1},
        {"solid identical", 2, &d1, &d2, 0},
        {"solid differs in any bit", 3, &d1, &d3, 1},
        {"conductor colours within the tolerance", 4, &f1, &f2, 0},
        {"conductor extinction differs", 4, &f1, &f3, 1},
        {"normals apart", 7, &n1, &n2, 1},
        {"shadow floors differ in a bit", 11, &h1, &h2, 1},
        {"diffuse never differs", 0, &s1, &s3, 0},
        {"one data null", 1, nullptr, &s1, 1},
        {"both null", 1, nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(differ(RiReflectanceClassFindById(c.id), c.a, c.b), c.differ);
    }
    RtReflectanceClass *user = RiReflectanceClassCreate(13);
    ASSERT_NE(user, nullptr);
    // Starts at 5 so that the written 0 shows. For a class that is not built in, the default
    // compare returns a status other than 0 and still writes 0, so callers have to look at both.
    RtInt32 d = 5;
    EXPECT_EQ(((RtReflectanceCompareData)user->methods[RI_REFLECTANCE_METHOD_COMPARE_DATA])(user, &s1, &s2, &d),
              0x40000012u);
    EXPECT_EQ(d, 0);
}

// The copies of classes 4, 6 and 8 keep the values their references pointed
// at, so that they can be compared after the term that set them returned.
TEST_F(ReflectanceClasses, CopiedDataKeepsTheReferencedValues) {
    double index[3] = {0.2, 1.1, 1.5}, ext[3] = {3.9, 2.5, 0}, f3 = 0.3, f4 = 0.7, normal[3] = {0, 0, 1};
    RtReflectanceFresnelData fresnel{index, ext, 3};
    RtReflectanceSchlickData schlick{1.5, 250, 0.5, &f3, &f4};
    RtReflectanceSpecularNormalData spec{2, normal};
    struct Case {
        RtNat32 id;
        void *data;
    } cases[] = {{4, &fresnel}, {6, &schlick}, {8, &spec}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        RtReflectanceClass *cls = RiReflectanceClassFindById(c.id);
        ASSERT_NE(cls, nullptr);
        auto copy = (RtReflectanceCopyData)cls->methods[RI_REFLECTANCE_METHOD_COPY_DATA];
        auto release = (RtReflectanceFreeData)cls->methods[RI_REFLECTANCE_METHOD_FREE_DATA];
        // The copy method takes its source from the class, so the data pointer must be set before
        // each copy.
        cls->data = c.data;
        void *before = nullptr, *after = nullptr;
        ASSERT_EQ(copy(cls, &before), 0u);
        // The caller's values change (or go away) after the copy.
        const double saved[3] = {index[0], f3, normal[1]};
        // One value behind each of the three records changes: index[0] for class 4, f3 for class 6
        // and normal[1] for class 8. Whichever class is under test, its referenced data differ.
        index[0] = 9;
        f3 = 9;
        normal[1] = 9;
        ASSERT_EQ(copy(cls, &after), 0u);
        // Would give 0 if the copies still pointed at the caller's variables, because both would
        // then read the changed value.
        EXPECT_EQ(differ(cls, before, after), 1);
        index[0] = saved[0];
        f3 = saved[1];
        normal[1] = saved[2];
        void *again = nullptr;
        ASSERT_EQ(copy(cls, &again), 0u);
        EXPECT_EQ(differ(cls, before, again), 0);
        // The class must not keep a pointer to a local variable. The copies are passed to the free
        // method directly and do not need it.
        cls->data = nullptr;
        release(cls, before);
        release(cls, after);
        release(cls, again);
    }
    // Classes without data give no copy.
    RtReflectanceClass *diffuse = RiReflectanceClassFindById(0);
    // Starts as a non-null pointer, so the null at the end must have been written by the method.
    void *none = diffuse;
    EXPECT_EQ(((RtReflectanceCopyData)diffuse->methods[RI_REFLECTANCE_METHOD_COPY_DATA])(diffuse, &none), 0u);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ReflectanceClasses, ThreadHooksRunInIdOrder) {
    g_hookCalls.clear();
    RtReflectanceClass *user = RiReflectanceClassCreate(13);
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(RiReflectanceClassSetMethod(user, RI_REFLECTANCE_METHOD_THREAD_BEGIN, (RtFunc)recordHook), 0u);
    // Set after the hook of class 13, yet expected to run before it: the order follows the ids and
    // not the order of setting.
    ASSERT_EQ(RiReflectanceClassSetMethod(RiReflectanceClassFindById(2), RI_REFLECTANCE_METHOD_THREAD_BEGIN,
                                          (RtFunc)recordHook),
              0u);
    ASSERT_EQ(RiReflectanceClassSetMethod(RiReflectanceClassFindById(5), RI_REFLECTANCE_METHOD_THREAD_END,
                                          (RtFunc)recordHook),
              0u);
    EXPECT_FALSE(RI_STATUS_FAILED(RiShadingInitialiseThread(nullptr)));
    // Class 5 is missing here because it has an end hook only; the other two are missing from the
    // end log for the opposite reason.
    EXPECT_EQ(g_hookCalls, (std::vector<RtNat32>{2, 13}));
    g_hookCalls.clear();
    EXPECT_FALSE(RI_STATUS_FAILED(RiShadingTerminateThread()));
    EXPECT_EQ(g_hookCalls, std::vector<RtNat32>{5});
}

// Each thread copy of the state duplicates every class record and frees its
// duplicates (the sanitizer sees a shared or lost record); the main table
// is left alone.
TEST_F(ReflectanceClasses, ThreadCopiesDuplicateTheTable) {
    RtReflectanceClass *user = RiReflectanceClassCreate(13);
    ASSERT_NE(user, nullptr);
    RtReflectanceClass *diffuse = RiReflectanceClassFindById(0);
    // Two copies on top of each other, so a copy is itself copied. The two destroys then have to
    // lead back to the fixture's state.
    ASSERT_EQ(RiContextCopy(), 0u);
    ASSERT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiShadingStateGet(), state);
    // The same addresses as before, not just equal ids: the copies' end must not free or replace a
    // record of the main table.
    EXPECT_EQ(RiReflectanceClassFindById(13), user);
    EXPECT_EQ(RiReflectanceClassFindById(0), diffuse);
    EXPECT_EQ(diffuse->id, 0u);
}

} // namespace
