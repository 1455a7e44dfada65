// The advanced renderer's module frame: queries, controls, callbacks and the
// progress names of its modes.
#include "render/adv_fixture.h"

namespace {

using AdvRenModule = AdvRenderTest;

// The status check is an EXPECT because gtest's ASSERT macros need a function returning void.
// After a failed query the caller still gets a value-initialised RtData, and the test is already
// marked as failed.
RtData query(RtNat32 q) {
    RtData d{};
    EXPECT_EQ(RiEntryAdvancedRenderer(q, &d), 0u);
    return d;
}

// Query 20 hands back a function, not a string, so the name is fetched by calling it with null. A
// missing function gives a null result, which EXPECT_STREQ reports as a mismatch instead of
// crashing.
const char *processName() {
    RtData d = query(20);
    auto fn = reinterpret_cast<RtProcProcessText>(d.u.func);
    return fn ? fn(nullptr) : nullptr;
}

TEST_F(AdvRenModule, AnswersItsIdentity) {
    EXPECT_EQ(query(4).u.n32, 32u);
    EXPECT_STREQ(static_cast<const char *>(query(6).u.ptr), "rirenadv");
    EXPECT_EQ(query(3).u.n32, 8u);
    EXPECT_EQ(query(13).u.n32, 0x07041319u);
}

TEST_F(AdvRenModule, ControlsHaveTheirDefaultsAndTypes) {
    // Only one of n and d counts in a row, chosen by type; the other is a filler 0.
    struct Row {
        RtControlId id;
        RtType type;
        RtNat32 n;
        double d;
    };
    const Row rows[] = {
        {RI_CONTROL_ADVREN_SPAN_FIRST_CHECK, RI_TYPE_NAT32, 1, 0},
        {RI_CONTROL_ADVREN_SPAN_CHECK_INTERVAL, RI_TYPE_NAT32, 1, 0},
        {RI_CONTROL_ADVREN_FULL_FIRST_CHECK, RI_TYPE_NAT32, 1, 0},
        {RI_CONTROL_ADVREN_FULL_CHECK_INTERVAL, RI_TYPE_NAT32, 1, 0},
        {RI_CONTROL_ADVREN_MERGE_THRESHOLD, RI_TYPE_FLOAT, 0, 0.99},
        {RI_CONTROL_ADVREN_FACING_THRESHOLD, RI_TYPE_FLOAT, 0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        RtData d{};
        ASSERT_EQ(RiControlGet(r.id, &d), 0u);
        EXPECT_EQ(d.type, r.type);
        // RI_TYPE_FLOAT values are held as a double in u.d, the counts in u.n32, so the type
        // decides which union member may be read.
        if (r.type == RI_TYPE_FLOAT) EXPECT_DOUBLE_EQ(d.u.d, r.d);
        else EXPECT_EQ(d.u.n32, r.n);
    }
    RtData d{};
    // Ids that belong to no control are refused with status 18.
    EXPECT_EQ(RiControlGet(0x200007u, &d), 18u);
    EXPECT_EQ(RiControlGet(0x200000u, &d), 18u);
    // A negative merge threshold is kept as given.
    RtData minus{};
    minus.type = RI_TYPE_FLOAT;
    minus.u.d = -1;
    ASSERT_EQ(RiControlSet(RI_CONTROL_ADVREN_MERGE_THRESHOLD, &minus), 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_ADVREN_MERGE_THRESHOLD, &d), 0u);
    EXPECT_DOUBLE_EQ(d.u.d, -1.0);
}

TEST_F(AdvRenModule, CallbacksAreGetOnly) {
    for (RtNat32 id = 0x200001u; id <= 0x200004u; ++id) {
        RtFunc f = nullptr;
        f = RiCallBackGet(id);
        EXPECT_NE(f, nullptr) << std::hex << id;
        // The set is tried with the pointer just read, so even a call that wrongly succeeded would
        // leave the same callback in place.
        EXPECT_NE(RiCallBackSet(id, f), 0u);
    }
    EXPECT_EQ(RiCallBackGet(0x200005u), nullptr);
    // Outside a full render there is no current fragment.
    EXPECT_EQ(reinterpret_cast<RtAdvFragmentCoverage>(RiCallBackGet(RI_CALLBACK_ADVREN_FRAGMENT_COVERAGE))(), 0.0);
    EXPECT_EQ(reinterpret_cast<RtAdvFragmentPrimitive>(RiCallBackGet(RI_CALLBACK_ADVREN_FRAGMENT_PRIMITIVE))(), nullptr);
    EXPECT_EQ(reinterpret_cast<RtAdvFragmentPolygon>(RiCallBackGet(RI_CALLBACK_ADVREN_FRAGMENT_POLYGON))(), nullptr);
}

TEST_F(AdvRenModule, ProgressNamesFollowTheLastRender) {
    camera(8, 6);
    setScene();
    struct Row {
        RtNat32 id;
        const char *name;
    };
    const Row rows[] = {
        {RI_EXECUTE_ADVREN_INTERMEDIATE, "Intermediate"}, {RI_EXECUTE_ADVREN_PREVIEW, "Preview"},
        {RI_EXECUTE_ADVREN_SIMPLE, "Simple"},             {RI_EXECUTE_ADVREN_FULL, "Full"},
        {RI_EXECUTE_ADVREN_SHADOW_MAP, "Shadow Map"},
    };
    // The name is asked for after each render, so a name left over from the previous row would
    // fail. The shadow map goes through renderDepths because its result is depths, not a colour
    // picture.
    for (const Row &r : rows) {
        StdPicture pic;
        if (r.id == RI_EXECUTE_ADVREN_SHADOW_MAP) {
            std::vector<double> depths;
            ASSERT_EQ(renderDepths(depths, 8, 6), 0u);
        } else {
            ASSERT_EQ(render(r.id, pic, 8, 6), 0u);
        }
        EXPECT_STREQ(processName(), r.name);
    }
}

} // namespace

