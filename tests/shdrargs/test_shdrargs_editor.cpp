// test_shdrargs_editor.cpp - the shader-argument editor (kind 67) over real
// kit shaders inside a framework parent: which row each argument gets, the
// layout, the options and controls, read-only editors, Tab among the edit
// boxes and what reaches the parent.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quarnfw/rcshdrargs.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rcshdrchoice.h"
#include "quarnfw/rcshdrslider.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rwwidgets.h"
#include "quarn/rishaddb.h"
#include "risesman/appearance/smshade.h"
#include "shdrargs_fixture.h"

extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// The kit's shaders and arguments.
constexpr uint16_t SAE_ST_LAYOUT = 1209;    // texture space "st layout"
constexpr uint16_t SAE_ROTATION = 1210;     // RtFloat, range -180 to 180
constexpr uint16_t SAE_S_SCALE = 1211;      // RtFloat, open range
constexpr uint16_t SAE_SIMPLE_WOOD = 2016;  // colour shader
constexpr uint16_t SAE_WOOD_POINT = 2020, SAE_WOOD_AXIS = 2021;
constexpr uint16_t SAE_PLAIN = 20;          // colour shader: one colour argument
constexpr uint16_t SAE_PLAIN_COLOUR = 21;
constexpr uint16_t SAE_CONCATENATE = 1012;  // two shader-valued arguments
constexpr uint16_t SAE_CONSTANT = 2207;     // reflectance shader without arguments
constexpr int SAE_SPACING = 3;

struct SaeUser {
    int asked = 0;
};

void saeUserScript(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    if (ask->call == 0) ++static_cast<SaeUser *>(context)->asked;
    answer->action = WN_CDLG_CANCEL;
}

// The parent: records the update messages in order.
class SaeHost : public fwtest::FrameworkHost {
public:
    struct Message {
        uint32_t id;
        RtEntity *entity;
        uintptr_t value;
        bool operator==(const Message &o) const { return id == o.id && entity == o.entity && value == o.value; }
    };
    std::vector<Message> messages;
    int keys = 0;
    RtStatus RFM_UpdateEntityChanged(RtEntity *entity, uint32_t code) override {
        messages.push_back({RFM_ID_UPDATEENTITYCHANGED, entity, code});
        return 0;
    }
    RtStatus RFM_UpdatePreview(uint32_t flags) override {
        messages.push_back({RFM_ID_UPDATEPREVIEW, nullptr, flags});
        return 0;
    }
    RtStatus RFM_UpdateMessage(uint32_t, intptr_t) override {
        ++keys;
        return 0;
    }
};

// An argument-table entry changed for one test and put back.
class SaeTableEntry {
public:
    explicit SaeTableEntry(uint16_t id) : entry(RiShaderTableGetEntry(id, SHT_KIND_ARG)) {
        if (entry) saved = *entry;
    }
    ~SaeTableEntry() {
        if (entry) {
            entry->style = saved.style;
            entry->level = saved.level;
        }
    }
    ShaderTableEntry *entry;
    ShaderTableEntry saved{};
};

class ShdrArgsEditor : public sargfix::EditorFixture<SaeHost, RcWidgetShaderArgEditor, RcShaderArgEditor> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EditorFixture::SetUp());
        WnTestSetCommonDialogScript(saeUserScript, &user);
        widget->SetActive(1, 0);
    }
    void TearDown() override {
        WnTestSetCommonDialogScript(nullptr, nullptr);
        WnTestSetKeyState(WN_VK_SHIFT, 0);
        EditorFixture::TearDown();
    }

    WcWnd *rowOf(RtShdrArgRowKind kind, uint16_t argument) const {
        for (unsigned i = 0; i < editor->RowCount(kind); ++i)
            if (editor->RowArgument(kind, i) == argument) return editor->RowWindow(kind, i);
        return nullptr;
    }
    int step() const { return editor->RowHeight() + editor->Spacing(); }
    int top(WcWnd *row) const { return fwtest::boxIn(row->m_hWnd, editor->m_hWnd).y; }
    std::vector<WcWnd *> edits() const {
        std::vector<WcWnd *> out;
        for (unsigned id = RC_SHDR_FIRST_ROW_ID; id < editor->NextControlId(); ++id) {
            WcWnd *w = WcWnd::FromHandlePermanent(WnGetDlgItem(editor->m_hWnd, (int)id));
            if (dynamic_cast<WcEdit *>(w)) out.push_back(w);
        }
        return out;
    }

    SaeUser user;
};

}   // namespace

