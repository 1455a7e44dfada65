// The create functions of kinds 99, 83, 84 and 85: dialog widgets made from
// their templates, with the name as text; a null widget is refused.
#include "scenerycfg/scc_fixture.h"

namespace {

using ScrCreate = RtStatus (*)(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t);

// Checks the four create functions, first by passing each a null widget, which must be refused,
// and then by creating a real widget through its wrapper and reading the window's text. A table
// pairs each function with a small maker, so one loop covers four different wrapper classes.
class SceneryCreateTest : public sccfix::Fixture {};

TEST_F(SceneryCreateTest, WidgetsAreDialogsNamedByTheirCreator) {
    struct Case {
        const char *name;
        ScrCreate create;
        std::function<RcWidget *()> make;
    } cases[] = {
        {"simple", RfCreateSceneryEditorSimple, [] { return new RcWidgetSceneryEditorSimple; }},
        {"attributes", RfCreateSceneryEditorAttributes, [] { return new RcWidgetSceneryEditorAttributes; }},
        {"configuration", RfCreateSceneryEditorConfiguration,
         [] { return new RcWidgetSceneryEditorConfiguration; }},
        {"options", RfCreateSceneryEditorOptions, [] { return new RcWidgetSceneryEditorOptions; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.create(nullptr, &host, c.name, 0, 0), 0x40000002u);
        // The pointer owns the widget at once, so a failed check that leaves the test early still
        // frees it.
        std::unique_ptr<RcWidget> widget(c.make());
        ASSERT_EQ(widget->Create(&host, c.name, 0x261), 0u);
        EXPECT_EQ(widget->GetBaseType(), 14);
        ASSERT_NE(widget->GetWindow(), nullptr);
        char text[64] = {};
        WnGetWindowText(widget->GetWindow()->m_hWnd, text, (int)sizeof text);
        EXPECT_STREQ(text, c.name);
        // The fixture takes the widget over and closes it before the host window goes.
        widgets.push_back(std::move(widget));
    }
}

}   // namespace
