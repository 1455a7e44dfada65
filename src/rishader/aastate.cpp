// aastate.cpp - anti-aliasing contexts and the anti-aliasing state: context
// life and arguments, the kind table and the current context, the pushed
// copies, the default contexts, the footprint queries, the event hand-offs,
// the brackets that follow the shading events through a sample and its rays,
// the flag control with the s,t range slots, and the registration of the
// state's event handler.
//
// The kind stack has room for the renderer's maximum ray depth plus 10
// kinds. Events can be signalled by anyone (RiEventSignal is public), so an
// opening bracket that finds the stack full (or not yet made) is refused and
// its closing bracket is passed over; a closing bracket with the stack empty
// does nothing.
#include <cstdint>
#include <cstring>

#include "quarn/riview.h"
#include "quarn/risystem.h"
#include "rishader/shadint.h"

namespace {

// RiAAContextInitThread uses this id twice: to find which module must be initialised, and then to
// read the value itself.
constexpr RtControlId CONTROL_MAX_RAY_DEPTH = 0xC0013u;

// The method table: rectangle limits 1 and 2 and the texel threshold of
// methods 1 to 5 (method 3 keeps what the previous image had).
struct Limits {
    RtInt32 limit1, limit2, threshold;
};
// The row index is the method number itself. RiAAContextInitThread skips method 3 and anything
// outside 1 to 5, so rows 0 and 3 are fillers that keep the index direct. Method 4, for example,
// gives limits 3 and 9 and threshold 5.
const Limits METHOD_LIMITS[6] = {{0, 0, 0}, {1, 3, 1}, {1, 6, 2}, {0, 0, 0}, {3, 9, 5}, {8, 18, 9}};

RtAAState *stateOf(RtShadingState *s) { return s ? s->tone.aa : nullptr; }

// True means the context is missing and the diagnostic has already been raised, so a caller just
// returns its own failure value.
bool noContext(const RtAAContext *c) {
    if (c) return false;
    shDiagnostic(SH_REFUSED, SH_DIAG_AA_NO_CONTEXT);
    return true;
}

// Kind 0 is refused although the contexts array has a slot 0, because 0 in currentKind means that
// no kind is current.
bool badKind(RtInt32 kind) {
    if (kind >= 1 && kind < RI_AA_KINDS) return false;
    const RtData d = shDataNumber(RI_TYPE_INT32, static_cast<RtNat32>(kind));
    shDiagnostic(SH_REFUSED, SH_DIAG_AA_KIND, 1, &d);
    return true;
}

// The current context of a state: null when the state is disabled or no
// kind is current.
RtAAContext *currentOf(RtAAState *aa) {
    // This looks at the state's enabled flag, not at the context's own one. Callers that need a
    // usable context must test that too, as rangeContext and the footprint queries do.
    if (!aa || !aa->enabled || aa->currentKind <= 0 || aa->currentKind >= RI_AA_KINDS) return nullptr;
    return aa->contexts[aa->currentKind];
}

// An empty slot or a context without a handler counts as success, so events can be sent to any
// slot without a test. The kind goes along because one context may sit in several slots and needs
// it to tell the calls apart.
RtStatus callEvent(RtShadingState *s, RtAAContext *c, RtNat32 event, void *data, RtInt32 kind) {
    if (!c || !c->handleEvent) return 0;
    return ((RtAAEventMethod)c->handleEvent)(s, c, event, data, kind);
}

// Pushes the current kind: false when the stack has no room. A refused ray
// or light bracket is counted so that its close is passed over; a refused
// sample bracket needs no count, since its close finds the kind unchanged.
bool push(RtAAState *aa, bool countRefusal = true) {
    // The stack is null before the first image start and after an image end, so brackets signalled
    // outside an image are refused here as well.
    if (!aa->kindStack || aa->kindStackDepth >= aa->kindStackCapacity) {
        if (countRefusal) aa->refusedBrackets++;
        const RtData d = shDataNumber(RI_TYPE_INT32, static_cast<RtNat32>(aa->kindStackCapacity));
        shDiagnostic(SH_REFUSED, SH_DIAG_AA_STACK_FULL, 1, &d);
        return false;
    }
    // The kind being left is saved and currentKind stays as it is. The caller sets the new kind
    // after a successful push.
    aa->kindStack[aa->kindStackDepth++] = aa->currentKind;
    return true;
}

// Pops the current kind: false when the stack is empty.
bool popStack(RtAAState *aa) {
    if (!aa->kindStack || aa->kindStackDepth <= 0) {
        shDiagnostic(SH_REFUSED, SH_DIAG_AA_STACK_EMPTY);
        return false;
    }
    aa->currentKind = aa->kindStack[--aa->kindStackDepth];
    return true;
}

// The close of a ray or light bracket: false when it belongs to a refused
// opening bracket or the stack is empty.
bool pop(RtAAState *aa) {
    // Brackets nest, so refused ones are the innermost and their closes arrive first. With a full
    // stack of 30 and one more ray opened, the count is 1: the next close only brings it back to
    // 0, and the close after that pops entry 30. Popping at once would restore the outer kind too
    // early.
    if (aa->refusedBrackets > 0) {
        aa->refusedBrackets--;
        return false;
    }
    return popStack(aa);
}

// Opens a ray bracket: the old kind is pushed, the ray's kind becomes current, and only then is
// its context told. The handler thus finds the new kind current and the previous one on top of the
// stack. A refused push tells no context, and the result is 0 in either case.
RtStatus rayBegin(RtShadingState *s, RtNat32 event, void *data, RtInt32 kind) {
    RtAAState *aa = stateOf(s);
    if (!aa) return 0;
    // Cleared before the push, so the footprint is dropped even when the bracket is refused.
    aa->stFootprintValid = 0;
    if (!push(aa)) return 0;
    aa->currentKind = kind;
    callEvent(s, aa->contexts[kind], event, data, kind);
    return 0;
}

// The pop comes first, so when the context of the finished ray hears the event, currentKind is
// already back to the enclosing kind. The close of a refused bracket reaches no context.
RtStatus rayEnd(RtShadingState *s, RtNat32 event, void *data, RtInt32 kind) {
    RtAAState *aa = stateOf(s);
    if (!aa || !pop(aa)) return 0;
    callEvent(s, aa->contexts[kind], event, data, kind);
    return 0;
}

// The handle-event slots of kinds 0 to 7 in turn, ORed.
RtStatus everyKind(RtShadingState *s, RtAAState *aa, RtNat32 event, void *data) {
    RtStatus st = 0;
    // A context shared by several slots is called once for each of them. With the defaults, the
    // ray context hears the event as kind 2, 3 and 4. A failure in one slot does not keep the
    // event from the later ones.
    for (RtInt32 k = 0; k < RI_AA_KINDS; ++k) st |= callEvent(s, aa->contexts[k], event, data, k);
    return st;
}

// A new context configured ST first or PP first, stored in its slot.
RtStatus makeDefault(RtAAState *aa, RtInt32 kind, bool stFirst, RtInt32 st, RtInt32 pp, RtAAContext **out) {
    // The order of the two configure calls is the caller's choice, and the second runs only if the
    // first did not fail. On failure the new context is destroyed here, so the caller has nothing
    // to free.
    RtAAContext *c = RiAAContextCreate();
    if (!c) return SH_NO_MEMORY;
    RtStatus status = stFirst ? RiAAContextSTConfigure(c, st, kind) : RiAAContextPPConfigure(c, pp, kind);
    if (!RI_STATUS_FAILED(status))
        status |= stFirst ? RiAAContextPPConfigure(c, pp, kind) : RiAAContextSTConfigure(c, st, kind);
    if (RI_STATUS_FAILED(status)) {
        RiAAContextDestroy(c);
        return status;
    }
    // The slot is written only after both configurations passed, so a failure leaves it as it was.
    // Status bits that are not failures are dropped by the plain 0 below, which matters because
    // RiAAContextSetDefaults stops on any nonzero status.
    aa->contexts[kind] = c;
    if (out) *out = c;
    return 0;
}

// ---- s,t ranges ---------------------------------------------------------------

// The s,t of every vertex of the pixel-coverage polygon: false when there
// is no pixel polygon; *built false when its shade-context polygon could
// not be made.
template <class Visit> bool pixelPolygonST(bool *built, Visit visit) {
    *built = false;
    // The return value and *built together tell three outcomes apart: no pixel polygon, a polygon
    // that could not be turned into shade contexts, and a completed walk.
    // RiAASTRangeExtendedFromPixel answers the second one with its own code.
    void *poly = RiPixelPolygonGet();
    if (!poly) return false;
    RtGenericReference *ring = RiShadeContextPolygonCreate(RiPixelPrimitiveGet(), poly);
    if (!ring) return true;
    *built = true;
    // The vertices form a ring, so the first is visited before the end test, which would otherwise
    // stop at once. The null test also ends the walk on a list that is not closed.
    RtGenericReference *r = ring;
    do {
        RtDouble sv = 0, tv = 0;
        auto *sc = static_cast<RtShadeContext *>(r->datum);
        RiShadeContextGetS(sc, &sv);
        RiShadeContextGetT(sc, &tv);
        visit(sv, tv);
        r = r->next;
    } while (r && r != ring);
    // The visitor receives plain numbers, so nothing it keeps refers to the ring freed here.
    RiShadeContextPolygonDestroy(ring);
    return true;
}

// Collects the bounds of a set of s,t points along the axes and along the two diagonals. range
// holds min s, max s, min t, max t; diagonal holds min and max of t - s, then min and max of t +
// s. The points (0, 0) and (1, 0.5) give range 0, 1, 0, 0.5 and diagonal -0.5, 0, 0, 1.5.
struct Extremes {
    RtDouble range[4] = {0, 0, 0, 0};
    RtDouble diagonal[4] = {0, 0, 0, 0};
    bool any = false;
    void add(RtDouble sv, RtDouble tv) {
        const RtDouble d = tv - sv, e = tv + sv;
        // The first point seeds all the bounds. Starting from the zeros instead would pull the
        // origin into the result: a single point at s = 0.7 would report a minimum of 0.
        if (!any) {
            range[0] = range[1] = sv;
            range[2] = range[3] = tv;
            diagonal[0] = diagonal[1] = d;
            diagonal[2] = diagonal[3] = e;
            any = true;
            return;
        }
        if (sv < range[0]) range[0] = sv;
        if (sv > range[1]) range[1] = sv;
        if (tv < range[2]) range[2] = tv;
        if (tv > range[3]) range[3] = tv;
        if (d < diagonal[0]) diagonal[0] = d;
        if (d > diagonal[1]) diagonal[1] = d;
        if (e < diagonal[2]) diagonal[2] = e;
        if (e > diagonal[3]) diagonal[3] = e;
    }
};

// The usable current context of a state for the range slots, or null.
RtAAContext *rangeContext(RtShadingState *s) {
    // Adds the context's own enabled flag to the tests of currentOf, so a disabled context gives
    // no range.
    RtAAContext *c = currentOf(stateOf(s));
    return c && c->enabled ? c : nullptr;
}

} // namespace

