// Both light studio editors on a kernel started without the ray-traced
// shadow module (138): the hard-edge choice is never offered, even for a
// studio whose edges are hard.

#include <gtest/gtest.h>

#include <memory>

#include "fw/fw_recorder.h"
#include "quarn/ricolour.h"
#include "quarn/ridbplg.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvps.h"
#include "quarn/ridrvsmi.h"
#include "quarn/ridrvtif.h"
#include "quarn/ridrvwpp.h"
#include "quarn/riesslte.h"
#include "quarn/rifacet.h"
#include "quarn/rifilter.h"
#include "quarn/rigeom.h"
#include "quarn/rigeoout.h"
#include "quarn/rigeops.h"
#include "quarn/riglutil.h"
#include "quarn/riiir.h"
#include "quarn/riimp.h"
#include "quarn/riiomgr.h"
#include "quarn/riitface.h"
#include "quarn/rimultit.h"
#include "quarn/riobject.h"
#include "quarn/riogldrv.h"
#include "quarn/riopengl.h"
#include "quarn/ripatch.h"
#include "quarn/riphoto.h"
#include "quarn/ripipe.h"
#include "quarn/riplugin.h"
#include "quarn/ripoly.h"
#include "quarn/riqtvr.h"
#include "quarn/riraycor.h"
#include "quarn/rirayful.h"
#include "quarn/rirayshw.h"
#include "quarn/rirenadv.h"
#include "quarn/rirenstd.h"
#include "quarn/rirenwir.h"
#include "quarn/riscrbuf.h"
#include "quarn/riselect.h"
#include "quarn/risesman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishclas.h"
#include "quarn/rishlite.h"
#include "quarn/rishpost.h"
#include "quarn/rishray.h"
#include "quarn/rishslte.h"
#include "quarn/rismaio.h"
#include "quarn/risurf.h"
#include "quarn/riview.h"
#include "quarn/rivm.h"
#include "quarn/rixform.h"
#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rwstudio.h"
#include "quarnfw/rwwidgets.h"
#include "quarnwincls.h"
#include "sesman/sesman_fixture.h"

