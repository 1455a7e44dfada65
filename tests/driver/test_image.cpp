// Kernel images: creation and pixel data, ownership, attributes,
// duplication, comparison, resampling of irregular float images, drawing an
// image through a driver, display-format conversion and reading files
// through the image-file drivers.
#include <cmath>

#include "driver/test_image_fixture.h"
#include "quarn/rimemman.h"

namespace {

using ImageTest = ImageDriverTest;

// Exercises kernel images through the public calls and checks the status, fields and raw bytes
// each call leaves behind. Images come from the create calls or from the fixture's makeImage, get
// their pixels from the small helpers here, and are destroyed by the test that made them. The last
// part registers two fake file drivers whose answers sit in the global table gFiles; the callbacks
// are templates that index it by N. Because that table outlives a call, the test that changes it
// puts the accepting values back before going on.
void fillPattern(RtImage *m) {
    // The factor 37 is odd, so the byte sequence repeats only after 256 bytes; it starts 11, 48,
    // 85. The first zero comes at byte 145, so small images have no pixel that looks unset.
    for (RtNat32 i = 0; i < m->rowSize * m->height; ++i) m->data[i] = (RtNat8)(i * 37 + 11);
}

// The offset is row * rowSize, plus 12 bytes a pixel (three floats), plus 4 a channel: row 1,
// column 1, channel 2 with 24-byte rows is 24 + 12 + 8 = 44. The image must be 96 bits deep and
// the indexes in range, as nothing is checked; memcpy avoids reading bytes through a float
// pointer.
void setFloat(RtImage *m, RtNat32 row, RtNat32 column, RtNat32 channel, float v) {
    memcpy(m->data + (size_t)row * m->rowSize + (size_t)column * 12 + channel * 4, &v, 4);
}
// Uses the same offset as setFloat, so the two must change together.
float getFloat(const RtImage *m, RtNat32 row, RtNat32 column, RtNat32 channel) {
    float v;
    memcpy(&v, m->data + (size_t)row * m->rowSize + (size_t)column * 12 + channel * 4, 4);
    return v;
}

TEST_F(ImageTest, CreationAndPixelData) {
    // A creator with the format and depth its image must start with; 96 bits are three 32-bit
    // floats.
    struct Case {
        RtImage *(*create)();
        RtEnum format;
        RtNat32 bits;
    };
    for (const Case &c : {Case{RiImageCreate, 0, 24}, Case{RiRirtImageCreate, 2, 8}, Case{RiFloatImageCreate, 3, 96}}) {
        RtImage *m = c.create();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->format, c.format);
        EXPECT_EQ(m->bitsPerPixel, c.bits);
        EXPECT_EQ(m->samplingType, 1u);
        EXPECT_EQ(RiImageAllocateData(m), 18u); // no size yet
        EXPECT_EQ(m->data, nullptr);
        EXPECT_EQ(RiImageDestroy(m), 0u);
    }
    RtImage *m = RiImageCreate();
    m->width = 4;
    m->height = 2;
    ASSERT_EQ(RiImageAllocateData(m), 0u);
    EXPECT_EQ(m->rowSize, 12u);
    // The window fields were not set by hand; allocation makes them the whole image, with both
    // ends inclusive, so width 4 gives xmax 3.
    EXPECT_EQ((std::vector<RtNat32>{m->xmin, m->xmax, m->ymin, m->ymax}), (std::vector<RtNat32>{0, 3, 0, 1}));
    EXPECT_EQ(RiImageDeallocateData(m), 0u);
    EXPECT_EQ(m->data, nullptr);
    // With the pixels already released there is nothing to free, and the call must say so instead
    // of freeing again.
    EXPECT_EQ(RiImageDeallocateData(m), 18u);
    // At 24 bits this asks for 3 * 2^40 bytes, a product that would wrap in 32-bit arithmetic and
    // could pass for a small request.
    m->width = 1u << 20;
    m->height = 1u << 20;
    EXPECT_EQ(RiImageAllocateData(m), 18u); // beyond the pixel block limit
    EXPECT_EQ(RiImageDestroy(m), 0u);
    // The pointer is stale here, and the call must answer 16 for it just as it does for null.
    EXPECT_EQ(RiImageDestroy(m), 16u);
    EXPECT_EQ(RiImageDestroy(nullptr), 16u);
}

