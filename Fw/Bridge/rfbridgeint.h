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

    RcProgressInterface *top() const { return index >= 0 ? levels[index].display : nullptr; }
    // mode 1: the parent's display (fails without one), 2: the parent's
    // display, null included (fails on an empty stack), otherwise `display`.
    bool push(int mode, RcProgressInterface *display);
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
RcProgressInterface *newNoticeDisplay(uint32_t flags);
// Runs the restore's collecting dialog modally (it goes afterwards).
void finishCollecting(Context &c);
// Whether a display is a notice dialog still alive.
bool isLiveNotice(RcProgressInterface *display);

// A message box without owner, task-modal.
int messageBox(const char *text, const char *caption, uint32_t style);

}   // namespace rfbridge

#endif
