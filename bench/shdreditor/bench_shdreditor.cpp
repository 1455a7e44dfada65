// The shader editor in use, two measurements:
//
//   - a material edited beside its preview: a framework frame holds a
//     256 x 256 preview of the material thumbnail scene (preview object 20,
//     showing the session's current material) and a shader editor (kind 51)
//     in material mode at level 2 showing the same material: a plain colour
//     and the first of "plastic", "glass" and "environment" whose row in the
//     editor is a slider (a factor constrained to a range; the kit's
//     plastic has none, glass's refraction is one). A live slider drag of
//     100 positions is timed per position from the mouse move that writes
//     the argument to the finished picture: the row writes, the argument
//     editor tells the shader editor, whose update-preview notice reaches
//     the frame, whose handler refreshes its previews, and the render on
//     the renderer's thread ends. The peer writes the same values straight
//     into the reflectance component (RcShdrWriteArgument), each followed by
//     a refresh of the same preview and a wait for its picture.
//     A live write's refresh renders only previews whose method renders in
//     real time unless the preview's scroll-event mode is 0; the material
//     thumbnail's method does not, so the drags run with mode 0 and
//     "live_renders_by_default" tells whether one drag step re-rendered the
//     picture in the default mode (0: the picture waits for the release).
//     "ratio" is ours / peer; "positions" how many moves wrote a new value
//     (at most the pixels the thumb travels along the channel, "channel_px");
//     "same_pictures" the share of positions whose picture after the drag
//     step equals the direct path's picture of the same value (1: every
//     write re-rendered the preview to the end); "distinct_pictures" how
//     many of the drag's pictures differ from the one before;
//     "reflectance" and "argument" the table indices of the shader and the
//     argument dragged;
//   - an option change on the shader-argument editor (kind 67): a new row
//     spacing (control 0x330004) rebuilds every row of the editor showing
//     the kit's shader with the most arguments (the "projector" light, 22,
//     every level shown); the peer makes and destroys as many plain static
//     child windows in the same parent. "rows" is how many rows the editor
//     rebuilds; "ratio" is ours / peer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "fwstart.h"
#include "quarn/risesman.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcshdrargs.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rcshdrslider.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwndmgr.h"
#include "quarnfw/rwwidgets.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace {

using bseClock = std::chrono::steady_clock;

// Kit shaders: the material's components and the light with the most
// arguments of the kit's table.
constexpr uint16_t BSE_PLAIN_COLOUR = 20, BSE_PROJECTOR = 415;
// Reflectances tried in turn: "plastic", "glass", "environment".
constexpr uint16_t BSE_REFLECTANCES[] = {2240, 2215, 2208};
constexpr int BSE_POSITIONS = 100;
constexpr int BSE_PREVIEW = 256;
constexpr uint32_t BSE_MATERIAL_OBJECT = 20;

void bsePump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// Until no message is waiting and the renderer is idle: the picture of the
// last request is finished and shown.
void bseSettle() {
    for (int round = 0; round < 4; ++round) {
        bsePump();
        RfApp()->WaitForRenderer();
        bsePump();
        if (!RfApp()->IsRendererBusy()) break;
    }
}

uint64_t bseHash(const std::vector<uint32_t> &pixels) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t p : pixels) {
        h ^= p;
        h *= 1099511628211ull;
    }
    return h;
}

// The framework, with the editors' widget kinds registered under their
// create functions (once).
const char *bseStart() {
    if (const char *why = quarnbench::startFramework()) return why;
    static bool registered = false;
    if (!registered) {
        registered = true;
        RcApplication *fw = RfApp();
        fw->RegisterObject(RC_KIND_WIDGET, RC_KIND_SHADER_EDITOR, RfCreateShaderEditor, "Shader Editor");
        fw->RegisterObject(RC_KIND_WIDGET, RC_KIND_SHADER_ARG_EDITOR, RfCreateShaderArgEditor,
                           "Shader Argument Editor");
        fw->RegisterObject(RC_KIND_WIDGET, RC_KIND_MATERIAL_ARG_EDITOR, RfCreateShaderArgMaterialEditor,
                           "Material Argument Editor");
    }
    return nullptr;
}

