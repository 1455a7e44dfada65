// wn_image.cpp - the display driver's picture path: opening and closing the
// display with its colour set-up by screen depth (colour cube and gamma
// palette on 8-bit palette screens, packed true colour otherwise), the
// target window and the picture store and back buffer of each image, scan
// lines through a one-row device-independent bitmap, the line batch, image
// end, clearing, repainting from the store, and the release of windows,
// memory device contexts and bitmaps.
//
// The picture store is a memory DC with a bitmap of the bitmap size; every
// row and line is drawn into it and into the window (or, when buffering,
// into the back buffer only, shown at ImageEnd), so a repaint copies the
// store without rendering again.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "quarn/riimage.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridriver/drvgdi.h"
#include "ridrvwin/wn_vars.h"

namespace {

// Used twice: as the answer for an unusable RI_GAMMA, and again in makePalette when the state
// holds a gamma that is not finite and above 0.
constexpr RtDouble DEFAULT_GAMMA = 1.5;
// The size of one batch. The store batch and the window batch are allocated with the same size,
// because each point is kept in both.
constexpr RtNat32 BATCH_BYTES = WIN_BATCH_POINTS * sizeof(WnPoint);

// A Boolean or pointer control of the driver module.
RtNat32 moduleWord(RtControlId id) {
    // A control that cannot be read counts as 0, so the callers in winImageBegin treat it as a
    // switch that is off.
    RtData v = drvTyped(RI_TYPE_NULL);
    if (RiControlGet(id, &v) != 0) return 0;
    return v.u.n32;
}

// Gives the control's string, or null when the query fails or the control holds another type. The
// callers leave the window title as it is on null. The pointer is passed on without a copy being
// made here.
const char *moduleText(RtControlId id) {
    RtData v = drvTyped(RI_TYPE_NULL);
    if (RiControlGet(id, &v) != 0 || v.type != RI_TYPE_STRING) return nullptr;
    return v.u.str;
}

// A depth of 32 is left out on purpose: its rows go out with explicit channel masks, so
// winColourSetUp and makeDibHeader test for it separately.
bool depthTrueColour(RtInt32 bits) { return bits == 12 || bits == 15 || bits == 16 || bits == 24; }

// ---- Gamma and the colour cube ----

// The gamma of the palette: RI_GAMMA when it is a usable number of at most
// nine characters, else 1.5. A value that is not above 0 would make the
// palette's power undefined, so it takes 1.5 as well.
RtDouble gammaFromEnvironment() {
    const char *text = getenv("RI_GAMMA");
    if (!text || !*text || strlen(text) > 9) return DEFAULT_GAMMA;
    // Text that is not a number gives 0 from atof and so ends at the default through the next
    // test. The test is written as a negation so that a NaN fails it too.
    RtDouble g = atof(text);
    if (!(g > 0) || !std::isfinite(g)) return DEFAULT_GAMMA;
    return g;
}

// Levels, colours in use, level step and the multipliers L^2, L, 1 from a
// number of cells.
void cubeOfCells(RtWinDriverDevice *d, RtInt32 cells) {
    // With 256 cells L is 6, since 216 fits and 343 does not: 216 colours in use, a step of 255 /
    // 5 = 51 and the multipliers 36, 6 and 1. A single level has no step, which also avoids a
    // division by zero.
    const RtInt32 L = winCubeSize(cells);
    d->levels = L;
    d->coloursInUse = L * L * L;
    d->levelStep = L > 1 ? 255 / (L - 1) : 0;
    d->redMult = L * L;
    d->greenMult = L;
    d->blueMult = 1;
}

// The cube from the controls (8 bits, non-zero mode): nothing changes when
// the host gave a palette.
void cubeFromControls(RtWinDriverDevice *d) {
    if (d->palette) return;
    const RtInt32 cells = d->paletteCells;
    RtInt32 &r = d->redMult, &g = d->greenMult, &b = d->blueMult;
    // A multiplier of 0 counts as not given. If one is missing all three are derived again from
    // the level count, and with no level count either, the whole cube comes from the number of
    // cells.
    if (r == 0 || g == 0 || b == 0) {
        if (d->levels == 0) {
            cubeOfCells(d, cells);
            return;
        }
        // The product is taken in 64 bits so that a large level count cannot overflow. With 8
        // levels and 256 cells, 512 is too many and the count drops to 6.
        if ((int64_t)d->levels * d->levels * d->levels > cells) d->levels = winCubeSize(cells);
        r = d->levels * d->levels;
        g = d->levels;
        b = 1;
    } else if ((int64_t)r * g * b <= cells) {
        // The host's multipliers fit and are kept. Their product is L^2 * L * 1 for a regular
        // cube, so its cube root gives the levels: 36 * 6 * 1 = 216 gives 6.
        d->levels = winCubeSize(r * g * b);
    } else {
        // The multipliers ask for more cells than there are. They are rebuilt from the largest
        // cube that fits, keeping their order by size: 64, 8, 1 with 256 cells becomes 36, 6, 1.
        const RtInt32 L = winCubeSize(cells);
        d->levels = L;
        if (r > g && r > b) {
            r = L * L;
            if (g > b) {
                g = L;
                b = 1;
            } else {
                g = 1;
                b = L;
            }
        } else if (g > r && g > b) {
            g = L * L;
            if (r > b) {
                r = L;
                b = 1;
            } else {
                r = 1;
                b = L;
            }
        } else {
            // Blue takes the largest multiplier here, and this branch also receives a tie for the
            // largest, since the two tests above are strict.
            b = L * L;
            if (r < g) {
                g = L;
                r = 1;
            } else {
                r = L;
                g = 1;
            }
        }
    }
    // Worked out from the final level count, so that it agrees with whichever branch was taken
    // above.
    d->coloursInUse = d->levels * d->levels * d->levels;
    d->levelStep = d->levels > 1 ? 255 / (d->levels - 1) : 0;
}

// Channel order of the palette's nested loops: outer, middle, inner (0 red,
// 1 green, 2 blue), by the multipliers' sizes.
void channelOrder(const RtWinDriverDevice *d, int order[3]) {
    // The channel with the largest multiplier must change slowest. Then the running entry number
    // equals red * redMult + green * greenMult + blue * blueMult: levels 2, 3, 4 with 36, 6, 1
    // land in entry 72 + 18 + 4 = 94.
    const RtInt32 r = d->redMult, g = d->greenMult, b = d->blueMult;
    if (r > g && r > b) {
        order[0] = 0;
        order[1] = b > g ? 2 : 1; // blue before green only when larger
        // The channel left over follows from the sum of the two numbers still free, here 1 + 2 =
        // 3. The other branches use 0 + 2 and 0 + 1 in the same way.
        order[2] = 3 - order[1];
    } else if (g > r && g > b) {
        order[0] = 1;
        order[1] = b > r ? 2 : 0; // red before blue when they tie
        order[2] = 2 - order[1];
    } else {
        order[0] = 2;
        order[1] = r > g ? 0 : 1; // green before red when they tie
        order[2] = 1 - order[1];
    }
}

// Builds the logical palette of the colour cube and the GDI palette from it. It needs levels,
// level step, colours in use and multipliers already set, so winColourSetUp calls it after the
// cube is worked out. The table of an earlier call is released first.
RtStatus makePalette(RtWinDriverState *s) {
    RtWinDriverDevice *d = s->device;
    RiDeallocate(d->logicalPalette);
    d->logicalPalette = nullptr;
    const RtInt32 n = d->coloursInUse;
    // The palette's count field has 16 bits. This also bounds the level count: 40 levels make
    // 64000 colours and pass, 41 would make 68921, so the value table below is large enough.
    if (n <= 0 || n > 0xFFFF) return 2;
    WnLogPalette *p = (WnLogPalette *)RiAllocate(8 + 4 * (size_t)n);
    if (!p) return 6;
    // Stored before the palette is created, so that the table has an owner even if WnCreatePalette
    // fails; the next call then releases it.
    d->logicalPalette = p;
    p->version = 0x300;
    p->count = (uint16_t)n;
    const RtDouble gamma = s->gamma > 0 && std::isfinite(s->gamma) ? s->gamma : DEFAULT_GAMMA;
    int order[3];
    channelOrder(d, order);
    const RtInt32 L = d->levels;
    RtInt32 value[256];
    // One brightness for each level, raised by the gamma and rounded to the nearest integer. With
    // a step of 51 and gamma 1.5, level 1 is 255 * 0.2^(1/1.5) + 0.5, which gives 87 instead of
    // 51, while the ends stay at 0 and 255.
    for (RtInt32 k = 0; k < L && k < 256; ++k)
        value[k] = (RtInt32)(255.0 * std::pow((RtDouble)(k * d->levelStep) / 255.0, 1.0 / gamma) + 0.5);
    RtInt32 e = 0;
    RtInt32 lv[3];
    // The loop variables are the channel levels themselves, picked through the order, so the body
    // can read red, green and blue directly whatever the nesting. The count e stops the innermost
    // loop at the end of the allocated entries.
    for (lv[order[0]] = 0; lv[order[0]] < L; ++lv[order[0]])
        for (lv[order[1]] = 0; lv[order[1]] < L; ++lv[order[1]])
            for (lv[order[2]] = 0; lv[order[2]] < L && e < n; ++lv[order[2]], ++e) {
                WnPaletteEntry &entry = p->entries[e];
                entry.red = (uint8_t)value[lv[0]];
                entry.green = (uint8_t)value[lv[1]];
                entry.blue = (uint8_t)value[lv[2]];
                // Asks GDI to give the colour a free system palette entry of its own, instead of
                // matching it to one that is already there.
                entry.flags = WN_PC_NOCOLLAPSE;
            }
    WnPalette palette = WnCreatePalette(p);
    if (!palette) return 2;
    d->palette = palette;
    // Kept apart from d->palette, which the host can replace, so that winDisplayEnd can still
    // delete the one made here.
    d->madePalette = palette;
    d->paletteOwned = 1;
    return 0;
}

// ---- Device contexts ----

// Selects the pen, brush, bitmap and palette a memory DC had before the
// driver's, and takes its clip region away.
void restoreMemoryDC(RtWinDriverDevice *d, WnDc dc, WnPen pen, WnBrush brush, WnBitmap bitmap, WnPalette palette) {
    // GDI does not delete an object properly while it is selected into a DC, so this has to run
    // before the driver's bitmap or palette is deleted. A null handle means that nothing was
    // recorded for that slot, and it is skipped.
    if (pen) WnSelectObject(dc, pen);
    if (brush) WnSelectObject(dc, brush);
    if (bitmap) WnSelectObject(dc, bitmap);
    WnSelectClipRgn(dc, nullptr);
    if (d->paletteDevice && palette) WnSelectPalette(dc, palette, 0);
}

// Rebuilds one memory DC (store or back buffer) with a new bitmap of the
// bitmap size filled with the background.
RtStatus buildMemoryDC(RtWinDriverDevice *d, WnDc windowDC, WnDc *dc, WnBitmap *bitmap, WnBitmap *prevBitmap,
                       WnPen *prevPen, WnBrush *prevBrush, WnPalette *prevPalette) {
    // An existing DC is kept and only its bitmap exchanged, and the old bitmap is deselected
    // before it is deleted. The new bitmap is made compatible with the window's DC, because a
    // fresh memory DC holds a one-pixel monochrome bitmap and would give a monochrome result.
    if (*dc) {
        restoreMemoryDC(d, *dc, *prevPen, *prevBrush, *prevBitmap, *prevPalette);
        if (*bitmap) WnDeleteObject(*bitmap);
        *bitmap = nullptr;
    } else {
        *dc = WnCreateCompatibleDC(windowDC);
        if (!*dc) return 2;
    }
    *prevPen = nullptr;
    *prevBrush = nullptr;
    *prevPalette = nullptr;
    *bitmap = WnCreateCompatibleBitmap(windowDC, d->bitmapWidth, d->bitmapHeight);
    // The DC stays in place without a driver bitmap. The cleared handle of the previous bitmap
    // keeps a later restoreMemoryDC from selecting a stale one.
    if (!*bitmap) {
        *prevBitmap = nullptr;
        return 2;
    }
    *prevBitmap = WnSelectObject(*dc, *bitmap);
    // The palette is selected and realised before the fill, since the brush colour on a palette
    // device is given relative to the palette.
    if (d->paletteDevice && d->palette) {
        *prevPalette = WnSelectPalette(*dc, d->palette, 0);
        WnRealizePalette(*dc);
    }
    // A new bitmap has undefined contents, so it is filled before anything can copy from it.
    if (d->backgroundBrush) WnFillRect(*dc, &d->fullRect, d->backgroundBrush);
    if (d->foregroundPen) *prevPen = WnSelectObject(*dc, d->foregroundPen);
    if (d->foregroundBrush) *prevBrush = WnSelectObject(*dc, d->foregroundBrush);
    return 0;
}

// Keeps a window size within the screen: the bitmap loses the excess.
void keepOnScreen(RtWinDriverState *s, RtWinDriverDevice *d) {
    // The excess is taken from the bitmap too, so the frame keeps its size: a window of 1040
    // around a bitmap of 1024 on a screen 1024 wide becomes a window of 1024 around a bitmap of
    // 1008.
    if (s->screenWidth > 0 && d->windowWidth > s->screenWidth) {
        d->bitmapWidth -= d->windowWidth - s->screenWidth;
        d->windowWidth = s->screenWidth;
    }
    if (s->screenHeight > 0 && d->windowHeight > s->screenHeight) {
        d->bitmapHeight -= d->windowHeight - s->screenHeight;
        d->windowHeight = s->screenHeight;
    }
}

// The window and bitmap set-up of ImageBegin: 2 when no window or DC can be
// had (then nothing of the store is rebuilt).
RtStatus setUpWindow(RtWinDriverState *s, RtInt32 width, RtInt32 height) {
    RtWinDriverDevice *d = s->device;
    d->bitmapWidth = width;
    d->bitmapHeight = height;
    // Three cases follow: drawing straight into the host's window, fitting a window the driver
    // made earlier, and making a new one. In each, bitmapWidth and bitmapHeight may shrink from
    // the requested size, so later steps read them and not the parameters.
    const bool made = d->ownWindowMode || d->childMode;
    if (!made) {
        d->windowWidth = d->bitmapWidth;
        d->windowHeight = d->bitmapHeight;
        WnRect c{0, 0, 0, 0};
        WnGetClientRect(d->targetWindow, &c);
        // The bitmap is never larger than the client area, as pixels beyond it could not be seen.
        if (c.right < d->bitmapWidth) d->bitmapWidth = d->windowWidth = c.right;
        if (c.bottom < d->bitmapHeight) d->bitmapHeight = d->windowHeight = c.bottom;
        d->clientRect = c;
    } else if (d->ownWindow) {
        if (d->childMode) {
            d->windowWidth = d->bitmapWidth;
            d->windowHeight = d->bitmapHeight;
            WnRect c{0, 0, 0, 0};
            WnGetClientRect(d->targetWindow, &c);
            if (c.right < d->bitmapWidth) d->bitmapWidth = d->windowWidth = c.right;
            if (c.bottom < d->bitmapHeight) d->bitmapHeight = d->windowHeight = c.bottom;
            WnMoveWindow(d->ownWindow, (int32_t)d->xOffset, (int32_t)d->yOffset, d->windowWidth, d->windowHeight, 1);
        } else {
            // The bitmap size is the wanted client area. WnAdjustWindowRect turns it into the
            // outer size with frame and caption, and the differences of the edges give width and
            // height because left and top may become negative.
            WnRect r{0, 0, d->bitmapWidth, d->bitmapHeight};
            WnAdjustWindowRect(&r, WN_WS_OVERLAPPEDWINDOW, 0);
            d->windowWidth = r.right - r.left;
            d->windowHeight = r.bottom - r.top;
            keepOnScreen(s, d);
            WnRect w{0, 0, 0, 0};
            WnGetWindowRect(d->ownWindow, &w);
            RtInt32 x = w.left, y = w.top;
            // The window stays where the user has put it, unless its new size would run over the
            // right or lower screen edge; then that coordinate goes back to 0.
            if (x + d->windowWidth > s->screenWidth) x = 0;
            if (y + d->windowHeight > s->screenHeight) y = 0;
            WnMoveWindow(d->ownWindow, x, y, d->windowWidth, d->windowHeight, 1);
        }
    } else {
        WnWindow parent = nullptr;
        uint32_t style;
        int32_t x, y;
        const char *cls;
        if (d->childMode) {
            parent = d->targetWindow;
            style = WN_WS_CHILD | WN_WS_CLIPSIBLINGS;
            x = (int32_t)d->xOffset;
            y = (int32_t)d->yOffset;
            cls = "ridrvwin_child_image";
            d->windowWidth = d->bitmapWidth;
            d->windowHeight = d->bitmapHeight;
        } else {
            style = WN_WS_OVERLAPPEDWINDOW;
            x = y = WN_CW_USEDEFAULT;
            cls = "ridrvwin_image";
            WnRect r{0, 0, d->bitmapWidth, d->bitmapHeight};
            WnAdjustWindowRect(&r, WN_WS_OVERLAPPEDWINDOW, 0);
            // The space taken by frame and caption is recorded before keepOnScreen can change the
            // sizes.
            s->frameExtraWidth = (r.right - r.left) - d->bitmapWidth;
            s->frameExtraHeight = (r.bottom - r.top) - d->bitmapHeight;
            d->windowWidth = r.right - r.left;
            d->windowHeight = r.bottom - r.top;
            keepOnScreen(s, d);
        }
        // A window that cannot be made ends the set-up: the driver never
        // draws into the whole screen instead.
        WnWindow w = WnCreateWindow(0, cls, nullptr, style, x, y, d->windowWidth, d->windowHeight, parent, nullptr,
                                    nullptr, nullptr);
        if (!w) return 2;
        // The handles are changed only after the window exists, so a failed creation leaves the
        // previous target window in place. In child mode the host's window becomes the parent and
        // the new child becomes the target of the drawing.
        d->parentWindow = parent;
        d->targetWindow = w;
        d->ownWindow = w;
    }
    WnDc dc = d->targetWindow ? WnGetDC(d->targetWindow) : nullptr;
    if (!dc) return 2;
    // In a window of the driver, the right and lower limits for the image are those of the bitmap
    // and not of the client area, which can differ from it.
    if (d->ownWindow) {
        WnGetClientRect(d->ownWindow, &d->clientRect);
        d->clientRect.right = d->bitmapWidth;
        d->clientRect.bottom = d->bitmapHeight;
    }
    d->fullRect = WnRect{0, 0, d->bitmapWidth, d->bitmapHeight};
    // The store and the back buffer are both built, whether or not buffering is on, because
    // winImageBegin reads the buffering control afresh for each image. The status values are
    // merged, so one failure does not keep the other from being built.
    RtStatus status = buildMemoryDC(d, dc, &d->storeDC, &d->storeBitmap, &d->storePrevBitmap, &d->storePrevPen,
                                    &d->storePrevBrush, &d->storePrevPalette);
    status |= buildMemoryDC(d, dc, &d->backDC, &d->backBitmap, &d->backPrevBitmap, &d->backPrevPen,
                            &d->backPrevBrush, &d->backPrevPalette);
    if (d->ownWindow) {
        // The window is shown only now: WnUpdateWindow asks for a repaint at once, and by then the
        // store has been built and filled.
        WnShowWindow(d->ownWindow, WN_SW_SHOW);
        WnUpdateWindow(d->ownWindow);
    }
    // The requested size is remembered, not the reduced one. winImageBegin compares these with the
    // requested size, so a picture cut to the window does not cause a rebuild at each image.
    d->lastWidth = width;
    d->lastHeight = height;
    WnReleaseDC(d->targetWindow, dc);
    return status;
}

// The one-row DIB header for the screen's depth.
RtStatus makeDibHeader(RtWinDriverDevice *d) {
    // Room for the header and one 4-byte slot for each colour entry, but never less than the
    // declared structure. At 32 bits the three masks need 40 + 12 = 52 bytes. The width field is
    // left at 0 here, as winImageBegin sets it for each image.
    const size_t bytes = sizeof(WnBitmapInfoHeader) + 4 * (size_t)(d->dibColourEntries > 0 ? d->dibColourEntries : 1);
    WnBitmapInfo *h = (WnBitmapInfo *)RiAllocate(bytes > sizeof(WnBitmapInfo) ? bytes : sizeof(WnBitmapInfo));
    if (!h) return RI_ERR_NO_MEMORY;
    memset(h, 0, bytes > sizeof(WnBitmapInfo) ? bytes : sizeof(WnBitmapInfo));
    WnBitmapInfoHeader &hd = h->header;
    hd.size = 40;
    hd.height = 1;
    hd.planes = 1;
    if (d->bitsPerPixel == 8) {
        hd.bitCount = 8;
        hd.compression = WN_BI_RGB;
        // With WN_DIB_PAL_COLORS the colour table holds 16-bit numbers of palette entries instead
        // of colours. The table maps each number to itself, so a row's bytes are palette indices
        // as they stand.
        uint16_t *index = (uint16_t *)(void *)h->colours;
        for (RtInt32 i = 0; i < d->coloursInUse; ++i) index[i] = (uint16_t)i;
    } else if (d->bitsPerPixel == 32) {
        hd.bitCount = 32;
        hd.compression = WN_BI_BITFIELDS;
        // Red, green and blue masks, in the same layout as the multipliers 0x10000, 0x100 and 1
        // that winColourSetUp sets for packed colour.
        const uint32_t masks[3] = {0xFF0000u, 0xFF00u, 0xFFu};
        memcpy(h->colours, masks, sizeof masks);
    } else {
        // The depths 12, 15, 16 and 24 all send 24-bit rows, and GDI converts them to the format
        // of the screen.
        hd.bitCount = 24;
        hd.compression = WN_BI_RGB;
    }
    d->dibHeader = h;
    return 0;
}

// Fills the row buffer with the background pixel, as bytes at 8 bits and as 32-bit words
// otherwise. The buffer has four bytes a pixel at every depth, so the word fill stays inside it as
// long as pixels is not above the allocated row.
void fillScanLine(RtWinDriverDevice *d, RtInt32 pixels) {
    if (!d->scanLine) return;
    if (d->bitsPerPixel == 8) {
        memset(d->scanLine, (int)(d->backgroundPixel & 0xFF), (size_t)pixels);
    } else {
        RtNat32 *w = (RtNat32 *)(void *)d->scanLine;
        for (RtInt32 i = 0; i < pixels; ++i) w[i] = d->backgroundPixel;
    }
}

// The visible part of the image window along one axis (ImageBegin step 13).
bool visibleSpan(RtInt32 start, RtInt32 delta, RtInt32 v0, RtInt32 v1, RtInt32 clientEnd, RtInt32 origin,
                 RtInt32 bitmapSize, RtInt32 *imagePos, RtInt32 *imageSize, RtInt32 *windowOffset) {
    // start is the window position of the first pixel and delta + v1 that of the last. With start
    // 100, delta 0, v1 899 and a client end of 640 the size is 640 - 100 = 540; with v1 299 it is
    // 299 - 100 + 1 = 200. The sum is taken in 64 bits against overflow.
    if (start < clientEnd) {
        *imageSize = (int64_t)delta + v1 < clientEnd ? delta + v1 - start + 1 : clientEnd - start;
        *imagePos = v0 - origin;
        return true;
    }
    *imagePos = bitmapSize - 1;
    *windowOffset = clientEnd - bitmapSize;
    *imageSize = 1;
    // Nothing can be seen on this axis. The outputs still describe one pixel at the edge of the
    // bitmap, so they hold a defined position and a size above 0.
    return false;
}

RtStatus makeColour(RtWinDriverDevice *d, const RtNat8 *rgb, RtNat32 *pixel, RtNat32 *colour, RtNat8 *bytes) {
    *pixel = RiDriverIndexFromRGBNat8(rgb);
    // Without a palette the requested colour is used as it is. With one, the entry's own colour is
    // returned, so the caller's bytes hold what the palette has and not what was asked for.
    if (!d->paletteDevice) {
        *colour = WN_RGB(rgb[0], rgb[1], rgb[2]);
        memcpy(bytes, rgb, 3);
        return 0;
    }
    WnPaletteEntry e;
    // Exactly one entry must come back. A missing palette or an index outside it answers 18 before
    // the colour and the bytes are written.
    if (!d->palette || WnGetPaletteEntries(d->palette, *pixel, 1, &e) != 1) return 18;
    *colour = 0x02000000u | WN_RGB(e.red, e.green, e.blue);
    bytes[0] = e.red;
    bytes[1] = e.green;
    bytes[2] = e.blue;
    return 0;
}

// The drawing pen of the current colour, width and line pattern.
WnPen makePen(const RtWinDriverDevice *d) {
    // Dashes of the caller's own lengths need an extended pen; the geometric kind takes its width
    // from the line thickness, here at least 1. Flat ends keep each dash at its length instead of
    // growing by the pen's width.
    if (d->penStyle == WN_PS_USERSTYLE && d->dashes && d->dashCount) {
        WnLogBrush brush{WN_BS_SOLID, d->foregroundColour, 0};
        return WnExtCreatePen(WN_PS_GEOMETRIC | WN_PS_USERSTYLE | WN_PS_ENDCAP_FLAT,
                              (uint32_t)(d->lineThickness > 0 ? d->lineThickness : 1), &brush, d->dashCount,
                              d->dashes);
    }
    // A width of 0 is allowed here: GDI draws such a pen one pixel wide. A user pattern without
    // dash lengths also arrives here and gives a solid pen.
    return WnCreatePen(d->penStyle == WN_PS_NULL ? WN_PS_NULL : WN_PS_SOLID, d->lineThickness, d->foregroundColour);
}

// Exchanges the drawing pen after a change of colour, width or pattern. The new pen is selected
// into both memory DCs before the old one is deleted, since a pen still in use must not be
// deleted. If no pen can be made, the old one stays in force.
void replacePen(RtWinDriverDevice *d) {
    WnPen pen = makePen(d);
    if (!pen) return;
    if (d->storeDC) WnSelectObject(d->storeDC, pen);
    if (d->backDC) WnSelectObject(d->backDC, pen);
    if (d->foregroundPen) WnDeleteObject(d->foregroundPen);
    d->foregroundPen = pen;
}

} // namespace

