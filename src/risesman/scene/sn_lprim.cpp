// Light primitives: procedural primitives of one class owned by the session
// manager whose data names a light entity. Expanded, a light primitive yields
// the light's geometry (user geometry, an area light's primitive, or a bulb,
// shaft or cone generated from the light's kind), placed at the light and
// coloured with the light's colour.

#include <math.h>
#include <string.h>

#include "quarn/rimatrix.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smlight.h"
#include "risesman/tree/smvars.h"
#include "risesman/views/smsvholder.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
// Set on a light primitive when it is created and cleared only by RiLightPrimitiveDestroy.
// cbExpand masks it out, so the instances it makes do not inherit it.
constexpr RtPrimFlag DESTROY_REFUSED = 0x1000u;
// Two flag bits, 14 and 15, that RiLightPrimitiveRefresh sets and clears together.
constexpr RtPrimFlag NO_SHADOWS = 0xC000u;
constexpr RtPrimFlag HAS_TRANSFORM = 0x200u;
// The low four flag bits describe the primitive itself, so cbExpand keeps the instance's own and
// never copies them across.
constexpr RtPrimFlag TYPE_BITS = 0xFu;
constexpr RtPropertyId PROP_BOUNDS = 267;
constexpr RtPropertyId PROP_PROCCLASS = 295;
constexpr RtPropertyId PROP_PROCDATA = 296;
constexpr RtNat32 RADIOSITY_MODULE = 6;
constexpr RtControlId RADIOSITY_TAG_CALLBACK = 0x60009u;
constexpr RtNat32 VIEW_VAR_BOUNDS = 0xB0800Cu;

constexpr RtNat32 GEOMETRY_MODULE = 2;
constexpr RtNat32 SHADING_MODULE = 5;

// Null when there is no session manager state. A non-null result can still be unusable: the pool
// pointer is what marks this part as initialised, so callers test both.
RtSmLightPrimState *area() { return smState ? &smState->lights.primitives : nullptr; }

RtStatus cbFree(RtPrim *, void *data);
void *cbCopy(RtPrim *, void *data);
RtGeomReference *cbExpand(RtPrim *primitive, void *data, RtContents *, RtNat32);
RtStatus cbBound(RtPrim *primitive, void *data);
RtStatus cbPrint(RtPrim *, void *data);

// The procedural class, made once the geometry module runs (it may start
// after the session manager).
RtProceduralClass *procClass() {
    RtSmLightPrimState *a = area();
    if (!a || !a->pool) return nullptr;
    // An existing class is returned without asking about the module. With no class and no geometry
    // module the answer is null, and a later call tries again.
    if (a->procClass || RiModuleIsInitialised(GEOMETRY_MODULE, 0) != RI_OK) return a->procClass;
    a->procClass = RiProceduralClassCreate();
    if (!a->procClass) return nullptr;
    // The casts to RtFunc hide the signatures from the compiler, so a change to one of these
    // callbacks must be matched by hand to what the kernel calls.
    RiProceduralClassSetCallBack(a->procClass, RI_PROC_RELEASE, (RtFunc)cbFree);
    RiProceduralClassSetCallBack(a->procClass, RI_PROC_COPY, (RtFunc)cbCopy);
    RiProceduralClassSetCallBack(a->procClass, RI_PROC_EXPAND, (RtFunc)cbExpand);
    RiProceduralClassSetCallBack(a->procClass, RI_PROC_BOUNDS, (RtFunc)cbBound);
    RiProceduralClassSetCallBack(a->procClass, RI_PROC_PRINT, (RtFunc)cbPrint);
    return a->procClass;
}

