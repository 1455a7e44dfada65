// rwlocator_interactive.cpp - the interactive entity locator (kind 93): a
// real-time preview to place a light in, with elevations, mouse modes, the
// view through the light, and the light's points typed, dragged or picked.

#include <cstdio>

#include "quarn/riitface.h"
#include "quarn/rigeom.h"
#include "quarn/rishaddb.h"
#include "quarn/riselect.h"
#include "quarn/rixform.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwlocator.h"
#include "quarnfw/rwwidgets.h"

namespace {

// Shows a real-time preview for placing a light, whose source and target can be typed, dragged
// with swatches or picked from an object. Create builds the preview first, because the render
// style, the elevations and the tool bar commands act on its session view. ReadLight copies the
// light's points into m_values; typing, dragging and picking change them there, then call
// WriteLight and UpdateControls, which also refreshes the preview. Elevations replace the camera
// of the session view, while switchLightView swaps in a copy of that view and later brings the
// original back. m_lightView decides which tool bar buttons exist.
constexpr RtStatus LCI_REFUSED = 0x40000002;
constexpr RtStatus LCI_NO_MEMORY = 0x40000006;
constexpr uint16_t LCI_KIND_CONTAINER = 12;
constexpr uint64_t LCI_OBJECT_STYLE = 0x50261, LCI_CHILD_STYLE = 0x261;
constexpr RtNat32 LCI_TYPE_LIGHT = 7;
constexpr RtNat32 LCI_SV_VIEW = 0xB0800D, LCI_SV_FLAGS = 0xB0800B, LCI_SV_CURRENT_VIEW = 0xB00027;
constexpr RtNat32 LCI_SV_STYLE = 0xB08411, LCI_SV_LOCATOR = 0xB08006, LCI_SV_MOUSE = 0xB08007;
constexpr RtNat32 LCI_SESSION_VIEW = 0xC0800D, LCI_SESSION_VECTOR = 0xC08012;
constexpr RtNat32 LCI_LIGHT_LOOK = 0x700001, LCI_LIGHT_UNLOOK = 0x708002;
constexpr RtNat32 LCI_STYLE_RATE = 0x1108005, LCI_CLASS_INTERFACE = 0x8C0001;
constexpr RtBitfield LCI_ADD = 0x40000000u, LCI_REMOVE = 0x80000000u, LCI_REFIT = 0x4u;
constexpr RtBitfield LCI_COPY_CLEARED = 0x800040u;
constexpr uint32_t LCI_NOTIFY_ARG_CHANGED = 302, LCI_NOTIFY_PICK = 508;
constexpr uint32_t LCI_MOUSE_PLAIN = 15, LCI_MOUSE_PICK = 9, LCI_MOUSE_LIGHT = 8;
constexpr int LCI_STEPS = 25;
// The position in this list is the item number SetElevation receives, and items 1 to 7 use row
// item - 1 of LCI_FIXED. The two dashed entries are headings. Reordering the list means reordering
// the table and the RC_ELEVATION values with it.
constexpr const char *LCI_ITEMS[11] = {"---Elevations---", "Front", "Back", "Top",          "Bottom", "Left",
                                       "Right",            "Isometric", "---Custom---", "Plan", "Side"};
// Towards and up of the fixed elevations (Front to Isometric).
constexpr float LCI_FIXED[7][2][3] = {
    {{0, 1, 0}, {0, 0, 1}},  {{0, -1, 0}, {0, 0, 1}}, {{0, 0, -1}, {0, 1, 0}},  {{0, 0, 1}, {0, -1, 0}},
    {{1, 0, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}}, {{-1, 1, -1}, {0, 0, 1}},
};
// Mouse mode and preview mouse action of the commands 1141 to 1145.
constexpr uint32_t LCI_MOUSE_ACTIONS[5] = {1, 4, 3, 7, 2};

void lciCancelRender() {
    if (RcApplication *app = RfApp()) app->RenderCancel();
}

void lciWriteBits(RtEntity *entity, RtNat32 variable, RtBitfield word) {
    // Null must stop here, because RiEntitySetVariable takes a null entity to mean the session,
    // and a missing preview view would turn into a write there.
    if (!entity) return;
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    // The word joins an operation, LCI_ADD or LCI_REMOVE, with the flags it applies to.
    value.u.n32 = word;
    RiEntitySetVariable(entity, variable, &value);
}

void *lciPointer(RtEntity *entity, RtNat32 variable) {
    RtData value{};
    // A failed read and a stored null look the same to callers. planOrSide passes a null entity on
    // purpose, to read from the session.
    if (RI_STATUS_FAILED(RiEntityGetVariable(entity, variable, &value))) return nullptr;
    return value.u.ptr;
}

bool lciReadPoint(RtEntity *light, RtNat32 variable, double *out, bool round) {
    RtData value{};
    if (!light || RI_STATUS_FAILED(RiEntityGetVariable(light, variable, &value))) return false;
    // Values meant for the edits are rounded; camera and box calculations ask for the exact
    // numbers.
    for (int i = 0; i < 3; ++i) out[i] = round ? RfLocatorRound(value.u.dv[i]) : value.u.dv[i];
    return true;
}

RtStatus lciWritePoint(RtEntity *light, RtNat32 variable, double *point) {
    RtData value{};
    value.type = RI_TYPE_DOUBLEPOINT;
    // The rounded number goes back into the caller's array too, so m_values matches what the light
    // received.
    for (int i = 0; i < 3; ++i) value.u.dv[i] = point[i] = RfLocatorRound(point[i]);
    return RiEntitySetVariable(light, variable, &value);
}

void lciCross(const double *a, const double *b, double *out) {
    // All three components are computed before any is stored, so out may be the same array as a or
    // b. Order matters: (1,0,0) with (0,1,0) gives (0,0,1), and swapping them flips the sign.
    const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

}   // namespace

RtStatus RfCreateEntityLocatorInteractive(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t,
                                          uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return LCI_REFUSED;
    widget->SetBaseType(LCI_KIND_CONTAINER);
    auto *window = new RcEntityLocatorInteractive;
    if (!window) return LCI_NO_MEMORY;
    // Marks the window as under construction for the duration of Create; the mark is cleared once
    // it succeeds.
    window->SetInCreate(1);
    if (!window->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        // Create can fail after the window itself exists, for instance when the preview cannot be
        // made, so the handle is destroyed before the object is deleted.
        if (window->GetSafeHwnd()) window->DestroyWindow();
        delete window;
        return LCI_REFUSED;
    }
    window->SetInCreate(0);
    window->SetWindowText(name ? name : "");
    // The widget gets the window only after everything succeeded, so a failed creation leaves it
    // with no dangling pointer.
    widget->SetWindow(window);
    return 0;
}

WC_BEGIN_MESSAGE_MAP(RcEntityLocatorInteractive, RcCWndContainer)
    WC_ON_CONTROL(WN_CBN_SELENDOK, 1150, OnElevationChosen)
    WC_ON_CONTROL(WN_BN_CLICKED, 1100, OnSelectSource)
    WC_ON_CONTROL(WN_BN_CLICKED, 1107, OnSelectTarget)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, 1101, OnEditKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, 1102, OnEditKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, 1103, OnEditKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, 1108, OnEditKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, 1109, OnEditKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, 1110, OnEditKillFocus)
    WC_ON_MESSAGE(WN_WM_SIZE, OnLocatorSize)
