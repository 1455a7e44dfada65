// The TGA file driver: the files it writes (header, packets, extension area
// and footer, and what outside readers make of them), and its reader on
// files that outside tools write and on hand-made files, sound or broken.
#include "imgfile/test_bmp_fixture.h"

namespace {

// Appends the low byte first, the byte order of TGA's two-byte fields. Bits above the 16th are
// dropped, so a larger value is written cut off without any notice.
void put16(Bytes &b, RtNat32 v) {
    b.push_back((RtNat8)v);
    b.push_back((RtNat8)(v >> 8));
}
// These read back low byte first: 0x25 0x00 gives 37. Neither checks bounds, so the two or four
// bytes from the offset on must lie inside the vector.
RtNat32 get16(const Bytes &b, size_t at) { return (RtNat32)b[at] | (RtNat32)b[at + 1] << 8; }
RtNat32 get32(const Bytes &b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

// The defaults describe a one-pixel, uncompressed 24-bit image with no colour map, so a case names
// just what differs. Designated initialisers must follow the order of declaration, so moving a
// member breaks the cases that use it.
struct TgaLayout {
    RtNat32 imageType = 2, mapType = 0, mapFirst = 0, mapLength = 0, mapBits = 0;
    RtNat32 width = 1, height = 1, depth = 24, descriptor = 0;
    Bytes id, map, data;
};

// Builds the 18-byte header followed by id, colour map and pixel data. Only the id length is taken
// from its vector; map length, width and height are written as given, which lets a case claim
// sizes its data does not hold.
Bytes makeTga(const TgaLayout &s) {
    Bytes f{(RtNat8)s.id.size(), (RtNat8)s.mapType, (RtNat8)s.imageType};
    put16(f, s.mapFirst);
    put16(f, s.mapLength);
    f.push_back((RtNat8)s.mapBits);
    // The two zero words are the image's x and y origin; they keep width at offset 12 and height
    // at offset 14.
    put16(f, 0);
    put16(f, 0);
    put16(f, s.width);
    put16(f, s.height);
    f.push_back((RtNat8)s.depth);
    f.push_back((RtNat8)s.descriptor);
    for (const Bytes *chunk : {&s.id, &s.map, &s.data}) f.insert(f.end(), chunk->begin(), chunk->end());
    return f;
}

// These are in RGB order, as pictures hold their pixels; 24-bit TGA data stores the same pixels as
// blue, green, red.
const Bytes RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255};

// Joins the pixels row by row from the top. The number of pixels is not compared with w * h, so
// the caller must pass exactly that many.
Picture picture(int w, int h, std::initializer_list<Bytes> pixels) {
    Picture p{w, h, {}};
    for (auto &px : pixels) p.rgb.insert(p.rgb.end(), px.begin(), px.end());
    return p;
}

class TgaTest : public ImageFileTest {
protected:
    // The ASSERT returns from this helper only: if it fails, the test is marked as failed but its
    // body goes on.
    void setCompression(RtNat32 on) {
        RtData v = makeNat32(on, RI_TYPE_ENUM);
        ASSERT_EQ(tga->setControl(RI_CONTROL_DRIVER_COMPRESSION, &v), 0u);
    }
    // Restores the USER variable at the end of the test.
    struct User {
        std::string saved;
        // Tells an unset variable from one set to an empty text, so that the destructor can remove
        // it again instead of leaving it empty.
        bool had;
        User() : had(getenv("USER") != nullptr) {
            if (had) saved = getenv("USER");
        }
        // Being a destructor, this also runs when a failed ASSERT leaves the test early, so later
        // tests in the process don't inherit a changed USER.
        ~User() {
            if (had)
                setenv("USER", saved.c_str(), 1);
            else
                unsetenv("USER");
        }
    };
};

TEST_F(TgaTest, WritesFilesThatOutsideReadersDecodeExactly) {
    std::mt19937 random(testSeed());
    for (RtNat32 compression : {0u, 1u}) {
        SCOPED_TRACE(compression);
        setCompression(compression);
        // Few colours give runs as well as raw packets.
        Picture p = randomPicture(37, 9, random, compression ? 3 : 0);
        std::string file = path("out" + std::to_string(compression) + ".tga");
        ASSERT_EQ(write(tga, file, p), 0u);
        Bytes b = readFile(file);
        // 18 bytes of header, 495 of extension area and 26 of footer surround the pixels. The
        // check comes first because the offsets below are indexed without bounds checks.
        ASSERT_GT(b.size(), 18u + 495 + 26);
        // Image type 10 is run-length true colour and 2 is plain true colour. Descriptor 0x20,
        // checked below, means that the top row comes first.
        EXPECT_EQ(b[2], compression ? 10 : 2);
        EXPECT_EQ(get16(b, 12), 37u);
        EXPECT_EQ(get16(b, 14), 9u);
        EXPECT_EQ(b[16], 24);
        EXPECT_EQ(b[17], 0x20);
        if (!compression) {
            // Rows carry no padding: 18 + 999 + 495 + 26 = 1538 bytes.
            EXPECT_EQ(b.size(), 18u + 37 * 9 * 3 + 495 + 26);
        }
        const size_t footer = b.size() - 26;
        // The 18 bytes compared are the 17 characters of the signature and its closing zero byte.
        EXPECT_EQ(memcmp(&b[footer + 8], "TRUEVISION-XFILE.", 18), 0);
        // The footer opens with the file offset of the extension area, which must lie directly
        // before the footer.
        const size_t area = get32(b, footer);
        EXPECT_EQ(area, footer - 495);
        EXPECT_EQ(get16(b, area), 495u);
        EXPECT_STREQ((const char *)&b[area + 426], "ridrvtga");
        EXPECT_EQ(get16(b, area + 467), 4889u);
        EXPECT_EQ(read(file), p);
        if (haveTool("convert")) {
            EXPECT_EQ(magickPicture(file), p);
        }
        if (haveTool("tgatoppm")) {
            EXPECT_EQ(toolPicture("tgatoppm '" + file + "'"), p);
        }
    }
}

TEST_F(TgaTest, RunLengthPacketsStayWithinRowsAndHoldAtMost128Pixels) {
    std::mt19937 random(testSeed());
    // A packet header with its high bit set is a run, otherwise raw pixels follow; the low seven
    // bits hold the count less one. So 127 and 71 are raw packets of 128 and 72 pixels, together
    // 200, and 0x81, 0, 0x82 are a run of two, one raw pixel and a run of three. The test relies
    // on compression being on already, as it does not set it.
    struct Case {
        const char *name;
        Picture p;
        std::vector<int> headers; // packet header bytes of the one row
    } cases[] = {
        {"200 distinct", randomPicture(200, 1, random), {127, 71}},
        {"300 equal", Picture{300, 1, Bytes(900, 7)}, {0x80 | 127, 0x80 | 127, 0x80 | 43}},
        {"P P Q R R R", picture(6, 1, {RED, RED, GREEN, BLUE, BLUE, BLUE}), {0x81, 0, 0x82}},
        {"one pixel", picture(1, 1, {RED}), {0}},
    };
    // Distinct pixels: no two neighbours equal.
    for (int i = 1; i < 200; ++i)
        if (!memcmp(&cases[0].p.rgb[3 * i], &cases[0].p.rgb[3 * i - 3], 3)) cases[0].p.rgb[3 * i] ^= 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(write(tga, path("rle.tga"), c.p), 0u);
        Bytes b = readFile(path("rle.tga"));
        // The first packet follows the header directly only while the id field is empty, that is,
        // with no title set.
        size_t at = 18;
        for (int header : c.headers) {
            // Has to stop the test on a mismatch, since the next offset is computed from this
            // header. A run is followed by one pixel of 3 bytes; a raw packet with header 127 by
            // 128 pixels, 384 bytes.
            ASSERT_EQ(b[at], header);
            at += 1 + (header & 0x80 ? 3 : 3 * (size_t)(header + 1));
        }
        // Ending exactly at the extension area shows that no packet follows the expected ones.
        EXPECT_EQ(at, b.size() - 495 - 26);
        EXPECT_EQ(read(path("rle.tga")), c.p);
    }
}

