// The render view (mouse actions, redraw dispatch) and the session-view
// wrapper (device, sizes, flags, current view, redraws through the render
// control).
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "quarnfw/rcexmouse.h"

namespace {

// A mouse action that records its clicks and its deletion.
class ViewCountingAction : public RcExMouseAction {
public:
    // Keeps pointers to the test's log and counter, so both must outlive the action. That is why
    // the test declares them outside the block that holds the view.
    ViewCountingAction(std::vector<int> *log, int id, int *deleted) : m_log(log), m_id(id), m_deleted(deleted) {}
    // Counting here lets a test tell whether the view or the test itself deleted an action, and
    // when.
    ~ViewCountingAction() override { ++*m_deleted; }
    // Answers with a failure status on purpose: the actions after it must still run, and
    // ProcessMouseActions must still answer 0.
    RtStatus ClickAction(RcExRenderView *, int32_t, int32_t) override {
        m_log->push_back(m_id);
        return 0x40000002u;   // ignored
    }

private:
    std::vector<int> *m_log;
    int m_id;
    int *m_deleted;
};

// A render view that records which redraw ran.
class ViewRecordingRender : public RcExRenderView {
public:
    std::vector<std::string> ran;
    // There is no kernel view behind this one, so the tests see just the choice of redraw.
    RtEntity *GetRtSessionView() override { return nullptr; }
    RtStatus Repaint() override { return note("repaint"); }
    RtStatus RedrawStandard() override { return note("standard"); }
    RtStatus RedrawRefresh() override { return note("refresh"); }
    RtStatus RedrawAuto(int32_t) override { return note("auto"); }
    RtStatus RedrawActive() override { return note("active"); }

private:
    // Gives all the redraws the same success status, so the name in the list is what tells them
    // apart.
    RtStatus note(const char *what) {
        ran.push_back(what);
        return 0;
    }
};

using SessionViewCore = AppTest;

TEST_F(SessionViewCore, MouseActionsAreTakenOverRunInOrderAndAtMostTen) {
    std::vector<int> log;
    int deleted = 0;
    {
        ViewRecordingRender view;
        // A null array is accepted whatever the count says, and sets nothing.
        EXPECT_EQ(view.SetMouseActions(nullptr, 2), 0u);
        // The empty slot in the middle is counted but skipped when the actions run: the count is
        // 3, the log holds 1 and 2.
        RcExMouseAction *two[] = {new ViewCountingAction(&log, 1, &deleted), nullptr,
                                  new ViewCountingAction(&log, 2, &deleted)};
        ASSERT_EQ(view.SetMouseActions(two, 3), 0u);
        EXPECT_EQ(view.GetMouseActionCount(), 3u);
        EXPECT_EQ(view.ProcessMouseActions(4, 5), 0u);
        EXPECT_EQ(log, (std::vector<int>{1, 2}));
        // A count of 0 keeps them.
        EXPECT_EQ(view.SetMouseActions(two, 0), 0u);
        EXPECT_EQ(view.GetMouseAction(2), two[2]);

        // Eleven are refused and stay the caller's.
        RcExMouseAction *eleven[11];
        for (int i = 0; i < 11; ++i) eleven[i] = new ViewCountingAction(&log, 10 + i, &deleted);
        // The refusal is for the whole array, not for the part beyond ten. The earlier three slots
        // stay, and the deletion count of 0 shows that neither set was touched.
        EXPECT_EQ(view.SetMouseActions(eleven, 11), 0x40000002u);
        EXPECT_EQ(view.GetMouseActionCount(), 3u);
        EXPECT_EQ(view.GetMouseAction(0), two[0]);
        EXPECT_EQ(deleted, 0);
        // Ten are taken; the earlier ones go.
        ASSERT_EQ(view.SetMouseActions(eleven, 10), 0u);
        // Two, not three, because one of the replaced slots was null.
        EXPECT_EQ(deleted, 2);
        EXPECT_EQ(view.GetMouseActionCount(), 10u);
        EXPECT_EQ(view.GetMouseAction(10), nullptr);
        // The eleventh was not in the count of ten handed over, so it is still the test's to
        // delete, which brings the total to 2 + 1 = 3.
        delete eleven[10];
        EXPECT_EQ(deleted, 3);
        // Without this the two entries of the first run would stay in the log and the size would
        // be 12.
        log.clear();
        view.ProcessMouseActions(0, 0);
        EXPECT_EQ(log.size(), 10u);
    }
    // The view's ten went with it.
    EXPECT_EQ(deleted, 13);
}

TEST_F(SessionViewCore, RedrawByTypeOrByWhatTheEntityNeeds) {
    ViewRecordingRender view;
    RtEntity *plain = RiEntityCreateDirectory("Plain", RI_ENTITY_MASK_ENTITIES);
    RtEntity *material = RiEntityCreateMaterial("Paint", nullptr);
    ASSERT_TRUE(plain && material);
    // Without an entity the type picks the redraw, and types such as 0 and 7 run nothing. With an
    // entity the type no longer decides: 3 alone runs the standard redraw, but 3 with the material
    // runs the automatic one.
    struct Case {
        int32_t type;
        RtEntity *entity;
        const char *ran;
    } cases[] = {{3, nullptr, "standard"}, {2, nullptr, "auto"},   {1, nullptr, "active"},
                 {0, nullptr, nullptr},    {7, nullptr, nullptr},  {3, material, "auto"},
                 {1, plain, "auto"}};
    for (const Case &c : cases) {
        view.ran.clear();
        EXPECT_EQ(view.Redraw(c.type, c.entity), 0u);
        EXPECT_EQ(view.ran, c.ran ? std::vector<std::string>{c.ran} : std::vector<std::string>{}) << c.type;
    }
    // Both entities give type 0, although Redraw with either of them runs the automatic redraw and
    // a plain type 0 runs none.
    EXPECT_EQ(RcExRenderView::GetRedrawTypeFromEntity(material), 0);
    EXPECT_EQ(RcExRenderView::GetRedrawTypeFromEntity(plain), 0);
    EXPECT_FALSE(view.IsViewingPreviewGeometry());
    RiEntityDestroy(plain);
    RiEntityDestroy(material);
}

TEST_F(SessionViewCore, WrapperWithoutSessionViewAnswersWithoutTheKernel) {
    RcExSessionView view(nullptr);
    // The setters do not agree on their answer without a kernel view: sizes, offsets and the
    // driver give 2, while the window and the view give 0. The getters below show that nothing was
    // stored in either case.
    EXPECT_EQ(view.SetWidth(5), 2u);
    EXPECT_EQ(view.SetYOffset(5), 2u);
    // The address merely serves as a non-null window value.
    EXPECT_EQ(view.SetHWND((WnWindow)&view), 0u);
    EXPECT_EQ(view.SetView(&view), 0u);
    EXPECT_EQ(view.SetDriver(nullptr), 2u);
    EXPECT_EQ(view.GetWidth(), 0u);
    EXPECT_EQ(view.GetHWND(), nullptr);
    EXPECT_EQ(view.GetView(), nullptr);
    EXPECT_EQ(view.GetDriver(), nullptr);
    EXPECT_EQ(view.SetSessionViewCurrent(), 0x40000002u);
    EXPECT_EQ(view.LButtonDown(WnPoint{1, 1}), 0u);
    EXPECT_EQ(view.RedrawStandard(), 0u);
    EXPECT_EQ(RcExStdSessionView::AsSessionView(&view), &view);
    EXPECT_EQ(RcExStdSessionView::AsSessionView(nullptr), nullptr);
    EXPECT_EQ(RcExStdSessionView::CreateDefaultSessionViewEntity(nullptr), nullptr);
}

TEST_F(SessionViewCore, SizesOffsetsDeviceAndDriverOfAKernelSessionView) {
    RcExSession *session = makeSceneSession("Sizes");
    ASSERT_NE(session, nullptr);
    RcExSessionView *view = session->GetSessionViewHead();
    EXPECT_EQ(view->GetRtSessionView(), view->GetRtEntity());
    EXPECT_EQ(view->AsRenderView(), static_cast<RcExRenderView *>(view));
    EXPECT_EQ(view->GetHWND(), sceneWindows.back());
    // Pairs each setter with its getter as member pointers, so one loop covers all six.
    struct Case {
        RtStatus (RcExStdSessionView::*set)(uint32_t);
        uint32_t (RcExStdSessionView::*get)();
    } cases[] = {{&RcExStdSessionView::SetWidth, &RcExStdSessionView::GetWidth},
                 {&RcExStdSessionView::SetHeight, &RcExStdSessionView::GetHeight},
                 {&RcExStdSessionView::SetDeviceWidth, &RcExStdSessionView::GetDeviceWidth},
                 {&RcExStdSessionView::SetDeviceHeight, &RcExStdSessionView::GetDeviceHeight},
                 {&RcExStdSessionView::SetXOffset, &RcExStdSessionView::GetXOffset},
                 {&RcExStdSessionView::SetYOffset, &RcExStdSessionView::GetYOffset}};
    uint32_t value = 17;
    for (const Case &c : cases) {
        EXPECT_EQ((view->*c.set)(value), 0u) << value;
        EXPECT_EQ((view->*c.get)(), value);
        // A new value for each pair (17, 20, 23 and so on to 32) keeps a getter from passing with
        // the value of the pair before it.
        value += 3;
    }
    EXPECT_NE(view->GetView(), nullptr);
    void *driver = view->GetDriver();
    ASSERT_NE(driver, nullptr);
    // Setting the driver already in use answers 2 and leaves it in place.
    EXPECT_EQ(view->SetDriver(driver), 2u);
    EXPECT_EQ(view->GetDriver(), driver);
    // The flag word: bit 30 adds, bit 31 clears.
    const uint32_t before = view->GetSessionViewFlags();
    ASSERT_EQ(view->SetSessionViewFlags(0x40000000u | 0x100u), 0u);
    // Bit 8 joins the earlier flags, and the control bit 30 is not kept in the word.
    EXPECT_EQ(view->GetSessionViewFlags(), before | 0x100u);
    ASSERT_EQ(view->SetSessionViewFlags(0x80000000u | 0x100u), 0u);
    // Compared with bit 8 masked out of the earlier word, so the check also holds if the view had
    // that bit from the start.
    EXPECT_EQ(view->GetSessionViewFlags(), before & ~0x100u);
    // The window's rectangle gives the size.
    ASSERT_TRUE(WnMoveWindow(sceneWindows.back(), 0, 0, 80, 30, 0));
    EXPECT_EQ(view->ResizeSessionView(), 0u);
    EXPECT_EQ(view->GetWidth(), 80u);
    EXPECT_EQ(view->GetHeight(), 30u);
}

TEST_F(SessionViewCore, ASessionViewMakesItselfItsSessionsCurrent) {
    RcExSession *session = makeSceneSession("Current view");
    ASSERT_NE(session, nullptr);
    RcExSessionView *first = session->GetSessionViewHead();
    RcExSessionView *second = session->CreateSessionView((WnWindow) nullptr);
    ASSERT_NE(second, nullptr);
    // Creating a second view does not make it current; that takes the explicit call below.
    EXPECT_EQ(session->GetCurrentSessionView(), first);
    ASSERT_EQ(second->SetSessionViewCurrent(), 0u);
    EXPECT_EQ(session->GetCurrentSessionView(), second);
}

TEST_F(SessionViewCore, FrameworkRedrawsRunThroughTheRenderControl) {
    RcExSession *session = makeSceneSession("Render");
    ASSERT_NE(session, nullptr);
    RcExSessionView *view = session->GetSessionViewHead();
    RcApplication *fw = RfApp();
    ASSERT_NE(fw->GetRenderer(), nullptr);
    // Clears the renderer's view, so that finding this view there later shows that the redraw set
    // it.
    fw->SetRenderSessionView(nullptr);
    EXPECT_EQ(view->RedrawStandard(), 0u);
    // The redraw answers before the rendering is known to be finished, so the renderer's state is
    // looked at after this wait.
    fw->WaitForRenderer();
    EXPECT_EQ(fw->GetRenderer()->SessionView(), view->GetRtEntity());
    EXPECT_FALSE(fw->IsRendererBusy());
    EXPECT_EQ(view->Repaint(), 0u);
    EXPECT_EQ(view->Redraw(1, nullptr), 0u);
    fw->WaitForRenderer();
    // Cancelling after the wait, with the requested redraws done, still answers success.
    EXPECT_EQ(app->RenderCancel(), 0u);
}

} // namespace
