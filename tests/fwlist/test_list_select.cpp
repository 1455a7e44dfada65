// The entity list's selection reports and select requests, its mouse and
// keyboard input, tick boxes, and the navigation into and out of
// containers with internal update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_fixture.h"

namespace listselecttest {

using listfixture::FwList;
using treefixture::Update;

constexpr uint64_t SHOW_PARENT = RC_LIST_SHOW_PARENT, INTERNAL = RC_LIST_INTERNAL_UPDATE;

class FwListSelect : public FwList {
protected:
    // Above holds Root; Root holds the directory D (holding the material
    // Inner) and the material M.
    RtEntity *above = nullptr, *d = nullptr, *inner = nullptr, *m = nullptr;

    void SetUp() override {
        FwList::SetUp();
        if (HasFatalFailure()) return;
        above = dir("Above", nullptr);
        ASSERT_NE(above, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(above, root(), nullptr, 0x30000)));
        d = dir("D", root());
        inner = material("Inner", d);
        m = material("M", root());
        ASSERT_TRUE(d && inner && m);
    }
    void TearDown() override {
        WnTestSetKeyState(WN_VK_CONTROL, 0);
        FwList::TearDown();
    }

    int indexOf(const std::string &text) {
        const std::vector<std::string> all = labels();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == text) return (int)i;
        return -1;
    }
    // The middle of an item's label (client coordinates), the cursor put
    // there too.
    WnPoint at(int index) {
        WnRect r{};
        r.left = WN_LVIR_LABEL;
        EXPECT_TRUE(list()->SendMessage(WN_LVM_GETITEMRECT, (WnWParam)index, (WnLParam)&r)) << index;
        const WnPoint p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        cursorTo(p);
        return p;
    }
    void click(WnPoint p, uint32_t keys = 0) {
        list()->SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON | keys, lp(p));
        list()->SendMessage(WN_WM_LBUTTONUP, keys, lp(p));
    }
    void doubleClick(const std::string &text) {
        const int index = indexOf(text);
        ASSERT_GE(index, 0) << text;
        const WnPoint p = at(index);
        click(p);
        list()->SendMessage(WN_WM_LBUTTONDBLCLK, WN_MK_LBUTTON, lp(p));
        list()->SendMessage(WN_WM_LBUTTONUP, 0, lp(p));
    }
    void key(unsigned virtualKey) {
        list()->SendMessage(WN_WM_KEYDOWN, virtualKey, 0);
        list()->SendMessage(WN_WM_KEYUP, virtualKey, 0);
    }
    void enter(const std::string &text) {
        const int index = indexOf(text);
        ASSERT_GE(index, 0) << text;
        click(at(index));
        key(WN_VK_RETURN);
    }
    std::vector<RtEntity *> setEntities() {
        std::vector<RtEntity *> out;
        for (const Update &u : parent.updatesOf(RFM_ID_UPDATESETENTITY))
            out.push_back(u.list.empty() ? nullptr : u.list.front());
        return out;
    }
    std::vector<std::vector<RtEntity *>> selectReports() {
        std::vector<std::vector<RtEntity *>> out;
        for (const Update &u : parent.updatesOf(RFM_ID_UPDATESELECTENTITY)) out.push_back(u.list);
        return out;
    }
};

// With internal update on and set-entity not allowed: a double click
// enters a directory and ".." leads back, never above the top entity; the
// parent hears of every set either way.
TEST_F(FwListSelect, DoubleClickNavigatesInsideTheTopEntity) {
    RcListCtrl *l = makeList(1 | SHOW_PARENT | INTERNAL);
    ASSERT_NE(l, nullptr);
    l->RFM_ModifyStyle(0x40, 0);   // set-entity not allowed
    ASSERT_EQ(l->CanSetEntity(), 0);
    // No ".." at the top entity.
    EXPECT_EQ(labels(), (std::vector<std::string>{"D", "M"}));

    parent.clear();
    doubleClick("D");
    EXPECT_EQ(l->GetContainer(), d);
    EXPECT_EQ(l->GetTopEntity(), root());
    EXPECT_EQ(labels(), (std::vector<std::string>{"..", "Inner"}));
    EXPECT_EQ(setEntities(), (std::vector<RtEntity *>{d}));
    EXPECT_EQ(l->m_internalSet, 0);

    parent.clear();
    doubleClick("..");
    EXPECT_EQ(l->GetContainer(), root());
    EXPECT_EQ(labels(), (std::vector<std::string>{"D", "M"}));
    EXPECT_EQ(setEntities(), (std::vector<RtEntity *>{root()}));
}

