// Image lists: equal-sized images kept as 0x00RRGGBB pixels with a
// transparency flag per pixel. Drawing goes through the layer's GDI: the
// image is put into a device-independent bitmap and blitted with the
// classic mask operations (the mask ANDed, then the image with black
// transparent pixels ORed), so that it lands in any DC the same way.
#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <vector>

#include "core/wncore.h"
#include "ctl/ctlint.h"

namespace wn {
namespace {

struct ImageList {
    int cx = 0, cy = 0;
    bool masked = false;
    // Room for this many images; it grows by `grow` images at a time
    // whenever an addition needs more.
    int capacity = 0;
    int grow = 1;
    // Images one after another, cx * cy pixels each, row-major.
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> clear;   // 1: the pixel is transparent
    int count() const { return cx > 0 && cy > 0 ? (int)(pixels.size() / ((size_t)cx * cy)) : 0; }
};

// Handles are counted up and never used again, so that a destroyed list's
// handle answers failure.
struct ImageListTable {
    std::map<uintptr_t, std::shared_ptr<ImageList>> lists;
    uintptr_t next = 0x51000;
};
ImageListTable &imageLists() {
    static ImageListTable table;
    return table;
}

// Additions still to fail as if memory had run out (a test's request).
int failingAdds = 0;

// Makes room for `more` images after the list's own, in steps of the
// list's growth; false when memory runs out (the list is then unchanged).
// Called with the layer's lock held.
bool makeRoom(ImageList &list, int more) {
    if (failingAdds > 0) {
        --failingAdds;
        return false;
    }
    const long long need = (long long)list.count() + more;
    if (need > 0x7FFFFFFF) return false;
    if (need <= list.capacity) return true;
    const long long steps = (need - list.capacity + list.grow - 1) / list.grow;
    const long long capacity = std::min<long long>((long long)list.capacity + steps * list.grow, 0x7FFFFFFF);
    const size_t per = (size_t)list.cx * list.cy;
    // The storage itself grows geometrically, so that a list filled one
    // image at a time with a small growth is not copied on every step.
    auto reserve = [](auto &store, size_t want) {
        if (want > store.capacity()) store.reserve(std::max(want, store.capacity() * 2));
    };
    try {
        reserve(list.pixels, per * (size_t)capacity);
        reserve(list.clear, per * (size_t)capacity);
    } catch (const std::exception &) {   // bad_alloc, length_error
        return false;
    }
    list.capacity = (int)capacity;
    return true;
}

std::shared_ptr<ImageList> listOf(WnImageList h) {
    Guard g(wnLock());
    auto it = imageLists().lists.find((uintptr_t)h);
    return it == imageLists().lists.end() ? nullptr : it->second;
}

uint32_t rgbOf(WnColour c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }


// The bitmap's pixels (0x00RRGGBB, row-major); false for no bitmap.
bool readBitmap(WnBitmap bitmap, int &w, int &h, std::vector<uint32_t> &out) {
    WnSize size{};
    if (!bitmap || !WnGetBitmapSize(bitmap, &size) || size.cx <= 0 || size.cy <= 0) return false;
    w = size.cx, h = size.cy;
    uint32_t *bits = nullptr;
    WnBitmap copy = ctlNewSection(w, h, &bits);
    if (!copy) return false;
    WnDc src = WnCreateCompatibleDC(nullptr), dst = WnCreateCompatibleDC(nullptr);
    bool ok = false;
    if (src && dst) {
        WnObject oldSrc = WnSelectObject(src, bitmap), oldDst = WnSelectObject(dst, copy);
        ok = oldSrc && oldDst && WnBitBlt(dst, 0, 0, w, h, src, 0, 0, WN_SRCCOPY);
        if (oldSrc) WnSelectObject(src, oldSrc);
        if (oldDst) WnSelectObject(dst, oldDst);
        if (ok) {
            WnGdiFlush();
            out.assign(bits, bits + (size_t)w * h);
        }
    }
    if (src) WnDeleteDC(src);
    if (dst) WnDeleteDC(dst);
    WnDeleteObject(copy);
    return ok;
}

// The images cut from a bitmap: colour pixels and transparency, one image
// per cx columns. Transparency comes from the mask bitmap (non-black
// pixels) or from the mask colour (then the pixel turns black).
struct Cut {
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> clear;
    int images = 0;
};
bool cutImages(const ImageList &list, WnBitmap image, WnBitmap mask, bool byColour, uint32_t maskRgb, int maxImages,
               Cut &cut) {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    if (!readBitmap(image, w, h, px)) return false;
    int mw = 0, mh = 0;
    std::vector<uint32_t> mpx;
    bool haveMask = !byColour && mask && readBitmap(mask, mw, mh, mpx);
    cut.images = std::min(w / list.cx, maxImages);
    if (cut.images <= 0) return false;
    size_t per = (size_t)list.cx * list.cy;
    cut.pixels.assign(per * cut.images, 0);
    cut.clear.assign(per * cut.images, 0);
    for (int i = 0; i < cut.images; ++i)
        for (int y = 0; y < list.cy; ++y)
            for (int x = 0; x < list.cx; ++x) {
                int sx = i * list.cx + x;
                size_t at = per * i + (size_t)y * list.cx + x;
                uint32_t p = y < h ? px[(size_t)y * w + sx] & 0xFFFFFF : 0;
                bool clear = false;
                if (byColour) clear = y < h && p == maskRgb;
                else if (haveMask) clear = y < mh && sx < mw && (mpx[(size_t)y * mw + sx] & 0xFFFFFF) != 0;
                clear = clear && list.masked;
                cut.pixels[at] = byColour && clear ? 0 : p;
                cut.clear[at] = clear;
            }
    return true;
}

int addImages(WnImageList h, WnBitmap image, WnBitmap mask, bool byColour, WnColour colour) {
    auto list = listOf(h);
    if (!list) return -1;
    ImageList shape;
    {
        Guard g(wnLock());
        shape.cx = list->cx, shape.cy = list->cy, shape.masked = list->masked;
    }
    Cut cut;
    try {
        if (!cutImages(shape, image, mask, byColour, rgbOf(colour), 0x7FFFFFFF, cut)) return -1;
    } catch (const std::exception &) {   // no memory for the cut images
        return -1;
    }
    Guard g(wnLock());
    int first = list->count();
    if (!makeRoom(*list, cut.images)) return -1;
    list->pixels.insert(list->pixels.end(), cut.pixels.begin(), cut.pixels.end());
    list->clear.insert(list->clear.end(), cut.clear.begin(), cut.clear.end());
    return first;
}

}   // namespace

WnBitmap ctlNewSection(int w, int h, uint32_t **bits) {
    WnBitmapInfo info{};
    info.header.size = sizeof(WnBitmapInfoHeader);
    info.header.width = w;
    info.header.height = -h;
    info.header.planes = 1;
    info.header.bitCount = 32;
    info.header.compression = WN_BI_RGB;
    void *p = nullptr;
    WnBitmap b = WnCreateDIBSection(nullptr, &info, WN_DIB_RGB_COLORS, &p, nullptr, 0);
    if (b && !p) {
        WnDeleteObject(b);
        return nullptr;
    }
    *bits = (uint32_t *)p;
    return b;
}

}   // namespace wn

