// The tool-tip control "tooltips_class32": a list of tools (windows, or
// rectangles of windows) with their texts, and a top-level pop-up that the
// layer draws into its surface. The owner relays its mouse messages
// (TTM_RELAYEVENT) or lets the control subclass the tool's window
// (TTF_SUBCLASS); a mouse resting on a tool for the initial delay shows
// the tool's text, moving off it or pressing a button hides it. Owners
// hear of it through WM_NOTIFY: TTN_GETDISPINFO for a text they give on
// request, TTN_SHOW before the tip shows, TTN_POP after it hid.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/wncore.h"
#include "ctl/ctlint.h"

namespace wn {
namespace {

// The records keep the original 64-bit layouts.
static_assert(sizeof(WnNmHdr) == 24 && sizeof(WnToolInfo) == 72 && offsetof(WnToolInfo, lParam) == WN_TTTOOLINFO_V1_SIZE);
static_assert(offsetof(WnNmTtDispInfo, szText) == 32 && offsetof(WnNmTtDispInfo, uFlags) == 120 &&
              sizeof(WnNmTtDispInfo) == 136);

constexpr uintptr_t kTipInitialTimer = 1;
constexpr uintptr_t kTipAutoPopTimer = 2;
constexpr uint32_t kTipInitialDelay = 500;
constexpr uint32_t kTipAutoPopDelay = 5000;
constexpr int kTipMargin = 3;           // between the border and the text
constexpr int kTipCursorHeight = 20;    // the tip shows this far below the mouse

struct TipTool {
    uint32_t flags = 0;
    WnWindow hwnd = nullptr;
    uintptr_t id = 0;
    WnRect rect{};
    WnInstance hinst = nullptr;
    bool callback = false;      // the owner gives the text (TTN_GETDISPINFO)
    uint32_t stringId = 0;      // a text below 0x10000: a string of hinst
    std::string text;
    WnLParam lParam = 0;
};

struct TipControl {
    std::vector<TipTool> tools;
    bool active = true;
    bool hasCurrent = false;    // a tool is under the mouse
    WnWindow currentHwnd = nullptr;
    uintptr_t currentId = 0;
    bool shown = false;
    bool pressed = false;       // a button press hid the tip: wait for another tool
    int maxWidth = -1;
    WnPoint at{};               // where the mouse was last (screen)
    std::string shownText;
    WnFont font = nullptr;
};

std::map<uintptr_t, TipControl> &tipRecords() {
    static std::map<uintptr_t, TipControl> map;
    return map;
}

bool tipOf(WnWindow h, TipControl &out) {
    Guard g(wnLock());
    auto it = tipRecords().find((uintptr_t)h);
    if (it == tipRecords().end()) return false;
    out = it->second;
    return true;
}

void tipStore(WnWindow h, const TipControl &tip) {
    Guard g(wnLock());
    auto it = tipRecords().find((uintptr_t)h);
    if (it != tipRecords().end()) it->second = tip;
}

int toolIndex(const TipControl &tip, WnWindow hwnd, uintptr_t id) {
    for (size_t i = 0; i < tip.tools.size(); ++i)
        if (tip.tools[i].hwnd == hwnd && tip.tools[i].id == id) return (int)i;
    return -1;
}

// The window whose mouse messages a tool is about.
WnWindow toolWindow(const TipTool &t) { return (t.flags & WN_TTF_IDISHWND) ? (WnWindow)t.id : t.hwnd; }

// ---------------------------------------------------------------- subclassing

// Windows the controls subclassed for their TTF_SUBCLASS tools: the
// procedure they had and the controls that want their mouse messages.
struct TipSubclass {
    WnWindowProc previous = nullptr;
    std::vector<uintptr_t> tips;
};
std::map<uintptr_t, TipSubclass> &tipSubclasses() {
    static std::map<uintptr_t, TipSubclass> map;
    return map;
}

bool mouseMessage(uint32_t m) { return m >= WN_WM_MOUSEMOVE && m <= WN_WM_MBUTTONDBLCLK; }

WnResult tipSubclassProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) {
    TipSubclass sub;
    {
        Guard g(wnLock());
        auto it = tipSubclasses().find((uintptr_t)h);
        if (it == tipSubclasses().end()) return WnDefWindowProc(h, m, wp, lp);
        sub = it->second;
        if (m == WN_WM_NCDESTROY) tipSubclasses().erase(it);
    }
    if (mouseMessage(m)) {
        WnPoint cursor{};
        WnGetCursorPos(&cursor);
        WnMessage msg{h, m, wp, lp, WnGetTickCount(), cursor};
        for (uintptr_t tip : sub.tips) WnSendMessage((WnWindow)tip, WN_TTM_RELAYEVENT, 0, (WnLParam)&msg);
    }
    return WnCallWindowProc(sub.previous, h, m, wp, lp);
}

void subclassAdd(WnWindow window, WnWindow tip) {
    if (!WnIsWindow(window)) return;
    bool install = false;
    {
        Guard g(wnLock());
        auto it = tipSubclasses().find((uintptr_t)window);
        if (it == tipSubclasses().end()) {
            it = tipSubclasses().emplace((uintptr_t)window, TipSubclass{}).first;
            install = true;
        }
        auto &tips = it->second.tips;
        if (std::find(tips.begin(), tips.end(), (uintptr_t)tip) == tips.end()) tips.push_back((uintptr_t)tip);
    }
    if (install) {
        auto previous = (WnWindowProc)WnSetWindowLongPtr(window, WN_GWL_WNDPROC, (intptr_t)tipSubclassProc);
        Guard g(wnLock());
        auto it = tipSubclasses().find((uintptr_t)window);
        if (it != tipSubclasses().end()) it->second.previous = previous;
    }
}

// The control stops listening to the window; the window gets its procedure
// back unless someone subclassed it after the control (then the control's
// procedure stays in the chain and passes everything on).
void subclassRemove(WnWindow window, WnWindow tip) {
    WnWindowProc restore = nullptr;
    {
        Guard g(wnLock());
        auto it = tipSubclasses().find((uintptr_t)window);
        if (it == tipSubclasses().end()) return;
        auto &tips = it->second.tips;
        tips.erase(std::remove(tips.begin(), tips.end(), (uintptr_t)tip), tips.end());
        if (!tips.empty()) return;
        restore = it->second.previous;
    }
    if ((WnWindowProc)WnGetWindowLongPtr(window, WN_GWL_WNDPROC) != tipSubclassProc) return;
    WnSetWindowLongPtr(window, WN_GWL_WNDPROC, (intptr_t)restore);
    Guard g(wnLock());
    tipSubclasses().erase((uintptr_t)window);
}

// ---------------------------------------------------------------- showing

void tipNotify(WnWindow tip, WnWindow owner, uintptr_t id, int code) {
    WnNmHdr hdr{tip, id, (uint32_t)code};
    if (WnIsWindow(owner)) WnSendMessage(owner, WN_WM_NOTIFY, (WnWParam)id, (WnLParam)&hdr);
}

// Hides the tip, telling the owner of the tool it showed.
void tipPop(WnWindow h) {
    TipControl tip;
    if (!tipOf(h, tip) || !tip.shown) return;
    tip.shown = false;
    tipStore(h, tip);
    WnKillTimer(h, kTipAutoPopTimer);
    WnShowWindow(h, WN_SW_HIDE);
    tipNotify(h, tip.currentHwnd, tip.currentId, WN_TTN_POP);
}

std::string loadString(WnInstance instance, uint32_t id) {
    char buffer[1024];
    int n = WnLoadString(instance, id, buffer, (int)sizeof buffer);
    return n > 0 ? std::string(buffer, (size_t)n) : std::string();
}

// The tool's text, asking the owner for a callback text.
std::string toolText(WnWindow h, const TipTool &tool) {
    if (!tool.callback) return tool.stringId ? loadString(tool.hinst, tool.stringId) : tool.text;
    WnNmTtDispInfo info{};
    info.hdr = WnNmHdr{h, tool.id, (uint32_t)WN_TTN_GETDISPINFO};
    info.lpszText = info.szText;
    info.hinst = tool.hinst;
    info.uFlags = (int32_t)tool.flags;
    info.lParam = tool.lParam;
    if (WnIsWindow(tool.hwnd)) WnSendMessage(tool.hwnd, WN_WM_NOTIFY, (WnWParam)tool.id, (WnLParam)&info);
    std::string text;
    if (!info.lpszText) text.clear();
    else if ((uintptr_t)info.lpszText < 0x10000) text = loadString(info.hinst, (uint32_t)(uintptr_t)info.lpszText);
    else if (info.lpszText == info.szText) text.assign(info.szText, strnlen(info.szText, sizeof info.szText));
    else if (info.lpszText != WN_LPSTR_TEXTCALLBACK) text = info.lpszText;
    if (info.uFlags & WN_TTF_DI_SETITEM) {
        TipControl tip;
        if (tipOf(h, tip)) {
            int i = toolIndex(tip, tool.hwnd, tool.id);
            if (i >= 0) {
                tip.tools[(size_t)i].callback = false;
                tip.tools[(size_t)i].stringId = 0;
                tip.tools[(size_t)i].text = text;
                tipStore(h, tip);
            }
        }
    }
    return text;
}

uint32_t tipTextFormat(WnWindow h, const TipControl &tip) {
    uint32_t format = tip.maxWidth > 0 ? WN_DT_WORDBREAK : 0;
    if (WnGetWindowStyle(h) & WN_TTS_NOPREFIX) format |= WN_DT_NOPREFIX;
    return format;
}

// The tip's client size for its text.
WnSize tipSize(WnWindow h, const TipControl &tip) {
    WnRect r{0, 0, tip.maxWidth > 0 ? tip.maxWidth : 0x7FFF, 0};
    if (WnDc dc = WnGetDC(h)) {
        WnObject old = tip.font ? WnSelectObject(dc, tip.font) : nullptr;
        WnDrawText(dc, tip.shownText.c_str(), (int)tip.shownText.size(), &r, tipTextFormat(h, tip) | WN_DT_CALCRECT);
        if (old) WnSelectObject(dc, old);
        WnReleaseDC(h, dc);
    }
    return WnSize{r.right - r.left + 2 * (kTipMargin + 1), r.bottom - r.top + 2 * (kTipMargin + 1)};
}

// The mouse rested on the current tool: the tip shows its text.
void tipShow(WnWindow h) {
    TipControl tip;
    if (!tipOf(h, tip) || !tip.active || !tip.hasCurrent || tip.pressed) return;
    int i = toolIndex(tip, tip.currentHwnd, tip.currentId);
    if (i < 0) return;
    TipTool tool = tip.tools[(size_t)i];
    std::string text = toolText(h, tool);
    // The owner may have changed the tools while it was asked.
    if (text.empty() || !tipOf(h, tip) || !tip.hasCurrent || tip.currentHwnd != tool.hwnd || tip.currentId != tool.id)
        return;
    tip.shownText = text;
    tip.shown = true;
    tipStore(h, tip);
    WnSize size = tipSize(h, tip);
    WnSetWindowPos(h, WN_HWND_TOPMOST, tip.at.x, tip.at.y + kTipCursorHeight, size.cx, size.cy,
                   WN_SWP_NOACTIVATE);
    // The owner may place the tip itself (and answer non-zero); the tip
    // stays wherever it is after the notification.
    tipNotify(h, tool.hwnd, tool.id, WN_TTN_SHOW);
    if (!tipOf(h, tip) || !tip.shown) return;
    WnShowWindow(h, WN_SW_SHOWNOACTIVATE);
    WnInvalidateRect(h, nullptr, 1);
    WnSetTimer(h, kTipAutoPopTimer, kTipAutoPopDelay, nullptr);
}

// The tip's background and text colours: the system's info colours, or
// the window colours where the system's table leaves both the same.
void tipColours(int &background, int &text) {
    background = WN_COLOR_INFOBK, text = WN_COLOR_INFOTEXT;
    if (WnGetSysColor(background) == WnGetSysColor(text)) background = WN_COLOR_WINDOW, text = WN_COLOR_WINDOWTEXT;
}

void tipPaint(WnWindow h, const TipControl &tip) {
    WnPaint ps;
    WnDc dc = WnBeginPaint(h, &ps);
    if (!dc) return;
    WnRect client{};
    WnGetClientRect(h, &client);
    int background, textColour;
    tipColours(background, textColour);
    WnFillRect(dc, &client, (WnBrush)(uintptr_t)(background + 1));
    WnBrush frame = (WnBrush)(uintptr_t)(WN_COLOR_WINDOWFRAME + 1);
    WnRect edges[4] = {{0, 0, client.right, 1}, {0, client.bottom - 1, client.right, client.bottom},
                       {0, 0, 1, client.bottom}, {client.right - 1, 0, client.right, client.bottom}};
    for (const WnRect &e : edges) WnFillRect(dc, &e, frame);
    WnObject old = tip.font ? WnSelectObject(dc, tip.font) : nullptr;
    WnSetBkMode(dc, WN_TRANSPARENT);
    WnSetTextColor(dc, WnGetSysColor(textColour));
    WnRect text{kTipMargin + 1, kTipMargin + 1, client.right - kTipMargin - 1, client.bottom - kTipMargin - 1};
    WnDrawText(dc, tip.shownText.c_str(), (int)tip.shownText.size(), &text, tipTextFormat(h, tip));
    if (old) WnSelectObject(dc, old);
    WnEndPaint(h, &ps);
}

// ---------------------------------------------------------------- relaying

WnWindow topLevelOf(WnWindow w) {
    while (w && (WnGetWindowStyle(w) & WN_WS_CHILD) && WnGetParent(w)) w = WnGetParent(w);
    return w;
}

// Without TTS_ALWAYSTIP tips show only while the tool's top-level window
// (or a window inside it) has the focus.
bool tipAllowed(WnWindow h, const TipTool &tool) {
    if (WnGetWindowStyle(h) & WN_TTS_ALWAYSTIP) return true;
    WnWindow focus = WnGetFocus(), top = topLevelOf(toolWindow(tool));
    return focus && top && (focus == top || WnIsChild(top, focus));
}

int toolAt(WnWindow h, const TipControl &tip, WnWindow window, WnPoint client) {
    for (size_t i = 0; i < tip.tools.size(); ++i) {
        const TipTool &t = tip.tools[i];
        bool hit = (t.flags & WN_TTF_IDISHWND) ? (WnWindow)t.id == window
                                               : t.hwnd == window && client.x >= t.rect.left && client.x < t.rect.right &&
                                                     client.y >= t.rect.top && client.y < t.rect.bottom;
        if (hit && tipAllowed(h, t)) return (int)i;
    }
    return -1;
}

void tipRelay(WnWindow h, const WnMessage &msg) {
    TipControl tip;
    if (!tipOf(h, tip) || !tip.active || !mouseMessage(msg.message)) return;
    WnPoint client{WN_GET_X_LPARAM(msg.lParam), WN_GET_Y_LPARAM(msg.lParam)};
    WnPoint screen = client;
    WnClientToScreen(msg.window, &screen);
    tip.at = screen;
    bool press = msg.message == WN_WM_LBUTTONDOWN || msg.message == WN_WM_RBUTTONDOWN ||
                 msg.message == WN_WM_MBUTTONDOWN || msg.message == WN_WM_LBUTTONDBLCLK ||
                 msg.message == WN_WM_RBUTTONDBLCLK || msg.message == WN_WM_MBUTTONDBLCLK;
    if (press) {
        tip.pressed = true;
        tipStore(h, tip);
        WnKillTimer(h, kTipInitialTimer);
        tipPop(h);
        return;
    }
    if (msg.message != WN_WM_MOUSEMOVE) {
        tipStore(h, tip);
        return;
    }
    int i = toolAt(h, tip, msg.window, client);
    bool same = i >= 0 && tip.hasCurrent && tip.tools[(size_t)i].hwnd == tip.currentHwnd &&
                tip.tools[(size_t)i].id == tip.currentId;
    if (same || (i < 0 && !tip.hasCurrent)) {
        tipStore(h, tip);
        return;
    }
    // Another tool, or none: the tip of the last one goes.
    tipStore(h, tip);
    tipPop(h);
    WnKillTimer(h, kTipInitialTimer);
    if (!tipOf(h, tip)) return;
    tip.pressed = false;
    tip.hasCurrent = i >= 0;
    tip.currentHwnd = i >= 0 ? tip.tools[(size_t)i].hwnd : nullptr;
    tip.currentId = i >= 0 ? tip.tools[(size_t)i].id : 0;
    tipStore(h, tip);
    if (i >= 0) WnSetTimer(h, kTipInitialTimer, kTipInitialDelay, nullptr);
}

// Forgets the tool under the mouse (after a deactivation or its deletion).
void tipForgetCurrent(WnWindow h) {
    tipPop(h);
    WnKillTimer(h, kTipInitialTimer);
    TipControl tip;
    if (!tipOf(h, tip)) return;
    tip.hasCurrent = false;
    tip.currentHwnd = nullptr;
    tip.currentId = 0;
    tipStore(h, tip);
}

// ---------------------------------------------------------------- messages

// Reads the caller's tool record; false for a missing or short one.
bool readToolInfo(WnLParam lp, WnToolInfo &out) {
    const auto *in = (const WnToolInfo *)lp;
    if (!in || in->cbSize < WN_TTTOOLINFO_V1_SIZE) return false;
    out = WnToolInfo{};
    std::memcpy(&out, in, std::min<size_t>(in->cbSize, sizeof out));
    return true;
}

void setToolText(TipTool &t, const char *text, WnInstance hinst) {
    t.callback = text == WN_LPSTR_TEXTCALLBACK;
    t.stringId = 0;
    t.text.clear();
    if (t.callback || !text) return;
    if ((uintptr_t)text < 0x10000) {
        t.stringId = (uint32_t)(uintptr_t)text;
        t.hinst = hinst;
    } else {
        t.text = text;
    }
}

WnResult tipProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_NCCREATE) {
        Guard g(wnLock());
        tipRecords()[(uintptr_t)h] = TipControl{};
        return WnDefWindowProc(h, m, wp, lp);
    }
    if (m == WN_WM_NCDESTROY) {
        TipControl tip;
        if (tipOf(h, tip))
            for (const TipTool &t : tip.tools)
                if (t.flags & WN_TTF_SUBCLASS) subclassRemove(toolWindow(t), h);
        Guard g(wnLock());
        tipRecords().erase((uintptr_t)h);
        return WnDefWindowProc(h, m, wp, lp);
    }
    TipControl tip;
    if (!tipOf(h, tip)) return WnDefWindowProc(h, m, wp, lp);
    switch (m) {
    case WN_WM_CREATE:
        // A tip is a pop-up whatever its maker asked for.
        if (WnGetWindowStyle(h) & WN_WS_CHILD)
            WnSetWindowLongPtr(h, WN_GWL_STYLE, (intptr_t)((WnGetWindowStyle(h) & ~WN_WS_CHILD) | WN_WS_POPUP));
        return 0;
    case WN_WM_PAINT: tipPaint(h, tip); return 0;
    case WN_WM_TIMER:
        if (wp == kTipInitialTimer) {
            WnKillTimer(h, kTipInitialTimer);
            tipShow(h);
        } else if (wp == kTipAutoPopTimer) {
            WnKillTimer(h, kTipAutoPopTimer);
            tipPop(h);
        }
        return 0;
    case WN_WM_SETFONT:
        tip.font = (WnFont)wp;
        tipStore(h, tip);
        return 0;
    case WN_WM_GETFONT: return (WnResult)tip.font;
    case WN_WM_NCHITTEST: return -1;   // HTTRANSPARENT: the mouse goes to what lies below
    case WN_TTM_ACTIVATE:
        tip.active = wp != 0;
        tipStore(h, tip);
        if (!tip.active) tipForgetCurrent(h);
        return 0;
    case WN_TTM_ADDTOOL: {
        WnToolInfo ti;
        if (!readToolInfo(lp, ti) || toolIndex(tip, ti.hwnd, ti.uId) >= 0) return 0;
        TipTool t;
        t.flags = ti.uFlags;
        t.hwnd = ti.hwnd;
        t.id = ti.uId;
        t.rect = ti.rect;
        t.hinst = ti.hinst;
        t.lParam = ti.cbSize >= offsetof(WnToolInfo, lpReserved) ? ti.lParam : 0;
        setToolText(t, ti.lpszText, ti.hinst);
        tip.tools.push_back(t);
        tipStore(h, tip);
        if (t.flags & WN_TTF_SUBCLASS) subclassAdd(toolWindow(t), h);
        return 1;
    }
    case WN_TTM_DELTOOL: {
        WnToolInfo ti;
        int i = readToolInfo(lp, ti) ? toolIndex(tip, ti.hwnd, ti.uId) : -1;
        if (i < 0) return 0;
        TipTool gone = tip.tools[(size_t)i];
        if (tip.hasCurrent && tip.currentHwnd == gone.hwnd && tip.currentId == gone.id) {
            tipForgetCurrent(h);
            if (!tipOf(h, tip)) return 0;
            i = toolIndex(tip, gone.hwnd, gone.id);
            if (i < 0) return 0;
        }
        tip.tools.erase(tip.tools.begin() + i);
        tipStore(h, tip);
        if (gone.flags & WN_TTF_SUBCLASS) subclassRemove(toolWindow(gone), h);
        return 0;
    }
    case WN_TTM_UPDATETIPTEXT: {
        WnToolInfo ti;
        int i = readToolInfo(lp, ti) ? toolIndex(tip, ti.hwnd, ti.uId) : -1;
        if (i < 0) return 0;
        TipTool &t = tip.tools[(size_t)i];
        setToolText(t, ti.lpszText, ti.hinst ? ti.hinst : t.hinst);
        bool showing = tip.shown && tip.currentHwnd == t.hwnd && tip.currentId == t.id && !t.callback;
        if (showing) tip.shownText = t.stringId ? loadString(t.hinst, t.stringId) : t.text;
        tipStore(h, tip);
        if (showing) {
            WnSize size = tipSize(h, tip);
            WnSetWindowPos(h, nullptr, 0, 0, size.cx, size.cy, WN_SWP_NOMOVE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
            WnInvalidateRect(h, nullptr, 1);
        }
        return 0;
    }
    case WN_TTM_RELAYEVENT:
        if (lp) tipRelay(h, *(const WnMessage *)lp);
        return 0;
    case WN_TTM_GETTOOLCOUNT: return (WnResult)tip.tools.size();
    case WN_TTM_WINDOWFROMPOINT: return lp ? (WnResult)WnWindowFromPoint(*(const WnPoint *)lp) : 0;
    case WN_TTM_SETMAXTIPWIDTH: {
        int old = tip.maxWidth;
        tip.maxWidth = (int)(intptr_t)lp;
        tipStore(h, tip);
        return old;
    }
    case WN_TTM_POP: tipPop(h); return 0;
    default: return WnDefWindowProc(h, m, wp, lp);
    }
}

bool registerTipClass() {
    WnWindowClass c{};
    c.style = WN_CS_DBLCLKS;
    c.proc = tipProc;
    c.className = WN_TOOLTIPS_CLASS;
    c.background = (WnBrush)(uintptr_t)(WN_COLOR_INFOBK + 1);
    WnRegisterClass(&c);
    return true;
}
[[maybe_unused]] const bool tipRegistered = registerTipClass();

}   // namespace
}   // namespace wn
