// Placeholder of the entity masks until they are built.
#include "smint.h"

extern "C" {
// Keeps the free list that entity mask nodes come from: one call creates it, one purges it and one
// destroys it, and the pool pointer itself tells whether the module is started. The mask
// operations touch no nodes: they answer 0, a test passes for whatever it is given, and writing,
// reading or converting a mask fails with RI_ERR_BAD_ARG.
RtStatus RiEntityMaskInitialise(RtSmMaskState *s) {
  if (s->pool)
    return RI_ERR_BAD_ARG;
  s->pool = RiFreeListCreate(0x170016u, sizeof(RtEntityMaskNode));
  return s->pool ? RI_OK : RI_ERR_NO_MEMORY;
}
RtStatus RiEntityMaskTerminate(RtSmMaskState *s) {
  if (!s->pool)
    return RI_ERR_BAD_ARG;
  RiFreeListDestroy(s->pool);
  // The null pool marks the stop: a second terminate is refused and a new initialise accepted.
  s->pool = nullptr;
  return RI_OK;
}
RtStatus RiEntityMaskPurge(RtSmMaskState *s) {
  if (!s->pool)
    return RI_ERR_BAD_ARG;
  RiFreeListPurge(s->pool);
  return RI_OK;
}
RtEntityMask RiEntityMaskOperationBody(RtEntityMask, RtInt32, RtInt32,
                                       const RtInt32 *) {
  return 0;
}
RtEntityMask RiEntityMaskFlagOperationBody(RtEntityMask, RtInt32, RtInt32) {
  return 0;
}
RtInt32 RiEntityMaskGetFlagsBody(RtEntityMask, RtInt32 *) { return 0; }
RtEntityMask RiEntityMaskFromType(RtInt32) { return 0; }
RtInt32 RiEntityMaskTest(RtEntityMask, RtInt32) { return 1; }
RtEntityMask RiEntityMaskIntern(const RtNat32 *) { return 0; }
RtStatus RiEntityMaskWrite(RtEntityMask, RtObjectStream *) {
  return RI_ERR_BAD_ARG;
}
RtStatus RiEntityMaskRead(RtObjectStream *, RtEntityMask *) {
  return RI_ERR_BAD_ARG;
}
RtStatus RiEntityMaskToData(RtEntityMask, RtData *) { return RI_ERR_BAD_ARG; }
RtStatus RiEntityMaskFromData(const RtData *, RtEntityMask *) {
  return RI_ERR_BAD_ARG;
}
void RiEntityMaskDebug(RtEntityMask) {}
}
