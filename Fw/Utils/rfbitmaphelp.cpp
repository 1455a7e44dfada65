// rfbitmaphelp.cpp - the bitmap helpers: kernel images turned into device
// bitmaps, shrinking a 48-pixel thumbnail image to 16 pixels, copying and
// clearing bitmaps, and stamping the reference mark and badges from the
// library's bitmap resources. Every pixel goes through GetPixel and
// SetPixel on memory device contexts compatible with the window's.

#include "quarnfw/rfwinhelp.h"

#include <algorithm>

#include "quarnfw/rfmodule.h"
#include "quarnwincls.h"

namespace {

constexpr RtStatus BAD_ARGUMENT = RI_ERR_FAILURE;    // 0x40000002: resource missing
constexpr RtStatus NO_PICTURE = 0x40000012u;         // a null argument or an image without pixels
constexpr RtStatus NO_DEVICE = 0x40000022u;          // no device context, bitmap or selection

// The source side that RfImageShrink reads, and the side of its result.
constexpr int SHRINK_SOURCE = 48;
constexpr int SHRINK_RESULT = 16;

// A memory device context compatible with a window's, holding one bitmap
// selected; everything is given back in reverse order.
class BitmapContext {
public:
    BitmapContext(WnDc like, WnBitmap bitmap) : bitmap(bitmap) {
        if (!like || !bitmap) return;
        dc = WnCreateCompatibleDC(like);
        if (dc) previous = WnSelectObject(dc, bitmap);
        if (dc && !previous) {
            WnDeleteDC(dc);
            dc = nullptr;
        }
    }
    ~BitmapContext() {
        if (!dc) return;
        WnSelectObject(dc, previous);
        WnDeleteDC(dc);
    }
    BitmapContext(const BitmapContext &) = delete;
    BitmapContext &operator=(const BitmapContext &) = delete;

    explicit operator bool() const { return dc != nullptr; }
    WnDc Dc() const { return dc; }
    WnSize Size() const {
        WnSize size{0, 0};
        WnGetBitmapSize(bitmap, &size);
        return size;
    }

private:
    WnBitmap bitmap;
    WnDc dc = nullptr;
    WnObject previous = nullptr;
};

// The window's device context, released with the object.
class WindowContext {
public:
    explicit WindowContext(WcWnd *window) : window(window && window->m_hWnd ? window->m_hWnd : nullptr) {
        if (this->window) dc = WnGetDC(this->window);
    }
    ~WindowContext() { Release(); }
    WindowContext(const WindowContext &) = delete;
    WindowContext &operator=(const WindowContext &) = delete;

    WnDc Dc() const { return dc; }
    // Releases the context now; false when the release failed.
    bool Release() {
        if (!dc) return true;
        const bool released = WnReleaseDC(window, dc) != 0;
        dc = nullptr;
        return released;
    }

private:
    WnWindow window;
    WnDc dc = nullptr;
};

// The image has 24-bit pixel rows that hold its width.
bool bitmapImageUsable(const RtImage *image) {
    return image && image->data && image->bitsPerPixel == 24 && image->width > 0 && image->height > 0 &&
           image->rowSize >= 3 * image->width;
}

// Copies pixels of the resource bitmap to the thumbnail, for i and k below
// the smaller width and height: place(i, k, stamp size, thumbnail size)
// gives the stamp pixel and the thumbnail pixel it goes to. 0x40000002
// when the resource cannot be loaded; the thumbnail is then unchanged.
template <class Place>
int bitmapStampResource(WcWnd *window, WcBitmap *thumbnail, unsigned resource, Place place) {
    if (!window || !thumbnail || !window->m_hWnd || !thumbnail->m_hObject) return 0;
    WnBitmap stamp = WnLoadBitmap(nullptr, resource);
    if (!stamp) return (int)BAD_ARGUMENT;
    int status = 0;
    {
        WindowContext windowDc(window);
        BitmapContext from(windowDc.Dc(), stamp), to(windowDc.Dc(), thumbnail->m_hObject);
        if (!from || !to) {
            status = (int)NO_DEVICE;
        } else {
            const WnSize s = from.Size(), t = to.Size();
            const int width = std::min(s.cx, t.cx), height = std::min(s.cy, t.cy);
            for (int k = 0; k < height; ++k)
                for (int i = 0; i < width; ++i) {
                    WnPoint stampPixel, thumbnailPixel;
                    place(i, k, s, t, &stampPixel, &thumbnailPixel);
                    WnSetPixel(to.Dc(), thumbnailPixel.x, thumbnailPixel.y,
                               WnGetPixel(from.Dc(), stampPixel.x, stampPixel.y));
                }
        }
    }
    WnDeleteObject(stamp);
    return status;
}

} // namespace

RtImage *RfImageShrink(RtImage *image) {
    RcResourceGuard guard;
    if (!bitmapImageUsable(image) || image->width < SHRINK_SOURCE || image->height < SHRINK_SOURCE) return nullptr;
    RtImage *small = RiImageCreate();
    if (!small) return nullptr;
    small->width = SHRINK_RESULT;
    small->height = SHRINK_RESULT;
    small->bitsPerPixel = 24;
    if (RiImageAllocateData(small) != RI_OK || !small->data) {
        RiImageDestroy(small);
        return nullptr;
    }
    for (int y = 0; y < SHRINK_RESULT; ++y)
        for (int x = 0; x < SHRINK_RESULT; ++x)
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 0;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        sum += image->data[(size_t)(3 * y + j) * image->rowSize + (size_t)(3 * x + i) * 3 + c];
                small->data[(size_t)y * small->rowSize + (size_t)x * 3 + c] = (RtNat8)(sum / 9);
            }
    return small;
}

