// The tick-box functions of the per-kind managers' repository views: lights
// and primitives are switched on and off through bit 0 of their own flag
// word, any entity is enabled and disabled through the generic action 0x8010.

#include "quarnfw/rcexkindmgrs.h"

namespace {

constexpr RtNat32 KMT_VAR_LIGHT_FLAGS = 0x70C001u;
constexpr RtNat32 KMT_VAR_PRIMITIVE_FLAGS = 0xA0C001u;
constexpr RtNat32 KMT_VAR_ENTITY_FLAGS = 0x8009u;
constexpr RtNat32 KMT_ACTION_ENABLE = 0x8010u;
constexpr RtNat32 KMT_SWITCHED_OFF = 0x1u;
constexpr RtNat32 KMT_DISABLED = 0x100000u;

// The flag word of the entity; false when it cannot be read.
bool kmtReadFlags(RtEntity *entity, RtNat32 variable, RtNat32 *flags) {
    if (!entity) return false;
    RtData value{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(entity, variable, &value))) return false;
    *flags = value.u.n32;
    return true;
}

int kmtSwitchValue(RtEntity *entity, RtNat32 variable) {
    RtNat32 flags = 0;
    if (!kmtReadFlags(entity, variable, &flags)) return 0;
    return (flags & KMT_SWITCHED_OFF) ? 0 : 1;
}

int kmtSwitchToggle(RtEntity *entity, RtNat32 variable, int *changed) {
    RtNat32 flags = 0;
    if (!kmtReadFlags(entity, variable, &flags)) return 0;
    const int before = (flags & KMT_SWITCHED_OFF) ? 0 : 1;
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    value.u.n32 = flags ^ KMT_SWITCHED_OFF;
    if (RI_STATUS_FAILED(RiEntitySetVariable(entity, variable, &value))) return before;
    if (changed) *changed = 1;
    return before ? 0 : 1;
}

} // namespace

int LightTickBoxValue(RtEntity *light) { return kmtSwitchValue(light, KMT_VAR_LIGHT_FLAGS); }

int LightTickBoxToggle(RtEntity *light, int *changed) {
    return kmtSwitchToggle(light, KMT_VAR_LIGHT_FLAGS, changed);
}

int PrimitiveTickBoxValue(RtEntity *primitive) { return kmtSwitchValue(primitive, KMT_VAR_PRIMITIVE_FLAGS); }

int PrimitiveTickBoxToggle(RtEntity *primitive, int *changed) {
    return kmtSwitchToggle(primitive, KMT_VAR_PRIMITIVE_FLAGS, changed);
}

int EnabledTickBoxValue(RtEntity *entity) {
    RtNat32 flags = 0;
    if (!kmtReadFlags(entity, KMT_VAR_ENTITY_FLAGS, &flags)) return 0;
    return (flags & KMT_DISABLED) ? 0 : 1;
}

// A refused enable or disable leaves the entity as it was: the tick then
// stays, and *changed is set only when the action succeeded.
int EnabledTickBoxToggle(RtEntity *entity, int *changed) {
    RtNat32 flags = 0;
    if (!kmtReadFlags(entity, KMT_VAR_ENTITY_FLAGS, &flags)) return 0;
    const bool wasDisabled = (flags & KMT_DISABLED) != 0;
    const RtStatus status = RiEntityAction(entity, KMT_ACTION_ENABLE, (RtInt32)(wasDisabled ? 1 : 0));
    if (RI_STATUS_FAILED(status)) return wasDisabled ? 0 : 1;
    if (changed) *changed = 1;
    return wasDisabled ? 1 : 0;
}
