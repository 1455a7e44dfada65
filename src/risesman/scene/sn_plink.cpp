// Links of appearance entities (material, texture space, radiosity
// reference) to kernel primitives through the primitive property
// "entities" (330), the optional lookup tables that find the primitives of
// an entity, and the application of links before a render.

#include <stdlib.h>
#include <string.h>

#include "quarn/rimaterial.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smmask.h"
#include "risesman/scene/smprim.h"
#include "risesman/core/smqueue.h"
#include "risesman/core/smsessions.h"
#include "risesman/core/smstr.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "risesman/scene/smlight.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_READ = 0x20000402u;
// Is OR-ed into a variable number by slotOfEntity, which then looks only at the status and ignores
// the data.
constexpr RtNat32 CHECK_ONLY = 0x10000u;
constexpr RtNat32 REFERENCE_TYPE = 2;
constexpr RtNat32 LIGHT_TYPE = 7;
constexpr RtNat32 ATTACH = 0x30000u;
// Status bit that tells that at least one change got past the filter and was handed to the change
// hook. The tree functions mask their results with it, so other status bits do not reach their
// callers.
constexpr RtStatus APPLIED = 0x8000000u;
// A slot's state says what its value holds. 0 means a path text owned by the links; nonzero means
// an entity pointer, which is not owned. 3 is the starting value for an entity whose update number
// has not been recorded yet; resolve later replaces it with larger update numbers.
constexpr RtNat32 STATE_RESOLVED = 3;
// Marker value rather than a real mask: inMask compares against it first and accepts each slot
// without testing single types.
const RtEntityMask ALL_SLOTS = (RtEntityMask)5;

// Answers null until the primitive pool exists, so table and hook then behave as if no tables and
// no change hook were set.
RtSmPrimitiveState *area() { return smState && smState->prims.pool ? &smState->prims : nullptr; }

// These three arrays run in parallel and are indexed by slot: 0 material, 1 texture space, 2
// radiosity. The same order fixes the index into the lookup tables, the bits of the stream word
// and the attribute numbers of the archive element, so reordering the slots would change the
// stored formats too.
const RtNat32 SLOT_TYPES[3] = {3, 13, 16};
const RtNat32 SLOT_VARIABLES[3] = {66, 67, 68};
const RtNat32 SLOT_CHANGES[3] = {RI_PRIM_CHANGE_MATERIAL, RI_PRIM_CHANGE_TEXSPACE, RI_PRIM_CHANGE_RADIOSITY};

void **slotValue(PrimitiveLinks *l, int k) {
    return k == 0 ? &l->material : k == 1 ? &l->textureSpace : &l->radiosity;
}
RtNat32 *slotState(PrimitiveLinks *l, int k) {
    return k == 0 ? &l->materialState : k == 1 ? &l->textureSpaceState : &l->radiosityState;
}

// Entity types 3 and 15 share the material slot, so a caller may unlink or ask for a material with
// either. An unknown type gives -1, which callers must test before they index with it.
int slotOfType(RtNat32 type) {
    switch (type) {
    case 3:
    case 15: return 0;
    case 13: return 1;
    case 16: return 2;
    default: return -1;
    }
}

// Finds the slot by probing which of the three slot variables the entity answers, not by its
// entity type. The first variable that succeeds wins, so an entity that had both 66 and 67 would
// count as a material.
int slotOfEntity(RtEntity *e) {
    for (int k = 0; k < 3; ++k) {
        RtData d{};
        if (RiEntityGetVariableBody(e, SLOT_VARIABLES[k] | CHECK_ONLY, &d) == RI_OK) return k;
    }
    return -1;
}

// Null covers an entity that is gone, a variable that cannot be read and a value that is not a
// pointer. Linking such an entity therefore takes the matching property off the primitive, see
// setObject.
void *kernelObject(RtEntity *e, int k) {
    RtData d{};
    if (smEntityGone(e) || RiEntityGetVariableBody(e, SLOT_VARIABLES[k], &d) != RI_OK) return nullptr;
    return d.type == RI_TYPE_GENERICPTR ? d.u.ptr : nullptr;
}

RtHashTable *table(int k) {
    RtSmPrimitiveState *a = area();
    return a ? a->tables[k] : nullptr;
}

RtStatus hook(RtPrim *prim, RtNat32 changes) {
    RtSmPrimitiveState *a = area();
    return a && a->changeHook ? a->changeHook(prim, changes) : RI_OK;
}

// ---- Lookup tables: per entity, a ring of the primitives that link it. ------

void tableRemove(RtHashTable *t, RtPrim *prim, void *entity) {
    // Tables are optional: with the table off or no entity the call does nothing, so callers pass
    // table(k) without testing it.
    if (!t || !entity) return;
    auto *ring = (RtGeomReference *)RiHashTableExtractRecord(t, (uintptr_t)entity);
    if (!ring) return;
    RtGeomReference *rest = nullptr;
    // Rebuild the ring without the primitive's node.
    RtGeomReference *n = ring->next;
    // Only the first node that names the primitive is dropped. A ring of A, P, B becomes A, B when
    // P is removed, while a ring that lists P twice keeps one P.
    bool found = false;
    RtGeomReference *stop = ring->next;
    do {
        RtGeomReference *next = n->next;
        if (!found && n->entity == prim) found = true;
        else rest = RiPrimitiveReferenceAppend(rest, n->entity);
        n = next;
    } while (n != stop);
    RiPrimitiveReferenceDestroy(ring, 0);
    // The old ring is already destroyed, so the record must be replaced even when nothing is left.
    // For a ring that held only this primitive a null record is stored, and tableAdd later starts
    // a new ring from it.
    RiHashTableStoreRecord(t, (uintptr_t)entity, rest);
}

