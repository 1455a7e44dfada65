// A rebuild of the shader-argument editor: every row of the kit's largest
// shader-based entity removed and made again (label, control and numeric edit
// windows, tool-tip tools, the argument read through the shader
// description), against as many plain child windows destroyed and created
// in the same parent. "ratio" is ours / peer: what a row costs beyond the
// windows it needs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fwstart.h"
#include "paired.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarnfw/rcmatscale.h"
#include "quarnfw/rcshdrargs.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rwwidgets.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace {

// Candidates: the light studio, the projector, spot and point lights, the
// "simple wood" colour shader; the one with most rows is timed.
constexpr uintptr_t BSA_LIGHTS[] = {415, 122, 107};
constexpr uintptr_t BSA_COLOUR = 2016;

// Empties the thread's message queue without blocking and returns when it is empty. The null
// window takes messages for every window of the thread, so one call serves the editor, its rows
// and the plain windows alike.
void bsaPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// The parent: takes the editor's notices.
class BsaHost : public WcWnd, public RcMsgMap {
public:
    WcWnd *Window() override { return this; }
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        // Framework notices arrive as one window message and go to the message map; everything
        // else keeps the default window handling.
        if (message == RFM_MESSAGE) return RFM_MsgMapTranslate(wParam, lParam);
        return WcWnd::WindowProc(message, wParam, lParam);
    }
    // The handlers accept each notice and do nothing, so the host adds next to no work of its own
    // to a timed rebuild.
    RtStatus RFM_UpdateEntityChanged(RtEntity *, uint32_t) override { return 0; }
    RtStatus RFM_UpdatePreview(uint32_t) override { return 0; }
    RtStatus RFM_UpdateMessage(uint32_t, intptr_t) override { return 0; }
};

// Both sides of the comparison. build() must have returned null before remakePlain() is used,
// because it creates the parent of the plain windows and counts how many to make.
struct BsaScene {
    BsaHost host;
    WcWnd plainParent;
    RcWidgetShaderArgEditor *widget = nullptr;
    RcShaderArgEditor *editor = nullptr;
    RtEntity *shader = nullptr;
    std::vector<WcWnd *> plain;
    unsigned windows = 0;

    // Returns null on success, otherwise the reason as text. A failure leaves whatever was already
    // made in place.
    const char *build() {
        if (const char *why = quarnbench::startFramework()) return why;
        RcApplication *app = RfApp();
        app->RegisterObject(RC_KIND_WIDGET, RC_KIND_SHADER_ARG_EDITOR, RfCreateShaderArgEditor, "Shader Argument Editor");
        if (!host.CreateEx(0, nullptr, "bench host", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 500, 1200, nullptr, 0))
            return "no host window";
        if (!plainParent.CreateEx(0, nullptr, "plain", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 500, 1200, nullptr, 0))
            return "no plain parent";
        widget = new RcWidgetShaderArgEditor;
        if (widget->Create(&host, "arguments", 0x261) != 0) return "no argument editor";
        editor = dynamic_cast<RcShaderArgEditor *>(widget->GetWindow());
        if (!editor) return "no argument editor window";
        editor->MoveWindow(0, 0, 420, 1150);
        widget->SetActive(1, 0);
        std::vector<RtEntity *> candidates;
        candidates.push_back(RiEntityCreateLightStudio((RtConstGString) "bench studio"));
        // An index for which no shader can be created is left out of the candidates.
        for (uintptr_t index : BSA_LIGHTS)
            if (RtShader *light = RiShaderCreateByIndex(0x50008u, (RtNat32)index))
                candidates.push_back(RiEntityCreateLight((RtConstGString) "bench light", light));
        candidates.push_back(RiEntityCreateShader((RtConstGString) "bench shader", (void *)BSA_COLOUR));
        unsigned most = 0;
        for (RtEntity *candidate : candidates) {
            if (!candidate) continue;
            // The number of rows is known only once the editor shows an entity, so each candidate
            // is shown in turn and the queue drained before counting.
            widget->SetEntity(candidate, 1);
            bsaPump();
            // Strictly greater: a tie keeps the earlier candidate, and one without rows is never
            // chosen. Counts of 12, 30, 30 and 8 select the second.
            if (editor->TotalRows() > most) {
                most = editor->TotalRows();
                shader = candidate;
            }
        }
        // The loop leaves the last candidate in the editor. The chosen one is shown again before
        // the others are destroyed, so the editor does not hold a destroyed entity.
        if (shader) {
            widget->SetEntity(shader, 1);
            bsaPump();
        }
        for (RtEntity *candidate : candidates)
            if (candidate && candidate != shader) RiEntityDestroy(candidate);
        if (!shader) return "no kit shader entity with rows";
        // Counts direct children only; windows nested inside them are not included. This has to
        // follow the last SetEntity, when the chosen entity's rows exist.
        for (WnWindow c = WnGetWindow(editor->m_hWnd, WN_GW_CHILD); c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) ++windows;
        return nullptr;
    }
    // Destroys the windows of the previous call, then creates the same number again, so the first
    // call only creates. If a creation fails, those already made stay in the list and the next
    // call frees them.
    bool remakePlain() {
        for (WcWnd *w : plain) {
            w->DestroyWindow();
            delete w;
        }
        plain.clear();
        for (unsigned i = 0; i < windows; ++i) {
            auto *w = new WcWnd;
            // A pitch of 20 with a height of 18 keeps the windows from overlapping: number 3
            // covers y from 60 to 78.
            if (!w->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, (int)i * 20, 200, (int)i * 20 + 18},
                           &plainParent, 1005 + i)) {
                delete w;
                return false;
            }
            plain.push_back(w);
        }
        // Messages caused by the new windows are handled within the peer's share, just as the
        // editor's side drains its own.
        bsaPump();
        return true;
    }
};

// Builds the scene on the first call and keeps it for the whole run. A failure is remembered too,
// so later calls return null without another attempt.
BsaScene *bsaScene() {
    static BsaScene *scene = nullptr;
    static const char *why = nullptr;
    if (!scene && !why) {
        scene = new BsaScene;
        why = scene->build();
    }
    return why ? nullptr : scene;
}

void BM_ShaderArgEditorRebuildAgainstPlainWindows(benchmark::State &state) {
    BsaScene *s = bsaScene();
    if (!s) {
        state.SkipWithError("the editor could not be made");
        return;
    }
    // The reference count: a rebuild that ends with a different number of rows makes the editor's
    // side report false.
    const unsigned rows = s->editor->TotalRows();
    quarnbench::runPaired(
        state,
        [&] {
            s->editor->Rebuild(1);
            bsaPump();
            return s->editor->TotalRows() == rows;
        },
        [&] { return s->remakePlain(); });
    state.counters["rows"] = rows;
    state.counters["windows"] = s->windows;
}

}   // namespace

BENCHMARK(BM_ShaderArgEditorRebuildAgainstPlainWindows)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
