// module.cpp - the filter module (module 98, "rifilter"): its state and
// free lists, the callback table through which it publishes its interface,
// filters and their run over one shade point, pulse generators and
// reconstruction filters made from kinds, the regular pulse generator, the
// box, tent and Gaussian reconstruction filters, and the map tests.
#include <cmath>
#include <cstring>

#include "quarn/rishaddb.h"
#include "quarn/risysthread.h"
#include "quarn/ritexmisc.h"
#include "quarn/risystem.h"
#include "rifilter/filterint.h"
#include "risystem/modentry.h"

namespace filt {

namespace {

// Publishes a supersampling service and runs it. A kind is a function that answers numbered slots
// with function pointers; the create functions collect those into generator and reconstruction
// records, which a filter pairs. RiFilterRun then loops over them: the generator places a sample
// in the shade context, the caller's shader fills it in, the reconstruction accumulates it and the
// generator is told the result. Records come from free lists in the shared state, which exists
// between start and terminate, so creating anything outside that span yields null.
FilterState *g_state = nullptr;

RtStatus shareState(void *record, void **copy) {
    *copy = record;
    return 0;
}
// Nothing is released here, because terminate owns the shared record and frees it.
RtStatus keepState(void *) { return 0; }

// ---- Kinds ----

RtStatus answerSlot(RtData *answer, RtFunc f) {
    if (!answer) return REFUSED;
    answer->type = RI_TYPE_FUNC;
    answer->u.func = f;
    // A null function is still stored in the answer, but the status tells the caller that the slot
    // is not served.
    return f ? 0 : DECLINED;
}

// The reconstruction filters' common state.
struct Recon {
    // Sum of the sample weights, by which finish divides. Zero means that no sample was accepted.
    RtDouble weight; // the box counts samples here
    RtDouble Co[3], To[3], N[3];
    RtDouble alpha;
};

void *reconCreate() {
    auto *r = static_cast<Recon *>(RiAllocate(sizeof(Recon)));
    if (r) std::memset(r, 0, sizeof *r);
    return r;
}
RtStatus reconDestroy(void *state) {
    RiDeallocate(state);
    return 0;
}
RtStatus reconReset(void *state) {
    if (!state) return REFUSED;
    std::memset(state, 0, sizeof(Recon));
    return 0;
}

// Keeps weighted sums without dividing, so samples may arrive in any order apart from rounding.
// Co, To, N and alpha must be valid in the context when it is called.
void accumulate(Recon *r, const RtShadeContext *c, RtDouble w) {
    for (int k = 0; k < 3; ++k) {
        r->Co[k] += w * c->Co[k];
        r->To[k] += w * c->To[k];
        r->N[k] += w * c->N[k];
    }
    r->alpha += w * c->alpha;
    r->weight += w;
}

RtStatus boxAdd(void *state, RtShadeContext *c) {
    if (!state || !c) return REFUSED;
    accumulate(static_cast<Recon *>(state), c, 1.0);
    return 0;
}

RtDouble tentOf(RtDouble u) { return 2.0 - 4.0 * std::fabs(u - 0.5); }

RtStatus tentAdd(void *state, RtShadeContext *c) {
    if (!state || !c) return REFUSED;
    // Positions outside the unit square are skipped with success, so a stray sample does not fail
    // the run.
    if (c->Xo < 0 || c->Xo > 1 || c->Yo < 0 || c->Yo > 1) return 0;
    // Taking the smaller of the two makes a pyramid: (0.5, 0.25) weighs 1 and (0.1, 0.5) weighs
    // 0.4. Samples on the border weigh nothing and are dropped below.
    const RtDouble w = std::min(tentOf(c->Xo), tentOf(c->Yo));
    if (w <= 0) return 0;
    accumulate(static_cast<Recon *>(state), c, w);
    return 0;
}

RtStatus gaussianAdd(void *state, RtShadeContext *c) {
    if (!state || !c) return REFUSED;
    const RtDouble dx = c->Xo - 0.5, dy = c->Yo - 0.5, r2 = dx * dx + dy * dy;
    // 0.5 is the squared distance from the centre to a corner of the unit square (0.25 + 0.25), so
    // the whole square is accepted.
    if (r2 > 0.5) return 0;
    // The leading factor cancels when finish divides by the summed weight; the exponent shapes the
    // result. At r2 = 0.0625 the weight is down to 1/e of its peak.
    const RtDouble w = 2.2673644641825876 * std::exp(-16.0 * r2);
    if (w <= 0) return 0;
    accumulate(static_cast<Recon *>(state), c, w);
    return 0;
}

RtStatus reconFinish(void *state, RtShadeContext *c) {
    auto *r = static_cast<Recon *>(state);
    if (!r || !c) return REFUSED;
    // With no weight the context is left untouched and the division by zero is avoided.
    if (r->weight == 0) return DECLINED;
    for (int k = 0; k < 3; ++k) {
        c->Co[k] = r->Co[k] / r->weight;
        c->To[k] = r->To[k] / r->weight;
    }
    // The normal is rescaled to unit length instead of being divided by the weight. Normals that
    // cancel to zero length give a zero vector.
    const RtDouble n = std::sqrt(r->N[0] * r->N[0] + r->N[1] * r->N[1] + r->N[2] * r->N[2]);
    for (int k = 0; k < 3; ++k) c->N[k] = n > 0 ? r->N[k] / n : 0;
    c->alpha = r->alpha / r->weight;
    return 0;
}

// The three reconstruction kinds share their state and four of the five slots, and differ just in
// the add function passed in.
RtStatus reconKind(RtNat32 slot, RtData *answer, RtReconAdd add) {
    switch (slot) {
    case 0: return answerSlot(answer, (RtFunc)reconCreate);
    case 1: return answerSlot(answer, (RtFunc)reconDestroy);
    case 2: return answerSlot(answer, (RtFunc)reconReset);
    case 3: return answerSlot(answer, (RtFunc)add);
    case 4: return answerSlot(answer, (RtFunc)reconFinish);
    default: return DECLINED;
    }
}

// ---- The regular pulse generator ----

struct Regular {
    RtInt32 across, down;
    RtDouble dx, dy, x, y;
    RtInt32 column, row;
    RtInt32 finished;
};

void *regularCreate() {
    auto *g = static_cast<Regular *>(RiAllocate(sizeof(Regular)));
    // Starts as a 2 by 2 grid that is already finished, so it offers no position until a reset.
    if (g) *g = Regular{2, 2, 0, 0, 0, 0, 0, 0, 1};
    return g;
}
RtStatus regularDestroy(void *state) {
    RiDeallocate(state);
    return 0;
}
RtStatus regularReset(void *state) {
    auto *g = static_cast<Regular *>(state);
    if (!g) return REFUSED;
    // A grid without columns or rows is declined here; regularSet stores the counts without
    // checking them.
    if (g->across <= 0 || g->down <= 0) {
        g->finished = 1;
        return DECLINED;
    }
    // Dividing by the count plus one keeps samples off the borders: two columns lie at 1/3 and
    // 2/3, three at 0.25, 0.5 and 0.75.
    g->dx = 1.0 / (g->across + 1);
    g->dy = 1.0 / (g->down + 1);
    g->x = g->dx, g->y = g->dy;
    g->column = g->row = 0;
    g->finished = 0;
    return 0;
}
RtStatus regularNext(void *state, RtShadeContext *c) {
    auto *g = static_cast<Regular *>(state);
    if (!g || !c) return REFUSED;
    // The end is noticed on the call after the last position, so regularDone still says 0 once
    // every position has been given. The caller must therefore check the status of next before
    // using the context.
    if (g->finished || g->row >= g->down) {
        g->finished = 1;
        c->Xo = c->Yo = -1;
        return DECLINED;
    }
    // Positions (i dx, j dy), row by row; computed from the indices so that
    // no rounding accumulates across the pixel.
    c->Xo = (g->column + 1) * g->dx;
    c->Yo = (g->row + 1) * g->dy;
    if (++g->column >= g->across) {
        g->column = 0;
        ++g->row;
    }
    // Holds the position that comes next, or one past the grid; the positions handed out are
    // computed from the indices.
    g->x = (g->column + 1) * g->dx, g->y = (g->row + 1) * g->dy;
    return 0;
}
RtInt32 regularDone(void *state) {
    auto *g = static_cast<Regular *>(state);
    return !g || g->finished ? 1 : 0;
}
RtStatus regularGet(void *state, RtNat32 index, RtData *out) {
    auto *g = static_cast<Regular *>(state);
    if (!g || !out || index > 1) return REFUSED;
    out->type = RI_TYPE_INT32;
    out->u.i32 = index == 0 ? g->across : g->down;
    return 0;
}
// New counts change the spacing at the next reset, which is where dx and dy are derived.
RtStatus regularSet(void *state, RtNat32 index, const RtData *value) {
    auto *g = static_cast<Regular *>(state);
    if (!g || !value || index > 1) return REFUSED;
    (index == 0 ? g->across : g->down) = value->u.i32;
    return 0;
}

// ---- Shading-core forwarders ----

void *forward1(void *a, void *b) {
    FilterState *s = state();
    // A null first argument raises a diagnostic before the callback is looked at, so it is
    // reported even when the shading core is absent.
    if (!a) {
        RiDiagnosticBegin(REFUSED, 239, 5);
        RiDiagnosticEnd();
        return nullptr;
    }
    if (!s || !s->shading[0]) return nullptr;
    return reinterpret_cast<void *(*)(void *, void *)>(s->shading[0])(a, b);
}
RtStatus forward2(void *a, void *b, void *c) {
    FilterState *s = state();
    if (!a) {
        RiDiagnosticBegin(REFUSED, 238, 5);
        RiDiagnosticEnd();
        return REFUSED;
    }
    if (!s || !s->shading[1]) return REFUSED;
    return reinterpret_cast<RtStatus (*)(void *, void *, void *)>(s->shading[1])(a, b, c);
}
RtStatus forward3(void *a) {
    FilterState *s = state();
    // No diagnostic here or in forward4: a missing callback is refused, and the arguments go to
    // the shading core unchecked.
    if (!s || !s->shading[2]) return REFUSED;
    return reinterpret_cast<RtStatus (*)(void *)>(s->shading[2])(a);
}
RtStatus forward4(void *a, void *b) {
    FilterState *s = state();
    if (!s || !s->shading[3]) return REFUSED;
    return reinterpret_cast<RtStatus (*)(void *, void *)>(s->shading[3])(a, b);
}

void *privateData(RtShader *shader) {
    RtData d{};
    RtInt32 found = 0;
    // Null stands for a missing shader, a failed query and an argument that was not found alike,
    // so callers cannot tell these apart.
    if (!shader || RI_STATUS_FAILED(RiShaderGetPredefinedArg(shader, "shader private data", &d, &found)) || !found)
        return nullptr;
    return d.u.ptr;
}

// The module's published interface: other modules ask by identifier and get an untyped function
// pointer, which they must cast back to the right signature. On refusal *function is null,
// provided the pointer itself was given.
RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return REFUSED;
    *function = nullptr;
    if (mode != 0) return REFUSED;
    RtFunc f = nullptr;
    switch (id) {
    case RI_CALLBACK_FILTER_CREATE: f = (RtFunc)RiFilterCreate; break;
    case RI_CALLBACK_FILTER_RUN: f = (RtFunc)RiFilterRun; break;
    case RI_CALLBACK_FILTER_PIXEL_POLYGON: f = (RtFunc)RiPixelPolygonGet; break;
    case RI_CALLBACK_FILTER_PRIVATE_DATA: f = (RtFunc)privateData; break;
    case RI_CALLBACK_FILTER_SHADE_1: f = (RtFunc)forward1; break;
    case RI_CALLBACK_FILTER_SHADE_2: f = (RtFunc)forward2; break;
    case RI_CALLBACK_FILTER_SHADE_3: f = (RtFunc)forward3; break;
    case RI_CALLBACK_FILTER_SHADE_4: f = (RtFunc)forward4; break;
    case RI_CALLBACK_FILTER_DESTROY: f = (RtFunc)RiFilterDestroy; break;
    case RI_CALLBACK_FILTER_MAP_TEXTURE: f = (RtFunc)RiFilterMapTexture; break;
    case RI_CALLBACK_FILTER_MAP_WORLD: f = (RtFunc)RiFilterMapWorld; break;
    case RI_CALLBACK_FILTER_MAP_OFFSET: f = (RtFunc)RiFilterMapOffset; break;
    case RI_CALLBACK_FILTER_KIND_ADAPTIVE: f = (RtFunc)RiFilterKindAdaptive; break;
    case RI_CALLBACK_FILTER_KIND_REGULAR: f = (RtFunc)RiFilterKindRegular; break;
    case RI_CALLBACK_PULSE_GET_PARAMETER: f = (RtFunc)RiPulseGeneratorGetParameter; break;
    case RI_CALLBACK_PULSE_SET_PARAMETER: f = (RtFunc)RiPulseGeneratorSetParameter; break;
    case RI_CALLBACK_PULSE_SAMPLING_ALLOWED: f = (RtFunc)RiPulseGeneratorAllowed; break;
    case RI_CALLBACK_PULSE_RECORD: f = (RtFunc)RiPulseGeneratorRecord; break;
    case RI_CALLBACK_PULSE_DONE: f = (RtFunc)RiPulseGeneratorDone; break;
    case RI_CALLBACK_PULSE_NEXT: f = (RtFunc)RiPulseGeneratorNext; break;
    case RI_CALLBACK_PULSE_RESET: f = (RtFunc)RiPulseGeneratorReset; break;
    case RI_CALLBACK_PULSE_DESTROY: f = (RtFunc)RiPulseGeneratorDestroy; break;
    case RI_CALLBACK_PULSE_CREATE: f = (RtFunc)RiPulseGeneratorCreate; break;
    case RI_CALLBACK_FILTER_KIND_GAUSSIAN: f = (RtFunc)RiFilterKindGaussian; break;
    case RI_CALLBACK_FILTER_KIND_TENT: f = (RtFunc)RiFilterKindTent; break;
    case RI_CALLBACK_FILTER_KIND_BOX: f = (RtFunc)RiFilterKindBox; break;
    case RI_CALLBACK_RECON_FINISH: f = (RtFunc)RiReconstructionFilterFinish; break;
    case RI_CALLBACK_RECON_ADD: f = (RtFunc)RiReconstructionFilterAdd; break;
    case RI_CALLBACK_RECON_RESET: f = (RtFunc)RiReconstructionFilterReset; break;
    case RI_CALLBACK_RECON_DESTROY: f = (RtFunc)RiReconstructionFilterDestroy; break;
    case RI_CALLBACK_RECON_CREATE: f = (RtFunc)RiReconstructionFilterCreate; break;
    default: return REFUSED;
    }
    *function = f;
    return 0;
}

RtStatus controlSet(RtControlId, const RtData *) { return RI_NOTHING; }
RtStatus controlGet(RtControlId, RtData *) { return RI_NOTHING; }
RtStatus execute(RtNat32) { return DECLINED; }

// Asked for at start and again on update, so callbacks registered by other modules in the meantime
// are picked up. Users test an entry for null before calling it.
void fetchCallbacks(FilterState *s) {
    for (RtNat32 k = 0; k < 4; ++k) {
        s->shading[k] = RiCallBackGet(0x50001u + k);
        s->advanced[k] = RiCallBackGet(0x200001u + k);
    }
}

// Clears the size and the two contents pointers along with the buffer, so nothing still refers to
// the freed memory and a second call finds null.
void freeVertexBuffer(FilterState *s) {
    RiDeallocate(s->vertexBuffer);
    s->vertexBuffer = nullptr;
    s->vertexBufferSize = 0;
    s->sizedContents[0] = s->sizedContents[1] = nullptr;
}

// Copes with lists that were not created, which lets start use it to undo a partial setup.
void destroyLists(FilterState *s) {
    RtFreeList *lists[] = {s->filters, s->generators, s->reconstructions, s->cells, s->nodes};
    for (RtFreeList *l : lists)
        if (l) RiFreeListDestroy(l);
    s->filters = s->generators = s->reconstructions = s->cells = s->nodes = nullptr;
}

RtStatus start() {
    // A repeated start succeeds and keeps the existing state.
    if (g_state) return 0;
    auto *s = static_cast<FilterState *>(RiAllocate(sizeof(FilterState)));
    if (!s) return RI_ERR_NO_MEMORY;
    std::memset(s, 0, sizeof *s);
    if (RiContextRegister(MODULE, s, shareState, keepState, nullptr) != 0) {
        RiDeallocate(s);
        return RI_ERR_NO_MEMORY;
    }
    s->filters = RiFreeListCreate(0x620001u, sizeof(RtFilter));
    s->generators = RiFreeListCreate(0x620002u, sizeof(RtPulseGenerator));
    s->reconstructions = RiFreeListCreate(0x620003u, sizeof(RtReconstructionFilter));
    s->cells = RiFreeListCreate(0x620004u, sizeof(Cell));
    s->nodes = RiFreeListCreate(0x620005u, sizeof(Node));
    // All five lists are tried before this one check; a failure undoes everything in reverse
    // order, ending with the record itself.
    if (!s->filters || !s->generators || !s->reconstructions || !s->cells || !s->nodes) {
        destroyLists(s);
        RiContextUnregister(MODULE);
        RiDeallocate(s);
        return RI_ERR_NO_MEMORY;
    }
    // Set once the lists exist, so state() does not give out a half-built record. The calls below
    // come after it and may rely on it.
    g_state = s;
    fetchCallbacks(s);
    // A failed definition is reported by the shader database's commit.
    RiShaderDefineFilterGeneric();
    return 0;
}

RtStatus update() {
    FilterState *s = g_state;
    if (!s) return 0;
    fetchCallbacks(s);
    // Recycled cells and nodes go back to their free lists here, so memory from a heavy run does
    // not stay with the generator. Later takes draw on the free lists again.
    returnRecycled(s);
    freeVertexBuffer(s);
    return 0;
}

RtStatus terminate() {
    FilterState *s = g_state;
    if (!s) return 0;
    // Must come before destroyLists, because the recycled records are handed back to lists that
    // have to exist still.
    returnRecycled(s);
    freeVertexBuffer(s);
    destroyLists(s);
    // Cleared before the record is freed, so state() gives null from here on instead of a dangling
    // pointer.
    g_state = nullptr;
    RiContextUnregister(MODULE);
    RiDeallocate(s);
    return 0;
}

// Null entries are services this module does not supply.
const RtModuleDescription filterModule = {
    .id = MODULE,
    .name = "rifilter",
    .buildTag = "rifilter 7.41.25",
    .buildTime = 0x4017D834u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = start,
    .purge = nullptr,
    .execute = execute,
    .terminate = terminate,
    .update = update,
    .callBack = callBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

// Fetches a slot the caller cannot do without. Once *ok is false the remaining calls return null
// without asking the kind, so a chain of fetches needs a single check at its end.
template <typename F> F slotOf(RtFilterKind kind, RtNat32 slot, bool *ok) {
    RtData d{};
    if (!*ok || !kind || kind(slot, &d) != 0 || !d.u.func) {
        *ok = false;
        return nullptr;
    }
    return reinterpret_cast<F>(d.u.func);
}

// For slots a kind may lack: null is a valid result, and the wrappers below test for it.
template <typename F> F optionalSlot(RtFilterKind kind, RtNat32 slot) {
    RtData d{};
    if (!kind || kind(slot, &d) != 0) return nullptr;
    return reinterpret_cast<F>(d.u.func);
}

} // namespace

// Null before start has succeeded and after terminate, so callers check the result.
FilterState *state() { return g_state; }

} // namespace filt

