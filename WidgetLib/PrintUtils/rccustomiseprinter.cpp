// The print options dialog: a preview of the page, the printable area and
// the image, the image's placement in inches or millimetres, the quality
// (enlargement) and the choice of another printer.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rwprint.h"

namespace {

// Control ids have to match the dialog template that PRN_TEMPLATE loads. PRN_HELP_KIND is not a
// control: it is the first argument of the tooltip text lookup. Of the buttons, LEFT_CENTRE and
// TOP_CENTRE resize the image around its margin, while WIDTH_CENTRE and HEIGHT_CENTRE move it and
// keep its size.
enum : int {
    PRN_TEMPLATE = 625,
    PRN_OK = 50030, PRN_CANCEL = 50031, PRN_ADVANCED = 50032, PRN_RESOLUTION = 50033,
    PRN_TOP_EDIT = 50034, PRN_TOP_CENTRE = 50035, PRN_TOP_LABEL = 50036, PRN_UNITS_COMBO = 50037,
    PRN_UNITS_LABEL = 50038, PRN_LEFT_EDIT = 50039, PRN_LEFT_CENTRE = 50040, PRN_LEFT_LABEL = 50041,
    PRN_WIDTH_EDIT = 50042, PRN_WIDTH_CENTRE = 50043, PRN_WIDTH_LABEL = 50044, PRN_HEIGHT_EDIT = 50045,
    PRN_HEIGHT_CENTRE = 50046, PRN_HEIGHT_LABEL = 50047, PRN_QUALITY = 50048, PRN_QUALITY_LABEL = 50049,
    PRN_QUALITY_LOW = 50050, PRN_QUALITY_HIGH = 50051, PRN_PREVIEW = 50052,
    PRN_HELP_KIND = 75
};
// The reciprocal of the 0.0254 used in PixelsToMetres and ReadEdit; the two have to stay in step
// for values to survive a round trip.
const double kInchesPerMetre = 39.37007874015748;

int prnUnits = 0;   // 0 inches, 1 millimetres; shared by every dialog

// Paper heights (the second dimension) of the paper codes 1 to 41, in
// inches; millimetre papers converted.
double prnPaperHeightInches(int code) {
    static const double mm = 1 / 25.4;
    // Indexed directly by paper code, so the order of the entries matters; entry 0 only fills the
    // unused place.
    static const double heights[42] = {
        0,          11,         11,         17,         11,         14,         8.5,        10.5,
        420 * mm,   297 * mm,   297 * mm,   210 * mm,   354 * mm,   257 * mm,   13,         275 * mm,
        14,         17,         11,         8.875,      9.5,        10.375,     11,         11.5,
        22,         34,         44,         220 * mm,   229 * mm,   458 * mm,   324 * mm,   162 * mm,
        229 * mm,   353 * mm,   250 * mm,   125 * mm,   230 * mm,   7.5,        6.5,        11,
        12,         13};
    // Zero means the height is not known, and the caller tests for it before dividing.
    return code >= 1 && code <= 41 ? heights[code] : 0;
}

// When the lookup fails, the control keeps the text it already has.
void prnSetText(WnWindow dialog, int id, int message) {
    WcString text;
    if (RfGetNotifyResourceString(message, text) == 0) WnSetDlgItemText(dialog, id, text);
}

// f(r) of the rescale rule: how far a ratio is from keeping the size.
double prnGrowth(double r) { return r > 1 ? r - 1 : r; }

}   // namespace

// The edits are read when they lose the focus, not at each keystroke, so a half-typed number never
// moves or cuts the image.
WC_BEGIN_MESSAGE_MAP(RcCustomisePrinter, WcDialog)
    WC_ON_MESSAGE(WN_WM_PAINT, OnPaintMessage)
    WC_ON_MESSAGE(WN_WM_HSCROLL, OnHScrollMessage)
    WC_ON_CONTROL(WN_BN_CLICKED, PRN_OK, OnOkButton)
    WC_ON_CONTROL(WN_BN_CLICKED, PRN_CANCEL, OnCancelButton)
    WC_ON_CONTROL(WN_BN_CLICKED, PRN_ADVANCED, OnAdvanced)
    WC_ON_CONTROL(WN_BN_CLICKED, PRN_TOP_CENTRE, OnCentreTop)
    WC_ON_CONTROL(WN_BN_CLICKED, PRN_LEFT_CENTRE, OnCentreLeft)
    WC_ON_CONTROL(WN_BN_CLICKED, PRN_WIDTH_CENTRE, OnCentreWidth)
    WC_ON_CONTROL(WN_BN_CLICKED, PRN_HEIGHT_CENTRE, OnCentreHeight)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, PRN_TOP_EDIT, OnTopKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, PRN_LEFT_EDIT, OnLeftKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, PRN_WIDTH_EDIT, OnWidthKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, PRN_HEIGHT_EDIT, OnHeightKillFocus)
    WC_ON_CONTROL(WN_CBN_SELCHANGE, PRN_UNITS_COMBO, OnUnitsChange)