// ---- The part's life -------------------------------------------------------------

RtStatus shAntiAliasStart(RtShadingState *s) {
    // Only marks the part as started. The contexts and the event handler are made by
    // shAARecordCreate.
    s->antiAlias.started = 1;
    return 0;
}

RtStatus shAntiAliasUpdate(RtShadingState *) { return 0; }

RtStatus shAntiAliasTerminate(RtShadingState *s) {
    s->antiAlias.started = 0;
    return 0;
}

// The anti-aliasing state of a thread's copy is made and freed with the
// tone part's record (shToneCopy, shToneFree).
RtStatus shAntiAliasCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shAntiAliasFree(RtShadingState *) { return 0; }

RtStatus shAntiAliasControlSet(RtShadingState *, RtControlId id, const RtData *value) {
    // Another part's control is turned away before the value is looked at, so a null value counts
    // as a refusal only for the flag control.
    if (id != RI_CONTROL_SHADING_AA_FLAGS) return SH_NOT_MINE;
    if (!value) return SH_REFUSED;
    // Going through the public call keeps the change count and the range slots in step with the
    // flag word; storing the word directly would leave both behind.
    return RiShadingSetAntiAliasFlags(value->u.n32);
}

// The flag word is answered by the module from its controls.
RtStatus shAntiAliasControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

