// hooks.cpp - weak defaults of the feature operations the frame calls (see
// glhooks.h): each does nothing and answers success, so that a frame with
// no feature parts clears, draws its background and annotations and ends.
#include <cstring>

#include "quarn/rimemman.h"
#include "riopengl/glhooks.h"

// A weak definition yields at link time to an ordinary one of the same name, so linking a feature
// part replaces its default with no registration. The names have C linkage and carry no parameter
// types, so a replacement must match the signature by hand.
#define WEAK __attribute__((weak))

extern "C" {

WEAK RtStatus RiOpenGLLightListSet(RtGenericReference *) { return 0; }
WEAK RtStatus RiOpenGLLightSet(RtShader *, RtInt32) { return 0; }
// Answers nonzero, unlike the other invalidations here, so a caller that tests the status learns
// that nothing was invalidated.
WEAK RtStatus RiOpenGLLightInvalidate(RtShader *, RtBitfield) { return 2; }
WEAK RtStatus RiOpenGLLightGroupInvalidate(void *, RtBitfield) { return 0; }
WEAK RtStatus RiOpenGLLightGroupReferenceInvalidate(void *, RtBitfield) { return 0; }
// Frees the entry's own block and nothing it points at.
WEAK RtStatus RiOpenGLLightCacheRelease(void *entry) {
    RiDeallocate(entry);
    return 0;
}

// Checks its arguments even though it makes no map: 2 when either is null, else 0. Success
// therefore does not mean a map exists; the two queries below still answer 0.
WEAK RtStatus RiOpenGLShadowMapCreate(RtShader *light, RtGenericReference *primitives) {
    return (!light || !primitives) ? 2 : 0;
}
WEAK RtStatus RiOpenGLLightListShadowMapCreate(RtGenericReference *lights, RtGenericReference *primitives) {
    return (!lights || !primitives) ? 2 : 0;
}
WEAK RtInt32 RiOpenGLShadowMapIsAvailable(RtShader *) { return 0; }
WEAK RtInt32 RiOpenGLShadowMapIsValid(RtShader *) { return 0; }
WEAK RtOpenGLScenePasses *RiOpenGLShadowPassPlanCreate(void) { return nullptr; }

WEAK RtStatus RiOpenGLPrimitiveListRenderDefault(RtGenericReference *) { return 0; }
WEAK RtStatus RiOpenGLPrimitiveRender(RtPrim *) { return 0; }
WEAK RtStatus RiOpenGLPrimPropsInvalidate(RtPrim *, RtBitfield) { return 0; }
// Calls by name, so a replaced RiOpenGLPrimPropsInvalidate is reached from here too, for this one
// primitive without any walk below it.
WEAK RtStatus RiOpenGLPrimitiveInvalidateTree(RtPrim *primitive, RtBitfield bits) {
    return RiOpenGLPrimPropsInvalidate(primitive, bits);
}
WEAK RtStatus RiOpenGLPrimPropsDeclare(void) { return 0; }

WEAK RtStatus RiOpenGLMaterialInvalidate(void *, RtBitfield) { return 0; }
WEAK RtStatus RiOpenGLMaterialInvalidateBits(void *, RtBitfield) { return 0; }
WEAK RtStatus RiOpenGLMaterialCacheRelease(void *entry) {
    RiDeallocate(entry);
    return 0;
}
WEAK RtStatus RiOpenGLShaderTextureMap(RtShader *, RtInt32, RtInt32, struct RtOpenGLTextureMapRange *,
                                      RtImage **image) {
    // Cleared before the nonzero answer so the caller cannot pick up a stale image pointer; image
    // itself may be null.
    if (image) *image = nullptr;
    return 0x100;
}

WEAK RtStatus RiOpenGLProcRenContextInit(void) { return 0; }
WEAK RtStatus RiOpenGLProcRenContextQuery(RtOpenGLProcRenContext *, RtNat32, RtData *) { return 0x102; }
WEAK RtStatus RiOpenGLProcRenContextSet(RtOpenGLProcRenContext *, RtNat32, const RtData *) { return 0x102; }

// The key is plain text, while the entry is a record whose first field is the name pointer, hence
// the extra indirection. The result is only equal (0) or different (1), so it suits a linear
// search but not a sorted one.
WEAK RtInt32 RiOpenGLLibraryCompare(const void *key, const void *entry) {
    return (key && entry && std::strcmp(static_cast<const char *>(key), *static_cast<char *const *>(entry)) == 0) ? 0 : 1;
}
WEAK RtStatus RiOpenGLLibraryRelease(void *entry) {
    RiDeallocate(entry);
    return 0;
}

WEAK RtStatus RiOpenGLBindNames(void) { return 0; }

} // extern "C"
