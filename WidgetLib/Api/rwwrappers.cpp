// rwwrappers.cpp - the wrappers of the widget library's editors other than
// the shader and material editors: their kinds, option setters, child
// accessors and default hooks, and the interactive preview.

#include "quarn/risesman.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rwwidgets.h"

namespace {

// These base kinds must agree with what the create functions set on the widget: 11 for a control
// window, 12 for a container and 14 for a dialog control.
constexpr uint16_t WRP_BASE_SHEET = 8, WRP_BASE_CWND = 11, WRP_BASE_CONTAINER = 12, WRP_BASE_DIALOG = 14;
// Kinds of the child widgets that the accessors look for; each is paired with the class expected
// in the cast.
constexpr uint16_t WRP_KIND_LIST = 5, WRP_KIND_TREE = 6, WRP_KIND_PREVIEW = 7;
constexpr uint32_t WRP_ATTACH_FLAGS = 0x30000;
constexpr uint32_t WRP_VALUE_EXPLORER = 1000;
constexpr uint32_t WRP_VIEW_PICK = 0xB08005, WRP_PICK_FLAGS = 0x10000;

// Style bit n added when set, else removed.
RtStatus wrpStyleBit(RcBaseWindow *w, unsigned bit, bool set) {
    // The shift is done in 64 bits because bit 31 is in use. As a 32-bit int it would be negative
    // and widen to 0xFFFFFFFF80000000, touching all the upper style bits too.
    const uint64_t mask = uint64_t{1} << bit;
    return w->ModifyStyle(set ? 0 : mask, set ? mask : 0);
}

// Numbers, entity masks and preview pointers all travel through this one pointer-sized value; the
// control id tells the window how to read it.
RtStatus wrpControl(RcBaseWindow *w, uint32_t id, uintptr_t value) { return w->ModifyControl(id, (void *)value, 0); }

// The first widget of the kind among the window's children; null without
// window (no notice) or when none is there, or when the widget found is not
// of the class the caller expects.
template <class W> W *wrpChild(const RcBaseWindow *w, uint16_t kind) {
    if (!w->GetWindow()) return nullptr;
    RcWidget *found = nullptr;
    // At most one widget is asked for, so a count of 1 is the only success.
    if (w->FindWidget(kind, &found, 1, 0) != 1) return nullptr;
    // The kind number alone does not prove the class. The checked cast turns a mismatch into null
    // instead of a wrongly typed pointer.
    return dynamic_cast<W *>(found);
}

// The pick hooks' default: not handled, no entity.
RtEntity *wrpPickNotHandled(uint32_t *handled) {
    // The out parameter is optional. The value 2 lets a caller tell an unhandled pick from a
    // handler that ran and found no entity.
    if (handled) *handled = 2;
    return nullptr;
}

// A reference to the dropped entity attached under the target. A reference
// that cannot be attached is destroyed again, so that it is not left
// dangling outside the tree.
RtStatus wrpDropReference(RtEntity *target, RtEntity *dropped) {
    // Attaching a reference leaves the dropped entity where it is in its own tree, so one material
    // can be dropped on several targets.
    RtEntity *reference = RiEntityCreateReference(nullptr, dropped);
    if (!reference) return 2;
    const RtStatus status = RiEntitySetEntity(target, reference, nullptr, WRP_ATTACH_FLAGS);
    // Only the failure bit takes the reference away again; a status with other bits set leaves it
    // attached. Callers get the attach status in either case.
    if (status & 2) RiEntityDestroy(reference);
    return status;
}

// A tool-bar press handed to the widget's own window.
RtStatus wrpPressToWindow(RcBaseWindow *w, RcToolBar &bar, uint32_t command) {
    // The window receives the tool bar's window and the command number. Without a window the press
    // is dropped, and the result is 0 in both cases.
    if (WcWnd *window = w->GetWindow())
        RfSendGenMsgToWindow(window, RFM_ID_BUTTONPRESS, (RtMessageValue)bar.GetWindow(), command, 0, 0);
    return 0;
}

}   // namespace

// Constructor and destructor of a wrapper of the kind on its base kind.
#define WRP_WRAPPER(Class, baseKind, kind)                      \
    Class::Class() : RcBaseWindow(baseKind) { m_kind = kind; } \
    Class::~Class() = default;

