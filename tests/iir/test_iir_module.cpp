// The incremental re-rendering module's frame: its query answers, controls,
// callbacks, execute dispatch, the default priority and memory-limit
// callbacks, and the interrupt and progress counting of a regeneration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iir/iir_module_fixture.h"
#include "quarn/rimaterial.h"
#include "quarn/risysprogress.h"

namespace {

using Create = RtIIRObject *(*)(void);
using Nothing = RtStatus (*)(void);

RtFunc callBackOf(RtControlId id) { return RiCallBackGet(id); }

// The module's own callback handler, reached through its query function.
RtProcCallBack handler() {
    // The query writes the handler's address into the function field of the data union, so it has
    // to be cast back to its real signature before it is called.
    RtData d{};
    RiEntryIIR(RI_QUERY_CALLBACK, &d);
    return reinterpret_cast<RtProcCallBack>(d.u.func);
}

// The 7 plays no part in the checks: SettingCallbacks only compares this function's address with
// what the callback table returns.
RtStatus customPriority(RtMaterial *, RtDouble, RtDouble, RtBitfield, RtNat32 *out) {
    *out = 7;
    return 0;
}

} // namespace

TEST_F(IIRModuleTest, QueryAnswers) {
    const struct {
        RtNat32 query;
        RtType type;
        RtNat32 value;
    } rows[] = {
        {RI_QUERY_INTERFACE_VERSION, RI_TYPE_INT32, 8},   {RI_QUERY_MODULE_ID, RI_TYPE_NAT32, 114},
        {RI_QUERY_VERSION, RI_TYPE_NAT32, 0x07041319u},  {RI_QUERY_MARKED_BUILD, RI_TYPE_BOOLEAN, 0},
    };
    // Every value is compared through the 32-bit unsigned member, including the signed and boolean
    // answers, because the members of the union share their storage.
    for (const auto &r : rows) {
        RtData d{};
        RiEntryIIR(r.query, &d);
        EXPECT_EQ(d.type, r.type) << r.query;
        EXPECT_EQ(d.u.n32, r.value) << r.query;
    }
    RtData name{};
    RiEntryIIR(RI_QUERY_NAME, &name);
    EXPECT_STREQ(name.u.str, "riiir");
    // Only the type of the answer is checked here; the control, callback and process text handlers
    // are called in other tests.
    for (RtNat32 q : {RI_QUERY_CONTROL_SET, RI_QUERY_CONTROL_GET, RI_QUERY_START, RI_QUERY_EXECUTE,
                      RI_QUERY_TERMINATE, RI_QUERY_UPDATE, RI_QUERY_CALLBACK, RI_QUERY_PROCESS_TEXT}) {
        RtData d{};
        RiEntryIIR(q, &d);
        EXPECT_EQ(d.type, (RtType)RI_TYPE_FUNC) << q;
    }
    for (RtNat32 q : {7u, 17u, 18u, 19u, 21u, 99u}) {
        // The type starts out as NAT32, so a query function that returned without touching the
        // data would fail here. An unknown query has to write the null type itself.
        RtData d{};
        d.type = RI_TYPE_NAT32;
        RiEntryIIR(q, &d);
        EXPECT_EQ(d.type, (RtType)RI_TYPE_NULL) << q;
    }
}

