// Device contexts and GDI objects of the window layer, and the rasteriser
// that draws into surfaces with the classic conventions.
#ifndef QUARN_PLATFORM_WIN_GDI_GDIINT_H
#define QUARN_PLATFORM_WIN_GDI_GDIINT_H

#include "core/wncore.h"

namespace wn {

struct Pen : Object {
    int style = WN_PS_SOLID;   // low four bits of the style word
    int width = 1;
    bool geometric = false;
    WnColour colour = 0;
    std::vector<uint32_t> dashes;   // user style: on, off, on, off ...
};

struct Brush : Object {
    uint32_t style = WN_BS_SOLID;
    WnColour colour = 0;
};

struct Bitmap : Object {
    std::shared_ptr<Surface> surface;
    bool section = false;
};

struct Palette : Object {
    std::vector<WnPaletteEntry> entries;
};

struct Region : Object {
    WnRect rect{};
};

// A font: the stock font (made == false) is the Qt side's fixed font; a
// made font keeps its description and, once measured, its metrics and the
// widths of the 256 byte values (measured again when the pinned font
// file changes).
struct Font : Object {
    bool made = false;
    WnLogFont lf{};
    bool measured = false;
    std::string measuredPin;
    WnTextMetrics tm{};
    int32_t widths[256] = {};
};

// A DC's font as text is laid out and drawn with it.
struct FontView {
    bool made = false;
    WnLogFont lf{};
    std::string pin;            // the pinned font file, or empty
    WnTextMetrics tm{};
    int32_t widths[256] = {};
    int32_t width(uint8_t c) const { return widths[c]; }
};
// The font selected into the DC; false when the DC is gone. Call without
// the layer lock: measuring a new font asks the GUI thread.
bool fontView(WnDc dc, FontView &view);
// The colour of a solid brush (RGB); false for a null brush or a bad handle.
bool brushRgb(WnBrush brush, uint32_t *rgb);

// What the Qt side gives for made fonts. Both run their Qt work on the GUI
// thread (through guiCall) and must be called without the layer lock.
struct FontEngine {
    // Metrics and the widths of the byte values 0..255.
    int (*measure)(const WnLogFont &lf, const std::string &pin, WnTextMetrics *tm, int32_t *widths) = nullptr;
    // Draws characters with their cell's top-left corner at (x, y), each
    // at the sum of the advances before it; takes the layer lock to touch
    // the surface.
    int (*draw)(Surface *s, const WnRect *clip, const WnLogFont &lf, const std::string &pin, int x, int y, int ascent,
                const char *text, int count, const int32_t *advances, uint32_t rgb) = nullptr;
};
void setFontEngine(const FontEngine &engine);
// WnTextOut with a made font (the stock font keeps the Qt side's own
// text drawing).
int textOutMade(WnDc dc, int32_t x, int32_t y, const char *text, int count, const FontView &view);

struct PrintJob;

struct DcState {
    uintptr_t pen = 0, brush = 0, bitmap = 0, palette = 0, font = 0;
    std::shared_ptr<Surface> target;
    bool hasClip = false;
    WnRect clip{};
    WnPoint pos{0, 0};
    WnSize vpExt{1, 1};
    WnPoint vpOrg{0, 0};
    WnColour textColour = 0, bkColour = 0xFFFFFF;
    int bkMode = WN_OPAQUE;
    uint32_t textAlign = 0;
    int arcDirection = WN_AD_COUNTERCLOCKWISE;
};

struct Dc : Object {
    enum Type { WindowDc, MemoryDc, ScreenDc, PrinterDc } type = MemoryDc;
    uintptr_t window = 0;
    bool own = false;          // a class's own DC: kept across releases
    DcState s;
    std::vector<DcState> saved;
    std::shared_ptr<PrintJob> job;
};

Dc *dcGet(WnDc dc);
Pen *penOf(Dc *dc);
Brush *brushOf(Dc *dc);
Palette *paletteOf(Dc *dc);
// A colour word to 0x00RRGGBB through the DC's palette.
uint32_t resolve(Dc *dc, WnColour colour);
uint32_t bgrToRgb(WnColour c);
WnColour rgbToBgr(uint32_t rgb);
// The rectangle a DC may draw into, in device coordinates.
WnRect drawBounds(Dc *dc);
// Logical to device coordinates.
inline WnPoint toDevice(Dc *dc, int x, int y) { return WnPoint{x + dc->s.vpOrg.x, y + dc->s.vpOrg.y}; }
// Tells the Qt side that a window DC's surface changed.
void touched(Dc *dc);

// Device capabilities of a printer DC (print).
int printerCaps(Dc *dc, int index);
// A printer DC going away ends its document unwritten (print).
void printerDcDeleted(Dc *dc);

// ---------------------------------------------------------------- rasteriser

struct Canvas {
    Surface *s = nullptr;
    WnRect clip{};
    void plot(int x, int y, uint32_t rgb) const {
        if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return;
        s->set(x, y, rgb);
    }
};

// The dash pattern of a pen, followed pixel by pixel along a line.
struct Pattern {
    std::vector<uint32_t> dashes;   // empty: solid
    uint64_t total = 0;
    uint64_t pos = 0;
    bool on() const;
    void step() { if (total) pos = (pos + 1) % total; }
};
Pattern patternOf(const Pen *pen);

struct Stroke {
    uint32_t rgb = 0;
    int width = 1;
    bool none = false;
    Pattern pattern;
};

// A line from (x0, y0) to (x1, y1) without its last pixel (with it when
// last is set): the pixel nearest the ideal line at every step along the
// major axis, halves rounded away from the start.
void rasterLine(const Canvas &c, Stroke &stroke, int x0, int y0, int x1, int y1, bool last);

// Figures inside the bounding rectangle (right and bottom excluded).
enum class Figure { Ellipse, Arc, Chord, Pie };
void rasterFigure(const Canvas &c, Figure kind, int l, int t, int r, int b, int xs, int ys, int xe, int ye,
                  bool clockwise, Stroke &stroke, bool fill, uint32_t fillRgb);
// Even-odd polygon fill at pixel centres.
void rasterPolygonFill(const Canvas &c, const WnPoint *p, int n, uint32_t rgb);

}   // namespace wn

#endif
