// imagetags.cpp - the image interpreters of the archive: "RtImage" carries a
// kernel image (geometry and format as attributes, pixels encoded by an image
// codec as content, named attributes as "RtImageAttr" children) and keeps the
// list of image codecs; "RtImageAttr" carries one named typed attribute.
//
// Every size read from a file is bounded before anything is allocated: the
// pixel block of an image read is at most SMA_MAX_VALUE_BYTES.
#include <cstring>

#include "rismaio/imagetags.h"

namespace {

constexpr RtStatus MISSING_ARGUMENT = 0x40000012u; // writer or value missing

// Pixel byte count: ((bits per pixel + 7) / 8) x height x width, in 64 bits.
uint64_t pixelBytes(RtNat32 bits, RtNat32 width, RtNat32 height) {
    // The 7ull widens the sum before the division, so a bit count near the 32-bit maximum cannot
    // wrap to a tiny size. Partial bytes round up: 15 bits at 10 x 4 gives 22 / 8 = 2 bytes per
    // pixel, 80 in total.
    return (uint64_t)((bits + 7ull) / 8) * height * width;
}

// Clears the whole record first, so the unused part of the union is zero. The type is a parameter
// because enum attributes travel in the same n32 field.
RtData nat32(RtType type, RtNat32 v) {
    RtData d;
    memset(&d, 0, sizeof d);
    d.type = type;
    d.u.n32 = v;
    return d;
}

// The value of a required 32-bit attribute; false when it is absent.
bool readWord(RtArchiveElement *e, RtNat32 number, RtNat32 *out) {
    RtData *d = e->GetAttribute(number, 0);
    // Both types are accepted because the geometry is declared as nat32 but codec, sampling type
    // and format as enum. On failure *out is left untouched, so the caller's preset value
    // survives.
    if (!d || (d->type != RI_TYPE_NAT32 && d->type != RI_TYPE_ENUM)) return false;
    *out = d->u.n32;
    return true;
}

} // namespace

// ---- RtImage ---------------------------------------------------------------------------------

RcTagIntRtImage::~RcTagIntRtImage() {
    // The tag owns its codecs once AddCodec has accepted them.
    for (RtNat32 i = 0; i < codecCount; ++i) delete codecs[i];
    RiDeallocate(codecs);
}

// Takes ownership only when it returns 0; after a 2 the codec still belongs to the caller, and
// RiSMAImageCodecSet deletes it. A second codec with the same id is refused, so the first one
// stays in force.
RtStatus RcTagIntRtImage::AddCodec(RcImageCodecUser *codec) {
    if (!codec || FindCodec(codec->Id())) return 2;
    // The result goes to a local first: if growing fails, codecs and codecCount still describe the
    // old list.
    RcImageCodecUser **grown =
        (RcImageCodecUser **)RiReallocate(codecs, sizeof(RcImageCodecUser *) * (codecCount + 1));
    if (!grown) return 2;
    codecs = grown;
    codecs[codecCount++] = codec;
    return 0;
}

RcImageCodecUser *RcTagIntRtImage::FindCodec(RtNat32 codecId) const {
    for (RtNat32 i = 0; i < codecCount; ++i)
        if (codecs[i]->Id() == codecId) return codecs[i];
    return nullptr;
}

RtStatus RcTagIntRtImage::Begin(RtArchiveElement *element) {
    if (!element) return RI_ERR_BAD_ARG;
    RtImage *image = RiImageCreate();
    if (!image) return RI_ERR_NO_MEMORY;
    // The image has to exist before any "RtImageAttr" child ends, since that child stores its
    // attribute through parent->work. End takes the image out of the slot again.
    element->work = image;
    return 0;
}

