// Radiosity references and controls, and the radiosity states of
// sessions: creation with and without the radiosity module, quality
// presets, the parameters that the mesh and criterion levels encode, the
// state's mode, the progress message ids, and parking one session's
// solution while another's is loaded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <deque>

#include "quarn/rishaddb.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/scene/smrad.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/entity_stream.h"
#include "sesman/radiosity_fake.h"
#include "sesman/sesman_fixture.h"

namespace {

// Serves for entity names and also for the path given to RiShaderTableCompile, both of which are
// passed in the form the current RiGString table returns.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Set as entry 4 of the prototypes defined here. It can be empty because the tests look at
// entities and parameters, not at shading results.
void updateNothing(void *) {}

// A shader of a test prototype without arguments (the bodies of the
// creators take any shader).
RtShader *testShader() {
    const char *name = "radiosity test";
    // Defined once per kernel run. A test that loops, such as the one on the levels, calls this
    // for each row and finds the prototype from the second call on.
    if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, name)) {
        // The version history keeps a pointer to the header, so the header has to outlive this
        // call at a fixed address. A deque does not move its elements on push_back, as a vector
        // would.
        static std::deque<RtShaderVersionHeader> headers;
        headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, name, 0x07040300u});
        RtHistory *versions = RiHistoryCreate();
        // EXPECT and not ASSERT, because ASSERT needs a void function and this one returns a
        // shader.
        EXPECT_EQ(RiHistoryAddElement(versions, (RtParameter *)&headers.back()), 0u);
        // The entry has to be set between creating and committing the prototype. The status of the
        // creation goes into the commit, whose result is then checked.
        RtStatus defined = RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, versions,
                                                   RiCollectionCreate("radiosity parameters"), nullptr, nullptr);
        RtData entry{};
        entry.type = RI_TYPE_FUNC;
        entry.u.func = (RtFunc)updateNothing;
        EXPECT_EQ(RiShaderSetEntry(4, &entry), 0u);
        EXPECT_EQ(RiShaderPrototypeCommit(defined), 0u);
    }
    return RiShaderCreate(RI_SHADER_CLASS_COLOUR, name);
}

// The cast is not checked against the entity's class, so the caller must know what kind of entity
// it passes.
RadiosityRefEntity *refOf(RtEntity *e) { return (RadiosityRefEntity *)e->body->instance; }

// Calls the class callback directly and not through RiEntitySetVariableBody, so the status is the
// callback's own: RI_OK, RI_ERR_BAD_ARG for a value of the wrong type, 2 for a variable or change
// it does not take. The value travels in n32, which suits enums, bitfields and whole numbers.
RtStatus set(RtEntity *e, RtNat32 id, RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    auto cb = (RtEntitySetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_SET_VARIABLE];
    return cb(e, e->body->instance, id, &d);
}

// The same direct route for reading. After a failure d may still hold an earlier result, so tests
// check the status before they compare the value.
RtStatus get(RtEntity *e, RtNat32 id, RtData *d) {
    auto cb = (RtEntityGetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_GET_VARIABLE];
    return cb(e, e->body->instance, id, d);
}

// Starts the kernel with the fake module (or without it) before the
// session manager finds the module's functions.
class RadiosityBase : public SessionManagerTest {
protected:
    // Records what the fake entries are asked to do: parameter sets, parameter order, joins, saves
    // and restores. gtest makes a new fixture object per test, so each test starts with empty
    // records.
    FakeRadiosity module;
    void start(bool withModule) {
        // Set before the installation because the fake entries reach their records through this
        // pointer, and the session manager already makes its preset sets during the start.
        fake = &module;
        // Non-zero means the module is not initialised yet, so the database is installed only if
        // it is missing.
        if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) {
            ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        }
        if (withModule) {
            ASSERT_EQ(RiInstallModule(fakeRadiosityEntry), 0u);
            ASSERT_EQ(RiInstallModule(fakeBytesEntry), 0u);
        }
        // The kernel starts first, with all modules installed; initialise() then brings up the
        // session manager on top of it.
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
    }
    void TearDown() override {
        // The base shuts down first, since that may still call into the fake; the pointer is
        // cleared only afterwards.
        SessionManagerTest::TearDown();
        fake = nullptr;
    }
};

class RadiosityTest : public RadiosityBase {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        RiInstallModule(RiEntryShaderDatabase); // ends after the session manager
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        start(true);
    }
};

class RadiosityWithoutModuleTest : public RadiosityBase {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        RiInstallModule(RiEntryShaderDatabase); // ends after the session manager
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        // The same order as in RadiosityTest, but without the fake entries, so the session manager
        // finds no radiosity functions.
        start(false);
    }
};

} // namespace

