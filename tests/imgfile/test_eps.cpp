// The PostScript file driver: the program text it writes (paths, dashes,
// units, image rows, escaped titles) and, through Ghostscript, that its EPS
// files render without errors inside their bounding box.
#include <fstream>
#include <sstream>

#include "imgfile/test_tiff_fixture.h"

namespace {

// Holds the driver found after the base fixture has started the kernel, and the FILE of the page
// being written. Tests pair beginPage with endPage and then examine the returned text; each page
// reuses the same p.ps.
class EpsTest : public FileDriverTest {
protected:
    void SetUp() override {
        FileDriverTest::SetUp();
        ps = RiDriverFindFromName("ridrvps");
        ASSERT_NE(ps, nullptr);
    }
    // Set before beginPage, so that the header and placement of the coming page follow the chosen
    // mode.
    void setEps(bool on) {
        RtData v = makeNat32(on ? 1 : 0, RI_TYPE_BOOLEAN);
        ASSERT_EQ(RiDriverSetControl(ps, RI_CONTROL_PS_EPS, &v), 0u);
    }
    // Opens the file, begins display and image; endPage() ends both and
    // answers the text written.
    void beginPage(int w, int h) {
        // Mode w+b empties the file, so a test can write several pages in turn and each endPage
        // answers with the last one alone.
        file = fopen(path("p.ps").c_str(), "w+b");
        ASSERT_NE(file, nullptr);
        setFile(ps, file);
        ASSERT_EQ(RiDriverDisplayBegin(ps), 0u);
        // The image bounds are inclusive, so a width of 20 is passed as 0 to 19.
        ASSERT_EQ(RiDriverImageBegin(ps, 0, w - 1, 0, h - 1), 0u);
    }
    std::string endPage() {
        // EXPECT is used because ASSERT needs a void function, and this one returns the text.
        EXPECT_EQ(RiDriverImageEnd(ps), 0u);
        RiDriverDisplayEnd(ps);
        // Closing flushes the buffered output; readFile opens the path afresh and would otherwise
        // miss the tail of the page.
        fclose(file);
        file = nullptr;
        Bytes b = readFile(path("p.ps"));
        return std::string(b.begin(), b.end());
    }
    // The text between the prolog's end ("np\n" after the dash) and the trailer.
    static std::string body(const std::string &text) {
        // Anchors on the last line-style setting of the prolog, then on the first "np" after it;
        // the 3 skips that "np" and its newline.
        size_t from = text.find("0 setlinejoin\n");
        from = text.find("np\n", from) + 3;
        // When a later "np" is followed by an empty line, the body starts after that instead; 4
        // covers "np" and both newlines.
        size_t fg = text.find("np\n\n", from);
        if (fg != std::string::npos) from = fg + 4;
        size_t to = text.find("grestore\n", from);
        return text.substr(from, to - from);
    }
    // An ASSERT failing here leaves only this helper, and the calling test goes on.
    void line(RtInt32 x0, RtInt32 y0, RtInt32 x1, RtInt32 y1) {
        RtInt32 a[2] = {x0, y0}, b[2] = {x1, y1};
        ASSERT_EQ(RiDriverLine2(ps, a, b), 0u);
    }
    RtDriver *ps = nullptr;
    FILE *file = nullptr;
};

// The first three lines join end to end and return to their start, so they become one path: mt,
// two lt, and cp in place of the third endpoint, then st. The fourth starts elsewhere, which ends
// that path, and is written alone with l. With height 20, y = 10 becomes 10 and y = 1 becomes 19.
TEST_F(EpsTest, LinesGatherIntoPaths) {
    setEps(true);
    setTitle(nullptr);
    beginPage(20, 20);
    line(0, 0, 10, 0);
    line(10, 0, 10, 10);
    line(10, 10, 0, 0);
    line(1, 1, 2, 2);
    std::string text = endPage();
    // EPS places y' = height - y.
    EXPECT_EQ(body(text), "0 20 mt\n10 20 lt\n10 10 lt\ncp\nst\n1 19 2 18 l\n");
}

// Covers lengths in logical units, the three kinds of line pattern, and a scale that is not
// accepted.
TEST_F(EpsTest, DashesUnitsAndScale) {
    setEps(true);
    RtData units = makeNat32(1, RI_TYPE_ENUM);
    // With this setting a unit is a millimetre, 72 / 25.4 = 2.8346 points: 10 units come out as 28
    // and a dash of 2 as 5.669.
    ASSERT_EQ(RiDriverSetControl(ps, RI_CONTROL_DRIVER_LOGICAL_UNITS, &units), 0u);
    beginPage(100, 100);
    line(0, 0, 10, 0);
    const RtFloat equal[2] = {2, 2};
    // One pair of equal on and off lengths is written as a single array entry, since PostScript
    // reuses the entry for the gap. The count -1 then gives a solid line, and 0 an invisible one.
    ASSERT_EQ(RiDriverLinePattern(ps, equal, 1), 0u);
    ASSERT_EQ(RiDriverLinePattern(ps, nullptr, -1), 0u);
    ASSERT_EQ(RiDriverLinePattern(ps, nullptr, 0), 0u);
    line(0, 0, 5, 5); // invisible
    std::string text = endPage();
    EXPECT_NE(text.find("0 100 28 100 l\n[ 5.669 ]0 setdash\n[]0 setdash\n"), std::string::npos) << text;
    // Had the invisible line been drawn, its end at 5 units would be 14 points across and 100 - 14
    // = 86 up.
    EXPECT_EQ(text.find(" 14 86 l"), std::string::npos);
    units = makeNat32(0, RI_TYPE_ENUM);
    ASSERT_EQ(RiDriverSetControl(ps, RI_CONTROL_DRIVER_LOGICAL_UNITS, &units), 0u);
    // Emptied so that diagnostic 598 can come only from the scale call below.
    capturedDiagnostics().clear();
    RtData scale = makeDouble(3.0, RI_TYPE_FLOAT);
    RiDriverSetControl(ps, RI_CONTROL_DRIVER_SCALE, &scale);
    EXPECT_TRUE(sawDiagnostic(598));
    RtData v{};
    ASSERT_EQ(RiDriverGetControl(ps, RI_CONTROL_DRIVER_SCALE, &v), 0u);
    // The scale still reads 1, so the 3.0 was reported and not stored.
    EXPECT_EQ(v.u.d, 1.0);
}

// Checks how a row is broken into lines of hexadecimal digits: 14 pixels of 3 bytes need 84
// digits, written as a line of 82 and a line of 2. The next row starts on a new line.
TEST_F(EpsTest, ImageRowsAsHexadecimal) {
    setEps(true);
    beginPage(14, 2);
    Bytes row(14 * 3, 0x80);
    ASSERT_EQ(RiDriverScanRGBNat8(ps, 0, row.data()), 0u);
    ASSERT_EQ(RiDriverScanRGBNat8(ps, 1, row.data()), 0u);
    std::string text = endPage();
    size_t at = text.find("colour_image\n");
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of "colour_image" with its newline, so reading starts at the first digit.
    std::istringstream lines(text.substr(at + 13));
    std::string a, b, c, d, e;
    std::getline(lines, a);
    std::getline(lines, b);
    std::getline(lines, c);
    std::getline(lines, d);
    std::getline(lines, e);
    EXPECT_EQ(a.size(), 82u);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(c.size(), 82u);
    EXPECT_EQ(d.size(), 2u);
    EXPECT_EQ(e, "grestore");
    // These digits let 0x80 come out as 7f, 80 or 81, leaving room for rounding in the colour
    // conversion.
    for (char ch : a + b) EXPECT_TRUE(ch == '7' || ch == '8' || ch == 'f' || ch == '0' || ch == '1');
    // Grey: white stays ff.
    RtData grey = makeNat32(1, RI_TYPE_ENUM);
    // In grey mode a pixel is one byte, so a row of 3 pixels gives 6 digits instead of 18.
    ASSERT_EQ(RiDriverSetControl(ps, RI_CONTROL_PS_GREY, &grey), 0u);
    beginPage(3, 2);
    Bytes white(9, 255);
    ASSERT_EQ(RiDriverScanRGBNat8(ps, 0, white.data()), 0u);
    ASSERT_EQ(RiDriverScanRGBNat8(ps, 1, white.data()), 0u);
    text = endPage();
    EXPECT_NE(text.find("grey_image\nffffff\nffffff\ngrestore\n"), std::string::npos) << text;
}

// Left as it stands, the title's ")" would close the PostScript string and let "show" run as an
// operator, and its line break would put %%EOF at the start of a line, where it reads as the end
// of the document.
TEST_F(EpsTest, TitleIsEscaped) {
    setTitle("a) show (x\\ \n%%EOF");
    // The two modes place the title differently: EPS in the %%Title comment, a page in a string
    // drawn through charpath. Both must escape brackets and backslash, and turn the line break
    // into \012.
    for (bool eps : {true, false}) {
        setEps(eps);
        beginPage(10, 10);
        std::string text = endPage();
        EXPECT_EQ(text.find("a) show"), std::string::npos);
        EXPECT_EQ(text.find("\n%%EOF"), std::string::npos);
        if (eps) EXPECT_NE(text.find("%%Title: a\\) show \\(x\\\\ \\012%%EOF\n"), std::string::npos) << text;
        else EXPECT_NE(text.find("( a\\) show \\(x\\\\ \\012%%EOF ) true charpath"), std::string::npos) << text;
    }
    setTitle(nullptr);
}

TEST_F(EpsTest, CreatorAndTitleLines) {
    setEps(true);
    setTitle(nullptr);
    // With no creator set, the user name is the fallback, so it has to be absent for "(Unknown)"
    // to appear.
    unsetenv("USER");
    beginPage(4, 4);
    std::string text = endPage();
    EXPECT_NE(text.find("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 4 4\n%%Creator: (Unknown)\n"
                        "%%Title: (No title)\n%%EndComments\n"),
              std::string::npos)
        << text;
    RtData creator = makeString("quarn tests");
    ASSERT_EQ(RiDriverSetControl(ps, RI_CONTROL_PS_CREATOR, &creator), 0u);
    beginPage(4, 4);
    text = endPage();
    EXPECT_NE(text.find("%%Creator: quarn tests\n"), std::string::npos);
    // A user name with a line break stays one comment line.
    RtData creatorNull = makeString(nullptr);
    // A null creator removes the one set above and brings the user name back into use.
    ASSERT_EQ(RiDriverSetControl(ps, RI_CONTROL_PS_CREATOR, &creatorNull), 0u);
    setenv("USER", "me\nshowpage", 1);
    beginPage(4, 4);
    text = endPage();
    EXPECT_NE(text.find("%%Creator: me\\012showpage\n%%Title:"), std::string::npos) << text;
    unsetenv("USER");
}

// Makes the calls itself instead of using beginPage, because the background and clear must fall
// between the start of the display and the start of the image.
TEST_F(EpsTest, NothingIsWrittenOutsideAPage) {
    file = fopen(path("p.ps").c_str(), "w+b");
    setFile(ps, file);
    ASSERT_EQ(RiDriverDisplayBegin(ps), 0u);
    const RtFloat bg[3] = {0.5, 0.5, 0.5};
    EXPECT_EQ(RiDriverBGColourRGBFloat(ps, bg), 0u);
    EXPECT_EQ(RiDriverClear(ps), 0u);
    ASSERT_EQ(RiDriverImageBegin(ps, 0, 4, 0, 4), 0u);
    std::string text = endPage();
    // Searching backwards from position 0 can match only at the very start, so anything written
    // before the header fails the test.
    EXPECT_EQ(text.rfind("%!PS-Adobe-3.0", 0), 0u) << text;
}

// Without a file, setting a colour and ending the image still succeed, while starting an image or
// sending a row is refused.
TEST_F(EpsTest, NothingIsWrittenWithoutAFile) {
    RtData none = makePointer(nullptr);
    ASSERT_EQ(RiDriverSetControl(ps, RI_CONTROL_DRIVER_FILE, &none), 0u);
    EXPECT_EQ(RiDriverImageBegin(ps, 0, 9, 0, 9), RI_ERR_FAILURE);
    const RtNat8 rgb[3] = {1, 2, 3};
    EXPECT_EQ(RiDriverColourRGBNat8(ps, rgb), 0u);
    Bytes row(30, 1);
    EXPECT_NE(RiDriverScanRGBNat8(ps, 0, row.data()), 0u);
    EXPECT_EQ(RiDriverImageEnd(ps), 0u);
    // The bounds 0 to 0 make an image one pixel wide, which answers RI_NOTHING even though there
    // is no file.
    EXPECT_EQ(RiDriverImageBegin(ps, 0, 0, 0, 9), RI_NOTHING);
}

// Ghostscript renders our EPS files without errors, and the box it measures
// is the %%BoundingBox line's.
TEST_F(EpsTest, GhostscriptMeasuresTheBoundingBox) {
    if (!haveTool("gs")) GTEST_SKIP() << "Ghostscript not installed";
    const unsigned seed = testSeed();
    setTitle("A (test) picture");
    struct Case {
        int w, h;
        bool grey, clear;
    } cases[] = {{40, 30, false, false}, {17, 50, true, false}, {64, 64, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        setEps(true);
        RtData grey = makeNat32(c.grey ? 1 : 0, RI_TYPE_ENUM);
        ASSERT_EQ(RiDriverSetControl(ps, RI_CONTROL_PS_GREY, &grey), 0u);
        RtData clear = makeNat32(c.clear ? 1 : 0, RI_TYPE_BOOLEAN);
        // This control is set through the kernel and not on the driver, so the test sets it back
        // to 0 after the loop.
        RiControlSet(RI_CONTROL_DRIVER_CLEAR, &clear);
        beginPage(c.w, c.h);
        if (c.clear) {
            // A background that is not white fills the clipping path: it
            // stays inside the bounding box.
            const RtFloat bg[3] = {0.5, 0.2, 0.1};
            ASSERT_EQ(RiDriverBGColourRGBFloat(ps, bg), 0u);
        }
        Bytes rgb = randomPixels(c.w, c.h, seed);
        for (int y = 0; y < c.h; ++y) ASSERT_EQ(RiDriverScanRGBNat8(ps, y, rgb.data() + (size_t)y * c.w * 3), 0u);
        // The diagonal stays 2 pixels inside the edges, so its stroke does not widen the measured
        // box.
        line(2, 2, c.w - 3, c.h - 3);
        endPage();
        std::string out;
        // The bbox device prints its measurements on standard error, hence the redirection into
        // the captured text.
        int rc = run("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=bbox '" + path("p.ps") + "' 2>&1", &out);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        // The measured box, to Ghostscript's fill precision (a fill reaching
        // an edge may cover a few thousandths of a point past it).
        size_t at = out.find("%%HiResBoundingBox:");
        ASSERT_NE(at, std::string::npos) << out;
        double box[4];
        // In a scanf format %% matches one percent sign, so four of them match the two that open
        // the line.
        ASSERT_EQ(sscanf(out.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &box[0], &box[1], &box[2], &box[3]),
                  4);
        EXPECT_NEAR(box[0], 0, 0.02);
        EXPECT_NEAR(box[1], 0, 0.02);
        EXPECT_NEAR(box[2], c.w, 0.02);
        EXPECT_NEAR(box[3], c.h, 0.02);
    }
    RtData clear = makeNat32(0, RI_TYPE_BOOLEAN);
    RiControlSet(RI_CONTROL_DRIVER_CLEAR, &clear);
    setTitle(nullptr);
}

// A page-fitted PostScript page with a title renders without errors.
TEST_F(EpsTest, GhostscriptRendersAPage) {
    if (!haveTool("gs")) GTEST_SKIP() << "Ghostscript not installed";
    setEps(false);
    setTitle("Page (1)");
    beginPage(30, 20);
    Bytes rgb = randomPixels(30, 20, 3);
    // A row is 30 pixels of 3 bytes, 90 in all.
    for (int y = 0; y < 20; ++y) ASSERT_EQ(RiDriverScanRGBNat8(ps, y, rgb.data() + (size_t)y * 90), 0u);
    line(0, 0, 29, 19);
    endPage();
    std::string out;
    EXPECT_EQ(run("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=bbox '" + path("p.ps") + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    setTitle(nullptr);
}

} // namespace
