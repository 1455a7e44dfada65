// The entity tree control's core: its creation through kind 6, the lazy
// fill from the entity tree, the options that shape the tree, item
// searches, the notices it passes on or raises, and the history of its
// expanded items across a destroyed and remade window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarnfw/rfcallback.h"
#include "quarnfw/rfentityhelp.h"
#include "tree_fixture.h"

namespace treecoretest {

using treefixture::FwTree;
using Labels = std::vector<std::string>;

// Notes the ids of the session notices in the order they arrive and answers 0 to each. The
// application is handed only a pointer to it, so a test has to take it out again before the object
// goes out of scope.
struct Notices : RcCallBackHandler {
    std::vector<int32_t> ids;
    std::vector<uintptr_t> firstArgs;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        ids.push_back(id);
        return 0;
    }
};

// The mask holding only the type of the entity.
RtEntityMask maskOf(RtEntity *entity) {
    return RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, (RtInt32)RcTreeCtrl::EntityType(entity));
}

// A tree control made directly (not through a widget), to reach the
// notices it raises itself.
struct Probe : RcTreeCtrl {
    using RcTreeCtrl::notifyParent;
};

// Adds nothing to FwTree. The name of its own keeps these tests apart from the FwTreeHistory
// suite, whose set-up fills the entity tree beforehand.
class FwTreeCore : public FwTree {};

TEST_F(FwTreeCore, KindSixMakesAnInitialisedTreeAndRecordsIt) {
    // The directory has to exist before the tree is made, because the button expected on the
    // closed root below stands for this child.
    dir("A", root());
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(widget->GetBaseType(), 6);
    EXPECT_EQ(widget->GetToolBarResource(), 511);
    EXPECT_EQ(widget->GetMenuResource(), 3);
    EXPECT_EQ(RfApp()->WidgetFromWinObject(t), widget);
    // The mask 0x3F keeps the low six style bits, and 0x2F is all of them except 0x10. The same
    // value is passed when the Probe control is created directly further down.
    EXPECT_EQ(t->WcWnd::GetStyle() & 0x3F, 0x2Fu);
    WcString text;
    t->GetWindowText(text);
    EXPECT_STREQ((const char *)text, "tree");
    // The root alone, closed, with a button for its child.
    EXPECT_EQ(outline(), Labels{"Root"});
    EXPECT_EQ(children(item("Root")), 1);
    EXPECT_EQ(t->ItemEntity(item("Root")), root());

    // Failures of the create function.
    EXPECT_EQ(RfCreateTreeCtrl(nullptr, &parent, "x", 0, 5), 0x40000002u);
    RcWidgetTreeCtrl orphan;
    EXPECT_EQ(RfCreateTreeCtrl(&orphan, nullptr, "x", 0, 5), 0x40000002u);
    // A refused creation must leave the wrapper without a window, not with a half-made one.
    EXPECT_EQ(orphan.GetWindow(), nullptr);
}

TEST_F(FwTreeCore, ChildrenAreListedOnceWhenTheirItemFirstOpens) {
    // Both levels start closed, so the item count tells exactly when a level is listed: 2 items
    // with only Root open, and 1002 (Root, Big and the 1000 materials) once Big opens.
    RtEntity *big = dir("Big", root());
    for (int i = 0; i < 1000; ++i) material(("m" + std::to_string(i)).c_str(), big);
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root"));
    EXPECT_EQ(outline(), (Labels{"Root", "  Big"}));
    EXPECT_EQ(children(item("Root/Big")), 1);   // a button, nothing listed yet
    EXPECT_EQ(itemCount(), 2);
    ASSERT_TRUE(expand("Root/Big"));
    EXPECT_EQ(itemCount(), 1002);
    EXPECT_TRUE(t->ItemState(item("Root/Big"), WN_TVIS_EXPANDEDONCE));
    // Closing and opening again lists nothing a second time.
    t->SendMessage(WN_TVM_EXPAND, WN_TVE_COLLAPSE, (WnLParam)item("Root/Big"));
    ASSERT_TRUE(expand("Root/Big"));
    // A second listing on reopening would add the materials again and give 2002 items.
    EXPECT_EQ(itemCount(), 1002);
    // Materials have no children: no buttons.
    EXPECT_EQ(children(item("Root/Big/m17")), 0);
}

