// The archive form of a session: the "SessionEntity" element carries the
// session's flags, file name, radiosity mode, axes and bounds, and holds its
// views, its own parts, its entity tables and its per-session control values
// as child elements. Children of one kind are told apart by their index (the
// element's group): views 0 kernel view, 1 copy of the default view; entities
// 0 "Current", 1 scene, 2 pre-defined copy, 3 pre-defined archives
// directory; tables 0 auto-directories, 1 chosen directories, 2 current
// entities. Each control value is a "ControlVariable" element.
//
// Reading makes the session record when the element begins, so that session
// views read inside it bind to the session, and takes the children back when
// it ends. A session without its "Current" directory fails the read; what the
// element read goes with it.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "quarn/rismaio.h"
#include "quarn/riview.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smint.h"
#include "risesman/core/smsessions.h"
#include "risesman/core/smstr.h"
#include "risesman/core/smuserdata.h"
#include "risesman/scene/smrad.h"

namespace {

constexpr RtNat32 SESSION_TAG = 0x17001Du;
constexpr RtNat32 CONTROL_TAG = 0x17006Bu;
constexpr RtNat32 ENTITY_TAG = RI_ENTITY_TAG_ENTITY;
constexpr RtNat32 TABLE_TAG = 0x170068u;
constexpr RtNat32 VIEW_TAG = 96;
constexpr RtStatus ELEMENT_FAILED = 2;
constexpr RtNat32 DESTROY_QUIET = 0x40000001u;
// Flag bits that belong to a session's life in memory, never to its file.
constexpr RtNat32 STORED_FLAGS = 0x00FFFFFFu;
// In the element's flags: radiosity data follows (never written: the
// radiosity state is not kept by this system).
constexpr RtNat32 ARCHIVE_RADIOSITY_FOLLOWS = 0x10000000u;

enum Attribute : RtNat32 { FLAGS = 1, FILE_NAME = 2, TONE_MODE = 3, MODEL_UP = 4, MODEL_FRONT = 5, BOUNDS = 6 };
enum Part : RtNat32 { PART_CURRENT, PART_SCENE, PART_COPY, PART_ARCHIVES, PART_COUNT };
constexpr RtNat32 TABLE_COUNT = 3;

// One control value while it is written or read.
struct ControlValue {
    RtControlId id;
    RtData value;
};

// What a "SessionEntity" element keeps while its children are read.
struct SessionFrame {
    RtSessionData *record;
    RtSessionData *previousReading;
};

// Control values of these types carry no memory of their own and go into
// the file as they are; the others (texts, arrays, pointers) are left out.
bool plainValue(RtType type) {
    switch (type) {
    case RI_TYPE_INT32: case RI_TYPE_NAT32: case RI_TYPE_ENUM: case RI_TYPE_BITFIELD: case RI_TYPE_NAT8:
    case RI_TYPE_FLOAT: case RI_TYPE_DOUBLE: case RI_TYPE_BOOLEAN: case RI_TYPE_COLOUR: case RI_TYPE_VECTOR:
    case RI_TYPE_POINT: case RI_TYPE_HPOINT: case RI_TYPE_DOUBLEPOINT: case RI_TYPE_DOUBLEVECTOR:
    case RI_TYPE_BOUNDS: return true;
    default: return false;
    }
}

RtStatus setNat(RcTagAttributes *table, RtNat32 number, RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return RiSMAAttributesSetValue(table, number, &d, 0);
}

RtStatus setDoubles(RcTagAttributes *table, RtNat32 number, RtType type, const RtDouble *values, size_t count) {
    RtData d{};
    d.type = type;
    for (size_t i = 0; i < count; ++i) d.u.dv[i] = values[i];
    return RiSMAAttributesSetValue(table, number, &d, 0);
}

const RtData *attribute(RtArchiveElement *element, RtNat32 number, RtType type) {
    const RtData *d = RiSMAElementGetAttribute(element, number, 1);
    return d && d->type == type ? d : nullptr;
}

// ---- "ControlVariable" -----------------------------------------------------------------------

RtStatus controlWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *c = (ControlValue *)object;
    if (!c || !table) return RI_ERR_BAD_ARG;
    RtStatus status = RiSMAAttributesSetValue(table, 0, &c->value, 0);
    status |= setNat(table, 1, RI_TYPE_ENUM, c->id);
    if (RI_STATUS_FAILED(status)) return status;
    return status | RiSMAElementWriteAttributes(writer, CONTROL_TAG, table);
}

