// The render style editor (kind 89): the embedded shader editor, the view's
// style or a private one, and the following of the session view.

#include "fw/shdr_kinds.h"
#include "quarn/riitface.h"
#include "renderopts/rop_fixture.h"

namespace {

class RopStyleTest : public ropfix::Fixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ropfix::Fixture::SetUp());
        RegisterShaderEditorKinds();
        RfApp()->RegisterObject(RC_KIND_WIDGET, 89, RfCreateRenderOptionsStyle, "Render Style Options");
    }
    void TearDown() override {
        widgets.clear();
        pump();
        for (RtEntity *e : styles) RiEntityDestroy(e);
        styles.clear();
        ropfix::Fixture::TearDown();
    }
    RtEntity *style() {
        RtEntity *e =
            RiEntityCreateRenderStyle((RtConstGString) "Shaded", RiInterfaceCreate(RI_INTERFACE_RENDER_STYLE, "simple shaded"));
        EXPECT_NE(e, nullptr);
        if (e) styles.push_back(e);
        return e;
    }
    static RtEntity *styleOf(RtEntity *view) {
        RtData d{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(view, RC_RENDEROPTS_VAR_STYLE, &d)));
        return static_cast<RtEntity *>(d.u.ptr);
    }
    std::vector<RtEntity *> styles;
};

TEST_F(RopStyleTest, TheShaderEditorCoversTheStaticInItsContainer) {
    RtEntity *v = view(0x200001u, true);
    ASSERT_NE(v, nullptr);
    auto *w = open<RcWidgetRenderOptionsStyle, RcRenderOptionsStyle>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->SessionView(), v);
    ASSERT_NE(w->Container(), nullptr);
    ASSERT_NE(w->Editor(), nullptr);
    auto *editor = dynamic_cast<RcWidgetShaderEditor *>(w->Editor());
    ASSERT_NE(editor, nullptr);
    WcWnd *holder = w->GetDlgItem(50000);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(w->Container()->GetWindow()->GetParent(), holder);
    EXPECT_EQ(editor->GetWindow()->GetParent(), w->Container()->GetWindow());
    // Laid out into the host: the static and the container share one size.
    w->RFM_ParentNotify(0);
    pump();
    WnRect a{}, b{};
    holder->GetClientRect(&a);
    w->Container()->GetWindow()->GetClientRect(&b);
    EXPECT_GT(a.right, 0);
    EXPECT_EQ(a.right - a.left, b.right - b.left);
    EXPECT_EQ(a.bottom - a.top, b.bottom - b.top);
}

TEST_F(RopStyleTest, AViewWithoutStyleGetsAPrivateOneOnlyWhenItIsNotEmpty) {
    RtEntity *first = view(0x200001u, true);
    ASSERT_NE(first, nullptr);
    auto *w = open<RcWidgetRenderOptionsStyle, RcRenderOptionsStyle>();
    ASSERT_NE(w, nullptr);
    // The kit has no "execute" post-process shader: the private style the
    // widget would offer cannot be made, and the view is left alone.
    EXPECT_TRUE(w->IsPrivate());
    EXPECT_FALSE(w->IsAttached());
    EXPECT_EQ(w->StyleEntity(), nullptr);
    w->RFM_EntityChanged(nullptr, 32);
    EXPECT_FALSE(w->IsAttached());
    EXPECT_EQ(styleOf(first), nullptr);

    // Only the current-view exchange moves it, to a view or to none.
    RtEntity *second = view(0x200001u, false);
    RtEntity *shaded = style();
    w->RFM_ExchangeEntity(first, second, 0x123);
    EXPECT_EQ(w->SessionView(), first);
    w->RFM_ExchangeEntity(first, shaded, RC_RENDEROPTS_VAR_CURRENT_VIEW);
    EXPECT_EQ(w->SessionView(), first);
    w->RFM_ExchangeEntity(first, second, RC_RENDEROPTS_VAR_CURRENT_VIEW);
    EXPECT_EQ(w->SessionView(), second);
    EXPECT_TRUE(w->IsPrivate());
    w->RFM_ExchangeEntity(second, nullptr, RC_RENDEROPTS_VAR_CURRENT_VIEW);
    EXPECT_EQ(w->SessionView(), nullptr);
    EXPECT_FALSE(w->IsPrivate());
    EXPECT_EQ(w->StyleEntity(), nullptr);
}

TEST_F(RopStyleTest, EmptyStylesAreNoneAndUnreadableOnes) {
    RtEntity *shaded = style();
    ASSERT_NE(shaded, nullptr);
    EXPECT_EQ(RfRenderStyleIsEmpty(nullptr), 1);
    EXPECT_EQ(RfRenderStyleIsEmpty(shaded), 0);
    RtEntity *v = view(0x200001u, false);
    EXPECT_EQ(RfRenderStyleIsEmpty(v), 1);
    EXPECT_EQ(RfCreateRenderOptionsStyle(nullptr, &host, "x", 0, 1), 0x40000002u);
}

}   // namespace
