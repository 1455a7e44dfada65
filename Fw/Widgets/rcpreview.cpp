// rcpreview.cpp - the preview widget: a window showing a session view. The
// preview control behind it does the rendering and the mouse work; the
// widget passes options to it, asks it for the view it shows, and offers
// hooks that a program overrides to take mouse and key events over.

#include <cmath>

#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfpreview.h"

namespace {

// Turns typed calls into the numbered requests that the preview control understands. Setters go
// through control() or styleBit(), which pass an id with a value or a single style bit on to the
// inherited ModifyControl and ModifyStyle; getters ask through GetValue or GetControl and fall
// back to null or 0 when that fails. The right-click menu works through static callbacks, which
// find their preview in the shared m_current_control.
constexpr uint16_t KIND_PREVIEW = 7;
constexpr RtStatus NOT_INITIALISED = 0x40000082;
// Stands in for a ratio of 0 when the ratio is fixed, because zero cannot carry the minus sign
// that marks it.
constexpr double NO_RATIO = 999999.0;

// ModifyControl takes a void pointer. Small values travel inside the pointer itself, so the result
// must not be dereferenced.
void *word(uintptr_t value) { return reinterpret_cast<void *>(value); }

}   // namespace

RcWidgetPreview::RcWidgetPreview() : RcBaseWindow(11) { SetType(KIND_PREVIEW); }

// One pointer for all previews in the program: it names the one whose menu was built last, and is
// null before the first menu or after that preview is destroyed.
RcWidgetPreview *RcWidgetPreview::m_current_control = nullptr;

RcWidgetPreview::~RcWidgetPreview() {
    // The menu callbacks must not reach a preview that is gone.
    if (m_current_control == this) m_current_control = nullptr;
}

unsigned RcWidgetPreview::OnRClickMenu(rclickmenu **out, void *) {
    // Set before the menu is built, so that the static callbacks handed over in the next call
    // already lead to this preview's m_menu.
    m_current_control = this;
    return m_menu.BuildForWindow(this, out, RClickMenuSelect, RClickMenuEnable);
}

RtStatus RcWidgetPreview::AddMenuItem(RcMenuItem *item) { return m_menu.AddMenuItem(item); }

// A static function has no object of its own, so it borrows the current preview. Without one it
// answers 0, and RClickMenuSelect likewise does nothing.
int RcWidgetPreview::RClickMenuEnable(int id, RtEntityRef *selection, void *control) {
    return m_current_control ? (int)m_current_control->m_menu.Enable(id, selection, control) : 0;
}

void RcWidgetPreview::RClickMenuSelect(int id, RtEntityRef *selection, void *control) {
    if (m_current_control) m_current_control->m_menu.Select(id, selection, control);
}
// This and the hooks after it are the defaults for a class that does not override them: they have
// no effect and answer 0.
unsigned RcWidgetPreview::OnMouseMove(int, int) { return 0; }
int RcWidgetPreview::OnMouseWheel(unsigned, short, WnPoint) { return 0; }
unsigned RcWidgetPreview::OnLButtonDown(int, int) { return 0; }
unsigned RcWidgetPreview::OnLButtonUp(int, int) { return 0; }
unsigned RcWidgetPreview::OnPostMouseAction(unsigned) { return 0; }
int RcWidgetPreview::OnClickEventWillHandleAll(int, int) { return 0; }
unsigned RcWidgetPreview::OnClickEvent(int, int) { return 0; }
unsigned RcWidgetPreview::OnKeyDown(unsigned, unsigned, unsigned) { return 0; }
unsigned RcWidgetPreview::OnKeyUp(unsigned, unsigned, unsigned) { return 0; }

// ------------------------------------------------------------ questions

RtEntity *RcWidgetPreview::GetSessionView() const {
    RcResourceGuard guard;
    RtData value{};
    // The status has to be 0 before the union is read. Null comes back both for a failed question
    // and for a null value, so a caller cannot tell the two apart.
    return GetValue(2, &value) == 0 ? static_cast<RtEntity *>(value.u.ptr) : nullptr;
}