void tableAdd(RtHashTable *t, RtPrim *prim, void *entity) {
    if (!t || !entity) return;
    auto *ring = (RtGeomReference *)RiHashTableExtractRecord(t, (uintptr_t)entity);
    RtGeomReference *n = RiPrimitiveReferenceAppend(ring, prim);
    // The extract call leaves the record in the table, so a store is needed only when appending
    // gave a different ring pointer, as it does for the first primitive of an entity.
    if (n != ring) RiHashTableStoreRecord(t, (uintptr_t)entity, n);
}

void tableMove(RtHashTable *t, RtPrim *prim, void *from, void *to) {
    if (!t) return;
    tableRemove(t, prim, from);
    tableAdd(t, prim, to);
}

// The table does not own its rings, so each one is destroyed in a walk before the table itself
// goes.
void tableFree(RtHashTable *t) {
    uintptr_t key = 0;
    void *record = nullptr;
    for (RtInt32 more = RiHashTableGetFirst(t, &key, &record); more; more = RiHashTableGetNext(t, &key, &record))
        RiPrimitiveReferenceDestroy((RtGeomReference *)record, 0);
    RiHashTableDestroy(t);
}

// ---- Property "entities" (330) --------------------------------------------------

PrimitiveLinks *linksOf(RtPrim *prim) {
    // Looks for the property in the contents first, so a primitive that does not store it gives
    // null without a property read.
    if (!prim || RiContentsFindOffset(RiPrimitiveGetContents(prim), RI_PROP_ENTITIES) < 0) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_ENTITIES, &d) != RI_OK || !d.u.ptr) return nullptr;
    return *(PrimitiveLinks **)d.u.ptr; // answered by address
}

// The property call takes the address of the pointer, the counterpart of the extra dereference in
// linksOf. Passing the record itself would store its first bytes as the pointer.
RtStatus storeLinks(RtPrim *prim, PrimitiveLinks *l) {
    void *p = l;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = &p;
    return RiPrimitiveSetProperty(prim, RI_PROP_ENTITIES, &d);
}

void freeSlotText(PrimitiveLinks *l, int k) {
    // Only state 0 means the links own the value; in other states it is an entity pointer and must
    // not be deallocated. The state is left as it is, so a caller that keeps the record has to set
    // it again, and must do so after this call, since the test here reads the old state.
    if (*slotState(l, k) == 0 && *slotValue(l, k)) RiDeallocate(*slotValue(l, k));
    *slotValue(l, k) = nullptr;
}

PrimitiveLinks *newLinks() {
    auto *l = (PrimitiveLinks *)RiAllocate(sizeof(PrimitiveLinks));
    if (!l) return nullptr;
    memset(l, 0, sizeof *l);
    // Zeroed memory would mean state 0, a path text, in each slot. Starting at the resolved state
    // makes an empty slot look like an entity slot without an entity.
    for (int k = 0; k < 3; ++k) *slotState(l, k) = STATE_RESOLVED;
    l->shareCount = 1;
    return l;
}

// Property "entities" in an archive: a "PrimEntities" element whose
// attributes are the path texts (material, texture space, radiosity
// reference). Every primitive that stores the property writes one, empty
// when it links nothing, so that the reader's property order holds.
constexpr RtNat32 LINKS_TAG = 0x170072u;

RtStatus linksElementWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *l = (PrimitiveLinks *)object;
    if (!table) return BAD;
    RtStatus status = RI_OK;
    // With no links the loop is skipped but the element is still written below. An entity that is
    // gone is left out, while a path text not yet resolved is written back unchanged, so an
    // unapplied link survives another save.
    for (int k = 0; l && k < 3 && !RI_STATUS_FAILED(status); ++k) {
        void *v = *slotValue(l, k);
        if (!v) continue;
        const void *text = *slotState(l, k) == 0 ? v : smEntityGone((RtEntity *)v) ? nullptr : RiEntityPathText((RtEntity *)v);
        if (text) status |= RiGStringElementSet(text, table, (RtNat32)k + 1);
    }
    if (!RI_STATUS_FAILED(status)) status |= RiSMAElementWriteAttributes(writer, LINKS_TAG, table);
    return status;
}

