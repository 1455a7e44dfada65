// The scenery editor, its pages and its value rows made inside a host
// window that records every framework message sent up to it, on the kit's
// kernel with the scenery kinds and a step menu (menu type 14) registered.
#ifndef QUARN_TESTS_SCENERY_SCN_FIXTURE_H
#define QUARN_TESTS_SCENERY_SCN_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/fw_recorder.h"
#include "quarn/risesman.h"
#include "quarnfw/rcscenerysub.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwscenery.h"
#include "quarnfw/rwwidgets.h"

namespace scnfix {

// One message the host received: the id, the three values, the entity of
// an entity message and the double a value row's report points at.
struct Msg {
    // The low 20 bits of the message's lParam.
    uint32_t id;
    // The block's values as plain numbers; a stays 0 for an entity message.
    uintptr_t a, b, c;
    // The first entity of the list, or null for an empty list or a general message. It is not
    // owned.
    RtEntity *entity;
    // Copied while the message is handled, because a is only an address in the sender's data; 0.0
    // when the message reports no double.
    double value;
};

// Decodes each framework message into a Msg before the base class sees it, so tests can compare
// values without touching the sender's blocks.
class Host : public FwMessageRecorder {
public:
    // In order of arrival. Nothing here empties it, so messages from opening a widget stay in
    // front of those a test causes.
    std::vector<Msg> all;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        // wParam is the address of the message block; a message without one is not recorded here.
        if (message == RFM_MESSAGE && wParam) {
            // Higher bits of lParam are dropped: 0x1C00C9 would be recorded as 0xC00C9.
            const uint32_t id = (uint32_t)lParam & 0xFFFFFu;
            Msg m{id, 0, 0, 0, nullptr, 0.0};
            // This bit decides which block type wParam points at, so it must be tested before
            // either cast.
            if (id & RFM_ID_ENTITY) {
                const auto *block = reinterpret_cast<const RtMessageEntity *>(wParam);
                m.entity = block->list ? block->list->entity : nullptr;
                m.b = block->b;
                m.c = block->c;
            } else {
                const auto *block = reinterpret_cast<const RtMessageGeneral *>(wParam);
                m.a = block->a;
                m.b = block->b;
                m.c = block->c;
                // Only for these two ids is a read as the address of a double; for others it may
                // be a plain number and must not be followed.
                if ((id == 0xC00C9u || id == 0xC00CAu) && block->a) m.value = *reinterpret_cast<const double *>(block->a);
            }
            all.push_back(m);
        }
        // Every message goes on to the base class, recorded or not, and its result is the answer.
        return FwMessageRecorder::WindowProc(message, wParam, lParam);
    }
    // Returns copies, so later messages do not change the result; it is empty when the id never
    // came.
    std::vector<Msg> of(uint32_t id) const {
        std::vector<Msg> out;
        for (const Msg &m : all)
            if (m.id == id) out.push_back(m);
        return out;
    }
};

// The step menu of the wheels: every step, 1305 (0.00001) first.
inline WcMenu *scnStepMenus(int menuType) {
    if (menuType != RC_THUMB_MENU_FULL) return nullptr;
    WnMenu outer = WnCreateMenu(), popup = WnCreatePopupMenu();
    // The command numbers do not follow the step sizes: 1304 is 0.1 but 1303 is 1, and 1307 is 10
    // but 1306 is 100.
    const std::pair<uint32_t, const char *> steps[] = {{1305, "0.00001"}, {1300, "0.0001"}, {1301, "0.001"},
                                                       {1302, "0.01"},    {1304, "0.1"},    {1303, "1"},
                                                       {1307, "10"},      {1306, "100"},    {1308, "1000"}};
    for (const auto &[command, text] : steps) WnAppendMenu(popup, WN_MF_STRING, command, text);
    WnAppendMenu(outer, WN_MF_POPUP, (uintptr_t)popup, "Step");
    auto *menu = new WcMenu;
    menu->Attach(outer);
    return menu;
}

