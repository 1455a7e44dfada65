// The application options and their mode objects; everything but the
// destructors and the manager mode's constructor is inline.
#include "quarnfw/rcexoptions.h"

RcExSelectionMode::~RcExSelectionMode() = default;
RcExEntityDragDropMode::~RcExEntityDragDropMode() = default;

RcExManagerBaseMode::RcExManagerBaseMode(uint32_t managerMode) : m_mode(managerMode) {}
RcExManagerBaseMode::~RcExManagerBaseMode() = default;

RcExStdOptions::~RcExStdOptions() = default;
RcExMFCOptions::~RcExMFCOptions() = default;
RcExGUIFWOptions::~RcExGUIFWOptions() = default;
RcExOptions::~RcExOptions() = default;
