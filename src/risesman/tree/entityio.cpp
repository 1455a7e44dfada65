// Entity reading and writing: the entity version table, version selection
// for a write, and the version and type checks that entity kinds ask while
// they write their instance data.

#include "risesman/tree/smentityio.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "quarn/riimage.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risysfile.h"
#include "quarn/risystem.h"
#include "risystem/safefile.h"
#include "risystem/sysint.h"
#include "risesman/tree/smcopy.h"
#include "risesman/core/smfiles.h"
#include "risesman/tree/smvars.h"
#include "risesman/core/smnotify.h"
#include "risesman/core/smint.h"
#include "risesman/core/smstr.h"
#include "risesman/core/smuserdata.h"
#include "rismaio/smaint.h"
#include "risesman/appearance/smshade.h"

namespace {

using namespace smio;

// Object types whose versions a row of the version table gives, in the
// table's column order.
constexpr RtNat32 ROW_TYPES[] = {RI_ENTITY_OBJECT_ENTITY, RI_ENTITY_OBJECT_BODY, RI_ENTITY_OBJECT_INSTANCE,
                                 0x20u, 0xF0001u, 0x1Eu, 0x1Fu, 0x60001u};
constexpr int ROW_COLUMNS = sizeof ROW_TYPES / sizeof ROW_TYPES[0];

struct VersionRow {
    RtNat32 kernel;
    RtNat32 versions[ROW_COLUMNS];
};

// Kernel version written for, then Entity, body (the entity data version),
// instance, and the other modules' object types.
constexpr VersionRow VERSION_TABLE[] = {
    {0x50003FFu, {2, 2, 0, 1, 0, 1, 1, 0}},   {0x50503FFu, {2, 5, 0, 1, 0, 1, 1, 0}},
    {0x50603FFu, {2, 6, 0, 1, 2, 1, 1, 0}},   {0x50613FFu, {2, 9, 0, 3, 2, 1, 1, 1}},
    {0x60003FFu, {2, 10, 0, 3, 2, 2, 2, 1}},  {0x60503FFu, {2, 12, 0, 3, 2, 2, 2, 1}},
    {0x60603FFu, {2, 12, 0, 3, 2, 2, 2, 1}},  {0x60623FFu, {2, 14, 1, 3, 2, 2, 2, 1}},
    {0x70003FFu, {2, 19, 1, 3, 2, 2, 2, 2}},  {0x70103FFu, {2, 21, 1, 3, 2, 2, 2, 2}},
    {0x70113FFu, {2, 22, 1, 3, 2, 2, 2, 2}},  {0x70213FFu, {2, 22, 1, 3, 2, 2, 2, 2}},
    {0x703F3FFu, {2, 23, 1, 3, 2, 2, 2, 2}},
};
constexpr int BODY_COLUMN = 1;
constexpr int LAST_COLUMN = ROW_COLUMNS - 1; // 0x60001: set only while its module records it
constexpr RtNat32 AFTER_WRITE_VERSION = 0x7030300u;
constexpr RtNat32 NEVER = 0xFFFFFFFFu;

// The I/O state lives in the session manager's state record; while the
// module is not started a record of defaults stands in (nothing is being
// read or written then).
RtSmEntityIOState &io() {
    if (smState) return smState->entityIO;
    static RtSmEntityIOState idle;
    RiEntityIOStateReset(&idle);
    return idle;
}

// The oldest entity data version that can hold a built-in type; NEVER for
// type 0 and type 24 (they are not written for older kernels). User classes
// are found by name when read, so any version holds them.
RtNat32 oldestVersion(RtNat32 type) {
    if (type >= 1 && type <= 10) return 1;
    if (type >= 11 && type <= 13) return 2;
    if (type == 14 || type == 15) return 3;
    if (type == 16) return 9;
    if (type == 17) return 10;
    if (type == 18 || type == 19) return 16;
    if (type == 20) return 18;
    if (type == 21 || type == 22) return 19;
    if (type == 23) return 23;
    if (type >= 512) return 1;
    return NEVER;
}

RtNat32 writeVersionControl() {
    RtData value{};
    if (RiControlGet(RI_CONTROL_IOM_VERSION, &value) != RI_OK) return RI_ENTITY_IO_OWN_VERSION;
    return value.u.n32;
}

} // namespace

extern "C" {

void RiEntityIOStateReset(RtSmEntityIOState *state) {
    if (!state) return;
    *state = RtSmEntityIOState{};
    state->kernelVersion = RI_ENTITY_IO_OWN_VERSION;
    state->readFlags = 0x1u; // stored owners kept
}

RtNat32 RiEntityIOVersionSelect(RtNat32 kernelVersion) {
    if (kernelVersion == 0) kernelVersion = writeVersionControl();
    io().kernelVersion = kernelVersion;
    for (const VersionRow &row : VERSION_TABLE) {
        if (row.kernel < kernelVersion) continue;
        for (int c = 0; c < ROW_COLUMNS; ++c) {
            // Types of modules that are not running have no declaration to set.
            if (c == LAST_COLUMN && RiObjectGetVersion(nullptr, ROW_TYPES[c]) == 0) continue;
            RiObjectSetVersion(ROW_TYPES[c], row.versions[c]);
        }
        io().dataVersion = row.versions[BODY_COLUMN];
        return io().dataVersion;
    }
    io().dataVersion = 0;
    return 0;
}

void RiEntityIOVersionReset(void) {
    RiEntityIOVersionSelect(AFTER_WRITE_VERSION);
    io().dataVersion = 0;
}

RtInt32 RiEntityIOVersionCheck(RtNat32 lowest, RtNat32 highest) {
    if (lowest == 0 && highest == 0) return io().kernelVersion >= RI_ENTITY_IO_OWN_VERSION ? 1 : 0;
    if (io().dataVersion == 0) {
        // No row: writing for the kernel's own version, whose form holds all
        // that any row holds. Refusing here would make kinds that ask for a
        // lowest version drop or shorten their data in current files.
        return (io().kernelVersion >= RI_ENTITY_IO_OWN_VERSION && highest == 0) ? 1 : 0;
    }
    if (lowest == 0) lowest = 1;
    if (io().dataVersion < lowest) return 0;
    return (highest == 0 || io().dataVersion <= highest) ? 1 : 0;
}

RtInt32 RiEntityTypeWritable(RtEntity *entity, RtNat32 type) {
    if (io().dataVersion == 0) return 1;
    if (type == 0 && entity) {
        if (RiEntityIsDestroyed(entity) || !entity->body || !entity->body->entityClass) return 0;
        type = entity->body->entityClass->type;
    }
    return oldestVersion(type) <= io().dataVersion ? 1 : 0;
}

RtNat32 RiEntityIODataVersion(void) { return io().dataVersion; }
RtNat32 RiEntityIOKernelVersion(void) { return io().kernelVersion; }

} // extern "C"

