// The application options and their mode objects; everything but the
// destructors is inline (the managers' layout mode lives with the managers).
#include "quarnfw/rcexoptions.h"

RcExSelectionMode::~RcExSelectionMode() = default;
RcExEntityDragDropMode::~RcExEntityDragDropMode() = default;

RcExStdOptions::~RcExStdOptions() = default;
RcExMFCOptions::~RcExMFCOptions() = default;
RcExGUIFWOptions::~RcExGUIFWOptions() = default;
RcExOptions::~RcExOptions() = default;
