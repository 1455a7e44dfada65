// The preview control under ThreadSanitizer: a preview whose session view
// renders on the render thread (drawing into the preview's window and
// sending to it) is, a thousand times over, dragged over with the left
// button while active update restarts the render at every move, painted
// while it renders, resized, and dropped on through the window layer's drag
// loop by a drop zone lying over it, which stops the render, changes the
// scene the render reads and asks the preview to redraw. Everything ends
// within a watchdog's limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fw_standins.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfpreviewctl.h"

namespace {

constexpr uint64_t PVT_ACTIVE_UPDATE = 1ull << 22;
constexpr uint32_t PVT_REFRESH_STANDARD = 0x1, PVT_REFRESH_REPAINT = 0x4;

// The drop zone over the preview: as the application's zone does, the first
// move over it highlights (a repaint of the preview), and a drop stops the
// render, hands the entity to the scene and redraws the preview.
class PvtDropZone : public RcCWnd {
public:
    explicit PvtDropZone(WcWnd *preview) : m_preview(preview) {}
    RtEntity *ODTDragEnter(WnPoint) override {
        m_moved = 0;
        return DragDropParent();
    }
    RtEntity *ODTInDragDrop(WnPoint) override {
        if (!m_moved++) RfSendGenMsgToWindow(m_preview, RFM_ID_REFRESH, PVT_REFRESH_REPAINT, 0, 0, 0);
        return DragDropParent();
    }
    RtStatus ODTAddRcObjects(RtEntity *, RtEntity *, unsigned) override {
        RfApp()->RenderCancel();
        ++fwPreviewScene;
        drops.fetch_add(1);
        RfSendGenMsgToWindow(m_preview, RFM_ID_REFRESH, PVT_REFRESH_STANDARD, 0, 0, 0);
        return 0;
    }
    std::atomic<int> drops{0};

private:
    WcWnd *m_preview;
    int m_moved = 0;
};

// The drag: onto the zone, across it, the drop.
struct PvtDragPlan {
    WnWindow zone;
    int shift;
};
int pvtDragStep(const WnDragScriptInfo *info, WnDragScriptStep *step, void *context) {
    const auto *plan = static_cast<const PvtDragPlan *>(context);
    if (info->call < 2) {
        step->window = plan->zone;
        step->point = WnPoint{20 + 10 * info->call + plan->shift, 30 + plan->shift};
        return WN_DRAG_MOVE;
    }
    return WN_DRAG_DROP;
}

TEST(PreviewThreads, ThousandDragsResizesAndDropsWhileRendering) {
    WnTestSetDialogTimeLimit(0xFFFFFFFFu);
    // Without the layer's Qt side there are no predefined controls: plain
    // classes of their names (when no other test made them already).
    for (const char *name : {"Button", "msctls_progress32"}) {
        WnWindowClass control{};
        control.proc = WnDefWindowProc;
        control.className = name;
        WnRegisterClass(&control);
    }
    ASSERT_EQ(RfInitialise(6), 0u);
    RcApplication *app = RfApp();
    ASSERT_NE(app, nullptr);
    // The renders' progress display has its own test: none here.
    const int progress = app->GetMetrics(RC_METRIC_PROGRESS);
    app->SetMetrics(RC_METRIC_PROGRESS, 0);

    // Framework windows delete themselves when their windows go.
    auto *host = new RcCWnd;
    ASSERT_TRUE(host->CreateEx(0, nullptr, "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 320, 240, nullptr, 0));
    auto *preview = new RcPreview;
    ASSERT_TRUE(preview->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 160, 120}, host, 0x7001));
    ASSERT_EQ(preview->Initialise(70, 70), 0u);
    ASSERT_NE(preview->Preview(), nullptr);
    ASSERT_NE(preview->Preview()->SessionView(), nullptr);
    FwPreviewRegisterWidgetWindow(preview, 1);
    auto *zone = new PvtDropZone(preview);
    ASSERT_TRUE(zone->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 160, 120}, host, 0x7002));
    // The zone lies over the preview, as the application lays it out.
    WnSetWindowPos(zone->m_hWnd, WN_HWND_TOP, 0, 0, 0, 0, WN_SWP_NOMOVE | WN_SWP_NOSIZE);
    WnPoint inZone{30, 30};
    WnClientToScreen(zone->m_hWnd, &inZone);
    ASSERT_EQ(WnWindowFromPoint(inZone), zone->m_hWnd);
    const WnWindow window = preview->m_hWnd;
    preview->RFM_ModifyStyle(0, PVT_ACTIVE_UPDATE);
    preview->RFM_SetActive(1, 1);   // the first render
    WnDataObject data = WnDataObjectCreate();
    ASSERT_NE(data, nullptr);

    std::atomic<bool> done{false};
    struct PvtJoin {
        std::atomic<bool> &done;
        std::thread &thread;
        ~PvtJoin() {
            done = true;
            if (thread.joinable()) thread.join();
        }
    };
    std::thread watchdog;
    PvtJoin joinAtEnd{done, watchdog};
    watchdog = std::thread([&] {
        for (int i = 0; i < 1200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fprintf(stderr, "preview drag, resize and drop cycles did not end within the watchdog's limit\n");
            std::abort();
        }
    });
    const int cycles = 1000;
    const int renders = fwPreviewRenders.load(), repaints = fwPreviewRepaints.load(), scene = fwPreviewScene;
    for (int i = 0; i < cycles; ++i) {
        // A drag with the left button: every move past the threshold stops
        // the render and starts another; a paint meanwhile waits for the
        // render's end (or repaints when the render is over).
        const int x = 40 + i % 7, y = 40 + i % 5;
        WnTestSetKeyState(WN_VK_LBUTTON, 1);
        WnSendMessage(window, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(x, y));
        for (int step = 1; step <= 3; ++step) {
            WnSendMessage(window, WN_WM_MOUSEMOVE, WN_MK_LBUTTON, WN_MAKELPARAM(x + 6 * step, y + 4 * step));
            WnInvalidateRect(window, nullptr, 0);
            WnUpdateWindow(window);
        }
        WnTestSetKeyState(WN_VK_LBUTTON, 0);
        WnSendMessage(window, WN_WM_LBUTTONUP, 0, WN_MAKELPARAM(x + 20, y + 14));

        // A new size: the render stops and starts again at the size.
        ASSERT_TRUE(preview->MoveWindow(0, 0, 150 + i % 23, 110 + i % 17));

        // A drop from the layer's drag loop onto the zone over the preview.
        PvtDragPlan plan{zone->m_hWnd, i % 9};
        WnTestSetDragScript(pvtDragStep, &plan);
        uint32_t effect = 0;
        WnDoDragDrop(data, nullptr, WN_DROPEFFECT_COPY, &effect);
        WnTestSetDragScript(nullptr, nullptr);
        ASSERT_EQ(zone->drops.load(), i + 1) << i;

        if (i % 10 == 9) app->WaitForRenderer();   // some renders run to their end
    }
    app->WaitForRenderer();
    done = true;
    watchdog.join();
    WnDataObjectRelease(data);

    EXPECT_GE(fwPreviewRenders.load() - renders, cycles);
    EXPECT_GT(fwPreviewRepaints.load() - repaints, 0);
    EXPECT_EQ(fwPreviewScene - scene, cycles);
    FwPreviewRegisterWidgetWindow(preview, 0);
    host->DestroyWindow();   // the preview and the zone with it
    app->SetMetrics(RC_METRIC_PROGRESS, progress);
    EXPECT_EQ(RfTerminate(), 0u);
    WnTestSetDialogTimeLimit(0);
    std::printf("renders %d (interrupted %d), repaints %d (%d of waiting previews on the render thread)\n",
                fwPreviewRenders.load(), fwPreviewInterrupted.load(), fwPreviewRepaints.load(),
                fwPreviewRenderThreadRepaints.load());
}

}   // namespace
