// The OpenGL renderer's public functions by name in the bytecode machine's
// native registry: the whole list, its order, registration once, and a call
// through a stub.
#include <cstring>
#include <string>
#include <vector>

#include "gldraw/gldraw_fixture.h"
#include "quarn/rivm.h"
#include "riopengl/glhooks.h"

namespace {

// The names with the parameter count each stub reads.
const std::pair<const char *, RtNat32> EXPECTED[] = {
    {"RiEntryOpenGL", 2},
    {"RiOpenGLBackgroundSet", 1},
    {"RiOpenGLEvaluateTexCoords", 6},
    {"RiOpenGLGetDrawBuffer", 0},
    {"RiOpenGLImageBegin", 0},
    {"RiOpenGLImageEnd", 0},
    {"RiOpenGLInitialise", 0},
    {"RiOpenGLInvalidateState", 1},
    {"RiOpenGLLightGroupInvalidate", 2},
    {"RiOpenGLLightGroupReferenceInvalidate", 2},
    {"RiOpenGLLightListSet", 1},
    {"RiOpenGLLightListShadowMapCreate", 2},
    {"RiOpenGLLightSet", 2},
    {"RiOpenGLMaterialBeginPass", 4},
    {"RiOpenGLMaterialCreate", 1},
    {"RiOpenGLMaterialDestroy", 1},
    {"RiOpenGLMaterialEndPass", 1},
    {"RiOpenGLMaterialGetNumPasses", 1},
    {"RiOpenGLMaterialInvalidate", 2},
    {"RiOpenGLMaterialIsBlend", 1},
    {"RiOpenGLPolygonOffsetDisable", 1},
    {"RiOpenGLPolygonOffsetEnable", 2},
    {"RiOpenGLPrimitiveInvalidate", 2},
    {"RiOpenGLPrimitiveListInvalidate", 2},
    {"RiOpenGLPrimitiveListRender", 1},
    {"RiOpenGLPrimitiveRender", 1},
    {"RiOpenGLPrimitiveSetProceduralClass", 3},
    {"RiOpenGLProcRenContextGetColour", 2},
    {"RiOpenGLProcRenContextGetPass", 2},
    {"RiOpenGLProcRenContextQuery", 3},
    {"RiOpenGLProcRenEvalColour", 5},
    {"RiOpenGLProcRenEvalLighting", 5},
    {"RiOpenGLProcRenEvalLightingElements", 6},
    {"RiOpenGLProcRenEvalTexCoords", 5},
    {"RiOpenGLProceduralClassCreate", 0},
    {"RiOpenGLProceduralClassDestroy", 1},
    {"RiOpenGLProceduralClassSetCallback", 3},
    {"RiOpenGLRemoveAnnotationFunction", 2},
    {"RiOpenGLRender", 0},
    {"RiOpenGLSceneBeginPass", 1},
    {"RiOpenGLSceneEndPass", 1},
    {"RiOpenGLSceneGetNumPasses", 0},
    // The function takes a function and its data: a third argument would
    // be read by nothing.
    {"RiOpenGLSetAnnotationFunction", 2},
    {"RiOpenGLSetDrawBuffer", 1},
    {"RiOpenGLSetTexCoords", 4},
    {"RiOpenGLShaderInvalidate", 2},
    {"RiOpenGLShadowMapCreate", 2},
    {"RiOpenGLShadowMapIsAvailable", 1},
    {"RiOpenGLShadowMapIsValid", 1},
    {"RiOpenGLTerminate", 0},
    {"RiOpenGLToneListInvalidate", 2},
    {"RiOpenGLToneListSet", 1},
    {"RiOpenGLViewGet", 0},
    {"RiOpenGLViewSet", 1},
};

// The lookup goes through the callback table, so the cast states the signature by hand and must
// match what was registered there. The result is null both when no finder is installed and when
// the finder answers null, so a caller's null check covers either case.
RtVMStub find(const char *name) {
    auto f = (RtVMStub(*)(const char *))RiCallBackGet(RI_CALLBACK_VM_NATIVE_FIND);
    return f ? f(name) : nullptr;
}

class GlNamesTest : public gldraw::GlDrawTest {};

} // namespace

