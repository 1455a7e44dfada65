// rcshdreditor.cpp - the shader editor (kind 51): how it is made, how its
// options arrive and how it lays out its combo, label, apply and cancel
// buttons and its embedded argument editor. What it edits is in
// rcshdreditbind.cpp.

#include "quarnfw/rcshdreditor.h"

#include "quarn/ribase.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfbuttons.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rftooltip.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rwwidgets.h"

namespace {

constexpr RtStatus SED_REFUSED = 0x40000002;
constexpr RtStatus SED_NO_MEMORY = 0x40000006;
constexpr uint16_t SED_KIND_CONTAINER = 12;
// The argument editor is created with the first style, the wrappers around the plain controls with
// the second; they differ only in bit 0x100.
constexpr uint64_t SED_CHILD_STYLE = 0x361, SED_WRAPPER_STYLE = 0x261;
constexpr uint32_t SED_LABEL_STYLE = 0x5000008Cu;
constexpr uint32_t SED_TEXT_LABEL = 8507;
constexpr uint32_t SED_PLACE_CLIENT_EDGE = 0x400;
constexpr uint64_t SED_PASS_UP = 0x2000000ull, SED_AUTO_PAINT = 0x40000000ull;

// Upper options as bits of the 64-bit style.
constexpr uint64_t sedUpper(uint32_t option) { return (uint64_t)option << 32; }

}   // namespace

// Routes the window's destruction through the editor first, so pending edits are settled before
// the container tears down.
WC_BEGIN_MESSAGE_MAP(RcShaderEditor, RcCWndContainer)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnShaderEditorDestroy)
WC_END_MESSAGE_MAP()

RcShaderEditor::RcShaderEditor(uint64_t style) : RcCWndContainer(style) {
    // A single shader of the class filter is worked out, not the
    // material's components, and nothing is watched yet.
    m_deriveFiltered = 1;
    // The same pair of flags is set again by rederive and RFM_SetEntity whenever the mode can have
    // changed.
    m_perClass = 0;
}

RcShaderEditor::~RcShaderEditor() {
    // The copy held by the monitor is the editor's own, made in Refresh for read-only entities, so
    // it is destroyed together with the monitor.
    if (m_copyMonitor) {
        if (m_copyMonitor->m_pEntity) RiEntityDestroy(m_copyMonitor->m_pEntity);
        delete m_copyMonitor;
        m_copyMonitor = nullptr;
    }
    if (m_comboIndices) RiDeallocate(m_comboIndices);
    m_comboIndices = nullptr;
    for (WcBitmap *&bitmap : m_bitmaps) {
        delete bitmap;
        bitmap = nullptr;
    }
    // The wrappers first: they still point at the controls' objects.
    delete m_comboWidget;
    delete m_labelWidget;
    delete m_applyWidget;
    delete m_cancelWidget;
    m_comboWidget = m_labelWidget = m_applyWidget = m_cancelWidget = nullptr;
    delete m_combo;
    delete m_label;
    delete m_applyButton;
    delete m_cancelButton;
    m_combo = nullptr;
    m_label = nullptr;
    m_applyButton = m_cancelButton = nullptr;
    // Also clears derived handles to the extra texture space, and destroys it only if it is the
    // editor's own.
    dropExtraTextureSpace();
}

// ---------------------------------------------------------------- creation

