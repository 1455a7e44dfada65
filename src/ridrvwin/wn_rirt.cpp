// wn_rirt.cpp - real-time mode of the display driver: the caller asks for an
// 8-bit image of the window's size, writes colour-cell numbers into its
// pixels itself and has rectangles of it copied to the window at once.
//
// Two methods: a DIB section selected into a memory DC and copied with
// BitBlt, or a plain 8-bit image copied with StretchDIBits. While the mode
// is on, the driver record's BitBlt, Update and SetColourCells slots hold
// this file's functions; RtTerminate puts the earlier ones back.
#include <cstring>

#include "quarn/riimage.h"
#include "quarn/rimemman.h"
#include "ridrvwin/wn_vars.h"

// The driver's BitBlt and Update outside real-time mode (wn_entry.cpp).
extern "C" intptr_t winBitBltOutside(void *);
// Both functions are fallbacks for winRtTerminate, used when no earlier callback was saved.
extern "C" RtStatus winUpdateOutside(void *);

namespace {

// These values go into the state's realTimeMethod. prepare() treats anything other than
// METHOD_STRETCH as the DIB-section method.
constexpr RtInt32 METHOD_DIB_SECTION = 1;
constexpr RtInt32 METHOD_STRETCH = 3;
// One entry for each value of an 8-bit pixel; also the upper limit for palette sizes reported by
// the device.
constexpr int PALETTE_ENTRIES = 256;

// Module-wide real-time state; all null or 0 outside real-time mode.
struct RealTimeState {
    WnDc memoryDC;             // holds the DIB section (DIB-section method)
    RtInt32 offsetX, offsetY;  // the driver's window offset when the mode began
    WnDc storeDC;              // the driver's store while blits are kept, else null
    // Read from the driver record before its slots are replaced, so that winRtTerminate can put
    // them back.
    RtFunc savedUpdate, savedBitBlt, savedSetColourCells;
    WnBitmap prevBitmap;       // of the memory DC
    WnPalette prevPalette;     // of the memory DC
    // The driver's palette from before the first real-time one; null until winSetColourCells has
    // replaced it.
    WnPalette savedDriverPalette;
    // Owns the pixels that image->data points to in the DIB-section method, so it must outlive
    // their use.
    WnBitmap dibSection;
    RtImage *image;            // handed out by BitBlt with null
    // When set, BitBlt also copies into the store; Update does not.
    RtBoolean keep;
    WnPalette palette;         // made by SetColourCells on palette devices
    WnBitmapInfo *header;      // 40 bytes and 256 colour-table entries
    WnLogPalette *logPalette;
    RtNat32 usage;             // WN_DIB_PAL_COLORS or WN_DIB_RGB_COLORS
};

RealTimeState gRt;

// Bytes in an 8-bit row rounded up to a multiple of four, as DIB rows require. Width 5 gives 71 /
// 8 = 8; width 9 gives 103 / 8 = 12.
RtNat32 rowBytes(RtNat32 width) { return ((8 * width + 31) / 8) & ~3u; }

// The target window's DC with the real-time palette selected and realised
// (on palette devices); null without a window.
WnDc takeWindowDC(RtWinDriverDevice *d) {
    if (!d->targetWindow) return nullptr;
    WnDc dc = WnGetDC(d->targetWindow);
    if (!dc) return nullptr;
    // Pairs with the restore in putWindowDC, which takes the palette out of the DC again. A DC
    // from here must therefore be given back through putWindowDC.
    WnSaveDC(dc);
    if (d->paletteDevice && gRt.palette) {
        WnSelectPalette(dc, gRt.palette, 0);
        WnRealizePalette(dc);
    }
    return dc;
}

void putWindowDC(RtWinDriverDevice *d, WnDc dc) {
    if (!dc) return;
    WnRestoreDC(dc, -1);
    WnReleaseDC(d->targetWindow, dc);
}

// The rectangle of an image's valid window: false when it is empty or the
// image has no pixels this mode can read (a row shorter than the header's
// width, fewer rows than its height).
bool blitRectangle(const RtImage *image, RtInt32 &x, RtInt32 &y, RtInt32 &w, RtInt32 &h) {
    // A null header means prepare() has not run yet, so there is no image format to blit with.
    if (!image || !gRt.header) return false;
    // The bounds are inclusive: equal ones mean a single pixel, and 0 to 639 gives a width of 640.
    if (image->xmax < image->xmin || image->ymax < image->ymin) return false;
    x = (RtInt32)image->xmin;
    y = (RtInt32)image->ymin;
    w = (RtInt32)(image->xmax - image->xmin + 1);
    h = (RtInt32)(image->ymax - image->ymin + 1);
    return w > 0 && h > 0;
}

// Reads the header without a null check, so callers run blitRectangle first and rely on the short
// circuit of the || between them.
bool pixelsReadable(const RtImage *image) {
    const RtInt32 width = gRt.header->header.width;
    // The header stores the height negated for a top-down image, so it is turned positive again
    // here.
    const RtInt32 height = -gRt.header->header.height;
    return image->data && image->rowSize >= rowBytes((RtNat32)width) && image->height >= (RtNat32)height;
}

// ---- StretchDIBits method ----

intptr_t stretchBitBlt(void *arg);
RtStatus stretchUpdate(void *arg);

// Source and destination have the same size, so nothing is stretched. Only the destination is
// moved by the window offset.
void stretchCopy(WnDc dc, const RtImage *image, RtInt32 x, RtInt32 y, RtInt32 w, RtInt32 h) {
    WnStretchDIBits(dc, x + gRt.offsetX, y + gRt.offsetY, w, h, x, y, w, h, image->data, gRt.header, gRt.usage,
                    WN_SRCCOPY);
}

RtImage *prepare(RtWinDriverState *s);

intptr_t stretchBitBlt(void *arg) {
    RtWinDriverState *s = winState();
    if (!s) return 0;
    RtImage *image = (RtImage *)arg;
    // Null asks for the real-time image. Any other call returns its own argument whether or not
    // something was copied, so the result does not report success.
    if (!image) return (intptr_t)prepare(s);
    RtInt32 x, y, w, h;
    if (!blitRectangle(image, x, y, w, h) || !pixelsReadable(image)) return (intptr_t)image;
    RtWinDriverDevice *d = s->device;
    WnDc dc = takeWindowDC(d);
    if (!dc) return (intptr_t)image;
    // Reached only with a window DC in hand: when there is none, the store is not updated either.
    if (gRt.keep && gRt.storeDC) stretchCopy(gRt.storeDC, image, x, y, w, h);
    stretchCopy(dc, image, x, y, w, h);
    putWindowDC(d, dc);
    return (intptr_t)image;
}

RtStatus stretchUpdate(void *arg) {
    RtWinDriverState *s = winState();
    RtImage *image = (RtImage *)arg;
    // Unlike BitBlt, Update takes null as an error and does not create an image.
    if (!s || !image) return 18;
    RtInt32 x, y, w, h;
    if (!blitRectangle(image, x, y, w, h) || !pixelsReadable(image)) return 0;
    RtWinDriverDevice *d = s->device;
    WnDc dc = takeWindowDC(d);
    if (!dc) return 0;
    stretchCopy(dc, image, x, y, w, h);
    putWindowDC(d, dc);
    return 0;
}

// ---- DIB-section method ----

intptr_t sectionBitBlt(void *arg) {
    RtWinDriverState *s = winState();
    if (!s) return 0;
    RtImage *image = (RtImage *)arg;
    if (!image) return (intptr_t)prepare(s);
    RtInt32 x, y, w, h;
    // The image supplies only the rectangle; the pixels come from the memory DC, so the caller
    // must have written into the image handed out by prepare().
    if (!blitRectangle(image, x, y, w, h) || !gRt.memoryDC) return (intptr_t)image;
    RtWinDriverDevice *d = s->device;
    WnDc dc = takeWindowDC(d);
    if (!dc) return (intptr_t)image;
    if (gRt.keep && gRt.storeDC) WnBitBlt(gRt.storeDC, x + gRt.offsetX, y + gRt.offsetY, w, h, gRt.memoryDC, x, y, WN_SRCCOPY);
    WnBitBlt(dc, x + gRt.offsetX, y + gRt.offsetY, w, h, gRt.memoryDC, x, y, WN_SRCCOPY);
    // GDI may queue the copy. Flushing makes it finish before the caller writes new pixels
    // straight into the DIB section's memory.
    WnGdiFlush();
    putWindowDC(d, dc);
    return (intptr_t)image;
}

RtStatus sectionUpdate(void *arg) {
    RtWinDriverState *s = winState();
    RtImage *image = (RtImage *)arg;
    if (!s || !image) return 18;
    RtInt32 x, y, w, h;
    if (!blitRectangle(image, x, y, w, h) || !gRt.memoryDC) return 0;
    RtWinDriverDevice *d = s->device;
    WnDc dc = takeWindowDC(d);
    if (!dc) return 0;
    WnBitBlt(dc, x + gRt.offsetX, y + gRt.offsetY, w, h, gRt.memoryDC, x, y, WN_SRCCOPY);
    WnGdiFlush();
    putWindowDC(d, dc);
    return 0;
}

// Selects back what the memory DC held and deletes it.
void dropMemoryDC(RtWinDriverDevice *d) {
    if (!gRt.memoryDC) return;
    // GDI does not delete a bitmap that is still selected into a DC. Callers therefore run this
    // function before deleting the DIB section.
    if (gRt.prevBitmap) WnSelectObject(gRt.memoryDC, gRt.prevBitmap);
    if (d->paletteDevice && gRt.prevPalette) WnSelectPalette(gRt.memoryDC, gRt.prevPalette, 0);
    WnDeleteDC(gRt.memoryDC);
    gRt.memoryDC = nullptr;
    gRt.prevBitmap = nullptr;
    gRt.prevPalette = nullptr;
}

// The colour table of the DIB header: the cells' colours on true-colour
// devices, palette indices on palette devices.
void fillColourTable(RtWinDriverDevice *d) {
    // Filled only from prepare(). On a true-colour device, colours given to winSetColourCells
    // after that show once the image is asked for again.
    if (!d->paletteDevice) {
        for (int i = 0; i < PALETTE_ENTRIES; ++i) {
            WnPaletteEntry e{0, 0, 0, 0};
            // Entries without a colour stay black, including all of them when no cells have been
            // set yet.
            if (gRt.logPalette && i < gRt.logPalette->count) e = gRt.logPalette->entries[i];
            gRt.header->colours[i] = WnRgbQuad{e.blue, e.green, e.red, 0};
        }
        gRt.usage = WN_DIB_RGB_COLORS;
    } else {
        // With palette colours GDI reads the table as 16-bit indices. The identity mapping makes
        // pixel value 7 pick entry 7 of the selected palette. The usage keeps the value set by
        // winRtInitialise.
        uint16_t *index = (uint16_t *)(void *)gRt.header->colours;
        for (int i = 0; i < PALETTE_ENTRIES; ++i) index[i] = (uint16_t)i;
    }
}

// BitBlt with null: the real-time image of the window's size.
RtImage *prepare(RtWinDriverState *s) {
    RtWinDriverDevice *d = s->device;
    if (!d->targetWindow) return nullptr;
    if (d->paletteDevice && !d->palette) return nullptr;
    const RtNat32 width = d->width, height = d->height;
    // The limit of 32768 also keeps the row size and the signed header fields far from overflow.
    if (width == 0 || height == 0 || width > 0x8000 || height > 0x8000) return nullptr;
    // Allocated once and rewritten by later calls; winRtTerminate frees it.
    if (!gRt.header) {
        gRt.header = (WnBitmapInfo *)RiAllocate(sizeof(WnBitmapInfoHeader) + PALETTE_ENTRIES * sizeof(WnRgbQuad));
        if (!gRt.header) return nullptr;
        memset(gRt.header, 0, sizeof(WnBitmapInfoHeader) + PALETTE_ENTRIES * sizeof(WnRgbQuad));
    }
    WnBitmapInfoHeader &h = gRt.header->header;
    // The negative height makes the rows run from the top down, so row 0 of the pixels is the top
    // row of the window.
    h = WnBitmapInfoHeader{40, (int32_t)width, -(int32_t)height, 1, 8, WN_BI_RGB, 0, 0, 0, 0, 0};
    // The colour table comes first: a DIB section takes its colours when it
    // is made.
    fillColourTable(d);

    // Later calls reuse the same image object, so its data pointer and size may change under a
    // caller that kept the earlier result.
    if (!gRt.image) {
        gRt.image = RiRirtImageCreate();
        if (!gRt.image) return nullptr;
    }
    RtImage *image = gRt.image;
    if (s->realTimeMethod == METHOD_STRETCH) {
        image->bitsPerPixel = 8;
        // The width is rounded up so that the rows have the alignment StretchDIBits needs. A
        // window 101 wide gives 104 here, while xmax below stays 100.
        image->width = rowBytes(width);
        image->height = height;
        if (RiImageAllocateData(image) != 0) return nullptr;
    } else {
        WnDc dc = takeWindowDC(d);
        if (!dc) return nullptr;
        // A previous DIB section is still selected into the old memory DC, so the DC goes first
        // and the section can be deleted further down.
        dropMemoryDC(d);
        gRt.memoryDC = WnCreateCompatibleDC(dc);
        // The DIB section owns the pixels: the image lets go of them first.
        if (image->ownsData) RiImageDeallocateData(image);
        image->data = nullptr;
        image->bitsPerPixel = 8;
        image->width = width;
        image->height = height;
        image->rowSize = rowBytes(width);
        if (gRt.dibSection) WnDeleteObject(gRt.dibSection);
        gRt.dibSection = nullptr;
        void *bits = nullptr;
        if (gRt.memoryDC)
            gRt.dibSection = WnCreateDIBSection(dc, gRt.header, d->paletteDevice ? WN_DIB_PAL_COLORS : WN_DIB_RGB_COLORS,
                                                &bits, nullptr, 0);
        if (gRt.dibSection) {
            image->data = (RtNat8 *)bits;
            // The bitmap found in the new DC is kept so that dropMemoryDC can select it back.
            gRt.prevBitmap = WnSelectObject(gRt.memoryDC, gRt.dibSection);
            if (d->paletteDevice && gRt.palette) gRt.prevPalette = WnSelectPalette(gRt.memoryDC, gRt.palette, 0);
        }
        putWindowDC(d, dc);
        // Checked only after the window DC has been released, so the failure path does not leak
        // it. The image then stays behind with null data.
        if (!gRt.dibSection) return nullptr;
    }
    image->xmin = 0;
    image->ymin = 0;
    // The valid window covers the whole target, with inclusive bounds. The caller narrows it to
    // have a smaller rectangle copied.
    image->xmax = width - 1;
    image->ymax = height - 1;
    return image;
}

RtStatus setSlot(RtDriver *driver, RtDriverCallBackId id, RtFunc f) {
    // A null function is refused, so a slot is not emptied by accident.
    if (!driver || !f) return RI_ERR_BAD_ARG;
    return RiDriverSetCallBack(driver, id, f);
}

} // namespace