WC_END_MESSAGE_MAP()

RcEntityLocatorInteractive::RcEntityLocatorInteractive() : RcCWndContainer(LCI_OBJECT_STYLE) {}

// Deletes the child controls, then the view copy, which exists only while the light view is on,
// and the render style. The preview is not deleted here, because Create switched on its auto
// delete.
RcEntityLocatorInteractive::~RcEntityLocatorInteractive() {
    for (RcThumbEdit *&swatch : m_swatches) {
        delete swatch;
        swatch = nullptr;
    }
    for (WcEdit *&edit : m_edits) {
        delete edit;
        edit = nullptr;
    }
    for (WcButton *&button : m_buttons) {
        delete button;
        button = nullptr;
    }
    delete m_combo;
    m_combo = nullptr;
    if (m_viewCopy) RiEntityDestroy(m_viewCopy);
    m_viewCopy = nullptr;
    if (m_renderStyle) RiEntityDestroy(m_renderStyle);
    m_renderStyle = nullptr;
}

RtEntity *RcEntityLocatorInteractive::PreviewSessionView() const {
    // Null until Create has stored the preview, so callers check the result or pass it to helpers
    // that accept null.
    return m_preview ? m_preview->GetSessionView() : nullptr;
}

bool RcEntityLocatorInteractive::Create(const char *className, const char *windowName, uint32_t style,
                                        const WnRect &rect, WcWnd *parent, uint32_t id, void *createParams) {
    RcResourceGuard guard;
    if (!WcWnd::Create(className, windowName, style, rect, parent, id, createParams)) return false;
    auto *preview = new RcWidgetPreviewInteractive;
    if (!preview) return false;
    if ((preview->Create(this, "", LCI_CHILD_STYLE) & 0x2) || !preview->GetWindow()) {
        delete preview;
        return false;
    }
    // Stored only once the preview has a window, so other methods can take a non-null m_preview as
    // usable. It has to be set before makeRenderStyle, which looks up the session view through it.
    m_preview = preview;
    preview->EnableAutoDelete(1);
    AddWidget(preview, nullptr, 0, 0, 0.0);
    makeRenderStyle();

    RcApplication *app = RfApp();
    const int live = app ? app->GetMetrics(2) : 0;
    for (int i = 0; i < 6; ++i) {
        // The ids run on from two bases, one for the source and one for the target, while m_edits
        // counts straight through from 0 to 5.
        const uint32_t editId = i < 3 ? RC_LOCATORI_SOURCE_X + (uint32_t)i : RC_LOCATORI_TARGET_X + (uint32_t)(i - 3);
        auto *edit = new WcEdit;
        // The first edit starts a new dialog group, which bounds how far the arrow keys move among
        // the controls.
        const uint32_t group = i == 0 ? WN_WS_GROUP : 0;
        if (edit && edit->Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_BORDER | WN_WS_TABSTOP | WN_ES_RIGHT | group,
                                 WnRect{0, 0, 35, 12}, this, editId)) {
            edit->SetWindowText("0.0");
            m_edits[i] = edit;
        } else {
            // A control that fails to create does not fail the window. Its slot stays null, and
            // the methods that go through these arrays test each entry.
            delete edit;
        }
        auto *swatch = new RcThumbEdit(live);
        if (swatch && swatch->Create("Button", "thumb", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW,
                                     WnRect{0, 0, 35, 12}, this, RC_LOCATOR_SWATCH_FIRST + (uint32_t)i)) {
            swatch->Initialise();
            swatch->SetSubRange(0.01, 10.0);
            swatch->SetResolution(4);
            m_swatches[i] = swatch;
        } else {
            delete swatch;
        }
    }
    for (int i = 0; i < 2; ++i) {
        auto *button = new WcButton;
        if (button && button->Create("Select...", WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_TABSTOP | WN_BS_PUSHBUTTON,
                                     WnRect{0, 0, 47, 18}, this, i ? RC_LOCATORI_SELECT_TARGET : RC_LOCATORI_SELECT_SOURCE))
            m_buttons[i] = button;
        else delete button;
    }
    auto *combo = new WcComboBox;
    // For a drop-down list the height of 200 includes the opened list, not just the closed box. No
    // sort style is set, so the entries keep the order that SetElevation depends on.
    if (combo && combo->Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_VSCROLL | WN_CBS_DROPDOWNLIST,
                               WnRect{0, 0, 100, 200}, this, RC_LOCATORI_ELEVATIONS)) {
        for (const char *item : LCI_ITEMS) combo->AddString(item);
        m_combo = combo;
    } else {
        delete combo;
    }
    // Lifts the edits, and below them the swatches and buttons, to the top of the z-order so the
    // preview beside them does not cover them. The zero coordinates are ignored because of the
    // no-move and no-size flags.
    for (WcEdit *edit : m_edits)
        if (edit) edit->SetWindowPos(WN_HWND_TOP, 0, 0, 0, 0, WN_SWP_NOMOVE | WN_SWP_NOSIZE);
    for (RcThumbEdit *swatch : m_swatches)
        if (swatch) swatch->SetWindowPos(WN_HWND_TOP, 0, 0, 0, 0, WN_SWP_NOMOVE | WN_SWP_NOSIZE);
    for (WcButton *button : m_buttons)
        if (button) button->SetWindowPos(WN_HWND_TOP, 0, 0, 0, 0, WN_SWP_NOMOVE | WN_SWP_NOSIZE);

    RtData current{};
    if (!RI_STATUS_FAILED(RiEntityGetVariable(nullptr, RC_LOCATOR_VAR_CURRENT_LIGHT, &current)) && current.u.ptr)
        RFM_SetEntity(static_cast<RtEntity *>(current.u.ptr), 1);
    buildToolBar();
    // Gives the preview its first camera. m_animate is raised only afterwards, so a Plan or Side
    // view set here appears at once instead of gliding in.
    SetElevation(m_elevation);
    RefreshPreview();
    m_animate = 1;
    return true;
}