TEST_F(RadiosityWithoutModuleTest, NothingIsMadeAndUpdatesAreRefused) {
    // The caller keeps its shader.
    RtShader *shader = testShader();
    EXPECT_EQ(RiRadiosityRefEntityCreate(text("R"), shader), nullptr);
    EXPECT_EQ(RiRadiosityControlEntityCreate(text("C"), shader), nullptr);
    // RI_OK shows that neither failed creator took the shader over.
    EXPECT_EQ(RiShaderDestroy(shader), RI_OK);
    RadiosityViewState view{};
    RadiosityState state{};
    // Leaves phase at -1, the value for a state without a solution. The refused view update below
    // must not change it.
    RiSessionRadiosityInit(&state);
    view.state = &state;
    EXPECT_EQ(RiRadiosityViewUpdate(&view, 1), RI_ERR_BAD_ARG);
    EXPECT_EQ(state.phase, -1);
    // The classes are there all the same.
    EXPECT_NE(RiEntityClassFromType(RI_RADIOSITY_REF_TYPE), nullptr);
    EXPECT_NE(RiEntityClassFromType(RI_RADIOSITY_CONTROL_TYPE), nullptr);
}

TEST_F(RadiosityTest, DefaultsMakeTheBareAndPresetParameterSets) {
    RtSmRadiosityArea &a = smState->radiosity;
    // One bare set for preset 0 and one for each of the presets 1 to 5.
    ASSERT_EQ(module.sets.size(), 6u);
    EXPECT_EQ(a.presetSets[0], module.sets[0].get());
    EXPECT_TRUE(module.sets[0]->parameters.empty());
    EXPECT_EQ(a.defaultSet, a.presetSets[5]);
    // Preset 3: mesh level 5, criterion level 4; parameter 1 false.
    FakeSet *three = (FakeSet *)a.presetSets[3];
    // A level is the exponent of a fixed factor. Criterion level 4 gives 7.0 * 0.7008^4, about
    // 1.688, and mesh level 5 gives 2.14 * 0.8877^5, about 1.179. The second is the smaller one,
    // so it stays as computed.
    EXPECT_NEAR(three->parameters[4].u.d, 7.0 * pow(0.7007985515957754, 4), 1e-12);
    EXPECT_NEAR(three->parameters[13].u.d, 2.14 * pow(0.8876667619343367, 5), 1e-12);
    EXPECT_EQ(three->parameters[1].type, RI_TYPE_BOOLEAN);
    EXPECT_EQ(three->parameters[1].u.n32, 0u);
    EXPECT_EQ(three->parameters[15].type, RI_TYPE_BITFIELD);
    // The start has already initialised this area, so a second call is refused and makes no
    // further sets.
    EXPECT_EQ(RiRadiosityEntityInitialise(&a), RI_ERR_BAD_ARG);
}