// Each row is read, set and read again. The value set always differs from the initial one (5
// becomes 9, 0 becomes 6), so a set that was accepted but dropped would show up in the second
// read.
TEST_F(IIRModuleTest, ControlsStartAtTheirDefaultsAndKeepWhatIsSet) {
    const struct {
        RtControlId id;
        RtType type;
        RtNat32 initial;
        RtNat32 set;
    } words[] = {
        {RI_CONTROL_IIR_INITIAL_INTERRUPT, RI_TYPE_NAT32, 1, 3},
        {RI_CONTROL_IIR_INTERRUPT_FREQUENCY, RI_TYPE_NAT32, 5, 9},
        {RI_CONTROL_IIR_INITIAL_PROGRESS, RI_TYPE_NAT32, 1, 2},
        {RI_CONTROL_IIR_PROGRESS_FREQUENCY, RI_TYPE_NAT32, 20, 40},
        {RI_CONTROL_IIR_OUTPUT, RI_TYPE_ENUM, 1, 3},
        {RI_CONTROL_IIR_DETECT_ONLY, RI_TYPE_ENUM, 0, 1},
        {RI_CONTROL_IIR_REGENERATE_FLAGS, RI_TYPE_BITFIELD, 0, 6},
    };
    for (const auto &w : words) {
        RtData d{};
        ASSERT_EQ(RiControlGet(w.id, &d), 0u) << std::hex << w.id;
        EXPECT_EQ(d.type, w.type) << std::hex << w.id;
        EXPECT_EQ(d.u.n32, w.initial) << std::hex << w.id;
        const RtData v = value(w.type, w.set);
        ASSERT_EQ(RiControlSet(w.id, &v), 0u) << std::hex << w.id;
        ASSERT_EQ(RiControlGet(w.id, &d), 0u);
        EXPECT_EQ(d.u.n32, w.set) << std::hex << w.id;
    }
    RtData offset{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_IIR_SHADE_OFFSET, &offset), 0u);
    // A control of type FLOAT carries its value in the double member of the union, hence the
    // comparison through u.d.
    EXPECT_EQ(offset.type, (RtType)RI_TYPE_FLOAT);
    EXPECT_DOUBLE_EQ(offset.u.d, 0.05);
    RtData material{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_IIR_EDIT_MATERIAL, &material), 0u);
    EXPECT_EQ(material.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ(material.u.ptr, nullptr);
    // Ids outside the table, straight to the module's handlers.
    RtData set{}, get{};
    RiEntryIIR(RI_QUERY_CONTROL_SET, &set);
    RiEntryIIR(RI_QUERY_CONTROL_GET, &get);
    const RtData v = value(RI_TYPE_NAT32, 1);
    RtData out{};
    // These calls bypass RiControlSet and RiControlGet, so the status is the module's own.
    // 0x20000012 is 18, the refusal the callback handler and the executes give, with bit 29 set as
    // well.
    for (RtControlId id : {0x720000u, 0x720009u, 0x720063u, 0x720065u}) {
        EXPECT_EQ(reinterpret_cast<RtProcControlSet>(set.u.func)(id, &v), 0x20000012u) << std::hex << id;
        EXPECT_EQ(reinterpret_cast<RtProcControlGet>(get.u.func)(id, &out), 0x20000012u) << std::hex << id;
    }
}

TEST_F(IIRModuleTest, ReadOnlyCallbacksHandOutTheObjectFunctions) {
    const struct {
        RtControlId id;
        RtFunc function;
    } rows[] = {
        {0x720002u, (RtFunc)RiIIRObjectCreate},     {0x720003u, (RtFunc)RiIIRObjectDestroy},
        {0x720004u, (RtFunc)RiIIRObjectSetControl}, {0x720005u, (RtFunc)RiIIRObjectGetControl},
        {0x720006u, (RtFunc)RiIIRObjectSave},       {0x720007u, (RtFunc)RiIIRObjectSet},
        {0x720008u, (RtFunc)RiIIRObjectGet},        {0x720009u, (RtFunc)RiIIRObjectDiskCache},
        {0x72000Au, (RtFunc)RiIIRObjectQuery},      {0x72000Bu, (RtFunc)RiIIRObjectRegenerate},
    };
    for (const auto &r : rows) EXPECT_EQ(callBackOf(r.id), r.function) << std::hex << r.id;
    // Saving through the callback is not supported; 0x72000D does nothing.
    auto save = reinterpret_cast<RtStatus (*)(RtIIRObject *, const char *)>(callBackOf(0x720006u));
    // The table above has matched this pointer with RiIIRObjectSave, so the refusal comes from
    // that function itself. It is answered even with a null object.
    EXPECT_EQ(save(nullptr, "x"), 0x20000102u);
    EXPECT_EQ(reinterpret_cast<Nothing>(callBackOf(0x72000Cu))(), 0x20000102u);
    EXPECT_EQ(reinterpret_cast<Nothing>(callBackOf(0x72000Du))(), 0u);
    // The callback's object functions work on the module's objects.
    RtIIRObject *o = reinterpret_cast<Create>(callBackOf(0x720002u))();
    // Stops the test on null, since the calls below pass the object on. They run in order of its
    // life: made current, read back, then destroyed while it is still current.
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(reinterpret_cast<RtStatus (*)(RtIIRObject *)>(callBackOf(0x720007u))(o), 0u);
    EXPECT_EQ(RiIIRObjectGet(), o);
    EXPECT_EQ(reinterpret_cast<RtStatus (*)(RtIIRObject *)>(callBackOf(0x720003u))(o), 0u);
}

