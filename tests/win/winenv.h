// Shared set-up of the window layer tests: the application object made once,
// off-screen, and small helpers.
#ifndef QUARN_TESTS_WIN_WINENV_H
#define QUARN_TESTS_WIN_WINENV_H

#include <gtest/gtest.h>

#include <vector>

#include "quarnwin.h"

namespace wintest {

// A memory DC with a white bitmap of w by h selected; cleans up after itself.
struct MemoryCanvas {
    WnDc dc = nullptr;
    WnBitmap bitmap = nullptr, old = nullptr;
    int w, h;
    MemoryCanvas(int width, int height) : w(width), h(height) {
        WnDc screen = WnGetDC(nullptr);
        dc = WnCreateCompatibleDC(screen);
        bitmap = WnCreateCompatibleBitmap(screen, w, h);
        WnReleaseDC(nullptr, screen);
        old = WnSelectObject(dc, bitmap);
        WnRect all{0, 0, w, h};
        WnFillRect(dc, &all, WnGetStockObject(WN_WHITE_BRUSH));
    }
    ~MemoryCanvas() {
        WnSelectObject(dc, old);
        WnDeleteObject(bitmap);
        WnDeleteDC(dc);
    }
    std::vector<uint32_t> pixels() const {
        std::vector<uint32_t> p((size_t)w * h);
        WnTestReadDC(dc, 0, 0, w, h, p.data());
        return p;
    }
};

// Registers a window class once per name.
inline void registerClass(const char *name, WnWindowProc proc, uint32_t style = 0) {
    WnWindowClass c{};
    if (WnGetClassInfo(nullptr, name, &c)) return;
    c.style = style;
    c.proc = proc;
    c.className = name;
    c.background = (WnBrush)(uintptr_t)(WN_COLOR_WINDOW + 1);
    ASSERT_TRUE(WnRegisterClass(&c));
}

/* ==== message pump and parent windows */
// Delivers every message waiting in the queue.
inline void pumpAll() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// A visible top-level window of its own class (registered once) at (40, 40)
// of width by height, for controls to live in.
inline WnWindow createParent(const char *className, WnWindowProc proc, const char *title, int width, int height) {
    registerClass(className, proc);
    WnWindow window = WnCreateWindow(0, className, title, WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 40, 40, width,
                                     height, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(window, nullptr);
    return window;
}
/* ==== end of message pump and parent windows */

}   // namespace wintest

#endif
