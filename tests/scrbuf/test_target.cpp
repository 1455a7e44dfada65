// A screen buffer as render target: a scan-line render reaches the buffer
// and the in-memory image driver each exactly once (nothing reaches the
// driver while quiet), the driver's own operations come back with a null
// target, a stale driver slot holding the module's operation is never passed
// on to (it would call itself), a destroyed target stops being the target,
// display, and the depth execute's refusals.
#include <cstring>
#include <map>

#include "quarn/riscrbuf.h"
#include "render/std_fixture.h"

namespace {

class ScreenBufferTarget : public StdRenderTest {
protected:
    void SetUp() override {
        StdRenderTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryScreenBuffer), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        img = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        ASSERT_NE(img, nullptr);
        image = RiImageCreate();
        ASSERT_NE(image, nullptr);
        image->width = W;
        image->height = H;
        ASSERT_EQ(RiImageAllocateData(image), 0u);
        ASSERT_EQ(RiDriverSet(img), 0u);
        ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
        RtData v = makePointer(image);
        ASSERT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &v), 0u);
        // Count what reaches the driver's own scan-line operations.
        s_counts.clear();
        for (RtNat32 code : SCANS) {
            s_own[code] = RiDriverGetCallBack(img, code);
            ASSERT_EQ(RiDriverSetCallBack(img, code, counter(code)), 0u);
        }
        RiSystemUpdate();
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        if (RiScreenBufferGet()) RiScreenBufferSet(nullptr);
        for (RtScreenBuffer *b : buffers) RiScreenBufferDestroy(b);
        for (RtNat32 code : SCANS)
            if (s_own[code]) RiDriverSetCallBack(img, code, s_own[code]);
        RiDriverDisplayEnd(img);
        RiImageDestroy(image);
        StdRenderTest::TearDown();
    }

    static constexpr int W = 32, H = 24;
    static constexpr RtNat32 SCANS[3] = {RI_DRIVER_SCAN_RGB_NAT8, RI_DRIVER_SCAN_RGB_FLOAT, RI_DRIVER_SCAN_RGBA_FLOAT};

    template <RtNat32 Code> static RtStatus count(RtInt32 y, const void *row) {
        ++s_counts[Code][y];
        auto own = (RtStatus(*)(RtInt32, const void *))s_own[Code];
        return own ? own(y, row) : 0;
    }
    static RtFunc counter(RtNat32 code) {
        switch (code) {
        case RI_DRIVER_SCAN_RGB_NAT8: return (RtFunc)count<RI_DRIVER_SCAN_RGB_NAT8>;
        case RI_DRIVER_SCAN_RGB_FLOAT: return (RtFunc)count<RI_DRIVER_SCAN_RGB_FLOAT>;
        default: return (RtFunc)count<RI_DRIVER_SCAN_RGBA_FLOAT>;
        }
    }
    static int rowsReceived() {
        int n = 0;
        for (auto &[code, rows] : s_counts)
            for (auto &[y, k] : rows) n += k;
        return n;
    }

    // A buffer of the picture's size with a colour plane, weight 1 and
    // accumulation on, so that a row written twice shows twice as bright.
    RtScreenBuffer *target() {
        RtScreenBuffer *b = RiScreenBufferCreate();
        EXPECT_NE(b, nullptr);
        buffers.push_back(b);
        const RtNat32 size[2] = {W, H};
        RtData v = makePointer((void *)size);
        EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
        EXPECT_EQ(RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_COLOUR), 0u);
        RtData one = makeDouble(1.0, RI_TYPE_FLOAT);
        EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_WEIGHT, &one), 0u);
        RtData on = makeNat32(1, RI_TYPE_BOOLEAN);
        EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_ACCUMULATE, &on), 0u);
        return b;
    }
    void scene() {
        camera(W, H);
        triangle({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{0, 3, 0}},
                 {StdPos{1, 0, 0}, StdPos{0, 1, 0}, StdPos{0.2, 0.4, 1}});
        setScene();
    }
    static void setQuiet(bool on) {
        RtData v = makeNat32(on ? 1 : 0, RI_TYPE_BOOLEAN);
        ASSERT_EQ(RiControlSet(RI_CONTROL_SCREEN_BUFFER_QUIET, &v), 0u);
    }
    // The buffer's window as a 24-bit image compared with the driver's image.
    bool sameAsDriverImage(RtScreenBuffer *b) {
        RtImage *m = RiScreenBufferCreateImage(b);
        EXPECT_NE(m, nullptr);
        if (!m) return false;
        bool same = m->width == image->width && m->height == image->height;
        for (RtNat32 y = 0; same && y < m->height; ++y)
            same = std::memcmp(m->data + y * m->rowSize, image->data + y * image->rowSize, 3 * m->width) == 0;
        RiImageDestroy(m);
        return same;
    }
    bool imageIsBlank() const {
        for (size_t i = 0; i < (size_t)image->rowSize * image->height; ++i)
            if (image->data[i]) return false;
        return true;
    }

    static inline std::map<RtNat32, std::map<RtInt32, int>> s_counts;
    static inline std::map<RtNat32, RtFunc> s_own;
    RtDriver *img = nullptr;
    RtImage *image = nullptr;
    std::vector<RtScreenBuffer *> buffers;
};

