// The entity tree control following the framework's entity broadcasts and
// requests: removals with the selection moving on, deletions, exchanges
// (also for a reference to the entity exchanged), additions under parents
// never opened, its own select requests coming back, and renames reaching
// every label that shows the entity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_fixture.h"

namespace treemsgtest {

using treefixture::FwTree;
using Labels = std::vector<std::string>;

constexpr RtNat32 ATTACH = 0x30000u;

class FwTreeMsg : public FwTree {
protected:
    // Every item of the entity (references followed or not).
    std::vector<WnTreeItem> itemsOf(RtEntity *entity, int follow) {
        std::vector<WnTreeItem> out;
        WnTreeItem after = nullptr;
        for (WnTreeItem i = tree()->FindItem(entity, &after, nullptr, follow); i && out.size() < 50;
             i = tree()->FindItem(entity, &after, nullptr, follow)) {
            out.push_back(i);
            after = i;
        }
        return out;
    }
    static bool rename(RtEntity *entity, const char *name) {
        RtData v{};
        v.type = RI_TYPE_STRING;
        v.u.str = const_cast<char *>(name);
        return !RI_STATUS_FAILED(RiEntitySetVariable(entity, 0x8001u, &v));
    }
};

// A detached entity's items go; when one of them was selected, its next
// sibling (else its parent, else its previous sibling) becomes the pressed
// item. An unselected removal leaves the pressed item alone.
TEST_F(FwTreeMsg, RemovalMovesTheSelectionToANeighbour) {
    struct Case {
        const char *name;
        uint64_t style;
        const char *removed;    // the entity detached
        const char *selected;   // the item selected before
        const char *pressed;    // the pressed item afterwards (null: none)
        Labels after;
    } cases[] = {
        {"middle", 1, "B", "Root/B", "Root/C", {"Root", "  A", "  C"}},
        {"last", 1, "C", "Root/C", "Root", {"Root", "  A", "  B"}},
        {"unselected", 1, "B", "Root/A", nullptr, {"Root", "  A", "  C"}},
        // (last: the widget keeps the style for the trees it makes later)
        {"last at the top", 1 | RC_TREE_HIDE_ROOT, "C", "C", "B", {"A", "B"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rootEntity = RiEntityCreateDirectory((RtConstGString) "Root", RI_ENTITY_MASK_ENTITIES);
        RtEntity *made[3] = {dir("A", root()), dir("B", root()), dir("C", root())};
        RtEntity *removed = made[c.removed[0] - 'A'];
        RcTreeCtrl *t = makeTree(c.style);
        ASSERT_NE(t, nullptr);
        if (!(c.style & RC_TREE_HIDE_ROOT)) ASSERT_TRUE(expand("Root"));
        const WnTreeItem selected = item(c.selected);
        ASSERT_NE(selected, nullptr);
        t->SendMessage(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)selected);
        ASSERT_TRUE(t->ItemState(selected, WN_TVIS_SELECTED));
        t->m_pressed = nullptr;
        const WnTreeItem expected = c.pressed ? item(c.pressed) : nullptr;
        parent.clear();

        ASSERT_EQ(RiEntitySetEntity(nullptr, removed, nullptr, ATTACH), 0u);   // detach: the kernel's notice
        EXPECT_EQ(outline(), c.after);
        EXPECT_TRUE(itemsOf(removed, 0).empty());
        EXPECT_EQ(t->m_pressed, expected);
        // The neighbour alone is selected and the parent told so.
        const std::vector<treefixture::Update> told = parent.updatesOf(RFM_ID_UPDATESELECTENTITY);
        if (expected) {
            EXPECT_EQ(t->GetSelectedCount(), 1);
            EXPECT_TRUE(t->ItemState(expected, WN_TVIS_SELECTED));
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].list, std::vector<RtEntity *>{t->ItemEntity(expected)});
        } else {
            EXPECT_TRUE(told.empty());
            EXPECT_TRUE(t->ItemState(selected, WN_TVIS_SELECTED));
        }
        destroyTree();
    }
}

