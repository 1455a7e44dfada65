// modelstate.cpp - model states: the registry of model-state classes, the
// state, class-instance and object records, the dispatch of store, compare,
// update, enquire and destroy requests to the three levels, the default
// callbacks, the memory estimate and the part's steps in the module's life.
#include <cstring>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/rimodelstate.h"
#include "quarn/risystree.h"
#include "rishader/shadint.h"

namespace {

// The codes differ in how many arguments go with them to shDiagnostic: 1169 goes without any,
// 1168, 1170 and 1173 with one, 1171 with two (operation, class id) and 1172 with three
// (operation, class id, object id).
enum {
    DIAG_OBJECT_WITHOUT_CLASS = 1168,
    DIAG_MODEL_ENQUIRY = 1169,
    DIAG_NO_OBJECTS = 1170,
    DIAG_CLASS_ABSENT = 1171,
    DIAG_REMOVE_ABSENT = 1172,
    DIAG_REQUEST_FAILED = 1173,
};

// Severity is chosen at each call and not tied to the code: an object id without a class id is a
// warning in a compare but an error in an update or an enquiry.
constexpr RtStatus DIAG_WARNING = RI_SEVERITY_WARNING;
constexpr RtStatus DIAG_ERROR = 0x40000012u;

const char *const OP_UPDATE = "RiModelStateUpdate";
const char *const OP_COMPARE = "RiModelStateCompare";
const char *const OP_ENQUIRE = "RiModelStateEnquire";

// Bytes the memory estimate counts for a state and for a class instance.
constexpr RtNat32 STATE_BYTES = 88;
// Both figures are fixed and not taken with sizeof, so a field added to a record does not change
// the estimate.
constexpr RtNat32 INSTANCE_BYTES = 92;

// The classes every model state holds, in the order of creation; the first
// three hold one object, id 0.
constexpr RtNat32 STATE_CLASSES[] = {MS_CLASS_VIEW,      MS_CLASS_FOREGROUND, MS_CLASS_BACKGROUND, MS_CLASS_MATERIALS,
                                     MS_CLASS_TEXTURE_SPACES, MS_CLASS_GEOMETRY, MS_CLASS_LIGHTS, MS_CLASS_TONE,
                                     MS_CLASS_CONTROLS,  MS_CLASS_LIGHT_GROUPS};

// Object id 0 is valid, but the tree walks read key 0 as "no node", so it is stored under a
// substitute key. Each tree access by object id must go through this function, or object 0 is not
// found.
uintptr_t keyOf(RtNat32 id) { return id ? id : MS_KEY_OF_ZERO; }

void answerEnum(RtData *answer, RtNat32 value) { *answer = shDataNumber(RI_TYPE_ENUM, value); }

void answerPointer(RtData *answer, void *value) { *answer = shDataPointer(RI_TYPE_GENERICPTR, value); }

RtData textArg(const char *text) { return shDataText(text); }

RtData natArg(RtNat32 value) { return shDataNumber(RI_TYPE_NAT32, value); }

// Added by compare and enquire requests for a nonzero status, on top of any more specific
// diagnostic already issued on the way.
void diagnoseFailed(const char *operation) {
    RtData a = textArg(operation);
    shDiagnostic(DIAG_WARNING, DIAG_REQUEST_FAILED, 1, &a);
}

void diagnoseClassAbsent(const char *operation, RtNat32 classId) {
    RtData a[2] = {textArg(operation), natArg(classId)};
    shDiagnostic(DIAG_ERROR, DIAG_CLASS_ABSENT, 2, a);
}

// Returns the address of the slot so that getters and setters share one mapping. A null table and
// an unknown slot number both give null, which the callers answer with MS_UNSUPPORTED.
RtFunc *slotOf(RtModelStateCallBacks *table, RtNat32 slot) {
    if (!table) return nullptr;
    switch (slot) {
    case RI_MODELSTATE_COMPARE: return &table->compare;
    case RI_MODELSTATE_UPDATE: return &table->update;
    case RI_MODELSTATE_STORE: return &table->store;
    case RI_MODELSTATE_ENQUIRE: return &table->enquire;
    case RI_MODELSTATE_DESTROY: return &table->destroy;
    default: return nullptr;
    }
}

// The callback tables of a class instance and of its objects, read from the
// registry so that a class unregistered meanwhile answers none.
RtModelStateCallBacks *classTable(RtNat32 classId) {
    RtModelStateClass *c = msClassFind(classId);
    return c ? c->classCallBacks : nullptr;
}
// Dispatch uses this lookup and not the callBacks pointer kept in each record, because
// RiModelStateClassDestroy frees the tables while such pointers may still exist.
RtModelStateCallBacks *objectTable(RtNat32 classId) {
    RtModelStateClass *c = msClassFind(classId);
    return c ? c->objectCallBacks : nullptr;
}

// The class instances of a state in walk order: the most recently added,
// then from the oldest onward.
std::vector<RtModelStateClassInstance *> instancesOf(RtModelState *state) {
    // The result is a snapshot of the pointers, so callers such as modelDestroy can free the
    // instances while they iterate over it.
    std::vector<RtModelStateClassInstance *> out;
    if (!state || !state->classes) return out;
    RtGenericReference *n = state->classes;
    // The list is circular and ends on meeting its head again. With classes added as A, B, C the
    // head is C and the walk gives C, A, B.
    do {
        out.push_back(static_cast<RtModelStateClassInstance *>(n->datum));
        n = n->next;
    } while (n && n != state->classes);
    return out;
}

// The objects of an instance in ascending key order.
std::vector<RtModelStateObject *> objectsOf(RtModelStateClassInstance *instance) {
    std::vector<RtModelStateObject *> out;
    if (!instance || !instance->objects) return out;
    uintptr_t key = 0;
    // A first key of 0 means an empty tree, which is why keyOf never lets object id 0 become key
    // 0.
    if (RiBinaryTreeGetFirstNode(instance->objects, &key) != 0 || !key) return out;
    for (;;) {
        void *datum = nullptr;
        RiBinaryTreeGetData(instance->objects, key, &datum);
        if (datum) out.push_back(static_cast<RtModelStateObject *>(datum));
        uintptr_t next = 0;
        // A next key that is not greater than the current one also ends the walk, so an answer of
        // 0 or of the same key cannot make it loop forever.
        if (RiBinaryTreeGetNextNode(key, instance->objects, &next) != 0 || next <= key) break;
        key = next;
    }
    return out;
}

// Replaces the answer list of a state (the previous one is released).
void setAnswerList(RtModelState *state, RtGenericReference *list) {
    // Without a state nobody would own the new list, so it is released at once.
    if (!state) {
        RiGenericReferenceDestroy(list, nullptr);
        return;
    }
    // The state owns the list last answered for it. A caller who still holds the pointer from an
    // earlier list answer must not use it after this point.
    RiGenericReferenceDestroy(state->answerList, nullptr);
    state->answerList = list;
}

// ---- Comparing two sets of members ----------------------------------------------

// A member of a comparison: a class instance (matched by class id) or an
// object (matched by object id), with the compare callback to call on it.
struct Member {
    RtNat32 id;
    void *record;
    // May be null, when the class is no longer registered or its slot was cleared; compareMember
    // then answers MS_DID_NOTHING.
    RtFunc compare;
};

// A null result stands for "no member with this id"; compareSets relies on that to tell added and
// removed members from shared ones.
void *findMember(const std::vector<Member> &set, RtNat32 id) {
    for (const Member &m : set)
        if (m.id == id) return m.record;
    return nullptr;
}

// Both directions are needed because one set can contain the other: for {1,2} and {1,2,3} the
// first loop finds nothing amiss and only the second notices that 3 is absent from a.
bool sameIds(const std::vector<Member> &a, const std::vector<Member> &b) {
    for (const Member &m : a)
        if (!findMember(b, m.id)) return false;
    for (const Member &m : b)
        if (!findMember(a, m.id)) return false;
    return true;
}

// Compares one member with its namesake through the member's callback,
// without a mode.
RtStatus compareMember(const Member &m, void *namesake, RtNat32 classId, RtNat32 objectId, RtData *answer) {
    // The null mode passed below is read by compareSets as a full compare. A model-level request
    // for changed classes therefore compares the objects inside each class fully, whatever mode
    // the caller gave.
    if (!m.compare) return MS_DID_NOTHING;
    return ((MsCompareFunc)m.compare)(m.record, namesake, classId, objectId, nullptr, answer);
}

// The table of compare modes over two member sets. levelClass is the class
// id of the compared objects, 0 at the model level (then each member's
// class id is passed). listOwner receives list answers.
RtStatus compareSets(const std::vector<Member> &a, const std::vector<Member> &b, RtNat32 levelClass,
                     const RtData *mode, RtData *answer, RtModelState *listOwner) {
    // No mode means the full compare.
    const RtNat32 m = mode ? mode->u.n32 : RI_MODELSTATE_MODE_FULL;
    // Gives the ids a member's callback receives. At the model level a member with id 5 is passed
    // as class 5, object 0; among the objects of class 5 a member with id 7 is passed as class 5,
    // object 7.
    auto ids = [levelClass](const Member &x, RtNat32 *classId, RtNat32 *objectId) {
        *classId = levelClass ? levelClass : x.id;
        *objectId = levelClass ? x.id : 0;
    };
    switch (m) {
    case RI_MODELSTATE_MODE_FULL:
    case RI_MODELSTATE_MODE_STRUCTURE:
    case RI_MODELSTATE_MODE_COMMON: {
        // Full and structure modes first need the same ids on both sides. Structure stops with
        // that answer, and full goes on to the contents only when the ids agree, so differing ids
        // cost no callback calls.
        if (m != RI_MODELSTATE_MODE_COMMON) {
            const bool same = sameIds(a, b);
            answerEnum(answer, same ? RI_COMPARE_EQUAL : RI_COMPARE_DIFFERENT);
            if (!same || m == RI_MODELSTATE_MODE_STRUCTURE) return 0;
        }
        // This answer stands if no member objects, so two empty sets are equal, and so are two
        // sets without a shared id in common mode.
        answerEnum(answer, RI_COMPARE_EQUAL);
        for (const Member &x : a) {
            void *other = findMember(b, x.id);
            // Only common mode can meet a member without a counterpart here; in full mode sameIds
            // has ruled that out.
            if (!other && m == RI_MODELSTATE_MODE_COMMON) continue;
            RtNat32 classId, objectId;
            ids(x, &classId, &objectId);
            RtData one{};
            RtStatus st = compareMember(x, other, classId, objectId, &one);
            // On a failure the answer still reads equal from above, so the status must be looked
            // at first. RiModelStateCompare replaces the answer with a null pointer in that case.
            if (st != 0) return st;
            // The first member that is not plainly equal decides, and its own answer is passed on
            // unchanged. That may be "undetermined" as well as "different".
            if (!(one.type == RI_TYPE_ENUM && one.u.n32 == RI_COMPARE_EQUAL)) {
                *answer = one;
                return 0;
            }
        }
        return 0;
    }
    case RI_MODELSTATE_MODE_ADDED:
    case RI_MODELSTATE_MODE_REMOVED:
    case RI_MODELSTATE_MODE_CHANGED: {
        // Added members are searched in b and looked up in a; the other two modes go the opposite
        // way. With a = {1,2} and b = {2,3}, added lists b's record 3, removed lists a's record 1,
        // and changed compares a's record 2 with b's.
        const std::vector<Member> &from = m == RI_MODELSTATE_MODE_ADDED ? b : a;
        const std::vector<Member> &to = m == RI_MODELSTATE_MODE_ADDED ? a : b;
        RtGenericReference *list = nullptr;
        for (const Member &x : from) {
            void *other = findMember(to, x.id);
            bool take = false;
            if (m == RI_MODELSTATE_MODE_CHANGED) {
                // A member found on one side only counts as added or removed, not as changed.
                if (!other) continue;
                RtNat32 classId, objectId;
                ids(x, &classId, &objectId);
                RtData one{};
                RtStatus st = compareMember(x, other, classId, objectId, &one);
                if (st != 0) {
                    // The partial list belongs to nobody yet and is released here. The owner's
                    // previous answer list is left as it was, since setAnswerList has not run.
                    RiGenericReferenceDestroy(list, nullptr);
                    answerPointer(answer, nullptr);
                    return st;
                }
                // Everything except a clear "equal" counts as changed, including "undetermined"
                // and answers of another type.
                take = !(one.type == RI_TYPE_ENUM && one.u.n32 == RI_COMPARE_EQUAL);
            } else {
                take = other == nullptr;
            }
            if (!take) continue;
            RtGenericReference *node = RiGenericReferenceCreate(x.record);
            if (!node) {
                RiGenericReferenceDestroy(list, nullptr);
                answerPointer(answer, nullptr);
                return MS_NO_MEMORY;
            }
            list = RiGenericReferenceAppend(list, node);
        }
        // The owner takes the list before the caller gets the pointer, so the caller must not
        // release it. When no member qualifies the list is null, the answer is a null pointer and
        // the status is still 0.
        setAnswerList(listOwner, list);
        answerPointer(answer, list);
        return 0;
    }
    // An unknown mode leaves the answer untouched.
    default: return MS_UNSUPPORTED;
    }
}

std::vector<Member> membersOfState(RtModelState *state) {
    std::vector<Member> out;
    for (RtModelStateClassInstance *i : instancesOf(state)) {
        RtModelStateCallBacks *t = classTable(i->classId);
        // The compare callback is fetched for each instance separately, because at this level
        // every member belongs to a class of its own.
        out.push_back(Member{i->classId, i, t ? t->compare : nullptr});
    }
    return out;
}

// All objects of an instance share the callback table of its class, so one lookup serves them all.
// A null instance gives an empty set.
std::vector<Member> membersOfInstance(RtModelStateClassInstance *instance) {
    std::vector<Member> out;
    if (!instance) return out;
    RtModelStateCallBacks *t = objectTable(instance->classId);
    for (RtModelStateObject *o : objectsOf(instance)) out.push_back(Member{o->id, o, t ? t->compare : nullptr});
    return out;
}

// ---- Model-level callbacks -----------------------------------------------------------

RtStatus modelCompare(void *first, void *second, RtNat32, RtNat32, const RtData *mode, RtData *answer) {
    auto *a = static_cast<RtModelState *>(first);
    auto *b = static_cast<RtModelState *>(second);
    if (!a || !answer) return MS_NULL_RECORD;
    // Level class 0 marks the model level. The first state owns any list answer, even in added
    // mode, where the listed records belong to the second state; such a list is usable only while
    // both states live.
    return compareSets(membersOfState(a), membersOfState(b), 0, mode, answer, a);
}

// Offers the update to every class instance in walk order. A class that is unregistered or has no
// update callback is passed over.
RtStatus modelUpdate(void *x, RtNat32 classId, RtNat32 objectId, const RtData *value) {
    auto *state = static_cast<RtModelState *>(x);
    if (!state) return MS_NULL_RECORD;
    for (RtModelStateClassInstance *i : instancesOf(state)) {
        RtModelStateCallBacks *t = classTable(i->classId);
        if (!t || !t->update) continue;
        RtStatus st = ((MsUpdateFunc)t->update)(i, classId, objectId, value);
        // The first failure stops the broadcast, leaving the later classes without the update and
        // the earlier ones with it. Nonzero statuses that are not failures are dropped.
        if (RI_STATUS_FAILED(st)) return st;
    }
    return 0;
}

// Runs the class store of one instance.
RtStatus storeInstance(RtModelStateClassInstance *instance, RtEnum mode, const RtData *flags) {
    // An absent instance or an absent callback counts as success, so a selective store can name a
    // class the state does not hold.
    if (!instance) return 0;
    RtModelStateCallBacks *t = classTable(instance->classId);
    if (!t || !t->store) return 0;
    return ((MsStoreFunc)t->store)(instance, mode, flags);
}

// Stores either every class or, when a mode other than full comes with flags, only the classes
// whose bits are set.
RtStatus modelStore(void *x, RtEnum mode, const RtData *flags) {
    auto *state = static_cast<RtModelState *>(x);
    if (!state) return MS_NULL_RECORD;
    if (mode == RI_MODELSTATE_MODE_FULL || !flags) {
        // Must be paired with the release below; for that reason the loop leaves with break and
        // not with return.
        RiRenderPrimitiveListGet();
        RtStatus st = 0;
        for (RtModelStateClassInstance *i : instancesOf(state)) {
            // Failures do not stop a full store, only an interruption does. The statuses are
            // merged bit by bit, so the result is 0 only if every class and the final release
            // answered 0, and a nonzero result need not equal any single callback's status.
            st |= storeInstance(i, mode, flags);
            if (st & RI_INTERRUPTED) break;
        }
        return st | RiRenderPrimitiveListRelease();
    }
    // A selective store: the classes chosen by the flag bits, in this order.
    static const struct {
        // The table order decides, neither the numeric order of the bits nor the order of the
        // instances. Flags of 0x188 store controls (0x100), then light groups (0x80), then
        // materials (0x8). Foreground and background have no bit and are reached by a full store
        // only.
        RtNat32 bit;
        RtNat32 classId;
    } ORDER[] = {{0x1, MS_CLASS_VIEW},      {0x10, MS_CLASS_LIGHTS},       {0x40, MS_CLASS_TONE},
                 {0x100, MS_CLASS_CONTROLS}, {0x80, MS_CLASS_LIGHT_GROUPS}, {0x8, MS_CLASS_MATERIALS},
                 {0x200, MS_CLASS_TEXTURE_SPACES}, {0x20, MS_CLASS_GEOMETRY}};
    const RtNat32 bits = flags->u.n32;
    for (const auto &o : ORDER) {
        if (!(bits & o.bit)) continue;
        RtStatus st = storeInstance(RiModelStateGetClass(state, o.classId), mode, flags);
        // Unlike the full store, a selective one ends at the first failure as well as at an
        // interruption, and it runs without holding the render primitive list.
        if (RI_STATUS_FAILED(st) || (st & RI_INTERRUPTED)) return st;
    }
    return 0;
}

// There is no default answer for a whole model: the request is diagnosed and refused with a null
// pointer. An enquiry at this level needs a callback installed through RiModelStateSetCallBack.
RtStatus modelEnquire(void *, RtNat32, RtNat32, void *, RtData *answer) {
    shDiagnostic(DIAG_ERROR, DIAG_MODEL_ENQUIRY);
    if (answer) answerPointer(answer, nullptr);
    return MS_DID_NOTHING;
}

// Releases the instances, their objects and the class list. The callback table, the answer list
// and the record itself are left to RiModelStateDestroy.
RtStatus modelDestroy(void *x) {
    auto *state = static_cast<RtModelState *>(x);
    if (!state) return MS_NULL_RECORD;
    // Every instance goes, also after a failure: the list that reaches them
    // is released below. Objects a failing class destroy left behind are
    // released one by one. The first failure is answered.
    RtStatus st = 0;
    for (RtModelStateClassInstance *i : instancesOf(state)) {
        RtModelStateCallBacks *t = classTable(i->classId);
        RtStatus one = t && t->destroy ? ((MsDestroyFunc)t->destroy)(i) : 0;
        RtModelStateCallBacks *o = objectTable(i->classId);
        // The tree is read again after the class destroy, so this loop sees only what that call
        // left. After a successful default destroy there is nothing here.
        for (RtModelStateObject *left : objectsOf(i)) {
            RtStatus gone = o && o->destroy ? ((MsDestroyFunc)o->destroy)(left) : 0;
            if (!one) one = gone;
            // The object is not taken out of the tree first; that is acceptable only because the
            // tree goes with the instance right after this loop.
            RiModelStateObjectDestroyInstance(left);
        }
        // Both branches release the instance. They differ only in whether the release may supply
        // the status, so that an earlier status is not overwritten.
        if (!one) one = RiModelStateClassDestroyInstance(i);
        else RiModelStateClassDestroyInstance(i);
        if (!st && RI_STATUS_FAILED(one)) st = one;
    }
    RiGenericReferenceDestroy(state->classes, nullptr);
    state->classes = nullptr;
    return st;
}

// ---- Default class and object callbacks ------------------------------------------------

RtStatus defaultClassUpdate(void *x, RtNat32 classId, RtNat32 objectId, const RtData *value) {
    // Passes the update on to every object with the caller's ids unchanged: an object reached by a
    // broadcast sees object id 0, and class id 0 too if the update began at the model level.
    auto *instance = static_cast<RtModelStateClassInstance *>(x);
    if (!instance) return MS_NULL_RECORD;
    RtModelStateCallBacks *t = objectTable(instance->classId);
    if (!t || !t->update) return 0;
    for (RtModelStateObject *o : objectsOf(instance)) {
        RtStatus st = ((MsUpdateFunc)t->update)(o, classId, objectId, value);
        if (RI_STATUS_FAILED(st)) return st;
    }
    return 0;
}

// Moves the instance through its states: anything but MS_CREATED is first taken down with the
// class destroy callback, then the objects are stored, and the instance ends as MS_STORED or
// MS_STORE_FAILED. A failed store therefore also leads to a destroy before the next attempt.
RtStatus defaultClassStore(void *x, RtEnum mode, const RtData *flags) {
    auto *instance = static_cast<RtModelStateClassInstance *>(x);
    if (!instance) return MS_NULL_RECORD;
    if (instance->status != MS_CREATED) {
        RtModelStateCallBacks *c = classTable(instance->classId);
        RtStatus st = c && c->destroy ? ((MsDestroyFunc)c->destroy)(instance) : 0;
        if (RI_STATUS_FAILED(st)) {
            instance->status = MS_STORE_FAILED;
            return st;
        }
        instance->status = MS_CREATED;
    }
    RtModelStateCallBacks *t = objectTable(instance->classId);
    // The objects are read only now, after the destroy above, because that callback may have freed
    // some; the default one removes and frees them all. Without an object store callback the
    // instance still becomes MS_STORED.
    if (t && t->store)
        for (RtModelStateObject *o : objectsOf(instance)) {
            RtStatus st = ((MsStoreFunc)t->store)(o, mode, flags);
            if (RI_STATUS_FAILED(st)) {
                // Objects already stored stay so and the rest are not tried; the status recorded
                // here makes the next store start with a destroy.
                instance->status = MS_STORE_FAILED;
                return st;
            }
        }
    instance->status = MS_STORED;
    return 0;
}

// Asks every object the same question and answers with a list of their pointers, in ascending key
// order, owned by the state.
RtStatus defaultClassEnquire(void *x, RtNat32 classId, RtNat32 objectId, void *argument, RtData *answer) {
    auto *instance = static_cast<RtModelStateClassInstance *>(x);
    if (!instance || !answer) return MS_NULL_RECORD;
    RtModelStateCallBacks *t = objectTable(instance->classId);
    if (!t || !t->enquire) {
        answerPointer(answer, nullptr);
        return MS_DID_NOTHING;
    }
    std::vector<RtModelStateObject *> objects = objectsOf(instance);
    // An instance without objects is not an error: the status 0 keeps RiModelStateEnquire from
    // adding its request-failed diagnostic to this warning.
    if (objects.empty()) {
        RtData a = natArg(classId);
        shDiagnostic(DIAG_WARNING, DIAG_NO_OBJECTS, 1, &a);
        answerPointer(answer, nullptr);
        return 0;
    }
    // The previous answer list goes before the objects are asked, so after a failure below the
    // state holds no list at all.
    setAnswerList(instance->owner, nullptr);
    RtGenericReference *list = nullptr;
    for (RtModelStateObject *o : objects) {
        RtData one{};
        RtStatus st = ((MsEnquireFunc)t->enquire)(o, classId, objectId, argument, &one);
        // Only the pointer member of each answer is kept and its type is not checked, so an object
        // enquire callback used here must answer with a pointer. A null node stands for a failed
        // callback or for lack of memory; the return below tells the two apart.
        RtGenericReference *node = RI_STATUS_FAILED(st) ? nullptr : RiGenericReferenceCreate(one.u.ptr);
        if (!node) {
            RiGenericReferenceDestroy(list, nullptr);
            answerPointer(answer, nullptr);
            return RI_STATUS_FAILED(st) ? st : MS_NO_MEMORY;
        }
        list = RiGenericReferenceAppend(list, node);
    }
    setAnswerList(instance->owner, list);
    answerPointer(answer, list);
    return 0;
}

// Compares the identity of the two items, not their contents: objects sharing one item pointer are
// equal, as are two without an item. If either object is absent the answer is "undetermined", with
// status 0.
RtStatus defaultObjectCompare(void *a, void *b, RtNat32, RtNat32, const RtData *, RtData *answer) {
    if (!answer) return MS_NULL_RECORD;
    auto *x = static_cast<RtModelStateObject *>(a);
    auto *y = static_cast<RtModelStateObject *>(b);
    if (!x || !y) answerEnum(answer, RI_COMPARE_UNDETERMINED);
    else answerEnum(answer, x->item == y->item ? RI_COMPARE_EQUAL : RI_COMPARE_DIFFERENT);
    return 0;
}

// The default update, store and destroy of an object only check that there is a record. Classes
// whose items need work must install their own callbacks.
RtStatus defaultObjectUpdate(void *x, RtNat32, RtNat32, const RtData *) { return x ? 0 : MS_NULL_RECORD; }
RtStatus defaultObjectStore(void *x, RtEnum, const RtData *) { return x ? 0 : MS_NULL_RECORD; }
// The item is not released here; only the object record is freed, by whoever called this callback.
RtStatus defaultObjectDestroy(void *x) { return x ? 0 : MS_NULL_RECORD; }
RtStatus defaultObjectEnquire(void *x, RtNat32, RtNat32, void *, RtData *answer) {
    auto *o = static_cast<RtModelStateObject *>(x);
    if (!o || !answer) return MS_NULL_RECORD;
    answerPointer(answer, o->item);
    return 0;
}

// The arguments fill the table by position, so their order must match the fields of
// RtModelStateCallBacks. All five have the same type, and a swap would compile without complaint.
// The caller owns the table.
RtModelStateCallBacks *newTable(RtFunc compare, RtFunc update, RtFunc store, RtFunc enquire, RtFunc destroy) {
    auto *t = static_cast<RtModelStateCallBacks *>(RiAllocate(sizeof(RtModelStateCallBacks)));
    if (!t) return nullptr;
    *t = RtModelStateCallBacks{compare, update, store, enquire, destroy};
    return t;
}

// Null when there is no shading state, which the callers treat as an empty registry or a refused
// request.
ShModelStates *part() {
    RtShadingState *s = shState();
    return s ? &s->modelStates : nullptr;
}

// Frees a state whose creation failed: its instances and their id-0 objects
// (which hold nothing yet), its table and its record.
void discardState(RtModelState *state) {
    // No destroy callbacks run here, unlike in modelDestroy. Only what is already linked into the
    // state is reached, so RiModelStateCreate must free an unlinked instance or object itself
    // beforehand.
    for (RtModelStateClassInstance *i : instancesOf(state)) {
        for (RtModelStateObject *o : objectsOf(i)) RiModelStateObjectDestroyInstance(o);
        RiModelStateClassDestroyInstance(i);
    }
    RiGenericReferenceDestroy(state->classes, nullptr);
    RiDeallocate(state->callBacks);
    RiDeallocate(state);
}

// The first or second id word of a record.
template <class R> RtStatus setWord(R *record, RtNat32 R::*word, RtNat32 value) {
    // A value of 0 is refused because 0 means "no id" in the requests. The word is overwritten in
    // place, and nothing that was filed under the old id is moved.
    if (!record || !value) return MS_NULL_RECORD;
    record->*word = value;
    return 0;
}

} // namespace

