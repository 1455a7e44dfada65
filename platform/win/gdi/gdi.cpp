// Device contexts, GDI objects, palettes, regions, blits, device-independent
// bitmap transfers and the drawing calls over the rasteriser.
#include <cmath>
#include <cstring>
#include <new>

#include "gdi/gdiint.h"

namespace wn {

namespace {

// Implements the DC, object, bitmap, palette and drawing calls on top of Surface pixel buffers.
// Most calls take wnLock, turn handles into objects, and fail when a handle does not resolve.
// Drawing then follows one path: logical points go through toDevice, drawBounds gives the surface
// area within the clip, resolve turns a colour into 0xRRGGBB, pixels are written, and touched asks
// a window to repaint. A DC stores pens, brushes, fonts and palettes as handles but shares
// ownership of its target surface. Stock objects are made on first use and stand in for selected
// pens, brushes and palettes that are gone.
const WnPaletteEntry kStatic[20] = {
    {0, 0, 0, 0}, {128, 0, 0, 0}, {0, 128, 0, 0}, {128, 128, 0, 0}, {0, 0, 128, 0},
    {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0}, {0, 255, 0, 0},
    {255, 255, 0, 0}, {0, 0, 255, 0}, {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}};

// The one emulated hardware palette, shared by all DCs: fixed colours sit at both ends and
// realised logical palettes fill the cells between.
struct SystemPalette {
    std::vector<WnPaletteEntry> entries;
    uint32_t use = WN_SYSPAL_STATIC;
    uintptr_t realised = 0;
};

SystemPalette &sysPal() {
    static SystemPalette p;
    int size = screen().paletteSize > 0 ? screen().paletteSize : 256;
    // Built on first use and again whenever the screen's palette size changes, which drops
    // realised colours. With 256 cells half is 10: cells 0 to 9 take the first ten static colours
    // and 246 to 255 the last ten. A palette of 16 cells gets the first eight and the last eight.
    if ((int)p.entries.size() != size) {
        p.entries.assign(size, WnPaletteEntry{0, 0, 0, 0});
        int half = std::min(10, size / 2);
        for (int i = 0; i < half; ++i) {
            p.entries[i] = kStatic[i];
            p.entries[size - half + i] = kStatic[20 - half + i];
        }
    }
    return p;
}

// Creates the object once and keeps it in the caller's static slot. The stock flag is what makes
// WnDeleteObject leave it alone. The slot has no protection of its own, so callers must hold
// wnLock.
template <class T> T *stock(T *&slot, Kind kind) {
    if (!slot) {
        slot = new T;
        slot->kind = kind;
        slot->stock = true;
        handleAdd(slot);
    }
    return slot;
}

// Gives the shared object for a stock index, or null for an unknown one. The brush index is used
// directly as an array position, and the null brush must stay out of the grey table, which has
// just five entries.
Object *stockObject(int index) {
    static Brush *brushes[6];
    static Pen *pens[3];
    static Font *font;
    static Font *guiFont;
    static Palette *palette;
    switch (index) {
    case WN_WHITE_BRUSH: case WN_LTGRAY_BRUSH: case WN_GRAY_BRUSH: case WN_DKGRAY_BRUSH: case WN_BLACK_BRUSH:
    case WN_NULL_BRUSH: {
        static const uint32_t grey[5] = {255, 192, 128, 64, 0};
        Brush *b = stock(brushes[index], Kind::Brush);
        if (index == WN_NULL_BRUSH) b->style = WN_BS_NULL;
        else b->colour = WN_RGB(grey[index], grey[index], grey[index]);
        return b;
    }
    case WN_WHITE_PEN: case WN_BLACK_PEN: case WN_NULL_PEN: {
        Pen *p = stock(pens[index - WN_WHITE_PEN], Kind::Pen);
        if (index == WN_WHITE_PEN) p->colour = 0xFFFFFF;
        if (index == WN_NULL_PEN) p->style = WN_PS_NULL;
        return p;
    }
    case WN_SYSTEM_FONT: return stock(font, Kind::Font);
    case WN_DEFAULT_GUI_FONT: {
        // A made font (measured and drawn like any created font) that is
        // never deleted: the sans-serif face at the controls' size.
        Font *f = stock(guiFont, Kind::Font);
        // Filled in once, so a measurement cached in the font by fontView remains valid. The
        // negative height asks for a character height of 13 rather than a 13-pixel cell.
        if (!f->made) {
            f->made = true;
            f->lf.height = -13;
            f->lf.weight = WN_FW_NORMAL;
            f->lf.charSet = WN_DEFAULT_CHARSET;
            f->lf.pitchAndFamily = WN_VARIABLE_PITCH | WN_FF_SWISS;
            std::strcpy(f->lf.faceName, "DejaVu Sans");
        }
        return f;
    }
    case WN_DEFAULT_PALETTE: {
        Palette *p = stock(palette, Kind::Palette);
        if (p->entries.empty()) p->entries.assign(kStatic, kStatic + 20);
        return p;
    }
    default: return nullptr;
    }
}

// The 1 by 1 bitmap that each new memory DC starts with. It gives such a DC a real target, so
// drawing before a bitmap is selected needs no special case.
Bitmap *stockBitmap() {
    static Bitmap *b;
    if (!b) {
        b = stock(b, Kind::Bitmap);
        b->surface = std::make_shared<Surface>();
        b->surface->allocate(1, 1, 32, 0);
    }
    return b;
}

// Sets the four default objects by handle. Bitmap and target are not touched; the DC's creator
// sets them where the type needs them.
void initState(DcState &s) {
    s.pen = stockObject(WN_BLACK_PEN)->handle;
    s.brush = stockObject(WN_WHITE_BRUSH)->handle;
    s.palette = stockObject(WN_DEFAULT_PALETTE)->handle;
    s.font = stockObject(WN_SYSTEM_FONT)->handle;
}

// Returns a registered DC or null; a DC that gets no handle is freed here, so callers have nothing
// to clean up.
Dc *newDc(Dc::Type type) {
    Dc *dc = new Dc;
    dc->kind = Kind::Dc;
    dc->type = type;
    initState(dc->s);
    if (!handleAdd(dc)) {
        delete dc;
        return nullptr;
    }
    return dc;
}

// The handle goes first, so that it no longer leads to freed memory. Selected objects are not
// deleted, since the DC holds only their handles; its share of the target surface is given up.
void deleteDc(Dc *dc) {
    handleRemove(dc->handle);
    delete dc;
}


// The canvas holds a plain pointer to the surface. It is good only while the DC keeps its target,
// so it is used within one call under the lock and not stored.
Canvas canvasOf(Dc *dc) {
    Canvas c;
    c.s = dc->s.target.get();
    c.clip = drawBounds(dc);
    return c;
}

// Describes the selected pen for the rasteriser. A null pen sets none and leaves the rest at
// defaults; otherwise the pen's colour is resolved now, against the palette selected in this DC.
Stroke strokeOf(Dc *dc) {
    Stroke s;
    Pen *p = penOf(dc);
    if (!p || p->style == WN_PS_NULL) {
        s.none = true;
        return s;
    }
    s.rgb = resolve(dc, p->colour);
    s.width = std::max(1, p->width);
    s.pattern = patternOf(p);
    return s;
}

// False means a null brush, and *rgb is then left as it was. The blit calls depend on this: they
// start from 0 and ignore the result, so a null brush acts as a black pattern.
bool fillOf(Dc *dc, uint32_t *rgb) {
    Brush *b = brushOf(dc);
    if (!b || b->style == WN_BS_NULL) return false;
    *rgb = resolve(dc, b->colour);
    return true;
}

// Bits 16 to 23 of code are a truth table: bit k is the result where pattern, source and
// destination have the bits 4, 2 and 1 of k. The loop joins the chosen minterms for all 24 colour
// bits at once. A table of 0xCC has bits 2, 3, 6 and 7, all those with the source set, and so
// yields s; 0x55 yields the inverted destination.
uint32_t rop3(uint32_t code, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t rop = (code >> 16) & 0xFF, out = 0;
    for (int k = 0; k < 8; ++k) {
        if (!((rop >> k) & 1)) continue;
        uint32_t mp = (k & 4) ? p : ~p, ms = (k & 2) ? s : ~s, md = (k & 1) ? d : ~d;
        out |= mp & ms & md;
    }
    return out & 0xFFFFFF;
}

// Compares the table entries with the source bit set to those with it clear. For 0x55 both sides
// are 0x11, so the source does not matter; for 0xCC they are 0x33 and 0, so it does.
bool ropUsesSource(uint32_t code) {
    uint32_t rop = (code >> 16) & 0xFF;
    return ((rop >> 2) & 0x33) != (rop & 0x33);
}

std::shared_ptr<Surface> makeSurface(int w, int h, int bpp, uint32_t fill) {
    // The product is taken in 64 bits, so it cannot wrap before the test. The limit is 2^27
    // pixels: 16384 by 8192 just passes.
    if (w <= 0 || h <= 0 || (int64_t)w * h > ((int64_t)1 << 27)) return nullptr;
    // Running out of memory becomes a null result here, so the exception does not cross the C
    // interface.
    try {
        auto s = std::make_shared<Surface>();
        s->allocate(w, h, bpp, fill);
        return s;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Pixel decoding of a device-independent bitmap.
struct DibReader {
    const uint8_t *bits;
    int width, height, bpp, stride;
    bool bottomUp;
    // The defaults describe plain 0xRRGGBB pixels and are replaced only by a bitfield header.
    // WnStretchDIBits compares them to decide whether rows can be copied without decoding.
    uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
    int shifts[3] = {16, 8, 0};
    uint32_t maxes[3] = {255, 255, 255};
    uint32_t table[256] = {};
    bool ok = false;

    // Checks the header and prepares the colour table. ok turns true only at the end, so an early
    // return leaves a reader that must not be asked for pixels. The bits are referenced, not
    // copied, and must outlive the reader.
    DibReader(Dc *dc, const void *b, const WnBitmapInfo *info, uint32_t usage) {
        bits = (const uint8_t *)b;
        const WnBitmapInfoHeader &h = info->header;
        width = h.width, height = h.height < 0 ? -h.height : h.height;
        bottomUp = h.height > 0;
        bpp = h.bitCount;
        if (!bits || width <= 0 || height <= 0 || h.planes > 1) return;
        if (bpp != 8 && bpp != 24 && bpp != 32) return;
        if (h.compression != WN_BI_RGB && !(h.compression == WN_BI_BITFIELDS && bpp == 32)) return;
        // Rows are padded to four bytes: 3 pixels at 24 bits are 72 bits, rounded up to 3 words,
        // so a stride of 12.
        stride = ((width * bpp + 31) / 32) * 4;
        const uint8_t *colours = (const uint8_t *)info + (h.size >= 40 ? h.size : 40);
        if (h.compression == WN_BI_BITFIELDS) {
            for (int i = 0; i < 3; ++i) {
                std::memcpy(&masks[i], colours + 4 * i, 4);
                // A zero mask is refused because counting its trailing zeros is undefined and its
                // maximum of 0 would later be a divisor.
                if (!masks[i]) return;
                shifts[i] = __builtin_ctz(masks[i]);
                maxes[i] = masks[i] >> shifts[i];
            }
        }
        if (bpp == 8) {
            // A count of zero means the full 256. Larger counts are cut to the size of the table,
            // and entries that are not given stay black.
            uint32_t n = h.clrUsed ? std::min<uint32_t>(h.clrUsed, 256) : 256;
            for (uint32_t i = 0; i < n; ++i) {
                // In this mode the table holds 16-bit indices into the DC's selected palette. They
                // are resolved now, so the reader does not follow later palette changes.
                if (usage == WN_DIB_PAL_COLORS) {
                    uint16_t idx;
                    std::memcpy(&idx, colours + 2 * i, 2);
                    table[i] = resolve(dc, WN_PALETTEINDEX(idx));
                } else {
                    // Entries are stored blue, green, red; the result is 0xRRGGBB like all surface
                    // colours.
                    const uint8_t *q = colours + 4 * i;
                    table[i] = (uint32_t)q[0] | ((uint32_t)q[1] << 8) | ((uint32_t)q[2] << 16);
                }
            }
        }
        ok = true;
    }
    // Row v counted from the top of the picture.
    uint32_t get(int x, int v) const {
        const uint8_t *row = bits + (size_t)(bottomUp ? height - 1 - v : v) * stride;
        switch (bpp) {
        case 8: return table[row[x]];
        case 24: return (uint32_t)row[3 * x] | ((uint32_t)row[3 * x + 1] << 8) | ((uint32_t)row[3 * x + 2] << 16);
        default: {
            uint32_t p;
            std::memcpy(&p, row + 4 * x, 4);
            uint32_t ch[3];
            for (int i = 0; i < 3; ++i) {
                uint32_t c = (p & masks[i]) >> shifts[i];
                // Channels of another width are scaled to 0..255. For the mask 0x3FF00000 the
                // shift is 20 and the maximum 1023, so 1023 becomes 255 and 512 becomes 127.
                ch[i] = maxes[i] == 255 ? c : (uint32_t)((uint64_t)c * 255 / maxes[i]);
            }
            return (ch[0] << 16) | (ch[1] << 8) | ch[2];
        }
        }
    }
};

}   // namespace

Dc *dcGet(WnDc dc) { return static_cast<Dc *>(handleGet((uintptr_t)dc, Kind::Dc)); }

// A pen deleted while still selected leaves a handle that no longer resolves; the stock black pen
// then takes its place, so callers get a pen to work with.
Pen *penOf(Dc *dc) {
    Pen *p = static_cast<Pen *>(handleGet(dc->s.pen, Kind::Pen));
    return p ? p : static_cast<Pen *>(stockObject(WN_BLACK_PEN));
}
// The same fallback as for pens, with the stock white brush.
Brush *brushOf(Dc *dc) {
    Brush *b = static_cast<Brush *>(handleGet(dc->s.brush, Kind::Brush));
    return b ? b : static_cast<Brush *>(stockObject(WN_WHITE_BRUSH));
}
// Falls back to the default palette of twenty static colours when the selected one is gone.
Palette *paletteOf(Dc *dc) {
    Palette *p = static_cast<Palette *>(handleGet(dc->s.palette, Kind::Palette));
    return p ? p : static_cast<Palette *>(stockObject(WN_DEFAULT_PALETTE));
}

// Swaps the red and blue bytes and drops the top byte: 0x00FF8040 becomes 0x004080FF.
uint32_t bgrToRgb(WnColour c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
// Swapping twice restores the value, so one function serves both directions.
WnColour rgbToBgr(uint32_t rgb) { return bgrToRgb(rgb); }

static uint32_t entryRgb(const WnPaletteEntry &e) { return ((uint32_t)e.red << 16) | ((uint32_t)e.green << 8) | e.blue; }

// Picks the entry with the smallest squared distance; on a tie the lowest index stays, because
// only a strictly smaller distance replaces it. An empty palette would give index 0, so callers
// rule that out first.
static uint32_t nearest(const Palette *p, uint32_t rgb) {
    uint32_t best = 0;
    long bestD = -1;
    for (size_t i = 0; i < p->entries.size(); ++i) {
        long dr = (long)p->entries[i].red - (long)((rgb >> 16) & 0xFF);
        long dg = (long)p->entries[i].green - (long)((rgb >> 8) & 0xFF);
        long db = (long)p->entries[i].blue - (long)(rgb & 0xFF);
        long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD) bestD = d, best = (uint32_t)i;
    }
    return best;
}

// The top byte of a colour selects its meaning. Tag 1 is an index into the DC's palette:
// 0x01000003 with the default palette gives entry 3, 0x808000, and an index past the end gives
// black. Tag 2 is matched to the nearest palette entry, but only on a palette screen and not for
// printers. Any other value is taken as a plain colour.
uint32_t resolve(Dc *dc, WnColour colour) {
    uint32_t tag = colour >> 24;
    if (tag == 1) {
        Palette *p = paletteOf(dc);
        uint32_t i = colour & 0xFFFF;
        return i < p->entries.size() ? entryRgb(p->entries[i]) : 0;
    }
    uint32_t rgb = bgrToRgb(colour & 0xFFFFFF);
    if (tag == 2 && screen().palette && dc->type != Dc::PrinterDc) {
        Palette *p = paletteOf(dc);
        if (!p->entries.empty()) return entryRgb(p->entries[nearest(p, rgb)]);
    }
    return rgb;
}

// There is no DC here and so no palette to look in: the low 24 bits are read as a plain colour,
// whatever the tag byte holds.
bool brushRgb(WnBrush brush, uint32_t *rgb) {
    Brush *b = static_cast<Brush *>(handleGet((uintptr_t)brush, Kind::Brush));
    if (!b || b->style == WN_BS_NULL) return false;
    *rgb = bgrToRgb(b->colour & 0xFFFFFF);
    return true;
}

// The drawable area in device coordinates: the surface cut by the clip. A DC without a target
// gives an empty rectangle, which lets a bounds test against it also guard the use of the target.
WnRect drawBounds(Dc *dc) {
    Surface *s = dc->s.target.get();
    if (!s) return WnRect{0, 0, 0, 0};
    WnRect r{0, 0, s->width, s->height};
    if (dc->s.hasClip) {
        r.left = std::max(r.left, dc->s.clip.left), r.top = std::max(r.top, dc->s.clip.top);
        r.right = std::min(r.right, dc->s.clip.right), r.bottom = std::min(r.bottom, dc->s.clip.bottom);
    }
    // A clip that misses the surface would leave the edges crossed; they are closed to zero size,
    // so callers can loop from one edge to the other without a further test.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Only a window DC has a widget to refresh; for memory, screen and printer DCs this does nothing.
void touched(Dc *dc) {
    if (dc->type == Dc::WindowDc) widgetUpdate(dc->window);
}

// Deletes a DC by handle whatever its type, including the window DCs that WnDeleteDC refuses. An
// unknown handle is ignored.
void dcDestroyOwn(uintptr_t h) {
    Guard g(wnLock());
    Dc *dc = static_cast<Dc *>(handleGet(h, Kind::Dc));
    if (dc) deleteDc(dc);
}

}   // namespace wn

using namespace wn;

extern "C" {

// ---------------------------------------------------------------- DCs

WnDc WnGetDC(WnWindow window) {
    Guard g(wnLock());
    // The DC for the whole screen has no target surface. Drawing on it mostly reports success
    // without painting, while WnGetPixel and WnSetPixel report an invalid colour.
    if (!window || window == WnGetDesktopWindow()) {
        Dc *dc = newDc(Dc::ScreenDc);
        return dc ? (WnDc)dc->handle : nullptr;
    }
    Window *w = windowGet(window);
    if (!w) return nullptr;
    // A window class with its own DC gets the same handle on each call, with pens, origin and
    // other state as they were left. If that DC no longer exists, a new one is made below and
    // remembered.
    if (w->classStyle & WN_CS_OWNDC) {
        Dc *own = static_cast<Dc *>(handleGet(w->ownDc, Kind::Dc));
        if (own) return (WnDc)own->handle;
    }
    Dc *dc = newDc(Dc::WindowDc);
    if (!dc) return nullptr;
    dc->window = w->handle;
    // The DC shares the surface the window has at this moment, so the pixels stay allocated for as
    // long as the DC refers to them.
    dc->s.target = w->surface;
    if (w->classStyle & WN_CS_OWNDC) {
        dc->own = true;
        w->ownDc = dc->handle;
    }
    return (WnDc)dc->handle;
}

// Accepts window and screen DCs only; memory and printer DCs go through WnDeleteDC. The DC alone
// decides what happens, and the window argument is not consulted.
int WnReleaseDC(WnWindow window, WnDc h) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc || (dc->type != Dc::WindowDc && dc->type != Dc::ScreenDc)) return 0;
    if (dc->type == Dc::WindowDc) widgetUpdate(dc->window);
    // A window's own DC outlives its release. Only the clip is taken off; the other state waits
    // for the next WnGetDC.
    if (dc->own) {
        dc->s.hasClip = false;
        return 1;
    }
    deleteDc(dc);
    return 1;
}

WnDc WnCreateCompatibleDC(WnDc h) {
    Guard g(wnLock());
    // A null handle is allowed, but one that is given must be valid. It is only checked: the new
    // DC takes no state from it.
    if (h && !dcGet(h)) return nullptr;
    Dc *dc = newDc(Dc::MemoryDc);
    if (!dc) return nullptr;
    Bitmap *b = stockBitmap();
    dc->s.bitmap = b->handle;
    dc->s.target = b->surface;
    return (WnDc)dc->handle;
}

int WnDeleteDC(WnDc h) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    // Window DCs end through WnReleaseDC or dcDestroyOwn, so they are refused here.
    if (!dc || dc->type == Dc::WindowDc) return 0;
    // The printer code is told while the DC still exists, as it receives the object itself.
    if (dc->type == Dc::PrinterDc) printerDcDeleted(dc);
    deleteDc(dc);
    return 1;
}

int WnSaveDC(WnDc h) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return 0;
    // Saves a copy of the whole state, including a share of the target surface. The result is the
    // depth after saving, so the first save returns 1, the level to pass to WnRestoreDC.
    dc->saved.push_back(dc->s);
    return (int)dc->saved.size();
}

