// Prototype versions: the version records built from headers, definitions
// and parameter histories; switching the version a prototype presents (per
// prototype and through control 0x9B0002); and the migration of instances
// at their next argument access, with the upgrade functions in version order.
#include <string>
#include <vector>

#include "shaddb/shaddb_fixture.h"

namespace {

// Versions compare as plain numbers, so A < B < C. The tests pick values around them on purpose:
// 0x05050000 lies below A, 0x05800000 between A and B, 0x06050000 between B and C, and 0x08000000
// above C.
constexpr RtVersion V_A = 0x05060300u, V_B = 0x06000300u, V_C = 0x07040300u;

// Log of the upgrade calls in the order they ran. It is global because the upgrade functions are
// plain functions and have no fixture to write to.
std::vector<std::string> gUpgrades;
RtStatus gFailAt = 0; // the upgrade of this version answers 2

// The call is logged before the result is chosen, so an upgrade that answers 2 still appears in
// the log. The failure test depends on this to see where the walk stopped.
RtStatus upgradeA(void *) { gUpgrades.push_back("A"); return gFailAt == V_A ? 2 : 0; }
RtStatus upgradeB(void *) { gUpgrades.push_back("B"); return gFailAt == V_B ? 2 : 0; }
RtStatus upgradeC(void *) { gUpgrades.push_back("C"); return gFailAt == V_C ? 2 : 0; }

class PrototypeVersions : public ShaddbTest {
protected:
    // The log and the failure switch are globals that outlive a single test, so both are reset
    // here. With gFailAt at 0 no upgrade fails, since 0 equals none of the three versions.
    void SetUp() override {
        ShaddbTest::SetUp();
        gUpgrades.clear();
        gFailAt = 0;
    }

    // The definition takes its type from the value, so a caller sets both with one makeDouble or
    // makeColour. A failed creation is recorded but does not end the test.
    RtParameter *def(const char *name, RtData value, RtVersion version, RtBitfield flags = RI_SHADER_PARAM_OWNED) {
        RtParameter *d = nullptr;
        EXPECT_EQ(RiParameterCreate(flags, value.type, 0, name, &value, version, 0, &d), 0u);
        return d;
    }

