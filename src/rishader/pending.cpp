// pending.cpp - stand-ins for functions of the module's parts that are built
// elsewhere: each is weak and does the least harmless thing, and the real
// definition replaces it when that part is linked in.
#include "quarn/rishader.h"
#include "quarn/risysref.h"

extern "C" {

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
