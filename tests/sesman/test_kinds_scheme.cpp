// Scheme entities: filling from a directory tree under a mask, a session or
// a single entity as source, the mask that guards attaching, the variables,
// copies, and the stored forms read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarn/riiomgr.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smcopy.h"
#include "risesman/scene/smkinds.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"

namespace {

// Checks how a scheme entity is filled from a source, how its mask limits what it holds, and how
// both survive copying and a round trip through a file. Creating a scheme passes a source and a
// mask: a directory or scheme is mirrored level by level, a single entity is copied, and a session
// or null gives an empty scheme. The tests then read the members back as children and look into
// the instance's member directory for the mask. A small leaf class whose instance is one heap
// number shows whether contents were copied. The file tests use their own fixture, which switches
// the data version and works in a temporary folder.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// The leaf class's type id (user classes are numbered by the tree).
RtInt32 LEAF_TYPE = 0;

// A leaf kind standing in for materials: its instance is one number.
RtStatus leafDestroy(RtEntity *, void *instance, RtNat32) {
    // The entity owns its number, so this matches the new in leaf() and in leafCopy.
    delete (int *)instance;
    return RI_OK;
}
// Gives the copy a number of its own. If both entities shared one, destroying the second would
// delete it again.
RtStatus leafCopy(RtEntity *, void *instance, RtEntity *, RtNat32, void **out) {
    *out = new int(*(int *)instance);
    return RI_OK;
}

// Collects the direct children as plain pointers and releases the reference list at once. The
// pointers own nothing and hold only while the entities exist.
std::vector<RtEntity *> children(RtEntity *e) {
    std::vector<RtEntity *> out;
    RtEntityRef *list = nullptr;
    RiEntityGetChildrenBody(e, RI_ENTITY_MASK_ALL, 0, &list);
    for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
    RiEntityRefDestroyBody(list);
    return out;
}

// Builds a mask from type numbers, starting with the empty one. Tests compare masks by address, so
// they rely on the same set of types giving the same mask each time.
RtEntityMask maskOf(std::initializer_list<RtInt32> types) {
    std::vector<RtInt32> ids(types);
    return RiEntityMaskOperationBody(RI_ENTITY_MASK_NONE, 0, (RtInt32)ids.size(), ids.data());
}

// Wraps an address as the generic pointer value in which the variable calls take and return a
// mask.
RtData pointer(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

// The leaf class is registered again for each test, after the session manager is initialised.
class SchemeEntityTest : public SessionManagerTest {
protected:
    RtEntityClass *leafClass = nullptr;
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
        leafClass = RiEntityClassCreateBody(text("leaf"), 512);
        ASSERT_NE(leafClass, nullptr);
        // The type number is known only once the class exists, so masks with LEAF_TYPE must be
        // built inside a test and not in a static table.
        LEAF_TYPE = (RtInt32)leafClass->type;
        RiEntityClassSetCallBackBody(leafClass, RI_ENTITY_CB_DESTROY, (RtFunc)leafDestroy);
        RiEntityClassSetCallBackBody(leafClass, RI_ENTITY_CB_COPY, (RtFunc)leafCopy);
    }
    // The number is allocated here and passes to the entity, whose class deletes it through
    // leafDestroy.
    RtEntity *leaf(const char *name, int value = 1) {
        RtEntity *e = RiEntityCreateBody(text(name), leafClass, new int(value));
        EXPECT_NE(e, nullptr);
        return e;
    }
    // With a null parent the directory stays free, and the test has to destroy it itself.
    RtEntity *directory(const char *name, RtEntity *parent) {
        RtEntity *d = RiDirectoryEntityCreate(text(name), RI_ENTITY_MASK_ALL);
        EXPECT_NE(d, nullptr);
        if (parent) {
            EXPECT_EQ(RiEntitySetEntityBody(d, parent, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
        }
        return d;
    }
    // Moves e under parent and expects success; the test where the mask refuses a member calls the
    // body function directly instead.
    void attach(RtEntity *e, RtEntity *parent) {
        EXPECT_EQ(RiEntitySetEntityBody(e, parent, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
    }
};

TEST_F(SchemeEntityTest, AreaRegistersTheClassOnceAndRefusesASecondStart) {
    RtEntityClass *c = RiEntityClassFromType(RI_SCHEME_TYPE);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, smState->kinds.schemes.schemeClass);
    EXPECT_EQ(c->ioType, 0x17001F);
    // The area is already running, so a second start is refused; stopping a zeroed state that was
    // never started is refused as well.
    EXPECT_EQ(RiSchemeEntityInitialise(&smState->kinds.schemes), RI_ERR_BAD_ARG);
    RtSmSchemeState never{};
    EXPECT_EQ(RiSchemeEntityTerminate(&never), RI_ERR_BAD_ARG);
}

// A directory holding a sub-directory with a leaf: the scheme holds a copy
// of the sub-directory, which holds the leaf attached as a copy of the
// same contents, while the leaf stays where it was.
TEST_F(SchemeEntityTest, FillFromDirectoryMirrorsSubDirectoriesAndLeaves) {
    RtEntity *top = directory("Top", nullptr);
    RtEntity *sub = directory("Sub", top);
    RtEntity *mat = leaf("Mat", 42);
    attach(mat, sub);
    // The mask needs both types: without type 1 the sub-directory would be left out, and the leaf
    // inside it with it.
    RtEntity *scheme = RiEntityCreateScheme(text("S"), top, maskOf({LEAF_TYPE, 1}));
    ASSERT_NE(scheme, nullptr);
    const std::vector<RtEntity *> held = children(scheme);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0], sub);
    // A different body as well as a different entity shows that the directory was copied and not
    // merely referred to.
    EXPECT_NE(held[0]->body, sub->body);
    EXPECT_EQ(held[0]->body->entityClass->type, 1u);
    const std::vector<RtEntity *> inner = children(held[0]);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0]->body->entityClass, leafClass);
    EXPECT_EQ(*(int *)inner[0]->body->instance, 42);
    // Filling must not move the leaf out of its own directory.
    EXPECT_EQ(children(sub), std::vector<RtEntity *>{mat});
    RiEntityDestroyBody(scheme, 0);
    // The scheme held only a copy, so its end leaves the original leaf alive.
    EXPECT_FALSE(RiEntityIsDestroyed(mat));
    RiEntityDestroyBody(top, 0);
}

