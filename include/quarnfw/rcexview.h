/*
 * rcexview.h - the render view, the interface of everything that shows a
 * session view (the session-view wrapper, and the managers' render window
 * and preview widget): redraws in the four update modes and up to ten mouse
 * actions run on a click; and the session-view wrapper, which holds one
 * kernel session view with the window or file it draws into, its size,
 * offsets, driver and camera, and passes mouse events to the kernel.
 *
 * Layers of the wrapper: RcExStdSessionView (redraws by direct kernel
 * actions in the calling thread), RcExMFCSessionView, RcExGUIFWSessionView
 * (redraws through the framework's render control) and RcExSessionView.
 * The wrapper never destroys its kernel session view (the session does,
 * when asked).
 */
#ifndef QUARN_RCEXVIEW_H
#define QUARN_RCEXVIEW_H

#include <cstdint>
#include <cstdio>

#include "quarnfw/rcexentity.h"
#include "quarnwin.h"

class RcExSession;
class RcExSessionView;
class RcExMouseAction;

class RC_API RcExRenderView : public virtual RcExBase {
public:
    enum RcExRenderViewRedrawType : int32_t { REDRAW_NONE = 0, REDRAW_ACTIVE = 1, REDRAW_AUTO = 2, REDRAW_STANDARD = 3 };
    // The most mouse actions a render view holds.
    static constexpr unsigned MAX_MOUSE_ACTIONS = 10;

    virtual RtEntity *GetRtSessionView() = 0;
    virtual RtStatus Repaint() = 0;
    virtual RtStatus RedrawStandard() = 0;
    virtual RtStatus RedrawRefresh() = 0;
    virtual RtStatus RedrawAuto(int32_t argument) = 0;
    virtual RtStatus RedrawActive() = 0;

    // Takes over the actions (the array stays the caller's); a null array
    // or a count of 0 keeps the actions held.
    RtStatus SetMouseActions(RcExMouseAction **actions, unsigned count);
    unsigned GetMouseActionCount() const { return m_mouseActionCount; }
    RcExMouseAction *GetMouseAction(unsigned index) const {
        return index < m_mouseActionCount ? m_mouseActions[index] : nullptr;
    }
    RtStatus ProcessMouseActions(int32_t x, int32_t y);
    int IsViewingPreviewGeometry();
    RtStatus Redraw(int32_t type, RtEntity *entity);
    static int32_t GetRedrawTypeFromEntity(RtEntity *entity);

protected:
    RcExRenderView() = default;
    RcExRenderView(const RcExRenderView &) = delete;
    RcExRenderView &operator=(const RcExRenderView &) = delete;
    ~RcExRenderView() override;

private:
    RcExMouseAction *m_mouseActions[MAX_MOUSE_ACTIONS] = {};
    unsigned m_mouseActionCount = 0;
};

class RC_API RcExStdSessionView : public RcExEntity, public RcExRenderView {
public:
    ~RcExStdSessionView() override;

    RtStatus SetEntity(RtEntity *entity) override;

    // A pinhole view from (-1, 1, 1) to the origin, up (-1, 0, 0), 60
    // degrees, on the window display device of the session; null when
    // refused.
    static RtEntity *CreateDefaultSessionViewEntity(RcExSession *session);
    static RcExSessionView *AsSessionView(RcExStdSessionView *view);
    RcExRenderView *AsRenderView() { return this; }

    RcExSessionView *GetNext() const { return m_next; }
    void SetNext(RcExSessionView *next) { m_next = next; }

    RtEntity *GetRtSessionView() override { return m_entity; }
    void *GetView();
    RtStatus SetView(void *view);
    WnWindow GetHWND();
    FILE *GetFilePtr();
    RtStatus SetHWND(WnWindow window);
    RtStatus SetFilePtr(FILE *file);
    RtStatus SetDriver(void *driver);   // always 2
    void *GetDriver();
    RtStatus SetWidth(uint32_t value);
    RtStatus SetHeight(uint32_t value);
    RtStatus SetDeviceWidth(uint32_t value);
    RtStatus SetDeviceHeight(uint32_t value);
    RtStatus SetXOffset(uint32_t value);
    RtStatus SetYOffset(uint32_t value);
    uint32_t GetWidth();
    uint32_t GetHeight();
    uint32_t GetDeviceWidth();
    uint32_t GetDeviceHeight();
    uint32_t GetXOffset();
    uint32_t GetYOffset();
    uint32_t GetSessionViewFlags();
    RtStatus SetSessionViewFlags(uint32_t flags);
    RtStatus ResizeSessionView();
    RtStatus SetSessionViewCurrent();
    RtStatus LButtonDown(const WnPoint &point);
    RtStatus LButtonUp(const WnPoint &point);
    RtStatus MouseMove(const WnPoint &point);

    RtStatus Repaint() override;
    RtStatus RedrawStandard() override;
    RtStatus RedrawRefresh() override;
    RtStatus RedrawAuto(int32_t argument) override;
    RtStatus RedrawActive() override;

protected:
    explicit RcExStdSessionView(RtEntity *sessionView);

private:
    RcExSessionView *m_next = nullptr;
};

class RC_API RcExMFCSessionView : public RcExStdSessionView {
public:
    ~RcExMFCSessionView() override;

protected:
    explicit RcExMFCSessionView(RtEntity *sessionView) : RcExStdSessionView(sessionView) {}
};

class RC_API RcExGUIFWSessionView : public RcExMFCSessionView {
public:
    ~RcExGUIFWSessionView() override;
    RtStatus Repaint() override;
    RtStatus RedrawStandard() override;
    RtStatus RedrawRefresh() override;
    RtStatus RedrawAuto(int32_t argument) override;
    RtStatus RedrawActive() override;

protected:
    explicit RcExGUIFWSessionView(RtEntity *sessionView) : RcExMFCSessionView(sessionView) {}
};

class RC_API RcExSessionView : public RcExGUIFWSessionView {
public:
    explicit RcExSessionView(RtEntity *sessionView) : RcExGUIFWSessionView(sessionView) {}
    ~RcExSessionView() override;
};

#endif