TEST_F(FwTreeCore, ATypeInTheExpandMaskIsALeafEvenWhenAskedToExpand) {
    RtEntity *a = dir("A", root());
    material("inside", a);
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    // The mask works on types, not on single entities. Taking it from A therefore also covers
    // Root, which is a directory like A.
    ASSERT_EQ(widget->SetEntityExpandMask(maskOf(a)), 0u);
    t->UpdateControls(0);
    // The root is a directory too: shown as a leaf, never listed.
    EXPECT_EQ(children(item("Root")), 0);
    // The tree view itself answers the expand message with zero, while ExpandEntity below returns
    // success although nothing gets listed. The status of ExpandEntity does not tell whether an
    // item opened, so the item count is checked as well.
    EXPECT_FALSE(t->SendMessage(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)item("Root")));
    ASSERT_EQ(widget->ExpandEntity(root()), 0u);
    EXPECT_EQ(itemCount(), 1);
    EXPECT_EQ(children(item("Root")), 0);
    // Without the mask the root lists its directory again.
    ASSERT_EQ(widget->SetEntityExpandMask(0), 0u);
    t->UpdateControls(0);
    ASSERT_EQ(widget->ExpandEntity(root()), 0u);   // filled, still closed
    EXPECT_EQ(outline(), Labels{"Root"});
    // outline() leaves out what lies below a closed item, whereas childLabels() reads the children
    // in any case. That is how a filled but closed root can be told from an empty one: the outline
    // is still Root alone while A is already there.
    EXPECT_EQ(childLabels(item("Root")), Labels{"A"});
    ASSERT_EQ(widget->ExpandEntity(root()), 0u);   // filled before: opened
    EXPECT_EQ(outline(), (Labels{"Root", "  A"}));
    ASSERT_EQ(widget->ContractEntity(root()), 0u);
    EXPECT_EQ(outline(), Labels{"Root"});
}