using namespace wn;

WnImageList WnImageList_Create(int cx, int cy, uint32_t flags, int initial, int grow) {
    if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) return nullptr;
    std::shared_ptr<ImageList> list;
    try {
        list = std::make_shared<ImageList>();
        list->cx = cx, list->cy = cy;
        list->masked = (flags & WN_ILC_MASK) != 0;
        list->grow = std::max(grow, 1);
        // The initial room is a hint: a list too big to reserve at once
        // starts empty and grows as images arrive.
        const int room = std::max(initial, 0);
        if (room > 0 && (size_t)cx * cy * room <= ((size_t)64 << 20)) {
            list->pixels.reserve((size_t)cx * cy * room);
            list->clear.reserve((size_t)cx * cy * room);
            list->capacity = room;
        }
    } catch (const std::exception &) {
        return nullptr;
    }
    Guard g(wnLock());
    uintptr_t handle = imageLists().next;
    imageLists().next += 8;
    imageLists().lists[handle] = list;
    return (WnImageList)handle;
}

int WnImageList_Destroy(WnImageList list) {
    Guard g(wnLock());
    return imageLists().lists.erase((uintptr_t)list) ? 1 : 0;
}

int WnImageList_Add(WnImageList list, WnBitmap image, WnBitmap mask) {
    return addImages(list, image, mask, false, 0);
}

int WnImageList_AddMasked(WnImageList list, WnBitmap image, WnColour mask) {
    return addImages(list, image, nullptr, true, mask);
}