class Fixture : public FwApplication {
protected:
    void SetUp() override {
        // A fatal failure in the base set-up returns only from that function; this stops here as
        // well.
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        RcApplication *app = RfApp();
        app->RegisterObject(RC_KIND_WIDGET, 52, RfCreateSceneryEditor, "Scenery Editor");
        app->RegisterObject(RC_KIND_WIDGET, 53, RfCreateSceneryScaling, "Scenery Scaling");
        app->RegisterObject(RC_KIND_WIDGET, 54, RfCreateSceneryParts, "Scenery Parts");
        app->RegisterObject(RC_KIND_WIDGET, 55, RfCreateSceneryOptions, "Scenery Options");
        app->RegisterObject(RC_KIND_WIDGET, 57, RfCreateSceneryRotation, "Scenery Rotation");
        app->RegisterMenuFunc(scnStepMenus);
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                  0));
    }
    void TearDown() override {
        // Takes back a menu answer a test may have set, before anything is torn down.
        WnTestSetMenuAnswer(nullptr, nullptr);
        // Widgets go first, while their host and the entities they may show still exist; the pump
        // then handles what their end left in the queue. The base fixture comes last.
        widgets.clear();
        pump();
        host.DestroyWindow();
        for (RtEntity *e : entities) RiEntityDestroy(e);
        entities.clear();
        FwApplication::TearDown();
    }

    // Makes a widget in the host, active and 600 by 400. The fixture owns it, so the pointer holds
    // until widgets is cleared. A failed Create is reported but does not stop the test.
    template <class W>
    W *open(uint64_t style = 0x261) {
        auto *w = new W;
        widgets.emplace_back(w);
        EXPECT_EQ(w->Create(&host, "scenery", style), 0u);
        w->SetActive(1, 0);
        if (WcWnd *window = w->GetWindow()) window->MoveWindow(0, 0, 600, 400, true);
        pump();
        return w;
    }
    static void pump() {
        WnMessage m;
        // Peeking returns at once on an empty queue, so this drains what is there and never waits.
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }
    // Passes null through, so a create call can be wrapped directly. Keep an entity once only, as
    // TearDown destroys every entry.
    RtEntity *keep(RtEntity *e) {
        if (e) entities.push_back(e);
        return e;
    }
    // A scene holding a scenery of the type (its parts made by the kernel).
    RtEntity *sceneWithScenery(RtNat32 type, RtEntity **scenery) {
        RtEntity *scene = keep(RiEntityCreateScene((RtConstGString) "Scene"));
        *scenery = RiEntityCreateScenery((RtConstGString) "Scenery", type);
        EXPECT_NE(scene, nullptr);
        EXPECT_NE(*scenery, nullptr);
        // Only the scene is kept for TearDown; the scenery is placed in it and not listed itself.
        if (scene && *scenery) EXPECT_EQ(RiEntitySetEntity(scene, *scenery, nullptr, 0), 0u);
        return scene;
    }
    static RtNat32 word(RtEntity *e, RtNat32 variable) {
        RtData v{};
        EXPECT_EQ(RiEntityGetVariable(e, variable, &v), 0u) << std::hex << variable;
        return v.u.n32;
    }
    // The caller names the type because the same 32-bit field serves several. A failure ends only
    // this helper, not the calling test.
    static void setWord(RtEntity *e, RtNat32 variable, RtType type, RtNat32 value) {
        RtData v{};
        v.type = type;
        v.u.n32 = value;
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(e, variable, &v)));
    }
    static std::vector<double> vec(RtEntity *e, RtNat32 variable) {
        RtData v{};
        EXPECT_EQ(RiEntityGetVariable(e, variable, &v), 0u);
        return {v.u.dv[0], v.u.dv[1], v.u.dv[2]};
    }
    // Stricter than setWord: any status but 0 fails.
    static void setVec(RtEntity *e, RtNat32 variable, double x, double y, double z) {
        RtData v{};
        v.type = RI_TYPE_DOUBLEVECTOR;
        v.u.dv[0] = x;
        v.u.dv[1] = y;
        v.u.dv[2] = z;
        ASSERT_EQ(RiEntitySetVariable(e, variable, &v), 0u);
    }

    // Declared before widgets, so it is destroyed after them even when TearDown did not clear
    // them.
    Host host;
    std::vector<std::unique_ptr<RcBaseWindow>> widgets;
    std::vector<RtEntity *> entities;
};

}   // namespace scnfix

#endif
