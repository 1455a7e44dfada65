// The framework's application object on a kernel started as the kit starts
// it: start-up, metrics, kinds and menus; framework messages sent, posted
// and broadcast to recording receivers; the render control rendering a
// session view on its thread; the notification bridge's answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <algorithm>
#include <cstring>
#include <functional>

#include "quarn/riimage.h"
#include "risesman/core/smfiles.h"
#include "quarnwincls.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfbridge.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfdbgfw.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfwinhelp.h"
#include "sesman/sesman_fixture.h"

namespace fwapptest {

// A host's callback handler that records the notifications it is offered
// and answers them with `answer` (7: leaves them to the bridge).
struct RecordingHandler : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t answer = 7;
    std::vector<std::thread::id> renderThreads;   // where each render announced its start
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        if (id == 506) {
            renderThreads.push_back(std::this_thread::get_id());
            return answer;
        }
        ids.push_back(id);
        return answer;
    }
};

// A framework window that records the handlers called on it.
class Receiver : public WcWnd, public RcMsgMap {
public:
    std::string name;
    std::vector<std::string> *log = nullptr;
    RtStatus answer = 0;
    WcWnd *Window() override { return this; }
    void note(const std::string &what) {
        if (log) log->push_back(name + ":" + what);
    }
    RtStatus RFM_Refresh(uint32_t bits, uint32_t value) override {
        note("refresh " + std::to_string(bits) + " " + std::to_string(value));
        return answer;
    }
    RtStatus RFM_EntityChanged(RtEntity *, uint32_t code) override {
        note("changed " + std::to_string(code));
        if (onChanged) onChanged();
        return answer;
    }
    RtStatus RFM_DeleteEntity(RtEntity *, const char *n) override {
        note(std::string("delete ") + (n ? n : ""));
        return answer;
    }
    RtStatus RFM_SetEntity(RtEntity *e, int flag) override {
        note("set entity " + entityName(e) + " " + std::to_string(flag));
        return RcMsgMap::RFM_SetEntity(e, flag);
    }
    RtStatus RFM_SetEntity(RtEntityRef *list, int flag) override {
        int n = 0;
        for (RtEntityRef *r = list; r; r = r->next) ++n;
        note("set list " + std::to_string(n) + " " + std::to_string(flag));
        return 0;
    }
    RtStatus RFM_SelectEntity(RtEntity *e, RtMessageValue) override {
        note("select entity " + entityName(e));
        return 0;
    }
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override {
        if (!handlesUser) return RcMsgMap::RFM_GenUserMsg(id, a, b, c);
        note("user " + std::to_string(id) + " " + std::to_string(a));
        return 0;
    }
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override {
        note("style " + std::to_string(remove) + " " + std::to_string(add));
        return RcMsgMap::RFM_ModifyStyle(remove, add);
    }
    std::function<void()> onChanged;
    bool handlesUser = false;
    static std::string entityName(RtEntity *e) { return e ? "e" : "null"; }

