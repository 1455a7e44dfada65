// builtin.cpp - the shading module's own prototypes: the pipeline shaders
// "default", "simple" and "shadow map", which decide in which order a
// point's stages run, and the vertex shader "default", which loads the
// shading globals from a vertex.
#include <cstring>

#include "quarn/rishadexec.h"
#include "quarn/risysparam.h"
#include "rishader/shadint.h"
#include "rishader/pipelinesteps.h"

namespace {

constexpr RtVersion VERSION_DEFAULT = 0x07010300u;
constexpr RtVersion VERSION_SIMPLE = 0x07030300u;

// Flag words of the pipeline shaders and of the vertex shader.
const RtBitfield PIPELINE_FLAGS[8] = {0, 0, 4, 0x440023u, 0, 0, 0, 0};
const RtBitfield VERTEX_FLAGS[8] = {3, 0, 4, 0x440023u, 0, 1, 0, 0};

// The version headers name the prototypes; they live as long as the module.
RtShaderVersionHeader HEADER_DEFAULT = {RI_SHADER_TAG, RI_SHADER_CLASS_PIPELINE, "default", VERSION_DEFAULT};
RtShaderVersionHeader HEADER_SIMPLE = {RI_SHADER_TAG, RI_SHADER_CLASS_PIPELINE, "simple", VERSION_SIMPLE};
RtShaderVersionHeader HEADER_SHADOW = {RI_SHADER_TAG, RI_SHADER_CLASS_PIPELINE, "shadow map", VERSION_SIMPLE};
RtShaderVersionHeader HEADER_VERTEX = {RI_SHADER_TAG, RI_SHADER_CLASS_VERTEX, "default", VERSION_DEFAULT};

void black(RtDouble c[3]) { c[0] = c[1] = c[2] = 0; }
void scale(RtDouble c[3], double k) {
    for (int i = 0; i < 3; ++i) c[i] *= k;
}

// "Ti" refers to a colour held elsewhere (often the state's black colour):
// it is cleared only through a record's own store.
void clearTi(RtShadingGlobals *g) {
    if (g->Ti) black(g->Ti);
}

// The built-in pipelines run the stage operations in place (the exported
// operations are made of the same steps), each compiled into its pipeline.
__attribute__((always_inline)) inline void colourReflectanceForeground(RtShadingGlobals *g) {
    shpipe::runStage(g, RI_STAGE_COLOUR);
    shpipe::reflectance(g);
    shpipe::foreground(g);
}

RtStatus shadowPipeline(void *, RtShadingGlobals *g, void *) {
    RtPipelineSaved saved;
    shpipe::begin(g, &saved);
    shpipe::textureSpace(g);
    shpipe::materialTextureSpace(g);
    shpipe::initialiseTransparency(g);
    if (!g->stageExecutor[RI_STAGE_TRANSPARENCY]) {
        clearTi(g);
        black(g->To);
    } else {
        shpipe::runStage(g, RI_STAGE_TRANSPARENCY);
        if (g->alpha > 0 && g->alpha < 1) scale(g->To, g->alpha);
    }
    shpipe::end(g, saved);
    return 0;
}

RtStatus simplePipeline(void *, RtShadingGlobals *g, void *) {
    RtPipelineSaved saved;
    shpipe::begin(g, &saved);
    shpipe::textureSpace(g);
    shpipe::materialTextureSpace(g);
    g->alpha = 1;
    clearTi(g);
    black(g->To);
    colourReflectanceForeground(g);
    shpipe::end(g, saved);
    return 0;
}

RtStatus defaultPipeline(void *, RtShadingGlobals *g, void *) {
    RtPipelineSaved saved;
    shpipe::begin(g, &saved);
    shpipe::textureSpace(g);
    shpipe::materialTextureSpace(g);
    shpipe::runStage(g, RI_STAGE_DISPLACEMENT);
    shpipe::initialiseTransparency(g);
    if (!g->stageExecutor[RI_STAGE_TRANSPARENCY]) {
        clearTi(g);
        black(g->To);
        colourReflectanceForeground(g);
    } else {
        shpipe::runStage(g, RI_STAGE_TRANSPARENCY);
        if (g->alpha >= 1) {
            colourReflectanceForeground(g);
        } else if (g->alpha <= 0) {
            black(g->Co);
            black(g->To);
            shpipe::foreground(g);
            black(g->Co);
        } else {
            colourReflectanceForeground(g);
            scale(g->Co, g->alpha);
            scale(g->To, g->alpha);
        }
    }
    shpipe::end(g, saved);
    return 0;
}

// The address of a vertex property at a cached offset, or null.
RtDouble *at(void *vertex, RtInt32 offset) {
    return offset < 0 ? nullptr : reinterpret_cast<RtDouble *>(static_cast<char *>(vertex) + offset);
}

enum { V_WORLD, V_COLOUR, V_TRANSPARENCY, V_NORMAL, V_TEXCOORDS, V_PARAMCOORDS, V_PARAMCHANGE, V_PARAMDERIVS, V_CURVATURE };

RtStatus vertexLoad(void *, RtShadingGlobals *g, void *, void *vertex) {
    if (!g || !vertex) return SH_REFUSED;
    RtShadingState *s = g->state;
    const RtInt32 *off = g->vertexOffsets;
    // The world point (the vertex's, or the one the globals hold without
    // one) and the unscaled point are held as scalars: the stores into the
    // globals could alias the vertex, and each copy would read them again.
    // (Across the transform's call they are read back from the globals.)
    double wx, wy, wz;
    if (const RtDouble *w = at(vertex, off[V_WORLD])) {
        wx = w[0], wy = w[1], wz = w[2];
        g->PwStore[0] = wx, g->PwStore[1] = wy, g->PwStore[2] = wz;
    } else {
        wx = g->PwStore[0], wy = g->PwStore[1], wz = g->PwStore[2];
    }
    g->Pw = g->PwStore;
    g->P = g->PStore;
    const bool untransformed = !g->transform || (g->prim && (g->prim->flags & 0x20000000u));
    double ux, uy, uz;
    if (untransformed) {
        ux = wx, uy = wy, uz = wz;
    } else {
        RiTransformPoint(g->PStore, g->PwStore, static_cast<RtTransform *>(g->transform));
        ux = g->PStore[0], uy = g->PStore[1], uz = g->PStore[2];
        wx = g->PwStore[0], wy = g->PwStore[1], wz = g->PwStore[2];
    }
    const double unitScale = g->unitScale;
    if (unitScale == 1) {
        g->PStore[0] = ux, g->PStore[1] = uy, g->PStore[2] = uz;
        g->Pm[0] = wx, g->Pm[1] = wy, g->Pm[2] = wz;
    } else {
        g->PStore[0] = ux * unitScale, g->PStore[1] = uy * unitScale, g->PStore[2] = uz * unitScale;
        g->Pm[0] = unitScale * wx, g->Pm[1] = unitScale * wy, g->Pm[2] = unitScale * wz;
    }
    if (RtDouble *c = at(vertex, off[V_COLOUR])) g->Ci = c;
    g->N = g->NStore;
    if (const RtDouble *n = at(vertex, off[V_NORMAL])) {
        // The normal is the vertex normal times the side's sign. Times 1 it
        // is the vertex normal's doubles themselves, copied; times -1 it
        // stays a multiplication (the barrier keeps the compiler from making
        // it a negation, which would set the sign of a NaN otherwise).
        if (!(g->twoSided && g->reverse)) {
            std::memcpy(g->NStore, n, sizeof g->NStore);
        } else {
            double sign = -1;
            __asm__("" : "+x"(sign));
            for (int i = 0; i < 3; ++i) g->NStore[i] = sign * n[i];
        }
    } else {
        std::memcpy(g->NStore, g->Ng, sizeof g->NStore);
    }
    if (const RtDouble *uv = at(vertex, off[V_PARAMCOORDS])) {
        g->u = uv[0];
        g->v = uv[1];
    } else {
        g->u = g->v = 0;
    }
    if (const RtDouble *duv = at(vertex, off[V_PARAMCHANGE])) {
        g->du = duv[0];
        g->dv = duv[1];
    } else {
        g->du = g->dv = 1;
    }
    if (RtDouble *d = at(vertex, off[V_PARAMDERIVS])) {
        g->dPdu = d;
        g->dPdv = d + 3;
    } else if (s) {
        g->dPdu = s->defaultdPdu;
        g->dPdv = s->defaultdPdv;
    }
    g->dPds = g->dPdsStore;
    g->dPdt = g->dPdtStore;
    if (const RtDouble *st = at(vertex, off[V_TEXCOORDS])) {
        g->s = st[0];
        g->t = st[1];
    } else {
        const bool scaled = g->secondScale == 1;
        const double ps = scaled ? g->PStore[0] : ux, pt = scaled ? g->PStore[1] : uy;
        g->ds = g->dt = 1;
        g->s = ps;
        g->t = -pt;
    }
    RtDouble *k[5] = {&g->kgauss, &g->kmean, &g->kabs, &g->kmin, &g->kmax};
    // Most vertices hold no curvature at all (every offset negative, so is
    // their bitwise and): the five are cleared without a test each.
    const RtInt32 *kOff = off + V_CURVATURE;
    if ((kOff[0] & kOff[1] & kOff[2] & kOff[3] & kOff[4]) < 0) {
        for (RtDouble *d : k) *d = 0;
        return 0;
    }
    for (int i = 0; i < 5; ++i) {
        const RtDouble *c = at(vertex, kOff[i]);
        *k[i] = c ? *c : 0;
    }
    return 0;
}

void updateNothing(void *) {}
void simpleInitialise(void *block) {
    auto *b = static_cast<RtShaderArgBlock *>(block);
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = RI_SHADER_CLASS_PIPELINE;
    RiShaderArgBlockSet(b, 1, 0, &d);
    d.type = RI_TYPE_BITFIELD;
    d.u.n32 = 1;
    RiShaderArgBlockSet(b, 1, 1, &d);
}
void freeNothing(void *) {}

RtData func(RtFunc f) {
    RtData d{};
    d.type = RI_TYPE_FUNC;
    d.u.func = f;
    return d;
}

// Sets the shade, update (and for "simple" initialise and free) entries and
// the flag words of the prototype being defined.
RtStatus entries(RtFunc shade, const RtBitfield *flags, bool simple) {
    RtStatus st = 0;
    const RtData s = func(shade), u = func((RtFunc)updateNothing);
    st |= RiShaderSetEntry(2, &s);
    st |= RiShaderSetEntry(3, &s);
    st |= RiShaderSetEntry(4, &u);
    if (simple) {
        const RtData i = func((RtFunc)simpleInitialise), f = func((RtFunc)freeNothing);
        st |= RiShaderSetEntry(5, &i);
        st |= RiShaderSetEntry(6, &f);
    }
    RtData fl{};
    fl.type = RI_TYPE_GENERICPTR;
    fl.u.ptr = const_cast<RtBitfield *>(flags);
    st |= RiShaderPrototypeSetArg(RiShaderPrototypeGetCurrent(), "SMD:default flags", nullptr, &fl);
    return st;
}

// A history of one version header; null when it cannot be made.
RtHistory *history(RtShaderVersionHeader *header, RtStatus *st) {
    RtHistory *h = RiHistoryCreate();
    if (!h || RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(header)) != 0) {
        *st = RI_ERR_NO_MEMORY;
        if (h) RiHistoryDestroy(h, nullptr);
        return nullptr;
    }
    return h;
}

