// Foreground and background entities: creation through the public
// creators, their variables, update, copy, icon rendering without the icon
// scene's kinds, and their stored forms read back.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <string>

#include "quarn/rishaddb.h"
#include "quarn/rishadexec.h"
#include "risesman/scene/smback.h"
#include "risesman/tree/smcopy.h"
#include "risesman/appearance/smshade.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/entity_stream.h"
#include "sesman/sesman_fixture.h"
#include "sesman/small_image.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// The cast is unchecked and holds only for foreground and background entities, which share this
// record type.
BackgroundEntity *recordOf(RtEntity *e) { return (BackgroundEntity *)e->body->instance; }

void updateNothing(void *) {}

// A prototype of the class with the given colour arguments, made once per
// kernel, and a shader of it.
RtShader *testShader(RtShaderClass code, const char *name, std::initializer_list<const char *> colours = {}) {
    // The lookup goes by class and name alone, so once the prototype exists the colours argument
    // is ignored; calls with the same name should pass the same colours.
    if (!RiShaderPrototypeFind(code, name)) {
        // The prototype keeps its header for the life of the kernel.
        static std::deque<RtShaderVersionHeader> headers;
        // The version history is given a pointer to this header, so its address must not change. A
        // deque's push_back leaves references to existing elements valid, where a growing vector
        // could move them.
        headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, code, name, 0x07040300u});
        RtShaderVersionHeader *header = &headers.back();
        RtHistory *versions = RiHistoryCreate();
        EXPECT_EQ(RiHistoryAddElement(versions, (RtParameter *)header), 0u);
        RtCollection *parameters = RiCollectionCreate("test parameters");
        for (const char *colour : colours) {
            RtData black{};
            black.type = RI_TYPE_COLOUR;
            RtParameter *definition = nullptr;
            EXPECT_EQ(RiParameterCreate(RI_SHADER_PARAM_OWNED, RI_TYPE_COLOUR, 0, colour, &black, 0x07040300u, 0,
                                        &definition),
                      0u);
            EXPECT_EQ(RiCollectionAddElement(parameters, definition), 0u);
        }
        // Create, set entry and commit form one sequence: RiShaderSetEntry is not told which
        // prototype it serves, so it has to stand between the creation of the definition and its
        // commit.
        RtStatus defined = RiShaderPrototypeCreate(code, versions, parameters, nullptr, nullptr);
        RtData entry{};
        entry.type = RI_TYPE_FUNC;
        entry.u.func = (RtFunc)updateNothing;
        EXPECT_EQ(RiShaderSetEntry(4, &entry), 0u);
        EXPECT_EQ(RiShaderPrototypeCommit(defined), 0u);
    }
    return RiShaderCreate(code, name);
}

// The table's background shader (index 80).
RtShader *background() {
    return testShader(RI_SHADER_CLASS_BACKGROUND, "graduated", {"bottom colour", "top colour"});
}

// The kit's "graduated" background (index 80) belongs to a product the test
// session does not hold, so the table loads it disabled; enabling it (with
// its prototype defined) lets shaders be made and known by that index.
void enableGraduated() {
    // The shader itself is not wanted. Making it defines the "graduated" prototype, which must
    // exist before the table entry is enabled.
    RiShaderDestroy(background());
    ShaderTableEntry *entry = RiShaderTableGetEntry(80, SHT_KIND_SHADER);
    ASSERT_NE(entry, nullptr);
    entry->flags &= ~SHT_FLAG_DISABLED;
}

// Calls the update callback of the class directly, so that a test decides when the kernel shader
// is built.
RtStatus update(RtEntity *e, RtNat32 *outcome) {
    auto cb = (RtEntityUpdateFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_UPDATE];
    return cb(e, e->body->instance, 0, outcome);
}

RtStatus get(RtEntity *e, RtNat32 id, RtData *v) {
    auto cb = (RtEntityGetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_GET_VARIABLE];
    return cb(e, e->body->instance, id, v);
}

RtStatus set(RtEntity *e, RtNat32 id, RtData *v) {
    auto cb = (RtEntitySetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_SET_VARIABLE];
    return cb(e, e->body->instance, id, v);
}

// Turns the variable arguments into the va_list that the action callback takes. The status is held
// in s because va_end must run after the callback has finished with the list and before this
// function returns.
RtStatus action(RtEntity *e, RtNat32 number, ...) {
    va_list args;
    va_start(args, number);
    auto cb = (RtEntityActionFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_ACTION];
    const RtStatus s = cb(e, e->body->instance, number, args);
    va_end(args);
    return s;
}