TEST_F(ImageTest, PixelsTheImageDoesNotOwnAreLeftAlone) {
    // Twelve bytes are 2 x 2 pixels of 3 bytes. They live on the stack, so an attempt to free them
    // would corrupt the heap; deallocation has to refuse and leave the pointer in place.
    RtNat8 foreign[12] = {};
    RtImage *m = RiImageCreate();
    m->width = 2;
    m->height = 2;
    m->data = foreign;
    EXPECT_EQ(RiImageDeallocateData(m), 18u);
    EXPECT_TRUE(sawDiagnostic(494));
    EXPECT_EQ(m->data, foreign);
    ASSERT_EQ(RiImageAllocateData(m), 0u); // replaces the pointer, frees nothing
    EXPECT_TRUE(sawDiagnostic(495));
    EXPECT_NE(m->data, foreign);
    EXPECT_EQ(RiImageDestroy(m), 0u);
}

TEST_F(ImageTest, BitsPerPixel) {
    RtImage *m = RiImageCreate();
    EXPECT_EQ(RiImageSetBitsPerPixel(nullptr, 24), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiImageSetBitsPerPixel(m, 32), RI_ERR_BAD_ARG); // 32-bit images not enabled
    EXPECT_EQ(RiImageSetBitsPerPixel(m, 8), 0u);
    EXPECT_EQ(RiImageSetBitsPerPixelChecked(m, 24), RI_ERR_BAD_ARG); // 8 is neither 24 nor 32
    EXPECT_EQ(RiImageSetBitsPerPixel(m, 24), 0u);
    // The depth is 24 again, so the checked call now passes. It still refuses 32, as the unchecked
    // call did.
    EXPECT_EQ(RiImageSetBitsPerPixelChecked(m, 24), 0u);
    EXPECT_EQ(RiImageSetBitsPerPixelChecked(m, 32), RI_ERR_BAD_ARG);
    RiImageDestroy(m);
    RtImage *r = RiRirtImageCreate();
    EXPECT_EQ(RiImageSetBitsPerPixelChecked(r, 24), RI_ERR_BAD_ARG); // not format 0
    RiImageDestroy(r);
}

TEST_F(ImageTest, AttributesAreCopiedAndReplaced) {
    RtImage *m = RiImageCreate();
    RtData out;
    // Status 2 is the answer for a name the image does not carry.
    EXPECT_EQ(RiImageGetAttribute(m, "gamma", &out), 2u);
    char name[] = "title";
    RtData first = makeString("first"), second = makeString("second");
    ASSERT_EQ(RiImageSetAttribute(m, name, &first), 0u);
    name[0] = 'T'; // the image keeps its own copy of the name
    // Had the image kept the caller's pointer, the stored name would now read "Title", this call
    // would add a second attribute and the count below would be 2.
    ASSERT_EQ(RiImageSetAttribute(m, "title", &second), 0u);
    EXPECT_EQ(RiImageAttributeCount(m), 1u);
    ASSERT_EQ(RiImageGetAttribute(m, "title", &out), 0u);
    EXPECT_STREQ(out.u.str, "second");
    // Names are matched with their case, so the changed spelling finds nothing.
    EXPECT_EQ(RiImageGetAttribute(m, "Title", &out), 2u);
    EXPECT_EQ(RiImageSetAttribute(m, nullptr, &first), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiImageSetAttribute(nullptr, "x", &first), RI_ERR_BAD_ARG);
    RiImageDestroy(m);
}

