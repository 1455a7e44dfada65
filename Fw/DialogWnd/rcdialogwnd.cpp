// rcdialogwnd.cpp - the window of a framework dialog: a template dialog
// with the container mixin, its row of push buttons along the bottom edge
// (standard and user buttons), the dialog styles resizable, top-most and
// movement disabled, its modal and modeless life, and the create function
// of the basic dialog kind.

#include "quarnfw/rfdialog.h"
#include "quarnfw/rfmenu.h"

#include <cstring>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfdbgfw.h"
#include "quarnfw/rfgenlist.h"
#include "quarnfw/rfhandler.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rfwndmgr.h"
#include "wcctl.h"

namespace {

// The codes are OR-ed together when several steps report, so they act as bit sets. REFUSED,
// NO_MEMORY and NOT_INITIALISED have bit 0x2 set, the bit OnCreateMessage tests, while
// NOT_FOR_MODELESS does not.
constexpr RtStatus NOT_INITIALISED = 0x40000082;
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr RtStatus NOT_FOR_MODELESS = 0x40000000;

// These bits belong to the framework style word that Style() returns, not to the window style.
// RFM_ModifyStyle turns three of them into real window properties.
constexpr uint64_t MODELESS = 0x10, TOP_MOST = 0x20, RESIZABLE = 0x40, NO_MOVE = 0x80, STATUS_BAR = 0x80000;
constexpr uint32_t WM_SETMESSAGESTRING = 0x0362, WM_POPMESSAGESTRING = 0x0375, WM_ENTERIDLE = 0x0121;
constexpr uint32_t MSGF_MENU = 2;
constexpr uint32_t IDLE_PROMPT = 0xE001, FIRST_SYSTEM_PROMPT = 0xEF00;
constexpr uint32_t MENU_CLOSED = 0xFFFF, NO_PROMPT_FLAGS = 0x870;
// The four texts follow in the order of STANDARD_IDS, so button b takes text 9223 + b:
// OnInitDialog reads 9225 for Apply.
constexpr int TEXT_OK = 9223;   // then Cancel, Apply, Help

// The metrics of the layer that sizing uses.
enum : int {
    SM_CXMINTRACK = WN_SM_CXMINTRACK, SM_CYMINTRACK = WN_SM_CYMINTRACK, SM_CXMAXTRACK = WN_SM_CXMAXTRACK,
    SM_CYMAXTRACK = WN_SM_CYMAXTRACK, SM_CXMAXIMIZED = WN_SM_CXMAXIMIZED, SM_CYMAXIMIZED = WN_SM_CYMAXIMIZED
};

// User-button records.
enum { USER_FLAGS = 0, USER_CALLBACK = 1, USER_BUTTON = 2, USER_ID = 3, USER_WIDTH = 4 };

// The position in this table is also the bit number in m_buttonConf and the offset behind the user
// buttons in a row of places. Reordering it would shift the buttons against their bits and their
// texts.
constexpr uint32_t STANDARD_IDS[4] = {RcDialogWnd::ID_OK, RcDialogWnd::ID_CANCEL, RcDialogWnd::ID_APPLY,
                                      RcDialogWnd::ID_HELP};

// The fallback serves when there is no application object, so the layout still gets a usable
// margin.
int metric(int index, int fallback) {
    RcApplication *app = RfApp();
    return app ? app->GetMetrics(index) : fallback;
}

// The bound is half the int range, so the sum of two clamped values, such as a place's x and
// width, still fits: twice 0x3FFFFFFF is 0x7FFFFFFE.
int clampInt(long long v) {
    if (v > 0x3FFFFFFF) return 0x3FFFFFFF;
    if (v < -0x3FFFFFFF) return -0x3FFFFFFF;
    return (int)v;
}

// A place whose width passes 100 pixels is cut to 100, centred in it.
void limitWidth(RcDialogButtonPlace &p) {
    // A place at x 5 with width 194 moves right by 47 and becomes x 52, width 100. Narrower
    // places, negative widths included, pass unchanged.
    if (p.width <= 100) return;
    p.x += (p.width - 100) / 2;
    p.width = 100;
}

}   // namespace

