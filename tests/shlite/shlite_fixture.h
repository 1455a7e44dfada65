// A running kernel with the shading module, the shader catalogue run (the
// data dictionary and every compiled shader defined as at start), helpers
// that make instances, call their entries and hand the shading module a
// footprint, and the python reference script.
#ifndef QUARN_TESTS_SHLITE_FIXTURE_H
#define QUARN_TESTS_SHLITE_FIXTURE_H

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "rishader/shadint.h"
#include "shader/shader_fixture.h"
#include "quarn/riaa.h"
#include "quarn/rishlite.h"
#include "quarn/ristart.h"
#include "quarn/ritexmisc.h"

// Shaders made with create are listed in made and destroyed in TearDown, so a test needs destroy
// only to end one early.
class LiteShaderTest : public ShaderTest {
public:
    void SetUp() override {
        ShaderTest::SetUp();
        RiInitialiseBuiltInShaders();
        // Drops what the catalogue run reported, so a test sees only its own diagnostics.
        capturedDiagnostics().clear();
    }
    // Shaders and the footprint are undone before the base's TearDown, while the kernel state they
    // touch still exists.
    void TearDown() override {
        for (RtShader *s : made) RiShaderDestroy(s);
        made.clear();
        restoreFootprint();
        ShaderTest::TearDown();
    }

    // Returns null after a recorded failure, without stopping the test, so the caller must be
    // ready for it.
    RtShader *create(RtShaderClass cls, const char *name) {
        RtShader *s = RiShaderCreate(cls, name);
        EXPECT_NE(s, nullptr) << name;
        if (s) {
            made.push_back(s);
            EXPECT_EQ(RiShaderReset(s), 0u) << name; // runs the update once
        }
        return s;
    }
    // Takes the shader off the list first, so TearDown doesn't destroy it again.
    void destroy(RtShader *s) {
        for (auto it = made.begin(); it != made.end(); ++it)
            if (*it == s) {
                made.erase(it);
                break;
            }
        RiShaderDestroy(s);
    }
    // The reset after the write makes the shader's update run with the new argument. The fatal
    // assertions need a void function.
    static void set(RtShader *s, const char *name, RtData v) {
        ASSERT_EQ(RiShaderSetArg(s, name, &v), 0u) << name;
        ASSERT_EQ(RiShaderReset(s), 0u);
    }
    static RtData argOf(RtShader *s, const char *name) {
        RtData d{};
        EXPECT_EQ(RiShaderGetArg(s, name, &d), 0u) << name;
        return d;
    }
    static RtData uniformOf(RtShader *s, RtNat32 i) {
        RtData d{};
        EXPECT_EQ(RiShaderGetUniform(s, i, &d), 0u);
        return d;
    }
    static RtBitfield flag(RtShader *s, RtNat32 i) {
        // A start value that stays visible if the call writes nothing, as its status is not
        // checked.
        RtBitfield w = 0xDEADu;
        RiShaderGetFlags(s, i, &w);
        return w;
    }
    static RtData real(double v) { return makeDouble(v, RI_TYPE_FLOAT); }
    // The cast keeps the bits, so -1 travels as 0xFFFFFFFF.
    static RtData int32(RtInt32 v) { return makeNat32((RtNat32)v, RI_TYPE_INT32); }

    // The footprint the filtered entries ask the shading module for: every
    // situation's provider answers the box set here.
    void useFootprint(double s0, double s1, double t0, double t1) {
        RtAAState *aa = RiAAStateGet();
        ASSERT_NE(aa, nullptr);
        // Saves the providers on the first call only; a second save would store our own providers
        // as the originals. Later calls just change the box.
        if (!footprintInstalled) {
            std::memcpy(savedRange, aa->stRange, sizeof savedRange);
            std::memcpy(savedExtended, aa->stRangeExtended, sizeof savedExtended);
            for (auto &f : aa->stRange) f = (RtFunc)rangeProvider;
            for (auto &f : aa->stRangeExtended) f = (RtFunc)rangeExtendedProvider;
            state->setup.imageBegun = 1;
            footprintInstalled = true;
        }
        box() = {s0, s1, t0, t1};
    }
    void restoreFootprint() {
        // Does nothing without an installed footprint, so it can be called early and again from
        // TearDown.
        if (!footprintInstalled) return;
        RtAAState *aa = RiAAStateGet();
        std::memcpy(aa->stRange, savedRange, sizeof savedRange);
        std::memcpy(aa->stRangeExtended, savedExtended, sizeof savedExtended);
        state->setup.imageBegun = 0;
        footprintInstalled = false;
    }

    // Runs the reference script's command on the lines given and answers
    // its output lines.
    static std::vector<std::string> reference(const std::string &command, const std::string &input) {
        // A writable array, because mkstemp puts the real name into it.
        char name[] = "/tmp/shlite-refXXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        FILE *f = fdopen(fd, "w");
        std::fputs(input.c_str(), f);
        // Closing flushes the input and closes fd too, before the script opens the file.
        std::fclose(f);
        const std::string cmd =
            "/usr/bin/python3 " QUARN_TEST_DATA_DIR "/references.py " + command + " < " + name;
        std::vector<std::string> lines;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            // Lines keep their newline, and one longer than 511 characters arrives in pieces.
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, p)) lines.emplace_back(buffer);
            EXPECT_EQ(pclose(p), 0) << cmd;
        }
        std::remove(name);
        return lines;
    }
    // Stops at the first word that is no number: "1.5 2 x 3" gives 1.5 and 2.
    static std::vector<double> numbers(const std::string &line) {
        std::istringstream in(line);
        std::vector<double> v;
        double x;
        while (in >> x) v.push_back(x);
        return v;
    }

    std::vector<RtShader *> made;

private:
    // Static, because the providers are plain functions with no pointer to the fixture.
    static std::array<double, 4> &box() {
        static std::array<double, 4> b{};
        return b;
    }
    static RtStatus rangeProvider(RtShadingState *, RtDouble range[4]) {
        for (int i = 0; i < 4; ++i) range[i] = box()[i];
        return 0;
    }
    static RtStatus rangeExtendedProvider(RtShadingState *, RtDouble range[4], RtDouble diagonal[4]) {
        const auto &b = box();
        for (int i = 0; i < 4; ++i) range[i] = b[i];
        // The first pair bounds t - s, the second s + t. For s 0 to 1 and t 2 to 5 they are 1 to 5
        // and 2 to 6.
        diagonal[0] = b[2] - b[1];
        diagonal[1] = b[3] - b[0];
        diagonal[2] = b[0] + b[2];
        diagonal[3] = b[1] + b[3];
        return 0;
    }
    bool footprintInstalled = false;
    RtFunc savedRange[4]{};
    RtFunc savedExtended[4]{};
};

#endif
