// random.cpp - random numbers: the shared generator with its stack of saved
// states, separate generators, and the simple random table.
//
// Every generator is the 48-bit linear congruential generator of the drand48
// family: state = (state * 0x5DEECE66D + 0xB) mod 2^48, integer result the
// top 31 bits of the new state (as lrand48), real result that integer times
// 4.656612873e-10. Seeding with s (as srand48) gives the state
// s << 16 | 0x330E. States come from a free list made by the lazy initialiser
// (RiSysRandomInit); the table of precomputed values from kernel memory.
#include <math.h>

#include "quarn/rimemman.h"
#include "quarn/risysrandom.h"
#include "quarn/risysthread.h"
#include "sysint.h"

namespace {

constexpr RtControlId kStateListId = 0x10003u;
constexpr uint64_t kMultiplier = 0x5DEECE66Dull;
constexpr uint64_t kIncrement = 0xBull;
constexpr uint64_t kStateMask = (1ull << 48) - 1;
constexpr double kRealScale = 4.656612873e-10;
constexpr RtInt32 kInitialTableSize = 100;
constexpr RtStatus kNotStarted = 0x40000012u;

}  // namespace

// A generator state: the 48-bit state as three 16-bit parts, and the link to
// the state below it on the shared stack.
struct RtRandomGenerator {
    RtNat16 low;
    RtNat16 middle;
    RtNat16 high;
    RtRandomGenerator *link;
};

namespace {

struct RandomService {
    bool initialised;
    RtFreeList *states;
    RtRandomGenerator *current;  // top of the shared stack; the base has no link
    RtInt32 tableCount;
    RtInt32 tablePosition;
    RtDouble *table;
};

RandomService gRandom{};

// Threads made by the kernel's thread layer (workers of a dispatch) each
// draw from a shared-generator stack of their own, so that a worker that
// seeds and draws is never disturbed by another thread; its base state
// lives with the thread and starts seeded with 1. The generation tells a
// stack left over from an earlier start of the service (whose pushed states
// belonged to a free list since destroyed) from the current one. The three
// are one thread-local record: every seed and draw of a worker (one seed a
// camera sample) looks up a single thread-local address.
struct ThreadStack {
    RtRandomGenerator base;
    RtRandomGenerator *current;
    RtNat32 generation;
};

RtNat32 gGeneration = 0;
thread_local ThreadStack tStack{};

bool onWorker() { return RiThreadSelf() != RiThreadMain(); }

void seed(RtRandomGenerator *state, RtNat32 s) {
    state->low = 0x330E;
    state->middle = static_cast<RtNat16>(s & 0xFFFFu);
    state->high = static_cast<RtNat16>(s >> 16);
}

RtInt32 nextInt(RtRandomGenerator *state) {
    uint64_t x = static_cast<uint64_t>(state->high) << 32 | static_cast<uint64_t>(state->middle) << 16 |
                 state->low;
    x = (x * kMultiplier + kIncrement) & kStateMask;
    state->low = static_cast<RtNat16>(x);
    state->middle = static_cast<RtNat16>(x >> 16);
    state->high = static_cast<RtNat16>(x >> 32);
    return static_cast<RtInt32>(x >> 17);
}

RtDouble nextReal(RtRandomGenerator *state) { return static_cast<RtDouble>(nextInt(state)) * kRealScale; }

// The real result as a float; the few results within half a float step of 1
// would round up to 1, so they become the largest float below 1.
float nextFloat(RtRandomGenerator *state) {
    float value = static_cast<float>(nextReal(state));
    return value < 1.0f ? value : nextafterf(1.0f, 0.0f);
}

RtRandomGenerator *newState() {
    auto *state = static_cast<RtRandomGenerator *>(RiFreeListAllocate(gRandom.states));
    if (state) *state = RtRandomGenerator{0, 0, 0, nullptr};
    return state;
}

// The top of the calling thread's stack.
RtRandomGenerator *&currentOf() {
    if (!onWorker()) return gRandom.current;
    ThreadStack &t = tStack;
    if (!t.current || t.generation != gGeneration) {
        seed(&t.base, 1);
        t.base.link = nullptr;
        t.current = &t.base;
        t.generation = gGeneration;
    }
    return t.current;
}

}  // namespace

