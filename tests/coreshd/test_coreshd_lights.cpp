// The core light shaders "spot", "point", "distant", "eye" and "ambient":
// their prototypes (arguments, ranges, histories, uniforms, flag words and
// light data), and points lit by them through the shading core, checked
// against the light formulas computed here.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rilight.h"
#include "quarn/rireflect.h"
#include "quarn/ritone.h"
#include "quarn/rishadexec.h"
#include "quarn/rishslte.h"
#include "quarn/riunits.h"
#include "rishaddb/shaddbint.h"
#include "coreshd/values.h"
#include "shader/shader_fixture.h"

// The photometry module is not part of this build: a linear stand-in for
// its conversion (radiometric colour = value times colour) makes the
// conversions of the light units observable.
extern "C" RtStatus RiPhotoConvertToRadio(RtDouble value, const RtDouble colour[3], RtDouble rgb[3]) {
    for (int k = 0; k < 3; ++k) rgb[k] = value * colour[k];
    return 0;
}

namespace {

constexpr double PI = 3.141592653589793;
// The status the power methods return when they are handed no light.
constexpr RtStatus NULL_LIGHT = 16;

using namespace coreshd_values;

// The quadratic smooth step the spot's soft edge uses.
double smooth(double e0, double e1, double x) {
    // The two clamps come first so that equal edges never reach the division: with e0 equal to e1,
    // any ordinary x meets one of them. A cone without a soft edge relies on this.
    if (x <= e0) return 0;
    if (x >= e1) return 1;
    const double t = (x - e0) / (e1 - e0);
    // Two parabolas that meet at t = 0.5 with value 0.5. For edges 0 and 1, x = 0.25 gives 2 *
    // 0.0625 = 0.125 and x = 0.75 gives 1 - 0.125 = 0.875.
    return t <= 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}
double norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Starts every test with the dictionary and the five light prototypes in place and no diagnostics
// recorded. Tests make instances with make(), change arguments with set() or force(), call
// update() to carry them into the light and its uniforms, and then read uniforms, powers or
// samples. The fixture owns the instances.
class CoreBLights : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        // The dictionary goes first because the lights take "intensity" and "shadows" from it;
        // without it those definitions could not succeed.
        ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
        for (auto define : {RiShaderDefineLightAmbient, RiShaderDefineLightDistant, RiShaderDefineLightEye,
                            RiShaderDefineLightPoint, RiShaderDefineLightSpot})
            ASSERT_EQ(define(), 0u);
        // Every global, flag word, entry and body was taken without a word.
        EXPECT_EQ(numbers(), std::vector<RtInt32>{});
        // Later tests compare the recorded warnings exactly, so nothing from the set-up may remain
        // in the list.
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        // The instances go before the base class tears down the environment they were made in.
        for (RtShader *s : shaders) RiShaderDestroy(s);
        ShaderTest::TearDown();
    }

    RtShader *make(const char *name) {
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_LIGHT, name);
        EXPECT_NE(s, nullptr) << name;
        // Registers the shader for destruction in TearDown, so tests must not destroy it
        // themselves. On failure null is returned after a non-fatal check, which is why callers
        // assert the result.
        if (s) shaders.push_back(s);
        return s;
    }
    static RtLight *lightOf(RtShader *s) { return static_cast<RtLight *>(RiShaderGetData(s)); }
    // Goes through the normal argument call and expects it to succeed, so it suits valid values
    // only. The tests call update() afterwards before they look at the effect.
    static void set(RtShader *s, const char *name, RtData v) { EXPECT_EQ(RiShaderSetArg(s, name, &v), 0u) << name; }
    // Writes a value past the argument checks, as an archive or an older
    // caller may leave it.
    static void force(RtShader *s, RtNat32 position, RtData v) {
        // Works by position, not by name, so the numbers passed in must match the order of the
        // argument tables below, for example 5 for the spot's "cone angle".
        RtData *slot = param(s, position);
        ASSERT_NE(slot, nullptr);
        *slot = v;
    }
    static RtData *param(RtShader *s, RtNat32 position) {
        RtData out{};
        // Request 6 yields a pointer to the stored value rather than a copy, which is what lets
        // force() change the argument in place.
        if (RiShaderArgBlockGet(lightOf(s)->argBlock, 6, position, &out) != 0) return nullptr;
        return static_cast<RtData *>(out.u.ptr);
    }
    static RtData uniformOf(RtShader *s, RtNat32 i) {
        RtData out{};
        EXPECT_EQ(RiShaderGetUniform(s, i, &out), 0u);
        return out;
    }
    static void update(RtShader *s) {
        // The shader's own update entry runs before the generic light initialisation, and both
        // must succeed. An ASSERT here leaves just this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(RiShaderExecuteEntry(s, 4, nullptr), 0u);
        ASSERT_EQ(RiLightGenericLightInitialise(lightOf(s)), 0u);
    }
    // The light's sample at a point through the shading core (fall-off and
    // shadows applied), or null when the point gets no light.
    static RtLightSample *sampleAt(RtShader *s, const double p[3], const double *n) {
        // An unlit point is not an error: the call returns 0 and samples stays null. Callers may
        // pass a null normal to ask for the light without any facing test.
        RtLightSample *samples = nullptr;
        EXPECT_EQ(RiLightIlluminatePoint(s, 0, nullptr, nullptr, p, n, 0, 1, 0.1, &samples), 0u);
        return samples;
    }
    static std::vector<RtInt32> warnings943() {
        std::vector<RtInt32> out;
        // Collects the refused unit value, the first argument of each warning, so a test can
        // compare both the number of warnings and their contents in one step.
        for (auto &d : capturedDiagnostics())
            if (d.number == 943 && d.module == 73) out.push_back((RtInt32)d.args[0].u.n32);
        return out;
    }

    // Instances made through make(), in order of creation; destroyed in TearDown even if a test
    // stops early.
    std::vector<RtShader *> shaders;
};

// ---- Prototypes ------------------------------------------------------------------------

// What a constraint must accept and refuse.
struct Bounds {
    // NONE means that the constraint pointer itself must be null. A RANGE with both flags off
    // still demands a constraint object, but one that lets large values of either sign through.
    enum Kind { NONE, RANGE, LIST, MASK } kind;
    double lo, hi;
    bool hasLo, hasHi;
    std::vector<RtNat32> values; // LIST: the allowed values; MASK: the mask
};
Bounds none() { return {Bounds::NONE, 0, 0, false, false, {}}; }
Bounds range(double lo, double hi) { return {Bounds::RANGE, lo, hi, true, true, {}}; }
Bounds atLeast(double lo) { return {Bounds::RANGE, lo, 0, true, false, {}}; }
// Not the same as none(): the constraint must exist even though neither limit applies.
Bounds unbounded() { return {Bounds::RANGE, 0, 0, false, false, {}}; }
Bounds list(std::vector<RtNat32> v) { return {Bounds::LIST, 0, 0, false, false, std::move(v)}; }
Bounds mask(RtNat32 m) { return {Bounds::MASK, 0, 0, false, false, {m}}; }

// One expected argument. Its place in the table is its position in the prototype. range is checked
// against constraint4 and soft against constraint3.
struct Row {
    const char *name;
    RtType type;
    RtBitfield kind;
    RtNat32 id;
    RtVersion version;
    double def; // the default (every component of a triple); a Boolean or integer as a number
    Bounds range, soft;
};

bool accepts(RtParamConstraint *c, RtType type, double v) {
    RtData d{};
    d.type = type;
    // A triple gets the same value in its three components, so a limit is probed on all of them
    // together and not one by one.
    if (type == RI_TYPE_COLOUR || type == RI_TYPE_POINT)
        d.u.dv[0] = d.u.dv[1] = d.u.dv[2] = v;
    else if (type == RI_TYPE_FLOAT)
        d.u.d = v;
    else
        d.u.i32 = (RtInt32)v;
    RtBoolean valid = 0;
    // A failed call counts as a refusal, so a constraint of the wrong type cannot pass as
    // accepting.
    return RiParamConstraintCheckValue(c, &d, &valid) == 0 && valid;
}

