// Shader descriptions in files: an entity whose instance is a description
// written as a binary and as a text archive and read back with its shader,
// argument values, index and child links; and the object-stream form of a
// description whose shader has no table index.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rishaddb.h"
#include "quarn/rismaio.h"
#include "risesman/tree/smentityio.h"
#include "risesman/appearance/smshdes.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"
#include "smaxml.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// A name that cannot be converted becomes an empty string, so the comparison fails instead of
// reading a null pointer.
std::string nameOf(RtEntity *e) {
    const char *s = (const char *)RiGStringConvert(e->name, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    return s ? s : "";
}

// Gives the prototype's entry 4 a function to hold; these tests need no effect from it.
void updateNothing(void *) {}

// Stored by SetUp once the class exists, and read by kindChild whenever a child is attached, also
// while a file is read.
RtNat32 fileKindType;

RtStatus kindDestroy(RtEntity *, void *instance, RtNat32 flags) {
    return RiShaderDescDestroy((ShaderDesc *)instance, flags);
}
RtInt32 kindChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    return RiShaderDescGetChildren((ShaderDesc *)instance, mask, flags, list);
}
RtInt32 kindChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    return RiShaderDescChildCallBack(parent, (ShaderDesc *)instance, child, fileKindType, op);
}
RtStatus kindWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    return RiShaderDescWrite((ShaderDesc *)instance, stream);
}
// A failure here makes the read of the entity fail as a whole, which the stream test sees as a
// null entity.
RtStatus kindRead(RtEntity *, RtObjectStream *stream, void **instance) {
    return RiShaderDescRead(stream, (ShaderDesc **)instance);
}

double gain(RtShader *shader) {
    RtData v{};
    EXPECT_EQ(RiShaderGetArg(shader, "gain", &v), 0u);
    return v.u.d;
}

} // namespace

// Writes entities to a temporary folder and reads them back. Both the archive form and the
// object-stream form are chosen through global controls, so the fixture keeps their earlier values
// and restores them afterwards.
class ShaderDescFiles : public SessionManagerTest {
protected:
    RtEntityClass *kind = nullptr;
    RtData savedVersion{}, savedKind{};
    std::string folder;

    void SetUp() override {
        // The session manager fixture's own SetUp is passed over, because the system has to be
        // started with object files here. Its TearDown is still used at the end.
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(SmaXmlInstall(), 0u);
        if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) {
            ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
            ASSERT_EQ(RiSystemStart(), 0u);
        }
        // Static, as the history receives its address and the prototype may serve later tests as
        // well.
        static RtShaderVersionHeader header{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, "shaderdesc file", 0x07040300u};
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "shaderdesc file")) {
            RtHistory *versions = RiHistoryCreate();
            ASSERT_EQ(RiHistoryAddElement(versions, (RtParameter *)&header), 0u);
            RtCollection *parameters = RiCollectionCreate("shaderdesc file parameters");
            RtData one{};
            one.type = RI_TYPE_FLOAT;
            one.u.d = 1.0;
            RtParameter *p = nullptr;
            ASSERT_EQ(RiParameterCreate(RI_SHADER_PARAM_OWNED, RI_TYPE_FLOAT, 0, "gain", &one, 0x07040300u, 0, &p), 0u);
            ASSERT_EQ(RiCollectionAddElement(parameters, p), 0u);
            RtStatus defined = RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, versions, parameters, nullptr, nullptr);
            RtData update{};
            update.type = RI_TYPE_FUNC;
            update.u.func = (RtFunc)updateNothing;
            ASSERT_EQ(RiShaderSetEntry(4, &update), 0u);
            ASSERT_EQ(RiShaderPrototypeCommit(defined), 0u);
        }
        kind = RiEntityClassCreate(text("shaderdesc file kind"));
        ASSERT_NE(kind, nullptr);
        fileKindType = RiEntityClassGetTypeBody(kind);
        RiEntityClassSetCallBack(kind, RI_ENTITY_CB_DESTROY, (RtFunc)kindDestroy);
        RiEntityClassSetCallBack(kind, RI_ENTITY_CB_CHILD, (RtFunc)kindChild);
        RiEntityClassSetCallBack(kind, RI_ENTITY_CB_CHILDREN, (RtFunc)kindChildren);
        RiEntityClassSetCallBack(kind, RI_ENTITY_CB_WRITE, (RtFunc)kindWrite);
        RiEntityClassSetCallBack(kind, RI_ENTITY_CB_READ, (RtFunc)kindRead);
        ASSERT_EQ(RiEntityClassSetIOType(kind, 0x170065), 0u);
        // Taken before writeFile changes either control, so that TearDown can put them back.
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_SMA_STREAM_KIND, &savedKind), RI_OK);
        // mkdtemp writes the final name into this array, so it cannot be a string literal. The
        // folder is recorded only on success, and an empty name makes TearDown skip the removal.
        char pattern[] = "/tmp/shaderdescXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The controls are restored while the system is still running, before the base class shuts
        // it down.
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &savedKind);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        if (!folder.empty()) {
            std::string command = "rm -rf '" + folder + "'";
            EXPECT_EQ(system(command.c_str()), 0);
        }
        SessionManagerTest::TearDown();
    }
    // Ownership passes along: the description takes the shader and the entity takes the
    // description, so destroying the entity frees all three.
    RtEntity *make(const char *name, double value, RtNat32 index) {
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "shaderdesc file");
        EXPECT_NE(s, nullptr);
        RtData v{};
        v.type = RI_TYPE_FLOAT;
        v.u.d = value;
        EXPECT_EQ(RiShaderSetArg(s, "gain", &v), 0u);
        return RiEntityCreate(text(name), kind, RiShaderDescCreate(s, index));
    }
    // Stream kind 2 binary archive, 1 text archive; an older kernel
    // version selects the object stream.
    RtStatus writeFile(RtEntity *e, const std::string &path, bool stream, RtNat32 archiveKind) {
        setEnumControl(RI_CONTROL_IOM_VERSION, stream ? 0x7030300u : RI_ENTITY_IO_OWN_VERSION);
        // Left alone for the object stream, where the archiveKind argument has no effect.
        if (!stream) setEnumControl(RI_CONTROL_SMA_STREAM_KIND, archiveKind);
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return RI_ERR_BAD_ARG;
        // The status can carry bits that are no failure, so callers test it against RI_FAILED_BIT
        // only.
        RtStatus s = RiEntityWriteBody(e, f, nullptr, 0);
        fclose(f);
        return s;
    }
    // Null means either that the file could not be opened or that no entity could be read, so
    // tests check the write first.
    RtEntity *readFile(const std::string &path) {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        RtEntity *e = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return e;
    }
};