WC_END_MESSAGE_MAP()

RcCustomisePrinter::RcCustomisePrinter(WcWnd *parent, WcFont *font)
    : WcDialog(PRN_TEMPLATE, parent), m_font(font) {}

int RcCustomisePrinter::GetUnitsChoice() { return prnUnits; }
// Everything but 1 falls back to inches, so prnUnits stays a valid index for the units combo.
void RcCustomisePrinter::SetUnitsChoice(int units) { prnUnits = units == 1 ? 1 : 0; }

// Tries the driver's own vertical resolution first, then divides the sheet's height in pixels by
// the paper's height in inches, and falls back to 300. A sheet of 6600 pixels on paper code 1, 11
// inches high, gives 600.
int RcCustomisePrinter::PrinterResolution(const WnDevMode *settings, double pageHeightPixels) {
    if (!settings) return 300;
    if (settings->dmYResolution > 0) return settings->dmYResolution;
    const int code = settings->dmPaperSize;
    // Code 10 is left out although the table has a height for it, so it ends at the default of
    // 300.
    if (code >= 1 && code <= 41 && code != 10) {
        const double inches = prnPaperHeightInches(code);
        const int r = inches > 0 ? (int)(pageHeightPixels / inches + 0.5) : 0;
        if (r > 0) return r;
    }
    return 300;
}

// The settings block is read only if it is large enough to hold a WnDevMode. A failed lock gives a
// null mode, which PrinterResolution answers with 300, and only a successful lock is undone.
int RcCustomisePrinter::Resolution() const {
    WnGlobal block = m_context ? m_context->GetSettings() : nullptr;
    if (!block || WnGlobalSize(block) < sizeof(WnDevMode)) return PrinterResolution(nullptr, 0);
    const auto *mode = (const WnDevMode *)WnGlobalLock(block);
    const int r = PrinterResolution(mode, m_pageHeightPixels);
    if (mode) WnGlobalUnlock(block);
    return r;
}

// Pixels over pixels per inch give inches, then metres: 600 pixels at 300 per inch are 2 inches,
// or 0.0508 m. Both conversions ask for the resolution on each call, so their result changes as
// soon as the settings or m_pageHeightPixels do.
double RcCustomisePrinter::PixelsToMetres(double pixels) const { return pixels / Resolution() * 0.0254; }
double RcCustomisePrinter::MetresToPixels(double metres) const { return Resolution() * metres * kInchesPerMetre; }

// The context is only borrowed while the dialog runs and must outlive the call. Clearing it
// afterwards makes the null tests in the other methods take effect. A missing context gives -1
// without opening the dialog.
intptr_t RcCustomisePrinter::DoModal(RcPrintContext *context, int qualityHidden) {
    if (!context) return -1;
    m_context = context;
    m_qualityHidden = qualityHidden;
    const intptr_t result = WcDialog::DoModal();
    m_context = nullptr;
    return result;
}

void RcCustomisePrinter::PageModel() {
    // The old size has to be saved before it is overwritten below, since Relayout compares the two
    // to decide whether the image must be rescaled.
    m_previousPrintableWidth = m_printableWidth;
    m_previousPrintableHeight = m_printableHeight;
    // The context's page already lacks the unprintable margins: it is the
    // printable area, and the whole sheet is the page with the margins.
    const double printableWidth = m_context->GetPageWidth();
    const double printableHeight = m_context->GetPageHeight();
    // One offset is taken as the margin on both sides. A printable width of 2400 with an offset of
    // 75 makes a sheet of 2550 pixels, which is 8.5 inches at 300 per inch.
    const double pageWidth = printableWidth + 2.0 * m_context->GetOffsetX();
    const double pageHeight = printableHeight + 2.0 * m_context->GetOffsetY();
    // Must be set before the conversions below, because Resolution may have to derive its value
    // from this height.
    m_pageHeightPixels = pageHeight;
    m_pageWidth = PixelsToMetres(pageWidth);
    m_pageHeight = PixelsToMetres(pageHeight);
    m_printableWidth = PixelsToMetres(printableWidth);
    m_printableHeight = PixelsToMetres(printableHeight);
}

