// builders.cpp - the small builders that compiled shader definitions share:
// argument definitions (own ones and definitions of the data dictionary),
// private values, GPU uniforms, and the GPU library item naming the noise
// library. Each makes one definition and hands it back through its
// out-pointer; the caller puts it into its "_params" or "_uniforms"
// collection.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishlite.h"
#include "rishslte/slpattern.h"

namespace {

// The top two bytes hold the major and minor version, 0x07 and 0x01 in V71, so later versions
// compare greater as plain integers.
constexpr RtVersion V56 = 0x05060300u;
constexpr RtVersion V60 = 0x06000300u;
constexpr RtVersion V71 = 0x07010300u;

// The kinds are bit sets that build on one another: internal adds 0x4 to the user bit, every
// uniform kind contains the private bit 0x100, and the texture and typed kinds add 0x800 and
// 0x1000 to 0x700.
constexpr RtBitfield KIND_USER = 0x1;
constexpr RtBitfield KIND_INTERNAL = 0x5;
constexpr RtBitfield KIND_PRIVATE = 0x100;
constexpr RtBitfield KIND_UNIFORM = 0x700;
constexpr RtBitfield KIND_TEXTURE_UNIFORM = 0xF00;
constexpr RtBitfield KIND_TYPED_UNIFORM = 0x1700;

// The common path for definitions that do not come from the dictionary. The out-pointer is cleared
// before the creation call, so a stale pointer is not mistaken for a new definition after a
// failure.
RtStatus create(RtBitfield kind, RtType type, RtEnum flags, const char *name, const RtData *def, RtVersion version,
                RtNat32 id, RtParameter **out) {
    if (!out) return RI_ERR_BAD_ARG;
    *out = nullptr;
    return RiParameterCreate(kind, type, flags, name, def, version, id, out);
}

// The default is taken by value so that a temporary, such as the result of zero(), can be passed
// on by address.
RtStatus internal(RtType type, const char *name, RtData def, RtNat32 id, RtParameter **out) {
    return create(KIND_INTERNAL, type, 0, name, &def, V56, id, out);
}

// These carry no default and share the name "Unnamed", so it is the id that tells them apart.
RtStatus privateValue(RtType type, RtNat32 id, RtParameter **out) {
    return create(KIND_PRIVATE, type, 0, "Unnamed", nullptr, 0, id, out);
}

// The id comes before the flags here, the reverse of create, and two plain integers swapped by
// mistake would still compile.
RtStatus gpuUniform(RtBitfield kind, RtType type, const char *name, RtNat32 id, RtEnum flags, RtParameter **out) {
    return create(kind, type, flags, name, nullptr, 0, id, out);
}

// The dictionary's definition when it is recent enough, else a user copy.
RtStatus fromDictionary(RtNat32 id, RtVersion threshold, RtParameter **out) {
    if (!out) return RI_ERR_BAD_ARG;
    // The threshold decides how recent the dictionary entry must be, so one id can give a
    // different result under V60 than under V71.
    return sl::makeArgument(sl::take(id, threshold), out);
}

// Always a user copy at 6.0 with a new id and default.
RtStatus copiedFromDictionary(RtNat32 dictionaryId, double def, RtNat32 id, RtParameter **out) {
    if (!out) return RI_ERR_BAD_ARG;
    // The default is wrapped as a real, so this suits float entries of the dictionary.
    return sl::makeArgument(sl::copy(dictionaryId, sl::real(def), id, V60), out);
}

// Clearing the whole value first makes the default read as 0 or as a null pointer, whichever
// member the type selects.
RtData zero(RtType type) {
    RtData d{};
    d.type = type;
    return d;
}

} // namespace