    WnResult OnFrameworkMessage(WnWParam wp, WnLParam lp) { return RFM_MsgMapTranslate(wp, lp); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(Receiver, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
WC_END_MESSAGE_MAP()

struct PlainWidget : RcWidget {};
struct ContainerWidget : RcWidgetContainer {};
struct Dialog : RcDialogWindow {};
struct Frame : RcFrameWindow {};

class FwAppKit : public SessionManagerTest {
protected:
    RecordingHandler handler;
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startKit(0));
        ASSERT_EQ(RfInitialise(6) & 0x2, 0u);
        ASSERT_NE(RfApp(), nullptr);
        RfApp()->SetCallBackHandler(&handler);
        WnTestDialogRecordClear();
        WnTestSetDialogTimeLimit(5000);
    }
    void TearDown() override {
        WnTestSetDialogScript(nullptr, nullptr);
        WnTestSetDialogTimeLimit(0);
        if (RfApp()) RfApp()->SetCallBackHandler(nullptr);
        EXPECT_EQ(RfTerminate(), 0u);
        SessionManagerTest::TearDown();
    }
    // A top-level receiver window (or a child of parent).
    static void make(Receiver &r, const char *name, std::vector<std::string> *log, Receiver *parent = nullptr) {
        r.name = name;
        r.log = log;
        if (parent) ASSERT_TRUE(r.Create(nullptr, name, WN_WS_VISIBLE, WnRect{0, 0, 40, 30}, parent, 1));
        else ASSERT_TRUE(r.CreateEx(0, nullptr, name, WN_WS_OVERLAPPED, 0, 0, 200, 150, nullptr, 0));
    }
};

TEST_F(FwAppKit, StartsOnceAndKeepsMetricsKindsAndMenus) {
    RcApplication *app = RfApp();
    // A second start is refused with notice 8025; the first application stays.
    handler.ids.clear();
    EXPECT_EQ(RfInitialise(6), 0x40000002u);
    EXPECT_EQ(handler.ids, std::vector<int32_t>{8025});
    EXPECT_EQ(RfApp(), app);

    struct MetricCase {
        int index, value;
        RtStatus status;
        int after;
    } metrics[] = {
        {0, 7, 0, 7}, {6, 1, 0, 1}, {2, 1, 0x40000002, 0}, {12, 1, 0x40000002, -1}, {0, -1, 0x40000002, 7},
    };
    for (const MetricCase &m : metrics) {
        SCOPED_TRACE(m.index);
        handler.ids.clear();
        EXPECT_EQ(app->SetMetrics(m.index, m.value), m.status);
        if (m.status) EXPECT_EQ(handler.ids, std::vector<int32_t>{8021});
        if (m.index != 2) EXPECT_EQ(app->GetMetrics(m.index), m.after);
    }
    app->SetMetrics(6, 0);

    auto create = [](RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t) -> RtStatus { return 0; };
    struct KindCase {
        uint32_t mask;
        uint16_t id;
        RtStatus status;
        int32_t notice;   // 0: none
    } kinds[] = {
        {RC_KIND_WIDGET, 4, 0x40000002, 8021}, {RC_KIND_WIDGET, 650, 0, 0}, {RC_KIND_DIALOG, 650, 0x40000002, 8022},
        {RC_KIND_FRAME, 851, 0, 0},            {RC_KIND_DIALOG, 851, 0x40000002, 8023}, {RC_KIND_DIALOG, 652, 0, 0},
        {RC_KIND_WIDGET, 652, 0x40000002, 8024}, {0, 700, 0x40000002, 0},
    };
    for (const KindCase &k : kinds) {
        SCOPED_TRACE(k.id);
        handler.ids.clear();
        EXPECT_EQ(app->RegisterObject(k.mask, k.id, create, "kind"), k.status);
        EXPECT_EQ(handler.ids, k.notice ? std::vector<int32_t>{k.notice} : std::vector<int32_t>{});
    }
    ASSERT_EQ(app->RegisterObject(RC_KIND_WIDGET, 651, create, "second"), 0u);
    RtWinfo *objects = nullptr;
    EXPECT_EQ(app->GetAvailableObjects(0, &objects), 0);
    EXPECT_EQ(objects, nullptr);
    // The widget registry answers (the 16 built-in widget kinds and two).
    ASSERT_EQ(app->GetAvailableObjects(RC_KIND_WIDGET | RC_KIND_DIALOG, &objects), 18);
    EXPECT_EQ(objects[0].id, 651u);   // newest first
    EXPECT_STREQ(objects[1].name, "kind");
    RiDeallocate(objects);
    EXPECT_STREQ(app->GetObjectClassName(RC_KIND_FRAME, 851), "kind");
    EXPECT_EQ(app->GetCreateObjectFunc(RC_KIND_DIALOG, 851), nullptr);

    // A built-in menu reads its texts from the catalogue; a negative type
    // (a widget without menu) names none.
    EXPECT_EQ(app->CreateMenu(-1), nullptr);
    WcMenu *menu = app->CreateMenu(4);
    ASSERT_NE(menu, nullptr);
    WnMenu popup = WnGetSubMenu(menu->m_hMenu, 0);
    ASSERT_EQ(WnGetMenuItemCount(popup), 3);
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        char text[64] = {};
        WnGetMenuString(popup, (uint32_t)i, text, sizeof text, WN_MF_BYPOSITION);
        texts.push_back(text + std::string("/") + std::to_string(WnGetMenuItemID(popup, i)));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Automatic Render/1024", "Render Now/1025", "OpenGL Preview/1033"}));
    menu->DestroyMenu();
    delete menu;
    // Type 7 is never built in: the menu functions answer first, newest first.
    static int asked = 0;
    asked = 0;
    auto none = [](int) -> WcMenu * {
        ++asked;
        return nullptr;
    };
    ASSERT_EQ(app->RegisterMenuFunc(none), 0u);
    EXPECT_EQ(app->RegisterMenuFunc(none), 0x40000002u);
    WcMenu *seven = app->CreateMenu(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(seven->m_hMenu, nullptr);   // no resource 7 in the kit
    delete seven;
}

// Sent and posted messages of both forms to a window, its parent and its
// children: each reaches its handler with its values; a posted block (and a
// list made for a bare entity) is freed once the handler returned.
TEST_F(FwAppKit, MessagesReachTheirHandlersSentOrPosted) {
    std::vector<std::string> log;
    Receiver top, child1, child2;
    make(top, "top", &log);
    make(child1, "c1", &log, &top);
    make(child2, "c2", &log, &top);
    for (Receiver *r : {&top, &child1, &child2}) r->ActiveSet(1);
    RtEntity *a = RiEntityCreateMaterial(nullptr, nullptr), *b = RiEntityCreateMaterial(nullptr, nullptr);
    RtEntityRef *two = RiEntityRefPrepend(RiEntityRefPrepend(nullptr, a), b);
    auto drain = [] {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
    };
    struct Case {
        const char *name;
        std::function<RtMessageValue()> send;
        std::vector<std::string> seen;
    } cases[] = {
        {"refresh sent", [&] { return RfSendGenMsgToWindow(&top, RFM_ID_REFRESH, 4, 9, 0, 0); }, {"top:refresh 4 9"}},
        {"refresh posted", [&] { return RfSendGenMsgToWindow(&top, RFM_ID_REFRESH, 8, 1, 0, 1); }, {"top:refresh 8 1"}},
        {"to parent", [&] { return RfSendGenMsgToParent(&child1, RFM_ID_REFRESH, 1, 2, 0, 0); }, {"top:refresh 1 2"}},
        {"to children", [&] { return (RtMessageValue)RfSendGenMsgToChildren(&top, RFM_ID_REFRESH, 16, 0, 0, 0); },
         {"c1:refresh 16 0", "c2:refresh 16 0"}},
        {"bare entity", [&] { return RfSendEntityMsgToWindow(&top, RFM_ID_SETENTITY, nullptr, a, 0, 3, 0); },
         // the default handler passes it on to the children while active
         {"top:set entity e 0", "c1:set entity e 0", "c2:set entity e 0"}},
        {"bare entity posted", [&] { return RfSendEntityMsgToWindow(&child1, RFM_ID_SETENTITY, nullptr, a, 2, 0, 1); },
         {"c1:set entity e 2"}},
        {"list posted", [&] { return RfSendEntityMsgToWindow(&child2, RFM_ID_SETENTITY, two, nullptr, 1, 0, 1); },
         {"c2:set entity e 1"}},
        {"style masks by address", [&] {
             static uint64_t remove = 0x80, add = 0x40;
             return RfSendGenMsgToWindow(&child1, RFM_ID_MODIFYSTYLE, (RtMessageValue)&remove, (RtMessageValue)&add, 0, 0);
         },
         {"c1:style 128 64"}},
        {"select with a null list", [&] { return RfSendEntityMsgToWindow(&child2, RFM_ID_SELECTENTITY, nullptr, nullptr, 0, 0, 0); },
         {"c2:select entity null"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.send();
        drain();
        EXPECT_EQ(log, c.seen);
    }
    // The wrong form, or no window, is refused with notice 8021.
    handler.ids.clear();
    EXPECT_EQ(RfSendGenMsgToWindow(&top, RFM_ID_SETENTITY, 0, 0, 0, 0), 0x40000002u);
    EXPECT_EQ(RfSendEntityMsgToChildren(nullptr, RFM_ID_REFRESH, nullptr, nullptr, 0, 0, 0), 0x40000002u);
    EXPECT_EQ(RfSendGenMsgToParent(&top, RFM_ID_REFRESH, 0, 0, 0, 0), 0x40000002u);   // no parent
    EXPECT_EQ(handler.ids, (std::vector<int32_t>{8021, 8021, 8021, 8021}));
    // Entity modes: the first, the last, or the whole list of several.
    struct Mode {
        uint32_t mode;
        std::string seen;
    } modes[] = {{0, "c1:set entity e 0"}, {1, "c1:set entity e 0"}, {2, "c1:set list 2 0"}};
    for (const Mode &m : modes) {
        log.clear();
        child1.SetEntityMode(m.mode);
        RfSendEntityMsgToWindow(&child1, RFM_ID_SETENTITY, two, nullptr, 0, 0, 0);
        EXPECT_EQ(log, std::vector<std::string>{m.seen});
    }
    // An update id nobody overrides climbs to the parent that handles it.
    top.handlesUser = true;
    log.clear();
    RfSendGenMsgToWindow(&child2, 0xC0123u, 5, 0, 0, 0);
    EXPECT_EQ(log, std::vector<std::string>{"top:user 786723 5"});
    EXPECT_EQ(child1.IsAutoResizable(), 0);
    EXPECT_EQ(child1.CanSetEntity(), 1);
    RiEntityRefDestroy(two);
    RiEntityDestroy(a);
    RiEntityDestroy(b);
}

// Broadcasts reach the registered windows by mask; mask 8 skips plain
// widgets; a widget destroyed by a handler during a broadcast keeps its
// record until the broadcast ends.
TEST_F(FwAppKit, BroadcastsFollowTheMaskAndOutliveWidgetsDestroyedMeanwhile) {
    RcApplication *app = RfApp();
    std::vector<std::string> log;
    Receiver plain, container, dialogWnd, frameWnd, victim;
    make(plain, "plain", &log);
    make(container, "container", &log);
    make(dialogWnd, "dialog", &log);
    make(frameWnd, "frame", &log);
    make(victim, "victim", &log);
    PlainWidget w1, w3;
    ContainerWidget w2;
    Dialog d;
    Frame f;
    w1.SetWindow(&plain);
    w2.SetWindow(&container);
    w3.SetWindow(&victim);
    d.SetWindow(&dialogWnd);
    f.SetWindow(&frameWnd);
    ASSERT_EQ(app->AddWidget(&w3), 0u);
    ASSERT_EQ(app->AddWidget(&w1), 0u);
    ASSERT_EQ(app->AddWidget(&w2), 0u);
    ASSERT_EQ(app->AddDialog(&d), 0u);
    ASSERT_EQ(app->AddFrame(&f), 0u);
    EXPECT_EQ(app->AddDialog(&d), 0x40000002u);
    struct Case {
        uint32_t mask;
        std::vector<std::string> seen;
    } cases[] = {
        {RFM_TO_CONTAINERS, {"container:refresh 1 0", "frame:refresh 1 0", "dialog:refresh 1 0"}},
        {RFM_TO_WIDGETS, {"container:refresh 1 0", "plain:refresh 1 0", "victim:refresh 1 0"}},
        {RFM_TO_DIALOGS | RFM_TO_FRAMES, {"frame:refresh 1 0", "dialog:refresh 1 0"}},
    };
    for (const Case &c : cases) {
        log.clear();
        app->SendGenMsgToAllOfType(c.mask, RFM_ID_REFRESH, 1, 0, 0);
        EXPECT_EQ(log, c.seen);
    }
    // DeleteEntity reaches frames, dialogs and containers twice, plain widgets once.
    log.clear();
    RtEntity *e = RiEntityCreateMaterial(nullptr, nullptr);
    app->DeleteEntity(e, "chair");
    EXPECT_EQ(std::count(log.begin(), log.end(), "container:delete chair"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "plain:delete chair"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "frame:delete chair"), 2);
    // The first widget reached destroys the last one's window.
    bool validDuring = true;
    container.onChanged = [&] {
        victim.DestroyWindow();
        validDuring = app->IsWidgetValid(&w3);
        container.onChanged = nullptr;
    };
    log.clear();
    app->EntityChanged(e, 2);
    EXPECT_FALSE(validDuring);
    EXPECT_EQ(std::count(log.begin(), log.end(), "victim:changed 2"), 0);
    EXPECT_EQ(app->WidgetFromWinObject(&victim), nullptr);   // removed once the walk ended
    EXPECT_EQ(app->WidgetFromWinObject(&plain), &w1);
    // Metric 10 silences EntityChanged.
    app->SetMetrics(RC_METRIC_NO_ENTITY_CHANGED, 1);
    log.clear();
    EXPECT_EQ(app->EntityChanged(e, 2), 0u);
    EXPECT_TRUE(log.empty());
    app->SetMetrics(RC_METRIC_NO_ENTITY_CHANGED, 0);
    RiEntityDestroy(e);
    // The application entity lists the dialog and frame and the widgets
    // outside framework windows.
    for (auto [object, window] : {std::pair<RcBaseWindow *, WcWnd *>{&w1, &plain}, {&w2, &container}, {&d, &dialogWnd}})
        object->SetEntityRep(RfWidgetEntityCreate(window));
    RtEntityRef *children = nullptr;
    EXPECT_EQ(RiEntityGetChildren(app->GetApplicationEntity(), (RtEntityMask) nullptr, 0, &children), 3);
    RiEntityRefDestroy(children);
    for (RcBaseWindow *object : std::initializer_list<RcBaseWindow *>{&w1, &w2, &d}) object->SetEntityRep(nullptr);
    // The objects go before the application: their records with them.
    app->WidgetWindowDestroyed(&w1);
    app->WidgetWindowDestroyed(&w2);
    app->DialogWindowDestroyed(&d);
    app->FrameWindowDestroyed(&f);
}

// The render thread renders the session view as the calling thread does
// with metric 6; renders started and cancelled a thousand times end.
TEST_F(FwAppKit, RenderControlRendersOnItsThreadAsInTheCaller) {
    RcApplication *app = RfApp();
    RtImage *target = RiImageCreate();
    ASSERT_NE(target, nullptr);
    RtEntity *session = RiEntityCreateSession((RtConstGString) "Render", nullptr);
    ASSERT_NE(session, nullptr);
    RtPrim *slab = meshBox(-2, 0, -1, 2, 0.4, 1), *upright = meshBox(-2, 0.4, -1, -1.6, 2.4, 1);
    ASSERT_EQ(giveSessionModel(session, {slab, upright}), RI_OK);
    RiPrimitiveDestroy(slab);
    RiPrimitiveDestroy(upright);
    RtEntity *view = RiEntityCreateSessionView((RtConstGString) "Front", session, (void *)(intptr_t)9, target, nullptr);
    ASSERT_NE(view, nullptr);
    const RtPoint from = {4, 5, 9}, to = {0, 1, 0};
    ASSERT_EQ(aimSessionView(view, from, to, 48, 36), RI_OK);
    auto pixels = [&] { return std::vector<RtNat8>(target->data, target->data + (size_t)target->rowSize * target->height); };

    ASSERT_EQ(app->SetRenderSessionView(view), 0u);
    handler.renderThreads.clear();
    ASSERT_EQ(app->RenderExecute(1), 0u);
    app->WaitForRenderer();
    EXPECT_FALSE(app->IsRendererBusy());
    ASSERT_GT(target->width, 0u);
    const std::vector<RtNat8> threaded = pixels();
    std::memset(target->data, 0, (size_t)target->rowSize * target->height);
    app->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1);
    ASSERT_EQ(app->RenderExecute(1), 0u);
    EXPECT_FALSE(app->IsRendererBusy());   // done before the call returned
    EXPECT_EQ(pixels(), threaded);
    app->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 0);
    // The first render ran on the render thread, the second in this one.
    ASSERT_EQ(handler.renderThreads.size(), 2u);
    EXPECT_NE(handler.renderThreads[0], std::this_thread::get_id());
    EXPECT_EQ(handler.renderThreads[1], std::this_thread::get_id());

    // Start and cancel, again and again, under a watchdog. The watchdog
    // catches a cycle that never ends: its limit is ten minutes, since the
    // cycles take from seconds alone to well over a minute beside other
    // test programs on a loaded machine.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 6000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fprintf(stderr, "render start/cancel cycles did not end within the watchdog's limit\n");
            std::abort();
        }
    });
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(app->RenderExecute(1), 0u) << i;
        ASSERT_EQ(app->RenderCancel(), 0u) << i;
        EXPECT_FALSE(app->IsRendererBusy());
    }
    done = true;
    watchdog.join();
    EXPECT_EQ(app->SetRenderSessionView(nullptr), 0u);
    RiEntityDestroy(view);
    RiEntityDestroy(session);
    RiImageDestroy(target);
}

