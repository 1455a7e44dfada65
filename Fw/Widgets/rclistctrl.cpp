// rclistctrl.cpp - the entity list control: creation, options, the fill
// from a container's children, sorting, item access and the routing of the
// window's messages and reflected list-view notices.
//
// The list shows the children of the watched container, one item per
// child, each item's parameter the child's handle; with show parent a ".."
// item whose parameter is the container itself comes first. The labels are
// the entities' names, kept in the name list while the items exist. Unless
// sorting is off the items are ordered by name with the locale's collation
// (LC_COLLATE), the ".." item always first.

#include <cstring>

#include "quarn/ribase.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfappfriend.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfgenlist.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwindows.h"
#include "rcentityview.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr RtStatus NO_PARENT = 0x40000000;
constexpr RtNat32 VARIABLE_NAME = 0x8001u;
constexpr uint16_t KIND_LIST = 5;
// These bits name neither a view type nor a sort order, so a new list starts in the icon view;
// SetViewType changes the view later and InitList orders the items itself.
constexpr uint32_t LIST_STYLES = WN_LVS_SINGLESEL | WN_LVS_SHOWSELALWAYS | WN_LVS_AUTOARRANGE | WN_LVS_EDITLABELS;
constexpr uint64_t WIDGET_NO_SCROLL = 0x200000ull;
constexpr uintptr_t STATE_BITMAP = 506;
constexpr WnColour STATE_MASK_COLOUR = 255;
constexpr const char *PARENT_LABEL = "..";

// The wrapper widget of the list's window, when it is an entity list's.
RcWidgetListCtrl *listWrapper(RcListCtrl *list) {
    // The cast gives null both for a window without a widget and for a widget of another class, so
    // callers have to test the result.
    RcApplication *app = RfApp();
    return app ? dynamic_cast<RcWidgetListCtrl *>(app->WidgetFromWinObject(list)) : nullptr;
}

// Frees every label kept in the name list.
void freeNames(RcGenListHdlr *names) {
    if (!names) return;
    RcGenListEntry *head = names->Head();
    if (head) {
        RcGenListEntry *entry = head;
        // The loop ends at a null link or on coming back to the head, so it copes with a ring as
        // well as an open chain. Only the strings go here; the entries have to stay until
        // RemoveAll because their links are still being read.
        do {
            if (entry->data && entry->data[0]) RiGStringDestroy((RtGString)entry->data[0]);
            entry = entry->next;
        } while (entry && entry != head);
    }
    names->RemoveAll();
}

// Keeps a label alive in the name list; false when it cannot be recorded
// (the label is then freed).
bool keepName(RcGenListHdlr *names, char *label) {
    // The caller gives up the label in every case: it is either recorded here or destroyed. A null
    // label counts as success, with nothing to record.
    if (!label) return true;
    RcGenListEntry *entry = names ? names->Add() : nullptr;
    if (!entry || !entry->data) {
        RiGStringDestroy(label);
        return false;
    }
    entry->data[0] = (RcGenListSlot)label;
    return true;
}

// The name of an entity as a new string (null when it cannot be read).
char *entityName(RtEntity *entity) {
    // The string belongs to the caller. InitList hands it to keepName, while CompareItems destroys
    // it after the comparison.
    if (!entity) return nullptr;
    RtData name{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(entity, VARIABLE_NAME, &name))) return nullptr;
    return name.u.str;
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcListCtrl, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
    WC_ON_MESSAGE(WN_WM_LBUTTONDOWN, OnLButtonDown)
    WC_ON_MESSAGE(WN_WM_LBUTTONUP, OnLButtonUp)
    WC_ON_MESSAGE(WN_WM_LBUTTONDBLCLK, OnLButtonDblClk)
    WC_ON_MESSAGE(WN_WM_RBUTTONDOWN, OnRButtonDown)
    WC_ON_MESSAGE(WN_WM_MOUSEMOVE, OnMouseMoveMessage)
    WC_ON_MESSAGE(WN_WM_KEYDOWN, OnKeyDownMessage)
    WC_ON_MESSAGE(WN_WM_KEYUP, OnKeyUpMessage)
    WC_ON_MESSAGE(WN_WM_GETDLGCODE, OnGetDlgCode)
    WC_ON_MESSAGE(WN_WM_TIMER, OnTimerMessage)
    WC_ON_MESSAGE(WN_WM_CLIPBOARDUPDATE, OnClipboardUpdate)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnDestroyMessage)