// ---- Inside the part ------------------------------------------------------------------

RtModelStateClass *msClassFind(RtNat32 id) {
    ShModelStates *p = part();
    // The id 0 finds nothing, since RiModelStateClassCreate refuses to register it.
    for (RtModelStateClass *c = p ? p->registry : nullptr; c; c = c->next)
        if (c->id == id) return c;
    return nullptr;
}

// The compare callback given to each newly registered class; it works out how the objects of two
// instances differ by handing both sets to compareSets.
RtStatus msDefaultClassCompare(void *a, void *b, RtNat32 classId, RtNat32, const RtData *mode, RtData *answer) {
    auto *x = static_cast<RtModelStateClassInstance *>(a);
    auto *y = static_cast<RtModelStateClassInstance *>(b);
    if (!answer) return MS_NULL_RECORD;
    // An absent instance is settled before the mode is looked at, so even a list mode gets an
    // equal or different enum here and not a list.
    if (!x || !y) {
        answerEnum(answer, !x && !y ? RI_COMPARE_EQUAL : RI_COMPARE_DIFFERENT);
        return 0;
    }
    // An instance without objects is compared by the modes like any other:
    // against a second instance that holds objects it counts as changed.
    RtNat32 cls = classId ? classId : x->classId;
    return compareSets(membersOfInstance(x), membersOfInstance(y), cls, mode, answer, x->owner);
}

