// rchandler.cpp - the container handler: what a frame, dialog or container
// widget does with the updates its child widgets send upward, the
// clipboard commands, new entities, apply and cancel, and the clean-up when
// windows go. The container's class-framework half (its RcBaseWnd part)
// keeps the shown entity, the selection and the layout; the handler reads
// and changes them there.

#include "quarnfw/rfhandler.h"

#include <unistd.h>

#include <initializer_list>
#include <string>

#include "quarnfw/rcnewdlg.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfframe.h"
#include "quarnfw/rfappfriend.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rfwndmgr.h"
#include "quarnwincls.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr RtStatus NO_HANDLED_WINDOW = 0x40000102;
constexpr RtStatus NOT_HANDLED = 256;
constexpr RtStatus SAID_NO = 2;

constexpr uint32_t ATTACH = 0x30000u;
constexpr uint32_t ATTACH_CHECK = 0x30001u;
constexpr uint32_t VARIABLE_NAME = 0x8001u;
constexpr uint32_t VARIABLE_LOCKS = 15u;
constexpr uint32_t ACTION_THUMBNAIL = 0x8001u;
constexpr uint32_t ACTION_SAVE_SESSION = 0xC08001u;
constexpr uint32_t TYPE_LIGHT_STUDIO = 6;

constexpr uint64_t DIALOG_MODELESS = 0x10;

constexpr uint32_t MB_TOPMOST = 0x00040000u;
constexpr uint32_t UPDATE_HELP = 0xC002Bu;

constexpr int TEXT_DELETE = 8106, TEXT_DELETE_CAPTION = 8158, TEXT_DELETE_LOCKED = 8163;

RtMessageValue V(const void *p) { return (RtMessageValue)p; }
WcWnd *W(void *window) { return static_cast<WcWnd *>(window); }

bool failed(RtStatus st) { return RI_STATUS_FAILED(st); }

RtStatus cancelRendering() {
    RcApplication *app = RfApp();
    return app ? app->RenderCancel() : 0;
}

bool shiftDown() { return WnGetKeyState(WN_VK_SHIFT) < 0; }

RtEntity *firstOf(RtEntityRef *list) { return list ? list->entity : nullptr; }

// With a null entity the container's selection decides: several entities
// go to the list form (on a copy: the selection may change meanwhile),
// whose status lands in *status and true is answered; one entity becomes
// the entity.
template <typename ListForm>
bool selectionTakesListForm(RcBaseWnd *mixin, RtEntity *&entity, ListForm listForm, RtStatus *status) {
    if (entity) return false;
    RtEntityRef *selection = mixin->GetSelectedEntity();
    if (selection && selection->next) {
        RtEntityRef *copy = RfEntityRefListDuplicate(selection, 0);
        *status = listForm(copy);
        RiEntityRefDestroy(copy);
        return true;
    }
    entity = firstOf(selection);
    return false;
}

// The window that has the keyboard focus gets it back when the scope ends.
class FocusKeeper {
public:
    FocusKeeper() : m_focus(WnGetFocus()) {}
    ~FocusKeeper() {
        if (m_focus && WnIsWindow(m_focus) && WnGetFocus() != m_focus) WnSetFocus(m_focus);
    }
    FocusKeeper(const FocusKeeper &) = delete;
    FocusKeeper &operator=(const FocusKeeper &) = delete;

private:
    WnWindow m_focus;
};

// The entity's name; the status of the read (a failure also when the
// entity has no name).
RtStatus entityName(RtEntity *entity, std::string &name) {
    RtData value{};
    const RtStatus st = RiEntityGetVariable(entity, VARIABLE_NAME, &value);
    if (failed(st)) return st;
    if (!value.u.str) return REFUSED;
    name = value.u.str;
    RiGStringDestroy(value.u.str);
    return st;
}

bool isLocked(RtEntity *entity) {
    RtData value{};
    return !failed(RiEntityGetVariable(entity, VARIABLE_LOCKS, &value)) && value.u.n32 != 0;
}

// The catalogue's text of a message (empty when the catalogue has none).
std::string catalogueText(int id) {
    WcString text;
    if (RfGetNotifyResourceString(id, text) == 0 && text.GetLength() > 0) return std::string((const char *)text);
    return std::string();
}

