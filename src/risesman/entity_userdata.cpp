// The user data of entity bodies: the item array of a body (named, flagged
// values held in items of the user-data store), and the entity-level set and
// get with their access checks, reference resolution and inheritance from
// ancestors.

#include <string.h>

#include "quarn/riimage.h"
#include "smint.h"
#include "smvars.h"

namespace {

// A status of its own, apart from the errors, because the inheritance walks go on to the parent
// when they see it.
constexpr RtStatus NOT_FOUND = 2;

// Gives the bytes per element of an array type and 0 for everything else. copyValue takes 0 to
// mean that the plain structure copy is enough, so an array type left out here would share its
// data with the source. Five 16-bit elements give 2 * 5 = 10 bytes.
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
        // On failure the target still holds the source's image pointer, so the caller must drop
        // the target without releasing it, as RiUserDataSet does.
        if (RiImageDup((RtImage *)from->u.ptr, &copy) != RI_OK || !copy) return false;
        to->u.ptr = copy;
        return true;
    }
    const size_t size = elementSize(from->type);
    if (!size) return true;
    to->u.arr.data = nullptr;
    // A count without data, or data without a count, is stored as an empty array: count 3 with
    // null data becomes count 0.
    if (!from->u.arr.count || !from->u.arr.data) {
        to->u.arr.count = 0;
        return true;
    }
    void *data = RiAllocate((RtNat32)(size * from->u.arr.count));
    if (!data) return false;
    if (from->type == RI_TYPE_GENERICPTR_ARRAY) {
        // An array of texts: every text is copied.
        memset(data, 0, size * from->u.arr.count);
        // The zeroed block is attached before the loop so that a failure half way can release it
        // through the value. If the third of five texts fails, the block holds two copies and
        // three nulls.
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

// Linear search that skips empty slots and nameless items. It returns the index, or -1 for no
// match or no array.
RtInt32 find(const RtUserDataArray *a, const void *name) {
    if (!a) return -1;
    const RtGStringFunctions *s = RiGStringCurrent();
    for (RtNat32 i = 0; i < a->count; ++i)
        if (a->items[i] && a->items[i]->name && s->equal(a->items[i]->name, name)) return (RtInt32)i;
    return -1;
}

// Adds the names of an array to a list of names (an RtGenericPtr array of
// texts) that are not in it yet.
RtStatus mergeNames(const RtUserDataArray *a, RtData *list) {
    const RtGStringFunctions *s = RiGStringCurrent();
    // Known names are looked for in the growing list, so duplicates within one array are dropped
    // as well: a list A, B merged with items B, C becomes A, B, C. A null array adds nothing and
    // succeeds.
    for (RtNat32 i = 0; a && i < a->count; ++i) {
        const void *name = a->items[i] ? a->items[i]->name : nullptr;
        if (!name) continue;
        bool known = false;
        for (RtNat32 k = 0; k < list->u.arr.count && !known; ++k)
            known = s->equal(((void **)list->u.arr.data)[k], name);
        if (known) continue;
        void *copy = s->duplicate(name);
        auto *grown = (void **)RiSesmanReallocate(list->u.arr.data, sizeof(void *) * (list->u.arr.count + 1));
        if (!copy || !grown) {
            if (copy) s->free(copy);
            return RI_ERR_NO_MEMORY;
        }
        grown[list->u.arr.count++] = copy;
        list->u.arr.data = grown;
    }
    return RI_OK;
}

// Message 100 for a refused right, and the refusal.
RtStatus refuse(RtEntity *e, RtInt32 kind) {
    // The signature must be set first and must match the arguments in order: d for the kind, s for
    // the name text, p for the entity.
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
    // The target of a reference is tested again because it may be gone even though the reference
    // is not. The access check below then applies to the target, whose body is the one used.
    if (!(flags & RI_USERDATA_NO_FOLLOW)) {
        e = RiEntityResolveFull(e);
        if (smEntityGone(e)) return nullptr;
    }
    if (!(RiEntityAccessCheck(e, right, RI_ACCESS_OWNER_SHORT_CUT) & right)) {
        *status = refuse(e, (RtInt32)right);
        return nullptr;
    }
    *status = RI_OK;
    // This may be another entity than the one passed in, so callers must go on with the returned
    // one.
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

// The name and value together choose the action: neither clears everything, a name alone removes
// that item, and both replace or add one. The array is made with the first item and freed with the
// last, so a null array means no user data.
RtStatus RiUserDataSet(void **array, const void *name, RtNat32 flags, const RtData *value) {
    if (!array) return RI_ERR_BAD_ARG;
    auto *a = (RtUserDataArray *)*array;
    if (!name) {
        if (value) return RI_ERR_BAD_ARG;
        *array = nullptr;
        return RiUserDataRelease(a);
    }
    if (RiGStringCurrent()->isEmpty(name)) return RI_ERR_BAD_ARG;
    const RtInt32 at = find(a, name);
    if (!value) {
        if (at < 0) return RI_ERR_BAD_ARG;
        RiUserDataItemDestroy(a->items[at]);
        // Closes the gap and keeps the order: removing index 1 of 5 moves 5 - 1 - 1 = 3 pointers,
        // and removing the last moves none.
        memmove(&a->items[at], &a->items[at + 1], sizeof(RtUserDataItem *) * (a->count - (RtNat32)at - 1));
        if (--a->count == 0) {
            *array = nullptr;
            return RiUserDataRelease(a);
        }
        return RI_OK;
    }
    RtData copy{};
    // The copy is made before anything changes, so a failure leaves the old value in place, and a
    // value that points into the item being replaced is still readable. Every copy failure is
    // reported as lack of memory.
    if (!copyValue(value, &copy)) return RI_ERR_NO_MEMORY;
    if (at >= 0) {
        RtUserDataItem *item = a->items[at];
        RiUserDataValueRelease(&item->value);
        item->value = copy;
        item->flags = flags;
        return RI_OK;
    }
    RtUserDataItem *item = RiUserDataItemCreate();
    void *itemName = item ? RiGStringCurrent()->duplicate(name) : nullptr;
    bool madeArray = false;
    if (itemName && !a) {
        a = (RtUserDataArray *)RiAllocate(sizeof(RtUserDataArray));
        if (a) {
            memset(a, 0, sizeof *a);
            madeArray = true;
        }
    }
    // The item, its name and the array are obtained first and the slot list is grown last. Nothing
    // after this can fail, so the old list pointer is not left in use once the list has moved.
    auto *items = a && itemName
                      ? (RtUserDataItem **)RiSesmanReallocate(a->items, sizeof(RtUserDataItem *) * (a->count + 1))
                      : nullptr;
    if (!items) {
        if (itemName) RiGStringCurrent()->free(itemName);
        if (item) RiUserDataItemDestroy(item);
        // Only an array made in this call is freed; one that was there before still belongs to the
        // caller.
        if (madeArray) RiDeallocate(a);
        RiUserDataValueRelease(&copy);
        return RI_ERR_NO_MEMORY;
    }
    item->name = itemName;
    item->value = copy;
    item->flags = flags;
    items[a->count++] = item;
    a->items = items;
    *array = a;
    return RI_OK;
}

// A copy of a body's user data: names, flags and values (texts, arrays and
// images copied; the archive elements stay the original's). A failure hands
// out the part copied so far.
RtStatus RiUserDataCopy(void *source, void **destination) {
    if (!destination) return RI_ERR_BAD_ARG;
    *destination = nullptr;
    auto *a = (const RtUserDataArray *)source;
    for (RtNat32 i = 0; a && i < a->count; ++i) {
        const RtUserDataItem *item = a->items[i];
        if (!item || !item->name) continue;
        // The stored flags go over as they are, without the 0x4 flip of the entity-level set,
        // which would invert that bit in the copy.
        const RtStatus status = RiUserDataSet(destination, item->name, item->flags, &item->value);
        if (status != RI_OK) return status;
    }
    return RI_OK;
}

RtStatus RiUserDataGet(const void *array, const void *nameOrMode, RtNat32 flags, RtData *value) {
    if (!nameOrMode || !value) return RI_ERR_BAD_ARG;
    auto *a = (const RtUserDataArray *)array;
    // The modes are special pointer values, not texts, so they are compared by address before
    // find() could treat them as a name.
    if (nameOrMode == RI_USERDATA_MODE_COUNT) {
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_NAT32;
        value->u.n32 = a ? a->count : 0;
        return RI_OK;
    }
    if (nameOrMode == RI_USERDATA_MODE_NAMES) {
        // A list is continued only when inheriting into a value that is already a name list;
        // otherwise it starts empty, and the old contents of value are overwritten without being
        // released.
        if (!(flags & RI_USERDATA_INHERIT) || value->type != RI_TYPE_GENERICPTR_ARRAY) {
            memset(value, 0, sizeof *value);
            value->type = RI_TYPE_GENERICPTR_ARRAY;
        }
        return mergeNames(a, value);
    }
    const RtInt32 at = find(a, nameOrMode);
    // On a match the value is handed out as a plain structure copy: its texts, arrays and images
    // still belong to the item and last until it is replaced or removed. The names of the list
    // mode, by contrast, are copies.
    if (at < 0) return NOT_FOUND;
    *value = a->items[at]->value;
    return RI_OK;
}

RtStatus RiEntityUserDataGetInherited(RtEntity *e, const void *nameOrMode, RtNat32 flags, RtData *value) {
    if (smEntityGone(e)) return RI_ERR_BAD_ARG;
    // The inherit flag is cleared for the entity's own body so that a name list starts fresh; the
    // walk over the parents sets it again to append.
    RtStatus status = RiUserDataGet(e->body->userData, nameOrMode, (flags ^ 0x4u) & ~RI_USERDATA_INHERIT, value);
    if (!(flags & RI_USERDATA_INHERIT)) return status;
    if (nameOrMode == RI_USERDATA_MODE_NAMES) {
        for (RtEntity *a = e->parent; !smEntityGone(a) && status <= NOT_FOUND; a = a->parent)
            status = RiUserDataGet(a->body->userData, nameOrMode, (flags ^ 0x4u) | RI_USERDATA_INHERIT, value);
        return status;
    }
    // A count covers the entity's own items only, even when inheritance is asked for.
    if (nameOrMode == RI_USERDATA_MODE_COUNT) return status;
    // The nearest ancestor that has the name wins, and any status other than not found ends the
    // walk.
    for (RtEntity *a = e->parent; !smEntityGone(a) && status == NOT_FOUND; a = a->parent)
        status = RiUserDataGet(a->body->userData, nameOrMode, (flags ^ 0x4u) & ~RI_USERDATA_INHERIT, value);
    return status;
}

RtStatus RiEntitySetUserDataBody(RtEntity *e, const void *name, RtNat32 flags, RtData *value) {
    RtStatus status;
    e = usable(e, flags, RI_ACCESS_WRITE, "RiEntitySetUserData()", &status);
    if (!e) return status;
    // Bit 0x4 is stored inverted, so flags of 0 are kept as 0x4. The address of the body's pointer
    // is passed because the set may create or free the array.
    return RiUserDataSet(&e->body->userData, name, (flags & ~RI_USERDATA_NO_FOLLOW) ^ 0x4u, value);
}

RtStatus RiEntityGetUserDataBody(RtEntity *e, const void *nameOrMode, RtNat32 flags, RtData *value) {
    RtStatus status;
    e = usable(e, flags, RI_ACCESS_READ, "RiEntityGetUserData()", &status);
    if (!e) return status;
    return RiEntityUserDataGetInherited(e, nameOrMode, flags & ~RI_USERDATA_NO_FOLLOW, value);
}

} // extern "C"
