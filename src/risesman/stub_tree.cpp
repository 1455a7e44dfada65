// Placeholder of the entity tree's core until it is built: the tree starts
// and stops, and nothing can be made.
#include "smint.h"

extern "C" {
RtStatus RiEntityTreeInitialise(RtSmEntityTreeState *t) {
    if (t->handles) return RI_ERR_BAD_ARG;
    t->handles = RiFreeListCreate(0x170011u, sizeof(RtEntity));
    return t->handles ? RI_OK : RI_ERR_NO_MEMORY;
}
RtStatus RiEntityTreeTerminate(RtSmEntityTreeState *t) {
    if (!t->handles) return RI_ERR_BAD_ARG;
    RiFreeListDestroy(t->handles);
    t->handles = nullptr;
    return RI_OK;
}
RtStatus RiEntityTreePurge(RtSmEntityTreeState *t) { return t->handles ? RI_OK : RI_ERR_BAD_ARG; }
RtStatus RiEntityTreeCreateDefaults(RtSmEntityTreeState *t) { return t->handles ? RI_OK : RI_ERR_BAD_ARG; }
RtEntityClass *RiEntityClassFromType(RtNat32) { return nullptr; }
RtEntity *RiEntityCreateBody(const void *, RtEntityClass *, void *) { return nullptr; }
RtInt32 RiEntityIsDestroyed(const RtEntity *e) { return e && e->state == RI_ENTITY_STATE_DESTROYED; }
}
