// The TIFF file driver: the files it writes (layout, PackBits, strip tables)
// checked byte by byte and against libtiff's tools and ImageMagick.
#include "imgfile/test_tiff_fixture.h"

namespace {

// Puts together two little-endian bytes: 2A 00 gives 42. There is no bounds check, so at + 1 must
// lie inside b.
RtNat32 le16(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8; }
// The low half comes first: 70 11 01 00 gives 0x11170, which is 70000.
RtNat32 le32(const Bytes &b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The entry of a tag in the file's only IFD: its offset, or 0.
size_t entryOf(const Bytes &b, RtNat32 tag) {
    // The count is read at offset 8, so this works only while the IFD directly follows the 8-byte
    // header. HeaderEntriesAndTexts checks that the header says so.
    RtNat32 n = le16(b, 8);
    // Entries of 12 bytes follow the 2-byte count, so entry 2 starts at 34. Inside an entry the
    // value count is at +4 and the value, or its offset, at +8; the tests add these to the result.
    for (RtNat32 i = 0; i < n; ++i)
        if (le16(b, 10 + 12 * i) == tag) return 10 + 12 * i;
    // No entry can start at 0, because the first one is at 10.
    return 0;
}

class TiffWriteTest : public FileDriverTest {};

TEST_F(TiffWriteTest, HeaderEntriesAndTexts) {
    struct Case {
        const char *title;
        const char *user;
        // A title and a nonempty USER add one entry each to the 16 fixed ones: both give 18, the
        // title "ab" alone gives 17.
        RtNat32 entries;
    } cases[] = {{nullptr, "", 16}, {"A picture", "someone", 18}, {"ab", nullptr, 17}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title ? c.title : "(no title)");
        setTitle(c.title);
        // An unset USER and an empty one are different inputs, but neither may produce an entry
        // 315.
        if (c.user) setenv("USER", c.user, 1);
        else unsetenv("USER");
        // The software text takes in RI_ARCH, so a value from the caller's environment is removed
        // first.
        unsetenv("RI_ARCH");
        Bytes rgb = randomPixels(3, 2, 1);
        std::string p = path("h.tif");
        ASSERT_EQ(writeTiff(p, 3, 2, rgb), 0u);
        Bytes b = readFile(p);
        // readFile() answers an empty vector when the file can't be opened; stop here before the
        // fixed offsets are indexed.
        ASSERT_GT(b.size(), 10u);
        EXPECT_EQ(b[0], 0x49);
        EXPECT_EQ(le16(b, 2), 42u);
        EXPECT_EQ(le32(b, 4), 8u);
        EXPECT_EQ(le16(b, 8), c.entries);
        EXPECT_EQ(entryOf(b, 315) != 0, c.user && *c.user);
        size_t title = entryOf(b, 270);
        EXPECT_EQ(title != 0, c.title != nullptr);
        // A text of up to three characters and its terminator fits the entry's 4-byte value field,
        // so "ab" is looked for in the entry itself and not at an offset.
        if (c.title && strlen(c.title) < 4) { EXPECT_EQ(memcmp(&b[title + 8], "ab\0\0", 4), 0); }
        size_t software = entryOf(b, 305);
        ASSERT_NE(software, 0u);
        // This text is too long for the entry, so the value field holds its offset. The string
        // ends at the terminator stored in the file.
        std::string text((const char *)&b[le32(b, software + 8)]);
        // rfind() with position 0 can match only at the start, so this is a prefix test; what
        // follows the prefix is left open.
        EXPECT_EQ(text.rfind("ridrvtif: Ver. 1177075.45 :: ", 0), 0u) << text;
        // The rows follow the texts, one strip each.
        size_t offsets = entryOf(b, 273), counts = entryOf(b, 279);
        for (int y = 0; y < 2; ++y) {
            // Two strips need two 4-byte values, which don't fit the entry. The value field
            // therefore points to a table, and the table holds the strip's offset, hence the
            // double le32().
            RtNat32 at = le32(b, le32(b, offsets + 8) + 4 * y);
            // Three pixels of 3 bytes make 9 bytes a row.
            EXPECT_EQ(le32(b, le32(b, counts + 8) + 4 * y), 9u);
            EXPECT_EQ(memcmp(&b[at], &rgb[9 * y], 9), 0);
        }
    }
}

TEST_F(TiffWriteTest, OneRowImageKeepsItsStripInTheEntries) {
    setTitle(nullptr);
    Bytes rgb = randomPixels(4, 1, 2);
    std::string p = path("one.tif");
    ASSERT_EQ(writeTiff(p, 4, 1, rgb), 0u);
    Bytes b = readFile(p);
    size_t offsets = entryOf(b, 273), counts = entryOf(b, 279);
    // With one strip the single count fits the entry, so one le32() is enough here, where the
    // two-row files need two. The strip has 4 * 3 = 12 bytes.
    EXPECT_EQ(le32(b, counts + 8), 12u);
    RtNat32 at = le32(b, offsets + 8);
    // Stops the test before memcmp() would read past the end of the file.
    ASSERT_LE(at + 12, b.size());
    EXPECT_EQ(memcmp(&b[at], rgb.data(), 12), 0);
}

TEST_F(TiffWriteTest, PackBitsPackets) {
    struct Case {
        Bytes row;
        // A header byte up to 127 copies that many bytes plus one, and a larger one repeats the
        // next byte 257 - header times. Twelve 7s give 245, 7; nine different bytes give 8 and the
        // bytes; two literals and four 3s give 1, 1, 2, 253, 3.
        Bytes packed;
    } cases[] = {
        {Bytes(12, 7), {245, 7}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {8, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {{1, 2, 3, 3, 3, 3}, {1, 1, 2, 253, 3}},
    };
    for (const Case &c : cases) {
        std::string p = path("pb.tif");
        int w = (int)c.row.size() / 3;
        // The same row is written twice, so the strip tables lie outside the entries and each row
        // must be packed on its own.
        ASSERT_EQ(writeTiff(p, w, 2, [&] {
                      Bytes two = c.row;
                      two.insert(two.end(), c.row.begin(), c.row.end());
                      return two;
                  }(), 1),
                  0u);
        Bytes b = readFile(p);
        // The driver's compression value 1 turns into 32773, the TIFF number for PackBits.
        EXPECT_EQ(le16(b, entryOf(b, 259) + 8), 32773u);
        size_t offsets = entryOf(b, 273), counts = entryOf(b, 279);
        for (int y = 0; y < 2; ++y) {
            RtNat32 at = le32(b, le32(b, offsets + 8) + 4 * y);
            ASSERT_EQ(le32(b, le32(b, counts + 8) + 4 * y), c.packed.size());
            EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + c.packed.size()), c.packed);
        }
    }
}

TEST_F(TiffWriteTest, RowsInAnyOrderGiveTheSameImage) {
    Bytes rgb = randomPixels(5, 4, 3);
    ASSERT_EQ(writeTiff(path("down.tif"), 5, 4, rgb), 0u);
    // Rows 3 to 0 are sent instead of 0 to 3. The decoded pixels are compared and not the file
    // bytes, so the strips may lie in another order.
    ASSERT_EQ(writeTiff(path("up.tif"), 5, 4, rgb, 0, true), 0u);
    EXPECT_EQ(readImage(path("down.tif")), rgb);
    EXPECT_EQ(readImage(path("up.tif")), rgb);
}

TEST_F(TiffWriteTest, LongArchIsCutToFitTheSoftwareText) {
    std::string arch(400, 'x');
    setenv("RI_ARCH", arch.c_str(), 1);
    Bytes rgb = randomPixels(2, 2, 4);
    ASSERT_EQ(writeTiff(path("arch.tif"), 2, 2, rgb), 0u);
    unsetenv("RI_ARCH");
    Bytes b = readFile(path("arch.tif"));
    size_t software = entryOf(b, 305);
    // The count field gives the length of the whole text, which stays at 133 although the arch
    // alone has 400 characters.
    EXPECT_EQ(le32(b, software + 4), 133u);
    // The pixels must still be found after the cut text.
    EXPECT_EQ(readImage(path("arch.tif")), rgb);
    setenv("RI_ARCH", "linux-x86_64", 1);
    ASSERT_EQ(writeTiff(path("arch2.tif"), 2, 2, rgb), 0u);
    unsetenv("RI_ARCH");
    b = readFile(path("arch2.tif"));
    std::string text((const char *)&b[le32(b, entryOf(b, 305) + 8)]);
    EXPECT_NE(text.find(":: linux-x86_64/"), std::string::npos) << text;
}

TEST_F(TiffWriteTest, RowsThatNeverArriveAreWrittenBlack) {
    RtDriver *d = RiDriverFindFromName("ridrvtif");
    std::string p = path("gap.tif");
    FILE *f = fopen(p.c_str(), "w+b");
    setFile(d, f);
    Bytes rgb = randomPixels(3, 3, 5);
    // Both ends of the window count: columns 0 to 2 and rows 10 to 12 make a 3 by 3 image. Rows
    // are then sent by their window number, not from 0.
    ASSERT_EQ(RiDriverImageBegin(d, 0, 2, 10, 12), 0u);
    EXPECT_EQ(RiDriverScanRGBNat8(d, 10, rgb.data()), 0u);
    // Rows outside the window write nothing.
    EXPECT_NE(RiDriverScanRGBNat8(d, 13, rgb.data()), 0u);
    EXPECT_NE(RiDriverScanRGBNat8(d, 9, rgb.data()), 0u);
    // Row 12 is the third row, so its pixels start at 2 * 9 = 18. Row 11 is left out.
    EXPECT_EQ(RiDriverScanRGBNat8(d, 12, rgb.data() + 18), 0u);
    EXPECT_EQ(RiDriverImageEnd(d), 0u);
    // The test opened the file and closes it; this also flushes it before readImage() opens it by
    // name.
    fclose(f);
    Bytes want = rgb;
    // Bytes 9 to 17 are the missing row 11.
    std::fill(want.begin() + 9, want.begin() + 18, 0);
    EXPECT_EQ(readImage(p), want);
}

TEST_F(TiffWriteTest, RefusedWindowsAndMissingFile) {
    RtDriver *d = RiDriverFindFromName("ridrvtif");
    RtData none = makePointer(nullptr);
    // Setting a null file is accepted; the failure shows only when an image begins.
    ASSERT_EQ(RiDriverSetControl(d, RI_CONTROL_DRIVER_FILE, &none), 0u);
    EXPECT_EQ(RiDriverImageBegin(d, 0, 3, 0, 3), RI_ERR_FAILURE);
    FILE *f = fopen(path("w.tif").c_str(), "w+b");
    setFile(d, f);
    EXPECT_EQ(RiDriverImageBegin(d, 5, 4, 0, 3), RI_NOTHING); // empty
    // 70000 columns do not fit 16 bits; the file's LONG fields take them.
    EXPECT_EQ(RiDriverImageBegin(d, 0, 69999, 0, 0), 0u);
    Bytes row(70000 * 3, 9);
    EXPECT_EQ(RiDriverScanRGBNat8(d, 0, row.data()), 0u);
    EXPECT_EQ(RiDriverImageEnd(d), 0u);
    fclose(f);
    Bytes b = readFile(path("w.tif"));
    // A width cut to 16 bits would read 4464 here.
    EXPECT_EQ(le32(b, entryOf(b, 256) + 8), 70000u);
    // Too big for the file's 32-bit offsets.
    f = fopen(path("w.tif").c_str(), "w+b");
    setFile(d, f);
    // 1048577 columns and rows of 3 bytes come to about 3.3e12 bytes, far beyond 4 GiB.
    EXPECT_EQ(RiDriverImageBegin(d, 0, 1 << 20, 0, 1 << 20), RI_NOTHING);
    fclose(f);
}

TEST_F(TiffWriteTest, FailedWritesAnswerAFailure) {
    RtDriver *d = RiDriverFindFromName("ridrvtif");
    // The file has to exist, since "rb" doesn't create one.
    writeFile(path("ro.tif"), Bytes(4, 0));
    FILE *f = fopen(path("ro.tif").c_str(), "rb"); // writes fail
    ASSERT_NE(f, nullptr);
    setFile(d, f);
    // Only the bit 2 is tested, so the status may carry other bits as well.
    EXPECT_EQ(RiDriverImageBegin(d, 0, 2, 0, 2) & 2u, 2u);
    Bytes row(9, 1);
    // Scan and end are still called after the failed begin, and each must answer a nonzero status
    // of its own.
    EXPECT_NE(RiDriverScanRGBNat8(d, 0, row.data()), 0u);
    EXPECT_NE(RiDriverImageEnd(d), 0u);
    fclose(f);
}

TEST_F(TiffWriteTest, ControlsAndImageType) {
    RtDriver *d = RiDriverFindFromName("ridrvtif");
    ASSERT_NE(d, nullptr);
    RtData v{};
    ASSERT_EQ(RiDriverGetControl(d, RI_CONTROL_DRIVER_FILE_SUFFIX, &v), 0u);
    EXPECT_STREQ(v.u.str, ".tif");
    ASSERT_EQ(RiDriverGetControl(d, RI_CONTROL_DRIVER_CAPABILITY, &v), 0u);
    EXPECT_EQ(v.u.n32, 0x310u);
    // writeTiff() sets 0 and 1 without an error; 2 must be refused.
    RtData c = makeNat32(2, RI_TYPE_ENUM);
    EXPECT_NE(RiDriverSetControl(d, RI_CONTROL_DRIVER_COMPRESSION, &c), 0u);
    EXPECT_EQ(RiDriverImageType(d, 2), 0u);
    EXPECT_EQ(RiDriverImageType(d, 1), RI_DRIVER_NOT_PERFORMED);
}

// Our files decode to exactly our pixels in libtiff's tools and ImageMagick.
TEST_F(TiffWriteTest, OutsideReadersDecodeOurPixels) {
    if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
    const unsigned seed = testSeed();
    struct Case {
        // A width of 300 gives 900-byte rows, more than the 128 bytes one PackBits packet can
        // cover, so rows must be split into packets. The 1 by 1 image keeps its strip offset and
        // count in the entries.
        int w, h;
        RtEnum compression;
        bool runs;
    } cases[] = {{1, 1, 0, false}, {7, 5, 0, false}, {33, 9, 1, true}, {300, 4, 1, false}, {130, 3, 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " compression " +
                     std::to_string(c.compression));
        Bytes rgb = randomPixels(c.w, c.h, seed, c.runs);
        std::string p = path("out.tif");
        ASSERT_EQ(writeTiff(p, c.w, c.h, rgb, c.compression), 0u);
        EXPECT_EQ(magickPixels(p), rgb);
        if (haveTool("tiffinfo")) {
            std::string out;
            // The order of the redirections matters: standard error goes to the pipe first, then
            // standard output is dropped, so out holds only warnings and errors.
            EXPECT_EQ(run("tiffinfo -D '" + p + "' 2>&1 >/dev/null", &out), 0);
            EXPECT_EQ(out, "");
        }
        if (haveTool("tiff2rgba")) {
            std::string rgba = path("rgba.tif");
            std::string err;
            ASSERT_EQ(run("tiff2rgba -c none '" + p + "' '" + rgba + "' 2>&1", &err), 0) << err;
            EXPECT_EQ(err, "");
            // The copy that libtiff decoded must show the same pixels, so two decoders agree on
            // the file.
            EXPECT_EQ(magickPixels(rgba), rgb);
        }
    }
}

} // namespace
