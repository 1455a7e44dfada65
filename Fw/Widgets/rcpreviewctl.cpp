// rcpreviewctl.cpp - the preview control: the window of the preview widget,
// with its engine, progress strip, context menu and message routing.

#include <cmath>
#include <new>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfpopup.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfpreviewctl.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rfwindows.h"

namespace {

// PV_REFUSED and PV_NO_MEMORY both have bit 0x2 set, and RfCreatePreview tests that bit to tell a
// failed Initialise from a good one. PV_NO_PARENT and the plain 18 further down are not both of
// that kind: 0x40000000 lacks the bit, so code that tests only 0x2 takes it for success.
constexpr RtStatus PV_REFUSED = 0x40000002;
constexpr RtStatus PV_NO_MEMORY = 0x40000006;
constexpr RtStatus PV_NO_PARENT = 0x40000000;
constexpr RtStatus PV_PERCENT_OUT_OF_RANGE = 18;
constexpr uint16_t PV_KIND_CONTROL_WINDOW = 11;
constexpr int PV_TOOL_BAR = 558, PV_MENU_RESOURCE = 8, PV_PREVIEW_MENU = 1;
constexpr uint32_t PV_STRIP_ID = 8888, PV_BUTTON_ID = 8889;
constexpr const char *PV_BUTTON_TEXT = "Render Now";

constexpr uint64_t PV_STYLE_PAINT_BACKGROUND = 1ull << 17, PV_STYLE_MODEL_VIEW = 1ull << 18,
                   PV_STYLE_FIT = 1ull << 19, PV_STYLE_MENU = 1ull << 20, PV_STYLE_MAIN_THREAD = 1ull << 21,
                   PV_STYLE_ACTIVE_UPDATE = 1ull << 22, PV_STYLE_NO_UPDATE_RENDER = 1ull << 23;

// Session-view variables.
constexpr RtNat32 PV_SV_VIEW = 0xB0800Du, PV_SV_STYLE = 0xB0800Bu, PV_SV_DRIVER = 0xB08017u,
                  PV_SV_DEVICE = 0xB08018u, PV_SV_STANDARD_STATE = 0xB00038u, PV_SV_ACTIVE_STATE = 0xB00039u,
                  PV_SV_AUTO_STATE = 0xB0003Au;
// Pending-update bits of a render-style holder's state.
constexpr uint32_t PV_STATE_PENDING = 0x1u | 0x40u;

constexpr uint32_t PV_UPDATE_OBJECT = 0xC0062u;
constexpr uint32_t PV_CHANGED_SESSION_VIEW = 0x100000u;
constexpr RtNat32 PV_TYPE_SESSION = 12;
constexpr uint32_t PV_OBJECT_SCENE = 253;
constexpr uint32_t PV_ACTION_MENU = 11;
constexpr int32_t PV_NOTICE_CLIENT_ITEM = 8016;
// Application records' commands are their identifiers raised by this base.
constexpr uint32_t PV_RECORD_BASE = 10000;
constexpr double PV_NO_RATIO = 999999.0;

// The preview menu: what each command shows or flips, the mask bit that
// keeps it in the menu.
struct PvObjectItem {
    // maskBit is tested against m_menuItems when the menu is trimmed. object is what
    // runMenuCommand hands to SetPreviewObject, and what setMenuChecks compares with the engine's
    // current object.
    uint32_t command, maskBit, object;
};
constexpr PvObjectItem PV_OBJECT_ITEMS[] = {
    {1037, 0x8, 253},  {1070, 0x10, 254}, {1096, 0x400, 20}, {1103, 0x1000, 22}, {1038, 0x40, 13},
    {1039, 0x20, 11},  {1040, 0x100, 12}, {1041, 0x80, 10},  {1044, 0x4, 1},
};
struct PvStyleItem {
    uint32_t command, maskBit, styleBit;
    // Tells which state of the style bit shows a check mark. With false the item is checked while
    // the bit is clear: command 1043 is checked when 0x20 is absent, while 1080 is checked when
    // 0x8000 is present.
    bool checkedWhenSet;
};
constexpr PvStyleItem PV_STYLE_ITEMS[] = {
    {1043, 0x2, 0x20, false},
    {1042, 0x1, 0x80, false},
    {1080, 0x200, 0x8000, true},
    {1099, 0x800, 0x40, true},
};

// Maps an update method to the flag RFM_Refresh uses to choose a state variable: 1 gives 0x10, 2
// gives 0x8, and any other value gives 0x1.
uint32_t pvMethodFlag(int method) { return method == 1 ? 0x10u : method == 2 ? 0x8u : 0x1u; }

// On a null entity or a failed read, *bits keeps its old value. Callers therefore set it to 0
// first, so that a failed read looks like a state with no bits set.
bool pvReadBits(RtEntity *entity, RtNat32 id, uint32_t *bits) {
    RtData value{};
    if (!entity || RiEntityGetVariable(entity, id, &value) != 0) return false;
    *bits = value.u.n32;
    return true;
}

// Only bit 0x2 of a hook's answer ends the default handling: an answer of 3 stops it, an answer of
// 1 does not.
bool pvHandled(unsigned answer) { return (answer & 0x2u) != 0; }

bool pvIsSeparator(const rclickmenu &record) {
    // The type field of a menu item only counts when the mask declares it, so the mask is tested
    // before the separator bit.
    return (record.info.mask & (WN_MIIM_TYPE | WN_MIIM_FTYPE)) && (record.info.type & WN_MFT_SEPARATOR);
}

bool pvObjectChecked(uint32_t command, uint32_t object, uint32_t itemObject) {
    // Command 1037 also stands for the unset object 0 and for objects from 256 up, so object 300
    // checks this item although the table lists 253. The other commands need an exact match.
    if (command == 1037) return object == 253 || object == 0 || object >= 256;
    return object == itemObject;
}

// Application metric 6 set for the duration of a request when the control
// renders in the calling thread, and restored after.
class PvCallingThread {
public:
    explicit PvCallingThread(int on) : m_app(RfApp()) {
        if (!m_app) return;
        // The old value is read whether or not the metric is about to change, because the
        // destructor writes it back in both cases. With on equal to 0 the metric simply keeps its
        // value.
        m_saved = m_app->GetMetrics(RC_METRIC_RENDER_IN_CALLER);
        if (on) m_app->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1);
    }
    ~PvCallingThread() {
        if (m_app) m_app->SetMetrics(RC_METRIC_RENDER_IN_CALLER, m_saved);
    }
    // A copy would have its own destructor and restore the metric a second time, possibly while
    // the first object still needs it set.
    PvCallingThread(const PvCallingThread &) = delete;
    PvCallingThread &operator=(const PvCallingThread &) = delete;

private:
    RcApplication *m_app;
    int m_saved = 0;
};

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcPreview, RcCWnd)
    WC_ON_MESSAGE(WN_WM_SIZE, OnPreviewSize)
    WC_ON_MESSAGE(WN_WM_PAINT, OnPreviewPaint)
    WC_ON_MESSAGE(WN_WM_TIMER, OnPreviewTimer)
    WC_ON_MESSAGE(WN_WM_LBUTTONDOWN, OnPreviewLButtonDown)
    WC_ON_MESSAGE(WN_WM_LBUTTONUP, OnPreviewLButtonUp)
    WC_ON_MESSAGE(WN_WM_MOUSEMOVE, OnPreviewMouseMove)
    WC_ON_MESSAGE(WN_WM_RBUTTONDOWN, OnPreviewRButtonDown)
    WC_ON_MESSAGE(WN_WM_RBUTTONUP, OnPreviewRButtonUp)
    WC_ON_MESSAGE(WN_WM_KEYDOWN, OnPreviewKeyDown)
    WC_ON_MESSAGE(WN_WM_KEYUP, OnPreviewKeyUp)
    WC_ON_MESSAGE(WN_WM_MOUSEWHEEL, OnPreviewMouseWheel)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnPreviewDestroy)
    WC_ON_MESSAGE(WN_WM_GETDLGCODE, OnPreviewGetDlgCode)
