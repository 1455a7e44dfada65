// The user data of entity bodies: the item array of a body (named, flagged
// values held in items of the user-data store), and the entity-level set and
// get with their access checks, reference resolution and inheritance from
// ancestors.

#include <stdint.h>
#include <string.h>

#include "quarn/riimage.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smvars.h"

namespace {

constexpr RtStatus NOT_FOUND = 2;

size_t elementSize(RtType type) {
    switch (type) {
    case RI_TYPE_INT32_ARRAY: case RI_TYPE_NAT32_ARRAY: case RI_TYPE_ENUM_ARRAY: case RI_TYPE_BITFIELD_ARRAY:
        return 4;
    case RI_TYPE_FLOAT_ARRAY: return sizeof(RtFloat);
    case RI_TYPE_DOUBLE_ARRAY: return sizeof(RtDouble);
    case RI_TYPE_INT16_ARRAY: case RI_TYPE_NAT16_ARRAY: return 2;
    case RI_TYPE_NAT8_ARRAY: return 1;
    case RI_TYPE_GENERICPTR_ARRAY: return sizeof(void *);
    default: return 0;
    }
}

// A copy of a value as an item owns it: texts and array data copied, an
// image duplicated. False when memory fails or the image cannot be copied.
bool copyValue(const RtData *from, RtData *to) {
    *to = *from;
    const RtGStringFunctions *s = RiGStringCurrent();
    if (from->type == RI_TYPE_STRING) {
        if (!from->u.str) return true;
        to->u.str = (char *)s->duplicate(from->u.str);
        return to->u.str != nullptr;
    }
    if (from->type == RI_TYPE_GENERICPTR) {
        if (!from->u.ptr) return true;
        RtImage *copy = nullptr;
        if (RiImageDup((RtImage *)from->u.ptr, &copy) != RI_OK || !copy) return false;
        to->u.ptr = copy;
        return true;
    }
    const size_t size = elementSize(from->type);
    if (!size) return true;
    to->u.arr.data = nullptr;
    if (!from->u.arr.count || !from->u.arr.data) {
        to->u.arr.count = 0;
        return true;
    }
    void *data = RiAllocate((RtNat32)(size * from->u.arr.count));
    if (!data) return false;
    if (from->type == RI_TYPE_GENERICPTR_ARRAY) {
        // An array of texts: every text is copied.
        memset(data, 0, size * from->u.arr.count);
        to->u.arr.data = data;
        for (RtNat32 i = 0; i < from->u.arr.count; ++i) {
            const void *text = ((void *const *)from->u.arr.data)[i];
            if (!text) continue;
            void *copy = s->duplicate(text);
            if (!copy) {
                RiUserDataValueRelease(to);
                return false;
            }
            ((void **)data)[i] = copy;
        }
        return true;
    }
    memcpy(data, from->u.arr.data, size * from->u.arr.count);
    to->u.arr.data = data;
    return true;
}

// Selectors given in place of an item name.
constexpr uintptr_t SELECTOR_COUNT = 0, SELECTOR_NAMES = 2; // 1: the items in front of the first empty slot
// Item flags compared when names are gathered from several arrays.
constexpr RtNat32 GATHER_FLAGS = 0x5u;

bool isSelector(const void *nameOrMode) { return (uintptr_t)nameOrMode <= SELECTOR_NAMES; }

// The first item with the name, searching every filled slot; -1 when none.
RtInt32 find(const RtUserDataArray *a, const void *name) {
    if (!a) return -1;
    const RtGStringFunctions *s = RiGStringCurrent();
    for (RtNat32 i = 0; i < a->count; ++i)
        if (a->items[i] && a->items[i]->name && s->equal(a->items[i]->name, name)) return (RtInt32)i;
    return -1;
}

// The items in front of the first empty slot.
RtNat32 filled(const RtUserDataArray *a) {
    RtNat32 n = 0;
    while (a && n < a->count && a->items[n]) ++n;
    return n;
}

// Grows an array (made when none) to n slots, the new ones empty; the array
// stays as it was when memory fails.
RtStatus grow(void **array, RtNat32 n) {
    auto *a = (RtUserDataArray *)*array;
    bool made = false;
    if (!a) {
        a = (RtUserDataArray *)RiAllocate(sizeof(RtUserDataArray));
        if (!a) return RI_ERR_NO_MEMORY;
        memset(a, 0, sizeof *a);
        made = true;
    }
    auto *items = (RtUserDataItem **)RiSesmanReallocate(a->items, sizeof(RtUserDataItem *) * n);
    if (!items) {
        if (made) RiDeallocate(a);
        return RI_ERR_NO_MEMORY;
    }
    for (RtNat32 i = a->count; i < n; ++i) items[i] = nullptr;
    a->items = items;
    a->count = n;
    *array = a;
    return RI_OK;
}

// A new item with a copy of the name, the flags and a copy of the value;
// null when memory fails.
RtUserDataItem *newItem(const void *name, RtNat32 flags, const RtData *value) {
    RtUserDataItem *item = RiUserDataItemCreate();
    if (!item) return nullptr;
    item->name = RiGStringCurrent()->duplicate(name);
    if (!item->name || !copyValue(value, &item->value)) {
        memset(&item->value, 0, sizeof item->value);
        RiUserDataItemDestroy(item);
        return nullptr;
    }
    item->flags = flags;
    return item;
}

// ---- The list of names ---------------------------------------------------------------------

} // namespace

