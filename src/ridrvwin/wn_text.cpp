// wn_text.cpp - the display driver's text window: in the stand-alone mode
// (driver module MODE 0 at the start) a console window of its own through
// which the kernel writes text and reads a typed line. It keeps the last
// 200 lines in a ring of line records, scrolls by keyboard and scroll bar,
// edits one input line at a time and keeps 26 input lines as a history the
// arrow keys recall. In every other mode there is no text window: output
// answers 16 and input -1.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridrvwin/wn_vars.h"

namespace {

// Output and typed keys both go through addChar, which draws at textX and textY, appends to the
// current line record and, during input, to the caller's buffer, and calls newLine at the right
// margin. Two stretches of the ring are tracked: topLine to currentLine is where writing goes on,
// firstShown to lastShown is what the user sees. winTextInput runs the message loop, while
// textProc edits the line and posts private messages that tell the loop how the input ended.
// winTextSetUp has to link the ring before winTextCreate shows the window, since painting follows
// those links.
constexpr int MARGIN = 10;
const char *const TEXT_CLASS = "ridrvwin_text";

RtWinDriverState *st() { return winState(); }

// scrollPosition is the number, counted from 1, of the last line shown. While it equals lineCount
// the view ends at the line being written, and only then do textX, textY and the caret match the
// screen.
bool atBottom(const RtWinDriverState *s) { return s->scrollPosition == s->lineCount; }

void redraw(RtWinDriverState *s) {
    if (!s->textDC) return;
    WnRect r = s->textClient;
    // The fill leaves out the right and bottom edges of its rectangle, so both are moved out by
    // one pixel.
    r.right += 1;
    r.bottom += 1;
    WnFillRect(s->textDC, &r, s->textBackground);
    int k = 0;
    for (RtWinTextLine *l = s->firstShown;; l = l->next, ++k) {
        WnTextOut(s->textDC, MARGIN, MARGIN + k * s->lineHeight, l->text, l->drawnLength);
        // The ring has no end of its own, so the walk stops at lastShown; the count bounds it
        // should that line not be met.
        if (l == s->lastShown || k > WIN_TEXT_LINES) break;
    }
    WnSetScrollPos(s->textWindow, WN_SB_VERT, s->scrollPosition, 1);
}

void placeCaret(RtWinDriverState *s) {
    // caretShown says that the window has the focus and so owns a caret, not that the caret is
    // visible: it stays set while the user has scrolled back and the caret is hidden.
    if (!s->caretShown) return;
    WnSetCaretPos(s->textX, s->textY);
    WnShowCaret(s->textWindow);
}

// Puts the view back on the lines being written and repaints it whole. newLine ends here too, so
// new output pulls a user who had scrolled back down to the bottom.
void toBottom(RtWinDriverState *s) {
    s->firstShown = s->topLine;
    s->lastShown = s->currentLine;
    s->scrollPosition = s->lineCount;
    redraw(s);
    placeCaret(s);
}

void newLine(RtWinDriverState *s) {
    s->textX = MARGIN;
    // When a further line would not fit, the screen scrolls: topLine moves on and textY stays.
    // With a line height of 16 and a client bottom of 339, a line at 298 moves down to 314 (298 +
    // 32 = 330 fits), but a line at 314 scrolls (346 does not).
    if (s->textY + 2 * s->lineHeight > s->textClient.bottom) {
        s->topLine = s->topLine->next;
    } else {
        s->textY += s->lineHeight;
        ++s->linesOnScreen;
        // The range starts at linesOnScreen because scrollPosition numbers the last line shown,
        // which cannot be lower than that with a full view.
        WnSetScrollRange(s->textWindow, WN_SB_VERT, s->linesOnScreen, WIN_TEXT_LINES, 1);
    }
    s->previousLine = s->currentLine;
    s->currentLine = s->currentLine->next;
    RtWinTextLine *c = s->currentLine;
    // Once the ring has gone round, this record still holds the oldest line, so it is emptied
    // before use. That line is lost, and lineCount stays at 200.
    c->textLength = c->drawnLength = c->inputStart = 0;
    c->text[0] = 0;
    if (s->lineCount < WIN_TEXT_LINES) ++s->lineCount;
    toBottom(s);
}

RtInt32 charWidth(RtWinDriverState *s, char c) {
    // The average width stands in when there is no DC. The casts below keep a negative char from
    // turning into a huge character code.
    RtInt32 w = s->charWidth;
    if (s->textDC) WnGetCharWidth(s->textDC, (uint8_t)c, (uint8_t)c, &w);
    return w;
}

// 0 added, 1 the input is full (nothing added), 2 added and wrapped.
int addChar(RtWinDriverState *s, char ch) {
    // The character is drawn straight at textX and textY without a repaint, so the view must show
    // the line being written first.
    if (!atBottom(s)) toBottom(s);
    if (s->inputActive && s->inputCount >= s->inputLimit) return 1;
    if (s->textDC) WnTextOut(s->textDC, s->textX, s->textY, &ch, 1);
    s->textX += charWidth(s, ch);
    int answer = 0;
    RtWinTextLine *line = s->currentLine;
    // One byte of the record is kept for the closing zero, so a line holds at most 159 characters.
    if (line->textLength < WIN_TEXT_LINE_SIZE - 1) {
        line->text[line->textLength++] = ch;
        line->text[line->textLength] = 0;
        line->drawnLength = line->textLength;
    }
    if (s->inputActive && s->inputWrite) {
        *s->inputWrite++ = ch;
        *s->inputWrite = 0;
        ++s->inputCount;
    }
    // A line full to the margin (or to its record) continues on a new line.
    if (s->textX + s->charWidth > s->textClient.right - MARGIN || line->textLength >= WIN_TEXT_LINE_SIZE - 1) {
        // The test uses the average width, as the next character is not known yet. With a client
        // right of 659 and an average of 8, the line wraps once textX passes 641.
        newLine(s);
        answer = 2;
    }
    return answer;
}

void eraseLast(RtWinDriverState *s) {
    RtWinTextLine *line = s->currentLine;
    // Characters before inputStart are output, such as a prompt, and stay.
    if (line->textLength <= line->inputStart) return;
    char ch = line->text[--line->textLength];
    line->text[line->textLength] = 0;
    line->drawnLength = line->textLength;
    s->textX -= charWidth(s, ch);
    if (s->textDC) {
        // The character is wiped by drawing it again in the window colour at the place where it
        // began. textX was taken back by the same width that addChar added. The buffer and
        // inputCount are left to the callers.
        WnColour old = WnSetTextColor(s->textDC, WnGetSysColor(WN_COLOR_WINDOW));
        WnTextOut(s->textDC, s->textX, s->textY, &ch, 1);
        WnSetTextColor(s->textDC, old);
    }
}

void eraseInput(RtWinDriverState *s) {
    if (!atBottom(s)) toBottom(s);
    WnHideCaret(s->textWindow);
    while (s->currentLine->textLength > s->currentLine->inputStart) eraseLast(s);
    if (s->caretShown) placeCaret(s);
    if (s->inputWrite) {
        // Going back by inputCount returns to the start of the caller's buffer, which then holds
        // an empty string.
        s->inputWrite -= s->inputCount;
        *s->inputWrite = 0;
    }
    s->inputCount = 0;
}

// Replaces what has been typed with a history entry, as if the user had typed it, so the caller's
// buffer follows. It stops early when the input limit is reached or the line wraps.
void typeEntry(RtWinDriverState *s, const char *text) {
    eraseInput(s);
    for (const char *p = text; *p; ++p)
        if (addChar(s, *p) != 0) break;
}

void stepBack(RtWinDriverState *s, int n) {
    // The view ends at scrollPosition and holds linesOnScreen lines, so stopping when the two are
    // equal keeps firstShown from passing the oldest line into the newest ones.
    for (int i = 0; i < n && s->scrollPosition > s->linesOnScreen; ++i) {
        s->firstShown = s->firstShown->previous;
        s->lastShown = s->lastShown->previous;
        --s->scrollPosition;
    }
}

void stepForward(RtWinDriverState *s, int n) {
    for (int i = 0; i < n && s->scrollPosition < s->lineCount; ++i) {
        s->firstShown = s->firstShown->next;
        s->lastShown = s->lastShown->next;
        ++s->scrollPosition;
    }
}

void goToTop(RtWinDriverState *s) {
    if (s->linesOnScreen == s->lineCount || s->scrollPosition == s->linesOnScreen) return;
    // The caret marks the writing place, which is about to leave the view.
    if (atBottom(s)) WnHideCaret(s->textWindow);
    // In a full ring the oldest line is the one after the current line, the next to be
    // overwritten. Before that the ring has been filled from record 0.
    if (s->lineCount == WIN_TEXT_LINES)
        s->firstShown = s->currentLine->next;
    else
        s->firstShown = &s->lines[0];
    s->lastShown = s->firstShown;
    for (int i = 1; i < s->linesOnScreen; ++i) s->lastShown = s->lastShown->next;
    s->scrollPosition = s->linesOnScreen;
    redraw(s);
}

void pageUp(RtWinDriverState *s) {
    const int n = s->linesOnScreen;
    // Less than a full page above the view means going to the top. With 20 lines on screen,
    // position 40 goes to the top (position 20), while position 41 steps back to 21.
    if (s->scrollPosition - n <= n) {
        goToTop(s);
        return;
    }
    if (atBottom(s)) WnHideCaret(s->textWindow);
    stepBack(s, n);
    redraw(s);
}

void pageDown(RtWinDriverState *s) {
    const int n = s->linesOnScreen;
    if (atBottom(s)) return;
    if (s->lineCount <= s->scrollPosition + n) {
        toBottom(s);
        return;
    }
    stepForward(s, n);
    redraw(s);
    if (atBottom(s)) placeCaret(s);
}

void readMetrics(RtWinDriverState *s) {
    WnTextMetrics tm;
    memset(&tm, 0, sizeof tm);
    if (s->textDC && WnGetTextMetrics(s->textDC, &tm)) {
        // The fallbacks keep both sizes above zero, as line placement, wrapping and the window
        // size are all worked out from them.
        s->lineHeight = tm.height > 0 ? tm.height : 16;
        s->charWidth = tm.aveCharWidth > 0 ? tm.aveCharWidth : 8;
    } else {
        s->lineHeight = 16;
        s->charWidth = 8;
    }
}

WnResult textProc(WnWindow w, uint32_t message, WnWParam wParam, WnLParam lParam) {
    RtWinDriverState *s = st();
    // Messages sent from within WnCreateWindow arrive before textWindow is set, so a null
    // textWindow lets them through. textDC is null then too, which is why the helpers test it.
    if (!s || (s->textWindow && w != s->textWindow)) return WnDefWindowProc(w, message, wParam, lParam);
    switch (message) {
    case WN_WM_CREATE: return 0;
    case WN_WM_SIZE: {
        if (wParam != WN_SIZE_RESTORED) return WnDefWindowProc(w, message, wParam, lParam);
        readMetrics(s);
        // The client area aimed at is 80 average characters by 20 lines, plus 19 pixels each way
        // and the scroll bar. With characters of 8 by 16 that is 659 by 339 beside the bar.
        WnRect r{0, 0, WnGetSystemMetrics(WN_SM_CXVSCROLL) + 80 * s->charWidth + 19, 20 * s->lineHeight + 19};
        WnAdjustWindowRect(&r, WN_WS_OVERLAPPEDWINDOW, 0);
        WnRect now{0, 0, 0, 0};
        WnGetWindowRect(w, &now);
        int x = now.left, y = now.top;
        if (r.right - r.left + 1 > s->screenWidth) {
            r.right = s->screenWidth - 1;
            x = 0;
        }
        if (r.bottom - r.top + 1 > s->screenHeight) {
            r.bottom = s->screenHeight - 1;
            y = 0;
        }
        WnRect client{0, 0, 0, 0};
        WnGetClientRect(w, &client);
        // Moving sends WM_SIZE again; only a change of size moves.
        if (now.right - now.left != r.right + 1 || now.bottom - now.top != r.bottom + 1)
            WnMoveWindow(w, x, y, r.right + 1, r.bottom + 1, 1);
        // Read after the move, so that newLine and addChar measure against the final size.
        WnGetClientRect(w, &s->textClient);
        return 0;
    }
    case WN_WM_SETFOCUS:
        readMetrics(s);
        WnCreateCaret(w, nullptr, s->caretWidth, s->lineHeight);
        WnSetCaretPos(s->textX, s->textY);
        // With the view scrolled back the caret stays hidden; toBottom or a scroll to the end
        // shows it later.
        if (atBottom(s)) WnShowCaret(w);
        s->caretShown = 1;
        return 0;
    case WN_WM_KILLFOCUS:
        WnHideCaret(w);
        WnDestroyCaret();
        s->caretShown = 0;
        return 0;
    case WN_WM_PAINT: {
        WnPaint ps;
        WnBeginPaint(w, &ps);
        WnEndPaint(w, &ps);
        // Painting comes after WnEndPaint so that it is not clipped to the update region: redraw
        // repaints the whole client area through the window's own DC.
        redraw(s);
        WnValidateRect(w, nullptr);
        return 0;
    }
    // The window is not destroyed here. The quit message makes a waiting winTextInput answer -1,
    // and winTextDestroy removes the window.
    case WN_WM_CLOSE: WnPostQuitMessage(0); return 0;
    case WN_WM_SYSCOLORCHANGE: {
        if (s->textDC) WnSetTextColor(s->textDC, WnGetSysColor(WN_COLOR_WINDOWTEXT));
        WnBrush b = WnCreateSolidBrush(WnGetSysColor(WN_COLOR_WINDOW));
        // The old brush goes only when the new one exists, so redraw keeps a brush to fill with.
        if (b) {
            if (s->textBackground) WnDeleteObject(s->textBackground);
            s->textBackground = b;
        }
        return 0;
    }
    case WN_WM_KEYDOWN:
        switch (wParam) {
        case WN_VK_PRIOR: pageUp(s); break;
        case WN_VK_NEXT: pageDown(s); break;
        case WN_VK_END: toBottom(s); break;
        case WN_VK_HOME: goToTop(s); break;
        case WN_VK_UP:
            // historyWrite is the free slot after the newest entry, so equal indexes mean an empty
            // history. Browsing starts at the free slot and steps back: with write 3 and oldest 0,
            // repeated presses recall 2, 1, 0 and then 0 again.
            if (s->historyWrite == s->historyOldest) break;
            if (!s->historyBrowsing) {
                s->historyBrowsing = 1;
                s->historyBrowse = s->historyWrite;
            }
            if (s->historyBrowse != s->historyOldest)
                s->historyBrowse = (s->historyBrowse + WIN_TEXT_HISTORY - 1) % WIN_TEXT_HISTORY;
            typeEntry(s, s->history[s->historyBrowse]);
            placeCaret(s);
            break;
        case WN_VK_DOWN: {
            if (!s->historyBrowsing || s->historyWrite == s->historyOldest) break;
            const int next = (s->historyBrowse + 1) % WIN_TEXT_HISTORY;
            // The newest entry is already on the line, and the slot after it is the free one.
            if (next == s->historyWrite) break;
            s->historyBrowse = next;
            typeEntry(s, s->history[s->historyBrowse]);
            placeCaret(s);
            break;
        }
        default: break;
        }
        return 0;
    case WN_WM_CHAR: {
        // Keys dispatched while no input is being read are dropped.
        if (!s->inputActive) return 0;
        const uint32_t ch = (uint32_t)wParam;
        if (ch == 3) {
            eraseInput(s);
            WnPostMessage(w, RI_TEXT_INPUT_CANCEL, 0, 0);
        } else if (ch == 8) {
            if (s->currentLine->textLength > s->currentLine->inputStart && s->inputCount > 0) {
                WnHideCaret(w);
                eraseLast(s);
                --s->inputWrite;
                *s->inputWrite = 0;
                --s->inputCount;
                placeCaret(s);
            }
        } else if (ch == 13) {
            WnHideCaret(w);
            newLine(s);
            WnPostMessage(w, RI_TEXT_INPUT_DONE, 0, 0);
        } else if (ch == 27) {
            eraseInput(s);
        } else if (ch >= 32 && ch <= 126) {
            WnHideCaret(w);
            const int r = addChar(s, (char)ch);
            if (r == 1) {
                WnPostMessage(w, RI_TEXT_INPUT_FULL, 0, 0);
                // The character that did not fit is posted again behind the "full" message, so
                // winTextInput returns first and the character is left for the next read.
                WnPostMessage(w, WN_WM_CHAR, wParam, lParam);
            } else if (r == 2) {
                // A wrap ends the input just as Enter does, so one read never spans two screen
                // lines this way.
                WnPostMessage(w, RI_TEXT_INPUT_DONE, 0, 0);
            }
            placeCaret(s);
        } else {
            WnMessageBeep(WN_MB_ICONEXCLAMATION);
        }
        return 0;
    }
    case WN_WM_VSCROLL:
        switch (WN_LOWORD(wParam)) {
        case WN_SB_LINEUP:
            if (s->scrollPosition > s->linesOnScreen) {
                if (atBottom(s)) WnHideCaret(w);
                stepBack(s, 1);
                redraw(s);
            }
            break;
        case WN_SB_LINEDOWN:
            if (s->scrollPosition < s->lineCount) {
                stepForward(s, 1);
                redraw(s);
                if (atBottom(s)) placeCaret(s);
            }
            break;
        case WN_SB_PAGEUP: pageUp(s); break;
        case WN_SB_PAGEDOWN: pageDown(s); break;
        case WN_SB_THUMBPOSITION: {
            if (s->linesOnScreen == s->lineCount) break;
            int target = WN_HIWORD(wParam);
            // The scroll range runs to 200 even when fewer lines exist, so the target is held
            // between linesOnScreen and lineCount. With 50 lines, a thumb dropped at 180 goes to
            // 50.
            if (target > s->lineCount) target = s->lineCount;
            if (target < s->linesOnScreen) target = s->linesOnScreen;
            if (target == s->scrollPosition) break;
            if (atBottom(s)) WnHideCaret(w);
            if (target < s->scrollPosition)
                stepBack(s, s->scrollPosition - target);
            else
                stepForward(s, target - s->scrollPosition);
            redraw(s);
            if (atBottom(s)) placeCaret(s);
            break;
        }
        default: break;
        }
        return 0;
    default: return WnDefWindowProc(w, message, wParam, lParam);
    }
}

// Ends an input line: keeps it in the history unless it is the entry being
// browsed, and answers the count.
void keepInHistory(RtWinDriverState *s, const char *line) {
    // A recalled line entered unchanged is not stored twice, and browsing stays where it was, so
    // the next Up key goes on from that entry.
    if (s->historyBrowsing && strcmp(line, s->history[s->historyBrowse]) == 0) return;
    strncpy(s->history[s->historyWrite], line, WIN_TEXT_LINE_SIZE - 1);
    s->history[s->historyWrite][WIN_TEXT_LINE_SIZE - 1] = 0;
    s->historyBrowsing = 0;
    s->historyWrite = (s->historyWrite + 1) % WIN_TEXT_HISTORY;
    s->history[s->historyWrite][0] = 0;
    // One slot stays free, so that equal indexes can only mean an empty history. When the write
    // index catches up, the oldest entry is given up: write 25 and oldest 0 become 0 and 1.
    if (s->historyWrite == s->historyOldest) s->historyOldest = (s->historyOldest + 1) % WIN_TEXT_HISTORY;
}

int queueReady(void *) {
    WnMessage m;
    return WnPeekMessage(&m, nullptr, 0, 0, WN_PM_NOREMOVE);
}

} // namespace