using namespace filt;

extern "C" {

RtStatus RiEntryFilter(RtNat32 query, RtData *answer) { return RiModuleAnswerQuery(&filterModule, query, answer); }

// ---- Kinds ----

RtStatus RiFilterKindRegular(RtNat32 slot, RtData *answer) {
    switch (slot) {
    case 0: return answerSlot(answer, (RtFunc)regularCreate);
    case 1: return answerSlot(answer, (RtFunc)regularDestroy);
    case 2: return answerSlot(answer, (RtFunc)regularReset);
    case 3: return answerSlot(answer, (RtFunc)regularNext);
    case 4: return answerSlot(answer, (RtFunc)regularDone);
    case 5: return answerSlot(answer, (RtFunc)regularGet);
    case 6: return answerSlot(answer, (RtFunc)regularSet);
    default: return DECLINED;
    }
}

RtStatus RiFilterKindBox(RtNat32 slot, RtData *answer) { return reconKind(slot, answer, boxAdd); }
RtStatus RiFilterKindTent(RtNat32 slot, RtData *answer) { return reconKind(slot, answer, tentAdd); }
RtStatus RiFilterKindGaussian(RtNat32 slot, RtData *answer) { return reconKind(slot, answer, gaussianAdd); }

// ---- Reconstruction filters ----

RtReconstructionFilter *RiReconstructionFilterCreate(RtFilterKind kind) {
    FilterState *s = state();
    if (!s || !kind) return nullptr;
    bool ok = true;
    // Assembled in a local and copied into the list's record at the end, so a failure on the way
    // leaves no half-filled filter.
    RtReconstructionFilter f{};
    f.kind = kind;
    f.create = slotOf<RtReconCreate>(kind, 0, &ok);
    f.destroy = slotOf<RtReconDestroy>(kind, 1, &ok);
    f.reset = slotOf<RtReconReset>(kind, 2, &ok);
    f.add = slotOf<RtReconAdd>(kind, 3, &ok);
    f.finish = slotOf<RtReconFinish>(kind, 4, &ok);
    if (!ok) return nullptr;
    auto *r = static_cast<RtReconstructionFilter *>(RiFreeListAllocate(s->reconstructions));
    if (!r) return nullptr;
    f.state = f.create();
    // The record was obtained before the state, so giving it back is all the cleanup needed.
    if (!f.state) {
        RiFreeListDeallocate(s->reconstructions, r);
        return nullptr;
    }
    *r = f;
    return r;
}

RtStatus RiReconstructionFilterDestroy(RtReconstructionFilter *filter) {
    FilterState *s = state();
    if (!filter) return 0;
    // The kind's own state goes first, since the pointer to it lives in the record that is
    // returned next.
    if (filter->destroy) filter->destroy(filter->state);
    if (s) RiFreeListDeallocate(s->reconstructions, filter);
    return 0;
}

RtStatus RiReconstructionFilterReset(RtReconstructionFilter *f) {
    // A missing filter is refused here and in the two wrappers below, unlike most of the pulse
    // generator wrappers, which answer a missing generator with 0.
    return f && f->reset ? f->reset(f->state) : REFUSED;
}
RtStatus RiReconstructionFilterAdd(RtReconstructionFilter *f, RtShadeContext *context) {
    return f && f->add ? f->add(f->state, context) : REFUSED;
}
RtStatus RiReconstructionFilterFinish(RtReconstructionFilter *f, RtShadeContext *context) {
    return f && f->finish ? f->finish(f->state, context) : REFUSED;
}

// ---- Pulse generators ----

RtPulseGenerator *RiPulseGeneratorCreate(RtFilterKind kind) {
    FilterState *s = state();
    if (!s || !kind) return nullptr;
    bool ok = true;
    RtPulseGenerator g{};
    g.kind = kind;
    g.create = slotOf<RtPulseCreate>(kind, 0, &ok);
    g.destroy = slotOf<RtPulseDestroy>(kind, 1, &ok);
    g.reset = slotOf<RtPulseReset>(kind, 2, &ok);
    g.next = slotOf<RtPulseNext>(kind, 3, &ok);
    g.done = slotOf<RtPulseDone>(kind, 4, &ok);
    if (!ok) return nullptr;
    // The record and sampling-allowed slots are optional parts of the same
    // chain; parameters are asked for on their own.
    g.record = optionalSlot<RtPulseRecord>(kind, 7);
    // Asked for just when the kind has a record function. A null result means that sampling is
    // allowed.
    g.allowed = g.record ? optionalSlot<RtPulseAllowed>(kind, 8) : nullptr;
    g.get = optionalSlot<RtPulseGetParameter>(kind, 5);
    g.set = optionalSlot<RtPulseSetParameter>(kind, 6);
    auto *p = static_cast<RtPulseGenerator *>(RiFreeListAllocate(s->generators));
    if (!p) return nullptr;
    // Created last, when no later step can fail, so there is no path on which the state would have
    // to be destroyed again.
    g.state = g.create();
    if (!g.state) {
        RiFreeListDeallocate(s->generators, p);
        return nullptr;
    }
    *p = g;
    return p;
}

RtStatus RiPulseGeneratorDestroy(RtPulseGenerator *g) {
    FilterState *s = state();
    if (!g) return 0;
    if (g->destroy) g->destroy(g->state);
    if (s) RiFreeListDeallocate(s->generators, g);
    return 0;
}

RtStatus RiPulseGeneratorReset(RtPulseGenerator *g) { return g && g->reset ? g->reset(g->state) : 0; }
// A missing generator gives 0, the same answer as a position that was offered. A loop over these
// wrappers should end on RiPulseGeneratorDone, which gives 1 in that case.
RtStatus RiPulseGeneratorNext(RtPulseGenerator *g, RtShadeContext *c) { return g && g->next ? g->next(g->state, c) : 0; }
RtInt32 RiPulseGeneratorDone(RtPulseGenerator *g) { return g && g->done ? g->done(g->state) : 1; }
RtStatus RiPulseGeneratorRecord(RtPulseGenerator *g, RtShadeContext *c) {
    return g && g->record ? g->record(g->state, c) : 0;
}
// Without an allowed function the answer is 0, meaning allowed, which is what a regular generator
// gives.
RtStatus RiPulseGeneratorAllowed(RtPulseGenerator *g) { return g && g->allowed ? g->allowed(g->state) : 0; }
RtStatus RiPulseGeneratorGetParameter(RtPulseGenerator *g, RtNat32 index, RtData *out) {
    return g && g->get ? g->get(g->state, index, out) : REFUSED;
}
RtStatus RiPulseGeneratorSetParameter(RtPulseGenerator *g, RtNat32 index, const RtData *value) {
    return g && g->set ? g->set(g->state, index, value) : REFUSED;
}

// ---- Filters ----

RtFilter *RiFilterCreate(RtPulseGenerator *generator, RtReconstructionFilter *reconstruction) {
    FilterState *s = state();
    if (!s) return nullptr;
    auto *f = static_cast<RtFilter *>(RiFreeListAllocate(s->filters));
    // The filter borrows both parts. RiFilterDestroy returns just this record, so the generator
    // and the reconstruction need their own destroy calls and must outlive the filter.
    if (f) *f = RtFilter{generator, reconstruction};
    return f;
}

RtStatus RiFilterDestroy(RtFilter *filter) {
    FilterState *s = state();
    if (filter && s) RiFreeListDeallocate(s->filters, filter);
    return 0;
}

RtStatus RiFilterRun(RtFilter *filter, RtFilterMapTest mapTest, void *mapData, RtFilterShadeFunc shade,
                     RtShadeContext *context, void *shadeData) {
    FilterState *s = state();
    if (!s || !filter || !filter->generator || !filter->reconstruction || !shade || !context) return REFUSED;
    // 1. The current filter.
    s->current = filter;
    // 2. The inputs every sample starts from.
    RtDouble Co[3], To[3], N[3];
    // Xo and Yo are not saved: they are overwritten by the generator and hold its last values
    // afterwards.
    std::memcpy(Co, context->Co, sizeof Co);
    std::memcpy(To, context->To, sizeof To);
    std::memcpy(N, context->N, sizeof N);
    const RtDouble alpha = context->alpha;
    // 3. Resets. The slots are called directly: this loop runs once per
    // supersampled point.
    RtPulseGenerator *g = filter->generator;
    RtReconstructionFilter *r = filter->reconstruction;
    RtStatus st = g->reset ? g->reset(g->state) : 0;
    // A decline by the generator, such as too little coverage, also ends the run here, before
    // anything is shaded and with the context's inputs unchanged.
    if (st) {
        s->current = nullptr;
        return st;
    }
    st = r->reset ? r->reset(r->state) : REFUSED;
    if (st) {
        s->current = nullptr;
        return st;
    }
    // 4. The samples.
    while (g->done && !g->done(g->state)) {
        // A non-zero status means no position this time, and done decides whether to go on. The
        // last call to next lands here: the regular generator marks itself finished, the adaptive
        // one fills and releases its tree.
        if (g->next && g->next(g->state, context) != 0) continue;
        // Non-zero from the map test means the point lies outside the mapped area. It is recorded
        // as a miss without shading, so the context's inputs need no restoring.
        if (mapTest && mapTest(context, mapData) != 0) {
            if (g->record) st |= g->record(g->state, nullptr);
            continue;
        }
        const RtStatus shaded = shade(context, shadeData);
        // Once st itself has failed, later positions are recorded as misses as well and add
        // nothing to the reconstruction, but the loop still runs until the generator is done.
        if (RI_STATUS_FAILED(shaded) || RI_STATUS_FAILED(st)) {
            // A position whose shading failed counts as a miss, so the
            // generator never offers it again.
            st |= shaded;
            if (g->record) g->record(g->state, nullptr);
        } else {
            st = r->add ? r->add(r->state, context) : REFUSED;
            // Recorded before the inputs are restored below, because the generator copies the
            // shaded colour and alpha out of the context.
            if (g->record) st |= g->record(g->state, context);
        }
        // Shading leaves its results in the same fields it takes its inputs from, so without this
        // each sample would start from the colour of the one before.
        std::memcpy(context->Co, Co, sizeof Co);
        std::memcpy(context->To, To, sizeof To);
        std::memcpy(context->N, N, sizeof N);
        context->alpha = alpha;
    }
    // 5. The combined values.
    st |= r->finish ? r->finish(r->state, context) : REFUSED;
    s->current = nullptr;
    return st;
}

// ---- Map tests ----

RtStatus RiFilterMapOffset(RtShadeContext *context, void *polygon) {
    // Follows the map test convention of RiFilterRun, 0 for inside and non-zero for a miss. The
    // data pointer given to the run must be the polygon reference, as it is cast unchecked.
    return RiShadeContextPointInOffsetPolygon(context, static_cast<RtGenericReference *>(polygon)) ? 0 : DECLINED;
}
RtStatus RiFilterMapWorld(RtShadeContext *context, void *polygon) {
    return RiShadeContextPointInWorldPolygon(context, static_cast<RtGenericReference *>(polygon)) ? 0 : DECLINED;
}
RtStatus RiFilterMapTexture(RtShadeContext *context, void *polygon) {
    return RiShadeContextPointInTexturePolygon(context, static_cast<RtGenericReference *>(polygon)) ? 0 : DECLINED;
}

} // extern "C"