TEST_F(TgaTest, MissingRowsMendTheHeight) {
    std::mt19937 random(testSeed());
    Picture p = randomPicture(4, 8, random);
    // Sends only rows 0 to 4 of the eight announced. The header must then say 5, and diagnostic
    // 551 must carry both numbers, rows received first.
    ASSERT_EQ(write(tga, path("five.tga"), p, {0, 1, 2, 3, 4}), 0u);
    Bytes b = readFile(path("five.tga"));
    EXPECT_EQ(get16(b, 14), 5u);
    EXPECT_EQ(b[2], 10);
    ASSERT_TRUE(reported(551));
    for (auto &d : capturedDiagnostics())
        if (d.number == 551) {
            EXPECT_EQ(d.args[0].u.i32, 5);
            EXPECT_EQ(d.args[1].u.i32, 8);
        }
    Picture five{4, 5, Bytes(p.rgb.begin(), p.rgb.begin() + 4 * 5 * 3)};
    EXPECT_EQ(read(path("five.tga")), five);

    // Clears the first half's 551, which would otherwise satisfy the check for the image without
    // rows.
    capturedDiagnostics().clear();
    FILE *f = fopen(path("none.tga").c_str(), "wb");
    setFile(tga, f);
    // Announces a window of 4 by 8 pixels and ends it without a single row. The file then has
    // image type 0, which stands for no image data, and height 0.
    ASSERT_EQ(RiDriverImageBegin(tga, 0, 3, 0, 7), 0u);
    ASSERT_EQ(RiDriverImageEnd(tga), 0u);
    setFile(tga, nullptr);
    fclose(f);
    EXPECT_TRUE(reported(551));
    b = readFile(path("none.tga"));
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(get16(b, 14), 0u);
    EXPECT_EQ(read(path("none.tga")).width, 0); // holds no image
}

