// Sessions: the session class (type 12) and its instance record, creation
// of sessions with their "Current" directory and scene, the sessions
// directory and lookup, the per-type directories, the session's variables
// and actions, and the device callbacks of the session views.

#include <string.h>

#include "quarn/riview.h"
#include "quarn/risysref.h"
#include "quarn/rigeom.h"

#include "risesman/tree/smentityio.h"
#include "risesman/core/smint.h"
#include "risesman/core/smuserdata.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smvars.h"
#include "risesman/tree/smcopy.h"
#include "risesman/scene/smscene.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvholder.h"
#include "risesman/scene/smprim.h"
#include "risesman/scene/smrad.h"

// The one shared state of all sessions. Its up and front members point at the default axes inside
// the same object, so a plain copy of it would still point into the original.
RtSmSessionState smSessionArea;

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 DESTROY_QUIET = 0x40000001u;
constexpr RtNat32 ATTACH_FLAGS = 0x30000u;
constexpr RtNat32 SESSION_IO_TYPE = 0x17001Du;

// Detach-and-move flags for an entity that has a parent; a free entity is
// attached with the move bit alone.
RtNat32 attachFlags(const RtEntity *e, RtNat32 flags) { return e->parent ? flags : flags & ~RI_SET_ENTITY_DETACH; }

const RtGStringFunctions *text() { return RiGStringCurrent(); }

// Does nothing when called. What counts is its address, a non-null function pointer that
// RiSessionNullCallback hands out.
void placeholderCallback(void) {}

void destroyPrimitive(void *datum) { RiPrimitiveDestroy((RtPrim *)datum); }

// Entity-table entries hold entity handles; a destroyed one reads as none.
RtEntity *tableGet(RtEntityTable &table, RtNat32 type) {
    RtEntity *e = sm_sn_entity_table_get(&table, type);
    return smEntityGone(e) ? nullptr : e;
}

// Destroys the table but not what its entries point to, and clears the caller's pointer so that a
// second call does nothing.
void freeTable(RtHashTable *&table) {
    if (table) RiHashTableDestroy(table);
    table = nullptr;
}

// The controls table holds RtData records of RiDataCreate.
void freeControls(RtHashTable *&table) {
    if (!table) return;
    uintptr_t key = 0;
    void *record = nullptr;
    // The records are destroyed during the walk while the table itself stays whole, so stepping to
    // the next entry still works. The table goes only after the last record.
    for (RtInt32 more = RiHashTableGetFirst(table, &key, &record); more;
         more = RiHashTableGetNext(table, &key, &record))
        if (record) RiDataDestroy((RtData *)record);
    RiHashTableDestroy(table);
    table = nullptr;
}

RtStatus setFlagBits(RtEntity *e, RtNat32 bits) {
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    value.u.n32 = bits;
    return RiEntitySetVariableBody(e, 0x8009u, &value);
}

// Attaches one of the session's own parts under it (the child callback then
// lets the attach through).
RtStatus attachPart(RtSessionData *r, RtEntity *part) {
    // Only the attaching bit is put back afterwards. If an outer attach had already set it, it
    // stays set for that one, and other flag changes made during the call are kept.
    const RtNat32 saved = r->flags;
    r->flags |= RI_SESSION_ATTACHING;
    RtStatus s = RiEntitySetEntityBody(part, r->entity, nullptr, attachFlags(part, ATTACH_FLAGS));
    r->flags = (r->flags & ~RI_SESSION_ATTACHING) | (saved & RI_SESSION_ATTACHING);
    return s;
}

// The field is emptied before the entity is destroyed, so code that runs during the destruction
// and looks at the record no longer finds the part. A part that is already gone counts as success.
RtStatus destroyPart(RtEntity *&part, RtNat32 flags) {
    RtEntity *e = part;
    part = nullptr;
    if (smEntityGone(e)) return RI_OK;
    return smEntityDestroy(e, flags);
}

// Builds the parts of a new session: the pre-defined copy, "Current" and the
// current scene.
RtStatus buildContents(RtSessionData *r) {
    // The pre-defined archive entity is not kept by this system yet; the
    // session then has no copy of it.
    RtEntity *current = RiDirectoryEntityCreate(RiGStringFromSystem("Current"), RiEntityMaskFromType(1));
    if (!current) return RI_ERR_NO_MEMORY;
    // The part is recorded in r->current only after the attach has worked. Until then nothing else
    // owns it, so it has to be destroyed here.
    if (attachPart(r, current) != RI_OK) {
        smEntityDestroy(current, DESTROY_QUIET);
        return RI_ERR_NO_MEMORY;
    }
    r->current = current;
    void *scene = text()->duplicate(RiGStringFromSystem("$Current scene"));
    void *studio = text()->duplicate(RiGStringFromSystem("$Current light studio"));
    RtEntity *e = RiSceneEntityCreateWithParts(scene, studio, RiGStringFromSystem("$Current scenery"));
    // Both name copies belong to this function and are freed before the result is tested, so the
    // failure path has nothing left to release.
    text()->free(scene);
    text()->free(studio);
    // Any status other than RI_OK makes the caller destroy the session entity, and the "Current"
    // directory already recorded goes with it.
    if (!e) return 2;
    if (attachPart(r, e) != RI_OK) {
        smEntityDestroy(e, DESTROY_QUIET);
        return 2;
    }
    RiSessionSetScene(r, e);
    r->scene = e;
    RtData clear{};
    clear.type = RI_TYPE_BITFIELD;
    clear.u.n32 = 0x80000092u;
    RiEntitySetVariableBody(current, 0x8009u, &clear);
    // A file name is present only when RiEntityCreateSessionBody found a file that opens, and the
    // new session is then written to it. The result of the save does not affect the creation.
    if (r->fileName) RiEntitySaveBody(r->entity, r->fileName, nullptr);
    return RI_OK;
}

