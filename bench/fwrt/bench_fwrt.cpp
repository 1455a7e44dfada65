// The framework's render control, broadcasts and layout: a render handed to
// the render thread and waited for (a view with nothing to draw, so the
// hand-over itself is timed) against a bare condition-variable round trip
// between two threads; a render started and cancelled against the same
// round trip; EntityChanged broadcast to 1,000 registered widgets against
// 1,000 direct virtual calls of the handler; a layout pass over 1,000
// widgets in a split tree against 1,000 bare WnSetWindowPos calls; and the
// clipboard's rendering of 1,000 copied entities (the references behind the
// clipboard resolved, the entities and their handle blocks written into the
// framework object's stream and the class-framework archive around it)
// against the kernel's own write of the same entities, held in one
// directory, as one object stream; and a framework frame made with three
// tool bars, a status bar and a 12-page property sheet, then closed,
// against making and destroying the same number of bare layer windows;
// and a right-click pop-up built from 50 program items (records built, each
// item asked for its enable state, the items inserted) against 50 bare item
// appends to a pop-up.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "paired.h"
#include "quarn/risesman.h"
#include "quarn/ristart.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfpopup.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwndmgr.h"
#include "quarnwincls.h"

namespace {

bool started = false;

bool startFramework() {
    if (started) return RfApp() != nullptr;
    started = true;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (RI_STATUS_FAILED(RiKernelStartModules(nullptr, nullptr))) return false;
    if (RI_STATUS_FAILED(RiKernelStartSessionManager(0))) return false;
    return !(RfInitialise(6) & 0x2) && RfApp();
}

// A worker that answers each ping: the peer of a hand-over to a thread.
struct PingPong {
    std::mutex m;
    std::condition_variable cv;
    int sent = 0, answered = 0;
    bool stop = false;
    std::thread worker;
    PingPong() {
        worker = std::thread([this] {
            std::unique_lock<std::mutex> g(m);
            for (;;) {
                cv.wait(g, [&] { return stop || sent > answered; });
                if (stop) return;
                answered = sent;
                cv.notify_all();
            }
        });
    }
    ~PingPong() {
        {
            std::lock_guard<std::mutex> g(m);
            stop = true;
        }
        cv.notify_all();
        worker.join();
    }
    bool roundTrip() {
        std::unique_lock<std::mutex> g(m);
        ++sent;
        cv.notify_all();
        cv.wait(g, [&] { return answered == sent; });
        return true;
    }
};

void BM_RenderHandOverAgainstConditionVariable(benchmark::State &state) {
    if (!startFramework()) return state.SkipWithError("the framework did not start");
    RcApplication *app = RfApp();
    app->SetMetrics(RC_METRIC_PROGRESS, 0);
    app->SetRenderSessionView(nullptr);   // mode 0 without a view: nothing is drawn
    PingPong peer;
    quarnbench::runPaired(
        state,
        [&] {
            if (app->RenderExecute(0) != 0) return false;
            app->WaitForRenderer();
            return !app->IsRendererBusy();
        },
        [&] { return peer.roundTrip(); });
}
BENCHMARK(BM_RenderHandOverAgainstConditionVariable)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RenderStartAndCancelAgainstConditionVariable(benchmark::State &state) {
    if (!startFramework()) return state.SkipWithError("the framework did not start");
    RcApplication *app = RfApp();
    app->SetMetrics(RC_METRIC_PROGRESS, 0);
    app->SetRenderSessionView(nullptr);
    PingPong peer;
    quarnbench::runPaired(
        state,
        [&] { return app->RenderExecute(0) == 0 && app->RenderCancel() == 0; },
        [&] { return peer.roundTrip(); });
}
BENCHMARK(BM_RenderStartAndCancelAgainstConditionVariable)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A widget window that counts the changes it hears of.
struct CountingWnd : WcWnd, RcMsgMap {
    long changes = 0;
    WcWnd *Window() override { return this; }
    RtStatus RFM_EntityChanged(RtEntity *, uint32_t) override {
        ++changes;
        return 0;
    }
    WnResult OnFrameworkMessage(WnWParam wp, WnLParam lp) { return RFM_MsgMapTranslate(wp, lp); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(CountingWnd, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
WC_END_MESSAGE_MAP()
struct CountingWidget : RcWidget {};

void BM_EntityChangedTo1000WidgetsAgainstDirectCalls(benchmark::State &state) {
    if (!startFramework()) return state.SkipWithError("the framework did not start");
    RcApplication *app = RfApp();
    WcWnd parent;
    parent.CreateEx(0, nullptr, "widgets", WN_WS_OVERLAPPED, 0, 0, 100, 100, nullptr, 0);
    std::vector<std::unique_ptr<CountingWnd>> windows;
    std::vector<std::unique_ptr<CountingWidget>> widgets;
    for (int i = 0; i < 1000; ++i) {
        windows.push_back(std::make_unique<CountingWnd>());
        windows.back()->Create(nullptr, "w", 0, WnRect{0, 0, 4, 4}, &parent, (uint32_t)i + 1);
        widgets.push_back(std::make_unique<CountingWidget>());
        widgets.back()->SetWindow(windows.back().get());
        app->AddWidget(widgets.back().get());
    }
    RcMsgMap *const *targets = nullptr;
    std::vector<RcMsgMap *> direct;
    for (auto &w : windows) direct.push_back(w.get());
    targets = direct.data();
    quarnbench::runPaired(
        state, [&] { return app->EntityChanged(nullptr, 2) == 0; },
        [&] {
            for (size_t i = 0; i < direct.size(); ++i) targets[i]->RFM_EntityChanged(nullptr, 2);
            return true;
        });
    for (auto &w : widgets) app->WidgetWindowDestroyed(w.get());
}
BENCHMARK(BM_EntityChangedTo1000WidgetsAgainstDirectCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LayoutPass1000WidgetsAgainstSetWindowPos(benchmark::State &state) {
    if (!startFramework()) return state.SkipWithError("the framework did not start");
    WcWnd owner;
    owner.CreateEx(0, nullptr, "layout", WN_WS_POPUP, 0, 0, 4000, 3000, nullptr, 0);
    std::vector<std::unique_ptr<WcWnd>> windows;
    std::vector<std::unique_ptr<CountingWidget>> widgets;
    RcWndMgr mgr;
    mgr.Initialise(&owner, 0x10000 | 0x20000, 0);   // proportional, no bars
    for (int i = 0; i < 1000; ++i) {
        windows.push_back(std::make_unique<WcWnd>());
        windows.back()->Create(nullptr, "w", WN_WS_VISIBLE, WnRect{0, 0, 1, 1}, &owner, (uint32_t)i + 1);
        widgets.push_back(std::make_unique<CountingWidget>());
        widgets.back()->SetWindow(windows.back().get());
        widgets.back()->SetStyle(0x21);
        RcWidget *relative = i ? widgets[(size_t)i - 1].get() : nullptr;
        mgr.AddWidget(widgets.back().get(), relative, i % 2 ? RC_PLACE_RIGHT : RC_PLACE_BOTTOM, 0.5);
    }
    int shift = 0;
    quarnbench::runPaired(
        state, [&] { return mgr.ReDraw(nullptr, 0) == 0; },
        [&] {
            ++shift;
            for (auto &w : windows)
                WnSetWindowPos(w->m_hWnd, nullptr, shift & 1, 0, 10, 10, WN_SWP_NOZORDER | WN_SWP_NOACTIVATE | WN_SWP_NOREDRAW);
            return true;
        });
    for (auto &w : widgets) w->Reset();
}
BENCHMARK(BM_LayoutPass1000WidgetsAgainstSetWindowPos)->UseManualTime()->Unit(benchmark::kMillisecond);

// Windows at and below a window.
int countWindows(WnWindow w) {
    int n = 1;
    for (WnWindow c = WnGetWindow(w, WN_GW_CHILD); c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) n += countWindows(c);
    return n;
}

void pumpAll() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
}

// A frame of the basic kind with the standard tool bars 511-513 (docked in
// one row), a status bar and a property sheet of 12 pages in its layout;
// answers the number of windows it made, closing it when asked.
int makeFrame(bool close) {
    RcFrameWindow frame;
    const uint64_t style = 0x1u | 0x20u | RC_BWSTYLE_TOOLBARS | RC_BWSTYLE_STATUSBAR;
    if (frame.Create(nullptr, "bench", style) != 0 || !frame.GetWindow()) return 0;
    WcWnd *fw = frame.GetWindow();
    fw->MoveWindow(0, 0, 800, 600, false);
    for (int id : {511, 512, 513}) delete frame.ToolBar(id, 1, 1);
    RcWidgetPropertySheet sheet;
    RcWidgetPropertyPage pages[12];
    bool made = sheet.Create(fw, "sheet", 0x261u) == 0;
    for (RcWidgetPropertyPage &page : pages)
        made = made && page.Create(fw, "page", 0x1u) == 0 && sheet.AddWidget(&page) == 0;
    made = made && frame.AddWidget(&sheet, nullptr, 0, 1, 0.0) == 0;
    const int windows = made ? countWindows(fw->m_hWnd) : 0;
    if (close) {
        fw->DestroyWindow();
        pumpAll();
    }
    return windows;
}

void BM_FrameWithBarsAndSheetAgainstBareWindows(benchmark::State &state) {
    if (!startFramework()) return state.SkipWithError("the framework did not start");
    const int windows = makeFrame(true);
    if (windows < 16) return state.SkipWithError("the frame was not made");
    state.counters["windows"] = windows;
    // Bare windows: a class of the layer's default procedure.
    WnWindowClass bare{};
    if (!WnGetClassInfo(nullptr, "bench_bare", &bare)) {
        bare.proc = WnDefWindowProc;
        bare.className = "bench_bare";
        bare.background = (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1);
        if (!WnRegisterClass(&bare)) return state.SkipWithError("no window class");
    }
    quarnbench::runPaired(
        state, [&] { return makeFrame(true) == windows; },
        [&] {
            WnWindow top = WnCreateWindow(0, "bench_bare", "bare", WN_WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                                          nullptr, nullptr, nullptr);
            for (int i = 1; i < windows; ++i)
                WnCreateWindow(0, "bench_bare", "child", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 10, 10, top,
                               (void *)(intptr_t)i, nullptr, nullptr);
            WnDestroyWindow(top);
            pumpAll();
            return top != nullptr;
        });
}
BENCHMARK(BM_FrameWithBarsAndSheetAgainstBareWindows)->UseManualTime()->Unit(benchmark::kMillisecond);

// The kernel's byte writer, counting what it is given.
RtStatus countBytes(const void *, RtNat32 count, void *sink) {
    *(size_t *)sink += count;
    return 0;
}

void BM_ClipboardRendering1000EntitiesAgainstObjectStreamWrite(benchmark::State &state) {
    if (!startFramework()) return state.SkipWithError("the framework did not start");
    RtEntity *folder = RiEntityCreateDirectory("Clipboard bench", RI_ENTITY_MASK_ENTITIES);
    if (!folder) return state.SkipWithError("no directory");
    RtEntityRef *list = nullptr;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "Material " + std::to_string(i);
        RtEntity *m = RiEntityCreateMaterial(name.c_str(), nullptr);
        if (!m || RI_STATUS_FAILED(RiEntitySetEntity(folder, m, nullptr, 0x30000u)))
            return state.SkipWithError("no material");
        list = RiEntityRefPrepend(list, m);
    }
    // Made as a copy makes it, not placed on the clipboard: each iteration
    // renders afresh.
    WcOleDataSource *source = RfOleCreateDataSource(list, 0, 0);
    if (!source) return state.SkipWithError("no data source");
    const uint32_t format = WnRegisterClipboardFormat(RF_CF_SMA_OBJECT);
    size_t rendered = 0, streamed = 0;
    quarnbench::runPaired(
        state,
        [&] {
            WnGlobal block = nullptr;
            if (!source->OnRenderData(format, &block) || !block) return false;
            rendered = WnGlobalSize(block);
            WnGlobalFree(block);
            return true;
        },
        [&] {
            streamed = 0;
            return !RI_STATUS_FAILED(RiEntityWrite(folder, &streamed, (RtFunc)countBytes, 0)) && streamed > 0;
        });
    state.counters["rendered_bytes"] = (double)rendered;
    state.counters["stream_bytes"] = (double)streamed;
    delete source;
    delete RfOleCreateDataSource(nullptr, 0, 1);   // releases the references
    RiEntityRefDestroy(list);
    RiEntityDestroy(folder);
}
BENCHMARK(BM_ClipboardRendering1000EntitiesAgainstObjectStreamWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

// A program item that is always enabled.
struct BenchItem : RcMenuItem {
    std::string text;
    explicit BenchItem(int i) : text("Command " + std::to_string(i)) {}
    const char *GetMenuStringA() const override { return text.c_str(); }
    unsigned MenuState(RtEntityRef *, void *) override { return 0; }
    unsigned MenuAction(RtEntityRef *, void *) override { return 0; }
};

RcMenuItemList *benchMenu = nullptr;
void benchSelect(int id, RtEntityRef *selection, void *control) { benchMenu->Select(id, selection, control); }
int benchEnable(int id, RtEntityRef *selection, void *control) {
    return (int)benchMenu->Enable(id, selection, control);
}

void BM_RClickPopup50ItemsAgainstAppendMenu(benchmark::State &state) {
    if (!startFramework()) return state.SkipWithError("the framework did not start");
    RtEntity *material = RiEntityCreateMaterial("Popup bench", nullptr);
    if (!material) return state.SkipWithError("no material");
    RtEntityRef selection{material, nullptr};
    RcMenuItemList items;
    benchMenu = &items;
    std::vector<std::string> texts;
    for (int i = 0; i < 50; ++i) {
        items.AddMenuItem(new BenchItem(i));
        texts.push_back("Command " + std::to_string(i));
    }
    quarnbench::runPaired(
        state,
        [&] {
            WnMenu menu = WnCreatePopupMenu();
            const unsigned count = items.BuildForSelection(&selection, benchSelect, benchEnable);
            const bool ok = RfInsertRClickRecords(menu, items.Records(), count, RC_RCLICK_COMMAND_BASE, &selection, nullptr) == 50;
            WnDestroyMenu(menu);
            return ok;
        },
        [&] {
            WnMenu menu = WnCreatePopupMenu();
            bool ok = menu != nullptr;
            for (int i = 0; i < 50; ++i) ok = WnAppendMenu(menu, WN_MF_STRING, (uintptr_t)i, texts[(size_t)i].c_str()) && ok;
            WnDestroyMenu(menu);
            return ok;
        });
    items.DeleteItems();
    benchMenu = nullptr;
    RiEntityDestroy(material);
}
BENCHMARK(BM_RClickPopup50ItemsAgainstAppendMenu)->UseManualTime()->Unit(benchmark::kMicrosecond);

}   // namespace
