// Environment entities: creation around an environment interface shader,
// the class variables, the face-selection numbers, what a shader that is
// neither cube map refuses, copies,
// and the object stream of an environment that is no cube map read back
// with its own shader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quarn/rienv.h"
#include "quarn/riiomgr.h"
#include "quarn/rishaddb.h"
#include "risesman/smcopy.h"
#include "risesman/smentityio.h"
#include "risesman/smscene.h"
#include "risesman/smupdate.h"
#include "risesman/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"

extern "C" void *RiInterfaceCreate(RtNat32 interfaceClass, const char *prototypeName);

namespace {

constexpr RtNat16 TABLE_INDEX = 77; // an index given to a description that has none

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

RtData word(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

RtStatus set(RtEntity *e, RtNat32 id, RtData value) { return RiEntitySetVariableBody(e, id, &value); }

RtData get(RtEntity *e, RtNat32 id, RtStatus *status = nullptr) {
    RtData d{};
    const RtStatus s = RiEntityGetVariableBody(e, id, &d);
    if (status) *status = s;
    return d;
}

EnvironmentEntity *recordOf(RtEntity *e) { return (EnvironmentEntity *)e->body->instance; }

std::string prototypeName(RtShader *shader) {
    RtShaderClass code = 0;
    const char *name = nullptr;
    if (!shader || RiShaderEnquire(shader, &code, &name, nullptr, nullptr) != 0 || !name) return "";
    return name;
}

// The shader database with the environment interface prototypes.
void startShaders() {
    if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) {
        ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
    if (!RiShaderPrototypeExists(RI_SHADER_CLASS_INTERFACE, "sphere map")) RiShaderDefineEnvironmentSphereMap();
    if (!RiShaderPrototypeExists(RI_SHADER_CLASS_INTERFACE, "none")) RiShaderDefineEnvironmentNone();
}

RtShader *interfaceShader(const char *name) { return (RtShader *)RiInterfaceCreate(0x8C000Au, name); }

class EnvironmentTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
        startShaders();
    }
    RtEntity *environment(const char *prototype = "sphere map") {
        RtShader *shader = interfaceShader(prototype);
        EXPECT_NE(shader, nullptr);
        if (!shader) return nullptr;
        RtEntity *e = RiEnvironmentEntityCreate(text("Env"), shader);
        EXPECT_NE(e, nullptr);
        return e;
    }
};

TEST_F(EnvironmentTest, NewEnvironmentHoldsItsShader) {
    RtEntity *e = environment();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(RiEntityGetTypeBody(e, nullptr), RI_ENVIRONMENT_TYPE);
    EnvironmentEntity *r = recordOf(e);
    ASSERT_NE(r->description, nullptr);
    EXPECT_EQ(prototypeName(r->description->shader), "sphere map");
    EXPECT_EQ(r->select[0], 4u);
    EXPECT_EQ(r->select[1], 0u);
    EXPECT_EQ(r->flags, RI_ENVIRONMENT_PREVIEW_STALE);
    EXPECT_EQ(r->map, nullptr);
    struct Case {
        RtNat32 id;
        RtNat32 value;
    };
    for (const Case c : {Case{71, 0x8C0001u}, Case{RI_ENVIRONMENT_VAR_CLASS, 0x8C0001u}, Case{79, 0x8C000Au},
                         Case{RI_ENVIRONMENT_VAR_INTERFACE, 0x8C000Au}, Case{0x8046u, 0}}) {
        SCOPED_TRACE(c.id);
        RtStatus status = 1;
        EXPECT_EQ(get(e, c.id, &status).u.n32, c.value);
        EXPECT_EQ(status, RI_OK);
    }
    RiEntityDestroyBody(e, 0);
}

TEST_F(EnvironmentTest, CreationRefusals) {
    EXPECT_EQ(RiEnvironmentEntityCreate(text("E"), nullptr), nullptr);
    EXPECT_EQ(RiEntityCreateEnvironment(text("E"), nullptr), nullptr);
    // Table index 1 is no environment shader.
    EXPECT_EQ(RiEntityCreateEnvironment(text("E"), (void *)1), nullptr);
}