TEST_F(ScreenBufferTarget, SettingNullWithoutATargetLeavesTheSlots) {
    const RtFunc before = RiCallBackGet(RI_DRIVER_SCAN_RGB_FLOAT);
    EXPECT_EQ(RiScreenBufferSet(nullptr), 0u);
    EXPECT_EQ(RiCallBackGet(RI_DRIVER_SCAN_RGB_FLOAT), before);
    EXPECT_EQ(RiScreenBufferGet(), nullptr);
}

TEST_F(ScreenBufferTarget, ABufferWithoutColourIsRefused) {
    RtScreenBuffer *b = RiScreenBufferCreate();
    buffers.push_back(b);
    const RtFunc before = RiCallBackGet(RI_DRIVER_SCAN_RGB_FLOAT);
    EXPECT_EQ(RiScreenBufferSet(b), RI_ERR_BAD_ARG);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{710});
    EXPECT_EQ(RiCallBackGet(RI_DRIVER_SCAN_RGB_FLOAT), before);
    EXPECT_EQ(RiScreenBufferGet(), nullptr);
}

TEST_F(ScreenBufferTarget, RenderReachesBufferAndDriverEachOnce) {
    scene();
    RtScreenBuffer *b = target();
    const RtFunc own = RiCallBackGet(RI_DRIVER_SCAN_RGB_NAT8);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    EXPECT_EQ(RiScreenBufferGet(), b);
    EXPECT_NE(RiCallBackGet(RI_DRIVER_SCAN_RGB_NAT8), own);
    ASSERT_FALSE(RI_STATUS_FAILED(RiExecute(RI_EXECUTE_STDREN_GOURAUD)));
    // Every row reached the device once ...
    ASSERT_EQ(rowsReceived(), H);
    for (auto &[code, rows] : s_counts)
        for (auto &[y, k] : rows) EXPECT_EQ(k, 1) << std::hex << code << std::dec << " row " << y;
    // ... and the buffer once: accumulated with weight 1 into black, it
    // holds the same picture, which is not empty.
    EXPECT_FALSE(imageIsBlank());
    EXPECT_TRUE(sameAsDriverImage(b));
    // A null target gives the driver its slots back.
    ASSERT_EQ(RiScreenBufferSet(nullptr), 0u);
    EXPECT_EQ(RiCallBackGet(RI_DRIVER_SCAN_RGB_NAT8), own);
    EXPECT_EQ(RiCallBackGet(RI_DRIVER_SCAN_RGB_FLOAT), counter(RI_DRIVER_SCAN_RGB_FLOAT));
    EXPECT_EQ(RiCallBackGet(RI_DRIVER_SCAN_RGBA_FLOAT), counter(RI_DRIVER_SCAN_RGBA_FLOAT));
    EXPECT_EQ(RiScreenBufferGet(), nullptr);
}

TEST_F(ScreenBufferTarget, QuietRendersOnlyIntoTheBuffer) {
    scene();
    RtScreenBuffer *b = target();
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    setQuiet(true);
    ASSERT_FALSE(RI_STATUS_FAILED(RiExecute(RI_EXECUTE_STDREN_GOURAUD)));
    EXPECT_EQ(rowsReceived(), 0);
    EXPECT_TRUE(imageIsBlank());
    RtData c{};
    ASSERT_EQ(RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, W / 2, H / 2, &c), 0u);
    EXPECT_GT(c.u.dv[0] + c.u.dv[1] + c.u.dv[2], 0.0);
    // Display while quiet writes nothing.
    EXPECT_EQ(RiScreenBufferDisplay(b), 0u);
    EXPECT_EQ(rowsReceived(), 0);
    // Loud again: displaying the target sends its picture to the device and
    // leaves the buffer as it was, although it accumulates.
    setQuiet(false);
    RtImage *before = RiScreenBufferCreateImage(b);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(RiScreenBufferDisplay(nullptr), 0u);
    // Rows of doubles, each once (the driver turns them into bytes itself).
    ASSERT_EQ(s_counts[RI_DRIVER_SCAN_RGB_FLOAT].size(), (size_t)H);
    for (auto &[y, k] : s_counts[RI_DRIVER_SCAN_RGB_FLOAT]) EXPECT_EQ(k, 1) << y;
    EXPECT_TRUE(sameAsDriverImage(b));
    RtImage *after = RiScreenBufferCreateImage(b);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(std::memcmp(before->data, after->data, (size_t)before->rowSize * before->height), 0);
    RiImageDestroy(before);
    RiImageDestroy(after);
}