// The type need not suit the variable that receives the value, which is how the wrong-type cases
// are made.
RtData word(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

// Kept at namespace scope because the hook is a plain function with no context argument; SetUp
// empties it, so that a test counts from zero.
std::vector<std::pair<RtShader *, RtInt32>> hookCalls;
RtStatus hook(RtShader *shader, RtInt32 reason) {
    hookCalls.push_back({shader, reason});
    return RI_OK;
}

} // namespace

class BackgroundTest : public SessionManagerTest {
protected:
    void SetUp() override {
        // Goes past SessionManagerTest::SetUp to the kernel's, so that the shader database can be
        // installed ahead of the session manager.
        KernelTest::SetUp();
        RiInstallModule(RiEntryShaderDatabase); // ends after the session manager
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        // Zero is taken to mean that the database has started. With another answer it is installed
        // again and the system started, since the tests depend on its prototypes and table.
        if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) {
            ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
            ASSERT_EQ(RiSystemStart(), 0u);
        }
        ASSERT_EQ(initialise(), RI_OK);
        hookCalls.clear();
    }
    void TearDown() override {
        // smState can be null if SetUp stopped early. The hook is taken away before the session
        // manager ends, so that nothing done during the shutdown reaches it.
        if (smState) smState->backgrounds.shaderHook = nullptr;
        SessionManagerTest::TearDown();
    }
};

TEST_F(BackgroundTest, AreaRegistersBothClassesOnce) {
    struct Case {
        RtNat32 type;
        RtInt32 ioType;
    } cases[] = {{RI_FOREGROUND_TYPE, 0x170014}, {RI_BACKGROUND_TYPE, 0x170015}};
    for (const Case &c : cases) {
        RtEntityClass *k = RiEntityClassFromType(c.type);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->ioType, c.ioType);
    }
    EXPECT_TRUE(RiEntityMaskTest(RiEntityClassFromType(RI_FOREGROUND_TYPE)->childMask, 192));
    EXPECT_TRUE(RiEntityMaskTest(RiEntityClassFromType(RI_BACKGROUND_TYPE)->childMask, RI_BACKGROUND_TYPE));
    // The start of the session manager has already registered the classes with this area, so a
    // second registration must be refused.
    EXPECT_EQ(RiForegroundBackgroundEntityInitialise(&smState->backgrounds), RI_ERR_BAD_ARG);
}

TEST_F(BackgroundTest, PublicCreatorsTakeOnlyTheirClass) {
    RtShader *bg = background();
    ASSERT_NE(bg, nullptr);
    RtShader *fg = testShader(RI_SHADER_CLASS_FOREGROUND, "fg test");
    ASSERT_NE(fg, nullptr);
    EXPECT_EQ(RiEntityCreateForeground(text("F"), nullptr), nullptr);
    EXPECT_EQ(RiEntityCreateForeground(text("F"), bg), nullptr);
    EXPECT_EQ(RiEntityCreateBackground(text("B"), fg), nullptr);
    RtEntity *b = RiEntityCreateBackground(text("B"), bg);
    RtEntity *f = RiEntityCreateForeground(text("F"), fg);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(b->body->entityClass->type, RI_BACKGROUND_TYPE);
    EXPECT_EQ(f->body->entityClass->type, RI_FOREGROUND_TYPE);
    // The description holds the very shader that was passed, not a copy, so the test does not
    // destroy bg itself.
    EXPECT_EQ(recordOf(b)->description->shader, bg);
    // A table index of another class gives none; one of the class makes the
    // shader, which the entity's description then owns.
    enableGraduated();
    // The second argument is either a shader or a table index cast to a pointer. Index 80 is a
    // background, so the foreground creator answers null although the entry is enabled.
    EXPECT_EQ(RiEntityCreateForeground(text("F2"), (void *)(uintptr_t)80), nullptr);
    RtEntity *byIndex = RiEntityCreateBackground(text("B2"), (void *)(uintptr_t)80);
    ASSERT_NE(byIndex, nullptr);
    EXPECT_EQ(recordOf(byIndex)->description->index, 80u);
    EXPECT_EQ(RiShaderGetClass(recordOf(byIndex)->description->shader), RI_SHADER_CLASS_BACKGROUND);
    for (RtEntity *e : {b, f, byIndex}) RiEntityDestroyBody(e, 0);
}

