// rctoolbarmgr.cpp - the tool bars of one window: made from tool-bar
// resources on first request, kept by resource id, given the standard
// check and drop-down styles, merged into one bar for the windows that show
// all their tool bars as one, and the pop-up menu that shows and hides
// them.
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftoolbar.h"

namespace {

// Record slots.
enum : unsigned { SLOT_ID = 0, SLOT_BAR = 1, SLOT_SHOWN = 2, SLOT_WINDOW = 3, SLOTS = 4 };

// The bars made by MakeBar share this one child-window id, so they are told apart by the resource
// id in their record.
constexpr uint32_t TOOLBAR_ID = 0xE800;
// Menu items are numbered from here in list order. Starting above zero keeps them apart from the 0
// that WnTrackPopupMenu returns when the menu is dismissed.
constexpr uint32_t FIRST_MENU_ITEM = 1000;

// Standard button styles: positions (separators counted) that are check
// buttons, and whether they start checked.
struct StyleRun {
    int id;
    int first, last;
    bool checked;
};
// A bar may have several runs: for 551, positions 5 to 7 and 9 become check buttons and position 8
// keeps its style.
constexpr StyleRun CHECK_RUNS[] = {
    {513, 0, 0, false}, {513, 5, 5, false}, {544, 0, 4, true},  {548, 0, 0, false}, {551, 5, 7, false},
    {551, 9, 9, false}, {552, 4, 5, false}, {553, 1, 3, false}, {553, 5, 5, false}, {554, 1, 3, false},
    {554, 5, 5, false}, {558, 3, 3, false}, {559, 3, 3, false}, {559, 5, 6, false}, {562, 0, 6, true},
    {570, 0, 2, true},  {573, 0, 3, true},  {573, 5, 7, true},
};
// Commands whose buttons drop a menu down, by tool bar.
struct DropDown {
    int id;
    uint32_t command;
};
constexpr DropDown DROP_DOWNS[] = {{562, 1118}, {562, 1126}};

RcBar *barOf(const RcGenListEntry *e) { return reinterpret_cast<RcBar *>(e->data[SLOT_BAR]); }

// The window test has to come before the bar is read: a bar deletes itself when its window goes,
// so until the handle is known to be live the stored pointer may dangle.
bool alive(const RcGenListEntry *e) {
    WnWindow h = reinterpret_cast<WnWindow>(e->data[SLOT_WINDOW]);
    return h && WnIsWindow(h) && barOf(e) && barOf(e)->m_hWnd == h;
}

}   // namespace

RcToolBarMgr::RcToolBarMgr() : RcGenListHdlr(SLOTS) {}

RcToolBarMgr::~RcToolBarMgr() = default;

RtStatus RcToolBarMgr::ShowControlBar(RcBar *, int) { return 0; }

RtStatus RcToolBarMgr::SetToolBarDocking(uint32_t) { return 0; }

// ShowToolBar and MakeBar return null until a window with a handle is set here; kind later decides
// whether bars are merged.
RtStatus RcToolBarMgr::Init(WcWnd *window, uint32_t kind) {
    m_window = window;
    m_kind = kind;
    return 0;
}

// In a window with merged bars several ids can lead to the same bar. A record whose window has
// gone is dropped during the lookup, so a later ShowToolBar builds the bar afresh.
RcBar *RcToolBarMgr::FindToolBar(int id) {
    RcGenListEntry *e = Find((RcGenListSlot)(uint32_t)id, SLOT_ID);
    if (!e) return nullptr;
    if (!alive(e)) {
        Remove(e);
        return nullptr;
    }
    return barOf(e);
}

RtStatus RcToolBarMgr::ArrangeToolBars(WnRect *client, int) {
    if (!m_window || !m_window->m_hWnd || !client) return 0;
    // The query flag makes this a calculation: client receives the area the bars leave over, and
    // no bar is moved.
    m_window->RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, 0, WC_REPOS_QUERY, client, nullptr, true);
    return 0;
}

