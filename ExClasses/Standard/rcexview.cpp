// The render view (redraw dispatch and up to ten mouse actions) and the
// session-view wrapper: the kernel session view's device, size, offsets,
// driver and camera, mouse events, and redraws either directly in the
// calling thread or through the window framework's render control.
#include "quarnfw/rcexview.h"

#include "quarn/riview.h"
#include "quarnfw/rcexfind.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfapp.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002u;
constexpr RtStatus NOT_DONE = 2;

constexpr RtNat32 VARIABLE_TOP = 27u;
constexpr RtNat32 SESSION_CURRENT_VIEW = 0xC0880Bu;
constexpr RtNat32 STYLE_FLAGS = 0x1108005u;

constexpr RtNat32 VIEW_FLAGS = 0xB0800Bu;
// SetView writes through this id, while GetView reads through VIEW_CAMERA; the two must not be
// swapped.
constexpr RtNat32 VIEW_CAMERA_SET = 0xB0800Du;
constexpr RtNat32 VIEW_CAMERA = 0xB00027u;
constexpr RtNat32 VIEW_PREVIEW_KIND = 0xB0000Eu;
constexpr RtNat32 VIEW_WIDTH = 0xB08015u;
constexpr RtNat32 VIEW_HEIGHT = 0xB08016u;
constexpr RtNat32 VIEW_DRIVER = 0xB08017u;
constexpr RtNat32 VIEW_DEVICE = 0xB08018u;
constexpr RtNat32 VIEW_X_OFFSET = 0xB0801Au;
constexpr RtNat32 VIEW_Y_OFFSET = 0xB0801Bu;
constexpr RtNat32 VIEW_DEVICE_WIDTH = 0xB0801Du;
constexpr RtNat32 VIEW_DEVICE_HEIGHT = 0xB0801Eu;

constexpr RtNat32 VIEW_UPDATE = 0xB08001u;
constexpr RtNat32 VIEW_MOUSE = 0xB08002u;

// Update modes of the session view's update request.
constexpr RtNat32 UPDATE_STANDARD = 1, UPDATE_REFRESH = 2, UPDATE_REPAINT = 6, UPDATE_ACTIVE = 8,
                  UPDATE_AUTO = 16;
// The framework's refresh: a redisplay of the refreshed picture.
constexpr RtNat32 UPDATE_REFRESH_REDISPLAY = 18;
// Mouse event codes.
constexpr RtNat32 MOUSE_DOWN = 3, MOUSE_UP = 0, MOUSE_MOVE = 5;
// The preview-geometry kinds.
constexpr RtNat32 PREVIEW_FIRST = 1, PREVIEW_LAST = 252;

// The window display device of the session manager's device table.
void *const WINDOW_DEVICE = (void *)(uintptr_t)1;

} // namespace

// ---------------------------------------------------------------- render view

RcExRenderView::~RcExRenderView() {
    // The view owns its actions. An empty slot is harmless, as deleting null does nothing.
    for (unsigned i = 0; i < m_mouseActionCount; ++i) delete m_mouseActions[i];
}

// On success the view takes over the actions and later deletes them, so each may appear once in
// the array. A null array or a count of 0 changes nothing and does not clear the present set.
RtStatus RcExRenderView::SetMouseActions(RcExMouseAction **actions, unsigned count) {
    if (!actions || count == 0) return 0;
    // The view holds at most MAX_MOUSE_ACTIONS; more are refused and stay
    // the caller's.
    if (count > MAX_MOUSE_ACTIONS) return REFUSED;
    for (unsigned i = 0; i < m_mouseActionCount; ++i) {
        bool kept = false;
        // An action found in both the old and the new set must survive. With A and B held and B
        // and C passed in, A is deleted, B is kept and C is added.
        for (unsigned j = 0; j < count && !kept; ++j) kept = actions[j] == m_mouseActions[i];
        if (!kept) delete m_mouseActions[i];
        // Slots beyond a smaller new count would otherwise still point to deleted actions.
        m_mouseActions[i] = nullptr;
    }
    for (unsigned i = 0; i < count; ++i) m_mouseActions[i] = actions[i];
    m_mouseActionCount = count;
    return 0;
}

// Runs the actions in the order in which they were set. The result is 0 whatever they do.
RtStatus RcExRenderView::ProcessMouseActions(int32_t x, int32_t y) {
    for (unsigned i = 0; i < m_mouseActionCount; ++i)
        if (m_mouseActions[i]) m_mouseActions[i]->ClickAction(this, x, y);
    return 0;
}