// Most handlers here run Default() first and then add the dialog's own work. Commands and
// notifications do not come through this map but through the OnCommand and OnNotify overrides.
WC_BEGIN_MESSAGE_MAP(RcDialogWnd, WcDialog)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
    WC_ON_MESSAGE(WN_WM_WINDOWPOSCHANGING, OnWindowPosChanging)
    WC_ON_MESSAGE(WN_WM_SETFOCUS, OnSetFocusMessage)
    WC_ON_MESSAGE(WN_WM_MOVE, OnMoveMessage)
    WC_ON_MESSAGE(WN_WM_SIZE, OnSizeMessage)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnDestroyMessage)
    WC_ON_MESSAGE(WN_WM_CREATE, OnCreateMessage)
    WC_ON_MESSAGE(WN_WM_CLOSE, OnCloseMessage)
    WC_ON_MESSAGE(WN_WM_GETMINMAXINFO, OnGetMinMaxInfo)
    WC_ON_MESSAGE(WN_WM_PAINT, OnPaintMessage)
    WC_ON_MESSAGE(WN_WM_INITMENU, OnInitMenuMessage)
    WC_ON_MESSAGE(WN_WM_MENUSELECT, OnMenuSelectMessage)
    WC_ON_MESSAGE(WM_ENTERIDLE, OnEnterIdleMessage)
    WC_ON_MESSAGE(WM_SETMESSAGESTRING, OnSetMessageString)
    WC_ON_MESSAGE(WM_POPMESSAGESTRING, OnPopMessageString)
    WC_ON_MESSAGE(WN_WM_PARENTNOTIFY, OnParentNotifyMessage)
WC_END_MESSAGE_MAP()

RcDialogWnd::RcDialogWnd(RcDialogWindow *dialogWindow, WcWnd *parent, uint64_t style)
    : WcDialog(TEMPLATE, parent), RcBaseWnd(style, 4), m_dialogWindow(dialogWindow) {}

// Used for modeless dialogs: the template and the parent are given later, in the Create call of
// RfCreateDialogBasic.
RcDialogWnd::RcDialogWnd(uint64_t style) : RcBaseWnd(style, 4) {}

// For a window that was destroyed normally the row is already gone. freeRow leaves both pointers
// null, so this second call does nothing; it matters when the window was never created.
RcDialogWnd::~RcDialogWnd() { freeRow(); }

void RcDialogWnd::freeRow() {
    if (m_userButtons) {
        // The head is fetched anew on each turn because Remove takes away the entry just used. The
        // button is deleted first, as the entry holds the pointer to it.
        for (RcGenListEntry *e = m_userButtons->Head(); e; e = m_userButtons->Head()) {
            delete reinterpret_cast<WcButton *>(e->data[USER_BUTTON]);
            m_userButtons->Remove(e);
        }
        delete m_userButtons;
        m_userButtons = nullptr;
    }
    if (m_spacing) RiDeallocate(m_spacing);
    m_spacing = nullptr;
}

void RcDialogWnd::SetTitle(const char *title) { m_title = title ? title : ""; }

// Runs the base initialisation once. The flag is set before the call, so later calls return 0
// whatever the first one returned; the first caller must look at the status.
RtStatus RcDialogWnd::InitDialogBase() {
    if (m_baseInitialised) return 0;
    m_baseInitialised = 1;
    return InitBase();
}

// Writes at most capacity handles in list order and returns how many entries it passed. With a
// null out it just counts, still up to capacity.
unsigned RcDialogWnd::GetUserButtons(WnWindow *out, unsigned capacity) const {
    unsigned n = 0;
    const RcGenListEntry *head = m_userButtons ? m_userButtons->Head() : nullptr;
    for (const RcGenListEntry *e = head; e && n < capacity;) {
        if (out) out[n] = WcGetSafeHwnd(reinterpret_cast<WcButton *>(e->data[USER_BUTTON]));
        ++n;
        // The list is a ring: the entry after the last is the head again, and that ends the walk.
        e = e->next == head ? nullptr : e->next;
    }
    return n;
}

// ------------------------------------------------------------ button row

