// rcdropzonectl.cpp - the drop-zone window: a transparent control window over
// another window that takes dropped entities through its widget's handlers
// and passes the user's input on to the window it covers.

#include <cstdint>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfdropzone.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rftooltip.h"
#include "quarnfw/rfwindows.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
// The three override hooks below give this answer when no handler is found; with a handler, its
// own answer goes back unchanged.
constexpr unsigned NOT_OVERRIDDEN = 2;
constexpr uint16_t KIND_CONTROL_WINDOW = 11;
constexpr uint64_t STYLE_ACCEPT_DROP = 0x10000;
constexpr int DROP_FLAGS = 16;
constexpr uint32_t CONTROL_ENTITY_FILTER = 0x10002, CONTROL_ACCEPTED_EFFECTS = 0x10009,
                   CONTROL_COVERED_WINDOW = 0x100000;

// A point as mouse messages carry it: y in the high word, x in the low,
// each a signed 16-bit value.
WnLParam packPoint(int x, int y) { return WN_MAKELPARAM(x & 0xFFFF, y); }
// Unpacking sign-extends both halves and packing cuts them back to 16 bits, so a negative
// coordinate survives the trip: x = -3, y = 7 gives low word 0xFFFD and high word 7, that is
// 0x0007FFFD.
WnLParam repackPoint(WnLParam lParam) { return packPoint(WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)); }

bool isKey(uint32_t message) { return message == WN_WM_KEYDOWN || message == WN_WM_KEYUP; }

}   // namespace

// The message number is a template argument, so one handler template serves every input message. A
// further message to pass on needs an entry here, plus a case in zoneInput unless the general path
// at its end suits it. WM_GETDLGCODE stands apart because its result is altered rather than
// forwarded.
WC_BEGIN_MESSAGE_MAP(RcDropZone, RcCWnd)
    WC_ON_MESSAGE(WN_WM_MOUSEMOVE, OnZoneInput<WN_WM_MOUSEMOVE>)
    WC_ON_MESSAGE(WN_WM_LBUTTONDOWN, OnZoneInput<WN_WM_LBUTTONDOWN>)
    WC_ON_MESSAGE(WN_WM_LBUTTONUP, OnZoneInput<WN_WM_LBUTTONUP>)
    WC_ON_MESSAGE(WN_WM_LBUTTONDBLCLK, OnZoneInput<WN_WM_LBUTTONDBLCLK>)
    WC_ON_MESSAGE(WN_WM_MBUTTONDOWN, OnZoneInput<WN_WM_MBUTTONDOWN>)
    WC_ON_MESSAGE(WN_WM_MBUTTONUP, OnZoneInput<WN_WM_MBUTTONUP>)
    WC_ON_MESSAGE(WN_WM_MBUTTONDBLCLK, OnZoneInput<WN_WM_MBUTTONDBLCLK>)
    WC_ON_MESSAGE(WN_WM_RBUTTONDOWN, OnZoneInput<WN_WM_RBUTTONDOWN>)
    WC_ON_MESSAGE(WN_WM_RBUTTONUP, OnZoneInput<WN_WM_RBUTTONUP>)
    WC_ON_MESSAGE(WN_WM_RBUTTONDBLCLK, OnZoneInput<WN_WM_RBUTTONDBLCLK>)
    WC_ON_MESSAGE(WN_WM_MOUSEWHEEL, OnZoneInput<WN_WM_MOUSEWHEEL>)
    WC_ON_MESSAGE(WN_WM_KEYDOWN, OnZoneInput<WN_WM_KEYDOWN>)
    WC_ON_MESSAGE(WN_WM_KEYUP, OnZoneInput<WN_WM_KEYUP>)
    WC_ON_MESSAGE(WN_WM_NCMOUSEMOVE, OnZoneInput<WN_WM_NCMOUSEMOVE>)
    WC_ON_MESSAGE(WN_WM_NCLBUTTONDOWN, OnZoneInput<WN_WM_NCLBUTTONDOWN>)
    WC_ON_MESSAGE(WN_WM_NCLBUTTONUP, OnZoneInput<WN_WM_NCLBUTTONUP>)
    WC_ON_MESSAGE(WN_WM_NCLBUTTONDBLCLK, OnZoneInput<WN_WM_NCLBUTTONDBLCLK>)
    WC_ON_MESSAGE(WN_WM_NCMBUTTONDOWN, OnZoneInput<WN_WM_NCMBUTTONDOWN>)
    WC_ON_MESSAGE(WN_WM_NCMBUTTONUP, OnZoneInput<WN_WM_NCMBUTTONUP>)
    WC_ON_MESSAGE(WN_WM_NCMBUTTONDBLCLK, OnZoneInput<WN_WM_NCMBUTTONDBLCLK>)
    WC_ON_MESSAGE(WN_WM_NCRBUTTONDOWN, OnZoneInput<WN_WM_NCRBUTTONDOWN>)
    WC_ON_MESSAGE(WN_WM_NCRBUTTONUP, OnZoneInput<WN_WM_NCRBUTTONUP>)
    WC_ON_MESSAGE(WN_WM_NCRBUTTONDBLCLK, OnZoneInput<WN_WM_NCRBUTTONDBLCLK>)
    WC_ON_MESSAGE(WN_WM_DROPFILES, OnZoneInput<WN_WM_DROPFILES>)
    WC_ON_MESSAGE(WN_WM_GETDLGCODE, OnZoneGetDlgCode)