// The element yields a ControlValue. The binary form gives the value back
// in its own type; the text form gives it as its text, read in the type the
// control has now.
RtStatus controlEnd(RtArchiveElement *element, RtStatus) {
    const RtData *var = RiSMAElementGetAttribute(element, 1, 1);
    RtData *stored = RiSMAElementGetAttribute(element, 0, 1);
    if (!var || (var->type != RI_TYPE_ENUM && var->type != RI_TYPE_NAT32) || var->u.n32 == 0 || !stored) {
        smTrace("ControlVariable: no control id or no value\n");
        return ELEMENT_FAILED;
    }
    const RtControlId id = (RtControlId)var->u.n32;
    RtData value{};
    if (plainValue(stored->type)) {
        value = *stored;
    } else if (stored->type == RI_TYPE_STRING) {
        RtData present{};
        if (RI_STATUS_FAILED(RiControlGet(id, &present)) || !plainValue(present.type) ||
            RiSMAValueFromText(present.type, stored->u.str ? stored->u.str : "", &value) != RI_OK) {
            // Like an unknown control in an object stream, the value is
            // passed over; the session reads on.
            smTrace("ControlVariable: the value of control 0x%x cannot be read\n", (unsigned)id);
            return RI_OK;
        }
    } else {
        smTrace("ControlVariable: control 0x%x has a value of type %u\n", (unsigned)id, (unsigned)stored->type);
        return RI_OK;
    }
    auto *c = (ControlValue *)RiAllocate(sizeof(ControlValue));
    if (!c) return RI_ERR_NO_MEMORY;
    c->id = id;
    c->value = value;
    const RtStatus status = RiSMAElementSetObject(element, c);
    if (status != RI_OK) RiDeallocate(c);
    return status;
}

void controlRelease(RtArchiveValue *value) {
    if (value->value) RiDeallocate(value->value);
    value->value = nullptr;
}

// ---- "SessionEntity" -------------------------------------------------------------------------

RtStatus sessionWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (RtSessionData *)object;
    if (!r || !table) return RI_ERR_BAD_ARG;
    // No radiosity data follows: ARCHIVE_RADIOSITY_FOLLOWS stays clear.
    const RtNat32 flags = r->flags & STORED_FLAGS;
    RtStatus status = setNat(table, FLAGS, RI_TYPE_BITFIELD, flags);
    if (r->fileName) status |= RiGStringElementSet(r->fileName, table, FILE_NAME);
    const RtNat32 mode = r->radiosity ? RiRadiosityStateGetMode(r->radiosity) : 0;
    status |= setNat(table, TONE_MODE, RI_TYPE_ENUM, mode);
    status |= setDoubles(table, MODEL_UP, RI_TYPE_VECTOR, r->up, 3);
    status |= setDoubles(table, MODEL_FRONT, RI_TYPE_VECTOR, r->front, 3);
    status |= setDoubles(table, BOUNDS, RI_TYPE_BOUNDS, r->bounds, 6);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, SESSION_TAG, table);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAObjectWrite(VIEW_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->view);
    status |= RiSMAObjectWrite(VIEW_TAG | RI_SMA_BY_REFERENCE, writer, 1, 0, r->defaultView);
    RtEntity *parts[PART_COUNT] = {r->current, r->scene, r->predefinedCopy, r->predefinedArchives};
    const RtNat32 partCount = (flags & RI_SESSION_PREDEFINED_MERGED) ? PART_COUNT : PART_COPY;
    for (RtNat32 i = 0; i < partCount && !RI_STATUS_FAILED(status); ++i)
        status |= RiSMAObjectWrite(ENTITY_TAG | RI_SMA_BY_REFERENCE, writer, i, 0,
                                   smEntityGone(parts[i]) ? nullptr : parts[i]);
    RtEntityTable *tables[TABLE_COUNT] = {&r->autoDirectories, &r->chosenDirectories, &r->currentEntities};
    for (RtNat32 i = 0; i < TABLE_COUNT && !RI_STATUS_FAILED(status); ++i)
        if (tables[i]->entries) status |= RiSMAObjectWrite(TABLE_TAG, writer, i, 0, tables[i]);
    uintptr_t key = 0;
    void *value = nullptr;
    for (RtInt32 more = r->controls ? RiHashTableGetFirst(r->controls, &key, &value) : 0;
         more && !RI_STATUS_FAILED(status); more = RiHashTableGetNext(r->controls, &key, &value)) {
        auto *data = (const RtData *)value;
        if (!data || key == 0) continue;
        if (!plainValue(data->type)) {
            smTrace("SessionEntity: control 0x%x left out (a value of type %u)\n", (unsigned)key,
                    (unsigned)data->type);
            continue;
        }
        ControlValue c{(RtControlId)key, *data};
        status |= RiSMAObjectWrite(CONTROL_TAG, writer, 0, 0, &c);
    }
    return status;
}

