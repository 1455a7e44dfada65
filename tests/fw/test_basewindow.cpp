// The base window's operations: messages to its window, the visible bit,
// window wrappers, the widget search order, the entity mask, and the
// notice of an object without window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwindows.h"

namespace basewindowtest {

struct NoticeHandler : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        ids.push_back(id);
        return 0;
    }
};

// A window that records the style changes it is told of.
class StyleWnd : public WcWnd, public RcMsgMap {
public:
    std::vector<std::pair<uint64_t, uint64_t>> styles;
    WcWnd *Window() override { return this; }
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override {
        styles.emplace_back(remove, add);
        return RcMsgMap::RFM_ModifyStyle(remove, add);
    }
    WnResult OnFrameworkMessage(WnWParam wp, WnLParam lp) { return RFM_MsgMapTranslate(wp, lp); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(StyleWnd, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
WC_END_MESSAGE_MAP()

struct Widget : RcWidget {
    explicit Widget(uint16_t kind) : RcWidget(kind) {}
};

class FwBaseWindow : public FwApplication {
protected:
    NoticeHandler notices;
    void SetUp() override {
        FwApplication::SetUp();
        RfApp()->SetCallBackHandler(&notices);
    }
    void TearDown() override {
        RfApp()->SetCallBackHandler(nullptr);
        FwApplication::TearDown();
    }
};

TEST_F(FwBaseWindow, StyleVisibilityWrappersAndMissingWindows) {
    StyleWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "w", WN_WS_OVERLAPPED, 0, 0, 50, 50, nullptr, 0));
    Widget widget(30);
    widget.SetWindow(&w);
    // Add wins over remove, and bit 0 stays set.
    EXPECT_EQ(widget.ModifyStyle(1, 1), 0u);
    EXPECT_TRUE(w.GetStyle() & WN_WS_VISIBLE);
    EXPECT_EQ(widget.GetStyle() & 1, 1u);
    // Hiding a hidden window still tells the window.
    w.ShowWindow(WN_SW_HIDE);
    w.ModifyStyle(WN_WS_VISIBLE, 0);
    w.styles.clear();
    EXPECT_EQ(widget.ShowWindow(0), 0u);
    ASSERT_EQ(w.styles.size(), 1u);
    EXPECT_EQ(w.styles[0], (std::pair<uint64_t, uint64_t>{1, 0}));
    // The entity mask: a null entity passes with a window.
    EXPECT_EQ(widget.EntityInMask(nullptr), 1);
    RtEntity *material = RiEntityCreateMaterial(nullptr, nullptr);
    EXPECT_EQ(widget.EntityInMask(material), 1);   // every entity kind by default

    // Without window: notice 8029 and 0x40000082; EntityInMask answers 0.
    widget.Reset();
    notices.ids.clear();
    EXPECT_EQ(widget.SetEntity(material, 0), 0x40000082u);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8029});
    EXPECT_EQ(widget.EntityInMask(nullptr), 0);

    // A wrapper of an existing window (kind 17) is given its window by a control.
    Widget wrapper(17);
    EXPECT_EQ(wrapper.ModifyControl(0x110000, &w, 0), 0u);
    EXPECT_EQ(wrapper.GetWindow(), &w);
    RtEntity *first = wrapper.GetEntityRep();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(wrapper.ModifyControl(0x110000, &w, 0), 0u);
    EXPECT_NE(wrapper.GetEntityRep(), nullptr);
    EXPECT_EQ(wrapper.ModifyControl(0x123, nullptr, 1), 0u);   // other controls do nothing
    RiEntityDestroy(material);
}

