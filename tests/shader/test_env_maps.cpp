// Environment maps: cube maps from face files, their seams and face
// coordinates, fixed cubes, cross cutting, the single-image mappings
// against their textbook formulas, layout detection, set-up from interface
// shaders and the cube render without a renderer.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quarn/rienv.h"
#include "quarn/ritexture.h"
#include "rishader/shadint.h"
#include "risystem/sysparam.h"
#include "shader/shader_fixture.h"

namespace {

// The shader fixture's modules plus the BMP reader, so that image files
// written by ImageMagick can be read.
class EnvTest : public ShaddbTest {
protected:
    // Modules have to be installed before RiSystemStart, and the shading state is fetched only
    // after the start has succeeded. The start is tested with RI_STATUS_FAILED, not against 0, so
    // a status that is not a failure still lets the test run.
    void SetUp() override {
        ShaddbTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryShader), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriverBmp), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        state = RiShadingStateGet();
        ASSERT_NE(state, nullptr);
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // array and not a pointer to a literal. The unique folder keeps test processes that run at
        // the same time out of each other's files.
        char pattern[] = "/tmp/envtestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Cleared as the last step, so that a test looking at the diagnostics finds only what it
        // caused itself and nothing from start-up.
        capturedDiagnostics().clear();
    }
    // The images are destroyed while the base fixture is still up, and the folder goes last. The
    // error_code form of remove_all reports trouble through ec, so a failed removal does not throw
    // out of the teardown.
    void TearDown() override {
        for (RtImage *m : images) RiImageDestroy(m);
        images.clear();
        ShaddbTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Runs ImageMagick's convert with the arguments, writing file in the
    // temporary folder; the path.
    std::string magick(const std::string &args, const std::string &file) {
        const std::string path = dir + "/" + file;
        // The command goes through the shell, so quotes inside args group words, as the -draw
        // arguments need. The BMP3: prefix fixes the file format, and TrueColor keeps pictures of
        // few colours from being written with a palette. A failed command is only recorded: the
        // path is returned anyway and the following read reports the missing file.
        const std::string cmd = "convert " + args + " -type TrueColor BMP3:" + path + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path;
    }
    // Maps built from now on are pyramids (or summed-area tables).
    void usePyramids(bool on) {
        RtData d{};
        ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_AA_FLAGS, &d), 0u);
        // Bit 0 set selects summed-area tables, clear selects pyramids. The flags are read first
        // and only this bit changes, for example 0xF7F becomes 0xF7E, so the other settings stay
        // as they were. Maps that already exist keep their kind.
        d.u.n32 = on ? d.u.n32 & ~1u : d.u.n32 | 1u;
        ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_AA_FLAGS, &d), 0u);
    }
    // The fixture owns the returned image and destroys it in TearDown, so a test must not destroy
    // it. The result is null after a failed read, and callers have to check for that before use.
    RtImage *read(const std::string &path) {
        RtImage *m = RiImageRead(path.c_str());
        EXPECT_NE(m, nullptr) << path;
        if (m) images.push_back(m);
        return m;
    }
    // An RGB byte image filled by f(x, y, rgb).
    template <class F> RtImage *make(RtNat32 w, RtNat32 h, F f) {
        // Rows are stepped by rowSize, not by 3 * w, because a row may be longer than its pixels.
        // Pixel (2, 1), for instance, starts at byte rowSize + 6. The callback gets a pointer to
        // the three bytes of one pixel. The image belongs to the fixture, as with read.
        RtImage *m = RiImageCreate();
        m->width = w, m->height = h;
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        for (RtNat32 y = 0; y < h; ++y)
            for (RtNat32 x = 0; x < w; ++x) f(x, y, m->data + (size_t)y * m->rowSize + 3 * x);
        images.push_back(m);
        return m;
    }

    std::string dir;
    // Images from read and make, kept alive until TearDown. Environments are not tracked here, so
    // a test that creates one has to destroy it.
    std::vector<RtImage *> images;
    RtShadingState *state = nullptr;
};