WC_END_MESSAGE_MAP()

RcPreview::RcPreview() = default;

// After a normal WM_DESTROY, OnPreviewDestroy has already set the engine and the button to null,
// so only the menu is left to free here. The menu outlives the window on purpose of that split: no
// other code deletes it.
RcPreview::~RcPreview() {
    // A control deleted with its window still up never saw WM_DESTROY here.
    if (m_engine) {
        m_engine->Destroy();
        delete m_engine;
        m_engine = nullptr;
    }
    delete m_button;
    m_button = nullptr;
    delete m_menu;   // destroys the menu it holds
    m_menu = nullptr;
}

// ------------------------------------------------------------ creation

RtStatus RfCreatePreview(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return PV_REFUSED;
    widget->SetBaseType(PV_KIND_CONTROL_WINDOW);
    // The tool bar and menu resources exist only on widgets of this class, so the cast may fail,
    // and the window is then created without setting them.
    if (auto *w = dynamic_cast<RcWidget *>(widget)) {
        w->SetToolBarResource(PV_TOOL_BAR);
        w->SetMenuResource(PV_MENU_RESOURCE);
    }
    auto *preview = new RcPreview;
    if (!preview) return PV_NO_MEMORY;
    // Created with an empty rectangle; the parent sizes it later and the resulting WM_SIZE drives
    // the layout. If no window came into being, the object must be deleted by hand, since no
    // window is there to take it along.
    if (!preview->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        delete preview;
        return PV_REFUSED;
    }
    const RtStatus status = preview->Initialise(70, 70);
    if (status & 0x2) {
        preview->DestroyWindow();   // the control goes with its window
        return status;
    }
    // The caption and the link to the widget are set only after Initialise has succeeded, so the
    // widget never receives a window that is about to be destroyed.
    preview->SetWindowText(name ? name : "");
    widget->SetWindow(preview);
    return status;
}

RtStatus RcPreview::Initialise(int width, int height) {
    RcResourceGuard guard;
    // A second call does nothing and reports success, so the strip, button, engine and menu are
    // built once per control.
    if (m_initialised) return 0;
    if (!m_hWnd) return PV_REFUSED;

    // 1. The progress strip and the button.
    auto *strip = new RcCWnd;
    auto *button = new (std::nothrow) WcButton;
    // Neither object has a window yet, so both can be deleted directly. Once the strip has its
    // window it has to go through DestroyWindow instead, while the button is always deleted by its
    // owner.
    if (!strip || !button) {
        delete strip;
        delete button;
        return PV_NO_MEMORY;
    }
    const WnRect empty{0, 0, 0, 0};
    if (!strip->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, empty, this, PV_STRIP_ID)) {
        delete strip;
        delete button;
        return PV_NO_MEMORY;
    }
    if (!button->Create(PV_BUTTON_TEXT, WN_WS_CHILD | WN_BS_PUSHBUTTON, empty, this, PV_BUTTON_ID)) {
        strip->DestroyWindow();   // a control window goes with its window
        delete button;
        return PV_NO_MEMORY;
    }
    m_progressStrip = strip;
    m_button = button;

    // 2. Own style and the button's font.
    RFM_ModifyStyle(0, PV_STYLE_PAINT_BACKGROUND);
    if (m_font && m_font->GetSafeHandle()) m_button->SendMessage(WN_WM_SETFONT, (WnWParam)m_font->GetSafeHandle(), 0);

    // 3. The engine on the window display driver.
    m_initialised = 1;
    RcApplication *app = RfApp();
    m_renderer = app ? app->GetRenderer() : nullptr;
    m_driver = RiDriverFindFromName("ridrvwin");
    if (!m_driver) return PV_REFUSED;
    m_engine = RcPreviewWindow::Create(m_renderer, this, m_driver);
    if (!m_engine) return PV_REFUSED;

    // 4. The context menu.
    if (app) m_menu = app->CreateMenu(PV_PREVIEW_MENU);

    // 5. The first size, following the window.
    m_engine->SetSize(width, height, 0, m_progressShown ? 0 : 1);
    return 0;
}

