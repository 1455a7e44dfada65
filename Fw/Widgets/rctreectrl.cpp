// rctreectrl.cpp - the entity tree control: creation, options, the lazy
// fill from the entity tree, item searches, and the routing of the window's
// messages and reflected tree-view notices to the control's handlers.

#include <vector>

#include "quarn/ribase.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfappfriend.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftreectrl.h"
#include "quarnfw/rfwindows.h"
#include "rcentityview.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr int32_t NOTICE_INSERT_FAILED = 8011;
constexpr uint32_t VARIABLE_NAME = 0x8001u, VARIABLE_PARENT = 2u, VARIABLE_TARGET = 4u,
                   VARIABLE_CHILD_MASK = 0x108001u;
constexpr unsigned TYPE_ARCHIVE = 5;
constexpr uint16_t KIND_TREE = 6;
constexpr uint32_t TREE_STYLES = WN_TVS_HASBUTTONS | WN_TVS_HASLINES | WN_TVS_LINESATROOT | WN_TVS_EDITLABELS |
                                 WN_TVS_SHOWSELALWAYS;
constexpr uint32_t TREE_NO_TOOL_TIPS = 0x80;
constexpr uintptr_t STATE_BITMAP = 506;
constexpr WnColour STATE_MASK_COLOUR = 255;
// This code is the control's own and is not sent to the tree view: GetNextItem catches it and
// walks the tree with nextUnder.
constexpr unsigned NEXT_DEPTH_FIRST = 15;

// The tree's own style bits that take the tree apart and build it again
// when they change.
constexpr uint64_t REBUILDING_BITS = RC_TREE_HIDE_ROOT | RC_TREE_OVERLAYS | RC_TREE_ENTITY_IMAGES;

// The WN_TVI_ constants are insert positions and not handles, so the item helpers test with this
// before they send a message about an item.
bool isRealItem(WnTreeItem item) {
    return item && item != WN_TVI_ROOT && item != WN_TVI_FIRST && item != WN_TVI_LAST && item != WN_TVI_SORT;
}

// 1 when one of the entity's children (listed with the mask) has a type in
// the mask.
int hasChildInMask(RtEntity *entity, RtEntityMask mask) {
    RtEntityRef *list = nullptr;
    // The list belongs to the caller, so it is destroyed below on both outcomes. Each entry's type
    // is tested again, and entries without an entity are passed over.
    RiEntityGetChildren(entity, mask, 0, &list);
    int found = 0;
    for (RtEntityRef *r = list; r && !found; r = r->next)
        found = r->entity && RcTreeCtrl::TypeInMask(mask, RcTreeCtrl::EntityType(r->entity));
    if (list) RiEntityRefDestroy(list);
    return found;
}

// The next item in depth-first order that stays under top (null at the
// end of top's branch).
WnTreeItem nextUnder(RcTreeCtrl *tree, WnTreeItem item, WnTreeItem top) {
    // Goes down first, then to the next sibling, then climbs until an ancestor has one. For T with
    // children A and B, where A holds A1, the order from T is A, A1, B and then null. The climb
    // stops at top, so top's own siblings are not entered; a null top allows the whole tree.
    if (WnTreeItem child = tree->GetNextItem(item, WN_TVGN_CHILD)) return child;
    for (WnTreeItem at = item; at && at != top; at = tree->GetNextItem(at, WN_TVGN_PARENT))
        if (WnTreeItem next = tree->GetNextItem(at, WN_TVGN_NEXT)) return next;
    return nullptr;
}

// Fills one side of a tree-view notice with the item's handle, full state and entity. For a null
// or placeholder item the structure stays zeroed, so its mask claims no valid fields.
void fillNoticeItem(RcTreeCtrl *tree, WnTreeItem item, WnTvItem &out) {
    out = WnTvItem{};
    if (!isRealItem(item)) return;
    out.mask = WN_TVIF_HANDLE | WN_TVIF_STATE | WN_TVIF_PARAM;
    out.hItem = item;
    out.stateMask = 0xFFFFFFFFu;
    out.state = tree->ItemState(item, out.stateMask);
    out.lParam = (WnLParam)tree->ItemEntity(item);
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcTreeCtrl, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
    WC_ON_MESSAGE(WN_WM_LBUTTONDOWN, OnLButtonDown)
    WC_ON_MESSAGE(WN_WM_LBUTTONUP, OnLButtonUp)
    WC_ON_MESSAGE(WN_WM_LBUTTONDBLCLK, OnLButtonDblClk)
    WC_ON_MESSAGE(WN_WM_RBUTTONDOWN, OnRButtonDown)
    WC_ON_MESSAGE(WN_WM_RBUTTONUP, OnRButtonUp)
    WC_ON_MESSAGE(WN_WM_MOUSEMOVE, OnMouseMoveMessage)
    WC_ON_MESSAGE(WN_WM_KEYDOWN, OnKeyDownMessage)
    WC_ON_MESSAGE(WN_WM_KEYUP, OnKeyUpMessage)
    WC_ON_MESSAGE(WN_WM_GETDLGCODE, OnGetDlgCode)
    WC_ON_MESSAGE(WN_WM_TIMER, OnTimerMessage)
    WC_ON_MESSAGE(WN_WM_CLIPBOARDUPDATE, OnClipboardUpdate)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnDestroyMessage)