void expectBounds(RtParamConstraint *c, RtType type, const Bounds &b, const char *what) {
    SCOPED_TRACE(what);
    if (b.kind == Bounds::NONE) {
        EXPECT_EQ(c, nullptr);
        return;
    }
    ASSERT_NE(c, nullptr);
    // Types stored as whole words are probed one unit beyond a limit, the others 1e-6 beyond.
    // "shadow quality" with 1 to 16 must take 1 and 16 and refuse 0 and 17; "shadow softness" must
    // take 0.1 and refuse 0.099999.
    const bool integral = type != RI_TYPE_FLOAT && type != RI_TYPE_COLOUR && type != RI_TYPE_POINT;
    const double step = integral ? 1 : 1e-6;
    switch (b.kind) {
    case Bounds::RANGE:
        if (b.hasLo) {
            EXPECT_TRUE(accepts(c, type, b.lo));
            EXPECT_FALSE(accepts(c, type, b.lo - step));
        } else {
            // Open sides are probed with huge numbers that do not fit a 32-bit integer, so
            // atLeast() and unbounded() are meant for real types and triples. The tables give
            // their integer ranges both limits.
            EXPECT_TRUE(accepts(c, type, -1e25));
        }
        if (b.hasHi) {
            EXPECT_TRUE(accepts(c, type, b.hi));
            EXPECT_FALSE(accepts(c, type, b.hi + step));
        } else {
            EXPECT_TRUE(accepts(c, type, 1e25));
        }
        break;
    case Bounds::LIST: {
        RtNat32 top = 0;
        // Tries the listed values and remembers the largest, so that the next integer can serve as
        // a value outside the list.
        for (RtNat32 v : b.values) {
            EXPECT_TRUE(accepts(c, type, v)) << v;
            top = std::max(top, v);
        }
        // A Boolean takes any non-zero word as true.
        if (type != RI_TYPE_BOOLEAN) {
            EXPECT_FALSE(accepts(c, type, top + 1));
        }
        // The size stands for one particular list, {0, 5, 6, 8}. Another list of four values that
        // contains 1 would fail here and would need a different test.
        if (b.values.size() == 4) {
            EXPECT_FALSE(accepts(c, type, 1)); // the distant units skip 1
        }
        break;
    }
    case Bounds::MASK:
        EXPECT_TRUE(accepts(c, type, b.values[0]));
        // Adding one to a mask of consecutive low bits gives the first bit outside it: 0xF becomes
        // 0x10 and 0x1F becomes 0x20. A mask with gaps would not work with this probe.
        EXPECT_FALSE(accepts(c, type, b.values[0] + 1));
        break;
    default: break;
    }
}

RtParameter *element(RtCollection *c, RtNat32 i) {
    void *e = nullptr;
    // Gives null for a position past the end or any other failure, so the caller decides whether
    // that is fatal.
    return RiCollectionGetElement(c, RI_INDEX_INSERTION, i, &e) == 0 ? static_cast<RtParameter *>(e) : nullptr;
}
RtNat32 countOf(RtCollection *c) {
    RtNat32 n = 0;
    // A null collection counts as empty, which lets a prototype without one be compared with an
    // expected count of 0.
    if (c) RiCollectionGetCount(c, RI_INDEX_INSERTION, &n);
    return n;
}

constexpr RtVersion V56 = 0x05060300u, V60 = 0x06000300u, V72 = 0x07020300u;
constexpr RtType F = RI_TYPE_FLOAT, C = RI_TYPE_COLOUR, P = RI_TYPE_POINT, E = RI_TYPE_ENUM, B = RI_TYPE_BOOLEAN,
                 BF = RI_TYPE_BITFIELD, I = RI_TYPE_INT32;

// The shadow rows every shadowing light shares, from "shadow type" on.
std::vector<Row> shadowRows(RtNat32 id) {
    // The seven ids are consecutive from the given start: the spot passes 31 and gets 31 to 37,
    // the point and distant lights pass 27 and get 27 to 33. The order matters as well, since the
    // rows are appended as they stand.
    return {
        {"shadow type", E, 1, id, V56, 1, list({1, 2}), none()},
        {"shadow transparency", BF, 1, id + 1, V56, 8, mask(0xF), none()},
        {"shadow acceleration", BF, 1, id + 2, V56, 0, mask(0x1F), none()},
        {"shadow resolution", I, 1, id + 3, V56, 256, range(0, 8000), range(50, 2048)},
        {"shadow quality", I, 1, id + 4, V60, 4, range(1, 16), range(4, 9)},
        {"shadow softness", F, 1, id + 5, V56, 1, range(0.1, 20), range(1, 4)},
        {"shadow tolerance", F, 1, id + 6, V60, 0, range(0, 1), range(0, 0.1)},
    };
}

struct Table {
    const char *shader;
    std::vector<Row> rows;
};