extern "C" {

// The integer cube root: the largest k with k^3 <= n (0 for n below 1).
// Worked in integers: the floating-point route 2^(log2 n / 3) falls just
// below an exact cube (125 gave 4).
RtInt32 winCubeSize(RtInt32 n) {
    // Returning early keeps values below 1 out of the root. The floating-point root is only a
    // first guess that the two loops correct: 215 gives 5, 216 gives 6 and 256 gives 6. The
    // products are 64 bits wide, so the test one step above the answer cannot overflow.
    if (n < 1) return 0;
    RtInt32 k = (RtInt32)std::cbrt((double)n);
    while (k > 0 && (int64_t)k * k * k > n) --k;
    while ((int64_t)(k + 1) * (k + 1) * (k + 1) <= n) ++k;
    return k;
}

// Chooses how colours become pixels from the screen's depth, and sets mapKind, the multipliers and
// the number of DIB colour entries. winDisplayBegin runs it before the image utilities and the
// colours, which depend on these values. A depth that does not match the kind of device is not
// accepted.
RtStatus winColourSetUp(RtWinDriverState *s) {
    RtWinDriverDevice *d = s->device;
    const RtInt32 bits = d->bitsPerPixel;
    if (bits == 8) {
        if (!d->paletteDevice) return RI_DRIVER_NOT_ACCEPTED;
        RtStatus status = 0;
        // Mode 0 builds the cube from the cells alone and answers 16 if a palette is already
        // there. The other modes honour the levels and multipliers set through the controls.
        if (s->mode == 0) {
            if (d->palette)
                status = 16;
            else
                cubeOfCells(d, d->paletteCells);
        } else {
            cubeFromControls(d);
        }
        // A palette is made only when none was given and the steps before succeeded. mapKind stays
        // unchanged on a failure.
        if (!d->palette && status == 0) {
            status = makePalette(s);
            if (status == 0) d->mapKind = 3;
        } else if (d->palette && status == 0) {
            // A palette given by the host: its cells are taken as the cube
            // the controls describe.
            d->mapKind = 3;
        }
        d->dibColourEntries = d->coloursInUse;
        return status;
    }
    if (depthTrueColour(bits) || bits == 32) {
        if (d->paletteDevice) return RI_DRIVER_NOT_ACCEPTED;
        // Each channel has its own byte of the pixel: red 0x12, green 0x34 and blue 0x56 pack to
        // 0x123456.
        d->mapKind = 1;
        d->redMult = 0x10000;
        d->greenMult = 0x100;
        d->blueMult = 1;
        // The three entries at 32 bits hold the channel masks that makeDibHeader writes after the
        // header.
        d->dibColourEntries = bits == 32 ? 3 : 1;
        return 0;
    }
    return RI_DRIVER_NOT_ACCEPTED;
}

// Borrows the target window's DC with the driver's palette realised in it. The state is saved
// before anything is selected, so winPutDC can undo the palette and whatever the caller selects.
// Each DC taken must be given back through winPutDC. Null means there is no window or no DC.
WnDc winTakeDC(RtWinDriverDevice *d) {
    if (!d->targetWindow) return nullptr;
    WnDc dc = WnGetDC(d->targetWindow);
    if (!dc) return nullptr;
    WnSaveDC(dc);
    if (d->paletteDevice && d->palette) {
        WnSelectPalette(dc, d->palette, 0);
        WnRealizePalette(dc);
    }
    return dc;
}

// Restores the state of the latest save and releases the DC. Null is accepted, so callers can pass
// on the result of winTakeDC without testing it. The target window must not change between the two
// calls.
void winPutDC(RtWinDriverDevice *d, WnDc dc) {
    if (!dc) return;
    WnRestoreDC(dc, -1);
    WnReleaseDC(d->targetWindow, dc);
}

// ---- Display ----

RtStatus winDisplayBegin(void) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    if (s->displayOpen) return 0;
    RtWinDriverDevice *d = s->device;
    d->ownWindowMode = s->mode == 0;
    d->childMode = (s->mode & 1) && d->makeChild;
    // A gamma of 0 means that none has been set; only then is the environment asked.
    if (s->gamma == 0.0) s->gamma = gammaFromEnvironment();
    RtStatus status = winColourSetUp(s);
    if (status) return status;
    // Needs the mapKind found by the colour set-up and must come before the two colour calls,
    // because they turn RGB into pixels through the driver's image utilities.
    status = RiDriverInitialiseImageUtils(d->mapKind);
    s->setupPending = 0;
    status |= winBGColourRGBNat8(d->background);
    status |= winColourRGBNat8(d->foreground);
    // Batches left from an earlier opening are used again. Both start empty, with the cursors at
    // their first points.
    if (!s->storeBatch) s->storeBatch = (WnPoint *)RiAllocate(BATCH_BYTES);
    if (!s->windowBatch) s->windowBatch = (WnPoint *)RiAllocate(BATCH_BYTES);
    s->storeCursor = s->storeBatch;
    s->windowCursor = s->windowBatch;
    s->batchCount = 0;
    if (!s->storeBatch || !s->windowBatch) status |= 6;
    // Set even when a later step reported an error, so that winDisplayEnd releases what was
    // obtained.
    s->displayOpen = 1;
    return status;
}