TEST_F(ImageTest, DuplicatesOwnEverythingTheyCarry) {
    RtImage *m = makeImage(5, 3);
    fillPattern(m);
    // Values other than the defaults, so a duplicate that set up these fields afresh would be
    // noticed.
    m->xmin = 1;
    m->xoffset = 7;
    // Destroying the image releases its name and samples, so both have to come from RiAllocate; 4
    // bytes hold "src" and its terminator.
    m->name = (char *)RiAllocate(4);
    memcpy(m->name, "src", 4);
    m->samples = (RtSingle *)RiAllocate(2 * sizeof(RtSingle));
    m->samples[0] = 1.5f;
    m->samples[1] = 2.5f;
    m->sampleCount = 2;
    RtData text = makeString("kept");
    ASSERT_EQ(RiImageSetAttribute(m, "note", &text), 0u);
    RtImage *d = nullptr;
    ASSERT_EQ(RiImageDup(m, &d), 0u);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->data, m->data);
    // 45 bytes are the whole pixel block: 5 pixels * 3 bytes * 3 rows.
    EXPECT_EQ(memcmp(d->data, m->data, 45), 0);
    EXPECT_EQ(d->xmin, 1u);
    EXPECT_EQ(d->xoffset, 7u);
    EXPECT_STREQ(d->name, "src");
    EXPECT_NE(d->name, m->name);
    ASSERT_EQ(d->sampleCount, 2u);
    EXPECT_EQ(d->samples[1], 2.5f);
    RtData a, b;
    ASSERT_EQ(RiImageGetAttribute(d, "note", &a), 0u);
    ASSERT_EQ(RiImageGetAttribute(m, "note", &b), 0u);
    EXPECT_STREQ(a.u.str, "kept");
    // Same text at different addresses: a shared string would be freed twice once both images are
    // destroyed.
    EXPECT_NE(a.u.str, b.u.str);
    RtInt32 equal = 0;
    EXPECT_EQ(RiImageCompare(m, d, &equal), 0u);
    EXPECT_EQ(equal, 1);
    // Each frees its own copies exactly once (the sanitizers watch).
    EXPECT_EQ(RiImageDestroy(m), 0u);
    EXPECT_EQ(RiImageDestroy(d), 0u);
    // Before this call d still holds the address of the destroyed duplicate, so the null checked
    // next shows that a failing call clears its output.
    EXPECT_EQ(RiImageDup(nullptr, &d), RI_ERR_BAD_ARG);
    EXPECT_EQ(d, nullptr);
}

TEST_F(ImageTest, Comparison) {
    RtImage *a = makeImage(3, 2), *b = makeImage(3, 2), *c = makeImage(2, 3);
    fillPattern(a);
    fillPattern(b);
    // Neither possible answer is -1, so the first check also proves that the result was written.
    RtInt32 equal = -1;
    EXPECT_EQ(RiImageCompare(a, b, &equal), 0u);
    EXPECT_EQ(equal, 1);
    // One flipped bit in one byte must be enough to make the images differ.
    b->data[7] ^= 1;
    EXPECT_EQ(RiImageCompare(a, b, &equal), 0u);
    EXPECT_EQ(equal, 0);
    // 3 x 2 and 2 x 3 pixels both take 18 bytes, so the dimensions have to be compared as well as
    // the block size.
    EXPECT_EQ(RiImageCompare(a, c, &equal), 0u);
    EXPECT_EQ(equal, 0);
    EXPECT_EQ(RiImageCompare(a, nullptr, &equal), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiImageCompare(a, b, nullptr), RI_ERR_BAD_ARG);
    RtImage *f = makeImage(2, 2, 96, 3), *g = makeImage(2, 2, 96, 3);
    setFloat(f, 1, 1, 2, 0.5f);
    setFloat(g, 1, 1, 2, 0.5f + 1e-9f);
    EXPECT_EQ(RiImageCompare(f, g, &equal), 0u);
    EXPECT_EQ(equal, 1);
    setFloat(g, 1, 1, 2, 0.501f);
    EXPECT_EQ(RiImageCompare(f, g, &equal), 0u);
    EXPECT_EQ(equal, 0);
    for (RtImage *m : {a, b, c, f, g}) RiImageDestroy(m);
}

