// sl_texspace_planar.cpp - the planar and parametric texture spaces (class
// 0x50005): "z plane", "y plane" and "x plane" project the shading position
// onto a coordinate plane, "uv" takes the surface parameters, and
// "transformation" and "layout" map the coordinates already present through
// a 2-D transform held in a texture space of their own.
#include "quarn/rishslte.h"
#include "quarn/ritexspace2d.h"
#include "quarn/rixform.h"
#include "rishslte/sltexspace.h"

namespace {

using namespace sl;

#define F(f) ((RtFunc)(f))

const RtBitfield PLANE_FLAGS[8] = {3, 0, 4, 0x440023, 0, 0, 0, 0};
const RtBitfield UV_FLAGS[8] = {3, 0, 4, 0x440023, 0, 1, 0, 0};
// Word 5 separates the tables: 0 for the planes, 1 for "uv". It is 0 here as well, but
// markTransform2D overwrites it in the block at each update.
const RtBitfield TRANSFORM_FLAGS[8] = {1, 0, 3, 0x440023, 0, 0, 0, 0};

// The lengths of these three lists are repeated as the literals 7, 12 and 6 where globalCount is
// set, so a name added here needs the count changed there.
const char *const PLANE_GLOBALS[] = {"P", "s", "t", "dPds", "dPdt", "ds", "dt"};
const char *const UV_GLOBALS[] = {"s", "t", "dPds", "dPdt", "u", "v", "dPdu", "dPdv", "du", "dv", "ds", "dt"};
const char *const TRANSFORM_GLOBALS[] = {"s", "t", "dPds", "dPdt", "ds", "dt"};

// Flag word 5 of "transformation" and "layout": the shader carries a 2-D
// texture transformation the renderers read by name.
constexpr RtBitfield TRANSFORM_2D_WORD = 5;

// The plane projections: s and t from two components of P, with their
// signs, and the matching unit directions.
struct Plane {
    int sAxis, tAxis;
    double sSign, tSign;
};
// With P = (2, 3, 4) and scale 2, so k = 0.5, the z plane gives s = 1, t = -1.5, the y plane s =
// -1, t = -2, and the x plane s = 1.5, t = -2.
constexpr Plane Z_PLANE = {0, 1, 1, -1};
constexpr Plane Y_PLANE = {0, 2, -1, -1};
constexpr Plane X_PLANE = {1, 2, 1, -1};

void project(const Plane &plane, RtShadingGlobals *g, RtShaderArgBlock *b) {
    // Without a position the coordinates stay as they were, and the shade entries still return 0.
    if (!g || !g->P) return;
    // Uniform 0 holds the reciprocal of the scale and uniform 1 the scale itself, both from
    // RiTextureSpaceScaleUpdate. The position is thus divided by the scale without a division per
    // sample.
    const double k = realUniform(b, 0);
    g->s = plane.sSign * (g->P[plane.sAxis] * k);
    g->t = plane.tSign * (g->P[plane.tAxis] * k);
    double dPds[3] = {0, 0, 0}, dPdt[3] = {0, 0, 0};
    dPds[plane.sAxis] = plane.sSign;
    dPdt[plane.tAxis] = plane.tSign;
    setVector(g->dPds, dPds);
    setVector(g->dPdt, dPdt);
    // At scale 2 the position must move 2 units for s or t to change by 1, so both sizes are the
    // scale itself, while the directions above keep unit length.
    g->ds = g->dt = realUniform(b, 1);
}

RtStatus zPlaneShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) { project(Z_PLANE, g, b); return 0; }
RtStatus yPlaneShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) { project(Y_PLANE, g, b); return 0; }
RtStatus xPlaneShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) { project(X_PLANE, g, b); return 0; }

// A scale and its reciprocal; a zero scale counts as 1.
void scalePair(double scale, RtData *reciprocal, RtData *value) {
    // The scale arguments built by scaleArg admit 0, so the division needs this guard. Only an
    // exact zero is replaced. The reciprocal comes first in the parameter list: a scale of 4
    // stores 0.25 there and 4 in the other.
    if (scale == 0.0) {
        setReal(reciprocal, 1);
        setReal(value, 1);
    } else {
        setReal(value, scale);
        setReal(reciprocal, 1 / scale);
    }
}

void uvUpdate(RtShaderArgBlock *b) {
    // Uniforms 0 and 1 take the reciprocals for u and v, 2 and 3 the scales; uvShade relies on
    // this layout.
    scalePair(realAt(b, 0), uniformValue(b, 0), uniformValue(b, 2));
    scalePair(realAt(b, 1), uniformValue(b, 1), uniformValue(b, 3));
}

