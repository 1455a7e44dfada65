// Environment entities: creation around an environment interface shader,
// the class variables, the face-selection numbers, what a shader that is
// neither cube map refuses, copies, the public creator's shader check, the
// face variables and preview cube of the cube maps, the update that builds
// the kernel environment map, and both stored forms of cube maps and of
// environments that are no cube map.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>
#include <set>
#include <string>

#include "quarn/rienv.h"
#include "quarn/riiomgr.h"
#include "quarn/rigeom.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/ripoly.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/scene/smscene.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "quarn/riitface.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"

namespace {

constexpr RtNat16 TABLE_INDEX = 77; // an index given to a description that has none

// Entity names and the table path are passed as kernel strings, so literals are wrapped by the
// current string type.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// The caller names the type because the setters check it: a face selection given as RI_TYPE_NAT32
// is refused where RI_TYPE_ENUM is accepted.
RtData word(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

// Takes the value by copy, so one RtData can be passed to several calls and a temporary can be
// given directly.
RtStatus set(RtEntity *e, RtNat32 id, RtData value) { return RiEntitySetVariableBody(e, id, &value); }

// The result is zeroed before the call, so a getter that stores nothing yields 0 or null rather
// than stray memory. The status is handed out only when asked for.
RtData get(RtEntity *e, RtNat32 id, RtStatus *status = nullptr) {
    RtData d{};
    const RtStatus s = RiEntityGetVariableBody(e, id, &d);
    if (status) *status = s;
    return d;
}

// The cast is unchecked; call it only for environment entities, since other kinds keep a different
// record in their body.
EnvironmentEntity *recordOf(RtEntity *e) { return (EnvironmentEntity *)e->body->instance; }

// A null shader, a failed enquiry and a missing name all give an empty string, so a wrong shader
// shows up as a failed comparison instead of a crash.
std::string prototypeName(RtShader *shader) {
    RtShaderClass code = 0;
    const char *name = nullptr;
    if (!shader || RiShaderEnquire(shader, &code, &name, nullptr, nullptr) != 0 || !name) return "";
    return name;
}

// The shader database with the environment interface prototypes.
void startShaders() {
    // A nonzero answer means that the database module is not running yet, in which case it is
    // installed first and then started.
    if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) {
        ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
    // A prototype is defined only where it is missing, so this helper can run before each test
    // without defining one twice.
    if (!RiShaderPrototypeExists(RI_SHADER_CLASS_INTERFACE, "sphere map")) RiShaderDefineEnvironmentSphereMap();
    if (!RiShaderPrototypeExists(RI_SHADER_CLASS_INTERFACE, "none")) RiShaderDefineEnvironmentNone();
}

// 0x8C000A is the class number that variable 79 answers for an environment in the tests below.
RtShader *interfaceShader(const char *name) { return (RtShader *)RiInterfaceCreate(0x8C000Au, name); }

// A shader table whose environment entries name the arguments of the
// kernel's environment prototypes: the cube maps at their usual ids, the
// sphere map at 1500 and "none" at 1564.
constexpr RtNat32 SPHERE_MAP = 1500;
// Each entry line starts with its id, the id of its parent and a name. For example, "1501 1500
// image POINTER" is an argument of the sphere map at 1500, and the sphere map itself hangs below
// the class entry 12.
std::string tableSource() {
    // The value 9175041 is 0x8C0001, the number that the tests read back through variable 71.
    std::string s = "IDENT envtest\nVERSION 7040300\n12 0 interface CLASS value=9175041\n"
                    "1500 12 \"sphere map\" INTERFACE interface\n1501 1500 image POINTER\n"
                    "1502 1500 \"file name\" FILENAME\n";
    // The table lists the negative side of each axis first, while the face variables start with
    // the positive side. Faces must therefore be matched by argument name, not by position.
    const char *const faces[6] = {"negative x", "positive x", "negative y", "positive y", "negative z", "positive z"};
    for (const RtNat32 cube : {1514u, 1529u}) {
        s += std::to_string(cube) + " 12 \"" + (cube == 1514u ? "fixed" : "infinite") + " cube map\" INTERFACE interface\n";
        // Every face takes two ids, the image and then its file name. For the cube map at 1514,
        // pair 0 gives 1515 and 1516, and pair 5 gives 1525 and 1526.
        for (RtNat32 pair = 0; pair < 6; ++pair) {
            s += std::to_string(cube + 1 + 2 * pair) + " " + std::to_string(cube) + " \"" + faces[pair] + " image\" POINTER\n";
            s += std::to_string(cube + 2 + 2 * pair) + " " + std::to_string(cube) + " \"" + faces[pair] +
                 " file name\" FILENAME\n";
        }
    }
    // Centre and size follow directly after the last face id, 1526. Only the fixed cube map has
    // them; the infinite one ends with its faces.
    s += "1527 1514 centre POINT\n1528 1514 size DOUBLE\n1564 12 none INTERFACE interface\n";
    return s;
}

// The folder is still empty when SetUp stopped before creating it, and then there is nothing to
// remove.
void removeFolder(const std::string &folder) {
    if (folder.empty()) return;
    const std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

// Used for the face images, which the environment takes as RI_TYPE_GENERICPTR.
RtData pointer(RtType type, void *p) {
    RtData d{};
    d.type = type;
    d.u.ptr = p;
    return d;
}

void updateNothing(void *) {}

// Stand-ins of the surface shaders that the preview squares' materials
// are made of, where the kernel has none of them.
void defineSurfaceShader(RtShaderClass shaderClass, const char *name) {
    if (RiShaderPrototypeExists(shaderClass, name)) return;
    // The version history is given the address of a header, so the headers are kept in static
    // storage beyond this call. Holding them by unique_ptr keeps those addresses valid when the
    // vector grows.
    static std::vector<std::unique_ptr<RtShaderVersionHeader>> headers;
    headers.push_back(std::make_unique<RtShaderVersionHeader>(
        RtShaderVersionHeader{RI_SHADER_TAG, shaderClass, name, 0x07040300u}));
    RtHistory *versions = RiHistoryCreate();
    ASSERT_EQ(RiHistoryAddElement(versions, (RtParameter *)headers.back().get()), 0u);
    RtCollection *parameters = RiCollectionCreate(name);
    struct Arg {
        const char *name;
        RtType type;
    };
    if (strcmp(name, "wrapped image") == 0) {
        for (const Arg a : {Arg{"image", RI_TYPE_GENERICPTR}, Arg{"file name", RI_TYPE_STRING}}) {
            RtData none{};
            none.type = a.type;
            if (a.type == RI_TYPE_STRING) none.u.str = (char *)"";
            RtParameter *p = nullptr;
            ASSERT_EQ(RiParameterCreate(RI_SHADER_PARAM_OWNED, a.type, 0, a.name, &none, 0x07040300u, 0, &p), 0u);
            ASSERT_EQ(RiCollectionAddElement(parameters, p), 0u);
        }
    }
    // The order matters: create begins the definition, the update entry is set next, and the
    // commit completes it using the status that create returned.
    RtStatus defined = RiShaderPrototypeCreate(shaderClass, versions, parameters, nullptr, nullptr);
    RtData update{};
    update.type = RI_TYPE_FUNC;
    update.u.func = (RtFunc)updateNothing;
    ASSERT_EQ(RiShaderSetEntry(4, &update), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(defined), 0u);
}

// A 4 x 4 RGB image: cube faces are square.
RtImage *squareImage() {
    RtImage *image = RiImageCreate();
    if (!image) return nullptr;
    // The size has to be set before the allocation, which receives nothing but the image.
    image->width = image->height = 4;
    // On failure the image record is released here, so the caller gets either a complete image or
    // null.
    if (RiImageAllocateData(image) != RI_OK) {
        RiImageDestroy(image);
        return nullptr;
    }
    // Fills 48 bytes, three per pixel, with a varying pattern. The cast wraps the values: i = 36
    // gives 255 and i = 37 gives 262, stored as 6.
    for (RtNat32 i = 0; i < 4u * 4u * 3u; ++i) ((RtNat8 *)image->data)[i] = (RtNat8)(i * 7 + 3);
    return image;
}

// The primitives of a circular reference list, which is released.
std::set<void *> primitivesOf(RtGeomReference *list) {
    // The set keeps bare addresses for comparing identity. They are not followed after the list
    // has been released.
    std::set<void *> out;
    if (!list) return out;
    RtGeomReference *n = list;
    // Starts at the node after the entry and stops once the entry itself has been taken, so every
    // node is visited once, even in a list of one.
    do {
        n = n->next;
        out.insert(n->entity);
    } while (n != list);
    // The list is released only after the walk, since the loop reads its nodes. Each preview
    // request hands the test a list to release in this way.
    RiPrimitiveReferenceDestroy(list, 0);
    return out;
}

class EnvironmentTest : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
        startShaders();
    }
    // Returns a value, so it cannot use the ASSERT macros. It records a failure and returns null,
    // and the tests assert on the result before using it.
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
    // 4 and 0 are the starting face selections. The file tests choose other values so that
    // defaults cannot pass for stored data.
    EXPECT_EQ(r->select[0], 4u);
    EXPECT_EQ(r->select[1], 0u);
    EXPECT_EQ(r->flags, RI_ENVIRONMENT_PREVIEW_STALE);
    // Creation makes no kernel map; that is left to the entity update.
    EXPECT_EQ(r->map, nullptr);
    struct Case {
        RtNat32 id;
        RtNat32 value;
    };
    // Numbers 71 and 79 answer the same values as the two named class variables, so each value can
    // be read in two ways.
    for (const Case c : {Case{71, 0x8C0001u}, Case{RI_ENVIRONMENT_VAR_CLASS, 0x8C0001u}, Case{79, 0x8C000Au},
                         Case{RI_ENVIRONMENT_VAR_INTERFACE, 0x8C000Au}, Case{0x8046u, 0}}) {
        SCOPED_TRACE(c.id);
        // Starts at a value other than success, so the getter has to report RI_OK itself.
        RtStatus status = 1;
        EXPECT_EQ(get(e, c.id, &status).u.n32, c.value);
        EXPECT_EQ(status, RI_OK);
    }
    RiEntityDestroyBody(e, 0);
}

TEST_F(EnvironmentTest, CreationRefusals) {
    // The direct creator and the public one below both answer null when there is no shader.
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
    // The cases run in order on one entity, and the expected pair carries over. The third sets the
    // first number to 2, the fourth sets the second to 5, and the refusals after them must leave 2
    // and 5. The last has bit 0x10000 set: it answers RI_OK for 9, which is out of range, and
    // stores nothing.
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
        // Sets bits before every call, so both a cleared and an untouched flag word can be
        // recognised.
        r->flags = 0x3;
        EXPECT_EQ(set(e, c.id, c.value), c.expected);
        EXPECT_EQ(r->select[0], c.first);
        EXPECT_EQ(r->select[1], c.second);
        // An accepted change leaves exactly the stale flag and so drops the other bits of 0x3.
        // Refused values, unchanged values and calls with bit 0x10000 leave the word alone.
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
    // The six faces have consecutive variable ids, so a face number is simply added to the first
    // one.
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
    // An unknown number answers 2, a status distinct from the RI_ERR_BAD_ARG given for a known
    // variable that cannot be set.
    EXPECT_EQ(set(e, 0xE080FFu, name), 2u);
    // The map comes from the update and cannot be assigned, not even as null.
    EXPECT_EQ(set(e, RI_ENVIRONMENT_VAR_MAP, word(RI_TYPE_GENERICPTR, 0)), RI_ERR_BAD_ARG);
    RiEntityDestroyBody(e, 0);
}

TEST_F(EnvironmentTest, CopyKeepsSelectionAndBuildsNothing) {
    RtEntity *e = environment("none");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(set(e, RI_ENVIRONMENT_VAR_SELECT_FIRST, word(RI_TYPE_ENUM, 1)), RI_OK);
    // Cleared in the original, so a stale flag found on the copy must have been set by copying.
    recordOf(e)->flags = 0;
    // Descriptions are copied with their shader-table index.
    recordOf(e)->description->index = TABLE_INDEX;
    RtEntity *copy = RiEntityCopyBody(nullptr, e, 0);
    ASSERT_NE(copy, nullptr);
    EnvironmentEntity *r = recordOf(copy);
    EXPECT_EQ(r->select[0], 1u);
    EXPECT_EQ(r->flags, RI_ENVIRONMENT_PREVIEW_STALE);
    // The copy starts without a map and without a built shader, as a new environment does, and
    // makes its own when it is updated.
    EXPECT_EQ(r->map, nullptr);
    EXPECT_EQ(r->shader, nullptr);
    // Each entity has its own description, which lets the two be destroyed independently.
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
        // Calls the kernel fixture directly, because the object-file modules have to be started in
        // place of the plain session manager start.
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        startShaders();
        // Saved before any test changes it. The version control is kernel state, and TearDown has
        // to put it back for whatever runs next.
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/environmententityXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The control is restored before the own version is selected, and both come before the
        // base teardown, which ends the session.
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
    // The kernel number placed in the version control decides the stored form. The file name
    // reaches neither the writer nor the reader, which get only an open stream. The caller keeps e
    // and owns the entity returned.
    RtEntity *roundTrip(RtEntity *e, RtNat32 kernel, const char *file) {
        EXPECT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, kernel), 0u);
        const std::string path = folder + "/" + file;
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        EXPECT_EQ(RiEntityWriteBody(e, f, nullptr, 0), RI_OK);
        // Closing flushes the buffered output, so the file is complete when it is opened again for
        // reading.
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
        // 3 and 5 differ from the starting values 4 and 0, so a reader that dropped the selections
        // would fail.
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
        // Whatever the file held, the preview has to count as out of date, since no preview cube
        // has been built for the entity read.
        EXPECT_TRUE(r->flags & RI_ENVIRONMENT_PREVIEW_STALE);
        RiEntityDestroyBody(back, 0);
        RiEntityDestroyBody(e, 0);
    }
}

