// Scenes (type 8) and sceneries (type 9). A scene holds at most one part of
// each of six kinds (light studio, scenery, background, foreground,
// environment, radiosity reference) and hands their kernel objects to
// renders, unless a scene flag switches a part off. A scenery is the
// geometry around the model: a directory of primitive entities, made by the
// scenery itself in the built-in modes, placed over the model by an
// orientation.

#include <string.h>

#include "quarn/riimage.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/riview.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smscene.h"
#include "risesman/tree/smupdate.h"
#include "risesman/core/smuserdata.h"
#include "risesman/tree/smvars.h"
#include "risesman/views/smsview.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtStatus NOT_HANDLED = 2;
// The set and get callbacks answer this flag before they look at the instance or the value, so a
// probe needs neither.
constexpr RtNat32 CHECK_ONLY = 0x10000u;
constexpr RtNat32 NO_ACTION = 0x20000u;
// Stripped from an id before it is compared: 0x18040 becomes 0x8040. The flags themselves are
// tested on the full id.
constexpr RtNat32 CALL_FLAGS = 0xF0000u;
constexpr RtNat32 SCENE_TAG = 0x170019u;
constexpr RtNat32 SCENERY_TAG = 0x17001Au;
constexpr RtNat32 IMAGE_TAG = 0x12u;
constexpr RtNat32 TRANSFORM_TAG = 0xF0001u;
constexpr RtNat32 DIRECTORY_TAG = 0x17006Du;
constexpr RtNat32 ENTITY_TAG = RI_ENTITY_TAG_ENTITY;
constexpr RtNat32 IMAGE_OBJECT = 0x1000025u;
constexpr RtNat32 TRANSFORM_OBJECT = 0x10F0001u;
constexpr RtNat32 MATRIX_OBJECT = 0x1000016u;
constexpr RtNat32 SESMAN_DATA = 0x170002u;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
constexpr RtNat32 ATTACH_QUIET = 0x40030000u;
constexpr RtNat32 ATTACH = 0x30000u;
constexpr RtNat32 PRIMITIVE_TYPE = 10;
constexpr RtNat32 PRIM_VAR_KERNEL = 0xA00002u;
constexpr RtNat32 PRIM_VAR_FLAGS = 0xA0C001u;
constexpr RtNat32 PRIM_HIDDEN = 0x1u;
constexpr RtPrimFlag PRIM_IN_SCENERY = 0x20000000u;
constexpr RtNat32 LIST_SKIP_EXCLUDED = 0x4000000u;
constexpr RtInt32 CHANGE_PLACEMENT = 4;
constexpr RtNat32 START_ROOMS = 2;
constexpr RtNat32 ROOM_FLAGS = 0x40060000u;
constexpr RtType FLOAT_POINTER = 14; // the value a scenery without fixed bounds answers

// The six part kinds in slot order: light studio, scenery, background,
// foreground, environment, radiosity reference.
constexpr RtNat32 PART_TYPES[6] = {6, 9, 19, 18, 14, 16};
// Runs parallel to PART_TYPES and ARCHIVE_INDEX: position i means the same kind in the three
// tables, so a change in one has to be made in the others. Loops over the parts go through these
// member pointers.
RtEntity *SceneEntity::*const SLOTS[6] = {&SceneEntity::lightStudio, &SceneEntity::scenery,
                                          &SceneEntity::background,  &SceneEntity::foreground,
                                          &SceneEntity::environment, &SceneEntity::radiosityRef};
enum { STUDIO, SCENERY, BACKGROUND, FOREGROUND, ENVIRONMENT, RADIOSITY };

RtSmSceneState *area() { return smState ? &smState->scenes.scenes : nullptr; }
const RtGStringFunctions *S() { return RiGStringCurrent(); }

// Takes the pointer by reference and clears it, so a field is never left pointing at a destroyed
// image and a second drop does nothing.
void imageDrop(RtImage *&image) {
    if (image) RiImageDestroy(image);
    image = nullptr;
}

void transformDrop(RtTransform *&t) {
    if (t) RiTransformDestroy(t);
    t = nullptr;
}

// Attaches a child quietly; an entity without a parent has nothing to be
// detached from.
RtStatus attachTo(RtEntity *child, RtEntity *parent, RtNat32 flags) {
    if (smEntityGone(child)) return BAD;
    // Asking for a detach makes sense only with a present parent, so the flag is removed for
    // entities that were just created or copied.
    if (!child->parent) flags &= ~RI_SET_ENTITY_DETACH;
    return RiEntitySetEntityBody(child, parent, nullptr, flags);
}

// Sets enums as well as bit fields, since both travel in the same 32-bit member of the value.
RtStatus setBits(RtEntity *e, RtNat32 id, RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return RiEntitySetVariableBody(e, id, &d);
}

// ---- Scene records -----------------------------------------------------------------------

SceneEntity *sceneNew() {
    if (!area() || !area()->pool) return nullptr;
    auto *r = (SceneEntity *)RiFreeListAllocate(area()->pool);
    // The null slots and zero flags are relied on: a record that is filled only in part can be
    // passed to scenePartsDestroy and sceneFree.
    if (r) memset(r, 0, sizeof *r);
    return r;
}

// Releases the record and its thumbnail but not the parts. Callers deal with the slots first, or
// the part entities would be left without an owner.
void sceneFree(SceneEntity *r) {
    if (!r) return;
    imageDrop(r->thumbnail);
    smKeptElementRelease(&r->element);
    if (area() && area()->pool) RiFreeListDeallocate(area()->pool, r);
}

// Destroys the parts of a record that is not (or no longer) an entity's
// instance: a half-read record.
void scenePartsDestroy(SceneEntity *r) {
    for (RtEntity *SceneEntity::*slot : SLOTS) {
        RtEntity *part = r->*slot;
        // The slot is emptied before the part goes, so nothing can reach a half-destroyed entity
        // through the record.
        r->*slot = nullptr;
        if (smEntityGone(part)) continue;
        // With no parent set, the destroy has no scene to detach the part from. The record here is
        // not an entity's instance, so there would be none to ask.
        part->parent = nullptr;
        smEntityDestroy(part, QUIET_DESTROY);
    }
}

// Looks for this very entity, while slotForType below asks which slot its kind would go into.
// Detaching needs the first, attaching the second. Both answer -1 for none.
RtInt32 slotOf(const SceneEntity *r, const RtEntity *e) {
    for (int i = 0; i < 6; ++i)
        if (e && r->*SLOTS[i] == e) return i;
    return -1;
}

RtInt32 slotForType(RtEntity *e) {
    for (int i = 0; i < 6; ++i)
        if (RiEntityIsTypeBody(e, PART_TYPES[i])) return i;
    return -1;
}

// ---- Scene class callbacks ------------------------------------------------------------------

RtStatus sceneDestroy(RtEntity *, void *instance, RtNat32 flags) {
    // Destroys the parts in slot order and frees the record last. If a part refuses, the call
    // stops there: the slots already handled stay empty and the scene keeps the remaining parts.
    auto *r = (SceneEntity *)instance;
    if (!r) return RI_OK;
    for (RtEntity *SceneEntity::*slot : SLOTS) {
        RtEntity *part = r->*slot;
        if (smEntityGone(part)) {
            r->*slot = nullptr;
            continue;
        }
        RtEntity *const parent = part->parent;
        // The parent is taken away so that the destroy does not come back to this scene to detach
        // the part. It is remembered in case the part survives.
        part->parent = nullptr;
        const RtStatus s = smEntityDestroy(part, flags);
        // A failure status counts only if the part is still there. A part that went in spite of it
        // is treated as destroyed.
        if ((s & RI_FAILED_BIT) && !smEntityGone(part)) {
            part->parent = parent;
            return s;
        }
        r->*slot = nullptr;
    }
    sceneFree(r);
    return RI_OK;
}

RtStatus sceneCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    // Copies the flags, the thumbnail and, unless the caller asks for no children, the parts one
    // by one. The result is complete or there is none: a part that cannot be copied undoes the
    // whole copy.
    auto *r = (SceneEntity *)instance;
    *out = nullptr;
    if (!r) return BAD;
    SceneEntity *copy = sceneNew();
    if (!copy) return NO_MEMORY;
    copy->flags = r->flags;
    if (r->thumbnail && (RiImageDup(r->thumbnail, &copy->thumbnail) & RI_FAILED_BIT)) {
        sceneFree(copy);
        return NO_MEMORY;
    }
    if (!(flags & RI_COPY_NO_CHILDREN)) {
        for (RtEntity *SceneEntity::*slot : SLOTS) {
            if (smEntityGone(r->*slot)) continue;
            RtEntity *part = RiEntityCopyBody(nullptr, r->*slot, RI_COPY_KEEP_REFERENCES);
            if (!part) {
                // The parts copied so far are in the slots of a record that has no entity yet,
                // which is the case scenePartsDestroy is made for.
                scenePartsDestroy(copy);
                sceneFree(copy);
                return NO_MEMORY;
            }
            copy->*slot = part;
        }
    }
    *out = copy;
    return RI_OK;
}