// Whether a file can be opened for reading by name.
bool fileOpens(const void *name) {
    RtNat32 result = 0;
    // Both answers must agree: a call that returns RI_OK but leaves result at 0 counts as a file
    // that does not open.
    return RiApplicationFileOpen(name, 2, nullptr, nullptr, &result) == RI_OK && result != 0;
}

// Runs before messages 200, 201 and 203 are sent, because their arguments are variadic and need a
// declared signature. Messages 200 and 203 carry the file name, 201 the file name and a filter.
void declareFileMessages() {
    RiSesmanMessageSignatureSet(200, "s");
    RiSesmanMessageSignatureSet(201, "ss");
    RiSesmanMessageSignatureSet(203, "s");
}

// An entity restored from the file name with ".rob" appended, with ".sma"
// appended, or as it stands; null when none of them restores.
RtEntity *restoreAny(const void *file) {
    const RtGStringFunctions *t = text();
    // The order decides which file wins. For "a.sma" the names tried are "a.sma.rob", "a.sma.sma"
    // and then "a.sma" itself.
    const char *suffixes[] = {".rob", ".sma", ""};
    for (const char *suffix : suffixes) {
        // The eight extra places cover the longest suffix, four characters, and the terminator.
        void *candidate = t->allocate(t->length(file, nullptr) + 8);
        if (!candidate) return nullptr;
        t->copy(candidate, file);
        t->append(candidate, RiGStringFromSystem(suffix));
        RtEntity *restored = RiEntityRestoreBody(candidate, nullptr, 0x10200u, 0);
        t->free(candidate);
        if (restored) return restored;
    }
    return nullptr;
}

RtEntity *childNamed(RtEntity *parent, const char *name) {
    RtEntityRef *list = nullptr;
    // Hidden children are listed too, so parts that an ordinary listing would pass over can be
    // found.
    RiEntityGetChildrenBody(parent, RI_ENTITY_MASK_ALL, RI_CHILDREN_HIDDEN | RI_CHILDREN_QUIET, &list);
    RtEntity *found = nullptr;
    for (RtEntityRef *n = list; n && !found; n = n->next)
        if (text()->equal(smEntityNameText(n->entity), RiGStringFromSystem(name))) found = n->entity;
    // Only the list is released. The entity found still belongs to its parent and lives no longer
    // than the parent keeps it.
    RiEntityRefDestroyBody(list);
    return found;
}

// Makes a session of a directory file of the older form: its "Current"
// directory's materials and current scene move into a new session, which is
// then written over the file. The old tree is destroyed either way.
RtEntity *convertDirectory(RtEntity *old, const void *name, const void *file) {
    // Without a "Current" directory there is nothing to convert: message 203 reports the file and
    // the caller gets null.
    RtEntity *oldCurrent = childNamed(old, "Current");
    if (!oldCurrent) {
        declareFileMessages();
        RiSesmanNotify(nullptr, 3, 203, nullptr, file);
        smEntityDestroy(old, DESTROY_QUIET);
        return nullptr;
    }
    RtSessionData *r = RiSessionDataCreate(file);
    if (!r) {
        smEntityDestroy(old, DESTROY_QUIET);
        return nullptr;
    }
    // Set before the materials directory is moved out below. It is not set back, because the old
    // tree is destroyed at the end.
    setFlagBits(oldCurrent, 0x40000092u);
    // The name stored in the old file wins over the name the caller asked for. If both are
    // missing, the entity is created without one.
    const void *sessionName = old->name ? smEntityNameText(old) : name;
    void *nameCopy = sessionName ? text()->duplicate(sessionName) : nullptr;
    // This is a reference into the shared tree state, so the added permission bit affects every
    // entity made meanwhile. Each way out after this point must put the saved value back.
    RtNat32 &defaults = smState->tree.defaultFlags;
    const RtNat32 savedDefaults = defaults;
    defaults |= RI_ENTITY_PERMISSIONS;
    RtEntity *e = RiEntityCreateBody(nameCopy, smSessionArea.sessionClass, r);
    if (nameCopy) text()->free(nameCopy);
    if (!e) {
        defaults = savedDefaults;
        // No entity owns the record yet, so it is destroyed directly. Once the entity exists,
        // destroying the entity releases the record through cbDestroy.
        RiSessionDataDestroy(nullptr, r, 0);
        smEntityDestroy(old, DESTROY_QUIET);
        return nullptr;
    }
    // attachPart puts parts under r->entity, so this has to be set before the first attach.
    r->entity = e;
    RtEntity *materials = childNamed(oldCurrent, "Materials");
    RtEntity *scene = childNamed(oldCurrent, "$Current scene");
    // An old file without a scene gets a new one with the same three names that buildContents
    // uses.
    if (!scene) {
        void *sceneName = text()->duplicate(RiGStringFromSystem("$Current scene"));
        void *studio = text()->duplicate(RiGStringFromSystem("$Current light studio"));
        scene = RiSceneEntityCreateWithParts(sceneName, studio, RiGStringFromSystem("$Current scenery"));
        text()->free(sceneName);
        text()->free(studio);
    }
    RtStatus status = RI_OK;
    RtEntity *current = RiDirectoryEntityCreate(RiGStringFromSystem("Current"), RiEntityMaskFromType(1));
    if (!current || attachPart(r, current) != RI_OK) {
        if (current) smEntityDestroy(current, DESTROY_QUIET);
        status = RI_ERR_NO_MEMORY;
    } else {
        r->current = current;
        // The moved directory is registered as the automatic one for type 3, so
        // RiSessionDirectoryForType finds it instead of making a second. If the move fails it
        // stays in the old tree and is destroyed with it.
        if (materials && RiEntitySetEntityBody(materials, current, nullptr, 0x40030000u) == RI_OK)
            smSessionTableSet(&r->autoDirectories, 3, materials);
        if (scene) {
            if (attachPart(r, scene) == RI_OK) {
                r->scene = scene;
                RiSessionSetScene(r, scene);
            } else if (!scene->parent) {
                // A scene made above has no parent and would be left without an owner, so it is
                // destroyed here. One still under the old directory goes with the old tree.
                smEntityDestroy(scene, DESTROY_QUIET);
            }
        }
    }
    defaults = savedDefaults;
    // The old tree can go only now, since the materials and the scene were still inside it until
    // they were moved.
    smEntityDestroy(old, DESTROY_QUIET);
    if (status != RI_OK) {
        smEntityDestroy(e, DESTROY_QUIET);
        return nullptr;
    }
    RiEntitySaveBody(e, file, nullptr);
    return e;
}