// Environments over the environment table; the object-file modules are
// started too, for the stored forms.
class EnvironmentTableTest : public SessionManagerTest {
protected:
    std::string folder;
    RtData savedVersion{};
    void SetUp() override {
        KernelTest::SetUp();
        // The shading module makes the preview squares' materials.
        for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryTransforms, RiEntryGeometry, RiEntryPolygons,
                                    RiEntryShader})
            RiInstallModule(entry);
        // Only a failing status stops the setup; other nonzero answers are accepted here, unlike
        // in the file fixture above.
        ASSERT_FALSE(RI_STATUS_FAILED(startWithObjectFiles()));
        struct Prototype {
            const char *name;
            RtStatus (*define)();
        };
        // Defines all four environment prototypes that the table names, leaving out those the
        // kernel already has.
        for (const Prototype p : {Prototype{"sphere map", RiShaderDefineEnvironmentSphereMap},
                                  Prototype{"none", RiShaderDefineEnvironmentNone},
                                  Prototype{"fixed cube map", RiShaderDefineEnvironmentFixedCubeMap},
                                  Prototype{"infinite cube map", RiShaderDefineEnvironmentInfiniteCubeMap}})
            if (!RiShaderPrototypeExists(RI_SHADER_CLASS_INTERFACE, p.name)) {
                ASSERT_EQ(p.define(), 0u) << p.name;
            }
        // The materials of the preview squares need one shader each for colour, reflectance,
        // transparency and displacement. Without them the preview cube could not be given its
        // materials.
        defineSurfaceShader(RI_SHADER_CLASS_COLOUR, "wrapped image");
        defineSurfaceShader(RI_SHADER_CLASS_REFLECTANCE, "constant");
        defineSurfaceShader(RI_SHADER_CLASS_TRANSPARENCY, "none");
        defineSurfaceShader(RI_SHADER_CLASS_DISPLACEMENT, "none");
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        char pattern[] = "/tmp/environmenttableXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        const std::string path = folder + "/env.dat";
        // The temporary stream is closed at the end of this statement, so the whole table is in
        // the file before it is compiled.
        std::ofstream(path) << tableSource();
        ASSERT_EQ(RiShaderTableCompile(text(path.c_str())), RI_OK);
    }
    // The folder is removed through the helper because it is still empty if SetUp stopped early.
    void TearDown() override {
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        removeFolder(folder);
        SessionManagerTest::TearDown();
    }
    // The entity read back is separate from e, so a test may destroy e before it looks at the
    // result. The version control keeps the given number until the next round trip or TearDown.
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
    // A cube map of six small images.
    RtEntity *cube(RtNat32 index, RtImage *images[6]) {
        // The creator's pointer parameter also takes a table index, so the number is widened to
        // pointer size before the cast.
        RtEntity *e = RiEntityCreateEnvironment(text("Cube"), (void *)(uintptr_t)index);
        EXPECT_NE(e, nullptr);
        if (!e) return nullptr;
        // The caller's array keeps the images, and setting a face does not hand them over. The
        // caller must release them once the entity is gone.
        for (int f = 0; f < 6; ++f) {
            images[f] = squareImage();
            EXPECT_EQ(set(e, RI_ENVIRONMENT_VAR_FACE + f, pointer(RI_TYPE_GENERICPTR, images[f])), RI_OK) << f;
        }
        return e;
    }
    // Call this only after the entity made by cube() has been destroyed, because its shader still
    // points at these images.
    static void release(RtImage *images[6]) {
        for (int f = 0; f < 6; ++f) RiImageDestroy(images[f]);
    }
};