WC_END_MESSAGE_MAP()

RcDropZone::RcDropZone() {
    RcCWnd::RFM_ModifyStyle(0, STYLE_ACCEPT_DROP);
    SetDropFlags(DROP_FLAGS);
}

RcDropZone::~RcDropZone() = default;

// Wraps the base creation so that a window destroyed while it is still being made does not take
// this object with it; a failed call therefore leaves the object for the caller to delete.
bool RcDropZone::Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect,
                        WcWnd *parent, uint32_t id, void *createParams) {
    RcResourceGuard guard;
    // PostNcDestroy can run inside the base Create. The flag makes it skip the base step, so the
    // object still exists when the flag is cleared below.
    m_inCreate = 1;
    const bool made = RcCWnd::Create(className, windowName, style, rect, parent, id, createParams);
    m_inCreate = 0;
    if (made && m_hWnd) {
        // WS_EX_ACCEPTFILES is what makes the system send WM_DROPFILES here. The current extended
        // style is read first so that its other bits are kept.
        const auto ex = (uint32_t)WnGetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE);
        WnSetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE, (intptr_t)(ex | WN_WS_EX_ACCEPTFILES));
    }
    return made;
}

// Outside creation the base step runs as usual; during creation the object's lifetime stays with
// the code that called Create.
void RcDropZone::PostNcDestroy() {
    if (!m_inCreate) RcCWnd::PostNcDestroy();
}

RtStatus RcDropZone::InitialiseToolTipText(const char *text) {
    RcResourceGuard guard;
    return m_toolTip.ToolTipAddTool(this, text ? text : "");
}

RtStatus RcDropZone::UpdateToolTipText(const char *text) {
    RcResourceGuard guard;
    // A tip already on show is popped first, so the old text does not stay on screen; without a
    // tool-tip window there is nothing to hide.
    if (WcWnd *tip = m_toolTip.ToolTipGetWindow(); tip && tip->m_hWnd) WnSendMessage(tip->m_hWnd, WN_TTM_POP, 0, 0);
    return m_toolTip.ToolTipUpdateText(this, text ? text : "");
}

// Looks up the widget this window belongs to and asks by dynamic_cast whether it takes drops. The
// result is null without an application, without a widget for the window, or when the widget is of
// another class.
RcWidgetDropZone *RcDropZone::DZHandler() {
    RcApplication *app = RfApp();
    RcWidget *widget = app ? app->WidgetFromWinObject(this) : nullptr;
    return dynamic_cast<RcWidgetDropZone *>(widget);
}

RcWidgetDropZone *RcDropZone::handler() {
    // Only a successful lookup is kept. A call that comes before the widget is attached finds null
    // and the next call looks again; once found, the pointer is reused without asking the
    // application.
    if (!m_handler) m_handler = DZHandler();
    return m_handler;
}

