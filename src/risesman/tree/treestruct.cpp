// The tree's structure: attaching, detaching, moving and reordering through
// the parents' child callbacks with their access checks and notices; child
// lists under a mask; and the queries of parent, ancestor, current entity,
// archive root, type and resolution.

#include <string.h>

#include "quarn/risystime.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smvars.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smdirs.h"
#include "risesman/scene/smarch.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;

// Null until the tree has its handles, so the entry points that test it refuse work before set-up
// and after the state is gone.
RtSmEntityTreeState *tree() { return smState && smState->tree.handles ? &smState->tree : nullptr; }

RtEntityClass *classOf(const RtEntity *e) { return smEntityGone(e) ? nullptr : e->body->entityClass; }

// Null covers both a destroyed entity and a class that takes no children, so callers use one test
// for "cannot be a parent".
RtEntityChildFunc childCallback(const RtEntity *e) {
    RtEntityClass *c = classOf(e);
    return c ? (RtEntityChildFunc)c->callbacks[RI_ENTITY_CB_CHILD] : nullptr;
}

RtEntityChildrenFunc childrenCallback(const RtEntity *e) {
    RtEntityClass *c = classOf(e);
    return c ? (RtEntityChildrenFunc)c->callbacks[RI_ENTITY_CB_CHILDREN] : nullptr;
}

bool referenceLike(const RtEntity *e) {
    RtEntityClass *c = classOf(e);
    return c && c->callbacks[RI_ENTITY_CB_RESOLVE];
}

// Calls through the callback untested, so the parent must have passed childCallback() first. In a
// real change the answer 1 refuses, 0 leaves the parent link, marking and notices to the caller,
// and other values end the call as done. A RI_CHILD_CHECK question changes how the answer is read,
// as noted where it is asked.
RtInt32 askChild(RtEntity *parent, RtEntity *child, RtEntity *sibling, RtNat32 operation) {
    return childCallback(parent)(parent, parent->body->instance, child, sibling, operation);
}

// The access check for the requested bit; a refusal sends message 100
// unless quiet.
bool granted(RtEntity *e, RtNat32 bit, RtNat32 callFlags, bool quiet) {
    if (RiEntityAccessCheck(e, bit, callFlags) & bit) return true;
    if (!quiet) RiSesmanNotify(nullptr, 0, 100, nullptr, (unsigned)bit, smEntityNameText(e), (void *)e);
    return false;
}

// Whether the requested position is the one held already. Next to a sibling the neighbour link
// decides; without one, "after" means last and "before" means first. In A, B, C, placing B after A
// is in place because A's next is B, while placing B after nothing is not, because B has a next.
bool inPlace(const RtEntity *e, const RtEntity *s, RtNat32 f) {
    if (s) return (f & RI_SET_ENTITY_AFTER) ? s->next == e : s->previous == e;
    return (f & RI_SET_ENTITY_AFTER) ? !e->next : !e->previous;
}

void renameNotices(RtEntity *x, RtNat32 f) {
    if (f & RI_SET_ENTITY_QUIET) return;
    if (RiEntityIsLocked(x)) RiReferencesNotifyTarget(x, smEntityNameText(x), 123);
    if (f & RI_SET_ENTITY_NO_RENAME_NOTICES) return;
    RtEntityRef *below = nullptr;
    const RtNat32 bits = smState->tree.stateBits;
    // Set during the walk so that a RiEntityGetChildrenBody call made by a class callback also
    // counts hidden children.
    smState->tree.stateBits |= RI_TREE_STATE_HIDDEN;
    // Every entity below, not only the leaves: each level is listed in turn.
    RtEntityRef *work = nullptr;
    RiEntityChildrenList(x, RI_ENTITY_MASK_ALL, RI_CHILDREN_QUIET | RI_CHILDREN_HIDDEN, 0, &work);
    while (work) {
        RtEntityRef *n = work;
        work = n->next;
        // The node itself moves from the work list to the front of the result, so no second node
        // is allocated. An entity leaves the work list before its children enter it, which puts
        // descendants ahead of their ancestors in the result.
        n->next = below;
        below = n;
        RiEntityChildrenList(n->entity, RI_ENTITY_MASK_ALL, RI_CHILDREN_QUIET | RI_CHILDREN_HIDDEN, 0, &work);
    }
    // Put back before the notices go out, so that their receivers see the tree in its former
    // state. The whole list is gathered first, so a receiver cannot disturb the walk.
    smState->tree.stateBits = bits;
    for (RtEntityRef *n = below; n; n = n->next)
        if (RiEntityIsLocked(n->entity)) RiReferencesNotifyTarget(n->entity, smEntityNameText(n->entity), 123);
    RiEntityRefDestroyBody(below);
}

