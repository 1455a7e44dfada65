// The view context: projections against GLU's gluProject, box classes and
// facing classes against a numpy clip-space reference, and the clamps and
// screen distances of the view context.
#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "facet/facet_fixture.h"

#if __has_include(<GL/glu.h>)
// Defined as 0 or 1 either way, so the projection test can use a plain #if and report itself
// skipped when the headers are absent.
#define QUARN_FACET_HAVE_GLU 1
#include <GL/gl.h>
#include <GL/glu.h>
#else
#define QUARN_FACET_HAVE_GLU 0
#endif

namespace {

// Random cameras are set on the view through its public calls, and matching column-major matrices
// are built here independently. A view context updated from that view is then compared with GLU
// for projected points, and with a Python script for box and facing classes. The context has to be
// updated after each change of the view, since the tests read limits, scales and flags from it.
// The last test replaces random input with a fixed camera whose expected numbers can be worked out
// by hand.
void sub(const double *a, const double *b, double *o) {
    for (int i = 0; i < 3; ++i) o[i] = a[i] - b[i];
}
double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const double *a, const double *b, double *o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
}
// There is no test for length zero, so callers must pass a vector that is not null.
void normalise(double *a) {
    double l = std::sqrt(dot(a, a));
    for (int i = 0; i < 3; ++i) a[i] /= l;
}

// Column-major arrays of gluLookAt and gluPerspective.
void lookAt(const double *eye, const double *centre, const double *up, double m[16]) {
    // f looks forward, s points right and u is the true up. The given up vector only has to be out
    // of line with f, because u is recomputed square to both.
    double f[3], s[3], u[3];
    sub(centre, eye, f);
    normalise(f);
    cross(f, up, s);
    normalise(s);
    cross(s, f, u);
    // Each group of four is one column. The rotation's rows are s, u and -f, so the camera looks
    // down its own -z axis, and the last column moves the eye to the origin.
    const double r[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0,
                          -dot(s, eye),     -dot(u, eye),     dot(f, eye),      1};
    std::copy(r, r + 16, m);
}
void perspective(double fovy, double aspect, double n, double f, double m[16]) {
    // Dividing by 360 takes half the angle and converts it to radians in one step: 60 degrees
    // gives 1 / tan(30°), about 1.73.
    const double c = 1 / std::tan(fovy * M_PI / 360);
    const double r[16] = {c / aspect, 0, 0, 0, 0, c, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
    std::copy(r, r + 16, m);
}

struct Camera {
    double eye[3], centre[3], up[3];
    RtNat32 w, h;
    double angle, n, f;
    double model[16], proj[16];
};

// Sets the view and fills in the reference matrices from the same numbers, so the two sides differ
// only in who computes them. RiViewEvaluate comes last, once all settings are in.
Camera setCamera(std::mt19937 &rng) {
    std::uniform_real_distribution<double> u(-20, 20), fov(10, 120), unit(0, 1);
    Camera c{};
    for (int i = 0; i < 3; ++i) c.eye[i] = u(rng), c.centre[i] = u(rng), c.up[i] = u(rng);
    c.w = 64 + rng() % 1200;
    c.h = 64 + rng() % 1200;
    c.angle = fov(rng);
    c.n = 0.05 + unit(rng) * 2;
    // The far distance stays at least 5 beyond the near one, so f - n in the projection matrix is
    // never close to zero.
    c.f = c.n + 5 + unit(rng) * 200;
    RtPoint eye = {c.eye[0], c.eye[1], c.eye[2]}, centre = {c.centre[0], c.centre[1], c.centre[2]};
    RtVector up = {c.up[0], c.up[1], c.up[2]};
    EXPECT_EQ(RiViewSetPinhole(nullptr, eye, centre, up, RI_VIEW_PERSPECTIVE, c.angle), 0u);
    EXPECT_EQ(RiViewSetClipping(nullptr, c.n, c.f), 0u);
    EXPECT_EQ(RiViewSetResolution(nullptr, c.w, c.h, 1.0), 0u);
    EXPECT_EQ(RiViewEvaluate(nullptr), 0u);
    const double aspect = double(c.w) / c.h;
    // The view's angle spans the shorter side of the image, while the reference matrix wants the
    // vertical one. At 64 by 128 the aspect is 0.5, and 60 degrees becomes 2 * atan(0.577 / 0.5),
    // about 98 degrees.
    const double fovy = aspect >= 1 ? c.angle : 2 * std::atan(std::tan(c.angle * M_PI / 360) / aspect) * 180 / M_PI;
    lookAt(c.eye, c.centre, c.up, c.model);
    perspective(fovy, aspect, c.n, c.f, c.proj);
    return c;
}

class FacetViewTest : public FacetTest {};

TEST_F(FacetViewTest, ProjectionEqualsGluProjectAfterDivideAndScaling) {
#if !QUARN_FACET_HAVE_GLU
    GTEST_SKIP() << "GLU is not available";
#else
    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<double> u(-20, 20);
    int compared = 0;
    for (int round = 0; round < 60; ++round) {
        Camera c = setCamera(rng);
        RtFacetViewContext ctx{};
        ASSERT_EQ(RiFacetViewContextUpdate(&ctx, nullptr, nullptr), 0u);
        ASSERT_EQ(ctx.perspective, 1);
        EXPECT_EQ(ctx.xRes, double(c.w));
        EXPECT_EQ(ctx.yRes, double(c.h));
        const GLint viewport[4] = {0, 0, (GLint)c.w, (GLint)c.h};
        for (int k = 0; k < 10; ++k) {
            const double p[3] = {u(rng), u(rng), u(rng)};
            double d[3], dir[3];
            sub(p, c.eye, d);
            sub(c.centre, c.eye, dir);
            normalise(dir);
            if (dot(d, dir) < c.n * 1.01) continue; // behind the near plane the divide flips
            GLdouble wx, wy, wz;
            ASSERT_EQ(gluProject(p[0], p[1], p[2], c.model, c.proj, viewport, &wx, &wy, &wz), GL_TRUE);
            double s[4];
            EXPECT_EQ(RiFacetViewProject(&ctx, p, s), 1);
            // The projection returns homogeneous values before the divide; x and y then run over
            // 0..1 across the image and need the resolution to become pixels.
            const double x = ctx.xRes * s[0] / s[3], y = ctx.yRes * s[1] / s[3], z = s[2] / s[3];
            // The tolerance grows with the coordinates because points outside the image are
            // compared too and can lie many pixels away.
            const double tol = 1e-7 * (1 + std::fabs(wx) + std::fabs(wy));
            EXPECT_NEAR(x, wx, tol) << round;
            EXPECT_NEAR(y, c.h - wy, tol) << round; // screen y runs down from the top
            EXPECT_NEAR(z, wz, 1e-9) << round;
            ++compared;
        }
    }
    // At most 600 points are tried and those near or behind the eye are skipped; this makes sure
    // the test did not pass by comparing almost nothing.
    EXPECT_GT(compared, 100);
#endif
}

// Runs the numpy reference on a JSON request; empty on failure.
std::string runReference(const std::string &request) {
    const std::string path = std::string(QUARN_TEST_DATA_DIR) + "/view_reference.py";
    char name[] = "/tmp/facet_view_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return "";
    FILE *f = fdopen(fd, "w");
    std::fputs(request.c_str(), f);
    // Closing flushes the request and also closes fd, which fdopen took over; the script must find
    // the complete text when it starts.
    std::fclose(f);
    // The request travels in a file because popen gives a pipe in one direction only, and that one
    // is used for the answer.
    std::string command = "/usr/bin/python3 '" + path + "' < '" + name + "'";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    if (p) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        // A script that failed part-way may have printed something already, so its output is
        // dropped and the caller sees an empty answer.
        if (pclose(p) != 0) out.clear();
    }
    std::remove(name);
    return out;
}

