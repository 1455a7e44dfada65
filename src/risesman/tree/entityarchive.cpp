// Entity trees in archives: the archive object types "Entity",
// "EntityHeader" and "EntityItem", their element writers and readers, and
// the mapping of the object-stream types Entity and EntityHeader onto them.
//
// An "Entity" element carries the handle's name and holds its body as an
// "EntityItem" element, written as a shared object so that a body linked
// under several handles appears once; the later handles refer to it. The
// "EntityItem" carries the body's class name, flags, id and owner word and
// holds the body's user-data items and its instance data as an element of
// the class's archive I/O type.
//
// Reading builds the tree while the elements end: an "Entity" element's
// start takes the name and remembers the handle being read around it; the
// "EntityItem" start makes the handle and its body (so that entities read
// inside the instance data find their enclosing handle), and its end takes
// over the user-data items and the instance and yields the body. The
// "Entity" end then gives the body's handle, or links a new handle to a
// body read earlier.
#include <string.h>

#include "quarn/rismaio.h"
#include "rismaio/smaint.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smint.h"
#include "risesman/core/smnotify.h"
#include "risesman/core/smsessions.h"
#include "risesman/core/smstr.h"
#include "risesman/core/smuserdata.h"

namespace {

using namespace smio;

constexpr RtStatus ELEMENT_FAILED = 2;
constexpr RtStatus DROPPED = 0x20000002u;
constexpr RtStatus NO_ARCHIVE_TYPE = 0x20000100u;
constexpr RtStatus NO_KEPT_ELEMENT = 0x100;
constexpr RtNat32 NOT_A_CHILD = 0x4000u;
constexpr RtNat32 HEADER_BODY_VERSION = 23;
constexpr RtNat32 SKIP_CONTENTS = 1; // element flag: the reader skips what follows


constexpr RtNat32 DESTROY_QUIET = 0x40000001u;

RtSmEntityIOState *io() { return smState ? &smState->entityIO : nullptr; }

const RtGStringFunctions *S() { return RiGStringCurrent(); }

// ---- Writing ------------------------------------------------------------------------------

RtStatus setNat(RcTagAttributes *table, RtNat32 number, RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return RiSMAAttributesSetValue(table, number, &d, 0);
}

// "Entity" and "EntityHeader": the name, then the body as a shared
// "EntityItem". The top entity is written without its parent; an entity
// written inside another's data without a parent of its own has its body
// flagged so that the reader does not give it the enclosing entity as
// parent. An entity whose class has no archive I/O type is not written.
RtStatus entityWriteWith(RcElementHandler *writer, RtEntity *e, RcTagAttributes *table, bool header) {
    RtSmEntityIOState *s = io();
    if (!s || smEntityGone(e) || !table) return RI_ERR_BAD_ARG;
    RtEntityBody *b = e->body;
    if (b->entityClass->ioType < 0) return NO_ARCHIVE_TYPE;
    RtEntity *previousWriting = s->writing;
    RtEntity *parent = e->parent;
    const RtNat32 savedFlags = b->flags;
    const RtNat32 savedVersion = s->dataVersion;
    const bool top = s->writeDepth == 0;
    if (top) e->parent = nullptr;
    else if (!parent) b->flags |= NOT_A_CHILD;
    if (header) {
        s->dataVersion = HEADER_BODY_VERSION;
        // Only reference-like entities keep their instance in a header.
        if (!b->entityClass->callbacks[RI_ENTITY_CB_RESOLVE]) b->flags |= RI_ENTITY_FLAG_PARTLY_DESTROYED;
    }
    s->writing = e;
    s->writeDepth++;
    RtStatus status = RiGStringElementSet(e->name, table, 1);
    if (!RI_STATUS_FAILED(status))
        status |= RiSMAElementWriteAttributes(writer, header ? RI_ENTITY_TAG_HEADER : RI_ENTITY_TAG_ENTITY, table);
    if (!RI_STATUS_FAILED(status))
        status |= RiSMAObjectWrite(RI_ENTITY_TAG_ITEM | RI_SMA_BY_REFERENCE, writer, 0, 0, b);
    s->writeDepth--;
    s->writing = previousWriting;
    s->dataVersion = savedVersion;
    b->flags = (b->flags & ~(NOT_A_CHILD | RI_ENTITY_FLAG_PARTLY_DESTROYED)) |
               (savedFlags & (NOT_A_CHILD | RI_ENTITY_FLAG_PARTLY_DESTROYED));
    if (top) e->parent = parent;
    return status;
}

RtStatus entityWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    return entityWriteWith(writer, (RtEntity *)object, table, false);
}

