// rcpreviewwnd.cpp - the preview engine: a private session view rendered
// into the preview control's window, its cameras, output size, mouse
// gestures and repaints.

#include <cstdlib>

#include "quarn/riogldrv.h"
#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfpreviewctl.h"
#include "quarnfw/rftoolbar.h"

namespace {

// Session variables.
constexpr RtNat32 PVW_SESSION_CURRENT_VIEW = 0xC0880Bu, PVW_SESSION_VIEW_DIRECTION = 0xC08012u;
// Session-view actions.
constexpr RtNat32 PVW_UPDATE = 0xB08001u, PVW_MOUSE_EVENT = 0xB08002u, PVW_SHOW_OBJECT = 0xB08003u,
                  PVW_APPLY_CURRENT = 0xB08004u;
// Session-view variables.
constexpr RtNat32 PVW_REPAINTABLE = 0xB00025u, PVW_KERNEL_VIEW = 0xB00027u, PVW_ACTIVE_STATE = 0xB00039u,
                  PVW_STYLE = 0xB0800Bu, PVW_VIEW = 0xB0800Du, PVW_STANDARD_METHOD = 0xB08014u,
                  PVW_OUTPUT_WIDTH = 0xB08015u, PVW_OUTPUT_HEIGHT = 0xB08016u, PVW_MOUSE_MODE = 0xB08019u,
                  PVW_WINDOW_WIDTH = 0xB0801Du, PVW_WINDOW_HEIGHT = 0xB0801Eu, PVW_ACTIVE_METHOD = 0xB08021u,
                  PVW_AUTO_METHOD = 0xB08022u, PVW_UPDATE_BITS = 0xB08024u;
// Flag-word updates: bit 30 adds the bits, bit 31 clears them.
constexpr RtNat32 PVW_ADD = 0x40000000u, PVW_CLEAR = 0x80000000u;
// SetSessionView sets bit 0x1 on the own session view while a foreign one is in use,
// SetPreviewObject sets 0x4 for objects drawn with the object camera, and SetViewSize decides
// 0x800.
constexpr RtNat32 PVW_STYLE_SHARED = 0x1u, PVW_STYLE_OBJECT = 0x4u, PVW_STYLE_BIT11 = 0x800u;
// The kernel control whose bit 0x20 centres a drag rectangle on its start.
constexpr RtControlId PVW_INTERACTION_FLAGS = 0x170032u;
// CreateSessionView answers this when it ends up without any session view to set up.
constexpr RtStatus PVW_NO_VIEW = 0x40000006u;
constexpr uint32_t PVW_CHILD_UPDATE = 0xC0009u, PVW_VIEW_CHANGED = 0x100000u;
// Timer id 1 belongs to the repaint retry; OnTimer forwards every other id to the OpenGL redraw
// handler.
constexpr uintptr_t PVW_RETRY_TIMER = 1;
// OnTimer paints on the third tick, so a waiting repaint is tried about every 300 ms.
constexpr uint32_t PVW_RETRY_MS = 100;
// Tested per axis and inclusive: a pointer 3 pixels from the press still counts as a click, 4
// pixels makes it a drag.
constexpr int PVW_THRESHOLD = 3;

// These objects use the model camera slot, all others the object camera slot.
bool pvwSceneObject(uint32_t object) { return object == 0 || object == 253 || object == 254; }

// The value is cleared before the read, so a caller that ignores the result finds 0 or null after
// a failure. Paint and OnLButtonUp rely on that.
bool pvwRead(RtEntity *entity, RtNat32 id, RtData *value) {
    *value = RtData{};
    return entity && RiEntityGetVariable(entity, id, value) == 0;
}

// A null entity answers 0, like a successful write, so callers without a session view need no
// test. Where success decides who owns something, as in setSessionViewView, the caller must test
// first.
RtStatus pvwWrite(RtEntity *entity, RtNat32 id, RtType type, uintptr_t word) {
    if (!entity) return 0;
    RtData value{};
    value.type = type;
    // Pointers and functions keep the full word; every other type is cut to its low 32 bits.
    if (type == RI_TYPE_GENERICPTR) value.u.ptr = reinterpret_cast<void *>(word);
    else if (type == RI_TYPE_FUNC) value.u.func = reinterpret_cast<RtFunc>(word);
    else value.u.n32 = (RtNat32)word;
    return RiEntitySetVariable(entity, id, &value);
}

// The update carries its own add or clear bit: PVW_ADD | PVW_STYLE_OBJECT, for instance, is
// 0x40000004.
RtStatus pvwStyle(RtEntity *entity, RtNat32 update) { return pvwWrite(entity, PVW_STYLE, RI_TYPE_BITFIELD, update); }

// Reduced to exactly 0x80 or 0, so that OnMouseMove can compare a fresh reading with the state
// stored at the press; the raw key state has other bits that would differ.
int pvwKeyDown(int key) { return WnGetKeyState(key) < 0 ? 0x80 : 0; }

// The cursor of a mouse action while it drags; null for actions without.
WnCursor pvwCursorOf(uint32_t action) {
    uintptr_t resource = 0;
    switch (action) {
    case 1: case 17: resource = 509; break;
    case 3: case 16: resource = 508; break;
    case 5: case 18: resource = 510; break;
    case 12: resource = 552; break;
    case 2: case 4: case 6: case 7: case 8: case 9: case 10: case 13:
        return WnLoadCursor(nullptr, WN_IDC_SIZEALL);
    default: return nullptr;
    }
    WnCursor cursor = WnLoadCursor(RfGetHINSTANCE(), resource);
    // A library cursor that cannot be loaded gives way to the system's size-all cursor, so these
    // actions still change the pointer.
    return cursor ? cursor : WnLoadCursor(nullptr, WN_IDC_SIZEALL);
}

} // namespace

