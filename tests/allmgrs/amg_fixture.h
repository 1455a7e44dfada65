// Shared fixture of the manager containers' tests: the application layer
// with the widget library registered, a scene session and a top-level host
// window to create widgets in.
#ifndef QUARN_TESTS_ALLMGRS_AMG_FIXTURE_H
#define QUARN_TESTS_ALLMGRS_AMG_FIXTURE_H

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rwwidgetlib.h"

class AmgTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        // The widget library's editor kinds, which the managers' general
        // editors and the basic manager's editors are made of.
        ASSERT_EQ(RfWidgetLibRegister(), 0u);
        session = makeSceneSession("Managers");
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 800, 600, nullptr,
                                  0));
    }
    void TearDown() override {
        pump();
        if (host.m_hWnd) host.DestroyWindow();
        pump();
        AppTest::TearDown();
    }
    static void pump() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }
    // The window rectangle of a framework window (empty without window).
    static WnRect rectOf(const RcBaseWindow &w) {
        WnRect r{};
        if (w.GetWindow() && w.GetWindow()->m_hWnd) WnGetWindowRect(w.GetWindow()->m_hWnd, &r);
        return r;
    }

    RcExSession *session = nullptr;
    WcWnd host;
};

#endif
