// The entity list control's core: its creation through kind 5, the fill from a container's children with the ".." item, the entity
// filters, sorting by the locale's collation (compared with GNU sort), item
// searches, the view and the removal step's selection repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "list_fixture.h"
#include "quarnfw/rfapp.h"

// Qt's font set-up keeps its fontconfig objects to the end of the process.
// Weak: another file of the program may say the same.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace listcoretest {

using listfixture::FwList;
using Labels = std::vector<std::string>;

class FwListCore : public FwList {};

// The mask holding only the type of the entity.
RtEntityMask maskOf(RtEntity *entity) {
    return RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, (RtInt32)RcListCtrl::EntityType(entity));
}

TEST_F(FwListCore, KindFiveMakesAnInitialisedList) {
    RtEntity *a = dir("A", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(widget->GetBaseType(), 5);
    EXPECT_EQ(widget->GetToolBarResource(), 511);
    EXPECT_EQ(widget->GetMenuResource(), 3);
    EXPECT_EQ(RfApp()->WidgetFromWinObject(l), widget);
    EXPECT_EQ(l->WcWnd::GetStyle() & 0x230Fu, 0x30Cu);   // single selection, shown selection, arrange, labels
    EXPECT_EQ(l->WcWnd::GetStyle() & WN_WS_HSCROLL, 0u);
    WcString text;
    l->GetWindowText(text);
    EXPECT_STREQ((const char *)text, "list");
    EXPECT_EQ(labels(), Labels{"A"});
    EXPECT_EQ(l->ItemEntity(0), a);

    // Failures of the create function.
    EXPECT_EQ(RfCreateListCtrl(nullptr, &parent, "x", 0, 5), 0x40000002u);
    RcWidgetListCtrl orphan;
    EXPECT_EQ(RfCreateListCtrl(&orphan, nullptr, "x", 0, 5), 0x40000002u);
    EXPECT_EQ(orphan.GetWindow(), nullptr);
}

TEST_F(FwListCore, NoScrollingAtCreationAddsTheListViewStyle) {
    RcListCtrl *l = makeList(1 | bit(21));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->WcWnd::GetStyle() & WN_LVS_NOSCROLL, (uint32_t)WN_LVS_NOSCROLL);
    // Turned on again through the wrapper.
    widget->EnableScrolling(1);
    EXPECT_EQ(l->WcWnd::GetStyle() & WN_LVS_NOSCROLL, 0u);
}

// The locale the collation tests run under: en_US.UTF-8 when the machine
// has it, else C.UTF-8; set for LC_COLLATE only while the test runs.
class CollateLocale {
public:
    CollateLocale() {
        const char *old = std::setlocale(LC_COLLATE, nullptr);
        saved = old ? old : "C";
        for (const char *name : {"en_US.UTF-8", "en_US.utf8", "C.UTF-8", "C.utf8"})
            if (std::setlocale(LC_COLLATE, name)) {
                used = name;
                break;
            }
    }
    ~CollateLocale() { std::setlocale(LC_COLLATE, saved.c_str()); }
    std::string used;

private:
    std::string saved;
};

// GNU sort's order of the lines under the locale.
Labels gnuSort(const Labels &lines, const std::string &locale) {
    const std::string path = ::testing::TempDir() + "list_sort_input.txt";
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return {};
    for (const std::string &line : lines) std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
    const std::string command = "LC_ALL=" + locale + " /usr/bin/sort " + path;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return {};
    Labels out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) {
        std::string s(buffer);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        out.push_back(s);
    }
    pclose(p);
    std::remove(path.c_str());
    return out;
}

TEST_F(FwListCore, ItemsFollowTheLocaleCollationLikeGnuSortWithTheParentFirst) {
    CollateLocale locale;
    ASSERT_FALSE(locale.used.empty());
    const Labels names = {"zebra",  "Äpfel",  "apple", "Zulu",   "éclair", "eclair", "Ölfass", "olive",  "Banane",
                          "banana", "ß-Test", "straße", "Ångström", "angle", "ça va", "cab",   "naïve",  "Naive",
                          "10 Stück", "2 Teile"};
    for (const std::string &n : names) dir(n.c_str(), root());
    RcListCtrl *l = makeList(1 | bit(17));
    ASSERT_NE(l, nullptr);
    Labels expected = gnuSort(names, locale.used);
    ASSERT_EQ(expected.size(), names.size());
    expected.insert(expected.begin(), "..");
    EXPECT_EQ(labels(), expected) << "locale " << locale.used;
    EXPECT_EQ(l->ItemEntity(0), root());

    // Sorting off (the wrapper's "sorting" bit): the kernel's order, still
    // after the ".." item.
    widget->EnableSorting(1);
    l->UpdateControls();
    Labels kernel = childNames(root());
    kernel.insert(kernel.begin(), "..");
    EXPECT_EQ(labels(), kernel);
}

