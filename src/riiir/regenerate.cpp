/*
 * regenerate.cpp - regeneration of an incremental re-rendering cache: the
 * new snapshot and its geometry test, change detection, the priority order
 * of the changed layers, and the walk over each layer's pixels, re-shading
 * them from their cached samples (unchanged light contributions come from
 * the cache), with interrupt checks and progress per row.
 *
 * Rows are always written into the cache screen buffer, also when the
 * output goes through the driver, so that the buffer keeps showing what
 * the driver shows and a later regeneration starts from the right image.
 */
#include "cacheint.h"

#include "quarn/ridriver.h"
#include "quarn/rimodelstate.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishader.h"
#include "quarn/rishadexec.h"
#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr RtNat32 RENDERER_PREVIEW = 0x200001u;
constexpr RtNat32 RENDERER_INTERMEDIATE = 0x200004u;
constexpr RtNat32 RENDERER_RAY_PREVIEW = 0x880001u;

/* What is current for the shading hooks, saved around one pixel. */
struct Frame {
    RtIIRLayer *layer, *parent;
    RtIIRSample *sample;
    RtNat32 rayKind;
    RtDouble weight;
};

Frame pushPixel(RtIIRState *s, RtIIRObject *o) {
    Frame f{s->currentLayer, s->parentLayer, s->currentSample, s->rayKind, s->weight};
    s->parentLayer = nullptr;
    s->rayKind = RI_IIR_RAY_TOP;
    s->weight = 1.0;
    riIIRLightBitsClear(o);
    return f;
}

void popPixel(RtIIRState *s, const Frame &f) {
    s->currentLayer = f.layer;
    s->parentLayer = f.parent;
    s->currentSample = f.sample;
    s->rayKind = f.rayKind;
    s->weight = f.weight;
}

void screenValues(RtShadingGlobals *g, RtIIRObject *o, RtInt32 x, RtInt32 y) {
    const RtDouble w = o->width ? o->width : 1, h = o->height ? o->height : 1;
    g->xp = x;
    g->yp = y;
    g->xs = x + 0.5;
    g->ys = y + 0.5;
    g->xi = (x + 0.5) / w;
    g->yi = (y + 0.5) / h;
    g->modI = 1e38;
    g->prim = nullptr;
    g->poly = nullptr;
}

/* Re-shades one pixel of a layer with a primitive: the restore hook of the
 * "IIR" vertex shader puts the sample back and makes the primitive
 * current; the plug-in light supplies the cached light terms. */
RtStatus reshadePixel(RtIIRState *s, RtIIRObject *o, RtIIRLayer *layer, RtInt32 x, RtInt32 y, RtDouble out[3]) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    if (!g) return RI_IIR_STATUS_BAD;
    Frame f = pushPixel(s, o);
    RtIIRSample *sample = nullptr;
    RtStatus st = riIIRSampleFetch(layer, x, y, &sample);
    if (st == 0 && sample) {
        s->currentLayer = layer;
        s->currentSample = sample;
        screenValues(g, o, x, y);
        RtDouble one = 1.0, opacity = 1.0;
        st = RiEyeVertexShade(nullptr, nullptr, 1, &one, &opacity, nullptr, nullptr);
        std::memcpy(out, g->Co, 3 * sizeof(RtDouble));
        std::memcpy(sample->result, g->Co, 3 * sizeof(RtDouble));
    }
    popPixel(s, f);
    return RI_STATUS_FAILED(st) ? st : 0;
}

RtStatus backgroundPixel(RtIIRState *s, RtIIRObject *o, RtInt32 x, RtInt32 y, RtDouble out[3]) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    if (!g) return RI_IIR_STATUS_BAD;
    Frame f = pushPixel(s, o);
    s->currentLayer = nullptr;
    s->currentSample = nullptr;
    screenValues(g, o, x, y);
    RtStatus st = RiEmptyPixelShade(7);
    std::memcpy(out, g->Co, 3 * sizeof(RtDouble));
    popPixel(s, f);
    return RI_STATUS_FAILED(st) ? st : 0;
}

