// rwlightplace_side.cpp - interactive light placement, side view (kind 60):
// the vertical plane through the light and its aim point, with the marker
// on a circle; dragging it changes the light's elevation and keeps its
// horizontal direction and its distance from the aim point.

#include <cmath>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rwlightplace.h"

namespace {

// Shows the light's elevation on a circle and writes a dragged angle back, by replacing steps of
// the plan view and reusing its Redraw, readLight and writeLight. During a redraw
// prepareLightFrame first builds m_side, the upright frame through the light, and the drawing then
// uses it for the box. drawLight stores the horizontal direction and the half of the circle in use
// when no drag is on; writeBack combines these with the mouse angle. A Redraw(0) must therefore
// come before a drag.
constexpr RtStatus LPS_REFUSED = 0x40000002;
constexpr RtNat32 LPS_TYPE_LIGHT = 7;
constexpr RtNat32 LPS_SHADER_INDEX = 93, LPS_ARG_POSITION = 96, LPS_ARG_AIM = 97;
constexpr RtNat32 LPS_ACTION_GET_ARG = 10u, LPS_ARG_VALUE = 0x170002u;
constexpr WnColour LPS_BLACK = 0x000000, LPS_WHITE = 0xFFFFFF, LPS_CIRCLE = 0xDDDDDD;
constexpr int LPS_TEXT_UPPER = 8533, LPS_TEXT_LOWER = 8534;

double lpsDot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero length, or one that is not a number, returns false and leaves the vector as it was.
bool lpsNormalise(double v[3]) {
    const double length = std::sqrt(lpsDot(v, v));
    if (!(length > 0.0)) return false;
    for (int i = 0; i < 3; ++i) v[i] /= length;
    return true;
}

bool lpsReadPoint(RtEntity *light, RtNat32 index, double out[3]) {
    RtData value{};
    if (!light || RiEntityAction(light, LPS_ACTION_GET_ARG, index, LPS_ARG_VALUE, &value) != 0) return false;
    for (int i = 0; i < 3; ++i) out[i] = value.u.dv[i];
    return true;
}

// The camera's own up vector (view parameter 18 of its evaluation).
bool lpsCameraUp(RtView camera, double up[3]) {
    RtData value{};
    if (!camera || RI_STATUS_FAILED(RiViewEvaluate(camera)) || RiViewGetParameter(camera, 18, &value) != 0 ||
        !value.u.ptr)
        return false;
    for (int i = 0; i < 3; ++i) up[i] = static_cast<const double *>(value.u.ptr)[i];
    return lpsNormalise(up);
}

}   // namespace

// The inherited RFM_ModifyControl compares control ids with this value to pick out the preview
// belonging to this view.
RcInterPlaceSide::RcInterPlaceSide() { m_previewControl = RC_LIGHTPLACE_SIDE_PREVIEW; }

RcInterPlaceSide::~RcInterPlaceSide() = default;

// Refusing makes Redraw show the empty circle, while returning 0 with the bounds marked ABSENT
// leaves out only the box and still draws the light.
RtStatus RcInterPlaceSide::prepareLightFrame() {
    double position[3], aim[3];
    if (!lpsReadPoint(m_light, LPS_ARG_POSITION, position) || !lpsReadPoint(m_light, LPS_ARG_AIM, aim))
        return LPS_REFUSED;
    // Points of a light that is not fixed are stored in the camera frame and are brought to world
    // axes here, so that they can be compared with the camera's up vector.
    if (!m_fixed) {
        RfPlaceFrameToWorld(m_frame, position, position);
        RfPlaceFrameToWorld(m_frame, aim, aim);
    }
    double a[3] = {aim[0] - position[0], aim[1] - position[1], aim[2] - position[2]};
    if (std::fabs(a[0]) < 1e-6 && std::fabs(a[1]) < 1e-6 && std::fabs(a[2]) < 1e-6) a[2] = 1.0;
    lpsNormalise(a);
    double up[3];
    if (!lpsCameraUp(m_camera, up)) {
        m_boundsState = RC_LIGHTPLACE_BOUNDS_ABSENT;
        return 0;
    }
    // When the light stands almost exactly above or below its aim point, a x up gives no usable
    // plane. A drag then keeps the plane of the last usable direction, so the picture does not
    // jump; otherwise the y axis stands in.
    const double along = lpsDot(a, up);
    if (std::fabs(along) <= 0.99999) {
        for (int i = 0; i < 3; ++i) m_lastAim[i] = a[i];
    } else if (m_dragging) {
        for (int i = 0; i < 3; ++i) a[i] = m_lastAim[i];
    } else {
        a[0] = 0.0;
        a[1] = 1.0;
        a[2] = 0.0;
    }
    // The normal of the upright plane holding the light and the aim point. For up (0, 0, 1) and a
    // = (0.6, 0, -0.8) it is (0, -1, 0) once normalised.
    double n[3] = {a[1] * up[2] - a[2] * up[1], a[2] * up[0] - a[0] * up[2], a[0] * up[1] - a[1] * up[0]};
    lpsNormalise(n);
    if (std::fabs(lpsDot(a, up)) < 0.001)
        for (double &c : n) c = -c;
    const double centre[3] = {(m_bounds[0] + m_bounds[1]) / 2, (m_bounds[2] + m_bounds[3]) / 2,
                              (m_bounds[4] + m_bounds[5]) / 2};
    if (RfPlaceFrameBuild(up, n, centre, &m_side) != 0) m_boundsState = RC_LIGHTPLACE_BOUNDS_ABSENT;
    return 0;
}