// ------------------------------------------------------------ dialog editors

WRP_WRAPPER(RcWidgetSceneryOptions, WRP_BASE_DIALOG, 55)
WRP_WRAPPER(RcWidgetRenderOptions, WRP_BASE_DIALOG, 56)
WRP_WRAPPER(RcWidgetFileRenderOptions, WRP_BASE_DIALOG, 58)
WRP_WRAPPER(RcWidgetStudioLightsOptions, WRP_BASE_DIALOG, 61)
WRP_WRAPPER(RcWidgetLightStudioEditorBasic, WRP_BASE_DIALOG, 69)
WRP_WRAPPER(RcWidgetBackgroundEditor, WRP_BASE_DIALOG, 70)
WRP_WRAPPER(RcWidgetRenderOptionsBasic, WRP_BASE_DIALOG, 74)
WRP_WRAPPER(RcWidgetRenderToFile, WRP_BASE_DIALOG, 75)
WRP_WRAPPER(RcWidgetSceneryEditorBasic, WRP_BASE_DIALOG, 76)
WRP_WRAPPER(RcWidgetRadiosityEditorBasic, WRP_BASE_DIALOG, 81)
WRP_WRAPPER(RcWidgetSceneryEditorAttributes, WRP_BASE_DIALOG, 83)
WRP_WRAPPER(RcWidgetSceneryEditorConfiguration, WRP_BASE_DIALOG, 84)
WRP_WRAPPER(RcWidgetSceneryEditorOptions, WRP_BASE_DIALOG, 85)
WRP_WRAPPER(RcWidgetRenderOptionsStyle, WRP_BASE_DIALOG, 89)
WRP_WRAPPER(RcWidgetEntityLocator, WRP_BASE_DIALOG, 90)
WRP_WRAPPER(RcWidgetRenderStyleEditor, WRP_BASE_DIALOG, 91)
WRP_WRAPPER(RcWidgetRadiosityRefEditor, WRP_BASE_DIALOG, 92)
WRP_WRAPPER(RcWidgetViewEditor, WRP_BASE_DIALOG, 96)
WRP_WRAPPER(RcWidgetSceneryEditorSimple, WRP_BASE_DIALOG, 99)

RtStatus RcWidgetLightStudioEditorBasic::ExposeFixedStudioControl(int on) { return wrpStyleBit(this, 16, on != 0); }
// Bits 16 and 17 have no meaning shared between the editors; each window reads them in its own
// way.
RtStatus RcWidgetLightStudioEditorBasic::ExposeShadowResolutionControl(int on) {
    return wrpStyleBit(this, 17, on != 0);
}

// Here bit 16 stands for the cloud control, while in the light studio editor above it exposes the
// fixed studio control.
RtStatus RcWidgetBackgroundEditor::ExposeCloudControl(int on) { return wrpStyleBit(this, 16, on != 0); }
RtStatus RcWidgetBackgroundEditor::EnablePersistentControls(int on) { return wrpStyleBit(this, 17, on != 0); }

// A set bit hides, so a style without bits 16 and 17 leaves both groups of options in view.
RtStatus RcWidgetRenderOptionsBasic::HideUpdateOptions(int on) { return wrpStyleBit(this, 16, on != 0); }
RtStatus RcWidgetRenderOptionsBasic::HideRadiosityOptions(int on) { return wrpStyleBit(this, 17, on != 0); }

RtStatus RcWidgetRenderToFile::ExposeQTVRControls(int on) { return wrpStyleBit(this, 16, on != 0); }
// A nonzero argument adds the bit that disables; passing 0 removes it and allows rendering again.
RtStatus RcWidgetRenderToFile::DisableRendering(int on) { return wrpStyleBit(this, 17, on != 0); }

