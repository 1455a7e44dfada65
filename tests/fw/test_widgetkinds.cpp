// The typed widgets of the built-in kinds: every option setter against a
// control window that records what reaches it, the tree's history, the
// getters that ask the window, the list's hooks inside a tree list, and
// the button description's own strings.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfcontrolbar.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfwidgets.h"

namespace widgetkindstest {

// One record serves both kinds of call. The style flag says which half carries data, and the other
// half stays zero, so a test has to check style before it reads the rest.
struct Sent {
    bool style;
    uint64_t remove, add;   // style
    uint32_t id;            // control
    // The value is kept as a plain integer, so counts, masks, function pointers and addresses can
    // all be compared with the same field of a Row.
    uintptr_t value;
    int flag;
    // The two numbers are copied while the call runs, because a test looks at them after the
    // setter has returned, when the address may no longer point to them.
    int32_t pair[2];        // the pair behind the value of control 0x50003
};

// Records every style change and control; answers values from a table.
class Recorder : public RcCWnd {
public:
    // Holds the calls in the order they arrived. Nothing here empties it by itself, so a test that
    // counts records clears it first.
    std::vector<Sent> sent;
    // Every id asked for is listed, including those that get no answer, so a test can tell a
    // refused argument from a question that failed.
    std::vector<uint32_t> asked;
    // The answers are borrowed addresses. The test that enters an object here keeps it alive for
    // as long as a widget may ask.
    std::map<uint32_t, void *> values;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override {
        sent.push_back(Sent{true, remove, add, 0, 0, 0, {0, 0}});
        return 0;
    }
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int flag) override {
        Sent s{false, 0, 0, id, (uintptr_t)value, flag, {0, 0}};
        // The value is read through for this one id. For other ids it may be a plain number, such
        // as the 250 of EnableTimer, which must not be used as an address.
        if (id == 0x50003 && value) std::memcpy(s.pair, value, sizeof s.pair);
        sent.push_back(s);
        return 0;
    }
    // An id without an entry gives the status 2 and leaves the output untouched; a known id gives
    // 0 and the stored pointer.
    RtStatus RFM_GetValue(uint32_t id, RtData *out) override {
        asked.push_back(id);
        auto it = values.find(id);
        if (it == values.end()) return 2;
        out->u.ptr = it->second;
        return 0;
    }
};

// Returns a live child window of the parent, or null after deleting the object when the window
// could not be created, so a caller has just the pointer to check.
Recorder *makeRecorder(WcWnd *parent) {
    auto *w = new Recorder;
    if (!w->Create(nullptr, "recorder", WN_WS_CHILD, WnRect{0, 0, 50, 50}, parent, 1)) {
        delete w;
        return nullptr;
    }
    return w;
}

// In the option table these three functions matter for their addresses: the recorder stores the
// pointer it is given and never calls it.
int tickValue(RtEntity *) { return 1; }
int tickToggle(RtEntity *, int *) { return 0; }
unsigned menuFunction(rclickmenu **, void *) { return 0; }

// These objects live at namespace scope because ROWS stores their addresses as expected values.
// SetDockingSize and SetFloatingSize are given the size itself but must send &size, so a setter
// that took its argument by value would fail its row.
RcSize size{12, 34};
RcButtonConfig button;
double colour[3] = {0.25, 0.5, 0.75};
const char *text = "text";
// A made-up address that nothing may dereference. It serves to check that the pointer reaches the
// window unchanged.
RtEntity *const ENTITY = reinterpret_cast<RtEntity *>(uintptr_t{0x5670});
constexpr RtEntityMask MASK = 0x1234;

// A widget of a kind of the test's own.
struct AnyKind : RcWidgetInternal {
    // Passing the kind number here gives the type a default constructor, which the tuple needs
    // because the test creates its widgets with a plain declaration. The rows for AnyKind cover
    // bits 4 to 9.
    AnyKind() : RcWidgetInternal(300) {}
};

using Widgets = std::tuple<AnyKind, RcWidgetCWnd, RcWidgetListCtrl, RcWidgetTreeCtrl, RcWidgetPropertyPage,
                           RcWidgetTreeList, RcWidgetCWndContainer, RcWidgetPropertyPageContainer, RcWidgetDialog,
                           RcWidgetEntityExplorer, RcWidgetName, RcWidgetButtons, RcWidgetTextAndImage,
                           RcWidgetControlBar>;

