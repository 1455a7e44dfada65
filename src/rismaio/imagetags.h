// imagetags.h - the image interpreters of the archive ("RtImage", "RtImageAttr")
// and the image codec records kept by "RtImage".
#ifndef QUARN_SMA_IMAGETAGS_H
#define QUARN_SMA_IMAGETAGS_H

#pragma GCC visibility push(default)

#include "quarn/riimage.h"
#include "quarn/riobject.h"
#include "rismaio/smaint.h"

constexpr RtNat32 RI_SMA_TAG_IMAGE = 18;
constexpr RtNat32 RI_SMA_TAG_IMAGE_ATTR = 19;
constexpr RtNat32 RI_SMA_TAG_BINARY_CODE = 32;
constexpr RtNat32 RI_SMA_TAG_TEXT_CODE = 33;

// Warning: a float image is written with the JPEG codec (nat32 codec, nat32 format).
constexpr RtInt32 SMA_DIAG_FLOAT_JPEG = 1391;

// An image codec: its id and the caller's encode and decode functions.
struct RcImageCodecUser : RcSMObject {
    RtNat32 id;
    RtImageEncodeFunc encode;
    RtImageDecodeFunc decode;
    RcImageCodecUser(RtNat32 i, RtImageEncodeFunc e, RtImageDecodeFunc d) : id(i), encode(e), decode(d) {}
    RtNat32 Id() const { return id; }
    // The function's status; 2 when it is absent.
    RtStatus Encode(void *image, RtNat32 pixelBytes, void **buffer, RtNat32 *length) {
        return encode ? encode(image, pixelBytes, buffer, length) : 2;
    }
    RtStatus Decode(const void *buffer, RtNat32 length, void *image, RtNat32 pixelBytes) {
        return decode ? decode(buffer, length, image, pixelBytes) : 2;
    }
};

struct RcTagIntRtImage : RcTagIntBase {
    RtNat32 codecCount = 0;
    RcImageCodecUser **codecs = nullptr; // owned
    RcTagIntRtImage() : RcTagIntBase(RI_SMA_TAG_IMAGE, "RtImage", 0x07040300u) {}
    ~RcTagIntRtImage() override;
    // 2 for a null codec, an id already listed or a list that cannot grow.
    RtStatus AddCodec(RcImageCodecUser *codec);
    RcImageCodecUser *FindCodec(RtNat32 id) const;
    RtStatus Begin(RtArchiveElement *element) override;
    RtStatus End(RtArchiveElement *element, RtStatus children) override;
    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override;
    void ReleaseValue(RtArchiveValue *record) override;
};

// The value "RtImageAttr" writes: an image and the name of one of its attributes.
struct SmaImageAttrRef {
    RtImage *image;
    const char *name;
};

struct RcTagIntRtImageAttr : RcTagIntBase {
    RcTagIntRtImageAttr() : RcTagIntBase(RI_SMA_TAG_IMAGE_ATTR, "RtImageAttr", 0x07040300u) {}
    RtStatus End(RtArchiveElement *element, RtStatus children) override;
    RtStatus Write(RcElementHandler *writer, void *value, RcTagAttributes *table) override;
};

#pragma GCC visibility pop

#endif
