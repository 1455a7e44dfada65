// The scenery dialog editors (kinds 99, 83, 84, 85) made through their
// wrappers inside a host window that records the update messages they send
// up, with a session of the kit and a scene holding a scenery.
#ifndef QUARN_TESTS_SCENERYCFG_SCC_FIXTURE_H
#define QUARN_TESTS_SCENERYCFG_SCC_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/fw_recorder.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rwscenerycfg.h"
#include "quarnfw/rwwidgets.h"

namespace sccfix {

// Builds the setting that the scenery editor tests run in and gives them short calls for driving
// it. SetUp starts the application, makes a session current, registers the four editor kinds and
// creates the recording host window. A test then prepares a scenery, opens an editor on the host
// and acts on it by sending the dialog the messages its controls would send. Results are read back
// from the scenery's variables, from the controls or from the messages the host recorded. TearDown
// closes the editors before it destroys the entities they point to, and the session goes after
// both.
struct Vec {
    double x, y, z;
};

class Fixture : public FwApplication {
protected:
    void SetUp() override {
        // A fatal failure in the base class only returns from the base method, so this macro is
        // needed to stop here as well.
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        session = RiEntityCreateSession((RtConstGString) "Scenery editors", nullptr);
        ASSERT_NE(session, nullptr);
        // The session has to be the current one because makeCurrent addresses it with a null
        // entity.
        ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
        RfApp()->RegisterObject(RC_KIND_WIDGET, 99, RfCreateSceneryEditorSimple, "Scenery Editor Simple");
        RfApp()->RegisterObject(RC_KIND_WIDGET, 83, RfCreateSceneryEditorAttributes, "Scenery Editor Attributes");
        RfApp()->RegisterObject(RC_KIND_WIDGET, 84, RfCreateSceneryEditorConfiguration,
                                "Scenery Editor Configuration");
        RfApp()->RegisterObject(RC_KIND_WIDGET, 85, RfCreateSceneryEditorOptions, "Scenery Editor Options");
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 480, 640, nullptr,
                                  0));
    }
    void TearDown() override {
        // The wrappers go first, while the host they were created on and the entities their
        // editors point to still exist.
        widgets.clear();
        // Messages left over from closing the editors are handled before the host window is
        // destroyed.
        pump();
        host.DestroyWindow();
        for (RtEntity *e : owned) RiEntityDestroy(e);
        owned.clear();
        if (session) RiEntityDestroy(session);
        session = nullptr;
        FwApplication::TearDown();
    }

    static void pump() {
        WnMessage m;
        // Peeking returns at once when the queue is empty, which ends the loop. Each message has
        // to be removed, or the same one would be found again without end.
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }

    // A scene (destroyed at the end) holding a new scenery of the type.
    RtEntity *sceneWithScenery(RtNat32 type, RtEntity **scenery) {
        RtEntity *scene = RiEntityCreateScene((RtConstGString) "Scene");
        EXPECT_NE(scene, nullptr);
        RtEntity *y = RiEntityCreateScenery((RtConstGString) "Scenery", type);
        EXPECT_NE(y, nullptr);
        if (!scene || !y) return nullptr;
        // Only the scene is listed for destruction, as the scenery is about to become part of it.
        owned.push_back(scene);
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(scene, y, nullptr, 0x30000u)));
        if (scenery) *scenery = y;
        return scene;
    }
    // A scenery by itself (destroyed at the end).
    RtEntity *scenery(RtNat32 type) {
        RtEntity *y = RiEntityCreateScenery((RtConstGString) "Scenery", type);
        EXPECT_NE(y, nullptr);
        // A null is not stored, so TearDown does not pass one on to the kit.
        if (y) owned.push_back(y);
        return y;
    }
    // The session's current scenery made from the scenery (the session's
    // scene takes it as its own part), as the session reads it back.
    static RtEntity *makeCurrent(RtEntity *y) {
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = y;
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(nullptr, RC_SCENERY_VAR_CURRENT, &d)));
        RtData current{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(nullptr, RC_SCENERY_VAR_CURRENT, &current)));
        // The session may hold a part of its own and not the entity passed in, so callers must go
        // on with the returned pointer. Writing to the old one need not reach what the editors
        // show.
        return (RtEntity *)current.u.ptr;
    }

    static void setVec(RtEntity *e, RtNat32 variable, Vec v) {
        RtData d{};
        // The type tag tells the kit which member of the union holds the value, so it must agree
        // with the three doubles filled in below.
        d.type = RI_TYPE_DOUBLEVECTOR;
        d.u.dv[0] = v.x;
        d.u.dv[1] = v.y;
        d.u.dv[2] = v.z;
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(e, variable, &d))) << std::hex << variable;
    }
    static Vec vec(RtEntity *e, RtNat32 variable) {
        RtData d{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(e, variable, &d))) << std::hex << variable;
        return Vec{d.u.dv[0], d.u.dv[1], d.u.dv[2]};
    }
    static void setNumber(RtEntity *e, RtNat32 variable, RtType type, RtNat32 value) {
        RtData d{};
        // The caller names the type because one 32-bit field serves several: the tests pass an
        // enum type for link and scenery type, and a bit field type for flags.
        d.type = type;
        d.u.n32 = value;
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(e, variable, &d))) << std::hex << variable;
    }
    static RtNat32 number(RtEntity *e, RtNat32 variable) {
        RtData d{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(e, variable, &d))) << std::hex << variable;
        return d.u.n32;
    }

    // The editor's window through its wrapper (kept until the test ends).
    template <class Wrapper, class Window>
    Window *open(RcWidget **wrapperOut = nullptr) {
        auto wrapper = std::make_unique<Wrapper>();
        EXPECT_EQ(wrapper->Create(&host, "scenery", 0x261), 0u);
        // The cast gives null when the window is of another class, so the check below covers the
        // window's type as well as its existence.
        auto *window = dynamic_cast<Window *>(wrapper->GetWindow());
        EXPECT_NE(window, nullptr);
        // The plain pointer is taken before the wrapper moves into the list. It stays valid until
        // TearDown clears that list.
        if (wrapperOut) *wrapperOut = wrapper.get();
        widgets.push_back(std::move(wrapper));
        pump();
        return window;
    }

    // Text typed into an edit and its focus lost.
    static void type(WcWnd *dialog, int control, const char *text) {
        WcWnd *item = dialog->GetDlgItem(control);
        ASSERT_NE(item, nullptr) << control;
        item->SetWindowText(text);
        // The notification code goes in the high word and the control number in the low word,
        // where 50002 fits as 0xC352. Sending, unlike posting, returns after the dialog has
        // handled it, so a test can check the result on the next line.
        dialog->SendMessage(WN_WM_COMMAND, (WnWParam)((uint32_t)WN_EN_KILLFOCUS << 16 | (uint32_t)control),
                            (WnLParam)item->m_hWnd);
    }
    static std::string text(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        char buffer[256] = {};
        if (item) WnGetWindowText(item->m_hWnd, buffer, (int)sizeof buffer);
        return buffer;
    }
    static bool enabled(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        // A control that does not exist counts as disabled.
        return item && WnIsWindowEnabled(item->m_hWnd);
    }
    static void click(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        ASSERT_NE(item, nullptr) << control;
        // This sends the notification alone and leaves a check box's mark as it was, so tests of a
        // check box set the mark first.
        dialog->SendMessage(WN_WM_COMMAND, (WnWParam)((uint32_t)WN_BN_CLICKED << 16 | (uint32_t)control),
                            (WnLParam)item->m_hWnd);
    }
    // The slider moved to the position, as the track bar reports it.
    static void slide(WcWnd *dialog, int control, int position) {
        WcWnd *item = dialog->GetDlgItem(control);
        ASSERT_NE(item, nullptr) << control;
        // The bar is moved before the dialog is told, so the bar and the message agree. The
        // message keeps 16 bits of the position: -90 travels as 0xFFA6 and has to be read as
        // signed.
        item->SendMessage(WN_TBM_SETPOS, 1, position);
        dialog->SendMessage(WN_WM_HSCROLL, WN_MAKEWPARAM(WN_TB_THUMBPOSITION, position), (WnLParam)item->m_hWnd);
    }
    static int sliderPos(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        // A missing slider gives -9999, far outside the -180 to 180 degrees the tests work with.
        return item ? (int)item->SendMessage(WN_TBM_GETPOS, 0, 0) : -9999;
    }
    // A thumb wheel's report as it sends it to the dialog.
    static RtStatus thumb(RcMsgMap *dialog, RcThumbEdit *wheel, uint32_t message, int x, double step = 0.0) {
        RcThumbReport block{};
        block.x = x;
        // The step is filled in just for reports that carry one. The tests give it with the button
        // press and leave it out of moves and releases.
        if (step != 0.0) {
            block.step.type = RI_TYPE_DOUBLE;
            block.step.u.d = step;
        }
        return dialog->RFM_GenUserMsg(RC_THUMB_MSG_MOUSE, message, (RtMessageValue)wheel, (RtMessageValue)&block);
    }

    FwUpdateRecorder host;
    RtEntity *session = nullptr;
    std::vector<std::unique_ptr<RcWidget>> widgets;
    std::vector<RtEntity *> owned;
};

}   // namespace sccfix

#endif