// The bridge: a handler's answer other than 7 is final; warnings are
// logged as "%4d %s" once; the file prompt preselects the filter of the
// initial name's extension.
std::vector<std::string> logLines;
void keepLine(int, const char *line) { logLines.push_back(line); }

TEST_F(FwAppKit, BridgeOffersTheHandlerFirstLogsOnceAndPreselectsFilters) {
    RcApplication *app = RfApp();
    app->SetMetrics(RC_METRIC_LOG, 1);
    RfNotifySetLogHook(keepLine);
    WnTestSetMessageBoxAnswer(WN_IDOK);
    logLines.clear();
    handler.answer = 0;
    const int boxes = WnTestMessageBoxCount();
    RiSessionSendMessage(nullptr, 2, 4, nullptr, "first");
    EXPECT_TRUE(logLines.empty());
    EXPECT_EQ(WnTestMessageBoxCount(), boxes);
    handler.answer = 7;
    RiSessionSendMessage(nullptr, 0, 3, nullptr, "a line");
    EXPECT_EQ(logLines, std::vector<std::string>{"   3 a line\n"});   // the catalogue text keeps its line end

    struct FileCase {
        const char *initial, *filter, *ext;
        uint32_t shown;   // the filter the dialog showed first
    } files[] = {
        {"scene.sma", "Archive Files (*.sma)|*.sma|All Files (*.*)|*.*||", nullptr, 1},
        {"scene.sma", "Text (*.txt)|*.txt|Archive (*.sma)|*.sma||", nullptr, 2},
        {"scene", "Text (*.txt)|*.txt|Archive (*.sma)|*.sma||", "sma", 2},
        {"scene.xyz", "Text (*.txt)|*.txt|Archive (*.sma)|*.sma||", nullptr, 1},
    };
    static uint32_t shown = 0;
    WnTestSetCommonDialogScript(
        [](const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *) {
            shown = ask->filterIndex;
            answer->action = WN_CDLG_CANCEL;
        },
        nullptr);
    for (const FileCase &f : files) {
        SCOPED_TRACE(std::string(f.initial) + " " + f.filter);
        RtData reply{};
        shown = 0;
        RtInt32 r = RiSessionSendMessage(nullptr, 6, 3, &reply, f.initial, f.filter, f.ext);
        EXPECT_EQ(r, RI_REPLY_NOT_HANDLED);   // cancelled
        EXPECT_EQ(shown, f.shown);
        ASSERT_EQ(reply.type, (RtType)RI_TYPE_STRING);
        EXPECT_STREQ(reply.u.str, f.initial);   // the initial name stays the answer
    }
    WnTestSetCommonDialogScript(nullptr, nullptr);
    RfNotifySetLogHook(nullptr);
    WnTestSetMessageBoxAnswer(0);
    app->SetMetrics(RC_METRIC_LOG, 0);
}

