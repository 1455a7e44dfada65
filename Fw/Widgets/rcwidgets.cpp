// rcwidgets.cpp - the typed widgets of the entity views and simple
// controls: their kinds, hooks and option setters. Every option goes to
// the widget's window as a style bit or a numbered control.


#include "quarn/ribase.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnwincls.h"

namespace {

constexpr uint16_t KIND_LIST = 5, KIND_TREE = 6, KIND_TREE_LIST = 10, KIND_EXPLORER = 15, KIND_ANY_WINDOW = 17,
                   KIND_NAME = 18, KIND_BUTTONS = 19, KIND_TEXT_AND_IMAGE = 20, KIND_CWND = 11, KIND_CONTAINER = 12;

// Style bit n on (added) or off (removed); an inverted option sets its bit
// when turned off.
RtStatus styleBit(RcBaseWindow *w, unsigned bit, int on, bool inverted = false) {
    // The one is 64 bits wide before the shift because callers use bits up to 32. With a plain
    // int, bit 32 would be undefined and bit 31 could carry its sign into the upper word.
    const uint64_t mask = uint64_t{1} << bit;
    const bool set = inverted ? on == 0 : on != 0;
    // The first argument is the bits to remove, the second those to add, and one of them is 0 in
    // each call: bit 16 on gives ModifyStyle(0, 0x10000), off gives ModifyStyle(0x10000, 0). No
    // other style bit is named, so the setters do not undo each other.
    return w->ModifyStyle(set ? 0 : mask, set ? mask : 0);
}

// Numbers, masks, function addresses and object pointers all travel in the one pointer-sized
// value, so what it holds is known by the id alone. A wrong id could have the window take a mask
// for an address. The window's status is returned as it comes.
RtStatus control(RcBaseWindow *w, uint32_t id, uintptr_t value) { return w->ModifyControl(id, (void *)value, 0); }

template <typename F> uintptr_t address(F function) { return reinterpret_cast<uintptr_t>(function); }

// The records of the menu items for the selection the window answers as
// value 6.
// A widget pointer answered by the window as the value of the id.
void *askPointer(const RcBaseWindow *w, uint32_t id) {
    // A widget without a window has nobody to ask and answers null. A failing GetValue gives null
    // as well, so callers have one case to test.
    if (!w->GetWindow()) return nullptr;
    RtData value{};
    return w->GetValue(id, &value) == 0 ? value.u.ptr : nullptr;
}

}   // namespace

// ------------------------------------------------------------ tree history


// --------------------------------------------------------------- the list

RcWidgetListCtrl::RcWidgetListCtrl() : RcBaseWindow(KIND_LIST), RcWidget(KIND_LIST) {}

RtStatus RcWidgetListCtrl::OnApplyEntity(RtEntity *) { return 2; }

// The menu callbacks are static and get no list, so the list whose menu was asked for last is kept
// here. One pointer serves all lists: a newer OnRClickMenu replaces it.
RcWidgetListCtrl *RcWidgetListCtrl::m_current_control = nullptr;

// Without this a menu callback after the list is gone would reach freed memory. The pointer is
// left alone when another list holds it.
RcWidgetListCtrl::~RcWidgetListCtrl() {
    if (m_current_control == this) m_current_control = nullptr;
}

// m_current_control is set before the menu is built, because the two static callbacks handed over
// find their way back to this list through it. The result is the one BuildForWindow gives.
unsigned RcWidgetListCtrl::OnRClickMenu(rclickmenu **out, void *) {
    m_current_control = this;
    return m_menu.BuildForWindow(this, out, RClickMenuSelect, RClickMenuEnable);
}

RtStatus RcWidgetListCtrl::AddMenuItem(RcMenuItem *item) { return m_menu.AddMenuItem(item); }

int RcWidgetListCtrl::RClickMenuEnable(int id, RtEntityRef *selection, void *control) {
    return m_current_control ? (int)m_current_control->m_menu.Enable(id, selection, control) : 0;
}

void RcWidgetListCtrl::RClickMenuSelect(int id, RtEntityRef *selection, void *control) {
    if (m_current_control) m_current_control->m_menu.Select(id, selection, control);
}

