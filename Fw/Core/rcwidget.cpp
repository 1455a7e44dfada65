// rcwidget.cpp - widgets: creation through the registered create function,
// their layout options, tool-tip text and parent widget.

#include <atomic>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfappfriend.h"
#include "quarnfw/rfdbgfw.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnwincls.h"
#include "rcappint.h"

namespace {

// Gives a widget object its window, ties it to the application and to a parent, and takes the
// window down again. Create looks up the create function registered for the widget's kind, lets it
// make the window, then adds entity, style and font and enters the widget with the application. A
// property page without a window handle at that point gets its entity and style later, when
// AddWidget puts it in a sheet. Reset only forgets the window, so code that must also destroy it
// keeps its own pointer first.
constexpr RtStatus NOT_INITIALISED = 0x40000082;
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr RtStatus UNREGISTERED = 0x40000100;
constexpr uint16_t KIND_ANY_WINDOW = 17;
constexpr uint16_t KIND_PROPERTY_SHEET = 8;
constexpr uint16_t KIND_PROPERTY_PAGE = 9;
constexpr uint16_t KIND_PAGE_CONTAINER = 13;

// Control ids of created widgets: one counter for the process.
std::atomic<uint32_t> nextControlId{1000};

}   // namespace

RcWidget::RcWidget(uint16_t kind) : RcBaseWindow(kind) { m_kind = m_baseKind = kind; }

RcWidget::~RcWidget() {
    if (m_window) {
        WcWnd *w = m_window;
        // A widget deleted while its container still lays it out leaves the
        // layout first: the next layout pass would reach a freed widget.
        rcapp::leaveContainerLayout(this, 0);
        // The object is going already: the application must only forget
        // it, not delete it a second time.
        m_style &= ~STYLE_AUTO_DELETE;
        if (RcApplication *app = RfApp()) {
            RcApplicationFriend::DestroyWidget(app, w);
            // Asked while another widget was being removed, the friend
            // leaves the record: it must not outlive the object.
            app->WidgetWindowDestroyed(this);
        }
        // The application's calls may already have cleared m_window. Either way it is null after
        // this line, which is why the handle is reached through w.
        if (m_window) Reset();
        if (w->m_hWnd) w->DestroyWindow();
    }
    if (m_toolTip) RiDeallocate(m_toolTip);
}

RtStatus RcWidget::Create(WcWnd *parent, const char *name, uint64_t style) {
    RcResourceGuard guard;
    m_style |= style;
    // No window is made for this kind: it takes an existing one through ModifyControl, so only the
    // style is recorded here.
    if (m_kind == KIND_ANY_WINDOW) return 0;
    if (m_name) *m_name = name ? name : "";
    if (m_window) return 0;
    if (m_name && m_name->IsEmpty()) RfGetNotifyResourceString(8109, *m_name);
    RcApplication *app = RfApp();
    RcCreateObjectFunc create = app ? app->GetCreateObjectFunc(RC_KIND_WIDGET, m_kind) : nullptr;
    if (!create) {
        if (app) app->Notify(8018, m_kind);
        return UNREGISTERED;
    }
    // fetch_add returns the value before the step, so the first widget gets 1000 and the next
    // 1001. A failed creation still uses up its id.
    const uint32_t id = nextControlId.fetch_add(1);
    RtStatus status = create(this, parent, m_name ? (const char *)*m_name : "", m_style, id);
    // Bit 0x2 marks failure: REFUSED and NO_MEMORY carry it, UNREGISTERED does not. After this
    // Reset the steps below are skipped and the notice is sent, with no window left to destroy.
    if (status & 0x2) Reset();
    if (m_window && status == 0 && m_window->m_hWnd) {
        RtEntity *e = RfWidgetEntityCreate(m_window);
        if (!e) status |= NO_MEMORY;
        SetEntityRep(e);
        status |= ModifyStyle(0, m_style);
        if (status == 0 && app->GetFont())
            status = (RtStatus)RfSendGenMsgToWindow(m_window, RFM_ID_SETFONT, (RtMessageValue)app->GetFont(), 0, 0, 0);
    }
    if (status == 0) status = app->AddWidget(this);
    if (status & 0x2) {
        app->Notify(8002, (uintptr_t)app->GetObjectClassName(RC_KIND_WIDGET, m_kind));
        if (m_window) {
            WcWnd *w = m_window;
            // Cleared before the window goes, so the object holds no pointer to it during the
            // destruction.
            Reset();
            if (w->m_hWnd) w->DestroyWindow();
        }
    }
    return status;
}

