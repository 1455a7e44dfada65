// Internal interface of the host-side start: the module order table.
#ifndef QUARN_STARTUP_INT_H
#define QUARN_STARTUP_INT_H

#include "quarn/ribase.h"

struct RtModuleOrderEntry {
    const char *name;    // the name the module answers to query 6
    RtModuleId id;       // its module id
    RtModuleEntry entry; // its query function; null while not part of the build
};

constexpr int RI_MODULE_ORDER_COUNT = 53;
extern const RtModuleOrderEntry riModuleOrder[RI_MODULE_ORDER_COUNT];

#endif
