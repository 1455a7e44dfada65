// modal.cpp - what the layer's modal loops (pop-up menus, dialogs, message
// boxes, common dialogs) share: telling the user's input apart and serving
// one waiting message.

#include "core/wncore.h"

namespace wn {

bool isUserInput(uint32_t message) {
    return (message >= WN_WM_KEYDOWN && message <= WN_WM_SYSCHAR) ||
           (message >= WN_WM_MOUSEMOVE && message <= WN_WM_MOUSEWHEEL) ||
           (message >= WN_WM_NCMOUSEMOVE && message <= 0x00A9);
}

namespace {
thread_local WnMessageFilterProc messageFilter = nullptr;
}

bool filterModalMessage(int code, WnMessage *msg) { return messageFilter && messageFilter(code, msg) != 0; }

bool serveModalMessage(bool *quit, int *quitCode) {
    WnMessage msg;
    if (!WnPeekMessage(&msg, nullptr, 0, 0, WN_PM_REMOVE)) return false;
    if (msg.message == WN_WM_QUIT) {
        *quit = true;
        *quitCode = (int)msg.wParam;
        return true;
    }
    if (!isUserInput(msg.message)) {
        WnTranslateMessage(&msg);
        WnDispatchMessage(&msg);
    }
    return true;
}

}   // namespace wn

extern "C" WnMessageFilterProc WnSetMessageFilter(WnMessageFilterProc filter) {
    WnMessageFilterProc old = wn::messageFilter;
    wn::messageFilter = filter;
    return old;
}
