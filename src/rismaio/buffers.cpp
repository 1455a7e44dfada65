// buffers.cpp - the archive's grow buffer, the big-endian number helpers and
// the binary encoding of typed values, plus the grow-buffer functions of the
// module interface.
#include <cstring>

#include "rimemman/memclear.h"
#include "rismaio/smaint.h"

// ---- Grow buffer --------------------------------------------------------------------------

RtStatus RcGrowBuffer::Write(const void *bytes, RtNat32 count) {
    // The block is allocated on the first write, so an unused buffer costs nothing, and a buffer
    // emptied by Forget or FreeData can be written again.
    if (!data) {
        data = (RtNat8 *)RiAllocate(initialSize);
        if (!data) return RI_ERR_ALLOC;
        capacity = initialSize;
        size = 0;
        readOffset = 0;
    }
    // The sum is made in 64 bits so that it cannot wrap. With initial size and headroom both 512,
    // a first write of 4 bytes gives 516, which reaches the capacity of 512, so the block grows to
    // 512 + 512 + 4 = 1028. The next growth comes when the content would reach 516 bytes.
    if ((uint64_t)size + count + headroom >= capacity) {
        uint64_t grown = (uint64_t)capacity + initialSize + count;
        if (grown > 0xFFFFFFFFu) return RI_ERR_ALLOC;
        RtNat8 *bigger = (RtNat8 *)RiReallocate(data, (size_t)grown);
        // On failure the old block, its size and its content stay as they were, since the members
        // are changed only after success.
        if (!bigger) return RI_ERR_ALLOC;
        data = bigger;
        capacity = (RtNat32)grown;
    }
    if (count) {
        // A null source reserves count zero bytes, which leaves a gap that can be filled in later.
        if (bytes)
            memcpy(data + size, bytes, count);
        else
            memset(data + size, 0, count);
    }
    size += count;
    return 0;
}

RtStatus RcGrowBuffer::Read(void *destination, RtNat32 count) {
    RtNat32 left = Remaining();
    // Asking for nothing succeeds even at the end of the data, so zero-length texts and arrays can
    // be the last thing in a buffer.
    if (count == 0) return 0;
    if (left == 0) return SMA_STATUS_END;
    RtNat32 n = count < left ? count : left;
    // A null destination skips the bytes. The skipping paths of smaReadValue and readText rely on
    // this.
    if (destination) memcpy(destination, data + readOffset, n);
    readOffset += n;
    // A short read is not a success: the caller did not get its bytes.
    return n == count ? 0 : SMA_STATUS_END;
}

RtStatus RcGrowBuffer::Lend(void *bytes, RtNat32 count) {
    // A buffer that already holds a block refuses another one, which would leak the first. The
    // lent block must come from RiAllocate, because Write may reallocate it and FreeData releases
    // it with RiDeallocate.
    if (data) return RI_ERR_BAD_ARG;
    data = (RtNat8 *)bytes;
    size = capacity = count;
    readOffset = 0;
    return 0;
}

RtStatus RcGrowBuffer::Forget() {
    // The block is let go without being freed, so whoever fetched it through GetData must release
    // it. Status 2 says there was nothing to let go.
    RtStatus s = data ? 0 : 2;
    data = nullptr;
    size = capacity = readOffset = 0;
    return s;
}

void RcGrowBuffer::FreeData() {
    RiDeallocate(data);
    data = nullptr;
    size = capacity = readOffset = 0;
}

// ---- Numbers ------------------------------------------------------------------------------

void smaStoreN32(RtNat8 *out, RtNat32 v) {
    // Shifting makes the result independent of the host's byte order: 0x01020304 is stored as 01
    // 02 03 04.
    out[0] = (RtNat8)(v >> 24);
    out[1] = (RtNat8)(v >> 16);
    out[2] = (RtNat8)(v >> 8);
    out[3] = (RtNat8)v;
}

