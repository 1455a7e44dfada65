// The widget library registered by the host's start: its kinds can be made
// and its menus are answered once RaInitialiseDLL has run.
#include <memory>

#include "host_fixture.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rwwidgets.h"
#include "quarnwincls.h"

TEST_F(HostTest, StartRegistersTheWidgetLibrarysKindsAndMenus) {
    RcApplication *app = RfApp();
    ASSERT_NE(app, nullptr);
    WcWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "hwl parent", WN_WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, 0));
    {
        RcWidgetShaderEditor editor;
        EXPECT_EQ(editor.Create(&parent, "Shader", 0x261), 0u);
        EXPECT_EQ(editor.GetBaseType(), 12);
        ASSERT_NE(editor.GetWindow(), nullptr);
        EXPECT_EQ(app->WidgetFromWinObject(editor.GetWindow()), &editor);
    }
    EXPECT_NE(app->GetCreateObjectFunc(RC_KIND_WIDGET, 99), nullptr);
    // The value wheels' step menu comes from the library.
    std::unique_ptr<WcMenu> steps(app->CreateMenu(14));
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(WnGetMenuItemCount(WnGetSubMenu(steps->m_hMenu, 0)), 8);
    parent.DestroyWindow();
}