TEST_F(RadiosityTest, QualityPresetsGiveTheirFlagsAndLevels) {
    RtEntity *r = RiRadiosityRefEntityCreate(text("R"), testShader());
    ASSERT_NE(r, nullptr);
    // 255 is what a level byte holds while no preset level is set: in a new reference and again
    // under quality 0.
    EXPECT_EQ(refOf(r)->meshLevel, 255);
    EXPECT_EQ(refOf(r)->criterionLevel, 255);
    EXPECT_EQ(refOf(r)->radioFlags, 0u);
    // The rows never repeat the quality before them, because a repeat would only restore the
    // levels. The table ends with quality 0, on which the steps after the loop build.
    struct Case {
        RtNat32 quality;
        RtBitfield flags;
        RtNat32 mesh, criterion;
    } cases[] = {{3, 0x16F1F, 5, 4}, {1, 0x16F1F, 3, 3}, {2, 0x16F1F, 7, 3},
                 {4, 0x16F1F, 3, 7}, {5, 0x16F1F, 1, 1}, {0, 0x4400, 255, 255}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quality);
        ASSERT_EQ(set(r, RI_RADIOSITY_VAR_QUALITY, RI_TYPE_ENUM, c.quality), RI_OK);
        RtData d{};
        ASSERT_EQ(get(r, RI_RADIOSITY_VAR_FLAGS, &d), RI_OK);
        EXPECT_EQ(d.u.n32, c.flags);
        ASSERT_EQ(get(r, RI_RADIOSITY_VAR_MESH, &d), RI_OK);
        EXPECT_EQ(d.u.n32, c.mesh);
        ASSERT_EQ(get(r, RI_RADIOSITY_VAR_CRITERION, &d), RI_OK);
        EXPECT_EQ(d.u.n32, c.criterion);
        ASSERT_EQ(get(r, RI_RADIOSITY_VAR_QUALITY, &d), RI_OK);
        EXPECT_EQ(d.type, RI_TYPE_ENUM);
        EXPECT_EQ(d.u.n32, c.quality);
    }
    // The same quality again only puts its levels back; a new quality
    // needs the module.
    ASSERT_EQ(set(r, RI_RADIOSITY_VAR_MESH, RI_TYPE_NAT32, 0x109), RI_OK);
    EXPECT_EQ(refOf(r)->meshLevel, 9);
    ASSERT_EQ(set(r, RI_RADIOSITY_VAR_FLAGS, RI_TYPE_BITFIELD, 0x4400), RI_OK);
    // Quality 0 is already current, so this call takes the short way: the mesh level returns from
    // 9 to 255, and the flags stay as written just before.
    ASSERT_EQ(set(r, RI_RADIOSITY_VAR_QUALITY, RI_TYPE_ENUM, 0), RI_OK);
    EXPECT_EQ(refOf(r)->meshLevel, 255);
    EXPECT_EQ(refOf(r)->radioFlags, 0x4400u);
    const RtRadiosityModuleFunctions saved = smState->radiosity.module;
    // An empty function table has the effect of an absent module. The saved table goes back before
    // the entity is destroyed.
    smState->radiosity.module = RtRadiosityModuleFunctions{};
    // A new quality without the module gets status 2 and leaves the old quality in place. The next
    // call gives RI_ERR_BAD_ARG instead, so the type is checked before the module is looked for.
    EXPECT_EQ(set(r, RI_RADIOSITY_VAR_QUALITY, RI_TYPE_ENUM, 2), 2u);
    EXPECT_EQ(refOf(r)->quality, 0);
    EXPECT_EQ(set(r, RI_RADIOSITY_VAR_QUALITY, RI_TYPE_NAT32, 2), RI_ERR_BAD_ARG);
    smState->radiosity.module = saved;
    RiEntityDestroyBody(r, 0);
}

// The parameters follow the interpolation of the levels.
TEST_F(RadiosityTest, LevelsGiveTheirParameters) {
    struct Case {
        const char *what;
        // Bits that say which levels count: 0x4000 for the criterion level, 0x400 for the mesh
        // level. A level whose bit is missing sets none of its parameters.
        RtBitfield given;
        RtNat32 mesh, criterion;
        // Keyed by parameter number. Only the listed parameters are compared, so a row names just
        // those it is about.
        std::map<RtNat32, double> expected;
    } cases[] = {
        {"both levels 0", 0x4400, 0, 0, {{4, 7}, {8, 1}, {9, 1}, {10, 0}, {13, 2.14}, {2, 30}, {3, 0.05}, {0, 0}, {15, 5}}},
        {"only a mesh level", 0x400, 3, 0, {{13, 0}, {15, 1}, {0, 1}, {2, 30 * pow(1.0884229198901703, 3)}}},
        {"criterion level 12", 0x4000, 0, 12, {{4, 0.2}, {8, 3}, {9, 9}, {10, 2}}},
        {"criterion 3, mesh 4", 0x4400, 4, 3,
         {{4, 7 * pow(0.7007985515957754, 3)}, {8, 1}, {9, 1}, {10, 0}, {13, 2.14 * pow(0.8876667619343367, 4)},
          {3, 0.05 * pow(0.6309573444801932, 4)}, {0, 1}, {15, 5}}},
        {"criterion 6, mesh 4", 0x4400, 4, 6,
         {{4, 7 * pow(0.7007985515957754, 6)}, {8, 3}, {9, 4}, {10, 1}, {13, 7 * pow(0.7007985515957754, 6)},
          {15, 1}}},
        {"mesh level 10 and more", 0x4400, 11, 1, {{4, 7 * 0.7007985515957754}, {13, 0.65}, {2, 70}, {3, 0.0005}, {15, 5}}},
        {"element area above the area", 0x4400, 0, 9, {{4, 7 * pow(0.7007985515957754, 9)}, {13, 7 * pow(0.7007985515957754, 9)}, {15, 1}}},
    };
    // Parameter 13 must not exceed parameter 4. With criterion 6 and mesh 4, parameter 4 is 7 *
    // 0.7008^6, about 0.829, and 13 would be 2.14 * 0.8877^4, about 1.329; it is lowered to 0.829
    // and parameter 15 becomes 1. With criterion 3, parameter 4 is about 2.409, so 13 keeps 1.329
    // and 15 is 5. Without a criterion level there is nothing to measure against: 13 is 0 and 15
    // is 1.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtEntity *r = RiRadiosityRefEntityCreate(text("R"), testShader());
        ASSERT_NE(r, nullptr);
        RadiosityRefEntity *rec = refOf(r);
        // Written straight into the record so that flags and levels are exactly the row's
        // combination, including ones that no preset produces.
        rec->radioFlags = c.given;
        rec->meshLevel = (RtNat8)c.mesh;
        rec->criterionLevel = (RtNat8)c.criterion;
        // The presets made at the start and the earlier rows have left entries here; only those of
        // the next call may count.
        module.parameterOrder.clear();
        module.joins.clear();
        ASSERT_EQ(RiRadiosityRefApplyLevels(rec), RI_OK);
        ASSERT_NE(rec->parameterSet, nullptr);
        auto &p = ((FakeSet *)rec->parameterSet)->parameters;
        for (const auto &[number, value] : c.expected) {
            SCOPED_TRACE(number);
            ASSERT_TRUE(p.count(number));
            const RtData &d = p[number];
            // Float parameters carry their value in d, the others in n32; both are compared as
            // doubles.
            const double got = d.type == RI_TYPE_FLOAT ? d.u.d : (double)d.u.n32;
            EXPECT_NEAR(got, value, 1e-12);
        }
        std::vector<RtNat32> order;
        // The criterion group comes first, so parameter 4 is known by the time 13 is limited by
        // it.
        if (c.given & 0x4000) order.insert(order.end(), {4, 8, 9, 10});
        if (c.given & 0x400) order.insert(order.end(), {13, 2, 3, 0, 15});
        EXPECT_EQ(module.parameterOrder, order);
        ASSERT_EQ(module.joins.size(), 1u);
        EXPECT_EQ(module.joins[0].second, rec->parameterSet);
        RtData d{};
        ASSERT_EQ(get(r, RI_RADIOSITY_VAR_SET, &d), RI_OK);
        EXPECT_EQ(d.u.ptr, rec->parameterSet);
        // Kept aside because the record goes with the entity. The fake holds on to its sets after
        // their release, so the released mark can still be read.
        void *set = rec->parameterSet;
        RiEntityDestroyBody(r, 0);
        EXPECT_TRUE(((FakeSet *)set)->released);
    }
}