RtNat32 smaLoadN32(const RtNat8 *in) {
    // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return ((RtNat32)in[0] << 24) | ((RtNat32)in[1] << 16) | ((RtNat32)in[2] << 8) | in[3];
}

RtNat32 smaGetWord(const RtNat8 *bytes) { return smaLoadN32(bytes); }

RtDouble smaGetFloat(const RtNat8 *bytes) {
    // The word's bits are copied into a float, not converted as a number: 3F 80 00 00 gives 1.0.
    RtNat32 w = smaLoadN32(bytes);
    float f;
    memcpy(&f, &w, 4);
    return f;
}

RtDouble smaGetDouble(const RtNat8 *bytes) {
    // The high word comes first, matching smaPutDouble.
    uint64_t w = ((uint64_t)smaLoadN32(bytes) << 32) | smaLoadN32(bytes + 4);
    double d;
    memcpy(&d, &w, 8);
    return d;
}

void smaPutFloat(RtNat8 *out, RtDouble v) {
    // Values are doubles in memory but singles in the file, so this step rounds. 0.5 comes back
    // unchanged, while 0.1 comes back as the nearest single.
    float f = (float)v;
    RtNat32 w;
    memcpy(&w, &f, 4);
    smaStoreN32(out, w);
}

void smaPutDouble(RtNat8 *out, RtDouble v) {
    uint64_t w;
    memcpy(&w, &v, 8);
    smaStoreN32(out, (RtNat32)(w >> 32));
    smaStoreN32(out + 4, (RtNat32)w);
}

RtStatus smaPutN32(RcWriteBuffer *b, RtNat32 v) {
    RtNat8 bytes[4];
    smaStoreN32(bytes, v);
    return b->Write(bytes, 4);
}

RtStatus smaPutN8(RcWriteBuffer *b, RtNat8 v) { return b->Write(&v, 1); }

RtStatus smaGetN32(RcReadBuffer *b, RtNat32 *v) {
    RtNat8 bytes[4];
    // A failed read gives 0 and not leftover bytes, so the output is defined even if a caller
    // looks at it before the status.
    RtStatus s = b->Read(bytes, 4);
    *v = s ? 0 : smaLoadN32(bytes);
    return s;
}

RtStatus smaGetN8(RcReadBuffer *b, RtNat8 *v) {
    RtNat8 byte = 0;
    RtStatus s = b->Read(&byte, 1);
    *v = s ? 0 : byte;
    return s;
}

char *smaStringCopy(const char *text) {
    // Null and empty texts both give null. A caller that must tell this from lack of memory has to
    // test for an empty text first, as smaCopyValueData does.
    if (!text || !*text) return nullptr;
    size_t n = strlen(text) + 1;
    char *copy = (char *)RiAllocate(n);
    if (copy) memcpy(copy, text, n);
    return copy;
}

// ---- Typed values -------------------------------------------------------------------------

