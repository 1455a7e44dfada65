// The entity tree's records: handles, the bodies they share, classes with
// their fifteen callbacks, reference-list nodes, the body flag word and the
// class registry; and the tree core's functions that every other part of
// the session manager calls.
#ifndef QUARN_SMENTITY_H
#define QUARN_SMENTITY_H

#include <stdarg.h>
#include <stddef.h>

#include <initializer_list>

#include "quarn/rimemman.h"
#include "quarn/risesman.h"

struct RtEntityBody;
struct RtEntityClass;
struct RtArchiveElement;
struct RtImage;
struct RtObjectStream;

// The body flag word.
#define RI_ENTITY_PERMISSIONS 0x1FFu
#define RI_ENTITY_FLAG_P 0x200u
#define RI_ENTITY_FLAG_MODIFIED 0x400u
#define RI_ENTITY_FLAG_HIDDEN 0x800u
#define RI_ENTITY_FLAG_MARK 0x1000u
#define RI_ENTITY_FLAG_RESOLVING 0x2000u
#define RI_ENTITY_FLAG_UPDATING 0x4000u
#define RI_ENTITY_FLAG_PARTLY_DESTROYED 0x8000u
#define RI_ENTITY_FLAG_DESCENDANT_MODIFIED 0x10000u
#define RI_ENTITY_FLAG_S 0x20000u
#define RI_ENTITY_FLAG_COPY_ON_WRITE 0x80000u
#define RI_ENTITY_FLAG_EXCLUDED 0x100000u
#define RI_ENTITY_FLAG_USER1 0x1000000u
typedef RtNat32 RtEntityFlags;

#define RI_ENTITY_DEFAULT_FLAGS 0x2017Fu
#define RI_ENTITY_STATE_DESTROYED 0xDEADu

// A body's handle list is made of reference-list nodes (RtEntityRef).

// An entity handle: one per place an entity occupies in the tree.
struct RtEntity {
    RtEntity *parent;
    RtEntity *previous;
    RtEntity *next;
    void *name; // current encoding: plain text or a name id; owned
    RtEntityBody *body;
    RtNat32 state; // 0 live, 0xDEAD destroyed, the read status while read, else the application's
    RtArchiveElement *element;
};

// The shared part of an entity.
struct RtEntityBody {
    RtEntityClass *entityClass;
    void *instance;
    void *userData;
    RtEntityRef *handles; // newest first
    RtNat32 updateStamp;  // 3 new, 0 failed, 1 static, 2 changed, >= 4 the pass
    RtNat32 owner;        // user id bits 0-21, group id bits 22-31
    RtEntityFlags flags;
    RtNat16 id;
    RtNat16 lockCount;
    RtArchiveElement *element;
};

// Class callbacks, slots 0 to 14.
enum {
    RI_ENTITY_CB_DESTROY = 0,
    RI_ENTITY_CB_CURRENT = 1,
    RI_ENTITY_CB_COPY = 2,
    RI_ENTITY_CB_MERGE = 3,
    RI_ENTITY_CB_CHILD = 4,
    RI_ENTITY_CB_CHILDREN = 5,
    RI_ENTITY_CB_RESOLVE = 6,
    RI_ENTITY_CB_SET_VARIABLE = 7,
    RI_ENTITY_CB_GET_VARIABLE = 8,
    RI_ENTITY_CB_UPDATE = 9,
    RI_ENTITY_CB_PURGE = 10,
    RI_ENTITY_CB_ACTION = 11,
    RI_ENTITY_CB_WRITE = 12,
    RI_ENTITY_CB_READ = 13,
    RI_ENTITY_CB_DEBUG = 14,
    RI_ENTITY_CB_COUNT = 15
};

typedef RtStatus (*RtEntityDestroyFunc)(RtEntity *entity, void *instance, RtNat32 flags);
typedef RtEntity *(*RtEntityCurrentFunc)(void);
typedef RtStatus (*RtEntityCopyFunc)(RtEntity *source, void *sourceInstance, RtEntity *copy, RtNat32 flags,
                                     void **newInstance);
typedef RtStatus (*RtEntityMergeFunc)(RtEntity *target, void *targetInstance, RtEntity *source, void *sourceInstance,
                                      RtEntityMask mask, RtNat32 flags);
