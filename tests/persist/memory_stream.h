// Object streams in memory for the tests: a stream written and then read
// back from the bytes written, and big-endian readers for checking them.
#ifndef QUARN_TESTS_MEMORY_STREAM_H
#define QUARN_TESTS_MEMORY_STREAM_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "quarn/riobject.h"
#include "riobject/objint.h"

struct Memory {
    RtObjectStream *out = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
    RtObjectStream *in = nullptr;
    Memory() = default;
    Memory(const Memory &) = delete;
    Memory &operator=(const Memory &) = delete;
    ~Memory() {
        if (in) riObjSubStreamRelease(in, 0, nullptr);
        riObjSubStreamRelease(out, 1, nullptr);
    }
    std::vector<unsigned char> bytes() const { return {out->buffer, out->buffer + out->cursor}; }
    // A reader over what was written so far (a new one at every call).
    RtObjectStream *reader() {
        if (in) riObjSubStreamRelease(in, 0, nullptr);
        in = riObjSubStreamCreate(out->buffer, out->cursor, nullptr, 0);
        return in;
    }
};

// Writes one value of a data-object type through a memory stream and reads it
// back into *back; the write's and the read's statuses go to *written and *read.
template <class T> void memoryRoundTrip(RtNat32 type, T value, T *back, RtStatus *written, RtStatus *read) {
    Memory m;
    *written = RiDataObjectWrite(type, &value, m.out);
    *read = RiDataObjectRead(type, back, m.reader());
}

inline RtNat32 be32(const unsigned char *p) {
    return (RtNat32)p[0] << 24 | (RtNat32)p[1] << 16 | (RtNat32)p[2] << 8 | p[3];
}
inline double beDouble(const unsigned char *p) {
    const uint64_t bits = (uint64_t)be32(p) << 32 | be32(p + 4);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

#endif