namespace {

// Element size of an array type in memory, 0 for types that are not plain arrays.
RtNat32 arrayElementSize(RtType t) {
    switch (t) {
    case RI_TYPE_INT32_ARRAY:
    case RI_TYPE_NAT32_ARRAY:
    case RI_TYPE_ENUM_ARRAY:
    case RI_TYPE_BITFIELD_ARRAY: return 4;
    case RI_TYPE_FLOAT_ARRAY:
    // Float arrays are held as doubles in memory, so both kinds take 8 bytes an element here,
    // although a float takes 4 in the file.
    case RI_TYPE_DOUBLE_ARRAY: return 8;
    case RI_TYPE_INT16_ARRAY:
    // The 16-bit arrays have no archive form, but they have a size here so that their blocks can
    // still be copied and freed.
    case RI_TYPE_NAT16_ARRAY: return 2;
    case RI_TYPE_NAT8_ARRAY: return 1;
    case RI_TYPE_GENERICPTR_ARRAY: return sizeof(char *);
    default: return 0;
    }
}

// Element count of a vector type stored as singles (s) or doubles (d).
int vectorCount(RtType t, bool *doubles) {
    *doubles = false;
    switch (t) {
    case RI_TYPE_COLOUR:
    case RI_TYPE_VECTOR:
    case RI_TYPE_POINT: return 3;
    case RI_TYPE_HPOINT: return 4;
    case RI_TYPE_BOUNDS: return 6;
    case RI_TYPE_DOUBLEPOINT:
    // The flag describes just the stored width. In memory all vector components are doubles in
    // u.dv.
    case RI_TYPE_DOUBLEVECTOR: *doubles = true; return 3;
    default: return 0;
    }
}

RtStatus writeText(RcWriteBuffer *b, const char *text) {
    // A null text is stored like an empty one, as length 0, and readText returns an empty block
    // for it, so the difference is lost in the archive.
    RtNat32 n = text ? (RtNat32)strlen(text) : 0;
    RtStatus s = smaPutN32(b, n);
    if (n) s |= b->Write(text, n);
    return s;
}

// Reads a text: a new block of length + 1 bytes (skip: nothing kept).
RtStatus readText(RcReadBuffer *b, char **out, RtInt32 skip) {
    RtNat32 n;
    if (out) *out = nullptr;
    RtStatus s = smaGetN32(b, &n);
    if (s) return s;
    // The length comes from the file, so it is checked before it sizes an allocation or a skip.
    if (n > SMA_MAX_VALUE_BYTES) return smaBadField("text length", n);
    if (skip) return b->Read(nullptr, n);
    char *text = (char *)RiAllocate((size_t)n + 1);
    if (!text) return RI_ERR_NO_MEMORY;
    s = b->Read(text, n);
    if (s) {
        RiDeallocate(text);
        return s;
    }
    // The file holds no terminating zero, hence the extra byte allocated above.
    text[n] = 0;
    *out = text;
    return 0;
}

} // namespace

