// Global blocks and streams on them: locks, sizes and stale handles; reads
// bounded by the data, seeks past the end, writes that fill the gap.
#include <gtest/gtest.h>

#include "winole_util.h"

namespace {

TEST(WinOleGlobal, BlocksLockCountAndRefuseStaleHandles) {
    int live = WnTestLiveGlobals();
    WnGlobal g = WnGlobalAlloc(WN_GMEM_MOVEABLE, 8);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(WnGlobalSize(g), 8u);
    auto *p = static_cast<uint8_t *>(WnGlobalLock(g));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[7], 0);   // zeroed
    ASSERT_NE(WnGlobalLock(g), nullptr);
    // A locked block keeps its size.
    EXPECT_EQ(WnGlobalReAlloc(g, 64, WN_GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(WnGlobalUnlock(g), 1);
    EXPECT_EQ(WnGlobalUnlock(g), 0);
    EXPECT_EQ(WnGlobalReAlloc(g, 64, WN_GMEM_MOVEABLE), g);
    EXPECT_EQ(WnGlobalSize(g), 64u);
    EXPECT_EQ(WnGlobalAlloc(WN_GMEM_MOVEABLE, WN_GLOBAL_MAX + 1), nullptr);
    EXPECT_EQ(WnGlobalFree(g), nullptr);
    EXPECT_EQ(WnGlobalFree(g), g);   // not a block any more
    EXPECT_EQ(WnGlobalLock(g), nullptr);
    EXPECT_EQ(WnGlobalSize(g), 0u);
    EXPECT_EQ(WnTestLiveGlobals(), live);
}

TEST(WinOleGlobal, StreamReadsSeeksAndWrites) {
    WnStream s = winole::streamOf({1, 2, 3, 4, 5});
    ASSERT_NE(s, nullptr);
    struct Step {
        int64_t offset;
        int origin;
        WnHResult seek;
        uint64_t position;   // after the seek
        uint32_t want, got;  // a read of want bytes there
    };
    const Step steps[] = {
        {0, WN_STREAM_SEEK_SET, WN_S_OK, 0, 3, 3},
        {0, WN_STREAM_SEEK_CUR, WN_S_OK, 3, 10, 2},          // bounded by the data
        {4, WN_STREAM_SEEK_END, WN_S_OK, 9, 4, 0},           // past the end: nothing
        {-2, WN_STREAM_SEEK_END, WN_S_OK, 3, 1, 1},
        {-1, WN_STREAM_SEEK_SET, WN_STG_E_INVALIDFUNCTION, 4, 0, 0},   // refused, stays
        {(int64_t)1 << 40, WN_STREAM_SEEK_CUR, WN_STG_E_INVALIDFUNCTION, 4, 0, 0},
        {0, 7, WN_STG_E_INVALIDFUNCTION, 4, 0, 0},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.offset);
        uint64_t pos = 99;
        EXPECT_EQ(WnStreamSeek(s, st.offset, st.origin, &pos), st.seek);
        uint64_t now = 0;
        WnStreamSeek(s, 0, WN_STREAM_SEEK_CUR, &now);
        EXPECT_EQ(now, st.position);
        uint8_t buf[16] = {};
        uint32_t got = 77;
        WnStreamRead(s, buf, st.want, &got);
        EXPECT_EQ(got, st.got);
    }
    // A write past the end fills the gap with zeros.
    ASSERT_EQ(WnStreamSeek(s, 7, WN_STREAM_SEEK_SET, nullptr), WN_S_OK);
    const uint8_t nine = 9;
    uint32_t done = 0;
    EXPECT_EQ(WnStreamWrite(s, &nine, 1, &done), WN_S_OK);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(winole::bytesOf(s), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 9}));
    uint64_t size = 0;
    EXPECT_EQ(WnStreamStat(s, &size), WN_S_OK);
    EXPECT_EQ(size, 8u);
    // A locked block cannot grow under the stream.
    WnGlobal g = WnStreamGetGlobal(s);
    WnGlobalLock(g);
    EXPECT_EQ(WnStreamWrite(s, &nine, 1, &done), WN_STG_E_MEDIUMFULL);
    WnGlobalUnlock(g);
    EXPECT_EQ(WnStreamAddRef(s), 2u);
    EXPECT_EQ(WnStreamRelease(s), 1u);
    int live = WnTestLiveGlobals();
    EXPECT_EQ(WnStreamRelease(s), 0u);
    EXPECT_EQ(WnTestLiveGlobals(), live - 1);   // the block went with the stream
    EXPECT_EQ(WnStreamRead(s, nullptr, 0, nullptr), WN_E_INVALIDARG);
}

}   // namespace