// A deleted root empties the tree; a deleted entity below goes from the
// tree, and its parent loses its button when nothing is left below it.
TEST_F(FwTreeMsg, DeletionsEmptyTheTreeOrRemoveTheItems) {
    RtEntity *a = dir("A", root());
    RtEntity *b = dir("B", a);
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root/A"));
    ASSERT_EQ(outline(), (Labels{"Root", "  A", "    B"}));
    ASSERT_EQ(RiEntityDestroy(b), 0u);
    EXPECT_EQ(outline(), (Labels{"Root", "  A"}));
    EXPECT_EQ(children(item("Root/A")), 0);
    EXPECT_EQ(children(item("Root")), 1);

    ASSERT_EQ(RiEntityDestroy(root()), 0u);
    rootEntity = nullptr;
    EXPECT_EQ(itemCount(), 0);
    EXPECT_EQ(t->GetRootEntity(), nullptr);
}

// An entity shown twice (below its directory and below a link to that
// directory) leaves both places when it is detached; an exchange replaces
// both items.
TEST_F(FwTreeMsg, AnEntityShownTwiceIsRemovedAndExchangedEverywhere) {
    RtEntity *a = dir("A", root());
    RtEntity *c = material("C", a);
    RtEntity *d = material("D", a);
    RtEntity *link = RiEntityLink(a, (RtConstGString) "L");
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(RiEntitySetEntity(root(), link, nullptr, ATTACH), 0u);
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root/A"));
    ASSERT_TRUE(expand("Root/L"));
    ASSERT_EQ(outline(), (Labels{"Root", "  A", "    C", "    D", "  L", "    C", "    D"}));
    ASSERT_EQ(itemsOf(c, 0).size(), 2u);

    RtEntity *n = RiEntityCreateMaterial((RtConstGString) "N", nullptr);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(RfApp()->ExchangeEntity(d, n, 0), 0u);
    EXPECT_EQ(outline(), (Labels{"Root", "  A", "    C", "    N", "  L", "    C", "    N"}));
    EXPECT_TRUE(itemsOf(d, 1).empty());
    EXPECT_EQ(itemsOf(n, 0).size(), 2u);

    ASSERT_EQ(RiEntitySetEntity(nullptr, c, nullptr, ATTACH), 0u);
    EXPECT_EQ(outline(), (Labels{"Root", "  A", "    N", "  L", "    N"}));
    EXPECT_TRUE(itemsOf(c, 0).empty());
    RiEntityDestroy(c);
    RiEntityDestroy(d);
}