RtStatus RcDropZone::SetEntityFilter(RtEntityMask mask) {
    RcResourceGuard guard;
    // An unchanged mask returns success without making the drag parent again.
    if (mask == m_entityFilter) return 0;
    // The filter is the mask the drag parent was made for: a parent that
    // cannot be made keeps the old filter, so asking again tries again.
    const RtStatus status = RegenerateDragDropParent(mask);
    if (!RI_STATUS_FAILED(status)) m_entityFilter = mask;
    return status;
}

// Sends synchronously, so the covered window has dealt with the message before zoneInput goes on.
// Points are not mapped between the two windows, and with no covered window the message is dropped
// silently.
void RcDropZone::ProcessMessage(uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (m_covered && m_covered->m_hWnd) WnSendMessage(m_covered->m_hWnd, message, wParam, lParam);
}

// The drag hooks from here on share one pattern: the widget's handler decides if there is one, and
// otherwise the base class or a fixed answer does.
RtEntity *RcDropZone::ODTDragEnter(WnPoint point) {
    RcResourceGuard guard;
    if (RcWidgetDropZone *h = handler()) return h->DZHDragEnter(point);
    return RcCWnd::ODTDragEnter(point);
}

RtStatus RcDropZone::ODTDragLeave() {
    RcResourceGuard guard;
    if (RcWidgetDropZone *h = handler()) return h->DZHDragLeave();
    // Unlike enter, move and drop, leaving has no base call to fall back on; without a handler it
    // simply succeeds.
    return 0;
}

RtStatus RcDropZone::ODTDragDrop() {
    RcResourceGuard guard;
    if (RcWidgetDropZone *h = handler()) return h->DZHDragDrop();
    return RcCWnd::ODTDragDrop();
}

RtEntity *RcDropZone::ODTInDragDrop(WnPoint point) {
    RcResourceGuard guard;
    if (RcWidgetDropZone *h = handler()) return h->DZHInDragDrop(point);
    return RcCWnd::ODTInDragDrop(point);
}

RtStatus RcDropZone::ODTAddRcObjects(RtEntity *target, RtEntity *entity, unsigned flags) {
    RcResourceGuard guard;
    if (RcWidgetDropZone *h = handler()) return h->DZHDropEntity(target, entity, flags);
    return RcCWnd::ODTAddRcObjects(target, entity, flags);
}

unsigned RcDropZone::ODTDragEnterOverride(WnPoint point, unsigned *effect, int sameProcess) {
    RcResourceGuard guard;
    if (RcWidgetDropZone *h = handler()) return h->DZHDragEnterOverride(point, effect, sameProcess);
    return NOT_OVERRIDDEN;
}

unsigned RcDropZone::ODTInDragDropOverride(WnPoint point, unsigned *effect, int sameProcess) {
    RcResourceGuard guard;
    if (RcWidgetDropZone *h = handler()) return h->DZHInDragDropOverride(point, effect, sameProcess);
    return NOT_OVERRIDDEN;
}

unsigned RcDropZone::ODTOverrideStandardDrop(RtEntity *target, RtEntity *source, RtEntity *entity, unsigned flags,
                                             int sameProcess) {
    RcResourceGuard guard;
    if (RcWidgetDropZone *h = handler())
        return h->DZHOverrideStandardDrop(target, source, entity, flags, sameProcess);
    return NOT_OVERRIDDEN;
}

// Numbers travel inside the pointer argument and are cast back through uintptr_t. The result is 0
// for every control, so a caller that needs the outcome of a filter change must call
// SetEntityFilter itself.
RtStatus RcDropZone::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    switch (controlId) {
    case CONTROL_ENTITY_FILTER: SetEntityFilter((RtEntityMask)(uintptr_t)value); break;
    case CONTROL_ACCEPTED_EFFECTS: SetAcceptedEffects((uint32_t)(uintptr_t)value); break;
    // The pointer is only stored. Passing null ends the forwarding, since ProcessMessage tests it
    // each time.
    case CONTROL_COVERED_WINDOW: m_covered = static_cast<WcWnd *>(value); break;
    default: RcCWnd::RFM_ModifyControl(controlId, value, flag); break;
    }
    return 0;
}