int WnRestoreDC(WnDc h, int saved) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return 0;
    int n = (int)dc->saved.size();
    // Positive levels count from the first save, negative ones back from the latest: with three
    // saves, -1 means level 3 and -2 level 2. Zero and levels out of range are refused and change
    // nothing.
    int level = saved < 0 ? n + 1 + saved : saved;
    if (level < 1 || level > n) return 0;
    // The state is copied before the stack is cut, since the cut destroys that entry. Going back
    // to level 2 of 3 also drops level 3 and leaves one save.
    dc->s = dc->saved[level - 1];
    dc->saved.resize(level - 1);
    return 1;
}

int WnGetDeviceCaps(WnDc h, int index) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return 0;
    if (dc->type == Dc::PrinterDc) return printerCaps(dc, index);
    const ScreenCaps &s = screen();
    // Decides all the answers that depend on colour: a palette screen reports 20 colours, its
    // palette size and its reserved cells, while other screens report -1 colours and no palette.
    bool pal = s.palette != 0;
    switch (index) {
    case WN_DRIVERVERSION: return 0x4000;
    case WN_TECHNOLOGY: return WN_DT_RASDISPLAY;
    case WN_HORZSIZE: return s.widthMm;
    case WN_VERTSIZE: return s.heightMm;
    case WN_HORZRES: return s.width;
    case WN_VERTRES: return s.height;
    case WN_BITSPIXEL: return s.bits;
    case WN_PLANES: return 1;
    case WN_NUMBRUSHES: case WN_NUMPENS: return -1;
    case WN_NUMMARKERS: case WN_NUMFONTS: return 0;
    case WN_NUMCOLORS: return pal ? 20 : -1;
    case WN_CURVECAPS: return 0xFF;
    case WN_LINECAPS: return 0xFE;
    case WN_POLYGONALCAPS: return 0xFF;
    case WN_TEXTCAPS: return 0x7E07;
    case WN_CLIPCAPS: return 1;
    case WN_RASTERCAPS:
        return WN_RC_BITBLT | WN_RC_BITMAP64 | WN_RC_DI_BITMAP | WN_RC_DIBTODEV | WN_RC_STRETCHBLT | WN_RC_STRETCHDIB |
               (pal ? WN_RC_PALETTE : 0);
    case WN_ASPECTX: case WN_ASPECTY: return 36;
    // The diagonal that goes with the two aspect values: 36 times the square root of 2, rounded to
    // 51.
    case WN_ASPECTXY: return 51;
    case WN_LOGPIXELSX: case WN_LOGPIXELSY: return 96;
    case WN_SIZEPALETTE: return pal ? s.paletteSize : 0;
    case WN_NUMRESERVED: return pal ? s.reserved : 0;
    case WN_COLORRES: return pal ? 18 : 24;
    default: return 0;
    }
}

