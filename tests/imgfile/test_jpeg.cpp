// The JPEG driver and the in-memory JPEG codec: controls, files that the
// library's own tools decode cleanly, files those tools wrote read back
// exactly as they decode them, memory round trips, and bad data.
#include <algorithm>

#include "imgfile/smi_jpeg_fixture.h"
#include "quarn/rimemman.h"

namespace {

using JpegFileTest = SmiJpegTest;

// Uses EXPECT because a function that returns a value cannot use ASSERT; after a failure the
// answer is the zero from the initialiser.
RtNat32 getNat32(RtControlId id) {
    RtData v{};
    EXPECT_EQ(RiControlGet(id, &v), 0u);
    return v.u.n32;
}

void setNat32(RtControlId id, RtNat32 value, RtType type = RI_TYPE_NAT32) {
    RtData v = makeNat32(value, type);
    ASSERT_EQ(RiControlSet(id, &v), 0u);
}

// A binary PPM (P6) or PGM (P5) file: width, height and the samples.
struct Pnm {
    int kind = 0; // 5 or 6
    int width = 0, height = 0;
    std::vector<RtNat8> samples;
};

// Checks the magic, reads width, height and maxval, then copies exactly the samples the header
// promises. On false the output may be partly filled, so callers assert the result before using
// it.
bool readPnm(const std::vector<RtNat8> &f, Pnm *out) {
    size_t at = 0;
    // Skips white space and # comments, then gathers decimal digits; the end of the data or
    // another character, such as a minus sign, makes it fail.
    auto number = [&](int *v) {
        while (at < f.size() && (isspace(f[at]) || f[at] == '#')) {
            if (f[at] == '#')
                while (at < f.size() && f[at] != '\n') ++at;
            else
                ++at;
        }
        if (at >= f.size() || !isdigit(f[at])) return false;
        *v = 0;
        while (at < f.size() && isdigit(f[at])) *v = *v * 10 + (f[at++] - '0');
        return true;
    };
    if (f.size() < 2 || f[0] != 'P' || (f[1] != '5' && f[1] != '6')) return false;
    out->kind = f[1] - '0';
    at = 2;
    int maxval = 0;
    if (!number(&out->width) || !number(&out->height) || !number(&maxval) || maxval != 255) return false;
    // Exactly one byte separates maxval from the samples. Skipping more white space would eat
    // samples whose values happen to be 10 or 32.
    ++at;
    const size_t n = (size_t)out->width * out->height * (out->kind == 6 ? 3 : 1);
    if (f.size() - at < n) return false;
    out->samples.assign(f.begin() + (long)at, f.begin() + (long)(at + n));
    return true;
}

// Rows are stored rowSize bytes apart but a PPM has no padding, so width * 3 bytes are taken from
// each. The image must have three bytes a pixel.
std::vector<RtNat8> ppmOf(const RtImage *m) {
    std::string head = "P6\n" + std::to_string(m->width) + " " + std::to_string(m->height) + "\n255\n";
    std::vector<RtNat8> f(head.begin(), head.end());
    for (RtNat32 y = 0; y < m->height; ++y)
        f.insert(f.end(), m->data + (size_t)y * m->rowSize, m->data + (size_t)y * m->rowSize + m->width * 3);
    return f;
}

// Packs three slow gradients into 24 bits: x = 10, y = 5 gives 35, 20 and 20, or 0x231414. A wrap
// past 255 would make a hard edge that JPEG reproduces badly. The largest image drawn with it
// alone, 61 by 37, peaks at 60 * 3 + 36 = 216.
uint32_t smooth(RtNat32 x, RtNat32 y) {
    return (uint32_t)((x * 3 + y) & 0xFF) << 16 | (uint32_t)((y * 4) & 0xFF) << 8 | (uint32_t)((x + y * 2) & 0xFF);
}

// Quality starts at 85 and is capped at 100, as is smoothing.
TEST_F(JpegFileTest, ControlsStoreClampedValues) {
    EXPECT_EQ(getNat32(RI_CONTROL_JPEG_QUALITY), 85u);
    setNat32(RI_CONTROL_JPEG_QUALITY, 150);
    EXPECT_EQ(getNat32(RI_CONTROL_JPEG_QUALITY), 100u);
    setNat32(RI_CONTROL_JPEG_QUALITY, 50);
    EXPECT_EQ(getNat32(RI_CONTROL_JPEG_QUALITY), 50u);
    // The largest unsigned value shows that the clamp does not take it for -1 and store 0.
    setNat32(RI_CONTROL_JPEG_SMOOTHING, 0xFFFFFFFFu);
    EXPECT_EQ(getNat32(RI_CONTROL_JPEG_SMOOTHING), 100u);
    EXPECT_EQ(getNat32(RI_CONTROL_JPEG_REWIND), 1u);
    // A null file means standard output.
    setFile(jpg, nullptr);
    RtData v{};
    ASSERT_EQ(RiDriverGetControl(jpg, RI_CONTROL_DRIVER_FILE, &v), 0u);
    EXPECT_EQ(v.u.ptr, (void *)stdout);
    ASSERT_EQ(RiDriverGetControl(jpg, RI_CONTROL_DRIVER_FILE_SUFFIX, &v), 0u);
    EXPECT_STREQ(v.u.str, ".jpg");
    EXPECT_EQ(RiDriverImageType(jpg, 2), 0u);
    EXPECT_EQ(RiDriverImageType(jpg, 3), RI_DRIVER_NOT_PERFORMED);
    // The codec is reachable through the module's callbacks.
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_JPEG_ENCODE_TO_MEMORY), (RtFunc)RiJpegImageEncodeToMemory);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_JPEG_DECODE_FROM_MEMORY), (RtFunc)RiJpegImageDecodeFromMemory);
}