TEST_F(RadiosityTest, CopiesKeepLevelsAndFlagsButNotTheParameterSet) {
    RtEntity *r = RiRadiosityRefEntityCreate(text("R"), testShader());
    ASSERT_NE(r, nullptr);
    refOf(r)->description->index = 12; // as the table numbers the shader
    ASSERT_EQ(set(r, RI_RADIOSITY_VAR_QUALITY, RI_TYPE_ENUM, 4), RI_OK);
    ASSERT_EQ(set(r, RI_RADIOSITY_VAR_CRITERION_FLAGS, RI_TYPE_BITFIELD, 0x77), RI_OK);
    // Builds a parameter set in the original first; otherwise the null in the copy would prove
    // nothing.
    ASSERT_EQ(RiRadiosityRefApplyLevels(refOf(r)), RI_OK);
    RtEntity *copy = RiEntityCopyBody(text("C"), r, 0);
    ASSERT_NE(copy, nullptr);
    RadiosityRefEntity *c = refOf(copy);
    EXPECT_EQ(c->quality, 4);
    EXPECT_EQ(c->meshLevel, 3);
    EXPECT_EQ(c->criterionLevel, 7);
    EXPECT_EQ(c->radioFlags, refOf(r)->radioFlags);
    EXPECT_EQ(c->criterionFlags, 0x77u);
    // The set and the kernel shader stay with the original. The copy starts without them, as a
    // reference made from a table index does before its update.
    EXPECT_EQ(c->parameterSet, nullptr);
    EXPECT_EQ(c->shader, nullptr);
    RiEntityDestroyBody(copy, 0);
    RiEntityDestroyBody(r, 0);
}

TEST_F(RadiosityTest, ControlVariables) {
    RtEntity *c = RiRadiosityControlEntityCreate(text("C"), testShader());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set(c, RI_RADIOSITY_CONTROL_VAR_FLAGS, RI_TYPE_BITFIELD, 0x30), RI_OK);
    RtData d{};
    ASSERT_EQ(get(c, RI_RADIOSITY_CONTROL_VAR_FLAGS, &d), RI_OK);
    EXPECT_EQ(d.u.n32, 0x30u);
    // The control answers with its interface class, the same number that the table test below
    // gives to its control prototype.
    ASSERT_EQ(get(c, 0x1400006u, &d), RI_OK);
    EXPECT_EQ(d.u.n32, 0x8C0004u);
    EXPECT_EQ(set(c, RI_RADIOSITY_CONTROL_VAR_FLAGS, RI_TYPE_NAT32, 1), RI_ERR_BAD_ARG);
    // With 0x10000 added the call only asks whether the variable can be set, so the type that was
    // refused just before does not matter.
    EXPECT_EQ(set(c, RI_RADIOSITY_CONTROL_VAR_FLAGS | 0x10000u, RI_TYPE_NAT32, 1), RI_OK);
    // Status 2 means that the control class does not know the variable, in contrast to a known
    // variable with a value of the wrong type.
    EXPECT_EQ(set(c, 0x1008001u, RI_TYPE_ENUM, 1), 2u);
    EXPECT_EQ(get(c, 0x1000005u, &d), 2u);
    EXPECT_EQ(refOf(c)->description == nullptr, false);
    RiEntityDestroyBody(c, 0);
}

