// Object movies made with the frame callback: the grid of cameras, the frame
// order and count, the poster frame, the file's structure as the atom
// walker reads it, every frame checked with ImageMagick and djpeg, and the
// lights that follow the camera.
#include <sstream>

#include "qtvr/qtvr_fixture.h"
#include "quarn/rilight.h"
#include "quarn/rishader.h"
#include "quarn/rishslte.h"
#include "quarn/risysref.h"
#include "quarn/ripoly.h"
#include "quarn/risysparam.h"
#include "quarn/ritone.h"

namespace {

using QtvrObject = QtvrTest;

// The eye of every frame the callback was asked for.
std::vector<std::array<double, 3>> &eyes() {
    // The callback is a plain function with nowhere to carry test state, so it records into this
    // shared list. The list keeps growing from movie to movie, so a test clears it before each
    // movie whose frames it wants to index from 0.
    static std::vector<std::array<double, 3>> all;
    return all;
}

// Reads the camera that is current while the frame is being made, then lets paintFrame fill the
// image and returns its status, so the movie is still made from painted frames.
RtStatus recordEye(RtImage *image, RtNat32 frame, RtNat32 count) {
    RtPoint from, to;
    RtVector up;
    RtEnum projection;
    RtDouble fov;
    RiViewGetPinhole(nullptr, from, to, up, &projection, &fov);
    eyes().push_back({from[0], from[1], from[2]});
    return paintFrame(image, frame, count);
}

// The tilt of an eye looking at the origin from distance 10, in degrees.
double tiltOf(const std::array<double, 3> &e) { return std::asin(e[2] / 10.0) * 180 / M_PI; }

// 684 is 36 pan columns times 19 tilt rows, 10 degrees apart both ways. The poster counts from 0:
// pan 180 falls in column int(0.5 x 35) = 17 and tilt 0 in row 9, so it is 9 x 36 + 17 = 341.
TEST_F(QtvrObject, DefaultGridHas684FramesAndPoster341) {
    setView(60.0, 16, 12);
    useCallback(false);
    ASSERT_EQ(movie(RI_EXECUTE_QTVR_OBJECT, "object.mov"), 0u);
    const CallbackLog &log = callbackLog();
    ASSERT_EQ(log.frames.size(), 684u);
    // The callback's frame numbers start at 1, while the sample files and the poster time start at
    // 0.
    for (size_t i = 0; i < log.frames.size(); ++i) ASSERT_EQ(log.frames[i], i + 1);
    EXPECT_EQ(log.counts.back(), 684u);
    EXPECT_EQ(log.widths[0], 16u);
    EXPECT_EQ(log.heights[0], 12u);

    int rc = 0;
    const std::string json = walk("object.mov", "frames", &rc);
    ASSERT_EQ(rc, 0) << json;
    EXPECT_NE(json.find("\"top\": [\"mdat\", \"moov\"]"), std::string::npos);
    // Each frame lasts one time unit, so the duration equals the frame count and a time in the
    // movie is also a frame index.
    EXPECT_EQ(jsonNumber(json, "duration", "\"mvhd\""), 684);
    EXPECT_EQ(jsonNumber(json, "poster_time", "\"mvhd\""), 341);
    EXPECT_EQ(jsonNumber(json, "preview_time", "\"mvhd\""), 341);
    EXPECT_EQ(jsonNumber(json, "current_time", "\"mvhd\""), 341);
    EXPECT_EQ(jsonNumber(json, "selection_duration", "\"mvhd\""), 1);
    EXPECT_EQ(jsonNumber(json, "next_track", "\"mvhd\""), 2);
    const std::vector<long long> sizes = jsonList(json, "sizes"), offsets = jsonList(json, "offsets");
    ASSERT_EQ(sizes.size(), 684u);
    // The media data comes first in the file, so the first frame starts right after the 8-byte
    // atom header. The loop below then checks that the frames follow one another with no gap or
    // overlap.
    EXPECT_EQ(offsets[0], 8);
    for (size_t i = 1; i < sizes.size(); ++i) ASSERT_EQ(offsets[i], offsets[i - 1] + sizes[i - 1]);
    EXPECT_EQ(jsonNumber(json, "flags", "\"tracks\""), 3);
    EXPECT_EQ(jsonNumber(json, "entry_width"), 16);
    EXPECT_EQ(jsonNumber(json, "entry_height"), 12);
    EXPECT_EQ(jsonNumber(json, "columns"), 36);
    EXPECT_EQ(jsonNumber(json, "rows"), 19);
    // Field of view 180, pan 0 to 360, tilt -90 to 90, initial 180 and 0.
    const std::vector<long long> fixed = jsonList(json, "fixed");
    // Angles are 16.16 fixed point and the list shows them as unsigned 32-bit values, so -90
    // degrees, which is -0x5A0000, reads as 0xFFA60000.
    EXPECT_EQ(fixed, (std::vector<long long>{180 << 16, 0, 360 << 16, 0xFFA60000LL, 90 << 16, 180 << 16, 0}));
    EXPECT_NE(json.find("\"ctyp\": \"stna\""), std::string::npos);

    // The skip leaves the test at once, so it stands after the structure checks, which need no
    // image tools.
    if (!haveTool("identify")) GTEST_SKIP() << "ImageMagick missing";
    std::string list, out;
    // All the frames go into one identify command instead of 684 processes. It prints one line per
    // file in argument order, so the whole output can be compared as a single string.
    for (int k = 0; k < 684; ++k) list += " '" + path("frames/track1_" + std::to_string(k) + ".bin") + "'";
    ASSERT_EQ(run("identify -format '%m %w %h\\n'" + list, &out), 0);
    std::string expected;
    for (int k = 0; k < 684; ++k) expected += "JPEG 16 12\n";
    EXPECT_EQ(out, expected);
}

// Two tilt rows of three pan columns give six frames, each decoded and compared with the picture
// the callback should have painted for it.
TEST_F(QtvrObject, FramesDecodeAndMatchTheCallbackImage) {
    if (!haveTool("compare") || !haveTool("djpeg")) GTEST_SKIP() << "ImageMagick or djpeg missing";
    setView(60.0, 64, 48);
    useCallback(false);
    // The negative, fractional start exercises both the sign and the low 16 bits of the
    // fixed-point value. The default initial tilt of 0 stays inside the new range of -22.5 to 45.
    ASSERT_EQ(setReal(RI_CONTROL_QTVR_TILT_START, -22.5), 0u);
    ASSERT_EQ(setReal(RI_CONTROL_QTVR_TILT_END, 45), 0u);
    ASSERT_EQ(setNat(RI_CONTROL_QTVR_TILT_STEPS, 2), 0u);
    ASSERT_EQ(setNat(RI_CONTROL_QTVR_PAN_STEPS, 3), 0u);
    ASSERT_EQ(movie(RI_EXECUTE_QTVR_OBJECT, "six.mov"), 0u);
    int rc = 0;
    const std::string json = walk("six.mov", "frames", &rc);
    ASSERT_EQ(rc, 0) << json;
    // -22.5 as 16.16 is 0xFFE98000.
    const std::vector<long long> fixed = jsonList(json, "fixed");
    ASSERT_EQ(fixed.size(), 7u);
    EXPECT_EQ(fixed[3], 0xFFE98000LL);
    EXPECT_EQ(fixed[4], 45 << 16);
    std::string script, out;
    for (int k = 0; k < 6; ++k) {
        const std::string ppm = "frame" + std::to_string(k) + ".ppm";
        // The last argument is the callback's frame number, which counts from 1, hence k + 1
        // beside sample file k.
        writeExpected(ppm, 64, 48, 0, (RtNat32)k + 1);
        const std::string sample = path("frames/track1_" + std::to_string(k) + ".bin");
        // Each frame yields one line of the form "format size|djpeg messages|PSNR". Both djpeg's
        // messages and compare's metric go to standard error, so they are redirected into the
        // output. The closing echo ends the line and also leaves a zero exit status, since compare
        // returns nonzero for images that differ at all.
        script += "identify -format '%m %w %h|' 'jpeg:" + sample + "'; djpeg -outfile /dev/null '" + sample +
                  "' 2>&1; echo -n '|'; compare -metric PSNR 'jpeg:" + sample + "' '" + path(ppm) +
                  "' null: 2>&1; echo;";
    }
    ASSERT_EQ(run(script, &out), 0);
    std::istringstream lines(out);
    std::string line;
    int frames = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(frames);
        // The two bars side by side mean that djpeg printed nothing between them.
        ASSERT_EQ(line.rfind("JPEG 64 48||", 0), 0u) << line;
        // The prefix just checked is 12 characters long, so the PSNR starts at offset 12. An error
        // message in its place parses as 0 and fails the limit.
        EXPECT_GE(std::atof(line.c_str() + 12), 30.0) << line;
        ++frames;
    }
    // Without this count, missing output lines would go unnoticed, as the loop checks just the
    // lines it gets.
    EXPECT_EQ(frames, 6);
}