TEST_F(ShaderDescFiles, ArchivesKeepShaderIndexAndLinks) {
    for (RtNat32 archiveKind : {2u, 1u}) {
        SCOPED_TRACE(archiveKind == 2 ? "binary archive" : "text archive");
        // Both gains differ from the default of 1.0, so a shader recreated without its stored
        // values would be noticed.
        RtEntity *owner = make("Owner", 2.5, 0);
        RtEntity *child = make("Child", 4.0, 0);
        ShaderDesc *d = (ShaderDesc *)owner->body->instance;
        ASSERT_EQ(RiShaderDescSetChild(d, 9, child), 0u);
        // The archive kind is part of the name, giving owner2 and then owner1, so the second pass
        // cannot read the first one's file.
        const std::string path = folder + "/owner" + std::to_string(archiveKind);
        ASSERT_EQ(writeFile(owner, path, false, archiveKind) & RI_FAILED_BIT, 0u);
        RtEntity *back = readFile(path);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(nameOf(back), "Owner");
        auto *r = (ShaderDesc *)back->body->instance;
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->shader, nullptr);
        EXPECT_NE(r->shader, d->shader);
        EXPECT_EQ(gain(r->shader), 2.5);
        // Linking left 0x05 on the original; a description that was just read must not count as
        // changed.
        EXPECT_EQ(r->flags, 0u);
        ASSERT_EQ(r->linkCount, 1u);
        ASSERT_NE(r->links, nullptr);
        EXPECT_EQ(r->links->argIndex, 9);
        RtEntity *c = r->links->entity;
        ASSERT_FALSE(smEntityGone(c));
        EXPECT_EQ(nameOf(c), "Child");
        ASSERT_NE(c->body->instance, nullptr);
        EXPECT_EQ(gain(((ShaderDesc *)c->body->instance)->shader), 4.0);
        // The entity read back owns its own child and shaders, so both trees are destroyed
        // separately, each taking its child along.
        RiEntityDestroy(back);
        RiEntityDestroy(owner);
    }
}

TEST_F(ShaderDescFiles, StreamReadOfAShaderWithoutTableIndexFailsAndLeavesNothing) {
    RtEntity *owner = make("Owner", 2.5, 0);
    const std::string path = folder + "/owner.rob";
    // Writing succeeds even without a table index; it is only the read that must fail.
    ASSERT_EQ(writeFile(owner, path, true, 0) & RI_FAILED_BIT, 0u);
    // The test prototype is in no shader table, so no description can be
    // made for the shader read (leak check: the shader read goes again).
    EXPECT_EQ(readFile(path), nullptr);
    RiEntityDestroy(owner);
}
