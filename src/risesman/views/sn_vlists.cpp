// The primitive-list set of a session view: one circle made of the slot
// lists (model, scenery, lights, environment, texture space and the
// scene-part types), each replaceable on its own; the table that gives
// scene-part types their slots; edits of a single list; world bounds of
// primitives and lists; destruction of primitive trees, each primitive
// once; and the scene bounds of a view.

#include <string.h>

#include <unordered_set>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/risysref.h"
#include "quarn/rixform.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smprim.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvholder.h"
#include "risesman/tree/smvars.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 TABLE_BUCKETS = 11;
constexpr RtNat32 GROW = 5;
constexpr RtNat32 SCENE_PART_CLASS_FLAG = 8;
constexpr RtNat32 TEXTURE_SPACE_TYPE = 13;
constexpr RtNat32 SESSION_TEXTURE_SPACE = 0xC0880Du;
constexpr RtNat32 VIEW_VAR_BOUNDS = 0xB0800Cu;
constexpr RtNat32 SCENE_VAR_LIGHT_GEOMETRY = 0x800003u;
constexpr RtNat32 SCENE_VAR_SCENERY = 0x800004u;
constexpr RtNat32 SCENE_VAR_ENVIRONMENT_GEOMETRY = 0x800008u;
constexpr RtNat32 CALLBACK_REMOVED = 255;

using Ref = RtGenericReference;

const RtDouble UNIT_BOUNDS[6] = {-0.5, 0.5, -0.5, 0.5, -0.5, 0.5};

RtSmSessionViewTable *tableArea() { return smState ? &smState->sessionViewTable : nullptr; }

void destroyPrimitive(void *datum) { RiPrimitiveDestroy((RtPrim *)datum); }

// Frees a list's nodes; with own set, its primitives too.
void dropNodes(Ref *list, bool own) { RiGenericReferenceDestroy(list, own ? destroyPrimitive : nullptr); }

template <class F> void eachNode(Ref *list, F f) {
    if (!list) return;
    Ref *n = list->next;
    while (true) {
        Ref *next = n->next;
        const bool last = n == list;
        f(n);
        if (last) break;
        n = next;
    }
}

bool sameEntries(Ref *a, Ref *b) {
    if (!a || !b) return a == b;
    Ref *x = a->next, *y = b->next;
    while (true) {
        if (x->datum != y->datum) return false;
        if ((x == a) != (y == b)) return false;
        if (x == a) return true;
        x = x->next;
        y = y->next;
    }
}

bool holds(Ref *list, void *primitive) {
    bool found = false;
    eachNode(list, [&](Ref *n) { found = found || n->datum == primitive; });
    return found;
}

void swapNext(Ref *a, Ref *b) {
    Ref *t = a->next;
    a->next = b->next;
    b->next = t;
}

Ref *slotList(SessionViewListSet *set, RtNat32 slot) {
    return set->slots && slot < set->count ? (Ref *)set->slots[slot] : nullptr;
}

// The next non-empty slot after the given one, searching cyclically; -1
// when no other slot holds a list.
RtInt32 nextNonEmpty(SessionViewListSet *set, RtNat32 slot) {
    for (RtNat32 i = 1; i < set->count; ++i) {
        const RtNat32 k = (slot + i) % set->count;
        if (set->slots[k]) return (RtInt32)k;
    }
    return -1;
}

void chooseCombined(SessionViewListSet *set) {
    set->combined = nullptr;
    for (RtNat32 i = 0; set->slots && i < set->count && !set->combined; ++i) set->combined = set->slots[i];
}

// Cuts a slot's list out of the circle; the slot is emptied.
Ref *cutOut(SessionViewListSet *set, RtNat32 slot) {
    Ref *old = slotList(set, slot);
    if (!old) return nullptr;
    const RtInt32 k = nextNonEmpty(set, slot);
    if (k >= 0) swapNext(old, (Ref *)set->slots[k]);
    set->slots[slot] = nullptr;
    return old;
}

