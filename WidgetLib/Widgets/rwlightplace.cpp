// rwlightplace.cpp - interactive light placement, plan view (kind 59): the
// camera frame, the light's two point arguments, the off-screen picture of
// the box seen from above and the marker of the light's direction, the
// drag that turns the light about its aim point, and the create functions
// of both views.

#include "quarnfw/rwlightplace.h"

#include <cmath>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"

namespace {

// Draws a light's direction over a box in camera-aligned axes and turns mouse positions back into
// a light position. Redraw is the hub: it finds the camera, refreshes bounds, frame and circle,
// reads the light's two points and paints a memory bitmap that is copied to the window. The mouse
// handlers run the other way, through writeBack and writeLight into the light's arguments. Both
// directions share m_frame, m_position, m_aim, m_marker and m_radius, so a Redraw must have set
// m_interactive before a drag can start. Initialise has to run before a size message can build the
// bitmap.
constexpr RtStatus LPP_REFUSED = 0x40000002;
constexpr RtStatus LPP_NO_MEMORY = 0x40000006;
constexpr uint16_t LPP_KIND_CONTROL = 11;
constexpr RtNat32 LPP_TYPE_STUDIO = 6, LPP_TYPE_LIGHT = 7;
constexpr RtNat32 LPP_VAR_SHADER = 0x708004u, LPP_VAR_PARENT = 2u, LPP_VAR_STUDIO_FLAGS = 0x60C001u;
constexpr RtNat32 LPP_VAR_BOUNDS = 0xC0800Cu, LPP_VAR_VIEW = 0xC0800Du;
constexpr RtNat32 LPP_STUDIO_FIXED = 0x10u;
constexpr RtNat32 LPP_SHADER_INDEX = 93, LPP_ARG_POSITION = 96, LPP_ARG_AIM = 97;
constexpr RtNat32 LPP_ACTION_GET_ARG = 10u, LPP_ACTION_SET_ARG = 0x8009u, LPP_ARG_VALUE = 0x170002u;
// Contains the 0x20 bit that RFM_EntityChanged tests, which is why writeLight raises m_selfChange
// before sending it.
constexpr uint32_t LPP_CHANGE_WRITTEN = 0x21;
// Colours hold red in the lowest byte, so 0x0000FF is red.
constexpr WnColour LPP_BACK = 0xEEEEEE, LPP_CIRCLE = 0xDDDDDD, LPP_FACE = 0xCCCCCC, LPP_BLACK = 0x000000,
                   LPP_RED = 0x0000FF, LPP_WHITE = 0xFFFFFF;
constexpr uint32_t LPP_SS_NOPREFIX = 0x80;
// Corner numbers of the box faces, in the order minimum x, maximum x, minimum y, maximum y,
// minimum z, maximum z. In a corner number bit 0 means maximum x, bit 1 maximum y and bit 2
// maximum z, so corner 6 is (min x, max y, max z). Neighbours in a row differ in one bit, which
// makes each row a closed outline that WnPolygon can fill without crossing itself.
constexpr int LPP_FACES[6][4] = {{2, 0, 4, 6}, {1, 3, 7, 5}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 2, 3, 1}, {4, 5, 7, 6}};

double lppDot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The products go to locals first, so out may be the same array as a or b.
void lppCross(const double a[3], const double b[3], double out[3]) {
    const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// A pen and a brush selected into a device context for the scope.
class LppTools {
public:
    // With withBrush false the brush already in the context stays selected and m_brush stays null,
    // which the destructor uses to tell the two cases apart.
    LppTools(WnDc dc, WnColour pen, WnColour brush, bool withBrush = true) : m_dc(dc) {
        m_pen = WnCreatePen(WN_PS_SOLID, 1, pen);
        m_oldPen = WnSelectObject(dc, (WnObject)m_pen);
        if (withBrush) {
            m_brush = WnCreateSolidBrush(brush);
            m_oldBrush = WnSelectObject(dc, (WnObject)m_brush);
        }
    }
    // The old objects go back before the deletes, since a pen or brush must not be deleted while a
    // context still has it selected. Nested instances unwind in reverse order, so each one
    // restores what it found.
    ~LppTools() {
        WnSelectObject(m_dc, m_oldPen);
        if (m_brush) WnSelectObject(m_dc, m_oldBrush);
        WnDeleteObject((WnObject)m_pen);
        if (m_brush) WnDeleteObject((WnObject)m_brush);
    }
    LppTools(const LppTools &) = delete;
    LppTools &operator=(const LppTools &) = delete;

private:
    WnDc m_dc;
    WnPen m_pen = nullptr;
    WnBrush m_brush = nullptr;
    WnObject m_oldPen = nullptr, m_oldBrush = nullptr;
};

// Leaves out untouched when there is no light or the query returns a nonzero status, so callers
// must test the result before using the point.
bool lppReadPoint(RtEntity *light, RtNat32 index, double out[3]) {
    RtData value{};
    if (!light || RiEntityAction(light, LPP_ACTION_GET_ARG, index, LPP_ARG_VALUE, &value) != 0) return false;
    for (int i = 0; i < 3; ++i) out[i] = value.u.dv[i];
    return true;
}

RtStatus lppWritePoint(RtEntity *light, RtNat32 index, const double p[3]) {
    RtData value{};
    value.type = RI_TYPE_POINT;
    for (int i = 0; i < 3; ++i) value.u.dv[i] = p[i];
    return RiEntityAction(light, LPP_ACTION_SET_ARG, index, &value);
}

// Truncates toward zero: 2.7 gives 2 and -2.7 gives -2. Applied to an offset before the centre is
// added, it treats both sides of the centre alike.
int lppRound(double v) { return (int)v; }

}   // namespace

