// imagecodec.cpp - the image codecs of the persistence forms.
//
// - The raw, zlib and JPEG codec functions that the object I/O manager
//   registers with both persistence forms.
// - RiSMAImageCodecSet / RiSMAImageCodecGet: the codec list of the "RtImage"
//   interpreter.
#include <zlib.h>

#include <cstring>

#include "quarn/riimage.h"
#include "rismaio/imagetags.h"
#include "rismaio/smaint.h"

extern "C" {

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