// Builds the links from the attribute texts and hands them to the element as its object. Each text
// found becomes a state 0 slot, which makes the links responsible for freeing it; if the object
// cannot be set, texts and record are freed here.
RtStatus linksElementEnd(RtArchiveElement *element, RtStatus) {
    PrimitiveLinks *l = newLinks();
    if (!l) return RI_ERR_NO_MEMORY;
    for (int k = 0; k < 3; ++k) {
        void *text = nullptr;
        if (RiGStringElementGet(element, (RtNat32)k + 1, &text) == RI_OK && text) {
            *slotValue(l, k) = text;
            *slotState(l, k) = 0;
        }
    }
    const RtStatus status = RiSMAElementSetObject(element, l);
    if (status != RI_OK) {
        for (int k = 0; k < 3; ++k) freeSlotText(l, k);
        RiDeallocate(l);
    }
    return status;
}

// Frees links that no primitive took over. linksArchiveRead clears the value when it takes the
// record, so the two cannot free it twice.
void linksElementRelease(RtArchiveValue *value) {
    auto *l = (PrimitiveLinks *)value->value;
    value->value = nullptr;
    if (!l) return;
    for (int k = 0; k < 3; ++k) freeSlotText(l, k);
    RiDeallocate(l);
}

RtStatus linksArchiveWrite(RtPrim *prim, void *writer) {
    return RiSMAObjectWrite(LINKS_TAG, (RcElementHandler *)writer, 0, 0, linksOf(prim));
}

RtStatus linksArchiveRead(RtPrim *prim, void *argument) {
    auto *v = (RtArchiveValue *)argument;
    if (!v || (v->type & 0xFFFFFF) != (RtInt32)LINKS_TAG || !v->value || v->borrowed) return RI_OK;
    auto *l = (PrimitiveLinks *)v->value;
    // Ownership moves from the archive value to this function. From here the record must be stored
    // on the primitive or freed on each path; otherwise it would leak, as the release callback no
    // longer sees it.
    v->type = -1;
    v->value = nullptr;
    // An empty element only keeps the property order in the archive, so its record is dropped
    // instead of being attached to the primitive.
    if (!l->material && !l->textureSpace && !l->radiosity) {
        RiDeallocate(l);
        return RI_OK;
    }
    const RtStatus status = storeLinks(prim, l);
    if (RI_STATUS_FAILED(status)) {
        for (int k = 0; k < 3; ++k) freeSlotText(l, k);
        RiDeallocate(l);
    }
    return status;
}

RtStatus linksCopy(RtPrim *source, RtPrim *target) {
    PrimitiveLinks *l = linksOf(source);
    // The target shares the source's record instead of getting its own. One copy takes the count
    // from 1 to 2, and linksRelease frees the slots only when the last holder lets go. A source
    // without links stores null.
    if (l) l->shareCount++;
    return storeLinks(target, l);
}

RtStatus linksInitialise(RtPrim *prim) {
    const RtInt32 o = RiContentsFindOffset(RiPrimitiveGetContents(prim), RI_PROP_ENTITIES);
    // Clears the raw pointer in the primitive's block, so that linksOf reads null and not leftover
    // memory before the first link is stored.
    if (o >= 0 && prim->block) memset((char *)prim->block + o, 0, sizeof(void *));
    return RI_OK;
}

RtStatus linksDefault(RtPrim *, RtData *out) {
    out->type = RI_TYPE_GENERICPTR;
    out->u.ptr = nullptr;
    return RI_OK;
}

RtStatus linksRelease(RtPrim *prim) {
    PrimitiveLinks *l = linksOf(prim);
    if (!l) return RI_OK;
    if (l->shareCount > 1) {
        l->shareCount--;
        return RI_OK;
    }
    for (int k = 0; k < 3; ++k) {
        // The entity must leave the lookup table while its pointer is still in the slot, because
        // freeSlotText clears it. A path text was not entered in a table and needs no removal.
        if (*slotState(l, k) != 0) tableRemove(table(k), prim, *slotValue(l, k));
        freeSlotText(l, k);
    }
    RiDeallocate(l);
    return RI_OK;
}

// Property "entities" in an object stream: a bit word (1 material, 2
// texture space, 4 radiosity) and the path text of each linked entity;
// links read back wait as path texts until they are first applied.
RtStatus linksStreamWrite(RtPrim *prim, void *stream) {
    PrimitiveLinks *l = linksOf(prim);
    const void *texts[3] = {nullptr, nullptr, nullptr};
    RtNat32 bits = 0;
    for (int k = 0; l && k < 3; ++k) {
        void *v = *slotValue(l, k);
        if (!v) continue;
        if (*slotState(l, k) == 0) texts[k] = v;
        else if (!smEntityGone((RtEntity *)v)) texts[k] = RiEntityPathText((RtEntity *)v);
        if (!texts[k]) continue;
        // The path buffer is shared: keep a copy while the others are made.
        texts[k] = RiGStringCurrent()->duplicate(texts[k]);
        // The bit is set only once the copy exists, so the word always matches the number of texts
        // that follow. Material and radiosity give 1 | 4 = 5 and two texts, material first.
        if (texts[k]) bits |= 1u << k;
    }
    RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &bits, (RtObjectStream *)stream);
    // Runs through all three slots even after a failed write, since the copies made above have to
    // be freed in any case.
    for (int k = 0; k < 3; ++k) {
        if (texts[k] && !RI_STATUS_FAILED(status)) status |= RiGStringWrite(texts[k], (RtObjectStream *)stream);
        if (texts[k]) RiGStringCurrent()->free((void *)texts[k]);
    }
    return status;
}

