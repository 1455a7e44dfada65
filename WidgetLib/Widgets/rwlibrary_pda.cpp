// rwlibrary_pda.cpp - the pre-defined archive manager: the archives of the
// current session's pre-defined archive directory, to which it adds archive
// files and from which it removes them.
#include <string>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rwarchive.h"
#include "quarnwin.h"

namespace {

enum : int {
    PDA_TEMPLATE = 632, PDA_ADD = 50000, PDA_REMOVE = 50001, PDA_CLOSE = 50002, PDA_FRAME = 50003,
    PDA_TEXT_CAPTION = 8686, PDA_TEXT_ADD = 8651, PDA_TEXT_REMOVE = 8652, PDA_TEXT_CLOSE = 8653
};
constexpr uint64_t PDA_CHILD_STYLE = 0x361u;
constexpr RtNat32 PDA_SESSION_PREDEFINED = 0xC00002u, PDA_ACTION_PREDEFINED = 0xC08009u;
constexpr RtNat32 PDA_VAR_ARCHIVE_TEXT = 0x508001u;
constexpr RtNat32 PDA_MESSAGE_KIND_FILE = 6;
constexpr RtInt32 PDA_MESSAGE_FILE = 109;
constexpr const char *PDA_FILTER = "Archive Files (*.sma)|*.sma|All Files (*.*)|*.*||";

// The argument of the session's pre-defined archive action: add (1) or
// remove (0), and the archive.
struct PdaPredefinedArg {
    RtInt32 add;
    RtEntity *archive;
};

// Shows the wait cursor for the length of a scope and puts the previous one back on every way out,
// early returns included. Copying is ruled out, since a second object would restore the cursor
// again.
class PdaWaitCursor {
public:
    PdaWaitCursor() : m_previous(WnSetCursor(WnLoadCursor(nullptr, WN_IDC_WAIT))) {}
    ~PdaWaitCursor() { WnSetCursor(m_previous); }
    PdaWaitCursor(const PdaWaitCursor &) = delete;
    PdaWaitCursor &operator=(const PdaWaitCursor &) = delete;

private:
    WnCursor m_previous;
};

// If the string is not found, the control keeps the text from the dialog template.
void pdaSetText(WnWindow dialog, int id, int message) {
    WcString text;
    if (RfGetNotifyResourceString(message, text) == 0) WnSetDlgItemText(dialog, id, text);
}

// The session's pre-defined archive directory; false when it cannot be read.
bool pdaDirectory(RtEntity **out) {
    RtData value{};
    *out = nullptr;
    RtEntity *session = RiSessionGet();
    // True means that the variable could be read, and the directory may still be null;
    // UpdateButtons therefore tests both.
    if (!session || RiEntityGetVariable(session, PDA_SESSION_PREDEFINED, &value) != 0) return false;
    *out = static_cast<RtEntity *>(value.u.ptr);
    return true;
}

RtStatus pdaAction(RtInt32 add, RtEntity *archive) {
    // The argument lives on the stack and is valid for the length of this call.
    PdaPredefinedArg argument{add, archive};
    return RiEntityAction(RiSessionGet(), PDA_ACTION_PREDEFINED, &argument);
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcPDAManager, WcDialog)
    WC_ON_CONTROL(WN_BN_CLICKED, PDA_ADD, OnAdd)
    WC_ON_CONTROL(WN_BN_CLICKED, PDA_REMOVE, OnRemove)
    WC_ON_CONTROL(WN_BN_CLICKED, PDA_CLOSE, OnClose)
WC_END_MESSAGE_MAP()

RcPDAManager::RcPDAManager(WcWnd *parent) : WcDialog(PDA_TEMPLATE, parent) {}

// The list and its container delete themselves with their windows.
RcPDAManager::~RcPDAManager() = default;

bool RcPDAManager::OnInitDialog() {
    WcDialog::OnInitDialog();
    WcString caption;
    if (RfGetNotifyResourceString(PDA_TEXT_CAPTION, caption) == 0) WnSetWindowText(m_hWnd, caption);
    pdaSetText(m_hWnd, PDA_ADD, PDA_TEXT_ADD);
    pdaSetText(m_hWnd, PDA_REMOVE, PDA_TEXT_REMOVE);
    pdaSetText(m_hWnd, PDA_CLOSE, PDA_TEXT_CLOSE);

    m_list = new RcWidgetListCtrl;
    m_container = new RcWidgetCWndContainer;
    WcWnd *frame = GetDlgItem(PDA_FRAME);
    // The container comes first, since the list is created inside its window. A failed container
    // therefore ends the attempt before the list is tried.
    if (frame && m_container && m_list) {
        // A widget that got no window is not deleted with one.
        if ((m_container->Create(frame, "", PDA_CHILD_STYLE) & 0x2) || !m_container->GetWindow()) {
            delete m_container;
            m_container = nullptr;
        } else if ((m_list->Create(m_container->GetWindow(), "", PDA_CHILD_STYLE) & 0x2) || !m_list->GetWindow()) {
            delete m_list;
            m_list = nullptr;
        }
    }
    if (!m_container || !m_list || !m_list->GetWindow()) {
        if (m_list && !m_list->GetWindow()) delete m_list;
        if (m_container && !m_container->GetWindow()) delete m_container;
        m_list = nullptr;
        if (m_container && !m_container->GetWindow()) m_container = nullptr;
        UpdateButtons();
        return true;
    }
    if (RcBaseWnd *container = RfBaseWndFromWinObject(m_container->GetWindow()))
        container->AddWidget(m_list, nullptr, 0, 1, 0.0);
    // The frame needs no new test: the list has a window just when the container was created
    // inside the frame.
    WnRect r{};
    frame->GetClientRect(&r);
    m_container->MoveWindow(0, 0, r.right - r.left, r.bottom - r.top, 1);
    RtEntity *directory = nullptr;
    if (pdaDirectory(&directory)) m_list->SetEntity(directory, 1);
    // Watches the same variable that pdaDirectory reads. Further setting of the entity is turned
    // off two lines on, after the directory has been given to the list.
    m_list->MonitorEntityVarType(PDA_SESSION_PREDEFINED);
    m_list->SetEntityViewType(3);
    m_list->AllowSetEntity(0);
    m_container->SetActive(1, 0);
    if (RcApplication *app = RfApp())
        if (WcFont *font = app->GetFont()) RfSetWindowFont(this, font, 1);
    UpdateButtons();
    return true;
}

void RcPDAManager::UpdateButtons() {
    RtEntity *directory = nullptr;
    // Depends on the directory and not on the selection, so the button can be pressed with nothing
    // selected; OnRemove has to cope with that.
    const bool enable = pdaDirectory(&directory) && directory;
    if (WcWnd *remove = GetDlgItem(PDA_REMOVE)) remove->EnableWindow(enable);
}

// Asks the session for a file name and returns without a change if the reply is not a value or is
// empty. The new archive becomes part of the directory through pdaAction, and not by attaching it
// to the session as the library browser does.
void RcPDAManager::OnAdd() {
    RtData reply{};
    if (RiSessionSendMessage(RiSessionGet(), PDA_MESSAGE_KIND_FILE, PDA_MESSAGE_FILE, &reply, "", PDA_FILTER, "sma") !=
            RI_REPLY_VALUE ||
        !reply.u.str)
        return;
    // Copied at once, so that the path no longer depends on the reply's memory during the calls
    // that follow.
    const std::string path(static_cast<const char *>(reply.u.str));
    if (path.empty()) return;
    // Starts after the file question, so the wait cursor covers just the work on the archive.
    PdaWaitCursor wait;
    RtEntity *archive = RiEntityCreateArchive(path.c_str(), path.c_str(), nullptr);
    if (!archive) return;
    RtData text{};
    text.type = RI_TYPE_STRING;
    text.u.str = nullptr;
    RiEntitySetVariable(archive, PDA_VAR_ARCHIVE_TEXT, &text);
    if (RI_STATUS_FAILED(pdaAction(1, archive))) {
        // The session refused it (and said why): the archive goes again
        // rather than being left outside the tree.
        RiEntityDestroy(archive);
        return;
    }
    UpdateButtons();
}

void RcPDAManager::OnRemove() {
    // Takes the first selected entity, so one click removes one archive. A missing container or an
    // empty selection ends the method before the cursor changes.
    RtEntityRef *selection = m_container ? m_container->GetSelectedEntity() : nullptr;
    RtEntity *archive = selection ? selection->entity : nullptr;
    if (!archive) return;
    PdaWaitCursor wait;
    // The 0 asks the session to remove the archive from its directory; the entity is not destroyed
    // here. The status is not used, and UpdateButtons reads the directory afresh.
    pdaAction(0, archive);
    UpdateButtons();
}

void RcPDAManager::OnClose() { EndDialog(WN_IDOK); }

// Confirming the dialog ends it with the same result as the close button. Additions and removals
// have already taken effect by then.
void RcPDAManager::OnOK() { EndDialog(WN_IDOK); }