unsigned RcDialogWnd::ButtonRow(int width, int m0, uint32_t config, unsigned userCount, const int32_t *spacing,
                                RcDialogButtonPlace *out, int *mode) {
    // The caller provides userCount + 4 places: the user buttons first, then OK, Cancel, Apply and
    // Help. User buttons are shown in all cases, standard ones by their bit in config.
    const unsigned total = userCount + 4;
    for (unsigned k = 0; k < total; ++k) out[k] = RcDialogButtonPlace{k < userCount ? 1 : 0, 0, 0};
    unsigned count = userCount;
    for (int b = 0; b < 4; ++b)
        if (config & (1u << b)) {
            out[userCount + b].shown = 1;
            ++count;
        }
    if (mode) *mode = 3;
    if (count == 0) return 0;

    // The spacings, when the block holds any sensible ones.
    const int spacings = spacing && spacing[0] >= 1 ? spacing[0] - 1 : -1;
    int leadingNegative = 0;
    while (leadingNegative < spacings && spacing[1 + leadingNegative] < 0) ++leadingNegative;
    bool negative = false;
    long long sum = 0;
    for (int k = 1; k <= spacings; ++k) {
        negative = negative || spacing[k] < 0;
        sum += spacing[k];
    }
    // Rule 1 is chosen by any negative spacing. Rule 2 needs a start and a span for each shown
    // button and a positive sum, which is later the divisor. Anything else, such as a block too
    // short for the row, falls back to the even spread of rule 3.
    int rule = 3;
    if (spacings >= 0 && negative) rule = 1;
    else if (spacings >= 0 && sum > 0 && (unsigned)(spacings / 2) >= count) rule = 2;
    if (mode) *mode = rule;

    const long long free = (long long)width - 8;
    // Hidden places use up no slot: k walks all places, while i counts the shown ones and sets the
    // position. With OK and Help alone, Help stands in slot 1.
    unsigned i = 0;   // buttons placed so far
    for (unsigned k = 0; k < total; ++k) {
        RcDialogButtonPlace &p = out[k];
        if (!p.shown) continue;
        // Wide slots become 100 and the row splits: the first leadingNegative + 1 buttons stay
        // left, the rest go to the right end. For width 608, margin 3, three buttons and no
        // leading negative, x is 5, 400 and 500, with width 94 for each. Slots under 50 wide all
        // line up from the left.
        if (rule == 1) {
            long long w = free / (long long)count;
            if (w > 50) w = 100;
            if (w >= 50 && (int)i > leadingNegative) p.x = clampInt((long long)width - w * (long long)(count - i) - 8);
            else p.x = clampInt(m0 + 2 + w * (long long)i);
            p.width = clampInt(w - 2 * m0);
        } else if (rule == 2) {
            // Starts and spans count in units from the left edge; a start is not added to the
            // previous one. For width 408, margin 3 and block {5, 0, 1, 2, 1}, the unit is 400 / 4
            // = 100, so two buttons get x 5 and 205, with width 94 each.
            const long long unit = free / sum;
            const long long start = spacing[1 + 2 * i], span = spacing[2 + 2 * i];
            p.x = clampInt(unit * start + m0 + 2);
            p.width = clampInt(unit * span - 2 * m0);
            limitWidth(p);
        } else {
            // Plain spreading shares the width evenly: four buttons in width 808 with margin 3
            // have slots of 200, and each 194 wide button is cut to 100 and centred in its slot,
            // the first at x 52. Compact shrinks the slot to 106 instead, so the buttons sit side
            // by side from x 5.
            long long w = free / (long long)count, offset = 0;
            if (config & BUTTONS_COMPACT) {
                if (w - 2 * m0 > 100) w = 2 * m0 + 100;
            } else if (config & BUTTONS_RIGHT) {
                if (w - 2 * m0 > 100) w = 2 * m0 + 100;
                // The whole row moves right by what the slots leave over: with width 808 and four
                // slots of 106 that is 376, so the first button starts at x 381 and the last ends
                // at 799.
                offset = (long long)width - w * (long long)count - 8;
            }
            p.x = clampInt(offset + m0 + 2 + w * (long long)i);
            p.width = clampInt(w - 2 * m0);
            limitWidth(p);
        }
        ++i;
    }
    return count;
}

