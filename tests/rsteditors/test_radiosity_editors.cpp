// The radiosity editors: the basic editor's states, its mode choice on a
// kernel that cannot make radiosity references, the typed and slid values,
// the layout, and the container that holds a basic editor.

#include <string>

#include "rst_fixture.h"

namespace {

// Drives the editors with the messages their controls would send and reads the outcome twice, from
// the editor object and from the controls, so a value that is stored but not shown fails too.
class RadEditors : public rstfix::Fixture {
protected:
    // Null when the widget has no window or its window is of another class, so tests can assert on
    // it.
    static RcRadiosityEditorBasic *basicOf(RcBaseWindow *w) {
        return dynamic_cast<RcRadiosityEditorBasic *>(w->GetWindow());
    }
    // The readers below use the result of control() directly: the widget must have its window and
    // the control must exist.
    static int comboIndex(RcBaseWindow *w) { return (int)control(w, 50001)->SendMessage(WN_CB_GETCURSEL, 0, 0); }
    static int sliderPos(RcBaseWindow *w, int id) { return (int)control(w, id)->SendMessage(WN_TBM_GETPOS, 0, 0); }
    static WcString text(RcBaseWindow *w, int id) {
        WcString s;
        control(w, id)->GetWindowText(s);
        return s;
    }
    // The user picks a mode from the list.
    static void pick(RcBaseWindow *w, int index) {
        // As in Win32, setting the selection from code does not notify the parent, so the
        // notification of a finished choice is sent by hand.
        WcWnd *combo = control(w, 50001);
        combo->SendMessage(WN_CB_SETCURSEL, (WnWParam)index, 0);
        w->GetWindow()->SendMessage(WN_WM_COMMAND, WN_MAKEWPARAM(50001, WN_CBN_SELENDOK),
                                    (WnLParam)combo->GetSafeHwnd());
        pump();
    }
    // The state without a reference: mode 0, and 3 for quality and accuracy in the object, the
    // sliders and the texts alike. Everything from 50002 to 50007 is disabled, while the mode list
    // 50001 stays enabled so that a mode can still be chosen.
    static void expectNoReferenceState(RcBaseWindow *w) {
        RcRadiosityEditorBasic *b = basicOf(w);
        EXPECT_EQ(b->GetReference(), nullptr);
        EXPECT_EQ(b->GetMode(), 0);
        EXPECT_EQ(b->GetQuality(), 3u);
        EXPECT_EQ(b->GetAccuracy(), 3u);
        EXPECT_EQ(comboIndex(w), 0);
        EXPECT_EQ(sliderPos(w, 50003), 3);
        EXPECT_EQ(sliderPos(w, 50006), 3);
        EXPECT_EQ(std::string((const char *)text(w, 50004)), "3");
        EXPECT_EQ(std::string((const char *)text(w, 50007)), "3");
        for (int id = 50002; id <= 50007; ++id) EXPECT_FALSE(control(w, id)->IsWindowEnabled()) << id;
        EXPECT_TRUE(control(w, 50001)->IsWindowEnabled());
    }
    // The radiosity references under the entity.
    static int references(RtEntity *parent) {
        RtEntityRef *list = nullptr;
        // The & binds before the ||, so this tests bit 2 of the returned status; a null parent or
        // that bit gives a count of 0.
        if (!parent || RiEntityGetChildren(parent, (RtEntityMask)5, 0, &list) & 2) return 0;
        int n = 0;
        // Adds up the type test's results, so the count relies on 1 for a match and 0 otherwise.
        for (RtEntityRef *r = list; r; r = r->next) n += RiEntityIsType(r->entity, 16);
        if (list) RiEntityRefDestroy(list);
        return n;
    }
};

TEST_F(RadEditors, BasicEditorStartsWithoutReferenceShowingTheDefaults) {
    auto *w = open<RcWidgetRadiosityEditorBasic>();
    ASSERT_NE(basicOf(w), nullptr);
    // Six entries make 0 to 5 the valid indices for pick().
    EXPECT_EQ(control(w, 50001)->SendMessage(WN_CB_GETCOUNT, 0, 0), 6);
    EXPECT_EQ(std::string((const char *)text(w, 50002)), "Quality:");
    expectNoReferenceState(w);
}

// The kernel here has no radiosity module: a chosen mode cannot make a
// reference, the editor stays without one and nothing is attached.
TEST_F(RadEditors, AModeThatCannotMakeAReferenceLeavesTheEditorWithout) {
    RtEntity *scene = keep(RiEntityCreateScene((RtConstGString) "Scene"));
    ASSERT_NE(scene, nullptr);
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = scene;
    // The status is not checked, so a kernel that refuses the variable does not fail the test
    // here.
    RiEntitySetVariable(nullptr, 0xC08808u, &d);   // the current scene, where the kernel takes it
    auto *w = open<RcWidgetRadiosityEditorBasic>();
    // One editor goes through all three picks. pick() puts the list at 3, for instance, and the
    // check then wants it back at 0, so each failed choice must be undone before the next.
    for (int index : {3, 1, 5}) {
        SCOPED_TRACE(index);
        pick(w, index);
        expectNoReferenceState(w);
        EXPECT_EQ(basicOf(w)->IsListening(), 1);
    }
    EXPECT_EQ(references(scene), 0);
    // Index 0 without reference destroys nothing and stays as it is.
    pick(w, 0);
    expectNoReferenceState(w);
}

TEST_F(RadEditors, TypedValuesAreCappedAndSlidersTakeTheirPosition) {
    auto *w = open<RcWidgetRadiosityEditorBasic>();
    RcRadiosityEditorBasic *b = basicOf(w);
    // The rows build on each other, since the editor is not reset. 25 is capped to quality 10 with
    // accuracy still 3; 7 then changes accuracy alone; 11 is capped to 10; 0 is taken as it is,
    // leaving 0 and 10.
    struct Case {
        int edit;
        const char *typed;
        unsigned quality, accuracy;
    } const cases[] = {{50004, "25", 10, 3}, {50007, "7", 10, 7}, {50007, "11", 10, 10}, {50004, "0", 0, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        control(w, c.edit)->SetWindowText(c.typed);
        // Setting the text is not enough: the editor is told that the edit lost the focus.
        // SendMessage returns after handling, so the checks need no pump().
        b->SendMessage(WN_WM_COMMAND, WN_MAKEWPARAM(c.edit, WN_EN_KILLFOCUS),
                       (WnLParam)control(w, c.edit)->GetSafeHwnd());
        EXPECT_EQ(b->GetQuality(), c.quality);
        EXPECT_EQ(b->GetAccuracy(), c.accuracy);
        EXPECT_EQ(sliderPos(w, 50003), (int)c.quality);
        EXPECT_EQ(sliderPos(w, 50006), (int)c.accuracy);
    }
    EXPECT_EQ(std::string((const char *)text(w, 50004)), "0");
    // The slider is moved first and the scroll message sent after it; both carry 4, so position
    // and message agree.
    control(w, 50006)->SendMessage(WN_TBM_SETPOS, 1, 4);
    b->SendMessage(WN_WM_HSCROLL, WN_MAKEWPARAM(WN_TB_THUMBPOSITION, 4), (WnLParam)control(w, 50006)->GetSafeHwnd());
    EXPECT_EQ(b->GetAccuracy(), 4u);
    EXPECT_EQ(std::string((const char *)text(w, 50007)), "4");
}

// A reference list whose first entity is no radiosity reference, and the
// removal or deletion of another entity, leave the editor as it was.
TEST_F(RadEditors, OnlyRadiosityReferencesOrNoneAreTaken) {
    auto *w = open<RcWidgetRadiosityEditorBasic>();
    RcRadiosityEditorBasic *b = basicOf(w);
    RtEntity *scene = keep(RiEntityCreateScene((RtConstGString) "Scene"));
    // A list of one node on the stack, holding a scene where a radiosity reference is expected.
    RtEntityRef list{scene, nullptr};
    b->RFM_UpdateSetEntity(&list, 0);
    EXPECT_EQ(b->GetReference(), nullptr);
    b->RFM_DeleteEntity(scene, "Scene");
    b->RFM_RemoveEntity(nullptr, scene);
    expectNoReferenceState(w);
}

TEST_F(RadEditors, LayoutPutsTheControlsInThreeColumns) {
    auto *w = open<RcWidgetRadiosityEditorBasic>();
    RcRadiosityEditorBasic *b = basicOf(w);
    b->MoveWindow(0, 0, 500, 300, true);
    pump();
    // Goes from screen to client coordinates of the editor, so the columns compare the same
    // wherever the host window stands.
    auto left = [&](int id) {
        WnRect r{};
        control(w, id)->GetWindowRect(&r);
        WnPoint p{r.left, r.top};
        WnScreenToClient(b->GetSafeHwnd(), &p);
        return p.x;
    };
    // The first column holds 50000, 50002 and 50005, the second 50001, 50003 and 50006, the third
    // 50004 and 50007.
    const int x0 = left(50000);
    EXPECT_EQ(left(50002), x0);
    EXPECT_EQ(left(50005), x0);
    EXPECT_EQ(left(50001), left(50003));
    EXPECT_EQ(left(50003), left(50006));
    EXPECT_GT(left(50004), left(50003));
    EXPECT_EQ(left(50004), left(50007));
    EXPECT_EQ(b->Layout(1), 0u);
    // This editor was never created and has no window, so the layout must report a status other
    // than 0.
    RcRadiosityEditorBasic lone;
    EXPECT_EQ(lone.Layout(0), 0x40000000u);
}

TEST_F(RadEditors, ContainerHoldsOneActiveBasicEditor) {
    auto *w = open<RcWidgetRadiosityEditor>();
    ASSERT_NE(w->GetWindow(), nullptr);
    auto *editor = dynamic_cast<RcRadiosityEditor *>(w->GetWindow());
    ASSERT_NE(editor, nullptr);
    RcWidget *found = nullptr;
    // 81 is the number the fixture registers the basic editor under; exactly one may be found.
    ASSERT_EQ(w->FindWidget(81, &found, 1, 0), 1u);
    EXPECT_EQ(found, &editor->GetBasic());
    ASSERT_NE(basicOf(found), nullptr);
    // open() activates only the container, so the basic editor must have been made active through
    // it.
    EXPECT_TRUE(basicOf(found)->IsActive());
    expectNoReferenceState(found);
}

}   // namespace
