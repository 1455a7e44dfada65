// The interface shader "light studio": the arguments through which an
// application edits a light studio entity (shadows, intensity, usage and
// the placement of the studio's lights around the model). Its update
// entry hands the changed arguments to the studio record named by the
// predefined argument "interface data".
#include <string.h>

#include "risesman/appearance/smbuiltin.h"
#include "risesman/appearance/smorient.h"
#include "risesman/scene/smlight.h"

// The light studios' own placement call, reached through a weak reference:
// without light studios there is no studio to place.
struct LightStudioEntity;

namespace {

// studioInitialise stores this number in each new argument block, under the interface class
// argument.
constexpr RtNat32 LIGHT_STUDIO_INTERFACE_CLASS = 0x8C0007u;
constexpr RtNat32 INTERFACE_DATA_ID = 21;

// One header serves both ends of RiLightStudioShaderDefine: the check whether the shader is
// needed, and the definition itself.
RtShaderVersionHeader STUDIO_HEADER = {RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "light studio",
                                       SM_INTERFACE_VERSION};

// Parameters by position in the argument block.
enum {
    // These positions must follow the order in which RiLightStudioShaderDefine adds its
    // parameters, because the block is read by index alone. SHADOWS is 0, BOUNDS 17 and
    // INTERFACE_DATA 19; a parameter inserted in one place but not the other makes every later
    // argument read its neighbour's value.
    SHADOWS,
    SHADOW_TYPE,
    INTENSITY_TYPE,
    INTENSITY,
    OVERRIDE_RESOLUTION,
    RESOLUTION,
    FIXED_IN_WORLD,
    SHOW_GEOMETRY,
    OVERRIDE_USAGE,
    USAGE,
    ACTIVE_ONLY,
    ORIENTATION,
    SCALE_TYPE,
    SCALE,
    ROTATION,
    OFFSET,
    REAL_TIME_SHADOWS,
    BOUNDS,
    INTERFACE_CLASS,
    INTERFACE_DATA,
};

// Light-studio flag bits the arguments set.
constexpr RtBitfield STUDIO_OVERRIDE_RESOLUTION = 0x4u;
// These bits share one word with the raw values of the shadows, shadow type and show light
// geometry arguments, so a new bit must avoid 1, 2, 32, 64, 128 and 0x40000 as well as the other
// constants here.
constexpr RtBitfield STUDIO_ACTIVE_ONLY = 0x8u;
constexpr RtBitfield STUDIO_FIXED_IN_WORLD = 0x10u;
constexpr RtBitfield STUDIO_ABSOLUTE_INTENSITY = 0x10000u;
constexpr RtBitfield STUDIO_REAL_TIME_SHADOWS = 0x20000u;
constexpr RtBitfield STUDIO_OVERRIDE_USAGE = 0x80000u;
// The orientation bits that mark a given user scale, rotation and offset.
constexpr RtNat16 ORIENT_GIVEN = RI_ORIENT_USER_SCALE | RI_ORIENT_ROTATE_X | RI_ORIENT_ROTATE_Y |
                                 RI_ORIENT_ROTATE_Z | RI_ORIENT_USER_OFFSET;

RtStatus studioInitialise(void *block) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = LIGHT_STUDIO_INTERFACE_CLASS;
    return RiShaderArgBlockSet((RtShaderArgBlock *)block, 1, INTERFACE_CLASS, &d);
}

// Two empty entries are needed because the entry table mixes signatures: the shading entries take
// globals and a result, which shadeNothing leaves untouched.
RtStatus nothing(void *) { return RI_OK; }
RtStatus shadeNothing(void *, RtShadingGlobals *, void *) { return RI_OK; }

// Copies all three components out of a double vector argument; the argument at index must have
// been declared as RI_TYPE_DOUBLEVECTOR.
void vectorArg(void *block, RtNat32 index, RtDouble out[3]) {
    const RtData d = smBlockValue(block, 1, index);
    memcpy(out, d.u.dv, 3 * sizeof(RtDouble));
}

