// The full ray tracer's images: one ray per pixel corner on flat scenes,
// edges anti-aliased to their analytic coverage, refinement by contrast,
// sample coordinates that follow the rays, the interrupt schedule, and the
// screen-buffer planes.
#include <algorithm>
#include <map>

#include "quarn/riraycor.h"
#include "quarn/ritexmisc.h"
#include "raytrace/rayfull_fixture.h"

namespace {

using RayFullImage = RayFullTest;

constexpr int W = 16, H = 12;

struct P2 {
    double x, y;
};

// The area of the unit pixel square at (i, j) inside the convex polygon
// (counter-clockwise or clockwise), by clipping the square by each edge.
double coverage(int i, int j, const std::vector<P2> &poly) {
    std::vector<P2> shape = {{(double)i, (double)j}, {i + 1.0, (double)j}, {i + 1.0, j + 1.0}, {(double)i, j + 1.0}};
    double orientation = 0;
    for (size_t k = 0; k < poly.size(); ++k) {
        const P2 &a = poly[k], &b = poly[(k + 1) % poly.size()];
        orientation += a.x * b.y - b.x * a.y;
    }
    const double sign = orientation > 0 ? 1 : -1;
    for (size_t k = 0; k < poly.size() && !shape.empty(); ++k) {
        const P2 &a = poly[k], &b = poly[(k + 1) % poly.size()];
        auto side = [&](const P2 &p) { return sign * ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)); };
        std::vector<P2> out;
        for (size_t m = 0; m < shape.size(); ++m) {
            const P2 &p = shape[m], &q = shape[(m + 1) % shape.size()];
            const double sp = side(p), sq = side(q);
            if (sp >= 0) out.push_back(p);
            if ((sp >= 0) != (sq >= 0)) {
                const double t = sp / (sp - sq);
                out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
            }
        }
        shape = out;
    }
    double area = 0;
    for (size_t m = 0; m < shape.size(); ++m) {
        const P2 &p = shape[m], &q = shape[(m + 1) % shape.size()];
        area += p.x * q.y - q.x * p.y;
    }
    return std::fabs(area) * 0.5;
}

class RayFullScene : public RayFullImage {
protected:
    void SetUp() override {
        RayFullImage::SetUp();
    }
    // A white quad that fills the view at z = 0.
    void whiteFloor() { polygon({{-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}}, flatMaterial("rayfull white")); }
    // A white triangle given in image positions, on the plane z = 0 of a
    // parallel view along -z.
    void whiteTriangle(const std::vector<P2> &pixels) {
        std::vector<StdPos> pts;
        for (const P2 &p : pixels) pts.push_back(worldAt(p.x, p.y));
        polygon(pts, flatMaterial("rayfull white"));
    }
    // Shader runs of one render of the preview, per ray.
    int runsPerRay() {
        s_surfaceRuns = s_skyRuns = 0;
        RayPicture pic;
        EXPECT_EQ(renderImage(RI_EXECUTE_RAYTRACE_PREVIEW, pic, W, H), 0u);
        // Each ray shades its hit or the background once; an image may shade
        // a few extra points of its own (fewer than one per row).
        const int k = (s_surfaceRuns + s_skyRuns) / (W * H);
        EXPECT_GE(k, 1);
        return k;
    }
    int renderRuns(RayPicture &pic, RtStatus expect = 0) {
        s_surfaceRuns = s_skyRuns = 0;
        EXPECT_EQ(renderImage(RI_EXECUTE_RAY_TRACE_FULL, pic, W, H), expect);
        return s_surfaceRuns + s_skyRuns;
    }
    static constexpr int CORNERS = (W + 1) * (H + 1);
    // The edge scene: a triangle whose long edge crosses the image at a slant.
    const std::vector<P2> edgeTriangle = {{2.3, -4.0}, {13.6, 20.0}, {-40.0, 8.0}};
};