// Finds the tree list this list sits in, by going from the window to its parent window and from
// there to the widget the application knows for it. A list standing elsewhere gets null, since
// dynamic_cast fails on a parent widget of another type; so does one without a window, a parent or
// an application. Nothing is cached, so a change of parent needs no notice.
RcWidgetTreeList *RcWidgetListCtrl::ownerTreeList() const {
    if (!m_window || !m_window->m_hWnd) return nullptr;
    WcWnd *parent = m_window->GetParent();
    RcApplication *app = RfApp();
    if (!parent || !app) return nullptr;
    return dynamic_cast<RcWidgetTreeList *>(app->WidgetFromWinObject(parent));
}

// A list inside a tree list leaves the answer to it, so the hooks of one tree list serve the lists
// of its levels. Standing alone, the list answers 0.
int RcWidgetListCtrl::OnGetTickBoxValue(RtEntity *entity) {
    if (RcWidgetTreeList *owner = ownerTreeList()) return owner->OnGetTickBoxValue(entity);
    return 0;
}

// The default differs from that of the tick-box value: it is 1, which is also what
// RcWidgetTreeList::OnEntityFilter answers, so a plain tree list around the list changes nothing.
int RcWidgetListCtrl::OnEntityFilter(RtEntity *entity) {
    if (RcWidgetTreeList *owner = ownerTreeList()) return owner->OnEntityFilter(entity);
    return 1;
}

// state may be null. Without an owner it is set to 0, so the caller does not go on with a value
// left from before.
int RcWidgetListCtrl::OnTickBoxClick(RtEntity *entity, int *state) {
    if (RcWidgetTreeList *owner = ownerTreeList()) return owner->OnTickBoxClick(entity, state);
    if (state) *state = 0;
    return 0;
}

int RcWidgetListCtrl::EntityHasTickBox(RtEntity *) { return 1; }

// The ids from 0x10000 to 0x1000C mean the same in the list, the tree and the tree list wherever
// they share one. The style bits below do not: ShowTickBoxes is bit 16 in the list and the tree
// list but bit 20 in the tree, so style words cannot be carried from one kind to another.
RtStatus RcWidgetListCtrl::SetRClickMenuFunc(RcRClickMenuFunc f) { return control(this, 0x10000, address(f)); }
RtStatus RcWidgetListCtrl::SetRClickMenuConf(unsigned flags) { return control(this, 0x10001, flags); }
RtStatus RcWidgetListCtrl::SetEntityFilter(RtEntityMask mask) { return control(this, 0x10002, mask); }
RtStatus RcWidgetListCtrl::SetTickBoxValueFunc(RcEntityTestFunc f) { return control(this, 0x10003, address(f)); }
RtStatus RcWidgetListCtrl::SetTickBoxToggleFunc(RcTickBoxToggleFunc f) { return control(this, 0x10004, address(f)); }
RtStatus RcWidgetListCtrl::SetEntityViewMode(unsigned mode) { return control(this, 0x10006, mode); }
RtStatus RcWidgetListCtrl::MonitorEntityVarType(unsigned type) { return control(this, 0x10007, type); }
RtStatus RcWidgetListCtrl::SetEntityDragLeaveType(unsigned type) { return control(this, 0x10008, type); }
RtStatus RcWidgetListCtrl::SetEntityDragAcceptType(unsigned type) { return control(this, 0x10009, type); }
RtStatus RcWidgetListCtrl::SetCutCopyMask(RtEntityMask mask) { return control(this, 0x1000B, mask); }
RtStatus RcWidgetListCtrl::SetEntityHasTickBoxFunc(RcEntityTestFunc f) { return control(this, 0x1000C, address(f)); }
RtStatus RcWidgetListCtrl::SetEntityViewType(unsigned type) { return control(this, 0x50000, type); }
RtStatus RcWidgetListCtrl::SetEntityFilterFunc(RcEntityTestFunc f) { return control(this, 0x50001, address(f)); }
RtStatus RcWidgetListCtrl::SetNewEntityMask(RtEntityMask mask) { return control(this, 0x50002, mask); }
RtStatus RcWidgetListCtrl::SetEntitySpacing(int horizontal, int vertical) {
    // The window gets the address of the pair, not the two numbers. The array is local, so that
    // address is good only until ModifyControl returns.
    int32_t pair[2] = {horizontal, vertical};
    return control(this, 0x50003, reinterpret_cast<uintptr_t>(pair));
}
RtStatus RcWidgetListCtrl::SetRefImageMask(RtEntityMask mask) { return control(this, 0x50004, mask); }
RtStatus RcWidgetListCtrl::SetTickBoxesMask(RtEntityMask mask) { return control(this, 0x50005, mask); }
RtStatus RcWidgetListCtrl::SetSelectionMask(RtEntityMask mask) { return control(this, 0x60006, mask); }
RtStatus RcWidgetListCtrl::ShowTickBoxes(int on) { return styleBit(this, 16, on); }
RtStatus RcWidgetListCtrl::ShowParent(int on) { return styleBit(this, 17, on); }
RtStatus RcWidgetListCtrl::EnableDragAccept(int on) { return styleBit(this, 18, on); }
RtStatus RcWidgetListCtrl::EnableDragLeave(int on) { return styleBit(this, 19, on); }
RtStatus RcWidgetListCtrl::AllowSelect(int on) { return styleBit(this, 20, on); }
// Bit 21 means no scrolling: EnableScrolling(0) adds 0x200000 and EnableScrolling(1) removes it. A
// style without the bit has scrolling on.
RtStatus RcWidgetListCtrl::EnableScrolling(int on) { return styleBit(this, 21, on, true); }
RtStatus RcWidgetListCtrl::ShowEntityImages(int on) { return styleBit(this, 22, on); }
RtStatus RcWidgetListCtrl::EnableSetEntityIsAdd(int on) { return styleBit(this, 23, on); }
RtStatus RcWidgetListCtrl::EnableDragScroll(int on) { return styleBit(this, 24, on); }
RtStatus RcWidgetListCtrl::EnableMultipleSelection(int on) { return styleBit(this, 25, on); }
RtStatus RcWidgetListCtrl::ShowLeaves(int on) { return styleBit(this, 26, on); }
RtStatus RcWidgetListCtrl::EnableInternalUpdate(int on) { return styleBit(this, 27, on); }
RtStatus RcWidgetListCtrl::EnableSorting(int on) { return styleBit(this, 28, on); }
RtStatus RcWidgetListCtrl::ExposeMoveEntity(int on) { return styleBit(this, 29, on); }
RtStatus RcWidgetListCtrl::ExposeLinkEntity(int on) { return styleBit(this, 30, on); }
RtStatus RcWidgetListCtrl::ShowSignificantOverlays(int on) { return styleBit(this, 31, on); }