typedef RtInt32 (*RtEntityChildFunc)(RtEntity *parent, void *parentInstance, RtEntity *child, RtEntity *sibling,
                                     RtNat32 operation);
typedef RtInt32 (*RtEntityChildrenFunc)(RtEntity *entity, void *instance, RtEntityMask mask, RtNat32 flags,
                                        RtEntityRef **list);
typedef RtEntity *(*RtEntityResolveFunc)(RtEntity *entity, void *instance);
typedef RtStatus (*RtEntitySetVariableFunc)(RtEntity *entity, void *instance, RtNat32 id, RtData *value);
typedef RtStatus (*RtEntityGetVariableFunc)(RtEntity *entity, void *instance, RtNat32 id, RtData *value);
typedef RtStatus (*RtEntityUpdateFunc)(RtEntity *entity, void *instance, RtNat32 flags, RtNat32 *state);
typedef RtStatus (*RtEntityPurgeFunc)(RtEntity *entity, void *instance, RtNat32 flags);
typedef RtStatus (*RtEntityActionFunc)(RtEntity *entity, void *instance, RtNat32 action, va_list arguments);
typedef RtStatus (*RtEntityWriteFunc)(RtEntity *entity, void *instance, RtObjectStream *stream);
typedef RtStatus (*RtEntityReadFunc)(RtEntity *entity, RtObjectStream *stream, void **instance);
typedef RtStatus (*RtEntityDebugFunc)(void *instance, RtNat32 flags);

struct RtEntityClass {
    void *name;    // current encoding, owned
    RtImage *icon; // owned; null when none
    RtEntityMask childMask;
    RtFreeList *instancePool;
    RtNat32 flags;
    RtNat32 version;
    RtNat32 lastUpdate;
    RtNat32 lastChange;
    RtFunc callbacks[RI_ENTITY_CB_COUNT];
    RtNat32 type;   // 1-24 built-in, 512 and above user classes
    RtInt32 ioType; // -1 none
};

// The class registry and the tree's pools (the entity-tree area of the
// session manager's state).
struct RtSmEntityTreeState {
    RtFreeList *handles;  // 0x170011; null while the tree is not started
    RtFreeList *bodies;   // 0x170012
    RtFreeList *classes;  // 0x170013
    RtFreeList *refNodes; // 0x170015
    RtEntityClass *builtIn[25];
    RtEntityClass **user;
    RtInt32 userCount;    // placed, never lowered
    RtInt32 userCapacity;
    RtNat32 *typeWork;    // the type-id work array of RiEntityClassGetTypes
    RtNat32 defaultFlags; // 0x2017F (control 0x170001)
    RtEntity *defaultsEntity; // names the permissions and owner of new bodies; null
    RtNat32 clock;            // the modification clock, 3 at start
    RtEntity *root;           // "$Root"
    RtEntity *currentUserEntity;
    // Tree state bits: 0x4 child lists include hidden entities, 0x8 destroy
    // notices and 0x10 modify and structure notices suppressed, 0x40 an
    // update pass runs, 0x200 modified marking switched off.
    RtNat32 stateBits;
    struct RtSmRecordLinks *liveHandles;  // every handle handed out and not released
    struct RtSmRecordLinks *liveClasses;  // every class made and not destroyed
    // Released handles wait here, still readable and marked 0xDEAD, before
    // their records go back to the pool (oldest first).
    struct RtSmRecordLinks *quarantineFirst;
    struct RtSmRecordLinks *quarantineLast;
    RtInt32 quarantineCount;
    RtEntity *resolveTop; // the top of the running resolution; null when none
    RtEntityRef **sortArray; // the sort array of child lists (entry 0 unused)
    RtInt32 sortCapacity;
};

// Handles and classes are carried in pool records that also link them into
// the tree's lists of live records, so that the tree stop can release
// whatever is left.
struct RtSmRecordLinks {
    RtSmRecordLinks *next;
    RtSmRecordLinks *previous;
};

// Released handles kept readable before their records are reused.
#define RI_ENTITY_QUARANTINE 256

// Tree state bits.
#define RI_TREE_STATE_HIDDEN 0x4u
#define RI_TREE_STATE_NO_DESTROY_NOTICES 0x8u
#define RI_TREE_STATE_NO_MODIFY_NOTICES 0x10u
#define RI_TREE_STATE_UPDATING 0x40u
#define RI_TREE_STATE_NO_MARKING 0x200u

