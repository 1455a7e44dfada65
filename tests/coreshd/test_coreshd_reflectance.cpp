// The core reflectance shaders: their prototypes as registered at start
// (arguments, sources, ranges, histories, uniforms, flag words, entries, GPU
// bodies), the values their updates derive, and points shaded through the
// shading core with a distant light, checked against the reflectance
// formulas computed here.
#include <cstring>

#include "coreshd/prototype_rows.h"
#include "quarn/rilight.h"
#include "quarn/rireflect.h"
#include "quarn/rishadesetup.h"
#include "quarn/ritone.h"

namespace {

using namespace coreshd_rows;

constexpr double PI = 3.14159265358979323846;

constexpr RtVersion V56 = 0x05060300u, V60 = 0x06000300u;
// Shared by the plastic and phong rows. Params.x, y and z carry the ambient, diffuse and specular
// factors, and the highlight is added after the multiplication by Co, so the surface colour does
// not tint it.
const char *const PLASTIC_BODY =
    "   float3 colour = (Params.x*Ambient + Params.y*Diffuse) * Co;  Co = colour + (Params.z*Specular*SpecularColour);";

// The positions matter, because the tests below read uniforms by number: 0 is the exponent e, 1
// the whole exponent n, 2 the specular factor times the specular colour, 3 the three factors, 4
// the exponent for the GPU and 5 the plain specular colour.
std::vector<UniformRow> highlightUniforms() {
    return {{"Unnamed", RI_TYPE_FLOAT, 0x100, 0, 0},  {"Unnamed", RI_TYPE_INT32, 0x100, 0, 1},
            {"Unnamed", RI_TYPE_COLOUR, 0x100, 0, 2}, {"Params", RI_TYPE_HPOINT, 0x700, 0, 3},
            {"SpecExp", RI_TYPE_FLOAT, 0x1700, 5, 4}, {"SpecularColour", RI_TYPE_COLOUR, 0x700, 0, 5}};
}

// Expected tables, built on the first call and returned by reference afterwards. A pair in the
// history list holds two positions in the argument list: {0, 7} in plastic links the V60 "ambient
// factor" at 0 with the V56 one at 7. Inserting or moving an argument therefore shifts the history
// pairs, and also the positions used in the constraint checks.
const std::vector<ShaderRow> &shaders() {
    static const std::vector<ShaderRow> rows = {
        {"plastic",
         {{"ambient factor", 2, RI_TYPE_FLOAT, V60, 10006, 10006},
          {"diffuse factor", 1, RI_TYPE_FLOAT, V60, 23, 0},
          {"specular factor", 2, RI_TYPE_FLOAT, V60, 10008, 10008},
          {"roughness", 2, RI_TYPE_FLOAT, V60, 10005, 10005},
          {"specular colour", 1, RI_TYPE_COLOUR, V56, 26, 0},
          {"reflectance kd", 5, RI_TYPE_FLOAT, V56, 11, 0},
          {"reflectance kt", 5, RI_TYPE_FLOAT, V56, 12, 0},
          {"ambient factor", 1, RI_TYPE_FLOAT, V56, 27, 0},
          {"diffuse factor", 1, RI_TYPE_FLOAT, V56, 28, 0},
          {"specular factor", 1, RI_TYPE_FLOAT, V56, 29, 0},
          {"roughness", 1, RI_TYPE_FLOAT, V56, 30, 0}},
         {{0, 7}, {1, 8}, {2, 9}, {3, 10}},
         highlightUniforms(),
         {"Co", "specular_power"},
         0xE0020,
         PLASTIC_BODY},
        {"phong",
         {{"ambient factor", 2, RI_TYPE_FLOAT, V60, 10006, 10006},
          {"diffuse factor", 1, RI_TYPE_FLOAT, V60, 23, 0},
          {"specular factor", 2, RI_TYPE_FLOAT, V60, 10008, 10008},
          {"exponent", 1, RI_TYPE_FLOAT, V56, 25, 0},
          {"specular colour", 1, RI_TYPE_COLOUR, V56, 26, 0},
          {"reflectance kd", 5, RI_TYPE_FLOAT, V56, 11, 0},
          {"reflectance kt", 5, RI_TYPE_FLOAT, V56, 12, 0},
          {"ambient factor", 1, RI_TYPE_FLOAT, V56, 27, 0},
          {"diffuse factor", 1, RI_TYPE_FLOAT, V56, 28, 0},
          {"specular factor", 1, RI_TYPE_FLOAT, V56, 29, 0}},
         {{0, 7}, {1, 8}, {2, 9}},
         highlightUniforms(),
         {"Co", "phong_power"},
         0xE0020,
         PLASTIC_BODY},
        {"metal",
         {{"ambient factor", 2, RI_TYPE_FLOAT, V60, 10006, 10006},
          {"specular factor", 1, RI_TYPE_FLOAT, V60, 23, 0},
          {"roughness", 1, RI_TYPE_FLOAT, V60, 24, 0},
          {"reflectance kd", 5, RI_TYPE_FLOAT, V56, 11, 0},
          {"reflectance kt", 5, RI_TYPE_FLOAT, V56, 12, 0},
          {"ambient factor", 1, RI_TYPE_FLOAT, V56, 25, 0},
          {"specular factor", 1, RI_TYPE_FLOAT, V56, 26, 0},
          {"roughness", 1, RI_TYPE_FLOAT, V56, 27, 0}},
         {{0, 5}, {1, 6}, {2, 7}},
         {{"Unnamed", RI_TYPE_FLOAT, 0x100, 0, 0},
          {"Unnamed", RI_TYPE_INT32, 0x100, 0, 1},
          {"Params0", RI_TYPE_HPOINT, 0x700, 0, 2},
          {"SpecExp", RI_TYPE_FLOAT, 0x1700, 5, 3}},
         {"Co", "specular_power"},
         0xA0020,
         "    Co *= (Params0.x*Ambient + Params0.y*Specular);"},
        {"matte",
         {{"ambient factor", 2, RI_TYPE_FLOAT, V60, 10006, 10006},
          {"diffuse factor", 1, RI_TYPE_FLOAT, V60, 23, 0},
          {"reflectance kd", 5, RI_TYPE_FLOAT, V56, 11, 0},
          {"reflectance kt", 5, RI_TYPE_FLOAT, V56, 12, 0},
          {"ambient factor", 1, RI_TYPE_FLOAT, V56, 24, 0},
          {"diffuse factor", 1, RI_TYPE_FLOAT, V56, 25, 0}},
         {{0, 4}, {1, 5}},
         {{"Params0", RI_TYPE_HPOINT, 0x700, 0, 0}},
         {"Co"},
         0x60020,
         "   Co *= (Params0.x*Ambient + Params0.y*Diffuse);"},
        {"constant",
         {{"reflectance kd", 5, RI_TYPE_FLOAT, V56, 11, 0}, {"reflectance kt", 5, RI_TYPE_FLOAT, V56, 12, 0}},
         {},
         {},
         {},
         0x20,
         "   Co = Co;"},
    };
    return rows;
}

class CoreAReflectance : public CoreShaderTest {};

TEST_F(CoreAReflectance, PrototypesAreRegisteredWithTheirTables) {
    // These eight words are the same for all five shaders; what differs per shader, such as
    // 0xE0020 for plastic, sits in its row.
    const RtBitfield defaults[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    for (const ShaderRow &row : shaders()) expectPrototype(RI_SHADER_CLASS_REFLECTANCE, row, *this, defaults);
}

// Every own argument's constraints accept and refuse as the tables say; the
// arguments taken from the dictionary carry the dictionary's constraints.
TEST_F(CoreAReflectance, ArgumentConstraintsAcceptAndRefuseAsTheTablesSay) {
    // Position counts from 0 in the shader's argument list in shaders(), so {"plastic", 3} is the
    // newer roughness and {"plastic", 10} the older one.
    struct Check {
        const char *shader;
        RtNat32 position;
        int attribute; // 4 range, 3 soft range
        RtData value;
        int accepted; // 1, 0, or -1 for "no such constraint"
    };
    // One colour for each outcome: c05 lies within the soft range, cBig passes the range but fails
    // the soft range through its red 2, and cNeg fails the range because a single component is
    // -0.1.
    const RtData c05 = colour(0.5, 0.5, 0.5), cBig = colour(2, 0, 0), cNeg = colour(0, -0.1, 0);
    // The newer and older forms of an argument differ. Plastic's ambient factor at position 0
    // accepts 5 in its range and refuses 1.5 only in the soft range, whereas the older form at
    // position 7 already refuses 1.01 in its range and has no soft range.
    const Check checks[] = {
        {"plastic", 0, 4, real(5), 1},        {"plastic", 0, 4, real(-0.1), 0},   {"plastic", 0, 3, real(1.5), 0},
        {"plastic", 1, 4, real(3), 1},        {"plastic", 1, 4, real(-1), 0},     {"plastic", 1, 3, real(1.01), 0},
        {"plastic", 3, 4, real(0.0001), 1},   {"plastic", 3, 4, real(0), 0},      {"plastic", 3, 3, real(0.0009), 0},
        {"plastic", 4, 4, cBig, 1},           {"plastic", 4, 4, cNeg, 0},         {"plastic", 4, 3, c05, 1},
        {"plastic", 4, 3, cBig, 0},           {"plastic", 5, 4, real(0), -1},     {"plastic", 6, 3, real(0), -1},
        {"plastic", 7, 4, real(1), 1},        {"plastic", 7, 4, real(1.01), 0},   {"plastic", 7, 3, real(0), -1},
        {"plastic", 10, 4, real(0), 1},       {"plastic", 10, 4, real(-0.01), 0},
        {"phong", 3, 4, real(1000), 1},       {"phong", 3, 4, real(-1), 0},       {"phong", 3, 3, real(100), 1},
        {"phong", 3, 3, real(100.5), 0},      {"phong", 9, 4, real(2), 0},
        {"metal", 1, 4, real(7), 1},          {"metal", 1, 3, real(1.5), 0},      {"metal", 2, 4, real(0.00005), 0},
        {"metal", 2, 3, real(0.5), 1},        {"metal", 7, 4, real(1), 1},        {"metal", 7, 4, real(1.5), 0},
        {"matte", 1, 4, real(0), 1},          {"matte", 1, 4, real(-0.5), 0},     {"matte", 5, 4, real(1.5), 0},
        {"constant", 0, 4, real(9), -1},
    };
    for (const Check &c : checks) {
        RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, c.shader);
        ASSERT_NE(p, nullptr);
        RtParameter *d = element(p->parameters, c.position);
        ASSERT_NE(d, nullptr);
        RtParamConstraint *k = c.attribute == 4 ? d->constraint4 : d->constraint3;
        // Rows marked -1 must have no constraint at all and stop here, before the pointer would be
        // used.
        if (c.accepted < 0) {
            EXPECT_EQ(k, nullptr) << c.shader << " " << c.position << " " << c.attribute;
            continue;
        }
        ASSERT_NE(k, nullptr) << c.shader << " " << c.position << " " << c.attribute;
        // Starts at 2, which is neither answer, so a check that never wrote its result would fail
        // whichever outcome the row expects.
        RtBoolean valid = 2;
        EXPECT_EQ(RiParamConstraintCheckValue(k, &c.value, &valid), 0u);
        EXPECT_EQ(valid, (RtBoolean)c.accepted) << c.shader << " " << c.position << " " << c.attribute;
    }
}

// Values are read straight after creation, before any set(). The shading test further down leans
// on defaults as well: its phong shader sets the exponent alone, so 0.1, 0.75 and 0.5 appear there
// as literals.
TEST_F(CoreAReflectance, DefaultsOfOwnAndCopiedArguments) {
    struct Row {
        const char *shader;
        const char *arg;
        double value;
    } rows[] = {
        {"plastic", "ambient factor", 0.1}, {"plastic", "diffuse factor", 0.75}, {"plastic", "specular factor", 0.5},
        {"plastic", "roughness", 0.1},      {"plastic", "reflectance kt", 0},    {"phong", "exponent", 10},
        {"metal", "specular factor", 1},    {"metal", "roughness", 0.25},        {"matte", "diffuse factor", 1},
    };
    for (const Row &r : rows) {
        RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, r.shader);
        ASSERT_NE(s, nullptr);
        EXPECT_DOUBLE_EQ(argOf(s, r.arg).u.d, r.value) << r.shader << " " << r.arg;
    }
    RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "plastic");
    const RtData c = argOf(s, "specular colour");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.u.dv[i], 1.0);
}