// ------------------------------------------------- material beside preview

struct BseMaterialScene {
    RcExApp *app = nullptr;
    RcExSession *session = nullptr;
    RcFrameWindow frame;
    RcWidgetPreview *preview = nullptr;
    RcWidgetShaderEditor *editor = nullptr;
    RtEntity *material = nullptr;
    RtEntity *component = nullptr;   // the reflectance the slider edits
    RcShdrSliderEdit *slider = nullptr;
    uint16_t argument = 0;
    uint16_t shader = 0;   // the reflectance's table index
    double startValue = 0;
    WnWindow previewWindow = nullptr;
    int readW = 0, readH = 0;
    int dragX0 = 0, dragY = 0;
    double dragSpan = 0;
    int liveByDefault = 0;   // a live write re-rendered in the default mode

    const char *build() {
        if (const char *why = bseStart()) return why;
        app = new RcExApp();
        session = app->CreateSession(RcString("Shader editor bench"), 0);
        if (!session || !session->GetRtEntity()) return "no session";
        if (RI_STATUS_FAILED(session->SetSessionCurrent())) return "the session did not become current";

        if (frame.Create(nullptr, "Shader editor bench", 0x1u | RcFrameWindow::STYLE_RESIZABLE | RC_BWSTYLE_PROPORTIONAL) !=
                0 ||
            !frame.GetWindow())
            return "no frame";
        WcWnd *fwnd = frame.GetWindow();
        // Wide enough that the slider's channel has a pixel for each of the
        // drag's positions.
        fwnd->MoveWindow(0, 0, 1200, 420, true);
        preview = new RcWidgetPreview;
        editor = new RcWidgetShaderEditor;
        if (preview->Create(fwnd, "Preview", 0x261u) != 0 || !preview->GetWindow()) return "no preview";
        if (editor->Create(fwnd, "Material", 0x261u) != 0 || !editor->GetWindow()) return "no shader editor";
        if (frame.AddWidget(preview, nullptr, 0, 0, 0.0) != 0 ||
            frame.AddWidget(editor, preview, RC_PLACE_RIGHT, 1, 0.3) != 0)
            return "the frame took no widgets";
        preview->SetPreviewObject(BSE_MATERIAL_OBJECT);
        preview->SetSize(BSE_PREVIEW, BSE_PREVIEW);
        editor->ShowAllMaterialShaders(1);
        editor->SetLevel(RT_SHADER_EDITOR_LEVEL2);
        frame.SetActive(1, 1);
        // The first of the candidate reflectances whose row in the editor
        // is a slider (a factor constrained to a range).
        for (uint16_t reflectance : BSE_REFLECTANCES) {
            if (const char *failed = showMaterial(reflectance)) return failed;
            if (slider) {
                shader = reflectance;
                break;
            }
            RtEntity *refused = material;
            material = nullptr;
            editor->SetEntity((RtEntity *)nullptr, 1);
            bseSettle();
            RiEntityDestroy(refused);
        }
        if (!slider) return "no kit reflectance shows a slider row";
        // The preview's thumbnail scene shows the session's current material.
        if (RI_STATUS_FAILED(session->SetCurrentEntity(material))) return "the material did not become current";
        if (!slider->LiveUpdate()) return "the slider does not write while dragged";
        // Every drag starts at the bottom of the range and crosses it.
        startValue = slider->Minimum();
        previewWindow = preview->GetWindow()->m_hWnd;
        WnRect r{};
        WnGetClientRect(previewWindow, &r);
        readW = r.right;
        readH = r.bottom;
        if (readW <= 0 || readH <= 0) return "the preview has no size";
        // With its default scroll-event mode the preview leaves a live
        // write's refresh to previews whose method renders in real time,
        // which the material thumbnail's does not: one drag step shows
        // whether the picture follows. The measured drags run with mode 0,
        // in which every refresh renders.
        reset();
        const uint64_t before = picture();
        press();
        WnTestInjectMouse(slider->m_hWnd, WN_WM_MOUSEMOVE, xAt(BSE_POSITIONS / 2), dragY, WN_MK_LBUTTON);
        bseSettle();
        liveByDefault = picture() != before ? 1 : 0;
        WnTestInjectMouse(slider->m_hWnd, WN_WM_LBUTTONUP, xAt(BSE_POSITIONS / 2), dragY, 0);
        bseSettle();
        if (preview->SetScrollEventMode(0) != 0) return "the preview refused scroll-event mode 0";
        return nullptr;
    }