// Set-entity flags.
#define RI_SET_ENTITY_CHECK 0x1u
#define RI_SET_ENTITY_UP 0x2u
#define RI_SET_ENTITY_OWNER 0x4u
#define RI_SET_ENTITY_AFTER 0x8u
#define RI_SET_ENTITY_DETACH 0x10000u
#define RI_SET_ENTITY_MOVE 0x20000u
#define RI_SET_ENTITY_REFERENCE 0x40000u
#define RI_SET_ENTITY_COPY 0x80000u
#define RI_SET_ENTITY_REORDER 0x100000u
#define RI_SET_ENTITY_NO_RENAME_NOTICES 0x20000000u
#define RI_SET_ENTITY_QUIET 0x40000000u
#define RI_SET_ENTITY_NO_CHECKS 0x80000000u

// Child-list flags.
#define RI_CHILDREN_QUIET 0x1u
#define RI_CHILDREN_RECURSIVE 0x2u
#define RI_CHILDREN_SORT_NAME 0x4u
#define RI_CHILDREN_SORT_TYPE 0x8u
#define RI_CHILDREN_APPEND 0x10u
#define RI_CHILDREN_REVERSE 0x20u
#define RI_CHILDREN_HIDDEN 0x1000000u
#define RI_CHILDREN_SKIP_EXCLUDED 0x4000000u

// Child callback operations.
#define RI_CHILD_CHECK 0x1u
#define RI_CHILD_DETACH 0x10000u
#define RI_CHILD_MOVE 0x20000u
#define RI_CHILD_REORDER 0x100000u
#define RI_CHILD_PUT_BACK 0x20004u

// RiEntityIsDestroyed's answer for a handle, also when it is null or has no
// body or class left: no operation may touch such a handle.
extern "C" RtInt32 RiEntityIsDestroyed(const RtEntity *entity);
inline bool smEntityGone(const RtEntity *e) {
    return !e || RiEntityIsDestroyed(e) || !e->body || !e->body->entityClass;
}

