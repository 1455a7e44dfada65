// module.cpp - the OpenGL renderer's module frame (module 111, "riopengl"):
// the query function, the start and terminate handlers that make and free
// the module state, the control table, the callback table with its seven
// replaceable hooks, and the execute id that renders one frame.
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarn/rishadesetup.h"
#include "quarn/risystem.h"
#include "quarn/rixform.h"
#include "riopengl/glhooks.h"
#include "riopengl/glstate.h"
#include "risystem/modentry.h"
#include "riopengl/gldraw.h"
#include "riopengl/gpuprog.h"

namespace glren {

namespace {
// The one module state. Null means the module isn't started; RiOpenGLStart,
// RiOpenGLModuleTerminate and the control functions all branch on that.
State *g_state = nullptr;
}

State *state() { return g_state; }
void setState(State *s) { g_state = s; }

// Writes the result through value only when the control was read, so a caller can preset a
// default. The renderer sets g to 0 before asking for the geometry draw flags, and a failed read
// then acts as if no flag were set.
bool readWord(RtControlId id, RtNat32 *value) {
    RtData d{};
    if (RiControlGet(id, &d) != 0) return false;
    *value = d.u.n32;
    return true;
}

// Unlike readWord, this hands back the kernel's status, where zero means success, so the two
// results can't be tested the same way.
RtStatus writeWord(RtControlId id, RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return RiControlSet(id, &d);
}

// The same contract as readWord: on false the caller's pointer keeps the value it had, which is
// how a missing execute status word leaves the interrupt pointer null.
bool readPointer(RtControlId id, void **value) {
    RtData d{};
    if (RiControlGet(id, &d) != 0) return false;
    *value = d.u.ptr;
    return true;
}

RtStatus writePointer(RtControlId id, void *value) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = value;
    return RiControlSet(id, &d);
}

// The output is cleared before any test, so a caller that ignores a false result still reads a
// zeroed record. The name is looked up first so that the kernel isn't asked for an argument the
// shader doesn't have.
bool shaderArg(RtShader *shader, const char *name, RtData *out) {
    *out = RtData{};
    if (!shader || !RiOpenGLShaderHasArgument(shader, name)) return false;
    return RiShaderGetArg(shader, name, out) == 0;
}

// Every dirty bit is set after the clear, because the zeroed cache values describe nothing GL is
// known to hold. Clearing dirty as well would make the zeros look like the real GL state.
void resetCache(StateCache &c) {
    c = StateCache{};
    c.dirty = ~0u;
}

// A negative id from the device falls back to the state's own group. That starts at -1, so the
// result can still be negative, which the deletion functions take as the context already current.
RtInt32 currentDeviceGroup() {
    State *s = state();
    RtInt32 g = RiOpenGLDeviceGroupId();
    if (g < 0 && s) g = s->fallbackGroup;
    return g;
}

} // namespace glren

using namespace glren;

