// Parameter definitions, constraints and constraint kinds: creation and
// refusals, enquiry codes, overriding defaults and constraints, clones that
// own their texts, localised names and names lists, the four built-in
// constraint kinds against tables of values, and kind registration.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rimemman.h"
#include "quarn/risysparam.h"

namespace {

// Each test builds its definitions through this fixture and destroys them itself, because nothing
// here frees them at the end of a test. Constraints handed to a definition are released by it,
// while constraints that stay loose need their own destroy call.
class ParamTest : public KernelTest {
protected:
    // The defaults give a definition that Create accepts, so a test names only the arguments it is
    // about. The caller owns the result.
    RtParameter *make(RtType type, const char *name = "base colour", const RtData *def = nullptr,
                      RtVersion version = 0x07030000u, RtNat32 uid = 7) {
        RtParameter *p = nullptr;
        // EXPECT is used because ASSERT returns from the function without a value, which does not
        // compile in a function that returns a pointer.
        EXPECT_EQ(RiParameterCreate(1, type, 0x10, name, def, version, uid, &p), 0u);
        return p;
    }
};

// The address of a value that lives to the end of the full expression.
const RtData *ptrOf(const RtData &value) { return &value; }

// The zero initialisation matters because only three entries of dv are filled; the rest of the
// value stays defined when it is copied or compared.
RtData makeColour(double r, double g, double b) {
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    d.u.dv[0] = r;
    d.u.dv[1] = g;
    d.u.dv[2] = b;
    return d;
}

// Count and array are passed separately so that a test can make them disagree, such as count 2
// with a null array. The value only borrows the array, which must live until the call that takes
// it has returned.
RtData namesValue(RtNat32 count, const char **names) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR_ARRAY;
    d.u.arr.count = count;
    d.u.arr.data = (void *)names;
    return d;
}

// Runs Modify with a list of settings.
RtStatus modify(RtParamConstraint *c, std::vector<RtData> settings) {
    // The pointers refer to elements of settings, so settings must not grow after this loop
    // starts. Three settings become four pointers, the last one null, which is how Modify finds
    // the end.
    std::vector<const RtData *> pointers;
    for (const RtData &s : settings) pointers.push_back(&s);
    pointers.push_back(nullptr);
    return RiParamConstraintModify(c, pointers.data());
}

// A range constraint for type with the given limits and flags.
RtParamConstraint *range(RtType type, RtNat32 count, void *limits, RtBoolean *flags) {
    // limits holds a minimum and a maximum for each component, and flags says for each of these
    // whether it applies. Count 1 therefore needs two entries in both arrays, and count 3 needs
    // six.
    RtParamConstraint *c = RiParamConstraintCreate(type, RI_CONSTRAINT_RANGE);
    if (!c) return nullptr;
    // The order is fixed: count, limits, flags. The flags pointer carries type 17, the same type
    // with which enquiry 9 hands the flags back.
    EXPECT_EQ(modify(c, {makeNat32(count), makePointer(limits), makePointer(flags, 17)}), 0u);
    return c;
}

// The count is taken from the vector, so it cannot disagree with the values. If names are given
// they must have an entry for each value, since no length is passed for them.
RtParamConstraint *listOf(RtType type, RtNat32 kind, std::vector<RtNat32> values, const char **names = nullptr) {
    RtParamConstraint *c = RiParamConstraintCreate(type, kind);
    if (!c) return nullptr;
    // values is a parameter and is gone when this function returns, so later checks on the
    // constraint work only because Modify copies the list.
    std::vector<RtData> s{makeNat32((RtNat32)values.size()), makePointer(values.data())};
    if (names) s.push_back(makePointer(names));
    EXPECT_EQ(modify(c, s), 0u);
    return c;
}

// The array of pointers dies with this call, as in listOf; the callers pass string literals, so
// the characters themselves stay valid.
RtParamConstraint *texts(std::vector<const char *> list) {
    RtParamConstraint *c = RiParamConstraintCreate(RI_TYPE_STRING, RI_CONSTRAINT_TEXT_LIST);
    if (!c) return nullptr;
    EXPECT_EQ(modify(c, {makeNat32((RtNat32)list.size()), makePointer(list.data())}), 0u);
    return c;
}

// Enquiry 0 answers the constraint written out as a string. The fallback covers a null text as
// well as another type, because building a std::string from a null pointer is undefined.
std::string text(RtParamConstraint *c) {
    RtData out{};
    EXPECT_EQ(RiParamConstraintEnquire(c, 0, &out), 0u);
    return out.type == RI_TYPE_STRING && out.u.str ? out.u.str : "<none>";
}

// The answer and the status are separate results. A value that breaks the constraint gives valid 0
// with status 0, while a value of a type the constraint cannot judge gives valid 0 with an error
// status.
struct CheckCase {
    RtData value;
    RtBoolean valid;
    RtStatus status;
};

void expectChecks(RtParamConstraint *c, const std::vector<CheckCase> &cases, const char *what) {
    for (size_t i = 0; i < cases.size(); i++) {
        // 7 is neither of the expected answers, so a check that returns without writing valid
        // fails here, also in the cases that expect an error.
        RtBoolean valid = 7;
        EXPECT_EQ(RiParamConstraintCheckValue(c, &cases[i].value, &valid), cases[i].status) << what << " case " << i;
        EXPECT_EQ(valid, cases[i].valid) << what << " case " << i;
    }
}

} // namespace

// ---- Definitions ----------------------------------------------------------------

