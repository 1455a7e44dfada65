// Start and stop of the host library and the progress messages its handler
// sends to the host's view window.
#include <string>
#include <vector>

#include "DerivedClasses/rcexmvapp.h"
#include "Exports/rahostint.h"
#include "host_fixture.h"
#include "quarnfw/rfapp.h"
#include "wcgdi.h"

namespace {

struct HostMessage {
    uint32_t message;
    WnWParam wParam;
    std::string text;   // the status text of RA_MSG_STATUS_TEXT
};
std::vector<HostMessage> hostMessages;

WnResult recordingProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message >= RA_MSG_RENDER_STARTED && message <= RA_MSG_STATUS_TEXT) {
        hostMessages.push_back({message, wParam, message == RA_MSG_STATUS_TEXT && lParam ? (const char *)lParam : ""});
        return 0;
    }
    return WnDefWindowProc(window, message, wParam, lParam);
}

RtStatus failingWidgetLibRegister() { return 0x40000002u; }

class HostProgressTest : public HostTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HostTest::SetUp());
        hostMessages.clear();
        WnWindowClass c{};
        c.proc = recordingProc;
        c.className = "QuarnHostRecorder";
        WnRegisterClass(&c);   // registered once per process
        window = WnCreateWindow(0, "QuarnHostRecorder", "host", WN_WS_POPUP, 0, 0, 32, 32, nullptr, nullptr, nullptr,
                                nullptr);
        ASSERT_NE(window, nullptr);
        app = RcExMVApp::GetMVApp();
        ASSERT_NE(app, nullptr);
        handler = RfApp()->GetCallBackHandler();
        ASSERT_NE(handler, RfApp()->GetDefCallBackHandler());
    }
    void TearDown() override {
        WnTestSetKeyState(0x01, 0);
        if (window) WnDestroyWindow(window);
        HostTest::TearDown();
    }
    WnWindow window = nullptr;
    RcExMVApp *app = nullptr;
    RcCallBackHandler *handler = nullptr;
};

} // namespace

TEST_F(HostTest, StartMakesTheHostApplicationAndStopRemovesIt) {
    RcExMVApp *app = RcExMVApp::GetMVApp();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->GethWndToSessionView(), nullptr);
    ASSERT_NE(RfApp(), nullptr);
    EXPECT_NE(RfApp()->GetFont(), nullptr);
    // A second start changes nothing.
    EXPECT_EQ(RaInitialiseDLL(), 2u);
    EXPECT_EQ(RcExMVApp::GetMVApp(), app);
    EXPECT_EQ(RaTerminateDLL(), 0u);
    EXPECT_EQ(RcExApp::GetRcExApp(), nullptr);
    EXPECT_EQ(RfApp(), nullptr);
    // Stopping what does not run, and the host functions without a start.
    EXPECT_EQ(RaTerminateDLL(), 0u);
    WcString name("unchanged");
    EXPECT_EQ(RaCreateSession("s", name, WcString("")), nullptr);
    EXPECT_STREQ(name.GetString(), "unchanged");
    EXPECT_EQ(RaDestroySession("s"), 2u);
    EXPECT_EQ(RaSetSessionCurrent("s", nullptr), 2u);
    RaSaveSession(WcString("s"), WcString(path("m.dm").c_str()));
    EXPECT_FALSE(exists(path("m.mva")));
    ASSERT_EQ(RaInitialiseDLL(), 0u);   // for the fixture's stop
}

TEST_F(HostTest, FailedWidgetLibraryStepUndoesTheStartSoALaterStartSucceeds) {
    ASSERT_EQ(RaTerminateDLL(), 0u);
    RhSetWidgetLibRegister(failingWidgetLibRegister);
    EXPECT_EQ(RaInitialiseDLL(), 2u);
    RhSetWidgetLibRegister(nullptr);
    EXPECT_EQ(RfApp(), nullptr);
    EXPECT_EQ(RcExApp::GetRcExApp(), nullptr);
    ASSERT_EQ(RaInitialiseDLL(), 0u);
    EXPECT_NE(RcExMVApp::GetMVApp(), nullptr);
}

TEST_F(HostProgressTest, NothingIsSentBeforeAHostViewWindowIsKnown) {
    EXPECT_EQ(handler->ProgressHandler(1, 0.0), 2u);
    EXPECT_EQ(handler->ProgressHandler(2, 50.0), 2u);
    EXPECT_EQ(handler->ProgressHandler(3, 0.0), 2u);
    EXPECT_EQ(handler->ProgressContext("text", 0), 0u);
    EXPECT_TRUE(hostMessages.empty());
}

