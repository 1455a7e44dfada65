// Light studios and lights written to files and read back, as object
// streams and as archives: the studio's settings, its members and the
// lights' flags, usage and shaders come back.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "light_fixture.h"
#include "quarn/riiomgr.h"
#include "risesman/tree/smentityio.h"
#include "sesman/entity_file_helpers.h"

namespace {

// Checks that a light studio written to disk and read back is a new, equal studio. The fixture
// starts the modules, makes a private temporary folder and remembers the version control;
// roundTrip() then selects a file form, writes an entity and reads a second one from the same
// file. Tests set values that differ from what a lost setting would show, compare the read copy
// and destroy both entities. TearDown undoes the version settings and the folder before the base
// class shuts down.
class LightFileTest : public LightKitTest {
protected:
    std::string folder;
    RtData savedVersion{};

    // Calls KernelTest::SetUp directly, not the LightKitTest one, because the start-up steps in
    // between are spelled out here with object files enabled. The version control is read before a
    // test can change it, so TearDown has a value to put back.
    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryTransforms, RiEntryShaderDatabase, RiEntryGeometry, RiEntryShader})
            ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_EQ(startWithObjectFiles(), 0u);
        defineShaders();
        ASSERT_EQ(initialise(), RI_OK);
        enableLightEntries();
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/lightfilesXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        LightKitTest::TearDown();
    }
    // Writes e in the given form and returns the entity read back, or null when the file can't be
    // opened. The caller owns the result as well as e. It checks with EXPECT because gtest's fatal
    // ASSERT macros need a function that returns void.
    RtEntity *roundTrip(RtEntity *e, RtNat32 version) {
        EXPECT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, version), 0u);
        const std::string path = folder + "/lights.sma";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        EXPECT_EQ(RiEntityWriteBody(e, f, nullptr, 0), RI_OK);
        // Closing flushes the buffered bytes; without it the read below could see a short file.
        fclose(f);
        f = fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return back;
    }
};

struct Form {
    const char *name;
    RtNat32 version;
    bool keepsUsage; // the object-stream form carries no usage masks
};
// The order matters: the light test picks the archive form as FORMS[1].
const Form FORMS[] = {{"object stream", 0x7030300u, false}, {"archive", RI_ENTITY_IO_OWN_VERSION, true}};

} // namespace

TEST_F(LightFileTest, StudioSettingsAndNestedStudiosComeBackInBothForms) {
    for (const Form &form : FORMS) {
        SCOPED_TRACE(form.name);
        RtEntity *s = studio("Studio");
        ASSERT_EQ(attach(studio("Inner"), s), RI_OK);
        ASSERT_EQ(set(s, 0x608005u, real(2.5)), RI_OK);
        ASSERT_EQ(set(s, 0x608004u, word(RI_TYPE_NAT32, 512)), RI_OK);
        ASSERT_EQ(set(s, 0x60C001u, word(RI_TYPE_BITFIELD, 0x2 | 0x8 | 0x10000)), RI_OK);
        // Usage 5 differs from the 7 that comes back when a form drops the mask, so the check
        // below can tell kept from lost.
        ASSERT_EQ(set(s, 0x60C007u, word(RI_TYPE_BITFIELD, 5)), RI_OK);
        ASSERT_EQ(set(s, 0x60800Bu, word(RI_TYPE_ENUM, 1)), RI_OK);
        RtEntity *back = roundTrip(s, form.version);
        ASSERT_NE(back, nullptr);
        LightStudioEntity *r = studioOf(back);
        ASSERT_NE(r, nullptr);
        // Both studios are alive here, so equal pointers would mean that nothing new was read.
        EXPECT_NE(r, studioOf(s));
        EXPECT_EQ(r->intensityScale, 2.5);
        EXPECT_EQ(r->shadowRes, 512u);
        EXPECT_EQ(r->flags, 0x2u | 0x8u | 0x10000u);
        EXPECT_EQ(r->usage, form.keepsUsage ? 5u : 7u);
        EXPECT_EQ(r->orientation.scaleType, 1u);
        // The interface shader is the read studio's own and mirrors it.
        ASSERT_NE(r->description, nullptr);
        EXPECT_EQ(arg(r->description->shader, "intensity").u.d, 2.5);
        RtData data{};
        RtInt32 found = 0;
        RiShaderGetPredefinedArg(r->description->shader, "interface data", &data, &found);
        // The shader's back pointer must name the read studio, not the one that was written.
        EXPECT_EQ(data.u.ptr, r);
        const std::vector<RtEntity *> members = listedChildren(back);
        ASSERT_EQ(members.size(), 1u);
        EXPECT_NE(studioOf(members[0]), nullptr);
        EXPECT_EQ(r->lights->mask, smState->lights.lights.maskBoth);
        destroy(back);
        destroy(s);
    }
}

// The archive form: in the object stream the kernel's shader data object
// does not read back the shaders of this fixture's light prototypes.
TEST_F(LightFileTest, LightsComeBackWithFlagsUsageAndShaderInTheArchiveForm) {
    for (const Form &form : {FORMS[1]}) {
        SCOPED_TRACE(form.name);
        RtEntity *s = studio("Studio");
        RtEntity *spot = light("spot", "Spot");
        ASSERT_EQ(attach(spot, s), RI_OK);
        ASSERT_EQ(set(spot, 0x70C001u, word(RI_TYPE_BITFIELD, RI_LIGHT_ACTIVE | RI_LIGHT_NOT_SCALED)), RI_OK);
        // Again a mask other than 7, so a usage that was lost would show.
        ASSERT_EQ(set(spot, 0x70C00Cu, word(RI_TYPE_BITFIELD, 2)), RI_OK);
        RtData cone{};
        cone.type = RI_TYPE_FLOAT;
        cone.u.d = 45;
        // The cone angle goes on the description's shader, and it is the read light's description
        // that is checked for 45.
        setArg(shaderOf(spot), "cone angle", cone);
        RtEntity *back = roundTrip(s, form.version);
        ASSERT_NE(back, nullptr);
        const std::vector<RtEntity *> members = listedChildren(back);
        ASSERT_EQ(members.size(), 1u);
        LightEntity *r = lightOf(members[0]);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(RiShaderDescGetIndex(r->description), 122u);
        EXPECT_EQ(r->flags, RI_LIGHT_ACTIVE | RI_LIGHT_NOT_SCALED);
        EXPECT_EQ(r->usage, form.keepsUsage ? 2u : 7u);
        EXPECT_EQ(arg(r->description->shader, "cone angle").u.d, 45.0);
        destroy(back);
        destroy(s);
    }
}