RtInt32 sceneChild(RtEntity *scene, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    // Answers 0 to accept and 1 to refuse. A check call changes nothing and tells whether the
    // operation would be taken; the other calls change the slots.
    auto *r = (SceneEntity *)instance;
    if (!r || smEntityGone(child)) return 1;
    if (op & RI_CHILD_CHECK) {
        // A detach is possible only for an entity that is held right now; a move or reorder just
        // needs a child of one of the six kinds.
        if (op & RI_CHILD_DETACH) return slotOf(r, child) >= 0 ? 0 : 1;
        if (op & (RI_CHILD_MOVE | RI_CHILD_REORDER)) return slotForType(child) >= 0 ? 0 : 1;
        return 1;
    }
    if (op & RI_CHILD_DETACH) {
        const RtInt32 i = slotOf(r, child);
        if (i < 0) return 1;
        // Only the slot is cleared. The part itself is left to the caller, which may be moving it
        // or destroying it.
        r->*SLOTS[i] = nullptr;
        return 0;
    }
    const RtInt32 i = slotForType(child);
    if (i < 0) return 1;
    // There is one place for each kind, so a reorder has nothing to do: it succeeds for the part
    // already held and fails for another.
    if (op & RI_CHILD_REORDER) return r->*SLOTS[i] == child ? 0 : 1;
    RtEntity *old = r->*SLOTS[i];
    if (old && old != child && !smEntityGone(old)) {
        // The part held so far goes; its detach empties the slot.
        if (old->parent != scene) r->*SLOTS[i] = nullptr;
        smEntityDestroy(old, RI_DESTROY_OWNER);
        // If the old part could not be destroyed and still sits in the slot, the new one is
        // refused, because a slot holds one part.
        if (!smEntityGone(old) && r->*SLOTS[i] == old) return 1;
    }
    r->*SLOTS[i] = child;
    return 0;
}

RtInt32 sceneChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    auto *r = (SceneEntity *)instance;
    if (!r) return 0;
    RtInt32 count = 0;
    // The parts come out in slot order. The mask and flags are applied by the add function, which
    // also does the counting, so the count covers just what was added.
    for (RtEntity *SceneEntity::*slot : SLOTS)
        if (!smEntityGone(r->*slot)) RiEntityChildrenAdd(list, r->*slot, mask, flags, &count);
    return count;
}

RtStatus sceneSetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (SceneEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    if (base != 0x8040u && base != RI_SCENE_VAR_FLAGS) return NOT_HANDLED;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    if (base == RI_SCENE_VAR_FLAGS) {
        if (value->type != RI_TYPE_BITFIELD) return BAD;
        r->flags = value->u.n32;
        return RI_OK;
    }
    if (value->type != RI_TYPE_GENERICPTR) return BAD;
    // The scene takes over the image it is given. Setting the same pointer again must not destroy
    // it, hence the comparison; a null pointer removes the thumbnail.
    if (r->thumbnail != value->u.ptr) imageDrop(r->thumbnail);
    r->thumbnail = (RtImage *)value->u.ptr;
    return RI_OK;
}

// A part's variable, or the empty value of its type when the part is
// missing or switched off.
RtStatus forward(RtEntity *part, bool off, RtNat32 id, RtType emptyType, RtData *value) {
    // A missing part is not an error: the caller gets RI_OK with a null pointer. Renders can
    // therefore ask for each part without knowing which ones the scene has.
    if (!smEntityGone(part) && !off) return RiEntityGetVariableBody(part, id, value);
    value->type = emptyType;
    value->u.ptr = nullptr;
    return RI_OK;
}

RtStatus sceneGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (SceneEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    // The part variables are tested as one range, so their ids have to stay together. An id inside
    // the range without a case of its own still ends as not handled in the default branch.
    const bool known = base == 0x8040u || base == RI_SCENE_VAR_FLAGS ||
                       (base >= RI_SCENE_VAR_LIGHTS && base <= RI_SCENE_VAR_LIGHT_GROUPS);
    if (!known) return NOT_HANDLED;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    const RtBitfield f = r->flags;
    switch (base) {
    case 0x8040u:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = r->thumbnail;
        return RI_OK;
    case RI_SCENE_VAR_FLAGS:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = f;
        return RI_OK;
    // The three light variables pass false, so no scene flag switches the light studio off here,
    // unlike the other parts.
    case RI_SCENE_VAR_LIGHTS: return forward(r->lightStudio, false, 0x600002u, RI_TYPE_GENERICPTR, value);
    case RI_SCENE_VAR_LIGHT_PRIMITIVES: return forward(r->lightStudio, false, 0x600003u, RI_TYPE_GENERICPTR, value);
    case RI_SCENE_VAR_LIGHT_GROUPS: return forward(r->lightStudio, false, 0x600006u, RI_TYPE_GENERICPTR, value);
    case RI_SCENE_VAR_SCENERY:
        return forward(r->scenery, f & RI_SCENE_NO_SCENERY, RI_SCENERY_VAR_PRIMITIVES, RI_TYPE_GENERICPTR, value);
    case RI_SCENE_VAR_BACKGROUND:
        return forward(r->background, f & RI_SCENE_NO_BACKGROUND, 0x1300001u, RI_TYPE_SHADER, value);
    case RI_SCENE_VAR_FOREGROUND:
        return forward(r->foreground, f & RI_SCENE_NO_FOREGROUND, 0x1200001u, RI_TYPE_SHADER, value);
    case RI_SCENE_VAR_ENVIRONMENT_MAP:
        return forward(r->environment, f & RI_SCENE_NO_ENVIRONMENT_MAP, RI_ENVIRONMENT_VAR_MAP, RI_TYPE_SHADER,
                       value);
    // The environment answers two variables, a map and a geometry, and each has its own switch, so
    // one can be off while the other is still handed out.
    case RI_SCENE_VAR_ENVIRONMENT_GEOMETRY:
        return forward(r->environment, f & RI_SCENE_NO_ENVIRONMENT_GEOMETRY, RI_ENVIRONMENT_VAR_PREVIEW,
                       RI_TYPE_GENERICPTR, value);
    case RI_SCENE_VAR_RADIOSITY:
        // The radiosity area's default data belongs to the radiosity kind;
        // without a reference the scene answers none.
        return forward(r->radiosityRef, f & RI_SCENE_NO_RADIOSITY, 0x1000005u, RI_TYPE_GENERICPTR, value);
    default: return NOT_HANDLED;
    }
}

RtStatus thumbnailAction(RtEntity *e, RtNat32 action, RtNat32 own, RtImage **slot, bool scenery);

RtStatus sceneAction(RtEntity *e, void *instance, RtNat32 action, va_list) {
    auto *r = (SceneEntity *)instance;
    // A missing instance becomes a null slot, which thumbnailAction turns into BAD, but only after
    // it has answered checks and foreign actions.
    return thumbnailAction(e, action, 0x808001u, r ? &r->thumbnail : nullptr, false);
}

// The order of the items is the format, and sceneRead follows it step by step. Items that the
// target version does not know are left out or replaced by empty ones, so that the rest keeps its
// place.
RtStatus sceneWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (SceneEntity *)instance;
    if (!r || !RiEntityIOVersionCheck(1, 0)) return BAD;
    RtNat32 flags = r->flags;
    RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    if (RiEntityIOVersionCheck(3, 0)) {
        // From version 3 to 15 the places for background and foreground exist but are written
        // empty. At version 4, for example, the stream holds the flags, two empty entities, the
        // environment, the light studio and the scenery.
        const bool parts = RiEntityIOVersionCheck(16, 0);
        status |= RiEntityDataWrite(parts ? r->background : nullptr, stream);
        status |= RiEntityDataWrite(parts ? r->foreground : nullptr, stream);
        status |= RiEntityDataWrite(r->environment, stream);
    } else {
        // Before version 3 two shaders stand where the entities are now. Two empty ones are
        // written, and the environment has no place at all.
        status |= RiShaderObjectWrite(nullptr, stream);
        status |= RiShaderObjectWrite(nullptr, stream);
    }
    status |= RiEntityDataWrite(r->lightStudio, stream);
    status |= RiEntityDataWrite(r->scenery, stream);
    if (RiEntityIOVersionCheck(5, 0)) status |= RiDataObjectWrite(IMAGE_OBJECT, &r->thumbnail, stream);
    if (RiEntityIOVersionCheck(10, 0)) status |= RiEntityDataWrite(r->radiosityRef, stream);
    return status;
}

// An entity read from older data in place of a background or foreground
// shader.
RtEntity *shaderPart(RtShader *shader, const char *name) {
    // Takes the shader over: it ends up in the new entity or is destroyed. Without a shader there
    // is no part, which leaves the slot empty.
    if (!shader) return nullptr;
    RtEntity *e = RiShaderEntityCreate(RiGStringFromSystem(name), shader);
    if (!e) RiShaderDestroy(shader);
    return e;
}