// The last step of every creation: the sessions directory takes the session,
// which becomes current when none is.
void finishCreate(RtSmSessionState *area, RtEntity *e) {
    RiDirectoryContentsAdd(area->sessions, e, nullptr, RI_DIRECTORY_ADD_AFTER);
    RtSessionData *r = RiSessionGetData(e);
    if (!area->current && r) RiSessionActivateFirst(area, r);
}

// ---- Class callbacks -----------------------------------------------------------------

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32 flags) {
    // The record takes the session out of the shared state and destroys its parts by itself, so
    // the entity argument is not needed.
    return RiSessionDataDestroy(nullptr, (RtSessionData *)instance, flags);
}

RtEntity *cbCurrent(void) { return RiSesmanCurrentSession(); }

RtStatus cbCopy(RtEntity *, void *, RtEntity *, RtNat32, void **newInstance) {
    // A session cannot be copied; nothing is built on the way.
    if (newInstance) *newInstance = nullptr;
    return 2;
}

// Decides what happens to a child that is to enter or leave the session. It answers 0 to let the
// operation go ahead, 1 to refuse it, and 2 when the child has already been placed in one of the
// session's directories.
RtInt32 cbChild(RtEntity *, void *instance, RtEntity *child, RtEntity *sibling, RtNat32 operation) {
    auto *r = (RtSessionData *)instance;
    if (!r) return 1;
    // Set only by attachPart. Without this way through, "Current" and the scene would be sorted
    // into a per-type directory instead of sitting directly under the session.
    if (r->flags & RI_SESSION_ATTACHING) return 0;
    const bool check = operation & RI_CHILD_CHECK;
    if ((operation & 0x30000u) == RI_CHILD_DETACH) {
        RtEntity **parts[] = {&r->current, &r->predefinedCopy, &r->predefinedArchives, &r->scene};
        for (RtEntity **p : parts) {
            if (*p != child) continue;
            // A check only asks whether the part may leave, so the field is cleared on the real
            // detach alone.
            if (!check) *p = nullptr;
            return 0;
        }
        return 1;
    }
    if ((operation & 0x30000u) == RI_CHILD_MOVE) {
        RtNat32 referenceType = 0;
        RtNat32 t = RiEntityGetTypeBody(child, &referenceType);
        // An entity that refers to type 5 is filed as type 5 whatever its own type, so a type 11
        // child with reference type 5 goes to the directory for type 5.
        if (referenceType == 5) t = 5;
        if (check) {
            if (t == 0 || (t == 11 && referenceType != 0)) return 1;
            // The check passes 0 so that merely asking creates no directory. A missing one is no
            // reason to refuse, since the real move below makes it.
            RtEntity *d = RiSessionDirectoryForType(r, t, 0);
            if (!d) return 0;
            return RiEntitySetEntityBody(child, d, sibling, operation) == RI_OK ? 0 : 1;
        }
        RtEntity *d = RiSessionDirectoryForType(r, t, 1);
        if (!d) return 1;
        // The check bit is dropped and both operation bits are set, so the child leaves its old
        // parent and enters the directory in one call. attachFlags takes the detach bit out again
        // for a child without a parent.
        if (RiEntitySetEntityBody(child, d, sibling, attachFlags(child, (operation & ~RI_CHILD_CHECK) | 0x30000u)) != RI_OK) return 1;
        // A type 11 child also has to be bound to this session, which being in the directory does
        // not do by itself.
        if (t == 11) {
            void *arguments[2] = {child, r->entity};
            RiSessionViewSetSessionBody(arguments);
        }
        return 2;
    }
    return 1;
}

RtInt32 cbChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    auto *r = (RtSessionData *)instance;
    if (!r) return 0;
    RtInt32 n = 0;
    // This order is the order in which the parts reach the list. The counter n is passed to every
    // call and adds up over the four.
    RtEntity *parts[] = {r->predefinedCopy, r->current, r->scene, r->predefinedArchives};
    for (RtEntity *p : parts)
        if (!smEntityGone(p)) RiEntityChildrenAdd(list, p, mask, flags, &n);
    return n;
}

// A null value also fails here, so a caller may read v as soon as this has returned true.
bool typeIs(const RtData *v, RtType type, RtNat32 id) {
    if (v && v->type == type) return true;
    smTrace("RiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", v ? (unsigned)v->type : 0u,
            (unsigned)type, (unsigned)id);
    return false;
}