RtStatus linksStreamRead(RtPrim *prim, void *stream) {
    RtNat32 bits = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &bits, (RtObjectStream *)stream);
    // Bits above the three slots are ignored, and a word without slot bits leaves the primitive
    // without a links record.
    if (RI_STATUS_FAILED(status) || !(bits & 7u)) return status;
    PrimitiveLinks *l = newLinks();
    if (!l) return RI_ERR_NO_MEMORY;
    // Texts are read in slot order, as they were written. A failure stops the loop, and the texts
    // read so far are freed together with the record below.
    for (int k = 0; k < 3 && !RI_STATUS_FAILED(status); ++k) {
        if (!(bits & (1u << k))) continue;
        void *text = nullptr;
        status |= RiGStringRead((RtObjectStream *)stream, &text);
        *slotValue(l, k) = text;
        *slotState(l, k) = 0;
    }
    if (!RI_STATUS_FAILED(status)) status |= storeLinks(prim, l);
    if (RI_STATUS_FAILED(status)) {
        for (int k = 0; k < 3; ++k) freeSlotText(l, k);
        RiDeallocate(l);
    }
    return status;
}

// ---- Slot operations -------------------------------------------------------------------

// Sets the primitive's kernel object of slot k; answers whether it changed.
RtStatus setObject(RtPrim *prim, int k, void *object, bool *changed) {
    *changed = false;
    if (k < 2) {
        const bool has = RiContentsFindOffset(RiPrimitiveGetContents(prim), k ? RI_PROP_TEXSPACE : RI_PROP_MATERIAL) >= 0;
        void *held = !has ? nullptr : k ? (void *)RiPrimitiveGetTextureSpace(prim) : (void *)RiPrimitiveGetMaterial(prim);
        // Nothing to do when the object is already held. If none is wanted, that holds only when
        // the property is absent too: a property present with a null value still goes on to be
        // removed and counts as a change.
        if (held == object && (object || !has)) return RI_OK;
        *changed = true;
        // No kernel object: the property goes (the setters refuse none).
        if (!object) return RiPrimitiveRemoveContents(prim, (RtNat32)(k ? RI_PROP_TEXSPACE : RI_PROP_MATERIAL), 0u);
        return k ? RiPrimitiveSetTextureSpace(prim, (RtShader *)object) : RiPrimitiveSetMaterial(prim, (RtMaterial *)object);
    }
    // Radiosity data: without the radiosity functions a primitive has none,
    // and only a link without data can be made.
    return object ? BAD : RI_OK;
}

RtStatus slotLink(RtPrim *prim, int k, RtEntity *entity, bool reg, PrimitiveLinks *&l, bool &made,
                  RtNat32 &changes) {
    bool changed = false;
    // The kernel object is set first, so a refusal, such as radiosity data, returns before the
    // links or the table are touched.
    RtStatus s = setObject(prim, k, kernelObject(entity, k), &changed);
    if (RI_STATUS_FAILED(s)) return s;
    if (changed) changes |= SLOT_CHANGES[k];
    if (!l) {
        l = newLinks();
        if (!l) return RI_ERR_NO_MEMORY;
        made = true;
    }
    // A path text is not a table key, so only a resolved slot has an old entity to move from. When
    // the same entity is linked again the move is skipped, as removing and adding it would only
    // rebuild the ring.
    void *old = *slotState(l, k) != 0 ? *slotValue(l, k) : nullptr;
    if (reg && old != entity) tableMove(table(k), prim, old, entity);
    freeSlotText(l, k);
    *slotValue(l, k) = entity;
    *slotState(l, k) = STATE_RESOLVED;
    return RI_OK;
}

RtStatus slotUnlink(RtPrim *prim, int k, PrimitiveLinks *l, RtNat32 &changes) {
    if (k == 0) {
        // The removal's status is not used; a different contents pointer afterwards is what shows
        // that the material was really there. Unlinking a primitive without a material thus
        // reports no change.
        RtContents *before = RiPrimitiveGetContents(prim);
        RiPrimitiveRemoveContents(prim, (RtNat32)RI_PROP_MATERIAL, 0u);
        if (RiPrimitiveGetContents(prim) != before) changes |= RI_PRIM_CHANGE_MATERIAL;
    } else if (k == 1) {
        bool changed = false;
        setObject(prim, 1, nullptr, &changed);
        if (changed) changes |= RI_PRIM_CHANGE_TEXSPACE;
    }
    // The slot is emptied but the record stays on the primitive, so the next link reuses it.
    // RiPrimitiveEntityTablesRemove clears the value beforehand, which makes this block do
    // nothing.
    if (l && *slotValue(l, k)) {
        if (*slotState(l, k) != 0) tableRemove(table(k), prim, *slotValue(l, k));
        freeSlotText(l, k);
        *slotState(l, k) = STATE_RESOLVED;
    }
    return RI_OK;
}

