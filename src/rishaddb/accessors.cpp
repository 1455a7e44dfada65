// accessors.cpp - shading-context value accessors: the 50 accessor slots a
// prototype may fill through entries 100-144 and 146-150, and the named
// getters that call them with the shader's argument-block word.
#include "quarn/rishaddb.h"
#include "rishaddb/shaddbint.h"

namespace {

constexpr RtStatus NO_ACCESSOR = 0x40000022u;

// Entry number of each getter, in slot order.
enum : RtNat32 {
#define SHADDB_ACCESSOR_ENUM(name) ENTRY_##name,
    RI_SHADER_CONTEXT_GETTERS(SHADDB_ACCESSOR_ENUM)
#undef SHADDB_ACCESSOR_ENUM
    ENTRY_COUNT
};
static_assert(ENTRY_COUNT == SHADDB_ACCESSOR_COUNT);

RtStatus callAccessor(RtShader *shader, RtNat32 slot, void *out) {
    if (!shader || !shader->prototype || slot >= SHADDB_ACCESSOR_COUNT) return NO_ACCESSOR;
    RtFunc f = shader->prototype->accessors[slot];
    if (!f) return NO_ACCESSOR;
    return reinterpret_cast<RtShaderContextAccessor>(f)(shader->data, out);
}

} // namespace

RtStatus RiShaderContextAccessorSlot(RtNat32 entry, RtNat32 *slot) {
    RtNat32 s;
    if (entry >= 100 && entry <= 144)
        s = entry - 100;
    else if (entry >= 146 && entry <= 150)
        s = entry - 101;
    else
        return NO_ACCESSOR;
    if (slot) *slot = s;
    return 0;
}

extern "C" {
#define SHADDB_ACCESSOR_DEFINE(name)                                                                               \
    RtStatus RiShaderContextGet##name(RtShader *shader, void *out) { return callAccessor(shader, ENTRY_##name, out); }
RI_SHADER_CONTEXT_GETTERS(SHADDB_ACCESSOR_DEFINE)
#undef SHADDB_ACCESSOR_DEFINE
}
