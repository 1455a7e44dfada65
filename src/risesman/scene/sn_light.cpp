// Light studios (type 6) and lights (type 7). A studio holds lights and
// further studios in a directory, keeps its settings in the "light studio"
// interface shader and mirrors them in its record; a light wraps one kernel
// light shader in a shader description, with a usage mask, on/off and
// placement flags and an optional light primitive that draws it.

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "quarn/riimage.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risysjournal.h"
#include "quarn/riview.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smlight.h"
#include "risesman/tree/smmask.h"
#include "risesman/core/smsessions.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/appearance/smshade.h"
#include "risesman/tree/smupdate.h"
#include "risesman/core/smuserdata.h"
#include "risesman/tree/smvars.h"
#include "risesman/views/smsvthumb.h"
#include "quarn/riitface.h"

namespace {

// In this file the variable and action callbacks answer 2, not BAD, for an id they do not handle.
// BAD is for an id they know that comes with a missing record, a missing value or a value of the
// wrong type.
constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
// With this bit a get, set or action call asks whether the id is handled. The ids handled here
// return before the value is read or an argument is taken from the list, so a caller may pass a
// null value with it.
constexpr RtNat32 CHECK_ONLY = 0x10000u;
// Enable, the thumbnail actions and the setting of a light argument answer 2 when this bit is set,
// and change nothing in the record.
constexpr RtNat32 OWNER_CALL = 0x20000u;
constexpr RtNat32 JOURNAL = 0x40000u;
// Covers bits 16 to 19. An id is compared after these are masked off: 0x618005 & ~0xF0000 gives
// 0x608005, the studio's intensity scale, with CHECK_ONLY set in the id. The base ids in the
// switches below have zeros in these four bits.
constexpr RtNat32 CALL_FLAGS = 0xF0000u;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
constexpr RtNat32 ATTACH_QUIET = 0x40030000u;
constexpr RtNat32 DIRECTORY_TAG = 0x17006Du;
constexpr RtNat32 IMAGE_TAG = 0x12u;
constexpr RtNat32 TRANSFORM_TAG = 0xF0001u;
constexpr RtNat32 PRIMITIVE_TAG = 0x20001u;
constexpr RtNat32 SHADERDESC_TAG = 0x170065u;
constexpr RtNat32 INTERFACE_CLASS = 0x8C0001u;
constexpr RtControlId GEOMETRY_CONTEXT_CONTROL = 0x2000Cu;

// Null while the session manager has no state. The functions that make records then return null,
// and the ones that destroy records skip handing the memory back to the pool.
RtSmLightState *area() { return smState ? &smState->lights.lights : nullptr; }

// A description of a shader under its table index.
ShaderDesc *describe(RtShader *shader) { return RiShaderDescCreate(shader, RiShaderGetIndexBody(shader)); }

// The type tells how the 32 bits are read: NAT32, BITFIELD, ENUM and BOOLEAN values all pass
// through n32, so one helper serves the four.
RtData word(RtType type, RtNat32 v) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    return d;
}

// The value sits in u.d. Values typed RI_TYPE_FLOAT carry their number in u.d as well (see the
// archive's intensity scale), so the two types differ in the tag and not in the field.
RtData real(RtDouble v) {
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = v;
    return d;
}

RtData vector3(RtType type, const RtDouble *v) {
    RtData d{};
    d.type = type;
    memcpy(d.u.dv, v, 3 * sizeof(RtDouble));
    return d;
}

// ---- Live light records (their primitives go before the primitive class) ----------

struct LiveLight {
    // Must stay the first member. Records are handed around as LightEntity pointers and cast back
    // to LiveLight by linkLive and unlinkLive, which works because both start at the same address.
    LightEntity record;
    LiveLight *next;
    LiveLight *previous;
};
// Head of the doubly linked list of light records, newest first. Studios are not listed; they are
// reached through their entities.
LiveLight *liveLights;

// The record must come from the light pool, whose elements have the size of a LiveLight. For a
// plain LightEntity the links would be written past its end.
void linkLive(LightEntity *r) {
    auto *l = (LiveLight *)r;
    l->previous = nullptr;
    l->next = liveLights;
    if (liveLights) liveLights->previous = l;
    liveLights = l;
}

// A record without a predecessor moves the head only if it is the head. One that was left out when
// RiLightEntityInitialise emptied the list therefore leaves the new list alone. Clearing both
// links afterwards makes a second call harmless to the neighbours.
void unlinkLive(LightEntity *r) {
    auto *l = (LiveLight *)r;
    if (l->previous) l->previous->next = l->next;
    else if (liveLights == l) liveLights = l->next;
    if (l->next) l->next->previous = l->previous;
    l->next = l->previous = nullptr;
}

// ---- Records ---------------------------------------------------------------------------

LightEntity *newLight(ShaderDesc *description) {
    // The record takes over the description when this succeeds. On null the description is still
    // the caller's, and the callers in this file destroy it themselves.
    RtSmLightState *a = area();
    if (!a || !a->lightPool) return nullptr;
    auto *r = (LightEntity *)RiFreeListAllocate(a->lightPool);
    if (!r) return nullptr;
    // The size is that of LiveLight, so the links behind the record are cleared too. Zero flags
    // mean a light that is on and takes part in placement. The clearing has to precede linkLive,
    // or it would wipe the links just made.
    memset(r, 0, sizeof(LiveLight));
    r->description = description;
    r->usage = RI_USAGE_ALL;
    linkLive(r);
    return r;
}

// The pointer is taken by reference so that the record's own field becomes null and a later call
// does nothing. The shadow goes first, while the light it is looked up by still exists.
void dropKernelLight(RtShader *&light) {
    if (!light) return;
    RiLightDestroyShadow(light);
    RiShaderDestroy(light);
    light = nullptr;
}

// When the shader database or the shading module ended before the session
// manager, the kernel shaders and light groups of the records went with
// them: a record forgets them, so that its destruction leaves them alone.
struct EndedModules {
    // True means that the module has ended, not that it is running. The two are kept apart because
    // one module may be gone while the other is still there.
    bool shaders;
    bool groups;
    bool any() const { return shaders || groups; }
};

// Asks the module table afresh on each call; the answer is not stored, since a module can end
// between the destruction of two records.
EndedModules endedModules() {
    return EndedModules{RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != RI_OK,
                        RiModuleIsInitialised(RI_MODULE_SHADER, 0) != RI_OK};
}

// The description itself stays and is still destroyed by its record. Without a shader, and marked
// as a placeholder, it no longer points at a kernel object that went with its module.
void forgetShader(ShaderDesc *d) {
    if (!d) return;
    d->shader = nullptr;
    d->flags |= RI_SHADERDESC_PLACEHOLDER;
}

// The description's shader, the kernel light and the handed-out light belong to the shader
// database, the group to the shading module. Each pair of checks drops just the pointers of the
// module that ended and leaves the others to be destroyed in the normal way.
void forgetEnded(LightEntity &r, EndedModules ended) {
    if (ended.shaders) {
        forgetShader(r.description);
        r.light = r.handedOut = nullptr;
    }
    if (ended.groups) r.group = nullptr;
}

void forgetEnded(LightStudioEntity &r, EndedModules ended) {
    if (ended.shaders) forgetShader(r.description);
    if (ended.groups) {
        r.groupList = nullptr;
        r.studioGroup = nullptr;
    }
}

// Forgetting comes first, so that pointers into ended modules are null before the destroy calls
// below test them. Unlinking has to come before the memory goes back to the pool, as the list
// links lie in that same memory. After RiLightEntityTerminate the pool pointer is null and the
// last step is left out.
void destroyLight(LightEntity *r, RtNat32 flags) {
    if (!r) return;
    forgetEnded(*r, endedModules());
    if (r->description) RiShaderDescDestroy(r->description, flags);
    r->description = nullptr;
    dropKernelLight(r->light);
    dropKernelLight(r->handedOut);
    if (r->group) RiLightGroupDestroy(r->group);
    r->group = nullptr;
    if (r->primitive) RiLightPrimitiveDestroy(r->primitive);
    r->primitive = nullptr;
    smKeptElementRelease(&r->element);
    unlinkLive(r);
    if (area() && area()->lightPool) RiFreeListDeallocate(area()->lightPool, r);
}

// Also the way back out of a half-built studio: the kernel objects are tested one by one, so a
// record that lacks its directory, groups or transforms can be passed. The flags go on to the
// description and the directory contents, which decide how the lights inside are destroyed.
void destroyStudio(LightStudioEntity *r, RtNat32 flags) {
    if (!r) return;
    forgetEnded(*r, endedModules());
    if (r->description) RiShaderDescDestroy(r->description, flags);
    r->description = nullptr;
    if (r->lights) RiDirectoryContentsDestroy(r->lights, flags);
    r->lights = nullptr;
    if (r->groupList) RiLightGroupReferenceDestroy(r->groupList, 0);
    r->groupList = nullptr;
    if (r->studioGroup) RiLightGroupDestroy(r->studioGroup);
    r->studioGroup = nullptr;
    if (r->fixedPlacement) RiTransformDestroy(r->fixedPlacement);
    if (r->placement) RiTransformDestroy(r->placement);
    r->fixedPlacement = r->placement = nullptr;
    if (r->thumbnail) RiImageDestroy(r->thumbnail);
    r->thumbnail = nullptr;
    smKeptElementRelease(&r->element);
    // The orientation holds a kept element of its own besides the record's. Both are released
    // here, which is why code that copies an orientation takes care that two records do not end up
    // with the same element.
    smKeptElementRelease(&r->orientation.element);
    if (area() && area()->studioPool) RiFreeListDeallocate(area()->studioPool, r);
}

// The studio's flag normalisations: shadows on wins over off, shadow type 2
// over type 1, geometry shown when selected wins over hidden. Each pair is
// one setting of the interface shader, which knows no value with both bits.
RtBitfield normaliseFlags(RtBitfield f) {
    // Only the losing bit of a pair is cleared. When the winning bit is absent the other one stays
    // as it is, and with neither bit set the pair reads as 0.
    if (f & RI_STUDIO_SHADOWS_ON) f &= ~RI_STUDIO_SHADOWS_OFF;
    if (f & RI_STUDIO_SHADOW_TYPE_2) f &= ~RI_STUDIO_SHADOW_TYPE_1;
    if (f & RI_STUDIO_GEOMETRY_SELECTED) f &= ~RI_STUDIO_GEOMETRY_HIDDEN;
    return f;
}

// ---- Placement --------------------------------------------------------------------------

// Transforms every point and vector argument of a shader.
RtStatus transformShader(RtShader *shader, RtTransform *t) {
    // A missing shader or transform is no error and leaves everything as it is. Arguments are
    // found by walking the shader's own name list, so this works for shader kinds that are not in
    // POSITION_ARGS. An argument that cannot be read is skipped, while failures to set one are
    // gathered in the status.
    if (!shader || !t) return RI_OK;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    RtStatus status = RiShaderEnquire(shader, nullptr, nullptr, &count, &names);
    if (status != RI_OK || !names) return status;
    for (RtNat32 i = 0; i < count; ++i) {
        RtData d{};
        if (!names[i] || RiShaderGetArg(shader, names[i], &d) != RI_OK) continue;
        RtDouble out[3];
        switch (d.type) {
        case RI_TYPE_POINT: case RI_TYPE_DOUBLEPOINT: RiTransformDoublePoint(out, d.u.dv, t); break;
        case RI_TYPE_VECTOR: case RI_TYPE_DOUBLEVECTOR: {
            RiTransformDoubleVector(out, d.u.dv, t);
            // Vectors come out with length 1, so a scaling transform turns them without stretching
            // them. With a scale of 2, (0,0,1) becomes (0,0,2) and is brought back to (0,0,1). A
            // vector shorter than 1e-10 is left undivided, which avoids a division by zero.
            const RtDouble l = sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
            if (l >= 1e-10)
                for (RtDouble &c : out) c /= l;
            break;
        }
        default: continue;
        }
        memcpy(d.u.dv, out, sizeof out);
        status |= RiShaderSetArg(shader, names[i], &d);
    }
    return status;
}

// A new transform: the inverse of t, or null.
RtTransform *inverseOf(RtTransform *t) {
    // The caller owns the result. Null stands for two cases, no transform given or one that cannot
    // be inverted; a caller that must tell them apart has to look at t as well, as setArgument
    // does.
    RtTransform *c = t ? RiTransformCopy(t) : nullptr;
    if (c && RiTransformInvert(c) != RI_OK) {
        RiTransformDestroy(c);
        c = nullptr;
    }
    return c;
}