TEST_F(ParamTest, CreateRefusesBadArguments) {
    // The pointer starts as a non-null dummy so that the null seen afterwards must have been
    // written by the refused call.
    RtParameter *p = (RtParameter *)1;
    // The successful call at the end of this test differs only in the version, 0x07030000, so it
    // is the version 0x07030400 that is refused here.
    EXPECT_EQ(RiParameterCreate(1, RI_TYPE_FLOAT, 0, "x", nullptr, 0x07030400u, 1, &p), RI_ERR_BAD_ARG);
    EXPECT_EQ(p, nullptr);
    // Each row spoils one argument and keeps the others acceptable, so a refusal can be traced to
    // the type, the name or the version.
    const struct {
        RtType type;
        const char *name;
        RtVersion version;
    } refused[] = {{RI_TYPE_NULL, "x", 0x07030000u},   {64, "x", 0x07030000u},
                   {RI_TYPE_FLOAT, nullptr, 0x07030000u}, {RI_TYPE_FLOAT, "x", 0x800u},
                   {RI_TYPE_FLOAT, "x", 0x07030C00u}};
    // The dummy is set again for each row; otherwise the null left by the row before would satisfy
    // the check.
    for (auto &r : refused) {
        p = (RtParameter *)1;
        EXPECT_EQ(RiParameterCreate(1, r.type, 0, r.name, nullptr, r.version, 1, &p), RI_ERR_BAD_ARG);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(RiParameterCreate(1, RI_TYPE_FLOAT, 0, "x", nullptr, 0, 1, nullptr), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiParameterCreate(1, RI_TYPE_FLOAT, 0, "x", nullptr, 0x07030000u, 1, &p), 0u);
    EXPECT_EQ(p->tag, RI_TAG_PARAMETER);
    EXPECT_EQ(RiParameterDestroy(p, 0), 0u);
}

TEST_F(ParamTest, EnquireCodes) {
    // An array and not a literal, because the test writes to it after creation.
    char name[] = "base colour";
    RtData def = makeColour(0.1, 0.2, 0.3);
    RtParameter *p = nullptr;
    ASSERT_EQ(RiParameterCreate(0x81, RI_TYPE_COLOUR, 0x44, name, &def, 0x07030000u, 19, &p), 0u);
    name[0] = 'X'; // the definition holds its own copy
    // These codes answer with a single word in n32: the first argument of Create, the value type,
    // the version, the uid and the flags. The type of the answer differs from code to code, so it
    // is checked along with the word.
    const struct {
        RtNat32 code;
        RtType type;
        RtNat32 word;
    } words[] = {{0, RI_TYPE_BITFIELD, 0x81}, {1, RI_TYPE_ENUM, RI_TYPE_COLOUR}, {6, RI_TYPE_NAT32, 0x07030000u},
                 {7, RI_TYPE_NAT32, 19},      {22, RI_TYPE_ENUM, 0x44}};
    for (auto &w : words) {
        RtData out{};
        EXPECT_EQ(RiParameterEnquire(p, w.code, &out), 0u) << w.code;
        EXPECT_EQ(out.type, w.type) << w.code;
        EXPECT_EQ(out.u.n32, w.word) << w.code;
    }
    RtData out{};
    ASSERT_EQ(RiParameterEnquire(p, 2, &out), 0u);
    EXPECT_STREQ(out.u.str, "base colour");
    ASSERT_EQ(RiParameterEnquire(p, 5, &out), 0u);
    EXPECT_EQ(out.type, RI_TYPE_COLOUR);
    EXPECT_EQ(out.u.dv[2], 0.3);
    // Asking for an empty constraint slot succeeds and answers a null pointer. Code 9, which needs
    // the contents of constraint 4, is refused when that slot is empty.
    ASSERT_EQ(RiParameterEnquire(p, 3, &out), 0u);
    EXPECT_EQ(out.type, RI_TYPE_GENERICPTR);
    EXPECT_EQ(out.u.ptr, nullptr);
    EXPECT_EQ(RiParameterEnquire(p, 9, &out), RI_ERR_BAD_ARG); // no constraint 4
    EXPECT_EQ(RiParameterEnquire(p, 13, &out), RI_ERR_BAD_ARG);
    // The diagnostic carries the refused code as its first argument, so 13 shows that it belongs
    // to the call just made.
    const CapturedDiagnostic *d = lastDiagnostic(1265);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->args[0].u.n32, 13u);
    EXPECT_EQ(RiParameterEnquire(nullptr, 0, &out), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiParameterEnquire(p, 0, nullptr), RI_ERR_BAD_ARG);
    RiParameterDestroy(p, 0);

    // Without a default: a zero value of the definition's own type.
    p = make(RI_TYPE_VECTOR);
    // Filling the answer with 0xAB first proves that the zeros below were written by the enquiry
    // and were not there before. Entry 5 lies beyond the first three components, so a partial
    // clear would show.
    memset(&out, 0xAB, sizeof out);
    ASSERT_EQ(RiParameterEnquire(p, 5, &out), 0u);
    EXPECT_EQ(out.type, RI_TYPE_VECTOR);
    EXPECT_EQ(out.u.dv[0], 0.0);
    EXPECT_EQ(out.u.dv[5], 0.0);
    RiParameterDestroy(p, 0);
}

TEST_F(ParamTest, OverrideDefaultTypes) {
    RtParameter *p = make(RI_TYPE_DOUBLE);
    // The transfer type (RtFloat) and the definition's own type are accepted.
    EXPECT_EQ(RiParameterOverride(p, 5, ptrOf(makeDouble(0.5, RI_TYPE_FLOAT))), 0u);
    RtData out{};
    RiParameterEnquire(p, 5, &out);
    EXPECT_EQ(out.type, RI_TYPE_FLOAT);
    EXPECT_EQ(RiParameterOverride(p, 5, ptrOf(makeDouble(0.25, RI_TYPE_DOUBLE))), 0u);
    RiParameterEnquire(p, 5, &out);
    EXPECT_EQ(out.type, RI_TYPE_DOUBLE);
    EXPECT_EQ(out.u.d, 0.25);
    EXPECT_FALSE(sawDiagnostic(1263));

    // An integer is not converted to the definition's type, even though 3 could be represented
    // exactly as a double.
    EXPECT_EQ(RiParameterOverride(p, 5, ptrOf(makeInt32(3))), RI_ERR_BAD_ARG);
    const CapturedDiagnostic *d = lastDiagnostic(1263);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, RI_ERR_BAD_ARG);
    EXPECT_EQ(d->args[0].u.n32, 1u);
    EXPECT_STREQ(d->text(1), "RtInt32");
    EXPECT_EQ(d->args[2].u.n32, 3u);
    // The expected type in the message is the transfer type RtFloat, although a value of type
    // RI_TYPE_DOUBLE was accepted above.
    EXPECT_STREQ(d->text(3), "RtFloat");
    RiParameterEnquire(p, 5, &out); // unchanged
    EXPECT_EQ(out.u.d, 0.25);

    // Code 6 can be enquired, where it answers the version, but it cannot be overridden; this
    // refusal has a diagnostic number of its own.
    EXPECT_EQ(RiParameterOverride(p, 6, ptrOf(makeInt32(3))), RI_ERR_BAD_ARG);
    d = lastDiagnostic(1264);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->args[0].u.n32, 6u);
    // Constraint codes with a value of another type: refused without a diagnostic.
    capturedDiagnostics().clear();
    // A constraint slot takes a pointer value. The list was emptied just before, because
    // diagnostics 1263 and 1264 from the earlier refusals would otherwise make the next check
    // fail.
    EXPECT_EQ(RiParameterOverride(p, 4, ptrOf(makeInt32(3))), RI_ERR_BAD_ARG);
    EXPECT_TRUE(capturedDiagnostics().empty());
    EXPECT_EQ(RiParameterOverride(p, 5, nullptr), RI_ERR_BAD_ARG);
    RiParameterDestroy(p, 0);
}

