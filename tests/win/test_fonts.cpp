// Made fonts with the pinned test font: metrics and widths against the font
// file's own tables (read by ttf_metrics.py) and hand-checked constants,
// extents, DrawText's alignment, CALCRECT, word breaks and prefixes.
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "winenv.h"

namespace {

using wintest::MemoryCanvas;

// Checks text measuring and drawing with one known font file pinned for the length of a test.
// Expected sizes come from a script that reads the font's tables, run by fileMetrics, or from
// constants worked out by hand. Selected holds a font in a DC for a scope and must be declared
// after its canvas, so that it is destroyed first. The drawing tests render the same text in two
// ways on two canvases and compare the pixels.
const char *kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A font made and selected into a DC for the life of the value.
struct Selected {
    WnDc dc;
    WnFont font, old;
    // A negative height asks for a character height in pixels, a positive one for the height of
    // the whole cell.
    Selected(WnDc d, int32_t height, int32_t weight = WN_FW_NORMAL) : dc(d) {
        font = WnCreateFont(height, 0, 0, 0, weight, 0, 0, 0, WN_ANSI_CHARSET, 0, 0, 0, 0, "Any Face");
        old = WnSelectObject(dc, font);
    }
    ~Selected() {
        WnSelectObject(dc, old);
        WnDeleteObject(font);
    }
};

// The pin is not tied to a DC, so it is taken off after every test. If it cannot be set, the fatal
// failure in SetUp keeps the test body from running.
struct FontTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(WnTestPinFont(kFontFile)); }
    void TearDown() override { WnTestPinFont(nullptr); }
};

// The font file's metrics at a pixel size: ascent, descent, average
// width and the advances of the characters 32..126.
struct FileMetrics {
    int ascent = 0, descent = 0, ave = 0;
    std::vector<int> advances;
    int cell() const { return ascent + descent; }
    int advance(char c) const { return c >= 32 && c <= 126 ? advances[c - 32] : -1; }
};

// Runs the script at the first request for a size and keeps the answer. References stay good as
// sizes are added, since a map does not move its elements. If the script cannot be started, ascent
// stays 0 and the advances become -1, and that is cached too.
const FileMetrics &fileMetrics(int pixels) {
    static std::map<int, FileMetrics> cache;
    auto it = cache.find(pixels);
    if (it != cache.end()) return it->second;
    std::string cmd = std::string("python3 ") + QUARN_TEST_DATA_DIR + "/ttf_metrics.py " + kFontFile + " " + std::to_string(pixels);
    FileMetrics m;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        std::istringstream in(out);
        in >> m.ascent >> m.descent >> m.ave;
        int a;
        while (in >> a) m.advances.push_back(a);
    }
    // Characters 32..126 are 95 in number. Filling up with -1 keeps advance() inside the vector
    // after short output, and -1 matches no real width.
    m.advances.resize(95, -1);
    return cache.emplace(pixels, m).first->second;
}

TEST_F(FontTest, PinnedMetricsMatchTheFontFile) {
    // (ascent, descent) by hand from the font's 2048-unit em, ascender 1901
    // and descender 483, rounded: 12 px: 11.1, 2.8; 16 px: 14.9, 3.8; 24 px:
    // 22.3, 5.7.
    struct Case {
        int32_t height, weight, ascent, descent;
    } cases[] = {{-12, WN_FW_NORMAL, 11, 3}, {-16, WN_FW_NORMAL, 15, 4}, {-24, WN_FW_NORMAL, 22, 6},
                 {-16, WN_FW_BOLD, 15, 4}};
    MemoryCanvas c(8, 8);
    for (const Case &k : cases) {
        Selected s(c.dc, k.height, k.weight);
        WnTextMetrics tm;
        ASSERT_TRUE(WnGetTextMetrics(c.dc, &tm));
        const FileMetrics &f = fileMetrics(-k.height);
        ASSERT_GT(f.ascent, 0);
        EXPECT_EQ(tm.ascent, k.ascent) << k.height;
        EXPECT_EQ(tm.descent, k.descent) << k.height;
        EXPECT_EQ(tm.ascent, f.ascent) << k.height;
        EXPECT_EQ(tm.descent, f.descent) << k.height;
        EXPECT_EQ(tm.height, tm.ascent + tm.descent);
        EXPECT_EQ(tm.internalLeading, tm.height + k.height);   // the cell less the character height
        EXPECT_EQ(tm.weight, k.weight);
        EXPECT_EQ(tm.pitchAndFamily & WN_TMPF_FIXED_PITCH, WN_TMPF_FIXED_PITCH);   // a variable pitch
        // The file's widths belong to the normal weight, so bold is compared by its vertical
        // metrics alone.
        if (k.weight != WN_FW_NORMAL) continue;
        EXPECT_EQ(tm.aveCharWidth, f.ave) << k.height;
        int32_t widths[95];
        ASSERT_TRUE(WnGetCharWidth(c.dc, 32, 126, widths));
        for (int ch = 32; ch <= 126; ++ch) EXPECT_EQ(widths[ch - 32], f.advance((char)ch)) << k.height << " '" << (char)ch << "'";
    }
    // Without the font selected, the stock font answers as before.
    WnTextMetrics stock, again;
    ASSERT_TRUE(WnGetTextMetrics(c.dc, &stock));
    {
        // Made and dropped at once: the destructor must bring the stock font back.
        Selected s(c.dc, -30);
    }
    ASSERT_TRUE(WnGetTextMetrics(c.dc, &again));
    EXPECT_EQ(again.height, stock.height);
    EXPECT_EQ(again.aveCharWidth, stock.aveCharWidth);
}