// Takes strips off the client rectangle for the bars and the button row, and leaves in it what
// remains for the layout. ReDraw hands that remainder to the window manager, so the order of the
// steps decides who gets which edge.
RtStatus RcDialogWnd::ArrangeToolBars(WnRect *client, int show) {
    RcResourceGuard guard;
    if (!client || !m_hWnd) return 0;
    // The status bar and the tool bars take their strips first.
    RtStatus result = 0;
    if (m_statusBar) {
        if (show) m_statusBar->ModifyStyle(0, WN_WS_VISIBLE);
        result = ArrangeStatusBar(client);
    }
    if (m_toolBarMgr) {
        result |= m_toolBarMgr->ArrangeToolBars(client, show);
    } else if (m_statusBar) {
        // Without a tool bar manager nobody has taken the bars off the rectangle yet. The query
        // computes the remainder into client without moving anything; the call after it does the
        // moving.
        RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, 0, WC_REPOS_QUERY, client, nullptr, true);
    }
    RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, 0, WC_REPOS_DEFAULT, nullptr, nullptr, true);

    WcWnd *ok = GetDlgItem((int)ID_OK);
    // A template without an OK button has no button row, so no strip is reserved.
    if (!ok) return result;
    const unsigned users = m_userButtons ? (unsigned)m_userButtons->Count() : 0;
    const unsigned standard = (unsigned)__builtin_popcount(m_buttonConf & 0xF);
    // With no button to show, the standard ones are shrunk to nothing and the client keeps its
    // full height.
    if (users + standard == 0) {
        for (uint32_t id : STANDARD_IDS)
            if (WcWnd *b = GetDlgItem((int)id)) b->MoveWindow(0, 0, 0, 0, true);
        return result;
    }
    const int m0 = metric(RC_METRIC_MARGIN_X, 3), m1 = metric(RC_METRIC_MARGIN_Y, 3);
    // Measured once, from the OK button as the template made it. Later layouts resize that button,
    // even to zero, so measuring again would give a wrong row. A button 23 high with margin 3
    // gives a row of 29, and the placing below gets back to 23.
    if (m_rowHeight == 0) {
        WnRect r{};
        ok->GetWindowRect(&r);
        m_rowHeight = (r.bottom - r.top) + 2 * m1;
    }
    client->bottom -= m_rowHeight;
    WnRect window{};
    GetWindowRect(&window);
    const int width = window.right - window.left;
    // The strip is painted over before the buttons move, so no trace of their old places stays
    // between them. Adding 1 to a system colour index is the Windows way to pass it as a brush.
    if (WnDc dc = WnGetDC(m_hWnd)) {
        WnRect strip{0, client->bottom, width, client->bottom + m_rowHeight};
        WnFillRect(dc, &strip, (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1));
        WnReleaseDC(m_hWnd, dc);
    }

    // Rows of up to 64 user buttons use the stack. Longer ones are allocated, and failure there
    // returns with the strip already taken from client and the buttons left where they were.
    RcDialogButtonPlace places[64 + 4];
    RcDialogButtonPlace *row = places;
    RcDialogButtonPlace *many = nullptr;
    if (users > 64) {
        many = static_cast<RcDialogButtonPlace *>(RiAllocate(sizeof(RcDialogButtonPlace) * (users + 4)));
        if (!many) return result | NO_MEMORY;
        row = many;
    }
    int mode = 3;
    ButtonRow(width, m0, m_buttonConf, users, m_spacing, row, &mode);

    const int y = client->bottom + m1, height = m_rowHeight - 2 * m1;
    const WnWParam font = Font() ? (WnWParam)Font()->m_hObject : 0;
    auto place = [&](WcWnd *button, const RcDialogButtonPlace &p, bool user) {
        if (!button || !button->m_hWnd) return;
        // A hidden button is shrunk to nothing instead of being destroyed, so a later change of
        // the button bits can bring it back.
        if (!p.shown) {
            button->MoveWindow(0, 0, 0, 0, true);
            return;
        }
        button->MoveWindow(p.x, y, p.width < 0 ? 0 : p.width, height < 0 ? 0 : height, true);
        WnInvalidateRect(button->m_hWnd, nullptr, 1);
        // Under rule 1 the standard buttons keep the font they have; user buttons get the dialog
        // font under all rules.
        if (font && (mode != 1 || user)) button->SendMessage(WN_WM_SETFONT, font, 1);
    };
    unsigned k = 0;
    const RcGenListEntry *head = m_userButtons ? m_userButtons->Head() : nullptr;
    for (const RcGenListEntry *e = head; e && k < users; ++k) {
        place(reinterpret_cast<WcButton *>(e->data[USER_BUTTON]), row[k], true);
        e = e->next == head ? nullptr : e->next;
    }
    for (int b = 0; b < 4; ++b) place(GetDlgItem((int)STANDARD_IDS[b]), row[users + b], false);
    if (many) RiDeallocate(many);
    return result;
}

// Does nothing and returns 0 until there is a window, a window manager and an active dialog, so
// the many callers here may ask for it at any stage of the dialog's life.
RtStatus RcDialogWnd::ReDraw(int flag) {
    RcResourceGuard guard;
    if (!m_wndMgr || !IsActive() || !m_hWnd) return 0;
    WnRect client{};
    GetClientRect(&client);
    const RtStatus status = ArrangeToolBars(&client, flag);
    return status | m_wndMgr->ReDraw(&client, flag);
}

RtStatus RcDialogWnd::RFM_SetFont(WcFont *font) {
    RcBaseWnd::RFM_SetFont(font);
    return ReDraw(1);
}

// --------------------------------------------------------- user buttons

