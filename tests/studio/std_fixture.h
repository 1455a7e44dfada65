// The light studio editors (kinds 69 and 61) made through their wrappers
// inside a host window that records the update messages they send up, with
// a session of the kit and a light studio to edit.
#ifndef QUARN_TESTS_STUDIO_STD_FIXTURE_H
#define QUARN_TESTS_STUDIO_STD_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/fw_recorder.h"
#include "quarn/risystem.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfbuttons.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rwstudio.h"
#include "quarnfw/rwwidgets.h"

namespace stdfix {

// Gives each test a running application with a session, both editor factories registered and a
// host window that logs the messages an editor sends up. A test makes an entity with studio() or
// scene(), shows it through open(), feeds the controls with click(), type() and press(), then
// compares the stored variables and the log, which sent() shortens to a string. open() empties the
// log as its last step, so it starts with what the test itself causes. Widgets and entities stay
// in the fixture's lists until TearDown, which releases the editors before the entities they show,
// and the session after those.
class Fixture : public FwApplication {
protected:
    void SetUp() override {
        // A fatal failure in the base set-up only returns from that function, so it is checked
        // here before the session is made. TearDown still runs after a failed SetUp, which is why
        // it tests session for null.
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        session = RiEntityCreateSession((RtConstGString) "Light studios", nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
        RfApp()->RegisterObject(RC_KIND_WIDGET, 69, RfCreateLightStudioEditor, "Light Studio Editor");
        RfApp()->RegisterObject(RC_KIND_WIDGET, 61, RfCreateStudioLightOptions, "Studio Light Options");
        // The host is made visible because a child window counts as visible only while its parents
        // are; the visible() checks depend on it.
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 480, 640, nullptr,
                                  0));
    }
    void TearDown() override {
        // The editors go first, while their host window and entities still exist. The pump then
        // delivers whatever their destruction left in the queue before the host goes too.
        widgets.clear();
        pump();
        host.DestroyWindow();
        for (RtEntity *e : owned) RiEntityDestroy(e);
        owned.clear();
        if (session) RiEntityDestroy(session);
        session = nullptr;
        FwApplication::TearDown();
    }