RtStatus cbSetVariable(RtEntity *, void *instance, RtNat32 id, RtData *v) {
    auto *r = (RtSessionData *)instance;
    if (!r) return BAD;
    // An id with bit 0x10000 is accepted without doing anything. The other bits of that digit are
    // then masked off, so 0x20005 is handled as 0x5, while 0x10005 ends here.
    if (id & 0x10000u) return RI_OK;
    id &= ~0xF0000u;
    // The id carries the entity type as an offset from the base, so base + 3 sets the directory
    // for type 3. The range has room for types 0 to 0x3FF.
    if (id >= RI_SESSION_VAR_DIRECTORY && id < RI_SESSION_VAR_DIRECTORY + 0x400u) {
        if (!typeIs(v, RI_TYPE_GENERICPTR, id)) return BAD;
        return RiSessionSetDirectory(r, id - RI_SESSION_VAR_DIRECTORY, (RtEntity *)v->u.ptr);
    }
    if (id >= RI_SESSION_VAR_CURRENT && id < RI_SESSION_VAR_CURRENT + 0x400u) {
        if (!typeIs(v, RI_TYPE_GENERICPTR, id)) return BAD;
        return RiSessionSetCurrentEntity(r, id - RI_SESSION_VAR_CURRENT, (RtEntity *)v->u.ptr);
    }
    switch (id) {
    case RI_SESSION_VAR_FILE: {
        if (!typeIs(v, RI_TYPE_STRING, id)) return BAD;
        if (!v->u.str || text()->isEmpty(v->u.str)) return BAD;
        void *copy = text()->duplicate(v->u.str);
        // The copy is made before the old name is freed, so a failed allocation leaves the
        // session's name intact, and passing in the present name itself also works.
        if (!copy) return RI_ERR_NO_MEMORY;
        if (r->fileName) text()->free(r->fileName);
        r->fileName = copy;
        return RI_OK;
    }
    case RI_SESSION_VAR_BOUNDS:
        if (!typeIs(v, RI_TYPE_BOUNDS, id)) return BAD;
        memcpy(r->bounds, v->u.dv, sizeof r->bounds);
        // Marks the bounds as given, which keeps the get callback from replacing them with bounds
        // computed from the main list.
        r->flags |= RI_SESSION_BOUNDS_VALID;
        return RI_OK;
    case RI_SESSION_VAR_UP:
    case RI_SESSION_VAR_FRONT:
        if (!typeIs(v, RI_TYPE_DOUBLEVECTOR, id)) return BAD;
        memcpy(id == RI_SESSION_VAR_UP ? r->up : r->front, v->u.dv, 3 * sizeof(RtDouble));
        // The area's axes are refreshed after each change, so setting up and front one after the
        // other updates them twice.
        return RiSessionAxesUpdate(&smSessionArea, r);
    case RI_SESSION_VAR_NOTIFY:
        if (!typeIs(v, RI_TYPE_FUNC, id)) return BAD;
        return RiSesmanNotifySetCallback(&r->notify.callback, (RtNotifyCallback)v->u.func);
    case RI_SESSION_VAR_DEVICE_CREATE:
        if (!typeIs(v, RI_TYPE_FUNC, id)) return BAD;
        r->deviceCreate = v->u.func;
        return RI_OK;
    case RI_SESSION_VAR_DEVICE_DESTROY:
        if (!typeIs(v, RI_TYPE_FUNC, id)) return BAD;
        r->deviceDestroy = v->u.func;
        return RI_OK;
    case RI_SESSION_VAR_RADIOSITY_MODE:
        if (!typeIs(v, RI_TYPE_ENUM, id)) return BAD;
        // The radiosity state belongs to the scene kinds, absent until built.
        if (!r->radiosity) return BAD;
        return RiRadiosityStateSetMode(r->radiosity, v->u.n32);
    case RI_SESSION_VAR_VIEW:
        if (!typeIs(v, RI_TYPE_GENERICPTR, id)) return BAD;
        // The session owns the view it is given and destroys the one it replaces. Setting the same
        // pointer again must not destroy it, hence the comparison.
        if (r->view && r->view != v->u.ptr) RiViewDestroy((RtView)r->view);
        r->view = v->u.ptr;
        return RI_OK;
    case RI_SESSION_VAR_FLAGS:
        if (!typeIs(v, RI_TYPE_BITFIELD, id)) return BAD;
        // Bits outside the visible mask keep their state, so an application cannot change the
        // session's internal flags through this variable.
        r->flags = (r->flags & ~RI_SESSION_VISIBLE_FLAGS) | (v->u.n32 & RI_SESSION_VISIBLE_FLAGS);
        return RI_OK;
    // An unknown id gives 2, which a caller can tell apart from BAD for a value of the wrong type.
    default: return 2;
    }
}