// A host's progress callback that refuses every report, as one does that is
// told the end of a dispatch whose begin it never saw; and the rows of the
// depth image.
RtStatus refuseProgress(RtNat32, const RtData *) { return 0x20000012u; }
int g_depthRows = 0;
RtStatus countDepthRow(RtInt32, void *) {
    ++g_depthRows;
    return 0;
}

// What the progress callback answers is no status of a ray-traced image:
// each execute that makes its picture answers success and emits nothing.
TEST_F(RayFullScene, ProgressAnswersAreNoStatusOfTheRayTracedExecutes) {
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    whiteFloor();
    setScene();
    const RtFunc previous = RiCallBackGet(RI_CALLBACK_PROGRESS);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_PROGRESS, (RtFunc)refuseProgress), 0u);
    // Unfiltered: every report reaches the callback.
    setControl(RI_CONTROL_PROGRESS_MODE, makeNat32(1, RI_TYPE_BOOLEAN));
    for (RtNat32 id : {RI_EXECUTE_RAYTRACE_PREVIEW, RI_EXECUTE_RAY_TRACE_FULL, RI_EXECUTE_RAYTRACE_DEPTH}) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        const bool depth = id == RI_EXECUTE_RAYTRACE_DEPTH;
        g_depthRows = 0;
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, depth ? (RtFunc)countDepthRow : nullptr), 0u);
        capturedDiagnostics().clear();
        RayPicture pic;
        EXPECT_EQ(renderImage(id, pic, W, H), 0u);
        for (const CapturedDiagnostic &d : capturedDiagnostics()) ADD_FAILURE() << d.line;
        if (depth) {
            EXPECT_EQ(g_depthRows, H);
        } else {
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(pic.at(x, y, c), 255) << x << "," << y;
        }
    }
    RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, nullptr);
    setControl(RI_CONTROL_PROGRESS_MODE, makeNat32(0, RI_TYPE_BOOLEAN));
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_PROGRESS, previous), 0u);
}

TEST_F(RayFullScene, FlatSceneCastsOneRayPerCornerAndEveryPixelGetsTheCornerColour) {
    for (RtEnum projection : {RI_VIEW_PERSPECTIVE, RI_VIEW_PARALLEL}) {
        SCOPED_TRACE(projection);
        camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, projection);
        if (prims.empty()) whiteFloor();
        setScene();
        const int k = runsPerRay();
        RayPicture pic;
        EXPECT_EQ(renderRuns(pic), k * CORNERS);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(pic.at(x, y, c), 255) << x << "," << y;
    }
}

TEST_F(RayFullScene, AnEdgeIsAntiAliasedToItsCoverage) {
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    whiteTriangle(edgeTriangle);
    setScene();
    RayPicture pic;
    renderRuns(pic);
    int partial = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double a = coverage(x, y, edgeTriangle);
            if (a > 0.05 && a < 0.95) ++partial;
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(pic.at(x, y, c) / 255.0, a, 1.0 / 16) << x << "," << y;
        }
    EXPECT_GE(partial, H / 2); // the edge crosses every row
}

TEST_F(RayFullScene, ContrastThresholdDecidesWhichEdgesAreRefined) {
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    whiteTriangle(edgeTriangle);
    setScene();
    const int k = runsPerRay();
    RayPicture pic;
    setControl(RI_CONTROL_RAYFUL_THRESHOLD, makeDouble(1e9, RI_TYPE_FLOAT));
    EXPECT_EQ(renderRuns(pic), k * CORNERS);
    setControl(RI_CONTROL_RAYFUL_THRESHOLD, makeDouble(0.125, RI_TYPE_FLOAT));
    const int normal = renderRuns(pic);
    setControl(RI_CONTROL_RAYFUL_THRESHOLD, makeDouble(0.0, RI_TYPE_FLOAT));
    const int all = renderRuns(pic);
    EXPECT_GT(normal, k * CORNERS);
    EXPECT_GE(all, normal);
    // Refinement is bounded: at most 15 extra rays on an edge, and there are
    // W (H + 1) + H (W + 1) edges.
    EXPECT_LE(all, k * (CORNERS + 15 * (W * (H + 1) + H * (W + 1))));
}

