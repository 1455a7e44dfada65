// rcshdrshdr.cpp - the shader row, its button and the button's drop zone.

#include "quarnfw/rcshdrshdr.h"
#include "quarnfw/rcshdrchoice.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rwwidgets.h"

namespace {

constexpr RtStatus SSH_REFUSED = 0x40000002;
constexpr RtStatus SSH_NO_MEMORY = 0x40000006;
constexpr RtNat32 SSH_QUERY_CLASS = 0x170008u;
constexpr RtNat32 SSH_QUERY_ENTITY = 0x170009u;
constexpr RtNat32 SSH_VAR_NAME = 0x8001u;
constexpr RtNat32 SSH_VAR_THUMBNAIL_CHECK = 0x8040u | 0x10000u;
constexpr int SSH_TEXT_EMPTY = 8601;
constexpr int SSH_TEXT_UNNAMED = 8602;
constexpr uint16_t SSH_DIALOG_KIND = 600;
constexpr uint64_t SSH_DIALOG_STYLE = 0xA10101;
constexpr uint64_t SSH_CHILD_STYLE = 0x261;
constexpr uint64_t SSH_ZONE_STYLE = 0x361;
constexpr uint32_t SSH_DIALOG_BUTTONS = 3;

// What the open dialog's content function works with (one modal dialog at
// a time on the user-interface thread).
WcFont *sshDialogFont = nullptr;
RtEntity *sshDialogShader = nullptr;
// The editor the content function made: the dialog's end takes its window
// but leaves the object, which the button deletes.
RcWidgetShaderEditor *sshDialogEditor = nullptr;

// The entity that fills the argument (type 52), or false when the argument
// is not shader-valued.
bool sshQueryShader(RtEntity *entity, uint16_t argument, RtEntity **shader) {
    RtData value{};
    if (RI_STATUS_FAILED(RcShdrQueryArgumentInfo(entity, argument, SSH_QUERY_ENTITY, &value)) ||
        value.type != RI_TYPE_SHADER)
        return false;
    if (shader) *shader = static_cast<RtEntity *>(value.u.ptr);
    return true;
}

// The shader class of the argument; the fallback when it cannot be read.
RtShaderClass sshQueryClass(RtEntity *entity, uint16_t argument, RtShaderClass fallback = 0) {
    RtData value{};
    if (RI_STATUS_FAILED(RcShdrQueryArgumentInfo(entity, argument, SSH_QUERY_CLASS, &value))) return fallback;
    return (RtShaderClass)value.u.n32;
}

// The entity's name on the button; false when it has none to show.
bool sshShowName(WcWnd *button, RtEntity *shader) {
    if (!button || !button->m_hWnd || !shader) return false;
    RtData name{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(shader, SSH_VAR_NAME, &name)) || name.type != RI_TYPE_STRING ||
        !name.u.str)
        return false;
    button->SetWindowText(name.u.str);
    RiGStringDestroy((RtGString)name.u.str);
    return true;
}

// The default shader of an empty argument of the class.
const char *sshDefaultShaderName(RtShaderClass shaderClass) {
    switch (shaderClass) {
    case 0x50001: return "plain";
    case 0x50002: return "plastic";
    case 0x50005: return "z plane";
    case 0x50008: return "ambient";
    case 0x50003: case 0x50004: case 0x50006: case 0x50007: return "none";
    default: return nullptr;
    }
}

// A new shader entity without parent holding the class's default shader,
// or null.
RtEntity *sshCreateDefaultShader(RtShaderClass shaderClass) {
    const char *name = sshDefaultShaderName(shaderClass);
    if (!name) return nullptr;
    RtShader *shader = RiShaderCreate(shaderClass, name);
    if (!shader) return nullptr;
    RtEntity *entity = RiEntityCreateShader(nullptr, shader);
    if (!entity) RiShaderDestroy(shader);
    return entity;
}

// The dialog's content: a shader editor on the module-wide shader.
RtStatus sshDialogContent(RcDialogWindow *dialog) {
    RcApplication *app = RfApp();
    WcWnd *window = dialog ? dialog->GetWindow() : nullptr;
    if (!window || !app || app->DialogFromWinObject(window) != dialog) return SSH_REFUSED;
    auto *editor = new RcWidgetShaderEditor;
    if (!editor) return SSH_NO_MEMORY;
    const RtStatus status = editor->Create(window, "", SSH_CHILD_STYLE);
    if (RI_STATUS_FAILED(status)) {
        delete editor;
        return status;
    }
    sshDialogEditor = editor;
    dialog->AddWidget(editor, nullptr, 0, 0, 0.0);
    editor->SetActive(1, 0);
    editor->SetShaderArgMode(0);
    editor->SetEntity(sshDialogShader, 0);
    editor->AllowSetEntity(0);
    dialog->EnableResizing(0);
    if (window->m_hWnd) {
        window->ModifyStyle(WN_WS_SYSMENU, 0);
        window->MoveWindow(0, 0, 400, 300, true);
    }
    if (sshDialogFont) editor->SetFont(sshDialogFont);
    return status;
}

}   // namespace

