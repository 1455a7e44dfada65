// test_shdreditor.cpp - the shader editor's composition: its layout under
// the options, what it passes to its argument editor and how it replaces
// the argument editor.

#include <gtest/gtest.h>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "sed_fixture.h"

namespace {

using sedfix::Told;

class ShdrEditorLayout : public sedfix::Fixture {
protected:
    // The wrappers of the combo, label, apply and cancel in the layout.
    unsigned wrappersLaidOut() {
        RcBaseWnd *base = RfBaseWndFromWinObject(editor);
        RcWidget *found[8] = {};
        return base ? base->FindManagedWidget(17, found, 8) : 99;
    }
    static WnSize sizeOf(WcWnd *w) {
        WnRect r{};
        w->GetWindowRect(&r);
        return WnSize{r.right - r.left, r.bottom - r.top};
    }
    static bool shown(WcWnd *w) { return (w->GetStyle() & WN_WS_VISIBLE) != 0; }
    // The controls of that id the stand-in of the kind was given.
    static std::vector<uintptr_t> controls(uint16_t kind, uint32_t id) {
        std::vector<uintptr_t> out;
        for (const Told &t : sedfix::told())
            if (t.kind == kind && t.what == Told::CONTROL && t.id == id) out.push_back(t.value);
        return out;
    }
};

// Apply and cancel always keep their place in the layout (sized to
// nothing when off); the combo and the label are hidden by the hide-combo
// option and in material mode, where with neither apply nor cancel only the
// argument editor stays.
TEST_F(ShdrEditorLayout, OptionsDecideTheLayout) {
    struct Case {
        const char *name;
        int applyCancel, hideCombo, material;
        unsigned wrappers;
        bool comboShown;
    } const cases[] = {
        {"plain", 0, 0, 0, 4, true},
        {"apply and cancel", 1, 0, 0, 4, true},
        {"combo hidden", 0, 1, 0, 0, false},
        {"combo hidden, apply and cancel", 1, 1, 0, 4, false},
        {"material", 0, 0, 1, 0, false},
        {"material, apply and cancel", 1, 0, 1, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcShaderEditor *se = open([&](RcWidgetShaderEditor &w) {
            w.EnableApplyCancel(c.applyCancel);
            w.ShowShaderCombo(!c.hideCombo);
            w.ShowAllMaterialShaders(c.material);
        });
        ASSERT_NE(se, nullptr);
        EXPECT_TRUE(se->IsCreated());
        EXPECT_EQ(wrappersLaidOut(), c.wrappers);
        const WnSize button = sizeOf(se->GetApplyButton());
        if (c.applyCancel) {
            EXPECT_GT(button.cx, 4);
            EXPECT_GT(button.cy, 4);
        } else {
            EXPECT_EQ(button.cx, 0);
            EXPECT_EQ(button.cy, 0);
        }
        EXPECT_EQ(sizeOf(se->GetCancelButton()).cx, button.cx);
        EXPECT_EQ(shown(se->GetCombo()), c.comboShown);
        EXPECT_EQ(shown(se->GetLabel()), c.comboShown);
        RcBaseWnd *base = RfBaseWndFromWinObject(se);
        RcWidget *args[2] = {};
        EXPECT_EQ(base->FindManagedWidget(RC_KIND_SHADER_ARG_EDITOR, args, 2), 1u);
        closeEditor();
    }
}

// The level goes to every argument editor made later through 0x330002 when
// it was last set to 0 through 0x330002, else through 0x330005; 0x330005
// itself leaves that choice. A replacement retires the current editor and
// destroys the one retired before, bracketed by 0xC0009 to the parent.
TEST_F(ShdrEditorLayout, LevelReachesLaterArgumentEditorsAndReplacementsRetireInTurn) {
    RcShaderEditor *se = open();
    ASSERT_NE(se, nullptr);
    RtEntity *material = keep(RiEntityCreateMaterial("m", nullptr));
    RcWidget *first = se->GetArgumentEditor();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetType(), RC_KIND_SHADER_ARG_EDITOR);

    widget->SetLevel(RT_SHADER_EDITOR_LEVEL0);
    EXPECT_EQ(controls(RC_KIND_SHADER_ARG_EDITOR, RC_SHDR_CTL_LEVEL), std::vector<uintptr_t>{0});
    // Material mode on a material needs the material argument editor.
    widget->ShowAllMaterialShaders(1);
    ASSERT_EQ(widget->SetEntity(material, 1), 0u);
    RcWidget *second = se->GetArgumentEditor();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->GetType(), RC_KIND_MATERIAL_ARG_EDITOR);
    EXPECT_EQ(controls(RC_KIND_MATERIAL_ARG_EDITOR, RC_SHDR_CTL_LEVEL), std::vector<uintptr_t>{0});
    EXPECT_TRUE(controls(RC_KIND_MATERIAL_ARG_EDITOR, RC_SHDR_CTL_ARG_LEVEL).empty());
    // The material argument editor was given the material.
    EXPECT_EQ(sedfix::Fixture::lastEntityTold(), (uintptr_t)material);