TEST_F(ParamTest, TextDefaultsAreOwned) {
    // A writable array, so that changing its first letter after creation shows whether the
    // definition kept the pointer or copied the text.
    char original[] = "marble";
    RtData def = makeString(original);
    RtParameter *p = make(RI_TYPE_STRING, "pattern", &def);
    original[0] = 'X';
    RtData out{};
    RiParameterEnquire(p, 5, &out);
    EXPECT_STREQ(out.u.str, "marble");
    // Replaced twice; the old texts are freed (the leak checker sees the rest).
    char next[] = "granite";
    EXPECT_EQ(RiParameterOverride(p, 5, &def), 0u);
    EXPECT_EQ(RiParameterOverride(p, 5, ptrOf(makeString(next))), 0u);
    // A text default replaced from its own answer stays intact.
    RiParameterEnquire(p, 5, &out);
    // The new value may point at the very text that is being replaced. Override must copy it
    // before it frees the old one, or it would read freed memory here.
    EXPECT_EQ(RiParameterOverride(p, 5, &out), 0u);
    RiParameterEnquire(p, 5, &out);
    EXPECT_STREQ(out.u.str, "granite");
    // A null text is a legal default: the value keeps its string type and the old text is
    // released.
    EXPECT_EQ(RiParameterOverride(p, 5, ptrOf(makeString(nullptr))), 0u);
    RiParameterEnquire(p, 5, &out);
    EXPECT_EQ(out.type, RI_TYPE_STRING);
    EXPECT_EQ(out.u.str, nullptr);
    RiParameterDestroy(p, 0);

    // A text default on a definition of another type is freed when replaced.
    RtParameter *q = make(RI_TYPE_INT32, "odd", &def);
    // Create accepted a string default for an integer definition, so the type of the stored value,
    // not the type of the definition, has to decide whether there is a text to free.
    EXPECT_EQ(RiParameterOverride(q, 5, ptrOf(makeInt32(4))), 0u);
    RiParameterDestroy(q, 0);
}

TEST_F(ParamTest, CloneOwnsItsTextsAndSharesConstraints) {
    RtData def = makeString("oak");
    RtParameter *source = make(RI_TYPE_STRING, "wood kind", &def, 0x07030000u, 3);
    RtParamConstraint *c = texts({"oak", "ash"});
    ASSERT_NE(c, nullptr);
    // A slot takes a reference. A new constraint starts at count 0, so the first definition that
    // holds it brings it to 1.
    ASSERT_EQ(RiParameterOverride(source, 4, ptrOf(makePointer(c))), 0u);
    EXPECT_EQ(c->count, 1u);

    RtParameter *clone = nullptr;
    // A null name, a null default and version 0 mean that the source's own are taken over. The
    // first word and the uid come from the arguments, while the value type and the flags follow
    // the source.
    ASSERT_EQ(RiParameterClone(source, 0x100, nullptr, nullptr, 0, 9, &clone), 0u);
    EXPECT_EQ(c->count, 2u);
    EXPECT_EQ(clone->constraint4, c);
    EXPECT_EQ(clone->uid, 9u);
    EXPECT_EQ(clone->paramType, 0x100u);
    EXPECT_EQ(clone->type, RI_TYPE_STRING);
    EXPECT_EQ(clone->flags, 0x10u);
    EXPECT_EQ(clone->version, 0x07030000u);
    // Comparing the pointers, not the characters, shows that the clone has its own storage; with
    // shared texts, destroying both definitions would free them twice.
    EXPECT_NE(clone->name, source->name);
    EXPECT_NE(clone->defaultValue->u.str, source->defaultValue->u.str);

    RtParameter *renamed = nullptr;
    // Here name, default and version are given and replace those of the source. The constraint is
    // still shared, so this clone adds a third reference.
    ASSERT_EQ(RiParameterClone(source, 1, "grain", ptrOf(makeString("ash")), 0x07040300u, 4, &renamed), 0u);
    EXPECT_STREQ(renamed->name, "grain");
    EXPECT_EQ(renamed->version, 0x07040300u);
    // Starting from a valid pointer shows that a refused clone clears its result and does not
    // leave the old value in place.
    RtParameter *refused = source;
    EXPECT_EQ(RiParameterClone(source, 1, nullptr, nullptr, 0x07040400u, 4, &refused), RI_ERR_BAD_ARG);
    EXPECT_EQ(refused, nullptr);

    // Destroying the source drops its reference, from 3 to 2, and frees its own texts. Everything
    // read from the clone after this must be the clone's.
    ASSERT_EQ(RiParameterDestroy(source, 0), 0u);
    // The clone's texts and constraint outlive the source.
    EXPECT_STREQ(clone->name, "wood kind");
    EXPECT_STREQ(clone->defaultValue->u.str, "oak");
    RtBoolean valid = 0;
    EXPECT_EQ(RiParamConstraintCheckValue(clone->constraint4, ptrOf(makeString("ash")), &valid), 0u);
    EXPECT_EQ(valid, 1u);
    EXPECT_EQ(c->count, 2u); // the clone above and the second clone
    RiParameterDestroy(clone, 0);
    EXPECT_EQ(c->count, 1u);
    RiParameterDestroy(renamed, 0); // frees the constraint
}

