// module.cpp - the picking module's entry (module 16, "riselect"): the query
// function, the picking state with its start, update and terminate
// handlers, and the callback table through which the module publishes its
// whole interface.
#include <cmath>
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "riselect/selint.h"
#include "risystem/modentry.h"

namespace {

// Null before moduleStart and again after moduleTerminate, so code that gets it through pickState
// has to allow for null.
PickState *g_state = nullptr;

constexpr RtControlId DRIVER_CHECK_INTERRUPT = 0x1A001Au;

#define F(f) ((RtFunc)(f))

struct Entry {
    RtControlId id;
    RtFunc function;
};

// moduleCallBack searches this linearly by id, so the order of the rows carries no meaning; each
// function is stored as a plain RtFunc and must be cast back to its real signature before a call.
const Entry TABLE[] = {
    {RI_CALLBACK_PICK_RAY_LIST, F(RiPickRayList)},
    {RI_CALLBACK_PICK_RAY, F(RiPickRay)},
    {RI_CALLBACK_PICK_RESULT_SET, F(RiPickResultSet)},
    {RI_CALLBACK_PICK_RESULT_GET, F(RiPickResultGet)},
    {RI_CALLBACK_PICK_RESULT_DESTROY, F(RiPickResultDestroy)},
    {RI_CALLBACK_PICK_RESULT_CREATE, F(RiPickResultCreate)},
    {RI_CALLBACK_PICK_REFERENCE_REMOVE, F(RiPrimitiveReferenceRemove)},
    {RI_CALLBACK_PICK_RESULT_LIST_DESTROY, F(RiPickResultListDestroy)},
    {RI_CALLBACK_PICK_REFERENCE_CREATE, F(RiPrimitiveReferenceCreate)},
    {RI_CALLBACK_PICK_REFERENCE_APPEND, F(RiPrimitiveReferenceAppend)},
    {RI_CALLBACK_PICK_SCREEN_POINT, F(RiPickScreenPoint)},
};
#undef F

// The functions can be fetched but not replaced.
RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    *function = nullptr;
    // Only mode 0, the fetch, is served; the output has already been nulled, so a refused request
    // never leaves a stale pointer behind.
    if (mode != 0) return RI_ERR_BAD_ARG;
    for (const Entry &e : TABLE)
        if (e.id == id) {
            *function = e.function;
            return 0;
        }
    return RI_ERR_BAD_ARG;
}

// Fetches the interrupt check and the status word anew on each update, since both come from
// outside the module and may have changed.
RtStatus moduleUpdate() {
    PickState *s = g_state;
    if (!s) return 0;
    s->interruptCheck = RiCallBackGet(DRIVER_CHECK_INTERRUPT);
    RtData word{};
    // The word is shared only if the control yields a non-null generic pointer; otherwise the
    // state's own word stands in, so statusWord can always be dereferenced.
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == 0 && word.type == RI_TYPE_GENERICPTR && word.u.ptr)
        s->statusWord = static_cast<RtNat32 *>(word.u.ptr);
    else
        s->statusWord = &s->ownStatus;
    return 0;
}

RtStatus moduleStart() {
    // A repeated start keeps the existing state and its pool.
    if (g_state) return 0;
    auto *s = (PickState *)RiAllocate(sizeof(PickState));
    if (!s) return RI_ERR_NO_MEMORY;
    std::memset((void *)s, 0, sizeof *s);
    // Must precede pickPrepareRay, which writes through statusWord at once.
    s->statusWord = &s->ownStatus;
    const RtDouble origin[3] = {0, 0, 0}, direction[3] = {0, 1, 0};
    pickPrepareRay(s, origin, direction);
    s->hi = 1e20;
    static const RtPropertyId ids[] = {RI_PROP_POLYS, RI_PROP_VERTS, RI_POLY_VREFS, RI_POLY_NEXT,
                                       RI_POLY_PLANE, RI_VERT_WORLD, RI_VERT_NORMAL};
    s->contents = RiContentsMatch(sizeof ids / sizeof ids[0], ids);
    s->cacheContents = nullptr;
    // The memset left these at 0, which could pass for a real offset; -1 cannot.
    s->offVrefs = s->offPlane = s->offNext = s->offWorld = -1;
    RtStatus st = 0;
    s->pool = RiFreeListCreate(RI_FREELIST_PICK_RESULTS, sizeof(RtPickResult));
    if (!s->pool) st |= RI_ERR_NO_MEMORY;
    g_state = s;
    return st;
}

RtStatus moduleTerminate() {
    PickState *s = g_state;
    if (!s) return 0;
    // The pool goes first because its only handle here is inside the state; it is null if its
    // creation failed in moduleStart.
    if (s->pool) RiFreeListDestroy(s->pool);
    g_state = nullptr;
    RiDeallocate(s);
    return 0;
}

const RtModuleDescription selectModule = {
    .id = RI_MODULE_SELECT,
    .name = "riselect",
    .buildTag = "riselect 7.41.25",
    .buildTime = 0x4017D7B5u,
    .controlSet = nullptr,
    .controlGet = nullptr,
    .start = moduleStart,
    .purge = nullptr,
    .execute = nullptr,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
};

} // namespace

PickState *pickState() { return g_state; }

// Clears the whole status word, including an earlier interrupt, then stores the ray with a sign
// and reciprocal per axis. Direction (0, -2, 0.5) gives signs 0, -1, 1 and reciprocals -0.5 and 2
// for the last two axes.
void pickPrepareRay(PickState *s, const RtDouble origin[3], const RtDouble direction[3]) {
    *s->statusWord = 0;
    for (int a = 0; a < 3; ++a) {
        s->origin[a] = origin[a];
        s->direction[a] = direction[a];
        if (std::fabs(direction[a]) < 1e-6) {
            // The reciprocal is not written here and keeps its old value, so sign must be tested
            // before inverse is used.
            s->sign[a] = 0;
        } else {
            s->sign[a] = direction[a] >= 0 ? 1 : -1;
            s->inverse[a] = 1 / direction[a];
        }
    }
}

// Asks the driver's check, if there is one; a nonzero answer is latched in the status word, where
// pickInterrupted sees it without calling the driver again.
RtStatus pickPollInterrupt(PickState *s) {
    if (!s->interruptCheck) return 0;
    using Check = RtInt32 (*)(void *);
    if (reinterpret_cast<Check>(s->interruptCheck)(nullptr) == 0) return 0;
    *s->statusWord |= RI_INTERRUPTED;
    return 64;
}

bool pickInterrupted(const PickState *s) { return (*s->statusWord & RI_INTERRUPTED) != 0; }

extern "C" RtStatus RiEntrySelect(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&selectModule, query, answer);
}