TEST_F(FwTreeCore, ALinkBackUpExpandsLevelByLevelAndSearchesEnd) {
    RtEntity *a = dir("A", root());
    RtEntity *b = dir("B", a);
    RtEntity *back = RiEntityLink(a, (RtConstGString) "Back");
    ASSERT_NE(back, nullptr);
    // This closes a cycle: B holds the link Back, and Back refers to A, the directory that holds
    // B.
    ASSERT_EQ(RiEntitySetEntity(b, back, nullptr, 0x30000), 0u);
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    // Below Back the children of A appear again, so B follows Back at every turn. The cycle can be
    // opened as deep as one likes, but since a level is listed only when its item opens, it does
    // not run on by itself.
    ASSERT_TRUE(expand("Root/A/B/Back/B/Back/B"));
    const WnTreeItem deep = item("Root/A/B/Back/B/Back");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(t->ItemEntity(deep), back);

    // Every item of A: its own and, following references, the links.
    std::vector<WnTreeItem> found;
    WnTreeItem after = nullptr;
    // Each hit becomes the starting point of the next call, so the search goes on behind it. The
    // limit of 20 lets the test fail on the count instead of running forever if the search should
    // go round the cycle.
    for (WnTreeItem i = t->FindItem(a, &after, nullptr, 1); i && found.size() < 20; i = t->FindItem(a, &after, nullptr, 1)) {
        found.push_back(i);
        after = i;
    }
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(found.front(), item("Root/A"));
    // Without following, only the directory's own item.
    EXPECT_EQ(t->FindItem(a, nullptr, nullptr, 0), item("Root/A"));
    // Starting behind the directory's own item leaves only the links, and these do not count when
    // references are not followed.
    after = item("Root/A");
    EXPECT_EQ(t->FindItem(a, &after, nullptr, 0), nullptr);
    // An entity that is nowhere in the tree: the search ends.
    RtEntity *stranger = RiEntityCreateMaterial((RtConstGString) "Stranger", nullptr);
    EXPECT_EQ(t->FindItem(stranger, nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(t->ItemFromData((uintptr_t)stranger, nullptr), nullptr);
    EXPECT_EQ(t->ItemFromData((uintptr_t)b, nullptr), item("Root/A/B"));
    // The marks of the search are all gone.
    EXPECT_FALSE(RfEntityIsMarked(a));
    // The marks sit on the entities and not on the tree items, so one left behind would outlast
    // the search that set it.
    EXPECT_FALSE(RfEntityIsMarked(b));
    EXPECT_FALSE(RfEntityIsMarked(back));
}

TEST_F(FwTreeCore, DepthFirstNextItem) {
    RtEntity *a = dir("A", root());
    dir("A1", a);
    dir("B", root());
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root/A/A1"));
    ASSERT_NE(item("Root/B", true), nullptr);
    std::vector<std::string> order;
    // Code 15 goes to the first child, then to the next sibling, then to the next sibling of a
    // parent. After A1, which has neither child nor sibling, the walk climbs to A and goes on with
    // B.
    for (WnTreeItem i = item("Root"); i; i = t->GetNextItem(i, 15)) order.push_back(label(i));
    EXPECT_EQ(order, (Labels{"Root", "A", "A1", "B"}));
    // The plain next code stays on one level and so passes over A1.
    EXPECT_EQ(t->GetNextItem(item("Root/A"), WN_TVGN_NEXT), item("Root/B"));
}

TEST_F(FwTreeCore, SortedOrInsertionOrder) {
    // The names are made out of alphabetical order, so that sorting has something to change.
    for (const char *name : {"b", "c", "a"}) material(name, root());
    RtEntityRef *list = nullptr;
    // The order to expect is read from the kernel instead of being assumed to be b, c, a.
    RiEntityGetChildren(root(), RI_ENTITY_MASK_ENTITIES, 0, &list);
    Labels kernelOrder;
    for (RtEntityRef *r = list; r; r = r->next) {
        RtData name{};
        ASSERT_EQ(RiEntityGetVariable(r->entity, 0x8001u, &name), 0u);
        kernelOrder.push_back(name.u.str);
        // The name read from the entity is a string the caller has to free, as is the reference
        // list after the loop.
        RiGStringDestroy(name.u.str);
    }
    RiEntityRefDestroy(list);
    ASSERT_NE(kernelOrder, (Labels{"a", "b", "c"}));   // the case needs an unsorted child list

    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root"));
    EXPECT_EQ(childLabels(item("Root")), (Labels{"a", "b", "c"}));
    ASSERT_EQ(widget->EnableSorting(0), 0u);   // insertion order
    t->UpdateControls(0);
    // Root is opened again after the update, so that the labels are read from children listed
    // under the new setting.
    ASSERT_TRUE(expand("Root"));
    EXPECT_EQ(childLabels(item("Root")), kernelOrder);
}

TEST_F(FwTreeCore, TheSameFilterAgainLeavesTheTreeAlone) {
    RtEntity *a = dir("A", root());
    material("m", a);
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root/A"));
    // The handle is kept to tell an untouched item from a remade one: labels alone would look the
    // same after a rebuild that opened the same items again.
    const WnTreeItem before = item("Root/A/m");
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(widget->SetEntityFilter(RI_ENTITY_MASK_ENTITIES), 0u);
    EXPECT_EQ(item("Root/A/m"), before);
    EXPECT_EQ(outline(), (Labels{"Root", "  A", "    m"}));
    EXPECT_EQ(itemCount(), 3);
}

TEST_F(FwTreeCore, HideRoot) {
    struct Case {
        const char *name;
        bool withChildren;
        Labels shown;
    } cases[] = {{"empty root", false, {}}, {"root with children", true, {"A", "B"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtEntity *top = RiEntityCreateDirectory((RtConstGString) "Top", RI_ENTITY_MASK_ENTITIES);
        if (c.withChildren) {
            // B is made before A, so the expected order A, B also shows that children moved up to
            // the top level are still sorted.
            dir("B", top);
            dir("A", top);
        }
        RcTreeCtrl *t = makeTree(1, top);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(outline(), Labels{"Top"});
        ASSERT_EQ(widget->HideRoot(1), 0u);   // a change rebuilds
        EXPECT_EQ(outline(), c.shown);
        EXPECT_EQ(itemCount(), (int)c.shown.size());
        // The window goes at the end of each case, so the next one starts with a tree made for its
        // own top entity.
        destroyTree();
    }
}

TEST_F(FwTreeCore, InsertionFailureIsNoticed) {
    Notices notices;
    RfApp()->SetCallBackHandler(&notices);
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    RtEntity *m = material("m", nullptr);
    // An item handle the tree view does not know.
    WnTreeItem bogus = reinterpret_cast<WnTreeItem>(uintptr_t{0x7777});
    EXPECT_EQ(t->TreeAdd(m, bogus, WN_TVI_SORT), 0x40000002u);
    // One failed insertion raises exactly one notice, and the count below shows that Root is still
    // the only item.
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8011});
    EXPECT_EQ(itemCount(), 1);
    // Null entity and filtered entity: nothing added, no failure.
    notices.ids.clear();
    EXPECT_EQ(t->TreeAdd(nullptr, WN_TVI_ROOT, WN_TVI_SORT), 0u);
    // The filter now lets through only the type of the root, a directory. The material m is turned
    // away with status 0, since being filtered out is not a failure.
    t->m_filterMask = maskOf(root());
    EXPECT_EQ(t->TreeAdd(m, WN_TVI_ROOT, WN_TVI_SORT), 0u);
    EXPECT_EQ(itemCount(), 1);
    EXPECT_TRUE(notices.ids.empty());
    // The handler is a local object of this test, so the application must let go of it before the
    // function returns.
    RfApp()->SetCallBackHandler(nullptr);
}

TEST_F(FwTreeCore, CollapsingClearsTheSelectionBelow) {
    RtEntity *a = dir("A", root());
    material("m", a);
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root/A"));
    const WnTreeItem m = item("Root/A/m");
    // The state is set directly on both items because moving the caret would leave only one of
    // them selected. The two lie at different depths below Root, so the check covers a grandchild
    // as well as a child.
    t->SetItemState(m, WN_TVIS_SELECTED, WN_TVIS_SELECTED);
    t->SetItemState(item("Root/A"), WN_TVIS_SELECTED, WN_TVIS_SELECTED);
    t->SendMessage(WN_TVM_EXPAND, WN_TVE_COLLAPSE, (WnLParam)item("Root"));
    EXPECT_EQ(t->ItemState(m, WN_TVIS_SELECTED), 0u);
    EXPECT_EQ(t->ItemState(item("Root/A"), WN_TVIS_SELECTED), 0u);
}

TEST_F(FwTreeCore, NoticesReachTheParent) {
    RtEntity *a = dir("A", root());
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    // Drops the notices that making the tree may have caused, so that the counts below belong to
    // the expansion alone.
    parent.clear();
    ASSERT_TRUE(expand("Root"));
    // Item expanding is handled by the control and passed on.
    auto expanding = parent.noticesOf(WN_TVN_ITEMEXPANDING);
    ASSERT_EQ(expanding.size(), 1u);
    EXPECT_EQ(expanding[0].newEntity, root());
    EXPECT_EQ(childLabels(item("Root")), Labels{"A"});

    // Selection changes go on only while the notification is on.
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        t->m_notifySelection = on;
        parent.clear();
        // A is selected in the first round and Root in the second, so the caret really moves both
        // times. Selecting the same item twice would give no change, and the silent case would
        // then prove nothing.
        t->SendMessage(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)(on ? item("Root/A") : item("Root")));
        EXPECT_EQ(parent.noticesOf(WN_TVN_SELCHANGED).size(), on ? 1u : 0u);
    }
    t->m_notifySelection = 1;

    // The control's own notices: header, items with state and entity; a
    // drag notice raised by the control is not taken for the tree view's.
    auto *probe = new Probe;
    ASSERT_TRUE(probe->Create(WN_WC_TREEVIEW, "", 0x2F, WnRect{0, 0, 100, 100}, &parent, 77));
    probe->RcEntityManager::SetEntity(root());
    probe->UpdateControls(0);
    const WnTreeItem rootItem = probe->GetNextItem(nullptr, WN_TVGN_ROOT);
    // Selected beforehand so that the notice has a state to carry, which is checked in newState
    // below.
    probe->SetItemState(rootItem, WN_TVIS_SELECTED, WN_TVIS_SELECTED);
    parent.clear();
    probe->notifyParent(WN_TVN_BEGINDRAG, 5, nullptr, rootItem, WnPoint{3, 4});
    ASSERT_EQ(parent.notices.size(), 1u);
    const treefixture::Notice &n = parent.notices[0];
    EXPECT_EQ(n.from, probe->m_hWnd);
    EXPECT_EQ(n.idFrom, 77u);
    EXPECT_EQ(n.code, WN_TVN_BEGINDRAG);
    EXPECT_EQ(n.action, 5u);
    EXPECT_EQ(n.oldItem, nullptr);
    EXPECT_EQ(n.newItem, rootItem);
    EXPECT_TRUE(n.newState & WN_TVIS_SELECTED);
    EXPECT_EQ(n.newEntity, root());
    // The notice has the code of a drag, but it came from notifyParent, so the control must not
    // have noted an entity as being dragged.
    EXPECT_EQ(probe->GetDraggedEntity(), nullptr);
    probe->DestroyWindow();   // deletes the probe
    (void)a;
}