WC_END_MESSAGE_MAP()

RcTreeCtrl::RcTreeCtrl() {
    for (int i = 0; i < 26; ++i) m_cache[i] = m_refCache[i] = -1;
}

// Frees what the control owns once its window is gone, as PostNcDestroy deletes the object. A tree
// view does not free the image lists set on it, so both are destroyed here.
RcTreeCtrl::~RcTreeCtrl() {
    if (m_valueList) RiEntityRefDestroy(m_valueList);
    m_valueList = nullptr;
    if (m_menu) WnDestroyMenu(m_menu);
    m_menu = nullptr;
    Revoke();
    if (m_stateImages) WnImageList_Destroy(m_stateImages);
    m_stateImages = nullptr;
    if (m_imageList) WnImageList_Destroy(m_imageList);
    m_imageList = nullptr;
}

// ------------------------------------------------------------ creation

RtStatus RfCreateTreeCtrl(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    // The widget is prepared before the window exists. Initialise is an argument of
    // attachToWidget, so it has already run when the attaching starts, and its status is passed
    // in.
    rcview::prepareWidget(widget, KIND_TREE);
    auto *tree = new RcTreeCtrl;
    if (!tree) return NO_MEMORY;
    if (!tree->Create(WN_WC_TREEVIEW, "", WN_WS_CHILD | TREE_STYLES, WnRect{0, 0, 0, 0}, parent, controlId)) {
        delete tree;
        return REFUSED;
    }
    return rcview::attachToWidget(widget, tree, name, tree->Initialise());
}

RtStatus RcTreeCtrl::Initialise() {
    RcResourceGuard guard;
    InitOLE();
    // Dropped files: the window layer has none.
    if (!m_stateImages) {
        if (WnBitmap boxes = WnLoadBitmap(nullptr, STATE_BITMAP)) {
            m_stateImages = WnImageList_Create(16, 16, WN_ILC_COLOR24 | WN_ILC_MASK, 3, 2);
            if (m_stateImages) WnImageList_AddMasked(m_stateImages, boxes, STATE_MASK_COLOUR);
            WnDeleteObject((WnObject)boxes);
        }
    }
    // With no entity set yet this adds nothing; UpdateControls fills the tree when it is called
    // later.
    TreeAdd(m_pEntity, WN_TVI_ROOT, WN_TVI_SORT);
    return 0;
}

// ------------------------------------------------------------ item helpers

WnTreeItem RcTreeCtrl::GetNextItem(WnTreeItem item, unsigned code) {
    if (!m_hWnd) return nullptr;
    // Every other code is passed to the tree view as it is. For WN_TVGN_ROOT the item does not
    // matter, which is why callers pass null.
    if (code != NEXT_DEPTH_FIRST) return (WnTreeItem)SendMessage(WN_TVM_GETNEXTITEM, code, (WnLParam)item);
    if (!isRealItem(item)) return nullptr;
    return nextUnder(this, item, nullptr);
}

// Reads back the entity pointer that TreeAdd stored in the item's lParam. Null can mean no window,
// a placeholder item, a failed query or an item with no entity, so callers must check it.
RtEntity *RcTreeCtrl::ItemEntity(WnTreeItem item) {
    if (!m_hWnd || !isRealItem(item)) return nullptr;
    WnTvItem tv{};
    tv.mask = WN_TVIF_HANDLE | WN_TVIF_PARAM;
    tv.hItem = item;
    if (!SendMessage(WN_TVM_GETITEM, 0, (WnLParam)&tv)) return nullptr;
    return (RtEntity *)tv.lParam;
}

uint32_t RcTreeCtrl::ItemState(WnTreeItem item, uint32_t mask) {
    if (!m_hWnd || !isRealItem(item)) return 0;
    WnTvItem tv{};
    tv.mask = WN_TVIF_HANDLE | WN_TVIF_STATE;
    tv.hItem = item;
    tv.stateMask = mask;
    if (!SendMessage(WN_TVM_GETITEM, 0, (WnLParam)&tv)) return 0;
    return tv.state & mask;
}