// The text with each "%s" replaced by the next name and "%%" by "%"; other
// conversions stay as they are, so that a text can never read more than
// it is given.
std::string formatted(const std::string &text, std::initializer_list<const char *> names) {
    std::string out;
    auto next = names.begin();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && next != names.end()) {
            out += *next++;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The first or the locked question's text for the entity; the message
// unformatted when the name cannot be read (nameStatus then records it).
std::string deleteQuestion(RtEntity *entity, bool locked, RtStatus *nameStatus) {
    std::string name;
    const std::string text = catalogueText(locked ? TEXT_DELETE_LOCKED : TEXT_DELETE);
    const RtStatus st = entityName(entity, name);
    if (failed(st)) {
        if (nameStatus) *nameStatus |= st;
        return text;
    }
    return locked ? formatted(text, {name.c_str(), name.c_str()}) : formatted(text, {name.c_str()});
}

// A yes/no question that stays on top; true for yes.
bool askYesNo(WcWnd *window, const std::string &text) {
    const std::string caption = catalogueText(TEXT_DELETE_CAPTION);
    const int answer = RfMessageBox(window ? window->m_hWnd : nullptr, text.c_str(), caption.c_str(),
                                    MB_TOPMOST | WN_MB_ICONQUESTION | WN_MB_YESNO, 1);
    return answer == WN_IDYES;
}

// The yes / no / yes-to-all question: 0 yes, 1 no (also when the dialog
// could not run), 2 yes to all.
int askYesToAll(WcWnd *window, const std::string &text) {
    int answer = 1;
    RcYesToAllDialog dialog(window, text.c_str(), catalogueText(TEXT_DELETE_CAPTION).c_str(), &answer);
    if (dialog.DoModal() == -1) return 1;
    return answer;
}

// Whether the window object is the permanent object of a window below
// `root` (the select window is kept as an object pointer, which must not be
// used once that window has gone).
bool isLiveDescendant(WcWnd *root, void *candidate) {
    if (!root || !root->m_hWnd || !candidate) return false;
    bool found = false;
    auto walk = [&](auto &self, WnWindow node) -> void {
        const WnWindow first = WnGetWindow(node, WN_GW_CHILD);
        for (WnWindow c = first; c && !found; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
            if (WcWnd::FromHandlePermanent(c) == candidate) found = true;
            else self(self, c);
            if (WnGetWindow(c, WN_GW_HWNDNEXT) == first) break;
        }
    };
    walk(walk, root->m_hWnd);
    return found;
}

WcWnd *parentWindow(WcWnd *window) {
    WnWindow parent = window && window->m_hWnd ? WnGetParent(window->m_hWnd) : nullptr;
    return parent ? WcWnd::FromHandle(parent) : nullptr;
}

}   // namespace

// ------------------------------------------------------------ set-up

RcHandler::RcHandler() = default;
RcHandler::~RcHandler() = default;

RtStatus RcHandler::SetUp(void *window) {
    RcResourceGuard guard;
    if (WcWnd *w = W(window)) {
        RcApplication *app = RfApp();
        if (!app) return SAID_NO;
        if (app->DialogFromWinObject(w)) m_handledKind = RC_HANDLED_DIALOG;
        else if (app->FrameFromWinObject(w)) m_handledKind = RC_HANDLED_FRAME;
        else if (app->WidgetFromWinObject(w)) m_handledKind = RC_HANDLED_WIDGET;
        else return SAID_NO;
    }
    m_handled = window;
    if (W(window) && W(window)->m_hWnd && WnIsWindow(W(window)->m_hWnd)) m_destroying = 0;
    return 0;
}

RcBaseWnd *RcHandler::Mixin() const { return m_handled ? RfBaseWndFromWinObject(W(m_handled)) : nullptr; }

// ------------------------------------------------------- the owner parent

RtStatus RcHandler::sendToOwnerParent(uint32_t id, RtEntityRef *list, RtEntity *entity, void *value, void *extra,
                                      int isEntityMessage) {
    WcWnd *window = W(m_handled);
    RcApplication *app = RfApp();
    if (!window || !window->m_hWnd || !app) return 0;
    WcWnd *parent = parentWindow(window);
    WcWnd *target = nullptr;
    if (m_handledKind == RC_HANDLED_DIALOG) {
        // A dialog's updates go where it was created from.
        RcDialogWindow *dialog = app->DialogFromWinObject(window);
        if (parent && dialog) target = dialog->GetParentWnd() ? dialog->GetParentWnd() : parent;
    } else {
        // A frame tells the owner it was given; a frame without one, or a
        // container widget, tells its parent unless its parent
        // notifications are off.
        RcFrameWnd *frame = m_handledKind == RC_HANDLED_FRAME ? dynamic_cast<RcFrameWnd *>(window) : nullptr;
        RcBaseWnd *mixin = Mixin();
        if (frame && frame->GetOwnerWnd()) target = frame->GetOwnerWnd();
        else if (parent && mixin && mixin->GetParentNotify()) target = parent;
    }
    if (!target) return 0;
    if (isEntityMessage) return (RtStatus)RfSendEntityMsgToWindow(target, id, list, entity, V(value), 0, 0);
    return (RtStatus)RfSendGenMsgToWindow(target, id, V(value), V(extra), 0, 0);
}