// Builds the expected parameter lists in insertion order. That order fixes the positions used by
// force(): the spot has its units at 17, the point light at 13 and the distant light at 12.
// Inserting a row shifts the positions after it, and the tests that use them must follow.
std::vector<Table> argumentTables() {
    // For rows of kind 2 the test compares the definition object with the dictionary's and goes no
    // further, so their default and bounds here are not evaluated.
    const Row intensity = {"intensity", F, 2, 10017, V60, 1, none(), none()};
    const Row shadows = {"shadows", B, 2, 10024, V60, 0, none(), none()};
    const Row colour23 = {"colour", C, 1, 23, V56, 1, atLeast(0), range(0, 1)};
    // The id 0 is a placeholder: "fall off" has a different number in each light, so it is filled
    // in after the row has been copied into a table.
    const Row fallOff = {"fall off", E, 1, 0, V56, 1, list({1, 2, 3, 4, 5}), none()};
    std::vector<Row> spot = {intensity,
                             colour23,
                             {"location", P, 0x81, 24, V72, -1, unbounded(), none()},
                             {"to", P, 0x81, 25, V72, 0, unbounded(), none()},
                             fallOff,
                             {"cone angle", F, 1, 27, V56, 60, range(0, 179), range(1, 179)},
                             {"cone delta angle", F, 1, 28, V56, 5, range(0, 89.5), range(1, 20)},
                             {"beam distribution", F, 1, 29, V56, 2, atLeast(0), range(0, 5)},
                             shadows};
    // Index 4 must be the "fall off" row; a row added before it would have its id overwritten
    // instead.
    spot[4].id = 26;
    for (const Row &r : shadowRows(31)) spot.push_back(r);
    // The rows from the second "shadow tolerance" on repeat earlier names at version 5.6. They are
    // the older halves of the histories: "location" 42 belongs to 24, "shadow quality" 46 to 35
    // and "shadow tolerance" 47 to 37.
    const std::vector<Row> spotTail = {
        {"colour temperature", F, 1, 38, V56, 0, range(0, 50000), range(150, 50000)},
        {"intensity units", E, 1, 39, V56, 0, list({0, 1, 2, 3, 4}), none()},
        {"scattering", B, 1, 40, V56, 0, none(), none()},
        {"forwards", B, 1, 41, V56, 0, none(), none()},
        {"shadow tolerance", F, 1, 47, V56, 0, range(0, 1), none()},
        {"location", P, 1, 42, V56, -1, unbounded(), none()},
        {"to", P, 1, 43, V56, 0, unbounded(), none()},
        {"intensity", F, 1, 44, V56, 1, unbounded(), range(0, 10)},
        {"shadows", B, 1, 45, V56, 0, none(), list({0, 1})},
        {"shadow quality", I, 1, 46, V56, 4, range(1, 16), none()},
    };
    spot.insert(spot.end(), spotTail.begin(), spotTail.end());

    std::vector<Row> point = {intensity, colour23, {"location", P, 0x81, 24, V72, 0, unbounded(), none()}, fallOff,
                              shadows};
    // The point light has no "to", so "fall off" stands one place earlier than in the spot, at
    // index 3.
    point[3].id = 25;
    for (const Row &r : shadowRows(27)) point.push_back(r);
    // As for the spot, the repeated names are older forms: 41 pairs with the shadow quality 31 and
    // 42 with the shadow tolerance 33.
    const std::vector<Row> pointTail = {
        {"colour temperature", F, 1, 34, V56, 0, range(0, 50000), range(150, 50000)},
        {"intensity units", E, 1, 35, V56, 0, list({0, 1, 2, 3, 4}), none()},
        {"scattering", B, 1, 36, V56, 0, none(), none()},
        {"forwards", B, 1, 37, V56, 0, none(), none()},
        {"shadow tolerance", F, 1, 42, V56, 0, range(0, 1), none()},
        {"location", P, 1, 38, V56, 0, unbounded(), none()},
        {"intensity", F, 1, 39, V56, 1, unbounded(), none()},
        {"shadows", B, 1, 40, V56, 0, none(), list({0, 1})},
        {"shadow quality", I, 1, 41, V56, 4, range(1, 16), none()},
    };
    point.insert(point.end(), pointTail.begin(), pointTail.end());

    // A distant light has no "fall off", so no id needs patching here.
    std::vector<Row> distant = {intensity, colour23, {"location", P, 0x81, 24, V72, -1, unbounded(), none()},
                                {"to", P, 0x81, 25, V72, 0, unbounded(), none()}, shadows};
    for (const Row &r : shadowRows(27)) distant.push_back(r);
    // The units come before the colour temperature, the reverse of the spot and the point light,
    // so positions 12 and 13 swap their meaning. The older "location" and "to" have no constraint
    // object, while the spot's have one without limits.
    const std::vector<Row> distantTail = {
        {"intensity units", E, 1, 34, V56, 0, list({0, 5, 6, 8}), none()},
        {"colour temperature", F, 1, 35, V56, 0, range(0, 50000), range(150, 50000)},
        {"scattering", B, 1, 36, V56, 0, none(), none()},
        {"shadow tolerance", F, 1, 42, V56, 0, range(0, 1), none()},
        {"location", P, 1, 37, V56, -1, none(), none()},
        {"to", P, 1, 38, V56, 0, none(), none()},
        {"intensity", F, 1, 39, V56, 1, unbounded(), range(0, 10)},
        {"shadows", B, 1, 40, V56, 0, none(), list({0, 1})},
        {"shadow quality", I, 1, 41, V56, 4, range(1, 16), none()},
    };
    distant.insert(distant.end(), distantTail.begin(), distantTail.end());

    // The two lights without shadows are short enough to be written out. Their colour has id 22
    // rather than 23 and stands first, before the intensity.
    const std::vector<Row> eye = {{"colour", C, 1, 22, V56, 1, atLeast(0), range(0, 1)},
                                  intensity,
                                  {"intensity", F, 1, 24, V56, 1, unbounded(), range(0, 10)}};
    // The middle row has the dictionary's name and version but kind 1, id 23 and a default of 0.1:
    // it is the shader's own copy, not the shared object.
    const std::vector<Row> ambient = {{"colour", C, 1, 22, V56, 1, atLeast(0), range(0, 1)},
                                      {"intensity", F, 1, 23, V60, 0.1, none(), none()},
                                      {"intensity", F, 1, 24, V56, 0.1, unbounded(), range(0, 10)}};
    return {{"spot", spot}, {"point", point}, {"distant", distant}, {"eye", eye}, {"ambient", ambient}};
}

// A default of -1 in the tables marks the position (0, 0, 1).
void expectDefault(const RtParameter *p, const Row &r) {
    ASSERT_NE(p->defaultValue, nullptr);
    const RtData &d = *p->defaultValue;
    EXPECT_EQ(d.type, r.type);
    if (r.type == C || r.type == P) {
        // The marker has a meaning for triples only. A def of -1 becomes (0, 0, 1), while 1
        // becomes (1, 1, 1) and 0 the origin. A real default of -1 in every component cannot be
        // written this way.
        const double want[3] = {r.def < 0 ? 0 : r.def, r.def < 0 ? 0 : r.def, r.def < 0 ? 1 : r.def};
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(d.u.dv[k], want[k]);
    } else if (r.type == F) {
        EXPECT_DOUBLE_EQ(d.u.d, r.def);
    } else {
        EXPECT_EQ(d.u.i32, (RtInt32)r.def);
    }
}

TEST_F(CoreBLights, PrototypesHoldTheirArgumentTables) {
    for (const Table &t : argumentTables()) {
        SCOPED_TRACE(t.shader);
        RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, t.shader);
        ASSERT_NE(p, nullptr);
        // Asserted before the loop, since the rows are matched by position and a missing argument
        // would make every later row fail.
        ASSERT_EQ(countOf(p->parameters), t.rows.size());
        for (RtNat32 i = 0; i < t.rows.size(); ++i) {
            const Row &r = t.rows[i];
            SCOPED_TRACE(i);
            RtParameter *d = element(p->parameters, i);
            ASSERT_NE(d, nullptr);
            EXPECT_STREQ(d->name, r.name);
            EXPECT_EQ(d->type, r.type);
            EXPECT_EQ(d->paramType, r.kind);
            EXPECT_EQ(d->uid, r.id);
            EXPECT_EQ(d->version, r.version);
            // Identity is enough here: the object's contents are covered by the dictionary's own
            // tests, so the default and the bounds are skipped.
            if (r.kind == 2) {
                // The dictionary's own definition object.
                RtParameter *own = nullptr;
                ASSERT_EQ(RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), r.id, &own), 0u);
                EXPECT_EQ(d, own);
                continue;
            }
            expectDefault(d, r);
            // Position 1 of "ambient" has none() for both bounds in the table, yet its constraints
            // need not be null. They are compared by pointer with those of 10017 instead, which is
            // why this row must not reach expectBounds().
            if (std::strcmp(t.shader, "ambient") == 0 && i == 1) {
                // A copy of the dictionary's "intensity": its constraints
                // are the dictionary's.
                RtParameter *source = nullptr;
                ASSERT_EQ(RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), 10017, &source), 0u);
                EXPECT_EQ(d->constraint4, source->constraint4);
                EXPECT_EQ(d->constraint3, source->constraint3);
                continue;
            }
            expectBounds(d->constraint4, r.type, r.range, "range");
            expectBounds(d->constraint3, r.type, r.soft, "soft range");
        }
    }
}

