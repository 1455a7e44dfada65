// The archive forms of what an entity tree holds, each written and read
// back in the binary and the text form: entity tables with entities and
// paths, the hidden member of an untyped directory, references with and
// without a path, and user-data values of every type the text form has to
// give back typed.
#include <gtest/gtest.h>

#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/rismaio.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smfind.h"
#include "risesman/tree/smvars.h"
#include "sesman/sesman_fixture.h"
#include "smaxml.h"

namespace {

using Bytes = std::vector<RtNat8>;

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Null and a failed conversion come back as two different marker strings, so a failing EXPECT_EQ
// shows which of the two happened instead of building a std::string from a null pointer.
std::string utf8Of(const void *t) {
    if (!t) return "<null>";
    const char *s = (const char *)RiGStringConvert(t, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    return s ? s : "<unconvertible>";
}

// The write's result goes to *status and is not checked here, so the caller must look at it before
// relying on the bytes. They are copied into a vector before the source is released, because the
// data pointer was obtained from that source. A null data pointer gives an empty vector.
Bytes writeArchive(RtInt32 type, void *object, RtInt32 textForm, RtStatus *status) {
    RcDataSource *source = RiSMAMemorySourceCreate(textForm);
    RtArchivePair pair{type, object};
    *status = RiSMASourceWrite(source, &pair);
    void *data = nullptr;
    const RtNat32 n = RiSMAMemorySourceGetData(source, &data);
    Bytes bytes = data ? Bytes((RtNat8 *)data, (RtNat8 *)data + n) : Bytes();
    RiSMASourceRelease(source);
    return bytes;
}

// The pair is preset to type -1 and a null value before the read, so a non-null value afterwards
// was put there by the reader, whatever the pair held before the call.
RtStatus readArchive(const Bytes &bytes, RtInt32 textForm, RtArchivePair *pair) {
    RcDataSource *source = RiSMAMemorySourceCreate(textForm);
    // The source gets a block from RiAllocate instead of the vector's own storage. Empty input
    // still asks for one byte while the size passed on stays 0, and the memcpy is skipped then
    // because data() of an empty vector may be null.
    void *copy = RiAllocate(bytes.size() ? (RtNat32)bytes.size() : 1);
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    RiSMAMemorySourceSetData(source, copy, (RtNat32)bytes.size());
    *pair = RtArchivePair{-1, nullptr};
    const RtStatus status = RiSMASourceRead(source, pair);
    RiSMASourceRelease(source);
    return status;
}

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

const char *formName(RtInt32 textForm) { return textForm ? "text form" : "binary form"; }

// Calls the class's action callback directly and packs the extra arguments into the va_list it
// takes. Nothing checks their types, so they must match what the action id reads: here a number
// and an entity for SET_MEMBER, a number and the address of an entity pointer for GET_MEMBER.
RtStatus action(RtEntity *e, RtNat32 id, ...) {
    va_list arguments;
    va_start(arguments, id);
    auto cb = (RtEntityActionFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_ACTION];
    const RtStatus s = cb(e, e->body->instance, id, arguments);
    va_end(arguments);
    return s;
}

// The ids of the messages sent to the application.
std::vector<RtInt32> *messages = nullptr;
// A null list means that no test is listening, and the message is then dropped.
RtInt32 recordMessage(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list) {
    if (messages) messages->push_back(id);
    return 0;
}

class EntityArchivePartsTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(SmaXmlInstall(), 0u);
        ASSERT_EQ(sm_sn_entity_table_init(), RI_OK);
    }
    // Writes a whole tree as the top element of an archive and reads it
    // back; null when the read fails.
    RtEntity *roundTrip(RtEntity *e, RtInt32 textForm) {
        // The EXPECT checks record a failure but let the function go on, so the caller still has
        // to assert that the result is not null. The tree returned is separate from e, and the
        // caller destroys both.
        RtStatus status = 0;
        const Bytes bytes = writeArchive((RtInt32)RI_ENTITY_TAG_ENTITY, e, textForm, &status);
        EXPECT_EQ(status, 0u);
        RtArchivePair pair{};
        EXPECT_EQ(readArchive(bytes, textForm, &pair), 0u);
        EXPECT_EQ(pair.type, (RtInt32)RI_ENTITY_TAG_ENTITY);
        return (RtEntity *)pair.value;
    }
};

} // namespace