// Re-places every light of the studio when its fixed-in-world flag changes.
RtStatus replace(LightStudioEntity *r, RtBitfield oldFlags) {
    // The caller has already stored the new flags in the record and passes the old ones. Switching
    // the flag on moves the lights' own coordinates into world coordinates; switching it off moves
    // them back. With a placement that shifts x by 5, a light at x = 1 is stored as 6 while fixed,
    // and returns to 1 when released.
    const bool was = oldFlags & RI_STUDIO_FIXED, now = r->flags & RI_STUDIO_FIXED;
    if (was == now) return RI_OK;
    RtTransform *apply = nullptr;
    RtTransform *keep = nullptr;
    if (now) {
        // An explicit placement wins over the one derived from the orientation. The result is a
        // transform of our own in either case, because it is kept in the record below and
        // destroyed with it.
        keep = r->placement ? RiTransformCopy(r->placement) : RiOrientationGetTransform(&r->orientation, nullptr, nullptr);
        // An orientation that yields no placement (no view to take the
        // axes from) places the lights where they are.
        if (!keep) keep = RiTransformCreate();
        if (!keep) return NO_MEMORY;
        // The lights were already moved by an earlier placement. Its inverse is joined with the
        // new one, so that the old move is undone and not added to.
        if (r->fixedPlacement) {
            apply = inverseOf(r->fixedPlacement);
            if (apply) RiTransformConcatenate(apply, keep);
        } else {
            apply = RiTransformCopy(keep);
        }
    } else {
        // Releasing the studio applies the inverse of the stored placement and leaves keep null. A
        // record without a stored placement gives a null transform, and its lights are not
        // touched.
        apply = inverseOf(r->fixedPlacement);
    }
    RtStatus status = RI_OK;
    RtEntityRef *list = nullptr;
    // The mask limits the list to lights. The list belongs to this function and is destroyed
    // below, while the entities in it stay with the directory.
    if (apply && r->lights && RiDirectoryContentsGetChildren(r->lights, &list, area()->maskLight, 0, nullptr) >= 0) {
        for (RtEntityRef *n = list; n; n = n->next) {
            LightEntity *l = RiLightFromEntity(n->entity);
            if (l) status |= RiLightStudioPlaceLight(l, apply);
        }
    }
    RiEntityRefDestroyBody(list);
    if (apply) RiTransformDestroy(apply);
    if (r->fixedPlacement) RiTransformDestroy(r->fixedPlacement);
    // The record owns keep from here on. A stored placement is also the sign by which
    // lightPlacement knows that the lights already hold world coordinates, so it must be null once
    // the studio is released.
    r->fixedPlacement = keep;
    return status;
}

// ---- Light positions ----------------------------------------------------------------------

struct PositionArgs {
    // The kind is the table index of a light shader, and position and aim are the table indices of
    // its arguments. An aim of 0 means that the kind has none.
    RtNat32 kind;
    RtNat32 position;
    RtNat32 aim;
};
// Kinds that are missing here have no position variables and are refused by the argument actions
// too. The row for 107 has an aim of 0: its position can be read and set, while its aim and
// direction are answered with BAD.
constexpr PositionArgs POSITION_ARGS[] = {
    {93, 96, 97}, {107, 110, 0}, {122, 125, 126}, {415, 418, 419}, {587, 607, 592}};

// The transform between the light's own coordinates and world coordinates
// (own to world), or null when none applies. The studio's orientation is
// fitted to the bounds given, else to those of the current session view.
RtTransform *lightPlacement(RtEntity *entity, LightEntity *light, const RtFloat *bounds = nullptr) {
    // Null means that the coordinates are to be used unchanged. That is so for a light flagged as
    // not placed, one whose parent is no studio, one in a studio with a fixed placement (its
    // coordinates are world coordinates by then), or an orientation that yields no transform. The
    // caller destroys a result that is not null.
    if (light->flags & RI_LIGHT_NOT_PLACED) return nullptr;
    RtEntity *parent = entity ? RiEntityGetParent(entity) : nullptr;
    LightStudioEntity *studio = RiLightStudioFromEntity(parent);
    if (!studio || studio->fixedPlacement) return nullptr;
    RtTransform *t = RiOrientationGetTransform(&studio->orientation, bounds, nullptr);
    // The transform of the light's own primitive is added to that of the studio. It is not used
    // alone: without an orientation transform the result stays null.
    RtTransform *own = light->primitive ? RiPrimitiveGetTransform(light->primitive) : nullptr;
    if (t && own) RiTransformConcatenate(t, own);
    return t;
}

// False leaves out untouched. Argument index 0 has no name, so asking for the aim of a kind
// without one fails here instead of reading some other argument.
bool readPoint(RtShader *shader, RtNat32 arg, RtDouble out[3]) {
    RtData d{};
    const char *name = RiLightArgName(arg);
    if (!shader || !name || RiShaderGetArg(shader, name, &d) != RI_OK) return false;
    memcpy(out, d.u.dv, 3 * sizeof(RtDouble));
    return true;
}

// The argument is read before it is written, so that the value keeps the type the shader gave it
// and only the three coordinates change. Unlike readPoint it does not test the shader; callers
// have to do that.
RtStatus writePoint(RtShader *shader, RtNat32 arg, const RtDouble in[3]) {
    RtData d{};
    const char *name = RiLightArgName(arg);
    if (!name || RiShaderGetArg(shader, name, &d) != RI_OK) return BAD;
    memcpy(d.u.dv, in, 3 * sizeof(RtDouble));
    return RiShaderSetArg(shader, name, &d);
}

// ---- Class callbacks: studios ----------------------------------------------------------

RtStatus studioDestroy(RtEntity *, void *instance, RtNat32 flags) {
    destroyStudio((LightStudioEntity *)instance, flags);
    return RI_OK;
}

// Makes a separate studio: the description, the directory with its lights, the transforms and the
// thumbnail are copied, not shared. Light groups and the build state are not carried over; the new
// record starts with none and with 0.
RtStatus studioCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    auto *r = (LightStudioEntity *)instance;
    *out = nullptr;
    if (!r) return NO_MEMORY;
    ShaderDesc *d = nullptr;
    if (r->description && RiShaderDescCopy(r->description, 0, &d) != RI_OK) return NO_MEMORY;
    LightStudioEntity *c = RiLightStudioRecordCreate(d);
    if (!c) {
        if (d) RiShaderDescDestroy(d, 0);
        return NO_MEMORY;
    }
    RtStatus status = RI_OK;
    // A studio needs a directory to take lights, so one without gets a new empty directory that
    // admits lights and studios.
    if (r->lights) status = RiDirectoryContentsCopy(r->lights, flags, &c->lights);
    else c->lights = RiDirectoryContentsCreate(0, area()->maskBoth);
    if (status != RI_OK || !c->lights) {
        // By now the new record owns the copied description, and destroying the record releases
        // that along with whatever part of the directory was made.
        destroyStudio(c, QUIET_DESTROY);
        return NO_MEMORY;
    }
    if (r->fixedPlacement) c->fixedPlacement = RiTransformCopy(r->fixedPlacement);
    if (r->placement) c->placement = RiTransformCopy(r->placement);
    c->shadowRes = r->shadowRes;
    c->intensityScale = r->intensityScale;
    c->flags = r->flags;
    c->usage = r->usage;
    // The copy's element pointer is saved around RiOrientationCopy and put back. If both records
    // held the source's element, destroyStudio would release it twice.
    RtArchiveElement *kept = c->orientation.element;
    RiOrientationCopy(&c->orientation, &r->orientation);
    c->orientation.element = kept;
    if (r->thumbnail) RiImageDup(r->thumbnail, &c->thumbnail);
    // Comes last because it writes the record's settings into the interface shader, and these must
    // all have been copied by then.
    RiLightStudioUpdateInterface(c);
    *out = c;
    return RI_OK;
}

RtInt32 studioChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *sibling, RtNat32 op) {
    auto *r = (LightStudioEntity *)instance;
    // Without a directory nothing can match, so the answer is 1, the same as for a directory
    // search that finds no match.
    if (!r || !r->lights) return 1;
    const RtInt32 answer = RiDirectoryContentsChild(parent, r->lights, child, sibling, op);
    // A search that does not match a nested studio goes on inside it.
    if (answer == 1 && (op & RI_CHILD_CHECK) && (op & RI_CHILD_MOVE) &&
        RiEntityIsTypeBody(child, RI_LIGHT_STUDIO_TYPE))
        return 4;
    return answer;
}

RtInt32 studioChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    auto *r = (LightStudioEntity *)instance;
    if (!r || !r->lights) return 0;
    RtInt32 count = 0;
    // The direct result matters for its sign alone: a negative one is passed on as an error,
    // otherwise the number of children comes from count.
    const RtInt32 n = RiDirectoryContentsGetChildren(r->lights, list, mask, flags, &count);
    return n < 0 ? n : count;
}