// The exponents the updates derive: e from the roughness (or the phong
// exponent) and the whole exponent n.
TEST_F(CoreAReflectance, UpdatesDeriveTheExponents) {
    // Here e is expected in uniform 0, n in uniform 1 and gpu in the SpecExp uniform. An n of 0
    // means that no whole exponent applies.
    struct Row {
        const char *shader;
        const char *arg;
        double value;
        double e;
        RtInt32 n;
        double gpu;
    } rows[] = {
        {"plastic", "roughness", 0.1, 10, 10, 10},
        {"plastic", "roughness", 0.3, 1 / 0.3, 0, 1 / 0.3},
        {"plastic", "roughness", 0.333, 1 / 0.333, 3, 1 / 0.333},
        {"plastic", "roughness", 0.2501, 1 / 0.2501, 4, 1 / 0.2501},
        {"plastic", "roughness", 0.0005, 1000, 1000, 1000},
        {"metal", "roughness", 0.25, 4, 4, 4},
        {"metal", "roughness", 0.0009, 1000, 1000, 1000},
        {"phong", "exponent", 0.5, 1, 1, 0.5},
        {"phong", "exponent", 20.004, 20.004, 20, 20.004},
        {"phong", "exponent", 7.995, 7.995, 8, 7.995},
        {"phong", "exponent", 1e12, 1e12, 0, 1e12},
    };
    // Roughness 0.333 gives e = 3.003, close enough to 3 for n = 3, while 0.3 gives 3.333 and n =
    // 0. Rounding goes to the nearest whole number, as 7.995 gives 8. Roughness 0.0005 would give
    // 2000 but e stops at 1000. A phong exponent of 0.5 is raised to 1 in e, yet the GPU uniform
    // keeps 0.5. The exponent 1e12 is whole but too large for RtInt32, and n is 0.
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.shader) + " " + std::to_string(r.value));
        // A new instance per row, so no setting carries over from the row before.
        RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, r.shader);
        ASSERT_NE(s, nullptr);
        set(s, r.arg, real(r.value));
        // The tolerance is relative, because e runs from 1 to 1e12 and a fixed one could not suit
        // both ends.
        EXPECT_NEAR(uniformOf(s, 0).u.d, r.e, 1e-12 * r.e);
        EXPECT_EQ(uniformOf(s, 1).u.i32, r.n);
        // Metal has neither a tint nor a SpecularColour uniform, which puts its SpecExp at
        // position 3 instead of 4.
        const RtNat32 gpu = std::string(r.shader) == "metal" ? 3 : 4;
        EXPECT_NEAR(uniformOf(s, gpu).u.d, r.gpu, 1e-12 * r.gpu);
    }
}

