// shader.cpp - the compiled filter shader "generic filter": it builds a
// pulse generator, a map test and a reconstruction filter from its
// arguments when the instance is updated, and on every shade runs the
// filter over the pixel's coverage polygon, falling back to an ordinary
// shader when the pixel cannot be supersampled.
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rishadexec.h"
#include "quarn/ritexmisc.h"
#include "quarn/risystem.h"
#include "rifilter/filterint.h"
#include "rishslte/slpattern.h"

namespace filt {

namespace {

// 0x401 is 1025, the id the geometry module declares for the vertex property "world", three
// doubles.
constexpr RtPropertyId VERTEX_POSITION = 0x401;

// The record hangs off argument 7, the internal "shader private data". The result is null when
// that argument is missing or initialise could not allocate, so callers test it before use.
RtGenericFilterRecord *recordOf(RtShaderArgBlock *b) {
    RtData *d = sl::parameter(b, 7);
    return d ? static_cast<RtGenericFilterRecord *>(d->u.ptr) : nullptr;
}

// Positions 0 to 6 follow the rows of the args table in RiShaderDefineFilterGeneric, so a row
// moved there must move here too. A missing integer argument reads as 0.
void copyArguments(RtShaderArgBlock *b, RtGenericFilterRecord *r) {
    auto n32 = [&](RtNat32 position) {
        const RtData *d = sl::parameter(b, position);
        return d ? d->u.n32 : 0u;
    };
    r->pulseGenerator = n32(0);
    r->map = n32(1);
    r->reconstruction = n32(2);
    r->width = (RtInt32)n32(3);
    r->height = (RtInt32)n32(4);
    r->adaptiveLevel = (RtInt32)n32(5);
    r->adaptiveThreshold = sl::realAt(b, 6);
}

// The record starts with null handles and a null map test. Until update has built the filter,
// RiGenericFilterShade sees that and uses the fallback. The zeroing also matters to update, which
// hands the old handles to the destroy calls before it creates new ones.
void initialise(RtShaderArgBlock *b) {
    auto *r = static_cast<RtGenericFilterRecord *>(RiAllocate(sizeof(RtGenericFilterRecord)));
    if (r) {
        std::memset(r, 0, sizeof *r);
        copyArguments(b, r);
    }
    if (RtData *d = sl::parameter(b, 7)) {
        d->type = RI_TYPE_GENERICPTR;
        // The pointer is stored even when the allocation failed; recordOf then gives null, and
        // update and release return early.
        d->u.ptr = r;
    }
}

void release(RtShaderArgBlock *b) {
    RtGenericFilterRecord *r = recordOf(b);
    if (!r) return;
    RiPulseGeneratorDestroy(r->generator);
    RiReconstructionFilterDestroy(r->reconstructionFilter);
    RiFilterDestroy(r->filter);
    RiDeallocate(r);
    // Clearing the argument makes a second release find no record and do nothing.
    if (RtData *d = sl::parameter(b, 7)) d->u.ptr = nullptr;
}

// Rebuilds the three handles from the current arguments on each call. The filter comes last
// because it is created from the generator and the reconstruction filter.
RtStatus update(RtShaderArgBlock *b) {
    RtGenericFilterRecord *r = recordOf(b);
    if (!r) return 0;
    // 1. Arguments.
    copyArguments(b, r);
    // 2. Generator.
    RiPulseGeneratorDestroy(r->generator);
    r->generator = RiPulseGeneratorCreate(r->pulseGenerator == 1 ? RiFilterKindAdaptive : RiFilterKindRegular);
    // 3. Map test; another value keeps the previous one.
    switch (r->map) {
    // The record starts zeroed, so an unknown value before the first valid one leaves mapTest
    // null, and shading falls back.
    case 1: r->mapTest = RiFilterMapOffset; break;
    case 2: r->mapTest = RiFilterMapWorld; break;
    case 3: r->mapTest = RiFilterMapTexture; break;
    default: break;
    }
    // 4. Reconstruction filter.
    RiReconstructionFilterDestroy(r->reconstructionFilter);
    // 0x11 gives the tent and 0x12 the Gaussian; 0x10 and unknown values both end as the box.
    r->reconstructionFilter = RiReconstructionFilterCreate(r->reconstruction == 0x11   ? RiFilterKindTent
                                                           : r->reconstruction == 0x12 ? RiFilterKindGaussian
                                                                                       : RiFilterKindBox);
    // 5. Parameters; each kind refuses the indices it does not know.
    RtData v{};
    // One RtData serves all four calls, so the type has to change together with the union member.
    // The level is kept signed in the record but passed as RI_TYPE_NAT32.
    v.type = RI_TYPE_INT32;
    v.u.i32 = r->width;
    RiPulseGeneratorSetParameter(r->generator, 0, &v);
    v.u.i32 = r->height;
    RiPulseGeneratorSetParameter(r->generator, 1, &v);
    v.type = RI_TYPE_NAT32;
    v.u.n32 = (RtNat32)r->adaptiveLevel;
    RiPulseGeneratorSetParameter(r->generator, 2, &v);
    v.type = RI_TYPE_FLOAT;
    v.u.d = r->adaptiveThreshold;
    RiPulseGeneratorSetParameter(r->generator, 3, &v);
    // 6. Filter.
    RiFilterDestroy(r->filter);
    r->filter = RiFilterCreate(r->generator, r->reconstructionFilter);
    // Creation failures are gathered here: one null handle among the three makes the update report
    // RI_ERR_NO_MEMORY.
    return r->generator && r->reconstructionFilter && r->filter ? 0 : RI_ERR_NO_MEMORY;
}

// The vertex block for the contents in the module's buffer: its size and
// the offset of the vertex position; false when it cannot be had.
bool vertexBlock(FilterState *s, RtContents *contents, RtInt32 *offset) {
    if (!contents) return false;
    RtNat32 size = 0;
    int found = -1;
    // A two-entry cache keyed by the contents pointer saves the size and offset lookups when
    // successive shades use the same one or two layouts.
    for (int k = 0; k < 2; ++k)
        if (s->sizedContents[k] == contents) found = k;
    if (found >= 0) {
        size = s->sizedSizes[found];
        *offset = s->sizedOffsets[found];
    } else {
        size = RiContentsGetEntitySize(contents, 8);
        *offset = RiContentsFindOffset(contents, VERTEX_POSITION);
        // Slot 0 moves to slot 1 before it is overwritten, so the older entry drops out. Two
        // layouts used in turn, A, B, A, B, miss once each and then hit.
        s->sizedContents[1] = s->sizedContents[0], s->sizedSizes[1] = s->sizedSizes[0];
        s->sizedOffsets[1] = s->sizedOffsets[0];
        s->sizedContents[0] = contents, s->sizedSizes[0] = size, s->sizedOffsets[0] = *offset;
    }
    // All three doubles must fit: an offset of 16 needs a block of at least 40 bytes. The sign is
    // tested before the cast, since a negative offset would turn into a huge unsigned number.
    if (size == 0 || *offset < 0 || (RtNat32)*offset + 3 * sizeof(RtDouble) > size) return false;
    // The buffer grows and is not shrunk here. The new block is obtained before the old one is
    // freed, so after a failed allocation the pointer and the recorded size still match. Old bytes
    // are not carried over.
    if (s->vertexBufferSize < size) {
        void *grown = RiAllocate(size);
        if (!grown) return false;
        RiDeallocate(s->vertexBuffer);
        s->vertexBuffer = grown;
        s->vertexBufferSize = size;
    }
    return true;
}

// Having no fallback shader counts as success.
RtStatus fallBack(RtShader *fallback) { return fallback ? RiShaderExecute(fallback) : 0; }

} // namespace

} // namespace filt