TEST_F(TgaTest, LongTitleAndUserAreCutToTheirFields) {
    // Must be constructed before setenv below, because it saves the value it finds at that moment.
    User keep;
    std::string title(300, 't');
    RtData v = makeString(title.c_str());
    RiControlSet(RI_CONTROL_DRIVER_TITLE, &v);
    std::string user(60, 'u');
    setenv("USER", user.c_str(), 1);
    Picture p = picture(1, 1, {RED});
    ASSERT_EQ(write(tga, path("t.tga"), p), 0u);
    Bytes b = readFile(path("t.tga"));
    // The title is stored as the id field, whose length is a single byte, hence the cut from 300
    // to 255 characters. The text starts right after the 18-byte header.
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(std::string(b.begin() + 18, b.begin() + 18 + 255), title.substr(0, 255));
    const size_t area = get32(b, b.size() - 26);
    // The user name has 41 bytes from offset 2 of the extension area: 40 characters and a zero
    // byte, which is the one checked at offset 42.
    EXPECT_EQ(std::string((const char *)&b[area + 2]), user.substr(0, 40));
    EXPECT_EQ(b[area + 42], 0);
    EXPECT_EQ(read(path("t.tga")), p);

    // A null title gives an empty id field, while a missing USER is replaced by the text
    // "Unknown". This also takes the long title out of the control again.
    v = makeString(nullptr);
    RiControlSet(RI_CONTROL_DRIVER_TITLE, &v);
    unsetenv("USER");
    ASSERT_EQ(write(tga, path("u.tga"), p), 0u);
    b = readFile(path("u.tga"));
    EXPECT_EQ(b[0], 0);
    EXPECT_STREQ((const char *)&b[get32(b, b.size() - 26) + 2], "Unknown");
}