// ---------------------------------------------------------------- frames

RtStatus RfPlaceFrameBuild(const double up[3], const double direction[3], const double centre[3],
                           RcPlaceFrame *frame) {
    // Row 2 is up, row 1 is direction x up, and row 0 is the horizontal part of direction
    // reversed. With up (0, 0, 1) and direction (0, 1, 0), row 1 becomes (1, 0, 0) and row 0 (0,
    // -1, 0). The caller must pass up with length 1, because it is copied as it is and the two
    // conversions below rely on orthonormal rows.
    if (!up || !direction || !centre || !frame) return LPP_REFUSED;
    double y[3];
    lppCross(direction, up, y);
    const double length = std::sqrt(lppDot(y, y));
    // A direction parallel to up has no horizontal part and gives a cross product near zero. The
    // negated test also refuses a length that is not a number.
    if (!(length >= 0.00001)) return LPP_REFUSED;
    for (double &c : y) c /= length;
    double x[3];
    lppCross(y, up, x);
    for (int i = 0; i < 3; ++i) {
        frame->origin[i] = centre[i];
        frame->row[0][i] = x[i];
        frame->row[1][i] = y[i];
        frame->row[2][i] = up[i];
    }
    return 0;
}

RtStatus RfPlaceFrameFromCamera(RtView camera, const double centre[3], RcPlaceFrame *frame) {
    if (!camera || !frame || !centre) return LPP_REFUSED;
    // The parameters are read from the result of this evaluation, so it has to come first.
    if (RI_STATUS_FAILED(RiViewEvaluate(camera))) return LPP_REFUSED;
    // The camera's own evaluation: the view module's current view may be
    // another view altogether.
    RtData up{}, direction{};
    if (RiViewGetParameter(camera, 18, &up) != 0 || !up.u.ptr) return LPP_REFUSED;
    if (RiViewGetParameter(camera, 19, &direction) != 0 || !direction.u.ptr) return LPP_REFUSED;
    double u[3], d[3];
    // The parameters are pointers to vectors held elsewhere, so the values are copied before use.
    for (int i = 0; i < 3; ++i) {
        u[i] = static_cast<const double *>(up.u.ptr)[i];
        d[i] = static_cast<const double *>(direction.u.ptr)[i];
    }
    return RfPlaceFrameBuild(u, d, centre, frame);
}

// Takes the offset from the origin and projects it on each row. The result is built in a local
// array, so world and out may be the same.
void RfPlaceFrameToFrame(const RcPlaceFrame &frame, const double world[3], double out[3]) {
    const double p[3] = {world[0] - frame.origin[0], world[1] - frame.origin[1], world[2] - frame.origin[2]};
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = lppDot(frame.row[i], p);
    for (int i = 0; i < 3; ++i) out[i] = r[i];
}

// Inverse of RfPlaceFrameToFrame as long as the rows are orthonormal. The local result matters
// here: the side view converts its points in place.
void RfPlaceFrameToWorld(const RcPlaceFrame &frame, const double local[3], double out[3]) {
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = frame.origin[i] + local[0] * frame.row[0][i] + local[1] * frame.row[1][i] + local[2] * frame.row[2][i];
    for (int i = 0; i < 3; ++i) out[i] = r[i];
}

// ---------------------------------------------------------------- create functions

namespace {

template <class View>
RtStatus lppCreate(RcBaseWindow *widget, WcWnd *parent, const char *name, uint32_t controlId) {
    // Shared by both create functions, which differ only in the view class. The window starts with
    // an empty rectangle and gets its real size later from fitIntoParent. A view whose window
    // cannot be created is deleted here; otherwise it is handed to the widget, and the status of
    // Initialise is returned.
    RcResourceGuard guard;
    if (!widget) return LPP_REFUSED;
    widget->SetBaseType(LPP_KIND_CONTROL);
    auto *view = new View;
    if (!view) return LPP_NO_MEMORY;
    if (!view->Create(nullptr, name ? name : "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent,
                      controlId)) {
        delete view;
        return LPP_REFUSED;
    }
    const RtStatus status = view->Initialise();
    view->SetWindowText(name ? name : "");
    widget->SetWindow(view);
    return status;
}

}   // namespace