// Closes the display and may be called when it is not open; then only the batches are released.
// Lines still waiting in the batch are dropped, not drawn.
RtStatus winDisplayEnd(void) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    RtWinDriverDevice *d = s->device;
    if (s->displayOpen) {
        // Must come before the palette is deleted, since the memory DCs still have it selected.
        winRelease();
        RiDriverTerminateImageUtils();
        // The palette the driver made is deleted even when the host has
        // given another one through the control since.
        if (d->madePalette) WnDeleteObject(d->madePalette);
        d->madePalette = nullptr;
        // A palette given by the host is forgotten as well, though not deleted here. The next
        // opening makes its own unless one is given again.
        d->palette = nullptr;
        d->paletteOwned = 0;
        RiDeallocate(d->logicalPalette);
        d->logicalPalette = nullptr;
        s->displayOpen = 0;
    }
    RiDeallocate(s->storeBatch);
    RiDeallocate(s->windowBatch);
    s->storeBatch = s->windowBatch = nullptr;
    s->storeCursor = s->windowCursor = nullptr;
    s->batchCount = 0;
    return 0;
}

// Gives back windows, memory DCs, bitmaps, clip regions and row memory but leaves the display
// open, so the next winImageBegin can build them again. Real-time mode is ended first, while these
// objects still exist.
RtStatus winRelease(void) {
    RtWinDriverState *s = winState();
    if (!s) return 0;
    RtWinDriverDevice *d = s->device;
    if (s->realTimeMode) winRtTerminate();
    if (d->storeDC) {
        // The earlier objects go back in first, then the bitmap is deleted and the DC last. A
        // bitmap still selected into its DC could not be deleted.
        restoreMemoryDC(d, d->storeDC, d->storePrevPen, d->storePrevBrush, d->storePrevBitmap, d->storePrevPalette);
        if (d->storeBitmap) WnDeleteObject(d->storeBitmap);
        WnDeleteDC(d->storeDC);
    }
    if (d->backDC) {
        restoreMemoryDC(d, d->backDC, d->backPrevPen, d->backPrevBrush, d->backPrevBitmap, d->backPrevPalette);
        if (d->backBitmap) WnDeleteObject(d->backBitmap);
        WnDeleteDC(d->backDC);
    }
    d->storeDC = d->backDC = nullptr;
    d->storeBitmap = d->backBitmap = nullptr;
    d->storePrevBitmap = d->backPrevBitmap = nullptr;
    d->storePrevPen = d->backPrevPen = nullptr;
    d->storePrevBrush = d->backPrevBrush = nullptr;
    d->storePrevPalette = d->backPrevPalette = nullptr;
    if (d->ownWindow) {
        WnWindow w = d->ownWindow;
        // Cleared before the window is destroyed, because WnDestroyWindow sends messages to the
        // window procedure before it returns, and that code should no longer find the window in
        // the device.
        d->ownWindow = nullptr;
        WnDestroyWindow(w);
        d->parentWindow = nullptr;
        d->targetWindow = nullptr;
    }
    // No valid picture size equals -1, so the next winImageBegin is sure to run setUpWindow.
    d->lastWidth = d->lastHeight = -1;
    if (d->storeClip) WnDeleteObject(d->storeClip);
    if (d->windowClip) WnDeleteObject(d->windowClip);
    d->storeClip = d->windowClip = nullptr;
    RiDeallocate(d->dibHeader);
    d->dibHeader = nullptr;
    RiDeallocate(d->scanLine);
    d->scanLine = nullptr;
    // From here on winScanIndex, winLine2 and winClear refuse with 18 until an image is begun
    // again.
    d->imageVisible = 0;
    return 0;
}

