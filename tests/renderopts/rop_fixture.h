// The render options editors (kinds 74 and 56) made through their wrappers
// inside a host window that records the general messages the editors send
// up, with a session of the kit and session views of its own.
#ifndef QUARN_TESTS_RENDEROPTS_ROP_FIXTURE_H
#define QUARN_TESTS_RENDEROPTS_ROP_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rwrenderopts.h"
#include "quarnfw/rwwidgets.h"
#include "fw/fw_recorder.h"

namespace ropfix {

// A general update message the host received, and the host that records
// them.
using Up = FwUpdate;
using Host = FwUpdateRecorder;

class Fixture : public FwApplication {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        // A session of the test's own, current while the test runs.
        session = RiEntityCreateSession((RtConstGString) "Render options", nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
        RfApp()->RegisterObject(RC_KIND_WIDGET, 74, RfCreateRenderOptionsBasic, "Basic Render Options");
        RfApp()->RegisterObject(RC_KIND_WIDGET, 56, RfCreateRenderOptions, "Render Options");
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 480, 640, nullptr,
                                  0));
    }
    void TearDown() override {
        widgets.clear();
        pump();
        host.DestroyWindow();
        for (RtEntity *e : views) RiEntityDestroy(e);
        views.clear();
        if (session) RiEntityDestroy(session);
        session = nullptr;
        FwApplication::TearDown();
    }

    static void pump() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }

    // A new session view of the current session with the standard method's
    // code, made the session's current view when asked.
    RtEntity *view(RtEnum method, bool current) {
        RtEntity *v = RiEntityCreateSessionView((RtConstGString) "Render options", nullptr, nullptr, (void *)1, nullptr);
        EXPECT_NE(v, nullptr);
        if (!v) return nullptr;
        views.push_back(v);
        setNumber(v, RC_RENDEROPTS_VAR_STANDARD, RI_TYPE_ENUM, method);
        if (current) {
            RtData d{};
            d.type = RI_TYPE_GENERICPTR;
            d.u.ptr = v;
            EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(nullptr, RC_RENDEROPTS_VAR_CURRENT_VIEW, &d)));
        }
        return v;
    }
    static void setNumber(RtEntity *e, RtNat32 variable, RtType type, RtNat32 value) {
        RtData d{};
        d.type = type;
        d.u.n32 = value;
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(e, variable, &d))) << std::hex << variable;
    }
    static RtNat32 number(RtEntity *e, RtNat32 variable) {
        RtData d{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityGetVariable(e, variable, &d))) << std::hex << variable;
        return d.u.n32;
    }

    // The editor's window through its wrapper (the wrapper kept until the
    // test ends).
    template <class Wrapper, class Window>
    Window *open(uint64_t style = 0x261) {
        auto wrapper = std::make_unique<Wrapper>();
        EXPECT_EQ(wrapper->Create(&host, "options", style), 0u);
        auto *window = dynamic_cast<Window *>(wrapper->GetWindow());
        EXPECT_NE(window, nullptr);
        last = wrapper.get();
        widgets.push_back(std::move(wrapper));
        pump();
        return window;
    }

    // A click of a button, or a selection of a combo position, as the
    // control reports it to the dialog.
    static void click(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        ASSERT_NE(item, nullptr) << control;
        dialog->SendMessage(WN_WM_COMMAND, (WnWParam)((uint32_t)WN_BN_CLICKED << 16 | (uint32_t)control),
                            (WnLParam)item->m_hWnd);
    }
    static void choose(WcWnd *dialog, int control, int position) {
        WcWnd *item = dialog->GetDlgItem(control);
        ASSERT_NE(item, nullptr) << control;
        item->SendMessage(WN_CB_SETCURSEL, (WnWParam)position, 0);
        dialog->SendMessage(WN_WM_COMMAND, (WnWParam)((uint32_t)WN_CBN_SELCHANGE << 16 | (uint32_t)control),
                            (WnLParam)item->m_hWnd);
    }
    static bool checked(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        return item && item->SendMessage(WN_BM_GETCHECK, 0, 0) == WN_BST_CHECKED;
    }
    static bool visible(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        return item && WnIsWindowVisible(item->m_hWnd);
    }
    static bool enabled(WcWnd *dialog, int control) {
        WcWnd *item = dialog->GetDlgItem(control);
        return item && WnIsWindowEnabled(item->m_hWnd);
    }

    Host host;
    RtEntity *session = nullptr;
    RcWidget *last = nullptr;
    std::vector<std::unique_ptr<RcWidget>> widgets;
    std::vector<RtEntity *> views;
};

}   // namespace ropfix

#endif
