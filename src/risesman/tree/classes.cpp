// Entity classes and their registry: the table of built-in classes by type
// id, the growing array of user classes (type ids from 512), attributes,
// callbacks, icons and the lookups by type id and by name.

#include <string.h>

#include "quarn/riimage.h"
#include "risesman/core/smint.h"

namespace {

// The highest type id of a user class: masks hold type ids up to 1023.
constexpr RtNat32 USER_TYPE_FIRST = 512;
// With 512 as the first id, this leaves room for 512 user classes, at indexes 0 to 511 of the user
// array.
constexpr RtNat32 USER_TYPE_LAST = 1023;

// The tree counts as present only once its handles pointer is set, so the entry points that need
// the tree check this result for null first.
RtSmEntityTreeState *tree() { return smState && smState->tree.handles ? &smState->tree : nullptr; }

// The links lie directly behind the class in the same free-list entry, so entries of the classes
// list must have room for both structures.
RtSmRecordLinks *linksOf(RtEntityClass *c) { return (RtSmRecordLinks *)((char *)c + sizeof(RtEntityClass)); }

// The type work array holds capacity x 4 + 100 bytes.
RtInt32 workEntries(const RtSmEntityTreeState *t) { return (t->userCapacity * 4 + 100) / 4; }

// Grows the user array, and the type work array if there is one. Both new blocks are obtained
// before an old one is freed, so a failed allocation leaves the registry as it was.
bool growUser(RtSmEntityTreeState *t) {
    // Gives the next multiple of 16 above the count: 16 classes placed lead to a capacity of 32.
    const RtInt32 capacity = (t->userCount / 16 + 1) * 16;
    auto *array = (RtEntityClass **)RiAllocate((RtNat32)(capacity * sizeof(RtEntityClass *)));
    if (!array) return false;
    // A null entry marks a free index, so the part beyond the copied entries has to be zero.
    memset(array, 0, capacity * sizeof(RtEntityClass *));
    if (t->user) memcpy(array, t->user, t->userCapacity * sizeof(RtEntityClass *));
    if (t->typeWork) {
        auto *work = (RtNat32 *)RiAllocate((RtNat32)(capacity * 4 + 100));
        if (!work) {
            RiDeallocate(array);
            return false;
        }
        // The old contents are not carried over because RiEntityClassGetTypes refills the array on
        // each call. A list it returned earlier is invalid from here on.
        RiDeallocate(t->typeWork);
        t->typeWork = work;
    }
    RiDeallocate(t->user);
    t->user = array;
    t->userCapacity = capacity;
    return true;
}

// Visits the user classes in index order, stopping after as many non-empty
// entries as the number placed.
template <typename F> RtEntityClass *findUser(const RtSmEntityTreeState *t, F match) {
    // Destroying a class empties its entry but does not lower userCount, so the count is an upper
    // bound on the filled entries and stopping at it skips no class.
    RtInt32 seen = 0;
    for (RtInt32 i = 0; i < t->userCapacity && seen < t->userCount; i++) {
        RtEntityClass *c = t->user[i];
        if (!c) continue;
        seen++;
        if (match(c)) return c;
    }
    return nullptr;
}

// Creation does not reject duplicate names. A built-in class wins over a user class, and among
// user classes the lowest index wins.
RtEntityClass *findByName(const RtSmEntityTreeState *t, const void *name) {
    const RtGStringFunctions *s = RiGStringCurrent();
    for (RtEntityClass *c : t->builtIn)
        if (c && c->name && s->equal(c->name, name)) return c;
    return findUser(t, [&](RtEntityClass *c) { return c->name && s->equal(c->name, name); });
}

} // namespace

