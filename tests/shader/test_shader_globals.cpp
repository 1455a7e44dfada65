// The shading globals: names found at their fixed slots, the push and pop
// stack of records, the reset for isolated evaluations and the name table's
// limits.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "quarn/rimultit.h"
#include "quarn/risysthread.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

using GlobalsTest = ShaderTest;

TEST_F(GlobalsTest, NamesAreFoundAtTheirSlotsCaseSensitively) {
    EXPECT_EQ(RiShadingGlobalCount(), 53u);
    // The table pairs field names with the offsets the compiler gives. The last three names are
    // misses, since "ng" differs from "Ng" in case, and a miss is reported as offset 0.
    struct Case {
        const char *name;
        size_t offset;
    } cases[] = {
        {"prim", offsetof(RtShadingGlobals, prim)}, {"Ng", offsetof(RtShadingGlobals, Ng)},
        {"Co", offsetof(RtShadingGlobals, Co)},     {"s", offsetof(RtShadingGlobals, s)},
        {"Pm", offsetof(RtShadingGlobals, Pm)},     {"glob_kt", offsetof(RtShadingGlobals, glob_kt)},
        {"ng", 0},                                  {"nothing", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RiShaderFindGlobalOffset(c.name), c.offset);
        // For a miss the address is the start of the record plus 0, so callers get a pointer into
        // the record and not null.
        EXPECT_EQ(RiShaderFindGlobalAddress(c.name), (char *)globals() + c.offset);
    }
    EXPECT_EQ(RiShaderFindGlobalOffset(nullptr), 0u);
    const RtShadingGlobalName *s = RiShadingGlobalFind("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->index, 21u);
    // The state keeps the table indices of s and t in fields of its own; they have to agree with
    // the name table, here 21 and the slot after it.
    EXPECT_EQ(state->sIndex, 21u);
    EXPECT_EQ(state->tIndex, 22u);
    EXPECT_EQ(RiShadingGlobalFind("Shade"), nullptr);
    // Texture-coordinate names are marked: a prototype that uses one needs a
    // texture space.
    for (const char *n : {"s", "t", "dPds", "dPdt", "ds", "dt"}) EXPECT_EQ(RiShadingGlobalFind(n)->texCoord, 1u) << n;
    for (const char *n : {"u", "v", "P", "du"}) EXPECT_EQ(RiShadingGlobalFind(n)->texCoord, 0u) << n;
    // The reference slots point at the record's stores.
    EXPECT_EQ(globals()->N, globals()->NStore);
    EXPECT_EQ(globals()->P, globals()->PStore);
    // P and Pw share one store, so a write through either pointer is seen through the other.
    EXPECT_EQ(globals()->Pw, globals()->PStore);
    EXPECT_EQ(globals()->Ci, globals()->CiStore);
}

TEST_F(GlobalsTest, NamesCannotBeAdded) {
    // The refusal shows in three ways: a status of 1, diagnostic 101 and an unchanged count. The
    // later lookup of "extra" then gives the offset of a miss.
    EXPECT_EQ(RiShaderAddGlobal(nullptr, "extra"), 1u);
    EXPECT_TRUE(sawDiagnostic(101));
    EXPECT_EQ(RiShadingGlobalCount(), 53u);
    EXPECT_EQ(RiShaderFindGlobalOffset("extra"), 0u);
}

TEST_F(GlobalsTest, PushesNestAndPopsRestoreExactly) {
    // One pointer serves the whole test, because pushes and pops leave the current record at its
    // address and move only saved values in and out of it.
    RtShadingGlobals *g = globals();
    ASSERT_EQ(RiShaderGlobalsReset(), 0u);
    g->s = 0.25;
    g->Co[1] = 0.5;
    RtShadingGlobals first;
    // A byte copy, not a member-wise one, because the later memcmp also covers padding and pointer
    // fields.
    std::memcpy((void *)&first, g, sizeof first);
    ASSERT_EQ(RiShaderPushEnvironment(), 0u);
    g->s = 0.75;
    g->xp = 12;
    RtShadingGlobals second;
    // Taken after the first push, so this image includes the savedEnvironment link to the pushed
    // record. The inner pop has to bring back that link as well as s at 0.75 and xp at 12.
    std::memcpy((void *)&second, g, sizeof second);
    ASSERT_EQ(RiShaderPushEnvironment(), 0u);
    g->s = 1.5;
    g->Co[1] = 9;
    ASSERT_EQ(RiShaderPopEnvironment(), 0u);
    EXPECT_EQ(std::memcmp((void *)g, &second, sizeof second), 0);
    ASSERT_EQ(RiShaderPopEnvironment(), 0u);
    EXPECT_EQ(std::memcmp((void *)g, &first, sizeof first), 0);
    // Two pushes allow two pops. A third finds nothing saved, returns an error and must leave the
    // current record untouched.
    EXPECT_EQ(RiShaderPopEnvironment(), RI_ERR_BAD_ARG);
    EXPECT_EQ(std::memcmp((void *)g, &first, sizeof first), 0);
    // The same through the state-taking forms.
    ASSERT_EQ(RiShadingPushEnvironmentContext(state), 0u);
    g->t = 3;
    ASSERT_EQ(RiShadingPopEnvironmentContext(state), 0u);
    EXPECT_EQ(g->t, first.t);
    EXPECT_EQ(RiShadingPopEnvironmentContext(nullptr), RI_ERR_BAD_ARG);
}

// The records a state's pushes hold, newest first.
std::vector<RtShadingGlobals *> pushedRecords(RtShadingState *s) {
    std::vector<RtShadingGlobals *> out;
    // The walk starts behind the current record, so the result holds one entry for each push still
    // open and is empty when there is none.
    for (RtShadingGlobals *g = s->globals->savedEnvironment; g; g = g->savedEnvironment) out.push_back(g);
    // Address order makes two rounds compare equal when they hold the same records, whatever order
    // the pushes took them in.
    std::sort(out.begin(), out.end());
    return out;
}

// Carries data between the test and one worker thread. The test fills mainRecords before the
// thread starts and reads the rest after the join, so no lock is needed.
struct CopySeen {
    std::vector<RtShadingGlobals *> mainRecords; // the main state's spares
    RtShadingState *state = nullptr;
    bool reused = false, restored = false, own = false;
};

// On a thread with a copy of the contexts: two rounds of nested pushes on
// the copy's own state.
void pushOnCopy(void *datum) {
    auto *seen = static_cast<CopySeen *>(datum);
    // Leaving here keeps state null and the flags false, so a failed copy shows up as failed
    // expectations in the test that joins the thread.
    if (RiContextCopy() != 0) return;
    RtShadingState *s = RiShadingStateGet();
    seen->state = s;
    s->globals->s = 0.5;
    std::vector<RtShadingGlobals *> rounds[2];
    bool restored = true;
    for (std::vector<RtShadingGlobals *> &held : rounds) {
        for (int k = 0; k < 2; ++k) RiShadingPushEnvironmentContext(s);
        s->globals->s = 2;
        // The list has to be read while both pushes are open, as the pops unlink the records from
        // the chain.
        held = pushedRecords(s);
        for (int k = 0; k < 2; ++k) RiShadingPopEnvironmentContext(s);
        restored = restored && s->globals->s == 0.5;
    }
    // The size check keeps two empty lists from passing as reuse.
    seen->reused = rounds[0].size() == 2 && rounds[0] == rounds[1];
    seen->own = std::none_of(rounds[0].begin(), rounds[0].end(), [&](RtShadingGlobals *g) {
        return std::find(seen->mainRecords.begin(), seen->mainRecords.end(), g) != seen->mainRecords.end();
    });
    seen->restored = restored;
    RiContextDestroy();
}

// Pops keep their records for the same state's next pushes, so deep nesting
// allocates once; a thread's copy keeps spares of its own and leaves the
// main state's alone.
TEST_F(GlobalsTest, PoppedRecordsServeTheSameStatesNextPushes) {
    // Each round nests three pushes and notes their records before popping. Equal lists mean the
    // second round was served from what the first gave back.
    std::vector<RtShadingGlobals *> rounds[2];
    for (std::vector<RtShadingGlobals *> &held : rounds) {
        for (int k = 0; k < 3; ++k) ASSERT_EQ(RiShaderPushEnvironment(), 0u);
        held = pushedRecords(state);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(RiShaderPopEnvironment(), 0u);
    }
    ASSERT_EQ(rounds[0].size(), 3u);
    EXPECT_EQ(rounds[0], rounds[1]);
    RtShadingGlobals *const mainSpares = state->spareGlobals;
    ASSERT_NE(mainSpares, nullptr);

    ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    RtData workers{};
    workers.type = RI_TYPE_INT32;
    workers.u.i32 = 2;
    ASSERT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &workers), 0u);
    CopySeen seen[2];
    // Both workers get the three addresses the main state used, to check that none of them turns
    // up among their own pushes.
    for (CopySeen &s : seen) s.mainRecords = rounds[0];
    RtThread *threads[2] = {RiThreadCreate(nullptr, &seen[0], pushOnCopy),
                            RiThreadCreate(nullptr, &seen[1], pushOnCopy)};
    for (RtThread *t : threads) EXPECT_EQ(RiThreadJoin(t, nullptr), 0u);
    for (const CopySeen &s : seen) {
        EXPECT_NE(s.state, nullptr);
        // The state pointer is only compared here, not followed, since the worker has already
        // called RiContextDestroy.
        EXPECT_NE(s.state, state);
        EXPECT_TRUE(s.reused);
        EXPECT_TRUE(s.restored);
        EXPECT_TRUE(s.own);
    }
    // The head of the spare list is unchanged after the workers ran, and the three pushes below
    // still get the records of the first round.
    EXPECT_EQ(state->spareGlobals, mainSpares);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(RiShaderPushEnvironment(), 0u);
    EXPECT_EQ(pushedRecords(state), rounds[0]);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(RiShaderPopEnvironment(), 0u);
}