// The last two steps of a change: the rename notices and message 132.
RtStatus finish(RtEntity *x, RtEntity *p, RtEntity *e, RtEntity *w, RtEntity *s, RtNat32 f) {
    renameNotices(x, f);
    if (!(smState->tree.stateBits & RI_TREE_STATE_NO_MODIFY_NOTICES))
        RiSesmanNotify(nullptr, RI_MESSAGE_KIND_FORMAT_ONLY | 1u, 132, nullptr, (void *)p, (void *)e, (void *)w,
                       (void *)s, (unsigned)f);
    return RI_OK;
}

// ---- Child lists ------------------------------------------------------------------

RtInt32 sortMode;

// Type decides first and the name only breaks a tie. Reversing negates the final order, so both
// keys turn round together.
RtInt32 compareNodes(const RtEntityRef *a, const RtEntityRef *b) {
    RtInt32 order = 0;
    if (sortMode & RI_CHILDREN_SORT_TYPE) {
        const RtNat32 ta = a->entity->body->entityClass->type, tb = b->entity->body->entityClass->type;
        order = ta < tb ? -1 : ta > tb ? 1 : 0;
    }
    if (!order && (sortMode & RI_CHILDREN_SORT_NAME)) {
        const RtGStringFunctions *s = RiGStringCurrent();
        const void *na = smEntityNameText(a->entity);
        // The second name lookup may overwrite the shared name buffer, so the first text is copied
        // before it. A missing text compares as an empty one.
        void *copy = na ? s->duplicate(na) : nullptr;
        const void *nb = smEntityNameText(b->entity);
        order = s->compare(copy ? copy : s->literal(""), nb ? nb : s->literal(""), -1);
        if (copy) s->free(copy);
    }
    return (sortMode & RI_CHILDREN_REVERSE) ? -order : order;
}

// The heap sort's callback has no room for flags, so they reach compareNodes() through sortMode,
// which sortList() sets just before sorting.
RtInt32 ranksAbove(void *a, void *b) { return compareNodes((RtEntityRef *)a, (RtEntityRef *)b) > 0; }

// Sorts by filling an array with the nodes, sorting that and relinking the nodes, so no node is
// created or freed. The array stays in the tree state for the next sort and only grows. When it
// cannot grow, the list comes back unsorted but whole.
RtEntityRef *sortList(RtEntityRef *list, RtInt32 count, RtNat32 flags) {
    RtSmEntityTreeState *t = &smState->tree;
    if (count + 1 > t->sortCapacity) {
        auto *grown = (RtEntityRef **)RiAllocate((RtNat32)((count + 1) * sizeof(RtEntityRef *)));
        if (!grown) return list;
        RiDeallocate(t->sortArray);
        t->sortArray = grown;
        t->sortCapacity = count + 1;
    }
    RtInt32 n = 0;
    // The heap sort works on slots 1 to n, so slot 0 stays unused and the array needs count + 1
    // slots: three nodes take slots 1 to 3 of four.
    for (RtEntityRef *node = list; node && n < count; node = node->next) t->sortArray[++n] = node;
    sortMode = (RtInt32)flags;
    RiHeapSort((void **)t->sortArray, (RtNat32)n, ranksAbove);
    RtEntityRef *tail = nullptr;
    // Relinking from the last slot to the first leaves slot 1 as the head, with each node pointing
    // to the one sorted after it.
    for (RtInt32 i = n; i >= 1; i--) {
        t->sortArray[i]->next = tail;
        tail = t->sortArray[i];
    }
    return tail;
}

RtEntityRef *reverse(RtEntityRef *list) {
    RtEntityRef *out = nullptr;
    while (list) {
        RtEntityRef *next = list->next;
        list->next = out;
        out = list;
        list = next;
    }
    return out;
}

} // namespace