TEST_F(EntityArchivePartsTest, EntityTableKeepsEntitiesAndPaths) {
    for (RtInt32 textForm : {0, 1}) {
        SCOPED_TRACE(formName(textForm));
        RtEntity *d = RiEntityCreateDirectory(text("Lights"), RI_ENTITY_MASK_ALL);
        ASSERT_NE(d, nullptr);
        // A path entry, as a restored table holds before its first use.
        const std::string xmlPath = "<?xml version='1.0'?>\n<EntityTable _group_id=\"0\">\n"
                                    "<EntityTableEntry _group_id=\"0\" entity_type=\"2147483651\" "
                                    "path=\"Scene/Red\"></EntityTableEntry>\n</EntityTable>\n";
        RtArchivePair pathPair{};
        ASSERT_EQ(readArchive(bytesOf(xmlPath), 1, &pathPair), 0u);
        ASSERT_EQ(pathPair.type, 0x170068);
        auto *restored = (RtEntityTable *)pathPair.value;
        ASSERT_NE(restored, nullptr);
        // The entity_type 2147483651 in the text is 2147483648 + 3, or 0x80000003; the entry is
        // expected under type 3, with the bit for 3 set in pathMask.
        EXPECT_TRUE(RiEntityMaskTest(restored->pathMask, 3));
        // Both entries in one table, written and read back.
        EXPECT_EQ(sm_sn_entity_table_set(restored, 1, d), nullptr);
        RtStatus status = 0;
        // The table now holds an entity under type 1 and a path under type 3, so one write has to
        // carry both kinds of entry.
        const Bytes bytes = writeArchive(0x170068, restored, textForm, &status);
        EXPECT_EQ(status, 0u);
        RtArchivePair pair{};
        ASSERT_EQ(readArchive(bytes, textForm, &pair), 0u);
        auto *back = (RtEntityTable *)pair.value;
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(RiEntityMaskTest(back->pathMask, 3));
        // Type 1 was stored as an entity, so its bit must stay clear; a set bit would have the
        // entity pointer taken for a path.
        EXPECT_FALSE(RiEntityMaskTest(back->pathMask, 1));
        RtEntity *lights = sm_sn_entity_table_get(back, 1);
        ASSERT_NE(lights, nullptr);
        // Reading has to build a new entity; getting d itself would mean that a pointer, not the
        // content, went through the archive.
        EXPECT_NE(lights, d);
        EXPECT_EQ(utf8Of(lights->name), "Lights");
        // The record is taken straight from the hash table and not through sm_sn_entity_table_get,
        // so that the check sees the stored path text itself.
        EXPECT_EQ(utf8Of(RiHashTableExtractRecord(back->entries, 3)), "Scene/Red");
        // The last argument is 1 here because the "Lights" in this table was made by the read and
        // nobody else destroys it. The call clears the table's content; the table's own block is
        // freed separately after it.
        EXPECT_EQ(sm_sn_entity_table_destroy(back, 1, 1), RI_OK);
        RiDeallocate(back);
        // The last argument is 0 here because this table holds d itself, which the test destroys
        // just below; destroying it with the table would make that a second destroy.
        EXPECT_EQ(sm_sn_entity_table_destroy(restored, 1, 0), RI_OK);
        RiDeallocate(restored);
        EXPECT_EQ(smEntityDestroy(d, 0x40000001u), RI_OK);
    }
}

TEST_F(EntityArchivePartsTest, EntityTableWithEmptyPathFails) {
    // The entry has the same form as the valid one in the test above except for the empty path, so
    // the failure can be put down to that. The value must also be null, so that no half-read table
    // reaches the caller.
    const std::string xml = "<?xml version='1.0'?>\n<EntityTable _group_id=\"0\">\n"
                            "<EntityTableEntry _group_id=\"0\" entity_type=\"2147483651\" path=\"\">"
                            "</EntityTableEntry>\n</EntityTable>\n";
    RtArchivePair pair{};
    EXPECT_TRUE(RI_STATUS_FAILED(readArchive(bytesOf(xml), 1, &pair)));
    EXPECT_EQ(pair.value, nullptr);
}