view_config *RcWidgetPreview::GetSessionViewVarView() const {
    RcResourceGuard guard;
    RtData value{};
    return GetValue(1, &value) == 0 ? static_cast<view_config *>(value.u.ptr) : nullptr;
}

uint32_t RcWidgetPreview::GetSessionViewStyle() const {
    RcResourceGuard guard;
    RtData value{};
    // This question is answered in the union's 32-bit number, not in its pointer as for the two
    // views above.
    return GetValue(11, &value) == 0 ? value.u.n32 : 0;
}

RtPreviewUpdateMethod RcWidgetPreview::GetUpdateMethod() const {
    RcResourceGuard guard;
    void *value = nullptr;
    // Reads the same id that SetUpdateMethod writes, just as GetMouseAction shares 0x70004 with
    // SetMouseAction. The number comes back inside the pointer, hence the cast through uintptr_t.
    return GetControl(0x7000A, &value) == 0 ? (RtPreviewUpdateMethod)(uintptr_t)value : 0;
}

RtPreviewMouseAction RcWidgetPreview::GetMouseAction() const {
    RcResourceGuard guard;
    void *value = nullptr;
    return GetControl(0x70004, &value) == 0 ? (RtPreviewMouseAction)(uintptr_t)value : 0;
}

// ------------------------------------------------------------ requests

RtStatus RcWidgetPreview::Refresh(unsigned what) {
    RcResourceGuard guard;
    if (!m_window) return NOT_INITIALISED;
    return (RtStatus)RfSendGenMsgToWindow(m_window, RFM_ID_REFRESH, (RtMessageValue)what, 0, 0, 0);
}

void RcWidgetPreview::SetPreviewToolBarStyle(RtPreviewToolBarStyle style) {
    static const int BARS[] = {-1, 551, 552, 553, 554};
    // Style 0 gives -1, styles 1 to 4 give 551 to 554, and a style beyond the table gives 558. The
    // bound is taken from the array, so adding an entry moves it along.
    SetToolBarResource(style < sizeof BARS / sizeof BARS[0] ? BARS[style] : 558);
}

RtStatus RcWidgetPreview::SetAspectRatio(double ratio, int fixed) {
    RcResourceGuard guard;
    double value = std::fabs(ratio);
    if (fixed) value = value == 0.0 ? -NO_RATIO : -value;
    return ModifyControl(0x70017, &value, 0);
}

// ------------------------------------------------------------ options

RtStatus RcWidgetPreview::control(uint32_t id, uintptr_t value) {
    RcResourceGuard guard;
    return ModifyControl(id, word(value), 0);
}

RtStatus RcWidgetPreview::styleBit(uint64_t bit, int on) {
    RcResourceGuard guard;
    // The first argument lists the bits to remove and the second those to add. Any nonzero on
    // gives (0, bit) and 0 gives (bit, 0); other style bits are not named in either.
    return ModifyStyle(on ? 0 : bit, on ? bit : 0);
}

RtStatus RcWidgetPreview::SetRClickMenuFunc(unsigned (*func)(rclickmenu **, void *)) {
    return control(0x10000, (uintptr_t)func);
}

RtStatus RcWidgetPreview::SetSize(unsigned short width, unsigned short height) {
    RcResourceGuard guard;
    // The two 16-bit sizes are widened to a pair of 32-bit numbers, width first, and handed over
    // by address. The array is gone once the call returns.
    uint32_t size[2] = {width, height};
    return ModifyControl(0x70000, size, 0);
}