TEST_F(JpegFileTest, ImageBeginRefusesSidesBeyondTheFormat) {
    FILE *f = fopen(path("big.jpg").c_str(), "wb");
    setFile(jpg, f);
    // 0 to 69999 is 70000 columns, more than the 16-bit size fields of a JPEG can hold. Below, 5
    // to 4 is an empty range, since both ends are inclusive.
    EXPECT_EQ(RiDriverImageBegin(jpg, 0, 69999, 0, 9), RI_ERR_FAILURE);
    EXPECT_EQ(RiDriverImageBegin(jpg, 5, 4, 0, 9), RI_ERR_FAILURE);
    // Rows without an image are refused; ImageEnd has nothing to finish.
    const RtNat8 row[3] = {0, 0, 0};
    EXPECT_EQ(RiDriverScanRGBNat8(jpg, 0, row), 2u);
    EXPECT_EQ(RiDriverImageEnd(jpg), 0u);
    fclose(f);
}

// Writes through the driver and lets djpeg judge the file, so a mistake shared by our own writer
// and reader would still show.
TEST_F(JpegFileTest, OurFilesDecodeCleanlyWithTheTitleAsComment) {
    if (!haveTool("djpeg") || !haveTool("rdjpgcom")) GTEST_SKIP() << "djpeg or rdjpgcom missing";
    setTitle("Quarn test picture");
    // A high quality keeps the coding loss small enough for the limit on the worst sample below.
    setNat32(RI_CONTROL_JPEG_QUALITY, 95);
    RtImage *m = makeImage(61, 37, smooth);
    const std::string file = path("ours.jpg");
    ASSERT_EQ(RiImageWriteToFile(jpg, m, file.c_str()), 0u);
    // Standard error goes to a file because djpeg prints its warnings there; the file has to stay
    // empty.
    ASSERT_EQ(run("djpeg -ppm -outfile '" + path("ours.ppm") + "' '" + file + "' 2>'" + path("err.txt") + "'"), 0);
    EXPECT_EQ(textOf(path("err.txt")), "");
    Pnm p;
    ASSERT_TRUE(readPnm(fileBytes(path("ours.ppm")), &p));
    ASSERT_EQ(p.kind, 6);
    ASSERT_EQ(p.width, 61);
    ASSERT_EQ(p.height, 37);
    int worst = 0;
    // The decoded rows are packed, 61 * 3 = 183 bytes each, while ours are rowSize apart.
    for (RtNat32 y = 0; y < 37; ++y)
        for (RtNat32 i = 0; i < 61 * 3; ++i)
            worst = std::max(worst, std::abs((int)p.samples[y * 183 + i] - (int)m->data[y * m->rowSize + i]));
    EXPECT_LE(worst, 24);
    ASSERT_EQ(run("rdjpgcom '" + file + "' >'" + path("comment.txt") + "'"), 0);
    EXPECT_NE(textOf(path("comment.txt")).find("Quarn test picture"), std::string::npos);
    RiImageDestroy(m);
}