// The light-geometry material, made once the shading module runs.
RtMaterial *geometryMaterial() {
    // One material shared by all light primitives. generate() copies it before setting a colour,
    // since colouring it directly would tint every light's geometry. A failed creation leaves the
    // field null, so the next call retries.
    RtSmLightPrimState *a = area();
    if (!a || !a->pool) return nullptr;
    if (a->material || RiModuleIsInitialised(SHADING_MODULE, 0) != RI_OK) return a->material;
    a->material = RiMaterialCreate();
    if (a->material) {
        RiMaterialSetShaderByPrototype(a->material, RI_SHADER_CLASS_COLOUR, "plain");
        RiMaterialSetShaderByPrototype(a->material, RI_SHADER_CLASS_REFLECTANCE, "constant");
        RiMaterialSetShaderByPrototype(a->material, RI_SHADER_CLASS_TRANSPARENCY, "none");
        RiMaterialSetShaderByPrototype(a->material, RI_SHADER_CLASS_DISPLACEMENT, "none");
    }
    return a->material;
}

// Kinds whose geometry is borrowed from the light's shader, so the record never owns it.
bool areaKind(RtNat32 kind) { return kind == 573 || kind == 920 || kind == 925 || kind == 928; }
// Kinds whose geometry is built here: 93 and 122 get a bulb and a second shape, 107 a bulb alone.
// 415 belongs to the group but generate() builds nothing for it.
bool generatedKind(RtNat32 kind) { return kind == 93 || kind == 107 || kind == 122 || kind == 415; }

void destroyGeometry(RtPrim *geometry) {
    if (!geometry) return;
    RiPrimitiveTreeDestroy(geometry);
}

// Forgets cached geometry so that it is fetched or built anew. Owned geometry is destroyed;
// geometry borrowed from an area light is only unlinked, because the shader still refers to it.
// The owned bit is cleared last since both tests above read it.
void dropOwned(LightPrimitive *r) {
    if (r->flags & RI_LIGHT_PRIM_OWNED) destroyGeometry(r->geometry);
    if (r->flags & RI_LIGHT_PRIM_OWNED || !(r->flags & RI_LIGHT_PRIM_FIXED)) r->geometry = nullptr;
    r->flags &= ~RI_LIGHT_PRIM_OWNED;
}

// The light's shader: the kernel light built for the render while a view is
// rendered, else the description's shader.
RtShader *lightShader(const LightPrimitive *r) {
    // During a render the light may not have its kernel light yet, in which case the description's
    // shader is used as well.
    if (!r || !r->light) return nullptr;
    const RtLightRenderView *view = smState ? smState->lights.lights.render : nullptr;
    if (view && r->light->light) return r->light->light;
    return r->light->description ? r->light->description->shader : nullptr;
}

// The named argument must hold three doubles. On failure out is left untouched, so callers keep
// their defaults.
bool argPoint(RtShader *shader, const char *name, RtDouble out[3]) {
    RtData d{};
    if (!shader || !name || RiShaderGetArg(shader, name, &d) != RI_OK) return false;
    memcpy(out, d.u.dv, 3 * sizeof(RtDouble));
    return true;
}

// The size of generated geometry: the default size times the diagonal of
// the rendered view's bounds, or the default size itself.
RtDouble geometrySize() {
    // Needs a running session manager, as area() and smState are used unchecked. With the default
    // 0.025 and bounds of 3 by 4 by 0 the diagonal is 5 and the size 0.125.
    const RtDouble base = area()->defaultSize;
    const RtLightRenderView *view = smState->lights.lights.render;
    if (!view || !view->sessionView) return base;
    RtData d{};
    if (RiEntityGetVariableBody(view->sessionView, VIEW_VAR_BOUNDS, &d) != RI_OK || d.type != RI_TYPE_BOUNDS)
        return base;
    RtDouble sum = 0;
    // The bounds are stored as minimum and maximum pairs per axis: x at 0 and 1, y at 2 and 3, z
    // at 4 and 5.
    for (int i = 0; i < 3; ++i) {
        const RtDouble e = d.u.dv[2 * i + 1] - d.u.dv[2 * i];
        sum += e * e;
    }
    return base * RiSqrtFast(sum);
}