extern "C" {

// ---- Context life ------------------------------------------------------------------

RtAAContext *RiAAContextCreate(void) {
    auto *c = static_cast<RtAAContext *>(RiAllocate(sizeof(RtAAContext)));
    if (!c) return nullptr;
    // The zeroed method slots are what the wrappers below test for: until a configure call fills
    // them, the footprint queries find nothing to call.
    std::memset((void *)c, 0, sizeof *c);
    c->enabled = 1;
    c->softness = c->currentSoftness = 1.0;
    c->methodDataKind = RI_AA_DATA_NONE;
    return c;
}

// The slots and the pushed list are not searched for the context, so whoever destroys it must
// first take it out of them, as destroyContexts does.
RtStatus RiAAContextDestroy(RtAAContext *c) {
    if (!c) return 0;
    // The method's own destroy function takes the context, so it must run before the context is
    // freed.
    const RtStatus st = c->destroyData ? ((RtAADestroyMethod)c->destroyData)(c) : 0;
    RiDeallocate(c);
    return st;
}

RtAAContext *RiAAContextCopy(RtAAContext *from) {
    if (noContext(from)) return nullptr;
    auto *c = static_cast<RtAAContext *>(RiAllocate(sizeof(RtAAContext)));
    if (!c) return nullptr;
    // The byte copy brings over the method functions, settings and softness, but also the pointers
    // to the source's list link and method record. Those two are replaced below so that the
    // contexts do not share them.
    std::memcpy((void *)c, from, sizeof *c);
    // The source may be on the pushed list; keeping its link would tie the copy to that list.
    c->next = nullptr;
    // The record is duplicated by the source's own copy function. If there is none, or it returns
    // null, the context is still returned, just without a record. shAARecordCopy afterwards
    // rebinds the copied record to the new state.
    if (from->methodData && from->copyData) c->methodData = ((RtAACopyMethod)from->copyData)(from->methodData);
    else c->methodData = nullptr;
    // A context without its own method record has no method data kind
    // either, so a later configure makes a record instead of reusing one.
    if (!c->methodData) c->methodDataKind = RI_AA_DATA_NONE;
    return c;
}

RtStatus RiAAContextPPConfigure(RtAAContext *c, RtInt32 method, RtInt32 kind) {
    if (noContext(c)) return SH_REFUSED;
    // A method number without a case returns 0 and leaves the context unchanged, so success here
    // does not prove that anything was configured.
    switch (method) {
    case 1: return RiAAPPPixelConfigure(c, kind);
    case 2: return RiAAPPAnalyticConfigure(c, kind);
    case 3: return RiAAPPFixedConfigure(c, kind);
    case 4: return RiAAPPPointsConfigure(c, kind);
    default: return 0;
    }
}

RtStatus RiAAContextSTConfigure(RtAAContext *c, RtInt32 method, RtInt32 kind) {
    if (noContext(c)) return SH_REFUSED;
    // The numbering has a gap: method 2 exists for PP but not for ST, where it falls to the
    // default and changes nothing.
    switch (method) {
    case 1: return RiAASTPixelConfigure(c, kind);
    case 3: return RiAASTFixedConfigure(c, kind);
    case 4: return RiAASTPointsConfigure(c, kind);
    case 5: return RiAASTAnalyticConfigure(c, kind);
    default: return 0;
    }
}

RtStatus RiAAContextPPSetArg(RtAAContext *c, RtInt32 id, RtData *value) {
    if (!c || !c->ppSetArg) return SH_AA_NO_SLOT;
    return ((RtAAArgMethod)c->ppSetArg)(c, id, value);
}

RtStatus RiAAContextSTSetArg(RtAAContext *c, RtInt32 id, RtData *value) {
    if (!c || !c->stSetArg) return SH_AA_NO_SLOT;
    return ((RtAAArgMethod)c->stSetArg)(c, id, value);
}

RtStatus RiAAContextPPGetArg(RtAAContext *c, RtInt32 id, RtData *value) {
    // A missing slot gives SH_REFUSED here, while the other three argument calls give
    // SH_AA_NO_SLOT, so a caller cannot test for one code alone.
    if (!c || !c->ppGetArg) return SH_REFUSED;
    return ((RtAAArgMethod)c->ppGetArg)(c, id, value);
}

RtStatus RiAAContextSTGetArg(RtAAContext *c, RtInt32 id, RtData *value) {
    if (!c || !c->stGetArg) return SH_AA_NO_SLOT;
    return ((RtAAArgMethod)c->stGetArg)(c, id, value);
}

RtStatus RiAAContextSetSoftness(RtAAContext *c, RtDouble softness) {
    if (noContext(c)) return SH_REFUSED;
    // The test is negated so that a NaN is refused along with negative values, since every
    // comparison with NaN is false. Zero is accepted.
    if (!(softness >= 0)) {
        RtData d{};
        d.type = RI_TYPE_DOUBLE;
        d.u.d = softness;
        shDiagnostic(SH_REFUSED, SH_DIAG_AA_SOFTNESS, 1, &d);
        return SH_REFUSED;
    }
    // Only the set value changes; currentSoftness keeps what it had.
    c->softness = softness;
    return 0;
}

RtInt32 RiAAContextSetEnabled(RtAAContext *c, RtInt32 enabled) {
    if (!c) return 0;
    // The earlier value is returned so that a caller can switch a context off for a while and put
    // the flag back afterwards.
    const RtInt32 before = c->enabled;
    c->enabled = enabled;
    return before;
}

RtInt32 RiAAContextGetEnabled(RtAAContext *c) { return c ? c->enabled : 0; }

// ---- The kind table and the current context ----------------------------------------

RtAAState *RiAAStateGet(void) { return stateOf(shState()); }

RtStatus RiAAContextSetShadingContext(RtAAContext *c, RtInt32 kind) {
    if (badKind(kind)) return SH_REFUSED;
    RtAAState *aa = RiAAStateGet();
    if (!aa) return RI_NOT_STARTED;
    // A null context is accepted and empties the slot. The context that was there is not
    // destroyed, so a caller replacing one must deal with it, unless another slot still holds it.
    aa->contexts[kind] = c;
    return 0;
}

RtAAContext *RiAAContextGetShadingContext(RtInt32 kind) {
    RtAAState *aa = RiAAStateGet();
    if (!aa || kind < 1 || kind >= RI_AA_KINDS) return nullptr;
    return aa->contexts[kind];
}

RtAAContext *RiAAContextGet(void) { return currentOf(RiAAStateGet()); }

RtAAContext *RiAAContextGetFromShading(RtShadingState *s) { return currentOf(stateOf(s)); }

// Replaces the context of the current kind, so it works only inside a sample, ray or light
// bracket. Just that slot changes: where one context serves several kinds, the other slots keep
// the old one.
RtStatus RiAAContextSet(RtAAContext *c) {
    RtAAState *aa = RiAAStateGet();
    if (!aa || aa->currentKind <= 0 || aa->currentKind >= RI_AA_KINDS) {
        const RtData d = shDataNumber(RI_TYPE_INT32, 0);
        shDiagnostic(SH_REFUSED, SH_DIAG_AA_KIND, 1, &d);
        return SH_REFUSED;
    }
    aa->contexts[aa->currentKind] = c;
    return 0;
}

// Pushes a copy, so the caller keeps its own context and may change it afterwards. This list is
// separate from the kind stack and does not alter which context is current.
RtStatus RiAAContextPush(RtAAContext *c) {
    if (noContext(c)) return SH_REFUSED;
    RtAAState *aa = RiAAStateGet();
    if (!aa) return RI_NOT_STARTED;
    RtAAContext *copy = RiAAContextCopy(c);
    if (!copy) return SH_NO_MEMORY;
    copy->next = aa->pushed;
    aa->pushed = copy;
    return 0;
}

// Ownership passes to the caller, who must destroy the returned context. Copies never popped are
// destroyed with the state by shAARecordRelease or shAARecordTerminate.
RtAAContext *RiAAContextPop(void) {
    RtAAState *aa = RiAAStateGet();
    if (!aa || !aa->pushed) return nullptr;
    RtAAContext *c = aa->pushed;
    aa->pushed = c->next;
    c->next = nullptr;
    return c;
}

RtStatus RiAAContextSetDefaults(void) {
    RtAAState *aa = RiAAStateGet();
    if (!aa) return RI_NOT_STARTED;
    // Method 2 and the three values after it repeat row 2 of METHOD_LIMITS, so the state is
    // consistent even before an image start fills them from the table.
    aa->method = 2;
    aa->rectangleLimit1 = 1;
    aa->rectangleLimit2 = 6;
    aa->texelThreshold = 2;
    // The defaults for kinds 1, 2 and 5 pair ST method 5 with PP method 2, both analytic. Kind 6
    // takes the fixed methods and kind 7 the point methods. The first failure ends the setup with
    // the earlier slots filled; shAARecordCreate then destroys those.
    RtStatus st = makeDefault(aa, 1, true, 5, 2, nullptr);
    if (st) return st;
    RtAAContext *rays = nullptr;
    if ((st = makeDefault(aa, 2, false, 5, 2, &rays))) return st;
    // One context serves kinds 2, 3 and 4. Code that frees the slots must therefore clear
    // duplicates first, as destroyContexts does, or it would free this context three times.
    aa->contexts[3] = aa->contexts[4] = rays;
    aa->contexts[0] = nullptr;
    if ((st = makeDefault(aa, 5, true, 5, 2, nullptr))) return st;
    if ((st = makeDefault(aa, 6, true, 3, 3, nullptr))) return st;
    return makeDefault(aa, 7, true, 4, 4, nullptr);
}

// ---- Footprint queries ---------------------------------------------------------------

RtGenericReference *RiAAContextGetPPAreaPoly(RtAAContext *c, RtInt32 mode) {
    // A missing context, a disabled one and an empty slot all give null, so the caller cannot tell
    // them apart.
    if (!c || !c->enabled || !c->getPPAreaPoly) return nullptr;
    return ((RtAAPPPolyMethod)c->getPPAreaPoly)(c, mode);
}

RtStatus RiAAContextGetSPPCoordsPw(RtAAContext *c, RtInt32 *count, RtDouble **points) {
    // On this early return count and points are not written, so a caller must check the status
    // before reading them. The queries below behave the same way.
    if (!c || !c->enabled || !c->getSPPCoordsPw) return SH_AA_NO_SLOT;
    return ((RtAACoordsMethod)c->getSPPCoordsPw)(c, count, points);
}

RtStatus RiAAContextGetSPPCoordsP(RtAAContext *c, RtInt32 *count, RtDouble **points) {
    if (!c || !c->enabled || !c->getSPPCoordsP) return SH_AA_NO_SLOT;
    return ((RtAACoordsMethod)c->getSPPCoordsP)(c, count, points);
}

RtStatus RiAAContextGetSPPCoordsPwN(RtAAContext *c, RtInt32 *count, RtDouble **points, RtDouble **normals) {
    if (!c || !c->enabled || !c->getSPPCoordsPwN) return SH_AA_NO_SLOT;
    return ((RtAACoordsNMethod)c->getSPPCoordsPwN)(c, count, points, normals);
}

RtStatus RiAAContextGetSTAreaPoly(RtAAContext *c, RtInt32 mode, RtInt32 *count, RtDouble **points) {
    if (!c || !c->enabled || !c->getSTAreaPoly) return SH_AA_NO_SLOT;
    return ((RtAASTPolyMethod)c->getSTAreaPoly)(c, mode, count, points);
}

RtStatus RiAAContextGetDecomposedSTArea(RtAAContext *c, RtInt32 mode, RtDouble maxExtent, RtInt32 clamp,
                                        RtInt32 *count, RtDouble **rectangles) {
    if (!c || !c->enabled || !c->getDecomposedSTArea) return SH_AA_NO_SLOT;
    return ((RtAASTRectsMethod)c->getDecomposedSTArea)(c, mode, maxExtent, clamp, count, rectangles);
}

// ---- Event hand-offs ---------------------------------------------------------------------

RtStatus RiAAContextSetForScreenSample(RtAAContext *c, void *, const RtDouble rectangle[4]) {
    if (!c || !c->handleEvent || !rectangle) return 0;
    // The rectangle holds low and high per axis, and the handler gets the two extents: {10, 12, 5,
    // 6} becomes {2, 1}.
    RtDouble size[2] = {rectangle[1] - rectangle[0], rectangle[3] - rectangle[2]};
    ((RtAAEventMethod)c->handleEvent)(shState(), c, RI_EVENT_FRONT_SAMPLE_BEGIN, size, 2);
    return 0;
}

namespace {
// Tells one given context about a ray without opening a bracket: currentKind and the kind stack
// stay untouched, so no closing call is needed.
RtStatus rayHandOff(RtAAContext *c, RtShadingGlobals *g, RtDouble direction[3], RtNat32 event, RtInt32 kind) {
    if (!c || !c->handleEvent) return 0;
    // The pair lives on this stack frame, so a handler must copy what it wants to keep. Without
    // globals the second entry is null.
    void *data[2] = {direction, g ? g->E : nullptr};
    ((RtAAEventMethod)c->handleEvent)(shState(), c, event, data, kind);
    return 0;
}
} // namespace

RtStatus RiAAContextUpdateForReflectedRay(RtAAContext *c, RtShadingGlobals *g, RtDouble direction[3]) {
    return rayHandOff(c, g, direction, RI_EVENT_REFLECTED_RAY_BEGIN, 2);
}

RtStatus RiAAContextUpdateForRefractedRay(RtAAContext *c, RtShadingGlobals *g, RtDouble direction[3]) {
    return rayHandOff(c, g, direction, RI_EVENT_REFRACTED_RAY_BEGIN, 3);
}

RtStatus RiAAContextUpdateForUndefSecondaryRay(RtAAContext *c, RtShadingGlobals *g, RtDouble direction[3]) {
    return rayHandOff(c, g, direction, RI_EVENT_SECONDARY_RAY_BEGIN, 4);
}

RtStatus RiAAContextPReset(RtAAContext *c) {
    // Event 21 is not among those bound to the state's event handler; this direct call is what
    // brings it to the context.
    if (c && c->handleEvent) ((RtAAEventMethod)c->handleEvent)(shState(), c, 21, nullptr, 4);
    return 0;
}

// Not to be confused with RiAAContextStReset, whose name differs only in case: this one passes the
// event to a single context, the other is an event callback that clears the state's
// stFootprintValid.
RtStatus RiAAContextSTReset(RtAAContext *c) {
    if (c && c->handleEvent) ((RtAAEventMethod)c->handleEvent)(shState(), c, RI_EVENT_TEXTURE_SPACE_RESET, nullptr, 4);
    return 0;
}

// ---- Operations without effect ------------------------------------------------------------

RtStatus RiAAContextFilteringBegin(RtAAContext *) { return 0; }
// These calls do nothing but must stay defined, because the function table and the name table at
// the end refer to them.
RtStatus RiAAContextFilteringEnd(RtAAContext *) { return 0; }
RtStatus RiAAContextShadowBegin(RtAAContext *) { return 0; }
RtStatus RiAAContextShadowEnd(RtAAContext *) { return 0; }
RtStatus RiAAContextVertexShadeBegin(RtAAContext *) { return 0; }
RtStatus RiAAContextVertexShadeEnd(RtAAContext *) { return 0; }
RtStatus RiAAContextUpdateForFiltering(RtAAContext *) { return 0; }
RtStatus RiAAContextUpdateForShadowTest(RtAAContext *) { return 0; }
RtStatus RiAAContextPolygonInitialise(RtAAContext *) { return 0; }
RtStatus RiAAContextPwReset(RtAAContext *) { return 0; }
RtStatus RiAAContextScnReset(RtAAContext *) { return 0; }
RtStatus RiAAContextViewReset(RtAAContext *) { return 0; }

// ---- Image start and end -------------------------------------------------------------------

RtStatus RiAAContextInitThread(RtShadingState *s, RtNat32 event, void *data) {
    RtAAState *aa = stateOf(s);
    if (!aa) return 0;
    // The kind stack: the renderer's maximum ray depth plus 10 kinds.
    RtData depth{};
    // The default depth stands when the control cannot be read. The wide type keeps the addition
    // of 10 from overflowing for a depth near the 32-bit limit.
    int64_t rays = RI_AA_DEFAULT_RAY_DEPTH;
    // (Asked only when the renderers' module is there, so that its absence
    // is not reported as a failed control.)
    if (RiModuleIsInitialised(RI_ID_MODULE(CONTROL_MAX_RAY_DEPTH), 0) == 0 &&
        RiControlGet(CONTROL_MAX_RAY_DEPTH, &depth) == 0)
        rays = depth.u.n32;
    const int64_t capacity = rays + 10;
    RiDeallocate(aa->kindStack); // an image begun twice keeps one stack
    aa->kindStack = nullptr;
    aa->kindStackCapacity = 0;
    aa->kindStackDepth = 0;
    aa->refusedBrackets = 0;
    // Back to no current kind; a sample bracket opens only from 0, so a kind left over from an
    // earlier image would block the samples of this one.
    aa->currentKind = 0;
    RtStatus st = 0;
    // The capacity is stored as a signed 32-bit number, so a larger one is not allocated and ends
    // as SH_NO_MEMORY.
    if (capacity <= 0x7FFFFFFF)
        aa->kindStack = static_cast<RtInt32 *>(RiAllocate(static_cast<size_t>(capacity) * sizeof(RtInt32)));
    // A failed allocation does not end the setup. Capacity stays 0, push refuses each bracket, and
    // the status is returned with those of the contexts.
    if (aa->kindStack) aa->kindStackCapacity = static_cast<RtInt32>(capacity);
    else st = SH_NO_MEMORY;

    RtNat32 width = 0, height = 0;
    RtDouble aspect = 0;
    if (RtView view = RiViewGet(); view && RiViewGetResolution(view, &width, &height, &aspect) == 0) {
        // Half a pixel as a fraction of the image width: 1000 pixels give 0.0005. Without a view,
        // or with a zero resolution, the previous value stays and a division by zero is avoided.
        if (width) aa->halfPixelWidth = 0.5 / width;
        if (height) aa->halfPixelHeight = 0.5 / height;
    }
    if (aa->method >= 1 && aa->method <= 5 && aa->method != 3) {
        const Limits &l = METHOD_LIMITS[aa->method];
        aa->rectangleLimit1 = l.limit1;
        aa->rectangleLimit2 = l.limit2;
        aa->texelThreshold = l.threshold;
    }
    aa->stFootprintValid = 0;
    // A state that was switched off comes back on with each image start.
    aa->enabled = 1;
    // With no shadow record the light-evaluation queries return the receiving point's corners
    // without moving them onto an occluder.
    aa->shadowRecord = nullptr;
    // The eye ray through the screen centre.
    const auto *eye = static_cast<const RtDouble *>(shViewParam(s, 4));
    const auto *centre = static_cast<const RtDouble *>(shViewParam(s, 17));
    // The difference is not normalised, so its length is the distance from the eye to the screen
    // centre.
    if (eye && centre)
        for (int i = 0; i < 3; ++i) aa->eyeToScreenCentre[i] = centre[i] - eye[i];
    // The contexts are told last, so their handlers find the stack, pixel sizes and limits of this
    // image in place.
    return st | everyKind(s, aa, event, data);
}

RtStatus RiAAContextTermThread(RtShadingState *s, RtNat32 event, void *data) {
    RtAAState *aa = stateOf(s);
    if (!aa) return 0;
    // The contexts hear the end before the stack is freed, so their handlers can still look at it.
    const RtStatus st = everyKind(s, aa, event, data);
    RiDeallocate(aa->kindStack);
    aa->kindStack = nullptr;
    aa->kindStackCapacity = 0;
    aa->kindStackDepth = 0;
    aa->refusedBrackets = 0;
    return st;
}

// ---- Brackets ------------------------------------------------------------------------------------

RtStatus RiAAContextFrontSampleBegin(RtShadingState *s, RtNat32 event, void *data) {
    RtAAState *aa = stateOf(s);
    // A sample opens only when no kind is current, so a begin event inside an open sample, ray or
    // light bracket is ignored. The kind is tested before the push, so such an event leaves no
    // entry behind.
    if (!aa || aa->currentKind != 0 || !push(aa, false)) return 0;
    aa->currentKind = 1;
    aa->stFootprintValid = 0;
    if (event == RI_EVENT_ALPHA_RAY_BEGIN) {
        // Ordinary and alpha-ray samples share this callback. The flag records which one opened
        // the bracket so that only the matching end closes it. An alpha ray leaves the sample size
        // as it was.
        aa->alphaRaySample = 1;
        return 0;
    }
    aa->alphaRaySample = 0;
    if (const auto *size = static_cast<const RtDouble *>(data)) {
        // The event's size scales the half pixel: with 0.0005 for a 1000-pixel width and a size of
        // 0.5, the half width is 0.00025. Without data the previous size stays.
        aa->sampleHalfWidth = aa->halfPixelWidth * size[0];
        aa->sampleHalfHeight = aa->halfPixelHeight * size[1];
    }
    return 0;
}

RtStatus RiAAContextFrontSampleEnd(RtShadingState *s, RtNat32 event, void *) {
    RtAAState *aa = stateOf(s);
    if (!aa || aa->currentKind != 1) return 0;
    const bool alphaClose = event == RI_EVENT_ALPHA_RAY_END;
    // An end of the other sort is passed over: after an alpha-ray begin the flag is 1, so an
    // ordinary end does not match and the bracket stays open.
    if (alphaClose != (aa->alphaRaySample != 0)) return 0;
    // Uses popStack rather than pop, because the refusal count belongs to ray and light brackets.
    // Kind 1 being current shows that this sample's push succeeded.
    popStack(aa);
    return 0;
}

RtStatus RiAAContextBackSampleBegin(RtShadingState *s, RtNat32, void *) {
    RtAAState *aa = stateOf(s);
    if (!aa || aa->currentKind != 0) return 0;
    aa->stFootprintValid = 0;
    // The kind changes only when the push had room; otherwise it stays 0 and the end event finds
    // nothing to close.
    if (push(aa, false)) aa->currentKind = 1;
    return 0;
}

RtStatus RiAAContextBackSampleEnd(RtShadingState *s, RtNat32, void *) {
    RtAAState *aa = stateOf(s);
    if (aa && aa->currentKind == 1) popStack(aa);
    return 0;
}

RtStatus RiAAContextReflectedRayBegin(RtShadingState *s, RtNat32 event, void *data) {
    return rayBegin(s, event, data, RI_AA_KIND_REFLECTED);
}
RtStatus RiAAContextReflectedRayEnd(RtShadingState *s, RtNat32 event, void *data) {
    return rayEnd(s, event, data, RI_AA_KIND_REFLECTED);
}
RtStatus RiAAContextRefractedRayBegin(RtShadingState *s, RtNat32 event, void *data) {
    return rayBegin(s, event, data, RI_AA_KIND_REFRACTED);
}
RtStatus RiAAContextRefractedRayEnd(RtShadingState *s, RtNat32 event, void *data) {
    return rayEnd(s, event, data, RI_AA_KIND_REFRACTED);
}
RtStatus RiAAContextSecondaryRayBegin(RtShadingState *s, RtNat32 event, void *data) {
    return rayBegin(s, event, data, RI_AA_KIND_SECONDARY);
}
RtStatus RiAAContextSecondaryRayEnd(RtShadingState *s, RtNat32 event, void *data) {
    return rayEnd(s, event, data, RI_AA_KIND_SECONDARY);
}

RtStatus RiAAContextLightsBegin(RtShadingState *s, RtNat32 event, void *data) {
    RtAAState *aa = stateOf(s);
    // The push must come before the event: the kind-5 handler reads the top of the stack to find
    // the context that was current when the lights began. For lights evaluated directly in a
    // sample the top is 1, so it takes the context of slot 1. Unlike a ray bracket, this one keeps
    // stFootprintValid.
    if (!aa || !push(aa)) return 0;
    aa->currentKind = RI_AA_KIND_LIGHTS;
    callEvent(s, aa->contexts[RI_AA_KIND_LIGHTS], event, data, RI_AA_KIND_LIGHTS);
    return 0;
}

RtStatus RiAAContextLightsEnd(RtShadingState *s, RtNat32, void *) {
    // Only the kind is restored; no context is told that the lights have ended.
    if (RtAAState *aa = stateOf(s)) pop(aa);
    return 0;
}

RtStatus RiAAContextStReset(RtShadingState *s, RtNat32, void *) {
    if (RtAAState *aa = stateOf(s)) aa->stFootprintValid = 0;
    return 0;
}

// ---- Event handler registration ----------------------------------------------------------------

RtStatus RiAAEventHandlerRegister(void) {
    RtAAState *aa = RiAAStateGet();
    if (!aa) return RI_NOT_STARTED;
    // A state without a handler is not an error, there is simply nothing to register.
    if (!aa->handler) return 0;
    return RiEventHandlerRegister(aa->handler);
}

RtStatus RiAAEventHandlerUnregister(void) {
    RtAAState *aa = RiAAStateGet();
    if (!aa || !aa->handler) return 0;
    return RiEventHandlerUnregister(aa->handler);
}

// ---- Flag control and the s,t range slots ------------------------------------------------------

RtStatus RiShadingSetAntiAliasFlags(RtBitfield flags) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    // The comparison must come before the store, which overwrites the old word. Setting the same
    // flags again leaves the change count alone, yet the filters and slots are still installed
    // anew.
    if (flags != s->controls.aaFlags) RiShaderChangeCountIncrement(nullptr);
    s->controls.aaFlags = flags;
    return RiShadingApplyAntiAliasFlags();
}

