// The kinds the framework registers when it starts, and the making of a
// widget's window through a built-in kind's create function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarn/ridriver.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfregister.h"
#include "quarnfw/rfwindows.h"

namespace registertest {

struct Notices : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        ids.push_back(id);
        return 0;
    }
};

class FwRegister : public FwApplication {
protected:
    Notices notices;
    WcWnd parent;
    void SetUp() override {
        FwApplication::SetUp();
        RfApp()->SetCallBackHandler(&notices);
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_OVERLAPPED, 0, 0, 300, 200, nullptr, 0));
    }
    void TearDown() override {
        RfApp()->SetCallBackHandler(nullptr);
        FwApplication::TearDown();
    }
};

TEST_F(FwRegister, StartRegistersTheBuiltInKindsUnderTheirNames) {
    RcApplication *app = RfApp();
    struct Kind {
        uint32_t registry;
        uint16_t id;
        const char *name;   // the catalogue's text
    } kinds[] = {
        {RC_KIND_WIDGET, 6, "Entity Tree"},    {RC_KIND_WIDGET, 8, "Property Sheet"},
        {RC_KIND_WIDGET, 12, "Container"},     {RC_KIND_WIDGET, 21, "Control Bar"},
        {RC_KIND_FRAME, 800, "Basic Frame"},   {RC_KIND_DIALOG, 600, "Basic Dialog"},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.id);
        EXPECT_NE(app->GetCreateObjectFunc(k.registry, k.id), nullptr);
        EXPECT_STREQ(app->GetObjectClassName(k.registry, k.id), k.name);
    }
    // Kind 17 wraps windows the program makes: never registered.
    EXPECT_EQ(app->GetCreateObjectFunc(RC_KIND_WIDGET, 17), nullptr);
    RtWinfo *objects = nullptr;
    EXPECT_EQ(app->GetAvailableObjects(RC_KIND_WIDGET, &objects), 16);
    RiDeallocate(objects);
    // A second registration of a built-in kind is refused.
    notices.ids.clear();
    EXPECT_NE(RfFrameRegister(), 0);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8023});
}

TEST_F(FwRegister, CreateWidgetBasicMakesAnotherKindsWindow) {
    // A widget of a library kind gets the window of a container widget.
    RcWidget editor(51);
    notices.ids.clear();
    ASSERT_EQ(RfCreateWidgetBasic(12, &editor, &parent, "editor", 0x261, 4000), 0u);
    ASSERT_NE(editor.GetWindow(), nullptr);
    EXPECT_EQ(editor.GetWindow()->GetDlgCtrlID(), 4000);
    EXPECT_EQ(editor.GetBaseType(), 12);
    EXPECT_TRUE(notices.ids.empty());

    RcWidget container(12);
    struct Refusal {
        unsigned short kind;
        RcWidget *widget;
        void *parent;
        uint32_t status;
        int32_t notice;
    } refusals[] = {
        {17, &editor, &parent, 0x40000100, 8018},      // kind 17 is never registered
        {12, &container, &parent, 0x40000082, 8021},   // a widget of the kind itself
        {12, nullptr, &parent, 0x40000082, 8021},
        {12, &editor, nullptr, 0x40000082, 8021},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.kind);
        notices.ids.clear();
        EXPECT_EQ(RfCreateWidgetBasic(r.kind, r.widget, r.parent, "x", 0, 4001), r.status);
        EXPECT_EQ(notices.ids, std::vector<int32_t>{r.notice});
    }
    EXPECT_EQ(container.GetWindow(), nullptr);
    // The call only makes the window (the widget's own Create registers
    // it): the widget lets go of it before it goes.
    const WnWindow made = editor.GetWindow()->m_hWnd;
    editor.Reset();
    WnDestroyWindow(made);
}

TEST_F(FwRegister, ThePreviewKindNeedsTheWindowDisplayDriver) {
    // This kernel runs without the window display driver: the preview's
    // control cannot make its engine and goes again, leaving no window.
    ASSERT_EQ(RiDriverFindFromName("ridrvwin"), nullptr);
    RcWidget other(51);
    EXPECT_EQ(RfCreateWidgetBasic(7, &other, &parent, "view", 0x1, 4002), 0x40000002u);
    EXPECT_EQ(other.GetWindow(), nullptr);
    RcWidget view(7);
    EXPECT_TRUE(RI_STATUS_FAILED(view.Create(&parent, "view", 0x1)));
    EXPECT_EQ(view.GetWindow(), nullptr);
    EXPECT_EQ(WnGetWindow(parent.m_hWnd, WN_GW_CHILD), nullptr);
}

}   // namespace registertest