// Two shapes (or one) gathered under an instance placed by the transform.
RtPrim *placed(RtPrim *a, RtPrim *b, RtTransform *transform) {
    // On a null result the shapes still belong to the caller, which must destroy them. The list is
    // destroyed with 0, which leaves the shapes it refers to alive.
    RtGeomReference *list = RiPrimitiveReferenceCreate(a);
    if (b) list = RiPrimitiveReferenceAppend(list, b);
    // The instance keeps its own copy of the list.
    RtPrim *instance = list ? RiPrimitiveCreateInstance(list) : nullptr;
    if (list) RiPrimitiveReferenceDestroy(list, 0);
    if (!instance) return nullptr;
    RiPrimitiveSetTransform(instance, transform);
    return instance;
}

// Generated geometry of the generated kinds; *geometry stays null for 415.
RtStatus generate(LightPrimitive *r, RtNat32 kind, RtPrim **geometry) {
    *geometry = nullptr;
    // Success with a null geometry, so callers must look at the pointer and not at the status
    // alone.
    if (kind == 415) return RI_OK;
    if (!generatedKind(kind)) return BAD;
    RtShader *shader = lightShader(r);
    RtNat32 positionArg = 0, aimArg = 0;
    RiLightPositionArgIndices(kind, &positionArg, &aimArg);
    RtDouble position[3] = {0, 0, 0}, aim[3] = {0, 0, 0}, direction[3] = {0, 0, 1};
    if (!argPoint(shader, RiLightArgName(positionArg), position)) return BAD;
    // Index 0 means the kind has no aim argument, and the direction stays at +z. Otherwise a
    // position of (0, 0, 5) aimed at the origin gives length 5 and direction (0, 0, -1).
    if (aimArg) {
        if (!argPoint(shader, RiLightArgName(aimArg), aim)) return BAD;
        RtDouble length = 0;
        for (int i = 0; i < 3; ++i) {
            direction[i] = aim[i] - position[i];
            length += direction[i] * direction[i];
        }
        length = sqrt(length);
        // Position and aim coincide, so there is no direction to derive and the division below
        // would be by zero.
        if (length < 1e-10) return BAD;
        for (RtDouble &c : direction) c /= length;
    }
    const RtDouble s = geometrySize();
    RtTransform *transform = RiTransformCreate();
    if (!transform) return RI_ERR_NO_MEMORY;
    RtPrim *bulb = RiSimpleShapeCreate(3, 0, s, 0, 0, 0, nullptr);
    RtPrim *extra = nullptr;
    if (kind == 93) {
        // The second shape is sized from the bulb: with s = 0.025 it gets 0.0125 and 0.1.
        extra = RiSimpleShapeCreate(2, 0x10, s / 2, 4 * s, 0, 0, nullptr);
    } else if (kind == 122) {
        RtData cone{};
        RtDouble degrees = 0;
        // If the argument can't be read the angle stays 0, which gives a half angle of 0 and a
        // length of 4 * s.
        if (RiShaderGetArg(shader, "cone angle", &cone) == RI_OK) degrees = cone.u.d;
        RtDouble half = 0, length = 0;
        RiLightPrimitiveCone(degrees, s, &half, &length);
        extra = RiSimpleShapeCreate(6, 0x10, half, length, 0, 0, nullptr);
    }
    // Kind 107 has no second shape to aim, so it is only moved into position.
    if (kind != 107) {
        RtDouble axis[3], angle = 0;
        RiLightPrimitiveRotation(direction, axis, &angle);
        if (angle != 0) {
            const RtPoint origin = {0, 0, 0};
            RiTransformRotateAxis(transform, origin, axis, angle);
        }
    }
    // Translation comes after the rotation about the origin, so the shapes turn in place. The
    // other order would swing the light's position around the origin.
    RiTransformTranslate(transform, position);
    RtPrim *result = bulb ? placed(bulb, extra, transform) : nullptr;
    RiTransformDestroy(transform);
    // No instance took the shapes over, so they are destroyed here one by one.
    if (!result) {
        if (bulb) RiPrimitiveDestroy(bulb);
        if (extra) RiPrimitiveDestroy(extra);
        return RI_ERR_NO_MEMORY;
    }
    // The light's colour through a copy of the light-geometry material.
    RtInt32 hasColour = 0;
    // Colour is optional: without the argument or the shared material the geometry is still
    // returned as a success, just without a material of its own.
    if (RiShaderHasArg(shader, "colour", &hasColour) == RI_OK && hasColour && geometryMaterial()) {
        RtData colour{};
        RtMaterial *m = RiMaterialCopy(geometryMaterial());
        if (m && RiShaderGetArg(shader, "colour", &colour) == RI_OK) RiMaterialSetColour(m, colour.u.dv);
        if (m) {
            RiPrimitiveSetMaterial(result, m);
            RiMaterialDestroy(m);
        }
    }
    *geometry = result;
    return RI_OK;
}