// One setter call together with the one message it must cause. A single function pointer type fits
// all rows because the lambdas capture nothing and get the widgets as their argument.
struct Row {
    const char *call;
    RtStatus (*run)(Widgets &);
    // Chooses the half that is compared: bit and set for a style change, or id, value and pair for
    // a control.
    bool style;
    uint64_t bit;     // style: the bit; set: added, else removed
    // With true the bit must arrive in add while remove is 0; with false it is the other way
    // round.
    bool set;
    uint32_t id;      // control: id and value
    uintptr_t value;
    // The address belongs to the setter and cannot be known in the table, so the two numbers
    // behind it are compared instead of value.
    bool pair;        // the value is the address of {3, 4}
};

// Finds the widget by its type, which works as long as each type stands in the tuple once. It
// relies on the lambda parameter being named w.
#define W(cls) std::get<cls>(w)
// The argument n is a bit number, not a mask. The shift is done in 64 bits because the table goes
// past bit 31: EnableMultipleSelection of the tree uses 32, which gives 0x100000000.
#define BIT(cls, setter, arg, n, isSet) \
    {#cls "::" #setter "(" #arg ")", [](Widgets &w) { return W(cls).setter(arg); }, true, uint64_t{1} << (n), isSet, 0, 0, false}
// The args parameter brings its own parentheses, so a call with several arguments passes through
// the macro as one piece: (7, 1) becomes EnableButton(7, 1), and () a call without arguments.
#define CTL(cls, setter, args, id, value) \
    {#cls "::" #setter #args, [](Widgets &w) { return W(cls).setter args; }, false, 0, false, id, (uintptr_t)(value), false}

// A bit number has a meaning only within its class: 16 is ShowTickBoxes in the list but
// EnableDragScroll in the tree. Some setters are inverted, so EnableScrolling(1) removes bit 21
// and EnableScrolling(0) adds it, and EnableEntityExchangeChecking does the same with bit 24.
// ShowSignificantOverlays(9) shows that a non-zero argument other than 1 still yields the single
// bit. For buttons the second argument selects the control: EnableButton(7, 1) sends 0x130002 and
// EnableButton(7, 0) sends 0x130003, both with the value 7. SetEntitySpacing is written out
// because its row compares a pair.
const Row ROWS[] = {
    BIT(AnyKind, MakeFixedSize, 1, 4, true),
    BIT(AnyKind, MakeSplitable, 1, 5, true),
    BIT(AnyKind, AllowSetEntity, 1, 6, true),
    BIT(AnyKind, EnableAutoResize, 0, 7, false),
    BIT(AnyKind, EnableAutoDelete, 1, 8, true),
    BIT(AnyKind, AllowSetEntityIndirectly, 1, 9, true),

    CTL(RcWidgetCWnd, EnableTimer, (250), 0xB0000, 250),
    BIT(RcWidgetCWnd, EnableAcceptDragDrop, 1, 16, true),
    BIT(RcWidgetCWnd, EnableAutoPaint, 0, 17, false),

    CTL(RcWidgetListCtrl, SetRClickMenuFunc, (menuFunction), 0x10000, menuFunction),
    CTL(RcWidgetListCtrl, SetRClickMenuConf, (7u), 0x10001, 7),
    CTL(RcWidgetListCtrl, SetEntityFilter, (MASK), 0x10002, MASK),
    CTL(RcWidgetListCtrl, SetTickBoxValueFunc, (tickValue), 0x10003, tickValue),
    CTL(RcWidgetListCtrl, SetTickBoxToggleFunc, (tickToggle), 0x10004, tickToggle),
    CTL(RcWidgetListCtrl, SetEntityViewMode, (2u), 0x10006, 2),
    CTL(RcWidgetListCtrl, MonitorEntityVarType, (0x20C002u), 0x10007, 0x20C002),
    CTL(RcWidgetListCtrl, SetEntityDragLeaveType, (3u), 0x10008, 3),
    CTL(RcWidgetListCtrl, SetEntityDragAcceptType, (4u), 0x10009, 4),
    CTL(RcWidgetListCtrl, SetCutCopyMask, (MASK), 0x1000B, MASK),
    CTL(RcWidgetListCtrl, SetEntityHasTickBoxFunc, (tickValue), 0x1000C, tickValue),
    CTL(RcWidgetListCtrl, SetEntityViewType, (5u), 0x50000, 5),
    CTL(RcWidgetListCtrl, SetEntityFilterFunc, (tickValue), 0x50001, tickValue),
    CTL(RcWidgetListCtrl, SetNewEntityMask, (MASK), 0x50002, MASK),
    {"RcWidgetListCtrl::SetEntitySpacing(3, 4)", [](Widgets &w) { return W(RcWidgetListCtrl).SetEntitySpacing(3, 4); },
     false, 0, false, 0x50003, 0, true},
    CTL(RcWidgetListCtrl, SetRefImageMask, (MASK), 0x50004, MASK),
    CTL(RcWidgetListCtrl, SetTickBoxesMask, (MASK), 0x50005, MASK),
    CTL(RcWidgetListCtrl, SetSelectionMask, (MASK), 0x60006, MASK),
    BIT(RcWidgetListCtrl, ShowTickBoxes, 1, 16, true),
    BIT(RcWidgetListCtrl, ShowParent, 1, 17, true),
    BIT(RcWidgetListCtrl, EnableDragAccept, 1, 18, true),
    BIT(RcWidgetListCtrl, EnableDragLeave, 1, 19, true),
    BIT(RcWidgetListCtrl, AllowSelect, 0, 20, false),
    BIT(RcWidgetListCtrl, EnableScrolling, 1, 21, false),
    BIT(RcWidgetListCtrl, EnableScrolling, 0, 21, true),
    BIT(RcWidgetListCtrl, ShowEntityImages, 1, 22, true),
    BIT(RcWidgetListCtrl, EnableSetEntityIsAdd, 1, 23, true),
    BIT(RcWidgetListCtrl, EnableDragScroll, 1, 24, true),
    BIT(RcWidgetListCtrl, EnableMultipleSelection, 1, 25, true),
    BIT(RcWidgetListCtrl, ShowLeaves, 1, 26, true),
    BIT(RcWidgetListCtrl, EnableInternalUpdate, 1, 27, true),
    BIT(RcWidgetListCtrl, EnableSorting, 1, 28, true),
    BIT(RcWidgetListCtrl, ExposeMoveEntity, 1, 29, true),
    BIT(RcWidgetListCtrl, ExposeLinkEntity, 1, 30, true),
    BIT(RcWidgetListCtrl, ShowSignificantOverlays, 9, 31, true),

    CTL(RcWidgetTreeCtrl, SetRClickMenuFunc, (menuFunction), 0x10000, menuFunction),
    CTL(RcWidgetTreeCtrl, SetRClickMenuConf, (7u), 0x10001, 7),
    CTL(RcWidgetTreeCtrl, SetEntityFilter, (MASK), 0x10002, MASK),
    CTL(RcWidgetTreeCtrl, SetTickBoxValueFunc, (tickValue), 0x10003, tickValue),
    CTL(RcWidgetTreeCtrl, SetTickBoxToggleFunc, (tickToggle), 0x10004, tickToggle),
    CTL(RcWidgetTreeCtrl, SetEntityViewMode, (2u), 0x10006, 2),
    CTL(RcWidgetTreeCtrl, MonitorEntityVarType, (9u), 0x10007, 9),
    CTL(RcWidgetTreeCtrl, SetEntityDragLeaveType, (3u), 0x10008, 3),
    CTL(RcWidgetTreeCtrl, SetEntityDragAcceptType, (4u), 0x10009, 4),
    CTL(RcWidgetTreeCtrl, SetEntityExpandMask, (MASK), 0x1000A, MASK),
    CTL(RcWidgetTreeCtrl, SetCutCopyMask, (MASK), 0x1000B, MASK),
    CTL(RcWidgetTreeCtrl, SetEntityHasTickBoxFunc, (tickValue), 0x1000C, tickValue),
    CTL(RcWidgetTreeCtrl, SetNewEntityMask, (MASK), 0x60000, MASK),
    CTL(RcWidgetTreeCtrl, ExpandEntity, (ENTITY), 0x60002, ENTITY),
    CTL(RcWidgetTreeCtrl, ContractEntity, (ENTITY), 0x60003, ENTITY),
    CTL(RcWidgetTreeCtrl, SetRefImageMask, (MASK), 0x60004, MASK),
    CTL(RcWidgetTreeCtrl, SetTickBoxesMask, (MASK), 0x60005, MASK),
    CTL(RcWidgetTreeCtrl, SetImagesMask, (MASK), 0x60006, MASK),
    CTL(RcWidgetTreeCtrl, SetSelectionMask, (MASK), 0x60007, MASK),
    BIT(RcWidgetTreeCtrl, EnableDragScroll, 1, 16, true),
    BIT(RcWidgetTreeCtrl, EnableDragAccept, 1, 17, true),
    BIT(RcWidgetTreeCtrl, EnableDragLeave, 1, 18, true),
    BIT(RcWidgetTreeCtrl, ShowEntityImages, 1, 19, true),
    BIT(RcWidgetTreeCtrl, ShowTickBoxes, 1, 20, true),
    BIT(RcWidgetTreeCtrl, HideRoot, 1, 21, true),
    BIT(RcWidgetTreeCtrl, CheckParentMask, 1, 22, true),
    BIT(RcWidgetTreeCtrl, ShowLargeImages, 0, 23, false),
    BIT(RcWidgetTreeCtrl, EnableEntityExchangeChecking, 1, 24, false),
    BIT(RcWidgetTreeCtrl, EnableEntityExchangeChecking, 0, 24, true),
    BIT(RcWidgetTreeCtrl, EnableAutoCreateHistory, 1, 25, true),
    BIT(RcWidgetTreeCtrl, ExposeMoveEntity, 1, 26, true),
    BIT(RcWidgetTreeCtrl, ExposeLinkEntity, 1, 27, true),
    BIT(RcWidgetTreeCtrl, DisableToolTips, 1, 28, true),
    BIT(RcWidgetTreeCtrl, EnableSelectAfterDrag, 1, 29, true),
    BIT(RcWidgetTreeCtrl, EnableSorting, 1, 30, true),
    BIT(RcWidgetTreeCtrl, ShowSignificantOverlays, 1, 31, true),
    BIT(RcWidgetTreeCtrl, EnableMultipleSelection, 1, 32, true),
    BIT(RcWidgetTreeCtrl, EnableMultipleSelection, 0, 32, false),

    CTL(RcWidgetPropertyPage, SetImageResource, (600u), 0x90000, 600),
    CTL(RcWidgetPropertyPage, SetIconResource, (601u), 0x90001, 601),
    BIT(RcWidgetPropertyPage, EnableAutoPaint, 1, 16, true),

    CTL(RcWidgetTreeList, SetRClickMenuConf, (7u), 0x10001, 7),
    CTL(RcWidgetTreeList, SetEntityFilter, (MASK), 0x10002, MASK),
    CTL(RcWidgetTreeList, SetTickBoxValueFunc, (tickValue), 0x10003, tickValue),
    CTL(RcWidgetTreeList, SetTickBoxToggleFunc, (tickToggle), 0x10004, tickToggle),
    CTL(RcWidgetTreeList, MonitorEntityVarType, (9u), 0x10007, 9),
    CTL(RcWidgetTreeList, SetEntityDragLeaveType, (3u), 0x10008, 3),
    CTL(RcWidgetTreeList, SetEntityDragAcceptType, (4u), 0x10009, 4),
    CTL(RcWidgetTreeList, SetCutCopyMask, (MASK), 0x1000B, MASK),
    CTL(RcWidgetTreeList, SetNewEntityMask, (MASK), 0x50002, MASK),
    CTL(RcWidgetTreeList, SetRefImageMask, (MASK), 0x50004, MASK),
    CTL(RcWidgetTreeList, SetTreeDepth, (4u), 0xA0000, 4),
    CTL(RcWidgetTreeList, SetExpandableEntityMask, (MASK), 0xA0001, MASK),
    BIT(RcWidgetTreeList, ShowTickBoxes, 1, 16, true),
    BIT(RcWidgetTreeList, ShowEntityImages, 1, 17, true),
    BIT(RcWidgetTreeList, EnableSetEntityIsAdd, 1, 18, true),
    BIT(RcWidgetTreeList, EnableDragScroll, 1, 19, true),
    BIT(RcWidgetTreeList, EnableDragAccept, 1, 20, true),
    BIT(RcWidgetTreeList, EnableDragLeave, 0, 21, false),
    BIT(RcWidgetTreeList, EnableShuffleControls, 1, 22, true),

    BIT(RcWidgetCWndContainer, EnableAutoPaint, 1, 30, true),
    CTL(RcWidgetPropertyPageContainer, SetImageResource, (602u), 0x90000, 602),
    BIT(RcWidgetPropertyPageContainer, EnableAutoPaint, 1, 30, true),
    CTL(RcWidgetDialog, EnableTimer, (100), 0xE0000, 100),
    CTL(RcWidgetEntityExplorer, SetExplorerVertical, (1), 0xF0000, 1),

    CTL(RcWidgetName, MonitorEntityVarType, (9u), 0x10007, 9),
    CTL(RcWidgetName, SetNameConfig, (3u), 0x120000, 3),
    CTL(RcWidgetName, OverrideEntityName, (text), 0x120001, text),
    CTL(RcWidgetName, SetDescriptorText, (text), 0x120002, text),
    CTL(RcWidgetName, SetNamedEntity, (ENTITY), 0x120003, ENTITY),
    CTL(RcWidgetName, SetEntityMask, (MASK), 0x120004, MASK),

    CTL(RcWidgetButtons, SetLayout, (2u), 0x130000, 2),
    CTL(RcWidgetButtons, AddButton, (&button), 0x130001, &button),
    CTL(RcWidgetButtons, EnableButton, (7, 1), 0x130002, 7),
    CTL(RcWidgetButtons, EnableButton, (7, 0), 0x130003, 7),
    CTL(RcWidgetButtons, SetButtonSize, (&size), 0x130004, &size),
    CTL(RcWidgetButtons, SetButtonBitmap, (&button), 0x130005, &button),
    CTL(RcWidgetButtons, SetButtonLabel, (&button), 0x130006, &button),
    CTL(RcWidgetButtons, SetButtonCheck, (8, 2), 0x130007, 8),
    CTL(RcWidgetButtons, SetButtonCheck, (8, 0), 0x130008, 8),

    CTL(RcWidgetTextAndImage, SetLayout, (1u), 0x140000, 1),
    CTL(RcWidgetTextAndImage, SetBitmap, (&size), 0x140001, &size),
    CTL(RcWidgetTextAndImage, SetText, (text), 0x140002, text),
    CTL(RcWidgetTextAndImage, SetBackgroundColour, (colour), 0x140003, colour),

    CTL(RcWidgetControlBar, ResizeToWindow, (), 0x150000, 0),
    CTL(RcWidgetControlBar, SetControlBarFlags, (3u), 0x150001, 3),
    CTL(RcWidgetControlBar, SetDockingSize, (size), 0x150002, &size),
    CTL(RcWidgetControlBar, SetFloatingSize, (size), 0x150003, &size),
};

#undef BIT
#undef CTL
#undef W

// Gives each test a running application, a pop-up window, and a recorder as a child of that
// window. The tests attach their widgets to the recorder rather than to a real control.
class FwWidgetKinds : public FwApplication {
protected:
    WcWnd host;
    // Stays null when SetUp stops early, which TearDown relies on, since GoogleTest calls it even
    // after a failed SetUp.
    Recorder *recorder = nullptr;
    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_POPUP, 0, 0, 200, 100, nullptr, 0));
        recorder = makeRecorder(&host);
        ASSERT_NE(recorder, nullptr);
    }
    // Undoes SetUp in reverse: the child window, then its parent, and the application last,
    // because the windows need it while they go.
    void TearDown() override {
        if (recorder) recorder->DestroyWindow();
        host.DestroyWindow();
        FwApplication::TearDown();
    }
};

