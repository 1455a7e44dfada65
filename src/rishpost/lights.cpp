// lights.cpp - what the module prepares for an outside "lens flares"
// post-process shader: the store of named lens-flare presets (configured
// copies of the shader, kept in byte-wise name order) and the light map of
// "Lights", the screen positions, visibility and colours of the scene's
// lights clustered into spans of adjacent pixels.
#include <cmath>
#include <cstring>

#include "quarn/rilight.h"
#include "quarn/rishadexec.h"
#include "quarn/rimemman.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "quarn/risystem.h"
#include "rishpost/postint.h"

namespace post {

namespace {

// The store: a sorted list of presets; `open` tells whether it exists.
struct PresetStore {
    bool open = false;
    // Head of a chain linked through `next`. The store owns every preset in it, and null also
    // stands for an open store that is empty, which is why `open` is kept apart.
    RtLensFlarePreset *first = nullptr;
};
PresetStore g_presets;

// Copies the text with its end mark, so "spark" takes 6 bytes. The result belongs to the caller
// and is null when memory runs out; `text` itself must not be null.
char *copyText(const char *text) {
    const size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(RiAllocate(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Frees a preset with its shader ring and its name. It does not unlink the preset, so it may only
// be used on one that is no longer, or not yet, in the store's chain.
void releasePreset(RtLensFlarePreset *p) {
    if (p->shaders) RiShaderReferenceDestroy(p->shaders, 1);
    RiDeallocate(p->name);
    RiDeallocate(p);
}

RtData text(const char *v) {
    RtData d{};
    d.type = RI_TYPE_STRING;
    // Only the pointer is kept, so the characters must outlive the value. The preset table passes
    // string literals, which last for the whole run.
    d.u.str = (char *)v;
    return d;
}
RtData real(double v) {
    RtData d{};
    // The float type carries its value in the double member `d`.
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}
RtData natural(RtNat32 v) { return word(RI_TYPE_NAT32, v); }
RtData colour(double r, double g, double b) {
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    d.u.dv[0] = r, d.u.dv[1] = g, d.u.dv[2] = b;
    return d;
}

// One shader argument by name, with the value it is to take.
struct Setting {
    const char *name;
    RtData value;
};

// One built-in preset: the preset it starts from and the arguments that differ from it. `settings`
// has room for 13 entries, the size of the longest row, "lens105"; only the first `count` are
// applied.
struct PresetRow {
    const char *name;
    const char *base; // null: the defaults
    Setting settings[13];
    int count;
};

} // namespace

} // namespace post

using namespace post;

extern "C" {

RtStatus RiLensFlarePresetStoreCreate(void) {
    g_presets.open = true;
    g_presets.first = nullptr;
    return 0;
}

// Frees the presets before closing the store. After this RiLensFlarePresetInsert refuses until the
// store is created again.
RtStatus RiLensFlarePresetStoreDestroy(void) {
    RiLensFlarePresetsDestroy();
    g_presets.open = false;
    return 0;
}

// Start of a walk along `next` in name order; null when there are no presets. The preset still
// belongs to the store.
RtLensFlarePreset *RiLensFlarePresetFirst(void) { return g_presets.first; }

// Makes a preset with its own copy of the name, no shaders and no place in the store. The caller
// owns it until RiLensFlarePresetInsert accepts it.
RtLensFlarePreset *RiLensFlarePresetCreate(const char *name) {
    if (!name) return nullptr;
    auto *p = static_cast<RtLensFlarePreset *>(RiAllocate(sizeof(RtLensFlarePreset)));
    if (!p) return nullptr;
    p->name = copyText(name);
    p->shaders = nullptr;
    p->next = nullptr;
    // Without a name the preset could not be sorted, so the half-made record is given back.
    if (!p->name) {
        RiDeallocate(p);
        return nullptr;
    }
    return p;
}

// Puts a copy of a post-process shader into the preset, which holds at most one shader for each
// prototype name when filled through here. The caller keeps its own shader, and a shader of
// another class is refused.
RtStatus RiLensFlarePresetStore(RtLensFlarePreset *preset, RtShader *shader) {
    RtShaderClass code = 0;
    const char *name = nullptr;
    if (!preset || RI_STATUS_FAILED(RiShaderEnquire(shader, &code, &name, nullptr, nullptr)) ||
        code != RI_SHADER_CLASS_POSTPROCESS)
        return REFUSED;
    RiShaderReset(shader);
    RtShader *copy = RiShaderCopy(shader);
    if (!copy) return NO_MEMORY;
    RiShaderReset(copy);
    RtGenericReference *node = RiShaderReferenceCreate(copy);
    // No reference holds the copy yet, so it has to be destroyed directly.
    if (!node) {
        RiShaderDestroy(copy);
        return NO_MEMORY;
    }
    // `shaders` points at the last node of a ring, so its `next` is the first. The search starts
    // there and ends after the node that `shaders` itself names.
    if (preset->shaders) {
        // A stored shader of the same prototype is replaced.
        RtGenericReference *n = preset->shaders->next;
        for (;;) {
            // The successor and the end test are taken before any removal, because removing a node
            // changes the ring and may change `preset->shaders`.
            RtGenericReference *next = n->next;
            const bool last = n == preset->shaders;
            const char *stored = RiShaderGetPrototypeName(static_cast<RtShader *>(n->datum));
            if (stored && name && std::strcmp(stored, name) == 0) {
                RtGenericReference *removed = n;
                // The removal returns the ring that is left, which becomes null if the replaced
                // shader was the only one. The detached node is then destroyed apart from the
                // ring.
                preset->shaders = RiShaderReferenceRemove(preset->shaders, &removed);
                if (removed) RiShaderReferenceDestroy(removed, 1);
                break;
            }
            if (last || !preset->shaders) break;
            n = next;
        }
    }
    // The copy goes in at the end, also when it replaces a shader from earlier in the ring. An
    // empty ring simply becomes the new node.
    preset->shaders = preset->shaders ? RiShaderReferenceAppend(preset->shaders, node) : node;
    return 0;
}

// Takes ownership only when it returns 0. On a refusal, whether for a closed store, a missing name
// or a name already present, the preset still belongs to the caller.
RtStatus RiLensFlarePresetInsert(RtLensFlarePreset *preset) {
    if (!preset || !preset->name || !g_presets.open) return REFUSED;
    // `at` is the address of the link to change, so the head needs no case of its own. The order
    // is by bytes, not by number: "lens105" comes before "lens35" because '1' is less than '3'.
    RtLensFlarePreset **at = &g_presets.first;
    while (*at && std::strcmp((*at)->name, preset->name) < 0) at = &(*at)->next;
    // The walk stopped at the first name that is not smaller, so a duplicate can only be here.
    if (*at && std::strcmp((*at)->name, preset->name) == 0) return REFUSED;
    preset->next = *at;
    *at = preset;
    return 0;
}

RtStatus RiLensFlarePresetsDestroy(void) {
    RtLensFlarePreset *p = g_presets.first;
    // The chain is detached first, so the store is already empty while its presets are being
    // freed.
    g_presets.first = nullptr;
    while (p) {
        RtLensFlarePreset *next = p->next;
        releasePreset(p);
        p = next;
    }
    return 0;
}

// Fills the store from the table by reconfiguring one working shader row after row and storing a
// copy of it each time.
RtStatus RiLensFlarePresetsBuild(void) {
    // Each base stands in a row above the rows that name it, and new rows must keep to that.
    // "polygon35", for example, selects "lens35" as its lens and then changes only the ghosts'
    // shape.
    static const PresetRow ROWS[] = {
        {"standard", nullptr, {}, 0},
        {"polygon", "standard", {{"ghosts shape", text("arc polygon")}}, 1},
        {"lens35", "standard", {{"rays type", text("mixed")}, {"glow focus", real(0.8)}, {"ghosts", natural(5)}}, 3},
        {"polygon35", "lens35", {{"ghosts shape", text("polygon")}}, 1},
        {"lens50",
         "standard",
         {{"glow colour", colour(1.0, 0.4, 0.8)}, {"rays range", real(0.5)}, {"ghosts", natural(8)}},
         3},
        {"polygon50", "lens50", {{"ghosts shape", text("polygon")}}, 1},
        {"lens105",
         "standard",
         {{"glow colour", colour(0.2, 0.2, 1.0)},
          {"glow focus", real(0.8)},
          {"glow radius", real(10.0)},
          {"halo colour", colour(0.6, 0.6, 1.0)},
          {"halo width", real(6.0)},
          {"halo radius", real(4.0)},
          {"rays type", text("mixed")},
          {"rays count", natural(2)},
          {"rays range", real(0.8)},
          {"rays factor", real(0.8)},
          {"ghosts", natural(20)},
          {"ghosts shape", text("arc polygon")},
          {"rotation", real(5.0)}},
         13},
        {"spark",
         "standard",
         {{"glow colour", colour(0.8, 0.8, 1.0)},
          {"glow radius", real(3.0)},
          {"ghosts shape", text("none")},
          {"halo shape", text("none")},
          {"rays type", text("mixed")},
          {"rays count", natural(5)},
          {"rays contrast", real(0.3)},
          {"rays factor", real(2.5)},
          {"rotation", real(30.0)}},
         9},
        {"star4",
         "spark",
         {{"rays type", text("regular")},
          {"rays count", natural(2)},
          {"rays contrast", real(0.2)},
          {"rays factor", real(1.5)},
          {"rays range", real(2.0)}},
         5},
    };
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, "lens flares");
    if (!shader) return REFUSED;
    RtStatus st = 0;
    for (const PresetRow &row : ROWS) {
        RtLensFlarePreset *preset = RiLensFlarePresetCreate(row.name);
        if (!preset) {
            st |= NO_MEMORY;
            continue;
        }
        // The base is selected before the row's own settings, so that those are applied on top of
        // it.
        if (row.base) {
            RtData lens = text(row.base);
            RiShaderSetArg(shader, "lens", &lens);
            RiShaderReset(shader);
        }
        for (int k = 0; k < row.count; ++k) RiShaderSetArg(shader, row.settings[k].name, &row.settings[k].value);
        st |= RiLensFlarePresetStore(preset, shader);
        const RtStatus inserted = RiLensFlarePresetInsert(preset);
        // A refused preset never entered the chain, so nothing else would free it.
        if (inserted != 0) releasePreset(preset);
        st |= inserted;
        if (!row.base) {
            RtData lens = text("custom");
            RiShaderSetArg(shader, "lens", &lens);
            RiShaderReset(shader);
        }
    }
    RiShaderDestroy(shader);
    // The build is all or nothing: after a failure the whole store is emptied, including presets
    // that were in it before the call.
    if (RI_STATUS_FAILED(st)) RiLensFlarePresetsDestroy();
    return st;
}

// ---- Light map ----

RtPostprocessLightMap *RiPostprocessLightMapCreate(void) {
    auto *m = static_cast<RtPostprocessLightMap *>(RiAllocate(sizeof(RtPostprocessLightMap)));
    // The allocated memory is set to an empty map before anyone walks its lists.
    if (m) *m = RtPostprocessLightMap{nullptr, nullptr, nullptr};
    return m;
}

// Frees the map from the inside out: the spots of each column, the column array, the span, the
// cluster and last the map. Each `next` is read before its owner is freed. A null map is accepted.
RtStatus RiPostprocessLightMapDestroy(RtPostprocessLightMap *map) {
    if (!map) return 0;
    for (RtPostprocessLightCluster *c = map->clusters; c;) {
        for (RtPostprocessLightSpan *s = c->spans; s;) {
            // `capacity` is the true length of the array, and linkSpot sets unused slots to null,
            // so each slot can be walked.
            for (RtNat32 k = 0; k < s->capacity; ++k)
                for (RtPostprocessLightSpot *p = s->columns[k]; p;) {
                    RtPostprocessLightSpot *next = p->next;
                    RiDeallocate(p);
                    p = next;
                }
            RiDeallocate(s->columns);
            RtPostprocessLightSpan *next = s->next;
            RiDeallocate(s);
            s = next;
        }
        RtPostprocessLightCluster *next = c->next;
        RiDeallocate(c);
        c = next;
    }
    RiDeallocate(map);
    return 0;
}

} // extern "C"

namespace {

// Puts the spot at the head of its column's list, growing the span's array
// to one slot per column.
RtStatus linkSpot(RtPostprocessLightSpan *span, RtInt32 x, RtPostprocessLightSpot *spot) {
    // Slots count from the span's first column: a span from 10 to 12 needs 3, and column 11 is
    // slot 1. This holds because a span grows only to the right and `first` stays fixed. The
    // caller must have widened `last` to include x.
    const RtNat32 need = (RtNat32)(span->last - span->first + 1);
    if (span->capacity < need) {
        auto *grown = static_cast<RtPostprocessLightSpot **>(RiAllocate(need * sizeof(void *)));
        // The old array and its capacity are untouched at this point, so the span stays usable
        // after a failure.
        if (!grown) return NO_MEMORY;
        for (RtNat32 k = 0; k < need; ++k) grown[k] = k < span->capacity ? span->columns[k] : nullptr;
        RiDeallocate(span->columns);
        span->columns = grown;
        span->capacity = need;
    }
    RtPostprocessLightSpot *&head = span->columns[x - span->first];
    spot->next = head;
    head = spot;
    return 0;
}

// Finds the cluster that has a span over the given pixel, or null. The row range rules out
// clusters cheaply; the spans decide, since a cluster need not cover every column in its rows.
RtPostprocessLightCluster *clusterCovering(RtPostprocessLightMap *m, RtInt32 row, RtInt32 column) {
    for (RtPostprocessLightCluster *c = m->clusters; c; c = c->next) {
        if (row < c->firstRow || row > c->lastRow) continue;
        for (RtPostprocessLightSpan *s = c->spans; s; s = s->next)
            if (s->row == row && s->first <= column && column <= s->last) return c;
    }
    return nullptr;
}

} // namespace

extern "C" {

// Files a spot under pixel (x, y). On success the map owns the spot; on any failure the caller
// still does.
RtStatus RiPostprocessLightMapAdd(RtPostprocessLightMap *map, RtInt32 x, RtInt32 y, RtPostprocessLightSpot *spot) {
    if (!map || !spot) return REFUSED;
    // 1. The last span used, extended or kept.
    if (RtPostprocessLightSpan *last = map->lastSpan; last && last->row == y) {
        // The span is widened before linkSpot, which sizes the array from `last`, and is narrowed
        // again if that fails.
        if (x == last->last + 1) {
            last->last = x;
            const RtStatus st = linkSpot(last, x, spot);
            if (st) last->last = x - 1;
            return st;
        }
        // Several lights can fall on one pixel; they share the column's list, newest first.
        if (x == last->last) return linkSpot(last, x, spot);
    }
    // 2. The cluster above: column x, then x - 1, then x + 1.
    RtPostprocessLightCluster *c = clusterCovering(map, y - 1, x);
    // The diagonal neighbours count as touching too: a spot at (21, 8) joins a cluster whose span
    // in row 7 ends at column 20.
    if (!c) c = clusterCovering(map, y - 1, x - 1);
    if (!c) c = clusterCovering(map, y - 1, x + 1);
    auto *span = static_cast<RtPostprocessLightSpan *>(RiAllocate(sizeof(RtPostprocessLightSpan)));
    if (!span) return NO_MEMORY;
    *span = RtPostprocessLightSpan{y, x, x, 0, nullptr, nullptr};
    // When the first link fails no column array exists, so only the span is given back.
    if (linkSpot(span, x, spot) != 0) {
        RiDeallocate(span);
        return NO_MEMORY;
    }
    if (!c) {
        c = static_cast<RtPostprocessLightCluster *>(RiAllocate(sizeof(RtPostprocessLightCluster)));
        if (!c) {
            // Only the array goes with the span here. The spot it points to is left for the caller
            // to free.
            RiDeallocate(span->columns);
            RiDeallocate(span);
            return NO_MEMORY;
        }
        *c = RtPostprocessLightCluster{map->clusters ? map->clusters->id + 1 : 0, y, y, nullptr, map->clusters};
        // New clusters go to the head and take the old head's id plus one, so ids run 0, 1, 2 in
        // order of creation while the list runs the other way.
        map->clusters = c;
    }
    // 3. Current cluster, the span at the head of its spans.
    map->current = c;
    if (y < c->firstRow) c->firstRow = y;
    if (y > c->lastRow) c->lastRow = y;
    span->next = c->spans;
    c->spans = span;
    // Remembered so that the next spot in the same row can extend this span without a search.
    map->lastSpan = span;
    return 0;
}

// The map stays owned by the module state, and the next RiPostprocessLights frees it, so the
// pointer must not be kept across that call.
RtPostprocessLightMap *RiPostprocessLightMapGet(void) {
    RtPostprocessState *s = state();
    return s ? s->lightMap : nullptr;
}

// Rebuilds the light map: each light is sampled from the eye, projected to the screen, tested
// again for its colour and filed under its pixel if it passes the filter and the brightness
// threshold.
RtStatus RiPostprocessLights(void) {
    RtPostprocessState *s = state();
    if (!s) return RI_NOT_STARTED;
    // 1. Filter, scale, buffer, view and lights.
    const RtBitfield filter = s->lightFilter;
    const RtDouble scale = s->lightScale;
    RtScreenBuffer *buffer = RiScreenBufferGet();
    if (!buffer) {
        error(732);
        return REFUSED;
    }
    RtNat32 bw = 0, bh = 0, vw = 0, vh = 0;
    RtDouble aspect = 1;
    RiViewEvaluate(nullptr);
    // Spot positions are scaled by the view's resolution and used as buffer pixels, so both sizes
    // must agree.
    if (!bufferSize(buffer, &bw, &bh) || RI_STATUS_FAILED(RiViewGetResolution(nullptr, &vw, &vh, &aspect)) ||
        bw != vw || bh != vh) {
        error(735);
        return REFUSED;
    }
    RtGenericReference *lights = RiLightListGet();
    if (!lights) {
        error(734);
        return REFUSED;
    }
    // 2. Light shading, the view's pinhole values.
    RtBitfield flags = 2;
    // From here on each way out has to call RiLightShadingTerminate.
    RtStatus st = RiLightShadingInitialise(nullptr, &flags);
    RtPoint eye{}, target{};
    RtVector up{};
    RtEnum projection = 0;
    RtDouble dimension = 0;
    st |= RiViewGetPinhole(nullptr, eye, target, up, &projection, &dimension);
    // A test point is defined only for the perspective (2) and parallel (1)
    // projections: any other kind is refused rather than tested from an
    // undefined point.
    if (!RI_STATUS_FAILED(st) && projection != 1 && projection != 2) st |= REFUSED;
    if (RI_STATUS_FAILED(st)) {
        RiLightShadingTerminate();
        return st;
    }
    RtDouble d[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const RtDouble len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // The viewing direction is brought to unit length. If eye and target coincide it becomes zero
    // instead of dividing by zero.
    for (double &c : d) c = len > 0 ? c / len : 0;
    // 3. The map.
    const RtDouble threshold = scale != 0 ? 1.0 / scale : 0;
    if (s->lightMap) RiPostprocessLightMapDestroy(s->lightMap);
    // The old map is already freed. Assigning the result directly leaves null in the state if the
    // creation fails, not a stale pointer.
    s->lightMap = RiPostprocessLightMapCreate();
    if (!s->lightMap) {
        RiLightShadingTerminate();
        return NO_MEMORY;
    }
    progress(4, 3);
    // 4. Each light of the ring.
    RtGenericReference *node = lights;
    do {
        auto *shader = static_cast<RtShader *>(node->datum);
        RtLight *light = shader ? RiLightAliasGetLight(shader) : nullptr;
        // The step is taken before the first `continue`, because `continue` jumps to the loop
        // test. The ring ends when the walk is back at its start.
        node = node->next;
        if (!light || !(light->type & 0x2u) || !(light->capabilities & 0x2u)) continue;
        const RtDouble eyeP[3] = {eye[0], eye[1], eye[2]};
        RtLightSample *sample = nullptr;
        if (RI_STATUS_FAILED(RiLightIlluminatePoint(shader, 0, nullptr, nullptr, eyeP, d, 0, 0, 0, &sample)) ||
            !sample)
            continue;
        // The light's position is recovered from the sample: from the eye, go the sample's
        // distance along its direction. Eye (0, 0, 0), distance 10 and direction (0, 0, -1) give
        // (0, 0, -10).
        RtPoint P = {eye[0] + sample->distance * sample->direction[0], eye[1] + sample->distance * sample->direction[1],
                     eye[2] + sample->distance * sample->direction[2]};
        RtHPoint screen{};
        if (RI_STATUS_FAILED(RiViewProjectWorldToScreen(P, screen))) continue;
        // The homogeneous divide, left out when the weight is 0 or already 1. The quotient is a
        // fraction of the screen: 1 with weight 2 gives 0.5, which is pixel 320 of 640.
        const RtDouble wgt = screen[3] != 0 && screen[3] != 1 ? screen[3] : 1;
        const RtDouble sx = screen[0] / wgt * vw, sy = screen[1] / wgt * vh;
        // Bit 4 marks a position off the screen. Bits 1 and 2 are added below by the two
        // illumination tests.
        RtNat32 spotFlags = (sx < 0 || sx >= vw || sy < 0 || sy >= vh) ? 4u : 0u;
        RtDouble testPoint[3] = {eye[0], eye[1], eye[2]}, testDir[3] = {d[0], d[1], d[2]};
        // In a parallel projection the rays do not share one eye point. The start point is
        // therefore taken from the globals after an empty shade at the light's pixel, and the
        // direction is recomputed from there to the light.
        if (projection == 1) {
            RtShadingGlobals *g = RiShaderGetGlobals();
            if (g) {
                g->xs = sx, g->ys = sy;
                RiEmptyPixelShade(0x42u);
                for (int k = 0; k < 3; ++k) testPoint[k] = g->E[k];
            }
            RtDouble v[3] = {P[0] - testPoint[0], P[1] - testPoint[1], P[2] - testPoint[2]};
            const RtDouble n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int k = 0; k < 3; ++k) testDir[k] = n > 0 ? v[k] / n : 0;
        }
        RtLightSample *seen = nullptr;
        RtDouble spotColour[3] = {0, 0, 0}, offset2 = 0;
        if (!RI_STATUS_FAILED(RiLightIlluminatePoint(shader, 1, nullptr, nullptr, testPoint, testDir, 0, 0, 0,
                                                     &seen)) &&
            seen) {
            std::memcpy(spotColour, seen->colour, sizeof spotColour);
            offset2 = seen->squaredDistance;
            // Bit 1 needs both a successful first test and a position on the screen; an off-screen
            // light that passes keeps bit 4 alone.
            if (!(spotFlags & 4u)) spotFlags |= 1u;
        } else if (!RI_STATUS_FAILED(RiLightIlluminatePoint(shader, 0, nullptr, nullptr, testPoint, testDir, 0, 0, 0,
                                                            &seen)) &&
                   seen) {
            std::memcpy(spotColour, seen->colour, sizeof spotColour);
            offset2 = seen->squaredDistance;
            // The first test gave nothing but the one with 0 did. Off the screen this makes 4 + 2
            // = 6, which a filter of either 2 or 4 lets through.
            spotFlags |= 2u;
        }
        const bool bright = std::fabs(spotColour[0]) >= threshold || std::fabs(spotColour[1]) >= threshold ||
                            std::fabs(spotColour[2]) >= threshold;
        // A light on the screen for which both tests failed has no flags and is dropped here.
        if (!spotFlags || !bright || !(spotFlags & filter)) continue;
        auto *spot = static_cast<RtPostprocessLightSpot *>(RiAllocate(sizeof(RtPostprocessLightSpot)));
        if (!spot) {
            st |= NO_MEMORY;
            break;
        }
        for (int k = 0; k < 3; ++k) spot->colour[k] = spotColour[k] * scale;
        spot->mean = (spot->colour[0] + spot->colour[1] + spot->colour[2]) * 0.3333333333;
        spot->distance2 = offset2;
        // The spot keeps the fractional position, while the map files it under the whole pixel:
        // 319.7 goes to column 319.
        spot->x = sx, spot->y = sy;
        spot->next = nullptr;
        const RtStatus added = RiPostprocessLightMapAdd(s->lightMap, (RtInt32)sx, (RtInt32)sy, spot);
        if (added) {
            // The map did not take the spot, so it is freed here. Spots added earlier stay in the
            // map, and the status reports the failure.
            RiDeallocate(spot);
            st |= added;
            break;
        }
    } while (node != lights);
    // 5. End.
    RiLightShadingTerminate();
    progress(4, 9);
    return st;
}

} // extern "C"
