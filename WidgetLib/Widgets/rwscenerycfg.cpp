// rwscenerycfg.cpp - the scenery configuration page (kind 84): scale,
// offset and rotation about z of a scenery, each with an edit and a thumb
// wheel or, for the rotation, a slider.

#include <cmath>
#include <cstdio>

#include "quarn/risystem.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwdialogedit.h"
#include "quarnfw/rwscenerycfg.h"

namespace {

constexpr RtStatus SEC_NO_LAYOUT = 0x40000000;
constexpr RtStatus SEC_REFUSED = 0x40000002;
constexpr RtNat32 SEC_TYPE_SCENERY = 9;
constexpr RtEnum SEC_TYPE_NONE = 1;
constexpr uint32_t SEC_CHANGE = 0x2000u;
constexpr uint64_t SEC_AUTO_RESIZE = 0x80;
// One row index runs through m_values and SEC_EDIT: 0 to 2 scale, 3 to 5 offset, 6 rotation. The
// thumb wheel arrays end at 5 because the rotation has the slider instead.
constexpr int SEC_ROWS = 7;

// Show enables whole id ranges, from 50000 to 50009 and from 50010 to 50023, so a control added
// inside a range is switched along with that group.
enum : int {
    SEC_SCALE_GROUP = 50000,
    SEC_OFFSET_GROUP = 50010,
    SEC_ROTATION_GROUP = 50020,
    SEC_ROTATION_EDIT = 50021,
    SEC_ROTATION_LABEL = 50022,
    SEC_SLIDER = 50023,
};

// Label, thumb wheel and edit of the six value rows (scale x, y, z, offset
// x, y, z); the rotation row has label 50022, slider 50023, edit 50021.
constexpr int SEC_LABEL[6] = {50001, 50004, 50007, 50011, 50014, 50017};
constexpr int SEC_THUMB[6] = {50003, 50006, 50009, 50013, 50016, 50019};
constexpr int SEC_EDIT[SEC_ROWS] = {50002, 50005, 50008, 50012, 50015, 50018, 50021};

// Called before the page changes values, so that no render is working on the scenery while it is
// being altered.
void secCancelRender() {
    if (RcApplication *app = RfApp()) app->RenderCancel();
}

// Leaves out untouched when the read fails, so the caller must look at the status before it uses
// the numbers.
RtStatus secReadVector(RtEntity *entity, RtNat32 variable, double out[3]) {
    RtData data{};
    const RtStatus s = RiEntityGetVariable(entity, variable, &data);
    if (!RI_STATUS_FAILED(s))
        for (int i = 0; i < 3; ++i) out[i] = RfSceneryRound6(data.u.dv[i]);
    return s;
}

// Rounds into the data block; the caller's own numbers stay as they are.
RtStatus secWriteVector(RtEntity *entity, RtNat32 variable, const double v[3]) {
    RtData data{};
    data.type = RI_TYPE_DOUBLEVECTOR;
    for (int i = 0; i < 3; ++i) data.u.dv[i] = RfSceneryRound6(v[i]);
    return RiEntitySetVariable(entity, variable, &data);
}

void secSetText(WcWnd *dialog, int control, int message) {
    WcString text;
    RfGetNotifyResourceString(message, text);
    if (WcWnd *item = dialog->GetDlgItem(control)) item->SetWindowText((const char *)text);
}

void secEnable(WcWnd *dialog, int control, bool enable) {
    if (WcWnd *item = dialog->GetDlgItem(control)) item->EnableWindow(enable);
}

// False for a control that does not exist, which lets the layout code skip it.
bool secRect(WcWnd *dialog, int control, WnRect *rect) {
    WcWnd *item = dialog->GetDlgItem(control);
    return item && RfChildRectInParent(dialog->m_hWnd, item->m_hWnd, rect);
}

// Moves the control to x with the width, keeping its top and height; no
// repaint.
void secPlace(WcWnd *dialog, int control, int x, int width) {
    WnRect r{};
    if (!secRect(dialog, control, &r)) return;
    // The column widths Layout computes go below zero in a very narrow window; they are held at 0
    // here. Top and height come from the rectangle just read.
    dialog->GetDlgItem(control)->MoveWindow(x, r.top, width < 0 ? 0 : width, r.bottom - r.top, false);
}

}   // namespace