TEST_F(CoreAReflectance, UpdatesSetTheInternalKdAndTheGpuUniforms) {
    RtShader *plastic = create(RI_SHADER_CLASS_REFLECTANCE, "plastic");
    set(plastic, "ambient factor", real(0.2));
    set(plastic, "diffuse factor", real(0.6));
    set(plastic, "specular factor", real(0.4));
    set(plastic, "specular colour", colour(1, 0.5, 0.25));
    // For plastic the internal kd follows the diffuse factor, and kt stays 0.
    EXPECT_DOUBLE_EQ(argOf(plastic, "reflectance kd").u.d, 0.6);
    EXPECT_DOUBLE_EQ(argOf(plastic, "reflectance kt").u.d, 0);
    const RtData tint = uniformOf(plastic, 2), params = uniformOf(plastic, 3), sc = uniformOf(plastic, 5);
    // The tint is the specular factor times the specular colour: 0.4 * (1, 0.5, 0.25) = (0.4, 0.2,
    // 0.1). SpecularColour keeps the unscaled colour, since the GPU body multiplies by Params.z
    // itself.
    const double expectTint[3] = {0.4, 0.2, 0.1}, expectSc[3] = {1, 0.5, 0.25}, expectParams[3] = {0.2, 0.6, 0.4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(tint.u.dv[i], expectTint[i]);
        EXPECT_DOUBLE_EQ(sc.u.dv[i], expectSc[i]);
        EXPECT_DOUBLE_EQ(params.u.dv[i], expectParams[i]);
    }

    RtShader *metal = create(RI_SHADER_CLASS_REFLECTANCE, "metal");
    set(metal, "specular factor", real(1));
    // Metal has no diffuse factor; its kd is what the specular factor leaves over, 1 - 1 = 0 here
    // and 1 - 0.25 = 0.75 below.
    EXPECT_DOUBLE_EQ(argOf(metal, "reflectance kd").u.d, 0);
    set(metal, "specular factor", real(0.25));
    set(metal, "ambient factor", real(0.3));
    EXPECT_DOUBLE_EQ(argOf(metal, "reflectance kd").u.d, 0.75);
    EXPECT_DOUBLE_EQ(uniformOf(metal, 2).u.dv[0], 0.3);
    EXPECT_DOUBLE_EQ(uniformOf(metal, 2).u.dv[1], 0.25);

    RtShader *matte = create(RI_SHADER_CLASS_REFLECTANCE, "matte");
    set(matte, "diffuse factor", real(0.8));
    EXPECT_DOUBLE_EQ(argOf(matte, "reflectance kd").u.d, 0.8);
    // The ambient factor was not set on this instance, so 0.1 is its default.
    EXPECT_DOUBLE_EQ(uniformOf(matte, 0).u.dv[0], 0.1);
    EXPECT_DOUBLE_EQ(uniformOf(matte, 0).u.dv[1], 0.8);
}