extern "C" {

// Types 1 to 24 select a built-in slot. Any other value, such as 0 or 600, is not kept: the class
// gets a user type id from the index it is placed at.
RtEntityClass *RiEntityClassCreateBody(const void *name, RtNat32 type) {
    RtSmEntityTreeState *t = tree();
    if (!t || !name) return nullptr;
    auto *c = (RtEntityClass *)RiFreeListAllocate(t->classes);
    if (!c) return nullptr;
    // Clearing the links as well matters: a null previous link is how destruction recognises the
    // head of the live list.
    memset(c, 0, sizeof *c + sizeof(RtSmRecordLinks));
    c->name = RiGStringCurrent()->duplicate(name);
    if (!c->name) {
        RiFreeListDeallocate(t->classes, c);
        return nullptr;
    }
    c->childMask = RI_ENTITY_MASK_NONE;
    c->version = c->lastUpdate = c->lastChange = 3;
    c->ioType = -1;
    if (type >= 1 && type <= 24) {
        c->type = type;
        t->builtIn[type] = c;
    } else {
        // Stays -1 when no index is found or growing fails, which the check below turns into a
        // full undo.
        RtInt32 index = -1;
        // Since userCount is at least the number of filled entries, a count below the capacity
        // guarantees a free index.
        if (t->userCount < t->userCapacity) {
            for (RtInt32 i = 0; i < t->userCapacity; i++)
                if (!t->user[i]) {
                    index = i;
                    break;
                }
        } else if (USER_TYPE_FIRST + (RtNat32)t->userCount <= USER_TYPE_LAST) {
            // The array is full by count here, so userCount equals the old capacity and is the
            // first new index: with 16 of 16 placed, index 16 gives type id 528.
            if (growUser(t)) index = t->userCount;
        } else {
            // No type id above 1023 is made: a freed one is reused instead.
            for (RtInt32 i = 0; i < t->userCapacity; i++)
                if (!t->user[i]) {
                    index = i;
                    break;
                }
        }
        if (index < 0 || USER_TYPE_FIRST + (RtNat32)index > USER_TYPE_LAST) {
            RiGStringCurrent()->free(c->name);
            RiFreeListDeallocate(t->classes, c);
            return nullptr;
        }
        t->user[index] = c;
        c->type = USER_TYPE_FIRST + (RtNat32)index;
        t->userCount++;
    }
    {
        RtSmRecordLinks *l = linksOf(c);
        // New classes go to the front of the live list, which holds built-in and user classes
        // alike.
        l->next = t->liveClasses;
        if (t->liveClasses) t->liveClasses->previous = l;
        t->liveClasses = l;
    }
    return c;
}

// Takes the class out of its table and the live list and frees what it owns: name, icon and
// instance pool. The pointer is invalid afterwards.
RtStatus RiEntityClassDestroyBody(RtEntityClass *c) {
    RtSmEntityTreeState *t = tree();
    if (!t || !c) return RI_ERR_BAD_ARG;
    if (c->type >= 1 && c->type <= 24) {
        // The slot is cleared only if it still holds this class, since creating another class with
        // the same type replaces the entry.
        if (t->builtIn[c->type] == c) t->builtIn[c->type] = nullptr;
    } else if (c->type >= USER_TYPE_FIRST) {
        const RtNat32 index = c->type - USER_TYPE_FIRST;
        if ((RtInt32)index < t->userCapacity && t->user[index] == c) t->user[index] = nullptr;
    }
    if (c->name) RiGStringCurrent()->free(c->name);
    if (c->icon) RiImageDestroy(c->icon);
    if (c->instancePool) RiFreeListDestroy(c->instancePool);
    RtSmRecordLinks *l = linksOf(c);
    if (l->previous) l->previous->next = l->next;
    else t->liveClasses = l->next;
    if (l->next) l->next->previous = l->previous;
    RiFreeListDeallocate(t->classes, c);
    return RI_OK;
}

RtStatus RiEntityClassSetCallBackBody(RtEntityClass *c, RtInt32 slot, RtFunc function) {
    if (!c || slot < 0 || slot >= RI_ENTITY_CB_COUNT) return RI_ERR_BAD_ARG;
    c->callbacks[slot] = function;
    return RI_OK;
}

RtStatus RiEntityClassSetAttributeBody(RtEntityClass *c, RtInt32 attribute, const RtData *value) {
    if (!c || !value) return RI_ERR_BAD_ARG;
    switch (attribute) {
    case 1: {
        RtImage *copy = nullptr;
        // The image is duplicated before the old icon goes, so a failure keeps the old icon and
        // passing the class's own icon works. The caller keeps its image; a null pointer just
        // removes the icon.
        if (value->u.ptr && (RiImageDup((RtImage *)value->u.ptr, &copy) & RI_FAILED_BIT)) return RI_ERR_NO_MEMORY;
        if (c->icon) RiImageDestroy(c->icon);
        c->icon = copy;
        return RI_OK;
    }
    case 2: c->childMask = (RtEntityMask)value->u.ptr; return RI_OK;
    case 3: return RiSesmanFlagsUpdate(&c->flags, value->u.n32);
    case 4: c->version = c->lastChange = value->u.n32; return RI_OK;
    // The class takes over the pool and destroys it with itself.
    case 32: c->instancePool = (RtFreeList *)value->u.ptr; return RI_OK;
    default: return RI_ERR_BAD_ARG;
    }
}

RtStatus RiEntityClassGetAttributeBody(RtEntityClass *c, RtInt32 attribute, RtData *value) {
    if (!c || !value) return RI_ERR_BAD_ARG;
    switch (attribute) {
    case 0: {
        const RtGStringFunctions *s = RiGStringCurrent();
        RtInt32 characters = s->length(c->name, nullptr);
        // The name is handed out as a scratch-buffer copy, with one more character for the
        // terminator.
        void *copy = RiGStringScratchBuffer(characters + 1);
        if (!copy) return RI_ERR_NO_MEMORY;
        s->copy(copy, c->name);
        value->type = RI_TYPE_STRING;
        value->u.str = (char *)copy;
        return RI_OK;
    }
    // This is the class's own icon, not a copy; it is gone once the icon is replaced or the class
    // destroyed.
    case 1: value->type = RI_TYPE_GENERICPTR; value->u.ptr = c->icon; return RI_OK;
    case 2: value->type = RI_TYPE_GENERICPTR; value->u.ptr = (void *)c->childMask; return RI_OK;
    case 3: value->type = RI_TYPE_BITFIELD; value->u.n32 = c->flags; return RI_OK;
    case 4: value->type = RI_TYPE_NAT32; value->u.n32 = c->version; return RI_OK;
    case 5: value->type = RI_TYPE_NAT32; value->u.n32 = c->lastUpdate; return RI_OK;
    case 6: value->type = RI_TYPE_NAT32; value->u.n32 = c->lastChange; return RI_OK;
    default: return RI_ERR_BAD_ARG;
    }
}

RtNat32 RiEntityClassGetTypeBody(RtEntityClass *c) { return c ? c->type : 0; }

RtStatus RiEntityClassSetIOType(RtEntityClass *c, RtInt32 ioType) {
    if (!c) return RI_ERR_BAD_ARG;
    c->ioType = ioType;
    return RI_OK;
}

// Lists the types of classes that have all the given flag bits; flags 0 matches every class. The
// array stays the tree's and is overwritten by the next call, so callers must not free or keep it.
RtInt32 RiEntityClassGetTypes(RtNat32 flags, RtNat32 **types) {
    RtSmEntityTreeState *t = tree();
    if (!t) return 0;
    if (!t->typeWork) {
        // The extra 100 bytes are 25 entries for the built-in table: a capacity of 16 gives 164
        // bytes, or 41 entries.
        t->typeWork = (RtNat32 *)RiAllocate((RtNat32)(t->userCapacity * 4 + 100));
        if (!t->typeWork) return 0;
    }
    const RtInt32 capacity = workEntries(t);
    RtInt32 n = 0;
    for (RtEntityClass *c : t->builtIn)
        if (c && (c->flags & flags) == flags && n < capacity) t->typeWork[n++] = c->type;
    // The callback returns false even for a match, so the search runs on through all user classes.
    findUser(t, [&](RtEntityClass *c) {
        if ((c->flags & flags) == flags && n < capacity) t->typeWork[n++] = c->type;
        return false;
    });
    if (types) *types = t->typeWork;
    return n;
}

RtEntityClass *RiEntityClassFromType(RtNat32 type) {
    RtSmEntityTreeState *t = tree();
    if (!t) return nullptr;
    // Ids 25 to 511 belong to neither table and end in the null return below.
    if (type < 25) return t->builtIn[type];
    if (type >= USER_TYPE_FIRST && (RtInt32)(type - USER_TYPE_FIRST) < t->userCapacity)
        return t->user[type - USER_TYPE_FIRST];
    return nullptr;
}

const void *RiEntityClassGetNameByType(RtNat32 type) {
    RtEntityClass *c = RiEntityClassFromType(type);
    if (!c || !c->name) return nullptr;
    const RtGStringFunctions *s = RiGStringCurrent();
    void *copy = RiGStringScratchBuffer(s->length(c->name, nullptr) + 1);
    if (!copy) return nullptr;
    s->copy(copy, c->name);
    return copy;
}

// Unlike attribute 1, this stores the image itself, so on success the class owns it and the caller
// must not destroy it.
RtStatus RiEntityClassSetIconByName(const void *name, RtImage *image) {
    RtSmEntityTreeState *t = tree();
    if (!t || !name || !image) return RI_ERR_BAD_ARG;
    RtEntityClass *c = findByName(t, name);
    if (!c) return RI_ERR_BAD_ARG;
    // Setting the icon the class already has must not destroy it.
    if (c->icon && c->icon != image) RiImageDestroy(c->icon);
    c->icon = image;
    return RI_OK;
}

} // extern "C"