// Lays out the image area, the strip and the button from the current window rectangle. It needs a
// window with a parent and a live button, because the button's caption gives the height of the
// bottom row. The first argument is ignored; refresh asks for a render request afterwards.
RtStatus RcPreview::CalcSize(int, int refresh) {
    RcResourceGuard guard;
    if (!m_hWnd || !WnGetParent(m_hWnd) || !m_button || !m_button->m_hWnd) return PV_NO_PARENT;
    WnRect r{};
    GetWindowRect(&r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    WcString caption;
    m_button->GetWindowText(caption);
    WnSize extent{0, 0};
    RfGetTextExtent(this, m_font ? m_font->GetSafeHandle() : nullptr, caption, &extent);
    // The bottom row is twice the caption's text height, so it follows the font. A text height of
    // 13 gives a row of 26.
    const int h = 2 * extent.cy;
    RcApplication *app = RfApp();
    const int a = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 0, b = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 0;

    WcWnd *children[] = {m_progressStrip, m_button};
    if (m_progressShown) {
        for (WcWnd *c : children)
            if (c && c->m_hWnd) c->ModifyStyle(0, WN_WS_VISIBLE);
        const int imageHeight = height - h;
        if (m_engine) m_engine->SetSize(width, imageHeight, 1, 0);
        // Three horizontal margins are taken off, and the rest is split two to one between strip
        // and button. With width 300, height 200, h 26, a 7 and b 3: imageHeight is 174, w is 279
        // and y is 177. The strip starts at 7 and is 186 wide; the button starts at 200 and is 93
        // wide, ending at 293 with a margin of 7 left. Both are 20 high.
        const int w = width - 3 * a, y = imageHeight + b;
        if (m_progressStrip && m_progressStrip->m_hWnd) m_progressStrip->MoveWindow(a, y, 2 * w / 3, h - 2 * b, true);
        m_button->MoveWindow(2 * w / 3 + 2 * a, y, w / 3, h - 2 * b, true);
    } else {
        for (WcWnd *c : children) {
            if (!c || !c->m_hWnd) continue;
            // Shrinking to nothing before the visible bit is cleared makes the children give up
            // their area with a repaint; changing the style bit alone does not redraw the window.
            c->MoveWindow(0, 0, 0, 0, true);
            c->ModifyStyle(WN_WS_VISIBLE, 0);
        }
    }
    if (refresh) RFM_Refresh(0, 0);
    return 0;
}

// Looks the widget up anew on each call instead of keeping a pointer. The result is null when
// there is no application object or when the window belongs to another kind of widget, so callers
// test it every time.
RcWidgetPreview *RcPreview::widget() {
    RcApplication *app = RfApp();
    return app ? dynamic_cast<RcWidgetPreview *>(app->WidgetFromWinObject(this)) : nullptr;
}

// ------------------------------------------------------------ framework messages

RtStatus RcPreview::RFM_Refresh(uint32_t flags, uint32_t value) {
    RcResourceGuard guard;
    if (!m_active) return 0;
    switch (m_scrollEventMode) {
    case 0: break;
    case 1:
        // In mode 1 the filter applies only to requests with bit 0 of value set. The calls in this
        // file pass 0 and so go straight on to the render.
        if (m_engine && m_engine->SessionView() && (value & 1u)) {
            uint32_t test = flags;
            // If the low five bits of flags name no method, the engine's own update method
            // decides. Method 2 gives 0x8 and so the active state variable; method 1 gives 0x10
            // and the auto state; otherwise the standard state is read.
            if ((test & 0x1Fu) == 0) test = pvMethodFlag(m_engine->UpdateMethod());
            const RtNat32 id = (test & 0x8u)    ? PV_SV_ACTIVE_STATE
                               : (test & 0x10u) ? PV_SV_AUTO_STATE
                                                : PV_SV_STANDARD_STATE;
            uint32_t state = 0;
            // A render goes ahead only when the chosen state has 0x1 or 0x40 set, meaning an
            // update is pending. A failed read also ends here without a render.
            if (!pvReadBits(m_engine->SessionView(), id, &state) || !(state & PV_STATE_PENDING)) return 0;
        }
        break;
    default: return 0;
    }
    renderRequest(flags);
    return 0;
}

void RcPreview::renderRequest(uint32_t flags) {
    // The guard lives until the function returns, so the metric covers the whole Update call and
    // is restored right after it.
    PvCallingThread calling(m_renderInCallingThread);
    if (m_engine) m_engine->Update(flags);
}

RtStatus RcPreview::RFM_SetActive(int active, int update) {
    RcResourceGuard guard;
    if (!m_active) {
        if (active && update) {
            // This calls renderRequest directly because RFM_Refresh would return at once while
            // m_active is still 0. It also means that activation is not held back by the scroll
            // event mode.
            if (m_engine) renderRequest(0);
            m_active = 1;
        } else {
            m_active = active;
        }
    } else if (active && update) {
        // A control that is already active and is activated again asks for an update with flag 2
        // instead of 0, and m_active stays as it is.
        if (m_engine) renderRequest(2);
    } else {
        m_active = active;
    }
    ActiveSet(m_active);
    return 0;
}

RtStatus RcPreview::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    RcResourceGuard guard;
    const uint64_t touched = remove | add;
    // The value comes from add alone, so a bit named in both remove and add ends up on, and a bit
    // named only in remove ends up off. Bits in neither are kept out by the tests on touched.
    auto bit = [add](uint64_t b) { return (add & b) ? 1 : 0; };
    if (touched & PV_STYLE_ACTIVE_UPDATE) {
        m_activeUpdate = bit(PV_STYLE_ACTIVE_UPDATE);
        // The member is stored even without an engine, while the engine is told only if it exists.
        if (m_engine) m_engine->SetActiveUpdate(m_activeUpdate);
    }
    if ((touched & PV_STYLE_NO_UPDATE_RENDER) && m_engine)
        m_engine->SetUpdateRenderDisabled(bit(PV_STYLE_NO_UPDATE_RENDER));
    if (touched & PV_STYLE_MENU) m_menuEnabled = bit(PV_STYLE_MENU);
    if (touched & PV_STYLE_MAIN_THREAD) {
        m_renderInCallingThread = bit(PV_STYLE_MAIN_THREAD);
        if (m_engine) m_engine->SetRenderInCallingThread(m_renderInCallingThread);
    }
    if (m_engine) {
        if (touched & PV_STYLE_MODEL_VIEW) m_engine->UseModelView(bit(PV_STYLE_MODEL_VIEW));
        // Only a real change of the fit mode acts, so adding the bit twice causes one render
        // request. The size rules are cleared first, because a fixed or percentage size would
        // compete with following the window.
        if (!m_fitToWindow && (add & PV_STYLE_FIT)) {
            m_engine->ClearSizeRules();
            m_fitToWindow = 1;
            RFM_Refresh(0, 0);
        } else if (m_fitToWindow && (remove & PV_STYLE_FIT)) {
            // On leaving the fit mode some size rule has to apply, so the fixed size flag is set
            // unless a fixed or percentage size is already in force.
            if (!m_engine->FixedSize() && !m_engine->PercentageSize()) m_engine->SetFixedSizeFlag(1);
            m_fitToWindow = 0;
            RFM_Refresh(0, 0);
        }
    }
    return RcCWnd::RFM_ModifyStyle(remove, add);
}