void msDiagnoseRemove(RtNat32 classId, RtNat32 objectId) {
    RtData a[3] = {textArg("RiModelStateClassRemoveObject"), natArg(classId), natArg(objectId)};
    shDiagnostic(DIAG_ERROR, DIAG_REMOVE_ABSENT, 3, a);
}

// Empties the instance but does not release it; modelDestroy does that, while defaultClassStore
// goes on using the emptied instance.
RtStatus msDefaultClassDestroy(void *x) {
    auto *instance = static_cast<RtModelStateClassInstance *>(x);
    if (!instance) return MS_NULL_RECORD;
    RtModelStateCallBacks *t = objectTable(instance->classId);
    for (RtModelStateObject *o : objectsOf(instance)) {
        RtStatus st = RiModelStateClassRemoveObject(instance, o);
        // If the removal fails the object is neither destroyed nor freed. It stays in the tree,
        // where modelDestroy can still pick it up.
        if (st != 0) return st;
        // The object leaves the tree first, then its callback runs, then the record is freed. In
        // this order the tree never refers to a freed record, and the callback still gets a valid
        // one.
        if (t && t->destroy) st = ((MsDestroyFunc)t->destroy)(o);
        RiModelStateObjectDestroyInstance(o);
        // The record is already gone when a failed callback is reported; the objects after it
        // remain in the instance.
        if (RI_STATUS_FAILED(st)) return st;
    }
    return 0;
}

