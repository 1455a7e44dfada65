// gstate.cpp - the geometry state: a small cache graph of elements (input
// data under 32-bit keys), queries of registered classes and their cached
// results, with change propagation from an element down to every dependent
// query, result and subscriber. The module keeps a current and a default
// state; the default one is made at module start with the standard graph.
#include <cstring>

#include "quarn/risystem.h"
#include "rigeom/geomint.h"

namespace {

constexpr RtStatus WARNING = RI_SEVERITY_WARNING;
constexpr RtStatus MISSING = 0x20000022u;
// RESULT_VALID marks a value that may be reused. RESULT_ALWAYS forces an evaluation at each query
// even when the value is valid; it gets set through RiQueryResultSetFlags.
constexpr RtNat32 RESULT_VALID = 1u, RESULT_ALWAYS = 2u;

// Element operations, in slot order.
struct ElementOps {
    RtStatus (*addQuery)(RtGeometryElement *, RtGeometryQuery *);
    RtStatus (*getQuery)(RtGeometryElement *, RtNat32 key, RtGeometryQuery **);
    RtStatus (*removeQuery)(RtGeometryElement *, RtGeometryQuery *);
    RtStatus (*firstQuery)(RtGeometryElement *, RtGeometryQuery **);
    RtStatus (*nextQuery)(RtGeometryElement *, RtGeometryQuery *, RtGeometryQuery **);
    RtStatus (*lastQuery)(RtGeometryElement *, RtGeometryQuery **);
    // This slot may be null and is tested before use; the other slots are called without a test,
    // so an operation table must fill them.
    RtStatus (*changeFilter)(RtGeometryElement *, RtNat32 kind, void *data, RtInt32 *stop);
};

struct QueryClass {
    QueryClass *next;
    // The same number serves as class id and as element key: RiGeometryStateQuery looks for a
    // class under the key it is asked for.
    RtNat32 id;
    RtFunc slots[9]; // 0 evaluate, 1 set, 2 get, 3 clear, 4 change, 5 release, 6 first, 7 next, 8 last
};

// Binds one key to an element. Freeing the node says nothing about the element, whose ownership
// depends on the list the node is in.
struct ElementNode {
    ElementNode *next;
    RtNat32 key;
    RtGeometryElement *element;
};

// The class list is shared by all states, while elements and queries belong to a single state's
// graph.
struct GStates {
    RtGeometryState *current;
    RtGeometryState *defaultState;
    QueryClass *classes;
};

} // namespace

struct RtGeometryState {
    // Starts at 1 for the creator. RiGeometryStateSet adds one for the state it makes current and
    // takes one from the state it replaces.
    RtInt32 refCount;
    RtNat32 context;
    void *inputList;
    // Two singly linked lists in order of insertion, searched linearly. A key occurs at most once
    // in each list but may occur in both.
    ElementNode *trees[2];
};

struct RtGeometryElement {
    // Belongs to whoever set it; destroying the element does not release it.
    void *data;
    const ElementOps *ops;
    RtGeometryQuery *query;
};

struct RtGeometryQuery {
    RtNat32 classId;
    RtGeometryElement *element;
    // Test this for null only and do not follow it: it shows that a class was once assigned, but
    // the class may since have been destroyed. Dispatch goes through classId.
    QueryClass *cls;
    RtQueryResult *result;
    // Handle of a ring, the last node as elsewhere; null when nothing depends on this query.
    RtGeomReference *dependents;
};

struct RtQueryResult {
    // Raised by each query for the result, lowered by each clear, and set to 0 when a change
    // arrives.
    RtNat32 userCount;
    RtNat32 flags;
    void *value;
    RtGeomReference *dependents;
    RtGeomReference *subscribers;
};