// Rounds by way of text: %.6g keeps six significant digits, not six decimals, so 1234.5678 becomes
// 1234.57. The edits use the same format, and so the stored value and the shown one agree. If the
// text cannot be read back, the value is returned unrounded.
double RfSceneryRound6(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    double back = value;
    if (std::sscanf(text, "%lf", &back) != 1) return value;
    return back;
}

WC_BEGIN_MESSAGE_MAP(RcSceneryPage, RcDialog)
    WC_ON_MESSAGE(WN_WM_SIZE, OnPageSize)
WC_END_MESSAGE_MAP()

WC_BEGIN_MESSAGE_MAP(RcSceneryEditorConfiguration, RcSceneryPage)
    WC_ON_MESSAGE(WN_WM_HSCROLL, OnConfigHScroll)
WC_END_MESSAGE_MAP()

RcSceneryEditorConfiguration::RcSceneryEditorConfiguration() = default;

// The page owns its thumb wheels. Entries left null by a failed Create are harmless to delete.
RcSceneryEditorConfiguration::~RcSceneryEditorConfiguration() {
    for (RcThumbEdit *&thumb : m_thumbs) {
        delete thumb;
        thumb = nullptr;
    }
}

RtStatus RfCreateSceneryEditorConfiguration(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t,
                                            uint32_t) {
    // No dialog is made without a widget; RfCreateDialogEditor is then handed the null dialog and
    // its status is the answer.
    auto *dialog = widget ? new RcSceneryEditorConfiguration : nullptr;
    return RfCreateDialogEditor(widget, dialog, RC_SCENERY_CONFIGURATION_TEMPLATE, parent, name);
}

// The base call comes first because it sets up the dialog whose controls are used below. Reading
// and showing come last, when the wheels and the slider range are in place.
bool RcSceneryEditorConfiguration::OnInitDialog() {
    RcDialog::OnInitDialog();
    RcResourceGuard guard;
    RcMsgMap::RFM_ModifyStyle(0, SEC_AUTO_RESIZE);
    const int texts[10][2] = {{SEC_SCALE_GROUP, 8662},  {SEC_LABEL[0], 8663},       {SEC_LABEL[1], 8664},
                              {SEC_LABEL[2], 8665},     {SEC_OFFSET_GROUP, 8666},   {SEC_LABEL[3], 8667},
                              {SEC_LABEL[4], 8668},     {SEC_LABEL[5], 8669},       {SEC_ROTATION_GROUP, 8670},
                              {SEC_ROTATION_LABEL, 8671}};
    for (const auto &t : texts) secSetText(this, t[0], t[1]);
    RcApplication *app = RfApp();
    const WnRect empty{0, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        auto *thumb = new RcThumbEdit(app ? app->GetMetrics(RC_METRIC_OPENGL) : 0);
        // The wheels start with an empty rectangle; Layout later gives each one its place beside
        // the edit of the same row.
        if (!thumb->Create("thumb", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW, empty, this,
                           (uint32_t)SEC_THUMB[i])) {
            // A wheel that cannot be made costs only itself: its edit goes on working, and Layout
            // and RFM_GenUserMsg both test the array entry before using it.
            delete thumb;
            continue;
        }
        thumb->Initialise();
        // Only the three scale rows get a sub range; the offset wheels keep what Initialise gave
        // them.
        if (i < 3) thumb->SetSubRange(0.01, 10.0);
        m_thumbs[i] = thumb;
    }
    // Must come before Show sets the position. A trackbar starts with the range 0 to 100 and pulls
    // positions into its range, so a rotation of -90 would otherwise end up at 0.
    if (WcWnd *slider = GetDlgItem(SEC_SLIDER))
        slider->SendMessage(WN_TBM_SETRANGE, 1, WN_MAKELPARAM(-180, 180));
    RtData current{};
    // Without a current scenery m_scenery stays as it was; if that is null, Read refuses and Show
    // greys the controls.
    if (!RI_STATUS_FAILED(RiEntityGetVariable(nullptr, RC_SCENERY_VAR_CURRENT, &current)) && current.u.ptr &&
        RiEntityIsType((RtEntity *)current.u.ptr, SEC_TYPE_SCENERY))
        m_scenery = (RtEntity *)current.u.ptr;
    Read();
    Show();
    return true;
}

