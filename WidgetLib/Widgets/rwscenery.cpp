// rwscenery.cpp - the scenery editor (kind 52): a type selector above the
// parts page, with the scaling and rotation pages below; and the create
// functions of the editor and its pages.

#include "quarnfw/rwscenery.h"

#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rwdialogedit.h"
#include "quarnfw/rwwidgets.h"

namespace {

// Lets the user choose the type of one scenery entity in a combo box and hosts the scaling,
// rotation and parts pages around it. RfCreateSceneryEditor makes the editor, whose Create builds
// the children and lays them out. RFM_SetEntity finds the scenery and RefreshType shows its type;
// OnCommand goes the other way, writing a choice into the entity and telling the parent. These
// methods share m_scenery, and RefreshType does nothing until m_created says that the layout is
// complete.
constexpr RtStatus SCE_REFUSED = 0x40000002;
constexpr RtStatus SCE_NO_MEMORY = 0x40000006;
constexpr uint16_t SCE_KIND_CONTROL = 11, SCE_KIND_CONTAINER = 12;
constexpr uint64_t SCE_EDITOR_STYLE = 0x10261, SCE_WRAPPER_STYLE = 0x261, SCE_PAGE_STYLE = 0x361;
constexpr uint64_t SCE_PASS_UP = 0x2000000ull, SCE_AUTO_PAINT = 0x40000000ull;
constexpr uint32_t SCE_PLACE_CLIENT_EDGE = 0x400;
constexpr RtNat32 SCE_TYPE_SCENE = 8, SCE_TYPE_SCENERY = 9;
constexpr RtNat32 SCE_VAR_TYPE = 0x908002u;
constexpr uint32_t SCE_CHANGE_TYPE = 0x2000;
constexpr int SCE_TEXT_LABEL = 8501;
constexpr int SCE_TEXT_PAGES[3] = {8547, 8549, 8548};   // scaling, rotation, parts
const char *const SCE_TYPE_NAMES[4] = {"None", "Box", "Cyclorama", "Spherical"};

bool sceIsScenery(RtEntity *entity) { return entity && RiEntityIsType(entity, SCE_TYPE_SCENERY); }

// Only the low 12 bits count, and they must lie in 0x400 to 0xBFF: 0x12400 passes because its low
// part is 0x400, while 0x3FF and 0xC00 do not.
bool sceExchangeCode(uint32_t code) {
    const uint32_t low = code & 0xFFF;
    return low >= 0x400 && low <= 0xBFF;
}

// On failure *type keeps the caller's value, so the result has to be tested first.
bool sceReadType(RtEntity *scenery, RtNat32 *type) {
    RtData value{};
    if (!scenery || RiEntityGetVariable(scenery, SCE_VAR_TYPE, &value) != 0) return false;
    *type = value.u.n32;
    return true;
}

// A page's window made as a control window (kind 11), with its controls.
template <class Page>
RtStatus sceCreatePage(RcBaseWindow *widget, WcWnd *parent, const char *name, uint32_t controlId,
                       RtStatus noMemory, bool autoPaint) {
    RcResourceGuard guard;
    if (!widget) return SCE_REFUSED;
    widget->SetBaseType(SCE_KIND_CONTROL);
    auto *page = new Page;
    if (!page) return noMemory;
    if (!page->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        // The widget has not been given the page yet, so the page is freed here.
        delete page;
        return SCE_REFUSED;
    }
    page->SetWindowText(name ? name : "");
    widget->SetWindow(page);
    // The widget already holds the page at this point. A failure of the controls is therefore only
    // reported, and the page is not deleted.
    const RtStatus status = page->CreateControls();
    if (autoPaint)
        if (auto *control = dynamic_cast<RcWidgetCWnd *>(widget)) control->EnableAutoPaint(1);
    return status;
}

}   // namespace

// ---------------------------------------------------------------- create functions

RtStatus RfCreateSceneryEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return SCE_REFUSED;
    widget->SetBaseType(SCE_KIND_CONTAINER);
    auto *editor = new RcSceneryEditor;
    if (!editor) return SCE_NO_MEMORY;
    editor->SetInCreate(1);
    const bool made = editor->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId);
    editor->SetInCreate(0);
    // Create answers true even when a child could not be made, so the editor is deleted only when
    // it has no window at all.
    if (!made && !editor->m_hWnd) {
        delete editor;
        return SCE_REFUSED;
    }
    // A failure while building the children leaves the window with what
    // was made; the editor's created flag stays clear.
    editor->SetWindowText(name ? name : "");
    editor->RcCWndContainer::RFM_ModifyStyle(0, SCE_PASS_UP | SCE_AUTO_PAINT);
    widget->SetWindow(editor);
    return 0;
}

RtStatus RfCreateSceneryScaling(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    return sceCreatePage<RcSceneryScaling>(widget, parent, name, controlId, SCE_REFUSED, true);
}

RtStatus RfCreateSceneryRotation(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t,
                                 uint32_t controlId) {
    return sceCreatePage<RcSceneryRotation>(widget, parent, name, controlId, SCE_REFUSED, true);
}