// The pragma makes the session manager's functions visible to the tests.
#pragma GCC visibility push(default)
extern "C" {
// Tree start and stop (module start and terminate), purge and defaults.
RtStatus RiEntityTreeInitialise(RtSmEntityTreeState *tree);
RtStatus RiEntityTreeTerminate(RtSmEntityTreeState *tree);
RtStatus RiEntityTreePurge(RtSmEntityTreeState *tree);
RtStatus RiEntityTreeCreateDefaults(RtSmEntityTreeState *tree);
// Classes.
RtEntityClass *RiEntityClassCreateBody(const void *name, RtNat32 type);
RtStatus RiEntityClassDestroyBody(RtEntityClass *entityClass);
RtStatus RiEntityClassSetCallBackBody(RtEntityClass *entityClass, RtInt32 slot, RtFunc function);
RtStatus RiEntityClassSetAttributeBody(RtEntityClass *entityClass, RtInt32 attribute, const RtData *value);
RtStatus RiEntityClassGetAttributeBody(RtEntityClass *entityClass, RtInt32 attribute, RtData *value);
RtNat32 RiEntityClassGetTypeBody(RtEntityClass *entityClass);
RtStatus RiEntityClassSetIOType(RtEntityClass *entityClass, RtInt32 ioType);
RtInt32 RiEntityClassGetTypes(RtNat32 flags, RtNat32 **types);
const void *RiEntityClassGetNameByType(RtNat32 type);
RtEntityClass *RiEntityClassFromType(RtNat32 type);
RtStatus RiEntityClassSetIconByName(const void *name, RtImage *image);
// Entities.
RtEntity *RiEntityCreateBody(const void *name, RtEntityClass *entityClass, void *instance);
RtStatus RiEntitySetClass(RtEntity *entity, RtNat32 type, void *instance);
RtStatus RiEntitySetInstance(RtEntity *entity, void *instance);
RtStatus RiEntityGetInstance(RtEntity *entity, void **instance);
RtInt32 RiEntityIsDestroyed(const RtEntity *entity);
RtInt32 RiEntityFlagsTest(const RtEntity *entity, RtNat32 bits);
RtStatus RiEntityLock(RtEntity *entity);
RtStatus RiEntityUnlock(RtEntity *entity);
RtInt32 RiEntityIsLocked(const RtEntity *entity);
RtEntityRef *RiEntityRefPrependBody(RtEntityRef *list, RtEntity *entity);
RtStatus RiEntityRefDestroyBody(RtEntityRef *list);
RtStatus RiEntityRefListDestroyEntities(RtEntityRef *list, RtNat32 flags);
// Releasing a handle (and its body with the last handle): the name is
// freed, the handle leaves its body's list and is marked destroyed; the
// record stays readable for a while before the pool reuses it.
RtStatus RiEntityHandleRelease(RtEntity *entity, RtNat32 flags);
// The tree's own teardown of an entity and its children, used until the
// full destroy operation exists: children listed by the class are released
// first, then the entity leaves its parent and is released.
RtStatus RiEntityReleaseTree(RtEntity *entity, RtNat32 flags);
// Destroy through the destroy operation when it is present, else the
// tree's own teardown.
RtStatus smEntityDestroy(RtEntity *entity, RtNat32 flags);
RtInt32 RiEntityIsPartlyDestroyed(const RtEntity *entity);
RtEntity *RiEntityFromRecord(RtSmRecordLinks *links);
// Tree structure.
RtStatus RiEntitySetEntityBody(RtEntity *entity, RtEntity *parent, RtEntity *sibling, RtNat32 flags);
RtStatus RiEntityAttach(RtEntity *entity, RtEntity *parent, RtEntity *sibling, RtNat32 flags);
RtStatus RiEntityStructureNotify(RtEntity *entity, RtEntity *parent, RtEntity *sibling, RtNat32 flags,
                                 RtInt32 message);
RtInt32 RiEntityGetChildrenBody(RtEntity *entity, RtEntityMask mask, RtNat32 flags, RtEntityRef **list);
RtInt32 RiEntityChildrenList(RtEntity *entity, RtEntityMask mask, RtNat32 flags, RtInt32 filter,
                             RtEntityRef **list);
void RiEntityChildrenAdd(RtEntityRef **list, RtEntity *child, RtEntityMask mask, RtNat32 flags, RtInt32 *count);
RtEntity *RiEntityGetParent(RtEntity *entity);
RtEntity *RiEntityFindAncestor(RtEntity *entity, RtNat32 type);
RtStatus RiEntityFindCurrent(RtEntity *entity, RtEntity **found);
RtEntity *RiEntityGetArchiveRoot(RtEntity *entity, RtInt32 follow);
RtInt32 RiEntityIsLeafBody(RtEntity *entity);
RtInt32 RiEntityIsTypeBody(RtEntity *entity, RtNat32 type);
RtNat32 RiEntityGetTypeBody(RtEntity *entity, RtNat32 *referenceType);
RtInt32 RiEntityMaskMatch(RtEntity *entity, RtEntityMask mask);
RtEntity *RiEntityResolve(RtEntity *top, RtEntity *entity, RtInt32 chain, RtNat32 *stamp);
// The entity after full resolution: itself unless it is reference-like.
RtEntity *RiEntityResolveFull(RtEntity *entity);
RtInt32 RiEntityTypeFoldersCheck(RtEntity *directory);
// The display text of an entity's name for notices.
const void *smEntityNameText(RtEntity *entity);
void smEntityMarkModified(RtEntity *entity);
// The public functions of the tree, registered as callbacks at tree start.
RtStatus smTreeRegisterPublicFunctions(void);
// The access check (users and groups).
RtNat32 RiEntityAccessCheck(RtEntity *entity, RtNat32 requested, RtNat32 callFlags);
// The current owner word of new bodies.
RtNat32 RiSesmanCurrentOwner(void);
}
#pragma GCC visibility pop


// One callback of an entity kind's class: its slot and its function.
struct RtEntityClassCallBack {
    RtInt32 slot;
    RtFunc function;
};
// Makes the class of a built-in entity kind: its name (ASCII) and fixed
// type, its archive I/O type, its callbacks and the free list of its
// instance records (list id, record size), kept as class attribute 32 and
// handed out in *pool. Null when memory fails; nothing is kept then.
RtEntityClass *smKindClassCreate(const char *name, RtNat32 type, RtInt32 ioType,
                                 std::initializer_list<RtEntityClassCallBack> callbacks, RtNat32 poolId,
                                 size_t recordSize, RtFreeList **pool);

#endif