namespace {

// The controls that hand one word to one setter of the engine.
struct PvWordControl {
    uint32_t id;
    // A pointer to a member function lets one loop in RFM_ModifyControl serve all these controls.
    // An identifier listed here is answered before the switch is reached, so a case for it there
    // would never run.
    void (RcPreviewWindow::*set)(uint32_t);
};
const PvWordControl PV_WORD_CONTROLS[] = {
    {0x70004, &RcPreviewWindow::SetMouseAction},
    {0x70006, &RcPreviewWindow::SetShiftMouseAction},
    {0x70007, &RcPreviewWindow::SetLeftClickMouseAction},
    {0x7000B, &RcPreviewWindow::SetCtrlMouseAction},
    {0x7000C, &RcPreviewWindow::SetRButtShiftMouseAction},
    {0x7000D, &RcPreviewWindow::SetRButtCtrlMouseAction},
    {0x7000E, &RcPreviewWindow::SetCtrlShiftMouseAction},
    {0x7000F, &RcPreviewWindow::SetRButtCtrlShiftMouseAction},
    {0x70013, &RcPreviewWindow::SetRButtMouseAction},
    {0x70014, &RcPreviewWindow::SetRightClickMouseAction},
    {0x70016, &RcPreviewWindow::SetNextMouseAction},
};

}   // namespace

// The meaning of value depends on controlId: it may be a number packed into the pointer, a pointer
// to data, or a function pointer. Without an engine, settings meant for it are dropped and most
// cases still return 0.
RtStatus RcPreview::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    RcResourceGuard guard;
    // Keeps the low 32 bits of the pointer, which is right only for controls that pass a plain
    // number. The pointer cases use value itself.
    const auto word = (uint32_t)(uintptr_t)value;
    const int bit11 = m_progressShown ? 0 : 1;
    RcPreviewWindow *e = m_engine;
    for (const PvWordControl &c : PV_WORD_CONTROLS)
        if (c.id == controlId) {
            if (e) (e->*c.set)(word);
            return 0;
        }
    switch (controlId) {
    case 0x70001:
        if (e) e->SetSessionViewStyle(word);
        return 0;
    case 0x10000: m_rclickMenuFunc = reinterpret_cast<unsigned (*)(rclickmenu **, void *)>(value); return 0;
    case 0x70000: {
        if (!value) return PV_REFUSED;
        // Points to two ints, width then height, which are read during the call and not kept.
        const int *size = static_cast<const int *>(value);
        if (e) e->SetSize(size[0], size[1], 1, bit11);
        return 0;
    }
    case 0x70002:
        if (!e) return 0;
        e->SetPreviewObject(word, 0);
        // Announces the new object so that others can follow it; runMenuCommand sends the same
        // message after a menu pick.
        RfSendGenMsgToWindow(this, PV_UPDATE_OBJECT, (RtMessageValue)this, 0x70002, word, 0);
        return 0;
    // Read only when the menu is first shown. After that the items left out have been deleted, and
    // a new mask changes nothing.
    case 0x70003: m_menuItems = word; return 0;
    case 0x70005:
        if (word == RI_PROGRESS_WINDOW) {
            m_progressShown = 1;
            // The engine gets the strip's window before CalcSize asks for a refresh, so that a
            // render started by the refresh already has a place to report its progress.
            if (e) e->SetProgressWindow(m_progressStrip ? m_progressStrip->m_hWnd : nullptr);
            CalcSize(0, 1);
        } else if (m_progressShown) {
            // Layout is redone only when the strip was showing; switching between two other
            // progress styles just passes the style on.
            m_progressShown = 0;
            if (e) e->SetProgressWindow(nullptr);
            CalcSize(0, 1);
        }
        if (e) e->SetProgressStyle((int)word);
        return 0;
    case 0x70008: return 0;
    case 0x70009: m_scrollEventMode = (int)word; return 0;
    case 0x7000A: {
        if (!e || (int)word == e->UpdateMethod()) return 0;
        const RtStatus status = e->SetUpdateMethod((int)word);
        // The message below reports a change this control made itself. The flag makes the next
        // RFM_EntityChanged skip RefreshUpdateMethod, so it has to be set before the message is
        // sent.
        m_skipEntityChange = 1;
        RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)e->SessionView(),
                             PV_CHANGED_SESSION_VIEW, 0, 0);
        return status;
    }
    case 0x70010: m_mouseMoveFunc = reinterpret_cast<unsigned (*)(int, int)>(value); return 0;
    case 0x70011: m_lButtonDownFunc = reinterpret_cast<unsigned (*)(int, int)>(value); return 0;
    case 0x70012: m_lButtonUpFunc = reinterpret_cast<unsigned (*)(int, int)>(value); return 0;
    case 0x70015:
        // Zero is accepted and ignored, while values above 100 are refused with status 18. Only 1
        // to 100 reach the engine.
        if (word == 0) return 0;
        if (word > 100) return PV_PERCENT_OUT_OF_RANGE;
        if (e) e->SetPercentageSize((int)word, 1, bit11);
        return 0;
    case 0x70017: {
        if (!value) return PV_REFUSED;
        const double r = *static_cast<const double *>(value);
        const double magnitude = std::fabs(r);
        // The sign and the size of the number travel separately: -1.5 becomes the ratio 1.5 with
        // flag 1, and 1.5 the same ratio with flag 0. A magnitude of 999999 means no ratio and is
        // passed as 0.0.
        if (e) e->SetAspectRatio(magnitude == PV_NO_RATIO ? 0.0 : magnitude, r < 0 ? 1 : 0);
        return 0;
    }
    default: return RcCWnd::RFM_ModifyControl(controlId, value, flag);
    }
}

