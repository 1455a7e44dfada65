// events.cpp - the shading module's event handlers: handler records, the
// event table of the shading state (one list per event, in registration
// order, and the list of all registered handlers), registration and the
// signalling of events.
//
// A handler that is destroyed while registered is unregistered first, so no
// event list ever keeps a freed handler. Unregistration looks for the
// handler in every event's list, not only in those it has callbacks for
// now, since callbacks may have been cleared after registration.
#include <cstring>

#include "rishader/shadint.h"

namespace {

bool badEvent(RtNat32 event) {
    if (event < RI_EVENT_COUNT) return false;
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = event;
    shDiagnostic(SH_REFUSED, SH_DIAG_EVENT_NUMBER, 1, &d);
    return true;
}

bool badHandler(const RtEventHandler *handler) {
    if (handler) return false;
    shDiagnostic(SH_REFUSED, SH_DIAG_EVENT_HANDLER);
    return true;
}

// The table of the calling thread's state (copies share the main state's).
ShEventTable *currentTable() {
    RtShadingState *s = shState();
    return s ? s->events.table : nullptr;
}

bool isRegistered(const ShEventTable *t, const RtEventHandler *handler) {
    for (const RtEventHandler *h = t->registered; h; h = h->nextRegistered)
        if (h == handler) return true;
    return false;
}

// Removes the handler from the lists of the table (registered list and
// every event's list); false when it was not registered.
bool unlink(ShEventTable *t, RtEventHandler *handler) {
    RtEventHandler **link = &t->registered;
    while (*link && *link != handler) link = &(*link)->nextRegistered;
    if (!*link) return false;
    *link = handler->nextRegistered;
    handler->nextRegistered = nullptr;
    for (RtNat32 e = 0; e < RI_EVENT_COUNT; ++e) {
        RtEventHandler **at = &t->heads[e];
        while (*at && *at != handler) at = &(*at)->next[e];
        if (*at) *at = handler->next[e]; // not in this list: passed over
        handler->next[e] = nullptr;
    }
    return true;
}

RtStatus fire(ShEventTable *t, RtShadingState *state, RtNat32 event, void *datum) {
    return shEventsFire(t, state, event, datum);
}

RtStatus destroyRecord(RtEventHandler *handler) {
    RtStatus st = handler->destructor ? handler->destructor(handler) : 0;
    RiDeallocate(handler);
    return st;
}

} // namespace

// ---- Steps in the module's life ------------------------------------------------

RtStatus shEventsStart(RtShadingState *s) {
    s->events.started = 1;
    return RiEventHandlersInitialise();
}

RtStatus shEventsTerminate(RtShadingState *) { return RiEventHandlersTerminate(); }

// A thread's copy shares the table (the byte copy already holds it).
RtStatus shEventsCopy(RtShadingState *, const RtShadingState *) { return 0; }

RtStatus shEventsFree(RtShadingState *) { return 0; }

RtStatus shEventsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }

RtStatus shEventsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

// ---- Table -------------------------------------------------------------------

RtStatus RiEventHandlersInitialise(void) {
    RtShadingState *s = shMainState();
    if (!s) return RI_NOT_STARTED;
    if (s->events.table) return 0;
    auto *t = static_cast<ShEventTable *>(RiAllocate(sizeof(ShEventTable)));
    if (!t) return SH_NO_MEMORY;
    std::memset((void *)t, 0, sizeof *t);
    s->events.table = t;
    return 0;
}

RtStatus RiEventHandlersTerminate(void) {
    RtShadingState *s = shMainState();
    if (!s || !s->events.table) return 0;
    ShEventTable *t = s->events.table;
    // The table goes first, so that a destructor that unregisters its
    // handler finds nothing to do.
    s->events.table = nullptr;
    RtStatus answer = 0;
    for (RtEventHandler *h = t->registered; h;) {
        RtEventHandler *following = h->nextRegistered;
        if (RtStatus st = destroyRecord(h)) answer = st;
        h = following;
    }
    RiDeallocate(t);
    return answer;
}

RtEventHandler *RiEventHandlerGetFirst(void) {
    ShEventTable *t = currentTable();
    return t ? t->registered : nullptr;
}

// ---- Handlers ----------------------------------------------------------------

RtEventHandler *RiEventHandlerCreate(void) {
    auto *h = static_cast<RtEventHandler *>(RiAllocate(sizeof(RtEventHandler)));
    if (h) std::memset((void *)h, 0, sizeof *h);
    return h;
}

RtStatus RiEventHandlerDestroy(RtEventHandler *handler) {
    if (badHandler(handler)) return SH_REFUSED;
    if (ShEventTable *t = currentTable()) unlink(t, handler);
    return destroyRecord(handler);
}

RtStatus RiEventHandlerCallBackSet(RtEventHandler *handler, RtNat32 event, RtEventCallBack function) {
    if (badHandler(handler) || badEvent(event)) return SH_REFUSED;
    handler->callBacks[event] = function;
    return 0;
}

