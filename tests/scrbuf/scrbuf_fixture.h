// A running kernel with the driver layer (with the BMP and TGA file drivers)
// and the screen-buffer module started, and helpers for buffers: creation
// with planes, controls, pixels and rows.
#ifndef QUARN_TESTS_SCRBUF_FIXTURE_H
#define QUARN_TESTS_SCRBUF_FIXTURE_H

#include <array>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/ricolour.h"
#include "quarn/ridriver.h"
#include "quarn/riscrbuf.h"

// Gives a test a running kernel with the driver, colour and screen-buffer modules, and short forms
// of the buffer calls. SetUp installs the modules, starts the system and empties the diagnostics.
// Buffers reach the test through make() or adopt(), which record them in one list; TearDown
// destroys what is still listed before it stops the kernel. Most setters hand back the status so
// that a test can expect a refusal, while the getters check for success themselves and return the
// value.
class ScreenBufferTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriverBmp), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriverTga), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryColourUtilities), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryScreenBuffer), 0u);
        // Only a status that counts as a failure stops the test here; other non-zero values pass.
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        // Anything reported during installation and start would otherwise turn up in the first
        // numbers() comparison of a test.
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        // The current buffer is unset before the list is destroyed, also when a test stopped early
        // and left its own set.
        if (RiScreenBufferGet()) RiScreenBufferSet(nullptr);
        for (RtScreenBuffer *b : buffers) RiScreenBufferDestroy(b);
        KernelTest::TearDown();
    }

    // A new buffer of the size (set by the size control, twice, so that its
    // window lies inside it: full-size addressing) with the planes of the
    // mask; destroyed at the end of the test.
    RtScreenBuffer *make(RtNat32 width, RtNat32 height, RtBitfield mask = 0) {
        RtScreenBuffer *b = RiScreenBufferCreate();
        EXPECT_NE(b, nullptr);
        if (!b) return nullptr;
        buffers.push_back(b);
        // The size control takes a pointer to two numbers, the width first and then the height.
        const RtNat32 size[2] = {width, height};
        RtData v = makePointer((void *)size);
        EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
        EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
        // Without a mask the buffer has no planes, which the memory tests use as their baseline.
        if (mask) {
            EXPECT_EQ(RiScreenBufferAllocateData(b, mask), 0u);
        }
        return b;
    }
    // Hands a buffer made elsewhere to TearDown. Null passes through unlisted, so the caller can
    // still assert on the result.
    RtScreenBuffer *adopt(RtScreenBuffer *b) {
        if (b) buffers.push_back(b);
        return b;
    }
    // For a buffer the test destroys itself: a second destroy from TearDown would be refused.
    void forget(RtScreenBuffer *b) { std::erase(buffers, b); }

    static RtStatus set(RtScreenBuffer *b, RtControlId id, RtNat32 value) {
        RtData v = makeNat32(value);
        return RiScreenBufferSetControl(b, id, &v);
    }
    static RtStatus setWeight(RtScreenBuffer *b, RtDouble w) {
        RtData v = makeDouble(w, RI_TYPE_FLOAT);
        return RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_WEIGHT, &v);
    }
    static RtData get(RtScreenBuffer *b, RtControlId id) {
        RtData v{};
        EXPECT_EQ(RiScreenBufferGetControl(b, id, &v), 0u) << std::hex << id;
        return v;
    }
    // Both ends of a window are inclusive: a buffer 40 wide has x1 = 39.
    static RtScreenBufferWindow window(RtScreenBuffer *b) {
        RtScreenBufferWindow w{};
        EXPECT_EQ(RiScreenBufferGetSubImage(b, &w), 0u);
        return w;
    }
    // The order is x0, x1, y0, y1, not corner by corner.
    static RtStatus setWindow(RtScreenBuffer *b, RtNat32 x0, RtNat32 x1, RtNat32 y0, RtNat32 y1) {
        const RtScreenBufferWindow w = {x0, x1, y0, y1};
        return RiScreenBufferSetSubImage(b, &w);
    }

    static RtData colour(RtDouble r, RtDouble g, RtDouble b) {
        RtData d{};
        d.type = RI_TYPE_COLOUR;
        d.u.dv[0] = r;
        d.u.dv[1] = g;
        d.u.dv[2] = b;
        return d;
    }
    static std::array<RtDouble, 3> colourAt(RtScreenBuffer *b, RtNat32 x, RtNat32 y) {
        RtData d{};
        EXPECT_EQ(RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, x, y, &d), 0u);
        EXPECT_EQ(d.type, (RtType)RI_TYPE_COLOUR);
        return {d.u.dv[0], d.u.dv[1], d.u.dv[2]};
    }
    // For alpha and depth, which both answer with a single float value.
    static RtDouble floatAt(RtScreenBuffer *b, RtBitfield plane, RtNat32 x, RtNat32 y) {
        RtData d{};
        EXPECT_EQ(RiScreenBufferGetPixel(b, plane, x, y, &d), 0u);
        EXPECT_EQ(d.type, (RtType)RI_TYPE_FLOAT);
        return d.u.d;
    }
    static RtNat32 stencilAt(RtScreenBuffer *b, RtNat32 x, RtNat32 y) {
        RtData d{};
        EXPECT_EQ(RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_STENCIL, x, y, &d), 0u);
        return d.u.n32;
    }
    static void setStencil(RtScreenBuffer *b, RtNat32 x, RtNat32 y, RtNat32 value) {
        RtData d = makeNat32(value);
        EXPECT_EQ(RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_STENCIL, x, y, &d), 0u);
    }
    // A row of n pixels, each the same values.
    static std::vector<RtDouble> row(size_t n, std::initializer_list<RtDouble> pixel) {
        std::vector<RtDouble> out;
        // The result is flat: 4 pixels of 3 components give 12 doubles.
        for (size_t i = 0; i < n; ++i) out.insert(out.end(), pixel);
        return out;
    }
    // The memory control counts the record and its planes together, so tests compare differences
    // from a baseline.
    static RtNat32 recordSize(RtScreenBuffer *b) { return get(b, RI_CONTROL_SCREEN_BUFFER_MEMORY).u.n32; }

    std::vector<RtScreenBuffer *> buffers;
};

#endif