// Renders a small movie for each row of the table and compares the eye of every frame with an
// orbit worked out here. The files are examined together at the end.
TEST_F(QtvrObject, GridRules) {
    // The step counts are what the controls are set to; pans and tilts are the distinct angles
    // expected from them, so they can be fewer than the steps.
    struct Row {
        const char *name;
        double panStart, panEnd;
        RtNat32 panSteps;
        double tiltStart, tiltEnd;
        RtNat32 tiltSteps;
        std::vector<double> pans, tilts; // pans of the first row, tilts of the first column
    };
    // A partial range includes both ends: 0 to 180 in 5 steps is 180 / 4 = 45 degrees apart. A
    // single step takes the middle, 90. An empty range gives one angle whatever the step count. A
    // full circle leaves out its end, which would repeat the start: 360 / 4 = 90 degrees apart,
    // stopping at 270.
    const Row rows[] = {
        {"half turn in 5", 0, 180, 5, 0, 0, 19, {0, 45, 90, 135, 180}, {0}},
        {"half turn in 1", 0, 180, 1, -30, 30, 3, {90}, {30, 0, -30}},
        {"no pan range", 120, 120, 7, -90, 90, 1, {120}, {0}},
        {"full circle in 4", 0, 360, 4, 10, 10, 19, {0, 90, 180, 270}, {10}},
    };
    std::vector<std::string> movies;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Reset the ranges wide first so that every set below is accepted.
        ASSERT_EQ(setReal(RI_CONTROL_QTVR_PAN_START, 0), 0u);
        ASSERT_EQ(setReal(RI_CONTROL_QTVR_PAN_END, 360), 0u);
        // The initial pan moves to the new start while the range is still wide, so narrowing the
        // ends cannot leave it outside. For the range 120 to 120, an initial pan of 180 would lie
        // past the end. The tilt is handled in the same order.
        ASSERT_EQ(setReal(RI_CONTROL_QTVR_PAN_INITIAL, r.panStart), 0u);
        ASSERT_EQ(setReal(RI_CONTROL_QTVR_PAN_START, r.panStart), 0u);
        ASSERT_EQ(setReal(RI_CONTROL_QTVR_PAN_END, r.panEnd), 0u);
        ASSERT_EQ(setReal(RI_CONTROL_QTVR_TILT_START, -90), 0u);
        ASSERT_EQ(setReal(RI_CONTROL_QTVR_TILT_END, 90), 0u);
        ASSERT_EQ(setReal(RI_CONTROL_QTVR_TILT_INITIAL, r.tiltStart), 0u);
        ASSERT_EQ(setReal(RI_CONTROL_QTVR_TILT_START, r.tiltStart), 0u);
        ASSERT_EQ(setReal(RI_CONTROL_QTVR_TILT_END, r.tiltEnd), 0u);
        ASSERT_EQ(setNat(RI_CONTROL_QTVR_PAN_STEPS, r.panSteps), 0u);
        ASSERT_EQ(setNat(RI_CONTROL_QTVR_TILT_STEPS, r.tiltSteps), 0u);
        setView(60.0, 8, 8);
        // The expected eyes: the start camera orbited by (pan + 180, tilt).
        std::vector<std::array<double, 3>> expected;
        // Tilt is the outer loop because the frames run row by row, with all pans of one tilt
        // before the next tilt.
        for (double t : r.tilts)
            for (double p : r.pans) {
                // Orbiting a copy keeps the start camera in place, both for the next angle and for
                // the movie itself.
                RtView v = RiViewCopy(nullptr);
                // With the added 180, a pan of 180 turns a full 360 degrees and lands back on the
                // start camera.
                ASSERT_EQ(RiViewOrbit(v, p + 180, t), 0u);
                RtPoint from, to;
                RtVector up;
                RtEnum projection;
                RtDouble fov;
                RiViewGetPinhole(v, from, to, up, &projection, &fov);
                expected.push_back({from[0], from[1], from[2]});
                RiViewDestroy(v);
            }
        // Both records still hold the previous row's frames, which would spoil the count and the
        // indexes below.
        eyes().clear();
        callbackLog() = CallbackLog{};
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_QTVR_FRAME, (RtFunc)recordEye), 0u);
        const std::string name = "grid" + std::to_string(movies.size()) + ".mov";
        ASSERT_EQ(movie(RI_EXECUTE_QTVR_OBJECT, name), 0u);
        movies.push_back(name);
        // This is fatal on a mismatch because the loop after it indexes both lists by the expected
        // size.
        ASSERT_EQ(eyes().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(eyes()[i][k], expected[i][k], 1e-9) << i;
    }
    // The written steps are the controls', even for a single row.
    int rc = 0;
    // The reports come back in the order of the movie names, so report i belongs to table row i.
    const std::vector<std::string> reports = walkAll(movies, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(reports.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(jsonNumber(reports[i], "columns"), rows[i].panSteps);
        EXPECT_EQ(jsonNumber(reports[i], "rows"), rows[i].tiltSteps);
        // The duration counts the frames really made, unlike the columns and rows above. The "no
        // pan range" row writes 7 columns and 1 row but lasts 1 x 1 = 1 unit.
        EXPECT_EQ(jsonNumber(reports[i], "duration", "\"mvhd\""),
                  (long long)(rows[i].pans.size() * rows[i].tilts.size()));
    }
}