// The two face-selection numbers: a new value marks the preview out of
// date, the current one answers "unchanged", a value above 5 is refused.
TEST_F(EnvironmentTest, FaceSelection) {
    RtEntity *e = environment();
    ASSERT_NE(e, nullptr);
    EnvironmentEntity *r = recordOf(e);
    struct Case {
        RtNat32 id;
        RtData value;
        RtStatus expected;
        RtNat8 first, second;
    };
    const Case cases[] = {
        {RI_ENVIRONMENT_VAR_SELECT_FIRST, word(RI_TYPE_ENUM, 4), 0x08000000u, 4, 0},
        {RI_ENVIRONMENT_VAR_SELECT_SECOND, word(RI_TYPE_ENUM, 0), 0x08000000u, 4, 0},
        {RI_ENVIRONMENT_VAR_SELECT_FIRST, word(RI_TYPE_ENUM, 2), RI_OK, 2, 0},
        {RI_ENVIRONMENT_VAR_SELECT_SECOND, word(RI_TYPE_ENUM, 5), RI_OK, 2, 5},
        {RI_ENVIRONMENT_VAR_SELECT_SECOND, word(RI_TYPE_ENUM, 6), RI_ERR_BAD_ARG, 2, 5},
        {RI_ENVIRONMENT_VAR_SELECT_FIRST, word(RI_TYPE_NAT32, 1), RI_ERR_BAD_ARG, 2, 5},
        {RI_ENVIRONMENT_VAR_SELECT_FIRST | 0x10000u, word(RI_TYPE_ENUM, 9), RI_OK, 2, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        r->flags = 0x3;
        EXPECT_EQ(set(e, c.id, c.value), c.expected);
        EXPECT_EQ(r->select[0], c.first);
        EXPECT_EQ(r->select[1], c.second);
        EXPECT_EQ(r->flags, c.expected == RI_OK && !(c.id & 0x10000u) ? RI_ENVIRONMENT_PREVIEW_STALE : 0x3u);
    }
    RiEntityDestroyBody(e, 0);
}

// A shader that is neither cube map has no faces and no preview cube.
TEST_F(EnvironmentTest, NoCubeMapRefusesFacesAndPreview) {
    RtEntity *e = environment();
    ASSERT_NE(e, nullptr);
    RtData name{};
    name.type = RI_TYPE_STRING;
    name.u.str = (char *)"face.tga";
    for (RtNat32 id = RI_ENVIRONMENT_VAR_FACE; id < RI_ENVIRONMENT_VAR_FACE + 6; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(set(e, id, name), RI_ERR_BAD_ARG);
        RtStatus status = 0;
        get(e, id, &status);
        EXPECT_EQ(status, RI_ERR_BAD_ARG);
    }
    RtStatus status = 0;
    const RtData preview = get(e, RI_ENVIRONMENT_VAR_PREVIEW, &status);
    EXPECT_EQ(status, RI_ERR_BAD_ARG);
    EXPECT_EQ(preview.u.ptr, nullptr);
    // Checked calls and numbers the kind does not know.
    EXPECT_EQ(set(e, RI_ENVIRONMENT_VAR_FACE | 0x10000u, name), RI_OK);
    EXPECT_EQ(set(e, 0xE080FFu, name), 2u);
    EXPECT_EQ(set(e, RI_ENVIRONMENT_VAR_MAP, word(RI_TYPE_GENERICPTR, 0)), RI_ERR_BAD_ARG);
    RiEntityDestroyBody(e, 0);
}

TEST_F(EnvironmentTest, CopyKeepsSelectionAndBuildsNothing) {
    RtEntity *e = environment("none");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(set(e, RI_ENVIRONMENT_VAR_SELECT_FIRST, word(RI_TYPE_ENUM, 1)), RI_OK);
    recordOf(e)->flags = 0;
    // Descriptions are copied with their shader-table index.
    recordOf(e)->description->index = TABLE_INDEX;
    RtEntity *copy = RiEntityCopyBody(nullptr, e, 0);
    ASSERT_NE(copy, nullptr);
    EnvironmentEntity *r = recordOf(copy);
    EXPECT_EQ(r->select[0], 1u);
    EXPECT_EQ(r->flags, RI_ENVIRONMENT_PREVIEW_STALE);
    EXPECT_EQ(r->map, nullptr);
    EXPECT_EQ(r->shader, nullptr);
    EXPECT_NE(r->description, recordOf(e)->description);
    EXPECT_EQ(prototypeName(r->description->shader), "none");
    RiEntityDestroyBody(copy, 0);
    RiEntityDestroyBody(e, 0);
}

class EnvironmentFileTest : public SessionManagerTest {
protected:
    std::string folder;
    RtData savedVersion{};
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        startShaders();
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        char pattern[] = "/tmp/environmententityXXXXXX";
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
    RtEntity *roundTrip(RtEntity *e, RtNat32 kernel, const char *file) {
        EXPECT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, kernel), 0u);
        const std::string path = folder + "/" + file;
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        EXPECT_EQ(RiEntityWriteBody(e, f, nullptr, 0), RI_OK);
        fclose(f);
        f = fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return back;
    }
};

// An environment that is no cube map comes back with its own shader and
// face selection from the archive form.
TEST_F(EnvironmentFileTest, NoCubeMapReadsBackAsItself) {
    struct Case {
        const char *form;
        RtNat32 kernel;
        const char *file;
    };
    for (const Case c : {Case{"archive", RI_ENTITY_IO_OWN_VERSION, "env.sma"}}) {
        SCOPED_TRACE(c.form);
        RtShader *shader = interfaceShader("sphere map");
        ASSERT_NE(shader, nullptr);
        RtEntity *e = RiEnvironmentEntityCreate(text("Env"), shader);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(set(e, RI_ENVIRONMENT_VAR_SELECT_FIRST, word(RI_TYPE_ENUM, 3)), RI_OK);
        ASSERT_EQ(set(e, RI_ENVIRONMENT_VAR_SELECT_SECOND, word(RI_TYPE_ENUM, 5)), RI_OK);
        RtEntity *back = roundTrip(e, c.kernel, c.file);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(RiEntityGetTypeBody(back, nullptr), RI_ENVIRONMENT_TYPE);
        EnvironmentEntity *r = recordOf(back);
        ASSERT_NE(r->description, nullptr);
        EXPECT_EQ(prototypeName(r->description->shader), "sphere map");
        EXPECT_EQ(r->select[0], 3u);
        EXPECT_EQ(r->select[1], 5u);
        EXPECT_TRUE(r->flags & RI_ENVIRONMENT_PREVIEW_STALE);
        RiEntityDestroyBody(back, 0);
        RiEntityDestroyBody(e, 0);
    }
}

} // namespace