void RcEntityLocatorInteractive::makeRenderStyle() {
    auto *shader = static_cast<RtShader *>(RiInterfaceCreate(LCI_CLASS_INTERFACE, "real time shaded"));
    if (!shader) return;
    RtData value{};
    value.type = RI_TYPE_BOOLEAN;
    value.u.n32 = 0;
    RiShaderSetArg(shader, "guarantee frame rate", &value);
    // The record is reset between arguments, because the number fields share storage and leftovers
    // of one type could show up in the next.
    value = RtData{};
    value.type = RI_TYPE_FLOAT;
    value.u.d = 30.0;
    RiShaderSetArg(shader, "frame rate", &value);
    value = RtData{};
    value.type = RI_TYPE_ENUM;
    value.u.n32 = 0;
    RiShaderSetArg(shader, "shadows", &value);
    m_renderStyle = RiEntityCreateRenderStyle((RtConstGString) "Interactive locator", shader);
    if (!m_renderStyle) {
        // Without a style to hold it the shader would be lost, so it is destroyed here. After
        // success the style is what remains, and the destructor destroys that.
        RiShaderDestroy(shader);
        return;
    }
    value = RtData{};
    value.type = RI_TYPE_BITFIELD;
    value.u.n32 = 25;
    RiEntitySetVariable(m_renderStyle, LCI_STYLE_RATE, &value);
    // Attaches the style to the preview's own session view, so other views keep their styles.
    if (RtEntity *view = PreviewSessionView()) {
        value = RtData{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = m_renderStyle;
        RiEntitySetVariable(view, LCI_SV_STYLE, &value);
    }
}

void RcEntityLocatorInteractive::RefreshPreview() {
    ++m_refreshes;
    if (m_preview) m_preview->Refresh(0);
}

// ------------------------------------------------------------ the light

RtStatus RcEntityLocatorInteractive::ReadLight() {
    if (!m_light) return LCI_REFUSED;
    // m_values holds rounded copies while the light keeps its exact numbers until the user changes
    // that point. A failed read leaves the old numbers and clears the valid flag, which disables
    // the point's controls.
    m_sourceValid = lciReadPoint(m_light, RC_LOCATOR_VAR_LOCATION, &m_values[0], true) ? 1 : 0;
    m_targetValid = lciReadPoint(m_light, RC_LOCATOR_VAR_TARGET, &m_values[3], true) ? 1 : 0;
    m_sourceChanged = m_targetChanged = 0;
    // From now on OnEditKillFocus accepts input; before the first light the edits just hold their
    // "0.0" placeholder.
    m_ready = 1;
    return 0;
}

RtStatus RcEntityLocatorInteractive::WriteLight() {
    if (!m_light) return LCI_REFUSED;
    lciCancelRender();
    RtStatus status = 0;
    // Only a point the user changed is written: rewriting the other at
    // three significant digits would move it.
    if (m_sourceValid && m_sourceChanged) status |= lciWritePoint(m_light, RC_LOCATOR_VAR_LOCATION, &m_values[0]);
    if (m_targetValid && m_targetChanged) status |= lciWritePoint(m_light, RC_LOCATOR_VAR_TARGET, &m_values[3]);
    m_sourceChanged = m_targetChanged = 0;
    m_ready = 1;
    return status;
}

void RcEntityLocatorInteractive::UpdateControls() {
    if (!m_hWnd) return;
    // Several buttons depend on m_targetValid, so the tool bar is brought up to date along with
    // the edits.
    updateToolBar();
    for (int i = 0; i < 6; ++i) {
        const bool on = i < 3 ? m_sourceValid != 0 : m_targetValid != 0;
        if (m_edits[i]) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f", m_values[i]);
            m_edits[i]->SetWindowText(text);
            m_edits[i]->EnableWindow(on);
        }
        if (m_swatches[i]) m_swatches[i]->EnableWindow(on);
    }
    if (m_buttons[0]) m_buttons[0]->EnableWindow(m_sourceValid != 0);
    if (m_buttons[1]) m_buttons[1]->EnableWindow(m_targetValid != 0);
    // Redrawing here means that each path which changes a point and ends in UpdateControls also
    // shows the new light.
    RefreshPreview();
}

