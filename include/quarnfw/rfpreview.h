/*
 * rfpreview.h - two widgets built on a plain control window: the drop zone
 * (kind 16), a small window onto which the user drags kernel entities, and
 * the preview (kind 7), a window showing a session view rendered into it.
 *
 * Both hold no options of their own: every option travels to the window as
 * a style change (ModifyStyle: a non-zero argument adds the bit and removes
 * nothing, zero removes it and adds nothing) or as a numbered control
 * (ModifyControl with flag 0), and the setter answers what that call
 * answers. Without a window every setter answers 0x40000082 and raises
 * notice 8029.
 */
#ifndef QUARN_RFPREVIEW_H
#define QUARN_RFPREVIEW_H

#include <cstdint>

#include "quarnfw/rfbase.h"
#include "quarnfw/rfrender.h"
#include "quarnfw/rfpopup.h"
#include "quarnfw/rfwindows.h"
#include "quarnwin.h"

struct view_config;

/* Values the preview control reads; the wrapper passes them unchanged. */
typedef uint32_t RtPreviewMouseAction;
typedef uint32_t RtPreviewScrollEventMode;
typedef uint32_t RtPreviewUpdateMethod;
/* 0 no tool bar, 1 to 4 the bars 551 to 554, anything else bar 558. */
typedef uint32_t RtPreviewToolBarStyle;

class RC_API RcWidgetDropZone : public RcWidgetCWnd {
public:
    RcWidgetDropZone();
    ~RcWidgetDropZone() override;

    // The zone itself, for code that holds it through another face.
    RcWidgetDropZone *GetWidget() { return this; }

    // Keeps the text; once the widget has its window, the window's tool tip
    // shows it. Answers what keeping the text answered.
    RtStatus SetToolTipText(const char *text) override;

    // What the drop-zone window asks while entities are dragged over it.
    // The defaults: the window's drag-drop parent (DZHInDragDrop, for kind 16
    // only), 0 for leave, drop and entity drop (0x40000002 when the object
    // is not of kind 16), and 2 (not handled: the window's standard rules)
    // for the overrides.
    virtual RtEntity *DZHDragEnter(WnPoint point);
    virtual RtStatus DZHDragLeave();
    virtual RtStatus DZHDragDrop();
    virtual RtEntity *DZHInDragDrop(WnPoint point);
    virtual RtStatus DZHDropEntity(RtEntity *entity, RtEntity *target, unsigned flags);
    virtual RtStatus DZHInDragDropOverride(WnPoint point, unsigned *effect, int sameProcess);
    virtual RtStatus DZHDragEnterOverride(WnPoint point, unsigned *effect, int sameProcess);
    virtual RtStatus DZHOverrideStandardDrop(RtEntity *target, RtEntity *source, RtEntity *entity, unsigned flags,
                                             int sameProcess);

    // The window on whose behalf the drop zone takes drops (control 0x100000).
    RtStatus SetDZWindow(void *window);
    RtStatus SetDZEntityFilter(RtEntityMask *mask);   // control 0x10002
    RtStatus SetEntityDragAcceptType(unsigned type);  // control 0x10009
    // The kernel type of the entities being dragged over the window, as
    // recorded when the drag entered; 0 without window.
    unsigned GetDropEntityType() const;
    // Lets the drag source change the cursor over the window (extended
    // style bit 0x2000) or not. 0, also without window.
    RtStatus AllowCursorModification(int allow);
};

class RC_API RcWidgetPreview : public RcWidgetCWnd {
public:
    RcWidgetPreview();
    ~RcWidgetPreview() override;

    // A menu item of the program's (which stays the program's): 0, or
    // 0x40000002 for null or beyond the fiftieth.
    RtStatus AddMenuItem(RcMenuItem *item);
    // The callbacks of the records: the state of, or the action of, the
    // item of the id in the preview whose menu was built last (0 or
    // nothing when there is none).
    static int RClickMenuEnable(int id, RtEntityRef *selection, void *control);
    static void RClickMenuSelect(int id, RtEntityRef *selection, void *control);

