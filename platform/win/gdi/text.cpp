// Text on device contexts: the stock font is drawn by the Qt side with a
// fixed font onto the DC's surface (without the Qt side: metrics of an 8 by
// 16 cell and no drawing); made fonts go through fonts.cpp.
#include <cstring>

#include "gdi/gdiint.h"

using namespace wn;

namespace {

// Draws text on device contexts and reads or sets the text state that drawing uses. WnTextOut
// sends made fonts through fontView and textOutMade; for the stock font it copies what it needs
// from the DC under the layer lock, then releases the lock before calling the Qt side. The metric
// calls also go through fontView, which must be called without the lock, so they take none
// themselves. The setters only store values in the DC, which later drawing picks up.
bool madeFontSelected(WnDc h) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    Font *f = dc ? static_cast<Font *>(handleGet(dc->s.font, Kind::Font)) : nullptr;
    return f && f->made;
}

}   // namespace

extern "C" {

int WnTextOut(WnDc h, int32_t x, int32_t y, const char *text, int count) {
    if (text && count > 0 && madeFontSelected(h)) {
        FontView v;
        if (!fontView(h, v)) return 0;
        // The lock was free since the check above, so another font may be selected by now; a stock
        // font goes on to the path below.
        if (v.made) return textOutMade(h, x, y, text, count, v);
    }
    std::shared_ptr<Surface> target;
    WnPoint d;
    WnRect clip;
    uint32_t rgb, bk, align;
    int opaque;
    uintptr_t window = 0;
    {
        Guard g(wnLock());
        Dc *dc = dcGet(h);
        if (!dc || (!text && count > 0) || count < 0) return 0;
        // Nothing to draw, or a surface that is not 32 bits deep, counts as success.
        if (!count || !dc->s.target || dc->s.target->bpp != 32) return 1;
        if (!haveBackend() || !backend().textOut) return 1;
        // The shared pointer keeps the surface alive once the lock is released.
        target = dc->s.target;
        d = toDevice(dc, x, y);
        clip = drawBounds(dc);
        rgb = resolve(dc, dc->s.textColour), bk = resolve(dc, dc->s.bkColour);
        opaque = dc->s.bkMode == WN_OPAQUE;
        align = dc->s.textAlign;
        if (dc->type == Dc::WindowDc) window = dc->window;
    }
    // The Qt side draws on the GUI thread and takes the layer lock itself.
    WnPoint advance{0, 0};
    int ok = backend().textOut(target.get(), &clip, d.x, d.y, text, count, rgb, opaque, bk, align, &advance);
    if (window) widgetUpdate(window);
    return ok;
}

int WnGetTextMetrics(WnDc h, WnTextMetrics *tm) {
    FontView v;
    if (!tm || !fontView(h, v)) return 0;
    *tm = v.tm;
    return 1;
}

int WnGetCharWidth(WnDc h, uint32_t first, uint32_t last, int32_t *widths) {
    if (!widths || last < first || last - first > 0xFFFF) return 0;
    FontView v;
    if (!fontView(h, v)) return 0;
    // Only byte values have widths of their own; higher codes get the average width.
    for (uint32_t c = first; c <= last; ++c) widths[c - first] = c < 256 ? v.widths[c] : v.tm.aveCharWidth;
    return 1;
}

// Returns the previous alignment, or all bits set for a bad DC.
uint32_t WnSetTextAlign(WnDc h, uint32_t align) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return 0xFFFFFFFFu;
    uint32_t old = dc->s.textAlign;
    dc->s.textAlign = align;
    return old;
}

int WnSetBkMode(WnDc h, int mode) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc || (mode != WN_TRANSPARENT && mode != WN_OPAQUE)) return 0;
    int old = dc->s.bkMode;
    dc->s.bkMode = mode;
    return old;
}

WnColour WnSetTextColor(WnDc h, WnColour colour) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return WN_CLR_INVALID;
    WnColour old = dc->s.textColour;
    // The colour word is stored as given; WnTextOut resolves it through the palette at the time of
    // drawing.
    dc->s.textColour = colour;
    return old;
}

WnColour WnGetTextColor(WnDc h) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    return dc ? dc->s.textColour : WN_CLR_INVALID;
}

WnColour WnSetBkColor(WnDc h, WnColour colour) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return WN_CLR_INVALID;
    WnColour old = dc->s.bkColour;
    dc->s.bkColour = colour;
    return old;
}

WnColour WnGetBkColor(WnDc h) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    return dc ? dc->s.bkColour : WN_CLR_INVALID;
}

}   // extern "C"