TEST_F(ParamTest, OverrideConstraintSlots) {
    RtParameter *p = make(RI_TYPE_ENUM);
    std::vector<RtNat32> values{1, 2};
    RtParamConstraint *a = listOf(RI_TYPE_ENUM, RI_CONSTRAINT_ENUMERATION, values);
    RtParamConstraint *b = listOf(RI_TYPE_ENUM, RI_CONSTRAINT_ENUMERATION, values);
    ASSERT_EQ(RiParameterOverride(p, 4, ptrOf(makePointer(a))), 0u);
    // If Override released the old constraint before it took the new one, the count would fall to
    // 0 and the constraint would be freed while it is being stored. The net change must be
    // nothing, so the count stays 1.
    ASSERT_EQ(RiParameterOverride(p, 4, ptrOf(makePointer(a))), 0u); // the same again keeps it alive
    EXPECT_EQ(a->count, 1u);
    // Code 3 fills the other slot, which is independent of slot 4; both can hold a constraint at
    // the same time.
    ASSERT_EQ(RiParameterOverride(p, 3, ptrOf(makePointer(b))), 0u);
    RtData out{};
    // The same code was refused in EnquireCodes, where slot 4 was empty. With an enumeration
    // there, it answers the list of values, here 1 and 2.
    ASSERT_EQ(RiParameterEnquire(p, 9, &out), 0u);
    EXPECT_EQ(out.type, RI_TYPE_ENUM_ARRAY);
    ASSERT_EQ(out.u.arr.count, 2u);
    EXPECT_EQ(((RtNat32 *)out.u.arr.data)[1], 2u);
    ASSERT_EQ(RiParameterEnquire(p, 11, &out), 0u);
    EXPECT_EQ(out.type, RI_TYPE_BITFIELD_ARRAY);
    // Null clears a slot and releases the constraint (freed: count was 1).
    ASSERT_EQ(RiParameterOverride(p, 3, ptrOf(makePointer(nullptr))), 0u);
    RiParameterEnquire(p, 3, &out);
    EXPECT_EQ(out.u.ptr, nullptr);
    // Something that is not a constraint is refused.
    RtNat32 junk[8] = {};
    // junk is real, readable memory, so the callee can inspect it before it decides that it is no
    // constraint.
    EXPECT_EQ(RiParameterOverride(p, 4, ptrOf(makePointer(junk))), RI_ERR_BAD_ARG);
    // Neither constraint is destroyed by the test itself: once stored in a slot they are released
    // through the definition, and a second release would touch freed memory.
    RiParameterDestroy(p, 0);
}

TEST_F(ParamTest, LocalisedNamesAndNamesLists) {
    RtParameter *p = make(RI_TYPE_ENUM);
    RtData fr = makeString("fr"), de = makeString("de");
    const char *names[] = {"rouge", "vert"};
    ASSERT_EQ(RiParameterSetArg(p, "SMD:enum names", &fr, ptrOf(namesValue(2, names))), 0u);
    names[0] = "changed"; // the array was copied
    RtData out{};
    // The list was stored under the enum key and is read with the bitfield key, so both keys reach
    // the same entry for a locale.
    ASSERT_EQ(RiParameterGetArg(p, "SMD:bitfield names", &fr, &out), 0u);
    EXPECT_EQ(out.type, RI_TYPE_GENERICPTR_ARRAY);
    ASSERT_EQ(out.u.arr.count, 2u);
    EXPECT_STREQ(((const char **)out.u.arr.data)[0], "rouge");
    // There is no fallback for names lists: a locale that was not set, or no locale, is refused
    // even though a French list exists.
    EXPECT_EQ(RiParameterGetArg(p, "SMD:enum names", &de, &out), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiParameterGetArg(p, "SMD:enum names", nullptr, &out), RI_ERR_BAD_ARG);
    // Count 0 changes nothing and makes no entry.
    EXPECT_EQ(RiParameterSetArg(p, "SMD:enum names", &de, ptrOf(namesValue(0, nullptr))), 0u);
    EXPECT_EQ(RiParameterGetArg(p, "SMD:enum names", &de, &out), RI_ERR_BAD_ARG);
    // A count of 0 is not a way to delete. The French list set earlier keeps its two entries.
    EXPECT_EQ(RiParameterSetArg(p, "SMD:enum names", &fr, ptrOf(namesValue(0, nullptr))), 0u);
    EXPECT_EQ(RiParameterGetArg(p, "SMD:enum names", &fr, &out), 0u);
    EXPECT_EQ(out.u.arr.count, 2u);

    // Localised names: absent locale answers the own name, capitalised.
    ASSERT_EQ(RiParameterGetArg(p, "SMD:locale name", nullptr, &out), 0u);
    EXPECT_STREQ(out.u.str, "Base Colour");
    ASSERT_EQ(RiParameterSetArg(p, "SMD:locale name", &fr, ptrOf(makeString("couleur de base x-ray 3d"))), 0u);
    ASSERT_EQ(RiParameterGetArg(p, "SMD:locale name", &fr, &out), 0u);
    // Only a letter at the start of a word, after a space or at the beginning, is raised. The r in
    // x-ray follows a hyphen and stays small, and 3d begins with a digit, so its d stays small
    // too.
    EXPECT_STREQ(out.u.str, "Couleur De Base X-ray 3d");
    // A refused lookup still writes the answer, as a string value with a null text. Callers must
    // look at the status or the pointer, not at the type alone.
    EXPECT_EQ(RiParameterGetArg(p, "SMD:locale name", &de, &out), RI_ERR_BAD_ARG);
    EXPECT_EQ(out.type, RI_TYPE_STRING);
    EXPECT_EQ(out.u.str, nullptr);
    // For code 8 the value works both ways: it carries the locale in and the stored text out, so
    // it must be filled before the call. Unlike the argument lookup, this answer is not
    // capitalised.
    RtData asked = makeString("fr");
    ASSERT_EQ(RiParameterEnquire(p, 8, &asked), 0u);
    EXPECT_STREQ(asked.u.str, "couleur de base x-ray 3d"); // stored as given
    // The entry of no locale is an entry of its own; without a locale the
    // definition's name is answered.
    ASSERT_EQ(RiParameterSetArg(p, "SMD:locale name", nullptr, ptrOf(makeString("plain"))), 0u);
    ASSERT_EQ(RiParameterGetArg(p, "SMD:locale name", nullptr, &out), 0u);
    EXPECT_STREQ(out.u.str, "Base Colour");
    ASSERT_EQ(RiParameterGetArg(p, "SMD:locale name", &fr, &out), 0u);
    EXPECT_STREQ(out.u.str, "Couleur De Base X-ray 3d");

    // Keys compare byte by byte; wrong value types are refused.
    EXPECT_EQ(RiParameterSetArg(p, "SMD:Enum names", &fr, ptrOf(namesValue(2, names))), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiParameterSetArg(p, "SMD:enum names", &fr, ptrOf(makeString("x"))), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiParameterSetArg(p, "SMD:locale name", &fr, ptrOf(namesValue(2, names))), RI_ERR_BAD_ARG);
    // Null data is refused together with count 2, while the same null data with count 0 was
    // accepted above.
    EXPECT_EQ(RiParameterSetArg(p, "SMD:enum names", &fr, ptrOf(namesValue(2, nullptr))), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiParameterGetArg(p, "SMD:other", &fr, &out), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiParameterGetArg(p, "SMD:locale name", &fr, nullptr), RI_ERR_BAD_ARG);
    RiParameterDestroy(p, 0);
}