// Puts the object in the slot for its kind and returns the handle that was there, so the caller
// can select it back. The DC does not own the object.
WnObject WnSelectObject(WnDc h, WnObject object) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    Object *o = handleGet((uintptr_t)object, Kind::None);
    if (!dc || !o) return nullptr;
    uintptr_t old = 0;
    switch (o->kind) {
    case Kind::Pen: old = dc->s.pen, dc->s.pen = o->handle; break;
    case Kind::Brush: old = dc->s.brush, dc->s.brush = o->handle; break;
    case Kind::Font: old = dc->s.font, dc->s.font = o->handle; break;
    case Kind::Bitmap: {
        // Other DCs paint on a surface given by their creator, so only a memory DC may change its
        // bitmap.
        if (dc->type != Dc::MemoryDc) return nullptr;
        old = dc->s.bitmap;
        dc->s.bitmap = o->handle;
        // The target must change together with the bitmap handle, because drawing looks only at
        // the target. Sharing it keeps the pixels alive if the bitmap is deleted while selected.
        dc->s.target = static_cast<Bitmap *>(o)->surface;
        break;
    }
    case Kind::Region: {
        // A region is copied into the clip and not kept as a selection, so the answer is a region
        // type instead of an old handle. This call takes the lock a second time, so the lock must
        // be re-entrant.
        WnSelectClipRgn(h, object);
        return (WnObject)(uintptr_t)WN_SIMPLEREGION;
    }
    default: return nullptr;
    }
    return (WnObject)old;
}

