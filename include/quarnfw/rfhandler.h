/*
 * rfhandler.h - the behaviour of a framework container window (frame,
 * dialog or container widget): what it does with the update messages its
 * child widgets send upward (select, set, delete, cut, add, move, link,
 * changed, new, save), the clipboard commands, apply and cancel, and the
 * clean-up when windows go. The container's class-framework window (its
 * RcBaseWnd part) hands each update to ProcessMessage; programs derive
 * from the container classes and override the On handlers they need.
 */
#ifndef QUARN_RFHANDLER_H
#define QUARN_RFHANDLER_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnwin.h"

class WcWnd;
class RcToolBar;
class RcMenu;
class RcBaseWnd;

// Kinds of window a handler serves.
enum : uint32_t { RC_HANDLED_FRAME = 1, RC_HANDLED_WIDGET = 2, RC_HANDLED_DIALOG = 4 };

class RC_API RcHandler {
public:
    RcHandler(const RcHandler &) = delete;
    RcHandler &operator=(const RcHandler &) = delete;

    // Tool bars, menus, keys and status-bar texts: the standard commands
    // every container offers, and the state of their buttons and items.
    // A button press without handled window answers 0x40000002, a menu
    // without handle 0x40000002, a wrapper without tool bar 0x40000000.
    virtual RtStatus OnButtonPress(RcToolBar &bar, uint32_t command);
    virtual RtStatus OnInitMenu(RcMenu &menu);
    virtual RtStatus OnMenuPress(uint32_t command);
    virtual RtStatus OnMenuSelect(uint32_t item, uint32_t flags, RcMenu &menu);
    virtual ~RcHandler();
    virtual RtStatus InitStandardMenu(RcMenu &menu);
    virtual RtStatus UpdateStandardToolBar(RcToolBar &bar);

    // Dispatches one update message to its On handler; 0x40000102 without
    // handled window, 256 for an id without handler.
    virtual RtStatus ProcessMessage(uint32_t id, void *a, void *b, void *c);
    virtual RtStatus OnSetActive(int active, int redraw);
    virtual RtStatus OnSetEntity(RtEntity *entity, void *source);
    virtual RtStatus OnSetEntity(RtEntityRef *list, void *source);
    virtual RtStatus OnSelectEntity(RtEntity *entity, void *source);
    virtual RtStatus OnSelectEntity(RtEntityRef *list, void *source);
    virtual RtStatus OnDeleteEntity(RtEntityRef *list);
    virtual RtStatus OnDeleteEntity(RtEntity *entity);
    virtual RtStatus OnCutEntity(RtEntityRef *list);
    virtual RtStatus OnCutEntity(RtEntity *entity);
    virtual RtStatus OnAddEntity(RtEntity *parent, RtEntity *entity);
    virtual RtStatus OnMoveEntity(RtEntity *parent, RtEntity *entity);
    virtual RtStatus OnCopyEntity(RtEntity *entity);
    virtual RtStatus OnLinkEntity(RtEntity *parent, RtEntity *entity);
    virtual RtStatus OnEntityChanged(RtEntity *entity, uint32_t code);
    virtual RtStatus OnEntityDeleted(RtEntity *entity, const char *name);
    virtual RtStatus OnUpdateMessage(uint32_t message, long value);
    virtual void OnUpdateToolBars();
    virtual RtStatus OnNew(RtEntity *parent, RtEntityMask *mask, void *unused);
    virtual RtStatus OnSave(RtEntity *entity, void *unused);
    virtual RtStatus OnEntityFilter(RtEntityMask *mask);
    virtual RtStatus OnApply();
    virtual RtStatus OnOK();
    virtual RtStatus OnCancel();
    virtual RtStatus OnHelp();
    virtual RtStatus OnWindowMove(void *window, int x, int y);
    virtual RtStatus OnWindowSize(void *window, int width, int height);
    virtual RtStatus OnRenderNow();
    virtual RtStatus OnUpdateRenderNow();
    virtual RtStatus OnInterrupt();
    virtual RtStatus OnDestroyFrame();
    virtual RtStatus OnDestroyDialog();
    virtual RtStatus OnDestroyWidget(void *window);
    virtual RtStatus OnUpdatePreview(uint32_t value);
    virtual RtStatus OnRefresh(uint32_t bits, uint32_t value);
    virtual const char *OnUpdateStatusBarPaneText(uint32_t pane);
    virtual RtEntityRef *GetEntity() const = 0;
    virtual RtEntityRef *GetSelectedEntity() const = 0;
    virtual RtStatus OnPreDestroyWindow();

    // The handled window (a WcWnd*, or null) and its kind: dialog 4 when
    // the application knows it as a dialog's window, frame 1, widget 2; a
    // window the application does not know answers 2 and changes nothing.
    RtStatus SetUp(void *window);
    void *GetHandledWindow() const { return m_handled; }
    uint32_t GetHandledKind() const { return m_handledKind; }
    int IsForwarding() const { return m_forwarding; }
    int IsDestroying() const { return m_destroying; }

    // Copy: a focused edit control with a selection copies its text;
    // otherwise the entity (null: the container's selection) or the list
    // goes to the clipboard; 0x40000002 when no data source can be made.
    RtStatus CopyEntity(RtEntity *entity);
    RtStatus CopyEntity(RtEntityRef *list);
    // Paste under the first selected entity: after a cut in this process
    // the cut entities move there, after a copy copies are added
    // (OnAddEntity), from another process the entities read are added.
    // Without entities on the clipboard a focused edit control pastes
    // unless noEditPaste. 2 without the container's window part.
    RtStatus PasteEntity(int noEditPaste);
    // The container's entity view mode becomes mode (bits 1 and 2 two
    // exclusive modes, 4 an option) and every descendant is told.
    RtStatus OnEntityViewMode(uint32_t mode);

protected:
    RcHandler();
    // The RcBaseWnd part of the handled window, or null.
    RcBaseWnd *Mixin() const;

private:
    // Sends an update to the container's owner parent (a frame's parent, a
    // dialog's original parent, a widget's parent); an entity message
    // carries the list (or the bare entity) with value, a general one value
    // and extra. 0 when there is no such window.
    RtStatus sendToOwnerParent(uint32_t id, RtEntityRef *list, RtEntity *entity, void *value, void *extra,
                               int isEntityMessage);
    // What the dialog and frame destroy handlers do first: destroying set,
    // unapplied changes offered, rendering cancelled (its status).
    RtStatus beginDestroy();
    // RFM_Refresh (bits, value) to the handled window.
    RtStatus refresh(RcBaseWnd *mixin, uint32_t bits, uint32_t value);
    // The handled window is told to show nothing when the entity is the
    // first one it shows; redraw is then set.
    void showNothingIfShown(RcBaseWnd *mixin, RtEntity *entity, int &redraw);
    // The paste of entities that this process cut (moved, and the
    // clipboard emptied through the recorded window) or copied (copies
    // added); the sources come from the clipboard's own records.
    RtStatus pasteOwnEntities(RtEntity *target, RtEntityRef *sources, WnWindow recorded);
    // The paste of entities another process put on the clipboard.
    RtStatus pasteForeignEntities(RtEntity *target);

    int m_destroying = 0;
    int m_forwarding = 0;
    void *m_handled = nullptr;
    uint32_t m_handledKind = 0;
};

#endif