void RcEntityLocatorInteractive::OnEditKillFocus() {
    RcResourceGuard guard;
    if (!m_ready) return;
    for (int i = 0; i < 6; ++i) {
        if (!m_edits[i]) continue;
        char text[128] = {};
        m_edits[i]->GetWindowText(text, (int)sizeof text);
        double value = 0.0;
        char rest = 0;
        // Text that is not a number leaves the value as it was.
        if (std::sscanf(text, "%lf %c", &value, &rest) != 1 || value == m_values[i]) continue;
        m_values[i] = value;
        if (i < 3) m_sourceChanged = 1;
        else m_targetChanged = 1;
    }
    // Called even if nothing changed; with both flags down it writes no point.
    WriteLight();
    UpdateControls();
}

// ------------------------------------------------------------ swatch drags

RtStatus RcEntityLocatorInteractive::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b,
                                                    RtMessageValue c) {
    if (id != RC_THUMB_MSG_MOUSE) return LCI_REFUSED;
    RcResourceGuard guard;
    const auto mouse = (uint32_t)a;
    auto *swatch = reinterpret_cast<RcThumbEdit *>(b);
    const auto *report = reinterpret_cast<const RcThumbReport *>(c);
    if (!report) return LCI_REFUSED;
    if (mouse == WN_WM_LBUTTONDOWN) {
        m_dragging = 1;
        // The step is read once, on the press, and used for every move of the drag.
        m_dragStep = report->step.u.d;
        m_lastX = report->x;
        return 0;
    }
    if ((mouse != WN_WM_MOUSEMOVE && mouse != WN_WM_LBUTTONUP) || !m_dragging || report->x == m_lastX) return 0;
    // Works on the distance since the last report, so successive moves add up. With a step of
    // 0.05, going from x 200 to 190 gives -0.5 and takes a value of 2 to 1.5.
    const double delta = m_dragStep * (double)(report->x - m_lastX);
    m_lastX = report->x;
    if (mouse == WN_WM_LBUTTONUP) m_dragging = 0;
    if (delta == 0.0) return 0;
    for (int i = 0; i < 6; ++i) {
        // The swatch pointer is what selects the value. A null one is refused first, since slots
        // of failed swatches are null as well.
        if (!swatch || m_swatches[i] != swatch) continue;
        m_values[i] = RfLocatorRound(m_values[i] + delta);
        if (i < 3) m_sourceChanged = 1;
        else m_targetChanged = 1;
    }
    WriteLight();
    UpdateControls();
    return 0;
}

// ------------------------------------------------------------ elevations

void RcEntityLocatorInteractive::OnElevationChosen() {
    RcResourceGuard guard;
    // The list reports -1 when nothing is selected, which SetElevation refuses by its range check.
    if (m_combo) SetElevation(m_combo->GetCurSel());
}

RtStatus RcEntityLocatorInteractive::SetElevation(int item) {
    RcResourceGuard guard;
    if (item < 0 || item > RC_ELEVATION_SIDE) return LCI_REFUSED;
    lciCancelRender();
    if (item == RC_ELEVATION_SEPARATOR || item == RC_ELEVATION_CUSTOM) {
        // The headings cannot be chosen: the list jumps back to the current elevation and the
        // camera stays put.
        if (m_combo) m_combo->SetCurSel(m_elevation);
        return 0;
    }
    RtPoint from = {0, 0, 0}, to = {0, 0, 0};
    RtVector up = {0, 0, 0};
    bool camera = true;
    if (item == RC_ELEVATION_PLAN || item == RC_ELEVATION_SIDE) {
        // Without what the camera is computed from, it stays as it is.
        camera = planOrSide(item, from, to, up);
        // The glide works on the view already in use; the code below then installs a new view with
        // the same end position.
        if (camera && m_animate) moveCamera(from, to, up);
    } else {
        // The fixed views leave from at the origin, so the table gives just a direction. Front has
        // to (0,1,0) and up (0,0,1) and looks along +y; the refit requested below then fits the
        // view.
        for (int i = 0; i < 3; ++i) {
            to[i] = LCI_FIXED[item - 1][0][i];
            up[i] = LCI_FIXED[item - 1][1][i];
        }
    }
    // The item is recorded even when Plan or Side could not compute a camera, so list and
    // m_elevation stay in step.
    m_elevation = item;
    if (m_combo) m_combo->SetCurSel(item);
    if (camera) {
        if (RtEntity *view = PreviewSessionView()) {
            RtView made = RiViewCreate();
            if (made) {
                RiViewSetPinhole(made, from, to, up, RI_VIEW_PARALLEL, 60.0);
                RtData value{};
                value.type = RI_TYPE_GENERICPTR;
                value.u.ptr = made;
                // On success the session view holds the new view and it must not be destroyed
                // here; on failure nothing else refers to it.
                if (RI_STATUS_FAILED(RiEntitySetVariable(view, LCI_SV_VIEW, &value))) RiViewDestroy(made);
            }
            refitSessionView();
        }
    }
    UpdateControls();
    return 0;
}