void RcSceneryEditorConfiguration::DoDataExchange(WcDataExchange *dx) {
    RcDialog::DoDataExchange(dx);
    // Because the values are already rounded to six digits, an edit nobody touched reads back as
    // the number in m_values, and commit sees no change in it.
    for (int i = 0; i < SEC_ROWS; ++i) WcDDX_TextFormat(dx, SEC_EDIT[i], m_values[i], "%.6g");
}

// ------------------------------------------------------------ read, write, show

RtStatus RcSceneryEditorConfiguration::Read() {
    // Refreshes m_link and m_values from the scenery, in the order link, scale, offset, rotation,
    // and stops at the first variable that cannot be read.
    RcResourceGuard guard;
    if (!m_scenery) return SEC_REFUSED;
    RtData link{};
    RtStatus status = RiEntityGetVariable(m_scenery, RC_SCENERY_VAR_LINK, &link);
    if (RI_STATUS_FAILED(status)) return status;
    m_link = link.u.n32;
    double v[3];
    const RtStatus scale = secReadVector(m_scenery, RC_SCENERY_VAR_SCALE, v);
    // The statuses are or-ed so that bits of the earlier reads which are not failures also reach
    // the caller.
    status |= scale;
    // A group enters m_values only after its own read succeeded. If the offset fails, the new
    // scale is kept beside the old offset and rotation.
    if (RI_STATUS_FAILED(scale)) return status;
    for (int i = 0; i < 3; ++i) m_values[i] = v[i];
    const RtStatus offset = secReadVector(m_scenery, RC_SCENERY_VAR_OFFSET, v);
    status |= offset;
    if (RI_STATUS_FAILED(offset)) return status;
    for (int i = 0; i < 3; ++i) m_values[3 + i] = v[i];
    const RtStatus rotation = secReadVector(m_scenery, RC_SCENERY_VAR_ROTATION, v);
    status |= rotation;
    // Only the third angle is edited on this page; Write reads the other two again when it needs
    // them.
    if (!RI_STATUS_FAILED(rotation)) m_values[6] = v[2];
    return status;
}

// Link, scale and offset are each written even if an earlier one was refused; the or-ed status
// tells that something failed, not which variable it was.
RtStatus RcSceneryEditorConfiguration::Write() {
    RcResourceGuard guard;
    if (!m_scenery) return SEC_REFUSED;
    RtData link{};
    link.type = RI_TYPE_ENUM;
    link.u.n32 = m_link;
    RtStatus status = RiEntitySetVariable(m_scenery, RC_SCENERY_VAR_LINK, &link);
    status |= secWriteVector(m_scenery, RC_SCENERY_VAR_SCALE, m_values);
    status |= secWriteVector(m_scenery, RC_SCENERY_VAR_OFFSET, m_values + 3);
    RtData rotation{};
    // The variable takes all three angles at once, so the present ones are read first and only the
    // third is replaced. For example (10, 20, 30) with 45 in row 6 is written as (10, 20, 45).
    if (!RI_STATUS_FAILED(RiEntityGetVariable(m_scenery, RC_SCENERY_VAR_ROTATION, &rotation))) {
        double v[3] = {rotation.u.dv[0], rotation.u.dv[1], RfSceneryRound6(m_values[6])};
        // The other two angles are written as they were.
        RtData data{};
        data.type = RI_TYPE_DOUBLEVECTOR;
        for (int i = 0; i < 3; ++i) data.u.dv[i] = v[i];
        status |= RiEntitySetVariable(m_scenery, RC_SCENERY_VAR_ROTATION, &data);
        RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_scenery, SEC_CHANGE, 0, 0);
    }
    return status;
}

