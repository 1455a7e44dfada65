// texrange.cpp - the s,t range of the current shading sample (handed to
// the anti-aliasing state's range providers), the colour of a material over
// a small patch of vertices, and the footprint-scale and anti-aliasing
// method controls.
#include <cstring>

#include "quarn/rigeom.h"
#include "rishader/shadint.h"

namespace {

constexpr RtStatus NOT_AVAILABLE = RI_ERR_UNSUPPORTED; // 0x20000102

using RangeSlot = RtStatus (*)(RtShadingState *, RtDouble *);
using RangeExtendedSlot = RtStatus (*)(RtShadingState *, RtDouble *, RtDouble *);

// The range slot for the current situation: 0 for an image sample whose
// pixel polygon the renderer can give, else by the current context kind.
int rangeSlot(const RtShadingState *s, const RtAAState *aa) {
    if (shTexMiscPixelPolygonAvailable(s)) return 0;
    switch (aa->currentKind) {
    case RI_AA_KIND_LIGHTS: return 2;
    case RI_AA_KIND_BAKING:
    case RI_AA_KIND_PATCH: return 3;
    default: return 1;
    }
}

// The state when shading is set up for an image and has an anti-aliasing
// state, else null.
RtShadingState *rangeState(RtAAState **aa) {
    RtShadingState *s = shState();
    if (!s || !s->globals || !s->setup.imageBegun) return nullptr;
    *aa = RiAAStateGet();
    return *aa ? s : nullptr;
}

// What the patch evaluation changed in the anti-aliasing state and restores.
struct PatchSaved {
    RtAAState *aa = nullptr;
    RtInt32 kind = 0;
    bool enabledCleared = false;
    RtInt32 enabled = 0;
    void restore() {
        if (!aa) return;
        if (enabledCleared) aa->enabled = enabled;
        aa->currentKind = kind;
    }
};

// Per-vertex records of a patch handed to the patch context: s, t, the
// normals and the world points (three doubles each).
struct PatchArrays {
    RtDouble *s = nullptr, *t = nullptr, *normals = nullptr, *points = nullptr;
    bool make(RtInt32 n) {
        s = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * n));
        t = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * n));
        normals = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * 3 * n));
        points = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * 3 * n));
        return s && t && normals && points;
    }
    ~PatchArrays() {
        RiDeallocate(s);
        RiDeallocate(t);
        RiDeallocate(normals);
        RiDeallocate(points);
    }
};

RtStatus setContextArg(RtAAContext *c, RtInt32 id, RtData value) {
    auto set = reinterpret_cast<RtAAArgMethod>(c->stSetArg);
    return set ? set(c, id, &value) : NOT_AVAILABLE;
}

// Steps 3 to 7 of the patch evaluation, between the save and the restore of
// the shading globals.
RtStatus shadePatch(RtShadingState *s, RtShadingGlobals *g, RtMaterial *m, RtPrim *prim, RtInt32 count,
                    void **vertices, const RtDouble normal[3], RtAAContext *context, RtDouble colour[3]) {
    g->prim = prim;
    g->Ci = g->CiStore;
    g->N = g->NStore;
    std::memcpy(g->NStore, normal, sizeof g->NStore);
    std::memcpy(g->Ng, normal, sizeof g->Ng);
    RtData transform{};
    RtStatus st = RiPrimitiveGetProperty(prim, RI_PROP_TRANSFORM, &transform);
    if (RI_STATUS_FAILED(st)) return st;
    RtTransform *t = nullptr;
    if (transform.u.ptr) std::memcpy(&t, transform.u.ptr, sizeof t);
    if (t && s->hooks.transform) reinterpret_cast<RtNat32 (*)(RtTransform *)>(s->hooks.transform)(t);

    RtShader *primitiveSpace = nullptr, *materialSpace = nullptr;
    if (m->needsTextureSpace) {
        primitiveSpace = RiPrimitiveGetTextureSpace(prim);
        materialSpace = RiMaterialGetTextureSpace(m);
    }
    RiShadingCacheVertexOffsets(g, RiPrimitiveGetContents(prim));
    PatchArrays a;
    if (!a.make(count)) return SH_NO_MEMORY;
    for (RtInt32 i = 0; i < count; ++i) {
        void *v = vertices[i];
        if (!v) return SH_REFUSED;
        RiShadingRunDefaultVertexShader(g, v);
        if (primitiveSpace) RiShaderExecute(primitiveSpace);
        if (materialSpace) RiShaderExecute(materialSpace);
        a.s[i] = g->s;
        a.t[i] = g->t;
        if (g->N) std::memcpy(a.normals + 3 * i, g->N, 3 * sizeof(RtDouble));
        std::memcpy(a.points + 3 * i, g->Pw ? g->Pw : g->PwStore, 3 * sizeof(RtDouble));
    }
    if (context) {
        setContextArg(context, 3, shDataNumber(RI_TYPE_NAT32, (RtNat32)count));
        setContextArg(context, 4, shDataPointer(RI_AA_TYPE_DOUBLE_PTR, a.s));
        setContextArg(context, 5, shDataPointer(RI_AA_TYPE_DOUBLE_PTR, a.t));
        setContextArg(context, 6, shDataPointer(RI_TYPE_GENERICPTR, a.points));
        setContextArg(context, 7, shDataPointer(RI_TYPE_GENERICPTR, a.normals));
    }
    const RtInt32 mode = s->method;
    s->method = 3;
    st = RiShaderExecute(RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR));
    s->method = mode;
    if (!RI_STATUS_FAILED(st)) std::memcpy(colour, g->Co, sizeof g->Co);
    return st;
}

} // namespace

