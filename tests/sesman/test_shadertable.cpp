// The shader table: the kit's table loaded from "shaders.rob" and compiled
// from "shaders.dat", the compiler's options and error lines, entry access,
// ordering, the table file control and run-time entries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "quarn/rishaddb.h"
#include "quarn/rismaio.h"
#include "risesman/core/smfiles.h"
#include "risesman/appearance/smshade.h"
#include "sesman_fixture.h"
#include "smaxml.h"

namespace {

struct Message {
    RtNat32 kind;
    RtInt32 id;
    std::string text; // message 54: the line; 51: the ident
    std::vector<uintptr_t> words; // message 57: prototype, name, old id, new id
};

std::vector<Message> messages;

RtInt32 record(RtEntity *, RtNat32 kind, RtInt32 id, RtConstGString, RtData *, va_list arguments) {
    Message m{kind, id, {}, {}};
    if (id == 54 || id == 51) {
        const void *text = va_arg(arguments, const void *);
        const char *utf8 = text ? (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
        m.text = utf8 ? utf8 : "";
    } else if (id == 57) {
        m.words.push_back((uintptr_t)va_arg(arguments, void *));
        m.words.push_back((uintptr_t)va_arg(arguments, void *));
        m.words.push_back(va_arg(arguments, unsigned));
        m.words.push_back(va_arg(arguments, unsigned));
    }
    messages.push_back(m);
    return RI_REPLY_NONE;
}

// One entry as the stored forms keep it.
using Row = std::tuple<RtNat32, std::string, RtNat32, RtNat32, RtNat32, RtNat32, RtNat32, RtNat32, RtNat32>;

std::vector<Row> snapshot() {
    std::vector<Row> rows;
    const ShaderTable &t = smState->shaderTable;
    for (RtNat32 id = 0; id < t.size; ++id)
        if (const ShaderTableEntry *e = t.slots[id])
            rows.emplace_back(e->id, e->name, e->parent, e->kind, e->flags, e->firstChild, e->next,
                              e->kind == SHT_KIND_SHADER ? (RtNat32)e->product : e->word, e->value.u.n32);
    return rows;
}

// The enabled shaders of a class in list order.
std::vector<std::string> shadersOf(RtNat32 classCode) {
    std::vector<std::string> names;
    ShaderTableEntry *c = RiShaderTableFindClass(classCode);
    for (ShaderTableEntry *s = RiShaderTableFirstChild(c, SHT_KIND_SHADER); s && names.size() < 300;
         s = RiShaderTableNextSibling(s, SHT_KIND_SHADER))
        names.push_back(s->name);
    return names;
}

// Every shader of a class in list order, disabled ones included.
std::vector<std::string> listOf(RtNat32 classCode) {
    std::vector<std::string> names;
    ShaderTableEntry *c = RiShaderTableFindClass(classCode);
    for (ShaderTableEntry *s = c ? RiShaderTableGetEntry(c->firstChild, 0) : nullptr; s && names.size() < 300;
         s = RiShaderTableGetEntry(s->next, 0))
        if (s->kind == SHT_KIND_SHADER) names.push_back(s->name);
    return names;
}

std::vector<RtNat32> childIds(RtNat32 id) {
    std::vector<RtNat32> ids;
    ShaderTableEntry *e = RiShaderTableGetEntry(id, 0);
    for (ShaderTableEntry *c = RiShaderTableFirstChild(e, 0); c && ids.size() < 300; c = RiShaderTableNextSibling(c, 0))
        ids.push_back(c->id);
    return ids;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

const void *text(const std::string &s) { return RiGStringCurrent()->literal(s.c_str()); }

std::vector<std::string> lines54() {
    std::vector<std::string> lines;
    for (const Message &m : messages)
        if (m.id == 54) lines.push_back(m.text);
    return lines;
}

bool said(const std::string &line) {
    for (const std::string &l : lines54())
        if (l == line) return true;
    return false;
}

const char *const HEADER = "IDENT test\nVERSION 7040300\n1 0 colour CLASS value=1\n";

class ShaderTableTest : public SessionManagerTest {
protected:
    std::string folder;
    RtNotifyCallback previous = nullptr;

    // Set by fixtures that start the shader database before the view module,
    // which then defines its camera shaders, as the kit's table build does.
    bool shaderDatabaseFirst = false;

    void SetUp() override {
        if (shaderDatabaseFirst) {
            KernelTest::SetUp();
            for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryView}) RiInstallModule(entry);
            ASSERT_EQ(smInstallWithRequiredModules(), 0u);
            ASSERT_NE(smState, nullptr);
        } else {
            SessionManagerTest::SetUp();
        }
        char pattern[] = "/tmp/shadertableXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        previous = RiSesmanNotifyGetCallback(nullptr);
        RiSesmanNotifySetCallback(nullptr, record);
        messages.clear();
    }
    void TearDown() override {
        RiSesmanNotifySetCallback(nullptr, previous);
        // Tests that install the shader database after the session manager
        // end it first: the default scene (with its copy of the default light
        // studio) and the default light studio's shaders go before it.
        if (smState && smState->scenes.scenes.defaultScene) {
            smEntityDestroy(smState->scenes.scenes.defaultScene, 0x40000001u);
            smState->scenes.scenes.defaultScene = nullptr;
        }
        if (smState && smState->lights.lights.defaultStudio) {
            smEntityDestroy(smState->lights.lights.defaultStudio, 0x40000001u);
            smState->lights.lights.defaultStudio = nullptr;
            smState->defaultLightStudio = nullptr;
        }
        SessionManagerTest::TearDown();
        std::string command = "rm -rf '" + folder + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << folder;
    }
    std::string source(const std::string &name, const std::string &contents) {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << contents;
        return path;
    }
    // Starts the session manager with the kit (messages reach the
    // application once its catalogue is loaded).
    void start() { ASSERT_EQ(initialise(), RI_OK); }
    // A kit folder of its own with the kit's message files and a shader-table source.
    std::string ownKit(const std::string &source) {
        const std::string kit = folder + "/kit";
        mkdir(kit.c_str(), 0777);
        mkdir((kit + "/english_uk").c_str(), 0777);
        for (const char *file : {"/messages", "/english_uk/messages", "/users.cfg"})
            std::ofstream(kit + file) << readFile(kitFolder() + file);
        std::ofstream(kit + "/shaders.dat") << source;
        return kit;
    }
    RtStatus compile(const std::string &path) {
        messages.clear();
        return RiShaderTableCompile(text(path));
    }
    std::string fileName() {
        const void *name = RiShaderTableGetFileName();
        const char *utf8 = name ? (const char *)RiGStringConvert(name, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
        return utf8 ? utf8 : "";
    }
};

// ---- The kit's table -------------------------------------------------------------

// The kit's table was compiled with every prototype of the kernel defined,
// the view module's camera shaders among them.
class ShaderTableKitTest : public ShaderTableTest {
protected:
    void SetUp() override {
        shaderDatabaseFirst = true;
        ShaderTableTest::SetUp();
    }
};

TEST_F(ShaderTableKitTest, KitTableLoadsAndItsSourceCompilesToTheSameEntries) {
    // The kit's table was compiled with every kernel module running: so is
    // this compile, so both see the same shader prototypes.
    ASSERT_FALSE(RI_STATUS_FAILED(RiKernelInstallModules()));
    ASSERT_EQ(initialise(), RI_OK);
    // The start's default entities may already have set up entries they use:
    // the comparisons start from a fresh load.
    ASSERT_EQ(RiShaderTableLoad(0), RI_OK);
    const std::vector<Row> loaded = snapshot();
    ASSERT_FALSE(loaded.empty());
    std::vector<std::string> loadedLights = listOf(0x50008u);
    EXPECT_EQ(loadedLights.size(), 9u);
    bool announced = false;
    for (const Message &m : messages) announced = announced || m.id == 51;
    // The start may have run before the capture: load once more to see the notice.
    messages.clear();
    ASSERT_EQ(RiShaderTableLoad(0), RI_OK);
    EXPECT_EQ(snapshot(), loaded);
    for (const Message &m : messages) announced = announced || m.id == 51;
    EXPECT_TRUE(announced);

    // The shipped source, compiled now, gives the same entries, flags and order.
    const std::string copy = source("shaders.dat", readFile(kitFolder() + "/shaders.dat"));
    ASSERT_EQ(compile(copy), RI_OK) << ::testing::PrintToString(lines54());
    EXPECT_EQ(snapshot(), loaded);
    EXPECT_EQ(listOf(0x50008u), loadedLights);
    EXPECT_TRUE(exists(folder + "/shaders.rob"));
}

TEST_F(ShaderTableTest, KitTableGivesTheNumbersOtherKindsRelyOn) {
    ASSERT_EQ(initialise(), RI_OK);
    struct Expected {
        RtNat32 id;
        RtNat32 kind; // 0: any argument kind
        const char *name;
        RtNat32 parent;
    };
    const Expected table[] = {
        {8, SHT_KIND_CLASS, "light", 0},         {93, SHT_KIND_SHADER, "distant", 8},
        {96, 0, "location", 93},                     {97, 0, "to", 93},
        {107, SHT_KIND_SHADER, "point", 8},      {110, 0, "location", 107},
        {122, SHT_KIND_SHADER, "spot", 8},       {125, 0, "location", 122},
        {126, 0, "to", 122},                     {128, 0, "cone angle", 122},
        {587, SHT_KIND_SHADER, "goniometric", 8}, {989, SHT_KIND_SHADER, "sun", 8},
        {1209, SHT_KIND_SHADER, nullptr, 5},     {1224, 0, nullptr, 1209},
        {1514, SHT_KIND_SHADER, nullptr, 12},    {1527, 0, "centre", 1514},
        {1528, 0, "size", 1514},                 {1529, SHT_KIND_SHADER, nullptr, 12},
        {1546, 0, "shadows", 1545},              {1563, 0, "usage", 1545},
        // The material thumbnail's backgrounds, the backgrounds a view never
        // wraps, and the real-time style drawn with the vector method.
        {88, SHT_KIND_SHADER, "plain", 7},       {89, 0, "colour", 88},
        {406, SHT_KIND_SHADER, "ray cube", 7},   {407, 0, "primary shader", 406},
        {408, 0, "secondary shader", 406},       {409, SHT_KIND_SHADER, "two planes", 7},
        {1395, SHT_KIND_SHADER, "real time vector", 12},
    };
    for (const Expected &x : table) {
        SCOPED_TRACE(x.id);
        ShaderTableEntry *e = RiShaderTableGetEntry(x.id, x.kind ? x.kind : SHT_KIND_ARG);
        ASSERT_NE(e, nullptr);
        if (x.name) {
            EXPECT_STREQ(e->name, x.name);
        }
        EXPECT_EQ(e->parent, x.parent);
    }
    // The sun's class through its "time" argument: the shader entry itself
    // would first be set up against a prototype, which no module registers here.
    EXPECT_EQ(RiShaderTableIndexGetClass(1000), 0x50008u);
    EXPECT_EQ(RiShaderTableIndexGetClass(1546), 0x8C0001u);
    // Display texts come from the catalogue (message 4000 + id).
    ShaderTableEntry *shadows = RiShaderTableGetEntry(1546, 0);
    const char *shown =
        (const char *)RiGStringConvert(RiShaderTableEntryDisplayText(shadows), RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    ASSERT_NE(shown, nullptr);
    EXPECT_STREQ(shown, "Shadows");
}

// ---- Compiling ---------------------------------------------------------------------

TEST_F(ShaderTableTest, FaultySourcesFailWithTheirErrorLine) {
    start();
    struct Case {
        const char *what;
        std::string contents;
        const char *line;
    };
    const std::string h = HEADER;
    const Case cases[] = {
        {"no classes", "IDENT test\nVERSION 7040300\n", "Error: Reading shader table entry for 0: (SHADER/ARGS MISMATCH)\n"},
        {"unknown parent", h + "20 19 x SHADER\n", "Error: Reading shader table entry for 20: (ADD-TO-PARENT)\n"},
        {"duplicate id", h + "20 1 x SHADER\n20 1 y SHADER\n", "Error: Reading shader table entry for 20: (Duplicate table entry)\n"},
        {"level with a blank", h + "20 1 x SHADER\n21 20 a FLOAT level 3\n", "Error: Reading shader table entry for 21: (LEVEL()\n"},
        {"level without digits", h + "20 1 x SHADER\n21 20 a FLOAT level(x)\n", "Error: Reading shader table entry for 21: (LEVEL)\n"},
        {"level unclosed", h + "20 1 x SHADER\n21 20 a FLOAT level(3\n", "Error: Reading shader table entry for 21: (LEVEL())\n"},
        {"class without value", h + "2 0 refl CLASS\n", "Error: Reading shader table entry for 2: (STRING-ENUM-VALUE)\n"},
        {"scale after 7.1.3", "IDENT t\nVERSION 7010300\n1 0 colour CLASS value=1\n20 1 x SHADER scale\n",
         "Error: Reading shader table entry for 20: (scale)\n"},
        {"unknown option", h + "20 1 x SHADER shiny\n", "Error: Reading shader table entry for 20: (shiny)\n"},
        {"unknown keyword", h + "20 1 x SHADERS\n", "Error: Reading shader table entry for 20: (ARG-TYPE/ALLOC)\n"},
        {"no parent", h + "20\n", "Error: Reading shader table entry for 20: (PID)\n"},
        {"no id", h + "x 1 y SHADER\n", "Error: Reading shader table entry for 0: (x)\n"},
        {"top-level shader", h + "20 0 x SHADER\n", "Error: Reading shader table entry for 20: (ADD-ENTRY-TO-PROTOS)\n"},
        {"trailing garbage", "IDENT test extra\n1 0 colour CLASS value=1\n",
         "Error: Reading shader table entry for 0: (TRAILING-GARBAGE)\n"},
        {"missing include", h + "include missing.dat\n", "Error: Could not find include file\"missing.dat\"\n"},
        {"future version", "IDENT t\nVERSION 9000000\n1 0 colour CLASS value=1\n",
         "Error: Incorrect shader data for this version\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = source("bad.dat", c.contents);
        EXPECT_TRUE(RI_STATUS_FAILED(compile(path)));
        EXPECT_TRUE(said(c.line)) << ::testing::PrintToString(lines54());
        EXPECT_TRUE(said("Error: Compilation failed\n"));
        EXPECT_FALSE(exists(folder + "/bad.rob"));
    }
}

TEST_F(ShaderTableTest, OptionsSetTheirFieldsAndWarnWhereTheyDoNotApply) {
    start();
    const std::string path = source(
        "opts.dat", std::string(HEADER) +
                        "# a comment line\n"
                        "20 1 x SHADER classic\n"
                        "21 20 a FLOAT level(3) group(300) link(-1)\n"
                        "22 20 b FLOAT class(7) - \n"
                        "30 0 choices ENUM-DEF\n"
                        "31 30 first ENUM-VAL value=4\n"
                        "32 30 any ENUM-VAL\n"
                        "23 20 c ENUM value=30 obsolete\n"
                        "2 0 refl CLASS disabled\n"
                        "24 20 d FLOAT link(3) pattern\n"
                        "25 20 \"with blank\" STRING value=3\n");
    ASSERT_EQ(compile(path), RI_OK) << ::testing::PrintToString(lines54());
    const ShaderTableEntry *a = RiShaderTableGetEntry(21, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->level, 3);
    EXPECT_EQ(a->group, 44);
    EXPECT_EQ(a->link, 255);
    EXPECT_EQ(RiShaderTableGetEntry(22, 0)->level, 7);
    EXPECT_EQ(RiShaderTableGetEntry(20, 0)->product, 2);
    EXPECT_EQ(RiShaderTableGetEntry(31, 0)->word, 4u);
    EXPECT_EQ(RiShaderTableGetEntry(32, 0)->kind, SHT_KIND_OPEN_VALUE);
    EXPECT_EQ(RiShaderTableGetEntry(23, 0)->value.u.n32, 30u);
    EXPECT_EQ(RiShaderTableGetEntry(23, 0)->flags & 0x06u, 0x06u);
    EXPECT_NE(RiShaderTableGetEntry(25, 0), nullptr);
    EXPECT_STREQ(RiShaderTableIndexGetName(25), "with blank");
    // A disabled class without a value is added after a warning.
    ASSERT_NE(RiShaderTableGetEntry(2, SHT_KIND_CLASS), nullptr);
    EXPECT_TRUE(said("Warning: Reading shader table entry for 2: (STRING-ENUM-VALUE)\n"));
    EXPECT_TRUE(said("Warning: Reading shader table entry for 24: (Option: product not valid)\n"));
    EXPECT_TRUE(said("Warning: Reading shader table entry for 25: (Unexpected value)\n"));
    // Values keep their source order.
    EXPECT_EQ(childIds(30), (std::vector<RtNat32>{31, 32}));
    EXPECT_TRUE(said("Compilation succeeded\n"));
}

TEST_F(ShaderTableTest, IncludesNestAndOptionalOnesMayBeMissing) {
    start();
    source("inner.dat", "21 20 a FLOAT\n");
    source("middle.dat", "include inner.dat\n22 20 b FLOAT\ninclude opt nowhere.dat\n");
    const std::string path = source("main.dat", std::string(HEADER) + "20 1 x SHADER\ninclude middle.dat\n23 20 c FLOAT\n");
    ASSERT_EQ(compile(path), RI_OK) << ::testing::PrintToString(lines54());
    // Arguments are listed in source order across the included files.
    EXPECT_EQ(childIds(20), (std::vector<RtNat32>{21, 22, 23}));
    EXPECT_TRUE(said("Including \"" + folder + "/middle.dat\"\n"));

    // Ten open files at most: the source and nine levels of include.
    for (int i = 1; i <= 10; ++i)
        source("deep" + std::to_string(i) + ".dat", i < 10 ? "include deep" + std::to_string(i + 1) + ".dat\n" : "24 20 d FLOAT\n");
    const std::string deep = source("deep.dat", std::string(HEADER) + "20 1 x SHADER\ninclude deep1.dat\n");
    EXPECT_TRUE(RI_STATUS_FAILED(compile(deep)));
    EXPECT_TRUE(said("Error: Compilation failed\n"));
    // The reader is left with no frame of the compile.
    EXPECT_EQ(RiTextReaderPop(2), nullptr);
}

TEST_F(ShaderTableTest, CompiledTableIsWrittenBesideItsSourceAndBecomesTheTableFile) {
    start();
    struct Case {
        const char *name;
        const char *output;
    };
    for (const Case &c : {Case{"my.dat", "my.rob"}, Case{"src", "src.rob"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = source(c.name, std::string(HEADER) + "20 1 x SHADER\n21 20 a FLOAT\n");
        ASSERT_EQ(compile(path), RI_OK);
        EXPECT_TRUE(exists(folder + "/" + c.output));
        EXPECT_EQ(fileName(), folder + "/" + c.output);
    }
    // An existing output is not overwritten.
    const std::string again = source("my.dat", HEADER);
    EXPECT_TRUE(RI_STATUS_FAILED(compile(again)));
    EXPECT_TRUE(said("Error: Could not create \"" + folder + "/my.rob\" - file may already exist\n"));
}

// ---- Loading and the table file ----------------------------------------------------

TEST_F(ShaderTableTest, CompiledFileLoadsBackToTheSameTable) {
    start();
    const std::string path = source("t.dat", std::string(HEADER) +
                                                 "30 0 choices ENUM-DEF\n31 30 one ENUM-VAL value=1\n"
                                                 "32 30 two ENUM-VAL value=2\n"
                                                 "20 1 zeta SHADER raytrace\n21 20 a ENUM value=30 level(2)\n"
                                                 "22 20 b FLOAT group(5) link(6)\n"
                                                 "40 1 alpha SHADER\n41 40 c BITFIELD value=30\n"
                                                 "2 0 reflectance CLASS value=2\n");
    ASSERT_EQ(compile(path), RI_OK);
    const std::vector<Row> compiled = snapshot();
    const RtNat32 version = smState->shaderTable.version;
    // The table file set by the compile is read back (without compiling).
    ASSERT_EQ(RiShaderTableLoad(0), RI_OK);
    EXPECT_EQ(snapshot(), compiled);
    EXPECT_EQ(smState->shaderTable.version, version);
    EXPECT_STREQ(smState->shaderTable.ident, "test");
    EXPECT_TRUE(said("Loading: \"" + folder + "/t.rob\"\n"));
    // Shaders of a class are in display-text order.
    EXPECT_EQ(listOf(0x50001u), (std::vector<std::string>{"alpha", "zeta"}));
    // Loading again gives the same table again.
    ASSERT_EQ(RiShaderTableLoad(0), RI_OK);
    EXPECT_EQ(snapshot(), compiled);
}

TEST_F(ShaderTableTest, ArchiveFormReadsBackTheSameEntries) {
    start();
    ASSERT_EQ(SmaXmlInstall(), 0u); // the text form's parser
    const std::vector<Row> loaded = snapshot();
    ASSERT_FALSE(loaded.empty());
    const std::string ident = smState->shaderTable.ident;
    const RtNat32 version = smState->shaderTable.version;
    RcDataSource *out = RiSMAMemorySourceCreate(1);
    RtArchivePair pair{(RtInt32)SHT_ARCHIVE_TABLE, &smState->shaderTable};
    ASSERT_EQ(RiSMASourceWrite(out, &pair), RI_OK);
    void *data = nullptr;
    const RtNat32 n = RiSMAMemorySourceGetData(out, &data);
    const std::string xml(data ? (const char *)data : "", data ? n : 0);
    RiSMASourceRelease(out);
    ASSERT_NE(xml.find("ShaderTableEntry"), std::string::npos);

    // The read fills the emptied table.
    RiShaderTableEmpty(&smState->shaderTable);
    RcDataSource *in = RiSMAMemorySourceCreate(1);
    void *copy = RiAllocate(n);
    memcpy(copy, xml.data(), n);
    RiSMAMemorySourceSetData(in, copy, n);
    RtArchivePair back{-1, nullptr};
    EXPECT_EQ(RiSMASourceRead(in, &back), RI_OK);
    RiSMASourceRelease(in);
    EXPECT_EQ(back.value, &smState->shaderTable);
    EXPECT_EQ(snapshot(), loaded);
    EXPECT_EQ(smState->shaderTable.ident, ident);
    EXPECT_EQ(smState->shaderTable.version, version);
}

TEST_F(ShaderTableTest, PrototypesMissingFromTheTableAreReportedEveryCheck) {
    RiInstallModule(RiEntryShaderDatabase);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    start();
    // A colour prototype that the source does not list (its header is kept
    // by reference, so it outlives the test's scope).
    static RtShaderVersionHeader header{RI_SHADER_TAG, 0x50001u, "unlisted", 0x07040300u};
    RtHistory *history = RiHistoryCreate();
    ASSERT_EQ(RiHistoryAddElement(history, (RtParameter *)&header), RI_OK);
    ASSERT_EQ(RiShaderPrototypeCommit(RiShaderPrototypeCreate(0x50001u, history, nullptr, nullptr, nullptr)), RI_OK);
    // The class's prototype list belongs to the shader database: a second
    // check reads it again.
    for (int round = 0; round < 2; ++round) {
        messages.clear();
        RiShaderTableCheckShaders();
        EXPECT_TRUE(said("Warning: Class \"colour\": Shader = \"unlisted\" -> Undefined\n"))
            << round << ::testing::PrintToString(lines54());
    }
}

TEST_F(ShaderTableTest, TableFileControlNamesTheFileAndAnEmptyNameClearsIt) {
    start();
    const std::string path = source("named.dat", std::string(HEADER) + "20 1 x SHADER\n");
    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.str = (char *)text(path);
    ASSERT_EQ(RiControlSet(0x170010u, &value), RI_OK);
    RtData got{};
    ASSERT_EQ(RiControlGet(0x170010u, &got), RI_OK);
    ASSERT_NE(got.u.str, nullptr);
    // With permission to compile, the named source is compiled.
    messages.clear();
    ASSERT_EQ(RiShaderTableLoad(4), RI_OK);
    EXPECT_TRUE(said("Compiling \"" + path + "\"\n"));
    EXPECT_EQ(fileName(), folder + "/named.rob");
    value.u.str = (char *)RiGStringCurrent()->literal("");
    ASSERT_EQ(RiControlSet(0x170010u, &value), RI_OK);
    EXPECT_EQ(RiShaderTableGetFileName(), nullptr);
}

TEST_F(ShaderTableTest, StartWithoutACompiledTableNeedsPermissionToCompile) {
    const std::string kit = ownKit(std::string(HEADER) + "20 1 x SHADER\n");
    EXPECT_TRUE(RI_STATUS_FAILED(initialise(kit, 0)));
    EXPECT_FALSE(exists(kit + "/shaders.rob"));
    // The same start with permission compiles the source found in the kit.
    ASSERT_EQ(RiSessionManagerInitialise(4), RI_OK) << ::testing::PrintToString(lines54());
    EXPECT_TRUE(exists(kit + "/shaders.rob"));
    EXPECT_NE(RiShaderTableGetEntry(20, SHT_KIND_SHADER), nullptr);
}

TEST_F(ShaderTableTest, StartCompilesTheSourceWhenAllowed) {
    const std::string kit = ownKit("IDENT mine\n1 0 colour CLASS value=1\n20 1 x SHADER\n");
    ASSERT_EQ(initialise(kit, 4), RI_OK) << ::testing::PrintToString(lines54());
    EXPECT_TRUE(exists(kit + "/shaders.rob"));
    EXPECT_STREQ(smState->shaderTable.ident, "mine");
    // A source without a version line gives a table of version 0, which
    // takes the session manager's data version when loaded.
    ASSERT_EQ(RiShaderTableLoad(0), RI_OK);
    EXPECT_EQ(smState->shaderTable.version, smState->application.shaderDataVersion);
}

// ---- Entry access and ordering ------------------------------------------------------

TEST_F(ShaderTableTest, AccessAnswersNoneOutsideTheTableAndSkipsDisabledEntries) {
    start();
    const std::string path = source("a.dat", std::string(HEADER) +
                                                 "20 1 x SHADER\n21 20 a FLOAT\n22 20 b FLOAT disabled\n"
                                                 "23 20 c FLOAT\n40 1 y SHADER disabled\n");
    ASSERT_EQ(compile(path), RI_OK);
    const RtNat32 size = smState->shaderTable.size;
    for (RtNat32 id : {0u, 5u, size, size + 1, 0xFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(RiShaderTableGetEntry(id, 0), nullptr);
        EXPECT_EQ(RiShaderTableIndexGetName(id), nullptr);
        EXPECT_EQ(RiShaderTableIsChild(20, id), 0);
    }
    EXPECT_EQ(RiShaderTableIsChild(20, 21), 1);
    EXPECT_EQ(RiShaderTableIsChild(1, 21), 0);
    // Kind filters: exact kinds, or a shared bit when the low byte is 0.
    EXPECT_NE(RiShaderTableGetEntry(21, SHT_KIND_ARG), nullptr);
    EXPECT_NE(RiShaderTableGetEntry(21, 0x103), nullptr);
    EXPECT_EQ(RiShaderTableGetEntry(21, SHT_KIND_SHADER), nullptr);
    // Disabled entries keep their slot but are skipped by the walks.
    EXPECT_NE(RiShaderTableGetEntry(22, 0), nullptr);
    EXPECT_EQ(childIds(20), (std::vector<RtNat32>{21, 23}));
    EXPECT_TRUE(RiShaderTableGetEntry(40, 0)->flags & SHT_FLAG_DISABLED);
    for (const std::string &name : shadersOf(0x50001u)) EXPECT_NE(name, "y");
}

TEST_F(ShaderTableTest, SortingKeepsShadersThatFollowOtherChildren) {
    start();
    const std::string path = source("s.dat", std::string(HEADER) + "20 1 m SHADER\n21 1 b SHADER\n22 1 k SHADER\n");
    ASSERT_EQ(compile(path), RI_OK);
    ASSERT_EQ(listOf(0x50001u), (std::vector<std::string>{"b", "k", "m"}));
    // A child of another kind in the middle of the class's list (as a
    // broken or foreign table may have) loses no shader when sorting.
    ShaderTableEntry header{};
    header.id = 50;
    header.parent = 1;
    header.name = RiSesmanStringDuplicate("odd");
    ShaderTableEntry *odd = RiShaderTableEntryAlloc(&header, "FLOAT", 0);
    ASSERT_NE(odd, nullptr);
    ASSERT_EQ(RiShaderTableAddEntry(odd), RI_OK);
    // The class's list becomes b, odd, k, m.
    RiShaderTableGetEntry(1, 0)->firstChild = 21;
    RiShaderTableGetEntry(21, 0)->next = 50;
    odd->next = 22;
    RiShaderTableGetEntry(22, 0)->next = 20;
    RiShaderTableGetEntry(20, 0)->next = 0;
    ASSERT_EQ(RiShaderTableSortShaders(0), RI_OK);
    EXPECT_EQ(listOf(0x50001u), (std::vector<std::string>{"b", "k", "m"}));
    EXPECT_NE(RiShaderTableGetEntry(50, 0), nullptr);
}

// ---- Reports and run-time entries -----------------------------------------------------

TEST_F(ShaderTableTest, ReportsCarryTheirSeverityAndPrefix) {
    start();
    struct Case {
        RtInt32 severity;
        RtStatus status;
        const char *line;
    };
    const Case cases[] = {{0, RI_OK, "Debug: n=7\n"},
                          {1, RI_OK, "n=7\n"},
                          {2, RI_OK, "Warning: n=7\n"},
                          {3, RI_ERR_BAD_ARG, "Error: n=7\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.severity);
        messages.clear();
        EXPECT_EQ(RiShaderTableReport(c.severity, "n=%d\n", 7), c.status);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, (RtNat32)c.severity);
        EXPECT_EQ(messages[0].text, c.line);
    }
    messages.clear();
    EXPECT_EQ(RiShaderTableReport(4, "n\n"), RI_ERR_BAD_ARG);
    EXPECT_TRUE(messages.empty());
}

TEST_F(ShaderTableTest, RunTimeUpdatesAreReachedThroughTheCallbackAndRefuseNoPrototype) {
    start();
    EXPECT_EQ(RiCallBackGet(0x1704B0u), (RtFunc)RiShaderTableDynamicUpdate);
    const std::vector<Row> before = snapshot();
    for (RtNat32 flags : {1u, 2u, 3u}) EXPECT_EQ(RiShaderTableDynamicUpdate(nullptr, flags), RI_ERR_BAD_ARG);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(smState->shaderTable.nextDynamicId, 4000u);
}

} // namespace