TEST_F(CoreAReflectance, ConstantAddsCoToWhateverTheMaskHeld) {
    RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "constant");
    ASSERT_NE(s, nullptr);
    // Bits are planted first to show that the initialise function merges its own bit instead of
    // overwriting the word: 0x40001 | 0x20 = 0x40021.
    block(s)->flags[7] = 0x40001;
    RiShaderReflectanceConstantInitialise(block(s));
    EXPECT_EQ(flag(s, 7), 0x40021u);
    // Its shade leaves the colour as it came.
    RtShadingGlobals *g = globals();
    g->Co[0] = 0.3, g->Co[1] = 0.6, g->Co[2] = 0.9;
    ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
    // Compared exactly, without a tolerance, because a shade that leaves Co alone introduces no
    // rounding.
    EXPECT_EQ(g->Co[0], 0.3);
    EXPECT_EQ(g->Co[1], 0.6);
    EXPECT_EQ(g->Co[2], 0.9);
}

// ---- Shading through the shading core ---------------------------------------------

double g_dir[3] = {0, 0, 1};

RtStatus evaluateDistant(RtLight *light, RtLightContext **context) {
    RtLightSample *s = (*context)->sample;
    std::memcpy(s->colour, light->colour, sizeof s->colour);
    std::memcpy(s->direction, g_dir, sizeof g_dir);
    const RtDouble *n = (*context)->normal;
    s->cosine = n[0] * g_dir[0] + n[1] * g_dir[1] + n[2] * g_dir[2];
    s->distance = s->squaredDistance = s->inverseDistance = 1;
    return 0;
}

