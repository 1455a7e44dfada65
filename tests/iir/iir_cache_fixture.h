// A running kernel with an object whose cache screen buffer is a bare
// screen-buffer record (planes and regions need no image storage), and
// helpers to make primitives with chosen materials and vertex properties.
#ifndef QUARN_TESTS_IIR_CACHE_FIXTURE_H
#define QUARN_TESTS_IIR_CACHE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shader/shader_fixture.h"
#include "quarn/rigeom.h"
#include "quarn/rimaterial.h"
#include "quarn/riscrplane.h"
#include "riiir/cacheint.h"
#include "riscrbuf/sbint.h"
#include "riscrbuf/sbplane.h"

class IIRCacheTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        ASSERT_EQ(RiScreenBufferPlanesStart(), 0u);
        std::memset(&buffer, 0, sizeof buffer);
        buffer.tag = RI_SCREEN_BUFFER_TAG;
        std::memset(&object, 0, sizeof object);
        object.memory = 120;
        object.cacheBuffer = &buffer;
        object.width = 64;
        object.height = 32;
        ASSERT_EQ(riIIRCacheInit(&object), 0u);
    }
    void TearDown() override {
        riIIRCacheRunEnd();
        object.cacheBuffer = nullptr; // not a real buffer: nothing to destroy
        riIIRCacheRelease(&object, 0);
        for (RtPrim *p : prims) {
            RiPrimitiveSetMaterial(p, nullptr);
            RiPrimitiveDestroy(p);
        }
        for (RtMaterial *m : materials) RiMaterialDestroy(m);
        riIIRPlaneDescsRelease();
        RiScreenBufferPlanesStop();
        ShaderTest::TearDown();
    }
    RtStatus begin(RtNat32 mode, RtIIRMemoryLimitCallBack limit = nullptr) {
        RtIIRCacheRunSetup setup{};
        setup.object = &object;
        setup.mode = mode;
        setup.limitCallBack = limit;
        setup.statusWord = &statusWord;
        RtStatus st = riIIRCacheRunBegin(&setup);
        if (st == 0 && mode == RI_IIR_MODE_RECORD) st = riIIRCacheCreateRoot(&object);
        return st;
    }
    // A primitive with the given extra vertex properties and a material of
    // the given id.
    RtPrim *prim(RtNat32 materialId, std::vector<RtPropertyId> vertexProps = {}) {
        RtContents *contents = RiContentsGetDefault();
        if (!vertexProps.empty())
            contents = RiContentsUnion(contents, (RtNat32)vertexProps.size(), vertexProps.data());
        RtPrim *p = RiPrimitiveCreate(contents, RI_PRIM_MESH);
        EXPECT_NE(p, nullptr);
        RtMaterial *m = RiMaterialCreate();
        EXPECT_NE(m, nullptr);
        RiMaterialSetId(m, materialId);
        EXPECT_EQ(RiPrimitiveSetMaterial(p, m), 0u);
        prims.push_back(p);
        materials.push_back(m);
        return p;
    }
    RtScreenBuffer buffer;
    RtIIRObject object;
    RtStatus statusWord = 0;
    std::vector<RtPrim *> prims;
    std::vector<RtMaterial *> materials;
};

#endif
