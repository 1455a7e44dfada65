// The archive author and viewer on real windows: an application whose
// sessions record the default actions asked of them (and may take the
// entity instead of acting), a scene session with materials, and a parent
// window to create the containers in.
#ifndef QUARN_TESTS_ARCHWIN_ARCHWIN_FIXTURE_H
#define QUARN_TESTS_ARCHWIN_ARCHWIN_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "quarnfw/rwwidgetlib.h"
#include "quarnwincls.h"

// One default action a session was asked for.
struct ArchwinAction {
    RcExRenderView *view;
    RtEntity *entity;
    uint32_t flags;
};

// The recording session: Real passes the action on, Take attaches the
// entity to the session and answers success.
enum class ArchwinMode { Real, Take };

inline std::vector<ArchwinAction> &archwinActions() {
    static std::vector<ArchwinAction> actions;
    return actions;
}
inline ArchwinMode &archwinMode() {
    static ArchwinMode mode = ArchwinMode::Real;
    return mode;
}

class ArchwinSession : public RcExSession {
public:
    ArchwinSession(RcString name, int32_t fromFile) : RcExSession(name, fromFile) {}
    RtStatus DefaultAction(RcExRenderView *view, RtEntity *entity, uint32_t flags, const WnPoint &point) override {
        archwinActions().push_back({view, entity, flags});
        if (archwinMode() == ArchwinMode::Take) return RiEntitySetEntity(GetRtEntity(), entity, nullptr, 0x30000u);
        return RcExSession::DefaultAction(view, entity, flags, point);
    }
};

class ArchwinApp : public RcExApp {
protected:
    RcExSession *NewSession(RcString name, int32_t fromFile) override { return new ArchwinSession(name, fromFile); }
};

class ArchwinTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        ASSERT_EQ(RfWidgetLibRegister(), 0u);
        delete app;
        app = new ArchwinApp();
        archwinActions().clear();
        archwinMode() = ArchwinMode::Real;
        session = makeSceneSession("Archives");
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 800, 600, nullptr, 0));
    }
    void TearDown() override {
        // Windows that were not destroyed with their objects ask nothing.
        WnTestSetMessageBoxAnswer(WN_IDNO);
        if (parent.m_hWnd) parent.DestroyWindow();
        AppTest::TearDown();
    }
    RtEntity *sessionMaterial(const char *name) {
        RtEntity *m = RiEntityCreateMaterial(name, nullptr);
        EXPECT_NE(m, nullptr);
        EXPECT_EQ(RiEntitySetEntity(session->GetRtEntity(), m, nullptr, 0x30000u), 0u);
        return m;
    }

    RcExSession *session = nullptr;
    WcWnd parent;
};

#endif