TEST_F(ScreenBufferTarget, ASecondTargetTakesTheFollowingRender) {
    scene();
    RtScreenBuffer *a = target(), *b = target();
    ASSERT_EQ(RiScreenBufferSet(a), 0u);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiExecute(RI_EXECUTE_STDREN_GOURAUD)));
    EXPECT_EQ(rowsReceived(), H);
    EXPECT_TRUE(sameAsDriverImage(b));
    RtData c{};
    ASSERT_EQ(RiScreenBufferGetPixel(a, RI_SCREEN_BUFFER_PLANE_COLOUR, W / 2, H / 2, &c), 0u);
    EXPECT_EQ(c.u.dv[0] + c.u.dv[1] + c.u.dv[2], 0.0);
}

TEST_F(ScreenBufferTarget, ImageBeginNeedsASizedTarget) {
    RtScreenBuffer *b = RiScreenBufferCreate();
    buffers.push_back(b);
    // Sized by a smaller control: the old window is not inside, none is set.
    RtData v = makeNat32(10);
    ASSERT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, &v), 0u);
    ASSERT_EQ(RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_COLOUR), 0u);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    const RtNat32 begunBefore = img->imageBegun;
    EXPECT_EQ(RiDriverImageBegin(nullptr, 0, 9, 0, 19), RI_ERR_BAD_ARG);
    EXPECT_EQ(img->imageBegun, begunBefore);
}

// A driver whose own record still holds the module's scan-line operation
// (left there while it was not current) becomes current: the module must not
// keep its own operation as the driver's, or every row would pass itself on
// until the stack runs out.
TEST_F(ScreenBufferTarget, TheModulesOwnOperationIsNeverPassedOn) {
    RtScreenBuffer *b = target();
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    const RtFunc moduleScan = RiCallBackGet(RI_DRIVER_SCAN_RGB_FLOAT);
    RtDriver *other = RiDriverFindFromName(RI_DRIVER_NAME_NULL);
    ASSERT_NE(other, nullptr);
    const RtFunc otherOwn = RiDriverGetCallBack(other, RI_DRIVER_SCAN_RGB_FLOAT);
    ASSERT_EQ(RiDriverSetCallBack(other, RI_DRIVER_SCAN_RGB_FLOAT, moduleScan), 0u);
    ASSERT_EQ(RiDriverSet(other), 0u); // the update re-installs on the new driver
    EXPECT_EQ(RiCallBackGet(RI_DRIVER_SCAN_RGB_FLOAT), moduleScan);
    std::vector<RtDouble> row(3 * W, 0.5);
    EXPECT_EQ(RiDriverScanRGBFloat(nullptr, 3, row.data()), 0u);
    RtData c{};
    ASSERT_EQ(RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, 5, 3, &c), 0u);
    EXPECT_EQ(c.u.dv[0], 0.5);
    ASSERT_EQ(RiScreenBufferSet(nullptr), 0u);
    RiDriverSetCallBack(other, RI_DRIVER_SCAN_RGB_FLOAT, otherOwn);
    ASSERT_EQ(RiDriverSet(img), 0u);
}

TEST_F(ScreenBufferTarget, DestroyingTheTargetEndsTheRedirection) {
    RtScreenBuffer *b = target();
    const RtFunc before = RiCallBackGet(RI_DRIVER_SCAN_RGB_FLOAT);
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    ASSERT_EQ(RiScreenBufferDestroy(b), 0u);
    buffers.clear();
    EXPECT_EQ(RiScreenBufferGet(), nullptr);
    EXPECT_EQ(RiCallBackGet(RI_DRIVER_SCAN_RGB_FLOAT), before);
    // A new buffer reusing the record is not written by the driver's rows.
    RtScreenBuffer *again = target();
    EXPECT_EQ(again, b);
    std::vector<RtDouble> row(3 * W, 0.5);
    RiDriverScanRGBFloat(nullptr, 3, row.data());
    RtData c{};
    ASSERT_EQ(RiScreenBufferGetPixel(again, RI_SCREEN_BUFFER_PLANE_COLOUR, 5, 3, &c), 0u);
    EXPECT_EQ(c.u.dv[0], 0.0);
    EXPECT_EQ(s_counts[RI_DRIVER_SCAN_RGB_FLOAT][3], 1);
}

TEST_F(ScreenBufferTarget, DepthExecuteRefusals) {
    capturedDiagnostics().clear();
    EXPECT_EQ(RiExecute(RI_EXECUTE_SCREEN_BUFFER_DEPTH), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(757));
    camera(W + 1, H);
    RtScreenBuffer *b = target();
    ASSERT_EQ(RiScreenBufferSet(b), 0u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiExecute(RI_EXECUTE_SCREEN_BUFFER_DEPTH), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(758));
}

} // namespace