// ---- Images ----

RtStatus winImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    RtWinDriverDevice *d = s->device;
    if (s->realTimeMode) return 18;
    if (!s->displayOpen) {
        winDiag(RI_SEVERITY_DEBUG, WIN_DIAG_NOT_OPEN, nullptr, nullptr, 1);
        return 18;
    }
    if (s->mode != 0 && !d->targetWindow) {
        winDiag(RI_SEVERITY_DEBUG, WIN_DIAG_NO_WINDOW, nullptr, nullptr, 1);
        return 18;
    }
    // A window of no pixels, or of more than a row buffer can hold, has
    // nothing to show.
    if (x1 < x0 || y1 < y0 || (int64_t)x1 - x0 >= 0x10000000 || (int64_t)y1 - y0 >= 0x10000000) return 18;
    // A picture size of 0 means not set. It is taken from the image's last coordinate, so y1 = 199
    // gives 200, and it stays set for the images after this one. Outside mode 0 the host is told
    // of it by a warning.
    if (d->height == 0) {
        RtInt32 h = y1 + 1;
        if (s->mode != 0) winDiag(RI_SEVERITY_WARNING, WIN_DIAG_SIZE_DEFAULT, "RI_CONTROL_DRIVER_HEIGHT", &h, 1);
        d->height = (RtNat32)h;
    }
    if (d->width == 0) {
        RtInt32 w = x1 + 1;
        if (s->mode != 0) winDiag(RI_SEVERITY_WARNING, WIN_DIAG_SIZE_DEFAULT, "RI_CONTROL_DRIVER_WIDTH", &w, 1);
        d->width = (RtNat32)w;
    }
    RtStatus status = 0;
    bool rebuilt = false;
    if ((RtInt32)d->height != d->lastHeight || (RtInt32)d->width != d->lastWidth) {
        status |= setUpWindow(s, (RtInt32)d->width, (RtInt32)d->height);
        rebuilt = true;
    }
    if (!status && !d->dibHeader) status |= makeDibHeader(d);
    const RtInt32 rowPixels = x1 - x0 + 1;
    // The header describes the full requested row, even when only its left part can be seen; the
    // drawing calls then take imageWidth pixels from it.
    if (d->dibHeader) d->dibHeader->header.width = rowPixels;
    if (!status) {
        // Allocated anew for each image, because the row width can change while the picture size
        // stays the same.
        RiDeallocate(d->scanLine);
        d->scanLine = (RtNat8 *)RiAllocate((size_t)rowPixels * 4);
        if (!d->scanLine) status |= RI_ERR_NO_MEMORY;
        fillScanLine(d, rowPixels);
    }
    // Up to here the position and clip fields of the previous image are untouched.
    if (status) return status;
    const bool sizeChanged = y1 - y0 + 1 != d->imageHeight || rowPixels != d->imageWidth;
    if (d->ownWindow) {
        // The driver's own window is drawn from its corner. For a child window the offsets have
        // already been used to place the window, and adding them again would shift the image
        // twice.
        d->windowOffsetX = d->windowOffsetY = 0;
    } else {
        d->windowOffsetX = (RtInt32)d->xOffset;
        d->windowOffsetY = (RtInt32)d->yOffset;
    }
    RtInt32 left, top, dx, dy;
    // With the control off, an image window keeps its place inside the picture. With it on, the
    // corner x0, y0 moves to the origin: x0 = 100 and offset 0 give dx = -100 and imageOriginX =
    // 100, so a row or line at x = 100 lands in column 0.
    if (!moduleWord(RI_CONTROL_DRIVER_SET_AT_ORIGIN)) {
        left = d->windowOffsetX + x0;
        top = d->windowOffsetY + y0;
        dx = d->windowOffsetX;
        dy = d->windowOffsetY;
        d->imageOriginX = d->imageOriginY = 0;
    } else {
        left = d->windowOffsetX;
        top = d->windowOffsetY;
        dx = d->windowOffsetX - x0;
        dy = d->windowOffsetY - y0;
        d->imageOriginX = x0;
        d->imageOriginY = y0;
    }
    bool visible = visibleSpan(left, dx, x0, x1, d->clientRect.right, d->imageOriginX, d->bitmapWidth, &d->imageX,
                               &d->imageWidth, &d->windowOffsetX);
    // The call stands before the test of the first result, so the vertical position and size are
    // set even when the image is already off the window horizontally.
    visible = visibleSpan(top, dy, y0, y1, d->clientRect.bottom, d->imageOriginY, d->bitmapHeight, &d->imageY,
                          &d->imageHeight, &d->windowOffsetY) &&
              visible;
    d->imageVisible = visible ? 1 : 0;
    if (!visible) return 18;
    // A pending set-up passes the size along with the map kind, so the separate size call is
    // needed only when no set-up is waiting.
    if (s->setupPending) {
        status |= RiDriverUpdateImageUtils(d->mapKind, d->imageWidth, d->imageHeight);
        s->setupPending = 0;
    } else if (rebuilt || sizeChanged) {
        status |= RiDriverSetImageSize(d->imageWidth, d->imageHeight);
    }
    // Read once for each image. All drawing calls until winImageEnd use this copy, so a change of
    // the control cannot split an image between the window and the back buffer.
    s->buffering = moduleWord(RI_CONTROL_DRIVER_BUFFERING) ? 1 : 0;
    // The limits of the previous image are taken off both DCs before new ones are made, as the
    // buffer not used this time would otherwise keep an old region.
    if (d->storeDC) WnSelectClipRgn(d->storeDC, nullptr);
    if (d->backDC) WnSelectClipRgn(d->backDC, nullptr);
    if (d->storeClip) WnDeleteObject(d->storeClip);
    if (d->windowClip) WnDeleteObject(d->windowClip);
    d->storeClip = d->windowClip = nullptr;
    // Right and lower edges are exclusive, as GDI regions expect: a position of 100 and a width of
    // 200 cover the columns 100 to 299.
    WnRect clip{d->imageX, d->imageY, d->imageX + d->imageWidth, d->imageY + d->imageHeight};
    d->storeClip = WnCreateRectRgnIndirect(&clip);
    if (!s->buffering) {
        if (d->storeDC) WnSelectClipRgn(d->storeDC, d->storeClip);
        WnRect w{clip.left + d->windowOffsetX, clip.top + d->windowOffsetY, clip.right + d->windowOffsetX,
                 clip.bottom + d->windowOffsetY};
        // The same area in window coordinates. It is only kept here; winDrawBatch selects it each
        // time it borrows a window DC.
        d->windowClip = WnCreateRectRgnIndirect(&w);
        // winRefresh uses these offsets. Without buffering they change at once. With buffering
        // they wait for winImageEnd, because until then the store still holds the previous picture
        // at its old place.
        d->repaintOffsetX = d->windowOffsetX;
        d->repaintOffsetY = d->windowOffsetY;
        if (s->mode == 0 && d->ownWindow) {
            d->title = moduleText(RI_CONTROL_DRIVER_TITLE);
            if (d->title) WnSetWindowText(d->ownWindow, d->title);
        }
    } else if (d->backDC) {
        WnSelectClipRgn(d->backDC, d->storeClip);
    }
    // Comes last because winClear needs the visible area, the offsets and the buffering choice of
    // this image.
    if (moduleWord(RI_CONTROL_DRIVER_CLEAR)) status |= winClear();
    return status;
}

