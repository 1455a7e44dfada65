// A running kernel with the session manager started: the modules it needs
// (views, the JPEG driver, data objects, archives) are installed before it,
// diagnostics are captured, and everything is terminated after each test.
// SessionManagerTest::initialise() then runs RiSessionManagerInitialise
// with the test kit folder as the base directory.
#ifndef QUARN_TESTS_SESMAN_FIXTURE_H
#define QUARN_TESTS_SESMAN_FIXTURE_H

#include <unistd.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvsmi.h"
#include "quarn/rigeom.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/ripoly.h"
#include "quarn/risesman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/riitface.h"
#include "quarn/rismaio.h"
#include "quarn/ristart.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "risesman/core/smint.h"
#include "risesman/core/smsessions.h"
#include "risesman/core/smstart.h"


// A closed box mesh of six quads (outward faces) between two corners.
inline RtPrim *meshBox(double x0, double y0, double z0, double x1, double y1, double z1) {
    const double p[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                            {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    const RtNat32 counts[6] = {4, 4, 4, 4, 4, 4};
    const RtNat32 indices[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    RtPropertyId world = RI_VERT_WORLD;
    RtData positions{};
    positions.type = RI_TYPE_GENERICPTR;
    positions.u.ptr = (void *)p;
    return RiPrimitiveCreateMesh(6, nullptr, counts, indices, 1, &world, &positions);
}

// The session's main geometry becomes a copy of the parts (the session's
// geometry edit, replace and copy); the parts stay the caller's.
inline RtStatus giveSessionModel(RtEntity *session, std::initializer_list<RtPrim *> parts) {
    std::vector<RtPrim *> list(parts);
    for (RtPrim *p : list)
        if (!p) return RI_ERR_BAD_ARG;
    RtGenericReference *model = RiPrimitiveListCreate((RtInt32)list.size(), (void *const *)list.data());
    RtSessionGeometryEditArg edit{0x4u | 0x10u, 0, model};
    const RtStatus status = RiEntityAction(session, 0xC08007u, &edit);
    RiGenericReferenceDestroy(model, nullptr);
    return status;
}

// A session view's camera (a perspective pinhole from `from` to `to`, y up,
// 40 degrees) and its picture size.
inline RtStatus aimSessionView(RtEntity *view, const RtPoint from, const RtPoint to, RtNat32 width, RtNat32 height) {
    RtView camera = RiViewCreate();
    const RtVector up = {0, 1, 0};
    RtStatus status = RiViewSetPinhole(camera, from, to, up, RI_VIEW_PERSPECTIVE, 40);
    status |= RiViewSetClipping(camera, 1, 100);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = camera;
    status |= RiEntitySetVariable(view, 0xB0800Du, &v);
    for (auto [id, n] : {std::pair<RtNat32, RtNat32>{0xB08015u, width}, {0xB08016u, height}}) {
        RtData d{};
        d.type = RI_TYPE_NAT32;
        d.u.n32 = n;
        status |= RiEntitySetVariable(view, id, &d);
    }
    return status;
}

class SessionManagerTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(smState->started, 1u);
    }
    // Sets the base directory (the test kit folder by default) and starts
    // the session manager proper.
    RtStatus initialise(const std::string &base = kitFolder(), RtNat32 flags = 0) {
        RtData value{};
        value.type = RI_TYPE_STRING;
        value.u.str = (char *)base.c_str();
        RtStatus s = RiControlSet(0x170007u, &value);
        if (s != RI_OK) return s;
        return RiSessionManagerInitialise(flags);
    }
    // Installs the modules that files of entity trees go through (object
    // streams, archives and the object I/O manager, with the drivers and
    // views they need) and the session manager, and starts the kernel. For
    // fixtures that call KernelTest::SetUp() themselves.
    static RtStatus startWithObjectFiles() {
        for (RtModuleEntry entry : {RiEntryDriver, RiEntrySMAIO, RiEntryView, RiEntryDriverJpg, RiEntryObject,
                                    RiEntryIOManager, RiEntrySessionManager})
            RiInstallModule(entry);
        return RiSystemStart();
    }
    // The whole kernel as the kit starts it: the shading modules and the
    // interfaces module, whose start defines the built-in shaders, first (so
    // they stop after the session manager and the materials it makes have
    // the default shaders), the session manager, every other
    // module, then the session manager proper with the kit folder and the
    // start-up flags given. For fixtures that call KernelTest::SetUp()
    // themselves.
    void startKit(RtNat32 flags) {
        for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader, RiEntryInterfaces})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiKernelInstallModules()));
        ASSERT_EQ(initialise(kitFolder(), flags), RI_OK);
    }
    // The kit folder copied beside the test programs.
    static std::string kitFolder() {
        char buffer[4096];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        std::string exe(buffer, n > 0 ? (size_t)n : 0);
        return exe.substr(0, exe.rfind('/') + 1) + "Sunmills";
    }
};

#endif