/* The default priority of a layer. */
RtNat32 defaultPriority(RtIIRState *s, RtMaterial *material, RtDouble share, RtBitfield flags) {
    if (material && s && s->editMaterial == material) return 100001;
    if (!material) return 100000;
    RtNat32 c = 3;
    if (flags & 0x20000u) c = (flags & 0x8000u) ? 0 : 1;
    else if (flags & 0x10000u) c = 2;
    return 24750u * c + RtNat32(247.5 * share) + 1000u;
}

/* Progress and interrupt checks of a regeneration run through the module's
 * counters (one count per row written). */
struct Progress {
    RtIIRState *s;
    void begin(RtNat32 rows) { iir::progressBegin(s, rows); }
    RtStatus row() { return iir::progressRow(s); }
    void end() const { iir::progressEnd(s); }
};

struct Bounds {
    RtInt32 x0, x1, y0, y1;
};

bool boundsOf(RtScreenBufferRegion *region, Bounds *b) {
    RtData d{};
    if (!region || RiScreenBufferRegionEnquire(region, RI_SCREEN_BUFFER_REGION_BOUNDS, &d) != 0 || !d.u.ptr)
        return false;
    const RtNat32 *v = static_cast<const RtNat32 *>(d.u.ptr);
    *b = Bounds{RtInt32(v[0]), RtInt32(v[1]), RtInt32(v[2]), RtInt32(v[3])};
    return b->x0 <= b->x1 && b->y0 <= b->y1;
}

RtNat32 areaOf(RtScreenBufferRegion *region) {
    RtData d{};
    if (!region || RiScreenBufferRegionEnquire(region, RI_SCREEN_BUFFER_REGION_AREA, &d) != 0) return 0;
    return d.u.n32;
}

/* Re-shades every pixel of a layer's sample region, row by row. */
RtStatus walkLayer(RtIIRState *s, RtIIRObject *o, RtIIRLayer *layer, const RtScreenBufferWindow &window,
                   std::vector<RtDouble> &row, RtDriver *driver, Progress &progress) {
    RtScreenBuffer *buffer = static_cast<RtScreenBuffer *>(o->cacheBuffer);
    Bounds b{};
    if (!boundsOf(layer->sampleRegion, &b)) return 0;
    b.x0 = std::max<RtInt32>(b.x0, RtInt32(window.x0));
    b.x1 = std::min<RtInt32>(b.x1, RtInt32(window.x1));
    b.y0 = std::max<RtInt32>(b.y0, RtInt32(window.y0));
    b.y1 = std::min<RtInt32>(b.y1, RtInt32(window.y1));
    if (b.x0 > b.x1 || b.y0 > b.y1) return 0;
    RtStatus st = 0;
    if (driver) st = RiDriverImageBegin(driver, b.x0, b.x1, b.y0, b.y1);
    if (RI_STATUS_FAILED(st)) return st;
    st = 0;
    const bool background = !layer->prim;
    RtInt32 handle = 0;
    if (RiScreenBufferRegionAccessBegin(layer->sampleRegion, &handle) != 0) return RI_IIR_STATUS_NO_MEMORY;
    RtInt32 current = -1;
    bool open = false;
    auto finishRow = [&]() -> RtStatus {
        if (!open) return 0;
        open = false;
        RtStatus w = RiScreenBufferSetScanRGBFloat(buffer, RtNat32(current - RtInt32(window.y0)), row.data());
        if (driver) w |= RiDriverScanRGBFloat(driver, current, row.data() + 3 * size_t(b.x0 - RtInt32(window.x0)));
        if (RI_STATUS_FAILED(w)) return w;
        return progress.row();
    };
    for (;;) {
        RtInt32 y = 0, x0 = 0, x1 = 0, data = 0;
        RtEnum walk = 0;
        if (RiScreenBufferRegionSpanAccessNext(layer->sampleRegion, handle, &y, &x0, &x1, &data, &walk) != 0 ||
            walk != RI_SCREEN_BUFFER_WALK_SPAN)
            break;
        if (y < b.y0 || y > b.y1) continue;
        if (y != current) {
            st = finishRow();
            if (st) break;
            current = y;
            open = true;
            /* Pixels outside the layer keep what the buffer shows. */
            st = RiScreenBufferGetScanRGBFloat(buffer, RtNat32(y - RtInt32(window.y0)), row.data());
            if (RI_STATUS_FAILED(st)) break;
            st = 0;
        }
        for (RtInt32 x = std::max(x0, b.x0); x <= std::min(x1, b.x1) && !st; ++x) {
            RtDouble *px = row.data() + 3 * size_t(x - RtInt32(window.x0));
            st = background ? backgroundPixel(s, o, x, y, px) : reshadePixel(s, o, layer, x, y, px);
        }
        if (st) break;
    }
    if (!st) st = finishRow();
    RiScreenBufferRegionAccessEnd(layer->sampleRegion, handle);
    if (driver) RiDriverImageEnd(driver);
    return st;
}

