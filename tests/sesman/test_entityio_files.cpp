// Entity trees saved to object files and restored: the round trip, the
// version refusal, and a converted file written back without ever losing
// the original when the write fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/risystem.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

std::string nameOf(const RtEntity *e) {
    const char *s = (const char *)RiGStringConvert(e->name, RI_GSTRING_CURRENT, RI_GSTRING_SINGLE);
    return s ? s : "";
}

// A class whose instance is one number; its reader marks the entity as
// converted (a descendant modified), as an older form read back would be.
bool failWrites = false;
bool markConverted = false;
int instanceReads = 0;

RtStatus numberWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    if (failWrites) return RI_ERR_BAD_ARG;
    RtNat32 n = (RtNat32)(uintptr_t)instance;
    return RiDataObjectWrite(RI_DOT_NAT32, &n, stream);
}

RtStatus numberRead(RtEntity *entity, RtObjectStream *stream, void **instance) {
    RtNat32 n = 0;
    ++instanceReads;
    // No update pass runs while an entity is read.
    if (RiEntityUpdate(entity, 0) != 3) return RI_ERR_BAD_ARG;
    RtStatus s = RiDataObjectRead(RI_DOT_NAT32, &n, stream);
    *instance = (void *)(uintptr_t)n;
    if (markConverted) entity->body->flags |= RI_ENTITY_FLAG_DESCENDANT_MODIFIED;
    return s;
}

class EntityIOFileTest : public SessionManagerTest {
protected:
    RtEntityClass *numbers = nullptr;
    RtData savedVersion{};
    std::string folder;
    void SetUp() override {
        // Files are written through the object I/O manager.
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
        numbers = RiEntityClassCreate(text("number"));
        ASSERT_NE(numbers, nullptr);
        ASSERT_EQ(RiEntityClassSetCallBack(numbers, RI_ENTITY_CB_WRITE, (RtFunc)numberWrite), RI_OK);
        ASSERT_EQ(RiEntityClassSetCallBack(numbers, RI_ENTITY_CB_READ, (RtFunc)numberRead), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        // Object streams are the form of trees written for older kernels.
        RtData v{};
        v.type = RI_TYPE_ENUM;
        v.u.n32 = 0x7030300u;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_VERSION, &v), RI_OK);
        char pattern[] = "/tmp/entityioXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        failWrites = markConverted = false;
    }
    void TearDown() override {
        failWrites = markConverted = false;
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
    RtEntity *number(const char *name, RtNat32 n) { return RiEntityCreate(text(name), numbers, (void *)(uintptr_t)n); }
};

