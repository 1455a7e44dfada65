// Whole archives in memory for the tests: an archive written from one
// (type, object) pair into a memory source, and read back from bytes.
#ifndef QUARN_TESTS_MEMORY_ARCHIVE_H
#define QUARN_TESTS_MEMORY_ARCHIVE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/rismaio.h"

// The bytes a memory source holds.
inline std::vector<RtNat8> sourceBytes(RcDataSource *src) {
    void *data = nullptr;
    RtNat32 n = RiSMAMemorySourceGetData(src, &data);
    return std::vector<RtNat8>((RtNat8 *)data, (RtNat8 *)data + n);
}

// A memory source holding a copy of the bytes (text form when text is set).
inline RcDataSource *sourceOf(const std::vector<RtNat8> &bytes, RtInt32 text) {
    RcDataSource *src = RiSMAMemorySourceCreate(text);
    void *copy = RiAllocate(bytes.size() ? bytes.size() : 1);
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    EXPECT_EQ(RiSMAMemorySourceSetData(src, copy, (RtNat32)bytes.size()), 0u);
    return src;
}

// Writes the pair as a whole archive; the write's status goes to *status.
inline std::vector<RtNat8> writePair(RtInt32 type, void *object, RtInt32 text, RtStatus *status) {
    RcDataSource *src = RiSMAMemorySourceCreate(text);
    EXPECT_NE(src, nullptr);
    RtArchivePair pair{type, object};
    *status = RiSMASourceWrite(src, &pair);
    std::vector<RtNat8> bytes = sourceBytes(src);
    RiSMASourceRelease(src);
    return bytes;
}

// Reads a whole archive from the bytes into *pair.
inline RtStatus readPair(const std::vector<RtNat8> &bytes, RtInt32 text, RtArchivePair *pair) {
    RcDataSource *src = sourceOf(bytes, text);
    RtStatus s = RiSMASourceRead(src, pair);
    RiSMASourceRelease(src);
    return s;
}

#endif
