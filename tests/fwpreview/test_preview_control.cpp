// The preview control (the window of widget kind 7): creation, the options
// the widget sends on to the engine, layout with the progress strip, the
// refresh filter, the context menu driven by a scripted user and the
// messages about the session view on show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_fixture.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfwindows.h"

namespace pvcontrol {
namespace {

std::string pvcText(WcWnd *w) {
    WcString text;
    if (w) w->GetWindowText(text);
    return text.GetString() ? text.GetString() : "";
}

TEST_F(PreviewControlTest, CreationMakesTheControlWithEngineStripAndButton) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(widget->GetBaseType(), 11);
    EXPECT_EQ(widget->GetToolBarResource(), 558);
    EXPECT_EQ(widget->GetMenuResource(), 8);
    EXPECT_EQ(pvcText(control), "preview");
    EXPECT_TRUE(WnIsChild(host.m_hWnd, control->m_hWnd));
    ASSERT_NE(control->Preview(), nullptr);
    ASSERT_NE(control->ProgressStrip(), nullptr);
    ASSERT_NE(control->RenderNowButton(), nullptr);
    EXPECT_EQ(control->ProgressStrip()->GetDlgCtrlID(), 8888);
    EXPECT_EQ(control->RenderNowButton()->GetDlgCtrlID(), 8889);
    EXPECT_EQ(pvcText(control->RenderNowButton()), "Render Now");
    EXPECT_EQ(control->MenuItemMask(), 0x1EBu);
    EXPECT_EQ(control->ScrollEventMode(), 1);
    EXPECT_EQ(control->ProgressStripShown(), 0);
    // The control wants every key.
    EXPECT_NE(control->SendMessage(WN_WM_GETDLGCODE, 0, 0) & WN_DLGC_WANTALLKEYS, 0);
}

}   // namespace
}   // namespace pvcontrol