// An exchange for an entity that itself leads to the old one (a reference
// to it) replaces each item found at the start once and ends. User change
// codes and a control with exchange checking off replace nothing.
TEST_F(FwTreeMsg, AnExchangeForAReferenceToTheOldEntityEnds) {
    RtEntity *a = dir("A", root());
    RtEntity *c = material("C", a);
    RtEntity *ref = RiEntityCreateReference((RtConstGString) "R", c);
    ASSERT_NE(ref, nullptr);
    struct Case {
        const char *name;
        uint64_t style;
        uint32_t code;
        bool replaced;
    } cases[] = {
        {"kernel code", 1, 0, true},
        {"user code", 1, 0x800, false},
        {"checking off", 1 | RC_TREE_NO_EXCHANGE_CHECK, 0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        RcTreeCtrl *t = makeTree(k.style);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(expand("Root/A"));
        const int before = itemCount();
        EXPECT_EQ(t->RFM_ExchangeEntity(c, ref, k.code), 0u);
        EXPECT_EQ(itemCount(), before);
        const std::vector<WnTreeItem> items = itemsOf(ref, 0);
        ASSERT_EQ(items.size(), k.replaced ? 1u : 0u);
        if (k.replaced) EXPECT_EQ(t->GetNextItem(items[0], WN_TVGN_PARENT), item("Root/A"));
        EXPECT_EQ(itemsOf(c, 0).size(), k.replaced ? 0u : 1u);
        destroyTree();
    }
    RiEntityDestroy(ref);
}

// An entity attached under a parent that was never opened fills that parent
// completely (and leaves it closed); under a parent opened before, only the
// new item is added. With the root hidden, an entity attached to the root
// becomes a top-level item.
TEST_F(FwTreeMsg, AdditionsFillUnopenedParentsAndAddToOpenedOnes) {
    RtEntity *a = dir("A", root());
    RtEntity *b = dir("B", root());
    material("A1", a);
    material("B1", b);
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root"));
    ASSERT_TRUE(expand("Root/B"));
    ASSERT_TRUE(childLabels(item("Root/A")).empty());

    material("A2", a);   // the kernel's attach notice reaches the tree
    material("B2", b);
    EXPECT_EQ(childLabels(item("Root/A")), (Labels{"A1", "A2"}));
    EXPECT_TRUE(t->ItemState(item("Root/A"), WN_TVIS_EXPANDEDONCE));
    EXPECT_FALSE(t->ItemState(item("Root/A"), WN_TVIS_EXPANDED));
    EXPECT_EQ(outline(), (Labels{"Root", "  A", "  B", "    B1", "    B2"}));

    destroyTree();
    t = makeTree(1 | RC_TREE_HIDE_ROOT);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(outline(), (Labels{"A", "B"}));
    material("M", root());
    EXPECT_EQ(outline(), (Labels{"A", "B", "M"}));
}

// A select request that the control itself sent (its window as the sender)
// is ignored; from anyone else it presses the entity's item.
TEST_F(FwTreeMsg, AnOwnSelectRequestIsIgnored) {
    RtEntity *a = dir("A", root());
    RtEntity *b = dir("B", root());
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root"));
    // Multiple selection: a list arrives whole.
    ASSERT_EQ(t->RFM_ModifyStyle(0, RC_TREE_MULTIPLE_SELECTION), 0u);
    RtEntityRef *list = RiEntityRefPrepend(RiEntityRefPrepend(nullptr, b), a);
    struct Case {
        const char *name;
        bool fromSelf, asList;
        const char *pressed;
        int selected;   // afterwards
    } cases[] = {
        {"own entity", true, false, nullptr, 0},
        {"other entity", false, false, "Root/A", 1},
        {"own list", true, true, nullptr, 1},
        {"other list", false, true, "Root/B", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t->m_pressed = nullptr;
        RcWidget *source = c.fromSelf ? widget : nullptr;
        if (c.asList) ASSERT_EQ(widget->SelectEntity(list, source), 0u);
        else ASSERT_EQ(widget->SelectEntity(a, source), 0u);
        EXPECT_EQ(t->m_pressed, c.pressed ? item(c.pressed) : nullptr);
        // An ignored request leaves the selection as it was.
        EXPECT_EQ(t->GetSelectedCount(), c.selected);
        if (c.pressed) EXPECT_TRUE(t->ItemState(item(c.pressed), WN_TVIS_SELECTED));
    }
    RiEntityRefDestroy(list);
}

// A rename elsewhere relabels every item of the entity while the control
// is active, also an item of a reference to it in a second tree; an
// inactive tree keeps its labels.
TEST_F(FwTreeMsg, ARenameRelabelsEveryItemThatShowsTheEntity) {
    RtEntity *d = dir("D", root());
    RtEntity *m = material("Oak", d);
    RtEntity *link = RiEntityLink(d, (RtConstGString) "L");
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(RiEntitySetEntity(root(), link, nullptr, ATTACH), 0u);
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root/D"));
    ASSERT_TRUE(expand("Root/L"));
    ASSERT_EQ(outline(), (Labels{"Root", "  D", "    Oak", "  L", "    Oak"}));

    // A second tree over another directory that holds a reference to the
    // material's directory: the material shows below the reference.
    RtEntity *other = RiEntityCreateDirectory((RtConstGString) "Other", RI_ENTITY_MASK_ENTITIES);
    RtEntity *ref = RiEntityCreateReference((RtConstGString) "Ref", d);
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(RiEntitySetEntity(other, ref, nullptr, ATTACH), 0u);
    RcWidgetTreeCtrl second;
    ASSERT_EQ(second.Create(&parent, "second", 1), 0u);
    auto *t2 = dynamic_cast<RcTreeCtrl *>(second.GetWindow());
    ASSERT_NE(t2, nullptr);
    t2->RcEntityManager::SetEntity(other);
    t2->UpdateControls(0);
    const WnTreeItem otherItem = t2->GetNextItem(nullptr, WN_TVGN_ROOT);
    t2->SendMessage(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)otherItem);
    const WnTreeItem refDir = t2->GetNextItem(otherItem, WN_TVGN_CHILD);
    ASSERT_EQ(t2->ItemEntity(refDir), ref);
    t2->SendMessage(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)refDir);
    const WnTreeItem refItem = t2->FindItem(m, nullptr, nullptr, 1);
    ASSERT_NE(refItem, nullptr);
    ASSERT_EQ(t2->GetNextItem(refItem, WN_TVGN_PARENT), refDir);
    auto labelIn = [](RcTreeCtrl *tc, WnTreeItem i) {
        char buffer[64] = {};
        WnTvItem tv{};
        tv.mask = WN_TVIF_HANDLE | WN_TVIF_TEXT;
        tv.hItem = i;
        tv.pszText = buffer;
        tv.cchTextMax = (int32_t)sizeof buffer;
        tc->SendMessage(WN_TVM_GETITEM, 0, (WnLParam)&tv);
        return std::string(buffer);
    };
    const std::string refBefore = labelIn(t2, refItem);

    // Inactive: nothing changes.
    ASSERT_TRUE(rename(m, "Pine"));
    EXPECT_EQ(outline(), (Labels{"Root", "  D", "    Oak", "  L", "    Oak"}));
    EXPECT_EQ(labelIn(t2, refItem), refBefore);

    ASSERT_EQ(widget->SetActive(1, 0), 0u);
    ASSERT_EQ(second.SetActive(1, 0), 0u);
    ASSERT_TRUE(rename(m, "Elm"));   // the kernel's notice, broadcast by the application
    EXPECT_EQ(outline(), (Labels{"Root", "  D", "    Elm", "  L", "    Elm"}));
    EXPECT_EQ(labelIn(t2, refItem), "Elm");
    // The application's own broadcast does the same.
    ASSERT_TRUE(rename(m, "Ash"));
    ASSERT_EQ(RfApp()->EntityChanged(m, 2), 0u);
    EXPECT_EQ(labelIn(t2, refItem), "Ash");
    if (second.GetWindow()) second.GetWindow()->DestroyWindow();
}