RtStatus RiEventHandlerDataSet(RtEventHandler *handler, RtNat32 event, RtGenericPtr word) {
    if (badHandler(handler) || badEvent(event)) return SH_REFUSED;
    handler->data[event] = word;
    return 0;
}

RtEventCallBack RiEventHandlerCallBackGet(RtEventHandler *handler, RtNat32 event) {
    if (badHandler(handler) || badEvent(event)) return nullptr;
    return handler->callBacks[event];
}

RtGenericPtr RiEventHandlerDataGet(RtEventHandler *handler, RtNat32 event) {
    if (badHandler(handler) || badEvent(event)) return nullptr;
    return handler->data[event];
}

RtStatus RiEventHandlerDestructorSet(RtEventHandler *handler, RtEventDestructor function) {
    if (badHandler(handler)) return SH_REFUSED;
    handler->destructor = function;
    return 0;
}

RtStatus RiEventHandlerRegister(RtEventHandler *handler) {
    if (badHandler(handler)) return SH_REFUSED;
    ShEventTable *t = currentTable();
    if (!t) {
        shDiagnostic(RI_NOT_STARTED, SH_DIAG_EVENT_NO_TABLE);
        return RI_NOT_STARTED;
    }
    if (isRegistered(t, handler)) {
        shDiagnostic(SH_REFUSED, SH_DIAG_EVENT_REGISTERED);
        return SH_REFUSED;
    }
    for (RtNat32 e = 0; e < RI_EVENT_COUNT; ++e) {
        handler->next[e] = nullptr;
        if (!handler->callBacks[e]) continue;
        RtEventHandler **at = &t->heads[e];
        while (*at) at = &(*at)->next[e];
        *at = handler;
    }
    handler->nextRegistered = t->registered;
    t->registered = handler;
    return 0;
}

RtStatus RiEventHandlerUnregister(RtEventHandler *handler) {
    if (badHandler(handler)) return SH_REFUSED;
    ShEventTable *t = currentTable();
    if (!t || !unlink(t, handler)) {
        shDiagnostic(SH_REFUSED, SH_DIAG_EVENT_REGISTERED);
        return SH_REFUSED;
    }
    return 0;
}

// ---- Signals -----------------------------------------------------------------

RtStatus RiEventSignal(RtNat32 event, void *datum) {
    if (badEvent(event)) return SH_REFUSED;
    RtShadingState *s = shState();
    if (!s || !s->events.table) return RI_NOT_STARTED;
    return fire(s->events.table, s, event, datum);
}

RtStatus RiEventHandlersFire(RtShadingState *state, RtNat32 event, void *datum) {
    if (!state || !state->events.table || event >= RI_EVENT_COUNT) return SH_REFUSED;
    return fire(state->events.table, state, event, datum);
}

// ---- Function table and names ------------------------------------------------

#define F(f) ((RtFunc)(f))
const ShFunction shEventsFunctions[] = {
    {0x50401u, F(RiTextureDataSize)},
    {0x50402u, F(RiTextureDataIsLinked)},
    {0x50403u, F(RiTextureDataLink)},
    {0x50404u, F(RiTextureDataFree)},
    {0x50405u, F(RiTextureDataUnlink)},
    {0x50406u, F(RiTextureDataGet)},
    {0x50435u, F(RiEventSignal)},
    {0x50436u, F(RiEventHandlerUnregister)},
    {0x50437u, F(RiEventHandlerRegister)},
    {0x50438u, F(RiEventHandlerDestructorSet)},
    {0x50439u, F(RiEventHandlerDataGet)},
    {0x5043Au, F(RiEventHandlerCallBackGet)},
    {0x5043Bu, F(RiEventHandlerDataSet)},
    {0x5043Cu, F(RiEventHandlerCallBackSet)},
    {0x5043Du, F(RiEventHandlerDestroy)},
    {0x5043Eu, F(RiEventHandlerCreate)},
    {0, nullptr},
};
#undef F

const vmstub::Binding shEventsNames[] = {
    VMSTUB_BIND(RiEventHandlerCallBackGet),
    VMSTUB_BIND(RiEventHandlerCallBackSet),
    VMSTUB_BIND(RiEventHandlerCreate),
    VMSTUB_BIND(RiEventHandlerDataGet),
    VMSTUB_BIND(RiEventHandlerDataSet),
    VMSTUB_BIND(RiEventHandlerDestroy),
    VMSTUB_BIND(RiEventHandlerDestructorSet),
    VMSTUB_BIND(RiEventHandlerRegister),
    VMSTUB_BIND(RiEventHandlerUnregister),
    VMSTUB_BIND(RiEventSignal),
    VMSTUB_BIND(RiTextureDataFree),
    VMSTUB_BIND(RiTextureDataGet),
    VMSTUB_BIND(RiTextureDataIsLinked),
    VMSTUB_BIND(RiTextureDataLink),
    VMSTUB_BIND(RiTextureDataSize),
    VMSTUB_BIND(RiTextureDataUnlink),
    {nullptr, nullptr},
};