// The class callbacks are called directly: the session manager brings an
// entity up to date before it reads a variable.
TEST_F(BackgroundTest, VariablesAnswerByKindAndType) {
    RtEntity *b = RiBackgroundEntityCreate(text("B"), background());
    ASSERT_NE(b, nullptr);
    RtData v{};
    // Before the first update the kernel shader is none.
    for (RtNat32 id : {0x41u, 0x1300001u}) {
        v = RtData{};
        ASSERT_EQ(get(b, id, &v), RI_OK);
        EXPECT_EQ(v.type, RI_TYPE_SHADER);
        EXPECT_EQ(v.u.ptr, nullptr);
    }
    for (RtNat32 id : {0x47u, 0x1300004u}) {
        v = RtData{};
        // The general number 0x47 and the class's own 0x1300004 lead to the same value, as 0x41
        // and 0x1300001 do for the kernel shader.
        ASSERT_EQ(get(b, id, &v), RI_OK);
        EXPECT_EQ(v.type, RI_TYPE_BITFIELD);
        EXPECT_EQ(v.u.n32, RI_SHADER_CLASS_BACKGROUND);
    }
    // Each row is one call: setting chooses between set and get, and value is used only by a set.
    // Status 2 answers a number or operation that the class does not handle, such as the
    // foreground number 0x1200001 on a background. Bit 0x10000 makes a call check-only: 0x8045
    // with a bit-field value gives RI_ERR_BAD_ARG, but with that bit added the same value gives
    // RI_OK.
    struct Case {
        const char *what;
        bool setting;
        RtNat32 id;
        RtData value;
        RtStatus expected;
    } cases[] = {
        {"foreground number", false, 0x1200001u, {}, 2},
        {"unknown number", false, 0x1300002u, {}, 2},
        {"check-only read", false, 0x8045u | 0x10000u, {}, RI_OK},
        {"index as a bit field", true, 0x8045u, word(RI_TYPE_BITFIELD, 81), RI_ERR_BAD_ARG},
        {"own index as a bit field", true, 0x1308002u, word(RI_TYPE_BITFIELD, 81), RI_ERR_BAD_ARG},
        {"edit request as a number", true, 0x8046u, word(RI_TYPE_NAT32, 0x100), RI_ERR_BAD_ARG},
        {"check-only set of a wrong type", true, 0x8045u | 0x10000u, word(RI_TYPE_BITFIELD, 81), RI_OK},
        {"kernel shader", true, 0x41u, word(RI_TYPE_SHADER, 0), 2},
    };
    // Taken before the table runs, because none of its rows may change the index, not even those
    // that offer 81.
    const RtNat16 index = recordOf(b)->description->index;
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        v = RtData{};
        EXPECT_EQ(c.setting ? set(b, c.id, &c.value) : get(b, c.id, &v), c.expected);
        EXPECT_EQ(recordOf(b)->description->index, index);
    }
    // The icon: a new one replaces the old one.
    RtImage *icon = RiImageCreate();
    RtData p{};
    p.type = RI_TYPE_GENERICPTR;
    p.u.ptr = icon;
    ASSERT_EQ(set(b, 0x8040u, &p), RI_OK);
    v = RtData{};
    ASSERT_EQ(get(b, 0x8040u, &v), RI_OK);
    // The same pointer comes back: the entity keeps the image it is given instead of copying it,
    // so the test does not destroy icon.
    EXPECT_EQ(v.u.ptr, icon);
    RiEntityDestroyBody(b, 0);
}

TEST_F(BackgroundTest, UpdateBuildsTheShaderAndCallsTheHookForBackgroundsOnly) {
    enableGraduated();
    smState->backgrounds.shaderHook = hook;
    RtEntity *b = RiBackgroundEntityCreate(text("B"), background());
    RtEntity *f = RiForegroundEntityCreate(text("F"), testShader(RI_SHADER_CLASS_FOREGROUND, "fg test"));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(f, nullptr);
    RtNat32 outcome = 0;
    ASSERT_EQ(update(b, &outcome), RI_OK);
    EXPECT_EQ(outcome, 4u);
    RtShader *built = recordOf(b)->shader;
    ASSERT_NE(built, nullptr);
    // The kernel shader is an object of its own, built from the description, whose shader stays
    // beside it.
    EXPECT_NE(built, recordOf(b)->description->shader);
    ASSERT_EQ(hookCalls.size(), 1u);
    EXPECT_EQ(hookCalls[0], std::make_pair(built, (RtInt32)3));
    RtData v{};
    ASSERT_EQ(get(b, 0x1300001u, &v), RI_OK);
    EXPECT_EQ(v.u.ptr, built);
    // A second update keeps the kernel shader.
    ASSERT_EQ(update(b, &outcome), RI_OK);
    EXPECT_EQ(recordOf(b)->shader, built);
    update(f, &outcome);
    // The hook is called even by an update that keeps its shader: the first update of b makes one
    // call, the second another, and the update of f adds none, which gives 2.
    EXPECT_EQ(hookCalls.size(), 2u);
    RiEntityDestroyBody(b, 0);
    RiEntityDestroyBody(f, 0);
}

