// The entity list's framework message handlers: activation, the container
// set from outside (and offered as a copy with set entity is add), the
// entity broadcasts (add, delete, remove, exchange, change), the values it
// hands out and the options of RFM_ModifyStyle and RFM_ModifyControl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_fixture.h"
#include "quarnfw/rfapp.h"
#include "risesman/tree/smentity.h"

namespace listmsgtest {

using listfixture::FwList;
using Labels = std::vector<std::string>;

class FwListMsg : public FwList {};

void rename(RtEntity *entity, const char *name) {
    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.str = const_cast<char *>(name);
    EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(entity, 0x8001u, &value)));
}

TEST_F(FwListMsg, ActivationWithUpdateRebuilds) {
    dir("A", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    // The items go behind the control's back; only a rebuild brings them.
    l->SendMessage(WN_LVM_DELETEALLITEMS);
    l->RFM_SetActive(0, 1);
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(l->IsActive());
    l->RFM_SetActive(1, 0);
    EXPECT_TRUE(l->IsActive());
    EXPECT_EQ(count(), 0);
    l->RFM_SetActive(1, 1);
    EXPECT_EQ(labels(), Labels{"A"});
    // Active again with update: rebuilt again.
    l->SendMessage(WN_LVM_DELETEALLITEMS);
    l->RFM_SetActive(1, 1);
    EXPECT_EQ(labels(), Labels{"A"});
}

TEST_F(FwListMsg, SetEntityTakesContainersFromOutsideAsTheTop) {
    RtEntity *a = dir("A", root());
    dir("Inside", a);
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->RFM_SetEntity(a, 1), 0u);
    EXPECT_EQ(l->GetContainer(), a);
    EXPECT_EQ(l->GetTopEntity(), a);
    EXPECT_EQ(labels(), Labels{"Inside"});
    // Without update the list stays as it is.
    l->RFM_SetEntity(root(), 0);
    EXPECT_EQ(l->GetContainer(), root());
    EXPECT_EQ(labels(), Labels{"Inside"});
    // The reference-list form takes the first entity.
    RtEntityRef *list = RiEntityRefPrepend(RiEntityRefPrepend(nullptr, root()), a);
    l->RFM_SetEntity(list, 1);
    RiEntityRefDestroy(list);
    EXPECT_EQ(l->GetContainer(), a);
    // A null entity: nothing watched, no top, emptied with update.
    l->RFM_SetEntity((RtEntity *)nullptr, 1);
    EXPECT_EQ(l->GetContainer(), nullptr);
    EXPECT_EQ(l->GetTopEntity(), nullptr);
    EXPECT_EQ(count(), 0);
}

TEST_F(FwListMsg, SetEntityRebuildsOnlyForANewContainerWhileActive) {
    RtEntity *a = dir("A", root());
    dir("InA", a);
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    // The watched container again: nothing happens.
    l->SendMessage(WN_LVM_DELETEALLITEMS);
    l->RFM_SetEntity(root(), 1);
    EXPECT_EQ(count(), 0);
    // Inactive: watched, but the list waits for its activation.
    l->RFM_SetActive(0, 0);
    l->RFM_SetEntity(a, 1);
    EXPECT_EQ(l->GetContainer(), a);
    EXPECT_EQ(count(), 0);
    l->RFM_SetActive(1, 1);
    EXPECT_EQ(labels(), Labels{"InA"});
}

TEST_F(FwListMsg, SetEntityIsRefusedWhenNotAllowedOrOutsideTheWidgetsMask) {
    RtEntity *a = dir("A", root());
    RtEntity *b = dir("B", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    l->RFM_ModifyStyle(0x40, 0);
    l->RFM_SetEntity(a, 1);
    EXPECT_EQ(l->GetContainer(), root());
    // An internal set is taken, but does not move the top.
    l->m_internalSet = 1;
    l->RFM_SetEntity(a, 1);
    l->m_internalSet = 0;
    EXPECT_EQ(l->GetContainer(), a);
    EXPECT_EQ(l->GetTopEntity(), root());
    // The widget does not accept directories.
    l->RFM_ModifyStyle(0, 0x40);
    widget->SetEntityMask(RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, 3));
    l->RFM_SetEntity(b, 1);
    EXPECT_EQ(l->GetContainer(), a);
}

