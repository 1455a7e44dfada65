// The status bar "msctls_statusbar32": a row of parts given by their right
// edges, each with a text and a drawing type, or one simple part across
// the bar. The bar is drawn by the layer into its surface: a 3-D face
// background, sunken (or raised, or no) part edges, texts with WnDrawText.
// Unless told otherwise by its style it keeps itself at the bottom (or the
// top) of its parent across the parent's client width.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/wncore.h"
#include "ctl/ctlint.h"

namespace wn {
namespace {

// Keeps one record per status bar window in a map keyed by the window handle, made at WM_NCCREATE
// and dropped at WM_NCDESTROY. statusProc copies the record out under the layer lock, works on the
// copy and writes it back with statusStore, so a change takes hold only once it is stored.
// Painting, invalidating and SB_GETRECT take their rectangles from statusPartRect, which keeps
// them in agreement. Creation, resizing and a new font lead to statusPlace, which moves the window
// and so can cause the next WM_SIZE. The window class is registered by a static initializer at the
// end.
constexpr int kStatusBorderX = 0;   // left and right of the parts
constexpr int kStatusBorderY = 2;   // above and below the parts
constexpr int kStatusGap = 2;       // between two parts
// The low byte of SB_SETTEXT's wParam reaches indexes 0 to 255, so more parts than this could not
// be addressed.
constexpr int kStatusMaxParts = 256;

struct StatusPart {
    std::string text;
    // Kept in place and not shifted down: wParam 0x0102 gives part 2 the type 0x0100, which can be
    // tested against the SBT flags as it is.
    int type = 0;   // the high byte of SB_SETTEXT's wParam
};

struct StatusBar {
    // Client coordinates; a negative edge means as far as the right border. This has as many
    // entries as parts, and SB_SETPARTS changes both together.
    std::vector<int> edges{-1};
    std::vector<StatusPart> parts{StatusPart{}};
    StatusPart simpleText;
    bool simple = false;
    int minHeight = 0;
    WnFont font = nullptr;
    // True while statusPlace moves the window, so that a WM_SIZE arriving meanwhile does not place
    // the bar again.
    bool placing = false;
};

// Hold wnLock() while using the map or an iterator into it.
std::map<uintptr_t, StatusBar> &statusRecords() {
    static std::map<uintptr_t, StatusBar> map;
    return map;
}

bool statusOf(WnWindow h, StatusBar &out) {
    Guard g(wnLock());
    auto it = statusRecords().find((uintptr_t)h);
    if (it == statusRecords().end()) return false;
    out = it->second;
    return true;
}

// Replaces the whole record, but does not make one: a store after WM_NCDESTROY has no effect.
void statusStore(WnWindow h, const StatusBar &bar) {
    Guard g(wnLock());
    auto it = statusRecords().find((uintptr_t)h);
    if (it != statusRecords().end()) it->second = bar;
}

// Changes the one flag in the live record, leaving fields alone that were changed since the caller
// took its copy.
bool statusSetPlacing(WnWindow h, bool placing) {
    Guard g(wnLock());
    auto it = statusRecords().find((uintptr_t)h);
    if (it == statusRecords().end()) return false;
    bool was = it->second.placing;
    it->second.placing = placing;
    return was;
}

// The part's rectangle in client coordinates (the simple part: across the
// bar); false for a part the bar does not have.
bool statusPartRect(WnWindow h, const StatusBar &bar, int part, WnRect &out) {
    WnRect client{};
    WnGetClientRect(h, &client);
    // A bar less than four pixels high gets an empty rectangle instead of a negative height: with
    // a client height of 3, bottom is max(2, 1) = 2.
    int top = kStatusBorderY, bottom = std::max(top, client.bottom - kStatusBorderY);
    if (bar.simple) {
        out = WnRect{kStatusBorderX, top, client.right - kStatusBorderX, bottom};
        return part == 0 || part == WN_SB_SIMPLEID;
    }
    if (part < 0 || part >= (int)bar.edges.size()) return false;
    // Edges {100, 200, -1} in a client width of 300 give the parts 0 to 100, 102 to 200 and 202 to
    // 300.
    int left = part == 0 ? kStatusBorderX : bar.edges[(size_t)part - 1] + kStatusGap;
    int right = bar.edges[(size_t)part];
    if (right < 0) right = client.right - kStatusBorderX;
    if (part > 0 && bar.edges[(size_t)part - 1] < 0) left = client.right - kStatusBorderX;
    // Edges that run backwards give an empty part: {100, 50} makes the second one 102 to 102,
    // which statusPaint skips.
    out = WnRect{left, top, std::max(left, right), bottom};
    return true;
}

// The bar's height: its font's text (or the minimum height) within the
// part edges and the borders.
int statusHeight(WnWindow h, const StatusBar &bar) {
    int text = 0;
    if (WnDc dc = WnGetDC(h)) {
        WnObject old = bar.font ? WnSelectObject(dc, bar.font) : nullptr;
        WnTextMetrics tm{};
        if (WnGetTextMetrics(dc, &tm)) text = tm.height;
        if (old) WnSelectObject(dc, old);
        WnReleaseDC(h, dc);
    }
    // The 2 is for the one-pixel edges above and below the text. A text height of 16 gives 18 + 4
    // = 22; a minimum of 30 gives 34.
    return std::max(text + 2, bar.minHeight) + 2 * kStatusBorderY;
}

bool statusAligns(WnWindow h) {
    return !(WnGetWindowStyle(h) & (WN_CCS_NORESIZE | WN_CCS_NOPARENTALIGN));
}

// Across the parent's client width at its bottom (or top with CCS_TOP).
void statusPlace(WnWindow h) {
    StatusBar bar;
    WnWindow parent = WnGetParent(h);
    WnRect rc{};
    if (!statusOf(h, bar) || bar.placing || !parent || !statusAligns(h) || !WnGetClientRect(parent, &rc)) return;
    int height = statusHeight(h, bar);
    // The two low style bits hold the position; whatever is not CCS_TOP goes to the bottom.
    int y = (WnGetWindowStyle(h) & 3) == WN_CCS_TOP ? 0 : rc.bottom - height;
    statusSetPlacing(h, true);
    WnSetWindowPos(h, nullptr, 0, y, rc.right, height, WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    statusSetPlacing(h, false);
    WnInvalidateRect(h, nullptr, 1);
}

// The colours are system colour indexes, and index + 1 stands in for a brush. The bottom and right
// lines are drawn last and own the corners they share with the others.
void fillEdge(WnDc dc, const WnRect &r, int topLeft, int bottomRight) {
    WnBrush a = (WnBrush)(uintptr_t)(topLeft + 1), b = (WnBrush)(uintptr_t)(bottomRight + 1);
    WnRect top{r.left, r.top, r.right, r.top + 1}, left{r.left, r.top, r.left + 1, r.bottom};
    WnRect bottom{r.left, r.bottom - 1, r.right, r.bottom}, right{r.right - 1, r.top, r.right, r.bottom};
    WnFillRect(dc, &top, a);
    WnFillRect(dc, &left, a);
    WnFillRect(dc, &bottom, b);
    WnFillRect(dc, &right, b);
}

// A part's text: up to three pieces separated by tabs, the first at the
// left, the second centred, the third at the right.
void statusDrawText(WnDc dc, const std::string &text, WnRect r) {
    r.left += 2, r.right -= 2;
    if (r.right <= r.left) return;
    const uint32_t align[3] = {WN_DT_LEFT, WN_DT_CENTER, WN_DT_RIGHT};
    size_t start = 0;
    // "a\tb" puts a at the left and b in the centre. A start equal to the size is still allowed,
    // so a text ending in a tab gives an empty last piece.
    for (int piece = 0; piece < 3 && start <= text.size(); ++piece) {
        // The third piece takes the rest of the text, further tabs included.
        size_t tab = piece < 2 ? text.find('\t', start) : std::string::npos;
        std::string part = text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        WnRect at = r;
        if (!part.empty())
            WnDrawText(dc, part.c_str(), (int)part.size(), &at,
                       align[piece] | WN_DT_SINGLELINE | WN_DT_VCENTER | WN_DT_NOPREFIX);
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
}

void statusPaint(WnWindow h, const StatusBar &bar) {
    WnPaint ps;
    WnDc dc = WnBeginPaint(h, &ps);
    if (!dc) return;
    WnRect client{};
    WnGetClientRect(h, &client);
    WnFillRect(dc, &client, (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1));
    WnObject oldFont = bar.font ? WnSelectObject(dc, bar.font) : nullptr;
    WnSetBkMode(dc, WN_TRANSPARENT);
    WnSetTextColor(dc, WnGetSysColor(WN_COLOR_BTNTEXT));
    // Simple mode draws only simpleText; the parts keep their texts for when it is switched off.
    int count = bar.simple ? 1 : (int)bar.parts.size();
    for (int i = 0; i < count; ++i) {
        const StatusPart &part = bar.simple ? bar.simpleText : bar.parts[(size_t)i];
        WnRect r;
        if (!statusPartRect(h, bar, i, r) || r.right <= r.left) continue;
        if (part.type & WN_SBT_POPOUT) fillEdge(dc, r, WN_COLOR_BTNHIGHLIGHT, WN_COLOR_BTNSHADOW);
        else if (!(part.type & WN_SBT_NOBORDERS)) fillEdge(dc, r, WN_COLOR_BTNSHADOW, WN_COLOR_BTNHIGHLIGHT);
        WnRect inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        statusDrawText(dc, part.text, inner);
    }
    if (oldFont) WnSelectObject(dc, oldFont);
    WnEndPaint(h, &ps);
}

// Length in the low word, type in the high word: 5 bytes with type 0x0100 give 0x01000005. The cap
// keeps a long text from spilling into the type.
WnResult packedText(const StatusPart &part) {
    return (WnResult)WN_MAKELPARAM(std::min<size_t>(part.text.size(), 0xFFFF), part.type);
}

WnResult statusProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_NCCREATE) {
        Guard g(wnLock());
        statusRecords()[(uintptr_t)h] = StatusBar{};
        return WnDefWindowProc(h, m, wp, lp);
    }
    if (m == WN_WM_NCDESTROY) {
        Guard g(wnLock());
        statusRecords().erase((uintptr_t)h);
        return WnDefWindowProc(h, m, wp, lp);
    }
    // A snapshot: a case that changes it must call statusStore before anything that reads the
    // record again, such as statusPlace.
    StatusBar bar;
    if (!statusOf(h, bar)) return WnDefWindowProc(h, m, wp, lp);
    switch (m) {
    case WN_WM_CREATE: {
        auto *cp = (const WnCreateParams *)lp;
        if (cp && cp->name && *cp->name) {
            bar.parts[0].text = cp->name;
            statusStore(h, bar);
        }
        statusPlace(h);
        return 0;
    }
    case WN_WM_SIZE:
        statusPlace(h);
        return 0;
    case WN_WM_PAINT: statusPaint(h, bar); return 0;
    case WN_WM_SETFONT:
        bar.font = (WnFont)wp;
        statusStore(h, bar);
        statusPlace(h);
        if (WN_LOWORD(lp)) WnInvalidateRect(h, nullptr, 1);
        return 0;
    case WN_WM_GETFONT: return (WnResult)bar.font;
    // The default handling gets the text as well; part 0 then takes it with type 0, which resets
    // its drawing type.
    case WN_WM_SETTEXT: WnDefWindowProc(h, m, wp, lp); return WnSendMessage(h, WN_SB_SETTEXT, 0, lp);
    case WN_SB_SETTEXT: {
        int index = (int)(wp & 0xFF);
        StatusPart *part = index == WN_SB_SIMPLEID ? &bar.simpleText
                           : index < (int)bar.parts.size() ? &bar.parts[(size_t)index]
                                                           : nullptr;
        if (!part) return 0;
        part->text = lp ? (const char *)lp : "";
        part->type = (int)(wp & 0xFF00);
        statusStore(h, bar);
        WnRect r;
        // In simple mode the one visible rectangle is invalidated, whichever part was set.
        if (statusPartRect(h, bar, bar.simple ? 0 : index, r)) WnInvalidateRect(h, &r, 1);
        return 1;
    }
    case WN_SB_GETTEXT: case WN_SB_GETTEXTLENGTH: {
        int index = (int)(wp & 0xFF);
        const StatusPart *part = index == WN_SB_SIMPLEID ? &bar.simpleText
                                 : index < (int)bar.parts.size() ? &bar.parts[(size_t)index]
                                                                 : nullptr;
        if (!part) return 0;
        if (m == WN_SB_GETTEXT && lp) std::memcpy((char *)lp, part->text.c_str(), part->text.size() + 1);
        return packedText(*part);
    }
    case WN_SB_SETPARTS: {
        int count = (int)wp;
        if (count <= 0 || count > kStatusMaxParts || !lp) return 0;
        const int *edges = (const int *)lp;
        bar.edges.assign(edges, edges + count);
        // Parts that remain keep their text and type; added ones start empty.
        bar.parts.resize((size_t)count);
        statusStore(h, bar);
        WnInvalidateRect(h, nullptr, 1);
        return 1;
    }
    case WN_SB_GETPARTS: {
        int count = (int)bar.edges.size();
        // At most wp edges are written but the full count is returned, so a call with a null lp
        // asks for the number.
        if (lp)
            for (int i = 0; i < count && i < (int)wp; ++i) ((int *)lp)[i] = bar.edges[(size_t)i];
        return count;
    }
    case WN_SB_GETBORDERS:
        if (!lp) return 0;
        ((int *)lp)[0] = kStatusBorderX, ((int *)lp)[1] = kStatusBorderY, ((int *)lp)[2] = kStatusGap;
        return 1;
    case WN_SB_SETMINHEIGHT:
        // Only stored: the height changes the next time statusPlace runs, for instance on WM_SIZE.
        bar.minHeight = std::max(0, (int)wp);
        statusStore(h, bar);
        return 0;
    case WN_SB_SIMPLE:
        bar.simple = wp != 0;
        statusStore(h, bar);
        WnInvalidateRect(h, nullptr, 1);
        return 0;
    case WN_SB_GETRECT: {
        WnRect r;
        if (!lp || !statusPartRect(h, bar, (int)wp, r)) return 0;
        *(WnRect *)lp = r;
        return 1;
    }
    default: return WnDefWindowProc(h, m, wp, lp);
    }
}

bool registerStatusClass() {
    WnWindowClass c{};
    c.style = WN_CS_DBLCLKS;
    c.proc = statusProc;
    c.className = WN_STATUSCLASSNAME;
    c.background = (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1);
    WnRegisterClass(&c);
    return true;
}
[[maybe_unused]] const bool statusRegistered = registerStatusClass();

}   // namespace
}   // namespace wn