// Both ends of the range belong to it: kinds 1 and 252 give true, 0 and 253 false. A missing view
// or an unreadable kind also counts as no preview.
int RcExRenderView::IsViewingPreviewGeometry() {
    RtEntity *view = GetRtSessionView();
    if (!view) return 0;
    RtData kind{};
    if (RiEntityGetVariable(view, VIEW_PREVIEW_KIND, &kind) != 0) return 0;
    return kind.u.n32 >= PREVIEW_FIRST && kind.u.n32 <= PREVIEW_LAST;
}

// When an entity is given, the type passed in is ignored and the entity decides. An entity that
// asks for no redraw still gets the automatic one, whereas a bare type of REDRAW_NONE, or an
// unknown one, does nothing.
RtStatus RcExRenderView::Redraw(int32_t type, RtEntity *entity) {
    if (entity) {
        type = GetRedrawTypeFromEntity(entity);
        if (type == REDRAW_NONE) type = REDRAW_AUTO;
    }
    switch (type) {
    case REDRAW_ACTIVE: return RedrawActive();
    case REDRAW_AUTO: return RedrawAuto(0);
    case REDRAW_STANDARD: return RedrawStandard();
    default: return 0;
    }
}

// Works recursively: render styles answer from their flags, radiosity controls always need the
// standard redraw, and directories and schemes answer for what they contain.
int32_t RcExRenderView::GetRedrawTypeFromEntity(RtEntity *entity) {
    switch (RiEntityGetType(entity, nullptr)) {
    case RC_EX_KIND_RENDER_STYLE: {
        RtData flags{};
        if (RiEntityGetVariable(entity, STYLE_FLAGS, &flags) != 0) return REDRAW_NONE;
        // The order of the tests ranks the flags: a style with both 0x1 and 0x10 set gets the
        // standard redraw, not the automatic one.
        if (flags.u.n32 & 0x1u) return REDRAW_STANDARD;
        if (flags.u.n32 & 0x10u) return REDRAW_AUTO;
        if (flags.u.n32 & 0x8u) return REDRAW_ACTIVE;
        return REDRAW_NONE;
    }
    case RC_EX_KIND_RADIOSITY_CONTROL: return REDRAW_STANDARD;
    case RC_EX_KIND_DIRECTORY:
    case RC_EX_KIND_SCHEME: {
        // Nested directories and schemes are in the mask so that the recursion reaches styles at
        // deeper levels.
        const RtInt32 kinds[] = {RC_EX_KIND_DIRECTORY, RC_EX_KIND_SCHEME, RC_EX_KIND_RENDER_STYLE};
        const RtEntityMask mask = RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 3, kinds);
        RcExEntityExpand children(entity);
        int32_t most = REDRAW_NONE;
        children.BeginExpansion(mask, 0, 0);
        while (RtEntity *child = children.GetNextExpandedEntity()) {
            const int32_t needed = GetRedrawTypeFromEntity(child);
            // The largest constant wins, so the result depends on the numeric order of the REDRAW_
            // values. Renumbering them would change which redraw a mixed directory gets.
            if (needed > most) most = needed;
        }
        return most;
    }
    default: return REDRAW_NONE;
    }
}

// ---------------------------------------------------------------- Std layer

RcExStdSessionView::RcExStdSessionView(RtEntity *sessionView) : RcExEntity(sessionView) {}

RcExStdSessionView::~RcExStdSessionView() = default;

RtStatus RcExStdSessionView::SetEntity(RtEntity *entity) { return RcExEntity::SetEntity(entity); }

// Builds a camera first and then a view around it. Null means that the session has no kernel
// entity or that one of the two could not be made.
RtEntity *RcExStdSessionView::CreateDefaultSessionViewEntity(RcExSession *session) {
    // A null session would give a view of whichever session is current.
    RtEntity *kernelSession = RcExEntity::EntityOf(session);
    if (!kernelSession) return nullptr;
    RtView camera = RiViewCreate();
    if (!camera) return nullptr;
    // The camera sits at (-1, 1, 1) and looks at the origin. The up vector must not run along the
    // line of sight, here (1, -1, -1), or the picture would have no defined upright.
    const RtPoint from = {-1, 1, 1}, to = {0, 0, 0};
    const RtVector up = {-1, 0, 0};
    RiViewSetPinhole(camera, from, to, up, RI_VIEW_PERSPECTIVE, 60);
    RtEntity *view = RiEntityCreateSessionView("", kernelSession, WINDOW_DEVICE, nullptr, camera);
    // A created view keeps the camera, so it is destroyed here just when there is no view to hold
    // it.
    if (!view) RiViewDestroy(camera);
    return view;
}

// Gives null both for a null pointer and for a wrapper that is not an RcExSessionView, so callers
// must test the result.
RcExSessionView *RcExStdSessionView::AsSessionView(RcExStdSessionView *view) {
    return dynamic_cast<RcExSessionView *>(view);
}

void *RcExStdSessionView::GetView() {
    void *camera = nullptr;
    if (!m_entity || GetVarGenericPtr(VIEW_CAMERA, &camera) != 0) return nullptr;
    return camera;
}