// Both tables are indexed by face in the order +x, -x, +y, -y, +z, -z, the order of the axes
// arrays in the tests. Channels are only 0 or 1, which bytes hold exactly (255 / 255 = 1), so
// comparisons can use a tolerance of 1e-9. The second colour is named lime because that name means
// full green.
constexpr double FACE_COLOURS[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
const char *const FACE_NAMES[6] = {"red", "lime", "blue", "yellow", "cyan", "magenta"};

// Failures are recorded without ending the test. A tolerance of 0 demands exact equality, which
// the tests for black rely on.
void expectColour(const double *got, const double *want, double tolerance, const char *what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << what << " channel " << k;
}

// ---- Cube maps from six face files ---------------------------------------------

class EnvCubeTest : public EnvTest {
protected:
    // Gives null as soon as one face cannot be read. The caller owns the environment and must
    // destroy it, while the six images stay with the fixture.
    RtEnvironment *solidCube() {
        RtImage *faces[6];
        for (int f = 0; f < 6; ++f) {
            faces[f] = read(magick(std::string("-size 64x64 xc:") + FACE_NAMES[f], "face" + std::to_string(f) + ".bmp"));
            if (!faces[f]) return nullptr;
        }
        return RiEnvironmentCreateCube(faces);
    }
};

TEST_F(EnvCubeTest, SolidFacesGiveTheirColoursAlongTheAxes) {
  for (bool pyramids : {true, false}) {
    SCOPED_TRACE(pyramids ? "pyramids" : "summed-area tables");
    usePyramids(pyramids);
    RtEnvironment *e = solidCube();
    ASSERT_NE(e, nullptr);
    const RtEnum kind = e->maps[0]->mapKind;
    // Checks that the flag really reached the maps; otherwise both passes of the loop could test
    // the same kind unnoticed.
    EXPECT_EQ(kind, pyramids ? RI_TEXTURE_MAP_PYRAMID : RI_TEXTURE_MAP_TABLE);
    EXPECT_EQ(RiEnvironmentGetMapType(e), RI_ENV_CUBE);
    EXPECT_EQ(e->maxFaceSize, 64);
    // A face spans a quarter turn, so one of its 64 texels covers about 0.0245 radians.
    EXPECT_DOUBLE_EQ(e->texelAngle, M_PI / 2 / 64);
    const double axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // In texels of 0.0245 radians these are an unfiltered read, about 2 texels, about 16 texels,
    // and a footprint wider than a whole face. An axis goes through the middle of its face, so the
    // plain face colour is expected for each of them.
    const double footprints[] = {0.0, 0.05, 0.4, M_PI};
    for (double fp : footprints)
        for (int f = 0; f < 6; ++f) {
            double c[3] = {-1, -1, -1};
            RiEnvironmentSample(c, e, nullptr, axes[f], fp);
            expectColour(c, FACE_COLOURS[f], 1e-9, FACE_NAMES[f]);
        }
    RiEnvironmentDestroy(e);
  }
}

// Across each of the twelve edges a filtered read blends the two faces
// that meet there: the seam fill put each face's neighbour into its borders.
TEST_F(EnvCubeTest, FilteredReadsBlendTheNeighbouringFaceAtEveryEdge) {
    usePyramids(true);
    RtEnvironment *e = solidCube();
    ASSERT_NE(e, nullptr);
    const double axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // A footprint that reads level 2 (4 x 4 texels) only.
    const double footprint = M_PI / 2 / 4;
    int edges = 0;
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) {
            // Faces 2k and 2k + 1 are opposite, so equal halves mean the same face or the opposite
            // one, and neither shares an edge with a. That leaves 6 * 4 = 24 ordered pairs, which
            // is each of the twelve edges seen from both sides; the count after the loops checks
            // this.
            if (a / 2 == b / 2) continue;
            // Just inside face a, towards face b, half-way along the edge.
            double d[3];
            // The factor must stay below 1 so that axis a remains the largest component. For a = 0
            // and b = 2 the direction is (1, 0.9999, 0), which lies on face 0 at 0.00005 from its
            // edge. With 1 it would be a tie, settled by the tie rule instead. Being so near the
            // edge, the blend should be half of each colour.
            for (int k = 0; k < 3; ++k) d[k] = axes[a][k] + 0.9999 * axes[b][k];
            double c[3];
            RiEnvironmentSample(c, e, nullptr, d, footprint);
            double want[3];
            for (int k = 0; k < 3; ++k) want[k] = 0.5 * (FACE_COLOURS[a][k] + FACE_COLOURS[b][k]);
            const std::string what = std::string(FACE_NAMES[a]) + " towards " + FACE_NAMES[b];
            expectColour(c, want, 0.01, what.c_str());
            ++edges;
        }
    EXPECT_EQ(edges, 24);
    RiEnvironmentDestroy(e);
}