int WnDeleteObject(WnObject object) {
    Guard g(wnLock());
    Object *o = handleGet((uintptr_t)object, Kind::None);
    // DCs, windows and menus share the handle table but have their own ways to end, so they are
    // refused.
    if (!o || o->kind == Kind::Dc || o->kind == Kind::Window || o->kind == Kind::Menu) return 0;
    // Reported as success, so callers may delete whatever they selected without knowing which
    // objects are stock.
    if (o->stock) return 1;
    // No DC is searched for the object. One that still has it selected keeps a dead handle, which
    // penOf, brushOf and paletteOf replace with a stock object.
    handleRemove(o->handle);
    delete o;
    return 1;
}

WnObject WnGetStockObject(int index) {
    Guard g(wnLock());
    Object *o = stockObject(index);
    return o ? (WnObject)o->handle : nullptr;
}

WnObject WnGetCurrentObject(WnDc h, int kind) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return nullptr;
    switch (kind) {
    // The answers are the handles as stored in the DC; they are not checked, so the object may
    // have been deleted since it was selected.
    case WN_OBJ_PEN: return (WnObject)dc->s.pen;
    case WN_OBJ_BRUSH: return (WnObject)dc->s.brush;
    case WN_OBJ_PAL: return (WnObject)dc->s.palette;
    case WN_OBJ_FONT: return (WnObject)dc->s.font;
    case WN_OBJ_BITMAP: return (WnObject)dc->s.bitmap;
    default: return nullptr;
    }
}

int WnGetObjectType(WnObject object) {
    Guard g(wnLock());
    Object *o = handleGet((uintptr_t)object, Kind::None);
    if (!o) return 0;
    switch (o->kind) {
    case Kind::Pen: return WN_OBJ_PEN;
    case Kind::Brush: return WN_OBJ_BRUSH;
    case Kind::Palette: return WN_OBJ_PAL;
    case Kind::Font: return WN_OBJ_FONT;
    case Kind::Bitmap: return WN_OBJ_BITMAP;
    case Kind::Region: return WN_OBJ_REGION;
    case Kind::Dc: return 3;
    default: return 0;
    }
}

// Drawing calls write to the surface before they return, so no batch is waiting here.
int WnGdiFlush(void) { return 1; }

int WnSetViewportExtEx(WnDc h, int x, int y, WnSize *old) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return 0;
    if (old) *old = dc->s.vpExt;
    // The extent is kept with the DC state and handed back on the next change. WnDPtoLP and
    // WnLPtoDP shift by the origin alone.
    dc->s.vpExt = WnSize{x, y};
    return 1;
}

int WnSetViewportOrgEx(WnDc h, int x, int y, WnPoint *old) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return 0;
    if (old) *old = dc->s.vpOrg;
    dc->s.vpOrg = WnPoint{x, y};
    return 1;
}

int WnDPtoLP(WnDc h, WnPoint *points, int count) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc || (count > 0 && !points)) return 0;
    // With the origin at (10, 20), the device point (15, 25) becomes the logical point (5, 5);
    // WnLPtoDP is the exact reverse.
    for (int i = 0; i < count; ++i) points[i].x -= dc->s.vpOrg.x, points[i].y -= dc->s.vpOrg.y;
    return 1;
}

int WnLPtoDP(WnDc h, WnPoint *points, int count) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc || (count > 0 && !points)) return 0;
    for (int i = 0; i < count; ++i) points[i].x += dc->s.vpOrg.x, points[i].y += dc->s.vpOrg.y;
    return 1;
}

int WnSetArcDirection(WnDc h, int direction) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    // Zero is the failure value. On success the old direction comes back, and figure uses the new
    // one from the next arc, chord or pie on.
    if (!dc || (direction != WN_AD_CLOCKWISE && direction != WN_AD_COUNTERCLOCKWISE)) return 0;
    int old = dc->s.arcDirection;
    dc->s.arcDirection = direction;
    return old;
}

int WnGetArcDirection(WnDc h) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    return dc ? dc->s.arcDirection : 0;
}

// ---------------------------------------------------------------- regions

WnRegion WnCreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Guard g(wnLock());
    Region *r = new Region;
    r->kind = Kind::Region;
    // A region is a single rectangle, and its corners are put in order, so later tests can rely on
    // left not exceeding right and top not exceeding bottom.
    r->rect = WnRect{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    if (!handleAdd(r)) {
        delete r;
        return nullptr;
    }
    return (WnRegion)r->handle;
}

WnRegion WnCreateRectRgnIndirect(const WnRect *rect) {
    if (!rect) return nullptr;
    return WnCreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

int WnSelectClipRgn(WnDc h, WnRegion region) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return WN_ERROR;
    if (!region) {
        // A null region takes the clip away, so that drawing is bounded by the surface alone. An
        // empty region is different: it stays as a clip and nothing can be drawn.
        dc->s.hasClip = false;
        return WN_SIMPLEREGION;
    }
    Region *r = static_cast<Region *>(handleGet((uintptr_t)region, Kind::Region));
    if (!r) return WN_ERROR;
    dc->s.hasClip = true;
    // The rectangle is taken as device coordinates, without the viewport origin. Moving the origin
    // afterwards does not move the clip.
    dc->s.clip = r->rect;   // a copy: the region may be deleted afterwards
    return (r->rect.left >= r->rect.right || r->rect.top >= r->rect.bottom) ? WN_NULLREGION : WN_SIMPLEREGION;
}

int WnGetClipBox(WnDc h, WnRect *rect) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc || !rect) return WN_ERROR;
    *rect = drawBounds(dc);
    // The bounds are in device units, so the origin is subtracted to answer in logical ones. For a
    // DC without a target the box is empty and the result is the null region.
    rect->left -= dc->s.vpOrg.x, rect->right -= dc->s.vpOrg.x, rect->top -= dc->s.vpOrg.y, rect->bottom -= dc->s.vpOrg.y;
    return (rect->left >= rect->right || rect->top >= rect->bottom) ? WN_NULLREGION : WN_SIMPLEREGION;
}

// ---------------------------------------------------------------- bitmaps

WnBitmap WnCreateCompatibleBitmap(WnDc h, int32_t width, int32_t height) {
    Guard g(wnLock());
    if (!dcGet(h)) return nullptr;
    // One bad dimension makes both 1, so a request for 0 by 50 gives a single pixel and not an
    // error.
    if (width <= 0 || height <= 0) width = height = 1;
    // Bitmaps made here have 32 bits per pixel whatever the screen's depth, which also makes them
    // fit for the row copies in WnStretchBlt.
    auto s = makeSurface(width, height, 32, 0);
    if (!s) {
        WnSetLastError(8);
        return nullptr;
    }
    Bitmap *b = new Bitmap;
    b->kind = Kind::Bitmap;
    b->surface = s;
    if (!handleAdd(b)) {
        delete b;
        return nullptr;
    }
    return (WnBitmap)b->handle;
}