WC_END_MESSAGE_MAP()

RcListCtrl::RcListCtrl() {
    // -1 means that no class icon has been made yet for that kind; any value from 0 up is an index
    // shared by both image lists.
    for (int i = 0; i < 26; ++i) m_cache[i] = m_refCache[i] = -1;
    m_autoResizable = 1;   // the list fits itself into its parent
}

RcListCtrl::~RcListCtrl() {
    if (m_menu) WnDestroyMenu(m_menu);
    m_menu = nullptr;
    Revoke();
    freeNames(m_names);
    delete m_names;
    m_names = nullptr;
    // The three entity lists are the control's own reference chains. Destroying them here releases
    // the chains that a selection or a pending cut has left behind.
    if (m_valueList) RiEntityRefDestroy(m_valueList);
    m_valueList = nullptr;
    if (m_selectedList) RiEntityRefDestroy(m_selectedList);
    m_selectedList = nullptr;
    if (m_cutList) RiEntityRefDestroy(m_cutList);
    m_cutList = nullptr;
    if (m_stateImages) WnImageList_Destroy(m_stateImages);
    m_stateImages = nullptr;
    if (m_largeImages) WnImageList_Destroy(m_largeImages);
    m_largeImages = nullptr;
    if (m_smallImages) WnImageList_Destroy(m_smallImages);
    m_smallImages = nullptr;
}

// ------------------------------------------------------------ creation

RtStatus RfCreateListCtrl(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    rcview::prepareWidget(widget, KIND_LIST);
    auto *list = new RcListCtrl;
    if (!list) return NO_MEMORY;
    uint32_t styles = WN_WS_CHILD | LIST_STYLES;
    if (style & WIDGET_NO_SCROLL) styles |= WN_LVS_NOSCROLL;
    // The window is created with no size and without the visible style; its place inside the
    // parent comes from CalcSize.
    if (!list->Create(WN_WC_LISTVIEW, "", styles, WnRect{0, 0, 0, 0}, parent, controlId)) {
        delete list;
        return REFUSED;
    }
    // Initialise runs while the arguments are evaluated, so the list is set up before
    // attachToWidget starts, and its status goes in as the last argument.
    return rcview::attachToWidget(widget, list, name, list->Initialise());
}

// Can run again on the same object: the selection is cleared each time, while the state pictures
// and the name list are made only when they are absent.
RtStatus RcListCtrl::Initialise() {
    RcResourceGuard guard;
    m_selected = nullptr;
    if (m_selectedList) RiEntityRefDestroy(m_selectedList);
    m_selectedList = nullptr;
    if (m_hWnd) WcWnd::ModifyStyle(WN_WS_HSCROLL, 0);
    InitOLE();
    // Dropped files: the window layer has none.
    if (!m_stateImages) {
        if (WnBitmap boxes = WnLoadBitmap(nullptr, STATE_BITMAP)) {
            m_stateImages = WnImageList_Create(16, 16, WN_ILC_COLOR24 | WN_ILC_MASK, 3, 1);
            // The image list cuts the bitmap into 16-pixel pictures and copies them, with pixels
            // of the mask colour becoming transparent. That is why the bitmap can be deleted right
            // after.
            if (m_stateImages) WnImageList_AddMasked(m_stateImages, boxes, STATE_MASK_COLOUR);
            WnDeleteObject((WnObject)boxes);
        }
    }
    if (!m_names) {
        m_names = new RcGenListHdlr(1);
        if (!m_names) return NO_MEMORY;
    }
    m_parentWindow = m_hWnd ? GetParent() : nullptr;
    return 0;
}

// ------------------------------------------------------------ item access

int RcListCtrl::GetItemCount() {
    if (!m_hWnd) return 0;
    return (int)SendMessage(WN_LVM_GETITEMCOUNT);
}