// Brings the model, the preview and the screen up to date in that order. With init the image
// rectangle is loaded from the context; without it the members are kept as a handler has just
// changed them. The rectangle is in metres, measured from the corner of the printable area, not of
// the sheet.
void RcCustomisePrinter::Relayout(bool init) {
    if (!m_context) return;
    PageModel();
    const double pw = m_printableWidth, ph = m_printableHeight;
    if (init) {
        // A context without an image size gets half the printable width and height, centred,
        // because a quarter is left free on each side.
        if (m_context->GetImageWidth() != 0 && m_context->GetImageHeight() != 0) {
            m_width = PixelsToMetres(m_context->GetImageWidth());
            m_height = PixelsToMetres(m_context->GetImageHeight());
            m_top = PixelsToMetres(m_context->GetImageY());
            m_left = PixelsToMetres(m_context->GetImageX());
            // An image that starts beyond the printable area is brought back to a quarter of it,
            // and only then is its size cut, so that the cut works on a valid position.
            if (m_top > ph) m_top = ph / 4;
            if (m_top + m_height > ph) m_height = ph - m_top;
            if (m_left > pw) m_left = pw / 4;
            if (m_left + m_width > pw) m_width = pw - m_left;
        } else {
            m_width = pw / 2, m_height = ph / 2;
            m_left = pw / 4, m_top = ph / 4;
        }
    }
    const int scale = m_context->GetScale();
    // The slider runs against the scale: position 2 is scale 1, position 1 is scale 2, and
    // position 0 stands for 4 and for whatever other value the context holds. Enlargement,
    // OnHScrollMessage and OnOkButton use the reverse mapping, so the four must change together.
    m_qualityPosition = scale == 1 ? 2 : scale == 2 ? 1 : 0;
    const double prevW = m_previousPrintableWidth, prevH = m_previousPrintableHeight;
    // A previous size of zero means there is nothing to compare with, and the divisions below
    // would fail. With an unchanged page the ratios are 1, so the block only clamps the rectangle.
    if (prevW != 0 && prevH != 0) {
        // The image keeps its own shape when rescaled (the fixed aspect
        // ratio is for an image that has none yet).
        const double aspect = (m_width > 0 && m_height > 0) ? m_width / m_height : m_aspectRatio;
        const double oldCentreX = m_left + m_width / 2, oldCentreY = m_top + m_height / 2;
        // Each side is also compared with the other old side: a page that was merely turned
        // between portrait and landscape keeps the image's size, and only its centre moves.
        if ((pw != prevW && pw != prevH) || (ph != prevH && ph != prevW)) {
            const double rx = pw / prevW, ry = ph / prevH;
            // The side with the larger prnGrowth leads and the other follows by the aspect ratio;
            // on a tie the width leads. With rx 1.2 and ry 1.5 the values are 0.2 and 0.5, so the
            // height is multiplied by 1.5. An image that gets too large this way is cut further
            // down.
            if (prnGrowth(rx) < prnGrowth(ry)) {
                m_height *= ry;
                m_width = m_height * aspect;
            } else {
                m_width *= rx;
                m_height = m_width / aspect;
            }
        }
        // The centre keeps its relative place: one at half the old width lands at half the new
        // width.
        const double cx = oldCentreX * pw / prevW;
        const double cy = oldCentreY * ph / prevH;
        m_left = cx - m_width / 2;
        m_top = cy - m_height / 2;
        // The order of these clamps matters. The image is pushed in from the left and top, then
        // pulled back from the right and bottom; if it is larger than the area, the pull makes the
        // position negative, so it is set to zero again and the size is cut last. With a width of
        // 10 at 1 on an area of 8, the left goes to -2, then 0, and the width becomes 8.
        if (m_left < 0) m_left = 0;
        if (m_top < 0) m_top = 0;
        if (m_left + m_width > pw) m_left = pw - m_width;
        if (m_top + m_height > ph) m_top = ph - m_height;
        if (m_left < 0) m_left = 0;
        if (m_top < 0) m_top = 0;
        if (m_left + m_width > pw) m_width = pw - m_left;
        if (m_top + m_height > ph) m_height = ph - m_top;
    }
    // The clamps above leave no negative position, so this serves the case where they were
    // skipped, such as a first layout with a negative position from the context. The image is then
    // fitted whole and centred.
    if (m_top < 0 || m_left < 0) {
        const double aspect = (m_width > 0 && m_height > 0) ? m_width / m_height : m_aspectRatio;
        // The side with the smaller ratio limits the size. An image of 4 by 3 on an area of 8 by
        // 10 has ratios 2 and 3.33, so it becomes 8 by 6 with a top of 2.
        if (m_height > 0 && m_width > 0 && ph / m_height >= pw / m_width) {
            m_width = pw;
            m_height = m_width / aspect;
        } else {
            m_height = ph;
            m_width = m_height * aspect;
        }
        m_left = (pw - m_width) / 2;
        m_top = (ph - m_height) / 2;
    }
    PreviewGeometry();
    // Draws at once instead of waiting for a paint message, after PreviewGeometry has computed the
    // rectangles that Paint reads.
    if (m_hWnd) {
        WnDc dc = WnGetDC(m_hWnd);
        if (dc) {
            Paint(dc);
            WnReleaseDC(m_hWnd, dc);
        }
    }
}