void RcEntityLocatorInteractive::refitSessionView() {
    RtEntity *view = PreviewSessionView();
    // Clearing the flag before setting it raises it afresh, whatever state it was in.
    lciWriteBits(view, LCI_SV_FLAGS, LCI_REMOVE | LCI_REFIT);
    lciWriteBits(view, LCI_SV_FLAGS, LCI_ADD | LCI_REFIT);
}

bool RcEntityLocatorInteractive::planOrSide(int item, RtPoint from, RtPoint to, RtVector up) {
    if (!PreviewSessionView()) return false;
    // This is the session's main view, read through a null entity, not the preview's own. Plan and
    // Side are derived from how the user looks at the scene there.
    auto sessionView = static_cast<RtView>(lciPointer(nullptr, LCI_SESSION_VIEW));
    RtPoint vf, vt;
    RtVector vu;
    RtEnum projection = 0;
    RtDouble dimension = 0.0;
    if (!sessionView || RI_STATUS_FAILED(RiViewGetPinhole(sessionView, vf, vt, vu, &projection, &dimension)))
        return false;
    double s[3] = {0, 0, 0};
    RtData vector{};
    if (!RI_STATUS_FAILED(RiEntityGetVariable(nullptr, LCI_SESSION_VECTOR, &vector)))
        for (int i = 0; i < 3; ++i) s[i] = vector.u.dv[i];
    // The cross products are worked out in double and narrowed to float only at the end.
    const double aim[3] = {vt[0], vt[1], vt[2]}, viewUp[3] = {vu[0], vu[1], vu[2]};
    double f[3], t[3], u[3];
    if (item == RC_ELEVATION_PLAN) {
        // Plan needs no light. The camera stands one up vector away from the aim and looks back at
        // it.
        for (int i = 0; i < 3; ++i) {
            t[i] = aim[i];
            f[i] = aim[i] + viewUp[i];
        }
        double sf[3];
        lciCross(s, f, sf);
        // f x (s x f) leaves the part of s at right angles to f, scaled by the square of f's
        // length. With s (0,1,0) and f (0,0,1), s x f is (1,0,0) and u becomes (0,1,0).
        lciCross(f, sf, u);
    } else {
        double location[3], target[3];
        // Without a light, or with an unreadable location, the method gives up and SetElevation
        // leaves the camera where it is.
        if (!lciReadPoint(m_light, RC_LOCATOR_VAR_LOCATION, location, false)) return false;
        if (!lciReadPoint(m_light, RC_LOCATOR_VAR_TARGET, target, false)) {
            // The centre of the render list's bounds stands in for it.
            double bounds[6] = {};
            RiBoundsGet(bounds);
            // The bounds come as low and high pairs per axis, so an x range of 2 to 6 gives 4.
            for (int i = 0; i < 3; ++i) target[i] = (bounds[2 * i] + bounds[2 * i + 1]) / 2.0;
        }
        double d[3], side[3], su[3];
        for (int i = 0; i < 3; ++i) {
            u[i] = viewUp[i];
            d[i] = location[i] - target[i];
            t[i] = target[i] + d[i];
            su[i] = s[i] - aim[i];
        }
        lciCross(u, t, side);
        double across[3];
        lciCross(su, u, across);
        // The sign picks one of the two sides of t. With aim and target at the origin, up (0,0,1),
        // location (0,2,0) and s (0,5,0), side is (-2,0,0), across is (5,0,0) and its product with
        // d is 0, so sign is 1 and the camera stands at (-2,2,0).
        const double sign = across[0] * d[0] + across[1] * d[1] + across[2] * d[2] > 0.0 ? -1.0 : 1.0;
        for (int i = 0; i < 3; ++i) f[i] = t[i] + sign * side[i];
    }
    for (int i = 0; i < 3; ++i) {
        from[i] = (RtFloat)f[i];
        to[i] = (RtFloat)t[i];
        up[i] = (RtFloat)u[i];
    }
    return true;
}

