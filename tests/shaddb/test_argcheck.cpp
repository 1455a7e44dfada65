// Argument values of shader instances: the checks under every policy and
// value kind, storing texts, the by-name / by-id / by-index / predefined
// access and their failures, comparison (with its bounded list) and reset.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shaddb/shaddb_fixture.h"

namespace {

// Runs of the update entry, summed over all shaders of a test. It is global because the entry is a
// plain function, so SetUp sets it back to 0.
int gUpdates = 0;
RtStatus countUpdate(void *) {
    gUpdates++;
    return 0;
}

class ShaderArguments : public ShaddbTest {
protected:
    void SetUp() override {
        ShaddbTest::SetUp();
        gUpdates = 0;
    }

    // Makes a bare definition whose type is taken from its default value. Unlike the base
    // fixture's ArgSpec route it returns the parameter, so a constraint can be attached before the
    // prototype takes it over.
    static RtParameter *def(const char *name, RtData value, RtBitfield flags = RI_SHADER_PARAM_OWNED,
                            RtNat32 id = 0) {
        RtParameter *d = nullptr;
        EXPECT_EQ(RiParameterCreate(flags, value.type, 0, name, &value, 0x07040300u, id, &d), 0u);
        return d;
    }

    // The code chooses which of two constraints is set. Under 4 a violation is governed by policy
    // bits 0xC and can refuse the value; under 3 it is governed by bits 0x30 and is only reported.
    static void attach(RtParameter *d, RtNat32 code, RtParamConstraint *c) {
        RtData v = makePointer(c);
        EXPECT_EQ(RiParameterOverride(d, code, &v), 0u);
    }

    // Accepts 0 to 1, so 0.75 passes and 2 violates it.
    static RtParamConstraint *unitRange() {
        RtParamConstraint *c = RiParamConstraintCreate(RI_TYPE_DOUBLE, RI_CONSTRAINT_RANGE);
        EXPECT_NE(c, nullptr);
        // Static, because the settings carry only pointers to these arrays and the constraint
        // outlives this call.
        static const double limits[] = {0, 1};
        static const RtBoolean flags[] = {1, 1};
        RtData count = makeNat32(1), lim = makePointer((void *)limits), fl = makePointer((void *)flags, 17);
        // The settings are told apart by position, and the null ends the list.
        const RtData *settings[] = {&count, &lim, &fl, nullptr};
        EXPECT_EQ(RiParamConstraintModify(c, settings), 0u);
        return c;
    }

    // Limits a shader argument to one shader class. The code array is static and rewritten by each
    // call, so all constraints made here should name the same class, as the single caller does.
    static RtParamConstraint *classList(RtNat32 allowed) {
        RtParamConstraint *c = RiParamConstraintCreate(RI_TYPE_SHADER, RI_CONSTRAINT_SHADER);
        EXPECT_NE(c, nullptr);
        static RtNat32 codes[1];
        codes[0] = allowed;
        RtData count = makeNat32(1), values = makePointer(codes);
        const RtData *settings[] = {&count, &values, nullptr};
        EXPECT_EQ(RiParamConstraintModify(c, settings), 0u);
        return c;
    }