// -------------------------------------------------------------- dispatch

RtStatus RcHandler::ProcessMessage(uint32_t id, void *a, void *b, void *c) {
    RcResourceGuard guard;
    if (!m_handled) return NO_HANDLED_WINDOW;
    auto *list = static_cast<RtEntityRef *>(a);
    auto *entity = static_cast<RtEntity *>(a);
    auto *other = static_cast<RtEntity *>(b);
    // The list updates reach the entity form for none or one entity.
    auto single = [&]() { return !list || !list->next; };
    switch (id) {
    case RFM_ID_SETACTIVE: return OnSetActive((int)(intptr_t)a, (int)(intptr_t)b);
    case RFM_ID_UPDATESELECTENTITY:
        return single() ? OnSelectEntity(firstOf(list), b) : OnSelectEntity(list, b);
    case RFM_ID_UPDATESETENTITY: return single() ? OnSetEntity(firstOf(list), b) : OnSetEntity(list, b);
    case RFM_ID_UPDATEDELETEENTITY: return single() ? OnDeleteEntity(firstOf(list)) : OnDeleteEntity(list);
    case RFM_ID_UPDATECUTENTITY: return single() ? OnCutEntity(firstOf(list)) : OnCutEntity(list);
    case RFM_ID_UPDATEADDENTITY: return OnAddEntity(entity, other);
    case RFM_ID_UPDATEMOVEENTITY: return OnMoveEntity(entity, other);
    case RFM_ID_UPDATELINKENTITY: return OnLinkEntity(entity, other);
    case RFM_ID_UPDATEENTITYCHANGED: return OnEntityChanged(entity, (uint32_t)(uintptr_t)b);
    case RFM_ID_UPDATENEWENTITY: return OnNew(entity, static_cast<RtEntityMask *>(b), c);
    case RFM_ID_UPDATESAVEENTITY: return OnSave(entity, b);
    case 0xC000Cu: return OnCopyEntity(entity);
    case RFM_ID_UPDATEMESSAGE: return OnUpdateMessage((uint32_t)(uintptr_t)a, (long)(intptr_t)b);
    default: return NOT_HANDLED;
    }
}

// ------------------------------------------------------------ activation

RtStatus RcHandler::OnSetActive(int active, int redraw) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    WcWnd *window = W(m_handled);
    if (active) {
        if (m_handledKind == RC_HANDLED_FRAME) {
            if (!mixin->IsActive()) {
                if (!window->IsWindowVisible()) window->ShowWindow(WN_SW_SHOW);
                WnSetWindowPos(window->m_hWnd, nullptr, 0, 0, 0, 0, WN_SWP_NOMOVE | WN_SWP_NOSIZE);
                mixin->ActiveSet(1);
                window->SendMessage(WN_WM_NCPAINT, 1, 0);
            }
        } else if (m_handledKind == RC_HANDLED_DIALOG) {
            if (!mixin->IsActive()) {
                if (mixin->Style() & DIALOG_MODELESS) window->ShowWindow(WN_SW_SHOW);
                mixin->ActiveSet(1);
            }
            window->SendMessage(WN_WM_NCPAINT, 1, 0);
        } else if (!mixin->IsActive()) {
            mixin->ActiveSet(1);
        }
        mixin->ReDraw(redraw);
        RfSendGenMsgToChildren(window, RFM_ID_SETACTIVE, (RtMessageValue)active, (RtMessageValue)redraw, 0, 0);
    }
    if ((mixin = Mixin())) mixin->UpdateToolBars(nullptr);
    return 0;
}

// ---------------------------------------------------- selection and shown

RtStatus RcHandler::OnSelectEntity(RtEntity *entity, void *source) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin || !mixin->IsActive()) return 0;
    mixin->SetSelectedEntity(entity);
    mixin->SetSelectWindow(source);
    RfSendEntityMsgToChildren(W(m_handled), RFM_ID_SELECTENTITY, nullptr, entity, V(source), 0, 0);
    m_forwarding = 1;
    sendToOwnerParent(RFM_ID_UPDATESELECTENTITY, nullptr, entity, source, nullptr, 1);
    m_forwarding = 0;
    if ((mixin = Mixin())) mixin->UpdateToolBars(nullptr);
    return 0;
}