// ---- Constraint kinds -------------------------------------------------------------

TEST_F(ParamTest, RangeConstraints) {
    RtInt32 intLimits[] = {-5, 10};
    RtBoolean both[] = {1, 1};
    RtParamConstraint *ints = range(RI_TYPE_INT32, 1, intLimits, both);
    ASSERT_NE(ints, nullptr);
    intLimits[0] = 100; // the constraint holds its own copy
    // Both limits belong to the range: -5 and 10 pass, -6 and 11 do not. A value of another type
    // is an error even if its number would fit, as with 3 and 1.
    expectChecks(ints,
                 {{makeInt32(-5), 1, 0}, {makeInt32(10), 1, 0}, {makeInt32(0), 1, 0}, {makeInt32(-6), 0, 0},
                  {makeInt32(11), 0, 0}, {makeNat32(3), 0, RI_ERR_BAD_ARG}, {makeDouble(1), 0, RI_ERR_BAD_ARG}},
                 "int32");
    EXPECT_EQ(text(ints), "[ -5, 10 ]");

    // The maximum of 0 is never applied, because its flag is 0. If it were, no value could be at
    // least 3 and at most 0, and the largest RtNat32 would not pass.
    RtNat32 natLimits[] = {3, 0};
    RtBoolean minOnly[] = {1, 0};
    RtParamConstraint *nats = range(RI_TYPE_NAT32, 1, natLimits, minOnly);
    expectChecks(nats, {{makeNat32(3), 1, 0}, {makeNat32(0xFFFFFFFFu), 1, 0}, {makeNat32(2), 0, 0}}, "nat32");
    EXPECT_EQ(text(nats), "[ 3, inf ]");

    double unit[] = {0, 1};
    RtParamConstraint *floats = range(RI_TYPE_FLOAT, 1, unit, both);
    // NaN compares false with both limits, so a test that only looks for values below 0 or above 1
    // would let it through; it has to be turned away. The range also differs between the two
    // floating types and refuses RI_TYPE_DOUBLE.
    expectChecks(floats,
                 {{makeDouble(0, RI_TYPE_FLOAT), 1, 0},
                  {makeDouble(1, RI_TYPE_FLOAT), 1, 0},
                  {makeDouble(-0.1, RI_TYPE_FLOAT), 0, 0},
                  {makeDouble(1.1, RI_TYPE_FLOAT), 0, 0},
                  {makeDouble(NAN, RI_TYPE_FLOAT), 0, 0},
                  {makeColour(0.5, 9, 9), 1, 0}, // base RtFloat takes colours: first component
                  {makeDouble(0.5, RI_TYPE_DOUBLE), 0, RI_ERR_BAD_ARG}},
                 "float");
    EXPECT_EQ(text(floats), "[ 0, 1 ]");

    double doubleLimits[] = {0, 2.5};
    RtBoolean maxOnly[] = {0, 1};
    RtParamConstraint *doubles = range(RI_TYPE_DOUBLE, 1, doubleLimits, maxOnly);
    RtData point{};
    point.type = RI_TYPE_DOUBLEPOINT;
    point.u.dv[0] = 3;
    // The minimum of 0 is switched off, so -1e300 passes. The point is a type this range accepts,
    // and its first component decides: 3 is above 2.5, which makes it invalid but not an error.
    expectChecks(doubles,
                 {{makeDouble(-1e300), 1, 0}, {makeDouble(2.5), 1, 0}, {makeDouble(2.6), 0, 0}, {point, 0, 0}},
                 "double");
    EXPECT_EQ(text(doubles), "[ -inf, 2.5 ]");

    // Colour: a minimum of 0.5 on the first component only.
    RtParamConstraint *colour = RiParamConstraintCreate(RI_TYPE_COLOUR, RI_CONSTRAINT_RANGE);
    ASSERT_NE(colour, nullptr);
    RtData out{};
    // The helper range is not used for this constraint, because the count has to be read before
    // Modify has set anything.
    ASSERT_EQ(RiParamConstraintEnquire(colour, 6, &out), 0u);
    EXPECT_EQ(out.u.n32, 3u); // three components from creation
    double colourLimits[6] = {0.5, 0, 0, 0, 0, 0};
    RtBoolean colourFlags[6] = {1, 0, 0, 0, 0, 0};
    EXPECT_EQ(modify(colour, {makeNat32(1), makePointer(colourLimits), makePointer(colourFlags, 17)}),
              RI_ERR_BAD_ARG); // the count is fixed at 3
    // With only two entries the terminator stands where the flags should be, and flags are
    // required for a range.
    EXPECT_EQ(modify(colour, {makeNat32(3), makePointer(colourLimits)}), RI_ERR_BAD_ARG); // flags missing
    ASSERT_EQ(modify(colour, {makeNat32(3), makePointer(colourLimits), makePointer(colourFlags, 17)}), 0u);
    // Only the first minimum has its flag set. 0.4 is below 0.5 and fails, while -9 in the other
    // two components is allowed although their stored limits are 0.
    expectChecks(colour, {{makeColour(0.4, 9, 9), 0, 0}, {makeColour(0.5, -9, -9), 1, 0}}, "colour");
    EXPECT_EQ(text(colour), "{ [ 0.5, inf ], [ -inf, inf ], [ -inf, inf ] }");
    ASSERT_EQ(RiParamConstraintEnquire(colour, 8, &out), 0u);
    EXPECT_EQ(out.type, RI_TYPE_ENUM);
    EXPECT_EQ(out.u.n32, (RtNat32)RI_TYPE_FLOAT);
    ASSERT_EQ(RiParamConstraintEnquire(colour, 9, &out), 0u);
    EXPECT_EQ(out.type, 17u);
    EXPECT_EQ(((RtBoolean *)out.u.ptr)[0], 1u);
    // Code 1 answers the constraint kind as an enum value, 1 for a range; the bitfield kind
    // answers 4 to the same code further down.
    ASSERT_EQ(RiParamConstraintEnquire(colour, 1, &out), 0u);
    EXPECT_EQ(out.type, RI_TYPE_ENUM);
    EXPECT_EQ(out.u.n32, 1u);
    EXPECT_EQ(RiParamConstraintEnquire(colour, 10, &out), RI_ERR_BAD_ARG);
    // An unknown code resets the answer to the null type, so the result of the enquiry before it
    // cannot be mistaken for a new one.
    EXPECT_EQ(out.type, RI_TYPE_NULL);

    // A scalar range without a count cannot judge; types it does not serve give none.
    RtParamConstraint *unset = RiParamConstraintCreate(RI_TYPE_INT32, RI_CONSTRAINT_RANGE);
    // Unlike a colour, a scalar range has no count from creation. Until Modify sets one, a check
    // reports an error and does not simply accept everything.
    expectChecks(unset, {{makeInt32(1), 0, RI_ERR_BAD_ARG}}, "unset");
    EXPECT_EQ(RiParamConstraintCreate(RI_TYPE_STRING, RI_CONSTRAINT_RANGE), nullptr);
    EXPECT_EQ(RiParamConstraintCreate(RI_TYPE_NAT8, RI_CONSTRAINT_RANGE), nullptr);

    // These constraints were never stored in a definition, so nothing else releases them.
    for (RtParamConstraint *c : {ints, nats, floats, doubles, colour, unset}) EXPECT_EQ(RiParamConstraintDestroy(c), 0u);
}