TEST_F(RadiosityTest, StateModeAndItsChanges) {
    RadiosityState s{};
    RiSessionRadiosityInit(&s);
    EXPECT_EQ(RiRadiosityStateGetMode(&s), 0u);
    // The rows build on each other. changes is the expected step of changeCount: 1 for a real
    // change, 0 for a repeated mode and for a refused one. Mode 3 is refused after mode 2, so 2
    // stays.
    struct Case {
        RtNat32 mode;
        RtStatus status;
        RtNat32 after;
        RtNat32 changes;
    } cases[] = {{1, RI_OK, 1, 1}, {1, RI_OK, 1, 0}, {2, RI_OK, 2, 1}, {3, RI_ERR_BAD_ARG, 2, 0}, {0, RI_OK, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const RtNat32 before = s.changeCount;
        EXPECT_EQ(RiRadiosityStateSetMode(&s, c.mode), c.status);
        EXPECT_EQ(RiRadiosityStateGetMode(&s), c.after);
        EXPECT_EQ(s.changeCount, before + c.changes);
    }
    EXPECT_EQ(RiRadiosityStateSetMode(nullptr, 1), RI_ERR_BAD_ARG);
    // The sessions reach it through their variable.
    RtEntity *session = RiEntityCreateSessionBody(text("S"), nullptr);
    ASSERT_NE(session, nullptr);
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.n32 = 2;
    ASSERT_EQ(RiEntitySetVariableBody(session, 0xC08010u, &d), RI_OK);
    // Emptied so that the 2 read back cannot be left over from the setting.
    d = RtData{};
    ASSERT_EQ(RiEntityGetVariableBody(session, 0xC08010u, &d), RI_OK);
    EXPECT_EQ(d.u.n32, 2u);
    RiEntityDestroyBody(session, 0);
}

TEST_F(RadiosityTest, ProgressKindsNameTheirMessages) {
    RadiosityState s{};
    RiSessionRadiosityInit(&s);
    // The message lookup takes only the kind and reads the phase from the running state, so s is
    // made the running one and its phase is changed per row.
    smState->radiosityRunning = &s;
    // Kind 5 is the one that depends on the phase: 2, 3 and 4 give 614, 615 and 616, other phases
    // 0. Kinds 4 and 6 share 613, and kinds outside 1 to 6 give 0.
    struct Case {
        RtInt32 kind, phase, message;
    } cases[] = {{1, -1, 610}, {2, 0, 611}, {3, 0, 612}, {4, 0, 613}, {6, 0, 613}, {5, 2, 614},
                 {5, 3, 615},  {5, 4, 616}, {5, 1, 0},   {5, 5, 0},   {7, 2, 0},   {0, 2, 0}};
    for (const Case &c : cases) {
        s.phase = c.phase;
        EXPECT_EQ(RiRadiosityPhaseGetMessageId(c.kind), c.message) << c.kind << " in phase " << c.phase;
    }
    // s is a local variable; the global pointer must not outlast it into TearDown.
    smState->radiosityRunning = nullptr;
}

TEST_F(RadiosityTest, ActivatingAnotherStateParksTheSolution) {
    RadiosityState first{}, second{};
    RiSessionRadiosityInit(&first);
    RiSessionRadiosityInit(&second);
    ASSERT_EQ(RiRadiosityStateActivate(&first), RI_OK);
    EXPECT_EQ(smState->radiosityRunning, &first);
    // No file yet: the first state has no solution to load.
    EXPECT_EQ(first.phase, -1);
    // Imitates a finished calculation: a phase other than -1 marks the state as having a solution,
    // and the module's text stands for its data.
    first.phase = 3;
    module.solution = "first solution";
    // Emptied so that the count of 0x60003 below covers the next activation only.
    module.executes.clear();
    // The switch saves the first state's solution to its dump file before the second becomes
    // current. The second has no file, so nothing is loaded for it and it is marked to be read
    // again.
    ASSERT_EQ(RiRadiosityStateActivate(&second), RI_OK);
    EXPECT_EQ(smState->radiosityRunning, &second);
    EXPECT_EQ(module.saves, 1);
    ASSERT_NE(first.dumpFile, nullptr);
    EXPECT_EQ(module.count(0x60003u), 1);
    EXPECT_EQ(second.phase, -1);
    EXPECT_TRUE(second.stateFlags & RI_RADSTATE_READ_AGAIN);
    // Back to the first: its solution comes back from its file.
    module.solution = "second";
    second.phase = -1;
    ASSERT_EQ(RiRadiosityStateActivate(&first), RI_OK);
    EXPECT_EQ(module.solution, "first solution");
    EXPECT_EQ(first.phase, 3);
    EXPECT_EQ(module.saves, 1); // the second had no solution to park
    EXPECT_EQ(module.restores, 1); // only the first had a file to load from
    // Activating the state that is already current loads nothing, so the count of restores stays
    // at 1.
    EXPECT_EQ(RiRadiosityStateActivate(&first), RI_OK);
    EXPECT_EQ(module.restores, 1);
    // Cleared before the release, because both states are local variables.
    smState->radiosityRunning = nullptr;
    RiSessionRadiosityRelease(&first);
    RiSessionRadiosityRelease(&second);
}

// Writing a state's stored form while another state's solution is loaded
// parks that solution and leaves no state current, so that the next
// activation of either state really loads its solution into the module.
TEST_F(RadiosityTest, StoredFormOfAStateLeavesNoStaleCurrentState) {
    RadiosityState first{}, second{};
    RiSessionRadiosityInit(&first);
    RiSessionRadiosityInit(&second);
    ASSERT_EQ(RiRadiosityStateActivate(&first), RI_OK);
    first.phase = 3;
    module.solution = "first solution";
    // The fields are set directly and not through the setters, so the stored form can be checked
    // against known values.
    second.phase = 5;
    second.mode = 4;
    second.convergence = 80;
    second.absolute[0] = 20;
    second.absolute[1] = 40;
    second.absolute[2] = 80;
    second.stateFlags = RI_RADSTATE_MODE2 | RI_RADSTATE_AMBIENT;
    EntityMemoryStream stream;
    // Saving the second state has to park the first one's solution, as the single save shows. The
    // current state then becomes null: if it still named the first, the next activation would take
    // that solution for loaded and skip reading it.
    RiRadiosityStateSave(&second, stream.out);
    EXPECT_EQ(module.saves, 1);
    EXPECT_EQ(module.count(0x60003u), 1);
    EXPECT_EQ(smState->radiosityRunning, nullptr);
    // Emptied so that only a real reload can bring the text back.
    module.solution.clear();
    ASSERT_EQ(RiRadiosityStateActivate(&first), RI_OK);
    EXPECT_EQ(smState->radiosityRunning, &first);
    EXPECT_EQ(module.solution, "first solution");
    EXPECT_EQ(first.phase, 3);
    // The fields read back; the relative limits follow from the absolute ones.
    RadiosityState back{};
    RiSessionRadiosityInit(&back);
    RiRadiosityStateRestore(&back, stream.reader());
    EXPECT_EQ(back.phase, 5);
    EXPECT_EQ(back.mode, 4u);
    EXPECT_EQ(back.stateFlags, RI_RADSTATE_MODE2 | RI_RADSTATE_AMBIENT);
    EXPECT_DOUBLE_EQ(back.convergence, 80);
    // The relative limits are measured against 80: 20 / 80 is 0.25, 40 / 80 is 0.5 and 80 / 80 is
    // 1.
    EXPECT_DOUBLE_EQ(back.relative[0], 0.25);
    EXPECT_DOUBLE_EQ(back.relative[1], 0.5);
    EXPECT_DOUBLE_EQ(back.relative[2], 1.0);
    smState->radiosityRunning = nullptr;
    for (RadiosityState *s : {&first, &second, &back}) RiSessionRadiosityRelease(s);
}

class RadiosityFileTest : public RadiosityBase {
protected:
    std::string folder;
    void SetUp() override {
        KernelTest::SetUp();
        // Does the work of start(true) itself, because startWithObjectFiles takes the place of the
        // plain installation and start. The pointer is again set before the entries are installed.
        fake = &module;
        RiInstallModule(RiEntryShaderDatabase);
        ASSERT_EQ(RiInstallModule(fakeRadiosityEntry), 0u);
        ASSERT_EQ(RiInstallModule(fakeBytesEntry), 0u);
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        char pattern[] = "/tmp/radiosityXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        RadiosityBase::TearDown();
    }
    // Writes the entity to a file and reads it back as a second, independent entity. The original
    // stays as it is, and the caller destroys both. Null means that the file could not be opened
    // or that nothing was read.
    RtEntity *roundTrip(RtEntity *e) {
        const std::string path = folder + "/entity.sma";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        EXPECT_EQ(RiEntityWriteBody(e, f, nullptr, 0), RI_OK);
        // Closing writes out the buffered bytes; the file is opened again for reading only after
        // that.
        fclose(f);
        f = fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return back;
    }
};

TEST_F(RadiosityFileTest, ArchiveKeepsFlagsLevelsAndQuality) {
    RtEntity *r = RiRadiosityRefEntityCreate(text("R"), testShader());
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(set(r, RI_RADIOSITY_VAR_QUALITY, RI_TYPE_ENUM, 2), RI_OK);
    ASSERT_EQ(set(r, RI_RADIOSITY_VAR_CRITERION_FLAGS, RI_TYPE_BITFIELD, 0x55), RI_OK);
    RtEntity *back = roundTrip(r);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->body->entityClass->type, RI_RADIOSITY_REF_TYPE);
    RadiosityRefEntity *b = refOf(back);
    // Quality 2 stands for mesh level 7, criterion level 3 and flags 0x16F1F, so all four values
    // have to agree after reading.
    EXPECT_EQ(b->quality, 2);
    EXPECT_EQ(b->meshLevel, 7);
    EXPECT_EQ(b->criterionLevel, 3);
    EXPECT_EQ(b->radioFlags, 0x16F1Fu);
    EXPECT_EQ(b->criterionFlags, 0x55u);
    // The description is restored from the archive, while the parameter set is not part of it and
    // stays null after reading.
    EXPECT_NE(b->description, nullptr);
    EXPECT_EQ(b->parameterSet, nullptr);
    RiEntityDestroyBody(back, 0);
    RiEntityDestroyBody(r, 0);

    RtEntity *c = RiRadiosityControlEntityCreate(text("C"), testShader());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set(c, RI_RADIOSITY_CONTROL_VAR_FLAGS, RI_TYPE_BITFIELD, 0x21), RI_OK);
    back = roundTrip(c);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->body->entityClass->type, RI_RADIOSITY_CONTROL_TYPE);
    EXPECT_EQ(((RadiosityControlEntity *)back->body->instance)->radioFlags, 0x21u);
    RiEntityDestroyBody(back, 0);
    RiEntityDestroyBody(c, 0);
}

