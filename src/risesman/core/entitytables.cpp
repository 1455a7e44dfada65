// Entity tables: one entity per entity type id, or the path of that entity
// until the path is first resolved. The path mask names the types whose
// value is a path string (current encoding, owned by the table).
#include <new>
#include <vector>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risyshash.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smmask.h"
#include "risesman/core/smstr.h"
#include "risesman/tree/smvars.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smcopy.h"

namespace {

// Set in a type word when a path string follows instead of entity data: type 5 held as a path is
// written as 0x80000005, and the reader strips the bit to get 5 back. Type ids must therefore stay
// below 0x80000000.
constexpr RtNat32 PATH_BIT = 0x80000000u;
constexpr RtNat32 TABLE_TAG = 0x170068u;
constexpr RtNat32 ENTRY_TAG = 0x170069u;

// A record is an untyped pointer, either a path string or an entity, and only the mask tells
// which. Ask here before casting or freeing a record, and change the mask whenever an entry
// changes from one kind to the other.
bool isPath(const RtEntityTable *t, RtNat32 type) {
    return t->pathMask != RI_ENTITY_MASK_NONE && RiEntityMaskTest(t->pathMask, (RtInt32)type);
}

const RtGStringFunctions *S() { return RiGStringCurrent(); }

// Resolves a path entry: the entity replaces the path when found; else none.
RtEntity *resolve(RtEntityTable *t, RtNat32 type) {
    // The caller has already checked isPath for this type; an entity record would otherwise be
    // handed to the search as a string.
    void *path = RiHashTableExtractRecord(t->entries, type);
    RtEntity *e = path ? RiEntityFindFirst(nullptr, path) : nullptr;
    if (!e) return nullptr;
    // The path is freed only after the entity is stored. If storing fails, the path and its mask
    // bit are left as they were.
    if (RiHashTableStoreRecord(t->entries, type, e) != RI_OK) return nullptr;
    S()->free(path);
    // Operation 2 takes a type out of the mask and operation 0, used when restoring, puts it in.
    // From here on the record is read as an entity.
    t->pathMask = RiEntityMaskFlagOperationBody(t->pathMask, 2, (RtInt32)type);
    return e;
}

bool writable(RtEntity *e, RtNat32 type) { return RiEntityTypeWritable(e, type); }

// Finds the root that decides whether an entity belongs to the tree being written. The entity's
// variable is asked first and a generic pointer answer is returned as it is; otherwise the parents
// are climbed, stopping below a destroyed one. An entity without a parent is its own top.
RtEntity *topOf(RtEntity *e) {
    RtData value{};
    if (RiEntityGetVariableBody(e, 27u | 0x40000u, &value) == RI_OK && value.type == RI_TYPE_GENERICPTR)
        return (RtEntity *)value.u.ptr;
    while (e->parent && !RiEntityIsDestroyed(e->parent)) e = e->parent;
    return e;
}

RtStatus writeWord(RtNat32 word, RtObjectStream *stream) { return RiDataObjectWrite(RI_DOT_NAT32, &word, stream); }

} // namespace