void RcInterPlaceSide::drawBackground(int full) {
    RcInterPlacePlan::drawBackground(full);
    if (!full) return;
    WnObject oldFont = nullptr;
    if (m_font) oldFont = WnSelectObject(m_memDC, m_font->GetSafeHandle());
    // The text background takes the colour of the disc, so no box shows around the letters. Colour
    // and font are put back because the memory context is kept between draws.
    const WnColour oldBack = WnSetBkColor(m_memDC, LPS_CIRCLE);
    // The two labels stand two thirds of the radius above and below the centre: 60 pixels for a
    // radius of 90.
    const int offset = (2 * m_radius) / 3;
    for (int k = 0; k < 2; ++k) {
        WcString text;
        RfGetNotifyResourceString(k == 0 ? LPS_TEXT_UPPER : LPS_TEXT_LOWER, text);
        const char *s = (const char *)text;
        WnTextOut(m_memDC, m_cx - 10, k == 0 ? m_cy - offset : m_cy + offset, s, (int)text.GetLength());
    }
    WnSetBkColor(m_memDC, oldBack);
    if (m_font) WnSelectObject(m_memDC, oldFont);
}

void RcInterPlaceSide::drawBox() {
    // Looks against row 0 of m_side, so row 1 runs across; the -1 passed below makes row 2, the up
    // axis, point up the screen.
    const double view[3] = {-1.0, 0.0, 0.0};
    drawFaces(m_side, view, 1, 2, -1.0, 1);
}

void RcInterPlaceSide::drawLight(int dragging) {
    double d[3] = {m_position[0] - m_aim[0], m_position[1] - m_aim[1], m_position[2] - m_aim[2]};
    if (std::fabs(d[0]) < 1e-6 && std::fabs(d[1]) < 1e-6 && std::fabs(d[2]) < 1e-6) d[2] = 1.0;
    lpsNormalise(d);
    const double g = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    if (!dragging) {
        // Chooses the half of the circle for the marker. writeBack negates the horizontal
        // direction when this is set, so that the negative cosine of the left half leads back to
        // the same light direction.
        m_flipped = m_fixed ? (d[1] > 0) : (d[1] < 0);
        const double h = m_flipped ? -g : g;
        // With radius 100 and d = (0.6, 0, 0.8), not flipped, the marker lies 60 pixels right of
        // the centre and 80 above it.
        m_marker = WnPoint{m_cx + (int)(h * m_radius), m_cy - (int)(d[2] * m_radius)};
        // Left alone during a drag, when the light may pass through the vertical and lose its own
        // horizontal direction.
        m_horizontal[0] = d[0];
        m_horizontal[1] = d[1];
        m_horizontal[2] = 0.0;
    } else {
        const double dx = m_mouse.x - m_cx, dy = m_mouse.y - m_cy;
        if (dx != 0 || dy != 0) {
            const double length = std::sqrt(dx * dx + dy * dy);
            // The mouse gives only an angle, so the marker is pushed onto the circle: 30 right and
            // 40 up becomes 60 right and 80 up for radius 100.
            m_marker = WnPoint{m_cx + (int)(m_radius * dx / length), m_cy + (int)(m_radius * dy / length)};
        }
    }
    WnPen pen = WnCreatePen(WN_PS_SOLID, 1, LPS_BLACK);
    WnBrush brush = WnCreateSolidBrush(LPS_WHITE);
    WnObject oldPen = WnSelectObject(m_memDC, (WnObject)pen), oldBrush = WnSelectObject(m_memDC, (WnObject)brush);
    WnMoveToEx(m_memDC, m_cx, m_cy, nullptr);
    WnLineTo(m_memDC, m_marker.x, m_marker.y);
    WnEllipse(m_memDC, m_marker.x - 3, m_marker.y - 3, m_marker.x + 3, m_marker.y + 3);
    WnSelectObject(m_memDC, oldPen);
    WnSelectObject(m_memDC, oldBrush);
    WnDeleteObject((WnObject)pen);
    WnDeleteObject((WnObject)brush);
}

