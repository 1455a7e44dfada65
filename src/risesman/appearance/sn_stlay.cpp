// The texture-space shader "st layout": a 2-D map of the texture
// coordinates (s, t) by rotation, scale, offset, origin and reflection,
// with the surface derivatives carried along and the map kept as a
// transform in the predefined argument "texture transformation 2d". The
// file also holds what the session manager's four built-in shaders share:
// the uniform definitions "Unnamed", the parameter helpers and the run of
// the definition protocol.
#include <math.h>
#include <string.h>

#include "quarn/rimatrix.h"
#include "quarn/risystem.h"
#include "quarn/rixform.h"
#include "risesman/appearance/smbuiltin.h"
#include "quarn/rianiso.h"
#include "quarn/rishlite.h"
#include "quarn/riitface.h"

namespace {

constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtNat32 INTERFACE_CLASS_ID = 19;

// ---- Shared definition helpers -------------------------------------------------------

RtData numberValue(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

RtData pointerValue(RtType type, const void *p) {
    // The cast drops const because the union holds a plain pointer. What it points to is not
    // copied here, so it must live as long as whoever receives the value needs it.
    RtData d{};
    d.type = type;
    d.u.ptr = const_cast<void *>(p);
    return d;
}

constexpr RtType BOOLEAN_POINTER = 17; // the range flags' type, "RtBoolean *"

// A constraint for a value type filled from the description; null (and the
// status) when it cannot be made.
RtParamConstraint *constraintFor(RtType type, const SmConstraint &c, RtStatus *status) {
    // The constraint class follows from the value type. A non-null result belongs to the caller.
    // On each null return, *status holds the reason.
    RtParamConstraint *k = RiParamConstraintCreate(type, RiTypeGetDefaultConstraintType(type));
    if (!k) {
        *status = NO_MEMORY;
        return nullptr;
    }
    // For a range, count is the number of low/high pairs, not of numbers: "rotation" passes 1 with
    // the limits {-180, 180} and the flags {1, 1}. For an enumeration it is the number of words.
    const RtData count = numberValue(RI_TYPE_NAT32, c.count);
    const RtData values = pointerValue(RI_TYPE_GENERICPTR, c.limits ? (const void *)c.limits : (const void *)c.words);
    const RtData bounds = pointerValue(BOOLEAN_POINTER, c.bounds);
    // The arguments are positional and end at the null. An enumeration has no bounds flags, so its
    // list stops after the values.
    const RtData *range[] = {&count, &values, &bounds, nullptr};
    const RtData *list[] = {&count, &values, nullptr};
    *status = RiParamConstraintModify(k, c.kind == RI_CONSTRAINT_RANGE ? range : list);
    if (*status != RI_OK) {
        RiParamConstraintDestroy(k);
        return nullptr;
    }
    return k;
}

// No constraint, or one whose kind is zero, counts as success, so callers can pass their optional
// constraints straight through. Once the override succeeds the constraint is left with the
// parameter; after a failure it is destroyed here.
RtStatus attach(RtParameter *p, RtNat32 attribute, RtType type, const SmConstraint *c) {
    if (!c || !c->kind) return RI_OK;
    RtStatus status = RI_OK;
    RtParamConstraint *k = constraintFor(type, *c, &status);
    if (!k) return status;
    const RtData d = pointerValue(RI_TYPE_GENERICPTR, k);
    status = RiParameterOverride(p, attribute, &d);
    if (status != RI_OK) RiParamConstraintDestroy(k);
    return status;
}

// Takes over p together with the status of its creation. If creation or insertion failed, p is
// destroyed here, so callers must not touch or free it afterwards. A creation that reports success
// but yields no parameter becomes NO_MEMORY.
RtStatus add(RtCollection *collection, RtParameter *p, RtStatus made) {
    if (made != RI_OK || !p) {
        if (p) RiParameterDestroy(p, 0);
        return made != RI_OK ? made : NO_MEMORY;
    }
    const RtStatus added = RiCollectionAddElement(collection, p);
    if (added != RI_OK) RiParameterDestroy(p, 0);
    return added;
}

// These definitions share one name, so the id is what tells them apart. There is no default value
// and the version is 0.
RtStatus unnamed(RtNat32 id, RtEnum flags, RtParameter **out) {
    return RiParameterCreate(SM_PARAM_UNIFORM, RI_TYPE_FLOAT, flags, "Unnamed", nullptr, 0, id, out);
}

// The private float slot n (3 to 8): the neighbouring library's definition
// when it is part of the build, else the same definition made here.
RtStatus privateFloat(RtNat32 n, RtParameter **out) {
    using Create = RtStatus (*)(RtParameter **);
    // An entry is null when its function is not part of the build, so it has to be tested before
    // the call.
    const Create creators[6] = {RiShaderPrivateFloat3Create, RiShaderPrivateFloat4Create,
                                RiShaderPrivateFloat5Create, RiShaderPrivateFloat6Create,
                                RiShaderPrivateFloat7Create, RiShaderPrivateFloat8Create};
    // The range test must stay first, since it guards the index: n = 3 reads creators[0], n = 8
    // reads creators[5], and any other n would read outside the array.
    if (n >= 3 && n <= 8 && creators[n - 3]) return creators[n - 3](out);
    return unnamed(n, 0, out);
}

// ---- "st layout" ------------------------------------------------------------------------

constexpr RtVersion ST_VERSION = 0x05060300u;

RtShaderVersionHeader ST_HEADER = {RI_SHADER_TAG, RI_SHADER_CLASS_TEXTURE_SPACE, "st layout", ST_VERSION};

// Parameters by position in the argument block.
enum {
    // The order must match the order of the smBuiltinParameter calls in RiStLayoutShaderDefine,
    // because the block is read by position. Inserting a parameter in one place only would shift
    // every later read. TRANSFORMATION is the twelfth call and so has index 11.
    ROTATION,
    S_SCALE,
    T_SCALE,
    S_OFFSET,
    T_OFFSET,
    S_ORIGIN,
    T_ORIGIN,
    S_REFLECT,
    T_REFLECT,
    OFFSET_CENTRE,
    DECAL_MODE,
    TRANSFORMATION,
};

// Uniforms m0 to m10.
enum { M0, M1, M2, M3, M4, M5, M6, M7, M8, M9, M10, UNIFORMS };

// The id the parameter is created with; block access uses the position TRANSFORMATION instead.
constexpr RtNat32 TRANSFORMATION_ID = 18;

// A failed read comes back from smBlockValue as zeroed data, so it also ends as null here.
RtTransform *transformOf(void *block) {
    const RtData d = smBlockValue(block, 1, TRANSFORMATION);
    return d.type == RI_TYPE_GENERICPTR ? (RtTransform *)d.u.ptr : nullptr;
}

RtStatus setTransform(void *block, RtTransform *t) {
    const RtData d = pointerValue(RI_TYPE_GENERICPTR, t);
    return RiShaderArgBlockSet((RtShaderArgBlock *)block, 1, TRANSFORMATION, &d);
}

// Must run before the first stUpdate or stFree, since both destroy whatever transform the slot
// holds.
RtStatus stInitialise(void *block) { return setTransform(block, nullptr); }

// Clearing the slot after the destroy keeps a second call, or a later update, from destroying the
// same transform again.
RtStatus stFree(void *block) {
    if (RtTransform *t = transformOf(block)) RiTransformDestroy(t);
    return setTransform(block, nullptr);
}

// Derives the uniforms and the stored transform from the parameters. With the pivot (a, b), the
// map is s' = m6 * (c * (s - a) - sin * (t - b)) and t' = m7 * (sin * (s - a) + c * (t - b)), with
// 0.5 added to both when the offset is centred. stShade reads only the uniforms and the reflection
// flags, so a parameter change has no effect on shading until this has run.
RtStatus stUpdate(void *block) {
    RtDouble m[UNIFORMS];
    m[M6] = smLayoutReciprocal(smBlockDouble(block, 1, S_SCALE));
    m[M7] = smLayoutReciprocal(smBlockDouble(block, 1, T_SCALE));
    RtDouble a, b;
    // Chooses the pivot before offsets: mode 1 gives (0, 0), mode 2 the origin parameters, and
    // mode 0 or any other value (0, -1). In mode 0 with t scale 2 and no rotation or offset, t' =
    // (t + 1) / 2.
    switch (smBlockWord(block, 1, DECAL_MODE)) {
    case 1: a = 0, b = 0; break;
    case 2: a = smBlockDouble(block, 1, S_ORIGIN), b = smBlockDouble(block, 1, T_ORIGIN); break;
    default: a = 0, b = -1; break;
    }
    // Centring moves the pivot by 0.5 here and adds 0.5 back after scaling, so the middle of the
    // texture stays put. With s scale 2, mode 1 and no rotation or offset, a = 0.5, m0 = 0.5 and
    // m4 = -0.25 + 0.5 = 0.25, so s = 0.5 maps to 0.5.
    const bool centre = smBlockFlag(block, OFFSET_CENTRE);
    a += smBlockDouble(block, 1, S_OFFSET) + (centre ? 0.5 : 0);
    b += smBlockDouble(block, 1, T_OFFSET) + (centre ? 0.5 : 0);
    // Degrees become radians with the sign turned. A rotation of 90 gives c = 0 and s = -1, so
    // with unit scales and pivot (0, 0) the point (1, 0) goes to (0, -1).
    const RtDouble phi = -smBlockDouble(block, 1, ROTATION) * M_PI / 180;
    const RtDouble c = cos(phi), s = sin(phi);
    m[M0] = c * m[M6];
    m[M2] = -s * m[M6];
    m[M4] = (-a * c + b * s) * m[M6];
    m[M1] = s * m[M7];
    m[M3] = c * m[M7];
    m[M5] = (-a * s - b * c) * m[M7];
    if (centre) m[M4] += 0.5, m[M5] += 0.5;
    const bool sReflect = smBlockFlag(block, S_REFLECT), tReflect = smBlockFlag(block, T_REFLECT);
    // Reflection stays out of m0 to m5. These signs only turn the derivative directions in
    // stShade; the coordinates themselves are reflected there from the flags.
    m[M8] = sReflect ? -1 : 1;
    m[M9] = tReflect ? -1 : 1;
    // The rotation cancels out, leaving m6 * m7. Scales of 2 and 4 give 0.5 * 0.25 = 0.125 and m10
    // = 8. A determinant too small to divide by gives m10 = 1.
    const RtDouble det = m[M3] * m[M0] - m[M1] * m[M2];
    m[M10] = fabs(det) >= 1e-30 ? 1 / det : 1;
    for (RtNat32 i = 0; i < UNIFORMS; ++i) smBlockSetDouble(block, 2, i, RI_TYPE_FLOAT, m[i]);

    // The map as a row-vector matrix: columns (m0, m2, 0, m4) and
    // (m1, m3, 0, m5), each reflected as 1 - value.
    RtMatrix matrix;
    RiMatrixSetIdentity(matrix);
    // Reflection is folded into the matrix, unlike in the uniforms. With m0 = 1 and m2 = m4 = 0, a
    // reflected column gives 1 - s, so 0.25 becomes 0.75.
    matrix[0][0] = sReflect ? -m[M0] : m[M0];
    matrix[1][0] = sReflect ? -m[M2] : m[M2];
    matrix[3][0] = sReflect ? 1 - m[M4] : m[M4];
    matrix[0][1] = tReflect ? -m[M1] : m[M1];
    matrix[1][1] = tReflect ? -m[M3] : m[M3];
    matrix[3][1] = tReflect ? 1 - m[M5] : m[M5];
    // The slot owns its transform, so the previous one has to go before it is overwritten, or each
    // update would leak one.
    if (RtTransform *old = transformOf(block)) RiTransformDestroy(old);
    RtTransform *t = RiTransformDefine(matrix);
    // Stored even when null, so the slot no longer points at the destroyed transform. Storing
    // before the inversion leaves stFree able to release it if the inversion fails.
    setTransform(block, t);
    if (!t) return NO_MEMORY;
    return RiTransformInvert(t);
}

RtStatus stShade(void *, RtShadingGlobals *g, void *block) {
    if (!g || !block) return RI_ERR_BAD_ARG;
    RtDouble m[UNIFORMS];
    for (RtNat32 i = 0; i < UNIFORMS; ++i) m[i] = smBlockDouble(block, 2, i);
    // Copies are needed because g->s is overwritten before g->t is computed from both old values.
    const RtDouble s = g->s, t = g->t;
    g->s = m[M0] * s + m[M2] * t + m[M4];
    g->t = m[M1] * s + m[M3] * t + m[M5];
    if (smBlockFlag(block, S_REFLECT)) g->s = 1 - g->s;
    if (smBlockFlag(block, T_REFLECT)) g->t = 1 - g->t;
    // Without both derivative vectors the mapped coordinates stand alone, and ds and dt stay as
    // they were.
    if (!g->dPds || !g->dPdt) return RI_OK;
    // The derivatives go through the inverse of the 2 by 2 part of the map, and m10 supplies the
    // division by the determinant. Each direction is multiplied by its length ds or dt first. With
    // s scale 2 and no rotation, m3 = 1 and m10 = 2, so G = 2 * ds: the new s covers twice the
    // surface distance.
    const RtDouble G = g->ds * m[M3] * m[M10], H = g->dt * m[M1] * m[M10];
    const RtDouble E = -g->ds * m[M2] * m[M10], F = g->dt * m[M0] * m[M10];
    RtDouble P[3], Q[3];
    // Both results mix both old vectors, so the originals are saved before the loop overwrites
    // them.
    memcpy(P, g->dPds, sizeof P);
    memcpy(Q, g->dPdt, sizeof Q);
    for (int i = 0; i < 3; ++i) {
        g->dPds[i] = G * P[i] - H * Q[i];
        g->dPdt[i] = E * P[i] + F * Q[i];
    }
    // Splits each vector again into a direction, turned if reflected, and a length that stays
    // non-negative.
    g->ds = smLayoutNormalise(g->dPds, m[M8]);
    g->dt = smLayoutNormalise(g->dPdt, m[M9]);
    return RI_OK;
}

} // namespace

// ---- Shared definition helpers (smbuiltin.h) ----------------------------------------------

RtStatus smBuiltinParameter(RtCollection *collection, RtBitfield kind, RtType type, RtEnum flags, const char *name,
                            const RtData *value, RtVersion version, RtNat32 id, const SmConstraint *constraint,
                            const SmConstraint *second) {
    // A null collection is reported as NO_MEMORY, so callers can pass the result of
    // RiCollectionCreate on without checking it.
    if (!collection) return NO_MEMORY;
    RtParameter *p = nullptr;
    RtStatus status = RiParameterCreate(kind, type, flags, name, value, version, id, &p);
    // The single | makes both attachments run even if one fails. Either failure makes add destroy
    // the parameter.
    if (status == RI_OK && p) status = attach(p, 4, type, constraint) | attach(p, 3, type, second);
    return add(collection, p, status);
}

RtStatus smBuiltinAdd(RtCollection *collection, RtStatus (*create)(RtParameter **)) {
    if (!collection) return NO_MEMORY;
    RtParameter *p = nullptr;
    const RtStatus status = create(&p);
    return add(collection, p, status);
}

RtStatus smBuiltinUnnamed(RtCollection *collection, RtNat32 id, RtEnum flags) {
    if (!collection) return NO_MEMORY;
    RtParameter *p = nullptr;
    const RtStatus status = unnamed(id, flags, &p);
    return add(collection, p, status);
}

RtStatus smBuiltinPrivateFloats(RtCollection *collection, RtNat32 first, RtNat32 last) {
    if (!collection) return NO_MEMORY;
    RtStatus status = RI_OK;
    // last is included, and a failure does not stop the loop: the remaining floats are still added
    // and the failures gathered in status.
    for (RtNat32 n = first; n <= last; ++n) {
        RtParameter *p = nullptr;
        const RtStatus made = privateFloat(n, &p);
        status |= add(collection, p, made);
    }
    return status;
}

RtStatus smBuiltinInterfaceClass(RtCollection *collection) {
    // Tests the function's address, not a call: it is null when the library that supplies it is
    // not part of the build, and an equivalent parameter is then made here.
    if (RiInterfaceClassParameterCreate) return smBuiltinAdd(collection, RiInterfaceClassParameterCreate);
    const RtData none = numberValue(RI_TYPE_NAT32, 0);
    return smBuiltinParameter(collection, SM_PARAM_PREDEFINED, RI_TYPE_NAT32, 0, "interface class", &none,
                              SM_INTERFACE_VERSION, INTERFACE_CLASS_ID);
}

// *status is written only when the result is false, and the caller should then return it. Call
// this before making any collections, so that an early return has nothing to release.
bool smBuiltinNeeded(const RtShaderVersionHeader *header, RtStatus *status) {
    // Without the shader database nothing can be defined (and nothing is
    // made that the protocol would have to take over).
    if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) {
        *status = RI_NOT_STARTED;
        return false;
    }
    // The prototypes are registered once for the shader database's life; a
    // later start of the session manager finds them in place.
    if (RiShaderPrototypeExists(header->shaderClass, header->name)) {
        *status = RI_OK;
        return false;
    }
    return true;
}