TEST_F(EnvCubeTest, FaceCoordinatesFollowTheFaceTable) {
    // The component of largest magnitude picks the face, and the other two are divided by it and
    // mapped from -1..1 to 0..1. For (-2, 1, 1) that is face 1, with s = 0.5 + 0.5 * 1/2 = 0.75
    // and t = 0.5 - 0.5 * 1/2 = 0.25. Signs and the axes used differ between faces, so each face
    // has a case.
    struct Case {
        double d[3];
        int face;
        double s, t;
    } cases[] = {
        {{1, 1, 0.5}, 0, 0, 0.25},     // ties go to x
        {{0, 0, -1}, 5, 0.5, 0.5},     {{0, 0, 2}, 4, 0.5, 0.5},
        {{-2, 1, 1}, 1, 0.75, 0.25},   {{0.5, 2, -1}, 2, 0.625, 0.75},
        {{0.5, -2, 1}, 3, 0.375, 0.25}, {{1, 0.5, 2}, 4, 0.375, 0.75},
        {{1, 0.5, -2}, 5, 0.375, 0.25},
    };
    for (const Case &c : cases) {
        double s = -1, t = -1;
        EXPECT_EQ(RiEnvironmentCubeFace(c.d, &s, &t), c.face);
        EXPECT_NEAR(s, c.s, 1e-12);
        EXPECT_NEAR(t, c.t, 1e-12);
    }
    const double zero[3] = {0, 0, 0};
    double s, t;
    // A zero vector has no largest component, hence -1 in place of a face number. The coordinates
    // are not looked at afterwards, as they may not have been set.
    EXPECT_EQ(RiEnvironmentCubeFace(zero, &s, &t), -1);
}

TEST_F(EnvCubeTest, FixedCubesAreSeenFromThePointAndMissedOutside) {
    RtImage *faces[6];
    for (int f = 0; f < 6; ++f) {
        const int r = (int)(255 * FACE_COLOURS[f][0]), g = (int)(255 * FACE_COLOURS[f][1]),
                  b = (int)(255 * FACE_COLOURS[f][2]);
        faces[f] = make(8, 8, [&](RtNat32, RtNat32, RtNat8 *p) { p[0] = (RtNat8)r, p[1] = (RtNat8)g, p[2] = (RtNat8)b; });
    }
    const double centre[3] = {10, 0, 0};
    // The size is the full edge length: 4 around x = 10 reaches 2 to each side, from 8 to 12. The
    // box holds minimum and maximum for x, then y, then z.
    RtEnvironment *e = RiEnvironmentCreateFixedCube(faces, centre, 4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fixed, 1);
    EXPECT_DOUBLE_EQ(e->inverseSize, 0.25);
    const double box[6] = {8, 12, -2, 2, -2, 2};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(e->box[i], box[i]);
    double c[3];
    // From near the +y wall looking along +x the ray leaves through face 0.
    const double p[3] = {10, 1.9, 0}, dx[3] = {1, 0, 0};
    // The ray meets the wall x = 12 at (12, 1.9, 0), which is (2, 1.9, 0) seen from the centre.
    // The x part is only just the larger one, so the hit still belongs to face 0 and not to +y.
    RiEnvironmentSample(c, e, p, dx, 0);
    expectColour(c, FACE_COLOURS[0], 1e-9, "fixed +x");
    // From outside the box looking away: black.
    const double outside[3] = {20, 0, 0};
    // The box ends at x = 12 and the ray starts at 20 going away from it, so there is no wall to
    // hit and the result must be exactly black.
    RiEnvironmentSample(c, e, outside, dx, 0);
    const double black[3] = {0, 0, 0};
    expectColour(c, black, 0, "missed");
    RiEnvironmentDestroy(e);

    // Size 0 has no inverse, so the record gets 1 for both the size and its inverse. The box is
    // still built from the given size and shrinks to the centre point; i / 2 maps its six entries
    // to x, x, y, y, z, z.
    e = RiEnvironmentCreateFixedCube(faces, centre, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->size, 1.0);
    EXPECT_EQ(e->inverseSize, 1.0);
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(e->box[i], centre[i / 2]);
    RiEnvironmentDestroy(e);
}

TEST_F(EnvCubeTest, MissingFacesAndTheGlobalEnvironment) {
    RtImage *faces[6] = {};
    EXPECT_EQ(RiEnvironmentCreateCube(faces), nullptr);
    EXPECT_EQ(RiEnvironmentCreateCube(nullptr), nullptr);
    EXPECT_EQ(RiEnvironmentCreate(faces, 9), nullptr);
    // Only the red byte is written, and only red is compared below.
    for (int f = 0; f < 6; ++f) faces[f] = make(4, 4, [](RtNat32, RtNat32, RtNat8 *p) { p[0] = 200; });
    RtEnvironment *e = RiEnvironmentCreate(faces, RI_ENV_CUBE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(RiEnvironmentSet(e), 0u);
    EXPECT_EQ(RiEnvironmentGet(), e);
    // The images filled in here belong to the caller. They are not in the fixture's list, so the
    // loop destroys each one itself.
    RtImage *out[6] = {};
    ASSERT_EQ(RiEnvironmentToImages(e, 4, 4, out), 0u);
    for (RtImage *m : out) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->data[0], 200);
        RiImageDestroy(m);
    }
    EXPECT_EQ(RiEnvironmentToImages(e, 4, 4, nullptr), 2u);
    // The environment being destroyed is also the global one, so destroying it must clear the
    // global pointer as well. Otherwise later samples without an environment of their own would
    // read a dead record.
    EXPECT_EQ(RiEnvironmentDestroy(e), 0u);
    EXPECT_EQ(RiEnvironmentGet(), nullptr);
    EXPECT_EQ(RiEnvironmentDestroy(nullptr), 0u);
}