// The public creator takes an environment shader or the table index of
// one, and refuses everything else without keeping what it made.
TEST_F(EnvironmentTableTest, PublicCreatorChecksTheShader) {
    // Pairs the creator's argument with the table index that the new entity should answer; 0 marks
    // an argument that must be refused.
    struct Case {
        const char *what;
        void *shader;
        RtNat32 index; // of the entity made, 0 for a refusal
    };
    RtShader *sphere = interfaceShader("sphere map");
    ASSERT_NE(sphere, nullptr);
    // An index has to lead to an environment shader. Entry 12 is the class above the shaders, 1515
    // is an argument below one, and 3999 is not in the table.
    const Case cases[] = {
        {"fixed cube map by index", (void *)(uintptr_t)1514, 1514},
        {"infinite cube map by index", (void *)(uintptr_t)1529, 1529},
        {"sphere map shader", sphere, SPHERE_MAP},
        {"class entry", (void *)(uintptr_t)12, 0},
        {"argument entry", (void *)(uintptr_t)1515, 0},
        {"unknown index", (void *)(uintptr_t)3999, 0},
        {"none", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtEntity *e = RiEntityCreateEnvironment(text("Env"), c.shader);
        if (!c.index) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        // Also holds for the case that passes a shader instead of an index: the sphere map is
        // looked up in the table and answers 1500.
        EXPECT_EQ(get(e, RI_ENVIRONMENT_VAR_INDEX).u.n32, c.index);
        EXPECT_EQ(get(e, 79).u.n32, 0x8C000Au);
        RiEntityDestroyBody(e, 0);
    }
}

// Faces of a cube map go to the shader's face arguments in face order;
// centre and size are the fixed cube map's own.
TEST_F(EnvironmentTableTest, FaceCentreAndSizeVariables) {
    RtImage *images[6] = {};
    RtEntity *e = cube(1514, images);
    ASSERT_NE(e, nullptr);
    EnvironmentEntity *r = recordOf(e);
    // Written in face variable order, positive side first. Face 0 is therefore table entry 1517
    // (1514 + 1 + 2 * 1) and face 1 is entry 1515.
    const char *const argument[6] = {"positive x image", "negative x image", "positive y image",
                                     "negative y image", "positive z image", "negative z image"};
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(get(e, RI_ENVIRONMENT_VAR_FACE + f).u.ptr, (void *)images[f]);
        RtData kernel{};
        // Asks the kernel shader itself, which shows that the variable reached the right argument
        // and was not just remembered by the entity.
        ASSERT_EQ(RiShaderGetArg(r->description->shader, argument[f], &kernel), 0u);
        EXPECT_EQ(kernel.u.ptr, (void *)images[f]);
    }
    RtData centre{};
    centre.type = RI_TYPE_POINT;
    centre.u.dv[0] = 1;
    centre.u.dv[1] = 2;
    centre.u.dv[2] = 3;
    RtData size{};
    size.type = RI_TYPE_DOUBLE;
    size.u.d = 4;
    // Cleared so that the stale flag checked next can only come from setting the centre.
    r->flags = 0;
    EXPECT_EQ(set(e, RI_ENVIRONMENT_VAR_CENTRE, centre), RI_OK);
    EXPECT_EQ(r->flags, RI_ENVIRONMENT_PREVIEW_STALE);
    EXPECT_EQ(set(e, RI_ENVIRONMENT_VAR_SIZE, size), RI_OK);
    EXPECT_EQ(get(e, RI_ENVIRONMENT_VAR_CENTRE).u.dv[2], 3.0);
    EXPECT_EQ(get(e, RI_ENVIRONMENT_VAR_SIZE).u.d, 4.0);
    // Wrong types are refused.
    EXPECT_EQ(set(e, RI_ENVIRONMENT_VAR_FACE, word(RI_TYPE_NAT32, 1)), RI_ERR_BAD_ARG);
    EXPECT_EQ(set(e, RI_ENVIRONMENT_VAR_SIZE, centre), RI_ERR_BAD_ARG);
    RiEntityDestroyBody(e, 0);
    release(images);
}