// Each case settles three things: whether default processing runs, in which order it and the
// covered window see the message, and what is returned. Forwarded parameters are rebuilt from
// their parts, not handed on raw.
WnResult RcDropZone::zoneInput(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_MOUSEMOVE:
    case WN_WM_LBUTTONDOWN:
    case WN_WM_LBUTTONUP: {
        // These three messages skip DefWindowProc: relayMouse, the covered window and then the
        // tool tip see them, in that order.
        relayMouse(message, wParam, lParam);
        const int x = WN_GET_X_LPARAM(lParam), y = WN_GET_Y_LPARAM(lParam);
        ProcessMessage(message, wParam, packPoint(x, y));
        // The tool tip control tracks the mouse through relayed messages, so it needs a full
        // message record that names the zone's own window.
        const WnMessage relayed{m_hWnd, message, wParam, lParam, 0, {x, y}};
        m_toolTip.ToolTipRelayEvent(&relayed);
        return 0;
    }
    case WN_WM_RBUTTONUP:
        // The release is the covered window's alone: no menu of the zone's.
        ProcessMessage(message, wParam, repackPoint(lParam));
        return 0;
    case WN_WM_MOUSEWHEEL: {
        // Default processing runs before the forwarding, and its result is kept because it is what
        // the sender gets back.
        const WnResult result = DefWindowProc(message, wParam, lParam);
        // The wheel distance is the signed high word: 0xFF88 must be read as -120, not 65416. The
        // low word holds the key state.
        const int delta = (int16_t)WN_HIWORD(wParam);
        const unsigned keys = WN_LOWORD(wParam);
        ProcessMessage(message, WN_MAKEWPARAM(keys, delta), repackPoint(lParam));
        return result;
    }
    case WN_WM_DROPFILES:
        // The zone's default handling comes first; the covered window then gets the same drop
        // handle in wParam, with a zero lParam.
        DefWindowProc(message, wParam, lParam);
        ProcessMessage(message, wParam, 0);
        return 0;
    default: break;
    }
    // Double clicks, middle buttons, the right press, non-client messages and keys arrive here:
    // default processing first, then the covered window, and 0 as the answer.
    DefWindowProc(message, wParam, lParam);
    if (isKey(message)) {
        // For a key, lParam is no point: the low word is the repeat count and the high word holds
        // scan code and state flags. 0xC01E0001 splits into 1 and 0xC01E and is put together again
        // unchanged.
        const unsigned repeat = WN_LOWORD(lParam), flags = WN_HIWORD(lParam);
        ProcessMessage(message, wParam, WN_MAKELPARAM(repeat & 0xFFFF, flags));
    } else {
        ProcessMessage(message, wParam, repackPoint(lParam));
    }
    return 0;
}

WnResult RcDropZone::OnZoneGetDlgCode(WnWParam wParam, WnLParam lParam) {
    // Without this bit a dialog would keep keys such as Tab, Enter and the arrows for its own
    // navigation, and they would not arrive here to be forwarded. The default answer's bits are
    // kept.
    return DefWindowProc(WN_WM_GETDLGCODE, wParam, lParam) | WN_DLGC_WANTALLKEYS;
}

RtStatus RfCreateDropZone(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(KIND_CONTROL_WINDOW);
    auto *zone = new RcDropZone;
    if (!zone) return NO_MEMORY;
    // The window starts visible but with an empty rectangle, so it covers nothing until it is
    // given a size.
    if (!zone->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, RC_DROP_ZONE_ID)) {
        // Create kept the object alive even when the window began and ended.
        delete zone;
        return REFUSED;
    }
    zone->SetWindowText(name ? name : "");
    // A widget that is not an RcWidget gives a null owner and so a null text, which
    // InitialiseToolTipText turns into an empty one.
    const auto *owner = dynamic_cast<RcWidget *>(widget);
    zone->InitialiseToolTipText(owner ? owner->GetToolTipText() : nullptr);
    // The style is read back and extended, because Create has already added the accept-files bit
    // and a plain write would lose it.
    const auto ex = (uint32_t)WnGetWindowLongPtr(zone->m_hWnd, WN_GWL_EXSTYLE);
    WnSetWindowLongPtr(zone->m_hWnd, WN_GWL_EXSTYLE, (intptr_t)(ex | WN_WS_EX_TRANSPARENT));
    // Attaching comes last, so the widget receives a finished zone; after a failed creation only
    // its base type has changed.
    widget->SetWindow(zone);
    return 0;
}