TEST_F(FontTest, CellHeightTakesTheLargestSizeThatFits) {
    MemoryCanvas c(8, 8);
    for (int32_t cell : {14, 20, 33}) {
        Selected s(c.dc, cell);
        WnTextMetrics tm;
        ASSERT_TRUE(WnGetTextMetrics(c.dc, &tm));
        // Cell height less internal leading is the character size chosen. For a cell of 14 that is
        // 12, with 11 + 3 = 14, since 13 pixels give 12 + 3 = 15, too tall.
        int em = tm.height - tm.internalLeading;
        auto cellOf = [](int px) { return fileMetrics(px).cell(); };
        EXPECT_EQ(tm.height, cellOf(em)) << cell;
        EXPECT_LE(tm.height, cell);
        EXPECT_GT(cellOf(em + 1), cell);
    }
}

TEST_F(FontTest, ExtentsAreTheSumsOfTheWidths) {
    MemoryCanvas c(8, 8);
    Selected s(c.dc, -13);
    const FileMetrics &f = fileMetrics(13);
    // The classic dialog base unit measure among them.
    for (const char *text : {"Hello, world", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", "", "iii WWW"}) {
        WnSize size;
        ASSERT_TRUE(WnGetTextExtentPoint32(c.dc, text, (int)strlen(text), &size));
        int sum = 0;
        // Plain addition: the extent must carry no kerning. The empty string sums to 0 yet keeps
        // the full cell height.
        for (const char *p = text; *p; ++p) sum += f.advance(*p);
        EXPECT_EQ(size.cx, sum) << text;
        EXPECT_EQ(size.cy, f.cell());
    }
    WnSize size;
    EXPECT_FALSE(WnGetTextExtentPoint32(c.dc, nullptr, 3, &size));
    EXPECT_FALSE(WnGetTextExtentPoint32(nullptr, "a", 1, &size));
}

TEST_F(FontTest, DrawTextAlignsLikeTextOutAtTheComputedPlace) {
    const WnRect box{10, 8, 190, 58};
    struct Case {
        uint32_t format;
        int h;   // 0 left, 1 centre, 2 right
        int v;   // 0 top, 1 centre, 2 bottom
    } cases[] = {
        {WN_DT_SINGLELINE, 0, 0},
        {WN_DT_SINGLELINE | WN_DT_CENTER | WN_DT_VCENTER, 1, 1},
        {WN_DT_SINGLELINE | WN_DT_RIGHT | WN_DT_BOTTOM, 2, 2},
        {WN_DT_SINGLELINE | WN_DT_CENTER | WN_DT_BOTTOM, 1, 2},
        {WN_DT_RIGHT | WN_DT_VCENTER, 2, 0},   // VCENTER needs SINGLELINE
    };
    for (const Case &k : cases) {
        MemoryCanvas a(200, 70), b(200, 70);
        Selected sa(a.dc, -16), sb(b.dc, -16);
        WnSetBkMode(a.dc, WN_TRANSPARENT);
        WnSetBkMode(b.dc, WN_TRANSPARENT);
        WnSize ext;
        WnTextMetrics tm;
        ASSERT_TRUE(WnGetTextExtentPoint32(b.dc, "Quarn", 5, &ext));
        ASSERT_TRUE(WnGetTextMetrics(b.dc, &tm));
        WnRect r = box;
        int ret = WnDrawText(a.dc, "Quarn", -1, &r, k.format);
        int x = k.h == 0 ? box.left : k.h == 1 ? box.left + (box.right - box.left - ext.cx) / 2 : box.right - ext.cx;
        // At 16 pixels the text is 19 high and the box 50, so centring gives y = 8 + (50 - 19) / 2
        // = 23. The answer then runs from the box's top to the text's bottom, 23 + 19 - 8 = 34;
        // for text at the top it is just 19.
        int y = k.v == 0 ? box.top : k.v == 1 ? box.top + (box.bottom - box.top - tm.height) / 2 : box.bottom - tm.height;
        EXPECT_EQ(ret, k.v == 0 ? tm.height : y + tm.height - box.top) << k.format;
        ASSERT_TRUE(WnTextOut(b.dc, x, y, "Quarn", 5));
        EXPECT_EQ(a.pixels(), b.pixels()) << k.format;
        auto px = a.pixels();
        // Two blank canvases would compare equal, so some black must have been drawn.
        EXPECT_NE(std::count(px.begin(), px.end(), 0u), 0) << "nothing drawn, format " << k.format;
    }
}

TEST_F(FontTest, CalcRectAndWordBreaks) {
    MemoryCanvas c(8, 8);
    Selected s(c.dc, -16);
    WnTextMetrics tm;
    ASSERT_TRUE(WnGetTextMetrics(c.dc, &tm));
    // Box widths are measured in the selected font: one pixel more than "one two" keeps the pair
    // on one line, one pixel less breaks it.
    auto width = [&](const char *t) {
        WnSize e;
        WnGetTextExtentPoint32(c.dc, t, (int)strlen(t), &e);
        return e.cx;
    };
    struct Case {
        const char *text;
        uint32_t format;
        int boxWidth;                 // 0: wide
        std::vector<const char *> lines;   // the lines expected
    } cases[] = {
        {"one two three", WN_DT_SINGLELINE, 0, {"one two three"}},
        {"one two three", WN_DT_WORDBREAK, width("one two") + 1, {"one two", "three"}},
        {"one two three", WN_DT_WORDBREAK, width("one two") - 1, {"one", "two", "three"}},
        {"one two three", WN_DT_WORDBREAK, 0, {"one two three"}},
        {"unbreakable word", WN_DT_WORDBREAK, width("unbr"), {"unbreakable", "word"}},
        {"line one\nline two\r\nend", 0, 0, {"line one", "line two", "end"}},
        {"a\n\nb", 0, 0, {"a", "", "b"}},
        {"&File && more", WN_DT_SINGLELINE, 0, {"File & more"}},
        {"&File", WN_DT_SINGLELINE | WN_DT_NOPREFIX, 0, {"&File"}},
    };
    for (const Case &k : cases) {
        WnRect r{5, 7, 5 + (k.boxWidth ? k.boxWidth : 1000), 900};
        // CALCRECT moves right and bottom to fit the text and leaves left and top. An empty line
        // counts, so "a", blank and "b" make 3 lines, 57 pixels.
        int ret = WnDrawText(c.dc, k.text, -1, &r, k.format | WN_DT_CALCRECT);
        int widest = 0;
        // Neither the space at a break nor a prefix mark is measured. A word too wide for the box
        // is not split, so "unbreakable" widens the rectangle past the box given.
        for (const char *l : k.lines) widest = std::max(widest, width(l));
        EXPECT_EQ(ret, tm.height * (int)k.lines.size()) << k.text;
        EXPECT_EQ(r.left, 5);
        EXPECT_EQ(r.top, 7);
        EXPECT_EQ(r.right, 5 + widest) << k.text;
        EXPECT_EQ(r.bottom, 7 + tm.height * (int)k.lines.size()) << k.text;
    }
    WnRect r{0, 0, 10, 10};
    EXPECT_EQ(WnDrawText(c.dc, "x", 1, nullptr, 0), 0);
    EXPECT_EQ(WnDrawText(nullptr, "x", 1, &r, 0), 0);
}

TEST_F(FontTest, PrefixUnderlinesItsCharacter) {
    MemoryCanvas a(120, 40), b(120, 40);
    Selected sa(a.dc, -16), sb(b.dc, -16);
    WnSetBkMode(a.dc, WN_TRANSPARENT);
    WnSetBkMode(b.dc, WN_TRANSPARENT);
    WnTextMetrics tm;
    ASSERT_TRUE(WnGetTextMetrics(b.dc, &tm));
    int32_t f;
    ASSERT_TRUE(WnGetCharWidth(b.dc, 'F', 'F', &f));
    WnRect r{4, 4, 120, 40};
    WnDrawText(a.dc, "&File", -1, &r, WN_DT_SINGLELINE);
    WnTextOut(b.dc, 4, 4, "File", 4);
    auto pa = a.pixels(), pb = b.pixels();
    // One row below the ascent: 4 + 15 + 1 = 20. The mark must be solid black across the advance
    // of F, and the other pixels must equal the plain text, so a longer or thicker line fails.
    int line = 4 + tm.ascent + 1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) {
            bool under = y == line && x >= 4 && x < 4 + f;
            if (under) EXPECT_EQ(pa[y * 120 + x], 0u) << x;
            else EXPECT_EQ(pa[y * 120 + x], pb[y * 120 + x]) << x << "," << y;
        }
    // HIDEPREFIX takes the mark out and draws no line.
    MemoryCanvas h(120, 40);
    Selected sh(h.dc, -16);
    WnSetBkMode(h.dc, WN_TRANSPARENT);
    WnRect rh{4, 4, 120, 40};
    WnDrawText(h.dc, "&File", -1, &rh, WN_DT_SINGLELINE | WN_DT_HIDEPREFIX);
    EXPECT_EQ(h.pixels(), pb);
}

}   // namespace
