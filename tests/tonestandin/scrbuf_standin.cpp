/*
 * Keeps a registry of heap-allocated screen buffers and answers the RiScreenBuffer calls from it.
 * Creation enters a buffer in the live set, the calls that take a buffer check it against that
 * set, and destruction removes it. Setting a target directs the rows that receiveRow gets into
 * that buffer's pixels, where RiScreenBufferGetPixel reads them back. The fail flags in the same
 * shared state make single calls refuse.
 */
#include "tonestandin/scrbuf_standin.h"

#include <algorithm>
#include <cstring>

namespace standin {

ScreenBuffers &buffers() {
    static ScreenBuffers b;
    return b;
}

void reset() {
    // The buffers must be freed before the assignment below empties the set that holds their
    // pointers.
    for (RtScreenBuffer *b : buffers().live) delete b;
    buffers() = ScreenBuffers{};
}

RtStatus receiveRow(RtInt32 row, void *values) {
    RtScreenBuffer *t = buffers().target;
    // A row with nowhere to go is dropped and still reported as success.
    if (!t || !t->colour || row < 0 || (RtNat32)row >= t->height) return 0;
    std::memcpy(&t->pixels[(size_t)row * t->width * 3], values, sizeof(double) * 3 * t->width);
    return 0;
}

} // namespace standin

namespace {
// Only the pointer's value is looked up, so a destroyed buffer is refused without being read.
bool isLive(RtScreenBuffer *b) { return b && standin::buffers().live.count(b); }
constexpr RtStatus REFUSED = RI_ERR_BAD_ARG;
} // namespace

extern "C" {

RtScreenBuffer *RiScreenBufferCreate(void) {
    auto &s = standin::buffers();
    if (s.failCreate) return nullptr;
    auto *b = new RtScreenBuffer;
    s.live.insert(b);
    ++s.created;
    return b;
}

RtStatus RiScreenBufferDestroy(RtScreenBuffer *buffer) {
    auto &s = standin::buffers();
    if (!isLive(buffer)) return REFUSED;
    // Otherwise receiveRow would write through a dangling target.
    if (s.target == buffer) s.target = nullptr;
    s.live.erase(buffer);
    delete buffer;
    ++s.destroyed;
    return 0;
}

RtStatus RiScreenBufferAllocateData(RtScreenBuffer *buffer, RtBitfield mask) {
    if (!isLive(buffer) || standin::buffers().failAllocate) return REFUSED;
    if (mask & 1) {
        buffer->colour = true;
        buffer->pixels.assign((size_t)buffer->width * buffer->height * 3, 0.0);
    }
    return 0;
}

RtStatus RiScreenBufferSetControl(RtScreenBuffer *buffer, RtControlId id, const RtData *value) {
    if (!isLive(buffer) || standin::buffers().failSize || value->u.n32 == 0) return REFUSED;
    if (id == RI_CONTROL_SCREEN_BUFFER_WIDTH) buffer->width = value->u.n32;
    else if (id == RI_CONTROL_SCREEN_BUFFER_HEIGHT) buffer->height = value->u.n32;
    else return REFUSED;
    // Keeps the plane at width * height * 3 doubles, which the row and pixel offsets rely on; the
    // old picture is cleared.
    if (buffer->colour) buffer->pixels.assign((size_t)buffer->width * buffer->height * 3, 0.0);
    return 0;
}

RtStatus RiScreenBufferGetControl(RtScreenBuffer *buffer, RtControlId id, RtData *value) {
    if (!isLive(buffer)) return REFUSED;
    RtData d{};
    d.type = RI_TYPE_NAT32;
    if (id == RI_CONTROL_SCREEN_BUFFER_WIDTH) d.u.n32 = buffer->width;
    else if (id == RI_CONTROL_SCREEN_BUFFER_HEIGHT) d.u.n32 = buffer->height;
    else return REFUSED;
    *value = d;
    return 0;
}

RtStatus RiScreenBufferGetPixel(RtScreenBuffer *buffer, RtBitfield mask, RtNat32 column, RtNat32 row,
                                RtData *value) {
    if (!isLive(buffer) || mask != 1 || !buffer->colour) return REFUSED;
    if (column >= buffer->width || row >= buffer->height) return REFUSED;
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    // In a buffer 20 wide, column 3 of row 2 starts at double (2 * 20 + 3) * 3 = 129.
    std::memcpy(d.u.dv, &buffer->pixels[((size_t)row * buffer->width + column) * 3], 3 * sizeof(double));
    *value = d;
    return 0;
}

RtStatus RiScreenBufferSet(RtScreenBuffer *buffer) {
    auto &s = standin::buffers();
    // Null skips every check, so the target can be cleared even while failSet is on.
    if (buffer && (!isLive(buffer) || !buffer->colour || s.failSet)) return REFUSED;
    s.target = buffer;
    return 0;
}

RtScreenBuffer *RiScreenBufferGet(void) { return standin::buffers().target; }

} // extern "C"
