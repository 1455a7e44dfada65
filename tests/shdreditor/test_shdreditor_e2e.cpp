// test_shdreditor_e2e.cpp - a scripted user edits kit shaders through the
// shader editor and its real argument editor: every value written is the
// kernel's argument value, and every write reaches the editor's parent as
// 0xC0009 (flags 0x20) followed by 0xC0004.

#include <gtest/gtest.h>

#include "quarnfw/rcshdrargs.h"
#include "quarnfw/rcshdrchoice.h"
#include "quarnfw/rcshdrslider.h"
#include "quarnfw/rfwinhelp.h"
#include "sed_fixture.h"

namespace {

// Kit shaders: "Simple Wood" (colour shader with colour and slider rows)
// and the "scaled image" background (enumeration and Boolean rows).
constexpr uintptr_t SEU_SIMPLE_WOOD = 2016, SEU_SCALED_IMAGE = 2968;

struct SeuChooser {
    WnColour colour = 0;
};

void seuChooserScript(const WnCommonDialogAsk *, WnCommonDialogAnswer *answer, void *context) {
    answer->action = WN_CDLG_OK;
    answer->colour = static_cast<SeuChooser *>(context)->colour;
}

class ShdrEditorUser : public sedfix::Fixture {
protected:
    bool standIns() const override { return false; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(sedfix::Fixture::SetUp());
        WnTestSetCommonDialogScript(seuChooserScript, &chooser);
    }
    void TearDown() override {
        WnTestSetCommonDialogScript(nullptr, nullptr);
        sedfix::Fixture::TearDown();
    }
    // The editor at level 2 showing the entity under the class filter.
    RcShdrArgEditorBase *show(RtEntity *e, RtShaderClass filter) {
        open([&](RcWidgetShaderEditor &w) {
            w.SetLevel(RT_SHADER_EDITOR_LEVEL2);
            w.SetShaderEditorType(filter);
        });
        EXPECT_EQ(widget->SetEntity(e, 1), 0u);
        pump();
        auto *args = dynamic_cast<RcShdrArgEditorBase *>(editor->GetArgumentEditor()->GetWindow());
        EXPECT_NE(args, nullptr);
        return args;
    }
    static void click(WcWnd *w, int x, int y) {
        WnTestInjectMouse(w->m_hWnd, WN_WM_LBUTTONDOWN, x, y, WN_MK_LBUTTON);
        WnTestInjectMouse(w->m_hWnd, WN_WM_LBUTTONUP, x, y, 0);
        pump();
    }
    // The writes since the mark as the host saw them: each is one or more
    // 0xC0009 with flag 0x20 (one per edited component in material mode),
    // then 0xC0004; the entity must be among the 0xC0009 of every write.
    // Answers how many writes.
    size_t writesTold(RtEntity *e, size_t mark) {
        size_t writes = 0;
        bool named = false, opened = false;
        for (size_t i = mark; i < host.ups.size(); ++i) {
            const sedfix::Up &u = host.ups[i];
            if (u.id == RFM_ID_UPDATEENTITYCHANGED && (u.b & 0x20u)) {
                opened = true;
                named = named || u.a == (uintptr_t)e;
            } else if (u.id == RFM_ID_UPDATEPREVIEW) {
                EXPECT_TRUE(opened && named) << i;
                opened = named = false;
                ++writes;
            }
        }
        EXPECT_FALSE(opened);
        return writes;
    }
    SeuChooser chooser;
};

// A colour choice and a slider drag on a colour shader: the arguments read
// back as the user set them, the edit state shows changes during the drag,
// and each write is told to the parent.
TEST_F(ShdrEditorUser, ColourChoiceAndSliderDragWriteTheShader) {
    RtEntity *wood = keep(RiEntityCreateShader((RtConstGString) "wood", (void *)SEU_SIMPLE_WOOD));
    RcShdrArgEditorBase *args = show(wood, sedfix::COLOUR);
    ASSERT_NE(args, nullptr);
    ASSERT_GT(args->RowCount(RC_SHDR_ROW_COLOUR), 0u);
    ASSERT_GT(args->RowCount(RC_SHDR_ROW_SLIDER), 0u);

    size_t mark = host.ups.size();
    chooser.colour = 0x00336699u;
    const uint16_t colourArg = args->RowArgument(RC_SHDR_ROW_COLOUR, 0);
    click(args->RowWindow(RC_SHDR_ROW_COLOUR, 0), 5, 5);
    const RtData colour = query(wood, colourArg);
    EXPECT_EQ(RfColourToCOLORREF(colour.u.dv), chooser.colour);
    EXPECT_EQ(writesTold(wood, mark), 1u);
    EXPECT_EQ(number(wood, sedfix::VAR_EDIT), 6u);

    RcShdrSliderEdit *slider = args->SliderRow(0);
    ASSERT_NE(slider, nullptr);
    const uint16_t sliderArg = args->RowArgument(RC_SHDR_ROW_SLIDER, 0);
    RfSendGenMsgToWindow(editor, RFM_ID_APPLY, 1, 0, 0, 0);   // a fresh restore point before the drag
    EXPECT_EQ(number(wood, sedfix::VAR_EDIT), 2u);
    mark = host.ups.size();
    WnRect thumb{};
    WnSendMessage(slider->m_hWnd, WN_TBM_GETTHUMBRECT, 0, (WnLParam)&thumb);
    const int x0 = (thumb.left + thumb.right) / 2, y = (thumb.top + thumb.bottom) / 2;
    WnTestInjectMouse(slider->m_hWnd, WN_WM_LBUTTONDOWN, x0, y, WN_MK_LBUTTON);
    pump();
    WnTestInjectMouse(slider->m_hWnd, WN_WM_MOUSEMOVE, x0 + 25, y, WN_MK_LBUTTON);
    pump();
    ASSERT_EQ(slider->Dragging(), 1);
    if (slider->LiveUpdate()) EXPECT_EQ(number(wood, sedfix::VAR_EDIT), 6u);
    WnTestInjectMouse(slider->m_hWnd, WN_WM_LBUTTONUP, x0 + 25, y, 0);
    pump();
    EXPECT_NEAR(query(wood, sliderArg).u.d, slider->SliderValue(), 1e-6);
    EXPECT_GE(writesTold(wood, mark), 1u);
    EXPECT_EQ(number(wood, sedfix::VAR_EDIT), 6u);
}

// A Boolean and an enumeration on a background: both read back as chosen.
TEST_F(ShdrEditorUser, BooleanAndEnumerationWriteTheShader) {
    RtEntity *picture = keep(RiEntityCreateBackground((RtConstGString) "picture", (void *)SEU_SCALED_IMAGE));
    RcShdrArgEditorBase *args = show(picture, sedfix::BACKGROUND);
    ASSERT_NE(args, nullptr);
    ASSERT_GT(args->RowCount(RC_SHDR_ROW_BOOL), 0u);
    ASSERT_GT(args->RowCount(RC_SHDR_ROW_ENUM), 0u);
    const uint16_t flag = args->RowArgument(RC_SHDR_ROW_BOOL, 0), names = args->RowArgument(RC_SHDR_ROW_ENUM, 0);

    size_t mark = host.ups.size();
    const RtNat32 kept = query(picture, flag).u.n32 ? 1 : 0;
    WcWnd *box = args->RowWindow(RC_SHDR_ROW_BOOL, 0);
    WnRect r{};
    box->GetClientRect(&r);
    click(box, r.right / 2, r.bottom / 2);
    EXPECT_EQ(query(picture, flag).u.n32 ? 1u : 0u, 1 - kept);
    EXPECT_EQ(writesTold(picture, mark), 1u);

    mark = host.ups.size();
    auto *choice = dynamic_cast<RcShdrEnumEdit *>(args->RowWindow(RC_SHDR_ROW_ENUM, 0));
    ASSERT_NE(choice, nullptr);
    const int from = choice->GetCurSel();
    const int to = from + 1 < choice->GetCount() ? from + 1 : from - 1;
    WnTestInjectKey(choice->m_hWnd, WN_WM_KEYDOWN, to > from ? WN_VK_DOWN : WN_VK_UP, 0);
    WnTestInjectKey(choice->m_hWnd, WN_WM_KEYUP, to > from ? WN_VK_DOWN : WN_VK_UP, 0);
    pump();
    EXPECT_EQ(choice->GetCurSel(), to);
    EXPECT_EQ(query(picture, names).u.n32, choice->CurrentValue());
    EXPECT_EQ(writesTold(picture, mark), 1u);
    EXPECT_EQ(number(picture, sedfix::VAR_EDIT), 6u);
}

// With the 2-D texture-space option the argument editor recognises its
// parent as a 2-D texture-space editor.
TEST_F(ShdrEditorUser, TwoDimensionalOptionReachesTheArgumentEditor) {
    RtEntity *space = keep(RfCreateLayoutTextureSpace());
    open([](RcWidgetShaderEditor &w) {
        w.SetShaderEditorType(sedfix::TEXTURE_SPACE);
        w.SetTextureSpace2DEditor(1);
    });
    ASSERT_EQ(widget->SetEntity(space, 1), 0u);
    pump();
    auto *args = dynamic_cast<RcShaderArgEditor *>(editor->GetArgumentEditor()->GetWindow());
    ASSERT_NE(args, nullptr);
    EXPECT_NE(args->EditedEntity(), nullptr);
    EXPECT_NE(args->PrivateTextureSpace(), nullptr);
}

// Material mode at level 2: a colour choice and a slider drag on the
// material's colour component ("Simple Wood") read back as the user set
// them; each write is told to the parent; during the drag the component's
// edit state shows changes.
TEST_F(ShdrEditorUser, MaterialModeColourChoiceAndSliderDrag) {
    RtEntity *material = keep(RiEntityCreateMaterial("m", nullptr));
    RtEntity *wood = RiEntityCreateShader((RtConstGString) "wood", (void *)SEU_SIMPLE_WOOD);
    ASSERT_NE(wood, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(material, wood, nullptr, 0x30000)));
    open([](RcWidgetShaderEditor &w) {
        w.ShowAllMaterialShaders(1);
        w.SetLevel(RT_SHADER_EDITOR_LEVEL2);
    });
    ASSERT_EQ(widget->SetEntity(material, 1), 0u);
    pump();
    ASSERT_EQ(editor->m_pColour, wood);
    auto *args = dynamic_cast<RcShaderArgMaterialEditor *>(editor->GetArgumentEditor()->GetWindow());
    ASSERT_NE(args, nullptr);
    ASSERT_GT(args->RowCount(RC_SHDR_ROW_COLOUR), 0u);
    ASSERT_GT(args->RowCount(RC_SHDR_ROW_SLIDER), 0u);
    EXPECT_EQ(number(wood, sedfix::VAR_EDIT), 2u);