RtStatus RcPreview::RFM_GetControl(uint32_t id, void **control) {
    RcResourceGuard guard;
    if (!control) return PV_REFUSED;
    switch (id) {
    case 0x10000: *control = reinterpret_cast<void *>(m_rclickMenuFunc); return 0;
    case 0x70004:
        // Small numbers are returned packed in the pointer, the reverse of how RFM_ModifyControl
        // receives them. Without an engine *control is left unchanged.
        if (m_engine) *control = reinterpret_cast<void *>((uintptr_t)m_engine->GetMouseAction());
        return 0;
    case 0x7000A:
        if (m_engine) *control = reinterpret_cast<void *>((uintptr_t)m_engine->UpdateMethod());
        return 0;
    default: RcCWnd::RFM_GetControl(id, control); return 0;
    }
}

// Answers 2 for an unknown id, a missing engine or a failed read, and leaves *value untouched in
// those cases. A caller may use the value only after a return of 0.
RtStatus RcPreview::RFM_GetValue(uint32_t id, RtData *value) {
    RcResourceGuard guard;
    if (!m_engine || !value) return 2;
    RtEntity *view = m_engine->SessionView();
    RtData read{};
    switch (id) {
    case 1:
        if (!view || RiEntityGetVariable(view, PV_SV_VIEW, &read) != 0) return 2;
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = read.u.ptr;
        return 0;
    case 2:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = view;
        return 0;
    case 6:
        // The entity under the menu: the widget builds its own items for it.
        if (!view) return 2;
        // The list node is a member, so the returned pointer stays usable after the call, but it
        // belongs to the control and must not be freed. The next request for id 6 overwrites it.
        m_selection.entity = view;
        m_selection.next = nullptr;
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = &m_selection;
        return 0;
    case 11:
        if (!view || RiEntityGetVariable(view, PV_SV_STYLE, &read) != 0) return 2;
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = read.u.n32;
        return 0;
    default: return 2;
    }
}

RtStatus RcPreview::RFM_SetSessionView(RtEntity *view, int refresh) {
    RcResourceGuard guard;
    if (!m_engine) return 0;
    m_engine->SetSessionView(view);
    if (view) {
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        // The session view is told which driver and which window to draw on. The same RtData
        // serves both calls, since both values are pointers and only the payload changes.
        d.u.ptr = m_driver;
        RiEntitySetVariable(view, PV_SV_DRIVER, &d);
        d.u.ptr = m_hWnd;
        RiEntitySetVariable(view, PV_SV_DEVICE, &d);
    }
    if (refresh) RFM_Refresh(0, 0);
    return 0;
}

RtStatus RcPreview::RFM_DeleteEntity(RtEntity *entity, const char *) {
    RcResourceGuard guard;
    if (!m_engine || !entity) return 0;
    if (entity == m_engine->SessionView()) {
        // The engine drops its record of its own session view first, so that it no longer holds
        // the entity being deleted when the view is set to null.
        if (entity == m_engine->OwnSessionView()) m_engine->ForgetOwnSessionView();
        m_engine->SetSessionView(nullptr);
        // WM_CLOSE is posted, not sent, so the window closes after this notification has returned
        // and not in the middle of the deletion.
        if (m_hWnd) PostMessage(WN_WM_CLOSE);
    } else if (entity == m_engine->OwnSessionView()) {
        // The engine's own session view can be deleted while another view is shown. Then only the
        // record of it goes, and the window stays open.
        m_engine->ForgetOwnSessionView();
    }
    return 0;
}

RtStatus RcPreview::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    RcResourceGuard guard;
    auto isSession = [](RtEntity *e) { return e && RiEntityGetType(e, nullptr) == PV_TYPE_SESSION; };
    // Applies only if one of the two entities is a session, the scene object is being previewed, a
    // style bit of 0xC is set and the model view is off. Any running render is cancelled before
    // the style changes under it.
    if (m_engine && (isSession(entity) || isSession(other)) && m_engine->PreviewObject() == PV_OBJECT_SCENE &&
        (m_engine->GetSessionViewStyle() & 0xCu) && !m_engine->UsesModelView()) {
        if (m_renderer) m_renderer->Cancel();
        m_engine->SetSessionViewStyle(0x4000000Cu);
    }
    return RcCWnd::RFM_ExchangeEntity(entity, other, code);
}

RtStatus RcPreview::RFM_EntityChanged(RtEntity *entity, uint32_t flags) {
    RcResourceGuard guard;
    // The update method is read again only when the shown session view changed from outside. The
    // skip flag works for one notification: the next line clears it whichever entity was reported.
    if (m_engine && entity && entity == m_engine->SessionView() && !m_skipEntityChange) m_engine->RefreshUpdateMethod();
    m_skipEntityChange = 0;
    return RcCWnd::RFM_EntityChanged(entity, flags);
}

RtStatus RcPreview::RFM_ParentNotify(uint32_t flag) {
    RcResourceGuard guard;
    if (flag == 0) CalcSize(0, 1);
    return 0;
}

RtStatus RcPreview::RFM_SetFont(WcFont *font) {
    RcResourceGuard guard;
    const RtStatus status = RcCWnd::RFM_SetFont(font);
    if (font && m_button && m_button->m_hWnd) m_button->SendMessage(WN_WM_SETFONT, (WnWParam)font->GetSafeHandle(), 1);
    return status;
}