// ---------------------------------------------------------------- lifecycle

RcPreviewWindow *RcPreviewWindow::Create(RcRenderer *renderer, WcWnd *window, RtDriver *driver) {
    auto *engine = new RcPreviewWindow;
    if (!engine) return nullptr;
    // These three must be set before InitialiseViews, which goes on to create the session view
    // from the driver and the window and asks the renderer whether it is busy.
    engine->m_renderer = renderer;
    engine->m_window = window;
    engine->m_driver = driver;
    if (window && window->m_hWnd) window->ModifyStyle(0, WN_WS_CLIPSIBLINGS | WN_WS_CLIPCHILDREN);
    engine->InitialiseViews();
    // The window keeps a plain pointer to the engine, which Destroy takes back.
    if (WnWindow w = engine->windowHandle()) WnSetWindowUserData(w, reinterpret_cast<intptr_t>(engine));
    return engine;
}

// The destructor is defaulted, so the session view and the cameras are released here, and so is
// the timer. The engine object itself is not deleted.
void RcPreviewWindow::Destroy() {
    if (WnWindow w = windowHandle()) {
        // Cleared only while it still names this engine, so that another engine attached to the
        // same window since then keeps its entry.
        if (WnGetWindowUserData(w) == reinterpret_cast<intptr_t>(this)) WnSetWindowUserData(w, 0);
        stopRetryTimer();
    }
    if (m_ownSessionView) {
        // m_sessionView may instead be one borrowed through SetSessionView; that one is not
        // destroyed here.
        if (m_sessionView == m_ownSessionView) m_sessionView = nullptr;
        RiEntityDestroy(m_ownSessionView);
        m_ownSessionView = nullptr;
    }
    viewDestroy(m_modelView);
    // Both slots can hold the same handle, as InitialiseViews leaves them, and it must be
    // destroyed once only.
    if (m_objectView != m_modelView) viewDestroy(m_objectView);
    m_modelView = m_objectView = nullptr;
}

RcPreviewWindow::~RcPreviewWindow() = default;

WnWindow RcPreviewWindow::windowHandle() const { return m_window ? m_window->m_hWnd : nullptr; }

// Predefined views are small numbers in place of a pointer. They are passed on uncopied, and
// viewDestroy skips them by the same comparison.
RtView RcPreviewWindow::viewCopy(RtView view) {
    if ((uintptr_t)view <= RC_PREVIEW_PREDEFINED_VIEWS) return view;
    return RiViewCopy(view);
}

void RcPreviewWindow::viewDestroy(RtView view) {
    if ((uintptr_t)view > RC_PREVIEW_PREDEFINED_VIEWS) RiViewDestroy(view);
}

// The copy is made first, so a failed copy leaves the slot with its old camera.
void RcPreviewWindow::replaceView(int model, RtView view) {
    RtView copy = viewCopy(view);
    if (!copy) return;
    RtView &slot = model ? m_modelView : m_objectView;
    const RtView other = model ? m_objectView : m_modelView;
    const RtView old = slot;
    slot = copy;
    // The old camera goes only when the other slot does not use it. After InitialiseViews both
    // hold V; replacing the object camera by C leaves V alive for the model slot.
    if (old != other && old != copy) viewDestroy(old);
}

// A null view is written as a null camera, while a view that cannot be copied changes nothing.
void RcPreviewWindow::setSessionViewView(RtView view) {
    if (!m_sessionView) return;
    RtView copy = view ? viewCopy(view) : nullptr;
    if (view && !copy) return;
    // When copy equals view it is a predefined handle or null, and there is nothing to give back.
    if (pvwWrite(m_sessionView, PVW_VIEW, RI_TYPE_GENERICPTR, (uintptr_t)copy) != 0 && copy != view)
        viewDestroy(copy);   // refused: the copy stays ours
}