void RcSceneryEditorConfiguration::Show() {
    RcResourceGuard guard;
    if (!m_hWnd) return;
    // The slider knows whole degrees only: at 12.7 it stands at 12 while the edit shows 12.7. The
    // value itself is not changed by this.
    if (WcWnd *slider = GetDlgItem(SEC_SLIDER)) slider->SendMessage(WN_TBM_SETPOS, 1, (WnLParam)(int)m_values[6]);
    UpdateData(false);
    RtData type{};
    // A scenery of type SEC_TYPE_NONE, or one whose type cannot be read, is treated like no
    // scenery at all.
    const bool editable = m_scenery && !RI_STATUS_FAILED(RiEntityGetVariable(m_scenery, RC_SCENERY_VAR_TYPE, &type)) &&
                          type.u.n32 != SEC_TYPE_NONE;
    for (int id = SEC_OFFSET_GROUP; id <= SEC_SLIDER; ++id) secEnable(this, id, editable);
    // The scale controls need one condition more than the others: with m_link 0 they stay grey
    // although offset and rotation can be edited.
    for (int id = SEC_SCALE_GROUP; id <= SEC_THUMB[2]; ++id) secEnable(this, id, editable && m_link != 0);
}

// ------------------------------------------------------------ changes

void RcSceneryEditorConfiguration::applyLink(int row) {
    // Brings the changed row into its range first and spreads it to the linked rows afterwards.
    // With m_link 1 a 2 entered for y sets x, y and z to 2; with m_link 2 it sets x and y, while z
    // changes alone. An entry of -3 becomes 0 before it is spread. Offsets, rows 3 to 5, have no
    // limits.
    if (row < 3) {
        if (m_values[row] < 0.0) m_values[row] = 0.0;
        const double v = m_values[row];
        if (m_link == 1) {
            m_values[0] = m_values[1] = m_values[2] = v;
        } else if (m_link == 2 && row < 2) {
            m_values[0] = m_values[1] = v;
        }
    } else if (row == 6) {
        if (m_values[6] < -180.0) m_values[6] = -180.0;
        if (m_values[6] > 180.0) m_values[6] = 180.0;
    }
}

