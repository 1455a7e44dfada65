// The entity locators made through their wrappers inside a host window that
// records the framework messages they send up, with a session of the test's
// own holding two spot lights.
#ifndef QUARN_TESTS_LOCATOR_LOC_FIXTURE_H
#define QUARN_TESTS_LOCATOR_LOC_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/fw_recorder.h"
#include "quarn/ridrvwin.h"
#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfpreviewctl.h"
#include "quarnfw/rwlocator.h"
#include "quarnfw/rwwidgets.h"

namespace locfix {

using Point = std::array<double, 3>;

// Builds the surroundings the locator tests run in: a window display driver, a session with two
// spot lights, and a visible host window that parents the locators and records their messages.
// SetUp makes them in that order; a test then opens a locator with openLocator or openInteractive,
// which park its wrapper in widgets so that it outlives the call. The static helpers act on a
// locator from outside, through the light's variables, the window messages its controls would
// send, or the view stored in its preview. TearDown goes backwards: wrappers, host window,
// entities in made, session.
class Fixture : public FwApplication {
protected:
    void SetUp() override {
        // A fatal assertion inside the base's SetUp returns from that function alone; the macro
        // makes this one stop as well instead of going on without an application.
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        // The window display driver, as the kernel's start installs it for
        // hosts with windows: the preview's session view draws into it.
        RtData mode{};
        mode.type = RI_TYPE_BITFIELD;
        mode.u.n32 = 1;
        RiControlSet(RI_CONTROL_DRIVER_MODE, &mode);
        ASSERT_EQ(RiInstallModule(RiEntryDriverWin), RI_OK);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        // The session has to be the current one before the lights are made, and notify later sends
        // RiSessionGet() as the session of its notices.
        session = RiEntityCreateSession((RtConstGString) "Locators", nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
        RfApp()->RegisterObject(RC_KIND_WIDGET, 90, RfCreateEntityLocator, "Entity Locator");
        RfApp()->RegisterObject(RC_KIND_WIDGET, 93, RfCreateEntityLocatorInteractive, "Interactive Entity Locator");
        RfApp()->RegisterObject(RC_KIND_WIDGET, 7, RfCreatePreview, "Preview");
        // Renders run in the caller's thread: every refresh is synchronous.
        RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1);
        WnTestSetMessageBoxAnswer(WN_IDOK);
        // light() records a failure without stopping, so both pointers are checked together below
        // before a window is opened.
        lamp = light("Lamp");
        other = light("Other");
        ASSERT_TRUE(lamp && other);
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                  0));
    }
    void TearDown() override {
        // Destroys the wrappers while their parent window still exists; the pump then delivers
        // what their end left in the queue.
        widgets.clear();
        pump();
        host.DestroyWindow();
        // Newest first, passing over entities a test has already destroyed, so that none is
        // destroyed twice.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (!RiEntityIsDestroyed(*it)) RiEntityDestroy(*it);
        made.clear();
        // Still null when SetUp stopped before the session was made.
        if (session) RiEntityDestroy(session);
        session = nullptr;
        FwApplication::TearDown();
    }

public:
    // Drains the queue without waiting: peeking answers 0 once it is empty. Messages posted by a
    // handler during the loop are dispatched in the same call.
    static void pump() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }
    static Point point(RtEntity *e, RtNat32 variable) {
        RtData d{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(e, variable, &d))) << std::hex << variable;
        return {d.u.dv[0], d.u.dv[1], d.u.dv[2]};
    }
    static void setPoint(RtEntity *e, RtNat32 variable, Point p) {
        RtData d{};
        d.type = RI_TYPE_DOUBLEPOINT;
        for (int i = 0; i < 3; ++i) d.u.dv[i] = p[i];
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(e, variable, &d))) << std::hex << variable;
    }
    // Null stands both for a failed read and for no current light.
    static RtEntity *currentLight() {
        RtData d{};
        if (RI_STATUS_FAILED(RiEntityGetVariable(nullptr, RC_LOCATOR_VAR_CURRENT_LIGHT, &d))) return nullptr;
        return static_cast<RtEntity *>(d.u.ptr);
    }
    // Null is a valid argument and leaves no light current, which the tests without a light rely
    // on. Call it before opening a locator that should start with that light.
    static void makeCurrent(RtEntity *light) {
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = light;
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(nullptr, RC_LOCATOR_VAR_CURRENT_LIGHT, &d)));
    }
    // A control that does not exist reads as an empty string, and text beyond 255 characters is
    // cut to fit the buffer.
    static std::string text(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        char buffer[256] = {};
        if (item) WnGetWindowText(item->m_hWnd, buffer, (int)sizeof buffer);
        return buffer;
    }
    // False for a disabled control and for a missing one alike.
    static bool enabled(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        return item && WnIsWindowEnabled(item->m_hWnd);
    }
    // Text typed into an edit and its focus lost.
    static void type(WcWnd *dialog, int control, const char *value) {
        WcWnd *item = dialog->GetDlgItem(control);
        ASSERT_NE(item, nullptr) << control;
        item->SetWindowText(value);
        // The command carries the notification code in the upper 16 bits and the control's id in
        // the lower 16. It is this message that makes the locator take the text over, so the text
        // has to be set first.
        dialog->SendMessage(WN_WM_COMMAND, (WnWParam)((uint32_t)WN_EN_KILLFOCUS << 16 | (uint32_t)control),
                            (WnLParam)item->m_hWnd);
    }
    // A swatch's mouse report as it sends it to its parent.
    static RtStatus swatch(WcWnd *window, RcThumbEdit *from, uint32_t message, int x, double step = 0.0) {
        // The report lives on this stack frame and is valid only during the send. Moves and
        // releases leave the step at 0: the step given with the button press holds for the whole
        // drag.
        RcThumbReport block{};
        block.x = x;
        block.step.type = RI_TYPE_DOUBLE;
        block.step.u.d = step;
        return (RtStatus)RfSendGenMsgToWindow(window, RC_THUMB_MSG_MOUSE, message, (RtMessageValue)from,
                                              (RtMessageValue)&block, 0);
    }
    // A kernel notice as the bridge forwards it.
    static void notify(WcWnd *window, uint32_t id, RtEntity *about) {
        // The entity the notice is about goes in the first argument; the other fifteen are zero.
        uintptr_t args[16] = {(uintptr_t)about};
        RcNotifyMessage m{RiSessionGet(), (RtMessageValue)id, nullptr, args};
        RfSendGenMsgToWindow(window, RFM_ID_NOTIFY, (RtMessageValue)&m, 0, 0, 0);
    }