void RcCustomisePrinter::PreviewGeometry() {
    WnWindow box = m_hWnd ? WnGetDlgItem(m_hWnd, PRN_PREVIEW) : nullptr;
    // These tests also protect the divisions below. The empty rectangles make Paint stop after it
    // has cleared the box.
    if (!box || m_pageWidth <= 0 || m_pageHeight <= 0 || m_printableWidth <= 0 || m_printableHeight <= 0) {
        m_pagePreview = m_printablePreview = m_imagePreview = WnRect{0, 0, 0, 0};
        m_previewScaleX = m_previewScaleY = 0;
        return;
    }
    WnRect r{};
    RfChildRectInParent(m_hWnd, box, &r);
    const WnPoint a{r.left, r.top}, b{r.right, r.bottom};
    const int boxW = b.x - a.x, boxH = b.y - a.y;
    // The 25 pixels kept free leave room for the outline and the shadow, which Paint draws outside
    // the page.
    const int side = boxW - 25;
    int w = side, h = side;
    if (m_pageWidth > m_pageHeight) h = (int)(side * m_pageHeight / m_pageWidth);
    else w = (int)(side * m_pageWidth / m_pageHeight);
    const int x = a.x + (boxW - w) / 2, y = a.y + (boxH - h) / 2;
    m_pagePreview = WnRect{x, y, x + w, y + h};
    // Half the difference between sheet and printable area is one margin, scaled here to preview
    // pixels.
    const int insetX = (int)((m_pageWidth - m_printableWidth) / 2 * (w / m_pageWidth));
    const int insetY = (int)((m_pageHeight - m_printableHeight) / 2 * (h / m_pageHeight));
    m_printablePreview = WnRect{x + insetX, y + insetY, x + w - insetX, y + h - insetY};
    // The scale comes from the rounded pixel rectangle, not from the sheet, so an image as wide as
    // the printable area also fills it in the preview, give or take a pixel of rounding.
    m_previewScaleX = (m_printablePreview.right - m_printablePreview.left) / m_printableWidth;
    m_previewScaleY = (m_printablePreview.bottom - m_printablePreview.top) / m_printableHeight;
    const int ix = m_printablePreview.left + (int)(m_left * m_previewScaleX);
    const int iy = m_printablePreview.top + (int)(m_top * m_previewScaleY);
    m_imagePreview = WnRect{ix, iy, ix + (int)(m_width * m_previewScaleX), iy + (int)(m_height * m_previewScaleY)};
}