// The preview cube is built once and then only moved; a face-selection
// change rebuilds it. Shaders that are not cube maps have none.
TEST_F(EnvironmentTableTest, PreviewCubeIsKeptUntilAChange) {
    RtImage *images[6] = {};
    RtEntity *e = cube(1529, images);
    ASSERT_NE(e, nullptr);
    RtStatus status = 1;
    // The first request builds the cube, one primitive per face, and the helper releases the list
    // but keeps the addresses for the comparisons below.
    const std::set<void *> first = primitivesOf((RtGeomReference *)get(e, RI_ENVIRONMENT_VAR_PREVIEW, &status).u.ptr);
    EXPECT_EQ(status, RI_OK);
    EXPECT_EQ(first.size(), 6u);
    // Building the preview clears the stale flag, and the clear flag is what lets the next request
    // reuse the cube.
    EXPECT_EQ(recordOf(e)->flags & RI_ENVIRONMENT_PREVIEW_STALE, 0u);
    // The same six addresses show that the primitives were kept and not made again.
    EXPECT_EQ(primitivesOf((RtGeomReference *)get(e, RI_ENVIRONMENT_VAR_PREVIEW).u.ptr), first);
    // The current selection changes nothing; a new one rebuilds.
    EXPECT_EQ(set(e, RI_ENVIRONMENT_VAR_SELECT_FIRST, word(RI_TYPE_ENUM, 4)), 0x08000000u);
    EXPECT_EQ(primitivesOf((RtGeomReference *)get(e, RI_ENVIRONMENT_VAR_PREVIEW).u.ptr), first);
    ASSERT_EQ(set(e, RI_ENVIRONMENT_VAR_SELECT_FIRST, word(RI_TYPE_ENUM, 1)), RI_OK);
    EXPECT_EQ(recordOf(e)->flags, RI_ENVIRONMENT_PREVIEW_STALE);
    // Only the count is compared, because newly built primitives may be placed at addresses that
    // were used before.
    EXPECT_EQ(primitivesOf((RtGeomReference *)get(e, RI_ENVIRONMENT_VAR_PREVIEW).u.ptr).size(), 6u);
    EXPECT_EQ(recordOf(e)->flags & RI_ENVIRONMENT_PREVIEW_STALE, 0u);
    RiEntityDestroyBody(e, 0);
    release(images);
}

