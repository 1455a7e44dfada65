// Fonts by height, weight and face, text extents and formatted text
// (DrawText). Layout happens here, in whole pixels: a character advances by
// its width as WnGetCharWidth answers it, so that extents, alignment and
// word breaks add up exactly; the Qt side measures fonts and draws the
// characters at the positions given.
#include <cstdlib>
#include <cstring>

#include "gdi/gdiint.h"

namespace wn {

namespace {

// Turns a DC's selected font into a FontView (description, metrics and 256 character widths), and
// every extent, alignment and line break here is computed from that view. fontView measures a
// created font through the installed engine and keeps the result in the Font, together with the
// pinned file it was measured for. The text calls split their input into Run records with one
// advance per character, and paintRuns draws these in device coordinates. State is read under
// wnLock, but the engine's measure and draw callbacks run with these functions' own guards
// released. A missing engine or backend leads to rough or fixed metrics instead of an error.
FontEngine &engine() {
    static FontEngine e;
    return e;
}

// The pinned font file: set by the test hook, else from the environment.
struct Pin {
    // Tells a pin to the empty string apart from no pin at all. Once this is true, pinnedFile no
    // longer looks at the environment, even when file is empty.
    bool set = false;
    std::string file;
};
Pin &pin() {
    static Pin p;
    return p;
}
std::string pinnedFile() {
    if (pin().set) return pin().file;
    const char *env = std::getenv("QUARN_WIN_FONT_FILE");
    return env ? env : "";
}

// Metrics of a made font without the Qt side: a cell of 4/5 ascent, and
// every character half the character height wide.
void roughMetrics(const WnLogFont &lf, WnTextMetrics &tm, int32_t *widths) {
    // A positive height is the whole cell, a negative one the character height without internal
    // leading, and zero gives a 16-pixel cell. For -13 the cell is (13 * 5 + 2) / 4 = 16, em is
    // 13, the ascent (64 + 2) / 5 = 13, the descent 3, the internal leading 3 and the width 13 / 2
    // = 6.
    int h = lf.height > 0 ? lf.height : lf.height < 0 ? (-lf.height * 5 + 2) / 4 : 16;
    int em = lf.height < 0 ? -lf.height : std::max(1, h * 4 / 5);
    tm = WnTextMetrics{};
    tm.height = h, tm.ascent = (h * 4 + 2) / 5, tm.descent = h - tm.ascent;
    tm.internalLeading = std::max(0, h - em);
    tm.aveCharWidth = lf.width > 0 ? lf.width : std::max(1, em / 2);
    tm.maxCharWidth = tm.aveCharWidth;
    tm.weight = lf.weight ? lf.weight : WN_FW_NORMAL;
    tm.firstChar = 32, tm.lastChar = 255, tm.defaultChar = '?', tm.breakChar = ' ';
    tm.digitizedAspectX = tm.digitizedAspectY = 96;
    tm.italic = lf.italic, tm.underlined = lf.underline, tm.struckOut = lf.strikeOut;
    tm.pitchAndFamily = WN_TMPF_FIXED_PITCH | WN_TMPF_VECTOR | WN_TMPF_TRUETYPE | WN_FF_SWISS;
    tm.charSet = lf.charSet;
    for (int c = 0; c < 256; ++c) widths[c] = tm.aveCharWidth;
}

// The stock font's metrics, as they have always been answered.
void stockMetrics(WnTextMetrics &tm, int32_t *widths) {
    // Cleared first, since the fallback below sets just some of the fields. Without a usable
    // backend the font is a fixed cell 8 wide and 16 high, split into 13 above the baseline and 3
    // below.
    tm = WnTextMetrics{};
    if (!(haveBackend() && backend().textMetrics && backend().textMetrics(&tm))) {
        tm.height = 16, tm.ascent = 13, tm.descent = 3, tm.aveCharWidth = 8, tm.maxCharWidth = 8, tm.weight = 400;
        tm.firstChar = 32, tm.lastChar = 255, tm.defaultChar = '?', tm.breakChar = ' ';
        tm.digitizedAspectX = tm.digitizedAspectY = 96;
        tm.pitchAndFamily = 0x31;
    }
    for (uint32_t c = 0; c < 256; ++c) widths[c] = (haveBackend() && backend().charWidth) ? backend().charWidth(c) : 8;
}

}   // namespace

void setFontEngine(const FontEngine &e) {
    Guard g(wnLock());
    engine() = e;
}

// Works in two phases, so that the measuring callback runs after the first guard has been
// released. False means that the DC does not exist; a font handle that no longer resolves falls
// back to the stock metrics and still returns true.
bool fontView(WnDc h, FontView &v) {
    uintptr_t fontHandle;
    {
        Guard g(wnLock());
        Dc *dc = dcGet(h);
        if (!dc) return false;
        Font *f = static_cast<Font *>(handleGet(dc->s.font, Kind::Font));
        v = FontView{};
        v.pin = pinnedFile();
        if (!f || !f->made) {
            stockMetrics(v.tm, v.widths);
            return true;
        }
        v.made = true;
        v.lf = f->lf;
        // A cached measurement counts only for the pinned file it was made with, so pinning
        // another file makes each font measure again on its next use, with no list of fonts to
        // reset.
        if (f->measured && f->measuredPin == v.pin) {
            v.tm = f->tm;
            std::memcpy(v.widths, f->widths, sizeof v.widths);
            return true;
        }
        fontHandle = f->handle;
        // Rough metrics given for want of an engine are not stored in the font, so the font is
        // measured properly once an engine has been installed.
        if (!engine().measure) {
            roughMetrics(v.lf, v.tm, v.widths);
            return true;
        }
    }
    // Measured on the GUI thread without the lock, then kept in the font.
    if (!engine().measure(v.lf, v.pin, &v.tm, v.widths)) roughMetrics(v.lf, v.tm, v.widths);
    Guard g(wnLock());
    // The font is looked up again by handle because it may have been deleted while the lock was
    // free; the old pointer must not be used here. If it is gone, the caller still gets the
    // measurement in v.
    if (Font *f = static_cast<Font *>(handleGet(fontHandle, Kind::Font))) {
        f->measured = true;
        f->measuredPin = v.pin;
        f->tm = v.tm;
        std::memcpy(f->widths, v.widths, sizeof f->widths);
    }
    return true;
}

namespace {

// One line of text to draw: its characters, their advances and the
// positions of the characters marked by a prefix (&).
struct Run {
    std::string text;
    std::vector<int32_t> advances;
    // Indices into text, each below its length, so advances[m] exists for every mark m.
    std::vector<int> marks;
    int32_t width = 0;
};

// Draws lines of text with their cells' top-left corners at device
// positions: background (opaque mode), characters, prefix underlines.
int paintRuns(WnDc h, const FontView &v, const std::vector<Run> &runs, const std::vector<WnPoint> &at, const WnRect *limit,
              bool drawText, bool underline) {
    std::shared_ptr<Surface> target;
    WnRect clip;
    uint32_t rgb, bk;
    bool opaque;
    uintptr_t window = 0;
    {
        Guard g(wnLock());
        Dc *dc = dcGet(h);
        if (!dc) return 0;
        if (!dc->s.target || dc->s.target->bpp != 32) return 1;
        // Sharing ownership keeps the pixels alive after the guard is released, even if the DC is
        // deleted before the characters are drawn. Clip, colours and window handle are copied out
        // for the same reason.
        target = dc->s.target;
        clip = drawBounds(dc);
        if (limit) {
            clip.left = std::max(clip.left, limit->left), clip.top = std::max(clip.top, limit->top);
            clip.right = std::min(clip.right, limit->right), clip.bottom = std::min(clip.bottom, limit->bottom);
            // An empty intersection is turned into a zero-sized rectangle, so the clip handed to
            // the drawing callbacks never has right below left or bottom below top.
            if (clip.right < clip.left) clip.right = clip.left;
            if (clip.bottom < clip.top) clip.bottom = clip.top;
        }
        rgb = resolve(dc, dc->s.textColour), bk = resolve(dc, dc->s.bkColour);
        opaque = dc->s.bkMode == WN_OPAQUE;
        if (dc->type == Dc::WindowDc) window = dc->window;
        // The backgrounds of all runs are painted before any character, so the cell of a later
        // line cannot cover glyphs of an earlier one. Each covers the run's width and the font's
        // height, without external leading.
        if (opaque && drawText)
            for (size_t i = 0; i < runs.size(); ++i)
                for (int y = std::max(at[i].y, clip.top); y < std::min(at[i].y + v.tm.height, clip.bottom); ++y)
                    for (int x = std::max(at[i].x, clip.left); x < std::min(at[i].x + runs[i].width, clip.right); ++x)
                        target->set(x, y, bk);
    }
    int ok = 1;
    if (drawText) {
        for (size_t i = 0; i < runs.size(); ++i) {
            const Run &r = runs[i];
            if (r.text.empty()) continue;
            if (v.made) {
                if (engine().draw)
                    ok &= engine().draw(target.get(), &clip, v.lf, v.pin, at[i].x, at[i].y, v.tm.ascent, r.text.data(),
                                        (int)r.text.size(), r.advances.data(), rgb);
                continue;
            }
            if (!haveBackend() || !backend().textOut) continue;
            // The stock font draws runs between tabs at their places.
            int32_t x = at[i].x;
            size_t start = 0;
            // The loop goes one step past the end, so that the last piece is flushed as if a tab
            // followed it. For "ab\tc" it draws "ab" at x, then "c" at x plus the first three
            // advances; the tab itself is never drawn.
            for (size_t k = 0; k <= r.text.size(); ++k) {
                if (k < r.text.size() && r.text[k] != '\t') continue;
                if (k > start) {
                    int32_t runX = x;
                    for (size_t j = 0; j < start; ++j) runX += r.advances[j];
                    ok &= backend().textOut(target.get(), &clip, runX, at[i].y, r.text.data() + start, (int)(k - start), rgb,
                                            0, bk, 0, nullptr);
                }
                start = k + 1;
            }
        }
    }
    if (underline) {
        Guard g(wnLock());
        for (size_t i = 0; i < runs.size(); ++i) {
            const Run &r = runs[i];
            // The prefix line lies one pixel below the baseline row offset and is as wide as the
            // marked character's advance. With an ascent of 13 it is row 14 of the cell.
            int y = at[i].y + v.tm.ascent + 1;
            if (y < clip.top || y >= clip.bottom) continue;
            for (int m : r.marks) {
                int32_t x0 = at[i].x;
                for (int j = 0; j < m; ++j) x0 += r.advances[j];
                for (int x = std::max(x0, clip.left); x < std::min(x0 + r.advances[m], clip.right); ++x) target->set(x, y, rgb);
            }
        }
    }
    // Requested last, after characters and underlines are on the surface.
    if (window) widgetUpdate(window);
    return ok;
}

// Halves towards minus infinity, where plain division would round towards zero: -3 gives -2 and 5
// gives 2. Text wider or taller than its box is therefore centred by the same rule as text that
// fits.
int32_t floorDiv2(int32_t a) { return a >= 0 ? a / 2 : -((-a + 1) / 2); }

}   // namespace

// Takes a view the caller already got from fontView, so nothing is measured again. The reference
// point is moved to the top left corner of the text cell, which is what paintRuns expects.
int textOutMade(WnDc h, int32_t x, int32_t y, const char *text, int count, const FontView &v) {
    Run r;
    r.text.assign(text, count);
    for (int i = 0; i < count; ++i) r.advances.push_back(v.width((uint8_t)text[i])), r.width += r.advances.back();
    WnPoint d;
    uint32_t align;
    {
        Guard g(wnLock());
        Dc *dc = dcGet(h);
        if (!dc) return 0;
        d = toDevice(dc, x, y);
        align = dc->s.textAlign;
    }
    // Centre is compared over both bits of the mask before the right-hand bit is tested alone, and
    // baseline likewise before the single bit 8. Changing the order would let the single-bit tests
    // take the combined values. A centred run 50 wide moves left by 25.
    if ((align & 6) == WN_TA_CENTER) d.x -= r.width / 2;
    else if (align & WN_TA_RIGHT) d.x -= r.width;
    if ((align & WN_TA_BASELINE) == WN_TA_BASELINE) d.y -= v.tm.ascent;
    else if (align & 8) d.y -= v.tm.height;
    return paintRuns(h, v, {r}, {d}, nullptr, true, false);
}

}   // namespace wn