TEST_F(TgaTest, RefusesWindowsTheHeaderCannotHoldAndWritesNothingWithoutFile) {
    setFile(tga, nullptr);
    EXPECT_EQ(RiDriverImageBegin(tga, 0, 3, 0, 3), RI_ERR_FAILURE);
    EXPECT_EQ(RiDriverImageEnd(tga), RI_ERR_FAILURE);
    FILE *f = fopen(path("big.tga").c_str(), "wb");
    setFile(tga, f);
    // Columns 0 to 65535 are 65536 pixels, one more than a 16-bit width can hold. The window after
    // it ends at row 4 before it starts at row 5 and so has no rows.
    EXPECT_EQ(RiDriverImageBegin(tga, 0, 65535, 0, 3), RI_NOTHING);
    EXPECT_EQ(RiDriverImageBegin(tga, 0, 3, 5, 4), RI_NOTHING);
    setFile(tga, nullptr);
    fclose(f);
    // A refused begin must not have put even a header into the file.
    EXPECT_TRUE(readFile(path("big.tga")).empty());
    // Compression takes 0 or 1. The value 2 is refused, and reading the control back shows that
    // the setting in force, 1, was kept.
    RtData v = makeNat32(2, RI_TYPE_ENUM);
    EXPECT_EQ(tga->setControl(RI_CONTROL_DRIVER_COMPRESSION, &v), RI_NOTHING);
    ASSERT_EQ(tga->getControl(RI_CONTROL_DRIVER_COMPRESSION, &v), 0u);
    EXPECT_EQ(v.u.n32, 1u);
}

TEST_F(TgaTest, AFailedWriteIsReportedAsAFailure) {
    // This device opens normally but fails writes with "no space left". So small a picture usually
    // stays in the stdio buffer, so the error may appear only on a flush, and it has to be in the
    // status before fclose.
    FILE *f = fopen("/dev/full", "wb");
    if (!f) GTEST_SKIP() << "no /dev/full";
    std::mt19937 random(testSeed());
    RtStatus status = writeTo(tga, f, randomPicture(4, 4, random));
    fclose(f);
    EXPECT_TRUE(RI_STATUS_FAILED(status));
    EXPECT_TRUE(reported(827));
}

TEST_F(TgaTest, ReadsWhatImageMagickWritesFromEitherOrigin) {
    if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    std::mt19937 random(testSeed());
    // Four colours on 30 pixels make equal neighbours likely, so the RLE variants contain runs.
    Picture p = randomPicture(6, 5, random, 4);
    Bytes ppm;
    std::string head = "P6\n6 5\n255\n";
    ppm.insert(ppm.end(), head.begin(), head.end());
    ppm.insert(ppm.end(), p.rgb.begin(), p.rgb.end());
    writeFile(path("src.ppm"), ppm);
    for (const char *options : {"", "-compress RLE", "-orient TopLeft", "-orient TopLeft -compress RLE"}) {
        SCOPED_TRACE(options);
        std::string file = path("im.tga");
        // The TrueColor type keeps ImageMagick from choosing a colour-mapped file for a picture
        // with so few colours.
        std::string command = "convert '" + path("src.ppm") + "' " + options + " -type TrueColor '" + file + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        Picture expect = magickPicture(file);
        // Makes sure that the outside reader decoded something; otherwise an empty expected
        // picture could match a failed read.
        ASSERT_EQ(expect.width, 6);
        if (haveTool("tgatoppm")) {
            EXPECT_EQ(toolPicture("tgatoppm '" + file + "'"), expect);
        }
        EXPECT_EQ(read(file), expect);
    }
}