RtStatus RfCreateLightInteractivePlan(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t,
                                      uint32_t controlId) {
    return lppCreate<RcInterPlacePlan>(widget, parent, name, controlId);
}

RtStatus RfCreateLightInteractiveSide(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t,
                                      uint32_t controlId) {
    return lppCreate<RcInterPlaceSide>(widget, parent, name, controlId);
}

// ---------------------------------------------------------------- the plan view

WC_BEGIN_MESSAGE_MAP(RcInterPlacePlan, RcCWnd)
    WC_ON_MESSAGE(WN_WM_SIZE, OnPlaceSize)
    WC_ON_MESSAGE(WN_WM_PAINT, OnPlacePaint)
    WC_ON_MESSAGE(WN_WM_LBUTTONDOWN, OnPlaceButtonDown)
    WC_ON_MESSAGE(WN_WM_LBUTTONUP, OnPlaceButtonUp)
    WC_ON_MESSAGE(WN_WM_MOUSEMOVE, OnPlaceMouseMove)
WC_END_MESSAGE_MAP()

RcInterPlacePlan::RcInterPlacePlan() { m_autoResizable = 1; }

// The caption is a child of the parent window, not of this view, so it has to be destroyed here.
// WnIsWindow covers the case where the parent has already taken the window down and only the
// object is left.
RcInterPlacePlan::~RcInterPlacePlan() {
    if (m_caption) {
        if (m_caption->m_hWnd && WnIsWindow(m_caption->m_hWnd)) m_caption->DestroyWindow();
        delete m_caption;
        m_caption = nullptr;
    }
    // The context's original bitmap is put back first, because a bitmap that is still selected
    // cannot be deleted.
    if (m_memDC && m_oldBitmap) WnSelectObject(m_memDC, m_oldBitmap);
    if (m_bitmap) WnDeleteObject((WnObject)m_bitmap);
    if (m_memDC) WnDeleteDC(m_memDC);
    m_bitmap = nullptr;
    m_memDC = nullptr;
}

// Makes the memory context and the caption but no bitmap, since the size is not known before
// OnPlaceSize. A second call keeps what already exists. A caption that cannot be created is
// dropped and does not make the call fail.
RtStatus RcInterPlacePlan::Initialise() {
    RcResourceGuard guard;
    if (!m_hWnd) return LPP_REFUSED;
    if (!m_memDC) {
        WnDc windowDC = WnGetDC(m_hWnd);
        m_memDC = windowDC ? WnCreateCompatibleDC(windowDC) : nullptr;
        if (windowDC) WnReleaseDC(m_hWnd, windowDC);
        if (!m_memDC) return LPP_REFUSED;
    }
    WcWnd *parent = GetParent();
    if (!m_caption && parent) {
        WcString text;
        RfGetNotifyResourceString(captionText(), text);
        m_caption = new WcStatic;
        // Created under the parent so that it can sit below the view's square; moving, showing and
        // setting fonts must therefore be repeated for it by hand.
        if (m_caption && !m_caption->Create((const char *)text,
                                            WN_WS_CHILD | WN_WS_VISIBLE | LPP_SS_NOPREFIX | WN_SS_CENTER,
                                            WnRect{0, 0, 0, 0}, parent, RC_LIGHTPLACE_CAPTION_ID)) {
            delete m_caption;
            m_caption = nullptr;
        }
        if (m_caption && m_font)
            WnSendMessage(m_caption->m_hWnd, WN_WM_SETFONT, (WnWParam)m_font->GetSafeHandle(), 1);
    }
    // OnPlaceSize ignores size messages until this is set.
    m_initialised = 1;
    return 0;
}

// Prefers the view held by the attached preview widget and falls back to the global view variable;
// null means neither gave one. The stored preview pointer may outlive its widget, so the
// application is asked whether it is still valid before it is used.
RtView RcInterPlacePlan::findCamera() const {
    RtData value{};
    RcApplication *app = RfApp();
    if (m_preview && app && app->IsWidgetValid(m_preview) && m_preview->GetWindow() &&
        m_preview->GetValue(1, &value) == 0 && value.u.ptr)
        return static_cast<RtView>(value.u.ptr);
    value = RtData{};
    if (RiEntityGetVariable(nullptr, LPP_VAR_VIEW, &value) == 0 && value.u.ptr) return static_cast<RtView>(value.u.ptr);
    return nullptr;
}