// Members the mask does not allow are left out at every level.
TEST_F(SchemeEntityTest, FillKeepsOnlyWhatTheMaskAllows) {
    struct Case {
        const char *name;
        std::initializer_list<RtInt32> types;
        size_t topLevel; // members of the scheme
        size_t inSub;    // members of the copied sub-directory (when held)
    };
    // Top holds Sub and A, and Sub holds B. With both types the scheme has two members and its Sub
    // holds B. With leaves only it has just A, since B lies behind a directory that is not
    // allowed. With directories only it has an empty Sub.
    const Case cases[] = {
        {"leaves and directories", {LEAF_TYPE, 1}, 2, 1},
        {"leaves only", {LEAF_TYPE}, 1, 0},
        {"directories only", {1}, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtEntity *top = directory("Top", nullptr);
        RtEntity *sub = directory("Sub", top);
        attach(leaf("A"), top);
        attach(leaf("B"), sub);
        RtEntity *scheme = RiSchemeEntityCreate(text("S"), top, maskOf(c.types));
        ASSERT_NE(scheme, nullptr);
        const std::vector<RtEntity *> held = children(scheme);
        EXPECT_EQ(held.size(), c.topLevel);
        // Only a held directory has an inner count to compare, so the 0 in the "leaves only" row
        // is never looked at.
        for (RtEntity *h : held)
            if (h->body->entityClass->type == 1) {
                EXPECT_EQ(children(h).size(), c.inSub);
            }
        RiEntityDestroyBody(scheme, 0);
        RiEntityDestroyBody(top, 0);
    }
}

TEST_F(SchemeEntityTest, SourceKindsDecideTheContents) {
    RtEntity *session = RiEntityCreateSessionBody(text("Sess"), nullptr);
    ASSERT_NE(session, nullptr);
    // A session is accepted as a source but adds no members, even with a mask that allows every
    // type.
    RtEntity *fromSession = RiSchemeEntityCreate(text("S1"), session, RI_ENTITY_MASK_ALL);
    ASSERT_NE(fromSession, nullptr);
    EXPECT_TRUE(children(fromSession).empty());

    RtEntity *empty = RiSchemeEntityCreate(text("S2"), nullptr, RI_ENTITY_MASK_ALL);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(children(empty).empty());

    // A single entity is copied: a new body with its own instance.
    RtEntity *mat = leaf("Mat", 7);
    RtEntity *fromLeaf = RiSchemeEntityCreate(text("S3"), mat, RI_ENTITY_MASK_ALL);
    ASSERT_NE(fromLeaf, nullptr);
    const std::vector<RtEntity *> held = children(fromLeaf);
    ASSERT_EQ(held.size(), 1u);
    // The body differs while the number is equal, so the contents were duplicated and not shared.
    EXPECT_NE(held[0]->body, mat->body);
    EXPECT_EQ(*(int *)held[0]->body->instance, 7);

    // A scheme is mirrored like a directory.
    RtEntity *again = RiSchemeEntityCreate(text("S4"), fromLeaf, RI_ENTITY_MASK_ALL);
    ASSERT_NE(again, nullptr);
    const std::vector<RtEntity *> mirrored = children(again);
    ASSERT_EQ(mirrored.size(), 1u);
    EXPECT_EQ(*(int *)mirrored[0]->body->instance, 7);
    // The same pointers as before: mirroring a scheme takes nothing away from it.
    EXPECT_EQ(children(fromLeaf), held);

    // Each scheme goes before the entity it was filled from.
    for (RtEntity *e : {again, fromLeaf, empty, fromSession, mat, session}) RiEntityDestroyBody(e, 0);
}

TEST_F(SchemeEntityTest, MaskGuardsAttachingAndCanBeWidened) {
    RtEntity *scheme = RiSchemeEntityCreate(text("S"), nullptr, maskOf({1}));
    ASSERT_NE(scheme, nullptr);
    RtEntity *mat = leaf("Mat");
    // The scheme allows directories only, so the leaf is refused. It stays free and unchanged, and
    // the same leaf is attached further down.
    EXPECT_NE(RiEntitySetEntityBody(mat, scheme, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
    EXPECT_TRUE(children(scheme).empty());

    const RtEntityMask wider = maskOf({1, LEAF_TYPE});
    // The cast drops the const of the mask because the value structure carries a plain pointer.
    RtData value = pointer((void *)wider);
    ASSERT_EQ(RiEntitySetVariableBody(scheme, RI_SCHEME_VAR_MASK, &value), RI_OK);
    RtData got{};
    // Id 25 is the child mask of the entity; it has to show the new mask although only the
    // scheme's own variable was set.
    ASSERT_EQ(RiEntityGetVariableBody(scheme, 25, &got), RI_OK);
    EXPECT_EQ(got.u.ptr, (void *)wider);
    // The call that failed before now succeeds, with nothing changed but the mask.
    EXPECT_EQ(RiEntitySetEntityBody(mat, scheme, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
    EXPECT_EQ(children(scheme), std::vector<RtEntity *>{mat});

    // Detaching takes it out again.
    EXPECT_EQ(RiEntitySetEntityBody(mat, nullptr, nullptr, RI_SET_ENTITY_DETACH), RI_OK);
    EXPECT_TRUE(children(scheme).empty());
    // Once detached the leaf no longer belongs to the scheme, so it needs a destroy of its own.
    RiEntityDestroyBody(mat, 0);
    RiEntityDestroyBody(scheme, 0);
}

// The mask variable's id carries the bit-operation flag, whose add and clear
// flags an address's low word can hold: the address is set as it is.
TEST_F(SchemeEntityTest, MaskAddressWithFlagBitsInItsLowWordIsSetWhole) {
    RtEntity *scheme = RiSchemeEntityCreate(text("S"), nullptr, maskOf({1}));
    ASSERT_NE(scheme, nullptr);
    // The real mask is kept first, because the loop replaces it with addresses where no mask lies.
    RtData saved{};
    ASSERT_EQ(RiEntityGetVariableBody(scheme, RI_SCHEME_VAR_MASK, &saved), RI_OK);
    // Bit 30, bit 31 and then both are set in the low word. The first address becomes
    // 0x555540000010, and it must come back with all its bits, none of them taken for an
    // operation.
    for (uintptr_t low : {uintptr_t{0x40000010u}, uintptr_t{0x80000010u}, uintptr_t{0xC0000010u}}) {
        // The shift by 32 needs 64-bit pointers. The address is only stored and compared, never
        // read through.
        void *const address = (void *)((uintptr_t{0x5555} << 32) | low);
        RtData value = pointer(address);
        EXPECT_EQ(RiEntitySetVariableBody(scheme, RI_SCHEME_VAR_MASK, &value), RI_OK);
        RtData got{};
        ASSERT_EQ(RiEntityGetVariableBody(scheme, RI_SCHEME_VAR_MASK, &got), RI_OK);
        EXPECT_EQ(got.u.ptr, address);
    }
    // The scheme's own mask back before anything reads it.
    RtData back = pointer(saved.u.ptr);
    ASSERT_EQ(RiEntitySetVariableBody(scheme, RI_SCHEME_VAR_MASK, &back), RI_OK);
    RiEntityDestroyBody(scheme, 0);
}

TEST_F(SchemeEntityTest, VariableCallsAnswerByIdTypeAndCheckFlag) {
    RtEntity *scheme = RiSchemeEntityCreate(text("S"), nullptr, maskOf({1}));
    ASSERT_NE(scheme, nullptr);
    // The two callbacks are taken from the class and called directly, so the status is the class's
    // own answer and not that of the general variable functions.
    auto set = (RtEntitySetVariableFunc)scheme->body->entityClass->callbacks[RI_ENTITY_CB_SET_VARIABLE];
    auto get = (RtEntityGetVariableFunc)scheme->body->entityClass->callbacks[RI_ENTITY_CB_GET_VARIABLE];
    void *instance = scheme->body->instance;
    // Zeroed apart from its type, which is a number where the mask variable takes a pointer.
    RtData wrong{};
    wrong.type = RI_TYPE_NAT32;
    RtData right = pointer((void *)RI_ENTITY_MASK_ALL);
    struct Case {
        const char *name;
        bool isSet;
        RtNat32 id;
        RtData *value;
        RtStatus expected;
    };
    // With flag 0x10000 even the value of the wrong type gives RI_OK, because only the id is being
    // asked about. The last row lets get write the current mask into right, so a set row placed
    // after it would no longer pass RI_ENTITY_MASK_ALL.
    const Case cases[] = {
        {"set of another type", true, RI_SCHEME_VAR_MASK, &wrong, RI_ERR_BAD_ARG},
        {"check-only set", true, RI_SCHEME_VAR_MASK | 0x10000u, &wrong, RI_OK},
        {"set of an unknown id", true, 0x150C002u, &right, 2},
        {"set of the read-only child mask", true, 25, &right, 2},
        {"get of an unknown id", false, 0x150C002u, &right, 2},
        {"get of the mask", false, RI_SCHEME_VAR_MASK, &right, RI_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same arguments go to either callback; isSet alone picks which one.
        EXPECT_EQ(c.isSet ? set(scheme, instance, c.id, c.value) : get(scheme, instance, c.id, c.value), c.expected);
    }
    // Nothing above changed the mask.
    RtData got{};
    ASSERT_EQ(get(scheme, instance, RI_SCHEME_VAR_MASK, &got), RI_OK);
    // The mask is built a second time and compared by address, which works because equal sets give
    // the same mask.
    EXPECT_EQ(got.u.ptr, (void *)maskOf({1}));
    RiEntityDestroyBody(scheme, 0);
}

TEST_F(SchemeEntityTest, CopyHasItsOwnDirectoryWithTheMask) {
    const RtEntityMask mask = maskOf({LEAF_TYPE});
    RtEntity *scheme = RiSchemeEntityCreate(text("S"), nullptr, mask);
    ASSERT_NE(scheme, nullptr);
    RtEntity *copy = RiEntityCopyBody(text("C"), scheme, 0);
    ASSERT_NE(copy, nullptr);
    auto *a = (SchemeEntity *)scheme->body->instance;
    auto *b = (SchemeEntity *)copy->body->instance;
    ASSERT_NE(b, nullptr);
    // Each scheme must have a member directory of its own; with a shared one, a change to either
    // scheme would show in the other.
    EXPECT_NE(a->members, b->members);
    // The mask, unlike the directory, is the same object in both.
    EXPECT_EQ(b->members->mask, mask);
    RiEntityDestroyBody(copy, 0);
    RiEntityDestroyBody(scheme, 0);
}

// The archive form and the object stream both bring back the members and
// the mask.
class SchemeEntityFileTest : public SessionManagerTest {
protected:
    // Made anew for each test and removed with everything in it by TearDown.
    std::string folder;
    // The data version found at the start, which TearDown puts back after a test has changed it.
    RtData savedVersion{};
    // Goes straight to KernelTest::SetUp and starts the kernel through startWithObjectFiles, in
    // place of SessionManagerTest::SetUp. The version is saved last, since the control can be read
    // only in a running kernel.
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a literal.
        char pattern[] = "/tmp/schemeentityXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The version goes back while the kernel is still running, before the base class takes it
        // down.
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
};

TEST_F(SchemeEntityFileTest, ArchiveKeepsMembersAndMask) {
    const RtEntityMask mask = maskOf({1});
    RtEntity *scheme = RiSchemeEntityCreate(text("S"), nullptr, mask);
    ASSERT_NE(scheme, nullptr);
    RtEntity *d = RiDirectoryEntityCreate(text("Inner"), RI_ENTITY_MASK_ALL);
    ASSERT_EQ(RiEntitySetEntityBody(d, scheme, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
    const std::string path = folder + "/scheme.sma";
    // The kernel's own version selects the archive form; the object stream test below sets other
    // versions.
    ASSERT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, RI_ENTITY_IO_OWN_VERSION), 0u);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(RiEntityWriteBody(scheme, f, nullptr, 0), RI_OK);
    // Closing writes out what is still buffered; without it the read below could meet a short
    // file.
    fclose(f);
    f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    RtEntity *back = RiEntityReadBody(f, nullptr, 0);
    fclose(f);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->body->entityClass->type, RI_SCHEME_TYPE);
    auto *r = (SchemeEntity *)back->body->instance;
    ASSERT_NE(r, nullptr);
    // The mask read from the file must be the very one built above, compared by address.
    EXPECT_EQ(r->members->mask, mask);
    const std::vector<RtEntity *> held = children(back);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]->body->entityClass->type, 1u);
    RiEntityDestroyBody(back, 0);
    RiEntityDestroyBody(scheme, 0);
}

} // namespace

namespace {

// The object stream: written from entity data version 19 on (kernels from
// 7.0), refused for older ones.
TEST_F(SchemeEntityFileTest, ObjectStreamNeedsDataVersion19) {
    // The kernel number is the data version to write for, and written tells whether the write
    // should succeed.
    struct Case {
        RtNat32 kernel;
        bool written;
    };
    for (const Case c : {Case{0x7030300u, true}, Case{0x7000000u, true}, Case{0x6060000u, false}}) {
        SCOPED_TRACE(c.kernel);
        const RtEntityMask mask = RiEntityMaskFromType(1);
        RtEntity *scheme = RiSchemeEntityCreate(text("S"), nullptr, mask);
        ASSERT_NE(scheme, nullptr);
        RtEntity *d = RiDirectoryEntityCreate(text("Inner"), RI_ENTITY_MASK_ALL);
        ASSERT_EQ(RiEntitySetEntityBody(d, scheme, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
        ASSERT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, c.kernel), 0u);
        const std::string path = folder + "/scheme.rob";
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const RtStatus written = RiEntityWriteBody(scheme, f, nullptr, 0);
        // Closed before the result is judged, so the file is not left open on the refused path
        // either.
        fclose(f);
        // A refused write leaves nothing to read back, so this row only checks the failure and
        // destroys its scheme before going on.
        if (!c.written) {
            EXPECT_TRUE(RI_STATUS_FAILED(written));
            RiEntityDestroyBody(scheme, 0);
            continue;
        }
        ASSERT_EQ(written, RI_OK);
        f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->body->entityClass->type, RI_SCHEME_TYPE);
        // As in the archive form, the mask has to come back as the same object, not just as one
        // with equal types.
        EXPECT_EQ(((SchemeEntity *)back->body->instance)->members->mask, mask);
        const std::vector<RtEntity *> held = children(back);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0]->body->entityClass->type, 1u);
        RiEntityDestroyBody(back, 0);
        RiEntityDestroyBody(scheme, 0);
    }
}

} // namespace