// The first argument of the handler selects the direction: 1 sets the callback, 0 reads it. Only
// the priority and memory-limit callbacks come with defaults here, and neither can be set to null.
TEST_F(IIRModuleTest, SettingCallbacks) {
    RtProcCallBack h = handler();
    // Defaults are there from the start.
    EXPECT_EQ(callBackOf(RI_CALLBACK_IIR_PRIORITY), (RtFunc)iir::defaultPriority);
    EXPECT_EQ(callBackOf(RI_CALLBACK_IIR_MEMORY_LIMIT), (RtFunc)iir::defaultMemoryLimit);
    RtFunc none = nullptr, mine = (RtFunc)customPriority;
    const struct {
        RtControlId id;
        RtFunc function;
        RtStatus answer;
    } rows[] = {
        {RI_CALLBACK_IIR_PRIORITY, none, 18},      {RI_CALLBACK_IIR_MEMORY_LIMIT, none, 18},
        {RI_CALLBACK_IIR_CREATE, mine, 18},        {RI_CALLBACK_IIR_NOTHING, mine, 18},
        {0x72000Fu, mine, 18},                     {0x720000u, mine, 18},
        {RI_CALLBACK_IIR_PRIORITY, mine, 0},
    };
    for (const auto &r : rows) {
        // The handler takes a pointer to a non-const function pointer, so the constant row is
        // copied first.
        RtFunc f = r.function;
        EXPECT_EQ(h(1, r.id, &f), r.answer) << std::hex << r.id;
    }
    // The last row is the only accepted one, so the new function must be in place now, while the
    // refused write to the create callback must have left RiIIRObjectCreate there.
    EXPECT_EQ(callBackOf(RI_CALLBACK_IIR_PRIORITY), mine);
    EXPECT_EQ(callBackOf(RI_CALLBACK_IIR_CREATE), (RtFunc)RiIIRObjectCreate);
    RtFunc f = nullptr;
    EXPECT_EQ(h(0, 0x72000Fu, &f), 18u);
}

TEST_F(IIRModuleTest, ExecuteNeedsAKnownIdAndACurrentObject) {
    // Both causes answer 18, so they are tested apart: first known ids with no current object,
    // then, once an object is set, ids outside the range 0x720001 to 0x720006.
    for (RtNat32 id = 0x720001u; id <= 0x720006u; ++id) EXPECT_EQ(RiModuleExecute(114, id), 18u) << std::hex << id;
    RtIIRObject *o = object();
    ASSERT_EQ(RiIIRObjectSet(o), 0u);
    for (RtNat32 id : {0x720000u, 0x720007u, 0x720064u}) EXPECT_EQ(RiModuleExecute(114, id), 18u) << std::hex << id;
    // A regeneration of an object without a cache.
    EXPECT_EQ(RiModuleExecute(114, RI_EXECUTE_IIR_REGENERATE), 18u);
    EXPECT_EQ(RiIIRObjectRegenerate(o), 18u);
    // The refused executes and regenerations leave the current object as it was.
    EXPECT_EQ(RiIIRObjectGet(), o);
}