TEST_F(ImageTest, ResamplingReproducesABilinearFunction) {
    // Irregular axes: rows 0..360 at 0, 90, 200, 360; columns 0..180 at 0,
    // 30, 100, 150, 180. A function bilinear in (row, column) is reproduced
    // at every point of the regular grid.
    const float rows[4] = {0, 90, 200, 360}, columns[5] = {0, 30, 100, 150, 180};
    // At row 120, column 45, channel 0 this is 1 + 1.2 + 0.9 + 0.54 = 3.64. Linear interpolation
    // along both axes reproduces such a function up to rounding, which is why exact values can be
    // expected between the samples.
    auto f = [](double a, double b, int c) { return 1 + 0.01 * a + 0.02 * b * (c + 1) + 0.0001 * a * b; };
    RtImage *m = makeImage(5, 4, 96, 3);
    m->samplingType = 2;
    // Layout of the 13 samples: the ranges at 0 (rows first, then columns), the 5 column positions
    // at 4 and the 4 row positions at 9. The positions thus come in the opposite order to the
    // ranges.
    m->sampleCount = 4 + 5 + 4;
    m->samples = (RtSingle *)RiAllocate(sizeof(RtSingle) * m->sampleCount);
    const float range[4] = {0, 360, 0, 180};
    memcpy(m->samples, range, sizeof range);
    memcpy(m->samples + 4, columns, sizeof columns);
    memcpy(m->samples + 9, rows, sizeof rows);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j)
            for (int c = 0; c < 3; ++c) setFloat(m, i, j, c, (float)f(rows[i], columns[j], c));
    RtImage *out = nullptr;
    ASSERT_EQ(RiImageResample(m, 0, 0.0, 0, &out), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->format, 3u);
    EXPECT_EQ(out->samplingType, 1u);
    ASSERT_EQ(out->sampleCount, 13u);
    EXPECT_EQ((std::vector<float>(out->samples, out->samples + 4)), (std::vector<float>{0, 360, 0, 180}));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j) {
            // The regular grid keeps the 4 x 5 size and spreads it evenly over the ranges: 360 / 3
            // = 120 between rows and 180 / 4 = 45 between columns.
            double a = i * 120.0, b = j * 45.0;
            EXPECT_FLOAT_EQ(out->samples[4 + j], (float)b);
            EXPECT_FLOAT_EQ(out->samples[9 + i], (float)a);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(getFloat(out, i, j, c), f(a, b, c), 1e-4) << i << "," << j;
        }
    // The statuses of the cases that make nothing.
    RtImage *none = nullptr;
    EXPECT_EQ(RiImageResample(m, 1, 0.0, 0, &none), 0x40000102u);
    m->format = 0;
    EXPECT_EQ(RiImageResample(m, 0, 0.0, 0, &none), RI_ERR_UNSUPPORTED);
    // The format is put back so that the next case fails for its sample count alone.
    m->format = 3;
    m->sampleCount = 8; // fewer than the axes need
    EXPECT_EQ(RiImageResample(m, 0, 0.0, 0, &none), 2u);
    // A regular image answers 0 but makes nothing, even with the short sample count still in
    // place. A caller therefore has to look at the output pointer and not just at the status.
    m->samplingType = 1;
    EXPECT_EQ(RiImageResample(m, 0, 0.0, 0, &none), 0u);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(RiImageResample(nullptr, 0, 0.0, 0, &none), RI_ERR_BAD_ARG);
    RiImageDestroy(out);
    RiImageDestroy(m);
}