TEST_F(FwListMsg, SetEntityIsAddOffersACopyAndDestroysOneNobodyTook) {
    RtEntity *a = dir("A", root());
    RtEntity *other = dir("Other", nullptr);
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    widget->EnableSetEntityIsAdd(1);
    l->RFM_ModifyStyle(0x40, 0);   // set entity not allowed: the set is not taken

    // The parent leaves the copy alone: it goes again.
    parent.clear();
    l->RFM_SetEntity(other, 1);
    auto adds = parent.updatesOf(RFM_ID_UPDATEADDENTITY);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].entity, root());
    ASSERT_NE(adds[0].other, nullptr);
    EXPECT_NE(adds[0].other, other);
    EXPECT_TRUE(RiEntityIsDestroyed(adds[0].other));
    EXPECT_EQ(l->GetContainer(), root());

    // A parent that attaches the copy keeps it.
    std::string copyName;
    parent.onAdd = [&](RtEntity *container, RtEntity *copy) {
        RtData name{};
        if (RiEntityGetVariable(copy, 0x8001u, &name) == 0 && name.u.str) {
            copyName = name.u.str;
            RiGStringDestroy(name.u.str);
        }
        RiEntitySetEntity(container, copy, nullptr, 0x30000);
    };
    parent.clear();
    l->RFM_SetEntity(other, 1);
    adds = parent.updatesOf(RFM_ID_UPDATEADDENTITY);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_FALSE(RiEntityIsDestroyed(adds[0].other));
    EXPECT_EQ(copyName, "Other");
    parent.onAdd = nullptr;

    // A leaf is not offered; nor is anything without set entity is add.
    parent.clear();
    l->RFM_SetEntity(leaf("Oak", nullptr), 1);
    widget->EnableSetEntityIsAdd(0);
    l->RFM_SetEntity(a, 1);
    EXPECT_TRUE(parent.updatesOf(RFM_ID_UPDATEADDENTITY).empty());
}

TEST_F(FwListMsg, AddEntityAddsToTheWatchedContainerOnly) {
    dir("B", root());
    RtEntity *elsewhere = dir("Elsewhere", nullptr);
    RcListCtrl *l = makeList(1 | bit(17));
    ASSERT_NE(l, nullptr);
    RtEntity *a = dir("A", root());
    l->RFM_AddEntity(root(), a);
    EXPECT_EQ(labels(), (Labels{"..", "A", "B"}));
    // Again: the entity keeps its one item.
    l->RFM_AddEntity(root(), a);
    EXPECT_EQ(labels(), (Labels{"..", "A", "B"}));
    RtEntity *c = dir("C", elsewhere);
    l->RFM_AddEntity(elsewhere, c);
    EXPECT_EQ(l->FindItem(c), -1);
    // Sorting off: added at the end.
    widget->EnableSorting(1);
    RtEntity *zero = dir("0", root());
    l->RFM_AddEntity(root(), zero);
    EXPECT_EQ(labels().back(), "0");
    EXPECT_EQ(labels().front(), "..");
}