// Unlike the other two pages, this one reports SCE_NO_MEMORY for a failed allocation and does not
// switch on automatic painting.
RtStatus RfCreateSceneryParts(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    return sceCreatePage<RcSceneryParts>(widget, parent, name, controlId, SCE_NO_MEMORY, false);
}

RtStatus RfCreateSceneryOptions(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    // Without a widget no options object is allocated, and RfCreateDialogEditor gets a null
    // dialog.
    return RfCreateDialogEditor(widget, widget ? new RcSceneryOptions : nullptr, 609, parent, name);
}

// ---------------------------------------------------------------- the editor

RcSceneryEditor::RcSceneryEditor() : RcCWndContainer(SCE_EDITOR_STYLE) {}

// Frees what Create made for the label and the combo box. The pages in m_pages are not touched,
// since pages with a window are the framework's to delete. Null members are harmless to delete,
// which covers an editor that was only partly built.
RcSceneryEditor::~RcSceneryEditor() {
    // The wrappers first: they still point at the controls' objects.
    delete m_labelWidget;
    delete m_comboWidget;
    m_labelWidget = m_comboWidget = nullptr;
    delete m_combo;
    delete m_label;
    m_combo = nullptr;
    m_label = nullptr;
}

// Returns false only when the editor's own window cannot be made. Every later failure returns true
// with m_created still clear, so the window stays but RefreshType ignores it.
bool RcSceneryEditor::Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect,
                             WcWnd *parent, uint32_t id, void *createParams) {
    RcResourceGuard guard;
    if (!WcWnd::Create(className, windowName, style, rect, parent, id, createParams)) return false;
    RtStatus status = 0;
    m_labelWidget = new RcWidgetAnyWindow;
    m_comboWidget = new RcWidgetAnyWindow;
    if (!m_labelWidget || !m_comboWidget) return true;
    // The results are combined with OR, so one failure survives later successes. The combined
    // value is good only for a test against zero, because different codes merge into one.
    status |= m_labelWidget->Create(this, "", SCE_WRAPPER_STYLE);
    status |= m_comboWidget->Create(this, "", SCE_WRAPPER_STYLE);

    WcString labelText;
    RfGetNotifyResourceString(SCE_TEXT_LABEL, labelText);
    const WnRect empty{0, 0, 0, 0};
    m_label = new RcStatic(m_font ? (WnFont)m_font->GetSafeHandle() : nullptr);
    m_combo = new RcComboBox(1);
    if (!m_label || !m_combo) return true;
    if (!m_label->Create(nullptr, (const char *)labelText, WN_WS_CHILD | WN_WS_VISIBLE, empty, this,
                         RC_SCENERY_LABEL_ID) ||
        !m_combo->Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_VSCROLL | WN_WS_TABSTOP | WN_CBS_DROPDOWNLIST, empty, this,
                         RC_SCENERY_TYPE_ID))
        return true;
    // The wrappers receive the controls only now, after both have a window.
    status |= m_labelWidget->SetWidgetWindow(m_label);
    status |= m_comboWidget->SetWidgetWindow(m_combo);
    // The order of the names matters: the list index is the stored type minus one, so "Box" at
    // index 1 stands for type 2. The combo box is created without a sort style, which keeps this
    // order.
    for (const char *typeName : SCE_TYPE_NAMES) m_combo->AddString(typeName);

    // All three pages are allocated first, and a slot in made is cleared once its page is dealt
    // with. If the rotation page fails, the scaling page stays in m_pages, and the parts page,
    // which was never given a window, is deleted by the clean-up loop below.
    RcWidget *made[3] = {new RcWidgetSceneryScaling, new RcWidgetSceneryRotation, new RcWidgetSceneryParts};
    for (int i = 0; i < 3; ++i) {
        if (!made[i]) {
            status |= SCE_NO_MEMORY;
            break;
        }
        WcString name;
        RfGetNotifyResourceString(SCE_TEXT_PAGES[i], name);
        const RtStatus created = made[i]->Create(this, (const char *)name, SCE_PAGE_STYLE);
        if (created != 0) {
            status |= created;
            // A page without a window is not the framework's to delete.
            if (!made[i]->GetWindow()) delete made[i];
            else m_pages[i] = made[i];
            made[i] = nullptr;
            break;
        }
        m_pages[i] = made[i];
        made[i] = nullptr;
    }
    for (RcWidget *left : made) delete left;
    if (status != 0) return true;

    RcWidget *scaling = m_pages[0], *rotation = m_pages[1], *parts = m_pages[2];
    status |= m_comboWidget->MakeFixedSize(1);
    // The order of these calls matters, because each widget after the label is placed relative to
    // one added before it: parts and combo box to the label, scaling to parts, rotation to
    // scaling.
    status |= AddWidget(m_labelWidget, nullptr, 0, 0, 0.0);
    status |= ModifyWidgetPlacementStyle(m_labelWidget, SCE_PLACE_CLIENT_EDGE, 0);
    status |= AddWidget(parts, m_labelWidget, 8, 0, 0.12);
    status |= AddWidget(m_comboWidget, m_labelWidget, 0x302, 0, 0.4);
    status |= ModifyWidgetPlacementStyle(m_comboWidget, SCE_PLACE_CLIENT_EDGE, 0);
    status |= AddWidget(scaling, parts, 8, 0, 0.6);
    status |= AddWidget(rotation, scaling, 2, 0, 0.5);
    m_created = status == 0 ? 1 : 0;
    return true;
}