int WnImageList_Replace(WnImageList h, int index, WnBitmap image, WnBitmap mask) {
    auto list = listOf(h);
    if (!list) return 0;
    ImageList shape;
    {
        Guard g(wnLock());
        if (index < 0 || index >= list->count()) return 0;
        shape.cx = list->cx, shape.cy = list->cy, shape.masked = list->masked;
    }
    Cut cut;
    try {
        if (!cutImages(shape, image, mask, false, 0, 1, cut)) return 0;
    } catch (const std::exception &) {
        return 0;
    }
    Guard g(wnLock());
    if (index >= list->count()) return 0;   // removed meanwhile
    size_t per = (size_t)list->cx * list->cy;
    std::copy(cut.pixels.begin(), cut.pixels.end(), list->pixels.begin() + (ptrdiff_t)(per * index));
    std::copy(cut.clear.begin(), cut.clear.end(), list->clear.begin() + (ptrdiff_t)(per * index));
    return 1;
}

int WnImageList_Remove(WnImageList h, int index) {
    auto list = listOf(h);
    if (!list) return 0;
    Guard g(wnLock());
    if (index == -1) {
        list->pixels.clear();
        list->clear.clear();
        return 1;
    }
    if (index < 0 || index >= list->count()) return 0;
    size_t per = (size_t)list->cx * list->cy;
    list->pixels.erase(list->pixels.begin() + (ptrdiff_t)(per * index), list->pixels.begin() + (ptrdiff_t)(per * (index + 1)));
    list->clear.erase(list->clear.begin() + (ptrdiff_t)(per * index), list->clear.begin() + (ptrdiff_t)(per * (index + 1)));
    return 1;
}

int WnTestImageListCapacity(WnImageList h) {
    auto list = listOf(h);
    if (!list) return -1;
    Guard g(wnLock());
    return list->capacity;
}

void WnTestImageListFailAdds(int count) {
    Guard g(wnLock());
    failingAdds = std::max(count, 0);
}

int WnImageList_GetImageCount(WnImageList h) {
    auto list = listOf(h);
    if (!list) return -1;
    Guard g(wnLock());
    return list->count();
}

int WnImageList_GetIconSize(WnImageList h, int *cx, int *cy) {
    auto list = listOf(h);
    if (!list || !cx || !cy) return 0;
    *cx = list->cx, *cy = list->cy;
    return 1;
}

int WnImageList_Draw(WnImageList h, int index, WnDc dc, int x, int y, uint32_t style) {
    auto list = listOf(h);
    if (!list || !dc) return 0;
    int cx, cy;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> clear;
    {
        Guard g(wnLock());
        if (index < 0 || index >= list->count()) return 0;
        cx = list->cx, cy = list->cy;
        size_t per = (size_t)cx * cy;
        pixels.assign(list->pixels.begin() + (ptrdiff_t)(per * index), list->pixels.begin() + (ptrdiff_t)(per * (index + 1)));
        clear.assign(list->clear.begin() + (ptrdiff_t)(per * index), list->clear.begin() + (ptrdiff_t)(per * (index + 1)));
    }
    bool anyClear = std::find(clear.begin(), clear.end(), 1) != clear.end();
    bool maskOnly = (style & WN_ILD_MASK) != 0;
    bool opaque = (style & WN_ILD_IMAGE) || !anyClear;
    uint32_t *imageBits = nullptr, *maskBits = nullptr;
    WnBitmap image = ctlNewSection(cx, cy, &imageBits);
    WnBitmap mask = maskOnly || !opaque ? ctlNewSection(cx, cy, &maskBits) : nullptr;
    WnDc mem = WnCreateCompatibleDC(dc);
    int ok = 0;
    if (image && mem && (mask || (opaque && !maskOnly))) {
        for (size_t i = 0; i < pixels.size(); ++i) {
            imageBits[i] = opaque || !clear[i] ? pixels[i] : 0;
            if (maskBits) maskBits[i] = clear[i] ? 0xFFFFFF : 0;
        }
        WnObject old = WnSelectObject(mem, maskOnly ? mask : image);
        if (maskOnly || opaque) {
            ok = WnBitBlt(dc, x, y, cx, cy, mem, 0, 0, WN_SRCCOPY);
        } else {
            WnSelectObject(mem, mask);
            ok = WnBitBlt(dc, x, y, cx, cy, mem, 0, 0, WN_SRCAND);
            WnSelectObject(mem, image);
            ok = ok && WnBitBlt(dc, x, y, cx, cy, mem, 0, 0, WN_SRCPAINT);
        }
        WnSelectObject(mem, old);
    }
    if (mem) WnDeleteDC(mem);
    if (image) WnDeleteObject(image);
    if (mask) WnDeleteObject(mask);
    return ok ? 1 : 0;
}