// The update builds the kernel environment map from the shader; "none"
// answers no map.
TEST_F(EnvironmentTableTest, UpdateBuildsTheMap) {
    RtImage *images[6] = {};
    RtEntity *e = cube(1514, images);
    ASSERT_NE(e, nullptr);
    RtData size{};
    size.type = RI_TYPE_DOUBLE;
    size.u.d = 2;
    // Gives the fixed cube map a size of its own before the update builds from it.
    ASSERT_EQ(set(e, RI_ENVIRONMENT_VAR_SIZE, size), RI_OK);
    RtNat32 state = 0;
    // Shader and map are both null until this call; the update makes them from the description.
    RiEntityUpdateBody(e, 0, &state);
    EnvironmentEntity *r = recordOf(e);
    ASSERT_NE(r->shader, nullptr);
    ASSERT_NE(r->map, nullptr);
    // The variables must answer the very pointers held in the record, not further copies.
    EXPECT_EQ(get(e, RI_ENVIRONMENT_VAR_MAP).u.ptr, (void *)r->map);
    EXPECT_EQ(get(e, RI_ENVIRONMENT_VAR_SHADER).u.ptr, (void *)r->shader);
    RiEntityDestroyBody(e, 0);
    release(images);

    RtEntity *none = RiEntityCreateEnvironment(text("None"), (void *)(uintptr_t)1564);
    ASSERT_NE(none, nullptr);
    // The update runs for this shader too, but a null map is its proper result and not a failure.
    RiEntityUpdateBody(none, 0, &state);
    EXPECT_EQ(get(none, RI_ENVIRONMENT_VAR_MAP).u.ptr, nullptr);
    RiEntityDestroyBody(none, 0);
}