namespace {

// The modules the kit starts, less the ray-traced shadows, the full ray
// tracer built on them and the pro shaders (whose header cannot sit beside
// the session manager's own).
constexpr RtModuleEntry nshModules[] = {
        RiEntryMultiThread, RiEntrySMAIO, RiEntryShaderDatabase, RiEntryView, RiEntryGeometry,
        RiEntryTransforms, RiEntryPolygons, RiEntryShader, RiEntryInterfaces, RiEntryRayTraceCore,
        RiEntryWireframe, RiEntrySuperLiteShaders, RiEntryLiteShaders, RiEntryClassicShaders,
        RiEntryRayShaders, RiEntryStandardRenderer, RiEntryAdvancedRenderer,
        RiEntryGeometryOperators, RiEntryDriverSmi, RiEntryDriverBmp, RiEntryDriverTga, RiEntryDriverTif,
        RiEntryDriverPs, RiEntryDriverDum, RiEntryDriverJpg, RiEntrySurfaces, RiEntryFaceter,
        RiEntryImplicitSurfaces, RiEntryPatchGeometry, RiEntrySelect, RiEntryGeometryOutput, RiEntryPhotometry,
        RiEntryScreenBuffer, RiEntryPostprocess, RiEntryColourUtilities, RiEntryPipe, RiEntryQuickTimeVR,
        RiEntryFilter, RiEntryIIR, RiEntryOptionModule, RiEntryOpenGLDevice, RiEntryOpenGL, RiEntryGLUtilities,
        RiEntryObject, RiEntryIOManager, RiEntryVM, RiEntryPlugIn, RiEntryPlugInDatabase,
        RiEntrySessionManager, RiEntryDriverWpp};

// The kit's session manager and the framework on a kernel without the
// ray-traced shadow module.
class NshKernel : public SessionManagerTest {
protected:
    // The start runs in two rounds: seven base modules and a first system start, then the session
    // manager's requirements, the whole table and a second start. An assertion that fails here
    // ends the method at once. Google Test then skips the test body but still runs TearDown, so
    // the members must describe how far the start got.
    void SetUp() override {
        // Naming KernelTest skips SessionManagerTest's own set-up, because the module list has to
        // be the one chosen here.
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader, RiEntryInterfaces})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        // The table repeats the seven modules installed above, so the install call sees those
        // entries twice before the second start.
        for (RtModuleEntry entry : nshModules) RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(initialise(kitFolder(), 0), RI_OK);
        ASSERT_FALSE(RI_STATUS_FAILED(RfInitialise(6)));
        // Set only once RfInitialise has succeeded, so that TearDown does not terminate a
        // framework that never started.
        application = true;
        // The test means nothing if module 138 is running, so this is checked before any window
        // exists; a non-zero answer is read as not initialised.
        ASSERT_NE(RiModuleIsInitialised(138, 0), 0u) << "module 138 must be left out here";
        session = RiEntityCreateSession((RtConstGString) "No shadows", nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
        // Both editors are registered under their kind numbers, 69 and 61, before the test body
        // creates a widget.
        RfApp()->RegisterObject(RC_KIND_WIDGET, 69, RfCreateLightStudioEditor, "Light Studio Editor");
        RfApp()->RegisterObject(RC_KIND_WIDGET, 61, RfCreateStudioLightOptions, "Studio Light Options");
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 400, 500, nullptr,
                                  0));
        studio = RiEntityCreateLightStudio((RtConstGString) "Studio");
        ASSERT_NE(studio, nullptr);
        // The studio has hard edges before either editor sees it, so both must show a choice that
        // they cannot offer.
        RtData d{};
        d.type = RI_TYPE_BITFIELD;
        d.u.n32 = RC_STUDIO_EDGES_HARD;
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(studio, RC_STUDIO_VAR_FLAGS, &d)));
    }
    // Takes things down in reverse order of use: the editors, their host window, the studio, the
    // session, the framework and last the kernel. The guards on the later steps cover a SetUp that
    // stopped half way.
    void TearDown() override {
        // The editors are released by hand because members are destroyed only after TearDown
        // returns, when the framework and kernel are already down.
        editor.reset();
        options.reset();
        if (host.m_hWnd) host.DestroyWindow();
        if (studio) RiEntityDestroy(studio);
        if (session) RiEntityDestroy(session);
        if (application) RfTerminate();
        SessionManagerTest::TearDown();
    }
    // Gives false for a missing dialog or control as well as for a disabled one. The test
    // therefore also asks nshChecked about the same hard-edge control, which can be true only if
    // the control exists.
    static bool nshEnabled(WcWnd *dialog, int control) {
        WcWnd *item = dialog ? dialog->GetDlgItem(control) : nullptr;
        return item && WnIsWindowEnabled(item->m_hWnd);
    }
    // Asks the button itself for its state; a missing dialog or control counts as unchecked.
    static bool nshChecked(WcWnd *dialog, int control) {
        WcWnd *item = dialog ? dialog->GetDlgItem(control) : nullptr;
        return item && item->SendMessage(WN_BM_GETCHECK, 0, 0) == WN_BST_CHECKED;
    }

    bool application = false;
    FwUpdateRecorder host;
    RtEntity *session = nullptr;
    RtEntity *studio = nullptr;
    std::unique_ptr<RcWidgetLightStudioEditorBasic> editor;
    std::unique_ptr<RcWidgetStudioLightsOptions> options;
};

TEST_F(NshKernel, HardEdgeChoiceIsDisabledInBothEditors) {
    editor = std::make_unique<RcWidgetLightStudioEditorBasic>();
    options = std::make_unique<RcWidgetStudioLightsOptions>();
    ASSERT_EQ(editor->Create(&host, "studio", 0x261), 0u);
    ASSERT_EQ(options->Create(&host, "options", 0x261), 0u);
    // The widget hands out its window as a base type. The cast gives null for a window of another
    // class, which the assertions below catch before the pointers are used.
    auto *lse = dynamic_cast<RcLightStudioEditor *>(editor->GetWindow());
    auto *slo = dynamic_cast<RcStudioLightOptions *>(options->GetWindow());
    ASSERT_NE(lse, nullptr);
    ASSERT_NE(slo, nullptr);
    // Casting both dialogs to their common message base lets one loop send them the same two
    // messages, activation first and then the studio.
    for (RcMsgMap *m : {(RcMsgMap *)lse, (RcMsgMap *)slo}) {
        m->RFM_SetActive(1, 0);
        m->RFM_SetEntity(studio, 1);
    }
    // Checked and disabled together is the point: the dialog shows the studio's real state but
    // refuses it as a choice. The enabled soft button shows that the rest of the dialog still
    // works.
    EXPECT_TRUE(nshChecked(lse, RC_LSE_HARD));
    EXPECT_FALSE(nshEnabled(lse, RC_LSE_HARD));
    EXPECT_TRUE(nshEnabled(lse, RC_LSE_SOFT));
    EXPECT_TRUE(nshChecked(slo, RC_SLO_EDGE_HARD));
    EXPECT_FALSE(nshEnabled(slo, RC_SLO_EDGE_HARD));
    EXPECT_TRUE(nshEnabled(slo, RC_SLO_EDGE_SOFT));
}

}   // namespace