extern "C" {

// Sets both fields without looking at what they held, so a table already in use must be destroyed
// first. On failure entries is null, which the other table functions check for.
RtStatus smEntityTableCreate(RtEntityTable *table) {
    if (!table) return RI_ERR_BAD_ARG;
    table->pathMask = RI_ENTITY_MASK_NONE;
    table->entries = RiHashTableCreate(5);
    return table->entries ? RI_OK : 0x20000006u;
}

// Returns the entity the entry held before, which the table does not destroy. Null means the entry
// was empty or its path did not resolve.
RtEntity *sm_sn_entity_table_set(RtEntityTable *table, RtNat32 type, RtEntity *entity) {
    if (!table || !table->entries) return nullptr;
    RtEntity *previous;
    void *path = nullptr;
    if (isPath(table, type)) {
        // The old path is resolved before it is replaced, so that the caller gets the entity it
        // named. Only when that fails is the path string kept at hand, to be freed once the new
        // entity is in place.
        previous = resolve(table, type);
        if (!previous) path = RiHashTableExtractRecord(table->entries, type);
    } else {
        previous = (RtEntity *)RiHashTableExtractRecord(table->entries, type);
    }
    if (RiHashTableStoreRecord(table->entries, type, entity) != RI_OK) return previous;
    if (path) {
        // The path that did not resolve is given up for the new entity.
        S()->free(path);
        // Without this the new entity pointer would still count as a path, and later calls would
        // read or free it as a string.
        table->pathMask = RiEntityMaskFlagOperationBody(table->pathMask, 2, (RtInt32)type);
    }
    return previous;
}

// Not a pure read: the first request for a path entry may swap the path for its entity and change
// the mask. A path that does not resolve stays and is tried again at the next request, so null is
// not final.
RtEntity *sm_sn_entity_table_get(RtEntityTable *table, RtNat32 type) {
    if (!table || !table->entries) return nullptr;
    if (!isPath(table, type)) return (RtEntity *)RiHashTableExtractRecord(table->entries, type);
    return resolve(table, type);
}

// Clears an entry without destroying the entity and returns the type cleared, or 0 when nothing
// was. With a type given, that entry must hold exactly this entity. Type 0 means any entry, and
// the first match is taken: an entity stored under 3 and 7 needs two such calls.
RtNat32 sm_sn_entity_table_remove(RtEntityTable *table, RtNat32 type, RtEntity *entity) {
    if (!table || !table->entries || !entity) return 0;
    if (type) {
        if (isPath(table, type) || RiHashTableExtractRecord(table->entries, type) != entity) return 0;
        return RiHashTableStoreRecord(table->entries, type, nullptr) == RI_OK ? type : 0;
    }
    uintptr_t key = 0;
    void *value = nullptr;
    for (RtInt32 more = RiHashTableGetFirst(table->entries, &key, &value); more;
         more = RiHashTableGetNext(table->entries, &key, &value)) {
        // Storing during the walk is harmless to it because the function returns at once and never
        // asks for the next entry.
        if (value == entity && !isPath(table, (RtNat32)key))
            return RiHashTableStoreRecord(table->entries, key, nullptr) == RI_OK ? (RtNat32)key : 0;
    }
    return 0;
}

// The target is created here, so it must not own entries yet; its old pointer would be overwritten
// without being released.
RtStatus sm_sn_entity_table_copy(RtEntityTable *target, RtEntityTable *source) {
    if (!target || !source || !source->entries) return RI_ERR_BAD_ARG;
    const RtStatus made = smEntityTableCreate(target);
    if (made != RI_OK) return made;
    // The whole mask is taken over before the entries are copied, and a bit is removed again below
    // if its path cannot be duplicated.
    target->pathMask = source->pathMask;
    uintptr_t key = 0;
    void *value = nullptr;
    RtStatus status = RI_OK;
    for (RtInt32 more = RiHashTableGetFirst(source->entries, &key, &value); more;
         more = RiHashTableGetNext(source->entries, &key, &value)) {
        void *copy = nullptr;
        if (value && isPath(source, (RtNat32)key)) {
            // Each table frees its own paths when destroyed, so the two must not share a string.
            copy = S()->duplicate(value);
            if (!copy) status = 0x20000006u;
        } else if (value) {
            copy = RiEntityCopyBody(nullptr, (RtEntity *)value, 4);
        }
        // A path that could not be copied leaves the entry empty and not a path.
        if (!copy && value && isPath(source, (RtNat32)key))
            target->pathMask = RiEntityMaskFlagOperationBody(target->pathMask, 2, (RtInt32)key);
        status |= RiHashTableStoreRecord(target->entries, key, copy);
    }
    return status;
}

// Prepends a node for each matching entity to the caller's list and returns how many were added.
// Entries that are empty or do not resolve are left out: three matching types with one unresolved
// path add two nodes. The mask is applied before resolving, so paths of unwanted types are not
// looked up. At most 1024 types are gathered.
RtInt32 sm_sn_entity_table_list(RtEntityTable *table, RtEntityMask mask, RtEntityRef **list) {
    if (!table || !table->entries || !list) return 0;
    // Resolution replaces records, so the types are gathered first.
    RtNat32 types[1024];
    RtInt32 n = 0;
    uintptr_t key = 0;
    void *value = nullptr;
    for (RtInt32 more = RiHashTableGetFirst(table->entries, &key, &value); more && n < 1024;
         more = RiHashTableGetNext(table->entries, &key, &value))
        if (value && (mask == RI_ENTITY_MASK_ALL || RiEntityMaskTest(mask, (RtInt32)key))) types[n++] = (RtNat32)key;
    RtInt32 added = 0;
    for (RtInt32 i = 0; i < n; ++i) {
        RtEntity *e = sm_sn_entity_table_get(table, types[i]);
        if (!e) continue;
        // The list head moves only when a node was made, so after a failure the list still holds
        // exactly the nodes counted so far.
        RtEntityRef *node = RiEntityRefPrependBody(*list, e);
        if (!node) break;
        *list = node;
        ++added;
    }
    return added;
}

// Writes a sequence of type words, each followed by a path string or entity data, and ends it with
// a zero word. Paths are written as they stand, without resolving them, so writing leaves the
// table unchanged.
RtStatus sm_sn_entity_table_write(RtEntityTable *table, RtEntity *home, RtObjectStream *stream) {
    if (!table || !table->entries || !stream) return RI_ERR_BAD_ARG;
    uintptr_t key = 0;
    void *value = nullptr;
    RtStatus status = RI_OK;
    for (RtInt32 more = RiHashTableGetFirst(table->entries, &key, &value); more;
         more = RiHashTableGetNext(table->entries, &key, &value)) {
        const RtNat32 type = (RtNat32)key;
        if (!value) continue;
        if (isPath(table, type)) {
            // There is no entity to ask for an unresolved path, so the type alone decides.
            if (!writable(nullptr, type)) continue;
            status |= writeWord(type | PATH_BIT, stream);
            status |= RiGStringWrite(value, stream);
            continue;
        }
        auto *e = (RtEntity *)value;
        if (!writable(e, type)) continue;
        // A null home writes every entity in full, and the value 1 writes each one as a path. Any
        // other home writes in full only the entities whose top is that home, and the rest as
        // paths.
        const bool own = !home || (home != (RtEntity *)1 && topOf(e) == home);
        if (own) {
            status |= writeWord(type, stream);
            // A failure here ends the write at once, without the closing zero word, while the
            // other failures are gathered in the status and the walk goes on.
            const RtStatus s = RiEntityDataWrite(e, stream);
            if (s != RI_OK) return s;
        } else {
            const RtGStringFunctions *str = S();
            RtData text{};
            // The path is fetched before the type word is written. An entity without one is
            // skipped whole, so that no word is left in the stream without its string.
            if (RiEntityGetVariableBody(e, 8, &text) != RI_OK || !text.u.ptr) continue;
            status |= writeWord(type | PATH_BIT, stream);
            status |= RiGStringWrite(text.u.ptr, stream);
            str->free(text.u.ptr);
        }
    }
    // The zero word is what ends the loop in the restore, which is why 0 cannot serve as the type
    // id of a written entry.
    status |= writeWord(0, stream);
    return status;
}

// Adds the entries of a stream to a table that already exists, replacing those of the same type.
// With stop set, the first failed entry ends the read and its status is returned. Otherwise
// reading goes on, and the result is the status of the last type word read.
RtStatus sm_sn_entity_table_restore(RtEntityTable *table, RtObjectStream *stream, RtInt32 stop) {
    if (!table || !table->entries || !stream) return RI_ERR_BAD_ARG;
    RtNat32 word = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &word, stream);
    while (status == RI_OK && word != 0) {
        RtStatus entry;
        if (word & PATH_BIT) {
            void *path = nullptr;
            entry = RiGStringRead(stream, &path);
            const RtNat32 type = word & ~PATH_BIT;
            if (entry == RI_OK && path && !S()->isEmpty(path)) {
                // Only an old path belongs to the table and has to be freed. An entity found in
                // the entry is displaced but not destroyed.
                void *old = isPath(table, type) ? RiHashTableExtractRecord(table->entries, type) : nullptr;
                entry = RiHashTableStoreRecord(table->entries, type, path);
                if (entry == RI_OK) {
                    if (old) S()->free(old);
                    // The bit is set only once the path is stored; set earlier, a failed store
                    // could leave an entity marked as a string.
                    table->pathMask = RiEntityMaskFlagOperationBody(table->pathMask, 0, (RtInt32)type);
                } else {
                    S()->free(path);
                }
            } else {
                if (path) S()->free(path);
                // A path that was read without error but is missing or empty still counts as a
                // failed entry.
                if (entry == RI_OK) entry = 2;
            }
        } else {
            RtEntity *e = nullptr;
            entry = RiEntityDataRead(&e, stream);
            if (entry == RI_OK) {
                if (isPath(table, word)) {
                    S()->free(RiHashTableExtractRecord(table->entries, word));
                    table->pathMask = RiEntityMaskFlagOperationBody(table->pathMask, 2, (RtInt32)word);
                }
                entry = RiHashTableStoreRecord(table->entries, word, e);
            }
        }
        if (entry != RI_OK && stop) return entry;
        status = RiDataObjectRead(RI_DOT_NAT32, &word, stream);
    }
    return status;
}