namespace {

GStates *gs() {
    GeomState *s = geomState();
    return s ? (GStates *)s->geometryState : nullptr;
}

// Opens a diagnostic record; the caller adds its arguments and must close it with RiDiagnosticEnd.
void warn(RtInt32 number) { RiDiagnosticBegin(WARNING, number, RI_MODULE_GEOMETRY); }
RtStatus nullArg(const char *typeName) {
    warn(1224);
    RiDiagnosticString(typeName);
    RiDiagnosticEnd();
    return RI_ERR_BAD_ARG;
}

// ---- rings ----
RtStatus ringAppend(RtGeomReference *&last, void *entity) {
    RtGeomReference *r = geomRefCreate(entity);
    if (!r) return RI_ERR_NO_MEMORY;
    if (last) {
        r->next = last->next;
        last->next = r;
    }
    last = r;
    return 0;
}
// Removes the first match only. The search starts with prev at the last node, so r is the first
// one. In a ring A, B, C with handle C, removing C finds prev at B, links B to A and moves the
// handle to B.
RtStatus ringRemove(RtGeomReference *&last, void *entity) {
    if (!last) return MISSING;
    RtGeomReference *prev = last;
    do {
        RtGeomReference *r = prev->next;
        if (r->entity == entity) {
            // A node that is its own predecessor is the only one, so the ring becomes empty.
            if (r == prev) last = nullptr;
            else {
                prev->next = r->next;
                if (r == last) last = prev;
            }
            geomRefFree(r);
            return 0;
        }
        prev = r;
    } while (prev != last);
    return MISSING;
}
// Goes from first to last and stops at the first failed status. Statuses that are not failures are
// dropped, and the result is then 0. f must not remove the entry it is called for, because r is
// followed again after f returns.
template <class F> RtStatus ringEach(RtGeomReference *last, F f) {
    if (!last) return 0;
    RtGeomReference *r = last;
    do {
        r = r->next;
        RtStatus st = f(r->entity);
        if (RI_STATUS_FAILED(st)) return st;
    } while (r != last);
    return 0;
}

// ---- default element operations ----
RtStatus opAdd(RtGeometryElement *e, RtGeometryQuery *q) { return e->query = q, 0; }
RtStatus opGet(RtGeometryElement *e, RtNat32, RtGeometryQuery **q) { return *q = e->query, 0; }
RtStatus opRemove(RtGeometryElement *e, RtGeometryQuery *) { return e->query = nullptr, 0; }
RtStatus opFirst(RtGeometryElement *e, RtGeometryQuery **q) { return *q = e->query, 0; }
// Returns the one query again, so walks must end by comparing with the last query or with the
// current one, not by waiting for null.
RtStatus opNext(RtGeometryElement *e, RtGeometryQuery *, RtGeometryQuery **q) { return *q = e->query, 0; }
RtStatus opFilter(RtGeometryElement *, RtNat32 kind, void *, RtInt32 *stop) {
    if (stop) *stop = kind != 0;
    return 0;
}
// The order must match the fields of ElementOps. opFirst appears twice because the first query is
// also the last.
const ElementOps DEFAULT_OPS = {opAdd, opGet, opRemove, opFirst, opNext, opFirst, opFilter};

// ---- query class dispatch (null slots behave as the defaults) ----
QueryClass *findClass(RtNat32 id) {
    GStates *g = gs();
    for (QueryClass *c = g ? g->classes : nullptr; c; c = c->next)
        if (c->id == id) return c;
    return nullptr;
}
// The class is looked up by id at each call: a class may be destroyed while
// queries of it still exist, and they then behave as the defaults.
RtFunc slotOf(RtGeometryQuery *q, int slot) {
    if (!q || !q->cls) return nullptr;
    QueryClass *c = findClass(q->classId);
    return c ? c->slots[slot] : nullptr;
}

// By default a query has one result whatever the key. *out may come back null, which means that
// nothing is cached yet.
RtStatus classGetResult(RtGeometryQuery *q, RtNat32 key, RtQueryResult **out) {
    if (RtFunc f = slotOf(q, 2)) return ((RtQueryGetResultFunc)f)(q, key, out);
    *out = q->result;
    return 0;
}
// The default overwrites the stored pointer and does not free the result that was there.
RtStatus classSetResult(RtGeometryQuery *q, RtNat32 key, RtQueryResult *r) {
    if (RtFunc f = slotOf(q, 1)) return ((RtQuerySetResultFunc)f)(q, key, r);
    q->result = r;
    return 0;
}
// By default a change of kind 0 goes on to the results, and a change of another kind stops before
// them.
RtStatus classChange(RtGeometryElement *e, RtGeometryQuery *q, RtNat32 kind, void *data, RtInt32 *stop) {
    if (RtFunc f = slotOf(q, 4)) return ((RtQueryChangeFunc)f)(e, q, kind, data, stop);
    *stop = kind != 0;
    return 0;
}
RtStatus classFirstResult(RtGeometryQuery *q, RtQueryResult **out) {
    if (RtFunc f = slotOf(q, 6)) return ((RtQueryFirstResultFunc)f)(q, out);
    *out = q->result;
    return 0;
}
// The default hands back the same result, which eachResult recognises as the end of the walk.
RtStatus classNextResult(RtGeometryQuery *q, RtQueryResult *r, RtQueryResult **out) {
    if (RtFunc f = slotOf(q, 7)) return ((RtQueryNextResultFunc)f)(q, r, out);
    *out = q->result;
    return 0;
}
RtStatus classLastResult(RtGeometryQuery *q, RtQueryResult **out) {
    if (RtFunc f = slotOf(q, 8)) return ((RtQueryFirstResultFunc)f)(q, out);
    *out = q->result;
    return 0;
}

// Visits the results of a query from first to last while keepGoing().
template <class F> RtStatus eachResult(RtGeometryQuery *q, F f) {
    RtQueryResult *r = nullptr, *last = nullptr;
    RtStatus st = classFirstResult(q, &r) | classLastResult(q, &last);
    // The guard ends the walk after 1048576 steps if a class's next callback keeps circling
    // without reaching the last result.
    for (int guard = 0; r && guard < 1 << 20; ++guard) {
        RtStatus s2 = 0;
        bool more = f(r, &s2);
        st |= s2;
        if (!more || RI_STATUS_FAILED(s2) || r == last) break;
        RtQueryResult *n = nullptr;
        st |= classNextResult(q, r, &n);
        if (n == r) break;
        r = n;
    }
    return st;
}

// Class 1: the input list is the element's data.
RtStatus evaluateInput(RtGeometryQuery *q, RtNat32, RtQueryResult *r) {
    r->value = q->element ? q->element->data : nullptr;
    return 0;
}

// Returns the address of the link that points to the node, or of the null link at the end when the
// key is absent. Callers can thus unlink or append through it without tracking a predecessor. tree
// must already be known to be 0 or 1.
ElementNode **findNode(RtGeometryState *s, RtNat32 tree, RtNat32 key) {
    ElementNode **p = &s->trees[tree];
    while (*p && (*p)->key != key) p = &(*p)->next;
    return p;
}

// In the calls that take a state, null stands for the current one.
RtGeometryState *resolve(RtGeometryState *s) {
    if (s) return s;
    GStates *g = gs();
    return g ? g->current : nullptr;
}

RtStatus noState() {
    warn(1223);
    RiDiagnosticString("RtGeometryState");
    RiDiagnosticEnd();
    return RI_ERR_BAD_ARG;
}

RtStatus badTree(const char *op, RtNat32 tree) {
    warn(1226);
    RiDiagnosticString(op);
    RiDiagnosticNat32(tree);
    RiDiagnosticEnd();
    return RI_ERR_BAD_ARG;
}

// Gives up one reference and frees the state when it was the last. force ignores the count and the
// protection of the default state; it serves module shutdown and a failed creation.
RtStatus destroyState(RtGeometryState *state, bool force) {
    GStates *g = gs();
    if (!state) {
        warn(1221);
        RiDiagnosticString("RtGeometryState");
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    if (!g) return RI_NOT_STARTED;
    if (state == g->defaultState && !force) {
        warn(1219);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    // before keeps the old count. A state that was created and then made current has 2: the first
    // destroy leaves 1 and returns below, without freeing it.
    const RtInt32 before = state->refCount--;
    // A count below zero is only reported; the state is still freed further down.
    if (state->refCount < 0) {
        warn(1220);
        RiDiagnosticString("RtGeometryState");
        RiDiagnosticGenericPtr(state);
        RiDiagnosticInt32(state->refCount);
        RiDiagnosticEnd();
    }
    if (!force && before > 1) {
        if (state == g->current) {
            warn(1230);
            RiDiagnosticEnd();
        }
        return 0;
    }
    if (state == g->current && !force) {
        warn(1229);
        RiDiagnosticEnd();
        // The default state takes the reference that RiGeometryStateSet would have given it, so
        // that a later switch away from it balances.
        g->defaultState->refCount++;
        g->current = g->defaultState;
    }
    RtStatus st = 0;
    // The values cached in the results (the render-list record, the pass
    // lists) belong to their query classes: a change of every element
    // makes each class let go of its value before the results are freed.
    for (ElementNode *n = state->trees[0]; n; n = n->next) {
        RtInt32 stop = 0;
        st |= RiGeometryElementNotifyChange(n->element, 0, nullptr, &stop);
    }
    for (int t = 0; t < 2; ++t)
        for (ElementNode *n = state->trees[t], *next; n; n = next) {
            next = n->next;
            // Tree 0 owns its elements; tree 1 only lists elements kept by others.
            if (t == 0) st |= RiGeometryElementDestroy(n->element);
            RiDeallocate(n);
        }
    RiDeallocate(state);
    // Reached with a forced destroy, where the fallback to the default state was skipped.
    if (g->current == state) g->current = nullptr;
    return st;
}

// Builds one element with one query, the key being also the class id, so that class must be
// registered first. The state owns the element from then on, and *query is only lent for linking
// dependents.
RtStatus addStandardElement(RtGeometryState *s, RtNat32 key, RtGeometryQuery **query) {
    RtGeometryElement *e = RiGeometryElementCreate();
    RtGeometryQuery *q = RiGeometryQueryCreate();
    if (!e || !q) {
        RiDeallocate(e);
        RiDeallocate(q);
        return RI_ERR_NO_MEMORY;
    }
    RtStatus st = RiGeometryQuerySetClass(q, key);
    st |= RiGeometryElementAddQuery(e, q);
    st |= RiGeometryStateAddElement(s, 0, key, e);
    if (RI_STATUS_FAILED(st)) {
        RiGeometryElementDestroy(e);
        return st;
    }
    *query = q;
    return 0;
}

// Builds elements 1 to 5 and links query 1 to 2, and query 2 to 3, 4 and 5. A new input list in
// element 1 therefore reaches all five. The state starts with one reference and is not made
// current.
RtGeometryState *createStandard() {
    auto *s = (RtGeometryState *)RiAllocate(sizeof(RtGeometryState));
    if (!s) return nullptr;
    *s = RtGeometryState{};
    s->refCount = 1;
    // Entry 0 stays unused so that the index equals the key.
    RtGeometryQuery *q[6] = {};
    RtStatus st = 0;
    for (RtNat32 k = 1; k <= 5 && !RI_STATUS_FAILED(st); ++k) st |= addStandardElement(s, k, &q[k]);
    if (!RI_STATUS_FAILED(st)) st |= RiGeometryQueryAddDependent(q[1], q[2]);
    for (int k = 3; k <= 5 && !RI_STATUS_FAILED(st); ++k) st |= RiGeometryQueryAddDependent(q[2], q[k]);
    if (RI_STATUS_FAILED(st)) {
        // Forced, because the half-built state must go whatever its count; elements added so far
        // are freed with it.
        destroyState(s, true);
        return nullptr;
    }
    return s;
}

// Gives back one use. The class's release callback runs on every call that finds a result, not
// only when the last use goes, and it sees the count already adjusted.
RtStatus releaseUse(RtGeometryQuery *q, RtNat32 key, void *argument) {
    RtQueryResult *r = nullptr;
    RtStatus st = classGetResult(q, key, &r);
    if (!r) return st;
    // A change may have set the count to 0 while callers still held uses, so a late clear must not
    // wrap the unsigned count around.
    if (r->userCount) r->userCount--;
    GeomState *s = geomState();
    // With releasing off the last use is kept, and so is the cached value.
    if (r->userCount == 0 && s && !s->retainedRelease) r->userCount = 1;
    if (RtFunc f = slotOf(q, 5)) st |= ((RtQueryReleaseFunc)f)(q, key, argument, r);
    // The count is read again after the callback. At 0 the next query evaluates anew; the result
    // object itself stays cached.
    if (r->userCount == 0) r->flags &= ~RESULT_VALID;
    return st;
}

// Frees the two rings and the record. The value is not freed here, so its query class must have
// let go of it before.
void destroyResult(RtQueryResult *r) {
    geomRefRingDestroy(r->dependents);
    geomRefRingDestroy(r->subscribers);
    RiDeallocate(r);
}

} // namespace

RtStatus geomStateStart(GeomState *s) {
    auto *g = (GStates *)RiAllocate(sizeof(GStates));
    if (!g) return RI_ERR_NO_MEMORY;
    *g = GStates{};
    // Attached before the classes are created, because they reach the class list through gs(). On
    // a later failure it stays attached, and geomStateEnd copes with a missing default state.
    s->geometryState = g;
    RtStatus st = 0;
    for (RtNat32 c = 1; c <= 5; ++c) st |= RiGeometryQueryDefinitionCreate(c);
    // Classes 2 to 5 start without callbacks. Until an evaluate callback is set, executing their
    // queries gives status 2 and no valid value.
    st |= RiGeometryQuerySetCallBack(1, 0, (RtFunc)evaluateInput);
    if (RI_STATUS_FAILED(st)) return st;
    g->defaultState = createStandard();
    if (!g->defaultState) return RI_ERR_NO_MEMORY;
    // Current shares the one reference the default state was created with; the count is not
    // raised.
    g->current = g->defaultState;
    return 0;
}

// States other than the default must be destroyed before this runs, as destroyState refuses to
// work once the geometry state is gone.
void geomStateEnd(GeomState *s) {
    GStates *g = (GStates *)s->geometryState;
    if (!g) return;
    if (g->current && g->current != g->defaultState) g->current = g->defaultState;
    // Comes before the classes are freed, because destroying the state sends changes to their
    // callbacks so that they release cached values.
    if (g->defaultState) destroyState(g->defaultState, true);
    for (QueryClass *c = g->classes, *n; c; c = n) {
        n = c->next;
        RiDeallocate(c);
    }
    RiDeallocate(g);
    s->geometryState = nullptr;
}

extern "C" {

// ---- states ----
RtGeometryState *RiGeometryStateCreate(void) { return gs() ? createStandard() : nullptr; }
RtStatus RiGeometryStateDestroy(RtGeometryState *state) { return destroyState(state, false); }

RtStatus RiGeometryStateSet(RtGeometryState *state) {
    GStates *g = gs();
    if (!state) {
        warn(1222);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    if (!g) return RI_NOT_STARTED;
    // The new state is raised before the old one is lowered, so setting the current state again
    // leaves its count as it was. From default 1 and A 1, setting A gives A 2 and default 0.
    state->refCount++;
    if (RtGeometryState *prev = g->current) {
        // The replaced state is not freed here, even when its count reaches 0.
        if (--prev->refCount < 0) {
            warn(1220);
            RiDiagnosticString("RtGeometryState");
            RiDiagnosticGenericPtr(prev);
            RiDiagnosticInt32(prev->refCount);
            RiDiagnosticEnd();
        }
    }
    g->current = state;
    return 0;
}

RtGeometryState *RiGeometryStateGet(void) {
    GStates *g = gs();
    return g ? g->current : nullptr;
}

// Returns the cached or newly evaluated result for the key and creates a missing element on the
// way. A call that yields a result adds one use, to be given back with RiGeometryStateQueryClear.
RtStatus RiGeometryStateQuery(RtGeometryState *state, RtNat32 key, void *argument, RtQueryResult **result) {
    state = resolve(state);
    if (!state) return noState();
    if (!result) return RI_ERR_BAD_ARG;
    *result = nullptr;
    RtStatus st = 0;
    ElementNode *n = *findNode(state, 0, key);
    RtGeometryElement *e = n ? n->element : nullptr;
    if (!e) {
        e = RiGeometryElementCreate();
        if (!e) return RI_ERR_NO_MEMORY;
        // Without a class under this key the element stays without a query; the call then succeeds
        // with a null result.
        if (findClass(key)) {
            RtGeometryQuery *q = RiGeometryQueryCreate();
            if (!q) {
                RiGeometryElementDestroy(e);
                return RI_ERR_NO_MEMORY;
            }
            st |= RiGeometryQuerySetClass(q, key);
            st |= RiGeometryElementAddQuery(e, q);
        }
        RtStatus added = RiGeometryStateAddElement(state, 0, key, e);
        if (RI_STATUS_FAILED(added)) {
            // The element never got into the list, so nothing else would free it or the query
            // attached to it.
            RiGeometryElementDestroy(e);
            return st | added;
        }
    }
    return st | RiGeometryElementQuery(e, key, argument, result);
}

RtStatus RiGeometryStateQueryClear(RtGeometryState *state, RtNat32 key, void *argument) {
    state = resolve(state);
    if (!state) return noState();
    ElementNode *n = *findNode(state, 0, key);
    // A key without an element has nothing to release and is not an error.
    return n ? RiGeometryElementQueryClear(n->element, key, argument) : 0;
}

// In tree 0 the state takes ownership and destroys the element with itself. In tree 1 the caller
// keeps it, and it must outlive its entry there.
RtStatus RiGeometryStateAddElement(RtGeometryState *state, RtNat32 tree, RtNat32 key, RtGeometryElement *element) {
    state = resolve(state);
    if (!state) return noState();
    if (!element) {
        warn(1225);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    if (tree > 1) return badTree("RiGeometryStateAddElement", tree);
    // On a miss this is the null link at the end of the list, so storing the node through it
    // appends.
    ElementNode **p = findNode(state, tree, key);
    if (*p) {
        warn(1227);
        RiDiagnosticGenericPtr(state);
        RiDiagnosticNat32(key);
        RiDiagnosticNat32(tree);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    auto *n = (ElementNode *)RiAllocate(sizeof(ElementNode));
    if (!n) return RI_ERR_NO_MEMORY;
    *n = ElementNode{nullptr, key, element};
    *p = n;
    return 0;
}

// Unlinks the element but does not free it, not even from tree 0. The caller becomes responsible
// for it, and should fetch the pointer with RiGeometryStateGetElement beforehand.
RtStatus RiGeometryStateRemoveElement(RtGeometryState *state, RtNat32 tree, RtNat32 key) {
    state = resolve(state);
    if (!state) return noState();
    if (tree > 1) return badTree("RiGeometryStateRemoveElement", tree);
    ElementNode **p = findNode(state, tree, key);
    if (!*p) {
        warn(1228);
        RiDiagnosticNat32(key);
        RiDiagnosticNat32(tree);
        RiDiagnosticGenericPtr(state);
        RiDiagnosticEnd();
        return MISSING;
    }
    ElementNode *n = *p;
    *p = n->next;
    RtGeometryElement *e = n->element;
    RiDeallocate(n);
    // The change has kind 1. With the default operations it reaches the class callbacks of the
    // element's query and its dependents, but invalidates no results.
    if (e->ops && e->ops->changeFilter) {
        RtInt32 stop = 0;
        return RiGeometryElementNotifyChange(e, 1, nullptr, &stop);
    }
    return 0;
}

RtStatus RiGeometryStateGetElement(RtGeometryState *state, RtNat32 tree, RtNat32 key, RtGeometryElement **element) {
    if (!element) return RI_ERR_BAD_ARG;
    *element = nullptr;
    state = resolve(state);
    if (!state) return noState();
    if (tree > 1) return badTree("RiGeometryStateGetElement", tree);
    ElementNode *n = *findNode(state, tree, key);
    if (!n) return MISSING;
    *element = n->element;
    return 0;
}

// The list is kept twice: in the state for RiGeometryStateGetInputList, and in element 1, where
// evaluateInput reads it. The change is sent even when the list is the same pointer, so dependent
// results are evaluated again after an edit in place.
RtStatus RiGeometryStateSetInputList(RtGeometryState *state, void *list) {
    state = resolve(state);
    if (!state) return noState();
    state->inputList = list;
    ElementNode *n = *findNode(state, 0, 1);
    // The state's copy is already updated at this point, although the call reports an error.
    if (!n) return nullArg("RtGeometryElement");
    n->element->data = list;
    RtInt32 stop = 0;
    return RiGeometryElementNotifyChange(n->element, 0, list, &stop);
}

RtStatus RiGeometryStateGetInputList(RtGeometryState *state, void **list) {
    if (!list) return RI_ERR_BAD_ARG;
    state = resolve(state);
    if (!state) return noState();
    *list = state->inputList;
    return 0;
}

// With key 1 this changes the element's data but not the list that RiGeometryStateGetInputList
// returns.
RtStatus RiGeometryStateElementSetData(RtGeometryState *state, RtNat32 key, void *data) {
    state = resolve(state);
    if (!state) return noState();
    ElementNode *n = *findNode(state, 0, key);
    if (!n) return nullArg("RtGeometryElement");
    n->element->data = data;
    RtInt32 stop = 0;
    return RiGeometryElementNotifyChange(n->element, 0, data, &stop);
}

RtStatus RiGeometryStateElementGetData(RtGeometryState *state, RtNat32 key, void **data) {
    if (!data) return RI_ERR_BAD_ARG;
    *data = nullptr;
    state = resolve(state);
    if (!state) return noState();
    ElementNode *n = *findNode(state, 0, key);
    if (!n) return MISSING;
    *data = n->element->data;
    return 0;
}

// Unlike RiGeometryStateQuery, this does not create a missing element; it reports the key as
// missing.
RtStatus RiGeometryStateElementQuery(RtGeometryState *state, RtNat32 key, void *argument, RtQueryResult **result) {
    if (!result) return RI_ERR_BAD_ARG;
    *result = nullptr;
    state = resolve(state);
    if (!state) return noState();
    ElementNode *n = *findNode(state, 0, key);
    return n ? RiGeometryElementQuery(n->element, key, argument, result) : MISSING;
}

RtStatus RiGeometryStateElementQueryClear(RtGeometryState *state, RtNat32 key, void *argument) {
    return RiGeometryStateQueryClear(state, key, argument);
}

RtStatus RiGeometryStateSetContext(RtGeometryState *state, RtNat32 context) {
    state = resolve(state);
    if (!state) return noState();
    // Stored only. No change is sent, so cached results stay valid.
    state->context = context;
    // The scene bounds are reset by the primitive-list code once it exists.
    return 0;
}

RtStatus RiGeometryStateGetContext(RtGeometryState *state, RtNat32 *context) {
    if (!context) return RI_ERR_BAD_ARG;
    state = resolve(state);
    if (!state) return noState();
    *context = state->context;
    return 0;
}

RtStatus RiGeometryStateRead(RtGeometryState *, void *) { return RI_ERR_UNSUPPORTED; }
RtStatus RiGeometryStateWrite(RtGeometryState *, void *) { return RI_ERR_UNSUPPORTED; }

// ---- elements ----
RtGeometryElement *RiGeometryElementCreate(void) {
    auto *e = (RtGeometryElement *)RiAllocate(sizeof(RtGeometryElement));
    if (e) *e = RtGeometryElement{nullptr, &DEFAULT_OPS, nullptr};
    return e;
}

// Destroys the element's queries with it. The state lists are not searched, so the element must
// already be out of them, or the list itself must be going away.
RtStatus RiGeometryElementDestroy(RtGeometryElement *element) {
    if (!element) {
        warn(1221);
        RiDiagnosticString("RtGeometryElement");
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    RtStatus st = 0;
    RtGeometryQuery *q = nullptr, *last = nullptr;
    element->ops->firstQuery(element, &q);
    element->ops->lastQuery(element, &last);
    while (q) {
        RtGeometryQuery *next = nullptr;
        // The next query is fetched while q is still attached. For the last one next stays null,
        // which ends the loop after q has been destroyed.
        if (q != last) element->ops->nextQuery(element, q, &next);
        element->ops->removeQuery(element, q);
        st |= RiGeometryQueryDestroy(q);
        if (next == q) break;
        q = next;
    }
    RiDeallocate(element);
    return st;
}

RtStatus RiGeometryElementQuery(RtGeometryElement *element, RtNat32 key, void *, RtQueryResult **result) {
    if (!result) return RI_ERR_BAD_ARG;
    *result = nullptr;
    if (!element) return nullArg("RtGeometryElement");
    RtGeometryQuery *q = nullptr;
    element->ops->getQuery(element, key, &q);
    // An element without a query is valid and simply has no result.
    if (!q) return 0;
    RtQueryResult *r = nullptr;
    RtStatus st = classGetResult(q, key, &r);
    if (r) {
        // A valid result is reused as it is, unless it asks to be evaluated each time.
        if (!(r->flags & RESULT_VALID) || (r->flags & RESULT_ALWAYS)) st |= RiGeometryQueryExecute(q, key, r);
    } else {
        r = RiQueryResultCreate();
        if (!r) return RI_ERR_NO_MEMORY;
        // Stored before it is evaluated. If the evaluation fails, the result stays cached without
        // the valid flag, and the next query tries again.
        st |= classSetResult(q, key, r);
        st |= RiGeometryQueryExecute(q, key, r);
    }
    *result = r;
    // Counted after the evaluation, and also when that failed, so a caller that receives a result
    // has a use to give back.
    r->userCount++;
    return st;
}

RtStatus RiGeometryElementQueryClear(RtGeometryElement *element, RtNat32 key, void *argument) {
    if (!element) return nullArg("RtGeometryElement");
    RtGeometryQuery *q = nullptr;
    element->ops->getQuery(element, key, &q);
    return q ? releaseUse(q, key, argument) : 0;
}

RtStatus RiGeometryElementAddQuery(RtGeometryElement *element, RtGeometryQuery *query) {
    if (!element) return nullArg("RtGeometryElement");
    if (!query) return nullArg("RtGeometryQuery");
    RtStatus st = element->ops->addQuery(element, query);
    // The link back to the element is what evaluateInput follows to reach the data.
    query->element = element;
    return st;
}

RtStatus RiGeometryElementGetQuery(RtGeometryElement *element, RtNat32 key, RtGeometryQuery **query) {
    if (!query) return RI_ERR_BAD_ARG;
    *query = nullptr;
    if (!element) return nullArg("RtGeometryElement");
    return element->ops->getQuery(element, key, query);
}

RtStatus RiGeometryElementSetData(RtGeometryElement *element, void *data) {
    if (!element) return nullArg("RtGeometryElement");
    element->data = data;
    // Without a change filter the new data is stored silently, and cached results stay as they
    // are.
    if (!element->ops->changeFilter) return 0;
    RtInt32 stop = 0;
    return RiGeometryElementNotifyChange(element, 0, data, &stop);
}

void *RiGeometryElementGetData(RtGeometryElement *element) { return element ? element->data : nullptr; }

// Asks the element's filter first, then tells its queries in order. A failed status ends the walk
// at once.
RtStatus RiGeometryElementNotifyChange(RtGeometryElement *element, RtNat32 kind, void *data, RtInt32 *stop) {
    if (!element) return nullArg("RtGeometryElement");
    RtInt32 localStop = 0;
    if (!stop) stop = &localStop;
    RtStatus st = 0;
    if (element->ops->changeFilter) st = element->ops->changeFilter(element, kind, data, stop);
    if (RI_STATUS_FAILED(st)) return st;
    RtGeometryQuery *q = nullptr, *last = nullptr;
    element->ops->firstQuery(element, &q);
    element->ops->lastQuery(element, &last);
    while (q) {
        st |= RiGeometryQueryNotifyChange(element, q, kind, data, stop);
        // stop is looked at only after a query has been told. The first query therefore hears of a
        // change even when the filter has raised stop, which is how a change of kind 1 gets to the
        // class.
        if (RI_STATUS_FAILED(st) || q == last || *stop) break;
        RtGeometryQuery *n = nullptr;
        element->ops->nextQuery(element, q, &n);
        if (n == q) break;
        q = n;
    }
    return st;
}

// ---- query classes ----
RtStatus RiGeometryQueryDefinitionCreate(RtNat32 classId) {
    GStates *g = gs();
    if (!g) return RI_NOT_STARTED;
    // A second class with the same id would hide the first, since lookup takes the first match.
    if (findClass(classId)) return RI_ERR_BAD_ARG;
    auto *c = (QueryClass *)RiAllocate(sizeof(QueryClass));
    if (!c) return RI_ERR_NO_MEMORY;
    *c = QueryClass{};
    c->id = classId;
    c->next = g->classes;
    g->classes = c;
    return 0;
}

// Queries of the class keep its id. If a class with that id is created again, they use its
// callbacks from then on.
RtStatus RiGeometryQueryDefinitionDestroy(RtNat32 classId) {
    GStates *g = gs();
    if (!g) return RI_NOT_STARTED;
    for (QueryClass **p = &g->classes; *p; p = &(*p)->next)
        if ((*p)->id == classId) {
            QueryClass *c = *p;
            *p = c->next;
            RiDeallocate(c);
            return 0;
        }
    return MISSING;
}

RtStatus RiGeometryQuerySetCallBack(RtNat32 classId, RtNat32 slot, RtFunc function) {
    QueryClass *c = findClass(classId);
    if (!c) return MISSING;
    if (slot > 8) return RI_ERR_BAD_ARG;
    // Slots are looked up at each call, so this takes effect at once for queries that already
    // exist.
    c->slots[slot] = function; // null: the slot's default behaviour
    return 0;
}

RtStatus RiGeometryQueryGetCallBack(RtNat32 classId, RtNat32 slot, RtFunc *function) {
    QueryClass *c = findClass(classId);
    if (!c) return MISSING;
    if (slot > 8 || !function) return RI_ERR_BAD_ARG;
    *function = c->slots[slot];
    return 0;
}

// ---- queries ----
RtGeometryQuery *RiGeometryQueryCreate(void) {
    auto *q = (RtGeometryQuery *)RiAllocate(sizeof(RtGeometryQuery));
    if (q) *q = RtGeometryQuery{};
    return q;
}

// Frees the query and its results. Rings of other queries that list it as a dependent are not
// cleaned, so remove it from them first if they can still receive changes.
RtStatus RiGeometryQueryDestroy(RtGeometryQuery *query) {
    if (!query) {
        warn(1221);
        RiDiagnosticString("RtGeometryQuery");
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    RtStatus st = 0;
    // A class that keeps its results elsewhere and leaves this field null gets no walk here and
    // has to free them itself.
    if (query->result) {
        // Collect first, free after: the walk reads the query's result fields.
        RtQueryResult *list[64];
        int n = 0;
        st |= eachResult(query, [&](RtQueryResult *r, RtStatus *) {
            if (n < 64) list[n++] = r;
            return n < 64;
        });
        for (int i = 0; i < n; ++i) destroyResult(list[i]);
        query->result = nullptr;
    }
    geomRefRingDestroy(query->dependents);
    RiDeallocate(query);
    return st;
}

RtStatus RiGeometryQuerySetClass(RtGeometryQuery *query, RtNat32 classId) {
    if (!query) return nullArg("RtGeometryQuery");
    QueryClass *c = findClass(classId);
    // An unknown class leaves the query as it was.
    if (!c) return MISSING;
    query->classId = classId;
    query->cls = c;
    return 0;
}

RtGeometryElement *RiGeometryQueryGetElement(RtGeometryQuery *query) { return query ? query->element : nullptr; }

// Changes to query will also reach dependent. The notification recurses without a cycle check, so
// the links must not lead back to query.
RtStatus RiGeometryQueryAddDependent(RtGeometryQuery *query, RtGeometryQuery *dependent) {
    if (!query) return nullArg("RtGeometryQuery");
    return ringAppend(query->dependents, dependent);
}

RtStatus RiGeometryQueryRemoveDependent(RtGeometryQuery *query, RtGeometryQuery *dependent) {
    if (!query) return nullArg("RtGeometryQuery");
    return ringRemove(query->dependents, dependent);
}

RtStatus RiGeometryQueryExecute(RtGeometryQuery *query, RtNat32 key, RtQueryResult *result) {
    if (!query) return nullArg("RtGeometryQuery");
    if (!result) return nullArg("RtQueryResult");
    RtFunc f = slotOf(query, 0);
    // The valid flag stays clear here, so each later query comes back and picks up an evaluate
    // callback set in the meantime.
    if (!f) return 2; // nothing computes this query's value
    RtStatus st = ((RtQueryEvaluateFunc)f)(query, key, result);
    // A status that is not a failure, such as a warning, still makes the value reusable.
    if (!RI_STATUS_FAILED(st)) result->flags |= RESULT_VALID;
    return st;
}

RtStatus RiGeometryQueryClear(RtGeometryQuery *query, RtNat32 key, void *argument) {
    if (!query) return nullArg("RtGeometryQuery");
    return releaseUse(query, key, argument);
}

// Looks only: nothing is evaluated and no use is counted.
RtStatus RiGeometryQueryGetResult(RtGeometryQuery *query, RtNat32 key, RtQueryResult **result) {
    if (!query) return nullArg("RtGeometryQuery");
    if (!result) return RI_ERR_BAD_ARG;
    return classGetResult(query, key, result);
}

RtStatus RiGeometryQueryAddResult(RtGeometryQuery *query, RtNat32 key, RtQueryResult *result) {
    if (!query) return nullArg("RtGeometryQuery");
    return classSetResult(query, key, result);
}

// Asks the class first, then tells the dependents, then the query's own results. With default
// callbacks, a change of kind 0 at query 1 of the standard graph invalidates the results in the
// order 3, 4, 5, 2, 1. element remains the one where the change began, also for dependents in
// other elements.
RtStatus RiGeometryQueryNotifyChange(RtGeometryElement *element, RtGeometryQuery *query, RtNat32 kind, void *data,
                                     RtInt32 *stop) {
    if (!query) return nullArg("RtGeometryQuery");
    RtInt32 localStop = 0;
    if (!stop) stop = &localStop;
    RtStatus st = classChange(element, query, kind, data, stop);
    if (RI_STATUS_FAILED(st)) return st;
    // Dependents are told whatever stop says; only a failure cuts this short.
    st |= ringEach(query->dependents, [&](void *d) {
        return RiGeometryQueryNotifyChange(element, (RtGeometryQuery *)d, kind, data, stop);
    });
    // stop is shared along the whole path, so one left set after the dependents also skips the
    // results here.
    if (RI_STATUS_FAILED(st) || *stop) return st;
    st |= eachResult(query, [&](RtQueryResult *r, RtStatus *s2) {
        *s2 = RiQueryResultNotifyChange(element, query, r, kind, data, stop);
        return *stop == 0;
    });
    return st;
}

// ---- results and subscribers ----
RtQueryResult *RiQueryResultCreate(void) {
    auto *r = (RtQueryResult *)RiAllocate(sizeof(RtQueryResult));
    // Zeroed, so the result is not valid and its first query evaluates it.
    if (r) *r = RtQueryResult{};
    return r;
}

// Does not detach the result from its query, so the query must no longer refer to it.
RtStatus RiQueryResultDestroy(RtQueryResult *result) {
    if (!result) {
        warn(1221);
        RiDiagnosticString("RtQueryResult");
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    destroyResult(result);
    return 0;
}

RtStatus RiQueryResultGetResult(RtQueryResult *result, void **value) {
    if (!value) return RI_ERR_BAD_ARG;
    *value = result ? result->value : nullptr;
    return 0;
}
RtStatus RiQueryResultSetResult(RtQueryResult *result, void *value) {
    if (!result) return nullArg("RtQueryResult");
    // The valid flag is not touched; an evaluate callback gets it set through
    // RiGeometryQueryExecute.
    result->value = value;
    return 0;
}
RtStatus RiQueryResultGetFlags(RtQueryResult *result, RtNat32 *flags) {
    if (!flags) return RI_ERR_BAD_ARG;
    *flags = result ? result->flags : 0;
    return 0;
}
RtStatus RiQueryResultSetFlags(RtQueryResult *result, RtNat32 flags) {
    if (!result) return nullArg("RtQueryResult");
    // Replaces the whole word, so leaving out the valid bit forces a new evaluation.
    result->flags = flags;
    return 0;
}
RtNat32 RiQueryResultGetUserCount(RtQueryResult *result) { return result ? result->userCount : 0; }

// As with queries, the notification follows these links without a cycle check.
RtStatus RiQueryResultAddDependent(RtQueryResult *result, RtQueryResult *dependent) {
    if (!result) return nullArg("RtQueryResult");
    return ringAppend(result->dependents, dependent);
}
RtStatus RiQueryResultRemoveDependent(RtQueryResult *result, RtQueryResult *dependent) {
    if (!result) return nullArg("RtQueryResult");
    return ringRemove(result->dependents, dependent);
}
// The ring keeps the subscriber's address, so remove the subscriber here before destroying it.
RtStatus RiQueryResultAddSubscriber(RtQueryResult *result, RtSubscriber *subscriber) {
    if (!result) return nullArg("RtQueryResult");
    return ringAppend(result->subscribers, subscriber);
}
RtStatus RiQueryResultRemoveSubscriber(RtQueryResult *result, RtSubscriber *subscriber) {
    if (!result) return nullArg("RtQueryResult");
    return ringRemove(result->subscribers, subscriber);
}

RtStatus RiQueryResultNotifyChange(RtGeometryElement *element, RtGeometryQuery *query, RtQueryResult *result,
                                   RtNat32 kind, void *data, RtInt32 *stop) {
    if (!result) return nullArg("RtQueryResult");
    RtInt32 localStop = 0;
    if (!stop) stop = &localStop;
    // A change of another kind than 0 leaves the result and its value untouched and stops the
    // walk.
    if (kind != 0) {
        *stop = 1;
        return 0;
    }
    *stop = 0;
    // Outstanding uses are forgotten at once; releaseUse tolerates the clears that still follow.
    result->userCount = 0;
    result->flags &= ~RESULT_VALID;
    RtStatus st = ringEach(result->dependents, [&](void *d) {
        return RiQueryResultNotifyChange(element, query, (RtQueryResult *)d, kind, data, stop);
    });
    if (RI_STATUS_FAILED(st)) return st;
    // Subscribers come last, when this result and its dependents are already invalid. A stop that
    // the last subscriber leaves set ends the walk over the query's remaining results.
    return ringEach(result->subscribers, [&](void *sub) {
        return RiSubscriberNotifyChange((RtSubscriber *)sub, element, query, result, 0, data, stop);
    });
}

RtSubscriber *RiSubscriberCreate(void) {
    auto *s = (RtSubscriber *)RiAllocate(sizeof(RtSubscriber));
    // A subscriber without a function may be in a ring; notifying it does nothing and returns 0.
    if (s) s->function = nullptr;
    return s;
}
RtStatus RiSubscriberDestroy(RtSubscriber *subscriber) {
    if (!subscriber) {
        warn(1221);
        RiDiagnosticString("RtSubscriber");
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    RiDeallocate(subscriber);
    return 0;
}
RtStatus RiSubscriberNotifyChange(RtSubscriber *subscriber, RtGeometryElement *element, RtGeometryQuery *query,
                                  RtQueryResult *result, RtNat32 kind, void *data, RtInt32 *stop) {
    // Unlike the other notify calls, this one needs stop, because it is handed on to the
    // subscriber's function.
    if (!subscriber || !stop) return RI_ERR_BAD_ARG;
    return subscriber->function ? subscriber->function(subscriber, element, query, result, kind, data, stop) : 0;
}

} // extern "C"