RtStatus sceneRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    SceneEntity *r = sceneNew();
    if (!r) return NO_MEMORY;
    const RtNat32 version = RiDataObjectGetVersion(stream, SESMAN_DATA);
    RtNat32 flags = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
    r->flags = flags;
    // Does nothing once an earlier item has failed, since the stream's position can no longer be
    // relied on. The remaining slots stay null.
    auto readPart = [&](RtEntity **slot) {
        if (!RI_STATUS_FAILED(status)) status |= RiEntityDataRead(slot, stream);
    };
    if (version >= 3) {
        readPart(&r->background);
        readPart(&r->foreground);
        readPart(&r->environment);
    } else {
        RtShader *shaders[2] = {nullptr, nullptr};
        for (RtShader *&s : shaders)
            if (!RI_STATUS_FAILED(status)) status |= RiShaderObjectRead(&s, stream);
        // The two shaders are turned into entities even if a read failed. That gives them an
        // owner, so the cleanup at the end of the function releases them with the other parts.
        r->background = shaderPart(shaders[0], "Background");
        r->foreground = shaderPart(shaders[1], "Foreground");
    }
    readPart(&r->lightStudio);
    readPart(&r->scenery);
    if (version >= 5 && !RI_STATUS_FAILED(status)) status |= RiDataObjectRead(IMAGE_OBJECT, &r->thumbnail, stream);
    if (version >= 10) readPart(&r->radiosityRef);
    if (RI_STATUS_FAILED(status)) {
        // No entity holds the record yet, so the parts read so far are destroyed here, before the
        // record that points at them goes.
        scenePartsDestroy(r);
        sceneFree(r);
        return status;
    }
    *instance = r;
    return status;
}

RtStatus noDebug(void *, RtNat32) { return RI_OK; }

// ---- Scene archive form -----------------------------------------------------------------------

// Child indices of the parts in the archive form, by slot.
constexpr RtNat32 ARCHIVE_INDEX[6] = {4, 5, 1, 2, 3, 6};

RtStatus sceneArchiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (SceneEntity *)object;
    if (!r || !table) return BAD;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = r->flags;
    // The flags are set in the table first, because writing the attributes is what puts the table
    // into the archive.
    RtStatus status = RiSMAAttributesSetValue(table, 1, &flags, 0);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAElementWriteAttributes(writer, SCENE_TAG, table);
    if (!RI_STATUS_FAILED(status) && r->thumbnail)
        status |= RiSMAObjectWrite(IMAGE_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->thumbnail);
    // The children are written by rising index and not by slot. With the table above, the
    // background in slot 2 comes first with index 1, and the light studio in slot 0 fourth with
    // index 4.
    for (RtNat32 index = 1; index <= 6 && !RI_STATUS_FAILED(status); ++index)
        for (int i = 0; i < 6; ++i)
            if (ARCHIVE_INDEX[i] == index && !smEntityGone(r->*SLOTS[i]))
                status |= RiSMAObjectWrite(ENTITY_TAG | RI_SMA_BY_REFERENCE, writer, index, 0, r->*SLOTS[i]);
    return status;
}

// The first own child of a type (and child index, when given), taken over
// from the reader.
void *takeChild(RtArchiveElement *element, RtNat32 type, RtInt32 index = -1) {
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (!list) return nullptr;
    // The list pointer is the last node of a ring, so next is the first child. The loop ends when
    // it comes round to that child again.
    RtGenericReference *n = list->next;
    do {
        auto *v = (RtArchiveValue *)n->datum;
        // Values already taken have type -1 and a null pointer and are passed over, so repeated
        // calls for one type deliver successive children. Borrowed values belong elsewhere and
        // cannot be taken.
        if (v && v->type == (RtInt32)type && v->value && !v->borrowed && (index < 0 || v->group == (RtNat8)index)) {
            void *object = v->value;
            // The value is emptied so that the reader does not release the object that the caller
            // now owns.
            v->type = -1;
            v->value = nullptr;
            return object;
        }
        n = n->next;
    } while (n != list->next);
    return nullptr;
}

RtStatus sceneArchiveEnd(RtArchiveElement *element, RtStatus) {
    SceneEntity *r = sceneNew();
    if (!r) return NO_MEMORY;
    // A missing attribute leaves the flags at 0 from the cleared record, so no part is switched
    // off.
    if (const RtData *flags = RiSMAElementGetAttribute(element, 1, 1)) r->flags = flags->u.n32;
    r->thumbnail = (RtImage *)takeChild(element, IMAGE_TAG);
    // The index and not the order in the archive decides the slot. A part that was not written
    // gives null, which is an empty slot.
    for (int i = 0; i < 6; ++i) r->*SLOTS[i] = (RtEntity *)takeChild(element, ENTITY_TAG, (RtInt32)ARCHIVE_INDEX[i]);
    const RtStatus status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) {
        // The element refused the record, so the parts taken from it have to be destroyed here;
        // they are no longer the reader's.
        scenePartsDestroy(r);
        sceneFree(r);
    }
    return status;
}

void sceneArchiveRelease(RtArchiveValue *value) {
    auto *r = (SceneEntity *)value->value;
    value->value = nullptr;
    if (!r) return;
    // The parts go before the record. sceneFree alone would leave them without an owner.
    scenePartsDestroy(r);
    sceneFree(r);
}

// ---- Scenery records ----------------------------------------------------------------------------

SceneryEntity *sceneryNew(RtDirectoryContents *parts) {
    // Makes a record around a directory of parts. The readers pass null and fill the directory in
    // later. If no record can be had, the directory stays with the caller, who has to destroy it.
    if (!area() || !area()->sceneryPool) return nullptr;
    auto *r = (SceneryEntity *)RiFreeListAllocate(area()->sceneryPool);
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    // The orientation's resting state is not all zero, so the defaults are set after the memset
    // and must not be moved before it.
    RiOrientationSetDefault(&r->orientation, 0, 0);
    r->parts = parts;
    return r;
}

void sceneryFree(SceneryEntity *r) {
    if (!r) return;
    // Frees the cached reference list. The primitives in it belong to the part entities, which are
    // not touched here.
    if (r->primitives) RiPrimitiveReferenceDestroy(r->primitives, 0);
    r->primitives = nullptr;
    transformDrop(r->placement);
    transformDrop(r->userTransform);
    imageDrop(r->thumbnail);
    // The orientation is embedded in the record and has an archive element of its own, so two
    // elements have to be released.
    smKeptElementRelease(&r->orientation.element);
    smKeptElementRelease(&r->element);
    if (area() && area()->sceneryPool) RiFreeListDeallocate(area()->sceneryPool, r);
}

// The mask with which a scenery's directories are created, so that they hold primitive entities
// and nothing else.
RtEntityMask primitiveMask() { return RiEntityMaskFromType((RtInt32)PRIMITIVE_TYPE); }

// The orientation flags that scenery flags 0x1000 and 0x2000 mirror.
void mirrorOrientationFlags(SceneryEntity *r) {
    Orientation &o = r->orientation;
    // Both bits are cleared and then set from the scenery's flags, so switching a flag off is
    // mirrored too. The other orientation flags, such as the edited marks, are kept.
    o.flags = (RtNat16)((o.flags & ~(RI_ORIENT_KEEP_BASE | RI_ORIENT_NO_FIT)) |
                        ((r->flags & RI_SCENERY_KEEP_BASE) ? RI_ORIENT_KEEP_BASE : 0) |
                        ((r->flags & RI_SCENERY_NO_FIT) ? RI_ORIENT_NO_FIT : 0));
}

// ---- Scenery class callbacks ----------------------------------------------------------------------

RtStatus sceneryDestroy(RtEntity *, void *instance, RtNat32 flags) {
    auto *r = (SceneryEntity *)instance;
    if (!r) return RI_OK;
    if (r->parts) {
        // A directory that refuses leaves the record as it is, cached list included, and the
        // scenery goes on existing.
        if (RiDirectoryContentsDestroy(r->parts, flags) != RI_OK) return 2;
        r->parts = nullptr;
    }
    sceneryFree(r);
    return RI_OK;
}

RtStatus sceneryCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    auto *r = (SceneryEntity *)instance;
    *out = nullptr;
    if (!r || !r->parts) return BAD;
    // The cached primitives and placement are not copied, since they belong to the source's parts.
    // The copy builds its own when its primitives are first asked for.
    RtDirectoryContents *parts = nullptr;
    if (RiDirectoryContentsCopy(r->parts, flags, &parts) != RI_OK || !parts) return NO_MEMORY;
    SceneryEntity *copy = sceneryNew(parts);
    if (!copy) {
        RiDirectoryContentsDestroy(parts, QUIET_DESTROY);
        return NO_MEMORY;
    }
    // The change marks describe a cache that the copy does not have. Its empty list already makes
    // the first request count as a change.
    copy->flags = r->flags & ~(RI_SCENERY_PARTS_CHANGED | RI_SCENERY_PLACEMENT_CHANGED);
    RiOrientationCopy(&copy->orientation, &r->orientation);
    if (r->thumbnail && (RiImageDup(r->thumbnail, &copy->thumbnail) & RI_FAILED_BIT)) {
        // The copy owns the copied directory by now, so the destroy callback is used; sceneryFree
        // would leave the parts behind.
        sceneryDestroy(nullptr, copy, QUIET_DESTROY);
        return NO_MEMORY;
    }
    *out = copy;
    return RI_OK;
}

