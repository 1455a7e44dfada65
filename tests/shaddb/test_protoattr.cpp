// Prototype attributes by "SMD:" key, the numbered prototype queries, the
// look-up of a definition by name and the enquiry of an argument's
// definition and constraint settings.
#include <cstring>

#include "rishaddb/shaddbint.h"
#include "shaddb/shaddb_fixture.h"

namespace {

class PrototypeAttributes : public ShaddbTest {
protected:
    // The prototype name contains both a space and a hyphen, so the locale name test can show
    // which of them starts a new capital letter.
    RtShaderPrototype *matte() {
        RtShaderPrototype *p = defineShader(RI_SHADER_CLASS_REFLECTANCE, "matte plastic-like",
                                            {arg("ambient coefficient", makeDouble(0.5)), arg("colour", makeColour(1, 1, 1))});
        EXPECT_NE(p, nullptr);
        return p;
    }
};

TEST_F(PrototypeAttributes, LocaleNamesAreReplacedAndCapitalised) {
    RtShaderPrototype *p = matte();
    ASSERT_NE(p, nullptr);
    RtData fr = makeString("french"), first = makeString("mat plastique"), second = makeString("plastique mat-fin");
    EXPECT_EQ(RiShaderPrototypeSetArg(p, "SMD:locale name", &fr, &first), 0u);
    // The second name for the same language must replace the first, not add an entry; the count
    // below has to be 1.
    EXPECT_EQ(RiShaderPrototypeSetArg(p, "SMD:locale name", &fr, &second), 0u);
    int pairs = 0;
    // The list is a ring and localeNames points at its last entry. Counting starts at the entry
    // after it and stops on reaching localeNames itself. A single entry links to itself and counts
    // as 1; without the break the loop would not end.
    for (RtGenericReference *n = p->localeNames ? p->localeNames->next : nullptr; n; n = n->next) {
        pairs++;
        if (n == p->localeNames) break;
    }
    EXPECT_EQ(pairs, 1);
    RtData out{};
    ASSERT_EQ(RiShaderPrototypeGetArg(p, "SMD:locale name", &fr, &out), 0u);
    // Words are capitalised after a space but not after a hyphen: "plastique mat-fin" becomes
    // "Plastique Mat-fin".
    EXPECT_STREQ(out.u.str, "Plastique Mat-fin");
    // Without a language the answer is the prototype's own name, capitalised by the same rule. The
    // "SMD:name" key below returns that name unchanged.
    ASSERT_EQ(RiShaderPrototypeGetArg(p, "SMD:locale name", nullptr, &out), 0u);
    EXPECT_STREQ(out.u.str, "Matte Plastic-like");
    RtData de = makeString("german");
    // A language without an entry is refused and does not fall back to the prototype's name. The
    // output is still written, as a string with a null pointer, so a caller cannot read the
    // previous name by mistake.
    EXPECT_EQ(RiShaderPrototypeGetArg(p, "SMD:locale name", &de, &out), 18u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_STRING);
    EXPECT_EQ(out.u.str, nullptr);
    ASSERT_EQ(RiShaderPrototypeGetArg(p, "SMD:name", nullptr, &out), 0u);
    EXPECT_STREQ(out.u.str, "matte plastic-like");
    EXPECT_NE(out.u.str, p->name); // a copy in the module's buffer
}

TEST_F(PrototypeAttributes, KeysTakeTheirTypesOnly) {
    RtShaderPrototype *p = matte();
    ASSERT_NE(p, nullptr);
    // Both values are the number 3 and differ only in type. The float is refused and leaves the
    // mode at 0, then the integer is accepted.
    RtData f = makeDouble(3, RI_TYPE_FLOAT), i = makeInt32(3), out{};
    EXPECT_EQ(RiShaderPrototypeSetArg(p, "SMD:default mode", nullptr, &f), 18u);
    EXPECT_EQ(p->defaultMode, 0);
    EXPECT_EQ(RiShaderPrototypeSetArg(p, "SMD:default mode", nullptr, &i), 0u);
    EXPECT_EQ(p->defaultMode, 3);
    // The value passed is a bare pointer with no length, so the caller must supply all eight
    // flags; the light data below needs its three numbers in the same way. Checking the last
    // element of each shows that the whole array arrived.
    const RtBitfield flags[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RtData fp = makePointer((void *)flags);
    EXPECT_EQ(RiShaderPrototypeSetArg(p, "SMD:default flags", nullptr, &fp), 0u);
    EXPECT_EQ(p->defaultFlags[7], 8u);
    const RtNat32 light[3] = {4, 5, 6};
    RtData lp = makePointer((void *)light);
    EXPECT_EQ(RiShaderPrototypeSetArg(p, "SMD:light data", nullptr, &lp), 0u);
    EXPECT_EQ(p->lightData[2], 6u);
    // The first three keys were accepted for setting just above but cannot be read back. They are
    // refused just like a key that does not exist.
    for (const char *key : {"SMD:default flags", "SMD:default mode", "SMD:light data", "SMD:nothing"})
        EXPECT_EQ(RiShaderPrototypeGetArg(p, key, nullptr, &out), 18u) << key;
    EXPECT_EQ(RiShaderPrototypeSetArg(p, "SMD:class", nullptr, &i), 18u);
    EXPECT_EQ(RiShaderPrototypeSetArg(p, "SMD:parameters", nullptr, &i), 18u);
    ASSERT_EQ(RiShaderPrototypeGetArg(p, "SMD:class", nullptr, &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_ENUM);
    EXPECT_EQ(out.u.n32, RI_SHADER_CLASS_REFLECTANCE);
    ASSERT_EQ(RiShaderPrototypeGetArg(p, "SMD:version", nullptr, &out), 0u);
    EXPECT_EQ(out.u.n32, 0x07040300u);
    ASSERT_EQ(RiShaderPrototypeGetArg(p, "SMD:parameters", nullptr, &out), 0u);
    // The answer is the prototype's own collection, not a copy, so changes made through it would
    // reach the prototype.
    EXPECT_EQ(out.u.ptr, p->parameters);
    // None of the refusals so far reported a diagnostic. The list of numbers at the end of the
    // test therefore starts with the calls on the incomplete record.
    EXPECT_TRUE(capturedDiagnostics().empty());
    // An incomplete record or a missing value or out.
    RtShaderPrototype *raw = RiShaderPrototypeCreateInstance();
    ASSERT_NE(raw, nullptr);
    // Clearing the tag makes the record incomplete, so each entry point must refuse it. The tag is
    // put back before the record is destroyed.
    raw->tag = 0;
    EXPECT_EQ(RiShaderPrototypeSetArg(raw, "SMD:default mode", nullptr, &i), 18u);
    EXPECT_EQ(RiShaderPrototypeGetArg(raw, "SMD:name", nullptr, &out), 18u);
    EXPECT_EQ(RiShaderPrototypeEnquire(raw, 0x9B0001u, nullptr, &out), 18u);
    EXPECT_EQ(RiShaderArgFindFromName(raw, "colour"), nullptr);
    raw->tag = RI_SHADER_TAG;
    EXPECT_EQ(RiShaderPrototypeDestroyInstance(raw), 0u);
    EXPECT_EQ(RiShaderPrototypeSetArg(p, "SMD:name", nullptr, nullptr), 18u);
    EXPECT_EQ(RiShaderPrototypeGetArg(p, "SMD:name", nullptr, nullptr), 18u);
    EXPECT_EQ(RiShaderPrototypeEnquire(p, 0x9B0001u, nullptr, nullptr), 18u);
    EXPECT_EQ(RiShaderArgFindFromName(p, nullptr), nullptr);
    // Eight faulty calls give eight numbers in call order: set, get, enquire and find on the
    // record without a tag, then the same four on a proper prototype with a null value, output or
    // name.
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{1333, 1331, 1246, 1237, 1334, 1332, 1247, 1238}));
}

TEST_F(PrototypeAttributes, QueriesAndDefinitionLookUp) {
    RtShaderPrototype *p = matte();
    ASSERT_NE(p, nullptr);
    RtData out{};
    ASSERT_EQ(RiShaderPrototypeEnquire(p, 0x9B0001u, nullptr, &out), 0u);
    EXPECT_STREQ(out.u.str, "matte plastic-like");
    ASSERT_EQ(RiShaderPrototypeEnquire(p, 0x9B0002u, nullptr, &out), 0u);
    EXPECT_EQ(out.u.n32, RI_SHADER_CLASS_REFLECTANCE);
    ASSERT_EQ(RiShaderPrototypeEnquire(p, 0x9B0004u, nullptr, &out), 0u);
    RtCollection *current = static_cast<RtCollection *>(out.u.ptr);
    EXPECT_NE(current, nullptr);
    // This version is later than the prototype's only one, 0x07040300. The query must answer the
    // same collection as it does without a version.
    RtData version = makeNat32(0x07050000u, RI_TYPE_ENUM);
    ASSERT_EQ(RiShaderPrototypeEnquire(p, 0x9B0004u, &version, &out), 0u);
    EXPECT_EQ(out.u.ptr, current);
    for (RtNat32 q : {0x9B0007u, 0x9B0008u}) {
        ASSERT_EQ(RiShaderPrototypeEnquire(p, q, nullptr, &out), 0u);
        EXPECT_EQ(out.type, (RtType)RI_TYPE_BOOLEAN);
        EXPECT_EQ(out.u.n32, 0u);
    }
    EXPECT_TRUE(capturedDiagnostics().empty());
    // The number equals the prototype's version, so only the signed integer type can cause the
    // refusal. The output is reset to a null pointer and no longer holds the collection from the
    // earlier query.
    RtData wrong = makeInt32(0x07040300);
    EXPECT_EQ(RiShaderPrototypeEnquire(p, 0x9B0004u, &wrong, &out), 18u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ(out.u.ptr, nullptr);
    version.u.n32 = 0x05000000u; // older than every version
    EXPECT_EQ(RiShaderPrototypeEnquire(p, 0x9B0004u, &version, &out), 18u);
    EXPECT_EQ(RiShaderPrototypeEnquire(p, 0x9B0005u, &wrong, &out), 18u);
    EXPECT_EQ(RiShaderPrototypeEnquire(p, 0x9B0009u, nullptr, &out), 18u);
    // Four queries were refused but only three diagnostics are expected, so one refusal is silent.
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{1248, 1249, 1248}));
    // A definition that no history holds: none, status 0.
    RtParameter *colour = RiShaderArgFindFromName(p, "colour");
    ASSERT_NE(colour, nullptr);
    RtData extra = makePointer(colour);
    // Having no history is a valid answer: status 0 with a null pointer. A caller has to test the
    // pointer as well as the status.
    ASSERT_EQ(RiShaderPrototypeEnquire(p, 0x9B0005u, &extra, &out), 0u);
    EXPECT_EQ(out.u.ptr, nullptr);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiShaderArgFindFromName(p, "specular"), nullptr);
    const CapturedDiagnostic *d = lastDiagnostic(1239);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, 18u);
    EXPECT_STREQ(d->text(0), "specular");
    // This text is only required to be present, while the texts around it must match the name
    // looked for and the prototype's name.
    EXPECT_STRNE(d->text(1), "");
    EXPECT_STREQ(d->text(2), "matte plastic-like");
}