TEST_F(GlobalsTest, ResetPreparesAnIsolatedEvaluation) {
    RtShadingGlobals *g = globals();
    // The fields are first set to values that differ from the expected ones, so a reset that skips
    // one is noticed. N is null here, so the reset must point it at storage again before N[0] can
    // be read.
    g->N = nullptr;
    g->alpha = 0.2;
    g->du = 7;
    g->u = 3;
    g->reverse = 1;
    g->xp = 5;
    g->Co[0] = 4;
    ASSERT_EQ(RiShaderGlobalsReset(), 0u);
    EXPECT_EQ((std::vector<double>{g->N[0], g->N[1], g->N[2]}), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(g->alpha, 1.0);
    EXPECT_EQ(g->du, 1.0);
    EXPECT_EQ(g->dv, 1.0);
    EXPECT_EQ(g->u, 0.0);
    EXPECT_EQ(g->reverse, 0);
    EXPECT_EQ(g->Co[0], 0.0);
    EXPECT_EQ((std::vector<double>{g->dPdt[0], g->dPdt[1], g->dPdt[2]}), (std::vector<double>{0, -1, 0}));
    EXPECT_EQ((std::vector<double>{g->dPds[0], g->dPds[1], g->dPds[2]}), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ((std::vector<double>{g->dPdv[0], g->dPdv[1], g->dPdv[2]}), (std::vector<double>{0, 1, 0}));
    EXPECT_EQ(g->P[0] + g->P[1] + g->P[2], 0.0);
    EXPECT_EQ(g->prim, nullptr);
    EXPECT_EQ(g->xp, 5); // slots the reset does not name keep their values
}

} // namespace
