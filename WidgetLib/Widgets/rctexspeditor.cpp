// rctexspeditor.cpp - the texture-space editor (kind 62): the list of the
// current session's texture spaces above a shader editor fixed to the
// texture-space class.

#include "quarnfw/rcshdreditor.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rwwidgets.h"

namespace {

constexpr RtStatus TSE_REFUSED = 0x40000002;
// Returned when the editor object cannot be allocated; other failures give TSE_REFUSED.
constexpr RtStatus TSE_NO_MEMORY = 0x40000006;
constexpr uint16_t TSE_KIND_CONTAINER = 12;
constexpr uint64_t TSE_CHILD_STYLE = 0x361;
constexpr uint64_t TSE_CONTAINER_OPTIONS = 0x12010000ull;
constexpr RtNat32 TSE_VAR_REPOSITORY = 0xC0840Du;
constexpr unsigned TSE_RCLICK_MENU = 2044;
constexpr uint32_t TSE_PLACE_BELOW = 8;

}   // namespace

RcTexSpEditor::RcTexSpEditor() : RcCWndContainer(0x261) {}

RcTexSpEditor::~RcTexSpEditor() = default;

// Builds the window first, then the list, then the shader editor, because each child needs this
// window as parent and the editor is placed relative to the list.
bool RcTexSpEditor::Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect,
                           WcWnd *parent, uint32_t id, void *createParams) {
    RcResourceGuard guard;
    if (!WcWnd::Create(className, windowName, style, rect, parent, id, createParams)) return false;
    auto *list = new RcWidgetListCtrl;
    if (!list) return false;
    // Until it is stored in m_list and added as a widget, the list belongs to this function alone,
    // so a failed creation deletes it here.
    if ((list->Create(this, "", TSE_CHILD_STYLE) & 0x2) || !list->GetWindow()) {
        delete list;
        return false;
    }
    m_list = list;
    list->SetName("Current file Texture Spaces");
    AddWidget(list, nullptr, 0, 0, 0.0);
    list->SetRClickMenuConf(TSE_RCLICK_MENU);

    RtEntity *session = RiSessionGet();
    RtData value{};
    // Without a session or a readable variable m_repository keeps the value it had, and the list
    // is given that.
    if (session && !RI_STATUS_FAILED(RiEntityGetVariable(session, TSE_VAR_REPOSITORY, &value)))
        m_repository = static_cast<RtEntity *>(value.u.ptr);
    list->SetActive(1, 0);
    list->SetEntity(m_repository, 1);
    // The lock comes after SetEntity, which has to put the repository into the list first.
    list->AllowSetEntity(0);

    auto *editor = new RcWidgetShaderEditor;
    if (!editor) return false;
    if ((editor->Create(this, "", TSE_CHILD_STYLE) & 0x2) || !editor->GetWindow()) {
        delete editor;
        return false;
    }
    m_editor = editor;
    // The same class value with which RfCreateLayoutTextureSpace creates its shader.
    editor->SetShaderEditorType(0x50005u);
    AddWidget(editor, list, TSE_PLACE_BELOW, 0, 0.5);
    editor->SetActive(1, 0);
    return true;
}

// Calls RcBaseWnd directly and so passes by the direct base, RcCWndContainer; RFM_SetFont does
// likewise.
RtStatus RcTexSpEditor::RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue window) {
    return RcBaseWnd::RFM_UpdateSetEntity(list, window);
}

RtStatus RcTexSpEditor::RFM_SetFont(WcFont *font) { return RcBaseWnd::RFM_SetFont(font); }

// The widget learns of the editor only at the end, once everything has worked, so a refused
// creation leaves it without a pointer to a deleted window.
RtStatus RfCreateTexSpEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return TSE_REFUSED;
    widget->SetBaseType(TSE_KIND_CONTAINER);
    auto *editor = new RcTexSpEditor;
    if (!editor) return TSE_NO_MEMORY;
    editor->SetInCreate(1);
    if (!editor->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        // Create can fail after the window itself exists, for example when a child is refused, so
        // the window goes before the object.
        if (editor->m_hWnd) editor->DestroyWindow();
        delete editor;
        return TSE_REFUSED;
    }
    editor->SetInCreate(0);
    editor->SetWindowText(name ? name : "");
    editor->RcCWndContainer::RFM_ModifyStyle(0, TSE_CONTAINER_OPTIONS);
    widget->SetWindow(editor);
    return 0;
}
