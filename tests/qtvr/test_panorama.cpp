// Panoramic movies made with the frame callback: the strips it is asked
// for, the file's structure as the atom walker reads it, the hand-computed
// bytes of the header, and the 24 tiles checked with ImageMagick and djpeg
// against the colour field the callback painted.
#include <sstream>

#include "qtvr/qtvr_fixture.h"

namespace {

using QtvrPanorama = QtvrTest;

int64_t fixedClock() { return 1700000000; } // 2023-11-14 22:13:20 UTC

TEST_F(QtvrPanorama, DefaultsRenderThirtyTwoStripsIntoTwentyFourTiles) {
    useCallback(true);
    callbackLog().stripRows = 78;
    RiQuickTimeVRSetClock(fixedClock);
    RtView view = RiViewGet();
    RtDriver *driver = RiDriverGet();
    ASSERT_EQ(movie(RI_EXECUTE_QTVR_PANORAMIC, "pano.mov"), 0u);
    EXPECT_EQ(RiViewGet(), view);
    EXPECT_EQ(RiDriverGet(), driver);

    // 32 strips of 792 x 78, numbered 1 to 32 of 32.
    const CallbackLog &log = callbackLog();
    ASSERT_EQ(log.frames.size(), 32u);
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(log.frames[i], i + 1);
        EXPECT_EQ(log.counts[i], 32u);
        EXPECT_EQ(log.widths[i], 792u);
        EXPECT_EQ(log.heights[i], 78u);
    }

    int rc = 0;
    const std::string json = walk("pano.mov", "samples", &rc);
    ASSERT_EQ(rc, 0) << json;
    EXPECT_NE(json.find("\"top\": [\"mdat\", \"moov\"]"), std::string::npos) << json;
    EXPECT_EQ(jsonNumber(json, "length"), (long long)std::filesystem::file_size(path("pano.mov")));
    const std::vector<long long> sizes = jsonList(json, "sizes"), offsets = jsonList(json, "offsets");
    ASSERT_EQ(sizes.size(), 24u);
    ASSERT_EQ(offsets.size(), 24u);
    // Tile 0 at 8; the 64-byte panorama sample after it; tile 1 at 72 + it.
    EXPECT_EQ(offsets[0], 8);
    EXPECT_EQ(offsets[1], 72 + sizes[0]);
    for (size_t i = 2; i < 24; ++i) EXPECT_EQ(offsets[i], offsets[i - 1] + sizes[i - 1]);
    const std::vector<long long> panoSizes = jsonList(json, "sizes", "\"entry\": \"pano\"");
    const std::vector<long long> panoOffsets = jsonList(json, "offsets", "\"entry\": \"pano\"");
    ASSERT_EQ(panoSizes.size(), 1u);
    EXPECT_EQ(panoSizes[0], 64);
    EXPECT_EQ(panoOffsets[0], 8 + sizes[0]);

    // Header values: tile track 792 x 104, scene 792 x 2496 in 24 frames,
    // tilts +-45 for a 90-degree view, 7200 units long, no texts.
    EXPECT_EQ(jsonNumber(json, "entry_width"), 792);
    EXPECT_EQ(jsonNumber(json, "entry_height"), 104);
    EXPECT_EQ(jsonNumber(json, "spatial_quality"), 85 * 1023 / 100);
    EXPECT_EQ(jsonNumber(json, "top_tilt"), 0x002D0000);
    EXPECT_EQ(jsonNumber(json, "bottom_tilt"), 0xFFD30000);
    EXPECT_EQ(jsonNumber(json, "pan_end"), 360 * 65536);
    EXPECT_EQ(jsonNumber(json, "scene_width"), 792);
    EXPECT_EQ(jsonNumber(json, "scene_height"), 2496);
    EXPECT_EQ(jsonNumber(json, "frames"), 24);
    EXPECT_EQ(jsonNumber(json, "duration", "\"mvhd\""), 7200);
    EXPECT_EQ(jsonNumber(json, "next_track", "\"mvhd\""), 3);
    EXPECT_EQ(jsonNumber(json, "flags", "\"tracks\""), 0x0E);
    EXPECT_EQ(jsonNumber(json, "width", "\"id\": 2"), 440);
    EXPECT_EQ(jsonNumber(json, "height", "\"id\": 2"), 220);
    EXPECT_NE(json.find("\"flags\": 15, "), std::string::npos);
    EXPECT_EQ(jsonNumber(json, "size", "\"udta\""), 24);
    // 2023-11-14 22:13:20 UTC is 3782844800 seconds after 1904.
    EXPECT_EQ(jsonNumber(json, "creation", "\"mvhd\""), 1700000000LL + 2082844800LL);

    // The panorama sample's default field of view: 90 + 0.01 as 16.16.
    const std::vector<RtNat8> bytes = fileBytes(path("pano.mov"));
    const size_t pHdr = (size_t)(8 + sizes[0]);
    EXPECT_EQ(be32(bytes, pHdr), 64u);
    EXPECT_EQ(std::string(bytes.begin() + (long)pHdr + 4, bytes.begin() + (long)pHdr + 8), "pHdr");
    EXPECT_EQ(be32(bytes, pHdr + 8), 1u);
    EXPECT_EQ(be32(bytes, pHdr + 20), (RtNat32)std::lround(90.01 * 65536));