RtInt32 sceneryChild(RtEntity *, void *instance, RtEntity *child, RtEntity *sibling, RtNat32 op) {
    // Answers 0 to accept and 1 to refuse, and takes primitive entities only. The directory keeps
    // the children; this function guards it and notes that the cached list is out of date.
    auto *r = (SceneryEntity *)instance;
    if (!r || !r->parts || smEntityGone(child)) return 1;
    if (!RiEntityIsTypeBody(child, PRIMITIVE_TYPE)) return 1;
    if (op & RI_CHILD_REORDER) {
        if (op & RI_CHILD_CHECK) return 0;
        // A reorder sets no change mark. sceneryPrimitives compares its lists in order and notices
        // the difference by itself.
        return RiDirectoryContentsAdd(r->parts, child, sibling, op) == RI_OK ? 0 : 1;
    }
    if (op & RI_CHILD_CHECK) {
        if (op & RI_CHILD_DETACH) return RiDirectoryContentsContains(r->parts, child) ? 0 : 1;
        // New parts are accepted only in mode 0. The built-in modes make their own, and
        // RiScenerySetMode clears the mode bits while it attaches them so that this check lets
        // them in.
        return (r->flags & RI_SCENERY_MODE_MASK) == 0 ? 0 : 1;
    }
    const RtStatus s = (op & RI_CHILD_DETACH) ? RiDirectoryContentsRemove(r->parts, child)
                                              : RiDirectoryContentsAdd(r->parts, child, sibling, op);
    if (s != RI_OK) return 1;
    // Marks the list for rebuilding. The work is put off until the primitives are asked for, so
    // several changes in a row cost one rebuild.
    r->flags |= RI_SCENERY_PARTS_CHANGED;
    return 0;
}

RtInt32 sceneryChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    auto *r = (SceneryEntity *)instance;
    if (!r || !r->parts) return 0;
    RtInt32 count = 0;
    const RtInt32 n = RiDirectoryContentsGetChildren(r->parts, list, mask, flags, &count);
    // A negative result is an error and is passed on as it is; otherwise the number of children
    // added is the answer.
    return n < 0 ? n : count;
}

// Hides or shows the named parts whose hide bit changed.
void applyHiddenParts(SceneryEntity *r, RtNat32 before) {
    // The exclusive or leaves just the hide bits that differ, so parts whose bit stayed the same
    // are not touched and keep a state set on them directly.
    const RtNat32 changed = (before ^ r->flags) & (RI_SCENERY_HIDE_BASE | RI_SCENERY_HIDE_SIDES | RI_SCENERY_HIDE_TOP);
    if (!changed || !r->parts || !area()) return;
    RtEntityRef *list = nullptr;
    RtInt32 count = 0;
    if (RiDirectoryContentsGetChildren(r->parts, &list, RI_ENTITY_MASK_ENTITIES, 0, &count) < 0) return;
    for (int i = 0; i < 3; ++i) {
        // Relies on the three hide bits following one another in the order of partNames: base,
        // sides, top. For i = 1 the bit is the one for the sides.
        const RtNat32 bit = RI_SCENERY_HIDE_BASE << i;
        if (!(changed & bit)) continue;
        for (RtEntityRef *n = list; n; n = n->next) {
            const void *name = smEntityNameText(n->entity);
            // Parts are recognised by their names, so a part that was renamed is no longer hidden
            // or shown from here.
            if (!name || !S()->equal(name, area()->partNames[i])) continue;
            // The low bit names the flag to change and the high bits say how: 0x40000000 goes with
            // hiding and 0x80000000 with showing. The part's other flags are not overwritten.
            setBits(n->entity, PRIM_VAR_FLAGS, RI_TYPE_BITFIELD,
                    (r->flags & bit) ? 0x40000000u | PRIM_HIDDEN : 0x80000000u | PRIM_HIDDEN);
            break;
        }
    }
    // The list is made for this call and has to be released. The early returns above come before
    // there is one to keep.
    RiEntityRefDestroyBody(list);
}