RtStatus smaWriteValue(RcWriteBuffer *b, const RtData *v) {
    if (!b || !v) return RI_ERR_BAD_ARG;
    // The largest fixed values, six singles or three doubles, take 24 bytes, so this buffer holds
    // each of them.
    RtNat8 bytes[48];
    bool doubles;
    switch (v->type) {
    case RI_TYPE_INT32:
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM:
    case RI_TYPE_BITFIELD: return smaPutN32(b, v->u.n32);
    case RI_TYPE_FLOAT: smaPutFloat(bytes, v->u.d); return b->Write(bytes, 4);
    case RI_TYPE_DOUBLE: smaPutDouble(bytes, v->u.d); return b->Write(bytes, 8);
    case RI_TYPE_BOOLEAN: {
        // Any non-zero truth value stays true even when its low byte is 0.
        RtNat8 byte = (RtNat8)(v->u.n32 & 0xFFu);
        // A truth value of 0x100 has a low byte of 0 and would be read back as false, so 1 is
        // stored for it.
        if (!byte && v->u.n32) byte = 1;
        return b->Write(&byte, 1);
    }
    case RI_TYPE_NAT8: return b->Write(&v->u.n8, 1);
    case RI_TYPE_STRING: return writeText(b, v->u.str);
    default: break;
    }
    if (int n = vectorCount(v->type, &doubles)) {
        for (int i = 0; i < n; ++i) {
            if (doubles)
                smaPutDouble(bytes + 8 * i, v->u.dv[i]);
            else
                smaPutFloat(bytes + 4 * i, v->u.dv[i]);
        }
        return b->Write(bytes, (RtNat32)n * (doubles ? 8 : 4));
    }
    RtNat32 count = v->u.arr.count;
    const void *data = v->u.arr.data;
    // The check comes before the count is written, so a refused array leaves no count without
    // elements in the stream. A null pointer with count 0 is accepted as an empty array.
    if (count && !data &&
        (v->type == RI_TYPE_INT32_ARRAY || v->type == RI_TYPE_NAT32_ARRAY || v->type == RI_TYPE_ENUM_ARRAY ||
         v->type == RI_TYPE_BITFIELD_ARRAY || v->type == RI_TYPE_FLOAT_ARRAY || v->type == RI_TYPE_DOUBLE_ARRAY ||
         v->type == RI_TYPE_NAT8_ARRAY || v->type == RI_TYPE_GENERICPTR_ARRAY))
        return RI_ERR_BAD_ARG;
    RtStatus s;
    switch (v->type) {
    case RI_TYPE_INT32_ARRAY:
    case RI_TYPE_NAT32_ARRAY:
    case RI_TYPE_ENUM_ARRAY:
    case RI_TYPE_BITFIELD_ARRAY: {
        s = smaPutN32(b, count);
        RtNat8 chunk[1024];
        // Elements are converted in blocks of up to 256, to avoid one write per element and a
        // second full-size array. An array of 600 goes out as 256, 256 and 88. The outer loop ends
        // at the first failed write.
        for (RtNat32 i = 0; i < count && !s;) {
            RtNat32 k = 0;
            for (; k < 256 && i < count; ++k, ++i) {
                RtNat32 w;
                memcpy(&w, (const RtNat8 *)data + 4 * (size_t)i, 4);
                smaStoreN32(chunk + 4 * k, w);
            }
            s |= b->Write(chunk, 4 * k);
        }
        return s;
    }
    case RI_TYPE_FLOAT_ARRAY:
    case RI_TYPE_DOUBLE_ARRAY: {
        bool single = v->type == RI_TYPE_FLOAT_ARRAY;
        s = smaPutN32(b, count);
        // The block is sized for 256 doubles; singles use just the first half of it.
        RtNat8 chunk[2048];
        for (RtNat32 i = 0; i < count && !s;) {
            RtNat32 k = 0;
            for (; k < 256 && i < count; ++k, ++i) {
                double d;
                memcpy(&d, (const RtNat8 *)data + 8 * (size_t)i, 8);
                if (single)
                    smaPutFloat(chunk + 4 * k, d);
                else
                    smaPutDouble(chunk + 8 * k, d);
            }
            s |= b->Write(chunk, k * (single ? 4 : 8));
        }
        return s;
    }
    case RI_TYPE_NAT8_ARRAY:
        s = smaPutN32(b, count);
        if (count && !s) s |= b->Write(data, count);
        return s;
    case RI_TYPE_GENERICPTR_ARRAY:
        s = smaPutN32(b, count);
        for (RtNat32 i = 0; i < count && !s; ++i) {
            char *text;
            memcpy(&text, (const RtNat8 *)data + sizeof(char *) * (size_t)i, sizeof text);
            // Each text carries its own length word, so the array has no fixed stored element
            // size.
            s |= writeText(b, text);
        }
        return s;
    default: return RI_ERR_UNSUPPORTED;
    }
}

namespace {

// Big-endian 32-bit word at p.
inline RtNat32 wordAt(const RtNat8 *p) {
    RtNat32 w;
    memcpy(&w, p, 4);
    // The unconditional swap makes this a little-endian host's reader, unlike smaLoadN32, which
    // works with either byte order.
    return __builtin_bswap32(w);
}

// n stored array elements of the given array type into their memory form:
// floats widen to doubles, words and doubles change byte order. One loop a
// type keeps the per-element work to a load, a swap and a store.
void convertChunk(RtType type, const RtNat8 *in, RtNat32 n, RtNat8 *out) {
    // The input and output must not overlap, since floats take twice their stored size in memory.
    // Text arrays do not come here; smaReadValue reads them one by one, which leaves the default
    // branch to the 32-bit types.
    switch (type) {
    case RI_TYPE_FLOAT_ARRAY:
        for (RtNat32 i = 0; i < n; ++i) {
            const RtNat32 w = wordAt(in + 4 * (size_t)i);
            float f;
            memcpy(&f, &w, 4);
            const double d = f;
            memcpy(out + 8 * (size_t)i, &d, 8);
        }
        break;
    case RI_TYPE_DOUBLE_ARRAY:
        for (RtNat32 i = 0; i < n; ++i) {
            uint64_t w;
            memcpy(&w, in + 8 * (size_t)i, 8);
            w = __builtin_bswap64(w);
            memcpy(out + 8 * (size_t)i, &w, 8);
        }
        break;
    case RI_TYPE_NAT8_ARRAY: memcpy(out, in, n); break;
    default:
        for (RtNat32 i = 0; i < n; ++i) {
            const RtNat32 w = wordAt(in + 4 * (size_t)i);
            memcpy(out + 4 * (size_t)i, &w, 4);
        }
        break;
    }
}

} // namespace

