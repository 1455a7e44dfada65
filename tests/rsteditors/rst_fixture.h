// The render-style, view and radiosity editors made through their wrappers
// inside a host window that records the update messages sent up, on the
// kit's kernel with the editors' kinds and the shader editor's registered.
#ifndef QUARN_TESTS_RSTEDITORS_RST_FIXTURE_H
#define QUARN_TESTS_RSTEDITORS_RST_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/shdr_kinds.h"
#include "quarn/riitface.h"
#include "quarn/risesman.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rwrsteditors.h"
#include "quarnfw/rwwidgets.h"
#include "fw/fw_recorder.h"

namespace rstfix {

// A general update message the host received, and the host that records
// them.
using Up = FwUpdate;
using Host = FwUpdateRecorder;

class Fixture : public FwApplication {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        RegisterShaderEditorKinds();
        RcApplication *app = RfApp();
        app->RegisterObject(RC_KIND_WIDGET, 91, RfCreateRenderStyleEditor, "Render Style Editor");
        app->RegisterObject(RC_KIND_WIDGET, 92, RfCreateRadiosityRefEditor, "Radiosity Reference Editor");
        app->RegisterObject(RC_KIND_WIDGET, 96, RfCreateViewEditor, "View Editor");
        app->RegisterObject(RC_KIND_WIDGET, 81, RfCreateRadiosityEditorBasic, "Radiosity Editor Basic");
        app->RegisterObject(RC_KIND_WIDGET, 80, RfCreateRadiosityEditor, "Radiosity Editor");
        ASSERT_FALSE(RI_STATUS_FAILED(app->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1)));
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                  0));
    }
    void TearDown() override {
        widgets.clear();
        pump();
        host.DestroyWindow();
        for (RtEntity *e : entities) RiEntityDestroy(e);
        entities.clear();
        FwApplication::TearDown();
    }

    // A widget of the wrapper class made in the host, active and sized.
    template <class W>
    W *open(uint64_t style = 0x261) {
        auto *w = new W;
        widgets.emplace_back(w);
        EXPECT_EQ(w->Create(&host, "editor", style), 0u);
        w->SetActive(1, 0);
        if (WcWnd *window = w->GetWindow()) window->MoveWindow(0, 0, 600, 400, true);
        pump();
        return w;
    }
    static void pump() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }
    RtEntity *keep(RtEntity *e) {
        if (e) entities.push_back(e);
        return e;
    }
    // The session's current view, or a new one when it has none.
    RtEntity *sessionView() {
        RtData d{};
        if (RiEntityGetVariable(RiSessionGet(), 0xC0880Bu, &d) == 0 && d.u.ptr) return (RtEntity *)d.u.ptr;
        return keep(RiEntityCreateSessionView((RtConstGString) "Front", RiSessionGet(), (void *)(intptr_t)9, nullptr,
                                              nullptr));
    }
    static RtNat32 flags(RtEntity *e, RtNat32 variable) {
        RtData v{};
        EXPECT_EQ(RiEntityGetVariable(e, variable, &v), 0u) << std::hex << variable;
        return v.u.n32;
    }
    static void setFlags(RtEntity *e, RtNat32 variable, RtNat32 value) {
        RtData v{};
        v.type = RI_TYPE_BITFIELD;
        v.u.n32 = value;
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(e, variable, &v)));
        ASSERT_EQ(flags(e, variable), value);
    }
    static WcWnd *control(RcBaseWindow *w, int id) { return w->GetWindow() ? w->GetWindow()->GetDlgItem(id) : nullptr; }
    static bool checked(RcBaseWindow *w, int id) {
        return WnIsDlgButtonChecked(w->GetWindow()->GetSafeHwnd(), id) == WN_BST_CHECKED;
    }
    static void click(RcBaseWindow *w, int id) {
        WcWnd *c = control(w, id);
        ASSERT_NE(c, nullptr);
        c->SendMessage(WN_BM_CLICK, 0, 0);
        pump();
    }

    Host host;
    std::vector<std::unique_ptr<RcBaseWindow>> widgets;
    std::vector<RtEntity *> entities;
};

}   // namespace rstfix

#endif
