// A running kernel for the span-region, data-description and named-plane
// tests, and helpers that read a region back through a span walk.
#ifndef QUARN_TESTS_SCRBUF_REGION_FIXTURE_H
#define QUARN_TESTS_SCRBUF_REGION_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rimemman.h"
#include "quarn/riscrplane.h"
#include "riscrbuf/sbplane.h"

struct RcSpan {
    RtInt32 row, x0, x1, data;
    bool operator==(const RcSpan &o) const {
        return std::tie(row, x0, x1, data) == std::tie(o.row, o.x0, o.x1, o.data);
    }
};
inline std::ostream &operator<<(std::ostream &os, const RcSpan &s) {
    return os << "{row " << s.row << ", " << s.x0 << ".." << s.x1 << ", data " << s.data << "}";
}

// Every span of a region in walk order (as the walk delivers it).
inline std::vector<RcSpan> walkSpans(RtScreenBufferRegion *region) {
    std::vector<RcSpan> out;
    RtInt32 handle = 0;
    EXPECT_EQ(RiScreenBufferRegionAccessBegin(region, &handle), 0u);
    for (;;) {
        RcSpan s{};
        RtEnum status = 0;
        EXPECT_EQ(RiScreenBufferRegionSpanAccessNext(region, handle, &s.row, &s.x0, &s.x1, &s.data, &status), 0u);
        if (status != RI_SCREEN_BUFFER_WALK_SPAN) break;
        out.push_back(s);
        if (out.size() > 100000) break;
    }
    EXPECT_EQ(RiScreenBufferRegionAccessEnd(region, handle), 0u);
    return out;
}

// The pixels of a region with their data offsets, from a walk.
using RcPixels = std::map<std::pair<RtInt32, RtInt32>, RtInt32>;
inline RcPixels pixelsOf(RtScreenBufferRegion *region) {
    RcPixels px;
    for (const RcSpan &s : walkSpans(region))
        for (RtInt32 x = s.x0; x <= s.x1; ++x) px[{s.row, x}] = s.data + (x - s.x0);
    return px;
}

class RegionTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiScreenBufferPlanesStart(), 0u);
    }
    void TearDown() override {
        for (RtScreenBufferRegion *r : regions) RiScreenBufferRegionDestroy(r);
        regions.clear();
        RiScreenBufferPlanesStop();
        KernelTest::TearDown();
    }
    RtScreenBufferRegion *region() {
        RtScreenBufferRegion *r = RiScreenBufferRegionCreate();
        EXPECT_NE(r, nullptr);
        if (r) regions.push_back(r);
        return r;
    }
    // A region of spans {row, x0, x1, data}.
    RtScreenBufferRegion *region(const std::vector<RcSpan> &spans) {
        RtScreenBufferRegion *r = region();
        for (const RcSpan &s : spans) EXPECT_EQ(RiScreenBufferRegionAddSpan(r, s.row, s.x0, s.x1, s.data), 0u);
        return r;
    }
    std::vector<RtScreenBufferRegion *> regions;
};

#endif