    // A material of a plain colour and the reflectance, shown in the
    // editor; the slider of the reflectance, if any, is kept.
    const char *showMaterial(uint16_t reflectance) {
        material = RiEntityCreateMaterial((RtConstGString) "bench material", nullptr);
        if (!material) return "no material";
        for (uint16_t index : {BSE_PLAIN_COLOUR, reflectance}) {
            RtEntity *s = RiEntityCreateShader((RtConstGString) "bench component", (void *)(uintptr_t)index);
            if (!s || RI_STATUS_FAILED(RiEntitySetEntity(material, s, nullptr, 0x30000u)))
                return "a component was refused";
        }
        RiEntityUpdate(material, 0);
        if (editor->SetEntity(material, 1) != 0) return "the editor did not take the material";
        bseSettle();
        auto *se = dynamic_cast<RcShaderEditor *>(editor->GetWindow());
        RcWidget *argWidget = se ? se->GetArgumentEditor() : nullptr;
        auto *args = argWidget ? dynamic_cast<RcShaderArgMaterialEditor *>(argWidget->GetWindow()) : nullptr;
        if (!args) return "the shader editor has no material argument editor";
        RtEntity *owner = args->Component(RcShaderArgMaterialEditor::REFLECTANCE);
        for (unsigned i = 0; owner && !slider && i < args->RowCount(RC_SHDR_ROW_SLIDER); ++i) {
            const uint16_t a = args->RowArgument(RC_SHDR_ROW_SLIDER, i);
            RtData v{};
            if (RI_STATUS_FAILED(RcShdrQueryArgument(owner, a, &v))) continue;
            slider = args->SliderRow(i);
            argument = a;
            component = owner;
        }
        return nullptr;
    }

    // Presses on the thumb (the value at the bottom of the range) and
    // keeps where each of the 100 positions lies along the channel.
    void press() {
        WnRect thumb{}, channel{};
        WnSendMessage(slider->m_hWnd, WN_TBM_GETTHUMBRECT, 0, (WnLParam)&thumb);
        WnSendMessage(slider->m_hWnd, WN_TBM_GETCHANNELRECT, 0, (WnLParam)&channel);
        dragY = (thumb.top + thumb.bottom) / 2;
        dragX0 = (thumb.left + thumb.right) / 2;
        // The thumb's centre travels the channel less the thumb's length.
        dragSpan = (double)((channel.right - channel.left) - (thumb.right - thumb.left));
        WnTestInjectMouse(slider->m_hWnd, WN_WM_LBUTTONDOWN, dragX0, dragY, WN_MK_LBUTTON);
        bseSettle();
    }
    int xAt(int position) const { return dragX0 + (int)(dragSpan * position / BSE_POSITIONS + 0.5); }

