// The controls' internal interface: the record a control keeps (which
// answers its messages) and what the Qt side does with it. The Qt side
// (qt/qtcontrols.cpp) builds a widget of the record's kind inside the
// window's widget, mirrors the record into it, and replays input messages
// into it, reading the widget's state back into the record and reporting
// what the widget did; the control layer (ctl/controls.cpp) turns that into
// classic notifications. Every Qt-side function runs on the GUI thread
// (callers go through guiCall) and does nothing when the window has no
// widget.
#ifndef QUARN_PLATFORM_WIN_CTL_CTLINT_H
#define QUARN_PLATFORM_WIN_CTL_CTLINT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarnwin.h"

namespace wn {

enum class CtlKind : uint8_t { Static, Button, Edit, ListBox, ComboBox };

struct CtlItem {
    std::string text;
    intptr_t data = 0;
    bool selected = false;
};

struct CtlState {
    CtlKind kind = CtlKind::Static;
    uint32_t style = 0;
    std::string text;          // label, edit contents (classic line breaks), combo edit text
    int check = 0;             // buttons: BST_UNCHECKED, _CHECKED, _INDETERMINATE
    bool pushed = false;
    int selStart = 0, selEnd = 0;   // edits (and a combo's edit): UTF-16 positions
    int limit = 32767;
    bool modified = false;
    std::vector<CtlItem> items;     // list and combo boxes
    int current = -1;          // a list box's single selection or a combo box's selection
    int caret = 0;             // a list box's focus item
    bool dropped = false;      // a combo box's list is shown
    // What the parent answered to WM_CTLCOLORSTATIC (statics, check boxes,
    // radio buttons, group boxes, read-only and disabled edits): with
    // coloured, the background (none when transparent) and the text colour,
    // 0x00RRGGBB.
    bool coloured = false, transparent = false;
    uint32_t background = 0, foreground = 0;
    // A bitmap static: the handle STM_SETIMAGE gave (only answered back,
    // the caller may delete the bitmap) and the copy of its pixels taken
    // then, 0x00RRGGBB row-major (shared: records are copied per message).
    WnLParam image = 0;
    int imageWidth = 0, imageHeight = 0;
    std::shared_ptr<const std::vector<uint32_t>> imagePixels;
};

// What the widget did while an input message was replayed into it.
enum CtlEvent : int {
    kCtlClicked = 1,        // a button's click completed
    kCtlTextEdited,         // the user changed the text
    kCtlSelectionChanged,   // the user changed a list's or combo's selection
    kCtlActivated,          // a combo's choice ended the dropped list
    kCtlDropped,            // a combo's list showed
    kCtlClosed              // a combo's list hid
};

// Builds (or rebuilds, after the window's widget was made again) the
// control's widget from the record and mirrors the record into it.
void qtControlSync(WnWindow window, const CtlState &state);
// Replays an input message into the widget; reads the widget's state back
// into state and appends what happened to events. Answers false when there
// is no widget (state and events untouched).
bool qtControlReplay(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam, CtlState &state,
                     std::vector<int> &events);
// Shows or hides a combo box's list (mirrored from state.dropped).
void qtControlDrop(WnWindow window, const CtlState &state);
// An item's rectangle in the control's client coordinates (a combo box's
// dropped list: below the control); false without a widget or item.
bool qtControlItemRect(WnWindow window, const CtlState &state, int index, WnRect *rect);
// Forgets the widget of a control that goes away.
void qtControlForget(WnWindow window);
// The height of a drop-down combo box's selection field in the control
// font (the window's height; the height it was made with is the list's).
int qtControlFieldHeight(void);

// Progress bars: builds (or rebuilds) the window's progress widget and
// shows the range and position; forgets it when the window goes away.
void qtProgressSync(WnWindow window, int low, int high, int pos);
void qtProgressForget(WnWindow window);

// ---- scroll bars
// What a scroll bar's widget shows: the range in the widget's terms (the
// last position the thumb can take is max), the page (the thumb's share)
// and where the thumb is; a size box shows no widget.
struct ScrollView {
    bool vertical = true, sizeBox = false;
    int min = 0, max = 0, page = 0, pos = 0;
};
// The parts of a scroll bar a point can lie on.
enum ScrollPart : int { kScrollNone = 0, kScrollLineUp, kScrollLineDown, kScrollPageUp, kScrollPageDown, kScrollThumb };
// The WM_HSCROLL / WM_VSCROLL code of an arrow or shaft part; -1 for the
// thumb and nothing.
inline int scrollPartCode(int part) {
    switch (part) {
    case kScrollLineUp: return WN_SB_LINEUP;
    case kScrollLineDown: return WN_SB_LINEDOWN;
    case kScrollPageUp: return WN_SB_PAGEUP;
    case kScrollPageDown: return WN_SB_PAGEDOWN;
    default: return -1;
    }
}
// Builds (or rebuilds) the window's scroll bar widget and shows the view.
void qtScrollSync(WnWindow window, const ScrollView &view);
// The part under a point in the window's client coordinates.
int qtScrollHit(WnWindow window, int x, int y);
// Where the thumb starts along the bar's axis (client pixels); -1 without
// a widget.
int qtScrollThumbStart(WnWindow window);
// The position the thumb stands for when it starts at pixel along the axis.
int qtScrollValueAt(WnWindow window, int pixel);
void qtScrollForget(WnWindow window);
// ---- end of scroll bars

// ---- the scroll bars of a window (bar: SB_HORZ or SB_VERT)
// Builds, places and updates the Qt bars of the window's widget from the
// window's record (the bars it shows, their records, its client size);
// takes away the bars it does not show.
void qtWindowBarsSync(WnWindow window);
// The part under a point in the bar's own coordinates (its top-left
// corner at 0, 0).
int qtWindowBarHit(WnWindow window, int bar, int x, int y);
// Where the bar's thumb starts along its axis; -1 without a widget.
int qtWindowBarThumbStart(WnWindow window, int bar);
// The position the thumb stands for when it starts at pixel along the axis.
int qtWindowBarValueAt(WnWindow window, int bar, int pixel);
// ---- end of the scroll bars of a window

// ---- tab controls
// What a tab control's widgets show: one tab bar per row of tabs at the
// row's rectangle (client coordinates), each tab as wide as the layer laid
// it out, the selected tab (if it lies in that row) shown selected, and
// the display area's frame.
struct TabRowView {
    WnRect rect{};
    std::vector<std::string> texts;
    std::vector<int> widths;
    int selected = -1;         // index in the row, -1: the selection lies elsewhere
};
struct TabView {
    std::vector<TabRowView> rows;
    WnRect display{};
};
// Builds (or rebuilds) the window's tab bars and shows the view.
void qtTabSync(WnWindow window, const TabView &view);
void qtTabForget(WnWindow window);
// ---- end of tab controls

// ---- tree views
// What a tree view's widget shows: the rows in view from the top of the
// client area, one row high each; every part's rectangle (client
// coordinates, the row's own top) as the layer laid it out, and the image
// as 0x00RRGGBB pixels drawn on the window colour (none: empty).
struct TreeRowView {
    std::string text;
    WnRect button{}, icon{}, label{};   // button empty: none
    bool expanded = false, highlighted = false, drop = false, bold = false, cut = false;
    int imageWidth = 0, imageHeight = 0;
    std::vector<uint32_t> image;
};
struct TreeView {
    int rowHeight = 16;
    WnRect client{};
    std::vector<TreeRowView> rows;
};
// Builds (or rebuilds) the window's tree widget and shows the view.
void qtTreeSync(WnWindow window, const TreeView &view);
void qtTreeForget(WnWindow window);
// ---- end of tree views

// A top-down 32-bit bitmap of w by h whose pixels (0x00RRGGBB) the caller
// reads and writes through bits; null when it cannot be made.
WnBitmap ctlNewSection(int w, int h, uint32_t **bits);

// ---- list views
// What a list view's widget shows: the items in view, each part's
// rectangle (client coordinates) as the layer laid it out, the image and
// the state image as 0x00RRGGBB pixels drawn on the background (none:
// empty), the background 0x00RRGGBB; centred: the icon view's labels.
struct ListItemView {
    std::string text;
    WnRect state{}, icon{}, label{};
    bool highlighted = false, focused = false, drop = false, cut = false;
    int imageWidth = 0, imageHeight = 0;
    std::vector<uint32_t> image;
    int stateWidth = 0, stateHeight = 0;
    std::vector<uint32_t> stateImage;
};
struct ListView {
    WnRect client{};
    uint32_t background = 0xFFFFFF;
    bool centred = false;
    std::vector<ListItemView> items;
};
// Builds (or rebuilds) the window's list widget and shows the view.
void qtListSync(WnWindow window, const ListView &view);
void qtListForget(WnWindow window);
// ---- end of list views

// ---- track bars
// What a track bar's widget shows: the orientation, the tick marks (style
// bits WN_TBS_*), the range and the position.
struct TrackView {
    uint32_t style = 0;
    bool vertical = false;
    int min = 0, max = 100, pos = 0;
};
// The parts of a track bar a point can lie on.
enum TrackPart : int { kTrackNone = 0, kTrackBefore, kTrackAfter, kTrackThumb };
// Builds (or rebuilds) the window's slider widget and shows the view.
void qtTrackSync(WnWindow window, const TrackView &view);
// The part under a point in the window's client coordinates.
int qtTrackHit(WnWindow window, int x, int y);
// The thumb's and the channel's rectangles (client coordinates); false
// without a widget.
bool qtTrackRects(WnWindow window, WnRect *thumb, WnRect *channel);
// The position the thumb stands for when it starts at pixel along the axis.
int qtTrackValueAt(WnWindow window, int pixel);
void qtTrackForget(WnWindow window);
// ---- end of track bars

}   // namespace wn

#endif
