// A window's tool-tip control (the messages it gets) and its background
// picture: a BMP file that ImageMagick writes painted pixel for pixel as
// ImageMagick reads it, rows padded to 4 bytes, the paint clipped to the
// area the window had when the background was made, and files of other
// kinds or crafted sizes refused without reading past the picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "quarnfw/rftooltip.h"
#include "quarnwincls.h"

namespace tooltiptest {

constexpr uint32_t BACKDROP = 0x204060; // 0x00RRGGBB as read back

// Messages the stand-in control got: (message, wParam, text of a tool record).
struct Received {
    uint32_t message;
    WnWParam wParam;
    std::string text;
    WnWindow toolWindow;
    uintptr_t toolId;
};
std::vector<Received> received;

// The classic tool record, as the control reads it.
struct ToolRecord {
    uint32_t size, flags;
    WnWindow window;
    uintptr_t id;
    WnRect rect;
    WnInstance instance;
    char *text;
    WnLParam lParam;
};

// A tool-tip control standing in where the window layer has none: records
// its messages and refuses a tool without text.
WnResult standInToolTip(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message >= WN_WM_USER && message < WN_WM_USER + 0x40) {
        Received r{message, wParam, "", nullptr, 0};
        if (message == WN_WM_USER + 4 || message == WN_WM_USER + 12) {
            const ToolRecord *tool = (const ToolRecord *)lParam;
            r.text = tool->text ? tool->text : "";
            r.toolWindow = tool->window;
            r.toolId = tool->id;
            if (message == WN_WM_USER + 4 && !tool->text) return 0;
        }
        received.push_back(r);
        return 1;
    }
    return WnDefWindowProc(window, message, wParam, lParam);
}

std::string tempPath(const char *name) {
    return std::string(::testing::TempDir()) + "tooltip_background_" + std::to_string(getpid()) + "_" + name;
}

void writeFile(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

void put32(std::vector<unsigned char> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(v >> 8 * i);
}

// A BMP file of width by height pixels (bottom-up, rows padded to 4
// bytes), pixel (x, y) from the top given by colour(x, y) as 0x00RRGGBB.
std::vector<unsigned char> bmpBytes(int width, int height, uint32_t (*colour)(int, int), int bits = 24,
                                    int compression = 0) {
    const size_t stride = ((size_t)width * 3 + 3) & ~(size_t)3;
    std::vector<unsigned char> b(54 + stride * height, 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 2, (uint32_t)b.size());
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, (uint32_t)width);
    put32(b, 22, (uint32_t)height);
    b[26] = 1;
    b[28] = (unsigned char)bits;
    put32(b, 30, (uint32_t)compression);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            unsigned char *p = &b[54 + (size_t)(height - 1 - y) * stride + 3 * x];
            p[0] = c & 0xFF, p[1] = c >> 8 & 0xFF, p[2] = c >> 16 & 0xFF;
        }
    return b;
}

class ToolTipBackground : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window.CreateEx(0, nullptr, "pictured", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 12, 8, nullptr, 0));
    }
    void TearDown() override { window.DestroyWindow(); }
    // The client area filled with the backdrop, the whole of it invalid.
    void backdrop() {
        WnDc dc = WnGetDC(window.m_hWnd);
        WnBrush brush = WnCreateSolidBrush(0x604020);
        WnRect all{0, 0, 100, 100};
        WnFillRect(dc, &all, brush);
        WnDeleteObject(brush);
        WnReleaseDC(window.m_hWnd, dc);
        WnInvalidateRect(window.m_hWnd, nullptr, 0);
    }
    std::vector<uint32_t> surface(int width, int height) {
        std::vector<uint32_t> pixels((size_t)width * height);
        EXPECT_TRUE(WnTestReadSurface(window.m_hWnd, 0, 0, width, height, pixels.data()));
        for (uint32_t &p : pixels) p &= 0xFFFFFF;
        return pixels;
    }
    WcWnd window;
};