// Frames run from the highest tilt down, so the poster frame's row counts
// from the tilt end: its frame shows the initial tilt.
TEST_F(QtvrObject, PosterFrameShowsTheInitialTilt) {
    // The frame is an index from 0, made of four times the tilt row plus the pan column.
    struct Row {
        double tilt;
        RtNat32 frame;
    };
    // Four columns (pan 180 is column int(0.5 x 3) = 1), 19 rows of 10 degrees.
    const Row rows[] = {{0, 4 * 9 + 1}, {60, 4 * 3 + 1}, {-50, 4 * 14 + 1}, {30, 4 * 6 + 1}};
    setView(60.0, 4, 4);
    ASSERT_EQ(setNat(RI_CONTROL_QTVR_PAN_STEPS, 4), 0u);
    std::vector<std::string> movies;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.tilt);
        // The tilt range keeps its default of -90 to 90, so every initial tilt in the table lies
        // inside it.
        ASSERT_EQ(setReal(RI_CONTROL_QTVR_TILT_INITIAL, r.tilt), 0u);
        eyes().clear();
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_QTVR_FRAME, (RtFunc)recordEye), 0u);
        const std::string name = "poster" + std::to_string(movies.size()) + ".mov";
        ASSERT_EQ(movie(RI_EXECUTE_QTVR_OBJECT, name), 0u);
        movies.push_back(name);
        // Guards the index used below; the grid should give 4 x 19 = 76 eyes.
        ASSERT_GT(eyes().size(), r.frame);
        // Frame 0 looks from the highest tilt, 90: its sign tells the
        // orbit's convention.
        const double sign = tiltOf(eyes()[0]) > 0 ? 1 : -1;
        // The angle goes through an arcsine and a conversion to degrees, so the tolerance is
        // looser than the one used for eye positions.
        EXPECT_NEAR(tiltOf(eyes()[r.frame]), sign * r.tilt, 1e-6);
    }
    int rc = 0;
    const std::vector<std::string> reports = walkAll(movies, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(reports.size(), 4u);
    // This ties the file to the cameras: the poster time must name the same frame whose eye was
    // just shown to have the initial tilt.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(jsonNumber(reports[i], "poster_time", "\"mvhd\""), rows[i].frame);
}

