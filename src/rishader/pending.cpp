// pending.cpp - stand-ins for functions of the shading module that other
// parts of the module define. Each is weak and does the least harmless
// thing; the real definition replaces it when it is linked.
#include "quarn/rishaddb.h"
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

} // extern "C"