RtBitfield RiShadingGetAntiAliasFlags(void) {
    RtShadingState *s = shState();
    return s ? s->controls.aaFlags : 0;
}

RtStatus RiShadingApplyAntiAliasFlags(void) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    RtStatus st = RiTextureFiltersInstall();
    // The filters are installed even without a state. shAARecordCreate stores the state before it
    // calls this function, so a new record has its range slots filled here.
    if (RtAAState *aa = s->tone.aa) shAAInstallRanges(aa, s->controls.aaFlags);
    return st;
}

RtStatus RiAASTRangeFromContext(RtShadingState *s, RtDouble range[4]) {
    RtAAContext *c = rangeContext(s);
    if (!c || !c->getDecomposedSTArea || !range) return SH_AA_NO_SLOT;
    RtInt32 count = 1;
    RtDouble *rects = nullptr;
    // Asks for the footprint as rectangles and uses just the first; a success status with no
    // rectangle is still answered with SH_AA_NO_SLOT below.
    const RtStatus st = ((RtAASTRectsMethod)c->getDecomposedSTArea)(c, 1, 0.45, 0, &count, &rects);
    if (st) return st;
    if (count < 1 || !rects) return SH_AA_NO_SLOT;
    std::memcpy(range, rects, 4 * sizeof(RtDouble));
    return 0;
}