namespace {

RtData typed(RtType type) {
    RtData d{};
    d.type = type;
    return d;
}

RtData word(RtType type, RtNat32 v) {
    RtData d = typed(type);
    d.u.n32 = v;
    return d;
}

// The 32-bit enumerations and switches of the control table, by id.
struct WordControl {
    RtControlId id;
    RtType type;
    // Byte offset into State. The field there must be 32 bits wide, because wordField reads and
    // writes it as one RtNat32 whatever its declared type.
    size_t offset;
};

// The type is used only to tag the value a get returns; a set stores the word without comparing
// types.
#define WORD(id, type, field) {id, type, offsetof(State, field)}
// Controls that are a plain store and load. One that needs a range test, a second field or a
// refusal belongs in the switch of control() instead, and must not be listed here too, because
// this table is searched first.
const WordControl WORDS[] = {
    WORD(RI_CONTROL_OPENGL_DRAW_MODE, RI_TYPE_ENUM, drawMode),
    WORD(RI_CONTROL_OPENGL_FACETING, RI_TYPE_ENUM, faceting),
    WORD(RI_CONTROL_OPENGL_LIGHTING, RI_TYPE_ENUM, lighting),
    WORD(RI_CONTROL_OPENGL_COLOUR_QUALITY, RI_TYPE_ENUM, colourQuality),
    WORD(RI_CONTROL_OPENGL_TRANSPARENCY, RI_TYPE_ENUM, transparency),
    WORD(RI_CONTROL_OPENGL_TEXTURE_QUALITY, RI_TYPE_ENUM, textureQuality),
    WORD(RI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, RI_TYPE_NAT32, lowPolygonThreshold),
    WORD(RI_CONTROL_OPENGL_LAYER_TEXTURES, RI_TYPE_BOOLEAN, layerTextures),
    WORD(RI_CONTROL_OPENGL_TEXTURES, RI_TYPE_BOOLEAN, textures),
    WORD(RI_CONTROL_OPENGL_MAX_TEXTURE_SIZE, RI_TYPE_NAT32, maxTextureSize),
    WORD(RI_CONTROL_OPENGL_BACKGROUND_QUALITY, RI_TYPE_ENUM, backgroundQuality),
    WORD(RI_CONTROL_OPENGL_TEXTURE_TRANSPARENCY, RI_TYPE_ENUM, textureTransparency),
    WORD(RI_CONTROL_OPENGL_PRESERVE_GEOMETRY, RI_TYPE_BOOLEAN, preserveGeometry),
    WORD(RI_CONTROL_OPENGL_LIGHTING_ACCURACY, RI_TYPE_ENUM, lightingAccuracy),
    WORD(RI_CONTROL_OPENGL_FORCE_ARRAYS, RI_TYPE_BOOLEAN, forceArrays),
    WORD(RI_CONTROL_OPENGL_AUTO_TONE, RI_TYPE_BOOLEAN, autoTone),
    WORD(RI_CONTROL_OPENGL_EDGE_COLOUR_MODE, RI_TYPE_ENUM, edgeColourMode),
    WORD(RI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE, RI_TYPE_NAT32, maxBackgroundTextureSize),
    WORD(RI_CONTROL_OPENGL_FREE_EXPANSIONS, RI_TYPE_BOOLEAN, freeExpansions),
    WORD(RI_CONTROL_OPENGL_SHADOWS, RI_TYPE_ENUM, shadows),
    WORD(RI_CONTROL_OPENGL_MIPMAPS, RI_TYPE_BOOLEAN, mipmaps),
    WORD(RI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES, RI_TYPE_BOOLEAN, clampImageTextures),
    WORD(RI_CONTROL_OPENGL_MAX_IMAGE_TEXTURE_SIZE, RI_TYPE_NAT32, maxImageTextureSize),
    WORD(RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, RI_TYPE_BOOLEAN, programmableShading),
    WORD(RI_CONTROL_OPENGL_MATERIAL_PROGRAMS, RI_TYPE_BOOLEAN, materialPrograms),
    WORD(RI_CONTROL_OPENGL_VIEWPORT_X, RI_TYPE_INT32, viewportOrigin[0]),
    WORD(RI_CONTROL_OPENGL_VIEWPORT_Y, RI_TYPE_INT32, viewportOrigin[1]),
    WORD(RI_CONTROL_OPENGL_EDGE_HIDE_FLAGS, RI_TYPE_BITFIELD, edgeHideFlags),
    WORD(RI_CONTROL_OPENGL_EDGE_SHOW_FLAGS, RI_TYPE_BITFIELD, edgeShowFlags),
};
#undef WORD

// Signed fields go through as their bit pattern: a viewport origin of -1 is stored and returned as
// 0xFFFFFFFF.
RtNat32 *wordField(State *s, const WordControl &c) {
    return reinterpret_cast<RtNat32 *>(reinterpret_cast<char *>(s) + c.offset);
}

// Null isn't an error here; it sends control() on to its switch.
const WordControl *findWord(RtControlId id) {
    for (const WordControl &c : WORDS)
        if (c.id == id) return &c;
    return nullptr;
}

// Set or get one control. Every value arrives as its 32-bit word, colours
// as three doubles.
RtStatus control(bool set, RtControlId id, RtData *value) {
    // The state is tested before the value, so a call made before the start gets REFUSED even when
    // its value pointer is null.
    State *s = state();
    if (!s) return REFUSED;
    if (!value) return RI_ERR_BAD_ARG;
    // A hit in the table ends the call here, and the switch below sees just the ids the table
    // lacks.
    if (const WordControl *c = findWord(id)) {
        if (set) *wordField(s, *c) = value->u.n32;
        else *value = word(c->type, *wordField(s, *c));
        return 0;
    }
    switch (id) {
    case RI_CONTROL_OPENGL_GEOMETRY_CACHE:
        // One set writes two fields that must agree: mode 2 clears keepExpansions and any other
        // value sets it. Setting 1 therefore gives keepExpansions 1, and setting 2 gives 0.
        if (set) {
            s->geometryCache = value->u.n32;
            s->keepExpansions = value->u.n32 != 2;
        } else {
            *value = word(RI_TYPE_ENUM, s->geometryCache);
        }
        return 0;
    case RI_CONTROL_OPENGL_PLACEHOLDER:
        // A set is accepted and has no effect. The pointer is assigned after the 32-bit word
        // because the word alone might not cover a whole pointer.
        if (!set) *value = word(RI_TYPE_GENERICPTR, 0), value->u.ptr = nullptr;
        return 0;
    case RI_CONTROL_OPENGL_BACKGROUND_COLOUR:
        if (set) {
            // Three components are copied and the fourth keeps the 1 that makeState gave it.
            for (int i = 0; i < 3; ++i) s->backgroundColour[i] = value->u.dv[i];
        } else {
            *value = typed(RI_TYPE_COLOUR);
            for (int i = 0; i < 3; ++i) value->u.dv[i] = s->backgroundColour[i];
        }
        return 0;
    case RI_CONTROL_OPENGL_EDGE_COLOUR:
        if (set) {
            // Narrowed to float, so a get may differ slightly from what was set: 0.1 comes back as
            // about 0.1000000015.
            for (int i = 0; i < 3; ++i) s->edgeColour[i] = (float)value->u.dv[i];
        } else {
            *value = typed(RI_TYPE_COLOUR);
            for (int i = 0; i < 3; ++i) value->u.dv[i] = (double)s->edgeColour[i];
        }
        return 0;
    case RI_CONTROL_OPENGL_NO_PRESENT:
        if (!set) {
            *value = word(RI_TYPE_BOOLEAN, (RtNat32)s->noPresent);
            return 0;
        }
        // This value and the clear mask below can be read at any time but are fixed while an image
        // is open, so one image can't begin under one setting and end under another.
        if (s->imageOpen) return REFUSED;
        s->noPresent = (RtInt32)value->u.n32;
        return 0;
    case RI_CONTROL_OPENGL_CLEAR:
        if (!set) {
            *value = word(RI_TYPE_BITFIELD, s->clear);
            return 0;
        }
        if (s->imageOpen) return REFUSED;
        s->clear = value->u.n32;
        return 0;
    case RI_CONTROL_OPENGL_SHADOW_DEPTH:
        if (set) {
            // Values outside 1 to 5 leave the old depth in place and the call still returns 0. A
            // caller who needs to know whether its value was taken must read the control back.
            if (value->u.n32 >= 1 && value->u.n32 <= 5) s->shadowDepth = value->u.n32;
        } else {
            *value = word(RI_TYPE_ENUM, s->shadowDepth);
        }
        return 0;
    case RI_CONTROL_OPENGL_CAPABILITIES:
        // Read-only, since the bits come from the current context record. With no current context
        // a get succeeds and returns 0.
        if (set) return REFUSED;
        *value = word(RI_TYPE_BITFIELD, s->current ? s->current->capabilities : 0);
        return 0;
    // A status of its own, so that an id the renderer doesn't know can be told from a known one
    // that was refused.
    default: return OUT_OF_TABLE;
    }
}

// ---- Callback table ----
struct CallBack {
    RtControlId id;
    RtFunc function;
};

// Gives differently typed functions one storage type. The pointer has to be cast back to its real
// type before it is called, since C++ leaves a call through the wrong type undefined.
#define F(f) ((RtFunc)(f))
// isHook is reported apart from the pointer, so a hook that holds null isn't mistaken for an
// unknown id and searched for in the fixed table.
RtFunc hookGet(State *s, RtControlId id, bool *isHook) {
    *isHook = true;
    switch (id) {
    case RI_CALLBACK_OPENGL_IMAGE_BEGIN: return F(s->imageBegin);
    case RI_CALLBACK_OPENGL_IMAGE_END: return F(s->imageEnd);
    case RI_CALLBACK_OPENGL_PRIMITIVE_LIST_RENDER: return F(s->listRender);
    case RI_CALLBACK_OPENGL_SCENE_NUM_PASSES: return F(s->passCount);
    case RI_CALLBACK_OPENGL_SCENE_BEGIN_PASS: return F(s->beginPass);
    case RI_CALLBACK_OPENGL_SCENE_END_PASS: return F(s->endPass);
    case RI_CALLBACK_OPENGL_TEXTURE_BAKE: return s->textureBake;
    default: *isHook = false; return nullptr;
    }
}

// The pointer is stored as given and merely cast to the slot's type, so the caller must supply a
// function with that hook's signature. False means the id isn't one of the seven.
bool hookSet(State *s, RtControlId id, RtFunc f) {
    switch (id) {
    case RI_CALLBACK_OPENGL_IMAGE_BEGIN: s->imageBegin = (ProcVoid)f; return true;
    case RI_CALLBACK_OPENGL_IMAGE_END: s->imageEnd = (ProcVoid)f; return true;
    case RI_CALLBACK_OPENGL_PRIMITIVE_LIST_RENDER: s->listRender = (ProcList)f; return true;
    case RI_CALLBACK_OPENGL_SCENE_NUM_PASSES: s->passCount = (ProcPassCount)f; return true;
    case RI_CALLBACK_OPENGL_SCENE_BEGIN_PASS: s->beginPass = (ProcPass)f; return true;
    case RI_CALLBACK_OPENGL_SCENE_END_PASS: s->endPass = (ProcPass)f; return true;
    case RI_CALLBACK_OPENGL_TEXTURE_BAKE: s->textureBake = f; return true;
    default: return false;
    }
}

// These entries can be fetched but not replaced. hookSet doesn't know their ids, so an attempt to
// set one ends in refuseCallBack.
const CallBack FIXED[] = {
    {RI_CALLBACK_OPENGL_INITIALISE, F(RiOpenGLInitialise)},
    {RI_CALLBACK_OPENGL_TERMINATE, F(RiOpenGLTerminate)},
    {RI_CALLBACK_OPENGL_RENDER, F(RiOpenGLRender)},
    {RI_CALLBACK_OPENGL_VIEW_SET, F(RiOpenGLViewSet)},
    {RI_CALLBACK_OPENGL_BACKGROUND_SET, F(RiOpenGLBackgroundSet)},
    {RI_CALLBACK_OPENGL_LIGHT_LIST_SET, F(RiOpenGLLightListSet)},
    {RI_CALLBACK_OPENGL_PRIMITIVE_LIST_INVALIDATE, F(RiOpenGLPrimitiveListInvalidate)},
    {RI_CALLBACK_OPENGL_LIGHT_SET, F(RiOpenGLLightSet)},
    {RI_CALLBACK_OPENGL_PRIMITIVE_RENDER, F(RiOpenGLPrimitiveRender)},
    {RI_CALLBACK_OPENGL_PRIMITIVE_INVALIDATE, F(RiOpenGLPrimitiveInvalidate)},
    {RI_CALLBACK_OPENGL_SHADER_INVALIDATE, F(RiOpenGLShaderInvalidate)},
    {RI_CALLBACK_OPENGL_TONE_LIST_SET, F(RiOpenGLToneListSet)},
    {RI_CALLBACK_OPENGL_TONE_LIST_INVALIDATE, F(RiOpenGLToneListInvalidate)},
    {RI_CALLBACK_OPENGL_POLYGON_OFFSET_ENABLE, F(RiOpenGLPolygonOffsetEnable)},
    {RI_CALLBACK_OPENGL_POLYGON_OFFSET_DISABLE, F(RiOpenGLPolygonOffsetDisable)},
    {RI_CALLBACK_OPENGL_VIEW_GET, F(RiOpenGLViewGet)},
    {RI_CALLBACK_OPENGL_SHADOW_MAP_CREATE, F(RiOpenGLShadowMapCreate)},
    {RI_CALLBACK_OPENGL_LIGHT_LIST_SHADOW_MAP_CREATE, F(RiOpenGLLightListShadowMapCreate)},
    {RI_CALLBACK_OPENGL_SHADOW_MAP_IS_AVAILABLE, F(RiOpenGLShadowMapIsAvailable)},
    {RI_CALLBACK_OPENGL_SHADOW_MAP_IS_VALID, F(RiOpenGLShadowMapIsValid)},
    {RI_CALLBACK_OPENGL_MATERIAL_INVALIDATE, F(RiOpenGLMaterialInvalidate)},
    {RI_CALLBACK_OPENGL_TONE_LIST_PREPARE, F(RiOpenGLToneListPrepare)},
    {RI_CALLBACK_OPENGL_LIGHT_GROUP_INVALIDATE, F(RiOpenGLLightGroupInvalidate)},
    {RI_CALLBACK_OPENGL_LIGHT_GROUP_REFERENCE_INVALIDATE, F(RiOpenGLLightGroupReferenceInvalidate)},
    {RI_CALLBACK_OPENGL_SET_ANNOTATION, F(RiOpenGLSetAnnotationFunction)},
    {RI_CALLBACK_OPENGL_REMOVE_ANNOTATION, F(RiOpenGLRemoveAnnotationFunction)},
    {RI_CALLBACK_OPENGL_PROC_REN_CONTEXT_QUERY, F(RiOpenGLProcRenContextQuery)},
    {RI_CALLBACK_OPENGL_PROC_REN_CONTEXT_SET, F(RiOpenGLProcRenContextSet)},
    {RI_CALLBACK_OPENGL_MATERIAL_INVALIDATE_BITS, F(RiOpenGLMaterialInvalidateBits)},
    {RI_CALLBACK_OPENGL_INVALIDATE_OBJECT, F(RiOpenGLInvalidateObject)},
};

// The number tells the two directions apart: 1277 for a refused set and 1278 for a refused get.
// The id goes between begin and end as the message's argument.
RtStatus refuseCallBack(RtInt32 number, RtControlId id) {
    RiDiagnosticBegin(RI_ERR_BAD_ARG, number, MODULE);
    RiDiagnosticNat32(id);
    RiDiagnosticEnd();
    return RI_ERR_BAD_ARG;
}

// The head is moved on before the node is freed, so next isn't read from freed memory. The data
// pointer belongs to whoever registered the function and is left alone.
void freeAnnotations(State *s) {
    while (Annotation *a = s->annotations) {
        s->annotations = a->next;
        RiDeallocate(a);
    }
}

// Every feature record the state holds, and the state; safe on a partly
// filled state (a start that failed half-way).
RtStatus freeState(State *s) {
    // Statuses are OR-ed and nothing returns early, so one failed release doesn't stop the others.
    // A nonzero result can thus be a mix of several codes.
    RtStatus r = 0;
    r |= RiOpenGLProcRenContextRelease();
    if (s->scenePasses) r |= RiOpenGLScenePassesDestroy(s->scenePasses);
    s->scenePasses = nullptr;
    if (s->defaultMaterial) r |= RiMaterialDestroy(s->defaultMaterial);
    // The caches go before the pools. Destroying a cache hands its nodes back to nodePool through
    // state(), so that pool must still exist and the global pointer must still be set. A cache
    // that was not made is null, which the destroy accepts.
    r |= RiOpenGLCacheDestroy(s->materialCache);
    r |= RiOpenGLCacheDestroy(s->backgroundCache);
    r |= RiOpenGLCacheDestroy(s->lightCache);
    r |= RiOpenGLCacheDestroy(s->libraryCache);
    r |= RiOpenGLGpuLightsRelease();
    // Cleared at once, so that anything called further down that looks at the state finds no freed
    // cache.
    s->materialCache = s->backgroundCache = s->lightCache = s->libraryCache = nullptr;
    if (s->primPool) r |= RiFreeListDestroy(s->primPool);
    if (s->materialPool) r |= RiFreeListDestroy(s->materialPool);
    // Safe to destroy only now that the four caches above have returned their nodes.
    if (s->nodePool) r |= RiFreeListDestroy(s->nodePool);
    if (s->shadeContext) r |= RiShadeContextDestroy(s->shadeContext);
    if (s->headlight) r |= RiShaderDestroy(s->headlight);
    if (s->fullCoverage) r |= RiShaderDestroy(s->fullCoverage);
    if (s->templateSurface) r |= RiPrimitiveDestroy(s->templateSurface);
    RiDeallocate(s->lightArray);
    if (s->zPlane) r |= RiShaderDestroy(s->zPlane);
    if (s->textureTransform) r |= RiTransformDestroy(s->textureTransform);
    r |= RiOpenGLEnvironmentTextureRelease(&s->environment);
    if (s->contexts) {
        // Slots without a context are null and skipped. contextCount is raised only after the
        // array has been allocated and zeroed, so this walk doesn't meet garbage.
        for (RtNat32 i = 0; i < s->contextCount; ++i)
            if (s->contexts[i]) r |= RiOpenGLContextDestroy(s->contexts[i]);
        RiDeallocate(s->contexts);
    }
    r |= shadowTechniqueRelease(&s->shadow);
    freeAnnotations(s);
    // The global pointer still names this block afterwards, so both callers follow with
    // setState(nullptr).
    RiDeallocate(s);
    return r;
}

RtStatus makeState(State *s) {
    // Expects a zeroed state that is already installed with setState. An early return leaves the
    // later fields null, and the caller then passes the state to freeState, which skips them.
    RtStatus r = 0;
    // 1. Pools.
    s->primPool = RiFreeListCreate(RI_FREELIST_OPENGL_PRIM_PROPS, 256);
    s->materialPool = RiFreeListCreate(RI_FREELIST_OPENGL_MATERIAL, 512);
    s->nodePool = RiFreeListCreate(RI_FREELIST_OPENGL_CACHE_NODE, sizeof(RtOpenGLCacheNode));
    if (!s->primPool || !s->materialPool || !s->nodePool) return RI_ERR_NO_MEMORY;
    // 2. The renderer's primitive property.
    r |= RiOpenGLPrimPropsDeclare();
    // 3. Controls.
    s->drawMode = 1;
    // Has to match keepExpansions below: control() derives that field as mode != 2, which gives 1
    // for mode 0.
    s->geometryCache = 0;
    s->lighting = 2;
    s->lightingAccuracy = 0;
    s->colourQuality = 5;
    s->faceting = 1;
    s->textureQuality = 1;
    s->backgroundQuality = 4;
    s->transparency = 4;
    s->textureTransparency = 1;
    s->edgeColourMode = 1;
    s->shadows = 0;
    s->shadowDepth = 2;
    s->programmableShading = 0;
    s->materialPrograms = 1;
    s->layerTextures = 1;
    s->textures = 1;
    s->forceArrays = 0;
    s->freeExpansions = 1;
    s->autoTone = 1;
    s->mipmaps = 0;
    s->maxTextureSize = 128;
    s->maxBackgroundTextureSize = 256;
    s->clampImageTextures = 0;
    s->maxImageTextureSize = 64;
    s->lowPolygonThreshold = 20;
    s->keepExpansions = 1;
    s->noPresent = 0;
    s->clear = 3;
    s->imageOpen = 0;
    // Raised elsewhere once GL is set up. While it is zero, RiOpenGLModuleTerminate doesn't call
    // RiOpenGLTerminate.
    s->initialised = 0;
    resetCache(s->cache);
    s->contexts = static_cast<RtOpenGLContext **>(RiAllocate(16 * sizeof(RtOpenGLContext *)));
    if (!s->contexts) return RI_ERR_NO_MEMORY;
    // Zeroed before the count is set, so that freeState can tell empty slots from contexts.
    std::memset(s->contexts, 0, 16 * sizeof(RtOpenGLContext *));
    s->contextCount = 16;
    // The zero left by the memset would be a valid group number, so "no group" has to be written
    // explicitly.
    s->fallbackGroup = -1;
    RiOpenGLEnvironmentTextureInit(&s->environment);
    // 4. View and background defaults.
    s->viewDirection[2] = -1;
    // With the zeros already there, the eye is the point (0, 0, 0, 1) at the origin and the view
    // runs along (0, 0, -1). The next line makes the black background opaque.
    s->eye[3] = 1;
    s->backgroundColour[3] = 1;
    // 5. Caches and the light array.
    s->materialCache = RiOpenGLCacheCreate(RiOpenGLCacheKeyCompare, RiOpenGLMaterialCacheRelease);
    s->backgroundCache = RiOpenGLCacheCreate(RiOpenGLCacheKeyCompare, RiOpenGLBackgroundCacheRelease);
    s->lightCache = RiOpenGLCacheCreate(RiOpenGLCacheKeyCompare, RiOpenGLLightCacheRelease);
    s->libraryCache = RiOpenGLCacheCreate(RiOpenGLLibraryCompare, RiOpenGLLibraryRelease);
    // Tested together after all four attempts. freeState copes with any mix of made and missing
    // caches.
    if (!s->materialCache || !s->backgroundCache || !s->lightCache || !s->libraryCache) return RI_ERR_NO_MEMORY;
    // Room for eight entries of 32 bytes, 256 in all. The size here, the memset and lightCapacity
    // must change together.
    s->lightArray = RiAllocate(8 * 32);
    if (!s->lightArray) return RI_ERR_NO_MEMORY;
    std::memset(s->lightArray, 0, 8 * 32);
    s->lightCapacity = 8;
    // 6. Shadow technique record.
    s->shadow = ShadowTechnique{};
    // 7. The faceter's refinement callbacks, all six or none.
    s->faceterPresent = 1;
    // The ids run from 0xD000A to 0xD000F. The loop stops at the first missing one but leaves the
    // earlier slots filled, so later code must test faceterPresent and not a single slot.
    for (int i = 0; i < 6; ++i) {
        s->faceter[i] = RiCallBackGet(0xD000Au + (RtControlId)i);
        if (!s->faceter[i]) {
            s->faceterPresent = 0;
            break;
        }
    }
    // 8. Shading records.
    s->shadeContext = RiShadeContextCreate();
    s->zPlane = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "z plane");
    if (s->zPlane) RiShaderReset(s->zPlane);
    s->templateSurface = RiPrimitiveCreate(nullptr, 12);
    // Unlike the z plane and the full coverage shader, whose absence is tolerated here, a missing
    // template surface fails the whole start.
    if (!s->templateSurface) return 6;
    s->defaultMaterial = RiMaterialCreate();
    // 9. Headlight and full coverage.
    s->headlight = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "eye");
    s->fullCoverage = RiShaderCreate(RI_SHADER_CLASS_TRANSPARENCY, "plain coverage");
    if (s->fullCoverage) {
        RtData one{};
        one.type = RI_TYPE_FLOAT;
        // A FLOAT argument carries its value in the double member of the record, so the number
        // goes into u.d.
        one.u.d = 1.0;
        RiShaderSetArg(s->fullCoverage, "coverage", &one);
    }
    // 10. Edge colour and the interrupt word.
    for (float &c : s->edgeColour) c = 1.0f;
    void *flags = nullptr;
    // This keeps the address of the kernel's word, not a copy, so a later interrupt is seen. If
    // the read fails the pointer stays null, and poll() tests for that.
    if (readPointer(RI_CONTROL_EXECUTE_STATUS, &flags)) s->interruptFlags = static_cast<RtNat32 *>(flags);
    // 11. Procedural render context.
    r |= RiOpenGLProcRenContextInit();
    // 12. Hooks.
    s->listRender = RiOpenGLPrimitiveListRenderDefault;
    // Each hook starts with a default, so a frame can be drawn before any callback is replaced
    // through RiOpenGLCallBack.
    s->imageBegin = RiOpenGLDefaultImageBegin;
    s->imageEnd = RiOpenGLDefaultImageEnd;
    s->passCount = RiOpenGLSceneDefaultGetNumPasses;
    s->beginPass = RiOpenGLSceneDefaultBeginPass;
    s->endPass = RiOpenGLSceneDefaultEndPass;
    s->textureBake = F(RiOpenGLShaderTextureMap);
    s->drawBuffer = 0;
    s->annotations = nullptr;
    s->programDump = 0;
    // Nonzero here comes from declaring the primitive property or from the procedural context.
    // Neither stops the setup midway, but both make the start fail.
    return r;
}