TEST_F(JpegFileTest, FilesOfTheLibraryToolsReadBackAsTheyDecode) {
    if (!haveTool("cjpeg") || !haveTool("djpeg")) GTEST_SKIP() << "cjpeg or djpeg missing";
    // The product wraps at 32 bits and the shift leaves 24, so the XOR roughens all three channels
    // without leaving the pixel's range. Fine detail makes differences between two decodings more
    // likely to show.
    RtImage *m = makeImage(45, 29, [](RtNat32 x, RtNat32 y) { return smooth(x, y) ^ (x * y * 2654435761u >> 8); });
    putBytes(path("in.ppm"), ppmOf(m));
    struct Case {
        const char *options;
        int kind;
    };
    // Covers a plain file, a progressive one and one with a single grey channel, which djpeg
    // writes as P5.
    for (const Case &c : {Case{"-quality 80", 6}, Case{"-quality 60 -progressive", 6}, Case{"-grayscale", 5}}) {
        SCOPED_TRACE(c.options);
        const std::string jpeg = path("tool.jpg"), out = path("tool.pnm");
        ASSERT_EQ(run(std::string("cjpeg ") + c.options + " -outfile '" + jpeg + "' '" + path("in.ppm") + "'"), 0);
        // The comparison is with djpeg's decoding and not the source picture, so the coding loss
        // is the same on both sides and equality can be exact.
        ASSERT_EQ(run("djpeg -pnm -outfile '" + out + "' '" + jpeg + "'"), 0);
        Pnm p;
        ASSERT_TRUE(readPnm(fileBytes(out), &p));
        ASSERT_EQ(p.kind, c.kind);
        RtImage *r = readFile(jpeg);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->width, 45u);
        ASSERT_EQ(r->height, 29u);
        bool same = true;
        for (RtNat32 y = 0; y < 29; ++y)
            for (RtNat32 x = 0; x < 45; ++x)
                for (RtNat32 k = 0; k < 3; ++k) {
                    // A grey file has one sample a pixel, and our reader must repeat it in all
                    // three channels.
                    RtNat8 want = c.kind == 6 ? p.samples[(y * 45 + x) * 3 + k] : p.samples[y * 45 + x];
                    // Folded into one flag so that a bad decode gives one failure and not
                    // thousands.
                    same &= r->data[y * r->rowSize + x * 3 + k] == want;
                }
        EXPECT_TRUE(same);
        RiImageDestroy(r);
    }
    RiImageDestroy(m);
}