bool RcPreview::OnCommand(WnWParam wParam, WnLParam lParam) {
    // A wParam below 0x10000 has a zero high word, which is the notification code of a button
    // click. Comparing the window handle as well keeps other controls and menu commands from
    // starting a render.
    if (wParam < 0x10000 && m_button && m_button->m_hWnd && (WnWindow)lParam == m_button->m_hWnd) RFM_Refresh(0, 0);
    return RcCWnd::OnCommand(wParam, lParam);
}

// ------------------------------------------------------------ window messages

WnResult RcPreview::OnPreviewSize(WnWParam wParam, WnLParam lParam) {
    // A running render is working for the old size, so it is stopped before the base class and the
    // layout see the new one. This happens for zero sizes too.
    if (m_renderer) m_renderer->Cancel();
    const WnResult result = RcCWnd::OnSizeMessage(wParam, lParam);
    const int cx = (int)WN_LOWORD(lParam), cy = (int)WN_HIWORD(lParam);
    if (!m_initialised || !cx || !cy) return result;
    WnRect r{};
    GetWindowRect(&r);
    // WM_SIZE carries the client size, so this is true only if the window has no border and the
    // size equals the one seen last. A repeated message with the same size then causes no layout
    // and no render.
    const bool same = r.right - r.left == cx && r.bottom - r.top == cy && cx == m_lastWidth && cy == m_lastHeight;
    if (!same && m_active) {
        CalcSize(0, 0);
        // Flag 2 is passed when the image has a fixed size and does not follow the window;
        // otherwise 0 is passed. CalcSize was called with refresh 0 so that only one request goes
        // out.
        if (m_engine) RFM_Refresh(m_engine->FixedSize() && !m_fitToWindow ? 2 : 0, 0);
    }
    m_lastWidth = cx;
    m_lastHeight = cy;
    return result;
}

WnResult RcPreview::OnPreviewPaint(WnWParam, WnLParam) {
    WnPaint ps{};
    // BeginPaint and EndPaint run even if nothing is drawn. BeginPaint validates the update
    // region, and without it Windows would keep sending WM_PAINT.
    WnBeginPaint(m_hWnd, &ps);
    if (m_engine) {
        bool paint = true;
        if (m_renderer && m_renderer->Busy()) {
            uint32_t state = 0;
            pvReadBits(m_engine->SessionView(), PV_SV_STANDARD_STATE, &state);
            // While the renderer is busy, the control paints only if bit 0 of the standard state
            // is set. Otherwise it joins the renderer's pending previews. A failed read leaves
            // state at 0 and takes the same path.
            if (!(state & 1u)) {
                m_renderer->AddPendingPreview(this);
                paint = false;
            }
        }
        if (paint && m_initialised) m_engine->Paint(0);
    }
    WnEndPaint(m_hWnd, &ps);
    return 0;
}

WnResult RcPreview::OnPreviewTimer(WnWParam wParam, WnLParam lParam) {
    if (m_engine) m_engine->OnTimer((uintptr_t)wParam);
    return RcCWnd::OnTimerMessage(wParam, lParam);
}

// Shared path of mouse move and left button down. A registered function is asked first and
// replaces the widget's hook; if the answer has bit 0x2, all further handling stops. Otherwise the
// engine, the base class and the widget's post-action hook follow in that order.
WnResult RcPreview::routeMouse(WnWParam wParam, WnLParam lParam, unsigned (*func)(int, int),
                               unsigned (RcWidgetPreview::*hook)(int, int), void (RcPreviewWindow::*step)(int, int),
                               WnResult (RcCWnd::*base)(WnWParam, WnLParam), unsigned postEvent) {
    const int x = WN_GET_X_LPARAM(lParam), y = WN_GET_Y_LPARAM(lParam);
    RcWidgetPreview *hooks = widget();
    const unsigned answer = func ? func(x, y) : hooks ? (hooks->*hook)(x, y) : 0;
    if (pvHandled(answer)) return 0;
    if (m_engine) (m_engine->*step)(x, y);
    (this->*base)(wParam, lParam);
    // The widget is looked up again, because the handlers called in between may have changed what
    // the window belongs to.
    if ((hooks = widget())) hooks->OnPostMouseAction(postEvent);
    return 0;
}

WnResult RcPreview::OnPreviewMouseMove(WnWParam wParam, WnLParam lParam) {
    return routeMouse(wParam, lParam, m_mouseMoveFunc, &RcWidgetPreview::OnMouseMove, &RcPreviewWindow::OnMouseMove,
                      &RcCWnd::OnMouseMove, 8);
}

WnResult RcPreview::OnPreviewLButtonDown(WnWParam wParam, WnLParam lParam) {
    return routeMouse(wParam, lParam, m_lButtonDownFunc, &RcWidgetPreview::OnLButtonDown,
                      &RcPreviewWindow::OnLButtonDown, &RcCWnd::OnButtonDown, 1);
}

WnResult RcPreview::OnPreviewLButtonUp(WnWParam wParam, WnLParam lParam) {
    const int x = WN_GET_X_LPARAM(lParam), y = WN_GET_Y_LPARAM(lParam);
    RcWidgetPreview *hooks = widget();
    const unsigned answer = m_lButtonUpFunc ? m_lButtonUpFunc(x, y) : hooks ? hooks->OnLButtonUp(x, y) : 0;
    if (pvHandled(answer)) return 0;
    if (m_engine) {
        // The widget is asked before the engine handles the release, and its answer is passed
        // inverted: a nonzero answer gives the engine 0 as its last argument, and no widget gives
        // 1.
        const int willHandleAll = hooks ? hooks->OnClickEventWillHandleAll(x, y) : 0;
        const int click = m_engine->OnLButtonUp(x, y, willHandleAll == 0 ? 1 : 0);
        // The click hook runs only if the engine reports a click. If it handles the click, neither
        // the base class nor the post-action hook is called.
        if (click && (hooks = widget()) && pvHandled(hooks->OnClickEvent(x, y))) return 0;
    }
    RcCWnd::OnButtonUp(wParam, lParam);
    if ((hooks = widget())) hooks->OnPostMouseAction(0);
    return 0;
}