// The first switch sorts out unknown ids, so that a check can be answered without a value. The
// second checks the type and stores the value. Cases that break out of it mark the placement as
// changed; those that return have dealt with the matter themselves.
RtStatus scenerySetVariable(RtEntity *e, void *instance, RtNat32 id, RtData *value) {
    auto *r = (SceneryEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    switch (base) {
    case 0x8040u:
    case RI_SCENERY_VAR_MODE:
    case RI_SCENERY_VAR_AXIS:
    case RI_SCENERY_VAR_SCALE_TYPE:
    case RI_SCENERY_VAR_SCALE:
    case RI_SCENERY_VAR_ROTATION:
    case RI_SCENERY_VAR_OFFSET:
    case RI_SCENERY_VAR_BOUNDS:
    case RI_SCENERY_VAR_TRANSFORM:
    case RI_SCENERY_VAR_FLAGS: break;
    default: return NOT_HANDLED;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    Orientation &o = r->orientation;
    auto typed = [&](RtType type) { return value->type == type; };
    switch (base) {
    case 0x8040u:
        if (!typed(RI_TYPE_GENERICPTR)) return BAD;
        if (r->thumbnail != value->u.ptr) imageDrop(r->thumbnail);
        r->thumbnail = (RtImage *)value->u.ptr;
        return RI_OK;
    case RI_SCENERY_VAR_MODE: {
        if (!typed(RI_TYPE_ENUM)) return BAD;
        const RtNat32 mode = value->u.n32 & RI_SCENERY_MODE_MASK;
        // Setting the present mode again keeps the parts, including changes made to them since
        // they were created.
        if (mode == (r->flags & RI_SCENERY_MODE_MASK)) return RI_OK;
        // An unknown mode is refused before the parts go, so that the
        // scenery keeps what it has.
        if (mode > 4) return BAD;
        // The parts of the old mode go before the new ones are made, or the scenery would hold
        // both sets.
        if (r->parts) RiDirectoryContentsClear(r->parts, RI_DESTROY_OWNER);
        return RiScenerySetMode(e, r, mode);
    }
    case RI_SCENERY_VAR_AXIS:
    case RI_SCENERY_VAR_SCALE_TYPE:
        if (!typed(RI_TYPE_ENUM)) return BAD;
        (base == RI_SCENERY_VAR_AXIS ? o.axisCode : o.scaleType) = value->u.n32;
        break;
    case RI_SCENERY_VAR_SCALE:
    case RI_SCENERY_VAR_ROTATION:
    case RI_SCENERY_VAR_OFFSET: {
        if (!typed(RI_TYPE_DOUBLEVECTOR)) return BAD;
        RtDouble *target = base == RI_SCENERY_VAR_SCALE      ? o.userScale
                           : base == RI_SCENERY_VAR_ROTATION ? o.userRotation
                                                             : o.userOffset;
        memcpy(target, value->u.dv, 3 * sizeof(RtDouble));
        // The edited mark tells the orientation that this value was given by the user. It is set
        // even if the new value equals the old one.
        o.flags |= base == RI_SCENERY_VAR_SCALE      ? RI_ORIENT_SCALE_EDITED
                   : base == RI_SCENERY_VAR_ROTATION ? RI_ORIENT_ROTATION_EDITED
                                                     : RI_ORIENT_OFFSET_EDITED;
        break;
    }
    case RI_SCENERY_VAR_BOUNDS:
        // Bounds set fixed bounds; the empty value that the get answers
        // without them clears them. Other types are refused, and bounds
        // whose first coordinate is 0 are bounds like any others.
        if (typed(FLOAT_POINTER) && value->u.n32 == 0) {
            o.flags &= (RtNat16)~RI_ORIENT_FIXED_BOUNDS;
            return RI_OK;
        }
        if (!typed(RI_TYPE_BOUNDS)) return BAD;
        {
            const RtStatus s = RiOrientationSetBounds(&o, value->u.dv, 0, nullptr);
            // Bounds that the orientation refuses end the call here, so the placement is not
            // marked as changed for them.
            if (s & RI_FAILED_BIT) return s;
        }
        break;
    case RI_SCENERY_VAR_TRANSFORM: {
        if (!typed(RI_TYPE_GENERICPTR)) return BAD;
        RtTransform *copy = nullptr;
        if (value->u.ptr) {
            // The scenery keeps a copy, so the caller goes on owning the transform it passed. A
            // null pointer leaves the copy null and thereby removes the user transform.
            copy = RiTransformCopy((RtTransform *)value->u.ptr);
            if (!copy) return NO_MEMORY;
        }
        // Dropped only after the copy was made, so running out of memory leaves the former
        // transform in force.
        transformDrop(r->userTransform);
        r->userTransform = copy;
        break;
    }
    case RI_SCENERY_VAR_FLAGS: {
        if (!typed(RI_TYPE_BITFIELD)) return BAD;
        const RtNat32 before = r->flags;
        // The low twelve bits and the top four are kept from before, so a caller cannot change the
        // mode or the internal marks there. The settable bits come from the value.
        r->flags = (before & 0xF0000FFFu) | (value->u.n32 & RI_SCENERY_SETTABLE);
        // Needs the flags from before the change to find out which hide bits differ, so it has to
        // run after the new flags are stored.
        applyHiddenParts(r, before);
        if ((before ^ r->flags) & (RI_SCENERY_KEEP_BASE | RI_SCENERY_NO_FIT)) {
            mirrorOrientationFlags(r);
            // Keeping the base and fitting affect where the parts are placed, so they call for a
            // new placement. The hide bits do not, and a scenery with just those changed is not
            // marked.
            r->flags |= RI_SCENERY_PLACEMENT_CHANGED;
        }
        return RI_OK;
    }
    default: return NOT_HANDLED;
    }
    r->flags |= RI_SCENERY_PLACEMENT_CHANGED;
    return RI_OK;
}

// Hands the primitives to the primitive change hook as moved.
void placementMoved(RtGeomReference *list) {
    if (list) RiPrimitiveListApplyCallback(list, CHANGE_PLACEMENT);
}

bool sameList(RtGeomReference *a, RtGeomReference *b) {
    // Compares two rings node by node, in order. An empty list equals only another empty one.
    if (!a || !b) return a == b;
    RtGeomReference *x = a->next, *y = b->next;
    for (;;) {
        if (x->entity != y->entity) return false;
        const bool endX = x == a, endY = y == b;
        // Both lists have to end at the same step. With lists of two and three nodes, the second
        // step finds the end of the first but not of the other, and the answer is false.
        if (endX || endY) return endX && endY;
        x = x->next;
        y = y->next;
    }
}

// The visible parts' kernel primitives, placed over the model; a copy of
// the cached list, or none.
RtGeomReference *sceneryPrimitives(SceneryEntity *r) {
    // Brings the cache up to date and returns a copy of it. A new list is collected on each call
    // and compared with the cached one, so changes that set no mark, such as a part hidden
    // directly, are found as well. The marks are remembered here because they are cleared below.
    const bool wasChanged = r->flags & (RI_SCENERY_PARTS_CHANGED | RI_SCENERY_PLACEMENT_CHANGED);
    if (r->primitives) {
        // Changed parts make both the list and the placement worthless. With the list gone, the
        // comparison below finds a difference and stores the new one.
        if (r->flags & RI_SCENERY_PARTS_CHANGED) {
            RiPrimitiveReferenceDestroy(r->primitives, 0);
            r->primitives = nullptr;
            transformDrop(r->placement);
        } else if (r->flags & RI_SCENERY_PLACEMENT_CHANGED) {
            // The primitives are announced as moved while they still carry the old transform.
            // Dropping the placement makes the code below set the new one.
            placementMoved(r->primitives);
            transformDrop(r->placement);
        }
    }
    r->flags &= ~(RI_SCENERY_PARTS_CHANGED | RI_SCENERY_PLACEMENT_CHANGED);
    RtGeomReference *fresh = nullptr;
    RtEntityRef *children = nullptr;
    RtInt32 count = 0;
    if (r->parts &&
        RiDirectoryContentsGetChildren(r->parts, &children, RI_ENTITY_MASK_ENTITIES, LIST_SKIP_EXCLUDED, &count) >= 0) {
        for (RtEntityRef *n = children; n; n = n->next) {
            RtData prim{};
            // A part without a kernel primitive has nothing to render and is passed over; it does
            // not make the whole request fail.
            if (RiEntityGetVariableBody(n->entity, PRIM_VAR_KERNEL, &prim) != RI_OK || !prim.u.ptr) continue;
            RtData flags{};
            if (RiEntityGetVariableBody(n->entity, PRIM_VAR_FLAGS, &flags) == RI_OK && (flags.u.n32 & PRIM_HIDDEN))
                continue;
            auto *p = (RtPrim *)prim.u.ptr;
            // Puts the scenery mark on the primitive and turns its shadow casting off. This is
            // repeated on each call, so parts that were added or replaced get it too.
            RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) | PRIM_IN_SCENERY);
            RiPrimitiveSetShadowCast(p, 0);
            fresh = RiPrimitiveReferenceAppend(fresh, p);
        }
    }
    RiEntityRefDestroyBody(children);
    bool changed = false;
    if (sameList(fresh, r->primitives)) {
        // Nothing has changed, so the cached list is kept and the new one thrown away. The
        // placement that belongs to the cached list stays valid.
        if (fresh) RiPrimitiveReferenceDestroy(fresh, 0);
    } else {
        if (r->primitives) RiPrimitiveReferenceDestroy(r->primitives, 0);
        r->primitives = fresh;
        changed = true;
    }
    // The number comes from a counter shared by the sceneries, so a new stamp differs from the
    // earlier stamps of this one and of others. A caller can compare stamps instead of lists.
    if ((wasChanged || changed) && area()) r->stamp = ++area()->changeCounter;
    if (!r->primitives) return nullptr;
    RtBounds bounds{};
    const bool fit = !(r->flags & RI_SCENERY_NO_FIT);
    // A null orientation asks for bounds that are not tied to this scenery's own. With fitting
    // switched off nothing is asked and the orientation is given no bounds.
    if (fit) RiOrientationGetBounds(nullptr, nullptr, bounds);
    RtTransform *placement = RiOrientationGetTransform(&r->orientation, fit ? bounds : nullptr, nullptr);
    // The user's transform is applied after the fitted placement and so works on the scenery where
    // it already stands.
    if (placement && r->userTransform) RiTransformConcatenate(placement, r->userTransform);
    bool moved = false;
    if (placement && r->placement) {
        // Inverts the old placement and joins the new one to it. If both are equal the product is
        // the identity, which has type 0, and the primitives need not be touched.
        RtTransform *difference = RiTransformCopy(r->placement);
        bool same = false;
        if (difference && RiTransformInvert(difference) == RI_OK &&
            RiTransformConcatenate(difference, placement) == RI_OK)
            same = RiTransformGetType(difference) == 0;
        transformDrop(difference);
        if (same) {
            transformDrop(placement);
        } else {
            // The hook runs before the new transform is set, so it meets the primitives at their
            // old place.
            placementMoved(r->primitives);
            transformDrop(r->placement);
            r->placement = placement;
            moved = true;
        }
    } else if (placement) {
        r->placement = placement;
        moved = true;
    }
    if (moved) {
        RtGeomReference *n = r->primitives;
        // The list is a ring and is not empty at this point, so the loop may begin without a test
        // and stops after the last node.
        do {
            n = n->next;
            RiPrimitiveSetTransform((RtPrim *)n->entity, r->placement);
        } while (n != r->primitives);
    }
    // The caller gets a list of its own and has to release it. The cached one may be destroyed at
    // the next request and is not handed out.
    return RiPrimitiveReferenceCopy(r->primitives, 0);
}

// The ids are those of the set callback plus the primitives and the stamp, which can only be read.
// The thumbnail and the user transform are handed out as the record's own pointers, so the caller
// must not release them.
RtStatus sceneryGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (SceneryEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    switch (base) {
    case 0x8040u:
    case RI_SCENERY_VAR_PRIMITIVES:
    case RI_SCENERY_VAR_STAMP:
    case RI_SCENERY_VAR_MODE:
    case RI_SCENERY_VAR_AXIS:
    case RI_SCENERY_VAR_SCALE_TYPE:
    case RI_SCENERY_VAR_SCALE:
    case RI_SCENERY_VAR_ROTATION:
    case RI_SCENERY_VAR_OFFSET:
    case RI_SCENERY_VAR_BOUNDS:
    case RI_SCENERY_VAR_TRANSFORM:
    case RI_SCENERY_VAR_FLAGS: break;
    default: return NOT_HANDLED;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    const Orientation &o = r->orientation;
    auto vector = [&](const RtDouble *v) {
        value->type = RI_TYPE_DOUBLEVECTOR;
        memcpy(value->u.dv, v, 3 * sizeof(RtDouble));
        return RI_OK;
    };
    auto word = [&](RtType type, RtNat32 n) {
        value->type = type;
        value->u.n32 = n;
        return RI_OK;
    };
    auto pointer = [&](void *p) {
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = p;
        return RI_OK;
    };
    switch (base) {
    case 0x8040u: return pointer(r->thumbnail);
    // Unlike the other pointers, this is a new list on each request and belongs to the caller.
    case RI_SCENERY_VAR_PRIMITIVES: return pointer(sceneryPrimitives(r));
    // The stamp moves when the primitives are requested and not when a setting changes, so it
    // tells of a change only after the next request for them.
    case RI_SCENERY_VAR_STAMP: return word(RI_TYPE_NAT32, r->stamp);
    case RI_SCENERY_VAR_MODE: return word(RI_TYPE_ENUM, r->flags & RI_SCENERY_MODE_MASK);
    case RI_SCENERY_VAR_AXIS: return word(RI_TYPE_ENUM, o.axisCode);
    case RI_SCENERY_VAR_SCALE_TYPE: return word(RI_TYPE_ENUM, o.scaleType);
    case RI_SCENERY_VAR_SCALE: return vector(o.userScale);
    case RI_SCENERY_VAR_ROTATION: return vector(o.userRotation);
    case RI_SCENERY_VAR_OFFSET: return vector(o.userOffset);
    case RI_SCENERY_VAR_BOUNDS:
        if (r->flags & RI_SCENERY_NO_FIT) {
            value->type = RI_TYPE_BOUNDS;
            return RiOrientationGetBounds(&r->orientation, nullptr, value->u.dv);
        }
        value->type = FLOAT_POINTER;
        value->u.ptr = nullptr;
        return RI_OK;
    case RI_SCENERY_VAR_TRANSFORM: return pointer(r->userTransform);
    // The mode and the internal change marks are left out, so the answer holds just the bits that
    // the set would accept.
    case RI_SCENERY_VAR_FLAGS: return word(RI_TYPE_BITFIELD, r->flags & RI_SCENERY_SETTABLE);
    default: return NOT_HANDLED;
    }
}

RtStatus sceneryAction(RtEntity *e, void *instance, RtNat32 action, va_list) {
    auto *r = (SceneryEntity *)instance;
    return thumbnailAction(e, action, 0x908001u, r ? &r->thumbnail : nullptr, true);
}

// The transform form of a stream: the transform module's own type when the
// stream declares it, else the matrix form.
RtNat32 transformForm(RtObjectStream *stream) {
    return RiDataObjectGetVersion(stream, TRANSFORM_TAG) ? TRANSFORM_OBJECT : MATRIX_OBJECT;
}

// The order of the items is fixed and sceneryRead follows it. The cached list and placement are
// not written, because they can be worked out again from the parts and the orientation.
RtStatus sceneryWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (SceneryEntity *)instance;
    if (!r || !r->parts || !RiEntityIOVersionCheck(1, 0)) return BAD;
    RtNat32 flags = r->flags;
    RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    status |= RiOrientationWrite(&r->orientation, stream);
    // Data older than version 6 takes the matrix form whatever the stream declares. The reader
    // picks its form from the declared types alone.
    const RtNat32 form = RiEntityIOVersionCheck(6, 0) ? transformForm(stream) : MATRIX_OBJECT;
    status |= RiDataObjectWrite(form, &r->userTransform, stream);
    status |= RiDirectoryContentsWrite(r->parts, stream);
    if (RiEntityIOVersionCheck(5, 0)) status |= RiDataObjectWrite(IMAGE_OBJECT, &r->thumbnail, stream);
    return status;
}