// The three material picks share one default: they report not handled and return null, and a
// derived widget replaces those it can serve.
RtEntity *RcWidgetSceneryEditorBasic::OnPickTopMaterial(uint32_t *handled) { return wrpPickNotHandled(handled); }
RtEntity *RcWidgetSceneryEditorBasic::OnPickSidesMaterial(uint32_t *handled) { return wrpPickNotHandled(handled); }
RtEntity *RcWidgetSceneryEditorBasic::OnPickBaseMaterial(uint32_t *handled) { return wrpPickNotHandled(handled); }
// The default drop puts a reference to the material under the target and ignores the last
// argument.
RtStatus RcWidgetSceneryEditorBasic::OnDropMaterial(RtEntity *target, RtEntity *dropped, uint32_t) {
    return wrpDropReference(target, dropped);
}
// The upper 16 bits of these control ids equal the widget kind: 76 is 0x4C, so 0x4C0000 and
// 0x4C0001 are this editor's controls 0 and 1. A new control should keep to that pattern to avoid
// a clash with another editor.
RtStatus RcWidgetSceneryEditorBasic::SetTextureResolution(unsigned n) { return wrpControl(this, 0x4C0000, n); }
RtStatus RcWidgetSceneryEditorBasic::SetScaleResolution(unsigned n) { return wrpControl(this, 0x4C0001, n); }
RtStatus RcWidgetSceneryEditorBasic::EnableBoxTopEditing(int on) { return wrpStyleBit(this, 16, on != 0); }
RtStatus RcWidgetSceneryEditorBasic::EnableMaterialDropZones(int on) { return wrpStyleBit(this, 17, on != 0); }

RtEntity *RcWidgetSceneryEditorAttributes::OnPickMaterial(uint32_t *handled) { return wrpPickNotHandled(handled); }
RtEntity *RcWidgetSceneryEditorAttributes::OnPickTextureSpace(uint32_t *handled) {
    return wrpPickNotHandled(handled);
}
// Same rule as in the basic scenery editor: the target gets a reference, and a failed attach
// leaves nothing behind.
RtStatus RcWidgetSceneryEditorAttributes::OnDropMaterial(RtEntity *target, RtEntity *dropped, uint32_t) {
    return wrpDropReference(target, dropped);
}

// Kind 90 is 0x5A, so this is control 1 of the locator.
RtStatus RcWidgetEntityLocator::SetLevel(unsigned level) { return wrpControl(this, 0x5A0001, level); }

RtStatus RcWidgetRenderStyleEditor::ShowExtControls(int on) { return wrpStyleBit(this, 31, on != 0); }
// The child is looked up at each call and not stored, so there is no pointer to clear when the
// window goes. Callers must expect null before the window is created.
RcWidgetShaderEditor *RcWidgetRenderStyleEditor::GetShaderEditor() const {
    return wrpChild<RcWidgetShaderEditor>(this, RC_KIND_SHADER_EDITOR);
}

RtStatus RcWidgetRadiosityRefEditor::ShowExtControls(int on) { return wrpStyleBit(this, 31, on != 0); }
RcWidgetShaderEditor *RcWidgetRadiosityRefEditor::GetShaderEditor() const {
    return wrpChild<RcWidgetShaderEditor>(this, RC_KIND_SHADER_EDITOR);
}

// Null also results when the child found has the right kind but another class.
RcWidgetShaderEditor *RcWidgetViewEditor::GetShaderEditor() const {
    return wrpChild<RcWidgetShaderEditor>(this, RC_KIND_SHADER_EDITOR);
}

// Kind 99 is 0x63; the low part is 1, as for the scale resolution of the basic editor.
RtStatus RcWidgetSceneryEditorSimple::SetScaleResolution(unsigned n) { return wrpControl(this, 0x630001, n); }

// ------------------------------------------------------------- plain windows

WRP_WRAPPER(RcWidgetSceneryScaling, WRP_BASE_CWND, 53)
WRP_WRAPPER(RcWidgetSceneryParts, WRP_BASE_CWND, 54)
WRP_WRAPPER(RcWidgetSceneryRotation, WRP_BASE_CWND, 57)
WRP_WRAPPER(RcWidgetLightInteractivePlan, WRP_BASE_CWND, 59)
WRP_WRAPPER(RcWidgetLightInteractiveSide, WRP_BASE_CWND, 60)

RtStatus RcWidgetLightInteractivePlan::SetPreview(RcWidgetPreview *preview) {
    // The address itself is the control value, so the window refers to the caller's own preview
    // object. A null preview arrives as 0.
    return wrpControl(this, 0x3B0000, (uintptr_t)preview);
}
RtStatus RcWidgetLightInteractiveSide::SetPreview(RcWidgetPreview *preview) {
    // The side view has its own id, since its kind 60 is 0x3C, and must be given the preview
    // separately from the plan view.
    return wrpControl(this, 0x3C0000, (uintptr_t)preview);
}