RtStatus smaReadValue(RcReadBuffer *b, RtData *v, RtInt32 skip) {
    // The caller sets v->type before the call, and it decides how many bytes are taken. With skip
    // set the same bytes are consumed but v is not changed. On failure numbers, vectors and arrays
    // leave v->u as it was, while a text is set to null.
    if (!b || !v) return RI_ERR_BAD_ARG;
    RtNat8 bytes[48];
    bool doubles;
    RtStatus s;
    switch (v->type) {
    case RI_TYPE_INT32:
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM:
    case RI_TYPE_BITFIELD: {
        RtNat32 w;
        s = smaGetN32(b, &w);
        if (!skip && !s) v->u.n32 = w;
        return s;
    }
    case RI_TYPE_FLOAT:
        s = b->Read(bytes, 4);
        if (!skip && !s) v->u.d = smaGetFloat(bytes);
        return s;
    case RI_TYPE_DOUBLE:
        s = b->Read(bytes, 8);
        if (!skip && !s) v->u.d = smaGetDouble(bytes);
        return s;
    case RI_TYPE_BOOLEAN:
    case RI_TYPE_NAT8:
        s = b->Read(bytes, 1);
        if (!skip && !s) {
            // The whole word is cleared first, so a truth value later tested through n32 does not
            // pick up stale upper bytes.
            v->u.n32 = 0;
            v->u.n8 = bytes[0];
        }
        return s;
    case RI_TYPE_STRING: {
        char *text = nullptr;
        s = readText(b, skip ? nullptr : &text, skip);
        if (!skip) v->u.str = text;
        return s;
    }
    default: break;
    }
    if (int n = vectorCount(v->type, &doubles)) {
        RtNat32 size = (RtNat32)n * (doubles ? 8 : 4);
        s = b->Read(bytes, size);
        if (!skip && !s)
            for (int i = 0; i < n; ++i) v->u.dv[i] = doubles ? smaGetDouble(bytes + 8 * i) : smaGetFloat(bytes + 4 * i);
        return s;
    }
    RtNat32 memSize = arrayElementSize(v->type);
    // The 16-bit arrays do have a memory size, so they need their own test to be refused.
    if (!memSize || v->type == RI_TYPE_INT16_ARRAY || v->type == RI_TYPE_NAT16_ARRAY) return RI_ERR_UNSUPPORTED;
    RtNat32 count;
    s = smaGetN32(b, &count);
    if (s) return s;
    RtNat32 fileSize = v->type == RI_TYPE_DOUBLE_ARRAY ? 8 : v->type == RI_TYPE_NAT8_ARRAY ? 1 : 4;
    // The product is made in 64 bits: a count of 0x40000000 with 4-byte elements would wrap to 0
    // in 32 bits and slip under the limit.
    if (v->type != RI_TYPE_GENERICPTR_ARRAY && (uint64_t)count * fileSize > SMA_MAX_VALUE_BYTES)
        return smaBadField("array count", count);
    // A text takes at least its 4-byte length word, so this is the least the array can occupy in
    // the file.
    if (v->type == RI_TYPE_GENERICPTR_ARRAY && (uint64_t)count * 4 > SMA_MAX_VALUE_BYTES)
        return smaBadField("array count", count);
    if (skip) {
        if (v->type == RI_TYPE_GENERICPTR_ARRAY) {
            // Texts differ in length, so each one's length word has to be read to find the next.
            for (RtNat32 i = 0; i < count; ++i) {
                s = readText(b, nullptr, 1);
                if (s) return s;
            }
            return 0;
        }
        return b->Read(nullptr, count * fileSize);
    }
    // An array of up to 64 MB is allocated whole: its pages are only taken
    // as its bytes arrive, so a hostile count in a short file costs address
    // space, not memory. A larger one grows as its bytes actually arrive, so
    // that it never allocates more than the file backs (plus one chunk).
    const RtNat32 chunkElements = 16384;
    const uint64_t wholeBytes = (uint64_t)64 << 20;
    // For 8-byte elements the 64 MB limit is 8388608 elements. An array of ten million doubles is
    // above it, so it starts with room for 16384 and doubles as data arrives, with the last step
    // cut to exactly ten million.
    RtNat32 capacity = count < chunkElements || (uint64_t)count * memSize <= wholeBytes ? count : chunkElements;
    RtNat8 *array = (RtNat8 *)RiAllocate((size_t)capacity * memSize);
    if (!array) return RI_ERR_NO_MEMORY;
    riAdviseLargePages(array, (size_t)capacity * memSize);
    RtNat32 done = 0;
    RtNat8 chunk[4096];
    while (done < count) {
        if (done == capacity) {
            uint64_t bigger = (uint64_t)capacity * 2;
            if (bigger > count) bigger = count;
            RtNat8 *grown = (RtNat8 *)RiReallocate(array, (size_t)bigger * memSize);
            if (!grown) {
                // The old array is still valid when growing fails, so the loop is left through the
                // common cleanup, which frees it.
                s = RI_ERR_NO_MEMORY;
                break;
            }
            array = grown;
            capacity = (RtNat32)bigger;
            riAdviseLargePages(array, (size_t)capacity * memSize);
        }
        if (v->type == RI_TYPE_GENERICPTR_ARRAY) {
            char *text = nullptr;
            s = readText(b, &text, 0);
            if (s) break;
            memcpy(array + sizeof(char *) * (size_t)done, &text, sizeof text);
            // The count advances only after the pointer is stored, so the cleanup frees exactly
            // the texts that were read.
            ++done;
            continue;
        }
        RtNat32 k = capacity - done;
        // One round is limited both by the free room and by the chunk: 1024 four-byte elements,
        // 512 doubles or 4096 single bytes.
        if ((uint64_t)k * fileSize > sizeof chunk) k = sizeof chunk / fileSize;
        s = b->Read(chunk, k * fileSize);
        if (s) break;
        // The offset uses the memory size, while the read above uses the file size; for floats
        // these are 8 and 4.
        convertChunk(v->type, chunk, k, array + (size_t)done * memSize);
        done += k;
    }
    if (s) {
        if (v->type == RI_TYPE_GENERICPTR_ARRAY)
            for (RtNat32 i = 0; i < done; ++i) {
                char *text;
                memcpy(&text, array + sizeof(char *) * (size_t)i, sizeof text);
                RiDeallocate(text);
            }
        RiDeallocate(array);
        return s;
    }
    // The value is filled in only after every element has arrived, so a caller does not see a
    // partly read array.
    v->u.arr.count = count;
    v->u.arr.pad = 0;
    v->u.arr.data = array;
    return 0;
}

