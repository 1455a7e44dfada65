// A running kernel with the shading set-up, the standard renderer, the
// multithreading module and the ray-tracing core started, a recording driver
// made current that keeps the image windows and the scan lines it receives,
// and helpers that build scenes of triangles and read the core's record.
#ifndef QUARN_TESTS_RAYTRACE_RAYKINDS_FIXTURE_H
#define QUARN_TESTS_RAYTRACE_RAYKINDS_FIXTURE_H

#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "querydriver.h"
#include "quarn/rimultit.h"
#include "quarn/riraycast.h"
#include "quarn/riraycor.h"
#include "render/std_fixture.h"
#include "riraycor/raycast.h"

// What the recording driver received.
struct RayDriverLog {
    // Each window is kept as x0, x1, y0, y1, with both ends inside it.
    std::vector<std::array<RtInt32, 4>> begins;
    int ends = 0;
    std::vector<RtInt32> types;
    long checks = 0;
    long interruptAt = -1;  // the check (0-based) from which the check answers; negative: never
    int width = 0;          // pixels kept per row
    std::map<RtInt32, std::vector<double>> rows;  // row -> channels (3 per pixel)
    // Keeps the order in which rows arrived and any repeats, both of which the map loses.
    std::vector<RtInt32> rowOrder;
};

// The callbacks are plain static functions without a driver argument, so they share one log.
// QueryDriver finds them through function(), and that log outlives a test, which is why SetUp
// resets it.
struct RayDriver : quarntest::QueryDriver<RayDriver> {
    static constexpr const char *NAME = "raytest";
    static constexpr RtNat32 MODULE_ID = 231;
    static RayDriverLog &log() {
        static RayDriverLog l;
        return l;
    }
    static RtStatus displayBegin() { return 0; }
    static RtStatus imageType(RtInt32 t) {
        log().types.push_back(t);
        return 0;
    }
    static RtStatus imageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
        log().begins.push_back({x0, x1, y0, y1});
        // Both ends count, so a window from 10 to 19 is 10 pixels wide. The row callbacks copy
        // three channels for each of these pixels, so a window must have begun before a row
        // arrives.
        log().width = x1 - x0 + 1;
        return 0;
    }
    static RtStatus imageEnd() {
        ++log().ends;
        return 0;
    }
    static RtStatus checkInterrupt() {
        // The count is taken before it is raised. With interruptAt = 2 the checks numbered 0 and 1
        // return 0, and number 2 and all later ones return 64.
        const long n = log().checks++;
        return log().interruptAt >= 0 && n >= log().interruptAt ? 64 : 0;
    }
    static RtStatus rowBytes(RtInt32 y, const RtNat8 *row) {
        std::vector<double> &r = log().rows[y];
        // Bytes are widened without scaling, so 255 is kept as 255.0. A row sent again replaces
        // the earlier one but adds another entry to rowOrder.
        r.assign(row, row + 3 * log().width);
        log().rowOrder.push_back(y);
        return 0;
    }
    static RtStatus rowDoubles(RtInt32 y, const void *row) {
        const double *d = static_cast<const double *>(row);
        std::vector<double> &r = log().rows[y];
        r.assign(d, d + 3 * log().width);
        log().rowOrder.push_back(y);
        return 0;
    }
    static RtFunc function(RtNat32 code) {
        switch (code) {
        case RI_DRIVER_DISPLAY_BEGIN: return (RtFunc)displayBegin;
        // Beginning and ending the display both do nothing but succeed, so one function serves for
        // both.
        case RI_DRIVER_DISPLAY_END: return (RtFunc)displayBegin;
        case RI_DRIVER_IMAGE_TYPE: return (RtFunc)imageType;
        case RI_DRIVER_IMAGE_BEGIN: return (RtFunc)imageBegin;
        case RI_DRIVER_IMAGE_END: return (RtFunc)imageEnd;
        case RI_DRIVER_CHECK_INTERRUPT: return (RtFunc)checkInterrupt;
        case RI_DRIVER_SCAN_RGB_NAT8: return (RtFunc)rowBytes;
        case RI_DRIVER_SCAN_RGB_FLOAT: return (RtFunc)rowDoubles;
        default: return nullptr;
        }
    }
};

class RayKindsFixture : public StdRenderTest {
protected:
    void SetUp() override {
        StdRenderTest::SetUp();
        // A failed assertion in the base SetUp returns only from that function, so it has to be
        // checked here before more modules are installed.
        if (HasFatalFailure()) return;
        ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryRayTraceCore), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_RAYTRACE_CORE, 0), 0u);
        // Cleared before the driver is made current, so nothing recorded by an earlier test
        // remains.
        RayDriver::log() = RayDriverLog{};
        driver = RiDriverCreate(RayDriver::query);
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(RiDriverSet(driver), 0u);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        // The core is ended while the driver and the scene still exist. The driver then stops
        // being current before it is destroyed; it is null if SetUp stopped early.
        RiRayTraceTerminate();
        RiDriverSet(nullptr);
        if (driver) RiDriverDestroy(driver);
        StdRenderTest::TearDown();
    }
    static RayTraceContext *context() { return RiRayTraceContext(); }
    static void setControl(RtControlId id, RtNat32 v, RtType t = RI_TYPE_NAT32) {
        RtData d = makeNat32(v, t);
        ASSERT_EQ(RiControlSet(id, &d), 0u);
    }
    static void setDouble(RtControlId id, double v) {
        RtData d{};
        d.type = RI_TYPE_DOUBLE;
        d.u.d = v;
        ASSERT_EQ(RiControlSet(id, &d), 0u);
    }
    // A mesh primitive of triangles (three corners each), two-sided unless
    // told otherwise, with the fixture's material.
    RtPrim *mesh(const std::vector<StdPos> &corners, bool twoSided = true) {
        const RtNat32 n = (RtNat32)(corners.size() / 3);
        // The number of corners must be a multiple of three. Corners are used in the order given
        // and none are shared: six corners make two triangles with indices 0 to 2 and 3 to 5.
        std::vector<RtNat32> nverts(n, 3), idx(corners.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = (RtNat32)i;
        std::vector<StdPos> colours(corners.size(), StdPos{0.5, 0.5, 0.5});
        RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_COLOUR};
        RtData data[2] = {makePointer((void *)corners.data()), makePointer((void *)colours.data())};
        RtPrim *p = RiPrimitiveCreateMesh(n, nullptr, nverts.data(), idx.data(), 2, ids, data);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        RiPrimitiveSetSidedness(p, twoSided ? 1 : 0);
        EXPECT_EQ(RiPrimitiveSetMaterial(p, material), 0u);
        prims.push_back(p);
        return p;
    }
    // Drops the scene's primitives.
    void clearScene() {
        // The core and the render list let go of the scene before its reference and primitives are
        // destroyed. Emptying the members afterwards lets a test build a new scene or call this
        // again.
        RiRayTraceTerminate();
        RiPrimitiveListSet(nullptr);
        if (scene) RiGenericReferenceDestroy(scene, nullptr);
        scene = nullptr;
        for (RtPrim *p : prims) {
            // All meshes share the fixture's material, so it is detached before the primitive
            // goes.
            RiPrimitiveSetMaterial(p, nullptr);
            RiPrimitiveDestroy(p);
        }
        prims.clear();
    }

    RtDriver *driver = nullptr;
};

#endif