RtEntity *RcListCtrl::ItemEntity(int index) {
    if (!m_hWnd || index < 0) return nullptr;
    // The item's parameter is the entity handle itself. Null comes back for a bad index, but also
    // for an item whose parameter is zero, such as the one AddParentItem inserts, so null alone
    // does not prove that the item is absent.
    WnLvItem item{};
    item.mask = WN_LVIF_PARAM;
    item.iItem = index;
    if (!SendMessage(WN_LVM_GETITEM, 0, (WnLParam)&item)) return nullptr;
    return (RtEntity *)item.lParam;
}

uint32_t RcListCtrl::ItemState(int index, uint32_t mask) {
    if (!m_hWnd || index < 0) return 0;
    return (uint32_t)SendMessage(WN_LVM_GETITEMSTATE, (WnWParam)index, (WnLParam)mask) & mask;
}

void RcListCtrl::SetItemState(int index, uint32_t state, uint32_t mask) {
    if (!m_hWnd) return;
    // The index is not checked here as it is in ItemState. The list view takes -1 to mean all
    // items, so a caller that passes on a failed FindItem result would change the whole list.
    WnLvItem item{};
    item.mask = WN_LVIF_STATE;
    item.iItem = index;
    item.state = state;
    item.stateMask = mask;
    SendMessage(WN_LVM_SETITEMSTATE, (WnWParam)(intptr_t)index, (WnLParam)&item);
}

int RcListCtrl::TypeInMask(RtEntityMask mask, unsigned type) {
    // The type counts as part of the mask when the flag operation hands the mask back unchanged.
    return RiEntityMaskFlagOperation(mask, 4, (RtInt32)type) == mask ? 1 : 0;
}

unsigned RcListCtrl::EntityType(RtEntity *entity) {
    if (!entity) return 0;
    // The second type is fetched but dropped, so filter and tick box masks are tested against the
    // returned type. The picture code differs: it can take an entity's own type as its kind.
    RtNat32 own = 0;
    return RiEntityGetType(entity, &own);
}

int RcListCtrl::FindItem(RtEntity *entity) {
    if (!entity || !m_hWnd) return -1;
    // A linear search with one message per item, so its cost grows with the list. The first match
    // wins, and a null entity is turned away above, so an item with a null parameter cannot be
    // found this way.
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i)
        if (ItemEntity(i) == entity) return i;
    return -1;
}

// ------------------------------------------------------------ sorting

int RcListCtrl::CompareItems(WnLParam first, WnLParam second, WnLParam container) {
    // The list view calls this with two item parameters, not indexes, plus the container given to
    // the sort message. Equal handles are settled first, which also covers the ".." item compared
    // with itself. Names are read afresh from the entities for each comparison and not taken from
    // the name list.
    if (first == second) return 0;
    // The ".." item stands for the container and always comes first.
    if (container && first == container) return -1;
    if (container && second == container) return 1;
    char *a = entityName((RtEntity *)first);
    char *b = entityName((RtEntity *)second);
    // A name that cannot be read sorts as an empty one, so that two such
    // items compare equal and the order stays consistent.
    const int order = strcoll(a ? a : "", b ? b : "");
    if (a) RiGStringDestroy(a);
    if (b) RiGStringDestroy(b);
    return order;
}

// ------------------------------------------------------------ the fill