// Refreshes m_bounds, m_fixed and m_frame, on which the later steps of Redraw depend. Bounds are
// stored as minimum and maximum for x, then y, then z.
void RcInterPlacePlan::readScene(RtView camera) {
    RtData value{};
    if (RiEntityGetVariable(nullptr, LPP_VAR_BOUNDS, &value) == 0) {
        bool differ = false;
        for (int i = 0; i < 6; ++i) differ = differ || value.u.dv[i] != m_bounds[i];
        // The state also becomes CHANGED when it was not UNCHANGED before, so bounds that return
        // after being absent, or that no draw has used yet, still make drawFaces measure a new
        // scale.
        if (differ || m_boundsState != RC_LIGHTPLACE_BOUNDS_UNCHANGED) {
            for (int i = 0; i < 6; ++i) m_bounds[i] = value.u.dv[i];
            m_boundsState = RC_LIGHTPLACE_BOUNDS_CHANGED;
        } else {
            m_boundsState = RC_LIGHTPLACE_BOUNDS_UNCHANGED;
        }
    } else {
        // A cube around the origin keeps the centre, and so the frame, defined when the bounds
        // cannot be read.
        const double fallback[6] = {-1, 1, -1, 1, -1, 1};
        for (int i = 0; i < 6; ++i) m_bounds[i] = fallback[i];
        m_boundsState = RC_LIGHTPLACE_BOUNDS_ABSENT;
    }
    // m_fixed means that the light's points are stored in world axes; otherwise they are stored in
    // the camera frame. It is set only when the light's parent is a studio carrying the fixed
    // flag, and every failed query leaves it 0.
    m_fixed = 0;
    RtData parent{};
    if (m_light && RiEntityGetVariable(m_light, LPP_VAR_PARENT, &parent) == 0 && parent.u.ptr) {
        auto *studio = static_cast<RtEntity *>(parent.u.ptr);
        RtData flags{};
        if (RiEntityIsType(studio, LPP_TYPE_STUDIO) && RiEntityGetVariable(studio, LPP_VAR_STUDIO_FLAGS, &flags) == 0)
            m_fixed = (flags.u.n32 & LPP_STUDIO_FIXED) ? 1 : 0;
    }
    const double centre[3] = {(m_bounds[0] + m_bounds[1]) / 2, (m_bounds[2] + m_bounds[3]) / 2,
                              (m_bounds[4] + m_bounds[5]) / 2};
    // Without a frame the box cannot be projected. The ABSENT state makes Redraw skip it and
    // OnPlacePaint try again.
    if (RfPlaceFrameFromCamera(camera, centre, &m_frame) != 0) m_boundsState = RC_LIGHTPLACE_BOUNDS_ABSENT;
}

// Fits the circle to the shorter half-side. A window of 200 by 160 has its centre at (100, 80) and
// a radius of m_radiusFactor times 80, cut to whole pixels.
void RcInterPlacePlan::computeCircle() {
    WnRect r{};
    GetWindowRect(&r);
    m_client = WnRect{0, 0, r.right - r.left, r.bottom - r.top};
    m_cx = m_client.right / 2;
    m_cy = m_client.bottom / 2;
    m_radius = (int)(m_radiusFactor * (m_cx < m_cy ? m_cx : m_cy));
    m_square = WnRect{m_cx - m_radius, m_cy - m_radius, m_cx + m_radius, m_cy + m_radius};
}

// No light and a failed query both return 0, which differs from LPP_SHADER_INDEX, so callers treat
// them as a light that is not placed here.
RtNat32 RcInterPlacePlan::readShaderIndex() const {
    RtData value{};
    if (!m_light || RiEntityGetVariable(m_light, LPP_VAR_SHADER, &value) != 0) return 0;
    return value.u.n32;
}

// Both points are read before either member changes, so a failure leaves the previous m_position
// and m_aim whole. After success they are in the frame used for drawing, whichever way the light
// stores them.
bool RcInterPlacePlan::readLight(const RcPlaceFrame &frame) {
    double position[3], aim[3];
    if (!lppReadPoint(m_light, LPP_ARG_POSITION, position) || !lppReadPoint(m_light, LPP_ARG_AIM, aim)) return false;
    if (m_fixed) {
        RfPlaceFrameToFrame(frame, position, m_position);
        RfPlaceFrameToFrame(frame, aim, m_aim);
    } else {
        for (int i = 0; i < 3; ++i) {
            m_position[i] = position[i];
            m_aim[i] = aim[i];
        }
    }
    return true;
}

// Takes position in the same axes as m_position and reverses the conversion of readLight. The aim
// point is written back as well but does not move; the returned status is zero only if both writes
// returned zero.
RtStatus RcInterPlacePlan::writeLight(const RcPlaceFrame &frame, const double position[3], int final) {
    // The running render is cancelled before the light it may be using is changed.
    if (RcApplication *app = RfApp()) app->RenderCancel();
    double p[3], a[3];
    if (m_fixed) {
        RfPlaceFrameToWorld(frame, position, p);
        RfPlaceFrameToWorld(frame, m_aim, a);
    } else {
        for (int i = 0; i < 3; ++i) {
            p[i] = position[i];
            a[i] = m_aim[i];
        }
    }
    RtStatus status = lppWritePoint(m_light, LPP_ARG_POSITION, p);
    status |= lppWritePoint(m_light, LPP_ARG_AIM, a);
    for (int i = 0; i < 3; ++i) m_position[i] = position[i];
    // Raised before the message goes out, so that RFM_EntityChanged does not answer this view's
    // own write with a Redraw(0) in the middle of a drag.
    m_selfChange = 1;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_light, LPP_CHANGE_WRITTEN, 0, 0);
    // Sent with 0 for the finished change; onMouseMove sends the same message with 1 while the
    // drag goes on.
    if (final && GetParent()) RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
    return status;
}

