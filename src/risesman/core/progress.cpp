// Progress: one stack of progress records per thread class (main, render,
// other) whose begin, value, count, tick and end become progress
// notifications (kind 12); a reply of 6 to any of them interrupts the work.
// The session manager also takes over the kernel's progress callback and
// turns renderer and radiosity progress into the same records.
//
// The record pool and the stacks are shared with the render thread and are
// touched only under the progress lock; notifications are sent outside it,
// so that a callback may report progress in turn.

#include <limits.h>
#include <string.h>

#include <new>
#include <type_traits>

#include "quarn/risysfilesize.h"
#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smrad.h"

// The handler is installed in the kernel's progress slot.
static_assert(std::is_same_v<decltype(&RiSesmanKernelProgress), RtProgressCallBack>);

namespace {

constexpr RtNat32 kKindProgress = 12;
constexpr RtControlId kProgressCallBack = RI_CALLBACK_PROGRESS; // 0x1000C
constexpr RtControlId kProgressPool = 0x170004u;
// A value apart from null, so that a null previous callback can be saved and still count as taken
// over.
const RtFunc kNotTakenOver = (RtFunc)(uintptr_t)1;

// The notification area when it is running, else null.
RtSmNotifyState *running() {
    RtSessionManagerState *s = smState;
    if (!s || !s->notify.started || !s->notify.pool || !s->notify.lock) return nullptr;
    return &s->notify;
}

// The result indexes the stacks. An id outside the range falls into the last class, so threads
// that are neither main nor render share one stack, and their records nest in one another.
int threadClass() {
    const RtInt32 id = RiApplicationGetThreadIDBody();
    return id >= RI_THREAD_MAIN && id <= RI_THREAD_OTHER ? id : RI_THREAD_OTHER;
}

// A reply of 6 interrupts: the flag is set and the call answers 64.
RtStatus replied(RtSmNotifyState *state, RtInt32 reply) {
    if (reply != RI_REPLY_INTERRUPT) return RI_OK;
    state->interrupt.store(1);
    return RI_INTERRUPTED;
}

// Message 0 means that there is nothing more to say. The notification reads a copy of the
// arguments, so the caller's list stays unread and remains the caller's to end.
RtStatus sendExtra(RtSmNotifyState *state, RtEntity *session, RtInt32 extraMessage, va_list arguments) {
    if (!extraMessage) return RI_OK;
    va_list copy;
    va_copy(copy, arguments);
    RtInt32 reply = RiSessionNotify(session, kKindProgress, extraMessage, nullptr, copy);
    va_end(copy);
    return replied(state, reply);
}

// What file progress adds to a record it begins.
struct FileSetup {
    const void *name;
    void *file;
    RtDouble scale;
};

// Pushes a record under the lock, then sends notice 600 and the optional extra message without it.
// The record is already on the stack when the notices go out, so a begin that answers
// RI_INTERRUPTED still needs its matching end; one that fails with RI_ERR_NO_MEMORY has pushed
// nothing.
RtStatus begin(RtEntity *session, RtNat32 owner, RtNat32 flags, const FileSetup *file, RtInt32 extraMessage,
               va_list arguments) {
    RtSmNotifyState *state = running();
    if (!state) return RI_ERR_NO_MEMORY;
    // Depth and flags are copied out for the notice, because the record may be touched only while
    // the lock is held.
    RtInt32 depth;
    RtNat32 recordFlags;
    {
        std::lock_guard<std::mutex> guard(*state->lock);
        auto *record = (RtProgressRecord *)RiFreeListAllocate(state->pool);
        if (!record) return RI_ERR_NO_MEMORY;
        const int cls = threadClass();
        RtProgressRecord *parent = state->stacks[cls];
        memset(record, 0, sizeof *record);
        record->parent = parent;
        // The outermost record has depth 0. RiSesmanProgressEnd relies on depth growing by one per
        // record to know where to stop.
        record->depth = depth = parent ? parent->depth + 1 : 0;
        record->owner = owner;
        // Quiet passes from parent to child, so work nested in a quiet record sends no notices
        // either.
        record->flags = recordFlags = flags | (parent ? parent->flags & RI_PROGRESS_QUIET : 0u);
        record->value = 0.0;
        record->scale = 1.0;
        // With a share of 0 the record adds nothing to its parent, neither while it runs nor when
        // it ends, until RiSesmanKernelProgress gives it a share.
        record->share = 0.0;
        if (file) {
            // The mark lets RiSesmanProgressFileUpdate and RiSesmanProgressFileEnd refuse a top
            // record that was not begun for a file. It is added after recordFlags was taken, so it
            // is not added to the flags in the notice.
            record->flags |= RI_PROGRESS_FILE;
            record->name = file->name;
            record->file = file->file;
            record->scale = file->scale;
        }
        state->stacks[cls] = record;
        // Clearing is left to an outermost begin: a nested one must not lose an interrupt that the
        // work around it has yet to notice.
        if (!parent) state->interrupt.store(0);
    }
    // A quiet record stays on the stack and must be ended like any other; its extra message is
    // dropped too.
    if (recordFlags & RI_PROGRESS_QUIET) return RI_OK;
    RtStatus status = replied(state, RiSesmanNotify(session, kKindProgress, 600, nullptr, owner, depth, recordFlags));
    status |= sendExtra(state, session, extraMessage, arguments);
    return status;
}

// Lets callers in this file pass the extra message's arguments directly, since begin takes them as
// a va_list.
RtStatus beginWith(RtEntity *session, RtNat32 owner, RtNat32 flags, const FileSetup *file, RtInt32 extraMessage,
                   ...) {
    va_list arguments;
    va_start(arguments, extraMessage);
    RtStatus status = begin(session, owner, flags, file, extraMessage, arguments);
    va_end(arguments);
    return status;
}

// VALUE, COUNT and TICK go out as notices 602, 603 and 604. Of the three, VALUE alone changes the
// record.
enum class Report { VALUE, COUNT, TICK };

// Works on the top record of the calling thread's class and fails with RI_ERR_BAD_ARG when nothing
// has been begun there. What the notice needs is worked out under the lock, and the notice is sent
// after it is released.
RtStatus report(Report what, RtNat32 owner, RtDouble value, RtInt32 count, RtInt32 extraMessage,
                va_list arguments) {
    RtSmNotifyState *state = running();
    if (!state) return RI_ERR_BAD_ARG;
    RtDouble overall = 0.0;
    {
        std::lock_guard<std::mutex> guard(*state->lock);
        RtProgressRecord *top = state->stacks[threadClass()];
        if (!top) return RI_ERR_BAD_ARG;
        if (what == Report::VALUE) {
            // File records carry a scale that turns a position into a percentage: with 5000 bytes
            // the scale is 0.02, so position 2500 is stored as 50. A scale of 0 leaves the value
            // as given.
            top->value = top->scale > 0.0 ? value * top->scale : value;
            // From the top down: a record with a share stands for that share
            // of its parent; the first record without one ends the walk.
            RtDouble sum = 0.0;
            overall = 0.0;
            // For example, a top record at 50 with share 0.2 gives (0 + 50) * 0.2 = 10; a parent
            // at 30 without a share then ends the walk with 10 + 30 = 40. If even the outermost
            // record has a share, the walk runs off the stack and the scaled sum is the result.
            for (const RtProgressRecord *r = top;; r = r->parent) {
                if (!r) {
                    overall = sum;
                    break;
                }
                if (r->share == 0.0) {
                    overall = sum + r->value;
                    break;
                }
                sum = (sum + r->value) * r->share;
            }
        }
        // The value has been stored by now, so quiet work still counts towards its parent when it
        // ends.
        if (top->flags & RI_PROGRESS_QUIET) return RI_OK;
        // Owner 0 stands for the owner given when the top record was begun.
        if (!owner) owner = top->owner;
    }
    RtInt32 reply;
    switch (what) {
    case Report::VALUE: reply = RiSesmanNotify(nullptr, kKindProgress, 602, nullptr, owner, overall); break;
    case Report::COUNT: reply = RiSesmanNotify(nullptr, kKindProgress, 603, nullptr, owner, count); break;
    default: reply = RiSesmanNotify(nullptr, kKindProgress, 604, nullptr, owner); break;
    }
    RtStatus status = replied(state, reply);
    status |= sendExtra(state, nullptr, extraMessage, arguments);
    return status;
}

RtStatus reportWith(Report what, RtNat32 owner, RtDouble value, RtInt32 count, RtInt32 extraMessage, ...) {
    va_list arguments;
    va_start(arguments, extraMessage);
    RtStatus status = report(what, owner, value, count, extraMessage, arguments);
    va_end(arguments);
    return status;
}

// Ends the top record of the calling thread's stack.
RtStatus endTop(RtSmNotifyState *state, RtEntity *session) {
    RtNat32 owner;
    RtInt32 depth;
    bool quiet;
    {
        std::lock_guard<std::mutex> guard(*state->lock);
        const int cls = threadClass();
        RtProgressRecord *record = state->stacks[cls];
        if (!record) return RI_ERR_BAD_ARG;
        // The finished part is folded into the parent, so the overall value does not fall back
        // when the record goes: a child ending at 100 with share 0.2 lifts a parent at 30 to 50,
        // the same figure the walk in report gave just before.
        if (record->parent) record->parent->value += record->share * record->value;
        // Copied out because the record returns to the pool before the notice is sent.
        owner = record->owner;
        depth = record->depth;
        quiet = (record->flags & RI_PROGRESS_QUIET) != 0;
        // Taken off before its notice, so that a callback reporting progress
        // meanwhile finds the stack as it will be.
        state->stacks[cls] = record->parent;
        RiFreeListDeallocate(state->pool, record);
        // An interrupt applies to the work in progress; once this stack is empty it is cleared, so
        // that it does not stop whatever comes next.
        if (!state->stacks[cls]) state->interrupt.store(0);
    }
    if (quiet) return RI_OK;
    return replied(state, RiSesmanNotify(session, kKindProgress, 601, nullptr, owner, depth));
}

// The owner and message of a kind of kernel progress.
void kernelKind(RtNat32 kind, RtNat32 *owner, RtInt32 *message) {
    static const RtNat32 renderers[] = {0xC0100u,  0xC0200u,  0xC0300u,  0x200100u,
                                        0x200300u, 0x200400u, 0x880200u, 0x890100u};
    for (RtNat32 r : renderers)
        if (kind == r) {
            *owner = RI_PROGRESS_OWNER_RENDER;
            *message = 617;
            return;
        }
    if (RI_ID_MODULE(kind) == 6) {
        *owner = RI_PROGRESS_OWNER_RADIOSITY;
        *message = RiRadiosityPhaseGetMessageId((RtInt32)((kind >> 8) & 0xFFu));
        return;
    }
    *owner = kind;
    *message = 0;
}

bool isFloating(RtType type) { return type == RI_TYPE_FLOAT || type == RI_TYPE_DOUBLE; }

} // namespace