// Works in two passes. The first switch decides whether the id is known and which type it takes,
// the second stores the value; several variables have two ids that share a case. A new variable
// needs a case in both switches: the last default stores the usage mask, so an id named in the
// first switch alone would overwrite the usage.
RtStatus studioSet(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (LightStudioEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    RtType expected;
    switch (base) {
    case 0x8040u: expected = RI_TYPE_GENERICPTR; break;
    case 0x8045u: case 0x60801Eu: case 0x608004u: expected = RI_TYPE_NAT32; break;
    case 0x8046u: case 0x608020u: case 0x60C001u: case 0x60C007u: expected = RI_TYPE_BITFIELD; break;
    case 0x608005u: expected = RI_TYPE_DOUBLE; break;
    case 0x60800Au: case 0x60800Bu: expected = RI_TYPE_ENUM; break;
    case 0x60800Cu: case 0x60800Du: case 0x60800Eu: expected = RI_TYPE_DOUBLEVECTOR; break;
    case 0x608014u: expected = RI_TYPE_BOUNDS; break;
    default: return 2;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    if (value->type != expected) {
        smTrace("RiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", (unsigned)value->type,
                (unsigned)expected, (unsigned)id);
        return BAD;
    }
    RtStatus status = RI_OK;
    Orientation &o = r->orientation;
    switch (base) {
    case 0x8040u:
        // The record owns the image it is given and destroys the one it held. Setting the same
        // image again must not destroy it first, hence the comparison. A null value clears the
        // thumbnail.
        if (r->thumbnail && r->thumbnail != value->u.ptr) RiImageDestroy(r->thumbnail);
        r->thumbnail = (RtImage *)value->u.ptr;
        break;
    case 0x8045u: case 0x60801Eu:
        if (!r->description) return 2;
        status = RiShaderDescSetIndex(entity, r->description, value->u.n32);
        break;
    case 0x8046u: case 0x608020u:
        if (!r->description) return 2;
        status = RiShaderDescSetVariable(entity, r->description, value->u.n32);
        break;
    case 0x608004u: r->shadowRes = value->u.n32; break;
    // Values under 0.01, negative ones included, are stored as 0: 0.005 becomes 0.0, while 0.01 is
    // kept.
    case 0x608005u: r->intensityScale = value->u.d < 0.01 ? 0.0 : value->u.d; break;
    case 0x60800Au: o.axisCode = value->u.n32; break;
    case 0x60800Bu: o.scaleType = value->u.n32; break;
    case 0x60800Cu:
        memcpy(o.userScale, value->u.dv, sizeof o.userScale);
        // The new scale and its edited bit are both in place before RiOrientationUpdateFlags is
        // handed the orientation. Rotation and offset below follow the same order.
        o.flags |= RI_ORIENT_SCALE_EDITED;
        RiOrientationUpdateFlags(&o);
        break;
    case 0x60800Du:
        memcpy(o.userRotation, value->u.dv, sizeof o.userRotation);
        o.flags |= RI_ORIENT_ROTATION_EDITED;
        RiOrientationUpdateFlags(&o);
        break;
    case 0x60800Eu:
        memcpy(o.userOffset, value->u.dv, sizeof o.userOffset);
        o.flags |= RI_ORIENT_OFFSET_EDITED;
        RiOrientationUpdateFlags(&o);
        break;
    case 0x608014u: {
        // Six zeros mean no fixed bounds and clear the flag, so the orientation is no longer tied
        // to a stored box. One value other than zero is enough for the whole set to be taken as
        // bounds, for example (0,0,0,0,0,2).
        bool any = false;
        for (int i = 0; i < 6; ++i) any = any || value->u.dv[i] != 0;
        if (any) {
            RtBounds b;
            for (int i = 0; i < 6; ++i) b[i] = value->u.dv[i];
            status = RiOrientationSetBounds(&o, b, 0, nullptr);
        } else {
            o.flags &= ~RI_ORIENT_FIXED_BOUNDS;
        }
        break;
    }
    case 0x60C001u: {
        // The order matters: replace compares the old flags with those in the record, so the new
        // ones are stored first and the old ones kept aside. The pairs are normalised afterwards,
        // before the interface shader is written.
        const RtBitfield old = r->flags;
        r->flags = value->u.n32;
        status = replace(r, old);
        r->flags = normaliseFlags(r->flags);
        break;
    }
    default: r->usage = value->u.n32; break;
    }
    // A failed set returns without touching the interface shader. A successful one rewrites its
    // settings from the record, whichever variable was set, so the two agree again.
    if (RI_STATUS_FAILED(status)) return status;
    RiLightStudioUpdateInterface(r);
    return status;
}

// Built like studioSet: the first switch lists the known ids, the second fills the value. It knows
// more ids than the setter, since the class, the interface class and the lists of lights, geometry
// and groups can only be read. The last default reads the usage mask, so a new id needs a case in
// both switches.
RtStatus studioGet(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (LightStudioEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    switch (base) {
    case 0x8040u: case 0x8045u: case 0x60801Eu: case 0x8046u: case 0x608020u: case 0x47u: case 0x60001Fu:
    case 0x4Fu: case 0x600021u: case 0x600002u: case 0x600003u: case 0x600006u: case 0x608004u: case 0x608005u:
    case 0x60800Au: case 0x60800Bu: case 0x60800Cu: case 0x60800Du: case 0x60800Eu: case 0x608014u:
    case 0x60C001u: case 0x60C007u: break;
    default: return 2;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    const Orientation &o = r->orientation;
    switch (base) {
    case 0x8040u:
        value->type = RI_TYPE_GENERICPTR;
        // This is the record's own image and not a copy. It stays valid until another thumbnail is
        // set or the studio is destroyed.
        value->u.ptr = r->thumbnail;
        return RI_OK;
    case 0x8045u: case 0x60801Eu:
        *value = word(RI_TYPE_NAT32, RiShaderDescGetIndex(r->description));
        return RI_OK;
    case 0x8046u: case 0x608020u:
        *value = word(RI_TYPE_BITFIELD, RiShaderDescGetEditState(r->description));
        return RI_OK;
    case 0x47u: case 0x60001Fu:
        *value = word(RI_TYPE_BITFIELD, RiShaderDescGetClass(r->description));
        return RI_OK;
    case 0x4Fu: case 0x600021u: *value = word(RI_TYPE_BITFIELD, RI_LIGHT_STUDIO_INTERFACE); return RI_OK;
    case 0x600002u: {
        // The list is asked for on each read and is not kept in the record. It is handed over
        // together with the status of the call, even when that reports a failure.
        RtGenericReference *list = nullptr;
        const RtStatus status = RiLightStudioBuildLights(entity, &list);
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = list;
        return status;
    }
    case 0x600003u: {
        RtGenericReference *list = nullptr;
        const RtStatus status = RiLightStudioGetGeometry(entity, &list);
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = list;
        return status;
    }
    case 0x600006u: {
        RtGenericReference *list = nullptr;
        const RtStatus status = RiLightStudioGetGroups(entity, &list);
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = list;
        return status;
    }
    case 0x608004u: *value = word(RI_TYPE_NAT32, r->shadowRes); return RI_OK;
    case 0x608005u: *value = real(r->intensityScale); return RI_OK;
    case 0x60800Au: *value = word(RI_TYPE_ENUM, o.axisCode); return RI_OK;
    case 0x60800Bu: *value = word(RI_TYPE_ENUM, o.scaleType); return RI_OK;
    case 0x60800Cu: *value = vector3(RI_TYPE_DOUBLEVECTOR, o.userScale); return RI_OK;
    case 0x60800Du: *value = vector3(RI_TYPE_DOUBLEVECTOR, o.userRotation); return RI_OK;
    case 0x60800Eu: *value = vector3(RI_TYPE_DOUBLEVECTOR, o.userOffset); return RI_OK;
    case 0x608014u:
        if (o.flags & RI_ORIENT_FIXED_BOUNDS) {
            RtBounds b;
            RiOrientationGetBounds(&r->orientation, nullptr, b);
            value->type = RI_TYPE_BOUNDS;
            for (int i = 0; i < 6; ++i) value->u.dv[i] = b[i];
        } else {
            // Without fixed bounds the value has type 14 and a null pointer, not six zeros. A
            // caller has to look at the type before it reads dv.
            value->type = (RtType)14;
            value->u.ptr = nullptr;
        }
        return RI_OK;
    case 0x60C001u: *value = word(RI_TYPE_BITFIELD, r->flags); return RI_OK;
    default: *value = word(RI_TYPE_BITFIELD, r->usage); return RI_OK;
    }
}

// The build state goes back to 0 even when there is no description to apply. Otherwise the
// description reports its own outcome through the pointer. The null argument means that no shader
// is asked for here, in contrast to lightGet, which collects one.
RtStatus studioUpdate(RtEntity *, void *instance, RtNat32, RtNat32 *outcome) {
    auto *r = (LightStudioEntity *)instance;
    if (outcome) *outcome = 1;
    if (!r) return BAD;
    r->buildState = 0;
    if (!r->description) {
        if (outcome) *outcome = 4;
        return RI_OK;
    }
    return RiShaderDescApply(r->description, nullptr, outcome);
}

RtStatus studioPurge(RtEntity *, void *instance, RtNat32 flags) {
    auto *r = (LightStudioEntity *)instance;
    return r && r->lights ? RiDirectoryContentsPurge(r->lights, flags) : RI_OK;
}

// Enable and the two thumbnail actions are dealt with here, and other actions go to the shader
// description with the full action word and an argument list from which nothing has been taken.
// The order of the tests is part of the contract: a check takes no argument, and a journalled call
// closes its line before an owner call is turned down.
RtStatus studioAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (LightStudioEntity *)instance;
    const RtNat32 base = action & ~CALL_FLAGS;
    if (base == 0x8001u || base == 0x608001u || base == 0x8010u) {
        if (action & CHECK_ONLY) return RI_OK;
        // A journalled call ends the journal line of the entity action: the
        // thumbnail actions take no arguments, enable takes its on state.
        if (action & JOURNAL) {
            if (base == 0x8010u) RiJournalInt32(va_arg(arguments, RtInt32));
            RiJournalEnd();
        }
        if (action & OWNER_CALL) return 2;
        // Enabling has no effect on a studio itself. The action is accepted so that it does not
        // count as unknown.
        if (base == 0x8010u) return RI_OK;
        if (!r) return BAD;
        // The address of the thumbnail field is passed, so the rendered image can be stored
        // directly in the record.
        return RiStudioThumbnailRender(entity, &r->thumbnail);
    }
    if (!r || !r->description) return 2;
    return RiShaderDescAction(entity, r->description, action, arguments);
}

// Object stream: flags, shadow resolution, intensity scale, thumbnail,
// orientation, fixed placement, directory.
RtStatus studioWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    // The order of the fields and the versions that include them must match studioRead step by
    // step, as the stream carries no names for them. The usage mask is not written; a studio that
    // is read back has the default RI_USAGE_ALL.
    auto *r = (LightStudioEntity *)instance;
    if (!r || !RiEntityIOVersionCheck(1, 0)) return BAD;
    RtNat32 flags = r->flags;
    RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    status |= RiDataObjectWrite(RI_DOT_NAT32, &r->shadowRes, stream);
    if (RiEntityIOVersionCheck(4, 0)) status |= RiDataObjectWrite(RI_DOT_FLOAT, &r->intensityScale, stream);
    status |= RiDataObjectWrite(0x1000025u, &r->thumbnail, stream);
    // Version 6 brought the orientation into the stream and also changed the object type under
    // which the fixed placement is written. The reader chooses between the same two types by the
    // same limit.
    const bool six = RiEntityIOVersionCheck(6, 0);
    if (six) status |= RiOrientationWrite(&r->orientation, stream);
    status |= RiDataObjectWrite(six ? 0x10F0001u : 0x1000016u, &r->fixedPlacement, stream);
    if (RI_STATUS_FAILED(status)) return status;
    return status | RiDirectoryContentsWrite(r->lights, stream);
}

// The record is made first and read into directly, so what an older version lacks keeps its
// default. A stream of version 3 has no intensity scale, and the studio stays at 1.0.
RtStatus studioRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    const RtNat32 version = RiDataObjectGetVersion(stream, 0x170002u);
    LightStudioEntity *r = RiLightStudioRecordCreate(nullptr);
    if (!r) return NO_MEMORY;
    RtNat32 flags = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
    status |= RiDataObjectRead(RI_DOT_NAT32, &r->shadowRes, stream);
    if (version >= 4) status |= RiDataObjectRead(RI_DOT_FLOAT, &r->intensityScale, stream);
    status |= RiDataObjectRead(0x1000025u, &r->thumbnail, stream);
    flags &= 0xFFFFFFu;
    if (version >= 6) {
        status |= RiOrientationRead(&r->orientation, stream);
    } else {
        // Before version 6 the axis code was held in bits 8 to 11 of the flags. Flags of 0x312
        // give axis code 3 and leave 0x12; the bits are cleared so that they are not taken for
        // flags of today.
        r->orientation.axisCode = (flags >> 8) & 0xFu;
        flags &= ~0xF00u;
    }
    // The flags are stored without a call to replace. Lights in a fixed studio were written with
    // coordinates that already include the placement, and moving them again would shift them
    // twice.
    r->flags = flags;
    if (!RI_STATUS_FAILED(status))
        status |= RiDataObjectRead(version >= 6 ? 0x10F0001u : 0x1000016u, &r->fixedPlacement, stream);
    if (!RI_STATUS_FAILED(status)) status |= RiDirectoryContentsRead(stream, &r->lights);
    // A studio without a directory is not accepted, even when the reads went well. The record is
    // destroyed with whatever had been read into it.
    if (RI_STATUS_FAILED(status) || !r->lights) {
        destroyStudio(r, QUIET_DESTROY);
        return RI_STATUS_FAILED(status) ? status : BAD;
    }
    // Directories from before version 23 get the present mask of lights and studios in place of
    // the one they were read with, unless bit 0x20 of the application's options asks to leave it.
    if (version < 23 && !(smState->application.optionFlags & 0x20u)) r->lights->mask = area()->maskBoth;
    RiLightStudioUpdateInterface(r);
    *instance = r;
    return status;
}

RtStatus studioDebug(void *instance, RtNat32 flags) {
    auto *r = (LightStudioEntity *)instance;
    if (!r) return RI_OK;
    smTrace("Lights: %s\n", r->lights && r->lights->count ? "yes" : "none");
    smTrace("Shadow Resolution: %d\n", (int)r->shadowRes);
    smTrace("Intensity Scale: %g\n", r->intensityScale);
    smTrace("Flags: 0x%x\n", (unsigned)r->flags);
    smTrace("Usage: 0x%x\n", (unsigned)r->usage);
    RtStatus status = r->lights ? RiDirectoryContentsDebug(r->lights, flags) : RI_OK;
    if (r->description) status |= RiShaderDescDebug(r->description, flags);
    return status;
}

// ---- Class callbacks: lights -------------------------------------------------------------

RtStatus lightDestroy(RtEntity *, void *instance, RtNat32 flags) {
    destroyLight((LightEntity *)instance, flags);
    return RI_OK;
}

// Copies the description, the flags and the usage mask. The copy starts without a kernel light, a
// group or a primitive; lightUpdate makes the primitive when the light is first updated.
RtStatus lightCopy(RtEntity *, void *instance, RtEntity *, RtNat32, void **out) {
    auto *r = (LightEntity *)instance;
    *out = nullptr;
    if (!r || !r->description) return NO_MEMORY;
    ShaderDesc *d = nullptr;
    if (RiShaderDescCopy(r->description, 0, &d) != RI_OK || !d) return NO_MEMORY;
    LightEntity *c = newLight(d);
    if (!c) {
        RiShaderDescDestroy(d, 0);
        return NO_MEMORY;
    }
    c->flags = r->flags;
    c->usage = r->usage;
    *out = c;
    return RI_OK;
}

RtInt32 lightChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    auto *r = (LightEntity *)instance;
    return r ? RiShaderDescChildCallBack(parent, r->description, child, RI_LIGHT_TYPE, op) : 1;
}

RtInt32 lightChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    auto *r = (LightEntity *)instance;
    return r && r->description ? RiShaderDescGetChildren(r->description, mask, flags, list) : 0;
}

// The flag is kept the other way round, as off, so a record cleared to zero is a light that is on.
// Any value of on other than 0 switches the light on.
RtStatus enable(LightEntity *r, RtInt32 on) {
    if (on) r->flags &= ~RI_LIGHT_OFF;
    else r->flags |= RI_LIGHT_OFF;
    return RI_OK;
}