void RcToolBarMgr::SetStandardStyles(RcBar *bar, int id) {
    if (!bar || !bar->m_hWnd) return;
    const int count = bar->GetCount();
    for (const StyleRun &run : CHECK_RUNS) {
        if (run.id != id) continue;
        // Both ends of a run are inclusive, and the count cuts off runs that reach past the last
        // button.
        for (int pos = run.first; pos <= run.last && pos < count; ++pos) {
            const uint32_t style = bar->GetButtonStyle(pos);
            if (style & WN_BTNS_SEP) continue;
            // The low 16 bits hold the button style and are replaced; the high half is written
            // back as it was read.
            bar->SetButtonStyle(pos, (style & 0xFFFF0000u) | WN_BTNS_CHECK);
            if (run.checked) bar->SendMessage(WN_TB_CHECKBUTTON, bar->GetItemID(pos), 1);
        }
    }
    // This pass goes by command and runs after the check pass, so a button named in both tables
    // ends up as a drop-down.
    for (const DropDown &d : DROP_DOWNS) {
        if (d.id != id) continue;
        const int pos = bar->CommandToIndex(d.command);
        if (pos >= 0) bar->SetButtonStyle(pos, (bar->GetButtonStyle(pos) & 0xFFFF0000u) | WN_BTNS_DROPDOWN);
    }
}

// Ownership changes hands in here: once the window exists the bar belongs to it and is disposed of
// through DestroyWindow, not delete.
RcBar *RcToolBarMgr::MakeBar(int id, uint32_t type, uint32_t windowStyle, uint32_t barStyle) {
    if (!m_window || !m_window->m_hWnd) return nullptr;
    RcBar *bar = new RcBar(m_window, type, nullptr, this);
    if (!bar) return nullptr;
    if (!bar->Create(m_window, windowStyle, TOOLBAR_ID)) {
        delete bar;
        return nullptr;
    }
    if (!bar->LoadToolBar((uintptr_t)(uint32_t)id)) {
        // The bar deletes itself with its window.
        bar->DestroyWindow();
        return nullptr;
    }
    if (barStyle) bar->SetBarStyle(bar->GetBarStyle() | barStyle);
    return bar;
}

// Appends a separator and then copies of bar's buttons to first. On false the caller keeps bar as
// a bar of its own.
bool RcToolBarMgr::MergeInto(RcBar *first, RcBar *bar) {
    if (!first || !bar || !first->m_hWnd || !bar->m_hWnd) return false;
    WnTbButton sep{};
    sep.fsStyle = WN_BTNS_SEP;
    // For a separator the control reads iBitmap as a width in pixels, not as an image index.
    sep.iBitmap = WN_TB_SEPARATOR_WIDTH;
    if (!first->SendMessage(WN_TB_ADDBUTTONS, 1, (WnLParam)&sep)) return false;
    int image = -1;
    if (bar->m_hbmImageWell) {
        WnSize size{0, 0};
        WnGetBitmapSize(bar->m_hbmImageWell, &size);
        // The image well is one strip: 160 pixels wide with 16-pixel images gives 10. The test
        // avoids dividing by zero.
        const int images = first->m_sizeImage.cx > 0 ? size.cx / first->m_sizeImage.cx : 0;
        WnTbAddBitmap add{nullptr, (uintptr_t)bar->m_hbmImageWell};
        // The control returns the index of the first image added, which is where the numbering of
        // the copied buttons starts.
        if (images > 0) image = (int)first->SendMessage(WN_TB_ADDBITMAP, (WnWParam)images, (WnLParam)&add);
    }
    const int count = bar->GetCount();
    for (int i = 0; i < count; ++i) {
        WnTbButton b{};
        if (!bar->SendMessage(WN_TB_GETBUTTON, (WnWParam)i, (WnLParam)&b)) return false;
        const uint8_t style = b.fsStyle;
        // Images are handed out in button order. If the strip was added at index 8, the first
        // button gets 8 and the next 9; a separator in between takes none and keeps its width.
        if (style == WN_BTNS_BUTTON || style == WN_BTNS_CHECK || style == WN_BTNS_DROPDOWN)
            b.iBitmap = image >= 0 ? image++ : 0;
        if (!first->SendMessage(WN_TB_ADDBUTTONS, 1, (WnLParam)&b)) return false;
        first->SendMessage(WN_TB_AUTOSIZE, 0, 0);
    }
    return true;
}