bool RcShaderEditor::Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect,
                            WcWnd *parent, uint32_t id, void *createParams) {
    RcResourceGuard guard;
    if (!WcWnd::Create(className, windowName, style, rect, parent, id, createParams)) return false;

    m_comboWidget = new RcWidgetAnyWindow;
    m_labelWidget = new RcWidgetAnyWindow;
    m_applyWidget = new RcWidgetAnyWindow;
    m_cancelWidget = new RcWidgetAnyWindow;
    // Kept in a local until its window exists. The destructor does not touch m_argEditor, so each
    // failure before the assignment has to delete it here.
    auto *argEditor = new RcWidgetShaderArgEditor;
    m_label = new RcStatic(m_font ? (WnFont)m_font->m_hObject : nullptr);
    m_applyButton = new RcGenButton;
    m_cancelButton = new RcGenButton;
    m_combo = new RcComboBox(1);
    if (!m_comboWidget || !m_labelWidget || !m_applyWidget || !m_cancelWidget || !argEditor || !m_label ||
        !m_applyButton || !m_cancelButton || !m_combo) {
        delete argEditor;
        return false;   // the destructor takes what was made
    }

    WcString labelText;
    RfGetNotifyResourceString(SED_TEXT_LABEL, labelText);
    const WnRect empty{0, 0, 0, 0};
    if (!m_label->Create(nullptr, (const char *)labelText, SED_LABEL_STYLE, empty, this, ID_LABEL) ||
        !m_applyButton->Create("", WN_WS_CHILD | WN_BS_BITMAP, empty, this, ID_APPLY) ||
        !m_cancelButton->Create("", WN_WS_CHILD | WN_BS_BITMAP, empty, this, ID_CANCEL) ||
        !m_combo->Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_VSCROLL | WN_WS_TABSTOP | WN_CBS_DROPDOWNLIST, empty,
                         this, ID_COMBO)) {
        delete argEditor;
        return false;
    }

    ToolTip().ToolTipAddTool(m_applyButton, RfGetWidgetHelpString(RC_KIND_SHADER_EDITOR, ID_APPLY));
    ToolTip().ToolTipAddTool(m_cancelButton, RfGetWidgetHelpString(RC_KIND_SHADER_EDITOR, ID_CANCEL));
    ToolTip().ToolTipAddTool(m_combo, RfGetWidgetHelpString(RC_KIND_SHADER_EDITOR, ID_COMBO));

    m_comboWidget->Create(this, "", SED_WRAPPER_STYLE);
    m_labelWidget->Create(this, "", SED_WRAPPER_STYLE);
    m_applyWidget->Create(this, "", SED_WRAPPER_STYLE);
    m_cancelWidget->Create(this, "", SED_WRAPPER_STYLE);
    if ((argEditor->Create(this, "", SED_CHILD_STYLE) & 0x2) || !argEditor->GetWindow()) {
        delete argEditor;
        return false;
    }
    m_argEditor = argEditor;

    // The order matters to showImages: entries 0 and 1 are the active apply and cancel images, 2
    // and 3 the idle ones.
    static const int ids[4] = {BITMAP_APPLY, BITMAP_CANCEL, BITMAP_APPLY_IDLE, BITMAP_CANCEL_IDLE};
    for (int i = 0; i < 4; ++i) {
        m_bitmaps[i] = new WcBitmap;
        if (m_bitmaps[i]) m_bitmaps[i]->LoadBitmap((uintptr_t)ids[i]);
    }
    showImages();
    sizeButtons();

    // The four results are combined, so a single failure makes the sum nonzero. Create still
    // returns true then, but m_created stays 0 and Refresh reports SEB_NOT_CREATED.
    RtStatus attached = m_comboWidget->SetWidgetWindow(m_combo);
    attached |= m_labelWidget->SetWidgetWindow(m_label);
    attached |= m_applyWidget->SetWidgetWindow(m_applyButton);
    attached |= m_cancelWidget->SetWidgetWindow(m_cancelButton);
    m_applyWidget->MakeFixedSize(1);
    m_cancelWidget->MakeFixedSize(1);
    m_comboWidget->MakeFixedSize(1);

    Arrange();
    ReDraw(1);
    if (m_font) {
        const WnWParam font = (WnWParam)m_font->m_hObject;
        SendMessage(WN_WM_SETFONT, font, 1);
        m_combo->SendMessage(WN_WM_SETFONT, font, 1);
        m_label->SendMessage(WN_WM_SETFONT, font, 1);
    }
    // Starts with the idle images and a disabled combo, because no entity has been set yet.
    m_changesPending = 0;
    showImages();
    enableChoice(0);
    m_argEditor->SetActive(1, 0);
    // Set last: FillShaderCombo, Refresh and RFM_EntityChanged do their work only once it is 1, so
    // messages during creation find nothing half-built.
    m_created = attached == 0 ? 1 : 0;
    return true;
}