    // Builds a history with one header per listed version. The address of each header is handed
    // on, so elements of headers must not move while later ones are added.
    RtHistory *versions(RtShaderClass cls, const char *name, std::initializer_list<RtVersion> list) {
        RtHistory *h = RiHistoryCreate();
        for (RtVersion v : list) {
            headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, cls, keep(name), v});
            // A header passes as a history element through the RtParameter pointer type. When such
            // a record is read back as an RtParameter, its class appears in uid, as the first test
            // checks.
            EXPECT_EQ(RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(&headers.back())), 0u);
        }
        return h;
    }

    // Insertion order matters, because validAt reads definitions back in that order. Several
    // definitions of one name may be given, as defineGraded does with "gain".
    static RtCollection *set(std::initializer_list<RtParameter *> defs) {
        RtCollection *c = RiCollectionCreate("test set");
        for (RtParameter *d : defs) EXPECT_EQ(RiCollectionAddElement(c, d), 0u);
        return c;
    }

    // "graded": versions A, B, C; "gain" redefined at C (history gainA ->
    // gainC), "tint" unchanged since A; an upgrade function per version.
    RtShaderPrototype *defineGraded() {
        // The two "gain" definitions have different defaults, 0.5 at C and 0.1 at A, so a test can
        // tell a carried value from a fresh default.
        RtParameter *gainC = def("gain", makeDouble(0.5), V_C);
        RtParameter *tint = def("tint", makeColour(1, 0, 0), V_A);
        RtParameter *gainA = def("gain", makeDouble(0.1), V_A);
        RtParameterHistory *h = RiParameterHistoryCreate();
        // Each "gain" definition goes both into this history and into the set below. The history
        // is what tells that gainC takes over from gainA at C; "tint" has none.
        EXPECT_EQ(RiParameterHistoryAddVersion(h, gainA), 0u);
        EXPECT_EQ(RiParameterHistoryAddVersion(h, gainC), 0u);
        RtCollection *histories = RiCollectionCreate("test histories");
        EXPECT_EQ(RiCollectionAddElement(histories, h), 0u);
        RtStatus st = RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, versions(RI_SHADER_CLASS_COLOUR, "graded",
                                                                               {V_A, V_B, V_C}),
                                              set({gainC, tint, gainA}), histories, nullptr);
        EXPECT_EQ(st, 0u);
        RtFunc ups[] = {(RtFunc)upgradeA, (RtFunc)upgradeB, (RtFunc)upgradeC};
        RtVersion vs[] = {V_A, V_B, V_C};
        for (int i = 0; i < 3; i++) {
            // Entry 16 is set once per version, each time as a pair of function and version. The
            // call names no prototype, so it has to come between Create and Commit, while the new
            // prototype is the current one.
            RtData entry[2] = {makeFunc(ups[i]), makeNat32(vs[i], RI_TYPE_ENUM)};
            EXPECT_EQ(RiShaderSetEntry(16, entry), 0u);
        }
        // Commit takes the status that Create answered, so the two calls form a pair. A failed
        // Create is passed on in the same way and registers nothing.
        EXPECT_EQ(RiShaderPrototypeCommit(st), 0u);
        return RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "graded");
    }

    // Query 0x9B0006 answers the version records. They are counted here through the collection
    // interface, while the first test reads the same answer as an RtHistory to look up a version.
    static RtNat32 recordCount(RtShaderPrototype *p) {
        RtData out{};
        EXPECT_EQ(RiShaderPrototypeEnquire(p, 0x9B0006u, nullptr, &out), 0u);
        RtNat32 n = 0;
        RiCollectionGetCount(static_cast<RtCollection *>(out.u.ptr), RI_INDEX_INSERTION, &n);
        return n;
    }

    // Names and versions of the definitions valid at a version.
    static std::vector<std::pair<std::string, RtVersion>> validAt(RtShaderPrototype *p, RtVersion v) {
        // The pointer stays null if the call supplies no collection. The expectation below does
        // not stop the helper, so the null check keeps the count at 0 and an empty list is
        // returned.
        RtCollection *c = nullptr;
        EXPECT_EQ(RiShaderPrototypeGetVersionParameters(p, v, &c), 0u);
        std::vector<std::pair<std::string, RtVersion>> out;
        RtNat32 n = 0;
        if (c) RiCollectionGetCount(c, RI_INDEX_INSERTION, &n);
        for (RtNat32 i = 0; i < n; i++) {
            void *e = nullptr;
            RiCollectionGetElement(c, RI_INDEX_INSERTION, i, &e);
            auto *d = static_cast<RtParameter *>(e);
            out.emplace_back(d->name, d->version);
        }
        return out;
    }

    static RtVersion presented(RtShaderPrototype *p) {
        RtData out{};
        EXPECT_EQ(RiShaderPrototypeEnquire(p, 0x9B0003u, nullptr, &out), 0u);
        return out.u.n32;
    }

};

// Two headers and a definition at 0x05800000, between A and B, must give 2 + 1 = 3 records. The
// latest version stays B, because the added record lies before it.
TEST_F(PrototypeVersions, ADefinitionBetweenHeadersGetsARecordOfItsOwn) {
    RtParameter *mid = def("mid", makeDouble(1), 0x05800000u);
    RtStatus st = RiShaderPrototypeCreate(RI_SHADER_CLASS_REFLECTANCE,
                                          versions(RI_SHADER_CLASS_REFLECTANCE, "between", {V_A, V_B}), set({mid}),
                                          nullptr, nullptr);
    ASSERT_EQ(st, 0u);
    // The prototype is fetched between Create and Commit, while it is still the current one.
    RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
    ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    EXPECT_EQ(recordCount(p), 3u);
    EXPECT_EQ(RiShaderPrototypeGetLatestVersion(p), V_B);
    RtData out{};
    ASSERT_EQ(RiShaderPrototypeEnquire(p, 0x9B0006u, nullptr, &out), 0u);
    RtParameter *record = nullptr;
    ASSERT_EQ(RiHistoryGetElementAtVersion(static_cast<RtHistory *>(out.u.ptr), 0x05800000u, 0, &record), 0u);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, "between");
    EXPECT_EQ(record->uid, RI_SHADER_CLASS_REFLECTANCE); // the class of the record before it
    // "mid" starts at 0x05800000, so it is not yet valid at A (0x05060300) but is valid at B
    // (0x06000300).
    EXPECT_TRUE(validAt(p, V_A).empty());
    EXPECT_EQ(validAt(p, V_B).size(), 1u);
}