// A cube map comes back from both stored forms with its centre, size and
// face selection. The object stream carries the face images too: they
// belong to the environment read (a copy of it has its own), so they
// outlive the original and its copy can build the map.
TEST_F(EnvironmentTableTest, CubeMapReadsBack) {
    struct Case {
        const char *form;
        RtNat32 kernel;
        const char *file;
        bool faces;
    };
    // Version 0x7030300 gives the object stream and the own version gives the archive. Only the
    // stream is expected to bring the face images along.
    for (const Case c : {Case{"stream", 0x7030300u, "cube.rob", true},
                         Case{"archive", RI_ENTITY_IO_OWN_VERSION, "cube.sma", false}}) {
        SCOPED_TRACE(c.form);
        RtImage *images[6] = {};
        RtEntity *e = cube(1514, images);
        ASSERT_NE(e, nullptr);
        RtData size{};
        size.type = RI_TYPE_DOUBLE;
        size.u.d = 3;
        ASSERT_EQ(set(e, RI_ENVIRONMENT_VAR_SIZE, size), RI_OK);
        // 2 differs from the starting value 0 of the second selection, so it must have come from
        // the file.
        ASSERT_EQ(set(e, RI_ENVIRONMENT_VAR_SELECT_SECOND, word(RI_TYPE_ENUM, 2)), RI_OK);
        RtEntity *back = roundTrip(e, c.kernel, c.file);
        // The original and its images are destroyed before the result is examined, so nothing
        // checked below can depend on them.
        RiEntityDestroyBody(e, 0);
        release(images);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(RiEntityGetTypeBody(back, nullptr), RI_ENVIRONMENT_TYPE);
        EXPECT_EQ(get(back, RI_ENVIRONMENT_VAR_INDEX).u.n32, 1514u);
        EXPECT_EQ(get(back, RI_ENVIRONMENT_VAR_SIZE).u.d, 3.0);
        EXPECT_EQ(recordOf(back)->select[1], 2u);
        // The archive case ends here, after index, size and selection, because it carries no
        // images to examine.
        if (!c.faces) {
            RiEntityDestroyBody(back, 0);
            continue;
        }
        RtEntity *copy = RiEntityCopyBody(nullptr, back, 0);
        ASSERT_NE(copy, nullptr);
        // Destroys the source of the copy as well. The six images read below must then belong to
        // the copy alone.
        RiEntityDestroyBody(back, 0);
        for (int f = 0; f < 6; ++f) {
            auto *image = (RtImage *)get(copy, RI_ENVIRONMENT_VAR_FACE + f).u.ptr;
            ASSERT_NE(image, nullptr) << f;
            EXPECT_EQ(image->width, 4u);
        }
        RtNat32 state = 0;
        // Building the map uses the copied images, which shows that they are usable and not merely
        // present.
        RiEntityUpdateBody(copy, 0, &state);
        EXPECT_NE(recordOf(copy)->map, nullptr);
        RiEntityDestroyBody(copy, 0);
    }
}