// A view with nothing to render is not an error: the call succeeds, the callback is not run, and
// the file can still be walked, with duration 0 and an empty sample table.
TEST_F(QtvrObject, EmptySubImageWritesAHeaderWithoutFrames) {
    setView(60.0, 16, 12);
    const RtInt32 none[4] = {0, -1, 0, -1}; // no column, no row
    ASSERT_EQ(RiViewSetSubImage(nullptr, none), 0u);
    useCallback(false);
    ASSERT_EQ(movie(RI_EXECUTE_QTVR_OBJECT, "empty.mov"), 0u);
    EXPECT_TRUE(callbackLog().frames.empty());
    int rc = 0;
    const std::string json = walk("empty.mov", "", &rc);
    ASSERT_EQ(rc, 0) << json;
    EXPECT_EQ(jsonNumber(json, "duration", "\"mvhd\""), 0);
    EXPECT_TRUE(jsonList(json, "sizes").empty());
}

// ---- Lights that follow the camera ----

class QtvrLights : public QtvrTest {
protected:
    // The order matters: modules are installed before the system starts, and the argument
    // dictionary and light types are defined before lights are created by name.
    void SetUp() override {
        QtvrTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryShader), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
        ASSERT_EQ(RiShaderDefineLightPoint(), 0u);
        ASSERT_EQ(RiShaderDefineLightDistant(), 0u);
        point = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "point");
        distant = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
        ASSERT_NE(point, nullptr);
        ASSERT_NE(distant, nullptr);
        setPoint(point, "location", 1, -8, 2);
        setPoint(distant, "location", 0, -10, 5);
        setPoint(distant, "to", 0, 0, 0);
        void *items[2] = {point, distant};
        // The point light goes in first and the distant light second; recordLights relies on this
        // order to tell them apart.
        scene = RiGenericListCreate(2, items);
        ASSERT_EQ(RiLightListSet(scene), 0u);
        // Drops whatever the setup itself reported, so a test sees just its own diagnostics.
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        // Undoes the setup from the outside in: the list stops being current, then it is
        // destroyed, then the two lights it referred to, and the base fixture goes last.
        RiLightListSet(nullptr);
        RiShaderReferenceDestroy(scene, 0);
        RiShaderDestroy(point);
        RiShaderDestroy(distant);
        QtvrTest::TearDown();
    }
    // Returns void because a fatal assertion needs that. Such a failure leaves this helper but not
    // its caller.
    static void setPoint(RtShader *s, const char *name, double x, double y, double z) {
        RtData v{};
        v.type = RI_TYPE_POINT;
        v.u.dv[0] = x, v.u.dv[1] = y, v.u.dv[2] = z;
        ASSERT_EQ(RiShaderSetArg(s, name, &v), 0u) << name;
    }
    // Uses a non-fatal check, since a function that returns a value cannot hold a fatal one.
    static std::array<double, 3> pointOf(RtShader *s, const char *name) {
        RtData v{};
        EXPECT_EQ(RiShaderGetArg(s, name, &v), 0u) << name;
        return {v.u.dv[0], v.u.dv[1], v.u.dv[2]};
    }
    RtShader *point = nullptr, *distant = nullptr;
    RtGenericReference *scene = nullptr;
};