// Changes just the bits named in mask and leaves the others: a state of 0 with the mask
// WN_TVIS_SELECTED deselects the item and keeps its expansion and tick box.
void RcTreeCtrl::SetItemState(WnTreeItem item, uint32_t state, uint32_t mask) {
    if (!m_hWnd || !isRealItem(item)) return;
    WnTvItem tv{};
    tv.mask = WN_TVIF_HANDLE | WN_TVIF_STATE;
    tv.hItem = item;
    tv.state = state;
    tv.stateMask = mask;
    SendMessage(WN_TVM_SETITEM, 0, (WnLParam)&tv);
}

// Sets whether the tree view draws an expand button, independent of the children really inserted.
// The lazy fill depends on this to offer expansion before anything is listed.
void RcTreeCtrl::SetItemChildren(WnTreeItem item, int children) {
    if (!m_hWnd || !isRealItem(item)) return;
    WnTvItem tv{};
    tv.mask = WN_TVIF_HANDLE | WN_TVIF_CHILDREN;
    tv.hItem = item;
    tv.cChildren = children;
    SendMessage(WN_TVM_SETITEM, 0, (WnLParam)&tv);
}

// A type counts as in the mask when operation 4 with that type gives the mask back unchanged.
int RcTreeCtrl::TypeInMask(RtEntityMask mask, unsigned type) {
    return RiEntityMaskFlagOperation(mask, 4, (RtInt32)type) == mask ? 1 : 0;
}

unsigned RcTreeCtrl::EntityType(RtEntity *entity) {
    if (!entity) return 0;
    RtNat32 own = 0;
    return RiEntityGetType(entity, &own);
}

// Reports a reference whenever the second value is nonzero, but uses that value as the kind only
// if it is not 2. With type 7, a second value of 3 gives kind 3, while 0 or 2 gives kind 7; 2
// still sets *isReference.
unsigned RcTreeCtrl::EntityKind(RtEntity *entity, int *isReference) {
    if (isReference) *isReference = 0;
    if (!entity) return 0;
    RtNat32 own = 0;
    const RtNat32 type = RiEntityGetType(entity, &own);
    if (isReference) *isReference = own != 0;
    return own != 0 && own != 2 ? own : type;
}

// ------------------------------------------------------------ the lazy fill

RtStatus RcTreeCtrl::TreeAdd(RtEntity *entity, WnTreeItem parent, WnTreeItem after) {
    RcResourceGuard guard;
    // Adds one item for the entity and does not list its children; ExpandEntity does that on
    // demand. An entity left out by a mask returns 0 like an added one, so a caller's loop goes on
    // to the next.
    if (!entity || !m_hWnd) return 0;
    RtNat32 own = 0;
    const unsigned type = RiEntityGetType(entity, &own);
    const bool unresolved = type == 0 && own != 0;   // a reference to nothing
    if (!unresolved && !TypeInMask(m_filterMask, type)) return 0;

    // The mask tested here is read from the parent of the parent item's entity. If any step of the
    // lookup fails, the entity is let through; only a mask that was read and lacks the type keeps
    // it out.
    if (HasStyle(RC_TREE_CHECK_PARENT_MASK) && isRealItem(parent)) {
        RtData grand{}, mask{};
        if (RtEntity *above = ItemEntity(parent))
            if (RiEntityGetVariable(above, VARIABLE_PARENT, &grand) == 0 && grand.u.ptr &&
                RiEntityGetVariable((RtEntity *)grand.u.ptr, VARIABLE_CHILD_MASK, &mask) == 0 &&
                !TypeInMask((RtEntityMask)mask.u.ptr, type))
                return 0;
    }

    RtData name{};
    const RtStatus read = RiEntityGetVariable(entity, VARIABLE_NAME, &name);
    if (read != 0) return read;

    WnTvInsertStruct insert{};
    insert.hParent = parent;
    // Sorting is replaced by adding at the end when insertion order is wanted; an explicit
    // position from the caller is kept.
    insert.hInsertAfter = (after == WN_TVI_SORT && HasStyle(RC_TREE_INSERTION_ORDER)) ? WN_TVI_LAST : after;
    WnTvItem &item = insert.item;
    item.mask = WN_TVIF_TEXT | WN_TVIF_PARAM | WN_TVIF_CHILDREN;
    item.pszText = name.u.str ? name.u.str : const_cast<char *>("");
    item.lParam = (WnLParam)entity;

    if (HasStyle(RC_TREE_ENTITY_IMAGES)) {
        // The image stays -1 when none is chosen, and then the image fields are left out of the
        // mask, because 0 would be a valid index.
        int image = -1;
        ChooseItemImage(entity, &image);
        if (image >= 0) {
            item.mask |= WN_TVIF_IMAGE | WN_TVIF_SELECTEDIMAGE;
            item.iImage = item.iSelectedImage = image;
        }
    }

    if (HasStyle(RC_TREE_TICK_BOXES) && TypeInMask(m_tickBoxesMask, type)) {
        RcApplication *app = RfApp();
        // The tick box needs the widget wrapper even when both callbacks are set. Where a callback
        // exists it is asked in place of the wrapper's own method.
        if (auto *wrapper = dynamic_cast<RcWidgetTreeCtrl *>(app ? app->WidgetFromWinObject(this) : nullptr)) {
            const int boxed = m_hasTickFunc ? m_hasTickFunc(entity) : wrapper->EntityHasTickBox(entity);
            if (boxed) {
                const int ticked = m_tickValueFunc ? m_tickValueFunc(entity) : wrapper->OnGetTickBoxValue(entity);
                item.mask |= WN_TVIF_STATE;
                item.stateMask = WN_TVIS_STATEIMAGEMASK;
                // The state image index lives in bits 12 to 15 and counts from 1, with 0 for no
                // image. Ticked is therefore 0x1000 and unticked 0x2000.
                item.state = (ticked ? 1u : 2u) << 12;
            }
        }
    }

    // Archives and unresolved references get an expand button without a look at their children.
    // For other types the filter mask decides, so a button appears when at least one child would
    // pass the filter.
    if (type == TYPE_ARCHIVE || unresolved) item.cChildren = 1;
    else if (!m_expandMask || !TypeInMask(m_expandMask, type)) item.cChildren = hasChildInMask(entity, m_filterMask);
    else item.cChildren = 0;   // shown as a leaf, never listed

    const auto added = (WnTreeItem)SendMessage(WN_TVM_INSERTITEM, 0, (WnLParam)&insert);
    // The tree view copies the text on insertion, so the string can be freed now; doing it before
    // the check below covers a failed insert as well.
    if (name.u.str) RiGStringDestroy(name.u.str);
    if (!added) {
        if (RcApplication *app = RfApp()) app->Notify(NOTICE_INSERT_FAILED, (uintptr_t)this, (uintptr_t)entity);
        return REFUSED;
    }
    // The parent may have been marked as having no children, so its button is turned on as soon as
    // a child exists beneath it.
    if (isRealItem(parent)) SetItemChildren(parent, 1);
    return 0;
}