TEST_F(ImageTest, CopyImageDrawsTheWindowAtTheOffsets) {
    RtImage *src = makeImage(3, 2);
    fillPattern(src);
    src->xoffset = 2;
    src->yoffset = 1;
    RtImage *dst = makeImage(6, 4);
    // Makes the image driver current; the null driver passed to the copy calls below stands for
    // it.
    ASSERT_EQ(RiDriverSet(img), 0u);
    setClear(false);
    setImage(dst);
    EXPECT_EQ(RiDriverCopyImage(nullptr, src), 0u);
    // Source row y lands on row y + 1 from column 2 on; 9 bytes are the three pixels of a row.
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(memcmp(pixel(dst, 2, y + 1), pixel(src, 0, y), 9), 0) << y;
    EXPECT_EQ(pixel(dst, 1, 1)[0], 0);
    // A float image reaches the driver as bytes.
    RtImage *f = makeImage(2, 1, 96, 3);
    setFloat(f, 0, 1, 0, 1.0f);
    setFloat(f, 0, 1, 1, 0.5f);
    EXPECT_EQ(RiDriverCopyImage(nullptr, f), 0u);
    // The float image has no offsets, so its column 1 lands at (1, 0). 1.0 becomes 255, 0.5
    // becomes 128 and the channel left at zero stays 0.
    EXPECT_EQ((std::vector<int>{pixel(dst, 1, 0)[0], pixel(dst, 1, 0)[1], pixel(dst, 1, 0)[2]}),
              (std::vector<int>{255, 128, 0}));
    RtImage *bytes = makeImage(2, 2, 8, 2);
    EXPECT_EQ(RiDriverCopyImage(nullptr, bytes), 258u);
    EXPECT_TRUE(sawDiagnostic(642));
    EXPECT_EQ(RiDriverCopyImage(nullptr, nullptr), 18u);
    EXPECT_TRUE(sawDiagnostic(640));
    // A one-column window draws one column (only a window never set, all
    // zero, stands for the whole image).
    clearPixels(dst);
    src->xmin = src->xmax = 0;
    src->ymin = 0;
    src->ymax = 1;
    EXPECT_EQ(RiDriverCopyImage(nullptr, src), 0u);
    // Column 0 of rows 0 and 1, moved by the offsets (2, 1).
    EXPECT_EQ(setPixels(dst), (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}}));
    // Now the four window fields are zero, so all 3 * 2 = 6 pixels are drawn. A window holding
    // just the top left pixel cannot be told from an unset one.
    src->ymax = 0;
    clearPixels(dst);
    EXPECT_EQ(RiDriverCopyImage(nullptr, src), 0u);
    EXPECT_EQ(setPixels(dst).size(), 6u);
    // A window that lies outside the pixels is not drawn.
    src->xmax = 7;
    EXPECT_EQ(RiDriverCopyImage(nullptr, src), 18u);
    for (RtImage *m : {src, dst, f, bytes}) RiImageDestroy(m);
}