// Takes over both collections, whatever the outcome: either the new prototype takes them or they
// are destroyed here. Failures from building them arrive in made and are passed on to the commit.
RtStatus smBuiltinDefine(RtShaderVersionHeader *header, RtCollection *parameters, RtCollection *uniforms,
                         RtStatus made, const char *const *globals, size_t globalCount, const SmEntry *entries,
                         size_t entryCount, const RtBitfield *defaultFlags) {
    RtHistory *history = RiHistoryCreate();
    RtStatus status = made;
    if (!history) status |= NO_MEMORY;
    else status |= RiHistoryAddElement(history, reinterpret_cast<RtParameter *>(header));
    // Read before the create call, because a changed current prototype is the sign that a new one
    // was really started. Without a history the create is skipped and the current one stays as it
    // was.
    RtShaderPrototype *before = RiShaderPrototypeGetCurrent();
    const RtStatus started =
        history ? RiShaderPrototypeCreate(header->shaderClass, history, parameters, nullptr, uniforms) : NO_MEMORY;
    RtShaderPrototype *defined = RiShaderPrototypeGetCurrent();
    if (!defined || defined == before) {
        // No prototype took the lists: they go here, and the commit reports
        // the failed definition (a prototype still current from an earlier
        // definition is left alone).
        if (parameters) RiCollectionDestroy(parameters, RiParameterDestroy);
        if (uniforms) RiCollectionDestroy(uniforms, RiParameterDestroy);
        // The element is the caller's header, not an allocated parameter, so no element destructor
        // is given.
        if (history) RiHistoryDestroy(history, nullptr);
        status |= started != RI_OK ? started : NO_MEMORY;
        return defined ? status : RiShaderPrototypeCommit(status);
    }
    status |= started;
    for (size_t i = 0; i < globalCount; ++i) status |= RiShaderUseGlobal(globals[i]);
    // Every slot listed is set, and those without an entry get a null function. "st layout" fills
    // 2 to 6, so 11, 13, 14 and 15 are set to null. An entry whose slot is not listed here would
    // be ignored without an error.
    static const RtNat32 SLOTS[] = {2, 3, 4, 5, 6, 11, 13, 14, 15};
    for (RtNat32 slot : SLOTS) {
        RtData d{};
        d.type = RI_TYPE_FUNC;
        for (size_t i = 0; i < entryCount; ++i)
            if (entries[i].slot == slot) d.u.func = entries[i].function;
        status |= RiShaderSetEntry(slot, &d);
    }
    const RtData flags = pointerValue(RI_TYPE_GENERICPTR, defaultFlags);
    status |= RiShaderPrototypeSetArg(RiShaderPrototypeGetCurrent(), "SMD:default flags", nullptr, &flags);
    // The commit runs even after failed steps, carrying their combined status, so a started
    // definition does not stay open.
    return RiShaderPrototypeCommit(status);
}