extern "C" {

RtInt32 RiSesmanInterruptGet(void) {
    RtSessionManagerState *s = smState;
    return s ? s->notify.interrupt.load() : 0;
}

// The render queue sets the flag to stop a running render and clears it once it has held the
// render mutex. Without a session state the call does nothing.
void RiSesmanInterruptSet(RtInt32 value) {
    if (RtSessionManagerState *s = smState) s->notify.interrupt.store(value);
}

// Prepares the area but leaves the kernel's callback alone; RiSesmanProgressTakeOver is a separate
// step that needs this one done first. A second call is refused, since it would replace a lock and
// pool in use.
RtStatus RiSesmanProgressInitialise(RtSmNotifyState *state) {
    if (!state || state->started) return RI_ERR_BAD_ARG;
    state->callback.store(RiSessionNotifyConsole);
    state->warnMissing = 0;
    for (RtProgressRecord *&top : state->stacks) top = nullptr;
    state->interrupt.store(0);
    state->savedKernelProgress = kNotTakenOver;
    state->pool = RiFreeListCreate(kProgressPool, sizeof(RtProgressRecord));
    state->lock = new (std::nothrow) std::mutex();
    state->signatures = smSignatureTableCreate();
    // The three resources are tried together and checked once. If one is missing the others are
    // given back and the pointers cleared, and started stays unset, so later calls refuse the
    // area.
    if (!state->pool || !state->lock || !state->signatures) {
        if (state->pool) RiFreeListDestroy(state->pool);
        delete state->lock;
        smSignatureTableDestroy(state->signatures);
        state->pool = nullptr;
        state->lock = nullptr;
        state->signatures = nullptr;
        return RI_ERR_NO_MEMORY;
    }
    state->started = 1;
    return RI_OK;
}

RtStatus RiSesmanProgressPurge(RtSmNotifyState *state) {
    if (!state || !state->started) return RI_ERR_BAD_ARG;
    // begin and endTop take records from this pool and return them under the same lock, so the
    // purge must hold it too.
    std::lock_guard<std::mutex> guard(*state->lock);
    RiFreeListPurge(state->pool);
    return RI_OK;
}

RtStatus RiSesmanProgressTerminate(RtSmNotifyState *state) {
    if (!state || !state->started) return RI_ERR_BAD_ARG;
    // The kernel gets its former callback back first, because the handler uses the lock and the
    // pool that are destroyed below.
    if (state->savedKernelProgress != kNotTakenOver) {
        RiCallBackSet(kProgressCallBack, state->savedKernelProgress);
        state->savedKernelProgress = kNotTakenOver;
    }
    for (RtProgressRecord *&top : state->stacks) top = nullptr;
    RiFreeListDestroy(state->pool);
    delete state->lock;
    smSignatureTableDestroy(state->signatures);
    state->pool = nullptr;
    state->lock = nullptr;
    state->signatures = nullptr;
    state->callback.store(nullptr);
    state->started = 0;
    return RI_OK;
}

RtStatus RiSesmanProgressTakeOver(void) {
    RtSessionManagerState *s = smState;
    if (!s || !s->notify.started) return RI_ERR_BAD_ARG;
    // A second take-over must not go on: it would save this handler as the previous callback, and
    // terminating would then put it back.
    if (s->notify.savedKernelProgress != kNotTakenOver) return RI_OK;
    RtFunc previous = RiCallBackGet(kProgressCallBack);
    RtStatus status = RiCallBackSet(kProgressCallBack, (RtFunc)RiSesmanKernelProgress);
    // Saved only on success, so a failed take-over can be tried again and leaves nothing to
    // restore.
    if (status == RI_OK) s->notify.savedKernelProgress = previous;
    return status;
}

RtStatus RiSesmanProgressBegin(RtEntity *session, RtNat32 owner, RtNat32 flags, RtInt32 extraMessage, ...) {
    va_list arguments;
    va_start(arguments, extraMessage);
    RtStatus status = begin(session, owner, flags, nullptr, extraMessage, arguments);
    va_end(arguments);
    return status;
}

RtStatus RiSesmanProgressValue(RtNat32 owner, RtDouble value, RtInt32 extraMessage, ...) {
    va_list arguments;
    va_start(arguments, extraMessage);
    RtStatus status = report(Report::VALUE, owner, value, 0, extraMessage, arguments);
    va_end(arguments);
    return status;
}

RtStatus RiSesmanProgressCount(RtNat32 owner, RtInt32 count, RtInt32 extraMessage, ...) {
    va_list arguments;
    va_start(arguments, extraMessage);
    RtStatus status = report(Report::COUNT, owner, 0.0, count, extraMessage, arguments);
    va_end(arguments);
    return status;
}

RtStatus RiSesmanProgressTick(RtNat32 owner, RtInt32 extraMessage, ...) {
    va_list arguments;
    va_start(arguments, extraMessage);
    RtStatus status = report(Report::TICK, owner, 0.0, 0, extraMessage, arguments);
    va_end(arguments);
    return status;
}

// Ends the nearest record of the given owner together with those begun after it; owner 0 ends just
// the top one. If the owner has no record on this stack, nothing is ended.
RtStatus RiSesmanProgressEnd(RtEntity *session, RtNat32 owner) {
    RtSmNotifyState *state = running();
    if (!state) return RI_ERR_BAD_ARG;
    RtInt32 depth;
    {
        std::lock_guard<std::mutex> guard(*state->lock);
        const RtProgressRecord *record = state->stacks[threadClass()];
        while (record && owner && record->owner != owner) record = record->parent;
        if (!record) return RI_ERR_BAD_ARG;
        depth = record->depth;
    }
    // The records above the owner's are ended first, then the owner's.
    RtStatus status = RI_OK;
    // With depths 0, 1 and 2 and the owner found at depth 1, the records at 2 and 1 are ended and
    // the loop stops at 0. The lock is dropped between rounds because endTop takes it itself and
    // sends its notice without it, so the top is read afresh each time.
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(*state->lock);
            const RtProgressRecord *top = state->stacks[threadClass()];
            if (!top || top->depth < depth) break;
        }
        status |= endTop(state, session);
    }
    return status;
}