// An environment that is no cube map keeps its shader.
TEST_F(EnvironmentTableTest, NoCubeMapReadsBackAsItselfOverTheTable) {
    struct Case {
        const char *form;
        RtNat32 kernel;
        const char *file;
    };
    for (const Case c : {Case{"archive", RI_ENTITY_IO_OWN_VERSION, "sphere.sma"}}) {
        SCOPED_TRACE(c.form);
        RtEntity *e = RiEntityCreateEnvironment(text("Sphere"), (void *)(uintptr_t)SPHERE_MAP);
        ASSERT_NE(e, nullptr);
        // 0 differs from the starting value 4 of the first selection, so the check after reading
        // cannot pass on a default.
        ASSERT_EQ(set(e, RI_ENVIRONMENT_VAR_SELECT_FIRST, word(RI_TYPE_ENUM, 0)), RI_OK);
        RtEntity *back = roundTrip(e, c.kernel, c.file);
        RiEntityDestroyBody(e, 0);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(RiEntityGetTypeBody(back, nullptr), RI_ENVIRONMENT_TYPE);
        // Index and prototype name are checked separately: the first ties the entity to its table
        // entry, the second shows which kernel shader was made for it.
        EXPECT_EQ(get(back, RI_ENVIRONMENT_VAR_INDEX).u.n32, SPHERE_MAP);
        EXPECT_EQ(prototypeName(recordOf(back)->description->shader), "sphere map");
        EXPECT_EQ(recordOf(back)->select[0], 0u);
        RiEntityDestroyBody(back, 0);
    }
}

} // namespace
