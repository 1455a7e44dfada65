// rwbackground_preview.cpp - the background editor's image preview: the
// image file read as a kernel image, fitted into the preview box by nearest
// samples and shown by the bitmap static of the dialog.

#include <cstdio>

#include "quarn/riimage.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwbackground.h"

namespace {

constexpr RtStatus BGP_REFUSED = 0x40000002;
constexpr int BGP_PREVIEW = 50010;

// The red, green and blue bytes of pixel (x, y): 24-bit pixels as they
// are, 32-bit pixels their first three bytes, 8-bit pixels as red.
inline void bgpSource(const RtImage *image, RtNat32 x, RtNat32 y, RtNat8 out[3]) {
    const RtNat8 *row = image->data + (size_t)y * image->rowSize;
    switch (image->bitsPerPixel) {
    case 8:
        out[0] = row[x];
        out[1] = out[2] = 0;
        break;
    case 32: {
        const RtNat8 *p = row + (size_t)x * 4;
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        break;
    }
    default: {
        const RtNat8 *p = row + (size_t)x * 3;
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        break;
    }
    }
}

bool bgpReadable(const RtImage *image) {
    if (!image || !image->data || image->width == 0 || image->height == 0) return false;
    const RtNat32 bits = image->bitsPerPixel;
    if (bits != 8 && bits != 24 && bits != 32) return false;
    return image->rowSize >= image->width * (bits / 8);
}

// A new 24-bit image of width x height whose pixel (x, y) is the source's
// pixel ((int)(x * step), (int)(y * step)), clamped to the source; null
// when memory runs out.
RtImage *bgpSample(const RtImage *source, int width, int height, double step) {
    RtImage *out = RiImageCreate();
    if (!out) return nullptr;
    out->width = (RtNat32)width;
    out->height = (RtNat32)height;
    if (RiImageAllocateData(out) != 0 || !out->data) {
        RiImageDestroy(out);
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        RtNat32 sy = (RtNat32)(y * step);
        if (sy >= source->height) sy = source->height - 1;
        RtNat8 *row = out->data + (size_t)y * out->rowSize;
        for (int x = 0; x < width; ++x) {
            RtNat32 sx = (RtNat32)(x * step);
            if (sx >= source->width) sx = source->width - 1;
            bgpSource(source, sx, sy, row + (size_t)x * 3);
        }
    }
    return out;
}

}   // namespace

// The control sits centred in the preview box at the bitmap's size and
// shows a copy of the bitmap.
void RcBackGroundEditor::placePreview(int width, int height) {
    WcWnd *control = GetDlgItem(BGP_PREVIEW);
    if (!control) return;
    const int x = m_previewOrigin.x + (m_previewBox.cx - width) / 2;
    const int y = m_previewOrigin.y + (m_previewBox.cy - height) / 2;
    control->MoveWindow(x, y, width, height, true);
    control->SendMessage(WN_STM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)m_preview.GetSafeHandle());
    control->ShowWindow(WN_SW_SHOW);
}

// The file is opened with the runtime's fopen and so closed with its
// fclose: the kernel's close callback may be replaced by one that does
// not take runtime streams.
RtStatus RcBackGroundEditor::UpdatePreview() {
    if (m_values.fileName.empty()) return 0;
    if (!GetSafeHwnd() || m_previewBox.cx <= 0 || m_previewBox.cy <= 0) return BGP_REFUSED;
    const char *name = m_values.fileName.c_str();
    FILE *file = std::fopen(name, "rb");
    if (!file) return BGP_REFUSED;
    RtImage *image = RiImageReadFromFile(file, name);
    std::fclose(file);
    if (!image) return BGP_REFUSED;
    RtStatus status = BGP_REFUSED;
    if (bgpReadable(image)) {
        const int iw = (int)image->width, ih = (int)image->height;
        const int bw = m_previewBox.cx, bh = m_previewBox.cy;
        int width = iw, height = ih;
        double step = 1.0;
        if (iw > bw || ih > bh) {
            const double rw = (double)bw / iw, rh = (double)bh / ih;
            double ratio;
            if (rw >= rh) {
                ratio = rh;
                width = (int)(ratio * iw);
                height = bh;
            } else {
                ratio = rw;
                width = bw;
                height = (int)(ratio * ih);
            }
            // A very narrow image keeps at least one pixel across.
            if (width < 1) width = 1;
            if (height < 1) height = 1;
            step = 1.0 / ratio;
        }
        // An image that fits and has 24-bit pixels is converted as it is;
        // any other is sampled into a 24-bit copy first (an image that fits
        // at step 1), since the bitmap conversion takes 24-bit rows only.
        RtImage *shown = image;
        if (step != 1.0 || image->bitsPerPixel != 24) shown = bgpSample(image, width, height, step);
        if (shown && RfImageToBitmap(shown, width, height, this, 0, &m_preview) == 0) {
            placePreview(width, height);
            status = 0;
        }
        if (shown && shown != image) RiImageDestroy(shown);
    }
    RiImageDestroy(image);
    return status;
}
