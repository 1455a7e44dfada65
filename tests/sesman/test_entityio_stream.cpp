// Entity trees in object streams: a directory tree with a shared body, a
// reference, text user data and a hidden entity written with the entity data
// writer and read back with names, flags, owners and body sharing intact.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarn/riobject.h"
#include "quarn/risyshash.h"
#include "riobject/objint.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_stream.h"
#include "sesman/sesman_fixture.h"

namespace {

// Entity names are passed as kernel strings, so each C literal is first wrapped by the current
// string type.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Converts a stored name to single-byte text. A failed conversion gives an empty string, which
// keeps std::string from being built from null.
std::string nameOf(const RtEntity *e) {
    const char *s = (const char *)RiGStringConvert(e->name, RI_GSTRING_CURRENT, RI_GSTRING_SINGLE);
    return s ? s : "";
}

// The cast is unchecked, so the entity must be a directory; the body of another kind holds a
// different record.
RtDirectoryContents *contentsOf(RtEntity *d) { return (RtDirectoryContents *)d->body->instance; }

// Follows the sibling chain of direct children only. The first match wins, and null means no child
// has the name.
RtEntity *childNamed(RtEntity *d, const char *name) {
    for (RtEntity *c = contentsOf(d)->first; c; c = c->next)
        if (nameOf(c) == name) return c;
    return nullptr;
}

class EntityIOStreamTest : public SessionManagerTest {
protected:
    RtEntityClass *mats = nullptr;
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
        mats = RiEntityClassCreate(text("mat"));
        ASSERT_NE(mats, nullptr);
    }
};

// Has bits set far apart (0x1C00005), so a reader that kept only the low 16 bits would give 5 and
// fail the owner check.
constexpr RtNat32 OWNER = 5u | (7u << 22);
constexpr RtNat32 USER_FLAG = RI_ENTITY_FLAG_USER1;

TEST_F(EntityIOStreamTest, TreeRoundTripKeepsNamesFlagsOwnersSharingAndUserData) {
    RtEntity *top = RiEntityCreateDirectory(text("top"), RI_ENTITY_MASK_ENTITIES);
    ASSERT_NE(top, nullptr);
    RtEntity *a = RiEntityCreate(text("a"), mats, nullptr);
    RtEntity *h = RiEntityCreate(text("h"), mats, nullptr);
    ASSERT_TRUE(a && h);
    ASSERT_EQ(RiEntitySetEntity(top, a, nullptr, RI_SET_ENTITY_AFTER), RI_OK);
    // A linked copy is a second entity over a's body. The tree therefore holds one body reached
    // twice, which is what the sharing check after reading relies on.
    RtEntity *b = RiEntityCreateCopy(text("b"), a, RI_COPY_LINK);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->body, a->body);
    // Adds b to the tree only if the copy has no parent yet, so it is not inserted twice.
    if (!b->parent) {
        ASSERT_EQ(RiEntitySetEntity(top, b, nullptr, RI_SET_ENTITY_AFTER), RI_OK);
    }
    RtEntity *ref = RiReferenceEntityCreate(text("ref"), text("a"), a);
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(RiEntitySetEntity(top, ref, nullptr, RI_SET_ENTITY_AFTER), RI_OK);
    ASSERT_EQ(RiEntitySetEntity(top, h, nullptr, RI_SET_ENTITY_AFTER), RI_OK);
    h->body->flags |= RI_ENTITY_FLAG_HIDDEN;
    RtData note{};
    note.type = RI_TYPE_STRING;
    note.u.str = (char *)"hello";
    ASSERT_EQ(RiEntitySetUserDataBody(a, text("note"), 0, &note), RI_OK);
    // These fields belong to the body, so b sees the same values. They are written directly, after
    // the calls that build the tree.
    a->body->owner = OWNER;
    a->body->flags |= USER_FLAG;
    a->body->id = 0x1234;

    EntityMemoryStream m;
    ASSERT_EQ(RiEntityDataWrite(top, m.out), RI_OK);
    RtEntity *back = nullptr;
    ASSERT_EQ(RiEntityDataRead(&back, m.reader()), RI_OK);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, top);
    EXPECT_EQ(nameOf(back), "top");
    EXPECT_EQ(back->body->entityClass, top->body->entityClass);

    RtEntity *a2 = childNamed(back, "a");
    RtEntity *b2 = childNamed(back, "b");
    RtEntity *h2 = childNamed(back, "h");
    RtEntity *ref2 = childNamed(back, "ref");
    ASSERT_TRUE(a2 && b2 && h2 && ref2);
    EXPECT_NE(a2->body, a->body);
    // Had the writer stored the shared body once per entity, a2 and b2 would come back with two
    // bodies.
    EXPECT_EQ(a2->body, b2->body);
    EXPECT_EQ(a2->body->owner, OWNER);
    EXPECT_EQ(a2->body->id, 0x1234);
    // The modified flag is ignored on both sides. The mark flag is removed only from the expected
    // value, so the body read back must have it clear; the user flag must survive.
    EXPECT_EQ(a2->body->flags & ~RI_ENTITY_FLAG_MODIFIED, a->body->flags & ~(RI_ENTITY_FLAG_MODIFIED | RI_ENTITY_FLAG_MARK));
    EXPECT_NE(h2->body->flags & RI_ENTITY_FLAG_HIDDEN, 0u);
    EXPECT_EQ(ref2->body->entityClass, ref->body->entityClass);
    EXPECT_EQ(a2->parent, back);

    RtData got{};
    ASSERT_EQ(RiEntityGetUserDataBody(a2, text("note"), 0, &got), RI_OK);
    ASSERT_EQ(got.type, (RtNat32)RI_TYPE_STRING);
    // The value read is a kernel string, not the char pointer that was set, so it is converted
    // before comparing.
    EXPECT_STREQ((const char *)RiGStringConvert(got.u.str, RI_GSTRING_CURRENT, RI_GSTRING_SINGLE), "hello");

    RiEntityDestroy(back);
    RiEntityDestroy(top);
}