// ---- Entities in object streams ----------------------------------------------------------

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus DROPPED = 0x20000002u;
constexpr RtStatus SKIPPED = 0x20000000u; // a data object left something out
constexpr RtNat32 NOT_A_CHILD = 0x4000u; // a body written inside another entity's data for a parentless entity
constexpr RtNat32 INVERTED_UNTIL = 19;    // bit 0x20000 stored inverted in versions 1 to 19
constexpr RtNat32 INSTANCE_OBJECT_FROM = 13;
constexpr RtNat32 USER_DATA_FROM = 15;
constexpr RtNat32 CURRENT_BODY_VERSION = 23;

RtFunc callback(const RtEntity *e, int slot) { return smEntityGone(e) ? nullptr : e->body->entityClass->callbacks[slot]; }

RtNat32 bodyVersion() { return io().dataVersion ? io().dataVersion : CURRENT_BODY_VERSION; }

RtEntityClass *classByName(const void *name) {
    if (!smState || !name) return nullptr;
    RtSmEntityTreeState &t = smState->tree;
    const RtGStringFunctions *s = RiGStringCurrent();
    for (RtEntityClass *c : t.builtIn)
        if (c && c->name && s->equal(c->name, name)) return c;
    for (RtInt32 i = 0; i < t.userCount; ++i)
        if (t.user && t.user[i] && t.user[i]->name && s->equal(t.user[i]->name, name)) return t.user[i];
    return nullptr;
}

// ---- user data: count, then name, item flags and value of each item
//
// An RtData object carries neither an image nor the elements of an array:
// those follow the value. An image (RtGenericPtr) follows as a word, 1 when
// an image object comes next; an array as its element count and its
// elements (32-bit words, doubles, bytes or texts).

constexpr RtNat32 IMAGE_OBJECT = 37; // the data-object type of images

bool isArrayType(RtType type) {
    switch (type) {
    case RI_TYPE_INT32_ARRAY: case RI_TYPE_NAT32_ARRAY: case RI_TYPE_ENUM_ARRAY: case RI_TYPE_BITFIELD_ARRAY:
    case RI_TYPE_FLOAT_ARRAY: case RI_TYPE_DOUBLE_ARRAY: case RI_TYPE_INT16_ARRAY: case RI_TYPE_NAT16_ARRAY:
    case RI_TYPE_NAT8_ARRAY: case RI_TYPE_GENERICPTR_ARRAY: return true;
    default: return false;
    }
}

size_t elementBytes(RtType type) {
    switch (type) {
    case RI_TYPE_FLOAT_ARRAY: case RI_TYPE_DOUBLE_ARRAY: return sizeof(double);
    case RI_TYPE_INT16_ARRAY: case RI_TYPE_NAT16_ARRAY: return 2;
    case RI_TYPE_NAT8_ARRAY: return 1;
    case RI_TYPE_GENERICPTR_ARRAY: return sizeof(void *);
    default: return 4;
    }
}

RtStatus writeValueRest(const RtData &v, RtObjectStream *stream) {
    if (v.type == RI_TYPE_GENERICPTR) {
        RtNat32 present = v.u.ptr ? 1 : 0;
        RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &present, stream);
        if (present && !(status & RI_FAILED_BIT)) status |= RiDataObjectWrite(IMAGE_OBJECT, v.u.ptr, stream);
        return status;
    }
    if (!isArrayType(v.type)) return RI_OK;
    RtNat32 count = v.u.arr.data ? v.u.arr.count : 0;
    RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &count, stream);
    if (v.type == RI_TYPE_NAT8_ARRAY)
        return count ? status | RiDataObjectWriteBytes(v.u.arr.data, count, stream) : status;
    const char *data = (const char *)v.u.arr.data;
    for (RtNat32 i = 0; i < count && !(status & RI_FAILED_BIT); ++i) {
        const char *at = data + elementBytes(v.type) * i;
        if (v.type == RI_TYPE_FLOAT_ARRAY || v.type == RI_TYPE_DOUBLE_ARRAY) {
            double d;
            memcpy(&d, at, sizeof d);
            status |= RiDataObjectWrite(RI_DOT_DOUBLE, &d, stream);
        } else if (v.type == RI_TYPE_GENERICPTR_ARRAY) {
            void *t;
            memcpy(&t, at, sizeof t);
            status |= RiGStringWrite(t, stream);
        } else {
            RtNat32 w = 0;
            if (v.type == RI_TYPE_INT16_ARRAY) {
                RtInt16 h;
                memcpy(&h, at, sizeof h);
                w = (RtNat32)(RtInt32)h;
            } else if (v.type == RI_TYPE_NAT16_ARRAY) {
                RtNat16 h;
                memcpy(&h, at, sizeof h);
                w = h;
            } else {
                memcpy(&w, at, sizeof w);
            }
            status |= RiDataObjectWrite(RI_DOT_NAT32, &w, stream);
        }
    }
    return status;
}

RtStatus readValueRest(RtData *v, RtObjectStream *stream) {
    if (v->type == RI_TYPE_GENERICPTR) {
        v->u.ptr = nullptr;
        RtNat32 present = 0;
        RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &present, stream);
        if (!present || (status & RI_FAILED_BIT)) return status;
        RtImage *image = RiImageCreate();
        if (!image) return RI_ERR_NO_MEMORY;
        status |= RiDataObjectRead(IMAGE_OBJECT, image, stream);
        if (status & RI_FAILED_BIT) RiImageDestroy(image);
        else v->u.ptr = image;
        return status;
    }
    if (!isArrayType(v->type)) return RI_OK;
    v->u.arr.count = 0;
    v->u.arr.data = nullptr;
    RtNat32 count = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &count, stream);
    if (!count || (status & RI_FAILED_BIT)) return status;
    const size_t size = elementBytes(v->type);
    if (count > 0x7FFFFFFFu / size) return BAD;
    char *data = (char *)RiAllocate((RtNat32)(size * count));
    if (!data) return RI_ERR_NO_MEMORY;
    memset(data, 0, size * count);
    v->u.arr.data = data;
    v->u.arr.count = count;
    if (v->type == RI_TYPE_NAT8_ARRAY) return status | RiDataObjectReadBytes(data, count, stream);
    for (RtNat32 i = 0; i < count && !(status & RI_FAILED_BIT); ++i) {
        char *at = data + size * i;
        if (v->type == RI_TYPE_FLOAT_ARRAY || v->type == RI_TYPE_DOUBLE_ARRAY) {
            double d = 0;
            status |= RiDataObjectRead(RI_DOT_DOUBLE, &d, stream);
            memcpy(at, &d, sizeof d);
        } else if (v->type == RI_TYPE_GENERICPTR_ARRAY) {
            void *t = nullptr;
            status |= RiGStringRead(stream, &t);
            memcpy(at, &t, sizeof t);
        } else {
            RtNat32 w = 0;
            status |= RiDataObjectRead(RI_DOT_NAT32, &w, stream);
            if (v->type == RI_TYPE_INT16_ARRAY || v->type == RI_TYPE_NAT16_ARRAY) {
                const RtNat16 h = (RtNat16)w;
                memcpy(at, &h, sizeof h);
            } else {
                memcpy(at, &w, sizeof w);
            }
        }
    }
    return status;
}

