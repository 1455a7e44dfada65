// The API gate: every public function of the session manager enters it with
// its API id and leaves it on every path. Each API id has one call record
// (and one per sub id) counting how deeply the function is entered.

#include <string.h>

#include "risesman/core/smint.h"

namespace {

// Reports a refused entry to the session manager's debug print.
void reportRefusal(RtNat32 apiId, RtNat32 subId, const char *reason) {
    // Longer messages are cut to the buffer by snprintf rather than overrunning it.
    char text[160];
    snprintf(text, sizeof text, "sm_sn_func_begin(%d:%d): %s", (int)apiId, (int)subId, reason);
    smTrace("%s\n", text);
}

} // namespace

// Makes an unlinked record at depth 0 whose SM_CALL_REENTRY flag permits nested entries. The
// caller links it into the table or a chain. Null means no state, no pool or no free record.
RtApiCallRecord *sm_sn_func_record_new(RtSessionManagerState *state, RtNat32 apiId, RtNat32 subId) {
    if (!state || !state->callRecordPool) return nullptr;
    RtApiCallRecord *r = (RtApiCallRecord *)RiFreeListAllocate(state->callRecordPool);
    if (!r) return nullptr;
    *r = RtApiCallRecord{apiId, subId, 0, 0, 0, SM_CALL_REENTRY, nullptr};
    return r;
}

// Looks up without creating. Sub id 0 names the main record itself; another sub id is searched
// along the chain hanging off it.
RtApiCallRecord *sm_sn_func_record_find(RtNat32 apiId, RtNat32 subId) {
    RtSessionManagerState *s = smState;
    if (!s || !s->callRecords) return nullptr;
    RtApiCallRecord *main = (RtApiCallRecord *)RiHashTableExtractRecord(s->callRecords, apiId);
    if (!main || subId == 0) return main;
    for (RtApiCallRecord *r = main->next; r; r = r->next)
        if (r->subId == subId) return r;
    return nullptr;
}

// Finds or creates the record and counts one entry. A null return has counted nothing, so there is
// no entry to end.
RtApiCallRecord *sm_sn_func_begin(RtNat32 apiId, RtNat32 subId) {
    RtSessionManagerState *s = smState;
    // Without the module there is nothing to enter.
    if (!s || !s->callRecords) return nullptr;
    RtApiCallRecord *r = nullptr;
    RtApiCallRecord *main = (RtApiCallRecord *)RiHashTableExtractRecord(s->callRecords, apiId);
    if (!main) {
        main = sm_sn_func_record_new(s, apiId, 0);
        if (main && RiHashTableStoreRecord(s->callRecords, apiId, main) != RI_OK) {
            // The table did not take the record, so it goes back to the pool at once; nothing else
            // points to it.
            RiFreeListDeallocate(s->callRecordPool, main);
            main = nullptr;
        }
        if (!main) {
            reportRefusal(0, 0, "Function lookup failed");
            return nullptr;
        }
        r = main;
    }
    if (subId != 0) {
        r = nullptr;
        for (RtApiCallRecord *c = main->next; c; c = c->next)
            if (c->subId == subId) {
                r = c;
                break;
            }
        if (!r) {
            r = sm_sn_func_record_new(s, apiId, subId);
            if (!r) {
                reportRefusal(0, 0, "Function lookup failed");
                return nullptr;
            }
            // The new record goes right behind the main one, which stays the table's entry. Sub
            // ids 3 and then 5 give main, 5, 3.
            r->next = main->next;
            main->next = r;
        }
    } else {
        r = main;
    }
    if (r->depth == 0) {
        // Depth 0 is an outermost entry: a stale lock is dropped and refusals may be reported
        // again.
        r->lock = 0;
        r->flags = (r->flags & ~SM_CALL_REPORTED) | SM_CALL_ACTIVE;
    } else {
        const char *reason = nullptr;
        if (r->lock == 0 && !(r->flags & SM_CALL_REENTRY)) reason = "Recursive call";
        if (r->lock != 0 && !(r->flags & SM_CALL_LOCK_OWNED)) reason = "Defective function lock";
        if (reason) {
            // Reported once until the next outermost entry, so a repeating refusal does not flood
            // the trace.
            if (!(r->flags & SM_CALL_REPORTED)) {
                r->flags |= SM_CALL_REPORTED;
                reportRefusal(r->apiId, r->subId, reason);
            }
            return nullptr;
        }
    }
    r->depth += 1;
    if (!(r->flags & SM_CALL_LOCK_OWNED)) r->flags |= SM_CALL_ENTERED;
    return r;
}

// Needs exactly one call for each successful begin. Going from depth 2 to 1 keeps the record
// active; only reaching 0 clears the flag.
RtStatus sm_sn_func_end(RtApiCallRecord *r) {
    if (!r) return 2;
    r->depth -= 1;
    if (r->depth == 0) r->flags &= ~SM_CALL_ACTIVE;
    return RI_OK;
}