RtData smBlockValue(void *block, RtNat32 kind, RtNat32 index) {
    RtData d{};
    // Data is cleared again on failure, so callers get zeros even if the failed call had written
    // part of it.
    if (!block || RiShaderArgBlockGet((RtShaderArgBlock *)block, kind, index, &d) != RI_OK) d = RtData{};
    return d;
}

RtStatus smBlockSetDouble(void *block, RtNat32 kind, RtNat32 index, RtType type, RtDouble value) {
    RtData d{};
    d.type = type;
    d.u.d = value;
    return RiShaderArgBlockSet((RtShaderArgBlock *)block, kind, index, &d);
}

RtDouble smLayoutReciprocal(RtDouble scale) {
    // Limits the result to 10000 in size near zero: 0.00005 gives 10000, while 0 and small
    // negative scales give -10000.
    if (fabs(scale) < 0.0001) return scale > 0 ? 10000 : -10000;
    return 1 / scale;
}

// Changes v in place and returns its old length. A vector shorter than 0.00001 is left alone, sign
// included, to avoid dividing by almost nothing.
RtDouble smLayoutNormalise(RtDouble *v, RtDouble sign) {
    const RtDouble length = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length >= 0.00001)
        for (int i = 0; i < 3; ++i) v[i] = v[i] / length * sign;
    return length;
}