WnBitmap WnCreateDIBSection(WnDc h, const WnBitmapInfo *info, uint32_t usage, void **bits, void *section, uint32_t offset) {
    Guard g(wnLock());
    // Cleared before any check, so each failing return leaves the caller with a null pointer.
    if (bits) *bits = nullptr;
    if (!info || section) return nullptr;
    const WnBitmapInfoHeader &hd = info->header;
    int bpp = hd.bitCount;
    if (bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
    int w = hd.width, hh = hd.height < 0 ? -hd.height : hd.height;
    auto s = makeSurface(w, hh, bpp, 0);
    if (!s) return nullptr;
    // A positive height means that the first row in memory is the bottom one; the caller writes
    // rows in that order, so the surface has to know it.
    s->bottomUp = hd.height > 0;
    if (bpp == 8) {
        Dc *dc = dcGet(h);
        // Index tables need a palette to resolve against. Without a valid DC, a temporary one with
        // the default objects, never registered as a handle, supplies the static colours.
        Dc none;
        initState(none.s);
        // The reader serves only for its decoded colour table here; no pixel is read through it.
        DibReader r(dc ? dc : &none, s->bits, info, usage);
        uint32_t n = hd.clrUsed ? std::min<uint32_t>(hd.clrUsed, 256) : 256;
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t rgb = i < n ? r.table[i] : 0;
            // The table holds 0xRRGGBB, while the surface keeps blue, green and red as separate
            // bytes. Entries past the given count are black.
            s->colours[i] = WnRgbQuad{(uint8_t)(rgb & 0xFF), (uint8_t)((rgb >> 8) & 0xFF), (uint8_t)((rgb >> 16) & 0xFF), 0};
        }
        s->colourCount = (int)n;
    }
    Bitmap *b = new Bitmap;
    b->kind = Kind::Bitmap;
    b->surface = s;
    b->section = true;
    if (!handleAdd(b)) {
        delete b;
        return nullptr;
    }
    // Points straight into the surface, so what the caller writes there is seen by later blits
    // without a further call.
    if (bits) *bits = s->bits;
    return (WnBitmap)b->handle;
}

int WnGetBitmapSize(WnBitmap bitmap, WnSize *size) {
    Guard g(wnLock());
    Bitmap *b = static_cast<Bitmap *>(handleGet((uintptr_t)bitmap, Kind::Bitmap));
    if (!b || !size) return 0;
    *size = WnSize{b->surface->width, b->surface->height};
    return 1;
}

// Serves WnBitBlt too. Plain unscaled copies take a fast path by rows; everything else samples
// pixel by pixel and applies the raster operation. Parts outside the clip or off the source
// surface are left unchanged, and a call with nothing to paint still returns 1.
int WnStretchBlt(WnDc dstH, int32_t x, int32_t y, int32_t width, int32_t height, WnDc srcH, int32_t xSrc, int32_t ySrc,
                 int32_t wSrc, int32_t hSrc, uint32_t rop) {
    Guard g(wnLock());
    Dc *dst = dcGet(dstH);
    if (!dst) return 0;
    // The source DC is looked up only when the operation reads it. That is why an inverting blit,
    // such as the drag rectangle's, may pass a null source.
    bool useSrc = ropUsesSource(rop);
    Dc *src = useSrc ? dcGet(srcH) : nullptr;
    if (useSrc && !src) return 0;
    if (width <= 0 || height <= 0) return 1;
    if (!dst->s.target) return 1;
    WnPoint d = toDevice(dst, x, y);
    WnRect clip = drawBounds(dst);
    // Row copies need the same byte layout and row order on both sides, so 8-bit, 24-bit and
    // bottom-up surfaces take the general path.
    if (rop == WN_SRCCOPY && wSrc == width && hSrc == height && src->s.target && src->s.target->bpp == 32 &&
        dst->s.target->bpp == 32 && !src->s.target->bottomUp && !dst->s.target->bottomUp) {
        // An unscaled copy: whole rows of the part that lies on both
        // surfaces, moved in an order that reads every row before it is
        // overwritten when source and destination overlap.
        Surface *ss = src->s.target.get(), *ds = dst->s.target.get();
        WnPoint so = toDevice(src, xSrc, ySrc);
        // d.x - so.x is where source column 0 would land, which bounds the copy to columns that
        // exist. With d.x 10 and so.x -5 copying starts at 15 and five destination columns stay as
        // they were. The sums are made in 64 bits, so extreme coordinates do not wrap.
        int64_t x0 = std::max<int64_t>({(int64_t)d.x, clip.left, (int64_t)d.x - so.x});
        int64_t x1 = std::min<int64_t>({(int64_t)d.x + width, clip.right, (int64_t)d.x - so.x + ss->width});
        int64_t y0 = std::max<int64_t>({(int64_t)d.y, clip.top, (int64_t)d.y - so.y});
        int64_t y1 = std::min<int64_t>({(int64_t)d.y + height, clip.bottom, (int64_t)d.y - so.y + ss->height});
        if (x0 < x1 && y0 < y1) {
            // When the source lies above the destination on one surface, rows go from the bottom
            // up. Moving rows 0 to 9 down by 2 from the top would overwrite row 2 before it was
            // read. Overlap within a row is handled by memmove.
            bool up = ss == ds && so.y < d.y;
            for (int64_t k = 0; k < y1 - y0; ++k) {
                int64_t py = up ? y1 - 1 - k : y0 + k;
                std::memmove(ds->row((int)py) + 4 * x0, ss->row((int)(py - d.y + so.y)) + 4 * (x0 - d.x + so.x), (size_t)(x1 - x0) * 4);
            }
        }
        touched(dst);
        return 1;
    }
    uint32_t pat = 0;
    // The result is ignored on purpose: without a brush the pattern stays 0.
    fillOf(dst, &pat);
    // A copy of the source rectangle, so that overlapping blits within one
    // surface read the pixels as they were.
    // A copy of the part of the source rectangle that lies on the source
    // surface, so that overlapping blits within one surface read the pixels
    // as they were.
    std::vector<uint32_t> copy;
    int sw = std::abs(wSrc), sh = std::abs(hSrc);
    WnPoint so{0, 0};
    int ix0 = 0, iy0 = 0, iw = 0, ih = 0;
    if (useSrc) {
        if (!src->s.target || sw == 0 || sh == 0) return 1;
        so = toDevice(src, xSrc, ySrc);
        Surface *ss = src->s.target.get();
        // Only the source part that lies on its surface is copied, so a huge source rectangle
        // costs no more memory than the surface. ix0 and iy0 are kept to turn surface positions
        // into positions in the copy.
        ix0 = std::max(so.x, 0), iy0 = std::max(so.y, 0);
        int ix1 = (int)std::min<int64_t>((int64_t)so.x + sw, ss->width), iy1 = (int)std::min<int64_t>((int64_t)so.y + sh, ss->height);
        if (ix1 <= ix0 || iy1 <= iy0) return 1;
        iw = ix1 - ix0, ih = iy1 - iy0;
        copy.resize((size_t)iw * ih);
        for (int j = 0; j < ih; ++j)
            for (int i = 0; i < iw; ++i) copy[(size_t)j * iw + i] = ss->get(ix0 + i, iy0 + j);
    }
    Surface *ds = dst->s.target.get();
    int y0 = std::max(d.y, clip.top), y1 = std::min(d.y + height, clip.bottom);
    int x0 = std::max(d.x, clip.left), x1 = std::min(d.x + width, clip.right);
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px) {
            uint32_t s = 0;
            if (useSrc) {
                // Takes the nearest source pixel by truncation, with no blending: a source 2 wide
                // stretched to 4 gives columns 0, 0, 1, 1. The 64-bit product keeps large sizes
                // from overflowing.
                int sx = so.x + (int)((int64_t)(px - d.x) * sw / width), sy = so.y + (int)((int64_t)(py - d.y) * sh / height);
                // A destination pixel whose source lies off the surface is skipped, not painted
                // black.
                if (sx < ix0 || sy < iy0 || sx >= ix0 + iw || sy >= iy0 + ih) continue;
                s = copy[(size_t)(sy - iy0) * iw + (sx - ix0)];
            }
            uint32_t out = rop == WN_SRCCOPY ? s : rop3(rop, pat, s, ds->get(px, py));
            ds->set(px, py, out);
        }
    touched(dst);
    return 1;
}