extern "C" {

RtStatus RiShadingSTRange(RtDouble range[4]) {
    if (!range) return SH_REFUSED;
    RtAAState *aa = nullptr;
    RtShadingState *s = rangeState(&aa);
    if (!s) return NOT_AVAILABLE;
    auto slot = reinterpret_cast<RangeSlot>(aa->stRange[rangeSlot(s, aa)]);
    return slot ? slot(s, range) : NOT_AVAILABLE;
}

RtStatus RiShadingSTRangeExtended(RtDouble range[4], RtDouble diagonal[4]) {
    if (!range || !diagonal) return SH_REFUSED;
    RtAAState *aa = nullptr;
    RtShadingState *s = rangeState(&aa);
    if (!s) return NOT_AVAILABLE;
    auto slot = reinterpret_cast<RangeExtendedSlot>(aa->stRangeExtended[rangeSlot(s, aa)]);
    return slot ? slot(s, range, diagonal) : NOT_AVAILABLE;
}

RtStatus RiShadingEvalPatchColour(RtMaterial *m, RtPrim *prim, RtInt32 count, void **vertices,
                                  const RtDouble normal[3], RtDouble colour[3]) {
    RtShadingState *s = shState();
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g) return RI_NOT_STARTED;
    if (!m || !prim || count < 1 || !vertices || !normal || !colour) return SH_REFUSED;
    PatchSaved saved;
    saved.aa = RiAAStateGet();
    RtAAContext *context = nullptr;
    if (saved.aa) {
        saved.kind = saved.aa->currentKind;
        saved.aa->currentKind = RI_AA_KIND_PATCH;
        context = saved.aa->contexts[RI_AA_KIND_PATCH];
    }
    RtShader *colourShader = RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR);
    RtBitfield flags = 0;
    const bool patch = saved.aa && saved.aa->enabled && context && colourShader &&
                       RiShaderGetFlags(colourShader, 4, &flags) == 0 && (flags & 1u);
    if (!patch) {
        // Without patch sampling the colour is that of the first vertex.
        count = 1;
        context = nullptr;
        if (saved.aa) {
            saved.enabled = saved.aa->enabled;
            saved.aa->enabled = 0;
            saved.enabledCleared = true;
        }
    }
    RtStatus st = RiShadingPushEnvironmentContext(s);
    if (RI_STATUS_FAILED(st)) {
        saved.restore();
        return st;
    }
    st = shadePatch(s, g, m, prim, count, vertices, normal, context, colour);
    saved.restore();
    RiShadingPopEnvironmentContext(s);
    return st;
}

RtStatus RiShadingSetFootprintScale(RtDouble scale) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    s->controls.footprintScale = scale > 0 ? scale : 0;
    return 0;
}

RtDouble RiShadingGetFootprintScale(void) {
    RtShadingState *s = shState();
    return s ? s->controls.footprintScale : 0;
}

RtStatus RiShadingSetAAMethod(RtInt32 method) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    // The anti-aliasing state holds the method; the control word keeps it
    // too, for a state not made yet.
    s->controls.aaMethod = (RtEnum)method;
    if (RtAAState *aa = RiAAStateGet()) aa->method = method;
    return 0;
}

RtInt32 RiShadingGetAAMethod(void) {
    RtShadingState *s = shState();
    if (!s) return 0;
    if (RtAAState *aa = RiAAStateGet()) return aa->method;
    return (RtInt32)s->controls.aaMethod;
}

} // extern "C"