extern "C" {

// Falls back from the display text to the stored name and then to standard string 6. The text may
// lie in the shared name buffer, so a caller that needs two names at once has to copy the first.
const void *smEntityNameText(RtEntity *e) {
    if (smEntityGone(e)) return RiGStringStandard(6);
    if (const void *text = RiEntityNameText(e)) return text;
    return e->name ? e->name : RiGStringStandard(6);
}

void smEntityMarkModified(RtEntity *e) {
    RiEntityMarkModified(e);
}

// ---- Attach, detach, move and reorder ---------------------------------------------

RtStatus RiEntitySetEntityBody(RtEntity *e, RtEntity *p, RtEntity *s, RtNat32 f) {
    RtSmEntityTreeState *t = tree();
    if (!t || smEntityGone(e) || RiEntityIsDestroyed(p) || RiEntityIsDestroyed(s)) return BAD;
    const RtNat32 bits = t->stateBits;
    // Quiet works through the tree's state bits, so it also covers whatever the class callbacks do
    // during the attach. The saved bits are put back whatever the outcome.
    if (f & RI_SET_ENTITY_QUIET) t->stateBits |= RI_TREE_STATE_NO_DESTROY_NOTICES | RI_TREE_STATE_NO_MODIFY_NOTICES;
    RtStatus status = RiEntityAttach(e, p, s, f);
    t->stateBits = bits;
    return status;
}

// Works in two stages. First come access checks, the choice of mode and trial questions to the
// child callbacks; then the real calls, which change links and send notices. A check-only call
// stops between the two. The mode may be rewritten on the way: a move to no parent becomes a
// detach, and a move within the same parent becomes a reorder.
RtStatus RiEntityAttach(RtEntity *e, RtEntity *p, RtEntity *s, RtNat32 f) {
    if (!tree() || smEntityGone(e) || RiEntityIsDestroyed(p) || RiEntityIsDestroyed(s)) return BAD;
    const bool check = f & RI_SET_ENTITY_CHECK;
    const bool noChecks = f & RI_SET_ENTITY_NO_CHECKS;
    const RtNat32 owner = (f & RI_SET_ENTITY_OWNER) ? 0x20000u : 0;
    const RtNat32 callFlags = owner | (check ? 0x10000u : 0);
    // 1. Read access to the entity.
    if (!noChecks && !granted(e, 1, callFlags, check)) return RI_ERR_ACCESS;
    // 2.
    if (RiEntityIsPartlyDestroyed(e) && !check) return BAD;
    if ((f & RI_SET_ENTITY_REORDER) && !p) p = e->parent;
    // Keeps the parent as the caller named it. When that is a reference, p becomes its target
    // below, but going one level up has to start from where the reference itself stands.
    RtEntity *const given = p;
    // 3. The parent.
    if (!p) {
        if (f & (RI_SET_ENTITY_REFERENCE | RI_SET_ENTITY_COPY)) return BAD;
    } else {
        if (RiEntityIsPartlyDestroyed(p)) return BAD;
        if (!childCallback(p)) {
            // A reference whose class takes no children passes the request on to its target.
            // Access is then checked on the target, since that is what changes.
            p = RiEntityResolveFull(p);
            if (smEntityGone(p)) return BAD;
        }
        if (!noChecks && !granted(p, 2, callFlags, check)) return RI_ERR_ACCESS;
        if (!childCallback(p)) return BAD;
    }
    // 4. Reorder.
    if (f & RI_SET_ENTITY_REORDER) {
        if (!p || p != e->parent) return BAD;
        // Nothing to do counts as success, without asking the class, marking anything modified or
        // sending a notice.
        if (inPlace(e, s, f)) return RI_OK;
        f = (f & ~0xF0000u) | RI_SET_ENTITY_REORDER;
    }
    // 5.
    if (s && (!p || s->parent != p)) return BAD;
    // 6. The mode.
    RtEntity *w = nullptr;
    // x is the entity that ends up below the parent: e itself, or the copy or reference made from
    // it. w stays null unless an old parent has to be left.
    RtEntity *x = e;
    bool made = false;
    if (f & RI_SET_ENTITY_DETACH) {
        w = e->parent;
        if (f & RI_SET_ENTITY_MOVE) {
            if (!p) {
                if (!w) return BAD;
                f &= ~RI_SET_ENTITY_MOVE;
            } else if (p == w) {
                if (inPlace(e, s, f)) return RI_OK;
                f = (f & ~0xF0000u) | RI_SET_ENTITY_REORDER;
                // The entity stays with its parent, so there is none to leave; a null w skips the
                // detach steps here and further down.
                w = nullptr;
            } else {
                // Walks from the new parent up to the root. Meeting e there means the target lies
                // below the entity being moved, which would make a cycle of parents.
                for (RtEntity *q = p; q; q = q->parent)
                    if (q == e) return BAD;
            }
        } else if (p || s || !w) {
            // A plain detach names neither a new parent nor a sibling, and needs an old parent to
            // leave.
            return BAD;
        }
        // A move of an entity without a parent attaches it: there is no old
        // parent to ask or to leave.
        if ((f & RI_SET_ENTITY_DETACH) && w) {
            if (smEntityGone(w)) return BAD;
            if (!(f & (RI_SET_ENTITY_CHECK | 0x10u | RI_SET_ENTITY_REORDER)) &&
                (e->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE)) {
                RtStatus made = RI_OK;
                // An entity marked copy-on-write has its old parent asked for a private version
                // before it leaves. Check-only calls skip this because the action may change the
                // tree.
                made = RiEntityActionBody(w, 0x800Cu, e);
                if (made & RI_FAILED_BIT) return BAD;
            }
            if (!noChecks && !granted(w, 2, callFlags, check)) return RI_ERR_ACCESS;
            if (!childCallback(w)) return BAD;
            // A trial question, so that a refusal comes before anything has changed. Here any
            // answer but 0 refuses, unlike the real detach, where only 1 does.
            if (askChild(w, e, nullptr, RI_CHILD_DETACH | RI_CHILD_CHECK | (f & RI_SET_ENTITY_OWNER))) return BAD;
        }
    } else if (f & RI_SET_ENTITY_COPY) {
        x = RiEntityCopyBody(nullptr, e, 0);
        if (!x) return BAD;
        made = true;
    } else if (f & RI_SET_ENTITY_REFERENCE) {
        x = RiReferenceEntityCreate(nullptr, nullptr, e);
        if (!x) return BAD;
        made = true;
    } else if ((f & 0xD0000u) || e == p) {
        return BAD;
    } else if (p && !(f & RI_SET_ENTITY_REORDER)) {
        // An entity attached below itself would close a cycle of parents.
        for (RtEntity *q = p; q; q = q->parent)
            if (q == e) return BAD;
    }
    // Destroys x only when it was made in this call; the caller's own entity is left alone on
    // every failure.
    auto fail = [&](RtStatus status) {
        if (made) smEntityDestroy(x, 0x40000001u);
        return status;
    };
    // 7. Detach only.
    if (!p) {
        // The old parent has already answered the trial question above, so a check-only detach can
        // report success here.
        if (check) return RI_OK;
        if (!(f & RI_SET_ENTITY_DETACH)) return BAD;
        const RtInt32 answer = askChild(w, e, nullptr, RI_CHILD_DETACH | (f & RI_SET_ENTITY_OWNER));
        if (answer == 1) return BAD;
        // The class has finished the detach itself, so the notice, the marking and the clearing of
        // the parent are left out.
        if (answer) return RI_OK;
        // Sent before the parent link is cleared, so receivers still find the entity's old parent
        // through it.
        RiEntityStructureNotify(e, w, nullptr, f, 105);
        smEntityMarkModified(w);
        e->parent = nullptr;
        return finish(e, p, e, w, s, f);
    }
    // 8. With a parent.
    const bool move = f & RI_SET_ENTITY_MOVE;
    const bool reorder = f & RI_SET_ENTITY_REORDER;
    const RtNat32 position = f & (RI_SET_ENTITY_OWNER | RI_SET_ENTITY_AFTER);
    if (reorder) {
        if (s == e) return fail(BAD);
        if (askChild(p, e, s, RI_CHILD_REORDER | RI_CHILD_CHECK | position)) return fail(BAD);
    } else if (move) {
        // Answer 4 sends the entity to the level above. Answer 1 is a refusal, unless
        // RI_SET_ENTITY_UP lets the level above be tried for it as well.
        RtInt32 answer = askChild(p, e, s, RI_CHILD_MOVE | RI_CHILD_CHECK | position);
        if (answer == 1 && !(f & RI_SET_ENTITY_UP)) return fail(BAD);
        if (answer == 4 || answer == 1) {
            // One level up: the new parent's parent takes the entity.
            RtEntity *up = given->parent;
            if (smEntityGone(up) || !childCallback(up)) return fail(BAD);
            if (!noChecks && !granted(up, 2, callFlags, check)) return fail(RI_ERR_ACCESS);
            p = up;
            // The sibling is a child of the first parent and gives no position in the one above.
            s = nullptr;
            if (askChild(p, e, s, RI_CHILD_MOVE | RI_CHILD_CHECK | position) == 1) return fail(BAD);
        }
    }
    // Ends a check-only call before the first real change. Going through fail() also destroys a
    // copy or reference that was made just for the check.
    if (check) return fail(RI_OK);
    // An entity that still has a parent may change place by a move or a reorder, but not by a
    // plain attach, which would leave it in two child lists.
    if (!move && !reorder && x->parent) return fail(BAD);
    if ((f & RI_SET_ENTITY_DETACH) && w) {
        // Cleared before the old parent's callback runs and put back if it refuses. Marking and
        // notice follow once the detach has gone through.
        e->parent = nullptr;
        if (askChild(w, e, nullptr, RI_CHILD_DETACH | (f & RI_SET_ENTITY_OWNER)) == 1) {
            e->parent = w;
            return BAD;
        }
        smEntityMarkModified(w);
        RiEntityStructureNotify(e, w, nullptr, f, 105);
    }
    // Just the position and mode bits reach the class; with neither move nor reorder set, the call
    // is a plain addition.
    const RtInt32 answer = askChild(p, x, s, f & (RI_SET_ENTITY_OWNER | RI_SET_ENTITY_AFTER | RI_SET_ENTITY_MOVE |
                                                  RI_SET_ENTITY_REORDER));
    if (answer == 1) {
        fail(BAD);
        if ((f & RI_SET_ENTITY_DETACH) && w) {
            // The entity has left its old parent but the new one refused it, so the old parent is
            // asked to take it back. Only when that answers 0 are the link restored and the attach
            // notice sent, to balance the detach notice sent earlier.
            if (askChild(w, e, nullptr, RI_CHILD_PUT_BACK)) return BAD;
            e->parent = w;
            RiEntityStructureNotify(e, w, nullptr, f, 106);
        }
        return BAD;
    }
    if (answer) return RI_OK;
    if (move) {
        // The name may already be in use among the new siblings, so the entity is renamed for its
        // new parent before the notice carries its name. RI_SET_ENTITY_NO_CHECKS leaves the name
        // as it is.
        if (!noChecks) RiEntityRename(x, p, x->name);
        x->parent = p;
        RiEntityStructureNotify(x, p, s, f, 106);
    } else if (reorder) {
        RiEntityStructureNotify(x, p, s, f, 127);
    }
    smEntityMarkModified(p);
    // 9.
    if (move) x->parent = p;
    return finish(x, p, e, w, s, f);
}

RtStatus RiEntityStructureNotify(RtEntity *e, RtEntity *p, RtEntity *s, RtNat32 f, RtInt32 message) {
    if (!smState || (smState->tree.stateBits & RI_TREE_STATE_NO_MODIFY_NOTICES)) return RI_OK;
    // Structure notices go out from the main thread alone; on another thread the call succeeds
    // without sending.
    if (RiApplicationGetThreadIDBody() != RI_THREAD_MAIN) return RI_OK;
    const RtGStringFunctions *t = RiGStringCurrent();
    // Each name text is copied: the name buffer is shared.
    void *en = t->duplicate(smEntityNameText(e));
    void *pn = t->duplicate(smEntityNameText(p));
    if (message == 105) {
        RiSesmanNotify(nullptr, 1, 105, nullptr, en, (void *)e, pn, (void *)p);
    } else {
        void *sn = t->duplicate(smEntityNameText(s));
        RiSesmanNotify(nullptr, 1, message, nullptr, en, (void *)e, pn, (void *)p, sn, (void *)s,
                       (unsigned)(f & RI_SET_ENTITY_AFTER));
        if (sn) t->free(sn);
    }
    // References to the parent hear of children gained or lost, but not of a new order (127).
    if (message != 127 && RiEntityIsLocked(p))
        RiReferencesNotifyChange(p, e, en, message);
    if (en) t->free(en);
    if (pn) t->free(pn);
    return RI_OK;
}

// ---- Child lists ------------------------------------------------------------------

void RiEntityChildrenAdd(RtEntityRef **list, RtEntity *child, RtEntityMask mask, RtNat32 flags, RtInt32 *count) {
    // The filter shared by child listings: hidden, excluded, then mask. A null list makes it a
    // pure test that only counts, which is how RiEntityChildrenList() checks entries a second
    // time.
    if (smEntityGone(child)) return;
    const RtNat32 bodyFlags = child->body->flags;
    if ((bodyFlags & RI_ENTITY_FLAG_HIDDEN) && !(flags & RI_CHILDREN_HIDDEN)) return;
    if ((bodyFlags & RI_ENTITY_FLAG_EXCLUDED) && (flags & RI_CHILDREN_SKIP_EXCLUDED)) return;
    if (!RiEntityMaskMatch(child, mask)) return;
    if (count) (*count)++;
    if (!list) return;
    RtEntityRef *node = RiEntityRefPrependBody(*list, child);
    if (!node) {
        // Without memory for a node the whole list is released, so the caller gets an empty list
        // instead of a partial one.
        RiEntityRefDestroyBody(*list);
        *list = nullptr;
        return;
    }
    *list = node;
}

// Answers -1 for a destroyed entity or refused access, and 0 when the class has no children
// callback or the entity has no instance. Callers have to tell the two apart, because -1 means
// unknown, not empty.
RtInt32 RiEntityChildrenList(RtEntity *e, RtEntityMask mask, RtNat32 flags, RtInt32 filter, RtEntityRef **list) {
    if (smEntityGone(e)) return -1;
    if (!granted(e, 4, (flags & RI_CHILDREN_QUIET) ? 0x20000u : 0, flags & RI_CHILDREN_QUIET)) return -1;
    RtEntityChildrenFunc children = childrenCallback(e);
    if (!children || !e->body->instance) return 0;
    // New entries go in front of what the list held, so the old head marks where the second check
    // has to stop.
    RtEntityRef *before = list ? *list : nullptr;
    RtInt32 count = children(e, e->body->instance, mask, flags, list);
    if (!filter || !list || count <= 0) return count;
    // The entries the class added are checked again.
    RtInt32 kept = 0;
    // Steps through the links themselves, so removing the first entry needs no special case.
    for (RtEntityRef **at = list; *at && *at != before;) {
        RtEntityRef *node = *at;
        RtInt32 pass = 0;
        RiEntityChildrenAdd(nullptr, node->entity, mask, flags, &pass);
        if (pass) {
            kept++;
            at = &node->next;
        } else {
            *at = node->next;
            // Cut off first, because releasing a node releases the chain behind it.
            node->next = nullptr;
            RiEntityRefDestroyBody(node);
        }
    }
    return kept;
}

RtInt32 RiEntityGetChildrenBody(RtEntity *e, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    if (!tree() || smEntityGone(e)) return -1;
    if (list && !(flags & RI_CHILDREN_APPEND)) *list = nullptr;
    // A reference without a children callback of its own shows its target's children; one that
    // leads nowhere has 0 children, which is no error.
    if (!childrenCallback(e) && referenceLike(e)) {
        e = RiEntityResolveFull(e);
        if (smEntityGone(e)) return 0;
    }
    if (smState->tree.stateBits & RI_TREE_STATE_HIDDEN) flags |= RI_CHILDREN_HIDDEN;
    // The second check is left out only when nothing could fail it: hidden entities wanted,
    // excluded ones not skipped, and the mask that accepts every entity.
    const RtInt32 filter =
        !((flags & RI_CHILDREN_HIDDEN) && !(flags & RI_CHILDREN_SKIP_EXCLUDED) && mask == RI_ENTITY_MASK_ENTITIES);
    RtEntityRef *mine = nullptr;
    RtInt32 count;
    if (!(flags & RI_CHILDREN_RECURSIVE)) {
        count = RiEntityChildrenList(e, mask, flags, filter, &mine);
        if (count < 0) {
            RiEntityRefDestroyBody(mine);
            return -1;
        }
    } else {
        RtEntityRef *work = nullptr;
        count = RiEntityChildrenList(e, mask, flags, filter, &work);
        if (count < 0) {
            RiEntityRefDestroyBody(work);
            return -1;
        }
        // A recursive listing holds only the ends of the branches, so the first level's count is
        // dropped. With children A and B, where A holds a1 and a2, A is replaced by its children
        // and the answer is 3.
        count = 0;
        while (work) {
            RtEntityRef *n = work;
            work = n->next;
            n->next = nullptr;
            // Children go onto the work list and their parent is released. An entity that refuses
            // access answers -1 and is released too, without a message because of the quiet flag.
            // The mask applies at each level, so an entity it rejects hides everything below it.
            const RtInt32 below = RiEntityChildrenList(n->entity, mask, flags | RI_CHILDREN_QUIET, filter, &work);
            if (below == 0) {
                n->next = mine;
                mine = n;
                count++;
            } else {
                RiEntityRefDestroyBody(n);
            }
        }
    }
    // Sorting handles the reverse flag in its comparison, so the plain reversal applies to
    // unsorted lists only. Either one touches just the new entries, not those of an appended list.
    if (flags & (RI_CHILDREN_SORT_NAME | RI_CHILDREN_SORT_TYPE)) mine = sortList(mine, count, flags);
    else if (flags & RI_CHILDREN_REVERSE) mine = reverse(mine);
    if (list) {
        // Appended lists keep what they held after the new entries.
        RtEntityRef *tail = mine;
        while (tail && tail->next) tail = tail->next;
        if (tail) {
            tail->next = *list;
            *list = mine;
        }
    } else {
        // Without a list the caller wants the count alone.
        RiEntityRefDestroyBody(mine);
    }
    return count;
}

// ---- Queries ----------------------------------------------------------------------

RtEntity *RiEntityGetParent(RtEntity *e) { return smEntityGone(e) ? nullptr : e->parent; }

// The search starts at the parent, so the entity itself is no match, and references on the way are
// compared by their own type.
RtEntity *RiEntityFindAncestor(RtEntity *e, RtNat32 type) {
    if (smEntityGone(e)) return nullptr;
    for (RtEntity *a = e->parent; !smEntityGone(a); a = a->parent)
        if (a->body->entityClass && a->body->entityClass->type == type) return a;
    return nullptr;
}

// Asks the ancestors, nearest first, for their current entity of e's type. An ancestor that names
// e itself is passed over, so the answer is a different entity or status 2.
RtStatus RiEntityFindCurrent(RtEntity *e, RtEntity **found) {
    if (found) *found = nullptr;
    if (smEntityGone(e) || !found) return 2;
    const RtNat32 type = e->body->entityClass->type;
    for (RtEntity *a = e->parent; !smEntityGone(a); a = a->parent) {
        RtEntity *current = nullptr;
        RiEntityActionBody(a, 0x800Eu, type, &current);
        if (current && current != e) {
            *found = current;
            return RI_OK;
        }
    }
    return 2;
}

// Null means a destroyed entity. The pointer value 1 means that no archive root was found, or that
// a followed reference leads nowhere, so callers must test for it before using the result.
RtEntity *RiEntityGetArchiveRoot(RtEntity *e, RtInt32 follow) {
    if (smEntityGone(e)) return nullptr;
    if (follow && referenceLike(e) && e->body->entityClass->type != 5) {
        e = RiEntityResolveFull(e);
        if (smEntityGone(e)) return (RtEntity *)1;
    }
    RtEntity *top = e;
    while (!smEntityGone(top->parent)) top = top->parent;
    if (RiArchiveIsRoot(top)) return top;
    return (RtEntity *)1;
}

// May be called on anything: an entity that is no reference is its own answer, and a broken or
// circular chain gives null.
RtEntity *RiEntityResolveFull(RtEntity *e) {
    if (smEntityGone(e)) return nullptr;
    if (!referenceLike(e)) return e;
    return RiEntityResolve(nullptr, e, 1, nullptr);
}

// Follows one reference, or with chain set the whole chain, marking each entity on the way as
// resolving. Meeting a marked one means a cycle: with A to B to A, B's target A is already marked,
// so message 108 goes out and null travels back. *stamp ends as the highest update stamp met.
RtEntity *RiEntityResolve(RtEntity *top, RtEntity *e, RtInt32 chain, RtNat32 *stamp) {
    RtSmEntityTreeState *t = tree();
    if (!t || smEntityGone(e) || (e->body->flags & RI_ENTITY_FLAG_RESOLVING)) return nullptr;
    auto resolve = (RtEntityResolveFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_RESOLVE];
    if (!resolve) return e;
    // The outermost call records its entity in the tree state, so that nested calls from a resolve
    // callback, which pass no top, can still name it in the message. That call also sets *stamp;
    // the others only raise it, so it must hold a value by then.
    if (!top && !t->resolveTop) {
        t->resolveTop = e;
        if (stamp) *stamp = e->body->updateStamp;
    } else if (stamp && e->body->updateStamp > *stamp) {
        *stamp = e->body->updateStamp;
    }
    if (!top) top = t->resolveTop;
    e->body->flags |= RI_ENTITY_FLAG_RESOLVING;
    RtEntity *target = resolve(e, e->body->instance);
    if (smEntityGone(target)) {
        target = nullptr;
    } else if (target->body->flags & RI_ENTITY_FLAG_RESOLVING) {
        const RtGStringFunctions *s = RiGStringCurrent();
        void *tn = s->duplicate(smEntityNameText(top));
        void *gn = s->duplicate(smEntityNameText(target));
        void *en = s->duplicate(smEntityNameText(e));
        RiSesmanNotify(nullptr, 2, 108, nullptr, tn, (void *)top, gn, (void *)target, en, (void *)e);
        if (tn) s->free(tn);
        if (gn) s->free(gn);
        if (en) s->free(en);
        target = nullptr;
    } else if (chain && referenceLike(target)) {
        target = RiEntityResolve(top, target, chain, stamp);
    } else if (stamp && target->body->updateStamp > *stamp) {
        *stamp = target->body->updateStamp;
    }
    // The callback may have destroyed the entity, in which case its body must not be touched.
    if (!smEntityGone(e)) e->body->flags &= ~RI_ENTITY_FLAG_RESOLVING;
    if (t->resolveTop == e) t->resolveTop = nullptr;
    return target;
}

// Judged by the class and the instance, without listing anything, so an entity that could hold
// children but has none is no leaf. A reference that leads nowhere is one.
RtInt32 RiEntityIsLeafBody(RtEntity *e) {
    e = RiEntityResolveFull(e);
    if (smEntityGone(e)) return 1;
    return !childrenCallback(e) || !e->body->instance;
}

// A reference matches by its own type as well as by its target's; the chain is followed only if
// the first comparison fails.
RtInt32 RiEntityIsTypeBody(RtEntity *e, RtNat32 type) {
    if (smEntityGone(e)) return 0;
    if (e->body->entityClass->type == type) return 1;
    if (!referenceLike(e)) return 0;
    RtEntity *r = RiEntityResolveFull(e);
    return !smEntityGone(r) && r->body->entityClass->type == type;
}

RtNat32 RiEntityGetTypeBody(RtEntity *e, RtNat32 *referenceType) {
    // Holds the reference's own type, or 0 for an entity that is no reference. It is kept even
    // when the target is missing and the answer is 0.
    if (referenceType) *referenceType = 0;
    if (smEntityGone(e)) return 0;
    if (referenceLike(e)) {
        if (referenceType) *referenceType = e->body->entityClass->type;
        e = RiEntityResolveFull(e);
        if (smEntityGone(e)) return 0;
    }
    return e->body->entityClass->type;
}

RtInt32 RiEntityMaskMatch(RtEntity *e, RtEntityMask mask) {
    // These two masks accept without looking at the entity, so they save resolving references and
    // match even a destroyed one.
    if (mask == RI_ENTITY_MASK_ALL || mask == RI_ENTITY_MASK_ENTITIES) return 1;
    if (smEntityGone(e)) return 0;
    if (RiEntityMaskTest(mask, (RtInt32)e->body->entityClass->type)) return 1;
    if (!referenceLike(e)) return 0;
    RtEntity *r = RiEntityResolveFull(e);
    return !smEntityGone(r) && RiEntityMaskTest(mask, (RtInt32)r->body->entityClass->type);
}

// Works out a type for each folder from its name and tests it against a mask that every folder
// before it has updated, so the order of the children matters. The first failed test ends the
// search with 1.
RtInt32 RiEntityTypeFoldersCheck(RtEntity *d) {
    if (smEntityGone(d)) return 0;
    RtEntityRef *children = nullptr;
    RiEntityGetChildrenBody(d, RI_ENTITY_MASK_ENTITIES, RI_CHILDREN_HIDDEN | RI_CHILDREN_QUIET, &children);
    RtEntityMask mask = RiEntityMaskFromType(0);
    const RtGStringFunctions *s = RiGStringCurrent();
    RtInt32 answer = 0;
    for (RtEntityRef *n = children; n; n = n->next) {
        RtEntity *child = RiEntityResolveFull(n->entity);
        // The first child that does not resolve to an entity of type 1 ends the search; the
        // children after it are not looked at and the answer stays 0.
        if (smEntityGone(child) || child->body->entityClass->type != 1) break;
        RtInt32 type = -1;
        const void *catalogue = nullptr;
        const void *rest = nullptr;
        const RtInt32 id = n->entity->name ? RiMessageNameIdParse(n->entity->name, &catalogue, &rest) : 0;
        if (id > 0 && catalogue == RI_CATALOGUE_MAIN) {
            // Further text behind the name id means the name is more than the plain catalogue
            // name, which answers 1 at once.
            if (rest && !s->isEmpty(rest)) {
                answer = 1;
                break;
            }
            // The ids run parallel to the types: 3101 gives type 1 and 3124 gives type 24. Other
            // ids leave -1, so the displayed text is tried next.
            if (id >= 3101 && id <= 3124) type = id - 3100;
        }
        if (type < 0) {
            const void *text = smEntityNameText(n->entity);
            type = 0;
            RtNat32 *types = nullptr;
            const RtInt32 count = RiEntityClassGetTypes(0, &types);
            for (RtInt32 i = 0; i < count; i++) {
                RtEntityClass *c = RiEntityClassFromType(types[i]);
                if (c && c->name && s->equal(c->name, text)) {
                    type = (RtInt32)c->type;
                    break;
                }
            }
            // Two folder names that are tried when no class name equals the text; if these fail as
            // well, the type stays 0.
            if (!type && s->equal(text, s->literal("Materials"))) type = 3;
            else if (!type && s->equal(text, s->literal("Light Studios"))) type = 6;
        }
        if (!RiEntityMaskTest(mask, type)) {
            answer = 1;
            break;
        }
        RtInt32 id32 = type;
        mask = RiEntityMaskOperationBody(mask, 0, 1, &id32);
    }
    RiEntityRefDestroyBody(children);
    return answer;
}

} // extern "C"