RtStatus RcDialogWnd::userButton(const RtUserButtonConf *conf) {
    if (!conf) return REFUSED;
    // The list is made with the first request and kept until freeRow.
    if (!m_userButtons && !(m_userButtons = new RcGenListHdlr(USER_WIDTH))) return NO_MEMORY;
    // Bit 0x1 adds and bit 0x2 removes; with both set the button is added. The button is created
    // with no size, and the closing ReDraw gives it its place.
    if (conf->flags & 0x1) {
        const uint32_t id = m_nextUserId++;
        auto *button = new (std::nothrow) WcButton;
        if (!button || !button->Create(conf->label ? conf->label : "", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_PUSHBUTTON,
                                       WnRect{0, 0, 0, 0}, this, id)) {
            // The number goes back on failure, so the next button tried gets the same id.
            --m_nextUserId;
            delete button;
            return NO_MEMORY;
        }
        RcGenListEntry *e = m_userButtons->Add();
        if (!e) {
            --m_nextUserId;
            delete button;
            return NO_MEMORY;
        }
        e->data[USER_FLAGS] = conf->flags;
        e->data[USER_CALLBACK] = reinterpret_cast<RcGenListSlot>(conf->callback);
        e->data[USER_BUTTON] = reinterpret_cast<RcGenListSlot>(button);
        e->data[USER_ID] = id;
        return ReDraw(1);
    }
    if (conf->flags & 0x2) {
        // The callback is the key for removal, so of several buttons sharing one callback a single
        // call removes one. An unknown callback is no error; the dialog is just laid out again.
        if (RcGenListEntry *e = m_userButtons->Find(reinterpret_cast<RcGenListSlot>(conf->callback), USER_CALLBACK)) {
            delete reinterpret_cast<WcButton *>(e->data[USER_BUTTON]);
            m_userButtons->Remove(e);
        }
        return ReDraw(1);
    }
    return 0;
}

// ------------------------------------------------------- styles, controls

RtStatus RcDialogWnd::RFM_ModifyControl(uint32_t id, void *value, int flag) {
    RcResourceGuard guard;
    RtStatus status = 0;
    switch (id) {
    case RcDialogWindow::CONTROL_MODAL_WIDGETS:
        if (Style() & MODELESS) status = NOT_FOR_MODELESS;
        else m_modalWidgets = reinterpret_cast<RcModalWidgetFunc>(value);
        break;
    case RcDialogWindow::CONTROL_BUTTONS:
        // The bits are stored even before the window exists, and the first layout then uses them.
        // The low four choose the standard buttons; ButtonRow also reads the compact and
        // right-aligned flags from this value.
        m_buttonConf = (uint32_t)(uintptr_t)value;
        if (m_hWnd) status = ReDraw(1);
        break;
    case RcDialogWindow::CONTROL_USER_BUTTON:
        // A user button is a child window and needs its parent, so unlike the other settings it
        // cannot be given in advance.
        status = m_hWnd ? userButton(static_cast<const RtUserButtonConf *>(value)) : NOT_INITIALISED;
        break;
    case RcDialogWindow::CONTROL_BUTTON_SPACING: {
        // The block is copied, so the caller keeps its own. The old copy goes first: a null value,
        // a bad length or a failed allocation all lead back to the even spread.
        if (m_spacing) RiDeallocate(m_spacing);
        m_spacing = nullptr;
        // A block shorter than its own length field is no block.
        const auto *given = static_cast<const int32_t *>(value);
        if (given && given[0] >= 1) {
            m_spacing = static_cast<int32_t *>(RiAllocate(sizeof(int32_t) * (size_t)given[0]));
            if (m_spacing) std::memcpy(m_spacing, given, sizeof(int32_t) * (size_t)given[0]);
            else status = NO_MEMORY;
        }
        status |= ReDraw(1);
        break;
    }
    default: break;
    }
    return status | RcBaseWnd::RFM_ModifyControl(id, value, flag);
}

RtStatus RcDialogWnd::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    RcResourceGuard guard;
    // A bit present in both masks counts as added, since the tests below look at add first.
    const uint64_t changed = remove | add;
    if ((changed & RESIZABLE) && m_hWnd) {
        if (add & RESIZABLE) {
            ModifyStyle(0, WN_WS_THICKFRAME, WN_SWP_FRAMECHANGED);
            ModifyStyle(0, WN_WS_MAXIMIZEBOX, WN_SWP_FRAMECHANGED);
        } else {
            ModifyStyle(WN_WS_THICKFRAME, 0, WN_SWP_FRAMECHANGED);
            ModifyStyle(WN_WS_MAXIMIZEBOX, 0, WN_SWP_FRAMECHANGED);
        }
        if (m_statusBar) ReCreateStatusBar();
    }
    // Nothing is changed on the window for this style. The flag works through OnWindowPosChanging
    // and OnInitMenuMessage.
    if (changed & NO_MOVE) m_noMove = (add & NO_MOVE) ? 1 : 0;
    // Only the band changes: the dialog keeps its place and size.
    if ((changed & TOP_MOST) && m_hWnd)
        SetWindowPos((add & TOP_MOST) ? WN_HWND_TOPMOST : WN_HWND_NOTOPMOST, 0, 0, 0, 0,
                     WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOACTIVATE | WN_SWP_FRAMECHANGED);
    return RcBaseWnd::RFM_ModifyStyle(remove, add);
}

// ------------------------------------------------------ window messages

WnResult RcDialogWnd::OnFrameworkMessage(WnWParam wParam, WnLParam lParam) {
    return RFM_MsgMapTranslate(wParam, lParam);
}