TEST_F(ImageTest, DisplayFormatWithoutADisplayIsAnRgbCopy) {
    RtImage *src = makeImage(4, 3);
    fillPattern(src);
    RtImage *out = nullptr;
    // Only the failure bit is tested, because the status may be nonzero without being a failure.
    ASSERT_EQ(RiImageToDisplayFmt(src, &out) & RI_FAILED_BIT, 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(sawDiagnostic(638) && sawDiagnostic(643));
    EXPECT_EQ(out->format, 0u);
    RtInt32 equal = 0;
    EXPECT_EQ(RiImageCompare(src, out, &equal), 0u);
    EXPECT_EQ(equal, 1);
    RtImage *f = makeImage(1, 1, 96, 3), *none = nullptr;
    EXPECT_EQ(RiImageToDisplayFmt(f, &none), 256u);
    EXPECT_EQ(none, nullptr);
    for (RtImage *m : {src, out, f}) RiImageDestroy(m);
}

TEST_F(KernelTest, ImagesLiveWithoutTheDriverModule) {
    // This test runs on KernelTest itself, without the ImageDriverTest step that installs and
    // starts the driver module; creation, attributes and the destroy statuses must not need it.
    RtImage *m = RiImageCreate();
    ASSERT_NE(m, nullptr);
    m->width = 2;
    m->height = 2;
    ASSERT_EQ(RiImageAllocateData(m), 0u);
    RtData v = makeDouble(2.2);
    EXPECT_EQ(RiImageSetAttribute(m, "gamma", &v), 0u);
    EXPECT_EQ(RiImageDestroy(m), 0u);
    EXPECT_EQ(RiImageDestroy(m), 16u);
}

// ---- Reading files through the image-file drivers ----------------------------------------

struct FileDriver {
    const char *name;
    const char *suffix;
    // Returned by the input test as it stands: 0 accepts the file, and a nonzero status declines
    // it.
    RtStatus test;
    int reads = 0;
};
// One suffix has a dot and capitals, the other neither. "photo.jpg" must still find ".JPG", so the
// match has to ignore case.
FileDriver gFiles[2] = {{"file-a", ".JPG", 0}, {"file-b", "bmp", 0}};

// The callbacks receive no context argument, so N selects the table entry at compile time and
// gives each driver its own function addresses.
template <int N> RtStatus fileGet(RtControlId id, RtData *v) {
    if (id != RI_CONTROL_DRIVER_FILE_SUFFIX) return 2;
    *v = makeString(gFiles[N].suffix);
    return 0;
}
template <int N> RtStatus fileTest(RtImage *m) {
    if (gFiles[N].test) return gFiles[N].test;
    // The size must be known before fileData runs, since that callback writes to m->data without
    // allocating it.
    m->width = 2;
    m->height = 1;
    return 0;
}
template <int N> RtStatus fileData(RtImage *m) {
    ++gFiles[N].reads;
    // Marks the reader: 1 for file-a, 2 for file-b.
    m->data[0] = (RtNat8)(N + 1);
    return 0;
}
template <int N> RtStatus fileFunction(RtInt32, RtDriverCallBackId code, RtFunc *out) {
    *out = code == RI_DRIVER_INPUT_TEST ? (RtFunc)fileTest<N> : code == RI_DRIVER_INPUT_DATA ? (RtFunc)fileData<N> : nullptr;
    return 0;
}
template <int N> RtStatus fileQuery(RtNat32 query, RtData *a) {
    // Zeroed first, so the cases below need to fill in just the type and the value. Queries not
    // handled here go on to the driver module's own entry function.
    memset(a, 0, sizeof *a);
    switch (query) {
    case 2: a->type = RI_TYPE_FUNC; a->u.func = (RtFunc)fileGet<N>; return 0;
    case 6: a->type = RI_TYPE_STRING; a->u.str = (char *)gFiles[N].name; return 0;
    case 12: a->type = RI_TYPE_FUNC; a->u.func = (RtFunc)fileFunction<N>; return 0;
    default: return RiEntryDriver(query, a);
    }
}

TEST_F(ImageTest, FilesAreReadByTheDriverOfTheirSuffixFirst) {
    RtData mode = makeNat32(1, RI_TYPE_BITFIELD);
    RiControlSet(RI_CONTROL_DRIVER_MODE, &mode);
    ASSERT_NE(RiDriverCreate(fileQuery<0>), nullptr);
    ASSERT_NE(RiDriverCreate(fileQuery<1>), nullptr); // newer: asked first otherwise
    // The fake callbacks never touch the stream, so the address of an int can pass for an open
    // file.
    int file = 0;
    RtImage *m = RiImageReadFromFile(&file, "pictures/photo.jpg");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data[0], 1);
    EXPECT_STREQ(m->name, "pictures/photo.jpg");
    EXPECT_EQ(m->file, nullptr);
    RiImageDestroy(m);
    m = RiImageReadFromFile(&file, "noSuffix");
    ASSERT_NE(m, nullptr);
    // Without a suffix to go by, the newer driver gets the file.
    EXPECT_EQ(m->data[0], 2);
    RiImageDestroy(m);
    // With both drivers declining, the read returns null and diagnostic 518 names the file.
    gFiles[0].test = gFiles[1].test = 258;
    EXPECT_EQ(RiImageReadFromFile(&file, "photo.jpg"), nullptr);
    EXPECT_STREQ(lastDiagnostic(518)->text(0), "photo.jpg");
    gFiles[0].test = gFiles[1].test = 0;
    capturedDiagnostics().clear();
    // A null stream makes the reader look for the file by name, so a missing file is reported as
    // 517 and not as 518.
    EXPECT_EQ(RiImageReadFromFile(nullptr, "surely-not-here.tga"), nullptr);
    EXPECT_STREQ(lastDiagnostic(517)->text(0), "surely-not-here.tga");
    // Without the shading module no texture search path is asked for, so
    // the missing file is the only thing reported (no unreadable control).
    EXPECT_FALSE(sawDiagnostic(204));
    // The module's reader goes the same way.
    EXPECT_EQ(RiImageRead("neither-here.bmp"), nullptr);
    EXPECT_STREQ(lastDiagnostic(517)->text(0), "neither-here.bmp");
}

} // namespace
