// The basic scenery editors (kinds 76 and 77) made through their wrappers
// inside a host window that records the update messages they send up, with
// a session of the test's own.
#ifndef QUARN_TESTS_SCENERYBASIC_SBT_FIXTURE_H
#define QUARN_TESTS_SCENERYBASIC_SBT_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/fw_recorder.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfrender.h"
#include "quarnfw/rwscenerybasic.h"
#include "quarnfw/rwwidgets.h"

namespace sbtfix {

// Sets up a host window, a current session and the registered basic scenery editors for each test,
// and undoes them afterwards. A test builds sceneries, opens an editor through its wrapper, drives
// it with button commands, then checks entity variables, the messages the host recorded and the
// number of message boxes. Entities and wrappers are held by the fixture, so tests work with plain
// pointers that stay valid until teardown at the latest. Teardown runs from the inside out:
// wrappers, host window, entities, session, application.
constexpr RtNat32 VAR_TYPE = 0x908002u, VAR_SCALE = 0x90800Cu, VAR_FLAGS = 0x90C001u;
constexpr RtNat32 VAR_PART_KIND = 0xA08005u, VAR_PART_FLAGS = 0xA0C001u, VAR_ENTITY_FLAGS = 0x8009u;
constexpr RtNat32 VAR_CURRENT_SCENERY = 0xC08809u, VAR_REPOSITORY = 0xC08409u;

// The basic editor's wrapper with pick hooks a test can answer.
class PickingWrapper : public RcWidgetSceneryEditorBasic {
public:
    RtEntity *picked = nullptr;
    // Handed back through the handled argument on each call, whatever picked holds, so a test can
    // pair a null pick with any answer.
    uint32_t answer = 2;
    int asked = 0;
    RtEntity *OnPickBaseMaterial(uint32_t *handled) override {
        ++asked;
        *handled = answer;
        return picked;
    }
};

class Fixture : public FwApplication {
protected:
    void SetUp() override {
        // A fatal failure in the base only returns from the base's own SetUp; this wrapper makes
        // it end this one too.
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        session = RiEntityCreateSession((RtConstGString) "Basic sceneries", nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
        RfApp()->RegisterObject(RC_KIND_WIDGET, 76, RfCreateSceneryEditorBasic, "Basic Scenery Editor");
        RfApp()->RegisterObject(RC_KIND_WIDGET, 77, RfCreateSceneryEditorBasic2, "Basic Scenery Editor 2");
        // Renders run in the caller's thread: a cancel leaves its mark.
        RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1);
        RfApp()->ResetInterrupt();
        WnTestSetMessageBoxAnswer(WN_IDOK);
        // The box counter is not reset between tests, so boxes() subtracts this starting count.
        boxesBefore = WnTestMessageBoxCount();
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 480, 640, nullptr,
                                  0));
    }
    void TearDown() override {
        // The wrappers' windows were created in the host, so they go first; the pump then delivers
        // what is still queued while the host exists.
        widgets.clear();
        pump();
        host.DestroyWindow();
        // Newest first, skipping entities that a test or an earlier destruction already removed.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (!RiEntityIsDestroyed(*it)) RiEntityDestroy(*it);
        made.clear();
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the session may still
        // be null here.
        if (session) RiEntityDestroy(session);
        session = nullptr;
        FwApplication::TearDown();
    }

public:
    // Handles queued messages, including those posted while dispatching, until the queue is empty;
    // it never waits for new ones.
    static void pump() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }

protected:
    // A new scenery of the type, destroyed at the end of the test.
    RtEntity *scenery(RtNat32 type, const char *name = "Scenery") {
        RtEntity *s = RiEntityCreateScenery((RtConstGString)name, type);
        EXPECT_NE(s, nullptr);
        if (s) made.push_back(s);
        return s;
    }
    // Hands an entity made elsewhere to the fixture for destruction. A null fails the test but is
    // still returned, so the caller must cope with it.
    RtEntity *keep(RtEntity *e) {
        EXPECT_NE(e, nullptr);
        if (e) made.push_back(e);
        return e;
    }

    // Reads the 32-bit member whatever type comes back, so it suits only variables stored there. A
    // failed read is reported but does not stop the test.
    static RtNat32 number(RtEntity *e, RtNat32 variable) {
        RtData d{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(e, variable, &d))) << std::hex << variable;
        return d.u.n32;
    }
    static void setNumber(RtEntity *e, RtNat32 variable, RtType type, RtNat32 value) {
        RtData d{};
        d.type = type;
        d.u.n32 = value;
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(e, variable, &d))) << std::hex << variable;
    }
    // The scenery's part of the kind (2 base, 3 sides, 4 top), or null.
    static RtEntity *part(RtEntity *scenery, RtNat32 kind) {
        RtEntityRef *list = nullptr;
        RiEntityGetChildren(scenery, RI_ENTITY_MASK_ENTITIES, 0, &list);
        RtEntity *found = nullptr;
        // Stops at the first match; children whose kind cannot be read are passed over.
        for (RtEntityRef *n = list; n && !found; n = n->next) {
            RtData d{};
            if (!RI_STATUS_FAILED(RiEntityGetVariable(n->entity, VAR_PART_KIND, &d)) && d.u.n32 == kind)
                found = n->entity;
        }
        // Frees only the list nodes; the part returned still belongs to its scenery.
        RiEntityRefDestroy(list);
        return found;
    }
    static std::vector<RtEntity *> children(RtEntity *e) {
        RtEntityRef *list = nullptr;
        RiEntityGetChildren(e, RI_ENTITY_MASK_ENTITIES, 0, &list);
        std::vector<RtEntity *> out;
        for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
        RiEntityRefDestroy(list);
        return out;
    }

    // The basic editor through its wrapper, activated.
    template <class Wrapper = RcWidgetSceneryEditorBasic>
    RcSceneryEditorBasic *openBasic(Wrapper **wrapperOut = nullptr) {
        auto wrapper = std::make_unique<Wrapper>();
        EXPECT_EQ(wrapper->Create(&host, "basic", 0x261), 0u);
        auto *window = dynamic_cast<RcSceneryEditorBasic *>(wrapper->GetWindow());
        EXPECT_NE(window, nullptr);
        // Borrowed pointer: moving the unique_ptr below does not move the wrapper itself, so it
        // holds until teardown clears the widgets.
        if (wrapperOut) *wrapperOut = wrapper.get();
        wrapper->SetActive(1, 1);
        widgets.push_back(std::move(wrapper));
        pump();
        return window;
    }

    static void click(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        ASSERT_NE(item, nullptr) << control;
        // Sends the notification straight to the dialog, with the code in the high word and the
        // control id in the low word. The button gets no click of its own, and a disabled one is
        // not held back, so check enabled() separately.
        dialog->SendMessage(WN_WM_COMMAND, (WnWParam)((uint32_t)WN_BN_CLICKED << 16 | (uint32_t)control),
                            (WnLParam)item->m_hWnd);
    }
    static bool enabled(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        // A missing control counts as disabled.
        return item && WnIsWindowEnabled(item->m_hWnd);
    }
    int boxes() const { return WnTestMessageBoxCount() - boxesBefore; }

    FwUpdateRecorder host;
    RtEntity *session = nullptr;
    std::vector<std::unique_ptr<RcWidget>> widgets;
    std::vector<RtEntity *> made;
    int boxesBefore = 0;
};

}   // namespace sbtfix

#endif
