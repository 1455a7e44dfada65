// image.cpp - kernel images: creation and the image list, pixel data,
// attributes, duplication, comparison and resampling of irregular float
// images.
//
// Every image is a node of a doubly linked list in creation order: the driver
// module's list while the module runs, otherwise a list of images made
// without it (archives read in a bare kernel). A call accepts an image only
// when it finds it on one of the lists.
#include <cmath>
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridriver/imageint.h"
#include "rimemman/memclear.h"

// Value payloads (texts and arrays) are copied and freed the way the archive
// module does it, so attributes read from archives round-trip.
void smaFreeValueData(RtData *value);
RtStatus smaCopyValueData(RtData *value);

namespace {

constexpr RtNat32 IMAGE_CHECK = 0x494D4147u; // "IMAG"
constexpr uint64_t IMAGE_MAX_BYTES = 1ull << 30;

// Images made while the driver module is not running.
RtDriverImageNode *gLooseHead, *gLooseTail;

// Hands back the addresses of the head and tail pointers, so a caller can relink the ends
// directly. RiImageDestroy passes the node's own inModule, since a loose image may still exist
// after the module has started.
void listHeads(bool module, RtDriverImageNode ***head, RtDriverImageNode ***tail) {
    RtDriverModuleState *s = module ? drvState() : nullptr;
    if (s) {
        *head = &s->imageHead;
        *tail = &s->imageTail;
    } else {
        *head = &gLooseHead;
        *tail = &gLooseTail;
    }
}

char *copyText(const char *text) {
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    char *c = (char *)RiAllocate(n);
    if (c) memcpy(c, text, n);
    return c;
}

// The image is a member of its list node, so the pointer handed out must be released through
// RiImageDestroy. It starts without pixels at 0 x 0; width and height are set before
// RiImageAllocateData.
RtImage *createImage(RtEnum format, RtNat32 bits) {
    RtDriverImageNode *node = (RtDriverImageNode *)RiAllocate(sizeof(RtDriverImageNode));
    if (!node) return nullptr;
    memset(node, 0, sizeof *node);
    node->image.check = IMAGE_CHECK;
    node->image.format = format;
    node->image.bitsPerPixel = bits;
    node->image.samplingType = 1;
    node->inModule = drvState() != nullptr;
    RtDriverImageNode **head, **tail;
    listHeads(node->inModule, &head, &tail);
    node->prev = *tail;
    if (*tail)
        (*tail)->next = node;
    else
        *head = node;
    *tail = node;
    return &node->image;
}

void freeAttrs(RtImage *image) {
    for (RtNat32 i = 0; i < image->attrCount; ++i) {
        RiDeallocate(image->attrs[i].name);
        smaFreeValueData(&image->attrs[i].value);
    }
    RiDeallocate(image->attrs);
    image->attrs = nullptr;
    image->attrCount = 0;
}

// Nearly equal: |x - y| < (|x| + |y| + 1) x 1e-6.
bool near(double x, double y) { return std::fabs(x - y) < (std::fabs(x) + std::fabs(y) + 1) * 1e-6; }

// Whether the pixels of the image can be read row by row.
bool readable(const RtImage *m) {
    // The product is formed in 64 bits so that a huge width cannot wrap and pass. Rows may be
    // padded: 10 pixels of 3 bytes need a rowSize of 30, and 32 is accepted too.
    return m->data && m->width && m->height && imgBytesPerPixel(m) &&
           (uint64_t)m->rowSize >= (uint64_t)m->width * imgBytesPerPixel(m);
}

// Packs a pixel with its first byte lowest: bytes 11 22 33 (hex) give 0x332211. At 32 bits the
// fourth byte counts as well, so RiImageCompare sees differences in it.
RtNat32 pixelNumber(const RtImage *m, RtNat32 x, RtNat32 y) {
    const RtNat8 *p = m->data + (size_t)y * m->rowSize + (size_t)x * imgBytesPerPixel(m);
    switch (m->bitsPerPixel) {
    case 8: return p[0];
    case 24: return p[0] | (RtNat32)p[1] << 8 | (RtNat32)p[2] << 16;
    case 32: return p[0] | (RtNat32)p[1] << 8 | (RtNat32)p[2] << 16 | (RtNat32)p[3] << 24;
    default: {
        // Other depths: the pixel's bytes, little-endian, as far as they fit.
        RtNat32 v = 0, n = imgBytesPerPixel(m);
        for (RtNat32 i = 0; i < n && i < 4; ++i) v |= (RtNat32)p[i] << (8 * i);
        return v;
    }
    }
}

// Copied bytewise because data and rowSize promise no alignment for a float. The callers have
// checked that a pixel holds at least 12 bytes, enough for channels 0 to 2.
float floatAt(const RtImage *m, RtNat32 row, RtNat32 column, RtNat32 channel) {
    float v;
    memcpy(&v, m->data + (size_t)row * m->rowSize + (size_t)column * imgBytesPerPixel(m) + channel * sizeof(float),
           sizeof v);
    return v;
}

// One axis of an irregular image: positions[0 .. count - 1] within the range
// lo .. hi. Finds the two samples around p and the weight of the upper one.
void bracket(const float *positions, RtNat32 count, double rangeMin, double rangeMax, double p, RtNat32 *lower,
             RtNat32 *upper, double *weight) {
    // k becomes the index of the first sample above p, so positions must ascend and count must not
    // be 0. With samples 0, 90, 270 and p = 100, k is 2: lower 1, upper 2, weight (100 - 90) /
    // (270 - 90) = 0.056.
    RtNat32 k = 0;
    while (k < count && !(positions[k] > p)) ++k;
    double lo, hi;
    if (k > 0 && k < count) {
        *lower = k - 1;
        *upper = k;
        lo = positions[k - 1];
        hi = positions[k];
    } else {
        // Round the axis: from the last sample to the first.
        double last = positions[count - 1];
        *lower = count - 1;
        *upper = 0;
        hi = positions[0];
        // Moves the last sample below the first. With samples from 30 to 330 in a range 0 to 360,
        // lo is -30 and hi 30; p = 345 becomes -15 and gets weight 0.25. A last sample on an end
        // of the range counts as rangeMin; if the first lies there too, the weight is 0 instead of
        // a division by zero.
        lo = near(last, rangeMax) || near(last, rangeMin) ? rangeMin : last - rangeMax;
        // A position at or beyond the last sample is taken round the axis,
        // so that it lies between lo and hi instead of beyond them.
        if (k == count) p -= rangeMax - rangeMin;
    }
    *weight = near(lo, hi) ? 0.0 : (p - lo) / (hi - lo);
}

} // namespace