RtStatus RcListCtrl::InitList(RtEntity *entity, int add) {
    // Works in two modes. With add zero the list is emptied and filled from the entity; with add
    // set, that one entity joins the items already there. A null entity empties the list in the
    // first mode and does nothing in the second.
    RcResourceGuard guard;
    if (!m_hWnd) return 0;
    if (!entity) {
        if (!add) {
            SendMessage(WN_LVM_DELETEALLITEMS);
            m_currentItem = -1;
            freeNames(m_names);
        }
        return 0;
    }
    // When adding, the sort still needs the watched container, because that is the handle the ".."
    // item carries.
    RtEntity *container = add ? m_pEntity : entity;
    if (add) {
        // The type mask is tested before any callback, and a filter function takes precedence over
        // the wrapper widget's filter. A rejected entity returns here, before redraw is switched
        // off.
        if (!TypeInMask(m_filterMask, EntityType(entity))) return 0;
        if (m_filterFunc) {
            if (!m_filterFunc(entity)) return 0;
        } else if (RcWidgetListCtrl *wrapper = listWrapper(this)) {
            if (!wrapper->OnEntityFilter(entity)) return 0;
        }
    } else {
        SendMessage(WN_LVM_DELETEALLITEMS);
        m_currentItem = -1;
        m_rightEntity = nullptr;
        freeNames(m_names);
        // The image lists and the cached indexes go together, since an index means nothing without
        // its list. An added entity skips this step because existing items still use their images.
        ResetImages();
    }

    // What to show: one entity, or the container's children.
    RtEntityRef *children = nullptr;
    // A one-node chain on the stack, so the loop below handles a single entity and a child list
    // alike. It must not be destroyed; only the chain in children is released at the end.
    RtEntityRef single{entity, nullptr};
    RtEntityRef *shown = nullptr;
    const bool leaves = HasStyle(RC_LIST_SHOW_LEAVES);
    if (add || (leaves && RiEntityIsLeaf(entity))) {
        shown = &single;
    } else {
        RiEntityGetChildren(entity, RI_ENTITY_MASK_ENTITIES, 0, &children);
        shown = children;
        if (leaves) {
            bool any = false;
            for (RtEntityRef *r = children; r && !any; r = r->next)
                any = r->entity && TypeInMask(m_filterMask, EntityType(r->entity));
            // Only the type mask decides this, not the filter function. With three children and
            // none of their types in the mask, the container is shown instead, but it still has to
            // pass the mask and the filter in the loop below, so the list can end up empty.
            if (!any) shown = &single;   // a leaf container shows itself
        }
    }

    // Redraw off while the items go in: the list view then paints once.
    SendMessage(WN_WM_SETREDRAW, 0, 0);
    bool failed = false;
    // Under internal update the ".." item is left out at the top entity, and an added entity does
    // not bring a second one.
    const bool parentItem = HasStyle(RC_LIST_SHOW_PARENT) && !add &&
                            !(HasStyle(RC_LIST_INTERNAL_UPDATE) && container == m_topEntity);
    if (shown || parentItem) {
        const bool images = HasStyle(RC_LIST_ENTITY_IMAGES);
        if (images) MakeImageLists();
        RcWidgetListCtrl *wrapper = listWrapper(this);

        // The tick box of an item: its state bits, 0 for none.
        auto tickState = [&](RtEntity *e) -> uint32_t {
            // A callback set on the control goes before the wrapper widget, for the question
            // whether there is a box as well as for its value. With neither, the item gets no box.
            if (!HasStyle(RC_LIST_TICK_BOXES) || !TypeInMask(m_tickBoxesMask, EntityType(e))) return 0;
            int boxed = 0;
            if (m_hasTickFunc) boxed = m_hasTickFunc(e);
            else if (wrapper) boxed = wrapper->EntityHasTickBox(e);
            if (!boxed) return 0;
            int ticked = 0;
            if (m_tickValueFunc) ticked = m_tickValueFunc(e);
            else if (wrapper) ticked = wrapper->OnGetTickBoxValue(e);
            // The list view keeps a one-based state picture index in bits 12 to 15. An unticked
            // box gives 1 << 12 = 0x1000 and a ticked one 2 << 12 = 0x2000, while 0 means no state
            // picture.
            return (ticked ? 2u : 1u) << 12;
        };
        auto insert = [&](RtEntity *e, char *label, int image) -> bool {
            WnLvItem item{};
            item.mask = WN_LVIF_TEXT | WN_LVIF_PARAM;
            // The current count as index appends the item, so the insertion order is the order of
            // the chain until the sort runs.
            item.iItem = GetItemCount();
            item.pszText = label ? label : const_cast<char *>("");
            item.lParam = (WnLParam)e;
            if (images) {
                item.mask |= WN_LVIF_IMAGE;
                item.iImage = image;
            }
            if (const uint32_t state = tickState(e)) {
                item.mask |= WN_LVIF_STATE;
                item.state = state;
                item.stateMask = WN_LVIS_STATEIMAGEMASK;
            }
            return SendMessage(WN_LVM_INSERTITEM, 0, (WnLParam)&item) >= 0;
        };

        if (parentItem) {
            int image = -1;
            if (images) ChooseParentImage(&image);
            // The container's handle as parameter is what lets CompareItems recognise this item
            // and keep it first.
            failed = !insert(container, const_cast<char *>(PARENT_LABEL), image);
        }
        for (RtEntityRef *r = shown; r && !failed; r = r->next) {
            RtEntity *e = r->entity;
            if (!e || !TypeInMask(m_filterMask, EntityType(e))) continue;
            if (m_filterFunc && !m_filterFunc(e)) continue;
            char *label = entityName(e);
            int image = -1;
            if (images) ChooseItemImage(e, &image);
            failed = !insert(e, label, image);
            // Runs even when the insertion failed, so the label has an owner either way and does
            // not leak.
            keepName(m_names, label);
        }
    }
    if (children) RiEntityRefDestroy(children);

    // A failed insertion ends the fill unsorted; either way the list paints.
    if (!failed && !HasStyle(RC_LIST_SORTING_OFF))
        SendMessage(WN_LVM_SORTITEMS, (WnWParam)container, (WnLParam)(WnLvCompareFunc)&RcListCtrl::CompareItems);
    // Every path that switched redraw off has to get here; a return added in between would leave
    // the window frozen. The status is 0 even after a failed insertion.
    SendMessage(WN_WM_SETREDRAW, 1, 0);
    Invalidate(true);
    UpdateWindow();
    return 0;
}