protected:
    RtEntity *light(const char *name) {
        RtShader *spot = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "spot");
        EXPECT_NE(spot, nullptr);
        RtEntity *l = spot ? RiEntityCreateLight((RtConstGString)name, spot) : nullptr;
        EXPECT_NE(l, nullptr);
        if (l) made.push_back(l);
        return l;
    }
    // Hands an entity a test made itself to TearDown for destruction. Null passes through
    // unrecorded, so the call can wrap a creation directly.
    RtEntity *keep(RtEntity *e) {
        if (e) made.push_back(e);
        return e;
    }

    RcEntityLocator *openLocator(RcWidgetEntityLocator **wrapperOut = nullptr) {
        auto wrapper = std::make_unique<RcWidgetEntityLocator>();
        EXPECT_EQ(wrapper->Create(&host, "locator", 0x261), 0u);
        auto *window = dynamic_cast<RcEntityLocator *>(wrapper->GetWindow());
        EXPECT_NE(window, nullptr);
        // Has to be taken before the move into widgets empties the local pointer. The raw pointer
        // stays good until TearDown clears that vector.
        if (wrapperOut) *wrapperOut = wrapper.get();
        wrapper->SetActive(1, 1);
        widgets.push_back(std::move(wrapper));
        pump();
        return window;
    }

    RcEntityLocatorInteractive *openInteractive() {
        auto wrapper = std::make_unique<RcWidgetEntityLocatorInteractive>();
        EXPECT_EQ(wrapper->Create(&host, "interactive", 0x261), 0u);
        auto *window = dynamic_cast<RcEntityLocatorInteractive *>(wrapper->GetWindow());
        EXPECT_NE(window, nullptr);
        // Gives the window, and with it the preview, a real size before it is activated.
        if (window) window->MoveWindow(0, 0, 400, 300, 1);
        wrapper->SetActive(1, 1);
        widgets.push_back(std::move(wrapper));
        pump();
        return window;
    }
    // The view stored in the session view, as a pinhole.
    struct Pinhole {
        RtPoint from, to;
        RtVector up;
        RtEnum projection;
        RtDouble dimension;
        // False when there was no session view, no stored view, or the pinhole could not be read;
        // the other fields mean nothing then.
        bool ok;
    };
    static Pinhole pinhole(RtEntity *sessionView, RtNat32 variable = 0xB0800Du) {
        Pinhole p{};
        RtData d{};
        if (!sessionView || RI_STATUS_FAILED(RiEntityGetVariable(sessionView, variable, &d)) || !d.u.ptr) return p;
        p.ok = !RI_STATUS_FAILED(
            RiViewGetPinhole(static_cast<RtView>(d.u.ptr), p.from, p.to, p.up, &p.projection, &p.dimension));
        return p;
    }
    // Answers the stored pointer itself, so a test can tell a view that was replaced from one left
    // in place.
    static void *viewOf(RtEntity *sessionView) {
        RtData d{};
        if (!sessionView || RI_STATUS_FAILED(RiEntityGetVariable(sessionView, 0xB0800Du, &d))) return nullptr;
        return d.u.ptr;
    }
    static void choose(WcWnd *window, int item) {
        auto *combo = static_cast<WcComboBox *>(window->GetDlgItem(RC_LOCATORI_ELEVATIONS));
        ASSERT_NE(combo, nullptr);
        combo->SetCurSel(item);
        // Selecting the item in code is followed by the notice a user's choice would send, and
        // that notice is what reaches the locator's handler.
        window->SendMessage(WN_WM_COMMAND, (WnWParam)((uint32_t)WN_CBN_SELENDOK << 16 | RC_LOCATORI_ELEVATIONS),
                            (WnLParam)combo->m_hWnd);
    }
    static int chosen(WcWnd *window) {
        auto *combo = static_cast<WcComboBox *>(window->GetDlgItem(RC_LOCATORI_ELEVATIONS));
        // -2 marks a missing combo box and stays apart from -1, the usual answer for no selection.
        return combo ? combo->GetCurSel() : -2;
    }

    RtEntity *session = nullptr;
    RtEntity *lamp = nullptr;
    RtEntity *other = nullptr;
    FwMessageRecorder host;
    std::vector<std::unique_ptr<RcBaseWindow>> widgets;
    // Entities TearDown destroys, in order of creation; the session is held separately because it
    // goes last.
    std::vector<RtEntity *> made;
};

}   // namespace locfix

#endif