// ------------------------------------------------------------------- views

RtStatus RcPreviewWindow::InitialiseViews() {
    // The first camera is a copy of the one in the session's current view; without such a view,
    // camera or copy a new one is created. Both slots start out sharing it.
    RtView view = nullptr;
    RtData current{}, camera{};
    if (pvwRead(RiSessionGet(), PVW_SESSION_CURRENT_VIEW, &current) && current.u.ptr &&
        pvwRead(static_cast<RtEntity *>(current.u.ptr), PVW_VIEW, &camera) && camera.u.ptr)
        view = viewCopy(static_cast<RtView>(camera.u.ptr));
    if (!view) view = RiViewCreate();
    m_modelView = m_objectView = view;
    return CreateSessionView();
}

// While the renderer is still busy after the cancel no new session view is made, and the settings
// below go to the one already held, if there is one.
RtStatus RcPreviewWindow::CreateSessionView() {
    cancelRender();
    if (!rendererBusy()) {
        RtView camera = m_objectView ? viewCopy(m_objectView) : nullptr;
        RtEntity *view = RiEntityCreateSessionView(nullptr, reinterpret_cast<RtEntity *>(1), m_driver,
                                                   windowHandle(), camera);
        // The camera copy is still ours when creation fails. A handle equal to m_objectView was
        // never copied and must stay.
        if (!view && camera != m_objectView) viewDestroy(camera);
        if (view) m_ownSessionView = m_sessionView = view;
    }
    if (!m_sessionView) return PVW_NO_VIEW;
    // With a null camera here, SetPreviewObject below has none to save and leaves both camera
    // slots as they are.
    pvwWrite(m_sessionView, PVW_VIEW, RI_TYPE_GENERICPTR, 0);
    setMouseMode(MouseModeOfAction(m_plainAction));
    SetViewSize();
    pvwWrite(m_sessionView, PVW_ACTIVE_METHOD, RI_TYPE_ENUM, 0x6F0001u);
    pvwWrite(m_sessionView, PVW_AUTO_METHOD, RI_TYPE_ENUM, 0x720005u);
    pvwWrite(m_sessionView, PVW_STANDARD_METHOD, RI_TYPE_ENUM, 0x200001u);
    pvwStyle(m_sessionView, PVW_ADD | PVW_STYLE_OBJECT);
    SetPreviewObject(m_object, 0);
    return 0;
}

// A given session view is borrowed and shown instead of the own one, which is kept; null returns
// to the own one.
void RcPreviewWindow::SetSessionView(RtEntity *sessionView) {
    if (sessionView) {
        m_sessionView = sessionView;
        RtData camera{};
        if (pvwRead(sessionView, PVW_VIEW, &camera) && camera.u.ptr) replaceView(1, static_cast<RtView>(camera.u.ptr));
        pvwStyle(m_ownSessionView, PVW_ADD | PVW_STYLE_SHARED);
    } else {
        m_sessionView = m_ownSessionView;
        // A separate model camera came from the borrowed view or an earlier object change; it is
        // dropped so that both slots share the object camera again.
        if (m_modelView != m_objectView) {
            viewDestroy(m_modelView);
            m_modelView = m_objectView;
        }
        pvwStyle(m_ownSessionView, PVW_CLEAR | PVW_STYLE_SHARED);
    }
    setMouseMode(MouseModeOfAction(m_plainAction));
    // m_sessionView has already been switched, so the camera saved in there is read from the new
    // session view, not from the one just left.
    SetPreviewObject(m_object, 0);
    RefreshUpdateMethod();
}

// Without the pointer Destroy will not destroy that session view.
void RcPreviewWindow::ForgetOwnSessionView() { m_ownSessionView = nullptr; }

RtStatus RcPreviewWindow::SetPreviewObject(uint32_t object, int update) {
    // A render of what is leaving still reads the session view and its
    // camera on the render thread: it stops before they change.
    cancelRender();
    // Keep the camera of what is leaving.
    RtData camera{};
    // The slot is picked by m_object, which must therefore still name the old object; it is
    // assigned only afterwards.
    if (pvwRead(m_sessionView, PVW_VIEW, &camera) && camera.u.ptr)
        replaceView(pvwSceneObject(m_object) ? 1 : 0, static_cast<RtView>(camera.u.ptr));
    m_object = object;
    if (m_sessionView) RiEntityAction(m_sessionView, PVW_SHOW_OBJECT, (RtNat32)4, (RtNat32)object, (RtNat32)0);
    // In this mode a scene object gets a null camera and any other object the object camera.
    // Object 20 changes neither the camera nor the object style bit.
    if (m_useModelView) {
        if (pvwSceneObject(object)) pvwStyle(m_sessionView, PVW_CLEAR | PVW_STYLE_OBJECT);
        if (m_modelView && object != 20) setSessionViewView(pvwSceneObject(object) ? nullptr : m_objectView);
        if (!pvwSceneObject(object) && object != 20) pvwStyle(m_sessionView, PVW_ADD | PVW_STYLE_OBJECT);
    } else if (m_modelView) {
        // The bit is cleared for every object first, so here object 20 ends without it and keeps
        // the camera in place.
        pvwStyle(m_sessionView, PVW_CLEAR | PVW_STYLE_OBJECT);
        if (object != 20) {
            if (pvwSceneObject(object)) {
                pvwStyle(m_sessionView, PVW_CLEAR | PVW_STYLE_OBJECT);
                setSessionViewView(m_modelView);
            } else {
                pvwStyle(m_sessionView, PVW_ADD | PVW_STYLE_OBJECT);
                setSessionViewView(m_objectView);
            }
        }
    }
    // Flags 0 let Update choose the render from the update method.
    return update ? Update(0) : 0;
}