// Paints in layers, each over the one before: the white box, the outline and shadow, the grey
// sheet, the white printable area and last the image's frame. Changing the order would hide the
// later parts.
void RcCustomisePrinter::Paint(WnDc dc) {
    WnWindow box = WnGetDlgItem(m_hWnd, PRN_PREVIEW);
    if (!box || !dc) return;
    WnRect r{};
    RfChildRectInParent(m_hWnd, box, &r);
    const WnPoint a{r.left, r.top}, b{r.right, r.bottom};
    // Each call creates and deletes its own brush; if none can be created, that rectangle is just
    // left out.
    auto fill = [dc](int left, int top, int right, int bottom, WnColour colour) {
        WnBrush brush = WnCreateSolidBrush(colour);
        if (!brush) return;
        WnRect rect{left, top, right, bottom};
        WnFillRect(dc, &rect, brush);
        WnDeleteObject(brush);
    };
    // Right and bottom lie one past the last pixel, hence the -1 for those two edges.
    auto frame = [&fill](WnRect f, WnColour colour) {
        fill(f.left, f.top, f.right, f.top + 1, colour);
        fill(f.left, f.bottom - 1, f.right, f.bottom, colour);
        fill(f.left, f.top, f.left + 1, f.bottom, colour);
        fill(f.right - 1, f.top, f.right, f.bottom, colour);
    };
    fill(a.x, a.y, b.x, b.y, 0xFFFFFF);
    const WnRect page = m_pagePreview;
    if (page.right <= page.left || page.bottom <= page.top) return;
    // The outline lies one pixel outside the page, so that filling the page later does not cover
    // it.
    const WnRect outline{page.left - 1, page.top - 1, page.right + 1, page.bottom + 1};
    frame(outline, 0x000000);
    // Both shadow strips begin beyond the outline and are shifted by 5 pixels, which leaves the
    // upper right and lower left corners free.
    fill(outline.right, outline.top + 5, outline.right + 5, outline.bottom + 5, 0xAFAFAF);
    fill(outline.left + 5, outline.bottom, outline.right + 5, outline.bottom + 5, 0xAFAFAF);
    fill(page.left, page.top, page.right, page.bottom, 0xC8C8C8);
    const WnRect p = m_printablePreview;
    fill(p.left, p.top, p.right, p.bottom, 0xFFFFFF);
    frame(m_imagePreview, 0x000000);
}

WnResult RcCustomisePrinter::OnPaintMessage(WnWParam, WnLParam) {
    WnPaint ps{};
    WnDc dc = WnBeginPaint(m_hWnd, &ps);
    Paint(dc);
    WnEndPaint(m_hWnd, &ps);
    return 0;
}

// With the quality controls hidden, the shown resolution is not divided.
int RcCustomisePrinter::Enlargement() const {
    if (m_qualityHidden) return 1;
    return m_qualityPosition == 0 ? 4 : m_qualityPosition == 1 ? 2 : 1;
}

void RcCustomisePrinter::ShowResolution() {
    // Pixels per inch of the print quality; a negative quality is a
    // draft-to-high code, not a resolution, and the printer's resolution
    // counts instead.
    int quality = 0;
    WnGlobal block = m_context ? m_context->GetSettings() : nullptr;
    if (block && WnGlobalSize(block) >= sizeof(WnDevMode)) {
        if (const auto *mode = (const WnDevMode *)WnGlobalLock(block)) {
            // The cast keeps the sign, on which the test for a draft-to-high code depends.
            quality = (int16_t)mode->dmPrintQuality;
            WnGlobalUnlock(block);
        }
    }
    if (quality <= 0) quality = Resolution();
    const int enlargement = Enlargement();
    // Cut to whole pixels first and then divided as integers: 0.1 m at 300 per inch is 1181
    // pixels, and an enlargement of 4 shows 295.
    m_shownResolution[0] = (int)(quality * m_width * kInchesPerMetre) / enlargement;
    m_shownResolution[1] = (int)(quality * m_height * kInchesPerMetre) / enlargement;
    WcString text;
    RfGetNotifyResourceString(9479, text);
    char size[64];
    std::snprintf(size, sizeof size, "%dx%d", m_shownResolution[0], m_shownResolution[1]);
    text += size;
    WnSetDlgItemText(m_hWnd, PRN_RESOLUTION, text);
}

// Writes the members into the controls and never reads them back. m_refreshing is set meanwhile so
// that OnUnitsChange and OnHScrollMessage ignore changes made from here.
void RcCustomisePrinter::Refresh() {
    if (!m_hWnd) return;
    m_refreshing = 1;
    WnSendDlgItemMessage(m_hWnd, PRN_UNITS_COMBO, WN_CB_SETCURSEL, (WnWParam)prnUnits, 0);
    WnSendDlgItemMessage(m_hWnd, PRN_QUALITY, WN_TBM_SETPOS, 1, (WnLParam)m_qualityPosition);
    const double factor = prnUnits == 1 ? 1000.0 : kInchesPerMetre;
    const struct {
        int id;
        double value;
    } shown[] = {{PRN_TOP_EDIT, m_top}, {PRN_LEFT_EDIT, m_left}, {PRN_WIDTH_EDIT, m_width},
                 {PRN_HEIGHT_EDIT, m_height}};
    for (const auto &s : shown) {
        char text[64];
        // Four significant digits are shown, so 0.123456 m reads 123.5 in millimetres.
        std::snprintf(text, sizeof text, "%.4g", s.value * factor);
        WnSetDlgItemText(m_hWnd, s.id, text);
    }
    ShowResolution();
    m_refreshing = 0;
}