TEST_F(CoreBLights, PrototypesHoldHistoriesUniformsFlagsAndLightData) {
    struct Uniform {
        const char *name;
        RtType type;
        RtBitfield kind;
        RtEnum flags;
    };
    struct Case {
        // Everything a light prototype holds besides its arguments, in the order in which it is
        // checked below.
        const char *shader;
        std::vector<std::vector<RtNat32>> histories; // ids of each history, newest first
        std::vector<Uniform> uniforms;
        RtBitfield flag0;
        RtNat32 lightData[3];
        RtBitfield globals; // flag word 7 of a new instance
    };
    const Uniform resolution = {"Unnamed", I, 0x100, 0};
    // A uniform's place in its list is its number for uniformOf(). In the spot, 1 and 2 are the
    // cosines of the outer and inner half angles, 4 is the colour, 5 the direction, 6 the position
    // and 8 the parameters. In the distant light, 2 is the colour and 5 the shadow switch.
    // Reordering a list breaks the tests that use those numbers.
    const Case cases[] = {
        {"spot",
         {{10017, 44}, {24, 42}, {25, 43}, {10024, 45}, {35, 46}, {37, 47}},
         {{"Unnamed", RI_TYPE_VECTOR, 0x100, 0},
          {"Unnamed", F, 0x100, 0},
          {"Unnamed", F, 0x100, 0},
          resolution,
          {"Colour", C, 0x700, 0},
          {"Direction", P, 0x700, 0},
          {"Position", P, 0x700, 0},
          {"ShadowMap", RI_TYPE_GENERICPTR, 0x1F00, 4},
          {"Params", RI_TYPE_HPOINT, 0x700, 0}},
         0,
         {2, 0x80, 1},
         0x4d0003},
        {"point",
         {{10017, 39}, {24, 38}, {10024, 40}, {31, 41}, {33, 42}},
         {resolution, {"Colour", C, 0x700, 0}, {"Position", P, 0x700, 0}},
         0,
         {2, 0x20, 1},
         0xd0003},
        {"distant",
         {{10017, 39}, {24, 37}, {25, 38}, {10024, 40}, {31, 41}, {33, 42}},
         {{"Unnamed", RI_TYPE_VECTOR, 0x100, 0},
          resolution,
          {"Colour", C, 0x700, 0},
          {"Direction", P, 0x700, 0},
          {"ShadowMap", RI_TYPE_GENERICPTR, 0x1F00, 4},
          {"ShadowsEnabled", F, 0x700, 0}},
         0,
         {2, 0x40, 1},
         0x4d0003},
        {"eye", {{10017, 24}}, {{"Colour", C, 0x700, 0}}, 3, {2, 0x100, 1}, 0x8d8003},
        {"ambient", {{23, 24}}, {{"Colour", C, 0x700, 0}}, 0, {1, 8, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shader);
        RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, c.shader);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(countOf(p->histories), c.histories.size());
        for (RtNat32 h = 0; h < c.histories.size(); ++h) {
            void *e = nullptr;
            ASSERT_EQ(RiCollectionGetElement(p->histories, RI_INDEX_INSERTION, h, &e), 0u);
            auto *history = static_cast<RtParameterHistory *>(e);
            // The length is asserted first, so a history with an extra older form fails even when
            // its leading ids are right.
            ASSERT_EQ(countOf(history), c.histories[h].size()) << h;
            for (RtNat32 k = 0; k < c.histories[h].size(); ++k) EXPECT_EQ(element(history, k)->uid, c.histories[h][k]);
        }
        ASSERT_EQ(countOf(p->uniforms), c.uniforms.size());
        for (RtNat32 i = 0; i < c.uniforms.size(); ++i) {
            SCOPED_TRACE(i);
            RtParameter *u = element(p->uniforms, i);
            EXPECT_STREQ(u->name, c.uniforms[i].name);
            EXPECT_EQ(u->type, c.uniforms[i].type);
            EXPECT_EQ(u->paramType, c.uniforms[i].kind);
            EXPECT_EQ(u->flags, c.uniforms[i].flags);
            // The id of a uniform must equal its position, unlike the arguments, whose ids are
            // independent of their order.
            EXPECT_EQ(u->uid, i);
            EXPECT_EQ(u->version, 0u);
        }
        // Only the first word differs between the lights: 3 for the eye light and 0 for the rest.
        // The other seven are expected to be the same in all five.
        const RtBitfield flags[8] = {c.flag0, 0, 4, 0x440023u, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(p->defaultFlags, flags, sizeof flags), 0);
        EXPECT_EQ(std::memcmp(p->lightData, c.lightData, sizeof c.lightData), 0);
        // Lights have no shade entries; they all carry a GPU body.
        RtShader *s = make(c.shader);
        ASSERT_NE(s, nullptr);
        RtBitfield w7 = 0;
        ASSERT_EQ(RiShaderGetFlags(s, 7, &w7), 0u);
        EXPECT_EQ(w7, c.globals);
        const char *text = nullptr;
        ASSERT_EQ(RiShaderGetProgramText(s, 2, &text), 0u);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::strstr(text, std::strcmp(c.shader, "ambient") == 0 ? "Ambient += Colour;" : "lit("), nullptr);
        RtLight *light = lightOf(s);
        // The first two numbers of the light data reappear in the instance as its model and its
        // type.
        EXPECT_EQ(light->model, (RtInt32)c.lightData[0]);
        EXPECT_EQ(light->type, c.lightData[1]);
        // The shadow resolution last seen starts at 256.
        for (RtNat32 i = 0; i < c.uniforms.size(); ++i)
            if (c.uniforms[i].type == I) {
                EXPECT_EQ(uniformOf(s, i).u.i32, 256);
            }
    }
    // The ambient light's globals come with its update.
    RtShader *ambient = make("ambient");
    // Flag word 7 was 0 on the new ambient instance in the loop above and becomes 0x20000 here, so
    // anything that reads it must wait for the first update. The other four lights have theirs
    // from creation.
    ASSERT_NO_FATAL_FAILURE(update(ambient));
    RtBitfield w7 = 0;
    ASSERT_EQ(RiShaderGetFlags(ambient, 7, &w7), 0u);
    EXPECT_EQ(w7, 0x20000u);
}

// ---- Spot -----------------------------------------------------------------------------

// The beam's flux factor from the closed form of its inner cone and a fine
// integration of the soft edge here (the library's 20 steps agree to 1e-4,
// to 1e-3 for a soft edge over the whole cone).
double fluxReference(double cosOuter, double cosInner, double b, int steps) {
    // Inside the inner cone there is no soft edge, and the integral of 2 pi cos^b(a) sin(a) has
    // this closed form. For an inner half angle of 25 degrees and b = 2 it gives 2 pi * (1 -
    // 0.7444) / 3, about 0.535; the soft edge out to 30 degrees adds the rest of the 0.6365
    // expected below. b = -1 would divide by zero, but the argument's range starts at 0.
    double f = 2 * PI * (1 - std::pow(cosInner, b + 1)) / (b + 1);
    const double ai = std::acos(cosInner), ao = std::acos(cosOuter), h = (ao - ai) / steps;
    for (int k = 0; k < steps; ++k) {
        // Midpoint rule over the soft edge: the angle is taken in the middle of each slice. Equal
        // cosines make h zero, and the loop then adds nothing.
        const double a = ai + (k + 0.5) * h, c = std::cos(a);
        f += 2 * PI * h * smooth(cosOuter, cosInner, c) * std::pow(c, b) * std::sin(a);
    }
    return f;
}

TEST_F(CoreBLights, SpotFluxFactor) {
    struct Case {
        double cone, delta, beam;
        double expected; // the published value, or 0: the reference above
        double tolerance;
    };
    // Default, sharp edge, edge over the whole cone, uniform beam and narrow beam in a wide cone.
    // With cone 60 and delta 30 the inner half angle is 0, its closed form vanishes and the entire
    // flux comes from the integration.
    const Case cases[] = {
        {60, 5, 2, 0.6365279, 5e-8},
        {60, 0, 2, 0.7340456, 5e-8},
        {60, 30, 2, 0, 1e-3},  // the smooth step spans the whole cone
        {90, 10, 0, 0, 1e-4},
        {120, 20, 5, 0, 1e-4},
    };
    RtShader *s = make("spot");
    ASSERT_NE(s, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cone);
        SCOPED_TRACE(c.delta);
        set(s, "cone angle", real(c.cone));
        set(s, "cone delta angle", real(c.delta));
        set(s, "beam distribution", real(c.beam));
        ASSERT_NO_FATAL_FAILURE(update(s));
        // The argument is the full opening angle, so it is halved, and delta is taken off the
        // half: cone 90 with delta 10 gives 45 and 35 degrees.
        const double half = c.cone / 2 * PI / 180, inner = (c.cone / 2 - c.delta) * PI / 180;
        EXPECT_NEAR(uniformOf(s, 1).u.d, std::cos(half), 1e-15);
        EXPECT_NEAR(uniformOf(s, 2).u.d, std::cos(inner), 1e-15);
        const double want = c.expected ? c.expected : fluxReference(std::cos(half), std::cos(inner), c.beam, 20000);
        RtDouble power[3];
        RtInt32 flag = -1;
        // Colour and intensity keep their default of 1, so the power equals the bare flux factor
        // in all three components.
        ASSERT_EQ(RiLightEvaluatePower(s, power, &flag), 0u);
        EXPECT_EQ(flag, 0);
        for (double p : power) EXPECT_NEAR(p, want, c.tolerance);
        // With no soft edge the closed form alone is exact, so the tolerance can be far tighter
        // than the seven digits of the table allow.
        if (c.delta == 0) {
            const double co = std::cos(half);
            EXPECT_NEAR(power[0], 2 * PI * (1 - std::pow(co, c.beam + 1)) / (c.beam + 1), 1e-14);
        }
    }
}