// ---- Cross layouts ---------------------------------------------------------------

TEST_F(EnvCubeTest, CrossImagesAreCutIntoTheSixFaces) {
    // Cells of a 3 x 4 cross coloured by face; face 1 is stored upside down.
    const int cells[6][2] = {{1, 1}, {1, 3}, {0, 1}, {2, 1}, {1, 0}, {1, 2}};
    // The height has one row more than four cells. For that row y / n is 4, which matches no cell,
    // so it stays black like the unused corners of the cross.
    auto paint = [&](RtNat32 n) {
        return make(3 * n, 4 * n + 1, [&, n](RtNat32 x, RtNat32 y, RtNat8 *p) {
            p[0] = p[1] = p[2] = 0;
            for (int f = 0; f < 6; ++f)
                if (x / n == (RtNat32)cells[f][0] && y / n == (RtNat32)cells[f][1])
                    for (int k = 0; k < 3; ++k) p[k] = (RtNat8)(255 * FACE_COLOURS[f][k]);
            // A mark in the top-left texel of face 1's cell, which ends at
            // the bottom-right of the face once turned.
            if (x == n && y == 3 * n) p[0] = p[1] = p[2] = 77;
        });
    };
    RtImage *cross = paint(16);
    RtEnvironment *e = RiEnvironmentCreateCross(cross);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(RiEnvironmentGetMapType(e), RI_ENV_CUBE);
    const double axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        double c[3];
        RiEnvironmentSample(c, e, nullptr, axes[f], 0);
        expectColour(c, FACE_COLOURS[f], 1e-9, FACE_NAMES[f]);
    }
    RtNat8 texel[3];
    // 15.5 / 16 is the centre of texel 15, the last column and row. The mark was painted at texel
    // (0, 0) of its cell, and a half turn takes it to (15, 15). The solid colours alone could not
    // show whether face 1 was turned.
    ASSERT_EQ(RiTextureTexelAt(e->maps[1], 3, 15.5 / 16, 15.5 / 16, texel), 0u);
    EXPECT_EQ(texel[0], 77);
    RiEnvironmentDestroy(e);

    // 300 x 401 gives faces of 100; 300 x 404 does not match.
    struct Size {
        RtNat32 w, h;
        bool made;
    } sizes[] = {{300, 401, true}, {300, 404, false}, {2, 3, false}};
    // In whole numbers 300 / 3 and 401 / 4 are both 100, while 404 / 4 is 101 and so disagrees
    // with the width. For 2 x 3 both divisions give 0, which leaves no face at all.
    for (const Size &z : sizes) {
        RtImage *m = make(z.w, z.h, [](RtNat32, RtNat32, RtNat8 *p) { p[0] = p[1] = p[2] = 9; });
        RtEnvironment *x = RiEnvironmentCreateCross(m);
        EXPECT_EQ(x != nullptr, z.made) << z.w << " x " << z.h;
        // For the sizes that are refused x is null, which RiEnvironmentDestroy accepts with status
        // 0.
        RiEnvironmentDestroy(x);
    }
    EXPECT_EQ(RiEnvironmentCreateCross(nullptr), nullptr);
}

// ---- Single-image mappings --------------------------------------------------------

// The textbook forms: equirectangular longitude and colatitude, and the
// angular fisheye whose radius grows linearly with the angle from the axis.
void equirectangular(const double d[3], double *s, double *t) {
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double longitude = std::atan2(-d[1], -d[0]); // 0 looking along -x, growing towards -y
    // atan2 gives -π to π, and the shift brings this to 0 to 2π. Looking along -y the longitude is
    // π/2, so s = 1 - 1/4 = 0.75, and t = 0.5 on the horizon.
    if (longitude < 0) longitude += 2 * M_PI;
    *s = 1 - longitude / (2 * M_PI);
    // Looking straight along -x the longitude is 0 and s comes out as 1, which is the same place
    // as 0. Folding it keeps s in the range from 0 up to but not including 1.
    if (*s >= 1) *s -= 1;
    *t = std::acos(d[2] / len) / M_PI; // colatitude from +z
}
// The view axis +x lands on the centre (0.5, 0.5). For +y theta is π/2, so rho = 0.5 and phi = 0,
// giving s = 0.25 and t = 0.5; +z gives s = 0.5 and t = 0.25. The vector must not be zero, since
// its length is a divisor.
void angularFisheye(const double d[3], double *s, double *t) {
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double theta = std::acos(d[0] / len); // angle from the view axis +x
    const double rho = theta / M_PI;            // radius 0.5 at the back
    const double phi = std::atan2(d[2], d[1]);
    *s = 0.5 - 0.5 * rho * std::cos(phi);
    *t = 0.5 - 0.5 * rho * std::sin(phi);
}

