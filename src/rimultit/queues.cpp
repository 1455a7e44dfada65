// queues.cpp - the multithreading module's containers: first-in first-out
// queues (nodes from the module's free list 0x520002), counted stacks of
// 32-bit values (nodes allocated one by one) and message channels (a queue
// of message records from free list 0x520001 plus one spare payload buffer).
//
// Each queue and stack keeps its capacity, full flag and three wait cells
// (a lock and two signals of the thread layer) that guard it. While workers
// run, a get from an empty container or a put into a full one waits until
// another thread changes it. Without them no other thread could ever change
// it, so such a get or put answers 0x20000012 (diagnostic 1861) instead of
// waiting for ever.
#include <string.h>

#include <chrono>
#include <thread>

#include "quarn/rimemman.h"
#include "quarn/rimultit.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "rimultit/mtint.h"

struct RtMultiThreadQueue {
    MtQueueNode *last; // circular list named by its last node; null when empty
    RtNat32 count;
    RtNat32 capacity; // 0: unbounded
    RtInt32 full;
    RtInt32 unheard; // holds items put without waking a get that waits
    RtFreeList *nodes; // the module's node list
    RtThreadLock *lock;
    RtThreadSignal *notEmpty;
    RtThreadSignal *notFull;
};

struct MtStackNode {
    MtStackNode *link;
    RtNat32 value;
};

struct RtMultiThreadStack {
    MtStackNode *top;
    RtNat32 count;
    RtNat32 capacity; // 0: unbounded
    RtInt32 full;
    RtThreadLock *lock;
    RtThreadSignal *notEmpty;
    RtThreadSignal *notFull;
};

struct RtMultiThreadChannel {
    char name[32];
    RtMultiThreadQueue *queue;
    void *spare; // payload buffer left by the last receive, or null
    RtNat32 spareCapacity;
    RtFreeList *messages; // the module's message records
};

namespace {

bool makeCells(RtThreadLock **lock, RtThreadSignal **a, RtThreadSignal **b) {
    *lock = RiThreadLockCreate();
    *a = RiThreadSignalCreate();
    *b = RiThreadSignalCreate();
    return *lock && *a && *b;
}

void freeCells(RtThreadLock *lock, RtThreadSignal *a, RtThreadSignal *b) {
    RiThreadLockDestroy(lock);
    RiThreadSignalDestroy(a);
    RiThreadSignalDestroy(b);
}

// Takes the oldest message of the channel (waiting for one while workers
// run) into *kind and the caller's buffer; *length is the payload's length
// (0 without payload).
RtStatus receiveMessage(RtMultiThreadChannel *channel, RtInt32 *kind, void **buffer, RtNat32 *bufferSize,
                        RtNat32 *length) {
    *length = 0;
    void *item = nullptr;
    RtStatus status = RiMultiThreadQueueGet(&item, channel->queue);
    if (status != RI_OK) return status;
    MtMessage *message = (MtMessage *)item;
    if (kind) *kind = message->kind;
    if (message->payload) {
        if (*bufferSize < message->length || !*buffer) {
            void *grown = *buffer ? RiReallocate(*buffer, message->length) : RiAllocate(message->length);
            if (grown) {
                *buffer = grown;
                *bufferSize = message->length;
            } else {
                status = RI_ERR_NO_MEMORY;
            }
        }
        if (status == RI_OK) {
            memcpy(*buffer, message->payload, message->length);
            *length = message->length;
        }
        riMtLock();
        void *unused = message->payload;
        if (!channel->spare) {
            channel->spare = message->payload;
            channel->spareCapacity = message->capacity;
            unused = nullptr;
        }
        riMtUnlock();
        RiDeallocate(unused);
    }
    riMtLock();
    RiFreeListDeallocate(channel->messages, message);
    riMtUnlock();
    return status;
}

} // namespace