TEST_F(CoreBLights, SpotLightsPointsByItsBeam) {
    RtShader *s = make("spot");
    ASSERT_NE(s, nullptr);
    // A spot at (0, 0, 10) looking down at the plane z = 0, red light.
    set(s, "location", triple(P, 0, 0, 10));
    set(s, "to", triple(P, 0, 0, 0));
    set(s, "colour", triple(C, 1, 0.5, 0.25));
    set(s, "intensity", real(2));
    ASSERT_NO_FATAL_FAILURE(update(s));
    // The cone is left at its defaults, 60 and 5 degrees, which makes the half angles 30 and 25.
    const double cosOuter = std::cos(30 * PI / 180), cosInner = std::cos(25 * PI / 180);
    const double up[3] = {0, 0, 1}, down[3] = {0, 0, -1};
    struct Case {
        double x;          // the point (x, 0, 0)
        const double *n;   // its normal, or null
        bool lit;
    };
    // Radii of the two cones on the plane ten units below: about 4.66 and 5.77. The point at 4.66
    // + 0.2 therefore falls into the soft edge, and the two at 5.77 plus and minus 0.01 lie on
    // either side of the outer rim.
    const double tan25 = 10 * std::tan(25 * PI / 180), tan30 = 10 * std::tan(30 * PI / 180);
    const Case cases[] = {
        {0, up, true},           {3, up, true},           {tan25 + 0.2, up, true}, // soft edge
        {tan30 - 0.01, up, true}, {tan30 + 0.01, up, false}, {0, down, false},     // facing away
        {3, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        const double p[3] = {c.x, 0, 0};
        RtLightSample *sample = sampleAt(s, p, c.n);
        // A refused point gives no sample at all, not a black one, whether the cone or the normal
        // refuses it.
        if (!c.lit) {
            EXPECT_EQ(sample, nullptr);
            continue;
        }
        ASSERT_NE(sample, nullptr);
        // From the point to the light. As the spot looks straight down, the angle to its axis and
        // the angle to an upward normal have the same cosine, 10 / d.
        const double v[3] = {-c.x, 0, 10};
        const double d = norm(v), cosAxis = 10 / d;
        // The default beam distribution is 2. At x = 3 the squared distance is 109, so f = 100 /
        // 109, about 0.917, and red is about 1.835. The soft edge is not involved, as 0.958 is
        // above the inner cosine 0.906.
        double f = std::pow(cosAxis, 2);
        if (cosAxis < cosInner) f *= smooth(cosOuter, cosInner, cosAxis);
        const double rgb[3] = {2 * f, 1 * f, 0.5 * f};
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(sample->colour[k], rgb[k], 1e-12);
            EXPECT_NEAR(sample->direction[k], v[k] / d, 1e-12);
        }
        EXPECT_NEAR(sample->distance, d, 1e-12);
        EXPECT_NEAR(sample->squaredDistance, d * d, 1e-9);
        EXPECT_NEAR(sample->inverseDistance, 1 / d, 1e-12);
        // Without a normal the cosine is reported as 1, so a caller can multiply by it without a
        // special case.
        EXPECT_NEAR(sample->cosine, c.n ? v[2] / d : 1.0, 1e-12);
    }
    // A point behind the spot gets no light.
    const double behind[3] = {0, 0, 20};
    EXPECT_EQ(sampleAt(s, behind, down), nullptr);
    // Inverse-square fall-off is applied by the shading core on top.
    set(s, "fall off", word(E, 5));
    ASSERT_NO_FATAL_FAILURE(update(s));
    const double p0[3] = {0, 0, 0};
    RtLightSample *sample = sampleAt(s, p0, up);
    ASSERT_NE(sample, nullptr);
    double d = 10, d2 = 100;
    // The expected value must go through the library's unit scaling as the core's own distance
    // does. On the axis the beam factor is 1, which leaves 2 divided by the scaled square.
    RiUnitsLinearScale(&d);
    RiUnitsSquareScale(&d2);
    EXPECT_NEAR(sample->colour[0], 2 / d2, 1e-12);
}

TEST_F(CoreBLights, SpotUpdateLimitsItsArguments) {
    RtShader *s = make("spot");
    ASSERT_NE(s, nullptr);
    struct Case {
        double cone, delta;
        double cosOuter, cosInner;
        bool axisLit; // the point below the spot on its axis
    };
    // The angles are limited one after the other. Cone 200 becomes 179, so the halves are 89.5 and
    // 84.5. Cone -10 becomes 0, and delta has to follow it down to 0, so both cosines are 1 and
    // even the axis stays dark. Cone 60 with delta 45 is cut to 30, which puts the inner cone at 0
    // but keeps the axis lit.
    const Case cases[] = {
        {200, 5, std::cos(89.5 * PI / 180), std::cos(84.5 * PI / 180), true}, // as 179
        {-10, 5, 1, 1, false},                                                // as 0: nothing lit
        {60, 45, std::cos(30 * PI / 180), 1, true},                           // delta as half the cone
        {60, -3, std::cos(30 * PI / 180), std::cos(30 * PI / 180), true},     // delta as 0
    };
    // The spot keeps its default place (0, 0, 1) and looks at the origin, so the origin lies on
    // its axis.
    const double below[3] = {0, 0, 0}, up[3] = {0, 0, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cone);
        // The values lie outside the ranges of the argument tables, so they are written past the
        // checks to reach the limits inside the update itself.
        force(s, 5, real(c.cone));
        force(s, 6, real(c.delta));
        ASSERT_NO_FATAL_FAILURE(update(s));
        EXPECT_NEAR(uniformOf(s, 1).u.d, c.cosOuter, 1e-15);
        EXPECT_NEAR(uniformOf(s, 2).u.d, c.cosInner, 1e-15);
        // The cosines are held twice, in uniforms 1 and 2 and in the first two components of 8,
        // and the two places must agree.
        const RtData params = uniformOf(s, 8);
        EXPECT_NEAR(params.u.dv[0], c.cosOuter, 1e-15);
        EXPECT_NEAR(params.u.dv[1], c.cosInner, 1e-15);
        EXPECT_EQ(sampleAt(s, below, up) != nullptr, c.axisLit);
    }

    // "to" at "location": the axis is (0, 0, 1).
    force(s, 5, real(60));
    // The last case left its forced angles behind; both go back to their defaults before the axis
    // is examined.
    force(s, 6, real(5));
    set(s, "location", triple(P, 1, 2, 3));
    set(s, "to", triple(P, 1, 2, 3.0005));
    ASSERT_NO_FATAL_FAILURE(update(s));
    // Uniforms 0 and 5 must hold the same axis, although their types differ.
    for (RtNat32 u : {0u, 5u}) {
        const RtData axis = uniformOf(s, u);
        EXPECT_EQ(axis.u.dv[0], 0.0);
        EXPECT_EQ(axis.u.dv[1], 0.0);
        EXPECT_EQ(axis.u.dv[2], 1.0);
    }
    EXPECT_EQ(uniformOf(s, 6).u.dv[2], 3.0);
    // The third component of the parameters is the shadow switch: 0 by default and 1 once
    // "shadows" is set and the light is updated.
    EXPECT_EQ(uniformOf(s, 8).u.dv[2], 0.0);
    set(s, "shadows", word(B, 1));
    ASSERT_NO_FATAL_FAILURE(update(s));
    EXPECT_EQ(uniformOf(s, 8).u.dv[2], 1.0);
    EXPECT_EQ(lightOf(s)->castsShadows, 1);

}