// Unlike the plan view, this works from m_mouse. A mouse 30 right and 40 up gives sinE = 0.8 and
// cosE = 0.6; with distance 5 and horizontal direction (1, 0) the light goes to the aim point plus
// (3, 0, 4).
RtStatus RcInterPlaceSide::writeBack(int final) {
    if (!m_light || readShaderIndex() != LPS_SHADER_INDEX) return 0;
    const double dx = m_mouse.x - m_cx, dy = m_mouse.y - m_cy;
    // A mouse at the centre gives no angle, a radius of 0 no scale: the
    // light stays.
    if (m_radius <= 0 || (dx == 0 && dy == 0)) return 0;
    const double length = std::sqrt(dx * dx + dy * dy);
    const double sinE = -dy / length;
    double cosE = std::sqrt(std::fmax(0.0, 1.0 - sinE * sinE));
    // The root loses the sign. Left of the centre the cosine is negative, so dragging across the
    // vertical sends the light to the opposite side of the aim point.
    if (dx < 0) cosE = -cosE;
    double hx = m_horizontal[0], hy = m_horizontal[1];
    if (m_flipped) {
        hx = -hx;
        hy = -hy;
    }
    const double h = std::sqrt(hx * hx + hy * hy);
    if (h > 0.0) {
        hx /= h;
        hy /= h;
    }
    const double d[3] = {m_position[0] - m_aim[0], m_position[1] - m_aim[1], m_position[2] - m_aim[2]};
    double distance = std::sqrt(lpsDot(d, d));
    if (distance == 0.0) distance = 1.0;
    const double next[3] = {m_aim[0] + distance * hx * cosE, m_aim[1] + distance * hy * cosE,
                            m_aim[2] + distance * sinE};
    return writeLight(m_side, next, final);
}

// Mirrors the plan view's layout in the right half: with a parent 400 wide and a margin of 10, c
// is 190, the side 170 and the left edge 210.
void RcInterPlaceSide::fitIntoParent() {
    WcWnd *parent = GetParent();
    if (!parent) return;
    RcApplication *app = RfApp();
    const int a = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 0, b = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 0;
    WnRect pr{};
    parent->GetClientRect(&pr);
    const int c = ((pr.right - pr.left) - 2 * a) / 2;
    const int side = c - 2 * a;
    MoveWindow(2 * a + c, b, side, side, true);
    if (m_caption && m_caption->m_hWnd) m_caption->MoveWindow(2 * a + c, b + side + 3, side, 25, true);
}

RtStatus RcInterPlaceSide::RFM_SetEntity(RtEntity *entity, int) {
    RcResourceGuard guard;
    if (!CanSetEntity()) return 0;
    // Cleared before the type check, so a refused entity leaves this view without a light.
    m_light = nullptr;
    if (entity && !RiEntityIsType(entity, LPS_TYPE_LIGHT)) return LPS_REFUSED;
    m_light = entity;
    Redraw(0);
    return RFM_ParentNotify(1);
}

RtStatus RcInterPlaceSide::RFM_ParentNotify(uint32_t type) {
    if (!m_hWnd) return LPS_REFUSED;
    if (type == 0) {
        if (IsAutoResizable()) fitIntoParent();
        return 0;
    }
    if (type != 1) return 0;
    if (readShaderIndex() == LPS_SHADER_INDEX) {
        showWithCaption(1);
        return 0;
    }
    // The caption is lined up under the window even though both are hidden next. The window
    // rectangle is in screen coordinates, while MoveWindow expects the parent's client
    // coordinates, hence the conversion.
    if (m_caption && m_caption->m_hWnd) {
        WnRect own{};
        GetWindowRect(&own);
        WnPoint top{own.left, own.bottom};
        if (WcWnd *parent = GetParent()) WnScreenToClient(parent->m_hWnd, &top);
        m_caption->MoveWindow(top.x, top.y + 3, own.right - own.left, 25, true);
    }
    showWithCaption(0);
    return 0;
}

// A press alone already turns the light to the mouse angle, so the picture is redrawn at once and
// not only on the first move.
void RcInterPlaceSide::onButtonDown(WnPoint point) {
    if (!m_interactive) return;
    m_press = m_mouse = point;
    m_dragging = 1;
    WnSetCapture(m_hWnd);
    writeBack(0);
    Redraw(1);
}

void RcInterPlaceSide::onMouseMove(WnPoint point) {
    if (!m_dragging) return;
    if (point.x == m_mouse.x && point.y == m_mouse.y) return;
    m_mouse = point;
    writeBack(0);
    Redraw(1);
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 1, 0, 0, 0);
}

void RcInterPlaceSide::onButtonUp(WnPoint point) {
    if (!m_interactive) return;
    m_dragging = 0;
    WnReleaseCapture();
    m_mouse = point;
    // Written with final set even if the mouse never moved, since the press has already changed
    // the light.
    writeBack(1);
}