// The record's geometry, generated or taken from the light's shader when
// missing.
RtPrim *obtainGeometry(LightPrimitive *r) {
    // Cached geometry is reused until dropOwned() clears it. A fixed record is answered as it
    // stands, even when null, because RiLightPrimitiveSetGeometry(primitive, nullptr) means that
    // nothing should be generated.
    if (r->geometry || (r->flags & RI_LIGHT_PRIM_FIXED)) return r->geometry;
    const RtNat32 kind = RiLightEntityKind(r->light);
    RtShader *shader = lightShader(r);
    if (areaKind(kind)) {
        RtData d{};
        // These two kinds hold their primitive one level down, in a nested area shader.
        if (kind == 925 || kind == 928) {
            if (RiShaderGetArg(shader, "area shader", &d) != RI_OK || !d.u.ptr) return nullptr;
            shader = (RtShader *)d.u.ptr;
        }
        if (RiShaderGetArg(shader, "primitive", &d) != RI_OK) return nullptr;
        r->geometry = (RtPrim *)d.u.ptr;
        // The primitive belongs to the shader, so the record must not destroy it.
        r->flags &= ~RI_LIGHT_PRIM_OWNED;
        return r->geometry;
    }
    if (generatedKind(kind)) {
        RtPrim *g = nullptr;
        // The status is not needed: on failure g stays null, nothing is cached and the next
        // request tries again.
        generate(r, kind, &g);
        r->geometry = g;
        if (g) r->flags |= RI_LIGHT_PRIM_OWNED;
        else r->flags &= ~RI_LIGHT_PRIM_OWNED;
    }
    return r->geometry;
}

// ---- Procedural class callbacks ------------------------------------------------

RtStatus cbFree(RtPrim *, void *data) {
    // Copies of a primitive share one record, and only the last release destroys the geometry and
    // returns the record to the pool. Created 1, copied 2, then freed twice gives 1 and 0.
    auto *r = (LightPrimitive *)data;
    if (!r) return RI_OK;
    if (r->useCount > 0) --r->useCount;
    if (r->useCount) return RI_OK;
    if (r->flags & RI_LIGHT_PRIM_OWNED) destroyGeometry(r->geometry);
    r->geometry = nullptr;
    if (area() && area()->pool) RiFreeListDeallocate(area()->pool, r);
    return RI_OK;
}

// Shares the record instead of duplicating it, so geometry set or refreshed through one copy is
// seen by the others.
void *cbCopy(RtPrim *, void *data) {
    auto *r = (LightPrimitive *)data;
    if (r) ++r->useCount;
    return r;
}