void RcInterPlacePlan::blit() {
    if (!m_hWnd || !m_memDC || !m_bitmap) return;
    WnDc dc = WnGetDC(m_hWnd);
    if (!dc) return;
    WnBitBlt(dc, 0, 0, m_client.right, m_client.bottom, m_memDC, 0, 0, WN_SRCCOPY);
    WnReleaseDC(m_hWnd, dc);
}

// The order matters: readScene sets the frame and m_fixed, computeCircle the radius, and
// prepareLightFrame and readLight build on them before anything is drawn. dragging tells drawLight
// to take the marker from the mouse and not from the light. Without a light, a camera or a
// readable placed light, only the empty circle is shown and m_interactive is 0, which keeps a new
// drag from starting.
void RcInterPlacePlan::Redraw(int dragging) {
    RcResourceGuard guard;
    RtView camera = findCamera();
    // Kept as a member because the side view's prepareLightFrame needs the same camera.
    m_camera = camera;
    if (!m_light || !m_memDC || !camera) {
        if (m_bitmap && m_memDC) {
            computeCircle();
            m_interactive = 0;
            drawBackground(0);
            blit();
        }
        return;
    }
    if (!m_bitmap) return;
    readScene(camera);
    computeCircle();
    m_shaderIndex = readShaderIndex();
    // A light whose points cannot be read is shown as one that is not
    // placed here: nothing is written from values never read.
    if (m_shaderIndex != LPP_SHADER_INDEX || prepareLightFrame() != 0 || !readLight(lightFrame())) {
        m_interactive = 0;
        drawBackground(0);
        blit();
        return;
    }
    drawBackground(1);
    if (m_boundsState != RC_LIGHTPLACE_BOUNDS_ABSENT) drawBox();
    drawLight(dragging);
    m_interactive = 1;
    blit();
}

void RcInterPlacePlan::drawBackground(int full) {
    // The rectangle in one colour, border and inside alike: a span fill
    // gives the same pixels as a rectangle drawn with that pen and brush.
    if (WnBrush back = WnCreateSolidBrush(LPP_BACK)) {
        WnFillRect(m_memDC, &m_client, back);
        WnDeleteObject((WnObject)back);
    }
    // Without full, the disc has the colour of the background and only its outline shows.
    LppTools tools(m_memDC, LPP_BLACK, full ? LPP_CIRCLE : LPP_BACK);
    WnEllipse(m_memDC, m_square.left, m_square.top, m_square.right, m_square.bottom);
}

// Projects the box faces turned towards the viewer. view is given in frame axes; across and down
// name the frame axes drawn to the right and down the screen, and downSign -1 makes the down axis
// point up. The visible faces of a box never cover each other, so they need no sorting.
void RcInterPlacePlan::drawFaces(const RcPlaceFrame &frame, const double view[3], int across, int down,
                                 double downSign, int shaded) {
    double corners[8][3];
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const double world[3] = {m_bounds[i], m_bounds[2 + j], m_bounds[4 + k]};
                // The frame's origin is the centre of the box, so these coordinates are already
                // offsets from the middle of the circle.
                RfPlaceFrameToFrame(frame, world, corners[4 * k + 2 * j + i]);
            }
    // The viewing direction in world axes: one face per axis it is not
    // perpendicular to, the minimum face when it points along the axis.
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = view[0] * frame.row[0][i] + view[1] * frame.row[1][i] + view[2] * frame.row[2][i];
    int faces[3], count = 0;
    double weight[3];
    for (int axis = 0; axis < 3; ++axis) {
        if (std::fabs(d[axis]) < 0.00001) continue;
        weight[count] = std::fabs(d[axis]);
        // Looking down the z axis gives d = (0, 0, -1): x and y are skipped and z selects face 5,
        // the top.
        faces[count++] = 2 * axis + (d[axis] >= 0 ? 0 : 1);
    }
    // The scale is measured only when the bounds have changed, so turning the camera does not make
    // the box grow or shrink.
    if (m_boundsState == RC_LIGHTPLACE_BOUNDS_CHANGED) {
        double ma = 0.0, mb = 0.0;
        for (int f = 0; f < count; ++f)
            for (int c : LPP_FACES[faces[f]]) {
                ma = std::fmax(ma, std::fabs(corners[c][across]));
                mb = std::fmax(mb, std::fabs(corners[c][down]));
            }
        // Offsets of at most 3 across and 4 down give 1.5 * 5 = 7.5, so the box reaches no further
        // than 5 / 7.5, two thirds of the radius, in the position where it was measured.
        m_boxScale = 1.5 * std::sqrt(ma * ma + mb * mb);
        m_boundsState = RC_LIGHTPLACE_BOUNDS_UNCHANGED;
    }
    // A box that is a single point at the centre has no size to scale by.
    const double s = m_boxScale > 0.0 ? m_boxScale : 1.0;
    for (int f = 0; f < count; ++f) {
        WnPoint points[4];
        for (int n = 0; n < 4; ++n) {
            const double *c = corners[LPP_FACES[faces[f]][n]];
            points[n] = WnPoint{m_cx + lppRound(m_radius * c[across] / s),
                                m_cy + lppRound(downSign * m_radius * c[down] / s)};
        }
        WnColour fill = LPP_FACE;
        if (shaded) {
            // The more squarely a face meets the view, the lighter it is: weight 1 gives 255 and
            // weight 0.5 gives 202.
            const int level = (int)(150 + 105 * weight[f]);
            fill = WN_RGB(level, level, level);
        }
        LppTools tools(m_memDC, LPP_BLACK, fill);
        WnPolygon(m_memDC, points, 4);
    }
}