// Puts one row of pixels into the image. Its colour values have to match the mapping chosen by
// winColourSetUp: palette indices at 8 bits, packed colours otherwise. A row outside the visible
// part is skipped with 0, so a caller need not know how the image was cut.
RtStatus winScanIndex(RtInt32 y, const RtInt32 *row) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    RtWinDriverDevice *d = s->device;
    if (!d->imageVisible || !d->scanLine || !d->dibHeader) return 18;
    y -= d->imageOriginY;
    if (y >= d->imageY + d->imageHeight || y < d->imageY) return 0;
    if (!row) return RI_ERR_BAD_ARG;
    // Lines given before this row are drawn first, so that the row covers them and not the other
    // way round.
    if (s->batchCount) winDrawBatch(0);
    const RtInt32 n = d->imageWidth;
    const void *bits;
    uint32_t usage = WN_DIB_RGB_COLORS;
    if (d->bitsPerPixel == 8) {
        for (RtInt32 i = 0; i < n; ++i) d->scanLine[i] = (RtNat8)row[i];
        bits = d->scanLine;
        usage = WN_DIB_PAL_COLORS;
    } else if (d->bitsPerPixel == 32) {
        // The caller's values already have the layout of the masks in the DIB header, so the row
        // is passed on without a copy.
        bits = row;
    } else {
        RtNat8 *p = d->scanLine;
        for (RtInt32 i = 0; i < n; ++i, p += 3) {
            const RtNat32 v = (RtNat32)row[i];
            // Blue comes first in a 24-bit DIB: the value 0x123456 is stored as 0x56, 0x34, 0x12.
            p[0] = (RtNat8)v;
            p[1] = (RtNat8)(v >> 8);
            p[2] = (RtNat8)(v >> 16);
        }
        bits = d->scanLine;
    }
    if (s->buffering) {
        // While buffering, only the back buffer changes; the window and the store keep the last
        // finished picture.
        if (d->backDC) WnStretchDIBits(d->backDC, d->imageX, y, n, 1, 0, 0, n, 1, bits, d->dibHeader, usage, WN_SRCCOPY);
        return 0;
    }
    WnDc dc = winTakeDC(d);
    // The row goes into the store first and the window copies it from there, so both show the same
    // converted pixels. The store is updated even when no window DC can be had.
    if (d->storeDC) WnStretchDIBits(d->storeDC, d->imageX, y, n, 1, 0, 0, n, 1, bits, d->dibHeader, usage, WN_SRCCOPY);
    if (dc && d->storeDC)
        WnBitBlt(dc, d->windowOffsetX + d->imageX, d->windowOffsetY + y, n, 1, d->storeDC, d->imageX, y, WN_SRCCOPY);
    winPutDC(d, dc);
    return 0;
}