bool grow(SessionViewListSet *set, RtNat32 slot) {
    if (set->slots && slot < set->count) return true;
    RtNat32 count = set->slots ? set->count : 0;
    while (count <= slot) count += GROW;
    auto **slots = (void **)RiAllocate(count * sizeof(void *));
    if (!slots) return false;
    memset(slots, 0, count * sizeof(void *));
    if (set->slots) {
        memcpy(slots, set->slots, set->count * sizeof(void *));
        RiDeallocate(set->slots);
    }
    set->slots = slots;
    set->count = count;
    return true;
}

// Destroys a list the set let go of; the scene stops naming it first.
void releaseList(Ref *list) {
    if (!list) return;
    if ((Ref *)RiPrimitiveListGet() == list) RiPrimitiveListSet(nullptr);
    dropNodes(list, false);
}

// The primitives that the primitive area is told have left a list.
void tellRemoved(Ref *node) {
    // A one-node list of its own for the call.
    Ref *const next = node->next;
    node->next = node;
    RiPrimitiveListApplyCallback(node, (RtInt32)CALLBACK_REMOVED);
    node->next = next;
}

// Destroys a node taken out of a slot: quiet edits own the primitives,
// others tell the primitive area first.
void dropRemoved(Ref *node, bool quiet) {
    if (!quiet) tellRemoved(node);
    dropNodes(node, quiet);
}

Ref *takeFirst(Ref **list) {
    Ref *node = nullptr;
    *list = RiGenericReferenceRemove(*list, &node);
    return node;
}

// Removes from the list the first node naming the primitive; null when none.
Ref *removeNode(Ref **list, void *primitive) {
    Ref *kept = nullptr, *found = nullptr;
    while (*list) {
        Ref *n = takeFirst(list);
        if (!found && n->datum == primitive) found = n;
        else kept = RiGenericReferenceAppend(kept, n);
    }
    *list = kept;
    return found;
}

RtNat32 nextGeneration() {
    RtNat32 &counter = smSessionArea.geometryCounter;
    counter += 1;
    if (counter & 0x80000000u) return (counter - 1u) | 0x80000000u;
    return 0x80000000u;
}

RtTransform *transformOf(RtPrim *p) {
    return (RiPrimitiveGetFlags(p) & RI_PRIM_HAS_TRANSFORM) ? RiPrimitiveGetTransform(p) : nullptr;
}

RtGeomReference *membersOf(RtPrim *p) {
    const RtNat32 type = RiPrimitiveGetFlags(p) & RI_PRIM_TYPE_MASK;
    if (type != RI_PRIM_GROUP && type != RI_PRIM_INSTANCE) return nullptr;
    if (RiContentsFindOffset(p->contents, RI_PROP_PREFS) < 0) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(p, RI_PROP_PREFS, &d) != RI_OK || !d.u.ptr) return nullptr;
    RtGeomReference *last = nullptr;
    memcpy(&last, d.u.ptr, sizeof last);
    return last;
}

// Collects a primitive and, through groups and instances, its members,
// each once. Primitives the kernel keeps from destruction are left alone.
void collect(RtPrim *p, std::unordered_set<RtPrim *> &seen, std::vector<RtPrim *> &order) {
    if (!p || (RiPrimitiveGetFlags(p) & RI_PRIM_NO_DESTROY) || !seen.insert(p).second) return;
    order.push_back(p);
    RtGeomReference *members = membersOf(p);
    if (!members) return;
    RtGeomReference *n = members;
    do {
        n = n->next;
        collect((RtPrim *)n->entity, seen, order);
    } while (n != members);
}

RtStatus destroyCollected(const std::vector<RtPrim *> &order) {
    RtStatus status = RI_OK;
    for (RtPrim *p : order) status |= RiPrimitiveDestroy(p);
    return status;
}

void joinBounds(RtDouble *into, const RtDouble *b) {
    for (int i = 0; i < 3; ++i) {
        if (b[2 * i] < into[2 * i]) into[2 * i] = b[2 * i];
        if (b[2 * i + 1] > into[2 * i + 1]) into[2 * i + 1] = b[2 * i + 1];
    }
}

void unitBounds(RtDouble *b) { memcpy(b, UNIT_BOUNDS, sizeof UNIT_BOUNDS); }