// Unknown intensity units of the radial lights: warning 943 naming the
// shader, and the argument back at 0.
TEST_F(CoreBLights, UnknownIntensityUnitsFallBackToNone) {
    // The position of "intensity units" differs between the two lights because the point light has
    // fewer arguments before it.
    const struct {
        const char *shader;
        RtNat32 position;
    } cases[] = {{"spot", 17}, {"point", 13}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shader);
        RtShader *s = make(c.shader);
        ASSERT_NE(s, nullptr);
        // Cleared for each shader, since exactly one diagnostic is expected per update.
        capturedDiagnostics().clear();
        // 7 is outside the allowed list 0 to 4, so it has to be forced in.
        force(s, c.position, word(E, 7));
        ASSERT_NO_FATAL_FAILURE(update(s));
        EXPECT_EQ(warnings943(), std::vector<RtInt32>{7});
        ASSERT_EQ(capturedDiagnostics().size(), 1u);
        EXPECT_EQ(capturedDiagnostics()[0].status, 0x20000000u);
        EXPECT_STREQ(capturedDiagnostics()[0].text(1), c.shader);
        RtData units{};
        // The update corrects the stored argument as well as its own result, so a caller that
        // reads it back sees 0.
        ASSERT_EQ(RiShaderGetArg(s, "intensity units", &units), 0u);
        EXPECT_EQ(units.u.i32, 0);
    }
}

// Flags and shadow fields from the arguments, and the shadow map's life.
TEST_F(CoreBLights, ShadowSettingsAndShadowMaps) {
    for (const char *name : {"spot", "point", "distant"}) {
        SCOPED_TRACE(name);
        // The distant light differs in three ways below: it has no "forwards", it reports fewer
        // capabilities, and it changes its "shadow type" argument.
        const bool radial = std::strcmp(name, "distant") != 0;
        RtShader *s = make(name);
        ASSERT_NE(s, nullptr);
        RtLight *light = lightOf(s);
        set(s, "scattering", word(B, 1));
        if (radial) set(s, "forwards", word(B, 1));
        set(s, "shadow transparency", word(BF, 1));
        set(s, "shadow acceleration", word(BF, 0x12));
        ASSERT_NO_FATAL_FAILURE(update(s));
        // The low three bits are compared as a group: all of them for the radial lights, just the
        // first for the distant light.
        EXPECT_EQ(light->capabilities & 0x7u, radial ? 0x7u : 0x1u);
        EXPECT_EQ(light->shadowFlags, 1u);
        EXPECT_EQ(light->shadowOptions, 0x12u);
        EXPECT_EQ(light->shadowKind, 1);
        // Resolution 0: shadow type 2 and no map; back to 256: type 1.
        set(s, "shadow resolution", word(I, 0));
        ASSERT_NO_FATAL_FAILURE(update(s));
        EXPECT_EQ(light->shadowKind, 2);
        RtData type{};
        ASSERT_EQ(RiShaderGetArg(s, "shadow type", &type), 0u);
        EXPECT_EQ(type.u.i32, radial ? 1 : 2); // the distant light writes its argument
        // The light keeps its methods in a generic table, so each one is cast to the type of the
        // shadow data calls before use.
        auto create = (RtLightShadowDataMethod)light->methods[RI_LIGHT_METHOD_CREATE_SHADOW];
        auto destroy = (RtLightShadowDataMethod)light->methods[RI_LIGHT_METHOD_DESTROY_SHADOW];
        ASSERT_NE(create, nullptr);
        ASSERT_NE(destroy, nullptr);
        // Creating with resolution 0 succeeds and still leaves no map, so a caller must test
        // shadowData and not the status.
        EXPECT_EQ(create(light), 0u);
        EXPECT_EQ(light->shadowData, nullptr);
        set(s, "shadow resolution", word(I, 256));
        ASSERT_NO_FATAL_FAILURE(update(s));
        EXPECT_EQ(light->shadowKind, 1);
        // No map was made, as the create method ran while the resolution was 0. Destroying must
        // therefore accept a light without one.
        EXPECT_EQ(destroy(light), 0u);
        EXPECT_EQ(light->shadowData, nullptr);
    }
}

// ---- Point ---------------------------------------------------------------------------

TEST_F(CoreBLights, PointLightsWithEachFallOffLaw) {
    // The location gives round numbers: (3, 0, 4) is 5 away from the origin, in the direction
    // (0.6, 0, 0.8), with cosine 0.8 to an upward normal.
    RtShader *s = make("point");
    ASSERT_NE(s, nullptr);
    set(s, "location", triple(P, 3, 0, 4));
    set(s, "colour", triple(C, 0.5, 1, 0.25));
    const double p[3] = {0, 0, 0}, up[3] = {0, 0, 1};
    // The plain and the squared distance are scaled by separate calls, and the laws are built from
    // the scaled values. The distance in the sample stays unscaled, at 5.
    double d = 5, d2 = 25;
    RiUnitsLinearScale(&d);
    RiUnitsSquareScale(&d2);
    // Entry law - 1 belongs to the "fall off" value law. With d = 5 and d2 = 25 the factors would
    // be 1, 1/6, 1/26, 1/5 and 1/25; the forms with 1 added remain finite at the light itself.
    const double laws[] = {1, 1 / (1 + d), 1 / (1 + d2), 1 / d, 1 / d2};
    for (RtNat32 law = 1; law <= 5; ++law) {
        SCOPED_TRACE(law);
        set(s, "fall off", word(E, law));
        ASSERT_NO_FATAL_FAILURE(update(s));
        RtLightSample *sample = sampleAt(s, p, up);
        ASSERT_NE(sample, nullptr);
        EXPECT_NEAR(sample->colour[0], 0.5 * laws[law - 1], 1e-12);
        EXPECT_NEAR(sample->colour[1], 1.0 * laws[law - 1], 1e-12);
        EXPECT_NEAR(sample->cosine, 0.8, 1e-12);
        EXPECT_NEAR(sample->direction[0], 0.6, 1e-12);
        EXPECT_NEAR(sample->direction[2], 0.8, 1e-12);
        EXPECT_NEAR(sample->distance, 5, 1e-12);
        EXPECT_NEAR(sample->inverseDistance, 0.2, 1e-12);
    }
    // No normal: cosine 1; a normal facing away: no light.
    RtLightSample *sample = sampleAt(s, p, nullptr);
    ASSERT_NE(sample, nullptr);
    EXPECT_NEAR(sample->cosine, 1, 1e-15);
    const double down[3] = {0, 0, -1};
    // The light is above the plane, so a downward normal gives a negative cosine and the sample is
    // refused.
    EXPECT_EQ(sampleAt(s, p, down), nullptr);
}

// A point exactly at the light's location, without a normal: a finite
// sample (the kernel's large value for the inverse distance), never 1 / 0.
TEST_F(CoreBLights, PointAtTheLightStaysFinite) {
    RtShader *s = make("point");
    ASSERT_NE(s, nullptr);
    set(s, "location", triple(P, 1, 2, 3));
    ASSERT_NO_FATAL_FAILURE(update(s));
    // The same numbers as the location, so the distance is exactly 0 and can be compared without a
    // tolerance.
    const double at[3] = {1, 2, 3};
    RtLightSample *sample = sampleAt(s, at, nullptr);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->distance, 0.0);
    EXPECT_EQ(sample->inverseDistance, 1e20);
    EXPECT_EQ(sample->cosine, 1.0);
    for (int k = 0; k < 3; ++k) {
        // An infinite inverse distance times a zero vector would give a value that is not a
        // number, and that would spread into the shaded colour.
        EXPECT_TRUE(std::isfinite(sample->direction[k]));
        EXPECT_TRUE(std::isfinite(sample->colour[k]));
    }
    // With a normal the point gets no light.
    const double up[3] = {0, 0, 1};
    EXPECT_EQ(sampleAt(s, at, up), nullptr);
}

// ---- Photometric units ---------------------------------------------------------------