void RcPreviewWindow::UseModelView(int on) {
    if (on == m_useModelView) return;
    m_useModelView = on;
    // The current object is applied again under the new rule, without a render.
    SetPreviewObject(m_object, 0);
}

// ------------------------------------------------------------- rendering

uint32_t RcPreviewWindow::methodFlag() const {
    // The same mapping is written to the kernel by SetUpdateMethod and read back by
    // RefreshUpdateMethod; the three must agree.
    switch (m_updateMethod) {
    case 1: return 0x10;
    case 2: return 0x8;
    default: return 0x1;
    }
}

// When the application works with this renderer, or the engine has none, the application cancels.
// A renderer of the engine's own is cancelled here and waited for, so that the render has stopped
// reading the session view before the caller changes it.
void RcPreviewWindow::cancelRender() {
    RcApplication *app = RfApp();
    if (app && (!m_renderer || app->GetRenderer() == m_renderer)) {
        app->RenderCancel();
    } else if (m_renderer) {
        if (m_renderer->Busy()) {
            m_renderer->Cancel();
            m_renderer->Wait();
        }
    }
}

int RcPreviewWindow::rendererBusy() const { return m_renderer ? m_renderer->Busy() : 0; }

// The low five flag bits choose the work. If none is set, the update method supplies one; any of
// 0x19 starts a render, and other values only repaint. Update(4) thus repaints, whereas 4 with the
// flag of method 0 is 5 and renders.
RtStatus RcPreviewWindow::Update(uint32_t flags) {
    RcApplication *app = RfApp();
    // The metric belongs to the whole application, so its value is saved here and written back at
    // the end on every path, including the one that does nothing.
    const int savedMetric = app ? app->GetMetrics(RC_METRIC_RENDER_IN_CALLER) : 0;
    if (app && m_renderInCallingThread) app->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1);
    RtStatus status = 0;
    bool go = true;
    if ((flags & 0x1Fu) == 0) {
        // Disabling holds back only calls that leave the choice open; a caller naming a bit still
        // gets its render or repaint.
        if (m_updateRenderDisabled) go = false;
        else flags |= methodFlag();
    }
    if (go && (flags & 0x19u)) {
        cancelRender();
        SetViewSize();
        if (m_sessionView && m_object >= 10 && m_object <= 20) {
            RiEntityAction(m_sessionView, PVW_APPLY_CURRENT, (RtNat32)3, (RtEntity *)nullptr, (RtNat32)4);
            RiEntityAction(m_sessionView, PVW_APPLY_CURRENT, (RtNat32)13, (RtEntity *)nullptr, (RtNat32)4);
        }
        // With no renderer, or one still busy after the cancel, nothing is executed and the status
        // stays 0.
        if (m_sessionView && m_renderer && !m_renderer->Busy()) {
            m_renderer->SetSessionView(m_sessionView);
            if (m_progressStyle == RI_PROGRESS_STATUSBAR) {
                // The nearest framework window above with a status bar.
                WcWnd *bar = nullptr;
                for (WcWnd *w = m_window; w && !bar; w = w->GetParent())
                    if (RcBaseWnd *base = RfBaseWndFromWinObject(w)) bar = base->GetStatusBar();
                m_renderer->SetStatusBar(bar);
            } else if (m_progressStyle == RI_PROGRESS_WINDOW) {
                m_renderer->SetProgressHWnd(m_progressWindow);
            }
            m_renderer->SetProgressStyle((RtProgressStyle)m_progressStyle);
            status = m_renderer->Execute(nullptr, 1, flags);
        }
    } else if (go && !rendererBusy()) {
        SetViewSize();
        Paint(0);
    }
    if (app) app->SetMetrics(RC_METRIC_RENDER_IN_CALLER, savedMetric);
    return status;
}