RtStatus RcTreeCtrl::ExpandEntity(RtEntity *entity, WnTreeItem item) {
    RcResourceGuard guard;
    // Lists the entity's direct children under the item, the second half of the lazy fill. The
    // whole list is fetched and TreeAdd does the filtering.
    if (!entity || !m_hWnd || !isRealItem(item)) return 0;
    RtNat32 own = 0;
    const unsigned type = RiEntityGetType(entity, &own);
    RtStatus status = 0;
    if (!(m_expandMask && TypeInMask(m_expandMask, type))) {
        RtEntityRef *list = nullptr;
        RiEntityGetChildren(entity, RI_ENTITY_MASK_ENTITIES, 0, &list);
        RtStatus last = 0;
        for (RtEntityRef *r = list; r; r = r->next)
            if ((last = TreeAdd(r->entity, item, WN_TVI_SORT)) != 0) break;
        // The first child that fails ends the loop, and its status is combined with that of
        // freeing the list, so either failure shows in the result.
        status = (list ? RiEntityRefDestroy(list) : 0) | last;
    }
    // These items leave before the expanded-once flag is set, so their next expansion comes here
    // again.
    if (type == TYPE_ARCHIVE || (type == 0 && own != 0)) return status;
    // This flag marks the children as listed. OnItemExpanding reads it to avoid adding them twice,
    // and TreeAddUpdate to know whether to go deeper.
    SetItemState(item, WN_TVIS_EXPANDEDONCE, WN_TVIS_EXPANDEDONCE);
    // The button was a promise made from the masks. If no child was really inserted it is taken
    // away, so the user is not offered an empty branch.
    if (!GetNextItem(item, WN_TVGN_CHILD)) SetItemChildren(item, 0);
    return status;
}

