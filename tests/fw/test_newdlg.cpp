// The framework's new-entity dialogs and the yes/no/yes-to-all question,
// run modally in the window layer's loop with a scripted user, on a kernel
// started as the kit starts it (shader table and message catalogue).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entity_dialogs.h"
#include "quarn/rishaddb.h"
#include "quarnfw/rcnewdlg.h"
#include "sesman/sesman_fixture.h"

namespace newdlgtest {

using entitydialogs::captionOf;
using entitydialogs::dlgItemText;
using entitydialogs::entityName;

RtNat32 entityVariable(RtEntity *e, RtNat32 id) {
    RtData v{};
    return RI_STATUS_FAILED(RiEntityGetVariable(e, id, &v)) ? 0xFFFFFFFFu : v.u.n32;
}

// The shader-table index of a shader-based entity and the class of the
// shader it names.
RtNat32 indexOf(RtEntity *e) { return entityVariable(e, 0x8045u) & 0xFFFFu; }

RtNat32 classOfIndex(RtNat32 index) {
    RtNat32 shaderClass = 0, flags = 0, count = 0;
    RtNat16 *ids = nullptr;
    return RI_STATUS_FAILED(RiShaderEnquireByIndex(index, &shaderClass, &flags, &count, &ids)) ? 0 : shaderClass;
}

// A user who does what `act` says when the dialog opens and then answers
// with the control id it gives.
struct ScriptedUser {
    std::function<int(WnWindow)> act;
    static int run(const WnDialogScriptInfo *info, void *context) {
        if (!info->dialog || info->call != 0) return WN_DIALOG_ANSWER_WAIT;
        return static_cast<ScriptedUser *>(context)->act(info->dialog);
    }
};

// A list box's selection changed by the user (the notification the dialog
// acts on, which setting the selection does not send).
void userSelects(WnWindow d, int id, int index) {
    WnSendDlgItemMessage(d, id, WN_LB_SETCURSEL, (WnWParam)index, 0);
    WnSendMessage(d, WN_WM_COMMAND, WN_MAKEWPARAM(id, WN_LBN_SELCHANGE), (WnLParam)WnGetDlgItem(d, id));
}

class NewDialogKit : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startKit(0));
        WnTestDialogRecordClear();
        WnTestSetDialogTimeLimit(5000);
    }
    void TearDown() override {
        WnTestSetDialogScript(nullptr, nullptr);
        WnTestSetDialogTimeLimit(0);
        SessionManagerTest::TearDown();
    }
    // The shader-table indices of a class, copied.
    static std::vector<RtNat16> indicesOf(RtNat32 shaderClass) {
        RtNat32 first = 0, count = 0;
        RtNat16 *indices = nullptr;
        if (RI_STATUS_FAILED(RiShaderClassGetIndices(shaderClass, 0, &first, &count, &indices)) || !indices) return {};
        return std::vector<RtNat16>(indices, indices + count);
    }
};

// Yes answers 0, No and the close box 1, Yes to All 2; the buttons show
// the catalogue's texts, the caption and question the caller's.
TEST_F(NewDialogKit, YesToAllAnswersItsThreeButtonsAndTheCloseBox) {
    struct Case {
        int press;   // 0: the window is closed
        int answer;
        intptr_t result;
    } cases[] = {{WN_IDOK, 0, WN_IDOK}, {WN_IDCANCEL, 1, WN_IDCANCEL}, {50010, 2, WN_IDOK}, {0, 1, WN_IDCANCEL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.press);
        std::vector<std::string> seen;
        ScriptedUser user{[&](WnWindow d) {
            seen = {captionOf(d), dlgItemText(d, 50011), dlgItemText(d, 1), dlgItemText(d, 2), dlgItemText(d, 50010)};
            if (c.press) return c.press;
            WnPostMessage(d, WN_WM_CLOSE, 0, 0);
            return (int)WN_DIALOG_ANSWER_WAIT;
        }};
        WnTestSetDialogScript(ScriptedUser::run, &user);
        int answer = -7;
        RcYesToAllDialog dialog(nullptr, "Delete \"Chair\"?", "Delete", &answer);
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(seen, (std::vector<std::string>{"Delete", "Delete \"Chair\"?", "Yes", "No", "Yes to All"}));
    }
}