// Wraps the cached geometry in a new instance, so this primitive's transform and flags can be
// applied without altering geometry that other copies share. The first expansion is also what
// triggers generation.
RtGeomReference *cbExpand(RtPrim *primitive, void *data, RtContents *, RtNat32) {
    auto *r = (LightPrimitive *)data;
    RtPrim *geometry = r ? obtainGeometry(r) : nullptr;
    if (!geometry) return nullptr;
    RtGeomReference *list = RiPrimitiveReferenceCreate(geometry);
    RtPrim *instance = list ? RiPrimitiveCreateInstance(list) : nullptr;
    if (list) RiPrimitiveReferenceDestroy(list, 0);
    if (!instance) return nullptr;
    const RtPrimFlag flags = RiPrimitiveGetFlags(primitive);
    if (flags & HAS_TRANSFORM) RiPrimitiveSetTransform(instance, RiPrimitiveGetTransform(primitive));
    // Type bits come from the instance, the rest from the primitive. Primitive flags 0xD207 and
    // instance type 4 give 0xC204: the primitive's type 7 and the destroy-refused bit are gone,
    // the shadow and transform bits remain.
    RiPrimitiveSetFlags(instance, (RiPrimitiveGetFlags(instance) & TYPE_BITS) |
                                      (flags & ~(TYPE_BITS | DESTROY_REFUSED)));
    RiPrimitiveExpandUpdate(primitive, instance, 1);
    RiPrimitiveExpandUpdateProcedural(primitive, instance, r, 0);
    return RiPrimitiveReferenceCreate(instance);
}

// Asking for bounds can build the geometry, just as expanding does. Without geometry the bounds
// property is left unset and the call still succeeds.
RtStatus cbBound(RtPrim *primitive, void *data) {
    auto *r = (LightPrimitive *)data;
    RtPrim *geometry = r ? obtainGeometry(r) : nullptr;
    if (!geometry) return RI_OK;
    RtDouble bounds[6];
    RtStatus status = RiPrimitiveGetWorldBounds(geometry, bounds);
    if (status != RI_OK) return status;
    // The property takes the address of the six values.
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = bounds;
    return RiPrimitiveSetProperty(primitive, PROP_BOUNDS, &d);
}

// The value printed as Index is the light's kind. Printing shows the cached geometry pointer and
// never builds anything.
RtStatus cbPrint(RtPrim *, void *data) {
    auto *r = (LightPrimitive *)data;
    smTrace("\tLightPrim Data: 0x%p\n", data);
    if (!r) return RI_OK;
    smTrace("\t\tIndex: %u\n", (unsigned)RiLightEntityKind(r->light));
    smTrace("\t\tGeometry: 0x%p\n", (void *)r->geometry);
    smTrace("\t\tUse count: %u\n", (unsigned)r->useCount);
    smTrace("\t\tFlags: 0x%x\n", (unsigned)r->flags);
    return RI_OK;
}

} // namespace