TEST_F(EnvTest, EnvMappingsMatchTheirFormulas) {
    // The fixed seed gives the same directions in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 500; ++i) {
        const double d[3] = {u(rng), u(rng), u(rng)};
        // With x negative, s jumps between 0 and 1 where y changes sign. Rounding could put the
        // two formulas on different sides of that jump and give a difference of nearly 1 for the
        // same place.
        if (std::fabs(d[1]) < 1e-3 && d[0] < 0) continue; // the seam of longitude
        double s, t, es, et;
        ASSERT_EQ(RiEnvironmentLatLongST(d, &s, &t), 0u);
        equirectangular(d, &es, &et);
        EXPECT_NEAR(s, es, 1e-9);
        EXPECT_NEAR(t, et, 1e-9);
        ASSERT_EQ(RiEnvironmentAngularST(d, &s, &t), 0u);
        angularFisheye(d, &es, &et);
        EXPECT_NEAR(s, es, 1e-9);
        EXPECT_NEAR(t, et, 1e-9);
    }
    // Straight back the angle around the axis is undefined, as y and z are both 0, and the whole
    // rim of the disc stands for this one direction. The library answers with the centre there,
    // unlike the reference formula, so this case is checked apart from the random ones.
    const double back[3] = {-1, 0, 0}, zero[3] = {0, 0, 0};
    double s, t;
    ASSERT_EQ(RiEnvironmentAngularST(back, &s, &t), 0u);
    EXPECT_EQ(s, 0.5);
    EXPECT_EQ(t, 0.5);
    EXPECT_EQ(RiEnvironmentLatLongST(zero, &s, &t), SH_REFUSED);
    EXPECT_EQ(RiEnvironmentAngularST(zero, &s, &t), SH_REFUSED);
}

// A map whose texels encode their own position returns, for any
// direction, the position the formula gives.
TEST_F(EnvTest, EnvSampledMapsReadWhereTheFormulasPoint) {
    usePyramids(true);
    const RtNat32 n = 256;
    // 256 is the largest size at which a byte can still hold each column or row number, 0 to 255.
    RtImage *ramp = make(n, n, [](RtNat32 x, RtNat32 y, RtNat8 *p) {
        p[0] = (RtNat8)x, p[1] = (RtNat8)y, p[2] = 0;
    });
    struct Kind {
        RtEnvironmentMapType type;
        void (*formula)(const double *, double *, double *);
    } kinds[] = {{RI_ENV_LATLONG, equirectangular}, {RI_ENV_ANGULAR, angularFisheye}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const Kind &k : kinds) {
        RtImage *one[1] = {ramp};
        RtEnvironment *e = RiEnvironmentCreate(one, k.type);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(RiEnvironmentGetMapType(e), k.type);
        EXPECT_EQ(e->maxFaceSize, 256);
        EXPECT_DOUBLE_EQ(e->texelAngle, M_PI / 2 / 256);
        for (int i = 0; i < 200; ++i) {
            const double d[3] = {u(rng), u(rng), u(rng)};
            double s, t, c[3];
            k.formula(d, &s, &t);
            // Close to the border a filtered read may mix texels from opposite sides, where the
            // ramp jumps from 255 to 0, and the result would no longer tell a position. The margin
            // drops about 5 texels on each side.
            if (s < 0.02 || s > 0.98 || t < 0.02 || t > 0.98) continue;
            RiEnvironmentSample(c, e, nullptr, d, 0);
            // The top level spreads texels 0 .. n - 1 over s = 0 .. 1.
            EXPECT_NEAR(c[0] * 255, s * (n - 2), 1.01) << k.type;
            EXPECT_NEAR(c[1] * 255, t * (n - 2), 1.01) << k.type;
        }
        RiEnvironmentDestroy(e);
    }
}