// ---------------------------------------------------------------- the row

RcShdrShdrEdit::RcShdrShdrEdit(WnFont font) : RcStatic(font), m_rowFont(font) {}

RcShdrShdrEdit::~RcShdrShdrEdit() {
    delete m_label;
    m_label = nullptr;
    delete m_button;
    m_button = nullptr;
    if (m_hWnd) DestroyWindow();
}

RtStatus RcShdrShdrEdit::Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop,
                               WnFont font) {
    m_entity = entity;
    m_argument = (uint16_t)(argument & 0xFFFF);
    m_rowHeight = rowHeight;
    m_rowTop = rowTop;
    if (font) m_rowFont = font;
    RtEntity *shader = nullptr;
    if (!sshQueryShader(m_entity, m_argument, &shader)) return SSH_REFUSED;
    m_shader = shader;
    if (m_hWnd) SendMessage(WN_WM_SETFONT, (WnWParam)m_rowFont, 0);
    WcWnd *parent = m_hWnd ? GetParent() : nullptr;
    delete m_label;
    m_label = RcShdrCreateLabel(parent, nextId, nullptr, m_argument, m_rowFont);
    delete m_button;
    m_button = nullptr;
    const char *help = RfGetShaderHelpString(m_argument);
    if (parent) {
        auto *button = new RcShdrShdrButt(this, m_entity, m_argument, m_rowFont);
        const unsigned id = nextId ? (*nextId)++ : 0;
        if (button && button->Create("", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, id)) {
            m_button = button;
            RcShdrAddHelpTip(button, help);
            button->SetShaderClass(sshQueryClass(m_entity, m_argument));
            button->ShowEmptyText(m_shader);
            button->SendMessage(WN_WM_SETFONT, (WnWParam)m_rowFont, 0);
            if (RcShdrShdrDZH *zone = button->DropZone()) zone->SetToolTipText(help);
            sshShowName(button, m_shader);
        } else {
            delete button;
        }
    }
    Layout();
    if (m_hWnd) {
        Invalidate();
        UpdateWindow();
    }
    return 0;
}

void RcShdrShdrEdit::Layout() {
    if (!m_layoutEnabled || !m_hWnd) return;
    WcWnd *parent = GetParent();
    if (m_label) RcShdrPlaceInRow(m_label, parent, 0.025, 0.325, m_rowTop, m_rowHeight);
    RcShdrPlaceInRow(this, parent, 0.35, 0.65, m_rowTop, m_rowHeight);
    if (m_button) RcShdrPlaceInRow(m_button, parent, 0.675, 0.975, m_rowTop, m_rowHeight);
}

RtStatus RcShdrShdrEdit::Refresh() {
    RtEntity *shader = nullptr;
    if (sshQueryShader(m_entity, m_argument, &shader)) {
        m_shader = shader;
        if (m_button) {
            m_button->m_class = sshQueryClass(m_entity, m_argument, m_button->m_class);
            m_button->ShowEmptyText(m_shader);
            sshShowName(m_button, m_shader);
        }
    }
    if (m_hWnd)
        if (WcWnd *parent = GetParent()) parent->Invalidate();
    return 0;
}

RtStatus RcShdrShdrEdit::SetShader(RtEntity *shader) {
    if (!shader || !m_entity) return SSH_REFUSED;
    RtData value{};
    value.type = RI_TYPE_SHADER;
    value.u.ptr = shader;
    // A running render stops before the shader it may be reading changes.
    RcShdrCancelRender();
    const RtStatus status = RcShdrWriteArgument(m_entity, m_argument, &value);
    if (m_hWnd) RcShdrNotifyWritten(this, 0);
    Refresh();
    return status;
}

WnResult RcShdrShdrEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message == RFM_MESSAGE) return RcShdrChoiceRowMessage(wParam, lParam, [this] { Layout(); });
    return RcStatic::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------- the button