TEST_F(ParamTest, EnumerationBitfieldAndTextListConstraints) {
    const char *colourNames[] = {"red", "green", "blue"};
    RtParamConstraint *e = listOf(RI_TYPE_ENUM, RI_CONSTRAINT_ENUMERATION, {1, 3, 5}, colourNames);
    ASSERT_NE(e, nullptr);
    colourNames[0] = "changed";
    // A value counts only if it is listed: 3 is, 4 is not. Booleans are accepted without a look at
    // the list, which is why 77 passes. An RtInt32 is refused by its type even when its number is
    // listed.
    expectChecks(e,
                 {{makeNat32(3, RI_TYPE_ENUM), 1, 0},
                  {makeNat32(4, RI_TYPE_ENUM), 0, 0},
                  {makeNat32(77, RI_TYPE_BOOLEAN), 1, 0},
                  {makeInt32(3), 0, RI_ERR_BAD_ARG},
                  {makeNat32(1, RI_TYPE_BITFIELD), 0, RI_ERR_BAD_ARG}},
                 "enumeration");
    // Names replace the numbers in the text when they were given. Seeing red here also shows that
    // the change to colourNames after creation had no effect.
    EXPECT_EQ(text(e), "{ red, green, blue }");
    RtParamConstraint *plain = listOf(RI_TYPE_ENUM, RI_CONSTRAINT_ENUMERATION, {1, 3, 5});
    EXPECT_EQ(text(plain), "{ 1, 3, 5 }");
    // An enumeration needs at least one value, and the count alone is not enough either.
    EXPECT_EQ(modify(plain, {makeNat32(0), makePointer(colourNames)}), RI_ERR_BAD_ARG);
    EXPECT_EQ(modify(plain, {makeNat32(2)}), RI_ERR_BAD_ARG);

    RtParamConstraint *mask = listOf(RI_TYPE_BITFIELD, RI_CONSTRAINT_BITFIELD, {0x0F});
    // A single value acts as a mask: a value passes if it sets no bit outside it. 0x05 lies within
    // 0x0F, while 0x15 also sets 0x10 and fails.
    expectChecks(mask,
                 {{makeNat32(0x05, RI_TYPE_BITFIELD), 1, 0},
                  {makeNat32(0x0F, RI_TYPE_BITFIELD), 1, 0},
                  {makeNat32(0x15, RI_TYPE_BITFIELD), 0, 0},
                  {makeNat32(0x05, RI_TYPE_ENUM), 0, RI_ERR_BAD_ARG}},
                 "mask");
    RtParamConstraint *choices = listOf(RI_TYPE_BITFIELD, RI_CONSTRAINT_BITFIELD, {1, 2, 4});
    // With several values the list is a set of exact choices, not a mask. 3 would be a combination
    // of 1 and 2, but it is not listed, so it fails.
    expectChecks(choices, {{makeNat32(2, RI_TYPE_BITFIELD), 1, 0}, {makeNat32(3, RI_TYPE_BITFIELD), 0, 0}},
                 "choices");
    RtData out{};
    ASSERT_EQ(RiParamConstraintEnquire(choices, 1, &out), 0u);
    EXPECT_EQ(out.u.n32, 4u);

    RtParamConstraint *list = texts({"oak", "ash"});
    // Texts must match exactly, including case. A null text has the right type, so it is merely
    // invalid and not an error.
    expectChecks(list,
                 {{makeString("oak"), 1, 0},
                  {makeString("Oak"), 0, 0},
                  {makeString("elm"), 0, 0},
                  {makeString(nullptr), 0, 0},
                  {makeInt32(1), 0, RI_ERR_BAD_ARG}},
                 "texts");
    EXPECT_EQ(text(list), "{ 'oak', 'ash' }");
    RtParamConstraint *single = texts({"oak"});
    // Modify accepts a list with one text, but a check against it reports an error, even for the
    // text that is in the list.
    expectChecks(single, {{makeString("oak"), 0, RI_ERR_BAD_ARG}}, "one text");
    EXPECT_EQ(RiParamConstraintCreate(RI_TYPE_ENUM, RI_CONSTRAINT_TEXT_LIST), nullptr);

    for (RtParamConstraint *c : {e, plain, mask, choices, list, single}) EXPECT_EQ(RiParamConstraintDestroy(c), 0u);
}

