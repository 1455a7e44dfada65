// The preview engine on a real session: the application's fixture with a
// scene session (its current session view looks at the plate from
// (4, 5, 9)), a visible control window of 201 by 101 inside a parent that
// records the child updates it receives, and an engine for that window on
// the window display driver.
#ifndef QUARN_TESTS_FWPREVIEW_ENGINE_FIXTURE_H
#define QUARN_TESTS_FWPREVIEW_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <vector>

#include "app/app_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/riview.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfpreviewctl.h"
#include "quarnfw/rfrender.h"

// A parent that notes the child updates (entity, code) sent to it.
class PreviewEngineParent : public RcCWnd {
public:
    std::vector<std::pair<RtEntity *, uint32_t>> updates;
    RtStatus RFM_UpdateEntityChanged(RtEntity *entity, uint32_t code) override {
        updates.emplace_back(entity, code);
        return 0;
    }
};

// Notes the update mode of every render (rendering information type 16),
// which reaches it on the progress display's thread.
class PreviewEngineRenders : public RcRenderInfoHandler {
public:
    RtStatus SetRenderingInfo(uint32_t type, double value) override {
        if (type == 16) {
            std::lock_guard<std::mutex> g(lock);
            modes.push_back((uint32_t)value);
        }
        return RcRenderInfoHandler::SetRenderingInfo(type, value);
    }
    std::vector<uint32_t> Modes() {
        std::lock_guard<std::mutex> g(lock);
        return modes;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(lock);
        modes.clear();
    }

private:
    std::mutex lock;
    std::vector<uint32_t> modes;
};

class PreviewEngineTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        session = makeSceneSession("preview engine");
        ASSERT_NE(session, nullptr);
        // Framework windows delete themselves when their window goes.
        parentWnd = new PreviewEngineParent;
        windowWnd = new RcCWnd;
        ASSERT_TRUE(parentWnd->CreateEx(0, nullptr, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 400, 300, nullptr, 0));
        ASSERT_TRUE(windowWnd->Create(nullptr, "preview", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 201, 101},
                                      parentWnd, 0x70001));
        driver = RiDriverFindFromName("ridrvwin");
        ASSERT_NE(driver, nullptr);
        renderer = RfApp()->GetRenderer();
        ASSERT_NE(renderer, nullptr);
        engine = RcPreviewWindow::Create(renderer, windowWnd, driver);
        ASSERT_NE(engine, nullptr);
        ASSERT_NE(engine->SessionView(), nullptr);
        previousInfo = RfApp()->SetRenderInfoHandler(&renders);
    }
    void TearDown() override {
        WnTestSetKeyState(WN_VK_SHIFT, 0);
        WnTestSetKeyState(WN_VK_CONTROL, 0);
        WnTestSetKeyState(WN_VK_LBUTTON, 0);
        if (RfApp()) RfApp()->SetRenderInfoHandler(previousInfo);
        if (engine) {
            engine->Destroy();
            delete engine;
            engine = nullptr;
        }
        if (parentWnd && parentWnd->m_hWnd) parentWnd->DestroyWindow();   // and the child
        parentWnd = nullptr;
        windowWnd = nullptr;
        AppTest::TearDown();
    }

    RtNat32 viewWord(RtNat32 id) const {
        RtData d{};
        EXPECT_EQ(RiEntityGetVariable(engine->SessionView(), id, &d), 0u) << std::hex << id;
        return d.u.n32;
    }
    void *viewPointer(RtNat32 id) const {
        RtData d{};
        if (RiEntityGetVariable(engine->SessionView(), id, &d) != 0) return nullptr;
        return d.u.ptr;
    }
    // The eye and target of a view.
    static std::array<double, 6> pinhole(RtView view) {
        RtPoint from{}, to{};
        RtVector up{};
        RtEnum projection = 0;
        RtDouble dimension = 0;
        EXPECT_EQ(RiViewGetPinhole(view, from, to, up, &projection, &dimension), 0u);
        return {from[0], from[1], from[2], to[0], to[1], to[2]};
    }
    // The camera the session view renders with.
    std::array<double, 6> camera() const { return pinhole(static_cast<RtView>(viewPointer(0xB00027u))); }

    // The update modes of the renders since the last call, up to a standard
    // render asked for here as a marker (the renders' records arrive on
    // another thread, in order).
    std::vector<uint32_t> rendersSoFar() {
        renderer->SetSessionView(nullptr);   // records the mode, renders nothing
        const RtStatus marked = renderer->Execute(nullptr, 0, 0x101);
        EXPECT_EQ(marked, 0u);
        EXPECT_TRUE(fwWaitUntil([&] {
            auto m = renders.Modes();
            return !m.empty() && m.back() == 0x101;
        }));
        auto modes = renders.Modes();
        renders.Clear();
        if (!modes.empty()) modes.pop_back();
        return modes;
    }

    RcExSession *session = nullptr;
    PreviewEngineParent *parentWnd = nullptr;
    RcCWnd *windowWnd = nullptr;
    RtDriver *driver = nullptr;
    RcRenderer *renderer = nullptr;
    RcPreviewWindow *engine = nullptr;
    PreviewEngineRenders renders;
    RcRenderInfoHandler *previousInfo = nullptr;
};

#endif