RtStatus RcTreeCtrl::TreeAddUpdate(RtEntity *entity, WnTreeItem) {
    RcResourceGuard guard;
    if (!entity || !m_hWnd) return 0;
    // An entity whose type no longer passes the filter is removed, and its children are not
    // visited. This is how a changed filter mask takes effect without rebuilding the tree.
    if (!TypeInMask(m_filterMask, EntityType(entity))) {
        RFM_RemoveEntity(nullptr, entity);
        return 0;
    }
    WnTreeItem item = FindItem(entity, nullptr, nullptr, 1);
    if (!item) {
        RtData parent{};
        // A missing item is added through its parent entity and then searched for again, since the
        // add may have produced nothing, for example because the parent is not shown.
        if (RiEntityGetVariable(entity, VARIABLE_PARENT, &parent) == 0 && parent.u.ptr)
            RFM_AddEntity((RtEntity *)parent.u.ptr, entity);
        item = FindItem(entity, nullptr, nullptr, 1);
        if (!item) return 0;
    }
    // Children that were not listed yet need no update: the first expansion will read them fresh.
    // This keeps an update from filling the whole tree.
    if (!(ItemState(item, WN_TVIS_EXPANDEDONCE) & WN_TVIS_EXPANDEDONCE)) return 0;
    RtEntityRef *list = nullptr;
    RiEntityGetChildren(entity, RI_ENTITY_MASK_ENTITIES, 0, &list);
    for (RtEntityRef *r = list; r; r = r->next) TreeAddUpdate(r->entity, WN_TVI_SORT);
    if (list) RiEntityRefDestroy(list);
    return 0;
}

// With keep 0 the tree is emptied and built again, so expansion and selection are lost. Otherwise
// TreeAddUpdate corrects the existing items in place. With a hidden root, the root entity's
// children take the top level in both cases.
RtStatus RcTreeCtrl::UpdateControls(int keep) {
    RcResourceGuard guard;
    if (!m_hWnd) return 0;
    RtStatus status = 0;
    if (keep == 0) {
        SendMessage(WN_TVM_DELETEITEM, 0, (WnLParam)WN_TVI_ROOT);
        // Item handles of the old tree mean nothing any more.
        m_anchor = m_pressed = m_dropItem = m_historyRoot = nullptr;
        m_cutCount = 0;
        // The tree view lets go of its image list before ResetImages runs, so it does not hold on
        // to a list that is being reset.
        SendMessage(WN_TVM_SETIMAGELIST, WN_TVSIL_NORMAL, 0);
        ResetImages();
        if (!HasStyle(RC_TREE_HIDE_ROOT)) return TreeAdd(m_pEntity, WN_TVI_ROOT, WN_TVI_SORT);
        RtEntityRef *list = nullptr;
        if (m_pEntity) RiEntityGetChildren(m_pEntity, RI_ENTITY_MASK_ENTITIES, 0, &list);
        for (RtEntityRef *r = list; r; r = r->next)
            if ((status = TreeAdd(r->entity, WN_TVI_ROOT, WN_TVI_SORT)) != 0) break;
        if (list) RiEntityRefDestroy(list);
        return status;
    }
    if (!HasStyle(RC_TREE_HIDE_ROOT)) return TreeAddUpdate(m_pEntity, WN_TVI_SORT);
    RtEntityRef *list = nullptr;
    if (m_pEntity) RiEntityGetChildren(m_pEntity, RI_ENTITY_MASK_ENTITIES, 0, &list);
    for (RtEntityRef *r = list; r; r = r->next)
        if ((status = TreeAddUpdate(r->entity, WN_TVI_SORT)) != 0) break;
    if (list) RiEntityRefDestroy(list);
    return status;
}

// ------------------------------------------------------------ searches

WnTreeItem RcTreeCtrl::FindItem(RtEntity *entity, WnTreeItem *after, WnTreeItem start, int follow) {
    RcResourceGuard guard;
    if (!m_hWnd || !entity) return nullptr;
    // Searches the start item and the siblings after it, then goes into the branches below them.
    // Without a start it covers the whole tree.
    const WnTreeItem first = isRealItem(start) ? start : GetNextItem(nullptr, WN_TVGN_ROOT);
    if (!first) return nullptr;
    // An item matches by its own entity or, with follow, when its entity is a reference whose
    // target is the one sought.
    auto matches = [&](WnTreeItem item) {
        RtEntity *own = ItemEntity(item);
        if (!own) return false;
        if (own == entity) return true;
        RtData target{};
        return follow && RiEntityGetVariable(own, VARIABLE_TARGET, &target) == 0 && target.u.ptr == entity;
    };
    // A whole level is checked before any branch below it. With A holding A1, followed by B, the
    // order is A, B, A1, which differs from the depth-first order of ItemFromData.
    for (WnTreeItem item = first; item; item = GetNextItem(item, WN_TVGN_NEXT)) {
        // While *after is set, items are passed over until that one is met; it is then cleared
        // through the pointer, so deeper calls also know that the skipping is over. If that item
        // is not met, the search ends with null.
        if (after && *after) {
            if (item == *after) *after = nullptr;   // the next match is the answer
            continue;
        }
        if (matches(item)) return item;
    }
    for (WnTreeItem item = first; item; item = GetNextItem(item, WN_TVGN_NEXT)) {
        const WnTreeItem child = GetNextItem(item, WN_TVGN_CHILD);
        if (!child) continue;
        RtEntity *own = ItemEntity(item);
        // An entity already being searched below leads round in a circle.
        if (own && RfEntityIsMarked(own)) continue;
        // The mark lasts just as long as the search below this item and is cleared before the
        // result is looked at, so a found item leaves no mark behind.
        if (own) RfEntitySetMark(own, 1);
        const WnTreeItem found = FindItem(entity, after, child, follow);
        if (own) RfEntitySetMark(own, 0);
        if (found) return found;
    }
    return nullptr;
}

