// Control wrappers against the predefined controls' own answers.
#include <gtest/gtest.h>

#include <string>

#include "quarnwincls.h"

namespace ctltest {

// Creates real child controls under a plain parent window, changes them through the wrapper
// classes and checks what the wrappers report back. Each test makes its own parent first, so the
// wrappers declared after it are destroyed before it. Most checks rely on the item order or text
// left by earlier calls in the same test, so the sequence matters. Failure codes are checked next
// to the successes.
const WnRect kRect{0, 0, 120, 80};

struct Parent {
    WcWnd wnd;
    // gtest's ASSERT macros return from the enclosing function, which a constructor does not
    // allow, so a failed creation is only recorded here.
    Parent() { EXPECT_TRUE(wnd.CreateEx(0, nullptr, "parent", WN_WS_OVERLAPPED, 0, 0, 300, 200, nullptr, 0)); }
};

TEST(WinclsControls, ButtonsAndEditsAnswerTheirState) {
    Parent p;
    WcStatic label;
    ASSERT_TRUE(label.Create("Label", WN_WS_CHILD | WN_SS_CENTER, kRect, &p.wnd));
    WcString text;
    label.GetWindowText(text);
    EXPECT_STREQ((const char *)text, "Label");

    WcButton check;
    ASSERT_TRUE(check.Create("Check", WN_WS_CHILD | WN_BS_AUTOCHECKBOX, kRect, &p.wnd, 11));
    // The answer equals the button type alone, although the window was also created with
    // WN_WS_CHILD.
    EXPECT_EQ(check.GetButtonStyle(), (uint32_t)WN_BS_AUTOCHECKBOX);
    EXPECT_EQ(check.GetCheck(), WN_BST_UNCHECKED);
    check.SetCheck(WN_BST_CHECKED);
    EXPECT_EQ(check.GetCheck(), WN_BST_CHECKED);
    // The indeterminate check below belongs to three-state buttons, so the type is changed first.
    check.SetButtonStyle(WN_BS_AUTO3STATE);
    EXPECT_EQ(check.GetButtonStyle(), (uint32_t)WN_BS_AUTO3STATE);
    check.SetCheck(WN_BST_INDETERMINATE);
    EXPECT_EQ(check.GetCheck(), WN_BST_INDETERMINATE);
    check.SetState(true);
    // GetState combines several flags, so the pushed bit is masked out instead of comparing the
    // whole value.
    EXPECT_TRUE(check.GetState() & WN_BST_PUSHED);
    check.SetState(false);
    EXPECT_FALSE(check.GetState() & WN_BST_PUSHED);

    WcEdit edit;
    ASSERT_TRUE(edit.Create(WN_WS_CHILD | WN_ES_MULTILINE, kRect, &p.wnd, 12));
    edit.SetWindowText("one\r\ntwo");
    EXPECT_EQ(edit.GetLineCount(), 2);
    // The end is exclusive: 0 to 3 covers "one", and ReplaceSel then swaps just those three
    // characters, leaving the line break and "two".
    edit.SetSel(0, 3);
    int start = -1, end = -1;
    edit.GetSel(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 3);
    edit.ReplaceSel("ONE");
    edit.GetWindowText(text);
    EXPECT_STREQ((const char *)text, "ONE\r\ntwo");
    edit.SetModify(true);
    EXPECT_TRUE(edit.GetModify());
    edit.SetModify(false);
    EXPECT_FALSE(edit.GetModify());
    // The text already holds 8 characters, counting the line break as two; the check concerns the
    // reported limit, not the existing text.
    edit.LimitText(5);
    EXPECT_EQ(edit.GetLimitText(), 5u);
    EXPECT_TRUE(edit.SetReadOnly(true));
    EXPECT_TRUE(edit.GetStyle() & WN_ES_READONLY);
    EXPECT_TRUE(edit.SetReadOnly(false));
    EXPECT_FALSE(edit.GetStyle() & WN_ES_READONLY);
}

TEST(WinclsControls, ListAndComboBoxesAnswerTheirItems) {
    Parent p;
    WcListBox list;
    ASSERT_TRUE(list.Create(WN_WS_CHILD, kRect, &p.wnd, 13));
    EXPECT_EQ(list.AddString("beta"), 0);
    EXPECT_EQ(list.AddString("alpha"), 1);
    EXPECT_EQ(list.AddString("gamma"), 2);
    // The list has no sort style, so strings stay where they are put. This insertion gives beta,
    // delta, alpha, gamma, the order the indexes below rely on.
    EXPECT_EQ(list.InsertString(1, "delta"), 1);
    EXPECT_EQ(list.GetCount(), 4);
    WcString text;
    // On success the result is the text's length, such as 5 for "delta"; with four items, 4 and -1
    // are the nearest indexes outside.
    struct Case { int index; int result; const char *text; } items[] = {
        {0, 4, "beta"}, {1, 5, "delta"}, {3, 5, "gamma"}, {4, WN_LB_ERR, ""}, {-1, WN_LB_ERR, ""},
    };
    for (const Case &c : items) {
        // Preset so that a failing GetText has to empty the string rather than leave it as it was.
        text = "stale";
        EXPECT_EQ(list.GetText(c.index, text), c.result) << c.index;
        EXPECT_STREQ((const char *)text, c.text) << c.index;
        EXPECT_EQ(list.GetTextLen(c.index), c.result) << c.index;
    }
    // A start of -1 searches from the first item. FindString accepts a prefix, while
    // FindStringExact needs the whole text but ignores case.
    EXPECT_EQ(list.FindString(-1, "gam"), 3);
    EXPECT_EQ(list.FindStringExact(-1, "gam"), WN_LB_ERR);
    EXPECT_EQ(list.FindStringExact(-1, "ALPHA"), 2);
    EXPECT_NE(list.SetItemData(2, 77), WN_LB_ERR);
    EXPECT_EQ(list.SetItemData(9, 77), WN_LB_ERR);
    EXPECT_EQ(list.GetItemData(2), 77u);
    EXPECT_EQ(list.SetCurSel(2), 2);
    EXPECT_EQ(list.GetCurSel(), 2);
    // The answer is the number of items left, 3 of 4, and not the deleted index.
    EXPECT_EQ(list.DeleteString(0), 3);
    EXPECT_EQ(list.DeleteString(9), WN_LB_ERR);
    list.ResetContent();
    EXPECT_EQ(list.GetCount(), 0);

    WcListBox multi;
    ASSERT_TRUE(multi.Create(WN_WS_CHILD | WN_LBS_MULTIPLESEL, kRect, &p.wnd, 14));
    for (const char *s : {"a", "b", "c", "d"}) multi.AddString(s);
    multi.SetSel(1);
    multi.SetSel(3);
    EXPECT_GT(multi.GetSel(1), 0);
    EXPECT_EQ(multi.GetSel(0), 0);
    EXPECT_EQ(multi.GetSelCount(), 2);
    // Filled with -1 so that a slot never written cannot pass for an index.
    int selected[4] = {-1, -1, -1, -1};
    EXPECT_EQ(multi.GetSelItems(4, selected), 2);
    EXPECT_EQ(selected[0], 1);
    EXPECT_EQ(selected[1], 3);
    EXPECT_EQ(multi.GetSelItems(0, nullptr), 0);
    // Index -1 addresses all items at once, here to clear both selections.
    multi.SetSel(-1, false);
    EXPECT_EQ(multi.GetSelCount(), 0);

    WcComboBox combo;
    ASSERT_TRUE(combo.Create(WN_WS_CHILD | WN_CBS_DROPDOWNLIST, kRect, &p.wnd, 15));
    combo.AddString("red");
    combo.AddString("green");
    // Inserting at the front gives blue, red, green, so index 1 below is red and index 2 is green.
    EXPECT_EQ(combo.InsertString(0, "blue"), 0);
    EXPECT_EQ(combo.GetCount(), 3);
    EXPECT_EQ(combo.GetLBText(1, text), 3);
    EXPECT_STREQ((const char *)text, "red");
    EXPECT_EQ(combo.GetLBTextLen(2), 5);
    EXPECT_EQ(combo.GetLBText(7, text), WN_CB_ERR);
    EXPECT_STREQ((const char *)text, "");
    EXPECT_EQ(combo.FindString(-1, "gr"), 2);
    EXPECT_EQ(combo.FindStringExact(-1, "GREEN"), 2);
    EXPECT_NE(combo.SetItemData(1, 5), WN_CB_ERR);
    EXPECT_EQ(combo.GetItemData(1), 5u);
    EXPECT_EQ(combo.SetCurSel(1), 1);
    EXPECT_EQ(combo.GetCurSel(), 1);
    EXPECT_EQ(combo.DeleteString(0), 2);
    EXPECT_FALSE(combo.GetDroppedState());
    combo.ResetContent();
    EXPECT_EQ(combo.GetCount(), 0);

    // Empty wrappers answer the controls' failures.
    WcListBox none;
    // No Create call was made, so there is no window to ask. The count is the error code and not
    // 0, which keeps a missing control distinct from an empty one.
    EXPECT_EQ(none.GetCount(), WN_LB_ERR);
    EXPECT_EQ(none.GetText(0, text), WN_LB_ERR);
    WcComboBox noCombo;
    EXPECT_EQ(noCombo.AddString("x"), WN_CB_ERR);
}

}   // namespace ctltest
