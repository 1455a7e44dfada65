// The framework's small controls: the text static (shortened text, grey
// disabled text, the pop-up with the whole text), the generic statics and
// their factory (link statics open only web addresses), and the name edit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwindows.h"

namespace fwstatics {

// A top-level framework window that counts the name changes broadcast to it
// and the update messages its children send.
class StaticsHost : public WcWnd, public RcMsgMap {
public:
    WcWnd *Window() override { return this; }
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override {
        if (code == 2) changed.push_back(entity);
        return 0;
    }
    RtStatus RFM_UpdateMessage(uint32_t a, intptr_t b) override {
        updates.push_back({a, b});
        return 0;
    }
    std::vector<RtEntity *> changed;
    std::vector<std::pair<uint32_t, intptr_t>> updates;

    WnResult OnFrameworkMessage(WnWParam wp, WnLParam lp) { return RFM_MsgMapTranslate(wp, lp); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(StaticsHost, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
WC_END_MESSAGE_MAP()

struct StaticsDialog : RcDialogWindow {};

std::vector<std::string> openedTargets;

int recordOpen(const char *target, void *) {
    openedTargets.push_back(target);
    return 1;
}

class FwStatics : public FwApplication {
protected:
    void SetUp() override {
        FwApplication::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 400, 200, nullptr, 0));
        dialog.SetWindow(&host);
        ASSERT_EQ(RfApp()->AddDialog(&dialog), 0u);
        ASSERT_TRUE(appFont.CreateFont(-13, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Sans"));
        previousFont = RfApp()->SetFont(&appFont);
        font = (WnFont)appFont.m_hObject;
        openedTargets.clear();
        WnTestSetShellOpenHook(recordOpen, nullptr);
    }
    void TearDown() override {
        WnTestSetShellOpenHook(nullptr, nullptr);
        if (RfApp()) {
            RfApp()->DialogWindowDestroyed(&dialog);
            RfApp()->SetFont(previousFont);
        }
        host.DestroyWindow();
        FwApplication::TearDown();
    }
    // A static child of the host with the text, at (10, 10) and width by 20.
    void place(RcStatic &control, const char *text, int32_t width, uint32_t style = 0) {
        ASSERT_TRUE(control.Create(nullptr, text, WN_WS_VISIBLE | style, WnRect{10, 10, 10 + width, 30}, &host, 7));
    }
    int32_t widthOf(const std::string &text) {
        WnDc dc = WnGetDC(host.m_hWnd);
        WnObject old = WnSelectObject(dc, font);
        WnSize size{0, 0};
        WnGetTextExtentPoint32(dc, text.c_str(), (int)text.size(), &size);
        WnSelectObject(dc, old);
        WnReleaseDC(host.m_hWnd, dc);
        return size.cx;
    }
    static std::vector<uint32_t> painted(WcWnd &control) {
        control.Invalidate();
        control.UpdateWindow();
        WnRect client{};
        control.GetClientRect(&client);
        std::vector<uint32_t> pixels((size_t)client.right * client.bottom);
        EXPECT_TRUE(WnTestReadSurface(control.m_hWnd, 0, 0, client.right, client.bottom, pixels.data()));
        for (uint32_t &p : pixels) p &= 0xFFFFFF;
        return pixels;
    }
    StaticsHost host;
    StaticsDialog dialog;
    WcFont appFont;
    WcFont *previousFont = nullptr;
    WnFont font = nullptr;
};

// A text that fits is shown whole; a longer one becomes the longest prefix
// that fits with "..." after it (drawn exactly as that text would be); when
// no character fits only "..." is left.
TEST_F(FwStatics, ShortensTextToTheLongestPrefixThatFitsWithEllipsis) {
    const std::string longText = "Polished oak veneer with dark stain";
    const int32_t width = widthOf(longText) / 2;
    struct Case {
        const char *text;
        int32_t width;
    } cases[] = {{"Oak", width}, {longText.c_str(), width}, {longText.c_str(), widthOf("...") + 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
        RcStatic control(font);
        ASSERT_NO_FATAL_FAILURE(place(control, c.text, c.width));
        const std::string shown = control.ShownText();
        const std::string whole = c.text;
        if (widthOf(whole) <= c.width) {
            EXPECT_EQ(shown, whole);
            continue;
        }
        ASSERT_GE(shown.size(), 3u);
        ASSERT_EQ(shown.substr(shown.size() - 3), "...");
        const std::string prefix = shown.substr(0, shown.size() - 3);
        ASSERT_EQ(whole.compare(0, prefix.size(), prefix), 0) << shown;
        EXPECT_LE(widthOf(shown), c.width);
        EXPECT_GT(widthOf(whole.substr(0, prefix.size() + 1) + "..."), c.width);
        // What is painted is that text.
        RcStatic reference(font);
        reference.Create(nullptr, shown.c_str(), WN_WS_VISIBLE, WnRect{10, 40, 10 + c.width, 60}, &host, 8);
        EXPECT_EQ(painted(control), painted(reference));
    }
    RcStatic tiny(font);
    ASSERT_NO_FATAL_FAILURE(place(tiny, "Oak", 2));
    EXPECT_EQ(tiny.ShownText(), "...");
}

// A new text is painted without anyone invalidating the static: setting it
// repaints, as the system's statics do (a relabelled row kept showing its
// old text).
TEST_F(FwStatics, ANewTextIsPaintedAtOnce) {
    RcStatic control(font), reference(font);
    ASSERT_NO_FATAL_FAILURE(place(control, "Width", 80));
    ASSERT_TRUE(reference.Create(nullptr, "Radius", WN_WS_VISIBLE, WnRect{10, 40, 90, 60}, &host, 8));
    const std::vector<uint32_t> expected = painted(reference);
    control.UpdateWindow();
    control.SetWindowText("Radius");
    control.UpdateWindow();
    WnRect client{};
    control.GetClientRect(&client);
    std::vector<uint32_t> pixels((size_t)client.right * client.bottom);
    ASSERT_TRUE(WnTestReadSurface(control.m_hWnd, 0, 0, client.right, client.bottom, pixels.data()));
    for (uint32_t &p : pixels) p &= 0xFFFFFF;
    EXPECT_EQ(pixels, expected);
}

// A disabled static draws its text in grey 0x666666; an enabled one does not.
TEST_F(FwStatics, DisabledTextIsGrey) {
    RcStatic control(font);
    ASSERT_NO_FATAL_FAILURE(place(control, "HHHH LLLL", 120));
    auto greyPixels = [&] {
        int n = 0;
        for (uint32_t p : painted(control)) n += p == RC_STATIC_DISABLEDTEXT;
        return n;
    };
    EXPECT_EQ(greyPixels(), 0);
    control.EnableWindow(false);
    EXPECT_GT(greyPixels(), 5);
}

// Moving over a shortened text opens a bordered pop-up with the whole text
// over the static, which closes when the pointer leaves it; a text that fits
// opens no pop-up window.
TEST_F(FwStatics, PopupShowsTheWholeTextOfAShortenedStaticOnly) {
    const std::string longText = "Polished oak veneer with dark stain";
    RcStatic shortened(font), fitting(font);
    ASSERT_NO_FATAL_FAILURE(place(shortened, longText.c_str(), widthOf(longText) / 2));
    ASSERT_TRUE(fitting.Create(nullptr, "Oak", WN_WS_VISIBLE, WnRect{10, 50, 200, 70}, &host, 9));

    fitting.SendMessage(WN_WM_MOUSEMOVE, 0, WN_MAKELPARAM(3, 3));
    ASSERT_NE(fitting.GetPopup(), nullptr);
    EXPECT_EQ(fitting.GetPopup()->m_hWnd, nullptr);

    shortened.SendMessage(WN_WM_MOUSEMOVE, 0, WN_MAKELPARAM(3, 3));
    ASSERT_TRUE(shortened.GetPopup() && shortened.GetPopup()->m_hWnd);
    RcStaticPopup *popup = shortened.GetPopup();
    WcString text;
    popup->GetWindowText(text);
    EXPECT_STREQ(text.GetString(), longText.c_str());
    EXPECT_TRUE(popup->GetStyle() & WN_WS_BORDER);
    EXPECT_EQ(popup->GetOwner(), &shortened);
    EXPECT_EQ(popup->GetDlgCtrlID(), (int)RC_STATIC_POPUPID);
    WnRect where{};
    popup->GetWindowRect(&where);
    WnRect owner{};
    shortened.GetWindowRect(&owner);
    EXPECT_EQ(where.left, owner.left);
    EXPECT_EQ(where.top, owner.top);
    EXPECT_EQ(where.right - where.left, widthOf(longText) + 5);
    EXPECT_EQ(WnGetCapture(), popup->m_hWnd);

    const WnWindow popupWindow = popup->m_hWnd;
    popup->SendMessage(WN_WM_MOUSEMOVE, 0, WN_MAKELPARAM(-4, -4));
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
    EXPECT_EQ(shortened.GetPopup(), nullptr);
    EXPECT_NE(WnGetCapture(), popupWindow);
}

// The factory: the window style of each caption type with SS_NOTIFY, links
// for types 7 and 8, the application font on text types, control ids from a
// counter; null for a null parent or a type outside 0 to 10.
TEST_F(FwStatics, FactoryMakesTheStaticOfEachCaptionType) {
    const uint32_t styles[] = {0x5000020E, 0x50000000, 0x50000001, 0x50000000, 0x50000001, 0x50000000,
                               0x50000001, 0x50000100, 0x50000101, 0x50000100, 0x50000101};
    int previousId = -1;
    for (int type = 0; type <= 10; ++type) {
        SCOPED_TRACE(type);
        RcGenStatic *control = RfCreateGenStatic(&host, "caption", nullptr, type);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetStyle(), styles[type] | 0x100);
        EXPECT_EQ(control->IsHyperlink(), type == 7 || type == 8);
        EXPECT_EQ((WnFont)control->SendMessage(WN_WM_GETFONT), type == 0 ? nullptr : font);
        if (previousId >= 0) EXPECT_EQ(control->GetDlgCtrlID(), previousId + 1);
        previousId = control->GetDlgCtrlID();
        delete control;
    }
    EXPECT_EQ(RfCreateGenStatic(&host, "caption", nullptr, 11), nullptr);
    EXPECT_EQ(RfCreateGenStatic(&host, "caption", nullptr, -1), nullptr);
    EXPECT_EQ(RfCreateGenStatic(nullptr, "caption", nullptr, 1), nullptr);
}

// The host's callback handler answers a generic static's colour request
// first: its brush paints the static; answering 0 leaves the usual face.
TEST_F(FwStatics, HostBrushColoursAGenericStatic) {
    struct Handler : RcCallBackHandler {
        WnBrush brush = nullptr;
        std::vector<int32_t> types;
        intptr_t ProcessWindowsMessage(int32_t type, uintptr_t dc, intptr_t window) override {
            types.push_back(type);
            EXPECT_NE(dc, 0u);
            EXPECT_NE(window, 0);
            return (intptr_t)brush;
        }
    } handler;
    WnBrush green = WnCreateSolidBrush(0x00FF00);
    handler.brush = green;
    RcCallBackHandler *previous = RfApp()->SetCallBackHandler(&handler);
    RcGenStatic *control = RfCreateGenStatic(&host, "", nullptr, 1);
    ASSERT_NE(control, nullptr);
    control->MoveWindow(10, 10, 40, 20);
    // The control is drawn by the layer's widget: grab that.
    auto grabbed = [&] {
        control->Invalidate();
        control->UpdateWindow();
        std::vector<uint32_t> pixels(40 * 20);
        EXPECT_TRUE(WnTestGrabWindow(control->m_hWnd, 40, 20, pixels.data()));
        return pixels[10 * 40 + 20] & 0xFFFFFF;
    };
    EXPECT_EQ(grabbed(), 0x00FF00u);
    ASSERT_FALSE(handler.types.empty());
    EXPECT_EQ(handler.types.back(), 6);   // a static's colour type
    handler.brush = nullptr;
    EXPECT_NE(grabbed(), 0x00FF00u);
    delete control;
    RfApp()->SetCallBackHandler(previous);
    WnDeleteObject(green);
}

// The factory's image static (type 0) shows the bitmap it is given, centred
// in the control, and keeps it after the caller's bitmap is gone.
TEST_F(FwStatics, FactoryImageStaticShowsItsBitmapCentred) {
    constexpr int imageW = 16, imageH = 8, controlW = 40, controlH = 20;
    constexpr uint32_t left = 0xFF0000u, right = 0x0000FFu;
    WcBitmap bitmap;
    {
        WnDc screen = WnGetDC(nullptr);
        WnDc dc = WnCreateCompatibleDC(screen);
        ASSERT_TRUE(bitmap.Attach(WnCreateCompatibleBitmap(screen, imageW, imageH)));
        WnReleaseDC(nullptr, screen);
        WnObject old = WnSelectObject(dc, bitmap.m_hObject);
        WnBrush red = WnCreateSolidBrush(WN_RGB(255, 0, 0)), blue = WnCreateSolidBrush(WN_RGB(0, 0, 255));
        const WnRect halves[2] = {{0, 0, imageW / 2, imageH}, {imageW / 2, 0, imageW, imageH}};
        WnFillRect(dc, &halves[0], red);
        WnFillRect(dc, &halves[1], blue);
        WnSelectObject(dc, old);
        WnDeleteObject(red);
        WnDeleteObject(blue);
        WnDeleteDC(dc);
    }
    RcGenStatic *control = RfCreateGenStatic(&host, "", &bitmap, 0);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ((WnObject)control->SendMessage(WN_STM_GETIMAGE, WN_IMAGE_BITMAP), bitmap.m_hObject);
    control->MoveWindow(10, 10, controlW, controlH);
    bitmap.DeleteObject();
    control->Invalidate();
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
    std::vector<uint32_t> pixels((size_t)controlW * controlH);
    ASSERT_TRUE(WnTestGrabWindow(control->m_hWnd, controlW, controlH, pixels.data()));
    const uint32_t background = pixels[0] & 0xFFFFFF;
    EXPECT_NE(background, left);
    EXPECT_NE(background, right);
    const int x0 = (controlW - imageW) / 2, y0 = (controlH - imageH) / 2;
    int wrong = 0;
    for (int y = 0; y < controlH; ++y)
        for (int x = 0; x < controlW; ++x) {
            const bool inside = x >= x0 && x < x0 + imageW && y >= y0 && y < y0 + imageH;
            const uint32_t want = !inside ? background : x - x0 < imageW / 2 ? left : right;
            if ((pixels[(size_t)y * controlW + x] & 0xFFFFFF) != want && wrong++ == 0)
                ADD_FAILURE() << "at (" << x << ", " << y << ")";
        }
    EXPECT_EQ(wrong, 0);
    delete control;
}

// A click on a link static opens its text through the desktop only when it
// is a plain http or https address; no file is written. A plain caption
// static opens nothing.
TEST_F(FwStatics, LinkOpensOnlyWebAddresses) {
    struct Case {
        const char *text;
        int type;
        bool opened;
    } cases[] = {
        {"https://example.org/page?x=1", 7, true},
        {"HTTP://example.org", 8, true},
        {"https://example.org\r\nIconFile=C:\\x.exe", 7, false},
        {"http://example.org\tx", 7, false},
        {"file:///C:/Windows/System32/calc.exe", 7, false},
        {"C:\\tools\\run.exe", 8, false},
        {"https://", 7, false},
        {"-https://example.org", 7, false},
        {"https://example.org", 1, false},
    };
    std::remove("KESTATmp.url");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        openedTargets.clear();
        RcGenStatic *control = RfCreateGenStatic(&host, c.text, nullptr, c.type);
        ASSERT_NE(control, nullptr);
        control->MoveWindow(10, 10, 200, 20);
        control->SendMessage(WN_WM_MOUSEMOVE, 0, WN_MAKELPARAM(3, 3));
        EXPECT_EQ(control->IsHovering(), c.type == 7 || c.type == 8);
        if (control->IsHovering()) {   // the library's link cursor shows
            const WnCursor shown = WnSetCursor(nullptr);
            WnSetCursor(shown);
            EXPECT_EQ(shown, WnLoadCursor(RfGetHINSTANCE(), 501));
        }
        control->SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(3, 3));
        if (c.opened) {
            ASSERT_EQ(openedTargets.size(), 1u);
            EXPECT_EQ(openedTargets[0], c.text);
        } else {
            EXPECT_TRUE(openedTargets.empty());
        }
        EXPECT_FALSE(control->IsHovering());
        delete control;
    }
    std::FILE *written = std::fopen("KESTATmp.url", "r");
    EXPECT_EQ(written, nullptr);
    if (written) std::fclose(written);
}

// The name edit shows its entity's name without writing it back; a commit
// (Enter or the loss of the focus) renames the entity and broadcasts the
// change once; a refused name broadcasts nothing and the entity's name comes
// back; without an entity nothing is written. A click reaches the parent as an update message.
TEST_F(FwStatics, NameEditCommitsAndBroadcastsOnlyAcceptedNames) {
    RtEntity *material = RiEntityCreateMaterial("Oak", nullptr);
    ASSERT_NE(material, nullptr);
    auto nameOf = [&] {
        RtData v{};
        if (RI_STATUS_FAILED(RiEntityGetVariable(material, 0x8001u, &v)) || !v.u.str) return std::string();
        std::string name = v.u.str;
        RiGStringDestroy(v.u.str);
        return name;
    };
    auto shown = [](WcWnd &w) {
        WcString t;
        w.GetWindowText(t);
        return std::string(t.GetString());
    };
    RcEditName edit;
    edit.SetEntity(material);
    ASSERT_TRUE(edit.Create(WN_WS_VISIBLE, WnRect{10, 10, 200, 30}, &host, 12));
    EXPECT_EQ(shown(edit), "Oak");
    EXPECT_TRUE(edit.GetExStyle() & WN_WS_EX_CONTROLPARENT);
    EXPECT_TRUE(host.changed.empty());
    // How often one broadcast reaches the host (once per registration kind).
    RfApp()->EntityChanged(material, 2);
    const size_t reached = host.changed.size();
    ASSERT_GT(reached, 0u);
    // The notices a rename by the kernel alone gives.
    auto rename = [&](const char *name) {
        RtData v{};
        v.type = RI_TYPE_STRING;
        v.u.str = const_cast<char *>(name);
        return RiEntitySetVariable(material, 0x8001u, &v);
    };
    host.changed.clear();
    ASSERT_FALSE(RI_STATUS_FAILED(rename("Pine")));
    const size_t byKernel = host.changed.size();
    ASSERT_FALSE(RI_STATUS_FAILED(rename("Oak")));

    struct Case {
        const char *typed;
        std::string name, shownAfter;
        size_t broadcasts;
    } cases[] = {{"Ash", "Ash", "Ash", 1}, {"", "Ash", "Ash", 0}, {"Elm", "Elm", "Elm", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        host.changed.clear();
        edit.SetWindowText(c.typed);
        edit.SendMessage(WN_WM_KEYDOWN, WN_VK_RETURN, 0);
        EXPECT_EQ(nameOf(), c.name);
        EXPECT_EQ(shown(edit), c.shownAfter);
        EXPECT_EQ(host.changed.size(), c.broadcasts * (reached + byKernel));
        for (RtEntity *e : host.changed) EXPECT_EQ(e, material);
    }
    // Losing the focus commits too.
    edit.SetFocus();
    edit.SetWindowText("Yew");
    host.SetFocus();
    EXPECT_EQ(nameOf(), "Yew");
    edit.SendMessage(WN_WM_LBUTTONUP, 0, 0);
    ASSERT_EQ(host.updates.size(), 1u);
    EXPECT_EQ(host.updates[0].first, (uint32_t)WN_WM_LBUTTONUP);
    EXPECT_EQ(edit.SendMessage(WN_WM_GETDLGCODE) & WN_DLGC_WANTALLKEYS, (WnResult)WN_DLGC_WANTALLKEYS);

    RcEditName loose;
    ASSERT_TRUE(loose.Create(WN_WS_VISIBLE, WnRect{10, 40, 200, 60}, &host, 13));
    EXPECT_EQ(shown(loose), "");
    host.changed.clear();
    loose.SetWindowText("Teak");
    loose.SendMessage(WN_WM_KEYDOWN, WN_VK_RETURN, 0);
    EXPECT_TRUE(host.changed.empty());
    EXPECT_EQ(nameOf(), "Yew");
    edit.DestroyWindow();
    RiEntityDestroy(material);
}

}   // namespace fwstatics