// Every argument of "st layout" gets the row of its type: the bounded
// rotation a slider with its range, the open scales thumb wheels, the
// Booleans check boxes, the decal mode a list; one row height each.
TEST_F(ShdrArgsEditor, EachArgumentGetsTheRowOfItsType) {
    control(RC_SHDR_CTL_SPACING, SAE_SPACING);
    show(textureSpace(SAE_ST_LAYOUT));
    EXPECT_EQ(editor->RowCount(RC_SHDR_ROW_SLIDER), 1u);
    EXPECT_EQ(editor->RowCount(RC_SHDR_ROW_THUMB), 6u);
    EXPECT_EQ(editor->RowCount(RC_SHDR_ROW_BOOL), 3u);
    EXPECT_EQ(editor->RowCount(RC_SHDR_ROW_ENUM), 1u);
    EXPECT_EQ(editor->TotalRows(), 11u);
    ASSERT_EQ(kindOf(SAE_ROTATION), RC_SHDR_ROW_SLIDER);
    EXPECT_EQ(editor->SliderRow(0)->Minimum(), -180.0);
    EXPECT_EQ(editor->SliderRow(0)->Maximum(), 180.0);
    EXPECT_EQ(editor->SliderRow(0)->Steps(), 100.0);
    ASSERT_EQ(kindOf(SAE_S_SCALE), RC_SHDR_ROW_THUMB);
    EXPECT_EQ(editor->ThumbRow(0)->Minimum(), -1.0e20);
    EXPECT_EQ(editor->ThumbRow(0)->Maximum(), 1.0e20);
    EXPECT_EQ(editor->Spacing(), SAE_SPACING);
    EXPECT_EQ(editor->LayoutCursor(), RfApp()->GetMetrics(1) + 11 * step());
    EXPECT_EQ(widget->GetScrollWindowSize().bottom, editor->LayoutCursor() + RfApp()->GetMetrics(1));
    EXPECT_EQ(widget->GetScrollWindowStep(), step());
}

// The numeric rule: a constrained argument inside +-50000 with both limits
// gets a slider; one limit beyond, or a missing one, a thumb wheel; the
// table's style byte overrides the range (2 thumb wheel, 1 slider).
TEST_F(ShdrArgsEditor, TheRangeAndTheStyleByteChooseSliderOrThumbWheel) {
    RtEntity *e = textureSpace(SAE_ST_LAYOUT);
    RtData limits{}, has{};
    ASSERT_EQ(RcShdrQueryArgumentInfo(e, SAE_ROTATION, 0x9B0005u, &limits), 0u);
    ASSERT_EQ(RcShdrQueryArgumentInfo(e, SAE_ROTATION, 0x9B0004u, &has), 0u);
    auto *bounds = static_cast<double *>(limits.u.ptr);
    auto *present = static_cast<RtBoolean *>(has.u.ptr);
    ASSERT_TRUE(bounds && present);
    const double savedBounds[2] = {bounds[0], bounds[1]};
    const RtBoolean savedPresent[2] = {present[0], present[1]};
    SaeTableEntry rotation(SAE_ROTATION);
    ASSERT_NE(rotation.entry, nullptr);
    struct Case {
        const char *what;
        double minimum, maximum;
        RtBoolean hasMinimum, hasMaximum;
        uint8_t style;
        int kind;
    } const cases[] = {
        {"inside the range", -50000.0, 50000.0, 1, 1, 0, RC_SHDR_ROW_SLIDER},
        {"maximum beyond", -50000.0, 50000.5, 1, 1, 0, RC_SHDR_ROW_THUMB},
        {"no minimum", -1.0, 1.0, 0, 1, 0, RC_SHDR_ROW_THUMB},
        {"style 2 inside the range", -1.0, 1.0, 1, 1, 2, RC_SHDR_ROW_THUMB},
        {"style 1 without limits", -1.0, 1.0, 0, 0, 1, RC_SHDR_ROW_SLIDER},
    };
    for (const Case &c : cases) {
        bounds[0] = c.minimum;
        bounds[1] = c.maximum;
        present[0] = c.hasMinimum;
        present[1] = c.hasMaximum;
        rotation.entry->style = c.style;
        show(e);
        EXPECT_EQ(kindOf(SAE_ROTATION), c.kind) << c.what;
    }
    bounds[0] = savedBounds[0];
    bounds[1] = savedBounds[1];
    present[0] = savedPresent[0];
    present[1] = savedPresent[1];
}

