// The advanced renderer's module frame: queries, controls, callbacks and the
// progress names of its modes.
#include "render/adv_fixture.h"

namespace {

using AdvRenModule = AdvRenderTest;

RtData query(RtNat32 q) {
    RtData d{};
    EXPECT_EQ(RiEntryAdvancedRenderer(q, &d), 0u);
    return d;
}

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
        if (r.type == RI_TYPE_FLOAT) EXPECT_DOUBLE_EQ(d.u.d, r.d);
        else EXPECT_EQ(d.u.n32, r.n);
    }
    RtData d{};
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
