/*
 * rcexmouse.h - mouse actions: what a click on a render view does. A render
 * view holds up to ten and runs each on a click; the named commands replace
 * them. The host derives its own select action from RcExMouseActionSelect.
 */
#ifndef QUARN_RCEXMOUSE_H
#define QUARN_RCEXMOUSE_H

#include <cstdint>

#include "quarnfw/rcexbase.h"
#include "quarnwin.h"

class RcExRenderView;

class RC_API RcExMouseAction : public RcExBase {
public:
    ~RcExMouseAction() override;
    virtual RtStatus ClickAction(RcExRenderView *view, int32_t x, int32_t y) = 0;

protected:
    RcExMouseAction() = default;
};

// Selects with the options' selection mode; with the control-key flag set
// and Ctrl held (and a selection mode whose low 16 bits are 0) it picks with
// mode word 3 instead.
class RC_API RcExMouseActionSelect : public RcExMouseAction {
public:
    explicit RcExMouseActionSelect(int32_t controlKey = 0) : m_controlKey(controlKey) {}
    ~RcExMouseActionSelect() override;
    RtStatus ClickAction(RcExRenderView *view, int32_t x, int32_t y) override;

protected:
    int32_t m_controlKey;
};

// Makes the selection's material, texture space and radiosity reference the
// current session's current entities.
class RC_API RcExMouseActionSetCurrEntity : public RcExMouseAction {
public:
    RcExMouseActionSetCurrEntity() = default;
    ~RcExMouseActionSetCurrEntity() override;
    RtStatus ClickAction(RcExRenderView *view, int32_t x, int32_t y) override;
};

enum IlluminationAtPoint : int32_t {
    RC_EX_ILLUM_TOTAL = 0,
    RC_EX_ILLUM_DIRECT = 1,
    RC_EX_ILLUM_INDIRECT = 2,
    RC_EX_ILLUM_RADIOSITY_GRID = 3
};

// Measures the illuminance at the clicked point, or on a 5 x 5 grid around
// it written to a text file that is then opened for the user.
class RC_API RcExMouseActionIllumAtPoint : public RcExMouseAction {
public:
    explicit RcExMouseActionIllumAtPoint(IlluminationAtPoint kind) : m_kind(kind) {}
    ~RcExMouseActionIllumAtPoint() override;
    RtStatus ClickAction(RcExRenderView *view, int32_t x, int32_t y) override;
    IlluminationAtPoint GetKind() const { return m_kind; }

    static void SetStatusBar(WnWindow statusBar) { m_status_bar = statusBar; }
    static WnWindow GetStatusBar() { return m_status_bar; }

private:
    IlluminationAtPoint m_kind;
    static WnWindow m_status_bar;
};

#endif