WnResult RcDialogWnd::OnWindowPosChanging(WnWParam, WnLParam lParam) {
    // Acts on all position changes, those made by the program too, but blocks the move alone: size
    // and order still change.
    if (m_noMove)
        if (auto *pos = reinterpret_cast<WnWindowPos *>(lParam)) pos->flags |= WN_SWP_NOMOVE;
    return Default();
}

WnResult RcDialogWnd::OnSetFocusMessage(WnWParam, WnLParam) {
    const WnResult r = Default();
    if (RcApplication *app = RfApp()) app->UpdateControls();
    return r;
}

WnResult RcDialogWnd::OnMoveMessage(WnWParam, WnLParam lParam) {
    const WnResult r = Default();
    // The coordinates are read as signed values, since a window on a screen left of or above the
    // main one has negative ones.
    if (RcHandler *handler = GetHandler())
        handler->OnWindowMove(this, WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam));
    return r;
}

WnResult RcDialogWnd::OnSizeMessage(WnWParam, WnLParam lParam) {
    const WnResult r = Default();
    // The layout is done before the handler hears of the new size, so the handler finds the
    // controls already in place.
    ReDraw(1);
    if (IsActive())
        if (RcHandler *handler = GetHandler()) handler->OnWindowSize(this, WN_LOWORD(lParam), WN_HIWORD(lParam));
    return r;
}

WnResult RcDialogWnd::OnCreateMessage(WnWParam, WnLParam) {
    // Returning -1 from WM_CREATE makes Windows give up the creation. Other status bits from the
    // layout are let through.
    if (Default() == -1) return -1;
    // Without its layout the dialog cannot be.
    if (InitDialogBase() & 0x2) return -1;
    return 0;
}

WnResult RcDialogWnd::OnGetMinMaxInfo(WnWParam, WnLParam lParam) {
    const WnResult r = Default();
    auto *info = reinterpret_cast<WnMinMaxInfo *>(lParam);
    // Dialogs that are not resizable keep the limits Default() set.
    if (info && (Style() & RESIZABLE)) {
        info->maxSize = WnPoint{WnGetSystemMetrics(SM_CXMAXIMIZED), WnGetSystemMetrics(SM_CYMAXIMIZED)};
        info->maxPosition = WnPoint{0, 0};
        info->minTrackSize = WnPoint{WnGetSystemMetrics(SM_CXMINTRACK), WnGetSystemMetrics(SM_CYMINTRACK)};
        info->maxTrackSize = WnPoint{WnGetSystemMetrics(SM_CXMAXTRACK), WnGetSystemMetrics(SM_CYMAXTRACK)};
    }
    return r;
}

// The button row and the layout's decorations, on the paint context.
WnResult RcDialogWnd::OnPaintMessage(WnWParam, WnLParam) {
    return PaintContainer(false);
}

WnResult RcDialogWnd::OnInitMenuMessage(WnWParam wParam, WnLParam) {
    const WnResult r = Default();
    auto handle = reinterpret_cast<WnMenu>(wParam);
    if (!handle) return r;
    // The handler may end the dialog: nothing of it is read after that.
    const WnWindow self = m_hWnd;
    if (RcHandler *handler = GetHandler()) {
        RcMenu menu(WcMenu::FromHandle(handle));
        handler->OnInitMenu(menu);
        // Both tests are needed: the handle value could by now belong to another window, so it
        // must also still map to this object. The comparison reads no member.
        if (!WnIsWindow(self) || WcWnd::FromHandlePermanent(self) != this) return r;
    }
    // A dialog that cannot move offers no Move.
    if (m_noMove) WnEnableMenuItem(handle, WN_SC_MOVE, WN_MF_BYCOMMAND | WN_MF_GRAYED);
    return r;
}

WnResult RcDialogWnd::OnMenuSelectMessage(WnWParam wParam, WnLParam lParam) {
    const WnResult r = Default();
    const uint32_t item = WN_LOWORD(wParam), flags = WN_HIWORD(wParam);
    const WnWindow self = m_hWnd;
    if (RcHandler *handler = GetHandler()) {
        RcMenu menu(WcMenu::FromHandle(reinterpret_cast<WnMenu>(lParam)));
        handler->OnMenuSelect(item, flags, menu);
        if (!WnIsWindow(self) || WcWnd::FromHandlePermanent(self) != this) return r;
    }
    // Windows reports a closed menu with flags 0xFFFF and no menu handle. The idle prompt is shown
    // at once here, as no further menu idle message will come to do it.
    if (flags == MENU_CLOSED && !lParam) {
        m_trackedMessage = IDLE_PROMPT;
        showPrompt(IDLE_PROMPT);
    } else if (item == 0 || (flags & NO_PROMPT_FLAGS)) {
        m_trackedMessage = 0;
    } else if (item >= WN_SC_SIZE && item < 0xF1F0) {
        m_trackedMessage = FIRST_SYSTEM_PROMPT + (item - WN_SC_SIZE) / 16;
    } else {
        m_trackedMessage = item;
    }
    return r;
}