TEST_F(FwListCore, CompareItemsPutsTheContainerFirstAndUnreadableNamesTogether) {
    RtEntity *a = dir("a", root()), *b = dir("b", root());
    EXPECT_LT(RcListCtrl::CompareItems((WnLParam)root(), (WnLParam)a, (WnLParam)root()), 0);
    EXPECT_GT(RcListCtrl::CompareItems((WnLParam)a, (WnLParam)root(), (WnLParam)root()), 0);
    EXPECT_LT(RcListCtrl::CompareItems((WnLParam)a, (WnLParam)b, (WnLParam)root()), 0);
    EXPECT_GT(RcListCtrl::CompareItems((WnLParam)b, (WnLParam)a, 0), 0);
    // No entity: no name; two such compare equal and come before names.
    EXPECT_EQ(RcListCtrl::CompareItems(0, 0, (WnLParam)root()), 0);
    EXPECT_LT(RcListCtrl::CompareItems(0, (WnLParam)a, (WnLParam)root()), 0);
}

TEST_F(FwListCore, ShowParentWithInternalUpdateHidesTheParentItemOnlyAtTheTop) {
    RtEntity *sub = dir("Sub", root());
    dir("Inner", sub);
    RcListCtrl *l = makeList(1 | bit(17) | bit(27));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(labels(), Labels{"Sub"});
    // Moving down inside the list (an internal set) shows "..".
    l->RFM_ModifyStyle(0x40, 0);   // set entity not allowed: only internal sets
    l->m_internalSet = 1;
    l->RFM_SetEntity(sub, 1);
    l->m_internalSet = 0;
    EXPECT_EQ(l->GetContainer(), sub);
    EXPECT_EQ(l->GetTopEntity(), root());
    EXPECT_EQ(labels(), (Labels{"..", "Inner"}));
    EXPECT_EQ(l->ItemEntity(0), sub);
    // Without internal update the top shows ".." as well.
    widget->EnableInternalUpdate(0);
    l->RcEntityManager::SetEntity(root());
    l->UpdateControls();
    EXPECT_EQ(labels(), (Labels{"..", "Sub"}));
}

TEST_F(FwListCore, EmptyContainersAndLeafContainers) {
    RtEntity *empty = dir("Empty", root());
    RtEntity *leafEntity = leaf("Oak", root());
    ASSERT_TRUE(RiEntityIsLeaf(leafEntity));
    // An empty container with show parent: only "..".
    RcListCtrl *l = makeList(1 | bit(17), empty);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(labels(), Labels{".."});
    // Without show parent: nothing.
    widget->ShowParent(0);
    EXPECT_EQ(count(), 0);
    // A leaf is not taken as the container without show leaves...
    l->RFM_SetEntity(leafEntity, 1);
    EXPECT_EQ(l->GetContainer(), empty);
    // ...and shows itself with it.
    widget->ShowLeaves(1);
    l->RFM_SetEntity(leafEntity, 1);
    EXPECT_EQ(l->GetContainer(), leafEntity);
    EXPECT_EQ(labels(), Labels{"Oak"});
    EXPECT_EQ(l->ItemEntity(0), leafEntity);
    // An empty directory with show leaves shows itself too.
    l->RFM_SetEntity(empty, 1);
    EXPECT_EQ(labels(), Labels{"Empty"});
}

int noOak(RtEntity *e) {
    RtData name{};
    if (RiEntityGetVariable(e, 0x8001u, &name) != 0 || !name.u.str) return 1;
    const int keep = std::string(name.u.str) != "Oak";
    RiGStringDestroy(name.u.str);
    return keep;
}