// Encodes and decodes in memory halfway through a file, after row 7 of 16. If the codec and the
// driver shared their working state, the remaining rows or the end of the image would fail.
TEST_F(JpegFileTest, MemoryCodingWhileTheDriverWritesLeavesTheFileWhole) {
    RtImage *m = makeImage(16, 16, smooth);
    FILE *f = fopen(path("both.jpg").c_str(), "wb");
    setFile(jpg, f);
    ASSERT_EQ(RiDriverImageBegin(jpg, 0, 15, 0, 15), 0u);
    for (RtInt32 y = 0; y < 16; ++y) {
        EXPECT_EQ(RiDriverScanRGBNat8(jpg, y, m->data + y * m->rowSize), 0u);
        if (y == 7) {
            void *buffer = nullptr;
            RtNat32 length = 0;
            EXPECT_EQ(RiJpegImageEncodeToMemory(m, &buffer, &length), 0u);
            // The target has the size of the encoded image, because decoding refuses a target of
            // another size.
            RtImage *r = makeImage(16, 16, [](RtNat32, RtNat32) { return 0u; });
            EXPECT_EQ(RiJpegImageDecodeFromMemory(buffer, length, r), 0u);
            RiImageDestroy(r);
            // The encoder allocates the buffer and the caller frees it.
            RiDeallocate(buffer);
        }
    }
    EXPECT_EQ(RiDriverImageEnd(jpg), 0u);
    fclose(f);
    RtImage *r = readFile(path("both.jpg"));
    EXPECT_NE(r, nullptr);
    RiImageDestroy(r);
    RiImageDestroy(m);
}

// With rewind off, the same image drawn twice must double the file: the second copy begins exactly
// where the first ended.
TEST_F(JpegFileTest, WithoutRewindImagesFollowEachOther) {
    setFlag(RI_CONTROL_JPEG_REWIND, false);
    RtImage *m = makeImage(8, 8, smooth);
    FILE *f = fopen(path("two.jpg").c_str(), "wb");
    EXPECT_EQ(drawInto(jpg, m, f), 0u);
    const long first = ftell(f);
    EXPECT_EQ(drawInto(jpg, m, f), 0u);
    fclose(f);
    std::vector<RtNat8> bytes = fileBytes(path("two.jpg"));
    ASSERT_EQ(bytes.size(), (size_t)first * 2);
    // FF D8 opens a JPEG and FF D9 closes it, so the bytes on both sides of the join show two
    // complete images.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes[first], 0xFF);
    EXPECT_EQ(bytes[first + 1], 0xD8);
    EXPECT_EQ(bytes[first - 2], 0xFF);
    EXPECT_EQ(bytes[first - 1], 0xD9);
    RiImageDestroy(m);
}

TEST_F(JpegFileTest, ImagesCutShortOrWrittenWrongAreFailures) {
    RtImage *m = makeImage(16, 16, smooth);
    FILE *f = fopen(path("short.jpg").c_str(), "wb");
    setFile(jpg, f);
    ASSERT_EQ(RiDriverImageBegin(jpg, 0, 15, 0, 15), 0u);
    for (RtInt32 y = 0; y < 10; ++y) EXPECT_EQ(RiDriverScanRGBNat8(jpg, y, m->data + y * m->rowSize), 0u);
    // Ending after 10 of 16 rows returns a failure and reports 793, so the incomplete file does
    // not pass for a good one.
    EXPECT_EQ(RiDriverImageEnd(jpg), 2u); // six rows missing
    EXPECT_TRUE(sawDiagnostic(793));
    fclose(f);
    // On Linux, writes to this device fail as if the disk were full. Because stdio buffers output,
    // the error may not appear until a flush. Where the device cannot be opened, this part is
    // skipped.
    FILE *full = fopen("/dev/full", "wb");
    if (full) {
        EXPECT_TRUE(RI_STATUS_FAILED(drawInto(jpg, m, full)));
        fclose(full);
    }
    RiImageDestroy(m);
}