WnResult RcPreview::OnPreviewRButtonDown(WnWParam wParam, WnLParam lParam) {
    // The press position is kept for contextMenu, which compares it with the release position to
    // tell a click from a drag.
    m_rDownX = WN_GET_X_LPARAM(lParam);
    m_rDownY = WN_GET_Y_LPARAM(lParam);
    // A plain right press is withheld from the engine when the right button opens the menu. With
    // Shift or Ctrl held, the engine gets the press in any case.
    if (m_engine && ((wParam & (WN_MK_SHIFT | WN_MK_CONTROL)) || m_engine->GetRButtMouseAction() != PV_ACTION_MENU))
        m_engine->OnRButtonDown(m_rDownX, m_rDownY);
    return Default();
}

WnResult RcPreview::OnPreviewRButtonUp(WnWParam, WnLParam lParam) {
    const int x = WN_GET_X_LPARAM(lParam), y = WN_GET_Y_LPARAM(lParam);
    contextMenu(x, y);
    // The menu runs its own message loop inside contextMenu, so the engine pointer is tested only
    // after it returns.
    if (m_engine) m_engine->OnRButtonUp(x, y);
    return Default();
}

WnResult RcPreview::OnPreviewMouseWheel(WnWParam wParam, WnLParam lParam) {
    if (RcWidgetPreview *hooks = widget()) {
        const WnPoint point{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)};
        // The high word is cast to short because the wheel distance is signed: 0xFF88 becomes
        // -120, not 65416. The point is passed on as it arrives, in screen coordinates.
        if (pvHandled((unsigned)hooks->OnMouseWheel(WN_LOWORD(wParam), (short)WN_HIWORD(wParam), point))) return 0;
    }
    return Default();
}

WnResult RcPreview::OnPreviewKeyDown(WnWParam wParam, WnLParam lParam) {
    const auto key = (unsigned)wParam;
    if (RcWidgetPreview *hooks = widget())
        if (pvHandled(hooks->OnKeyDown(key, WN_LOWORD(lParam), WN_HIWORD(lParam)))) return 0;
    if (key == WN_VK_ESCAPE && m_engine) {
        m_engine->OnKeyDown(key);
        // The posted paint message makes the control redraw once the current key message is done.
        PostMessage(WN_WM_PAINT);
    }
    return Default();
}

WnResult RcPreview::OnPreviewKeyUp(WnWParam wParam, WnLParam lParam) {
    if (RcWidgetPreview *hooks = widget())
        if (pvHandled(hooks->OnKeyUp((unsigned)wParam, WN_LOWORD(lParam), WN_HIWORD(lParam)))) return 0;
    return Default();
}

WnResult RcPreview::OnPreviewGetDlgCode(WnWParam wParam, WnLParam lParam) {
    // Claiming all keys keeps a dialog from using Escape, Enter, Tab and the arrows itself, so
    // they reach OnPreviewKeyDown.
    return DefWindowProc(WN_WM_GETDLGCODE, wParam, lParam) | WN_DLGC_WANTALLKEYS;
}

WnResult RcPreview::OnPreviewDestroy(WnWParam wParam, WnLParam lParam) {
    // The render thread may be drawing the engine's session view: it is
    // stopped and waited for before the session view goes.
    if (m_renderer) {
        m_renderer->Cancel();
        m_renderer->Wait();
    }
    // The base class handles the message while the engine still exists; the engine is taken down
    // after that.
    const WnResult result = RcCWnd::OnDestroyMessage(wParam, lParam);
    if (m_engine) {
        m_engine->Destroy();
        delete m_engine;
        m_engine = nullptr;
    }
    // The button object is not freed with its window, so it is deleted here. Setting it to null
    // keeps the destructor from deleting it again.
    delete m_button;
    m_button = nullptr;
    return result;
}

// ------------------------------------------------------------ the context menu

void RcPreview::setMenuChecks() {
    WnMenu popup = m_menu ? WnGetSubMenu(m_menu->m_hMenu, 0) : nullptr;
    if (!popup || !m_engine) return;
    const uint32_t object = m_engine->PreviewObject();
    const uint32_t style = m_engine->GetSessionViewStyle();
    for (const PvObjectItem &item : PV_OBJECT_ITEMS)
        WnCheckMenuItem(popup, item.command,
                        WN_MF_BYCOMMAND | (pvObjectChecked(item.command, object, item.object) ? (uint32_t)WN_MF_CHECKED : 0u));
    for (const PvStyleItem &item : PV_STYLE_ITEMS) {
        const bool set = (style & item.styleBit) != 0;
        WnCheckMenuItem(popup, item.command, WN_MF_BYCOMMAND | (set == item.checkedWhenSet ? (uint32_t)WN_MF_CHECKED : 0u));
    }
}

// Appends the application's items to the menu and records where each one landed. A return of 0
// means there is nothing to dispatch or remove, also when the position array could not be
// allocated. A position of -1 marks a record that was not inserted. The caller frees the array.
unsigned RcPreview::addApplicationRecords(WnMenu popup, rclickmenu **records, int **positions) {
    *records = nullptr;
    *positions = nullptr;
    unsigned count = 0;
    if (m_rclickMenuFunc) count = m_rclickMenuFunc(records, this);
    else if (RcWidgetPreview *hooks = widget()) count = hooks->OnRClickMenu(records, this);
    if (!*records || !count) return 0;
    *positions = new (std::nothrow) int[count];
    if (!*positions) return 0;
    RtEntity *view = m_engine ? m_engine->SessionView() : nullptr;
    RtEntityRef *list = view ? RiEntityRefPrepend(nullptr, view) : nullptr;
    for (unsigned i = 0; i < count; ++i) {
        rclickmenu &record = (*records)[i];
        (*positions)[i] = -1;
        // Each item goes in under its own identifier raised by the base: the
        // identifiers a widget hands out run through its pop-ups' sub-items,
        // so a record's index would clash with a sub-item's identifier.
        WnMenuItemInfo info = record.info;
        info.size = sizeof info;
        info.mask |= WN_MIIM_ID;
        // A record with identifier 5 gets the command 10005, well apart from the built-in commands
        // around 1037 to 1103. runApplicationCommand subtracts the base again.
        info.id = record.info.id + PV_RECORD_BASE;
        const int end = WnGetMenuItemCount(popup);
        if (end < 0 || !WnInsertMenuItem(popup, (uint32_t)end, 1, &info)) {
            if (RcApplication *app = RfApp()) app->Notify(PV_NOTICE_CLIENT_ITEM, (uintptr_t) this);
            // An inserted sub-menu belongs to the menu. As this insertion failed, nothing owns it
            // and it has to be destroyed here.
            if (info.subMenu) WnDestroyMenu(info.subMenu);
            continue;
        }
        (*positions)[i] = end;
        if (record.enable && !pvIsSeparator(record)) {
            // The callback receives the record's original identifier, without the base. Of its
            // answer only the grayed and disabled bits are used, so other bits cannot alter the
            // call.
            const int state = record.enable((int)record.info.id, list, this);
            WnEnableMenuItem(popup, (uint32_t)end,
                             WN_MF_BYPOSITION | ((uint32_t)state & (uint32_t)(WN_MF_GRAYED | WN_MF_DISABLED)));
        }
        // Sub-items are raised by the same base, so that a pick from a pop-up also lands in the
        // application's range.
        if (WnMenu sub = WnGetSubMenu(popup, end)) RfMenuRaiseCommands(sub, PV_RECORD_BASE);
    }
    if (list) RiEntityRefDestroy(list);
    return count;
}