TEST_F(TgaTest, DecodesEveryCornerDepthAndPacketForm) {
    // Two rows of two: top row RED GREEN, bottom row BLUE RED.
    const Picture expect = picture(2, 2, {RED, GREEN, BLUE, RED});
    const Bytes bottomUp{255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 255, 0}; // BGR: BLUE RED, RED GREEN
    const Bytes topDown{0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 255};
    // In the top right case each row is stored right to left, so GREEN RED, RED BLUE reads as RED
    // GREEN, BLUE RED. In 16 bits, 0x7C00 is five full bits of red and widens to 255; the top bit
    // of 0x801F does not affect the colour. In the colour-mapped run, 0x82 repeats index 1 three
    // times; since the map starts at index 1, index 3 is its third entry, BLUE.
    struct Case {
        const char *name;
        TgaLayout layout;
        Picture expect;
    } cases[] = {
        {"bottom left", {.width = 2, .height = 2, .data = bottomUp}, expect},
        {"top left", {.width = 2, .height = 2, .descriptor = 0x20, .data = topDown}, expect},
        {"top right", {.width = 2, .height = 2, .descriptor = 0x30, .data = {0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0}}, expect},
        {"16-bit widens to full intensity", {.width = 2, .height = 1, .depth = 16, .descriptor = 0x20, .data = {0x00, 0x7C, 0x1F, 0x80}}, picture(2, 1, {RED, BLUE})},
        {"32-bit drops alpha", {.width = 1, .height = 1, .depth = 32, .data = {3, 2, 1, 9}}, picture(1, 1, {{1, 2, 3}})},
        // A raw packet of 3 and a run of 1 cross the row end.
        {"run-length across rows", {.imageType = 10, .width = 2, .height = 2, .descriptor = 0x20, .data = {2, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0x80, 0, 0, 255}}, expect},
        // Colour map of three 24-bit entries for indexes 1 to 3; a run of 3
        // passes the row end.
        {"colour-mapped run-length",
         {.imageType = 9, .mapType = 1, .mapFirst = 1, .mapLength = 3, .mapBits = 24, .width = 2, .height = 2, .depth = 8, .descriptor = 0x20,
          .map = {0, 0, 255, 0, 255, 0, 255, 0, 0}, .data = {0x82, 1, 0, 3}},
         picture(2, 2, {RED, RED, RED, BLUE})},
        {"colour-mapped 16-bit entries",
         {.imageType = 1, .mapType = 1, .mapLength = 2, .mapBits = 16, .width = 2, .height = 1, .depth = 8, .map = {0x00, 0x7C, 0xE0, 0x03}, .data = {1, 0}},
         picture(2, 1, {GREEN, RED})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("case.tga"), makeTga(c.layout));
        EXPECT_EQ(read(path("case.tga")), c.expect);
    }
}

TEST_F(TgaTest, RefusesBrokenFiles) {
    // 2 * 2 pixels of 3 bytes make exactly 12, so dropping one byte is enough to cut the last
    // pixel short.
    const TgaLayout good{.imageType = 2, .width = 2, .height = 2, .data = Bytes(12, 1)};
    // Each case names the diagnostic for its own cause; 518 is expected besides it in every case.
    // The huge plain size claims 65535 * 65535 * 3 bytes, about 12.9 billion and beyond 32 bits,
    // with 3 present. The early end has a run of two for a row of four. With a map that starts at
    // index 2, index 1 lies below it.
    struct Case {
        const char *name;
        Bytes file;
        RtInt32 diagnostic;
    } cases[] = {
        {"shorter than a header", Bytes(10, 0), 828},
        {"truncated pixels", [&] { Bytes b = makeTga(good); b.resize(b.size() - 1); return b; }(), 828},
        {"15-bit colour map", makeTga({.imageType = 1, .mapType = 1, .mapLength = 1, .mapBits = 15, .depth = 8, .map = {0, 0}, .data = {0}}), 518},
        {"grey scale", makeTga({.imageType = 3, .depth = 8, .data = {0}}), 587},
        {"index outside the colour map", makeTga({.imageType = 1, .mapType = 1, .mapLength = 1, .mapBits = 24, .depth = 8, .map = {0, 0, 0}, .data = {4}}), 3902},
        {"index below the first entry", makeTga({.imageType = 1, .mapType = 1, .mapFirst = 2, .mapLength = 1, .mapBits = 24, .depth = 8, .map = {0, 0, 0}, .data = {1}}), 3902},
        {"huge plain dimensions", makeTga({.width = 65535, .height = 65535, .data = {0, 0, 0}}), 828},
        {"huge run-length dimensions", makeTga({.imageType = 10, .width = 65535, .height = 65535, .data = {0xFF, 0, 0, 0}}), 3901},
        {"zero height", makeTga({.width = 1, .height = 0, .data = {0, 0, 0}}), 3901},
        {"run-length data ends early", makeTga({.imageType = 10, .width = 4, .height = 1, .data = {0x81, 0, 0, 0}}), 828},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a diagnostic left by the previous case could satisfy the checks below.
        capturedDiagnostics().clear();
        writeFile(path("bad.tga"), c.file);
        // A width of 0 is how the fixture's read shows that no image came back.
        EXPECT_EQ(read(path("bad.tga")).width, 0);
        EXPECT_TRUE(reported(c.diagnostic));
        EXPECT_TRUE(reported(518));
    }
}