TEST_F(EnvTest, EnvFootprintsChooseLevelsAndCacheThem) {
    usePyramids(true);
    RtImage *m = make(64, 64, [](RtNat32 x, RtNat32, RtNat8 *p) { p[0] = p[1] = p[2] = x < 32 ? 0 : 255; });
    RtImage *one[1] = {m};
    RtEnvironment *e = RiEnvironmentCreate(one, RI_ENV_LATLONG);
    ASSERT_NE(e, nullptr);
    EXPECT_DOUBLE_EQ(e->lastFootprint, M_PI / 2);
    const double d[3] = {-1, 0.3, 0.2};
    double c[3];
    RiEnvironmentSample(c, e, nullptr, d, e->texelAngle);
    EXPECT_DOUBLE_EQ(e->lastFootprint, M_PI / 2); // unfiltered: cache untouched
    // The level is the base-2 logarithm of π/2 divided by the footprint: here the quotient is 4,
    // so level 2. The read before this one covered a single texel, needed no filter and therefore
    // left the cached pair alone.
    RiEnvironmentSample(c, e, nullptr, d, M_PI / 8);
    EXPECT_DOUBLE_EQ(e->lastFootprint, M_PI / 8);
    EXPECT_NEAR(e->lastLevel, 2.0, 1e-9);
    // π/2 and more reads the single texel of level 0: the map's mean.
    RiEnvironmentSample(c, e, nullptr, d, 2 * M_PI);
    EXPECT_EQ(e->lastLevel, 0.0);
    // Half the texels are 0 and half are 255, so the mean is 127.5, which a byte cannot hold. The
    // tolerance of one byte step allows for the rounding on the way down the levels.
    EXPECT_NEAR(c[0], 127.0 / 255, 1.0 / 255);
    RiEnvironmentSample(c, nullptr, nullptr, d, 0); // no global environment
    const double black[3] = {0, 0, 0};
    expectColour(c, black, 0, "no environment");
    RiEnvironmentDestroy(e);
}

// ---- Layout detection -----------------------------------------------------------

TEST_F(EnvTest, EnvLayoutsAreRecognised) {
    // The first picture is 3 : 4 with cells of 32, crossed by a vertical and a horizontal bar. The
    // second is exactly 2 : 1. The last two are squares of equal size, so only the content can
    // separate them: the disc of radius 46 leaves the corners black, the gradient fills them.
    struct Case {
        std::string args;
        RtEnvironmentMapType want;
    } cases[] = {
        // A vertical cross on black.
        {"-size 96x128 xc:black -fill orange -draw \"rectangle 32,0 63,127\" -draw \"rectangle 0,32 95,63\"",
         RI_ENV_CROSS},
        // A 2:1 panorama.
        {"-size 128x64 gradient:navy-white", RI_ENV_LATLONG},
        // A disc on black.
        {"-size 96x96 xc:black -fill white -draw \"circle 48,48 48,2\"", RI_ENV_ANGULAR},
        // A square picture that fills its corners.
        {"-size 96x96 gradient:red-blue", RI_ENV_LATLONG},
    };
    int i = 0;
    for (const Case &c : cases) {
        RtImage *m = read(magick(c.args, "layout" + std::to_string(i++) + ".bmp"));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(RiEnvironmentDetectMapType(m), c.want) << c.args;
    }
    EXPECT_EQ(RiEnvironmentDetectMapType(nullptr), RI_ENV_NONE);
    RtImage *odd = make(4, 4, [](RtNat32, RtNat32, RtNat8 *p) { p[0] = 1; });
    // Changed only after the pixels were allocated, so size and data remain those of a usable
    // image and the format alone must lead to the refusal.
    odd->format = 7;
    EXPECT_EQ(RiEnvironmentDetectMapType(odd), RI_ENV_NONE);
}

// ---- Records and interface shaders -------------------------------------------------

TEST_F(EnvTest, EnvAllocatedRecordsComeCleared) {
    RtEnvironment *e = RiEnvironmentAllocate();
    ASSERT_NE(e, nullptr);
    // Scribble over it and give it back: the next record is clean again.
    std::memset((void *)e, 0xA5, sizeof *e);
    e->mapType = RI_ENV_NONE;
    // The record goes straight back to its free list. RiEnvironmentDestroy would be wrong here,
    // because the map pointers now hold 0xA5 bytes and point to nothing.
    RiFreeListDeallocate(state->environments.records, e);
    // The list may hand out the same memory again, so the values checked below must be set by the
    // allocation itself. Both sizes start at 1, not 0.
    e = RiEnvironmentAllocate();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mapType, RI_ENV_NONE);
    EXPECT_EQ(e->fixed, 0);
    EXPECT_EQ(e->maxFaceSize, 0);
    for (RtTexture *t : e->maps) EXPECT_EQ(t, nullptr);
    EXPECT_EQ(e->size, 1.0);
    EXPECT_EQ(e->inverseSize, 1.0);
    RiEnvironmentDestroy(e);
}