RtStatus RfCreateShaderEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return SED_REFUSED;
    // Set before the window exists, and not undone when a later step fails.
    widget->SetBaseType(SED_KIND_CONTAINER);
    auto *editor = new RcShaderEditor(0x30261);
    if (!editor) return SED_NO_MEMORY;
    // A failed creation leaves the object to us, also when its window was
    // made and has to go again.
    editor->SetInCreate(1);
    if (!editor->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        if (editor->m_hWnd) editor->DestroyWindow();
        delete editor;
        return SED_REFUSED;
    }
    // From here on the destruction of the window may take the object with it, so the caller must
    // not delete it.
    editor->SetInCreate(0);
    editor->SetWindowText(name ? name : "");
    editor->RcCWndContainer::RFM_ModifyStyle(0, SED_PASS_UP);
    editor->RcCWndContainer::RFM_ModifyStyle(0, SED_AUTO_PAINT);
    widget->SetWindow(editor);
    if (auto *asWidget = dynamic_cast<RcWidget *>(widget)) asWidget->EnableAutoResize(1);
    return 0;
}

int RfShaderEditorIs2DTextureSpace(WcWnd *window) {
    // Yields 0 for a null window or one of another type, as the dynamic_cast gives null in both
    // cases.
    auto *editor = dynamic_cast<RcShaderEditor *>(window);
    return editor && editor->Is2DTextureSpaceEditor() ? 1 : 0;
}

// ---------------------------------------------------------------- layout

void RcShaderEditor::sizeButtons() {
    // The buttons are 4 units wider and higher than the bitmap, so a 16 by 16 image gives a 20 by
    // 20 button. Without the apply and cancel option, or without the image, they shrink to 0 by 0
    // but still exist, because the layout hangs other widgets on them.
    int width = 0, height = 0;
    if (m_applyCancel && m_bitmaps[0]) {
        const WnSize size = m_bitmaps[0]->GetSize();
        width = size.cx + 4;
        height = size.cy + 4;
    }
    for (RcGenButton *button : {m_applyButton, m_cancelButton})
        if (button && button->m_hWnd)
            button->SetWindowPos(nullptr, 0, 0, width, height, WN_SWP_NOMOVE | WN_SWP_NOZORDER);
}

void RcShaderEditor::Arrange() {
    // The argument editor gets the whole area only if there are no buttons and also no combo. With
    // the buttons wanted in material mode, the full layout is used and only the combo and label
    // are hidden.
    const bool argsOnly = !m_applyCancel && (m_materialMode || m_comboHidden);
    if (argsOnly) {
        if (m_argEditor) {
            AddWidget(m_argEditor, nullptr, 128, 0, 0.0);
            ModifyWidgetPlacementStyle(m_argEditor, SED_PLACE_CLIENT_EDGE, 0);
        }
    } else {
        // The apply button is the anchor: the argument editor, the label and the cancel button are
        // placed relative to it, and the combo relative to the label. It must therefore be added
        // first, and the label before the combo.
        AddWidget(m_applyWidget, nullptr, 0x200, 0, 0.0);
        if (m_argEditor) AddWidget(m_argEditor, m_applyWidget, 0x88, 0, 0.15);
        AddWidget(m_labelWidget, m_applyWidget, 2, 0, 0.2);
        AddWidget(m_comboWidget, m_labelWidget, 0x302, 0, 0.3);
        AddWidget(m_cancelWidget, m_applyWidget, 0x202, 0, 0.5);
        for (RcWidget *w : {(RcWidget *)m_applyWidget, (RcWidget *)m_cancelWidget, (RcWidget *)m_labelWidget,
                            (RcWidget *)m_comboWidget})
            ModifyWidgetPlacementStyle(w, SED_PLACE_CLIENT_EDGE, 0);
        if (m_argEditor) {
            if (m_materialMode) ModifyWidgetPlacementStyle(m_argEditor, SED_PLACE_CLIENT_EDGE, 0);
            else ModifyWidgetPlacementStyle(m_argEditor, 0, SED_PLACE_CLIENT_EDGE);
        }
    }
    // The combo and the label show only where they are laid out and wanted.
    const int choice = !argsOnly && !m_materialMode && !m_comboHidden;
    if (m_comboWidget && m_comboWidget->GetWindow()) m_comboWidget->ShowWindow(choice);
    if (m_labelWidget && m_labelWidget->GetWindow()) m_labelWidget->ShowWindow(choice);
    sizeButtons();
}