RtStatus RcHandler::OnSelectEntity(RtEntityRef *list, void *source) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin || !mixin->IsActive()) return 0;
    // The messages carry a list of our own: the one given may be one the
    // window part frees while it takes the new selection.
    RtEntityRef *own = RfEntityRefListDuplicate(list, 0);
    mixin->SetSelectedEntity(own);
    mixin->SetSelectWindow(source);
    RfSendEntityMsgToChildren(W(m_handled), RFM_ID_SELECTENTITY, own, nullptr, V(source), 0, 0);
    m_forwarding = 1;
    sendToOwnerParent(RFM_ID_UPDATESELECTENTITY, own, nullptr, source, nullptr, 1);
    m_forwarding = 0;
    RiEntityRefDestroy(own);
    if ((mixin = Mixin())) mixin->UpdateToolBars(nullptr);
    return 0;
}

RtStatus RcHandler::OnSetEntity(RtEntity *entity, void *source) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return SAID_NO;
    WcWnd *window = W(m_handled);
    if (entity && firstOf(mixin->GetEntity()) == entity) {
        RfSendEntityMsgToWindow(window, RFM_ID_SETENTITY, nullptr, entity, 1, 0, 0);
    } else {
        mixin->CheckEntityChanged();
        RfSendEntityMsgToWindow(window, RFM_ID_SETENTITY, nullptr, entity, 1, 0, 0);
        if ((mixin = Mixin())) mixin->ReDraw(0);
    }
    m_forwarding = 1;
    sendToOwnerParent(RFM_ID_UPDATESETENTITY, nullptr, entity, source, nullptr, 1);
    m_forwarding = 0;
    return 0;
}

RtStatus RcHandler::OnSetEntity(RtEntityRef *list, void *source) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return SAID_NO;
    if (list == mixin->GetEntity()) return 0;
    RtEntityRef *own = RfEntityRefListDuplicate(list, 0);
    mixin->CheckEntityChanged();
    RfSendEntityMsgToWindow(W(m_handled), RFM_ID_SETENTITY, own, nullptr, 1, 0, 0);
    if ((mixin = Mixin())) mixin->ReDraw(1);
    m_forwarding = 1;
    sendToOwnerParent(RFM_ID_UPDATESETENTITY, own, nullptr, source, nullptr, 1);
    m_forwarding = 0;
    RiEntityRefDestroy(own);
    return 0;
}

// --------------------------------------------------------------- deleting

void RcHandler::showNothingIfShown(RcBaseWnd *mixin, RtEntity *entity, int &redraw) {
    if (!mixin || !entity || firstOf(mixin->GetEntity()) != entity) return;
    mixin->RFM_SetEntity(static_cast<RtEntityRef *>(nullptr), 1);
    redraw = 1;
}

RtStatus RcHandler::OnDeleteEntity(RtEntity *entity) {
    RcResourceGuard guard;
    FocusKeeper focus;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    RtStatus listStatus = 0;
    if (selectionTakesListForm(mixin, entity, [this](RtEntityRef *list) { return OnDeleteEntity(list); }, &listStatus))
        return listStatus;
    if (!mixin->IsActive() || !entity || !RfEntityCanDelete(entity)) return 0;
    cancelRendering();
    RtStatus nameStatus = 0;
    WcWnd *window = W(m_handled);
    if (!shiftDown()) {
        if (!askYesNo(window, deleteQuestion(entity, false, &nameStatus))) return SAID_NO;
        if (isLocked(entity) && !askYesNo(window, deleteQuestion(entity, true, &nameStatus))) return SAID_NO;
    }
    // The questions ran a modal loop: the window part is looked up again.
    if (!(mixin = Mixin())) return 0;
    int redraw = 0;
    showNothingIfShown(mixin, entity, redraw);
    if ((mixin = Mixin())) mixin->SetSelectedEntity(static_cast<RtEntity *>(nullptr));
    const RtStatus st = RiEntityDestroy(entity) | nameStatus;
    if (st == 0 && redraw && (mixin = Mixin())) mixin->ReDraw(1);
    return st;
}

