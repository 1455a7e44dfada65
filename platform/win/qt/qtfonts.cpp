// Made fonts on the Qt side: a font description becomes a QFont (the pinned
// font file's family when one is pinned, unhinted, without kerning and
// without sub-pixel anti-aliasing, so that metrics and pixels do not
// depend on the machine's font configuration), measured with QFontMetrics
// and drawn with QPainter on the surface, one character at each position
// the layout gives.
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <map>

#include "gdi/gdiint.h"
#include "qt/qtfonts.h"

namespace wn {
namespace {

// The family of each pinned font file ("" when the file does not load).
QString pinnedFamily(const std::string &file) {
    static std::map<std::string, QString> families;
    auto it = families.find(file);
    if (it != families.end()) return it->second;
    QString family;
    int id = QFontDatabase::addApplicationFont(QString::fromStdString(file));
    if (id >= 0) {
        QStringList names = QFontDatabase::applicationFontFamilies(id);
        if (!names.isEmpty()) family = names.first();
    }
    families.emplace(file, family);
    return family;
}

QFont baseFont(const WnLogFont &lf, const std::string &pin) {
    QString family = pin.empty() ? QString() : pinnedFamily(pin);
    if (family.isEmpty()) family = lf.faceName[0] ? QString::fromLatin1(lf.faceName) : QStringLiteral("DejaVu Sans");
    QFont f(family);
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoSubpixelAntialias | QFont::NoFontMerging));
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    int weight = lf.weight ? lf.weight : WN_FW_NORMAL;
    f.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
    f.setItalic(lf.italic != 0);
    f.setUnderline(lf.underline != 0);
    f.setStrikeOut(lf.strikeOut != 0);
    return f;
}

int cellAt(QFont f, int pixels) {
    f.setPixelSize(pixels);
    QFontMetrics fm(f);
    return fm.ascent() + fm.descent();
}

// The QFont of a description: the character height is the pixel size;
// a cell height takes the largest pixel size whose cell fits it.
QFont qfontOf(const WnLogFont &lf, const std::string &pin, int *emPixels) {
    QFont f = baseFont(lf, pin);
    int cell = lf.height > 0 ? lf.height : 16;
    int px;
    if (lf.height < 0) {
        px = std::min(-lf.height, 4096);
    } else {
        cell = std::min(cell, 4096);
        int c0 = cellAt(f, cell);
        px = std::max(1, c0 > 0 ? (int)((int64_t)cell * cell / c0) : cell);
        while (px < 4096 && cellAt(f, px + 1) <= cell) ++px;
        while (px > 1 && cellAt(f, px) > cell) --px;
    }
    f.setPixelSize(px);
    if (lf.width > 0) {
        int ave = QFontMetrics(f).averageCharWidth();
        if (ave > 0) f.setStretch(std::clamp((int)((200LL * lf.width + ave) / (2LL * ave)), 1, 4000));
    }
    *emPixels = px;
    return f;
}

int measure(const WnLogFont &lf, const std::string &pin, WnTextMetrics *tm, int32_t *widths) {
    int ok = 0;
    guiCall([&] {
        int em;
        QFont f = qfontOf(lf, pin, &em);
        QFontMetrics fm(f);
        *tm = WnTextMetrics{};
        tm->ascent = fm.ascent();
        tm->descent = fm.descent();
        tm->height = tm->ascent + tm->descent;
        tm->internalLeading = std::max(0, tm->height - em);
        tm->externalLeading = std::max(0, fm.lineSpacing() - tm->height);
        tm->aveCharWidth = fm.averageCharWidth();
        tm->maxCharWidth = fm.maxWidth();
        tm->weight = lf.weight ? lf.weight : WN_FW_NORMAL;
        tm->digitizedAspectX = tm->digitizedAspectY = 96;
        tm->firstChar = 32, tm->lastChar = 255, tm->defaultChar = '?', tm->breakChar = ' ';
        tm->italic = lf.italic, tm->underlined = lf.underline, tm->struckOut = lf.strikeOut;
        bool fixed = QFontInfo(f).fixedPitch();
        // The classic bit reads backwards: set for a variable pitch.
        tm->pitchAndFamily = (fixed ? 0 : WN_TMPF_FIXED_PITCH) | WN_TMPF_VECTOR | WN_TMPF_TRUETYPE |
                             (fixed ? WN_FF_MODERN : WN_FF_SWISS);
        tm->charSet = lf.charSet;
        for (int c = 0; c < 256; ++c) widths[c] = c < 32 ? 0 : fm.horizontalAdvance(QChar((ushort)c));
        ok = 1;
    });
    return ok;
}

int draw(Surface *s, const WnRect *clip, const WnLogFont &lf, const std::string &pin, int x, int y, int ascent,
         const char *text, int count, const int32_t *advances, uint32_t rgb) {
    int ok = 0;
    guiCall([&] {
        int em;
        QFont f = qfontOf(lf, pin, &em);
        Guard lock(wnLock());
        if (!s->bits || s->bpp != 32) return;
        QImage img(s->bits, s->width, s->height, s->stride, QImage::Format_RGB32);
        QPainter p(&img);
        p.setClipRect(QRect(clip->left, clip->top, clip->right - clip->left, clip->bottom - clip->top));
        p.setFont(f);
        p.setPen(QColor::fromRgb(rgb));
        int cx = x;
        for (int i = 0; i < count; cx += advances[i], ++i) {
            uint8_t c = (uint8_t)text[i];
            if (c >= 32) p.drawText(QPoint(cx, y + ascent), QString(QChar((ushort)c)));
        }
        ok = 1;
    });
    return ok;
}

}   // namespace

void installQtFonts() {
    FontEngine e;
    e.measure = measure;
    e.draw = draw;
    setFontEngine(e);
}

}   // namespace wn
