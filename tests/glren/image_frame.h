// The frame every GL test program opens on the in-memory image driver: a
// 24-bit W x H image set as the driver's image, a pinhole view from (0, 0, 10)
// on the origin at that resolution, the renderer initialised and its image
// begun. Call through ASSERT_NO_FATAL_FAILURE; `image` and `view` are set as
// soon as they are made, so a fixture's tear-down frees them after a failure.
#ifndef QUARN_TESTS_GLREN_IMAGE_FRAME_H
#define QUARN_TESTS_GLREN_IMAGE_FRAME_H

#include <gtest/gtest.h>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/riopengl.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"

namespace egldev {

inline void openImageFrame(int w, int h, RtImage *&image, RtView &view) {
    RtDriver *drv = RiDriverFindFromName("ridrvimg");
    ASSERT_NE(drv, nullptr);
    ASSERT_EQ(RiDriverSet(drv), 0u);
    image = RiImageCreate();
    image->width = w;
    image->height = h;
    ASSERT_EQ(RiImageSetBitsPerPixel(image, 24), 0u);
    ASSERT_EQ(RiImageAllocateData(image), 0u);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = image;
    ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_IMAGE, &v), 0u);
    view = RiViewCreate();
    const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const RtVector up = {0, 1, 0};
    ASSERT_EQ(RiViewSetPinhole(view, from, to, up, 2, 40), 0u);
    ASSERT_EQ(RiViewSetResolution(view, w, h, 1.0), 0u);
    ASSERT_EQ(RiViewSet(view), 0u);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    ASSERT_EQ(RiOpenGLImageBegin(), 0u);
}

// Releases what openImageFrame made (either may be null): the view is unset
// and destroyed, the driver's image unset and destroyed.
inline void closeImageFrame(RtImage *image, RtView view) {
    if (view) {
        RiViewSet(nullptr);
        RiViewDestroy(view);
    }
    if (image) {
        RtData none{};
        none.type = RI_TYPE_GENERICPTR;
        RiControlSet(RI_CONTROL_DRIVER_IMAGE, &none);
        RiImageDestroy(image);
    }
}

} // namespace egldev

#endif