// The position of p in the current camera's frame (right, up, forward).
std::array<double, 3> inCamera(const std::array<double, 3> &p) {
    // Builds three perpendicular unit axes from the pinhole view and projects the offset from the
    // eye onto them. With the eye at (0, -10, 0), looking at the origin with z up, the point (1,
    // -8, 2) is offset by (1, 2, 2) and comes out as right 1, up 2, forward 2.
    RtPoint from, to;
    RtVector up;
    RtEnum projection;
    RtDouble fov;
    RiViewGetPinhole(nullptr, from, to, up, &projection, &fov);
    double z[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    double n = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double &c : z) c /= n;
    // Right is forward cross up. The up vector must not be parallel to the view direction, or this
    // product is zero and the division below has no meaning.
    double x[3] = {z[1] * up[2] - z[2] * up[1], z[2] * up[0] - z[0] * up[2], z[0] * up[1] - z[1] * up[0]};
    n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double &c : x) c /= n;
    // The true up is recomputed because the view's own up vector need not be perpendicular to
    // forward. It needs no scaling, being the product of two perpendicular unit vectors.
    const double y[3] = {x[1] * z[2] - x[2] * z[1], x[2] * z[0] - x[0] * z[2], x[0] * z[1] - x[1] * z[0]};
    const double d[3] = {p[0] - from[0], p[1] - from[1], p[2] - from[2]};
    return {d[0] * x[0] + d[1] * x[1] + d[2] * x[2], d[0] * y[0] + d[1] * y[1] + d[2] * y[2],
            d[0] * z[0] + d[1] * z[1] + d[2] * z[2]};
}