void smaFreeValueData(RtData *v) {
    // Only texts and arrays own a block, and other types return untouched. Pointers and counts are
    // cleared afterwards, so a second call finds nothing left to free. This must not be used on a
    // value that still borrows its data; smaCopyValueData makes such a value own it.
    if (!v) return;
    if (v->type == RI_TYPE_STRING) {
        RiDeallocate(v->u.str);
        v->u.str = nullptr;
        return;
    }
    if (!arrayElementSize(v->type)) return;
    if (v->type == RI_TYPE_GENERICPTR_ARRAY && v->u.arr.data)
        for (RtNat32 i = 0; i < v->u.arr.count; ++i) {
            char *text;
            memcpy(&text, (RtNat8 *)v->u.arr.data + sizeof(char *) * (size_t)i, sizeof text);
            RiDeallocate(text);
        }
    RiDeallocate(v->u.arr.data);
    v->u.arr.data = nullptr;
    v->u.arr.count = 0;
}

RtStatus smaCopyValueData(RtData *v) {
    if (v->type == RI_TYPE_STRING) {
        // An empty text becomes null and counts as success. Passed on to smaStringCopy, it would
        // return null and look like lack of memory.
        if (v->u.str && !*v->u.str) {
            v->u.str = nullptr;
            return 0;
        }
        if (!v->u.str) return 0;
        char *copy = smaStringCopy(v->u.str);
        // The borrowed pointer is replaced even when copying fails, so that freeing the value
        // later cannot release the caller's text.
        v->u.str = copy;
        return copy ? 0 : RI_ERR_NO_MEMORY;
    }
    RtNat32 size = arrayElementSize(v->type);
    if (!size || !v->u.arr.data) return 0;
    size_t bytes = (size_t)v->u.arr.count * size;
    // An empty array that has a data pointer still gets a block of its own, of at least one byte,
    // so the value no longer shares the caller's pointer.
    void *copy = RiAllocate(bytes ? bytes : 1);
    if (!copy) {
        // The borrowed pointer is dropped here as well, for the same reason as with a text.
        v->u.arr.data = nullptr;
        v->u.arr.count = 0;
        return RI_ERR_NO_MEMORY;
    }
    memcpy(copy, v->u.arr.data, bytes);
    v->u.arr.data = copy;
    if (v->type == RI_TYPE_GENERICPTR_ARRAY) {
        // The block copy above still holds the caller's text pointers, so each one is replaced by
        // a copy of its own. Null entries stay null, and empty texts become null through
        // smaStringCopy.
        for (RtNat32 i = 0; i < v->u.arr.count; ++i) {
            char *text;
            memcpy(&text, (RtNat8 *)copy + sizeof(char *) * i, sizeof text);
            text = text ? smaStringCopy(text) : nullptr;
            memcpy((RtNat8 *)copy + sizeof(char *) * i, &text, sizeof text);
        }
    }
    return 0;
}

