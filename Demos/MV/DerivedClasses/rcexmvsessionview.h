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
 * The view is also where a drop zone over the host window is made and
 * resized (CreateDropZone at creation, ResizeDropZone at every render). The
 * framework has no drop-zone widget yet, so no drop zone is made: the two
 * calls are the places where it will be.
 *
 * RcExMVMouseActionSelect is the click action of that drop zone: a select
 * at the click that also makes the selected primitive's material, texture
 * space and radiosity reference the session's current ones.
 *
 * User-interface thread only.
 */
#ifndef QUARN_DEMOS_MV_RCEXMVSESSIONVIEW_H
#define QUARN_DEMOS_MV_RCEXMVSESSIONVIEW_H

#include "quarn/ra.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexview.h"

class RA_API RcExMVSessionView : public RcExSessionView {
public:
    explicit RcExMVSessionView(RtEntity *sessionView) : RcExSessionView(sessionView) {}
    ~RcExMVSessionView() override;

    // Down-cast; null for a null pointer or another class.
    static RcExMVSessionView *AsMVSessionView(RcExStdSessionView *view);

    // Makes the standard, automatic and active styles and sets each as the
    // view's render style of its update method; then automatic becomes the
    // view's default update method. A style whose interface shader or
    // entity cannot be made is left null; the others are still made.
    void CreateRenderStyles();
    // The drop zone over the host window; 2 when none can be made (always,
    // while the framework has no drop-zone widget).
    RtStatus CreateDropZone();
    // Fits the drop zone to the host window; always 0.
    RtStatus ResizeDropZone();

    RtEntity *GetAutomaticRenderStyle() const { return m_automaticStyle; }
    RtEntity *GetStandardRenderStyle() const { return m_standardStyle; }
    RtEntity *GetActiveRenderStyle() const { return m_activeStyle; }

private:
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