TEST_F(CoreBLights, PhotometricUnits) {
    // The lights are used in turn by the table and again after it, so units, intensity and colour
    // are set anew for each case and nothing depends on the order.
    RtShader *point = make("point");
    RtShader *spot = make("spot");
    RtShader *distant = make("distant");
    ASSERT_TRUE(point && spot && distant);
    // The spot's flux factor with its default cone (0.6365279).
    const double spotF = 0.6365279;
    struct Case {
        RtShader *shader;
        RtNat32 units;
        double factor; // the photometric value per unit of "intensity"
        // The last two spot cases are looser because spotF has seven digits: at about 1571 per
        // unit of intensity, a small error in it shows up in the fourth decimal.
        double tolerance;
    };
    // The even-numbered units of the radial lights are a thousand times their odd neighbours. A
    // point light with units 4 and intensity 3 has 3000 / (4 pi), about 238.7, in red and half of
    // that in green. The spot divides by its own flux factor where the point light divides by 4
    // pi.
    const Case cases[] = {
        {point, 1, 1, 1e-15},           {point, 2, 1000, 1e-12},          {point, 3, 1 / (4 * PI), 1e-15},
        {point, 4, 1000 / (4 * PI), 1e-12}, {spot, 1, 1, 1e-15},          {spot, 3, 1 / spotF, 1e-6},
        {spot, 4, 1000 / spotF, 1e-3},  {distant, 5, 1, 1e-15},           {distant, 6, 1000, 1e-12},
        {distant, 8, 10.76391042, 1e-12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.units);
        SCOPED_TRACE(RiShaderGetPrototypeName(c.shader));
        set(c.shader, "intensity units", word(E, c.units));
        set(c.shader, "intensity", real(3));
        set(c.shader, "colour", triple(C, 1, 0.5, 0.25));
        ASSERT_NO_FATAL_FAILURE(update(c.shader));
        const double *rgb = lightOf(c.shader)->colour;
        EXPECT_NEAR(rgb[0], 3 * c.factor, 3 * c.tolerance);
        EXPECT_NEAR(rgb[1], 1.5 * c.factor, 3 * c.tolerance);
        EXPECT_NEAR(rgb[2], 0.75 * c.factor, 3 * c.tolerance);
        // The GPU sees the same colour.
        const RtNat32 colourUniform = c.shader == spot ? 4 : c.shader == point ? 1 : 2;
        EXPECT_EQ(uniformOf(c.shader, colourUniform).u.dv[0], rgb[0]);
    }
    // Units 0: the colour times the intensity, and the emitted power by kind.
    set(point, "intensity units", word(E, 0));
    set(point, "intensity", real(2));
    set(point, "colour", triple(C, 0.5, 0.25, 1));
    ASSERT_NO_FATAL_FAILURE(update(point));
    RtDouble power[3];
    RtInt32 flag = -1;
    ASSERT_EQ(RiLightEvaluatePower(point, power, &flag), 0u);
    EXPECT_EQ(flag, 0);
    // Red is 0.5 * 2 = 1 and blue 1 * 2 = 2, each multiplied by the full sphere of 4 pi.
    EXPECT_NEAR(power[0], 4 * PI, 1e-12);
    EXPECT_NEAR(power[2], 8 * PI, 1e-12);
    set(distant, "intensity units", word(E, 0));
    set(distant, "intensity", real(2));
    set(distant, "colour", triple(C, 1, 1, 1));
    ASSERT_NO_FATAL_FAILURE(update(distant));
    ASSERT_EQ(RiLightEvaluatePower(distant, power, &flag), 0u);
    // The distant light answers with its plain colour and sets the flag to 1, while the radial
    // lights set 0. A caller must read the flag before it combines the powers of different lights.
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(power[1], 2.0);
    // The power methods refuse a null light with zero colour.
    for (auto method : {RiShaderLightRadialPower, RiShaderLightDistantPower, RiShaderLightSpotPower}) {
        // Started at 7 so that zeros can come only from the method; the output must be written
        // even when the call fails.
        RtDouble rgb[3] = {7, 7, 7};
        EXPECT_EQ(method(nullptr, rgb, &flag), NULL_LIGHT);
        EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0.0);
    }
}

// ---- Distant --------------------------------------------------------------------------

TEST_F(CoreBLights, DistantLightsAlongItsDirection) {
    RtShader *s = make("distant");
    ASSERT_NE(s, nullptr);
    set(s, "location", triple(P, 0, 0, 0));
    set(s, "to", triple(P, 0, -3, -4));
    set(s, "colour", triple(C, 0.2, 0.4, 0.6));
    ASSERT_NO_FATAL_FAILURE(update(s));
    // The beam runs from the location towards "to", (0, -3, -4) / 5. Samples point at the light,
    // so the sign is reversed.
    const double towards[3] = {0, 0.6, 0.8};
    struct Case {
        double n[3];
        bool lit;
    };
    // The normal (1, 0, 0) is exactly edge-on, with cosine 0, and gets no sample. The eye light
    // treats this case differently.
    const Case cases[] = {{{0, 0, 1}, true}, {{0, 1, 0}, true}, {{0, -1, 0}, false}, {{1, 0, 0}, false}};
    for (const Case &c : cases) {
        // The place of the point does not enter any expected value, as a distant light has one
        // direction everywhere.
        const double p[3] = {5, 6, 7};
        RtLightSample *sample = sampleAt(s, p, c.n);
        if (!c.lit) {
            EXPECT_EQ(sample, nullptr);
            continue;
        }
        ASSERT_NE(sample, nullptr);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(sample->direction[k], towards[k], 1e-15);
        EXPECT_NEAR(sample->cosine, c.n[1] * 0.6 + c.n[2] * 0.8, 1e-15);
        // The light is treated as infinitely far: a huge distance paired with an inverse of
        // exactly 0, so the two are not reciprocals of each other.
        EXPECT_EQ(sample->distance, 1e20);
        EXPECT_EQ(sample->inverseDistance, 0.0);
        EXPECT_NEAR(sample->colour[2], 0.6, 1e-15);
    }
    // "to" at "location": the beam points along +z, the light comes from -z.
    set(s, "to", triple(P, 0, 0, 0));
    ASSERT_NO_FATAL_FAILURE(update(s));
    const double p[3] = {1, 1, 1};
    RtLightSample *sample = sampleAt(s, p, nullptr);
    ASSERT_NE(sample, nullptr);
    // The sample looks back to where the light comes from, while the direction uniform keeps the
    // way the beam travels. Hence -1 here and +1 in the uniform.
    EXPECT_EQ(sample->direction[2], -1.0);
    EXPECT_EQ(sample->cosine, 1.0);
    EXPECT_EQ(uniformOf(s, 3).u.dv[2], 1.0);
}

TEST_F(CoreBLights, DistantUpdateCorrectsItsArguments) {
    RtShader *s = make("distant");
    ASSERT_NE(s, nullptr);
    struct Case {
        RtNat32 units;
        double temperature;
        RtInt32 unitsAfter;
        double temperatureAfter;
        bool warned;
    };
    // Units and temperature are corrected independently. 1 and 7 are gaps in the distant light's
    // list and fall back to 0 with a warning. 60000 is cut to 50000 silently. 100 stays, since it
    // is below the soft range from 150 but inside the hard one from 0.
    const Case cases[] = {
        {1, 0, 0, 0, true},   {7, 100, 0, 100, true},     {8, 60000, 8, 50000, false},
        {5, 6000, 5, 6000, false}, {0, 50000, 0, 50000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.units);
        capturedDiagnostics().clear();
        // Positions 12 and 13 hold units first and temperature second in this light.
        force(s, 12, word(E, c.units));
        force(s, 13, real(c.temperature));
        ASSERT_NO_FATAL_FAILURE(update(s));
        EXPECT_EQ(warnings943(), c.warned ? std::vector<RtInt32>{(RtInt32)c.units} : std::vector<RtInt32>{});
        if (c.warned) {
            EXPECT_STREQ(capturedDiagnostics()[0].text(1), "distant");
        }
        RtData units{}, temperature{};
        ASSERT_EQ(RiShaderGetArg(s, "intensity units", &units), 0u);
        ASSERT_EQ(RiShaderGetArg(s, "colour temperature", &temperature), 0u);
        EXPECT_EQ(units.u.i32, c.unitsAfter);
        EXPECT_EQ(temperature.u.d, c.temperatureAfter);
    }
    // The distant light has no "fall off" argument, yet its fall-off type is still 1, the law
    // without any loss over distance.
    EXPECT_EQ(lightOf(s)->fallOffType, 1);
    set(s, "shadows", word(B, 1));
    ASSERT_NO_FATAL_FAILURE(update(s));
    // The shadow switch is a uniform of its own here, not a component of a shared one as in the
    // spot. The map pointer beside it is still null although shadows are on.
    EXPECT_EQ(uniformOf(s, 5).u.d, 1.0);
    EXPECT_EQ(uniformOf(s, 4).u.ptr, nullptr);
}