// Type 3 selects index 2. A stored 0 gives index -1, which clears the selection of a combo box.
void RcSceneryEditor::RefreshType() {
    RtNat32 type = 0;
    if (m_scenery && m_created && m_combo && sceReadType(m_scenery, &type)) m_combo->SetCurSel((int)type - 1);
}

bool RcSceneryEditor::OnCommand(WnWParam wParam, WnLParam lParam) {
    if (WN_HIWORD(wParam) == WN_CBN_SELCHANGE && WN_LOWORD(wParam) == RC_SCENERY_TYPE_ID && m_scenery && m_combo) {
        const int index = m_combo->GetCurSel();
        RtNat32 type = 0;
        // Only a real change goes on. Index 2 stands for type 3, so choosing it again while the
        // entity holds 3 neither cancels a render nor sends a message; index -1 means that nothing
        // is selected.
        if (index >= 0 && sceReadType(m_scenery, &type) && type != (RtNat32)index + 1) {
            // The render is told to stop before the entity is changed.
            if (RcApplication *app = RfApp()) app->RenderCancel();
            RtData value{};
            value.type = RI_TYPE_ENUM;
            value.u.n32 = (RtNat32)index + 1;
            RiEntitySetVariable(m_scenery, SCE_VAR_TYPE, &value);
            RfSendEntityMsgToParent(this, RFM_ID_SETENTITY, nullptr, m_scenery, 1, 0, 0);
            RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
        }
    }
    return RcCWndContainer::OnCommand(wParam, lParam);
}

// Accepts a scenery itself or a scene, of which the first scenery among the children is taken.
// With anything else, null included, the editor keeps its present scenery and the base class is
// not called.
RtStatus RcSceneryEditor::RFM_SetEntity(RtEntity *entity, int flag) {
    RcResourceGuard guard;
    RtEntity *scenery = nullptr;
    if (sceIsScenery(entity)) {
        scenery = entity;
    } else if (entity && RiEntityIsType(entity, SCE_TYPE_SCENE)) {
        RtEntityRef *children = nullptr;
        RiEntityGetChildren(entity, RI_ENTITY_MASK_ENTITIES, 0, &children);
        for (RtEntityRef *r = children; r && !scenery; r = r->next)
            if (sceIsScenery(r->entity)) scenery = r->entity;
        // The list of references is this method's to free; only the entity found in it is kept.
        if (children) RiEntityRefDestroy(children);
    }
    if (!scenery) return 0;
    m_scenery = scenery;
    RefreshType();
    // The base class gets the scenery that was found, not the scene that was passed in.
    return RcBaseWnd::RFM_SetEntity(scenery, flag);
}

// The label and the combo box may be missing in a partly built editor, so each is tested before
// the font is sent. The final 1 asks the control to redraw at once.
RtStatus RcSceneryEditor::RFM_SetFont(WcFont *font) {
    const RtStatus status = RcBaseWnd::RFM_SetFont(font);
    if (font && font->GetSafeHandle()) {
        if (m_label && m_label->m_hWnd) m_label->SendMessage(WN_WM_SETFONT, (WnWParam)font->GetSafeHandle(), 1);
        if (m_combo && m_combo->m_hWnd) m_combo->SendMessage(WN_WM_SETFONT, (WnWParam)font->GetSafeHandle(), 1);
    }
    return status;
}

// Codes outside the accepted range end here without reaching the base class. Within it, the editor
// moves to the other entity only if that is a scenery too.
RtStatus RcSceneryEditor::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    if (!sceExchangeCode(code)) return 0;
    if (entity && entity == m_scenery && sceIsScenery(other)) {
        m_scenery = other;
        RefreshType();
    }
    return RcBaseWnd::RFM_ExchangeEntity(entity, other, code);
}

RtStatus RcSceneryEditor::RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) {
    // The pointer is dropped so that a later choice in the combo box cannot write to the removed
    // scenery; OnCommand changes nothing while it is null.
    if (entity && entity == m_scenery) m_scenery = nullptr;
    return RcBaseWnd::RFM_RemoveEntity(parent, entity);
}

RtStatus RcSceneryEditor::RFM_EntityChanged(RtEntity *entity, uint32_t code) {
    // The code is tested as a set of bits, so a type change is noticed among others. The entity is
    // not compared, because RefreshType reads m_scenery again in any case.
    if (code & SCE_CHANGE_TYPE) RefreshType();
    return RcBaseWnd::RFM_EntityChanged(entity, code);
}