extern "C" {

// ---- Queues ----------------------------------------------------------------------------

RtMultiThreadQueue *RiMultiThreadQueueCreate(RtNat32 capacity) {
    MtState *s = riMtState();
    if (!s) {
        riMtNotRunning("RiMultiThreadQueueCreate");
        return nullptr;
    }
    RtMultiThreadQueue *queue = (RtMultiThreadQueue *)RiAllocate(sizeof(RtMultiThreadQueue));
    if (!queue) return nullptr;
    memset(queue, 0, sizeof *queue);
    queue->capacity = capacity;
    queue->nodes = s->nodes;
    if (!makeCells(&queue->lock, &queue->notEmpty, &queue->notFull)) {
        freeCells(queue->lock, queue->notEmpty, queue->notFull);
        RiDeallocate(queue);
        return nullptr;
    }
    return queue;
}

RtStatus RiMultiThreadQueueDestroy(RtMultiThreadQueue *queue) {
    if (!queue) return riMtNullArgument("RiMultiThreadQueueDestroy", "queue");
    if (queue->last) {
        MtQueueNode *node = queue->last->link;
        queue->last->link = nullptr;
        while (node) {
            MtQueueNode *next = node->link;
            riMtLock();
            RiFreeListDeallocate(queue->nodes, node);
            riMtUnlock();
            node = next;
        }
    }
    freeCells(queue->lock, queue->notEmpty, queue->notFull);
    RiDeallocate(queue);
    return RI_OK;
}

RtNat32 RiMultiThreadQueueGetCount(RtMultiThreadQueue *queue) {
    if (!queue) return 0;
    RiThreadDebugLock(queue->lock);
    RtNat32 count = queue->count;
    RiThreadDebugUnlock(queue->lock);
    return count;
}

namespace {

// Puts the item at the queue's end. A get waits only while the queue is
// empty: the put that ends the emptiness wakes it, the later ones find
// nobody waiting. A quiet put wakes nobody; the next put that is not quiet
// wakes the get then, with every item before it.
RtStatus putItem(void *item, RtMultiThreadQueue *queue, bool quiet) {
    RiThreadDebugLock(queue->lock);
    while (queue->full) {
        if (!riMtWaitAllowed()) {
            RiThreadDebugUnlock(queue->lock);
            return riMtWouldWait("queue", "full");
        }
        RiThreadDebugWait(queue->notFull, queue->lock);
    }
    riMtLock();
    MtQueueNode *node = (MtQueueNode *)RiFreeListAllocate(queue->nodes);
    riMtUnlock();
    if (!node) {
        RiThreadDebugUnlock(queue->lock);
        return 6;
    }
    node->item = item;
    // A put that fills the queue is never quiet: its next put would wait
    // for a get that nobody woke.
    if (queue->capacity != 0 && queue->count + 1 >= queue->capacity) quiet = false;
    const bool wake = !quiet && (!queue->last || queue->unheard);
    queue->unheard = quiet && (!queue->last || queue->unheard);
    if (queue->last) {
        node->link = queue->last->link;
        queue->last->link = node;
    } else {
        node->link = node;
    }
    queue->last = node;
    queue->count++;
    queue->full = queue->capacity != 0 && queue->count >= queue->capacity;
    RiThreadDebugUnlock(queue->lock);
    if (wake) RiThreadSignal(queue->notEmpty);
    return RI_OK;
}

} // namespace

RtStatus RiMultiThreadQueuePut(void *item, RtMultiThreadQueue *queue) {
    if (!queue) return riMtNullArgument("RiMultiThreadQueuePut", "queue");
    return putItem(item, queue, false);
}

RtStatus RiMultiThreadQueueGet(void **item, RtMultiThreadQueue *queue) {
    if (!item) return riMtNullArgument("RiMultiThreadQueueGet", "place for the item");
    *item = nullptr;
    if (!queue) return riMtNullArgument("RiMultiThreadQueueGet", "queue");
    RiThreadDebugLock(queue->lock);
    while (!queue->last) {
        if (!riMtWaitAllowed()) {
            RiThreadDebugUnlock(queue->lock);
            return riMtWouldWait("queue", "empty");
        }
        RiThreadDebugWait(queue->notEmpty, queue->lock);
    }
    MtQueueNode *first = queue->last->link;
    if (first == queue->last) {
        queue->last = nullptr;
        queue->unheard = 0;
    } else
        queue->last->link = first->link;
    *item = first->item;
    queue->count--;
    // Likewise only a put that found the queue full waits for a get.
    const bool wasFull = queue->full != 0;
    queue->full = 0;
    RiThreadDebugUnlock(queue->lock);
    if (wasFull) RiThreadSignal(queue->notFull);
    riMtLock();
    RiFreeListDeallocate(queue->nodes, first);
    riMtUnlock();
    return RI_OK;
}

// ---- Counted stacks ------------------------------------------------------------------------

RtMultiThreadStack *RiMultiThreadStackCreate(RtNat32 capacity) {
    RtMultiThreadStack *stack = (RtMultiThreadStack *)RiAllocate(sizeof(RtMultiThreadStack));
    if (!stack) return nullptr;
    memset(stack, 0, sizeof *stack);
    stack->capacity = capacity;
    if (!makeCells(&stack->lock, &stack->notEmpty, &stack->notFull)) {
        freeCells(stack->lock, stack->notEmpty, stack->notFull);
        RiDeallocate(stack);
        return nullptr;
    }
    return stack;
}

RtStatus RiMultiThreadStackDestroy(RtMultiThreadStack *stack) {
    if (!stack) return riMtNullArgument("RiMultiThreadStackDestroy", "stack");
    while (stack->top) {
        MtStackNode *next = stack->top->link;
        RiDeallocate(stack->top);
        stack->top = next;
    }
    freeCells(stack->lock, stack->notEmpty, stack->notFull);
    RiDeallocate(stack);
    return RI_OK;
}

RtNat32 RiMultiThreadFifoGetCount(RtMultiThreadStack *stack) {
    if (!stack) return 0;
    RiThreadDebugLock(stack->lock);
    RtNat32 count = stack->count;
    RiThreadDebugUnlock(stack->lock);
    return count;
}

RtStatus RiMultiThreadStackPush(RtNat32 value, RtMultiThreadStack *stack) {
    if (!stack) return riMtNullArgument("RiMultiThreadStackPush", "stack");
    RiThreadDebugLock(stack->lock);
    while (stack->full) {
        if (!riMtWaitAllowed()) {
            RiThreadDebugUnlock(stack->lock);
            return riMtWouldWait("stack", "full");
        }
        RiThreadDebugWait(stack->notFull, stack->lock);
    }
    MtStackNode *node = (MtStackNode *)RiAllocate(sizeof(MtStackNode));
    if (!node) {
        RiThreadDebugUnlock(stack->lock);
        return 6;
    }
    node->value = value;
    // As for queues: only the push onto an empty stack and the pop from a
    // full one can have a thread waiting for them.
    const bool wasEmpty = !stack->top;
    node->link = stack->top;
    stack->top = node;
    stack->count++;
    stack->full = stack->capacity != 0 && stack->count >= stack->capacity;
    RiThreadDebugUnlock(stack->lock);
    if (wasEmpty) RiThreadSignal(stack->notEmpty);
    return RI_OK;
}

RtStatus RiMultiThreadStackPop(RtNat32 *value, RtMultiThreadStack *stack) {
    if (!value) return riMtNullArgument("RiMultiThreadStackPop", "place for the value");
    if (!stack) return riMtNullArgument("RiMultiThreadStackPop", "stack");
    RiThreadDebugLock(stack->lock);
    while (!stack->top) {
        if (!riMtWaitAllowed()) {
            RiThreadDebugUnlock(stack->lock);
            return riMtWouldWait("stack", "empty");
        }
        RiThreadDebugWait(stack->notEmpty, stack->lock);
    }
    MtStackNode *node = stack->top;
    *value = node->value;
    stack->top = node->link;
    stack->count--;
    const bool wasFull = stack->full != 0;
    stack->full = 0;
    RiThreadDebugUnlock(stack->lock);
    if (wasFull) RiThreadSignal(stack->notFull);
    RiDeallocate(node);
    return RI_OK;
}

// ---- Channels ---------------------------------------------------------------------------------

RtMultiThreadChannel *RiMultiThreadChannelCreate(const char *name) {
    MtState *s = riMtState();
    if (!s) {
        riMtNotRunning("RiMultiThreadChannelCreate");
        return nullptr;
    }
    RtMultiThreadChannel *channel = (RtMultiThreadChannel *)RiAllocate(sizeof(RtMultiThreadChannel));
    if (!channel) return nullptr;
    memset(channel, 0, sizeof *channel);
    if (name) {
        strncpy(channel->name, name, sizeof channel->name - 1);
        channel->name[sizeof channel->name - 1] = '\0';
    }
    channel->messages = s->messages;
    channel->queue = RiMultiThreadQueueCreate(0);
    if (!channel->queue) {
        RiDeallocate(channel);
        return nullptr;
    }
    return channel;
}

RtStatus RiMultiThreadChannelDestroy(RtMultiThreadChannel *channel) {
    if (!channel) return riMtNullArgument("RiMultiThreadChannelDestroy", "channel");
    void *item = nullptr;
    while (RiMultiThreadQueueGetCount(channel->queue) > 0 && RiMultiThreadQueueGet(&item, channel->queue) == RI_OK) {
        MtMessage *message = (MtMessage *)item;
        RiDeallocate(message->payload);
        riMtLock();
        RiFreeListDeallocate(channel->messages, message);
        riMtUnlock();
    }
    RtStatus status = RiMultiThreadQueueDestroy(channel->queue);
    RiDeallocate(channel->spare);
    RiDeallocate(channel);
    return status;
}

namespace {

// Sends a message on the channel; a quiet one wakes no receiver (see putItem).
RtStatus sendMessage(RtInt32 kind, const void *data, RtNat32 byteCount, RtMultiThreadChannel *channel, bool quiet) {
    riMtLock();
    MtMessage *message = (MtMessage *)RiFreeListAllocate(channel->messages);
    riMtUnlock();
    if (!message) return 6;
    memset(message, 0, sizeof *message);
    message->kind = kind;
    RtStatus status = RI_OK;
    if (byteCount > 0) {
        void *payload = nullptr;
        RtNat32 capacity = 0;
        riMtLock();
        void *spare = channel->spare;
        RtNat32 spareCapacity = channel->spareCapacity;
        channel->spare = nullptr;
        channel->spareCapacity = 0;
        riMtUnlock();
        if (spare && spareCapacity >= byteCount) {
            payload = spare;
            capacity = spareCapacity;
        } else {
            RiDeallocate(spare);
            payload = RiAllocate(byteCount);
            capacity = byteCount;
        }
        if (payload) {
            memcpy(payload, data, byteCount);
            message->payload = payload;
            message->length = byteCount;
            message->capacity = capacity;
        } else {
            status = RI_ERR_NO_MEMORY; // the message goes without payload
        }
    }
    RtStatus put = putItem(message, channel->queue, quiet);
    if (put != RI_OK) {
        RiDeallocate(message->payload);
        riMtLock();
        RiFreeListDeallocate(channel->messages, message);
        riMtUnlock();
    }
    return status | put;
}

} // namespace

RtStatus RiMultiThreadChannelSend(RtInt32 kind, const void *data, RtNat32 byteCount,
                                  RtMultiThreadChannel *channel) {
    if (!channel) return riMtNullArgument("RiMultiThreadChannelSend", "channel");
    if (!data && byteCount > 0) return riMtNullArgument("RiMultiThreadChannelSend", "data");
    return sendMessage(kind, data, byteCount, channel, false);
}

RtStatus riMtSendQuiet(RtInt32 kind, const void *data, RtNat32 byteCount, RtMultiThreadChannel *channel) {
    if (!channel) return riMtNullArgument("riMtSendQuiet", "channel");
    if (!data && byteCount > 0) return riMtNullArgument("riMtSendQuiet", "data");
    return sendMessage(kind, data, byteCount, channel, true);
}

RtStatus RiMultiThreadChannelReceive(RtInt32 *kind, void **buffer, RtNat32 *bufferSize,
                                     RtMultiThreadChannel *channel) {
    if (!buffer || !bufferSize) return riMtNullArgument("RiMultiThreadChannelReceive", "buffer");
    if (!channel) return riMtNullArgument("RiMultiThreadChannelReceive", "channel");
    if (!riMtWaitAllowed() && RiMultiThreadQueueGetCount(channel->queue) == 0)
        return riMtWouldWait("channel", "empty");
    RtNat32 length = 0;
    return receiveMessage(channel, kind, buffer, bufferSize, &length);
}

RtStatus riMtChannelReceive(RtMultiThreadChannel *channel, RtInt32 *kind, void **buffer, RtNat32 *bufferSize,
                            RtNat32 *length) {
    return receiveMessage(channel, kind, buffer, bufferSize, length);
}

// A protocol message that one side waits for must not be lost to a short
// lack of memory for its record: the send is tried again for a while.
RtStatus riMtSendSure(RtInt32 kind, const void *data, RtNat32 byteCount, RtMultiThreadChannel *channel) {
    RtStatus status = RI_OK;
    for (int tries = 0; tries < 1000; tries++) {
        status = RiMultiThreadChannelSend(kind, data, byteCount, channel);
        if (status != 6) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
}

RtNat32 riMtChannelCount(RtMultiThreadChannel *channel) {
    return channel ? RiMultiThreadQueueGetCount(channel->queue) : 0;
}

RtStatus RiMultiThreadDrain(RtMultiThreadJobFunc function, void **buffer, RtNat32 *bufferSize,
                            RtMultiThreadChannel *channel, void *datum) {
    if (!buffer || !bufferSize) return riMtNullArgument("RiMultiThreadDrain", "buffer");
    if (!channel) return riMtNullArgument("RiMultiThreadDrain", "channel");
    RtStatus status = RI_OK;
    for (RtNat32 n = RiMultiThreadQueueGetCount(channel->queue); n > 0; n--) {
        RtInt32 kind = 0;
        RtNat32 length = 0;
        RtStatus received = receiveMessage(channel, &kind, buffer, bufferSize, &length);
        status |= received;
        if (received == RI_OK && function) status |= function(kind, length ? *buffer : nullptr, datum);
    }
    return status;
}

} // extern "C"