// ---------------------------------------------------------------- containers

WRP_WRAPPER(RcWidgetSceneryEditor, WRP_BASE_CONTAINER, 52)
WRP_WRAPPER(RcWidgetLibrary, WRP_BASE_CONTAINER, 64)
WRP_WRAPPER(RcWidgetSceneryEditorBasic2, WRP_BASE_CONTAINER, 77)
WRP_WRAPPER(RcWidgetArchiveManager, WRP_BASE_CONTAINER, 78)
WRP_WRAPPER(RcWidgetRadiosityEditor, WRP_BASE_CONTAINER, 80)
WRP_WRAPPER(RcWidgetEntityLocatorInteractive, WRP_BASE_CONTAINER, 93)
WRP_WRAPPER(RcWidgetMaterialEditor, WRP_BASE_CONTAINER, 71)
WRP_WRAPPER(RcWidgetLightingEditor, WRP_BASE_CONTAINER, 97)

RtStatus RcWidgetLibrary::SetLibraryMask(RtEntityMask mask) { return wrpControl(this, 0x400000, mask); }
// The explorer is not searched for by kind; the library's window hands it out as value 1000, so
// the window has to exist first.
RcWidgetEntityExplorer *RcWidgetLibrary::GetWidgetEntityExplorer() const {
    if (!m_window) return nullptr;
    RtData value{};
    // Stricter than a failure-bit test: any nonzero status gives null, so the pointer is read only
    // after a plain success.
    if (GetValue(WRP_VALUE_EXPLORER, &value) != 0) return nullptr;
    // A void pointer carries no type to check, so the window must have stored exactly an
    // RcWidgetEntityExplorer pointer under this value.
    return static_cast<RcWidgetEntityExplorer *>(value.u.ptr);
}

RtStatus RcWidgetSceneryEditorBasic2::AddDefaultScenery(int on) { return wrpStyleBit(this, 31, on != 0); }

// The wrapper does not act on the command itself; a derived class that overrides this takes the
// press away from the window unless it calls this version.
RtStatus RcWidgetArchiveManager::OnButtonPress(RcToolBar &bar, uint32_t command) {
    return wrpPressToWindow(this, bar, command);
}
RtStatus RcWidgetArchiveManager::SetArchiveType(unsigned type) { return wrpControl(this, 0x4E0000, type); }
RtStatus RcWidgetArchiveManager::SetLevel(unsigned level) { return wrpControl(this, 0x4E0001, level); }
RtStatus RcWidgetArchiveManager::SetToolbarConfiguration(unsigned bits) { return wrpControl(this, 0x4E0002, bits); }
// This id does not follow the kind-based pattern of its neighbours, whose upper part is 0x4E for
// kind 78.
RtStatus RcWidgetArchiveManager::SetEntityFilter(RtEntityMask mask) { return wrpControl(this, 0x10002, mask); }
// The tree and the list are separate children told apart by kind, 6 and 5, and either accessor can
// return null on its own.
RcWidgetTreeCtrl *RcWidgetArchiveManager::GetTreeCtrl() const {
    return wrpChild<RcWidgetTreeCtrl>(this, WRP_KIND_TREE);
}
RcWidgetListCtrl *RcWidgetArchiveManager::GetListCtrl() const {
    return wrpChild<RcWidgetListCtrl>(this, WRP_KIND_LIST);
}

RtStatus RcWidgetEntityLocatorInteractive::OnButtonPress(RcToolBar &bar, uint32_t command) {
    return wrpPressToWindow(this, bar, command);
}
// Kind 7 selects the preview; the cast still accepts a widget of a class derived from
// RcWidgetPreview.
RcWidgetPreview *RcWidgetEntityLocatorInteractive::GetPreview() const {
    return wrpChild<RcWidgetPreview>(this, WRP_KIND_PREVIEW);
}

// -------------------------------------------------------------- paged editors

int RcWidgetMaterialEditorPages::m_last_page_set_active = 0;
// Page memory is static, so it belongs to the class and not to one editor: all editors of a class
// share the number, and it outlives each of them. It starts at page 0.
int RcWidgetLightingEditorPages::m_last_page_set_active = 0;
int RcWidgetSceneryEntityEditor::m_last_page_set_active = 0;
int RcWidgetLightEditor::m_last_page_set_active = 0;
int RcWidgetSceneEditor::m_last_page_set_active = 0;
int RcWidgetTextureSpaceEdit::m_last_page_set_active = 0;

