// The progress bar "msctls_progress32": a range, a position inside it and
// a step. The record answers the messages; its Qt widget
// (qt/qtprogress.cpp) shows it.
#include <algorithm>
#include <map>

#include "core/wncore.h"
#include "ctl/ctlint.h"

namespace wn {
namespace {

// One record per window. Handlers work on a copy and hand it back through progressStore, so a
// change not stored is lost.
struct Progress {
    int low = 0, high = 100, pos = 0, step = 10;
};

std::map<uintptr_t, Progress> &progressRecords() {
    static std::map<uintptr_t, Progress> map;
    return map;
}

// Returns false for a window with no record, as before WM_NCCREATE or after WM_NCDESTROY; out is
// then left untouched.
bool progressOf(WnWindow h, Progress &out) {
    Guard g(wnLock());
    auto it = progressRecords().find((uintptr_t)h);
    if (it == progressRecords().end()) return false;
    out = it->second;
    return true;
}

// Keeps the position inside the range (either end may be the larger).
int clampToRange(const Progress &p, int pos) {
    return std::clamp(pos, std::min(p.low, p.high), std::max(p.low, p.high));
}

void progressStore(WnWindow h, const Progress &p) {
    {
        Guard g(wnLock());
        auto it = progressRecords().find((uintptr_t)h);
        // A record that is gone is not created again, and the widget is left alone.
        if (it == progressRecords().end()) return;
        it->second = p;
    }
    // Runs after the inner scope has released this function's lock, so the GUI call does not
    // happen under it.
    guiCall([&] { qtProgressSync(h, p.low, p.high, p.pos); });
}

// Each end keeps only its low 16 bits: a high of 70000 is reported as 4464.
WnResult packedRange(const Progress &p) { return (WnResult)WN_MAKELPARAM(p.low, p.high); }

WnResult progressProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_NCCREATE) {
        Guard g(wnLock());
        progressRecords()[(uintptr_t)h] = Progress{};
        return WnDefWindowProc(h, m, wp, lp);
    }
    if (m == WN_WM_NCDESTROY) {
        {
            Guard g(wnLock());
            progressRecords().erase((uintptr_t)h);
        }
        guiCall([&] { qtProgressForget(h); });
        return WnDefWindowProc(h, m, wp, lp);
    }
    Progress p;
    if (!progressOf(h, p)) return WnDefWindowProc(h, m, wp, lp);
    switch (m) {
    case WN_WM_CREATE: case WN_WM_ENABLE: case WN_WM_SHOWWINDOW:
        progressStore(h, p);
        return m == WN_WM_SHOWWINDOW ? WnDefWindowProc(h, m, wp, lp) : 0;
    case WN_PBM_SETRANGE: case WN_PBM_SETRANGE32: {
        WnResult old = packedRange(p);
        // The packed form carries unsigned words, so -1 arrives as 65535; negative ends need the
        // 32-bit message.
        if (m == WN_PBM_SETRANGE) p.low = WN_LOWORD(lp), p.high = WN_HIWORD(lp);
        else p.low = (int)(intptr_t)wp, p.high = (int)lp;
        // A narrower range pulls the position in: 80 becomes 50 when the range turns into 0 to 50.
        p.pos = clampToRange(p, p.pos);
        progressStore(h, p);
        return old;
    }
    case WN_PBM_GETRANGE:
        if (lp) *(WnPbRange *)lp = WnPbRange{p.low, p.high};
        return wp ? p.low : p.high;
    case WN_PBM_SETPOS: case WN_PBM_DELTAPOS: {
        int old = p.pos;
        // The sum is made in 64 bits, since position plus delta can overflow an int; it is cut to
        // int limits before narrowing.
        int64_t to = m == WN_PBM_SETPOS ? (int64_t)(int)wp : (int64_t)p.pos + (int)wp;
        p.pos = clampToRange(p, (int)std::clamp<int64_t>(to, INT32_MIN, INT32_MAX));
        progressStore(h, p);
        return old;
    }
    case WN_PBM_SETSTEP: {
        int old = p.step;
        p.step = (int)wp;
        progressStore(h, p);
        return old;
    }
    case WN_PBM_STEPIT: {
        // A step past either end starts over from the other one.
        int old = p.pos;
        int64_t to = (int64_t)p.pos + p.step;
        int lo = std::min(p.low, p.high), hi = std::max(p.low, p.high);
        // With 0 to 100 and step 10, 90 goes to 100 and stays there, and the next step gives 0.
        // With step -10, 5 goes to 100.
        p.pos = to > hi ? lo : to < lo ? hi : (int)to;
        progressStore(h, p);
        return old;
    }
    case WN_PBM_GETPOS: return p.pos;
    default: return WnDefWindowProc(h, m, wp, lp);
    }
}

bool registerProgressClass() {
    WnWindowClass c{};
    c.style = WN_CS_PARENTDC;
    c.proc = progressProc;
    c.className = WN_PROGRESS_CLASS;
    c.background = (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1);
    WnRegisterClass(&c);
    return true;
}
// Initializing this constant registers the class during static initialization, without an explicit
// call.
[[maybe_unused]] const bool progressRegistered = registerProgressClass();

}   // namespace
}   // namespace wn