// The light's colour is written directly into its data, so its update entry has nothing to derive
// and just reports success.
RtStatus updateNothing(void *) { return 0; }

// A scene of one distant stand-in light (the light shaders are another
// library's) lighting the plane z = 0, seen along -z.
class CoreAReflectanceShading : public CoreShaderTest {
protected:
    // The steps build on each other: prototype, light data, instance, method, light list, image. A
    // failed ASSERT leaves this function early, yet GoogleTest still calls TearDown, so the
    // members must be usable there in a half-built state.
    void SetUp() override {
        CoreShaderTest::SetUp();
        const RtStatus st =
            createShader(RI_SHADER_CLASS_LIGHT, "test distant", {arg("intensity", makeDouble(1))});
        RtData update = makeFunc((RtFunc)updateNothing);
        RiShaderSetEntry(4, &update);
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
        RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, "test distant");
        ASSERT_NE(p, nullptr);
        // Written into the prototype before RiShaderCreate makes the instance from it.
        const RtNat32 data[3] = {RI_LIGHT_MODEL_ONE_SAMPLE, RI_LIGHT_TYPE_DISTANT, 0};
        std::memcpy(p->lightData, data, sizeof data);
        light = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "test distant");
        ASSERT_NE(light, nullptr);
        auto *l = static_cast<RtLight *>(RiShaderGetData(light));
        // Must agree with lightColour at the end of the class, from which the expected values are
        // computed.
        l->colour[0] = 1, l->colour[1] = 0.5, l->colour[2] = 0.25;
        RiLightSetMethod(l, RI_LIGHT_METHOD_EVALUATE, (RtFunc)evaluateDistant);
        void *items[1] = {light};
        lights = RiGenericListCreate(1, items);
        ASSERT_EQ(RiLightListSet(lights), 0u);
        ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    }
    // Takes things down in reverse: the image ends first, then the active light list is unset
    // before the list is destroyed, and the light goes after the list that refers to it. The light
    // is tested for null because SetUp may have stopped before creating it.
    void TearDown() override {
        RiShadingTerminateImage();
        RiLightListSet(nullptr);
        RiShaderReferenceDestroy(lights, 0);
        if (light) RiShaderDestroy(light);
        CoreShaderTest::TearDown();
    }
    // Shades the point at the origin with the light at `degrees` from the
    // normal, the given ambient light and surface colour; answers Co.
    std::array<double, 3> shade(RtShader *s, double degrees, const double ambient[3], const double surface[3]) {
        // The light swings in the xz plane: 0 degrees puts it along the normal, 60 degrees gives
        // the direction (0.866, 0, 0.5).
        const double t = degrees * PI / 180;
        g_dir[0] = std::sin(t), g_dir[1] = 0, g_dir[2] = std::cos(t);
        const RtDouble p[3] = {0, 0, 0}, n[3] = {0, 0, 1};
        // The light state of the previous call is ended before the new point is set up, since
        // g_dir has just changed. EXPECT is used throughout because ASSERT needs a function that
        // returns void.
        EXPECT_EQ(RiShadingTerminateLights(), 0u);
        EXPECT_EQ(RiShadingInitialisePoint(p, n), 0u);
        RtShadingGlobals *g = globals();
        // The eye looks straight down the normal. Therefore the mirrored eye ray is the normal
        // itself and the halfway vector lies at half the light's angle, which the expected
        // formulas rely on.
        g->unitI[0] = 0, g->unitI[1] = 0, g->unitI[2] = -1;
        std::memcpy(g->ambient, ambient, sizeof g->ambient);
        std::memcpy(g->Co, surface, sizeof g->Co);
        // No real power is negative, so a shader that used one of these before it was computed, or
        // one left from an earlier call, would show up in the colour.
        g->specular_power = g->phong_power = -7;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        return {g->Co[0], g->Co[1], g->Co[2]};
    }
    // Starts null so that TearDown can tell whether the light was created.
    RtShader *light = nullptr;
    RtGenericReference *lights = nullptr;
    const double lightColour[3] = {1, 0.5, 0.25};
};