void RcShaderEditor::rearrange() {
    // The old placements must go first, as Arrange only adds. Used whenever an option changes what
    // is laid out.
    RemoveAllWidgets(0, 0);
    Arrange();
    ReDraw(1);
}

void RcShaderEditor::showImages() {
    // With changes pending, images 0 and 1 are used, otherwise 2 and 3; cancel always takes the
    // one after apply.
    const int first = m_changesPending ? 0 : 2;
    if (m_applyButton && m_applyButton->m_hWnd && m_bitmaps[first])
        m_applyButton->SetBitmap((WnBitmap)m_bitmaps[first]->m_hObject);
    if (m_cancelButton && m_cancelButton->m_hWnd && m_bitmaps[first + 1])
        m_cancelButton->SetBitmap((WnBitmap)m_bitmaps[first + 1]->m_hObject);
}

void RcShaderEditor::setChangesPending(int on) {
    // OnCommand reads this flag too, so it also decides whether clicks on apply and cancel have
    // any effect.
    m_changesPending = on ? 1 : 0;
    showImages();
}

void RcShaderEditor::enableChoice(int on) {
    if (m_combo && m_combo->m_hWnd) m_combo->EnableWindow(on != 0);
    if (m_label && m_label->m_hWnd) m_label->EnableWindow(on != 0);
}

void RcShaderEditor::argEditorStyle(uint64_t remove, uint64_t add) {
    if (m_argEditor && m_argEditor->GetWindow()) m_argEditor->ModifyStyle(remove, add);
}

void RcShaderEditor::argEditorControl(uint32_t id, uintptr_t value) {
    if (m_argEditor && m_argEditor->GetWindow()) m_argEditor->ModifyControl(id, (void *)value, 0);
}

// ---------------------------------------------------------------- options