TEST_F(ToolTipBackground, TheToolTipControlGetsItsToolsTextsAndActivation) {
    WnWindowClass existing{};
    const bool standIn = !WnGetClassInfo(nullptr, "tooltips_class32", &existing);
    if (standIn) {
        WnWindowClass c{};
        c.proc = standInToolTip;
        c.className = "tooltips_class32";
        ASSERT_NE(WnRegisterClass(&c), 0);
    }
    WcWnd child;
    ASSERT_TRUE(child.CreateEx(0, nullptr, "child", WN_WS_CHILD | WN_WS_VISIBLE, 1, 1, 5, 5, window.m_hWnd, 7));
    received.clear();
    {
        RcToolTip tip;
        EXPECT_EQ(tip.ToolTipGetWindow(), nullptr);
        EXPECT_EQ(tip.ToolTipIsActive(), 1);
        EXPECT_EQ(tip.ToolTipAddTool(&child, "no control"), 0x40000002u);
        EXPECT_EQ(tip.ToolTipUpdateText(&child, "no control"), 0x40000002u);
        EXPECT_EQ(tip.ToolTipCreate(nullptr), 0x40000002u);
        ASSERT_EQ(tip.ToolTipCreate(&window), 0u);
        ASSERT_NE(tip.ToolTipGetWindow(), nullptr);
        EXPECT_EQ(tip.ToolTipGetWindow()->GetStyle() & 1u, 1u); // always tip
        EXPECT_EQ(tip.ToolTipAddTool(&child, "Tip text"), 0u);
        EXPECT_EQ(tip.ToolTipUpdateText(&child, "New text"), 0u);
        EXPECT_EQ(tip.ToolTipActivate(0), 0u);
        EXPECT_EQ(tip.ToolTipIsActive(), 0);
        if (standIn) {
            EXPECT_EQ(tip.ToolTipAddTool(&child, nullptr), 0x40000002u); // refused by the control
            ASSERT_EQ(received.size(), 4u);
            struct Expected {
                uint32_t message;
                WnWParam wParam;
                const char *text;
            } expected[] = {{0x401, 1, ""}, {0x404, 0, "Tip text"}, {0x40C, 0, "New text"}, {0x401, 0, ""}};
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(received[i].message, expected[i].message) << i;
                EXPECT_EQ(received[i].wParam, expected[i].wParam) << i;
                EXPECT_EQ(received[i].text, expected[i].text) << i;
            }
            EXPECT_EQ(received[1].toolWindow, window.m_hWnd);
            EXPECT_EQ(received[1].toolId, (uintptr_t)child.m_hWnd);
        }
        WnWindow first = tip.ToolTipGetWindow()->m_hWnd;
        ASSERT_EQ(tip.ToolTipCreate(&window), 0u); // a new control replaces the old
        EXPECT_FALSE(WnIsWindow(first));
        WnWindow second = tip.ToolTipGetWindow()->m_hWnd;
        EXPECT_EQ(tip.ToolTipReset(), 0u);
        EXPECT_EQ(tip.ToolTipGetWindow(), nullptr);
        EXPECT_FALSE(WnIsWindow(second));
        ASSERT_EQ(tip.ToolTipCreate(&window), 0u);
        second = tip.ToolTipGetWindow()->m_hWnd;
        // the destructor destroys the control
        child.DestroyWindow();
        received.clear();
        (void)second;
    }
    if (standIn) WnUnregisterClass("tooltips_class32", nullptr);
}

TEST_F(ToolTipBackground, AnImageMagickPictureIsPaintedPixelForPixel) {
    const std::string bmp = tempPath("im.bmp");
    const std::string command = "convert -size 7x5 xc:'rgb(10,200,30)' -fill 'rgb(250,20,90)' -draw 'point 1,0' "
                                "-draw 'point 6,4' -fill 'rgb(0,0,255)' -draw 'rectangle 2,1 4,3' "
                                "-type TrueColor BMP3:'" + bmp + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // ImageMagick's own reading of the file, pixel by pixel.
    std::vector<uint32_t> expected(35, 0);
    FILE *text = popen(("convert '" + bmp + "' -depth 8 txt:-").c_str(), "r");
    ASSERT_NE(text, nullptr);
    char line[256];
    int seen = 0;
    while (fgets(line, sizeof line, text)) {
        int x, y;
        unsigned r, g, b;
        if (std::sscanf(line, "%d,%d: (%u,%u,%u", &x, &y, &r, &g, &b) == 5 && x < 7 && y < 5) {
            expected[(size_t)y * 7 + x] = r << 16 | g << 8 | b;
            ++seen;
        }
    }
    pclose(text);
    ASSERT_EQ(seen, 35);

    backdrop();
    RcBackground *background = nullptr;
    ASSERT_EQ(RfBackgroundCreate(&background, window.m_hWnd, bmp.c_str()), 0u);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->IsLoaded(), 1);
    EXPECT_EQ(background->Width(), 7);
    EXPECT_EQ(background->AreaWidth(), 12);
    RfBackgroundPaint(&background, window.m_hWnd);
    const std::vector<uint32_t> painted = surface(12, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(painted[(size_t)y * 12 + x], x < 7 && y < 5 ? expected[(size_t)y * 7 + x] : BACKDROP)
                << x << "," << y;
    RfBackgroundDestroy(&background);
    EXPECT_EQ(background, nullptr);
    std::remove(bmp.c_str());
}