RtStatus sessionBegin(RtArchiveElement *element) {
    RtEntity *entity = smState ? smState->entityIO.readHandle : nullptr;
    if (smEntityGone(entity) || entity->body->entityClass != smSessionArea.sessionClass) {
        smTrace("SessionEntity: not read as a session's instance\n");
        return ELEMENT_FAILED;
    }
    auto *frame = (SessionFrame *)RiAllocate(sizeof(SessionFrame));
    if (!frame) return RI_ERR_NO_MEMORY;
    frame->record = RiSessionDataCreate(nullptr);
    if (!frame->record) {
        RiDeallocate(frame);
        return RI_ERR_NO_MEMORY;
    }
    frame->record->entity = entity;
    frame->previousReading = smSessionArea.reading;
    if (RiSMAElementSetUserData(element, frame) != RI_OK) {
        frame->record->entity = nullptr;
        RiSessionDataDestroy(nullptr, frame->record, DESTROY_QUIET);
        RiDeallocate(frame);
        return RI_ERR_NO_MEMORY;
    }
    // Session views read inside the element bind to this session.
    smSessionArea.reading = frame->record;
    return RI_OK;
}

// The children of the element the reader holds as its own, by kind.
struct Children {
    RtArchiveValue *views[2] = {};
    RtArchiveValue *parts[PART_COUNT] = {};
    RtArchiveValue *tables[TABLE_COUNT] = {};
    std::vector<RtArchiveValue *> controls;
};

bool collect(RtArchiveElement *element, Children *out) {
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (!list) return true;
    RtGenericReference *n = list->next; // the oldest
    do {
        auto *v = (RtArchiveValue *)n->datum;
        n = n->next;
        if (!v || v->type == -1 || !v->value || v->borrowed) continue;
        RtArchiveValue **slot = nullptr;
        if (v->type == (RtInt32)VIEW_TAG && v->group < 2) slot = &out->views[v->group];
        else if (v->type == (RtInt32)ENTITY_TAG && v->group < PART_COUNT) slot = &out->parts[v->group];
        else if (v->type == (RtInt32)TABLE_TAG && v->group < TABLE_COUNT) slot = &out->tables[v->group];
        else if (v->type == (RtInt32)CONTROL_TAG) out->controls.push_back(v);
        if (slot) {
            if (*slot) return false; // two children of one kind and index
            *slot = v;
        }
    } while (n != list->next);
    return true;
}

template <class T> T *take(RtArchiveValue *v) {
    if (!v) return nullptr;
    auto *object = (T *)v->value;
    v->type = -1;
    v->value = nullptr;
    return object;
}

// Parts the record did not take leave the session and go.
void dropParts(Children &c, RtEntity *session) {
    for (RtArchiveValue *v : c.parts) {
        auto *e = take<RtEntity>(v);
        if (!e || smEntityGone(e)) continue;
        if (e->parent == session) e->parent = nullptr;
        if (!e->parent) smEntityDestroy(e, DESTROY_QUIET);
    }
}

