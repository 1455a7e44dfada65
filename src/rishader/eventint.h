/*
 * eventint.h - the shading module's event handlers (the events fired while
 * shading) and shared texture data.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_EVENTINT_H
#define QUARN_SH_EVENTINT_H

#include "quarn/rishadevent.h"

/* The event table: the head of each event's list and of the list of all
 * registered handlers. One table per module, made at start; the copies of
 * the state made for threads share it. */
struct ShEventTable {
    RtEventHandler *heads[RI_EVENT_COUNT];
    RtEventHandler *registered;
};

struct ShEvents {
    RtInt32 started;
    ShEventTable *table;
};

/* Calls each handler of an event's list in t (event below RI_EVENT_COUNT)
 * and answers the last non-zero status of them, 0 when none. Compiled into
 * the callers that fire once per ray: an empty list costs a load. */
__attribute__((always_inline)) inline RtStatus shEventsFire(ShEventTable *t, RtShadingState *state, RtNat32 event,
                                                            void *datum) {
    RtStatus answer = 0;
    for (RtEventHandler *h = t->heads[event]; h;) {
        RtEventHandler *following = h->next[event]; /* the callback may unregister its own handler */
        if (RtEventCallBack f = h->callBacks[event]) /* cleared after registration: passed over */
            if (RtStatus st = f(state, event, datum)) answer = st;
        h = following;
    }
    return answer;
}

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, terminate at module end, copy when a thread's copy
 * of the state is made (copy already holds a byte copy of original), free
 * when such a copy is freed. */
RtStatus shEventsStart(RtShadingState *s);
RtStatus shEventsTerminate(RtShadingState *s);
RtStatus shEventsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shEventsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shEventsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shEventsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* Diagnostics of the part. */
#define SH_DIAG_EVENT_NUMBER 1380      /* an event number above 27 */
#define SH_DIAG_EVENT_HANDLER 1381     /* a null handler */
#define SH_DIAG_EVENT_REGISTERED 1382  /* registered twice, or unregistered when not registered */
#define SH_DIAG_EVENT_NO_TABLE 1383    /* the module has not started */
#define SH_DIAG_TEXTURE_DATA 1384      /* a null texture, a wrong detached state, a bad block */
#define SH_DIAG_TEXTURE_SIZE 1385      /* a size that cannot be computed */

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shEventsFunctions[];
extern const vmstub::Binding shEventsNames[];

#endif