// ---- The part's steps ----------------------------------------------------------------------

RtStatus shModelStatesStart(RtShadingState *s) {
    // Ids start at 1, because 0 is what RiModelStateGetId answers for no state and
    // RiModelStateCreate refuses to work with a counter of 0.
    s->modelStates.counter = 1;
    // Must be cleared before msClassesStart, or classes registered by that step would drop out of
    // the list.
    s->modelStates.registry = nullptr;
    s->modelStates.storingGroup = nullptr;
    RtStatus st = msClassesStart(s);
    // Set even when the class start failed, so that shModelStatesTerminate still clears up
    // whatever was registered.
    s->modelStates.started = 1;
    return st;
}

RtStatus shModelStatesUpdate(RtShadingState *) { return 0; }

RtStatus shModelStatesTerminate(RtShadingState *s) {
    // Makes a second call, or a call without a start, do nothing.
    if (!s->modelStates.started) return 0;
    RtStatus st = msClassesTerminate(s);
    // Classes registered by others and left behind go with the module.
    while (s->modelStates.registry) st |= RiModelStateClassDestroy(s->modelStates.registry->id);
    s->modelStates.started = 0;
    return st;
}

// A thread's copy reads the main state's registry and shares its records.
RtStatus shModelStatesCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shModelStatesFree(RtShadingState *) { return 0; }
// No control id belongs to this part, so both control steps answer SH_NOT_MINE for all of them.
RtStatus shModelStatesControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shModelStatesControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }

extern "C" {

// ---- Model states ---------------------------------------------------------------------------

RtModelState *RiModelStateCreate(void) {
    ShModelStates *p = part();
    if (!p) return nullptr;
    auto *state = static_cast<RtModelState *>(RiAllocate(sizeof(RtModelState)));
    if (!state) return nullptr;
    // The zeroed record lets discardState run at any later step: a state without classes is simply
    // an empty walk.
    std::memset(state, 0, sizeof *state);
    state->callBacks = newTable((RtFunc)modelCompare, (RtFunc)modelUpdate, (RtFunc)modelStore,
                                (RtFunc)modelEnquire, (RtFunc)modelDestroy);
    if (!state->callBacks || !p->counter) {
        discardState(state);
        return nullptr;
    }
    // The id is used up even if a later step fails, so the ids of existing states may have gaps.
    state->id = p->counter++;
    state->status = MS_CREATED;
    // The classes must already be registered: RiModelStateClassCreateInstance answers null for an
    // unknown class, and one such failure discards the whole state.
    for (RtNat32 classId : STATE_CLASSES) {
        RtModelStateClassInstance *i = RiModelStateClassCreateInstance(state, classId);
        // RiModelStateAddClass also answers 0 when the class was already present and the new
        // instance was not taken. Asking for the class again confirms that this very instance went
        // in.
        if (!i || RiModelStateAddClass(state, i) != 0 || RiModelStateGetClass(state, classId) != i) {
            // An instance that did not enter the list is out of reach for discardState and has to
            // be released here.
            if (i && RiModelStateGetClass(state, classId) != i) RiModelStateClassDestroyInstance(i);
            discardState(state);
            return nullptr;
        }
        if (classId == MS_CLASS_VIEW || classId == MS_CLASS_FOREGROUND || classId == MS_CLASS_BACKGROUND) {
            RtModelStateObject *o = RiModelStateObjectCreateInstance(i, 0);
            if (!o || RiModelStateClassAddObject(i, o) != 0) {
                // The object is not in the tree at this point, so discardState would not find it.
                // A null object is accepted and only yields a status.
                RiModelStateObjectDestroyInstance(o);
                discardState(state);
                return nullptr;
            }
        }
    }
    return state;
}

RtStatus RiModelStateDestroy(RtModelState *state) {
    if (!state) return MS_NULL_RECORD;
    RtShadingState *s = shState();
    // The purge control is switched off while the destroy callbacks run and put back afterwards.
    // An early return added between these steps would leave it off for the whole module.
    const RtBoolean purge = s ? s->controls.texturePurge : 0;
    if (s) s->controls.texturePurge = 0;
    // Whatever the callback answers, the record is freed below. A destroy callback installed in
    // place of the default must release the instances and the class list itself, as nothing here
    // does so.
    RtStatus st = state->callBacks && state->callBacks->destroy ? ((MsDestroyFunc)state->callBacks->destroy)(state)
                                                                 : 0;
    RiDeallocate(state->callBacks);
    RiGenericReferenceDestroy(state->answerList, nullptr);
    RiDeallocate(state);
    if (s) s->controls.texturePurge = purge;
    return st;
}

RtStatus RiModelStateStore(RtModelState *state, RtEnum mode, const RtData *flags) {
    if (!state) return MS_NULL_RECORD;
    RtStatus st = state->callBacks && state->callBacks->store
                      ? ((MsStoreFunc)state->callBacks->store)(state, mode, flags)
                      : MS_DID_NOTHING;
    // Any nonzero status marks the state as not stored, an interruption or an absent callback
    // included. RiModelStateCompare then refuses the state until a store answers 0.
    state->status = st == 0 ? MS_STORED : MS_STORE_FAILED;
    return st;
}

// Picks the level from the ids: no class compares the models, a class alone compares the
// instances, and class with object compares two objects. Object id 0 always means "no object", so
// the id-0 object of the view, for example, is compared only as part of its class.
RtStatus RiModelStateCompare(RtModelState *first, RtModelState *second, RtNat32 classId, RtNat32 objectId,
                             const RtData *mode, RtData *answer) {
    if (!answer) return MS_NULL_RECORD;
    RtStatus st = MS_DID_NOTHING;
    // Both states must have been stored in full success, as the callbacks are not offered anything
    // else.
    if (!first || !second || first->status != MS_STORED || second->status != MS_STORED) {
        st = MS_NULL_RECORD;
    } else if (!classId && objectId) {
        RtData a = textArg(OP_COMPARE);
        shDiagnostic(DIAG_WARNING, DIAG_OBJECT_WITHOUT_CLASS, 1, &a);
    } else if (!classId) {
        // The first state's callback compares both; a different one installed in the second state
        // is not consulted.
        if (first->callBacks && first->callBacks->compare)
            st = ((MsCompareFunc)first->callBacks->compare)(first, second, 0, 0, mode, answer);
    } else {
        // Either instance may be null here and is passed on as such, leaving the verdict to the
        // class callback; the default answers equal if both are absent and different if one is.
        RtModelStateClassInstance *a = RiModelStateGetClass(first, classId);
        RtModelStateClassInstance *b = RiModelStateGetClass(second, classId);
        if (!objectId) {
            RtModelStateCallBacks *t = classTable(classId);
            if (t && t->compare) st = ((MsCompareFunc)t->compare)(a, b, classId, 0, mode, answer);
        } else {
            RtModelStateObject *x = a ? RiModelStateClassGetObject(a, objectId) : nullptr;
            RtModelStateObject *y = b ? RiModelStateClassGetObject(b, objectId) : nullptr;
            RtModelStateCallBacks *t = objectTable(classId);
            if (t && t->compare) st = ((MsCompareFunc)t->compare)(x, y, classId, objectId, mode, answer);
        }
    }
    // Wipes any partial answer a callback may have written, so that a caller who reads only the
    // answer finds a null pointer after a failure.
    if (st != 0) {
        answerPointer(answer, nullptr);
        diagnoseFailed(OP_COMPARE);
    }
    return st;
}

// Chooses the level by the ids like RiModelStateCompare, but passes on the callback's status
// without a request-failed diagnostic. The state need not have been stored.
RtStatus RiModelStateUpdate(RtModelState *state, RtNat32 classId, RtNat32 objectId, const RtData *value) {
    if (!state) return MS_NULL_RECORD;
    if (!classId && objectId) {
        RtData a = textArg(OP_UPDATE);
        shDiagnostic(DIAG_ERROR, DIAG_OBJECT_WITHOUT_CLASS, 1, &a);
        return MS_DID_NOTHING;
    }
    if (!classId) {
        if (!state->callBacks || !state->callBacks->update) return MS_DID_NOTHING;
        return ((MsUpdateFunc)state->callBacks->update)(state, 0, 0, value);
    }
    RtModelStateClassInstance *instance = RiModelStateGetClass(state, classId);
    if (!instance) {
        diagnoseClassAbsent(OP_UPDATE, classId);
        return MS_DID_NOTHING;
    }
    if (!objectId) {
        RtModelStateCallBacks *t = classTable(classId);
        if (!t || !t->update) return MS_DID_NOTHING;
        return ((MsUpdateFunc)t->update)(instance, classId, 0, value);
    }
    RtModelStateObject *object = RiModelStateClassGetObject(instance, objectId);
    // An absent object is reported through the status alone, whereas an absent class is also
    // diagnosed.
    if (!object) return MS_NULL_RECORD;
    RtModelStateCallBacks *t = objectTable(classId);
    if (!t || !t->update) return MS_DID_NOTHING;
    return ((MsUpdateFunc)t->update)(object, classId, objectId, value);
}

// Chooses the level by the ids like the other requests. An absent class gives two diagnostics, the
// class error and then the request-failed warning.
RtStatus RiModelStateEnquire(RtModelState *state, RtNat32 classId, RtNat32 objectId, void *argument,
                             RtData *answer) {
    if (!state || !answer) return MS_NULL_RECORD;
    RtStatus st = MS_DID_NOTHING;
    if (!classId && objectId) {
        RtData a = textArg(OP_ENQUIRE);
        shDiagnostic(DIAG_ERROR, DIAG_OBJECT_WITHOUT_CLASS, 1, &a);
        st = MS_NULL_RECORD;
    } else if (!classId) {
        if (state->callBacks && state->callBacks->enquire)
            st = ((MsEnquireFunc)state->callBacks->enquire)(state, 0, 0, argument, answer);
    } else {
        RtModelStateClassInstance *instance = RiModelStateGetClass(state, classId);
        if (!instance) {
            diagnoseClassAbsent(OP_ENQUIRE, classId);
        } else if (!objectId) {
            RtModelStateCallBacks *t = classTable(classId);
            if (t && t->enquire) st = ((MsEnquireFunc)t->enquire)(instance, classId, 0, argument, answer);
        } else {
            RtModelStateObject *object = RiModelStateClassGetObject(instance, objectId);
            RtModelStateCallBacks *t = objectTable(classId);
            // An absent object is a valid result, a null pointer with status 0, so a caller can
            // use the enquiry to find out whether an object exists.
            if (!object) {
                answerPointer(answer, nullptr);
                st = 0;
            } else if (t && t->enquire) {
                st = ((MsEnquireFunc)t->enquire)(object, classId, objectId, argument, answer);
            }
        }
    }
    if (st != 0) {
        answerPointer(answer, nullptr);
        diagnoseFailed(OP_ENQUIRE);
    }
    return st;
}

// Changes this state only, since each state has a table of its own. A null function is accepted
// and clears the slot; a later update, store, compare or enquiry at the model level then answers
// MS_DID_NOTHING.
RtStatus RiModelStateSetCallBack(RtModelState *state, RtNat32 slot, RtFunc function) {
    if (!state) return MS_NULL_RECORD;
    RtFunc *f = slotOf(state->callBacks, slot);
    if (!f) return MS_UNSUPPORTED;
    *f = function;
    return 0;
}

RtStatus RiModelStateGetCallBack(RtModelState *state, RtNat32 slot, RtFunc *function) {
    if (!state || !function) return MS_NULL_RECORD;
    RtFunc *f = slotOf(state->callBacks, slot);
    if (!f) return MS_UNSUPPORTED;
    *function = *f;
    return 0;
}

RtNat32 RiModelStateGetId(RtModelState *state) { return state ? state->id : 0; }
RtStatus RiModelStateSetId(RtModelState *state, RtNat32 id) { return setWord(state, &RtModelState::id, id); }

// Adds fixed sizes for the records to the registered object size, 4 bytes and msObjectMemory for
// each object. A state with its ten classes and three objects of size 16, for which msObjectMemory
// gives 0, counts 88 + 10 * 92 + 3 * 20 = 1068.
RtNat32 RiModelStateMemory(RtModelState *state) {
    if (!state) return 0;
    RtNat32 bytes = STATE_BYTES;
    for (RtModelStateClassInstance *i : instancesOf(state)) {
        bytes += INSTANCE_BYTES;
        RtModelStateClass *c = msClassFind(i->classId);
        const RtNat32 size = c ? c->objectSize : 0;
        for (RtModelStateObject *o : objectsOf(i)) bytes += size + 4 + msObjectMemory(o);
    }
    return bytes;
}

// Answers the head of the circular list, which is the instance added last and also the one
// instancesOf begins with.
RtModelStateClassInstance *RiModelStateGetFirstClass(RtModelState *state) {
    return state && state->classes ? static_cast<RtModelStateClassInstance *>(state->classes->datum) : nullptr;
}

// The list has no end: after the last instance the first one comes again. A caller stepping
// through the classes must stop when it gets back the instance it started from; null comes only
// for bad arguments or an instance the state does not hold.
RtModelStateClassInstance *RiModelStateGetNextClass(RtModelState *state, RtModelStateClassInstance *instance) {
    if (!state || !state->classes || !instance) return nullptr;
    RtGenericReference *n = state->classes;
    do {
        if (n->datum == instance) return static_cast<RtModelStateClassInstance *>(n->next->datum);
        n = n->next;
    } while (n != state->classes);
    return nullptr;
}

RtStatus RiModelStateAddClass(RtModelState *state, RtModelStateClassInstance *instance) {
    if (!state || !instance) return MS_NULL_RECORD;
    // A state holds at most one instance of each class. A second one is not added although the
    // answer is 0, and it stays with the caller, who can tell by asking RiModelStateGetClass.
    if (RiModelStateGetClass(state, instance->classId)) return 0;
    RtGenericReference *node = RiGenericReferenceCreate(instance);
    if (!node) return MS_NO_MEMORY;
    state->classes = RiGenericReferenceAppend(state->classes, node);
    instance->owner = state;
    return 0;
}

// Always refused: an instance added to a state stays until the state is destroyed.
RtStatus RiModelStateRemoveClass(RtModelState *, RtModelStateClassInstance *) { return MS_UNSUPPORTED; }

RtModelStateClassInstance *RiModelStateGetClass(RtModelState *state, RtNat32 classId) {
    for (RtModelStateClassInstance *i : instancesOf(state))
        if (i->classId == classId) return i;
    return nullptr;
}

// ---- Registered classes ------------------------------------------------------------------------

RtStatus RiModelStateClassCreate(RtNat32 classId) {
    ShModelStates *p = part();
    // Id 0 and an id already registered get the same status as an absent module state, and the
    // existing class is left alone.
    if (!p || !classId || msClassFind(classId)) return MS_NULL_RECORD;
    auto *c = static_cast<RtModelStateClass *>(RiAllocate(sizeof(RtModelStateClass)));
    if (!c) return MS_NO_MEMORY;
    std::memset(c, 0, sizeof *c);
    c->id = classId;
    // Every class starts with complete default tables, so whoever registers one needs to replace
    // only the callbacks that differ.
    c->classCallBacks = newTable((RtFunc)msDefaultClassCompare, (RtFunc)defaultClassUpdate,
                                 (RtFunc)defaultClassStore, (RtFunc)defaultClassEnquire,
                                 (RtFunc)msDefaultClassDestroy);
    c->objectCallBacks = newTable((RtFunc)defaultObjectCompare, (RtFunc)defaultObjectUpdate,
                                  (RtFunc)defaultObjectStore, (RtFunc)defaultObjectEnquire,
                                  (RtFunc)defaultObjectDestroy);
    if (!c->classCallBacks || !c->objectCallBacks) {
        RiDeallocate(c->classCallBacks);
        RiDeallocate(c->objectCallBacks);
        RiDeallocate(c);
        return MS_NO_MEMORY;
    }
    // Appends at the end by walking the links themselves, so an empty registry needs no special
    // case and the classes stay in order of registration.
    RtModelStateClass **tail = &p->registry;
    while (*tail) tail = &(*tail)->next;
    *tail = c;
    return 0;
}

RtStatus RiModelStateClassDestroy(RtNat32 classId) {
    ShModelStates *p = part();
    if (!p) return MS_NULL_RECORD;
    // Holding the address of the link lets the head be removed like any other class. Instances and
    // objects of the class are not touched; from now on their lookups find no tables and no
    // callbacks run for them.
    for (RtModelStateClass **link = &p->registry; *link; link = &(*link)->next) {
        RtModelStateClass *c = *link;
        if (c->id != classId) continue;
        *link = c->next;
        RiDeallocate(c->classCallBacks);
        RiDeallocate(c->objectCallBacks);
        RiDeallocate(c);
        return 0;
    }
    return MS_NULL_RECORD;
}

// The table is shared by the whole class, so the change reaches existing instances in every state
// at once, not just those created later.
RtStatus RiModelStateClassSetCallBack(RtNat32 classId, RtNat32 slot, RtFunc function) {
    RtModelStateClass *c = msClassFind(classId);
    if (!c) return MS_NULL_RECORD;
    RtFunc *f = slotOf(c->classCallBacks, slot);
    if (!f) return MS_UNSUPPORTED;
    *f = function;
    return 0;
}

RtStatus RiModelStateClassGetCallBack(RtNat32 classId, RtNat32 slot, RtFunc *function) {
    RtModelStateClass *c = msClassFind(classId);
    if (!c || !function) return MS_NULL_RECORD;
    RtFunc *f = slotOf(c->classCallBacks, slot);
    if (!f) return MS_UNSUPPORTED;
    *function = *f;
    return 0;
}

// Works on the table for the objects of the class; the one for its instances is set by
// RiModelStateClassSetCallBack.
RtStatus RiModelStateObjectSetCallBack(RtNat32 classId, RtNat32 slot, RtFunc function) {
    RtModelStateClass *c = msClassFind(classId);
    if (!c) return MS_NULL_RECORD;
    RtFunc *f = slotOf(c->objectCallBacks, slot);
    if (!f) return MS_UNSUPPORTED;
    *f = function;
    return 0;
}

RtStatus RiModelStateObjectGetCallBack(RtNat32 classId, RtNat32 slot, RtFunc *function) {
    RtModelStateClass *c = msClassFind(classId);
    if (!c || !function) return MS_NULL_RECORD;
    RtFunc *f = slotOf(c->objectCallBacks, slot);
    if (!f) return MS_UNSUPPORTED;
    *function = *f;
    return 0;
}

// The size is a plain figure read by RiModelStateMemory; RiModelStateObjectCreateInstance
// allocates the same record whatever it says. An unknown class is ignored silently.
void RiModelStateClassSetObjectSize(RtNat32 classId, RtNat32 size) {
    if (RtModelStateClass *c = msClassFind(classId)) c->objectSize = size;
}

RtNat32 RiModelStateClassGetObjectSize(RtNat32 classId) {
    RtModelStateClass *c = msClassFind(classId);
    return c ? c->objectSize : 0;
}

// ---- Class instances ------------------------------------------------------------------------------

RtModelStateClassInstance *RiModelStateClassCreateInstance(RtModelState *state, RtNat32 classId) {
    // The new instance is not yet in the state, even though owner is set. RiModelStateAddClass
    // must follow, or the caller has to release it.
    RtModelStateClass *c = msClassFind(classId);
    if (!c) return nullptr;
    auto *i = static_cast<RtModelStateClassInstance *>(RiAllocate(sizeof(RtModelStateClassInstance)));
    if (!i) return nullptr;
    std::memset(i, 0, sizeof *i);
    i->objects = RiBinaryTreeCreate(nullptr);
    if (!i->objects) {
        RiDeallocate(i);
        return nullptr;
    }
    i->classId = classId;
    // The id is the number of live instances of the class, over all states, including this one:
    // with two alive the new one gets 3.
    i->instanceId = ++c->instances;
    i->status = MS_CREATED;
    i->callBacks = c->classCallBacks;
    i->owner = state;
    return i;
}

RtStatus RiModelStateClassDestroyInstance(RtModelStateClassInstance *instance) {
    if (!instance) return MS_NULL_RECORD;
    RtModelStateClass *c = msClassFind(instance->classId);
    // The class may have been unregistered in the meantime, and the test against 0 keeps the count
    // from wrapping round.
    if (c && c->instances) --c->instances;
    // The objects are not released one by one here. modelDestroy and discardState free them
    // beforehand, and other callers need to do the same while the tree can still reach them.
    RtStatus st = instance->objects ? RiBinaryTreeDestroy(instance->objects) : 0;
    RiDeallocate(instance);
    return st;
}

RtNat32 RiModelStateClassGetId(RtModelStateClassInstance *instance) { return instance ? instance->classId : 0; }
// Callbacks are looked up by this id, so changing it hands the instance over to another class's
// tables. It also changes under which id RiModelStateGetClass finds the instance.
RtStatus RiModelStateClassSetId(RtModelStateClassInstance *instance, RtNat32 id) {
    return setWord(instance, &RtModelStateClassInstance::classId, id);
}
RtNat32 RiModelStateClassGetInstanceId(RtModelStateClassInstance *instance) {
    return instance ? instance->instanceId : 0;
}
RtStatus RiModelStateClassSetInstanceId(RtModelStateClassInstance *instance, RtNat32 id) {
    return setWord(instance, &RtModelStateClassInstance::instanceId, id);
}

RtModelStateObject *RiModelStateClassGetFirstObject(RtModelStateClassInstance *instance) {
    if (!instance || !instance->objects) return nullptr;
    uintptr_t key = 0;
    if (RiBinaryTreeGetFirstNode(instance->objects, &key) != 0 || !key) return nullptr;
    void *datum = nullptr;
    RiBinaryTreeGetData(instance->objects, key, &datum);
    return static_cast<RtModelStateObject *>(datum);
}

// The position is worked out from the object's current id, so fetch the next object before
// removing this one or changing its id.
RtModelStateObject *RiModelStateClassGetNextObject(RtModelStateClassInstance *instance, RtModelStateObject *object) {
    if (!instance || !instance->objects || !object) return nullptr;
    const uintptr_t key = keyOf(object->id);
    uintptr_t next = 0;
    if (RiBinaryTreeGetNextNode(key, instance->objects, &next) != 0 || next <= key) return nullptr;
    void *datum = nullptr;
    RiBinaryTreeGetData(instance->objects, next, &datum);
    return static_cast<RtModelStateObject *>(datum);
}

RtStatus RiModelStateClassAddObject(RtModelStateClassInstance *instance, RtModelStateObject *object) {
    if (!instance || !object || !instance->objects) return MS_NULL_RECORD;
    void *present = nullptr;
    RtStatus st = RiBinaryTreeGetData(instance->objects, keyOf(object->id), &present);
    // An id already in use leaves the old object in place and still answers 0; the new object then
    // remains with the caller.
    if (st == 0 && present) return 0;
    // Status 2 from the lookup lets the insertion go ahead; any other nonzero status ends the call
    // with the tree unchanged.
    if (st != 0 && st != 2) return st;
    st = RiBinaryTreeInsert(instance->objects, keyOf(object->id), object);
    if (st == 0) object->owner = instance;
    return st;
}

// Only takes the object out of the tree. The record, its item and its owner field stay as they
// are, and the caller frees the record, as msDefaultClassDestroy does.
RtStatus RiModelStateClassRemoveObject(RtModelStateClassInstance *instance, RtModelStateObject *object) {
    if (!instance || !object) return MS_NULL_RECORD;
    void *present = nullptr;
    // The match is by id, not by address: whatever object is filed under this id is the one
    // removed.
    if (RiBinaryTreeGetData(instance->objects, keyOf(object->id), &present) != 0 || !present ||
        RiBinaryTreeRemove(instance->objects, keyOf(object->id)) != 0) {
        msDiagnoseRemove(instance->classId, object->id);
        return MS_DID_NOTHING;
    }
    return 0;
}

// Here object id 0 does name an object, unlike in the store-level requests, where 0 means that no
// object is given. The lookup status is not needed, since the datum stays null when nothing is
// found.
RtModelStateObject *RiModelStateClassGetObject(RtModelStateClassInstance *instance, RtNat32 objectId) {
    if (!instance || !instance->objects) return nullptr;
    void *datum = nullptr;
    RiBinaryTreeGetData(instance->objects, keyOf(objectId), &datum);
    return static_cast<RtModelStateObject *>(datum);
}

// ---- Objects ----------------------------------------------------------------------------------------

RtModelStateObject *RiModelStateObjectCreateInstance(RtModelStateClassInstance *instance, RtNat32 objectId) {
    // The object is only created; RiModelStateClassAddObject files it under its id. The class must
    // still be registered, since the object borrows that class's callback table.
    if (!instance) return nullptr;
    RtModelStateClass *c = msClassFind(instance->classId);
    if (!c) return nullptr;
    auto *o = static_cast<RtModelStateObject *>(RiAllocate(sizeof(RtModelStateObject)));
    if (!o) return nullptr;
    std::memset(o, 0, sizeof *o);
    o->id = objectId;
    o->classId = instance->classId;
    o->status = MS_CREATED;
    o->callBacks = c->objectCallBacks;
    o->owner = instance;
    return o;
}

// Frees the record alone. An object still filed in a living instance has to be removed from it
// first, and the item is not touched.
RtStatus RiModelStateObjectDestroyInstance(RtModelStateObject *object) {
    if (!object) return MS_NULL_RECORD;
    RiDeallocate(object);
    return 0;
}

RtNat32 RiModelStateObjectGetId(RtModelStateObject *object) { return object ? object->id : 0; }
// Set the id before the object is added, as the tree key does not follow: an object added as 3 and
// then set to 5 is still found under 3, while a removal looks for it under 5.
RtStatus RiModelStateObjectSetId(RtModelStateObject *object, RtNat32 id) {
    return setWord(object, &RtModelStateObject::id, id);
}
RtNat32 RiModelStateObjectGetClassId(RtModelStateObject *object) { return object ? object->classId : 0; }
RtStatus RiModelStateObjectSetClassId(RtModelStateObject *object, RtNat32 id) {
    return setWord(object, &RtModelStateObject::classId, id);
}

// Stores the bare pointer and drops the previous one without releasing it, so the lifetime of
// items is up to the caller or to the class's callbacks.
RtStatus RiModelStateObjectSetItem(RtModelStateObject *object, void *item) {
    if (!object) return MS_NULL_RECORD;
    object->item = item;
    return 0;
}

RtStatus RiModelStateObjectGetItem(RtModelStateObject *object, void **item) {
    if (!object || !item) return MS_NULL_RECORD;
    *item = object->item;
    return 0;
}

} // extern "C"

