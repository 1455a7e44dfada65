// The data dictionary's entry "shader arguments": every id present with its
// name, type, kind and version; the constraints accept and refuse values as
// the table of ranges says; the entry is built once.
#include "coreshd/coreshd_fixture.h"

namespace {

// No test here builds the entry before looking things up; they rely on the base fixture having
// done so. That is also why the explicit build in the last test counts as the second one.
class CoreADictionary : public CoreShaderTest {
protected:
    // Returns null for an unknown id, because d keeps its starting value when nothing is found.
    // The tests for absent ids depend on this, and callers that dereference the result must know
    // that the id exists.
    static RtParameter *find(RtNat32 id) {
        RtParameter *d = nullptr;
        RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), id, &d);
        return d;
    }
};

// One expected definition. The version is not stored, since the same 0x06000300 is expected of
// every row.
struct Entry {
    RtNat32 id;
    const char *name;
    RtType type;
    RtBitfield kind;
};

// Sorted by id, which is not the order of the collection. Names repeat, for example "colour" under
// 10020, 10063 and 10064, so the id is the only usable key. Kind is 2 except for 10001, which has
// 0x12, and the last three rows, which have 0x82 and repeat the names of 10047, 10049 and 10050.
const Entry ENTRIES[] = {
    {10001, "scale", RI_TYPE_FLOAT, 0x12},
    {10002, "up", RI_TYPE_VECTOR, 2},
    {10003, "up", RI_TYPE_VECTOR, 2},
    {10004, "grid size", RI_TYPE_FLOAT, 2},
    {10005, "roughness", RI_TYPE_FLOAT, 2},
    {10006, "ambient factor", RI_TYPE_FLOAT, 2},
    {10007, "diffuse factor", RI_TYPE_FLOAT, 2},
    {10008, "specular factor", RI_TYPE_FLOAT, 2},
    {10009, "mirror factor", RI_TYPE_FLOAT, 2},
    {10010, "transmission factor", RI_TYPE_FLOAT, 2},
    {10011, "translucency factor", RI_TYPE_FLOAT, 2},
    {10012, "reflectance factor", RI_TYPE_FLOAT, 2},
    {10013, "max world luminance", RI_TYPE_FLOAT, 2},
    {10014, "min world luminance", RI_TYPE_FLOAT, 2},
    {10015, "max display luminance", RI_TYPE_FLOAT, 2},
    {10016, "min display luminance", RI_TYPE_FLOAT, 2},
    {10017, "intensity", RI_TYPE_FLOAT, 2},
    {10018, "location", RI_TYPE_POINT, 2},
    {10019, "to", RI_TYPE_POINT, 2},
    {10020, "colour", RI_TYPE_COLOUR, 2},
    {10021, "colour temperature", RI_TYPE_FLOAT, 2},
    {10022, "shadow resolution", RI_TYPE_INT32, 2},
    {10023, "shadow quality", RI_TYPE_INT32, 2},
    {10024, "shadows", RI_TYPE_BOOLEAN, 2},
    {10025, "shadow type", RI_TYPE_ENUM, 2},
    {10026, "shadow transparency", RI_TYPE_BITFIELD, 2},
    {10027, "shadow acceleration", RI_TYPE_BITFIELD, 2},
    {10028, "shadow tolerance", RI_TYPE_FLOAT, 2},
    {10029, "shadow softness", RI_TYPE_FLOAT, 2},
    {10030, "intensity units", RI_TYPE_ENUM, 2},
    {10031, "forwards", RI_TYPE_BOOLEAN, 2},
    {10032, "fall off", RI_TYPE_ENUM, 2},
    {10033, "noise factor", RI_TYPE_FLOAT, 2},
    {10034, "min lod", RI_TYPE_FLOAT, 2},
    {10035, "max lod", RI_TYPE_FLOAT, 2},
    {10036, "error bound", RI_TYPE_FLOAT, 2},
    {10037, "scattering", RI_TYPE_BOOLEAN, 2},
    {10038, "ring fuzz out", RI_TYPE_FLOAT, 2},
    {10039, "ring width", RI_TYPE_FLOAT, 2},
    {10040, "ring fuzz grain", RI_TYPE_FLOAT, 2},
    {10041, "ring colour", RI_TYPE_COLOUR, 2},
    {10042, "ring fuzz in", RI_TYPE_FLOAT, 2},
    {10043, "gnarl", RI_TYPE_FLOAT, 2},
    {10044, "grain", RI_TYPE_FLOAT, 2},
    {10045, "grain colour", RI_TYPE_COLOUR, 2},
    {10046, "wood colour", RI_TYPE_COLOUR, 2},
    {10047, "trunk centre", RI_TYPE_POINT, 2},
    {10048, "trunk direction", RI_TYPE_VECTOR, 2},
    {10049, "plank length", RI_TYPE_FLOAT, 2},
    {10050, "plank width", RI_TYPE_FLOAT, 2},
    {10051, "plank variation", RI_TYPE_FLOAT, 2},
    {10052, "replication type", RI_TYPE_ENUM, 2},
    {10053, "strips", RI_TYPE_NAT32, 2},
    {10054, "offset", RI_TYPE_FLOAT, 2},
    {10055, "groove width", RI_TYPE_FLOAT, 2},
    {10056, "groove colour", RI_TYPE_COLOUR, 2},
    {10057, "file name", RI_TYPE_STRING, 2},
    {10058, "origin", RI_TYPE_POINT, 2},
    {10059, "origin", RI_TYPE_POINT, 2},
    {10060, "axis direction", RI_TYPE_VECTOR, 2},
    {10061, "centre point", RI_TYPE_POINT, 2},
    {10062, "image", RI_TYPE_GENERICPTR, 2},
    {10063, "colour", RI_TYPE_COLOUR, 2},
    {10064, "colour", RI_TYPE_COLOUR, 2},
    {10065, "chrome factor", RI_TYPE_FLOAT, 2},
    {10066, "environment factor", RI_TYPE_FLOAT, 2},
    {10067, "metallic layer factor", RI_TYPE_FLOAT, 2},
    {10068, "grain scale", RI_TYPE_FLOAT, 2},
    {10069, "pattern scale", RI_TYPE_FLOAT, 2},
    {10070, "object colours", RI_TYPE_BOOLEAN, 2},
    {10071, "aspect ratio", RI_TYPE_FLOAT, 2},
    {10072, "scale", RI_TYPE_FLOAT, 2},
    {10073, "trunk centre", RI_TYPE_POINT, 0x82},
    {10074, "plank length", RI_TYPE_FLOAT, 0x82},
    {10075, "plank width", RI_TYPE_FLOAT, 0x82},
};

