// The application layer's render-info handler: installed while it lives,
// it writes the last render's duration into pane 3 of the host's status
// bar, also when the duration is recorded on another thread.
#include <string>
#include <thread>

#include "app/app_fixture.h"
#include "quarnfw/rcexrenderinfo.h"

namespace {

std::string renderInfoPane(WnWindow bar, int pane) {
    char text[256] = {};
    WnSendMessage(bar, WN_SB_GETTEXT, (WnWParam)pane, (WnLParam)text);
    return text;
}

using RenderInfoCore = AppTest;

TEST_F(RenderInfoCore, DurationsLongerThanATenthGoToPaneThree) {
    RcApplication *fw = RfApp();
    RcRenderInfoHandler *standard = fw->GetRenderInfoHandler();
    WnWindow bar = WnCreateWindow(0, WN_STATUSCLASSNAME, "", WN_WS_POPUP, 0, 0, 300, 20, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(bar, nullptr);
    const int32_t edges[] = {50, 100, 150, -1};
    WnSendMessage(bar, WN_SB_SETPARTS, 4, (WnLParam)edges);
    {
        RcExRenderInfoHandler handler;
        EXPECT_EQ(fw->GetRenderInfoHandler(), &handler);
        EXPECT_TRUE(handler.IsRenderingInfoEnabled());
        // Without a status bar the duration is still recorded.
        EXPECT_EQ(handler.SetRenderingInfo(8, 0.25), 0u);
        double recorded = 0;
        EXPECT_EQ(handler.GetRenderingInfo(8, &recorded), 0u);
        EXPECT_EQ(recorded, 0.25);

        handler.SetStatusBarHwnd(bar);
        EXPECT_EQ(renderInfoPane(bar, 3), "Last Render Time = ");
        EXPECT_EQ(renderInfoPane(bar, 0), "");
        EXPECT_EQ(handler.SetRenderingInfo(8, 0.5), 0u);
        EXPECT_EQ(renderInfoPane(bar, 3), "Last Render Time = 0.500000");
        // Short renders and other information leave the text.
        EXPECT_EQ(handler.SetRenderingInfo(8, 0.1), 0u);
        EXPECT_EQ(handler.SetRenderingInfo(2, 7.0), 0u);
        EXPECT_EQ(renderInfoPane(bar, 3), "Last Render Time = 0.500000");

        // From another thread the text is sent to the bar's thread, which
        // serves the send while it waits.
        bool finished = false;
        std::thread recorder([&] {
            handler.SetRenderingInfo(8, 1.5);
            finished = true;
        });
        EXPECT_TRUE(fwWaitUntil([&] { return renderInfoPane(bar, 3) == "Last Render Time = 1.500000"; }));
        recorder.join();
        EXPECT_TRUE(finished);
    }
    // The framework's own handler answers again.
    EXPECT_EQ(fw->GetRenderInfoHandler(), standard);
    WnDestroyWindow(bar);
}

} // namespace