extern "C" {

RtStatus RiSysRandomInit(void) {
    if (gRandom.initialised) return RI_OK;
    gRandom.states = RiFreeListCreate(kStateListId, sizeof(RtRandomGenerator));
    if (!gRandom.states) return RI_ERR_NO_MEMORY;
    ++gGeneration;
    gRandom.current = newState();
    if (!gRandom.current) {
        RiFreeListDestroy(gRandom.states);
        gRandom = RandomService{};
        return RI_ERR_NO_MEMORY;
    }
    seed(gRandom.current, 1);
    gRandom.initialised = true;
    return RiSimpleRandomFloatInitialise(kInitialTableSize);
}

RtStatus RiSysRandomEnd(void) {
    RtStatus status = RI_OK;
    while (gRandom.current) {
        RtRandomGenerator *below = gRandom.current->link;
        RiFreeListDeallocate(gRandom.states, gRandom.current);
        gRandom.current = below;
    }
    if (gRandom.states) status |= RiFreeListDestroy(gRandom.states);
    RiDeallocate(gRandom.table);
    gRandom = RandomService{};
    return status;
}

RI_API RtStatus RiRandomInitialise(RtNat32 s) {
    if (!gRandom.initialised) return kNotStarted;
    seed(currentOf(), s);
    return RI_OK;
}

RI_API RtStatus RiRandomPush(void) {
    if (!gRandom.initialised) return kNotStarted;
    RtRandomGenerator *&current = currentOf();
    RtRandomGenerator *copy = newState();
    if (!copy) return RI_ERR_NO_MEMORY;
    *copy = *current;
    copy->link = current;
    current = copy;
    return RI_OK;
}

RI_API RtStatus RiRandomPop(void) {
    if (!gRandom.initialised) return RI_ERR_BAD_ARG;
    RtRandomGenerator *&current = currentOf();
    if (!current->link) return RI_ERR_BAD_ARG;
    RtRandomGenerator *top = current;
    current = top->link;
    RiFreeListDeallocate(gRandom.states, top);
    return RI_OK;
}

RI_API RtInt32 RiRandomInt32(void) { return gRandom.initialised ? nextInt(currentOf()) : 0; }

RI_API float RiRandomFloat(void) { return gRandom.initialised ? nextFloat(currentOf()) : 0.0f; }

RI_API RtDouble RiRandomDouble(void) { return gRandom.initialised ? nextReal(currentOf()) : 0.0; }

RI_API RtStatus RiSimpleRandomFloatInitialise(RtInt32 count) {
    if (!gRandom.initialised) return kNotStarted;
    if (count <= 0) return RI_OK;
    auto *values = static_cast<RtDouble *>(RiAllocate(static_cast<size_t>(count) * sizeof(RtDouble)));
    if (!values) return RI_ERR_NO_MEMORY;
    for (RtInt32 i = 0; i < count; ++i) values[i] = nextReal(gRandom.current);
    RiDeallocate(gRandom.table);
    gRandom.table = values;
    gRandom.tableCount = count;
    gRandom.tablePosition = 0;
    return RI_OK;
}

RI_API RtStatus RiSimpleRandomFloatReset(void) {
    if (!gRandom.initialised) return kNotStarted;
    if (gRandom.tableCount > 0)
        gRandom.tablePosition = static_cast<RtInt32>(nextReal(gRandom.current) * gRandom.tableCount);
    return RI_OK;
}

RI_API RtFloat RiSimpleRandomFloat(void) {
    if (!gRandom.table || gRandom.tableCount <= 0) return 0.0;
    RtFloat value = gRandom.table[gRandom.tablePosition];
    if (++gRandom.tablePosition >= gRandom.tableCount) gRandom.tablePosition = 0;
    return value;
}

RI_API RtStatus RiSimpleRandomFloatTerminate(void) { return RI_OK; }

RI_API RtRandomGenerator *RiRandomGeneratorCreate(void) { return gRandom.initialised ? newState() : nullptr; }

RI_API RtStatus RiRandomGeneratorInitialise(RtNat32 s, RtRandomGenerator *generator) {
    if (!generator) return RI_ERR_BAD_ARG;
    seed(generator, s);
    return RI_OK;
}

RI_API RtRandomGenerator *RiRandomGeneratorCopy(const RtRandomGenerator *generator) {
    if (!generator) return nullptr;
    RtRandomGenerator *copy = RiRandomGeneratorCreate();
    if (copy) {
        *copy = *generator;
        copy->link = nullptr;
    }
    return copy;
}

RI_API RtStatus RiRandomGeneratorDestroy(RtRandomGenerator *generator) {
    if (generator && gRandom.initialised) RiFreeListDeallocate(gRandom.states, generator);
    return RI_OK;
}

RI_API float RiRandomGeneratorFloat(RtRandomGenerator *generator) {
    return generator ? nextFloat(generator) : 0.0f;
}

RI_API RtDouble RiRandomGeneratorDouble(RtRandomGenerator *generator) {
    return generator ? nextReal(generator) : 0.0;
}

}  // extern "C"
