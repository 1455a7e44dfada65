// Dialogs inside the window layer: dialog windows from templates and the
// dialog manager (dialogs.cpp), the modal loop with its scripted user and
// message boxes (modal.cpp), and what the Qt side does for message boxes
// and grabs (qt/qtdialogs.cpp).
#ifndef QUARN_PLATFORM_WIN_DLG_DLGINT_H
#define QUARN_PLATFORM_WIN_DLG_DLGINT_H

#include <cstdint>
#include <memory>

#include "quarnwin.h"

namespace wn {
namespace dlg {

// A message box the Qt side shows; it reports the button pressed through
// boxAnswered (from the GUI thread).
struct Box;
void boxAnswered(const std::shared_ptr<Box> &box, int id);

// What the Qt side does for message boxes (every function on the GUI
// thread).
struct Backend {
    // Makes a message box with the MB_* style's buttons, icon and default
    // button and opens it without blocking; answers a token, null when it
    // cannot show.
    void *(*open)(const std::shared_ptr<Box> &box, const char *caption, const char *text, uint32_t style) = nullptr;
    // Clicks the button of the answer id as the user would; false when the
    // box has no such button.
    bool (*press)(void *token, int id) = nullptr;
    // Hides what still shows and frees the box.
    void (*close)(void *token) = nullptr;
    // Writes the window's grab as a PNG file at path.
    bool (*grabPng)(WnWindow window, const char *path) = nullptr;
    // The platform has no screen a user could answer on.
    bool (*headless)() = nullptr;
};
void setBackend(const Backend &backend);

// The modal loop of a dialog (dialog non-null) or a message box (box
// non-null), on the calling thread; answers the result.
intptr_t runModal(WnWindow dialog, const std::shared_ptr<Box> &box, const char *caption, const char *text,
                  uint32_t style, WnWindow owner);
// The modal state of a dialog: ended (with the result) by WnEndDialog.
bool modalEnd(WnWindow dialog, intptr_t result);

}   // namespace dlg
}   // namespace wn

#endif
