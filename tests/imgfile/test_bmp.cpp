// The BMP file driver: the files it writes (exact bytes, and what outside
// readers make of them), and its reader on files that outside tools write
// and on hand-made files of every decoding path, sound or broken.
#include "imgfile/test_bmp_fixture.h"

namespace {

// Appends the low byte first, the byte order BMP files use. Bits above the low 16 are dropped,
// which put32 relies on when it passes its whole value for the first half.
void put16(Bytes &b, RtNat32 v) {
    b.push_back((RtNat8)v);
    b.push_back((RtNat8)(v >> 8));
}
// Low half first, so 54 becomes the bytes 0x36, 0, 0, 0.
void put32(Bytes &b, RtNat32 v) {
    put16(b, v);
    put16(b, v >> 16);
}
// The inverse of put32. It does no bounds check, so the caller must know that at + 3 lies inside
// the buffer. Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would
// not fit a signed int.
RtNat32 get32(const Bytes &b, size_t at) {
    return (RtNat32)b[at] | (RtNat32)b[at + 1] << 8 | (RtNat32)b[at + 2] << 16 | (RtNat32)b[at + 3] << 24;
}

// A BMP file with the 40-byte information header (or the 12-byte one), the
// palette (BGR0 entries, BGR in the short form) or masks, then data.
struct BmpLayout {
    // A negative height marks rows stored top-down; makeBmp writes it in two's complement, so -2
    // is stored as 0xFFFFFFFE.
    RtInt32 width = 2, height = 2;
    // compression and colours reach the file only with the long header, since the 12-byte form has
    // no field for them.
    RtNat32 bits = 8, compression = 0, colours = 0, infoSize = 40;
    std::vector<Bytes> palette; // RGB entries
    std::vector<RtNat32> masks;
    // Stored exactly as given: the caller supplies the padding of each row to four bytes and any
    // run-length codes.
    Bytes data;
    RtNat32 offset = 0; // 0: right after the palette or masks
};

// Writes the fields as told without checking that they agree, so the same builder serves sound and
// broken files. The header and palette are built before the file header because the data offset
// depends on their sizes: a 40-byte header, two palette entries and 8 data bytes give offset 14 +
// 40 + 8 = 62 and a file size of 70.
Bytes makeBmp(const BmpLayout &s) {
    Bytes info;
    put32(info, s.infoSize);
    // Only 12 selects the short layout. With other values the full 40 bytes of fields are written,
    // whatever size was stated.
    if (s.infoSize == 12) {
        put16(info, (RtNat32)s.width);
        put16(info, (RtNat32)s.height);
        put16(info, 1);
        put16(info, s.bits);
    } else {
        put32(info, (RtNat32)s.width);
        put32(info, (RtNat32)s.height);
        put16(info, 1);
        put16(info, s.bits);
        put32(info, s.compression);
        put32(info, (RtNat32)s.data.size());
        put32(info, 0);
        put32(info, 0);
        put32(info, s.colours);
        put32(info, 0);
    }
    Bytes extra;
    // Entries are held as RGB and turned round here to the file's BGR order. The long header's
    // entries take a fourth, zero byte.
    for (auto &e : s.palette) {
        extra.insert(extra.end(), {e[2], e[1], e[0]});
        if (s.infoSize != 12) extra.push_back(0);
    }
    for (RtNat32 m : s.masks) put32(extra, m);
    const RtNat32 offset = s.offset ? s.offset : (RtNat32)(14 + info.size() + extra.size());
    Bytes f{'B', 'M'};
    put32(f, (RtNat32)(offset + s.data.size()));
    put32(f, 0);
    put32(f, offset);
    f.insert(f.end(), info.begin(), info.end());
    f.insert(f.end(), extra.begin(), extra.end());
    // Zeros fill the gap when the layout asks for an offset beyond the headers, so that the data
    // really starts there.
    if (f.size() < offset) f.resize(offset, 0);
    f.insert(f.end(), s.data.begin(), s.data.end());
    return f;
}

const Bytes RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, WHITE{255, 255, 255};

// The short header's palette: all 256 entries (RED, GREEN, BLUE, then black).
std::vector<Bytes> fullPalette() {
    // The short header cannot state a colour count, so an 8-bit file needs the full 256 entries;
    // with fewer, the data would start where palette entries are expected.
    std::vector<Bytes> p{RED, GREEN, BLUE};
    p.resize(256, Bytes{0, 0, 0});
    return p;
}

// Pixels are listed row by row from the top, whichever way the file stores them. The count is not
// checked against w * h.
Picture picture(int w, int h, std::initializer_list<Bytes> pixels) {
    Picture p{w, h, {}};
    for (auto &px : pixels) p.rgb.insert(p.rgb.end(), px.begin(), px.end());
    return p;
}

class BmpTest : public ImageFileTest {};

TEST_F(BmpTest, WritesPaddedBottomUpRowsThatOutsideReadersDecodeExactly) {
    std::mt19937 random(testSeed());
    // The widths cover different paddings: 1 pixel is 3 bytes plus 1, 4 pixels are 12 bytes plus
    // none, and 7 pixels are 21 bytes plus 3.
    for (int width : {1, 4, 7}) {
        SCOPED_TRACE(width);
        Picture p = randomPicture(width, 3, random);
        std::string file = path("w" + std::to_string(width) + ".bmp");
        ASSERT_EQ(write(bmp, file, p), 0u);
        Bytes b = readFile(file);
        // Rounds the row up to a multiple of four: for width 7, (21 + 3) & ~3 = 24.
        const size_t rowSize = ((size_t)width * 3 + 3) & ~(size_t)3;
        // An assertion that stops the test, because the fixed offsets read below are only in range
        // when the size is right.
        ASSERT_EQ(b.size(), 54 + rowSize * 3);
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(get32(b, 2), b.size());
        EXPECT_EQ(get32(b, 10), 54u);
        EXPECT_EQ(get32(b, 14), 40u);
        EXPECT_EQ(get32(b, 18), (RtNat32)width);
        // The height is stored positive, which marks the rows as running bottom-up; the row loop
        // below depends on that.
        EXPECT_EQ(get32(b, 22), 3u);
        EXPECT_EQ(b[28], 24);
        // The remaining header fields, from the compression on, are expected to be zero. That
        // includes the image data size, which an uncompressed file may leave unset.
        for (size_t i = 30; i < 54; ++i) EXPECT_EQ(b[i], 0) << i;
        for (int stored = 0; stored < 3; ++stored) {
            const RtNat8 *row = &b[54 + stored * rowSize];
            const RtNat8 *px = &p.rgb[(size_t)(2 - stored) * width * 3]; // bottom row first
            for (int x = 0; x < width; ++x) {
                // The file holds blue, green, red while the picture holds red, green, blue, so the
                // outer two bytes swap.
                EXPECT_EQ(row[3 * x], px[3 * x + 2]);
                EXPECT_EQ(row[3 * x + 1], px[3 * x + 1]);
                EXPECT_EQ(row[3 * x + 2], px[3 * x]);
            }
            for (size_t k = (size_t)width * 3; k < rowSize; ++k) EXPECT_EQ(row[k], 0);
        }
        EXPECT_EQ(read(file), p);
        if (haveTool("convert")) {
            EXPECT_EQ(magickPicture(file), p);
        }
        if (haveTool("bmptopnm")) {
            EXPECT_EQ(toolPicture("bmptopnm '" + file + "'"), p);
        }
    }
}

TEST_F(BmpTest, RowsInAnyOrderMakeTheSameFile) {
    std::mt19937 random(testSeed());
    Picture p = randomPicture(5, 4, random);
    ASSERT_EQ(write(bmp, path("a.bmp"), p), 0u);
    // Row 0 is sent twice and the rest out of order. The files can only match if a row is placed
    // by its number and not appended as it arrives.
    ASSERT_EQ(write(bmp, path("b.bmp"), p, {3, 0, 2, 1, 0}), 0u);
    EXPECT_EQ(readFile(path("a.bmp")), readFile(path("b.bmp")));
}

TEST_F(BmpTest, RowsNeverSentLeaveACompleteFileOfBlackRows) {
    std::mt19937 random(testSeed());
    Picture p = randomPicture(3, 4, random);
    ASSERT_EQ(write(bmp, path("rows.bmp"), p, {1}), 0u);
    Bytes b = readFile(path("rows.bmp"));
    // Three pixels take 9 bytes, padded to 12, and all four rows count although one was sent: 54 +
    // 48 = 102 bytes.
    EXPECT_EQ(b.size(), 54u + 12 * 4);
    Picture back = read(path("rows.bmp"));
    Picture expect{3, 4, Bytes(36, 0)};
    // Row 1 of the unpadded picture occupies bytes 9 to 17; the other 27 bytes stay zero, which is
    // black.
    std::copy(p.rgb.begin() + 9, p.rgb.begin() + 18, expect.rgb.begin() + 9);
    EXPECT_EQ(back, expect);
}

TEST_F(BmpTest, WritingWithoutFileOrWindowWritesNothing) {
    setFile(bmp, nullptr);
    EXPECT_EQ(RiDriverImageBegin(bmp, 0, 3, 0, 3), RI_ERR_FAILURE);
    const RtNat8 row[12] = {};
    EXPECT_EQ(RiDriverScanRGBNat8(bmp, 0, row), RI_ERR_FAILURE);
    FILE *f = fopen(path("empty.bmp").c_str(), "wb");
    setFile(bmp, f);
    // A window whose right edge is left of its left edge is empty, and the one on the next line is
    // 2^31 pixels each way, more than a signed 32-bit size holds. Both answer RI_NOTHING, not an
    // error.
    EXPECT_EQ(RiDriverImageBegin(bmp, 4, 3, 0, 3), RI_NOTHING);
    EXPECT_EQ(RiDriverImageBegin(bmp, 0, 0x7FFFFFFF, 0, 0x7FFFFFFF), RI_NOTHING);
    // The driver lets go of the file before it is closed, so it is not left with a dangling
    // pointer. Closing also flushes, so the emptiness check below sees anything that was written.
    setFile(bmp, nullptr);
    fclose(f);
    EXPECT_TRUE(readFile(path("empty.bmp")).empty());
}

TEST_F(BmpTest, AFailedWriteIsReportedAsAFailure) {
    // Writes into a full device fail when the file is flushed at the end.
    FILE *f = fopen("/dev/full", "wb");
    if (!f) GTEST_SKIP() << "no /dev/full";
    std::mt19937 random(testSeed());
    // A 4 by 4 picture makes only 54 + 48 = 102 bytes, little enough to wait in the stdio buffer,
    // so the error shows up at the flush.
    RtStatus status = writeTo(bmp, f, randomPicture(4, 4, random));
    fclose(f);
    EXPECT_TRUE(RI_STATUS_FAILED(status));
    EXPECT_TRUE(reported(827));
    // And into a file opened for reading, at once.
    writeFile(path("ro.bmp"), Bytes(10, 0));
    f = fopen(path("ro.bmp").c_str(), "rb");
    setFile(bmp, f);
    RiDriverDisplayBegin(bmp);
    EXPECT_EQ(RiDriverImageBegin(bmp, 0, 1, 0, 1), RI_ERR_FAILURE);
    // Called even though the begin failed, with its status ignored; only the begin's answer is
    // under test.
    RiDriverImageEnd(bmp);
    setFile(bmp, nullptr);
    fclose(f);
}

TEST_F(BmpTest, ControlsAndCapability) {
    RtData v{};
    ASSERT_EQ(bmp->getControl(RI_CONTROL_DRIVER_FILE_SUFFIX, &v), 0u);
    EXPECT_STREQ(v.u.str, ".bmp");
    ASSERT_EQ(bmp->getControl(RI_CONTROL_DRIVER_CAPABILITY, &v), 0u);
    EXPECT_EQ(v.type, RI_TYPE_BITFIELD);
    EXPECT_EQ(v.u.n32, 0x310u);
    // A control the driver does not handle answers RI_NOTHING, whether read or set, whereas the
    // refused function request below is an error.
    EXPECT_EQ(bmp->getControl(RI_CONTROL_DRIVER_GAMMA, &v), RI_NOTHING);
    EXPECT_EQ(bmp->setControl(RI_CONTROL_DRIVER_COMPRESSION, &v), RI_NOTHING);
    RtFunc f = nullptr;
    EXPECT_EQ(bmp->getFunction(1, RI_DRIVER_SCAN_RGB_NAT8, &f), RI_ERR_BAD_ARG);
}

// Files that ImageMagick writes read back as ImageMagick decodes them.
TEST_F(BmpTest, ReadsWhatImageMagickWrites) {
    if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    std::mt19937 random(testSeed());
    writeFile(path("few.ppm"), {});
    struct Case {
        const char *name;
        // Passed to randomPicture to limit the colours: 5 fit a 4-bit palette's 16 entries, and 60
        // fit an 8-bit palette's 256.
        int colours;
        // Ends with the output format's prefix and colon, because the quoted file name is joined
        // straight onto it in the command.
        const char *options;
    } cases[] = {
        {"palette4", 5, "-type palette BMP3:"},
        {"palette8", 60, "-type palette BMP3:"},
        {"rle8", 60, "-type palette -compress RLE BMP3:"},
        {"rgb565", 0, "-define bmp:subtype=RGB565 BMP:"},
        {"rgb555", 0, "-define bmp:subtype=RGB555 BMP:"},
        {"argb32", 0, "-alpha on -define bmp:subtype=ARGB32 BMP:"},
        {"rgb24", 0, "BMP3:"},
        {"rgb24v5", 0, "BMP:"},
        {"short header", 0, "BMP2:"},
        {"short header palette8", 60, "-type palette BMP2:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Picture p = randomPicture(7, 5, random, c.colours);
        Bytes ppm;
        // A binary PPM header: the size and the largest sample value, followed directly by raw RGB
        // bytes from the top row. Its 7 and 5 must match the picture made above.
        std::string head = "P6\n7 5\n255\n";
        ppm.insert(ppm.end(), head.begin(), head.end());
        ppm.insert(ppm.end(), p.rgb.begin(), p.rgb.end());
        writeFile(path("src.ppm"), ppm);
        std::string file = path(std::string(c.name) + ".bmp");
        // The quotes are needed because case names such as "short header" put spaces in the file
        // name.
        std::string command = "convert '" + path("src.ppm") + "' " + c.options + "'" + file + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        // The expectation is decoded from the BMP and not taken from the source picture, since
        // forms such as RGB565 lose colour bits on the way.
        Picture expect = magickPicture(file);
        // Without this check, an outside decode that gave an empty picture could match a failed
        // read, whose width is 0.
        ASSERT_EQ(expect.width, 7);
        EXPECT_EQ(read(file), expect);
    }
}

TEST_F(BmpTest, DecodesEveryDepthAndRunLengthForm) {
    struct Case {
        const char *name;
        BmpLayout layout;
        // Given top row first, so for bottom-up data it starts with the last row stored. In the
        // RLE8 case the first row stored is 2, 1 (two GREEN), then 0, 3, 0, 1, 2 (RED, GREEN,
        // BLUE), and ends up as the lower row. In the 5-5-5 case 0x7FFF has all three fields at
        // 31, which widen to 255.
        Picture expect;
    } cases[] = {
        {"4-bit rows, high nibble first",
         {.width = 3, .height = 2, .bits = 4, .colours = 3, .palette = {RED, GREEN, BLUE}, .data = {0x01, 0x20, 0, 0, 0x22, 0x10, 0, 0}},
         picture(3, 2, {BLUE, BLUE, GREEN, RED, GREEN, BLUE})},
        {"8-bit rows with the short header's three-byte palette",
         {.width = 2, .height = 1, .bits = 8, .infoSize = 12, .palette = fullPalette(), .data = {2, 1, 0, 0}},
         picture(2, 1, {BLUE, GREEN})},
        {"16-bit 5-5-5 rows widen to full intensity",
         {.width = 2, .height = 1, .bits = 16, .data = {0xFF, 0x7F, 0x00, 0x7C}},
         picture(2, 1, {WHITE, RED})},
        {"32-bit rows drop the fourth byte",
         {.width = 1, .height = 1, .bits = 32, .data = {1, 2, 3, 4}},
         picture(1, 1, {{3, 2, 1}})},
        {"top-down rows",
         {.width = 1, .height = -2, .bits = 24, .data = {0, 0, 255, 0, 0, 255, 0, 0}},
         picture(1, 2, {RED, GREEN})},
        {"5-6-5 masks",
         {.width = 2, .height = 1, .bits = 16, .compression = 3, .masks = {0xF800, 0x7E0, 0x1F}, .data = {0xE0, 0x07, 0x1F, 0x00}},
         picture(2, 1, {GREEN, BLUE})},
        {"8-8-8 masks",
         {.width = 1, .height = 1, .bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}, .data = {1, 2, 3, 0}},
         picture(1, 1, {{3, 2, 1}})},
        // RLE8: a run of 2, an absolute run of 3 and its padding byte, end of
        // line; then a run of 5 clipped to the row, end of line, end of bitmap.
        {"RLE8",
         {.width = 5, .height = 2, .bits = 8, .compression = 1, .colours = 3, .palette = {RED, GREEN, BLUE},
          .data = {2, 1, 0, 3, 0, 1, 2, 0, 0, 0, 7, 2, 0, 0, 0, 1}},
         picture(5, 2, {BLUE, BLUE, BLUE, BLUE, BLUE, GREEN, GREEN, RED, GREEN, BLUE})},
        // RLE4: an absolute run of 3 (two bytes, no padding), an encoded run of
        // 2 alternating nibbles; an absolute run of 5 (three bytes and padding).
        {"RLE4",
         {.width = 5, .height = 2, .bits = 4, .compression = 2, .colours = 3, .palette = {RED, GREEN, BLUE},
          .data = {0, 3, 0x01, 0x20, 2, 0x12, 0, 0, 0, 5, 0x22, 0x21, 0x10, 0, 0, 0, 0, 1}},
         picture(5, 2, {BLUE, BLUE, BLUE, GREEN, GREEN, RED, GREEN, BLUE, GREEN, BLUE})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("case.bmp"), makeBmp(c.layout));
        EXPECT_EQ(read(path("case.bmp")), c.expect);
    }
}

// Broken, lying and unsupported files answer a failure with a diagnostic,
// and the driver module reads nothing.
TEST_F(BmpTest, RefusesBrokenFiles) {
    // The base for the cases that patch or cut finished bytes. Its file is 70 bytes long: data
    // from offset 62, in two rows of 2 indices and 2 padding bytes.
    const BmpLayout good{.width = 2, .height = 2, .bits = 8, .palette = {RED, GREEN}, .data = {0, 1, 0, 0, 1, 0, 0, 0}};
    struct Case {
        const char *name;
        Bytes file;
        // The specific diagnostic expected for this fault; 518 is expected besides it in every
        // case. The patched cases edit header fields directly: bytes 10 and 11 set the data offset
        // to 0x1388, or 5000, far past the 70 bytes, and bytes 14 to 17 are the header size.
        RtInt32 diagnostic;
    } cases[] = {
        {"short last row", [&] { Bytes b = makeBmp(good); b.resize(b.size() - 3); return b; }(), 502},
        {"one bit per pixel", makeBmp({.width = 8, .height = 1, .bits = 1, .palette = {RED, GREEN}, .data = {0, 0, 0, 0}}), 506},
        {"unknown depth", makeBmp({.width = 1, .height = 1, .bits = 7, .data = {0, 0, 0, 0}}), 506},
        {"unknown compression", makeBmp({.width = 1, .height = 1, .bits = 24, .compression = 9, .data = {0, 0, 0, 0}}), 507},
        {"RLE delta", makeBmp({.width = 2, .height = 1, .bits = 8, .compression = 1, .colours = 1, .palette = {RED}, .data = {0, 2, 1, 1, 0, 1}}), 505},
        {"RLE without end", makeBmp({.width = 2, .height = 2, .bits = 8, .compression = 1, .colours = 1, .palette = {RED}, .data = {2, 0, 0, 0}}), 502},
        {"index beyond the colours used", makeBmp({.width = 2, .height = 1, .bits = 8, .colours = 2, .palette = {RED, GREEN}, .data = {0, 5, 0, 0}}), 3802},
        {"RLE index beyond the palette", makeBmp({.width = 2, .height = 1, .bits = 4, .compression = 1, .colours = 2, .palette = {RED, GREEN}, .data = {2, 0x30, 0, 1}}), 3802},
        {"huge dimensions", makeBmp({.width = 30000, .height = 30000, .bits = 24, .data = {0, 0, 0, 0}}), 502},
        {"huge run-length dimensions", makeBmp({.width = 60000, .height = 60000, .bits = 8, .compression = 1, .palette = {RED}, .data = {0, 1}}), 3801},
        {"zero width", makeBmp({.width = 0, .height = 1, .bits = 24, .data = {0, 0, 0, 0}}), 3801},
        {"offset past the end", [&] { Bytes b = makeBmp(good); b[10] = 0x88; b[11] = 0x13; return b; }(), 502},
        {"header size below 40", [&] { Bytes b = makeBmp(good); b[14] = 20; return b; }(), 502},
        {"header size past the end", [&] { Bytes b = makeBmp(good); b[17] = 0x7F; return b; }(), 502},
        {"masks of an unknown layout", makeBmp({.width = 1, .height = 1, .bits = 16, .compression = 3, .masks = {0xF800, 0x3F0, 0x1F}, .data = {0, 0, 0, 0}}), 518},
        {"not a bitmap", Bytes{'X', 'M', 0, 0, 0, 0}, 518},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Diagnostics accumulate, so without this an earlier case's 518 would satisfy the checks
        // of a later one.
        capturedDiagnostics().clear();
        writeFile(path("bad.bmp"), c.file);
        Picture p = read(path("bad.bmp"));
        EXPECT_EQ(p.width, 0);
        EXPECT_TRUE(reported(c.diagnostic));
        EXPECT_TRUE(reported(518));
    }
}

TEST_F(BmpTest, EveryTruncationOfAFileFailsCleanly) {
    std::mt19937 random(testSeed());
    Picture p = randomPicture(3, 3, random);
    ASSERT_EQ(write(bmp, path("full.bmp"), p), 0u);
    Bytes b = readFile(path("full.bmp"));
    const Bytes rle = makeBmp({.width = 5, .height = 2, .bits = 8, .compression = 1, .colours = 3, .palette = {RED, GREEN, BLUE},
                               .data = {2, 1, 0, 3, 0, 1, 2, 0, 0, 0, 7, 2, 0, 0, 0, 1}});
    // Pointers avoid copying and let the loop tell the two files apart by address. The cast gives
    // both list elements one type, which the braced list needs.
    for (const Bytes *each : {(const Bytes *)&b, &rle}) {
        const Bytes &whole = *each;
        // The run-length file is whole once its last row has ended: only its
        // end-of-bitmap pair may go.
        const size_t needed = each == &rle ? whole.size() - 2 : whole.size();
        // Starts from the empty file. For the plain bitmap, the longest cut lacks just the last
        // padding byte and must still fail; for the run-length file of 82 bytes it is 79, which
        // splits the last end-of-line pair.
        for (size_t n = 0; n < needed; ++n) {
            SCOPED_TRACE(n);
            writeFile(path("cut.bmp"), Bytes(whole.begin(), whole.begin() + (long)n));
            EXPECT_EQ(read(path("cut.bmp")).width, 0);
        }
    }
}

} // namespace