TEST_F(IIRModuleTest, ProcessNamesOfTheProgressKinds) {
    RtData text{};
    RiEntryIIR(RI_QUERY_PROCESS_TEXT, &text);
    auto name = reinterpret_cast<RtProcProcessText>(text.u.func);
    RtIIRState *s = iir::state();
    ASSERT_NE(s, nullptr);
    char buffer[64];
    // The handler takes no kind as an argument; it reads it from the shared module state, which is
    // why the test writes the field before each call.
    s->progressKind = RI_PROGRESS_IIR_REGENERATION;
    EXPECT_STREQ(name(buffer), "IIR - regeneration");
    s->progressKind = RI_PROGRESS_IIR_CACHE_RENDER;
    EXPECT_STREQ(name(buffer), "IIR - cache rendering");
}

// The rows for an ordinary material follow 24750 * level + 247.5 * share + 1000, where the flags
// choose a level from 3 down to 0. A share of 10 at level 3 gives 74250 + 2475 + 1000 = 77725.
// With a share of 100 the same sum reaches 100000, the background's priority, and the edited
// material lies one above that.
TEST_F(IIRModuleTest, DefaultPriorities) {
    RtMaterial *edited = RiMaterialCreate(), *other = RiMaterialCreate();
    ASSERT_NE(edited, nullptr);
    const RtData editing = [&] {
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = edited;
        return d;
    }();
    ASSERT_EQ(RiControlSet(RI_CONTROL_IIR_EDIT_MATERIAL, &editing), 0u);
    const struct {
        RtMaterial *material;
        double share;
        RtBitfield flags;
        RtNat32 priority;
    } rows[] = {
        {nullptr, 50.0, 0, 100000},                            // background
        {edited, 1.0, 0, 100001},                              // the material being edited
        {other, 10.0, 0, 24750 * 3 + 2475 + 1000},             // no change of the children
        {other, 10.0, 0x10000, 24750 * 2 + 2475 + 1000},       // light terms reset
        {other, 10.0, 0x20000, 24750 * 1 + 2475 + 1000},       // a child changed
        {other, 10.0, 0x28000, 2475 + 1000},                   // ... and child sets dropped
        {other, 100.0, 0x30000, 24750 * 1 + 24750 + 1000},
    };
    for (const auto &r : rows) {
        RtNat32 p = 0;
        // The same share goes into both double arguments, so the expected numbers don't tell which
        // of the two the callback uses.
        EXPECT_EQ(iir::defaultPriority(r.material, r.share, r.share, r.flags, &p), 0u);
        EXPECT_EQ(p, r.priority) << r.share << " " << std::hex << r.flags;
    }
    RiMaterialDestroy(edited);
    RiMaterialDestroy(other);
    // The control would otherwise go on holding the address of the destroyed material, so it is
    // put back to a null pointer of the type it had at the start.
    const RtData none{};
    RtData cleared = none;
    cleared.type = RI_TYPE_GENERICPTR;
    RiControlSet(RI_CONTROL_IIR_EDIT_MATERIAL, &cleared);
}

TEST_F(IIRModuleTest, DefaultMemoryLimitGoesOn) {
    // The answer starts at 3, a value that stops caching, so the callback has to write the 1
    // itself. The limit is passed by pointer as well and must come back unchanged.
    RtNat32 limit = 1000, answer = 3;
    RtData memory{};
    EXPECT_EQ(iir::defaultMemoryLimit(nullptr, &limit, &answer, &memory), 0u);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(limit, 1000u);
}

// ---- Interrupts and progress of a regeneration ----------------------------------------