void RcPreviewWindow::stopRetryTimer() {
    if (m_retryTimer && m_window && m_window->m_hWnd) m_window->KillTimer(PVW_RETRY_TIMER);
    m_retryTimer = 0;
    m_retryTicks = 0;
}

// Answers 1 while a repaint waits for the retry timer, otherwise 0. Force passes over the busy and
// repaintable tests, but BeginRepaint can still turn it down.
int RcPreviewWindow::Paint(int force) {
    RtData repaintable{};
    pvwRead(m_sessionView, PVW_REPAINTABLE, &repaintable);
    if ((!rendererBusy() && repaintable.u.n32) || force) {
        // The repaint holds the renderer as a render does; when a render
        // took it meanwhile the repaint waits as a busy one does.
        if (!m_renderer || m_renderer->BeginRepaint(m_sessionView)) {
            // Without a session view of the engine, the session's current view is updated instead.
            if (m_sessionView) {
                RiEntityAction(m_sessionView, PVW_UPDATE, (RtNat32)6);
            } else {
                RtData current{};
                if (pvwRead(RiSessionGet(), PVW_SESSION_CURRENT_VIEW, &current) && current.u.ptr)
                    RiEntityAction(static_cast<RtEntity *>(current.u.ptr), PVW_UPDATE, (RtNat32)4);
            }
            // The whole window is marked as painted; otherwise the system would go on sending
            // WM_PAINT.
            if (WnWindow w = windowHandle()) WnValidateRect(w, nullptr);
            stopRetryTimer();
            if (m_renderer) m_renderer->EndRepaint();
            return 0;
        }
    }
    if (WnGetKeyState(WN_VK_LBUTTON) < 0) {
        // A running timer is not started again, so repeated paints do not push the next tick back.
        if (!m_retryTimer && m_window && m_window->m_hWnd)
            m_retryTimer = m_window->SetTimer(PVW_RETRY_TIMER, PVW_RETRY_MS);
        return 1;
    }
    // Retries run only while the button is held: the next WM_PAINT tries
    // again.
    stopRetryTimer();
    return 0;
}

// The client size goes to the session view as window size. The output size is the fixed size, a
// percentage of the client size or the client size itself; the last two are then fitted to the
// aspect ratio.
RtStatus RcPreviewWindow::SetViewSize() {
    if (!m_sessionView) return 0;
    WnRect client{};
    if (WnWindow w = windowHandle()) WnGetClientRect(w, &client);
    const int w = client.right - client.left, h = client.bottom - client.top;
    pvwWrite(m_sessionView, PVW_WINDOW_WIDTH, RI_TYPE_NAT32, (RtNat32)w);
    pvwWrite(m_sessionView, PVW_WINDOW_HEIGHT, RI_TYPE_NAT32, (RtNat32)h);
    int width = w, height = h;
    bool bit11 = false, fitRatio = false;
    if (m_fixedSize) {
        bit11 = m_bit11 != 0;
        width = m_fixedWidth;
        height = m_fixedHeight;
    } else if (m_percentageSize) {
        bit11 = m_bit11 != 0;
        // Fractions are cut off: 50 percent of 301 gives 150. The lower bound of 1 keeps a small
        // window or percentage from giving an empty output.
        width = (int)(w * m_percentage * 0.01);
        height = (int)(h * m_percentage * 0.01);
        if (width < 1) width = 1;
        if (height < 1) height = 1;
        fitRatio = true;
    } else {
        fitRatio = true;
    }
    if (fitRatio && m_aspectRatio != 0) {
        // The largest size of that ratio inside the given one. For 800 by 600, ratio 2 gives 400
        // for the height, which fits; ratio 1 would need 800, so the width becomes 600 instead.
        if (width / m_aspectRatio > height) width = (int)(height * m_aspectRatio);
        else height = (int)(width / m_aspectRatio);
        // A set ratio turns the bit on whatever m_bit11 says.
        bit11 = true;
    }
    pvwStyle(m_sessionView, (bit11 ? PVW_ADD : PVW_CLEAR) | PVW_STYLE_BIT11);
    pvwWrite(m_sessionView, PVW_OUTPUT_WIDTH, RI_TYPE_NAT32, (RtNat32)width);
    pvwWrite(m_sessionView, PVW_OUTPUT_HEIGHT, RI_TYPE_NAT32, (RtNat32)height);
    // The parent hears of each call, even when the sizes came out the same.
    if (m_window && m_window->m_hWnd && WnGetParent(m_window->m_hWnd))
        RfSendGenMsgToParent(m_window, PVW_CHILD_UPDATE, (RtMessageValue)m_sessionView, PVW_VIEW_CHANGED, 0, 0);
    return 0;
}

// --------------------------------------------------------- options