RcShdrShdrButt::RcShdrShdrButt(RcShdrShdrEdit *owner, RtEntity *entity, uint16_t argument, WnFont font)
    : m_owner(owner), m_entity(entity), m_argument(argument), m_font(font) {}

RcShdrShdrButt::~RcShdrShdrButt() {
    destroyDropZone();
    if (m_hWnd) DestroyWindow();
}

void RcShdrShdrButt::destroyDropZone() {
    RcShdrShdrDZH *zone = m_dropZone;
    m_dropZone = nullptr;
    m_dropZoneCreated = 0;
    if (!zone) return;
    // The zone deletes itself with its window (auto-delete); a zone whose
    // window went already is gone too.
    RcApplication *app = RfApp();
    if (app && app->IsWidgetValid(zone)) app->DestroyWidget(zone);
}

void RcShdrShdrButt::SetShaderClass(RtShaderClass shaderClass) {
    if (m_dropZone) return;
    m_class = shaderClass;
    if (!m_hWnd) return;
    auto *zone = new RcShdrShdrDZH(m_owner);
    if (!zone) return;
    if (RI_STATUS_FAILED(zone->Create(this, "", SSH_ZONE_STYLE))) {
        // A failed creation leaves the zone unregistered and without window;
        // a registered one goes with its window (auto-delete).
        RcApplication *app = RfApp();
        if (app && app->IsWidgetValid(zone)) app->DestroyWidget(zone);
        else delete zone;
        return;
    }
    m_dropZone = zone;
    zone->SetDZWindow(this);
    const RtInt32 type = shaderClass == 0x50007 ? 19 : shaderClass == 0x50008 ? 7 : 4;
    RtEntityMask mask = RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 1, &type);
    zone->SetDZEntityFilter(&mask);
    WnRect client{};
    GetClientRect(&client);
    zone->MoveWindow(0, 0, client.right - client.left, client.bottom - client.top, 1);
    m_dropZoneCreated = 1;
}

void RcShdrShdrButt::ShowEmptyText(RtEntity *shader) {
    if (!m_hWnd) return;
    RtData image{};
    const bool readable = shader && !RI_STATUS_FAILED(RiEntityGetVariable(shader, SSH_VAR_THUMBNAIL_CHECK, &image));
    WcString text;
    if (RI_STATUS_FAILED(RfGetNotifyResourceString(readable ? SSH_TEXT_UNNAMED : SSH_TEXT_EMPTY, text))) text = "";
    SetWindowText((const char *)text);
}

RtStatus RcShdrShdrButt::openDialog() {
    m_chosen = nullptr;
    m_accepted = 0;
    RcApplication *app = RfApp();
    if (!app || !m_hWnd || m_dialog) return SSH_REFUSED;
    auto *dialog = new RcDialogWindow(SSH_DIALOG_KIND);
    if (!dialog) return SSH_NO_MEMORY;
    const RtStatus made = dialog->Create(this, "Shader Editor", SSH_DIALOG_STYLE);
    if (RI_STATUS_FAILED(made)) {
        // A dialog that failed its creation is not registered: the
        // application cannot destroy it, so it is freed here.
        if (app->IsDialogValid(dialog)) app->DestroyDialog(dialog);
        else delete dialog;
        return made;
    }
    m_dialog = dialog;
    dialog->SetModalWidgetFunc(sshDialogContent);
    dialog->SetButtonConf(SSH_DIALOG_BUTTONS);

    // The editor gets a font of its own for the dialog's life: the button's
    // font handle has no lasting wrapper to hand over.
    WcFont font;
    const WnFont handle = (WnFont)SendMessage(WN_WM_GETFONT, 0, 0);
    WnLogFont logFont{};
    const bool haveFont = handle && WnGetLogFont(handle, &logFont) && font.CreateFontIndirect(&logFont);
    sshDialogFont = haveFont ? &font : nullptr;
    sshDialogShader = m_owner ? m_owner->Shader() : nullptr;
    // An empty argument is edited on a new default shader of its class,
    // which has no parent until the argument takes it.
    RtEntity *madeDefault = nullptr;
    if (!sshDialogShader) sshDialogShader = madeDefault = sshCreateDefaultShader(m_class);
    m_chosen = sshDialogShader;

    sshDialogEditor = nullptr;
    RcBaseWindow *base = dialog;
    base->SetActive(1, 1);
    m_dialog = nullptr;
    sshDialogFont = nullptr;
    sshDialogShader = nullptr;
    if (RcWidgetShaderEditor *editor = sshDialogEditor) {
        sshDialogEditor = nullptr;
        if (app->IsWidgetValid(editor)) app->DestroyWidget(editor);
        delete editor;
    }

    if (m_chosen && m_accepted && m_owner) m_owner->SetShader(m_chosen);
    if (madeDefault) {
        // The default shader belongs to the argument only when the argument
        // took it; otherwise (cancelled, another shader chosen, the write
        // refused) nothing holds it and it goes.
        RtEntity *held = nullptr;
        if (!(sshQueryShader(m_entity, m_argument, &held) && held == madeDefault)) RiEntityDestroy(madeDefault);
    }
    m_chosen = nullptr;
    return 0;
}