// The kernel's file search asks the user for a missing file through the
// bridge's file prompt: name, filter and no default extension, like every
// other file request (the search once passed only two of the three).
TEST_F(FwAppKit, TheFileSearchAsksThroughTheBridgesFilePrompt) {
    handler.answer = 7;
    static std::string asked;
    WnTestSetCommonDialogScript(
        [](const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *) {
            asked = ask->initialFile ? ask->initialFile : "";
            answer->action = WN_CDLG_CANCEL;
        },
        nullptr);
    asked.clear();
    RtNat32 bits = 0;
    const std::string name = testing::TempDir() + "quarn-fwapp-missing/picture.tga";
    EXPECT_NE(RiApplicationFileOpen(name.c_str(), RI_APPFILE_READ | RI_APPFILE_ASK | RI_APPFILE_LIST(2), nullptr,
                                    nullptr, &bits),
              0u);
    WnTestSetCommonDialogScript(nullptr, nullptr);
    EXPECT_EQ(asked, "picture.tga");
}

// Three warnings during an entity-tree restore gather in one notice
// dialog, which becomes modal when the restore ends; the user reads all
// three there.
TEST_F(FwAppKit, WarningsOfARestoreGatherInOneNoticeDialog) {
    WcWinApp host("host");
    WcWnd main;
    ASSERT_TRUE(main.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 300, 200, nullptr, 0));
    host.m_pMainWnd = &main;
    struct Seen {
        std::string text;
        int dialogs = 0;
    } seen;
    WnTestSetDialogScript(
        [](const WnDialogScriptInfo *info, void *context) -> int {
            auto *s = static_cast<Seen *>(context);
            if (!info->dialog || info->call != 0) return WN_DIALOG_ANSWER_WAIT;
            ++s->dialogs;
            char text[512] = {};
            WnGetDlgItemText(info->dialog, 50010, text, sizeof text);
            s->text = text;
            return WN_IDOK;
        },
        &seen);
    RiSessionSendMessage(nullptr, 12, 600, nullptr, 0x170300u, 0, 0u);
    for (const char *w : {"one", "two", "three"}) RiSessionSendMessage(nullptr, 2, 4, nullptr, w);
    EXPECT_EQ(seen.dialogs, 0);   // collected, not yet shown modally
    RiSessionSendMessage(nullptr, 12, 601, nullptr, 0x170300u, 0);
    EXPECT_EQ(seen.dialogs, 1);
    EXPECT_EQ(seen.text, "Warning: one\r\nWarning: two\r\nWarning: three\r\n");
    // A restore without warnings shows nothing.
    RiSessionSendMessage(nullptr, 12, 600, nullptr, 0x170300u, 0, 0u);
    RiSessionSendMessage(nullptr, 12, 601, nullptr, 0x170300u, 0);
    EXPECT_EQ(seen.dialogs, 1);
    host.m_pMainWnd = nullptr;
    main.DestroyWindow();
}

