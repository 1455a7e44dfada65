// The ".smi" driver: the exact bytes of the format (header texts, records,
// run-length rows), round trips through the kernel's image reading, vector
// records, failed writes, and damaged or lying files.
#include <sys/resource.h>

#include <csignal>
#include <regex>

#include "imgfile/smi_jpeg_fixture.h"
#include "quarn/rimemman.h"

namespace {

using SmiFileTest = SmiJpegTest;

// Bytes of a file as the format lays them out.
struct Bytes {
    std::vector<RtNat8> v;
    Bytes &byte(int b) {
        v.push_back((RtNat8)b);
        return *this;
    }
    Bytes &int32(uint32_t x) { return byte(x >> 24).byte(x >> 16).byte(x >> 8).byte(x); }
    Bytes &text(const std::string &t) {
        byte((int)t.size());
        v.insert(v.end(), t.begin(), t.end());
        return *this;
    }
    Bytes &rgb(uint32_t c) { return byte(c >> 16).byte(c >> 8).byte(c); }
};

// The text record of the tag at the offset (tag, length, text).
std::string textAt(const std::vector<RtNat8> &f, size_t at, int tag) {
    EXPECT_LT(at + 1, f.size());
    if (at + 1 >= f.size()) return "";
    EXPECT_EQ(f[at], tag);
    return std::string(f.begin() + (long)at + 2, f.begin() + (long)at + 2 + f[at + 1]);
}

// The run counts of the raster rows of a file the driver wrote (header
// texts, fixed records, then tag 17 and the runs up to the end marker).
std::vector<int> runsOf(const std::vector<RtNat8> &f) {
    size_t at = 0;
    auto skipText = [&] { at += 2 + f[at + 1]; };
    at += 2 + f[1] + 4; // identification and version
    for (int i = 0; i < 4; ++i) skipText(); // creator, user, title, date
    at += 5 + 9 + 9 + 4 + 4;               // 19, 1, 0, 7, 6
    if (f[at] == 8) ++at;
    EXPECT_EQ(f[at], 17);
    at += 13;
    std::vector<int> runs;
    while (at + 4 <= f.size() && f[at] != 0) {
        runs.push_back(f[at]);
        at += 4;
    }
    return runs;
}

TEST_F(SmiFileTest, WritesTheFormatsExactBytes) {
    setenv("USER", "tester", 1);
    setTitle("Small");
    // Row 0: A A B; row 1: C C C.
    const uint32_t A = 0x010203, B = 0x040506, C = 0x070809;
    RtImage *m = makeImage(3, 2, [&](RtNat32 x, RtNat32 y) { return y ? C : (x < 2 ? A : B); });
    RtStatus s;
    std::vector<RtNat8> f = writeBytes(smi, m, "small.smi", &s);
    EXPECT_EQ(s, 0u);
    ASSERT_GT(f.size(), 80u);
    // The dates are the writer's: taken from the file, checked for their form.
    const size_t headerDate = 2 + 21 + 4 + 2 + 15 + 2 + 6 + 2 + 5;
    const std::string date = textAt(f, headerDate, 25);
    const std::regex form("[A-Z][a-z]{2}_[A-Z][a-z]{2}_[_1-3][0-9]_[0-9]{2}:[0-9]{2}:[0-9]{2}_[0-9]{4}");
    EXPECT_TRUE(std::regex_match(date, form)) << date;
    const std::string endDate = textAt(f, f.size() - 5 - 2 - date.size(), 25);
    EXPECT_TRUE(std::regex_match(endDate, form)) << endDate;
    Bytes want;
    want.byte(24).text("Sunmills:SunmillImage").int32(1);
    want.byte(21).text("Sunmills_driver");
    want.byte(23).text("tester");
    want.byte(22).text("Small");
    want.byte(25).text(date);
    want.byte(19).int32(0);
    want.byte(1).int32(3).int32(2);
    want.byte(0).int32(0x3F800000).int32(0x3F800000);
    want.byte(7).rgb(0xFFFFFF);
    want.byte(6).rgb(0x000000);
    want.byte(17).int32(0).int32(0).int32(3);
    want.byte(2).rgb(A).byte(1).rgb(B);
    want.byte(2).rgb(C).byte(1).rgb(C);
    want.byte(0).rgb(0);
    want.byte(25).text(endDate);
    want.byte(19).int32(0);
    EXPECT_EQ(f, want.v);
    RiImageDestroy(m);
}

TEST_F(SmiFileTest, RowsAreSplitIntoPowerOfTwoRuns) {
    struct Case {
        RtNat32 width;
        uint32_t (*colour)(RtNat32 x);
        std::vector<int> runs;
    };
    const Case cases[] = {
        {5, [](RtNat32) { return 0x102030u; }, {4, 1}},
        {300, [](RtNat32) { return 0xABCDEFu; }, {128, 128, 32, 8, 4}},
        {7, [](RtNat32) { return 0u; }, {4, 2, 1}},
        {4, [](RtNat32 x) { return x % 2 ? 0xFFu : 0u; }, {1, 1, 1, 1}},
        // A run doubles only over equal blocks: 3 equal then 5 equal.
        {8, [](RtNat32 x) { return x < 3 ? 1u : 2u; }, {2, 1, 4, 1}},
        {1, [](RtNat32) { return 7u; }, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        RtImage *m = makeImage(c.width, 1, [&](RtNat32 x, RtNat32) { return c.colour(x); });
        std::vector<RtNat8> f = writeBytes(smi, m, "row.smi");
        EXPECT_EQ(runsOf(f), c.runs);
        RiImageDestroy(m);
    }
}

TEST_F(SmiFileTest, MissingTextsAreWrittenAsNullAndLongTitlesKeep255Bytes) {
    unsetenv("USER");
    setTitle(nullptr);
    RtImage *m = makeImage(1, 1, [](RtNat32, RtNat32) { return 0u; });
    std::vector<RtNat8> f = writeBytes(smi, m, "null.smi");
    const size_t user = 2 + 21 + 4 + 2 + 15;
    EXPECT_EQ(textAt(f, user, 23), "(null)");
    EXPECT_EQ(textAt(f, user + 8, 22), "(null)");
    // A title longer than a length byte holds keeps its first 255 bytes.
    const std::string title(300, 't');
    setTitle(title.c_str());
    f = writeBytes(smi, m, "long.smi");
    EXPECT_EQ(textAt(f, user + 8, 22), title.substr(0, 255));
    RiImageDestroy(m);
}

TEST_F(SmiFileTest, RoundTripsArePixelIdentical) {
    const unsigned seed = testSeed();
    std::mt19937 random(seed);
    for (RtNat32 w : {1u, 7u, 64u, 301u}) {
        SCOPED_TRACE(w);
        // Runs of random length and colour, and some noise.
        std::vector<uint32_t> colours;
        uint32_t current = 0;
        for (RtNat32 i = 0; i < w * 9; ++i) {
            if (random() % 6 == 0) current = random() & 0xFFFFFF;
            colours.push_back(current);
        }
        RtImage *m = makeImage(w, 9, [&](RtNat32 x, RtNat32 y) { return colours[y * w + x]; });
        RtStatus s;
        writeBytes(smi, m, "trip.smi", &s);
        ASSERT_EQ(s, 0u);
        RtImage *r = readFile(path("trip.smi"));
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(samePixels(m, r));
        RiImageDestroy(r);
        RiImageDestroy(m);
    }
}

TEST_F(SmiFileTest, LinesAndPrimitivesAreStoredAndReplayed) {
    FILE *f = fopen(path("vector.smi").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    setFile(smi, f);
    ASSERT_EQ(RiDriverDisplayBegin(smi), 0u);
    ASSERT_EQ(RiDriverImageType(smi, 1), 0u); // no raster
    ASSERT_EQ(RiDriverImageBegin(smi, 0, 9, 0, 9), 0u);
    const RtNat8 red[3] = {255, 0, 0}, green[3] = {0, 255, 0};
    EXPECT_EQ(RiDriverColourRGBNat8(smi, red), 0u);
    const RtInt32 a[2] = {0, 0}, b[2] = {9, 0}, c[2] = {9, 9};
    EXPECT_EQ(RiDriverLine2(smi, a, b), 0u);
    // A polyline of two points becomes a line record; of three a primitive.
    const RtInt32 *two[2] = {a, c};
    void *twoLists[2] = {(void *)two, nullptr};
    long before = ftell(f);
    EXPECT_EQ(RiDriverImagePrimitive(smi, 0x402, 2, twoLists), 0u);
    EXPECT_EQ(ftell(f) - before, 17);
    EXPECT_EQ(RiDriverColourRGBNat8(smi, green), 0u);
    const RtInt32 pts[3][2] = {{0, 9}, {4, 5}, {9, 9}};
    const RtInt32 *three[3] = {pts[0], pts[1], pts[2]};
    void *threeLists[2] = {(void *)three, nullptr};
    before = ftell(f);
    EXPECT_EQ(RiDriverImagePrimitive(smi, 0x402, 3, threeLists), 0u);
    EXPECT_EQ(ftell(f) - before, 1 + 8 + 24);
    // Refused and unstorable primitives leave nothing in the file.
    before = ftell(f);
    EXPECT_EQ(RiDriverImagePrimitive(smi, 0x40A, 3, threeLists), RI_DRIVER_NOT_PERFORMED);
    EXPECT_EQ(RiDriverImagePrimitive(smi, 0x400, 3, threeLists), RI_DRIVER_NOT_PERFORMED);
    EXPECT_EQ(RiDriverImagePrimitive(smi, 0x8202, 3, threeLists), RI_DRIVER_NOT_PERFORMED);
    // Rows outside a raster section have no place in the file.
    const RtNat8 row[30] = {};
    EXPECT_EQ(RiDriverScanRGBNat8(smi, 0, row), 0u);
    EXPECT_EQ(ftell(f), before);
    // Fill without the polyline bit is stored as the filled polygon it is.
    EXPECT_EQ(RiDriverImagePrimitive(smi, 0x202, 3, threeLists), 0u);
    ASSERT_EQ(ftell(f) - before, 1 + 8 + 24);
    fflush(f);
    std::vector<RtNat8> bytes = fileBytes(path("vector.smi"));
    EXPECT_EQ(std::vector<RtNat8>(bytes.begin() + before, bytes.begin() + before + 9),
              (std::vector<RtNat8>{29, 0, 0, 6, 2, 0, 0, 0, 3}));
    EXPECT_EQ(RiDriverImageEnd(smi), 0u);
    // Between the images of a display lines still reach the file; once the
    // display has ended nothing does (its owner closes the file).
    before = ftell(f);
    EXPECT_EQ(RiDriverLine2(smi, c, pts[0]), 0u);
    EXPECT_EQ(ftell(f) - before, 17);
    RiDriverDisplayEnd(smi);
    fclose(f);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiDriverLine2(smi, a, c), RI_ERR_FAILURE);
    EXPECT_TRUE(sawDiagnostic(827));
    RtImage *r = readFile(path("vector.smi"));
    ASSERT_NE(r, nullptr);
    auto at = [&](int x, int y) {
        const RtNat8 *p = r->data + (size_t)y * r->rowSize + (size_t)x * 3;
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    };
    EXPECT_EQ(at(5, 0), 0xFF0000u); // the line
    EXPECT_EQ(at(5, 5), 0xFF0000u); // the diagonal polyline
    EXPECT_EQ(at(2, 7), 0x00FF00u); // the three-point polyline
    EXPECT_EQ(at(5, 9), 0x00FF00u); // the line after the image's end
    EXPECT_EQ(at(1, 5), 0u);
    RiImageDestroy(r);
}

TEST_F(SmiFileTest, AKindChangedInsideAnImageKeepsItsRasterWhole) {
    RtImage *m = makeImage(6, 4, [](RtNat32 x, RtNat32 y) { return x * 0x010101 + y; });
    FILE *f = fopen(path("kind.smi").c_str(), "wb");
    setFile(smi, f);
    ASSERT_EQ(RiDriverDisplayBegin(smi), 0u);
    ASSERT_EQ(RiDriverImageBegin(smi, 0, 5, 0, 3), 0u);
    EXPECT_EQ(RiDriverImageType(smi, 1), 0u);
    for (RtInt32 y = 0; y < 4; ++y) EXPECT_EQ(RiDriverScanRGBNat8(smi, y, m->data + y * m->rowSize), 0u);
    EXPECT_EQ(RiDriverImageEnd(smi), 0u);
    RiDriverDisplayEnd(smi);
    fclose(f);
    RtImage *r = readFile(path("kind.smi"));
    EXPECT_TRUE(samePixels(m, r));
    RiImageDestroy(r);
    RiImageDestroy(m);
}

TEST_F(SmiFileTest, FailedWritesAreReportedByImageEnd) {
    FILE *full = fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "/dev/full is missing";
    RtImage *m = makeImage(40, 30, [](RtNat32 x, RtNat32 y) { return x * 977 + y; });
    RtStatus s = drawInto(smi, m, full);
    fclose(full);
    EXPECT_EQ(s & RI_ERR_FAILURE, RI_ERR_FAILURE);
    const CapturedDiagnostic *d = lastDiagnostic(827);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->module, 28u);
    // Without a file there is no image.
    setFile(smi, nullptr);
    RiDriverDisplayBegin(smi);
    EXPECT_EQ(RiDriverImageBegin(smi, 0, 3, 0, 3), RI_ERR_FAILURE);
    // A window without pixels has no image either.
    FILE *f = fopen(path("empty.smi").c_str(), "wb");
    setFile(smi, f);
    EXPECT_EQ(RiDriverImageBegin(smi, 3, 2, 0, 3), RI_ERR_BAD_ARG);
    fclose(f);
    EXPECT_TRUE(fileBytes(path("empty.smi")).empty());
    RiDriverDisplayEnd(smi);
    RiImageDestroy(m);
}

TEST_F(SmiFileTest, WritingAFileNeverLeavesAPartialFileUnderItsName) {
    RtImage *m = makeImage(200, 120, [](RtNat32 x, RtNat32 y) { return x * 7919 + y * 104729; });
    const std::string target = path("whole.smi");
    ASSERT_EQ(RiImageWriteToFile(smi, m, target.c_str()), 0u);
    RtImage *r = readFile(target);
    EXPECT_TRUE(samePixels(m, r));
    RiImageDestroy(r);
    // A file size limit makes the writes fail half way: the old file stays
    // and no temporary file is left behind.
    putBytes(target, {1, 2, 3});
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RtStatus s = RiImageWriteToFile(smi, m, target.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_TRUE(RI_STATUS_FAILED(s));
    EXPECT_EQ(fileBytes(target), (std::vector<RtNat8>{1, 2, 3}));
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(RiImageWriteToFile(smi, m, path("missing/folder.smi").c_str()), RI_ERR_FAILURE);
    RiImageDestroy(m);
}

TEST_F(SmiFileTest, InputTestNeedsASizeBeforeContent) {
    const std::vector<std::vector<RtNat8>> refused = {
        {30},                            // invalid tag
        {},                              // empty
        {17, 0, 0, 0, 0},                // content before a size
        {1, 0, 0, 0, 3, 0, 0, 0, 2},     // a size and no content
        {1, 0, 0, 0, 0, 0, 0, 0, 2, 8},  // zero width
        {1, 0xFF, 0, 0, 3, 0, 0, 0, 2, 8}, // negative width
        {21, 200, 'a'},                  // a text cut short
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        putBytes(path("t.smi"), refused[i]);
        FILE *f = fopen(path("t.smi").c_str(), "rb");
        RtImage *m = RiImageCreate();
        m->file = f;
        RtDrvOpImage test = (RtDrvOpImage)smi->slot[RI_DRIVER_SLOT(RI_DRIVER_INPUT_TEST)];
        EXPECT_EQ(test(m), 2u);
        m->file = nullptr;
        RiImageDestroy(m);
        fclose(f);
    }
}

TEST_F(SmiFileTest, DamagedAndLyingFilesFailWithADiagnostic) {
    auto header = [](int32_t w, int32_t h) {
        Bytes b;
        b.byte(1).int32((uint32_t)w).int32((uint32_t)h);
        return b;
    };
    struct Case {
        const char *what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"raster wider than the image", header(4, 2).byte(17).int32(0).int32(0).int32(1000000000)});
    cases.push_back({"run beyond its row", header(4, 2).byte(17).int32(0).int32(0).int32(4).byte(5).rgb(1).byte(0).rgb(0)});
    cases.push_back({"raster without its end", header(4, 2).byte(17).int32(0).int32(0).int32(4).byte(4).rgb(1)});
    cases.push_back({"incomplete last row", header(4, 2).byte(17).int32(0).int32(0).int32(4).byte(2).rgb(1).byte(0).rgb(0)});
    cases.push_back({"huge skipped count", header(4, 2).byte(13).int32(0x7FFFFFFF)});
    cases.push_back({"negative count", header(4, 2).byte(16).int32(0xFFFFFFFF)});
    cases.push_back({"polyline count the file cannot hold", header(4, 2).byte(29).int32(0x402).int32(0x7FFFFFFF).int32(1)});
    cases.push_back({"invalid tag after content", header(4, 2).byte(8).byte(31)});
    cases.push_back({"line cut short", header(4, 2).byte(11).int32(1)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        capturedDiagnostics().clear();
        putBytes(path("bad.smi"), c.bytes.v);
        EXPECT_EQ(readFile(path("bad.smi")), nullptr);
        EXPECT_TRUE(sawDiagnostic(518));
    }
    // A size too large to allocate is refused before any pixel is read.
    putBytes(path("huge.smi"), header(0x7FFFFFFF, 0x7FFFFFFF).byte(8).v);
    EXPECT_EQ(readFile(path("huge.smi")), nullptr);
}

TEST_F(SmiFileTest, EveryTruncationFailsOrKeepsEveryPixel) {
    RtImage *m = makeImage(13, 5, [](RtNat32 x, RtNat32 y) { return (x / 3) * 0x30201 + y; });
    std::vector<RtNat8> whole = writeBytes(smi, m, "whole.smi");
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        putBytes(path("cut.smi"), std::vector<RtNat8>(whole.begin(), whole.begin() + (long)n));
        RtImage *r = readFile(path("cut.smi"));
        // What reads at all is the whole raster (the records after it carry
        // no pixels).
        if (r) { EXPECT_TRUE(samePixels(m, r)); }
        RiImageDestroy(r);
    }
    RiImageDestroy(m);
}

} // namespace