RtStatus headerWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    return entityWriteWith(writer, (RtEntity *)object, table, true);
}

// "EntityItem": class name, flags without the modified, mark and
// child-modified bits, id and owner word (neutral when asked), then the
// user-data items and the instance data as an element of the class's
// archive I/O type (left out for a partly destroyed body: a header).
RtStatus itemWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *b = (RtEntityBody *)object;
    RtSmEntityIOState *s = io();
    if (!s || !b || !b->entityClass || !table) return RI_ERR_BAD_ARG;
    RtEntityClass *c = b->entityClass;
    RtStatus status = RiGStringElementSet(c->name, table, 1);
    status |= setNat(table, 2, RI_TYPE_BITFIELD, b->flags & ~NOT_STORED_FLAGS);
    status |= setNat(table, 3, RI_TYPE_NAT32, b->id);
    status |= setNat(table, 4, RI_TYPE_NAT32, (s->writeFlags & WRITE_NEUTRAL) ? NEUTRAL_OWNER : b->owner);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, RI_ENTITY_TAG_ITEM, table);
    if (!RI_STATUS_FAILED(status)) status |= RiUserDataWriteItems(writer, b->userData, 1);
    if (!RI_STATUS_FAILED(status) && b->instance && c->ioType >= 0 && !(b->flags & RI_ENTITY_FLAG_PARTLY_DESTROYED))
        status |= RiSMAObjectWrite((RtNat32)c->ioType, writer, 0, 0, b->instance);
    return status;
}

// ---- Reading ------------------------------------------------------------------------------

// What an "Entity" element keeps while its contents are read.
struct EntityFrame {
    void *name;          // the handle's name (current encoding), owned until the handle takes a copy
    RtEntity *enclosing; // the handle being read around this element
    bool failed;         // the name could not be read
    bool dropped;        // the body's read failed and its handle is gone already
};

// What an "EntityItem" element keeps while its contents are read.
struct ItemFrame {
    RtEntity *entity;       // the handle made with the body
    RtEntity *previousRead; // the read handle before this body's contents
};

EntityFrame *entityFrameOf(RtArchiveElement *element) {
    if (!element) return nullptr;
    const RtInt32 type = RiSMAElementGetType(element);
    if (type != (RtInt32)RI_ENTITY_TAG_ENTITY && type != (RtInt32)RI_ENTITY_TAG_HEADER) return nullptr;
    return (EntityFrame *)RiSMAElementGetUserData(element);
}

void notifyDropped(const void *name) {
    RiSesmanMessageSignatureSet(107, "s");
    RiSesmanNotify(nullptr, 2, 107, nullptr, name ? name : S()->literal(""));
}

// A handle whose read failed leaves its body (freed with its last handle).
// A session's handle is listed among the sessions when its record's element
// ends, before the body holds the record: it leaves the list first, as the
// list would otherwise keep the released handle record.
void dropHandle(RtEntity *e, bool notify) {
    if (!e || RiEntityIsDestroyed(e)) return;
    if (notify) notifyDropped(smEntityNameText(e));
    smSessionArchiveUnlist(e);
    e->state = 0;
    RiEntityReleaseTree(e, DESTROY_QUIET);
}

RtEntityClass *classByName(const void *name) {
    if (!smState || !name) return nullptr;
    RtSmEntityTreeState &t = smState->tree;
    for (RtEntityClass *c : t.builtIn)
        if (c && c->name && S()->equal(c->name, name)) return c;
    for (RtInt32 i = 0; i < t.userCount; ++i)
        if (t.user && t.user[i] && t.user[i]->name && S()->equal(t.user[i]->name, name)) return t.user[i];
    return nullptr;
}

RtNat32 natAttribute(RtArchiveElement *element, RtNat32 number) {
    const RtData *d = RiSMAElementGetAttribute(element, number, 1);
    if (!d) return 0;
    switch (d->type) {
    case RI_TYPE_NAT32: case RI_TYPE_INT32: case RI_TYPE_BITFIELD: case RI_TYPE_ENUM: return d->u.n32;
    default: return 0;
    }
}