RtStatus RcShdrShdrButt::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    if ((id & ~RFM_ID_POSTED) == RC_SHDR_MSG_OPEN_SHADER) return openDialog();
    return RcMsgMap::RFM_GenUserMsg(id, a, b, c);
}

RtStatus RcShdrShdrButt::RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue) {
    m_chosen = list ? list->entity : nullptr;
    return 0;
}

RtStatus RcShdrShdrButt::RFM_UpdateSetEntity(RtEntityRef *, RtMessageValue) {
    if (m_dialog)
        if (auto *window = dynamic_cast<WcDialog *>(m_dialog->GetWindow()); window && window->m_hWnd)
            window->EndDialog(WN_IDOK);
    m_accepted = 1;
    return 0;
}

RtStatus RcShdrShdrButt::RFM_UpdateOK() {
    if (m_dialog && m_dialog->GetWindow())
        RfSendGenMsgToWindow(m_dialog->GetWindow(), RFM_ID_APPLY, 1, 0, 0, 0);
    m_accepted = 1;
    return 0;
}

RtStatus RcShdrShdrButt::RFM_UpdateCancel() {
    if (m_dialog && m_dialog->GetWindow())
        RfSendGenMsgToWindow(m_dialog->GetWindow(), RFM_ID_CANCEL, 1, 0, 0, 0);
    m_accepted = 0;
    return 0;
}

bool RcShdrShdrButt::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message == WN_WM_COMMAND && m_hWnd && (WnWindow)lParam == m_hWnd && WN_HIWORD(wParam) == WN_BN_CLICKED) {
        m_clicked = 1;
        if (result) *result = 0;
        return true;
    }
    return WcButton::OnChildNotify(message, wParam, lParam, result);
}

WnResult RcShdrShdrButt::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case RFM_MESSAGE: return RFM_MsgMapTranslate(wParam, lParam);
    case WN_WM_SIZE: {
        const WnResult r = WcButton::WindowProc(message, wParam, lParam);
        if (m_dropZone && m_hWnd) {
            WnRect client{};
            GetClientRect(&client);
            m_dropZone->MoveWindow(0, 0, client.right - client.left, client.bottom - client.top, 1);
        }
        return r;
    }
    case WN_WM_DESTROY:
        // The zone goes before the button's window takes its window along.
        destroyDropZone();
        return WcButton::WindowProc(message, wParam, lParam);
    case WN_WM_LBUTTONUP: {
        // The dialog opens from a posted message.
        WnResult r = 0;
        if (RcShdrButtonReleaseClicked(this, &m_clicked, wParam, lParam, &r))
            RfSendGenMsgToWindow(this, RC_SHDR_MSG_OPEN_SHADER, 0, 0, 0, 1);
        if (!m_hWnd) return r;
        RcShdrRelayMouse(this, message, wParam, lParam);
        return r;
    }
    case WN_WM_LBUTTONDOWN:
    case WN_WM_MOUSEMOVE: return RcShdrRelayAfterDefault<WcButton>(this, message, wParam, lParam);
    default: return WcButton::WindowProc(message, wParam, lParam);
    }
}

// ---------------------------------------------------------------- the drop zone

RcShdrShdrDZH::RcShdrShdrDZH(RcShdrShdrEdit *owner) : RcBaseWindow(11), m_owner(owner) {}
RcShdrShdrDZH::~RcShdrShdrDZH() = default;

RtStatus RcShdrShdrDZH::DZHDropEntity(RtEntity *entity, RtEntity *target, unsigned flags) {
    // The drop-zone window hands over (its drag parent, the dropped entity).
    const RtStatus status = RcWidgetDropZone::DZHDropEntity(entity, target, flags);
    if (!RI_STATUS_FAILED(status) && m_owner && target) m_owner->SetShader(target);
    return status;
}