// Matching children come first, then the matches inside them; the search
// stops at the capacity.
TEST_F(FwBaseWindow, FindWidgetTakesChildrenBeforeGrandchildren) {
    RcApplication *app = RfApp();
    WcWnd top;
    ASSERT_TRUE(top.CreateEx(0, nullptr, "top", WN_WS_OVERLAPPED, 0, 0, 200, 200, nullptr, 0));
    WcWnd c1, c2, c3, g1;
    ASSERT_TRUE(c1.Create(nullptr, "c1", WN_WS_VISIBLE, WnRect{0, 0, 50, 50}, &top, 1));
    ASSERT_TRUE(g1.Create(nullptr, "g1", WN_WS_VISIBLE, WnRect{0, 0, 10, 10}, &c1, 4));
    ASSERT_TRUE(c2.Create(nullptr, "c2", WN_WS_VISIBLE, WnRect{50, 0, 50, 50}, &top, 2));
    ASSERT_TRUE(c3.Create(nullptr, "c3", WN_WS_VISIBLE, WnRect{100, 0, 50, 50}, &top, 3));
    Widget owner(30), w1(40), w2(40), w3(40), wg(40);
    owner.SetWindow(&top);
    std::pair<Widget *, WcWnd *> pairs[] = {{&w1, &c1}, {&w2, &c2}, {&w3, &c3}, {&wg, &g1}};
    for (auto [widget, window] : pairs) {
        widget->SetWindow(window);
        ASSERT_EQ(app->AddWidget(widget), 0u);
    }
    RcWidget *found[8] = {};
    EXPECT_EQ(owner.FindWidget(40, found, 2, 0), 2u);
    EXPECT_EQ(found[0], &w1);
    EXPECT_EQ(found[1], &w2);
    EXPECT_EQ(owner.FindWidget(40, found, 8, 0), 3u);   // depth 0: children only
    EXPECT_EQ(owner.FindWidget(40, found, 8, 1), 4u);
    EXPECT_EQ(found[3], &wg);                            // the grandchild after all children
    EXPECT_EQ(owner.FindWidget(40, nullptr, 8, 1), 0u);
    for (auto [widget, window] : pairs) app->WidgetWindowDestroyed(widget);
}

// A container's requests: the status-bar spacing block, questions its window
// does not answer, and its placement saved before its window goes and
// applied again.
class BlockWnd : public WcWnd, public RcMsgMap {
public:
    std::vector<int32_t> block;
    WcWnd *Window() override { return this; }
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int flag) override {
        if (id == 0x20002 && value) {
            const auto *b = static_cast<const int32_t *>(value);
            block.assign(b, b + b[0]);
            return 0;
        }
        return RcMsgMap::RFM_ModifyControl(id, value, flag);
    }
    WnResult OnFrameworkMessage(WnWParam wp, WnLParam lp) { return RFM_MsgMapTranslate(wp, lp); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(BlockWnd, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
WC_END_MESSAGE_MAP()

struct Container : RcContainerWindow {
    Container() : RcContainerWindow(30) {}
};

TEST_F(FwBaseWindow, ContainersSaveAndApplyTheirPlacement) {
    BlockWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "container", WN_WS_POPUP, 10, 20, 120, 80, nullptr, 0));
    Container c;
    c.SetWindow(&w);
    const int widths[2] = {100, 50};
    EXPECT_EQ(c.SetStatusBarSpacing(widths, 2), 0u);
    EXPECT_EQ(w.block, (std::vector<int32_t>{3, 100, 50}));
    EXPECT_EQ(c.IsAutoRendering(), 0);   // the window does not answer
    EXPECT_EQ(c.GetEntity(), nullptr);
    // Container id -1 saves nothing and applies nothing.
    EXPECT_EQ(c.OnPreDestroyWindow(), 0u);
    EXPECT_EQ(c.ApplySavedAppData(), 0x40000002u);
    c.SetContainerID(7);
    EXPECT_EQ(c.OnPreDestroyWindow(), 0u);
    w.MoveWindow(0, 0, 30, 30);
    EXPECT_EQ(c.ApplySavedAppData(), 0u);
    WnRect r{};
    w.GetWindowRect(&r);
    EXPECT_EQ(r.right - r.left, 120);
    EXPECT_EQ(r.bottom - r.top, 80);
    c.Reset();
    notices.ids.clear();
    EXPECT_EQ(c.Menu(1, 1), 0x40000082u);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8029});
}

}   // namespace basewindowtest