    // Peeking returns at once when the queue is empty, so the loop ends there instead of waiting
    // for input.
    static void pump() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }

    // A light studio (destroyed at the end) with the flag word, shadow
    // resolution and brightness given.
    RtEntity *studio(RtBitfield flags, RtNat32 resolution = 512, double brightness = 1.0) {
        RtEntity *s = RiEntityCreateLightStudio((RtConstGString) "Studio");
        EXPECT_NE(s, nullptr);
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded above and null is handed back for the test to check.
        if (!s) return nullptr;
        owned.push_back(s);
        setFlags(s, flags);
        setWord(s, RC_STUDIO_VAR_SHADOW_RES, RI_TYPE_NAT32, resolution);
        setDouble(s, RC_STUDIO_VAR_INTENSITY, brightness);
        return s;
    }
    RtEntity *scene() {
        RtEntity *s = RiEntityCreateScene((RtConstGString) "Scene");
        EXPECT_NE(s, nullptr);
        if (s) owned.push_back(s);
        return s;
    }

    // The type tag has to match what the variable holds: the flag word goes in as a bitfield and
    // the resolution as a natural number, though both travel in the same 32-bit member.
    static void setWord(RtEntity *e, RtNat32 variable, RtType type, RtNat32 value) {
        RtData d{};
        d.type = type;
        d.u.n32 = value;
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(e, variable, &d))) << std::hex << variable;
    }
    static void setFlags(RtEntity *e, RtBitfield flags) { setWord(e, RC_STUDIO_VAR_FLAGS, RI_TYPE_BITFIELD, flags); }
    static void setDouble(RtEntity *e, RtNat32 variable, double value) {
        RtData d{};
        d.type = RI_TYPE_DOUBLE;
        d.u.d = value;
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(e, variable, &d))) << std::hex << variable;
    }
    static RtNat32 word(RtEntity *e, RtNat32 variable) {
        RtData d{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(e, variable, &d))) << std::hex << variable;
        return d.u.n32;
    }
    static RtBitfield flags(RtEntity *e) { return word(e, RC_STUDIO_VAR_FLAGS); }
    static double brightness(RtEntity *e) {
        RtData d{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(e, RC_STUDIO_VAR_INTENSITY, &d)));
        return d.u.d;
    }

    // The editor's window through its wrapper (kept until the test ends),
    // active and showing the entity.
    template <class Wrapper, class Window>
    Window *open(RtEntity *entity, Wrapper **wrapperOut = nullptr) {
        auto wrapper = std::make_unique<Wrapper>();
        EXPECT_EQ(wrapper->Create(&host, "studio", 0x261), 0u);
        // The cast gives null if the wrapper made a window of another class; the test then gets
        // null and stops at its own ASSERT_NE.
        auto *window = dynamic_cast<Window *>(wrapper->GetWindow());
        EXPECT_NE(window, nullptr);
        if (wrapperOut) *wrapperOut = wrapper.get();
        // Moving the pointer hands over ownership but leaves the object where it is, so the
        // address already stored in wrapperOut stays valid until TearDown.
        widgets.push_back(std::move(wrapper));
        pump();
        if (window) {
            window->RFM_SetActive(1, 0);
            if (entity) window->RFM_SetEntity(entity, 1);
        }
        // Creating, activating and filling the editor may send messages of their own; they are
        // dropped here so that sent() starts empty.
        host.ups.clear();
        return window;
    }

    static bool enabled(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        return item && WnIsWindowEnabled(item->m_hWnd);
    }
    static bool checked(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        return item && item->SendMessage(WN_BM_GETCHECK, 0, 0) == WN_BST_CHECKED;
    }
    static bool visible(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        return item && WnIsWindowVisible(item->m_hWnd);
    }
    static void click(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        ASSERT_NE(item, nullptr) << control;
        // The notification goes straight to the dialog, with the code in the high word and the
        // control id in the low word. It therefore arrives even when the control is disabled, and
        // any change of the check mark seen afterwards was made by the editor, not by the button.
        dialog->SendMessage(WN_WM_COMMAND, (WnWParam)((uint32_t)WN_BN_CLICKED << 16 | (uint32_t)control),
                            (WnLParam)item->m_hWnd);
    }
    // Text put into the edit; the edit reports the change (EN_CHANGE).
    static void type(WcWnd *dialog, int control, const char *text) {
        WcWnd *item = dialog->GetDlgItem(control);
        ASSERT_NE(item, nullptr) << control;
        item->SetWindowText(text);
    }
    static std::string text(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        char buffer[256] = {};
        if (item) WnGetWindowText(item->m_hWnd, buffer, (int)sizeof buffer);
        return buffer;
    }

    // The button of the bar with the id: its window.
    static WcWnd *barButton(RcWidgetButtons *bar, int id) {
        auto *buttons = bar ? dynamic_cast<RcButtons *>(bar->GetWindow()) : nullptr;
        // A missing bar, a window of another class and an unknown id all end in null, which
        // barChecked() and barEnabled() report as false.
        if (!buttons) return nullptr;
        for (int i = 0; i < buttons->GetButtonCount(); ++i)
            if (buttons->GetButton(i)->m_id == id) return buttons->GetButton(i)->m_window;
        return nullptr;
    }
    static bool barChecked(RcWidgetButtons *bar, int id) {
        WcWnd *b = barButton(bar, id);
        return b && b->SendMessage(WN_BM_GETCHECK, 0, 0) == WN_BST_CHECKED;
    }
    static bool barEnabled(RcWidgetButtons *bar, int id) {
        WcWnd *b = barButton(bar, id);
        return b && WnIsWindowEnabled(b->m_hWnd);
    }
    // A press of the bar's button as the bar reports it.
    static void press(RcMsgMap *dialog, int id) { dialog->RFM_GenUserMsg(RC_BUTTONS_CLICKED, (RtMessageValue)id, 0, 0); }

    // The ids of the update messages the host got, in order, as "9" for
    // 0xC0009 and "4" for 0xC0004.
    std::string sent() const {
        // Messages with other ids leave no mark, so "94" means an entity change followed by a
        // preview, whatever else came between.
        std::string s;
        for (const FwUpdate &u : host.ups) {
            if (u.id == RFM_ID_UPDATEENTITYCHANGED) s += "9";
            if (u.id == RFM_ID_UPDATEPREVIEW) s += "4";
        }
        return s;
    }

    // Status 0 means the module is running. Tests compare against this result instead of a fixed
    // value, so they hold with or without ray-traced shadows.
    static bool rayTracedShadows() { return RiModuleIsInitialised(138, 0) == 0; }

    FwUpdateRecorder host;
    RtEntity *session = nullptr;
    std::vector<std::unique_ptr<RcWidget>> widgets;
    std::vector<RtEntity *> owned;
};

}   // namespace stdfix

#endif