// --------------------------------------------------------------- the tree

RcWidgetTreeCtrl::RcWidgetTreeCtrl() : RcBaseWindow(KIND_TREE), RcWidget(KIND_TREE) {}

RcWidgetTreeCtrl *RcWidgetTreeCtrl::m_current_control = nullptr;

// The static pointer is cleared first, then the menu items and the history go. m_history belongs
// to the tree once attached; a history taken back by DetachHistory is not touched, since the
// pointer is null then and delete does nothing.
RcWidgetTreeCtrl::~RcWidgetTreeCtrl() {
    if (m_current_control == this) m_current_control = nullptr;
    m_menu.DeleteItems();
    delete m_history;
}

unsigned RcWidgetTreeCtrl::OnRClickMenu(rclickmenu **out, void *) {
    m_current_control = this;
    return m_menu.BuildForWindow(this, out, RClickMenuSelect, RClickMenuEnable);
}

RtStatus RcWidgetTreeCtrl::AddMenuItem(RcMenuItem *item) { return m_menu.AddMenuItem(item); }

int RcWidgetTreeCtrl::RClickMenuEnable(int id, RtEntityRef *selection, void *control) {
    return m_current_control ? (int)m_current_control->m_menu.Enable(id, selection, control) : 0;
}

void RcWidgetTreeCtrl::RClickMenuSelect(int id, RtEntityRef *selection, void *control) {
    if (m_current_control) m_current_control->m_menu.Select(id, selection, control);
}

int RcWidgetTreeCtrl::OnGetTickBoxValue(RtEntity *) { return 0; }

int RcWidgetTreeCtrl::OnTickBoxClick(RtEntity *, int *state) {
    if (state) *state = 0;
    return 0;
}

int RcWidgetTreeCtrl::EntityHasTickBox(RtEntity *) { return 1; }