// A value as the stream holds it: a text in UTF-8 (lent, in the string
// interface's conversion buffer), anything else as it is.
bool streamValue(const RtData &value, RtData *out) {
    *out = value;
    if (value.type != RI_TYPE_STRING || !value.u.str) return true;
    out->u.str = (char *)RiGStringConvert(value.u.str, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    return out->u.str != nullptr;
}

// A text value read from the stream (UTF-8, the reader's) becomes a text of
// the current encoding.
RtStatus itemValue(RtData *value) {
    if (value->type != RI_TYPE_STRING || !value->u.str) return RI_OK;
    char *utf8 = value->u.str;
    const void *text = RiGStringConvert(utf8, RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
    value->u.str = text ? (char *)RiGStringCurrent()->duplicate(text) : nullptr;
    RiDeallocate(utf8);
    if (value->u.str) return RI_OK;
    value->type = RI_TYPE_NULL;
    return RI_ERR_NO_MEMORY;
}

constexpr RtNat32 USER_DATA_FLAGS_FROM = 21; // item flags in the stream
constexpr RtNat32 USER_DATA_OLD_FLAGS = 0x4u; // the flags of items stored without them

} // namespace

extern "C" {

RtStatus RiUserDataWrite(const void *array, RtObjectStream *stream) {
    const RtNat32 v = bodyVersion();
    if (v < USER_DATA_FROM || !stream) return BAD;
    const auto *a = (const RtUserDataArray *)array;
    RtNat32 count = a ? a->count : 0;
    RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &count, stream);
    for (RtNat32 i = 0; i < count && !(status & RI_FAILED_BIT); ++i) {
        // An empty slot goes out as an unnamed item without value.
        static const RtUserDataItem EMPTY{};
        const RtUserDataItem *item = a->items[i] ? a->items[i] : &EMPTY;
        // The name first: the value's text shares the conversion buffer.
        status |= RiGStringWrite(item->name, stream);
        RtData value{};
        if (!streamValue(item->value, &value)) return status | RI_ERR_NO_MEMORY;
        RtStatus written = RiDataObjectWrite(RI_DOT_DATA, &value, stream);
        // What the value object leaves out of an array follows it.
        if (isArrayType(value.type) && !(written & RI_FAILED_BIT)) written &= ~SKIPPED;
        status |= written;
        if (!(status & RI_FAILED_BIT)) status |= writeValueRest(value, stream);
        RtNat32 flags = item->flags;
        if (!(status & RI_FAILED_BIT) && v >= USER_DATA_FLAGS_FROM)
            status |= RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    }
    return status;
}

RtStatus RiUserDataRead(void **array, RtObjectStream *stream) {
    if (!array || !stream) return BAD;
    *array = nullptr;
    RtNat32 v = RiDataObjectGetVersion(stream, RI_ENTITY_OBJECT_BODY);
    if (v == 0) v = CURRENT_BODY_VERSION; // a stream without a type table holds the current form
    RtNat32 count = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &count, stream);
    void *read = nullptr;
    if (count && !(status & RI_FAILED_BIT)) {
        // As many slots as were written; the named items fill them in order.
        RtData slots{};
        slots.type = RI_TYPE_NAT32;
        slots.u.n32 = count;
        status |= RiUserDataSet(&read, nullptr, 0, &slots);
    }
    for (RtNat32 i = 0; i < count && !(status & RI_FAILED_BIT); ++i) {
        void *name = nullptr;
        RtNat32 flags = USER_DATA_OLD_FLAGS;
        RtData value{};
        status |= RiGStringRead(stream, &name);
        RtStatus got = RiDataObjectRead(RI_DOT_DATA, &value, stream);
        if (isArrayType(value.type) && !(got & RI_FAILED_BIT)) got &= ~SKIPPED;
        status |= got;
        if (!(status & RI_FAILED_BIT)) status |= readValueRest(&value, stream);
        if (!(status & RI_FAILED_BIT) && v >= USER_DATA_FLAGS_FROM) status |= RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
        if (!(status & RI_FAILED_BIT)) status |= itemValue(&value);
        if (!(status & RI_FAILED_BIT) && name && !RiGStringCurrent()->isEmpty(name))
            status |= RiUserDataSet(&read, name, flags, &value);
        RiUserDataValueRelease(&value);
        if (name) RiGStringCurrent()->free(name);
    }
    if (status & RI_FAILED_BIT) {
        RiUserDataRelease(read);
        return status;
    }
    *array = read;
    return status;
}

} // extern "C"