    if (!haveTool("identify") || !haveTool("compare") || !haveTool("djpeg")) GTEST_SKIP() << "ImageMagick or djpeg missing";
    std::string out;
    std::string list;
    for (int t = 0; t < 24; ++t) list += " '" + path("samples/track1_" + std::to_string(t) + ".bin") + "'";
    ASSERT_EQ(run("identify -format '%m %w %h\\n'" + list, &out), 0);
    std::string expected;
    for (int t = 0; t < 24; ++t) expected += "JPEG 792 104\n";
    EXPECT_EQ(out, expected);
    // Every tile decodes cleanly and matches the painted field: one shell
    // run prints "<djpeg messages>|<PSNR>" per tile.
    std::string script;
    for (int t = 0; t < 24; ++t) {
        const std::string tile = "tile" + std::to_string(t) + ".ppm";
        writeExpected(tile, 792, 104, (RtNat32)t * 104, 0);
        const std::string sample = path("samples/track1_" + std::to_string(t) + ".bin");
        script += "djpeg -outfile /dev/null '" + sample + "' 2>&1; echo -n '|'; compare -metric PSNR 'jpeg:" + sample +
                  "' '" + path(tile) + "' null: 2>&1; echo;";
    }
    ASSERT_EQ(run(script, &out), 0);
    std::istringstream lines(out);
    std::string line;
    int tiles = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(tiles);
        ASSERT_EQ(line.find('|'), 0u) << line; // djpeg said nothing
        EXPECT_GE(std::atof(line.c_str() + 1), 30.0) << line;
        ++tiles;
    }
    EXPECT_EQ(tiles, 24);
}

TEST_F(QtvrPanorama, TextsAreWrittenAsUserDataItems) {
    useCallback(true);
    callbackLog().stripRows = 78;
    ASSERT_EQ(set(RI_CONTROL_QTVR_COPYRIGHT, makeString("(c) us")), 0u);
    ASSERT_EQ(set(RI_CONTROL_QTVR_SOURCE, makeString("a test")), 0u);
    ASSERT_EQ(movie(RI_EXECUTE_QTVR_PANORAMIC, "texts.mov"), 0u);
    int rc = 0;
    const std::string json = walk("texts.mov", "", &rc);
    ASSERT_EQ(rc, 0) << json;
    EXPECT_NE(json.find("\"cpy\": \"(c) us\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"src\": \"a test\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"inf\""), std::string::npos) << json;
    // 8 + the 12-byte "ctyp" + two items of 12 + 6 bytes + the closing zero.
    EXPECT_EQ(jsonNumber(json, "size", "\"udta\""), 8 + 12 + 18 + 18 + 4);
}

TEST_F(QtvrPanorama, TiltShrinksTheStripsAndMovesTheHorizonIntoView) {
    // fov 45, tilt 60: clamped to 57.5; p = 78 tan 22.5 / tan 5.625 = 327,
    // p' = int(327 (tan 80 - tan 35) / (2 tan 22.5)).
    setView(45.0, 64, 48);
    useCallback(true);
    callbackLog().stripRows = 78;
    ASSERT_EQ(setReal(RI_CONTROL_QTVR_PANORAMA_TILT, 60), 0u);
    ASSERT_EQ(movie(RI_EXECUTE_QTVR_PANORAMIC, "tilt.mov"), 0u);
    const double d = M_PI / 180;
    const RtNat32 p = (RtNat32)std::lround(78 * std::tan(22.5 * d) / std::tan(5.625 * d));
    const RtNat32 pPrime = (RtNat32)(p * (std::tan(80 * d) - std::tan(35 * d)) / (2 * std::tan(22.5 * d)));
    ASSERT_FALSE(callbackLog().widths.empty());
    EXPECT_EQ(callbackLog().widths[0], pPrime);
    EXPECT_EQ(callbackLog().heights[0], 78u);
    int rc = 0;
    const std::string json = walk("tilt.mov", "", &rc);
    ASSERT_EQ(rc, 0) << json;
    EXPECT_EQ(jsonNumber(json, "scene_width"), pPrime);
    // 57.5 - 22.5 > 0: the tilt moves to 22.5, limits 45 and 0, and says so.
    EXPECT_EQ(jsonNumber(json, "top_tilt"), 45 * 65536);
    EXPECT_EQ(jsonNumber(json, "bottom_tilt"), 0);
    ASSERT_TRUE(sawDiagnostic(RI_DIAG_QTVR_TILT_MOVED));
    EXPECT_EQ(lastDiagnostic(RI_DIAG_QTVR_TILT_MOVED)->args[0].u.d, 22.5);
    EXPECT_EQ(lastDiagnostic(RI_DIAG_QTVR_TILT_MOVED)->args[1].u.d, 80.0);
}

} // namespace