RtStatus RiAASTRangeExtendedFromContext(RtShadingState *s, RtDouble range[4], RtDouble diagonal[4]) {
    RtAAContext *c = rangeContext(s);
    if (!c || !c->getSTAreaPoly || !range || !diagonal) return SH_AA_NO_SLOT;
    RtInt32 count = 0;
    RtDouble *points = nullptr;
    const RtStatus st = ((RtAASTPolyMethod)c->getSTAreaPoly)(c, 3, &count, &points);
    if (st) return st;
    if (count < 1 || !points) return SH_AA_NO_SLOT;
    Extremes e;
    // Points are three doubles apart and the third is not used: point 2 is read from entries 6 and
    // 7.
    for (RtInt32 i = 0; i < count; ++i) e.add(points[3 * i], points[3 * i + 1]);
    std::memcpy(range, e.range, sizeof e.range);
    std::memcpy(diagonal, e.diagonal, sizeof e.diagonal);
    return 0;
}

RtStatus RiAASTRangeFromPixel(RtShadingState *, RtDouble range[4]) {
    if (!range) return SH_AA_NO_SLOT;
    Extremes e;
    bool built = false;
    // No pixel polygon and a polygon that could not be built give the same answer here. The
    // diagonal bounds are gathered too but not returned.
    if (!pixelPolygonST(&built, [&e](RtDouble sv, RtDouble tv) { e.add(sv, tv); }) || !built) return SH_AA_NO_SLOT;
    std::memcpy(range, e.range, sizeof e.range);
    return 0;
}