// What one frame saw, with positions in that frame's camera axes. If no list of two lights was
// current, the positions stay zero; the flag alone would not show that, since it is false then
// too.
struct LightSeen {
    bool sceneListCurrent = false;
    std::array<double, 3> point{}, distantFrom{}, distantTo{};
};

std::vector<LightSeen> &seen() {
    static std::vector<LightSeen> all;
    return all;
}
// Lets the callback recognise the scene's list. The test sets it before making the movie, and the
// fixture still owns the list.
RtGenericReference *g_sceneList = nullptr;

// Reads the lights and the camera at the same moment, so the recorded numbers stay constant from
// frame to frame exactly when both move together.
RtStatus recordLights(RtImage *image, RtNat32 frame, RtNat32 count) {
    LightSeen s;
    RtGenericReference *list = RiLightListGet();
    s.sceneListCurrent = list == g_sceneList;
    // In a circular list a single node points to itself, so this lets through lists with at least
    // two lights.
    if (list && list->next != list) {
        // A circular list named by its last node: the point light first.
        RtShader *first = (RtShader *)list->next->datum, *second = (RtShader *)list->datum;
        RtData v{};
        RiShaderGetArg(first, "location", &v);
        s.point = inCamera({v.u.dv[0], v.u.dv[1], v.u.dv[2]});
        RiShaderGetArg(second, "location", &v);
        s.distantFrom = inCamera({v.u.dv[0], v.u.dv[1], v.u.dv[2]});
        RiShaderGetArg(second, "to", &v);
        s.distantTo = inCamera({v.u.dv[0], v.u.dv[1], v.u.dv[2]});
    }
    seen().push_back(s);
    return paintFrame(image, frame, count);
}

TEST_F(QtvrLights, LightsKeepTheirPlaceRelativeToTheCamera) {
    setView(60.0, 8, 8);
    ASSERT_EQ(set(RI_CONTROL_QTVR_LIGHTS_FOLLOW, makeNat32(1, RI_TYPE_BOOLEAN)), 0u);
    ASSERT_EQ(setNat(RI_CONTROL_QTVR_PAN_STEPS, 6), 0u);
    ASSERT_EQ(setNat(RI_CONTROL_QTVR_TILT_STEPS, 3), 0u);
    // The reference positions are taken before the movie, while the start camera is current, from
    // the same coordinates that SetUp gave the lights.
    const auto startPoint = inCamera({1, -8, 2});
    const auto startFrom = inCamera({0, -10, 5}), startTo = inCamera({0, 0, 0});
    seen().clear();
    g_sceneList = scene;
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_QTVR_FRAME, (RtFunc)recordLights), 0u);
    ASSERT_EQ(movie(RI_EXECUTE_QTVR_OBJECT, "lights.mov"), 0u);
    ASSERT_EQ(seen().size(), 18u);
    for (size_t i = 0; i < seen().size(); ++i) {
        SCOPED_TRACE(i);
        // The lights of a frame must come in a list other than the scene's, since the scene's own
        // lights have to stay put.
        EXPECT_FALSE(seen()[i].sceneListCurrent);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(seen()[i].point[k], startPoint[k], 1e-9);
            EXPECT_NEAR(seen()[i].distantFrom[k], startFrom[k], 1e-9);
            EXPECT_NEAR(seen()[i].distantTo[k], startTo[k], 1e-9);
        }
    }
    // The scene's list is current again and its lights did not move.
    EXPECT_EQ(RiLightListGet(), scene);
    // Compared exactly, with no tolerance: lights that were moved and then moved back could differ
    // by rounding.
    EXPECT_EQ(pointOf(point, "location"), (std::array<double, 3>{1, -8, 2}));
    EXPECT_EQ(pointOf(distant, "location"), (std::array<double, 3>{0, -10, 5}));
    EXPECT_EQ(pointOf(distant, "to"), (std::array<double, 3>{0, 0, 0}));
    int rc = 0;
    const std::string json = walk("lights.mov", "", &rc);
    EXPECT_EQ(rc, 0) << json;
}