namespace {

// Shared with countingCheck, which takes no arguments. A negative g_interruptAt never interrupts;
// otherwise the check with that number, counted from 1, and all later ones ask for a stop.
int g_checks = 0, g_interruptAt = -1;
RtInt32 countingCheck() {
    ++g_checks;
    return g_interruptAt >= 0 && g_checks >= g_interruptAt ? 1 : 0;
}

TEST_F(AdvRenModule, InterruptChecksFollowTheModeControlsAndStopTheRender) {
    camera(16, 24);
    triangle({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{0, 3, 0}}, {StdPos{0, 1, 0}, StdPos{0, 1, 0}, StdPos{0, 1, 0}});
    setScene();
    ASSERT_EQ(renderToImage(RI_EXECUTE_ADVREN_PREVIEW, 16, 24), 0u);
    const RtFunc saved = RiDriverGetCallBack(driver, 0x1A001Au);
    ASSERT_EQ(RiDriverSetCallBack(driver, 0x1A001Au, (RtFunc)countingCheck), 0u);
    RiSystemUpdate();
    // The last two fields are the expected results: how many times the callback runs, and what
    // RiExecute returns.
    struct Row {
        RtNat32 id, firstControl, intervalControl, first, interval;
        int interruptAt, checks;
        RtStatus status;
    };
    const Row rows[] = {
        // A check falls when the countdown from "first" runs out, then every interval + 1 lines.
        {RI_EXECUTE_ADVREN_PREVIEW, RI_CONTROL_ADVREN_SPAN_FIRST_CHECK, RI_CONTROL_ADVREN_SPAN_CHECK_INTERVAL, 1, 1, -1, 12, 0},
        {RI_EXECUTE_ADVREN_SIMPLE, RI_CONTROL_ADVREN_SPAN_FIRST_CHECK, RI_CONTROL_ADVREN_SPAN_CHECK_INTERVAL, 1, 4, -1, 5, 0},
        {RI_EXECUTE_ADVREN_FULL, RI_CONTROL_ADVREN_FULL_FIRST_CHECK, RI_CONTROL_ADVREN_FULL_CHECK_INTERVAL, 0, 7, -1, 3, 0},
        {RI_EXECUTE_ADVREN_FULL, RI_CONTROL_ADVREN_FULL_FIRST_CHECK, RI_CONTROL_ADVREN_FULL_CHECK_INTERVAL, 1, 1, 2, 2, 64},
    };
    RtData word{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word), 0u);
    // The control yields the address of the status word, so one lookup serves the whole loop and
    // each read below sees the latest render's value.
    auto *status = static_cast<RtNat32 *>(word.u.ptr);
    ASSERT_NE(status, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.id << std::dec << " " << r.first << "/" << r.interval);
        setNat(r.firstControl, r.first);
        setNat(r.intervalControl, r.interval);
        // Both globals are set before each render, since the count would otherwise carry over from
        // the row before.
        g_checks = 0;
        g_interruptAt = r.interruptAt;
        EXPECT_EQ(RiExecute(r.id), r.status);
        EXPECT_EQ(g_checks, r.checks);
        // Bit 0x40 must be set after the interrupted render and clear again after the completed
        // ones.
        EXPECT_EQ(*status & 0x40u, r.status ? 0x40u : 0u);
        // Back to 1, the default of all four check controls.
        setNat(r.firstControl, 1);
        setNat(r.intervalControl, 1);
    }
    // After the last row g_checks and g_interruptAt are both 2, so countingCheck left in place
    // would interrupt any further render that calls it.
    RiDriverSetCallBack(driver, 0x1A001Au, saved);
    RiSystemUpdate();
}

} // namespace