TEST_F(RayFullScene, AlphaContrastRefinesEdgesBetweenEqualColours) {
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    whiteTriangle(edgeTriangle);
    setScene();
    s_skyLevel = 1.0; // a white background behind a white triangle
    const int k = runsPerRay();
    RayPicture pic;
    EXPECT_EQ(renderRuns(pic), k * CORNERS);
    setControl(RI_CONTROL_RAYFUL_ALPHA_CONTRAST, makeNat32(1, RI_TYPE_BOOLEAN));
    EXPECT_GT(renderRuns(pic), k * CORNERS);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pic.at(W / 2, H / 2, c), 255);
}

// Every sample's pixel coordinates ("xs", "ys") name the point of the image
// its ray passes through, also for the refinement samples along the edges.
TEST_F(RayFullScene, SampleCoordinatesFollowTheRays) {
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PERSPECTIVE);
    polygon({{-1.1, -3, 0}, {0.7, -3, 0}, {0.2, 3, 0}}, flatMaterial("rayfull white"));
    setScene();
    setControl(RI_CONTROL_RAYFUL_THRESHOLD, makeDouble(0.0, RI_TYPE_FLOAT));
    s_recordSamples = true;
    RayPicture pic;
    renderRuns(pic);
    s_recordSamples = false;
    ASSERT_GT(s_samples.size(), (size_t)CORNERS / 2);
    RtData d27{}, d28{}, d36{};
    RiViewParamGet(27, &d27);
    RiViewParamGet(28, &d28);
    RiViewParamGet(36, &d36);
    const double *p = static_cast<const double *>(d27.u.ptr), *ab = static_cast<const double *>(d28.u.ptr);
    const double *eye = static_cast<const double *>(d36.u.ptr);
    size_t fractional = 0, checked = 0;
    for (const Sample &s : s_samples) {
        // Shading a hit resets the coordinates to -1 until they are set again.
        if (s.xs < 0 || s.ys < 0) continue;
        ++checked;
        double v[3], n = 0;
        for (int i = 0; i < 3; ++i) {
            v[i] = p[i] - eye[i] + s.xs * ab[i] / W + s.ys * ab[3 + i] / H;
            n += v[i] * v[i];
        }
        n = std::sqrt(n);
        for (int i = 0; i < 3; ++i) ASSERT_NEAR(s.dir[i], v[i] / n, 1e-9) << s.xs << "," << s.ys;
        if (s.xs != std::floor(s.xs) || s.ys != std::floor(s.ys)) ++fractional;
    }
    EXPECT_GT(checked, (size_t)CORNERS / 2);
    EXPECT_GT(fractional, 0u);
}

// The interrupt check runs before row f (control 0x890003) and then before
// every (i + 1)-th row (control 0x890004); a check that answers stops the
// image with 0x40 after the rows already written. The checks are recorded
// with the number of rows written before them (the core's own checks while
// it expands primitives come before the first row).
RtInt32 g_rowsWritten = 0;
std::vector<RtInt32> g_checks;
RtInt32 g_interruptRow = -1;
RtDrvOpScanNat8 g_scan = nullptr;
RtStatus countingScan(RtInt32 y, const RtNat8 *row) {
    ++g_rowsWritten;
    return g_scan ? g_scan(y, row) : 0;
}
RtStatus recordingCheck() {
    if (g_rowsWritten > 0) g_checks.push_back(g_rowsWritten);
    return g_rowsWritten == g_interruptRow ? 1 : 0;
}