RtStatus cbGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *v) {
    auto *r = (RtSessionData *)instance;
    if (!r || !v) return BAD;
    // As in the set callback, such an id reports success; here the value is left untouched.
    if (id & 0x10000u) return RI_OK;
    id &= ~0xF0000u;
    auto pointer = [v](void *p) {
        v->type = RI_TYPE_GENERICPTR;
        v->u.ptr = p;
        return RI_OK;
    };
    // Reading this variable can change the session: a directory that does not exist yet is made
    // under "Current" and returned.
    if (id >= RI_SESSION_VAR_DIRECTORY && id < RI_SESSION_VAR_DIRECTORY + 0x400u)
        return pointer(RiSessionDirectoryForType(r, id - RI_SESSION_VAR_DIRECTORY, 1));
    if (id >= RI_SESSION_VAR_CURRENT && id < RI_SESSION_VAR_CURRENT + 0x400u)
        return pointer(tableGet(r->currentEntities, id - RI_SESSION_VAR_CURRENT));
    // The library table can be read through variables but has no counterpart in the set callback.
    if (id >= RI_SESSION_VAR_LIBRARY && id < RI_SESSION_VAR_LIBRARY + 0x400u)
        return pointer(tableGet(r->library, id - RI_SESSION_VAR_LIBRARY));
    switch (id) {
    case RI_SESSION_VAR_PREDEFINED_DIR: return pointer(r->predefinedArchives);
    case RI_SESSION_VAR_MAIN_LIST: return pointer(r->mainList);
    case RI_SESSION_VAR_SECOND_LIST: return pointer(r->secondList);
    case RI_SESSION_VAR_VIEW: return pointer(r->view);
    case RI_SESSION_VAR_RADIOSITY_MODE:
        if (!r->radiosity) return BAD;
        v->type = RI_TYPE_ENUM;
        v->u.n32 = RiRadiosityStateGetMode(r->radiosity);
        return RI_OK;
    case RI_SESSION_VAR_MAIN_ID:
        v->type = RI_TYPE_NAT32;
        v->u.n32 = r->mainId;
        return RI_OK;
    case RI_SESSION_VAR_FILE:
        v->type = RI_TYPE_STRING;
        // The value gets its own duplicate, so a later change of the session's file name does not
        // pull the string away from the caller.
        v->u.str = r->fileName ? (char *)text()->duplicate(r->fileName) : nullptr;
        return RI_OK;
    // If the computation fails, the stored bounds go out as they are and the valid flag stays
    // clear, so the next read tries again.
    case RI_SESSION_VAR_BOUNDS:
        // Bounds not yet valid are computed from the main geometry list.
        if (!(r->flags & RI_SESSION_BOUNDS_VALID) && r->mainList && RiPrimitiveListGetWorldBounds(r->mainList, r->bounds) == RI_OK)
            r->flags |= RI_SESSION_BOUNDS_VALID;
        v->type = RI_TYPE_BOUNDS;
        memcpy(v->u.dv, r->bounds, sizeof r->bounds);
        return RI_OK;
    case RI_SESSION_VAR_UP:
    case RI_SESSION_VAR_FRONT:
        v->type = RI_TYPE_DOUBLEVECTOR;
        // The value's array is longer than an axis, so the places after the third number are
        // cleared rather than left with old contents.
        memset(v->u.dv, 0, sizeof v->u.dv);
        memcpy(v->u.dv, id == RI_SESSION_VAR_UP ? r->up : r->front, 3 * sizeof(RtDouble));
        return RI_OK;
    case RI_SESSION_VAR_NOTIFY:
        v->type = RI_TYPE_FUNC;
        v->u.func = (RtFunc)RiSesmanNotifyGetCallback(&r->notify.callback);
        return RI_OK;
    case RI_SESSION_VAR_DEVICE_CREATE:
    case RI_SESSION_VAR_DEVICE_DESTROY:
        v->type = RI_TYPE_FUNC;
        v->u.func = id == RI_SESSION_VAR_DEVICE_CREATE ? r->deviceCreate : r->deviceDestroy;
        return RI_OK;
    case RI_SESSION_VAR_FLAGS:
        v->type = RI_TYPE_BITFIELD;
        v->u.n32 = r->flags & RI_SESSION_VISIBLE_FLAGS;
        return RI_OK;
    default: return 2;
    }
}

RtStatus cbAction(RtEntity *, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (RtSessionData *)instance;
    if (!r) return BAD;
    // Every action takes exactly one pointer, so it is fetched and tested once before the switch.
    // The two get actions write their answer back into the structure it points to.
    void *argument = va_arg(arguments, void *);
    if (!argument) return BAD;
    switch (action) {
    case RI_SESSION_ACTION_CONTROL_GET: {
        auto *a = (RtSessionControlArg *)argument;
        return RiSessionControlGet(r, a->id, &a->value);
    }
    case RI_SESSION_ACTION_CALLBACK_GET: {
        auto *a = (RtSessionCallBackArg *)argument;
        return RiSessionCallBackGet(r, a->id, &a->function);
    }
    case RI_SESSION_ACTION_CONTROL_SET: {
        auto *a = (RtSessionControlArg *)argument;
        return RiSessionControlSet(r, a->id, &a->value);
    }
    case RI_SESSION_ACTION_CALLBACK_SET: {
        auto *a = (RtSessionCallBackArg *)argument;
        return RiSessionCallBackSet(r, a->id, a->function);
    }
    default: return smSessionAction(r, action, argument);
    }
}

} // namespace

extern "C" {

RtFunc RiSessionNullCallback(void) { return (RtFunc)placeholderCallback; }

RtEntity *smSessionTableGet(RtEntityTable *table, RtNat32 type) { return table ? tableGet(*table, type) : nullptr; }

// Returns the entity that was replaced, or null when there was none or when it has been destroyed
// in the meantime.
RtEntity *smSessionTableSet(RtEntityTable *table, RtNat32 type, RtEntity *entity) {
    if (!table) return nullptr;
    RtEntity *previous = sm_sn_entity_table_set(table, type, entity);
    return smEntityGone(previous) ? nullptr : previous;
}

// Puts the shared state back to its start values. Pointers held in it are dropped without being
// freed, so callers must release the tables and the directory contents first.
void smSessionAreaReset(void) {
    smSessionArea = RtSmSessionState{};
    smSessionArea.scale = 1.0;
    smSessionArea.unitsFactor = 1.0;
    // The default axes are z for up, x for front and y for side, which fit together as up × front
    // = side: (0,0,1) × (1,0,0) = (0,1,0).
    smSessionArea.defaultUp[2] = 1.0;
    smSessionArea.defaultFront[0] = 1.0;
    smSessionArea.side[1] = 1.0;
    smSessionArea.geometryCounter = 0x80000000u;
    // Has to follow the assignment above, which would otherwise wipe the two pointers again.
    smSessionArea.up = smSessionArea.defaultUp;
    smSessionArea.front = smSessionArea.defaultFront;
}

RtStatus RiSessionEntityInitialise(RtSmSessionState *area) {
    // The pool doubles as the sign that sessions are initialised. It is stored at the very end, so
    // a second call is refused while a failed first call may be repeated.
    if (!area || area->pool) return BAD;
    // The reset and the class callbacks work on smSessionArea itself, so area is expected to be
    // its address.
    smSessionAreaReset();
    RtEntityClass *c = RiEntityClassCreateBody(RiGStringFromSystem("session"), RI_SESSION_TYPE);
    if (!c) return RI_ERR_NO_MEMORY;
    RiEntityClassSetIOType(c, (RtInt32)SESSION_IO_TYPE);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_CURRENT, (RtFunc)cbCurrent);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_COPY, (RtFunc)cbCopy);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_CHILD, (RtFunc)cbChild);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_CHILDREN, (RtFunc)cbChildren);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_ACTION, (RtFunc)cbAction);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_WRITE, (RtFunc)smSessionWrite);
    RiEntityClassSetCallBackBody(c, RI_ENTITY_CB_READ, (RtFunc)smSessionRead);
    const RtInt32 children[] = {5, 3, 4, 8};
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    // The mask is built from the four listed types; the 4 is the length of the array and must
    // change along with it.
    value.u.ptr = (void *)RiEntityMaskOperationBody(RI_ENTITY_MASK_NONE, 0, 4, children);
    RiEntityClassSetAttributeBody(c, 2, &value);
    RtFreeList *pool = RiFreeListCreate(0x170001u, sizeof(RtSessionData));
    area->sessions = RiDirectoryContentsCreate(0, RiEntityMaskFromType((RtInt32)RI_SESSION_TYPE));
    area->savedControls = RiHashTableCreate(211);
    area->savedCallbacks = RiHashTableCreate(97);
    // All four are created first and tested together, so one block undoes any mix of successes.
    // The tables are still empty here, which is why freeTable is enough even for the controls.
    if (!pool || !area->sessions || !area->savedControls || !area->savedCallbacks) {
        if (area->sessions) RiDirectoryContentsDestroy(area->sessions, 0);
        freeTable(area->savedControls);
        freeTable(area->savedCallbacks);
        if (pool) RiFreeListDestroy(pool);
        RiEntityClassDestroyBody(c);
        smSessionAreaReset();
        return RI_ERR_NO_MEMORY;
    }
    smSessionArchiveTypesRegister();
    // The value is reused with its pointer type unchanged. From here the class holds the pool,
    // which is why termination does not destroy it.
    value.u.ptr = pool;
    RiEntityClassSetAttributeBody(c, 32, &value);
    area->sessionClass = c;
    area->pool = pool;
    return RI_OK;
}

