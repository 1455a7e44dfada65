// The test environment of the clipboard and drag-and-drop tests, and their
// helpers. The program runs off-screen; the two-process clipboard test
// starts copies of it under an X server (see test_winole_xclip.cpp), which
// QUARN_WINOLE_X tells to take the X platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "winole_util.h"

namespace {

// Starts the window layer once for the whole program and supplies the helpers the tests share. The
// drag script hands out its steps through a static callback that gets the script object as its
// context, while the block and stream helpers lock a global block, copy and unlock it again.
struct Env : ::testing::Environment {
    void SetUp() override {
        // Qt reads the platform name when the application is created, so it must be set before
        // WnAppInitialise.
        if (!std::getenv("QUARN_WINOLE_X")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_TRUE(WnAppInitialise());
    }
};
// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object.
const auto *env = ::testing::AddGlobalTestEnvironment(new Env);

WnResult plainProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) { return WnDefWindowProc(w, m, wp, lp); }

}   // namespace

namespace winole {

WnWindow makeWindow(int x, int y, int w, int h, WnWindow parent) {
    WnWindowClass c{};
    // The class is registered by the first call and found by later ones.
    if (!WnGetClassInfo(nullptr, "winole_plain", &c)) {
        c = WnWindowClass{};
        c.proc = plainProc;
        c.className = "winole_plain";
        WnRegisterClass(&c);
    }
    uint32_t style = (parent ? WN_WS_CHILD : WN_WS_POPUP) | WN_WS_VISIBLE;
    return WnCreateWindow(0, "winole_plain", "", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
}

void pump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

void DragScript::install() { WnTestSetDragScript(&DragScript::run, this); }

int DragScript::run(const WnDragScriptInfo *, WnDragScriptStep *step, void *context) {
    auto *s = static_cast<DragScript *>(context);
    // Past the last step the script waits without touching the step. Setting next to 0 replays the
    // list.
    if (s->next >= s->steps.size()) return WN_DRAG_WAIT;
    const DragStep &d = s->steps[s->next++];
    step->window = d.window;
    step->point = d.point;
    step->keyState = d.keyState;
    return d.action;
}

WnStream streamOf(const std::vector<uint8_t> &bytes) {
    WnGlobal g = WnGlobalAlloc(WN_GMEM_MOVEABLE, bytes.size());
    if (!g) return nullptr;
    if (!bytes.empty()) {
        std::memcpy(WnGlobalLock(g), bytes.data(), bytes.size());
        WnGlobalUnlock(g);
    }
    WnStream s = nullptr;
    // The 1 makes the stream free the block on its last release. If creation fails, the block is
    // still ours and is freed here.
    if (WnCreateStreamOnGlobal(g, 1, &s) != WN_S_OK) WnGlobalFree(g);
    return s;
}

// Copies the whole block, wherever the stream's position stands, and leaves that position alone.
std::vector<uint8_t> bytesOf(WnStream stream) {
    WnGlobal g = WnStreamGetGlobal(stream);
    size_t n = WnGlobalSize(g);
    std::vector<uint8_t> out(n);
    if (n) {
        std::memcpy(out.data(), WnGlobalLock(g), n);
        WnGlobalUnlock(g);
    }
    return out;
}

WnGlobal blockOf(const std::string &text) {
    WnGlobal g = WnGlobalAlloc(WN_GHND, text.size() + 1);
    std::memcpy(WnGlobalLock(g), text.c_str(), text.size() + 1);
    WnGlobalUnlock(g);
    return g;
}

std::string textOf(WnGlobal block) {
    size_t n = WnGlobalSize(block);
    const char *p = static_cast<const char *>(WnGlobalLock(block));
    if (!p) return "<none>";
    // The search for the NUL stops at the block's size, so an unterminated block is not read past
    // its end.
    std::string s(p, strnlen(p, n));
    WnGlobalUnlock(block);
    return s;
}

}   // namespace winole

// Fontconfig keeps its caches for the life of the process; they are not ours.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
