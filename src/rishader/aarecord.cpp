// aarecord.cpp - the anti-aliasing state of the shading state in the
// module's life: made at module start with its default contexts and the
// event handler that lets them follow images, samples, rays and lights;
// copied for a thread, released, ended.
#include <cstring>

#include "rishader/shadint.h"

namespace {

// The callback of the events the contexts listen to without acting.
RtStatus aaNothing(RtShadingState *, RtNat32, void *) { return 0; }

struct Binding {
    RtNat32 event;
    RtEventCallBack callBack;
};

const Binding BINDINGS[] = {
    {1, RiAAContextInitThread},
    {2, RiAAContextTermThread},
    {3, RiAAContextFrontSampleBegin},
    {25, RiAAContextFrontSampleBegin},
    {4, RiAAContextFrontSampleEnd},
    {26, RiAAContextFrontSampleEnd},
    {5, RiAAContextBackSampleBegin},
    {6, RiAAContextBackSampleEnd},
    {7, RiAAContextLightsBegin},
    {8, RiAAContextLightsEnd},
    {9, aaNothing},
    {10, aaNothing},
    {14, RiAAContextRefractedRayBegin},
    {15, RiAAContextRefractedRayEnd},
    {16, RiAAContextReflectedRayBegin},
    {17, RiAAContextReflectedRayEnd},
    {18, RiAAContextSecondaryRayBegin},
    {19, RiAAContextSecondaryRayEnd},
    {20, RiAAContextStReset},
};

// Destroys every distinct context of the slots once and clears the slots.
RtStatus destroyContexts(RtAAState *aa) {
    RtStatus st = 0;
    for (int i = 0; i < RI_AA_KINDS; ++i) {
        RtAAContext *c = aa->contexts[i];
        if (!c) continue;
        for (int j = i + 1; j < RI_AA_KINDS; ++j)
            if (aa->contexts[j] == c) aa->contexts[j] = nullptr;
        aa->contexts[i] = nullptr;
        st |= RiAAContextDestroy(c);
    }
    return st;
}

// Destroys the pushed copies still on the stack.
RtStatus destroyPushed(RtAAState *aa) {
    RtStatus st = 0;
    while (RtAAContext *c = aa->pushed) {
        aa->pushed = c->next;
        st |= RiAAContextDestroy(c);
    }
    return st;
}

bool isRegistered(const RtShadingState *s, const RtEventHandler *handler) {
    for (const RtEventHandler *h = s->events.table ? s->events.table->registered : nullptr; h; h = h->nextRegistered)
        if (h == handler) return true;
    return false;
}

} // namespace

RtStatus shAARecordCreate(RtShadingState *s) {
    auto *aa = static_cast<RtAAState *>(RiAllocate(sizeof(RtAAState)));
    if (!aa) return SH_NO_MEMORY;
    std::memset((void *)aa, 0, sizeof *aa);
    aa->enabled = 1;
    s->tone.aa = aa;
    RtStatus st = RiAAContextSetDefaults();
    if (RI_STATUS_FAILED(st)) {
        destroyContexts(aa);
        RiDeallocate(aa);
        s->tone.aa = nullptr;
        return st;
    }
    aa->handler = RiEventHandlerCreate();
    if (!aa->handler) return SH_NO_MEMORY;
    for (const Binding &b : BINDINGS) RiEventHandlerCallBackSet(aa->handler, b.event, b.callBack);
    // The handler is registered per image (RiShadingInitialiseImage).
    st |= RiShadingApplyAntiAliasFlags();
    return st;
}

RtAAState *shAARecordCopy(const RtAAState *from) {
    if (!from) return nullptr;
    auto *aa = static_cast<RtAAState *>(RiAllocate(sizeof(RtAAState)));
    if (!aa) return nullptr;
    std::memcpy((void *)aa, from, sizeof *aa);
    // The copy begins with no pushed contexts and no kind stack of its own
    // (its image start makes one).
    aa->pushed = nullptr;
    aa->kindStack = nullptr;
    aa->kindStackDepth = 0;
    aa->kindStackCapacity = 0;
    aa->refusedBrackets = 0;
    // Every slot gets its own copy of its context, also where the original
    // shares one context among several kinds; a context that cannot be
    // copied leaves its slot empty.
    for (int i = 0; i < RI_AA_KINDS; ++i) {
        aa->contexts[i] = from->contexts[i] ? RiAAContextCopy(from->contexts[i]) : nullptr;
        if (aa->contexts[i]) shAAMethodDataRebind(aa->contexts[i], aa);
    }
    return aa;
}

RtStatus shAARecordRelease(RtAAState *aa) {
    if (!aa) return 0;
    RtStatus st = destroyContexts(aa);
    st |= destroyPushed(aa);
    RiDeallocate(aa->kindStack);
    RiDeallocate(aa);
    return st;
}

RtStatus shAARecordTerminate(RtShadingState *s) {
    RtAAState *aa = s->tone.aa;
    if (!aa) return 0;
    RtStatus st = 0;
    if (aa->handler) {
        // The handler leaves the event lists first when it is in them (it
        // is registered only while an image is shaded).
        if (isRegistered(s, aa->handler)) RiEventHandlerUnregister(aa->handler);
        st |= RiEventHandlerDestroy(aa->handler);
        aa->handler = nullptr;
    }
    st |= destroyContexts(aa);
    st |= destroyPushed(aa);
    RiDeallocate(aa->kindStack);
    RiDeallocate(aa);
    s->tone.aa = nullptr;
    return st;
}