TEST_F(FwListMsg, AddEntityToAnEmptyListRebuildsIt) {
    dir("Quiet", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    l->SendMessage(WN_LVM_DELETEALLITEMS);
    RtEntity *b = dir("B", nullptr);
    ASSERT_EQ(RiEntitySetEntity(root(), b, nullptr, 0x30000), 0u);   // announced by the kernel
    EXPECT_EQ(labels(), (Labels{"B", "Quiet"}));
    // Announced again: the list is not empty, the entity keeps its item.
    l->RFM_AddEntity(root(), b);
    EXPECT_EQ(labels(), (Labels{"B", "Quiet"}));
}

TEST_F(FwListMsg, DeletingTheWatchedContainerEmptiesTheList) {
    RtEntity *a = dir("A", root());
    dir("x", a);
    RcListCtrl *l = makeList(1, a);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(count(), 1);
    l->RFM_DeleteEntity(a, "A");
    EXPECT_EQ(l->GetContainer(), nullptr);
    EXPECT_EQ(count(), 0);
}

TEST_F(FwListMsg, RemovalOfTheWatchedContainerIsLeftToTheWatch) {
    RtEntity *a = dir("A", root());
    RtEntity *x = dir("x", a);
    RcListCtrl *l = makeList(1, a);
    ASSERT_NE(l, nullptr);
    l->RFM_RemoveEntity(root(), a);
    EXPECT_EQ(l->m_pPendingChild, a);
    EXPECT_EQ(count(), 1);
    parent.clear();
    l->RFM_RemoveEntity(a, x);
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(parent.updatesOf(RFM_ID_UPDATESELECTENTITY).empty());
}

TEST_F(FwListMsg, ExchangeReplacesTheItem) {
    RtEntity *a = dir("A", root());
    dir("B", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    RtEntity *z = dir("Z", nullptr);
    l->RFM_ExchangeEntity(a, z, 0);
    EXPECT_EQ(labels(), (Labels{"B", "Z"}));
    EXPECT_EQ(l->FindItem(a), -1);
}

TEST_F(FwListMsg, NameChangesRelabelTheItemButNotTheParentItem) {
    RtEntity *a = dir("A", root());
    RcListCtrl *l = makeList(1 | bit(17));
    ASSERT_NE(l, nullptr);
    rename(a, "Alpha");
    l->RFM_EntityChanged(a, 0x2);
    EXPECT_EQ(labels(), (Labels{"..", "Alpha"}));
    rename(root(), "Top");
    l->RFM_EntityChanged(root(), 0x2);
    EXPECT_EQ(labels(), (Labels{"..", "Alpha"}));
    // Inactive: nothing.
    l->RFM_SetActive(0, 0);
    rename(a, "Beta");
    l->RFM_EntityChanged(a, 0x2);
    EXPECT_EQ(labels(), (Labels{"..", "Alpha"}));
    // Contents changed on the watched container: rebuilt.
    l->RFM_SetActive(1, 0);
    dir("New", root());
    l->RFM_EntityChanged(root(), 0x20000);
    EXPECT_EQ(labels(), (Labels{"..", "Beta", "New"}));
}

TEST_F(FwListMsg, GetValueHandsOutTheSelectionRecord) {
    RtEntity *a = dir("A", root()), *b = dir("B", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    RtData value{};
    EXPECT_EQ(l->RFM_GetValue(7, &value), 2u);
    EXPECT_EQ(l->RFM_GetValue(6, &value), 0u);
    EXPECT_EQ(value.u.ptr, nullptr);
    l->m_selected = a;
    ASSERT_EQ(l->RFM_GetValue(6, &value), 0u);
    EXPECT_EQ(value.type, 11u);
    EXPECT_EQ(treefixture::entitiesOf((RtEntityRef *)value.u.ptr), std::vector<RtEntity *>{a});
    l->m_selectedList = RiEntityRefPrepend(RiEntityRefPrepend(nullptr, b), a);
    ASSERT_EQ(l->RFM_GetValue(6, &value), 0u);
    EXPECT_EQ(treefixture::entitiesOf((RtEntityRef *)value.u.ptr), (std::vector<RtEntity *>{a, b}));
    EXPECT_NE(value.u.ptr, (void *)l->m_selectedList);   // a copy
}

TEST_F(FwListMsg, ParentNotifyFitsTheListIntoItsParent) {
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->RFM_ParentNotify(0), 0u);
    WnRect parentRect{}, r{};
    parent.GetWindowRect(&parentRect);
    l->GetWindowRect(&r);
    const int mx = RfApp()->GetMetrics(RC_METRIC_MARGIN_X), my = RfApp()->GetMetrics(RC_METRIC_MARGIN_Y);
    EXPECT_EQ(r.right - r.left, (parentRect.right - parentRect.left) - 2 * mx);
    EXPECT_EQ(r.bottom - r.top, (parentRect.bottom - parentRect.top) - 2 * my);
    // Auto resize off: the size stays.
    l->MoveWindow(0, 0, 50, 60);
    l->RFM_ModifyStyle(0x80, 0);
    EXPECT_EQ(l->RFM_ParentNotify(0), 0u);
    l->GetWindowRect(&r);
    EXPECT_EQ(r.right - r.left, 50);
    RcListCtrl loose;
    EXPECT_EQ(loose.CalcSize(1), 0x40000000u);
}

TEST_F(FwListMsg, StyleBitsSwitchTheListViewAndTheMixins) {
    dir("A", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    // Tick boxes: the state images go on and off the list view.
    widget->ShowTickBoxes(1);
    EXPECT_EQ((WnImageList)l->SendMessage(WN_LVM_GETIMAGELIST, WN_LVSIL_STATE), l->m_stateImages);
    widget->ShowTickBoxes(0);
    EXPECT_EQ((WnImageList)l->SendMessage(WN_LVM_GETIMAGELIST, WN_LVSIL_STATE), nullptr);
    // Multiple selection: the single-selection style and the entity mode.
    widget->EnableMultipleSelection(1);
    EXPECT_EQ(l->WcWnd::GetStyle() & WN_LVS_SINGLESEL, 0u);
    widget->EnableMultipleSelection(0);
    EXPECT_EQ(l->WcWnd::GetStyle() & WN_LVS_SINGLESEL, (uint32_t)WN_LVS_SINGLESEL);
    // Drops and drop flags.
    widget->EnableDragAccept(0);
    EXPECT_FALSE(l->IsDropEnabled());
    widget->EnableDragAccept(1);
    EXPECT_TRUE(l->IsDropEnabled());
    widget->ExposeMoveEntity(1);
    widget->ExposeLinkEntity(1);
    EXPECT_EQ(l->GetDropFlags() & 0x30, 0x30);
    widget->ExposeMoveEntity(0);
    EXPECT_EQ(l->GetDropFlags() & 0x30, 0x20);
    // Show parent: set rebuilds with "..", clear deletes it.
    widget->ShowParent(1);
    EXPECT_EQ(labels(), (Labels{"..", "A"}));
    widget->ShowParent(0);
    EXPECT_EQ(labels(), Labels{"A"});
}

TEST_F(FwListMsg, IconSpacingGoesToTheListView) {
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    widget->SetEntitySpacing(90, 70);
    const WnLParam spacing = (WnLParam)l->SendMessage(WN_LVM_GETITEMSPACING, 0);
    EXPECT_EQ(WN_LOWORD(spacing), 90);
    EXPECT_EQ(WN_HIWORD(spacing), 70);
}

TEST_F(FwListMsg, OverlaysAndImagesRebuildTheList) {
    dir("A", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    l->SendMessage(WN_LVM_DELETEALLITEMS);   // behind the control's back
    widget->ShowSignificantOverlays(1);
    EXPECT_EQ(labels(), Labels{"A"});
    l->SendMessage(WN_LVM_DELETEALLITEMS);
    widget->ShowSignificantOverlays(1);   // no change: no rebuild
    EXPECT_EQ(count(), 0);
    widget->SetEntityViewMode(0);   // images off: rebuilt without pictures
    EXPECT_EQ(labels(), Labels{"A"});
    EXPECT_EQ(l->LargeImageList(), nullptr);
}

// The ".." item is not an item of the container: exchanging the container
// moves the watch instead of putting the new container among its children.
TEST_F(FwListMsg, ExchangingTheShownContainerFollowsTheWatch) {
    RtEntity *a = dir("A", root());
    dir("InA", a);
    RtEntity *b = dir("B", nullptr);
    dir("InB", b);
    RcListCtrl *l = makeList(1 | bit(17), a);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(labels(), (Labels{"..", "InA"}));
    l->RFM_ExchangeEntity(a, b, 0);
    EXPECT_EQ(l->GetContainer(), b);
    EXPECT_EQ(labels(), (Labels{"..", "InB"}));
    EXPECT_EQ(l->ItemEntity(0), b);
}

TEST_F(FwListMsg, ExchangeUnderAUserChangeCodeFollowsTheWatch) {
    RtEntity *a = dir("A", root());
    RtEntity *b = dir("B", nullptr);
    dir("InB", b);
    RcListCtrl *l = makeList(1, a);
    ASSERT_NE(l, nullptr);
    // The watched container exchanged under a user change code: the watch
    // follows and the list shows the new container.
    l->RFM_ExchangeEntity(a, b, 0x800);
    EXPECT_EQ(l->GetContainer(), b);
    EXPECT_EQ(labels(), Labels{"InB"});
    // Without setting the entity indirectly nothing follows.
    l->RFM_ModifyStyle(0x200, 0);
    l->RFM_ExchangeEntity(b, a, 0x800);
    EXPECT_EQ(l->GetContainer(), b);
    EXPECT_EQ(labels(), Labels{"InB"});
}

TEST_F(FwListMsg, ControlsStoreOptionsAndSwitchTheView) {
    dir("A", root());
    RcListCtrl *l = makeList();
    ASSERT_NE(l, nullptr);
    widget->SetNewEntityMask(3);
    widget->SetRefImageMask(4);
    widget->SetTickBoxesMask(6);
    widget->SetCutCopyMask(7);
    widget->SetEntityDragLeaveType(1);
    widget->SetEntityDragAcceptType(2);
    widget->SetRClickMenuConf(0x12);
    EXPECT_EQ(l->m_newMask, (RtEntityMask)3);
    EXPECT_EQ(l->m_refImageMask, (RtEntityMask)4);
    EXPECT_EQ(l->m_tickBoxesMask, (RtEntityMask)6);
    EXPECT_EQ(l->m_cutCopyMask, (RtEntityMask)7);
    EXPECT_EQ(l->m_dragLeaveType, 1u);
    EXPECT_EQ(l->m_dragAcceptType, 2u);
    EXPECT_EQ(l->GetAcceptedEffects(), 2u);
    EXPECT_EQ(l->m_menuConf, 0x12u);
    // View mode: bit 0 icons or small icons, bit 2 entity images.
    widget->SetEntityViewMode(4 | 0);
    EXPECT_EQ(l->GetViewType(), (unsigned)WN_LVS_SMALLICON);
    EXPECT_TRUE(l->HasStyle(RC_LIST_ENTITY_IMAGES));
    widget->SetEntityViewMode(1);
    EXPECT_EQ(l->GetViewType(), (unsigned)WN_LVS_ICON);
    EXPECT_FALSE(l->HasStyle(RC_LIST_ENTITY_IMAGES));
    EXPECT_EQ(l->LargeImageList(), nullptr);
    EXPECT_EQ(labels(), Labels{"A"});
}

}   // namespace listmsgtest