extern "C" {

RtStatus winRtInitialise(void) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    // A second start ends the first one, so that nothing of it is lost.
    if (s->realTimeMode) winRtTerminate();
    RtWinDriverDevice *d = s->device;
    gRt = RealTimeState{};
    gRt.usage = WN_DIB_PAL_COLORS;

    WnOsVersion version;
    memset(&version, 0, sizeof version);
    // Windows reads the size field to learn which structure it was given, so it must be set before
    // the call.
    version.size = 148;
    RtInt32 platform = s->osPlatformId;
    // If the query fails, the platform already recorded in the driver state is used.
    if (WnGetVersion(&version)) platform = (RtInt32)version.platformId;

    RtDriver *driver = s->driver;
    // Must be read before setSlot replaces them, or the end of the mode would put back the
    // real-time functions themselves.
    gRt.savedBitBlt = RiDriverGetCallBack(driver, RI_DRIVER_BIT_BLT);
    gRt.savedUpdate = RiDriverGetCallBack(driver, RI_DRIVER_UPDATE);
    bool section = false;
    // Platforms 1 and 2 use a DIB section, provided there is a window and, on a palette device, a
    // palette. Everything else takes the StretchDIBits method.
    if (platform != 0 && platform <= 2 && d->targetWindow && (d->palette || !d->paletteDevice)) {
        s->realTimeMethod = METHOD_DIB_SECTION;
        s->bitBlt = sectionBitBlt;
        s->update = sectionUpdate;
        section = setSlot(driver, RI_DRIVER_BIT_BLT, (RtFunc)sectionBitBlt) == 0 &&
                  setSlot(driver, RI_DRIVER_UPDATE, (RtFunc)sectionUpdate) == 0;
    }
    // Also taken when only one of the two slots could be set, so that the slots, the state's
    // pointers and the method do not mix the two ways.
    if (!section) {
        s->realTimeMethod = METHOD_STRETCH;
        s->bitBlt = stretchBitBlt;
        s->update = stretchUpdate;
        setSlot(driver, RI_DRIVER_BIT_BLT, (RtFunc)stretchBitBlt);
        setSlot(driver, RI_DRIVER_UPDATE, (RtFunc)stretchUpdate);
    }
    // Set before the allocation below. If that fails with 6, the slots are already replaced and
    // winRtTerminate still has to put them back.
    s->realTimeMode = 1;

    // The colour-cell table of an earlier session is given up here; the
    // module terminate frees the last one.
    RiDeallocate(s->colourCells);
    s->colourCells = nullptr;
    s->colourCellCount = 0;
    size_t bytes;
    RtInt32 cells;
    if (!d->paletteDevice) {
        bytes = PALETTE_ENTRIES * sizeof(RtNat32);
        cells = PALETTE_ENTRIES;
    } else {
        WnDc screen = WnGetDC(nullptr);
        RtInt32 size = screen ? WnGetDeviceCaps(screen, WN_SIZEPALETTE) : 0;
        RtInt32 reserved = screen ? WnGetDeviceCaps(screen, WN_NUMRESERVED) : 0;
        if (screen) WnReleaseDC(nullptr, screen);
        // An unusable palette size, including the 0 from a missing screen DC, falls back to 256.
        if (size <= 0 || size > PALETTE_ENTRIES) size = PALETTE_ENTRIES;
        if (reserved < 0 || reserved > size) reserved = 0;
        bytes = (size_t)size * 16;
        // Colours reserved by the system are not offered: 256 entries with 20 reserved leave 236
        // cells.
        cells = size - reserved;
    }
    s->colourCells = (RtNat32 *)RiAllocate(bytes);
    if (!s->colourCells) return 6;
    memset(s->colourCells, 0, bytes);
    s->colourCellCount = cells;

    gRt.savedSetColourCells = RiDriverGetCallBack(driver, RI_DRIVER_SET_COLOUR_CELLS);
    // Copied once: a window offset changed later is not followed until the mode is started again.
    gRt.offsetX = d->windowOffsetX;
    gRt.offsetY = d->windowOffsetY;
    return setSlot(driver, RI_DRIVER_SET_COLOUR_CELLS, (RtFunc)winSetColourCells);
}