// Reads only a flat array of integers: it takes the text from the first bracket after the key to
// the next closing one. A missing key gives an empty list, which the caller's size check then
// catches.
std::vector<int> numbersAfter(const std::string &json, const std::string &key) {
    std::vector<int> out;
    size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos) return out;
    at = json.find('[', at);
    size_t end = json.find(']', at);
    std::stringstream ss(json.substr(at + 1, end - at - 1));
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(std::stoi(item));
    return out;
}

TEST_F(FacetViewTest, BoxAndFacingClassesMatchTheNumpyReference) {
    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<double> u(-25, 25), size(0.1, 8);
    for (int round = 0; round < 3; ++round) {
        Camera c = setCamera(rng);
        RtFacetViewContext ctx{};
        ASSERT_EQ(RiFacetViewContextUpdate(&ctx, nullptr, nullptr), 0u);
        std::ostringstream req;
        // Seventeen significant digits carry a double through text unchanged, so the script
        // classifies exactly the same input.
        req.precision(17);
        req << "{\"model\": [";
        for (int i = 0; i < 16; ++i) req << (i ? "," : "") << c.model[i];
        req << "], \"proj\": [";
        for (int i = 0; i < 16; ++i) req << (i ? "," : "") << c.proj[i];
        // The context's own near limit is sent along so that both sides cut at the same depth.
        req << "], \"eye\": [" << c.eye[0] << "," << c.eye[1] << "," << c.eye[2] << "], \"near_limit\": "
            << ctx.nearLimit << ", \"boxes\": [";
        std::vector<std::array<double, 6>> boxes;
        for (int b = 0; b < 150; ++b) {
            double x = u(rng), y = u(rng), z = u(rng), s = size(rng);
            // Some boxes round the view's target, some round the eye.
            if (b % 5 == 0) x = c.centre[0], y = c.centre[1], z = c.centre[2];
            // The eye wins when both conditions hold, as for b = 0 and b = 35. The random values
            // are drawn first in any case, so the sequence does not depend on these overrides.
            if (b % 7 == 0) x = c.eye[0], y = c.eye[1], z = c.eye[2];
            boxes.push_back({x - s, x + s, y - s, y + s, z - s, z + s});
            req << (b ? "," : "") << "[" << boxes.back()[0];
            for (int i = 1; i < 6; ++i) req << "," << boxes.back()[i];
            req << "]";
        }
        req << "], \"points\": [";
        std::vector<std::array<double, 6>> points;
        for (int k = 0; k < 150; ++k) {
            double P[3] = {u(rng), u(rng), u(rng)}, N[3] = {u(rng), u(rng), u(rng)};
            normalise(N);
            points.push_back({P[0], P[1], P[2], N[0], N[1], N[2]});
            req << (k ? "," : "") << "[[" << P[0] << "," << P[1] << "," << P[2] << "],[" << N[0] << "," << N[1] << ","
                << N[2] << "]]";
        }
        req << "]}";
        const std::string answer = runReference(req.str());
        ASSERT_FALSE(answer.empty()) << "python3 with numpy is needed";
        const auto refBoxes = numbersAfter(answer, "boxes"), refFacing = numbersAfter(answer, "facing");
        // The sizes are checked before the loops index the reference lists.
        ASSERT_EQ(refBoxes.size(), boxes.size());
        ASSERT_EQ(refFacing.size(), points.size());
        for (size_t b = 0; b < boxes.size(); ++b)
            EXPECT_EQ(RiFacetViewClassifyBox(&ctx, boxes[b].data()), (RtNat32)refBoxes[b]) << "box " << b;
        for (size_t k = 0; k < points.size(); ++k) {
            double dotOut = 0;
            // Each entry holds the position in elements 0 to 2 and the normal in 3 to 5, hence the
            // two addresses into one array.
            EXPECT_EQ(RiFacetViewClassifyPoint(&ctx, &points[k][0], &points[k][3], &dotOut), (RtNat32)refFacing[k])
                << "point " << k;
        }
    }
}