RtStatus destroyParameter(void *element, RtNat32) { return RiParameterDestroy(static_cast<RtParameter *>(element), 0); }

// Releases the history and the parameters when no prototype took them.
void releaseUntaken(bool taken, RtHistory *h, RtCollection *parameters) {
    if (taken) return;
    if (parameters) RiCollectionDestroy(parameters, destroyParameter);
    if (h) RiHistoryDestroy(h, nullptr);
}

void definePipeline(RtShaderVersionHeader *header, RtFunc shade, RtCollection *parameters, bool simple) {
    RtStatus st = 0;
    RtHistory *h = history(header, &st);
    bool made = false;
    if (!RI_STATUS_FAILED(st)) {
        RtShaderPrototype *before = RiShaderPrototypeGetCurrent();
        st = RiShaderPrototypeCreate(header->shaderClass, h, parameters, nullptr, nullptr);
        RtShaderPrototype *after = RiShaderPrototypeGetCurrent();
        made = after && after != before;
        if (!RI_STATUS_FAILED(st)) st |= entries(shade, PIPELINE_FLAGS, simple);
    }
    releaseUntaken(made, h, parameters);
    RiShaderPrototypeCommit(st);
}

// "simple"'s two parameters; null (and the status) when one cannot be made.
RtCollection *simpleParameters(RtStatus *st) {
    RtCollection *c = RiCollectionCreate("simple_params");
    if (!c) {
        *st = RI_ERR_NO_MEMORY;
        return nullptr;
    }
    struct {
        const char *name;
        RtType type;
        RtNat32 id;
    } defs[2] = {{"interface class", RI_TYPE_NAT32, 19}, {"capabilities", RI_TYPE_BITFIELD, 20}};
    for (auto &d : defs) {
        RtData value{};
        value.type = d.type;
        RtParameter *p = nullptr;
        *st = RiParameterCreate(5, d.type, 0, d.name, &value, VERSION_SIMPLE, d.id, &p);
        if (*st || !p) {
            if (!*st) *st = RI_ERR_NO_MEMORY;
            if (p) RiParameterDestroy(p, 0);
            return c;
        }
        // A parameter the collection did not take is destroyed here.
        if ((*st = RiCollectionAddElement(c, p)) != 0) {
            RiParameterDestroy(p, 0);
            return c;
        }
    }
    return c;
}

} // namespace