RtStatus RcShaderEditor::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    RcResourceGuard guard;
    // A bit counts as touched if it is in either mask, but its new value comes from add alone: a
    // bit given in both ends up set, one only in remove ends up cleared. Bits in neither mask
    // leave their option as it is.
    const uint64_t touched = remove | add;
    auto on = [&](uint64_t bit) { return (add & bit) ? 1 : 0; };
    if (touched & RC_SHDR_OPT_APPLY_CANCEL) {
        m_applyCancel = on(RC_SHDR_OPT_APPLY_CANCEL);
        sizeButtons();
        Refresh();
    }
    if (touched & sedUpper(RC_SHDR_OPT_HIDE_COMBO)) {
        m_comboHidden = on(sedUpper(RC_SHDR_OPT_HIDE_COMBO));
        rearrange();
        Refresh();
    }
    // The flag is changed before rearrange and Refresh, which both read it to choose the layout
    // and the kind of argument editor.
    if (touched & sedUpper(RC_SHDR_OPT_MATERIAL)) {
        m_materialMode = on(sedUpper(RC_SHDR_OPT_MATERIAL));
        rearrange();
        Refresh();
    }
    if (touched & sedUpper(RC_SHDR_OPT_ADD_ON_DROP))
        argEditorStyle(remove & sedUpper(RC_SHDR_OPT_ADD_ON_DROP), add & sedUpper(RC_SHDR_OPT_ADD_ON_DROP));
    if (touched & sedUpper(RC_SHDR_OPT_HIDE_EDITS)) {
        m_hideEdits = on(sedUpper(RC_SHDR_OPT_HIDE_EDITS));
        argEditorStyle(remove & sedUpper(RC_SHDR_OPT_HIDE_EDITS), add & sedUpper(RC_SHDR_OPT_HIDE_EDITS));
        Refresh();
    }
    if (touched & sedUpper(RC_SHDR_OPT_AUTO_TEXSP)) {
        // Kept here as well as passed on, because UseArgumentEditor has to repeat the option to
        // any editor it creates later.
        m_autoTexSp = on(sedUpper(RC_SHDR_OPT_AUTO_TEXSP));
        argEditorStyle(remove & sedUpper(RC_SHDR_OPT_AUTO_TEXSP), add & sedUpper(RC_SHDR_OPT_AUTO_TEXSP));
    }
    if (touched & sedUpper(RC_SHDR_OPT_ALWAYS_APPLY)) m_alwaysApply = on(sedUpper(RC_SHDR_OPT_ALWAYS_APPLY));
    if (touched & sedUpper(RC_SHDR_OPT_TEXSP_SUBSET)) {
        m_texSpSubset = on(sedUpper(RC_SHDR_OPT_TEXSP_SUBSET));
        rearrange();
        Refresh();
    }
    if (touched & sedUpper(RC_SHDR_OPT_TEXSP_2D)) {
        m_texSp2D = on(sedUpper(RC_SHDR_OPT_TEXSP_2D));
        // An existing texture space is kept, so setting the option twice creates nothing new. One
        // made here belongs to the editor until it is replaced or dropped.
        if (m_texSp2D && !m_pDefaultTextureSpace) {
            m_pDefaultTextureSpace = RfCreateLayoutTextureSpace();
            m_ownsExtra = 1;
        }
        rearrange();
        Refresh();
    }
    if (touched & sedUpper(RC_SHDR_OPT_BASIC_TEXSP)) {
        m_basicTexSp = on(sedUpper(RC_SHDR_OPT_BASIC_TEXSP));
        argEditorStyle(remove & sedUpper(RC_SHDR_OPT_BASIC_TEXSP), add & sedUpper(RC_SHDR_OPT_BASIC_TEXSP));
    }
    if (touched & sedUpper(RC_SHDR_OPT_SHOW_ARGS)) Refresh();
    // The base class gets the complete masks last, including the bits already handled here.
    return RcCWndContainer::RFM_ModifyStyle(remove, add);
}

RtStatus RcShaderEditor::RFM_ModifyControl(uint32_t id, void *value, int flag) {
    RcResourceGuard guard;
    const uintptr_t v = (uintptr_t)value;
    switch (id) {
    case RC_SHDR_CTL_MONITOR_VAR: m_monitoredVariable = (RtNat32)v; return 0;
    case RC_SHDR_CTL_CLASS:
        // Setting the same class again is ignored, which spares the derived handles and the combo
        // a rebuild.
        if (m_classFilter != (RtShaderClass)v) {
            m_classFilter = (RtShaderClass)v;
            rederive();
            Refresh();
        }
        return 0;
    case RC_SHDR_CTL_ARG_MODE:
        m_argMode = (uint32_t)v;
        argEditorControl(id, v);
        return 0;
    case RC_SHDR_CTL_LEVEL:
    case RC_SHDR_CTL_ARG_LEVEL:
        // Both ids store the level, but only RC_SHDR_CTL_LEVEL decides m_levelIsBasic: LEVEL with
        // 0 sets it, LEVEL with 3 clears it, and ARG_LEVEL leaves it alone. The level can affect
        // what is derived and shown, hence the rebuild in this order.
        m_level = (uint32_t)v;
        argEditorControl(id, v);
        if (id == RC_SHDR_CTL_LEVEL) m_levelIsBasic = v == 0 ? 1 : 0;
        rederive();
        rearrange();
        Refresh();
        return 0;
    case RC_SHDR_CTL_SPACING:
        m_spacing = (uint32_t)v;
        argEditorControl(id, v);
        return 0;
    case RC_SHDR_CTL_PRIVATE:
        m_privateArgs = v ? 1 : 0;
        argEditorControl(id, v);
        return 0;
    default: return RcBaseWnd::RFM_ModifyControl(id, value, flag);
    }
}