// The chosen entry's value is the answer; OK without a choice leaves the
// answer alone; Cancel and the close box answer -1; a double click acts as
// OK. A missing title shows the catalogue's caption.
TEST_F(NewDialogKit, ChoiceAnswersTheChosenEntrysValue) {
    const RcNewObjectItem items[] = {{10, 0, "Red"}, {20, 0, "Green"}, {30, 0, nullptr}};
    enum Act { Ok, DoubleClick, Cancel, Close };
    struct Case {
        const char *title;
        int select;   // -1: none
        Act act;
        int answer;
        intptr_t result;
        const char *caption;
    } cases[] = {
        {"Pick a colour", 1, Ok, 20, WN_IDOK, "Pick a colour"},
        {nullptr, -1, Ok, 77, WN_IDOK, "Select an Item"},
        {"", 2, DoubleClick, 30, WN_IDOK, "Select an Item"},
        {"Pick", 0, Cancel, -1, WN_IDCANCEL, "Pick"},
        {"Pick", 0, Close, -1, WN_IDCANCEL, "Pick"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption);
        SCOPED_TRACE(c.act);
        std::vector<std::string> seen;
        ScriptedUser user{[&](WnWindow d) {
            seen = {captionOf(d), dlgItemText(d, 1), dlgItemText(d, 2),
                    std::to_string(WnSendDlgItemMessage(d, 50010, WN_LB_GETCOUNT, 0, 0)),
                    std::to_string(WnSendDlgItemMessage(d, 50010, WN_LB_GETCURSEL, 0, 0))};
            if (c.select >= 0) WnSendDlgItemMessage(d, 50010, WN_LB_SETCURSEL, (WnWParam)c.select, 0);
            switch (c.act) {
            case Ok: return (int)WN_IDOK;
            case Cancel: return (int)WN_IDCANCEL;
            case DoubleClick:
                WnSendMessage(d, WN_WM_COMMAND, WN_MAKEWPARAM(50010, WN_LBN_DBLCLK), (WnLParam)WnGetDlgItem(d, 50010));
                return (int)WN_DIALOG_ANSWER_WAIT;
            case Close: WnPostMessage(d, WN_WM_CLOSE, 0, 0); return (int)WN_DIALOG_ANSWER_WAIT;
            }
            return (int)WN_DIALOG_ANSWER_WAIT;
        }};
        WnTestSetDialogScript(ScriptedUser::run, &user);
        int answer = 77;
        RcNewObject dialog(&answer, c.title, items, 3);
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(seen, (std::vector<std::string>{c.caption, "OK", "Cancel", "3", "-1"}));
    }
}