RtStatus RiAASTRangeExtendedFromPixel(RtShadingState *, RtDouble range[4], RtDouble diagonal[4]) {
    if (!range || !diagonal) return SH_AA_NO_SLOT;
    Extremes e;
    bool built = false;
    if (!pixelPolygonST(&built, [&e](RtDouble sv, RtDouble tv) { e.add(sv, tv); })) return SH_AA_NO_SLOT;
    // A pixel polygon exists but its shade contexts could not be made, which is reported with a
    // different code from having no polygon at all.
    if (!built) return 2;
    std::memcpy(range, e.range, sizeof e.range);
    std::memcpy(diagonal, e.diagonal, sizeof e.diagonal);
    return 0;
}

} // extern "C"

// Chooses for each of four slots whether s,t ranges come from the current context or from the
// pixel polygon. The order of bits is the slot order: with only RI_AA_FLAG_ST_SCREEN set, slot 1
// uses the context and slots 0, 2 and 3 the pixel. All slots are rewritten each time, so clearing
// a flag takes effect too.
void shAAInstallRanges(RtAAState *aa, RtBitfield flags) {
    const RtBitfield bits[4] = {RI_AA_FLAG_ST_SAMPLE_TYPE5, RI_AA_FLAG_ST_SCREEN, RI_AA_FLAG_ST_LIGHTS,
                                RI_AA_FLAG_ST_BAKE_PATCH};
    for (int i = 0; i < 4; ++i) {
        const bool fromContext = (flags & bits[i]) != 0;
        // Both functions are stored as the untyped RtFunc and must keep the same parameters, which
        // is why the pixel versions take a shading state they do not use.
        aa->stRange[i] = fromContext ? (RtFunc)RiAASTRangeFromContext : (RtFunc)RiAASTRangeFromPixel;
        aa->stRangeExtended[i] =
            fromContext ? (RtFunc)RiAASTRangeExtendedFromContext : (RtFunc)RiAASTRangeExtendedFromPixel;
    }
}

