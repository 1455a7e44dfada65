// A 3 x 2 RGB image with distinct bytes, for tests that store images in
// user data and files; null when it cannot be made.
#ifndef QUARN_TESTS_SESMAN_SMALL_IMAGE_H
#define QUARN_TESTS_SESMAN_SMALL_IMAGE_H

#include "quarn/riimage.h"

inline RtImage *smallImage() {
    RtImage *image = RiImageCreate();
    if (!image) return nullptr;
    image->width = 3;
    image->height = 2;
    if (RiImageAllocateData(image) != RI_OK) {
        RiImageDestroy(image);
        return nullptr;
    }
    for (RtNat32 i = 0; i < 3u * 2u * 3u; ++i) ((RtNat8 *)image->data)[i] = (RtNat8)(i * 13 + 1);
    return image;
}

#endif