TEST_F(BackgroundTest, CopyTakesDescriptionAndIconButNotTheKernelShader) {
    enableGraduated();
    RtEntity *b = RiEntityCreateBackground(text("B"), (void *)(uintptr_t)80);
    ASSERT_NE(b, nullptr);
    RtNat32 outcome = 0;
    // The source needs a kernel shader of its own, or the null shader in the copy would prove
    // nothing.
    update(b, &outcome);
    recordOf(b)->icon = smallImage();
    RtEntity *copy = RiEntityCopyBody(text("C"), b, 0);
    ASSERT_NE(copy, nullptr);
    BackgroundEntity *r = recordOf(copy);
    EXPECT_EQ(r->shader, nullptr);
    ASSERT_NE(r->description, nullptr);
    // The index is the same but the objects differ: the copy has its own shader and its own image,
    // so destroying one entity does not take them from the other.
    EXPECT_NE(r->description->shader, recordOf(b)->description->shader);
    EXPECT_EQ(r->description->index, 80u);
    EXPECT_NE(r->icon, nullptr);
    EXPECT_NE(r->icon, recordOf(b)->icon);
    RiEntityDestroyBody(copy, 0);
    RiEntityDestroyBody(b, 0);
}

// Without the scene, session-view and primitive kinds no icon scene can
// be made: the render fails cleanly and the icon stays; a record of a
// third shader class is refused first.
TEST_F(BackgroundTest, IconRenderWithoutTheIconSceneFailsCleanly) {
    // With the views' camera shaders taken out of the table no session view,
    // and so no icon scene, can be made.
    for (const char *name : {"unknown view", "pinhole view", "matrix view", "opengl view", "general view"})
        if (RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, name))
            RiShaderTableDynamicUpdate(p, 2);
    RtEntity *b = RiBackgroundEntityCreate(text("B"), background());
    ASSERT_NE(b, nullptr);
    RtImage *icon = RiImageCreate();
    // An icon is in place beforehand, so that a failed render can be seen to leave it alone.
    recordOf(b)->icon = icon;
    EXPECT_EQ(RiEntityActionBody(b, 0x8001u), RI_ERR_NO_MEMORY);
    EXPECT_EQ(recordOf(b)->icon, icon);
    EXPECT_EQ(smState->backgrounds.icons, nullptr);
    // The check-only bit 0x10000 answers RI_OK although the render itself cannot succeed here; bit
    // 0x20000 is not handled and gives 2.
    EXPECT_EQ(action(b, 0x8001u | 0x10000u), RI_OK);
    EXPECT_EQ(action(b, 0x8001u | 0x20000u), 2u);
    ShaderDesc *other = RiShaderDescCreate(testShader(RI_SHADER_CLASS_COLOUR, "bg colour test"), 0);
    // The record is made without an entity, since the public creators take only shaders of their
    // own class.
    BackgroundEntity *r = RiBackgroundRecordCreate(other, nullptr);
    ASSERT_NE(r, nullptr);
    RtImage *slot = nullptr;
    // The class is judged from the description in r, not from the entity b, and the refusal leaves
    // slot unwritten.
    EXPECT_EQ(RiForegroundBackgroundIconRender(b, r, &slot), RI_ERR_BAD_ARG);
    EXPECT_EQ(slot, nullptr);
    // The record belongs to no entity, so its parts are released by hand: the description here,
    // then the record's memory to the free list of the area.
    RiShaderDescDestroy(other, 0);
    RiFreeListDeallocate(smState->backgrounds.backgrounds, r);
    RiEntityDestroyBody(b, 0);
}

class BackgroundFileTest : public SessionManagerTest {
protected:
    std::string folder;
    RtData savedVersion{};
    void SetUp() override {
        KernelTest::SetUp();
        RiInstallModule(RiEntryShaderDatabase);
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        // The control has to be read before the next statement changes it, so that TearDown can
        // put the old value back.
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        ASSERT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, RI_ENTITY_IO_OWN_VERSION), 0u);
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/backgroundXXXXXX";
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
    // Writes the entity to a file in the test's folder and reads a new one from it. The result is
    // null if the file cannot be opened or the read gives none; otherwise the caller destroys it
    // separately from e.
    RtEntity *roundTrip(RtEntity *e, const char *name) {
        const std::string path = folder + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        EXPECT_EQ(RiEntityWriteBody(e, f, nullptr, 0), RI_OK);
        // Closing flushes the buffered output; without it the reader of the same path could see a
        // short file.
        fclose(f);
        f = fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return back;
    }
};