TEST_F(CoreADictionary, EveryIdIsPresentWithItsNameTypeKindAndVersion) {
    // Guards the table itself: a row lost in an edit would otherwise just shorten the loop and
    // pass unnoticed.
    ASSERT_EQ(sizeof ENTRIES / sizeof ENTRIES[0], 75u);
    for (const Entry &e : ENTRIES) {
        RtParameter *d = find(e.id);
        ASSERT_NE(d, nullptr) << e.id;
        EXPECT_STREQ(d->name, e.name) << e.id;
        EXPECT_EQ(d->type, e.type) << e.id;
        EXPECT_EQ(d->paramType, e.kind) << e.id;
        EXPECT_EQ(d->version, 0x06000300u) << e.id;
        EXPECT_EQ(d->uid, e.id);
    }
    // 10000 and 10076 are the direct neighbours of the valid range 10001 to 10075, so a lookup
    // that is off by one at either end is caught.
    for (RtNat32 id : {0u, 10000u, 10076u, 20001u}) EXPECT_EQ(find(id), nullptr) << id;
    // The collection order: the table's, starting with the two scales.
    RtShaderPrototype *p = RiDataDictionaryGet(1)->prototype;
    // The definitions hang on the prototype's current part, so both the prototype and the count
    // are asserted before elements are fetched by index.
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(count(p->current->parameters), 75u);
    // Id order and insertion order part at once: 10072 comes second, right after 10001. Code that
    // goes by position must not derive it from the id.
    const RtNat32 order[] = {10001, 10072, 10071, 10058, 10059};
    for (RtNat32 i = 0; i < 5; ++i) EXPECT_EQ(element(p->current->parameters, i)->uid, order[i]);
    // Index 74 is the last of the 75 elements. Together with index 37 it pins the tail and the
    // middle of the order without listing everything.
    EXPECT_EQ(element(p->current->parameters, 74)->uid, 10070u);
    EXPECT_EQ(element(p->current->parameters, 37)->uid, 10006u);
}

