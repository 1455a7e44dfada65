// matcompare.cpp - material comparison: the whole comparison, the bits of
// the shader classes that differ, and the reflectance probe that runs both
// reflectance shaders once at a fixed point with the lights and the ray
// tracer replaced by recorders and compares what they did.
#include <cmath>
#include <cstring>

#include "rishader/shadint.h"

namespace {

// Answers how two materials differ, either by comparing their shaders and stored values or by
// running their reflectance shaders and noting what they ask for. RiMaterialCompare picks the path
// from the mode. The probe path swaps the ray tracer and the illumination method of the shading
// state for recorders, runs the first shader with recordIndex 1 and the second with 2, and turns
// the two records into a list. The hooks and the environment are put back before it returns. The
// list lives in a buffer of the shading state, so the next probe overwrites it.
constexpr RtStatus UNKNOWN_MODE = 0x40000012u;
constexpr RtStatus NO_COPY_METHOD = 0x40000022u;
constexpr RtStatus PROBE_NO_MEMORY = RI_ERR_ALLOC;
// Differences below this count as equal; one of exactly this size already counts as different.
constexpr RtDouble TOLERANCE = 0.0001;
constexpr RtNat32 LIST_END = 0x50000u;
constexpr RtNat32 LIST_WORDS = 14;

// The ray events a probe silences: reflected and refracted begin and end.
constexpr RtNat32 RAY_EVENTS[4] = {RI_EVENT_REFLECTED_RAY_BEGIN, RI_EVENT_REFLECTED_RAY_END,
                                   RI_EVENT_REFRACTED_RAY_BEGIN, RI_EVENT_REFRACTED_RAY_END};

// Where a record keeps the value and the direction of ray kinds 0 (general),
// 1 (reflected) and 2 (refracted).
constexpr int VALUE_SLOT[3] = {2, 0, 1};
// The two tables differ: a reflected ray, kind 1, has its value in slot 0 but its direction in
// slot 1. The recorder and the comparison must index through the same table.
constexpr int DIRECTION_SLOT[3] = {2, 1, 0};

// The hook is stored as a generic RtFunc, so the cast hides any mismatch: rayRecorder must keep
// exactly this signature.
typedef RtStatus (*RayTraceHook)(RtDouble *colour, RtInt32 kind, const RtDouble *point, const RtDouble *direction,
                                 RtDouble value);

void answerEnum(RtData *answer, RtNat32 value) { *answer = shDataNumber(RI_TYPE_ENUM, value); }

// ---- Shader slots --------------------------------------------------------------------

// Whether two optional shaders are alike: neither set, or both set and
// equal by argument values. False with the failure of the comparison.
bool alike(RtShader *x, RtShader *y, RtStatus *st) {
    *st = 0;
    if (!x && !y) return true;
    if (!x || !y) return false;
    // Starts as different, so a comparison that leaves the answer unwritten is not taken for
    // equality.
    RtInt32 differ = 1;
    *st = RiShaderCompare(x, y, &differ, nullptr);
    return !RI_STATUS_FAILED(*st) && differ == 0;
}

// Starts from RI_COMPARE_BITS_ALL and clears the bit of every slot whose shaders are alike, so
// what remains names the differing classes. Two null materials give 0 and a single null one gives
// the full set, both with status 0. A failed comparison ends the walk with its own bit and those
// of the slots not yet visited still set.
RtStatus classBits(RtMaterial *a, RtMaterial *b, RtBitfield *bits) {
    *bits = RI_COMPARE_BITS_ALL;
    if (!a && !b) *bits = 0;
    if (!a || !b) return 0;
    struct Slot {
        RtShaderClass code; // 0: the texture-space shader
        RtBitfield bit;
    };
    const Slot walk[] = {{RI_SHADER_CLASS_COLOUR, RI_COMPARE_BIT_COLOUR},
                         {RI_SHADER_CLASS_TRANSPARENCY, RI_COMPARE_BIT_TRANSPARENCY},
                         {RI_SHADER_CLASS_DISPLACEMENT, RI_COMPARE_BIT_DISPLACEMENT},
                         {RI_SHADER_CLASS_REFLECTANCE, RI_COMPARE_BIT_REFLECTANCE},
                         {0, RI_COMPARE_BIT_TEXTURE_SPACE}};
    for (const Slot &w : walk) {
        RtShader *x = w.code ? RiMaterialGetShader(a, w.code) : RiMaterialGetTextureSpace(a);
        RtShader *y = w.code ? RiMaterialGetShader(b, w.code) : RiMaterialGetTextureSpace(b);
        RtStatus st = 0;
        if (alike(x, y, &st)) *bits &= ~w.bit;
        if (RI_STATUS_FAILED(st)) return st;
    }
    return 0;
}

// Flags must match exactly, while the colour is judged by the length of the difference vector:
// three channels that are each off by 0.00006 give about 0.000104 and count as different, though
// no single channel reaches the tolerance.
bool sameValues(const RtMaterial *a, const RtMaterial *b) {
    if (a->transparent != b->transparent || a->displacementEnabled != b->displacementEnabled ||
        a->transmits != b->transmits || a->reflectanceFlag != b->reflectanceFlag ||
        a->hasTextureSpace != b->hasTextureSpace || a->needsTextureSpace != b->needsTextureSpace ||
        a->usesRayTracing != b->usesRayTracing)
        return false;
    RtDouble d2 = 0;
    for (int i = 0; i < 3; ++i) d2 += (a->averageColour[i] - b->averageColour[i]) * (a->averageColour[i] - b->averageColour[i]);
    if (std::sqrt(d2) >= TOLERANCE) return false;
    return std::fabs(a->transmission - b->transmission) < TOLERANCE && std::fabs(a->diffuse - b->diffuse) < TOLERANCE;
}

// A comparison that fails counts as a difference here, because alike then returns false and the
// status is dropped.
bool sameOverrides(RtMaterial *a, RtMaterial *b) {
    const RtShaderClass slots[] = {RI_SHADER_CLASS_ALL, RI_SHADER_CLASS_COLOUR, RI_SHADER_CLASS_DISPLACEMENT,
                                   RI_SHADER_CLASS_REFLECTANCE, RI_SHADER_CLASS_TRANSPARENCY};
    for (RtShaderClass c : slots) {
        RtStatus st = 0;
        if (!alike(RiMaterialGetOverrideShader(a, c), RiMaterialGetOverrideShader(b, c), &st)) return false;
    }
    return true;
}

// The shader bits decide first; stored values and override shaders are looked at only when no bit
// is left. Two null materials are equal, and a null one differs from a real one.
RtStatus compareWhole(RtMaterial *a, RtMaterial *b, RtData *answer) {
    if (!a || !b) {
        answerEnum(answer, a == b ? RI_COMPARE_EQUAL : RI_COMPARE_DIFFERENT);
        return 0;
    }
    RtBitfield bits = 0;
    const RtStatus st = classBits(a, b, &bits);
    if (bits) {
        answerEnum(answer, RI_COMPARE_DIFFERENT);
        return st;
    }
    if (RI_STATUS_FAILED(st)) {
        answerEnum(answer, RI_COMPARE_UNDETERMINED);
        return st;
    }
    answerEnum(answer, sameValues(a, b) && sameOverrides(a, b) ? RI_COMPARE_EQUAL : RI_COMPARE_DIFFERENT);
    return 0;
}

// ---- The probe ---------------------------------------------------------------------------

ShReflectRecord *currentRecord(RtShadingState *s) {
    // recordIndex is 1 or 2 while a shader runs and 0 outside the runs. Index 1 gives records[0];
    // any other situation gives null, which the recorders take as nothing to record.
    const RtInt32 i = s->reflect.recordIndex;
    return s->reflect.records && (i == 1 || i == 2) ? &s->reflect.records[i - 1] : nullptr;
}

// Stands in for the illumination method: records the class and a copy of its
// data, and answers black.
RtStatus termRecorder(RtShadingState *s, RtReflectanceClass *cls, RtDouble colour[3]) {
    // Black is written before the checks, so the caller has a defined colour even when the call is
    // refused.
    if (colour) colour[0] = colour[1] = colour[2] = 0;
    if (!cls) return SH_REFUSED;
    auto copy = (RtReflectanceCopyData)cls->methods[RI_REFLECTANCE_METHOD_COPY_DATA];
    if (!copy) return NO_COPY_METHOD;
    ShReflectRecord *r = currentRecord(s);
    if (!r) return 0;
    ++r->termCount;
    // Classes beyond the module's own are counted but not kept.
    if (cls->id >= SH_REFLECT_RECORDED_CLASSES) return 0;
    // The mark is set before the copy, so a class counts as evaluated even if copying its data
    // fails.
    r->classMark[cls->id] = 1;
    // A class evaluated again keeps the copy of its last evaluation.
    if (void *old = r->classData[cls->id]) {
        if (auto release = (RtReflectanceFreeData)cls->methods[RI_REFLECTANCE_METHOD_FREE_DATA]) release(cls, old);
        // Cleared at once, so that a failing copy below cannot leave a released pointer for
        // releaseCopies to release again.
        r->classData[cls->id] = nullptr;
    }
    return copy(cls, &r->classData[cls->id]);
}

// Stands in for the ray tracer: records the kind, direction and value.
RtStatus rayRecorder(RtDouble *colour, RtInt32 kind, const RtDouble *, const RtDouble *direction, RtDouble value) {
    if (colour) colour[0] = colour[1] = colour[2] = 0;
    // The hook is handed no shading state, so the current one is fetched here to find the record.
    RtShadingState *s = shState();
    ShReflectRecord *r = s ? currentRecord(s) : nullptr;
    // Kinds outside the record's range are answered black and leave no trace. Of the kinds inside
    // it, only 0 to 2 keep a value and a direction; the higher ones are just marked.
    if (!r || kind < 0 || kind >= (RtInt32)SH_REFLECT_RAY_KINDS) return 0;
    r->rayMark[kind] = 1;
    if (kind <= 2) {
        r->rayValue[VALUE_SLOT[kind]] = value;
        if (direction) std::memcpy(r->rayDirection[DIRECTION_SLOT[kind]], direction, 3 * sizeof(RtDouble));
    }
    return 0;
}

RtStatus silentCallBack(RtShadingState *, RtNat32, void *) { return 0; }

// The ray-event callbacks of the registered handlers, saved while a probe
// silences them.
struct SilencedEvents {
    RtEventHandler **handlers = nullptr;
    RtEventCallBack (*saved)[4] = nullptr;
    RtNat32 count = 0;   // handlers whose callbacks were saved
    RtNat32 changed = 0; // callbacks changed in the last handler
};

// Collects the registered handlers into an array, then swaps the four ray callbacks of each for
// silentCallBack and saves the old ones. On failure the arrays stay allocated, so the caller must
// run restore whatever the outcome.
RtStatus silence(SilencedEvents &e) {
    RtNat32 n = 0;
    for (RtEventHandler *h = RiEventHandlerGetFirst(); h; h = h->nextRegistered) ++n;
    if (!n) return 0;
    e.handlers = static_cast<RtEventHandler **>(RiAllocate(n * sizeof(RtEventHandler *)));
    e.saved = static_cast<RtEventCallBack(*)[4]>(RiAllocate(n * sizeof *e.saved));
    // count is still 0 here, so restore puts no callback back and only gives up the arrays.
    if (!e.handlers || !e.saved) return PROBE_NO_MEMORY;
    // The registered list runs newest first: fill it backwards.
    RtNat32 i = n;
    // With three handlers the newest lands in handlers[2] and the oldest in handlers[0].
    for (RtEventHandler *h = RiEventHandlerGetFirst(); h; h = h->nextRegistered) e.handlers[--i] = h;
    for (RtNat32 k = 0; k < n; ++k) {
        // Progress is noted as it happens. A failure at j = 2 of the second handler leaves count 2
        // and changed 2, and restore then puts back four callbacks of the first handler and two of
        // the second.
        e.count = k + 1;
        e.changed = 0;
        for (int j = 0; j < 4; ++j) {
            e.saved[k][j] = RiEventHandlerCallBackGet(e.handlers[k], RAY_EVENTS[j]);
            const RtStatus st = RiEventHandlerCallBackSet(e.handlers[k], RAY_EVENTS[j], silentCallBack);
            if (st) return st;
            e.changed = j + 1;
        }
    }
    return 0;
}

// Only the last counted handler can be partly changed, so those before it get all four callbacks
// back. The first nonzero status ends the loops, but the arrays are given up and the record
// emptied in either case.
RtStatus restore(SilencedEvents &e) {
    RtStatus st = 0;
    for (RtNat32 k = 0; k < e.count && !st; ++k) {
        const RtNat32 changed = k + 1 == e.count ? e.changed : 4;
        for (RtNat32 j = 0; j < changed && !st; ++j) st = RiEventHandlerCallBackSet(e.handlers[k], RAY_EVENTS[j], e.saved[k][j]);
    }
    RiDeallocate(e.handlers);
    RiDeallocate(e.saved);
    e = SilencedEvents{};
    return st;
}

// Fixes the point that both shaders see: the origin with its normals along +z, and a unitI that
// comes down on the surface at 45 degrees, its dot product with up being -0.707106781. N and Pw
// are tested first because they are pointers that may be null.
void syntheticPoint(RtShadingGlobals *g) {
    static const RtDouble up[3] = {0, 0, 1}, origin[3] = {0, 0, 0};
    static const RtDouble unitI[3] = {0.707106781, 0, -0.707106781}, E[3] = {0.707106781, 0, 0.707106781};
    if (g->N) std::memcpy(g->N, up, sizeof up);
    std::memcpy(g->Ng, up, sizeof up);
    if (g->Pw) std::memcpy(g->Pw, origin, sizeof origin);
    g->s = 0.173;
    g->t = 0.317;
    std::memcpy(g->unitI, unitI, sizeof unitI);
    std::memcpy(g->E, E, sizeof E);
}

// Appends a value to the list answer (13 entries at most).
struct ListAnswer {
    RtNat32 *words;
    RtNat32 n = 0;
    explicit ListAnswer(RtNat32 *buffer) : words(buffer) { std::memset(words, 0, LIST_WORDS * sizeof(RtNat32)); }
    void add(RtNat32 v) {
        // The last word is held back for the terminator: with 14 words n stops at 13, and write
        // still has words[13] for LIST_END. Values beyond that are dropped.
        if (n < LIST_WORDS - 1) words[n++] = v;
    }
    void write(RtData *answer) {
        // An empty list is therefore just LIST_END in words[0].
        words[n] = LIST_END;
        *answer = RtData{};
        answer->type = RI_COMPARE_LIST_TYPE;
        answer->u.ptr = words;
    }
};

// Meant for kinds that both shaders traced. Kinds 0 to 2 differ when their directions lie at least
// TOLERANCE apart, as (0, 0, 1) and (0, 0.001, 1) do. Kind 3 has no direction in the record, so
// the opacity of the materials is compared instead, and higher kinds are never reported as
// changed.
bool raysDiffer(const ShReflectRecord &r1, const ShReflectRecord &r2, RtNat32 kind, RtMaterial *a, RtMaterial *b) {
    if (kind <= 2) {
        const RtDouble *x = r1.rayDirection[DIRECTION_SLOT[kind]], *y = r2.rayDirection[DIRECTION_SLOT[kind]];
        const RtDouble dx = x[0] - y[0], dy = x[1] - y[1], dz = x[2] - y[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz) >= TOLERANCE;
    }
    if (kind == 3) return RiMaterialIsOpaque(a) != RiMaterialIsOpaque(b);
    return false;
}

// Works from what the two runs left in the records, so it must come before releaseCopies gives up
// the class data. Class ids and ray kinds are listed in ascending order. A failing compare ends
// the walk, and the list found so far is still written.
RtStatus analyse(RtShadingState *s, RtMaterial *a, RtMaterial *b, RtEnum mode, RtData *answer) {
    const ShReflectRecord &r1 = s->reflect.records[0], &r2 = s->reflect.records[1];
    ListAnswer list(s->reflect.listBuffer);
    RtStatus st = 0;
    switch (mode) {
    case RI_COMPARE_TERMS_ONLY_SECOND:
    case RI_COMPARE_TERMS_ONLY_FIRST: {
        const bool second = mode == RI_COMPARE_TERMS_ONLY_SECOND;
        for (RtNat32 id = 0; id < SH_REFLECT_RECORDED_CLASSES; ++id)
            if ((second ? r2.classMark[id] && !r1.classMark[id] : r1.classMark[id] && !r2.classMark[id])) list.add(id);
        break;
    }
    case RI_COMPARE_TERMS_BOTH_DIFFERENT:
    case RI_COMPARE_TERMS_FIRST_CHANGED: {
        const bool firstChanged = mode == RI_COMPARE_TERMS_FIRST_CHANGED;
        for (RtNat32 id = 0; id < SH_REFLECT_RECORDED_CLASSES; ++id) {
            if (!r1.classMark[id]) continue;
            // With no data from the second shader there is nothing to compare: the class is listed
            // in the first-changed mode and skipped in the both-different mode.
            if (!r2.classMark[id]) {
                if (firstChanged) list.add(id);
                continue;
            }
            RtReflectanceClass *cls = shReflectClassAt(s, id);
            auto compare = cls ? (RtReflectanceCompareData)cls->methods[RI_REFLECTANCE_METHOD_COMPARE_DATA] : nullptr;
            if (!compare) continue;
            RtInt32 differ = 0;
            st = compare(cls, r1.classData[id], r2.classData[id], &differ);
            if (RI_STATUS_FAILED(st)) break;
            if (differ) list.add(id);
        }
        break;
    }
    case RI_COMPARE_RAYS_ONLY_SECOND:
    case RI_COMPARE_RAYS_ONLY_FIRST: {
        const bool second = mode == RI_COMPARE_RAYS_ONLY_SECOND;
        for (RtNat32 k = 0; k < SH_REFLECT_RAY_KINDS; ++k)
            if ((second ? r2.rayMark[k] && !r1.rayMark[k] : r1.rayMark[k] && !r2.rayMark[k])) list.add(k);
        break;
    }
    default: { // the rays traced by both, differently (or, first changed, by the first only)
        const bool firstChanged = mode == RI_COMPARE_RAYS_FIRST_CHANGED;
        for (RtNat32 k = 0; k < SH_REFLECT_RAY_KINDS; ++k) {
            if (!r1.rayMark[k]) continue;
            if (!r2.rayMark[k] ? firstChanged : raysDiffer(r1, r2, k, a, b)) list.add(k);
        }
        break;
    }
    }
    list.write(answer);
    return st;
}

// Goes by the marks, since a class without one holds no copy. Records that were zeroed but never
// filled, as after a failed shader reset, pass through untouched.
void releaseCopies(RtShadingState *s) {
    for (int i = 0; i < 2; ++i) {
        ShReflectRecord &r = s->reflect.records[i];
        for (RtNat32 id = 0; id < SH_REFLECT_RECORDED_CLASSES; ++id) {
            if (!r.classMark[id]) continue;
            RtReflectanceClass *cls = shReflectClassAt(s, id);
            auto release = cls ? (RtReflectanceFreeData)cls->methods[RI_REFLECTANCE_METHOD_FREE_DATA] : nullptr;
            if (release && r.classData[id]) release(cls, r.classData[id]);
            r.classData[id] = nullptr;
        }
    }
}

// Once the environment is pushed, every outcome runs to the shared end of the function, where the
// hooks, the environment and the copied data are dealt with. A new failure in between must set st
// and fall through, not return early.
RtStatus probe(RtShadingState *s, RtMaterial *a, RtMaterial *b, RtEnum mode, RtData *answer) {
    if (!s->reflect.listBuffer || !s->reflect.records) return SH_REFUSED;
    if (!a || !b) {
        // With a material missing there is nothing to run, so the answer is an empty list and
        // success.
        ListAnswer(s->reflect.listBuffer).write(answer);
        return 0;
    }
    RtStatus st = RiShaderPushEnvironment();
    if (RI_STATUS_FAILED(st)) return st;
    // Stale marks would be reported as terms or rays, and stale pointers would be released by
    // releaseCopies, so both records start from zero.
    std::memset((void *)s->reflect.records, 0, 2 * sizeof(ShReflectRecord));
    const RtFunc savedHook = s->hooks.rayTrace;
    const ShIlluminationMethod savedMethod = s->reflect.illuminate;
    RtShader *first = RiMaterialGetShader(a, RI_SHADER_CLASS_REFLECTANCE);
    RtShader *second = RiMaterialGetShader(b, RI_SHADER_CLASS_REFLECTANCE);
    const RtStatus resetA = RiShaderReset(first), resetB = RiShaderReset(second);
    st = 0;
    if (RI_STATUS_FAILED(resetA) || RI_STATUS_FAILED(resetB)) {
        st = resetA | resetB;
    } else {
        SilencedEvents events;
        st = silence(events);
        if (!RI_STATUS_FAILED(st)) {
            s->hooks.rayTrace = (RtFunc)(RayTraceHook)rayRecorder;
            s->reflect.illuminate = termRecorder;
            // The reset comes before the fixed point is written, as the other order could lose the
            // point.
            RiShaderGlobalsReset();
            if (RtShadingGlobals *g = RiShaderGetGlobals()) syntheticPoint(g);
            s->reflect.recordIndex = 1;
            RiShaderExecute(first);
            s->reflect.recordIndex = 2;
            RiShaderExecute(second);
            // Back to 0, so that a term or ray evaluated from here on is not added to the second
            // record.
            s->reflect.recordIndex = 0;
            st = analyse(s, a, b, mode, answer);
        }
        // Runs even when silence failed, because some callbacks may already be swapped and the
        // arrays may be allocated.
        st |= restore(events);
    }
    s->reflect.illuminate = savedMethod;
    s->hooks.rayTrace = savedHook;
    RiShaderPopEnvironment();
    releaseCopies(s);
    return st;
}

} // namespace

