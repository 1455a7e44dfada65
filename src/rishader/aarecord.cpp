// aarecord.cpp - the anti-aliasing record of the shading state: the slots of
// the anti-aliasing contexts of shading and the event handler that lets them
// follow samples, rays, lights and threads. The contexts themselves are made
// by texturing and anti-aliasing; here the record is made, copied for a
// thread, released and ended.
#include <cstring>

#include "rishader/shadint.h"

namespace {

// The callback of the events the anti-aliasing contexts do not follow.
RtStatus aaNothing(RtShadingState *, RtNat32, void *) { return 0; }

// The events the record binds and the function-table ids of the
// anti-aliasing operations bound to them.
struct Binding {
    RtNat32 event;
    RtControlId id;
};

const Binding BINDINGS[] = {
    {1, 0x50694u},  // thread begin
    {2, 0x50693u},  // thread end
    {3, 0x506A4u},  // front sample begin
    {25, 0x506A4u}, //
    {4, 0x506A3u},  // front sample end
    {26, 0x506A3u}, //
    {5, 0x506A2u},  // back sample begin
    {6, 0x506A1u},  // back sample end
    {7, 0x506A0u},  // lights begin
    {8, 0x5069Fu},  // lights end
    {9, 0},         // nothing
    {10, 0},        //
    {14, 0x5069Au}, // refracted ray begin
    {15, 0x50699u}, // refracted ray end
    {16, 0x5069Cu}, // reflected ray begin
    {17, 0x5069Bu}, // reflected ray end
    {18, 0x50698u}, // secondary ray begin
    {19, 0x50697u}, // secondary ray end
    {20, 0x5068Fu}, // texture-space reset
};

// The anti-aliasing operation of an id; until texturing and anti-aliasing
// provide the operations the events are followed by a callback that does
// nothing.
RtEventCallBack operationOf(RtControlId id) {
    RtFunc f = id ? RiCallBackGet(id) : nullptr;
    return f ? (RtEventCallBack)f : aaNothing;
}

// Frees a context once: after its destroy function ran.
RtStatus freeContext(ShAAContext *c) {
    RtStatus st = c->destroy ? c->destroy(c) : 0;
    RiDeallocate(c);
    return st;
}

// Releases every distinct context of the record's slots.
RtStatus releaseContexts(ShAARecord *r) {
    RtStatus st = 0;
    for (int i = 0; i < SH_AA_SLOTS; ++i) {
        ShAAContext *c = r->contexts[i];
        if (!c) continue;
        for (int j = i + 1; j < SH_AA_SLOTS; ++j)
            if (r->contexts[j] == c) r->contexts[j] = nullptr;
        r->contexts[i] = nullptr;
        st |= freeContext(c);
    }
    return st;
}

// A copy of a context for the record holder: its sub-object is the copy
// function's answer, pointing back at holder. Null when memory fails.
ShAAContext *copyContext(const ShAAContext *from, ShAARecord *holder) {
    auto *c = static_cast<ShAAContext *>(RiAllocate(sizeof(ShAAContext)));
    if (!c) return nullptr;
    *c = *from;
    if (from->data && from->copy) {
        c->data = from->copy(from->data);
        if (c->data) *static_cast<void **>(c->data) = holder;
    }
    return c;
}

} // namespace

RtStatus shAARecordCreate(RtShadingState *s) {
    auto *r = static_cast<ShAARecord *>(RiAllocate(sizeof(ShAARecord)));
    if (!r) return SH_NO_MEMORY;
    std::memset(r, 0, sizeof *r);
    r->one = 1;
    s->tone.aa = r;
    // The default anti-aliasing contexts are built by texturing and
    // anti-aliasing, which is not part of the kernel yet: the slots stay
    // empty, and everything that reads them accepts an empty slot.
    r->handler = RiEventHandlerCreate();
    if (!r->handler) return SH_NO_MEMORY;
    for (const Binding &b : BINDINGS) RiEventHandlerCallBackSet(r->handler, b.event, operationOf(b.id));
    // Applying the anti-aliasing flags to the sampling callbacks is left to
    // texturing and anti-aliasing.
    return 0;
}

ShAARecord *shAARecordCopy(const ShAARecord *from) {
    if (!from) return nullptr;
    auto *r = static_cast<ShAARecord *>(RiAllocate(sizeof(ShAARecord)));
    if (!r) return nullptr;
    std::memcpy(r, from, sizeof *r);
    r->perThread[0] = r->perThread[1] = r->perThread[2] = 0;
    for (int i = 0; i < SH_AA_SLOTS; ++i) {
        if (!from->contexts[i]) continue;
        // A context that fills several slots is copied once and fills the
        // same slots of the copy.
        int first = 0;
        while (from->contexts[first] != from->contexts[i]) ++first;
        // A context that cannot be copied leaves its slot empty.
        r->contexts[i] = first < i ? r->contexts[first] : copyContext(from->contexts[i], r);
    }
    return r;
}

RtStatus shAARecordRelease(ShAARecord *r) {
    if (!r) return 0;
    const RtStatus st = releaseContexts(r);
    RiDeallocate(r);
    return st;
}

RtStatus shAARecordTerminate(RtShadingState *s) {
    ShAARecord *r = s->tone.aa;
    if (!r) return 0;
    RtStatus st = 0;
    if (r->handler) {
        // The handler leaves the event lists first when it is in them (it
        // is registered only while an image is shaded).
        bool registered = false;
        for (RtEventHandler *h = s->events.table ? s->events.table->registered : nullptr; h && !registered;
             h = h->nextRegistered)
            registered = h == r->handler;
        if (registered) RiEventHandlerUnregister(r->handler);
        st |= RiEventHandlerDestroy(r->handler);
        r->handler = nullptr;
    }
    st |= releaseContexts(r);
    RiDeallocate(r);
    s->tone.aa = nullptr;
    return st;
}