RtStatus uvShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g) return 0;
    g->s = g->u * realUniform(b, 0);
    // t runs against v: v = 0.25 with a v scale of 2 gives 0.75 * 0.5 = 0.375. The derivative
    // below is negated for the same reason and must change together with this line.
    g->t = (1 - g->v) * realUniform(b, 1);
    if (g->dPdu) setVector(g->dPds, g->dPdu);
    if (g->dPdv) {
        const double negated[3] = {-g->dPdv[0], -g->dPdv[1], -g->dPdv[2]};
        setVector(g->dPdt, negated);
    }
    g->ds = realUniform(b, 2) * g->du;
    g->dt = realUniform(b, 3) * g->dv;
    return 0;
}

// Positions in the argument blocks of "transformation" and "layout".
constexpr RtNat32 TRANSFORMATION_ARG = 0, TRANSFORMATION_2D_OF_TRANSFORMATION = 1;
// These must follow the order of the argument table in RiShaderDefineTextureSpaceLayout; nothing
// checks the two against each other.
constexpr RtNat32 LAYOUT_ROTATION = 0, LAYOUT_S_SCALE = 1, LAYOUT_T_SCALE = 2, LAYOUT_S_OFFSET = 3,
                  LAYOUT_T_OFFSET = 4, TRANSFORMATION_2D_OF_LAYOUT = 5;
constexpr RtNat32 U_SPACE = 0;

void destroySpace(RtShaderArgBlock *b) {
    RtData *u = uniformValue(b, U_SPACE);
    if (auto *space = static_cast<RtTextureSpace2D *>(pointerAt(u))) RiTextureSpace2DDestroy(space);
    // Clearing the pointer makes a repeated call harmless, as when an update destroys the space
    // and the free entry runs after a failed creation.
    setPointer(u, nullptr);
}

// Only for the "texture transformation 2d" argument, which the shader owns. The user's
// "transformation" argument must not be passed here, as the shader merely reads it.
void destroyTransform(RtShaderArgBlock *b, RtNat32 position) {
    RtData *d = parameter(b, position);
    if (auto *t = static_cast<RtTransform *>(pointerAt(d))) RiTransformDestroy(t);
    setPointer(d, nullptr);
}

// A new transform-kind texture space with its own copy of the transform
// (null: the identity), reset; it goes into U0 in place of the old one.
void installSpace(RtShaderArgBlock *b, RtTransform *transform) {
    // The old space goes first, so repeated updates do not pile up spaces. If creation then fails,
    // U0 is left null rather than pointing at the destroyed one.
    destroySpace(b);
    RtTextureSpace2D *space = RiTextureSpace2DCreate();
    setPointer(uniformValue(b, U_SPACE), space);
    if (!space) return;
    RtData kind{};
    kind.type = RI_TYPE_ENUM;
    kind.u.n32 = 5;
    RiTextureSpace2DSetArg(space, 1, &kind);
    const RtData t = pointer(transform);
    RiTextureSpace2DSetArg(space, 12, &t);
    // Reset comes last, once both the kind and the transform have been set on the new space.
    RiTextureSpace2DReset(space);
}

void markTransform2D(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 5)) *w = TRANSFORM_2D_WORD;
}

void transformationInitialise(RtShaderArgBlock *b) {
    // Must run before the first update. The destroy helpers take any non-null pointer for an owned
    // object, so leftover contents in either slot would be freed.
    setPointer(uniformValue(b, U_SPACE), nullptr);
    setPointer(parameter(b, TRANSFORMATION_2D_OF_TRANSFORMATION), nullptr);
}

void transformationUpdate(RtShaderArgBlock *b) {
    markTransform2D(b);
    auto *transform = static_cast<RtTransform *>(pointerAt(parameter(b, TRANSFORMATION_ARG)));
    installSpace(b, transform);
    destroyTransform(b, TRANSFORMATION_2D_OF_TRANSFORMATION);
    // The argument gets a copy separate from both the user's transform and the one in the space,
    // so each can be destroyed on its own. With no user transform the space uses the identity and
    // this argument is null.
    setPointer(parameter(b, TRANSFORMATION_2D_OF_TRANSFORMATION), transform ? RiTransformCopy(transform) : nullptr);
}

void transformationFree(RtShaderArgBlock *b) {
    destroySpace(b);
    destroyTransform(b, TRANSFORMATION_2D_OF_TRANSFORMATION);
}