struct RtSmUserDataNameBlock {
    RtSmUserDataNameBlock *next;
    // RI_USERDATA_BLOCK_ITEMS cells follow.
};

namespace {

RtNat32 cellBytes() {
    const RtGStringFunctions *s = RiGStringCurrent();
    RtInt32 perChar = s->bytesPerChar();
    if (perChar <= 0) perChar = s->maxLength();
    if (perChar <= 0) perChar = 1;
    return (RtNat32)perChar * (RI_USERDATA_NAME_CHARS + 1);
}

void namesFree(RtSmUserDataNames *n) {
    while (RtSmUserDataNameBlock *b = n->blocks) {
        n->blocks = b->next;
        RiDeallocate(b);
    }
    RiDeallocate(n->cells);
    memset(n, 0, sizeof *n);
}

void namesEmpty(RtSmUserDataNames *n) {
    // Cells made for another encoding are too small or too large now.
    if (n->blocks && n->cellBytes != cellBytes()) namesFree(n);
    n->count = 0;
}

bool namesHas(const RtSmUserDataNames *n, const void *cut) {
    const RtGStringFunctions *s = RiGStringCurrent();
    for (RtNat32 i = 0; i < n->count; ++i)
        if (s->equal(n->cells[i], cut)) return true;
    return false;
}

// Adds a name (cut to RI_USERDATA_NAME_CHARS characters) unless the list
// holds it already, when `unique`.
RtStatus namesAdd(RtSmUserDataNames *n, const void *name, bool unique) {
    if (n->blocks && n->cellBytes != cellBytes()) namesFree(n);
    const RtGStringFunctions *s = RiGStringCurrent();
    if (n->count == n->capacity) {
        const RtNat32 bytes = cellBytes();
        auto *cells = (void **)RiSesmanReallocate(n->cells, sizeof(void *) * (n->capacity + RI_USERDATA_BLOCK_ITEMS));
        if (!cells) return RI_ERR_NO_MEMORY;
        n->cells = cells;
        auto *b = (RtSmUserDataNameBlock *)RiAllocate(
            (RtNat32)(sizeof(RtSmUserDataNameBlock) + (size_t)bytes * RI_USERDATA_BLOCK_ITEMS));
        if (!b) return RI_ERR_NO_MEMORY;
        b->next = n->blocks;
        n->blocks = b;
        n->cellBytes = bytes;
        char *first = (char *)(b + 1);
        for (RtNat32 i = 0; i < RI_USERDATA_BLOCK_ITEMS; ++i) cells[n->capacity + i] = first + (size_t)bytes * i;
        n->capacity += RI_USERDATA_BLOCK_ITEMS;
    }
    void *cell = n->cells[n->count];
    memset(cell, 0, n->cellBytes);
    s->copyN(cell, name, RI_USERDATA_NAME_CHARS);
    if (unique && namesHas(n, cell)) return RI_OK;
    ++n->count;
    return RI_OK;
}

// Message 100 for a refused right, and the refusal.
RtStatus refuse(RtEntity *e, RtInt32 kind) {
    RiSesmanMessageSignatureSet(100, "dsp");
    RiSesmanNotify(nullptr, 0, 100, nullptr, kind, smEntityNameText(e), (void *)e);
    return RI_ERR_ACCESS;
}

// The common checks of set and get: the entity whose body is used, or null
// with the status.
RtEntity *usable(RtEntity *e, RtNat32 flags, RtNat32 right, const char *function, RtStatus *status) {
    *status = RI_ERR_BAD_ARG;
    if (smEntityGone(e)) return nullptr;
    if (RiEntityIsPartlyDestroyed(e)) {
        RiSesmanMessageSignatureSet(111, "sps");
        RiSesmanNotify(nullptr, 0, 111, nullptr, smEntityNameText(e), (void *)e, RiGStringFromSystem(function));
        return nullptr;
    }
    if (!(flags & RI_USERDATA_NO_FOLLOW)) {
        e = RiEntityResolveFull(e);
        if (smEntityGone(e)) return nullptr;
    }
    if (!(RiEntityAccessCheck(e, right, RI_ACCESS_OWNER_SHORT_CUT) & right)) {
        *status = refuse(e, (RtInt32)right);
        return nullptr;
    }
    *status = RI_OK;
    return e;
}

} // namespace

