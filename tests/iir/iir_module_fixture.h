// A running kernel with the shading module, the screen buffers and the
// incremental re-rendering module started, and the objects a test makes
// destroyed at its end.
#ifndef QUARN_TESTS_IIR_MODULE_FIXTURE_H
#define QUARN_TESTS_IIR_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "quarn/riiir.h"
#include "quarn/riscrbuf.h"
#include "riiir/iirint.h"
#include "shader/shader_fixture.h"

class IIRModuleTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryScreenBuffer), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIIR), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_IIR, 0), 0u);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        RiIIRObjectSet(nullptr);
        for (RtIIRObject *o : objects) RiIIRObjectDestroy(o);
        objects.clear();
        ShaderTest::TearDown();
    }
    RtIIRObject *object() {
        RtIIRObject *o = RiIIRObjectCreate();
        EXPECT_NE(o, nullptr);
        if (o) objects.push_back(o);
        return o;
    }
    // Forgets an object the test destroyed itself.
    void forget(RtIIRObject *o) { std::erase(objects, o); }

    static RtData value(RtType type, RtNat32 n) {
        RtData d{};
        d.type = type;
        d.u.n32 = n;
        return d;
    }

    std::vector<RtIIRObject *> objects;
};

#endif