// Mode 0 means the whole comparison. The type of the answer follows the mode: an enum for a whole
// comparison, a bitfield for the class bits, a list for the probe modes, and a null generic
// pointer together with UNKNOWN_MODE for the rest.
extern "C" RtStatus RiMaterialCompare(RtMaterial *a, RtMaterial *b, RtEnum mode, RtData *answer) {
    if (!answer) return SH_REFUSED;
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    if (mode == 0) mode = RI_COMPARE_WHOLE;
    switch (mode) {
    case RI_COMPARE_WHOLE:
    case RI_COMPARE_WHOLE_ALT: return compareWhole(a, b, answer);
    case RI_COMPARE_CLASS_BITS: {
        RtBitfield bits = 0;
        const RtStatus st = classBits(a, b, &bits);
        *answer = RtData{};
        answer->type = RI_TYPE_BITFIELD;
        answer->u.n32 = bits;
        return st;
    }
    default:
        // The range test relies on the probe modes filling the values between these two; analyse
        // handles any it has no case for as a comparison of rays.
        if (mode >= RI_COMPARE_TERMS_ONLY_SECOND && mode <= RI_COMPARE_RAYS_FIRST_CHANGED)
            return probe(s, a, b, mode, answer);
        *answer = RtData{};
        answer->type = RI_TYPE_GENERICPTR;
        answer->u.ptr = nullptr;
        return UNKNOWN_MODE;
    }
}