RtStatus RiSessionEntityPurge(RtSmSessionState *area) {
    if (!area || !area->pool) return BAD;
    RiFreeListPurge(area->pool);
    return RI_OK;
}

RtStatus RiSessionEntityTerminate(RtSmSessionState *area) {
    if (!area || !area->pool) return BAD;
    // When the tree has stopped before, the sessions, their records and the
    // directory contents went with it.
    if (!smState || !smState->tree.handles || RiEntityClassFromType(RI_SESSION_TYPE) != area->sessionClass) {
        freeControls(area->savedControls);
        freeTable(area->savedCallbacks);
        smSessionAreaReset();
        return RI_OK;
    }
    // The kernel gets its own controls and callbacks back.
    if (area->current) RiSessionSetBody(nullptr);
    while (area->sessions && area->sessions->first) {
        RtEntity *e = area->sessions->first;
        // Destroying a session normally takes it off the list through RiSessionDataDestroy. If
        // that failed, or the session is still first, it is removed by hand; otherwise the loop
        // would meet the same entity forever. After the destroy, e is only compared.
        if (smEntityDestroy(e, DESTROY_QUIET) & RI_FAILED_BIT || area->sessions->first == e)
            RiDirectoryContentsRemove(area->sessions, e);
    }
    if (area->sessions) RiDirectoryContentsDestroy(area->sessions, 0);
    area->sessions = nullptr;
    freeControls(area->savedControls);
    freeTable(area->savedCallbacks);
    // The pool goes with the class (its attribute 32) when the tree stops.
    smSessionAreaReset();
    return RI_OK;
}

// Makes a record that belongs to no entity yet. The caller must either give it to an entity or
// release it with RiSessionDataDestroy.
RtSessionData *RiSessionDataCreate(const void *fileName) {
    if (!smSessionArea.pool) return nullptr;
    auto *r = (RtSessionData *)RiFreeListAllocate(smSessionArea.pool);
    if (!r) return nullptr;
    // Zeroing comes first because the failure path below hands a half-built record to
    // RiSessionDataDestroy, which tells by null fields what was never made.
    memset(r, 0, sizeof *r);
    bool tables = smEntityTableCreate(&r->autoDirectories) == RI_OK;
    // The call stands before "&& tables", so each table is created even when an earlier one
    // failed, and one test at the end covers them all.
    tables = smEntityTableCreate(&r->chosenDirectories) == RI_OK && tables;
    tables = smEntityTableCreate(&r->currentEntities) == RI_OK && tables;
    tables = smEntityTableCreate(&r->library) == RI_OK && tables;
    r->controls = RiHashTableCreate(47);
    r->callbacks = RiHashTableCreate(29);
    r->up[2] = 1.0;
    r->front[0] = 1.0;
    RiSessionRadiosityInit(&r->radiosityRecord);
    // Points into the record itself, so a record must not be moved or copied byte by byte.
    r->radiosity = &r->radiosityRecord;
    bool ok = tables && r->controls && r->callbacks;
    if (ok && fileName) {
        r->fileName = text()->duplicate(fileName);
        ok = r->fileName != nullptr;
    }
    if (ok) ok = RiSessionNotifyRecordInit(&r->notify) == RI_OK;
    if (!ok) {
        RiSessionDataDestroy(nullptr, r, 0);
        return nullptr;
    }
    return r;
}

