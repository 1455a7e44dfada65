// Helpers of the tests that compare a window's picture with the in-memory
// image driver's: both drivers set to one gamma, and an image's pixels as
// 0x00RRGGBB, row by row from the top, to set beside a window's surface.
#ifndef QUARN_TESTS_PICTURE_COMPARE_H
#define QUARN_TESTS_PICTURE_COMPARE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"

namespace piccmp {

// The driver's gamma control; a driver without one refuses it quietly.
inline void setDriverGamma(const char *driverName, double gamma) {
    RtDriver *driver = RiDriverFindFromName(driverName);
    ASSERT_NE(driver, nullptr) << driverName;
    RtData v{};
    v.type = RI_TYPE_FLOAT;
    v.u.d = gamma;
    RiDriverSetControl(driver, RI_CONTROL_DRIVER_GAMMA, &v);
}

// The image's pixels when it is width by height (else none).
inline std::vector<uint32_t> imagePixels(const RtImage *image, int width, int height) {
    std::vector<uint32_t> px;
    if (!image || !image->data || image->width != (RtNat32)width || image->height != (RtNat32)height) return px;
    const int bytes = (int)image->bitsPerPixel / 8;
    px.reserve((size_t)width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const RtNat8 *p = image->data + (size_t)y * image->rowSize + (size_t)x * bytes;
            px.push_back((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]);
        }
    return px;
}

}   // namespace piccmp

#endif