// An area light of the test's own: a "primitive" argument and its
// position comes from that primitive's transform.
RtShaderVersionHeader g_areaHeader = {RI_SHADER_TAG, RI_SHADER_CLASS_LIGHT, "area", 0x07040300u};
// An update entry with nothing to do, as this light exists to carry its primitive argument.
void noUpdate(void *) {}

void defineArea() {
    // A second call finds the prototype already registered and leaves it alone.
    if (RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, "area")) return;
    RtHistory *versions = RiHistoryCreate();
    RiHistoryAddElement(versions, (RtParameter *)&g_areaHeader);
    RtCollection *parameters = RiCollectionCreate("area");
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    RtParameter *p = nullptr;
    ASSERT_EQ(RiParameterCreate(RI_SHADER_PARAM_OWNED, RI_TYPE_GENERICPTR, 0, "primitive", &d, 0x07040300u, 0, &p),
              0u);
    ASSERT_EQ(RiCollectionAddElement(parameters, p), 0u);
    const RtStatus defined = RiShaderPrototypeCreate(RI_SHADER_CLASS_LIGHT, versions, parameters, nullptr, nullptr);
    RtData update{};
    update.type = RI_TYPE_FUNC;
    update.u.func = (RtFunc)noUpdate;
    // The entry is set between creating the prototype and committing it, and the commit is given
    // the status that the creation returned.
    RiShaderSetEntry(4, &update);
    ASSERT_EQ(RiShaderPrototypeCommit(defined), 0u);
}

// The pointer is kept to compare identities and is not followed after the movie, when a frame's
// copy may be gone. The corner is therefore worked out during the frame.
struct AreaSeen {
    RtPrim *prim = nullptr;
    std::array<double, 3> corner{}; // the primitive's first corner, in the camera's frame
};
std::vector<AreaSeen> &areaSeen() {
    static std::vector<AreaSeen> all;
    return all;
}

// Where the transform puts the point (row vectors, translation last).
std::array<double, 3> carried(RtTransform *t, const std::array<double, 3> &p) {
    RtMatrix m;
    // A primitive without a transform leaves its points where they are.
    if (!t) return p;
    RiTransformGetMatrix(t, m);
    std::array<double, 3> out{};
    // With the test's lift matrix, (1, 1, 0) becomes (1, 1 - 3, 0 + 4) = (1, -2, 4).
    for (int j = 0; j < 3; ++j) out[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j];
    return out;
}

RtStatus recordArea(RtImage *image, RtNat32 frame, RtNat32 count) {
    AreaSeen s;
    RtGenericReference *list = RiLightListGet();
    if (list) {
        RtData v{};
        // The list holds a single light here, so the node that names the list is also the light's
        // own node.
        RiShaderGetArg((RtShader *)list->datum, "primitive", &v);
        s.prim = (RtPrim *)v.u.ptr;
        if (s.prim) s.corner = inCamera(carried(RiPrimitiveGetTransform(s.prim), {1, 1, 0}));
    }
    areaSeen().push_back(s);
    return paintFrame(image, frame, count);
}

