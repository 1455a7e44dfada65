// A running kernel with the driver, JPEG driver, shader database, view,
// geometry, transform and movie modules started, a perspective view, a
// frame callback that paints a known smooth picture, a scratch folder, and
// helpers that run the atom walker and outside tools over the movies made.
#ifndef QUARN_TESTS_QTVR_FIXTURE_H
#define QUARN_TESTS_QTVR_FIXTURE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvsmi.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/riqtvr.h"
#include "quarn/rishaddb.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

#ifndef QUARN_TEST_DATA_DIR
#error "QUARN_TEST_DATA_DIR names the folder of the atom walker"
#endif

// The picture every frame callback paints: a smooth colour field over the
// whole panorama (x across the strip, y down the full turn), or over a frame
// of an object movie (offset by the frame number).
inline void smoothColour(RtNat32 x, RtNat32 y, RtNat32 frame, RtNat8 rgb[3]) {
    rgb[0] = (RtNat8)(128 + 100 * std::sin(x / 37.0 + frame * 0.3));
    rgb[1] = (RtNat8)(128 + 100 * std::cos(y / 53.0));
    rgb[2] = (RtNat8)((x / 7 + y / 11 + frame * 9) & 0xFF);
}

struct CallbackLog {
    std::vector<RtNat32> frames, counts, widths, heights;
    RtNat32 failAt = 0; // frame number that answers a failure; 0 none
    RtNat32 stripRows = 0; // panoramic movies: rows per strip (the y offset of strip n)
    bool panoramic = false;
};

inline CallbackLog &callbackLog() {
    static CallbackLog log;
    return log;
}

inline RtStatus paintFrame(RtImage *image, RtNat32 frame, RtNat32 count) {
    CallbackLog &log = callbackLog();
    log.frames.push_back(frame);
    log.counts.push_back(count);
    log.widths.push_back(image->width);
    log.heights.push_back(image->height);
    if (log.failAt && frame == log.failAt) return RI_ERR_FAILURE;
    for (RtNat32 y = 0; y < image->height; ++y)
        for (RtNat32 x = 0; x < image->width; ++x) {
            RtNat8 *p = image->data + (size_t)y * image->rowSize + (size_t)x * 3;
            if (log.panoramic)
                smoothColour(x, (frame - 1) * log.stripRows + y, 0, p);
            else
                smoothColour(x, y, frame, p);
        }
    return 0;
}

class QtvrTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        callbackLog() = CallbackLog{};
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriverJpg), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryQuickTimeVR), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        setenv("TZ", "UTC", 1);
        tzset();
        const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              (std::string("quarn_qtvr_") + t->test_suite_name() + "_" + t->name() + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        setView(90.0, 64, 48);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        RiQuickTimeVRSetClock(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        KernelTest::TearDown();
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    // A perspective view from (0, -10, 0) towards the origin, z up.
    static void setView(RtDouble fov, RtNat32 width, RtNat32 height, RtEnum projection = RI_VIEW_PERSPECTIVE) {
        const RtPoint from = {0, -10, 0}, to = {0, 0, 0};
        const RtVector up = {0, 0, 1};
        ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, projection, fov), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, width, height, 1.0), 0u);
        RiViewEvaluate(nullptr);
    }

    static RtStatus set(RtControlId id, RtData v) { return RiControlSet(id, &v); }
    static RtStatus setNat(RtControlId id, RtNat32 n) { return set(id, makeNat32(n)); }
    static RtStatus setReal(RtControlId id, RtDouble d) { return set(id, makeDouble(d, RI_TYPE_FLOAT)); }
    static RtData get(RtControlId id) {
        RtData v{};
        EXPECT_EQ(RiControlGet(id, &v), 0u);
        return v;
    }
    static void useCallback(bool panoramic) {
        callbackLog().panoramic = panoramic;
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_QTVR_FRAME, (RtFunc)paintFrame), 0u);
    }

    // Runs the movie of the execute id into the named file (opened here and
    // given through the stream control); the movie's status.
    RtStatus movie(RtNat32 executeId, const std::string &name) {
        FILE *f = fopen(path(name).c_str(), "wb");
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(set(RI_CONTROL_QTVR_STREAM, makePointer(f)), 0u);
        return RiExecute(executeId);
    }

    static std::vector<RtNat8> fileBytes(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<RtNat8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static RtNat32 be32(const std::vector<RtNat8> &b, size_t at) {
        return (RtNat32)b[at] << 24 | (RtNat32)b[at + 1] << 16 | (RtNat32)b[at + 2] << 8 | b[at + 3];
    }
    static bool haveTool(const char *tool) {
        std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
        return std::system(probe.c_str()) == 0;
    }
    // Runs a shell command, its standard output in *out; the exit status.
    static int run(const std::string &command, std::string *out = nullptr) {
        FILE *p = popen(command.c_str(), "r");
        if (!p) return -1;
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
        const int rc = pclose(p);
        if (out) *out = text;
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    // The atom walker's JSON report of the movie (and its samples extracted
    // into the folder when given); the walker's exit status in *rc.
    std::string walk(const std::string &movieName, const std::string &extractTo = "", int *rc = nullptr) {
        std::string cmd = std::string("python3 '") + QUARN_TEST_DATA_DIR + "/atomwalk.py' '" + path(movieName) + "'";
        if (!extractTo.empty()) {
            std::filesystem::create_directories(path(extractTo));
            cmd += " --extract '" + path(extractTo) + "'";
        }
        std::string out;
        const int status = run(cmd, &out);
        if (rc) *rc = status;
        return out;
    }
    // The walker's reports of several movies, one per movie, in one run.
    std::vector<std::string> walkAll(const std::vector<std::string> &movieNames, int *rc) {
        std::string cmd = std::string("python3 '") + QUARN_TEST_DATA_DIR + "/atomwalk.py'";
        for (const std::string &m : movieNames) cmd += " '" + path(m) + "'";
        std::string out;
        *rc = run(cmd, &out);
        std::vector<std::string> lines;
        size_t at = 0, nl;
        while ((nl = out.find('\n', at)) != std::string::npos) {
            lines.push_back(out.substr(at, nl - at));
            at = nl + 1;
        }
        return lines;
    }
    // A number read from the JSON text after the key (within the first
    // object that names it after the optional anchor text).
    static long long jsonNumber(const std::string &json, const std::string &key, const std::string &after = "") {
        size_t at = after.empty() ? 0 : json.find(after);
        if (at == std::string::npos) return -1;
        at = json.find("\"" + key + "\": ", at);
        if (at == std::string::npos) return -1;
        return std::stoll(json.substr(at + key.size() + 4));
    }
    // The numbers of the JSON list after the key.
    static std::vector<long long> jsonList(const std::string &json, const std::string &key,
                                           const std::string &after = "") {
        std::vector<long long> out;
        size_t at = after.empty() ? 0 : json.find(after);
        if (at == std::string::npos) return out;
        at = json.find("\"" + key + "\": [", at);
        if (at == std::string::npos) return out;
        at += key.size() + 5;
        while (at < json.size() && json[at] != ']') {
            size_t used = 0;
            out.push_back(std::stoll(json.substr(at), &used));
            at += used;
            while (at < json.size() && (json[at] == ',' || json[at] == ' ')) ++at;
        }
        return out;
    }
    // Writes the colour field of the panorama rows y0 .. y0 + h - 1 (w wide),
    // or of one object frame, as a PPM file.
    void writeExpected(const std::string &name, RtNat32 w, RtNat32 h, RtNat32 y0, RtNat32 frame) {
        std::ofstream out(path(name), std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        std::vector<RtNat8> row((size_t)w * 3);
        for (RtNat32 y = 0; y < h; ++y) {
            for (RtNat32 x = 0; x < w; ++x) smoothColour(x, y0 + y, frame, &row[(size_t)x * 3]);
            out.write((const char *)row.data(), (std::streamsize)row.size());
        }
    }

    std::filesystem::path dir;
};

#endif