class EnvShaderTest : public EnvTest {
protected:
    // The tests create shaders by name, so the six prototypes have to be defined first, and that
    // in turn needs the system started by the base set-up.
    void SetUp() override {
        EnvTest::SetUp();
        ASSERT_EQ(RiShaderDefineEnvironmentNone(), 0u);
        ASSERT_EQ(RiShaderDefineEnvironmentFixedCubeMap(), 0u);
        ASSERT_EQ(RiShaderDefineEnvironmentInfiniteCubeMap(), 0u);
        ASSERT_EQ(RiShaderDefineEnvironmentSphereMap(), 0u);
        ASSERT_EQ(RiShaderDefineEnvironmentFixedCrossMap(), 0u);
        ASSERT_EQ(RiShaderDefineEnvironmentInfiniteCrossMap(), 0u);
    }
    // The caller owns the instance and destroys it with RiShaderDestroy. An unknown name gives
    // null and a recorded failure.
    RtShader *shader(const char *name) {
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_INTERFACE, name);
        EXPECT_NE(s, nullptr) << name;
        return s;
    }
};

TEST_F(EnvShaderTest, InstancesAreMarkedAsEnvironmentInterfaces) {
    const char *names[] = {"none", "fixed cube map", "infinite cube map", "sphere map", "fixed cross map",
                           "infinite cross map"};
    for (const char *n : names) {
        RtShader *s = shader(n);
        ASSERT_NE(s, nullptr);
        RtData d{};
        ASSERT_EQ(RiShaderGetArg(s, "interface class", &d), 0u) << n;
        EXPECT_EQ(d.u.n32, RI_ENV_INTERFACE_CLASS) << n;
        RiShaderDestroy(s);
        // The parameter collection keeps its name by pointer, for good.
        RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, n);
        ASSERT_NE(p, nullptr) << n;
        ASSERT_EQ(RiShaderPrototypeGetArg(p, "SMD:parameters", nullptr, &d), 0u) << n;
        auto *parameters = (RtCollection *)d.u.ptr;
        ASSERT_NE(parameters, nullptr) << n;
        // The left side is a stored pointer, but comparing it with a std::string compares the
        // text, for example "none_params". The instance is already gone by now, so this also shows
        // that the name does not depend on it.
        EXPECT_EQ(parameters->name, std::string(n) + "_params");
    }
}

TEST_F(EnvShaderTest, CubeFacesFromImagesAndFiles) {
    RtEnvironment *e = RiEnvironmentAllocate();
    ASSERT_NE(e, nullptr);
    RtShader *s = shader("fixed cube map");
    ASSERT_NE(s, nullptr);
    const char *faces[6] = {"positive x", "negative x", "positive y", "negative y", "positive z", "negative z"};
    // Five faces come as image pointers and the sixth as a file name, so one cube uses both kinds
    // of argument. The argument names are put together from the table, as in "positive x image".
    for (int f = 0; f < 5; ++f) {
        const int r = (int)(255 * FACE_COLOURS[f][0]), g = (int)(255 * FACE_COLOURS[f][1]),
                  b = (int)(255 * FACE_COLOURS[f][2]);
        RtImage *m = make(16, 16, [&](RtNat32, RtNat32, RtNat8 *p) { p[0] = (RtNat8)r, p[1] = (RtNat8)g, p[2] = (RtNat8)b; });
        const RtData d = shDataPointer(RI_TYPE_GENERICPTR, m);
        ASSERT_EQ(RiShaderSetArg(s, (std::string(faces[f]) + " image").c_str(), &d), 0u);
    }
    // The last face names a file that is not there: refused, nothing built.
    const std::string missing = dir + "/absent.bmp";
    RtData name = shDataText(missing.c_str());
    ASSERT_EQ(RiShaderSetArg(s, "negative z file name", &name), 0u);
    // One unreadable face is enough to refuse the whole cube although the other five are good. The
    // record stays without a map type, so the same record and shader can be used again below.
    EXPECT_EQ(RiEnvironmentInitFromShader(e, s), SH_REFUSED);
    EXPECT_EQ(e->mapType, RI_ENV_NONE);
    // Now a real file: built, fixed with the default size.
    const std::string path = magick("-size 16x16 xc:magenta", "nz.bmp");
    name = shDataText(path.c_str());
    ASSERT_EQ(RiShaderSetArg(s, "negative z file name", &name), 0u);
    ASSERT_EQ(RiEnvironmentInitFromShader(e, s), 0u);
    EXPECT_EQ(e->mapType, RI_ENV_CUBE);
    EXPECT_EQ(e->fixed, 1);
    EXPECT_EQ(e->size, 1.0);
    EXPECT_EQ(e->inverseSize, 1.0);
    const double down[3] = {0, 0, -1};
    double c[3];
    // From the centre looking down, the ray leaves through -z, the only face that came from a
    // file.
    RiEnvironmentSample(c, e, e->centre, down, 0);
    expectColour(c, FACE_COLOURS[5], 1e-9, "file face");
    // The images passed as arguments are still alive (destroyed in TearDown).
    for (RtImage *m : images) EXPECT_NE(m->data, nullptr);
    // "none" leaves the maps in place.
    RtShader *nothing = shader("none");
    EXPECT_EQ(RiEnvironmentInitFromShader(e, nothing), 0u);
    EXPECT_EQ(e->mapType, RI_ENV_CUBE);
    RiShaderDestroy(nothing);
    RiShaderDestroy(s);
    RiEnvironmentDestroy(e);
}