TEST_F(CoreAReflectanceShading, ShadedColoursFollowTheReflectanceFormulas) {
    const double ambient[3] = {0.2, 0.3, 0.4}, surface[3] = {0.9, 0.6, 0.3};
    RtShader *plastic = create(RI_SHADER_CLASS_REFLECTANCE, "plastic");
    set(plastic, "ambient factor", real(0.5));
    set(plastic, "diffuse factor", real(0.7));
    set(plastic, "specular factor", real(0.4));
    set(plastic, "roughness", real(0.333)); // e = 3.003, the whole exponent 3 serves the highlight
    set(plastic, "specular colour", colour(1, 0.5, 0));
    RtShader *phong = create(RI_SHADER_CLASS_REFLECTANCE, "phong");
    set(phong, "exponent", real(6.5)); // no whole exponent
    RtShader *metal = create(RI_SHADER_CLASS_REFLECTANCE, "metal");
    set(metal, "roughness", real(1 / 5.004)); // e = 5.004, the whole exponent 5 serves the highlight
    set(metal, "specular factor", real(0.6));
    RtShader *matte = create(RI_SHADER_CLASS_REFLECTANCE, "matte");
    set(matte, "ambient factor", real(0.3));
    set(matte, "diffuse factor", real(0.9));

    // At 0 degrees every cosine is 1, which isolates the factors; at 60 the Lambert and mirror
    // cosines are 0.5 while the halfway cosine is 0.866, so a mix-up between the two highlight
    // models changes the result.
    for (double degrees : {0.0, 25.0, 60.0}) {
        SCOPED_TRACE(degrees);
        const double t = degrees * PI / 180;
        const double lambert = std::cos(t);      // N.L
        const double blinn = std::cos(t / 2);    // N.H, H halfway between L and the eye
        const double mirror = std::cos(t);       // R.L, R the mirrored eye ray
        auto co = shade(plastic, degrees, ambient, surface);
        // Specular factor times specular colour, 0.4 * (1, 0.5, 0); blue gets no highlight at all.
        const double tint[3] = {0.4, 0.2, 0};
        // For red at 0 degrees this gives (0.5 * 0.2 + 0.7) * 0.9 + 0.4 = 1.12, so results above 1
        // are not clamped. The power has to be the whole 3: at 60 degrees, 3.003 would shift the
        // highlight by about 0.0003, far outside the tolerance.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(co[c],
                        (0.5 * ambient[c] + 0.7 * lambert * lightColour[c]) * surface[c] +
                            std::pow(blinn, 3) * lightColour[c] * tint[c],
                        1e-12);
        co = shade(phong, degrees, ambient, surface);
        // The exponent 6.5 has no whole number near it, so the power is taken with the fraction.
        // The highlight uses the mirror cosine here, not the halfway one.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(co[c],
                        (0.1 * ambient[c] + 0.75 * lambert * lightColour[c]) * surface[c] +
                            std::pow(mirror, 6.5) * lightColour[c] * 0.5,
                        1e-12);
        co = shade(metal, degrees, ambient, surface);
        // Unlike plastic, the surface colour multiplies the highlight too, and there is no diffuse
        // term. The ambient factor 0.1 is the default.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(co[c], (0.6 * std::pow(blinn, 5) * lightColour[c] + 0.1 * ambient[c]) * surface[c], 1e-12);
        co = shade(matte, degrees, ambient, surface);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(co[c], (0.9 * lambert * lightColour[c] + 0.3 * ambient[c]) * surface[c], 1e-12);
    }
}

TEST_F(CoreAReflectanceShading, MatteWithoutLightIsBlackWhateverTheSurface) {
    RtShader *matte = create(RI_SHADER_CLASS_REFLECTANCE, "matte");
    set(matte, "ambient factor", real(0));
    auto *l = static_cast<RtLight *>(RiShaderGetData(light));
    // The light method copies this colour at each evaluation, so the change takes effect in the
    // next shade(). It needs no restoring, as GoogleTest builds a new fixture for every test.
    l->colour[0] = l->colour[1] = l->colour[2] = 0; // a black diffuse term
    // The ambient light is deliberately not black: its contribution must vanish through the zero
    // ambient factor alone.
    const double ambient[3] = {0.5, 0.5, 0.5}, surface[3] = {1, 0.7, 0.2};
    auto co = shade(matte, 30, ambient, surface);
    for (double c : co) EXPECT_EQ(c, 0.0);
}

} // namespace