// ---- Function table and name bindings ------------------------------------------------------------

#define F(f) (RtFunc) f
// The cast erases the signatures, so a caller who fetches a function by number must call it with
// the exact type. The numbers run without a gap from 0x50409 to 0x50433, and the zero entry ends
// the table.
const ShFunction shModelStatesFunctions[] = {
    {0x50409u, F(RiModelStateObjectGetItem)},
    {0x5040Au, F(RiModelStateObjectSetItem)},
    {0x5040Bu, F(RiModelStateObjectSetClassId)},
    {0x5040Cu, F(RiModelStateObjectGetClassId)},
    {0x5040Du, F(RiModelStateObjectSetId)},
    {0x5040Eu, F(RiModelStateObjectGetId)},
    {0x5040Fu, F(RiModelStateObjectGetCallBack)},
    {0x50410u, F(RiModelStateObjectSetCallBack)},
    {0x50411u, F(RiModelStateObjectDestroyInstance)},
    {0x50412u, F(RiModelStateObjectCreateInstance)},
    {0x50413u, F(RiModelStateClassGetObject)},
    {0x50414u, F(RiModelStateClassRemoveObject)},
    {0x50415u, F(RiModelStateClassAddObject)},
    {0x50416u, F(RiModelStateClassSetInstanceId)},
    {0x50417u, F(RiModelStateClassGetInstanceId)},
    {0x50418u, F(RiModelStateClassGetNextObject)},
    {0x50419u, F(RiModelStateClassGetFirstObject)},
    {0x5041Au, F(RiModelStateClassSetId)},
    {0x5041Bu, F(RiModelStateClassGetId)},
    {0x5041Cu, F(RiModelStateClassGetCallBack)},
    {0x5041Du, F(RiModelStateClassSetCallBack)},
    {0x5041Eu, F(RiModelStateClassDestroyInstance)},
    {0x5041Fu, F(RiModelStateClassDestroy)},
    {0x50420u, F(RiModelStateClassCreateInstance)},
    {0x50421u, F(RiModelStateClassCreate)},
    {0x50422u, F(RiModelStateGetClass)},
    {0x50423u, F(RiModelStateRemoveClass)},
    {0x50424u, F(RiModelStateAddClass)},
    {0x50425u, F(RiModelStateGetNextClass)},
    {0x50426u, F(RiModelStateGetFirstClass)},
    {0x50427u, F(RiModelStateClassSetObjectSize)},
    {0x50428u, F(RiModelStateClassGetObjectSize)},
    {0x50429u, F(RiModelStateMemory)},
    {0x5042Au, F(RiModelStateSetId)},
    {0x5042Bu, F(RiModelStateGetId)},
    {0x5042Cu, F(RiModelStateGetCallBack)},
    {0x5042Du, F(RiModelStateSetCallBack)},
    {0x5042Eu, F(RiModelStateEnquire)},
    {0x5042Fu, F(RiModelStateUpdate)},
    {0x50430u, F(RiModelStateCompare)},
    {0x50431u, F(RiModelStateStore)},
    {0x50432u, F(RiModelStateDestroy)},
    {0x50433u, F(RiModelStateCreate)},
    {0, nullptr},
};
#undef F