// A size of -1 asks for the size of the open file. If that fails, or the size is not positive, the
// scale is 0 and progress is later reported as counts instead of percentages. The record keeps the
// name and file pointers as given, not copies.
RtStatus RiSesmanProgressFileBegin(const void *name, RtInt32 marker, void *file, long size) {
    if (size == -1) {
        RtNat32 bytes = 0;
        size = file && RiFileGetSize(nullptr, file, &bytes) == RI_OK ? (long)bytes : 0;
    }
    const FileSetup setup = {name ? name : RiGStringStandard(6), file, size > 0 ? 100.0 / (RtDouble)size : 0.0};
    return beginWith(nullptr, RI_PROGRESS_OWNER_FILE, size > 0 ? 9u : 10u, &setup, marker ? 608 : 607, setup.name,
                     file);
}

RtStatus RiSesmanProgressFileUpdate(long position, const void *text) {
    RtSmNotifyState *state = running();
    if (!state) return RI_ERR_BAD_ARG;
    RtDouble scale;
    {
        std::lock_guard<std::mutex> guard(*state->lock);
        const RtProgressRecord *top = state->stacks[threadClass()];
        if (!top || !(top->flags & RI_PROGRESS_FILE)) return RI_ERR_BAD_ARG;
        scale = top->scale;
    }
    const RtInt32 extra = text ? 605 : 0;
    // The raw position is passed on, since report applies the scale itself; multiplying here would
    // scale it twice.
    if (scale != 0.0) return reportWith(Report::VALUE, 0, (RtDouble)position, 0, extra, text);
    // Where long is wider than RtInt32, a position of 3000000000 is reported as 2147483647 instead
    // of wrapping to a negative count.
    const RtInt32 count = position > INT_MAX ? INT_MAX : position < INT_MIN ? INT_MIN : (RtInt32)position;
    return reportWith(Report::COUNT, 0, 0.0, count, extra, text);
}