// OK makes a light of the selected type (a light shader, class 0x50008) with
// the name typed; Cancel and a missing answer make nothing.
TEST_F(NewDialogKit, NewLightMakesALightOfTheSelectedType) {
    const std::vector<RtNat16> lights = indicesOf(RI_SHADER_CLASS_LIGHT);
    ASSERT_GE(lights.size(), 2u);
    struct Case {
        int press;
        int select;
        const char *name;
        bool made;
    } cases[] = {{WN_IDOK, 1, "Desk lamp", true}, {WN_IDOK, 0, "", true}, {WN_IDCANCEL, 1, "Unused", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        ScriptedUser user{[&](WnWindow d) {
            seen = {captionOf(d), dlgItemText(d, 1), dlgItemText(d, 2), dlgItemText(d, 50000), dlgItemText(d, 50001),
                    std::to_string(WnSendDlgItemMessage(d, 50011, WN_CB_GETCOUNT, 0, 0)),
                    std::to_string(WnSendDlgItemMessage(d, 50011, WN_CB_GETCURSEL, 0, 0))};
            WnSetDlgItemText(d, 50010, c.name);
            WnSendDlgItemMessage(d, 50011, WN_CB_SETCURSEL, (WnWParam)c.select, 0);
            return c.press;
        }};
        WnTestSetDialogScript(ScriptedUser::run, &user);
        RtEntity *light = (RtEntity *)&user;   // overwritten with null at the start
        RcLightNewDlg dialog;
        EXPECT_EQ(dialog.DoModal(&light), (intptr_t)c.press);
        EXPECT_EQ(seen, (std::vector<std::string>{"New Light", "OK", "Cancel", "Name:", "Type:",
                                                  std::to_string(lights.size()), "0"}));
        if (!c.made) {
            EXPECT_EQ(light, nullptr);
            continue;
        }
        ASSERT_NE(light, nullptr);
        EXPECT_NE(RiEntityIsType(light, 7), 0);
        EXPECT_EQ(indexOf(light), lights[(size_t)c.select]);
        EXPECT_EQ(classOfIndex(indexOf(light)), RI_SHADER_CLASS_LIGHT);
        if (*c.name) EXPECT_EQ(entityName(light), c.name);
        EXPECT_EQ(RiEntityDestroy(light), RI_OK);
    }
}

// The classes follow the kinds allowed: kind 4 shows the four material
// shader classes with none selected; one kind alone is selected with its
// shaders listed. Selecting the same class again keeps the list; OK makes
// the shader of the selection; Cancel answers null.
TEST_F(NewDialogKit, NewShaderListsTheAllowedClassesAndMakesTheChosenShader) {
    const std::vector<RtNat16> reflectances = indicesOf(RI_SHADER_CLASS_REFLECTANCE);
    ASSERT_FALSE(reflectances.empty());
    struct Case {
        RtInt32 kind;
        int classes, selected;
        size_t shaders;
        int press;
        RtNat32 madeClass;   // 0: nothing made
    } cases[] = {
        {193, 1, 0, reflectances.size(), WN_IDOK, RI_SHADER_CLASS_REFLECTANCE},
        {4, 4, -1, 0, WN_IDCANCEL, 0},
        {4, 4, -1, 0, WN_IDOK, 0},   // OK without a choice makes nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        SCOPED_TRACE(c.press);
        std::vector<long> seen;
        ScriptedUser user{[&](WnWindow d) {
            seen = {(long)WnSendDlgItemMessage(d, 50010, WN_LB_GETCOUNT, 0, 0),
                    (long)WnSendDlgItemMessage(d, 50010, WN_LB_GETCURSEL, 0, 0),
                    (long)WnSendDlgItemMessage(d, 50011, WN_LB_GETCOUNT, 0, 0)};
            if (c.selected >= 0) {
                // The same class chosen again leaves the shader list as it is.
                WnSendDlgItemMessage(d, 50011, WN_LB_ADDSTRING, 0, (WnLParam) "marker");
                userSelects(d, 50010, c.selected);
                seen.push_back((long)WnSendDlgItemMessage(d, 50011, WN_LB_GETCOUNT, 0, 0));
                WnSendDlgItemMessage(d, 50011, WN_LB_SETCURSEL, 0, 0);
            }
            return c.press;
        }};
        WnTestSetDialogScript(ScriptedUser::run, &user);
        RtEntityMask allowed = RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, c.kind);
        RtEntity *made = (RtEntity *)&user;
        RcNewShaderDlg dialog;
        EXPECT_EQ(dialog.DoModal(&made, &allowed), (intptr_t)c.press);
        std::vector<long> expected = {c.classes, c.selected, (long)c.shaders};
        if (c.selected >= 0) expected.push_back((long)c.shaders + 1);
        EXPECT_EQ(seen, expected);
        if (!c.madeClass) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(indexOf(made), reflectances[0]);
        EXPECT_EQ(classOfIndex(indexOf(made)), c.madeClass);
        EXPECT_EQ(RiEntityDestroy(made), RI_OK);
    }
}

// Choosing another class refills the shader list; choosing none empties it,
// and the same class chosen after that fills it again.
TEST_F(NewDialogKit, NewShaderRefillsTheShadersWhenTheClassChanges) {
    const std::vector<size_t> counts = {indicesOf(RI_SHADER_CLASS_COLOUR).size(),
                                        indicesOf(RI_SHADER_CLASS_REFLECTANCE).size()};
    std::vector<long> seen;
    ScriptedUser user{[&](WnWindow d) {
        for (int select : {0, 1, -1, 1}) {
            userSelects(d, 50010, select);
            seen.push_back((long)WnSendDlgItemMessage(d, 50011, WN_LB_GETCOUNT, 0, 0));
        }
        return (int)WN_IDCANCEL;
    }};
    WnTestSetDialogScript(ScriptedUser::run, &user);
    RtEntityMask allowed = RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, 4);
    RtEntity *made = nullptr;
    RcNewShaderDlg dialog;
    EXPECT_EQ(dialog.DoModal(&made, &allowed), (intptr_t)WN_IDCANCEL);
    EXPECT_EQ(seen, (std::vector<long>{(long)counts[0], (long)counts[1], 0, (long)counts[1]}));
}

} // namespace newdlgtest