// The ".." item of the top entity (shown while internal update was off):
// a double click only tells the parent, Enter goes up all the same.
TEST_F(FwListSelect, DotDotAtTheTopEntity) {
    RcListCtrl *l = makeList(1 | SHOW_PARENT);
    ASSERT_NE(l, nullptr);
    l->RFM_ModifyStyle(0x40, 0);
    ASSERT_EQ(labels().front(), "..");
    l->m_style |= INTERNAL;
    parent.clear();
    doubleClick("..");
    EXPECT_EQ(setEntities(), (std::vector<RtEntity *>{above}));
    EXPECT_EQ(l->GetContainer(), root());
    parent.clear();
    enter("..");
    EXPECT_EQ(setEntities(), (std::vector<RtEntity *>{above}));
    EXPECT_EQ(l->GetContainer(), above);
    EXPECT_EQ(l->GetTopEntity(), root());
}

// Without internal update, or with set-entity allowed, the list stays where
// it is and only the parent hears of the choice.
TEST_F(FwListSelect, WithoutInternalUpdateOnlyTheParentHears) {
    struct Case {
        uint64_t style;
        bool allowed;
    } cases[] = {{1 | SHOW_PARENT, false}, {1 | SHOW_PARENT | INTERNAL, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.style);
        RcListCtrl *l = makeList(k.style);
        ASSERT_NE(l, nullptr);
        l->RFM_ModifyStyle(k.allowed ? 0 : 0x40, k.allowed ? 0x40 : 0);
        parent.clear();
        doubleClick("D");
        EXPECT_EQ(setEntities(), (std::vector<RtEntity *>{d}));
        EXPECT_EQ(l->GetContainer(), root());
        parent.clear();
        enter("D");
        EXPECT_EQ(setEntities(), (std::vector<RtEntity *>{d}));
        EXPECT_EQ(l->GetContainer(), root());
    }
}

// A click reports the item's entity; a click on empty space the container;
// with multiple selection the item under the cursor comes first. The
// record follows what was reported.
TEST_F(FwListSelect, ClicksReportTheSelection) {
    RcListCtrl *l = makeList(1 | RC_LIST_MULTIPLE_SELECTION);
    ASSERT_NE(l, nullptr);
    parent.clear();
    click(at(indexOf("M")));
    click(at(indexOf("D")), WN_MK_CONTROL);
    const WnPoint empty{290, 370};
    cursorTo(empty);
    click(empty);
    EXPECT_EQ(selectReports(), (std::vector<std::vector<RtEntity *>>{{m}, {d, m}, {root()}}));
    for (const Update &u : parent.updatesOf(RFM_ID_UPDATESELECTENTITY)) EXPECT_EQ(u.value, (intptr_t)(WcWnd *)l);
    EXPECT_EQ(l->FirstSelectedEntity(), root());
    EXPECT_EQ(l->m_currentItem, -1);
}

// A click on ".." tells the parent that the container itself was chosen;
// the chosen item becomes the current item.
TEST_F(FwListSelect, TheParentItemSelectsTheParent) {
    RcListCtrl *l = makeList(1 | SHOW_PARENT);
    ASSERT_NE(l, nullptr);
    parent.clear();
    click(at(indexOf("..")));
    const std::vector<Update> chosen = parent.updatesOf(RFM_ID_UPDATESELECTPARENT);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].entity, root());
    EXPECT_EQ(l->m_currentItem, indexOf(".."));
    parent.clear();
    click(at(indexOf("M")));
    EXPECT_TRUE(parent.updatesOf(RFM_ID_UPDATESELECTPARENT).empty());
    EXPECT_EQ(l->m_currentItem, indexOf("M"));
    EXPECT_EQ(parent.updatesOf(RFM_ID_UPDATEMESSAGE).back().code, (uint32_t)WN_WM_LBUTTONUP);
}

// A select request: selected and focused, or only focused when another
// window asked; an entity without item clears the record (the container
// stays); the list form selects every listed entity.
TEST_F(FwListSelect, SelectRequestsSetTheRecordAndTheStates) {
    RcListCtrl *l = makeList(1 | RC_LIST_MULTIPLE_SELECTION);
    ASSERT_NE(l, nullptr);
    const uint32_t both = WN_LVIS_SELECTED | WN_LVIS_FOCUSED;
    const RtMessageValue self = (RtMessageValue)(WcWnd *)l, other = (RtMessageValue)(WcWnd *)&parent;
    struct Case {
        RtEntity *entity;
        RtMessageValue sender;
        uint32_t dState, mState;
        RtEntity *record;
    } cases[] = {
        {d, 0, both, 0, d},
        {m, other, 0, WN_LVIS_FOCUSED, m},
        {m, self, 0, both, m},
        {inner, 0, 0, both, nullptr},   // no item: the states stay
        {root(), 0, 0, both, root()},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(l->RFM_SelectEntity(k.entity, k.sender), 0u);
        EXPECT_EQ(l->ItemState(indexOf("D"), both), k.dState);
        EXPECT_EQ(l->ItemState(indexOf("M"), both), k.mState);
        EXPECT_EQ(l->FirstSelectedEntity(), k.record);
    }

    RtEntityRef *two = RiEntityRefPrepend(RiEntityRefPrepend(nullptr, m), d);
    EXPECT_EQ(l->RFM_SelectEntity(two, 0), 0u);
    // (The list view keeps one focused item: the last one set.)
    EXPECT_EQ(l->ItemState(indexOf("D"), WN_LVIS_SELECTED), (uint32_t)WN_LVIS_SELECTED);
    EXPECT_EQ(l->ItemState(indexOf("M"), both), both);
    RtEntityRef *copy = l->SelectionList();
    EXPECT_EQ(treefixture::entitiesOf(copy), (std::vector<RtEntity *>{d, m}));
    EXPECT_NE(copy, two);
    RiEntityRefDestroy(copy);
    // From the list itself: only the record changes.
    RtEntityRef *one = RiEntityRefPrepend(nullptr, m);
    EXPECT_EQ(l->RFM_SelectEntity(one, self), 0u);
    EXPECT_EQ(l->ItemState(indexOf("D"), WN_LVIS_SELECTED), (uint32_t)WN_LVIS_SELECTED);
    EXPECT_EQ(l->FirstSelectedEntity(), m);
    RiEntityRefDestroy(one);
    RiEntityRefDestroy(two);
}