RtStatus sceneryRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    // The record is made without a directory because the stream brings one. If the read ends
    // before that, the missing directory is seen below.
    SceneryEntity *r = sceneryNew(nullptr);
    if (!r) return NO_MEMORY;
    const RtNat32 version = RiDataObjectGetVersion(stream, SESMAN_DATA);
    RtNat32 flags = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
    r->flags = flags;
    // Each item is read only if those before it succeeded, since a failed read leaves the stream
    // at an unknown place.
    if (!RI_STATUS_FAILED(status)) status |= RiOrientationRead(&r->orientation, stream);
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(transformForm(stream), &r->userTransform, stream);
    if (!RI_STATUS_FAILED(status)) status |= RiDirectoryContentsRead(stream, &r->parts);
    if (version >= 5 && !RI_STATUS_FAILED(status)) status |= RiDataObjectRead(IMAGE_OBJECT, &r->thumbnail, stream);
    // A scenery without a directory is refused even if the read itself went well, because the
    // callbacks for children and copying need one.
    if (RI_STATUS_FAILED(status) || !r->parts) {
        sceneryDestroy(nullptr, r, QUIET_DESTROY);
        return RI_STATUS_FAILED(status) ? status : BAD;
    }
    // The stored flags may hold marks from the session that wrote them. Setting both makes sure
    // that list and placement are worked out anew.
    r->flags |= RI_SCENERY_PARTS_CHANGED | RI_SCENERY_PLACEMENT_CHANGED;
    *instance = r;
    return status;
}

// ---- Scenery archive form ---------------------------------------------------------------------------

RtStatus sceneryArchiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (SceneryEntity *)object;
    if (!r || !r->parts || !table) return BAD;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = r->flags;
    RtStatus status = RiSMAAttributesSetValue(table, 1, &flags, 0);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAElementWriteAttributes(writer, SCENERY_TAG, table);
    // Optional items are written only when present. Their tags tell them apart, so the reader
    // needs no placeholder for a missing one.
    if (!RI_STATUS_FAILED(status) && r->thumbnail)
        status |= RiSMAObjectWrite(IMAGE_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->thumbnail);
    if (!RI_STATUS_FAILED(status) && r->userTransform)
        status |= RiSMAObjectWrite(TRANSFORM_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->userTransform);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAObjectWrite(DIRECTORY_TAG, writer, 0, 0, r->parts);
    // The orientation is part of the record and is written as a child element. On reading it finds
    // its place through the user data that sceneryArchiveBegin sets.
    if (!RI_STATUS_FAILED(status)) status |= RiSMAObjectWrite(RI_ORIENT_TAG, writer, 0, 0, &r->orientation);
    return status;
}

// The record is made when the element begins, so that the orientation
// read inside it has its place.
RtStatus sceneryArchiveBegin(RtArchiveElement *element) {
    SceneryEntity *r = sceneryNew(nullptr);
    if (!r) return NO_MEMORY;
    // The user data points at the orientation inside the record, since that is what the child
    // element looks for. recordOfOrientation gets back from there to the record.
    return RiSMAElementSetUserData(element, &r->orientation);
}

SceneryEntity *recordOfOrientation(void *orientation) {
    if (!orientation) return nullptr;
    // The orientation is embedded and not pointed to, so the record begins the field's offset
    // before it. This holds only for a pointer that sceneryArchiveBegin stored.
    return (SceneryEntity *)((char *)orientation - offsetof(SceneryEntity, orientation));
}

RtStatus sceneryArchiveEnd(RtArchiveElement *element, RtStatus) {
    SceneryEntity *r = recordOfOrientation(RiSMAElementGetUserData(element));
    // Cleared as soon as the record is found. From here on the record belongs to this function and
    // then to the element as its object.
    RiSMAElementSetUserData(element, nullptr);
    if (!r) return NO_MEMORY;
    if (const RtData *flags = RiSMAElementGetAttribute(element, 1, 1)) r->flags = flags->u.n32;
    r->thumbnail = (RtImage *)takeChild(element, IMAGE_TAG);
    r->userTransform = (RtTransform *)takeChild(element, TRANSFORM_TAG);
    r->parts = (RtDirectoryContents *)takeChild(element, DIRECTORY_TAG);
    // An archive without a directory child gives an empty scenery and not a failure, as the other
    // callbacks rely on a directory being there.
    if (!r->parts) r->parts = RiDirectoryContentsCreate(0, primitiveMask());
    RtStatus status = r->parts ? RiSMAElementSetObject(element, r) : NO_MEMORY;
    if (status != RI_OK) {
        sceneryDestroy(nullptr, r, QUIET_DESTROY);
        return status;
    }
    // Set last, because the flags read from the archive replaced the whole word above.
    r->flags |= RI_SCENERY_PARTS_CHANGED | RI_SCENERY_PLACEMENT_CHANGED;
    return RI_OK;
}

void sceneryArchiveRelease(RtArchiveValue *value) {
    auto *r = (SceneryEntity *)value->value;
    value->value = nullptr;
    if (r) sceneryDestroy(nullptr, r, QUIET_DESTROY);
}

// ---- Thumbnails ---------------------------------------------------------------------------------------

RtStatus thumbnailAction(RtEntity *e, RtNat32 action, RtNat32 own, RtImage **slot, bool scenery) {
    // Shared by scenes and sceneries, which differ in their own action id and in the last
    // argument. Foreign actions are turned away first, then checks are answered, and the slot is
    // looked at only when there is something to render.
    const RtNat32 base = action & ~CALL_FLAGS;
    if (base != 0x8001u && base != own) return NOT_HANDLED;
    if (action & CHECK_ONLY) return RI_OK;
    if (action & NO_ACTION) return NOT_HANDLED;
    if (!slot) return BAD;
    if (!scenery) return RiSceneRenderThumbnail(e, slot);
    // A scenery is shown in a scene of its own before a blue background.
    RtEntity *scene = RiSceneEntityCreate(RiGStringFromSystem("$Scenery icon scene"));
    if (!scene) return NO_MEMORY;
    RtStatus status = RI_OK;
    {
        // The background is decoration. If its shader or entity cannot be made, the scenery is
        // rendered without it.
        if (RtShader *shader = RiShaderCreate(0x50007u, "graduated")) {
            RtEntity *background = RiBackgroundEntityCreate(RiGStringFromSystem("$Scenery icon background"), shader);
            if (background) {
                RtData blue{};
                blue.type = RI_TYPE_COLOUR;
                blue.u.dv[2] = 1.0;
                // The colour was cleared when it was declared, so setting just the third component
                // gives (0, 0, 1), a pure blue.
                RiEntityActionBody(background, 0x8009u, 82u, &blue);
                if (attachTo(background, scene, ATTACH_QUIET) != RI_OK) smEntityDestroy(background, QUIET_DESTROY);
            } else {
                // No entity took the shader over, so it is released here.
                RiShaderDestroy(shader);
            }
        }
    }
    // A link is attached in place of the scenery itself, which would otherwise be taken away from
    // the scene it belongs to.
    RtEntity *link = RiEntityCopyBody(nullptr, e, RI_COPY_LINK);
    if (!link || attachTo(link, scene, ATTACH_QUIET) != RI_OK) {
        if (link) smEntityDestroy(link, QUIET_DESTROY);
        status = NO_MEMORY;
    } else {
        status = RiSceneRenderThumbnail(scene, slot);
    }
    // The temporary scene goes on success and on failure, and the background and the link attached
    // to it go along. The image is already in the caller's slot by then.
    smEntityDestroy(scene, QUIET_DESTROY);
    return status;
}

