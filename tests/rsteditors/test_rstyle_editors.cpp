// The render-style, radiosity-reference and view editors: their check
// boxes against the entity's flag word, the extra controls and the
// exchange refresh.

#include "rst_fixture.h"

namespace {

constexpr RtNat32 RSTY_STYLE_FLAGS = 0x1108005u, RSTY_VIEW_FLAGS = 0x170C001u;
constexpr uint32_t RSTY_CHANGE_CODE = 0x100000u;

class RstyleEditors : public rstfix::Fixture {
protected:
    RtEntity *style(RtNat32 word) {
        RtEntity *e = keep(RiEntityCreateRenderStyle((RtConstGString) "Style",
                                                     RiInterfaceCreate(RI_INTERFACE_RENDER_STYLE, "simple shaded")));
        EXPECT_NE(e, nullptr);
        if (e) setFlags(e, RSTY_STYLE_FLAGS, word);
        return e;
    }
    RcWidgetRenderStyleEditor *styleEditor(RtEntity *e) {
        auto *w = open<RcWidgetRenderStyleEditor>();
        EXPECT_EQ(w->ShowExtControls(1), 0u);
        w->SetSessionView(sessionView(), 0);
        w->SetEntity(e, 0);
        pump();
        return w;
    }
    static RcFlagEditor *editorOf(RcBaseWindow *w) { return dynamic_cast<RcFlagEditor *>(w->GetWindow()); }
};

TEST_F(RstyleEditors, RenderStyleBoxesWriteTheWholeFlagWord) {
    RtEntity *e = style(0x11);
    ASSERT_NE(e, nullptr);
    auto *w = styleEditor(e);
    ASSERT_NE(editorOf(w), nullptr);
    EXPECT_EQ(editorOf(w)->GetEntity(), e);
    EXPECT_TRUE(checked(w, 50001));
    EXPECT_FALSE(checked(w, 50002));
    EXPECT_TRUE(checked(w, 50003));
    for (int id : {50000, 50001, 50002, 50003}) EXPECT_TRUE(control(w, id)->IsWindowEnabled()) << id;

    const size_t before = host.count(RFM_ID_UPDATEENTITYCHANGED);
    click(w, 50002);
    EXPECT_EQ(flags(e, RSTY_STYLE_FLAGS), 0x19u);
    EXPECT_TRUE(checked(w, 50002));
    click(w, 50001);
    EXPECT_EQ(flags(e, RSTY_STYLE_FLAGS), 0x18u);
    EXPECT_FALSE(checked(w, 50001));
    ASSERT_EQ(host.count(RFM_ID_UPDATEENTITYCHANGED), before + 2);
    EXPECT_EQ(host.ups.back().a, (uintptr_t)editorOf(w)->GetSessionView());
    EXPECT_EQ(host.ups.back().b, RSTY_CHANGE_CODE);
}

// An entity of another type leaves the editor as it was; a click without
// an entity changes nothing but still tells the parent.
TEST_F(RstyleEditors, OtherTypesAreIgnoredAndAClickWithoutEntityWritesNothing) {
    auto *w = open<RcWidgetRenderStyleEditor>();
    w->ShowExtControls(1);
    w->SetSessionView(sessionView(), 0);
    RtEntity *scene = keep(RiEntityCreateScene((RtConstGString) "Scene"));
    ASSERT_NE(scene, nullptr);
    w->SetEntity(scene, 0);
    pump();
    EXPECT_EQ(editorOf(w)->GetEntity(), nullptr);
    EXPECT_FALSE(control(w, 50002)->IsWindowEnabled());
    const size_t before = host.count(RFM_ID_UPDATEENTITYCHANGED);
    editorOf(w)->SendMessage(WN_WM_COMMAND, WN_MAKEWPARAM(50002, WN_BN_CLICKED), 0);
    pump();
    EXPECT_EQ(host.count(RFM_ID_UPDATEENTITYCHANGED), before + 1);
}

// When the entity's flag word cannot be read the boxes show it as zero and
// a click goes through (refresh and notice) without a write.
TEST_F(RstyleEditors, AFailedReadIsNotFollowedByAWrite) {
    RtEntity *e = style(0x11);
    ASSERT_NE(e, nullptr);
    RtEntity *ref = RiEntityCreateReference((RtConstGString) "Ref", e);
    ASSERT_NE(ref, nullptr);
    auto *w = styleEditor(ref);
    ASSERT_EQ(editorOf(w)->GetEntity(), ref);
    EXPECT_TRUE(checked(w, 50001));
    // The referred style goes: the reference can no longer be read.
    entities.clear();
    RiEntityDestroy(e);
    RtData v{};
    if (RiEntityGetVariable(ref, RSTY_STYLE_FLAGS, &v) == 0) {
        RiEntityDestroy(ref);
        GTEST_SKIP() << "the reference still reads";
    }
    click(w, 50002);
    EXPECT_FALSE(checked(w, 50001));   // shown as zero
    EXPECT_NE(RiEntityGetVariable(ref, RSTY_STYLE_FLAGS, &v), 0u);
    widgets.clear();
    RiEntityDestroy(ref);
}

// An edited entity that is removed or deleted is dropped: a later click
// writes nothing to it.
TEST_F(RstyleEditors, ARemovedOrDeletedEntityIsDropped) {
    for (int deleted : {0, 1}) {
        SCOPED_TRACE(deleted);
        RtEntity *e = style(0x11);
        auto *w = styleEditor(e);
        if (deleted)
            editorOf(w)->RFM_DeleteEntity(e, "Style");
        else
            editorOf(w)->RFM_RemoveEntity(nullptr, e);
        EXPECT_EQ(editorOf(w)->GetEntity(), nullptr);
        for (int id : {50000, 50001, 50002, 50003}) EXPECT_FALSE(control(w, id)->IsWindowEnabled()) << id;
        editorOf(w)->SendMessage(WN_WM_COMMAND, WN_MAKEWPARAM(50002, WN_BN_CLICKED), 0);
        EXPECT_EQ(flags(e, RSTY_STYLE_FLAGS), 0x11u);
    }
}

TEST_F(RstyleEditors, ExtraControlsFollowTheStyleBitAndStackStandardAutoActive) {
    RtEntity *e = style(0);
    auto *w = styleEditor(e);
    for (int id : {50000, 50001, 50002, 50003}) EXPECT_TRUE(control(w, id)->IsWindowVisible()) << id;
    EXPECT_EQ(editorOf(w)->GetExtControls(), 1);
    auto top = [&](int id) {
        WnRect r{};
        control(w, id)->GetWindowRect(&r);
        return r.top;
    };
    EXPECT_LT(top(50001), top(50003));
    EXPECT_LT(top(50003), top(50002));
    // Below the shader editor.
    ASSERT_NE(w->GetShaderEditor(), nullptr);
    WnRect se{};
    w->GetShaderEditor()->GetWindow()->GetWindowRect(&se);
    EXPECT_LE(se.bottom, top(50000));

    EXPECT_EQ(w->ShowExtControls(0), 0u);
    pump();
    EXPECT_EQ(editorOf(w)->GetExtControls(), 0);
    for (int id : {50000, 50001, 50002, 50003}) EXPECT_FALSE(control(w, id)->IsWindowVisible()) << id;

    auto *r = open<RcWidgetRadiosityRefEditor>();
    EXPECT_FALSE(control(r, 50001)->IsWindowVisible());
    r->ShowExtControls(1);
    pump();
    EXPECT_TRUE(control(r, 50001)->IsWindowVisible());
    // The radiosity reference's shader editor has its shader combo off.
    ASSERT_NE(r->GetShaderEditor(), nullptr);
    EXPECT_NE(r->GetShaderEditor()->GetStyle() & (uint64_t{1} << 34), 0u);
    EXPECT_EQ(w->GetShaderEditor()->GetStyle() & (uint64_t{1} << 34), 0u);
}

TEST_F(RstyleEditors, ViewEditorShowsAutoFitAlwaysAndWritesItsBit) {
    auto *w = open<RcWidgetViewEditor>();
    EXPECT_TRUE(control(w, 50000)->IsWindowVisible());
    EXPECT_FALSE(control(w, 50000)->IsWindowEnabled());
    EXPECT_NE(w->GetShaderEditor(), nullptr);
    RtEntity *view = keep(RiEntityCreateView((RtConstGString) "View", RiInterfaceCreate(RI_INTERFACE_VIEW, "pinhole view")));
    if (!view) GTEST_SKIP() << "no view configuration here";
    const RtNat32 start = flags(view, RSTY_VIEW_FLAGS);
    w->SetSessionView(sessionView(), 0);
    w->SetEntity(view, 0);
    pump();
    EXPECT_TRUE(control(w, 50000)->IsWindowEnabled());
    EXPECT_EQ(checked(w, 50000), (start & 1) != 0);
    click(w, 50000);
    EXPECT_EQ(flags(view, RSTY_VIEW_FLAGS), start ^ 1u);
}

// Exchanging a render style refreshes: a flag changed behind the editor's
// back shows; exchanging anything else does not refresh.
TEST_F(RstyleEditors, ExchangingARenderStyleRefreshes) {
    RtEntity *e = style(0x1);
    auto *w = styleEditor(e);
    EXPECT_FALSE(checked(w, 50002));
    setFlags(e, RSTY_STYLE_FLAGS, 0x9);
    RtEntity *scene = keep(RiEntityCreateScene((RtConstGString) "Scene"));
    editorOf(w)->RFM_ExchangeEntity(nullptr, scene, 0x400);
    EXPECT_FALSE(checked(w, 50002));
    editorOf(w)->RFM_ExchangeEntity(nullptr, e, 0x400);
    EXPECT_TRUE(checked(w, 50002));
}

}   // namespace

// Font configuration keeps its caches to the end of the program.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