// Uses the same two passes as studioSet, with the position variables split off between them. The
// last default stores the usage mask here too, so a new id has to be added to both switches.
RtStatus lightSet(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (LightEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    RtType expected;
    bool position = false;
    switch (base) {
    case 0x708003u: case 0x804Bu: case 0x708006u: expected = RI_TYPE_GENERICPTR; break;
    case 0x8045u: case 0x708004u: expected = RI_TYPE_NAT32; break;
    case 0x8046u: case 0x708005u: case 0x70C001u: case 0x70C00Cu: expected = RI_TYPE_BITFIELD; break;
    case 0x8048u: case 0x708008u: case 0x8049u: case 0x708009u: expected = RI_TYPE_DOUBLEPOINT; position = true; break;
    case 0x804Au: case 0x70800Au: case 0x804Cu: case 0x70800Bu:
        expected = RI_TYPE_DOUBLEVECTOR;
        position = true;
        break;
    default: return 2;
    }
    // Whether a position variable exists depends on the light's kind, so this comes before the
    // check-only answer: asking a light of a kind without a position gives BAD even as a mere
    // check.
    if (position && r) {
        RtNat32 p = 0, a = 0;
        if (RiLightPositionArgIndices(RiLightEntityKind(r), &p, &a) != RI_OK) return BAD;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    if (value->type != expected) {
        smTrace("RiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", (unsigned)value->type,
                (unsigned)expected, (unsigned)id);
        return BAD;
    }
    // The id is passed without its call bits, because RiLightSetPosition compares it with the
    // plain numbers.
    if (position) return RiLightSetPosition(entity, r, base, value);
    switch (base) {
    case 0x708003u:
        // The primitive is made when first needed. Setting geometry or a transform may come before
        // the first lightUpdate, which would otherwise create it.
        if (!r->primitive) r->primitive = RiLightPrimitiveCreate(entity, r);
        if (!r->primitive) return NO_MEMORY;
        return RiLightPrimitiveSetGeometry(r->primitive, (RtPrim *)value->u.ptr);
    case 0x804Bu: case 0x708006u: {
        if (!r->primitive) r->primitive = RiLightPrimitiveCreate(entity, r);
        if (!r->primitive) return NO_MEMORY;
        auto *t = (RtTransform *)value->u.ptr;
        const RtStatus status = RiPrimitiveSetTransform(r->primitive, t);
        // The caller gives up the transform: it is destroyed here whether or not it could be set.
        // A null one is passed on to the primitive as it is.
        if (t) RiTransformDestroy(t);
        return status;
    }
    case 0x8045u: case 0x708004u: {
        // The kind of a light is the table index of its description. A new index can thus turn it
        // into another kind, and the primitive that draws it has to follow.
        const RtStatus status = RiShaderDescSetIndex(entity, r->description, value->u.n32);
        if (!RI_STATUS_FAILED(status) && r->primitive) RiLightPrimitiveRefresh(r->primitive);
        return status;
    }
    case 0x8046u: case 0x708005u: return RiShaderDescSetVariable(entity, r->description, value->u.n32);
    case 0x70C001u:
        // The exclusive-or picks out a change of the off bit. A change first runs as the enable
        // action, with 1 for on and 0 for off, and then the whole word is stored; both leave the
        // same off bit in the record.
        if ((value->u.n32 ^ r->flags) & RI_LIGHT_OFF)
            RiEntityActionBody(entity, 0x8010u, (RtInt32)((value->u.n32 & RI_LIGHT_OFF) ? 0 : 1));
        r->flags = value->u.n32;
        return RI_OK;
    default: r->usage = value->u.n32; return RI_OK;
    }
}

// Knows the setter's ids and in addition the shader and the shader class, which can only be read.
// Position variables depend on the light's kind here in the same way as in lightSet, check-only
// calls included.
RtStatus lightGet(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (LightEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    bool position = false;
    switch (base) {
    case 0x41u: case 0x700002u: case 0x47u: case 0x700007u: case 0x4Eu: case 0x708003u: case 0x8045u:
    case 0x708004u: case 0x8046u: case 0x708005u: case 0x804Bu: case 0x708006u: case 0x70C001u: case 0x70C00Cu:
        break;
    case 0x8048u: case 0x708008u: case 0x8049u: case 0x708009u: case 0x804Au: case 0x70800Au: case 0x804Cu:
    case 0x70800Bu: position = true; break;
    default: return 2;
    }
    if (position && r) {
        RtNat32 p = 0, a = 0;
        if (RiLightPositionArgIndices(RiLightEntityKind(r), &p, &a) != RI_OK) return BAD;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    if (position) return RiLightGetPosition(entity, r, base, value);
    switch (base) {
    case 0x41u: case 0x700002u: {
        RtNat32 outcome = 0;
        // The shader goes into handedOut, a field apart from the record's own kernel light. The
        // record keeps it and destroys it in destroyLight, so the caller must not destroy what it
        // gets.
        const RtStatus status = RiShaderDescApply(r->description, &r->handedOut, &outcome);
        value->type = RI_TYPE_SHADER;
        value->u.ptr = r->handedOut;
        return status;
    }
    case 0x47u: case 0x700007u: *value = word(RI_TYPE_BITFIELD, RiShaderDescGetClass(r->description)); return RI_OK;
    case 0x4Eu: case 0x708003u:
        value->type = RI_TYPE_GENERICPTR;
        // The value is the primitive that draws the light, not the geometry that was set under the
        // same id. A primitive without geometry counts as none and gives null.
        value->u.ptr = r->primitive && RiLightPrimitiveHasGeometry(r->primitive) ? r->primitive : nullptr;
        return RI_OK;
    case 0x8045u: case 0x708004u: *value = word(RI_TYPE_NAT32, RiShaderDescGetIndex(r->description)); return RI_OK;
    case 0x8046u: case 0x708005u:
        *value = word(RI_TYPE_BITFIELD, RiShaderDescGetEditState(r->description));
        return RI_OK;
    case 0x804Bu: case 0x708006u:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = r->primitive ? RiPrimitiveGetTransform(r->primitive) : nullptr;
        return RI_OK;
    case 0x70C001u: *value = word(RI_TYPE_BITFIELD, r->flags); return RI_OK;
    default: *value = word(RI_TYPE_BITFIELD, r->usage); return RI_OK;
    }
}

// The light's own arguments in world coordinates: position, aim (when the
// kind has one) and the cone angle of a spot light.
struct WorldLight {
    // For a kind without an aim the aim holds a copy of the position, so both fields can be read
    // for each kind that has a position.
    RtDouble position[3];
    RtDouble aim[3];
};

// RiLightGetPosition has already applied the studio's placement, so both points are in world
// coordinates. For kind 107 the table gives an aim of 0 and the function ends with the aim equal
// to the position.
RtStatus worldLight(RtEntity *entity, LightEntity *r, WorldLight *w) {
    RtData d{};
    RtStatus status = RiLightGetPosition(entity, r, 0x8048u, &d);
    if (status != RI_OK) return status;
    memcpy(w->position, d.u.dv, sizeof w->position);
    memcpy(w->aim, w->position, sizeof w->aim);
    RtNat32 positionArg = 0, aimArg = 0;
    RiLightPositionArgIndices(RiLightEntityKind(r), &positionArg, &aimArg);
    if (!aimArg) return RI_OK;
    status = RiLightGetPosition(entity, r, 0x8049u, &d);
    if (status == RI_OK) memcpy(w->aim, d.u.dv, sizeof w->aim);
    return status;
}

// Sets the session view's camera to look through the light.
RtStatus lookThrough(RtEntity *entity, LightEntity *r, RtEntity *sessionView, RtNat32 updateFlags) {
    // Three kinds can be looked through, and the camera is built differently for each. Kind 93
    // gives a direction, 107 a position without an aim, and 122 a position, an aim and a cone
    // angle. The camera is set on the session view first, then its flags, then the update if one
    // is asked for.
    const RtNat32 kind = RiLightEntityKind(r);
    if ((kind != 93 && kind != 107 && kind != 122) || smEntityGone(sessionView)) return BAD;
    WorldLight w{};
    RtStatus status = worldLight(entity, r, &w);
    if (status != RI_OK) return status;
    // The centre of the session view's bounds, or the origin when it has none. The bounds hold the
    // two limits of each axis side by side: limits of -1 and 3 in x give a centre of 1.
    RtDouble centre[3] = {0, 0, 0};
    RtData b{};
    if (RiEntityGetVariableBody(sessionView, 0xB0800Cu, &b) == RI_OK && b.type == RI_TYPE_BOUNDS)
        for (int i = 0; i < 3; ++i) centre[i] = (b.u.dv[2 * i] + b.u.dv[2 * i + 1]) / 2;
    RtPoint from, to;
    for (int i = 0; i < 3; ++i) {
        // For kind 93 only the difference between position and aim counts, so the camera is moved
        // to look at the centre from that side. Position (0,0,5) and aim (0,0,2) with the centre
        // at the origin give a camera at (0,0,3) looking at (0,0,0). The other two kinds keep the
        // light's position; 107 has no aim and looks at the centre.
        if (kind == 93) {
            from[i] = centre[i] + (w.position[i] - w.aim[i]);
            to[i] = centre[i];
        } else {
            from[i] = w.position[i];
            to[i] = kind == 107 ? centre[i] : w.aim[i];
        }
    }
    // The z axis is up unless the view of the current session supplies a vector of its own.
    RtVector up = {0, 0, 1};
    RtData v{};
    RtEntity *session = RiSesmanCurrentSession();
    if (session && RiEntityGetVariableBody(session, 0xC0800Du, &v) == RI_OK && v.u.ptr) {
        RtData u{};
        if (RiViewGetParameter((RtView)v.u.ptr, 18, &u) == RI_OK && u.u.ptr) memcpy(up, u.u.ptr, sizeof up);
    }
    // Used for the kinds without a cone, and for kind 122 when its cone angle cannot be read. In
    // that last case cone stays false, and the view gets the same flag word as the other kinds.
    RtDouble angle = 60;
    bool cone = false;
    if (kind == 122) {
        RtData c{};
        if (RiShaderGetArg(r->description->shader, "cone angle", &c) == RI_OK) {
            angle = c.u.d;
            cone = true;
        }
    }
    RtView view = RiViewCreate();
    if (!view) return NO_MEMORY;
    status = RiViewSetPinhole(view, from, to, up, kind == 93 ? 1 : 2, angle);
    if (status != RI_OK) {
        RiViewDestroy(view);
        return status;
    }
    RtData camera{};
    camera.type = RI_TYPE_GENERICPTR;
    camera.u.ptr = view;
    status = RiEntitySetVariableBody(sessionView, 0xB0800Du, &camera);
    // The view is ours until the session view has accepted it, so it is destroyed on the way out
    // here. After a successful set it must not be destroyed any more.
    if (RI_STATUS_FAILED(status)) {
        RiViewDestroy(view);
        return status;
    }
    RtData flags = word(RI_TYPE_BITFIELD, cone ? 0x8000000Cu : 0x4000000Cu);
    status |= RiEntitySetVariableBody(sessionView, 0xB0800Bu, &flags);
    if (updateFlags) status |= RiEntityActionBody(sessionView, 0xB08001u, updateFlags);
    return status;
}

// Places the light at the camera of the session view's kernel view.
RtStatus placeFromView(RtEntity *entity, LightEntity *r, RtEntity *sessionView) {
    // The reverse of lookThrough: the camera's position becomes the light's position, its target
    // the aim, and for kind 122 its field of view the cone angle. Kind 107 takes the position
    // alone. The first step that fails ends the sequence, and the steps before it stay in effect.
    const RtNat32 kind = RiLightEntityKind(r);
    if ((kind != 93 && kind != 107 && kind != 122) || smEntityGone(sessionView)) return BAD;
    RtData v{};
    RtStatus status = RiEntityGetVariableBody(sessionView, 0xB0800Du, &v);
    if (status != RI_OK || !v.u.ptr) return BAD;
    RtPoint from, to;
    RtVector up;
    RtEnum projection = 0;
    RtDouble dimension = 0;
    status = RiViewGetPinhole((RtView)v.u.ptr, from, to, up, &projection, &dimension);
    if (status != RI_OK) return status;
    // The camera is given in world coordinates. RiLightSetPosition turns them back into the
    // light's own, so the light ends up at the camera even in a studio with an orientation.
    RtData p = vector3(RI_TYPE_DOUBLEPOINT, from);
    status = RiLightSetPosition(entity, r, 0x8048u, &p);
    if (kind != 107 && status == RI_OK) {
        p = vector3(RI_TYPE_DOUBLEPOINT, to);
        status = RiLightSetPosition(entity, r, 0x8049u, &p);
    }
    if (kind == 122 && status == RI_OK) {
        RtData c{};
        c.type = RI_TYPE_FLOAT;
        c.u.d = dimension;
        // The name comes from the shader table, with the plain text as a fallback when the table
        // has no entry for the index.
        status = RiShaderSetArg(r->description->shader, RiLightArgName(128) ? RiLightArgName(128) : "cone angle", &c);
    }
    return status;
}

// ---- Light arguments by table index --------------------------------------------------------

constexpr RtNat32 SELECT_VALUE = 0x170002u;   // the argument's current value
constexpr RtNat32 SELECT_ARG_FLAGS = 0x17000Au;
constexpr RtNat32 SECOND_SCALE = 0x20u;       // argument option: the second scale factor
// Has the same value as CHECK_ONLY but is looked for in another word: this one is in the flags
// argument of the action, the other in the action number itself.
constexpr RtNat32 ARG_PLACED = 0x10000u;      // argument-action flag: cross the studio's placement
constexpr RtNat32 VARIABLE_BOUNDS = 0x4Du;    // every entity's bounds

bool hasPositionArgs(const LightEntity *r) {
    RtNat32 p = 0, a = 0;
    return RiLightPositionArgIndices(RiLightEntityKind(r), &p, &a) == RI_OK;
}

// The flag word of the argument actions: 0x10000 crosses the placement; the
// call bits 0x20000, 0x40000 and 0x80000 are accepted and change nothing,
// as in the ids of the position variables. Any other bit is refused.
bool argumentFlagsValid(RtNat32 flags) { return (flags & ~CALL_FLAGS) == 0; }

bool movable(const RtData &value) {
    return value.type == RI_TYPE_POINT || value.type == RI_TYPE_DOUBLEPOINT || value.type == RI_TYPE_VECTOR ||
           value.type == RI_TYPE_DOUBLEVECTOR;
}

// Moves a point or vector value by t: points as points, vectors as vectors;
// values of other types stay as they are.
void moveValue(RtData *value, RtTransform *t) {
    // Vectors keep the length that the transform gives them, in contrast to transformShader: with
    // a scale of 2, (0,0,1) becomes (0,0,2). The argument's value can thus be carried to world
    // coordinates and back without losing its length.
    if (!t) return;
    RtDouble out[3];
    switch (value->type) {
    case RI_TYPE_POINT: case RI_TYPE_DOUBLEPOINT: RiTransformDoublePoint(out, value->u.dv, t); break;
    case RI_TYPE_VECTOR: case RI_TYPE_DOUBLEVECTOR: RiTransformDoubleVector(out, value->u.dv, t); break;
    default: return;
    }
    memcpy(value->u.dv, out, sizeof out);
}

// The placement (own to world) for an argument action: the studio's
// orientation fitted to the bounds of the entity given (its bounds
// variable), or to the current session view's without one or when the
// entity has no bounds.
RtTransform *argumentPlacement(RtEntity *entity, LightEntity *r, RtEntity *boundsEntity) {
    RtData b{};
    if (boundsEntity && RiEntityGetVariableBody(boundsEntity, VARIABLE_BOUNDS, &b) == RI_OK &&
        b.type == RI_TYPE_BOUNDS) {
        RtBounds bounds;
        // The variable delivers doubles while the orientation is fitted to single-precision
        // bounds, so the six values are converted one by one.
        for (int i = 0; i < 6; ++i) bounds[i] = (RtFloat)b.u.dv[i];
        return lightPlacement(entity, r, bounds);
    }
    return lightPlacement(entity, r);
}

// Reads one argument of the light by table index through its description;
// with ARG_PLACED a point or vector value comes out in world coordinates.
RtStatus getArgument(RtEntity *entity, LightEntity *r, RtNat32 argIndex, RtNat32 selector, RtNat32 flags,
                     RtEntity *boundsEntity, RtData *out) {
    // Only the low 16 bits are the table index: 0x20060 stands for argument 96. An index that is 0
    // after this, such as 0x30000, is refused.
    argIndex &= 0xFFFFu;
    if (!argIndex || !out || !argumentFlagsValid(flags) || (boundsEntity && smEntityGone(boundsEntity)))
        return BAD;
    const RtStatus status = RiShaderDescQueryArg(entity, r->description, argIndex, selector, SECOND_SCALE, out);
    // The placement concerns the current value alone. Other selectors, and values that are neither
    // points nor vectors, are handed back as the description gave them.
    if (RI_STATUS_FAILED(status) || !(flags & ARG_PLACED) || selector != SELECT_VALUE || !movable(*out))
        return status;
    RtTransform *toWorld = argumentPlacement(entity, r, boundsEntity);
    moveValue(out, toWorld);
    if (toWorld) RiTransformDestroy(toWorld);
    return status;
}

// Sets one argument of the light by table index through its description;
// with ARG_PLACED a point or vector value is given in world coordinates.
RtStatus setArgument(RtEntity *entity, LightEntity *r, RtNat32 argIndex, RtNat32 flags, RtEntity *boundsEntity,
                     const RtData *value) {
    argIndex &= 0xFFFFu;
    if (!argIndex || !value || !argumentFlagsValid(flags) || (boundsEntity && smEntityGone(boundsEntity)))
        return BAD;
    // A set by table index goes by the argument's name: an argument of
    // another shader is refused here, where the query checks the owner.
    RtData probe{};
    // Only the status of this query is of interest. What it puts into probe is not used.
    RtStatus status = RiShaderDescQueryArg(entity, r->description, argIndex, SELECT_ARG_FLAGS, 0, &probe);
    if (RI_STATUS_FAILED(status)) return status;
    RtData v = *value;
    if ((flags & ARG_PLACED) && movable(v)) {
        RtTransform *toWorld = argumentPlacement(entity, r, boundsEntity);
        RtTransform *toOwn = inverseOf(toWorld);
        // Having no placement is fine and the value is stored as given. A placement that cannot be
        // inverted is an error, as the value could not be expressed in the light's own
        // coordinates. Both transforms are released before the function returns, and nothing has
        // been written to the shader by then.
        const bool invertible = !toWorld || toOwn;
        moveValue(&v, toOwn);
        if (toWorld) RiTransformDestroy(toWorld);
        if (toOwn) RiTransformDestroy(toOwn);
        if (!invertible) return BAD;
    }
    status = RiShaderDescSetArgValue(entity, r->description, argIndex, SECOND_SCALE, &v);
    if (!RI_STATUS_FAILED(status) && r->primitive) RiLightPrimitiveRefresh(r->primitive);
    return status;
}

// Arguments may be taken from the list only in branches that end here, because the last line
// passes the list on and the description expects it from its start. Within a branch they must be
// read in the order in which the caller passed them.
RtStatus lightAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (LightEntity *)instance;
    const RtNat32 base = action & ~CALL_FLAGS;
    if (base == 0x8010u) {
        if (action & CHECK_ONLY) return RI_OK;
        // Read before the journal test, since both the journal line and enable need the value and
        // it can be taken from the list just once.
        const RtInt32 on = va_arg(arguments, RtInt32);
        // A journalled call ends the journal line of the entity action with
        // the on state.
        if (action & JOURNAL) {
            RiJournalInt32(on);
            RiJournalEnd();
        }
        if (action & OWNER_CALL) return 2;
        if (!r) return BAD;
        return enable(r, on);
    }
    if (base == 0x70000Au || base == 0x708009u) {
        // Only kinds with a position take part, as for the position variables.
        if (!r || !r->description || !hasPositionArgs(r)) return BAD;
        if (action & CHECK_ONLY) return RI_OK;
        // Reading an argument is open to owner calls; only the setting action answers them with 2.
        if (base == 0x708009u && (action & OWNER_CALL)) return 2;
        const RtNat32 argIndex = va_arg(arguments, RtNat32);
        if (base == 0x70000Au) {
            const RtNat32 selector = va_arg(arguments, RtNat32);
            const RtNat32 flags = va_arg(arguments, RtNat32);
            RtEntity *boundsEntity = va_arg(arguments, RtEntity *);
            RtData *out = va_arg(arguments, RtData *);
            return getArgument(entity, r, argIndex, selector, flags, boundsEntity, out);
        }
        // The setting action has no selector, so its list goes straight from the index to the
        // flags. From here the two actions differ in what they take.
        const RtNat32 flags = va_arg(arguments, RtNat32);
        RtEntity *boundsEntity = va_arg(arguments, RtEntity *);
        const RtData *value = va_arg(arguments, const RtData *);
        return setArgument(entity, r, argIndex, flags, boundsEntity, value);
    }
    if (base == 0x700001u || base == 0x708002u) {
        if (action & CHECK_ONLY) return RI_OK;
        if (!r || !r->description) return BAD;
        // Not used, but it has to be taken from the list, or the session view would be read from
        // the wrong place.
        va_arg(arguments, RtEntity *); // the entity giving the bounds
        RtEntity *sessionView = va_arg(arguments, RtEntity *);
        if (base == 0x708002u) return placeFromView(entity, r, sessionView);
        // Belongs to looking through the light alone. The placing action has no such argument, and
        // so it has already left the branch by this line.
        const RtNat32 updateFlags = va_arg(arguments, RtNat32);
        return lookThrough(entity, r, sessionView, updateFlags);
    }
    if (!r || !r->description) return 2;
    return RiShaderDescAction(entity, r->description, action, arguments);
}

// Makes sure that the light has a primitive and that it shows the present settings. The outcome is
// 1 until the end is reached and 4 after it, so a failure to make the primitive leaves 1 behind.
RtStatus lightUpdate(RtEntity *entity, void *instance, RtNat32, RtNat32 *outcome) {
    auto *r = (LightEntity *)instance;
    if (outcome) *outcome = 1;
    if (!r) return BAD;
    if (RiLightEntityKind(r) == 989 && r->description && r->description->shader)
        RiShaderReset(r->description->shader);
    if (!r->primitive) {
        r->primitive = RiLightPrimitiveCreate(entity, r);
        if (!r->primitive) return NO_MEMORY;
    }
    // A primitive made while the light was read from an archive learns its entity here.
    if (LightPrimitive *p = RiLightPrimitiveGetRecord(r->primitive))
        if (!p->entity) p->entity = entity;
    RiLightPrimitiveRefresh(r->primitive);
    const RtLightRenderView *view = area()->render;
    // The hook of the render view is told only when the record holds a kernel light. A light that
    // has not been built yet has nothing to pass on.
    if (view && view->shaderHook && r->light) view->shaderHook(r->light, 3);
    if (outcome) *outcome = 4;
    return RI_OK;
}

RtStatus lightPurge(RtEntity *, void *instance, RtNat32) {
    auto *r = (LightEntity *)instance;
    // Drops the shadow data and keeps the kernel light itself, so the record stays usable.
    if (r && r->light) RiLightDestroyShadow(r->light);
    return RI_OK;
}

// Geometry data of a light are written with the session manager's primitive
// context and no default contents.
struct GeometryContext {
    // Works by scope: the constructor saves and clears the default contents and saves the control,
    // the destructor puts both back. It has to be created before the geometry call and to end
    // after it, which is what the blocks around the geometry writes are for. Early returns inside
    // such a block restore the state as well.
    RtData saved{};
    RtContents *contents = nullptr;
    GeometryContext() {
        contents = RiContentsGetDefault();
        RiContentsSetDefault(nullptr);
        RiControlGet(GEOMETRY_CONTEXT_CONTROL, &saved);
    }
    ~GeometryContext() {
        RiControlSet(GEOMETRY_CONTEXT_CONTROL, &saved);
        RiContentsSetDefault(contents);
    }
};

// The two stored bits are cleared and worked out anew from what the primitive has at this moment.
// They tell a reader which objects follow the description, so they must match exactly what is
// written after them.
RtNat32 storedFlags(LightEntity *r) {
    RtNat32 flags = r->flags & ~(RI_LIGHT_STORED_TRANSFORM | RI_LIGHT_STORED_GEOMETRY);
    if (r->primitive && RiPrimitiveGetTransform(r->primitive)) flags |= RI_LIGHT_STORED_TRANSFORM;
    if (r->primitive && RiLightPrimitiveGetGeometry(r->primitive, 1)) flags |= RI_LIGHT_STORED_GEOMETRY;
    return flags;
}

RtStatus lightWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (LightEntity *)instance;
    if (!r || !r->description || !RiEntityIOVersionCheck(1, 0)) return BAD;
    RtNat32 flags = RiEntityIOVersionCheck(15, 0) ? storedFlags(r) : r->flags;
    RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    // Streams from version 3 on carry the whole shader description, older ones the bare shader.
    // lightRead uses the same limit and wraps a bare shader in a new description.
    if (RiEntityIOVersionCheck(3, 0)) status |= RiShaderDescWrite(r->description, stream);
    else status |= RiShaderObjectWrite(r->description->shader, stream);
    if (RI_STATUS_FAILED(status)) return status;
    if (flags & RI_LIGHT_STORED_TRANSFORM) {
        RtTransform *t = RiPrimitiveGetTransform(r->primitive);
        status |= RiDataObjectWrite(0x10F0001u, &t, stream);
    }
    if (flags & RI_LIGHT_STORED_GEOMETRY) {
        GeometryContext context;
        RtPrim *g = RiLightPrimitiveGetGeometry(r->primitive, 1);
        status |= RiDataObjectWrite(0x3020001u, &g, stream);
    }
    return status;
}

RtStatus lightRead(RtEntity *entity, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    const RtNat32 version = RiDataObjectGetVersion(stream, 0x170002u);
    RtNat32 flags = 0;
    // Nothing has been made yet at this point, so a failure can simply return. The flags are kept
    // in a local variable because their stored bits steer the rest of the reading.
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
    if (RI_STATUS_FAILED(status)) return status;
    ShaderDesc *d = nullptr;
    if (version >= 3) {
        status |= RiShaderDescRead(stream, &d);
    } else {
        RtShader *shader = nullptr;
        status |= RiShaderObjectRead(&shader, stream);
        if (shader) d = describe(shader);
    }
    if (RI_STATUS_FAILED(status) || !d) return RI_STATUS_FAILED(status) ? status : BAD;
    LightEntity *r = newLight(d);
    if (!r) {
        RiShaderDescDestroy(d, 0);
        return NO_MEMORY;
    }
    if (flags & (RI_LIGHT_STORED_TRANSFORM | RI_LIGHT_STORED_GEOMETRY)) {
        // The transform and the geometry are kept in the primitive, so it has to exist before
        // either of them is read. The entity may still be unknown here, and lightUpdate fills it
        // in later.
        r->primitive = RiLightPrimitiveCreate(entity, r);
        if (!r->primitive) status |= NO_MEMORY;
    }
    if (!RI_STATUS_FAILED(status) && (flags & RI_LIGHT_STORED_TRANSFORM)) {
        RtTransform *t = nullptr;
        status |= RiDataObjectRead(0x10F0001u, &t, stream);
        if (t) {
            RiPrimitiveSetTransform(r->primitive, t);
            // The primitive has been given the transform, and the one read from the stream is
            // destroyed here. The geometry further down is handed to the primitive and not
            // destroyed.
            RiTransformDestroy(t);
        }
    }
    if (!RI_STATUS_FAILED(status) && (flags & RI_LIGHT_STORED_GEOMETRY)) {
        RtPrim *g = nullptr;
        status |= RiDataObjectRead(0x1020001u, &g, stream);
        if (g) RiLightPrimitiveSetGeometry(r->primitive, g);
    }
    if (RI_STATUS_FAILED(status)) {
        // The record owns the description and the primitive by now, so destroying it releases
        // everything read so far.
        destroyLight(r, QUIET_DESTROY);
        return status;
    }
    // The stored bits describe the stream and not the light. They are taken off here and worked
    // out again by storedFlags at the next write.
    r->flags = flags & ~(RI_LIGHT_STORED_TRANSFORM | RI_LIGHT_STORED_GEOMETRY);
    *instance = r;
    return status;
}

RtStatus lightDebug(void *instance, RtNat32 flags) {
    auto *r = (LightEntity *)instance;
    return r && r->description ? RiShaderDescDebug(r->description, flags) : RI_OK;
}

// ---- Archive forms ------------------------------------------------------------------------

RtStatus setAttribute(RcTagAttributes *table, RtInt32 number, RtData value) {
    return RiSMAAttributesSetValue(table, number, &value, 0);
}

// The attributes are collected in the table first and written with the element, then the child
// objects follow. The numbers 1 to 4 are those given out in defineArchiveTypes and read back in
// studioArchiveEnd, so the three places have to be changed together.
RtStatus studioArchiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (LightStudioEntity *)object;
    if (!r || !table) return BAD;
    RtStatus status = setAttribute(table, 1, word(RI_TYPE_BITFIELD, r->flags));
    status |= setAttribute(table, 4, word(RI_TYPE_BITFIELD, r->usage));
    status |= setAttribute(table, 2, word(RI_TYPE_NAT32, r->shadowRes));
    RtData scale{};
    scale.type = RI_TYPE_FLOAT;
    scale.u.d = r->intensityScale;
    status |= setAttribute(table, 3, scale);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, RI_LIGHT_STUDIO_TAG, table);
    if (RI_STATUS_FAILED(status)) return status;
    // The image and the transform are written by reference and may come back as borrowed children,
    // which studioArchiveEnd copies. The directory is written in place, because the reader makes a
    // studio only from a directory of its own.
    if (r->thumbnail) status |= RiSMAObjectWrite(IMAGE_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->thumbnail);
    if (r->fixedPlacement)
        status |= RiSMAObjectWrite(TRANSFORM_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->fixedPlacement);
    status |= RiSMAObjectWrite(DIRECTORY_TAG, writer, 0, 0, r->lights);
    status |= RiSMAObjectWrite(RI_ORIENT_TAG, writer, 0, 0, &r->orientation);
    return status;
}