// Builds a class with its callbacks and instance pool as one step: on failure nothing stays
// registered and the caller's pool pointer is null.
RtEntityClass *smKindClassCreate(const char *name, RtNat32 type, RtInt32 ioType,
                                 std::initializer_list<RtEntityClassCallBack> callbacks, RtNat32 poolId,
                                 size_t recordSize, RtFreeList **pool) {
    *pool = nullptr;
    RtEntityClass *c = RiEntityClassCreateBody(RiGStringCurrent()->literal(name), type);
    if (!c) return nullptr;
    RiEntityClassSetIOType(c, ioType);
    for (const RtEntityClassCallBack &cb : callbacks) RiEntityClassSetCallBackBody(c, cb.slot, cb.function);
    RtFreeList *p = RiFreeListCreate(poolId, recordSize);
    // A record too large for the default block gets blocks of a few records.
    if (!p) p = RiFreeListCreateVariable(poolId, (RtNat32)recordSize, 4);
    if (!p) {
        // Also frees the name and empties the table entry, so the type can be registered again.
        RiEntityClassDestroyBody(c);
        return nullptr;
    }
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = p;
    // From here the class owns the pool; the pointer passed back to the caller is only borrowed.
    RiEntityClassSetAttributeBody(c, 32, &value);
    *pool = p;
    return c;
}