extern "C" {

// ---- Arguments -------------------------------------------------------------------------

RtStatus RiShaderArgWrappedXResolutionCreate(RtParameter **out) {
    // The id is the argument's identity within one shader and has to differ from the ids beside
    // it, hence 7 here and 8 for y.
    return internal(RI_TYPE_INT32, "wrapped x resolution", zero(RI_TYPE_INT32), 7, out);
}
RtStatus RiShaderArgWrappedYResolutionCreate(RtParameter **out) {
    return internal(RI_TYPE_INT32, "wrapped y resolution", zero(RI_TYPE_INT32), 8, out);
}
RtStatus RiShaderArgShaderImagePtrCreate(RtParameter **out) {
    return internal(RI_TYPE_GENERICPTR, "shader image ptr", zero(RI_TYPE_GENERICPTR), 9, out);
}
// A user argument with no default value at all, unlike the internal image pointer above, whose
// default is a typed null.
RtStatus RiShaderArgImage25Create(RtParameter **out) {
    return create(KIND_USER, RI_TYPE_GENERICPTR, 0, "image", nullptr, V56, 25, out);
}
// Same name, type and id as the plain version. The flags word is the one difference.
RtStatus RiShaderArgImage25FlaggedCreate(RtParameter **out) {
    return create(KIND_USER, RI_TYPE_GENERICPTR, 0x012663D0u, "image", nullptr, V56, 25, out);
}
RtStatus RiShaderArgTextureMapMaxSCreate(RtParameter **out) {
    return internal(RI_TYPE_FLOAT, "texture map max s", sl::real(0.0), 3, out);
}
RtStatus RiShaderArgTextureMapMaxTCreate(RtParameter **out) {
    return internal(RI_TYPE_FLOAT, "texture map max t", sl::real(0.0), 4, out);
}

// These three ask for an entry as of 7.1, while the roughness, diffuse and mirror builders below
// settle for 6.0.
RtStatus RiShaderArgFromDictionaryScaleV71(RtParameter **out) { return fromDictionary(10001, V71, out); }
RtStatus RiShaderArgFromDictionaryAspectRatioV71(RtParameter **out) { return fromDictionary(10071, V71, out); }
RtStatus RiShaderArgFromDictionaryImageV71(RtParameter **out) { return fromDictionary(10062, V71, out); }
RtStatus RiShaderArgFromDictionaryRoughness(RtParameter **out) { return fromDictionary(10005, V60, out); }
RtStatus RiShaderArgFromDictionaryDiffuseFactor(RtParameter **out) { return fromDictionary(10007, V60, out); }
RtStatus RiShaderArgFromDictionaryMirrorFactor(RtParameter **out) { return fromDictionary(10009, V60, out); }
// Copies the dictionary's entry under id 24 with a default of 0.8, in place of the entry's own id
// and default.
RtStatus RiShaderArgFromDictionarySpecularFactor24(RtParameter **out) {
    return copiedFromDictionary(10008, 0.8, 24, out);
}
// The same scheme as the specular copy: the new id is 26 and the new default 0.0625.
RtStatus RiShaderArgFromDictionaryRoughness26(RtParameter **out) {
    return copiedFromDictionary(10005, 0.0625, 26, out);
}

// ---- Private values -------------------------------------------------------------------

RtStatus RiShaderPrivatePointer2Create(RtParameter **out) { return privateValue(RI_TYPE_GENERICPTR, 2, out); }
// The digits in these names are the ids. Vector4 and Boolean4 both use id 4, so they are
// alternatives and do not belong in the same collection.
RtStatus RiShaderPrivateVector4Create(RtParameter **out) { return privateValue(RI_TYPE_VECTOR, 4, out); }
RtStatus RiShaderPrivateVector5Create(RtParameter **out) { return privateValue(RI_TYPE_VECTOR, 5, out); }
RtStatus RiShaderPrivateBoolean4Create(RtParameter **out) { return privateValue(RI_TYPE_BOOLEAN, 4, out); }
RtStatus RiShaderPrivateBoolean18Create(RtParameter **out) { return privateValue(RI_TYPE_BOOLEAN, 18, out); }
RtStatus RiShaderPrivateFloat5Create(RtParameter **out) { return privateValue(RI_TYPE_FLOAT, 5, out); }
RtStatus RiShaderPrivateFloat6Create(RtParameter **out) { return privateValue(RI_TYPE_FLOAT, 6, out); }
RtStatus RiShaderPrivateFloat7Create(RtParameter **out) { return privateValue(RI_TYPE_FLOAT, 7, out); }
RtStatus RiShaderPrivateFloat8Create(RtParameter **out) { return privateValue(RI_TYPE_FLOAT, 8, out); }
RtStatus RiShaderPrivateFloat17Create(RtParameter **out) { return privateValue(RI_TYPE_FLOAT, 17, out); }
RtStatus RiShaderPrivateFloat18Create(RtParameter **out) { return privateValue(RI_TYPE_FLOAT, 18, out); }

// ---- GPU uniforms ---------------------------------------------------------------------

RtStatus RiShaderUniformTextureMapCreate(RtParameter **out) {
    return gpuUniform(KIND_TEXTURE_UNIFORM, RI_TYPE_GENERICPTR, "TextureMap", 4, 0, out);
}
// The uniform's name is what GPU source refers to, so it must match the spelling there exactly.
RtStatus RiShaderUniformParams0Create(RtParameter **out) {
    return gpuUniform(KIND_UNIFORM, RI_TYPE_HPOINT, "Params0", 2, 0, out);
}
// Here the digit belongs to the uniform's name and the id is 3.
RtStatus RiShaderUniformParam1Create(RtParameter **out) {
    return gpuUniform(KIND_UNIFORM, RI_TYPE_HPOINT, "Param1", 3, 0, out);
}
// Both this and the next builder name their uniform "Params". The digit in the function name is
// the id, 4 or 6, which suits shaders with different numbers of values before it.
RtStatus RiShaderUniformParams4Create(RtParameter **out) {
    return gpuUniform(KIND_UNIFORM, RI_TYPE_HPOINT, "Params", 4, 0, out);
}
RtStatus RiShaderUniformParams6Create(RtParameter **out) {
    return gpuUniform(KIND_UNIFORM, RI_TYPE_HPOINT, "Params", 6, 0, out);
}
// The stripe, back and spot colours take ids 3, 4 and 5. The first two share their ids with Param1
// and the "Params" uniform of id 4, so a collection can hold one or the other.
RtStatus RiShaderUniformStripeColourCreate(RtParameter **out) {
    return gpuUniform(KIND_UNIFORM, RI_TYPE_COLOUR, "StripeColour", 3, 0, out);
}
RtStatus RiShaderUniformBackColourCreate(RtParameter **out) {
    return gpuUniform(KIND_UNIFORM, RI_TYPE_COLOUR, "BackColour", 4, 0, out);
}
RtStatus RiShaderUniformSpotColourCreate(RtParameter **out) {
    return gpuUniform(KIND_UNIFORM, RI_TYPE_COLOUR, "SpotColour", 5, 0, out);
}
// The last two numbers are id 3 and flags 5, the same pair the "environment" reflectance uses for
// its SpecExp.
RtStatus RiShaderUniformSpecExpCreate(RtParameter **out) {
    return gpuUniform(KIND_TYPED_UNIFORM, RI_TYPE_FLOAT, "SpecExp", 3, 5, out);
}

// ---- GPU libraries ---------------------------------------------------------------------

RtShaderGpuLibrary *RiShaderGpuLibraryNoiseCreate(void) {
    // As an array rather than a pointer, its sizeof includes the terminator: nine characters take
    // 10 bytes, which both the allocation and the copy rely on.
    static const char NAME[] = "SMD noise";
    auto *item = static_cast<RtShaderGpuLibrary *>(RiAllocate(sizeof(RtShaderGpuLibrary)));
    if (!item) return nullptr;
    item->name = static_cast<char *>(RiAllocate(sizeof NAME));
    // Without the name the item is useless, so it is freed here and the caller gets null instead
    // of a half-built record.
    if (!item->name) {
        RiDeallocate(item);
        return nullptr;
    }
    std::memcpy(item->name, NAME, sizeof NAME);
    // A single item is thus already a complete list, which RiShaderGpuLibraryFree can walk.
    item->next = nullptr;
    return item;
}

// Frees a whole chain with its names, so each must come from RiAllocate and none may be a literal.
// A null list does nothing.
void RiShaderGpuLibraryFree(RtShaderGpuLibrary *list) {
    while (list) {
        // Read before the item is freed, since the link lives inside it.
        RtShaderGpuLibrary *next = list->next;
        RiDeallocate(list->name);
        RiDeallocate(list);
        list = next;
    }
}

} // extern "C"