extern "C" {

// These creators have the signature smBuiltinAdd expects, so they can be handed to it directly.
RtStatus RiParameterCreateUnnamed1(RtParameter **out) { return unnamed(1, 0x16AD0C0u, out); }
RtStatus RiParameterCreateUnnamed2(RtParameter **out) { return unnamed(2, 0, out); }
RtStatus RiParameterCreateUnnamed9(RtParameter **out) { return unnamed(9, 0, out); }
RtStatus RiParameterCreateUnnamed10(RtParameter **out) { return unnamed(10, 0, out); }

RtStatus RiStLayoutShaderDefine(void) {
    RtStatus status = RI_OK;
    if (!smBuiltinNeeded(&ST_HEADER, &status)) return status;
    static const RtDouble ANGLES[2] = {-180, 180}, ANY[2] = {-1e20, 1e20};
    static const RtBoolean BOUNDED[2] = {1, 1}, OPEN[2] = {0, 0};
    static const RtNat32 DECAL_MODES[3] = {0, 1, 2};
    // The angle has both ends flagged as bounded, whereas the range for scales, offsets and
    // origins leaves both ends open. The enumeration lists the modes stUpdate switches on, 0 being
    // its default case.
    const SmConstraint angle{RI_CONSTRAINT_RANGE, 1, nullptr, ANGLES, BOUNDED};
    const SmConstraint any{RI_CONSTRAINT_RANGE, 1, nullptr, ANY, OPEN};
    const SmConstraint modes{RI_CONSTRAINT_ENUMERATION, 3, DECAL_MODES, nullptr, nullptr};
    RtData zero{}, one{};
    zero.type = one.type = RI_TYPE_FLOAT;
    one.u.d = 1;
    const RtData no = numberValue(RI_TYPE_BOOLEAN, 0), mode = numberValue(RI_TYPE_ENUM, 0);
    const RtData none = pointerValue(RI_TYPE_GENERICPTR, nullptr);
    const RtType F = RI_TYPE_FLOAT, B = RI_TYPE_BOOLEAN;
    const RtBitfield K = SM_PARAM_ORDINARY;
    const RtVersion V = ST_VERSION;
    RtCollection *p = RiCollectionCreate("st layout_params");
    status |= smBuiltinParameter(p, K, F, 0, "rotation", &zero, V, 22, &angle);
    status |= smBuiltinParameter(p, K, F, 0x16AB230u, "s scale", &one, V, 23, &any);
    status |= smBuiltinParameter(p, K, F, 0x30u, "t scale", &one, V, 24, &any);
    status |= smBuiltinParameter(p, K, F, 0, "s offset", &zero, V, 25, &any);
    status |= smBuiltinParameter(p, K, F, 0, "t offset", &zero, V, 26, &any);
    status |= smBuiltinParameter(p, K, F, 0, "s origin", &zero, V, 27, &any);
    status |= smBuiltinParameter(p, K, F, 0x30u, "t origin", &zero, V, 28, &any);
    status |= smBuiltinParameter(p, K, B, 0, "s reflect", &no, V, 29);
    status |= smBuiltinParameter(p, K, B, 0, "t reflect", &no, V, 30);
    status |= smBuiltinParameter(p, K, B, 0, "offset centre", &no, V, 31);
    status |= smBuiltinParameter(p, K, RI_TYPE_ENUM, 0, "decal mode", &mode, V, 32, &modes);
    status |= smBuiltinParameter(p, SM_PARAM_PREDEFINED, RI_TYPE_GENERICPTR, 0, "texture transformation 2d", &none,
                                 V, TRANSFORMATION_ID);
    RtCollection *u = RiCollectionCreate("st layout_uniforms");
    // The eleven uniforms must be added in the order 0 to 10, because stUpdate and stShade reach
    // them by position as M0 to M10.
    status |= smBuiltinUnnamed(u, 0, 0x40u);
    status |= smBuiltinAdd(u, RiParameterCreateUnnamed1);
    status |= smBuiltinAdd(u, RiParameterCreateUnnamed2);
    status |= smBuiltinPrivateFloats(u, 3, 8);
    status |= smBuiltinAdd(u, RiParameterCreateUnnamed9);
    status |= smBuiltinAdd(u, RiParameterCreateUnnamed10);
    // The globals stShade reads and writes; one it starts to use should be added here and counted
    // in the call below.
    static const char *const GLOBALS[] = {"s", "t", "dPds", "dPdt", "ds", "dt"};
    const SmEntry entries[] = {
        {2, RiShadeEntryOf(stShade)}, {3, RiShadeEntryOf(stShade)}, {4, (RtFunc)stUpdate},
        {5, (RtFunc)stInitialise}, {6, (RtFunc)stFree},
    };
    // Static because only the array's address goes into the prototype's argument.
    static const RtBitfield FLAGS[8] = {1, 0, 3, 0x440023u, 0, 0, 0, 0};
    // The literal counts 6 and 5 must follow the lengths of GLOBALS and entries. p and u are given
    // up here and must not be used afterwards.
    return smBuiltinDefine(&ST_HEADER, p, u, status, GLOBALS, 6, entries, 5, FLAGS);
}

} // extern "C"