void layoutInitialise(RtShaderArgBlock *b) {
    setPointer(uniformValue(b, U_SPACE), nullptr);
    setPointer(parameter(b, TRANSFORMATION_2D_OF_LAYOUT), nullptr);
}

// Scale, then rotate about z, then translate; the argument keeps the
// transform, the texture space a copy of it.
void layoutUpdate(RtShaderArgBlock *b) {
    markTransform2D(b);
    RtTransform *t = RiTransformCreate();
    if (t) {
        // The order decides the result: with no rotation, s = 0.5, s scale 2 and s offset 0.1 give
        // 1.1, whereas translating first would give 1.2. If creation failed, the block is skipped
        // and the space falls back to the identity.
        RiTransformScale(t, realAt(b, LAYOUT_S_SCALE), realAt(b, LAYOUT_T_SCALE), 1.0);
        const RtPoint origin = {0, 0, 0};
        const RtVector axis = {0, 0, 1};
        RiTransformRotateAxis(t, origin, axis, realAt(b, LAYOUT_ROTATION));
        const RtVector offset = {(RtFloat)realAt(b, LAYOUT_S_OFFSET), (RtFloat)realAt(b, LAYOUT_T_OFFSET), 0};
        RiTransformTranslate(t, offset);
    }
    installSpace(b, t);
    // The previous transform must go before the new pointer is stored, or this call would destroy
    // the new one. From then on the argument owns t, and layoutFree or the next update releases
    // it.
    destroyTransform(b, TRANSFORMATION_2D_OF_LAYOUT);
    setPointer(parameter(b, TRANSFORMATION_2D_OF_LAYOUT), t);
}

void layoutFree(RtShaderArgBlock *b) {
    destroySpace(b);
    destroyTransform(b, TRANSFORMATION_2D_OF_LAYOUT);
}

Arg scaleArg(const char *name, RtNat32 id) { return own(KIND_USER, RI_TYPE_FLOAT, name, real(1), id, atLeast(0)); }

Arg privateUniform(RtType type, RtNat32 id) { return uniform(KIND_PRIVATE_UNIFORM, type, "Unnamed", id); }

RtStatus definePlane(RtShaderVersionHeader *identity, const char *name, ShadeSlot shade) {
    // The three planes share these static tables and differ only in identity, name and shade
    // function.
    static const Arg args[] = {scaleArg("scale", 22)};
    static const Arg uniforms[] = {privateUniform(RI_TYPE_FLOAT, 0), privateUniform(RI_TYPE_FLOAT, 1)};
    Shader s{};
    s.identity = identity;
    s.shaderClass = RI_SHADER_CLASS_TEXTURE_SPACE;
    s.name = name;
    s.args = args;
    s.argCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 2;
    s.globals = PLANE_GLOBALS;
    s.globalCount = 7;
    s.defaultFlags = PLANE_FLAGS;
    // The update writes both private uniforms. The planes own no objects, so the initialise and
    // free slots stay null.
    s.entries = Entries{shade, shade, nullptr, nullptr, F(RiTextureSpaceScaleUpdate), nullptr, nullptr, nullptr, nullptr};
    s.shadeSlots = true;
    return define(s);
}

// Defines "transformation" or "layout": the 2D transformation shade entry,
// one private pointer uniform, and the given arguments and entries.
template <size_t ArgCount>
RtStatus defineTransform(RtShaderVersionHeader *identity, const char *name, const Arg (&args)[ArgCount],
                         RtFunc update, RtFunc initialise, RtFunc free) {
    static const Arg uniforms[] = {privateUniform(RI_TYPE_GENERICPTR, 0)};
    Shader s{};
    s.identity = identity;
    s.shaderClass = RI_SHADER_CLASS_TEXTURE_SPACE;
    s.name = name;
    s.args = args;
    s.argCount = ArgCount;
    s.uniforms = uniforms;
    s.uniformCount = 1;
    s.globals = TRANSFORM_GLOBALS;
    s.globalCount = 6;
    s.defaultFlags = TRANSFORM_FLAGS;
    // Both shaders shade through the space in U0, so they differ only in how their update builds
    // it. Initialise and free are required here because the block owns a space and a transform.
    s.entries = Entries{RiTextureSpaceTransform2DShade, RiTextureSpaceTransform2DShade,
                        nullptr,
                        nullptr,
                        update,
                        nullptr,
                        nullptr,
                        initialise,
                        free};
    s.shadeSlots = true;
    return define(s);
}

} // namespace

