/*
 * rcexmvsessionview.h - the host's session-view wrapper and its select
 * mouse action.
 *
 * RcExMVSessionView is an application-layer session view on one of the
 * host's windows (the window is the kernel session view's device). It
 * gives the view three render styles: a photorealistic style for standard
 * renders, a second photorealistic style for automatic renders (the view's
 * default update method) and a real-time shaded style for active renders.
 * The styles belong to the kernel's entity tree, not to the wrapper.
 *
 * The view also lays a drop zone over the host window (CreateDropZone at
 * creation, ResizeDropZone at every render), so that entities dragged from
 * the library's windows can be dropped on the picture: the zone's window is
 * a transparent child of the host window, made through a window object
 * that only stands for the host window (its procedure stays the host's),
 * and passes the user's input on to the host window.
 *
 * RcExMVDropZone is that drop zone; RcExMVMouseActionSelect is its mouse
 * action: a select at the cursor that also makes the selected primitive's
 * material, texture space and radiosity reference the session's current
 * ones.
 *
 * User-interface thread only.
 */
#ifndef QUARN_DEMOS_MV_RCEXMVSESSIONVIEW_H
#define QUARN_DEMOS_MV_RCEXMVSESSIONVIEW_H

#include <memory>

#include "quarn/ra.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexpreview.h"
#include "quarnfw/rcexview.h"
#include "quarnwincls.h"

class RA_API RcExMVDropZone : public RcExDropZone {
public:
    explicit RcExMVDropZone(RcExRenderView *view = nullptr) : RcExDropZone(view) {}
    ~RcExMVDropZone() override;

    // The widget's window, then one new select action as the zone's only
    // mouse action (whatever the creation answered); answers the creation.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;
};

class RA_API RcExMVSessionView : public RcExSessionView {
public:
    explicit RcExMVSessionView(RtEntity *sessionView) : RcExSessionView(sessionView) {}
    // The drop zone goes first (its window with it), then the object that
    // stood for the host window as its parent.
    ~RcExMVSessionView() override;

    // Down-cast; null for a null pointer or another class.
    static RcExMVSessionView *AsMVSessionView(RcExStdSessionView *view);

    // Makes the standard, automatic and active styles and sets each as the
    // view's render style of its update method; then automatic becomes the
    // view's default update method. A style whose interface shader or
    // entity cannot be made is left null; the others are still made.
    void CreateRenderStyles();
    // The drop zone's window over the host window, serving this view, fitted
    // to the window. 2 without a host window, when the zone has its window
    // already or when another object stands for the host window; a failing
    // creation's status as it came; else 0.
    RtStatus CreateDropZone();
    // Fits the drop zone (when it has its window) to the host window at
    // (0, 0), repainting; always 0.
    RtStatus ResizeDropZone();
    RcExMVDropZone *GetDropZone() { return &m_dropZone; }

    RtEntity *GetAutomaticRenderStyle() const { return m_automaticStyle; }
    RtEntity *GetStandardRenderStyle() const { return m_standardStyle; }
    RtEntity *GetActiveRenderStyle() const { return m_activeStyle; }

private:
    // Stands for the host window as the zone window's parent and covered
    // window, without taking the window over. Held before the zone so that
    // it goes after it.
    std::unique_ptr<WcWnd> m_zoneParent;
    RcExMVDropZone m_dropZone{nullptr};
    RtEntity *m_automaticStyle = nullptr;
    RtEntity *m_standardStyle = nullptr;
    RtEntity *m_activeStyle = nullptr;
};

class RA_API RcExMVMouseActionSelect : public RcExMouseActionSelect {
public:
    explicit RcExMVMouseActionSelect(int32_t controlKey) : RcExMouseActionSelect(controlKey) {}
    ~RcExMVMouseActionSelect() override;

    // Selects at (x, y) as the base action does, then makes the first
    // selected primitive's entities current; 0.
    RtStatus ClickAction(RcExRenderView *view, int32_t x, int32_t y) override;
};

#endif
