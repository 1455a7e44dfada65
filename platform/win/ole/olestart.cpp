// The OLE start of a thread: a count of starts per thread, the first
// answered S_OK and the later ones S_FALSE, each undone by its own stop.
// The clipboard and drag-and-drop need no start here, so the count is all
// the state there is.
#include <atomic>

#include "quarnwin.h"

namespace {

thread_local int oleStarts = 0;
std::atomic<bool> oleStartFails{false};

}   // namespace

extern "C" {

WnHResult WnOleInitialize(void) {
    if (oleStartFails.load()) return WN_E_FAIL;
    return ++oleStarts == 1 ? WN_S_OK : WN_S_FALSE;
}

void WnOleUninitialize(void) {
    if (oleStarts > 0) --oleStarts;
}

void WnTestSetOleInitializeFailure(int fail) { oleStartFails.store(fail != 0); }

int WnTestOleInitializeCount(void) { return oleStarts; }

}   // extern "C"