void RcPreviewWindow::SetMouseAction(uint32_t action) {
    // Action 8 lasts for one gesture, after which OnLButtonUp restores the previous action. It is
    // never recorded as previous itself, so choosing it twice still leads back to the action
    // before.
    if (m_plainAction != 8) m_previousPlainAction = m_plainAction;
    m_plainAction = action;
    if (m_sessionView) setMouseMode(MouseModeOfAction(action));
}

uint32_t RcPreviewWindow::MouseModeOfAction(uint32_t action) {
    // Indexed by action. The order is not one to one: action 6 gives mode 7 and action 7 gives
    // mode 6. Actions outside 1 to 18 give mode 1.
    static const uint32_t modes[19] = {1, 1, 2, 3, 4, 5, 7, 6, 8, 9, 10, 1, 12, 13, 22, 21, 14, 16, 15};
    return action >= 1 && action <= 18 ? modes[action] : 1;
}

void RcPreviewWindow::SetSize(int width, int height, int fixed, int bit11) {
    // Only stored here; the output changes at the next SetViewSize. Fixed and percentage sizes
    // exclude each other, so each setter switches the other off.
    m_fixedWidth = width;
    m_fixedHeight = height;
    m_fixedSize = fixed;
    m_bit11 = bit11;
    m_percentageSize = 0;
}

void RcPreviewWindow::SetPercentageSize(int percent, int on, int bit11) {
    m_percentage = percent;
    m_bit11 = bit11;
    m_fixedSize = 0;
    m_percentageSize = on;
}

void RcPreviewWindow::SetAspectRatio(double ratio, int takeFromView) {
    if (!takeFromView) {
        m_aspectRatio = ratio;
        return;
    }
    RtData w{}, h{};
    pvwRead(m_sessionView, PVW_OUTPUT_WIDTH, &w);
    pvwRead(m_sessionView, PVW_OUTPUT_HEIGHT, &h);
    // An output of 800 by 400 gives ratio 2. If either side is 0 or unreadable the ratio becomes
    // 0, which turns the fitting off.
    m_aspectRatio = w.u.n32 && h.u.n32 ? (double)w.u.n32 / (double)h.u.n32 : 0;
}

uint32_t RcPreviewWindow::GetSessionViewStyle() const {
    RtData style{};
    return pvwRead(m_sessionView, PVW_STYLE, &style) ? style.u.n32 : 0;
}

RtStatus RcPreviewWindow::SetSessionViewStyle(uint32_t value) { return pvwStyle(m_sessionView, value); }

RtStatus RcPreviewWindow::SetUpdateMethod(int method) {
    if (method == m_updateMethod) return 0;
    m_updateMethod = method;
    const RtNat32 bits = method == 1 ? 0x10u : method == 2 ? 0x8u : 0x1u;
    return pvwWrite(m_sessionView, PVW_UPDATE_BITS, RI_TYPE_BITFIELD, bits);
}

void RcPreviewWindow::RefreshUpdateMethod() {
    RtData bits{};
    if (!pvwRead(m_sessionView, PVW_UPDATE_BITS, &bits)) return;
    // Bit 0x10 wins when both are set. If the bits cannot be read, the method stays as it was.
    m_updateMethod = (bits.u.n32 & 0x10u) ? 1 : (bits.u.n32 & 0x8u) ? 2 : 0;
}

// --------------------------------------------------------- mouse and keys

uint32_t RcPreviewWindow::chooseAction() const {
    // A one-off action goes before buttons and modifiers until OnLButtonUp or Escape clears it.
    // The modifiers used below are those stored at the press, so the answer does not change in the
    // middle of a gesture.
    if (m_nextAction) return m_nextAction;
    const bool shift = m_shiftState != 0, ctrl = m_ctrlState != 0;
    if (m_rightButton) {
        if (shift && ctrl) return m_rightCtrlShiftAction;
        if (ctrl) return m_rightCtrlAction;
        if (shift) return m_rightShiftAction;
        return m_rightAction;
    }
    if (shift && ctrl) return m_ctrlShiftAction;
    if (ctrl) return m_ctrlAction;
    if (shift) return m_shiftAction;
    return m_plainAction;
}

void RcPreviewWindow::setMouseMode(uint32_t mode) {
    pvwWrite(m_sessionView, PVW_MOUSE_MODE, RI_TYPE_FUNC, mode);
}

// The callers send kind 3 for the press, 1 for a move and 0 for the release.
void RcPreviewWindow::mouseEvent(int x, int y, uint32_t kind) {
    if (m_sessionView) RiEntityAction(m_sessionView, PVW_MOUSE_EVENT, (RtInt32)x, (RtInt32)y, (RtNat32)kind);
}