/* Orders the changed layers by priority (highest first); layers answered 0
 * leave the list. */
RtStatus orderLayers(RtIIRState *s, std::vector<RtIIRLayer *> &layers, RtNat32 windowPixels, RtNat32 *rows) {
    *rows = 0;
    std::vector<std::pair<RtNat32, RtIIRLayer *>> ranked;
    for (RtIIRLayer *l : layers) {
        RtNat32 priority = 1;
        if (layers.size() > 1) {
            RtMaterial *m = l->node && l->prim ? l->node->material : nullptr;
            const RtDouble share = windowPixels ? areaOf(l->sampleRegion) * 100.0 / windowPixels : 0.0;
            const RtBitfield flags = l->node ? (l->node->flags & 0x38000u) : 0;
            if (s->priority) {
                RtStatus st = s->priority(m, share, share, flags, &priority);
                if (RI_STATUS_FAILED(st)) return st;
            } else {
                priority = defaultPriority(s, m, share, flags);
            }
        }
        if (!priority) continue;
        Bounds b{};
        if (boundsOf(l->sampleRegion, &b)) *rows += RtNat32(b.y1 - b.y0 + 1);
        ranked.push_back({priority, l});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    layers.clear();
    for (auto &r : ranked) layers.push_back(r.second);
    return 0;
}

void setDriverClear(RtDriver *driver, RtBoolean value, RtData *saved) {
    if (!driver) return;
    if (saved) RiDriverGetControl(driver, RI_CONTROL_DRIVER_CLEAR, saved);
    RtData d{};
    d.type = RI_TYPE_BOOLEAN;
    d.u.n32 = value;
    RiDriverSetControl(driver, RI_CONTROL_DRIVER_CLEAR, &d);
}

} // namespace

