// pending.cpp - weak stand-ins for functions of the shading module that
// other parts of the module define. Each answers the least harmful thing
// (0 or null); the real (strong) definition replaces it at link time.
#include "quarn/rigeom.h"
#include "quarn/rishader.h"

extern "C" {

// Materials: the shader of a class slot of a material.
__attribute__((weak)) RtShader *RiMaterialGetShader(RtMaterial *, RtShaderClass) { return nullptr; }

// Materials: the material's texture-space shader.
__attribute__((weak)) RtShader *RiMaterialGetTextureSpace(RtMaterial *) { return nullptr; }

// Materials: the material's average colour.
__attribute__((weak)) RtStatus RiMaterialGetAverageColour(RtMaterial *, RtDouble *) { return 0; }

// Materials: a new material copied from the default material.
__attribute__((weak)) RtMaterial *RiMaterialCreate(void) { return nullptr; }

// Materials: releases one reference of a material.
__attribute__((weak)) RtStatus RiMaterialDestroy(RtMaterial *) { return 0; }

// Materials: creates a shader by class and prototype name into a material.
__attribute__((weak)) RtStatus RiMaterialSetShaderByPrototype(RtMaterial *, RtShaderClass, const char *) { return 0; }

// Materials: the "material" property of a primitive.
__attribute__((weak)) RtMaterial *RiPrimitiveGetMaterial(RtPrim *) { return nullptr; }

// Materials: sets the "material" property of a primitive.
__attribute__((weak)) RtStatus RiPrimitiveSetMaterial(RtPrim *, RtMaterial *) { return 0; }

// Materials: the "texspace" property of a primitive.
__attribute__((weak)) RtShader *RiPrimitiveGetTextureSpace(RtPrim *) { return nullptr; }

// Events: signals an event to the registered handlers.
__attribute__((weak)) RtStatus RiEventSignal(RtNat32, void *) { return 0; }

// Tone: runs the tone list on the current globals.
__attribute__((weak)) RtStatus RiToneShade(void) { return 0; }

// Tone: runs the inverse tone list on the current globals.
__attribute__((weak)) RtStatus RiInverseToneShade(void) { return 0; }

// Tone: the inverse tone list (a shader reference list).
__attribute__((weak)) void *RiToneInverseListGet(void) { return nullptr; }

// Tone: the background shader.
__attribute__((weak)) RtShader *RiBackgroundGet(void) { return nullptr; }

// Tone: the foreground shader.
__attribute__((weak)) RtShader *RiForegroundGet(void) { return nullptr; }

// Set-up: the four corners and weights that interpolate a point of a polygon.
__attribute__((weak)) RtStatus RiPolygonInterpolationWeights(const RtDouble *, RtPrim *, void *, const RtDouble *,
                                                             void **, RtDouble *) {
    return 0;
}
// pending.cpp - stand-ins for functions of the shading module that other
// parts of the module define. Each is weak and does the least harmless
// thing; the real definition replaces it when it is linked.
#include "quarn/rishaddb.h"
// pending.cpp - stand-ins for functions of the module's parts that are built
// elsewhere: each is weak and does the least harmless thing, and the real
// definition replaces it when that part is linked in.
#include "quarn/rishader.h"
#include "quarn/risysref.h"

extern "C" {

// Runs one shader on the current globals (shader execution).
__attribute__((weak)) RtStatus RiShaderExecute(RtShader *) { return 0; }

// The background shader (background and foreground shaders).
__attribute__((weak)) RtShader *RiBackgroundGet(void) { return nullptr; }

// The foreground shader (background and foreground shaders).
__attribute__((weak)) RtShader *RiForegroundGet(void) { return nullptr; }

// The tone list (tone lists).
__attribute__((weak)) RtGenericReference *RiToneListGet(void) { return nullptr; }
// Shader execution: runs nothing.
__attribute__((weak, visibility("default"))) RtStatus RiShaderExecute(RtShader *) { return 0; }

// Pixel saturation: leaves the colour as it is.
__attribute__((weak, visibility("default"))) RtStatus RiPixelSaturationValue(RtDouble *) { return 0; }

// Materials: no shader in any slot.
__attribute__((weak, visibility("default"))) RtShader *RiMaterialGetShader(RtMaterial *, RtShaderClass) { return nullptr; }

// Materials: no material can be made.
__attribute__((weak, visibility("default"))) RtMaterial *RiMaterialCreate(void) { return nullptr; }

// Materials: setting a shader does nothing.
__attribute__((weak, visibility("default"))) RtStatus RiMaterialSetShader(RtMaterial *, RtShader *) { return 0; }

// Materials: releasing a material does nothing.
__attribute__((weak, visibility("default"))) RtStatus RiMaterialDestroy(RtMaterial *) { return 0; }

// Shaders in use: no shaders to prerender.
__attribute__((weak, visibility("default"))) RtStatus RiShadingShadersInUsePrerender(void) { return 0; }

// Shaders in use: no shaders to postrender.
__attribute__((weak, visibility("default"))) RtStatus RiShadingShadersInUsePostrender(void) { return 0; }

// Background: none set.
__attribute__((weak, visibility("default"))) RtShader *RiBackgroundGet(void) { return nullptr; }

// Foreground: none set.
__attribute__((weak, visibility("default"))) RtShader *RiForegroundGet(void) { return nullptr; }

// Tone list: none set.
__attribute__((weak, visibility("default"))) RtGenericReference *RiToneListGet(void) { return nullptr; }

// Events: no handlers to signal.
__attribute__((weak, visibility("default"))) RtStatus RiEventSignal(RtNat32, void *) { return 0; }

} // extern "C"