// Takes the object of a child of the given type: owned children are claimed,
// borrowed ones are handed out as they are (the caller copies them).
void *takeChild(RtArchiveElement *element, RtNat32 type, bool *borrowed) {
    // The children form a ring and the element points at its last member, so the walk starts at
    // list->next and ends when it comes round to it again. With children A and B the element
    // points at B, and the order is A, B.
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (!list) return nullptr;
    RtGenericReference *n = list->next;
    do {
        auto *v = (RtArchiveValue *)n->datum;
        // Moves on before the tests, because a continue in this loop goes straight to the end
        // condition. Without it a child that does not match would be visited for ever.
        n = n->next;
        if (!v || v->type != (RtInt32)type || !v->value) continue;
        void *object = v->value;
        *borrowed = v->borrowed != 0;
        if (!v->borrowed) {
            // Type -1 with a null value marks the child as taken. The object now belongs to the
            // caller, and a later search for the same type passes over the entry.
            v->type = -1;
            v->value = nullptr;
        }
        return object;
    } while (n != list->next);
    return nullptr;
}

// The orientation child fills the orientation that its parent element hands
// it as the element's user datum.
RtStatus studioArchiveBegin(RtArchiveElement *element) {
    // The children are read before the studio record exists, so the orientation is gathered in a
    // temporary one. It starts with the same defaults as a new record and keeps them if the
    // archive has no orientation child. studioArchiveEnd frees it; if it cannot be attached to the
    // element it is freed here.
    auto *o = (Orientation *)RiAllocate(sizeof(Orientation));
    if (!o) return NO_MEMORY;
    memset(o, 0, sizeof *o);
    RiOrientationSetDefault(o, 3, 3);
    const RtStatus status = RiSMAElementSetUserData(element, o);
    if (status != RI_OK) RiDeallocate(o);
    return status;
}

