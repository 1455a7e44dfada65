// Helpers of the window layer tests that look at the pictures controls show:
// two-colour bitmaps and grabs of a control's pixels.
#ifndef QUARN_TESTS_WIN_BITMAP_HELPERS_H
#define QUARN_TESTS_WIN_BITMAP_HELPERS_H

#include <gtest/gtest.h>

#include <vector>

#include "quarnwin.h"
#include "winenv.h"

namespace wintest {

// The layer's colour of 0x00RRGGBB.
inline WnColour colourOf(uint32_t rgb) { return WN_RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// A width by height bitmap: its left half one colour, its right half
// another (0x00RRGGBB).
inline WnBitmap twoColourBitmap(int width, int height, uint32_t left, uint32_t right) {
    WnDc screen = WnGetDC(nullptr);
    WnDc dc = WnCreateCompatibleDC(screen);
    WnBitmap bitmap = WnCreateCompatibleBitmap(screen, width, height);
    WnReleaseDC(nullptr, screen);
    WnObject old = WnSelectObject(dc, bitmap);
    const WnRect halves[2] = {{0, 0, width / 2, height}, {width / 2, 0, width, height}};
    const uint32_t colours[2] = {left, right};
    for (int i = 0; i < 2; ++i) {
        WnBrush brush = WnCreateSolidBrush(colourOf(colours[i]));
        WnFillRect(dc, &halves[i], brush);
        WnDeleteObject(brush);
    }
    WnSelectObject(dc, old);
    WnDeleteDC(dc);
    return bitmap;
}

// The width by height pixels a control shows (0x00RRGGBB, row-major), after
// the waiting messages are delivered.
inline std::vector<uint32_t> grabControl(WnWindow control, int width, int height) {
    pumpAll();
    std::vector<uint32_t> px((size_t)width * height);
    EXPECT_TRUE(WnTestGrabWindow(control, width, height, px.data()));
    for (uint32_t &p : px) p &= 0xFFFFFF;
    return px;
}

}   // namespace wintest

#endif