namespace sl {

void setReal(RtData *d, double v) {
    if (!d) return;
    d->type = RI_TYPE_FLOAT;
    d->u.d = v;
}

void setPointer(RtData *d, void *p) {
    if (!d) return;
    d->type = RI_TYPE_GENERICPTR;
    d->u.ptr = p;
}

void setVector(RtDouble *to, const double v[3]) {
    if (!to) return;
    for (int i = 0; i < 3; ++i) to[i] = v[i];
}

// The type tag is not checked, so the caller must know what the slot holds before casting the
// result.
void *pointerAt(const RtData *d) { return d ? d->u.ptr : nullptr; }

double realUniform(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = uniformValue(b, position);
    return d ? d->u.d : 0.0;
}

} // namespace sl

extern "C" {

void RiTextureSpaceScaleUpdate(RtShaderArgBlock *b) { scalePair(realAt(b, 0), uniformValue(b, 0), uniformValue(b, 1)); }

RtStatus RiTextureSpaceTransform2DShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    // A null globals pointer is reported as an error here, while the plane and "uv" entries return
    // 0 for it.
    if (!g) return RI_ERR_BAD_ARG;
    RtInt32 result = 0;
    // The coordinates and sizes are passed by address and change in place, so an earlier source
    // must have set them. The result value is dropped; only the status reaches the caller.
    return RiTextureSpace2DTransform(static_cast<RtTextureSpace2D *>(pointerAt(uniformValue(b, U_SPACE))), &g->s,
                                     &g->t, &result, &g->ds, &g->dt, g->dPds, g->dPdt);
}

RtStatus RiShaderDefineTextureSpaceZPlane(void) {
    static RtShaderVersionHeader identity;
    return definePlane(&identity, "z plane", zPlaneShade);
}

RtStatus RiShaderDefineTextureSpaceYPlane(void) {
    static RtShaderVersionHeader identity;
    return definePlane(&identity, "y plane", yPlaneShade);
}

RtStatus RiShaderDefineTextureSpaceXPlane(void) {
    static RtShaderVersionHeader identity;
    return definePlane(&identity, "x plane", xPlaneShade);
}

RtStatus RiShaderDefineTextureSpaceUV(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {scaleArg("u scale", 22), scaleArg("v scale", 23)};
    static const Arg uniforms[] = {privateUniform(RI_TYPE_FLOAT, 0), privateUniform(RI_TYPE_FLOAT, 1),
                                   privateUniform(RI_TYPE_FLOAT, 2), privateUniform(RI_TYPE_FLOAT, 3)};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_TEXTURE_SPACE;
    s.name = "uv";
    s.args = args;
    s.argCount = 2;
    s.uniforms = uniforms;
    s.uniformCount = 4;
    s.globals = UV_GLOBALS;
    s.globalCount = 12;
    s.defaultFlags = UV_FLAGS;
    s.entries = Entries{uvShade, uvShade, nullptr, nullptr, F(uvUpdate), nullptr, nullptr, nullptr, nullptr};
    s.shadeSlots = true;
    return define(s);
}

RtStatus RiShaderDefineTextureSpaceTransformation(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_GENERICPTR, "transformation", RtData{}, 22),
        own(KIND_INTERNAL, RI_TYPE_GENERICPTR, "texture transformation 2d", pointer(nullptr), 18),
    };
    return defineTransform(&identity, "transformation", args, F(transformationUpdate), F(transformationInitialise),
                           F(transformationFree));
}

RtStatus RiShaderDefineTextureSpaceLayout(void) {
    static RtShaderVersionHeader identity;
    // The scales are unbounded, unlike those of scaleArg, so negative values are within range. The
    // internal transform sits at 5 here and at 1 in "transformation", but has the same name and id
    // 18 in both.
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_FLOAT, "rotation", real(0), 22, between(-180, 180)),
        own(KIND_USER, RI_TYPE_FLOAT, "s scale", real(1), 23, unbounded()),
        own(KIND_USER, RI_TYPE_FLOAT, "t scale", real(1), 24, unbounded()),
        own(KIND_USER, RI_TYPE_FLOAT, "s offset", real(0), 25, unbounded()),
        own(KIND_USER, RI_TYPE_FLOAT, "t offset", real(0), 26, unbounded()),
        own(KIND_INTERNAL, RI_TYPE_GENERICPTR, "texture transformation 2d", pointer(nullptr), 18),
    };
    return defineTransform(&identity, "layout", args, F(layoutUpdate), F(layoutInitialise), F(layoutFree));
}

} // extern "C"
