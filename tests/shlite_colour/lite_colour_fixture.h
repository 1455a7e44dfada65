// A running kernel with the data dictionary and the pattern library's colour
// shaders defined in the catalogue's order, footprint providers the tests
// choose, and a way to shade one point through an instance's entries.
#ifndef QUARN_TESTS_SHLITE_COLOUR_FIXTURE_H
#define QUARN_TESTS_SHLITE_COLOUR_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "coreshd/coreshd_fixture.h"
#include "quarn/riaa.h"
#include "quarn/rishlite.h"
#include "quarn/ritexmisc.h"
#include "rishader/shadint.h"

namespace lite_colour {

// The footprint the providers below hand out: s min, s max, t min, t max.
inline double g_footprint[4];

inline RtStatus footprintRange(RtShadingState *, RtDouble *range) {
    for (int i = 0; i < 4; ++i) range[i] = g_footprint[i];
    return 0;
}

// The extended range of an axis-aligned box: t - s and s + t extremes.
inline RtStatus footprintRangeExtended(RtShadingState *, RtDouble *range, RtDouble *diagonal) {
    footprintRange(nullptr, range);
    const double *f = g_footprint;
    diagonal[0] = f[2] - f[1];
    diagonal[1] = f[3] - f[0];
    diagonal[2] = f[0] + f[2];
    diagonal[3] = f[1] + f[3];
    return 0;
}

} // namespace lite_colour

class LiteColourTest : public CoreShaderTest {
public:
    void SetUp() override {
        CoreShaderTest::SetUp();
        for (auto define : {RiShaderDefineColourBase, RiShaderDefineColourBlueMarble, RiShaderDefineColourChrome,
                            RiShaderDefineColourCubes, RiShaderDefineColourSimpleWood,
                            RiShaderDefineColourSolidClouds, RiShaderDefineColourSolidPolka,
                            RiShaderDefineColourWrappedBrick, RiShaderDefineColourWrappedChecker,
                            RiShaderDefineColourWrappedGrid, RiShaderDefineColourWrappedDiagonal,
                            RiShaderDefineColourWrappedPolka, RiShaderDefineColourWrappedSStripe,
                            RiShaderDefineColourWrappedTStripe})
            ASSERT_EQ(define(), 0u);
        capturedDiagnostics().clear();
        g = globals();
        ASSERT_NE(g, nullptr);
        savedP = g->P;
        savedN = g->N;
        savedCi = g->Ci;
        g->P = P;
        g->N = N;
        g->Ci = Ci;
    }
    void TearDown() override {
        if (footprints) stopFootprints();
        if (g) {
            g->P = savedP;
            g->N = savedN;
            g->Ci = savedCi;
        }
        CoreShaderTest::TearDown();
    }

    // Filtered entries from here on read lite_colour::g_footprint.
    void useFootprints() {
        RtAAState *aa = RiAAStateGet();
        ASSERT_NE(aa, nullptr);
        std::memcpy(savedRange, aa->stRange, sizeof savedRange);
        std::memcpy(savedExtended, aa->stRangeExtended, sizeof savedExtended);
        for (int i = 0; i < 4; ++i) {
            aa->stRange[i] = (RtFunc)lite_colour::footprintRange;
            aa->stRangeExtended[i] = (RtFunc)lite_colour::footprintRangeExtended;
        }
        state->setup.imageBegun = 1;
        footprints = true;
    }
    void stopFootprints() {
        RtAAState *aa = RiAAStateGet();
        std::memcpy(aa->stRange, savedRange, sizeof savedRange);
        std::memcpy(aa->stRangeExtended, savedExtended, sizeof savedExtended);
        state->setup.imageBegun = 0;
        footprints = false;
    }

    // The colour of one entry (2 point, 3 filtered) at (s, t).
    std::array<double, 3> shadeST(RtShader *s, double ss, double tt, RtInt32 mode = 2) {
        g->s = ss;
        g->t = tt;
        g->Co[0] = g->Co[1] = g->Co[2] = -7;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, mode), 0u);
        return {g->Co[0], g->Co[1], g->Co[2]};
    }
    // The filtered colour over the footprint [s0, s1] x [t0, t1].
    std::array<double, 3> shadeBox(RtShader *s, double s0, double s1, double t0, double t1) {
        lite_colour::g_footprint[0] = s0;
        lite_colour::g_footprint[1] = s1;
        lite_colour::g_footprint[2] = t0;
        lite_colour::g_footprint[3] = t1;
        return shadeST(s, (s0 + s1) / 2, (t0 + t1) / 2, 3);
    }
    std::array<double, 3> shadeP(RtShader *s, double x, double y, double z) {
        P[0] = x, P[1] = y, P[2] = z;
        g->Co[0] = g->Co[1] = g->Co[2] = -7;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        return {g->Co[0], g->Co[1], g->Co[2]};
    }

    // Runs the update entry on the block as it stands (values written
    // straight into the block included).
    static void runUpdate(RtShader *s) {
        RtData e{};
        ASSERT_EQ(RiShaderGetEntry(s, 4, &e), 0u);
        ASSERT_NE(e.u.func, nullptr);
        reinterpret_cast<void (*)(RtShaderArgBlock *)>(e.u.func)(s->block);
    }
    // A new instance brought up to date, as before it first shades.
    RtShader *fresh(const char *name) {
        RtShader *s = create(RI_SHADER_CLASS_COLOUR, name);
        if (s) runUpdate(s);
        return s;
    }

    static RtData vec(RtType type, double x, double y, double z) { return coreshd_values::triple(type, x, y, z); }
    static RtData int32(RtInt32 v) { return word(RI_TYPE_INT32, (RtNat32)v); }
    static double privateOf(RtShader *s, RtNat32 i) { return uniformOf(s, i).u.d; }

    RtShadingGlobals *g = nullptr;
    double P[3] = {0, 0, 0}, N[3] = {0, 0, 1}, Ci[3] = {0, 0, 0};

private:
    RtDouble *savedP = nullptr, *savedN = nullptr, *savedCi = nullptr;
    RtFunc savedRange[4], savedExtended[4];
    bool footprints = false;
};

// Runs the system python3 (with numpy) on a script of this folder with one argument file; answers
// its standard output, or an empty text when python3 or numpy is missing.
inline std::string runPython(const char *script, const std::string &input) {
    char path[] = "/tmp/shlite-colour-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    {
        std::ofstream(path) << input;
    }
    const std::string command = std::string("/usr/bin/python3 ") + QUARN_TEST_DATA_DIR + "/" + script + " " + path;
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        if (pclose(p) != 0) out.clear();
    }
    std::remove(path);
    return out;
}

#endif