// Binds the same 43 functions by name, in alphabetical order and ended by a null entry. A function
// added to or dropped from the numbered table above needs the same change here.
const vmstub::Binding shModelStatesNames[] = {
    VMSTUB_BIND(RiModelStateAddClass),
    VMSTUB_BIND(RiModelStateClassAddObject),
    VMSTUB_BIND(RiModelStateClassCreate),
    VMSTUB_BIND(RiModelStateClassCreateInstance),
    VMSTUB_BIND(RiModelStateClassDestroy),
    VMSTUB_BIND(RiModelStateClassDestroyInstance),
    VMSTUB_BIND(RiModelStateClassGetCallBack),
    VMSTUB_BIND(RiModelStateClassGetFirstObject),
    VMSTUB_BIND(RiModelStateClassGetId),
    VMSTUB_BIND(RiModelStateClassGetInstanceId),
    VMSTUB_BIND(RiModelStateClassGetNextObject),
    VMSTUB_BIND(RiModelStateClassGetObject),
    VMSTUB_BIND(RiModelStateClassGetObjectSize),
    VMSTUB_BIND(RiModelStateClassRemoveObject),
    VMSTUB_BIND(RiModelStateClassSetCallBack),
    VMSTUB_BIND(RiModelStateClassSetId),
    VMSTUB_BIND(RiModelStateClassSetInstanceId),
    VMSTUB_BIND(RiModelStateClassSetObjectSize),
    VMSTUB_BIND(RiModelStateCompare),
    VMSTUB_BIND(RiModelStateCreate),
    VMSTUB_BIND(RiModelStateDestroy),
    VMSTUB_BIND(RiModelStateEnquire),
    VMSTUB_BIND(RiModelStateGetCallBack),
    VMSTUB_BIND(RiModelStateGetClass),
    VMSTUB_BIND(RiModelStateGetFirstClass),
    VMSTUB_BIND(RiModelStateGetId),
    VMSTUB_BIND(RiModelStateGetNextClass),
    VMSTUB_BIND(RiModelStateMemory),
    VMSTUB_BIND(RiModelStateObjectCreateInstance),
    VMSTUB_BIND(RiModelStateObjectDestroyInstance),
    VMSTUB_BIND(RiModelStateObjectGetCallBack),
    VMSTUB_BIND(RiModelStateObjectGetClassId),
    VMSTUB_BIND(RiModelStateObjectGetId),
    VMSTUB_BIND(RiModelStateObjectGetItem),
    VMSTUB_BIND(RiModelStateObjectSetCallBack),
    VMSTUB_BIND(RiModelStateObjectSetClassId),
    VMSTUB_BIND(RiModelStateObjectSetId),
    VMSTUB_BIND(RiModelStateObjectSetItem),
    VMSTUB_BIND(RiModelStateRemoveClass),
    VMSTUB_BIND(RiModelStateSetCallBack),
    VMSTUB_BIND(RiModelStateSetId),
    VMSTUB_BIND(RiModelStateStore),
    VMSTUB_BIND(RiModelStateUpdate),
    {nullptr, nullptr},
};