TEST_F(CoreADictionary, DefaultsAreTheTablesValues) {
    // Scalars use v[0]; the components left out of a row are zero. A row such as {10003, {0, 1,
    // 0}} gives a whole triple.
    struct Row {
        RtNat32 id;
        double v[3];
    } rows[] = {
        {10006, {0.1}},      {10007, {0.5}},   {10005, {0.1}},         {10021, {0}},
        {10022, {256}},      {10023, {4}},     {10025, {1}},           {10026, {8}},
        {10013, {-1}},       {10015, {100}},   {10053, {1}},           {10055, {0.004}},
        {10059, {1, 0, 0}},  {10060, {0, 0, 1}}, {10003, {0, 1, 0}},   {10041, {0.3, 0.18, 0.06}},
        {10064, {0, 0, 0}},  {10063, {1, 1, 1}}, {10018, {0, 0, 1}},   {10048, {1, 0, 0}},
    };
    for (const Row &r : rows) {
        RtParameter *d = find(r.id);
        ASSERT_NE(d, nullptr) << r.id;
        ASSERT_NE(d->defaultValue, nullptr) << r.id;
        const RtData &v = *d->defaultValue;
        // The type found in the dictionary picks the union member to compare. The integer kinds
        // are all read through the unsigned word, which works because their expected values are
        // not negative. The default branch is for triples, so a row of another type, such as a
        // string, would need its own case.
        switch (d->type) {
        case RI_TYPE_FLOAT: EXPECT_DOUBLE_EQ(v.u.d, r.v[0]) << r.id; break;
        case RI_TYPE_INT32:
        case RI_TYPE_NAT32:
        case RI_TYPE_ENUM:
        case RI_TYPE_BITFIELD: EXPECT_EQ(v.u.n32, (RtNat32)r.v[0]) << r.id; break;
        default:
            for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(v.u.dv[i], r.v[i]) << r.id << " " << i;
        }
    }
    RtParameter *file = find(10057);
    ASSERT_NE(file->defaultValue, nullptr);
    // A null string and an empty one count as the same default.
    EXPECT_STREQ(file->defaultValue->u.str ? file->defaultValue->u.str : "", "");
}

// One value checked against a definition's range (attribute 4) or soft range
// (attribute 3).
struct Check {
    RtNat32 id;
    int attribute;
    RtData value;
    bool accepted;
};

using coreshd_values::triple;