// A 3-D row takes two row heights: the row after it starts below both.
TEST_F(ShdrArgsEditor, AVectorTakesTwoRowHeights) {
    control(RC_SHDR_CTL_SPACING, SAE_SPACING);
    show(shader(SAE_SIMPLE_WOOD));
    EXPECT_EQ(editor->RowCount(RC_SHDR_ROW_3D), 2u);
    EXPECT_EQ(editor->RowCount(RC_SHDR_ROW_COLOUR), 2u);
    WcWnd *point = rowOf(RC_SHDR_ROW_3D, SAE_WOOD_POINT);
    WcWnd *axis = rowOf(RC_SHDR_ROW_3D, SAE_WOOD_AXIS);
    ASSERT_TRUE(point && axis);
    // scale, two colours, then the point and the axis of two heights each,
    // then noise: eight row heights in all.
    EXPECT_EQ(top(axis) - top(point), 2 * step());
    EXPECT_EQ(editor->LayoutCursor(), RfApp()->GetMetrics(1) + 8 * step());
}

// Shader rows by the mode: a shader-valued argument never gets a value row
// and gets a shader row in modes 1 and 2; a colour argument of a colour
// shader gets a colour row and, in mode 1 only, a shader row as well.
TEST_F(ShdrArgsEditor, ShaderRowsFollowTheShaderArgsMode) {
    RtEntity *concatenate = textureSpace(SAE_CONCATENATE);
    RtEntity *plain = shader(SAE_PLAIN);
    struct Case {
        int mode;
        unsigned shaderRowsOfShaderValued, shaderRowsOfColour;
    } const cases[] = {{0, 0, 0}, {1, 2, 1}, {2, 2, 0}};
    for (const Case &c : cases) {
        control(RC_SHDR_CTL_ARG_MODE, (uintptr_t)c.mode);
        show(concatenate);
        EXPECT_EQ(editor->RowCount(RC_SHDR_ROW_SHADER), c.shaderRowsOfShaderValued) << c.mode;
        EXPECT_EQ(editor->TotalRows(), c.shaderRowsOfShaderValued) << c.mode;
        show(plain);
        EXPECT_EQ(editor->RowCount(RC_SHDR_ROW_COLOUR), 1u) << c.mode;
        EXPECT_EQ(editor->RowCount(RC_SHDR_ROW_SHADER), c.shaderRowsOfColour) << c.mode;
        if (c.shaderRowsOfColour) EXPECT_EQ(editor->RowArgument(RC_SHDR_ROW_SHADER, 0), SAE_PLAIN_COLOUR);
    }
}