// Rebuilds the orientation and the whole flag word from the arguments on each call, so an argument
// switched off simply leaves its bit out. Nothing is carried over from an earlier update.
RtStatus studioUpdate(void *block) {
    Orientation o;
    memset(&o, 0, sizeof o);
    // The defaults come first, since the three user vectors below must overwrite whatever this
    // call puts in them.
    RiOrientationSetDefault(&o, (RtInt32)smBlockWord(block, 1, ORIENTATION), (RtInt32)smBlockWord(block, 1, SCALE_TYPE));
    vectorArg(block, SCALE, o.userScale);
    vectorArg(block, ROTATION, o.userRotation);
    vectorArg(block, OFFSET, o.userOffset);
    // Added with OR so that the flags set by the default orientation survive.
    o.flags |= ORIENT_GIVEN;
    // These three enumerations already use flag bits as their values, so they are merged without
    // translation. Shadows 2, shadow type 64 and geometry 32 give 98, with no bit in common.
    RtBitfield flags = smBlockWord(block, 1, SHADOWS) | smBlockWord(block, 1, SHADOW_TYPE) |
                       smBlockWord(block, 1, SHOW_GEOMETRY);
    // The intensity type is a plain 0 or 1 and has to be translated: merged as it is, its 1 would
    // read as shadows value 1.
    if (smBlockWord(block, 1, INTENSITY_TYPE) == 1) flags |= STUDIO_ABSOLUTE_INTENSITY;
    if (smBlockFlag(block, OVERRIDE_RESOLUTION)) flags |= STUDIO_OVERRIDE_RESOLUTION;
    if (smBlockFlag(block, ACTIVE_ONLY)) flags |= STUDIO_ACTIVE_ONLY;
    if (smBlockFlag(block, REAL_TIME_SHADOWS)) flags |= STUDIO_REAL_TIME_SHADOWS;
    if (smBlockFlag(block, FIXED_IN_WORLD)) flags |= STUDIO_FIXED_IN_WORLD;
    if (smBlockFlag(block, OVERRIDE_USAGE)) flags |= STUDIO_OVERRIDE_USAGE;
    auto *studio = (LightStudioEntity *)smBlockValue(block, 1, INTERFACE_DATA).u.ptr;
    // A shader that serves no studio (or a build without studios) has
    // nothing to place.
    if (!studio) return RI_OK;
    return RiLightStudioSetOrientation(studio, &o, smBlockDouble(block, 1, INTENSITY), smBlockWord(block, 1, RESOLUTION),
                                       smBlockWord(block, 1, USAGE), flags);
}

} // namespace