TEST_F(CoreADictionary, ConstraintsAcceptAndRefuseAsTheTableSays) {
    // Most groups hold a value on the limit and one just past it. For 10026 the word 15 passes and
    // 16 fails, so it is a mask of the low four bits. For 10030 the gaps at 1, 2 and 7 show a list
    // of allowed values, which a range from 0 to 8 could not express. The soft range is narrower
    // than the hard one: for 10006 the value 1.01 breaks attribute 3, though attribute 4 takes
    // even 1e30.
    const Check checks[] = {
        // Enumerations and bit fields.
        {10026, 4, word(RI_TYPE_BITFIELD, 8), true},   {10026, 4, word(RI_TYPE_BITFIELD, 15), true},
        {10026, 4, word(RI_TYPE_BITFIELD, 16), false}, {10027, 4, word(RI_TYPE_BITFIELD, 0x1F), true},
        {10027, 4, word(RI_TYPE_BITFIELD, 0x20), false}, {10027, 4, word(RI_TYPE_BITFIELD, 0), true},
        {10030, 4, word(RI_TYPE_ENUM, 0), true},       {10030, 4, word(RI_TYPE_ENUM, 3), true},
        {10030, 4, word(RI_TYPE_ENUM, 4), true},       {10030, 4, word(RI_TYPE_ENUM, 5), true},
        {10030, 4, word(RI_TYPE_ENUM, 6), true},       {10030, 4, word(RI_TYPE_ENUM, 8), true},
        {10030, 4, word(RI_TYPE_ENUM, 1), false},      {10030, 4, word(RI_TYPE_ENUM, 2), false},
        {10030, 4, word(RI_TYPE_ENUM, 7), false},      {10025, 4, word(RI_TYPE_ENUM, 2), true},
        {10025, 4, word(RI_TYPE_ENUM, 3), false},      {10032, 4, word(RI_TYPE_ENUM, 5), true},
        {10032, 4, word(RI_TYPE_ENUM, 0), false},      {10052, 4, word(RI_TYPE_ENUM, 4), true},
        {10052, 4, word(RI_TYPE_ENUM, 5), false},
        // One-sided real ranges: the maximum does not apply.
        {10006, 4, real(0), true},                     {10006, 4, real(-0.001), false},
        {10006, 4, real(1e30), true},                  {10006, 3, real(1), true},
        {10006, 3, real(1.01), false},                 {10005, 4, real(0.0001), true},
        {10005, 4, real(0.00009), false},              {10005, 3, real(0.0009), false},
        {10001, 4, real(0.000001), true},              {10001, 4, real(0), false},
        {10001, 3, real(1000), true},                  {10001, 3, real(1001), false},
        // Two-sided ranges, real and integer.
        {10021, 4, real(50000), true},                 {10021, 4, real(50001), false},
        {10021, 3, real(149), false},                  {10029, 4, real(0.1), true},
        {10029, 4, real(0.09), false},                 {10029, 4, real(20.5), false},
        {10022, 4, word(RI_TYPE_INT32, 8000), true},   {10022, 4, word(RI_TYPE_INT32, 8001), false},
        {10022, 3, word(RI_TYPE_INT32, 49), false},    {10023, 4, word(RI_TYPE_INT32, 0), false},
        {10023, 4, word(RI_TYPE_INT32, 16), true},     {10053, 4, word(RI_TYPE_NAT32, 10), true},
        {10053, 4, word(RI_TYPE_NAT32, 11), false},    {10053, 4, word(RI_TYPE_NAT32, 0), false},
        {10055, 4, real(0.5), true},                   {10055, 4, real(0.51), false},
        // No bound applies: every value passes the range.
        {10058, 4, triple(RI_TYPE_POINT, -1e30, 0, 1e30), true},
        {10013, 4, real(-1e30), true},                 {10013, 3, real(-1.5), false},
        // Colours and vectors per component.
        {10063, 4, triple(RI_TYPE_COLOUR, 0, 5, 0), true},  {10063, 4, triple(RI_TYPE_COLOUR, 0, -0.1, 0), false},
        {10063, 3, triple(RI_TYPE_COLOUR, 0, 1.1, 0), false}, {10060, 3, triple(RI_TYPE_VECTOR, -1, 1, 0), true},
        {10060, 3, triple(RI_TYPE_VECTOR, 0, 0, 1.5), false},
    };
    for (const Check &c : checks) {
        RtParameter *d = find(c.id);
        ASSERT_NE(d, nullptr) << c.id;
        // Anything other than 4 is taken as the soft range, so a row with a mistyped attribute
        // would silently test constraint3.
        RtParamConstraint *k = c.attribute == 4 ? d->constraint4 : d->constraint3;
        ASSERT_NE(k, nullptr) << c.id << " attribute " << c.attribute;
        // 2 is neither answer, so a check that returns without writing its result fails for
        // accepted and refused values alike.
        RtBoolean valid = 2;
        // The status must be 0 for refused values too: a refusal is a normal answer given through
        // valid, not an error of the call.
        EXPECT_EQ(RiParamConstraintCheckValue(k, &c.value, &valid), 0u) << c.id;
        EXPECT_EQ(valid, c.accepted ? 1u : 0u) << c.id << " attribute " << c.attribute << " value "
                                                << (c.value.type == RI_TYPE_FLOAT ? c.value.u.d : c.value.u.n32);
    }
}

TEST_F(CoreADictionary, DefinitionsWithoutAConstraintHaveNone) {
    // No range: the image, the file name and the Booleans; no soft range:
    // the points without one, the enumerations and bit fields.
    for (RtNat32 id : {10062u, 10057u, 10024u, 10031u, 10037u, 10070u}) {
        // Here null means that no constraint object exists. That differs from a constraint without
        // active bounds, which is what 10058 has: its pointer is set and it lets -1e30 through.
        EXPECT_EQ(find(id)->constraint4, nullptr) << id;
        EXPECT_EQ(find(id)->constraint3, nullptr) << id;
    }
    // Besides points, an enumeration and a bit field, the list has two real numbers, 10017 and
    // 10069, which carry a range but no soft range.
    for (RtNat32 id : {10058u, 10059u, 10061u, 10018u, 10019u, 10047u, 10073u, 10025u, 10026u, 10017u, 10069u}) {
        EXPECT_NE(find(id)->constraint4, nullptr) << id;
        EXPECT_EQ(find(id)->constraint3, nullptr) << id;
    }
}

TEST_F(CoreADictionary, ASecondBuildIsRefusedAndKeepsTheFirst) {
    // The pointer is kept, not just the values, because shader prototypes refer to the
    // dictionary's definition objects directly. A rebuild with equal contents at a new address
    // would leave those references behind.
    RtParameter *before = find(10006);
    EXPECT_EQ(RiDataDictionaryDefineShaderArguments(), 0x20000102u);
    EXPECT_EQ(find(10006), before);
}

} // namespace