// Paths are always freed, entities only on request, with the flags passed on to their destruction.
// The structure itself stays with the caller, who frees it if it was allocated.
RtStatus sm_sn_entity_table_destroy(RtEntityTable *table, RtNat32 flags, RtInt32 destroyEntities) {
    if (!table) return RI_ERR_BAD_ARG;
    RtStatus status = RI_OK;
    uintptr_t key = 0;
    void *value = nullptr;
    if (table->entries)
        for (RtInt32 more = RiHashTableGetFirst(table->entries, &key, &value); more;
             more = RiHashTableGetNext(table->entries, &key, &value)) {
            if (!value) continue;
            // The mask must still be intact during this walk, so it is reset only after the last
            // entry has been dealt with.
            if (isPath(table, (RtNat32)key))
                S()->free(value);
            else if (destroyEntities)
                status |= RiEntityDestroyBody((RtEntity *)value, flags);
        }
    RiHashTableDestroy(table->entries);
    table->entries = nullptr;
    table->pathMask = RI_ENTITY_MASK_NONE;
    return status;
}

} // extern "C"

// ---- Archive form -------------------------------------------------------------------------
//
// An "EntityTable" element holds one "EntityTableEntry" per non-empty entry:
// the type word (bit 31 for a path) and the path, or the entity as an
// "Entity" element by reference. Entities of the tree being written go by
// reference; paths, and entities of other trees, as paths.