RtStatus riIIRRegenerate(RtIIRObject *object) {
    RtIIRState *s = iir::state();
    if (!object && s) object = s->current;
    if (!s || !object || !object->valid) return RI_IIR_STATUS_BAD;
    RtIIRObject *o = object;
    if (o->rendererExecute != RENDERER_PREVIEW && o->rendererExecute != RENDERER_INTERMEDIATE &&
        o->rendererExecute != RENDERER_RAY_PREVIEW)
        return RiExecute(o->rendererExecute); /* no cache: render in full */
    RtScreenBuffer *buffer = static_cast<RtScreenBuffer *>(o->cacheBuffer);
    if (!buffer || !o->previousState)
        return RI_IIR_STATUS_BAD;
    const bool editMode = (s->regenerateFlags & 0x2u) != 0;
    if (editMode) riIIREditedClear();

    /* The window: the cache's picture, within the buffer's pixel window. */
    RtScreenBufferWindow window{0, o->width ? o->width - 1 : 0, 0,
                                o->height ? o->height - 1 : 0};
    if (!o->width || !o->height) return 0;
    RtScreenBufferWindow saved{};
    const bool haveWindow = RiScreenBufferGetSubImage(buffer, &saved) == 0;

    RtDriver *driver = RiDriverGet();
    RtData savedClear{};
    setDriverClear(driver, 0, &savedClear);
    RtScreenBuffer *target = RiScreenBufferGet();
    RiScreenBufferSet(buffer);
    if (s->statusWord) *s->statusWord = 0;
    std::vector<RtDouble> row(3 * size_t(window.x1 - window.x0 + 1), 0.0);

    RtStatus st = iir::runSetup(s, o, iir::MODE_REGENERATE);
    RtModelState *current = nullptr;
    if (!RI_STATUS_FAILED(st)) {
        if (editMode) {
            current = o->previousState;
        } else {
            RtStatus snap = 0;
            current = riIIRSnapshot(&snap);
            if (!current) st |= snap ? snap : RI_IIR_STATUS_NO_MEMORY;
            else if (!(s->regenerateFlags & 0x1u)) st = riIIRGeometryTest(o, o->previousState, current);
        }
    }
    std::vector<RtIIRLayer *> changed;
    bool shadingOpen = false;
    /* The material comparisons run before the hooks and the image set-up:
     * the shading module refuses its listed compare modes once they are in. */
    if (st == 0) st = riIIRDetectChanges(o, o->previousState, current, &changed);
    if (st == 0) {
        st |= iir::installHooks(s, iir::MODE_REGENERATE);
        st = RI_STATUS_FAILED(st) ? st : 0;
        if (st == 0) {
            RiShadingInitialiseImage(2);
            shadingOpen = true;
        }
    }
    if (st == 0 && s->detectOnly) st = s->detectOnly == 1 ? RI_IIR_STATUS_UNHANDLED : RI_IIR_STATUS_BAD;
    RtNat32 regenerated = 0;
    if (st == 0 && !changed.empty()) {
        RiScreenBufferSetSubImage(buffer, &window);
        RtNat32 rows = 0;
        st = orderLayers(s, changed, (window.x1 - window.x0 + 1) * (window.y1 - window.y0 + 1), &rows);
        Progress progress{s};
        if (st == 0) progress.begin(rows);
        for (RtIIRLayer *l : changed) {
            if (st) break;
            st = walkLayer(s, o, l, window, row, s->output == 1 ? driver : nullptr, progress);
            ++regenerated;
        }
        if (st == 0 || st == RI_IIR_STATUS_INTERRUPTED) progress.end();
    }
    if (!editMode && current) {
        if (st == 0 && regenerated) {
            RiModelStateDestroy(o->previousState);
            o->previousState = current;
        } else {
            RiModelStateDestroy(current);
        }
    }
    if (s->statusWord) *s->statusWord |= st;
    if (shadingOpen) RiShadingTerminateImage();
    if (haveWindow) RiScreenBufferSetSubImage(buffer, &saved);
    if (s->output == 3) RiScreenBufferDisplay(buffer);
    iir::runTeardown(s);
    RiScreenBufferSet(target);
    if (target && target != buffer) RiScreenBufferCopyContents(target, buffer);
    if (driver && savedClear.type) RiDriverSetControl(driver, RI_CONTROL_DRIVER_CLEAR, &savedClear);
    /* The previous snapshot takes the edited material, so that the next
     * regeneration compares against what is shown now. */
    RtNat32 editedId = 0;
    RtMaterial *edited = nullptr;
    if (editMode && o->previousState && riIIREditedMaterial(&editedId, &edited)) {
        RtData value{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = edited;
        RiModelStateUpdate(o->previousState, RI_MODELSTATE_MATERIALS, editedId, &value);
    }
    riIIREditedClear();
    return st;
}
