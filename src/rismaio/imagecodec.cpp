// imagecodec.cpp - kernel images as far as the archive needs them, and the
// image codecs.
//
// - The image record functions (RiImageCreate ...) belong to the driver
//   module; until it exists they are defined here weak, so that the driver
//   module's strong definitions replace them as a whole. A live image is
//   recognised by its check word (there is no driver image list yet).
// - The raw, zlib and JPEG codec functions that the object I/O manager
//   registers with both persistence forms.
// - RiSMAImageCodecSet / RiSMAImageCodecGet: the codec list of the "RtImage"
//   interpreter.
#include <zlib.h>

#include <cstring>

#include "quarn/riimage.h"
#include "rismaio/imagetags.h"
#include "rismaio/smaint.h"

#define WEAK __attribute__((weak))

namespace {

constexpr RtNat32 IMAGE_CHECK = 0x494D4147u; // "IMAG"
constexpr uint64_t IMAGE_MAX_BYTES = 1ull << 30;

bool live(const RtImage *image) { return image && image->check == IMAGE_CHECK; }

void freeAttrs(RtImage *image) {
    for (RtNat32 i = 0; i < image->attrCount; ++i) {
        RiDeallocate(image->attrs[i].name);
        smaFreeValueData(&image->attrs[i].value);
    }
    RiDeallocate(image->attrs);
    image->attrs = nullptr;
    image->attrCount = 0;
}

} // namespace