// Without a kernel view this returns 0, unlike the size setters, which return NOT_DONE.
RtStatus RcExStdSessionView::SetView(void *view) {
    if (!m_entity) return 0;
    return SetVarGenericPtr(VIEW_CAMERA_SET, view);
}

// Null stands for a missing kernel view, a failed read and an unset device alike.
WnWindow RcExStdSessionView::GetHWND() {
    void *device = nullptr;
    if (!m_entity || GetVarGenericPtr(VIEW_DEVICE, &device) != 0) return nullptr;
    return (WnWindow)device;
}

// Window and file share the one device variable, so setting either replaces the other. Nothing
// here records which of them is held; the caller has to know before using the pointer.
FILE *RcExStdSessionView::GetFilePtr() { return (FILE *)(void *)GetHWND(); }

RtStatus RcExStdSessionView::SetHWND(WnWindow window) {
    if (!m_entity) return 0;
    return SetVarGenericPtr(VIEW_DEVICE, (void *)window);
}

RtStatus RcExStdSessionView::SetFilePtr(FILE *file) { return SetHWND((WnWindow)(void *)file); }

// The result is NOT_DONE on every path, so GetDriver is the way to learn which driver is set.
RtStatus RcExStdSessionView::SetDriver(void *driver) {
    if (m_entity) SetVarGenericPtr(VIEW_DRIVER, driver);
    return NOT_DONE;
}

void *RcExStdSessionView::GetDriver() {
    void *driver = nullptr;
    if (!m_entity || GetVarGenericPtr(VIEW_DRIVER, &driver) != 0) return nullptr;
    return driver;
}

namespace {

// Shared by the setters of size, device size and offset. The entity is tested first so that a
// wrapper without one reports NOT_DONE and asks nothing of the kernel.
RtStatus setSize(const RcExEntity &view, RtNat32 id, uint32_t value) {
    if (!view.GetRtEntity()) return NOT_DONE;
    return view.SetVarNat32(id, value);
}

// A result of 0 can mean a stored zero, an empty wrapper or a failed read.
uint32_t getSize(const RcExEntity &view, RtNat32 id) {
    uint32_t value = 0;
    if (view.GetRtEntity()) view.GetVarNat32(id, &value);
    return value;
}

} // namespace

RtStatus RcExStdSessionView::SetWidth(uint32_t value) { return setSize(*this, VIEW_WIDTH, value); }
RtStatus RcExStdSessionView::SetHeight(uint32_t value) { return setSize(*this, VIEW_HEIGHT, value); }
RtStatus RcExStdSessionView::SetDeviceWidth(uint32_t value) { return setSize(*this, VIEW_DEVICE_WIDTH, value); }
RtStatus RcExStdSessionView::SetDeviceHeight(uint32_t value) { return setSize(*this, VIEW_DEVICE_HEIGHT, value); }
RtStatus RcExStdSessionView::SetXOffset(uint32_t value) { return setSize(*this, VIEW_X_OFFSET, value); }
RtStatus RcExStdSessionView::SetYOffset(uint32_t value) { return setSize(*this, VIEW_Y_OFFSET, value); }
uint32_t RcExStdSessionView::GetWidth() { return getSize(*this, VIEW_WIDTH); }
uint32_t RcExStdSessionView::GetHeight() { return getSize(*this, VIEW_HEIGHT); }
uint32_t RcExStdSessionView::GetDeviceWidth() { return getSize(*this, VIEW_DEVICE_WIDTH); }
uint32_t RcExStdSessionView::GetDeviceHeight() { return getSize(*this, VIEW_DEVICE_HEIGHT); }
uint32_t RcExStdSessionView::GetXOffset() { return getSize(*this, VIEW_X_OFFSET); }
uint32_t RcExStdSessionView::GetYOffset() { return getSize(*this, VIEW_Y_OFFSET); }

uint32_t RcExStdSessionView::GetSessionViewFlags() {
    // Without a kernel session view the kernel would answer for the
    // current one.
    uint32_t flags = 0;
    if (m_entity) GetVarBitfield(VIEW_FLAGS, &flags);
    return flags;
}

// Reports NOT_DONE on an empty wrapper, where GetSessionViewFlags answers 0.
RtStatus RcExStdSessionView::SetSessionViewFlags(uint32_t flags) {
    if (!m_entity) return NOT_DONE;
    return SetVarBitfield(VIEW_FLAGS, flags);
}