// Null entries are handlers this module doesn't supply. The missing purge goes with RiEntryOpenGL,
// which answers the purge query with an empty record.
const RtModuleDescription openglModule = {
    .id = MODULE,
    .name = "riopengl",
    .buildTag = "riopengl 7.41.25",
    .buildTime = 0x4017D813u,
    .controlSet = RiOpenGLControlSet,
    .controlGet = RiOpenGLControlGet,
    .start = RiOpenGLStart,
    .purge = nullptr,
    .execute = RiOpenGLExecute,
    .terminate = RiOpenGLModuleTerminate,
    .update = RiOpenGLUpdate,
    .callBack = RiOpenGLCallBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

extern "C" {

RtStatus RiEntryOpenGL(RtNat32 query, RtData *answer) {
    // Purge (7) and the queries above 16 are not answered.
    if (answer && (query == RI_QUERY_PURGE || query > RI_QUERY_MARKED_BUILD)) {
        *answer = RtData{};
        // Success with a cleared record tells the asker that there is nothing here, without
        // reporting an error.
        return 0;
    }
    return RiModuleAnswerQuery(&openglModule, query, answer);
}

RtStatus RiOpenGLStart(void) {
    // A second start is refused rather than ignored, since replacing the pointer would lose the
    // first state with everything it owns.
    if (state()) return REFUSED;
    auto *s = static_cast<State *>(RiAllocate(sizeof(State)));
    if (!s) return REFUSED;
    // Both makeState and freeState rely on null meaning "not made yet", so the block must be
    // cleared before either sees it.
    std::memset(s, 0, sizeof *s);
    // Installed before it is filled, because the clean-up after a failed start returns cache nodes
    // through state().
    setState(s);
    const RtStatus r = makeState(s);
    if (r == 0) return 0;
    // The kernel does not terminate a module whose start failed, so a partly
    // filled state is freed here rather than left behind (it would leak and
    // refuse every later start).
    freeState(s);
    // Must come after freeState, which still reaches the node pool through the global pointer.
    setState(nullptr);
    // The REFUSED bits are added to the reason, so a failed start carries them whatever made it
    // fail.
    return r | REFUSED;
}

RtStatus RiOpenGLModuleTerminate(void) {
    State *s = state();
    // Terminating a module that isn't started, or terminating it twice, counts as success.
    if (!s) return 0;
    RtStatus r = 0;
    // GL objects go while the state can still find their share groups.
    if (s->initialised) r |= RiOpenGLTerminate();
    r |= freeState(s);
    setState(nullptr);
    return r;
}

// The update handler's whole job is to put the renderer's public functions into the bytecode
// machine's registry.
RtStatus RiOpenGLUpdate(void) { return RiOpenGLBindNames(); }

RtStatus RiOpenGLExecute(RtNat32 executeId) {
    // An execute id other than the render one gets TOLERATED, which callers can tell from both
    // success and REFUSED.
    if (executeId != RI_EXECUTE_OPENGL_RENDER) return TOLERATED;
    return RiOpenGLRender();
}

RtStatus RiOpenGLControlSet(RtControlId id, const RtData *value) {
    // The cast is sound because the set branches of control() only read the value.
    return control(true, id, const_cast<RtData *>(value));
}

RtStatus RiOpenGLControlGet(RtControlId id, RtData *value) { return control(false, id, value); }

RtStatus RiOpenGLCallBack(RtInt32 set, RtControlId id, RtFunc *function) {
    State *s = state();
    if (!function) return RI_ERR_BAD_ARG;
    if (set) {
        // Without a state there are no hook slots to write to, so the set is refused just as for
        // an unknown id.
        if (!s || !hookSet(s, id, *function)) return refuseCallBack(1277, id);
        return 0;
    }
    bool isHook = false;
    // Without a state the hook ids aren't recognised and end in refusal 1278, while the fixed
    // functions below can still be fetched.
    RtFunc f = s ? hookGet(s, id, &isHook) : nullptr;
    if (!isHook) {
        for (const CallBack &c : FIXED)
            if (c.id == id) {
                *function = c.function;
                return 0;
            }
        return refuseCallBack(1278, id);
    }
    *function = f;
    return 0;
}

} // extern "C"