RtStatus RcHandler::OnDeleteEntity(RtEntityRef *list) {
    RcResourceGuard guard;
    FocusKeeper focus;
    RcBaseWnd *mixin = Mixin();
    if (!list || !mixin || !mixin->IsActive()) return 0;
    cancelRendering();
    WcWnd *window = W(m_handled);
    RtEntityRef *copy = RfEntityRefListDuplicate(list, 0);
    bool askFirst = !shiftDown(), askLocked = true;
    int redraw = 0;
    RtStatus result = 0;
    for (RtEntityRef *node = copy; node; node = node->next) {
        RtEntity *entity = node->entity;
        if (!entity || !RfEntityCanDelete(entity)) continue;
        if (askFirst) {
            const int answer = askYesToAll(window, deleteQuestion(entity, false, nullptr));
            showNothingIfShown(Mixin(), entity, redraw);
            if (answer == 1) continue;
            if (answer == 2) askFirst = false;
        } else {
            showNothingIfShown(Mixin(), entity, redraw);
        }
        if (askLocked && isLocked(entity)) {
            const int answer = askYesToAll(window, deleteQuestion(entity, true, nullptr));
            showNothingIfShown(Mixin(), entity, redraw);
            if (answer == 1) continue;
            if (answer == 2) askLocked = false;
        }
        result |= RiEntityDestroy(entity);
    }
    RiEntityRefDestroy(copy);
    if (result == 0 && redraw && (mixin = Mixin())) mixin->ReDraw(1);
    return result;
}

// ------------------------------------------------------------------- cut

RtStatus RcHandler::OnCutEntity(RtEntity *entity) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    RtStatus listStatus = 0;
    if (selectionTakesListForm(mixin, entity, [this](RtEntityRef *list) { return OnCutEntity(list); }, &listStatus))
        return listStatus;
    if (mixin->IsActive() && entity) {
        RtEntityRef *list = RiEntityRefPrepend(nullptr, entity);
        void *select = mixin->GetSelectWindow();
        if (list && isLiveDescendant(W(m_handled), select) && RfOleCutEntities(list))
            RfSendGenMsgToWindow(W(select), RFM_ID_CUTENTITY, V(entity), 0, 0, 0);
        RiEntityRefDestroy(list);
    } else {
        RfEditCopy();
    }
    if ((mixin = Mixin())) mixin->UpdateToolBars(nullptr);
    return 0;
}

RtStatus RcHandler::OnCutEntity(RtEntityRef *list) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    if (!list) {
        RfEditCopy();
    } else if (mixin->IsActive()) {
        void *select = mixin->GetSelectWindow();
        if (isLiveDescendant(W(m_handled), select) && RfOleCutEntities(list)) {
            // Walked on a copy: the select window may change the selection
            // the list came from while it takes each entity.
            RtEntityRef *own = RfEntityRefListDuplicate(list, 0);
            for (RtEntityRef *node = own; node; node = node->next)
                if (isLiveDescendant(W(m_handled), select))
                    RfSendGenMsgToWindow(W(select), RFM_ID_CUTENTITY, V(node->entity), 0, 0, 0);
            RiEntityRefDestroy(own);
        }
    }
    if ((mixin = Mixin())) mixin->UpdateToolBars(nullptr);
    return 0;
}

// ---------------------------------------------------------- copy and paste

RtStatus RcHandler::CopyEntity(RtEntity *entity) {
    RcResourceGuard guard;
    if (RfEditCanCopy()) {
        RfEditCopy();
        return 0;
    }
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    RtStatus listStatus = 0;
    if (selectionTakesListForm(mixin, entity, [this](RtEntityRef *list) { return CopyEntity(list); }, &listStatus))
        return listStatus;
    RtStatus result = 0;
    if (mixin->IsActive() && entity) {
        RtEntityRef *list = RiEntityRefPrepend(nullptr, entity);
        result = list && RfOleCreateDataSource(list, 1, 0) ? 0 : REFUSED;
        RiEntityRefDestroy(list);
    }
    if ((mixin = Mixin())) mixin->UpdateToolBars(nullptr);
    return result;
}

RtStatus RcHandler::CopyEntity(RtEntityRef *list) {
    RcResourceGuard guard;
    if (RfEditCanCopy()) {
        RfEditCopy();
        return 0;
    }
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    RtStatus result = 0;
    if (mixin->IsActive() && list) result = RfOleCreateDataSource(list, 1, 0) ? 0 : REFUSED;
    else RfEditCopy();
    if ((mixin = Mixin())) mixin->UpdateToolBars(nullptr);
    return result;
}

