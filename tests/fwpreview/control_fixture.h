// A preview widget (kind 7) made in a framework window on the application
// layer's kernel with the window display driver: the window records the
// update messages that reach it from the preview.
#ifndef QUARN_TESTS_FWPREVIEW_CONTROL_FIXTURE_H
#define QUARN_TESTS_FWPREVIEW_CONTROL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/app_fixture.h"
#include "fw/fw_host.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfpreviewctl.h"

namespace pvcontrol {

struct PvcUpdate {
    uint32_t id;
    RtMessageValue a, b, c;
};

// The framework window the preview lives in: it notes the updates that
// travel up from the preview.
class PvcHost : public fwtest::FrameworkHost {
public:
    std::vector<PvcUpdate> updates;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override {
        updates.push_back({id, a, b, c});
        return 0;
    }
    RtStatus RFM_UpdateEntityChanged(RtEntity *entity, uint32_t code) override {
        updates.push_back({RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)entity, code, 0});
        return 0;
    }
};

class PreviewControlTest : public AppTest {
protected:
    static constexpr int HOST_W = 200, HOST_H = 150;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, HOST_W, HOST_H, nullptr, 0));
    }
    void TearDown() override {
        if (RcApplication *a = RfApp()) a->WaitForRenderer();
        if (widget && widget->GetWindow()) RfApp()->DestroyWidget(widget);
        delete widget;
        widget = nullptr;
        if (host.m_hWnd) host.DestroyWindow();
        AppTest::TearDown();
    }

    // Makes the preview widget (of class W) in the host: its control, or
    // null with a test failure.
    template <class W = RcWidgetPreview>
    RcPreview *makePreview(uint64_t style = 0x1) {
        auto *w = new W;
        widget = w;
        EXPECT_EQ(w->Create(&host, "preview", style), 0u);
        auto *control = dynamic_cast<RcPreview *>(w->GetWindow());
        EXPECT_NE(control, nullptr);
        return control;
    }

    PvcHost host;
    RcWidgetPreview *widget = nullptr;
};

}   // namespace pvcontrol

#endif
