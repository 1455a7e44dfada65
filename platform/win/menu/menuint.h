// Menus inside the window layer: the menu objects (menu.cpp), the pop-up
// loop (track.cpp) and what the Qt side gives and gets for showing a
// pop-up (qt/qtmenu.cpp). Menu objects are guarded by the layer lock.
#ifndef QUARN_PLATFORM_WIN_MENU_MENUINT_H
#define QUARN_PLATFORM_WIN_MENU_MENUINT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarnwin.h"

namespace wn {
namespace menu {

// One item of a menu, as the Qt side shows it.
struct ItemView {
    std::string text;
    uint32_t command = 0;
    uint32_t type = 0;        // WN_MFT_*
    uint32_t state = 0;       // WN_MFS_*
    uintptr_t sub = 0;        // the pop-up's menu handle, or 0
};

// The items of a live menu, in order; false for a handle that is no menu.
bool snapshot(uintptr_t menu, std::vector<ItemView> &items);

// A pop-up being tracked. The Qt side reports what happens to it through
// the functions below (from the GUI thread); the loop runs on the owner's
// thread and turns the reports into messages.
struct Track;

// What the Qt side does for the loop (every function on the GUI thread).
struct Backend {
    // Builds and shows the pop-up of menu at the screen point with the
    // alignment flags; answers an opaque token for the others, null when
    // it cannot show.
    void *(*open)(const std::shared_ptr<Track> &track, uintptr_t menu, int x, int y, uint32_t flags) = nullptr;
    // Activates the item with the command as the user would (opening the
    // pop-ups on the way); answers false when there is none.
    bool (*pick)(void *token, uint32_t command) = nullptr;
    // The Escape key into the innermost open pop-up.
    bool (*cancel)(void *token) = nullptr;
    // A key press and release into the innermost open pop-up.
    bool (*key)(void *token, int qtKey) = nullptr;
    // A mouse press and release at a screen point into the innermost open pop-up.
    bool (*click)(void *token, int x, int y) = nullptr;
    // The screen rectangle of the item at a position of a showing menu.
    bool (*itemRect)(void *token, uintptr_t menu, int position, WnRect *rect) = nullptr;
    // Hides what still shows and frees the pop-up.
    void (*close)(void *token) = nullptr;
    // The platform has no screen a user could answer on.
    bool (*headless)() = nullptr;
};
void setBackend(const Backend &backend);

// Reports of the Qt side.
// A pop-up of the tracked menu is about to show (not the first one, which
// the loop prepares): WM_INITMENUPOPUP goes to the owner, then the items
// to show are answered.
void subMenuOpening(const std::shared_ptr<Track> &track, uintptr_t sub, int position, std::vector<ItemView> &items);
// The highlight moved to the item at position of menu.
void highlighted(const std::shared_ptr<Track> &track, uintptr_t menu, int position);
// The user activated the item with the command.
void activated(const std::shared_ptr<Track> &track, uint32_t command);
// The pop-up closed (after any activation that closed it).
void closed(const std::shared_ptr<Track> &track);
// Input reached the pop-up (the time limit starts again).
void inputSeen(const std::shared_ptr<Track> &track);

// ---- menu bars of top-level windows (menubar.cpp)

// One item of a window's menu bar as laid out: rect relative to the
// window's outer top-left corner; row counts from 0.
struct BarItem {
    ItemView item;
    WnRect rect{};
    int row = 0;
};
// A window's menu bar as last laid out: its items, the bar's rectangle
// (relative to the window's outer top-left corner, as the items'), whether
// it shows, and the item whose drop-down is open (-1).
struct BarView {
    uintptr_t menu = 0;
    std::vector<BarItem> items;
    WnRect area{};
    bool visible = false;
    int hot = -1;
};
// The bar of the window as last laid out; false when it has none.
bool barView(uintptr_t window, BarView &view);
// Marks the item whose drop-down is open (-1: none) and shows the bar again.
void barHot(uintptr_t window, int position);

// What the Qt side does for the bars (every function on the GUI thread).
struct BarBackend {
    // Shows the window's bar as barView answers it, or hides it.
    void (*show)(uintptr_t window) = nullptr;
    // The window went: its bar goes.
    void (*drop)(uintptr_t window) = nullptr;
    // A mouse press and release at a screen point on the window's bar.
    bool (*click)(uintptr_t window, int x, int y) = nullptr;
};
void setBarBackend(const BarBackend &backend);

// The modal loop of a menu bar (track.cpp): the item at position of the
// window's menu bar becomes active and its drop-down opens under it; with
// system, menu is the window's system menu instead, opened at the window's
// top-left corner. The command picked is posted to the window (WM_COMMAND,
// or WM_SYSCOMMAND from the system menu). Answers the command, 0 when none
// was picked.
int barTrack(WnWindow window, WnMenu menu, int position, bool system);

}   // namespace menu
}   // namespace wn

#endif