// Control 0x330002 takes the levels 0 to 2 and makes anything else 3;
// 0x330005 takes any level as it is.
TEST_F(ShdrArgsEditor, LevelControlsLimitTheArgumentsShown) {
    SaeTableEntry scale(SAE_S_SCALE);
    ASSERT_NE(scale.entry, nullptr);
    scale.entry->level = 5;
    RtEntity *e = textureSpace(SAE_ST_LAYOUT);
    show(e);
    struct Case {
        uint32_t control;
        uintptr_t value;
        uint32_t level;
        bool shown;
    } const cases[] = {{RC_SHDR_CTL_LEVEL, 7, 3, false},
                       {RC_SHDR_CTL_ARG_LEVEL, 7, 7, true},
                       {RC_SHDR_CTL_ARG_LEVEL, 4, 4, false},
                       {RC_SHDR_CTL_LEVEL, 1, 1, false}};
    for (const Case &c : cases) {
        control(c.control, c.value);
        EXPECT_EQ(editor->Level(), c.level) << c.control << " " << c.value;
        EXPECT_EQ(kindOf(SAE_S_SCALE) >= 0, c.shown) << c.control << " " << c.value;
        EXPECT_EQ(kindOf(SAE_ROTATION) >= 0, true);
    }
}

// A read-only editor shows every row disabled and swallows a press over a
// colour row; a writable one opens the colour chooser for it.
TEST_F(ShdrArgsEditor, AReadOnlyEditorDisablesItsRowsAndIgnoresClicks) {
    RtEntity *e = shader(SAE_SIMPLE_WOOD);
    for (int writable : {1, 0}) {
        control(RC_SHDR_CTL_WRITABLE, (uintptr_t)writable);
        show(e);
        int children = 0, enabled = 0;
        for (WnWindow c = WnGetWindow(editor->m_hWnd, WN_GW_CHILD); c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
            ++children;
            enabled += WnIsWindowEnabled(c) ? 1 : 0;
        }
        EXPECT_GT(children, 5);
        EXPECT_EQ(enabled, writable ? children : 0);
        WcWnd *colour = editor->RowWindow(RC_SHDR_ROW_COLOUR, 0);
        ASSERT_NE(colour, nullptr);
        const fwtest::Box b = fwtest::boxIn(colour->m_hWnd, editor->m_hWnd);
        user.asked = 0;
        WnTestInjectMouse(editor->m_hWnd, WN_WM_LBUTTONDOWN, b.x + b.w / 2, b.y + b.h / 2, WN_MK_LBUTTON);
        WnTestInjectMouse(editor->m_hWnd, WN_WM_LBUTTONUP, b.x + b.w / 2, b.y + b.h / 2, 0);
        sargfix::Pump();
        EXPECT_EQ(user.asked, writable) << writable;
    }
}

// Tab in the last edit box goes round to the first one (id 1005 on), Shift
// and Tab in the first one to the last; the key goes on to the parent.
TEST_F(ShdrArgsEditor, TabWrapsAmongTheEditBoxes) {
    show(textureSpace(SAE_ST_LAYOUT));
    const std::vector<WcWnd *> boxes = edits();
    ASSERT_GE(boxes.size(), 3u);
    boxes.back()->SetFocus();
    host.keys = 0;
    WnTestInjectKey(boxes.back()->m_hWnd, WN_WM_KEYDOWN, WN_VK_TAB, 0);
    sargfix::Pump();
    EXPECT_EQ(WnGetFocus(), boxes.front()->m_hWnd);
    EXPECT_GT(host.keys, 0);
    WnTestInjectKey(boxes.front()->m_hWnd, WN_WM_KEYDOWN, WN_VK_TAB, 0);
    sargfix::Pump();
    EXPECT_EQ(WnGetFocus(), boxes[1]->m_hWnd);
    WnTestSetKeyState(WN_VK_SHIFT, 1);
    boxes.front()->SetFocus();
    WnTestInjectKey(boxes.front()->m_hWnd, WN_WM_KEYDOWN, WN_VK_TAB, 0);
    sargfix::Pump();
    WnTestSetKeyState(WN_VK_SHIFT, 0);
    EXPECT_EQ(WnGetFocus(), boxes.back()->m_hWnd);
}

