// Shader access by table index: a small table compiled from its own source
// over test prototypes registered with the shader database. Covers the value
// conversions of set and query by index (open values as text, enumeration
// values, bit fields as id lists, scale arguments), the set-up of a shader
// entry, class listings with and without an interface-class filter, the
// enquiry cache, enumeration listings filtered by the parameter's
// constraint, path look-ups, and copy and destroy of sun lights.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "quarn/rishaddb.h"
#include "quarn/risysclock.h"
#include "quarn/risysparam.h"
#include "risesman/core/smfiles.h"
#include "risesman/appearance/smshidx.h"
#include "sesman_fixture.h"

namespace {

// Answered by a set whose value, once converted, equals what the shader already holds. The tests
// treat it as a kind of success, distinct from both 0 and BAD.
constexpr RtStatus NOTHING = 0x08000000u;
constexpr RtStatus BAD = 0x20000012u;
// The class lines of SOURCE hold these codes in two forms: colour and light give just the low part
// (value=1 for 0x50001, value=8 for 0x50008), while interface gives the whole code, 9175041 being
// 0x8C0001.
constexpr RtNat32 CLASS_COLOUR = 0x50001u;
constexpr RtNat32 CLASS_LIGHT = 0x50008u;
// The same number also serves as the interface class of style A. As the first argument of a class
// listing it selects the shader class, as the second it filters the styles.
constexpr RtNat32 CLASS_INTERFACE = 0x8C0001u;

// Table ids of the test source.
enum : RtNat32 {
    // The ids must agree with the numbers that open the lines of SOURCE. The two finishes carry no
    // value= there, which makes them open values: the shader stores their name instead of a
    // number.
    OPEN_MATTE = 31,
    OPEN_GLOSS = 32,
    MODES = 40,
    // An id is not the value it stands for. Id 43 has the value 3 in SOURCE, so setting the mode
    // by id 43 stores 3, and a stored 3 reads back as 43.
    MODE_FLAT = 41,
    MODE_SMOOTH = 42,
    MODE_ROUGH = 43,
    BIT_BASE = 51,
    BIT_COAT = 52,
    BIT_GLAZE = 53,
    BIT_NONE = 54,
    PAINT = 100,
    ARG_FINISH = 101,
    ARG_MODE = 102,
    ARG_LAYERS = 103,
    ARG_SIZE = 104,
    ARG_TINT = 105,
    ARG_OFFSET = 106,
    // The values behind these ids are 1, 2, 4 and 0. The zero entry has no bit of its own, so it
    // can be listed as a choice but is not reported as part of a stored bit field.
    ARG_BAD_ENUM = 107,
    ARG_BAD_BITS = 108,
    ARG_IMAGE = 109,
    GHOST = 110,
    STYLE_A = 200,
    STYLE_B = 201,
    SUN = 989,
};

// A line gives the id, the id of its parent (0 for none), the name, in quotes when it has a space,
// the kind and an optional value. For ENUM and BITFIELD arguments the value is the id of the
// definition, so finish points at 30 and mode at 40. Nothing has the id 999, which leaves "bad
// enum" and "bad bits" without a definition. Shader and argument names must match the prototypes
// made in defineAll.
const char *const SOURCE = "IDENT shidx\nVERSION 7040300\n"
                           "1 0 colour CLASS value=1\n"
                           "8 0 light CLASS value=8\n"
                           "12 0 interface CLASS value=9175041\n"
                           "30 0 finishes ENUM-DEF\n31 30 matte ENUM-VAL\n32 30 gloss ENUM-VAL\n"
                           "40 0 modes ENUM-DEF\n41 40 flat ENUM-VAL value=1\n42 40 smooth ENUM-VAL value=2\n"
                           "43 40 rough ENUM-VAL value=3\n"
                           "50 0 layers BIT-DEF\n51 50 base BIT-VAL value=1\n52 50 coat BIT-VAL value=2\n"
                           "53 50 glaze BIT-VAL value=4\n54 50 none BIT-VAL value=0\n"
                           "100 1 \"idx paint\" SHADER\n101 100 finish ENUM value=30\n102 100 mode ENUM value=40\n"
                           "103 100 layers BITFIELD value=50\n104 100 size FLOAT\n105 100 tint COLOUR\n"
                           "106 100 offset POINT\n107 100 \"bad enum\" ENUM value=999\n"
                           "108 100 \"bad bits\" BITFIELD value=999\n109 100 image FILENAME\n"
                           "110 1 \"idx ghost\" SHADER\n111 110 a FLOAT\n"
                           "200 12 \"idx style a\" INTERFACE interface\n"
                           "201 12 \"idx style b\" INTERFACE interface\n"
                           "989 8 sun SHADER\n991 989 time POINTER\n992 989 \"sky type\" POINTER\n";

// Points at the running test's list of messages, because the notify callback is a plain function
// with no way to reach the fixture. While it is null, messages are dropped.
std::vector<std::string> *lines;

// Keeps the messages of id 54, whose first variable argument is a text in the current encoding. It
// is converted to UTF-8 so that tests can compare it with plain literals; a null text is kept as
// an empty line, so the message still counts.
RtInt32 record(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list arguments) {
    if (id == 54 && lines) {
        const void *text = va_arg(arguments, const void *);
        const char *utf8 = text ? (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
        lines->push_back(utf8 ? utf8 : "");
    }
    return RI_REPLY_NONE;
}

// Table and session manager calls take text in the current encoding, whereas kernel argument names
// and stored strings are plain characters. Wrap a literal in this for the former and pass it bare
// for the latter.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Fills the 32-bit member, which fits the integer, enumeration and bit-field types. Floating-point
// values need real() instead, since they live in another member of the union.
RtData word(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

RtData real(RtType type, double x) {
    RtData d{};
    d.type = type;
    d.u.d = x;
    return d;
}

// Stores the address alone and drops const because the union member is not const. What it points
// at must therefore outlive the use of the result.
RtData ptr(RtType type, const void *p) {
    RtData d{};
    d.type = type;
    d.u.ptr = const_cast<void *>(p);
    return d;
}

// One parameter of a test prototype, with the allowed values of its
// enumeration or bit-field constraint when it has one.
struct Param {
    const char *name;
    RtType type;
    RtEnum flags;
    RtData value;
    // For an enumeration these are the permitted values, for a bit field they are masks: {3}
    // permits the bits 1 and 2 but not 4. They are values, not table ids, and an empty list means
    // no constraint.
    std::vector<RtNat32> allowed;
    std::vector<double> range; // minimum and maximum of a one-component range constraint
};

// Creates the definition, hangs the constraint on it and then adds it to the collection. The
// function returns void because the ASSERT macros need that; a failed one leaves just this
// function, and the caller goes on with the next parameter.
void addParameter(RtCollection *parameters, const Param &p) {
    RtParameter *definition = nullptr;
    ASSERT_EQ(RiParameterCreate(RI_SHADER_PARAM_OWNED, p.type, p.flags, p.name, &p.value, 0x07040300u, 0, &definition),
              0u);
    if (!p.allowed.empty()) {
        const RtNat32 kind = p.type == RI_TYPE_BITFIELD ? RI_CONSTRAINT_BITFIELD : RI_CONSTRAINT_ENUMERATION;
        RtParamConstraint *c = RiParamConstraintCreate(p.type, kind);
        ASSERT_NE(c, nullptr);
        RtData count = word(RI_TYPE_NAT32, (RtNat32)p.allowed.size());
        RtData values = ptr(RI_TYPE_GENERICPTR, p.allowed.data());
        // The settings are passed by position, the count before the values, and the null pointer
        // ends the list.
        const RtData *settings[] = {&count, &values, nullptr};
        ASSERT_EQ(RiParamConstraintModify(c, settings), 0u);
        RtData held = ptr(RI_TYPE_GENERICPTR, c);
        // Override 4 is the slot that takes the constraint, handed over as a generic pointer. The
        // range branch below uses the same slot, so a parameter should have allowed values or a
        // range, not both.
        ASSERT_EQ(RiParameterOverride(definition, 4, &held), 0u);
    }
    if (!p.range.empty()) {
        RtParamConstraint *c = RiParamConstraintCreate(p.type, RI_CONSTRAINT_RANGE);
        ASSERT_NE(c, nullptr);
        const RtBoolean both[2] = {1, 1};
        // The count is of components, not of numbers: one component takes two doubles, its minimum
        // and maximum, so {0.5, 10.0} goes with a count of 1.
        RtData count = word(RI_TYPE_NAT32, 1);
        RtData limits = ptr(RI_TYPE_GENERICPTR, p.range.data());
        RtData flags = ptr(17, both); // pointer to Booleans
        const RtData *settings[] = {&count, &limits, &flags, nullptr};
        ASSERT_EQ(RiParamConstraintModify(c, settings), 0u);
        RtData held = ptr(RI_TYPE_GENERICPTR, c);
        ASSERT_EQ(RiParameterOverride(definition, 4, &held), 0u);
    }
    ASSERT_EQ(RiCollectionAddElement(parameters, definition), 0u);
}

void updateNothing(void *) {}

// Registers a prototype from its header and parameters. The steps depend on their order: create
// opens the definition, the entry is set while it is open, and commit closes it using the status
// that create returned.
void define(RtShaderVersionHeader *header, const std::vector<Param> &params) {
    // SetUp comes through here for each test, so a prototype still registered under this class and
    // name is kept as it is. One that a test removed with forget is made again.
    if (RiShaderPrototypeFind(header->shaderClass, header->name)) return;
    RtHistory *versions = RiHistoryCreate();
    // The history takes a generic element pointer, hence the cast. The header objects have static
    // storage, so their addresses stay valid however long a prototype refers to them.
    ASSERT_EQ(RiHistoryAddElement(versions, (RtParameter *)header), 0u);
    RtCollection *parameters = RiCollectionCreate(header->name);
    for (const Param &p : params) addParameter(parameters, p);
    RtStatus defined = RiShaderPrototypeCreate(header->shaderClass, versions, parameters, nullptr, nullptr);
    RtData update = ptr(RI_TYPE_FUNC, nullptr);
    // The function goes into its own union member because a function pointer does not convert
    // implicitly to the const void * that ptr() takes.
    update.u.func = (RtFunc)updateNothing;
    ASSERT_EQ(RiShaderSetEntry(4, &update), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(defined), 0u);
}

// Class and name together are the key by which define and forget find a prototype, and the name is
// also what ties it to its SHADER line in SOURCE.
RtShaderVersionHeader paintHeader{RI_SHADER_TAG, CLASS_COLOUR, "idx paint", 0x07040300u};
RtShaderVersionHeader ghostHeader{RI_SHADER_TAG, CLASS_COLOUR, "idx ghost", 0x07040300u};
RtShaderVersionHeader styleAHeader{RI_SHADER_TAG, CLASS_INTERFACE, "idx style a", 0x07040300u};
RtShaderVersionHeader styleBHeader{RI_SHADER_TAG, CLASS_INTERFACE, "idx style b", 0x07040300u};
RtShaderVersionHeader sunHeader{RI_SHADER_TAG, CLASS_LIGHT, "sun", 0x07040300u};

// Makes the prototypes behind the five SHADER and INTERFACE entries of SOURCE. Changing a default
// here changes expected results: several tests count on the mode starting at 1 and the size at
// 1.0.
void defineAll() {
    const RtData origin = ptr(RI_TYPE_POINT, nullptr);
    RtData tint{};
    tint.type = RI_TYPE_COLOUR;
    // The finish is a string here although the table calls it ENUM, as its values are stored by
    // name. Mode permits 1 and 3, leaving out smooth (2), and the layer mask 3 leaves out glaze
    // (4). Size and offset carry the flag 0x10 and are the two arguments that the scale test sees
    // scaled.
    define(&paintHeader, {{"finish", RI_TYPE_STRING, 0, ptr(RI_TYPE_STRING, "matte"), {}},
                          {"mode", RI_TYPE_ENUM, 0, word(RI_TYPE_ENUM, 1), {1, 3}},
                          {"layers", RI_TYPE_BITFIELD, 0, word(RI_TYPE_BITFIELD, 0), {3}},
                          {"size", RI_TYPE_FLOAT, 0x10, real(RI_TYPE_FLOAT, 1.0), {}, {0.5, 10.0}},
                          {"tint", RI_TYPE_COLOUR, 0, tint, {}},
                          {"offset", RI_TYPE_POINT, 0x10, origin, {}},
                          {"bad enum", RI_TYPE_ENUM, 0, word(RI_TYPE_ENUM, 0), {}},
                          {"bad bits", RI_TYPE_BITFIELD, 0, word(RI_TYPE_BITFIELD, 0), {}},
                          {"image", RI_TYPE_STRING, 0, ptr(RI_TYPE_STRING, ""), {}}});
    define(&ghostHeader, {{"a", RI_TYPE_FLOAT, 0, real(RI_TYPE_FLOAT, 0.0), {}}});
    // The two styles differ in the default of this parameter, and that value is what the
    // interface-class filter of the class listing is compared with.
    define(&styleAHeader, {{"interface class", RI_TYPE_ENUM, 0, word(RI_TYPE_ENUM, 0x8C0001u), {}}});
    define(&styleBHeader, {{"interface class", RI_TYPE_ENUM, 0, word(RI_TYPE_ENUM, 0x8C0002u), {}}});
    define(&sunHeader, {{"time", RI_TYPE_GENERICPTR, 0, ptr(RI_TYPE_GENERICPTR, nullptr), {}},
                        {"sky type", RI_TYPE_GENERICPTR, 0, ptr(RI_TYPE_GENERICPTR, nullptr), {}}});
}

// Takes a prototype out of the database, so that its table entry no longer finds one. No shader of
// that prototype may still be alive here. If it is not registered, nothing happens.
void forget(RtShaderVersionHeader *header) {
    RtShaderPrototype *p = RiShaderPrototypeFind(header->shaderClass, header->name);
    if (!p) return;
    // The registration held the prototype's creation reference.
    RiShaderPrototypeUnregister(p);
    RiShaderPrototypeDestroyInstance(p);
}

// Widens a 16-bit id list into a vector that can be compared and printed. A null list gives an
// empty vector whatever the count says.
std::vector<RtNat32> ids(const RtNat16 *list, RtNat32 count) {
    return list ? std::vector<RtNat32>(list, list + count) : std::vector<RtNat32>{};
}

// Gives each test a fresh session manager with the table compiled from SOURCE, the prototypes
// registered and the messages captured. Entries start with their set-up still pending, and several
// tests depend on which call completes it first.
class ShaderIndexTest : public SessionManagerTest {
protected:
    std::string folder;
    std::vector<std::string> seen;
    RtNotifyCallback previous = nullptr;

    // Calls the set-up of KernelTest directly and repeats the installing steps itself, because the
    // base fixture would leave no room to put the shader database first.
    void SetUp() override {
        // The shader database goes in before the session manager, so that it
        // ends after it and the shaders of its default entities.
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        defineAll();
        ASSERT_EQ(initialise(), RI_OK);
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/shaderindexXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        const std::string path = folder + "/idx.dat";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the compiler reads it.
        std::ofstream(path) << SOURCE;
        previous = RiSesmanNotifyGetCallback(nullptr);
        RiSesmanNotifySetCallback(nullptr, record);
        lines = &seen;
        ASSERT_EQ(RiShaderTableCompile(text(path.c_str())), RI_OK) << ::testing::PrintToString(seen);
        // Drops what compiling reported, so that said() answers for messages raised by the test
        // body alone.
        seen.clear();
    }
    void TearDown() override {
        // Capture stops first, since ending the session manager may still send messages and the
        // list belongs to the fixture. The former callback goes back while the session manager is
        // still there to take it.
        lines = nullptr;
        RiSesmanNotifySetCallback(nullptr, previous);
        SessionManagerTest::TearDown();
        std::string command = "rm -rf '" + folder + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << folder;
    }
    // Compares whole messages, including their line breaks, so an expected text has to end in the
    // newline that the message carries.
    bool said(const std::string &line) const {
        for (const std::string &l : seen)
            if (l == line) return true;
        return false;
    }
    // Makes a new shader that the caller must destroy. Making it does not run the set-up of its
    // table entry, so tests that convert enumeration values call setUpPaint as well.
    static RtShader *paint() { return RiShaderCreateByIndex(0, PAINT); }
    // Runs the set-up of the paint shader's entry, which links the
    // enumeration values under its arguments.
    static void setUpPaint() { ASSERT_EQ(RiShaderEnquireByIndex(PAINT, nullptr, nullptr, nullptr, nullptr), 0u); }
    // Reads the argument by name straight from the shader, past the conversions of the table, to
    // show what a set really stored. It uses EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    static RtData kernelValue(RtShader *shader, const char *name) {
        RtData v{};
        EXPECT_EQ(RiShaderGetArg(shader, name, &v), 0u);
        return v;
    }
};

using ShaderIndexValues = ShaderIndexTest;
using ShaderIndexSetUp = ShaderIndexTest;
using ShaderIndexLists = ShaderIndexTest;
using ShaderIndexLookup = ShaderIndexTest;
using ShaderIndexLights = ShaderIndexTest;

// ---- Values by index ------------------------------------------------------------------------

TEST_F(ShaderIndexValues, EnumerationsAndBitFieldsAreStoredInKernelFormAndReadBackAsIds) {
    // Without the set-up the arguments have no values linked under them, and the conversions
    // between ids and stored values below would fail.
    setUpPaint();
    RtShader *s = paint();
    ASSERT_NE(s, nullptr);
    const RtNat16 twoBits[] = {BIT_BASE, BIT_COAT};
    RtData bitList{};
    bitList.type = RI_TYPE_NAT16_ARRAY;
    bitList.u.arr.count = 2;
    bitList.u.arr.data = (void *)twoBits;

    // Open value: its name as text. Enumeration value: its value.
    RtData gloss = word(RI_TYPE_ENUM, OPEN_GLOSS);
    ASSERT_EQ(RiShaderSetArgByIndex(s, ARG_FINISH, &gloss), 0u);
    RtData v = kernelValue(s, "finish");
    ASSERT_EQ(v.type, RI_TYPE_STRING);
    EXPECT_STREQ(v.u.str, "gloss");
    RtData rough = word(RI_TYPE_ENUM, MODE_ROUGH);
    ASSERT_EQ(RiShaderSetArgByIndex(s, ARG_MODE, &rough), 0u);
    // The id 43 went in and its value 3 is stored.
    EXPECT_EQ(kernelValue(s, "mode").u.n32, 3u);
    // Bit field: the OR of the values of the listed ids.
    ASSERT_EQ(RiShaderSetArgByIndex(s, ARG_LAYERS, &bitList), 0u);
    // Base is 1 and coat is 2, so the list {51, 52} is stored as 1 | 2 = 3.
    EXPECT_EQ(kernelValue(s, "layers").u.n32, 3u);

    struct Back {
        RtNat32 index;
        std::vector<RtNat32> expected; // one id, or the list of a bit field
    };
    // The way back splits the stored 3 into its bits and names the id of each: 1 gives 51 and 2
    // gives 52. Glaze (4) has no bit set in it.
    for (const Back &b : {Back{ARG_FINISH, {OPEN_GLOSS}}, Back{ARG_MODE, {MODE_ROUGH}},
                          Back{ARG_LAYERS, {BIT_BASE, BIT_COAT}}}) {
        SCOPED_TRACE(b.index);
        RtData out{};
        ASSERT_EQ(RiShaderQueryArgByIndex(s, b.index, SHX_QUERY_VALUE, &out), 0u);
        if (b.index == ARG_LAYERS) {
            ASSERT_EQ(out.type, RI_TYPE_NAT16_ARRAY);
            EXPECT_EQ(ids((const RtNat16 *)out.u.arr.data, out.u.arr.count), b.expected);
        } else {
            EXPECT_EQ(out.type, RI_TYPE_ENUM);
            EXPECT_EQ(out.u.n32, b.expected[0]);
        }
    }
    // A bit field of 0 lists no value, not even the value 0.
    RtData empty{};
    empty.type = RI_TYPE_NAT16_ARRAY;
    ASSERT_EQ(RiShaderSetArgByIndex(s, ARG_LAYERS, &empty), 0u);
    RtData out{};
    ASSERT_EQ(RiShaderQueryArgByIndex(s, ARG_LAYERS, SHX_QUERY_VALUE, &out), 0u);
    EXPECT_EQ(out.u.arr.count, 0u);
    // A list naming an entry that is no enumeration value is refused.
    const RtNat16 notValue[] = {BIT_BASE, ARG_SIZE};
    bitList.u.arr.data = (void *)notValue;
    EXPECT_EQ(RiShaderSetArgByIndex(s, ARG_LAYERS, &bitList), BAD);
    // The raw options skip the conversions.
    RtData raw{};
    // With the enumeration conversion off, the query gives the stored 3 and not the id 43.
    ASSERT_EQ(RiShaderQueryArgByIndexBody(s, ARG_MODE, SHX_QUERY_VALUE, &raw, SHX_OPT_NO_ENUM), 0u);
    EXPECT_EQ(raw.u.n32, 3u);
    RiShaderDestroy(s);
}

// Sets each value twice, as the second status tells a real change from a repeated one. The cases
// share one shader and build on each other: the second finds the 3.0 that the first stored.
TEST_F(ShaderIndexValues, SetThatChangesNothingOrChangesTheTypeIsReported) {
    setUpPaint();
    RtShader *s = paint();
    ASSERT_NE(s, nullptr);
    struct Case {
        const char *what;
        RtNat32 index;
        RtData value;
        RtStatus first;
        RtStatus second;
    };
    // Status 2 marks a value whose type differs from the parameter's, here an integer 3 for a
    // float, and comes back both times. The mode needs no earlier set: its default of 1 is the
    // value of MODE_FLAT, so even the first set changes nothing.
    const Case cases[] = {
        {"new size", ARG_SIZE, real(RI_TYPE_FLOAT, 3.0), 0, NOTHING},
        {"current size", ARG_SIZE, real(RI_TYPE_FLOAT, 3.0), NOTHING, NOTHING},
        {"another kernel type", ARG_SIZE, word(RI_TYPE_NAT32, 3), 2, 2},
        {"the mode it has", ARG_MODE, word(RI_TYPE_ENUM, MODE_FLAT), NOTHING, NOTHING},
        {"null value", ARG_SIZE, RtData{}, BAD, BAD},
        {"index of a shader", PAINT, real(RI_TYPE_FLOAT, 1.0), BAD, BAD},
        {"index 0", 0, real(RI_TYPE_FLOAT, 1.0), BAD, BAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RiShaderSetArgByIndex(s, c.index, &c.value), c.first);
        EXPECT_EQ(RiShaderSetArgByIndex(s, c.index, &c.value), c.second);
    }
    // The refused cases after the size was set have left it alone.
    EXPECT_EQ(kernelValue(s, "size").u.d, 3.0);
    RiShaderDestroy(s);
}

TEST_F(ShaderIndexValues, ScaleArgumentsAreStoredDividedByTheFactorAndReadBackMultiplied) {
    RtShader *s = paint();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(RiShaderTableGetEntry(ARG_SIZE, 0)->flags & SHT_FLAG_SCALE);
    smState->application.scaleFactors[0] = 0.5;
    smState->application.scaleFactors[1] = 4.0;
    struct Case {
        const char *what;
        RtNat32 options;
        double stored;
    };
    // The stored numbers are products with the factor chosen by the option: 2.0 * 0.5 = 1.0 with
    // the first, 2.0 * 4.0 = 8.0 with the second, and 2.0 unchanged without scaling.
    const Case cases[] = {
        {"first factor", 0, 1.0},
        {"second factor", SHX_OPT_SECOND_SCALE, 8.0},
        {"no scaling", SHX_OPT_NO_SCALE, 2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtData two = real(RI_TYPE_FLOAT, 2.0);
        // Checks for failure instead of 0 because the first case stores 1.0, which is already the
        // default size, and a set that changes nothing has a status of its own.
        ASSERT_FALSE(RI_STATUS_FAILED(RiShaderSetArgByIndexBody(s, ARG_SIZE, &two, c.options)));
        EXPECT_DOUBLE_EQ(kernelValue(s, "size").u.d, c.stored);
        RtData back{};
        // The query must get the same options as the set to undo it: 8.0 / 4.0 gives 2.0, while
        // dividing by the first factor would give 16.0.
        ASSERT_EQ(RiShaderQueryArgByIndexBody(s, ARG_SIZE, SHX_QUERY_VALUE, &back, c.options), 0u);
        EXPECT_DOUBLE_EQ(back.u.d, 2.0);
    }
    // The range of a scale argument is read divided by the factor while the
    // second factor is not 1.
    struct Range {
        double second;
        double low, high;
    };
    // The second factor merely decides whether the limits are scaled; the divisor is the first.
    // With 4.0 the range 0.5 to 10.0 becomes 0.5 / 0.5 = 1.0 to 10.0 / 0.5 = 20.0, and with 1.0 it
    // comes back as defined.
    for (const Range &r : {Range{4.0, 1.0, 20.0}, Range{1.0, 0.5, 10.0}}) {
        SCOPED_TRACE(r.second);
        smState->application.scaleFactors[1] = r.second;
        RtData limits{};
        ASSERT_EQ(RiShaderQueryArgByIndex(s, ARG_SIZE, 0x9B0005u, &limits), 0u);
        ASSERT_NE(limits.u.ptr, nullptr);
        EXPECT_DOUBLE_EQ(((const double *)limits.u.ptr)[0], r.low);
        EXPECT_DOUBLE_EQ(((const double *)limits.u.ptr)[1], r.high);
    }
    smState->application.scaleFactors[1] = 4.0;
    // Points scale in each component.
    RtData where{};
    where.type = RI_TYPE_POINT;
    where.u.dv[0] = 1.0;
    where.u.dv[1] = -2.0;
    where.u.dv[2] = 4.0;
    // A set without options uses the first factor, 0.5, although the second is 4.0 again: -2.0 is
    // stored as -1.0.
    ASSERT_EQ(RiShaderSetArgByIndex(s, ARG_OFFSET, &where), 0u);
    const RtData stored = kernelValue(s, "offset");
    EXPECT_DOUBLE_EQ(stored.u.dv[0], 0.5);
    EXPECT_DOUBLE_EQ(stored.u.dv[1], -1.0);
    EXPECT_DOUBLE_EQ(stored.u.dv[2], 2.0);
    // Arguments without the scale flag are stored as given.
    RtData tint{};
    tint.type = RI_TYPE_COLOUR;
    tint.u.dv[0] = 0.8;
    ASSERT_EQ(RiShaderSetArgByIndex(s, ARG_TINT, &tint), 0u);
    EXPECT_DOUBLE_EQ(kernelValue(s, "tint").u.dv[0], 0.8);
    RiShaderDestroy(s);
}

TEST_F(ShaderIndexValues, FileNamesAreLookedUpAlongThePathListsAndStoredAsFound) {
    RtShader *s = paint();
    ASSERT_NE(s, nullptr);
    // A picture found only along the image path list.
    const std::string found = folder + "/pic.tif";
    std::ofstream(found) << "picture";
    // The file lies in the test's own folder, so the bare name resolves only once that folder is
    // on the list.
    ASSERT_EQ(RiApplicationModifyPathBody(2, text(folder.c_str()), 1, nullptr), 0u);
    RtData name = ptr(RI_TYPE_STRING, text("pic.tif"));
    EXPECT_EQ(RiShaderSetArgByIndex(s, ARG_IMAGE, &name), 0u);
    // What is stored is the full path that was found, not the name that was given. A later set is
    // therefore compared after its own look-up.
    EXPECT_STREQ(kernelValue(s, "image").u.str, found.c_str());
    // The same name again finds the same file: nothing changes.
    EXPECT_EQ(RiShaderSetArgByIndex(s, ARG_IMAGE, &name), NOTHING);
    RtData out{};
    ASSERT_EQ(RiShaderQueryArgByIndex(s, ARG_IMAGE, SHX_QUERY_VALUE, &out), 0u);
    ASSERT_EQ(out.type, RI_TYPE_STRING);
    EXPECT_STREQ((const char *)RiGStringConvert(out.u.ptr, RI_GSTRING_CURRENT, RI_GSTRING_UTF8), found.c_str());
    // A name found nowhere is refused and the argument keeps its file.
    RtData missing = ptr(RI_TYPE_STRING, text("no-such-image.tif"));
    EXPECT_EQ(RiShaderSetArgByIndex(s, ARG_IMAGE, &missing), BAD);
    EXPECT_STREQ(kernelValue(s, "image").u.str, found.c_str());
    // An empty name needs no search.
    RtData empty = ptr(RI_TYPE_STRING, text(""));
    EXPECT_EQ(RiShaderSetArgByIndex(s, ARG_IMAGE, &empty), 0u);
    EXPECT_STREQ(kernelValue(s, "image").u.str, "");
    RiShaderDestroy(s);
}

TEST_F(ShaderIndexValues, ArgumentQueriesAnswerFromTheEntry) {
    RtShader *s = paint();
    ASSERT_NE(s, nullptr);
    struct Case {
        RtNat32 index;
        RtNat32 query;
        RtType type;
        RtNat32 answer;
    };
    // The table value of the mode is 40, the id of its definition, and not a value of the
    // enumeration. A null type in a row means that the type of the answer is left unchecked.
    const Case cases[] = {
        {ARG_SIZE, SHX_QUERY_KERNEL_TYPE, RI_TYPE_ENUM, RI_TYPE_FLOAT},
        {ARG_MODE, SHX_QUERY_TABLE_VALUE, RI_TYPE_NULL, MODES}, // an integer of either width
        {ARG_TINT, SHX_QUERY_ARG_CLASS, RI_TYPE_ENUM, CLASS_COLOUR},
        {ARG_SIZE, SHX_QUERY_ARG_CLASS, RI_TYPE_ENUM, 0},
        {ARG_TINT, SHX_QUERY_EDITOR_HINT, RI_TYPE_ENUM, 2},
        {ARG_SIZE, SHX_QUERY_EDITOR_HINT, RI_TYPE_ENUM, 0},
        {ARG_SIZE, SHX_QUERY_INTERFACE_CLASS, RI_TYPE_ENUM, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.index << " " << std::hex << c.query);
        RtData out{};
        ASSERT_EQ(RiShaderQueryArgByIndex(s, c.index, c.query, &out), 0u);
        if (c.type != RI_TYPE_NULL) {
            EXPECT_EQ(out.type, c.type);
        }
        EXPECT_EQ(out.u.n32, c.answer);
    }
    RtData out{};
    ASSERT_EQ(RiShaderQueryArgByIndex(s, ARG_SIZE, SHX_QUERY_NAME, &out), 0u);
    EXPECT_STREQ(out.u.str, "size");
    EXPECT_EQ(RiShaderQueryArgByIndex(s, ARG_SIZE, 0x17000Fu, &out), BAD);
    // The earlier query left a string in this variable, so a null type shows that a refused query
    // clears the answer and does not leave an old one behind.
    EXPECT_EQ(out.type, RI_TYPE_NULL);
    // An argument of another shader's entry is refused.
    RtShader *style = RiShaderCreateByIndex(0, STYLE_A);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(RiShaderQueryArgByIndex(style, ARG_SIZE, SHX_QUERY_VALUE, &out), BAD);
    RiShaderDestroy(style);
    RiShaderDestroy(s);
}

// ---- Set-up ------------------------------------------------------------------------------------

TEST_F(ShaderIndexSetUp, LinksEnumerationValuesAndDisablesArgumentsWithoutADefinition) {
    ShaderTableEntry *entry = RiShaderTableGetEntry(PAINT, 0);
    // A raised flag means that the set-up is still to come. The test has to look at the entry
    // before any call that completes it.
    ASSERT_TRUE(entry->flags & SHT_FLAG_SETUP);
    // Before the set-up an enumerated argument has no values.
    RtShader *s = paint();
    RtData out{};
    EXPECT_EQ(RiShaderQueryArgByIndex(s, ARG_MODE, SHX_QUERY_VALUE, &out), BAD);
    // Asking for the class is enough to run the set-up, which clears the flag and links the first
    // value, 41, under the mode argument.
    EXPECT_EQ(RiShaderTableIndexGetClass(PAINT), CLASS_COLOUR);
    EXPECT_FALSE(entry->flags & SHT_FLAG_SETUP);
    EXPECT_EQ(RiShaderTableGetEntry(ARG_MODE, 0)->firstChild, MODE_FLAT);
    struct Case {
        RtNat32 index;
        const char *line;
    };
    for (const Case &c : {Case{ARG_BAD_ENUM, "Error: Shader \"idx paint\": (107): Arg = \"bad enum\"\n   Enum-value is invalid\n"},
                          Case{ARG_BAD_BITS,
                               "Error: Shader \"idx paint\": (108): Arg = \"bad bits\"\n   Bitfield-value is invalid\n"}}) {
        SCOPED_TRACE(c.index);
        EXPECT_TRUE(RiShaderTableGetEntry(c.index, 0)->flags & SHT_FLAG_DISABLED);
        EXPECT_TRUE(said(c.line)) << ::testing::PrintToString(seen);
    }
    // The same query that was refused before the set-up now succeeds: the default mode 1 converts
    // to the id 41.
    ASSERT_EQ(RiShaderQueryArgByIndex(s, ARG_MODE, SHX_QUERY_VALUE, &out), 0u);
    EXPECT_EQ(out.u.n32, (RtNat32)MODE_FLAT);
    RiShaderDestroy(s);
    // A shader entry whose prototype is gone fails its set-up and is disabled.
    forget(&ghostHeader);
    EXPECT_EQ(RiShaderTableIndexGetClass(GHOST), 0u);
    EXPECT_EQ(RiShaderTableGetEntry(GHOST, 0)->flags & 0x03u, 0x03u);
}

// ---- Listings ----------------------------------------------------------------------------------

TEST_F(ShaderIndexSetUp, DebugListingCompletesTheSetUpAndMakesTheDisplayTexts) {
    // The call without a shader is accepted but does not set up the paint entry, as the check
    // below shows.
    EXPECT_EQ(RiShaderTableShaderDebug(nullptr, nullptr, 0x3000000u), 0u);
    ShaderTableEntry *entry = RiShaderTableGetEntry(PAINT, 0);
    ASSERT_TRUE(entry->flags & SHT_FLAG_SETUP);
    RtShader *s = paint();
    // This listing completes the set-up and makes the display text of the shader entry; the next
    // one, with 0x2000000, is followed by a check on the text of an argument.
    EXPECT_EQ(RiShaderTableShaderDebug(nullptr, s, 0x1000000u), 0u);
    EXPECT_FALSE(entry->flags & SHT_FLAG_SETUP);
    EXPECT_NE(entry->display, nullptr);
    EXPECT_EQ(RiShaderTableShaderDebug(nullptr, s, 0x2000000u), 0u);
    EXPECT_NE(RiShaderTableGetEntry(ARG_MODE, 0)->display, nullptr);
    RiShaderDestroy(s);
}

// The ghost prototype has to go before the first listing, the one that tries each shader. Removing
// paint after it shows that later listings rely on the flags left by the first.
TEST_F(ShaderIndexLists, FirstClassListingDisablesShadersWithoutPrototypesLaterOnesCreateNone) {
    forget(&ghostHeader);
    RtNat32 flags = 0, count = 0;
    RtNat16 *list = nullptr;
    ASSERT_EQ(RiShaderClassGetIndices(CLASS_COLOUR, 0, &flags, &count, &list), 0u);
    EXPECT_EQ(ids(list, count), std::vector<RtNat32>{PAINT});
    EXPECT_EQ(RiShaderTableGetEntry(GHOST, 0)->flags & 0x03u, 0x03u);
    EXPECT_FALSE(flags & SHT_FLAG_SETUP);
    // A later listing makes no shaders: a prototype that went away meanwhile
    // does not take its shader off the list.
    forget(&paintHeader);
    ASSERT_EQ(RiShaderClassGetIndices(CLASS_COLOUR, 0, &flags, &count, &list), 0u);
    EXPECT_EQ(ids(list, count), std::vector<RtNat32>{PAINT});
    // Class 0 is refused; a class without an entry lists nothing.
    EXPECT_EQ(RiShaderClassGetIndices(0, 0, &flags, &count, &list), BAD);
    ASSERT_EQ(RiShaderClassGetIndices(0x5000Du, 0, &flags, &count, &list), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
}

// The order of the cases matters. A filtered listing comes first, so the classes are gathered
// while a filter is in force, and style A must still appear afterwards. Filter 0 lists both
// styles, and 0x8C0004 matches neither.
TEST_F(ShaderIndexLists, RenderStyleFilterListsOnlyStylesOfThatInterfaceClass) {
    struct Case {
        RtNat32 filter;
        std::vector<RtNat32> listed;
    };
    // The first listing caches the interface classes, the later ones use them.
    for (const Case &c : {Case{0x8C0002u, {STYLE_B}}, Case{0, {STYLE_A, STYLE_B}}, Case{0x8C0001u, {STYLE_A}},
                          Case{0x8C0004u, {}}}) {
        SCOPED_TRACE(c.filter);
        RtNat32 count = 0;
        RtNat16 *list = nullptr;
        ASSERT_EQ(RiShaderClassGetIndices(CLASS_INTERFACE, c.filter, nullptr, &count, &list), 0u);
        EXPECT_EQ(ids(list, count), c.listed);
    }
    RtData cached{};
    ASSERT_EQ(RiShaderTableQueryShader(STYLE_B, 0x170029u, &cached), 0u);
    EXPECT_EQ(cached.u.n32, 0x8C0002u);
}

TEST_F(ShaderIndexLists, EnquiryIsCachedAndAnswersTheFlagsBeforeTheSetUp) {
    RtNat32 cls = 0, flags = 0, count = 0;
    RtNat16 *args = nullptr;
    ASSERT_EQ(RiShaderEnquireByIndex(PAINT, &cls, &flags, &count, &args), 0u);
    EXPECT_EQ(cls, CLASS_COLOUR);
    // The enquiry hands out the flags as they were before it ran the set-up, so the bit is raised
    // here although the entry itself has it cleared by then.
    EXPECT_TRUE(flags & SHT_FLAG_SETUP);
    // The set-up disabled the two arguments without a definition.
    const std::vector<RtNat32> enabled{ARG_FINISH, ARG_MODE, ARG_LAYERS, ARG_SIZE, ARG_TINT, ARG_OFFSET, ARG_IMAGE};
    EXPECT_EQ(ids(args, count), enabled);
    // The same index again answers the cached enquiry.
    RtNat32 again = 0;
    RtNat16 *args2 = nullptr;
    ASSERT_EQ(RiShaderEnquireByIndex(PAINT, nullptr, &again, nullptr, &args2), 0u);
    EXPECT_EQ(again, flags);
    // Getting the same list pointer, and not merely equal ids, shows that the second call reused
    // the first enquiry.
    EXPECT_EQ(args2, args);
    EXPECT_FALSE(RiShaderTableGetEntry(PAINT, 0)->flags & SHT_FLAG_SETUP);
    // The shader query answers from the enquiry.
    RtData out{};
    ASSERT_EQ(RiShaderTableQueryShader(PAINT, 0x170026u, &out), 0u);
    EXPECT_EQ(out.u.n32, enabled.size());
    ASSERT_EQ(RiShaderTableQueryShader(PAINT, 0x170022u, &out), 0u);
    EXPECT_STREQ(out.u.str, "idx paint");
    // These are refused because none is a shader: no entry, an argument, an enumeration definition
    // and an id that SOURCE does not use.
    for (RtNat32 index : {0u, (RtNat32)ARG_SIZE, (RtNat32)MODES, 0xFFFFu}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(RiShaderEnquireByIndex(index, &cls, &flags, &count, &args), BAD);
        EXPECT_EQ(RiShaderTableQueryShader(index, 0x170026u, &out), BAD);
    }
}

// An allowed list leaves out values that the constraint does not permit. For the mode, {1, 3}
// drops smooth (2). For the layers, mask 3 keeps 1, 2 and also 0, which has no bit outside the
// mask, and drops glaze (4).
TEST_F(ShaderIndexLists, EnumerationListingsFollowTheParameterConstraint) {
    struct Case {
        const char *what;
        RtNat32 index;
        RtStatus status;
        std::vector<RtNat32> listed;
    };
    const Case cases[] = {
        {"definition", MODES, 0, {MODE_FLAT, MODE_SMOOTH, MODE_ROUGH}},
        {"value stands for its definition", MODE_SMOOTH, 0, {MODE_FLAT, MODE_SMOOTH, MODE_ROUGH}},
        {"enumerated argument: allowed values", ARG_MODE, 0, {MODE_FLAT, MODE_ROUGH}},
        {"bit field with one mask", ARG_LAYERS, 0, {BIT_BASE, BIT_COAT, BIT_NONE}},
        {"argument without a constraint", ARG_FINISH, 0, {OPEN_MATTE, OPEN_GLOSS}},
        {"shader lists its arguments", GHOST, 0, {111}},
        {"plain argument", ARG_SIZE, BAD, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both outputs start afresh for each case, so the refused one compares as an empty list.
        RtNat32 count = 0;
        RtNat16 *list = nullptr;
        EXPECT_EQ(RiShaderEnumGetIndices(c.index, &count, &list), c.status);
        EXPECT_EQ(ids(list, count), c.listed);
    }
}

// ---- Look-ups ----------------------------------------------------------------------------------

TEST_F(ShaderIndexLookup, PathsOfNamesFindClassesShadersArgumentsAndValues) {
    struct Case {
        const char *first;
        const char *second;
        const char *third;
        RtNat32 found;
    };
    // Each name narrows the search to the children of the entry before it, and an empty name
    // counts as left out, which gives the shader itself. Upper and lower case differ, so "Colour"
    // finds nothing.
    const Case cases[] = {
        {"colour", "idx paint", "size", ARG_SIZE},
        {"colour", nullptr, nullptr, 1},
        {"colour", "idx paint", "", PAINT},
        {"modes", "rough", nullptr, MODE_ROUGH},
        {"colour", "no such", nullptr, 0},
        {"Colour", nullptr, nullptr, 0},
        {"colour", "idx paint", "bad enum", 0}, // disabled by the set-up below
    };
    setUpPaint();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(RiShaderStringGetIndex(text(c.first), c.second ? text(c.second) : nullptr,
                                         c.third ? text(c.third) : nullptr),
                  c.found);
    }
    EXPECT_EQ(RiShaderStringGetIndex(nullptr, text("colour"), nullptr), 0u);
    const char *shown = (const char *)RiGStringConvert(RiShaderIndexGetString(ARG_SIZE), RI_GSTRING_CURRENT,
                                                       RI_GSTRING_UTF8);
    ASSERT_NE(shown, nullptr);
    // The text shown for an entry is its display form, with a capital, and not the name "size"
    // under which it is looked up.
    EXPECT_STREQ(shown, "Size");
    EXPECT_EQ(RiShaderIndexGetString(0), nullptr);
    // Values are found under the argument because the set-up linked them there, so this needs the
    // setUpPaint call above.
    EXPECT_EQ(RiShaderTableFindChildByName(ARG_MODE, "smooth"), (RtNat32)MODE_SMOOTH);
    EXPECT_EQ(RiShaderTableFindChildByName(PAINT, "tint"), (RtNat32)ARG_TINT);
    EXPECT_EQ(RiShaderTableFindChildByName(ARG_SIZE, "tint"), 0u);
}

TEST_F(ShaderIndexLookup, ShadersAreMadeFoundAndReplacedByIndex) {
    RtShader *s = RiShaderCreateByIndex(0, PAINT);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(RiShaderGetIndex(s), (RtNat32)PAINT);
    EXPECT_EQ(RiShaderCreateByIndex(0, ARG_SIZE), nullptr);
    // Ids are held in 16 bits in the lists, and 0x10000 is the first number past that range.
    EXPECT_EQ(RiShaderCreateByIndex(0, 0x10000u), nullptr);
    // Replacing by the index of a shader of another class is refused when checked.
    EXPECT_EQ(RiShaderTableShaderReplaceByIndex(s, STYLE_A, 1), BAD);
    EXPECT_EQ(RiShaderTableShaderReplaceByIndex(s, ARG_SIZE, 0), BAD);
    // Equality: the same object, a copy, a changed copy, none.
    RtShader *copy = RiShaderCopy(s);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(RiShaderEqual(s, s), 1);
    EXPECT_EQ(RiShaderEqual(s, copy), 1);
    RtData size = real(RI_TYPE_FLOAT, 7.0);
    ASSERT_EQ(RiShaderSetArg(copy, "size", &size), 0u);
    EXPECT_EQ(RiShaderEqual(s, copy), 0);
    EXPECT_EQ(RiShaderEqual(s, nullptr), 0);
    EXPECT_EQ(RiShaderEqual(nullptr, nullptr), 1);
    EXPECT_EQ(RiShaderTableShaderDestroy(copy), 0u);
    RiShaderDestroy(s);
    EXPECT_EQ(RiShaderGetIndex(nullptr), 0u);
    // The public functions are handed out as callbacks of the session manager.
    EXPECT_EQ(RiCallBackGet(0x170440u), (RtFunc)RiShaderClassGetIndices);
    EXPECT_EQ(RiCallBackGet(0x170438u), (RtFunc)RiShaderStringGetIndex);
}

// ---- Light shaders that own data ---------------------------------------------------------------

TEST_F(ShaderIndexLights, CopyOfASunOwnsItsTimeAndDestroyingItLeavesTheSourcesAlone) {
    RtShader *sun = RiShaderCreateByIndex(0, SUN);
    ASSERT_NE(sun, nullptr);
    RtTimeDate *time = RiTimeDateCreate();
    ASSERT_EQ(RiTimeDateSetDate(time, 2024, 6, 21), 0u);
    RtData held = ptr(RI_TYPE_GENERICPTR, time);
    // From here the sun owns the time record, which is why the test does not free it itself.
    ASSERT_EQ(RiShaderSetArg(sun, "time", &held), 0u);

    RtShader *copy = RiShaderTableShaderCopy(sun);
    ASSERT_NE(copy, nullptr);
    auto *copied = (RtTimeDate *)kernelValue(copy, "time").u.ptr;
    ASSERT_NE(copied, nullptr);
    // A different address with the same date proves a deep copy. Had the copy shared the record,
    // destroying it would have freed the one the sun still uses.
    EXPECT_NE(copied, time);
    EXPECT_EQ(copied->year, 2024);
    EXPECT_EQ(copied->month, 6);
    EXPECT_EQ(RiShaderTableShaderDestroy(copy), 0u);
    // The source's record is still its own (freed memory would be reported).
    EXPECT_EQ(((RtTimeDate *)kernelValue(sun, "time").u.ptr)->day, 21);

    // Assign gives the destination copies of its own too.
    RtShader *other = RiShaderCreateByIndex(0, SUN);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(RiShaderTableShaderAssign(other, sun), 0u);
    auto *assigned = (RtTimeDate *)kernelValue(other, "time").u.ptr;
    ASSERT_NE(assigned, nullptr);
    EXPECT_NE(assigned, time);
    EXPECT_EQ(RiShaderTableShaderDestroy(other), 0u);
    EXPECT_EQ(RiShaderTableShaderDestroy(sun), 0u);
    // A shader without a table entry is left to its owner.
    RtShader *ghost = RiShaderCreate(CLASS_COLOUR, "idx ghost");
    ASSERT_NE(ghost, nullptr);
    // The prototype leaves the database but lives on until its shader is
    // gone (a shader never outlives its prototype).
    RtShaderPrototype *ghostPrototype = RiShaderPrototypeFind(CLASS_COLOUR, "idx ghost");
    ASSERT_NE(ghostPrototype, nullptr);
    RiShaderPrototypeUnregister(ghostPrototype);
    RtNat32 count = 0;
    RtNat16 *list = nullptr;
    // The listing is the step that matters here, not its result: with the prototype unregistered
    // it disables the ghost entry, and the destroy through the table is then refused.
    ASSERT_EQ(RiShaderClassGetIndices(CLASS_COLOUR, 0, nullptr, &count, &list), 0u);
    EXPECT_EQ(RiShaderTableShaderDestroy(ghost), BAD);
    // The refused call released nothing, so the shader is destroyed directly. It has to go before
    // the reference to its prototype is given back.
    RiShaderDestroy(ghost);
    RiShaderPrototypeDestroyInstance(ghostPrototype);
}

// A sun that another holder still references keeps its time: destroying it
// through the table gives back only the caller's reference, and the last
// reference frees the time with the shader (a leak or a freed record read
// would be reported).
TEST_F(ShaderIndexLights, DestroyingAStillReferencedSunLeavesItsTimeToTheOtherHolder) {
    RtShader *sun = RiShaderCreateByIndex(0, SUN);
    ASSERT_NE(sun, nullptr);
    RtTimeDate *time = RiTimeDateCreate();
    ASSERT_EQ(RiTimeDateSetDate(time, 2025, 3, 20), 0u);
    RtData held = ptr(RI_TYPE_GENERICPTR, time);
    ASSERT_EQ(RiShaderSetArg(sun, "time", &held), 0u);
    ASSERT_EQ(RiShaderIncrementReferenceCount(sun), 2u); // the other holder
    // Two references become one, so the shader lives on and the time must stay both attached and
    // readable.
    EXPECT_EQ(RiShaderTableShaderDestroy(sun), 0u);
    auto *kept = (RtTimeDate *)kernelValue(sun, "time").u.ptr;
    ASSERT_EQ(kept, time);
    EXPECT_EQ(kept->year, 2025);
    EXPECT_EQ(kept->day, 20);
    // This gives back the last reference, and the time goes with the shader.
    EXPECT_EQ(RiShaderTableShaderDestroy(sun), 0u);
}

} // namespace
