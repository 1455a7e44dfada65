// Entity find: name patterns and paths over a small tree of directories,
// masks, depth, limits, callbacks, the first-match form and the public gate;
// merges of directories by names under a type mask.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "risesman/tree/smdirs.h"
#include "risesman/tree/smfind.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"

namespace {

// Builds a small tree of two directories and a few leaves, then checks which entities the find
// calls return from it and what merging one directory into another leaves behind. Find results
// come back as a linked list of references, which namesOf turns into names with their parents'
// names for comparison; the caller then releases the list. The merge tests make their own targets
// and compare entities by address, since namesakes cannot be told apart by name. Fixture entities
// and classes exist only after SetUp has initialised the session manager.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Names are held in the current string encoding and converted to UTF-8 here. An entity without a
// name, or a name that cannot be converted, gives an empty string.
std::string nameOf(RtEntity *e) {
    const void *t = RiEntityNameText(e);
    const char *u = t ? (const char *)RiGStringConvert(t, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return u ? u : "";
}

// The names of the entities of a list, with their parents' names.
std::multiset<std::string> namesOf(RtEntityRef *list) {
    // A multiset ignores the order of the results but still counts an entity that is found twice.
    // The parent's name keeps Materials.Red and Lights.Red apart.
    std::multiset<std::string> out;
    for (RtEntityRef *n = list; n; n = n->next)
        out.insert((n->entity->parent ? nameOf(n->entity->parent) + "." : std::string()) + nameOf(n->entity));
    return out;
}

// As a find callback, a nonzero answer keeps the entity and zero drops it. The whole name is
// compared, so RedDark is kept.
RtInt32 notRed(RtEntity *e, RtEntityMask, void *) { return nameOf(e) != "Red"; }

} // namespace

class EntityFindTest : public SessionManagerTest {
protected:
    // Two classes, so that a type mask can separate entities of the same name: Red exists once as
    // a mat and once as a lamp.
    RtEntityClass *mats = nullptr, *lamps = nullptr;
    RtEntity *lib = nullptr, *materials = nullptr, *lights = nullptr;

    // The order of the add calls is the order of the children, and the limit test depends on
    // Materials coming before Lights.
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
        mats = RiEntityClassCreate(text("mat"));
        lamps = RiEntityClassCreate(text("lamp"));
        // Lib: Materials {Red, RedDark, Blue, "a/b"}, Lights {Red, Sun}, Rust
        lib = dir("Lib");
        materials = add(lib, dir("Materials"));
        lights = add(lib, dir("Lights"));
        for (const char *n : {"Red", "RedDark", "Blue", "a/b"}) add(materials, mat(n));
        for (const char *n : {"Red", "Sun"}) add(lights, RiEntityCreate(text(n), lamps, nullptr));
        add(lib, mat("Rust"));
    }
    RtEntity *dir(const char *name) { return RiDirectoryEntityCreate(text(name), RI_ENTITY_MASK_ENTITIES); }
    RtEntity *mat(const char *name) { return RiEntityCreate(text(name), mats, nullptr); }
    // Attaches e as a child of parent and returns it, so that creating and attaching fit in one
    // expression. EXPECT is used because ASSERT cannot return from a function that has a result.
    RtEntity *add(RtEntity *parent, RtEntity *e) {
        EXPECT_EQ(RiEntitySetEntityBody(e, parent, nullptr, RI_SET_ENTITY_AFTER), RI_OK);
        return e;
    }
    // Starts from the empty mask and adds the type number of the mat class, so mats must have been
    // created before.
    RtEntityMask matMask() const {
        return RiEntityMaskFlagOperationBody(RI_ENTITY_MASK_NONE, 0, (RtInt32)RiEntityClassGetTypeBody(mats));
    }
};