TEST_F(FwWidgetKinds, EveryOptionReachesTheWindowAsItsStyleBitOrControl) {
    Widgets w;
    // All widgets share one recorder. That works because the rows run one after another and each
    // row starts with an empty record.
    std::apply([&](auto &...widget) { (widget.SetWindow(recorder), ...); }, w);
    for (const Row &row : ROWS) {
        SCOPED_TRACE(row.call);
        // Without this the records of earlier rows would pile up and the check for exactly one
        // message would fail at the second row.
        recorder->sent.clear();
        EXPECT_EQ(row.run(w), 0u);
        // This check ends the test on failure, because the next step reads the first record. It
        // also catches a setter that sends its message twice.
        ASSERT_EQ(recorder->sent.size(), 1u);
        const Sent &s = recorder->sent[0];
        ASSERT_EQ(s.style, row.style);
        if (row.style) {
            // Both words are compared, so a setter that adds its bit and also clears some other
            // one is noticed. For EnableAutoResize(0) the expected words are remove 0x80 and add
            // 0.
            EXPECT_EQ(s.remove, row.set ? 0 : row.bit);
            EXPECT_EQ(s.add, row.set ? row.bit : 0);
        } else {
            EXPECT_EQ(s.id, row.id);
            EXPECT_EQ(s.flag, 0);
            if (row.pair) {
                EXPECT_EQ(s.pair[0], 3);
                EXPECT_EQ(s.pair[1], 4);
            } else {
                EXPECT_EQ(s.value, row.value);
            }
        }
    }
    // The widgets let go of the window while it still exists. The checks that follow also need
    // widgets that have no window.
    std::apply([](auto &...widget) { (widget.Reset(), ...); }, w);
    // Without a window an option is refused and nothing is sent.
    recorder->sent.clear();
    // One setter of each sort is tried: EnableButton would send a control and
    // EnableMultipleSelection a style change. Both give the same status.
    EXPECT_EQ(std::get<RcWidgetButtons>(w).EnableButton(7, 0), 0x40000082u);
    EXPECT_EQ(std::get<RcWidgetTreeCtrl>(w).EnableMultipleSelection(1), 0x40000082u);
    EXPECT_TRUE(recorder->sent.empty());
}