int WnBitBlt(WnDc dst, int32_t x, int32_t y, int32_t width, int32_t height, WnDc src, int32_t xSrc, int32_t ySrc, uint32_t rop) {
    return WnStretchBlt(dst, x, y, width, height, src, xSrc, ySrc, width, height, rop);
}

int WnStretchDIBits(WnDc h, int32_t xDst, int32_t yDst, int32_t wDst, int32_t hDst, int32_t xSrc, int32_t ySrc,
                    int32_t wSrc, int32_t hSrc, const void *bits, const WnBitmapInfo *info, uint32_t usage, uint32_t rop) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc || !info || !bits) return 0;
    DibReader r(dc, bits, info, usage);
    // The reader's verdict comes first, as its other fields may be unset. Unlike WnStretchBlt, an
    // empty or negative size is a failure here.
    if (!r.ok || wSrc <= 0 || hSrc <= 0 || wDst <= 0 || hDst <= 0) return 0;
    // Success is reported as the number of source rows, also for a DC that has nothing to paint
    // on.
    if (!dc->s.target) return hSrc;
    uint32_t pat = 0;
    fillOf(dc, &pat);
    WnPoint d = toDevice(dc, xDst, yDst);
    WnRect clip = drawBounds(dc);
    Surface *ds = dc->s.target.get();
    // The source rectangle's top row, counted from the top of the picture:
    // bottom-up pictures measure ySrc from their bottom row.
    int topRow = r.bottomUp ? r.height - (ySrc + hSrc) : ySrc;
    // 8-bit pixels need the colour table and other masks need scaling, so both go through r.get
    // below. What remains has blue, green and red in the same byte order as a 32-bit surface row.
    if (rop == WN_SRCCOPY && wSrc == wDst && hSrc == hDst && ds->bpp == 32 && r.bpp != 8 &&
        (r.bpp == 24 || (r.masks[0] == 0xFF0000 && r.masks[1] == 0xFF00 && r.masks[2] == 0xFF))) {
        // Unscaled rows of 24-bit or plain 32-bit pixels: byte copies per row.
        int64_t x0 = std::max<int64_t>({(int64_t)d.x, clip.left, (int64_t)d.x - xSrc});
        // The right edge is the least of the target rectangle, the clip and the picture's own last
        // column, so the pointers computed below stay within the row.
        int64_t x1 = std::min<int64_t>({(int64_t)d.x + wDst, clip.right, (int64_t)d.x - xSrc + r.width});
        for (int py = std::max(d.y, clip.top); py < std::min(d.y + hDst, clip.bottom); ++py) {
            // v counts from the top of the picture. A bottom-up picture 100 rows high with ySrc 10
            // and hSrc 20 has topRow 70, and row 70 from the top is stored as row 29.
            int v = topRow + (py - d.y);
            if (v < 0 || v >= r.height || x0 >= x1) continue;
            const uint8_t *in = r.bits + (size_t)(r.bottomUp ? r.height - 1 - v : v) * r.stride + (size_t)(x0 - d.x + xSrc) * (r.bpp / 8);
            uint8_t *out = ds->row(py) + 4 * x0;
            if (r.bpp == 32) {
                // Whole pixels with the fourth byte cleared.
                for (int64_t i = 0; i < x1 - x0; ++i) {
                    uint32_t p;
                    std::memcpy(&p, in + 4 * i, 4);
                    p &= 0xFFFFFFu;
                    std::memcpy(out + 4 * i, &p, 4);
                }
                continue;
            }
            for (int64_t i = 0; i < x1 - x0; ++i, in += 3, out += 4)
                out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 0;
        }
        touched(dc);
        return hSrc;
    }
    int y0 = std::max(d.y, clip.top), y1 = std::min(d.y + hDst, clip.bottom);
    int x0 = std::max(d.x, clip.left), x1 = std::min(d.x + wDst, clip.right);
    for (int py = y0; py < y1; ++py) {
        // Scales like WnStretchBlt, by truncation; rows and columns outside the picture leave the
        // destination alone.
        int v = topRow + (int)((int64_t)(py - d.y) * hSrc / hDst);
        if (v < 0 || v >= r.height) continue;
        for (int px = x0; px < x1; ++px) {
            int u = xSrc + (int)((int64_t)(px - d.x) * wSrc / wDst);
            if (u < 0 || u >= r.width) continue;
            uint32_t s = r.get(u, v);
            ds->set(px, py, rop == WN_SRCCOPY ? s : rop3(rop, pat, s, ds->get(px, py)));
        }
    }
    touched(dc);
    return hSrc;
}

int WnSetDIBitsToDevice(WnDc dc, int32_t xDst, int32_t yDst, uint32_t w, uint32_t h, int32_t xSrc, int32_t ySrc,
                        uint32_t startScan, uint32_t lines, const void *bits, const WnBitmapInfo *info, uint32_t usage) {
    // Accepts only calls that start at the first scan line, then runs as an unscaled source copy.
    // The caller gets its own line count back instead of the rows painted.
    if (!info || startScan != 0) return 0;
    int n = WnStretchDIBits(dc, xDst, yDst, (int32_t)w, (int32_t)h, xSrc, ySrc, (int32_t)w, (int32_t)h, bits, info, usage, WN_SRCCOPY);
    return n ? (int)lines : 0;
}

// ---------------------------------------------------------------- palettes

WnPalette WnCreatePalette(const WnLogPalette *lp) {
    Guard g(wnLock());
    if (!lp || lp->count == 0) return nullptr;
    Palette *p = new Palette;
    p->kind = Kind::Palette;
    // The entries are copied, so the caller may free its table at once. An empty palette is
    // refused above.
    p->entries.assign(lp->entries, lp->entries + lp->count);
    if (!handleAdd(p)) {
        delete p;
        return nullptr;
    }
    return (WnPalette)p->handle;
}

uint32_t WnGetPaletteEntries(WnPalette palette, uint32_t start, uint32_t count, WnPaletteEntry *entries) {
    Guard g(wnLock());
    Palette *p = static_cast<Palette *>(handleGet((uintptr_t)palette, Kind::Palette));
    if (!p) return 0;
    // A null buffer asks for the size. Otherwise the count is cut at the end of the palette: 256
    // entries with start 250 and count 20 give 6.
    if (!entries) return (uint32_t)p->entries.size();
    if (start >= p->entries.size()) return 0;
    uint32_t n = std::min<uint32_t>(count, (uint32_t)p->entries.size() - start);
    std::copy(p->entries.begin() + start, p->entries.begin() + start + n, entries);
    return n;
}

uint32_t WnSetPaletteEntries(WnPalette palette, uint32_t start, uint32_t count, const WnPaletteEntry *entries) {
    Guard g(wnLock());
    Palette *p = static_cast<Palette *>(handleGet((uintptr_t)palette, Kind::Palette));
    if (!p || !entries || start >= p->entries.size()) return 0;
    uint32_t n = std::min<uint32_t>(count, (uint32_t)p->entries.size() - start);
    // DCs hold this palette by handle, so indexed colours resolve to the new entries from the next
    // drawing call on. Pixels already painted keep their colour.
    std::copy(entries, entries + n, p->entries.begin() + start);
    return n;
}

uint32_t WnGetNearestPaletteIndex(WnPalette palette, WnColour colour) {
    Guard g(wnLock());
    Palette *p = static_cast<Palette *>(handleGet((uintptr_t)palette, Kind::Palette));
    if (!p || p->entries.empty()) return WN_CLR_INVALID;
    // The answer is an index, not a colour. The tag byte is removed first, so any colour is
    // matched by its red, green and blue alone.
    return nearest(p, bgrToRgb(colour & 0xFFFFFF));
}