TEST_F(GlNamesTest, EveryNameIsBoundWithItsParameterCount) {
    // The loop below can check just the names that are listed, so this number is what notices a
    // row that was dropped or added. The next test counts with the same 54.
    ASSERT_EQ(sizeof EXPECTED / sizeof EXPECTED[0], 54u);
    for (const auto &[name, count] : EXPECTED) {
        RtVMStub stub = find(name);
        ASSERT_NE(stub, nullptr) << name;
        RtData d{};
        // Asked to describe itself, a stub needs no machine and is handed null. It fills the
        // record instead of making the call: for RiOpenGLMaterialBeginPass the count read back is
        // 4.
        EXPECT_EQ(stub(nullptr, RI_VM_STUB_DESCRIBE, &d), 0u) << name;
        EXPECT_EQ(d.type, (RtType)RI_VM_STUB_VALUE) << name;
        EXPECT_EQ(d.u.n32, count) << name;
    }
}

TEST_F(GlNamesTest, RegistersOnceInCharacterCodeOrder) {
    // This checks the table above, not the registry. The comparison is strict, so a duplicate
    // fails as well. Order is by byte, capitals first: RiOpenGLProcRen... stands before
    // RiOpenGLProcedural... because 'R' (82) is less than 'e' (101).
    for (size_t i = 1; i < sizeof EXPECTED / sizeof EXPECTED[0]; ++i) {
        EXPECT_LT(std::strcmp(EXPECTED[i - 1].first, EXPECTED[i].first), 0) << EXPECTED[i].first;
    }
    // With the names gone the update registers all 54 again, once.
    for (const auto &e : EXPECTED) ASSERT_EQ(RiVMNativeUnregister(e.first), 0u) << e.first;
    // The first count is taken after the removal, so it holds what else is registered and the test
    // does not depend on that total.
    RtNat32 before = 0, after = 0, capacity = 0;
    ASSERT_EQ(RiVMNativeCount(&before, &capacity), 0u);
    EXPECT_EQ(RiOpenGLUpdate(), 0u);
    ASSERT_EQ(RiVMNativeCount(&after, &capacity), 0u);
    EXPECT_EQ(after, before + 54);
    // A second update must leave the count at the earlier value plus 54.
    EXPECT_EQ(RiOpenGLUpdate(), 0u);
    ASSERT_EQ(RiVMNativeCount(&after, &capacity), 0u);
    EXPECT_EQ(after, before + 54);
    // The count alone would not tell which names came back.
    for (const auto &e : EXPECTED) EXPECT_NE(find(e.first), nullptr) << e.first;
}

TEST_F(GlNamesTest, RenderByNameAnswersItsStatusWithTypeNull) {
    RtVMStub stub = find("RiOpenGLRender");
    ASSERT_NE(stub, nullptr);
    // Not initialised: a refusal, the same by name as called directly.
    const RtStatus direct = RiOpenGLRender();
    // The direct call has to fail here; with a status of 0 the comparison below would not show a
    // refusal.
    ASSERT_NE(direct, 0u);
    RtData r{};
    // A zeroed record would already hold type 0, so a different value is put in first to prove
    // that the stub writes the type.
    r.type = 77;
    EXPECT_EQ(stub(nullptr, 0, &r), direct);
    EXPECT_EQ(r.type, (RtType)0);
    EXPECT_EQ(r.u.n32, direct);
    // A frame on an image.
    target(32, 24);
    ASSERT_EQ(RiOpenGLInitialise(), 0u);
    initialised = true;
    r = RtData{};
    r.type = 77;
    // Success is 0 as well, so the value also starts as something else.
    r.u.n32 = 99;
    EXPECT_EQ(stub(nullptr, 0, &r), 0u);
    EXPECT_EQ(r.type, (RtType)0);
    EXPECT_EQ(r.u.n32, 0u);
}