// Releases everything the record owns and then the record itself. It must cope with a record that
// is only partly built, so each field is tested or handled as possibly empty.
RtStatus RiSessionDataDestroy(RtEntity *, RtSessionData *r, RtNat32 flags) {
    if (!r) return BAD;
    RtSmSessionState *area = &smSessionArea;
    // The session stops being current while its record is still whole, since switching away works
    // on that record.
    if (area->current == r) RiSessionSetBody(nullptr);
    if (area->sessions && r->entity && RiDirectoryContentsContains(area->sessions, r->entity))
        RiDirectoryContentsRemove(area->sessions, r->entity);
    if (r->fileName) text()->free(r->fileName);
    r->fileName = nullptr;
    // The top bit is added for the parts alone: a call with 0x40000001 destroys them with
    // 0xC0000001.
    const RtNat32 f = flags | 0x80000000u;
    destroyPart(r->owned, f);
    destroyPart(r->scene, f);
    destroyPart(r->current, f);
    destroyPart(r->predefinedCopy, f);
    destroyPart(r->predefinedArchives, f);
    RtEntityTable *tables[] = {&r->autoDirectories, &r->chosenDirectories, &r->currentEntities, &r->library};
    // The tables hold handles, not owned entities, so they can go after the directories they refer
    // to have been destroyed.
    for (RtEntityTable *t : tables)
        if (t->entries) sm_sn_entity_table_destroy(t, 0, 0);
    freeControls(r->controls);
    freeTable(r->callbacks);
    // A main list the session does not own is left to its owner.
    if ((r->flags & RI_SESSION_OWNS_GEOMETRY) && r->mainList) {
        // If this list is also the one set as current for primitives, it is unset first, so that
        // nothing goes on using it after it is freed.
        if ((void *)RiPrimitiveListGet() == r->mainList) RiPrimitiveListSet(nullptr);
        RiPrimitiveListApplyCallback(r->mainList, 8);
        RiGenericReferenceDestroy((RtGenericReference *)r->mainList, destroyPrimitive);
        r->mainList = nullptr;
    }
    // The secondary list's nodes are the session's; its primitives are not.
    if (r->secondList) RiGenericReferenceDestroy((RtGenericReference *)r->secondList, nullptr);
    r->secondList = nullptr;
    if (r->view) RiViewDestroy((RtView)r->view);
    if (r->defaultView) RiViewDestroy((RtView)r->defaultView);
    r->view = r->defaultView = nullptr;
    smKeptElementRelease(&r->element);
    r->element = nullptr;
    // The text field shows whether the notify record was set up. It is still null when creation
    // failed before that step.
    if (r->notify.text) RiSessionNotifyRecordRelease(&r->notify);
    RiSessionRadiosityRelease(&r->radiosityRecord);
    // The shared state may still name this record as being copied or read, and those pointers
    // would dangle once the record returns to the pool.
    if (area->copying == r) area->copying = nullptr;
    if (area->reading == r) area->reading = nullptr;
    if (area->pool) RiFreeListDeallocate(area->pool, r);
    return RI_OK;
}

// A null session stands for the current one, so the result is null both for an entity that is not
// a session and when no session is current.
RtSessionData *RiSessionGetData(RtEntity *session) {
    if (!session) return smSessionArea.current;
    if (!RiSesmanIsSession(session)) return nullptr;
    return (RtSessionData *)session->body->instance;
}

// A view set by the application comes first, then the copied default. The session keeps ownership
// of either, and the result is null when the session manager has no default to copy.
void *RiSessionGetView(RtSessionData *r) {
    if (!r) return nullptr;
    if (r->view) return r->view;
    // The session's own copy of the session manager's default view, made on
    // first use.
    if (!r->defaultView && smState && smState->users.defaultView) r->defaultView = RiViewCopy(smState->users.defaultView);
    return r->defaultView;
}

void *RiSessionCallDeviceCreate(RtSessionData *r, void *a, void *b, void *c, void *d) {
    typedef void *(*Create)(RtEntity *, void *, void *, void *, void *);
    // The session's own callback replaces the global one; they are not both called. The global one
    // also serves calls without a session and then gets a null entity.
    if (r && r->deviceCreate) return ((Create)r->deviceCreate)(r->entity, a, b, c, d);
    RtFunc global = smState ? smState->deviceCreate : nullptr;
    if (global) return ((Create)global)(r ? r->entity : nullptr, a, b, c, d);
    return nullptr;
}

RtStatus RiSessionCallDeviceDestroy(RtSessionData *r, void *a, void *b, void *c) {
    typedef RtStatus (*Destroy)(RtEntity *, void *, void *, void *);
    if (r && r->deviceDestroy) return ((Destroy)r->deviceDestroy)(r->entity, a, b, c);
    RtFunc global = smState ? smState->deviceDestroy : nullptr;
    if (global) return ((Destroy)global)(r ? r->entity : nullptr, a, b, c);
    // Without any callback nothing has been destroyed, so this reports a failure, where the create
    // counterpart returns null.
    return BAD;
}

RtEntity *RiSesmanCurrentSession(void) {
    RtSessionData *r = smSessionArea.current;
    return r ? r->entity : nullptr;
}

RtInt32 RiSesmanIsSession(const RtEntity *entity) {
    // The body is read only after the entity is known to exist. An entity of the session class
    // that has no record yet does not count, so callers may use the instance without a further
    // test.
    if (smEntityGone(entity) || !entity->body->entityClass) return 0;
    return entity->body->entityClass->type == RI_SESSION_TYPE && entity->body->instance ? 1 : 0;
}

// The result points into the session's record and is valid only as long as the session lives.
RtSessionNotifyRecord *RiSessionNotifyRecordGet(RtEntity *session) {
    RtSessionData *r = RiSessionGetData(session);
    return r ? &r->notify : nullptr;
}

void RiSessionNotifyFollowGlobal(RtNotifyCallback previous, RtNotifyCallback callback) {
    // Only sessions that still use the previous global callback follow the change. One that has
    // set a callback of its own keeps it.
    if (!smSessionArea.sessions || previous == callback) return;
    for (RtEntity *s = smSessionArea.sessions->first; s; s = s->next)
        if (RtSessionData *r = RiSessionGetData(s); r && r->notify.callback == previous) r->notify.callback = callback;
}