    // Defines and commits a prototype from definitions (slot i = definition i).
    RtShaderPrototype *define(RtShaderClass cls, const char *name, std::vector<RtParameter *> defs,
                              RtFunc update = nullptr, const RtBitfield *flags = nullptr) {
        // Order matters from here on: history and parameters first, then the create, then entry
        // and flags while the prototype is still the current one, and the commit last.
        RtHistory *h = RiHistoryCreate();
        // The history keeps the header's address. A deque does not move its elements when it grows
        // at the end, so headers added earlier stay valid.
        headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, cls, keep(name), 0x07040300u});
        EXPECT_EQ(RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(&headers.back())), 0u);
        // No definitions means a null collection, not an empty one.
        RtCollection *c = defs.empty() ? nullptr : RiCollectionCreate("test parameters");
        for (RtParameter *d : defs) EXPECT_EQ(RiCollectionAddElement(c, d), 0u);
        RtStatus st = RiShaderPrototypeCreate(cls, h, c, nullptr, nullptr);
        if (update) {
            RtData f = makeFunc(update);
            // The call names no prototype and works on the one being defined, so it must come
            // between create and commit. Entry 4 is the update that a reset runs.
            EXPECT_EQ(RiShaderSetEntry(4, &f), 0u);
        }
        if (flags) {
            RtData v = makePointer((void *)flags);
            // Hands over only the address of the flag words, which is why the callers keep them in
            // static arrays.
            EXPECT_EQ(RiShaderPrototypeSetArg(RiShaderPrototypeGetCurrent(), "SMD:default flags", nullptr, &v), 0u);
        }
        // The create's status is not checked on its own; it goes through the commit, which must
        // answer 0.
        EXPECT_EQ(RiShaderPrototypeCommit(st), 0u);
        return RiShaderPrototypeFind(cls, name);
    }

    // "checked": one argument per kind of check.
    RtShader *checked() {
        RtParameter *amount = def("amount", makeDouble(0.5));
        // Code 4, the constraint that can refuse a value.
        attach(amount, 4, unitRange());
        RtParameter *soft = def("soft", makeDouble(0.5));
        // The same range under code 3, so that one value such as 2 can be tried against both
        // kinds.
        attach(soft, 3, unitRange());
        RtParameter *shade = def("shade", makePointer(nullptr, RI_TYPE_SHADER));
        attach(shade, 4, classList(RI_SHADER_CLASS_REFLECTANCE));
        // Carries no constraint, so only the check of the value's type can object to it.
        RtParameter *free = def("free", makePointer(nullptr, RI_TYPE_SHADER));
        // The order fixes the slots: amount is 0 and label is 5. The tests reach label by index 5
        // and by id 77, so a new argument belongs at the end, and the test for index 6 has to move
        // with it.
        EXPECT_NE(define(RI_SHADER_CLASS_COLOUR, "checked",
                         {amount, soft, shade, free, def("tint", makeColour(1, 1, 1)), def("label", makeString("a"), RI_SHADER_PARAM_OWNED, 77)}),
                  nullptr);
        return RiShaderCreate(RI_SHADER_CLASS_COLOUR, "checked");
    }

    // The policy belongs to the module, not to a shader, and stays in force until the next call.
    static void setPolicy(RtBitfield policy) {
        RtData v = makeNat32(policy, RI_TYPE_BITFIELD);
        ASSERT_EQ(RiControlSet(0x9B0001u, &v), 0u);
    }
};

struct CheckCase {
    const char *what;
    const char *arg;
    RtData value;
    // Three fields of two bits. Bits 0x3 treat a pointer given for a shader: 0 converts it, 1
    // converts and warns, 2 and 3 refuse. Bits 0xC treat the first constraint: 0 skips it, 4 and 8
    // warn, 0xC refuses. Bits 0x30 treat the second: 0 skips it, 0x10 warns, 0x30 reports an error
    // but still stores. So 15 is strict on type and first constraint and ignores the second.
    RtBitfield policy;
    RtStatus answer;
    RtInt32 diagnostic; // 0: none
    // Kept apart from the answer because the two can differ: a warned value is answered with 0
    // while its diagnostic carries 0x20000000, and the second constraint reports 18 for a value it
    // lets in.
    RtStatus diagnosticStatus;
    // Decides whether the slot must show the new value or the old one, and whether the change
    // count moves.
    bool stored;
};