// Copies the size of the window into the view. A rectangle from 100 to 740 across and 50 to 530
// down gives a width of 640 and a height of 480.
RtStatus RcExStdSessionView::ResizeSessionView() {
    WnRect rect{};
    WnWindow window = GetHWND();
    // A window whose rectangle cannot be had leaves the size as it is.
    if (!window || !WnGetWindowRect(window, &rect)) return 0;
    SetWidth((uint32_t)(rect.right - rect.left));
    SetHeight((uint32_t)(rect.bottom - rect.top));
    return 0;
}

// The session is found through the view's own top entity, not taken from the current session. If
// that top is not a session, the view does not hang below one and the call is refused.
RtStatus RcExStdSessionView::SetSessionViewCurrent() {
    RtEntity *session = nullptr;
    if (!m_entity || GetVarEntity(VARIABLE_TOP, &session) != 0 || !session ||
        RiEntityGetType(session, nullptr) != RC_EX_KIND_SESSION)
        return REFUSED;
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = m_entity;
    return RiEntitySetVariable(session, SESSION_CURRENT_VIEW, &value);
}

namespace {

// A null view is accepted and yields 0, so the button and move methods need no test of their own.
RtStatus mouseEvent(RtEntity *view, const WnPoint &point, RtNat32 code) {
    if (!view) return 0;
    return RiEntityAction(view, VIEW_MOUSE, (RtInt32)point.x, (RtInt32)point.y, code);
}

// Does nothing without a view. The status of the request is not passed on, which is why the redraw
// methods below return 0.
void update(RtEntity *view, RtNat32 mode) {
    if (view) RiEntityAction(view, VIEW_UPDATE, mode);
}

// Hands the update to the framework's render control.
void renderThroughFramework(RtEntity *view, RtNat32 mode) {
    RcApplication *app = RfApp();
    if (!view || !app) return;
    // Style and view have to be set before RenderExecute, which is given the mode alone. Without a
    // framework application nothing is drawn, as there is no fallback to a direct update.
    app->SetRenderProgressStyle(RI_PROGRESS_NONE);
    app->SetRenderSessionView(view);
    app->RenderExecute(mode);
}

} // namespace

RtStatus RcExStdSessionView::LButtonDown(const WnPoint &point) { return mouseEvent(m_entity, point, MOUSE_DOWN); }
RtStatus RcExStdSessionView::LButtonUp(const WnPoint &point) { return mouseEvent(m_entity, point, MOUSE_UP); }
RtStatus RcExStdSessionView::MouseMove(const WnPoint &point) { return mouseEvent(m_entity, point, MOUSE_MOVE); }

// This and the redraws that follow send the request to the kernel view from the calling thread.
// The framework variant further down replaces them with its own.
RtStatus RcExStdSessionView::Repaint() {
    update(m_entity, UPDATE_REPAINT);
    return 0;
}
RtStatus RcExStdSessionView::RedrawStandard() {
    update(m_entity, UPDATE_STANDARD);
    return 0;
}
RtStatus RcExStdSessionView::RedrawRefresh() {
    update(m_entity, UPDATE_REFRESH);
    return 0;
}
// The argument is unused here; it is there for the signature that Redraw calls with 0.
RtStatus RcExStdSessionView::RedrawAuto(int32_t) {
    update(m_entity, UPDATE_AUTO);
    return 0;
}
RtStatus RcExStdSessionView::RedrawActive() {
    update(m_entity, UPDATE_ACTIVE);
    return 0;
}

// ---------------------------------------------------------------- MFC layer

RcExMFCSessionView::~RcExMFCSessionView() = default;

// ---------------------------------------------------------------- GUIFW layer

RcExGUIFWSessionView::~RcExGUIFWSessionView() = default;

// Goes straight to the kernel view and not through the render control. While the renderer is busy
// the request is dropped, not queued, and without a framework application it goes ahead.
RtStatus RcExGUIFWSessionView::Repaint() {
    // The kept picture is not touched while the render thread works on it.
    RcApplication *app = RfApp();
    if (m_entity && !(app && app->IsRendererBusy())) update(m_entity, UPDATE_REPAINT);
    return 0;
}
RtStatus RcExGUIFWSessionView::RedrawStandard() {
    renderThroughFramework(m_entity, UPDATE_STANDARD);
    return 0;
}
// Uses a mode of its own, 18, where the direct version sends UPDATE_REFRESH.
RtStatus RcExGUIFWSessionView::RedrawRefresh() {
    renderThroughFramework(m_entity, UPDATE_REFRESH_REDISPLAY);
    return 0;
}
// As in the direct version, the argument has no effect.
RtStatus RcExGUIFWSessionView::RedrawAuto(int32_t) {
    renderThroughFramework(m_entity, UPDATE_AUTO);
    return 0;
}
RtStatus RcExGUIFWSessionView::RedrawActive() {
    renderThroughFramework(m_entity, UPDATE_ACTIVE);
    return 0;
}

// ---------------------------------------------------------------- the session view

RcExSessionView::~RcExSessionView() = default;