// The string loader: the handler may ask for a catalogue text by its own
// number; a command without a catalogue text falls back to the resource.
struct CatalogueHandler : RecordingHandler {
    int StringIDIsUserMesgOrResource(int id) override { return id == 8123 ? 1 : 0; }
};

TEST_F(FwAppKit, StringLoaderAsksTheHandlerThenTheCatalogue) {
    CatalogueHandler catalogue;
    RfApp()->SetCallBackHandler(&catalogue);
    char text[8] = "x";
    EXPECT_EQ(RfAfxLoadString(8123, text, sizeof text), 8123);
    EXPECT_STREQ(text, "Renderi");   // cut to the buffer
    EXPECT_EQ(RfAfxLoadString(1003, text, sizeof text), 0);   // no catalogue text 9003, no resource 1003
    // An installed load-string hook gives command texts first; a refusal
    // leaves them to the catalogue; other numbers never reach it.
    RfLoadStringHook before = RfSetLoadStringHook([](int id, char *buffer, int size) {
        if (id != 1003) return 1;
        std::snprintf(buffer, (size_t)size, "Hook");
        return 0;
    });
    EXPECT_EQ(RfAfxLoadString(1003, text, sizeof text), 1003);
    EXPECT_STREQ(text, "Hook");
    EXPECT_EQ(RfAfxLoadString(1013, text, sizeof text), 1013);   // the catalogue's "Cut the..."
    EXPECT_STREQ(text, "Cut the");
    EXPECT_EQ(RfAfxLoadString(8123, text, sizeof text), 8123);
    EXPECT_STREQ(text, "Renderi");
    RfSetLoadStringHook(before);
    RfApp()->SetCallBackHandler(&handler);
}