// A reference made while the module ran is not updated once it is gone.
TEST_F(RadiosityTest, ReferenceUpdateWithoutTheModule) {
    RtEntity *r = RiRadiosityRefEntityCreate(text("R"), testShader());
    ASSERT_NE(r, nullptr);
    const RtRadiosityModuleFunctions saved = smState->radiosity.module;
    smState->radiosity.module = RtRadiosityModuleFunctions{};
    RtNat32 outcome = 0;
    auto update = (RtEntityUpdateFunc)r->body->entityClass->callbacks[RI_ENTITY_CB_UPDATE];
    // Status 2 with outcome 1 stands for an update that could not build anything; a successful one
    // reports RI_OK and outcome 4, as the table test below shows.
    EXPECT_EQ(update(r, r->body->instance, 0, &outcome), 2u);
    EXPECT_EQ(outcome, 1u);
    EXPECT_EQ(refOf(r)->parameterSet, nullptr);
    EXPECT_EQ(RiRadiosityRefApplyLevels(refOf(r)), RI_ERR_BAD_ARG);
    // Put back before the destruction, so that the entity goes with the module's functions in
    // place.
    smState->radiosity.module = saved;
    RiEntityDestroyBody(r, 0);
}

namespace {

// Interface shaders of the radiosity and radiosity-control interface
// classes, known to a small shader table compiled for the test.
RtShaderVersionHeader refHeader{RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "rad test ref", 0x07040300u};
// At namespace scope because the prototype's history refers to the header long after
// defineInterface has returned.
RtShaderVersionHeader controlHeader{RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "rad test control", 0x07040300u};

// The prototype's single parameter carries the interface class as its default value. That number
// sets a reference shader apart from a control shader, since both are of the same shader class.
void defineInterface(RtShaderVersionHeader *header, RtNat32 interfaceClass) {
    if (RiShaderPrototypeFind(header->shaderClass, header->name)) return;
    RtHistory *versions = RiHistoryCreate();
    ASSERT_EQ(RiHistoryAddElement(versions, (RtParameter *)header), 0u);
    RtCollection *parameters = RiCollectionCreate(header->name);
    RtData value{};
    value.type = RI_TYPE_ENUM;
    value.u.n32 = interfaceClass;
    RtParameter *definition = nullptr;
    ASSERT_EQ(RiParameterCreate(RI_SHADER_PARAM_OWNED, RI_TYPE_ENUM, 0, "interface class", &value, 0x07040300u, 0,
                                &definition),
              0u);
    ASSERT_EQ(RiCollectionAddElement(parameters, definition), 0u);
    RtStatus defined = RiShaderPrototypeCreate(header->shaderClass, versions, parameters, nullptr, nullptr);
    RtData entry{};
    entry.type = RI_TYPE_FUNC;
    entry.u.func = (RtFunc)updateNothing;
    ASSERT_EQ(RiShaderSetEntry(4, &entry), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(defined), 0u);
}

// These two indices must match the first column of the shader rows written to rad.dat in SetUp.
// They are uintptr_t because the creators take an index in their pointer argument.
constexpr uintptr_t REF_INDEX = 300;
constexpr uintptr_t CONTROL_INDEX = 301;

class RadiosityTableTest : public RadiosityBase {
protected:
    std::string folder;
    void SetUp() override {
        KernelTest::SetUp();
        RiInstallModule(RiEntryShaderDatabase); // ends after the session manager
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        start(true);
        // Prototypes can be defined only once the shader database runs, so this comes after
        // start().
        defineInterface(&refHeader, 0x8C0002u);
        defineInterface(&controlHeader, 0x8C0004u);
        char pattern[] = "/tmp/radtableXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        const std::string path = folder + "/rad.dat";
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Rows 300 and 301 refer to class row 12 in their second column and bear the names of the
        // two prototypes, which is how an index leads to its shader.
        fputs("IDENT radtest\nVERSION 7040300\n12 0 interface CLASS value=9175041\n"
              "300 12 \"rad test ref\" INTERFACE interface\n301 12 \"rad test control\" INTERFACE interface\n",
              f);
        // Closed before compiling, so that the compiler finds the complete table on disk.
        fclose(f);
        ASSERT_EQ(RiShaderTableCompile(text(path.c_str())), RI_OK);
    }
    void TearDown() override {
        // The session manager and the kernel go first; the folder with the table is removed only
        // when they are done with it.
        RadiosityBase::TearDown();
        std::string command = "rm -rf '" + folder + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << folder;
    }
};

} // namespace