// A copy of a list's nodes (the primitives are shared); null for none.
Ref *copyOf(void *list) { return list ? RiGenericReferenceCopy((Ref *)list, nullptr) : nullptr; }

Ref *entityList(RtEntity *e, RtNat32 variable) {
    if (smEntityGone(e)) return nullptr;
    RtData v{};
    if (RiEntityGetVariableBody(e, variable, &v) != RI_OK) return nullptr;
    return (Ref *)v.u.ptr;
}

void setSlot(SessionViewListSet *set, RtNat32 slot, Ref *list, RtInt32 *changed = nullptr) {
    if (RiSessionViewSlotSet(set, slot, list, changed) != RI_OK) dropNodes(list, false);
}

// The model slot from the session: its model geometry, then the geometry
// of the scene-part types the view shows.
void buildFromSession(SessionViewEntity *r, RtSessionData *session) {
    SessionViewListSet *set = &r->lists;
    bool any = false;
    if (session->mainList) {
        if (set->stamp != session->mainId || !set->slots || !set->slots[RI_SVIEW_SLOT_MODEL]) {
            setSlot(set, RI_SVIEW_SLOT_MODEL, copyOf(session->mainList));
            set->stamp = session->mainId;
        }
        RtData b{};
        if (session->entity && RiEntityGetVariableBody(session->entity, RI_SESSION_VAR_BOUNDS, &b) == RI_OK)
            memcpy(r->bounds, b.u.dv, sizeof r->bounds);
        any = true;
    } else {
        setSlot(set, RI_SVIEW_SLOT_MODEL, nullptr);
    }
    RtNat32 *types = nullptr;
    const RtInt32 count = RiEntityClassGetTypes(SCENE_PART_CLASS_FLAG, &types);
    std::vector<RtNat32> parts(types, types + (count > 0 ? count : 0));
    for (RtNat32 type : parts) {
        if (!RiEntityMaskTest(r->viewMask, (RtInt32)type)) continue;
        Ref *geometry = (Ref *)RiSessionGetPrimitives(session, type);
        const RtNat32 slot = RiSessionViewSlotForType(type);
        if (geometry) {
            RtDouble b[6];
            if (RiPrimitiveListGetWorldBounds(geometry, b) == RI_OK) {
                if (any) joinBounds(r->bounds, b);
                else memcpy(r->bounds, b, sizeof b);
                any = true;
            }
        }
        RtInt32 changed = 0;
        setSlot(set, slot, geometry, &changed);
        if (changed) set->stamp = nextGeneration();
    }
    if (!any) {
        set->stamp = 0;
        unitBounds(r->bounds);
    }
}

void buildModel(SessionViewEntity *r, RtSessionData *session) {
    SessionViewListSet *set = &r->lists;
    // The selection in use: the view's own with a preview or without a
    // session, else the session's.
    const bool own = r->previewList || !session;
    r->selectionSlot = own ? &r->ownSelection : &session->secondList;
    if (r->geomId == 1) {
        if (set->stamp == 1) return;
        setSlot(set, RI_SVIEW_SLOT_MODEL, nullptr);
        set->stamp = 1;
        unitBounds(r->bounds);
        return;
    }
    if (r->base.viewFlags & RI_SVIEW_SELECTION_SHOWN) {
        setSlot(set, RI_SVIEW_SLOT_MODEL, copyOf(*r->selectionSlot));
        const RtNat32 word = own ? r->ownSelectionWord : session->secondId;
        set->stamp = *r->selectionSlot ? word : 1;
        return;
    }
    if (r->previewList) {
        if (set->stamp == r->geomId && r->geomId) return;
        setSlot(set, RI_SVIEW_SLOT_MODEL, copyOf(r->previewList));
        set->stamp = r->geomId;
        RtDouble b[6];
        if (RiPrimitiveListGetWorldBounds(r->previewList, b) == RI_OK) memcpy(r->bounds, b, sizeof b);
        for (RtNat32 slot = RI_SVIEW_SLOT_FIRST_PART; slot < set->count; ++slot)
            if (set->slots[slot]) setSlot(set, slot, nullptr);
        return;
    }
    if (session) {
        buildFromSession(r, session);
        return;
    }
    set->stamp = 0;
    unitBounds(r->bounds);
}

} // namespace