TEST_F(RayFullScene, InterruptChecksRunOnTheirScheduleAndStopTheImage) {
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    whiteFloor();
    setScene();
    beforeRender = [this] {
        RtFunc scan = RiDriverGetCallBack(img, RI_DRIVER_SCAN_RGB_NAT8);
        if (scan != (RtFunc)countingScan) g_scan = (RtDrvOpScanNat8)scan;
        RiDriverSetCallBack(img, RI_DRIVER_SCAN_RGB_NAT8, (RtFunc)countingScan);
        RiDriverSetCallBack(img, RI_DRIVER_CHECK_INTERRUPT, (RtFunc)recordingCheck);
    };
    struct Row {
        RtNat32 first, interval;
        RtInt32 interruptRow;
        std::vector<RtInt32> checks; // rows written before each check after the first row
        RtInt32 rows;
        RtStatus status;
    };
    const Row rows[] = {
        {0, 0, -1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, H, 0},
        {2, 3, -1, {2, 6, 10}, H, 0},
        {1, 0, -1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, H, 0},
        {2, 3, 6, {2, 6}, 6, 0x40},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.first << " " << r.interval << " " << r.interruptRow);
        setControl(RI_CONTROL_RAYFUL_FIRST_CHECK, makeNat32(r.first));
        setControl(RI_CONTROL_RAYFUL_CHECK_INTERVAL, makeNat32(r.interval));
        g_rowsWritten = 0;
        g_checks.clear();
        g_interruptRow = r.interruptRow;
        RayPicture pic;
        const RtStatus st = renderImage(RI_EXECUTE_RAY_TRACE_FULL, pic, W, H);
        EXPECT_EQ(st & 0x42u, r.status);
        EXPECT_EQ(g_checks, r.checks);
        EXPECT_EQ(g_rowsWritten, r.rows);
    }
}

// A stand-in for the screen-buffer module: one buffer with the planes it
// is given, recording every pixel write (or refusing them).
struct PlaneWrite {
    RtBitfield plane;
    RtInt32 x, y;
    RtData value;
};
std::vector<PlaneWrite> g_writes;
RtBitfield g_bufferPlanes = 0;
RtStatus g_writeAnswer = 0;
int g_buffer = 0;
void *currentBuffer() { return &g_buffer; }
RtStatus bufferPlanes(void *buffer, RtBitfield *planes) {
    if (buffer != &g_buffer || !planes) return 0x20000012u;
    *planes = g_bufferPlanes;
    return 0;
}
RtStatus writePixel(void *buffer, RtBitfield plane, RtInt32 x, RtInt32 y, const RtData *value) {
    if (buffer != &g_buffer || !value) return 0x20000012u;
    g_writes.push_back({plane, x, y, *value});
    return g_writeAnswer;
}
RtStatus readPixel(void *, RtBitfield, RtInt32, RtInt32, RtData *) { return 0; }
RtStatus bufferCallBack(RtInt32 mode, RtControlId id, RtFunc *f) {
    if (!f || mode != 0) return 0x20000012u;
    switch (id) {
    case 0x450001u: *f = (RtFunc)currentBuffer; return 0;
    case 0x450004u: *f = (RtFunc)writePixel; return 0;
    case 0x450005u: *f = (RtFunc)readPixel; return 0;
    case 0x450006u: *f = (RtFunc)bufferPlanes; return 0;
    default: *f = nullptr; return 0x20000012u;
    }
}
RtStatus bufferStart() { return 0; }
RtStatus bufferEntry(RtNat32 q, RtData *a) {
    if (!a) return 0x20000012u;
    *a = RtData{};
    switch (q) {
    case RI_QUERY_INTERFACE_VERSION: a->type = RI_TYPE_INT32, a->u.i32 = RI_INTERFACE_VERSION; break;
    case RI_QUERY_MODULE_ID: a->type = RI_TYPE_NAT32, a->u.n32 = 69; break;
    case RI_QUERY_NAME: a->type = RI_TYPE_STRING, a->u.str = (char *)"screen buffer stand-in"; break;
    case RI_QUERY_START: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)bufferStart; break;
    case RI_QUERY_CALLBACK: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)bufferCallBack; break;
    default: break;
    }
    return 0;
}