TEST_F(ParamTest, ConstraintRefusals) {
    EXPECT_EQ(RiParamConstraintCreate(RI_TYPE_ENUM, 42), nullptr);
    const CapturedDiagnostic *d = lastDiagnostic(1269);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->args[0].u.n32, 42u);
    // valid starts at 1 so that the 0 after the refused check proves that the call clears it even
    // without a constraint.
    RtBoolean valid = 1;
    RtData value = makeInt32(1);
    EXPECT_EQ(RiParamConstraintCheckValue(nullptr, &value, &valid), RI_ERR_BAD_ARG);
    EXPECT_EQ(valid, 0u);
    EXPECT_EQ(RiParamConstraintDestroy(nullptr), RI_ERR_BAD_ARG);
    RtData out{};
    EXPECT_EQ(RiParamConstraintEnquire(nullptr, 0, &out), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiParamConstraintModify(nullptr, nullptr), RI_ERR_BAD_ARG);
}

// Modify takes (constraint, null-terminated list of RtData pointers), also
// when reached through the system function table: the terminator gives the
// length, so an optional third entry is there only when it stands before it.
TEST_F(ParamTest, ModifyTakesANullTerminatedSettingsList) {
    using Modify = RtStatus (*)(RtParamConstraint *, const RtData *const *);
    // The table hands out a generic function pointer. It must be cast back to the exact signature
    // before the call, since calling through any other type is undefined.
    auto viaTable = (Modify)RiCallBackGet(0x10407);
    ASSERT_EQ(viaTable, (Modify)RiParamConstraintModify);
    RtParamConstraint *mask = RiParamConstraintCreate(RI_TYPE_BITFIELD, RI_CONSTRAINT_BITFIELD);
    ASSERT_NE(mask, nullptr);
    static const RtNat32 bits[] = {0x0F};
    RtData count = makeNat32(1), values = makePointer((void *)bits);
    const RtData *settings[] = {&count, &values, nullptr};
    ASSERT_EQ(viaTable(mask, settings), 0u);
    expectChecks(mask, {{makeNat32(0x05, RI_TYPE_BITFIELD), 1, 0}, {makeNat32(0x15, RI_TYPE_BITFIELD), 0, 0}},
                 "mask");
    // An enumeration with and without its names: whatever follows the
    // terminator is never read.
    static const RtNat32 codes[] = {3, 7};
    static const char *names[] = {"three", "seven"};
    RtData two = makeNat32(2), list = makePointer((void *)codes), named = makePointer((void *)names);
    RtParamConstraint *plain = RiParamConstraintCreate(RI_TYPE_ENUM, RI_CONSTRAINT_ENUMERATION);
    // The names stand after the terminator on purpose. If they were read, the text below would be
    // the names and not 3 and 7.
    const RtData *withoutNames[] = {&two, &list, nullptr, &named};
    ASSERT_EQ(viaTable(plain, withoutNames), 0u);
    EXPECT_EQ(text(plain), "{ 3, 7 }");
    RtParamConstraint *withNames = RiParamConstraintCreate(RI_TYPE_ENUM, RI_CONSTRAINT_ENUMERATION);
    const RtData *three[] = {&two, &list, &named, nullptr};
    ASSERT_EQ(viaTable(withNames, three), 0u);
    EXPECT_EQ(text(withNames), "{ three, seven }");
    // A list that ends before its required entries is refused.
    RtParamConstraint *cut = RiParamConstraintCreate(RI_TYPE_ENUM, RI_CONSTRAINT_ENUMERATION);
    const RtData *countOnly[] = {&two, nullptr};
    EXPECT_EQ(viaTable(cut, countOnly), RI_ERR_BAD_ARG);
    EXPECT_EQ(viaTable(cut, nullptr), RI_ERR_BAD_ARG);
    for (RtParamConstraint *c : {mask, plain, withNames, cut}) RiParamConstraintDestroy(c);
}

// ---- Kind registration --------------------------------------------------------------

namespace {

// head must stay the first member, because the kernel passes around a pointer to it and
// doubledCheck casts that pointer back to the whole struct.
struct Doubled {
    RtParamConstraint head;
    RtNat32 limit;
};

// Returning null for any other type is how a kind says that it does not serve it. The memory comes
// from RiAllocate because this kind has no destroy function and the kernel frees the block itself.
RtParamConstraint *doubledCreate(RtType type) {
    if (type != RI_TYPE_INT32) return nullptr;
    auto *c = (Doubled *)RiAllocate(sizeof(Doubled));
    c->limit = 10;
    return &c->head;
}
// Converts an RtInt32 to twice its value.
RtStatus doubledConvert(const RtData *in, RtData *out) {
    *out = *in;
    // The rest of the value, including its type, is copied first; only the number changes.
    // Doubling it makes it visible in the result whether the conversion ran before the check.
    out->u.i32 = in->u.i32 * 2;
    return 0;
}
// The value arrives already converted, so the limit of 10 applies to twice the number the caller
// passed.
RtStatus doubledCheck(RtParamConstraint *c, const RtData *value, RtBoolean *valid) {
    *valid = value->u.i32 <= (RtInt32)((Doubled *)c)->limit;
    return 0;
}

} // namespace