TEST_F(EntityArchivePartsTest, HiddenMemberOfUntypedDirectoryReadsBackInItsPlace) {
    RtEntity *d = RiEntityCreateDirectory(text("d"), RI_ENTITY_MASK_ALL);
    RtEntity *visible = RiEntityCreateDirectory(text("visible"), RI_ENTITY_MASK_ALL);
    RtEntity *target = RiEntityCreateDirectory(text("target"), RI_ENTITY_MASK_ALL);
    ASSERT_TRUE(d && visible && target);
    ASSERT_EQ(RiEntitySetEntity(d, visible, nullptr, 0), RI_OK);
    RtEntity *member = RiEntityCreateReference(text("member"), target);
    ASSERT_NE(member, nullptr);
    // Setting a member for type 2 on a directory created without types is what brings the hidden
    // directory into being, as the next check confirms.
    ASSERT_EQ(action(d, RI_DIRECTORY_ACTION_SET_MEMBER, 2, member), RI_OK);
    ASSERT_NE(((RtDirectoryContents *)d->body->instance)->hidden, nullptr);
    for (RtInt32 textForm : {0, 1}) {
        SCOPED_TRACE(formName(textForm));
        RtEntity *back = roundTrip(d, textForm);
        ASSERT_NE(back, nullptr);
        auto *r = (RtDirectoryContents *)back->body->instance;
        ASSERT_NE(r, nullptr);
        // The hidden directory must not be counted or listed among the ordinary entries: the count
        // is 1, for "visible" alone.
        ASSERT_EQ(r->count, 1);
        EXPECT_EQ(utf8Of(r->first->name), "visible");
        ASSERT_NE(r->hidden, nullptr);
        EXPECT_EQ(r->hidden->parent, back);
        EXPECT_NE(r->hidden->body->flags & RI_ENTITY_FLAG_HIDDEN, 0u);
        RtEntity *got = nullptr;
        EXPECT_EQ(action(back, RI_DIRECTORY_ACTION_GET_MEMBER, 2, &got), RI_OK);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(utf8Of(got->name), "member");
        // The member hangs below the hidden directory and not directly below back, so the parent
        // chain is member, hidden, back.
        EXPECT_EQ(got->parent, r->hidden);
        EXPECT_EQ(smEntityDestroy(back, 0x40000001u), RI_OK);
    }
    // Destroying d takes its entries with it, so visible and member are not destroyed one by one.
    // The target was never put into the tree and needs its own call.
    EXPECT_EQ(smEntityDestroy(d, 0x40000001u), RI_OK);
    EXPECT_EQ(smEntityDestroy(target, 0x40000001u), RI_OK);
}

TEST_F(EntityArchivePartsTest, ReferencesKeepFlagsAndPath) {
    RtEntity *target = RiEntityCreateDirectory(text("target"), RI_ENTITY_MASK_ALL);
    ASSERT_NE(target, nullptr);
    struct Case {
        const char *what;
        bool withPath;
        RtNat32 flags;
    } cases[] = {{"with path", true, RI_REF_FOLLOW_PATH | RI_REF_RESOLVE_AFRESH}, {"without path", false, 0}};
    for (const Case &c : cases)
        for (RtInt32 textForm : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + ", " + formName(textForm));
            // A new reference is made for each of the four passes, since the case without a path
            // strips the record it works on.
            RtEntity *ref = RiEntityCreateReference(text("ref"), target);
            ASSERT_NE(ref, nullptr);
            auto *record = (RtReferenceRecord *)ref->body->instance;
            record->flags = c.flags;
            if (!c.withPath) {
                // The record already got a path when the reference was created, so that text is
                // freed before the pointer is cleared; clearing alone would lose it.
                RiGStringCurrent()->free(record->path);
                record->path = nullptr;
            }
            RtEntity *back = roundTrip(ref, textForm);
            ASSERT_NE(back, nullptr);
            auto *read = (RtReferenceRecord *)back->body->instance;
            ASSERT_NE(read, nullptr);
            // The entity field of the record names the reference that owns it, so after a read it
            // must point at the new entity and not at the one written.
            EXPECT_EQ(read->entity, back);
            EXPECT_EQ(read->flags, c.flags);
            // The target has no parent, so its path is just its own name.
            if (c.withPath) EXPECT_EQ(utf8Of(read->path), "target");
            else EXPECT_EQ(read->path, nullptr);
            EXPECT_EQ(smEntityDestroy(back, 0x40000001u), RI_OK);
            EXPECT_EQ(smEntityDestroy(ref, 0x40000001u), RI_OK);
        }
    EXPECT_EQ(smEntityDestroy(target, 0x40000001u), RI_OK);
}

TEST_F(EntityArchivePartsTest, UserDataTextThatIsNoValueOfItsTypeFails) {
    // The element is well formed, but its text cannot be converted to the type that value_type 1
    // asks for. The read has to fail as a whole instead of giving back a default number.
    const std::string xml = "<?xml version='1.0'?>\n<UserData _group_id=\"0\" name=\"n\" flags=\"0\" "
                            "value_type=\"1\">\nnot a number\n</UserData>\n";
    RtArchivePair pair{};
    EXPECT_TRUE(RI_STATUS_FAILED(readArchive(bytesOf(xml), 1, &pair)));
    EXPECT_EQ(pair.value, nullptr);
}