void RcPreviewWindow::rubberBand(const WnRect *rect) {
    if (!m_window || !m_window->m_hWnd) return;
    WcClientDC dc(m_window);
    static const WnRect empty{};
    const WnSize border{m_bandBorderX, m_bandBorderY};
    // The rectangle shown last is handed over with the new one so that it is erased; a null rect
    // therefore only erases.
    dc.DrawDragRect(rect ? rect : &empty, border, m_bandShown ? &m_band : nullptr, border);
    // A rectangle without width or height counts as not shown, so the next call has nothing to
    // erase.
    if (rect && rect->right > rect->left && rect->bottom > rect->top) {
        m_band = *rect;
        m_bandShown = 1;
    } else {
        m_band = WnRect{};
        m_bandShown = 0;
    }
}

void RcPreviewWindow::OnLButtonDown(int x, int y) {
    if (m_object == 20) return;
    WnWindow w = windowHandle();
    if (w) {
        WnSetCapture(w);
        m_savedFocus = WnSetFocus(w);
    }
    m_savedCursor = nullptr;
    // Both states must be stored before chooseAction, which reads them.
    m_shiftState = pvwKeyDown(WN_VK_SHIFT);
    m_ctrlState = pvwKeyDown(WN_VK_CONTROL);
    m_startX = x;
    m_startY = y;
    m_pressedNotMoved = 1;
    const uint32_t action = chooseAction();
    // Capture and focus are already taken here, and OnLButtonUp gives them back even though no
    // gesture began.
    if (!action) return;
    if (w) WnSetCapture(w);
    m_currentX = x;
    m_currentY = y;
    m_actionInProgress = 1;
    // These actions count as a gesture in progress, but the kernel gets no press event for them.
    if (action > 18 || action == 11) return;
    if (action == 8 || action == 10) {
        m_band = WnRect{};
        m_bandShown = 0;
    }
    m_timerForward = reinterpret_cast<void *>(RiCallBackGet(RI_CALLBACK_OPENGL_DEVICE_REDRAW_TIMER_HANDLE));
    cancelRender();
    // The press event carries no mode, so the mode has to be set before it.
    setMouseMode(MouseModeOfAction(action));
    mouseEvent(x, y, 3);
}

void RcPreviewWindow::OnMouseMove(int x, int y) {
    if (m_object == 20) return;
    if (m_actionInProgress &&
        (pvwKeyDown(WN_VK_SHIFT) != m_shiftState || pvwKeyDown(WN_VK_CONTROL) != m_ctrlState)) {
        // A modifier changed: this gesture ends here and another starts.
        OnLButtonUp(x, y, 1);
        // The release has cleared any one-off action, so the new gesture takes its action from the
        // button and the modifiers now held.
        OnLButtonDown(x, y);
        return;
    }
    const uint32_t action = chooseAction();
    if (action == 0 || action == 11 || !m_actionInProgress) {
        if (action == 9) WnSetCursor(WnLoadCursor(nullptr, WN_IDC_CROSS));
        return;
    }
    cancelRender();
    if (m_pressedNotMoved) {
        if (std::abs(x - m_startX) <= PVW_THRESHOLD && std::abs(y - m_startY) <= PVW_THRESHOLD) return;
        // Once past the threshold the gesture stays a drag, even if the pointer returns to its
        // start.
        m_pressedNotMoved = 0;
        if (WnCursor cursor = pvwCursorOf(action)) {
            WnCursor previous = WnSetCursor(cursor);
            // Only the first cursor is kept, since that is the one to restore at the end.
            if (!m_savedCursor) m_savedCursor = previous;
        }
        // For these two the move that crosses the threshold sends no event; the moves after it do.
        if (action == 14 || action == 15) return;
    }
    mouseEvent(x, y, 1);
    if (RcApplication *app = RfApp()) app->EntityChanged(m_sessionView, PVW_VIEW_CHANGED);
    if (action == 8 || action == 9 || action == 10) {
        const int dx = x - m_startX, dy = y - m_startY;
        RtData flags{};
        WnRect rect;
        // For a press at (100,100) and the pointer at (120,90), the centred rectangle runs from
        // (80,90) to (120,110), the other from (100,90) to (120,100).
        if (RiControlGet(PVW_INTERACTION_FLAGS, &flags) == 0 && (flags.u.n32 & 0x20u)) {
            rect = {m_startX - std::abs(dx), m_startY - std::abs(dy), m_startX + std::abs(dx), m_startY + std::abs(dy)};
        } else {
            rect = {x < m_startX ? x : m_startX, y < m_startY ? y : m_startY, x < m_startX ? m_startX : x,
                    y < m_startY ? m_startY : y};
        }
        rubberBand(&rect);
        return;
    }
    if (!m_activeUpdate || (x == m_currentX && y == m_currentY)) return;
    // The last point rendered during the drag; OnLButtonUp compares the release point with it to
    // see whether another render is due.
    m_currentX = x;
    m_currentY = y;
    Update(8);
}