// Finishes an image. Waiting lines are drawn with their last pixel, and with buffering the back
// buffer is then copied to the store and to the window. Without buffering the earlier calls have
// already drawn into both.
RtStatus winImageEnd(void) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    RtWinDriverDevice *d = s->device;
    if (s->realTimeMode) return 18;
    RtStatus status = 0;
    if (s->batchCount) status |= winDrawBatch(1);
    if (s->buffering && d->backDC && d->storeDC) {
        WnDc dc = winTakeDC(d);
        // The store is brought up to date even if the window DC is missing, so a later repaint
        // shows the finished picture.
        WnBitBlt(d->storeDC, d->imageX, d->imageY, d->imageWidth, d->imageHeight, d->backDC, d->imageX, d->imageY,
                 WN_SRCCOPY);
        if (dc)
            WnBitBlt(dc, d->windowOffsetX + d->imageX, d->windowOffsetY + d->imageY, d->imageWidth, d->imageHeight,
                     d->backDC, d->imageX, d->imageY, WN_SRCCOPY);
        // From now on the store holds this image, so repaints take its offsets.
        d->repaintOffsetX = d->windowOffsetX;
        d->repaintOffsetY = d->windowOffsetY;
        if (s->mode == 0 && d->ownWindow) {
            d->title = moduleText(RI_CONTROL_DRIVER_TITLE);
            if (d->title) WnSetWindowText(d->ownWindow, d->title);
        }
        winPutDC(d, dc);
    }
    return status;
}

