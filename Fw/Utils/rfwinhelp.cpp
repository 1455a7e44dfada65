// rfwinhelp.cpp - the window helpers on strings, message boxes, menus,
// child layout, drawing and colours (the bitmap helpers are in
// rfbitmaphelp.cpp).

#include "quarnfw/rfwinhelp.h"

#include <cstring>

#include "quarn/rimemman.h"
#include "quarnfw/rfmodule.h"
#include "quarnwincls.h"

namespace {

constexpr RtStatus BAD_ARGUMENT = RI_ERR_FAILURE; // 0x40000002
constexpr RtStatus NO_MEMORY = RI_ERR_ALLOC;      // 0x40000006

// The longest window text RfFitChildrenToTextHeight measures.
constexpr int MEASURED_TEXT_LIMIT = 1024;

bool winhelpIsSeparator(WnMenu menu, int position) {
    const uint32_t state = WnGetMenuState(menu, (uint32_t)position, WN_MF_BYPOSITION);
    return state != 0xFFFFFFFFu && (state & WN_MF_SEPARATOR) && !(state & WN_MF_POPUP);
}

// One pass over the menu: the position of the first separator to remove
// (at the first or last position, or after another separator with only
// pop-ups between them), -1 when there is none.
int winhelpRedundantSeparator(WnMenu menu) {
    const int count = WnGetMenuItemCount(menu);
    bool previousSeparator = false;
    for (int position = 0; position < count; ++position) {
        if (winhelpIsSeparator(menu, position)) {
            if (position == 0 || position == count - 1 || previousSeparator) return position;
            previousSeparator = true;
        } else if (WnGetSubMenu(menu, position) == nullptr) {
            previousSeparator = false; // a pop-up item leaves a run open
        }
    }
    return -1;
}

// The child's rectangle in its parent's client coordinates.
bool winhelpChildPlace(WnWindow parent, WnWindow child, WnRect *place) {
    if (!WnGetWindowRect(child, place)) return false;
    WnPoint corners[2] = {{place->left, place->top}, {place->right, place->bottom}};
    if (!WnScreenToClient(parent, &corners[0]) || !WnScreenToClient(parent, &corners[1])) return false;
    *place = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    return true;
}

} // namespace

char *RfNewString(const char *text) {
    RcResourceGuard guard;
    if (!text) return nullptr;
    const size_t length = std::strlen(text);
    char *copy = (char *)RiAllocate(4 * length + 4);
    if (!copy) return nullptr;
    std::memcpy(copy, text, length + 1);
    return copy;
}

int RfMessageBox(WnWindow, const char *text, const char *caption, unsigned type, int taskModal) {
    RcResourceGuard guard;
    if (taskModal & 0xFF) type |= WN_MB_TASKMODAL;
    return WnMessageBox(nullptr, text, caption, type);
}

int RfMenuRemoveSeparators(WnMenu menu) {
    RcResourceGuard guard;
    for (int position; (position = winhelpRedundantSeparator(menu)) >= 0;)
        if (!WnRemoveMenu(menu, (uint32_t)position, WN_MF_BYPOSITION)) break;
    return 0;
}

RtStatus RfFitChildrenToTextHeight(WcWnd *parent, WcWnd *control, void *font) {
    RcResourceGuard guard;
    if (!parent || !control || !parent->m_hWnd || !control->m_hWnd) return BAD_ARGUMENT;
    char text[MEASURED_TEXT_LIMIT + 1] = {};
    const int length = WnGetWindowText(control->m_hWnd, text, sizeof text);
    WnDc dc = WnGetDC(parent->m_hWnd);
    if (!dc) return BAD_ARGUMENT;
    WnObject previous = font ? WnSelectObject(dc, (WnFont)font) : nullptr;
    WnSize extent{0, 0};
    WnGetTextExtentPoint32(dc, text, length > 0 ? length : 0, &extent);
    if (previous) WnSelectObject(dc, previous);
    WnReleaseDC(parent->m_hWnd, dc);
    WnRect place{};
    WnGetWindowRect(control->m_hWnd, &place);
    const int controlHeight = place.bottom - place.top;
    if (controlHeight > 0 && extent.cy > controlHeight)
        RfScaleChildrenVertically(parent, (double)(extent.cy + 8) / controlHeight);
    return RI_OK;
}