RtStatus RiSesmanProgressFileEnd(void) {
    RtSmNotifyState *state = running();
    if (!state) return RI_ERR_BAD_ARG;
    {
        std::lock_guard<std::mutex> guard(*state->lock);
        const RtProgressRecord *top = state->stacks[threadClass()];
        if (!top || !(top->flags & RI_PROGRESS_FILE)) return RI_ERR_BAD_ARG;
    }
    // Unlike RiSesmanProgressEnd this looks for no owner: the file's record must be on top, so
    // work begun inside it has to be ended first.
    return endTop(state, nullptr);
}

// The low byte of the flags says what to do and the rest is the kind. One call may combine steps,
// taken in the order begin (0x2), value (0x4), share (0x10), end (0x8), and the same value serves
// them all.
RtStatus RiSesmanKernelProgress(RtNat32 flags, const RtData *value) {
    RtSmNotifyState *state = running();
    if (!state) return RI_ERR_BAD_ARG;
    const RtData none{};
    if (!value) value = &none;
    const RtNat32 kind = flags & 0xFFFFFF00u;
    RtNat32 owner;
    RtInt32 message;
    kernelKind(kind, &owner, &message);
    // While the light build makes its queued shadows, each shadow pass the
    // renderer reports walks the light build's shadow queue.
    if (kind == 0x200200u && (flags & 0x4u) && RiLightShadowQueueStep() != 2) return RI_OK;

    RtStatus status = RI_OK;
    if (flags & 0x2u) {
        // The light studio's list of shadow passes, which names the passes
        // of kind 0x200200, is not part of this system: such a begin is
        // made like any other.
        if (value->type == RI_TYPE_NULL || (value->type == RI_TYPE_STRING && !value->u.str))
            status |= beginWith(nullptr, owner, 0, nullptr, message);
        else if (value->type == RI_TYPE_STRING)
            status |= beginWith(nullptr, owner, 0, nullptr, 605, RiGStringCurrent()->literal(value->u.str));
        else
            return RI_ERR_BAD_ARG;
        if (RI_STATUS_FAILED(status)) return status;
    }
    {
        std::lock_guard<std::mutex> guard(*state->lock);
        // The begin's notices were sent without the lock, so a callback may already have ended the
        // record; the call then answers with the begin's status. Without a begin, an empty stack
        // is an error.
        if (!state->stacks[threadClass()]) return (flags & 0x2u) ? status : RI_ERR_BAD_ARG;
    }
    if (flags & 0x4u) {
        if (value->type == RI_TYPE_NULL)
            status |= RiSesmanProgressTick(owner, 0);
        else if (value->type == RI_TYPE_NAT32)
            status |= RiSesmanProgressCount(owner, (RtInt32)value->u.n32, 0);
        else if (isFloating(value->type))
            status |= RiSesmanProgressValue(owner, value->u.d, 0);
    }
    if (flags & 0x10u) {
        if (isFloating(value->type)) {
            // The share goes to the record now on top, after any value report of this call, so it
            // first counts in the next report or when the record ends.
            std::lock_guard<std::mutex> guard(*state->lock);
            if (RtProgressRecord *top = state->stacks[threadClass()]) top->share = value->u.d;
        } else if (value->type != RI_TYPE_NAT32) {
            status |= RI_ERR_BAD_ARG;
        }
    }
    // Comes last so that a value or share in the same call still reaches the record before it is
    // folded into its parent.
    if (flags & 0x8u) status |= RiSesmanProgressEnd(nullptr, owner);
    return status;
}

} // extern "C"
