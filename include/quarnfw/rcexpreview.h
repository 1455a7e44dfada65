/*
 * rcexpreview.h - rendered views of the application layer and the drop
 * zone that lies over them.
 *
 * RcExDropZone is the drop target over a render view: the drop-zone widget
 * (kind 16) reports drags and drops of kernel entities to it. While an
 * entity is dragged over the view it runs the zone's mouse actions at the
 * cursor, so that the primitive under it is highlighted; a drop hands the
 * entity, the last drag position and the drag-drop mode's action flags to
 * the current session's default drop handling, clears the selection and
 * redraws the view in the mode the entity needs.
 *
 * RcExWidgetPreview is the preview widget (kind 7) that is also a render
 * view and carries such a drop zone next to its window; a click in it runs
 * the render view's mouse actions. RcExRenderWindow is a container widget
 * holding one of them, with the view's tool bars on request; it is a
 * render view too, so connectors, drop zones and managers redraw it
 * without knowing the preview.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCEXPREVIEW_H
#define QUARN_RCEXPREVIEW_H

#include <cstdint>

#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexoptions.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexview.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"

class RC_API RcExDropZone : public RcWidgetDropZone {
public:
    // The most mouse actions a zone holds.
    static constexpr unsigned MAX_MOUSE_ACTIONS = 10;

    // Makes the zone's "Dummy Directory" (all entities); own mode with
    // highlighting on and action 0, not in use.
    explicit RcExDropZone(RcExRenderView *view = nullptr);
    // Destroys the directory, then deletes the mouse actions.
    ~RcExDropZone() override;
    RcExDropZone(const RcExDropZone &) = delete;
    RcExDropZone &operator=(const RcExDropZone &) = delete;

    void SetRenderView(RcExRenderView *view) { m_renderView = view; }
    RcExRenderView *GetRenderView() const { return m_renderView; }
    // The zone's own mode, also while the application options' applies.
    RcExEntityDragDropMode *GetDragDropMode() { return &m_ownMode; }
    // Copies the mode's values and uses them; null: the application
    // options' mode applies again.
    void SetDragDropMode(RcExEntityDragDropMode *mode);
    // The mode in force: the own one when set, else the options' one.
    RcExEntityDragDropMode *EffectiveDragDropMode();
    WnPoint GetLastPoint() const { return m_lastPoint; }
    RtEntity *GetDragTarget() const { return m_dragTarget; }

    // Takes ownership of the actions (at most 10); a null array or a count
    // of 0 keeps the actions held. 0; more than 10 are refused (0x40000002):
    // they stay the caller's and the held ones are kept.
    RtStatus SetMouseActions(RcExMouseAction **actions, unsigned count);
    unsigned GetMouseActionCount() const { return m_mouseActionCount; }
    RtStatus ProcessMouseActions(int32_t x, int32_t y);
    // Drop effect (1 copy, 2 move, 4 link) to entity action flags: link 4,
    // else move 1, else copy 2, else 0.
    static uint32_t EntityActionFromDropType(unsigned dropType);

    // The drag target answers the zone's directory. An enter records the
    // point; the actions run there at the first move over the zone (at that
    // point or another) or, when the drop comes first, at the drop. Without
    // a render view a drag highlights nothing and a drop of an entity is
    // refused (0x40000002) without reaching the session.
    RtEntity *DZHDragEnter(WnPoint point) override;
    RtStatus DZHDragLeave() override;
    RtEntity *DZHInDragDrop(WnPoint point) override;
    RtStatus DZHDropEntity(RtEntity *target, RtEntity *entity, unsigned dropType) override;
    // Selects at the point as a click would; 0.
    virtual RtStatus DoSelectionHighlight(RcExSelectionMode *mode, WnPoint point);

private:
    int m_ownModeInUse = 0;
    RcExEntityDragDropMode m_ownMode{0};
    RcExRenderView *m_renderView = nullptr;
    WnPoint m_lastPoint{0, 0};
    RtEntity *m_dragTarget = nullptr;
    RcExMouseAction *m_mouseActions[MAX_MOUSE_ACTIONS] = {};
    unsigned m_mouseActionCount = 0;
    // A drag entered at the last point and nothing has run there yet: the
    // window tells the dragged kind only after asking the zone at the enter.
    int m_enterPending = 0;
};

class RC_API RcExWidgetPreview : public RcWidgetPreview, public RcExRenderView {
public:
    RC_KERNEL_ALLOCATION
    RcExWidgetPreview();
    ~RcExWidgetPreview() override;

    // The preview window configured for the application (session-view
    // style bits 2 and 3, menu, preview geometry 11, active update, shift
    // action 1, object camera, fit to window, no progress), then the drop
    // zone's window beside it (same parent, style 0x261) serving this view.
    // Answers the preview's failure, else the drop zone's status.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;

    // A zone from outside replaces the embedded one for good (its window
    // goes); made at once when the preview has its window. Null changes
    // nothing. 0.
    RtStatus SetDropZone(RcExDropZone *zone);
    RcExDropZone *GetDropZone() { return m_externalZone ? m_externalZone : &m_embeddedZone; }
    // Adds (on) or clears the bits of the session-view style.
    RtStatus ModifySessionViewStyle(uint32_t bits, int on);

    RtEntity *GetRtSessionView() override;
    RtStatus Repaint() override;
    RtStatus RedrawStandard() override;
    RtStatus RedrawRefresh() override;
    RtStatus RedrawAuto(int32_t argument) override;
    RtStatus RedrawActive() override;

    unsigned OnMouseMove(int x, int y) override;
    unsigned OnLButtonDown(int x, int y) override;
    unsigned OnLButtonUp(int x, int y) override;
    int OnClickEventWillHandleAll(int x, int y) override;
    unsigned OnClickEvent(int x, int y) override;

private:
    RtStatus refresh(uint32_t flags, uint32_t value);
    RcExDropZone m_embeddedZone;
    RcExDropZone *m_externalZone = nullptr;
};

class RC_API RcExRenderWindow : public RcWidgetCWndContainer, public RcExRenderView {
public:
    RC_KERNEL_ALLOCATION
    RcExRenderWindow();
    ~RcExRenderWindow() override;

    // The container (style | 0x50000), then the preview laid out in it with
    // its drop zone bound. Answers the first failure, else the OR of the
    // layout statuses and CustomiseWidgets.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;
    // A preview made when there is none or the one held is gone; 0x40000002
    // when none can be made or its window exists already.
    virtual RtStatus CreatePreview();
    // Points the preview at the session's scene (preview object 253).
    virtual RtStatus CustomiseWidgets();
    // The preview; null once the framework has destroyed it.
    RcExWidgetPreview *GetPreview() const;
    operator RcExRenderView *() { return this; }

    RtEntity *GetRtSessionView() override;
    RtStatus Repaint() override;
    RtStatus RedrawStandard() override;
    RtStatus RedrawRefresh() override;
    RtStatus RedrawAuto(int32_t argument) override;
    RtStatus RedrawActive() override;

    // Fills the parent window; 2 without window.
    RtStatus ReSizeToParent();
    // Hands the zone to the preview and binds it in the container; 0.
    using RcWidgetContainer::SetDropZone;
    RtStatus SetDropZone(RcExDropZone *zone);

    // Tool bars of the view; 0x40000002 when none came back.
    RtStatus CreateStandardPreviewToolBar();   // 558
    RtStatus CreateFullViewToolBar();          // 562
    RtStatus CreateCutdownViewToolBar();       // 562 less 1133, 1125, 1126, 1111
    RtStatus CreatePercentSizeToolBar();       // 570
    RtStatus CreateViewGeomToolBar();          // 573
    RtStatus CreateRadiosityToolBar();         // 584

protected:
    // A new preview; a subclass may supply its own. Null on failure.
    virtual RcExWidgetPreview *NewPreview();

private:
    RtStatus refresh(uint32_t flags, uint32_t value);
    RtStatus toolBar(int id);
    // The preview held, or null once the framework has deleted it (its
    // window went); a preview not yet created is answered as it is.
    RcExWidgetPreview *livePreview();
    RcExWidgetPreview *m_preview = nullptr;
    // 1 once the preview held got its window: from then on the framework
    // owns it (auto-delete), before that this render window does.
    int m_previewCreated = 0;
};

// Writes "Image Resolution = (WxH)", the output size of the render
// window's preview, into the pane of the status bar (nothing without one).
RC_API void RcExShowPreviewResolution(RcExRenderWindow *window, RcStatusBar *bar, unsigned pane);

#endif