RtStatus RcHandler::pasteOwnEntities(RtEntity *target, RtEntityRef *sources, WnWindow recorded) {
    RtStatus result = 0;
    if (RfOleIsCutPending()) {
        for (RtEntityRef *node = sources; node; node = node->next)
            result |= RiEntitySetEntity(target, node->entity, nullptr, ATTACH);
        RfOleEmptyClipboard(recorded && WnIsWindow(recorded) ? recorded : W(m_handled) ? W(m_handled)->m_hWnd : nullptr);
        return result;
    }
    RtEntityRef *copies = RfEntityRefListDuplicate(sources, 2);
    for (RtEntityRef *node = copies; node; node = node->next) result |= OnAddEntity(target, node->entity);
    RiEntityRefDestroy(copies);
    return result;
}

RtStatus RcHandler::pasteForeignEntities(RtEntity *target) {
    int process = 0;
    RtEntityRef *handles = nullptr;
    WnWindow source = nullptr;
    RtEntityRef *entities = RfEntityPaste(&process, &handles, &source);
    // The handle values name entities of the other process: never used.
    RiEntityRefDestroy(handles);
    if (!entities) return 0;
    // The source's application window completes the move of each entity
    // that arrived here by destroying its original, which it finds by its
    // place among the originals written; an entity that could not be added
    // is not taken from the source. Only the window's handle is used.
    const bool move = source && WnIsWindow(source);
    RtStatus result = 0;
    uintptr_t position = 0;
    for (RtEntityRef *node = entities; node; node = node->next, ++position) {
        const RtStatus st = node->entity ? OnAddEntity(target, node->entity) : REFUSED;
        result |= st;
        if (move && !failed(st) && WnIsWindow(source)) {
            RtMessageGeneral block{0, position, 0};
            WnSendMessage(source, RFM_MESSAGE, (WnWParam)&block, (WnLParam)RF_MSG_CUT_PASTED);
        }
    }
    RiEntityRefDestroy(entities);
    // Emptied through our own window when the source's is none here, so
    // that no second paste can complete the move again.
    WnWindow through = source && WnIsWindow(source) ? source : W(m_handled) ? W(m_handled)->m_hWnd : nullptr;
    RfOleEmptyClipboard(through);
    return result;
}

RtStatus RcHandler::PasteEntity(int noEditPaste) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return SAID_NO;
    RtEntity *target = firstOf(mixin->GetSelectedEntity());
    if (target && RfClipboardHasEntities()) {
        int process = 0;
        RtEntityRef *handles = nullptr;
        WnWindow source = nullptr;
        RtEntityRef *headers = RfEntityPasteHeaders(&process, &handles, &source);
        const bool complete = headers && handles;
        const bool ownCut = complete && process == (int)getpid() && RfOleIsCutPending();
        RtStatus result = 0;
        if (ownCut)
            for (RtEntityRef *node = headers; node; node = node->next)
                result |= RiEntitySetEntity(target, node->entity, nullptr, ATTACH_CHECK);
        for (RtEntityRef *node = headers; node; node = node->next) RiEntityDestroy(node->entity);
        RiEntityRefDestroy(headers);
        if (!complete) {
            RiEntityRefDestroy(handles);
            return 0;
        }
        if (process != (int)getpid()) {
            RiEntityRefDestroy(handles);
            return pasteForeignEntities(target);
        }
        // The payload's handle values are only looked up among the entities
        // this process placed on the clipboard; never followed themselves.
        RtEntityRef *sources = RfOleResolveHandles(handles, nullptr);
        RiEntityRefDestroy(handles);
        if (!failed(result)) result |= pasteOwnEntities(target, sources, source);
        RiEntityRefDestroy(sources);
        return result;
    }
    if (!noEditPaste) RfEditPaste();
    return 0;
}

// ------------------------------------------------- adding, moving, linking

RtStatus RcHandler::OnAddEntity(RtEntity *parent, RtEntity *entity) {
    RcResourceGuard guard;
    cancelRendering();
    const RtStatus st = RiEntitySetEntity(parent, entity, nullptr, ATTACH);
    if (RcApplication *app = RfApp()) app->SetMetrics(RC_METRIC_DROP_HANDLED, 1);
    if (failed(st)) {
        // The entity was handed to us to be attached: it does not stay
        // behind unattached.
        if (entity) RiEntityDestroy(entity);
        return st;
    }
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    if (RiEntityIsType(entity, TYPE_LIGHT_STUDIO)) refresh(mixin, 0, 0);
    return 0;
}

RtStatus RcHandler::OnMoveEntity(RtEntity *parent, RtEntity *entity) {
    RcResourceGuard guard;
    return RiEntitySetEntity(parent, entity, nullptr, ATTACH);
}

