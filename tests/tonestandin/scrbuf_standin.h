// Screen buffers for the tone map's failure tests, taking the place of the
// screen-buffer module so that each step can be made to fail: buffers of
// doubles with a colour plane, the render target, and a standard-renderer
// row receiver that writes the rendered rows into the target.
#ifndef QUARN_TESTS_PHOTO_SCRBUF_STANDIN_H
#define QUARN_TESTS_PHOTO_SCRBUF_STANDIN_H

#include <set>
#include <vector>

#include "quarn/riscrbuf.h"

struct RtScreenBuffer {
    RtNat32 width = 20, height = 20;
    bool colour = false;
    std::vector<double> pixels; // three doubles per pixel, rows top down
};

namespace standin {

struct ScreenBuffers {
    std::set<RtScreenBuffer *> live;
    RtScreenBuffer *target = nullptr;
    bool failCreate = false, failAllocate = false, failSize = false, failSet = false;
    int created = 0, destroyed = 0;
};

ScreenBuffers &buffers();
void reset();
// The standard renderer's row receiver (doubles, three per pixel).
RtStatus receiveRow(RtInt32 row, void *values);

} // namespace standin

#endif