namespace {

int g_checks = 0;
// The count is raised before it is compared, so it is at least 1 and -1 never matches: no check
// interrupts.
int g_interruptAt = -1;
std::vector<RtNat32> g_reports;

RtStatus countingInterrupt() {
    ++g_checks;
    return g_checks == g_interruptAt ? 1 : 0;
}

RtStatus recordProgress(RtNat32 id, const RtData *v) {
    // Reports of other modules are dropped. The low 16 bits that are kept hold the kind in the
    // upper byte and the phase in the lower one, so 0x0105 is kind 1, phase 5.
    if (RI_ID_MODULE(id) == RI_MODULE_IIR) g_reports.push_back(id & 0xFFFFu);
    (void)v;
    return 0;
}

} // namespace

TEST_F(IIRModuleTest, InterruptChecksAndProgressReportsFollowTheFrequencies) {
    RtIIRState *s = iir::state();
    ASSERT_NE(s, nullptr);
    const RtData on = value(RI_TYPE_BOOLEAN, 1), mask = value(RI_TYPE_BITFIELD, 0xFEu);
    RiProgressControlSet(RI_MODULE_IIR, RI_PROGRESS_ENABLED, &on);
    RiProgressControlSet(RI_MODULE_IIR, RI_PROGRESS_MASK, &mask);
    RtFunc saved = RiCallBackGet(RI_CALLBACK_PROGRESS);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_PROGRESS, (RtFunc)recordProgress), 0u);
    // The test replaces the interrupt function and the status word in the shared state, so both
    // are kept for putting back at the end.
    auto savedInterrupt = s->interrupt;
    RtStatus *savedWord = s->statusWord;
    RtStatus word = 0;
    s = iir::state();
    s->interrupt = countingInterrupt;
    s->statusWord = &word;
    g_checks = 0;
    g_interruptAt = -1;
    g_reports.clear();
    // Frequencies 5 and 20, both initial values 1 (the defaults).
    iir::progressBegin(s, 100);
    std::vector<int> checkedAfter, reportedAfter;
    for (int row = 1; row <= 45; ++row) {
        // Counts taken before the row show whether this very row caused a check or a report; what
        // progressBegin reported is already included in them.
        const int checks = g_checks;
        const size_t reports = g_reports.size();
        EXPECT_EQ(iir::progressRow(s), 0u);
        if (g_checks != checks) checkedAfter.push_back(row);
        if (g_reports.size() != reports) reportedAfter.push_back(row);
    }
    iir::progressEnd(s);
    // The first check comes at row 1, the initial value, and then every 5 rows; the next would be
    // row 46, past the loop. Reports likewise go 1, 21, 41, with the next at 61.
    EXPECT_EQ(checkedAfter, (std::vector<int>{1, 6, 11, 16, 21, 26, 31, 36, 41}));
    EXPECT_EQ(reportedAfter, (std::vector<int>{1, 21, 41}));
    // Begin reports phase 3 then 5; end reports 5 then 9; all of kind 1.
    ASSERT_GE(g_reports.size(), 4u);
    EXPECT_EQ(g_reports[0], 0x0103u);
    EXPECT_EQ(g_reports[1], 0x0105u);
    EXPECT_EQ(g_reports.back(), 0x0109u);
    EXPECT_EQ(g_reports[g_reports.size() - 2], 0x0105u);
    // An interrupt answers 64 for that row and marks the status word.
    g_checks = 0;
    // The second check is the one that interrupts. Checks fall on rows 1 and 6, so five rows
    // answer 0 and the sixth answers 64, which is the same bit 0x40 that is set in the status
    // word.
    g_interruptAt = 2;
    iir::progressBegin(s, 10);
    std::vector<RtStatus> answers;
    for (int row = 1; row <= 6; ++row) answers.push_back(iir::progressRow(s));
    EXPECT_EQ(answers, (std::vector<RtStatus>{0, 0, 0, 0, 0, 64}));
    EXPECT_EQ(word & 0x40u, 0x40u);
    s->interrupt = savedInterrupt;
    // The state points at a local variable until here, so the old pointer has to be back before
    // the test returns.
    s->statusWord = savedWord;
    RiCallBackSet(RI_CALLBACK_PROGRESS, saved);
}