void RcSceneryEditorConfiguration::update() {
    // Write goes first so that the preview, asked for last, finds the new values in the scenery.
    // Show in between brings linked and clamped rows back into the edits.
    Write();
    Show();
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

void RcSceneryEditorConfiguration::commit(int row) {
    RcResourceGuard guard;
    // Telling the user about a bad entry can move the focus and so cause another kill focus while
    // this call is still running; the flag turns that nested call away. Each way out below has to
    // clear it again.
    if (m_committing) return;
    m_committing = 1;
    secCancelRender();
    double before[SEC_ROWS];
    // UpdateData reads all seven edits at once, so all seven old values are kept, both to undo a
    // failed exchange and to see whether the row really changed.
    for (int i = 0; i < SEC_ROWS; ++i) before[i] = m_values[i];
    if (!UpdateData(true)) {
        // Text that is no number: the exchange told the user; the values
        // it read before it stopped are not taken either.
        for (int i = 0; i < SEC_ROWS; ++i) m_values[i] = before[i];
        m_committing = 0;
        return;
    }
    // Leaving an edit without a new value writes nothing and asks for no preview, so tabbing
    // through the page is cheap.
    if (!m_scenery || m_values[row] == before[row]) {
        m_committing = 0;
        return;
    }
    // Rounded before applyLink, so that linked rows receive the same number as the row that was
    // typed into.
    m_values[row] = RfSceneryRound6(m_values[row]);
    applyLink(row);
    update();
    m_committing = 0;
}

// Values are taken when an edit loses the focus, not with each key. Other commands, and focus
// changes of unknown controls, go on to the dialog.
bool RcSceneryEditorConfiguration::OnCommand(WnWParam wParam, WnLParam lParam) {
    const int id = WN_LOWORD(wParam), code = WN_HIWORD(wParam);
    if (code == WN_EN_KILLFOCUS)
        for (int row = 0; row < SEC_ROWS; ++row)
            if (SEC_EDIT[row] == id) {
                commit(row);
                return true;
            }
    return RcDialog::OnCommand(wParam, lParam);
}

WnResult RcSceneryEditorConfiguration::OnConfigHScroll(WnWParam, WnLParam lParam) {
    RcResourceGuard guard;
    WcWnd *slider = GetDlgItem(SEC_SLIDER);
    // For WM_HSCROLL lParam holds the window of the control that scrolled, so messages of other
    // scroll bars do not touch the rotation.
    if (slider && (WnWindow)lParam == slider->m_hWnd && m_scenery) {
        secCancelRender();
        // The position is asked from the slider itself. It already lies within -180 to 180 by the
        // range set at the start, so applyLink is not needed here.
        m_values[6] = (double)(int)slider->SendMessage(WN_TBM_GETPOS, 0, 0);
        update();
    }
    return Default();
}

RtStatus RcSceneryEditorConfiguration::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b,
                                                      RtMessageValue c) {
    RcResourceGuard guard;
    // The posted mark is masked off, so the report is understood whether it was sent or posted. In
    // it, a is the mouse message, b the thumb wheel and c the report block.
    if ((id & ~RFM_ID_POSTED) != RC_THUMB_MSG_MOUSE) return SEC_REFUSED;
    const auto *block = reinterpret_cast<const RcThumbReport *>(c);
    int row = -1;
    // The sender is compared by address with the wheels of this page; a report from anything else
    // is refused.
    for (int i = 0; i < 6; ++i)
        if (m_thumbs[i] && (RtMessageValue)m_thumbs[i] == b) row = i;
    if (!block || row < 0) return SEC_REFUSED;
    const uint32_t message = (uint32_t)a;
    if (message == WN_WM_LBUTTONDOWN) {
        m_dragging = 1;
        m_dragRow = row;
        m_lastX = block->x;
        // The step is fixed when the button goes down and holds for the entire drag. The step in
        // the report is used if it is a double, otherwise the wheel's own.
        m_dragStep = block->step.type == RI_TYPE_DOUBLE ? block->step.u.d : m_thumbs[row]->Step();
        return 0;
    }
    // Moves without a button press before them are accepted but change nothing.
    if ((message != WN_WM_MOUSEMOVE && message != WN_WM_LBUTTONUP) || !m_dragging) return 0;
    double delta = 0.0;
    if (block->x != m_lastX) {
        // Counts the pixels since the previous report, not since the start of the drag: from x 100
        // to 104 with a step of 0.5 adds 2.0, and the next report counts from 104.
        delta = (double)(block->x - m_lastX) * m_dragStep;
        m_lastX = block->x;
    }
    // Cleared only after delta was computed, because releasing the button can carry a last bit of
    // movement that still has to be applied.
    if (message == WN_WM_LBUTTONUP) m_dragging = 0;
    if (delta == 0.0 || !m_scenery) return 0;
    secCancelRender();
    // The row remembered at the button press is changed, not the row of the present report.
    m_values[m_dragRow] = RfSceneryRound6(m_values[m_dragRow] + delta);
    applyLink(m_dragRow);
    update();
    return 0;
}

// ------------------------------------------------------------ layout

RtStatus RcSceneryEditorConfiguration::Layout() {
    RcResourceGuard guard;
    if (!m_hWnd || !m_autoResizable) return SEC_NO_LAYOUT;
    RcApplication *app = RfApp();
    const int m0 = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3;
    WnRect rect{}, group{};
    GetClientRect(&rect);
    if (!secRect(this, SEC_SCALE_GROUP, &group)) return SEC_NO_LAYOUT;
    const int L = group.left;
    // With a client width of 320, a margin of 3 and a group left of 7, W is 320 - 6 - 14 = 300 and
    // a column is 100 wide. The thumb wheel then starts at 110 with width 97, and the edit at 210
    // with width 91. Under a scroll window W is 16 smaller.
    int W = (rect.right - rect.left) - 2 * m0 - 2 * L;
    if (dynamic_cast<RcScrollWindow *>(GetParent())) W -= 16;
    for (int id : {SEC_SCALE_GROUP, SEC_OFFSET_GROUP, SEC_ROTATION_GROUP}) {
        WnRect r{};
        if (secRect(this, id, &r)) secPlace(this, id, r.left, W);
    }
    const int c = W / 3;
    for (int i = 0; i < 6; ++i) {
        WnRect label{}, edit{};
        if (secRect(this, SEC_LABEL[i], &label)) secPlace(this, SEC_LABEL[i], label.left, c - m0);
        // The wheel takes top and height from its edit, since it was created with an empty
        // rectangle and has none of its own.
        if (m_thumbs[i] && m_thumbs[i]->m_hWnd && secRect(this, SEC_EDIT[i], &edit))
            m_thumbs[i]->MoveWindow(L + c + m0, edit.top, c - m0, edit.bottom - edit.top, false);
        secPlace(this, SEC_EDIT[i], L + 2 * c + m0, c - 3 * m0);
    }
    WnRect label{};
    if (secRect(this, SEC_ROTATION_LABEL, &label)) secPlace(this, SEC_ROTATION_LABEL, label.left, c - m0);
    secPlace(this, SEC_SLIDER, L + c + m0, c - m0);
    secPlace(this, SEC_ROTATION_EDIT, L + 2 * c + m0, c - 3 * m0);
    RfFitChildrenToTextHeight(this, GetDlgItem(SEC_SCALE_GROUP), m_font ? (void *)m_font->GetSafeHandle() : nullptr);
    // The moves above are all made without repainting; this one call paints the page when
    // everything is in place.
    Invalidate(true);
    return 0;
}