TEST_F(FacetViewTest, AnglesNearLimitsAndStateFollowTheView) {
    RtPoint eye = {0, 0, 10}, centre = {0, 0, 0};
    RtVector up = {0, 1, 0};
    ASSERT_EQ(RiViewSetPinhole(nullptr, eye, centre, up, RI_VIEW_PERSPECTIVE, 60), 0u);
    ASSERT_EQ(RiViewSetResolution(nullptr, 200, 100, 1.0), 0u);
    struct Row {
        double nearDistance, nearLimit;
    };
    // For a near distance of 0.005 the limit is a tenth of it, 0.0005; for 1 it is 0.001 and not
    // 0.1, so it does not simply grow with the distance.
    for (Row r : {Row{1, 0.001}, Row{0.005, 0.0005}}) {
        ASSERT_EQ(RiViewSetClipping(nullptr, r.nearDistance, 100), 0u);
        RtFacetViewContext ctx{};
        ASSERT_EQ(RiFacetViewContextUpdate(&ctx, nullptr, nullptr), 0u);
        EXPECT_NEAR(ctx.nearLimit, r.nearLimit, 1e-15);
        // No box was passed to the update, so the low two bits hold 1 and the depth scale stays at
        // -1.
        EXPECT_EQ(ctx.state & 3u, 1u);
        EXPECT_EQ(ctx.depthScale, -1.0);
    }
    // A box round the target is visible: the depth scale is set.
    RtFacetViewContext ctx{};
    const double box[6] = {-1, 1, -1, 1, -1, 1};
    ASSERT_EQ(RiFacetViewContextUpdate(&ctx, nullptr, box), 0u);
    EXPECT_EQ(ctx.state & 3u, RI_FACET_BOX_INSIDE);
    EXPECT_EQ(ctx.depthScale, 150.0);
    // Screen distance: scaled x differing by 3 inside the view gives 9.
    const double p1[4] = {10.0 / 200, 0.5, 0.5, 1}, p2[4] = {13.0 / 200, 0.5, 0.5, 1};
    EXPECT_NEAR(RiFacetViewScreenDistance2(&ctx, p1, p2), 9.0, 1e-9);
    // A box behind the eye is outside.
    const double behind[6] = {-1, 1, -1, 1, 20, 22};
    EXPECT_EQ(RiFacetViewClassifyBox(&ctx, behind), RI_FACET_BOX_OUTSIDE);
    // Parallel view: edge-on normal perpendicular to the direction.
    ASSERT_EQ(RiViewSetPinhole(nullptr, eye, centre, up, RI_VIEW_PARALLEL, 10), 0u);
    ASSERT_EQ(RiFacetViewContextUpdate(&ctx, nullptr, nullptr), 0u);
    EXPECT_EQ(ctx.perspective, 0);
    // The same context is updated again for the parallel view; the limit becomes so low that no
    // ordinary depth falls below it.
    EXPECT_EQ(ctx.nearLimit, -1e20);
    // The direction is along z and N along x, so their product is 0. P lies off the axis on
    // purpose for the check: measured from the eye, (3, 2, -10) · N would be 3 and not edge-on.
    const double P[3] = {3, 2, 0}, N[3] = {1, 0, 0};
    EXPECT_EQ(RiFacetViewClassifyPointOnly(&ctx, P, N), RI_FACET_FACING_EDGE);
}

} // namespace