TEST_F(FwListCore, TheFilterFunctionHidesAtFillTimeAndTheWrapperIsAskedOnlyForAdditions) {
    material("Oak", root());
    material("Pine", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(labels(), (Labels{"Oak", "Pine"}));
    EXPECT_TRUE(widget->filterAsked.empty());   // the fill never asks the wrapper
    widget->SetEntityFilterFunc(noOak);
    EXPECT_EQ(labels(), Labels{"Pine"});
    EXPECT_TRUE(widget->filterAsked.empty());

    // A single addition (announced by the kernel): the function decides
    // while one is set...
    RtEntity *oak2 = material("Oak", nullptr);
    ASSERT_EQ(RiEntitySetEntity(root(), oak2, nullptr, 0x30000), 0u);
    EXPECT_EQ(labels(), Labels{"Pine"});
    EXPECT_TRUE(widget->filterAsked.empty());
    // ...and without one the wrapper.
    widget->SetEntityFilterFunc(nullptr);
    EXPECT_EQ(labels(), (Labels{"Oak", "Oak", "Pine"}));
    EXPECT_TRUE(widget->filterAsked.empty()) << "the rebuild does not ask the wrapper";
    RtEntity *fir = material("Fir", nullptr);
    widget->filter = [&](RtEntity *e) { return e != fir ? 1 : 0; };
    ASSERT_EQ(RiEntitySetEntity(root(), fir, nullptr, 0x30000), 0u);
    EXPECT_EQ(widget->filterAsked, std::vector<RtEntity *>{fir});
    EXPECT_EQ(l->FindItem(fir), -1);
    material("Ash", root());
    EXPECT_EQ(labels(), (Labels{"Ash", "Oak", "Oak", "Pine"}));
    EXPECT_EQ(widget->filterAsked.size(), 2u);
}

TEST_F(FwListCore, TheEntityFilterRebuildsOnlyWhenItChanges) {
    RtEntity *oak = material("Oak", root());
    dir("Sub", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(labels(), (Labels{"Oak", "Sub"}));
    l->SendMessage(WN_LVM_DELETEALLITEMS);   // behind the control's back
    widget->SetEntityFilter(RI_ENTITY_MASK_ENTITIES);   // the same: no rebuild
    EXPECT_EQ(count(), 0);
    widget->SetEntityFilter(maskOf(oak));
    EXPECT_EQ(labels(), Labels{"Oak"});
    // The filter also holds for additions.
    dir("Sub2", root());
    material("Elm", root());
    EXPECT_EQ(labels(), (Labels{"Elm", "Oak"}));
}

RtEntity *tickedEntity = nullptr;
int onlyTicked(RtEntity *e) { return e == tickedEntity ? 1 : 0; }
int never(RtEntity *) { return 0; }

TEST_F(FwListCore, TickBoxesShowTheValueAsStateImages) {
    RtEntity *a = dir("A", root()), *b = dir("B", root()), *c = dir("C", root());
    widget->hasTickBox = [&](RtEntity *e) { return e != c ? 1 : 0; };
    widget->tickValue = [&](RtEntity *e) { return e == a ? 1 : 0; };
    RcListCtrl *l = makeList(1 | bit(16) | bit(17));
    ASSERT_NE(l, nullptr);
    // Ticked: state image 2; unticked: 1; no box: none. The ".." item is
    // asked about the container.
    EXPECT_EQ(l->ItemState(l->FindItem(a), WN_LVIS_STATEIMAGEMASK), 2u << 12);
    EXPECT_EQ(l->ItemState(l->FindItem(b), WN_LVIS_STATEIMAGEMASK), 1u << 12);
    EXPECT_EQ(l->ItemState(l->FindItem(c), WN_LVIS_STATEIMAGEMASK), 0u);
    EXPECT_EQ(l->ItemState(0, WN_LVIS_STATEIMAGEMASK), 1u << 12);
    // The list's own functions take precedence over the wrapper's hooks.
    tickedEntity = b;
    widget->SetEntityHasTickBoxFunc(never);
    widget->SetTickBoxValueFunc(onlyTicked);
    l->UpdateControls();
    EXPECT_EQ(l->ItemState(l->FindItem(b), WN_LVIS_STATEIMAGEMASK), 0u);
    widget->SetEntityHasTickBoxFunc(nullptr);
    l->UpdateControls();
    EXPECT_EQ(l->ItemState(l->FindItem(a), WN_LVIS_STATEIMAGEMASK), 1u << 12);
    EXPECT_EQ(l->ItemState(l->FindItem(b), WN_LVIS_STATEIMAGEMASK), 2u << 12);
    // Outside the tick-boxes mask: no box at all.
    widget->SetTickBoxesMask(maskOf(material("m", nullptr)));
    l->UpdateControls();
    EXPECT_EQ(l->ItemState(l->FindItem(b), WN_LVIS_STATEIMAGEMASK), 0u);
    // Tick boxes off: none.
    widget->SetTickBoxesMask(RI_ENTITY_MASK_ENTITIES);
    widget->ShowTickBoxes(0);
    l->UpdateControls();
    EXPECT_EQ(l->ItemState(l->FindItem(b), WN_LVIS_STATEIMAGEMASK), 0u);
}

TEST_F(FwListCore, FindItemAnswersTheFirstItemOfTheEntity) {
    RtEntity *a = dir("A", root()), *b = dir("B", root());
    RtEntity *stranger = dir("Elsewhere", nullptr);
    RcListCtrl *l = makeList(1 | bit(17));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->FindItem(nullptr), -1);
    EXPECT_EQ(l->FindItem(stranger), -1);
    EXPECT_EQ(l->FindItem(root()), 0);
    EXPECT_EQ(l->FindItem(a), 1);
    EXPECT_EQ(l->FindItem(b), 2);
    l->InitList(nullptr, 0);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(l->FindItem(a), -1);
}

TEST_F(FwListCore, ViewTypeAndFullRowSelection) {
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->GetViewType(), 0u);
    EXPECT_EQ(l->SetViewType(1), 1);
    EXPECT_EQ(l->SetViewType(1), 0);
    EXPECT_EQ(l->GetViewType(), 1u);
    widget->SetEntityViewType(3);
    EXPECT_EQ(l->GetViewType(), 3u);
    EXPECT_EQ(l->SetFullRowSel(1), 1);
    EXPECT_EQ(l->GetFullRowSel(), 1);
    EXPECT_EQ(l->WcWnd::GetStyle() & WN_LVS_OWNERDRAWFIXED, (uint32_t)WN_LVS_OWNERDRAWFIXED);
    EXPECT_EQ(l->SetFullRowSel(1), 0);
    EXPECT_EQ(l->SetFullRowSel(0), 1);
    EXPECT_EQ(l->WcWnd::GetStyle() & WN_LVS_OWNERDRAWFIXED, 0u);
}

