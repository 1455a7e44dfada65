// The prototypes of the classic and ray-traced shaders as registered: the
// argument definitions in order (names, ids and flag words, the dictionary's
// own objects where taken unchanged), the histories, the private values,
// the default flag words and the light data.
#include <string>
#include <vector>

#include "shclas/shclas_fixture.h"

namespace {

// Compares registered shader prototypes with a hand-written table, then checks the program text of
// a few created shaders. Each table row is looked up by class and name, and its parameters,
// histories, uniform count and flag words are compared in turn. Everything is matched by position:
// an argument's place in its row is its expected place in the registered list, and the history
// entries are indices into that same list. Inserting or moving an argument therefore means
// renumbering the histories of its row.
struct ArgRow {
    const char *name;
    // Tells apart definitions that share a name: the projector has three called "to", with ids 25,
    // 45 and 48. Ids need not rise along a row.
    RtNat32 id;
    RtEnum flags; // ~0u: not checked (the dictionary's own)
};

// The expected state of one prototype; class and name together form the lookup key.
struct PrototypeRow {
    RtShaderClass cls;
    const char *name;
    std::vector<ArgRow> args;
    // Each inner list runs from the latest definition to the earliest, as indices into args. In
    // the projector, {3, 25, 28} links the three "to" arguments, with 3 the latest and 28 the
    // earliest. Names may differ within a history: {4, 27} joins "up" to "up vector". Only the two
    // ends are compared, so a middle index such as 25 is not checked.
    std::vector<std::vector<RtNat32>> histories;
    // Only the number of private values is compared, not their types or contents.
    RtNat32 uniforms;
    RtBitfield flags[8];
};

// A flag word of 0 in the table is a real expectation and is checked; only this all-ones value
// skips the comparison.
constexpr RtEnum ANY = ~0u;

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<PrototypeRow> &rows() {
    static const std::vector<PrototypeRow> all = {
        {RI_SHADER_CLASS_LIGHT,
         "projector",
         {{"intensity", 10017, ANY},           {"colour", 23, 0},
          {"location", 24, 0x1AC8250},         {"to", 25, 0x1AC8090},
          {"up", 10002, ANY},                  {"angle", 27, 0x1AC8400},
          {"file name", 28, 0xA0},             {"image", 29, 0},
          {"softness", 30, 0},                 {"fall off", 31, 0},
          {"shadows", 10024, ANY},             {"shadow type", 33, 0x1ACA890},
          {"shadow transparency", 34, 0x100},  {"shadow acceleration", 35, 0x400},
          {"shadow resolution", 36, 0x210},    {"shadow quality", 37, 0xF0},
          {"shadow softness", 38, 0x190},      {"shadow tolerance", 39, 0xA0},
          {"colour temperature", 40, 0xC0},    {"intensity units", 41, 0x90},
          {"scattering", 42, 0x40},            {"forwards", 43, 0x180},
          {"shader image ptr", 9, 0},          {"shader image file", 10, 0},
          {"location", 44, 0},                 {"to", 45, 0x150},
          {"intensity", 46, 0x1ACD540},        {"up vector", 47, 0x1B0},
          {"to", 48, 0x1ACE3B0},               {"shadows", 49, 0x1ACFED0},
          {"shadow quality", 50, 0x1ACFD20},   {"shadow tolerance", 51, 0x150}},
         {{0, 26}, {2, 24}, {3, 25, 28}, {4, 27}, {10, 29}, {15, 30}, {17, 31}},
         13,
         {3, 0, 4, 0x440023u, 0, 0, 0, 0}},
        {RI_SHADER_CLASS_FOREGROUND,
         "ground fog",
         {{"fog distance", 22, 0},
          {"fog height", 23, 0x1179370},
          {"fog colour", 24, 0x117ADD0},
          {"ground point", 25, 0xB0},
          {"ground normal", 26, 0x117AEB0},
          {"max density", 27, 0x117A590},
          {"ignore background", 28, 0x117A790},
          {"ground normal", 29, 0x117B540}},
         {{4, 7}},
         9,
         {3, 0, 4, 0x440023u, 0, 1, 0, 0}},
        {RI_SHADER_CLASS_FOREGROUND, "fog light", {{"fog density", 22, 0}}, {}, 2, {3, 0, 4, 0x440023u, 0, 0, 0, 0}},
        {RI_SHADER_CLASS_BACKGROUND,
         "environment",
         {{"intensity", 22, 0xA0}, {"angle", 24, 0x11E2070}, {"intensity", 23, 0x120}},
         {{0, 2}},
         1,
         {3, 0, 4, 0x440023u, 0, 0, 0, 0}},
        {RI_SHADER_CLASS_BACKGROUND,
         "two planes",
         {{"back extrapolation", 22, 0},
          {"front extrapolation", 23, 0x1E0},
          {"back shader", 24, 0x118DB10},
          {"front shader", 25, 0x118D210},
          {"distance", 26, 0x118ECE0},
          {"front shader", 30, 0x118FF50},
          {"back extrapolation", 27, 0},
          {"front extrapolation", 28, 0},
          {"back shader", 29, 0xA0}},
         {{0, 6}, {1, 7}, {2, 8}, {3, 5}},
         0,
         {3, 0, 4, 0x440023u, 16, 0, 0, 0}},
        {RI_SHADER_CLASS_BACKGROUND,
         "ray cube",
         {{"primary shader", 22, 0},
          {"secondary shader", 23, 0},
          {"reflected shader", 24, 0x110},
          {"refracted shader", 25, 0x1100520},
          {"refracted shader", 29, 0},
          {"primary shader", 26, 0x3030},
          {"secondary shader", 27, 0},
          {"reflected shader", 28, 0}},
         {{0, 5}, {1, 6}, {2, 7}, {3, 4}},
         0,
         {3, 0, 4, 0x440023u, 16, 0, 0, 0}},
        {RI_SHADER_CLASS_REFLECTANCE,
         "mirror",
         {{"ambient factor", 22, ANY},
          {"diffuse factor", 23, ANY},
          {"specular factor", 24, ANY},
          {"mirror factor", 10009, ANY},
          {"roughness", 26, ANY},
          {"reflectance kd", 11, 0},
          {"reflectance kt", 12, 0},
          {"ambient factor", 27, 0x1266650},
          {"diffuse factor", 28, 0x1266590},
          {"specular factor", 29, 0x1B0},
          {"mirror factor", 30, 0x1B0},
          {"roughness", 31, 0x1267410}},
         {{0, 7}, {1, 8}, {2, 9}, {3, 10}, {4, 11}},
         4,
         {3, 0, 4, 0x440023u, 0, 1, 0, 0}},
        {RI_SHADER_CLASS_REFLECTANCE,
         "glass",
         {{"specular factor", 10008, ANY},
          {"transmission factor", 10010, ANY},
          {"mirror factor", 24, ANY},
          {"roughness", 10005, ANY},
          {"refraction", 26, 0xA0},
          {"reflectance kd", 11, 0},
          {"reflectance kt", 12, 0},
          {"specular factor", 27, 0x100},
          {"transmission factor", 28, 0x1B0},
          {"mirror factor", 29, 0x1266230},
          {"roughness", 30, 0}},
         {{0, 7}, {1, 8}, {2, 9}, {3, 10}},
         4,
         {3, 0, 4, 0x440023u, 0, 1, 0, 0}},
    };
    return all;
}

class ClassicPrototypes : public ClassicShaderTest {};

TEST_F(ClassicPrototypes, AreRegisteredAsTabled) {
    for (const PrototypeRow &row : rows()) {
        SCOPED_TRACE(row.name);
        // The class is needed because a name can be used in more than one class, as "environment"
        // is.
        RtShaderPrototype *p = RiShaderPrototypeFind(row.cls, row.name);
        ASSERT_NE(p, nullptr);
        // The sizes must agree before the loop indexes both lists. A failed assertion leaves the
        // whole test, so later rows are not examined.
        ASSERT_EQ(count(p->parameters), row.args.size());
        for (RtNat32 i = 0; i < row.args.size(); ++i) {
            RtParameter *d = element(p->parameters, i);
            ASSERT_NE(d, nullptr);
            EXPECT_STREQ(d->name, row.args[i].name) << i;
            EXPECT_EQ(d->uid, row.args[i].id) << i;
            if (row.args[i].flags != ANY) {
                EXPECT_EQ(d->flags, row.args[i].flags) << i;
            }
        }
        // A prototype without histories must hold a null pointer, not an empty collection; "fog
        // light" is the row that exercises this.
        if (row.histories.empty()) {
            EXPECT_EQ(p->histories, nullptr);
        } else {
            ASSERT_EQ(count(p->histories), row.histories.size());
            for (RtNat32 i = 0; i < row.histories.size(); ++i) {
                // Each element of the histories is itself a collection of definitions, hence the
                // cast from the parameter pointer that the helper returns.
                auto *h = reinterpret_cast<RtCollection *>(element(p->histories, i));
                RtParameter *latest = nullptr, *earliest = nullptr;
                ASSERT_EQ(RiParameterHistoryGetLatestDef(h, &latest), 0u);
                ASSERT_EQ(RiParameterHistoryGetEarliestDef(h, &earliest), 0u);
                // Pointers are compared, so the history must refer to the very objects in the
                // parameter list and not to equal copies. For "ground fog", {4, 7} expects
                // parameter 4 (id 26) as the latest and parameter 7 (id 29) as the earliest.
                EXPECT_EQ(latest, element(p->parameters, row.histories[i].front())) << i;
                EXPECT_EQ(earliest, element(p->parameters, row.histories[i].back())) << i;
            }
        }
        EXPECT_EQ(count(p->uniforms), row.uniforms);
        // The rows differ only in two of these words: index 4 is 16 for "two planes" and "ray
        // cube", and index 5 is 1 for "ground fog", "mirror" and "glass".
        for (int i = 0; i < 8; ++i) EXPECT_EQ(p->defaultFlags[i], row.flags[i]) << i;
    }
    // Both "environment" shaders exist, one per class.
    EXPECT_NE(RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "environment"), nullptr);
    // This shader has no row in the table, so only its presence is checked here.
    EXPECT_NE(RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "wrapped mirror map"), nullptr);
    RtShaderPrototype *projector = RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, "projector");
    // Only as many leading bytes of the light data as this array holds are compared.
    const RtNat32 light[3] = {2, 128, 1};
    EXPECT_EQ(std::memcmp(projector->lightData, light, sizeof light), 0);
}

