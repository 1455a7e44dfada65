// The handle table: every window, device context and GDI object is reached
// through a pointer-sized handle that carries its kind and a generation,
// so that a handle of an object that is gone (or of another kind) answers
// failure instead of reaching freed memory.
#include <cstring>
#include "core/wncore.h"

namespace wn {

// The lock and the table live until the process ends (never destroyed), so
// that libraries unloading at exit can still let go of their objects.
std::recursive_mutex &wnLock() {
    // The lock is recursive because holders call functions that take it again: findPaint holds it
    // while it calls windowMatches, which locks it too.
    static std::recursive_mutex *lock = new std::recursive_mutex;
    return *lock;
}

namespace {
struct Slot {
    Object *object = nullptr;
    uint32_t generation = 1;
};
std::vector<Slot> &slots() {
    static std::vector<Slot> *table = new std::vector<Slot>;
    return *table;
}
std::vector<uint32_t> &freeSlots() {
    static std::vector<uint32_t> *list = new std::vector<uint32_t>;
    return *list;
}
// A handle keeps index + 1 in its low 24 bits, so the last usable index is 0xFFFFFE, stored as
// 0xFFFFFF.
constexpr uint32_t kMaxSlots = 0xFFFFFF;
}   // namespace

// Takes the most recently freed slot first and grows the table only when none is free. Answers 0
// when the table is full, and object->handle is then left as it was. The table keeps a bare
// pointer and does not own the object.
uintptr_t handleAdd(Object *object) {
    Guard g(wnLock());
    auto &table = slots();
    uint32_t index;
    if (!freeSlots().empty()) {
        index = freeSlots().back();
        freeSlots().pop_back();
    } else {
        if (table.size() >= kMaxSlots) return 0;
        index = (uint32_t)table.size();
        table.push_back({});
    }
    Slot &slot = table[index];
    slot.object = object;
    // Generation 1, kind 2 and index 0 give 0x0000000102000001. The kind has to fit in 8 bits, or
    // it would run into the generation.
    uintptr_t handle = ((uintptr_t)slot.generation << 32) | ((uintptr_t)object->kind << 24) | (index + 1);
    object->handle = handle;
    return handle;
}

// Passing Kind::None accepts an object of any kind. The lock is released on return, so a caller
// that goes on using the pointer has to hold wnLock itself around both the call and the use.
Object *handleGet(uintptr_t handle, Kind kind) {
    if (handle < 0x1000000) return nullptr;
    Guard g(wnLock());
    // An index field of 0 wraps to 0xFFFFFFFF here and is turned away by the bounds check below.
    uint32_t index = (uint32_t)(handle & 0xFFFFFF) - 1;
    uint32_t generation = (uint32_t)(handle >> 32);
    Kind k = (Kind)((handle >> 24) & 0xFF);
    auto &table = slots();
    if (index >= table.size()) return nullptr;
    Slot &slot = table[index];
    if (!slot.object || slot.generation != generation) return nullptr;
    if (kind != Kind::None && k != kind) return nullptr;
    return slot.object;
}

// Only empties the slot; the object itself is not deleted. A stale or repeated handle fails the
// generation test, so a slot cannot enter the free list twice.
void handleRemove(uintptr_t handle) {
    Guard g(wnLock());
    uint32_t index = (uint32_t)(handle & 0xFFFFFF) - 1;
    auto &table = slots();
    if (index >= table.size()) return;
    Slot &slot = table[index];
    if (!slot.object || slot.generation != (uint32_t)(handle >> 32)) return;
    slot.object = nullptr;
    // The new generation makes old handles to this slot fail. The wrap goes to 1 and skips 0.
    slot.generation = slot.generation == 0xFFFFFFFF ? 1 : slot.generation + 1;
    freeSlots().push_back(index);
}

int handleLiveCount(Kind kind) {
    Guard g(wnLock());
    int n = 0;
    for (auto &slot : slots())
        if (slot.object && !slot.object->stock && (kind == Kind::None || slot.object->kind == kind)) ++n;
    return n;
}

// ---------------------------------------------------------------- surfaces

void Surface::allocate(int w, int h, int bitsPerPixel, uint32_t fill) {
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    bpp = bitsPerPixel;
    // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which round up to 96
    // bits, or 12 bytes.
    stride = ((width * bpp + 31) / 32) * 4;
    // The 4 extra bytes keep the buffer from being empty when a side is 0.
    own.assign((size_t)stride * height + 4, 0);
    bits = own.data();
    // Zeroed memory is already black at 24 and 32 bits. At 8 bits a zero is an index into the
    // colour table, so black must still be looked up, and the table has to be filled in before
    // this call.
    if (height == 0 || width == 0 || (fill == 0 && bpp != 8)) return;
    // One row in the colour, copied to the others.
    fillSpan(0, 0, width, fill);
    for (int y = 1; y < height; ++y) std::memcpy(row(y), row(0), (size_t)stride);
}

// Fills x0 up to but not including x1. Nothing is clipped here, so the caller keeps the span
// inside the row.
void Surface::fillSpan(int y, int x0, int x1, uint32_t rgb) {
    if (x0 >= x1) return;
    uint8_t *r = row(y);
    set(x0, y, rgb);
    switch (bpp) {
    case 32:
        for (int x = x0 + 1; x < x1; ++x) std::memcpy(r + 4 * x, r + 4 * x0, 4);
        break;
    case 24:
        for (int x = x0 + 1; x < x1; ++x) std::memcpy(r + 3 * x, r + 3 * x0, 3);
        break;
    default:
        // The nearest colour is looked up once.
        std::memset(r + x0 + 1, r[x0], (size_t)(x1 - x0 - 1));
        break;
    }
}

uint32_t Surface::get(int x, int y) const {
    const uint8_t *r = row(y);
    switch (bpp) {
    case 32: {
        const uint8_t *p = r + 4 * x;
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
    }
    case 24: {
        const uint8_t *p = r + 3 * x;
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
    }
    default: {
        const WnRgbQuad &q = colours[r[x]];
        return (uint32_t)q.blue | ((uint32_t)q.green << 8) | ((uint32_t)q.red << 16);
    }
    }
}

void Surface::set(int x, int y, uint32_t rgb) {
    uint8_t *r = row(y);
    switch (bpp) {
    case 32: {
        uint8_t *p = r + 4 * x;
        p[0] = rgb & 0xFF, p[1] = (rgb >> 8) & 0xFF, p[2] = (rgb >> 16) & 0xFF, p[3] = 0;
        break;
    }
    case 24: {
        uint8_t *p = r + 3 * x;
        p[0] = rgb & 0xFF, p[1] = (rgb >> 8) & 0xFF, p[2] = (rgb >> 16) & 0xFF;
        break;
    }
    default: {
        // The nearest colour of the table.
        int best = 0;
        long bestD = -1;
        // A colourCount of 0 means the full 256 entries. On equal distance the lower index wins.
        for (int i = 0; i < (colourCount ? colourCount : 256); ++i) {
            long db = (long)colours[i].blue - (long)(rgb & 0xFF);
            long dg = (long)colours[i].green - (long)((rgb >> 8) & 0xFF);
            long dr = (long)colours[i].red - (long)((rgb >> 16) & 0xFF);
            long d = db * db + dg * dg + dr * dr;
            if (bestD < 0 || d < bestD) bestD = d, best = i;
        }
        r[x] = (uint8_t)best;
        break;
    }
    }
}

// Keeps the overlapping top left part and fills the rest. The colour table is copied before
// allocate because the fill looks its colour up there.
void Surface::resize(int w, int h, uint32_t fill) {
    if (w == width && h == height) return;
    Surface fresh;
    fresh.colourCount = colourCount;
    std::copy(std::begin(colours), std::end(colours), std::begin(fresh.colours));
    fresh.allocate(w, h, bpp, fill);
    int cw = std::min(w, width), ch = std::min(h, height);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) fresh.set(x, y, get(x, y));
    width = fresh.width, height = fresh.height, stride = fresh.stride, bottomUp = false;
    own.swap(fresh.own);
    // After the swap the old buffer goes away with fresh, so bits must point into the new one.
    bits = own.data();
}

}   // namespace wn