    size_t mark = host.ups.size();
    chooser.colour = 0x00204080u;
    const uint16_t colourArg = args->RowArgument(RC_SHDR_ROW_COLOUR, 0);
    click(args->RowWindow(RC_SHDR_ROW_COLOUR, 0), 5, 5);
    EXPECT_EQ(RfColourToCOLORREF(query(wood, colourArg).u.dv), chooser.colour);
    EXPECT_EQ(writesTold(wood, mark), 1u);
    EXPECT_EQ(editor->ChangesPending(), 1);

    RfSendGenMsgToWindow(editor, RFM_ID_APPLY, 1, 0, 0, 0);
    EXPECT_EQ(number(wood, sedfix::VAR_EDIT), 2u);
    mark = host.ups.size();
    RcShdrSliderEdit *slider = args->SliderRow(0);
    const uint16_t sliderArg = args->RowArgument(RC_SHDR_ROW_SLIDER, 0);
    WnRect thumb{};
    WnSendMessage(slider->m_hWnd, WN_TBM_GETTHUMBRECT, 0, (WnLParam)&thumb);
    const int x0 = (thumb.left + thumb.right) / 2, y = (thumb.top + thumb.bottom) / 2;
    WnTestInjectMouse(slider->m_hWnd, WN_WM_LBUTTONDOWN, x0, y, WN_MK_LBUTTON);
    pump();
    WnTestInjectMouse(slider->m_hWnd, WN_WM_MOUSEMOVE, x0 + 30, y, WN_MK_LBUTTON);
    pump();
    ASSERT_EQ(slider->Dragging(), 1);
    ASSERT_EQ(slider->LiveUpdate(), 1);
    EXPECT_EQ(number(wood, sedfix::VAR_EDIT), 6u);
    WnTestInjectMouse(slider->m_hWnd, WN_WM_LBUTTONUP, x0 + 30, y, 0);
    pump();
    EXPECT_NEAR(query(wood, sliderArg).u.d, slider->SliderValue(), 1e-6);
    EXPECT_GE(writesTold(wood, mark), 1u);
    EXPECT_EQ(editor->ChangesPending(), 1);
}

}   // namespace