int RfScaleChildrenVertically(WcWnd *parent, double factor) {
    RcResourceGuard guard;
    if (!parent || !parent->m_hWnd) return 0;
    for (WnWindow child = WnGetWindow(parent->m_hWnd, WN_GW_CHILD); child;
         child = WnGetWindow(child, WN_GW_HWNDNEXT)) {
        WnRect place;
        if (!winhelpChildPlace(parent->m_hWnd, child, &place)) continue;
        const double top = place.top * factor, bottom = place.bottom * factor;
        WnMoveWindow(child, place.left, (int32_t)top, place.right - place.left, (int32_t)(bottom - top), 1);
    }
    return 0;
}

WcDC *RfGetWindowDC(WcWnd *window) {
    RcResourceGuard guard;
    if (!window || !window->m_hWnd) return nullptr;
    return WcDC::FromHandle(WnGetDC(window->m_hWnd));
}

void RfReleaseWindowDC(WcWnd *window, WcDC *dc) {
    RcResourceGuard guard;
    if (!window || !window->m_hWnd) return;
    WnDc handle = dc ? dc->m_hDC : WnGetDC(window->m_hWnd);
    if (handle && WnReleaseDC(window->m_hWnd, handle)) WnUpdateWindow(window->m_hWnd);
}

int RfDrawFilledRect(WcDC *dc, WnRect *rect, WnColour colour) {
    RcResourceGuard guard;
    if (!dc || !dc->m_hDC || !rect) return (int)BAD_ARGUMENT;
    WnPen pen = WnCreatePen(WN_PS_SOLID, 1, colour);
    WnBrush brush = WnCreateSolidBrush(colour);
    if (!pen || !brush) {
        if (pen) WnDeleteObject(pen);
        if (brush) WnDeleteObject(brush);
        return (int)NO_MEMORY;
    }
    WnObject oldPen = WnSelectObject(dc->m_hDC, pen);
    WnObject oldBrush = WnSelectObject(dc->m_hDC, brush);
    WnRectangle(dc->m_hDC, rect->left, rect->top, rect->right, rect->bottom);
    if (oldPen) WnSelectObject(dc->m_hDC, oldPen);
    if (oldBrush) WnSelectObject(dc->m_hDC, oldBrush);
    WnDeleteObject(pen);
    WnDeleteObject(brush);
    return 0;
}

void RfFillWindow(WcWnd *window, WnColour colour) {
    RcResourceGuard guard;
    if (!window || !window->m_hWnd) return;
    WnDc dc = WnGetDC(window->m_hWnd);
    if (!dc) return;
    WnRect client{};
    WnGetClientRect(window->m_hWnd, &client);
    WnBrush brush = WnCreateSolidBrush(colour);
    if (brush) {
        WnFillRect(dc, &client, brush);
        WnDeleteObject(brush);
    }
    WnReleaseDC(window->m_hWnd, dc);
}

WnColour RfSelectColour(WcWnd *parent, WnColour initial) {
    RcResourceGuard guard;
    WnColour custom[16] = {};
    WnChooseColorStruct choice{};
    choice.structSize = sizeof choice;
    choice.owner = parent ? parent->m_hWnd : nullptr;
    choice.rgbResult = initial;
    choice.customColours = custom;
    choice.flags = WN_CC_RGBINIT;
    return WnChooseColor(&choice) ? choice.rgbResult : initial;
}

WnColour RfColourToCOLORREF(const double colour[3]) {
    RcResourceGuard guard;
    if (!colour) return 0;
    // Out-of-range components keep the low byte of their truncated value,
    // computed without an overflowing conversion.
    auto byte = [](double component) -> uint32_t {
        const double scaled = component * 255.0;
        if (!(scaled > -2147483648.0 && scaled < 2147483648.0)) return 0;
        return (uint32_t)(int32_t)scaled & 0xFFu;
    };
    return byte(colour[0]) | byte(colour[1]) << 8 | byte(colour[2]) << 16;
}

void RfCOLORREFToColour(WnColour value, double colour[3]) {
    RcResourceGuard guard;
    if (!colour) return;
    colour[0] = (value & 0xFFu) / 255.0;
    colour[1] = (value >> 8 & 0xFFu) / 255.0;
    colour[2] = (value >> 16 & 0xFFu) / 255.0;
}