RtStatus RcShaderEditor::RFM_SetFont(WcFont *font) {
    RcResourceGuard guard;
    const RtStatus status = RcBaseWnd::RFM_SetFont(font);
    // The pointer is kept even without a window, since Create reads the font from it later. The
    // destructor does not delete it, so the font stays with the caller.
    m_font = font;
    if (font && m_hWnd) {
        const WnWParam handle = (WnWParam)font->m_hObject;
        if (m_combo && m_combo->m_hWnd) m_combo->SendMessage(WN_WM_SETFONT, handle, 1);
        if (m_label && m_label->m_hWnd) m_label->SendMessage(WN_WM_SETFONT, handle, 1);
        // Goes through the direct children of the window, so the wrappers and the argument editor
        // receive the font too.
        for (WnWindow c = WnGetWindow(m_hWnd, WN_GW_CHILD); c; c = WnGetWindow(c, WN_GW_HWNDNEXT))
            WnSendMessage(c, WN_WM_SETFONT, handle, 1);
    }
    return status;
}

RtStatus RcShaderEditor::RFM_DestroyWidget(void *widgetWindow) {
    // A widget destroyed from outside takes its window with it; clearing the handle here keeps
    // later calls from using it. The retired editor can go the same way before destroyRetired gets
    // to it.
    if (m_argEditor && widgetWindow && m_argEditor->GetWindow() == widgetWindow) m_argEditor = nullptr;
    if (m_retiredArgEditor && widgetWindow && m_retiredArgEditor->GetWindow() == widgetWindow)
        m_retiredArgEditor = nullptr;
    return RcBaseWnd::RFM_DestroyWidget(widgetWindow);
}

// ------------------------------------------------- argument editor swaps

void RcShaderEditor::destroyRetired() {
    if (!m_retiredArgEditor) return;
    RcWidget *retired = m_retiredArgEditor;
    // Cleared before the destruction, so a call coming back in the meantime finds nothing to
    // destroy. The widget is destroyed only if the application still knows it, and the two parent
    // messages bracket the whole step.
    m_retiredArgEditor = nullptr;
    sendParentChanged(nullptr, 0x20000000u);
    RcApplication *app = RfApp();
    if (app && app->IsWidgetValid(retired)) app->DestroyWidget(retired);
    sendParentChanged(nullptr, 0x40000000u);
}