TEST_F(BackgroundFileTest, ArchiveKeepsTheDescriptionAndTheIcon) {
    struct Case {
        const char *file;
        RtNat32 type;
        RtShaderClass shaderClass;
    } cases[] = {{"bg.sma", RI_BACKGROUND_TYPE, RI_SHADER_CLASS_BACKGROUND},
                 {"fg.sma", RI_FOREGROUND_TYPE, RI_SHADER_CLASS_FOREGROUND}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        RtEntity *e = c.type == RI_BACKGROUND_TYPE
                          ? RiBackgroundEntityCreate(text("B"), background())
                          : RiForegroundEntityCreate(text("F"), testShader(RI_SHADER_CLASS_FOREGROUND, "fg test"));
        ASSERT_NE(e, nullptr);
        recordOf(e)->icon = smallImage();
        RtEntity *back = roundTrip(e, c.file);
        ASSERT_NE(back, nullptr);
        // This is an ASSERT because recordOf casts without a check.
        ASSERT_EQ(back->body->entityClass->type, c.type);
        BackgroundEntity *r = recordOf(back);
        ASSERT_NE(r->description, nullptr);
        EXPECT_EQ(RiShaderGetClass(r->description->shader), c.shaderClass);
        EXPECT_EQ(r->shader, nullptr);
        ASSERT_NE(r->icon, nullptr);
        EXPECT_NE(r->icon, recordOf(e)->icon);
        RiEntityDestroyBody(back, 0);
        RiEntityDestroyBody(e, 0);
    }
}

// The object-stream form: the description (known by its table index) and
// the icon come back, the kernel shader is left to the next update; a
// stream older than version 16 has no form of these kinds.
TEST_F(BackgroundFileTest, ObjectStreamKeepsTheDescriptionAndTheIcon) {
    ASSERT_EQ(RiEntityIODeclare(), RI_OK);
    enableGraduated();
    RtEntity *b = RiEntityCreateBackground(text("B"), (void *)(uintptr_t)80);
    ASSERT_NE(b, nullptr);
    RtNat32 outcome = 0;
    // Updated first, so that b has a kernel shader when it is written; the null shader in the
    // record read back then shows that it was left out.
    ASSERT_EQ(update(b, &outcome), RI_OK);
    recordOf(b)->icon = smallImage();
    auto write = (RtEntityWriteFunc)b->body->entityClass->callbacks[RI_ENTITY_CB_WRITE];
    auto read = (RtEntityReadFunc)b->body->entityClass->callbacks[RI_ENTITY_CB_READ];
    auto destroy = (RtEntityDestroyFunc)b->body->entityClass->callbacks[RI_ENTITY_CB_DESTROY];
    // The writer takes its version from this shared state, not from an argument, so it is set by
    // hand before each write and reset at the end of the test.
    smState->entityIO.dataVersion = 15;
    EntityMemoryStream old;
    EXPECT_EQ(write(b, recordOf(b), old.out), RI_ERR_BAD_ARG);
    smState->entityIO.dataVersion = 16;
    EntityMemoryStream m;
    ASSERT_FALSE(RI_STATUS_FAILED(write(b, recordOf(b), m.out)));
    void *back = (void *)1;
    // The reader is told version 16, the one the writer used. It is called without an entity and
    // gives a bare record.
    ASSERT_FALSE(RI_STATUS_FAILED(read(nullptr, m.reader(16), &back)));
    auto *r = (BackgroundEntity *)back;
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->description, nullptr);
    EXPECT_EQ(r->description->index, 80u);
    EXPECT_NE(r->description->shader, recordOf(b)->description->shader);
    EXPECT_EQ(RiShaderGetClass(r->description->shader), RI_SHADER_CLASS_BACKGROUND);
    EXPECT_EQ(r->shader, nullptr);
    ASSERT_NE(r->icon, nullptr);
    EXPECT_EQ(r->icon->width, 3u);
    // No entity owns the record read back, so the destroy callback is called on it directly, with
    // a null entity.
    destroy(nullptr, r, 0);
    RiEntityIOVersionReset();
    RiEntityDestroyBody(b, 0);
}