TEST_F(EntityIOFileTest, SaveAndRestoreRoundTrip) {
    RtEntity *e = number("seven", 7);
    ASSERT_NE(e, nullptr);
    const std::string path = folder + "/tree.rob";
    ASSERT_EQ(RiEntitySaveBody(e, text(path.c_str()), nullptr), RI_OK);
    RtEntity *back = RiEntityRestoreBody(text(path.c_str()), nullptr, 0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(nameOf(back), "seven");
    EXPECT_EQ((RtNat32)(uintptr_t)back->body->instance, 7u);
    EXPECT_EQ(back->body->flags & RI_ENTITY_FLAG_MODIFIED, 0u);
    EXPECT_EQ(RiEntityIODataVersion(), 0u); // nothing stays in effect after the write
    RiEntityDestroy(back);
    RiEntityDestroy(e);
}

// A save takes the file's lock: a lock file someone else holds stops it
// and stays theirs; the save's own lock is gone once the file is closed.
TEST_F(EntityIOFileTest, ForeignLockStopsASave) {
    RtEntity *e = number("locked", 5);
    ASSERT_NE(e, nullptr);
    const std::string path = folder + "/locked.rob", lock = path + ".LCK";
    { std::ofstream(lock) << "another program"; }
    EXPECT_TRUE(RI_STATUS_FAILED(RiEntitySaveBody(e, text(path.c_str()), nullptr)));
    EXPECT_FALSE(std::ifstream(path).good());
    EXPECT_EQ(fileBytes(lock), "another program");

    ASSERT_EQ(std::remove(lock.c_str()), 0);
    EXPECT_EQ(RiEntitySaveBody(e, text(path.c_str()), nullptr), RI_OK);
    EXPECT_FALSE(std::ifstream(lock).good());
    RtEntity *back = RiEntityRestoreBody(text(path.c_str()), nullptr, 0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ((RtNat32)(uintptr_t)back->body->instance, 5u);
    RiEntityDestroy(back);
    RiEntityDestroy(e);
}

TEST_F(EntityIOFileTest, ConvertedFileIsWrittenBackThroughNewFile) {
    RtEntity *e = number("old", 3);
    ASSERT_NE(e, nullptr);
    const std::string path = folder + "/old.rob";
    ASSERT_EQ(RiEntitySaveBody(e, text(path.c_str()), nullptr), RI_OK);
    const std::string original = fileBytes(path);
    ASSERT_FALSE(original.empty());

    // The write back fails: the original stays whole and nothing is left beside it.
    markConverted = true;
    failWrites = true;
    RtEntity *back = RiEntityRestoreBody(text(path.c_str()), nullptr, 0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(fileBytes(path), original);
    EXPECT_FALSE(std::ifstream(path + ".rewrite").good());
    RiEntityDestroy(back);

    // The write back succeeds: the file is replaced and still reads.
    failWrites = false;
    back = RiEntityRestoreBody(text(path.c_str()), nullptr, 0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(std::ifstream(path + ".rewrite").good());
    RiEntityDestroy(back);
    markConverted = false;
    back = RiEntityRestoreBody(text(path.c_str()), nullptr, 0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ((RtNat32)(uintptr_t)back->body->instance, 3u);
    RiEntityDestroy(back);
    RiEntityDestroy(e);
}

TEST_F(EntityIOFileTest, OlderRowWritesInstanceDirectlyWithoutUserData) {
    RtData v{};
    v.type = RI_TYPE_ENUM;
    v.u.n32 = 0x6050000u; // the row of entity data version 12
    ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_VERSION, &v), RI_OK);
    RtEntity *e = number("old form", 12);
    ASSERT_NE(e, nullptr);
    RtData note{};
    note.type = RI_TYPE_INT32;
    note.u.i32 = 5;
    ASSERT_EQ(RiEntitySetUserDataBody(e, text("note"), 0, &note), RI_OK);
    const std::string path = folder + "/v12.rob";
    ASSERT_EQ(RiEntitySaveBody(e, text(path.c_str()), nullptr), RI_OK);
    RtEntity *back = RiEntityRestoreBody(text(path.c_str()), nullptr, 0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ((RtNat32)(uintptr_t)back->body->instance, 12u);
    EXPECT_EQ(back->body->flags & RI_ENTITY_FLAG_S, e->body->flags & RI_ENTITY_FLAG_S);
    RtData got{};
    EXPECT_NE(RiEntityGetUserDataBody(back, text("note"), 0, &got), RI_OK);
    RiEntityDestroy(back);
    RiEntityDestroy(e);
}

TEST_F(EntityIOFileTest, FileVariableReadsHeadersOnly) {
    RtEntity *e = number("top entity", 9);
    ASSERT_NE(e, nullptr);
    const std::string path = folder + "/var.rob";
    ASSERT_EQ(RiEntitySaveBody(e, text(path.c_str()), nullptr), RI_OK);
    instanceReads = 0;
    RtData value{};
    ASSERT_EQ(RiEntityFileGetVariable(text(path.c_str()), nullptr, RI_VAR_NAME, &value), RI_OK);
    ASSERT_EQ(value.type, (RtNat32)RI_TYPE_STRING);
    EXPECT_STREQ((const char *)RiGStringConvert(value.u.str, RI_GSTRING_CURRENT, RI_GSTRING_SINGLE), "top entity");
    EXPECT_EQ(instanceReads, 0);
    RiGStringCurrent()->free(value.u.str); // the text is the caller's
    // From an open file: its position is kept.
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    value = RtData{};
    EXPECT_EQ(RiEntityFileGetVariable(nullptr, f, RI_VAR_NAME, &value), RI_OK);
    EXPECT_EQ(ftell(f), 0L);
    if (value.type == RI_TYPE_STRING) RiGStringCurrent()->free(value.u.str);
    fclose(f);
    EXPECT_EQ(RiEntityFileGetVariable(text(""), nullptr, RI_VAR_NAME, &value), 0x20000012u);
    RiEntityDestroy(e);
}

TEST_F(EntityIOFileTest, PublicWriteAndReadThroughStandardFunctions) {
    RtEntity *e = number("streamed", 4);
    ASSERT_NE(e, nullptr);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiEntityWrite(e, f, nullptr, 0), RI_OK);
    rewind(f);
    RtEntity *back = RiEntityRead(f, nullptr, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(nameOf(back), "streamed");
    EXPECT_EQ((RtNat32)(uintptr_t)back->body->instance, 4u);
    RiEntityDestroy(back);
    // A header-only write leaves the instance out.
    rewind(f);
    ASSERT_EQ(RiEntityWrite(e, f, nullptr, 0x8), RI_OK);
    rewind(f);
    instanceReads = 0;
    back = RiEntityRead(f, nullptr, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(instanceReads, 0);
    EXPECT_EQ(back->body->instance, nullptr);
    RiEntityDestroy(back);
    fclose(f);
    RiEntityDestroy(e);
}

TEST_F(EntityIOFileTest, RefusalsLeaveNothingBehind) {
    RtEntity *e = number("n", 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(RiEntitySaveBody(nullptr, text("x"), nullptr), 0x20000012u);
    EXPECT_EQ(RiEntityWriteBody(e, nullptr, nullptr, 0), 0x20000012u);
    EXPECT_EQ(RiEntityRestoreBody(text((folder + "/missing.rob").c_str()), nullptr, 0, 0), nullptr);
    // A file that holds no entity reads as nothing.
    const std::string path = folder + "/text.rob";
    { std::ofstream(path) << "not an object file"; }
    EXPECT_EQ(RiEntityRestoreBody(text(path.c_str()), nullptr, 0, 0), nullptr);
    RiEntityDestroy(e);
}

} // namespace