RtStatus studioArchiveEnd(RtArchiveElement *element, RtStatus) {
    // The temporary orientation is detached from the element at once, as it is freed in this
    // function whatever happens next. A record is made only when the element has a directory that
    // it owns.
    auto *orientation = (Orientation *)RiSMAElementGetUserData(element);
    RiSMAElementSetUserData(element, nullptr);
    bool borrowed = false;
    auto *lights = (RtDirectoryContents *)takeChild(element, DIRECTORY_TAG, &borrowed);
    LightStudioEntity *r = lights && !borrowed ? RiLightStudioRecordCreate(nullptr) : nullptr;
    if (r && orientation) {
        RiOrientationCopy(&r->orientation, orientation);
        // What the orientation's element held unread stays with the record.
        r->orientation.element = orientation->element;
        // The kept element has moved to the record. Clearing the pointer stops the release two
        // lines below from releasing it while the record still uses it.
        orientation->element = nullptr;
    }
    if (orientation) smKeptElementRelease(&orientation->element);
    RiDeallocate(orientation);
    // An element without a directory, or with a borrowed one, is not an error. It ends without an
    // object.
    if (!lights || borrowed) return RI_OK;
    if (!r) {
        // takeChild has already taken the directory from the element, so nobody else would release
        // it.
        RiDirectoryContentsDestroy(lights, QUIET_DESTROY);
        return NO_MEMORY;
    }
    r->lights = lights;
    // An attribute that is missing leaves the default set by RiLightStudioRecordCreate, such as
    // 256 for the shadow resolution. The flags are stored without replace, because the lights come
    // with the placement already in their coordinates.
    if (const RtData *d = RiSMAElementGetAttribute(element, 1, 1)) r->flags = d->u.n32;
    if (const RtData *d = RiSMAElementGetAttribute(element, 4, 1)) r->usage = d->u.n32;
    if (const RtData *d = RiSMAElementGetAttribute(element, 2, 1)) r->shadowRes = d->u.n32;
    if (const RtData *d = RiSMAElementGetAttribute(element, 3, 1)) r->intensityScale = d->u.d;
    if (auto *image = (RtImage *)takeChild(element, IMAGE_TAG, &borrowed)) {
        // A borrowed image still belongs to someone else, so the record gets a copy of its own.
        // The transform below is treated in the same way, since destroyStudio destroys both.
        if (borrowed) RiImageDup(image, &r->thumbnail);
        else r->thumbnail = image;
    }
    if (auto *t = (RtTransform *)takeChild(element, TRANSFORM_TAG, &borrowed))
        r->fixedPlacement = borrowed ? RiTransformCopy(t) : t;
    RiLightStudioUpdateInterface(r);
    // Last step, because the element must be given a finished record. If the element does not
    // accept it, the record is destroyed here.
    const RtStatus status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) destroyStudio(r, QUIET_DESTROY);
    return status;
}

void studioArchiveRelease(RtArchiveValue *value) {
    auto *r = (LightStudioEntity *)value->value;
    // Cleared before the record is destroyed, so that the archive value does not point at it any
    // longer.
    value->value = nullptr;
    destroyStudio(r, QUIET_DESTROY);
}

RtStatus lightArchiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (LightEntity *)object;
    if (!r || !table || !r->description) return BAD;
    // The same flags go into the attribute and decide below which objects are written, so the two
    // cannot differ.
    const RtNat32 flags = storedFlags(r);
    RtStatus status = setAttribute(table, 1, word(RI_TYPE_BITFIELD, flags));
    status |= setAttribute(table, 2, word(RI_TYPE_BITFIELD, r->usage));
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, RI_LIGHT_TAG, table);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAObjectWrite(SHADERDESC_TAG, writer, 0, 0, r->description);
    if (flags & RI_LIGHT_STORED_TRANSFORM)
        status |= RiSMAObjectWrite(TRANSFORM_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0,
                                   RiPrimitiveGetTransform(r->primitive));
    if (flags & RI_LIGHT_STORED_GEOMETRY) {
        GeometryContext context;
        status |= RiSMAObjectWrite(PRIMITIVE_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0,
                                   RiLightPrimitiveGetGeometry(r->primitive, 1));
    }
    return status;
}

// A light needs a shader description of its own; without one the answer is 2 and no record is
// made. The remaining children are looked at only if the stored bits of the flags announce them.
RtStatus lightArchiveEnd(RtArchiveElement *element, RtStatus) {
    RtNat32 flags = 0;
    if (const RtData *d = RiSMAElementGetAttribute(element, 1, 1)) flags = d->u.n32;
    ShaderDesc *description = nullptr;
    RtStatus result = RI_OK;
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (list) {
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            n = n->next;
            if (!v || v->type != (RtInt32)SHADERDESC_TAG || v->borrowed) continue;
            if (!v->value) return 2;
            // The first description is used. A further one stays with its element, and bit
            // 0x20000000 in the result reports it without stopping the load.
            if (description) {
                result |= 0x20000000u;
                continue;
            }
            description = (ShaderDesc *)v->value;
            v->type = -1;
            v->value = nullptr;
        } while (n != list->next);
    }
    if (!description) return 2;
    LightEntity *r = newLight(description);
    if (!r) {
        RiShaderDescDestroy(description, 0);
        return NO_MEMORY;
    }
    if (const RtData *d = RiSMAElementGetAttribute(element, 2, 1)) r->usage = d->u.n32;
    if (flags & (RI_LIGHT_STORED_TRANSFORM | RI_LIGHT_STORED_GEOMETRY)) {
        // No entity exists yet while the archive is read, so the primitive is made without one.
        // lightUpdate enters the entity later.
        r->primitive = RiLightPrimitiveCreate(nullptr, r);
        bool borrowed = false;
        if (r->primitive) {
            if (auto *g = (RtPrim *)takeChild(element, PRIMITIVE_TAG, &borrowed))
                if (!borrowed) RiLightPrimitiveSetGeometry(r->primitive, g);
            if (auto *t = (RtTransform *)takeChild(element, TRANSFORM_TAG, &borrowed)) {
                RiPrimitiveSetTransform(r->primitive, t);
                // A borrowed transform has been given to the primitive and is left to its owner.
                // Borrowed geometry, by contrast, is not used.
                if (!borrowed) RiTransformDestroy(t);
            }
        }
    }
    r->flags = flags & ~(RI_LIGHT_STORED_TRANSFORM | RI_LIGHT_STORED_GEOMETRY);
    const RtStatus status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) {
        destroyLight(r, QUIET_DESTROY);
        return status;
    }
    return result;
}