void RcEntityLocatorInteractive::moveCamera(const RtPoint from, const RtPoint to, const RtVector up) {
    RtEntity *sv = PreviewSessionView();
    auto current = static_cast<RtView>(lciPointer(sv, LCI_SV_CURRENT_VIEW));
    RtPoint cf, ct;
    RtVector cu;
    RtEnum projection = 0;
    RtDouble dimension = 0.0;
    // Without a readable current camera there is nothing to start from. The glide is skipped, and
    // SetElevation still sets the final view.
    if (!current || RI_STATUS_FAILED(RiViewGetPinhole(current, cf, ct, cu, &projection, &dimension))) return;
    // Moves in 25 equal steps and redraws after each. An x going from 0 to 50 is 2 after the first
    // step and lands on 50 at the last, because the fraction ends at 25/25.
    for (int step = 1; step <= LCI_STEPS; ++step) {
        RtPoint f, t;
        RtVector u;
        for (int i = 0; i < 3; ++i) {
            f[i] = cf[i] + (from[i] - cf[i]) * (RtFloat)step / (RtFloat)LCI_STEPS;
            t[i] = ct[i] + (to[i] - ct[i]) * (RtFloat)step / (RtFloat)LCI_STEPS;
            u[i] = cu[i] + (up[i] - cu[i]) * (RtFloat)step / (RtFloat)LCI_STEPS;
        }
        // Changes the live view in place and keeps its dimension, so the glide does not alter the
        // size of the visible area.
        RiViewSetPinhole(current, f, t, u, RI_VIEW_PARALLEL, dimension);
        lciWriteBits(sv, LCI_SV_FLAGS, LCI_ADD | LCI_REFIT);
        RefreshPreview();
    }
    restoreMouseAction();
}

// ------------------------------------------------------------ tool bar

void RcEntityLocatorInteractive::buildToolBar() {
    // The bar is rebuilt from scratch because buttons are removed from it for each mode; the old
    // one has to go before the full set can appear again.
    if (RcBar *old = FindToolBar(RC_LOCATORI_TOOLBAR)) old->DestroyWindow();
    RcBar *bar = ShowToolBar(RC_LOCATORI_TOOLBAR, 1);
    if (!bar || !bar->m_hWnd) return;
    RcToolBar wrapper(static_cast<void *>(bar));
    if (m_lightView) {
        RfToolBarRemoveButton(&wrapper, RC_LOCATORI_CMD_FIT_LIGHT);
    } else {
        for (int command = 1141; command <= 1145; ++command) RfToolBarRemoveButton(&wrapper, command);
        // The elevation list sits where the bar keeps room for it.
        const int index = bar->CommandToIndex(RC_LOCATORI_ELEVATIONS);
        WnRect item{};
        if (m_combo && index >= 0 && bar->SendMessage(WN_TB_GETITEMRECT, (WnWParam)index, (WnLParam)&item)) {
            // The combo is a child of this window, not of the bar, so the item's corner goes from
            // bar to screen to window coordinates before the move.
            WnPoint corner{item.left, item.top};
            WnClientToScreen(bar->m_hWnd, &corner);
            WnScreenToClient(m_hWnd, &corner);
            m_combo->MoveWindow(corner.x, corner.y, 100, 200, 1);
        }
    }
    // The elevation list is hidden while looking through the light and returns with the normal
    // view.
    if (m_combo) m_combo->ShowWindow(m_lightView ? WN_SW_HIDE : WN_SW_SHOW);
    ReDraw(1);
}

void RcEntityLocatorInteractive::updateToolBar() {
    RcToolBar bar(static_cast<void *>(FindToolBar(RC_LOCATORI_TOOLBAR)));
    if (!bar.GetWindow()) return;
    if (m_lightView) {
        // Makes the five buttons act as one choice: all are released, then 1140 plus the mode is
        // pressed, so mode 2 presses 1142.
        for (int command = 1141; command <= 1145; ++command) bar.CheckButton((uint32_t)command, 0);
        bar.CheckButton(1140 + (uint32_t)m_mouseMode, 1);
        // This button follows the preview's actual mouse action rather than m_mouseMode, so both
        // it and a mode button can be pressed together.
        bar.CheckButton(1146, m_preview && m_preview->GetMouseAction() == LCI_MOUSE_LIGHT);
    } else {
        bar.EnableButton(RC_LOCATORI_CMD_FIT_LIGHT, m_targetValid);
        // Entering the light view needs a readable target. While the light view is on this button
        // is left alone, so the way back stays open.
        bar.EnableButton(RC_LOCATORI_CMD_LIGHT_VIEW, m_targetValid);
    }
    bar.CheckButton(RC_LOCATORI_CMD_LIGHT_VIEW, m_lightView);
    bar.EnableButton(RC_LOCATORI_CMD_SHADING, m_targetValid);
}

void RcEntityLocatorInteractive::setMouse(int mode, uint32_t action) {
    // Mode 0 changes the action and keeps the remembered mode, which is how command 1146 works.
    if (mode) m_mouseMode = mode;
    if (m_preview) m_preview->SetMouseAction(action);
}

void RcEntityLocatorInteractive::restoreMouseAction() {
    if (RtEntity *sv = PreviewSessionView()) RiEntityAction(sv, LCI_SV_MOUSE, 1, 8, 4);
    // m_mouseMode is not touched; only the action in use goes back to the plain one.
    if (m_preview) m_preview->SetMouseAction(LCI_MOUSE_PLAIN);
}