RtStatus viewSet(RtEntity *view, RtNat32 id, RtType type, RtNat32 n, void *p = nullptr) {
    RtData d{};
    d.type = type;
    // d.u.ptr = p
    if (p) d.u.ptr = p;
    else d.u.n32 = n;
    return RiEntitySetVariableBody(view, id, &d);
}

} // namespace

extern "C" {

// Tells from the type number alone, without an entity, whether a scene has a slot for that kind.
RtInt32 RiSceneIsPartType(RtNat32 type) {
    for (RtNat32 t : PART_TYPES)
        if (t == type) return 1;
    return 0;
}

RtEntity *RiSceneEntityCreate(const void *name) {
    if (!area() || !area()->sceneClass) return nullptr;
    SceneEntity *r = sceneNew();
    if (!r) return nullptr;
    RtEntity *e = RiEntityCreateBody(name, area()->sceneClass, r);
    // Without an entity the record has no owner. It holds no parts yet, so freeing it is enough.
    if (!e) sceneFree(r);
    return e;
}

RtEntity *RiSceneryEntityCreate(const void *name, RtNat32 mode) {
    if (!area() || !area()->sceneryClass) return nullptr;
    RtDirectoryContents *parts = RiDirectoryContentsCreate(0, primitiveMask());
    if (!parts) return nullptr;
    SceneryEntity *r = sceneryNew(parts);
    if (!r) {
        RiDirectoryContentsDestroy(parts, QUIET_DESTROY);
        return nullptr;
    }
    RtEntity *e = RiEntityCreateBody(name, area()->sceneryClass, r);
    if (!e) {
        // Releases the record together with its directory. After this point the entity owns both,
        // so the next failure destroys the entity instead.
        sceneryDestroy(nullptr, r, QUIET_DESTROY);
        return nullptr;
    }
    if (RI_STATUS_FAILED(RiScenerySetMode(e, r, mode))) {
        smEntityDestroy(e, QUIET_DESTROY);
        return nullptr;
    }
    return e;
}

// Gives a scenery its mode and makes the parts that belong to it. Old parts are not removed here:
// the variable's set callback clears them first, and a new scenery has none.
RtStatus RiScenerySetMode(RtEntity *scenery, SceneryEntity *r, RtNat32 mode) {
    if (!r) return BAD;
    // Has to come before the parts are attached. sceneryChild accepts new children only while the
    // mode bits are 0, so the new mode is entered at the end.
    r->flags &= ~RI_SCENERY_MODE_MASK;
    if (mode > 4) return BAD;
    struct Part {
        int name;
        RtInt32 geometry;
    };
    // Each pair is an index into partNames and the number of a geometry. Mode 2 thus makes base,
    // sides and top from geometries 2, 3 and 4, while mode 4 makes one part, named as the sides,
    // from geometry 8.
    static const Part ROOM[] = {{0, 2}, {1, 3}, {2, 4}};
    static const Part ROUND_ROOM[] = {{0, 5}, {1, 6}, {2, 7}};
    static const Part DOME[] = {{1, 8}};
    const Part *parts = mode == 2 ? ROOM : mode == 3 ? ROUND_ROOM : mode == 4 ? DOME : nullptr;
    // Modes 0 and 1 have no table, so they make no parts. They differ afterwards in that mode 0
    // lets parts be added from outside.
    const int count = mode == 4 ? 1 : parts ? 3 : 0;
    // The scale type follows the mode: 2 for mode 3, 1 for mode 4 and 3 for the rest. A scale type
    // set earlier is replaced.
    r->orientation.scaleType = mode == 3 ? 2 : mode == 4 ? 1 : 3;
    for (int i = 0; i < count && area() && !smEntityGone(scenery); ++i) {
        // The geometry number travels in the pointer argument. A part that cannot be attached is
        // destroyed, since nothing else holds it.
        RtEntity *part = RiPrimitiveEntityCreate(area()->partNames[parts[i].name], 1,
                                                 (void *)(uintptr_t)parts[i].geometry);
        if (part && attachTo(part, scenery, ATTACH) != RI_OK) smEntityDestroy(part, QUIET_DESTROY);
    }
    r->flags |= mode | RI_SCENERY_PARTS_CHANGED;
    return RI_OK;
}

}

namespace {

// A scenery as the session manager makes them: a room under start-up
// flag 2, else mode 1.
RtEntity *standardScenery(const void *name) {
    // The start flags are read on each call. Without a state the answer is no rooms, and the plain
    // mode 1 is returned untouched.
    const bool rooms = smState && (smState->application.startFlags & START_ROOMS);
    RtEntity *e = RiSceneryEntityCreate(name, rooms ? 2 : 1);
    if (!e || !rooms) return e;
    // These go through the set callback and not into the record, so the hide bits reach the parts
    // and the placement is marked as changed.
    setBits(e, RI_SCENERY_VAR_FLAGS, RI_TYPE_BITFIELD, ROOM_FLAGS);
    setBits(e, RI_SCENERY_VAR_SCALE_TYPE, RI_TYPE_ENUM, 3);
    setBits(e, RI_SCENERY_VAR_AXIS, RI_TYPE_ENUM, 2);
    return e;
}

RtEntity *sceneWithParts(const void *name, const void *studioName, const void *sceneryName) {
    RtEntity *scene = RiSceneEntityCreate(name);
    if (!scene) return nullptr;
    // The session's default light studio is copied, so that changing this scene's lights leaves
    // the default alone. If there is none, the scene is made without lights.
    RtEntity *studio = smState ? smState->defaultLightStudio : nullptr;
    if (!smEntityGone(studio)) {
        RtEntity *copy = RiEntityCopyBody(studioName, studio, 0);
        if (copy && attachTo(copy, scene, ATTACH_QUIET) != RI_OK) smEntityDestroy(copy, QUIET_DESTROY);
    }
    RtEntity *scenery = standardScenery(sceneryName);
    // A scenery that could not be attached is destroyed, as no scene owns it. The scene itself is
    // returned even if a part is missing.
    if (scenery && attachTo(scenery, scene, ATTACH_QUIET) != RI_OK) smEntityDestroy(scenery, QUIET_DESTROY);
    return scene;
}

} // namespace