TEST_F(HostProgressTest, ProgressKindsBecomeMessages) {
    app->SethWndToSessionView(window);
    EXPECT_EQ(handler->ProgressHandler(2, 5.0), 2u);     // before a render: not sent
    EXPECT_EQ(handler->ProgressHandler(0, 0.0), 0u);     // the host takes over progress
    EXPECT_EQ(handler->ProgressHandler(1, 0.0), 2u);
    EXPECT_EQ(handler->ProgressHandler(2, 37.9), 2u);
    EXPECT_EQ(handler->ProgressHandler(2, 99.99), 2u);
    EXPECT_EQ(handler->ProgressHandler(2, 0.0), 2u);     // the bar set back: not sent
    EXPECT_EQ(handler->ProgressHandler(2, -3.7), 2u);
    EXPECT_EQ(handler->ProgressHandler(4, 10.0), 2u);    // sends nothing
    EXPECT_EQ(handler->ProgressHandler(3, 0.0), 2u);
    EXPECT_EQ(handler->ProgressHandler(2, 0.0), 2u);     // after the end: not sent
    ASSERT_EQ(hostMessages.size(), 4u);
    EXPECT_EQ(hostMessages[0].message, 0x401u);
    EXPECT_EQ(hostMessages[0].wParam, 0u);
    EXPECT_EQ(hostMessages[1].message, 0x402u);
    EXPECT_EQ(hostMessages[1].wParam, 37u);
    EXPECT_EQ(hostMessages[2].wParam, 99u);
    EXPECT_EQ(hostMessages[3].message, 0x403u);

    // With the left button held, start and percentage stay back, the end
    // does not.
    hostMessages.clear();
    WnTestSetKeyState(0x01, 1);
    handler->ProgressHandler(1, 0.0);
    handler->ProgressHandler(2, 10.0);
    handler->ProgressHandler(3, 0.0);
    ASSERT_EQ(hostMessages.size(), 1u);
    EXPECT_EQ(hostMessages[0].message, 0x403u);
}

TEST_F(HostProgressTest, StatusTextJoinsContextAndMessage) {
    app->SethWndToSessionView(window);
    struct Step {
        const char *text;
        int context;
        const char *sent;
    };
    const Step steps[] = {
        {"Shading", 0, ": Shading"},          // no context ever set
        {"Scene", 1, "Scene: "},              // a new context empties the message
        {"Lights", 0, "Scene: Lights"},
        {"", 0, "Scene: "},
        {"", 1, ""},                          // both empty: an empty text, still sent
    };
    for (const Step &step : steps) {
        hostMessages.clear();
        EXPECT_EQ(handler->ProgressContext(step.text, step.context), 0u);
        ASSERT_EQ(hostMessages.size(), 1u) << step.text;
        EXPECT_EQ(hostMessages[0].message, 0x404u);
        EXPECT_EQ(hostMessages[0].text, step.sent) << step.text;
    }
}

TEST_F(HostTest, OleFailureShowsOneBoxStopsTheKernelAndALaterStartSucceeds) {
    EXPECT_EQ(WnTestOleInitializeCount(), 1);
    ASSERT_EQ(RaTerminateDLL(), 0u);
    EXPECT_EQ(WnTestOleInitializeCount(), 0);   // the stop undoes the start's OLE

    const int boxes = WnTestMessageBoxCount();
    WnTestSetOleInitializeFailure(1);
    const unsigned failed = RaInitialiseDLL();
    WnTestSetOleInitializeFailure(0);
    EXPECT_EQ(failed, 2u);
    ASSERT_EQ(WnTestMessageBoxCount(), boxes + 1);
    WnMessageBoxRecord box{};
    ASSERT_TRUE(WnTestMessageBox(boxes, &box));
    EXPECT_STREQ(box.text, "OLE initialization failed");
    EXPECT_EQ(box.style, (uint32_t)WN_MB_OK);
    EXPECT_EQ(RfApp(), nullptr);
    EXPECT_EQ(RcExApp::GetRcExApp(), nullptr);
    EXPECT_EQ(WnTestOleInitializeCount(), 0);

    // The kernel was stopped: the next start runs from the beginning.
    ASSERT_EQ(RaInitialiseDLL(), 0u);
    EXPECT_EQ(WnTestMessageBoxCount(), boxes + 1);
    EXPECT_NE(RcExMVApp::GetMVApp(), nullptr);
    EXPECT_EQ(WnTestOleInitializeCount(), 1);
}

TEST_F(HostTest, FrameworkFontIsTheStockGuiFontAndOutlivesTheStop) {
    const WnObject guiFont = WnGetStockObject(WN_DEFAULT_GUI_FONT);
    ASSERT_NE(guiFont, nullptr);
    ASSERT_NE(RfApp()->GetFont(), nullptr);
    EXPECT_EQ(RfApp()->GetFont()->GetSafeHandle(), guiFont);

    // The stop deletes the font's wrapper, not the stock font; nor does a
    // wrapper made and deleted afterwards.
    ASSERT_EQ(RaTerminateDLL(), 0u);
    EXPECT_EQ(WnGetObjectType(guiFont), WN_OBJ_FONT);
    const int live = WnTestLiveObjects();
    {
        WcFont font;
        ASSERT_TRUE(font.Attach(guiFont));
        EXPECT_TRUE(font.DeleteObject());
    }
    EXPECT_EQ(WnTestLiveObjects(), live);
    EXPECT_EQ(WnGetObjectType(guiFont), WN_OBJ_FONT);
    ASSERT_EQ(RaInitialiseDLL(), 0u);
    EXPECT_EQ(RfApp()->GetFont()->GetSafeHandle(), guiFont);
}

// Fontconfig keeps its caches for the life of the process (the window
// layer's Qt side loads it); they are not ours. One definition for the
// whole test program.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