namespace {

constexpr RtNat32 ENTITY_TAG = 0x17000Au;
constexpr RtStatus ARCHIVE_FAILED = 2;

// One entry while it is written.
struct EntryOut {
    // The type id, with PATH_BIT added when a path goes out: type 7 by path gives 0x80000007.
    RtNat32 word;
    // Borrowed for the length of the write and null when the entity is written instead; one of the
    // two is set, never both.
    const void *path;
    RtEntity *entity;
};

// What an "EntityTable" element keeps while its entries are read.
struct TableIn {
    // Set to null when the finished table is handed on, so that freeing this record leaves the
    // table alone.
    RtEntityTable *table;
    std::vector<RtEntity *> *owned; // entities the table took over from the read
};

// The attributes go first, the word as number 1 and the path as number 2, and the entity follows
// as a child element. The reader relies on the same numbers.
RtStatus entryWrite(RcElementHandler *writer, void *object, RcTagAttributes *attributes) {
    auto *entry = (EntryOut *)object;
    if (!entry || !attributes) return RI_ERR_BAD_ARG;
    RtData word{};
    word.type = RI_TYPE_NAT32;
    word.u.n32 = entry->word;
    RtStatus status = RiSMAAttributesSetValue(attributes, 1, &word, 0);
    if (entry->path) status |= RiGStringElementSet(entry->path, attributes, 2);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, ENTRY_TAG, attributes);
    if (entry->entity && !RI_STATUS_FAILED(status))
        status |= RiSMAObjectWrite(ENTITY_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, entry->entity);
    return status;
}