void RcPreview::runApplicationCommand(WnMenu popup, uint32_t command, rclickmenu *records, unsigned count,
                                      const int *positions) {
    for (unsigned i = 0; i < count; ++i) {
        const rclickmenu &record = records[i];
        if (positions[i] < 0 || pvIsSeparator(record) || !record.select) continue;
        // A direct hit passes the original identifier and no entity list. A pick inside a record's
        // pop-up goes through the branch below, which builds a list with the session view and
        // frees it after the callback.
        if (record.info.id + PV_RECORD_BASE == command) {
            record.select((int)(command - PV_RECORD_BASE), nullptr, this);
            return;
        }
        WnMenu sub = WnGetSubMenu(popup, positions[i]);
        if (sub && command && RfMenuHoldsCommand(sub, command)) {
            RtEntity *view = m_engine ? m_engine->SessionView() : nullptr;
            RtEntityRef *list = view ? RiEntityRefPrepend(nullptr, view) : nullptr;
            record.select((int)(command - PV_RECORD_BASE), list, this);
            if (list) RiEntityRefDestroy(list);
            return;
        }
    }
}

void RcPreview::runMenuCommand(uint32_t command) {
    if (!m_engine) return;
    for (const PvObjectItem &item : PV_OBJECT_ITEMS) {
        if (item.command != command) continue;
        // The last argument is 1 only when the object really changes; picking the current one
        // again passes 0.
        m_engine->SetPreviewObject(item.object, item.object != m_engine->PreviewObject() ? 1 : 0);
        RfSendGenMsgToWindow(this, PV_UPDATE_OBJECT, (RtMessageValue)this, 0x70002, item.object, 0);
        return;
    }
    for (const PvStyleItem &item : PV_STYLE_ITEMS) {
        if (item.command != command) continue;
        // The bare word: bits 30 and 31 of a written style add or clear.
        const uint32_t style = (m_engine->GetSessionViewStyle() ^ item.styleBit) & 0x3FFFFFFFu;
        m_engine->SetSessionViewStyle(style);
        RFM_Refresh(0, 0);
        return;
    }
}

void RcPreview::contextMenu(int x, int y) {
    RcResourceGuard guard;
    if (!m_engine || !m_menuEnabled) return;
    if (m_engine->GetRightClickMouseAction() != PV_ACTION_MENU && m_engine->GetRButtMouseAction() != PV_ACTION_MENU)
        return;
    const int dx = x - m_rDownX, dy = y - m_rDownY;
    // The menu opens only if the mouse moved less than 3 pixels between press and release. A move
    // of (2, 2) gives 8 and still counts as a click; (3, 0) gives 9 and counts as a drag.
    if (dx * dx + dy * dy >= 9) return;
    WnMenu popup = m_menu ? WnGetSubMenu(m_menu->m_hMenu, 0) : nullptr;
    if (!popup) return;

    // 1. A running render stops.
    if (m_renderer && m_renderer->Busy()) m_renderer->Cancel();

    // 2. The items the mask leaves out go for good at the first showing.
    if (!m_menuTrimmed) {
        for (const PvObjectItem &item : PV_OBJECT_ITEMS)
            if (!(m_menuItems & item.maskBit)) WnDeleteMenu(popup, item.command, WN_MF_BYCOMMAND);
        for (const PvStyleItem &item : PV_STYLE_ITEMS)
            if (!(m_menuItems & item.maskBit)) WnDeleteMenu(popup, item.command, WN_MF_BYCOMMAND);
        m_menuTrimmed = 1;
    }
    setMenuChecks();
    // Must come before the application's items are added: their positions are recorded on
    // insertion and would be wrong if entries were removed afterwards.
    RfMenuRemoveSeparators(popup);

    // 3. The application's items.
    rclickmenu *records = nullptr;
    int *positions = nullptr;
    const unsigned count = addApplicationRecords(popup, &records, &positions);

    // 4. The user's pick.
    WnPoint cursor{0, 0};
    WnGetCursorPos(&cursor);
    // Waits for the user and returns the picked command directly, or 0 if the menu was dismissed.
    // No WM_COMMAND is sent, so OnCommand does not see the pick.
    const auto command = (uint32_t)WnTrackPopupMenu(
        popup, WN_TPM_RETURNCMD | WN_TPM_NONOTIFY | WN_TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, m_hWnd, nullptr);

    // 5. The command.
    if (command >= PV_RECORD_BASE) runApplicationCommand(popup, command, records, count, positions);
    else if (command) runMenuCommand(command);

    // 6. The application's items leave the menu again.
    for (unsigned i = count; i-- > 0;)
        if (positions[i] >= 0) WnDeleteMenu(popup, (uint32_t)positions[i], WN_MF_BYPOSITION);
    delete[] positions;
    // The command may have changed the object or the style, so the check marks are brought up to
    // date.
    setMenuChecks();
}