    double value() const {
        RtData v{};
        if (RI_STATUS_FAILED(RcShdrQueryArgument(component, argument, &v))) return -1e300;
        return v.type == RI_TYPE_FLOAT || v.type == RI_TYPE_DOUBLE ? v.u.d : (double)v.u.n32;
    }
    bool write(double d) {
        RtData v{};
        v.type = RI_TYPE_FLOAT;
        v.u.d = d;
        return !RI_STATUS_FAILED(RcShdrWriteArgument(component, argument, &v));
    }
    uint64_t picture() const {
        std::vector<uint32_t> pixels((size_t)readW * readH);
        if (!WnTestReadSurface(previewWindow, 0, 0, readW, readH, pixels.data())) return 0;
        return bseHash(pixels);
    }
    // The start value back, the rows and the preview showing it (untimed).
    void reset() {
        write(startValue);
        slider->Refresh();
        preview->Refresh(0);
        bseSettle();
    }
};

BseMaterialScene *bseMaterialScene(const char **why) {
    static BseMaterialScene *scene = nullptr;
    static const char *failed = nullptr;
    if (!scene) {
        scene = new BseMaterialScene;
        failed = scene->build();
    }
    *why = failed;
    return failed ? nullptr : scene;
}

void BM_MaterialSliderDragToPictureAgainstDirectWrites(benchmark::State &state) {
    const char *why = nullptr;
    BseMaterialScene *s = bseMaterialScene(&why);
    if (!s) return state.SkipWithError(why);
    const WnWindow track = s->slider->m_hWnd;
    double oursTotal = 0, peerTotal = 0;
    double written = 0, same = 0, distinct = 0, compared = 0;
    for (auto _ : state) {
        s->reset();
        // The drag: press on the thumb, 100 moves across the channel,
        // release. Each move that writes a new value is timed until the
        // preview's picture of it is finished.
        s->press();
        std::vector<double> values;
        std::vector<uint64_t> pictures;
        double ours = 0;
        uint64_t last = s->picture();
        for (int i = 1; i <= BSE_POSITIONS; ++i) {
            const double before = s->value();
            const auto t0 = bseClock::now();
            WnTestInjectMouse(track, WN_WM_MOUSEMOVE, s->xAt(i), s->dragY, WN_MK_LBUTTON);
            bseSettle();
            const auto t1 = bseClock::now();
            const double after = s->value();
            if (after == before) continue;   // the move stayed on the same slider step
            ours += std::chrono::duration<double>(t1 - t0).count();
            values.push_back(after);
            const uint64_t p = s->picture();
            pictures.push_back(p);
            distinct += p != last;
            last = p;
        }
        WnTestInjectMouse(track, WN_WM_LBUTTONUP, s->xAt(BSE_POSITIONS), s->dragY, 0);
        bseSettle();
        if (values.empty()) return state.SkipWithError("the drag wrote nothing");

        // The same values written straight into the component, each
        // followed by a refresh of the same preview and its picture.
        s->reset();
        double peer = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            const auto t0 = bseClock::now();
            const bool ok = s->write(values[i]) && s->preview->Refresh(0) == 0;
            bseSettle();
            const auto t1 = bseClock::now();
            if (!ok) return state.SkipWithError("a direct write or refresh failed");
            peer += std::chrono::duration<double>(t1 - t0).count();
            same += s->picture() == pictures[i];
            ++compared;
        }
        written += (double)values.size();
        oursTotal += ours;
        peerTotal += peer;
        state.SetIterationTime(ours);
    }
    s->reset();
    const double n = (double)state.iterations();
    if (n == 0) return;
    state.counters["ours_ms"] = oursTotal / n * 1e3;
    state.counters["peer_ms"] = peerTotal / n * 1e3;
    state.counters["ratio"] = peerTotal > 0 ? oursTotal / peerTotal : 0;
    state.counters["positions"] = written / n;
    state.counters["same_pictures"] = compared > 0 ? same / compared : 0;
    state.counters["distinct_pictures"] = distinct / n;
    state.counters["reflectance"] = s->shader;
    state.counters["argument"] = s->argument;
    state.counters["live_renders_by_default"] = s->liveByDefault;
    state.counters["channel_px"] = s->dragSpan;
}