extern "C" {

RtStatus RiUserDataRelease(void *array) {
    auto *a = (RtUserDataArray *)array;
    if (!a) return RI_OK;
    for (RtNat32 i = 0; i < a->count; ++i)
        if (a->items[i]) RiUserDataItemDestroy(a->items[i]);
    RiDeallocate(a->items);
    RiDeallocate(a);
    return RI_OK;
}

RtStatus RiUserDataSet(void **array, const void *name, RtNat32 flags, const RtData *value) {
    if (!array) return RI_ERR_BAD_ARG;
    auto *a = (RtUserDataArray *)*array;
    if (isSelector(name)) {
        // Selectors 0 and 1 size the array by count; 2 sets nothing.
        if ((uintptr_t)name == SELECTOR_NAMES) return RI_ERR_BAD_ARG;
        const bool count = value && value->type == RI_TYPE_NAT32;
        if (a && (!value || (count && value->u.n32 == 0))) {
            *array = nullptr;
            return RiUserDataRelease(a);
        }
        if (!count || value->u.n32 <= (a ? a->count : 0)) return RI_ERR_BAD_ARG;
        return grow(array, value->u.n32);
    }
    if (RiGStringCurrent()->isEmpty(name)) return RI_ERR_BAD_ARG;
    // The search stops at the item with the name or at the first empty slot.
    RtNat32 at = 0;
    const RtGStringFunctions *s = RiGStringCurrent();
    while (a && at < a->count && a->items[at] && !(a->items[at]->name && s->equal(a->items[at]->name, name))) ++at;
    RtUserDataItem *item = a && at < a->count ? a->items[at] : nullptr;
    if (!value) {
        if (!item) return RI_ERR_BAD_ARG;
        if (a->count == 1) {
            *array = nullptr;
            return RiUserDataRelease(a);
        }
        RiUserDataItemDestroy(item);
        memmove(&a->items[at], &a->items[at + 1], sizeof(RtUserDataItem *) * (a->count - at - 1));
        --a->count;
        return RI_OK;
    }
    if (item) {
        // A new value for the item; its name and flags stay.
        RtData copy{};
        if (!copyValue(value, &copy)) return RI_ERR_NO_MEMORY;
        RiUserDataValueRelease(&item->value);
        RtArchiveElement *none = nullptr;
        RiSesmanElementSlotAccess(&item->element, &none, 1);
        item->value = copy;
        return RI_OK;
    }
    RtUserDataItem *made = newItem(name, flags, value);
    if (!made) return RI_ERR_NO_MEMORY;
    if (!a || at == a->count) {
        const RtStatus status = grow(array, (a ? a->count : 0) + 1);
        if (status != RI_OK) {
            RiUserDataItemDestroy(made);
            return status;
        }
        a = (RtUserDataArray *)*array;
    }
    a->items[at] = made;
    return RI_OK;
}

// A copy of a body's user data: as many slots, each filled item's name,
// flags and value (texts, arrays and images copied; no archive element). A
// failure hands out the part copied so far.
RtStatus RiUserDataCopy(void *source, void **destination) {
    if (!destination) return RI_ERR_BAD_ARG;
    *destination = nullptr;
    auto *a = (const RtUserDataArray *)source;
    if (!a || !a->count) return RI_OK;
    RtStatus status = grow(destination, a->count);
    if (status != RI_OK) return status;
    auto *copy = (RtUserDataArray *)*destination;
    for (RtNat32 i = 0; i < a->count; ++i) {
        const RtUserDataItem *item = a->items[i];
        if (!item || !item->name) continue;
        copy->items[i] = newItem(item->name, item->flags, &item->value);
        if (!copy->items[i]) return RI_ERR_NO_MEMORY;
    }
    return RI_OK;
}

RtStatus RiUserDataGet(const void *array, const void *nameOrMode, RtNat32 flags, RtData *value) {
    if (!value) return RI_ERR_BAD_ARG;
    auto *a = (const RtUserDataArray *)array;
    if (!isSelector(nameOrMode)) {
        // A name: its value, lent; with option 0x1 only an item that its
        // descendants may see.
        const RtInt32 at = find(a, nameOrMode);
        if (at < 0) return NOT_FOUND;
        const RtUserDataItem *item = a->items[at];
        if ((flags & RI_USERDATA_INHERIT) && !(item->flags & RI_USERDATA_INHERIT)) return NOT_FOUND;
        *value = item->value;
        return RI_OK;
    }
    if ((uintptr_t)nameOrMode != SELECTOR_NAMES) {
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_NAT32;
        value->u.n32 = (uintptr_t)nameOrMode == SELECTOR_COUNT ? (a ? a->count : 0) : filled(a);
        return RI_OK;
    }
    // The names: the module's list, emptied first unless option 0x1 gathers
    // the names of several arrays into it.
    if (!smState) return RI_ERR_BAD_ARG;
    RtSmUserDataNames *names = &smState->userData.names;
    RtStatus status = RI_OK;
    if (!(flags & RI_USERDATA_INHERIT)) {
        namesEmpty(names);
        for (RtNat32 i = 0; i < filled(a) && status == RI_OK; ++i) status = namesAdd(names, a->items[i]->name, false);
    } else {
        for (RtNat32 i = 0; a && i < a->count && status == RI_OK; ++i) {
            const RtUserDataItem *item = a->items[i];
            if (item && item->name && ((item->flags ^ flags) & GATHER_FLAGS) == 0)
                status = namesAdd(names, item->name, true);
        }
    }
    memset(value, 0, sizeof *value);
    value->type = RI_TYPE_GENERICPTR_ARRAY;
    value->u.arr.count = names->count;
    value->u.arr.data = names->count ? names->cells : nullptr;
    return status;
}

void RiUserDataNamesRelease(RtSmUserDataNames *names) {
    if (names) namesFree(names);
}

// The entity's own items are all its own to see; an ancestor's items are
// seen with inheritance when they carry item flag 0x1.
RtStatus RiEntityUserDataGetInherited(RtEntity *e, const void *nameOrMode, RtNat32 flags, RtData *value) {
    if (smEntityGone(e)) return RI_ERR_BAD_ARG;
    const RtNat32 own = (flags ^ 0x4u) & ~RI_USERDATA_INHERIT;
    const RtNat32 inherited = (flags ^ 0x4u) | RI_USERDATA_INHERIT;
    RtStatus status = RiUserDataGet(e->body->userData, nameOrMode, own, value);
    if (!(flags & RI_USERDATA_INHERIT)) return status;
    if (nameOrMode == RI_USERDATA_MODE_NAMES) {
        for (RtEntity *a = e->parent; !smEntityGone(a) && status <= NOT_FOUND; a = a->parent)
            status = RiUserDataGet(a->body->userData, nameOrMode, inherited, value);
        return status;
    }
    if (isSelector(nameOrMode)) return status;
    for (RtEntity *a = e->parent; !smEntityGone(a) && status == NOT_FOUND; a = a->parent)
        status = RiUserDataGet(a->body->userData, nameOrMode, inherited, value);
    return status;
}

RtStatus RiEntitySetUserDataBody(RtEntity *e, const void *name, RtNat32 flags, RtData *value) {
    RtStatus status;
    e = usable(e, flags, RI_ACCESS_WRITE, "RiEntitySetUserData()", &status);
    if (!e) return status;
    return RiUserDataSet(&e->body->userData, name, (flags & ~RI_USERDATA_NO_FOLLOW) ^ 0x4u, value);
}

RtStatus RiEntityGetUserDataBody(RtEntity *e, const void *nameOrMode, RtNat32 flags, RtData *value) {
    RtStatus status;
    e = usable(e, flags, RI_ACCESS_READ, "RiEntityGetUserData()", &status);
    if (!e) return status;
    return RiEntityUserDataGetInherited(e, nameOrMode, flags & ~RI_USERDATA_NO_FOLLOW, value);
}

} // extern "C"