// ---- Eye and ambient --------------------------------------------------------------------

TEST_F(CoreBLights, EyeLightStaysAtTheEyeOfTheRender) {
    RtShader *s = make("eye");
    ASSERT_NE(s, nullptr);
    set(s, "intensity", real(0.5));
    set(s, "colour", triple(C, 1, 0.5, 0));
    ASSERT_NO_FATAL_FAILURE(update(s));
    // Half the intensity times a green of 0.5.
    EXPECT_EQ(uniformOf(s, 0).u.dv[1], 0.25);
    RtShadingGlobals *g = globals();
    const double eye[3] = {0, 0, 10};
    std::memcpy(g->E, eye, sizeof eye);
    RtLight *light = lightOf(s);
    // Stores the present eye in the light. It has to come after the eye is written to the globals,
    // or an earlier eye would be kept.
    RiShaderLightEyePrerender(light);
    ASSERT_NE(light->position, nullptr);
    // The eye moves during the render: the light stays.
    g->E[2] = 100;
    // Seen from the stored eye (0, 0, 10) the offset is (0, -6, 8) with length 10. With the moved
    // eye the distance would be about 98, so the result shows which of the two was used.
    const double p[3] = {0, 6, 2}, n[3] = {0, 0, 1};
    RtLightSample *sample = sampleAt(s, p, n);
    ASSERT_NE(sample, nullptr);
    EXPECT_NEAR(sample->distance, 10, 1e-12);
    EXPECT_NEAR(sample->squaredDistance, 100, 1e-12);
    EXPECT_NEAR(sample->direction[1], -0.6, 1e-12);
    EXPECT_NEAR(sample->cosine, 0.8, 1e-12);
    EXPECT_EQ(sample->colour[0], 0.5);
    // Drops the stored place. The null position is what sends the light back to the eye in the
    // globals.
    RiShaderLightEyePostrender(light);
    EXPECT_EQ(light->position, nullptr);
    // Outside a render it follows the current eye.
    sample = sampleAt(s, p, n);
    ASSERT_NE(sample, nullptr);
    // From the eye at height 100 the offset to the point is (0, -6, 98), so the squared distance
    // is 9640.
    EXPECT_NEAR(sample->squaredDistance, 36 + 98 * 98, 1e-9);
    // Within 0.001 of the eye: no light; a grazing normal still gets a sample.
    const double close[3] = {0, 0, 100 - 0.0009};
    EXPECT_EQ(sampleAt(s, close, n), nullptr);
    // The eye is straight above the origin, so (1, 0, 0) has cosine exactly 0. Here that yields a
    // sample, and just a negative cosine is refused, in contrast to the distant light.
    const double side[3] = {0, 0, 0}, grazing[3] = {1, 0, 0}, away[3] = {0, 0, -1};
    sample = sampleAt(s, side, grazing);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->cosine, 0.0);
    EXPECT_EQ(sampleAt(s, side, away), nullptr);
    // Emitted power: 4 pi times the light colour.
    RtDouble power[3];
    // The flag is optional: a null pointer is accepted when the caller does not need it.
    ASSERT_EQ(RiLightEvaluatePower(s, power, nullptr), 0u);
    EXPECT_NEAR(power[0], 4 * PI * 0.5, 1e-12);
}

// While a renderer shades the samples of its image the eye light lies back
// along the incident ray; a render that never ends leaves nothing behind.
TEST_F(CoreBLights, EyeLightOfAnImageSample) {
    RtShader *s = make("eye");
    ASSERT_NE(s, nullptr);
    ASSERT_NO_FATAL_FAILURE(update(s));
    RtLight *light = lightOf(s);
    RtShadingGlobals *g = globals();
    // A unit vector along the incident ray, towards the surface; the light must lie at its
    // negative. modI gives the distance, so 7 has to return unchanged.
    const double unitI[3] = {0, -0.6, -0.8};
    std::memcpy(g->unitI, unitI, sizeof unitI);
    g->modI = 7;
    RtLightContext *c = &light->context;
    // The pass mark and a non-null primitive together stand for shading an image sample. The light
    // is called directly because the context is filled in by hand.
    c->rayPass = 1;
    c->primitive = reinterpret_cast<RtPrim *>(c); // any primitive: it is only named
    c->noNormal = 0;
    c->point[0] = c->point[1] = c->point[2] = 0;
    c->normal[0] = 0, c->normal[1] = 0, c->normal[2] = 1;
    RtLightContext *out = c;
    // The globals' eye is not set in this test; direction and distance must come from the ray
    // alone. The cosine is 0.8 because the normal is +z.
    ASSERT_EQ(RiShaderLightEyeIlluminate(light, &out), 0u);
    ASSERT_EQ(out, c);
    EXPECT_EQ(c->sample->direction[1], 0.6);
    EXPECT_EQ(c->sample->direction[2], 0.8);
    EXPECT_EQ(c->sample->distance, 7.0);
    EXPECT_EQ(c->sample->cosine, 0.8);
    EXPECT_EQ(c->sample->colour[0], 1.0);
    // The primitive was no real object, so it is removed before any later code could follow it.
    c->primitive = nullptr;
    c->rayPass = 0;
    // The light is destroyed between prerender and postrender.
    RiShaderLightEyePrerender(light);
    // A second start without an end between must work and leave a valid position. TearDown then
    // destroys the light in that state.
    RiShaderLightEyePrerender(light);
    EXPECT_NE(light->position, nullptr);
}

TEST_F(CoreBLights, AmbientLightAddsToTheAmbientTerm) {
    RtShader *s = make("ambient");
    ASSERT_NE(s, nullptr);
    ASSERT_NO_FATAL_FAILURE(update(s));
    // The defaults are white at intensity 0.1, so a plain ambient light is dim rather than full.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(lightOf(s)->colour[k], 0.1, 1e-15);
    set(s, "intensity", real(0.5));
    set(s, "colour", triple(C, 0.2, 0.4, 1));
    ASSERT_NO_FATAL_FAILURE(update(s));
    EXPECT_NEAR(uniformOf(s, 0).u.dv[1], 0.2, 1e-15);
    // Through the shading core: the light list's ambient sum at a point.
    void *items[1] = {s};
    // The core reads ambient light from the current light list, so the shader has to be wrapped in
    // a list and installed before the thread begins shading.
    RtGenericReference *list = RiGenericListCreate(1, items);
    ASSERT_EQ(RiLightListSet(list), 0u);
    RtBitfield flags = 0;
    ASSERT_EQ(RiLightShadingThreadBegin(&flags), 0u);
    const double p[3] = {0, 0, 0}, n[3] = {0, 0, 1};
    // The ambient term is asked for at a point, so the point must be set up first. The expected
    // sums are 0.5 times the colour (0.2, 0.4, 1).
    ASSERT_EQ(RiShadingInitialisePoint(p, n), 0u);
    RtDouble ambient[3];
    ASSERT_EQ(RiAmbientTerm(ambient), 0u);
    EXPECT_NEAR(ambient[0], 0.1, 1e-15);
    EXPECT_NEAR(ambient[1], 0.2, 1e-15);
    EXPECT_NEAR(ambient[2], 0.5, 1e-15);
    // Taken down in reverse: shading ends, the list is uninstalled, and the list object goes last.
    // Destroying it earlier would leave the core holding a dead reference.
    RiLightShadingThreadEnd();
    RiLightListSet(nullptr);
    RiShaderReferenceDestroy(list, 0);
}

} // namespace