TEST_F(FwWidgetKinds, KindsOfTheWrappers) {
    // Each pair holds the type and then the base type. Most kinds are their own base, while 15 is
    // based on 12, and 18, 19 and 20 share the base 11.
    const std::pair<uint16_t, uint16_t> expected[] = {{5, 5}, {6, 6}, {10, 10}, {12, 12}, {15, 12},
                                                      {17, 17}, {18, 11}, {19, 11}, {20, 11}, {301, 301}};
    RcWidgetListCtrl list;
    RcWidgetTreeCtrl tree;
    RcWidgetTreeList treeList;
    RcWidgetCWndContainer container;
    RcWidgetEntityExplorer explorer;
    RcWidgetAnyWindow any;
    RcWidgetName name;
    RcWidgetButtons buttons;
    RcWidgetTextAndImage textAndImage;
    // A kind number handed to the constructor comes back both as the type and as the base type.
    RcWidgetInternal internal(301);
    // The order must follow the expected pairs, as the loop matches the two arrays by index. A new
    // wrapper needs an entry at the same place in both.
    const RcBaseWindow *all[] = {&list, &tree, &treeList, &container, &explorer, &any, &name, &buttons, &textAndImage,
                                 &internal};
    for (size_t i = 0; i < std::size(all); ++i) {
        EXPECT_EQ(all[i]->GetType(), expected[i].first) << i;
        EXPECT_EQ(all[i]->GetBaseType(), expected[i].second) << i;
    }
    // The wrapper of a window made elsewhere takes the window itself.
    EXPECT_EQ(any.SetWidgetWindow(recorder), 0u);
    EXPECT_EQ(any.GetWindow(), recorder);
    // Taking over a window must not change it, so neither a style nor a control may have been
    // sent.
    EXPECT_TRUE(recorder->sent.empty());
    any.Reset();
}