RtStatus RcHandler::OnCopyEntity(RtEntity *) { return 0; }

RtStatus RcHandler::OnLinkEntity(RtEntity *parent, RtEntity *entity) {
    RcResourceGuard guard;
    RtEntity *reference = entity ? RiEntityCreateReference(nullptr, entity) : nullptr;
    if (!reference) return 0;
    const RtStatus st = RiEntitySetEntity(parent, reference, nullptr, ATTACH);
    if (failed(st)) RiEntityDestroy(reference);
    return st;
}

// ------------------------------------------------------ changes, new, save

RtStatus RcHandler::OnEntityChanged(RtEntity *entity, uint32_t code) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    if (!m_destroying) mixin->UpdateToolBars(nullptr);
    if (RcApplication *app = RfApp()) app->EntityChanged(entity, code);
    if (!m_destroying && m_handledKind == RC_HANDLED_FRAME && code == 2 && (mixin = Mixin()) &&
        firstOf(mixin->GetEntity()) == entity)
        mixin->UpdateStatusBar();
    return 0;
}

RtStatus RcHandler::OnEntityDeleted(RtEntity *, const char *) { return 0; }

void RcHandler::OnUpdateToolBars() {}

RtStatus RcHandler::OnNew(RtEntity *parent, RtEntityMask *mask, void *) {
    RcResourceGuard guard;
    if (!mask || *mask == RI_ENTITY_MASK_ENTITIES) return 0;
    RcApplication *app = RfApp();
    RcCallBackHandler *callback = app ? app->GetCallBackHandler() : nullptr;
    if (!callback) return 0;
    cancelRendering();
    auto holds = [&](int kind) { return RiEntityMaskFlagOperation(*mask, 4, kind) == *mask; };
    WcWnd *window = W(m_handled);
    RtEntity *made = nullptr;
    if (holds(1)) made = callback->NewDirectory(window, parent);
    else if (holds(21)) made = callback->NewScheme(window);
    else if (holds(3)) made = callback->NewMaterial(window);
    else if (holds(15)) made = callback->NewDecal(window);
    else if (holds(13)) made = callback->NewTextureSpace(window);
    else if (holds(14)) made = callback->NewEnvironment(window);
    else if (holds(18)) made = callback->NewForeground(window);
    else if (holds(19)) made = callback->NewBackground(window);
    else if (holds(192) || holds(193) || holds(194) || holds(195) || holds(4)) made = callback->NewShader(window, *mask);
    else if (holds(7)) made = callback->NewLight(window);
    else if (holds(11)) made = callback->NewSessionView(window);
    else if (holds(17)) made = callback->NewRenderStyle(window);
    else if (holds(16)) made = callback->NewRadiosityRef(window);
    else if (holds(20)) made = callback->NewRadiosityCtrl(window);
    else if (holds(6)) made = callback->NewLightStudio(window);
    else if (holds(5)) made = callback->NewArchive(window);
    else if (holds(9)) made = callback->NewScenery();
    else if (holds(22)) made = callback->NewRPCObject(window);
    else if (holds(23)) made = callback->NewView(window);
    else return 0;
    if (!made) return NO_MEMORY;
    RiEntityAction(made, ACTION_THUMBNAIL);
    const RtStatus st = RiEntitySetEntity(parent, made, nullptr, ATTACH);
    if (failed(st)) RiEntityDestroy(made);
    return st;
}

RtStatus RcHandler::OnSave(RtEntity *entity, void *) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    mixin->CheckEntityChanged();
    if (!(mixin = Mixin())) return 0;
    // The children show nothing while the entity is written, then the
    // shown entities again (they keep copies of their own).
    RtEntityRef *shown = RfEntityRefListDuplicate(mixin->GetEntity(), 0);
    WcWnd *window = W(m_handled);
    RfSendEntityMsgToChildren(window, RFM_ID_SETENTITY, nullptr, nullptr, 1, 0, 0);
    const RtStatus st = entity ? RiEntitySave(entity, nullptr) : RiEntityAction(nullptr, ACTION_SAVE_SESSION, 1);
    RfSendEntityMsgToChildren(window, RFM_ID_SETENTITY, shown, nullptr, 1, 0, 0);
    RiEntityRefDestroy(shown);
    return st;
}

// ------------------------------------------------ apply, OK, cancel, help