WnPalette WnSelectPalette(WnDc h, WnPalette palette, int background) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    Palette *p = static_cast<Palette *>(handleGet((uintptr_t)palette, Kind::Palette));
    if (!dc || !p) return nullptr;
    uintptr_t old = dc->s.palette;
    // Changes only how this DC resolves colours; the system palette is changed by
    // WnRealizePalette. The old handle is returned so it can be selected back.
    dc->s.palette = p->handle;
    return (WnPalette)old;
}

uint32_t WnRealizePalette(WnDc h) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return WN_CLR_INVALID;
    if (!screen().palette || dc->type == Dc::PrinterDc) return 0;
    Palette *p = paletteOf(dc);
    SystemPalette &sp = sysPal();
    int size = (int)sp.entries.size();
    // The number of cells kept at each end. With 20 reserved cells half is 10, so cells 10 to 245
    // of 256 are free and 236 entries fit; without static colours just the first and last cell are
    // kept and 254 fit.
    int half = sp.use == WN_SYSPAL_NOSTATIC ? 1 : std::min(screen().reserved / 2, size / 2);
    // The stock palette holds the static colours, which have their cells already, so there is
    // nothing to place.
    if (p->stock) return 0;
    // The logical palette's entries go into the free cells, in order.
    uint32_t changed = 0;
    int cell = half;
    for (size_t i = 0; i < p->entries.size() && cell < size - half; ++i, ++cell) {
        WnPaletteEntry e = p->entries[i];
        e.flags = 0;
        WnPaletteEntry &s = sp.entries[cell];
        // Only cells whose colour really changes are counted, so realising the same palette twice
        // in a row returns 0 the second time.
        if (s.red != e.red || s.green != e.green || s.blue != e.blue) ++changed;
        s = e;
    }
    sp.realised = p->handle;
    return changed;
}

uint32_t WnGetSystemPaletteEntries(WnDc h, uint32_t start, uint32_t count, WnPaletteEntry *entries) {
    Guard g(wnLock());
    if (!dcGet(h) || !screen().palette) return 0;
    SystemPalette &sp = sysPal();
    if (!entries) return (uint32_t)sp.entries.size();
    if (start >= sp.entries.size()) return 0;
    uint32_t n = std::min<uint32_t>(count, (uint32_t)sp.entries.size() - start);
    std::copy(sp.entries.begin() + start, sp.entries.begin() + start + n, entries);
    return n;
}

uint32_t WnSetSystemPaletteUse(WnDc h, uint32_t use) {
    Guard g(wnLock());
    if (!dcGet(h) || !screen().palette || (use != WN_SYSPAL_STATIC && use != WN_SYSPAL_NOSTATIC)) return 0;
    SystemPalette &sp = sysPal();
    uint32_t old = sp.use;
    // Cells are not rewritten now; the new limit takes effect the next time a palette is realised.
    // Zero is returned on failure.
    sp.use = use;
    return old;
}

// ---------------------------------------------------------------- pens, brushes

WnPen WnCreatePen(int style, int width, WnColour colour) {
    Guard g(wnLock());
    int st = style & WN_PS_STYLE_MASK;
    if (st > WN_PS_INSIDEFRAME) return nullptr;   // a user style needs WnExtCreatePen
    Pen *p = new Pen;
    p->kind = Kind::Pen;
    p->style = st;
    p->width = width < 1 ? 1 : width;
    // Stored as given, tag byte included. strokeOf resolves it at each drawing call, so one pen
    // can look different in DCs with different palettes.
    p->colour = colour;
    if (!handleAdd(p)) {
        delete p;
        return nullptr;
    }
    return (WnPen)p->handle;
}

WnPen WnExtCreatePen(uint32_t style, uint32_t width, const WnLogBrush *brush, uint32_t styleCount, const uint32_t *styles) {
    Guard g(wnLock());
    int st = style & WN_PS_STYLE_MASK;
    if (!brush || st > WN_PS_USERSTYLE) return nullptr;
    if (st == WN_PS_USERSTYLE) {
        // A user style needs between 1 and 16 dash lengths, which are copied into the pen below.
        if (!styles || styleCount == 0 || styleCount > 16) return nullptr;
        uint64_t total = 0;
        for (uint32_t i = 0; i < styleCount; ++i) total += styles[i];
        // Lengths that are all zero would make a pattern that never advances, so they are refused.
        // The sum is 64 bits wide and cannot wrap to zero.
        if (!total) return nullptr;
    } else if (styleCount || styles) {
        // Dash lengths given with any other style are treated as an error instead of being
        // ignored.
        return nullptr;
    }
    bool geometric = (style & WN_PS_GEOMETRIC) != 0;
    if (!geometric && width > 1) return nullptr;   // cosmetic pens are one pixel wide
    Pen *p = new Pen;
    p->kind = Kind::Pen;
    // A pen drawn with a null brush has nothing to paint with, so it becomes a null pen and
    // strokeOf skips it.
    p->style = brush->style == WN_BS_NULL ? WN_PS_NULL : st;
    // Kept between 1 and 4096, which also makes the unsigned width fit the pen's int.
    p->width = width < 1 ? 1 : (int)std::min<uint32_t>(width, 4096);
    p->geometric = geometric;
    p->colour = brush->colour;
    if (st == WN_PS_USERSTYLE) p->dashes.assign(styles, styles + styleCount);
    if (!handleAdd(p)) {
        delete p;
        return nullptr;
    }
    return (WnPen)p->handle;
}

WnBrush WnCreateSolidBrush(WnColour colour) {
    Guard g(wnLock());
    Brush *b = new Brush;
    b->kind = Kind::Brush;
    b->colour = colour;
    if (!handleAdd(b)) {
        delete b;
        return nullptr;
    }
    return (WnBrush)b->handle;
}

WnBrush WnGetSysColorBrush(int index) {
    Guard g(wnLock());
    // One shared brush per colour index, made on first request and marked as stock, so deleting it
    // has no effect.
    static std::vector<Brush *> brushes(64, nullptr);
    if (index < 0 || index >= 64) return nullptr;
    Brush *b = stock(brushes[index], Kind::Brush);
    // Set again on every call, so a changed system colour reaches the existing brush, and everyone
    // holding its handle, the next time it is asked for.
    b->colour = WnGetSysColor(index);
    return (WnBrush)b->handle;
}

// ---------------------------------------------------------------- drawing

WnColour WnSetPixel(WnDc h, int32_t x, int32_t y, WnColour colour) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return WN_CLR_INVALID;
    WnPoint d = toDevice(dc, x, y);
    WnRect b = drawBounds(dc);
    // Also covers a DC without a target: its bounds are empty, so the call ends here and the
    // target is not touched.
    if (d.x < b.left || d.x >= b.right || d.y < b.top || d.y >= b.bottom) return WN_CLR_INVALID;
    uint32_t rgb = resolve(dc, colour);
    dc->s.target->set(d.x, d.y, rgb);
    touched(dc);
    // Read back from the surface, so the caller learns the colour actually stored rather than the
    // one asked for.
    return rgbToBgr(dc->s.target->get(d.x, d.y));
}

WnColour WnGetPixel(WnDc h, int32_t x, int32_t y) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc || !dc->s.target) return WN_CLR_INVALID;
    WnPoint d = toDevice(dc, x, y);
    WnRect b = drawBounds(dc);
    // The clip limits reading as well as writing: a pixel outside it gives the invalid colour even
    // if it exists on the surface.
    if (d.x < b.left || d.x >= b.right || d.y < b.top || d.y >= b.bottom) return WN_CLR_INVALID;
    return rgbToBgr(dc->s.target->get(d.x, d.y));
}

int WnMoveToEx(WnDc h, int32_t x, int32_t y, WnPoint *old) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return 0;
    if (old) *old = dc->s.pos;
    // Kept in logical coordinates and converted when a line is drawn, so moving the viewport
    // origin in between moves the starting point too.
    dc->s.pos = WnPoint{x, y};
    return 1;
}