// Sets both the tracked and the shown number, so the idle handler sees no difference and does not
// show the text again. The previous number is the return value and becomes the answer to the
// message-string messages.
RtStatus RcDialogWnd::showPrompt(uint32_t id) {
    ShowPromptText(id);
    const uint32_t previous = m_shownMessage;
    m_trackedMessage = m_shownMessage = id;
    return previous;
}

WnResult RcDialogWnd::OnSetMessageString(WnWParam wParam, WnLParam) { return (WnResult)showPrompt((uint32_t)wParam); }

WnResult RcDialogWnd::OnPopMessageString(WnWParam wParam, WnLParam) { return (WnResult)showPrompt((uint32_t)wParam); }

WnResult RcDialogWnd::OnEnterIdleMessage(WnWParam wParam, WnLParam) {
    // OnMenuSelectMessage mostly just notes the item; the text appears here, once the menu is
    // idle. Running quickly through a menu therefore does not redraw the prompt for each item
    // passed.
    if (wParam == MSGF_MENU && m_trackedMessage != m_shownMessage) showPrompt(m_trackedMessage);
    return Default();
}

WnResult RcDialogWnd::OnParentNotifyMessage(WnWParam wParam, WnLParam lParam) {
    BaseWndOnParentNotify(wParam, lParam);
    return 0;
}

bool RcDialogWnd::OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) {
    const auto *header = reinterpret_cast<const WnNmHdr *>(lParam);
    // Notification codes are negative numbers kept in an unsigned field, hence the cast before
    // comparing.
    if (header && (int32_t)header->code == WN_TTN_NEEDTEXT && header->idFrom <= 0xFFFF) {
        const WnResult r = ToolTipText(lParam);
        if (result) *result = r;
        return true;
    }
    if (header && (int32_t)header->code == WN_TBN_DROPDOWN) {
        // A drop-down button of a tool bar: the handler gets the press.
        const auto *tb = reinterpret_cast<const WnNmToolbar *>(lParam);
        // A sender that is no RcBar gives a null pointer here, and the handler is still called,
        // with a wrapper around null.
        auto *bar = dynamic_cast<RcBar *>(WcWnd::FromHandlePermanent(header->hwndFrom));
        const RtStatus status = OnButtonPress(bar, (uint32_t)tb->iItem);
        if (result) *result = (WnResult)status;
        return true;
    }
    return WcDialog::OnNotify(wParam, lParam, result);
}

RtStatus RcDialogWnd::OnButtonPress(RcBar *bar, uint32_t command) {
    RcResourceGuard guard;
    RcHandler *handler = GetHandler();
    if (!handler) return 0;
    RcToolBar wrapper(static_cast<void *>(bar));
    return handler->OnButtonPress(wrapper, command);
}


// ------------------------------------------------------------- commands

bool RcDialogWnd::OnCommand(WnWParam wParam, WnLParam lParam) {
    const bool answer = WcDialog::OnCommand(wParam, lParam);
    // A high word of 0 means a menu choice or a button click; other notifications of controls end
    // here. The base class has run first and may have closed the window, so the handle is tested
    // too.
    if (WN_HIWORD(wParam) != 0 || !m_hWnd) return answer;
    const uint32_t command = WN_LOWORD(wParam);
    const bool modeless = (Style() & MODELESS) != 0;
    RcHandler *handler = GetHandler();
    switch (command) {
    case ID_OK:
    case ID_CANCEL:
        if (handler) {
            if (command == ID_OK) handler->OnOK();
            else handler->OnCancel();
        }
        // The handler may have closed the dialog itself; then there is nothing left to end.
        if (!m_hWnd) return answer;
        if (modeless) {
            // The window's end deletes this object.
            DestroyWindow();
            return true;
        }
        // A modal dialog ends through the base class, which lets the modal run return. Its object
        // lives on, as PostNcDestroy leaves it alone.
        if (command == ID_OK) WcDialog::OnOK();
        else WcDialog::OnCancel();
        return answer;
    case ID_APPLY:
        if (handler) handler->OnApply();
        return answer;
    case ID_HELP:
        if (handler) handler->OnHelp();
        return answer;
    default: break;
    }
    if (m_userButtons)
        if (RcGenListEntry *e = m_userButtons->Find(command, USER_ID)) {
            // User buttons are found by the id given at creation. A button without a callback
            // still counts as answered, so its command does not reach OnMenuPress.
            if (auto callback = reinterpret_cast<RtStatus (*)(RcDialogWnd *)>(e->data[USER_CALLBACK])) callback(this);
            return answer;
        }
    // A menu or accelerator command no button answers.
    if (!lParam && handler) handler->OnMenuPress(command);
    return answer;
}

