// The shader check that the public creators of shader-based entity kinds
// share, and the public creator of archive entities.

#include "quarn/rishaddb.h"
#include "risesman/scene/smarch.h"
#include "risesman/core/smfiles.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/appearance/smshade.h"
#include "risesman/appearance/smshidx.h"

namespace {

// A non-null argument below this value is read as a shader-table index, so 12 means entry 12; 4000
// and above is taken as a pointer.
constexpr uintptr_t TABLE_INDEX_LIMIT = 4000;
constexpr RtNat32 SURFACE_CLASSES = 0x5000Bu; // any of colour, reflectance, transparency, displacement
constexpr RtNat32 INTERFACE_SHADER_CLASS = 0x8C0001u;

bool surfaceClass(RtNat32 c) { return c >= 0x50001u && c <= 0x50004u; }

bool empty(RtConstGString s) { return !s || RiGStringCurrent()->isEmpty(s); }

} // namespace

extern "C" {

// Accepts an index or a shader and returns null on a class mismatch. An index yields a shader
// created here, while a passed shader comes back as the same pointer.
RtShader *RiSesmanShaderCheck(void *shaderOrIndex, RtNat32 shaderClass, RtNat32 interfaceClass) {
    if (!shaderOrIndex) return nullptr;
    RtShader *made = nullptr;
    RtShader *shader = nullptr;
    if ((uintptr_t)shaderOrIndex < TABLE_INDEX_LIMIT) {
        const RtNat32 index = (RtNat32)(uintptr_t)shaderOrIndex;
        RtNat32 wanted = shaderClass;
        if (shaderClass == SURFACE_CLASSES) {
            if (!surfaceClass(RiShaderTableIndexGetClass(index))) return nullptr;
            // The group value 0x5000B lies outside 0x50001 to 0x50004 and matches no single
            // surface class, so the table's class is tested above and 0 is passed on.
            wanted = 0;
        }
        made = RiShaderCreateByIndexBody(wanted, index);
        if (!made) return nullptr;
        shader = made;
    } else {
        shader = (RtShader *)shaderOrIndex;
        const RtNat32 c = RiSesmanShaderGetClass(nullptr, shader, nullptr);
        if (shaderClass == SURFACE_CLASSES ? !surfaceClass(c) : c != shaderClass) return nullptr;
    }
    if (shaderClass == INTERFACE_SHADER_CLASS) {
        RtNat32 found = 0;
        RiSesmanShaderGetClass(nullptr, shader, &found);
        if (found != interfaceClass) {
            // Only a shader created here is destroyed; one passed in stays untouched.
            if (made) RiShaderDestroy(made);
            return nullptr;
        }
    }
    return shader;
}

RtEntity *RiEntityCreateArchive(RtConstGString name, RtConstGString file, RtEntity *root) {
    SmGate gate(0x170302u);
    if (!gate) return nullptr;
    // Empty strings become null, so an empty file name without a root fails the test below.
    if (empty(name)) name = nullptr;
    if (empty(file)) file = nullptr;
    if (!file && !root) return nullptr;
    return RiArchiveEntityCreate(name, file, root);
}

} // extern "C"