void RcInterPlacePlan::drawBox() {
    // Looks straight down the frame's up axis. Row 1 runs to the right and row 0, which points
    // back towards the camera, runs down the screen.
    const double view[3] = {0.0, 0.0, -1.0};
    drawFaces(m_frame, view, 1, 0, 1.0, 0);
}

void RcInterPlacePlan::drawLight(int dragging) {
    double d[3] = {m_position[0] - m_aim[0], m_position[1] - m_aim[1], m_position[2] - m_aim[2]};
    // A light at its aim point has no direction; it is shown as standing straight above, which
    // also avoids a division by zero.
    if (std::fabs(d[0]) < 1e-6 && std::fabs(d[1]) < 1e-6 && std::fabs(d[2]) < 1e-6) d[2] = 1.0;
    const double length = std::sqrt(lppDot(d, d));
    const double u[3] = {d[0] / length, d[1] / length, d[2] / length};
    if (!dragging) {
        // The marker is the unit direction seen from above. With radius 100, u = (0.5, 0, 0.866)
        // lies 50 pixels below the centre. A light below the aim point gives the same pixel, so
        // writeBack has to take the sign of the height from elsewhere.
        m_marker = WnPoint{m_cx + lppRound(m_radius * u[1]), m_cy + lppRound(m_radius * u[0])};
        // Tells writeBack that the marker was derived from the light and not chosen with the
        // mouse.
        m_markerFromLight = 1;
    } else {
        const double mx = m_mouse.x - m_cx, my = m_mouse.y - m_cy;
        // Outside the circle there is no matching direction, so the marker stays at its last place
        // until the mouse comes back in.
        if (std::sqrt(mx * mx + my * my) <= m_radius) {
            m_marker = m_mouse;
            m_markerFromLight = 0;
        }
    }
    const int mx = m_marker.x, my = m_marker.y;
    {
        LppTools black(m_memDC, LPP_BLACK, 0, false);
        WnMoveToEx(m_memDC, mx, my, nullptr);
        WnLineTo(m_memDC, m_cx, m_cy);
    }
    // r is the inverse length of (dx, dy), so R * r * dx is a step of one radius along the
    // marker's line. A marker at the centre has no line, and the vertical is used.
    double dx = mx - m_cx, dy = my - m_cy;
    const bool atCentre = dx == 0 && dy == 0;
    double r = atCentre ? 1.0 : 1.0 / std::sqrt(dx * dx + dy * dy);
    if (atCentre) {
        dx = 0;
        dy = 1;
    }
    // A perpendicular of the same length as (dx, dy). It is turned round for negative dx so that
    // ny is never negative and the red arms do not point up the screen.
    double nx = -dy, ny = dx;
    if (dx < 0) {
        nx = -nx;
        ny = -ny;
    }
    if (atCentre) {
        nx = 0;
        ny = 1;
        r = 1;
    }
    const double R = m_radius;
    LppTools red(m_memDC, LPP_RED, LPP_WHITE);
    // Draws the same red sign at both ends of the line through the centre. With R = 100 the stroke
    // runs from 110 to 95 pixels out, the arm is 40 long, and its head starts at 25 with a base 7
    // wide.
    for (int side = -1; side <= 1; side += 2) {
        const double tx = m_cx + side * 1.1 * R * r * dx, ty = m_cy + side * 1.1 * R * r * dy;
        WnMoveToEx(m_memDC, lppRound(tx), lppRound(ty), nullptr);
        WnLineTo(m_memDC, lppRound(m_cx + side * 0.95 * R * r * dx), lppRound(m_cy + side * 0.95 * R * r * dy));
        const double ax = tx + 0.4 * R * r * nx, ay = ty + 0.4 * R * r * ny;
        WnMoveToEx(m_memDC, lppRound(tx), lppRound(ty), nullptr);
        WnLineTo(m_memDC, lppRound(ax), lppRound(ay));
        const double bx = tx + 0.25 * R * r * nx, by = ty + 0.25 * R * r * ny;
        const WnPoint head[3] = {{lppRound(ax), lppRound(ay)},
                                 {lppRound(bx + 0.035 * R * r * dx), lppRound(by + 0.035 * R * r * dy)},
                                 {lppRound(bx - 0.035 * R * r * dx), lppRound(by - 0.035 * R * r * dy)}};
        WnPolygon(m_memDC, head, 3);
    }
    // Drawn last so that the handle lies on top of the lines.
    LppTools marker(m_memDC, LPP_BLACK, LPP_WHITE);
    WnEllipse(m_memDC, mx - 3, my - 3, mx + 3, my + 3);
}