void RcEntityLocatorInteractive::switchLightView() {
    if (!m_preview || !m_light) return;
    if (!m_lightView) {
        RtEntity *saved = PreviewSessionView();
        if (!saved) return;
        // All checks come before any member is changed, so a failed copy leaves the preview in its
        // normal state.
        RtEntity *copy = RiEntityCopy(saved, nullptr);
        if (!copy) return;
        m_savedView = saved;
        m_viewCopy = copy;
        RiEntityAction(m_light, LCI_LIGHT_LOOK, saved, copy, 0);
        // The preview works on the copy from here on, which leaves the user's own view as it was
        // for the return.
        m_preview->SetSessionView(copy, 1);
        lciWriteBits(copy, LCI_SV_FLAGS, LCI_REMOVE | LCI_COPY_CLEARED);
        m_lightView = 1;
        setMouse(1, 1);
    } else {
        RiEntityAction(m_light, LCI_LIGHT_UNLOOK, m_savedView, m_viewCopy);
        // The order matters: the light action still needs the copy, and the preview must be back
        // on the saved view before the copy is destroyed, or it would be showing a dead entity.
        m_preview->SetSessionView(m_savedView, 1);
        if (m_viewCopy) RiEntityDestroy(m_viewCopy);
        m_viewCopy = nullptr;
        m_savedView = nullptr;
        m_lightView = 0;
        restoreMouseAction();
    }
    RefreshPreview();
    // Runs after m_lightView has changed, since that flag decides which buttons are removed.
    buildToolBar();
}

RtStatus RcEntityLocatorInteractive::RFM_ButtonPress(RcBar *bar, uint32_t buttonId) {
    RcResourceGuard guard;
    switch (buttonId) {
    case RC_LOCATORI_CMD_LIGHT_VIEW: switchLightView(); break;
    case 1141: case 1142: case 1143: case 1144: case 1145:
        // Turns the command into a mode from 1 to 5 and looks up the action by position: 1142
        // gives mode 2 and action 4.
        setMouse((int)buttonId - 1140, LCI_MOUSE_ACTIONS[buttonId - 1141]);
        break;
    case 1146: setMouse(0, LCI_MOUSE_LIGHT); break;
    case RC_LOCATORI_CMD_REFIT:
        lciCancelRender();
        refitSessionView();
        RefreshPreview();
        break;
    case RC_LOCATORI_CMD_FIT_LIGHT: {
        double location[3], target[3];
        auto current = static_cast<RtView>(lciPointer(PreviewSessionView(), LCI_SV_CURRENT_VIEW));
        if (current && lciReadPoint(m_light, RC_LOCATOR_VAR_LOCATION, location, false) &&
            lciReadPoint(m_light, RC_LOCATOR_VAR_TARGET, target, false)) {
            RtBounds box;
            for (int i = 0; i < 3; ++i) {
                // The light may point either way along an axis, so the two ends are sorted first.
                // Location x 5 and target x 2 give the pair 2, 5.
                box[2 * i] = (RtFloat)(location[i] < target[i] ? location[i] : target[i]);
                box[2 * i + 1] = (RtFloat)(location[i] < target[i] ? target[i] : location[i]);
            }
            RiViewFit(current, box);
        }
        RefreshPreview();
        break;
    }
    case RC_LOCATORI_CMD_SHADING:
        m_shading = !m_shading;
        // The two words carry the same flag, 0x02000000, once with the add bit and once with the
        // remove bit.
        if (m_preview) m_preview->SetSessionViewStyle(m_shading ? 0x42000000u : 0x82000000u);
        restoreMouseAction();
        RefreshPreview();
        break;
    default: break;
    }
    updateToolBar();
    return RcCWndContainer::RFM_ButtonPress(bar, buttonId);
}

// ------------------------------------------------------------ picking

void RcEntityLocatorInteractive::OnSelectSource() { startPick(1); }
void RcEntityLocatorInteractive::OnSelectTarget() { startPick(2); }

void RcEntityLocatorInteractive::startPick(int mode) {
    // Mode 1 picks the source and 2 the target. It stays set until a pick notice arrives, and
    // pressing the other button meanwhile simply replaces it.
    m_pickMode = mode;
    if (!m_preview) return;
    m_preview->SetMouseAction(LCI_MOUSE_PICK);
    m_preview->SetSelectMode(1);
}

void RcEntityLocatorInteractive::endPick(const void *args) {
    lciCancelRender();
    // The pick notice carries the session view, the point, the options and
    // the pick result.
    const auto *values = static_cast<const uintptr_t *>(args);
    auto *result = values ? reinterpret_cast<RtPickResult *>(values[4]) : nullptr;
    RtData picked{};
    auto *primitive = result && !RI_STATUS_FAILED(RiPickResultGet(result, RI_PICK_ITEM_PRIMITIVE, &picked))
                          ? static_cast<RtPrim *>(picked.u.ptr)
                          : nullptr;
    double bounds[6] = {};
    // The point becomes the centre of the picked primitive's bounds, not the spot that was
    // clicked. When no primitive was hit the light is left as it was.
    if (primitive && !RI_STATUS_FAILED(RiPrimitiveGetBounds(primitive, bounds))) {
        if (RtTransform *transform = RiPrimitiveGetTransform(primitive)) {
            // The bounds are transformed before their centre is taken. If that fails the
            // untransformed ones are used.
            RtBounds box, moved;
            for (int i = 0; i < 6; ++i) box[i] = (RtFloat)bounds[i];
            if (!RI_STATUS_FAILED(RiTransformBounds(moved, box, transform)))
                for (int i = 0; i < 6; ++i) bounds[i] = moved[i];
        }
        const int first = m_pickMode == 1 ? 0 : 3;
        for (int i = 0; i < 3; ++i) m_values[first + i] = RfLocatorRound((bounds[2 * i] + bounds[2 * i + 1]) / 2.0);
        if (m_pickMode == 1) m_sourceChanged = 1;
        else m_targetChanged = 1;
        WriteLight();
        UpdateControls();
    }
    // The closing steps run whether or not something was hit, so one click ends the pick in either
    // case.
    if (RtEntity *sv = PreviewSessionView()) RiEntityAction(sv, LCI_SV_LOCATOR, 0, m_light);
    m_pickMode = 0;
    if (m_preview) m_preview->SetSelectMode(0);
    restoreMouseAction();
}