// Every key reaches the parent, except copy and paste of an entity whose
// type the cut/copy mask leaves out; arrows report the selection; Control+A
// selects everything with multiple selection.
TEST_F(FwListSelect, Keys) {
    RcListCtrl *l = makeList(1 | RC_LIST_MULTIPLE_SELECTION);
    ASSERT_NE(l, nullptr);
    click(at(indexOf("D")));
    const int32_t materials[1] = {3};
    struct Case {
        RtEntityMask cutCopy;
        bool told;
    } cases[] = {{RI_ENTITY_MASK_ENTITIES, true}, {RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 1, materials), false}};
    for (const Case &k : cases) {
        l->m_cutCopyMask = k.cutCopy;
        WnTestSetKeyState(WN_VK_CONTROL, 1);
        parent.clear();
        key('C');
        WnTestSetKeyState(WN_VK_CONTROL, 0);
        std::vector<std::pair<uint32_t, intptr_t>> seen;
        for (const Update &u : parent.updatesOf(RFM_ID_UPDATEMESSAGE)) seen.push_back({u.code, u.value});
        std::vector<std::pair<uint32_t, intptr_t>> expected;
        if (k.told) expected.push_back({WN_WM_KEYDOWN, 'C'});
        expected.push_back({WN_WM_KEYUP, 'C'});
        EXPECT_EQ(seen, expected);
    }
    l->m_cutCopyMask = RI_ENTITY_MASK_ENTITIES;

    parent.clear();
    key(WN_VK_RIGHT);
    ASSERT_EQ(selectReports().size(), 1u);
    EXPECT_EQ(selectReports()[0], (std::vector<RtEntity *>{m}));
    EXPECT_EQ(l->m_currentItem, indexOf("M"));

    parent.clear();
    WnTestSetKeyState(WN_VK_CONTROL, 1);
    key('A');
    WnTestSetKeyState(WN_VK_CONTROL, 0);
    EXPECT_EQ((int)l->SendMessage(WN_LVM_GETSELECTEDCOUNT), 2);
    ASSERT_EQ(selectReports().size(), 1u);
    EXPECT_EQ(selectReports()[0].size(), 2u);
    EXPECT_EQ(l->SendMessage(WN_WM_GETDLGCODE) & WN_DLGC_WANTALLKEYS, (WnResult)WN_DLGC_WANTALLKEYS);
}

// A tick box shows what the toggle function answers; the parent hears of
// it when the function asks for it.
std::vector<RtEntity *> toggled;
int toggleOn(RtEntity *entity, int *notify) {
    toggled.push_back(entity);
    *notify = 1;
    return 1;
}
int toggleOff(RtEntity *entity, int *notify) {
    toggled.push_back(entity);
    *notify = 0;
    return 0;
}

TEST_F(FwListSelect, ToggleCheckStateShowsTheAnswer) {
    RcListCtrl *l = makeList(1 | RC_LIST_TICK_BOXES);
    ASSERT_NE(l, nullptr);
    struct Case {
        RcTickBoxToggleFunc function;
        uint32_t image;
        size_t previews;
    } cases[] = {{toggleOn, 2u << 12, 1}, {toggleOff, 1u << 12, 0}};
    const int at = indexOf("M");
    for (const Case &k : cases) {
        toggled.clear();
        parent.clear();
        l->m_tickToggleFunc = k.function;
        l->ToggleCheckState(at, m);
        EXPECT_EQ(toggled, (std::vector<RtEntity *>{m}));
        EXPECT_EQ(l->ItemState(at, WN_LVIS_STATEIMAGEMASK), k.image);
        EXPECT_EQ(parent.updatesOf(RFM_ID_UPDATEPREVIEW).size(), k.previews);
    }
}

}   // namespace listselecttest