// Also runs without a gesture in progress: the session's view direction is still updated, and
// focus and capture are given back. The result is 1 for a click, else 0.
int RcPreviewWindow::OnLButtonUp(int x, int y, int allowClick) {
    // The direction the camera looks in, for the session.
    RtData kernelView{};
    if (pvwRead(m_sessionView, PVW_KERNEL_VIEW, &kernelView) && kernelView.u.ptr) {
        RtPoint from{}, to{};
        RtVector up{};
        RtEnum projection = 0;
        RtDouble dimension = 0;
        if (RiViewGetPinhole(static_cast<RtView>(kernelView.u.ptr), from, to, up, &projection, &dimension) == 0) {
            RtData direction{};
            direction.type = RI_TYPE_DOUBLEVECTOR;
            for (int i = 0; i < 3; ++i) direction.u.dv[i] = (RtDouble)to[i] - (RtDouble)from[i];
            if (RtEntity *session = RiSessionGet()) RiEntitySetVariable(session, PVW_SESSION_VIEW_DIRECTION, &direction);
        }
    }
    int answer = 0;
    if (m_actionInProgress) {
        cancelRender();
        if (m_bandShown) rubberBand(nullptr);
        WnReleaseCapture();
        m_actionInProgress = 0;
        if (m_savedCursor) {
            WnSetCursor(m_savedCursor);
            m_savedCursor = nullptr;
        }
        // Asked again with the stored modifiers, so m_nextAction and m_rightButton must not be
        // cleared before this.
        const uint32_t action = chooseAction();
        if (action == 8) SetMouseAction(m_previousPlainAction);
        if (!allowClick && m_pressedNotMoved) setMouseMode(0);
        mouseEvent(x, y, 0);
        setMouseMode(0);
        // Renders after the gesture; with update rendering disabled none, and
        // no click is reported either.
        const bool renders = allowClick || !m_pressedNotMoved;
        if (renders && !m_updateRenderDisabled) {
            // Measured from the last rendered point, not from the press: a drag with active update
            // that ends where it last rendered counts as not moved.
            const bool moved = x != m_currentX || y != m_currentY;
            uint32_t render = 0;
            if ((action != 9 && moved) || action == 8 || action == 10) {
                render = methodFlag() | 4;
            } else if (action == 9) {
                if (!moved) render = 4;
            } else if (m_activeUpdate) {
                RtData bits{}, active{};
                pvwRead(m_sessionView, PVW_UPDATE_BITS, &bits);
                pvwRead(m_sessionView, PVW_ACTIVE_STATE, &active);
                if (!((bits.u.n32 & 0x8u) && (active.u.n32 & 0x1u))) render = methodFlag() | 4;
            }
            if (render) Update(render);
        }
        // A click (the mouse never passed the threshold) answers 1, also when
        // the caller handles clicks itself and so asked for no detection.
        if (m_pressedNotMoved && !(renders && m_updateRenderDisabled)) {
            answer = 1;
            // The click is replayed as a press and release at the start point in mode 9, followed
            // by a repaint without a render.
            if (m_leftClickAction == 9) {
                setMouseMode(9);
                mouseEvent(m_startX, m_startY, 3);
                mouseEvent(m_startX, m_startY, 0);
                Update(4);
            }
        }
    }
    // The window that had the focus may have been destroyed during the gesture.
    if (m_savedFocus && WnIsWindow(m_savedFocus)) WnSetFocus(m_savedFocus);
    m_savedFocus = nullptr;
    WnReleaseCapture();
    m_nextAction = 0;
    return answer;
}

void RcPreviewWindow::OnRButtonDown(int x, int y) {
    m_rightButton = 1;
    OnLButtonDown(x, y);
}

void RcPreviewWindow::OnRButtonUp(int x, int y) {
    OnLButtonUp(x, y, 1);
    // Cleared after the release, because chooseAction in there must still pick the right button's
    // action.
    m_rightButton = 0;
}

void RcPreviewWindow::OnKeyDown(unsigned key) {
    // Escape ends the gesture without a render and sends the kernel no release. Focus and capture
    // stay as they are until the button comes up.
    if (key != WN_VK_ESCAPE || !m_actionInProgress || !chooseAction()) return;
    if (m_bandShown) rubberBand(nullptr);
    m_nextAction = 0;
    m_actionInProgress = 0;
    if (m_savedCursor) {
        WnSetCursor(m_savedCursor);
        m_savedCursor = nullptr;
    }
}

void RcPreviewWindow::OnTimer(uintptr_t timerId) {
    if (timerId == PVW_RETRY_TIMER) {
        // A tick that arrives after the timer was stopped is ignored.
        if (m_retryTimer && ++m_retryTicks >= 3) {
            m_retryTicks = 0;
            Paint(0);
        }
        return;
    }
    if (m_timerForward)
        reinterpret_cast<RtOpenGLRedrawTimerHandle>(m_timerForward)(windowHandle(), (RtNat32)timerId);
}