RtStatus RcTagIntRtImage::Write(RcElementHandler *writer, void *value, RcTagAttributes *table) {
    RtImage *m = (RtImage *)value;
    if (!writer || !m) return MISSING_ARGUMENT;
    if (!table) return RI_ERR_BAD_ARG;
    // Errors are collected in s rather than returned, so from here on the element is always both
    // begun and ended, even when a value could not be stored.
    RtStatus s = 0;
    // The order is a contract with the fields array in End and NAMES in the factory: entry i is
    // attribute i + 1. For example, rowSize is entry 5, hence attribute 6, "row_offset".
    const RtNat32 words[10] = {m->width, m->height, m->bitsPerPixel, m->xoffset, m->yoffset,
                               m->rowSize, m->xmin, m->ymin, m->xmax, m->ymax};
    for (RtNat32 i = 0; i < 10; ++i) {
        RtData d = nat32(RI_TYPE_NAT32, words[i]);
        s |= table->SetValue(i + 1, &d, 1);
    }
    SmaModule *module = smaModule();
    RtNat32 codecId = module ? module->imageCodec : RI_IMAGE_CODEC_JPEG;
    // This only warns: the JPEG codec is still used and s does not change.
    if (m->format == RI_IMAGE_FORMAT_FLOAT && codecId == RI_IMAGE_CODEC_JPEG) {
        RiDiagnosticBegin(RI_SEVERITY_WARNING, SMA_DIAG_FLOAT_JPEG, RI_MODULE_ARCHIVE);
        RiDiagnosticNat32(codecId);
        RiDiagnosticNat32(m->format);
        RiDiagnosticEnd();
    }
    RtData d = nat32(RI_TYPE_ENUM, codecId);
    s |= table->SetValue(11, &d, 1);
    // Format 0 and sampling type 1 are left out of the archive. On reading, End puts back 1 for a
    // missing sampling type and leaves the format of the new image alone.
    if (m->format != 0) {
        d = nat32(RI_TYPE_ENUM, m->format);
        s |= table->SetValue(14, &d, 1);
    }
    if (m->samplingType != 1) {
        d = nat32(RI_TYPE_ENUM, m->samplingType);
        s |= table->SetValue(13, &d, 1);
    }
    if (m->sampleCount && m->samples) {
        // The archive holds samples as doubles, so they are widened into a temporary block; End
        // narrows them again.
        double *wide = (double *)RiAllocate(sizeof(double) * m->sampleCount);
        if (!wide) {
            s |= RI_ERR_NO_MEMORY;
        } else {
            for (RtNat32 i = 0; i < m->sampleCount; ++i) wide[i] = m->samples[i];
            memset(&d, 0, sizeof d);
            d.type = RI_TYPE_FLOAT_ARRAY;
            d.u.arr.count = m->sampleCount;
            d.u.arr.data = wide;
            // A last argument of 0 hands the block to the table. If that fails, the block is still
            // ours and must be freed here.
            if (table->SetValue(12, &d, 0)) {
                RiDeallocate(wide);
                s |= 2;
            }
        }
    }
    RcImageCodecUser *codec = FindCodec(codecId);
    if (!codec) {
        s |= 2;
    } else {
        uint64_t n = pixelBytes(m->bitsPerPixel, m->width, m->height);
        // End applies the same limit when reading. The size is clamped for the message because
        // smaBadField is given a 32-bit number.
        if (n > SMA_MAX_VALUE_BYTES) {
            s |= smaBadField("image size", (RtNat32)(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n));
        } else if (n && m->data) {
            void *buffer = nullptr;
            RtNat32 length = 0;
            RtStatus e = codec->Encode(m, (RtNat32)n, &buffer, &length);
            s |= e;
            // A status without the failed bit does not discard the encoded block; it is stored and
            // the status is passed on through s.
            if (buffer && !(e & RI_FAILED_BIT)) {
                memset(&d, 0, sizeof d);
                d.type = RI_TYPE_NAT8_ARRAY;
                d.u.arr.count = length;
                d.u.arr.data = buffer;
                if (table->SetValue(0, &d, 0)) {
                    RiDeallocate(buffer);
                    s |= 2;
                }
            } else {
                RiDeallocate(buffer);
            }
        }
    }
    // The table goes out with BeginElement, so every attribute and the content must be set before
    // it. The attribute children belong between this call and EndElement.
    s |= writer->BeginElement(id, table);
    RcTagIntBase *attrTag = smaFindTag(RI_SMA_TAG_IMAGE_ATTR);
    RtNat32 count = RiImageAttributeCount(m);
    for (RtNat32 i = 0; i < count; ++i) {
        // Carries only the image and a name; the "RtImageAttr" Write looks the value up by that
        // name. It lives on the stack for the duration of the WriteElement call.
        SmaImageAttrRef ref{m, RiImageAttributeName(m, i)};
        if (!attrTag) {
            s |= 2;
            break;
        }
        s |= RcTagIntBase::WriteElement(attrTag, 0, writer, &ref, 1, 0);
    }
    s |= writer->EndElement((RtInt32)id);
    return s;
}

