// The drawing conventions: lines leave out their last pixel, figures lie in
// their bounding rectangles, arcs run counter-clockwise, dashed pens follow
// their pattern. Cases are checked against hand-worked pixels and against
// tests/win/gdi_reference.py, a separate rasterisation of the same rules.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "winenv.h"

namespace {

using wintest::MemoryCanvas;
using Pixels = std::set<std::pair<int, int>>;

// Side of the square canvas. Expected pixels must lie in 0 to 47, as picture() indexes with them
// unchecked.
constexpr int kSize = 48;
// Canvas pixels read as 0xRRGGBB, so WN_RGB(255, 0, 0) comes back as 0xFF0000.
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000, kRed = 0xFF0000;

struct Case {
    std::string spec;   // the figure as the reference script reads it
};

// Reads the whole numbers after position from. A slash is skipped only when spaces stand around
// it, and any other word makes std::stoi throw.
std::vector<int> numbers(const std::string &s, size_t from) {
    std::istringstream in(s.substr(from));
    std::vector<int> v;
    std::string tok;
    while (in >> tok)
        if (tok != "/") v.push_back(std::stoi(tok));
    return v;
}

// Draws a case with a black pen and a red brush on a white canvas.
std::vector<uint32_t> draw(const std::string &spec) {
    MemoryCanvas c(kSize, kSize);
    std::istringstream in(spec);
    std::string kind;
    in >> kind;
    WnPen pen = WnCreatePen(WN_PS_SOLID, 1, WN_RGB(0, 0, 0));
    WnBrush brush = WnCreateSolidBrush(WN_RGB(255, 0, 0));
    // The numbers before the slash are the dash and gap lengths, those after it the points: "dash
    // 5 3 / 2 10 45 10" is 5 on, 3 off, from (2,10) to (45,10). The 4 skips the word "dash".
    if (kind == "dash") {
        size_t slash = spec.find('/');
        std::vector<int> d = numbers(spec.substr(0, slash), 4);
        std::vector<uint32_t> dashes(d.begin(), d.end());
        WnLogBrush lb{WN_BS_SOLID, WN_RGB(0, 0, 0), 0};
        // The solid pen is not selected yet, so it can be deleted here before its handle is
        // overwritten.
        WnDeleteObject(pen);
        pen = WnExtCreatePen(WN_PS_COSMETIC | WN_PS_USERSTYLE, 1, &lb, (uint32_t)dashes.size(), dashes.data());
        EXPECT_NE(pen, nullptr);
    }
    WnObject oldPen = WnSelectObject(c.dc, pen), oldBrush = WnSelectObject(c.dc, brush);
    std::vector<int> v = numbers(spec, kind.size());
    // The first parse mixed the pattern lengths with the points, so a dash case parses again from
    // behind the slash.
    if (kind == "dash") v = numbers(spec.substr(spec.find('/') + 1), 0);
    std::vector<WnPoint> pts;
    for (size_t i = 0; i + 1 < v.size(); i += 2) pts.push_back(WnPoint{v[i], v[i + 1]});
    // Ellipses need four numbers, the bounding rectangle. Arcs, chords and pies need eight: the
    // rectangle, then the points that set the start and the end. The counts are not checked, and
    // an unknown word leaves the canvas white.
    if (kind == "line" || kind == "dash") WnPolyline(c.dc, pts.data(), (int)pts.size());
    else if (kind == "polygon") WnPolygon(c.dc, pts.data(), (int)pts.size());
    else if (kind == "ellipse") WnEllipse(c.dc, v[0], v[1], v[2], v[3]);
    else if (kind == "arc") WnArc(c.dc, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    else if (kind == "chord") WnChord(c.dc, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    else if (kind == "pie") WnPie(c.dc, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    auto out = c.pixels();
    // The old pen and brush go back first, because a selected object must not be deleted.
    WnSelectObject(c.dc, oldPen);
    WnSelectObject(c.dc, oldBrush);
    WnDeleteObject(pen);
    WnDeleteObject(brush);
    return out;
}

// Builds the expected canvas from pixel sets. The pen is laid down after the fill, so a pixel in
// both sets is black, as an outline covers its interior.
std::vector<uint32_t> picture(const Pixels &pen, const Pixels &fill) {
    std::vector<uint32_t> p(kSize * kSize, kWhite);
    for (auto [x, y] : fill) p[y * kSize + x] = kRed;
    for (auto [x, y] : pen) p[y * kSize + x] = kBlack;
    return p;
}

// Returns an empty string for equal pictures, so tests compare with "" and a failure prints the
// pixels. Both pictures must hold kSize * kSize values.
std::string differences(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want) {
    std::ostringstream o;
    int n = 0;
    for (int i = 0; i < kSize * kSize; ++i)
        if (got[i] != want[i]) {
            // The count rises for each differing pixel but only the first eight are listed, which
            // keeps a badly wrong figure readable. std::dec is restored for the next coordinates.
            if (n++ < 8) o << " (" << i % kSize << "," << i / kSize << ") got " << std::hex << got[i] << " want " << want[i] << std::dec;
        }
    if (n) o << " [" << n << " pixels differ]";
    return o.str();
}

// Worked example: from (0,0) to (3,1) the height at x = 1 is 1/3 and rounds to 0, at x = 2 it is
// 2/3 and rounds to 1, and the end (3,1) is left out.
TEST(WinRaster, HandWorkedLines) {
    struct {
        const char *spec;
        Pixels pen;
    } cases[] = {
        {"line 0 0 5 0", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {"line 0 0 3 1", {{0, 0}, {1, 0}, {2, 1}}},                    // halves go away from the start
        {"line 3 1 0 0", {{3, 1}, {2, 1}, {1, 0}}},
        {"line 2 2 2 6", {{2, 2}, {2, 3}, {2, 4}, {2, 5}}},
        {"line 4 4 1 1", {{4, 4}, {3, 3}, {2, 2}}},
        {"line 5 5 5 5", {}},                                          // a line to its start draws nothing
        {"line 0 0 2 0 2 2", {{0, 0}, {1, 0}, {2, 0}, {2, 1}}},        // the polyline's last point stays empty
        {"ellipse 0 0 4 4", {{1, 0}, {2, 0}, {0, 1}, {3, 1}, {0, 2}, {3, 2}, {1, 3}, {2, 3}}},
    };
    for (auto &c : cases) {
        Pixels fill;
        // The rectangle 0 0 4 4 covers pixels 0 to 3 each way. The outline takes eight of them,
        // the brush the middle four, and the corners stay white.
        if (std::string(c.spec).rfind("ellipse", 0) == 0) fill = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
        EXPECT_EQ(differences(draw(c.spec), picture(c.pen, fill)), "") << c.spec;
    }
}

// Sends all cases to the script, one per line, and expects one line back for each in the same
// order. Each answer lists the pen pixels, a semicolon, then the fill pixels.
TEST(WinRaster, MatchesTheReferenceRasterisation) {
    const char *cases[] = {
        "line 2 2 20 7", "line 2 2 7 20", "line 20 20 2 25", "line 30 40 33 5", "line 1 1 10 1", "line 5 30 5 40",
        "line 10 10 20 20", "line 40 40 30 30", "line 44 3 3 9", "line 2 40 12 44 20 30 2 40",
        "ellipse 2 2 20 14", "ellipse 3 4 30 40", "ellipse 10 10 13 11", "ellipse 20 20 21 21", "ellipse 30 30 5 5",
        "arc 2 2 40 30 40 16 2 16", "arc 2 2 40 30 2 16 40 16", "arc 2 2 40 30 21 0 21 0", "arc 2 2 40 30 40 2 40 30",
        "arc 4 6 33 41 0 0 40 40", "arc 2 2 40 30 10 30 5 2",
        "chord 2 2 40 30 40 16 2 16", "chord 2 2 40 30 40 2 2 30", "chord 5 5 45 40 45 22 25 0",
        "pie 2 2 40 30 40 16 2 16", "pie 2 2 40 30 40 2 40 30", "pie 5 5 45 40 45 22 25 0",
        "polygon 3 3 40 10 10 40", "polygon 5 5 15 5 15 15 5 15", "polygon 24 2 30 40 2 14 46 14 18 40",
        "polygon 2 2 40 2 40 40 30 40 30 10 12 10 12 40 2 40",
        "dash 5 3 / 2 10 45 10", "dash 4 2 1 2 / 2 2 40 30", "dash 3 1 / 2 40 20 40 20 20 40 25",
    };
    std::string in = "/tmp/quarn_win_raster_cases.txt";
    {
        // The inner block closes the stream, so the cases are on disk before the script opens the
        // file.
        std::ofstream f(in);
        for (auto c : cases) f << c << "\n";
    }
    std::string cmd = std::string("python3 ") + QUARN_TEST_DATA_DIR + "/gdi_reference.py < " + in;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The output is read to its end before closing, so the script is never cut off while writing.
    // A non-zero exit status fails the test before any output is compared.
    ASSERT_EQ(pclose(p), 0);
    std::istringstream lines(out);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
        // Stops at surplus lines before cases[i] would run past the array; the count after the
        // loop catches missing ones.
        ASSERT_LT(i, std::size(cases));
        size_t semi = line.find(';');
        // Drops the leading word, then collects x y pairs until none can be read. A figure without
        // fill gives an empty set.
        auto pairs = [](const std::string &s) {
            Pixels r;
            std::istringstream in(s);
            std::string tag;
            in >> tag;
            int x, y;
            while (in >> x >> y) r.insert({x, y});
            return r;
        };
        Pixels pen = pairs(line.substr(0, semi)), fill = pairs(line.substr(semi + 1));
        EXPECT_EQ(differences(draw(cases[i]), picture(pen, fill)), "") << cases[i];
        ++i;
    }
    EXPECT_EQ(i, std::size(cases));
    std::remove(in.c_str());
}

TEST(WinRaster, ClockwiseArcsTakeTheOtherSide) {
    MemoryCanvas c(kSize, kSize);
    // The call returns the previous direction, which also proves that a new DC starts
    // counter-clockwise. The setting belongs to this DC, so the canvas inside draw() keeps the
    // default.
    EXPECT_EQ(WnSetArcDirection(c.dc, WN_AD_CLOCKWISE), WN_AD_COUNTERCLOCKWISE);
    WnArc(c.dc, 2, 2, 40, 30, 40, 16, 2, 16);
    auto cw = c.pixels();
    // Clockwise from the right to the left end is the lower half, which is
    // the counter-clockwise arc from the left end to the right one.
    auto ccw = draw("arc 2 2 40 30 2 16 40 16");
    EXPECT_EQ(differences(cw, ccw), "");
}

TEST(WinRaster, ClipRectangleBoundsDrawing) {
    MemoryCanvas c(kSize, kSize);
    // Right and bottom are excluded, so the clip lets through pixels 10 to 19 each way.
    WnRect r{10, 10, 20, 20};
    WnRegion rgn = WnCreateRectRgnIndirect(&r);
    EXPECT_EQ(WnSelectClipRgn(c.dc, rgn), WN_SIMPLEREGION);
    WnDeleteObject(rgn);   // the DC keeps its own copy
    WnBrush b = WnCreateSolidBrush(WN_RGB(0, 0, 255));
    WnRect all{0, 0, kSize, kSize};
    WnFillRect(c.dc, &all, b);
    WnMoveToEx(c.dc, 0, 15, nullptr);
    // The line runs far past both sides of the clip, so only its middle may show.
    WnLineTo(c.dc, 47, 15);
    auto p = c.pixels();
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            bool in = x >= 10 && x < 20 && y >= 10 && y < 20;
            // For example (15,12) is blue from the fill, (15,15) black from the later line, and
            // (20,15) white because it lies just outside the clip.
            uint32_t want = !in ? kWhite : (y == 15 ? kBlack : 0x0000FF);
            ASSERT_EQ(p[y * kSize + x], want) << x << "," << y;
        }
    WnSelectClipRgn(c.dc, nullptr);
    WnDeleteObject(b);
}

TEST(WinRaster, WidePenCoversItsWidth) {
    MemoryCanvas c(kSize, kSize);
    WnPen pen = WnCreatePen(WN_PS_SOLID, 3, WN_RGB(0, 0, 0));
    WnObject old = WnSelectObject(c.dc, pen);
    WnMoveToEx(c.dc, 10, 20, nullptr);
    WnLineTo(c.dc, 30, 20);
    auto p = c.pixels();
    // A width of 3 centred on row 20 covers rows 19 to 21. The columns near both ends are left
    // out, so the test does not depend on how the ends are shaped.
    for (int x = 12; x < 29; ++x)
        for (int y = 19; y <= 21; ++y) EXPECT_EQ(p[y * kSize + x], kBlack) << x << "," << y;
    EXPECT_EQ(p[18 * kSize + 20], kWhite);
    EXPECT_EQ(p[22 * kSize + 20], kWhite);
    WnSelectObject(c.dc, old);
    WnDeleteObject(pen);
}

}   // namespace

namespace {

// Draws the same bent line with a classic pen and with a user-style pen of the listed lengths,
// which alternate between dash and gap. The pictures must match pixel for pixel.
TEST(WinRaster, ClassicPenStylesFollowTheirPatterns) {
    struct {
        int style;
        std::vector<uint32_t> dashes;
    } cases[] = {{WN_PS_DASH, {18, 6}}, {WN_PS_DOT, {3, 3}}, {WN_PS_DASHDOT, {9, 6, 3, 6}}, {WN_PS_DASHDOTDOT, {9, 3, 3, 3, 3, 3}}};
    for (auto &c : cases) {
        MemoryCanvas classic(kSize, kSize), user(kSize, kSize);
        WnPen a = WnCreatePen(c.style, 1, WN_RGB(0, 0, 0));
        WnLogBrush lb{WN_BS_SOLID, WN_RGB(0, 0, 0), 0};
        WnPen b = WnExtCreatePen(WN_PS_COSMETIC | WN_PS_USERSTYLE, 1, &lb, (uint32_t)c.dashes.size(), c.dashes.data());
        // The bend makes one segment run right and the next one left, so the pattern is compared
        // in both directions and across the corner.
        const WnPoint line[3] = {{1, 3}, {46, 20}, {5, 44}};
        WnObject oa = WnSelectObject(classic.dc, a), ob = WnSelectObject(user.dc, b);
        WnPolyline(classic.dc, line, 3);
        WnPolyline(user.dc, line, 3);
        EXPECT_EQ(differences(classic.pixels(), user.pixels()), "") << "style " << c.style;
        WnSelectObject(classic.dc, oa);
        WnSelectObject(user.dc, ob);
        WnDeleteObject(a);
        WnDeleteObject(b);
    }
    // A style only for one-pixel pens: a wide dashed pen draws solid.
    MemoryCanvas wide(kSize, kSize);
    WnPen p = WnCreatePen(WN_PS_DASH, 2, WN_RGB(0, 0, 0));
    WnObject o = WnSelectObject(wide.dc, p);
    WnMoveToEx(wide.dc, 2, 10, nullptr);
    WnLineTo(wide.dc, 45, 10);
    auto px = wide.pixels();
    // These 41 pixels are more than the 18-pixel dash of the one-pixel style, so a pattern still
    // in use would leave a gap here.
    for (int x = 3; x < 44; ++x) EXPECT_EQ(px[10 * kSize + x], kBlack) << x;
    WnSelectObject(wide.dc, o);
    WnDeleteObject(p);
}

TEST(WinRaster, OutOfRangeRequestsStayBounded) {
    MemoryCanvas c(kSize, kSize), src(4, 4);
    // A source rectangle far larger than its surface copies what exists.
    EXPECT_TRUE(WnStretchBlt(c.dc, 0, 0, kSize, kSize, src.dc, -1000000, -1000000, 2000000, 2000000, WN_SRCCOPY));
    // A line from far outside draws the part inside.
    WnMoveToEx(c.dc, -100000, 5, nullptr);
    WnLineTo(c.dc, 100000, 5);
    auto px = c.pixels();
    // Only row 5 is checked, since the stretched copy before it may have changed the others.
    for (int x = 0; x < kSize; ++x) EXPECT_EQ(px[5 * kSize + x], kBlack);
    // A user style without any length is refused.
    WnLogBrush lb{WN_BS_SOLID, 0, 0};
    // Lengths that add up to zero give a pattern that never advances along the line.
    const uint32_t zeros[2] = {0, 0};
    EXPECT_EQ(WnExtCreatePen(WN_PS_COSMETIC | WN_PS_USERSTYLE, 1, &lb, 2, zeros), nullptr);
    // WnCreatePen has no argument for the lengths, so it cannot make a user-style pen and returns
    // null.
    EXPECT_EQ(WnCreatePen(WN_PS_USERSTYLE, 1, 0), nullptr);
}

}   // namespace