TEST_F(ToolTipBackground, PaddedRowsAreaAndRefusedFiles) {
    // A 3-pixel-wide picture has rows of 12 bytes; the window grows after
    // the background is made, and the paint stays inside the former size.
    auto colour = [](int x, int y) -> uint32_t { return (uint32_t)(0x10 * (x + 1)) << 16 | (uint32_t)(0x20 * (y + 1)); };
    std::vector<unsigned char> bytes = bmpBytes(3, 20, colour);
    ASSERT_EQ(bytes.size(), 54u + 12 * 20);
    // Data beyond the rows (the file's size counts it) is not read.
    bytes.resize(bytes.size() + 4096, 0xEE);
    put32(bytes, 2, (uint32_t)bytes.size());
    const std::string path = tempPath("narrow.bmp");
    writeFile(path, bytes);
    RcBackground *background = nullptr;
    ASSERT_EQ(RfBackgroundCreate(&background, window.m_hWnd, path.c_str()), 0u);
    EXPECT_EQ(background->AreaHeight(), 8);
    ASSERT_TRUE(window.MoveWindow(0, 0, 16, 24));
    backdrop();
    RfBackgroundPaint(&background, window.m_hWnd);
    const std::vector<uint32_t> painted = surface(16, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(painted[(size_t)y * 16 + x], x < 3 && y < 8 ? colour(x, y) : BACKDROP) << x << "," << y;
    RfBackgroundDestroy(&background);

    // Files that are refused: the background holds no picture and paints
    // nothing.
    auto truncated = bmpBytes(4, 4, colour);
    truncated.resize(truncated.size() - 1);
    auto farOffset = bmpBytes(2, 2, colour);
    put32(farOffset, 10, 0x7FFFFFF0);
    auto huge = bmpBytes(2, 2, colour);
    put32(huge, 18, 0x40000000);
    auto giantRows = bmpBytes(2, 2, colour);
    put32(giantRows, 22, 30000);
    auto shortHeader = bmpBytes(2, 2, colour);
    shortHeader.resize(40);
    auto notBmp = bmpBytes(2, 2, colour);
    notBmp[0] = 'X';
    auto zeroWidth = bmpBytes(2, 2, colour);
    put32(zeroWidth, 18, 0);
    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"8 bits per pixel", bmpBytes(4, 4, colour, 8)},
        {"RLE compression", bmpBytes(4, 4, colour, 8, 1)},
        {"24 bits with RLE compression", bmpBytes(4, 4, colour, 24, 1)},
        {"a pixel row missing its last byte", truncated},
        {"a pixel offset beyond the file", farOffset},
        {"a width beyond the limit", huge},
        {"more rows than the file holds", giantRows},
        {"a header cut short", shortHeader},
        {"no BMP signature", notBmp},
        {"a zero width", zeroWidth},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.bytes);
        backdrop();
        EXPECT_EQ(RfBackgroundCreate(&background, window.m_hWnd, path.c_str()), 0x40000002u);
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(background->IsLoaded(), 0);
        EXPECT_EQ(background->Picture(), nullptr);
        RfBackgroundPaint(&background, window.m_hWnd);
        EXPECT_EQ(surface(16, 24), std::vector<uint32_t>(16 * 24, BACKDROP));
        RfBackgroundDestroy(&background);
    }
    EXPECT_EQ(RfBackgroundCreate(&background, window.m_hWnd, (path + ".missing").c_str()), 0x40000002u);
    RfBackgroundDestroy(&background);
    EXPECT_EQ(RfBackgroundCreate(nullptr, window.m_hWnd, path.c_str()), 0x40000002u);
    std::remove(path.c_str());
}

} // namespace tooltiptest

// Fontconfig (under the off-screen widgets) keeps its caches for the life of
// the process; they are not ours.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