TEST_F(PrototypeAttributes, ParameterEnquiryReadsTheConstraints) {
    RtParameter *range = nullptr, *choice = nullptr, *plain = nullptr;
    RtData d = makeDouble(0.5), e = makeNat32(1, RI_TYPE_ENUM), c = makeColour(0, 0, 0);
    ASSERT_EQ(RiParameterCreate(1, RI_TYPE_DOUBLE, 0, "range", &d, 0x07040300u, 0, &range), 0u);
    ASSERT_EQ(RiParameterCreate(1, RI_TYPE_ENUM, 0, "choice", &e, 0x07040300u, 0, &choice), 0u);
    ASSERT_EQ(RiParameterCreate(1, RI_TYPE_COLOUR, 0, "plain", &c, 0x07040300u, 0, &plain), 0u);
    RtParamConstraint *r = RiParamConstraintCreate(RI_TYPE_DOUBLE, RI_CONSTRAINT_RANGE);
    static const double limits[] = {0, 1};
    static const RtBoolean flags[] = {1, 0};
    RtData count = makeNat32(1), lim = makePointer((void *)limits), fl = makePointer((void *)flags, 17);
    // Settings are passed as a list of pointers ended by null: the component count, the limits,
    // then the flags. One component takes two limits, here 0 and 1, and two flags.
    const RtData *rs[] = {&count, &lim, &fl, nullptr};
    ASSERT_EQ(RiParamConstraintModify(r, rs), 0u);
    RtData rp = makePointer(r);
    // Number 4 attaches the range and number 3 below attaches the value list. The enquiries later
    // tell these two places apart.
    ASSERT_EQ(RiParameterOverride(range, 4, &rp), 0u);
    RtParamConstraint *en = RiParamConstraintCreate(RI_TYPE_ENUM, RI_CONSTRAINT_ENUMERATION);
    static const RtNat32 values[] = {1, 2};
    RtData n2 = makeNat32(2), vp = makePointer((void *)values);
    const RtData *es[] = {&n2, &vp, nullptr};
    ASSERT_EQ(RiParamConstraintModify(en, es), 0u);
    RtData ep = makePointer(en);
    ASSERT_EQ(RiParameterOverride(choice, 3, &ep), 0u);
    RtCollection *set = RiCollectionCreate("test parameters");
    for (RtParameter *x : {range, choice, plain}) ASSERT_EQ(RiCollectionAddElement(set, x), 0u);
    RtHistory *h = RiHistoryCreate();
    // The single header has the same version as the three definitions, so all of them are valid in
    // the prototype.
    headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, keep("edited"), 0x07040300u});
    ASSERT_EQ(RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(&headers.back())), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, h, set, nullptr, nullptr)), 0u);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "edited");
    ASSERT_NE(s, nullptr);
    RtData out{};
    ASSERT_EQ(RiShaderParameterEnquire(s, "range", 0x9B0000u, &out), 0u);
    EXPECT_EQ(out.u.n32, (RtNat32)RI_TYPE_DOUBLE);
    ASSERT_EQ(RiShaderParameterEnquire(s, "range", 0x9B0001u, &out), 0u);
    EXPECT_EQ(out.u.n32, 1u); // a range of one component
    ASSERT_EQ(RiShaderParameterEnquire(s, "range", 0x9B0003u, &out), 0u);
    EXPECT_EQ(out.u.n32, 1u);
    ASSERT_EQ(RiShaderParameterEnquire(s, "range", 0x9B0004u, &out), 0u);
    // The flags are read through this pointer next, so a null answer has to end the test here.
    // They must come back as {1, 0}, the order in which they were set.
    ASSERT_NE(out.u.ptr, nullptr);
    EXPECT_EQ(static_cast<const RtBoolean *>(out.u.ptr)[0], 1u);
    EXPECT_EQ(static_cast<const RtBoolean *>(out.u.ptr)[1], 0u);
    ASSERT_EQ(RiShaderParameterEnquire(s, "range", 0x9B0006u, &out), 0u);
    EXPECT_EQ(out.u.n32, 0u); // no second constraint
    ASSERT_EQ(RiShaderParameterEnquire(s, "choice", 0x9B0006u, &out), 0u);
    EXPECT_EQ(out.u.n32, 3u); // a list on the second constraint
    // This parameter has a value list but no range, so the component count is 0.
    ASSERT_EQ(RiShaderParameterEnquire(s, "choice", 0x9B0001u, &out), 0u);
    EXPECT_EQ(out.u.n32, 0u);
    ASSERT_EQ(RiShaderParameterEnquire(s, "plain", 0x9B000Bu, &out), 0u);
    EXPECT_STREQ(out.u.str, "None");
    // "plain" has no constraint, yet the query succeeds with the usual pointer type and a null
    // pointer. A caller must check the pointer before reading flags.
    ASSERT_EQ(RiShaderParameterEnquire(s, "plain", 0x9B0004u, &out), 0u);
    EXPECT_EQ(out.type, 17u);
    EXPECT_EQ(out.u.ptr, nullptr);
    ASSERT_EQ(RiShaderParameterEnquire(s, "plain", 0x9B0003u, &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_NAT32);
    ASSERT_EQ(RiShaderParameterEnquire(s, "range", 0x9B000Bu, &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_STRING);
    EXPECT_EQ(RiShaderParameterEnquire(s, "range", 0x9B000Du, &out), 18u);
    // The type is set to 5 beforehand so that the expected 0 can only come from the call. A null
    // shader and a null parameter name must both clear the output.
    out.type = 5;
    EXPECT_EQ(RiShaderParameterEnquire(nullptr, "range", 0x9B0001u, &out), 18u);
    EXPECT_EQ(out.type, 0u);
    out.type = 5;
    EXPECT_EQ(RiShaderParameterEnquire(s, nullptr, 0x9B0001u, &out), 18u);
    EXPECT_EQ(out.type, 0u);
    RiShaderDestroy(s);
}

} // namespace