RtStatus RcListCtrl::UpdateControls() { return InitList(m_pEntity, 0); }

// ------------------------------------------------------------ view

int RcListCtrl::SetViewType(unsigned type) {
    if (!m_hWnd) return 0;
    const uint32_t before = WcWnd::GetStyle();
    // Masking keeps a caller's stray bits away from the other styles. The result is 1 only when
    // the style really changed, so asking for the current view gives 0.
    WcWnd::ModifyStyle(WN_LVS_TYPEMASK, type & WN_LVS_TYPEMASK);
    return WcWnd::GetStyle() != before ? 1 : 0;
}

unsigned RcListCtrl::GetViewType() { return m_hWnd ? (WcWnd::GetStyle() & WN_LVS_TYPEMASK) : 0; }

int RcListCtrl::SetFullRowSel(int on) {
    // Stored before the window test, so the choice is kept even when there is no window yet.
    m_fullRowSel = on;
    if (!m_hWnd) return 0;
    const uint32_t before = WcWnd::GetStyle();
    WcWnd::ModifyStyle(on ? 0 : WN_LVS_OWNERDRAWFIXED, on ? WN_LVS_OWNERDRAWFIXED : 0);
    const bool changed = WcWnd::GetStyle() != before;
    if (changed && GetViewType() == WN_LVS_REPORT) Invalidate(true);
    return changed ? 1 : 0;
}

RtStatus RcListCtrl::CalcSize(int flag) {
    const WnWindow parent = m_hWnd ? WnGetParent(m_hWnd) : nullptr;
    if (!parent) return NO_PARENT;
    // With a zero flag the call only reports whether there is a parent to fit into.
    if (!flag) return 0;
    RcApplication *app = RfApp();
    const int mx = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3, my = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 3;
    WnRect r{};
    WnGetWindowRect(parent, &r);
    // The size comes from the parent's whole window rectangle, less a margin on each side. A
    // parent of 200 by 100 with margins of 3 puts the list at (3, 3) with 194 by 94.
    MoveWindow(mx, my, (r.right - r.left) - 2 * mx, (r.bottom - r.top) - 2 * my, true);
    return 0;
}

// ------------------------------------------------------------ removal