// ---- Interface functions --------------------------------------------------------------------

extern "C" {

RcGrowBuffer *RiSMAGrowBufferCreate(RtNat32 initialSize, RtNat32 headroom) {
    return new RcGrowBuffer(initialSize, headroom);
}

RtStatus RiSMAGrowBufferDestroy(RcGrowBuffer *buffer) {
    if (!buffer) return RI_ERR_BAD_ARG;
    delete buffer;
    return 0;
}

RtStatus RiSMAGrowBufferWrite(RcGrowBuffer *buffer, const void *bytes, RtNat32 count) {
    return buffer ? buffer->Write(bytes, count) : RI_ERR_BAD_ARG;
}

RtStatus RiSMAGrowBufferRead(RcGrowBuffer *buffer, void *destination, RtNat32 count) {
    return buffer ? buffer->Read(destination, count) : RI_ERR_BAD_ARG;
}

RtStatus RiSMAGrowBufferSetData(RcGrowBuffer *buffer, void *data, RtNat32 count) {
    // The buffer takes charge of the block from here on, under the conditions of Lend; it is not
    // copied.
    return buffer ? buffer->Lend(data, count) : RI_ERR_BAD_ARG;
}

RtStatus RiSMAGrowBufferTakeData(RcGrowBuffer *buffer, void **data, RtNat32 *count) {
    if (!buffer) return RI_ERR_BAD_ARG;
    void *d = nullptr;
    // The pointer must be fetched before Forget clears it. After that the block belongs to the
    // caller, and the buffer is empty and can be used again. An empty buffer gives a null pointer,
    // count 0 and the status 2 from Forget.
    RtNat32 n = buffer->GetData(&d);
    if (data) *data = d;
    if (count) *count = d ? n : 0;
    return buffer->Forget();
}

} // extern "C"