RtStatus winSetColourCells(void *rgb, RtNat32 **cells, RtInt32 count) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    // Checked before the mode, so a count that is too large returns 18 even outside real-time
    // mode, where a fitting one returns 0x100.
    if (count < 0 || count > s->colourCellCount) return 18;
    if (!s->realTimeMode) return 0x100;
    if (count > 0 && !rgb) return 18;
    RtWinDriverDevice *d = s->device;
    const RtNat8 *colour = (const RtNat8 *)rgb;
    WnWindow desktop = WnGetDesktopWindow();
    WnDc screen = WnGetDC(desktop);
    if (!screen) return 2;
    int n = PALETTE_ENTRIES;
    if (d->paletteDevice) {
        n = WnGetDeviceCaps(screen, WN_SIZEPALETTE);
        if (n <= 0 || n > PALETTE_ENTRIES) n = PALETTE_ENTRIES;
    }
    if (!gRt.logPalette) {
        // Kept between calls and used again, so its size is fixed by the entry count found on the
        // first call.
        gRt.logPalette = (WnLogPalette *)RiAllocate(sizeof(WnLogPalette) + (size_t)n * sizeof(WnPaletteEntry));
        if (!gRt.logPalette) {
            WnReleaseDC(desktop, screen);
            return 6;
        }
        memset(gRt.logPalette, 0, sizeof(WnLogPalette) + (size_t)n * sizeof(WnPaletteEntry));
        gRt.logPalette->version = 0x300;
        gRt.logPalette->count = (uint16_t)n;
    }
    if (!d->paletteDevice) {
        for (RtInt32 i = 0; i < count; ++i) {
            // Without a palette the cell number is simply the index, so pixel value i shows colour
            // i through the DIB colour table.
            s->colourCells[i] = (RtNat32)i;
            gRt.logPalette->entries[i] = WnPaletteEntry{colour[3 * i], colour[3 * i + 1], colour[3 * i + 2], 0};
        }
    } else {
        WnSetSystemPaletteUse(screen, WN_SYSPAL_NOSTATIC);
        WnSetSystemPaletteUse(screen, WN_SYSPAL_STATIC);
        // The current system colours are read first, so the entries not overwritten below keep
        // them.
        WnGetSystemPaletteEntries(screen, 0, (uint32_t)n, gRt.logPalette->entries);
        // The system's reserved colours sit half at each end of the palette. With 20 reserved, 236
        // cells fill entries 10 to 245, and the caller's first cell number is 10.
        RtInt32 half = WnGetDeviceCaps(screen, WN_NUMRESERVED) / 2;
        // When the cells do not fit after the lower reserved half, they start at entry 0.
        if (half < 0 || half + count > n) half = 0;
        for (RtInt32 i = 0; i < count; ++i) {
            s->colourCells[i] = (RtNat32)(half + i);
            // The no-collapse flag gives each colour an entry of its own instead of matching it to
            // an equal one, so the cell numbers stay distinct.
            gRt.logPalette->entries[half + i] =
                WnPaletteEntry{colour[3 * i], colour[3 * i + 1], colour[3 * i + 2], (uint8_t)WN_PC_NOCOLLAPSE};
        }
        gRt.logPalette->version = 0x300;
        gRt.logPalette->count = (uint16_t)n;
        WnPalette made = WnCreatePalette(gRt.logPalette);
        if (!made) {
            WnReleaseDC(desktop, screen);
            return 0;
        }
        if (gRt.palette && gRt.palette != made) {
            // The earlier real-time palette stops being the driver's.
            if (d->palette == gRt.palette) d->palette = gRt.savedDriverPalette;
            // The old palette is selected out of the memory DC and the store before it is deleted,
            // since a palette should not be deleted while a DC still holds it.
            WnPalette old = gRt.palette;
            gRt.palette = nullptr;
            if (gRt.memoryDC && gRt.prevPalette) WnSelectPalette(gRt.memoryDC, gRt.prevPalette, 0);
            if (gRt.storeDC && gRt.savedDriverPalette) WnSelectPalette(gRt.storeDC, gRt.savedDriverPalette, 0);
            WnDeleteObject(old);
        }
        gRt.palette = made;
        // Realised at once, so the window's colours change without waiting for the next blit.
        if (d->targetWindow) {
            WnDc dc = WnGetDC(d->targetWindow);
            if (dc) {
                WnSelectPalette(dc, made, 0);
                WnRealizePalette(dc);
                WnReleaseDC(d->targetWindow, dc);
            }
        }
        // Saved only the first time; a later call must not replace the driver's own palette with a
        // real-time one.
        if (!gRt.savedDriverPalette) gRt.savedDriverPalette = d->palette;
        d->palette = made;
        if (gRt.memoryDC) WnSelectPalette(gRt.memoryDC, made, 0);
        if (gRt.storeDC) WnSelectPalette(gRt.storeDC, made, 0);
    }
    // The caller gets the driver's own table, not a copy. It must not free it, and the next start
    // of the mode replaces it.
    if (cells) *cells = s->colourCells;
    s->colourCellCount = count;
    WnReleaseDC(desktop, screen);
    return 0;
}

