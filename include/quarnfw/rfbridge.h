/*
 * rfbridge.h - the framework's bridge from the kernel's notifications to
 * its host: every message of the session manager (lines, warnings, errors,
 * questions, prompts, entity events, interrupt queries, progress) reaches
 * RfNotifyCallback, which offers it to the callback handler first and
 * otherwise shows boxes, prompts, notice dialogs and progress displays,
 * broadcasts entity events and keeps one progress stack per kernel thread.
 */
#ifndef QUARN_RFBRIDGE_H
#define QUARN_RFBRIDGE_H

#include <cstdarg>
#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfprogress.h"

/* The session manager's notification callback (an RtNotifyCallback). */
RC_API RtInt32 RfNotifyCallback(RtEntity *session, RtNat32 kind, RtInt32 id, RtConstGString text, RtData *reply,
                                va_list args);
/* Where log lines go (level, the line); does nothing with them. */
RC_API void RfNotifyLogSink(int level, const char *line);
/* A hook for tests and hosts: when set, every log line is also handed to it. */
typedef void (*RcNotifyLogHook)(int level, const char *line);
RC_API RcNotifyLogHook RfNotifySetLogHook(RcNotifyLogHook hook);

/* A progress display forwarding to the render control's progress bar. */
class RC_API RcProgressStatus : public RcProgressInterface {
public:
    int GetType() override;
    RtStatus Start(WcWnd *parent, int mode) override;
    RtStatus End() override;
    RtStatus SetContext(const char *text) override;
    RtStatus SetMessage(const char *text) override;
    RtStatus SetValue(double percent) override;
    RtStatus DisableCancel(int flag) override;
    RtStatus CenterWindow() override;
};

#endif
