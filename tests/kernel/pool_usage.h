// Items in use in a kernel free list, read from the memory report
// (RiMemoryDiagnostic, diagnostic 293) captured by the kernel fixture.
#ifndef QUARN_TESTS_POOL_USAGE_H
#define QUARN_TESTS_POOL_USAGE_H

#include "kernel_fixture.h"
#include "quarn/rimemman.h"

// Items in use in the free list with this id; -1 when the report names no
// such list (it holds no blocks, or the pools do not report).
inline int poolItemsInUse(RtControlId id) {
    capturedDiagnostics().clear();
    RiMemoryDiagnostic(id);
    int inUse = -1;
    for (const CapturedDiagnostic &d : capturedDiagnostics())
        if (d.number == 293 && d.args.size() >= 4 && (RtNat32)d.args[1].u.i32 == RI_ID_INDEX(id))
            inUse = d.args[3].u.i32;
    capturedDiagnostics().clear();
    return inUse;
}

// No item of the list is in use (an unreported list holds none).
inline bool poolIsEmpty(RtControlId id) { return poolItemsInUse(id) <= 0; }

#endif