// Fills the visible part with the background colour: store and window without buffering, the back
// buffer alone with it. The store is addressed in bitmap coordinates and the window with the
// offsets added.
RtStatus winClear(void) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    RtWinDriverDevice *d = s->device;
    if (!d->imageVisible) return 18;
    if (!d->targetWindow) return 16;
    WnDc dc = winTakeDC(d);
    if (dc && d->storeDC && d->backgroundBrush) {
        WnRect r{d->imageX, d->imageY, d->imageX + d->imageWidth, d->imageY + d->imageHeight};
        if (!s->buffering) {
            WnFillRect(d->storeDC, &r, d->backgroundBrush);
            WnRect w{r.left + d->windowOffsetX, r.top + d->windowOffsetY, r.right + d->windowOffsetX,
                     r.bottom + d->windowOffsetY};
            WnFillRect(dc, &w, d->backgroundBrush);
        } else if (d->backDC) {
            WnFillRect(d->backDC, &r, d->backgroundBrush);
        }
        // GDI may hold drawing calls back in a queue for the thread; this sends them out now.
        WnGdiFlush();
    }
    winPutDC(d, dc);
    return 0;
}

// Repaints the window from the store, copying the whole bitmap and not just the image part, so
// earlier images in the same picture come back too. In real-time mode it refuses unless
// realTimeKeep is set.
RtStatus winRefresh(void) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    RtWinDriverDevice *d = s->device;
    if (!d->targetWindow) return 18;
    if (s->realTimeMode && !d->realTimeKeep) return 18;
    WnDc dc = winTakeDC(d);
    if (dc && d->storeDC)
        WnBitBlt(dc, d->repaintOffsetX, d->repaintOffsetY, d->bitmapWidth, d->bitmapHeight, d->storeDC, 0, 0,
                 WN_SRCCOPY);
    winPutDC(d, dc);
    return 0;
}

// ---- Colours ----

RtStatus winColourRGBNat8(const RtNat8 *rgb) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    if (!rgb) return RI_ERR_BAD_ARG;
    RtWinDriverDevice *d = s->device;
    const RtNat32 pixel = RiDriverIndexFromRGBNat8(rgb);
    // Waiting lines belong to the old colour and must be drawn before the pen changes. When the
    // pixel stays the same the batch can go on growing.
    if (pixel != d->foregroundPixel && s->batchCount) winDrawBatch(1);
    RtNat32 colour;
    RtNat8 bytes[3];
    RtStatus st = makeColour(d, rgb, &d->foregroundPixel, &colour, bytes);
    if (st) return st;
    d->foregroundColour = colour;
    // Holds the colour that will be shown; on a palette device this is the cube's entry and can
    // differ from the request.
    memcpy(d->foreground, bytes, 3);
    replacePen(d);
    WnPen inside = WnCreatePen(WN_PS_INSIDEFRAME, 1, colour);
    if (inside) {
        if (d->insideFramePen) WnDeleteObject(d->insideFramePen);
        d->insideFramePen = inside;
    }
    WnBrush brush = WnCreateSolidBrush(colour);
    if (brush) {
        // As with the pen, the new brush replaces the old one in both memory DCs before the old
        // one is deleted.
        if (d->storeDC) WnSelectObject(d->storeDC, brush);
        if (d->backDC) WnSelectObject(d->backDC, brush);
        if (d->foregroundBrush) WnDeleteObject(d->foregroundBrush);
        d->foregroundBrush = brush;
    }
    return 0;
}

// Sets the background colour, brush and row filling. Waiting lines need not be drawn first,
// because they do not use the background. The brush is passed to the fill calls and is not
// selected into the memory DCs here, so the old one can be deleted directly.
RtStatus winBGColourRGBNat8(const RtNat8 *rgb) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    if (!rgb) return RI_ERR_BAD_ARG;
    RtWinDriverDevice *d = s->device;
    RtNat32 colour;
    RtNat8 bytes[3];
    RtStatus st = makeColour(d, rgb, &d->backgroundPixel, &colour, bytes);
    if (st) return st;
    d->backgroundColour = colour;
    memcpy(d->background, bytes, 3);
    WnBrush brush = WnCreateSolidBrush(colour);
    if (brush) {
        if (d->backgroundBrush) WnDeleteObject(d->backgroundBrush);
        d->backgroundBrush = brush;
    }
    if (d->scanLine && d->imageWidth) fillScanLine(d, d->imageWidth);
    return 0;
}