RtStatus RcWidgetTreeCtrl::AttachHistory(RcTreeHistory *history, int notify) {
    // The same pointer must be caught before the delete below, or the tree would keep a freed
    // history. Null while none is attached also lands here and gives 2.
    if (history == m_history) return 2;
    // Null does not remove the history: the old one stays and the answer is 0. DetachHistory is
    // the way to take it off.
    if (!history) return 0;
    delete m_history;
    m_history = history;
    // With notify 0 the window is not told of the new history. Its answer is not looked at: the
    // attachment stands whatever the window says.
    if (notify) control(this, 0x60001, reinterpret_cast<uintptr_t>(history));
    return 0;
}

RcTreeHistory *RcWidgetTreeCtrl::DetachHistory() {
    // Ownership passes to the caller, who must delete the history or attach it again; null means
    // there was none. Nothing is sent to the window.
    RcTreeHistory *history = m_history;
    m_history = nullptr;
    return history;
}

RtStatus RcWidgetTreeCtrl::SetRClickMenuFunc(RcRClickMenuFunc f) { return control(this, 0x10000, address(f)); }
RtStatus RcWidgetTreeCtrl::SetRClickMenuConf(unsigned flags) { return control(this, 0x10001, flags); }
RtStatus RcWidgetTreeCtrl::SetEntityFilter(RtEntityMask mask) { return control(this, 0x10002, mask); }
RtStatus RcWidgetTreeCtrl::SetTickBoxValueFunc(RcEntityTestFunc f) { return control(this, 0x10003, address(f)); }
RtStatus RcWidgetTreeCtrl::SetTickBoxToggleFunc(RcTickBoxToggleFunc f) { return control(this, 0x10004, address(f)); }
RtStatus RcWidgetTreeCtrl::SetEntityViewMode(unsigned mode) { return control(this, 0x10006, mode); }
RtStatus RcWidgetTreeCtrl::MonitorEntityVarType(unsigned type) { return control(this, 0x10007, type); }
RtStatus RcWidgetTreeCtrl::SetEntityDragLeaveType(unsigned type) { return control(this, 0x10008, type); }
RtStatus RcWidgetTreeCtrl::SetEntityDragAcceptType(unsigned type) { return control(this, 0x10009, type); }
RtStatus RcWidgetTreeCtrl::SetEntityExpandMask(RtEntityMask mask) { return control(this, 0x1000A, mask); }
RtStatus RcWidgetTreeCtrl::SetCutCopyMask(RtEntityMask mask) { return control(this, 0x1000B, mask); }
RtStatus RcWidgetTreeCtrl::SetEntityHasTickBoxFunc(RcEntityTestFunc f) { return control(this, 0x1000C, address(f)); }
RtStatus RcWidgetTreeCtrl::SetNewEntityMask(RtEntityMask mask) { return control(this, 0x60000, mask); }
RtStatus RcWidgetTreeCtrl::ExpandEntity(RtEntity *entity) { return control(this, 0x60002, (uintptr_t)entity); }
RtStatus RcWidgetTreeCtrl::ContractEntity(RtEntity *entity) { return control(this, 0x60003, (uintptr_t)entity); }
RtStatus RcWidgetTreeCtrl::SetRefImageMask(RtEntityMask mask) { return control(this, 0x60004, mask); }
RtStatus RcWidgetTreeCtrl::SetTickBoxesMask(RtEntityMask mask) { return control(this, 0x60005, mask); }
RtStatus RcWidgetTreeCtrl::SetImagesMask(RtEntityMask mask) { return control(this, 0x60006, mask); }
RtStatus RcWidgetTreeCtrl::SetSelectionMask(RtEntityMask mask) { return control(this, 0x60007, mask); }
RtStatus RcWidgetTreeCtrl::EnableDragScroll(int on) { return styleBit(this, 16, on); }
RtStatus RcWidgetTreeCtrl::EnableDragAccept(int on) { return styleBit(this, 17, on); }
RtStatus RcWidgetTreeCtrl::EnableDragLeave(int on) { return styleBit(this, 18, on); }
RtStatus RcWidgetTreeCtrl::ShowEntityImages(int on) { return styleBit(this, 19, on); }
RtStatus RcWidgetTreeCtrl::ShowTickBoxes(int on) { return styleBit(this, 20, on); }
RtStatus RcWidgetTreeCtrl::HideRoot(int on) { return styleBit(this, 21, on); }
RtStatus RcWidgetTreeCtrl::CheckParentMask(int on) { return styleBit(this, 22, on); }
RtStatus RcWidgetTreeCtrl::ShowLargeImages(int on) { return styleBit(this, 23, on); }
// Inverted: the checking is on while bit 24 is clear, and EnableEntityExchangeChecking(0) adds
// 0x1000000.
RtStatus RcWidgetTreeCtrl::EnableEntityExchangeChecking(int on) { return styleBit(this, 24, on, true); }
RtStatus RcWidgetTreeCtrl::EnableAutoCreateHistory(int on) { return styleBit(this, 25, on); }
RtStatus RcWidgetTreeCtrl::ExposeMoveEntity(int on) { return styleBit(this, 26, on); }
RtStatus RcWidgetTreeCtrl::ExposeLinkEntity(int on) { return styleBit(this, 27, on); }
RtStatus RcWidgetTreeCtrl::DisableToolTips(int on) { return styleBit(this, 28, on); }
RtStatus RcWidgetTreeCtrl::EnableSelectAfterDrag(int on) { return styleBit(this, 29, on); }
RtStatus RcWidgetTreeCtrl::EnableSorting(int on) { return styleBit(this, 30, on); }
RtStatus RcWidgetTreeCtrl::ShowSignificantOverlays(int on) { return styleBit(this, 31, on); }
// Bit 32 is the first of the upper word (0x100000000), which is why the masks are 64 bits wide.
// Cutting the style to 32 bits would lose this option without a word.
RtStatus RcWidgetTreeCtrl::EnableMultipleSelection(int on) { return styleBit(this, 32, on); }