// Turns m_marker, as drawLight last placed it, into a new position at the same distance from the
// aim point. With radius 100, a marker 60 below the centre gives ux = 0.6, uy = 0 and h = 0.8; at
// distance 5 the light goes to the aim point plus (3, 0, 4).
RtStatus RcInterPlacePlan::writeBack(int final) {
    // The index is read again from the light, since it may have changed after the last Redraw.
    if (!m_light || readShaderIndex() != LPP_SHADER_INDEX) return 0;
    // Without a radius no pixel gives a direction: the light stays.
    if (m_radius <= 0) return 0;
    double next[3];
    if (m_markerFromLight) {
        // The marker is the light's own pixel: the light is written as it
        // is, not moved to the pixel's direction.
        for (int i = 0; i < 3; ++i) next[i] = m_position[i];
    } else {
        const double ux = (double)(m_marker.y - m_cy) / m_radius, uy = (double)(m_marker.x - m_cx) / m_radius;
        // The height that completes a unit vector; the clamp keeps a rounding error at the rim
        // from giving the root of a negative number.
        double h = std::sqrt(std::fmax(0.0, 1.0 - ux * ux - uy * uy));
        // Keeps the light on the side of the aim point where it already is, so a drag in this view
        // cannot carry it from above to below.
        if (!(m_position[2] - m_aim[2] > 0)) h = -h;
        const double d[3] = {m_position[0] - m_aim[0], m_position[1] - m_aim[1], m_position[2] - m_aim[2]};
        double length = std::sqrt(lppDot(d, d));
        // A light at its aim point has no distance to keep, so 1 is used to let the drag move it
        // at all.
        if (length == 0.0) length = 1.0;
        next[0] = m_aim[0] + length * ux;
        next[1] = m_aim[1] + length * uy;
        next[2] = m_aim[2] + length * h;
    }
    return writeLight(m_frame, next, final);
}

void RcInterPlacePlan::showWithCaption(int show) {
    ShowWindow(show ? WN_SW_SHOW : WN_SW_HIDE);
    if (m_caption && m_caption->m_hWnd) m_caption->ShowWindow(show ? WN_SW_SHOW : WN_SW_HIDE);
}

// Places the square in the left half of the parent. A parent 400 wide with a margin a of 10 gives
// c = 380 / 2 - 20 = 170. The caption follows 3 pixels below.
void RcInterPlacePlan::fitIntoParent() {
    WcWnd *parent = GetParent();
    if (!parent) return;
    RcApplication *app = RfApp();
    const int a = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 0, b = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 0;
    WnRect pr{};
    parent->GetClientRect(&pr);
    const int c = ((pr.right - pr.left) - 2 * a) / 2 - 2 * a;
    MoveWindow(a, b, c, c, true);
    if (m_caption && m_caption->m_hWnd) m_caption->MoveWindow(a, b + c + 3, c, 25, true);
}

// An entity that is not a light is refused before m_light changes, so the previous light stays.
// Null is accepted and clears the view.
RtStatus RcInterPlacePlan::RFM_SetEntity(RtEntity *entity, int) {
    RcResourceGuard guard;
    if (!CanSetEntity()) return 0;
    if (entity && !RiEntityIsType(entity, LPP_TYPE_LIGHT)) return LPP_REFUSED;
    m_light = entity;
    Redraw(0);
    return RFM_ParentNotify(1);
}

RtStatus RcInterPlacePlan::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    if (controlId == m_previewControl) {
        // Only the pointer is stored; findCamera checks that the widget still exists each time it
        // uses it.
        m_preview = static_cast<RcWidget *>(value);
        return 0;
    }
    return RcCWnd::RFM_ModifyControl(controlId, value, flag);
}

RtStatus RcInterPlacePlan::RFM_EntityChanged(RtEntity *entity, uint32_t code) {
    if (!IsActive()) return 0;
    // A change of this light counts only if the view did not write it itself, while codes with
    // 0x100 or 0x400 redraw whatever the entity is. The flag is cleared below after any message
    // handled while active, so it suppresses one message at most.
    if (((code & 0x20) && !m_selfChange && entity && entity == m_light) || (code & 0x100) || (code & 0x400))
        Redraw(0);
    m_selfChange = 0;
    return 0;
}

RtStatus RcInterPlacePlan::RFM_SetFont(WcFont *font) {
    if (!font) return 0;
    const RtStatus status = RcMsgMap::RFM_SetFont(font);
    if (m_caption && m_caption->m_hWnd)
        WnSendMessage(m_caption->m_hWnd, WN_WM_SETFONT, (WnWParam)font->GetSafeHandle(), 1);
    return status;
}