extern "C" {

// Has the signature of a creation callback, so that smBuiltinAdd can call it. The default is a
// zeroed pointer, which studioUpdate takes as having no studio.
RtStatus RiInterfaceDataParameterCreate(RtParameter **out) {
    RtData none{};
    none.type = RI_TYPE_GENERICPTR;
    return RiParameterCreate(SM_PARAM_PREDEFINED, RI_TYPE_GENERICPTR, 0, "interface data", &none,
                             SM_INTERFACE_VERSION, INTERFACE_DATA_ID, out);
}

RtStatus RiLightStudioShaderDefine(void) {
    RtStatus status = RI_OK;
    // When no definition is needed, the status left by the check is the result and no collection
    // is created.
    if (!smBuiltinNeeded(&STUDIO_HEADER, &status)) return status;
    // Each enumeration value here reaches the studio's flag word or a comparison in studioUpdate
    // unchanged, or is passed on as it stands, so changing one changes behaviour and not just
    // validation.
    static const RtNat32 SHADOW_MODES[] = {0, 1, 2}, SHADOW_TYPES[] = {0, 64, 128}, INTENSITY_TYPES[] = {0, 1},
                         GEOMETRY[] = {0, 0x40000u, 32}, USAGE_MASK[] = {7}, AXES[] = {0, 1, 2, 3, 4},
                         SCALE_TYPES[] = {0, 1, 2, 3}, RESOLUTIONS[] = {0, 8000}, USUAL_RESOLUTIONS[] = {50, 2048};
    static const RtDouble INTENSITIES[] = {0, 1e20},
                          SCALES[] = {0.00001, 1e20, 0.00001, 1e20, 0.00001, 1e20},
                          ANGLES[] = {-180, 180, -180, 180, -180, 180},
                          OFFSETS[] = {-1e20, 1e20, -1e20, 1e20, -1e20, 1e20};
    // The entries go in pairs, lower bound then upper bound, one pair per component: BELOW marks
    // only the lower bounds, BOTH marks both and OPEN neither.
    static const RtBoolean BELOW[] = {1, 0, 1, 0, 1, 0}, BOTH[] = {1, 1, 1, 1, 1, 1}, OPEN[] = {0, 0, 0, 0, 0, 0};
    const RtNat32 E = RI_CONSTRAINT_ENUMERATION, R = RI_CONSTRAINT_RANGE;
    const SmConstraint shadowModes{E, 3, SHADOW_MODES, nullptr, nullptr};
    const SmConstraint shadowTypes{E, 3, SHADOW_TYPES, nullptr, nullptr};
    const SmConstraint intensityTypes{E, 2, INTENSITY_TYPES, nullptr, nullptr};
    const SmConstraint intensities{R, 1, nullptr, INTENSITIES, BELOW};
    // The permitted range is 0 to 8000, while the usual range of 50 to 2048 is given separately;
    // the default of 256 lies within both.
    const SmConstraint resolutions{R, 1, RESOLUTIONS, nullptr, BOTH};
    const SmConstraint usualResolutions{R, 1, USUAL_RESOLUTIONS, nullptr, BOTH};
    const SmConstraint geometry{E, 3, GEOMETRY, nullptr, nullptr};
    const SmConstraint usage{RI_CONSTRAINT_BITFIELD, 1, USAGE_MASK, nullptr, nullptr};
    const SmConstraint axes{E, 5, AXES, nullptr, nullptr};
    const SmConstraint scaleTypes{E, 4, SCALE_TYPES, nullptr, nullptr};
    const SmConstraint scales{R, 3, nullptr, SCALES, BELOW};
    const SmConstraint angles{R, 3, nullptr, ANGLES, BOTH};
    const SmConstraint offsets{R, 3, nullptr, OFFSETS, OPEN};

    auto word = [](RtType type, RtNat32 n) {
        RtData d{};
        d.type = type;
        d.u.n32 = n;
        return d;
    };
    auto vector = [](RtDouble x) {
        RtData d{};
        d.type = RI_TYPE_DOUBLEVECTOR;
        d.u.dv[0] = d.u.dv[1] = d.u.dv[2] = x;
        return d;
    };
    RtData zero{};
    zero.type = RI_TYPE_DOUBLE;
    // Orientation and scale type share the default 3, and usage starts at 7, which sets every bit
    // its mask allows.
    const RtData no = word(RI_TYPE_BOOLEAN, 0), first = word(RI_TYPE_ENUM, 0), model = word(RI_TYPE_ENUM, 3),
                 resolution = word(RI_TYPE_NAT32, 256), all = word(RI_TYPE_BITFIELD, 7), ones = vector(1),
                 origin = vector(0);
    const RtType N = RI_TYPE_ENUM, B = RI_TYPE_BOOLEAN, DV = RI_TYPE_DOUBLEVECTOR;
    const RtBitfield K = SM_PARAM_ORDINARY;
    const RtVersion V = SM_INTERFACE_VERSION;
    RtCollection *p = RiCollectionCreate("light studio_params");
    // Identifiers run in step with the positions, 22 more than the enumerator: SHADOWS is 0 and
    // has 22, BOUNDS is 17 and has 39. Results are merged with OR, so a failure does not stop the
    // remaining parameters from being added.
    status |= smBuiltinParameter(p, K, N, 0, "shadows", &first, V, 22, &shadowModes);
    status |= smBuiltinParameter(p, K, N, 0x170u, "shadow type", &first, V, 23, &shadowTypes);
    status |= smBuiltinParameter(p, K, N, 0x179C820u, "intensity type", &first, V, 24, &intensityTypes);
    status |= smBuiltinParameter(p, K, RI_TYPE_DOUBLE, 0x100u, "intensity", &zero, V, 25, &intensities);
    status |= smBuiltinParameter(p, K, B, 0, "override shadow resolution", &no, V, 26);
    status |= smBuiltinParameter(p, K, RI_TYPE_NAT32, 0, "shadow resolution", &resolution, V, 27, &resolutions,
                                 &usualResolutions);
    status |= smBuiltinParameter(p, K, B, 0x100u, "fixed in world", &no, V, 28);
    status |= smBuiltinParameter(p, K, N, 0, "show light geometry", &first, V, 29, &geometry);
    status |= smBuiltinParameter(p, K, B, 0x100u, "override usage", &no, V, 30);
    status |= smBuiltinParameter(p, K, RI_TYPE_BITFIELD, 0, "usage", &all, V, 31, &usage);
    status |= smBuiltinParameter(p, K, B, 0x179E3B0u, "active lights only", &no, V, 32);
    status |= smBuiltinParameter(p, K, N, 0x600u, "orientation", &model, V, 33, &axes);
    status |= smBuiltinParameter(p, K, N, 0x179FB70u, "scale type", &model, V, 34, &scaleTypes);
    status |= smBuiltinParameter(p, K, DV, 0x30u, "scale", &ones, V, 35, &scales);
    status |= smBuiltinParameter(p, K, DV, 0x90u, "rotation", &origin, V, 36, &angles);
    status |= smBuiltinParameter(p, K, DV, 0, "offset", &origin, V, 37, &offsets);
    status |= smBuiltinParameter(p, K, B, 0x30u, "real-time shadows", &no, V, 38);
    status |= smBuiltinParameter(p, K, RI_TYPE_BOUNDS, 0x270u, "bounds", nullptr, V, 39);
    // The interface class and then the interface data must come last, in this order, to land on
    // positions 18 and 19.
    status |= smBuiltinInterfaceClass(p);
    status |= smBuiltinAdd(p, RiInterfaceDataParameterCreate);
    // The count 5 given to smBuiltinDefine is the length of this table, so the two change
    // together.
    const SmEntry entries[] = {
        {2, (RtFunc)shadeNothing}, {3, (RtFunc)shadeNothing}, {4, (RtFunc)studioUpdate},
        {5, (RtFunc)studioInitialise}, {6, (RtFunc)nothing},
    };
    static const RtBitfield FLAGS[8] = {0, 0, 4, 0x440023u, 0, 0, 0, 0};
    return smBuiltinDefine(&STUDIO_HEADER, p, nullptr, status, nullptr, 0, entries, 5, FLAGS);
}

// Runs all four definitions even if one fails; the merged status tells that something failed, not
// which definition it was.
RtStatus RiSesmanBuiltinShadersDefine(void) {
    RtStatus status = RiUvLayoutShaderDefine();
    status |= RiStLayoutShaderDefine();
    status |= RiConcatenateShaderDefine();
    return status | RiLightStudioShaderDefine();
}

} // extern "C"
