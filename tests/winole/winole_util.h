// Helpers of the clipboard and drag-and-drop tests: plain windows, the
// scripted drag from a list of steps, and streams over test bytes.
#ifndef QUARN_TESTS_WINOLE_UTIL_H
#define QUARN_TESTS_WINOLE_UTIL_H

#include <cstring>
#include <string>
#include <vector>

#include "quarnwin.h"

namespace winole {

// A visible pop-up window (client area = window) of the plain class at
// screen x, y.
WnWindow makeWindow(int x, int y, int w, int h, WnWindow parent = nullptr);
// Serves what waits for the calling thread (posted messages).
void pump();

struct DragStep {
    int action;
    WnWindow window;
    WnPoint point;
    uint32_t keyState;
};
// Runs the steps in order, one per call of the drag script, then waits.
struct DragScript {
    std::vector<DragStep> steps;
    size_t next = 0;
    void install();
    static int run(const WnDragScriptInfo *info, WnDragScriptStep *step, void *context);
};

// A stream on a new block that holds the bytes (released with its block).
WnStream streamOf(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> bytesOf(WnStream stream);
WnGlobal blockOf(const std::string &text);   // the text and its NUL
std::string textOf(WnGlobal block);

}   // namespace winole

#endif