WnTreeItem RcTreeCtrl::ItemFromData(uintptr_t data, WnTreeItem start) {
    if (!m_hWnd) return nullptr;
    // Compares the stored value as a plain number, without touching the entity, so it can also
    // look for a pointer whose entity is gone. The walk does not stop at the end of start's branch
    // but goes on through the rest of the tree.
    for (WnTreeItem item = isRealItem(start) ? start : GetNextItem(nullptr, WN_TVGN_ROOT); item;
         item = GetNextItem(item, NEXT_DEPTH_FIRST))
        if ((uintptr_t)ItemEntity(item) == data) return item;
    return nullptr;
}

// ------------------------------------------------------------ options

RtStatus RcTreeCtrl::RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) {
    RcResourceGuard guard;
    // A bit named in both masks ends up on, because addMask decides its value. With style 0110,
    // remove 0010 and add 1000, the result is 1100.
    const uint64_t named = removeMask | addMask;
    const uint64_t before = m_style;
    auto on = [&](uint64_t bit) { return (addMask & bit) != 0; };
    // Large images go through ToggleLargeImages, which keeps the bit itself.
    const uint64_t own = named & ~RC_TREE_LARGE_IMAGES;
    m_style = (m_style & ~own) | (addMask & own);

    if (named & RC_TREE_ACCEPT_DROPS) EnableDrop(on(RC_TREE_ACCEPT_DROPS) ? 1 : 0);
    if ((named & RC_TREE_TICK_BOXES) && m_hWnd)
        SendMessage(WN_TVM_SETIMAGELIST, WN_TVSIL_STATE,
                    on(RC_TREE_TICK_BOXES) ? (WnLParam)m_stateImages : (WnLParam)0);
    // The toggle reverses the current setting, so it may run only when the wanted value differs
    // from the old one; otherwise asking twice for large images would switch them off.
    if (named & RC_TREE_LARGE_IMAGES)
        if (on(RC_TREE_LARGE_IMAGES) != ((before & RC_TREE_LARGE_IMAGES) != 0)) ToggleLargeImages();
    if (named & RC_TREE_DROP_FLAG_10) rcview::setDropFlag(this, 0x10, on(RC_TREE_DROP_FLAG_10));
    if (named & RC_TREE_DROP_FLAG_20) rcview::setDropFlag(this, 0x20, on(RC_TREE_DROP_FLAG_20));
    if ((named & RC_TREE_NO_TOOL_TIPS) && m_hWnd)
        WcWnd::ModifyStyle(on(RC_TREE_NO_TOOL_TIPS) ? 0 : TREE_NO_TOOL_TIPS,
                           on(RC_TREE_NO_TOOL_TIPS) ? TREE_NO_TOOL_TIPS : 0);
    if (named & RC_TREE_MULTIPLE_SELECTION) SetEntityMode(on(RC_TREE_MULTIPLE_SELECTION) ? 2 : 0);
    // Compares the style before and after, so naming a bit that already has the wanted value does
    // not cost a rebuild and the loss of expanded branches.
    if ((before ^ m_style) & REBUILDING_BITS) UpdateControls(0);
    return RcMsgMap::RFM_ModifyStyle(removeMask, addMask);
}