// ---------------------------------------------------------- the tree list

RcWidgetTreeList::RcWidgetTreeList() : RcBaseWindow(KIND_TREE_LIST), RcWidget(KIND_TREE_LIST) {}
RcWidgetTreeList::~RcWidgetTreeList() = default;

// The tree list builds no menu itself. The null in out keeps the caller from using an old pointer.
unsigned RcWidgetTreeList::OnRClickMenu(rclickmenu **out, void *) {
    if (out) *out = nullptr;
    return 0;
}

int RcWidgetTreeList::OnGetTickBoxValue(RtEntity *) { return 0; }
int RcWidgetTreeList::OnEntityFilter(RtEntity *) { return 1; }

int RcWidgetTreeList::OnTickBoxClick(RtEntity *, int *state) {
    if (state) *state = 0;
    return 0;
}

RcWidgetListCtrl *RcWidgetTreeList::GetListCtrl(unsigned level) const {
    if (level < 1 || level > 10) return nullptr;
    // Levels 1 to 10 map to value ids 12 to 21. The cast from void * shifts nothing, so the window
    // must answer a pointer that was a RcWidgetListCtrl * when it became void *; one to a base
    // class could point elsewhere.
    return static_cast<RcWidgetListCtrl *>(askPointer(this, 11 + level));
}