extern "C" {

// The gate for the public functions below that take a primitive: null means it is not a light
// primitive.
LightPrimitive *RiLightPrimitiveGetRecord(RtPrim *primitive) {
    if (!primitive || !area() || !area()->procClass) return nullptr;
    // The properties answer the address of the value stored in the primitive.
    RtData cls{}, data{};
    // Other procedural primitives carry data of their own layout, so the class pointer must match
    // before the data is read as a LightPrimitive.
    if (RiPrimitiveGetProperty(primitive, PROP_PROCCLASS, &cls) != RI_OK || cls.type != RI_TYPE_GENERICPTR ||
        !cls.u.ptr || *(void **)cls.u.ptr != (void *)area()->procClass)
        return nullptr;
    if (RiPrimitiveGetProperty(primitive, PROP_PROCDATA, &data) != RI_OK || data.type != RI_TYPE_GENERICPTR ||
        !data.u.ptr)
        return nullptr;
    return *(LightPrimitive **)data.u.ptr;
}

// Finds the turn that takes +z to a unit direction. The axis is the cross product of z and the
// direction, (-y, x, 0), not normalised. Direction (1, 0, 0) gives axis (0, 1, 0) and 90 degrees.
void RiLightPrimitiveRotation(const RtDouble direction[3], RtDouble axis[3], RtDouble *degrees) {
    RtDouble dz = direction[2];
    // Rounding can push a unit vector's z just past 1, where acos would return NaN.
    if (dz > 1) dz = 1;
    if (dz < -1) dz = -1;
    RtDouble angle = acos(dz) * 180.0 / M_PI;
    axis[0] = -direction[1];
    axis[1] = direction[0];
    axis[2] = 0;
    // The direction is parallel to z and the cross product vanishes. Any perpendicular axis will
    // do, so x is used: (0, 0, -1) becomes 180 degrees about x.
    if (sqrt(axis[0] * axis[0] + axis[1] * axis[1]) < 1e-10) {
        axis[0] = 1;
        axis[1] = 0;
    }
    *degrees = angle < 1e-10 ? 0 : angle;
}

// The half angle is in radians. The length shrinks as the cone widens but not below size: with
// size 0.025, 60 degrees gives about 0.0866, while 160 degrees would give 0.0174 and is raised to
// 0.025.
void RiLightPrimitiveCone(RtDouble coneAngleDegrees, RtDouble size, RtDouble *halfAngle, RtDouble *length) {
    *halfAngle = coneAngleDegrees * 0.017453292519943295 * 0.5;
    const RtDouble l = 4 * size * cos(*halfAngle);
    *length = l < size ? size : l;
}

// The argument must be the state that area() returns, because procClass() and geometryMaterial()
// reach it that way. The pool has to exist first, as both return null without it.
RtStatus RiLightPrimitiveInitialise(RtSmLightPrimState *a) {
    if (!a || a->pool) return BAD;
    a->pool = RiFreeListCreate(0x170041u, sizeof(LightPrimitive));
    if (!a->pool) return RI_ERR_NO_MEMORY;
    a->defaultSize = 0.025;
    a->radiosityTag = 0;
    // A missing class is an error only if the geometry module is running. Otherwise creation is
    // left to a later procClass() call.
    if (!procClass() && RiModuleIsInitialised(GEOMETRY_MODULE, 0) == RI_OK) {
        RiFreeListDestroy(a->pool);
        a->pool = nullptr;
        return RI_ERR_NO_MEMORY;
    }
    geometryMaterial();
    return RI_OK;
}

// Clears every handle, so a second call is refused and a later initialise starts afresh.
RtStatus RiLightPrimitiveTerminate(RtSmLightPrimState *a) {
    if (!a || !a->pool) return BAD;
    // A module that ended first took its objects with it.
    if (a->material && RiModuleIsInitialised(SHADING_MODULE, 0) == RI_OK) RiMaterialDestroy(a->material);
    a->material = nullptr;
    RiFreeListDestroy(a->pool);
    a->pool = nullptr;
    if (a->procClass && RiModuleIsInitialised(GEOMETRY_MODULE, 0) == RI_OK) RiProceduralClassDestroy(a->procClass);
    a->procClass = nullptr;
    a->radiosityTag = 0;
    return RI_OK;
}

RtPrim *RiLightPrimitiveCreate(RtEntity *entity, LightEntity *light) {
    RtSmLightPrimState *a = area();
    if (!a || !a->pool || !light) return nullptr;
    auto *r = (LightPrimitive *)RiFreeListAllocate(a->pool);
    if (!r) return nullptr;
    // Zeroed flags and geometry mean neither fixed nor owned, so the geometry is obtained on first
    // use.
    memset(r, 0, sizeof *r);
    r->light = light;
    r->entity = entity;
    // This count belongs to the new primitive and is given up in cbFree.
    r->useCount = 1;
    RtPrim *p = procClass() ? RiPrimitiveCreateProcedural(procClass(), r) : nullptr;
    if (!p) {
        RiFreeListDeallocate(a->pool, r);
        return nullptr;
    }
    RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) | DESTROY_REFUSED);
    return p;
}

RtStatus RiLightPrimitiveDestroy(RtPrim *primitive) {
    // The record is checked first so that the protecting flag is not stripped from a primitive
    // that is not a light primitive.
    if (!RiLightPrimitiveGetRecord(primitive)) return BAD;
    RiPrimitiveSetFlags(primitive, RiPrimitiveGetFlags(primitive) & ~DESTROY_REFUSED);
    return RiPrimitiveDestroy(primitive);
}