extern "C" {

RtStatus winTextSetUp(RtWinDriverState *s) {
    for (int k = 0; k < WIN_TEXT_LINES; ++k) {
        s->lines[k].next = &s->lines[(k + 1) % WIN_TEXT_LINES];
        // Adding the ring size before taking 1 away keeps the index from going negative: record 0
        // gets 199 as its previous one.
        s->lines[k].previous = &s->lines[(k + WIN_TEXT_LINES - 1) % WIN_TEXT_LINES];
    }
    s->topLine = s->currentLine = s->firstShown = s->lastShown = &s->lines[0];
    s->previousLine = nullptr;
    // The empty current line counts as a line, so the counts start at 1.
    s->scrollPosition = s->lineCount = s->linesOnScreen = 1;
    s->lineHeight = 16;
    s->charWidth = 8;
    s->textBackground = WnCreateSolidBrush(WnGetSysColor(WN_COLOR_WINDOW));
    return 0;
}

RtStatus winTextCreate(RtWinDriverState *s) {
    if (s->textWindow) return 0;
    WnWindowClass c;
    if (!WnGetClassInfo(nullptr, TEXT_CLASS, &c)) {
        memset(&c, 0, sizeof c);
        // The window keeps one DC for its whole life, so the alignment, background mode and text
        // colour set once below stay in force.
        c.style = WN_CS_OWNDC | WN_CS_HREDRAW | WN_CS_VREDRAW;
        c.proc = textProc;
        c.icon = WnLoadIcon(nullptr, WN_IDI_APPLICATION);
        c.cursor = WnLoadCursor(nullptr, WN_IDC_ARROW);
        c.background = (WnBrush)(uintptr_t)(WN_COLOR_WINDOW + 1);
        c.className = TEXT_CLASS;
        if (!WnRegisterClass(&c)) return 2;
    }
    RtData title;
    memset(&title, 0, sizeof title);
    const char *text = nullptr;
    if (RiControlGet(RI_CONTROL_DRIVER_TITLE, &title) == 0 && title.type == RI_TYPE_STRING) text = title.u.str;
    // The window is made with no size; the WM_SIZE handler gives it its real one.
    WnWindow w = WnCreateWindow(0, TEXT_CLASS, text ? text : "Sunmills Application",
                                WN_WS_CAPTION | WN_WS_VSCROLL | WN_WS_SYSMENU | WN_WS_MINIMIZEBOX, WN_CW_USEDEFAULT,
                                WN_CW_USEDEFAULT, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!w) return 2;
    // The window and its DC are recorded before the window is shown, because showing it brings the
    // size, focus and paint messages that use them.
    s->textWindow = w;
    s->textDC = WnGetDC(w);
    if (!s->textDC) {
        WnDestroyWindow(w);
        s->textWindow = nullptr;
        return 2;
    }
    WnSetTextAlign(s->textDC, WN_TA_LEFT);
    // Drawing leaves the background alone, so eraseLast changes only the pixels of the character
    // itself.
    WnSetBkMode(s->textDC, WN_TRANSPARENT);
    WnSetTextColor(s->textDC, WnGetSysColor(WN_COLOR_WINDOWTEXT));
    readMetrics(s);
    WnShowWindow(w, WN_SW_SHOW);
    WnUpdateWindow(w);
    WnGetClientRect(w, &s->textClient);
    return 0;
}

void winTextDestroy(RtWinDriverState *s) {
    // The DC is given back while its window still exists. Clearing each handle makes a second call
    // do nothing.
    if (s->textDC && s->textWindow) WnReleaseDC(s->textWindow, s->textDC);
    s->textDC = nullptr;
    if (s->textWindow) WnDestroyWindow(s->textWindow);
    s->textWindow = nullptr;
    if (s->textBackground) WnDeleteObject(s->textBackground);
    s->textBackground = nullptr;
}

RtStatus winTextOutput(const char *text) {
    RtWinDriverState *s = st();
    if (!s || !s->textWindow) return 16;
    if (!text) return 0;
    const bool caret = s->caretShown != 0;
    if (caret) WnHideCaret(s->textWindow);
    for (const char *p = text; *p; ++p) {
        const char c = *p;
        if (c == '\n' || c == '\r') {
            newLine(s);
        } else if (c == '\t') {
            continue;
        } else if (c >= ' ' && c <= '~') {
            addChar(s, c);
            // Moving inputStart along with the output keeps Backspace from erasing it.
            s->currentLine->inputStart = s->currentLine->textLength;
        } else {
            WnMessageBeep(WN_MB_ICONEXCLAMATION);
        }
    }
    s->currentLine->text[s->currentLine->textLength] = 0;
    if (caret) placeCaret(s);
    return 0;
}

RtInt32 winTextInput(char *buffer, RtInt32 size) {
    RtWinDriverState *s = st();
    if (!s || !s->textWindow) return -1;
    if (size <= 0 || !buffer) return 0;
    buffer[0] = 0;
    // There is room for the closing zero only, so the answer is an empty line without waiting.
    if (size == 1) return 0;
    s->inputActive = 1;
    s->inputWrite = buffer;
    s->inputCount = 0;
    s->inputLimit = size - 1;
    s->currentLine->inputStart = s->currentLine->textLength;
    for (;;) {
        WnMessage m;
        if (!WnPeekMessage(&m, nullptr, 0, 0, WN_PM_NOREMOVE)) {
            WnWaitServing(queueReady, nullptr, 0xFFFFFFFFu);
            continue;
        }
        // The quit message was only looked at, so it stays in the queue for whoever reads messages
        // next.
        if (m.message == WN_WM_QUIT) break;
        if (WnGetMessage(&m, nullptr, 0, 0) <= 0) break;
        switch (m.message) {
        case RI_TEXT_INPUT_FULL:
        case RI_TEXT_INPUT_DONE: {
            s->inputActive = 0;
            const RtInt32 count = s->inputCount;
            s->inputWrite = nullptr;
            if (count > 0) keepInHistory(s, buffer);
            // A full buffer answers size, one more than the characters stored. With a size of 11,
            // ten typed characters and Enter answer 10, while an eleventh character answers 11.
            return m.message == RI_TEXT_INPUT_FULL ? size : count;
        }
        case RI_TEXT_INPUT_CANCEL:
            s->inputActive = 0;
            // The pointer is cleared on the way out, since the buffer belongs to the caller and
            // must not be written to after the return.
            s->inputWrite = nullptr;
            return -1;
        default:
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }
    s->inputActive = 0;
    s->inputWrite = nullptr;
    return -1;
}

} // extern "C"