namespace {

// ---- instance object (0x170006): the class writes and reads its data

RtStatus instanceWrite(void *value, RtObjectStream *stream) {
    auto *e = (RtEntity *)value;
    auto write = (RtEntityWriteFunc)callback(e, RI_ENTITY_CB_WRITE);
    return write ? write(e, e->body->instance, stream) : BAD;
}

RtStatus instanceRead(void *object, RtObjectStream *stream) {
    RtEntity *e = io().readHandle;
    auto read = (RtEntityReadFunc)callback(e, RI_ENTITY_CB_READ);
    return read ? read(e, stream, (void **)object) : BAD;
}

// ---- body object (0x170002, shared)

RtStatus bodyWrite(void *value, RtObjectStream *stream) {
    auto *b = (RtEntityBody *)value;
    RtEntity *e = io().writing;
    if (!b || !b->entityClass || !e) return BAD;
    const RtNat32 v = bodyVersion();
    RtStatus status = RI_OK;
    const char *className = (const char *)RiGStringConvert(b->entityClass->name, RI_GSTRING_CURRENT, RI_GSTRING_SINGLE);
    status |= RiDataObjectWrite(RI_DOT_STRING, (void *)(className ? className : ""), stream);
    RtNat32 id = b->id;
    RtNat32 flags = b->flags & ~NOT_STORED_FLAGS;
    if (v >= 1 && v <= INVERTED_UNTIL) flags ^= RI_ENTITY_FLAG_S;
    RtNat32 owner = (io().writeFlags & WRITE_NEUTRAL) ? NEUTRAL_OWNER : b->owner;
    status |= RiDataObjectWrite(RI_DOT_NAT32, &id, stream);
    status |= RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    status |= RiDataObjectWrite(RI_DOT_NAT32, &owner, stream);
    if (status & RI_FAILED_BIT) return status;
    auto write = (RtEntityWriteFunc)b->entityClass->callbacks[RI_ENTITY_CB_WRITE];
    if (write && !(b->flags & RI_ENTITY_FLAG_PARTLY_DESTROYED)) {
        if (v >= INSTANCE_OBJECT_FROM) status |= RiDataObjectWrite(RI_ENTITY_OBJECT_INSTANCE, e, stream);
        else status |= write(e, b->instance, stream);
    }
    if (!(status & RI_FAILED_BIT) && v >= USER_DATA_FROM) status |= RiUserDataWrite(b->userData, stream);
    return status;
}

// Reads a body into a new handle named by the pending name; the slot gets the
// handle (a back reference later gives the same handle, whose body is shared).
RtStatus bodyRead(void *object, RtObjectStream *stream) {
    auto **slot = (RtEntity **)object;
    *slot = nullptr;
    RtNat32 v = RiDataObjectGetVersion(stream, RI_ENTITY_OBJECT_BODY);
    if (v == 0) v = CURRENT_BODY_VERSION; // a stream without a type table holds the current form
    char *className = nullptr;
    RtStatus status = RiDataObjectRead(RI_DOT_STRING, &className, stream);
    if (status & RI_FAILED_BIT) return status;
    void *name = className ? RiGStringConvert(className, RI_GSTRING_SINGLE, RI_GSTRING_CURRENT) : nullptr;
    RtEntityClass *c = classByName(name);
    if (!c && v == 1 && className && strcmp(className, "archive") == 0)
        c = classByName(RiGStringCurrent()->literal("directory"));
    if (className) RiDeallocate(className);
    RtNat32 id = 0, flags = 0, owner = 0;
    status |= RiDataObjectRead(RI_DOT_NAT32, &id, stream);
    status |= RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
    status |= RiDataObjectRead(RI_DOT_NAT32, &owner, stream);
    if (!c || (status & RI_FAILED_BIT)) return status | RI_FAILED_BIT;
    RtEntity *e = RiEntityCreateBody(io().pendingName ? io().pendingName : RiGStringCurrent()->literal(""), c, nullptr);
    if (!e) return RI_ERR_NO_MEMORY;
    io().pendingName = nullptr;
    RtEntityBody *b = e->body;
    if (v >= 1 && v <= INVERTED_UNTIL) flags ^= RI_ENTITY_FLAG_S;
    b->id = (RtNat16)(id & 0xFFFFu);
    b->flags = flags;
    if (!(io().readFlags & READ_KEEP_OWNERS) && RiSesmanCurrentOwner() & 0x3FFFFFu) owner = RiSesmanCurrentOwner();
    b->owner = owner;
    io().readFlags &= ~READ_TOP_PENDING;
    *slot = e;
    if (io().readFlags & READ_HEADERS_ONLY) {
        e->state = READ_HEADERS;
        io().made = e;
        return RI_OK;
    }
    auto read = (RtEntityReadFunc)c->callbacks[RI_ENTITY_CB_READ];
    if (read && !(flags & RI_ENTITY_FLAG_PARTLY_DESTROYED)) {
        // A progress step (only under file progress) names the entity and the bytes read so far.
        RiSesmanProgressFileUpdate(io().readBytes, smEntityNameText(e));
        RtEntity *previous = io().readHandle;
        io().readHandle = e;
        e->state = READ_INSTANCE;
        void *instance = nullptr;
        RtStatus r = v >= INSTANCE_OBJECT_FROM ? RiDataObjectRead(RI_ENTITY_OBJECT_INSTANCE, &instance, stream)
                                               : read(e, stream, &instance);
        io().readHandle = previous;
        if (r & RI_FAILED_BIT) {
            e->state = r == DROPPED ? READ_INSTANCE_FAILED : READ_FAILED;
            return r;
        }
        e->state = 0;
        b->instance = instance;
    }
    if (v >= USER_DATA_FROM && (RiUserDataRead(&b->userData, stream) & RI_FAILED_BIT)) {
        e->state = READ_FAILED;
        return RI_FAILED_BIT;
    }
    io().made = e;
    return status;
}

void noDestroy(void *) {}

// ---- Entity object (0x170001, shared) and EntityHeader (0x170004)

RtStatus entityWriteWith(RtEntity *e, RtObjectStream *stream, bool header) {
    if (smEntityGone(e)) return BAD;
    RtEntity *previousWriting = io().writing;
    RtEntity *parent = e->parent;
    RtEntityBody *b = e->body;
    const RtNat32 savedFlags = b->flags;
    const bool top = io().writeDepth == 0;
    if (top) e->parent = nullptr;
    else if (!parent) b->flags |= NOT_A_CHILD;
    if (header && !callback(e, RI_ENTITY_CB_RESOLVE)) b->flags |= RI_ENTITY_FLAG_PARTLY_DESTROYED;
    io().writing = e;
    io().writeDepth++;
    RtStatus status = RiGStringWrite(e->name, stream);
    if (!(status & RI_FAILED_BIT)) status |= RiDataObjectWrite(RI_ENTITY_OBJECT_BODY | RI_DOT_BY_REFERENCE, &b, stream);
    io().writeDepth--;
    io().writing = previousWriting;
    b->flags = (b->flags & ~(NOT_A_CHILD | RI_ENTITY_FLAG_PARTLY_DESTROYED)) |
               (savedFlags & (NOT_A_CHILD | RI_ENTITY_FLAG_PARTLY_DESTROYED));
    if (top) e->parent = parent;
    return status;
}

RtStatus entityWrite(void *value, RtObjectStream *stream) { return entityWriteWith((RtEntity *)value, stream, false); }
RtStatus headerWrite(void *value, RtObjectStream *stream) {
    const RtNat32 saved = io().dataVersion;
    io().dataVersion = CURRENT_BODY_VERSION;
    RtStatus status = entityWriteWith((RtEntity *)value, stream, true);
    io().dataVersion = saved;
    return status;
}

// Drops a handle whose read failed: it leaves its body (freed with its last
// handle) and is released.
void dropHandle(RtEntity *e, bool notify) {
    if (!e) return;
    if (notify) {
        RiSesmanMessageSignatureSet(107, "s");
        RiSesmanNotify(nullptr, 2, 107, nullptr, smEntityNameText(e));
    }
    e->state = 0;
    RiEntityReleaseTree(e, 0x40000001u);
}

RtStatus entityRead(void *object, RtObjectStream *stream) {
    auto **slot = (RtEntity **)object;
    *slot = nullptr;
    void *name = nullptr;
    RtStatus status = RiGStringRead(stream, &name);
    if (status & RI_FAILED_BIT) {
        RiSesmanMessageSignatureSet(107, "s");
        RiSesmanNotify(nullptr, 2, 107, nullptr, RiGStringCurrent()->literal(""));
        return DROPPED;
    }
    RtEntity *enclosing = io().readHandle;
    void *previousName = io().pendingName;
    RtEntity *previousMade = io().made;
    io().pendingName = name;
    io().made = nullptr;
    RtEntity *first = nullptr;
    status = RiDataObjectRead(RI_ENTITY_OBJECT_BODY | RI_DOT_BY_REFERENCE, &first, stream);
    const bool made = first && io().made == first; // the body read made the handle
    io().pendingName = previousName;
    io().made = previousMade;
    RtEntity *e = nullptr;
    if (first && made) {
        e = first;
    } else if (first && !(status & RI_FAILED_BIT)) {
        // A body already read: this handle shares it.
        e = RiEntityCopyBody(name, first, RI_COPY_LINK);
        if (e && e->parent) RiEntitySetEntityBody(e, nullptr, nullptr, RI_SET_ENTITY_DETACH | 0x80000000u);
    }
    if (name) RiGStringCurrent()->free(name);
    if (!e) {
        if (!made && first && (status & RI_FAILED_BIT)) dropHandle(first, first->state == READ_FAILED);
        return status & RI_FAILED_BIT ? DROPPED : BAD;
    }
    if (e->state == READ_HEADERS && (io().readFlags & READ_HEADERS_ONLY)) {
        *slot = e;
        e->state = 0;
        return RI_OK;
    }
    if (status & RI_FAILED_BIT) {
        dropHandle(e, e->state != READ_INSTANCE_FAILED);
        return DROPPED;
    }
    if (e->body->flags & NOT_A_CHILD) e->body->flags &= ~NOT_A_CHILD;
    else if (!e->parent && enclosing) e->parent = enclosing;
    e->state = 0;
    *slot = e;
    return RI_OK;
}

} // namespace