RtStatus RcTreeCtrl::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    RcResourceGuard guard;
    const auto number = (uintptr_t)value;
    switch (controlId) {
    case 0x10000: m_rclickFunc = reinterpret_cast<RcRClickMenuFunc>(value); break;
    case 0x10001: m_menuConf = (unsigned)number; break;
    case 0x10002:
        // Setting the same mask again is ignored. A new one updates in place, so branches that
        // still pass stay expanded.
        if ((RtEntityMask)number != m_filterMask) {
            m_filterMask = (RtEntityMask)number;
            UpdateControls(1);
        }
        break;
    case 0x10003: m_tickValueFunc = reinterpret_cast<RcEntityTestFunc>(value); break;
    case 0x10004: m_tickToggleFunc = reinterpret_cast<RcTickBoxToggleFunc>(value); break;
    case 0x10006: {
        // Bit 4 asks for entity images and bit 1 for large ones, so a value of 5 turns on both.
        const bool images = (number & 4) != 0;
        // The comparison with 0 binds tighter than the inequality, so the style is first made a
        // yes or no and then compared with images.
        if (images != HasStyle(RC_TREE_ENTITY_IMAGES) > 0) {
            m_style ^= RC_TREE_ENTITY_IMAGES;
            UpdateControls(0);
        }
        if (number & 1) RFM_ModifyStyle(0, RC_TREE_LARGE_IMAGES);
        else RFM_ModifyStyle(RC_TREE_LARGE_IMAGES, 0);
        break;
    }
    case 0x10007: m_monitoredVariable = (RtNat32)number; break;
    case 0x10008: m_dragLeaveType = (uint32_t)number; break;
    case 0x10009:
        m_dragAcceptType = (uint32_t)number;
        SetAcceptedEffects((uint32_t)number);
        break;
    case 0x1000A: m_expandMask = (RtEntityMask)number; break;
    case 0x1000B: m_cutCopyMask = (RtEntityMask)number; break;
    case 0x1000C: m_hasTickFunc = reinterpret_cast<RcEntityTestFunc>(value); break;
    case 0x60000: m_newMask = (RtEntityMask)number; break;
    case 0x60001:
        if (value && m_hWnd) {
            m_historyRoot = GetNextItem(nullptr, WN_TVGN_ROOT);
            SetHistory(static_cast<RcTreeHistory *>(value), nullptr);
            // The tree is scrolled back to the history root after SetHistory, and the next message
            // moves it to the left edge, so restoring branches does not leave the view somewhere
            // in the middle.
            if (m_historyRoot) SendMessage(WN_TVM_SELECTITEM, WN_TVGN_FIRSTVISIBLE, (WnLParam)m_historyRoot);
            SendMessage(WN_WM_HSCROLL, WN_SB_TOP, 0);
        }
        break;
    case 0x60002:
        // ItemsOf returns a finished list, so items added while expanding do not disturb the loop.
        // One entity can have several items, references included.
        for (WnTreeItem item : ItemsOf(static_cast<RtEntity *>(value), 1)) {
            if (ItemState(item, WN_TVIS_EXPANDEDONCE) & WN_TVIS_EXPANDEDONCE)
                SendMessage(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)item);
            else
                ExpandEntity(ItemEntity(item), item);
        }
        break;
    case 0x60003:
        for (WnTreeItem item : ItemsOf(static_cast<RtEntity *>(value), 1))
            SendMessage(WN_TVM_EXPAND, WN_TVE_COLLAPSE, (WnLParam)item);
        break;
    case 0x60004: m_refImageMask = (RtEntityMask)number; break;
    case 0x60005: m_tickBoxesMask = (RtEntityMask)number; break;
    case 0x60006: m_imagesMask = (RtEntityMask)number; break;
    case 0x60007: m_selectionMask = (RtEntityMask)number; break;
    default: break;
    }
    // The base class sees every id, those handled above as well as unknown ones, and its status is
    // the result.
    return RcMsgMap::RFM_ModifyControl(controlId, value, flag);
}

// ------------------------------------------------------------ notices

WnResult RcTreeCtrl::OnItemExpanding(WnNmTreeView *notice) {
    RcResourceGuard guard;
    if (!notice) return 0;
    const WnTreeItem item = notice->itemNew.hItem;
    // The low two bits hold the action and the higher ones are modifiers. A collapse that also
    // drops the children arrives as 0x8001, and masking with 3 leaves 1, the plain collapse.
    if ((notice->action & 3) == WN_TVE_EXPAND) {
        RtEntity *entity = ItemEntity(item);
        // The notice comes before the tree view opens the branch, so children inserted now are
        // there when it does. The flag makes this happen on the first expansion only.
        if (entity && !(ItemState(item, WN_TVIS_EXPANDEDONCE) & WN_TVIS_EXPANDEDONCE)) ExpandEntity(entity, item);
    } else if ((notice->action & 3) == WN_TVE_COLLAPSE) {
        // Only visible items count as selected.
        for (WnTreeItem at = GetNextItem(item, WN_TVGN_CHILD); at; at = nextUnder(this, at, item))
            if (ItemState(at, WN_TVIS_SELECTED)) SetItemState(at, 0, WN_TVIS_SELECTED);
    }
    return 0;   // never refused
}