// ------------------------------------------------------------ the pages' binding

WnResult RcSceneryPage::OnPageSize(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeMessage(wParam, lParam);
    // Layout may resize the page itself, which brings another size message while it runs; the flag
    // keeps that one from starting a second layout inside the first.
    if (m_autoResizable && !m_inLayout) {
        m_inLayout = 1;
        Layout();
        m_inLayout = 0;
    }
    return r;
}

RtStatus RcSceneryPage::RFM_SetEntity(RtEntity *entity, int flag) {
    RcResourceGuard guard;
    // Another kind of entity, or null, leaves the page on its present scenery, but is passed on to
    // the base class all the same.
    if (entity && RiEntityIsType(entity, SEC_TYPE_SCENERY)) {
        m_scenery = entity;
        reread();
    }
    return RcMsgMap::RFM_SetEntity(entity, flag);
}

RtStatus RcSceneryPage::RFM_DeleteEntity(RtEntity *entity, const char *) {
    RcResourceGuard guard;
    if (entity && entity == m_scenery) {
        // The pointer is dropped before the page is shown again, so that nothing reads from the
        // entity being deleted.
        m_scenery = nullptr;
        reshow();
    }
    return 0;
}

RtStatus RcSceneryPage::RFM_SetFont(WcFont *font) {
    RcResourceGuard guard;
    if (font) {
        m_font = font;
        RfSetWindowFont(this, font, 1);
    }
    return 0;
}

RtStatus RcSceneryPage::RFM_AddEntity(RtEntity *parent, RtEntity *entity) {
    RcResourceGuard guard;
    // Matters when the scenery itself was added somewhere or when something was added to it; other
    // changes are ignored.
    if (following() && m_scenery && (parent == m_scenery || entity == m_scenery)) reread();
    return 0;
}

RtStatus RcSceneryPage::RFM_ExchangeEntity(RtEntity *, RtEntity *other, uint32_t code) {
    RcResourceGuard guard;
    // With a code other than 0 the page moves to the replacement if that is a scenery, without
    // comparing the old entity. Code 0 without a replacement empties the page; other combinations
    // change nothing.
    if (code != 0 && other && RiEntityIsType(other, SEC_TYPE_SCENERY)) {
        m_scenery = other;
        reread();
    } else if (code == 0 && !other) {
        m_scenery = nullptr;
        reshow();
    }
    return 0;
}

RtStatus RcSceneryPage::RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) {
    RcResourceGuard guard;
    if (!following() || !m_scenery) return 0;
    // Removing the scenery itself empties the page, while removing something from below it only
    // calls for a fresh read.
    if (entity == m_scenery) {
        m_scenery = nullptr;
        reshow();
    } else if (parent == m_scenery) {
        reread();
    }
    return 0;
}

RtStatus RcSceneryPage::RFM_EntityChanged(RtEntity *entity, uint32_t) {
    RcResourceGuard guard;
    if (m_scenery && entity == m_scenery) reread();
    return 0;
}