RtStatus tableWrite(RcElementHandler *writer, void *object, RcTagAttributes *attributes) {
    auto *table = (RtEntityTable *)object;
    if (!table || !table->entries || !attributes) return RI_ERR_BAD_ARG;
    // The tree being written is the home of the table's entities.
    RtEntity *writing = smState ? smState->entityIO.writing : nullptr;
    // The top is taken rather than the written entity itself, so an entity elsewhere in the same
    // tree still goes by reference. Without a home, all live entities do.
    RtEntity *home = writing && !RiEntityIsDestroyed(writing) ? topOf(writing) : nullptr;
    RtStatus status = RiSMAElementWriteAttributes(writer, TABLE_TAG, attributes);
    uintptr_t key = 0;
    void *value = nullptr;
    for (RtInt32 more = RiHashTableGetFirst(table->entries, &key, &value); more && !RI_STATUS_FAILED(status);
         more = RiHashTableGetNext(table->entries, &key, &value)) {
        const RtNat32 type = (RtNat32)key;
        if (!value) continue;
        if (isPath(table, type)) {
            EntryOut entry{type | PATH_BIT, value, nullptr};
            status |= RiSMAObjectWrite(ENTRY_TAG, writer, 0, 0, &entry);
            continue;
        }
        auto *e = (RtEntity *)value;
        // Checked before topOf, which reads the entity's variable and parent.
        if (RiEntityIsDestroyed(e)) continue;
        if (!home || topOf(e) == home) {
            EntryOut entry{type, nullptr, e};
            status |= RiSMAObjectWrite(ENTRY_TAG, writer, 0, 0, &entry);
        } else {
            RtData text{};
            if (RiEntityGetVariableBody(e, 8, &text) != RI_OK || !text.u.ptr) continue;
            EntryOut entry{type | PATH_BIT, text.u.ptr, nullptr};
            status |= RiSMAObjectWrite(ENTRY_TAG, writer, 0, 0, &entry);
            // The string is freed only after the write, since the entry merely points at it.
            S()->free(text.u.ptr);
        }
    }
    return status;
}

// The table is destroyed without its entities because some may only be referred to. Those taken
// over from the read are listed in owned and are destroyed only when the caller asks, as after a
// failed read.
void tableFree(TableIn *in, bool destroyOwned) {
    if (!in) return;
    if (in->table) {
        sm_sn_entity_table_destroy(in->table, 1, 0);
        RiDeallocate(in->table);
    }
    if (in->owned && destroyOwned)
        for (RtEntity *e : *in->owned)
            if (!RiEntityIsDestroyed(e)) smEntityDestroy(e, 1);
    delete in->owned;
    RiDeallocate(in);
}

RtStatus tableBegin(RtArchiveElement *element) {
    auto *in = (TableIn *)RiAllocate(sizeof(TableIn));
    if (!in) return RI_ERR_NO_MEMORY;
    // The record is raw memory in which no constructor runs, so the vector is held by pointer and
    // made separately.
    in->owned = new (std::nothrow) std::vector<RtEntity *>();
    in->table = (RtEntityTable *)RiAllocate(sizeof(RtEntityTable));
    if (!in->owned || !in->table || smEntityTableCreate(in->table) != RI_OK) {
        // When the vector could not be made, the table's creation was never attempted and entries
        // is not yet set. Null keeps tableFree from walking it; if creation itself failed, it is
        // null already.
        if (in->table) in->table->entries = nullptr;
        tableFree(in, false);
        return RI_ERR_NO_MEMORY;
    }
    if (RiSMAElementSetUserData(element, in) != RI_OK) {
        tableFree(in, false);
        return RI_ERR_NO_MEMORY;
    }
    return RI_OK;
}

RtStatus tableEnd(RtArchiveElement *element, RtStatus children) {
    auto *in = (TableIn *)RiSMAElementGetUserData(element);
    // Detached first, because the record is freed on each path below and the element must not keep
    // pointing at it.
    RiSMAElementSetUserData(element, nullptr);
    if (!in) return ARCHIVE_FAILED;
    if (RI_STATUS_FAILED(children)) {
        // A failed entry fails the table: what was read of it goes.
        tableFree(in, true);
        return children;
    }
    RtEntityTable *table = in->table;
    // From here the table outlives its reading record, and tableFree drops only the bookkeeping,
    // not the entities.
    in->table = nullptr;
    tableFree(in, false);
    const RtStatus status = RiSMAElementSetObject(element, table);
    if (status != RI_OK) {
        sm_sn_entity_table_destroy(table, 1, 1);
        RiDeallocate(table);
    }
    return status;
}

// A table that nobody took goes with the entities it holds.
void tableRelease(RtArchiveValue *value) {
    auto *table = (RtEntityTable *)value->value;
    value->value = nullptr;
    if (!table) return;
    sm_sn_entity_table_destroy(table, 1, 1);
    RiDeallocate(table);
}