TEST_F(ParamTest, KindRegistration) {
    // Kind 1 is already registered as a built-in, and an existing kind cannot be replaced.
    EXPECT_EQ(RiParamConstraintTypeCreate(1), RI_ERR_BAD_ARG);
    ASSERT_NE(lastDiagnostic(1266), nullptr);
    EXPECT_EQ(lastDiagnostic(1266)->args[0].u.n32, 1u);

    ASSERT_EQ(RiParamConstraintTypeCreate(9), 0u);
    EXPECT_EQ(RiParamConstraintTypeCreate(10), RI_ERR_BAD_ARG); // one pending kind at a time
    // 8 is not a valid function code. The refusal leaves the pending kind open, as the calls below
    // show.
    EXPECT_EQ(RiParamConstraintTypeSetFunc(8, (RtFunc)doubledCheck), RI_ERR_BAD_ARG);
    EXPECT_EQ(lastDiagnostic(1268)->args[0].u.n32, 8u);
    ASSERT_EQ(RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_CHECK, (RtFunc)doubledCheck), 0u);
    // A refused commit does not discard the pending kind or the check function already set, so
    // adding the missing create function is enough to go on.
    EXPECT_EQ(RiParamConstraintTypeCommit(), RI_ERR_BAD_ARG); // no create function
    EXPECT_TRUE(sawDiagnostic(1267));
    EXPECT_EQ(RiParamConstraintCreate(RI_TYPE_INT32, 9), nullptr); // still pending, not registered
    ASSERT_EQ(RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_CREATE, (RtFunc)doubledCreate), 0u);
    ASSERT_EQ(RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_CONVERT, (RtFunc)doubledConvert), 0u);
    ASSERT_EQ(RiParamConstraintTypeCommit(), 0u);
    EXPECT_EQ(RiParamConstraintTypeCommit(), RI_ERR_BAD_ARG); // nothing pending

    RtParamConstraint *c = RiParamConstraintCreate(RI_TYPE_INT32, 9);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->count, 0u);
    RtBoolean valid = 0;
    EXPECT_EQ(RiParamConstraintCheckValue(c, ptrOf(makeInt32(5)), &valid), 0u); // 10 after conversion
    EXPECT_EQ(valid, 1u);
    // 6 becomes 12 after conversion, which is above the limit of 10. Without the conversion both 5
    // and 6 would pass.
    EXPECT_EQ(RiParamConstraintCheckValue(c, ptrOf(makeInt32(6)), &valid), 0u);
    EXPECT_EQ(valid, 0u);
    // Text enquiry 0 still succeeds with a fixed text for a kind without an enquire function;
    // other codes, such as 6 below, are refused.
    EXPECT_EQ(text(c), "NOT AVAILABLE");
    RtData out{};
    EXPECT_EQ(RiParamConstraintEnquire(c, 6, &out), RI_ERR_BAD_ARG); // no enquire function
    EXPECT_EQ(out.type, RI_TYPE_NULL);
    EXPECT_EQ(RiParamConstraintModify(c, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiParamConstraintDestroy(c), 0u); // no destroy function: freed whole

    // Clones: a shader-like kind from the enumeration kind.
    EXPECT_EQ(RiParamConstraintTypeClone(10, 77), RI_ERR_BAD_ARG);
    EXPECT_EQ(lastDiagnostic(1254)->args[0].u.n32, 77u);
    EXPECT_EQ(RiParamConstraintTypeClone(4, 2), RI_ERR_BAD_ARG);
    // A clone is left pending just like a newly created kind and can be used only after the
    // commit.
    ASSERT_EQ(RiParamConstraintTypeClone(5, 2), 0u);
    ASSERT_EQ(RiParamConstraintTypeCommit(), 0u);
    // The cloned kind takes the same settings as the enumeration, so listOf can fill it; the
    // values to check are still passed as enum words.
    RtParamConstraint *shader = listOf(RI_TYPE_SHADER, 5, {7, 8});
    ASSERT_NE(shader, nullptr);
    expectChecks(shader, {{makeNat32(8, RI_TYPE_ENUM), 1, 0}, {makeNat32(9, RI_TYPE_ENUM), 0, 0}}, "kind 5");
    EXPECT_EQ(RiParamConstraintDestroy(shader), 0u);
}

TEST_F(ParamTest, RegisteredKindsEndWithTheKernel) {
    ASSERT_EQ(RiParamConstraintTypeCreate(12), 0u);
    RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_CREATE, (RtFunc)doubledCreate);
    RiParamConstraintTypeSetFunc(RI_CONSTRAINT_FUNC_CHECK, (RtFunc)doubledCheck);
    ASSERT_EQ(RiParamConstraintTypeCommit(), 0u);
    // This kind is never committed, so the stop has to deal with one registered kind and one still
    // pending.
    ASSERT_EQ(RiParamConstraintTypeCreate(13), 0u); // left pending at stop
    RiSystemTerminate();
    ASSERT_EQ(RiSystemInitialise(), 0u);
    // The diagnostic callback is set between initialising and starting, so that it is in place
    // before the kernel starts again.
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)captureDiagnostic), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    // The create function would accept RI_TYPE_INT32, so a null result here means that kind 12
    // itself is gone after the restart.
    EXPECT_EQ(RiParamConstraintCreate(RI_TYPE_INT32, 12), nullptr);
    RtParamConstraint *c = RiParamConstraintCreate(RI_TYPE_INT32, 1); // built-ins again
    ASSERT_NE(c, nullptr);
    RiParamConstraintDestroy(c);
}
