// rcentityview.h - what the entity views (the entity tree and the entity
// list) share: the entity menu's commands and its client records, renaming
// an entity from an edited label, pasting, the item pictures and the
// widget's removal when the window goes. Each function takes what differs
// between the views (the control's window, its menu fields, the view's
// image list) as parameters. Internal to the framework; not installed.
#ifndef QUARN_FW_WIDGETS_RCENTITYVIEW_H
#define QUARN_FW_WIDGETS_RCENTITYVIEW_H

#include <cstdint>
#include <functional>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfoledt.h"
#include "quarnfw/rfpopup.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"

namespace rcview {

constexpr RtStatus BAD_ARGUMENT = 0x40000002;

// ------------------------------------------------------------ the entity menu

// Commands of the entity menu.
enum : unsigned {
    CMD_CUT = 1006, CMD_COPY = 1007, CMD_PASTE = 1008, CMD_DELETE = 1012, CMD_REGENERATE = 1029,
    CMD_NEW_ANY = 1035, CMD_SAVE = 1036, CMD_COMMAND_1045 = 1045, CMD_RENAME = 1046, CMD_APPLY = 1071,
    CMD_SET_ENTITY = 1072
};

// The entity kind a command of the New sub-menu creates; -1 for any other
// command.
int newCommandKind(unsigned command);

// The number of entities in the list.
unsigned listCount(const RtEntityRef *list);

// Enables (or greys) the command in the menu.
void grey(WnMenu menu, unsigned command, bool enabled);

// Replaces menu by the application's entity menu (type 0), trimmed by the
// menu configuration conf: the items whose bit is off leave it, and the New
// sub-menu is prepared for the entity newParent gives (asked only when the
// sub-menu stays) or leaves. NO_MENU when there is no menu.
RtStatus createEntityMenu(WnMenu &menu, unsigned conf, const std::function<RtEntity *()> &newParent,
                          RtEntityMask *newMask);

// 1 when the menu holds the command (never for command 0, a separator's).
int menuHoldsCommand(WnMenu menu, unsigned id);

// Raises the commands of a client's pop-up by the command base.
void raiseSubMenuCommands(WnMenu menu);

// The client records of a control's menu, as the control's own fields: the
// records shown, how many, and the identifier each record came with.
struct MenuRecords {
    rclickmenu *&records;
    unsigned &count;
    unsigned *&savedIds;
};

// The client's records for the control: from its right-click function, or
// else from its wrapper widget of type Wrapper.
template <class Wrapper>
unsigned clientRecords(RcRClickMenuFunc func, WcWnd *window, void *control, rclickmenu **records) {
    if (func) return func(records, control);
    if (RcApplication *app = RfApp())
        if (auto *widget = dynamic_cast<Wrapper *>(app->WidgetFromWinObject(window)))
            return widget->OnRClickMenu(records, control);
    return 0;
}

// The tick state after a click on the entity's tick box, from the
// control's toggle function or else from its wrapper widget of type
// Wrapper; notify tells whether the preview is to be updated. False when
// neither can answer.
template <class Wrapper>
bool toggledTick(RcTickBoxToggleFunc func, WcWnd *window, RtEntity *entity, int *notify, int *ticked) {
    if (func) {
        *ticked = func(entity, notify);
        return true;
    }
    RcApplication *app = RfApp();
    auto *wrapper = app ? dynamic_cast<Wrapper *>(app->WidgetFromWinObject(window)) : nullptr;
    if (!wrapper) return false;
    *ticked = wrapper->OnTickBoxClick(entity, notify);
    return true;
}

// Adds the client's records at the end of the pop-up, each under its own
// identifier raised by the command base, and records them in fields. A
// record that cannot go in raises the notice. The menu position of each
// record (-1 when it is not in the menu), to be freed by restoreMenu; null
// when there are none.
int *insertClientRecords(WnMenu popup, rclickmenu *records, unsigned count, const MenuRecords &fields,
                         RtEntityRef *list, void *control, int32_t notice);

// Carries out a client command: the record it belongs to selects it.
void selectClientRecord(WnMenu popup, unsigned command, const MenuRecords &fields, const int *positions,
                        RtEntityRef *list, void *control);

// The menu back to its plain state: the commands greyed for the operands
// enabled again, the client items (and their pop-ups) out of it, the record
// fields cleared and positions freed.
void restoreMenu(WnMenu popup, const MenuRecords &fields, int *positions);

// Tracks the pop-up at the cursor for the control (owned by its parent's
// window), with hook giving the status texts meanwhile; the command picked.
unsigned trackMenu(WnMenu popup, WnPoint cursor, WcWnd *control, RfLoadStringHook hook);

// The status text of the client record shown under the command id, cut to
// the buffer. BAD_ARGUMENT when no record with a text has that command.
int clientStatusText(const rclickmenu *records, unsigned count, const unsigned *savedIds, int id, char *buffer,
                     int size);

// ------------------------------------------------------------ edit commands

// Asks the control's parent to save each entity; the answers or'ed.
RtStatus saveEntities(WcWnd *control, RtEntityRef *list);

// Regenerates the picture of each entity and broadcasts the change; the
// status of the last regeneration.
RtStatus regenerateImages(RtEntityRef *list);

// Names the entity by an edited label (trailing white space removed when
// the application asks so). The name as read back, to be destroyed with
// RiGStringDestroy; null when the name could not be set or read.
char *renameFromLabel(RtEntity *entity, const char *label);

// Tells the control's parent that the entity was renamed and destroys the
// name read back.
void renamed(WcWnd *control, RtEntity *entity, char *name);

// ---------------------------------------------------------------- clipboard

// Lets the control's window hear of clipboard changes.
void listenToClipboard(WnWindow window, int &listening, int &registering);

// Stops listening to clipboard changes.
void stopListening(WnWindow window, int &listening);

// With empty set: withdraws the control's own pending cut (the clipboard
// state right after it is sequence) and forgets it.
void withdrawCut(WcWnd *control, uint32_t &sequence, int empty);

// Drags the entities out of the control (the drop target mixin dt marked as
// the drag's source meanwhile) with the effects allowed; stopScroll ends
// the control's drag scroll once the drag is over. A move no target
// carried out completes here: the entities the payload carried are
// destroyed. False when no data source could be made (nothing was dragged).
bool dragEntities(RcOLEDT *dt, RtEntityRef *list, uint32_t allowedEffects, const std::function<void()> &stopScroll);

// Adds a dropped entity to target for the control: a move attaches it
// there; a copy or link (made by the drop target mixin) is offered to the
// control's parent, whose answer is the drop's.
RtStatus addDropped(WcWnd *control, RtEntity *target, RtEntity *entity, unsigned flags);

// Pastes what the clipboard holds into target for the control. A cut of
// this process is attached under target (and with endCut the clipboard is
// emptied afterwards, so that it is not pasted twice); copies are offered
// to the control's parent; entities of another process are offered to the
// parent and the source window is told of each one taken.
RtStatus pasteInto(WcWnd *control, RtEntity *target, bool endCut);

// ------------------------------------------------------------------ pictures

constexpr int LARGE = 48;
constexpr int SMALL = 16;

// The width of the image list for pictures of the given size: wider by the
// badge column with significant overlays.
int listWidthFor(int picture, bool overlays);

// A kernel image held in a variable of the entity; null when there is none.
RtImage *imageVariable(RtEntity *entity, RtNat32 id);

// The entity's own thumbnail.
RtImage *thumbnail(RtEntity *entity);

// The class icon; an archive's is read without following references.
RtImage *classIcon(RtEntity *entity);

// A new bitmap like the window's device context; false when none can be
// made.
bool newWindowBitmap(WcWnd *window, int width, int height, WcBitmap &out);

// A kernel image as a picture of width x height (small below LARGE),
// stamped with the reference mark when referenceMark is set, fitted to an
// image of the list (with the badges of badgesOf where overlays leave room).
// False when the image is missing or does not convert.
bool makePicture(WcWnd *window, WnImageList list, RtImage *image, int width, int height, bool referenceMark,
                 RtEntity *badgesOf, bool overlays, WcBitmap &out);

// A bitmap resource fitted to an image of the list (no badges).
bool makeResourcePicture(WcWnd *window, WnImageList list, unsigned resource, WcBitmap &out);

// Adds the picture to the list: its index, negative when it failed (and
// always for a missing picture).
int addPicture(WnImageList list, WcBitmap &picture, bool made);

// ------------------------------------------------------------ creation

// Marks the widget as a view of the kind, with the entity views' tool bar
// and menu.
void prepareWidget(RcBaseWindow *widget, uint16_t kind);

// The end of a view's creation, given what initialising the created
// control answered: a failed initialisation (0x2) destroys the window (and
// the control with it); otherwise the control takes the name and becomes
// the widget's window. The initialisation's status.
RtStatus attachToWidget(RcBaseWindow *widget, WcWnd *control, const char *name, RtStatus status);

// ------------------------------------------------------------ drag scroll

// A control's drag scroll, as the control's own fields: its timer, the
// point the cursor was last seen at and the time it has stood there.
struct DragScroll {
    uintptr_t &timer;
    WnPoint &point;
    int &counter;
};

// Starts the drag scroll's timer (under timerId) from the cursor's point.
void startDragScroll(WcWnd *control, uintptr_t timerId, const DragScroll &scroll);

// Stops the drag scroll's timer.
void stopDragScroll(WcWnd *control, uintptr_t &timer);

// A drag over the control moved to point: the time the cursor has stood
// still starts again.
void followDragPoint(const DragScroll &scroll, WnPoint point);

// The cursor in the control's client coordinates, and the client area;
// false when the cursor lies outside it.
bool cursorInClient(WcWnd *control, WnPoint &cursor, WnRect &client);

// Sets or clears one of the drop flags of the drop target mixin.
void setDropFlag(RcOLEDT *dt, int flag, bool on);

// ------------------------------------------------------------ set entity is add

// Offers the container's parent window a copy of the entity (no new name)
// as an add request; the parent decides whether the copy joins the
// container. A copy nobody attached would be left without owner, so it
// goes again.
void offerCopy(WcWnd *control, RtEntity *container, RtEntity *entity);

// ------------------------------------------------------------ destruction

// Removes the control's widget as its window goes: inside a framework
// dialog, frame or container the parent removes it; otherwise the
// application does.
void releaseWidget(WcWnd *control);

}   // namespace rcview

#endif