extern "C" {

RtStatus RiEntityIODeclare(void) {
    // The data-object module holds the types; the object I/O manager hands
    // the same declarations on but need not be running for data objects.
    // The archive types come with them when the archive module runs; without
    // it trees are written and read as object streams only.
    RiEntityArchiveDeclare();
    auto getFunc = (RtObjectGetFuncFunc)RiCallBackGet(RI_CALLBACK_OBJ_GET_FUNC);
    auto declare = (RtObjectDeclareFunc)RiCallBackGet(RI_CALLBACK_OBJ_DECLARE);
    if (!getFunc || !declare) return 2;
    if (getFunc(RI_ENTITY_OBJECT_ENTITY, RI_OBJECT_FUNC_WRITE) == (RtFunc)entityWrite) return RI_OK;
    RtStatus status = RI_OK;
    status |= declare(RI_ENTITY_OBJECT_ENTITY, 2, entityWrite, entityRead, nullptr, noDestroy);
    status |= declare(RI_ENTITY_OBJECT_HEADER, 2, headerWrite, entityRead, nullptr, noDestroy);
    status |= declare(RI_ENTITY_OBJECT_BODY, CURRENT_BODY_VERSION, bodyWrite, bodyRead, nullptr, noDestroy);
    status |= declare(RI_ENTITY_OBJECT_INSTANCE, 1, instanceWrite, instanceRead, nullptr, noDestroy);
    for (RtNat32 type : {RI_ENTITY_OBJECT_ENTITY, RI_ENTITY_OBJECT_HEADER, RI_ENTITY_OBJECT_BODY, RI_ENTITY_OBJECT_INSTANCE})
        RiObjectSetFlags(type, RiObjectGetFlags(type) | RI_DOT_FLAG_IN_PLACE);
    return status;
}

RtStatus RiEntityDataWrite(RtEntity *entity, RtObjectStream *stream) {
    if (!stream) return BAD;
    RtStatus status = RiEntityIODeclare();
    if (status != RI_OK) return status;
    if (entity && !smEntityGone(entity) && (entity->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE)) entity = nullptr;
    if (smEntityGone(entity)) entity = nullptr;
    return RiDataObjectWrite(RI_ENTITY_OBJECT_ENTITY | RI_DOT_BY_REFERENCE, &entity, stream);
}

RtStatus RiEntityDataRead(RtEntity **entity, RtObjectStream *stream) {
    if (!entity) return BAD;
    *entity = nullptr;
    if (!stream) return BAD;
    RtStatus status = RiEntityIODeclare();
    if (status != RI_OK) return status;
    RtEntity *e = nullptr;
    status = RiDataObjectRead(RI_ENTITY_OBJECT_ENTITY | RI_DOT_BY_REFERENCE, &e, stream);
    *entity = (status & RI_FAILED_BIT) ? nullptr : e;
    return status;
}

RtEntity *RiEntityReadHandleCurrent(void) { return io().readHandle; }

void RiEntityIOSetWriteFlags(RtNat32 flags) { io().writeFlags = flags; }
void RiEntityIOSetReadFlags(RtNat32 flags) { io().readFlags = flags; }
RtNat32 RiEntityIOGetReadFlags(void) { return io().readFlags; }

} // extern "C"

// ---- Whole trees in object files ----------------------------------------------------------