// Answers the slot's entity, first turning a waiting path text into an entity pointer. With out
// given it also tells how the entity stands against the last recorded update number: 2 means not
// recorded before, 1 changed since, 0 unchanged. Without out the recorded number is left alone, so
// a plain query does not hide a change from the next application.
RtEntity *resolve(RtEntity *session, RtHashTable *t, RtPrim *prim, PrimitiveLinks *l, int k, RtNat32 *out) {
    if (out) *out = 0;
    if (!l || !*slotValue(l, k)) return nullptr;
    RtNat32 *state = slotState(l, k);
    bool fromPath = false;
    if (*state == 0) {
        fromPath = true;
        const void *path = *slotValue(l, k);
        RtEntity *root = smState ? smState->tree.root : nullptr;
        // The path is tried from the tree root, then the given session, then the current session.
        // If none has it, the text stays in the slot with state 0 and a later call tries again,
        // for instance after the entity has been loaded.
        RtEntity *e = smEntityGone(root) ? nullptr : RiEntityFindFirst(root, path);
        if (smEntityGone(e) && !smEntityGone(session)) e = RiEntityFindFirst(session, path);
        RtEntity *current = RiSesmanCurrentSession();
        if (smEntityGone(e) && !smEntityGone(current)) e = RiEntityFindFirst(current, path);
        if (smEntityGone(e)) return nullptr;
        // The text has to be freed while the state is still 0; with the state set first it would
        // be taken for an entity and leak.
        freeSlotText(l, k);
        *slotValue(l, k) = e;
        *state = STATE_RESOLVED;
        tableAdd(t, prim, e);
    }
    auto *e = (RtEntity *)*slotValue(l, k);
    if (smEntityGone(e)) {
        // An entity destroyed while its table was off: the slot counts as empty.
        *slotValue(l, k) = nullptr;
        *state = STATE_RESOLVED;
        return nullptr;
    }
    if (out) {
        // Example: a slot in state 3 whose entity has update number 7 gives 2 and records 7. The
        // next call finds 7 again and gives 0; once the entity reaches 9 the call gives 1 and
        // records 9. Update number 0 is not recorded and never counts as unchanged.
        const RtNat32 u = RiEntityUpdateBody(e, 0, nullptr), s = *state;
        if (u > s) {
            *state = u;
            *out = s <= 3 ? 2 : 1;
        } else {
            *out = u ? 0 : (s <= 3 ? 2 : 1);
        }
        // An entity just found by its path is new to the primitive, whatever
        // its update number: the primitive still holds what was read with it.
        if (fromPath) *out = 2;
    }
    return e;
}

bool inMask(RtEntityMask mask, int k) {
    if (mask == ALL_SLOTS) return true;
    // Both material types select slot 0, matching slotOfType.
    if (k == 0) return RiEntityMaskTest(mask, 3) || RiEntityMaskTest(mask, 15);
    return RiEntityMaskTest(mask, (RtInt32)SLOT_TYPES[k]) != 0;
}

RtStatus treeApply(RtPrim *prim, RtEntityMask mask, RtNat32 flags, int depth);

RtStatus applyEach(RtGeomReference *list, RtEntityMask mask, RtNat32 flags, int depth) {
    RtStatus out = RI_OK;
    if (!list) return out;
    // The ring is circular and has at least one node, so the walk tests its end after each step
    // and stops on coming back to the first node.
    RtGeomReference *n = list->next;
    do {
        if (n->entity) out |= treeApply((RtPrim *)n->entity, mask, flags, depth + 1);
        n = n->next;
    } while (n != list->next);
    return out;
}

RtStatus treeApply(RtPrim *prim, RtEntityMask mask, RtNat32 flags, int depth) {
    const RtStatus own = RiPrimitiveApplyLinks(prim, mask, flags) & APPLIED;
    // Descent happens only on request through bit 0x20000. The depth limit ends the recursion when
    // groups or instances nest very deeply or refer back to themselves.
    if (!(flags & 0x20000u) || depth > 256) return own;
    const RtNat32 type = RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK;
    if (type == RI_PRIM_GROUP || type == RI_PRIM_INSTANCE) {
        RtData d{};
        if (RiPrimitiveGetProperty(prim, RI_PROP_PREFS, &d) != RI_OK || !d.u.ptr) return 0;
        return applyEach(*(RtGeomReference **)d.u.ptr, mask, flags, depth) & APPLIED;
    }
    if (PrimitiveEntity *r = RiPrimitiveEntityFromPrimitive(prim)) {
        switch (r->kind) {
        case RI_PRIM_KIND_GEOMETRY_ID: return applyEach(RiPrimitiveGeometryIdGet(r->geometryId), mask, flags, depth) & APPLIED;
        // The links of this one primitive are applied through RiPrimitiveApplyLinks, without
        // walking down into it, unlike the members of a list or geometry id.
        case RI_PRIM_KIND_TREE: return RiPrimitiveApplyLinks(r->tree, mask, flags) & APPLIED;
        case RI_PRIM_KIND_LIST: return applyEach(r->list, mask, flags, depth) & APPLIED;
        default: return 0;
        }
    }
    return own;
}

} // namespace