RtStatus RcWidgetTreeList::SetRClickMenuConf(unsigned flags) { return control(this, 0x10001, flags); }
RtStatus RcWidgetTreeList::SetEntityFilter(RtEntityMask mask) { return control(this, 0x10002, mask); }
RtStatus RcWidgetTreeList::SetTickBoxValueFunc(RcEntityTestFunc f) { return control(this, 0x10003, address(f)); }
RtStatus RcWidgetTreeList::SetTickBoxToggleFunc(RcTickBoxToggleFunc f) { return control(this, 0x10004, address(f)); }
RtStatus RcWidgetTreeList::MonitorEntityVarType(unsigned type) { return control(this, 0x10007, type); }
RtStatus RcWidgetTreeList::SetEntityDragLeaveType(unsigned type) { return control(this, 0x10008, type); }
RtStatus RcWidgetTreeList::SetEntityDragAcceptType(unsigned type) { return control(this, 0x10009, type); }
RtStatus RcWidgetTreeList::SetCutCopyMask(RtEntityMask mask) { return control(this, 0x1000B, mask); }
RtStatus RcWidgetTreeList::SetNewEntityMask(RtEntityMask mask) { return control(this, 0x50002, mask); }
RtStatus RcWidgetTreeList::SetRefImageMask(RtEntityMask mask) { return control(this, 0x50004, mask); }
RtStatus RcWidgetTreeList::SetTreeDepth(unsigned depth) { return control(this, 0xA0000, depth); }
RtStatus RcWidgetTreeList::SetExpandableEntityMask(RtEntityMask mask) { return control(this, 0xA0001, mask); }
RtStatus RcWidgetTreeList::ShowTickBoxes(int on) { return styleBit(this, 16, on); }
RtStatus RcWidgetTreeList::ShowEntityImages(int on) { return styleBit(this, 17, on); }
RtStatus RcWidgetTreeList::EnableSetEntityIsAdd(int on) { return styleBit(this, 18, on); }
RtStatus RcWidgetTreeList::EnableDragScroll(int on) { return styleBit(this, 19, on); }
RtStatus RcWidgetTreeList::EnableDragAccept(int on) { return styleBit(this, 20, on); }
RtStatus RcWidgetTreeList::EnableDragLeave(int on) { return styleBit(this, 21, on); }
RtStatus RcWidgetTreeList::EnableShuffleControls(int on) { return styleBit(this, 22, on); }

// ---------------------------------------------- containers and explorer

RcWidgetCWndContainer::RcWidgetCWndContainer() : RcBaseWindow(KIND_CONTAINER), RcWidgetContainer(KIND_CONTAINER) {}
RcWidgetCWndContainer::~RcWidgetCWndContainer() = default;
RtStatus RcWidgetCWndContainer::EnableAutoPaint(int on) { return styleBit(this, 30, on); }

// The widget is built as a container, and the body then puts 15 into m_kind. The body runs after
// all base constructors, so this is the kind that stays.
RcWidgetEntityExplorer::RcWidgetEntityExplorer() : RcBaseWindow(KIND_CONTAINER) { m_kind = KIND_EXPLORER; }
RcWidgetEntityExplorer::~RcWidgetEntityExplorer() = default;
RcWidgetTreeCtrl *RcWidgetEntityExplorer::GetTreeCtrl() const {
    return static_cast<RcWidgetTreeCtrl *>(askPointer(this, 3));
}
RcWidgetListCtrl *RcWidgetEntityExplorer::GetListCtrl() const {
    return static_cast<RcWidgetListCtrl *>(askPointer(this, 4));
}
RtStatus RcWidgetEntityExplorer::SetExplorerVertical(int vertical) {
    // Going through intptr_t keeps the sign: -1 arrives as all ones and turns back into -1 when
    // read as a signed number.
    return control(this, 0xF0000, (uintptr_t)(intptr_t)vertical);
}

// ------------------------------------------------- any window and internal

RcWidgetAnyWindow::RcWidgetAnyWindow() : RcBaseWindow(KIND_ANY_WINDOW), RcWidget(KIND_ANY_WINDOW) {}
RcWidgetAnyWindow::~RcWidgetAnyWindow() = default;
RtStatus RcWidgetAnyWindow::SetWidgetWindow(void *window) { return control(this, 0x110000, (uintptr_t)window); }

RcWidgetInternal::RcWidgetInternal(unsigned short kind) : RcBaseWindow(kind), RcWidget(kind) {}
RcWidgetInternal::~RcWidgetInternal() = default;

// ------------------------------------------------------------ name field

RcWidgetName::RcWidgetName() : RcBaseWindow(KIND_CWND) { m_kind = KIND_NAME; }
RcWidgetName::~RcWidgetName() = default;
RtStatus RcWidgetName::MonitorEntityVarType(unsigned type) { return control(this, 0x10007, type); }
RtStatus RcWidgetName::SetNameConfig(unsigned flags) { return control(this, 0x120000, flags); }
// The address of the text is passed and no copy is made here, so the text must be valid at least
// during the call. The same holds for SetDescriptorText.
RtStatus RcWidgetName::OverrideEntityName(const char *name) { return control(this, 0x120001, (uintptr_t)name); }
RtStatus RcWidgetName::SetDescriptorText(const char *text) { return control(this, 0x120002, (uintptr_t)text); }
RtStatus RcWidgetName::SetNamedEntity(RtEntity *entity) { return control(this, 0x120003, (uintptr_t)entity); }
RtStatus RcWidgetName::SetEntityMask(RtEntityMask mask) { return control(this, 0x120004, mask); }