RtEntity *RiSessionDirectoryForType(RtSessionData *r, RtNat32 type, RtInt32 make) {
    if (!r) return nullptr;
    // A directory chosen by the application goes before the automatic one. Only when both are
    // missing, and make is not 0, is a new one created under "Current".
    if (RtEntity *d = tableGet(r->chosenDirectories, type)) return d;
    if (RtEntity *d = tableGet(r->autoDirectories, type)) return d;
    if (!make || smEntityGone(r->current)) return nullptr;
    const void *name = RiEntityClassGetNameByType(type);
    if (!name) return nullptr;
    RtEntity *d = RiDirectoryEntityCreate(name, RiEntityMaskFromType((RtInt32)type));
    if (!d) return nullptr;
    // The flags of "Current" are switched just for the attach and switched back before the result
    // is tested, so a failed attach does not leave them changed.
    setFlagBits(r->current, 0x40000092u);
    RtStatus s = RiEntitySetEntityBody(d, r->current, nullptr, attachFlags(d, ATTACH_FLAGS));
    setFlagBits(r->current, 0x80000092u);
    if (s != RI_OK) {
        smEntityDestroy(d, DESTROY_QUIET);
        return nullptr;
    }
    // Recorded so that the next request for this type finds the directory instead of making
    // another.
    smSessionTableSet(&r->autoDirectories, type, d);
    return d;
}

RtEntity *RiSessionLookupBody(const void *name) {
    if (!name || !smSessionArea.sessions) return nullptr;
    // Names need not be unique: the first match in directory order is returned, and sessions
    // without a name are passed over.
    for (RtEntity *e = smSessionArea.sessions->first; e; e = e->next)
        if (e->name && text()->equal(smEntityNameText(e), name)) return e;
    return nullptr;
}

// Gives a session from a file if one restores, and otherwise builds a new one. A file of the older
// directory form is converted, while a file holding any other kind of entity yields null and no
// new session.
RtEntity *RiEntityCreateSessionBody(const void *name, const void *file) {
    RtSmSessionState *area = &smSessionArea;
    if (!area->pool || !area->sessionClass) return nullptr;
    const RtGStringFunctions *t = text();
    void *remembered = nullptr;
    void *asked = nullptr; // a file name the application gave instead
    if (file) {
        RtEntity *restored = restoreAny(file);
        if (!restored) {
            declareFileMessages();
            // Only the answer RI_REPLY_NO leads to the file prompt. Any other reply goes on to a
            // new session.
            if (RiSesmanNotify(nullptr, 4, 200, nullptr, file) == RI_REPLY_NO) {
                RtData reply{};
                // A file prompt: name, filter and no default extension.
                if (RiSesmanNotify(nullptr, 6, 201, &reply, file,
                                   RiGStringFromSystem("Archive Files (*.sma)|*.sma|All Files (*.*)|*.*||"),
                                   (const void *)nullptr) == 1 &&
                    reply.u.str && !t->isEmpty(reply.u.str)) {
                    asked = t->duplicate(reply.u.str);
                    if (asked) {
                        // From here file points into asked, so asked may be freed only after the
                        // last use of file, on both ways out.
                        file = asked;
                        restored = restoreAny(file);
                    }
                }
            }
        }
        if (restored) {
            RtEntity *result = nullptr;
            // A session read from a file has already been put in the sessions directory by
            // smSessionRead, whereas a converted one still needs finishCreate.
            if (RiSesmanIsSession(restored)) {
                result = restored;
            } else if (RiEntityGetTypeBody(restored, nullptr) == 1) {
                result = convertDirectory(restored, name, file);
                if (result) finishCreate(area, result);
            } else {
                smEntityDestroy(restored, DESTROY_QUIET);
            }
            if (asked) t->free(asked);
            return result;
        }
        // The file exists but holds nothing that restores. Its name goes into the new session, and
        // buildContents then saves the session under it.
        if (fileOpens(file)) {
            remembered = t->duplicate(file);
        } else {
            void *withSuffix = t->allocate(t->length(file, nullptr) + 8);
            if (withSuffix) {
                t->copy(withSuffix, file);
                t->append(withSuffix, RiGStringFromSystem(".sma"));
                // The buffer either becomes the remembered name or is freed. If neither spelling
                // opens, the session starts without a file name and nothing is saved.
                if (fileOpens(withSuffix)) remembered = withSuffix;
                else t->free(withSuffix);
            }
        }
        if (asked) t->free(asked);
    }
    RtSessionData *r = RiSessionDataCreate(remembered);
    // The record holds its own duplicate, so this copy is freed whether or not the record was
    // made.
    if (remembered) t->free(remembered);
    if (!r) return nullptr;
    void *untitled = nullptr;
    if (!name) {
        r->flags |= RI_SESSION_UNTITLED;
        untitled = t->allocate(64);
        if (!untitled || RiGStringFormat(untitled, 64, RiGStringFromSystem("Untitled [%u]"), area->untitled) != RI_OK) {
            if (untitled) t->free(untitled);
            RiSessionDataDestroy(nullptr, r, 0);
            return nullptr;
        }
        // The counter moves only after the name was formatted, so a failure uses up no number.
        // With the counter at 3 the name is "Untitled [3]" and the next one gets 4.
        area->untitled++;
        name = untitled;
    }
    // No access check stops the session's own making.
    RtNat32 &defaults = smState->tree.defaultFlags;
    // Saved so that both ways out below can restore it; the added bit would otherwise apply to
    // every later entity.
    const RtNat32 savedDefaults = defaults;
    defaults |= RI_ENTITY_PERMISSIONS;
    RtEntity *e = RiEntityCreateBody(name, area->sessionClass, r);
    if (untitled) t->free(untitled);
    if (!e) {
        defaults = savedDefaults;
        // The record is still on its own here. After a successful creation it belongs to the
        // entity and must not be released directly.
        RiSessionDataDestroy(nullptr, r, 0);
        return nullptr;
    }
    // Needed before buildContents, which attaches the parts under this entity.
    r->entity = e;
    RtStatus s = buildContents(r);
    defaults = savedDefaults;
    if (s != RI_OK) {
        smEntityDestroy(e, DESTROY_QUIET);
        return nullptr;
    }
    // Only a session with all its parts enters the sessions directory, so lookup does not return a
    // half-built one.
    finishCreate(area, e);
    return e;
}

} // extern "C"