// Returns metres whatever the unit shown. Empty text, text without a leading number and infinite
// values count as 0, while anything after the number is ignored: "2.5 in" reads as 2.5.
double RcCustomisePrinter::ReadEdit(int id) const {
    char text[128] = {0};
    WnGetDlgItemText(m_hWnd, id, text, sizeof text);
    double value = 0;
    if (std::sscanf(text, "%lf", &value) != 1 || !std::isfinite(value)) value = 0;
    return value * (prnUnits == 1 ? 0.001 : 0.0254);
}

// A minus sign is dropped. If the image still fits, it moves; if only its left edge does, the
// width is cut to end at the printable edge. On an area of 8 with a width of 5, typing 4 gives a
// width of 4, while typing 9 changes nothing and Refresh puts the old number back.
void RcCustomisePrinter::OnLeftKillFocus() {
    const double v = std::fabs(ReadEdit(PRN_LEFT_EDIT));
    if (v + m_width < m_printableWidth) {
        m_left = v;
    } else if (v < m_printableWidth) {
        m_left = v;
        m_width = m_printableWidth - v;
    }
    Relayout(false);
    Refresh();
}

// Follows the same rule as OnLeftKillFocus, with the height giving way.
void RcCustomisePrinter::OnTopKillFocus() {
    const double v = std::fabs(ReadEdit(PRN_TOP_EDIT));
    if (v + m_height < m_printableHeight) {
        m_top = v;
    } else if (v < m_printableHeight) {
        m_top = v;
        m_height = m_printableHeight - v;
    }
    Relayout(false);
    Refresh();
}

void RcCustomisePrinter::OnWidthKillFocus() {
    // At least 4 pixels are asked for, so that typing 0 does not make the image vanish; the next
    // line then limits the width to the space right of m_left.
    const double v = std::max(std::fabs(ReadEdit(PRN_WIDTH_EDIT)), PixelsToMetres(4));
    m_width = m_left + v < m_printableWidth ? v : m_printableWidth - m_left;
    Relayout(false);
    Refresh();
}

void RcCustomisePrinter::OnHeightKillFocus() {
    const double v = std::max(std::fabs(ReadEdit(PRN_HEIGHT_EDIT)), PixelsToMetres(4));
    m_height = m_top + v < m_printableHeight ? v : m_printableHeight - m_top;
    Relayout(false);
    Refresh();
}

// Keeps the left margin and sets the width so that the right margin equals it: on an area of 8
// with a left of 1, the width becomes 6. From half the area on no width would remain, so it is
// left as it was.
void RcCustomisePrinter::OnCentreLeft() {
    if (m_left < m_printableWidth / 2) m_width = m_printableWidth - 2 * m_left;
    Relayout(false);
    Refresh();
}

void RcCustomisePrinter::OnCentreTop() {
    if (m_top < m_printableHeight / 2) m_height = m_printableHeight - 2 * m_top;
    Relayout(false);
    Refresh();
}

// The counterpart of OnCentreLeft: the width stays and the position changes.
void RcCustomisePrinter::OnCentreWidth() {
    m_left = (m_printableWidth - m_width) / 2;
    Relayout(false);
    Refresh();
}

void RcCustomisePrinter::OnCentreHeight() {
    m_top = (m_printableHeight - m_height) / 2;
    Relayout(false);
    Refresh();
}

// The rectangle is held in metres, so a change of unit only needs the numbers written anew. A
// combo without a selection reports -1, which is ignored.
void RcCustomisePrinter::OnUnitsChange() {
    if (m_refreshing) return;
    const int selection = (int)WnSendDlgItemMessage(m_hWnd, PRN_UNITS_COMBO, WN_CB_GETCURSEL, 0, 0);
    if (selection == 0 || selection == 1) prnUnits = selection;
    Refresh();
}