RtStatus winRtKeep(RtBoolean keep) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    RtWinDriverDevice *d = s->device;
    d->realTimeKeep = keep;
    gRt.keep = keep;
    if (!keep) {
        // The store gets the driver's palette back while the real-time one still exists, so that
        // one can be deleted later.
        if (gRt.savedDriverPalette && d->storeDC) WnSelectPalette(d->storeDC, gRt.savedDriverPalette, 0);
        gRt.storeDC = nullptr;
    } else {
        gRt.storeDC = d->storeDC;
        if (gRt.palette && d->storeDC) WnSelectPalette(d->storeDC, gRt.palette, 0);
    }
    // Runs for both on and off: each call wipes the image area of the store to the background. The
    // right and bottom edges are exclusive, as FillRect expects.
    if (d->storeDC && d->backgroundBrush) {
        WnRect r{d->imageX, d->imageY, d->imageX + d->imageWidth, d->imageY + d->imageHeight};
        WnFillRect(d->storeDC, &r, d->backgroundBrush);
    }
    return 0;
}

RtStatus winRtTerminate(void) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    RtWinDriverDevice *d = s->device;
    RtStatus status = 0;
    // Comes first because it needs savedDriverPalette, which is cleared below, to take the
    // real-time palette out of the store.
    if (gRt.keep) winRtKeep(0);
    if (d->paletteDevice && gRt.savedDriverPalette) {
        if (d->targetWindow) {
            WnDc dc = WnGetDC(d->targetWindow);
            if (dc) {
                WnSelectPalette(dc, gRt.savedDriverPalette, 0);
                WnRealizePalette(dc);
                WnReleaseDC(d->targetWindow, dc);
            }
        }
        d->palette = gRt.savedDriverPalette;
        gRt.savedDriverPalette = nullptr;
    }
    RiDeallocate(gRt.logPalette);
    gRt.logPalette = nullptr;
    // Must come before the DIB section and the palette are deleted, because the memory DC still
    // holds both.
    if (s->realTimeMethod == METHOD_DIB_SECTION) dropMemoryDC(d);
    if (gRt.image) {
        // Pixels that belong to the DIB section are detached first; they go away with the section
        // below, not with the image.
        if (!gRt.image->ownsData) gRt.image->data = nullptr;
        RiImageDestroy(gRt.image);
        gRt.image = nullptr;
    }
    if (gRt.dibSection) WnDeleteObject(gRt.dibSection);
    gRt.dibSection = nullptr;
    RiDeallocate(gRt.header);
    gRt.header = nullptr;

    s->bitBlt = gRt.savedBitBlt ? (RtDrvOpBitBlt)gRt.savedBitBlt : winBitBltOutside;
    s->update = gRt.savedUpdate ? (RtDrvOpPointer)gRt.savedUpdate : winUpdateOutside;
    // Statuses are ORed and the work goes on, so one slot that cannot be set does not keep the
    // rest from being released.
    status |= setSlot(s->driver, RI_DRIVER_BIT_BLT, (RtFunc)s->bitBlt);
    status |= setSlot(s->driver, RI_DRIVER_UPDATE, (RtFunc)s->update);
    if (gRt.palette) {
        // Still equal only when there was no driver palette to return to. Clearing it keeps the
        // driver from holding a deleted palette.
        if (d->palette == gRt.palette) d->palette = nullptr;
        WnDeleteObject(gRt.palette);
    }
    gRt.palette = nullptr;
    if (gRt.savedSetColourCells) status |= setSlot(s->driver, RI_DRIVER_SET_COLOUR_CELLS, gRt.savedSetColourCells);
    d->realTimeKeep = 0;
    // Wipes every remaining handle and offset. The colour-cell table belongs to the driver state
    // and stays allocated.
    gRt = RealTimeState{};
    s->realTimeMethod = METHOD_STRETCH;
    s->realTimeMode = 0;
    return status;
}

} // extern "C"