namespace {

// Constant colour for every ray: 0.2, 0.4 and 0.6 times 255 give the bytes 51, 102 and 153
// expected below.
RtStatus sky(void *, RtShadingGlobals *g, void *) {
    g->Cb[0] = 0.2, g->Cb[1] = 0.4, g->Cb[2] = 0.6;
    return 0;
}

// The same function is installed under a single entry number, so only that number differs between
// the shaders. Entry 2 colours the preview but leaves the full render black, and entry 3 alone
// leaves the preview black.
TEST_F(AdvRenModule, BackgroundsNeedTheEntryOfTheMode) {
    struct Row {
        const char *name;
        RtNat32 entry;  // the only entry the shader has
        RtNat32 id;
        std::array<int, 3> bytes;
    };
    const Row rows[] = {
        {"advren point sky", 2, RI_EXECUTE_ADVREN_PREVIEW, {51, 102, 153}},
        {"advren point sky", 2, RI_EXECUTE_ADVREN_FULL, {0, 0, 0}},
        {"advren filtered sky", 3, RI_EXECUTE_ADVREN_PREVIEW, {0, 0, 0}},
    };
    camera(8, 6);
    setScene();
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.name << " " << std::hex << r.id);
        // The first two rows share a name, so the second finds the prototype already registered
        // and only creates another shader from it.
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_BACKGROUND, r.name)) {
            RtStatus st = createShader(RI_SHADER_CLASS_BACKGROUND, r.name, {});
            const RtData p = makeFunc((RtFunc)sky);
            // The entry is set between creating the prototype and committing it, and the status
            // from the creation is passed on to the commit.
            RiShaderSetEntry(r.entry, &p);
            ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
        }
        RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, r.name);
        ASSERT_NE(shader, nullptr);
        shaders.push_back(shader);
        ASSERT_EQ(RiBackgroundSet(shader), 0u);
        StdPicture pic;
        ASSERT_EQ(render(r.id, pic, 8, 6), 0u);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(pic.at(x, y, c), r.bytes[(size_t)c]) << x << "," << y;
        // The scene's background is left as it was.
        EXPECT_EQ(RiBackgroundGet(), shader);
    }
}

} // namespace