// ------------------------------------------------------------ life cycle

bool RcDialogWnd::OnInitDialog() {
    WcDialog::OnInitDialog();
    // Does nothing when OnCreateMessage has already done the initialisation.
    InitDialogBase();
    if (GetDlgItem((int)ID_OK))
        for (int b = 0; b < 4; ++b) {
            WcString text;
            // Where the catalogue has no text, the button keeps the one from the template.
            if (RfGetNotifyResourceString(TEXT_OK + b, text) == 0) WnSetDlgItemText(m_hWnd, (int)STANDARD_IDS[b], text);
        }
    RtStatus status = 0;
    // A modal dialog gets its window only when it is run, so what needs one waits until here:
    // registration, font, styles, title, widgets and status bar. For a modeless dialog
    // RfCreateDialogBasic sets title and status bar after Create.
    if (!(Style() & MODELESS)) {
        RcApplication *app = RfApp();
        if (m_dialogWindow && app) {
            RtEntity *e = RfDialogEntityCreate(this);
            m_dialogWindow->SetEntityRep(e);
            if (!e) status = NO_MEMORY;
            status |= app->AddDialog(m_dialogWindow);
        } else {
            status = REFUSED;
        }
        if (app && app->GetFont())
            RfSendGenMsgToWindow(this, RFM_ID_SETFONT, (RtMessageValue)app->GetFont(), 0, 0, 0);
        // Applies the style bits given at construction, when there was no window to carry them.
        RFM_ModifyStyle(0, Style());
        SetWindowText(m_title);
        if (status == 0) {
            // A function set through CONTROL_MODAL_WIDGETS replaces the dialog's own
            // AddModalWidgets. Status 0 implies that m_dialogWindow is set, as the branch above
            // refuses a null one.
            const RtStatus widgets = m_modalWidgets ? m_modalWidgets(m_dialogWindow) : m_dialogWindow->AddModalWidgets();
            if (widgets != 0) status = widgets;
        }
        if (status == 0 && (Style() & STATUS_BAR)) ShowStatusBar(1);
    }
    if (status == 0 && m_hWnd) RfSendGenMsgToWindow(this, RFM_ID_SETACTIVE, 1, 1, 0, 0);
    if (m_hWnd) Invalidate(true);
    return true;
}

WnResult RcDialogWnd::OnCloseMessage(WnWParam, WnLParam) {
    PrepareClose();
    const bool modeless = (Style() & MODELESS) != 0;
    const WnResult r = Default();
    // The window's end deletes a modeless dialog's object.
    if (modeless && m_hWnd) DestroyWindow();
    return r;
}

WnResult RcDialogWnd::OnDestroyMessage(WnWParam, WnLParam) {
    // The handler is told while the user buttons still exist; they are freed before the default
    // handling of the destruction.
    if (RcHandler *handler = GetHandler()) handler->OnPreDestroyWindow();
    freeRow();
    return Default();
}

void RcDialogWnd::OnDestroyDialog() {
    if (RcHandler *handler = GetHandler()) handler->OnDestroyDialog();
}

void RcDialogWnd::PostNcDestroy() {
    // A modal dialog's object belongs to the run of its framework dialog.
    if (!(Style() & MODELESS)) return;
    OnDestroyDialog();
    // A window that failed its creation leaves the object to its creator.
    if (!m_inCreate) delete this;
}

// ------------------------------------------------------- create function

RtStatus RfCreateDialogBasic(RcBaseWindow *object, WcWnd *parent, const char *title, uint64_t style, uint32_t) {
    RcResourceGuard guard;
    auto *dialog = dynamic_cast<RcDialogWindow *>(object);
    if (!dialog) return REFUSED;
    RcDialogWnd *window = nullptr;
    if (style & MODELESS) {
        window = new RcDialogWnd(style);
        if (!window) return NO_MEMORY;
        // Without this mark a Create that fails after making the window would let PostNcDestroy
        // delete the object, and the delete below would be a second one.
        window->SetInCreate(1);
        const bool made = window->Create(RcDialogWnd::TEMPLATE, parent);
        window->SetInCreate(0);
        // A dialog without its window is no dialog: the caller resets and
        // reports.
        if (!made || !window->m_hWnd) {
            delete window;
            return REFUSED;
        }
        if (style & STATUS_BAR) window->ShowStatusBar(1);
        window->SetWindowText(title ? title : "");
    } else {
        // No window is made yet. The title is stored in the object, and OnInitDialog shows it once
        // the modal run creates the window.
        window = new RcDialogWnd(dialog, parent, style);
        if (!window) return NO_MEMORY;
        window->SetTitle(title);
    }
    dialog->SetWindow(window);
    return 0;
}