// Constructor, destructor and page memory of a paged wrapper.
#define WRP_PAGED(Class, kind)                                                                    \
    WRP_WRAPPER(Class, WRP_BASE_SHEET, kind)                                                     \
    void Class::LastPageSetActiveAfterDestroy(int page) { m_last_page_set_active = page; }

// Each line gives a class its constructor on base kind 8, its destructor and the setter for its
// page memory. The setter writes only static data, so the value is still there for the next editor
// after this one is destroyed.
WRP_PAGED(RcWidgetMaterialEditorPages, 95)
WRP_PAGED(RcWidgetLightingEditorPages, 98)
WRP_PAGED(RcWidgetSceneryEntityEditor, 94)
WRP_PAGED(RcWidgetLightEditor, 73)
WRP_PAGED(RcWidgetSceneEditor, 72)
WRP_PAGED(RcWidgetTextureSpaceEdit, 87)

void RcWidgetMaterialEditorPages::Reset() {
    // The editors belong to pages that end with the sheet, so pointers kept past this point would
    // dangle.
    m_colourEditor = m_reflectanceEditor = m_transparencyEditor = m_displacementEditor = m_textureSpaceEditor =
        nullptr;
    // ---- composite editors: the pages go with the sheet's window as well,
    // so RemovePage must not reach them afterwards.
    m_colourPage = m_reflectancePage = m_transparencyPage = m_displacementPage = m_textureSpacePage = nullptr;
    // ---- end of composite editors
    RcWidgetPropertySheet::Reset();
}

void RcWidgetLightingEditorPages::Reset() {
    // A derived class clears its own pointers and then lets the property sheet reset its part;
    // leaving out the base call would skip the sheet's reset.
    m_lightEditor = nullptr;
    m_interactiveEditor = nullptr;
    RcWidgetPropertySheet::Reset();
}

void RcWidgetLightEditor::Reset() {
    m_lightEditor = nullptr;
    RcWidgetPropertySheet::Reset();
}

void RcWidgetTextureSpaceEdit::Reset() {
    // Both page editors are forgotten together, since neither outlasts the sheet.
    m_textureSpaceEditor = m_layoutEditor = nullptr;
    RcWidgetPropertySheet::Reset();
}

// -------------------------------------------------------- interactive preview

RcWidgetPreviewInteractive::RcWidgetPreviewInteractive() : RcBaseWindow(WRP_BASE_CWND) {}
RcWidgetPreviewInteractive::~RcWidgetPreviewInteractive() = default;

// The base class creates the preview first, and the settings after it then act on that preview.
// They replace whatever the base Create chose for the object, updating, view style and mouse
// action.
RtStatus RcWidgetPreviewInteractive::Create(WcWnd *parent, const char *name, uint64_t style) {
    RcWidgetPreview::Create(parent, name, style);
    SetPreviewObject(253);
    EnableActiveUpdate(1);
    UseModelView(0);
    SetSessionViewStyle(0x40800344);
    return SetMouseAction(0);
}

// The base class finishes its own handling of the release before any pick is made. Outside select
// mode the click ends there.
unsigned RcWidgetPreviewInteractive::OnLButtonUp(int x, int y) {
    RcWidgetPreview::OnLButtonUp(x, y);
    if (!m_selectMode) return 0;
    // Only on the preview's own session view: an action on no entity would
    // go to the current one of its kind, not the one the user clicked on.
    RtEntity *view = GetSessionView();
    // The pick is sent to the view entity with the click position; when the preview has no session
    // view, nothing is picked.
    if (view) RiEntityAction(view, WRP_VIEW_PICK, (RtInt32)x, (RtInt32)y, WRP_PICK_FLAGS);
    return 0;
}

unsigned RcWidgetPreviewInteractive::OnPostMouseAction(unsigned event) {
    RcWidgetPreview::OnPostMouseAction(event);
    // Only event 0 tells the parent to update its preview, and only while there is a window to
    // send from. Other events end with the base handling.
    if (event == 0 && m_window) RfSendGenMsgToParent(m_window, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
    return 0;
}

#undef WRP_PAGED
#undef WRP_WRAPPER
