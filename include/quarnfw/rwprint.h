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
#include "quarnfw/rftooltip.h"
#include "quarnwin.h"
#include "quarnwincls.h"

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
 * 0x40000002 when a step fails (the printer could not be taken, or no
 * page could be measured for it); the context stays. */
RC_API RtStatus RfPrintContextMakeReady();
/* The stored context becomes context (owned from now on; NULL: none);
 * the one held before is destroyed. */
RC_API void RfPrintContextReplace(RcPrintContext *context);
/* The image rectangle of the stored context, device pixels: its placement
 * when the image width and height are both above 0, otherwise half the
 * printable page at a quarter of it from the printable origin. 0, or
 * 0x40000002 without stored context or for a null pointer. */
RC_API RtStatus RfPrintContextImageRect(int *width, int *height, int *x, int *y);


/* The custom size dialog (template 624): the custom image width and height
 * of the render-to-file panel. OK stores them through the pointers, each
 * as its absolute value, at least 1 and at most 8912; a field that holds no
 * number keeps the value it had. Letters typed into the fields are
 * swallowed. */
class RC_API RcCustomiseSize : public WcDialog, public RcToolTip {
public:
    /* font may be NULL (the dialog's own font). */
    RcCustomiseSize(WcWnd *parent, WcFont *font);
    /* 2 (cancel) at once when either pointer is NULL; otherwise the modal
     * result (1 for OK, 2 for cancel). */
    intptr_t DoModal(int *width, int *height);

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool PreTranslateMessage(WnMessage *msg) override;

    WC_DECLARE_MESSAGE_MAP()

private:
    using WcDialog::DoModal;
    void OnOkButton();
    void OnCancelButton();

    WcFont *m_font;
    int *m_width = nullptr, *m_height = nullptr;
};

/* The print options dialog (template 625): places and sizes the image on
 * the page of a working copy of the print context (in inches or
 * millimetres), chooses the enlargement (quality slider) and another
 * printer (the printer set-up dialog). OK writes the placement and the
 * scale into the context; Cancel restores the scale. Lengths are metres,
 * the image relative to the printable origin. */
class RC_API RcCustomisePrinter : public WcDialog, public RcToolTip {
public:
    /* font may be NULL. */
    RcCustomisePrinter(WcWnd *parent, WcFont *font);
    /* Runs on context (not owned; NULL: -1 at once); quality hidden hides
     * the slider and its labels. The modal result (1 for OK). */
    intptr_t DoModal(RcPrintContext *context, int qualityHidden);

    /* The process-wide units choice: 0 inches (the start), 1 millimetres. */
    static int GetUnitsChoice();
    static void SetUnitsChoice(int units);
    /* The printer resolution in pixels per inch of the settings: the
     * vertical resolution when above 0, otherwise, for a paper code from 1
     * to 41 but 10, pageHeightPixels over the paper's height in inches
     * (rounded); 300 when that is 0 or less or for any other code or no
     * settings. */
    static int PrinterResolution(const WnDevMode *settings, double pageHeightPixels);

    /* What the dialog holds (for its creator and tests). */
    double GetImageLeft() const { return m_left; }
    double GetImageTop() const { return m_top; }
    double GetImageWidth() const { return m_width; }
    double GetImageHeight() const { return m_height; }
    double GetPrintableWidth() const { return m_printableWidth; }
    double GetPrintableHeight() const { return m_printableHeight; }
    double GetPageWidth() const { return m_pageWidth; }
    double GetPageHeight() const { return m_pageHeight; }
    int GetQualityPosition() const { return m_qualityPosition; }
    WnRect GetPagePreview() const { return m_pagePreview; }
    WnRect GetPrintablePreview() const { return m_printablePreview; }
    WnRect GetImagePreview() const { return m_imagePreview; }

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool PreTranslateMessage(WnMessage *msg) override;

    WC_DECLARE_MESSAGE_MAP()

private:
    using WcDialog::DoModal;
    WnResult OnPaintMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnHScrollMessage(WnWParam wParam, WnLParam lParam);
    void OnOkButton();
    void OnCancelButton();
    void OnAdvanced();
    void OnCentreTop();
    void OnCentreLeft();
    void OnCentreWidth();
    void OnCentreHeight();
    void OnTopKillFocus();
    void OnLeftKillFocus();
    void OnWidthKillFocus();
    void OnHeightKillFocus();
    void OnUnitsChange();

    int Resolution() const;
    double PixelsToMetres(double pixels) const;
    double MetresToPixels(double metres) const;
    void PageModel();
    void Relayout(bool init);
    void PreviewGeometry();
    void Paint(WnDc dc);
    void Refresh();
    void ShowResolution();
    double ReadEdit(int id) const;
    int Enlargement() const;

    WcFont *m_font;
    RcPrintContext *m_context = nullptr;
    int m_refreshing = 0;
    int m_qualityHidden = 0;
    int m_qualityPosition = 0;
    int m_shownResolution[2] = {0, 0};
    double m_previousPrintableWidth = 0, m_previousPrintableHeight = 0;
    double m_printableWidth = 0, m_printableHeight = 0;
    double m_pageWidth = 0, m_pageHeight = 0;
    double m_pageHeightPixels = 0;
    double m_top = 0, m_left = 0, m_width = 0, m_height = 0;
    double m_previewScaleX = 0, m_previewScaleY = 0;
    int m_savedScale = 2;
    double m_aspectRatio = 1.0;
    WnRect m_pagePreview{}, m_printablePreview{}, m_imagePreview{};
};

#endif
