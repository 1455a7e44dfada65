/*
 * rfprogress.h - the framework's progress displays: the interface the
 * render control, the notification bridge and the notice dialog share, and
 * the progress bar (in a status bar, over a window, or in a pop-up run by
 * a user-interface thread of its own).
 */
#ifndef QUARN_RFPROGRESS_H
#define QUARN_RFPROGRESS_H

#include <cstdint>

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"
#include "quarnwin.h"

class WcWnd;

// A progress display. SetValue answers 64 when the user asked to stop.
class RC_API RcProgressInterface {
public:
    virtual ~RcProgressInterface();
    virtual int GetType();   // 0 base, 1 progress bar, 567 notice dialog
    virtual RtStatus Start(WcWnd *parent, int mode) = 0;
    virtual RtStatus End() = 0;
    virtual RtStatus SetContext(const char *text);
    virtual RtStatus SetMessage(const char *text);
    virtual RtStatus SetValue(double percent) = 0;
    virtual RtStatus DisableCancel(int flag);
    virtual RtStatus CenterWindow();
};

class RcProgressBar;

/* A progress bar: parent is kept, not used; with ownThread its commands run
 * on a user-interface thread of its own. Null on failure. */
RC_API RcProgressBar *RfProgressBarCreate(void *parent, int ownThread);
/* Ends the bar and frees it (once its pop-up, if running, is gone); 2 for
 * null. */
RC_API RtStatus RfProgressBarFree(RcProgressBar *bar);
/* The screen position of the next pop-up (a coordinate of 2048 or more is
 * refused with 0x20000012); after CenterWindow both read 0 and the next
 * pop-up is centred. */
RC_API RtStatus RfProgressSetPopupOffsets(unsigned x, unsigned y);
RC_API RtStatus RfProgressGetPopupOffsets(unsigned *x, unsigned *y);

class RC_API RcProgressBar : public RcProgressInterface {
public:
    RC_KERNEL_ALLOCATION
    ~RcProgressBar() override;

    // mode: 0 none, 1 in the status bar, 2 pop-up, 3 over the window;
    // useHandler: progress goes to the callback handler instead.
    RtStatus Start(WnWindow popupParent, WcWnd *statusBar, WnWindow window, int mode, int useHandler);
    // 0, or 64 once cancelled.
    RtStatus SetText(const char *text, int context);
    RtStatus SetRenderingInfo(uint32_t type, double value);
    RtStatus OnRenderView(void *view);
    RtStatus OnRenderPrimitiveList(void *list);
    RtStatus OnRenderSelectedPrimitiveList(void *list);

    int GetType() override;
    RtStatus Start(WcWnd *window, int mode) override;
    RtStatus End() override;
    RtStatus SetContext(const char *text) override;
    RtStatus SetMessage(const char *text) override;
    RtStatus SetValue(double percent) override;
    RtStatus DisableCancel(int flag) override;
    RtStatus CenterWindow() override;

    struct State;   // the bar's fields and thread (rcprogressbar.cpp)
    State *state() const { return m_state; }

private:
    friend RcProgressBar *RfProgressBarCreate(void *parent, int ownThread);
    RcProgressBar();
    State *m_state;
};

#endif