// ---- Function table and names -----------------------------------------------------------------------

#define F(f) ((RtFunc)(f))
// Pairs numeric ids with functions and ends at the entry with id 0. The cast hides each function's
// type, so a changed signature is not caught by the compiler here.
const ShFunction shAntiAliasFunctions[] = {
    {0x5068Du, F(RiAAContextViewReset)},
    {0x5068Eu, F(RiAAContextScnReset)},
    {0x5068Fu, F(RiAAContextStReset)},
    {0x50690u, F(RiAAContextPolygonInitialise)},
    {0x50691u, F(RiAAContextVertexShadeEnd)},
    {0x50692u, F(RiAAContextVertexShadeBegin)},
    {0x50693u, F(RiAAContextTermThread)},
    {0x50694u, F(RiAAContextInitThread)},
    {0x50695u, F(RiAAContextFilteringEnd)},
    {0x50696u, F(RiAAContextFilteringBegin)},
    {0x50697u, F(RiAAContextSecondaryRayEnd)},
    {0x50698u, F(RiAAContextSecondaryRayBegin)},
    {0x50699u, F(RiAAContextRefractedRayEnd)},
    {0x5069Au, F(RiAAContextRefractedRayBegin)},
    {0x5069Bu, F(RiAAContextReflectedRayEnd)},
    {0x5069Cu, F(RiAAContextReflectedRayBegin)},
    {0x5069Du, F(RiAAContextShadowEnd)},
    {0x5069Eu, F(RiAAContextShadowBegin)},
    {0x5069Fu, F(RiAAContextLightsEnd)},
    {0x506A0u, F(RiAAContextLightsBegin)},
    {0x506A1u, F(RiAAContextBackSampleEnd)},
    {0x506A2u, F(RiAAContextBackSampleBegin)},
    {0x506A3u, F(RiAAContextFrontSampleEnd)},
    {0x506A4u, F(RiAAContextFrontSampleBegin)},
    {0x506A5u, F(RiAAContextGetSPPCoordsPwN)},
    {0x506A6u, F(RiAAContextGetSPPCoordsPw)},
    {0x506A7u, F(RiAAContextGetSPPCoordsP)},
    {0x506A8u, F(RiAAContextGetDecomposedSTArea)},
    {0x506A9u, F(RiAAContextGetPPAreaPoly)},
    {0x506AAu, F(RiAAContextGetSTAreaPoly)},
    {0x506ABu, F(RiAAContextPwReset)},
    {0x506ACu, F(RiAAContextPReset)},
    {0x506ADu, F(RiAAContextUpdateForFiltering)},
    {0x506AEu, F(RiAAContextUpdateForUndefSecondaryRay)},
    {0x506AFu, F(RiAAContextUpdateForRefractedRay)},
    {0x506B0u, F(RiAAContextUpdateForReflectedRay)},
    {0x506B1u, F(RiAAContextUpdateForShadowTest)},
    {0x506B2u, F(RiAAContextSetForScreenSample)},
    {0x506B3u, F(RiAAContextPop)},
    {0x506B4u, F(RiAAContextPush)},
    {0x506B5u, F(RiAAContextGetEnabled)},
    {0x506B6u, F(RiAAContextSetEnabled)},
    {0x506B7u, F(RiAAContextSet)},
    {0x506B8u, F(RiAAContextGet)},
    {0x506B9u, F(RiAAContextSetDefaults)},
    {0x506BAu, F(RiAAContextGetShadingContext)},
    {0x506BBu, F(RiAAContextSetShadingContext)},
    {0x506BCu, F(RiAAContextSetSoftness)},
    {0x506BDu, F(RiAAContextSTSetArg)},
    {0x506BEu, F(RiAAContextPPSetArg)},
    {0x506BFu, F(RiAAContextSTGetArg)},
    {0x506C0u, F(RiAAContextPPGetArg)},
    {0x506C1u, F(RiAAContextSTConfigure)},
    {0x506C2u, F(RiAAContextPPConfigure)},
    {0x506C3u, F(RiAAContextCopy)},
    {0x506C4u, F(RiAAContextDestroy)},
    {0x506C5u, F(RiAAContextCreate)},
    {0, nullptr},
};
#undef F