TEST_F(FwWidgetKinds, GettersAskTheWindow) {
    RcWidgetTreeList treeList;
    RcWidgetEntityExplorer explorer;
    RcWidgetListCtrl level10, explorerList;
    RcWidgetTreeCtrl explorerTree;
    treeList.SetWindow(recorder);
    explorer.SetWindow(recorder);
    // The tree list asks for level n with the id 11 + n, so level 10 is 21 and level 1 is 12. The
    // explorer asks for its tree with 3 and for its list with 4.
    recorder->values = {{21, &level10}, {3, &explorerTree}, {4, &explorerList}};
    // Levels run from 1 to 10. The numbers just outside are refused before the window is asked,
    // which the empty list of questions shows.
    EXPECT_EQ(treeList.GetListCtrl(0), nullptr);
    EXPECT_EQ(treeList.GetListCtrl(11), nullptr);
    EXPECT_TRUE(recorder->asked.empty());
    EXPECT_EQ(treeList.GetListCtrl(10), &level10);
    // Level 1 is in range and is asked for as id 12, but the table has no entry for it, so the
    // failed status must turn into a null pointer.
    EXPECT_EQ(treeList.GetListCtrl(1), nullptr);   // not answered
    // This is compared before the explorer's getters run, because they add their own ids to the
    // same list.
    EXPECT_EQ(recorder->asked, (std::vector<uint32_t>{21, 12}));
    EXPECT_EQ(explorer.GetTreeCtrl(), &explorerTree);
    EXPECT_EQ(explorer.GetListCtrl(), &explorerList);
    treeList.Reset();
    explorer.Reset();
}