TEST_F(TgaTest, EveryTruncationOfAFileFailsCleanly) {
    std::mt19937 random(testSeed());
    Picture p = randomPicture(5, 3, random, 2);
    for (RtNat32 compression : {0u, 1u}) {
        setCompression(compression);
        ASSERT_EQ(write(tga, path("full.tga"), p), 0u);
        Bytes b = readFile(path("full.tga"));
        // Without the extension area and footer the pixels still end the file.
        const size_t pixelsEnd = b.size() - 495 - 26;
        // Runs from the empty file to one that lacks just its last pixel byte, so cuts inside the
        // header, between packets and inside a packet are covered. Longer cuts are left out
        // because they still hold the whole image.
        for (size_t n = 0; n < pixelsEnd; ++n) {
            SCOPED_TRACE(n);
            writeFile(path("cut.tga"), Bytes(b.begin(), b.begin() + (long)n));
            EXPECT_EQ(read(path("cut.tga")).width, 0);
        }
    }
}

} // namespace

namespace {

// A row outside the window (BMP) or past the height (TGA) has no place in
// the file: it is refused with 0x100 and the file stays as the others make it.
TEST_F(ImageFileTest, RowsWithoutAPlaceInTheFileAreRefused) {
    const Picture p = picture(2, 2, {RED, GREEN, BLUE, RED});
    for (RtDriver *d : {bmp, tga}) {
        SCOPED_TRACE(d->name);
        std::string file = path(std::string("extra") + (d == bmp ? ".bmp" : ".tga"));
        // Drives the calls one by one, since the refused row has to come between the image's begin
        // and end.
        FILE *f = fopen(file.c_str(), "wb");
        setFile(d, f);
        ASSERT_EQ(RiDriverImageBegin(d, 0, 1, 0, 1), 0u);
        EXPECT_EQ(RiDriverScanRGBNat8(d, 0, p.rgb.data()), 0u);
        EXPECT_EQ(RiDriverScanRGBNat8(d, 1, p.rgb.data() + 6), 0u);
        // The window has rows 0 and 1, so both numbers lie past its end.
        const RtInt32 outside = d == bmp ? 2 : 5;
        EXPECT_EQ(RiDriverScanRGBNat8(d, outside, p.rgb.data()), RI_DRIVER_NOT_ACCEPTED);
        if (d == bmp) {
            EXPECT_EQ(RiDriverScanRGBNat8(d, -1, p.rgb.data()), RI_DRIVER_NOT_ACCEPTED);
        }
        // A refused row must not spoil the image: the end still reports success, and the file
        // reads back as the two accepted rows.
        EXPECT_EQ(RiDriverImageEnd(d), 0u);
        setFile(d, nullptr);
        fclose(f);
        EXPECT_EQ(read(file), p);
    }
}

} // namespace