// Handles and bodies this reader bound to shared numbers. One released while
// its source still reads (a failed item releases the tree it read, the
// handles and bodies of earlier elements in it) stops resolving, so a later
// reference to its number finds none instead of a freed record.
SmaBoundObjects g_bound;

RtStatus setBoundObject(RtArchiveElement *element, void *object) {
    const RtStatus status = RiSMAElementSetObject(element, object);
    if (status == RI_OK) g_bound.Note(element, object);
    return status;
}

RtStatus entityBegin(RtArchiveElement *element) {
    RtSmEntityIOState *s = io();
    if (!s) return ELEMENT_FAILED;
    auto *frame = (EntityFrame *)RiAllocate(sizeof(EntityFrame));
    if (!frame) return RI_ERR_NO_MEMORY;
    memset(frame, 0, sizeof *frame);
    frame->enclosing = s->readHandle;
    frame->failed = RI_STATUS_FAILED(RiGStringElementGet(element, 1, &frame->name));
    if (RiSMAElementSetUserData(element, frame) != RI_OK) {
        if (frame->name) S()->free(frame->name);
        RiDeallocate(frame);
        return RI_ERR_NO_MEMORY;
    }
    return frame->failed ? ELEMENT_FAILED : RI_OK;
}

void frameFree(RtArchiveElement *element, EntityFrame *frame) {
    if (!frame) return;
    if (frame->name) S()->free(frame->name);
    RiDeallocate(frame);
    RiSMAElementSetUserData(element, nullptr);
}

// The body of an "Entity" element: the record of its "EntityItem" child.
RtArchiveValue *itemChild(RtArchiveElement *element) {
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (!list) return nullptr;
    RtGenericReference *n = list->next; // the oldest
    do {
        auto *v = (RtArchiveValue *)n->datum;
        if (v && v->type == (RtInt32)RI_ENTITY_TAG_ITEM && v->value) return v;
        n = n->next;
    } while (n != list->next);
    return nullptr;
}

RtStatus entityEnd(RtArchiveElement *element, RtStatus) {
    RtSmEntityIOState *s = io();
    EntityFrame *frame = (EntityFrame *)RiSMAElementGetUserData(element);
    if (!s || !frame) return ELEMENT_FAILED;
    if (frame->failed) {
        notifyDropped(nullptr);
        frameFree(element, frame);
        return DROPPED;
    }
    RtArchiveValue *item = itemChild(element);
    auto *body = item ? (RtEntityBody *)item->value : nullptr;
    RtEntity *first = body && body->handles ? body->handles->entity : nullptr;
    RtEntity *e = nullptr;
    bool made = false;
    if (item && !item->borrowed && first) {
        // The body was read here: its handle is this one.
        e = first;
        item->type = -1;
        item->value = nullptr;
        made = true;
    } else if (item && !smEntityGone(first)) {
        // A body read before: this handle shares it.
        e = RiEntityCopyBody(frame->name ? frame->name : S()->literal(""), first, RI_COPY_LINK);
        if (e && e->parent) RiEntitySetEntityBody(e, nullptr, nullptr, RI_SET_ENTITY_DETACH | 0x80000000u);
    }
    if (!e) {
        if (!frame->dropped) notifyDropped(frame->name);
        frameFree(element, frame);
        return DROPPED;
    }
    if (made && e->state == READ_HEADERS && (s->readFlags & READ_HEADERS_ONLY)) {
        e->state = 0;
    } else {
        if (e->body->flags & NOT_A_CHILD) e->body->flags &= ~NOT_A_CHILD;
        else if (!e->parent && frame->enclosing) e->parent = frame->enclosing;
        e->state = 0;
    }
    frameFree(element, frame);
    RtStatus status = setBoundObject(element, e);
    if (status != RI_OK) dropHandle(e, false);
    return status;
}