RtStatus RcTagIntRtImage::End(RtArchiveElement *element, RtStatus children) {
    if (!element) return RI_ERR_BAD_ARG;
    RtImage *m = (RtImage *)element->work;
    if (!m) return 2;
    // From here on this method owns the image: each later return either destroys it or follows an
    // attempt to pass it to SetObject.
    element->work = nullptr;
    if (children & RI_FAILED_BIT) {
        RiImageDestroy(m);
        return children;
    }
    RtStatus s = 0;
    RtNat32 *fields[10] = {&m->width, &m->height, &m->bitsPerPixel, &m->xoffset, &m->yoffset,
                           &m->rowSize, &m->xmin, &m->ymin, &m->xmax, &m->ymax};
    for (RtNat32 i = 0; i < 10; ++i)
        if (!readWord(element, i + 1, fields[i])) s |= 2;
    RtNat32 codecId = 0;
    if (!readWord(element, 11, &codecId)) s |= 2;
    RtNat32 word;
    if (readWord(element, 14, &word)) m->format = word;
    m->samplingType = readWord(element, 13, &word) ? word : 1;
    RtData *samples = element->GetAttribute(12, 0);
    if (samples && samples->type == RI_TYPE_FLOAT_ARRAY) {
        // The first lookup only inspects the type. This one comes before the block is taken over,
        // which is then freed through taken.
        element->GetAttribute(12, 1);
        RtData taken = *samples;
        if (taken.u.arr.count && taken.u.arr.data) {
            RtSingle *narrow = (RtSingle *)RiAllocate(sizeof(RtSingle) * taken.u.arr.count);
            if (!narrow) {
                s |= RI_ERR_NO_MEMORY;
            } else {
                for (RtNat32 i = 0; i < taken.u.arr.count; ++i) {
                    double v;
                    // Copied bytewise, so the block need not be aligned for double.
                    memcpy(&v, (const RtNat8 *)taken.u.arr.data + sizeof(double) * i, sizeof v);
                    narrow[i] = (RtSingle)v;
                }
                m->samples = narrow;
                m->sampleCount = taken.u.arr.count;
            }
        }
        smaFreeValueData(&taken);
    }
    // Must come before the size calculation, which relies on the fields just read.
    if (s & RI_FAILED_BIT) {
        RiImageDestroy(m);
        return s;
    }
    uint64_t n = pixelBytes(m->bitsPerPixel, m->width, m->height);
    if (n > SMA_MAX_VALUE_BYTES) {
        RiImageDestroy(m);
        return smaBadField("image size", (RtNat32)(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n));
    }
    // An image without a size (as made and never sized) has no pixels and is
    // kept as it is; any other image must end up with pixel data.
    bool noSize = m->width == 0 || m->height == 0;
    if (n) s |= RiImageAllocateData(m);
    // Catches a failed allocation and also a zero bit count: 640 x 480 at 0 bits gives n = 0, so
    // nothing is allocated although the image has a size.
    if (!noSize && !m->data) {
        RiImageDestroy(m);
        return 6;
    }
    RcImageCodecUser *codec = FindCodec(codecId);
    if (!codec) {
        // Pixels stay black (allocation zeroes them).
        s |= 2;
    } else if (n) {
        const void *bytes = nullptr;
        RtNat32 count = 0;
        RtData *content = element->GetAttribute(0, 0);
        RtData *code = nullptr;
        if (content && content->type == RI_TYPE_NAT8_ARRAY) {
            bytes = content->u.arr.data;
            count = content->u.arr.count;
        } else if (RtGenericReference *list = element->children) {
            // The oldest "BinaryCode" child of group 0 is taken.
            RtGenericReference *p = list->next;
            // The children form a ring and element->children is its newest node, so the walk
            // starts at the next one and stops on coming back to it.
            do {
                RtArchiveValue *v = (RtArchiveValue *)p->datum;
                if (v && v->type == (RtInt32)RI_SMA_TAG_BINARY_CODE && v->group == 0 && v->value) {
                    RtData *found = (RtData *)v->value;
                    if (found->type == RI_TYPE_NAT8_ARRAY) {
                        bytes = found->u.arr.data;
                        count = found->u.arr.count;
                    }
                    // A block other elements may refer to (shared or a reference)
                    // is read in place and left to the reader.
                    if (!v->borrowed && !v->shared) {
                        // The block is taken from the child. Type -1 and a null value leave an
                        // empty record behind, so the block is not released a second time.
                        code = found;
                        v->type = -1;
                        v->value = nullptr;
                    }
                    break;
                }
                p = p->next;
            } while (p != list->next);
        }
        if (bytes && count) s |= codec->Decode(bytes, count, m, (RtNat32)n);
        // Freed only after decoding, because bytes points into this block.
        if (code) {
            smaFreeValueData(code);
            RiDataDestroy(code);
        }
    }
    // On success the element holds the image; on failure it is still ours to destroy.
    RtStatus r = element->SetObject(m);
    if (r) RiImageDestroy(m);
    return s | r;
}