// Runs when the entry's element closes, so the entity child has been read by then. The entry is
// stored straight into the table kept by the enclosing element.
RtStatus entryEnd(RtArchiveElement *element, RtStatus children) {
    auto *in = (TableIn *)RiSMAElementGetUserData(RiSMAElementGetParent(element));
    if (!in || !in->table || RiSMAElementGetType(RiSMAElementGetParent(element)) != (RtInt32)TABLE_TAG)
        return ARCHIVE_FAILED;
    const RtData *wordData = RiSMAElementGetAttribute(element, 1, 1);
    if (!wordData || (wordData->type != RI_TYPE_NAT32 && wordData->type != RI_TYPE_INT32)) return ARCHIVE_FAILED;
    const RtNat32 word = wordData->u.n32;
    RtEntityTable *table = in->table;
    if (word & PATH_BIT) {
        const RtNat32 type = word & ~PATH_BIT;
        void *path = nullptr;
        if (RiGStringElementGet(element, 2, &path) != RI_OK || !path || S()->isEmpty(path)) {
            if (path) S()->free(path);
            smTrace("(sm_sn_entity_table_restore) Failed for type %u\n", (unsigned)word);
            return ARCHIVE_FAILED;
        }
        void *old = isPath(table, type) ? RiHashTableExtractRecord(table->entries, type) : nullptr;
        if (RiHashTableStoreRecord(table->entries, type, path) != RI_OK) {
            S()->free(path);
            return RI_ERR_NO_MEMORY;
        }
        if (old) S()->free(old);
        table->pathMask = RiEntityMaskFlagOperationBody(table->pathMask, 0, (RtInt32)type);
        return RI_OK;
    }
    if (RI_STATUS_FAILED(children)) return children;
    // The entity of the child element: one read here is the table's, one
    // written elsewhere is only referred to.
    RtGenericReference *list = RiSMAElementGetChildren(element);
    RtArchiveValue *found = nullptr;
    if (list) {
        // The list is circular and the pointer names its last node: with nodes A, B, C it points
        // at C, and the walk goes A, B, C until it is back at A or a match is found.
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            if (v && v->type == (RtInt32)ENTITY_TAG && v->value) found = v;
            n = n->next;
        } while (n != list->next && !found);
    }
    if (!found) return ARCHIVE_FAILED;
    auto *e = (RtEntity *)found->value;
    if (!found->borrowed) {
        // Recorded so that tableEnd can destroy the entity if a later entry fails.
        in->owned->push_back(e);
        // The child's value is emptied so that it no longer names an entity the table has taken
        // over.
        found->type = -1;
        found->value = nullptr;
    }
    if (isPath(table, word)) {
        S()->free(RiHashTableExtractRecord(table->entries, word));
        table->pathMask = RiEntityMaskFlagOperationBody(table->pathMask, 2, (RtInt32)word);
    }
    return RiHashTableStoreRecord(table->entries, word, e);
}

} // namespace

extern "C" {

// May be called repeatedly, as each type is looked up before it is defined. Table elements need
// the begin step to set up their reading record; entries have none and do all their work at the
// end.
RtStatus sm_sn_entity_table_init(void) {
    RcTagIntBase *table = RiSMAObjectTypeFind(TABLE_TAG);
    if (!table) table = RiSMAObjectTypeDefine(TABLE_TAG, "EntityTable", tableBegin, tableEnd, tableWrite,
                                              tableRelease, nullptr, nullptr, nullptr);
    if (!table) return 2;
    RcTagIntBase *entry = RiSMAObjectTypeFind(ENTRY_TAG);
    if (!entry) {
        entry = RiSMAObjectTypeDefine(ENTRY_TAG, "EntityTableEntry", nullptr, entryEnd, entryWrite, nullptr, nullptr,
                                      nullptr, nullptr);
        if (!entry || RiSMAObjectTypeAddAttribute(entry, 1, "entity_type", RI_TYPE_NAT32) != RI_OK ||
            RiSMAObjectTypeAddAttribute(entry, 2, "path", RI_TYPE_STRING) != RI_OK)
            return 2;
    }
    return RI_OK;
}

} // extern "C"