TEST_F(EnvShaderTest, SphereSetUpGivesTheRecordItsTexelAngle) {
    RtEnvironment *e = RiEnvironmentAllocate();
    ASSERT_NE(e, nullptr);
    RtShader *s = shader("sphere map");
    ASSERT_NE(s, nullptr);
    RtImage *m = make(40, 30, [](RtNat32, RtNat32, RtNat8 *p) { p[0] = 10; });
    const RtData d = shDataPointer(RI_TYPE_GENERICPTR, m);
    ASSERT_EQ(RiShaderSetArg(s, "image", &d), 0u);
    ASSERT_EQ(RiEnvironmentInitFromShader(e, s), 0u);
    EXPECT_EQ(e->mapType, RI_ENV_SPHERE);
    // The image is 40 x 30, and 64 is the next power of two above its longer side. The texel angle
    // follows from this enlarged size and not from 40.
    EXPECT_EQ(e->maxFaceSize, 64);
    EXPECT_DOUBLE_EQ(e->texelAngle, M_PI / 2 / 64);
    EXPECT_DOUBLE_EQ(e->lastFootprint, M_PI / 2);
    RiShaderDestroy(s);
    RiEnvironmentDestroy(e);
}

TEST_F(EnvShaderTest, OtherInterfaceShadersAreRefused) {
    RtEnvironment *e = RiEnvironmentAllocate();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(RiEnvironmentInitFromShader(e, nullptr), SH_REFUSED);
    EXPECT_EQ(RiEnvironmentInitFromShader(nullptr, nullptr), SH_REFUSED);
    RtShader *view = RiShaderCreate(RI_SHADER_CLASS_INTERFACE, "pinhole view");
    // The view shader may not be defined in this set-up, so the check runs only when an instance
    // could be created.
    if (view) {
        EXPECT_EQ(RiEnvironmentInitFromShader(e, view), SH_REFUSED);
        RiShaderDestroy(view);
    }
    RtShader *cross = shader("infinite cross map");
    ASSERT_NE(cross, nullptr);
    // This shader is of an accepted kind, so the refusal comes from the image argument that was
    // left unset.
    EXPECT_EQ(RiEnvironmentInitFromShader(e, cross), SH_REFUSED); // no image
    RiShaderDestroy(cross);
    RiEnvironmentDestroy(e);
}

// ---- Cube rendering ----------------------------------------------------------------

TEST_F(EnvTest, EnvRenderCubeWithoutTheRendererLeavesNothingChanged) {
    // The view count, the callback and the global environment are noted first and compared after
    // the failed call. A cube render that gives up half-way has to put all three back.
    const RtInt32 views = RiViewSize();
    const RtFunc scanLine = RiCallBackGet(0xC0001u);
    RtEnvironment *global = RiEnvironmentGet();
    const double centre[3] = {1, 2, 3};
    capturedDiagnostics().clear();
    EXPECT_EQ(RiEnvironmentRenderCube(64, centre), nullptr);
    EXPECT_EQ(RiViewSize(), views);
    EXPECT_EQ(RiCallBackGet(0xC0001u), scanLine);
    EXPECT_EQ(RiEnvironmentGet(), global);
    EXPECT_EQ(state->environments.rowWrite, nullptr);
    // The captured list was emptied just before the call, so these numbers come from this attempt.
    // The check that 534 is absent matters as much as the two that must be present.
    EXPECT_TRUE(sawDiagnostic(532));
    EXPECT_TRUE(sawDiagnostic(533));
    EXPECT_FALSE(sawDiagnostic(534));
    EXPECT_EQ(RiEnvironmentRenderCube(64, nullptr), nullptr);
}

} // namespace
