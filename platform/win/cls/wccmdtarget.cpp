// Command targets: the look-up of message-map entries, command dispatch and
// the state update of user-interface elements.
#include "wccmdtarget.h"

#include "wcwnd.h"

// Turns a command id and packed code into a call of the handler that a class's message map names
// for it. OnCmdMsg unpacks the code, searches the target's maps from the most derived class to the
// root, and calls the entry through the union member its signature selects. WcCmdUI::DoUpdate
// sends itself along the same route as the extra argument, so an update handler changes the
// element through its virtual setters.
WC_IMPLEMENT_DYNAMIC(WcCmdTarget, WcObject)

WcCmdTarget::WcCmdTarget() = default;
WcCmdTarget::~WcCmdTarget() = default;

const WcMsgMap *WcCmdTarget::GetThisMessageMap() {
    // The root map holds just the end marker, and its null base getter ends the walk in
    // FindMessageEntry.
    static const WcMsgMapEntry entries[] = {{0, 0, 0, 0, WcSig_end, {.pfn = nullptr}}};
    static const WcMsgMap map = {nullptr, &entries[0]};
    return &map;
}

const WcMsgMap *WcCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const WcMsgMapEntry *WcCmdTarget::FindMessageEntry(const WcMsgMap *map, uint32_t message, uint32_t code, uint32_t id) {
    for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const WcMsgMapEntry *e = map->lpEntries; e && e->nSig != WcSig_end; ++e) {
            // Both ends of the id range are inclusive, and the first match wins, so an earlier
            // entry hides later ones that overlap it.
            if (e->nMessage == message && (e->nCode & 0xFFFFu) == (code & 0xFFFFu) && id >= e->nID && id <= e->nLastID)
                return e;
        }
    }
    return nullptr;
}

bool WcCmdTarget::OnCmdMsg(uint32_t id, int code, void *extra, WcCmdHandlerInfo *info) {
    uint32_t message;
    uint32_t c;
    // The update code is -1, whose high word would unpack as message 0xFFFF, so it is mapped by
    // hand to the WM_COMMAND entries with code 0xFFFF.
    if (code == WC_CN_UPDATE_COMMAND_UI) {
        message = WN_WM_COMMAND;
        c = 0xFFFFu;
    } else {
        // WC_NOTIFY_CODE(-2) is 0x004EFFFE and gives message 0x004E with code 0xFFFE; a plain
        // control code such as 0x0300 has a zero high word and becomes WM_COMMAND.
        message = (uint32_t)code >> 16;
        c = (uint32_t)code & 0xFFFFu;
        if (message == 0) message = WN_WM_COMMAND;
    }
    const WcMsgMapEntry *e = FindMessageEntry(GetMessageMap(), message, c, id);
    if (!e) return false;
    if (info) {
        info->pTarget = this;
        info->pEntry = e;
        return true;
    }
    switch (e->nSig) {
    case WcSig_vv:
        (this->*e->fn.pfn)();
        return true;
    case WcSig_bw:
        return (this->*e->fn.pfn_bw)(id);
    case WcSig_vw:
        (this->*e->fn.pfn_vw)(id);
        return true;
    case WcSig_cmdui: {
        WcCmdUI *ui = static_cast<WcCmdUI *>(extra);
        if (!ui) return false;
        // Cleared before the call, so a true answer means this handler did not ask to continue
        // routing.
        ui->m_bContinueRouting = false;
        (this->*e->fn.pfn_cmdui)(ui);
        return !ui->m_bContinueRouting;
    }
    case WcSig_notify:
    case WcSig_notify_w: {
        WcNotifyInfo *n = static_cast<WcNotifyInfo *>(extra);
        // Stands in when the caller supplies no result, so the handler gets a valid pointer to
        // write to.
        WnResult ignored = 0;
        WcNmHdr *hdr = n ? n->pNMHDR : nullptr;
        WnResult *result = n && n->pResult ? n->pResult : &ignored;
        if (e->nSig == WcSig_notify)
            (this->*e->fn.pfn_notify)(hdr, result);
        else
            (this->*e->fn.pfn_notify_w)(id, hdr, result);
        return true;
    }
    default:
        return false;
    }
}

bool WcCmdTarget::RouteCmdMsg(uint32_t id, int code, void *extra, WcCmdHandlerInfo *info) {
    return OnCmdMsg(id, code, extra, info);
}

// ------------------------------------------------------------------ WcCmdUI

WcCmdUI::WcCmdUI()
    : m_nID(0), m_nIndex(0), m_nIndexMax(0), m_pOther(nullptr), m_bEnableChanged(false), m_bContinueRouting(false) {}

WcCmdUI::~WcCmdUI() = default;

void WcCmdUI::Enable(bool on) {
    if (m_pOther && m_pOther->m_hWnd) WnEnableWindow(m_pOther->m_hWnd, on ? 1 : 0);
    m_bEnableChanged = true;
}

void WcCmdUI::SetCheck(int) {}

// Goes through the virtual SetCheck, so a derived class that overrides only that gets radio state
// too.
void WcCmdUI::SetRadio(bool on) { SetCheck(on ? 1 : 0); }

void WcCmdUI::SetText(const char *text) {
    if (m_pOther && m_pOther->m_hWnd) WnSetWindowText(m_pOther->m_hWnd, text ? text : "");
}

bool WcCmdUI::DoUpdate(WcCmdTarget *target, bool disableIfNoHandler) {
    if (!target) return false;
    m_bEnableChanged = false;
    bool handled = target->RouteCmdMsg(m_nID, WC_CN_UPDATE_COMMAND_UI, this, nullptr);
    // A handler that called Enable and then continued routing keeps its choice, because
    // m_bEnableChanged blocks the default.
    if (!handled && disableIfNoHandler && !m_bEnableChanged) {
        WcCmdHandlerInfo info{nullptr, nullptr};
        // Passing info makes OnCmdMsg report a matching command entry without running the command.
        Enable(target->RouteCmdMsg(m_nID, WC_CN_COMMAND, this, &info));
    }
    return handled;
}