extern "C" {

void RiShadingDefineDefaultPipelines(void) {
    if (RiShaderPrototypeExists(RI_SHADER_CLASS_PIPELINE, "default") != 0) return;
    definePipeline(&HEADER_DEFAULT, RiShadeEntryOf(defaultPipeline), nullptr, false);
    RtStatus st = 0;
    RtCollection *params = simpleParameters(&st);
    if (RI_STATUS_FAILED(st)) {
        releaseUntaken(false, nullptr, params);
        RiShaderPrototypeCommit(st);
        return;
    }
    definePipeline(&HEADER_SIMPLE, RiShadeEntryOf(simplePipeline), params, true);
}

void RiShadingDefineShadowPipeline(void) {
    if (RiShaderPrototypeExists(RI_SHADER_CLASS_PIPELINE, "shadow map") != 0) return;
    definePipeline(&HEADER_SHADOW, RiShadeEntryOf(shadowPipeline), nullptr, false);
}

void RiShadingDefineDefaultVertex(void) {
    if (RiShaderPrototypeExists(RI_SHADER_CLASS_VERTEX, "default") != 0) return;
    RtStatus st = 0;
    RtHistory *h = history(&HEADER_VERTEX, &st);
    bool made = false;
    if (!RI_STATUS_FAILED(st)) {
        RtShaderPrototype *before = RiShaderPrototypeGetCurrent();
        st = RiShaderPrototypeCreate(RI_SHADER_CLASS_VERTEX, h, nullptr, nullptr, nullptr);
        RtShaderPrototype *after = RiShaderPrototypeGetCurrent();
        made = after && after != before;
        if (!RI_STATUS_FAILED(st)) {
            for (const char *name : {"Ci", "Pw", "P", "Ng", "N", "s", "t", "dPds", "dPdt", "u", "v", "dPdu", "dPdv",
                                     "du", "dv", "ds", "dt", "Pm"})
                st |= RiShaderUseGlobal(name);
            st |= entries(RiShadeEntryOf(vertexLoad), VERTEX_FLAGS, false);
        }
    }
    releaseUntaken(made, h, nullptr);
    RiShaderPrototypeCommit(st);
}

} // extern "C"