WnResult RcCustomisePrinter::OnHScrollMessage(WnWParam wParam, WnLParam lParam) {
    const int code = (int)(wParam & 0xFFFF);
    int position = -1;
    // Only this code carries the position in the high word; at the end of a scroll the slider
    // itself has to be asked.
    if (code == WN_SB_THUMBPOSITION) position = (int)((wParam >> 16) & 0xFFFF);
    else if (code == WN_SB_ENDSCROLL) position = (int)WnSendDlgItemMessage(m_hWnd, PRN_QUALITY, WN_TBM_GETPOS, 0, 0);
    else return WnDefDlgProc(m_hWnd, WN_WM_HSCROLL, wParam, lParam);
    if (position >= 0 && position <= 2 && position != m_qualityPosition && !m_refreshing && m_context) {
        m_qualityPosition = position;
        // The scale goes to the context at once, unlike the placement, which waits for OK. That is
        // why OnCancelButton has to restore it.
        m_context->SetScale(position == 0 ? 4 : position == 1 ? 2 : 1);
        Refresh();
    }
    return 0;
}

// Turns the metres back into pixels of the printer that is current now, which may have been
// changed by OnAdvanced since the dialog opened.
void RcCustomisePrinter::OnOkButton() {
    if (m_context) {
        m_context->SetImageSize(MetresToPixels(m_width), MetresToPixels(m_height));
        m_context->SetImagePosition(MetresToPixels(m_left), MetresToPixels(m_top));
        m_context->SetScale(m_qualityPosition == 0 ? 4 : m_qualityPosition == 1 ? 2 : 1);
    }
    EndDialog(WN_IDOK);
}

void RcCustomisePrinter::OnCancelButton() {
    // Undoes what the slider wrote during the dialog, using the scale that OnInitDialog saved.
    if (m_context) m_context->SetScale(m_savedScale);
    EndDialog(WN_IDCANCEL);
}

// Enter and Escape act as the dialog's own buttons.
void RcCustomisePrinter::OnOK() { OnOkButton(); }
void RcCustomisePrinter::OnCancel() { OnCancelButton(); }

// Runs the system's printer setup and writes the chosen settings, name and page straight into the
// context; then the layout is loaded from there again. If the setup is cancelled or fails, the
// context is left untouched.
void RcCustomisePrinter::OnAdvanced() {
    if (!m_context) return;
    WnPrintSetupDialog setup{};
    setup.size = sizeof setup;
    setup.owner = m_hWnd;
    setup.flags = WN_PD_PRINTSETUP;
    // The dialog replaces the block it is given: it gets a copy, so that
    // the context's own block stays valid whatever happens.
    setup.devMode = m_context->GetSettings() ? WnGlobalDuplicate(m_context->GetSettings()) : nullptr;
    if (!WnPrintSetupDlg(&setup)) {
        // After a cancel the copy still belongs to this method, as do any names the dialog has
        // allocated.
        if (setup.devMode) WnGlobalFree(setup.devMode);
        if (setup.devNames) WnGlobalFree(setup.devNames);
        return;
    }
    // From here on the block is no longer freed in this method, yet it is still locked below to
    // create the device context.
    m_context->SetSettings(setup.devMode, (int)WnGlobalSize(setup.devMode));
    std::string driver, device, port;
    if (setup.devNames) {
        const size_t size = WnGlobalSize(setup.devNames);
        if (const auto *names = (const char *)WnGlobalLock(setup.devNames)) {
            const auto *header = (const WnDevNames *)names;
            // Offsets count from the start of the block. One outside it gives an empty string, and
            // strnlen stops at the block's end if the terminator is missing.
            auto text = [&](uint16_t at) {
                return at < size ? std::string(names + at, strnlen(names + at, size - at)) : std::string();
            };
            if (size >= sizeof(WnDevNames)) {
                driver = text(header->wDriverOffset);
                device = text(header->wDeviceOffset);
                port = text(header->wOutputOffset);
            }
            WnGlobalUnlock(setup.devNames);
        }
        WnGlobalFree(setup.devNames);
    }
    m_context->SetPrinterName(device.c_str());
    const auto *mode = (const WnDevMode *)WnGlobalLock(setup.devMode);
    WnDc dc = mode ? WnCreateDC(driver.c_str(), device.c_str(), port.c_str(), mode) : nullptr;
    if (mode) WnGlobalUnlock(setup.devMode);
    // Without a device context the old page size and offsets stay in force.
    if (dc) {
        const int offX = WnGetDeviceCaps(dc, WN_PHYSICALOFFSETX), offY = WnGetDeviceCaps(dc, WN_PHYSICALOFFSETY);
        // Takes the offset off twice, the same assumption of equal margins by which PageModel adds
        // it back: 2550 pixels with an offset of 75 leave 2400.
        const double pageW = WnGetDeviceCaps(dc, WN_PHYSICALWIDTH) - 2.0 * offX;
        const double pageH = WnGetDeviceCaps(dc, WN_PHYSICALHEIGHT) - 2.0 * offY;
        const double physicalH = WnGetDeviceCaps(dc, WN_PHYSICALHEIGHT);
        WnDeleteDC(dc);
        const bool changed = pageW != m_context->GetPageWidth() || pageH != m_context->GetPageHeight();
        m_context->SetPageSize(pageW, pageH);
        m_context->SetOffsets(offX, offY);
        if (changed) {
            // The current rectangle in pixels of the new printer.
            m_pageHeightPixels = physicalH;
            m_context->SetImageSize(MetresToPixels(m_width), MetresToPixels(m_height));
            m_context->SetImagePosition(MetresToPixels(m_left), MetresToPixels(m_top));
        }
    }
    Relayout(true);
    Refresh();
}