extern "C" {

// ---- Image record (driver module stand-in) ------------------------------------------------------

WEAK RtImage *RiImageCreate(void) {
    RtImage *image = (RtImage *)RiAllocate(sizeof(RtImage));
    if (!image) return nullptr;
    memset(image, 0, sizeof *image);
    image->check = IMAGE_CHECK;
    image->bitsPerPixel = 24;
    image->samplingType = 1;
    return image;
}

WEAK RtStatus RiImageDeallocateData(RtImage *image) {
    if (!live(image) || !image->ownsData) return 18;
    RiDeallocate(image->data);
    image->data = nullptr;
    image->ownsData = 0;
    return 0;
}

WEAK RtStatus RiImageDestroy(RtImage *image) {
    if (!live(image)) return 16;
    RiImageDeallocateData(image);
    RiDeallocate(image->name);
    RiDeallocate(image->samples);
    freeAttrs(image);
    image->check = 0;
    RiDeallocate(image);
    return 0;
}

WEAK RtStatus RiImageAllocateData(RtImage *image) {
    if (!live(image) || !image->width || !image->height) return 18;
    uint64_t bpp = (image->bitsPerPixel + 7ull) / 8;
    uint64_t bytes = bpp * image->width * image->height;
    if (!bytes || bytes > IMAGE_MAX_BYTES) return 18;
    RiImageDeallocateData(image);
    image->data = (RtNat8 *)RiAllocate((size_t)bytes);
    if (!image->data) return 6;
    memset(image->data, 0, (size_t)bytes);
    image->ownsData = 1;
    image->xmin = 0;
    image->ymin = 0;
    image->xmax = image->width - 1;
    image->ymax = image->height - 1;
    image->rowSize = (RtNat32)(bpp * image->width);
    return 0;
}

WEAK RtStatus RiImageSetBitsPerPixel(RtImage *image, RtNat32 bits) {
    if (!live(image)) return RI_ERR_BAD_ARG;
    image->bitsPerPixel = bits;
    return 0;
}

WEAK RtStatus RiImageSetAttribute(RtImage *image, const char *name, const RtData *value) {
    if (!live(image) || !name || !value) return RI_ERR_BAD_ARG;
    RtData copy = *value;
    if (smaCopyValueData(&copy)) return RI_ERR_NO_MEMORY;
    for (RtNat32 i = 0; i < image->attrCount; ++i)
        if (strcmp(image->attrs[i].name, name) == 0) {
            smaFreeValueData(&image->attrs[i].value);
            image->attrs[i].value = copy;
            return 0;
        }
    size_t n = strlen(name);
    char *nameCopy = (char *)RiAllocate(n + 1);
    RtImageAttr *grown =
        nameCopy ? (RtImageAttr *)RiReallocate(image->attrs, sizeof(RtImageAttr) * (image->attrCount + 1)) : nullptr;
    if (!grown) {
        RiDeallocate(nameCopy);
        smaFreeValueData(&copy);
        return RI_ERR_NO_MEMORY;
    }
    memcpy(nameCopy, name, n + 1);
    image->attrs = grown;
    image->attrs[image->attrCount].name = nameCopy;
    image->attrs[image->attrCount].value = copy;
    ++image->attrCount;
    return 0;
}

WEAK RtStatus RiImageGetAttribute(RtImage *image, const char *name, RtData *out) {
    if (!live(image) || !name || !out) return RI_ERR_BAD_ARG;
    for (RtNat32 i = 0; i < image->attrCount; ++i)
        if (strcmp(image->attrs[i].name, name) == 0) {
            *out = image->attrs[i].value;
            return 0;
        }
    return 2;
}

WEAK RtNat32 RiImageAttributeCount(const RtImage *image) { return live(image) ? image->attrCount : 0; }

WEAK const char *RiImageAttributeName(const RtImage *image, RtNat32 index) {
    return live(image) && index < image->attrCount ? image->attrs[index].name : nullptr;
}

// The image-file layer's JPEG codec is not built yet.
WEAK RtStatus RiJpegImageEncodeToMemory(RtImage *, void **buffer, RtNat32 *length) {
    if (buffer) *buffer = nullptr;
    if (length) *length = 0;
    return RI_ERR_UNSUPPORTED;
}

WEAK RtStatus RiJpegImageDecodeFromMemory(const void *, RtNat32, RtImage *) { return RI_ERR_UNSUPPORTED; }

// ---- Codecs ---------------------------------------------------------------------------------------

RtStatus RiImageCodecRawEncode(void *image, RtNat32 pixelBytes, void **buffer, RtNat32 *length) {
    RtImage *m = (RtImage *)image;
    if (!buffer || !length) return RI_ERR_BAD_ARG;
    *buffer = nullptr;
    *length = 0;
    if (!m || !m->data || !pixelBytes) return RI_ERR_BAD_ARG;
    void *out = RiAllocate(pixelBytes);
    if (!out) return RI_ERR_NO_MEMORY;
    memcpy(out, m->data, pixelBytes);
    *buffer = out;
    *length = pixelBytes;
    return 0;
}

RtStatus RiImageCodecRawDecode(const void *buffer, RtNat32 length, void *image, RtNat32 pixelBytes) {
    RtImage *m = (RtImage *)image;
    if (!buffer || !m || !m->data) return RI_ERR_BAD_ARG;
    // A block of another size than the pixels is corrupt: what fits is kept, the rest stays zero.
    memcpy(m->data, buffer, length < pixelBytes ? length : pixelBytes);
    if (length != pixelBytes) return smaBadField("raw image length", length);
    return 0;
}

RtStatus RiImageCodecZlibEncode(void *image, RtNat32 pixelBytes, void **buffer, RtNat32 *length) {
    RtImage *m = (RtImage *)image;
    if (!buffer || !length) return RI_ERR_BAD_ARG;
    *buffer = nullptr;
    *length = 0;
    if (!m || !m->data || !pixelBytes) return RI_ERR_BAD_ARG;
    // 12 + 1.02 x length, but never below zlib's own bound (tiny blocks need more).
    uLongf size = (uLongf)(12 + pixelBytes * 1.02);
    if (size < compressBound(pixelBytes)) size = compressBound(pixelBytes);
    if (size > 0xFFFFFFFFu) return RI_ERR_NO_MEMORY;
    Bytef *out = (Bytef *)RiAllocate(size);
    if (!out) return RI_ERR_NO_MEMORY;
    if (compress(out, &size, m->data, pixelBytes) != Z_OK) {
        RiDeallocate(out);
        return 2;
    }
    *buffer = out;
    *length = (RtNat32)size;
    return 0;
}

RtStatus RiImageCodecZlibDecode(const void *buffer, RtNat32 length, void *image, RtNat32 pixelBytes) {
    RtImage *m = (RtImage *)image;
    if (!buffer || !m || !m->data) return RI_ERR_BAD_ARG;
    // Inflates into the pixel block only: a stream that holds more (or fewer)
    // bytes than the pixels is refused.
    uLongf size = pixelBytes;
    int z = uncompress(m->data, &size, (const Bytef *)buffer, length);
    if (z != Z_OK) return smaBadData("zlib image data");
    if (size != pixelBytes) return smaBadField("zlib image length", (RtNat32)size);
    return 0;
}

RtStatus RiImageCodecJpegEncode(void *image, RtNat32 pixelBytes, void **buffer, RtNat32 *length) {
    if (!buffer || !length) return RI_ERR_BAD_ARG;
    *buffer = nullptr;
    *length = 0;
    if (!image || !pixelBytes) return RI_ERR_BAD_ARG;
    return RiJpegImageEncodeToMemory((RtImage *)image, buffer, length);
}

RtStatus RiImageCodecJpegDecode(const void *buffer, RtNat32 length, void *image, RtNat32 pixelBytes) {
    if (!buffer || !image || !pixelBytes) return RI_ERR_BAD_ARG;
    return RiJpegImageDecodeFromMemory(buffer, length, (RtImage *)image);
}

// ---- Codec list of the archive form ----------------------------------------------------------------

RtStatus RiSMAImageCodecSet(RtNat32 id, RtFunc encode, RtFunc decode) {
    RcTagIntRtImage *image = dynamic_cast<RcTagIntRtImage *>(smaFindTag(RI_SMA_TAG_IMAGE));
    if (!image) return 2;
    RcImageCodecUser *codec = new RcImageCodecUser(id, (RtImageEncodeFunc)encode, (RtImageDecodeFunc)decode);
    if (!codec) return 2;
    RtStatus s = image->AddCodec(codec);
    if (s) delete codec;
    return s;
}

RtStatus RiSMAImageCodecGet(RtNat32 id, RtFunc *encode, RtFunc *decode) {
    RcTagIntRtImage *image = dynamic_cast<RcTagIntRtImage *>(smaFindTag(RI_SMA_TAG_IMAGE));
    RcImageCodecUser *codec = image ? image->FindCodec(id) : nullptr;
    if (!codec) return 2;
    if (encode) *encode = (RtFunc)codec->encode;
    if (decode) *decode = (RtFunc)codec->decode;
    return 0;
}

} // extern "C"
