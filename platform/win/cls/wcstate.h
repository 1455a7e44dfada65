// The framework's per-thread state (handle maps, the object being created,
// the message being handled, the thread object) and the module state.
// Internal to the library.
#ifndef QUARN_PLATFORM_WIN_CLS_WCSTATE_H
#define QUARN_PLATFORM_WIN_CLS_WCSTATE_H

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quarnwin.h"

class WcWnd;
class WcWinThread;

namespace wc {

// One creation in progress (CreateEx frames nest when a window makes
// windows while it is created): ended is set when the object's window
// ended and PostNcDestroy ran before CreateEx returned.
struct CreateFrame {
    WcWnd *object;
    bool ended;
    CreateFrame *outer;
};

struct ThreadState {
    std::unordered_map<WnWindow, WcWnd *> permanent;
    // The objects of permanent, to tell a live window object from a freed
    // one without walking the map.
    std::unordered_set<const WcWnd *> live;
    std::unordered_map<WnWindow, WcWnd *> temporary;
    std::vector<WcWnd *> detachedTemporaries; // temporaries detached before idle, freed with the map
    WcWnd *hookCreating = nullptr;   // receives the next new window's WM_NCCREATE
    CreateFrame *creating = nullptr;
    WnMessage current{};             // the message WindowProc is handling
    WcWinThread *thread = nullptr;
    ~ThreadState();
};

ThreadState &threadState();

}   // namespace wc

#endif