TEST_F(QtvrLights, AreaLightsMoveCopiesOfTheirPrimitives) {
    // A fatal failure inside the helper would merely return from it; this wrapper stops the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(defineArea());
    RtShader *area = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "area");
    ASSERT_NE(area, nullptr);
    // A light the shading core can sort: one sample per point.
    static_cast<RtLight *>(RiShaderGetData(area))->model = RI_LIGHT_MODEL_ONE_SAMPLE;
    const std::vector<std::array<double, 3>> corners = {{1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
    RtPropertyId id = RI_VERT_WORLD;
    // The mesh takes its positions as a bare pointer to tightly packed triples of doubles, so the
    // vector must stay alive and unchanged while the mesh is created.
    RtData data = makePointer((void *)corners.data());
    const RtNat32 four = 4, order[4] = {0, 1, 2, 3};
    RtPrim *panel = RiPrimitiveCreateMesh(1, nullptr, &four, order, 1, &id, &data);
    ASSERT_NE(panel, nullptr);
    const RtMatrix lift = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, -3, 4, 1}};
    RtTransform *t = RiTransformDefine(lift);
    ASSERT_EQ(RiPrimitiveSetTransform(panel, t), 0u);
    // The test gives up its own handle here and from now on reaches the transform through the
    // panel.
    RiTransformDestroy(t);
    RtData v{};
    // Reading the argument first fills in the whole descriptor, so that just the pointer has to
    // change before it is set again.
    ASSERT_EQ(RiShaderGetArg(area, "primitive", &v), 0u);
    v.u.ptr = panel;
    ASSERT_EQ(RiShaderSetArg(area, "primitive", &v), 0u);
    void *items[1] = {area};
    RtGenericReference *list = RiGenericListCreate(1, items);
    ASSERT_EQ(RiLightListSet(list), 0u);

    setView(60.0, 8, 8);
    ASSERT_EQ(set(RI_CONTROL_QTVR_LIGHTS_FOLLOW, makeNat32(1, RI_TYPE_BOOLEAN)), 0u);
    ASSERT_EQ(setNat(RI_CONTROL_QTVR_PAN_STEPS, 4), 0u);
    ASSERT_EQ(setNat(RI_CONTROL_QTVR_TILT_STEPS, 3), 0u);
    // Both the handle and the matrix are saved: an unchanged handle would not reveal a transform
    // that had been edited in place.
    RtTransform *before = RiPrimitiveGetTransform(panel);
    RtMatrix beforeMatrix;
    RiTransformGetMatrix(before, beforeMatrix);
    const auto start = inCamera(carried(before, {1, 1, 0}));
    areaSeen().clear();
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_QTVR_FRAME, (RtFunc)recordArea), 0u);
    ASSERT_EQ(movie(RI_EXECUTE_QTVR_OBJECT, "area.mov"), 0u);
    // Four pan columns times three tilt rows.
    ASSERT_EQ(areaSeen().size(), 12u);
    for (size_t i = 0; i < areaSeen().size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(areaSeen()[i].prim, nullptr);
        EXPECT_NE(areaSeen()[i].prim, panel); // a copy, never the scene's own
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(areaSeen()[i].corner[k], start[k], 1e-9);
    }
    // The scene's light and primitive are as before.
    EXPECT_EQ(RiLightListGet(), list);
    ASSERT_EQ(RiShaderGetArg(area, "primitive", &v), 0u);
    EXPECT_EQ(v.u.ptr, (void *)panel);
    EXPECT_EQ(RiPrimitiveGetTransform(panel), before);
    RtMatrix afterMatrix;
    RiTransformGetMatrix(RiPrimitiveGetTransform(panel), afterMatrix);
    // A byte comparison, so even a rounding difference from moving the panel there and back would
    // fail.
    EXPECT_EQ(std::memcmp(beforeMatrix, afterMatrix, sizeof afterMatrix), 0);
    int rc = 0;
    const std::string json = walk("area.mov", "", &rc);
    EXPECT_EQ(rc, 0) << json;
    // The fixture's list becomes current again before this one is destroyed, as TearDown expects.
    // The light goes before the panel that its argument points to.
    RiLightListSet(scene);
    RiShaderReferenceDestroy(list, 0);
    RiShaderDestroy(area);
    RiPrimitiveDestroy(panel);
}

} // namespace