extern "C" {

RtEntity *RiSceneEntityCreateWithParts(const void *scene, const void *lightStudio, const void *scenery) {
    return sceneWithParts(scene, lightStudio, scenery);
}

// Builds a session view for one picture, renders a link to the scene into a new image, and takes
// the view down again. The slot changes only on success, so a failed render keeps the former
// thumbnail.
RtStatus RiSceneRenderThumbnail(RtEntity *scene, RtImage **slot) {
    if (smEntityGone(scene) || !slot) return BAD;
    // Renders go through a session view; without them there is nothing
    // to render with.
    RtView view = RiViewCreate();
    RtImage *image = RiImageCreate();
    if (!view || !image) {
        if (view) RiViewDestroy(view);
        if (image) RiImageDestroy(image);
        return NO_MEMORY;
    }
    const RtDouble from[3] = {30, 40, 20}, to[3] = {0, 0, 0}, up[3] = {0, 0, 1};
    RiViewSetPinhole(view, from, to, up, 2, 60.0);
    RtEntity *sessionView = RiSessionViewEntityCreate(RiGStringFromSystem("$Scene icon view"), 1, nullptr, nullptr, view);
    if (!sessionView) {
        // The view has not been taken over by a session view, so it is released by hand. Later on
        // it goes with the session view.
        RiViewDestroy(view);
        RiImageDestroy(image);
        return NO_MEMORY;
    }
    RtStatus status = RI_OK;
    // The view shows a link, so the scene stays where it is in the tree and is not taken away from
    // its parent.
    RtEntity *link = RiEntityCopyBody(nullptr, scene, RI_COPY_LINK);
    if (!link) {
        status = NO_MEMORY;
    } else {
        viewSet(sessionView, 0xB08408u, RI_TYPE_GENERICPTR, 0, link);
        viewSet(sessionView, 0xB08018u, RI_TYPE_GENERICPTR, 0, image);
        viewSet(sessionView, 0xB08015u, RI_TYPE_NAT32, 48);
        viewSet(sessionView, 0xB08016u, RI_TYPE_NAT32, 48);
        viewSet(sessionView, 0xB0800Bu, RI_TYPE_BITFIELD, 0x40000004u);
        viewSet(sessionView, 0xB08014u, RI_TYPE_ENUM, 0x200002u);
        RiEntityActionBody(sessionView, 0xB08003u, 4, 1, nullptr);
        status = RiEntityActionBody(sessionView, 0xB08001u, 0);
    }
    if (!RI_STATUS_FAILED(status)) {
        if (*slot != image) imageDrop(*slot);
        *slot = image;
        // The slot owns the image now. Clearing the local pointer keeps the cleanup below from
        // destroying it, while after a failure it is still set and is released there.
        image = nullptr;
    }
    if (image) RiImageDestroy(image);
    smEntityDestroy(sessionView, QUIET_DESTROY);
    // If the session view took the link over, it went with the view. It is destroyed here only if
    // it is still alive and has no parent.
    if (link && !smEntityGone(link) && !link->parent) smEntityDestroy(link, QUIET_DESTROY);
    return status;
}

RtStatus RiSceneEntityInitialise(RtSmSceneState *a) {
    // A pool that is set means that the classes exist. RiSceneEntityTerminate clears it and so
    // allows a new start.
    if (!a || a->pool) return BAD;
    RtFreeList *scenePool = nullptr, *sceneryPool = nullptr;
    RtEntityClass *scene = smKindClassCreate("scene", RI_SCENE_TYPE, (RtInt32)SCENE_TAG,
                                             {{RI_ENTITY_CB_DESTROY, (RtFunc)sceneDestroy},
                                              {RI_ENTITY_CB_COPY, (RtFunc)sceneCopy},
                                              {RI_ENTITY_CB_CHILD, (RtFunc)sceneChild},
                                              {RI_ENTITY_CB_CHILDREN, (RtFunc)sceneChildren},
                                              {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)sceneSetVariable},
                                              {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)sceneGetVariable},
                                              {RI_ENTITY_CB_ACTION, (RtFunc)sceneAction},
                                              {RI_ENTITY_CB_WRITE, (RtFunc)sceneWrite},
                                              {RI_ENTITY_CB_READ, (RtFunc)sceneRead},
                                              {RI_ENTITY_CB_DEBUG, (RtFunc)noDebug}},
                                             0x170025u, sizeof(SceneEntity), &scenePool);
    if (!scene) return NO_MEMORY;
    RtEntityClass *scenery = smKindClassCreate("scenery", RI_SCENERY_TYPE, (RtInt32)SCENERY_TAG,
                                               {{RI_ENTITY_CB_DESTROY, (RtFunc)sceneryDestroy},
                                                {RI_ENTITY_CB_COPY, (RtFunc)sceneryCopy},
                                                {RI_ENTITY_CB_CHILD, (RtFunc)sceneryChild},
                                                {RI_ENTITY_CB_CHILDREN, (RtFunc)sceneryChildren},
                                                {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)scenerySetVariable},
                                                {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)sceneryGetVariable},
                                                {RI_ENTITY_CB_ACTION, (RtFunc)sceneryAction},
                                                {RI_ENTITY_CB_WRITE, (RtFunc)sceneryWrite},
                                                {RI_ENTITY_CB_READ, (RtFunc)sceneryRead},
                                                {RI_ENTITY_CB_DEBUG, (RtFunc)noDebug}},
                                               0x170026u, sizeof(SceneryEntity), &sceneryPool);
    if (!scenery) {
        RiEntityClassDestroyBody(scene); // its pool goes with it
        return NO_MEMORY;
    }
    const RtInt32 types[6] = {6, 9, 19, 18, 14, 16};
    // Joins the six part kinds into one mask and keeps it in the state. The list has to name the
    // same kinds as PART_TYPES.
    a->partMask = RiEntityMaskOperationBody(RI_ENTITY_MASK_NONE, 0, 6, types);
    RtData mask{};
    mask.type = RI_TYPE_GENERICPTR;
    mask.u.ptr = (void *)a->partMask;
    // Gives the class the mask of the kinds it may hold as children: the six parts for a scene and
    // primitives for a scenery. The value is reused for both, so its pointer is replaced in
    // between.
    RiEntityClassSetAttributeBody(scene, 2, &mask);
    mask.u.ptr = (void *)primitiveMask();
    RiEntityClassSetAttributeBody(scenery, 2, &mask);
    // The state is filled in only after both classes were made, so a failure above leaves it unset
    // and the initialisation can be tried again.
    a->pool = scenePool;
    a->sceneryPool = sceneryPool;
    a->sceneClass = scene;
    a->sceneryClass = scenery;
    a->defaultScene = nullptr;
    a->defaultScenery = nullptr;
    smRegisterPublicFunction(0x17044Au, (RtFunc)RiEntityCreateScene);
    smRegisterPublicFunction(0x170447u, (RtFunc)RiEntityCreateScenery);
    RtStatus status = RI_OK;
    // The archive types are not removed when the scenes terminate, so after a restart they may
    // still be there and are not defined a second time.
    if (!RiSMAObjectTypeFind(SCENE_TAG)) {
        RcTagIntBase *t = RiSMAObjectTypeDefine(SCENE_TAG, "SceneEntity", nullptr, sceneArchiveEnd, sceneArchiveWrite,
                                                sceneArchiveRelease, nullptr, smKeptElementSlot<SceneEntity>, nullptr);
        if (!t) return 2;
        status |= RiSMAObjectTypeAddAttribute(t, 1, "scene_flags", RI_TYPE_BITFIELD);
    }
    if (!RiSMAObjectTypeFind(SCENERY_TAG)) {
        RcTagIntBase *t = RiSMAObjectTypeDefine(SCENERY_TAG, "SceneryEntity", sceneryArchiveBegin, sceneryArchiveEnd,
                                                sceneryArchiveWrite, sceneryArchiveRelease, nullptr,
                                                smKeptElementSlot<SceneryEntity>, nullptr);
        if (!t) return 2;
        status |= RiSMAObjectTypeAddAttribute(t, 1, "scenery_flags", RI_TYPE_BITFIELD);
    }
    return status;
}

RtStatus RiSceneEntityPurge(RtSmSceneState *a) {
    if (!a || !a->pool) return BAD;
    RiFreeListPurge(a->pool);
    // The two pools are made and cleared together, so the test of the first one stands for both.
    RiFreeListPurge(a->sceneryPool);
    return RI_OK;
}

RtStatus RiSceneEntityCreateDefaults(RtSmSceneState *a) {
    if (!a || !a->pool) return BAD;
    // A default scene that exists is kept, so the call may be repeated without losing changes made
    // to it.
    if (a->defaultScene) return RI_OK;
    const char *const names[3] = {"Base", "Sides", "Top"};
    // The part names have to be ready before the first scenery is made below, because
    // RiScenerySetMode names the parts from them and applyHiddenParts finds the parts by them.
    for (int i = 0; i < 3; ++i) {
        memset(a->partNames[i], 0, sizeof a->partNames[i]);
        const void *text = RiGStringFromSystem(names[i]);
        RtInt32 bytes = 0;
        if (text) S()->length(text, &bytes);
        // At least four bytes stay zero behind the text, which ends it in encodings of up to four
        // bytes a character. A name that is too long is left empty and not cut off.
        if (bytes > 0 && (size_t)bytes < sizeof a->partNames[i] - 4) memcpy(a->partNames[i], text, (size_t)bytes);
    }
    a->defaultScenery = standardScenery(RiGStringFromSystem("Default scenery"));
    // Three names are needed at once in the call below. The first two are kept as duplicates, so
    // that converting the next name cannot disturb them.
    void *sceneName = S()->duplicate(RiGStringFromSystem("Default scene"));
    void *studioName = S()->duplicate(RiGStringFromSystem("Default scene lights"));
    a->defaultScene = sceneWithParts(sceneName, studioName, RiGStringFromSystem("Default scenery"));
    if (sceneName) S()->free(sceneName);
    if (studioName) S()->free(studioName);
    // The defaults are what every new scene and session starts from: one
    // that cannot be made is reported rather than passed over.
    return a->defaultScene && a->defaultScenery ? RI_OK : NO_MEMORY;
}

RtStatus RiSceneEntityTerminate(RtSmSceneState *a) {
    if (!a || !a->pool) return BAD;
    // The default entities go while the pools are still recorded, because sceneFree and
    // sceneryFree return records only to a pool they can find. Clearing the pools has to stay
    // after this.
    if (!smEntityGone(a->defaultScenery)) smEntityDestroy(a->defaultScenery, QUIET_DESTROY);
    if (!smEntityGone(a->defaultScene)) smEntityDestroy(a->defaultScene, QUIET_DESTROY);
    a->defaultScenery = nullptr;
    a->defaultScene = nullptr;
    a->pool = nullptr;
    a->sceneryPool = nullptr;
    a->sceneClass = nullptr;
    a->sceneryClass = nullptr;
    return RI_OK;
}

RtEntity *RiEntityCreateScene(RtConstGString name) {
    // The gate brackets the public call, and nothing is made if it does not open. Code inside the
    // session manager calls RiSceneEntityCreate directly.
    SmGate gate(0x170306u);
    if (!gate) return nullptr;
    return RiSceneEntityCreate(name);
}

RtEntity *RiEntityCreateScenery(RtConstGString name, RtNat32 mode) {
    SmGate gate(0x170307u);
    if (!gate) return nullptr;
    return RiSceneryEntityCreate(name, mode);
}

} // extern "C"