using namespace wn;

extern "C" {

WnFont WnCreateFontIndirect(const WnLogFont *lf) {
    // The face name must end within its array, since later users read it as a C string. Measuring
    // is left to the first fontView call.
    if (!lf || !memchr(lf->faceName, 0, sizeof lf->faceName) || lf->weight < 0 || lf->weight > 1000) return nullptr;
    Guard g(wnLock());
    Font *f = new Font;
    f->kind = Kind::Font;
    f->made = true;
    f->lf = *lf;
    if (!handleAdd(f)) {
        delete f;
        return nullptr;
    }
    return (WnFont)f->handle;
}

WnFont WnCreateFont(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight, uint32_t italic,
                    uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision, uint32_t clipPrecision,
                    uint32_t quality, uint32_t pitchAndFamily, const char *faceName) {
    WnLogFont lf{};
    lf.height = height, lf.width = width, lf.escapement = escapement, lf.orientation = orientation, lf.weight = weight;
    lf.italic = (uint8_t)italic, lf.underline = (uint8_t)underline, lf.strikeOut = (uint8_t)strikeOut;
    lf.charSet = (uint8_t)charSet, lf.outPrecision = (uint8_t)outPrecision, lf.clipPrecision = (uint8_t)clipPrecision;
    lf.quality = (uint8_t)quality, lf.pitchAndFamily = (uint8_t)pitchAndFamily;
    if (faceName) {
        // The search stops at the field's size, and a name filling the whole field is refused
        // because no room is left for its terminator. The rest of lf is zero, which ends a shorter
        // name.
        size_t n = strnlen(faceName, WN_LF_FACESIZE);
        if (n >= WN_LF_FACESIZE) return nullptr;
        std::memcpy(lf.faceName, faceName, n);
    }
    return WnCreateFontIndirect(&lf);
}

int WnGetLogFont(WnFont font, WnLogFont *lf) {
    Guard g(wnLock());
    Font *f = static_cast<Font *>(handleGet((uintptr_t)font, Kind::Font));
    if (!f || !lf) return 0;
    *lf = f->lf;
    // The stock font has no description of its own, so one is filled in that fits its fixed cell.
    if (!f->made) {
        lf->height = 16, lf->weight = WN_FW_NORMAL, lf->pitchAndFamily = WN_FIXED_PITCH | WN_FF_MODERN;
        std::strcpy(lf->faceName, "DejaVu Sans Mono");
    }
    return 1;
}

int WnGetTextExtentPoint32(WnDc h, const char *text, int count, WnSize *size) {
    if (!size || count < 0 || (!text && count > 0)) return 0;
    FontView v;
    if (!fontView(h, v)) return 0;
    // Summed in 64 bits and capped, so a very long text cannot wrap to a negative width. Tabs and
    // & count as ordinary characters here, unlike in WnDrawText.
    int64_t w = 0;
    for (int i = 0; i < count; ++i) w += v.width((uint8_t)text[i]);
    size->cx = (int32_t)std::min<int64_t>(w, INT32_MAX);
    size->cy = v.tm.height;
    return 1;
}

int WnDrawText(WnDc h, const char *text, int count, WnRect *rect, uint32_t format) {
    if (!rect || (!text && count != 0)) return 0;
    if (count < 0) count = text ? (int)strnlen(text, INT32_MAX) : 0;
    FontView v;
    if (!fontView(h, v)) return 0;
    const bool single = format & WN_DT_SINGLELINE;
    const bool prefix = !(format & WN_DT_NOPREFIX);
    const int32_t tabStop = 8 * std::max(1, v.tm.aveCharWidth);
    const int32_t lineH = v.tm.height + ((format & WN_DT_EXTERNALLEADING) ? v.tm.externalLeading : 0);
    const int32_t boxW = rect->right - rect->left;

    // Paragraphs (between line breaks) with their & marks taken out.
    struct Para {
        std::string text;
        std::vector<int> marks;
    };
    std::vector<Para> paras(1);
    for (int i = 0; i < count; ++i) {
        char c = text[i];
        if (!single && (c == '\r' || c == '\n')) {
            // CR LF counts as one break, a lone CR or LF as one too. A text ending in a break gets
            // a last empty paragraph, which adds a line to the height.
            if (c == '\r' && i + 1 < count && text[i + 1] == '\n') ++i;
            paras.emplace_back();
            continue;
        }
        if (prefix && c == '&') {
            if (i + 1 < count && text[i + 1] == '&') ++i;   // && is one &
            else {
                // The mark is the index the next character will get: "Sa&ve" becomes "Save" with
                // mark 2. An & at the end of the text or before a line break is dropped without a
                // mark, since no character follows to carry it.
                if (i + 1 < count && text[i + 1] != '\r' && text[i + 1] != '\n') paras.back().marks.push_back((int)paras.back().text.size());
                continue;
            }
        }
        paras.back().text.push_back(c);
    }

    // The advance of each character on a line starting at x 0 (tabs go to
    // the next stop when expanded).
    auto advancesOf = [&](const std::string &s, size_t from, size_t to, std::vector<int32_t> &adv) {
        adv.clear();
        int32_t x = 0;
        for (size_t i = from; i < to; ++i) {
            // With an average width of 8 the stops are 64 apart, so a tab at x 70 advances 58, to
            // 128. Advances depend on the position in the line, which is why each line is measured
            // from its own start.
            int32_t a = (s[i] == '\t' && (format & WN_DT_EXPANDTABS)) ? tabStop - x % tabStop : v.width((uint8_t)s[i]);
            adv.push_back(a);
            x += a;
        }
    };
    auto widthOf = [&](const std::string &s, size_t from, size_t to) {
        std::vector<int32_t> adv;
        advancesOf(s, from, to, adv);
        int32_t w = 0;
        for (int32_t a : adv) w += a;
        return w;
    };

    std::vector<Run> lines;
    auto addLine = [&](const Para &p, size_t from, size_t to) {
        Run r;
        r.text = p.text.substr(from, to - from);
        advancesOf(p.text, from, to, r.advances);
        for (int32_t a : r.advances) r.width += a;
        for (int m : p.marks)
            if ((size_t)m >= from && (size_t)m < to) r.marks.push_back(m - (int)from);
        lines.push_back(std::move(r));
    };
    for (const Para &p : paras) {
        const std::string &s = p.text;
        if (single || !(format & WN_DT_WORDBREAK)) {
            addLine(p, 0, s.size());
            continue;
        }
        // Greedy word breaks: a line takes the words that fit; a word wider
        // than the box stands alone on its line. The spaces at a break go.
        size_t start = 0;
        // Runs at least once, so an empty paragraph still yields a line. With 8-pixel characters
        // and a box of 40, "aa bbb" would need 48, so "aa" is closed and "bbb" begins the next
        // line.
        do {
            size_t end = start, fit = start;
            bool any = false;
            while (end < s.size()) {
                size_t wordEnd = end;
                while (wordEnd < s.size() && s[wordEnd] == ' ') ++wordEnd;
                while (wordEnd < s.size() && s[wordEnd] != ' ') ++wordEnd;
                // The first word is taken without a width test; otherwise a word wider than the
                // box would never be consumed and the loop would not end.
                if (any && widthOf(s, start, wordEnd) > boxW) break;
                fit = wordEnd;
                any = true;
                end = wordEnd;
            }
            addLine(p, start, fit);
            start = fit;
            while (start < s.size() && s[start] == ' ') ++start;
        } while (start < s.size());
    }

    int32_t widest = 0;
    for (const Run &r : lines) widest = std::max(widest, r.width);
    const int32_t total = lineH * (int32_t)lines.size();
    // Returns before anything is drawn. The left and top edges stay, and the incoming width has
    // already served as the limit for word breaks.
    if (format & WN_DT_CALCRECT) {
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }

    int32_t y = rect->top;
    if (single && (format & WN_DT_BOTTOM)) y = rect->bottom - lineH;
    else if (single && (format & WN_DT_VCENTER)) y = rect->top + floorDiv2(rect->bottom - rect->top - lineH);
    std::vector<WnPoint> at;
    WnRect limit;
    {
        Guard g(wnLock());
        Dc *dc = dcGet(h);
        if (!dc) return 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            int32_t x = rect->left;
            if (format & WN_DT_CENTER) x = rect->left + floorDiv2(boxW - lines[i].width);
            else if (format & WN_DT_RIGHT) x = rect->right - lines[i].width;
            at.push_back(toDevice(dc, x, y + lineH * (int32_t)i));
        }
        WnPoint a = toDevice(dc, rect->left, rect->top), b = toDevice(dc, rect->right, rect->bottom);
        limit = WnRect{a.x, a.y, b.x, b.y};
    }
    bool onlyPrefix = format & WN_DT_PREFIXONLY;
    bool underline = prefix && !(format & WN_DT_HIDEPREFIX);
    if (!paintRuns(h, v, lines, at, (format & WN_DT_NOCLIP) ? nullptr : &limit, !onlyPrefix, underline)) return 0;
    // For these placements the result reaches from the top of the rectangle to the bottom of the
    // text: a height of 40 with a 16-pixel line centred gives y 12 and returns 28.
    if (single && (format & (WN_DT_BOTTOM | WN_DT_VCENTER))) return y + lineH - rect->top;
    return total;
}

int WnTestPinFont(const char *fontFile) {
    if (fontFile) {
        FILE *f = std::fopen(fontFile, "rb");
        if (!f) return 0;
        std::fclose(f);
    }
    Guard g(wnLock());
    // A null file also sets the pin, to the empty string, which hides the environment variable. A
    // named file must open for reading, or the earlier pin stays.
    pin().set = true;
    pin().file = fontFile ? fontFile : "";
    return 1;
}

}   // extern "C"