TEST_F(PrototypeVersions, ADefinitionOlderThanEveryVersionNeedsFlag2) {
    for (RtBitfield flags : {RI_SHADER_PARAM_OWNED, RI_SHADER_PARAM_OWNED | RI_SHADER_PARAM_PRE_FIRST}) {
        SCOPED_TRACE(flags);
        // Clearing the capture makes the check for 1251 speak for this pass alone.
        capturedDiagnostics().clear();
        // The two passes use different names, so the look-up at the end of one cannot find the
        // prototype registered by the other.
        const char *name = flags & RI_SHADER_PARAM_PRE_FIRST ? "old ok" : "old bad";
        RtParameter *old = def("old", makeDouble(1), 0x05000000u, flags);
        RtStatus st = RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, versions(RI_SHADER_CLASS_COLOUR, name, {V_B}),
                                              set({old}), nullptr, nullptr);
        if (flags & RI_SHADER_PARAM_PRE_FIRST) {
            EXPECT_EQ(st, 0u);
            EXPECT_EQ(RiShaderPrototypeCommit(st), 0u);
            RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, name);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(RiShaderPrototypeGetArgCount(p), 1u);
        } else {
            EXPECT_EQ(st, 18u);
            // Commit answers the status it was given, and the look-up below shows that nothing was
            // registered.
            EXPECT_EQ(RiShaderPrototypeCommit(st), 18u);
            EXPECT_TRUE(sawDiagnostic(1251));
            EXPECT_EQ(RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, name), nullptr);
        }
    }
}

TEST_F(PrototypeVersions, AHistoryLimitsEachDefinitionToItsVersions) {
    RtShaderPrototype *p = defineGraded();
    ASSERT_NE(p, nullptr);
    using V = std::vector<std::pair<std::string, RtVersion>>;
    // The set was filled as gainC, tint, gainA, and the filter keeps that order. At A and B gainC
    // drops out, leaving tint then gain; at C gainA drops out, leaving gain then tint.
    EXPECT_EQ(validAt(p, V_A), (V{{"tint", V_A}, {"gain", V_A}}));
    EXPECT_EQ(validAt(p, V_B), (V{{"tint", V_A}, {"gain", V_A}}));
    EXPECT_EQ(validAt(p, V_C), (V{{"gain", V_C}, {"tint", V_A}}));
    // Three definitions went into the set, but "gain" counts once because its two definitions are
    // never valid together.
    EXPECT_EQ(RiShaderPrototypeGetArgCount(p), 2u);
    // The history that holds a definition, through the query and directly.
    RtParameter *gainA = nullptr;
    RtCollection *a = nullptr;
    ASSERT_EQ(RiShaderPrototypeGetVersionParameters(p, V_A, &a), 0u);
    RtData key = makeString("gain");
    RtNat32 pos = 0;
    // The search runs on the definitions valid at A, where "gain" occurs once, so the result can
    // only be gainA and not gainC.
    ASSERT_EQ(RiCollectionSearchBy(a, RI_INDEX_NAME, &key, 0, &pos, (void **)&gainA), 0u);
    RtParameterHistory *h = nullptr;
    EXPECT_EQ(RiShaderPrototypeFindParameterHistory(p, gainA, &h), 0u);
    EXPECT_NE(h, nullptr);
    RtData extra = makePointer(gainA), out{};
    EXPECT_EQ(RiShaderPrototypeEnquire(p, 0x9B0005u, &extra, &out), 0u);
    EXPECT_EQ(out.u.ptr, h);
}