// ---- Helpers shared by the image files ---------------------------------------------------

RtDriverImageNode *imgFindNode(const RtImage *image) {
    if (!image) return nullptr;
    RtDriverModuleState *s = drvState();
    // Both lists are searched, since images made before the module started stay on the loose one.
    // Only addresses are compared; nothing is read through the given pointer.
    RtDriverImageNode *lists[2] = {s ? s->imageHead : nullptr, gLooseHead};
    for (RtDriverImageNode *head : lists)
        for (RtDriverImageNode *n = head; n; n = n->next)
            if (&n->image == image) return n;
    return nullptr;
}

void imgDiag(RtStatus status, RtInt32 number, const char *a, const char *b, const char *c) {
    RiDiagnosticBegin(status, number, RI_MODULE_DRIVER);
    if (a) RiDiagnosticString(a);
    if (b) RiDiagnosticString(b);
    if (c) RiDiagnosticString(c);
    RiDiagnosticEnd();
}

extern "C" {

RtImage *RiImageCreate(void) { return createImage(RI_IMAGE_FORMAT_RGB8, 24); }
RtImage *RiRirtImageCreate(void) { return createImage(RI_IMAGE_FORMAT_BYTE, 8); }
RtImage *RiFloatImageCreate(void) { return createImage(RI_IMAGE_FORMAT_FLOAT, 96); }

// Answers 16 for an image on neither list. The node is unlinked before anything is freed and goes
// last itself, because the image whose fields are still being read lives inside it.
RtStatus RiImageDestroy(RtImage *image) {
    RtDriverImageNode *node = imgFindNode(image);
    if (!node) return 16;
    RtDriverImageNode **head, **tail;
    listHeads(node->inModule, &head, &tail);
    if (node->prev)
        node->prev->next = node->next;
    else
        *head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        *tail = node->prev;
    if (image->data && image->data != node->ownedData) imgDiag(RI_SEVERITY_DEBUG, DIAG_IMAGE_DATA_NOT_OWNED);
    RiDeallocate(node->ownedData);
    RiDeallocate(image->name);
    RiDeallocate(image->samples);
    freeAttrs(image);
    image->check = 0;
    RiDeallocate(node);
    return 0;
}

RtStatus RiDriverImagesDestroyAll(void) {
    RtDriverModuleState *s = drvState();
    if (!s) return 0;
    while (s->imageHead) RiImageDestroy(&s->imageHead->image);
    return 0;
}

// Replaces the image's own pixels with a zero-filled buffer. The old buffer is given up first, so
// a failure does not bring it back; a foreign data pointer stays in place until a new buffer has
// been obtained.
RtStatus RiImageAllocateData(RtImage *image) {
    RtDriverImageNode *node = imgFindNode(image);
    if (!node) return 18;
    if (image->data && image->data != node->ownedData) imgDiag(RI_SEVERITY_DEBUG, DIAG_IMAGE_ALLOC_NOT_OWNED);
    RiDeallocate(node->ownedData);
    if (image->data == node->ownedData) image->data = nullptr;
    node->ownedData = nullptr;
    node->ownedSize = 0;
    image->ownsData = 0;
    if (!image->width || !image->height) return 18;
    uint64_t bpp = imgBytesPerPixel(image);
    // In 64 bits 40000 x 40000 x 3 is 4800000000 and is refused; in 32 bits it would wrap to
    // 505032704 and pass.
    uint64_t bytes = bpp * image->width * image->height;
    if (!bytes || bytes > IMAGE_MAX_BYTES) return 18;
    RtNat8 *data = (RtNat8 *)riAllocateCleared((size_t)bytes);
    if (!data) {
        image->rowSize = 0;
        return 6;
    }
    node->ownedData = data;
    node->ownedSize = (size_t)bytes;
    image->data = data;
    image->ownsData = 1;
    // The window becomes the whole image with inclusive ends (width 640 gives xmax 639), so
    // callers that want another window, as RiImageDup does, must set it after this call.
    image->xmin = 0;
    image->ymin = 0;
    image->xmax = image->width - 1;
    image->ymax = image->height - 1;
    image->rowSize = (RtNat32)(bpp * image->width);
    return 0;
}

// Frees only while data still points to the image's own buffer. If another pointer was put there,
// the answer is 18 and the own buffer stays with the node until RiImageDestroy or the next
// RiImageAllocateData.
RtStatus RiImageDeallocateData(RtImage *image) {
    RtDriverImageNode *node = imgFindNode(image);
    if (!node) return 18;
    if (!node->ownedData || image->data != node->ownedData) {
        if (image->data) imgDiag(RI_SEVERITY_DEBUG, DIAG_IMAGE_DATA_NOT_OWNED);
        return 18;
    }
    RiDeallocate(node->ownedData);
    node->ownedData = nullptr;
    node->ownedSize = 0;
    image->data = nullptr;
    image->ownsData = 0;
    return 0;
}

// 32 bits need a running module with alphaImages set; other depths are taken unchecked. Neither
// pixels nor rowSize are adapted, so set the depth before RiImageAllocateData.
RtStatus RiImageSetBitsPerPixel(RtImage *image, RtNat32 bits) {
    RtDriverModuleState *s = drvState();
    if (!imgFindNode(image) || (bits == 32 && !(s && s->alphaImages))) return RI_ERR_BAD_ARG;
    image->bitsPerPixel = bits;
    return 0;
}

RtStatus RiImageSetBitsPerPixelChecked(RtImage *image, RtNat32 bits) {
    RtDriverModuleState *s = drvState();
    if (!imgFindNode(image) || image->format != RI_IMAGE_FORMAT_RGB8) return RI_ERR_BAD_ARG;
    if ((image->bitsPerPixel != 24 && image->bitsPerPixel != 32) || (bits != 24 && bits != 32))
        return RI_ERR_BAD_ARG;
    // Asking for the present depth succeeds even with pixels in place; a real change is refused
    // then, because the rows were laid out for the old depth.
    if (bits == image->bitsPerPixel) return 0;
    if (bits == 32 && !(s && s->alphaImages)) return RI_ERR_BAD_ARG;
    if (image->data) return RI_ERR_BAD_ARG;
    image->bitsPerPixel = bits;
    return 0;
}

RtStatus RiImageSetAttribute(RtImage *image, const char *name, const RtData *value) {
    if (!imgFindNode(image) || !name || !value) return RI_ERR_BAD_ARG;
    // The payload is copied before the old one is freed, so a value taken from this image's own
    // attribute can be passed, and running out of memory leaves the old attribute as it was.
    RtData copy = *value;
    if (smaCopyValueData(&copy)) return RI_ERR_NO_MEMORY;
    for (RtNat32 i = 0; i < image->attrCount; ++i)
        if (strcmp(image->attrs[i].name, name) == 0) {
            // The image owns the payload it holds: the old one goes.
            smaFreeValueData(&image->attrs[i].value);
            image->attrs[i].value = copy;
            return 0;
        }
    char *nameCopy = copyText(name);
    RtImageAttr *grown =
        nameCopy ? (RtImageAttr *)RiReallocate(image->attrs, sizeof(RtImageAttr) * (image->attrCount + 1)) : nullptr;
    if (!grown) {
        RiDeallocate(nameCopy);
        smaFreeValueData(&copy);
        return RI_ERR_NO_MEMORY;
    }
    image->attrs = grown;
    image->attrs[image->attrCount].name = nameCopy;
    image->attrs[image->attrCount].value = copy;
    ++image->attrCount;
    return 0;
}

// The value is handed out as a shallow copy: a text or array in it still belongs to the image and
// lasts until the attribute is set again or the image destroyed. 2 means no such attribute.
RtStatus RiImageGetAttribute(RtImage *image, const char *name, RtData *out) {
    if (!imgFindNode(image) || !name || !out) return RI_ERR_BAD_ARG;
    if (!image->attrCount) return 2;
    for (RtNat32 i = 0; i < image->attrCount; ++i)
        if (strcmp(image->attrs[i].name, name) == 0) {
            *out = image->attrs[i].value;
            return 0;
        }
    return 2;
}

RtNat32 RiImageAttributeCount(const RtImage *image) { return imgFindNode(image) ? image->attrCount : 0; }

const char *RiImageAttributeName(const RtImage *image, RtNat32 index) {
    return imgFindNode(image) && index < image->attrCount ? image->attrs[index].name : nullptr;
}

RtStatus RiImageDup(RtImage *image, RtImage **out) {
    if (!out) return RI_ERR_BAD_ARG;
    *out = nullptr;
    if (!imgFindNode(image)) return RI_ERR_BAD_ARG;
    RtImage *copy = createImage(image->format, image->bitsPerPixel);
    if (!copy) return RI_ERR_NO_MEMORY;
    copy->width = image->width;
    copy->height = image->height;
    RtStatus s = RiImageAllocateData(copy);
    if (s) {
        RiImageDestroy(copy);
        return s;
    }
    // An unreadable source still gives a copy, with its pixels left zero. Rows are copied one at a
    // time because the source's may be padded while the copy's are packed.
    if (readable(image)) {
        size_t n = (size_t)copy->width * imgBytesPerPixel(copy);
        for (RtNat32 y = 0; y < copy->height; ++y)
            memcpy(copy->data + (size_t)y * copy->rowSize, image->data + (size_t)y * image->rowSize, n);
    }
    copy->xmin = image->xmin;
    copy->xmax = image->xmax;
    copy->ymin = image->ymin;
    copy->ymax = image->ymax;
    copy->xoffset = image->xoffset;
    copy->yoffset = image->yoffset;
    copy->samplingType = image->samplingType;
    bool failed = false;
    if (image->name) {
        copy->name = copyText(image->name);
        failed |= !copy->name;
    }
    if (image->samples && image->sampleCount) {
        copy->samples = (RtSingle *)RiAllocate(sizeof(RtSingle) * image->sampleCount);
        if (copy->samples) {
            memcpy(copy->samples, image->samples, sizeof(RtSingle) * image->sampleCount);
            copy->sampleCount = image->sampleCount;
        }
        failed |= !copy->samples;
    }
    // The copy has attributes of its own (never the source's).
    for (RtNat32 i = 0; i < image->attrCount && !failed; ++i)
        failed |= RiImageSetAttribute(copy, image->attrs[i].name, &image->attrs[i].value) != 0;
    if (failed) {
        RiImageDestroy(copy);
        return RI_ERR_NO_MEMORY;
    }
    *out = copy;
    return 0;
}

// Status 0 says that the comparison was made and equal holds the answer; a different format or
// size is such an answer, not an error.
RtStatus RiImageCompare(RtImage *a, RtImage *b, RtInt32 *equal) {
    if (!equal) return RI_ERR_BAD_ARG;
    *equal = 0;
    if (!a || !b) return RI_ERR_BAD_ARG;
    if (a->format != b->format || a->width != b->width || a->height != b->height) return 0;
    if (a->format > RI_IMAGE_FORMAT_FLOAT) return RI_SEVERITY_ERROR;
    if (!a->width || !a->height) {
        *equal = 1;
        return 0;
    }
    if (!readable(a) || !readable(b)) return RI_ERR_BAD_ARG;
    // Floats match within near(): 1.0 and 1.000002 differ by 0.000002, below the allowed 0.000003,
    // while 1.000004 is too far off. Only the first three channels are compared.
    if (a->format == RI_IMAGE_FORMAT_FLOAT) {
        if (imgBytesPerPixel(a) < 12 || imgBytesPerPixel(b) < 12) return RI_ERR_BAD_ARG;
        *equal = 1;
        for (RtNat32 y = 0; y < a->height; ++y)
            for (RtNat32 x = 0; x < a->width; ++x)
                for (RtNat32 c = 0; c < 3; ++c)
                    if (!near(floatAt(a, y, x, c), floatAt(b, y, x, c))) {
                        *equal = 0;
                        return 0;
                    }
        return 0;
    }
    *equal = 1;
    for (RtNat32 y = 0; y < a->height; ++y)
        for (RtNat32 x = 0; x < a->width; ++x)
            if (pixelNumber(a, x, y) != pixelNumber(b, x, y)) {
                *equal = 0;
                return 0;
            }
    return 0;
}

// Turns a float image with irregularly placed rows and columns into an evenly spaced one of the
// same size. For samplingType 1 it answers 0 without touching out, so a caller should clear out
// beforehand and then keep using the source.
RtStatus RiImageResample(RtImage *source, RtInt32 flag, RtDouble, RtNat32, RtImage **out) {
    if (!source) return RI_ERR_BAD_ARG;
    if (source->samplingType == 1) return 0;
    if (source->format != RI_IMAGE_FORMAT_FLOAT || source->samplingType != 2) return RI_ERR_UNSUPPORTED;
    if (flag) return 0x40000102u;
    if (!out) return RI_ERR_BAD_ARG;
    const RtNat32 w = source->width, h = source->height;
    // The four ranges, then one position per column and one per row; the
    // pixels must be there to be read.
    if (!source->samples || !w || !h || (uint64_t)source->sampleCount < 4ull + w + h || !readable(source) ||
        imgBytesPerPixel(source) < 12)
        return 2;
    RtImage *m = RiFloatImageCreate();
    if (!m) return RI_ERR_NO_MEMORY;
    m->width = w;
    m->height = h;
    RtStatus s = RiImageAllocateData(m);
    if (s) {
        RiImageDestroy(m);
        return s;
    }
    m->samples = (RtSingle *)RiAllocate(sizeof(RtSingle) * (4ull + w + h));
    if (!m->samples) {
        RiImageDestroy(m);
        return RI_ERR_ALLOC;
    }
    // The same layout as in the source: for w = 3 and h = 5 there are 12 entries, 0 to 3 the
    // ranges, 4 to 6 the columns and 7 to 11 the rows.
    m->sampleCount = 4 + w + h;
    m->samples[0] = 0;
    m->samples[1] = 360;
    m->samples[2] = 0;
    m->samples[3] = 180;
    // Five columns land on 0, 45, 90, 135 and 180; a single one sits at 0, which avoids dividing
    // by w - 1 = 0.
    for (RtNat32 j = 0; j < w; ++j) m->samples[4 + j] = w > 1 ? (RtSingle)(j * 180.0 / (w - 1)) : 0.0f;
    for (RtNat32 i = 0; i < h; ++i) m->samples[4 + w + i] = h > 1 ? (RtSingle)(i * 360.0 / (h - 1)) : 0.0f;
    const float *range = source->samples;
    const float *columns = source->samples + 4;
    const float *rows = source->samples + 4 + w;
    for (RtNat32 i = 0; i < h; ++i) {
        RtNat32 r0, r1;
        double u;
        bracket(rows, h, range[0], range[1], m->samples[4 + w + i], &r0, &r1, &u);
        for (RtNat32 j = 0; j < w; ++j) {
            RtNat32 c0, c1;
            double v;
            bracket(columns, w, range[2], range[3], m->samples[4 + j], &c0, &c1, &v);
            for (RtNat32 c = 0; c < 3; ++c) {
                // Blends along the columns in both source rows, then between the rows: values 0
                // and 4 in row r0, 8 and 12 in row r1, with v = 0.25 and u = 0.5, give 1 and 9 and
                // then 5.
                double lower = (1 - v) * floatAt(source, r0, c0, c) + v * floatAt(source, r0, c1, c);
                double upper = (1 - v) * floatAt(source, r1, c0, c) + v * floatAt(source, r1, c1, c);
                float value = (float)((1 - u) * lower + u * upper);
                memcpy(m->data + (size_t)i * m->rowSize + (size_t)j * 12 + c * sizeof(float), &value, sizeof value);
            }
        }
    }
    *out = m;
    return 0;
}

} // extern "C"