// ---------------------------------------------------------- button bar

namespace {

void replaceText(char *&slot, const char *text) {
    // The old text is released before the new one is copied, so text must not point into the
    // string that slot holds.
    if (slot) RiDeallocate(slot);
    slot = RfNewString(text);
}

}   // namespace

RcButtonConfig::RcButtonConfig() = default;

// Label and tool tip are copied into new strings, because each object releases its own in the
// destructor; sharing them would release them twice. m_bitmap is copied as it stands, and the
// destructor does not release it.
RcButtonConfig::RcButtonConfig(const RcButtonConfig &other)
    : m_style(other.m_style), m_label(RfNewString(other.m_label)), m_toolTip(RfNewString(other.m_toolTip)),
      m_bitmap(other.m_bitmap), m_id(other.m_id), m_padding(other.m_padding) {}

RcButtonConfig &RcButtonConfig::operator=(const RcButtonConfig &other) {
    // Needed because replaceText releases the old string first: assigning an object to itself
    // would copy from freed memory.
    if (this == &other) return *this;
    m_style = other.m_style;
    replaceText(m_label, other.m_label);
    replaceText(m_toolTip, other.m_toolTip);
    m_bitmap = other.m_bitmap;
    m_id = other.m_id;
    m_padding = other.m_padding;
    return *this;
}

RcButtonConfig::~RcButtonConfig() {
    if (m_label) RiDeallocate(m_label);
    if (m_toolTip) RiDeallocate(m_toolTip);
}

void RcButtonConfig::SetLabel(const char *label) { replaceText(m_label, label); }
void RcButtonConfig::SetToolTip(const char *text) { replaceText(m_toolTip, text); }

RcWidgetButtons::RcWidgetButtons() : RcBaseWindow(KIND_CWND) { m_kind = KIND_BUTTONS; }
RcWidgetButtons::~RcWidgetButtons() = default;
RtStatus RcWidgetButtons::SetLayout(unsigned layout) { return control(this, 0x130000, layout); }
RtStatus RcWidgetButtons::AddButton(RcButtonConfig *button) { return control(this, 0x130001, (uintptr_t)button); }
RtStatus RcWidgetButtons::EnableButton(int id, int enable) {
    // The state is told by the id, 0x130002 for on and 0x130003 for off, which leaves the value
    // free for the button's id. SetButtonCheck does the same with 0x130007 and 0x130008.
    return control(this, enable ? 0x130002 : 0x130003, (uintptr_t)(intptr_t)id);
}
RtStatus RcWidgetButtons::SetButtonSize(RcSize *size) { return control(this, 0x130004, (uintptr_t)size); }
RtStatus RcWidgetButtons::SetButtonBitmap(RcButtonConfig *button) { return control(this, 0x130005, (uintptr_t)button); }
RtStatus RcWidgetButtons::SetButtonLabel(RcButtonConfig *button) { return control(this, 0x130006, (uintptr_t)button); }
RtStatus RcWidgetButtons::SetButtonCheck(int id, int check) {
    return control(this, check ? 0x130007 : 0x130008, (uintptr_t)(intptr_t)id);
}

// ------------------------------------------------------ text and image

RcWidgetTextAndImage::RcWidgetTextAndImage() : RcBaseWindow(KIND_CWND) { m_kind = KIND_TEXT_AND_IMAGE; }
RcWidgetTextAndImage::~RcWidgetTextAndImage() = default;
RtStatus RcWidgetTextAndImage::SetLayout(unsigned layout) { return control(this, 0x140000, layout); }
RtStatus RcWidgetTextAndImage::SetBitmap(void *bitmap) { return control(this, 0x140001, (uintptr_t)bitmap); }
RtStatus RcWidgetTextAndImage::SetText(const char *text) { return control(this, 0x140002, (uintptr_t)text); }
RtStatus RcWidgetTextAndImage::SetBackgroundColour(double colour[3]) {
    // An array parameter is a pointer, so the window gets the address of the caller's doubles and
    // not their values. The compiler does not check the 3: the caller must supply that many.
    return control(this, 0x140003, (uintptr_t)colour);
}
