// The builders of the two predefined arguments every render style defines:
// "interface class" and "capabilities" (kind 5, version 7.0.3, default 0).
#include "quarn/riitface.h"

namespace {

constexpr RtBitfield KIND_PREDEFINED = 5;
constexpr RtVersion VERSION_INTERFACE = 0x07000300u;

RtStatus predefined(RtType type, const char *name, RtNat32 id, RtParameter **out) {
    if (!out) return RI_ERR_BAD_ARG;
    RtData zero{};
    zero.type = type;
    zero.u.n32 = 0;
    return RiParameterCreate(KIND_PREDEFINED, type, 0, name, &zero, VERSION_INTERFACE, id, out);
}

} // namespace

extern "C" {

RI_API RtStatus RiShaderParamCreateInterfaceClass(RtParameter **out) {
    return predefined(RI_TYPE_NAT32, "interface class", 19, out);
}

RI_API RtStatus RiShaderParamCreateCapabilities(RtParameter **out) {
    return predefined(RI_TYPE_BITFIELD, "capabilities", 20, out);
}

} // extern "C"