TEST_F(JpegFileTest, InputTestIsQuietAboutOtherFiles) {
    putBytes(path("not.jpg"), {'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0, 0, 0});
    FILE *f = fopen(path("not.jpg").c_str(), "rb");
    RtImage *m = RiImageCreate();
    m->file = f;
    // Calls the driver's input test through its slot, so the answer is the driver's own and not
    // that of the reading code around it.
    RtDrvOpImage test = (RtDrvOpImage)jpg->slot[RI_DRIVER_SLOT(RI_DRIVER_INPUT_TEST)];
    EXPECT_EQ(test(m), 2u);
    EXPECT_TRUE(capturedDiagnostics().empty());
    // The test opened the file and closes it itself, so it is detached before the image is
    // destroyed.
    m->file = nullptr;
    RiImageDestroy(m);
    fclose(f);
}

TEST_F(JpegFileTest, TruncatedFilesAreFailures) {
    RtImage *m = makeImage(40, 40, smooth);
    std::vector<RtNat8> whole;
    ASSERT_EQ(RiImageWriteToFile(jpg, m, path("whole.jpg").c_str()), 0u);
    whole = fileBytes(path("whole.jpg"));
    // The cuts leave nothing, only the opening marker, part of the headers, half the file, and all
    // but the closing marker and the byte before it. The last is the hardest to notice, since
    // nearly all the picture data is there.
    for (size_t n : {(size_t)0, (size_t)2, (size_t)20, whole.size() / 2, whole.size() - 3}) {
        SCOPED_TRACE(n);
        capturedDiagnostics().clear();
        putBytes(path("cut.jpg"), std::vector<RtNat8>(whole.begin(), whole.begin() + (long)n));
        EXPECT_EQ(readFile(path("cut.jpg")), nullptr);
        EXPECT_FALSE(capturedDiagnostics().empty());
    }
    // The uncut file must still read, which shows that the failures came from the cuts and that
    // they left the reader usable.
    RtImage *r = readFile(path("whole.jpg"));
    EXPECT_NE(r, nullptr);
    RiImageDestroy(r);
    RiImageDestroy(m);
}

TEST_F(JpegFileTest, MemoryCodecRoundTrips) {
    struct Case {
        RtNat32 w, h, bits;
        RtEnum format;
    };
    // Takes in a single pixel, odd sides, 8 bits a pixel and 32 bits a pixel.
    for (const Case &c : {Case{1, 1, 24, 0}, Case{33, 17, 24, 0}, Case{20, 9, 8, 2}, Case{12, 5, 32, 0}}) {
        SCOPED_TRACE(c.w * 100 + c.bits);
        RtImage *m = RiImageCreate();
        m->width = c.w;
        m->height = c.h;
        m->bitsPerPixel = c.bits;
        m->format = c.format;
        ASSERT_EQ(RiImageAllocateData(m), 0u);
        // A gentle slope that does not wrap, so the loss stays small: in the 33 by 17 image the
        // last sample is at byte 98 of row 16, giving 100 + 24 + 16 = 140.
        for (RtNat32 i = 0; i < m->rowSize * c.h; ++i) m->data[i] = (RtNat8)(100 + (i % m->rowSize) / 4 + i / m->rowSize);
        void *buffer = nullptr;
        RtNat32 length = 0;
        ASSERT_EQ(RiJpegImageEncodeToMemory(m, &buffer, &length), 0u);
        ASSERT_NE(buffer, nullptr);
        ASSERT_GT(length, 100u);
        RtImage *r = RiImageCreate();
        r->width = c.w;
        r->height = c.h;
        r->bitsPerPixel = c.bits;
        r->format = c.format;
        ASSERT_EQ(RiJpegImageDecodeFromMemory(buffer, length, r), 0u); // allocates the pixels
        ASSERT_NE(r->data, nullptr);
        int worst = 0;
        const RtNat32 bpp = c.bits / 8;
        // The fourth byte of a 32-bit pixel is left out, because JPEG does not carry it.
        for (RtNat32 y = 0; y < c.h; ++y)
            for (RtNat32 x = 0; x < c.w; ++x)
                for (RtNat32 k = 0; k < std::min(bpp, 3u); ++k)
                    worst = std::max(worst, std::abs((int)r->data[y * r->rowSize + x * bpp + k] -
                                                     (int)m->data[y * m->rowSize + x * bpp + k]));
        EXPECT_LE(worst, 12);
        // The source holds 100 in this byte, so the 255 must have been set by the decoder.
        if (bpp == 4) { EXPECT_EQ(r->data[3], 255); }
        RiDeallocate(buffer);
        RiImageDestroy(r);
        RiImageDestroy(m);
    }
}

// Runs the decoder through damaged data and a target of the wrong size, then the encoder through
// images it cannot take. Statuses tell the cases apart: 2 from decoding, and from encoding
// RI_ERR_FAILURE or RI_ERR_BAD_ARG.
TEST_F(JpegFileTest, MemoryCodecRefusesBadData) {
    RtImage *m = makeImage(24, 16, smooth);
    void *buffer = nullptr;
    RtNat32 length = 0;
    ASSERT_EQ(RiJpegImageEncodeToMemory(m, &buffer, &length), 0u);
    const RtNat8 *bytes = (const RtNat8 *)buffer;
    RtImage *r = makeImage(24, 16, [](RtNat32, RtNat32) { return 0u; });
    RtImage *other = makeImage(23, 16, [](RtNat32, RtNat32) { return 0u; });
    capturedDiagnostics().clear();
    EXPECT_EQ(RiJpegImageDecodeFromMemory(bytes, length / 2, r), 2u); // cut short
    EXPECT_TRUE(sawDiagnostic(793));
    // Three bytes hold little more than the opening marker, and the junk after this lacks even
    // that.
    EXPECT_EQ(RiJpegImageDecodeFromMemory(bytes, 3, r), 2u);
    const RtNat8 junk[64] = {1, 2, 3};
    EXPECT_EQ(RiJpegImageDecodeFromMemory(junk, sizeof junk, r), 2u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiJpegImageDecodeFromMemory(bytes, length, other), 2u); // another size
    EXPECT_TRUE(sawDiagnostic(793));
    // The same target and data now succeed, so the earlier refusals left both usable.
    EXPECT_EQ(RiJpegImageDecodeFromMemory(bytes, length, r), 0u);
    RtImage *wide = RiImageCreate();
    wide->width = 70000;
    wide->height = 1;
    ASSERT_EQ(RiImageAllocateData(wide), 0u);
    // Starts as a non-null value so that the check for null proves the encoder cleared it on
    // failure. The length is passed again too, which is fine because its value is not needed after
    // the last decode.
    void *none = (void *)1;
    EXPECT_EQ(RiJpegImageEncodeToMemory(wide, &none, &length), RI_ERR_FAILURE);
    EXPECT_EQ(none, nullptr);
    // A fresh image has sides 0 and no pixels: the size answers first.
    RtImage *fresh = RiImageCreate();
    EXPECT_EQ(RiJpegImageEncodeToMemory(fresh, &none, &length), RI_ERR_FAILURE);
    fresh->width = fresh->height = 4; // a size but no pixels
    EXPECT_EQ(RiJpegImageEncodeToMemory(fresh, &none, &length), RI_ERR_BAD_ARG);
    RiImageDestroy(fresh);
    // Floating-point samples are refused even though the size is small and the pixels are
    // allocated.
    RtImage *floats = RiFloatImageCreate();
    floats->width = floats->height = 2;
    ASSERT_EQ(RiImageAllocateData(floats), 0u);
    EXPECT_EQ(RiJpegImageEncodeToMemory(floats, &none, &length), RI_ERR_FAILURE);
    RiImageDestroy(floats);
    RiImageDestroy(wide);
    RiImageDestroy(other);
    RiImageDestroy(r);
    RiImageDestroy(m);
    // Released last, since the bytes pointer used by the decodes above points into this buffer.
    RiDeallocate(buffer);
}

} // namespace
