// A ray-traced scene (the full ray tracer's fixture) with the screen-buffer
// and incremental re-rendering modules started and a current IIR object,
// and a colour shader "iir sideways mirror" for scenes of secondary rays.
#ifndef QUARN_TESTS_IIR_RAY_FIXTURE_H
#define QUARN_TESTS_IIR_RAY_FIXTURE_H

#include <gtest/gtest.h>

#include "quarn/riiir.h"
#include "quarn/riraycor.h"
#include "quarn/riscrbuf.h"
#include "raytrace/rayfull_fixture.h"

class IIRRayTest : public RayFullTest {
protected:
    void SetUp() override {
        RayFullTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryScreenBuffer), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIIR), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_IIR, 0), 0u);
        object = RiIIRObjectCreate();
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(RiIIRObjectSet(object), 0u);
    }
    void TearDown() override {
        releaseObject();
        RayFullTest::TearDown();
    }
    // Puts the current object away and destroys it (once).
    void releaseObject() {
        RiIIRObjectSet(nullptr);
        if (object) RiIIRObjectDestroy(object);
        object = nullptr;
    }

    // A mirror that reflects every point along +x (towards a wall the
    // parallel view sees edge-on) and shows half of what the reflected ray
    // brings back.
    static RtStatus sidewaysMirror(void *, RtShadingGlobals *g, void *) {
        const RtDouble along[3] = {1, 0, 0};
        RtDouble seen[3] = {0, 0, 0};
        RiRayTraceReflected(seen, g->P, along, 1.0);
        for (int c = 0; c < 3; ++c) g->Co[c] = 0.5 * seen[c];
        return 0;
    }
    // Defines the colour shader "iir sideways mirror" once.
    void defineSidewaysMirror() {
        if (RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "iir sideways mirror")) return;
        RtStatus st = createShader(RI_SHADER_CLASS_COLOUR, "iir sideways mirror", {});
        const RtData p = makeFunc((RtFunc)sidewaysMirror);
        RiShaderSetEntry(2, &p);
        RiShaderSetEntry(3, &p);
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    }

    RtIIRObject *object = nullptr;
};

#endif