RtStatus itemBegin(RtArchiveElement *element) {
    RtSmEntityIOState *s = io();
    if (!s) return ELEMENT_FAILED;
    EntityFrame *owner = entityFrameOf(RiSMAElementGetParent(element));
    void *className = nullptr;
    RtStatus status = RiGStringElementGet(element, 1, &className);
    RtEntityClass *c = classByName(className);
    if (className) S()->free(className);
    if (RI_STATUS_FAILED(status) || !c) {
        smTrace("EntityItem: unknown class\n");
        return ELEMENT_FAILED;
    }
    auto *frame = (ItemFrame *)RiAllocate(sizeof(ItemFrame));
    if (!frame) return RI_ERR_NO_MEMORY;
    const void *name = owner && owner->name ? owner->name : S()->literal("");
    RtEntity *e = RiEntityCreateBody(name, c, nullptr);
    if (!e) {
        RiDeallocate(frame);
        return RI_ERR_NO_MEMORY;
    }
    // A progress step (only under file progress) names the entity and the bytes read so far.
    RiSesmanProgressFileUpdate(s->readBytes, smEntityNameText(e));
    RtEntityBody *b = e->body;
    b->flags = natAttribute(element, 2);
    b->id = (RtNat16)(natAttribute(element, 3) & 0xFFFFu);
    RtNat32 ownerWord = natAttribute(element, 4);
    if (!(s->readFlags & READ_KEEP_OWNERS) && (RiSesmanCurrentOwner() & 0x3FFFFFu)) ownerWord = RiSesmanCurrentOwner();
    b->owner = ownerWord;
    s->readFlags &= ~READ_TOP_PENDING;
    frame->entity = e;
    frame->previousRead = s->readHandle;
    if (RiSMAElementSetUserData(element, frame) != RI_OK) {
        RiDeallocate(frame);
        dropHandle(e, false);
        return RI_ERR_NO_MEMORY;
    }
    if (s->readFlags & READ_HEADERS_ONLY) {
        // Headers only: what the element holds is skipped.
        e->state = READ_HEADERS;
        return RiSMAElementSetFlags(element, SKIP_CONTENTS);
    }
    e->state = READ_INSTANCE;
    s->readHandle = e;
    return RI_OK;
}

// Appends an item read from the archive to a body's user-data array.
bool appendItem(RtEntityBody *b, RtUserDataItem *item) {
    auto *a = (RtUserDataArray *)b->userData;
    if (!a) {
        a = (RtUserDataArray *)RiAllocate(sizeof(RtUserDataArray));
        if (!a) return false;
        memset(a, 0, sizeof *a);
        b->userData = a;
    }
    auto *items = (RtUserDataItem **)RiSesmanReallocate(a->items, sizeof(RtUserDataItem *) * (a->count + 1));
    if (!items) return false;
    items[a->count++] = item;
    a->items = items;
    return true;
}

RtStatus itemEnd(RtArchiveElement *element, RtStatus children) {
    RtSmEntityIOState *s = io();
    auto *frame = (ItemFrame *)RiSMAElementGetUserData(element);
    if (!s || !frame) return ELEMENT_FAILED;
    RtEntity *e = frame->entity;
    RiSMAElementSetUserData(element, nullptr);
    if (e->state == READ_HEADERS) {
        RiDeallocate(frame);
        return setBoundObject(element, e->body);
    }
    s->readHandle = frame->previousRead;
    RiDeallocate(frame);
    RtEntityBody *b = e->body;
    RtEntityClass *c = b->entityClass;
    RtStatus status = RI_OK;
    if (RI_STATUS_FAILED(children)) {
        status = children;
    } else if (RtGenericReference *list = RiSMAElementGetChildren(element)) {
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            n = n->next;
            if (!v || v->type == -1 || !v->value || v->borrowed) continue;
            if (v->type == (RtInt32)RI_USERDATA_TAG || v->type == (RtInt32)RI_USERDATA_IMAGE_TAG) {
                if (!appendItem(b, (RtUserDataItem *)v->value)) {
                    status = RI_ERR_NO_MEMORY;
                    break;
                }
            } else if (c->ioType >= 0 && v->type == c->ioType && !b->instance) {
                b->instance = v->value;
            } else {
                continue;
            }
            v->type = -1;
            v->value = nullptr;
        } while (n != list->next);
    }
    if (RI_STATUS_FAILED(status)) {
        // A failed instance leaves the handle without it; the handle goes.
        EntityFrame *owner = entityFrameOf(RiSMAElementGetParent(element));
        if (owner) owner->dropped = true;
        e->state = status == DROPPED ? READ_INSTANCE_FAILED : READ_FAILED;
        dropHandle(e, status != DROPPED);
        return status == DROPPED ? DROPPED : ELEMENT_FAILED;
    }
    e->state = 0;
    status = setBoundObject(element, e->body);
    if (status != RI_OK) dropHandle(e, false);
    return status;
}

