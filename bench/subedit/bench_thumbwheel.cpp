// A live thumb-wheel drag in a shader editor's row: 100 mouse positions,
// each one a move from the window layer's input through the row to the
// argument written into the shader entity (and the editor told), against
// the same 100 values written straight into the entity. "ratio" is ours /
// peer: what the row's input handling, drawing and notices cost on top of
// the writes themselves.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "fwstart.h"
#include "paired.h"
#include "quarn/risesman.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace {

constexpr uintptr_t BTW_TURBULENT = 640;   // the "turbulent" colour shader of the kit's table
constexpr uint16_t BTW_SCALE = 641;        // its "scale" (a float)
constexpr int BTW_STEPS = 100;

void btwPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

struct BtwScene {
    WcWnd editor;
    RcShdrThumbEdit *row = nullptr;
    RtEntity *shader = nullptr;
    unsigned nextId = 100;

    const char *build() {
        if (const char *why = quarnbench::startFramework()) return why;
        if (!editor.CreateEx(0, nullptr, "rows", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 400, 120, nullptr, 0))
            return "no editor window";
        shader = RiEntityCreateShader((RtConstGString) "bench turbulent", (void *)BTW_TURBULENT);
        if (!shader) return "no shader entity";
        row = new RcShdrThumbEdit(1);   // live update
        const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW;
        if (!row->Create("thumb", style, WnRect{}, &editor, nextId++)) return "no thumb-wheel window";
        if (!row->Setup(&nextId, shader, BTW_SCALE, 20, 10, nullptr, nullptr, 0, 0)) return "the row was refused";
        btwPump();
        return nullptr;
    }
    double scale() {
        RtData v{};
        return RiEntityAction(shader, 10u, (RtNat32)BTW_SCALE, 0x170002u, &v) == RI_OK ? v.u.d : -1;
    }
    // The scale back at 1 before each drag.
    void reset() {
        RtData v{};
        v.type = RI_TYPE_FLOAT;
        v.u.d = 1.0;
        RiEntityAction(shader, 0x8009u, (RtNat32)BTW_SCALE, &v);
        row->Refresh();
        btwPump();
    }
};

BtwScene *btwScene() {
    static BtwScene *scene = nullptr;
    static const char *why = nullptr;
    if (!scene && !why) {
        scene = new BtwScene;
        why = scene->build();
    }
    return why ? nullptr : scene;
}

void BM_ThumbWheelLiveDragAgainstDirectWrites(benchmark::State &state) {
    BtwScene *s = btwScene();
    if (!s) {
        state.SkipWithError("the row could not be made");
        return;
    }
    const WnWindow wheel = s->row->m_hWnd;
    quarnbench::runPairedPrepared(
        state, [&] { s->reset(); },
        [&] {
            // Press, one pixel at a time to the right, release.
            bool ok = WnTestQtMouse(wheel, 0, 2, 7, 1) != 0;
            btwPump();
            for (int i = 1; i <= BTW_STEPS && ok; ++i) {
                ok = WnTestQtMouse(wheel, 2, 2 + i, 7, 1) != 0;
                btwPump();
            }
            ok = ok && WnTestQtMouse(wheel, 1, 2 + BTW_STEPS, 7, 1) != 0;
            btwPump();
            return ok && s->scale() > 1.0;
        },
        [&] {
            bool ok = true;
            for (int i = 1; i <= BTW_STEPS && ok; ++i) {
                RtData v{};
                v.type = RI_TYPE_FLOAT;
                v.u.d = 1.0 + 0.01 * i;
                ok = RiEntityAction(s->shader, 0x8009u, (RtNat32)BTW_SCALE, &v) == RI_OK;
            }
            return ok;
        });
    state.counters["positions"] = BTW_STEPS;
}

}   // namespace

BENCHMARK(BM_ThumbWheelLiveDragAgainstDirectWrites)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