namespace {

constexpr RtStatus REFUSED = 0x20000012u;
constexpr RtNat32 WRITE_ALREADY_OPEN = 0x2u;
constexpr RtNat32 WRITE_LEAVE_OPEN = 0x4u;
constexpr RtNat32 WRITE_HEADER = 0x8u;
constexpr RtNat32 WRITE_OBJECT_FLAGS = 0x10u;
constexpr RtNat32 READ_OWNERS_OF_USER = 0x1u;

// The object I/O manager's byte callbacks (each goes to the data-object and
// the archive module) and the archive's seek, open and close functions.
constexpr RtControlId IOM_READ = 0x950001u;
constexpr RtControlId IOM_WRITE = 0x950002u;
constexpr RtControlId IOM_SEEK = 0x950003u;
constexpr RtControlId IOM_OPEN = 0x950004u;
constexpr RtControlId IOM_CLOSE = 0x950005u;
// Where those land, saved and put back one by one so that the two modules
// get back exactly what each had.
constexpr RtControlId OBJ_WRITE = 0x700001u, OBJ_READ = 0x700002u, OBJ_FILTER = 0x700003u;
constexpr RtControlId SMA_WRITE = 0x960001u, SMA_READ = 0x960002u, SMA_SEEK = 0x960003u, SMA_OPEN = 0x960004u,
                      SMA_CLOSE = 0x960005u;
// The image codecs of both forms while a tree is written or read.
constexpr RtNat32 TREE_IMAGE_CODEC = 2;

void setValue(RtData *v, RtType type, RtNat32 value) {
    *v = RtData{};
    v->type = type;
    v->u.n32 = value;
}

// A control's value set for the duration and put back after; nothing is
// changed when it cannot be read.
struct ControlOverride {
    RtControlId id;
    RtData saved{};
    bool held = false;
    ControlOverride(RtControlId control, const RtData &value) : id(control) {
        if (RiControlGet(id, &saved) != RI_OK) return;
        held = RiControlSet(id, &value) == RI_OK;
    }
    ControlOverride(RtControlId control, RtNat32 type, RtNat32 value) : id(control) {
        if (RiControlGet(id, &saved) != RI_OK) return;
        RtData v;
        setValue(&v, type, value);
        held = RiControlSet(id, &v) == RI_OK;
    }
    ~ControlOverride() {
        if (held) RiControlSet(id, &saved);
    }
    ControlOverride(const ControlOverride &) = delete;
    ControlOverride &operator=(const ControlOverride &) = delete;
};

// Holds the system update of the callback sets made while it lives: a
// read or write replaces (and puts back) a handful of slots at once, and
// each set on its own would update every module.
struct CallBackUpdatesHeld {
    CallBackUpdatesHeld() { RiSysCallBackUpdatesHold(); }
    ~CallBackUpdatesHeld() { RiSysCallBackUpdatesRelease(); }
    CallBackUpdatesHeld(const CallBackUpdatesHeld &) = delete;
    CallBackUpdatesHeld &operator=(const CallBackUpdatesHeld &) = delete;
};

// The module callbacks a write or read replaces, put back in reverse order,
// with one system update for them all. Only the slots of running modules
// are kept.
class CallBacksKept {
    struct Entry {
        RtControlId id;
        RtFunc function;
    };
    Entry kept[8];
    int count = 0;

public:
    void keep(RtControlId id) {
        const RtModuleId module = RI_ID_MODULE(id);
        if (count == 8 || RiModuleIsInitialised(module, 0) != RI_OK) return;
        kept[count++] = {id, RiCallBackGet(id)};
    }
    ~CallBacksKept() {
        const CallBackUpdatesHeld held;
        while (count > 0) {
            --count;
            RiCallBackSet(kept[count].id, kept[count].function);
        }
    }
};

void *fileOpen(const char *name, RtInt32 mode) { return RiFileOpen(name, (RtNat32)mode); }
RtStatus fileClose(void *file) { return RiFileClose(file); }
// Offsets count from the start of the file, as the archive's own file source does.
RtStatus fileSeek(RtNat32 offset, void *file) { return fseeko((FILE *)file, (off_t)offset, SEEK_SET) == 0 ? 0u : 2u; }

// The seek of a tree read from a plain file: the bytes before the new
// position count as read, so that a reader that goes back to the start (an
// archive tried after the object-stream form) does not count them twice.
RtStatus countedSeek(RtNat32 offset, void *file) {
    const RtStatus status = fileSeek(offset, file);
    if (status == RI_OK) io().readBytes = (long)offset;
    return status;
}

// The byte read of a tree read: the caller's function, whose bytes are counted
// for the file progress.
RtStatus countedRead(void *buffer, RtNat32 count, void *handle) {
    auto read = (RtObjectByteReadFunc)io().readFunction;
    if (!read) return 2;
    const RtStatus status = read(buffer, count, handle);
    if (status == RI_OK) io().readBytes += (long)count;
    return status;
}

// Replaces the object I/O callbacks for a write (bytes through write) or a
// read (bytes through read): files open and close through the kernel's file
// functions, a seek only over plain files (seekable: the standard file
// functions), and no data-object filter.
void replaceCallBacks(CallBacksKept &kept, RtFunc write, RtFunc read, bool seekable) {
    const CallBackUpdatesHeld held;
    for (RtControlId id : {OBJ_WRITE, OBJ_READ, OBJ_FILTER, SMA_WRITE, SMA_READ, SMA_SEEK, SMA_OPEN, SMA_CLOSE})
        kept.keep(id);
    if (write) RiCallBackSet(IOM_WRITE, write);
    if (read) RiCallBackSet(IOM_READ, read);
    RiCallBackSet(IOM_OPEN, (RtFunc)fileOpen);
    RiCallBackSet(IOM_CLOSE, (RtFunc)fileClose);
    RiCallBackSet(IOM_SEEK, !seekable ? nullptr : read ? (RtFunc)countedSeek : (RtFunc)fileSeek);
    RiCallBackSet(OBJ_FILTER, nullptr);
}

// The file path a read works on, as the object I/O manager's file-name
// control holds it: a copy of the restored file's path (null when none) for
// the duration.
// (The override is held in place, not on the C++ heap: a read never
// throws for it. Members go in reverse order: the control is put back
// before the copy it held is freed.)
struct PathCopy {
    char *text = nullptr;
    explicit PathCopy(const char *path) {
        if (!path) return;
        const size_t n = strlen(path) + 1;
        text = (char *)RiAllocate((RtNat32)n);
        if (text) memcpy(text, path, n);
    }
    ~PathCopy() {
        if (text) RiDeallocate(text);
    }
    PathCopy(const PathCopy &) = delete;
    PathCopy &operator=(const PathCopy &) = delete;
    RtData value() const {
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = text;
        return v;
    }
};
struct FileNameOverride {
    PathCopy copy;
    ControlOverride control;
    explicit FileNameOverride(const char *path) : copy(path), control(RI_CONTROL_IOM_FILE_NAME, copy.value()) {}
    FileNameOverride(const FileNameOverride &) = delete;
    FileNameOverride &operator=(const FileNameOverride &) = delete;
};

std::string systemPath(const void *path) {
    const char *p = path ? (const char *)RiGStringConvert(path, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return p ? p : "";
}

} // namespace

extern "C" {

RtStatus RiEntityFileWrite(const void *bytes, RtNat32 count, void *file) {
    if (!file || (count && !bytes)) return 2;
    return fwrite(bytes, 1, count, (FILE *)file) == count ? 0u : 2u;
}

RtStatus RiEntityFileRead(void *buffer, RtNat32 count, void *file) {
    if (!file) return 2;
    if (!buffer) return fseek((FILE *)file, (long)count, SEEK_CUR) == 0 ? 0u : 2u;
    return fread(buffer, 1, count, (FILE *)file) == count ? 0u : 2u;
}

RtStatus RiEntityWriteBody(RtEntity *entity, void *file, RtFunc write, RtNat32 flags) {
    if (smEntityGone(entity) || !file) return REFUSED;
    RtStatus status = RiEntityIODeclare();
    if (status != RI_OK) return status;
    if (!write) write = (RtFunc)RiEntityFileWrite;
    RiEntityIOVersionSelect(0);
    if (io().dataVersion && !RiEntityTypeWritable(entity, 0)) {
        RiEntityIOVersionReset();
        return REFUSED;
    }
    status = RI_OK;
    {
        ControlOverride kind(RI_CONTROL_IOM_STREAM_KIND, RI_TYPE_ENUM,
                             io().dataVersion ? RI_IOM_KIND_OBJECT_STREAMS : RI_IOM_KIND_ARCHIVES);
        ControlOverride shaders(0x9B0001u, RI_TYPE_BITFIELD, 0);
        CallBacksKept kept;
        replaceCallBacks(kept, write, nullptr, write == (RtFunc)RiEntityFileWrite);
        RtData none{};
        none.type = RI_TYPE_GENERICPTR;
        ControlOverride fileName(RI_CONTROL_IOM_FILE_NAME, none);
        ControlOverride objectCodec(RI_CONTROL_OBJ_IMAGE_CODEC, RI_TYPE_ENUM, TREE_IMAGE_CODEC);
        ControlOverride archiveCodec(0x960001u, RI_TYPE_ENUM, TREE_IMAGE_CODEC);
        bool open = true;
        if (!(flags & WRITE_ALREADY_OPEN)) {
            status = RiObjectOpen(file, RI_OBJECT_OPEN_WRITE);
            open = !(status & RI_FAILED_BIT);
        }
        if (open) {
            const RtNat32 savedFlags = io().writeFlags;
            io().writeFlags = flags;
            RiShaderTableSetDataVersion(0);
            RtObjectRecord record{};
            record.type = ((flags & WRITE_HEADER) ? RI_ENTITY_OBJECT_HEADER : RI_ENTITY_OBJECT_ENTITY) |
                          ((flags & WRITE_OBJECT_FLAGS) ? 0x3000000u : RI_DOT_BY_REFERENCE);
            record.value.ptr = entity;
            record.byReference = 1;
            status |= RiObjectWrite(file, &record);
            io().writeFlags = savedFlags;
            if (!(flags & WRITE_LEAVE_OPEN)) status |= RiObjectClose(file);
        }
    }
    RiEntityIOVersionReset();
    return status;
}

RtEntity *RiEntityReadBody(void *file, RtFunc read, RtNat32 flags) {
    if (!file || !smState) return nullptr;
    if (RiEntityIODeclare() != RI_OK) return nullptr;
    if (!read) read = (RtFunc)RiEntityFileRead;
    const bool fileRead = read == (RtFunc)RiEntityFileRead;
    RtSmEntityIOState &s = io();
    // The caller's function, wrapped so that its bytes are counted.
    const RtFunc savedFunction = s.readFunction;
    const long savedBytes = s.readBytes;
    s.readFunction = read;
    s.readBytes = 0;
    RtEntity *entity = nullptr;
    {
        CallBacksKept kept;
        replaceCallBacks(kept, nullptr, (RtFunc)countedRead, fileRead);
        FileNameOverride fileName(s.restorePath);
        ControlOverride objectCodec(RI_CONTROL_OBJ_IMAGE_CODEC, RI_TYPE_ENUM, TREE_IMAGE_CODEC);
        ControlOverride archiveCodec(0x960001u, RI_TYPE_ENUM, TREE_IMAGE_CODEC);
        ControlOverride kind(RI_CONTROL_IOM_STREAM_KIND, RI_TYPE_ENUM, RI_IOM_KIND_AUTOMATIC);
        ControlOverride shaderMode(0x9B0004u, RI_TYPE_BOOLEAN, 1);
        ControlOverride shaders(0x9B0001u, RI_TYPE_BITFIELD, 0);
        RtNat32 &bits = smState->tree.stateBits;
        const RtNat32 savedBits = bits & (RI_TREE_STATE_NO_DESTROY_NOTICES | RI_TREE_STATE_NO_MODIFY_NOTICES);
        bits |= RI_TREE_STATE_NO_DESTROY_NOTICES | RI_TREE_STATE_NO_MODIFY_NOTICES;
        const RtNat32 savedRead = s.readFlags;
        RtEntity *savedHandle = s.readHandle;
        bool open = true;
        if (!(flags & WRITE_ALREADY_OPEN)) open = !(RiObjectOpen(file, RI_OBJECT_OPEN_READ) & RI_FAILED_BIT);
        if (open) {
            s.readFlags = (s.readFlags & READ_HEADERS_ONLY) | READ_TOP_PENDING |
                          ((flags & READ_OWNERS_OF_USER) ? 0u : READ_KEEP_OWNERS);
            // File progress runs around the read; it begins before the type of
            // the next object is asked, since an archive reads its elements then.
            const bool progress = fileRead && RiSesmanProgressFileBegin(s.restoreName, 0, file, -1) == RI_OK;
            RtNat32 type = 0;
            RiObjectGetNextObjectType(file, &type);
            const RtNat32 id = type & RI_DOT_ID_MASK;
            bool done = false;
            if (id == RI_ENTITY_OBJECT_ENTITY || id == RI_ENTITY_OBJECT_HEADER) {
                RiShaderTableSetDataVersion(1);
                s.readHandle = nullptr;
                RtObjectRecord record{};
                const RtStatus st = RiObjectReadSpecific(file, type, &record);
                if (!(st & RI_FAILED_BIT)) entity = (RtEntity *)record.value.ptr;
                done = !(st & RI_FAILED_BIT);
                s.readHandle = savedHandle;
                RiShaderTableSetDataVersion(0);
            }
            if (progress) RiSesmanProgressFileEnd();
            if (done && !(flags & WRITE_LEAVE_OPEN)) {
                // What follows the entity in the object is read too; an entity
                // (or any other object) found there belongs to nobody and goes.
                RtObjectRecord rest{};
                if (!(RiObjectRead(file, &rest) & RI_FAILED_BIT)) {
                    const RtNat32 restId = rest.type & RI_DOT_ID_MASK;
                    if ((restId == RI_ENTITY_OBJECT_ENTITY || restId == RI_ENTITY_OBJECT_HEADER) && rest.value.ptr)
                        RiEntityReleaseTree((RtEntity *)rest.value.ptr, 0x40000001u);
                    else
                        smObjectRecordRelease(&rest);
                }
            }
            // An archive stream left bound to the file reads through the
            // caller's function itself from now on: the counting wrapper
            // ends with this read.
            if (RcDataSource *source = RiSMAStreamFind(file)) RiSMAStreamSetCallBack(source, IOM_READ, read);
            if (!(flags & WRITE_LEAVE_OPEN)) RiObjectClose(file);
        }
        s.readFlags = savedRead;
        s.readHandle = savedHandle;
        bits = (bits & ~(RI_TREE_STATE_NO_DESTROY_NOTICES | RI_TREE_STATE_NO_MODIFY_NOTICES)) | savedBits;
    }
    s.readFunction = savedFunction;
    s.readBytes = savedBytes;
    if (entity && !smEntityGone(entity)) entity->body->flags &= ~RI_ENTITY_FLAG_MODIFIED;
    return entity;
}

RtStatus RiEntitySaveBody(RtEntity *entity, const void *fileName, void *file) {
    if (smEntityGone(entity)) return REFUSED;
    if (file) return RiEntityWriteBody(entity, file, nullptr, 0);
    if (!fileName) return REFUSED;
    void *found = nullptr;
    FILE *f = nullptr;
    RtNat32 result = 0;
    // The lock file stands beside the file while it is written; one that
    // another program holds refuses the save.
    RtStatus status = RiApplicationFileOpen(fileName, RI_APPFILE_WRITE | RI_APPFILE_LOCK, &found, &f, &result);
    if ((status & RI_FAILED_BIT) || !f) return status ? status : REFUSED;
    void *path = found ? RiGStringCurrent()->duplicate(found) : nullptr;
    status = RiEntityWriteBody(entity, f, (RtFunc)RiEntityFileWrite, 0);
    if (status & RI_FAILED_BIT) RiSysSafeFileAbandon(f); // the old file stays
    status |= RiApplicationFileClose(f, path);
    if (path) RiGStringCurrent()->free(path);
    return status;
}

// Writes a converted tree back over its file as a crash-safe save: the
// original is replaced only once the new file is whole on the disk.
static RtStatus rewriteInPlace(RtEntity *entity, const std::string &path) {
    if (path.empty()) return REFUSED;
    FILE *f = RiSysSafeFileOpen(path.c_str(), "wb");
    if (!f) return REFUSED;
    RtStatus status = RiEntityWriteBody(entity, f, (RtFunc)RiEntityFileWrite, 0);
    if (status & RI_FAILED_BIT) RiSysSafeFileAbandon(f);
    if (fclose(f) != 0) status |= REFUSED;
    return status;
}

RtEntity *RiEntityRestoreBody(const void *fileName, void *file, RtNat32 openFlags, RtNat32 readFlags) {
    if (!(openFlags & 0xF0000u)) openFlags |= 0x30000u;
    FILE *own = nullptr;
    std::string path;
    if (!file) {
        if (!fileName) return nullptr;
        void *found = nullptr;
        RtNat32 result = 0;
        RtStatus s = RiApplicationFileOpen(fileName, openFlags | 0x4u, &found, &own, &result);
        if ((s & RI_FAILED_BIT) || !own) return nullptr;
        try {
            path = systemPath(found);
        } catch (const std::bad_alloc &) {
            fclose(own); // no memory for the path: nothing is read
            return nullptr;
        }
        readFlags &= ~(WRITE_ALREADY_OPEN | WRITE_LEAVE_OPEN);
        file = own;
    }
    // The name and path of the file stay in the I/O state for the read: the
    // file progress shows the name, the archive's streams take the path.
    const void *savedName = io().restoreName;
    const char *savedPath = io().restorePath;
    io().restoreName = fileName;
    io().restorePath = path.empty() ? nullptr : path.c_str();
    RtEntity *entity = RiEntityReadBody(file, (RtFunc)RiEntityFileRead, readFlags);
    io().restoreName = savedName;
    io().restorePath = savedPath;
    if (own) fclose(own);
    if (entity && !smEntityGone(entity) &&
        (entity->body->flags & (RI_ENTITY_FLAG_MODIFIED | RI_ENTITY_FLAG_DESCENDANT_MODIFIED))) {
        const void *shown = fileName ? fileName : RiGStringCurrent()->literal("Unknown File");
        RiSesmanMessageSignatureSet(204, "ss");
        RiSesmanNotify(nullptr, 1, 204, nullptr, smEntityNameText(entity), shown);
        if (!own || (rewriteInPlace(entity, path) & RI_FAILED_BIT)) {
            RiSesmanMessageSignatureSet(207, "ss");
            RiSesmanNotify(nullptr, 3, 207, nullptr, smEntityNameText(entity), shown);
        }
    }
    return entity;
}

RtStatus RiEntityFileGetVariable(const void *fileName, void *file, RtNat32 variable, RtData *value) {
    if (!value) return REFUSED;
    FILE *own = nullptr;
    long position = 0;
    if (!file) {
        if (!fileName || RiGStringCurrent()->isEmpty(fileName)) return REFUSED;
        void *found = nullptr;
        RtNat32 result = 0;
        RtStatus s = RiApplicationFileOpen(fileName, 0x30004u, &found, &own, &result);
        if ((s & RI_FAILED_BIT) || !own) return REFUSED;
        file = own;
    } else {
        position = ftell((FILE *)file);
    }
    const RtNat32 savedRead = io().readFlags;
    io().readFlags |= READ_HEADERS_ONLY;
    RtEntity *entity = RiEntityReadBody(file, (RtFunc)RiEntityFileRead, 0);
    io().readFlags = savedRead;
    if (own) fclose(own);
    else fseek((FILE *)file, position, SEEK_SET);
    if (!entity) return REFUSED;
    RtStatus status = RiEntityGetVariableBody(entity, variable, value);
    RiEntityReleaseTree(entity, 0x40000001u);
    return status;
}

void smObjectRecordRelease(RtObjectRecord *record) {
    if (!record) return;
    const RtNat32 type = record->type & RI_DOT_ID_MASK;
    const bool text = type == RI_DOT_STRING || type == RI_DOT_WSTRING;
    if ((record->byReference || text) && record->value.ptr) {
        auto destroy = (RtObjectDestroyFunc)RiObjectGetFunc(type, RI_OBJECT_FUNC_DESTROY);
        if (destroy)
            destroy(record->value.ptr);
        else if (text)
            RiDeallocate(record->value.ptr);
    }
    *record = RtObjectRecord{};
}

} // extern "C"