TEST_F(PrototypeVersions, RemovedDefinitionsLeaveTheParameterSet) {
    RtParameter *kept = def("kept", makeDouble(1), V_C);
    RtParameter *gone = def("gone", makeDouble(1), V_C, RI_SHADER_PARAM_OWNED | RI_SHADER_PARAM_REMOVED);
    RtParameterHistory *h = RiParameterHistoryCreate();
    // The removed definition is placed in a history as well as in the set. Only "kept" may then
    // show, both in the "SMD:parameters" collection and among the definitions valid at C.
    EXPECT_EQ(RiParameterHistoryAddVersion(h, gone), 0u);
    RtCollection *histories = RiCollectionCreate("test histories");
    EXPECT_EQ(RiCollectionAddElement(histories, h), 0u);
    RtStatus st = RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, versions(RI_SHADER_CLASS_COLOUR, "thin", {V_C}),
                                          set({kept, gone}), histories, nullptr);
    ASSERT_EQ(st, 0u);
    RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
    ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    RtData out{};
    ASSERT_EQ(RiShaderPrototypeGetArg(p, "SMD:parameters", nullptr, &out), 0u);
    RtNat32 n = 0;
    RiCollectionGetCount(static_cast<RtCollection *>(out.u.ptr), RI_INDEX_INSERTION, &n);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(validAt(p, V_C).size(), 1u);
}

TEST_F(PrototypeVersions, TheControlSwitchesEveryPrototype) {
    RtShaderPrototype *p = defineGraded();
    ASSERT_NE(p, nullptr);
    RtData v = makeNat32(V_A, RI_TYPE_ENUM);
    ASSERT_EQ(RiControlSet(0x9B0002u, &v), 0u);
    EXPECT_EQ(presented(p), V_A);
    RtData out{};
    ASSERT_EQ(RiControlGet(0x9B0002u, &out), 0u);
    EXPECT_EQ(out.u.n32, V_A);
    // A version between records presents the record before it.
    v.u.n32 = 0x06050000u;
    ASSERT_EQ(RiControlSet(0x9B0002u, &v), 0u);
    EXPECT_EQ(presented(p), V_B);
    v.u.n32 = V_C;
    ASSERT_EQ(RiControlSet(0x9B0002u, &v), 0u);
    EXPECT_EQ(presented(p), V_C);
    // Below the oldest version: refused, nothing changes.
    v.u.n32 = 0x05050000u;
    // 0x05050000 is less than A (0x05060300), so no record lies at or before it. Both the
    // presented version and the control's own value are read afterwards, since a refusal must
    // leave both at C.
    EXPECT_EQ(RiControlSet(0x9B0002u, &v), 18u);
    EXPECT_EQ(presented(p), V_C);
    ASSERT_EQ(RiControlGet(0x9B0002u, &out), 0u);
    EXPECT_EQ(out.u.n32, V_C);
    // Later versions are accepted: each prototype presents its latest record.
    v.u.n32 = 0x08000000u;
    EXPECT_EQ(RiControlSet(0x9B0002u, &v), 0u);
    EXPECT_EQ(presented(p), V_C);
}

TEST_F(PrototypeVersions, OverrideTakesOnlyTheVersionQuery) {
    RtShaderPrototype *p = defineGraded();
    ASSERT_NE(p, nullptr);
    RtData v = makeNat32(V_B, RI_TYPE_ENUM);
    EXPECT_EQ(RiShaderPrototypeOverride(p, 0x9B0003u, &v), 0u);
    EXPECT_EQ(presented(p), V_B);
    // Among the prototype queries 0x9B0002 stands for the class, although the control of the same
    // number switches versions. An override of it is refused even with a proper version value.
    EXPECT_EQ(RiShaderPrototypeOverride(p, 0x9B0002u, &v), 18u);
    EXPECT_EQ(RiShaderPrototypeOverride(p, 0x9B0003u, nullptr), 18u);
    // The number is a valid version and only the type is wrong, so the refusal must come from the
    // type check. The prototype still presents B afterwards, and none of the three refusals
    // reports a diagnostic.
    RtData wrong = makeInt32((RtInt32)V_C);
    EXPECT_EQ(RiShaderPrototypeOverride(p, 0x9B0003u, &wrong), 18u);
    EXPECT_EQ(presented(p), V_B);
    EXPECT_TRUE(capturedDiagnostics().empty());
}