// Receives the notices the tree view sent to its parent. True means answered here, with *result as
// the answer; false lets the notice go on to others.
bool RcTreeCtrl::OnChildNotify(uint32_t message, WnWParam, WnLParam lParam, WnResult *result) {
    if (message != WN_WM_NOTIFY || !lParam || !m_hWnd) return false;
    const auto *hdr = reinterpret_cast<const WnNmHdr *>(lParam);
    // Only the tree view's own notices; the control's own go on untouched.
    if (hdr->hwndFrom != m_hWnd || m_raising) return false;
    WnResult r = 0;
    switch ((int)hdr->code) {
    case WN_TVN_ITEMEXPANDING:
        OnItemExpanding(reinterpret_cast<WnNmTreeView *>(lParam));
        return false;   // handled here and passed on
    case WN_TVN_BEGINDRAG: r = OnBeginDrag(reinterpret_cast<WnNmTreeView *>(lParam)); break;
    // An answer of 0 lets the label edit start.
    case WN_TVN_BEGINLABELEDIT: r = 0; break;
    case WN_TVN_ENDLABELEDIT: r = OnEndLabelEdit(reinterpret_cast<WnTvDispInfo *>(lParam)); break;
    case WN_NM_RCLICK:
        OnRClick();
        r = 1;
        break;
    case WN_TVN_SELCHANGED:
        // When selection notices are wanted they are passed on; otherwise the notice ends here
        // with the answer 0.
        if (m_notifySelection) return false;
        break;
    default: return false;
    }
    if (result) *result = r;
    return true;
}

// Builds a notice that looks as if the tree view had sent it, with this window as sender and its
// control id. A null old or new item leaves that side zeroed.
WnNmTreeView RcTreeCtrl::makeNotice(int code, uint32_t action, WnTreeItem oldItem, WnTreeItem newItem,
                                     WnPoint point) {
    WnNmTreeView notice{};
    notice.hdr.hwndFrom = m_hWnd;
    notice.hdr.idFrom = m_hWnd ? (uintptr_t)GetDlgCtrlID() : 0;
    notice.hdr.code = (uint32_t)code;
    notice.action = action;
    fillNoticeItem(this, oldItem, notice.itemOld);
    fillNoticeItem(this, newItem, notice.itemNew);
    notice.ptDrag = point;
    return notice;
}

std::vector<WnTreeItem> RcTreeCtrl::ItemsOf(RtEntity *entity, int follow) {
    std::vector<WnTreeItem> items;
    if (!entity) return items;
    // Each round hands FindItem the last hit to skip past. FindItem clears the variable on the
    // way, so it is set again after every hit; three items take four searches, the last one
    // finding nothing.
    WnTreeItem after = nullptr;
    for (;;) {
        WnTreeItem found = FindItem(entity, &after, nullptr, follow);
        if (!found) break;
        // A search that answers an item twice would never end.
        for (WnTreeItem seen : items)
            if (seen == found) return items;
        items.push_back(found);
        after = found;
    }
    return items;
}

WnResult RcTreeCtrl::notifyParent(int code, uint32_t action, WnTreeItem oldItem, WnTreeItem newItem, WnPoint point) {
    if (!m_hWnd) return 0;
    const WnWindow parent = WnGetParent(m_hWnd);
    if (!parent) return 0;
    WnNmTreeView notice = makeNotice(code, action, oldItem, newItem, point);
    // A count and not a flag, so a notice raised while another is being handled does not end the
    // outer one's protection. The send returns after the parent has answered, so the local notice
    // stays valid throughout.
    ++m_raising;
    const WnResult r = WnSendMessage(parent, WN_WM_NOTIFY, notice.hdr.idFrom, (WnLParam)&notice);
    --m_raising;
    return r;
}

WnResult RcTreeCtrl::OnFrameworkMessage(WnWParam wParam, WnLParam lParam) {
    RcResourceGuard guard;
    return RFM_MsgMapTranslate(wParam, lParam);
}

// ------------------------------------------------------------ destruction

WnResult RcTreeCtrl::OnDestroyMessage(WnWParam, WnLParam) {
    RcResourceGuard guard;
    RcApplication *app = RfApp();
    // The history is taken first, while the window and its items still exist to be read.
    if (HasStyle(RC_TREE_AUTO_HISTORY) && app)
        if (auto *wrapper = dynamic_cast<RcWidgetTreeCtrl *>(app->WidgetFromWinObject(this))) {
            RcTreeHistory *history = CreateTreeHistory(nullptr, nullptr);
            // Nothing expanded: the wrapper keeps what it had.
            if (history && wrapper->AttachHistory(history, 0) != 0) delete history;
        }
    SendMessage(WN_TVM_SETIMAGELIST, WN_TVSIL_NORMAL, 0);
    ResetImages();
    CutCancel(1);
    rcview::stopListening(m_hWnd, m_listening);
    // The widget is released while the object still exists; the object itself goes later, in
    // PostNcDestroy.
    rcview::releaseWidget(this);
    return Default();
}

// The last call the window makes on its object, which deletes itself here. The control must
// therefore be made with new, as RfCreateTreeCtrl does, and no member may be used after the
// delete.
void RcTreeCtrl::PostNcDestroy() {
    WcWnd::PostNcDestroy();
    delete this;
}