// Binds the functions by name and ends at the null pair. It holds the functions of the id table
// plus RiAAContextGetFromShading and RiAAContextSTReset, which have no id there.
const vmstub::Binding shAntiAliasNames[] = {
    VMSTUB_BIND(RiAAContextBackSampleBegin),
    VMSTUB_BIND(RiAAContextBackSampleEnd),
    VMSTUB_BIND(RiAAContextCopy),
    VMSTUB_BIND(RiAAContextCreate),
    VMSTUB_BIND(RiAAContextDestroy),
    VMSTUB_BIND(RiAAContextFilteringBegin),
    VMSTUB_BIND(RiAAContextFilteringEnd),
    VMSTUB_BIND(RiAAContextFrontSampleBegin),
    VMSTUB_BIND(RiAAContextFrontSampleEnd),
    VMSTUB_BIND(RiAAContextGet),
    VMSTUB_BIND(RiAAContextGetDecomposedSTArea),
    VMSTUB_BIND(RiAAContextGetEnabled),
    VMSTUB_BIND(RiAAContextGetFromShading),
    VMSTUB_BIND(RiAAContextGetPPAreaPoly),
    VMSTUB_BIND(RiAAContextGetSPPCoordsP),
    VMSTUB_BIND(RiAAContextGetSPPCoordsPw),
    VMSTUB_BIND(RiAAContextGetSPPCoordsPwN),
    VMSTUB_BIND(RiAAContextGetSTAreaPoly),
    VMSTUB_BIND(RiAAContextGetShadingContext),
    VMSTUB_BIND(RiAAContextInitThread),
    VMSTUB_BIND(RiAAContextLightsBegin),
    VMSTUB_BIND(RiAAContextLightsEnd),
    VMSTUB_BIND(RiAAContextPPConfigure),
    VMSTUB_BIND(RiAAContextPPGetArg),
    VMSTUB_BIND(RiAAContextPPSetArg),
    VMSTUB_BIND(RiAAContextPReset),
    VMSTUB_BIND(RiAAContextPolygonInitialise),
    VMSTUB_BIND(RiAAContextPop),
    VMSTUB_BIND(RiAAContextPush),
    VMSTUB_BIND(RiAAContextPwReset),
    VMSTUB_BIND(RiAAContextReflectedRayBegin),
    VMSTUB_BIND(RiAAContextReflectedRayEnd),
    VMSTUB_BIND(RiAAContextRefractedRayBegin),
    VMSTUB_BIND(RiAAContextRefractedRayEnd),
    VMSTUB_BIND(RiAAContextSTConfigure),
    VMSTUB_BIND(RiAAContextSTGetArg),
    VMSTUB_BIND(RiAAContextSTReset),
    VMSTUB_BIND(RiAAContextSTSetArg),
    VMSTUB_BIND(RiAAContextScnReset),
    VMSTUB_BIND(RiAAContextSecondaryRayBegin),
    VMSTUB_BIND(RiAAContextSecondaryRayEnd),
    VMSTUB_BIND(RiAAContextSet),
    VMSTUB_BIND(RiAAContextSetDefaults),
    VMSTUB_BIND(RiAAContextSetEnabled),
    VMSTUB_BIND(RiAAContextSetForScreenSample),
    VMSTUB_BIND(RiAAContextSetShadingContext),
    VMSTUB_BIND(RiAAContextSetSoftness),
    VMSTUB_BIND(RiAAContextShadowBegin),
    VMSTUB_BIND(RiAAContextShadowEnd),
    VMSTUB_BIND(RiAAContextStReset),
    VMSTUB_BIND(RiAAContextTermThread),
    VMSTUB_BIND(RiAAContextUpdateForFiltering),
    VMSTUB_BIND(RiAAContextUpdateForReflectedRay),
    VMSTUB_BIND(RiAAContextUpdateForRefractedRay),
    VMSTUB_BIND(RiAAContextUpdateForShadowTest),
    VMSTUB_BIND(RiAAContextUpdateForUndefSecondaryRay),
    VMSTUB_BIND(RiAAContextVertexShadeBegin),
    VMSTUB_BIND(RiAAContextVertexShadeEnd),
    VMSTUB_BIND(RiAAContextViewReset),
    {nullptr, nullptr},
};
