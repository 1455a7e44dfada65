// The application layer on the framework's application and the kit's
// kernel: one RcExApp for the test, deleted after the framework stopped (as
// a host does at shut-down), with a helper that builds a session with a
// plate and boxes to drop on, select and render.
#ifndef QUARN_TESTS_APP_APP_FIXTURE_H
#define QUARN_TESTS_APP_APP_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarn/ridrvwin.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"

class AppTest : public FwApplication {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        // The window display driver, as the kernel's start installs it for
        // hosts with windows (in the driver module's direct mode): session
        // views on the window display device draw into windows.
        RtData mode{};
        mode.type = RI_TYPE_BITFIELD;
        mode.u.n32 = 1;
        RiControlSet(RI_CONTROL_DRIVER_MODE, &mode);
        ASSERT_EQ(RiInstallModule(RiEntryDriverWin), RI_OK);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        app = new RcExApp();
        ASSERT_NE(app, nullptr);
    }
    void TearDown() override {
        // The session wrappers still listed go, with their view wrappers
        // and kernel sessions, while the kernel runs; then their windows.
        if (RcExApp *a = RcExApp::GetRcExApp()) {
            while (RcExSession *s = a->GetSessionHead()) {
                while (RcExSessionView *v = s->GetSessionViewHead()) s->DestroySessionView(v, 0);
                a->DestroySession(s);
            }
        }
        for (WnWindow w : sceneWindows) WnDestroyWindow(w);
        sceneWindows.clear();
        FwApplication::TearDown();
        delete app;
        app = nullptr;
    }

    // A new session wrapper of the application (the head of its list),
    // current in the kernel, whose geometry is a plate (4 x 4, its top at
    // y = 0) and three boxes standing on it, owned by the session; with one
    // session view (the head of its view list, made by CreateSessionView)
    // drawing into an off-screen window of its own, 64 x 48, looking at the
    // plate from (4, 5, 9). Null (with a test failure) when anything fails.
    RcExSession *makeSceneSession(const char *name) {
        RcExSession *session = app ? app->CreateSession(name, 0) : nullptr;
        EXPECT_NE(session, nullptr);
        if (!session || !session->GetRtEntity()) return nullptr;
        EXPECT_FALSE(RI_STATUS_FAILED(session->SetSessionCurrent()));
        RtGeomReference *list = nullptr;
        for (RtPrim *p : {meshBox(-2, -0.2, -2, 2, 0, 2), meshBox(-1.5, 0, -1.5, -0.5, 1, -0.5),
                          meshBox(0.5, 0, -1.5, 1.5, 0.6, -0.5), meshBox(-0.5, 0, 0.5, 0.5, 1.4, 1.5)}) {
            EXPECT_NE(p, nullptr);
            if (p) list = RiPrimitiveReferenceAppend(list, p);
        }
        // Replace, the session owning the primitives (it destroys them).
        EXPECT_EQ(session->SetGeometry(list, 0x24, 0), 0u);
        WnWindow window = WnCreateWindow(0, "STATIC", name, WN_WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr,
                                         nullptr);
        EXPECT_NE(window, nullptr);
        if (window) sceneWindows.push_back(window);
        RcExSessionView *view = session->CreateSessionView(window);
        EXPECT_NE(view, nullptr);
        if (!view) return nullptr;
        const RtPoint from = {4, 5, 9}, to = {0, 0.5, 0};
        EXPECT_EQ(aimSessionView(view->GetRtEntity(), from, to, 64, 48), 0u);
        EXPECT_EQ(view->SetSessionViewCurrent(), 0u);
        return session;
    }

    RcExApp *app = nullptr;
    std::vector<WnWindow> sceneWindows;
};

#endif