RtStatus RcWidget::ReDraw(int) {
    RcResourceGuard guard;
    if (!m_window) {
        if (RcApplication *app = RfApp()) app->Notify(8026, (uintptr_t)this, (uintptr_t) "RcWidget::Redraw");
        return NOT_INITIALISED;
    }
    return (RtStatus)RfSendGenMsgToWindow(m_window, RFM_ID_REFRESH, 0, 0, 0, 0);
}

// m_toolTip is owned here: each call releases the previous string and the destructor the last one.
// The new text is read after that release, so it must not be the stored string itself.
RtStatus RcWidget::SetToolTipText(const char *text) {
    if (m_toolTip) RiDeallocate(m_toolTip);
    m_toolTip = RfNewString(text);
    return 0;
}

RtStatus RcWidget::SetName(const char *name) {
    RcResourceGuard guard;
    if (!m_window) return NOT_INITIALISED;
    m_window->SetWindowText(name ? name : "");
    return 0;
}

RtStatus RcWidget::MoveWindow(int x, int y, int width, int height, int repaint) const {
    RcResourceGuard guard;
    if (!m_window) return NOT_INITIALISED;
    // A property page is placed by its sheet, so the request succeeds without moving it.
    if (m_baseKind != KIND_PROPERTY_PAGE) m_window->MoveWindow(x, y, width, height, repaint != 0);
    return 0;
}

void RcWidget::Reset() {
    m_parentWidget = nullptr;
    m_toolBarResource = m_menuResource = -1;
    m_scrollSize = RcRect(1, 0, 0, 0);
    RcBaseWindow::Reset();
}

RtStatus RcWidget::AddWidget(RcWidget *child) {
    RcResourceGuard guard;
    if (!m_window) return REFUSED;
    if (!child) {
        if (RcApplication *app = RfApp()) app->Notify(8021, 1, (uintptr_t) "RcWidget::AddWidget");
        return NOT_INITIALISED;
    }
    if (child->GetBaseType() == KIND_ANY_WINDOW) return REFUSED;
    // Set before the sheet checks, so the parent link holds even when the page steps below end
    // early or fail.
    child->m_parentWidget = this;
    const uint16_t childKind = child->GetBaseType();
    if (m_baseKind != KIND_PROPERTY_SHEET || (childKind != KIND_PROPERTY_PAGE && childKind != KIND_PAGE_CONTAINER))
        return 0;
    auto *sheet = dynamic_cast<RcPropertySheet *>(m_window);
    auto *page = dynamic_cast<WcPropertyPage *>(child->m_window);
    if (!sheet || !page) return 0;
    for (int i = 0; i < sheet->WcPropertySheet::GetPageCount(); ++i)
        if (sheet->GetPage(i) == page) return 0;
    // The sheet's window is made with its first page.
    sheet->AddPage(page);
    RtStatus status = sheet->PostCreate();
    if (!page->m_hWnd) return status;
    if ((page->m_psp.dwFlags & WC_PSP_USETITLE) && page->m_psp.pszTitle) page->SetWindowText(page->m_psp.pszTitle);
    // Bit 1 is visibility, left out so that adding a page does not show it: a style of 5 is passed
    // on as 4.
    status |= child->ModifyStyle(0, child->GetStyle() & ~(uint64_t)1);
    if (status) return status;
    // Create makes no entity for a window without a handle, so a sheet that had none then gets its
    // entity here.
    if (!m_debugEntity) {
        RtEntity *e = RfWidgetEntityCreate(m_window);
        if (!e) return status | NO_MEMORY;
        SetEntityRep(e);
    }
    RtEntity *e = RfWidgetEntityCreate(child->m_window);
    if (!e) return status | NO_MEMORY;
    child->SetEntityRep(e);
    return status;
}

RcWidgetCWnd::RcWidgetCWnd() : RcBaseWindow(11), RcWidget(11) {}
RcWidgetCWnd::~RcWidgetCWnd() = default;
RtStatus RcWidgetCWnd::OnTimer() { return 0; }
RtStatus RcWidgetCWnd::EnableTimer(int on) { return ModifyControl(0xB0000, (void *)(intptr_t)on, 0); }