TEST_F(ShaderArguments, EveryCheckAnswersItsStatusAndDiagnostic) {
    RtShader *s = checked();
    ASSERT_NE(s, nullptr);
    // A shader of the colour class: "shade" accepts only reflectance shaders.
    RtShader *other = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "checked");
    ASSERT_NE(other, nullptr);
    // The same shader twice, once as a bare pointer and once typed as a shader, so the rows can
    // separate the type check from the class check.
    const RtData ptr = makePointer(other), shader = makePointer(other, RI_TYPE_SHADER);
    const CheckCase cases[] = {
        {"pointer for shader, refuse", "free", ptr, 15, 18, 258, 18, false},
        {"pointer for shader, policy 2", "free", ptr, 2, 18, 258, 18, false},
        {"pointer for shader, coerce", "free", ptr, 0, 0, 0, 0, true},
        {"pointer for shader, coerce and warn", "free", ptr, 1, 0, 258, 0x20000000, true},
        {"float for double", "soft", makeDouble(0.25, RI_TYPE_FLOAT), 15, 0, 0, 0, true},
        {"int for colour", "tint", makeInt32(1), 15, 18, 258, 18, false},
        {"int for colour, coercion allowed", "tint", makeInt32(1), 0, 18, 258, 18, false},
        {"range, refuse", "amount", makeDouble(2), 15, 18, 1193, 18, false},
        {"range, warn", "amount", makeDouble(2), 0x4, 0, 1193, 0x20000000, true},
        {"range, warn (2)", "amount", makeDouble(2), 0x8, 0, 1193, 0x20000000, true},
        {"range, unchecked", "amount", makeDouble(2), 0x0, 0, 0, 0, true},
        {"range, inside", "amount", makeDouble(0.75), 15, 0, 0, 0, true},
        {"class list, refuse", "shade", shader, 0xC, 18, 1194, 18, false},
        {"class list, warn", "shade", shader, 0x4, 0, 1194, 0x20000000, true},
        {"class list, empty value", "shade", makePointer(nullptr, RI_TYPE_SHADER), 0xC, 0, 0, 0, true},
        {"second constraint, refuse only reports", "soft", makeDouble(2), 0x30, 0, 1195, 18, true},
        {"second constraint, warn", "soft", makeDouble(3), 0x10, 0, 1195, 0x20000000, true},
        {"second constraint, unchecked", "soft", makeDouble(4), 0x3, 0, 0, 0, true},
    };
    // All rows work on the one shader, and stored values stay for the rows after them; therefore
    // the old value is read afresh each time.
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.what);
        setPolicy(c.policy);
        RtData before{};
        ASSERT_EQ(RiShaderGetArg(s, c.arg, &before), 0u);
        RtNat32 changes = RiShaderChangeCountGet();
        capturedDiagnostics().clear();
        EXPECT_EQ(RiShaderSetArg(s, c.arg, &c.value), c.answer);
        if (c.diagnostic) {
            // Exactly one diagnostic per objection, and a hard stop otherwise, since the next line
            // takes the first element.
            ASSERT_EQ(capturedDiagnostics().size(), 1u);
            const CapturedDiagnostic &d = capturedDiagnostics()[0];
            EXPECT_EQ(d.number, c.diagnostic);
            EXPECT_EQ(d.module, RI_MODULE_SHADDB);
            EXPECT_EQ(d.status, c.diagnosticStatus);
            // The type mismatch message starts with the offending type and names the argument at
            // position 2; the constraint messages name it at position 0.
            if (c.diagnostic == 258) {
                ASSERT_EQ(d.args.size(), 6u);
                EXPECT_EQ(d.args[0].u.i32, (RtInt32)c.value.type);
                EXPECT_STREQ(d.text(2), c.arg);
                EXPECT_STREQ(d.text(3), "checked");
            } else {
                EXPECT_STREQ(d.text(0), c.arg);
                EXPECT_STREQ(d.text(1), "checked");
            }
        } else {
            EXPECT_TRUE(capturedDiagnostics().empty());
        }
        RtData after{};
        ASSERT_EQ(RiShaderGetArg(s, c.arg, &after), 0u);
        RtInt32 same = 0;
        if (c.stored) {
            // Only the contents are compared, because the stored type may be the argument's: a
            // float 0.25 given to soft goes into a double slot.
            EXPECT_EQ(after.u.n32, c.value.u.n32);
            EXPECT_EQ(after.u.d, c.value.u.d);
            // The count moves by one for each accepted set, even when the value is the same: the
            // three range rows that are let through each store 2 in amount.
            EXPECT_EQ(RiShaderChangeCountGet(), changes + 1);
        } else {
            // A refused set must leave both the slot and the change count as they were.
            EXPECT_EQ(RiDataCompare(&before, &after, &same), 0u);
            EXPECT_EQ(same, 1);
            EXPECT_EQ(RiShaderChangeCountGet(), changes);
        }
    }
    // A coerced value is stored as the argument's type.
    setPolicy(0);
    ASSERT_EQ(RiShaderSetArg(s, "free", &ptr), 0u);
    RtData out{};
    ASSERT_EQ(RiShaderGetArg(s, "free", &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_SHADER);
    EXPECT_EQ(RiShaderDestroy(other), 0u);
    EXPECT_EQ(RiShaderDestroy(s), 0u);
}

