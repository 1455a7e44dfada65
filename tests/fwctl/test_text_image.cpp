// The text-and-image widget (kind 20): its background colour as a grab of
// its window shows it, the placements of its text and bitmap statics by
// layout, null texts and bitmaps, and a widget never given either.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/fw_host.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rftextimage.h"
#include "quarnfw/rfwidgets.h"

namespace textimage {

// The top-level window; it notes the part to paint of each WM_PAINT.
class TaiHost : public fwtest::FrameworkHost {
public:
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        if (message == WN_WM_PAINT) {
            WnRect part{};
            WnGetUpdateRect(m_hWnd, &part, 0);
            paints.push_back(part);
        }
        return FrameworkHost::WindowProc(message, wParam, lParam);
    }
    std::vector<WnRect> paints;
};

// Whether the window received the message while the log ran.
bool received(WnWindow window, uint32_t message) {
    WnLoggedMessage log[512];
    const int n = WnTestMessageLogGet(window, log, 512);
    for (int i = 0; i < n && i < 512; ++i)
        if (log[i].message == message) return true;
    return false;
}

using fwtest::Box;

// What ImageMagick prints for the format on the file (trailing line end
// dropped).
std::string magick(const std::string &file, const std::string &format) {
    const std::string command = "convert '" + file + "' -format '" + format + "' info: 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

constexpr int32_t W = 160, H = 80;

class FwTextImage : public FwApplication {
protected:
    void SetUp() override {
        FwApplication::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host.CreateEx(0, nullptr, "tai host", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                  0));
        widget = new RcWidgetTextAndImage;
        ASSERT_EQ(widget->Create(&host, "text and image", 0x261), 0u);
        ASSERT_NE(window(), nullptr);
        window()->MoveWindow(0, 0, W, H);
        WnDc screen = WnGetDC(nullptr);
        ASSERT_TRUE(bitmap.Attach((WnObject)WnCreateCompatibleBitmap(screen, 20, 10)));
        WnReleaseDC(nullptr, screen);
    }
    void TearDown() override {
        delete widget;
        widget = nullptr;
        if (host.m_hWnd) host.DestroyWindow();
        bitmap.DeleteObject();
        if (!grabFile.empty()) unlink(grabFile.c_str());
        FwApplication::TearDown();
    }

    RcTextAndImage *window() const { return widget ? dynamic_cast<RcTextAndImage *>(widget->GetWindow()) : nullptr; }

    Box boxOf(WcWnd *child) const { return fwtest::boxIn(child ? child->m_hWnd : nullptr, window()->m_hWnd); }
    Box textBox() const { return boxOf(window()->TextStatic()); }
    Box imageBox() const { return boxOf(window()->ImageStatic()); }

    // The widget painted (with what the queue holds for it and its statics)
    // and grabbed into a PNG file.
    std::string grab() {
        window()->Invalidate();
        window()->UpdateWindow();
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
        grabFile = testing::TempDir() + "tai_grab_" + std::to_string(getpid()) + ".png";
        EXPECT_TRUE(WnTestGrabWindowToPng(window()->m_hWnd, grabFile.c_str()));
        return grabFile;
    }

    TaiHost host;
    RcWidgetTextAndImage *widget = nullptr;
    WcBitmap bitmap;   // 20 by 10
    std::string grabFile;
};

// The background (1, 0.5, 0) paints red 255, green 127, blue 0, also under
// the text static, whose own background is transparent.
TEST_F(FwTextImage, BackgroundColourIsPaintedBehindTheText) {
    double orange[3] = {1.0, 0.5, 0.0};
    ASSERT_EQ(widget->SetBackgroundColour(orange), 0u);
    ASSERT_EQ(widget->SetText("Oak"), 0u);
    ASSERT_EQ(textBox(), (Box{0, 0, W, H / 2}));   // the text static covers (2, 2)
    const std::string file = grab();
    EXPECT_EQ(magick(file, "%[pixel:p{2,2}]"), "srgb(255,127,0)");
    EXPECT_EQ(window()->BackgroundColour(), WN_RGB(255, 127, 0));
}

// The default layout: the text fills the upper half with centred text, the
// bitmap takes its own size centred in the lower half.
TEST_F(FwTextImage, DefaultLayoutPutsTheTextAboveTheCentredBitmap) {
    EXPECT_EQ(window()->Layout(), 0x25u);
    ASSERT_EQ(widget->SetText("Oak"), 0u);
    ASSERT_EQ(widget->SetBitmap(&bitmap), 0u);
    ASSERT_EQ(widget->SetLayout(0x25), 0u);
    EXPECT_EQ(textBox(), (Box{0, 0, W, H / 2}));
    EXPECT_TRUE(window()->TextStatic()->GetStyle() & WN_SS_CENTER);
    EXPECT_EQ(imageBox(), (Box{(W - 20) / 2, H / 2 + (H / 2 - 10) / 2, 20, 10}));
    EXPECT_EQ(window()->ImageStatic()->GetDlgCtrlID(), (int)RC_TAI_STATIC_ID);
    EXPECT_TRUE(window()->ImageStatic()->GetStyle() & WN_WS_VISIBLE);
}