RtStatus sessionEnd(RtArchiveElement *element, RtStatus childrenStatus) {
    auto *frame = (SessionFrame *)RiSMAElementGetUserData(element);
    RiSMAElementSetUserData(element, nullptr);
    if (!frame) return ELEMENT_FAILED;
    RtSessionData *r = frame->record;
    smSessionArea.reading = frame->previousReading;
    RiDeallocate(frame);
    RtEntity *entity = r->entity;
    Children c;
    const bool distinct = collect(element, &c);
    RtStatus status = RI_FAILED_BIT & childrenStatus ? childrenStatus : RI_OK;
    if (!RI_STATUS_FAILED(status) && !distinct) {
        smTrace("SessionEntity: two children of one kind and index\n");
        status = ELEMENT_FAILED;
    }
    if (!RI_STATUS_FAILED(status) && !c.parts[PART_CURRENT]) {
        smTrace("SessionEntity: no \"Current\" directory\n");
        status = ELEMENT_FAILED;
    }
    const RtData *flags = attribute(element, FLAGS, RI_TYPE_BITFIELD);
    if (!flags) flags = attribute(element, FLAGS, RI_TYPE_NAT32);
    if (!RI_STATUS_FAILED(status) && flags && (flags->u.n32 & ARCHIVE_RADIOSITY_FOLLOWS)) {
        // This system keeps no radiosity state: the elements that carry it
        // go with the element, and the session reads without them.
        smTrace("SessionEntity: radiosity data passed over\n");
    }
    void *fileName = nullptr;
    if (!RI_STATUS_FAILED(status) && RiSMAElementGetAttribute(element, FILE_NAME, 1) &&
        RI_STATUS_FAILED(RiGStringElementGet(element, FILE_NAME, &fileName))) {
        smTrace("SessionEntity: unreadable file name\n");
        status = ELEMENT_FAILED;
    }
    if (RI_STATUS_FAILED(status)) {
        // The tables only refer to entities of the tree: they go first,
        // without their entities, then the parts; views and control values
        // go with the element.
        for (RtArchiveValue *v : c.tables)
            if (auto *read = take<RtEntityTable>(v)) {
                sm_sn_entity_table_destroy(read, 1, 0);
                RiDeallocate(read);
            }
        dropParts(c, entity);
        if (fileName) RiGStringCurrent()->free(fileName);
        r->entity = nullptr;
        RiSessionDataDestroy(nullptr, r, DESTROY_QUIET);
        return status;
    }
    r->fileName = fileName;
    r->flags = (flags ? flags->u.n32 : 0) & STORED_FLAGS;
    if (const RtData *d = attribute(element, MODEL_UP, RI_TYPE_VECTOR)) memcpy(r->up, d->u.dv, sizeof r->up);
    if (const RtData *d = attribute(element, MODEL_FRONT, RI_TYPE_VECTOR)) memcpy(r->front, d->u.dv, sizeof r->front);
    if (const RtData *d = attribute(element, BOUNDS, RI_TYPE_BOUNDS)) memcpy(r->bounds, d->u.dv, sizeof r->bounds);
    if (const RtData *d = attribute(element, TONE_MODE, RI_TYPE_ENUM))
        if (r->radiosity) RiRadiosityStateSetMode(r->radiosity, d->u.n32);
    r->view = take<void>(c.views[0]);
    r->defaultView = take<void>(c.views[1]);
    // The parts already hang below the session (their elements were read
    // inside its instance); the record's fields make them its children.
    r->current = take<RtEntity>(c.parts[PART_CURRENT]);
    r->scene = take<RtEntity>(c.parts[PART_SCENE]);
    if (r->flags & RI_SESSION_PREDEFINED_MERGED) {
        r->predefinedCopy = take<RtEntity>(c.parts[PART_COPY]);
        r->predefinedArchives = take<RtEntity>(c.parts[PART_ARCHIVES]);
    }
    // Parts the flags do not account for are not the session's.
    dropParts(c, entity);
    for (RtEntity *e : {r->current, r->scene, r->predefinedCopy, r->predefinedArchives})
        if (e && !e->parent) e->parent = entity;
    RtEntityTable *tables[TABLE_COUNT] = {&r->autoDirectories, &r->chosenDirectories, &r->currentEntities};
    for (RtNat32 i = 0; i < TABLE_COUNT; ++i) {
        auto *read = take<RtEntityTable>(c.tables[i]);
        if (!read) continue;
        // The entities of the table belong to the tree: only the table goes.
        sm_sn_entity_table_destroy(tables[i], 1, 0);
        *tables[i] = *read;
        RiDeallocate(read);
    }
    std::vector<ControlValue> controls;
    for (RtArchiveValue *v : c.controls) {
        auto *cv = take<ControlValue>(v);
        controls.push_back(*cv);
        RiDeallocate(cv);
    }
    status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) {
        r->entity = nullptr;
        RiSessionDataDestroy(nullptr, r, DESTROY_QUIET);
        return status;
    }
    for (const ControlValue &cv : controls) RiSessionControlSet(r, cv.id, &cv.value);
    if (RiDirectoryContentsAdd(smSessionArea.sessions, entity, nullptr, RI_DIRECTORY_ADD_AFTER) == RI_OK)
        r->flags |= RI_SESSION_LISTED_BY_READ;
    return RI_OK;
}