extern "C" {

PrimitiveLinks *RiPrimitiveLinksGet(RtPrim *prim) { return linksOf(prim); }

// Links the entity, or with a null entity empties the slot named by type. With an entity the type
// is ignored, because the slot comes from the entity's own variables. A zero reg leaves the lookup
// tables untouched.
RtStatus RiPrimitiveEntityLinkApply(RtPrim *prim, RtNat32 type, RtEntity *entity, RtInt32 reg) {
    if (!prim) return BAD;
    PrimitiveLinks *l = linksOf(prim);
    const int k = entity ? slotOfEntity(entity) : slotOfType(type);
    if (k < 0) return BAD;
    // Holds the render queue while properties, links and tables change together. It is released
    // below only if this hold succeeded, so that holds and releases stay paired.
    const RtStatus hold = RiRenderQueueHold(8);
    bool made = false;
    RtNat32 changes = 0;
    RtStatus s = entity ? slotLink(prim, k, entity, reg != 0, l, made, changes) : slotUnlink(prim, k, l, changes);
    if (!RI_STATUS_FAILED(s)) {
        if (changes) hook(prim, changes);
        if (made) s = storeLinks(prim, l);
    } else if (made) {
        RiDeallocate(l);
    }
    if (hold == RI_OK) RiRenderQueueRelease();
    // A slot operation that failed is reported; the links stay as they were.
    return RI_STATUS_FAILED(s) ? s : RI_OK;
}

RtStatus RiPrimitiveApplyLinks(RtPrim *prim, RtEntityMask mask, RtNat32 filter) {
    if (!prim) return 0;
    RtNat32 bits = 0;
    PrimitiveEntity *r = RiPrimitiveEntityFromPrimitive(prim);
    if (r) {
        // From here on links are read from, and changes reported for, the procedural primitive,
        // while r still describes the primitive passed in.
        if (r->procedural) prim = r->procedural;
        if (r->pending & RI_PRIM_PENDING_TRANSFORM) bits |= RI_PRIM_CHANGE_TRANSFORM;
        if (r->pending & RI_PRIM_PENDING_MEMBERS) bits |= RI_PRIM_CHANGE_MEMBERS;
        r->pending &= ~(RI_PRIM_PENDING_TRANSFORM | RI_PRIM_PENDING_MEMBERS);
    }
    if (PrimitiveLinks *l = linksOf(prim)) {
        for (int k = 0; k < 3; ++k) {
            if (!inMask(mask, k)) continue;
            RtNat32 out = 0;
            RtEntity *e = resolve(nullptr, table(k), prim, l, k, &out);
            // The kernel object is read again when the entity has not been recorded before, and on
            // each application for a reference entity, even when its own update number is
            // unchanged.
            const bool take = e && (out == 2 || e->body->entityClass->type == REFERENCE_TYPE);
            if (k == 0) {
                if (take) {
                    bool changed = false;
                    setObject(prim, 0, kernelObject(e, 0), &changed);
                    bits |= RI_PRIM_CHANGE_MATERIAL;
                }
            } else {
                if (!(e && out == 0)) bits |= SLOT_CHANGES[k];
                if (take && k == 1) {
                    bool changed = false;
                    setObject(prim, 1, kernelObject(e, 1), &changed);
                }
            }
        }
    }
    // Only changes the caller asked for go further. If none remain, the hook is not called and 0
    // is returned instead of APPLIED.
    bits &= filter;
    if (!bits) return 0;
    hook(prim, bits);
    // A primitive entity below another primitive entity that has a procedural passes the event
    // upward, limited to member changes. That call can climb further in the same way, and it stops
    // at the first level with no pending member change or no such parent.
    if (r && !smEntityGone(r->entity)) {
        RtEntity *parent = r->entity->parent;
        if (!smEntityGone(parent) && parent->body->entityClass->type == RI_PRIMITIVE_TYPE) {
            void *instance = nullptr;
            if (RiEntityGetInstance(parent, &instance) == RI_OK && instance && ((PrimitiveEntity *)instance)->procedural)
                RiPrimitiveApplyLinks(((PrimitiveEntity *)instance)->procedural, ALL_SLOTS, RI_PRIM_CHANGE_MEMBERS);
        }
    }
    return APPLIED;
}

RtStatus RiPrimitiveTreeApplyEntities(RtPrim *prim, RtEntityMask mask, RtNat32 flags) {
    return treeApply(prim, mask, flags, 0) & APPLIED;
}

// Sends the given change bits straight to the hook for each primitive in the ring; links are
// neither resolved nor applied. Without a hook this succeeds and does nothing.
RtStatus RiPrimitiveListApplyCallback(void *list, RtInt32 changes) {
    if (!list) return BAD;
    RtSmPrimitiveState *a = area();
    if (!a || !a->changeHook) return RI_OK;
    RtStatus out = RI_OK;
    auto *ring = (RtGeomReference *)list;
    RtGeomReference *n = ring->next;
    do {
        if (n->entity) out |= a->changeHook((RtPrim *)n->entity, (RtNat32)changes);
        n = n->next;
    } while (n != ring->next);
    return out;
}

// Brings the tables in line with the mask: a newly wanted table is created, an unwanted one freed,
// and one already on keeps its contents. A new table starts empty and is filled by links made or
// resolved afterwards. Turning a table off leaves the links on the primitives.
RtStatus RiPrimitiveEntityTablesSet(RtEntityMask mask) {
    RtSmPrimitiveState *a = area();
    if (!a) return BAD;
    RtStatus out = RI_OK;
    for (int k = 0; k < 3; ++k) {
        const bool wanted = RiEntityMaskTest(mask, (RtInt32)SLOT_TYPES[k]) != 0;
        if (wanted && !a->tables[k]) {
            a->tables[k] = RiHashTableCreate(997);
            if (!a->tables[k]) out |= RI_ERR_NO_MEMORY;
        } else if (!wanted && a->tables[k]) {
            tableFree(a->tables[k]);
            a->tables[k] = nullptr;
        }
    }
    a->lookupMask = mask;
    return out;
}

RtStatus RiPrimitiveEntityTablesRemove(RtEntity *entity, RtNat32 type) {
    const int k = slotOfType(type);
    RtHashTable *t = k >= 0 ? table(k) : nullptr;
    if (!t || !entity) return RI_OK;
    auto *ring = (RtGeomReference *)RiHashTableExtractRecord(t, (uintptr_t)entity);
    if (!ring) return RI_OK;
    // Detaches the ring from the table before the walk, because unlinking could otherwise rebuild
    // and destroy the ring being walked, and because the ring is destroyed at the end.
    RiHashTableStoreRecord(t, (uintptr_t)entity, nullptr);
    const RtStatus hold = RiRenderQueueHold(8);
    RtGeomReference *n = ring->next;
    do {
        auto *prim = (RtPrim *)n->entity;
        PrimitiveLinks *l = linksOf(prim);
        // A ring node is only a hint, so the slot must still hold this very entity. A primitive
        // listed twice is unlinked once, since the slot is empty the second time.
        if (l && *slotValue(l, k) == entity && *slotState(l, k) != 0) {
            RtNat32 changes = 0;
            *slotValue(l, k) = nullptr; // already out of the table
            slotUnlink(prim, k, l, changes);
            if (changes) hook(prim, changes);
        }
        n = n->next;
    } while (n != ring->next);
    if (hold == RI_OK) RiRenderQueueRelease();
    RiPrimitiveReferenceDestroy(ring, 0);
    return RI_OK;
}

// Chooses among three ways to link. A primitive that belongs to a primitive entity gets the link
// as a child entity, a light stores the primitive in its own variable, and anything else goes into
// the slots with table registration on.
RtStatus RiPrimitiveSetEntityBody(void *primitive, RtNat32 type, RtEntity *entity) {
    auto *prim = (RtPrim *)primitive;
    if (!prim) return BAD;
    if (entity && !(RiEntityAccessCheck(entity, 1, 0) & 1)) return NO_READ;
    if (PrimitiveEntity *r = RiPrimitiveEntityFromPrimitive(prim)) {
        // The entity's links are its children: unlinking is a detach.
        if (!entity || smEntityGone(r->entity)) return BAD;
        RtEntity *child = entity;
        // An entity that is not already a reference is wrapped in a new one, so the original keeps
        // its place in the tree. The as-is flag attaches the entity itself.
        if (!(r->primFlags & RI_PRIM_ENTITY_LINK_AS_IS) && entity->body->entityClass->type != REFERENCE_TYPE) {
            child = RiReferenceEntityCreate(nullptr, nullptr, entity);
            if (smEntityGone(child)) return RI_ERR_NO_MEMORY;
        }
        // An entity without a parent has nothing to be detached from, so the detach bit is dropped
        // for it.
        const RtNat32 how = child->parent ? ATTACH : ATTACH & ~RI_SET_ENTITY_DETACH;
        const RtStatus s = RiEntitySetEntityBody(child, r->entity, nullptr, how);
        // Only a reference created here is destroyed on failure; the caller's entity is left
        // alone.
        if (s != RI_OK && child != entity) smEntityDestroy(child, 0x40000001u);
        return s;
    }
    if (entity && RiEntityIsTypeBody(entity, LIGHT_TYPE)) {
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = prim;
        return RiEntitySetVariableBody(entity, 0x708003u, &d);
    }
    return RiPrimitiveEntityLinkApply(prim, type, entity, 1);
}

RtEntity *RiPrimitiveGetEntityBody(RtPrim *prim, RtNat32 type) {
    if (!prim) return nullptr;
    // Primitive entities answer from the fields of their record and not from property 330. Other
    // types are looked up among the ancestors of the entity.
    if (PrimitiveEntity *r = RiPrimitiveEntityFromPrimitive(prim)) {
        switch (type) {
        case 0:
        case RI_PRIMITIVE_TYPE: return r->entity;
        case 3:
        case 15: return r->material;
        case 13: return r->textureSpace;
        case 16: return r->radiosity;
        default: return r->entity ? RiEntityFindAncestor(r->entity, type) : nullptr;
        }
    }
    if (type == 0 || type == LIGHT_TYPE) return RiLightPrimitiveGetEntity(prim);
    const int k = slotOfType(type);
    if (k < 0) return nullptr;
    return resolve(nullptr, table(k), prim, linksOf(prim), k, nullptr);
}

RtStatus RiPrimitiveSetEntity(RtPrim *prim, RtNat32 type, RtEntity *entity) {
    SmGate gate(0x17060Au);
    if (!gate) return 0x40000082u;
    // A nonzero type must match the entity. Type 0 is accepted with an entity, whose slot is found
    // from its variables, but not without one, as nothing would tell which slot to empty.
    if (!prim || (type && entity && !RiEntityIsTypeBody(entity, type)) || (!type && !entity)) return BAD;
    return RiPrimitiveSetEntityBody(prim, type, entity);
}

RtEntity *RiPrimitiveGetEntity(RtPrim *prim, RtNat32 type) {
    SmGate gate(0x17060Bu);
    if (!gate || !prim || !type) return nullptr;
    return RiPrimitiveGetEntityBody(prim, type);
}

RtStatus RiPrimitiveGetMaterialName(RtPrim *prim, void *, char **text) {
    if (text) *text = nullptr;
    if (!prim) return RI_OK;
    if (!text) return BAD;
    RtEntity *e = RiPrimitiveGetEntityBody(prim, 3);
    const void *name = smEntityGone(e) ? nullptr : RiEntityNameText(e);
    const char *mb = name ? (const char *)RiGStringConvert(name, 4, 2) : nullptr;
    if (!mb) return BAD;
    char *block = (char *)RiAllocate(256);
    if (!block) return RI_ERR_NO_MEMORY;
    // The result is a fixed block of 256 bytes that the caller has to free. strncpy writes no
    // terminator when the name has 255 bytes or more, so the last byte is set by hand and longer
    // names are cut.
    strncpy(block, mb, 255);
    block[255] = 0;
    *text = block;
    return RI_OK;
}

RtFunc RiSesmanMaterialNameDefault(void) { return (RtFunc)RiPrimitiveGetMaterialName; }

RtStatus RiPrimitiveLinksInitialise(RtSmPrimitiveState *a) {
    if (!a) return BAD;
    a->materialName = (RtFunc)RiPrimitiveGetMaterialName;
    a->lookupMask = RI_ENTITY_MASK_NONE;
    RtPropertyId id = RiPrimitiveDeclareProperty("risesman:entities:330", RI_TYPE_GENERICPTR, 1);
    // The number is fixed because code and stored data refer to the property as 330. If the
    // declaration does not give it, the start goes on only when 330 already carries this name.
    if (id != RI_PROP_ENTITIES) {
        // Declared by an earlier start of the session manager.
        const char *name = nullptr;
        if (RiPropertyEnquire(RI_PROP_ENTITIES, &name, nullptr, nullptr, nullptr) != RI_OK || !name ||
            strcmp(name, "risesman:entities") != 0)
            return RI_ERR_NO_MEMORY;
    }
    RiPropertySetCallBack(RI_PROP_ENTITIES, 1, (RtFunc)linksCopy);
    RiPropertySetCallBack(RI_PROP_ENTITIES, 2, (RtFunc)linksInitialise);
    RiPropertySetCallBack(RI_PROP_ENTITIES, 4, (RtFunc)linksDefault);
    RiPropertySetCallBack(RI_PROP_ENTITIES, 5, (RtFunc)linksRelease);
    RiPropertySetCallBack(RI_PROP_ENTITIES, 28, (RtFunc)linksStreamRead);
    RiPropertySetCallBack(RI_PROP_ENTITIES, 32, (RtFunc)linksStreamWrite);
    RiPropertySetCallBack(RI_PROP_ENTITIES, 36, (RtFunc)linksArchiveRead);
    RiPropertySetCallBack(RI_PROP_ENTITIES, 40, (RtFunc)linksArchiveWrite);
    if (!RiSMAObjectTypeFind(LINKS_TAG)) { // else registered by an earlier start
        RcTagIntBase *type = RiSMAObjectTypeDefineVersion(LINKS_TAG, "PrimEntities", 0x7040000u, nullptr,
                                                          linksElementEnd, linksElementWrite, linksElementRelease,
                                                          nullptr, nullptr, nullptr);
        if (!type) return RI_ERR_NO_MEMORY;
        // The attribute numbers 1 to 3 must stay equal to the slot index plus one, which
        // linksElementWrite and linksElementEnd use to reach them.
        RiSMAObjectTypeAddAttribute(type, 1, "material", RI_TYPE_STRING);
        RiSMAObjectTypeAddAttribute(type, 2, "tex_space", RI_TYPE_STRING);
        RiSMAObjectTypeAddAttribute(type, 3, "radiosity_ref", RI_TYPE_STRING);
    }
    smRegisterPublicFunction(0x170441u, (RtFunc)RiPrimitiveGetEntity);
    smRegisterPublicFunction(0x170442u, (RtFunc)RiPrimitiveSetEntity);
    return RI_OK;
}

RtStatus RiPrimitiveLinksTerminate(RtSmPrimitiveState *a) {
    if (!a) return BAD;
    // Iterates by reference so that each pointer in the array itself becomes null; table(k) then
    // answers null and later link calls skip the tables.
    for (RtHashTable *&t : a->tables) {
        if (t) tableFree(t);
        t = nullptr;
    }
    // With the hook cleared, later changes to links are accepted without being reported to anyone.
    a->changeHook = nullptr;
    return RI_OK;
}

} // extern "C"
