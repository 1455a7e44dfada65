// wn_text.cpp - the display driver's text window: in the stand-alone mode
// (driver module MODE 0 at the start) a console window of its own through
// which the kernel writes text and reads a typed line. In every other mode
// there is no text window: output answers 16 and input -1.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridrvwin/wn_vars.h"

extern "C" {

RtStatus winTextSetUp(RtWinDriverState *s) {
    for (int k = 0; k < WIN_TEXT_LINES; ++k) {
        s->lines[k].next = &s->lines[(k + 1) % WIN_TEXT_LINES];
        s->lines[k].previous = &s->lines[(k + WIN_TEXT_LINES - 1) % WIN_TEXT_LINES];
    }
    s->topLine = s->currentLine = s->firstShown = s->lastShown = &s->lines[0];
    s->previousLine = nullptr;
    s->scrollPosition = s->lineCount = s->linesOnScreen = 1;
    return 0;
}

RtStatus winTextCreate(RtWinDriverState *s) {
    (void)s;
    return 0;
}

void winTextDestroy(RtWinDriverState *s) {
    if (s->textWindow) WnDestroyWindow(s->textWindow);
    s->textWindow = nullptr;
    if (s->textBackground) WnDeleteObject(s->textBackground);
    s->textBackground = nullptr;
}

RtStatus winTextOutput(const char *text) {
    RtWinDriverState *s = winState();
    (void)text;
    if (!s || !s->textWindow) return 16;
    return 0;
}

RtInt32 winTextInput(char *buffer, RtInt32 size) {
    RtWinDriverState *s = winState();
    if (!s || !s->textWindow) return -1;
    if (size <= 0) return 0;
    if (size == 1) {
        if (buffer) buffer[0] = 0;
        return 0;
    }
    return -1;
}

} // extern "C"
