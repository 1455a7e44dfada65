// rfbridgeint.h - what the bridge's files share: the per-thread context
// with its progress stack, the per-notification log, and the notice
// handling (rfbridgenotice.cpp).
#ifndef QUARN_FW_BRIDGE_RFBRIDGEINT_H
#define QUARN_FW_BRIDGE_RFBRIDGEINT_H

#include <cstdint>
#include <string>

#include "quarnfw/rfbridge.h"

class RcApplication;
class RcNoticeDlg;

namespace rfbridge {

constexpr int kLevels = 32;
constexpr size_t kAnswerSize = 2048;

struct Level {
    RcProgressInterface *display = nullptr;
    // The display when it is a notice dialog: such a dialog deletes itself
    // when its window closes, so it is only used while it lives.
    RcNoticeDlg *notice = nullptr;
    std::string context;
};

// The bridge's state for one kernel thread.
struct Context {
    Level levels[kLevels];
    uint32_t currentKind = 0;
    int32_t index = -1;             // the top level, -1 when empty
    int32_t collectingDepth = -1;   // the restore collecting notices, -1 none
    RcNoticeDlg *collecting = nullptr;
    std::string operationText;
    char answer[kAnswerSize] = "<Uninitialised>";   // a file prompt's answer
    char stringAnswer[kAnswerSize] = "";            // a string prompt's answer

    // The top level's display; null when it has none or its notice dialog
    // is gone.
    RcProgressInterface *top() const;
    RcNoticeDlg *topNotice() const;
    // mode 1: the parent's display (fails without one), 2: the parent's
    // display, null included (fails on an empty stack), otherwise `display`
    // (`notice` when it is a notice dialog).
    bool push(int mode, RcProgressInterface *display, RcNoticeDlg *notice = nullptr);
    void pop();
};

// The calling thread's context.
Context &context();

// One notification's logging.
struct Log {
    bool enabled = false, logged = false, verbose = false;
    RcApplication *app = nullptr;
    void write(int level, int number, const char *text);
};

// Shows a notice (8031 information, 8032 warning, 8033 error) with the
// message text: in the top notice dialog, a dialog of its own, or the
// restore's collecting dialog. Answers the bridge's reply.
int showNotice(Context &c, int32_t noticeId, const char *text);
// A new notice dialog for a progress level (flags added), or null.
RcNoticeDlg *newNoticeDisplay(uint32_t flags);
RcProgressInterface *displayOf(RcNoticeDlg *notice);
// Runs the restore's collecting dialog modally (it goes afterwards).
void finishCollecting(Context &c);
// Whether the notice dialog still lives.
bool isLiveNotice(const RcNoticeDlg *notice);

// A message box without owner, task-modal.
int messageBox(const char *text, const char *caption, uint32_t style);

}   // namespace rfbridge

#endif