// ------------------------------------------------------ framework messages

RtStatus RcEntityLocatorInteractive::RFM_SetEntity(RtEntity *entity, int flag) {
    RcResourceGuard guard;
    if (entity && RiEntityIsType(entity, LCI_TYPE_LIGHT)) {
        m_light = entity;
        double location[3];
        // The numbers are thrown away; the read just tests whether the light has a location. A
        // light without one is not handed to the view's locator.
        const bool readable = lciReadPoint(entity, RC_LOCATOR_VAR_LOCATION, location, false);
        if (RtEntity *sv = PreviewSessionView()) RiEntityAction(sv, LCI_SV_LOCATOR, 0, readable ? entity : nullptr);
        restoreMouseAction();
        ReadLight();
        UpdateControls();
    }
    return RcCWndContainer::RFM_SetEntity(entity, flag);
}

RtStatus RcEntityLocatorInteractive::RFM_Notify(RtEntity *session, uint32_t id, const void *args, const char *text) {
    RcResourceGuard guard;
    const auto *values = static_cast<const uintptr_t *>(args);
    if (id == LCI_NOTIFY_ARG_CHANGED && m_light && values && values[0] &&
        RiEntityIsType(reinterpret_cast<RtEntity *>(values[0]), LCI_TYPE_LIGHT)) {
        lciCancelRender();
        ReadLight();
    } else if (id == LCI_NOTIFY_PICK && m_pickMode) {
        // Runs only while one of the Select buttons has armed a pick; other pick notices pass
        // straight to the base class.
        endPick(args);
    }
    return RcCWndContainer::RFM_Notify(session, id, args, text);
}

RtStatus RcEntityLocatorInteractive::RFM_UpdatePreview(uint32_t) {
    // Performs the same light action as leaving the light view, but keeps the copy and the mode.
    // m_savedView is set whenever m_lightView is.
    if (m_lightView && m_light) RiEntityAction(m_light, LCI_LIGHT_UNLOOK, m_savedView, PreviewSessionView());
    return 0;
}

RtStatus RcEntityLocatorInteractive::RFM_SetFont(WcFont *font) {
    const WnLParam redraw = 1;
    // A null font sends a zero handle, which returns the controls to the system font. The swatches
    // are not sent the message.
    const auto handle = (WnWParam)(font ? font->GetSafeHandle() : nullptr);
    if (m_combo) m_combo->SendMessage(WN_WM_SETFONT, handle, redraw);
    for (WcEdit *edit : m_edits)
        if (edit) edit->SendMessage(WN_WM_SETFONT, handle, redraw);
    for (WcButton *button : m_buttons)
        if (button) button->SendMessage(WN_WM_SETFONT, handle, redraw);
    if (m_preview && m_preview->GetWindow()) m_preview->GetWindow()->SendMessage(WN_WM_SETFONT, handle, redraw);
    return RcCWndContainer::RFM_SetFont(font);
}

RtStatus RcEntityLocatorInteractive::RFM_ParentNotify(uint32_t type) {
    // Fills the parent's client area, and only for notice type 0 in an auto-resizing window.
    if (type != 0 || !m_autoResizable || !GetParent()) return 0;
    WnRect rect{};
    GetParent()->GetClientRect(&rect);
    return Layout(rect);
}

WnResult RcEntityLocatorInteractive::OnLocatorSize(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeMessage(wParam, lParam);
    WnRect rect{};
    GetClientRect(&rect);
    // Passes the window's own client area, so Layout finds the size already right and just places
    // the controls.
    Layout(rect);
    return r;
}

RtStatus RcEntityLocatorInteractive::Layout(const WnRect &rect) {
    if (!m_hWnd) return LCI_REFUSED;
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    WnRect own{};
    GetClientRect(&own);
    // Moving only on a real difference stops the chain of size messages, as each move would lead
    // to OnLocatorSize and back here.
    if (own.right - own.left != w || own.bottom - own.top != h) MoveWindow(0, 0, w, h, 1);
    for (int i = 0; i < 3; ++i) {
        // Controls hang on the right edge: at width 300 the swatches start at 220 and the edits at
        // 260, leaving a margin of 5. The source rows are at y 40, 59 and 78, the target rows at
        // 126, 145 and 164.
        if (m_swatches[i]) m_swatches[i]->MoveWindow(w - 80, 40 + 19 * i, 35, 12, 1);
        if (m_edits[i]) m_edits[i]->MoveWindow(w - 40, 40 + 19 * i, 35, 12, 1);
        if (m_swatches[3 + i]) m_swatches[3 + i]->MoveWindow(w - 80, 126 + 19 * i, 35, 12, 1);
        if (m_edits[3 + i]) m_edits[3 + i]->MoveWindow(w - 40, 126 + 19 * i, 35, 12, 1);
    }
    // Each button takes the place of a fourth row, 19 below the last edit: 78 + 19 = 97, and 164 +
    // 19 = 183 for the target.
    if (m_buttons[0]) m_buttons[0]->MoveWindow(w - 80, 97, 47, 18, 1);
    if (m_buttons[1]) m_buttons[1]->MoveWindow(w - 80, 183, 47, 18, 1);
    return 0;
}