// Activation with the update flag rebuilds the tree once (from inactive);
// a set-entity request shows the new entity only when set-entity is
// allowed.
TEST_F(FwTreeMsg, ActivationAndSetEntity) {
    dir("A", root());
    RcTreeCtrl *t = makeTree();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(expand("Root"));
    ASSERT_EQ(outline(), (Labels{"Root", "  A"}));
    ASSERT_EQ(widget->SetActive(1, 0), 0u);
    EXPECT_EQ(outline(), (Labels{"Root", "  A"}));   // no rebuild without the flag
    ASSERT_EQ(widget->SetActive(1, 1), 0u);
    EXPECT_EQ(outline(), (Labels{"Root", "  A"}));   // already active: no rebuild
    ASSERT_EQ(widget->SetActive(0, 0), 0u);
    ASSERT_EQ(widget->SetActive(1, 1), 0u);
    EXPECT_EQ(outline(), Labels{"Root"});             // rebuilt, closed
    EXPECT_TRUE(t->IsActive());

    RtEntity *other = RiEntityCreateDirectory((RtConstGString) "Other", RI_ENTITY_MASK_ENTITIES);
    ASSERT_EQ(widget->SetEntity(other, 1), 0u);
    EXPECT_EQ(outline(), Labels{"Other"});
    uint64_t remove = 0x40, add = 0;
    RfSendGenMsgToWindow(t, RFM_ID_MODIFYSTYLE, (RtMessageValue)&remove, (RtMessageValue)&add, 0, 0);
    ASSERT_FALSE(t->CanSetEntity());
    ASSERT_EQ(widget->SetEntity(root(), 1), 0u);
    EXPECT_EQ(outline(), Labels{"Other"});
    EXPECT_EQ(t->GetRootEntity(), other);
}

}   // namespace treemsgtest