namespace {

// Both modules answer their id and name; only the BMP module has an update
// handler (it binds its query function's name for the bytecode machine).
TEST(BmpTgaModules, AnswerTheirQueries) {
    struct Case {
        // The entry points are called directly, with no fixture and no module installed, so these
        // queries must work without a running kernel.
        RtModuleEntry entry;
        RtNat32 id;
        const char *name;
        bool update;
    } cases[] = {{RiEntryDriverBmp, 38, "ridrvbmp", true}, {RiEntryDriverTga, 39, "ridrvtga", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtData a{};
        EXPECT_EQ(c.entry(RI_QUERY_MODULE_ID, &a), 0u);
        EXPECT_EQ(a.u.n32, c.id);
        EXPECT_EQ(c.entry(RI_QUERY_NAME, &a), 0u);
        EXPECT_STREQ(a.u.str, c.name);
        EXPECT_EQ(c.entry(RI_QUERY_INTERFACE_VERSION, &a), 0u);
        EXPECT_EQ(a.u.i32, 8);
        EXPECT_EQ(c.entry(RI_QUERY_UPDATE, &a), 0u);
        // A module without an update handler still answers status 0 and shows the absence only
        // through the null type, so a caller has to look at the type as well as the status.
        EXPECT_EQ(a.type, c.update ? RI_TYPE_FUNC : RI_TYPE_NULL);
        EXPECT_EQ(c.entry(RI_QUERY_CALLBACK, &a), 0u);
        EXPECT_EQ(a.type, RI_TYPE_FUNC);
        // An unknown query number is treated the same way: success with a null type, replacing the
        // function type left by the query before.
        EXPECT_EQ(c.entry(99, &a), 0u);
        EXPECT_EQ(a.type, RI_TYPE_NULL);
    }
}

} // namespace