extern "C" {

// ---- Slot-number table ----------------------------------------------------------------

RtStatus RiSessionViewTableInitialise(RtSmSessionViewTable *t) {
    if (!t || t->counter) return BAD;
    t->slots = RiHashTableCreate(TABLE_BUCKETS);
    if (!t->slots) return RI_ERR_NO_MEMORY;
    t->defaultHolder = (RenderStyleHolder *)RiAllocate(sizeof(RenderStyleHolder));
    if (!t->defaultHolder) {
        RiHashTableDestroy(t->slots);
        t->slots = nullptr;
        return RI_ERR_NO_MEMORY;
    }
    RiRenderStyleHolderInit(t->defaultHolder);
    t->counter = RI_SVIEW_SLOT_FIRST_PART;
    return RI_OK;
}

RtStatus RiSessionViewTableTerminate(RtSmSessionViewTable *t) {
    if (!t || !t->counter) return BAD;
    RiHashTableDestroy(t->slots);
    t->slots = nullptr;
    if (t->defaultHolder) {
        RiRenderStyleHolderRelease(t->defaultHolder);
        RiDeallocate(t->defaultHolder);
    }
    t->defaultHolder = nullptr;
    t->counter = 0;
    return RI_OK;
}

RtNat32 RiSessionViewSlotForType(RtNat32 type) {
    RtSmSessionViewTable *t = tableArea();
    if (!t || !t->counter) return RI_SVIEW_SLOT_FIRST_PART;
    // Slots are stored plus one so that no entry is a null record.
    if (void *stored = RiHashTableExtractRecord(t->slots, type)) return (RtNat32)((uintptr_t)stored - 1);
    const RtNat32 slot = t->counter;
    if (RiHashTableStoreRecord(t->slots, type, (void *)(uintptr_t)(slot + 1)) == RI_OK) t->counter += 1;
    return slot;
}

// ---- Primitive-list set ---------------------------------------------------------------

RtStatus RiSessionViewSlotSet(SessionViewListSet *set, RtNat32 slot, RtGenericReference *list, RtInt32 *changed) {
    if (!set) return BAD;
    if (!grow(set, slot)) return RI_ERR_NO_MEMORY;
    Ref *old = cutOut(set, slot);
    if (changed) *changed = old ? (sameEntries(old, list) ? 0 : 1) : (list ? 1 : 0);
    releaseList(old);
    if (slot == RI_SVIEW_SLOT_MODEL) set->stamp = 0;
    if (list) {
        const RtInt32 k = nextNonEmpty(set, slot);
        if (k >= 0) swapNext(list, (Ref *)set->slots[k]);
        set->slots[slot] = list;
    }
    chooseCombined(set);
    return RI_OK;
}

RtGenericReference *RiSessionViewSlotTake(SessionViewListSet *set, RtNat32 slot) {
    if (!set) return nullptr;
    Ref *list = cutOut(set, slot);
    if (list) chooseCombined(set);
    return list;
}

RtStatus RiSessionViewSlotMove(SessionViewListSet *from, SessionViewListSet *to, RtNat32 slot) {
    if (!from || !to || from == to) return BAD;
    const RtNat32 stamp = to->stamp;
    Ref *list = RiSessionViewSlotTake(from, slot);
    const RtStatus status = RiSessionViewSlotSet(to, slot, list, nullptr);
    if (status != RI_OK) {
        dropNodes(list, false);
        return status;
    }
    if (slot == RI_SVIEW_SLOT_MODEL) to->stamp = stamp;
    return RI_OK;
}

RtStatus RiSessionViewBuildLists(SessionViewEntity *r, RtSessionData *session, RtEntity *scene, RtNat32 parts) {
    if (!r) return RI_OK;
    SessionViewListSet *set = &r->lists;
    if (parts & 1u) buildModel(r, session);
    if (parts & 2u) {
        // The scenery's primitives come as a kernel primitive reference ring
        // made for the caller. The set's nodes are generic references from
        // their own pool, which can neither take nor free the ring's nodes:
        // the slot gets a copy and the ring is freed here.
        Ref *l = nullptr;
        if (scene && !(r->viewFlags & RI_SVIEW_FLAG_HIDE_SCENERY)) {
            auto *ring = (RtGeomReference *)entityList(scene, SCENE_VAR_SCENERY);
            l = copyOf(ring);
            RiPrimitiveReferenceDestroy(ring, 0);
        }
        setSlot(set, RI_SVIEW_SLOT_SCENERY, l);
    }
    if (parts & 4u) {
        Ref *l = scene && (r->viewFlags & RI_SVIEW_FLAG_ENV_GEOMETRY)
                     ? copyOf(entityList(scene, SCENE_VAR_ENVIRONMENT_GEOMETRY))
                     : nullptr;
        setSlot(set, RI_SVIEW_SLOT_ENVIRONMENT, l);
    }
    if (parts & 8u) {
        // The light geometry is made for the caller.
        Ref *l = scene && (r->viewFlags & RI_SVIEW_FLAG_LIGHT_GEOMETRY) ? entityList(scene, SCENE_VAR_LIGHT_GEOMETRY)
                                                                         : nullptr;
        setSlot(set, RI_SVIEW_SLOT_LIGHTS, l);
    }
    if (parts & 0x10u) {
        RtEntity *space = sm_sn_entity_table_get(&r->base.entities, TEXTURE_SPACE_TYPE);
        if (smEntityGone(space) && session && session->entity) {
            RtData v{};
            if (RiEntityGetVariableBody(session->entity, SESSION_TEXTURE_SPACE, &v) == RI_OK) space = (RtEntity *)v.u.ptr;
        }
        setSlot(set, RI_SVIEW_SLOT_TEXTURE_SPACE, smEntityGone(space) ? nullptr : copyOf(entityList(space, 0)));
    }
    return RI_OK;
}

// ---- List edits -----------------------------------------------------------------------

RtStatus RiPrimitiveListEdit(RtGenericReference **slot, RtNat32 mode, RtGenericReference *list, RtEntity *owner,
                             RtInt32 *changed) {
    if (changed) *changed = 0;
    if (!slot) return BAD;
    const bool quiet = (mode & RI_LIST_EDIT_QUIET) != 0;
    const RtNat32 m = mode & ~RI_LIST_EDIT_QUIET;
    if (m > RI_LIST_EDIT_TOGGLE) return BAD;
    // An edit never destroys the owner's model entities: a primitive to
    // remove that the list does not hold is only dropped from the edit.
    (void)owner;
    auto mark = [&]() {
        if (changed) *changed = 1;
    };
    if (m == RI_LIST_EDIT_REPLACE) {
        // The slot keeps the primitives of an equal list: only the edit's
        // nodes go.
        if (list && sameEntries(*slot, list)) {
            dropNodes(list, false);
            return RI_OK;
        }
        if (!list && !*slot) return RI_OK;
        Ref *old = *slot;
        *slot = nullptr;
        if (old && !quiet) RiPrimitiveListApplyCallback(old, (RtInt32)CALLBACK_REMOVED);
        // A primitive the new list names again stays alive.
        while (old) {
            Ref *n = takeFirst(&old);
            dropNodes(n, quiet && !holds(list, n->datum));
        }
        *slot = list;
        mark();
        return RI_OK;
    }
    if (m == RI_LIST_EDIT_ADD) {
        if (!*slot) {
            if (!list) return BAD;
            *slot = list;
            mark();
            return RI_OK;
        }
        // Nothing new to add: refused, and the list stays the caller's.
        bool fresh = false;
        eachNode(list, [&](Ref *n) { fresh = fresh || !holds(*slot, n->datum); });
        if (!fresh) return BAD;
        Ref *add = nullptr;
        while (list) {
            Ref *n = takeFirst(&list);
            if (holds(*slot, n->datum) || holds(add, n->datum)) dropNodes(n, false);
            else add = RiGenericReferenceAppend(add, n);
        }
        *slot = RiGenericReferenceAppend(*slot, add);
        mark();
        return RI_OK;
    }
    // Remove and toggle.
    Ref *aside = nullptr;
    while (list) {
        Ref *n = takeFirst(&list);
        if (Ref *found = removeNode(slot, n->datum)) {
            // The slot's node goes; the edit's node names the same primitive.
            dropRemoved(found, quiet);
            dropNodes(n, false);
            mark();
        } else if (m == RI_LIST_EDIT_TOGGLE) {
            *slot = RiGenericReferenceAppend(*slot, n);
            mark();
        } else {
            aside = RiGenericReferenceAppend(aside, n);
        }
    }
    dropNodes(aside, quiet);
    return RI_OK;
}

RtStatus RiPrimitiveListRemoveMatching(RtGenericReference **slot, RtGenericReference *list, RtInt32 *removed) {
    if (removed) *removed = 0;
    if (!slot) return BAD;
    Ref *kept = nullptr;
    while (*slot) {
        Ref *n = takeFirst(slot);
        if (n->datum && holds(list, n->datum)) {
            RiGenericReferenceDestroy(n, nullptr);
            if (removed) *removed = 1;
        } else {
            kept = RiGenericReferenceAppend(kept, n);
        }
    }
    *slot = kept;
    return RI_OK;
}

// ---- Bounds ---------------------------------------------------------------------------

RtStatus RiPrimitiveGetWorldBounds(RtPrim *primitive, RtDouble *bounds) {
    if (!primitive || !bounds) return BAD;
    RtDouble local[6];
    const RtStatus status = RiPrimitiveGetBounds(primitive, local);
    if (RI_STATUS_FAILED(status)) return status;
    if (RtTransform *t = transformOf(primitive)) return status | RiTransformBounds(bounds, local, t);
    memcpy(bounds, local, sizeof local);
    return status;
}

RtStatus RiPrimitiveListGetWorldBounds(void *list, RtDouble *bounds) {
    if (!bounds) return BAD;
    bool any = false;
    RtStatus status = RI_OK;
    eachNode((Ref *)list, [&](Ref *n) {
        if (!n->datum) return;
        RtDouble b[6];
        const RtStatus s = RiPrimitiveGetWorldBounds((RtPrim *)n->datum, b);
        if (RI_STATUS_FAILED(s)) {
            status |= s;
            return;
        }
        if (any) joinBounds(bounds, b);
        else memcpy(bounds, b, sizeof b);
        any = true;
    });
    if (!any) return RI_STATUS_FAILED(status) ? status : BAD;
    return RI_OK;
}

// ---- Destruction ----------------------------------------------------------------------

RtStatus RiPrimitiveTreeDestroy(RtPrim *primitive) {
    if (!primitive) return RI_OK;
    std::unordered_set<RtPrim *> seen;
    std::vector<RtPrim *> order;
    collect(primitive, seen, order);
    return destroyCollected(order);
}

RtStatus RiPrimitiveListDestroy(void *list) {
    std::unordered_set<RtPrim *> seen;
    std::vector<RtPrim *> order;
    eachNode((Ref *)list, [&](Ref *n) { collect((RtPrim *)n->datum, seen, order); });
    RiGenericReferenceDestroy((Ref *)list, nullptr);
    return destroyCollected(order);
}

RtStatus RiSessionViewGetSceneBounds(RtEntity *sessionView, RtBounds bounds) {
    if (!bounds) return BAD;
    RtEntity *view = sessionView;
    if (!view)
        if (SessionViewEntity *updating = RiViewRenderStateGetView()) view = updating->base.entity;
    RtStatus status;
    RtData v{};
    if (view) {
        status = RiEntityGetVariableBody(view, VIEW_VAR_BOUNDS, &v);
    } else {
        RtSessionData *session = smSessionArea.current;
        status = session && session->entity ? RiEntityGetVariableBody(session->entity, RI_SESSION_VAR_BOUNDS, &v)
                                            : (RtStatus)BAD;
    }
    if (status == RI_OK) {
        memcpy(bounds, v.u.dv, 6 * sizeof(RtDouble));
        return RI_OK;
    }
    unitBounds(bounds);
    return status;
}

} // extern "C"