// ---------------------------------------------- argument editor rebuild

struct BseRebuildScene {
    WcWnd host;
    RcWidgetShaderArgEditor *widget = nullptr;
    RcShaderArgEditor *editor = nullptr;
    RtEntity *light = nullptr;
    unsigned rows = 0;
    int spacing = 0;

    const char *build() {
        if (const char *why = bseStart()) return why;
        if (!host.CreateEx(0, nullptr, "arguments", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 480, 900, nullptr, 0))
            return "no parent window";
        widget = new RcWidgetShaderArgEditor;
        if (widget->Create(&host, "light arguments", 0x261u) != 0) return "no shader-argument editor";
        editor = dynamic_cast<RcShaderArgEditor *>(widget->GetWindow());
        if (!editor) return "the widget's window is no shader-argument editor";
        editor->MoveWindow(0, 0, 460, 880);
        widget->SetActive(1, 0);
        light = RiEntityCreateLight((RtConstGString) "bench projector", (void *)(uintptr_t)BSE_PROJECTOR);
        if (!light) return "no projector light";
        // Every argument, whatever its level.
        widget->ModifyControl(RC_SHDR_CTL_ARG_LEVEL, (void *)(uintptr_t)0xFFFFFFFFu, 0);
        widget->SetEntity(light, 1);
        bsePump();
        rows = editor->TotalRows();
        if (rows == 0) return "the editor shows no rows";
        return nullptr;
    }
};

void BM_ArgEditorOptionRebuildAgainstChildWindows(benchmark::State &state) {
    static BseRebuildScene *scene = nullptr;
    static const char *failed = nullptr;
    if (!scene) {
        scene = new BseRebuildScene;
        failed = scene->build();
    }
    if (failed) return state.SkipWithError(failed);
    BseRebuildScene *s = scene;
    const WnWindow parent = s->editor->m_hWnd;
    std::vector<WnWindow> plain(s->rows);
    double oursTotal = 0, peerTotal = 0;
    for (auto _ : state) {
        s->spacing ^= 1;
        const auto t0 = bseClock::now();
        const RtStatus changed =
            s->widget->ModifyControl(RC_SHDR_CTL_SPACING, (void *)(uintptr_t)s->spacing, 0);
        const auto t1 = bseClock::now();
        bool ok = true;
        for (unsigned i = 0; i < s->rows; ++i) {
            plain[i] = WnCreateWindow(0, "STATIC", "row", WN_WS_CHILD | WN_WS_VISIBLE, 0, (int)i * 20, 400, 18,
                                      parent, nullptr, nullptr, nullptr);
            ok = ok && plain[i];
        }
        for (unsigned i = 0; i < s->rows; ++i)
            if (plain[i]) WnDestroyWindow(plain[i]);
        const auto t2 = bseClock::now();
        if (changed != 0 || !ok || s->editor->TotalRows() != s->rows)
            return state.SkipWithError(changed != 0 ? "the option change was refused"
                                       : ok         ? "the rebuild changed the row count"
                                                    : "a plain window could not be made");
        const double mine = std::chrono::duration<double>(t1 - t0).count();
        oursTotal += mine;
        peerTotal += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(mine);
    }
    bsePump();
    const double n = (double)state.iterations();
    if (n == 0) return;
    state.counters["ours_ms"] = oursTotal / n * 1e3;
    state.counters["peer_ms"] = peerTotal / n * 1e3;
    state.counters["ratio"] = peerTotal > 0 ? oursTotal / peerTotal : 0;
    state.counters["rows"] = s->rows;
}

}   // namespace

// Each drag renders 2 x 100 pictures of a refracting sphere (a few minutes):
// one iteration keeps the run short.
BENCHMARK(BM_MaterialSliderDragToPictureAgainstDirectWrites)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ArgEditorOptionRebuildAgainstChildWindows)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