TEST_F(PrototypeVersions, InstancesMigrateAtTheirNextAccessWithUpgradesInOrder) {
    RtShaderPrototype *p = defineGraded();
    ASSERT_NE(p, nullptr);
    RtData v = makeNat32(V_A, RI_TYPE_ENUM);
    // A is presented before the shader is created, which makes it an instance of version A.
    ASSERT_EQ(RiControlSet(0x9B0002u, &v), 0u);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "graded");
    ASSERT_NE(s, nullptr);
    RtData gain = makeDouble(0.3);
    // While an older version is presented every access with changed values
    // migrates the instance.
    ASSERT_EQ(RiShaderSetArg(s, "gain", &gain), 0u);
    EXPECT_EQ(gUpgrades, (std::vector<std::string>{"A", "B", "C"}));
    gUpgrades.clear();

    // Switching presents B; the next access migrates the instance from A on.
    v.u.n32 = V_B;
    ASSERT_EQ(RiControlSet(0x9B0002u, &v), 0u);
    EXPECT_TRUE(gUpgrades.empty()); // nothing runs before the access
    RtData out{};
    ASSERT_EQ(RiShaderGetArg(s, "gain", &out), 0u);
    // The walk starts at the instance's own version A, inclusive, and runs on to the latest, C,
    // although B is the version presented.
    EXPECT_EQ(gUpgrades, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_DOUBLE_EQ(out.u.d, 0.3);

    // Back at the latest version the value set under A is the redefined
    // argument's value; no further upgrade runs.
    gUpgrades.clear();
    v.u.n32 = V_C;
    ASSERT_EQ(RiControlSet(0x9B0002u, &v), 0u);
    ASSERT_EQ(RiShaderGetArg(s, "gain", &out), 0u);
    // The redefined "gain" has a default of 0.5, so reading 0.3 proves that the value was carried
    // over from the older definition.
    EXPECT_DOUBLE_EQ(out.u.d, 0.3);
    EXPECT_TRUE(gUpgrades.empty());
    EXPECT_EQ(RiShaderDestroy(s), 0u);
}

TEST_F(PrototypeVersions, AnInstanceOfTheLatestVersionRunsTheLatestUpgradesOnly) {
    RtShaderPrototype *p = defineGraded();
    ASSERT_NE(p, nullptr);
    // The shader is created before the control is switched, so it is an instance of C. This order
    // is what sets the test apart from the one above.
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "graded");
    ASSERT_NE(s, nullptr);
    RtData v = makeNat32(V_A, RI_TYPE_ENUM);
    ASSERT_EQ(RiControlSet(0x9B0002u, &v), 0u);
    RtData out{};
    ASSERT_EQ(RiShaderGetArg(s, "gain", &out), 0u);
    // The walk again starts at the instance's own version. That is C, so the upgrades of A and B
    // are skipped even though A is presented.
    EXPECT_EQ(gUpgrades, (std::vector<std::string>{"C"}));
    // The older definition has a default of 0.1. The answer 0.5 is therefore the instance's value
    // from gainC, not a reset to the default of gainA.
    EXPECT_DOUBLE_EQ(out.u.d, 0.5); // migrated to the older definition
    EXPECT_EQ(RiShaderDestroy(s), 0u);
}

TEST_F(PrototypeVersions, AFailingUpgradeStopsTheWalkAndIsAnswered) {
    RtShaderPrototype *p = defineGraded();
    ASSERT_NE(p, nullptr);
    RtData v = makeNat32(V_A, RI_TYPE_ENUM);
    ASSERT_EQ(RiControlSet(0x9B0002u, &v), 0u);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "graded");
    ASSERT_NE(s, nullptr);
    v.u.n32 = V_B;
    ASSERT_EQ(RiControlSet(0x9B0002u, &v), 0u);
    // The failure is armed just before the explicit migration. A succeeds, B logs itself and
    // answers 2, C must not run, and the 2 comes back from RiShaderMigrate. The shader can still
    // be destroyed afterwards.
    gFailAt = V_B;
    EXPECT_EQ(RiShaderMigrate(s), 2u);
    EXPECT_EQ(gUpgrades, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(RiShaderDestroy(s), 0u);
}

} // namespace