TEST_F(ClassicPrototypes, GpuTextsOfTheReflectances) {
    // Only the opening and closing statements are given, so the lines between them can change
    // without failing the test.
    struct Row {
        const char *name;
        const char *first, *last;
    } rows[] = {{"mirror", "float3 colour = (Params0.x*Ambient + Params0.y*Diffuse) * Co;", "Co = colour + Params0.w*envRGB;"},
                {"environment", "float3 colour = (Params0.x*Ambient + Params0.y*Diffuse) * Co;",
                 "Co = colour + Params0.w*envRGB;"},
                {"glass", "float3 colour = Params0.y*Diffuse*Co;", "Alpha = Params0.z;"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, r.name);
        ASSERT_NE(s, nullptr);
        const char *text = nullptr;
        ASSERT_EQ(RiShaderGetProgramText(s, 2, &text), 0u);
        // Must stop here on null, since building a std::string from a null pointer is undefined.
        ASSERT_NE(text, nullptr);
        const std::string t = text;
        EXPECT_EQ(t.find(r.first), 0u);
        // The last occurrence must end exactly where the text ends, so not even a trailing newline
        // is allowed. "Alpha = Params0.z;" has 18 characters, so in a text of 100 it has to start
        // at 82.
        EXPECT_EQ(t.rfind(r.last), t.size() - std::strlen(r.last));
    }
    RtShader *map = create(RI_SHADER_CLASS_REFLECTANCE, "wrapped mirror map");
    // Starts as null and the status is ignored, so the check passes whether the call leaves the
    // pointer alone or sets it to null.
    const char *none = nullptr;
    RiShaderGetProgramText(map, 2, &none);
    EXPECT_EQ(none, nullptr);
}

} // namespace