TEST_F(EntityIOStreamTest, CopyOnWriteAndNullEntitiesAreWrittenAsNull) {
    RtEntity *a = RiEntityCreate(text("a"), mats, nullptr);
    ASSERT_NE(a, nullptr);
    a->body->flags |= RI_ENTITY_FLAG_COPY_ON_WRITE;
    EntityMemoryStream m;
    ASSERT_EQ(RiEntityDataWrite(a, m.out), RI_OK);
    ASSERT_EQ(RiEntityDataWrite(nullptr, m.out), RI_OK);
    // One reader serves both passes, so the second pass takes the second record.
    RtObjectStream *in = m.reader();
    for (int i = 0; i < 2; ++i) {
        // Starts as a valid pointer, so a read that succeeds without storing null is caught.
        RtEntity *back = a;
        EXPECT_EQ(RiEntityDataRead(&back, in), RI_OK);
        EXPECT_EQ(back, nullptr);
    }
    RiEntityDestroy(a);
}

TEST_F(EntityIOStreamTest, UnknownClassGivesNull) {
    RtEntityClass *gone = RiEntityClassCreate(text("gone"));
    RtEntity *a = RiEntityCreate(text("a"), gone, nullptr);
    ASSERT_NE(a, nullptr);
    EntityMemoryStream m;
    ASSERT_EQ(RiEntityDataWrite(a, m.out), RI_OK);
    // The entity goes before its class. From here on the stream holds an entity whose class no
    // longer exists.
    RiEntityDestroy(a);
    ASSERT_EQ(RiEntityClassDestroy(gone), RI_OK);
    RtEntity *back = nullptr;
    // Tests the failure bit rather than one particular status code.
    EXPECT_NE(RiEntityDataRead(&back, m.reader()) & RI_FAILED_BIT, 0u);
    EXPECT_EQ(back, nullptr);
}

} // namespace