// ------------------------------------------------------------ history

class FwTreeHistory : public FwTree {
protected:
    void SetUp() override {
        FwTree::SetUp();
        // A fatal failure in the base set-up only returns from that function, so without this
        // check the code below would go on with a fixture that is not ready.
        if (HasFatalFailure()) return;
        RtEntity *a = dir("A", root());
        RtEntity *a1 = dir("A1", a);
        material("A1x", a1);
        material("A2", a);
        RtEntity *b = dir("B", root());
        material("B1", b);
        dir("C", root());
        // Forty more items make the list long enough for scrolling to matter. Two digits keep the
        // order by name equal to the order by number: 7 gives z07, which sorts before z10.
        for (int i = 0; i < 40; ++i) material(("z" + std::to_string(i / 10) + std::to_string(i % 10)).c_str(), root());
    }
    std::string firstVisible() { return label(tree()->GetNextItem(nullptr, WN_TVGN_FIRSTVISIBLE)); }
};

TEST_F(FwTreeHistory, ARemadeTreeOpensAsItWasLeft) {
    struct Case {
        const char *name;
        bool capturedInInsertionOrder;
    } cases[] = {{"same order", false}, {"siblings reordered", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcTreeCtrl *t = makeTree();
        ASSERT_NE(t, nullptr);
        if (c.capturedInInsertionOrder) {
            ASSERT_EQ(widget->EnableSorting(0), 0u);
            t->UpdateControls(0);
        }
        ASSERT_TRUE(expand("Root/A/A1"));
        ASSERT_TRUE(expand("Root/B"));
        // Scrolls A1 to the top, so that the scroll position has to be restored along with the
        // open items.
        ASSERT_TRUE(t->SendMessage(WN_TVM_SELECTITEM, WN_TVGN_FIRSTVISIBLE, (WnLParam)item("Root/A/A1")));
        ASSERT_EQ(firstVisible(), "A1");
        Labels left = outline();
        // Both outlines are sorted before they are compared, because siblings may stand in another
        // order in the remade tree. The indentation stays in the labels, so the depth of each item
        // still counts.
        std::sort(left.begin(), left.end());
        // The history is captured while the window is destroyed. The wrapper outlives the window
        // and keeps it, as the two checks below show.
        destroyTree();
        ASSERT_EQ(widget->GetWindow(), nullptr);
        ASSERT_NE(widget->GetHistory(), nullptr);

        t = makeTree();
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(outline(), Labels{"Root"});
        RcTreeHistory *history = widget->DetachHistory();
        // Making the tree again restores nothing by itself, as the closed root above shows. The
        // history is taken out and attached again with 1 to have it applied to the new tree.
        ASSERT_EQ(widget->AttachHistory(history, 1), 0u);
        Labels restored = outline();
        std::sort(restored.begin(), restored.end());
        EXPECT_EQ(restored, left);
        EXPECT_TRUE(t->ItemState(item("Root/A/A1"), WN_TVIS_EXPANDED));
        EXPECT_FALSE(t->ItemState(item("Root/C"), WN_TVIS_EXPANDED));
        EXPECT_EQ(firstVisible(), "A1");
        destroyTree();
        // A detached history belongs to the caller, hence the delete. Destroying the tree just
        // before has captured again, and the next case must start without that history.
        delete widget->DetachHistory();
    }
}

TEST_F(FwTreeHistory, NothingExpandedKeepsTheWrappersHistory) {
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root/B"));
    destroyTree();
    RcTreeHistory *kept = widget->GetHistory();
    ASSERT_NE(kept, nullptr);
    // The history has one level of names for each level of open items. Root is the only name at
    // the top, and below it stands B alone, because A was never opened.
    ASSERT_EQ(kept->GetCount(), 1);
    EXPECT_STREQ(kept->GetName(0), "Root");
    ASSERT_NE(kept->GetChild(0), nullptr);
    EXPECT_STREQ(kept->GetChild(0)->GetName(0), "B");

    ASSERT_NE(makeTree(), nullptr);
    destroyTree();
    // The same pointer means that the earlier history was kept, not replaced by an empty one.
    EXPECT_EQ(widget->GetHistory(), kept);
    // Without the option nothing is captured.
    ASSERT_NE(makeTree(), nullptr);
    ASSERT_EQ(widget->EnableAutoCreateHistory(0), 0u);
    // An item is opened on purpose here: with the option on, destroying this tree would capture a
    // history with A in it.
    ASSERT_TRUE(expand("Root/A"));
    destroyTree();
    EXPECT_EQ(widget->GetHistory(), kept);
}

TEST_F(FwTreeHistory, RenamedOrMissingLevelsAreSkipped) {
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root/A/A1"));
    ASSERT_TRUE(expand("Root/B"));
    destroyTree();
    // A is renamed: its level is not restored; B still is.
    RtEntity *a = nullptr;
    {
        RtEntityRef *list = nullptr;
        RiEntityGetChildren(root(), RI_ENTITY_MASK_ENTITIES, 0, &list);
        for (RtEntityRef *r = list; r; r = r->next) {
            RtData name{};
            if (RiEntityGetVariable(r->entity, 0x8001u, &name) == 0 && name.u.str) {
                // The entity found stays valid after the list is freed, since the root still holds
                // it.
                if (std::string(name.u.str) == "A") a = r->entity;
                RiGStringDestroy(name.u.str);
            }
        }
        RiEntityRefDestroy(list);
    }
    ASSERT_NE(a, nullptr);
    RtData renamed{};
    renamed.type = RI_TYPE_STRING;
    renamed.u.str = const_cast<char *>("Renamed");
    ASSERT_EQ(RiEntitySetVariable(a, 0x8001u, &renamed), 0u);
    ASSERT_NE(makeTree(), nullptr);
    RcTreeHistory *history = widget->DetachHistory();
    ASSERT_EQ(widget->AttachHistory(history, 1), 0u);
    EXPECT_TRUE(tree()->ItemState(item("Root"), WN_TVIS_EXPANDED));
    EXPECT_TRUE(tree()->ItemState(item("Root/B"), WN_TVIS_EXPANDED));
    // Levels are matched by name, not by entity. This is the same directory that was open as A,
    // yet it stays closed, while Root above it and its sibling B are found and opened.
    EXPECT_FALSE(tree()->ItemState(item("Root/Renamed"), WN_TVIS_EXPANDED));
}

}   // namespace treecoretest
