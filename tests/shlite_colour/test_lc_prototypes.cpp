// The registered tables of the pattern library's colour and foreground shaders:
// every argument's name, kind, type, version, id, default and hard and soft
// ranges in block order, the histories (newest form first), the private
// values and GPU uniforms, the default flag words, the globals and flag word
// 7 of a new instance, and the GPU texts and library lists.
#include <cstring>
#include <sstream>
#include <tuple>
#include <vector>

#include "shlite_colour/colour_tables.h"
#include "shlite_colour/lite_colour_fixture.h"

namespace {

// Compares hand-written expectations with the prototypes the library has registered. tables()
// builds one Table per shader, and EveryColourShaderHasItsTables walks it by position, so the
// order of arguments, history forms and uniforms is part of what is checked.
// ArgumentsMatchTheTablesOfTheReferenceText instead walks GENERATED_ARGUMENTS and finds each
// argument by name and id, whatever its position. Both hand their range texts to expectRange,
// which offers values to a constraint and looks at the verdict instead of reading its bounds. The
// fixture has to register the foreground and background shaders before either test looks up a
// prototype.
constexpr RtVersion V56 = 0x05060300u, V60 = 0x06000300u, V71 = 0x07010300u, V72 = 0x07020300u;
constexpr RtType F = RI_TYPE_FLOAT, C = RI_TYPE_COLOUR, I = RI_TYPE_INT32, V = RI_TYPE_VECTOR, PT = RI_TYPE_POINT;

// A range as "lo,hi" with "*" for a bound that is off; "-" for no constraint.
struct Range {
    const char *text;
};

// One expected argument. Rows are filled positionally, so a new field in the middle would shift
// the values of the existing rows.
struct Row {
    const char *name;
    RtBitfield kind;
    RtType type;
    RtVersion version;
    RtNat32 id;
    // Leave a boolean's default empty, as fog's "ignore background" does: the table test reads all
    // types but RI_TYPE_INT32 through u.dv.
    std::vector<double> def; // empty: no check (the dictionary's own)
    // hard is tried on the parameter's constraint4 and soft on its constraint3. "-" demands a null
    // constraint, while "*,*" demands one that exists and accepts far values on both sides.
    const char *hard, *soft;
    // True demands that the block holds the dictionary's own definition, compared by pointer.
    // False claims nothing: the "scale" of the wrapped grid has the dictionary id 10001 too, but
    // is described field by field.
    bool dictionaryOwn;
};

// One expected uniform. There is no version or default here because the test demands version 0 and
// a null default for every uniform.
struct Uni {
    const char *name;
    RtType type;
    RtBitfield kind;
    RtNat32 id;
};

// Everything expected of one shader. An empty args, histories or uniforms list means that the
// prototype's collection pointer must be null, not that the collection has no elements.
struct Table {
    const char *name;
    std::vector<Row> args;
    // Each inner list holds indices into args, newest form first. Inserting or removing a row in
    // args therefore means renumbering these lists as well.
    std::vector<std::vector<RtNat32>> histories;
    std::vector<Uni> uniforms;
    // Globals a new instance must use. The test also demands that those of its nine common names
    // missing here are unused; "modI", "xi" and "yi" are not among the nine, so they are tested
    // only where listed.
    std::vector<const char *> globals;
    // Needs eight entries, since the test indexes 0 to 7 without looking at the size.
    std::vector<RtBitfield> flags;
    // Flag word 7 straight after creation, before the test changes any argument. Solid clouds has
    // 0 here, although LcPatterns expects bit 0x4 once arguments have been set.
    RtBitfield mask;
    // gpu says whether there is a program text for language 2, which must then mention "Co".
    // noiseLibrary says whether the GPU extras list exactly one library, "SMD noise".
    bool gpu, noiseLibrary;
    // Last and defaulted, so that the colour shaders can leave it out; the foreground tables have
    // to name their class or the look-up would search among the colours.
    RtShaderClass cls = RI_SHADER_CLASS_COLOUR;
};

const char *const COLOUR = "0,*";
const char *const UNIT = "0,1";

// The "scale" shared through the data dictionary. Its default stays unchecked because it is the
// dictionary's own, and the pointer comparison already ties the row to that definition.
Row dictScale() { return {"scale", 0x12, F, V60, 10001, {}, "1e-6,*", "0.01,1000", true}; }
// The colour arguments share kind, version and ranges: the hard range has no upper bound, so
// components above 1 are legal, while the soft range stops at 1.
Row colourRow(const char *name, RtNat32 id, double r, double g, double b) {
    return {name, 1, C, V56, id, {r, g, b}, COLOUR, UNIT, false};
}
// Builds the unnamed uniforms with ids 0 to n-1. Named uniforms appended to them must go on from
// n: after privates(2) the stripe shaders' "BackColour" has id 2.
std::vector<Uni> privates(RtNat32 n, RtType type = F) {
    std::vector<Uni> u;
    for (RtNat32 i = 0; i < n; ++i) u.push_back({"Unnamed", type, 0x100, i});
    return u;
}
// Takes the left list by value and extends that copy, so the operands stay as they were and the
// order is left before right, which the test compares by index.
std::vector<Uni> operator+(std::vector<Uni> a, const std::vector<Uni> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Only words 0 and 2 separate WRAPPED from SOLID: 1 and 3 for the shaders that use s or t, 2 and 4
// for those that use P.
const std::vector<RtBitfield> WRAPPED = {1, 0, 3, 0x440023, 0, 0, 0, 0};
const std::vector<RtBitfield> SOLID = {2, 0, 4, 0x440023, 0, 0, 0, 0};

// The order of the tables is free, but the order inside each one is not: args follows the argument
// block, and histories and uniform ids count on those positions.
std::vector<Table> tables() {
    const std::vector<Uni> stripeUniforms = privates(2) + std::vector<Uni>{{"BackColour", C, 0x700, 2},
                                                                          {"StripeColour", C, 0x700, 3},
                                                                          {"Params", RI_TYPE_HPOINT, 0x700, 4}};
    // The three stripe shaders differ in name, globals and the soft ranges of width, fuzz and
    // size. With soft false those three must have no soft constraint at all; the colours keep
    // theirs. History {0, 5} makes "size" the older form of "scale", so forms of one history may
    // differ in name.
    auto stripe = [&](const char *name, bool soft, std::vector<const char *> globals) {
        return Table{name,
                     {dictScale(),
                      {"width", 1, F, V56, 23, {0.2}, UNIT, soft ? UNIT : "-", false},
                      colourRow("background colour", 24, 1, 1, 1),
                      colourRow("stripe colour", 25, 1, 0, 0),
                      {"fuzz", 1, F, V56, 26, {0.1}, UNIT, soft ? "0,0.5" : "-", false},
                      {"size", 1, F, V56, 27, {1.0}, UNIT, soft ? UNIT : "-", false}},
                     {{0, 5}},
                     stripeUniforms,
                     globals,
                     WRAPPED,
                     0x620,
                     true,
                     false};
    };
    std::vector<Table> t;
    t.push_back(stripe("wrapped t stripe", true, {"Co", "t"}));
    t.push_back(stripe("wrapped s stripe", true, {"Co", "s"}));
    t.push_back(stripe("wrapped diagonal", false, {"Co", "s", "t"}));
    // Rows 8 to 10 are the older forms of rows 0 to 2, hence the three pairs in the histories. The
    // soft range "1,1" pins separation to one value: 1 is accepted, while 1 - 1e-9 and 1 + 1e-9
    // are refused.
    t.push_back({"wrapped polka",
                 {dictScale(),
                  {"separation", 0x81, F, V72, 24, {1.0}, UNIT, "1,1", false},
                  {"radius", 0x81, F, V72, 25, {0.4}, UNIT, "0,0.6", false},
                  {"edge softness", 1, F, V56, 26, {0.1}, UNIT, "0,0.2", false},
                  colourRow("background colour", 27, 1, 1, 1),
                  colourRow("spot colour", 28, 1, 0, 0),
                  {"texture map max s", 5, F, V56, 3, {0.0}, "-", "-", false},
                  {"texture map max t", 5, F, V56, 4, {0.0}, "-", "-", false},
                  {"scale", 1, F, V56, 23, {1.0}, UNIT, "-", false},
                  {"separation", 1, F, V56, 29, {1.0}, UNIT, "1,1", false},
                  {"radius", 1, F, V56, 30, {0.4}, UNIT, "0,0.6", false}},
                 {{0, 8}, {1, 9}, {2, 10}},
                 privates(4) + std::vector<Uni>{{"BackColour", C, 0x700, 4},
                                                {"SpotColour", C, 0x700, 5},
                                                {"Params", RI_TYPE_HPOINT, 0x700, 6}},
                 {"Co", "s", "t"},
                 WRAPPED,
                 0x620,
                 true,
                 false});
    // The only history with three forms is that of "scale" here: rows 0, 11 and 12, with hard
    // ranges "1e-6,*", "0,*" and "0,1" from newest to oldest. "grid size" comes from the
    // dictionary, so its default is left open, but its older form in row 13 must default to 0.2.
    t.push_back({"wrapped grid",
                 {{"scale", 0x11, F, V71, 10001, {1.0}, "1e-6,*", "0.01,1000", false},
                  {"width", 0x81, F, V72, 23, {0.8}, UNIT, "-", false},
                  {"height", 0x81, F, V72, 24, {0.8}, UNIT, "-", false},
                  {"grid size", 2, F, V60, 10004, {}, "0,*", UNIT, true},
                  colourRow("grid colour", 26, 1, 0, 0),
                  colourRow("background colour", 27, 1, 1, 1),
                  {"fuzz", 1, F, V56, 28, {0.0}, UNIT, "-", false},
                  {"texture map max s", 5, F, V56, 3, {0.0}, "-", "-", false},
                  {"texture map max t", 5, F, V56, 4, {0.0}, "-", "-", false},
                  {"width", 1, F, V56, 29, {0.8}, UNIT, "-", false},
                  {"height", 1, F, V56, 30, {0.8}, UNIT, "-", false},
                  {"scale", 1, F, V60, 31, {1.0}, "0,*", "-", false},
                  {"scale", 1, F, V56, 32, {1.0}, UNIT, "-", false},
                  {"grid size", 1, F, V56, 33, {0.2}, UNIT, "-", false}},
                 {{0, 11, 12}, {1, 9}, {2, 10}, {3, 13}},
                 privates(19) + std::vector<Uni>{{"BackColour", C, 0x700, 19},
                                                 {"GridColour", C, 0x700, 20},
                                                 {"Params0", RI_TYPE_HPOINT, 0x700, 21},
                                                 {"Params1", RI_TYPE_HPOINT, 0x700, 22},
                                                 {"Params2", RI_TYPE_HPOINT, 0x700, 23}},
                 {"Co", "s", "t"},
                 WRAPPED,
                 0x620,
                 true,
                 false});
    t.push_back({"wrapped checker",
                 {dictScale(),
                  colourRow("odd colour", 23, 1, 1, 1),
                  colourRow("even colour", 24, 0, 0, 0),
                  {"fuzz", 1, F, V56, 25, {0.0}, UNIT, "-", false},
                  {"size", 1, F, V56, 26, {1.0}, "0,*", "-", false}},
                 {{0, 4}},
                 privates(6) + std::vector<Uni>{{"OddColour", C, 0x700, 6},
                                                {"EvenColour", C, 0x700, 7},
                                                {"Params", RI_TYPE_HPOINT, 0x700, 8}},
                 {"Co", "s", "t"},
                 WRAPPED,
                 0x620,
                 true,
                 false});
    // The newer sizes accept more than their older forms: brick width and height went from "0,1"
    // to "0,*", mortar size from "0,0.5" to "0,*". Both forms stay in the block, so both ranges
    // are checked.
    t.push_back({"wrapped brick",
                 {dictScale(),
                  {"brick width", 0x81, F, V72, 24, {1.0}, "0,*", "-", false},
                  {"brick height", 0x81, F, V72, 25, {0.5}, "0,*", "-", false},
                  {"mortar size", 0x81, F, V72, 26, {0.1}, "0,*", "-", false},
                  colourRow("brick colour", 27, 1.0, 0.58, 0.19),
                  colourRow("mortar colour", 28, 0.58, 0.58, 0.58),
                  {"fuzz", 1, F, V56, 29, {0.5}, "-", "-", false},
                  {"texture map max s", 5, F, V56, 3, {0.0}, "-", "-", false},
                  {"texture map max t", 5, F, V56, 4, {0.0}, "-", "-", false},
                  {"scale", 1, F, V56, 23, {1.0}, "0,*", "-", false},
                  {"brick width", 1, F, V56, 30, {1.0}, UNIT, "-", false},
                  {"brick height", 1, F, V56, 31, {0.5}, UNIT, "-", false},
                  {"mortar size", 1, F, V56, 32, {0.1}, "0,0.5", "-", false}},
                 {{0, 9}, {1, 10}, {2, 11}, {3, 12}},
                 privates(21) + std::vector<Uni>{{"BrickColour", C, 0x700, 21},
                                                 {"MortarColour", C, 0x700, 22},
                                                 {"Param0", RI_TYPE_HPOINT, 0x700, 23},
                                                 {"Param1", RI_TYPE_HPOINT, 0x700, 24},
                                                 {"Param2", RI_TYPE_HPOINT, 0x700, 25}},
                 {"Co", "s", "t"},
                 WRAPPED,
                 0x620,
                 true,
                 false});
    // The ids of the older forms are 30, 28 and 29 in block order, so an id cannot be worked out
    // from a row's position.
    t.push_back({"solid polka",
                 {dictScale(),
                  {"separation", 0x81, F, V72, 23, {1.0}, UNIT, "-", false},
                  {"radius", 0x81, F, V72, 24, {0.4}, UNIT, "-", false},
                  {"edge softness", 1, F, V56, 25, {0.1}, UNIT, "-", false},
                  colourRow("background colour", 26, 1, 1, 1),
                  colourRow("spot colour", 27, 1, 0, 0),
                  {"scale", 1, F, V56, 30, {1.0}, "0,*", "-", false},
                  {"separation", 1, F, V56, 28, {1.0}, UNIT, "-", false},
                  {"radius", 1, F, V56, 29, {0.4}, UNIT, "-", false}},
                 {{0, 6}, {1, 7}, {2, 8}},
                 privates(4) + std::vector<Uni>{{"BackColour", C, 0x700, 4},
                                                {"SpotColour", C, 0x700, 5},
                                                {"Params", RI_TYPE_HPOINT, 0x700, 6}},
                 {"Co", "P"},
                 SOLID,
                 0x24,
                 true,
                 false});
    // The newer "detail" is narrower than the older one, 1 to 10 against 1 to 16. Unlike in the
    // other patterns, "Params" comes before the two colours among the uniforms.
    t.push_back({"solid clouds",
                 {dictScale(),
                  colourRow("background colour", 23, 0, 0, 1),
                  colourRow("clouds colour", 24, 1, 1, 1),
                  {"detail", 1, I, V71, 25, {2}, "1,10", "1,5", false},
                  {"scale", 1, F, V56, 27, {1.0}, "0,*", "0,*", false},
                  {"detail", 1, I, V56, 26, {2}, "1,16", "5,15", false}},
                 {{0, 4}, {3, 5}},
                 privates(2) + std::vector<Uni>{{"Params", RI_TYPE_HPOINT, 0x700, 2},
                                                {"BackgroundColour", C, 0x700, 3},
                                                {"CloudColour", C, 0x700, 4}},
                 {"Co", "P"},
                 SOLID,
                 0,
                 true,
                 true});
    // The private uniforms are written out because they differ in type, a float and a vector,
    // which a single call of privates cannot give. "axis direction" went from components within 0
    // to 1 to a constraint with both bounds off.
    t.push_back({"simple wood",
                 {dictScale(),
                  colourRow("light wood colour", 24, 1.0, 0.965, 0.8),
                  colourRow("dark wood colour", 25, 0.98, 0.85, 0.53),
                  {"point on axis", 1, PT, V56, 26, {0, 0, 0}, "*,*", "-", false},
                  {"axis direction", 1, V, V60, 27, {1, 0, 0}, "*,*", UNIT, false},
                  {"noise", 1, F, V56, 28, {0.5}, UNIT, "-", false},
                  {"axis direction", 1, V, V56, 29, {1, 0, 0}, UNIT, "-", false},
                  {"scale", 1, F, V56, 23, {1.0}, "0,*", "-", false}},
                 {{0, 7}, {4, 6}},
                 std::vector<Uni>{{"Unnamed", F, 0x100, 0},
                                  {"Unnamed", V, 0x100, 1},
                                  {"cg_axis_point", PT, 0x700, 2},
                                  {"cg_actual_axis", PT, 0x700, 3},
                                  {"Param", PT, 0x700, 4},
                                  {"cg_lightwood", C, 0x700, 5},
                                  {"cg_darkwood", C, 0x700, 6}},
                 {"Co", "P"},
                 SOLID,
                 0x24,
                 true,
                 true});
    t.push_back({"cubes",
                 {dictScale(),
                  colourRow("odd colour", 23, 1, 1, 1),
                  colourRow("even colour", 24, 0, 0, 0),
                  {"size", 1, F, V56, 25, {1.0}, "0,*", "-", false}},
                 {{0, 3}},
                 privates(1) + std::vector<Uni>{{"OddColour", C, 0x700, 1},
                                                {"EvenColour", C, 0x700, 2},
                                                {"Params", RI_TYPE_HPOINT, 0x700, 3}},
                 {"Co", "P"},
                 SOLID,
                 0x24,
                 true,
                 false});
    // There is no "scale" here, so the only history pairs the two forms of "vector", rows 1 and 3.
    // The look-up table is a pointer of kind 0xB00, where the other named uniforms have 0x700.
    t.push_back({"chrome",
                 {colourRow("base colour", 22, 1, 1, 1),
                  {"vector", 1, V, V60, 23, {0, 1, 0.5}, "*,*", "-1,1", false},
                  {"mix", 1, F, V56, 24, {0.5}, UNIT, UNIT, false},
                  {"vector", 1, V, V56, 25, {0, 1, 0.5}, "-1,1", "-", false}},
                 {{1, 3}},
                 std::vector<Uni>{{"Unnamed", V, 0x100, 0},
                                  {"BaseColour", C, 0x700, 1},
                                  {"Vector", V, 0x700, 2},
                                  {"Mix", F, 0x700, 3},
                                  {"LookUpTable", RI_TYPE_GENERICPTR, 0xB00, 4}},
                 {"Co", "N", "unitI"},
                 {3, 0, 4, 0x440023, 0, 0, 0, 0},
                 0x10022,
                 true,
                 false});
    t.push_back({"blue marble",
                 {dictScale(),
                  {"detail", 1, I, V56, 24, {3}, "1,16", "2,8", false},
                  {"scale", 1, F, V56, 23, {1.0}, "0,*", "-", false}},
                 {{0, 2}},
                 std::vector<Uni>{{"Unnamed", F, 0x100, 0},
                                  {"Param0", RI_TYPE_HPOINT, 0x700, 1},
                                  {"Param1", RI_TYPE_HPOINT, 0x700, 2},
                                  {"marble_SPLINE", RI_TYPE_GENERICPTR, 0xB00, 3}},
                 {"Co", "P"},
                 SOLID,
                 0x24,
                 true,
                 true});
    // With no arguments, histories or uniforms, all three collection pointers must be null, yet a
    // GPU text is still required.
    t.push_back({"base", {}, {}, {}, {"Ci", "Co"}, {0, 0, 4, 0x440023, 0, 0, 0, 0}, 0, true, false});
    const RtShaderClass FG = RI_SHADER_CLASS_FOREGROUND;
    // Shared by depth cue and fog, which both use modI.
    const std::vector<RtBitfield> DISTANCE = {3, 0, 4, 0x440023, 0, 0, 0, 0};
    t.push_back({"depth cue",
                 {{"near", 1, F, V56, 22, {0}, "0,*", "-", false},
                  {"far", 1, F, V56, 23, {1000}, "0,*", "-", false},
                  colourRow("background colour", 24, 0, 0, 0)},
                 {},
                 privates(2),
                 {"Co", "modI"},
                 DISTANCE,
                 0,
                 false,
                 false,
                 FG});
    t.push_back({"fog",
                 {{"distance", 1, F, V56, 22, {1000}, "0,*", "-", false},
                  colourRow("fog colour", 23, 1, 1, 1),
                  {"max density", 1, F, V56, 24, {1}, UNIT, "-", false},
                  {"ignore background", 1, RI_TYPE_BOOLEAN, V56, 25, {}, "-", "-", false}},
                 {},
                 privates(3),
                 {"Co", "modI"},
                 DISTANCE,
                 0,
                 false,
                 false,
                 FG});
    // The two forms of "random seed" show the difference between "*,*" and "-": the newer must
    // have a hard constraint that lets far values through, the older must have none. The third
    // private value is a pointer, so it is appended with id 2 after the two floats.
    t.push_back({"snow",
                 {{"near scale", 1, F, V56, 22, {0.1}, "0,*", "-", false},
                  {"far scale", 1, F, V56, 23, {0.02}, "0,*", "-", false},
                  {"flake size", 1, F, V56, 24, {0.4}, "0,*", "0,10", false},
                  {"flake density", 1, F, V56, 25, {0.4}, UNIT, "-", false},
                  {"noise amplitude", 1, F, V56, 26, {0.2}, UNIT, "-", false},
                  {"noise scale", 1, F, V56, 27, {0.03}, "0,*", "0,5", false},
                  colourRow("flake colour", 28, 1, 1, 1),
                  {"random seed", 1, I, V60, 29, {0}, "*,*", "-", false},
                  {"random seed", 1, I, V56, 30, {0}, "-", "-", false}},
                 {{7, 8}},
                 privates(2) + std::vector<Uni>{{"Unnamed", RI_TYPE_GENERICPTR, 0x100, 2}},
                 {"Co", "xi", "yi"},
                 {1, 0, 3, 0x440023, 0, 0, 0, 0},
                 0,
                 false,
                 false,
                 FG});
    return t;
}

// Checks a constraint against "lo,hi" ("*" off) or "-" (none) by probing.
void expectRange(RtParamConstraint *k, RtType type, const char *text, const std::string &where) {
    SCOPED_TRACE(where + " range " + text);
    if (std::strcmp(text, "-") == 0) {
        EXPECT_EQ(k, nullptr);
        return;
    }
    ASSERT_NE(k, nullptr);
    const std::string s = text;
    // The text must contain a comma, as in "0.01,1000", which gives "0.01" and "1000". Without
    // one, find returns npos and both lo and hi become the whole text.
    const std::string lo = s.substr(0, s.find(',')), hi = s.substr(s.find(',') + 1);
    // For three-component types every component is probed on its own, so a constraint that looks
    // at the first one only is noticed.
    const int n = (type == RI_TYPE_COLOUR || type == RI_TYPE_VECTOR || type == RI_TYPE_POINT) ? 3 : 1;
    // Puts v into one component, asks the constraint and returns its verdict. A call that fails is
    // reported here, apart from the verdict.
    auto probe = [&](double v, int component) {
        RtData d{};
        d.type = type;
        if (type == RI_TYPE_INT32) d.u.i32 = (RtInt32)v;
        else if (n == 1) d.u.d = v;
        else {
            // The other components sit at a value inside any range here.
            const double inside = lo != "*" ? std::stod(lo) : hi != "*" ? std::stod(hi) : 0;
            for (int c = 0; c < 3; ++c) d.u.dv[c] = inside;
            d.u.dv[component] = v;
        }
        // Starts at neither 0 nor 1, so a result that was not written cannot pass for an
        // acceptance.
        RtBoolean valid = 2;
        EXPECT_EQ(RiParamConstraintCheckValue(k, &d, &valid), 0u);
        return valid == 1;
    };
    // Integers need a whole step: 10 + 1e-9 would be cast back to 10 and be accepted again.
    const double step = type == RI_TYPE_INT32 ? 1 : 1e-9;
    for (int c = 0; c < n; ++c) {
        if (lo == "*") {
            // 1e9 in either direction stands for "no bound" and still fits a 32-bit integer, so
            // the cast in probe stays defined.
            EXPECT_TRUE(probe(-1e9, c)) << c;
        } else {
            EXPECT_TRUE(probe(std::stod(lo), c)) << c;
            // The step grows with the bound but is at least the plain step, so a bound of 0 is
            // still crossed: for "0,*" the refused value is -1e-9, for "1e-6,*" it is 1e-6 - 1e-9.
            EXPECT_FALSE(probe(std::stod(lo) - step * std::max(1.0, std::fabs(std::stod(lo))), c)) << c;
        }
        if (hi == "*") {
            EXPECT_TRUE(probe(1e9, c)) << c;
        } else {
            EXPECT_TRUE(probe(std::stod(hi), c)) << c;
            // With the integer range "1,10" the step is multiplied by 10, so 10 must be accepted
            // and 20 refused; for the real range "0,1" the refused value is 1 + 1e-9.
            EXPECT_FALSE(probe(std::stod(hi) + step * std::max(1.0, std::fabs(std::stod(hi))), c)) << c;
        }
    }
}

class LcPrototypes : public LiteColourTest {
public:
    void SetUp() override {
        LiteColourTest::SetUp();
        // No colour shader is in this list, so those must be registered by the time the base SetUp
        // returns. A failing definition is a fatal failure in SetUp, and the test body is then not
        // run.
        for (auto define : {RiShaderDefineForegroundDepthCue, RiShaderDefineForegroundFog, RiShaderDefineForegroundSnow,
                            RiShaderDefineBackgroundClouds, RiShaderDefineBackgroundMixed,
                            RiShaderDefineBackgroundScaledImage})
            ASSERT_EQ(define(), 0u);
    }
};

// Every argument definition of the tables generated from the reference
// text: found by name and id, with its kind, type, version, default and
// ranges. A definition of kind bit 8 is a removed one and lives on in its
// history only.
TEST_F(LcPrototypes, ArgumentsMatchTheTablesOfTheReferenceText) {
    // Counts the arguments really compared; removed ones leave the loop body before the increment.
    int checked = 0;
    for (const GeneratedArgument &a : GENERATED_ARGUMENTS) {
        const std::string where = std::string(a.shader) + ": " + a.name + " " + std::to_string(a.id);
        SCOPED_TRACE(where);
        RtShaderPrototype *p = RiShaderPrototypeFind(a.shaderClass, a.shader);
        ASSERT_NE(p, nullptr);
        RtParameter *d = nullptr;
        // Name and id are both needed, because older forms share the block and often the name: the
        // wrapped grid has "scale" under ids 10001, 31 and 32.
        for (RtNat32 i = 0; i < count(p->parameters); ++i) {
            RtParameter *e = element(p->parameters, i);
            if (e && e->uid == a.id && std::strcmp(e->name, a.name) == 0) d = e;
        }
        if (a.kind & 0x8) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        ++checked;
        // A kind or version of 0, RI_TYPE_NULL and an empty text mean that the generated row makes
        // no statement, so that comparison is skipped.
        if (a.kind) {
            EXPECT_EQ(d->paramType, a.kind);
        }
        if (a.type != RI_TYPE_NULL) {
            EXPECT_EQ(d->type, a.type);
        }
        if (a.version) {
            EXPECT_EQ(d->version, a.version);
        }
        if (*a.def) {
            ASSERT_NE(d->defaultValue, nullptr);
            // Splits the default at its commas, so "1,0,0" gives three components and a scalar
            // gives one, which is then compared as component 0 of u.dv. Integers, booleans and
            // enums are read from their own members instead.
            std::vector<double> values;
            std::istringstream in(a.def);
            for (std::string v; std::getline(in, v, ',');) values.push_back(std::stod(v));
            if (d->type == RI_TYPE_INT32) {
                EXPECT_EQ(d->defaultValue->u.i32, (RtInt32)values[0]);
            } else if (d->type == RI_TYPE_BOOLEAN || d->type == RI_TYPE_ENUM) {
                EXPECT_EQ(d->defaultValue->u.n32, (RtNat32)values[0]);
            } else {
                for (size_t c = 0; c < values.size(); ++c) EXPECT_DOUBLE_EQ(d->defaultValue->u.dv[c], values[c]) << c;
            }
        }
        for (const auto &[text, k, label] : {std::tuple{a.hard, d->constraint4, "hard"},
                                             std::tuple{a.soft, d->constraint3, "soft"}}) {
            if (!*text) continue;
            // An enumeration has no "lo,hi" to split, so only the presence of its constraint is
            // checked.
            if (std::strcmp(text, "enum") == 0) {
                EXPECT_NE(k, nullptr) << label;
                continue;
            }
            expectRange(k, d->type, text, where + " " + label);
        }
    }
    // Keeps the test from passing on an empty or badly shortened table, where the loop would find
    // nothing to object to.
    EXPECT_GT(checked, 120);
}

TEST_F(LcPrototypes, EveryColourShaderHasItsTables) {
    for (const Table &t : tables()) {
        SCOPED_TRACE(t.name);
        RtShaderPrototype *p = RiShaderPrototypeFind(t.cls, t.name);
        ASSERT_NE(p, nullptr);
        RtParameter *first = nullptr, *last = nullptr;
        ASSERT_EQ(RiHistoryGetEarliestElement(p->versionHistory, &first), 0u);
        ASSERT_EQ(RiHistoryGetLatestElement(p->versionHistory, &last), 0u);
        // Equal ends mean that the prototype's own history holds a single version.
        EXPECT_EQ(first, last);
        // The history functions hand out RtParameter pointers, but the element here is a version
        // header. It has to be cast before its fields are read, and the tag is the first thing
        // compared.
        auto *identity = reinterpret_cast<RtShaderVersionHeader *>(last);
        EXPECT_EQ(identity->tag, 0x1120u);
        EXPECT_EQ(identity->shaderClass, t.cls);
        EXPECT_STREQ(identity->name, t.name);
        EXPECT_EQ(identity->version, V56);
        const std::string name = t.name;
        if (t.args.empty()) {
            EXPECT_EQ(p->parameters, nullptr);
        } else {
            EXPECT_STREQ(nameOf(p->parameters), (name + "_params").c_str());
            // A fatal check, because the loop below fetches elements by the indices of the table.
            ASSERT_EQ(count(p->parameters), t.args.size());
        }
        for (RtNat32 i = 0; i < t.args.size(); ++i) {
            const Row &a = t.args[i];
            const std::string where = name + " #" + std::to_string(i) + " " + a.name;
            SCOPED_TRACE(where);
            RtParameter *d = element(p->parameters, i);
            ASSERT_NE(d, nullptr);
            EXPECT_STREQ(d->name, a.name);
            EXPECT_EQ(d->paramType, a.kind);
            EXPECT_EQ(d->type, a.type);
            EXPECT_EQ(d->version, a.version);
            EXPECT_EQ(d->uid, a.id);
            // The status of the look-up may be ignored: if nothing is found, dict stays null and
            // cannot equal d, which has just been shown to be non-null.
            RtParameter *dict = nullptr;
            RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), a.id, &dict);
            if (a.dictionaryOwn) {
                EXPECT_EQ(d, dict);
            }
            if (!a.def.empty()) {
                ASSERT_NE(d->defaultValue, nullptr);
                if (a.type == RI_TYPE_INT32) {
                    EXPECT_EQ(d->defaultValue->u.i32, (RtInt32)a.def[0]);
                } else {
                    for (size_t c = 0; c < a.def.size(); ++c) EXPECT_DOUBLE_EQ(d->defaultValue->u.dv[c], a.def[c]) << c;
                }
            }
            expectRange(d->constraint4, a.type, a.hard, where + " hard");
            expectRange(d->constraint3, a.type, a.soft, where + " soft");
        }
        if (t.histories.empty()) {
            EXPECT_EQ(p->histories, nullptr);
        } else {
            EXPECT_STREQ(nameOf(p->histories), (name + "_histories").c_str());
            ASSERT_EQ(count(p->histories), t.histories.size());
        }
        for (RtNat32 i = 0; i < t.histories.size(); ++i) {
            // Each element of histories is itself a collection, so it is cast before its forms are
            // counted.
            auto *h = reinterpret_cast<RtCollection *>(element(p->histories, i));
            const auto &forms = t.histories[i];
            ASSERT_EQ(count(h), forms.size()) << i;
            RtParameter *latest = nullptr, *earliest = nullptr;
            ASSERT_EQ(RiParameterHistoryGetLatestDef(h, &latest), 0u);
            ASSERT_EQ(RiParameterHistoryGetEarliestDef(h, &earliest), 0u);
            // Compares pointers, so a history must refer to the very definitions in the block, not
            // to equal copies. For {0, 11, 12} the latest is parameter 0 and the earliest
            // parameter 12; the middle form is covered by the count alone.
            EXPECT_EQ(latest, element(p->parameters, forms.front())) << i;
            EXPECT_EQ(earliest, element(p->parameters, forms.back())) << i;
        }
        if (t.uniforms.empty()) {
            EXPECT_EQ(p->uniforms, nullptr);
        } else {
            EXPECT_STREQ(nameOf(p->uniforms), (name + "_uniforms").c_str());
            ASSERT_EQ(count(p->uniforms), t.uniforms.size());
        }
        for (RtNat32 i = 0; i < t.uniforms.size(); ++i) {
            const Uni &u = t.uniforms[i];
            RtParameter *d = element(p->uniforms, i);
            ASSERT_NE(d, nullptr);
            EXPECT_STREQ(d->name, u.name) << i;
            EXPECT_EQ(d->type, u.type) << i;
            EXPECT_EQ(d->paramType, u.kind) << i;
            EXPECT_EQ(d->uid, u.id) << i;
            EXPECT_EQ(d->version, 0u) << i;
            EXPECT_EQ(d->defaultValue, nullptr) << i;
        }
        for (int i = 0; i < 8; ++i) EXPECT_EQ(p->defaultFlags[i], t.flags[i]) << i;
        RtShader *s = create(t.cls, t.name);
        ASSERT_NE(s, nullptr);
        for (const char *g : t.globals) EXPECT_NE(RiShaderGetGlobalUse(s, g), 0) << g;
        // The reverse check: a common global the table does not list must not be marked as used,
        // so a shader that claims too many globals fails too.
        for (const char *g : {"Co", "Ci", "P", "N", "unitI", "s", "t", "To", "alpha"}) {
            bool listed = false;
            for (const char *h : t.globals) listed |= std::strcmp(g, h) == 0;
            if (!listed) {
                EXPECT_EQ(RiShaderGetGlobalUse(s, g), 0) << g;
            }
        }
        EXPECT_EQ(flag(s, 7), t.mask);
        const char *text = nullptr;
        // The call must succeed even for a shader without a GPU text; the absence shows only in
        // the null pointer.
        EXPECT_EQ(RiShaderGetProgramText(s, 2, &text), 0u);
        if (t.gpu) {
            ASSERT_NE(text, nullptr);
            EXPECT_NE(std::strstr(text, "Co"), nullptr);
        } else {
            EXPECT_EQ(text, nullptr);
        }
        RtData extras{};
        const RtStatus st = RiShaderPrototypeGetEntryCode(p, 17, RI_SHADER_LANGUAGE_GPU_A, &extras);
        // For a noise shader the entry must exist, carry no auxiliary and name one library with
        // nothing linked after it. For the others either a failing status or a null record counts
        // as having no extras.
        if (t.noiseLibrary) {
            ASSERT_EQ(st, 0u);
            auto *record = static_cast<RtShaderGpuExtras *>(extras.u.ptr);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->auxiliary, nullptr);
            ASSERT_NE(record->libraries, nullptr);
            EXPECT_STREQ(record->libraries->name, "SMD noise");
            EXPECT_EQ(record->libraries->next, nullptr);
        } else {
            EXPECT_TRUE(st != 0 || extras.u.ptr == nullptr);
        }
    }
}

} // namespace
