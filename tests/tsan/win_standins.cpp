// The Qt side of a window's scroll bars, for the layer without Qt: there
// are no bar widgets, so a bar has nothing to hit and no thumb.
#include "ctl/ctlint.h"

namespace wn {

void qtWindowBarsSync(WnWindow) {}
int qtWindowBarHit(WnWindow, int, int, int) { return kScrollNone; }
int qtWindowBarThumbStart(WnWindow, int) { return 0; }
int qtWindowBarValueAt(WnWindow, int, int) { return 0; }

}   // namespace wn