// Fills the controls from the message resources, then lays out and shows the image. The slider's
// range has to be set before Refresh sets its position.
bool RcCustomisePrinter::OnInitDialog() {
    WcDialog::OnInitDialog();
    ToolTipCreate(this);
    WcString caption;
    if (RfGetNotifyResourceString(9475, caption) == 0) WnSetWindowText(m_hWnd, caption);
    const int texts[][2] = {{PRN_OK, 9476},           {PRN_CANCEL, 9477},        {PRN_ADVANCED, 9478},
                            {PRN_UNITS_LABEL, 9482},  {PRN_TOP_LABEL, 9481},     {PRN_LEFT_LABEL, 9484},
                            {PRN_WIDTH_LABEL, 9486},  {PRN_HEIGHT_LABEL, 9488},  {PRN_LEFT_CENTRE, 9483},
                            {PRN_TOP_CENTRE, 9480},   {PRN_WIDTH_CENTRE, 9485},  {PRN_HEIGHT_CENTRE, 9487},
                            {PRN_QUALITY_LABEL, 9489}, {PRN_QUALITY_LOW, 9490}, {PRN_QUALITY_HIGH, 9491}};
    for (const auto &t : texts) prnSetText(m_hWnd, t[0], t[1]);
    // The index of each entry is used as the value of prnUnits, so inches must come first and the
    // order must not change.
    for (int message : {8630, 8631}) {
        WcString text;
        RfGetNotifyResourceString(message, text);
        WnSendDlgItemMessage(m_hWnd, PRN_UNITS_COMBO, WN_CB_ADDSTRING, 0, (WnLParam)(const char *)text);
    }
    // The range is packed into one value, minimum in the low word and maximum in the high word,
    // giving positions 0 to 2.
    WnSendDlgItemMessage(m_hWnd, PRN_QUALITY, WN_TBM_SETRANGE, 1, (WnLParam)(0 | (2 << 16)));
    if (m_qualityHidden) {
        for (int id : {PRN_QUALITY, PRN_QUALITY_LABEL, PRN_QUALITY_LOW, PRN_QUALITY_HIGH}) {
            if (WnWindow control = WnGetDlgItem(m_hWnd, id)) {
                // Disabled as well as hidden, so that the keyboard cannot reach these controls
                // either.
                WnEnableWindow(control, 0);
                WnShowWindow(control, WN_SW_HIDE);
            }
        }
    }
    Relayout(true);
    Refresh();
    // Relayout and Refresh only read the context's scale, so this is still the value the dialog
    // was opened with.
    if (m_context) m_savedScale = m_context->GetScale();
    for (int id : {PRN_PREVIEW, PRN_UNITS_COMBO, PRN_TOP_EDIT, PRN_TOP_CENTRE, PRN_LEFT_EDIT, PRN_LEFT_CENTRE,
                   PRN_WIDTH_EDIT, PRN_WIDTH_CENTRE, PRN_HEIGHT_EDIT, PRN_QUALITY, PRN_QUALITY_LOW,
                   PRN_QUALITY_HIGH, PRN_ADVANCED, PRN_OK, PRN_CANCEL}) {
        // Relies on ToolTipCreate having run above; a control missing from the template is
        // skipped.
        if (WcWnd *control = GetDlgItem(id)) ToolTipAddTool(control, RfGetWidgetHelpString(PRN_HELP_KIND, id));
    }
    if (m_font) RfSetWindowFont(this, m_font, 1);
    return true;
}

// The tooltip sees each message first, since the base class may handle it and end its way there.
bool RcCustomisePrinter::PreTranslateMessage(WnMessage *msg) {
    ToolTipRelayEvent(msg);
    return WcDialog::PreTranslateMessage(msg);
}
