// Placeholder of the render queue until it is built: every push runs at once.
#include "smint.h"

namespace {
// Runs each pushed update at once by calling the one update function kept here, so
// RiRenderQueueSetUpdate must come before the first push. Nothing is ever stored, which leaves
// cancel, hold and release with nothing to do.
RtRenderQueueUpdateFunc updateFunc;
}

extern "C" {
RtStatus RiRenderQueueInitialise(RtRenderQueue *q) {
  if (q->mainThread)
    return RI_ERR_BAD_ARG;
  q->mainThread = 1;
  q->flags = 0x20;
  return RI_OK;
}
RtStatus RiRenderQueueTerminate(RtRenderQueue *q) {
  if (!q->mainThread)
    return RI_ERR_BAD_ARG;
  q->mainThread = 0;
  return RI_OK;
}
RtStatus RiRenderQueuePush(void *view, RtNat32 flags) {
  // Without an update function the push fails; otherwise that function's own status is the answer.
  return updateFunc ? updateFunc(view, flags) : RI_ERR_BAD_ARG;
}
RtStatus RiRenderQueueCancel(void *) { return RI_OK; }
RtStatus RiRenderQueueHold(RtNat32) { return RI_OK; }
RtStatus RiRenderQueueRelease(void) { return RI_OK; }
RtInt32 RiRenderQueueIsThreaded(void) { return 0; }
RtStatus RiRenderQueueActionBody(RtInt32, const RtData *) {
  return RI_ERR_BAD_ARG;
}
RtInt32 RiApplicationGetThreadIDBody(void) { return 0; }
void RiRenderQueueSetUpdate(RtRenderQueueUpdateFunc u,
                            RtRenderQueueRestartFunc) {
  updateFunc = u;
}
}