    // A non-zero level through 0x330002, then 0x330005: the next editor
    // hears 0x330005 with the last value.
    widget->SetLevel(RT_SHADER_EDITOR_LEVEL2);
    widget->SetShaderArgLevel(1u);
    sedfix::told().clear();
    widget->ShowAllMaterialShaders(0);
    RcWidget *third = se->GetArgumentEditor();
    ASSERT_NE(third, second);
    EXPECT_EQ(third->GetType(), RC_KIND_SHADER_ARG_EDITOR);
    EXPECT_EQ(controls(RC_KIND_SHADER_ARG_EDITOR, RC_SHDR_CTL_ARG_LEVEL), std::vector<uintptr_t>{1});
    EXPECT_TRUE(controls(RC_KIND_SHADER_ARG_EDITOR, RC_SHDR_CTL_LEVEL).empty());
    // The first retired editor is gone; the second is retired or gone too.
    EXPECT_FALSE(RfApp()->IsWidgetValid(first));
    RcWidget *retired = se->GetRetiredArgumentEditor();
    EXPECT_TRUE(retired == second || (!retired && !RfApp()->IsWidgetValid(second)));
    std::vector<uintptr_t> brackets;
    for (const sedfix::Up &u : host.of(RFM_ID_UPDATEENTITYCHANGED))
        if (u.b & 0x60000000u) brackets.push_back(u.b);
    ASSERT_GE(brackets.size(), 2u);
    for (size_t i = 0; i + 1 < brackets.size(); i += 2) {
        EXPECT_EQ(brackets[i], 0x20000000u);
        EXPECT_EQ(brackets[i + 1], 0x40000000u);
    }
}

// Options meant for the argument editor go on to it; the 2-D texture-space
// option is read back by the editor's query and makes a texture space the
// editor owns.
TEST_F(ShdrEditorLayout, ArgumentEditorOptionsPassOnAndTwoDimensionalOptionIsKnown) {
    RcShaderEditor *se = open();
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(RfShaderEditorIs2DTextureSpace(se), 0);
    EXPECT_EQ(RfShaderEditorIs2DTextureSpace(nullptr), 0);
    EXPECT_EQ(RfShaderEditorIs2DTextureSpace(&host), 0);
    sedfix::told().clear();
    widget->ShowEditBoxes(0);
    widget->EnableBasicMaterialEditorTexSpArgs(1);
    widget->SetTextureSpace2DEditor(1);
    EXPECT_EQ(RfShaderEditorIs2DTextureSpace(se), 1);
    EXPECT_NE(se->GetExtraTextureSpace(), nullptr);
    EXPECT_TRUE(se->OwnsExtraTextureSpace());
    uint64_t added = 0;
    for (const Told &t : sedfix::told())
        if (t.what == Told::STYLE) added |= t.add;
    EXPECT_EQ(added & (uint64_t{RC_SHDR_OPT_HIDE_EDITS | RC_SHDR_OPT_BASIC_TEXSP} << 32),
              uint64_t{RC_SHDR_OPT_HIDE_EDITS | RC_SHDR_OPT_BASIC_TEXSP} << 32);
    EXPECT_EQ(added & (uint64_t{RC_SHDR_OPT_TEXSP_2D} << 32), 0u);
}

// Bad input: no widget, and a refused entity kind for the class filter.
TEST_F(ShdrEditorLayout, CreateFunctionsRefuseNoWidgetAndFilterRefusesOtherClasses) {
    EXPECT_EQ(RfCreateShaderEditor(nullptr, &host, "x", 0, 1), 0x40000002u);
    EXPECT_EQ(RfCreateTexSpEditor(nullptr, &host, "x", 0, 1), 0x40000002u);
    open();
    widget->SetShaderEditorType(sedfix::BACKGROUND);
    EXPECT_EQ(RfSendEntityMsgToWindow(editor, RFM_ID_SETENTITY, nullptr, plainColour(1, 0, 0), 1, 0, 0),
              0x40000002u);
}

}   // namespace

// Font-configuration caches of the window layer live until the process ends.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
