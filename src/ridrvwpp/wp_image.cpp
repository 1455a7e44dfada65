// wp_image.cpp - the printer driver's scan lines: each row of RGB bytes is
// turned into a one-row device-independent bitmap (BGR order) and stretched
// onto the page by the scale.
#include <cstring>

#include "ridrvwpp/wp_vars.h"

extern "C" {

// The caller's row is left as it is: the other drivers that share it (the
// multiple driver hands one row to each) must see RGB. The BGR copy goes
// into the driver's scan-line buffer.
RtStatus wppScanRGBNat8(RtInt32 y, const RtNat8 *row) {
    RtPrinterDriverState *s = wppState();
    if (!s || !s->device) return 2;
    RtWppFpu fpu;
    wppFpuSave(&fpu);
    RtPrinterDriverDevice *d = s->device;
    if (!d->imageVisible || !d->dibHeader || !d->scanLine || !d->printerDC) {
        wppFpuRestore(&fpu);
        return 18;
    }
    y -= d->imageOriginY;
    if (y < d->imageY + d->imageHeight) {
        wppDrawBatch(0);
        RtInt32 n = d->imageWidth;
        if (n > d->dibHeader->header.width) n = d->dibHeader->header.width;
        if (row) {
            for (RtInt32 i = 0; i < n; ++i) {
                d->scanLine[3 * i] = row[3 * i + 2];
                d->scanLine[3 * i + 1] = row[3 * i + 1];
                d->scanLine[3 * i + 2] = row[3 * i];
            }
        }
    }
    const RtInt32 x = d->physicalOffsetX + s->pageXOffset;
    const RtInt32 top = d->physicalOffsetY + s->pageYOffset + (RtInt32)(y * d->scale);
    const int rows = WnStretchDIBits(d->printerDC, x, top, (RtInt32)(d->imageWidth * d->scale), (RtInt32)d->scale, 0, 0,
                                     d->imageWidth, 1, d->scanLine, d->dibHeader, WN_DIB_RGB_COLORS, WN_SRCCOPY);
    wppFpuRestore(&fpu);
    return rows == 1 ? 0 : 2;
}

} // extern "C"