// The answer is a pixel value carried in the status type, not an error code; a null cell gives 0.
RtStatus winGetColourCell(void *cell) {
    if (!cell) return 0;
    return (RtStatus)RiDriverIndexFromRGBNat8((const RtNat8 *)cell);
}

RtStatus winLineThickness(RtFloat width) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    RtWinDriverDevice *d = s->device;
    // The batch must be drawn with the old width before the pen is replaced.
    if (s->batchCount) winDrawBatch(1);
    // Truncated towards zero; a width beyond any screen is kept at its size.
    if (!(width > -1e6 && width < 1e6)) width = width > 0 ? 1e6 : 0;
    // A width of 2.7 becomes 2 and 0.4 becomes 0, which makePen draws as a line one pixel wide. A
    // NaN has failed the range test above and arrives as 0.
    d->lineThickness = (RtInt32)width;
    replacePen(d);
    return 0;
}

// The line pattern: no pairs makes lines invisible, a negative count solid,
// otherwise dashes of the given lengths (times the scale, in pixels). A
// length that comes to 0 pixels answers 18 and keeps the pattern.
RtStatus winLinePattern(const RtFloat *dashes, RtInt32 pairs) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    RtWinDriverDevice *d = s->device;
    if (s->batchCount) winDrawBatch(1);
    if (pairs == 0) {
        d->penStyle = WN_PS_NULL;
    } else if (pairs < 0) {
        d->penStyle = WN_PS_SOLID;
    } else {
        // At most 32 pairs, because the lengths are first worked out in a local table of 64. The
        // device's own table is touched only after every length has passed, so a refused pattern
        // changes nothing.
        if (!dashes || pairs > 32) return 18;
        const RtNat32 n = 2 * (RtNat32)pairs;
        RtNat32 lengths[64];
        for (RtNat32 i = 0; i < n; ++i) {
            const double v = dashes[i] * d->scale;
            // Written as a negation so that a NaN is refused too. A length of 2.5 with a scale of
            // 2 gives 5 pixels, while 0.4 with the same scale gives 0.8 and is refused.
            if (!(v >= 1.0 && v < 1e6)) return 18;
            lengths[i] = (RtNat32)v;
        }
        // The table grows when the new pattern is longer than the current one; if that fails, the
        // old table and pattern remain in use.
        if (n > d->dashCount) {
            RtNat32 *grown = (RtNat32 *)RiReallocate(d->dashes, n * sizeof(RtNat32));
            if (!grown) return 6;
            d->dashes = grown;
        }
        memcpy(d->dashes, lengths, n * sizeof(RtNat32));
        d->dashCount = n;
        d->penStyle = WN_PS_USERSTYLE;
    }
    replacePen(d);
    return d->foregroundPen ? 0 : 2;
}

// ---- Lines ----

RtStatus winDrawBatch(RtNat32 lastPixel) {
    RtWinDriverState *s = winState();
    if (!s || s->batchCount == 0) return 0;
    RtWinDriverDevice *d = s->device;
    const RtInt32 n = s->batchCount;
    RtStatus status = 0;
    const WnPoint last = s->storeBatch[n - 1];
    const WnPoint lastWindow = s->windowBatch[n - 1];
    if (!s->buffering) {
        WnDc dc = winTakeDC(d);
        if (dc) {
            // A borrowed window DC does not carry the driver's pen or the image's limits, so both
            // are selected each time; winPutDC takes them out again. The memory DCs keep theirs
            // between calls.
            if (d->foregroundPen) WnSelectObject(dc, d->foregroundPen);
            if (d->windowClip) WnSelectClipRgn(dc, d->windowClip);
        }
        if (d->storeDC && !WnPolyline(d->storeDC, s->storeBatch, n)) status = 2;
        if (dc && !WnPolyline(dc, s->windowBatch, n)) status = 2;
        // A GDI polyline leaves out its last point, so that point is set on its own when asked
        // for.
        if (lastPixel) {
            if (d->storeDC) WnSetPixel(d->storeDC, last.x, last.y, d->foregroundColour);
            if (dc) WnSetPixel(dc, lastWindow.x, lastWindow.y, d->foregroundColour);
        }
        winPutDC(d, dc);
    } else if (d->backDC) {
        if (!WnPolyline(d->backDC, s->storeBatch, n)) status = 2;
        if (lastPixel) WnSetPixel(d->backDC, last.x, last.y, d->foregroundColour);
    }
    WnGdiFlush();
    // Emptied even after a failed draw, so the same lines are not tried again.
    s->batchCount = 0;
    s->storeCursor = s->storeBatch;
    s->windowCursor = s->windowBatch;
    return status;
}

// Adds a line to the batch instead of drawing it at once. Lines that join end to end share a
// point: (0,0)-(10,0) followed by (10,0)-(10,5) gives three points and a single polyline.
RtStatus winLine2(const RtInt32 *p0, const RtInt32 *p1) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    RtWinDriverDevice *d = s->device;
    if (!d->imageVisible) return 18;
    if (!p0 || !p1) return RI_ERR_BAD_ARG;
    if (!s->storeBatch || !s->windowBatch) return 6;
    auto toStore = [&](const RtInt32 *p, RtInt32 origin, int k) {
        // Scaled and moved to the image's origin in floating point, then limited to the 32-bit
        // range, since converting a larger value to an integer is undefined.
        const double v = (double)(RtNat32)p[k] * d->scale - origin;
        return (RtInt32)(v > 2147483647.0 ? 2147483647.0 : (v < -2147483648.0 ? -2147483648.0 : v));
    };
    const RtInt32 x0 = toStore(p0, d->imageOriginX, 0), y0 = toStore(p0, d->imageOriginY, 1);
    const RtInt32 x1 = toStore(p1, d->imageOriginX, 0), y1 = toStore(p1, d->imageOriginY, 1);
    RtStatus status = 0;
    if (s->batchCount) {
        const WnPoint &lastPoint = s->storeBatch[s->batchCount - 1];
        // The new line does not start where the batch ends, so the batch is drawn and a new one
        // begins below.
        if (lastPoint.x != x0 || lastPoint.y != y0) {
            const WnPoint &first = s->storeBatch[0];
            // A figure that returns to its start has its end pixel drawn already as the first one.
            // It is left out then, unless the new line is a single point.
            bool closed = first.x == lastPoint.x && first.y == lastPoint.y;
            bool single = x0 == x1 && y0 == y1;
            status |= winDrawBatch(!closed || single ? 1 : 0);
        }
    }
    auto append = [&](RtInt32 x, RtInt32 y) {
        s->storeBatch[s->batchCount] = WnPoint{x, y};
        // The same point in window coordinates. Both batches advance together and share one count,
        // so winDrawBatch can draw the store and the window from the same number of points.
        s->windowBatch[s->batchCount] = WnPoint{x + d->windowOffsetX, y + d->windowOffsetY};
        ++s->batchCount;
        s->storeCursor = s->storeBatch + s->batchCount - 1;
        s->windowCursor = s->windowBatch + s->batchCount - 1;
    };
    // The start point is needed only in an empty batch; otherwise it is the last point already
    // there.
    if (s->batchCount == 0) append(x0, y0);
    append(x1, y1);
    // Drawn as soon as it is full, so there is always room for the next point. A line that joins
    // on afterwards starts a new batch with its own start point.
    if (s->batchCount >= WIN_BATCH_POINTS) status |= winDrawBatch(1);
    return status;
}

} // extern "C"