RtStatus RcShaderEditor::UseArgumentEditor(uint16_t kind) {
    RcResourceGuard guard;
    // Creating and arranging widgets can lead back here through messages. The flag stops a nested
    // swap and also makes Refresh return, so every exit below has to clear it.
    if (m_replacing) return 0;
    m_replacing = 1;
    destroyRetired();
    // A matching kind keeps the present editor and whatever it shows. Without an argument editor
    // there is nothing to replace, and none is made.
    if (!m_argEditor || m_argEditor->GetType() == kind) {
        m_replacing = 0;
        return 0;
    }
    auto *made = new RcWidgetInternal(kind);
    if (!made) {
        m_replacing = 0;
        return SED_NO_MEMORY;
    }
    const RtStatus status = made->Create(this, "", SED_CHILD_STYLE);
    // The old editor is still in place at this point, so a failed creation leaves the display
    // working. A status of 0 without a window is reported as SED_REFUSED.
    if ((status & 0x2) || !made->GetWindow()) {
        delete made;
        m_replacing = 0;
        return status ? status : SED_REFUSED;
    }
    // The new editor starts without the settings the old one was given, so they are repeated from
    // the stored copies. A level set to 0 through RC_SHDR_CTL_LEVEL goes out under that id again,
    // any other under RC_SHDR_CTL_ARG_LEVEL.
    made->ModifyControl(m_levelIsBasic ? RC_SHDR_CTL_LEVEL : RC_SHDR_CTL_ARG_LEVEL, (void *)(uintptr_t)m_level, 0);
    made->ModifyControl(RC_SHDR_CTL_SPACING, (void *)(uintptr_t)m_spacing, 0);
    made->ModifyControl(RC_SHDR_CTL_ARG_MODE, (void *)(uintptr_t)m_argMode, 0);
    made->ModifyControl(RC_SHDR_CTL_PRIVATE, (void *)(uintptr_t)m_privateArgs, 0);
    // The old editor is shrunk to nothing but not destroyed yet; destroyRetired removes it at the
    // next Refresh or swap.
    m_argEditor->MoveWindow(0, 0, 0, 0, 1);
    m_retiredArgEditor = m_argEditor;
    m_argEditor = made;
    rearrange();
    m_replacing = 0;

    const uint64_t options = sedUpper(RC_SHDR_OPT_BASIC_TEXSP) | sedUpper(RC_SHDR_OPT_HIDE_EDITS) |
                             sedUpper(RC_SHDR_OPT_AUTO_TEXSP);
    const uint64_t set = (m_basicTexSp ? sedUpper(RC_SHDR_OPT_BASIC_TEXSP) : 0) |
                         (m_hideEdits ? sedUpper(RC_SHDR_OPT_HIDE_EDITS) : 0) |
                         (m_autoTexSp ? sedUpper(RC_SHDR_OPT_AUTO_TEXSP) : 0);
    // Every option is stated either way: with only m_hideEdits set, HIDE_EDITS is added and the
    // other two are removed, whatever the new editor's defaults are.
    argEditorStyle(options & ~set, set);
    return 0;
}

// ---------------------------------------------------------------- commands

bool RcShaderEditor::OnCommand(WnWParam wParam, WnLParam lParam) {
    RcResourceGuard guard;
    const uint32_t control = WN_LOWORD(wParam);
    const int code = WN_HIWORD(wParam);
    const bool handled = RcCWndContainer::OnCommand(wParam, lParam);
    // Nothing is edited while the apply question is open or the window goes.
    if (m_asking || m_closing) return handled;
    if (control == ID_COMBO && code == WN_CBN_SELCHANGE && m_combo) {
        // GetCurSel may give -1; chooseShader ignores any position outside the list.
        chooseShader(m_combo->GetCurSel());
    } else if (control == ID_COMBO && code == WN_CBN_CLOSEUP) {
        // Once the list closes, the keyboard goes to the arguments, so the wheel or arrow keys do
        // not change the shader by accident.
        if (m_argEditor && m_argEditor->GetWindow() && m_argEditor->GetWindow()->m_hWnd)
            WnSetFocus(m_argEditor->GetWindow()->m_hWnd);
    } else if (code == WN_BN_CLICKED && m_changesPending) {
        if (control == ID_APPLY) RfSendGenMsgToWindow(this, RFM_ID_APPLY, 1, 0, 0, 0);
        else if (control == ID_CANCEL) RfSendGenMsgToWindow(this, RFM_ID_CANCEL, 1, 0, 0, 0);
    }
    return handled;
}

bool RcShaderEditor::PreTranslateMessage(WnMessage *msg) {
    // The container gets the message first. A left click is then dispatched directly and never
    // reaches the dialog handling, which sees the remaining messages and provides keyboard
    // navigation between the controls. Returning true tells the caller not to dispatch the message
    // again.
    if (RcCWndContainer::PreTranslateMessage(msg)) return true;
    if (msg->message == WN_WM_LBUTTONDOWN) {
        WnTranslateMessage(msg);
        WnDispatchMessage(msg);
        return true;
    }
    return m_hWnd && WnIsDialogMessage(m_hWnd, msg) != 0;
}