void RcTagIntRtImage::ReleaseValue(RtArchiveValue *record) {
    if (!record || !record->value) return;
    RiImageDestroy((RtImage *)record->value);
    // Cleared so that a repeated call finds nothing to destroy.
    record->value = nullptr;
}

// ---- RtImageAttr -----------------------------------------------------------------------------

RtStatus RcTagIntRtImageAttr::End(RtArchiveElement *element, RtStatus) {
    if (!element) return RI_ERR_BAD_ARG;
    // Runs while the parent is still open: after its Begin has filled work and before its End
    // empties it.
    RtArchiveElement *parent = element->parent;
    // Only an "RtImage" parent's working slot holds an image.
    if (!parent || !parent->tag || parent->tag->id != RI_SMA_TAG_IMAGE || parent->tag->unknownMarker ||
        !parent->work)
        return 2;
    RtImage *image = (RtImage *)parent->work;
    // Checked before it is taken, so a missing or wrongly typed name leaves the element's data as
    // it was.
    RtData *nameData = element->GetAttribute(1, 0);
    if (!nameData || nameData->type != RI_TYPE_STRING || !nameData->u.str) return 2;
    element->GetAttribute(1, 1);
    char *name = nameData->u.str;
    // The string now belongs to this method, which frees it on both remaining paths.
    nameData->u.str = nullptr;
    RtData *value = element->GetAttribute(2, 1);
    if (!value) {
        RiDeallocate(name);
        return 2;
    }
    RtData taken = *value;
    RtStatus s = RiImageSetAttribute(image, name, &taken);
    // The image keeps copies of both.
    RiDeallocate(name);
    smaFreeValueData(&taken);
    return s;
}

RtStatus RcTagIntRtImageAttr::Write(RcElementHandler *writer, void *value, RcTagAttributes *table) {
    SmaImageAttrRef *ref = (SmaImageAttrRef *)value;
    if (!writer || !ref) return MISSING_ARGUMENT;
    if (!table) return RI_ERR_BAD_ARG;
    RtData v;
    RtStatus s = RiImageGetAttribute(ref->image, ref->name, &v);
    // The value is fetched before the element is begun, so an attribute that cannot be read writes
    // nothing.
    if (s) return s;
    s |= table->SetValue(2, &v, 1);
    RtData name;
    memset(&name, 0, sizeof name);
    name.type = RI_TYPE_STRING;
    name.u.str = (char *)ref->name;
    s |= table->SetValue(1, &name, 1);
    s |= writer->BeginElement(id, table);
    s |= writer->EndElement((RtInt32)id);
    return s;
}

// ---- Factory ---------------------------------------------------------------------------------

extern "C" RcTagIntBase *smaNewImageTag(RtNat32 tagId) {
    RcTagIntBase *t = nullptr;
    RtStatus s = 0;
    if (tagId == RI_SMA_TAG_IMAGE) {
        t = new RcTagIntRtImage;
        // An object without its argument table cannot take the AddArg calls below.
        if (!t || !t->table) {
            delete t;
            return nullptr;
        }
        static const char *const NAMES[10] = {"width",      "height", "bpp",  "xoffset", "yoffset",
                                              "row_offset", "xmin",   "ymin", "xmax",    "ymax"};
        // Number 0 has no name because it is the element's content, here the encoded pixels.
        s |= t->AddArg(0, nullptr, RI_TYPE_NAT8_ARRAY);
        for (RtNat32 i = 0; i < 10; ++i) s |= t->AddArg(i + 1, NAMES[i], RI_TYPE_NAT32);
        s |= t->AddArg(11, "codec", RI_TYPE_ENUM);
        s |= t->AddArg(12, "samples", RI_TYPE_FLOAT_ARRAY);
        s |= t->AddArg(13, "sampling_type", RI_TYPE_ENUM);
        s |= t->AddArg(14, "format", RI_TYPE_ENUM);
    } else if (tagId == RI_SMA_TAG_IMAGE_ATTR) {
        t = new RcTagIntRtImageAttr;
        if (!t || !t->table) {
            delete t;
            return nullptr;
        }
        s |= t->AddArg(1, "name", RI_TYPE_STRING);
        // Declared with type 0 instead of a fixed one: Write stores whatever typed value the image
        // attribute has.
        s |= t->AddArg(2, "width", 0);
    } else {
        return nullptr;
    }
    // One failed AddArg is enough to drop the whole tag, so the caller gets a fully declared tag
    // or null.
    if (s) {
        delete t;
        return nullptr;
    }
    return t;
}