RtStatus RcInterPlacePlan::RFM_DeleteEntity(RtEntity *entity, const char *) {
    if (entity && entity == m_light) {
        // Cleared before the redraw, so that Redraw does not query the light being deleted.
        m_light = nullptr;
        Redraw(0);
    }
    return 0;
}

// Type 0 lays the view out in its parent; type 1 shows it only while the light has the shader
// placed here. Other types do nothing.
RtStatus RcInterPlacePlan::RFM_ParentNotify(uint32_t type) {
    if (!m_hWnd) return LPP_REFUSED;
    if (type == 0) {
        if (IsAutoResizable()) fitIntoParent();
        return 0;
    }
    if (type == 1) showWithCaption(readShaderIndex() == LPP_SHADER_INDEX);
    return 0;
}

WnResult RcInterPlacePlan::OnPlaceSize(WnWParam wParam, WnLParam lParam) {
    const WnResult result = OnSizeMessage(wParam, lParam);
    const int width = WN_LOWORD(lParam), height = WN_HIWORD(lParam);
    // A minimised or still empty window reports size 0, for which no bitmap is made.
    if (!m_initialised || !m_memDC || width <= 0 || height <= 0) return result;
    WnDc windowDC = WnGetDC(m_hWnd);
    // Made from the window's context, because a new memory context holds a monochrome bitmap and
    // would yield another one.
    WnBitmap bitmap = windowDC ? WnCreateCompatibleBitmap(windowDC, width, height) : nullptr;
    if (windowDC) WnReleaseDC(m_hWnd, windowDC);
    if (!bitmap) return result;
    WnObject old = WnSelectObject(m_memDC, (WnObject)bitmap);
    // Only the first replaced bitmap is the context's own; it is kept for the destructor. Later
    // ones are this view's and are deleted once the new bitmap is selected. If creation fails, the
    // old bitmap remains in use.
    if (!m_oldBitmap) m_oldBitmap = old;
    if (m_bitmap) WnDeleteObject((WnObject)m_bitmap);
    m_bitmap = bitmap;
    Redraw(0);
    RFM_ParentNotify(1);
    return result;
}

WnResult RcInterPlacePlan::OnPlacePaint(WnWParam, WnLParam) {
    WnPaint ps{};
    WnDc dc = WnBeginPaint(m_hWnd, &ps);
    // An absent state is tried again on each paint, since a camera or bounds may exist by now. The
    // begin and end calls are needed in either case, or the window would keep asking to be
    // painted.
    if (m_boundsState == RC_LIGHTPLACE_BOUNDS_ABSENT) Redraw(0);
    else if (dc && m_memDC && m_bitmap) WnBitBlt(dc, 0, 0, m_client.right, m_client.bottom, m_memDC, 0, 0, WN_SRCCOPY);
    WnEndPaint(m_hWnd, &ps);
    return 0;
}

WnResult RcInterPlacePlan::OnPlaceButtonDown(WnWParam wParam, WnLParam lParam) {
    onButtonDown(WnPoint{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)});
    return relayMouse(WN_WM_LBUTTONDOWN, wParam, lParam);
}

WnResult RcInterPlacePlan::OnPlaceButtonUp(WnWParam wParam, WnLParam lParam) {
    onButtonUp(WnPoint{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)});
    return relayMouse(WN_WM_LBUTTONUP, wParam, lParam);
}

WnResult RcInterPlacePlan::OnPlaceMouseMove(WnWParam wParam, WnLParam lParam) {
    // The macros keep the sign, which matters while the mouse is captured: left of or above the
    // window the coordinates are negative.
    onMouseMove(WnPoint{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)});
    return relayMouse(WN_WM_MOUSEMOVE, wParam, lParam);
}

void RcInterPlacePlan::onButtonDown(WnPoint point) {
    if (!m_interactive) return;
    m_press = m_mouse = point;
    m_dragging = 1;
    m_moved = 0;
    // Capture keeps the moves and the release coming to this window when the mouse leaves it.
    WnSetCapture(m_hWnd);
    writeBack(0);
}

void RcInterPlacePlan::onMouseMove(WnPoint point) {
    if (!m_dragging) return;
    m_moved = 1;
    // Mouse moves can arrive without a change of position; these cause no write and no redraw.
    if (point.x == m_mouse.x && point.y == m_mouse.y) return;
    m_mouse = point;
    writeBack(0);
    Redraw(1);
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 1, 0, 0, 0);
    m_press = point;
}

void RcInterPlacePlan::onButtonUp(WnPoint point) {
    if (!m_interactive) return;
    m_dragging = 0;
    WnReleaseCapture();
    m_mouse = point;
    // A click without a move sends no final write. After a drag this one passes final, which makes
    // writeLight ask for the finished preview.
    if (m_moved) writeBack(1);
    m_moved = 0;
}