// A row's write reaches the parent as entity changed (flags 0x20) followed
// by the preview update with the row's drag flag; rebuilding brackets the
// removal of the shader rows; other ids are refused.
TEST_F(ShdrArgsEditor, ValueChangesAndRebuildsReachTheParent) {
    RtEntity *e = textureSpace(SAE_ST_LAYOUT);
    host.messages.clear();
    show(e);
    ASSERT_GE(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[0], (SaeHost::Message{RFM_ID_UPDATEENTITYCHANGED, nullptr, 0x20000000u}));
    EXPECT_EQ(host.messages[1], (SaeHost::Message{RFM_ID_UPDATEENTITYCHANGED, nullptr, 0x40000000u}));
    for (uintptr_t live : {1u, 0u}) {
        host.messages.clear();
        EXPECT_EQ(RfSendGenMsgToWindow(editor, RC_SHDR_MSG_WRITTEN, live, 0, 0, 0), 0u);
        const std::vector<SaeHost::Message> expected = {{RFM_ID_UPDATEENTITYCHANGED, e, 0x20u},
                                                        {RFM_ID_UPDATEPREVIEW, nullptr, live}};
        EXPECT_EQ(host.messages, expected);
    }
    // A real write: the Boolean row toggles its argument.
    WcWnd *check = editor->RowWindow(RC_SHDR_ROW_BOOL, 0);
    ASSERT_NE(check, nullptr);
    host.messages.clear();
    const fwtest::Box b = fwtest::boxIn(check->m_hWnd, check->m_hWnd);
    WnTestInjectMouse(check->m_hWnd, WN_WM_LBUTTONDOWN, b.w / 2, b.h / 2, WN_MK_LBUTTON);
    WnTestInjectMouse(check->m_hWnd, WN_WM_LBUTTONUP, b.w / 2, b.h / 2, 0);
    sargfix::Pump();
    const std::vector<SaeHost::Message> expected = {{RFM_ID_UPDATEENTITYCHANGED, e, 0x20u},
                                                    {RFM_ID_UPDATEPREVIEW, nullptr, 0u}};
    EXPECT_EQ(host.messages, expected);
    host.messages.clear();
    EXPECT_EQ(RfSendGenMsgToWindow(editor, 0xC00CCu, 0, 0, 0, 0), 0x40000002u);
    EXPECT_TRUE(host.messages.empty());
}

// An argument list that is empty publishes a content height of 0; with
// rows switched off nothing is made and the height stays.
TEST_F(ShdrArgsEditor, EmptyListsAndHiddenArgumentsMakeNoRows) {
    const int top = RfApp()->GetMetrics(1);
    show(shader(SAE_CONSTANT));
    EXPECT_EQ(editor->TotalRows(), 0u);
    EXPECT_EQ(widget->GetScrollWindowSize().bottom, top);
    RtEntity *e = textureSpace(SAE_ST_LAYOUT);
    show(e);
    const int height = widget->GetScrollWindowSize().bottom;
    EXPECT_GT(height, top);
    widget->ShowShaderArgs(0);
    show(e);
    EXPECT_EQ(editor->TotalRows(), 0u);
    EXPECT_EQ(widget->GetScrollWindowSize().bottom, height);
    widget->ShowShaderArgs(1);
    EXPECT_EQ(editor->TotalRows(), 11u);
}

// A parent that is no shader editor leaves the 2-D option off: the rows
// edit the entity itself.
TEST_F(ShdrArgsEditor, WithoutAShaderEditorTheRowsEditTheEntity) {
    RtEntity *e = textureSpace(SAE_ST_LAYOUT);
    show(e);
    EXPECT_EQ(editor->PrivateTextureSpace(), nullptr);
    EXPECT_EQ(editor->ThumbRow(0)->Entity(), e);
    EXPECT_EQ(editor->EditedEntity(), e);
}

// Null widgets are refused by all three create functions.
TEST(ShdrArgsCreate, ANullWidgetIsRefused) {
    EXPECT_EQ(RfCreateShaderArgEditor(nullptr, nullptr, "x", 0, 1), 0x40000002u);
    EXPECT_EQ(RfCreateShaderArgMaterialEditor(nullptr, nullptr, "x", 0, 1), 0x40000002u);
    EXPECT_EQ(RfCreateTexSpShdrArgEditor(nullptr, nullptr, "x", 0, 1), 0x40000002u);
}