RcBar *RcToolBarMgr::ShowToolBar(int id) {
    RcResourceGuard guard;
    if (RcGenListEntry *e = Find((RcGenListSlot)(uint32_t)id, SLOT_ID)) {
        if (alive(e)) return barOf(e);
        Remove(e);
    }
    if (!m_window || !m_window->m_hWnd) return nullptr;
    // Tool bars are numbered resources; a widget without one has -1.
    if (id <= 0 || id > 0xFFFF) return nullptr;
    RcBar *bar = NewToolBar(id);
    if (!bar) return nullptr;
    bar->SendMessage(WN_TB_SETEXTENDEDSTYLE, 0, WN_TBSTYLE_EX_DRAWDDARROWS);
    // This has to happen before a merge, because the check runs count positions within this bar
    // alone.
    SetStandardStyles(bar, id);
    if (RcApplication *app = RfApp()) {
        if (WcFont *font = app->GetFont()) {
            bar->SendMessage(WN_WM_SETFONT, (WnWParam)font->m_hObject, 0);
            // The tips window is separate from the bar and has to be given the font itself.
            if (WnWindow tips = (WnWindow)bar->SendMessage(WN_TB_GETTOOLTIPS, 0, 0))
                WnSendMessage(tips, WN_WM_SETFONT, (WnWParam)font->m_hObject, 0);
        }
    }
    // Windows other than frames show all their bars as the first one.
    RcBar *first = nullptr;
    if (m_kind != RC_BAR_FRAME) {
        for (RcGenListEntry *e = Head(); e && !first;) {
            // The successor is fetched before e may be removed. The list is circular, so meeting
            // Head() again marks its end.
            RcGenListEntry *next = e->next == Head() ? nullptr : e->next;
            if (alive(e)) first = barOf(e);
            else Remove(e);
            e = next;
        }
    }
    if (first && MergeInto(first, bar)) {
        // Destroying the window also deletes the RcBar object, so bar is pointed at the shared bar
        // straight away.
        bar->DestroyWindow();
        bar = first;
    } else {
        // From here on a non-null first means that a merge took place; the failure path below
        // relies on it.
        first = nullptr;
    }
    RcGenListEntry *e = Add();
    if (!e) {
        if (!first) bar->DestroyWindow();
        return first;
    }
    e->data[SLOT_ID] = (RcGenListSlot)(uint32_t)id;
    e->data[SLOT_BAR] = reinterpret_cast<RcGenListSlot>(bar);
    e->data[SLOT_SHOWN] = 1;
    // The handle is stored beside the pointer so that alive() can test the window without touching
    // the bar.
    e->data[SLOT_WINDOW] = reinterpret_cast<RcGenListSlot>(bar->m_hWnd);
    return bar;
}

RtStatus RcToolBarMgr::OnToolBarMenu() {
    RcResourceGuard guard;
    if (!m_window || !m_window->m_hWnd || !Head()) return 0;
    WnMenu menu = WnCreatePopupMenu();
    if (!menu) return 0;
    uint32_t item = FIRST_MENU_ITEM;
    RcGenListEntry *e = Head();
    do {
        // A record whose bar has gone still gets an item, with an empty name, which keeps item
        // numbers in step with the records.
        const char *name = alive(e) ? barOf(e)->Name() : "";
        WnAppendMenu(menu, WN_MF_STRING | (e->data[SLOT_SHOWN] ? WN_MF_CHECKED : 0), item++, name);
        e = e->next;
    } while (e && e != Head());
    WnPoint cursor{0, 0};
    WnGetCursorPos(&cursor);
    const int chosen = WnTrackPopupMenu(menu, WN_TPM_RETURNCMD | WN_TPM_NONOTIFY | WN_TPM_RIGHTBUTTON, cursor.x, cursor.y,
                                        0, m_window->m_hWnd, nullptr);
    WnDestroyMenu(menu);
    if (chosen < (int)FIRST_MENU_ITEM) return 0;
    uint32_t k = FIRST_MENU_ITEM;
    e = Head();
    // Repeats the walk that numbered the items: a choice of 1002 stops at the third record.
    do {
        if (k == (uint32_t)chosen) {
            e->data[SLOT_SHOWN] = e->data[SLOT_SHOWN] ? 0 : 1;
            return alive(e) ? ShowControlBar(barOf(e), (int)e->data[SLOT_SHOWN]) : 0;
        }
        ++k;
        e = e->next;
    } while (e && e != Head());
    return 0;
}