    // Hooks the preview control calls back; each answers 0 here. An answer
    // with bit 0x2 tells the control that the hook handled the event.
    virtual unsigned OnRClickMenu(rclickmenu **out, void *control);
    virtual unsigned OnMouseMove(int x, int y);
    virtual int OnMouseWheel(unsigned flags, short delta, WnPoint point);
    virtual unsigned OnLButtonDown(int x, int y);
    virtual unsigned OnLButtonUp(int x, int y);
    virtual unsigned OnPostMouseAction(unsigned event);
    virtual int OnClickEventWillHandleAll(int x, int y);
    virtual unsigned OnClickEvent(int x, int y);
    virtual unsigned OnKeyDown(unsigned key, unsigned repeat, unsigned flags);
    virtual unsigned OnKeyUp(unsigned key, unsigned repeat, unsigned flags);

    // Questions answered by the window; null or 0 when it does not answer.
    RtEntity *GetSessionView() const;          // value 2
    view_config *GetSessionViewVarView() const; // value 1
    uint32_t GetSessionViewStyle() const;       // value 11
    RtPreviewUpdateMethod GetUpdateMethod() const;   // control 0x7000A
    RtPreviewMouseAction GetMouseAction() const;     // control 0x70004

    // RFM_Refresh with what as its first value; 0x40000082 without window
    // (no notice).
    RtStatus Refresh(unsigned what);
    // The tool bar of the style becomes the widget's tool-bar resource.
    void SetPreviewToolBarStyle(RtPreviewToolBarStyle style);
    // Control 0x70017 with the address of the ratio: its absolute value,
    // negated when fixed; a fixed ratio of 0 is sent as -999999.
    RtStatus SetAspectRatio(double ratio, int fixed);

    RtStatus SetRClickMenuFunc(unsigned (*func)(rclickmenu **, void *));
    // Control 0x70000 with the address of {width, height}, widened.
    RtStatus SetSize(unsigned short width, unsigned short height);
    RtStatus SetSessionViewStyle(unsigned style);
    RtStatus SetPreviewObject(unsigned object);
    RtStatus SetMenuItems(unsigned items);
    RtStatus SetMouseAction(RtPreviewMouseAction action);
    RtStatus SetProgressStyle(RtProgressStyle style);
    RtStatus SetShiftMouseAction(RtPreviewMouseAction action);
    RtStatus SetLeftClickMouseAction(RtPreviewMouseAction action);
    RtStatus LockUpdate();
    RtStatus UnlockUpdate();
    RtStatus SetScrollEventMode(RtPreviewScrollEventMode mode);
    RtStatus SetUpdateMethod(RtPreviewUpdateMethod method);
    RtStatus SetCtrlMouseAction(RtPreviewMouseAction action);
    RtStatus SetRButtShiftMouseAction(RtPreviewMouseAction action);
    RtStatus SetRButtCtrlMouseAction(RtPreviewMouseAction action);
    RtStatus SetCtrlShiftMouseAction(RtPreviewMouseAction action);
    RtStatus SetRButtCtrlShiftMouseAction(RtPreviewMouseAction action);
    RtStatus SetMouseMoveFunc(unsigned (*func)(int, int));
    RtStatus SetLButtonDownFunc(unsigned (*func)(int, int));
    RtStatus SetLButtonUpFunc(unsigned (*func)(int, int));
    RtStatus SetRButtMouseAction(RtPreviewMouseAction action);
    RtStatus SetRightClickMouseAction(RtPreviewMouseAction action);
    // The control refuses 0 and anything above 100 (status 18).
    RtStatus SetPercentageSize(unsigned short percent);
    RtStatus SetNextMouseAction(RtPreviewMouseAction action);

    // Style bits 18 to 24.
    static constexpr uint64_t STYLE_MODEL_VIEW = 1ull << 18, STYLE_FIT_TO_WINDOW = 1ull << 19,
                              STYLE_MENU = 1ull << 20, STYLE_RENDER_IN_MAIN_THREAD = 1ull << 21,
                              STYLE_ACTIVE_UPDATE = 1ull << 22, STYLE_NO_UPDATE_RENDER = 1ull << 23,
                              STYLE_ANIMATION = 1ull << 24;
    RtStatus UseModelView(int on);
    RtStatus FitToWindow(int on);
    RtStatus EnableMenu(int on);
    RtStatus RenderInMainThread(int on);
    RtStatus EnableActiveUpdate(int on);
    RtStatus DisableUpdateRender(int on);
    RtStatus EnableAnimation(int on);

private:
    RtStatus control(uint32_t id, uintptr_t value);
    RtStatus styleBit(uint64_t bit, int on);
    RcMenuItemList m_menu;
    static RcWidgetPreview *m_current_control;
};

#endif