void lightArchiveRelease(RtArchiveValue *value) {
    auto *r = (LightEntity *)value->value;
    value->value = nullptr;
    destroyLight(r, QUIET_DESTROY);
}

RtStatus defineArchiveTypes() {
    if (RiSMAObjectTypeFind(RI_LIGHT_TAG)) return RI_OK; // registered by an earlier start
    RcTagIntBase *light = RiSMAObjectTypeDefine(RI_LIGHT_TAG, "LightEntity", nullptr, lightArchiveEnd,
                                                lightArchiveWrite, lightArchiveRelease, nullptr,
                                                smKeptElementSlot<LightEntity>, nullptr);
    RcTagIntBase *studio = RiSMAObjectTypeDefine(RI_LIGHT_STUDIO_TAG, "LightStudioEntity", studioArchiveBegin,
                                                 studioArchiveEnd, studioArchiveWrite, studioArchiveRelease,
                                                 nullptr, smKeptElementSlot<LightStudioEntity>, nullptr);
    if (!light || !studio) return 2;
    // The numbers are what the write and end functions use to find an attribute, the names are
    // what appears in the archive. The types have to agree with those that setAttribute is given.
    RtStatus status = RiSMAObjectTypeAddAttribute(light, 1, "light_flags", RI_TYPE_BITFIELD);
    status |= RiSMAObjectTypeAddAttribute(light, 2, "light_usage", RI_TYPE_BITFIELD);
    status |= RiSMAObjectTypeAddAttribute(studio, 1, "light_studio_flags", RI_TYPE_BITFIELD);
    status |= RiSMAObjectTypeAddAttribute(studio, 4, "light_studio_usage", RI_TYPE_BITFIELD);
    status |= RiSMAObjectTypeAddAttribute(studio, 2, "shadow_res", RI_TYPE_NAT32);
    status |= RiSMAObjectTypeAddAttribute(studio, 3, "intensity_scale", RI_TYPE_FLOAT);
    return status;
}

// Every record forgets what ended modules took with them (a studio copied
// into a scene may outlive the modules as well as the default studio).
void forgetEndedKernelObjects(RtSmLightState *a) {
    const EndedModules ended = endedModules();
    if (!ended.any()) return;
    for (LiveLight *l = liveLights; l; l = l->next) forgetEnded(l->record, ended);
    // Lights are reached through their list, but studios have none, so the default studio is the
    // one treated here. Other studios forget their kernel objects in destroyStudio, which asks
    // about the modules itself.
    LightStudioEntity *studio = smEntityGone(a->defaultStudio) ? nullptr : RiLightStudioFromEntity(a->defaultStudio);
    if (studio) forgetEnded(*studio, ended);
}

RtEntityMask maskOf(std::initializer_list<RtInt32> types) {
    // Takes one or two types and must not be given an empty list. A single type fills both places
    // of the array, but the count passed on is 1, so the second is just a filler.
    const RtInt32 ids[2] = {types.begin()[0], types.size() > 1 ? types.begin()[1] : types.begin()[0]};
    return RiEntityMaskOperationBody(1, 0, (RtInt32)types.size(), ids);
}

RtStatus setChildMask(RtEntityClass *c, RtEntityMask mask) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)mask;
    return RiEntityClassSetAttributeBody(c, 2, &d);
}

} // namespace

extern "C" {

LightStudioEntity *RiLightStudioFromEntity(RtEntity *entity) {
    // The type test is what makes the cast of the instance valid. Callers use the null result as
    // their test, so they may pass an entity of any type.
    RtEntity *e = entity ? RiEntityResolveFull(entity) : nullptr;
    if (smEntityGone(e) || e->body->entityClass->type != RI_LIGHT_STUDIO_TYPE) return nullptr;
    return (LightStudioEntity *)e->body->instance;
}

LightEntity *RiLightFromEntity(RtEntity *entity) {
    RtEntity *e = entity ? RiEntityResolveFull(entity) : nullptr;
    if (smEntityGone(e) || e->body->entityClass->type != RI_LIGHT_TYPE) return nullptr;
    return (LightEntity *)e->body->instance;
}

const char *RiLightArgName(RtNat32 index) { return index ? RiShaderTableIndexGetName(index) : nullptr; }

// A light without a description has kind 0, which matches no row of POSITION_ARGS, so position
// calls on it end in BAD.
RtNat32 RiLightEntityKind(const LightEntity *light) {
    return light && light->description ? RiShaderDescGetIndex(light->description) : 0;
}

// Either pointer may be null. On BAD neither is written, which is why callers set their variables
// to 0 beforehand.
RtStatus RiLightPositionArgIndices(RtNat32 kind, RtNat32 *position, RtNat32 *aim) {
    for (const PositionArgs &p : POSITION_ARGS)
        if (p.kind == kind) {
            if (position) *position = p.position;
            if (aim) *aim = p.aim;
            return RI_OK;
        }
    return BAD;
}

// Given no description, it makes a new "light studio" interface shader and describes it. The
// directory is left null: the copying, reading and creating functions each supply their own.
LightStudioEntity *RiLightStudioRecordCreate(ShaderDesc *description) {
    RtSmLightState *a = area();
    if (!a || !a->studioPool) return nullptr;
    auto *r = (LightStudioEntity *)RiFreeListAllocate(a->studioPool);
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->shadowRes = 256;
    r->intensityScale = 1.0;
    r->usage = RI_USAGE_ALL;
    RiOrientationSetDefault(&r->orientation, 3, 3);
    if (!description) {
        auto *shader = (RtShader *)RiInterfaceCreate(RI_LIGHT_STUDIO_INTERFACE, "light studio");
        description = shader ? describe(shader) : nullptr;
        if (!description) {
            if (shader) RiShaderDestroy(shader);
            // The record owns nothing yet at this point, so its memory goes straight back to the
            // pool without destroyStudio.
            RiFreeListDeallocate(a->studioPool, r);
            return nullptr;
        }
    }
    r->description = description;
    if (RiShaderDescSetInterfaceData(description, r) != RI_OK) {
        destroyStudio(r, QUIET_DESTROY);
        return nullptr;
    }
    return r;
}

RtStatus RiLightStudioUpdateInterface(LightStudioEntity *r) {
    if (!r || !r->description || !r->description->shader) return BAD;
    RtShader *s = r->description->shader;
    const Orientation &o = r->orientation;
    // The enum arguments take the flag bits where they stand and are not numbered 0, 1, 2. Flags
    // of 0x91 give shadows 0x1, shadow type 0x80 and fixed in world 1, with the light geometry
    // argument at 0.
    const RtBitfield f = r->flags;
    struct Arg {
        const char *name;
        RtData value;
    } args[] = {
        {"shadows", word(RI_TYPE_ENUM, f & 0x3u)},
        {"shadow type", word(RI_TYPE_ENUM, f & 0xC0u)},
        {"intensity type", word(RI_TYPE_ENUM, (f & RI_STUDIO_NORMALISE) ? 1 : 0)},
        {"intensity", real(r->intensityScale)},
        {"override shadow resolution", word(RI_TYPE_BOOLEAN, (f & 0x4u) ? 1 : 0)},
        {"shadow resolution", word(RI_TYPE_NAT32, r->shadowRes)},
        {"fixed in world", word(RI_TYPE_BOOLEAN, (f & 0x10u) ? 1 : 0)},
        {"show light geometry", word(RI_TYPE_ENUM, f & 0x40020u)},
        {"active lights only", word(RI_TYPE_BOOLEAN, (f & 0x8u) ? 1 : 0)},
        {"orientation", word(RI_TYPE_ENUM, o.axisCode)},
        {"scale type", word(RI_TYPE_ENUM, o.scaleType)},
        {"scale", vector3(RI_TYPE_DOUBLEVECTOR, o.userScale)},
        {"rotation", vector3(RI_TYPE_DOUBLEVECTOR, o.userRotation)},
        {"offset", vector3(RI_TYPE_DOUBLEVECTOR, o.userOffset)},
        {"real-time shadows", word(RI_TYPE_BOOLEAN, (f & 0x20000u) ? 1 : 0)},
        {"override usage", word(RI_TYPE_BOOLEAN, (f & 0x80000u) ? 1 : 0)},
        {"usage", word(RI_TYPE_BITFIELD, r->usage)},
    };
    // A prototype without one of these arguments leaves it out.
    for (const Arg &a : args) {
        RtInt32 has = 0;
        if (RiShaderHasArg(s, a.name, &has) == RI_OK && has) RiShaderSetArg(s, a.name, &a.value);
    }
    return RI_OK;
}

// Replaces the studio's settings in one go, with the lights moved by replace if the fixed flag
// changes. The interface shader is not written here, so its arguments keep their earlier values
// until RiLightStudioUpdateInterface runs.
RtStatus RiLightStudioSetOrientation(LightStudioEntity *r, Orientation *orientation, RtDouble intensityScale,
                                     RtNat32 shadowRes, RtBitfield usage, RtBitfield flags) {
    if (!r) return BAD;
    // A caller may pass the record's own orientation or null to leave it unchanged. A foreign one
    // is copied without its kept element, which stays with its owner.
    if (orientation && orientation != &r->orientation) {
        RtArchiveElement *kept = r->orientation.element;
        RiOrientationCopy(&r->orientation, orientation);
        r->orientation.element = kept;
    }
    r->intensityScale = intensityScale;
    r->shadowRes = shadowRes;
    r->usage = usage;
    const RtBitfield old = r->flags;
    r->flags = flags;
    const RtStatus status = replace(r, old);
    r->flags = normaliseFlags(r->flags);
    return status;
}

RtStatus RiLightStudioPlaceLight(LightEntity *light, RtTransform *transform) {
    if (!light || !light->description) return BAD;
    if (light->flags & RI_LIGHT_NOT_PLACED) return RI_OK;
    RtStatus status = transformShader(light->description->shader, transform);
    // Lights that are linked to the description's arguments are moved along with it. This goes one
    // step deep: links held by those lights are not followed.
    for (ShaderEntityArg *link = light->description->links; link; link = link->next) {
        LightEntity *child = RiLightFromEntity(link->entity);
        if (child && child->description) status |= transformShader(child->description->shader, transform);
    }
    return status;
}

RtStatus RiLightSetPosition(RtEntity *entity, LightEntity *light, RtNat32 id, const RtData *value) {
    RtNat32 positionArg = 0, aimArg = 0;
    if (RiLightPositionArgIndices(RiLightEntityKind(light), &positionArg, &aimArg) != RI_OK) return BAD;
    RtShader *shader = light->description ? light->description->shader : nullptr;
    if (!shader) return BAD;
    // The value comes in world coordinates while the shader holds the light's own, hence the
    // inverse. When no placement applies both transforms are null and the value is written as
    // given.
    RtTransform *toWorld = lightPlacement(entity, light);
    RtTransform *toOwn = inverseOf(toWorld);
    RtDouble v[3];
    memcpy(v, value->u.dv, sizeof v);
    RtStatus status = RI_OK;
    switch (id) {
    // Only the position argument changes. The aim stays where it is, so moving a light this way
    // also turns it.
    case 0x8048u: case 0x708008u:
        if (toOwn) RiTransformDoublePoint(v, value->u.dv, toOwn);
        status = writePoint(shader, positionArg, v);
        break;
    case 0x8049u: case 0x708009u:
        if (!aimArg) {
            status = BAD;
            break;
        }
        if (toOwn) RiTransformDoublePoint(v, value->u.dv, toOwn);
        status = writePoint(shader, aimArg, v);
        break;
    default: {
        // The remaining ids give a vector from the position to the aim, and setting one moves the
        // aim. Both points are read in the light's own coordinates, to match the vector after it
        // has been transformed.
        RtDouble position[3], aim[3];
        if (!aimArg || !readPoint(shader, positionArg, position) || !readPoint(shader, aimArg, aim)) {
            status = BAD;
            break;
        }
        if (toOwn) RiTransformDoubleVector(v, value->u.dv, toOwn);
        const RtDouble length = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (length < 1e-5) {
            status = BAD;
            break;
        }
        // These two ids set the direction alone and keep the distance to the aim. With the
        // position at the origin, the aim at (0,0,4) and a vector of (3,0,0), the distance is 4
        // and the length 3, so the aim becomes (4,0,0). The ids 0x804A and 0x70800A would make it
        // (3,0,0). If the aim lies on the position, the vector is used with its own length.
        if (id == 0x804Cu || id == 0x70800Bu) {
            RtDouble distance = 0;
            for (int i = 0; i < 3; ++i) distance += (aim[i] - position[i]) * (aim[i] - position[i]);
            distance = sqrt(distance);
            if (distance >= 1e-5)
                for (RtDouble &c : v) c *= distance / length;
        }
        for (int i = 0; i < 3; ++i) aim[i] = position[i] + v[i];
        status = writePoint(shader, aimArg, aim);
        break;
    }
    }
    if (toWorld) RiTransformDestroy(toWorld);
    if (toOwn) RiTransformDestroy(toOwn);
    if (!RI_STATUS_FAILED(status) && light->primitive) RiLightPrimitiveRefresh(light->primitive);
    return status;
}

RtStatus RiLightGetPosition(RtEntity *entity, LightEntity *light, RtNat32 id, RtData *value) {
    RtNat32 positionArg = 0, aimArg = 0;
    if (RiLightPositionArgIndices(RiLightEntityKind(light), &positionArg, &aimArg) != RI_OK) return BAD;
    RtShader *shader = light->description ? light->description->shader : nullptr;
    RtDouble position[3], aim[3];
    // Whatever is not the position needs the aim as well, the two vector variables included. For a
    // kind without an aim these end in BAD below.
    const bool wantsAim = id != 0x8048u && id != 0x708008u;
    if (!readPoint(shader, positionArg, position)) return BAD;
    if (wantsAim && (!aimArg || !readPoint(shader, aimArg, aim))) return BAD;
    RtTransform *toWorld = lightPlacement(entity, light);
    if (toWorld) {
        // The two points are moved, not the vector between them: the difference is taken
        // afterwards, so a shift in the placement cancels out.
        RtDouble p[3];
        RiTransformDoublePoint(p, position, toWorld);
        memcpy(position, p, sizeof p);
        if (wantsAim) {
            RiTransformDoublePoint(p, aim, toWorld);
            memcpy(aim, p, sizeof p);
        }
        RiTransformDestroy(toWorld);
    }
    switch (id) {
    case 0x8048u: case 0x708008u: *value = vector3(RI_TYPE_DOUBLEPOINT, position); return RI_OK;
    case 0x8049u: case 0x708009u: *value = vector3(RI_TYPE_DOUBLEPOINT, aim); return RI_OK;
    default: {
        RtDouble d[3];
        for (int i = 0; i < 3; ++i) d[i] = aim[i] - position[i];
        // Mirrors the setter: this pair of ids gives a direction of length 1, the other pair the
        // full vector. Position (0,0,5) and aim (0,0,2) give (0,0,-1) here and (0,0,-3) there. A
        // vector shorter than 1e-5 is returned undivided.
        if (id == 0x804Cu || id == 0x70800Bu) {
            const RtDouble l = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (l >= 1e-5)
                for (RtDouble &c : d) c /= l;
        }
        *value = vector3(RI_TYPE_DOUBLEVECTOR, d);
        return RI_OK;
    }
    }
}

RtEntity *RiLightStudioEntityCreate(const void *name) {
    RtSmLightState *a = area();
    if (!a || !a->studioClass) return nullptr;
    LightStudioEntity *r = RiLightStudioRecordCreate(nullptr);
    if (!r) return nullptr;
    RtEntity *e = RiEntityCreateBody(name, a->studioClass, r);
    if (!e) {
        // Up to here the record is on its own and is destroyed directly. Once the entity exists it
        // owns the record, so the next failure destroys the entity instead.
        destroyStudio(r, QUIET_DESTROY);
        return nullptr;
    }
    r->lights = RiDirectoryContentsCreate(0, a->maskBoth);
    if (!r->lights) {
        smEntityDestroy(e, QUIET_DESTROY);
        return nullptr;
    }
    RiLightStudioUpdateInterface(r);
    return e;
}

// On success the entity owns the shader through its description. When null is returned the shader
// is still the caller's, on each path out of this function.
RtEntity *RiLightEntityCreate(const void *name, RtShader *shader) {
    RtSmLightState *a = area();
    if (!a || !a->lightClass || !shader) return nullptr;
    ShaderDesc *d = describe(shader);
    if (!d) return nullptr;
    LightEntity *r = newLight(d);
    if (!r) {
        // The caller keeps its shader when no entity is made.
        d->shader = nullptr;
        d->flags |= RI_SHADERDESC_PLACEHOLDER;
        RiShaderDescDestroy(d, 0);
        return nullptr;
    }
    RtEntity *e = RiEntityCreateBody(name, a->lightClass, r);
    if (!e) {
        // Takes the shader out of the description before the record is destroyed, as the caller
        // still owns it.
        r->description->shader = nullptr;
        r->description->flags |= RI_SHADERDESC_PLACEHOLDER;
        destroyLight(r, QUIET_DESTROY);
    }
    return e;
}

RtStatus RiLightEntityInitialise(RtSmLightState *a) {
    // A studio pool that is set marks a start that has not been ended; RiLightEntityTerminate
    // clears it and so allows the next one.
    if (!a || a->studioPool) return BAD;
    // Records of an earlier start went with that start's pool.
    liveLights = nullptr;
    // The masks come before the classes, since each class is given its child mask as soon as it is
    // made.
    a->maskLight = maskOf({(RtInt32)RI_LIGHT_TYPE});
    a->maskStudio = maskOf({(RtInt32)RI_LIGHT_STUDIO_TYPE});
    a->maskBoth = maskOf({(RtInt32)RI_LIGHT_TYPE, (RtInt32)RI_LIGHT_STUDIO_TYPE});
    RtFreeList *studioPool = nullptr, *lightPool = nullptr;
    RtEntityClass *studio = smKindClassCreate("light-studio", RI_LIGHT_STUDIO_TYPE, (RtInt32)RI_LIGHT_STUDIO_TAG,
                                              {{RI_ENTITY_CB_DESTROY, (RtFunc)studioDestroy},
                                               {RI_ENTITY_CB_COPY, (RtFunc)studioCopy},
                                               {RI_ENTITY_CB_CHILD, (RtFunc)studioChild},
                                               {RI_ENTITY_CB_CHILDREN, (RtFunc)studioChildren},
                                               {RI_ENTITY_CB_ACTION, (RtFunc)studioAction},
                                               {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)studioSet},
                                               {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)studioGet},
                                               {RI_ENTITY_CB_UPDATE, (RtFunc)studioUpdate},
                                               {RI_ENTITY_CB_PURGE, (RtFunc)studioPurge},
                                               {RI_ENTITY_CB_WRITE, (RtFunc)studioWrite},
                                               {RI_ENTITY_CB_READ, (RtFunc)studioRead},
                                               {RI_ENTITY_CB_DEBUG, (RtFunc)studioDebug}},
                                              0x170023u, sizeof(LightStudioEntity), &studioPool);
    if (!studio) return NO_MEMORY;
    setChildMask(studio, a->maskBoth);
    // The pool elements are of the size of LiveLight and not of LightEntity, as the list links
    // follow each record.
    RtEntityClass *light = smKindClassCreate("light", RI_LIGHT_TYPE, (RtInt32)RI_LIGHT_TAG,
                                             {{RI_ENTITY_CB_DESTROY, (RtFunc)lightDestroy},
                                              {RI_ENTITY_CB_COPY, (RtFunc)lightCopy},
                                              {RI_ENTITY_CB_CHILD, (RtFunc)lightChild},
                                              {RI_ENTITY_CB_CHILDREN, (RtFunc)lightChildren},
                                              {RI_ENTITY_CB_ACTION, (RtFunc)lightAction},
                                              {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)lightSet},
                                              {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)lightGet},
                                              {RI_ENTITY_CB_UPDATE, (RtFunc)lightUpdate},
                                              {RI_ENTITY_CB_PURGE, (RtFunc)lightPurge},
                                              {RI_ENTITY_CB_WRITE, (RtFunc)lightWrite},
                                              {RI_ENTITY_CB_READ, (RtFunc)lightRead},
                                              {RI_ENTITY_CB_DEBUG, (RtFunc)lightDebug}},
                                             0x170024u, sizeof(LiveLight), &lightPool);
    if (!light) return NO_MEMORY;
    setChildMask(light, a->maskLight);
    // The pools and classes are entered only when both classes exist. After an earlier failure
    // studioPool is still null, and the other functions take the light kinds as not started.
    a->studioPool = studioPool;
    a->lightPool = lightPool;
    a->studioClass = studio;
    a->lightClass = light;
    a->groupIntensity = RtData{};
    a->groupIntensity.type = RI_TYPE_FLOAT;
    a->groupIntensity.u.d = 1.0;
    a->groupColour = RtData{};
    a->groupColour.type = RI_TYPE_COLOUR;
    a->groupColour.u.dv[0] = a->groupColour.u.dv[1] = a->groupColour.u.dv[2] = 1.0;
    smRegisterPublicFunction(0x17044Bu, (RtFunc)RiEntityCreateLight);
    smRegisterPublicFunction(0x17044Cu, (RtFunc)RiEntityCreateLightStudio);
    return defineArchiveTypes();
}