TEST_F(RayFullScene, ScreenBufferPlanesGetTheColourAndTheRefinementMark) {
    ASSERT_EQ(RiInstallModule(bufferEntry), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    whiteTriangle(edgeTriangle);
    setScene();
    struct Row {
        RtBitfield control, buffer;
        RtStatus writeAnswer;
        std::vector<RtBitfield> planes; // written per pixel
    };
    const Row rows[] = {
        {0x9, 0x9, 0, {8, 1}},
        {0x9, 0x1, 0, {1}},
        {0x1, 0xF, 0, {1}},
        {0x0, 0xF, 0, {}},
        {0x9, 0x9, 0x20000012u, {8, 1}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.control << " " << r.buffer << " " << r.writeAnswer);
        setControl(RI_CONTROL_RAYFUL_PLANES, makeNat32(r.control, RI_TYPE_BITFIELD));
        g_bufferPlanes = r.buffer;
        g_writeAnswer = r.writeAnswer;
        g_writes.clear();
        capturedDiagnostics().clear();
        RayPicture pic;
        ASSERT_EQ(renderImage(RI_EXECUTE_RAY_TRACE_FULL, pic, W, H), 0u);
        ASSERT_EQ(g_writes.size(), r.planes.size() * W * H);
        int marked = 0;
        size_t k = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (RtBitfield plane : r.planes) {
                    const PlaneWrite &w = g_writes[k++];
                    ASSERT_EQ(w.plane, plane);
                    ASSERT_EQ(w.x, x);
                    ASSERT_EQ(w.y, y);
                    if (plane == 1) {
                        ASSERT_EQ(w.value.type, (RtType)RI_TYPE_COLOUR);
                        for (int c = 0; c < 3; ++c) ASSERT_NEAR(w.value.u.dv[c] * 255, pic.at(x, y, c), 1.0);
                    } else {
                        ASSERT_EQ(w.value.type, (RtType)RI_TYPE_NAT32);
                        ASSERT_TRUE(w.value.u.n32 == 0 || w.value.u.n32 == 0xA0u);
                        const double a = coverage(x, y, edgeTriangle);
                        if (a == 0.0 || a == 1.0) {
                            EXPECT_EQ(w.value.u.n32, 0u) << x << "," << y;
                        }
                        marked += w.value.u.n32 ? 1 : 0;
                    }
                }
        if (r.planes.size() == 2) {
            EXPECT_GT(marked, 0);
        }
        size_t failures = 0;
        for (const CapturedDiagnostic &d : capturedDiagnostics())
            if (d.number == RI_DIAG_RAYFUL_SCREEN_WRITE && d.module == RI_MODULE_RAY_TRACE_FULL) ++failures;
        EXPECT_EQ(failures, r.writeAnswer ? g_writes.size() : 0u);
    }
}

// The shading core binds the ray tracer at every image set-up and clears the
// core's status there, so a stop or failure latched by the last image does
// not refuse the next one.
TEST_F(RayFullScene, ImageSetUpClearsALatchedStatus) {
    RtData latch = makeNat32(0x20000006u, RI_TYPE_STATUS);
    ASSERT_EQ(RiControlSet(RI_CONTROL_RAYTRACE_STATUS, &latch), 0u);
    ASSERT_EQ(RiRayTraceBind(), 0u);
    RtData status{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_RAYTRACE_STATUS, &status), 0u);
    EXPECT_EQ(status.type, RI_TYPE_STATUS);
    EXPECT_EQ(status.u.n32, 0u);
    EXPECT_EQ(RiRayTraceInitialise(), 0u);
    EXPECT_EQ(RiRayTraceTerminate(), 0u);
}

} // namespace