// A tree list whose program keeps nothing and ticks everything.
struct TickingTreeList : RcWidgetTreeList {
    int OnGetTickBoxValue(RtEntity *) override { return 1; }
    int OnEntityFilter(RtEntity *) override { return 0; }
    // The 5 and the 3 differ from each other and from the 0 a lone list gives for both, so the
    // test can see that state and result each come from here.
    int OnTickBoxClick(RtEntity *, int *state) override {
        *state = 5;
        return 3;
    }
};

TEST_F(FwWidgetKinds, AListInsideATreeListAsksTheTreeList) {
    RcWidgetListCtrl list;
    // Starting at -1 shows that a lone list really writes 0 to the state instead of leaving it
    // alone.
    int state = -1;
    // Alone: every entity kept, unticked.
    EXPECT_EQ(list.OnEntityFilter(nullptr), 1);
    EXPECT_EQ(list.OnGetTickBoxValue(nullptr), 0);
    EXPECT_EQ(list.OnTickBoxClick(nullptr, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(list.EntityHasTickBox(nullptr), 1);
    EXPECT_EQ(list.OnApplyEntity(nullptr), 2u);

    TickingTreeList treeList;
    treeList.SetWindow(recorder);
    // The list is never told about the tree list. What links them is this registration with the
    // application and the list's window being a child of the tree list's window.
    ASSERT_EQ(RfApp()->AddWidget(&treeList), 0u);
    Recorder *inner = makeRecorder(recorder);
    ASSERT_NE(inner, nullptr);
    list.SetWindow(inner);
    // The same calls on the same list now give the answers of TickingTreeList: 0 in place of 1 for
    // the filter, and 1 in place of 0 for the tick box.
    EXPECT_EQ(list.OnEntityFilter(nullptr), 0);
    EXPECT_EQ(list.OnGetTickBoxValue(nullptr), 1);
    EXPECT_EQ(list.OnTickBoxClick(nullptr, &state), 3);
    EXPECT_EQ(state, 5);
    // Taken apart from the inside out. The tree list is a local object, so the application has to
    // be told that its window is gone before the object ends.
    list.Reset();
    RfApp()->WidgetWindowDestroyed(&treeList);
    treeList.Reset();
}

// A menu item with a fixed state that counts its actions.
struct CountingItem : RcMenuItem {
    // Goes up in MenuAction alone, so asking for the state leaves it as it was.
    int actions = 0;
    const char *GetMenuStringA() const override { return "Act"; }
    // The 3 differs from the 0 that an unknown id gives, so a test can tell that the item itself
    // was asked.
    unsigned MenuState(RtEntityRef *, void *) override { return 3; }
    unsigned MenuAction(RtEntityRef *, void *) override {
        ++actions;
        return 0;
    }
};

TEST_F(FwWidgetKinds, MenusOfTheSelectionTheWindowAnswers) {
    RtEntity *material = RiEntityCreateMaterial("Oak", nullptr);
    ASSERT_NE(material, nullptr);
    RtEntityRef selection{material, nullptr};
    // Declared outside the block because the tree deletes its item at the end of it; the count is
    // copied here before that happens.
    int actions = 0;
    {
        RcWidgetTreeCtrl tree;   // deletes its items
        RcWidgetListCtrl list;   // leaves them to the program
        tree.SetWindow(recorder);
        list.SetWindow(recorder);
        // Made with new since the tree takes ownership. An item on the stack would be destroyed
        // twice.
        auto *item = new CountingItem;
        ASSERT_EQ(tree.AddMenuItem(item), 0u);
        rclickmenu *records = nullptr;
        EXPECT_EQ(tree.OnRClickMenu(&records, nullptr), 0u);   // no selection answered
        // The widgets ask for the selection with the id 6. The entry stays in place, so the
        // preview further down gets the same selection.
        recorder->values = {{6, &selection}};
        // The result is the number of records, one for the single item, and the pointer is set to
        // the array.
        ASSERT_EQ(tree.OnRClickMenu(&records, nullptr), 1u);
        ASSERT_NE(records, nullptr);
        EXPECT_EQ(records[0].enable, &RcWidgetTreeCtrl::RClickMenuEnable);
        // The callbacks are static and receive no widget, so the id from the record has to lead
        // back to the item. The 3 is what MenuState of that item returns.
        EXPECT_EQ(RcWidgetTreeCtrl::RClickMenuEnable((int)records[0].info.id, &selection, nullptr), 3);
        RcWidgetTreeCtrl::RClickMenuSelect((int)records[0].info.id, &selection, nullptr);
        // An id that belongs to no item gives 0 instead of reaching some other item.
        EXPECT_EQ(RcWidgetTreeCtrl::RClickMenuEnable(7, &selection, nullptr), 0);
        // The list's callbacks work on the list, whose menu holds nothing.
        CountingItem kept[51];
        // Fifty items fit, and the fifty-first is refused with an error status. The items are on
        // the stack, which is possible because the list does not delete them.
        for (int i = 0; i < 50; ++i) ASSERT_EQ(list.AddMenuItem(&kept[i]), 0u);
        EXPECT_EQ(list.AddMenuItem(&kept[50]), 0x40000002u);
        EXPECT_EQ(RcWidgetListCtrl::RClickMenuEnable(0, &selection, nullptr), 0);
        // The last moment at which the item is known to exist for this test; after the block its
        // count can no longer be read.
        actions = item->actions;
        // The preview builds its records the same way; its items stay the
        // program's.
        RcWidgetPreview preview;
        preview.SetWindow(recorder);
        CountingItem previewItem;
        ASSERT_EQ(preview.AddMenuItem(&previewItem), 0u);
        ASSERT_EQ(preview.OnRClickMenu(&records, nullptr), 1u);
        EXPECT_EQ(records[0].enable, &RcWidgetPreview::RClickMenuEnable);
        EXPECT_EQ(RcWidgetPreview::RClickMenuEnable((int)records[0].info.id, &selection, nullptr), 3);
        RcWidgetPreview::RClickMenuSelect((int)records[0].info.id, &selection, nullptr);
        EXPECT_EQ(previewItem.actions, 1);
        // The three widgets are detached before their destructors run and before the fixture
        // destroys the recorder.
        preview.Reset();
        tree.Reset();
        list.Reset();
    }
    // One Select was made for the tree's item. The Enable calls before and after it must not have
    // counted as actions.
    EXPECT_EQ(actions, 1);
    RiEntityDestroy(material);
}

TEST_F(FwWidgetKinds, AButtonDescriptionOwnsItsStrings) {
    RcButtonConfig original;
    EXPECT_EQ(original.GetLabel(), nullptr);
    EXPECT_EQ(original.GetID(), 0);
    original.SetLabel("first");
    original.SetLabel("Label");   // the first copy is freed
    original.SetToolTip("Tip");
    original.SetID(9);
    RcRect padding{1, 2, 3, 4};
    original.SetPadding(padding);
    RcButtonConfig copy(original);
    // Clearing the label of the original after the copy was made shows whether the two share
    // memory: the copy still has to read "Label".
    original.SetLabel(nullptr);
    EXPECT_STREQ(copy.GetLabel(), "Label");
    EXPECT_STREQ(copy.GetToolTip(), "Tip");
    // This compares the addresses, not the texts. Equal pointers would mean that both objects own
    // and free the same string.
    EXPECT_NE(copy.GetToolTip(), original.GetToolTip());
    EXPECT_EQ(copy.GetID(), 9);
    EXPECT_EQ(copy.GetPadding().bottom, 4);
    // Assignment goes to an object that already owns strings. Its old label must give way to the
    // null of the original, while the tool tip is copied again.
    copy = original;
    EXPECT_EQ(copy.GetLabel(), nullptr);
    EXPECT_STREQ(copy.GetToolTip(), "Tip");
}

}   // namespace widgetkindstest
