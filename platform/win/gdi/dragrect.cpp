// The drag rectangle: an outline drawn by inverting the pixels under it, so
// that drawing it a second time takes it away again.

#include <algorithm>

#include "quarnwin.h"

namespace {

// Inverts the outline of r (borders bx by by) strip by strip; the strips do
// not overlap, so every pixel of the outline is inverted once.
bool dragRectInvertOutline(WnDc dc, const WnRect &r, int32_t bx, int32_t by) {
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return true;
    bx = std::clamp(bx, 0, w);
    by = std::clamp(by, 0, h);
    if (bx == 0 && by == 0) return true;
    bool ok = true;
    const int32_t top = std::min(by, h);
    const int32_t bottomStart = std::max(r.top + top, r.bottom - by);
    if (top > 0) ok &= WnBitBlt(dc, r.left, r.top, w, top, nullptr, 0, 0, WN_DSTINVERT) != 0;
    if (bottomStart < r.bottom)
        ok &= WnBitBlt(dc, r.left, bottomStart, w, r.bottom - bottomStart, nullptr, 0, 0, WN_DSTINVERT) != 0;
    const int32_t midTop = r.top + top, midHeight = bottomStart - midTop;
    if (midHeight > 0 && bx > 0) {
        ok &= WnBitBlt(dc, r.left, midTop, bx, midHeight, nullptr, 0, 0, WN_DSTINVERT) != 0;
        const int32_t rightStart = std::max(r.left + bx, r.right - bx);
        if (rightStart < r.right)
            ok &= WnBitBlt(dc, rightStart, midTop, r.right - rightStart, midHeight, nullptr, 0, 0, WN_DSTINVERT) != 0;
    }
    return ok;
}

} // namespace

int WnDrawDragRect(WnDc dc, const WnRect *rect, WnSize size, const WnRect *last, WnSize sizeLast) {
    if (!dc) return 0;
    bool ok = true;
    // Inversion is its own inverse: erasing the last outline and drawing the
    // new one in either order leaves the pixels both share inverted.
    if (last) ok &= dragRectInvertOutline(dc, *last, sizeLast.cx, sizeLast.cy);
    if (rect) ok &= dragRectInvertOutline(dc, *rect, size.cx, size.cy);
    return ok ? 1 : 0;
}