// The public creators take a table index or a shader of their own interface
// class only; a reference made from an index builds its kernel shader and
// its parameter set in the update.
TEST_F(RadiosityTableTest, CreatorsCheckTheInterfaceClassAndTheUpdateBuildsTheShader) {
    // Each creator is given both indices, so each interface class is accepted once and refused
    // once.
    struct Case {
        const char *what;
        bool reference;
        uintptr_t index;
        bool made;
    } cases[] = {{"reference from its index", true, REF_INDEX, true},
                 {"reference from a control's index", true, CONTROL_INDEX, false},
                 {"control from its index", false, CONTROL_INDEX, true},
                 {"control from a reference's index", false, REF_INDEX, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The index travels as a pointer value; the creator has to tell it from the address of a
        // shader.
        void *index = (void *)c.index;
        RtEntity *e = c.reference ? RiEntityCreateRadiosityRef(text("R"), index)
                                  : RiEntityCreateRadiosityControl(text("C"), index);
        EXPECT_EQ(e != nullptr, c.made);
        if (!e) continue;
        EXPECT_EQ(e->body->entityClass->type, c.reference ? RI_RADIOSITY_REF_TYPE : RI_RADIOSITY_CONTROL_TYPE);
        RiEntityDestroyBody(e, 0);
    }
    // A shader of the wrong interface class is refused and stays the caller's.
    RtShader *control = RiShaderCreate(RI_SHADER_CLASS_INTERFACE, "rad test control");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(RiEntityCreateRadiosityRef(text("R"), control), nullptr);
    // The refused shader was not taken over, so the test destroys it.
    RiShaderDestroy(control);

    RtEntity *r = RiEntityCreateRadiosityRef(text("R"), (void *)REF_INDEX);
    ASSERT_NE(r, nullptr);
    // Creation only notes the index in the description; the shader and the parameter set are built
    // by the update called below.
    EXPECT_EQ(refOf(r)->description->index, REF_INDEX);
    RtNat32 outcome = 0;
    auto update = (RtEntityUpdateFunc)r->body->entityClass->callbacks[RI_ENTITY_CB_UPDATE];
    ASSERT_EQ(update(r, r->body->instance, 0, &outcome), RI_OK);
    EXPECT_EQ(outcome, 4u);
    EXPECT_NE(refOf(r)->shader, nullptr);
    // The entity's shader is its own object and not the one the description may hold.
    EXPECT_NE(refOf(r)->shader, refOf(r)->description->shader);
    EXPECT_NE(refOf(r)->parameterSet, nullptr);
    RiEntityDestroyBody(r, 0);
}
