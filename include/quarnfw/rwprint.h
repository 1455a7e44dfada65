/*
 * rwprint.h - printing from the widget library: the print context (which
 * printer, its settings, its printable page and where the rendered image
 * goes on it), the one context kept for the whole process, and the two
 * modal dialogs that edit sizes: the custom size dialog (template 624) and
 * the print options dialog (template 625).
 *
 * Page, offsets and image placement are device pixels of the context's
 * printer. User-interface thread only.
 */
#ifndef QUARN_RWPRINT_H
#define QUARN_RWPRINT_H

#include <string>

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"
#include "quarnwin.h"

class RC_API RcPrintContext {
public:
    RC_KERNEL_ALLOCATION

    /* No printer, no settings, page and placement 0, scale 1. */
    RcPrintContext();
    /* Takes the other's printer name, settings size, offsets, image
     * placement and scale, but not its settings block nor its page: the
     * copy needs settings and a measured page before use. */
    RcPrintContext(const RcPrintContext &other);
    RcPrintContext &operator=(const RcPrintContext &) = delete;
    /* Frees the settings block. */
    virtual ~RcPrintContext();

    /* Takes the profile's default printer: its name and a copy of its
     * settings block. 1 on success; 0 after telling the user (message
     * 8625, task-modal) on any failure. */
    int TakeDefaultPrinter();
    /* With settings: page = the physical page less twice the physical
     * offsets, offsets = the physical offsets, measured on a printer DC of
     * the printer name and settings. Without settings or DC nothing
     * changes. */
    void MeasurePage();

    /* A copy of the printer name. */
    std::string GetPrinterName() const { return printerName; }
    void SetPrinterName(const char *name) { printerName = name ? name : ""; }
    int GetSettingsSize() const { return settingsSize; }
    /* The settings block (owned by the context), NULL when none. */
    WnGlobal GetSettings() const { return settings; }
    /* The context takes block (which may be NULL) and frees the one it
     * held unless it is the same. */
    void SetSettings(WnGlobal block, int size);

    double GetPageWidth() const { return pageWidth; }
    double GetPageHeight() const { return pageHeight; }
    void SetPageSize(double width, double height) { pageWidth = width, pageHeight = height; }
    int GetOffsetX() const { return offsetX; }
    int GetOffsetY() const { return offsetY; }
    void SetOffsets(int x, int y) { offsetX = x, offsetY = y; }
    double GetImageWidth() const { return imageWidth; }
    double GetImageHeight() const { return imageHeight; }
    void SetImageSize(double width, double height) { imageWidth = width, imageHeight = height; }
    double GetImageX() const { return imageX; }
    double GetImageY() const { return imageY; }
    void SetImagePosition(double x, double y) { imageX = x, imageY = y; }
    int GetScale() const { return scale; }
    void SetScale(int value) { scale = value; }

private:
    std::string printerName;
    int settingsSize = 0;
    WnGlobal settings = nullptr;
    double pageWidth = 0, pageHeight = 0;
    int offsetX = 0, offsetY = 0;
    double imageWidth = 0, imageHeight = 0;
    double imageX = 0, imageY = 0;
    int scale = 1;
};

/* The process-wide print context: NULL until made. */
RC_API RcPrintContext *RfPrintContextGet();
/* Makes the stored context ready: creates it when there is none; without
 * settings takes the default printer and measures its page. 0, or
 * 0x40000002 when a step fails (the context stays, without settings). */
RC_API RtStatus RfPrintContextMakeReady();
/* The stored context becomes context (owned from now on; NULL: none);
 * the one held before is destroyed. */
RC_API void RfPrintContextReplace(RcPrintContext *context);
/* The image rectangle of the stored context, device pixels: its placement
 * when the image width and height are both above 0, otherwise half the
 * printable page at a quarter of it from the printable origin. 0, or
 * 0x40000002 without stored context or for a null pointer. */
RC_API RtStatus RfPrintContextImageRect(int *width, int *height, int *x, int *y);

#endif