RtStatus RcHandler::OnApply() {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin || !mixin->HasEntityChanged()) return 0;
    RfSendGenMsgToWindow(W(m_handled), RFM_ID_APPLY, 1, 0, 0, 0);
    if (!m_destroying && (mixin = Mixin())) mixin->UpdateToolBars(nullptr);
    return 0;
}

RtStatus RcHandler::OnOK() {
    RcResourceGuard guard;
    OnApply();
    sendToOwnerParent(RFM_ID_UPDATEOK, nullptr, nullptr, nullptr, nullptr, 0);
    return 0;
}

RtStatus RcHandler::OnCancel() {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (mixin && mixin->HasEntityChanged()) {
        cancelRendering();
        RfSendGenMsgToWindow(W(m_handled), RFM_ID_CANCEL, 1, 0, 0, 0);
        if ((mixin = Mixin()) && mixin->IsActive()) refresh(mixin, 0, 0);
        if (!m_destroying && (mixin = Mixin())) mixin->UpdateToolBars(nullptr);
    }
    sendToOwnerParent(RFM_ID_UPDATECANCEL, nullptr, nullptr, nullptr, nullptr, 0);
    return 0;
}

RtStatus RcHandler::OnHelp() {
    RcResourceGuard guard;
    sendToOwnerParent(UPDATE_HELP, nullptr, nullptr, nullptr, nullptr, 0);
    return 0;
}

RtStatus RcHandler::OnWindowMove(void *, int, int) { return 0; }
RtStatus RcHandler::OnWindowSize(void *, int, int) { return 0; }

RtStatus RcHandler::OnInterrupt() {
    RcResourceGuard guard;
    cancelRendering();
    return 0;
}

// ------------------------------------------------------ refresh, preview

RtStatus RcHandler::refresh(RcBaseWnd *, uint32_t bits, uint32_t value) {
    // A window with the shared-preview style (0x8000000) has its previews
    // refreshed in the application's shared preview frame once there is
    // one; without that frame the handled window itself is refreshed.
    if (WcWnd *window = W(m_handled)) RfSendGenMsgToWindow(window, RFM_ID_REFRESH, bits, value, 0, 0);
    return 0;
}

RtStatus RcHandler::OnUpdatePreview(uint32_t value) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (mixin && mixin->GetAutoRender() && mixin->IsActive()) refresh(mixin, 0, value);
    return 0;
}

RtStatus RcHandler::OnRefresh(uint32_t bits, uint32_t value) {
    RcResourceGuard guard;
    if (!m_handled) return REFUSED;
    return RfSendGenMsgToChildren(W(m_handled), RFM_ID_REFRESH, bits, value, 0, 0);
}

// ----------------------------------------------------- window destruction

RtStatus RcHandler::beginDestroy() {
    m_destroying = 1;
    if (RcBaseWnd *mixin = Mixin()) mixin->CheckEntityChanged();
    return cancelRendering();
}

// The application friend resets the window object, deletes an auto-delete
// one and forgets it. The object may be this handler: nothing of it is used
// after.

RtStatus RcHandler::OnDestroyDialog() {
    RcResourceGuard guard;
    if (!m_handled) return REFUSED;
    const RtStatus st = beginDestroy();
    RcApplication *app = RfApp();
    return st | (app ? RcApplicationFriend::DestroyDialog(app, m_handled) : 0);
}

RtStatus RcHandler::OnDestroyFrame() {
    RcResourceGuard guard;
    if (!m_handled) return REFUSED;
    const RtStatus st = beginDestroy();
    RcApplication *app = RfApp();
    return st | (app ? RcApplicationFriend::DestroyFrame(app, m_handled) : 0);
}

RtStatus RcHandler::OnDestroyWidget(void *window) {
    RcResourceGuard guard;
    RcApplication *app = RfApp();
    if (!app) return REFUSED;
    if (!m_handled && (m_handledKind == RC_HANDLED_DIALOG || m_handledKind == RC_HANDLED_FRAME))
        return RcApplicationFriend::DestroyWidget(app, window);
    if (RcBaseWnd *mixin = Mixin()) {
        m_destroying = 1;
        mixin->CheckEntityChanged();
        if ((mixin = Mixin()) && mixin->GetWndMgr() && window)
            if (RcWidget *widget = app->WidgetFromWinObject(W(window))) mixin->GetWndMgr()->RemoveWidget(widget, 0);
        if (window != m_handled) m_destroying = 0;
    }
    // The widget may be this handler's own object: nothing of it is used
    // after this.
    return RcApplicationFriend::DestroyWidget(app, window);
}

RtStatus RcHandler::OnPreDestroyWindow() { return 0; }