// A depth of 0 searches the whole subtree, 1 the base and its direct children, and -1 asks for
// path mode. A count of -1 means that the find refuses the request, unlike 0, which means that
// nothing matched.
struct FindCase {
    const char *path;
    RtInt32 depth;
    RtNat32 flags;
    bool matsOnly;
    RtInt32 count;
    std::multiset<std::string> names;
};

TEST_F(EntityFindTest, PatternsAndPathsFindTheNamedEntities) {
    const FindCase cases[] = {
        // Search mode: wildcards over the whole subtree or a few levels.
        {"Red*", 0, 0, false, 3, {"Materials.Red", "Materials.RedDark", "Lights.Red"}},
        {"R?d", 0, 0, false, 2, {"Materials.Red", "Lights.Red"}},
        {"*Dark", 0, 0, false, 1, {"Materials.RedDark"}},
        {"*", 1, 0, false, 4, {"Lib", "Lib.Materials", "Lib.Lights", "Lib.Rust"}},
        {"*", 1, RI_FIND_BASE_SKIPPED, false, 3, {"Lib.Materials", "Lib.Lights", "Lib.Rust"}},
        {"R*", 1, 0, false, 1, {"Lib.Rust"}},
        {"Red*", 0, 0, true, 2, {"Materials.Red", "Materials.RedDark"}},
        {"Red*", 0, RI_FIND_EXACT, false, 0, {}},
        {"S\\un", 0, 0, false, 1, {"Lights.Sun"}},
        {"a/b", 0, RI_FIND_LITERAL, false, 1, {"Materials.a/b"}},
        // Path mode: the first component is the base's name unless rooted.
        {"Lib/Materials/Red", 0, 0, false, 1, {"Materials.Red"}},
        {"/Lib/Lights/Red", 0, 0, false, 1, {"Lights.Red"}},
        {"Lib/*/Red", 0, 0, false, 1, {"Materials.Red"}},
        {"Other/Materials/Red", 0, 0, false, 0, {}},
        {"//x/Materials/Red", 0, 0, false, 1, {"Materials.Red"}},
        {"//x/Lights/S?n", 0, 0, false, 1, {"Lights.Sun"}},
        {"//x/Materials/\"a/b\"", 0, 0, false, 1, {"Materials.a/b"}},
        {"Lib/Materials/Gr*", 0, 0, false, 0, {}},
        {"Lib/Lights/Red", 0, 0, true, 0, {}},
        // A single component in path mode is refused.
        {"Red", -1, 0, false, -1, {}},
    };
    for (const FindCase &c : cases) {
        SCOPED_TRACE(c.path);
        // Starts at null for each row, so a refused search that sets nothing still reads as an
        // empty list.
        RtEntityRef *list = nullptr;
        const RtInt32 n = RiEntityFindBody(lib, text(c.path), c.matsOnly ? matMask() : RI_ENTITY_MASK_ENTITIES,
                                           nullptr, c.depth, c.flags, 0, &list);
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(namesOf(list), c.names);
        // Releases the references only; the entities stay in the tree for the next row.
        RiEntityRefDestroyBody(list);
    }
}