RtStatus RiLightEntityCreateDefaults(RtSmLightState *a) {
    if (!a || !a->studioPool) return BAD;
    // A second call changes nothing, so the default studio is made once per start.
    if (a->defaultStudio) return RI_OK;
    // Studios are made of the "light studio" interface shader: without its
    // prototype there is no default studio, and the start goes on.
    if (!RiShaderPrototypeExists(INTERFACE_CLASS, "light studio")) return RI_OK;
    const RtGStringFunctions *t = RiGStringCurrent();
    RtEntity *studio = RiLightStudioEntityCreate(t->literal("Default light studio"));
    if (!studio) return RI_ERR_NO_MEMORY;
    // Entered before the eye light is made. If that fails the studio stays in place and is
    // destroyed by RiLightEntityTerminate.
    a->defaultStudio = studio;
    a->rayCore = RiModuleIsInitialised(136, 0) == RI_OK ? 1 : 0;
    if (!RiShaderPrototypeExists(RI_LIGHT_SHADER_CLASS, "eye")) return RI_OK;
    RtShader *eye = RiShaderCreate(RI_LIGHT_SHADER_CLASS, "eye");
    RtEntity *light = eye ? RiLightEntityCreate(t->literal("Eye"), eye) : nullptr;
    if (!light) {
        // RiLightEntityCreate leaves the shader to its caller when it makes no light, so it has to
        // go here.
        if (eye) RiShaderDestroy(eye);
        return RI_ERR_NO_MEMORY;
    }
    const RtStatus status = RiEntitySetEntityBody(light, studio, nullptr, ATTACH_QUIET);
    // A light that did not get into the studio has no owner, so it is destroyed here.
    if (status != RI_OK) smEntityDestroy(light, QUIET_DESTROY);
    return status;
}

RtStatus RiLightEntityPurge(RtSmLightState *a) {
    if (!a || !a->studioPool) return BAD;
    RiFreeListPurge(a->studioPool);
    RiFreeListPurge(a->lightPool);
    return RI_OK;
}

RtStatus RiLightEntityTerminate(RtSmLightState *a) {
    if (!a || !a->studioPool) return BAD;
    // The shadow queue is emptied before its memory is freed. Next the records forget what ended
    // modules took with them, and only then is the default studio destroyed, so that its
    // destruction does not reach for kernel objects that are gone.
    RiLightShadowQueueClear();
    RiDeallocate(a->queue);
    a->queue = nullptr;
    a->queueCapacity = 0;
    forgetEndedKernelObjects(a);
    if (a->defaultStudio && !smEntityGone(a->defaultStudio)) smEntityDestroy(a->defaultStudio, QUIET_DESTROY);
    a->defaultStudio = nullptr;
    // Lights that outlive the kinds lose their primitives now: the primitive
    // class goes before the tree.
    for (LiveLight *l = liveLights; l; l = l->next) {
        if (l->record.primitive) RiLightPrimitiveDestroy(l->record.primitive);
        l->record.primitive = nullptr;
    }
    a->render = nullptr;
    // With the pool pointers null, records destroyed later skip the return of their memory, and
    // RiLightEntityInitialise can run again.
    a->studioPool = nullptr;
    a->lightPool = nullptr;
    a->studioClass = nullptr;
    a->lightClass = nullptr;
    return RI_OK;
}

RtEntity *RiEntityCreateLightStudio(RtConstGString name) {
    // The gate is held for the length of the call. If it does not open, nothing is made and the
    // answer is null.
    SmGate gate(0x170304u);
    if (!gate) return nullptr;
    return RiLightStudioEntityCreate(name);
}

// A light shader, or a table index below 4000 of one (a shader made from an
// index goes again when no light is made of it).
RtEntity *RiEntityCreateLight(RtConstGString name, void *shader) {
    SmGate gate(0x170305u);
    if (!gate || !shader) return nullptr;
    RtShader *s = RiSesmanShaderCheck(shader, RI_LIGHT_SHADER_CLASS, 0);
    if (!s) return nullptr;
    RtEntity *e = RiLightEntityCreate(name, s);
    // A result that differs from what was passed in was made from a table index by the check, and
    // is ours to destroy. A shader of the caller's own comes back as the same pointer and is left
    // alone.
    if (!e && s != shader) RiShaderDestroy(s);
    return e;
}

} // extern "C"