// The default handler's choices: a cancelled colour choice gives the input
// colour back; a cancelled view choice still makes a view configuration, a
// cancelled render-style choice makes nothing; thumbnails regenerate after
// the running render is cancelled.
TEST_F(FwAppKit, DefaultHandlerChoicesWhenTheUserCancels) {
    RcCallBackHandler *h = RfApp()->GetDefCallBackHandler();
    WnTestSetCommonDialogScript(
        [](const WnCommonDialogAsk *, WnCommonDialogAnswer *answer, void *) { answer->action = WN_CDLG_CANCEL; },
        nullptr);
    const double in[3] = {0.2, 0.6, 1.0};
    double out[3] = {-1, -1, -1};
    EXPECT_EQ(h->SelectColour(nullptr, in, out), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], in[i], 0.5 / 255) << i;
    WnTestSetCommonDialogScript(nullptr, nullptr);

    WnTestSetDialogScript([](const WnDialogScriptInfo *info, void *) -> int { return info->dialog ? WN_IDCANCEL : WN_IDOK; },
                          nullptr);
    RtEntity *view = h->NewView(nullptr);
    EXPECT_NE(view, nullptr);
    EXPECT_EQ(h->NewRenderStyle(nullptr), nullptr);
    if (view) RiEntityDestroy(view);

    RtEntity *material = h->NewMaterial(nullptr);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(RfEntityRegenerateImage(material), (unsigned)RiEntityAction(material, 0x8001u));   // the action's answer
    EXPECT_EQ(RfEntityRegenerateImage((RtEntityRef *)nullptr), 0u);
    RiEntityDestroy(material);
}

}   // namespace fwapptest