using namespace filt;

extern "C" {

RtStatus RiGenericFilterShade(RtGenericFilterRecord *r, RtShadingGlobals *g, RtShader *fallback,
                              RtFilterShadeFunc shade) {
    FilterState *s = state();
    // 1. Pixels that cannot be supersampled.
    void *pixel = RiPixelPolygonGet();
    // These tests come before anything is created, so this way out has nothing to clean up.
    if (!s || !r || !g || !r->filter || !r->mapTest || !shade || RiPulseGeneratorAllowed(r->generator) != 0 ||
        !pixel)
        return fallBack(fallback);
    // 2. Polygon and context.
    RtGenericReference *polygon = RiShadeContextPolygonCreate(g->prim, pixel);
    if (!polygon) return fallBack(fallback);
    RtShadeContext *context = RiShadeContextCreate();
    if (!context) {
        RiShadeContextPolygonDestroy(polygon);
        return 0;
    }
    // 3. The vertex block holding the world point.
    RtInt32 offset = 0;
    // This start value stands when vertexBlock fails, so that step 6 does not mistake a skipped
    // run for a finished one.
    RtStatus st = RI_NO_HANDLER;
    const RtDouble *Pw = g->Pw ? g->Pw : g->PwStore;
    if (vertexBlock(s, RiPrimitiveGetContents(g->prim), &offset)) {
        // The point goes where the primitive's own layout keeps a vertex position, so code reading
        // the block through the contents' offsets finds it.
        std::memcpy(static_cast<char *>(s->vertexBuffer) + offset, Pw, 3 * sizeof(RtDouble));
        // 4. The context.
        RiShadeContextSetPrim(context, g->prim);
        RiShadeContextSetVert(context, s->vertexBuffer);
        RiShadeContextSetPw(context, Pw);
        RiShadeContextSetCo(context, g->Co);
        // 5. The filter run between a push and a pop of the globals.
        st = RiShaderPushEnvironment();
        // The pop belongs to a successful push, whatever the filter run returned.
        if (!RI_STATUS_FAILED(st)) {
            st = RiFilterRun(r->filter, r->mapTest, polygon, shade, context, g);
            RiShaderPopEnvironment();
        }
    }
    // 6. The result, or the fallback.
    if (st == 0) {
        // Results are taken over on exactly 0, and before the context that holds them is
        // destroyed. Any other status leaves the globals to the fallback shader.
        std::memcpy(g->Co, context->Co, sizeof g->Co);
        std::memcpy(g->To, context->To, sizeof g->To);
        if (g->N) std::memcpy(g->N, context->N, 3 * sizeof(RtDouble));
        g->alpha = context->alpha;
    } else {
        fallBack(fallback);
    }
    // 7. Clean up.
    RiShadeContextDestroy(context);
    RiShadeContextPolygonDestroy(polygon);
    return st;
}

RtStatus RiShaderDefineFilterGeneric(void) {
    using namespace sl;
    // The local Shader record passes on the addresses of these objects; being static, they stay
    // valid after the function returns.
    static RtShaderVersionHeader identity;
    static const RtBitfield FLAGS[8] = {0, 0, 4, 0x440023u, 0, 0, 0, 0};
    static const RtNat32 GENERATORS[] = {0, 1};
    static const RtNat32 MAPS[] = {1, 2, 3};
    static const RtNat32 FILTERS[] = {0x10, 0x11, 0x12};
    // Takes the argument by value and returns the changed copy, so flags can be set inside the
    // table's initialiser.
    auto withFlags = [](Arg a, RtEnum flags) {
        a.flags = flags;
        return a;
    };
    auto range = [](double lo, double hi) {
        Constraint c = between(lo, hi);
        return c;
    };
    // The row order defines the argument positions used by copyArguments and recordOf. A new row
    // also changes argCount below, and the private data must stay at position 7 unless its users
    // change as well.
    static const Arg args[] = {
        withFlags(own(KIND_USER, RI_TYPE_ENUM, "pulse generator", integer(RI_TYPE_ENUM, 0), 22, oneOf(2, GENERATORS)),
                  0),
        withFlags(own(KIND_USER, RI_TYPE_ENUM, "map", integer(RI_TYPE_ENUM, 1), 23, oneOf(3, MAPS)), 0x220),
        withFlags(own(KIND_USER, RI_TYPE_ENUM, "reconstruction filter", integer(RI_TYPE_ENUM, 0x10), 24,
                      oneOf(3, FILTERS)),
                  0x180),
        withFlags(own(KIND_USER, RI_TYPE_INT32, "width", integer(RI_TYPE_INT32, 2), 25, range(0, 10000000),
                      range(2, 5)),
                  0x013258E0),
        withFlags(own(KIND_USER, RI_TYPE_INT32, "height", integer(RI_TYPE_INT32, 2), 26, range(0, 10000000),
                      range(2, 5)),
                  0x180),
        withFlags(own(KIND_USER, RI_TYPE_INT32, "adaptive level", integer(RI_TYPE_INT32, 2), 27, range(1, 10000000),
                      range(2, 6)),
                  0x30),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "adaptive threshold", real(0.1), 28, range(0.0, 1e20),
                      range(0.0, 1.0)),
                  0x1E0),
        own(KIND_INTERNAL, RI_TYPE_GENERICPTR, "shader private data", pointer(nullptr), 16),
    };
    Shader d{};
    d.identity = &identity;
    d.shaderClass = RI_SHADER_CLASS_FILTER_SHADER;
    d.name = "generic filter";
    d.args = args;
    d.argCount = 8;
    d.defaultFlags = FLAGS;
    // The entries are positional, and the casts to RtFunc hide signature errors, so a callback put
    // in the wrong slot would still compile.
    d.entries = Entries{nullptr, RiGenericFilterShade, nullptr, nullptr, (RtFunc)update,
                        nullptr, nullptr,                      (RtFunc)initialise, (RtFunc)release};
    d.shadeSlots = true;
    return define(d);
}

} // extern "C"
