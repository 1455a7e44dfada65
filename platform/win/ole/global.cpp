// Global memory blocks (movable: locked for access, counted locks) and
// streams on them, with positions that may lie past the end.
#include <atomic>
#include <cstring>
#include <new>

#include "ole/oleint.h"

namespace wn {
namespace ole {
namespace {

// Keeps memory blocks and streams in two handle tables and lets a stream read and write a block
// like a file. A lookup returns a shared pointer, so an object in use outlives its removal from
// the table, and its mutex guards the contents. A stream stores the handle of its block rather
// than the block, so reads and writes notice a block that was freed. Where both mutexes are
// needed, the stream's is taken before the block's. Locked addresses stay good because resize
// refuses a block with a lock count above zero.
struct Block {
    std::mutex m;
    std::vector<uint8_t> bytes;
    uint32_t flags = 0;
    int locks = 0;
};

Table<Block> &blocks() {
    // The table is never deleted, so handles still resolve while static objects are destroyed at
    // exit. The first handle is 0x5100000010, one step above the base.
    static Table<Block> *t = new Table<Block>(0x5100000000);
    return *t;
}

struct Stream {
    std::mutex m;
    // A handle, looked up again at each use, because the block can be freed while the stream
    // lives.
    WnGlobal block = nullptr;
    bool deleteOnRelease = false;
    // Stays within 0 to WN_GLOBAL_MAX, since seeks and writes check it and reads stop at the
    // block's end. It may exceed the block's size after a seek or a shrink.
    uint64_t position = 0;
    std::atomic<uint32_t> refs{1};
};

Table<Stream> &streams() {
    static Table<Stream> *t = new Table<Stream>(0x5200000000);
    return *t;
}

// Resizes the bytes of an unlocked block; false when locked, too large or
// out of memory.
bool resize(Block &b, size_t size) {
    // The caller holds the block's mutex, or is the sole owner of a new block. Refusing while
    // locked matters because growing the vector could move the bytes away from an address
    // WnGlobalLock gave out.
    if (size > WN_GLOBAL_MAX || b.locks > 0) return false;
    try {
        b.bytes.resize(size, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

}   // namespace

WnGlobal globalFromBytes(const uint8_t *bytes, size_t size) {
    WnGlobal g = WnGlobalAlloc(WN_GMEM_MOVEABLE, size);
    if (!g) return nullptr;
    // An empty source may have a null pointer, so nothing is copied for size 0.
    if (size) {
        auto b = blocks().get(g);
        std::lock_guard<std::mutex> l(b->m);
        std::memcpy(b->bytes.data(), bytes, size);
    }
    return g;
}

bool globalBytes(WnGlobal block, std::vector<uint8_t> &out) {
    auto b = blocks().get(block);
    if (!b) return false;
    std::lock_guard<std::mutex> l(b->m);
    out = b->bytes;
    return true;
}

}   // namespace ole
}   // namespace wn

using namespace wn::ole;

extern "C" {

WnGlobal WnGlobalAlloc(uint32_t flags, size_t bytes) {
    if (bytes > WN_GLOBAL_MAX) {
        WnSetLastError(8);   // not enough memory
        return nullptr;
    }
    auto b = std::make_shared<Block>();
    b->flags = flags;
    // Every block starts zeroed, whatever the flags.
    if (!resize(*b, bytes)) {
        WnSetLastError(8);
        return nullptr;
    }
    return (WnGlobal)blocks().add(std::move(b));
}

// On success the handle stays the same; on failure the block keeps its old bytes and the caller
// still owns it. Bytes gained by growing are zero.
WnGlobal WnGlobalReAlloc(WnGlobal block, size_t bytes, uint32_t flags) {
    auto b = blocks().get(block);
    if (!b) return nullptr;
    std::lock_guard<std::mutex> l(b->m);
    (void)flags;
    return resize(*b, bytes) ? block : nullptr;
}

void *WnGlobalLock(WnGlobal block) {
    auto b = blocks().get(block);
    if (!b) return nullptr;
    std::lock_guard<std::mutex> l(b->m);
    // The count outlasts the mutex: it keeps the returned address valid until the matching
    // WnGlobalUnlock.
    ++b->locks;
    // An empty block still answers an address (the vector's may be null).
    static uint8_t empty[1];
    return b->bytes.empty() ? empty : b->bytes.data();
}

int WnGlobalUnlock(WnGlobal block) {
    auto b = blocks().get(block);
    if (!b) return 0;
    std::lock_guard<std::mutex> l(b->m);
    // Stops at zero, so an extra unlock cannot make the count negative and cancel a later lock.
    if (b->locks > 0) --b->locks;
    return b->locks;
}

WnGlobal WnGlobalFree(WnGlobal block) {
    // Null means success, and an unknown handle is handed back. The lock count is not consulted,
    // so an address from WnGlobalLock does not keep the block alive.
    return blocks().take(block) ? nullptr : block;
}

size_t WnGlobalSize(WnGlobal block) {
    auto b = blocks().get(block);
    if (!b) return 0;
    std::lock_guard<std::mutex> l(b->m);
    return b->bytes.size();
}

WnGlobal WnGlobalDuplicate(WnGlobal block) {
    std::vector<uint8_t> bytes;
    // Copies through a temporary vector, so the source's mutex is released before the new block is
    // made.
    if (!globalBytes(block, bytes)) return nullptr;
    return globalFromBytes(bytes.data(), bytes.size());
}

int WnTestLiveGlobals(void) { return blocks().count(); }

WnHResult WnCreateStreamOnGlobal(WnGlobal block, int deleteOnRelease, WnStream *stream) {
    if (!stream) return WN_E_INVALIDARG;
    *stream = nullptr;
    if (block && !blocks().get(block)) return WN_E_INVALIDARG;
    auto s = std::make_shared<Stream>();
    if (!block) {
        block = WnGlobalAlloc(WN_GMEM_MOVEABLE, 0);
        if (!block) return WN_E_OUTOFMEMORY;
        // Nobody else knows this new block, so the stream must free it whatever the caller asked.
        deleteOnRelease = 1;
    }
    s->block = block;
    s->deleteOnRelease = deleteOnRelease != 0;
    *stream = (WnStream)streams().add(std::move(s));
    return WN_S_OK;
}

uint32_t WnStreamAddRef(WnStream stream) {
    auto s = streams().get(stream);
    return s ? ++s->refs : 0;
}

uint32_t WnStreamRelease(WnStream stream) {
    auto s = streams().get(stream);
    if (!s) return 0;
    uint32_t left = --s->refs;
    if (left == 0) {
        // The local shared pointer keeps the stream alive after it leaves the table, so its block
        // handle can still be read.
        streams().take(stream);
        if (s->deleteOnRelease) WnGlobalFree(s->block);
    }
    return left;
}

WnHResult WnStreamRead(WnStream stream, void *buffer, uint32_t count, uint32_t *done) {
    if (done) *done = 0;
    auto s = streams().get(stream);
    if (!s || (!buffer && count)) return WN_E_INVALIDARG;
    std::lock_guard<std::mutex> l(s->m);
    auto b = blocks().get(s->block);
    if (!b) return WN_STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> lb(b->m);
    uint64_t size = b->bytes.size();
    // The position is compared first because size minus position would wrap when it lies past the
    // end. With 10 bytes, position 8 and count 5, n is 2 and the answer is WN_S_FALSE.
    uint64_t n = s->position >= size ? 0 : std::min<uint64_t>(count, size - s->position);
    if (n) std::memcpy(buffer, b->bytes.data() + s->position, (size_t)n);
    s->position += n;
    if (done) *done = (uint32_t)n;
    return n == count ? WN_S_OK : WN_S_FALSE;
}

WnHResult WnStreamWrite(WnStream stream, const void *buffer, uint32_t count, uint32_t *done) {
    if (done) *done = 0;
    auto s = streams().get(stream);
    if (!s || (!buffer && count)) return WN_E_INVALIDARG;
    std::lock_guard<std::mutex> l(s->m);
    auto b = blocks().get(s->block);
    if (!b) return WN_STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> lb(b->m);
    uint64_t end = s->position + count;
    if (end > WN_GLOBAL_MAX) return WN_STG_E_MEDIUMFULL;
    // Writing past the end fills the gap with zeros: 3 bytes at position 10 of a 4-byte block make
    // it 13 long, with bytes 4 to 9 zero. A locked block cannot grow, but writes within its size
    // still work.
    if (end > b->bytes.size() && !resize(*b, (size_t)end)) return WN_STG_E_MEDIUMFULL;
    if (count) std::memcpy(b->bytes.data() + s->position, buffer, count);
    s->position = end;
    if (done) *done = count;
    return WN_S_OK;
}

WnHResult WnStreamSeek(WnStream stream, int64_t offset, int origin, uint64_t *newPosition) {
    auto s = streams().get(stream);
    if (!s) return WN_E_INVALIDARG;
    std::lock_guard<std::mutex> l(s->m);
    int64_t base;
    switch (origin) {
    case WN_STREAM_SEEK_SET: base = 0; break;
    case WN_STREAM_SEEK_CUR: base = (int64_t)s->position; break;
    // WnGlobalSize takes the block's mutex itself, so it must not be held here. A freed block
    // counts as size 0.
    case WN_STREAM_SEEK_END: base = (int64_t)WnGlobalSize(s->block); break;
    default: return WN_STG_E_INVALIDFUNCTION;
    }
    // Both terms lie within +-2^63 only when the offset is bounded first.
    if (offset < -(int64_t)WN_GLOBAL_MAX * 2 || offset > (int64_t)WN_GLOBAL_MAX * 2) return WN_STG_E_INVALIDFUNCTION;
    int64_t p = base + offset;
    if (p < 0 || p > (int64_t)WN_GLOBAL_MAX) return WN_STG_E_INVALIDFUNCTION;
    s->position = (uint64_t)p;
    if (newPosition) *newPosition = s->position;
    return WN_S_OK;
}

WnHResult WnStreamSetSize(WnStream stream, uint64_t size) {
    auto s = streams().get(stream);
    if (!s) return WN_E_INVALIDARG;
    std::lock_guard<std::mutex> l(s->m);
    auto b = blocks().get(s->block);
    if (!b) return WN_STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> lb(b->m);
    // The limit is tested on the 64-bit value before the cast to size_t. The position stays where
    // it was, even when it now lies past the end.
    return size <= WN_GLOBAL_MAX && resize(*b, (size_t)size) ? WN_S_OK : WN_STG_E_MEDIUMFULL;
}

WnHResult WnStreamStat(WnStream stream, uint64_t *size) {
    auto s = streams().get(stream);
    if (!s || !size) return WN_E_INVALIDARG;
    std::lock_guard<std::mutex> l(s->m);
    *size = WnGlobalSize(s->block);
    return WN_S_OK;
}

WnGlobal WnStreamGetGlobal(WnStream stream) {
    auto s = streams().get(stream);
    if (!s) return nullptr;
    std::lock_guard<std::mutex> l(s->m);
    // Ownership does not change: a stream made with deleteOnRelease still frees this block at its
    // last release.
    return s->block;
}

}   // extern "C"