void RcListCtrl::RemoveItemOf(RtEntity *entity, int emptySelects) {
    RcResourceGuard guard;
    const int index = FindItem(entity);
    if (index < 0) return;
    for (RtEntityRef *r = m_cutList; r; r = r->next) {
        if (r->entity == entity) {
            // Cancels the whole pending cut, not just this entity, and does so before the item is
            // deleted so that its mark can still be found. The break is essential: CutCancel
            // destroys the chain this loop is walking.
            CutCancel(nullptr, 1);
            break;
        }
    }
    SendMessage(WN_LVM_DELETEITEM, (WnWParam)index);
    m_currentItem = -1;
    m_rightEntity = nullptr;
    const int count = GetItemCount();
    // The item that moved into the gap is preferred, otherwise the one before it. Of three items,
    // removing index 1 leaves two and picks 1, the former third; removing index 2 also picks 1;
    // removing a sole item gives -1.
    const int neighbour = index < count ? index : index - 1;
    if (neighbour >= 0) {
        RfSendEntityMsgToParent(this, RFM_ID_UPDATESELECTENTITY, nullptr, ItemEntity(neighbour), 0, 0, 0);
    } else if (emptySelects) {
        // Nothing left to select: the selection record goes.
        m_selected = nullptr;
        if (m_selectedList) RiEntityRefDestroy(m_selectedList);
        m_selectedList = nullptr;
        RFM_SelectEntity((RtEntity *)nullptr, 0);
    }
}

// ------------------------------------------------------------ window messages

bool RcListCtrl::OnChildNotify(uint32_t message, WnWParam, WnLParam lParam, WnResult *result) {
    if (message != WN_WM_NOTIFY || !lParam || !m_hWnd) return false;
    const auto *hdr = reinterpret_cast<const WnNmHdr *>(lParam);
    // Only the list view's own notices.
    if (hdr->hwndFrom != m_hWnd) return false;
    WnResult r = 0;
    switch ((int)hdr->code) {
    case WN_LVN_BEGINDRAG: r = OnBeginDrag(reinterpret_cast<WnNmListView *>(lParam)); break;
    // Zero lets the label edit begin; a nonzero answer would cancel it.
    case WN_LVN_BEGINLABELEDIT: r = 0; break;
    case WN_LVN_ENDLABELEDIT: r = OnEndLabelEdit(reinterpret_cast<WnLvDispInfo *>(lParam)); break;
    case WN_NM_RCLICK:
        OnRClick();
        // A nonzero answer tells the list view to skip its own handling of the right click.
        r = 1;
        break;
    default: return false;
    }
    if (result) *result = r;
    return true;
}

bool RcListCtrl::PreTranslateMessage(WnMessage *msg) {
    // The edit control exists only while a label is being edited, so at other times keys take the
    // normal route.
    if (msg && msg->message == WN_WM_KEYDOWN && m_hWnd && SendMessage(WN_LVM_GETEDITCONTROL)) {
        const unsigned key = (unsigned)msg->wParam;
        // Keys a dialog would take for itself go to the label's edit box.
        if (key == WN_VK_RETURN || key == WN_VK_ESCAPE || key == WN_VK_DELETE ||
            WnGetKeyState(WN_VK_CONTROL) < 0) {
            WnTranslateMessage(msg);
            WnDispatchMessage(msg);
            return true;
        }
    }
    return WcWnd::PreTranslateMessage(msg);
}

WnResult RcListCtrl::OnFrameworkMessage(WnWParam wParam, WnLParam lParam) {
    RcResourceGuard guard;
    return RFM_MsgMapTranslate(wParam, lParam);
}

// ------------------------------------------------------------ destruction

WnResult RcListCtrl::OnDestroyMessage(WnWParam, WnLParam) {
    RcResourceGuard guard;
    // A list view destroys the image lists still assigned to it when it goes, unless it shares
    // them. Detaching and destroying them first keeps them from being freed twice. The cut is
    // cancelled next, while the items still exist to be unmarked.
    ResetImages();
    CutCancel(nullptr, 1);
    rcview::stopListening(m_hWnd, m_listening);
    rcview::releaseWidget(this);
    return Default();
}

void RcListCtrl::PostNcDestroy() {
    RcResourceGuard guard;
    // A window still registered as a widget's: the application lets it go.
    if (RcApplication *app = RfApp())
        if (app->WidgetFromWinObject(this)) RcApplicationFriend::DestroyWidget(app, static_cast<WcWnd *>(this));
    WcWnd::PostNcDestroy();
    // The object frees itself once its window is gone, so it has to come from new, as in
    // RfCreateListCtrl, and nothing may touch a member after this line.
    delete this;
}