// Deleting an item: which entity the parent is asked to select.
struct RemovalCase {
    const char *removed;
    const char *selected;   // null: none asked
};

class FwListRemoval : public FwList, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(FwListRemoval, TheNeighbourIsReportedToTheParent) {
    std::vector<RtEntity *> made;
    for (const char *n : {"A", "B", "C"}) made.push_back(dir(n, root()));
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    parent.clear();
    RtEntity *removed = made[(size_t)(GetParam().removed[0] - 'A')];
    l->RFM_DeleteEntity(removed, nullptr);
    EXPECT_EQ(l->FindItem(removed), -1);
    const auto updates = parent.updatesOf(RFM_ID_UPDATESELECTENTITY);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].list, std::vector<RtEntity *>{made[(size_t)(GetParam().selected[0] - 'A')]});
}

INSTANTIATE_TEST_SUITE_P(Items, FwListRemoval,
                         ::testing::Values(RemovalCase{"A", "B"}, RemovalCase{"B", "C"}, RemovalCase{"C", "B"}));

TEST_F(FwListCore, DeletingTheOnlyItemClearsTheSelectionRecord) {
    RtEntity *only = dir("Only", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    l->m_selected = only;
    l->m_currentItem = 0;
    l->m_rightEntity = only;
    parent.clear();
    l->RFM_DeleteEntity(only, nullptr);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(l->m_selected, nullptr);
    EXPECT_EQ(l->m_selectedList, nullptr);
    EXPECT_EQ(l->m_currentItem, -1);
    EXPECT_EQ(l->m_rightEntity, nullptr);
    EXPECT_TRUE(parent.updatesOf(RFM_ID_UPDATESELECTENTITY).empty());
}

TEST_F(FwListCore, DestroyingTheWindowLetsTheWidgetGo) {
    dir("A", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    l->DestroyWindow();   // deletes the control
    EXPECT_EQ(RfApp()->WidgetFromWinObject(l), nullptr);
}

}   // namespace listcoretest