// A session record that nobody took from the read goes with its parts. When
// its end listed the handle among the sessions, the handle leaves the list
// again: without the record it is no session.
void sessionRelease(RtArchiveValue *value) {
    auto *r = (RtSessionData *)value->value;
    value->value = nullptr;
    if (!r) return;
    RtEntity *entity = r->entity;
    if ((r->flags & RI_SESSION_LISTED_BY_READ) && !smEntityGone(entity) && entity->body->instance != r)
        smSessionArchiveUnlist(entity);
    for (RtEntity **part : {&r->current, &r->scene, &r->predefinedCopy, &r->predefinedArchives})
        if (*part && !smEntityGone(*part) && (*part)->parent == entity) (*part)->parent = nullptr;
    r->entity = nullptr;
    RiSessionDataDestroy(nullptr, r, DESTROY_QUIET);
}

} // namespace

extern "C" {

void smSessionArchiveUnlist(RtEntity *entity) {
    RtDirectoryContents *sessions = smSessionArea.sessions;
    if (!sessions || smEntityGone(entity)) return;
    if (RiDirectoryContentsContains(sessions, entity)) RiDirectoryContentsRemove(sessions, entity);
}

void smSessionArchiveTypesRegister(void) {
    // A session holds entities and entity tables as child elements.
    RiEntityArchiveDeclare();
    sm_sn_entity_table_init();
    if (!RiSMAObjectTypeFind(SESSION_TAG)) {
        if (RcTagIntBase *t = RiSMAObjectTypeDefine(SESSION_TAG, "SessionEntity", sessionBegin, sessionEnd,
                                                    sessionWrite, sessionRelease, nullptr, smKeptElementSlot<RtSessionData>, nullptr)) {
            RiSMAObjectTypeAddAttribute(t, FLAGS, "sess_flags", RI_TYPE_BITFIELD);
            RiSMAObjectTypeAddAttribute(t, FILE_NAME, "sess_filename", RI_TYPE_STRING);
            RiSMAObjectTypeAddAttribute(t, TONE_MODE, "tone_mode", RI_TYPE_ENUM);
            RiSMAObjectTypeAddAttribute(t, MODEL_UP, "model_up", RI_TYPE_VECTOR);
            RiSMAObjectTypeAddAttribute(t, MODEL_FRONT, "model_front", RI_TYPE_VECTOR);
            RiSMAObjectTypeAddAttribute(t, BOUNDS, "model_bounds", RI_TYPE_BOUNDS);
        }
    }
    if (!RiSMAObjectTypeFind(CONTROL_TAG)) {
        if (RcTagIntBase *t = RiSMAObjectTypeDefine(CONTROL_TAG, "ControlVariable", nullptr, controlEnd, controlWrite,
                                                    controlRelease, nullptr, nullptr, nullptr)) {
            // The value is a typed value of any type: the attribute takes the
            // value's own type.
            RiSMAObjectTypeAddAttribute(t, 0, "value", RI_TYPE_NULL);
            RiSMAObjectTypeAddAttribute(t, 1, "var", RI_TYPE_ENUM);
        }
    }
}

} // extern "C"