TEST_F(ShaderArguments, BadCallsAreReported) {
    RtShader *s = checked();
    ASSERT_NE(s, nullptr);
    RtData v = makeDouble(0.5), out{};
    // One line per wrong call. The calls are closures so that functions with different parameters
    // fit one table; they refer to s, v and out, which outlive it.
    struct Row {
        const char *what;
        RtStatus answer;
        RtInt32 diagnostic;
        std::function<RtStatus()> call;
    };
    // Null arguments are answered with 18. Unknown names and ids give 0x20000012, which is the
    // same 18 (0x12) with bit 0x20000000 added. Each failure has its own diagnostic number, so a
    // null value and a null name can be told apart even though their answers are equal.
    const Row rows[] = {
        {"set null shader", 18, 254, [&] { return RiShaderSetArg(nullptr, "amount", &v); }},
        {"set null value", 18, 1197, [&] { return RiShaderSetArg(s, "amount", nullptr); }},
        {"set null name", 18, 1198, [&] { return RiShaderSetArg(s, nullptr, &v); }},
        {"get null shader", 18, 255, [&] { return RiShaderGetArg(nullptr, "amount", &out); }},
        {"get null out", 18, 1199, [&] { return RiShaderGetArg(s, "amount", nullptr); }},
        {"get null name", 18, 1200, [&] { return RiShaderGetArg(s, nullptr, &out); }},
        {"set unknown", 0x20000012, 256, [&] { return RiShaderSetArg(s, "nothing", &v); }},
        {"get unknown", 0x20000012, 257, [&] { return RiShaderGetArg(s, "nothing", &out); }},
        {"get by id null shader", 18, 1240, [&] { return RiShaderGetArgById(nullptr, 77, &out); }},
        {"get by id null out", 18, 1241, [&] { return RiShaderGetArgById(s, 77, nullptr); }},
        {"set by id null shader", 18, 1242, [&] { return RiShaderSetArgById(nullptr, 77, &v); }},
        {"set by id null value", 18, 1243, [&] { return RiShaderSetArgById(s, 77, nullptr); }},
        {"get by unknown id", 0x20000012, 1244, [&] { return RiShaderGetArgById(s, 78, &out); }},
        {"set by unknown id", 0x20000012, 1245, [&] { return RiShaderSetArgById(s, 78, &v); }},
        {"reset null", 18, 251, [&] { return RiShaderReset(nullptr); }},
        {"enquire null", 18, 253, [&] { return RiShaderEnquire(nullptr, nullptr, nullptr, nullptr, nullptr); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        capturedDiagnostics().clear();
        EXPECT_EQ(r.call(), r.answer);
        ASSERT_EQ(capturedDiagnostics().size(), 1u);
        EXPECT_EQ(capturedDiagnostics()[0].number, r.diagnostic);
        // Unlike in the table of checks, the diagnostic here carries the same status as the
        // answer.
        EXPECT_EQ(capturedDiagnostics()[0].status, r.answer);
    }
    capturedDiagnostics().clear();
    // Repeats one failing call to look at the message's arguments: the id that was asked for, then
    // the prototype's name.
    RiShaderGetArgById(s, 78, &out);
    ASSERT_NE(lastDiagnostic(1244), nullptr);
    EXPECT_EQ(lastDiagnostic(1244)->args[0].u.n32, 78u);
    EXPECT_STREQ(lastDiagnostic(1244)->text(1), "checked");
    EXPECT_EQ(RiShaderDestroy(s), 0u);
}

TEST_F(ShaderArguments, TextsAreCopiedOnceAndFreedWithNull) {
    RtShader *s = checked();
    ASSERT_NE(s, nullptr);
    char text[] = "alpha";
    RtData v = makeString(text), out{};
    ASSERT_EQ(RiShaderSetArg(s, "label", &v), 0u);
    ASSERT_EQ(RiShaderGetArg(s, "label", &out), 0u);
    const char *first = out.u.str;
    // A different address shows that the shader holds its own copy, so the caller's buffer may
    // change or go away.
    EXPECT_NE(first, text);
    EXPECT_STREQ(first, "alpha");
    // A second buffer with equal letters at another address: keeping the first copy must rest on
    // comparing the contents, not the pointers.
    char again[] = "alpha";
    v.u.str = again;
    ASSERT_EQ(RiShaderSetArg(s, "label", &v), 0u);
    ASSERT_EQ(RiShaderGetArg(s, "label", &out), 0u);
    EXPECT_EQ(out.u.str, first); // the first copy stays
    // A null text is a valid value: the argument becomes empty but keeps its string type.
    v.u.str = nullptr;
    ASSERT_EQ(RiShaderSetArg(s, "label", &v), 0u);
    ASSERT_EQ(RiShaderGetArg(s, "label", &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_STRING);
    EXPECT_EQ(out.u.str, nullptr);
    // By id and by index reach the same values.
    v.u.str = text;
    ASSERT_EQ(RiShaderSetArgById(s, 77, &v), 0u);
    ASSERT_EQ(RiShaderGetArgById(s, 77, &out), 0u);
    EXPECT_STREQ(out.u.str, "alpha");
    // label is the sixth definition in checked(), hence index 5; index 6 is the first one past the
    // end.
    ASSERT_EQ(RiShaderGetArgByIndex(s, 5, &out), 0u);
    EXPECT_STREQ(out.u.str, "alpha");
    EXPECT_EQ(RiShaderGetArgByIndex(s, 6, &out), 18u); // beyond the visible arguments
    // A value of another kind stored over the text (no checks on this path)
    // frees the text the slot held.
    RtData op[2] = {makeNat32(5), makeInt32(3)};
    // The pair is slot number and new value, so this writes the integer 3 into slot 5. The integer
    // type read back shows that the slot took the value as given, although label is defined as a
    // string.
    ASSERT_EQ(RiShaderExecuteEntry(s, 10, op), 0u);
    ASSERT_EQ(RiShaderGetArgById(s, 77, &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_INT32);
    EXPECT_EQ(RiShaderDestroy(s), 0u);
}

TEST_F(ShaderArguments, EnquireHasArgAndPredefinedArguments) {
    // The predefined flag hides the argument from the enquiry, while access by name still finds
    // it.
    RtParameter *hidden = def("reflectance kt", makeDouble(0, RI_TYPE_FLOAT),
                              RI_SHADER_PARAM_OWNED | RI_SHADER_PARAM_PREDEFINED);
    ASSERT_NE(define(RI_SHADER_CLASS_REFLECTANCE, "glass", {def("roughness", makeDouble(0.1)), hidden}), nullptr);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "glass");
    ASSERT_NE(s, nullptr);
    RtShaderClass code = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    ASSERT_EQ(RiShaderEnquire(s, &code, &name, &count, &names), 0u);
    EXPECT_EQ(code, RI_SHADER_CLASS_REFLECTANCE);
    EXPECT_STREQ(name, "glass");
    // Stops the test on another count, because names[0] is read next.
    ASSERT_EQ(count, 1u); // the predefined argument is not visible
    EXPECT_STREQ(names[0], "roughness");
    // Starts at -1, a value the call does not answer, so that a 0 afterwards is known to have been
    // written.
    RtInt32 flag = -1;
    EXPECT_EQ(RiShaderHasArg(s, "reflectance kt", &flag), 0u);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(RiShaderHasArg(s, "nothing", &flag), 0u);
    EXPECT_EQ(flag, 0);
    flag = -1;
    // The call fails with 18 but still writes 0, so a caller that looks only at the flag sees a
    // missing argument.
    EXPECT_EQ(RiShaderHasArg(nullptr, "roughness", &flag), 18u);
    EXPECT_EQ(flag, 0);
    RtData v = makeDouble(0.4, RI_TYPE_FLOAT), out{};
    RtInt32 set = -1, found = -1;
    // An ordinary argument is no error for this call: the status is 0 and only set tells that
    // nothing was stored.
    EXPECT_EQ(RiShaderSetPredefinedArg(s, "roughness", &v, &set), 0u);
    EXPECT_EQ(set, 0);
    EXPECT_EQ(RiShaderSetPredefinedArg(s, "reflectance kt", &v, &set), 0u);
    EXPECT_EQ(set, 1);
    EXPECT_EQ(RiShaderGetPredefinedArg(s, "reflectance kt", &out, &found), 0u);
    EXPECT_EQ(found, 1);
    // Exact equality holds although the type is float, because the value is carried as a double
    // and not rounded on the way.
    EXPECT_DOUBLE_EQ(out.u.d, 0.4);
    EXPECT_EQ(RiShaderGetPredefinedArg(s, "nothing", &out, &found), 0u);
    EXPECT_EQ(found, 0);
    // An unknown name still answers 0, with found at 0 and the output emptied.
    EXPECT_EQ(out.type, 0u);
    EXPECT_NE(RiShaderSetPredefinedArg(s, "nothing", &v, &set), 0u);
    // None of the calls above raises a diagnostic, not even those with the null shader or the
    // unknown name, whereas RiShaderSetArg reports an unknown name as 256.
    EXPECT_TRUE(capturedDiagnostics().empty());
    EXPECT_EQ(RiShaderDestroy(s), 0u);
}

TEST_F(ShaderArguments, CompareAnswersAndBoundsItsList) {
    std::vector<RtParameter *> defs;
    std::vector<std::string> names;
    // Pads to two digits, a00 to a39. The list is filled completely before the next loop takes
    // addresses from it, because growing the vector would move the strings.
    for (int i = 0; i < 40; i++) names.push_back((i < 10 ? "a0" : "a") + std::to_string(i));
    for (const std::string &n : names) defs.push_back(def(n.c_str(), makeDouble(0)));
    ASSERT_NE(define(RI_SHADER_CLASS_COLOUR, "wide", defs), nullptr);
    RtShader *a = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "wide");
    RtShader *b = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "wide");
    RtShader *c = checked();
    ASSERT_TRUE(a && b && c);
    RtInt32 result = -1;
    const char *const *list = nullptr;
    // The list is optional. Without it the result is plain yes or no: 0 for equal, 1 for
    // different.
    EXPECT_EQ(RiShaderCompare(a, b, &result, nullptr), 0u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(RiShaderCompare(a, b, &result, &list), 0u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(RiShaderCompare(a, c, &result, nullptr), 0u);
    EXPECT_EQ(result, 1);
    // Shaders of two prototypes have no common arguments to list, so asking for the list is
    // refused, while the plain comparison above simply answers different.
    EXPECT_EQ(RiShaderCompare(a, c, &result, &list), 18u);
    EXPECT_EQ(RiShaderCompare(a, nullptr, &result, nullptr), 18u);
    // One count below the limit of 32, one exactly at it and one beyond it.
    for (int differing : {3, 32, 40}) {
        SCOPED_TRACE(differing);
        // Writes all 40 arguments each round, with 1 below the chosen count and 0 from there on,
        // so nothing remains from the round before.
        for (int i = 0; i < 40; i++) {
            RtData v = makeDouble(i < differing ? 1 : 0);
            ASSERT_EQ(RiShaderSetArg(b, names[i].c_str(), &v), 0u);
        }
        EXPECT_EQ(RiShaderCompare(a, b, &result, nullptr), 0u);
        EXPECT_EQ(result, 1);
        // The list holds at most 32 names; more differences are reported by
        // the warning bit, and the result never exceeds what the list holds.
        EXPECT_EQ(RiShaderCompare(a, b, &result, &list), differing > 32 ? 0x20000000u : 0u);
        ASSERT_EQ(result, differing > 32 ? 32 : differing);
        ASSERT_NE(list, nullptr);
        // Names come in slot order, so with 40 differences the list holds a00 to a31 and the last
        // eight are dropped.
        for (int i = 0; i < result; i++) EXPECT_STREQ(list[i], names[i].c_str());
    }
    RiShaderDestroy(a);
    RiShaderDestroy(b);
    RiShaderDestroy(c);
}

TEST_F(ShaderArguments, ResetRunsTheUpdateOnceAndGathersFromShaderArguments) {
    // The inner words 0 and 1 hold bits that the outer shader lacks, so finding them on the outer
    // one proves that they were gathered. Static, as define passes on only the address.
    static const RtBitfield innerFlags[8] = {1, 0x8, 0, 0, 0, 0, 0, 0};
    static const RtBitfield outerFlags[8] = {0, 0x4, 0, 0, 0x0310, 0, 0, 0};
    ASSERT_NE(define(RI_SHADER_CLASS_TRANSPARENCY, "inner", {def("reflectance kt", makeDouble(0.7, RI_TYPE_FLOAT))},
                     (RtFunc)countUpdate, innerFlags),
              nullptr);
    ASSERT_NE(define(RI_SHADER_CLASS_REFLECTANCE, "outer",
                     {def("layer", makePointer(nullptr, RI_TYPE_SHADER)),
                      def("reflectance kt", makeDouble(0, RI_TYPE_FLOAT),
                          RI_SHADER_PARAM_OWNED | RI_SHADER_PARAM_PREDEFINED)},
                     (RtFunc)countUpdate, outerFlags),
              nullptr);
    RtShader *inner = RiShaderCreate(RI_SHADER_CLASS_TRANSPARENCY, "inner");
    RtShader *outer = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "outer");
    ASSERT_TRUE(inner && outer);
    RtData v = makePointer(inner, RI_TYPE_SHADER);
    // Makes the inner shader an argument of the outer one; the reset gathers from it through this
    // slot.
    ASSERT_EQ(RiShaderSetArg(outer, "layer", &v), 0u);
    EXPECT_EQ(RiShaderReset(outer), 0u);
    EXPECT_EQ(gUpdates, 2); // the inner shader's update first, then the outer one's
    RtBitfield f = 0;
    RiShaderGetFlags(outer, 0, &f);
    // The outer default for word 0 is 0, so this 1 can only come from the inner shader.
    EXPECT_EQ(f, 1u);
    RiShaderGetFlags(outer, 1, &f);
    // Word 1 is the union of both: 0x8 from the inner shader and the outer's own 0x4, together
    // 0xC.
    EXPECT_EQ(f, 0x8u | 0x4u);
    RiShaderGetFlags(outer, 4, &f);
    EXPECT_EQ(f & 0xFF00u, 0x0300u);
    // The texture-space marks follow flag word 0 as the reset found it; the
    // gathered flags show from the next reset on.
    EXPECT_EQ(RiShaderNeedsTextureSpace(outer), 0);
    // Word 0 is 1 when this reset begins, where the first one found 0; that is why the answer
    // changes although no argument was set in between.
    EXPECT_EQ(RiShaderReset(outer), 0u);
    EXPECT_EQ(RiShaderNeedsTextureSpace(outer), 1);
    RtData kt{};
    RtInt32 found = 0;
    ASSERT_EQ(RiShaderGetPredefinedArg(outer, "reflectance kt", &kt, &found), 0u);
    // The outer default was 0, so 0.7 is the inner shader's value carried up.
    EXPECT_DOUBLE_EQ(kt.u.d, 0.7);
    // The inner shader did not change since: no update runs again.
    const int updates = gUpdates;
    EXPECT_EQ(RiShaderReset(inner), 0u);
    EXPECT_EQ(gUpdates, updates);
    // A changed argument without an update entry: the reset answers 18.
    RtShader *plain = checked();
    ASSERT_NE(plain, nullptr);
    // Setting no argument is enough to get here, as a new shader counts as changed. The failing
    // reset still settles that state: the second one finds nothing to do and answers 0.
    EXPECT_EQ(RiShaderReset(plain), 18u);
    EXPECT_EQ(RiShaderReset(plain), 0u);
    RiShaderDestroy(plain);
    // The outer shader goes first, since its layer argument still refers to the inner one.
    RiShaderDestroy(outer);
    RiShaderDestroy(inner);
}

TEST_F(ShaderArguments, AShaderThatHoldsItselfResetsWithoutEndlessRecursion) {
    // Word 4 holds 0x10, the bit that outerFlags also has within 0x0310.
    static const RtBitfield flags[8] = {0, 0, 0, 0, 0x10, 0, 0, 0};
    ASSERT_NE(define(RI_SHADER_CLASS_COLOUR, "loop", {def("next", makePointer(nullptr, RI_TYPE_SHADER))},
                     (RtFunc)countUpdate, flags),
              nullptr);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "loop");
    ASSERT_NE(s, nullptr);
    RtData v = makePointer(s, RI_TYPE_SHADER);
    ASSERT_EQ(RiShaderSetArg(s, "next", &v), 0u);
    // This prototype does have an update entry, so the 18 comes from meeting the same shader again
    // and not from a missing entry as with plain above. That the call returns at all is the main
    // point of the test.
    EXPECT_EQ(RiShaderReset(s), 18u);
    RiShaderDestroy(s);
}

} // namespace
