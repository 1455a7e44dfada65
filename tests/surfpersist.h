// Writing surface primitives and records out and reading them back: an
// object stream round trip and the archive's memory sources in both forms.
// Mixed into the persistence fixtures of the surface modules.
#ifndef QUARN_TESTS_SURFPERSIST_H
#define QUARN_TESTS_SURFPERSIST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"

struct SurfacePersistence {
    // Writes the primitives to a temporary object stream and reads them back,
    // in order.
    static std::vector<RtPrim *> roundTrip(const std::vector<RtPrim *> &prims) {
        std::vector<RtPrim *> out;
        FILE *f = tmpfile();
        EXPECT_NE(f, nullptr);
        if (!f) return out;
        EXPECT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
        for (RtPrim *p : prims) EXPECT_EQ(RiPrimitiveWrite(p, f), 0u);
        EXPECT_EQ(RiObjectClose(f), 0u);
        fflush(f);
        rewind(f);
        EXPECT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
        for (size_t i = 0; i < prims.size(); ++i) out.push_back(RiPrimitiveRead(f));
        EXPECT_EQ(RiObjectClose(f), 0u);
        fclose(f);
        return out;
    }

    // The archive bytes of one record, binary or text.
    static std::string write(RtInt32 type, void *record, RtInt32 text) {
        RcDataSource *src = RiSMAMemorySourceCreate(text);
        RtArchivePair pair{type, record};
        EXPECT_EQ(RiSMASourceWrite(src, &pair), 0u);
        void *data = nullptr;
        const RtNat32 n = RiSMAMemorySourceGetData(src, &data);
        std::string bytes((const char *)data, n);
        RiSMASourceRelease(src);
        return bytes;
    }

    // Reads one record back from archive bytes; the source owns a copy.
    static RtStatus read(const std::string &bytes, RtInt32 text, RtArchivePair *pair) {
        RcDataSource *src = RiSMAMemorySourceCreate(text);
        void *copy = RiAllocate(bytes.size() ? bytes.size() : 1);
        std::memcpy(copy, bytes.data(), bytes.size());
        EXPECT_EQ(RiSMAMemorySourceSetData(src, copy, (RtNat32)bytes.size()), 0u);
        *pair = {-1, nullptr};
        const RtStatus st = RiSMASourceRead(src, pair);
        RiSMASourceRelease(src);
        return st;
    }
};

#endif
