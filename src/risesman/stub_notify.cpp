// Placeholder of notification and progress until they are built.
#include "smint.h"

extern "C" {
// Passes session messages to one application callback held in smState, next to the interrupt
// value. RiSesmanNotify packs its variable arguments for RiSessionNotify, which looks up the
// message text and calls the callback. Progress has only a started flag: initialise and terminate
// must alternate, purge needs the flag set, and the reporting calls answer RI_OK without effect.
RtInt32 RiSessionNotifyConsole(RtEntity *, RtNat32, RtInt32, RtConstGString,
                               RtData *, va_list) {
  return 0;
}
RtInt32 RiSessionNotify(RtEntity *session, RtNat32 kind, RtInt32 id,
                        RtData *reply, va_list a) {
  // Without state or callback, or for a format-only kind, the answer is 0 and no text is looked
  // up.
  if (!smState || !smState->notify.callback ||
      (kind & RI_MESSAGE_KIND_FORMAT_ONLY))
    return 0;
  const void *text = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, id, nullptr);
  // The callback sees only the low 24 bits of kind, and its answer goes back to the caller
  // unchanged.
  return smState->notify.callback(session, kind & 0xFFFFFFu, id, text, reply,
                                  a);
}
RtInt32 RiSesmanNotify(RtEntity *session, RtNat32 kind, RtInt32 id,
                       RtData *reply, ...) {
  va_list a;
  va_start(a, reply);
  RtInt32 r = RiSessionNotify(session, kind, id, reply, a);
  va_end(a);
  return r;
}
RtStatus RiSesmanNotifySetCallback(RtNotifyCallback *slot,
                                   RtNotifyCallback cb) {
  // When a slot is given only that slot is written, and the callback in smState stays as it was.
  if (slot)
    *slot = cb;
  else if (smState)
    smState->notify.callback = cb;
  return RI_OK;
}
RtNotifyCallback RiSesmanNotifyGetCallback(RtNotifyCallback *slot) {
  return slot ? *slot : smState ? smState->notify.callback : nullptr;
}
RtInt32 RiSesmanInterruptGet(void) {
  return smState ? smState->notify.interrupt.load() : 0;
}
void RiSesmanInterruptSet(RtInt32 v) {
  // A value set while no state exists is dropped, and the getter then reads 0.
  if (smState)
    smState->notify.interrupt.store(v);
}
RtStatus RiSesmanProgressInitialise(RtSmNotifyState *s) {
  if (s->started)
    return RI_ERR_BAD_ARG;
  s->started = 1;
  return RI_OK;
}
RtStatus RiSesmanProgressTakeOver(void) { return RI_OK; }
RtStatus RiSesmanProgressTerminate(RtSmNotifyState *s) {
  if (!s->started)
    return RI_ERR_BAD_ARG;
  s->started = 0;
  return RI_OK;
}
RtStatus RiSesmanProgressPurge(RtSmNotifyState *s) {
  return s->started ? RI_OK : RI_ERR_BAD_ARG;
}
RtStatus RiSesmanProgressBegin(RtEntity *, RtNat32, RtNat32, RtInt32, ...) {
  return RI_OK;
}
RtStatus RiSesmanProgressValue(RtNat32, RtDouble, RtInt32, ...) {
  return RI_OK;
}
RtStatus RiSesmanProgressCount(RtNat32, RtInt32, RtInt32, ...) { return RI_OK; }
RtStatus RiSesmanProgressTick(RtNat32, RtInt32, ...) { return RI_OK; }
RtStatus RiSesmanProgressEnd(RtEntity *, RtNat32) { return RI_OK; }
RtStatus RiSesmanProgressFileBegin(const void *, RtInt32, void *, long) {
  return RI_OK;
}
RtStatus RiSesmanProgressFileUpdate(long, const void *) { return RI_OK; }
RtStatus RiSesmanProgressFileEnd(void) { return RI_OK; }
RtStatus RiSesmanKernelProgress(RtNat32, const RtData *) { return RI_OK; }
}