int WnLineTo(WnDc h, int32_t x, int32_t y) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return 0;
    if (dc->s.target) {
        Stroke s = strokeOf(dc);
        WnPoint a = toDevice(dc, dc->s.pos.x, dc->s.pos.y), b = toDevice(dc, x, y);
        rasterLine(canvasOf(dc), s, a.x, a.y, b.x, b.y, s.width > 1);
        touched(dc);
    }
    // The position advances even without a target, so a chain of calls behaves the same on any DC.
    dc->s.pos = WnPoint{x, y};
    return 1;
}

int WnPolyline(WnDc h, const WnPoint *points, int count) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc || !points || count < 2) return 0;
    if (!dc->s.target) return 1;
    Stroke s = strokeOf(dc);
    Canvas c = canvasOf(dc);
    // Draws count - 1 separate segments with one stroke and one canvas. The current position is
    // neither used nor changed, unlike in WnLineTo.
    for (int i = 0; i + 1 < count; ++i) {
        WnPoint a = toDevice(dc, points[i].x, points[i].y), b = toDevice(dc, points[i + 1].x, points[i + 1].y);
        rasterLine(c, s, a.x, a.y, b.x, b.y, s.width > 1);
    }
    touched(dc);
    return 1;
}

int WnPolygon(WnDc h, const WnPoint *points, int count) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc || !points || count < 2) return 0;
    if (!dc->s.target) return 1;
    std::vector<WnPoint> d(count);
    for (int i = 0; i < count; ++i) d[i] = toDevice(dc, points[i].x, points[i].y);
    Canvas c = canvasOf(dc);
    uint32_t fill;
    // The interior is filled first, so that the outline lies on top of it.
    if (fillOf(dc, &fill)) rasterPolygonFill(c, d.data(), count, fill);
    Stroke s = strokeOf(dc);
    for (int i = 0; i < count; ++i) {
        // The modulo closes the figure: with four points the last edge runs from point 3 back to
        // point 0.
        const WnPoint &a = d[i], &b = d[(i + 1) % count];
        rasterLine(c, s, a.x, a.y, b.x, b.y, s.width > 1);
    }
    touched(dc);
    return 1;
}

int WnRectangle(WnDc h, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return 0;
    if (!dc->s.target) return 1;
    // The corners may come in any order. Right and bottom are exclusive, so for left 10 and right
    // 20 the outline runs along columns 10 and 19.
    WnPoint a = toDevice(dc, std::min(left, right), std::min(top, bottom));
    WnPoint b = toDevice(dc, std::max(left, right), std::max(top, bottom));
    if (b.x - a.x < 1 || b.y - a.y < 1) return 1;
    Canvas c = canvasOf(dc);
    uint32_t fill;
    // The fill covers the whole rectangle, border included, and the outline is painted over it.
    // With a null pen the brush therefore reaches the outer edge.
    if (fillOf(dc, &fill))
        for (int y = std::max(a.y, c.clip.top); y < std::min(b.y, c.clip.bottom); ++y)
            for (int x = std::max(a.x, c.clip.left); x < std::min(b.x, c.clip.right); ++x) c.plot(x, y, fill);
    Stroke s = strokeOf(dc);
    rasterLine(c, s, a.x, a.y, b.x - 1, a.y, false);
    rasterLine(c, s, b.x - 1, a.y, b.x - 1, b.y - 1, false);
    rasterLine(c, s, b.x - 1, b.y - 1, a.x, b.y - 1, false);
    rasterLine(c, s, a.x, b.y - 1, a.x, a.y, false);
    touched(dc);
    return 1;
}

// The shared body of the ellipse, arc, chord and pie calls. It converts the box and the two points
// that bound the curve to device units and leaves the shape to rasterFigure; an ellipse passes
// zeros for the points.
static int figure(WnDc h, Figure kind, int32_t l, int32_t t, int32_t r, int32_t b, int32_t xs, int32_t ys, int32_t xe, int32_t ye) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc) return 0;
    if (!dc->s.target) return 1;
    WnPoint p0 = toDevice(dc, l, t), p1 = toDevice(dc, r, b), s0 = toDevice(dc, xs, ys), e0 = toDevice(dc, xe, ye);
    Stroke s = strokeOf(dc);
    uint32_t fill = 0;
    // An arc is an open curve and is never filled; the other kinds are filled unless the brush is
    // null.
    bool filled = kind != Figure::Arc && fillOf(dc, &fill);
    rasterFigure(canvasOf(dc), kind, p0.x, p0.y, p1.x, p1.y, s0.x, s0.y, e0.x, e0.y, dc->s.arcDirection == WN_AD_CLOCKWISE,
                 s, filled, fill);
    touched(dc);
    return 1;
}

int WnEllipse(WnDc dc, int32_t l, int32_t t, int32_t r, int32_t b) { return figure(dc, Figure::Ellipse, l, t, r, b, 0, 0, 0, 0); }
int WnArc(WnDc dc, int32_t l, int32_t t, int32_t r, int32_t b, int32_t xs, int32_t ys, int32_t xe, int32_t ye) {
    return figure(dc, Figure::Arc, l, t, r, b, xs, ys, xe, ye);
}
int WnChord(WnDc dc, int32_t l, int32_t t, int32_t r, int32_t b, int32_t xs, int32_t ys, int32_t xe, int32_t ye) {
    return figure(dc, Figure::Chord, l, t, r, b, xs, ys, xe, ye);
}
int WnPie(WnDc dc, int32_t l, int32_t t, int32_t r, int32_t b, int32_t xs, int32_t ys, int32_t xe, int32_t ye) {
    return figure(dc, Figure::Pie, l, t, r, b, xs, ys, xe, ye);
}

int WnFillRect(WnDc h, const WnRect *rect, WnBrush brush) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc || !rect) return 0;
    uint32_t rgb;
    uintptr_t v = (uintptr_t)brush;
    // Small values are not handles but a system colour index plus one, so 6 means colour 5. The
    // offset keeps index 0 apart from a null brush. Real handles must therefore be 0x1000000 or
    // above.
    if (v && v < 0x1000000) {
        rgb = sysColour((int)v - 1);
    } else {
        Brush *b = static_cast<Brush *>(handleGet(v, Kind::Brush));
        if (!b) return 0;
        // A null brush is valid and paints nothing, so it counts as success, while an unknown
        // handle is a failure.
        if (b->style == WN_BS_NULL) return 1;
        rgb = resolve(dc, b->colour);
    }
    if (!dc->s.target) return 1;
    WnPoint a = toDevice(dc, rect->left, rect->top), b = toDevice(dc, rect->right, rect->bottom);
    Canvas c = canvasOf(dc);
    for (int y = std::max(a.y, c.clip.top); y < std::min(b.y, c.clip.bottom); ++y)
        c.s->fillSpan(y, std::max(a.x, c.clip.left), std::min(b.x, c.clip.right), rgb);
    touched(dc);
    return 1;
}

// ---------------------------------------------------------------- test hooks

static int readSurface(Surface *s, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t *pixels) {
    // The rectangle must lie wholly on the surface; there is no partial read. An empty one inside
    // it succeeds and writes nothing. Pixels are stored row by row with w values to a row.
    if (!s || !pixels || w < 0 || h < 0 || x < 0 || y < 0 || x + w > s->width || y + h > s->height) return 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) pixels[(size_t)j * w + i] = s->get(x + i, y + j);
    return 1;
}

int WnTestReadSurface(WnWindow window, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t *pixels) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    return w ? readSurface(w->surface.get(), x, y, width, height, pixels) : 0;
}

int WnTestReadBitmap(WnBitmap bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t *pixels) {
    Guard g(wnLock());
    Bitmap *b = static_cast<Bitmap *>(handleGet((uintptr_t)bitmap, Kind::Bitmap));
    return b ? readSurface(b->surface.get(), x, y, width, height, pixels) : 0;
}

int WnTestReadDC(WnDc h, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t *pixels) {
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    // Reads by surface position, ignoring the DC's origin and clip, so a test sees what was really
    // painted.
    return dc ? readSurface(dc->s.target.get(), x, y, width, height, pixels) : 0;
}

int WnTestLiveObjects(void) {
    // Windows are taken off the count, so a test can watch for leaked DCs and drawing objects
    // while windows are open.
    return handleLiveCount(Kind::None) - handleLiveCount(Kind::Window);
}

}   // extern "C"