// A handle that nobody took from the read goes with its body (when it was
// the body's last handle) and whatever hangs below it.
void entityRelease(RtArchiveValue *value) {
    auto *e = (RtEntity *)value->value;
    value->value = nullptr;
    if (e && !RiEntityIsDestroyed(e)) {
        e->state = 0;
        RiEntityReleaseTree(e, DESTROY_QUIET);
    }
}

// The archive element a handle or a body was read from stays with it.
RtStatus entitySlot(RtArchiveValue *value, RtInt32 set, RcUnknownElement **slot) {
    auto *e = value ? (RtEntity *)value->value : nullptr;
    if (!e || RiEntityIsDestroyed(e) || !slot) return NO_KEPT_ELEMENT;
    auto *element = (RtArchiveElement *)*slot;
    RiSesmanElementSlotAccess(&e->element, &element, set);
    if (!set) *slot = (RcUnknownElement *)element;
    return RI_OK;
}

// A body that nobody took from the read goes with the handle made for it.
void itemRelease(RtArchiveValue *value) {
    auto *b = (RtEntityBody *)value->value;
    value->value = nullptr;
    if (b && b->handles) {
        RtArchiveValue handle{};
        handle.value = b->handles->entity;
        entityRelease(&handle);
    }
}

RcTagIntBase *define(RtNat32 id, const char *name, RtSMACreateFunc begin, RtSMAReadFunc end, RtSMAWriteFunc write,
                     RtSMAReleaseFunc release, RtSMAUnknownFunc slot, bool *made) {
    *made = false;
    if (RcTagIntBase *known = RiSMAObjectTypeFind(id)) return known;
    RcTagIntBase *t = RiSMAObjectTypeDefine(id, name, begin, end, write, release, nullptr, slot, nullptr);
    *made = t != nullptr;
    return t;
}

} // namespace

extern "C" {

void smEntityArchiveForget(const void *object) { g_bound.Forget(object); }

RtStatus RiEntityArchiveDeclare(void) {
    bool made = false;
    RcTagIntBase *entity =
        define(RI_ENTITY_TAG_ENTITY, "Entity", entityBegin, entityEnd, entityWrite, entityRelease, entitySlot, &made);
    if (!entity) return ELEMENT_FAILED;
    if (made && RiSMAObjectTypeAddAttribute(entity, 1, "name", RI_TYPE_STRING) != RI_OK) return ELEMENT_FAILED;
    RcTagIntBase *header = define(RI_ENTITY_TAG_HEADER, "EntityHeader", entityBegin, entityEnd, headerWrite,
                                  entityRelease, entitySlot, &made);
    if (!header) return ELEMENT_FAILED;
    if (made && RiSMAObjectTypeCopyAttributes(entity, header) != RI_OK) return ELEMENT_FAILED;
    RcTagIntBase *item =
        define(RI_ENTITY_TAG_ITEM, "EntityItem", itemBegin, itemEnd, itemWrite, itemRelease, smKeptElementSlot<RtEntityBody>, &made);
    if (!item) return ELEMENT_FAILED;
    if (made && (RiSMAObjectTypeAddAttribute(item, 1, "class_name", RI_TYPE_STRING) != RI_OK ||
                 RiSMAObjectTypeAddAttribute(item, 2, "flags", RI_TYPE_BITFIELD) != RI_OK ||
                 RiSMAObjectTypeAddAttribute(item, 3, "id", RI_TYPE_NAT32) != RI_OK ||
                 RiSMAObjectTypeAddAttribute(item, 4, "user_spec", RI_TYPE_NAT32) != RI_OK ||
                 RiSMAObjectTypeAddAttribute(item, 5, "version", RI_TYPE_NAT32) != RI_OK))
        return ELEMENT_FAILED;
    // The map lives with the archive module's record: it is made again
    // whenever that module started afresh.
    if (RiSMATypeMapFind(RI_ENTITY_OBJECT_ENTITY) == -1 &&
        RiSMATypeMapAdd((RtInt32)RI_ENTITY_TAG_ENTITY, RI_ENTITY_OBJECT_ENTITY | RI_SMA_BY_REFERENCE) != RI_OK)
        return ELEMENT_FAILED;
    if (RiSMATypeMapFind(RI_ENTITY_OBJECT_HEADER) == -1 &&
        RiSMATypeMapAdd((RtInt32)RI_ENTITY_TAG_HEADER, RI_ENTITY_OBJECT_HEADER | RI_SMA_BY_REFERENCE) != RI_OK)
        return ELEMENT_FAILED;
    return RI_OK;
}

} // extern "C"