TEST_F(EntityArchivePartsTest, EntityOfUnknownClassIsDroppedAndTheRestReads) {
    std::vector<RtInt32> seen;
    // The recorder writes into this local vector, so the pointer is cleared again at the end of
    // the test, before the vector goes away.
    messages = &seen;
    RtData notify{};
    notify.type = RI_TYPE_FUNC;
    notify.u.func = (RtFunc)recordMessage;
    ASSERT_EQ(RiControlSet(0x170003u, &notify), RI_OK);
    RtEntity *top = RiEntityCreateDirectory(text("top"), RI_ENTITY_MASK_ALL);
    ASSERT_NE(top, nullptr);
    for (const char *name : {"first", "odd", "last"}) {
        RtEntity *d = RiEntityCreateDirectory(text(name), RI_ENTITY_MASK_ALL);
        ASSERT_NE(d, nullptr);
        // With no sibling named, AFTER puts each entity at the end, which gives the order first,
        // odd, last that the checks below depend on.
        ASSERT_EQ(RiEntitySetEntity(top, d, nullptr, RI_SET_ENTITY_AFTER), RI_OK);
    }
    RtStatus status = 0;
    const Bytes bytes = writeArchive((RtInt32)RI_ENTITY_TAG_ENTITY, top, 1, &status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(smEntityDestroy(top, 0x40000001u), RI_OK);
    std::string xml(bytes.begin(), bytes.end());
    // The class of "odd", then of the top itself, is one nobody knows.
    const size_t odd = xml.find("name=\"odd\"");
    ASSERT_NE(odd, std::string::npos);
    // The search starts at the name of "odd", so it finds that element's own class and not that of
    // "top" or "first". This relies on name being written before class_name within an element.
    const size_t oddClass = xml.find("class_name=\"directory\"", odd);
    ASSERT_NE(oddClass, std::string::npos);
    std::string changed = xml;
    changed.replace(oddClass, strlen("class_name=\"directory\""), "class_name=\"nosuchclass\"");
    // Messages sent while the tree was built and written are dropped, so the count of 107 below
    // covers the read alone.
    seen.clear();
    RtArchivePair pair{};
    ASSERT_EQ(readArchive(bytesOf(changed), 1, &pair), 0u);
    auto *back = (RtEntity *)pair.value;
    ASSERT_NE(back, nullptr);
    auto *r = (RtDirectoryContents *)back->body->instance;
    // Three entries were written and one was dropped, and the two left must be linked directly,
    // "first" to "last".
    ASSERT_EQ(r->count, 2);
    EXPECT_EQ(utf8Of(r->first->name), "first");
    EXPECT_EQ(utf8Of(r->first->next->name), "last");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 107), 1);
    EXPECT_EQ(smEntityDestroy(back, 0x40000001u), RI_OK);

    // The top element encloses the others, so the first class_name in the text is its own. The
    // change starts again from the unmodified xml, which leaves "odd" valid in this round.
    const size_t topClass = xml.find("class_name=\"directory\"");
    ASSERT_NE(topClass, std::string::npos);
    changed = xml;
    changed.replace(topClass, strlen("class_name=\"directory\""), "class_name=\"nosuchclass\"");
    pair = RtArchivePair{};
    // An unknown class below the top costs one entry, but for the top itself there is no tree left
    // to return, so the read fails.
    EXPECT_TRUE(RI_STATUS_FAILED(readArchive(bytesOf(changed), 1, &pair)));
    EXPECT_EQ(pair.value, nullptr);
    messages = nullptr;
}

TEST_F(EntityArchivePartsTest, ElementPartsNobodyReadsStayWithTheBodyAndAreWrittenBack) {
    RtEntity *top = RiEntityCreateDirectory(text("top"), RI_ENTITY_MASK_ALL);
    ASSERT_NE(top, nullptr);
    RtStatus status = 0;
    const Bytes bytes = writeArchive((RtInt32)RI_ENTITY_TAG_ENTITY, top, 1, &status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(smEntityDestroy(top, 0x40000001u), RI_OK);
    // A value element inside the body's element that no reader takes.
    std::string xml(bytes.begin(), bytes.end());
    const size_t item = xml.find("<EntityItem");
    ASSERT_NE(item, std::string::npos);
    const size_t itemEnd = xml.find(">", item);
    ASSERT_NE(itemEnd, std::string::npos);
    // The element goes right after the end of the opening tag, which makes it a child of the
    // body's element. The number 4711 serves as a marker that can be searched for in the text
    // written later.
    xml.insert(itemEnd + 1, "\n<RtInt32 _group_id=\"0\">\n4711\n</RtInt32>\n");
    RtArchivePair pair{};
    ASSERT_EQ(readArchive(bytesOf(xml), 1, &pair), 0u);
    auto *back = (RtEntity *)pair.value;
    ASSERT_NE(back, nullptr);
    // The part that no reader took must be held here, as the second write has no other place to
    // get it from.
    EXPECT_NE(back->body->element, nullptr);
    const Bytes again = writeArchive((RtInt32)RI_ENTITY_TAG_ENTITY, back, 1, &status);
    EXPECT_EQ(status, 0u);
    const std::string rewritten(again.begin(), again.end());
    EXPECT_NE(rewritten.find("4711"), std::string::npos) << rewritten;
    // The element kept goes with the body.
    EXPECT_EQ(smEntityDestroy(back, 0x40000001u), RI_OK);
}