// The ids in these setters are the agreement with the control: a changed number would address
// another option, with nothing here to notice it.
RtStatus RcWidgetPreview::SetSessionViewStyle(unsigned style) { return control(0x70001, style); }
RtStatus RcWidgetPreview::SetPreviewObject(unsigned object) { return control(0x70002, object); }
RtStatus RcWidgetPreview::SetMenuItems(unsigned items) { return control(0x70003, items); }
RtStatus RcWidgetPreview::SetMouseAction(RtPreviewMouseAction action) { return control(0x70004, action); }
// Narrowing to 32 bits first keeps a negative value, should the type allow one, from filling the
// upper half of a 64-bit word with sign bits.
RtStatus RcWidgetPreview::SetProgressStyle(RtProgressStyle style) { return control(0x70005, (uint32_t)style); }
RtStatus RcWidgetPreview::SetShiftMouseAction(RtPreviewMouseAction action) { return control(0x70006, action); }
RtStatus RcWidgetPreview::SetLeftClickMouseAction(RtPreviewMouseAction action) { return control(0x70007, action); }
// Locking and unlocking write 1 and 0 to the same option. No count is kept here, so nested pairs
// are not tracked on this side.
RtStatus RcWidgetPreview::LockUpdate() { return control(0x70008, 1); }
RtStatus RcWidgetPreview::UnlockUpdate() { return control(0x70008, 0); }
RtStatus RcWidgetPreview::SetScrollEventMode(RtPreviewScrollEventMode mode) { return control(0x70009, mode); }
RtStatus RcWidgetPreview::SetUpdateMethod(RtPreviewUpdateMethod method) { return control(0x7000A, method); }
RtStatus RcWidgetPreview::SetCtrlMouseAction(RtPreviewMouseAction action) { return control(0x7000B, action); }
RtStatus RcWidgetPreview::SetRButtShiftMouseAction(RtPreviewMouseAction action) { return control(0x7000C, action); }
RtStatus RcWidgetPreview::SetRButtCtrlMouseAction(RtPreviewMouseAction action) { return control(0x7000D, action); }
RtStatus RcWidgetPreview::SetCtrlShiftMouseAction(RtPreviewMouseAction action) { return control(0x7000E, action); }
RtStatus RcWidgetPreview::SetRButtCtrlShiftMouseAction(RtPreviewMouseAction action) {
    return control(0x7000F, action);
}
// Takes a plain function, which gets the two integers but no pointer to the preview, unlike the
// OnMouseMove member.
RtStatus RcWidgetPreview::SetMouseMoveFunc(unsigned (*func)(int, int)) { return control(0x70010, (uintptr_t)func); }
RtStatus RcWidgetPreview::SetLButtonDownFunc(unsigned (*func)(int, int)) {
    return control(0x70011, (uintptr_t)func);
}
RtStatus RcWidgetPreview::SetLButtonUpFunc(unsigned (*func)(int, int)) { return control(0x70012, (uintptr_t)func); }
RtStatus RcWidgetPreview::SetRButtMouseAction(RtPreviewMouseAction action) { return control(0x70013, action); }
RtStatus RcWidgetPreview::SetRightClickMouseAction(RtPreviewMouseAction action) { return control(0x70014, action); }
RtStatus RcWidgetPreview::SetPercentageSize(unsigned short percent) { return control(0x70015, percent); }
RtStatus RcWidgetPreview::SetNextMouseAction(RtPreviewMouseAction action) { return control(0x70016, action); }

// From here on each option is one style bit: nonzero sets it and 0 clears it.
RtStatus RcWidgetPreview::UseModelView(int on) { return styleBit(STYLE_MODEL_VIEW, on); }
RtStatus RcWidgetPreview::FitToWindow(int on) { return styleBit(STYLE_FIT_TO_WINDOW, on); }
RtStatus RcWidgetPreview::EnableMenu(int on) { return styleBit(STYLE_MENU, on); }
RtStatus RcWidgetPreview::RenderInMainThread(int on) { return styleBit(STYLE_RENDER_IN_MAIN_THREAD, on); }
RtStatus RcWidgetPreview::EnableActiveUpdate(int on) { return styleBit(STYLE_ACTIVE_UPDATE, on); }
// The bit itself means "no", so a nonzero on switches the update rendering off and 0 allows it
// again.
RtStatus RcWidgetPreview::DisableUpdateRender(int on) { return styleBit(STYLE_NO_UPDATE_RENDER, on); }
RtStatus RcWidgetPreview::EnableAnimation(int on) { return styleBit(STYLE_ANIMATION, on); }