TEST_F(EntityFindTest, LimitCallbackAndRefusals) {
    RtEntityRef *list = nullptr;
    // Three entities match Red*, but the limit of 1 ends the search at the first, which is in
    // Materials.
    EXPECT_EQ(RiEntityFindBody(lib, text("Red*"), RI_ENTITY_MASK_ALL, nullptr, 0, 0, 1, &list), 1);
    EXPECT_EQ(namesOf(list), (std::multiset<std::string>{"Materials.Red"}));
    RiEntityRefDestroyBody(list);
    list = nullptr;
    // The callback drops both Reds out of the three matches and leaves RedDark.
    EXPECT_EQ(RiEntityFindBody(lib, text("Red*"), RI_ENTITY_MASK_ALL, notRed, 0, 0, 0, &list), 1);
    EXPECT_EQ(namesOf(list), (std::multiset<std::string>{"Materials.RedDark"}));
    RiEntityRefDestroyBody(list);
    // No base needs a rooted path naming an open archive.
    EXPECT_EQ(RiEntityFindBody(nullptr, text("Lib/Materials/Red"), 0, nullptr, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(RiEntityFindBody(nullptr, text("//nowhere/Materials/Red"), 0, nullptr, 0, 0, 0, nullptr), -1);
    // The pointer is passed on after the entity is destroyed, and the find has to notice that and
    // answer -1.
    RtEntity *gone = dir("Gone");
    ASSERT_EQ(smEntityDestroy(gone, 0), RI_OK);
    EXPECT_EQ(RiEntityFindBody(gone, text("*"), 0, nullptr, 0, 0, 0, nullptr), -1);
}

TEST_F(EntityFindTest, FirstMatchTreatsTheBaseAsTheFirstComponent) {
    // The first component stands for the base whatever it says, so "Anything" is not compared with
    // "Lib".
    EXPECT_EQ(nameOf(RiEntityFindFirst(lib, text("Anything/Materials/Blue"))), "Blue");
    EXPECT_EQ(RiEntityFindFirst(lib, text("Anything/Materials/Blu")), nullptr);
    // A single component names only the base and leaves nothing to look for, so the answer is null
    // even though a child has that name.
    EXPECT_EQ(RiEntityFindFirst(lib, text("Materials")), nullptr);
    EXPECT_EQ(RiEntityFindFirst(lib, text("")), nullptr);
    EXPECT_EQ(RiEntityFindFirst(nullptr, text("Lib/Materials/Blue")), nullptr);
    EXPECT_EQ(RiEntityFindFirst(lib, text("x/Lights")), lights);
}

TEST_F(EntityFindTest, PublicFindClearsTheListAndDefaultsToTheRoot) {
    // A value that is no list at all: the call has to overwrite it rather than link its results in
    // front of it.
    RtEntityRef *list = (RtEntityRef *)1;
    // Without a base and a pattern the search starts at the root, and the limit of 1 stops it
    // there.
    EXPECT_EQ(RiEntityFind(nullptr, nullptr, RI_ENTITY_MASK_ALL, nullptr, 1, 0, 1, &list), 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entity, smState->tree.root);
    RiEntityRefDestroy(list);
    list = (RtEntityRef *)1;
    EXPECT_EQ(RiEntityFind(lib, text("Lib/Rust"), RI_ENTITY_MASK_ALL, nullptr, 0, 0, 0, &list), 1);
    RiEntityRefDestroy(list);
    EXPECT_EQ(RiEntityMerge(nullptr, nullptr, RI_ENTITY_MASK_ALL, 0), nullptr);
}

// Merging a directory with an entity Red into one that holds Red too, with
// a mask that leaves Red's type out: the 's' flags and flag 0x8 decide.
struct KeepCase {
    // With flags 0 the existing entity stays only if it has the 's' flag and the incoming one has
    // not. RI_MERGE_KEEP_S also keeps it when both have the flag, but an existing entity without
    // it is still replaced.
    bool targetS, sourceS;
    RtNat32 flags;
    bool keepsExisting;
};

TEST_F(EntityFindTest, EntityMergeKeepsOrReplacesByTheSFlag) {
    const KeepCase cases[] = {
        {true, false, 0, true},
        {false, false, 0, false},
        {true, true, 0, false},
        {true, true, RI_MERGE_KEEP_S, true},
        {false, true, RI_MERGE_KEEP_S, false},
    };
    // Type 1 is the directory class, so both Reds are outside this mask.
    const RtEntityMask dirsOnly = RiEntityMaskFlagOperationBody(RI_ENTITY_MASK_NONE, 0, 1);
    for (const KeepCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.targetS << c.sourceS << c.flags);
        // Both directories are made anew for each row, because the merge destroys the source.
        RtEntity *target = dir("Target"), *source = dir("Source");
        RtEntity *existing = add(target, mat("Red"));
        RtEntity *incoming = add(source, mat("Red"));
        // Green has no namesake in the target, so it must arrive in every row whichever Red wins.
        RtEntity *extra = add(source, mat("Green"));
        auto setS = [](RtEntity *e, bool on) {
            if (on) e->body->flags |= RI_ENTITY_FLAG_S;
            else e->body->flags &= ~RI_ENTITY_FLAG_S;
        };
        setS(existing, c.targetS);
        setS(incoming, c.sourceS);
        ASSERT_EQ(RiEntityMergeBody(target, source, dirsOnly, c.flags), target);
        RtEntityRef *list = nullptr;
        RiEntityGetChildrenBody(target, RI_ENTITY_MASK_ALL, RI_CHILDREN_HIDDEN, &list);
        bool hasExisting = false, hasIncoming = false, hasExtra = false;
        for (RtEntityRef *n = list; n; n = n->next) {
            // Only addresses are compared. The Red that lost may be destroyed by now, so nothing
            // is read through its pointer.
            hasExisting |= n->entity == existing;
            hasIncoming |= n->entity == incoming;
            hasExtra |= n->entity == extra;
        }
        RiEntityRefDestroyBody(list);
        EXPECT_EQ(hasExisting, c.keepsExisting);
        EXPECT_EQ(hasIncoming, !c.keepsExisting);
        EXPECT_TRUE(hasExtra);
        EXPECT_TRUE(RiEntityIsDestroyed(source));
        smEntityDestroy(target, 0);
    }
}

TEST_F(EntityFindTest, EntityMergeIntoAnEmptyDirectoryMovesEverything) {
    RtEntity *target = dir("Target");
    // Without namesakes all four children of Materials change over to the target.
    EXPECT_EQ(RiEntityMergeBody(target, materials, RI_ENTITY_MASK_ALL, 0), target);
    RtEntityRef *list = nullptr;
    EXPECT_EQ(RiEntityGetChildrenBody(target, RI_ENTITY_MASK_ALL, RI_CHILDREN_HIDDEN, &list), 4);
    RiEntityRefDestroyBody(list);
    // With no incoming child there is nothing to do, and that counts as success.
    EXPECT_EQ(RiEntityMergeChild(target, nullptr, nullptr, RI_ENTITY_MASK_ALL, 0), RI_OK);
    RtEntity *stray = mat("Stray");
    // With no existing namesake the incoming child is simply attached to the target.
    EXPECT_EQ(RiEntityMergeChild(target, nullptr, stray, RI_ENTITY_MASK_ALL, 0), RI_OK);
    EXPECT_EQ(stray->parent, target);
}

TEST_F(EntityFindTest, EntityMergeOfAMaskedCopyRefersToWhatTheMaskLeavesOut) {
    const RtEntityMask dirsOnly = RiEntityMaskFlagOperationBody(RI_ENTITY_MASK_NONE, 0, 1);
    RtEntity *target = dir("Target");
    // In this mode the source survives, and the target gets entities that refer to the children
    // the mask leaves out.
    ASSERT_EQ(RiEntityMergeBody(target, materials, dirsOnly, RI_MERGE_COPY_MASKED), target);
    EXPECT_FALSE(RiEntityIsDestroyed(materials));
    RtEntityRef *list = nullptr;
    ASSERT_EQ(RiEntityGetChildrenBody(target, RI_ENTITY_MASK_ALL, RI_CHILDREN_HIDDEN, &list), 4);
    for (RtEntityRef *n = list; n; n = n->next) {
        RtEntity *e = n->entity;
        SCOPED_TRACE(nameOf(e));
        EXPECT_NE(e->body->entityClass, mats); // a reference, not a copy
        // Following the reference must end at the original, which still has Materials as its
        // parent.
        RtEntity *resolved = RiEntityResolveFull(e);
        ASSERT_NE(resolved, nullptr);
        EXPECT_EQ(resolved->parent, materials);
    }
    RiEntityRefDestroyBody(list);
}