// To be called when the light has changed. It only discards the cached geometry and updates flags;
// the next expansion or bounds request rebuilds it from the current shader.
RtStatus RiLightPrimitiveRefresh(RtPrim *primitive) {
    LightPrimitive *r = RiLightPrimitiveGetRecord(primitive);
    if (!r) return BAD;
    const RtLightRenderView *view = smState->lights.lights.render;
    // The view is told before the old geometry goes, and also for fixed primitives, which return
    // just below.
    if (view && view->primitiveHook) view->primitiveHook(primitive, 255);
    // Geometry set by the caller survives a refresh, and the shadow flags stay as they were.
    if (r->flags & RI_LIGHT_PRIM_FIXED) return RI_OK;
    dropOwned(r);
    const RtNat32 kind = RiLightEntityKind(r->light);
    const RtPrimFlag flags = RiPrimitiveGetFlags(primitive);
    RtNat32 tag = 0;
    if (generatedKind(kind)) {
        RiPrimitiveSetFlags(primitive, flags | NO_SHADOWS);
        tag = area()->radiosityTag;
        if (RiModuleIsInitialised(RADIOSITY_MODULE, 0) == RI_OK) {
            auto tagFunction = (RtStatus(*)(RtPrim *, RtNat32))RiCallBackGet(RADIOSITY_TAG_CALLBACK);
            if (tagFunction) tagFunction(primitive, tag);
        }
    } else {
        // The light's kind may have changed since the last refresh, so the bits set for a
        // generated kind are removed again.
        RiPrimitiveSetFlags(primitive, flags & ~NO_SHADOWS);
    }
    return RI_OK;
}

// Takes ownership of the geometry, which is destroyed when replaced or when the last copy is
// freed. Null fixes the record to having none. Area lights are refused, since their geometry comes
// from the shader.
RtStatus RiLightPrimitiveSetGeometry(RtPrim *primitive, RtPrim *geometry) {
    LightPrimitive *r = RiLightPrimitiveGetRecord(primitive);
    if (!r || areaKind(RiLightEntityKind(r->light))) return BAD;
    if (r->flags & RI_LIGHT_PRIM_OWNED) destroyGeometry(r->geometry);
    r->geometry = geometry;
    r->flags = geometry ? (r->flags | RI_LIGHT_PRIM_FIXED | RI_LIGHT_PRIM_OWNED)
                        : ((r->flags | RI_LIGHT_PRIM_FIXED) & ~RI_LIGHT_PRIM_OWNED);
    return RI_OK;
}

// Answers only what is cached, so it is null before the first expansion or bounds request. With
// fixedOnly set, borrowed and generated geometry is hidden.
RtPrim *RiLightPrimitiveGetGeometry(RtPrim *primitive, RtInt32 fixedOnly) {
    LightPrimitive *r = RiLightPrimitiveGetRecord(primitive);
    if (!r) return nullptr;
    if (fixedOnly && !(r->flags & RI_LIGHT_PRIM_FIXED)) return nullptr;
    return r->geometry;
}

RtEntity *RiLightPrimitiveGetEntity(RtPrim *primitive) {
    LightPrimitive *r = RiLightPrimitiveGetRecord(primitive);
    return r ? r->entity : nullptr;
}

// Unlike RiLightPrimitiveGetGeometry, this also answers 1 by kind when nothing is cached yet,
// without building anything.
RtInt32 RiLightPrimitiveHasGeometry(RtPrim *primitive) {
    LightPrimitive *r = RiLightPrimitiveGetRecord(primitive);
    if (!r) return 0;
    if (r->geometry) return 1;
    const RtNat32 kind = RiLightEntityKind(r->light);
    return areaKind(kind) || generatedKind(kind) ? 1 : 0;
}

} // extern "C"