// Inside a shader editor with the 2-D texture-space option the rows edit a
// private "st layout" texture space: the real texture space's 2-D layout
// is copied in when the rows are made and back out on every value change.
TEST_F(ShdrArgsEditor, TheTwoDimensionalOptionEditsTheLayoutThroughAPrivateSpace) {
    auto *shaderWidget = new RcWidgetShaderEditor;
    ASSERT_EQ(shaderWidget->Create(&host, "shader editor", 0x261), 0u);
    shaderWidget->SetTextureSpace2DEditor(1);
    auto *shaderEditor = dynamic_cast<RcShaderEditor *>(shaderWidget->GetWindow());
    ASSERT_TRUE(shaderEditor && shaderEditor->Is2DTextureSpaceEditor());
    RcWidget *inner = shaderEditor->GetArgumentEditor();
    auto *args = inner ? dynamic_cast<RcShaderArgEditor *>(inner->GetWindow()) : nullptr;
    ASSERT_NE(args, nullptr);
    constexpr RtNat32 S_SCALE = 0xD0800Cu;
    RtEntity *real = textureSpace(71);
    RtData value{};
    ASSERT_EQ(RiEntityGetVariable(real, S_SCALE, &value), 0u);
    value.u.d = 3.0;
    ASSERT_EQ(RiEntitySetVariable(real, S_SCALE, &value), 0u);
    inner->SetEntity(real, 1);
    sargfix::Pump();
    RtEntity *stand = args->PrivateTextureSpace();
    ASSERT_NE(stand, nullptr);
    EXPECT_EQ(args->EditedEntity(), real);
    ASSERT_GT(args->RowCount(RC_SHDR_ROW_THUMB), 0u);
    EXPECT_EQ(args->ThumbRow(0)->Entity(), stand);
    RtData copied{};
    ASSERT_EQ(RiEntityGetVariable(stand, S_SCALE, &copied), 0u);
    EXPECT_DOUBLE_EQ(copied.u.d, 3.0);
    copied.u.d = 4.0;
    ASSERT_EQ(RiEntitySetVariable(stand, S_SCALE, &copied), 0u);
    EXPECT_EQ(RfSendGenMsgToWindow(args, RC_SHDR_MSG_WRITTEN, 0, 0, 0, 0), 0u);
    RtData back{};
    ASSERT_EQ(RiEntityGetVariable(real, S_SCALE, &back), 0u);
    EXPECT_DOUBLE_EQ(back.u.d, 4.0);
    delete shaderWidget;
}

// Rows read their values again on an entity-changed notice with flags 0x20
// or 0x400, or on the broadcast without entity and flags 0x80 exactly.
TEST_F(ShdrArgsEditor, EntityChangesRefreshTheRows) {
    RtEntity *e = textureSpace(SAE_ST_LAYOUT);
    show(e);
    ASSERT_EQ(kindOf(SAE_S_SCALE), RC_SHDR_ROW_THUMB);
    RcShdrThumbEdit *row = editor->ThumbRow(0);
    ASSERT_EQ(row->Argument(), SAE_S_SCALE);
    struct Case {
        RtEntity *entity;
        uint32_t flags;
        bool refreshed;
    } const cases[] = {{e, 0x10u, false}, {e, 0x20u, true}, {e, 0x400u, true}, {nullptr, 0x80u, true},
                       {nullptr, 0x81u, false}};
    double value = 1.0;
    for (const Case &c : cases) {
        const double before = row->Value();
        value += 1.0;
        RtData v{};
        v.type = RI_TYPE_FLOAT;
        v.u.d = value;
        ASSERT_EQ(RcShdrWriteArgument(e, SAE_S_SCALE, &v), 0u);
        RfSendGenMsgToWindow(editor, RFM_ID_ENTITYCHANGED, (RtMessageValue)c.entity, c.flags, 0, 0);
        EXPECT_DOUBLE_EQ(row->Value(), c.refreshed ? value : before) << c.flags;
    }
}
