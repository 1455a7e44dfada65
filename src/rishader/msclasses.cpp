// msclasses.cpp - the ten model-state classes of the shading module: what
// each stores of the scene (view, foreground, background, materials,
// texture spaces, geometry, lights, tone shaders, controls, light groups),
// how its objects compare, update, answer enquiries and are released, the
// free lists of their records, and their registration at module start.
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rimodelstate.h"
#include "quarn/risystree.h"
#include "quarn/riview.h"
#include "rishader/shadint.h"

namespace {

constexpr RtInt32 DIAG_STORE_FAILED = 1167;
constexpr RtNat32 LIST_BUFFER_WORDS = 14;
// Tested in makeShaderItem against what RiShaderGetFlags writes for index 4. When the bit is clear
// the argument walk is skipped altogether, so the item's argument list stays null.
constexpr RtNat32 SHADER_ARGS_FLAG = 0x10u; // flag word 4: the shader has shader-valued arguments

// Primitive properties used by the geometry class.
constexpr RtPropertyId PROP_VERTS = 266;
// This property is also among GEOMETRY_DROPPED, as is PROP_VERTS, so a polygon or mesh copy is
// made without it. That is why digestOf has to read the positions from the live primitive while
// the store still has it at hand.
constexpr RtPropertyId PROP_VERTEX_WORLD = 1025;
constexpr RtPropertyId PROP_VERTEX_NEXT = 1026;
// What a polygon or mesh copy leaves out: its polygons, vertices, edges and
// texture space and the vertices' derived positions.
constexpr RtPropertyId GEOMETRY_DROPPED[] = {262, 265, 266, 268, 272, 529, 1025, 1027, 1029};

// One row per free list. The size must be that of the type later passed to take for the same
// MS_LIST_ value, because take clears sizeof(T) bytes of whatever the list hands out.
struct FreeListSpec {
    RtControlId id;
    RtNat32 size;
};
// In the order of creation; indexed as the MS_LIST_ values.
const FreeListSpec FREE_LISTS[MS_LISTS] = {
    {0x5000Du, sizeof(MsControlItem)},    {0x5000Fu, sizeof(MsShaderItem)},
    {0x5000Eu, sizeof(MsLightGroupItem)}, {0x50014u, sizeof(MsTexSpaceItem)},
    {0x50010u, sizeof(MsMaterialItem)},   {0x50012u, sizeof(MsGeometryItem)},
    {0x50011u, sizeof(MsMaterialCopy)},   {0x50015u, sizeof(MsTexSpaceCopy)},
};

// Null while the module has no shading state. take and giveBack check for that, so a call made too
// early or too late yields no record or does nothing.
ShModelStates *part() {
    RtShadingState *s = shState();
    return s ? &s->modelStates : nullptr;
}

// A cleared record from one of the part's free lists, or null.
template <class T> T *take(int list) {
    // The memset matters beyond tidiness: the release functions test pointers such as copy,
    // texSpace and nested for null, so an item abandoned half filled can be released without
    // touching fields that were never set.
    ShModelStates *p = part();
    void *item = p && p->lists[list] ? RiFreeListAllocate(p->lists[list]) : nullptr;
    if (item) std::memset(item, 0, sizeof(T));
    return static_cast<T *>(item);
}

// Accepts a null item and a list that is already gone, which lets failure paths call it without
// first working out which of their records were obtained.
void giveBack(int list, void *item) {
    ShModelStates *p = part();
    if (item && p && p->lists[list]) RiFreeListDeallocate(p->lists[list], item);
}

void answerEnum(RtData *answer, RtNat32 value) { *answer = shDataNumber(RI_TYPE_ENUM, value); }

void answerPointer(RtData *answer, void *value) { *answer = shDataPointer(RI_TYPE_GENERICPTR, value); }

void answerBits(RtData *answer, RtNat32 bits) {
    *answer = RtData{};
    answer->type = RI_TYPE_BITFIELD;
    answer->u.n32 = bits;
}

// A missing mode counts as 0. The light group compare then takes its argument branch unless that
// is the value of the structure mode, and the geometry compare falls back to 0x50000.
RtNat32 modeOf(const RtData *mode) { return mode ? mode->u.n32 : 0; }

// The list is a ring named by its last node, so the walk starts at list->next and ends after list
// itself. A ring A, B, C is held as a pointer to C and visited A, B, C. The callback returns false
// to stop early. It must not free the node it is given, since the next pointer is read from that
// node afterwards.
template <class F> void eachNode(RtGenericReference *list, F f) {
    if (!list) return;
    RtGenericReference *n = list;
    do {
        n = n->next;
        if (!f(n)) return;
    } while (n != list);
}

// Both-null and one-null rules shared by the object compares: true when
// they decided the answer.
bool nullRule(void *a, void *b, RtData *answer) {
    // False means that both pointers are there and nothing was written, so the caller must still
    // give an answer. Otherwise two nulls are equal, one null is a difference, and the caller
    // returns at once.
    if (a && b) return false;
    answerEnum(answer, !a && !b ? RI_COMPARE_EQUAL : RI_COMPARE_DIFFERENT);
    return true;
}

// ---- Common frame of the class stores ---------------------------------------------

RtStatus beginStore(RtModelStateClassInstance *instance) {
    // A freshly created instance holds nothing, so it needs no clearing. An instance in another
    // state, stored or failed, is emptied first so that objects of an earlier store do not mix
    // with the new ones. If emptying fails the instance is marked as failed and the caller skips
    // its filling step.
    if (instance->status == MS_CREATED) return 0;
    RtStatus st = msDefaultClassDestroy(instance);
    instance->status = RI_STATUS_FAILED(st) ? MS_STORE_FAILED : MS_CREATED;
    return RI_STATUS_FAILED(st) ? st : 0;
}

// An interrupt is not a failing status by itself, so its bit is tested separately. The stores must
// treat it as a failure, or an interrupted and incomplete class would be marked MS_STORED.
bool failed(RtStatus st) { return RI_STATUS_FAILED(st) || (st & RI_INTERRUPTED); }

// Closes what beginStore opened. Every class-level store that calls beginStore passes its status
// through here, even when beginStore itself failed. A status that is neither a failure nor an
// interrupt is reduced to 0, while the others mark the instance and raise one warning carrying the
// class's name.
RtStatus endStore(RtModelStateClassInstance *instance, RtStatus st, const char *name) {
    if (!failed(st)) {
        instance->status = MS_STORED;
        return 0;
    }
    RtData a{};
    a.type = RI_TYPE_STRING;
    a.u.str = const_cast<char *>(name);
    shDiagnostic(RI_SEVERITY_WARNING, DIAG_STORE_FAILED, 1, &a);
    instance->status = MS_STORE_FAILED;
    return st;
}

// Walks the render list, stopping at a failure or an interrupt.
template <class F> RtStatus eachRendered(F f) {
    RtGeomReference *list = RiRenderPrimitiveListGet();
    RtStatus st = 0;
    // A null list skips the walk but not the release at the end, which pairs with the get above
    // whatever happened in between.
    if (list) {
        RtGeomReference *n = list;
        do {
            n = n->next;
            if (n->entity) st = f(static_cast<RtPrim *>(n->entity));
            // The interrupt is polled after each node, and only when the callback did not fail, so
            // a real failure is not overwritten by RI_INTERRUPTED. A milder status of one
            // primitive is replaced by that of the next, so only the last one reaches the caller.
            if (!failed(st)) st = RiShadingCheckInterrupt() & RI_INTERRUPTED ? RI_INTERRUPTED : st;
        } while (!failed(st) && n != list);
    }
    return st | RiRenderPrimitiveListRelease();
}

// ---- Shader items -------------------------------------------------------------------------

RtShader *copyWithId(RtShader *shader) {
    // The id is set explicitly after the copy because later lookups depend on it: shader arguments
    // are paired by id in shaderObjectCompare. A null result means that the copy failed.
    RtShader *copy = RiShaderCopy(shader);
    if (copy) RiShaderSetId(copy, RiShaderGetId(shader));
    return copy;
}

void destroyShader(void *datum) { RiShaderDestroy(static_cast<RtShader *>(datum)); }

// Releases everything an item owns: the shader copy, the argument copies through destroyShader,
// then the record itself. Only the status of destroying the main copy is returned. A null item is
// accepted and gives 0, so an empty object can be released too.
RtStatus releaseShaderItem(MsShaderItem *item) {
    if (!item) return 0;
    RtStatus st = item->copy ? RiShaderDestroy(item->copy) : 0;
    RiGenericReferenceDestroy(item->arguments, destroyShader);
    giveBack(MS_LIST_SHADER, item);
    return st;
}

// A shader item: a copy of the shader (given its id when asked) and copies
// of its shader-valued arguments.
RtStatus makeShaderItem(RtShader *shader, bool keepId, MsShaderItem **out) {
    *out = nullptr;
    // The item is built completely before out is set. On a failure out stays null and what was
    // made so far has been released, so the caller has nothing to clean up.
    MsShaderItem *item = take<MsShaderItem>(MS_LIST_SHADER);
    if (!item) return MS_NO_MEMORY;
    item->copy = keepId ? copyWithId(shader) : RiShaderCopy(shader);
    if (!item->copy) {
        giveBack(MS_LIST_SHADER, item);
        return MS_NO_MEMORY;
    }
    RtBitfield flags = 0;
    RiShaderGetFlags(shader, 4, &flags);
    if (flags & SHADER_ARGS_FLAG) {
        const RtNat32 count = RiShaderGetArgCount(shader);
        for (RtNat32 i = 0; i < count; ++i) {
            RtData v{};
            // Arguments that cannot be read, are not shaders or hold a null shader are passed over
            // and do not fail the store. With arguments of the types number, shader, null shader,
            // the list ends up with one node.
            if (RiShaderGetArgByIndex(shader, i, &v) != 0 || v.type != RI_TYPE_SHADER || !v.u.ptr) continue;
            RtShader *copy = copyWithId(static_cast<RtShader *>(v.u.ptr));
            RtGenericReference *node = copy ? RiGenericReferenceCreate(copy) : nullptr;
            if (!node) {
                // Here either the copy failed, and copy is null, or its list node failed, and the
                // copy belongs to no list yet. The second case needs this separate destroy,
                // because releaseShaderItem only reaches copies already appended.
                if (copy) RiShaderDestroy(copy);
                releaseShaderItem(item);
                return MS_NO_MEMORY;
            }
            // The append can change which node names the ring, so its result has to be stored back
            // each time.
            item->arguments = RiGenericReferenceAppend(item->arguments, node);
        }
    }
    *out = item;
    return 0;
}

// The item pointer is cleared after the release, so a second destroy of the same object finds null
// and returns 0 instead of releasing the item twice.
RtStatus shaderObjectDestroy(void *x) {
    auto *o = static_cast<RtModelStateObject *>(x);
    if (!o) return MS_NULL_RECORD;
    RtStatus st = releaseShaderItem(static_cast<MsShaderItem *>(o->item));
    o->item = nullptr;
    return st;
}

RtStatus shaderObjectEnquire(void *x, RtNat32, RtNat32, void *, RtData *answer) {
    auto *o = static_cast<RtModelStateObject *>(x);
    if (!o || !answer) return MS_NULL_RECORD;
    // An object without an item leaves the answer exactly as the caller passed it in. The pointer
    // handed out is the object's own copy, still owned by the object, and goes stale at the next
    // store or destroy.
    if (auto *item = static_cast<MsShaderItem *>(o->item)) answerPointer(answer, item->copy);
    return 0;
}

RtStatus shaderObjectCompare(void *a, void *b, RtNat32, RtNat32, const RtData *, RtData *answer) {
    if (!answer) return MS_NULL_RECORD;
    if (nullRule(a, b, answer)) return 0;
    auto *x = static_cast<MsShaderItem *>(static_cast<RtModelStateObject *>(a)->item);
    auto *y = static_cast<MsShaderItem *>(static_cast<RtModelStateObject *>(b)->item);
    // Written before the comparison proper, so that a caller who gets a failing status from
    // RiShaderCompare still finds a defined answer instead of leftovers.
    answerEnum(answer, RI_COMPARE_UNDETERMINED);
    RtShader *ca = x ? x->copy : nullptr;
    RtShader *cb = y ? y->copy : nullptr;
    // Applies the null rule a second time, now to the copies. Two objects stored while there was
    // no shader are therefore equal. Past this line both x and y are known to be non-null, which
    // the argument walk below relies on.
    if (nullRule(ca, cb, answer)) return 0;
    RtInt32 differ = 0;
    RtStatus st = RiShaderCompare(ca, cb, &differ, nullptr);
    if (st != 0) return st;
    if (differ) {
        answerEnum(answer, RI_COMPARE_DIFFERENT);
        return 0;
    }
    bool changed = false;
    st = 0;
    // Arguments are paired by shader id and not by their place in the ring. Arguments with ids 4
    // and 9 in a match 9 and 4 in b, whereas against 4 alone the search for 9 finds nothing and
    // the answer is different. The walk ends at the first difference or failing compare.
    eachNode(x->arguments, [&](RtGenericReference *n) {
        auto *shader = static_cast<RtShader *>(n->datum);
        RtShader *match = nullptr;
        eachNode(y->arguments, [&](RtGenericReference *m) {
            if (RiShaderGetId(static_cast<RtShader *>(m->datum)) != RiShaderGetId(shader)) return true;
            match = static_cast<RtShader *>(m->datum);
            return false;
        });
        if (!match) {
            changed = true;
            return false;
        }
        RtInt32 d = 0;
        st = RiShaderCompare(shader, match, &d, nullptr);
        if (st != 0) return false;
        if (d) changed = true;
        return !changed;
    });
    if (st != 0) return st;
    answerEnum(answer, changed ? RI_COMPARE_DIFFERENT : RI_COMPARE_EQUAL);
    return 0;
}

// Foreground and background: the single object stores the current shader.
RtStatus storeSingleShader(RtModelStateObject *o, RtShader *shader) {
    if (!o) return MS_NULL_RECORD;
    // The old item goes before the new one is made, and o->item is nulled in between. If the copy
    // then fails, makeShaderItem leaves item null and the object ends up empty, not pointing at
    // released memory. With no current shader the object stays empty, which is a valid stored
    // state.
    RtStatus st = releaseShaderItem(static_cast<MsShaderItem *>(o->item));
    o->item = nullptr;
    if (!shader) return st;
    MsShaderItem *item = nullptr;
    st |= makeShaderItem(shader, false, &item);
    o->item = item;
    return st;
}
RtStatus foregroundStore(void *x, RtEnum, const RtData *) {
    return storeSingleShader(static_cast<RtModelStateObject *>(x), RiForegroundGet());
}
RtStatus backgroundStore(void *x, RtEnum, const RtData *) {
    return storeSingleShader(static_cast<RtModelStateObject *>(x), RiBackgroundGet());
}

// Lights and tone shaders: one object per shader of a list, keyed by its id.
RtStatus storeShaderList(RtModelStateClassInstance *instance, RtGenericReference *list, bool lights) {
    RtStatus st = 0;
    eachNode(list, [&](RtGenericReference *n) {
        auto *shader = static_cast<RtShader *>(n->datum);
        if (!shader) return true;
        const RtNat32 id = RiShaderGetId(shader);
        // Ids key the objects, so a shader that appears twice in the list, or two shaders sharing
        // an id, yield one object: the first one met. Without this check the second would be added
        // under a key already in use.
        if (!RiModelStateClassGetObject(instance, id)) {
            MsShaderItem *item = nullptr;
            st = makeShaderItem(shader, true, &item);
            if (!st && lights) {
                // Applied to the copy, so the scene's own light is not reset by the store. No
                // object owns the item yet, so it is released by hand when the reset fails.
                st = RiShaderReset(item->copy);
                if (st) releaseShaderItem(item);
            }
            if (st) return false;
            RtModelStateObject *o = RiModelStateObjectCreateInstance(instance, id);
            if (!o) {
                releaseShaderItem(item);
                st = MS_NOT_MADE;
                return false;
            }
            o->item = item;
            st = RiModelStateClassAddObject(instance, o);
            if (st) {
                releaseShaderItem(item);
                RiModelStateObjectDestroyInstance(o);
                return false;
            }
        }
        // Only the lights of the scene are polled for an interrupt here. Tone shaders and the
        // nested lights of a light group come in with lights false and run through without reset
        // or polling.
        if (lights && (RiShadingCheckInterrupt() & RI_INTERRUPTED)) st = RI_INTERRUPTED;
        return !failed(st);
    });
    return st;
}

RtStatus lightsStore(void *x, RtEnum, const RtData *) {
    auto *instance = static_cast<RtModelStateClassInstance *>(x);
    if (!instance) return MS_NULL_RECORD;
    RtStatus st = beginStore(instance);
    if (!st) st = storeShaderList(instance, RiLightListGet(), true);
    return endStore(instance, st, "LIGHTS");
}

RtStatus toneStore(void *x, RtEnum, const RtData *) {
    auto *instance = static_cast<RtModelStateClassInstance *>(x);
    if (!instance) return MS_NULL_RECORD;
    RtStatus st = beginStore(instance);
    if (!st) st = storeShaderList(instance, RiToneListGet(), false);
    return endStore(instance, st, "TONE SHADERS");
}

// ---- View ------------------------------------------------------------------------------------

RtStatus viewStore(void *x, RtEnum, const RtData *) {
    auto *o = static_cast<RtModelStateObject *>(x);
    if (!o) return MS_NULL_RECORD;
    // The object owns its copy of the view, so the previous one is destroyed before the pointer is
    // replaced. Having no current view is not an error: the item becomes null and 0 is returned,
    // while MS_NO_MEMORY is kept for a view that could not be copied.
    if (o->item) RiViewDestroy(static_cast<RtView>(o->item));
    RtView current = RiViewGet();
    o->item = current ? RiViewCopy(current) : nullptr;
    return current && !o->item ? MS_NO_MEMORY : 0;
}

RtStatus viewDestroy(void *x) {
    auto *o = static_cast<RtModelStateObject *>(x);
    if (!o) return MS_NULL_RECORD;
    RtStatus st = o->item ? RiViewDestroy(static_cast<RtView>(o->item)) : 0;
    o->item = nullptr;
    return st;
}

RtStatus viewCompare(void *a, void *b, RtNat32, RtNat32, const RtData *, RtData *answer) {
    if (!answer) return MS_NULL_RECORD;
    if (nullRule(a, b, answer)) return 0;
    auto *va = static_cast<RtView>(static_cast<RtModelStateObject *>(a)->item);
    auto *vb = static_cast<RtView>(static_cast<RtModelStateObject *>(b)->item);
    answerEnum(answer, RI_COMPARE_UNDETERMINED);
    // Unlike the shader classes, a missing view inside an existing object is reported as
    // MS_NULL_RECORD, even when both are missing, and the answer stays undetermined.
    if (!va || !vb) return MS_NULL_RECORD;
    RtNat32 differences = 0;
    RtStatus st = RiViewCompare(va, vb, 0x80000000u, &differences);
    if (st != 0) return st;
    answerEnum(answer, differences ? RI_COMPARE_DIFFERENT : RI_COMPARE_EQUAL);
    return 0;
}

// ---- Controls --------------------------------------------------------------------------------

RtStatus controlStore(void *x, RtEnum, const RtData *) {
    auto *o = static_cast<RtModelStateObject *>(x);
    if (!o) return MS_NULL_RECORD;
    auto *item = static_cast<MsControlItem *>(o->item);
    // The record is kept from one store to the next and only fetched when the object has none. If
    // reading the control fails below, the object keeps this record with a cleared value, so no
    // value from an earlier store survives.
    if (!item) {
        item = take<MsControlItem>(MS_LIST_CONTROL);
        if (!item) return MS_NO_MEMORY;
        o->item = item;
    }
    // The object's own id doubles as the control id, so an object must be created under the id of
    // the control it is to record.
    item->controlId = o->id;
    item->value = RtData{};
    return RiControlGet(o->id, &item->value);
}

// Refreshes an existing record from the control's current setting and ignores the value passed in.
// It does not create a record, so an object that was never stored is answered with MS_NULL_RECORD.
RtStatus controlUpdate(void *x, RtNat32, RtNat32, const RtData *) {
    auto *o = static_cast<RtModelStateObject *>(x);
    auto *item = o ? static_cast<MsControlItem *>(o->item) : nullptr;
    if (!item) return MS_NULL_RECORD;
    return RiControlGet(o->id, &item->value);
}

RtStatus controlEnquire(void *x, RtNat32, RtNat32, void *, RtData *answer) {
    auto *o = static_cast<RtModelStateObject *>(x);
    auto *item = o ? static_cast<MsControlItem *>(o->item) : nullptr;
    if (!item || !answer) return MS_NULL_RECORD;
    *answer = item->value;
    return 0;
}

RtStatus controlCompare(void *a, void *b, RtNat32, RtNat32, const RtData *, RtData *answer) {
    if (!answer) return MS_NULL_RECORD;
    if (nullRule(a, b, answer)) return 0;
    auto *x = static_cast<MsControlItem *>(static_cast<RtModelStateObject *>(a)->item);
    auto *y = static_cast<MsControlItem *>(static_cast<RtModelStateObject *>(b)->item);
    if (!x || !y) return MS_NULL_RECORD;
    // RiDataCompare reports equality, the opposite sense of the differ flag filled by
    // RiShaderCompare elsewhere here, so the two enum answers below are chosen the other way
    // round.
    RtInt32 equal = 0;
    RtStatus st = RiDataCompare(&x->value, &y->value, &equal);
    if (st != 0) return st;
    answerEnum(answer, equal ? RI_COMPARE_EQUAL : RI_COMPARE_DIFFERENT);
    return 0;
}

RtStatus controlDestroy(void *x) {
    auto *o = static_cast<RtModelStateObject *>(x);
    if (!o || !o->item) return MS_NULL_RECORD;
    giveBack(MS_LIST_CONTROL, o->item);
    o->item = nullptr;
    return 0;
}

// ---- Materials and texture spaces: shared copy records ------------------------------------------

RtBinaryTree *recordTree(RtModelStateClassInstance *instance, bool create) {
    // classData points to a small allocated block that holds the tree pointer, not to the tree
    // itself. The block is attached to the instance only once the tree exists, so after a failed
    // creation classData is still null and a later call can try again. With create false, a class
    // that has recorded nothing gives null.
    auto *block = static_cast<RtBinaryTree **>(instance->classData);
    if (!block && create) {
        block = static_cast<RtBinaryTree **>(RiAllocate(sizeof(RtBinaryTree *)));
        if (!block) return nullptr;
        *block = RiBinaryTreeCreate(nullptr);
        if (!*block) {
            RiDeallocate(block);
            return nullptr;
        }
        instance->classData = block;
    }
    return block ? *block : nullptr;
}

// Gives id 0 a key of its own. Insert, lookup and removal must all go through this function, or
// the record of id 0 would be filed under one key and sought under another.
uintptr_t recordKey(RtNat32 id) { return id ? id : MS_KEY_OF_ZERO; }

// The datum stays null when the instance, the tree or the key is missing, so a null result covers
// all three cases. The record remains owned by the tree's class and is not counted as a new
// reference.
template <class R> R *findRecord(RtModelStateClassInstance *instance, RtNat32 id) {
    RtBinaryTree *tree = instance ? recordTree(instance, false) : nullptr;
    void *datum = nullptr;
    if (tree) RiBinaryTreeGetData(tree, recordKey(id), &datum);
    return static_cast<R *>(datum);
}

RtStatus recordClassDestroy(void *x) {
    auto *instance = static_cast<RtModelStateClassInstance *>(x);
    if (!instance) return MS_NULL_RECORD;
    // The objects have to go before the tree. Destroying a material or texture space object looks
    // its record up in this tree to count down the references, so with the tree gone first the
    // copies could no longer be found and freed.
    RtStatus st = msDefaultClassDestroy(instance);
    if (auto *block = static_cast<RtBinaryTree **>(instance->classData)) {
        st |= RiBinaryTreeDestroy(*block);
        RiDeallocate(block);
        instance->classData = nullptr;
    }
    return st;
}

// Adds one object keyed by the primitive's tag, sharing the copy record of
// id (made by makeRecord when it is the first of that id).
template <class Item, class Record, class Make>
RtStatus addShared(RtModelStateClassInstance *instance, RtNat32 tag, RtNat32 id, int itemList, int recordList,
                   Make makeRecord) {
    // Two keys are at work: the object is filed under the primitive's tag, the copy record under
    // the material's or shader's id. Three primitives with tags 11, 12 and 13 and one material of
    // id 7 give three objects and three items, but a single record whose count goes 1, 2, 3.
    RtModelStateObject *o = RiModelStateObjectCreateInstance(instance, tag);
    if (!o) return MS_NO_MEMORY;
    RtBinaryTree *tree = recordTree(instance, true);
    Item *item = take<Item>(itemList);
    // Both are obtained before the record is looked up, so running out of memory here cannot leave
    // a reference counted for an object that was never completed.
    if (!tree || !item) {
        giveBack(itemList, item);
        RiModelStateObjectDestroyInstance(o);
        return MS_NO_MEMORY;
    }
    auto *record = findRecord<Record>(instance, id);
    if (record) {
        // Only a record found in the tree is counted up. A new one starts at 1, set by makeRecord,
        // so a maker that left the count at its cleared 0 would break the countdown in the
        // object's destroy.
        ++record->references;
    } else {
        record = take<Record>(recordList);
        RtStatus st = record ? makeRecord(record) : MS_NO_MEMORY;
        if (st == 0) st = RiBinaryTreeInsert(tree, recordKey(id), record);
        if (st != 0) {
            giveBack(recordList, record);
            giveBack(itemList, item);
            RiModelStateObjectDestroyInstance(o);
            return MS_NO_MEMORY;
        }
    }
    *item = Item{id, tag, instance};
    // The item holds only the id and the instance, not a pointer to the record. Enquire, update
    // and destroy look the record up afresh, so the instance must outlive its objects.
    o->item = item;
    return RiModelStateClassAddObject(instance, o);
}

RtStatus materialsStore(void *x, RtEnum, const RtData *) {
    auto *instance = static_cast<RtModelStateClassInstance *>(x);
    if (!instance) return MS_NULL_RECORD;
    RtStatus st = beginStore(instance);
    if (!st)
        st = eachRendered([&](RtPrim *p) -> RtStatus {
            // The callback runs once per rendered primitive. A tag that already has an object is
            // skipped, so a primitive met twice does not raise the record's reference count a
            // second time.
            RtMaterial *m = RiPrimitiveGetMaterial(p);
            const RtNat32 tag = RiPrimitiveGetTag(p);
            // A primitive without a material has nothing to record here.
            if (!m || RiModelStateClassGetObject(instance, tag)) return 0;
            const RtNat32 id = RiMaterialGetId(m);
            return addShared<MsMaterialItem, MsMaterialCopy>(
                instance, tag, id, MS_LIST_MATERIAL_ITEM, MS_LIST_MATERIAL_COPY, [&](MsMaterialCopy *r) {
                    r->materialId = id;
                    r->references = 1;
                    r->copy = RiMaterialCopy(m);
                    if (!r->copy) return MS_NO_MEMORY;
                    // The id is put on the copy explicitly, in the same way that copyWithId does
                    // it for shaders, so the copy can be identified with the material it was taken
                    // from.
                    RiMaterialSetId(r->copy, id);
                    msTreesBuild(r); // a partly built set of trees is kept and compared as it is
                    return RtStatus(0);
                });
        });
    return endStore(instance, st, "MATERIALS");
}

RtStatus materialObjectDestroy(void *x) {
    auto *o = static_cast<RtModelStateObject *>(x);
    auto *item = o ? static_cast<MsMaterialItem *>(o->item) : nullptr;
    if (!item) return o ? 0 : MS_NULL_RECORD;
    RtStatus st = 0;
    // Each object gives up one reference and only the last one frees the shared parts. With a
    // count of 3 the first two destroys leave 2 and 1 and release just their own items; the third
    // reaches 0 and also frees the copy, the trees and the record.
    if (auto *r = findRecord<MsMaterialCopy>(item->instance, item->materialId); r && --r->references == 0) {
        if (r->copy) st |= RiMaterialDestroy(r->copy);
        st |= msTreesClear(r);
        // The tree entry is removed before the record returns to its free list, so that the tree
        // does not keep a pointer to a record that may be handed out again.
        RiBinaryTreeRemove(recordTree(item->instance, false), recordKey(item->materialId));
        giveBack(MS_LIST_MATERIAL_COPY, r);
    }
    giveBack(MS_LIST_MATERIAL_ITEM, item);
    o->item = nullptr;
    return st;
}

RtStatus materialObjectEnquire(void *x, RtNat32, RtNat32, void *, RtData *answer) {
    auto *o = static_cast<RtModelStateObject *>(x);
    if (!o || !answer) return MS_NULL_RECORD;
    auto *item = static_cast<MsMaterialItem *>(o->item);
    // A missing item or record is answered with a null pointer and status 0. geometryStore counts
    // on this and tests the pointer as well as the status before using it.
    auto *r = item ? findRecord<MsMaterialCopy>(item->instance, item->materialId) : nullptr;
    answerPointer(answer, r ? r->copy : nullptr);
    return 0;
}

RtStatus materialObjectUpdate(void *x, RtNat32, RtNat32, const RtData *value) {
    auto *o = static_cast<RtModelStateObject *>(x);
    auto *item = o ? static_cast<MsMaterialItem *>(o->item) : nullptr;
    if (!item) return MS_NULL_RECORD;
    // The update changes the shared record, so it shows for every object with the same material
    // id, not just for the one named. The count of references is left alone, since no object is
    // added or removed.
    auto *r = findRecord<MsMaterialCopy>(item->instance, item->materialId);
    if (!r) return MS_NULL_RECORD;
    if (r->copy) {
        RtStatus st = RiMaterialDestroy(r->copy);
        // Stops while the old copy and its trees are still attached to the record. Only after a
        // successful destroy are the pointer and the trees cleared, so the trees do not outlast
        // the copy they describe.
        if (st != 0) return st;
        r->copy = nullptr;
        msTreesClear(r);
    }
    auto *m = value ? static_cast<RtMaterial *>(value->u.ptr) : nullptr;
    // An update without a material is allowed and leaves the record empty but still referenced.
    // Enquiries then answer null until another update supplies a material.
    if (!m) return 0;
    r->copy = RiMaterialCopy(m);
    if (!r->copy) return MS_NO_MEMORY;
    msTreesBuild(r);
    return 0;
}

RtStatus texSpacesStore(void *x, RtEnum, const RtData *) {
    auto *instance = static_cast<RtModelStateClassInstance *>(x);
    if (!instance) return MS_NULL_RECORD;
    RtStatus st = beginStore(instance);
    if (!st)
        st = eachRendered([&](RtPrim *p) -> RtStatus {
            RtShader *shader = RiPrimitiveGetTextureSpace(p);
            const RtNat32 tag = RiPrimitiveGetTag(p);
            if (!shader || RiModelStateClassGetObject(instance, tag)) return 0;
            const RtNat32 id = RiShaderGetId(shader);
            return addShared<MsTexSpaceItem, MsTexSpaceCopy>(
                instance, tag, id, MS_LIST_TEXSPACE_ITEM, MS_LIST_TEXSPACE_COPY, [&](MsTexSpaceCopy *r) {
                    r->shaderId = id;
                    r->references = 1;
                    r->copy = copyWithId(shader);
                    return r->copy ? RtStatus(0) : MS_NO_MEMORY;
                });
        });
    return endStore(instance, st, "TEXTURE SPACES");
}

// Follows object, item, instance and id to the shared record. It gives null for a missing object,
// an empty object or an unknown id, so its callers need one test instead of three.
MsTexSpaceCopy *texSpaceRecord(RtModelStateObject *o) {
    auto *item = o ? static_cast<MsTexSpaceItem *>(o->item) : nullptr;
    return item ? findRecord<MsTexSpaceCopy>(item->instance, item->shaderId) : nullptr;
}

RtStatus texSpaceObjectDestroy(void *x) {
    auto *o = static_cast<RtModelStateObject *>(x);
    auto *item = o ? static_cast<MsTexSpaceItem *>(o->item) : nullptr;
    if (!item) return o ? 0 : MS_NULL_RECORD;
    RtStatus st = 0;
    // The same countdown as for materials: the shader copy, the tree entry and the record go with
    // the last object that uses the id, while the item goes with its own object.
    if (auto *r = texSpaceRecord(o); r && --r->references == 0) {
        if (r->copy) st = RiShaderDestroy(r->copy);
        RiBinaryTreeRemove(recordTree(item->instance, false), recordKey(item->shaderId));
        giveBack(MS_LIST_TEXSPACE_COPY, r);
    }
    giveBack(MS_LIST_TEXSPACE_ITEM, item);
    o->item = nullptr;
    return st;
}

RtStatus texSpaceObjectEnquire(void *x, RtNat32, RtNat32, void *, RtData *answer) {
    auto *o = static_cast<RtModelStateObject *>(x);
    if (!o || !answer) return MS_NULL_RECORD;
    MsTexSpaceCopy *r = texSpaceRecord(o);
    answerPointer(answer, r ? r->copy : nullptr);
    return 0;
}

RtStatus texSpaceObjectUpdate(void *x, RtNat32, RtNat32, const RtData *value) {
    auto *o = static_cast<RtModelStateObject *>(x);
    MsTexSpaceCopy *r = texSpaceRecord(o);
    if (!r) return MS_NULL_RECORD;
    // As with materials, this replaces the copy seen by every object sharing the record. A null
    // value leaves the record without a copy, and the compare then treats it like an object that
    // has none.
    if (r->copy) RiShaderDestroy(r->copy);
    auto *shader = value ? static_cast<RtShader *>(value->u.ptr) : nullptr;
    r->copy = shader ? RiShaderCopy(shader) : nullptr;
    return shader && !r->copy ? MS_NO_MEMORY : 0;
}

RtStatus texSpaceObjectCompare(void *a, void *b, RtNat32, RtNat32, const RtData *, RtData *answer) {
    if (!answer) return MS_NULL_RECORD;
    if (nullRule(a, b, answer)) return 0;
    MsTexSpaceCopy *x = texSpaceRecord(static_cast<RtModelStateObject *>(a));
    MsTexSpaceCopy *y = texSpaceRecord(static_cast<RtModelStateObject *>(b));
    RtShader *ca = x ? x->copy : nullptr;
    RtShader *cb = y ? y->copy : nullptr;
    // Two objects without a copy are equal, and one with a copy differs from one without. A
    // failing shader compare below is reported through the undetermined answer with status 0,
    // whereas shaderObjectCompare passes the failing status on.
    if (nullRule(ca, cb, answer)) return 0;
    RtInt32 differ = 0;
    if (RiShaderCompare(ca, cb, &differ, nullptr) != 0) answerEnum(answer, RI_COMPARE_UNDETERMINED);
    else answerEnum(answer, differ ? RI_COMPARE_DIFFERENT : RI_COMPARE_EQUAL);
    return 0;
}

// ---- Geometry ----------------------------------------------------------------------------------------

// Digest of the primitive's shape at store time: its vertex positions in
// ring order, their number, its bounds and its transform's matrix.
void digestOf(RtPrim *p, MsGeometryDigest *d, RtTransform *transform) {
    *d = MsGeometryDigest{};
    // The digest stands in for the vertices that the stored copy no longer has. A primitive
    // without PROP_VERTS keeps this starting value and a count of 0, so two of those are told
    // apart by their bounds alone. Because each step multiplies, the same positions in another
    // ring order give another value.
    uint64_t h = 1469598103934665603ull; // FNV-1a
    auto mix = [&h](const void *bytes, size_t n) {
        const auto *c = static_cast<const unsigned char *>(bytes);
        for (size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
    };
    RtData v{};
    void *first = nullptr;
    // The property answers with the address of a pointer, so the vertex pointer is copied out of
    // it and v.u.ptr is not itself the vertex. The next property below is read in the same way.
    if (RiPrimitiveGetProperty(p, PROP_VERTS, &v) == 0 && v.u.ptr) std::memcpy(&first, v.u.ptr, sizeof first);
    for (void *vertex = first; vertex;) {
        RtData w{};
        // A vertex whose position cannot be read adds nothing to the hash but is still counted, so
        // the count keeps it from vanishing unnoticed.
        if (RiVertexGetProperty(p, vertex, PROP_VERTEX_WORLD, &w) == 0 && w.u.ptr) mix(w.u.ptr, 3 * sizeof(RtDouble));
        ++d->vertexCount;
        RtData n{};
        void *next = nullptr;
        if (RiVertexGetProperty(p, vertex, PROP_VERTEX_NEXT, &n) != 0 || !n.u.ptr) break;
        std::memcpy(&next, n.u.ptr, sizeof next);
        // The normal end is coming back to the first vertex. The count limit ends a chain that
        // loops without ever returning there, and a null next ends an open chain through the
        // loop's condition.
        if (next == first || d->vertexCount > 100000000u) break;
        vertex = next;
    }
    d->positions = h;
    // Bounds that cannot be read are set to zeros, so whatever a failed call may have written does
    // not enter the byte compare in sameShape.
    if (RiPrimitiveGetBounds(p, d->bounds) != 0) std::memset(d->bounds, 0, sizeof d->bounds);
    // The flag is set only when there is a transform and its matrix could be read. The compare
    // checks it before it looks at the matrices, so an unread matrix does not count as data.
    d->hasMatrix = transform && RiTransformGetMatrix(transform, d->matrix) == 0;
    d->valid = 1;
}

RtStatus geometryStore(void *x, RtEnum, const RtData *) {
    auto *instance = static_cast<RtModelStateClassInstance *>(x);
    if (!instance) return MS_NULL_RECORD;
    RtStatus st = beginStore(instance);
    if (!st)
        st = eachRendered([&](RtPrim *p) -> RtStatus {
            const RtNat32 tag = RiPrimitiveGetTag(p);
            if (RiModelStateClassGetObject(instance, tag)) return 0;
            const RtPrimFlag type = RiPrimitiveGetFlags(p) & 0xFu;
            RtContents *contents = nullptr;
            // Polygon and mesh copies are made with a reduced contents list. For other types
            // contents stays null and is passed to RiPrimitiveCopy as it is.
            if (type == 1 || type == 3)
                contents = RiContentsSubtract(RiPrimitiveGetContents(p),
                                              sizeof GEOMETRY_DROPPED / sizeof GEOMETRY_DROPPED[0], GEOMETRY_DROPPED);
            RtPrim *copy = RiPrimitiveCopy(p, contents);
            if (!copy) return MS_NOT_MADE;
            RtModelStateObject *o = RiModelStateObjectCreateInstance(instance, tag);
            auto *item = o ? take<MsGeometryItem>(MS_LIST_GEOMETRY_ITEM) : nullptr;
            if (!item) {
                RiModelStateObjectDestroyInstance(o);
                RiPrimitiveDestroy(copy);
                return o ? MS_NO_MEMORY : MS_NOT_MADE;
            }
            // The copy's ancestors: the primitive's own, then the primitive.
            RtGeomReference *ancestors = RiPrimitiveGetAncestors(p, 1);
            // Appends the primitive to the ring of its ancestors. With a ring A, B named by B,
            // self->next becomes A and B->next becomes self, giving A, B, primitive. The name must
            // then move to self, or the walk would start at the wrong node.
            if (RtGeomReference *self = RiPrimitiveReferenceCreate(p)) {
                if (ancestors) {
                    self->next = ancestors->next;
                    ancestors->next = self;
                }
                ancestors = self; // the ring is named by its last node
            }
            if (ancestors) {
                RtData list{};
                list.type = RI_TYPE_GENERICPTR;
                list.u.ptr = ancestors;
                RiPrimitiveSetAncestors(copy, &list, 1);
            }
            RtShader *texSpace = RiPrimitiveGetTextureSpace(p);
            RtTransform *transform = RiPrimitiveGetTransform(p);
            item->copy = copy;
            // A separate copy is taken although the primitive copy is given the texture space too,
            // because that one is the live shader. Only this copy keeps the settings of store
            // time, and it is what the compare reads.
            item->texSpace = texSpace ? RiShaderCopy(texSpace) : nullptr;
            digestOf(p, &item->digest, transform);
            // The tag ties the copy to its source. geometryObjectCompare reads it back from the
            // copy to find the matching material objects in both states.
            RiPrimitiveSetTag(copy, tag);
            o->item = item;
            RtStatus added = RiModelStateClassAddObject(instance, o);
            if (added != 0) {
                if (item->texSpace) RiShaderDestroy(item->texSpace);
                RiPrimitiveDestroy(copy);
                giveBack(MS_LIST_GEOMETRY_ITEM, item);
                RiModelStateObjectDestroyInstance(o);
                return added;
            }
            RiPrimitiveSetTextureSpace(copy, texSpace);
            RiPrimitiveSetTransform(copy, transform);
            // The copy carries the material recorded for its tag.
            RtData recorded{};
            // Looks in the same model state for the material stored under this tag, so the
            // materials class has to be stored before the geometry for the copy to get the
            // recorded material. If nothing is found, the copy keeps the material it already has.
            if (RiModelStateEnquire(instance->owner, MS_CLASS_MATERIALS, tag, nullptr, &recorded) == 0 &&
                recorded.u.ptr && recorded.u.ptr != RiPrimitiveGetMaterial(copy))
                RiPrimitiveSetMaterial(copy, static_cast<RtMaterial *>(recorded.u.ptr));
            return 0;
        });
    return endStore(instance, st, "GEOMETRY");
}

RtStatus geometryObjectDestroy(void *x) {
    auto *o = static_cast<RtModelStateObject *>(x);
    if (!o) return MS_NULL_RECORD;
    auto *item = static_cast<MsGeometryItem *>(o->item);
    if (!item) return 0;
    RtStatus st = item->texSpace ? RiShaderDestroy(item->texSpace) : 0;
    st |= item->copy ? RiPrimitiveDestroy(item->copy) : 0;
    giveBack(MS_LIST_GEOMETRY_ITEM, item);
    o->item = nullptr;
    return st;
}

RtStatus geometryObjectEnquire(void *x, RtNat32, RtNat32, void *, RtData *answer) {
    auto *o = static_cast<RtModelStateObject *>(x);
    if (!o || !answer) return MS_NULL_RECORD;
    auto *item = static_cast<MsGeometryItem *>(o->item);
    answerPointer(answer, item ? item->copy : nullptr);
    return 0;
}

bool sameShape(const MsGeometryDigest &a, const MsGeometryDigest &b) {
    // A digest that was never filled has valid 0. Two of those count as the same shape and one
    // against a filled one as different, without reading the other fields.
    if (!a.valid || !b.valid) return a.valid == b.valid;
    return a.vertexCount == b.vertexCount && a.positions == b.positions &&
           std::memcmp(a.bounds, b.bounds, sizeof a.bounds) == 0;
}

RtStatus geometryObjectCompare(void *a, void *b, RtNat32, RtNat32, const RtData *mode, RtData *answer) {
    if (!answer) return MS_NULL_RECORD;
    RtNat32 m = modeOf(mode);
    // Unknown modes are treated as 0x50000. That value and 0x50005 behave alike here: both give an
    // enum answer and stop at the first difference, while the bits mode goes through all checks
    // and collects what differs.
    if (m != 0x50000u && m != 0x50005u && m != RI_MODELSTATE_MODE_GEOMETRY_BITS) m = 0x50000u;
    const bool bitsMode = m == RI_MODELSTATE_MODE_GEOMETRY_BITS;
    auto *oa = static_cast<RtModelStateObject *>(a);
    auto *ob = static_cast<RtModelStateObject *>(b);
    if (!oa || !ob) {
        if (bitsMode) answerBits(answer, !oa && !ob ? 0 : 0x1Fu);
        else answerEnum(answer, !oa && !ob ? RI_COMPARE_EQUAL : RI_COMPARE_DIFFERENT);
        return 0;
    }
    auto *ia = static_cast<MsGeometryItem *>(oa->item);
    auto *ib = static_cast<MsGeometryItem *>(ob->item);
    if (!ia || !ib) return MS_NULL_RECORD;
    const RtNat32 tag = RiPrimitiveGetTag(ia->copy);
    // The path runs from the object to its class instance and on to the model state. The states
    // are needed because materials are held by another class and have to be compared through them.
    RtModelState *sa = oa->owner ? oa->owner->owner : nullptr;
    RtModelState *sb = ob->owner ? ob->owner->owner : nullptr;
    RtNat32 bits = 0;
    RtNat32 result = RI_COMPARE_UNDETERMINED;
    // All later exits go through here, so the answer has the type that the mode asks for. Setting
    // only result or only bits would leave one of the two modes without its finding.
    auto finish = [&](RtStatus st) {
        if (bitsMode) answerBits(answer, bits);
        else answerEnum(answer, result);
        return st;
    };
    if (!sa || !sb) {
        result = !sa ? RI_COMPARE_EQUAL : RI_COMPARE_DIFFERENT;
        return finish(MS_NULL_RECORD);
    }
    // Both states are there: the comparison proper can be made.
    RtData full{};
    full.type = RI_TYPE_ENUM;
    full.u.n32 = 0x50000u;
    RtData materials{};
    // The materials are compared by tag through the two states and always in mode 0x50000,
    // whatever mode the geometry compare was given, so that an enum comes back to be tested.
    RtStatus st = RiModelStateCompare(sa, sb, MS_CLASS_MATERIALS, tag, &full, &materials);
    const bool materialSame = st == 0 && materials.type == RI_TYPE_ENUM && materials.u.n32 == RI_COMPARE_EQUAL;
    // Suppose both material and transform differ. In an enum mode the function ends here with the
    // answer of the material compare. In bits mode it goes on, and the result holds the material
    // and the transform bit together. A failed material compare also sets the bit, or gives
    // undetermined.
    if (!materialSame) {
        bits |= RI_MODELSTATE_GEOMETRY_MATERIAL;
        if (!bitsMode) {
            result = st != 0 ? RI_COMPARE_UNDETERMINED : materials.u.n32;
            return finish(0);
        }
    }
    // The transform and the shape as they were when each state was stored.
    const MsGeometryDigest &da = ia->digest;
    const MsGeometryDigest &db = ib->digest;
    // The matrices are compared only when both were read. One with and one without a matrix
    // already counts as a changed transform, and the flag test keeps memcmp from being asked about
    // that case.
    if (da.hasMatrix != db.hasMatrix ||
        (da.hasMatrix && std::memcmp(da.matrix, db.matrix, sizeof da.matrix) != 0)) {
        bits |= RI_MODELSTATE_GEOMETRY_TRANSFORM;
        if (!bitsMode) {
            result = RI_COMPARE_DIFFERENT;
            return finish(0);
        }
    }
    if (!sameShape(da, db)) {
        bits |= RI_MODELSTATE_GEOMETRY_SHAPE;
        if (!bitsMode) {
            result = RI_COMPARE_DIFFERENT;
            return finish(0);
        }
    }
    if (!ia->texSpace && !ib->texSpace) {
        result = RI_COMPARE_EQUAL;
    } else if (!ia->texSpace || !ib->texSpace) {
        result = RI_COMPARE_DIFFERENT;
        bits |= RI_MODELSTATE_GEOMETRY_TEXTURE_SPACE;
    } else {
        RtInt32 differ = 0;
        // A compare that fails sets the texture space bit as well, so in bits mode an uncertain
        // outcome is reported as a difference, while the enum modes can say undetermined.
        if (RiShaderCompare(ia->texSpace, ib->texSpace, &differ, nullptr) != 0) {
            result = RI_COMPARE_UNDETERMINED;
            bits |= RI_MODELSTATE_GEOMETRY_TEXTURE_SPACE;
        } else if (differ) {
            result = RI_COMPARE_DIFFERENT;
            bits |= RI_MODELSTATE_GEOMETRY_TEXTURE_SPACE;
        } else {
            result = RI_COMPARE_EQUAL;
        }
    }
    return finish(0);
}

// ---- Light groups ------------------------------------------------------------------------------------

// Model-level store of a light group's nested state: its lights instance
// receives copies of the group's lights.
RtStatus nestedLightStore(void *x, RtEnum, const RtData *) {
    auto *state = static_cast<RtModelState *>(x);
    ShModelStates *p = part();
    RtModelStateClassInstance *instance = RiModelStateGetClass(state, MS_CLASS_LIGHTS);
    if (!instance || !p) return MS_NULL_RECORD;
    // The callback receives only the nested state, so the group comes from storingGroup, which
    // lightGroupsStore sets just before it starts the nested store. Calling this outside that
    // window would find no group there.
    RtGenericReference *lights = RiLightGroupGetLights(p->storingGroup);
    RtStatus st = storeShaderList(instance, lights, false);
    // The status is set directly here because the nested instance does not go through beginStore
    // and endStore, so no warning under the name LIGHTS is raised for it.
    instance->status = failed(st) ? MS_STORE_FAILED : MS_STORED;
    // The store's own failure is answered with the release's status.
    return st | RiShaderReferenceDestroy(lights, 0);
}

RtStatus lightGroupItemRelease(MsLightGroupItem *item) {
    if (!item) return 0;
    // The nested state belongs to the item and is destroyed with it. It is still null when an
    // earlier step of the store failed, and then only the record is returned.
    RtStatus st = item->nested ? RiModelStateDestroy(item->nested) : 0;
    giveBack(MS_LIST_LIGHT_GROUP, item);
    return st;
}

RtStatus lightGroupsStore(void *x, RtEnum, const RtData *) {
    auto *instance = static_cast<RtModelStateClassInstance *>(x);
    ShModelStates *p = part();
    if (!instance || !p) return MS_NULL_RECORD;
    RtStatus st = beginStore(instance);
    if (!st)
        eachNode(RiLightGroupListGet(), [&](RtGenericReference *n) {
            auto *group = static_cast<RtLightGroup *>(n->datum);
            if (!group) return true;
            const RtNat32 id = RiLightGroupGetId(group);
            if (RiModelStateClassGetObject(instance, id)) return true;
            RtModelStateObject *o = RiModelStateObjectCreateInstance(instance, id);
            if (!o) {
                st = MS_NOT_MADE;
                return false;
            }
            auto *item = take<MsLightGroupItem>(MS_LIST_LIGHT_GROUP);
            RtData intensity{}, colour{};
            // From here on each step runs only while st is 0, so the first failure falls through
            // to the single clean-up block at the end, which copes with whatever was made up to
            // that point.
            if (!item) st = MS_NO_MEMORY;
            if (!st) st = RiLightGroupGetArg(group, 0, &intensity);
            if (!st) st = RiLightGroupGetArg(group, 1, &colour);
            if (!st) {
                item->intensity = intensity.u.d;
                // The colour's three values are copied into the item instead of keeping the
                // pointer, so the record does not depend on the group's argument after the store.
                std::memcpy(item->colour, colour.u.dv, sizeof item->colour);
                item->nested = RiModelStateCreate();
                if (!item->nested) st = MS_NOT_MADE;
            }
            if (!st) {
                RiModelStateSetCallBack(item->nested, RI_MODELSTATE_STORE, (RtFunc)nestedLightStore);
                // Hands the group to nestedLightStore. It has to be set before the store that
                // triggers the callback and is cleared right after it, failed or not, so that no
                // pointer to the group is left in the module state.
                p->storingGroup = group;
                RtData flags{};
                flags.type = RI_TYPE_ENUM;
                flags.u.n32 = 0x10u;
                st = RiModelStateStore(item->nested, 0x50001u, &flags);
                p->storingGroup = nullptr;
            }
            if (!st) {
                o->item = item;
                st = RiModelStateClassAddObject(instance, o);
                // The object must let go of the item before the clean-up below releases it,
                // otherwise it would be destroyed while still pointing at a released record.
                if (st) o->item = nullptr;
            }
            if (st) {
                lightGroupItemRelease(item);
                RiModelStateObjectDestroyInstance(o);
                return false;
            }
            return true;
        });
    return endStore(instance, st, "LIGHT GROUPS");
}

RtStatus lightGroupObjectDestroy(void *x) {
    auto *o = static_cast<RtModelStateObject *>(x);
    if (!o || !o->item) return MS_NULL_RECORD;
    RtStatus st = lightGroupItemRelease(static_cast<MsLightGroupItem *>(o->item));
    o->item = nullptr;
    return st;
}

RtStatus lightGroupObjectCompare(void *a, void *b, RtNat32, RtNat32, const RtData *mode, RtData *answer) {
    if (!answer) return MS_NULL_RECORD;
    if (nullRule(a, b, answer)) return 0;
    auto *x = static_cast<MsLightGroupItem *>(static_cast<RtModelStateObject *>(a)->item);
    auto *y = static_cast<MsLightGroupItem *>(static_cast<RtModelStateObject *>(b)->item);
    if (!x || !y) return MS_NULL_RECORD;
    // The structure mode looks only at the lights of the two groups, through their nested states.
    // In other modes only intensity and colour count, so two groups with different lights but the
    // same arguments are equal. As the bytes are compared, 0.0 and -0.0 count as different.
    if (modeOf(mode) == RI_MODELSTATE_MODE_STRUCTURE)
        return RiModelStateCompare(x->nested, y->nested, MS_CLASS_LIGHTS, 0, mode, answer);
    // The four doubles of the arguments, byte for byte.
    const bool same = std::memcmp(&x->intensity, &y->intensity, sizeof x->intensity) == 0 &&
                      std::memcmp(x->colour, y->colour, sizeof x->colour) == 0;
    answerEnum(answer, same ? RI_COMPARE_EQUAL : RI_COMPARE_DIFFERENT);
    return 0;
}

// ---- Registration ------------------------------------------------------------------------------------

struct Callback {
    // True registers the function for the objects of the class, false for the class instance. The
    // functions take a void pointer and cast it to one type or the other, so a wrong flag compiles
    // but makes the function read the wrong kind of record.
    bool object;
    RtNat32 slot;
    RtFunc function;
};

struct ClassSpec {
    RtNat32 id;
    RtNat32 size; // 0: the view data size
    // Unused entries are zero-filled and skipped at registration because their function is null.
    // Materials and texture spaces fill all six, so a further callback for them needs a larger
    // array.
    Callback callbacks[6];
};

#define CB(o, s, f) {o, s, (RtFunc)f}
// The cast in CB removes the signature, so the compiler no longer checks that a function fits its
// slot. Stores take an enum and data, compares take two objects and an answer, and destroys take
// just the pointer.
const ClassSpec CLASSES[] = {
    {MS_CLASS_VIEW, 0,
     {CB(true, RI_MODELSTATE_STORE, viewStore), CB(true, RI_MODELSTATE_COMPARE, viewCompare),
      CB(true, RI_MODELSTATE_DESTROY, viewDestroy)}},
    {MS_CLASS_FOREGROUND, 32,
     {CB(true, RI_MODELSTATE_STORE, foregroundStore), CB(true, RI_MODELSTATE_ENQUIRE, shaderObjectEnquire),
      CB(true, RI_MODELSTATE_COMPARE, shaderObjectCompare), CB(true, RI_MODELSTATE_DESTROY, shaderObjectDestroy)}},
    {MS_CLASS_BACKGROUND, 32,
     {CB(true, RI_MODELSTATE_STORE, backgroundStore), CB(true, RI_MODELSTATE_ENQUIRE, shaderObjectEnquire),
      CB(true, RI_MODELSTATE_COMPARE, shaderObjectCompare), CB(true, RI_MODELSTATE_DESTROY, shaderObjectDestroy)}},
    {MS_CLASS_LIGHTS, 32,
     {CB(false, RI_MODELSTATE_STORE, lightsStore), CB(true, RI_MODELSTATE_ENQUIRE, shaderObjectEnquire),
      CB(true, RI_MODELSTATE_COMPARE, shaderObjectCompare), CB(true, RI_MODELSTATE_DESTROY, shaderObjectDestroy)}},
    {MS_CLASS_MATERIALS, 232 + 4 * 32,
     {CB(false, RI_MODELSTATE_STORE, materialsStore), CB(false, RI_MODELSTATE_DESTROY, recordClassDestroy),
      CB(true, RI_MODELSTATE_COMPARE, msMaterialObjectCompare), CB(true, RI_MODELSTATE_DESTROY, materialObjectDestroy),
      CB(true, RI_MODELSTATE_ENQUIRE, materialObjectEnquire), CB(true, RI_MODELSTATE_UPDATE, materialObjectUpdate)}},
    {MS_CLASS_TEXTURE_SPACES, 32,
     {CB(false, RI_MODELSTATE_STORE, texSpacesStore), CB(false, RI_MODELSTATE_DESTROY, recordClassDestroy),
      CB(true, RI_MODELSTATE_COMPARE, texSpaceObjectCompare), CB(true, RI_MODELSTATE_DESTROY, texSpaceObjectDestroy),
      CB(true, RI_MODELSTATE_ENQUIRE, texSpaceObjectEnquire), CB(true, RI_MODELSTATE_UPDATE, texSpaceObjectUpdate)}},
    {MS_CLASS_GEOMETRY, 8,
     {CB(false, RI_MODELSTATE_STORE, geometryStore), CB(true, RI_MODELSTATE_COMPARE, geometryObjectCompare),
      CB(true, RI_MODELSTATE_DESTROY, geometryObjectDestroy), CB(true, RI_MODELSTATE_ENQUIRE, geometryObjectEnquire)}},
    {MS_CLASS_TONE, 32,
     {CB(false, RI_MODELSTATE_STORE, toneStore), CB(true, RI_MODELSTATE_COMPARE, shaderObjectCompare),
      CB(true, RI_MODELSTATE_DESTROY, shaderObjectDestroy), CB(true, RI_MODELSTATE_ENQUIRE, shaderObjectEnquire)}},
    {MS_CLASS_CONTROLS, 64,
     {CB(true, RI_MODELSTATE_STORE, controlStore), CB(true, RI_MODELSTATE_UPDATE, controlUpdate),
      CB(true, RI_MODELSTATE_ENQUIRE, controlEnquire), CB(true, RI_MODELSTATE_COMPARE, controlCompare),
      CB(true, RI_MODELSTATE_DESTROY, controlDestroy)}},
    {MS_CLASS_LIGHT_GROUPS, 128,
     {CB(false, RI_MODELSTATE_STORE, lightGroupsStore), CB(true, RI_MODELSTATE_COMPARE, lightGroupObjectCompare),
      CB(true, RI_MODELSTATE_DESTROY, lightGroupObjectDestroy)}},
};
#undef CB

// Must name the same ten classes as CLASSES, or a class would be created at start and not
// destroyed. Geometry stands before materials, whose recorded copies the geometry copies may
// carry.
constexpr RtNat32 TERMINATE_ORDER[] = {MS_CLASS_VIEW,      MS_CLASS_GEOMETRY,     MS_CLASS_FOREGROUND,
                                       MS_CLASS_BACKGROUND, MS_CLASS_LIGHTS,      MS_CLASS_LIGHT_GROUPS,
                                       MS_CLASS_MATERIALS, MS_CLASS_TEXTURE_SPACES, MS_CLASS_TONE,
                                       MS_CLASS_CONTROLS};

void destroyLists(ShModelStates *p) {
    // Each entry is nulled after its list is destroyed. From then on take gives null and giveBack
    // does nothing, and a second call of this function finds no list to destroy again.
    for (RtFreeList *&l : p->lists) {
        if (l) RiFreeListDestroy(l);
        l = nullptr;
    }
}

} // namespace

RtStatus msClassesStart(RtShadingState *s) {
    ShModelStates *p = &s->modelStates;
    if (!s->reflect.listBuffer)
        s->reflect.listBuffer = static_cast<RtNat32 *>(RiAllocate(LIST_BUFFER_WORDS * sizeof(RtNat32)));
    bool ok = s->reflect.listBuffer != nullptr;
    for (int i = 0; ok && i < MS_LISTS; ++i) {
        p->lists[i] = RiFreeListCreate(FREE_LISTS[i].id, FREE_LISTS[i].size);
        ok = p->lists[i] != nullptr;
    }
    // A failure part way through destroys the lists made before it. The entries after the failing
    // one must already be null when the start is called, since destroyLists destroys each entry
    // that is not null.
    if (!ok) {
        destroyLists(p);
        RiDeallocate(s->reflect.listBuffer);
        s->reflect.listBuffer = nullptr;
        return MS_NO_MEMORY;
    }
    std::memset(s->reflect.listBuffer, 0, LIST_BUFFER_WORDS * sizeof(RtNat32));
    for (const ClassSpec &c : CLASSES) {
        RtStatus st = RiModelStateClassCreate(c.id);
        if (st != 0) return st;
        RtStatus settings = 0;
        for (const Callback &cb : c.callbacks) {
            if (!cb.function) continue;
            // The statuses are collected, so all callbacks of a class are attempted and its object
            // size is set before a failure is returned. The classes that follow are then not
            // created.
            settings |= cb.object ? RiModelStateObjectSetCallBack(c.id, cb.slot, cb.function)
                                  : RiModelStateClassSetCallBack(c.id, cb.slot, cb.function);
        }
        RiModelStateClassSetObjectSize(c.id, c.size ? c.size : (RtNat32)RiViewSize());
        if (settings) return settings;
    }
    return 0;
}

RtStatus msClassesTerminate(RtShadingState *s) {
    ShModelStates *p = &s->modelStates;
    destroyLists(p);
    RiDeallocate(s->reflect.listBuffer);
    s->reflect.listBuffer = nullptr;
    RtStatus st = 0;
    for (RtNat32 id : TERMINATE_ORDER) st |= RiModelStateClassDestroy(id);
    return st;
}

RtNat32 msObjectMemory(RtModelStateObject *o) {
    // An estimate by counting, with fixed amounts per part. It answers 0 for an empty object and
    // for the classes that have no case below.
    if (!o || !o->item) return 0;
    switch (o->classId) {
    case MS_CLASS_MATERIALS: {
        auto *item = static_cast<MsMaterialItem *>(o->item);
        auto *r = findRecord<MsMaterialCopy>(item->instance, item->materialId);
        RtMaterial *m = r ? r->copy : nullptr;
        if (!m) return 0;
        RtNat32 bytes = 0;
        // Adds 32 for each filled override slot and for a texture space, and 12 for each light
        // node. Two slots, a texture space, three lights and class lists of one and two nodes give
        // 96 + 36 + 36 = 168. The shared copy is counted for each object that refers to it, so the
        // sum over several primitives with one material counts it repeatedly.
        for (RtShader *slot : m->overrides.slot)
            if (slot) bytes += 32;
        if (m->textureSpace) bytes += 32;
        auto nodes = [](RtGenericReference *list) {
            RtNat32 n = 0;
            eachNode(list, [&n](RtGenericReference *) {
                ++n;
                return true;
            });
            return n;
        };
        bytes += 12 * nodes(m->lights);
        for (RtGenericReference *list : m->lightsByClass) bytes += 12 * nodes(list);
        return bytes;
    }
    case MS_CLASS_GEOMETRY: return static_cast<MsGeometryItem *>(o->item)->texSpace ? 76 : 44;
    case MS_CLASS_LIGHT_GROUPS: return RiModelStateMemory(static_cast<MsLightGroupItem *>(o->item)->nested);
    default: return 0;
    }
}

// Gives code outside this file's unnamed namespace access to the shared record. The result is null
// when nothing is recorded for the id, and it adds no reference, so it must not be kept beyond the
// objects that use it.
MsMaterialCopy *msMaterialRecord(RtModelStateClassInstance *instance, RtNat32 id) {
    return findRecord<MsMaterialCopy>(instance, id);
}