RtStatus RfImageToBitmap(RtImage *image, int width, int height, WcWnd *window, int, WcBitmap *out) {
    RcResourceGuard guard;
    if (!image || !image->data) return NO_PICTURE;
    if (!bitmapImageUsable(image)) return NO_PICTURE;
    if (!window || !window->m_hWnd || !out || width == 0 || height == 0) return NO_DEVICE;
    WindowContext windowDc(window);
    if (!windowDc.Dc()) return NO_DEVICE;
    const bool palette = (WnGetDeviceCaps(windowDc.Dc(), WN_RASTERCAPS) & WN_RC_PALETTE) != 0;
    RtImage *shrunk = nullptr;
    if ((RtNat32)width != image->width || (RtNat32)height != image->height) shrunk = RfImageShrink(image);
    const RtImage *source = shrunk ? shrunk : image;
    RtStatus status = RI_OK;
    WnBitmap bitmap = WnCreateCompatibleBitmap(windowDc.Dc(), (int32_t)source->width, (int32_t)source->height);
    if (!bitmap) {
        status = NO_DEVICE;
    } else {
        out->DeleteObject();
        if (!out->Attach(bitmap)) {
            WnDeleteObject(bitmap);
            status = NO_DEVICE;
        }
    }
    if (status == RI_OK) {
        BitmapContext memory(windowDc.Dc(), bitmap);
        if (!memory) {
            status = NO_DEVICE;
        } else {
            const WnColour relative = palette ? 0x02000000u : 0u;
            for (RtNat32 y = 0; y < source->height; ++y) {
                const RtNat8 *row = source->data + (size_t)y * source->rowSize;
                for (RtNat32 x = 0; x < source->width; ++x)
                    WnSetPixel(memory.Dc(), (int32_t)x, (int32_t)y,
                               WN_RGB(row[3 * x], row[3 * x + 1], row[3 * x + 2]) | relative);
            }
        }
    }
    if (!windowDc.Release()) status = NO_DEVICE;
    if (shrunk) RiImageDestroy(shrunk);
    return status;
}

int RfBitmapCopyAt(WcWnd *window, WcBitmap *target, WcBitmap *source, int x, int y) {
    RcResourceGuard guard;
    if (!window || !target || !source || !window->m_hWnd || !target->m_hObject || !source->m_hObject)
        return (int)NO_PICTURE;
    WindowContext windowDc(window);
    BitmapContext from(windowDc.Dc(), source->m_hObject), to(windowDc.Dc(), target->m_hObject);
    if (!from || !to) return (int)NO_DEVICE;
    const WnSize s = from.Size(), t = to.Size();
    const int width = std::min(s.cx, t.cx), height = std::min(s.cy, t.cy);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            const int64_t tx = (int64_t)x + i, ty = (int64_t)y + j;
            if (tx < 0 || ty < 0 || tx >= t.cx || ty >= t.cy) continue;
            WnSetPixel(to.Dc(), (int32_t)tx, (int32_t)ty, WnGetPixel(from.Dc(), i, j));
        }
    return 0;
}

int RfBitmapClear(WcWnd *window, WcBitmap *bitmap) {
    RcResourceGuard guard;
    if (!window || !bitmap || !window->m_hWnd || !bitmap->m_hObject) return (int)NO_PICTURE;
    WindowContext windowDc(window);
    BitmapContext memory(windowDc.Dc(), bitmap->m_hObject);
    if (!memory) return (int)NO_DEVICE;
    const WnColour background = WnSetBkColor(memory.Dc(), 0);
    WnSetBkColor(memory.Dc(), background);
    const WnSize size = memory.Size();
    for (int j = 0; j < size.cy; ++j)
        for (int i = 0; i < size.cx; ++i) WnSetPixel(memory.Dc(), i, j, background);
    return 0;
}

int RfBitmapStamp(WcWnd *window, WcBitmap *thumbnail, unsigned resource) {
    RcResourceGuard guard;
    // Rows counted upwards from the bottom of both.
    return bitmapStampResource(window, thumbnail, resource,
                               [](int i, int k, WnSize s, WnSize t, WnPoint *from, WnPoint *to) {
                                   *from = {i, s.cy - 1 - k};
                                   *to = {i, t.cy - 1 - k};
                               });
}

int RfBitmapStampBadge(WcWnd *window, WcBitmap *thumbnail, unsigned resource, int x, int y) {
    RcResourceGuard guard;
    return bitmapStampResource(window, thumbnail, resource,
                               [x, y](int i, int j, WnSize, WnSize, WnPoint *from, WnPoint *to) {
                                   *from = {i, j};
                                   *to = {x + i, y + j};
                               });
}

int RfBitmapStampReferenceMark(WcWnd *window, WcBitmap *thumbnail) {
    RcResourceGuard guard;
    return RfBitmapStamp(window, thumbnail, RF_BITMAP_REFERENCE_MARK_SMALL);
}

int RfBitmapStampReferenceMarkLarge(WcWnd *window, WcBitmap *thumbnail) {
    RcResourceGuard guard;
    return RfBitmapStamp(window, thumbnail, RF_BITMAP_REFERENCE_MARK_LARGE);
}