// The other layouts: text only (0x10, also with 0x08), image only, side by
// side with the image first, cells filled without bit 0x04.
TEST_F(FwTextImage, LayoutsPlaceTheStatics) {
    ASSERT_EQ(widget->SetText("Oak"), 0u);
    ASSERT_EQ(widget->SetBitmap(&bitmap), 0u);
    const Box none{0, 0, 0, 0};
    struct Case {
        unsigned layout;
        Box text, image;
        bool centred;
    } cases[] = {
        {0x10, {0, 0, W, H}, none, false},
        {0x18, {0, 0, W, H}, none, false},
        {0x30, {0, 0, W, H}, none, true},
        {0x08, none, {0, 0, W, H}, false},
        {0x0C, none, {(W - 20) / 2, (H - 10) / 2, 20, 10}, false},
        {0x01, {0, 0, W, H / 2}, {0, H / 2, W, H / 2}, false},
        {0x03, {0, H / 2, W, H / 2}, {0, 0, W, H / 2}, false},
        {0x02, {W / 2, 0, W / 2, H}, {0, 0, W / 2, H}, false},
        {0x04, {0, 0, W / 2, H}, {W / 2 + (W / 2 - 20) / 2, (H - 10) / 2, 20, 10}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout);
        ASSERT_EQ(widget->SetLayout(c.layout), 0u);
        EXPECT_EQ(textBox(), c.text);
        EXPECT_EQ(imageBox(), c.image);
        EXPECT_EQ((window()->TextStatic()->GetStyle() & WN_SS_CENTER) != 0, c.centred);
    }
}

// A null text or bitmap makes nothing on a new widget and changes nothing
// on one that shows a text and a bitmap.
TEST_F(FwTextImage, NullTextOrBitmapChangesNothing) {
    ASSERT_EQ(widget->SetText(nullptr), 0u);
    ASSERT_EQ(widget->SetBitmap(nullptr), 0u);
    EXPECT_FALSE(window()->IsInitialised());
    EXPECT_EQ(window()->TextStatic(), nullptr);

    ASSERT_EQ(widget->SetText("Oak"), 0u);
    ASSERT_EQ(widget->SetBitmap(&bitmap), 0u);
    const WnResult shown = window()->ImageStatic()->SendMessage(WN_STM_GETIMAGE, WN_IMAGE_BITMAP, 0);
    ASSERT_NE(shown, 0);
    const Box text = textBox(), image = imageBox();
    ASSERT_EQ(widget->SetText(nullptr), 0u);
    ASSERT_EQ(widget->SetBitmap(nullptr), 0u);
    WcString now;
    window()->TextStatic()->GetWindowText(now);
    EXPECT_STREQ(now.GetString(), "Oak");
    EXPECT_EQ(window()->ImageStatic()->SendMessage(WN_STM_GETIMAGE, WN_IMAGE_BITMAP, 0), shown);
    EXPECT_EQ(textBox(), text);
    EXPECT_EQ(imageBox(), image);
}

// A widget never given a text or a bitmap has no statics and paints only
// its background, also after layout changes and a resize.
TEST_F(FwTextImage, WithoutTextOrBitmapOnlyTheBackgroundShows) {
    double teal[3] = {0.0, 0.5, 0.5};
    ASSERT_EQ(widget->SetBackgroundColour(teal), 0u);
    for (unsigned layout : {0x01u, 0x10u, 0x08u, 0x25u}) ASSERT_EQ(widget->SetLayout(layout), 0u);
    window()->MoveWindow(0, 0, W + 10, H + 10);
    EXPECT_FALSE(window()->IsInitialised());
    EXPECT_EQ(window()->GetDlgItem((int)RC_TAI_STATIC_ID), nullptr);
    const std::string file = grab();
    EXPECT_EQ(magick(file, "%k"), "1");   // one colour
    EXPECT_EQ(magick(file, "%[pixel:p{2,2}]"), "srgb(0,127,127)");
}

// A new text repaints what lay behind the old one at once: the text's
// rectangle of the top-level window, then every window in the top-level
// window, also one far from the text.
TEST_F(FwTextImage, NewTextRepaintsWhatLayBehindIt) {
    window()->MoveWindow(20, 30, W, H);
    WnWindow far = WnCreateWindow(0, "STATIC", "far", WN_WS_CHILD | WN_WS_VISIBLE, 250, 150, 40, 20, host.m_hWnd,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(far, nullptr);
    ASSERT_EQ(widget->SetText("Oak"), 0u);
    const WnRect behind = window()->TextRepaintRect();
    EXPECT_EQ(behind.left, 20);
    EXPECT_EQ(behind.top, 30);
    EXPECT_EQ(behind.right - behind.left, W);
    EXPECT_EQ(behind.bottom - behind.top, H / 2);
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
    host.UpdateWindow();
    host.paints.clear();

    WnTestMessageLogStart();
    ASSERT_EQ(widget->SetText("Polished walnut"), 0u);
    WnTestMessageLogStop();
    WcString now;
    window()->TextStatic()->GetWindowText(now);
    EXPECT_STREQ(now.GetString(), "Polished walnut");
    ASSERT_EQ(host.paints.size(), 1u);
    EXPECT_EQ(host.paints[0].left, behind.left);
    EXPECT_EQ(host.paints[0].top, behind.top);
    EXPECT_EQ(host.paints[0].right, behind.right);
    EXPECT_EQ(host.paints[0].bottom, behind.bottom);
    EXPECT_TRUE(received(host.m_hWnd, WN_WM_ERASEBKGND));
    EXPECT_TRUE(received(window()->m_hWnd, WN_WM_PAINT));
    EXPECT_TRUE(received(far, WN_WM_PAINT));
    WnRect pending{};
    EXPECT_FALSE(WnGetUpdateRect(host.m_hWnd, &pending, 0));
    WnDestroyWindow(far);
}

}   // namespace textimage
