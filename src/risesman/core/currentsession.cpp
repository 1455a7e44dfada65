// The current session: making a session current with the swaps of its own
// control values and callbacks into the kernel and back, the model scale,
// units and axes, the session's current entities and directories, and the
// sessions' reaction to the tree's notices.

#include <string.h>

#include "quarn/riunits.h"
#include "risesman/core/smint.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsview.h"
#include "risesman/scene/smscene.h"

namespace {

// Switches the kernel from one session's values to another's. A session records the controls and
// callbacks it overrides, while the shared area keeps the global values that stood before. A
// switch sets area->current, announces it, puts the global values back for the old session's
// entries and then lays the new session's values over them; the order matters, as
// RiSessionApplyControl ignores a record that is not current. The setters for current entities and
// directories send message 205 when an entry changes, and RiSessionNotifyHook keeps the same
// tables in step with what happens in the tree.
constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 MSG_CURRENT_ENTITY = 205;
constexpr RtNat32 MSG_CURRENT_SESSION = 210;
constexpr RtNat32 MSG_SCALE = 211;
constexpr RtNat32 MSG_UNITS = 215;
constexpr RtNat32 MSG_MOVE_ENTITIES = 208;
constexpr RtControlId CONTROL_SCALE = 0x20004u;
constexpr RtControlId CONTROL_CURRENT_UNITS = 0x20005u;
constexpr RtControlId CONTROL_DISPLAY_UNITS = 0x20040u;

bool ownControl(RtControlId id) { return id >= 0x170000u && id <= 0x17FFFFu; }

// The signature table goes with the kernel: declared again after a restart,
// once the table no longer knows the current-entity message.
void declareSignatures() {
    if (RiSesmanMessageSignatureGet(MSG_CURRENT_ENTITY)) return;
    RiSesmanMessageSignatureSet(MSG_CURRENT_ENTITY, "uppp");
    RiSesmanMessageSignatureSet(MSG_CURRENT_SESSION, "pp");
    RiSesmanMessageSignatureSet(MSG_SCALE, "pff");
    RiSesmanMessageSignatureSet(MSG_UNITS, "pff");
    RiSesmanMessageSignatureSet(MSG_MOVE_ENTITIES, "s");
}

RtEntity *entityOf(const RtSessionData *r) { return r ? r->entity : nullptr; }

// An unchanged entry sends nothing, so callers may pass any pair without comparing first. The id
// is a base plus an entity type, such as RI_SESSION_VAR_CURRENT + 8 for the current entity of type
// 8.
void currentEntityMessage(RtEntity *to, RtNat32 id, RtEntity *session, RtEntity *before, RtEntity *after) {
    if (before == after) return;
    declareSignatures();
    RiSesmanNotify(to, 1, (RtInt32)MSG_CURRENT_ENTITY, nullptr, (unsigned)id, (void *)session, (void *)before,
                   (void *)after);
}

// A table entry set with message 205 (to the session, naming it) when it changed.
void tableSetNotify(RtSessionData *r, RtEntityTable *table, RtNat32 type, RtEntity *entity, RtNat32 variable) {
    // The table already holds the new entry when the message goes out; the old one is known only
    // from what the set call returns.
    RtEntity *before = smSessionTableSet(table, type, entity);
    currentEntityMessage(r->entity, variable, r->entity, before, entity);
}

// The kernel's present value of a control saved as the global value, once;
// 0x20000006 when no record can be had for it.
RtStatus saveGlobalControl(RtSmSessionState *area, RtControlId id, const RtData *present) {
    // A value saved earlier is never replaced: by a later call the kernel may hold a session's own
    // value, which would then pass for the global one.
    if (RiHashTableExtractRecord(area->savedControls, id)) return RI_OK;
    RtData *copy = RiDataCreate();
    if (!copy) return RI_ERR_NO_MEMORY;
    // A caller that has already changed the kernel hands in the value it read beforehand; swapIn
    // passes null, as the kernel still holds the global value at that point.
    if (present) {
        *copy = *present;
    } else {
        const RtStatus s = RiControlGet(id, copy);
        if (s & RI_FAILED_BIT) {
            RiDataDestroy(copy);
            return s;
        }
    }
    // Once stored, the copy belongs to the table; it is destroyed here only when the table did not
    // take it.
    if (RiHashTableStoreRecord(area->savedControls, id, copy) != RI_OK) {
        RiDataDestroy(copy);
        return RI_ERR_NO_MEMORY;
    }
    return RI_OK;
}

// A control without a callback is saved as the null-callback marker, because a null record in the
// table would read as "nothing saved" and the global state could not be restored.
RtStatus saveGlobalCallBack(RtSmSessionState *area, RtControlId id) {
    if (RiHashTableExtractRecord(area->savedCallbacks, id)) return RI_OK;
    RtFunc present = RiCallBackGet(id);
    return RiHashTableStoreRecord(area->savedCallbacks, id, (void *)(present ? present : RiSessionNullCallback()));
}

// Turns the marker back into a real null before the function reaches the kernel or a caller.
RtFunc realCallBack(void *stored) {
    return (RtFunc)stored == RiSessionNullCallback() ? nullptr : (RtFunc)stored;
}

// Message 205 for every type listed in either table, comparing old's entry
// with new's (the getter of new may make what it looks up).
template <typename GetNew, typename GetOld>
void compareTables(RtHashTable *oldTable, RtHashTable *oldSecond, RtHashTable *newTable, RtHashTable *newSecond,
                   RtNat32 base, RtEntity *to, GetNew getNew, GetOld getOld) {
    // The types are first gathered in flag arrays and the getters are called afterwards, because a
    // getter that makes an entity may add to the very table being walked.
    RtHashTable *olds[] = {oldTable, oldSecond};
    RtHashTable *news[] = {newTable, newSecond};
    uintptr_t key = 0;
    void *record = nullptr;
    const RtNat32 limit = 1024;
    bool seen[limit] = {};
    for (RtHashTable *t : olds) {
        if (!t) continue;
        for (RtInt32 more = RiHashTableGetFirst(t, &key, &record); more; more = RiHashTableGetNext(t, &key, &record)) {
            // A type listed in both tables is noted once, so it gives one message at most. Keys of
            // 1024 and above lie outside the flag array and are passed over.
            if (key >= limit || seen[key]) continue;
            seen[key] = true;
        }
    }
    for (RtNat32 type = 0; type < limit; ++type)
        if (seen[type]) currentEntityMessage(to, base + type, nullptr, getOld(type), getNew(type));
    // The second pass takes the types that only the new session lists, with null as the entity
    // before. Entries that the first pass caused to be made are of types already seen, so they are
    // not announced twice.
    bool fresh[limit] = {};
    for (RtHashTable *t : news) {
        if (!t) continue;
        for (RtInt32 more = RiHashTableGetFirst(t, &key, &record); more; more = RiHashTableGetNext(t, &key, &record))
            if (key < limit && !seen[key]) fresh[key] = true;
    }
    for (RtNat32 type = 0; type < limit; ++type)
        if (fresh[type]) currentEntityMessage(to, base + type, nullptr, nullptr, getNew(type));
}

// Keeps the first failure of the swaps.
void keepFailure(RtStatus &kept, RtStatus s) {
    // Later failures are dropped, and a success never overwrites a failure already kept.
    if ((s & RI_FAILED_BIT) && !(kept & RI_FAILED_BIT)) kept = s;
}

// The swaps of RiSessionSetBody and RiSessionActivateFirst. Every control and
// callback is swapped even when one of them fails; the first failure is the
// answer, so that a session whose values did not all come into force is not
// reported as fully current.
RtStatus swapIn(RtSmSessionState *area, RtSessionData *previous, RtSessionData *next) {
    // The old session's entries go back to their global values before the new session's are
    // applied. If both override a control, say global 1, old 2 and new 3, the kernel goes from 2
    // to 1 to 3; the other way round it would end at 1.
    RtStatus status = RI_OK;
    uintptr_t key = 0;
    void *record = nullptr;
    if (previous) {
        for (RtInt32 more = RiHashTableGetFirst(previous->controls, &key, &record); more;
             more = RiHashTableGetNext(previous->controls, &key, &record)) {
            auto *saved = (RtData *)RiHashTableExtractRecord(area->savedControls, key);
            // The record passed is area->current, not previous, because RiSessionApplyControl does
            // nothing for a record that is not current. The caller has already moved area->current
            // on, and when no session follows both sides are null and still match.
            if (saved) keepFailure(status, RiSessionApplyControl(area, area->current, (RtControlId)key, saved));
        }
    }
    if (next) {
        for (RtInt32 more = RiHashTableGetFirst(next->controls, &key, &record); more;
             more = RiHashTableGetNext(next->controls, &key, &record)) {
            // Saving must come before applying, or the session's own value would be recorded as
            // the global one.
            keepFailure(status, saveGlobalControl(area, (RtControlId)key, nullptr));
            keepFailure(status, RiSessionApplyControl(area, next, (RtControlId)key, (RtData *)record));
        }
    }
    if (previous) {
        for (RtInt32 more = RiHashTableGetFirst(previous->callbacks, &key, &record); more;
             more = RiHashTableGetNext(previous->callbacks, &key, &record)) {
            void *saved = RiHashTableExtractRecord(area->savedCallbacks, key);
            if (saved) keepFailure(status, RiCallBackSet((RtControlId)key, realCallBack(saved)));
        }
    }
    if (next) {
        for (RtInt32 more = RiHashTableGetFirst(next->callbacks, &key, &record); more;
             more = RiHashTableGetNext(next->callbacks, &key, &record)) {
            // As with controls, the global callback is saved before the session's own replaces it.
            // The old session's callbacks have been put back by now, so what the kernel answers
            // here is the global one.
            keepFailure(status, saveGlobalCallBack(area, (RtControlId)key));
            keepFailure(status, RiCallBackSet((RtControlId)key, realCallBack(record)));
        }
    }
    RiSessionViewsFollowSession(next);
    RiSessionAxesUpdate(area, next);
    return status;
}

// The factor stays as it was when the units cannot be resolved. The message carries the old factor
// and then the new one, and goes out before the field changes.
void unitsFactorUpdate(RtSmSessionState *area, RtNat32 units) {
    RtData factor{};
    if (RiUnitsGetArg(units, 0, 0, &factor) != RI_OK) return;
    const RtDouble value = factor.u.d;
    if (value == area->unitsFactor) return;
    declareSignatures();
    RiSesmanNotify(RiSesmanCurrentSession(), 1, (RtInt32)MSG_UNITS, nullptr, (void *)RiSesmanCurrentSession(),
                   area->unitsFactor, value);
    area->unitsFactor = value;
}

// The reference list is made for this call and must be destroyed, so the entity is taken out of it
// first. An empty list gives null.
RtEntity *firstChildOfType(RtEntity *parent, RtNat32 type) {
    RtEntityRef *list = nullptr;
    RiEntityGetChildrenBody(parent, RiEntityMaskFromType((RtInt32)type), RI_CHILDREN_HIDDEN, &list);
    RtEntity *found = list ? list->entity : nullptr;
    RiEntityRefDestroyBody(list);
    return found;
}

} // namespace

extern "C" {

RtStatus RiSessionApplyControl(RtSmSessionState *area, RtSessionData *record, RtControlId id, const RtData *value) {
    // A record that is not current is answered with RI_OK and the kernel is left untouched; its
    // values come into force when the session is made current.
    if (!area || record != area->current || !value) return RI_OK;
    RtStatus s = RiControlSet(id, value);
    if (s & RI_FAILED_BIT) return s;
    // Some controls have values derived from them in the area, which are brought up to date only
    // after the kernel has accepted the control. A scale of a type other than float or double
    // counts as 1.0.
    if (id == CONTROL_SCALE) {
        RiSessionSetScale(area, value->type == RI_TYPE_FLOAT || value->type == RI_TYPE_DOUBLE ? value->u.d : 1.0);
    } else if (id == CONTROL_CURRENT_UNITS) {
        // The scale itself has not changed here; setting it again makes RiSessionSetScale work out
        // the units factor anew when the display units follow the current units.
        RtData scale{};
        if (RiControlGet(CONTROL_SCALE, &scale) == RI_OK) RiSessionSetScale(area, scale.u.d);
    } else if (id == CONTROL_DISPLAY_UNITS) {
        unitsFactorUpdate(area, value->u.n32);
    }
    return RI_OK;
}

RtStatus RiSessionSetScale(RtSmSessionState *area, RtDouble scale) {
    if (!area) return BAD;
    // Written as a negated comparison so that a NaN is caught as well. Zero, negative values and
    // anything up to 0.00001 become 1.0: 0.000005 gives 1.0, while 0.5 stays 0.5.
    if (!(scale > 0.00001)) scale = 1.0;
    if (scale != area->scale) {
        declareSignatures();
        RiSesmanNotify(RiSesmanCurrentSession(), 1, (RtInt32)MSG_SCALE, nullptr, (void *)RiSesmanCurrentSession(),
                       area->scale, scale);
        area->scale = scale;
    }
    // Done even when the scale is the same, since the current units may have changed while the
    // number did not. Display units fixed to another unit do not depend on this and are left
    // alone.
    RtData units{};
    if (RiControlGet(CONTROL_DISPLAY_UNITS, &units) == RI_OK && units.u.n32 == RI_UNITS_CURRENT)
        unitsFactorUpdate(area, RI_UNITS_CURRENT);
    // Materials, shaders and texture spaces count as changed.
    RtData stamp{};
    // The stamp is the tree's present clock, or 0 without a session manager state. It is set on
    // each of the classes found, whether or not the scale changed; a type without a class is
    // skipped.
    stamp.type = RI_TYPE_NAT32;
    stamp.u.n32 = smState ? smState->tree.clock : 0;
    const RtNat32 types[] = {3, 4, 13};
    for (RtNat32 t : types)
        if (RtEntityClass *c = RiEntityClassFromType(t)) RiEntityClassSetAttributeBody(c, 4, &stamp);
    return RI_OK;
}

// Takes the factor directly instead of deriving it from a unit, and sends message 215 only when it
// differs from the one held.
RtStatus RiSessionSetUnits(RtSmSessionState *area, RtDouble factor) {
    if (!area) return BAD;
    if (factor != area->unitsFactor) {
        declareSignatures();
        RiSesmanNotify(RiSesmanCurrentSession(), 1, (RtInt32)MSG_UNITS, nullptr, (void *)RiSesmanCurrentSession(),
                       area->unitsFactor, factor);
        area->unitsFactor = factor;
    }
    return RI_OK;
}

RtStatus RiSessionAxesUpdate(RtSmSessionState *area, RtSessionData *record) {
    // A null record is accepted when no session is current, and the default axes then apply.
    if (!area || record != area->current) return RI_OK;
    area->up = record ? record->up : area->defaultUp;
    area->front = record ? record->front : area->defaultFront;
    // The side axis is the cross product of up and front, in that order; swapping them would flip
    // its sign. With up (0,1,0) and front (0,0,1) it comes out as (1,0,0).
    const RtDouble *u = area->up, *f = area->front;
    area->side[0] = u[1] * f[2] - u[2] * f[1];
    area->side[1] = u[2] * f[0] - u[0] * f[2];
    area->side[2] = u[0] * f[1] - u[1] * f[0];
    return RI_OK;
}

RtStatus RiSessionSetBody(RtEntity *session) {
    RtSmSessionState *area = &smSessionArea;
    // Both refusals come before anything is changed, so a failure here leaves the former session
    // current. A null session is valid and leaves none current.
    if (!area->pool) return BAD;
    RtSessionData *next = nullptr;
    if (session) {
        next = RiSessionGetData(session);
        if (!next) return BAD;
    }
    RtSessionData *previous = area->current;
    // Must be set before swapIn, which applies controls through the current record. Message 210 is
    // sent between the two, when the new session is already current but the old values are still
    // in force.
    area->current = next;
    declareSignatures();
    RiSesmanNotify(entityOf(next), 1, (RtInt32)MSG_CURRENT_SESSION, nullptr, (void *)entityOf(previous),
                   (void *)entityOf(next));
    const RtStatus swapped = swapIn(area, previous, next);
    // Current-entity messages, with no session named.
    RtEntity *to = entityOf(next);
    // The last argument differs on purpose: the new session may have a missing directory made for
    // it, while the session being left is only looked up.
    auto dirNew = [next](RtNat32 t) -> RtEntity * { return RiSessionDirectoryForType(next, t, 1); };
    auto dirOld = [previous](RtNat32 t) -> RtEntity * { return RiSessionDirectoryForType(previous, t, 0); };
    compareTables(previous ? previous->chosenDirectories.entries : nullptr, previous ? previous->autoDirectories.entries : nullptr,
                  next ? next->chosenDirectories.entries : nullptr, next ? next->autoDirectories.entries : nullptr,
                  RI_SESSION_VAR_DIRECTORY, to, dirNew, dirOld);
    auto curNew = [next](RtNat32 t) { return next ? smSessionTableGet(&next->currentEntities, t) : nullptr; };
    auto curOld = [previous](RtNat32 t) { return previous ? smSessionTableGet(&previous->currentEntities, t) : nullptr; };
    compareTables(previous ? previous->currentEntities.entries : nullptr, nullptr, next ? next->currentEntities.entries : nullptr,
                  nullptr, RI_SESSION_VAR_CURRENT, to, curNew, curOld);
    auto libNew = [next](RtNat32 t) { return smSessionLibraryEntity(next, t); };
    auto libOld = [previous](RtNat32 t) { return previous ? smSessionTableGet(&previous->library, t) : nullptr; };
    compareTables(previous ? previous->library.entries : nullptr, nullptr, next ? next->library.entries : nullptr, nullptr,
                  RI_SESSION_MSG_LIBRARY, to, libNew, libOld);
    currentEntityMessage(to, RI_SESSION_VAR_PREDEFINED_DIR, nullptr, previous ? previous->predefinedArchives : nullptr,
                         next ? next->predefinedArchives : nullptr);
    // The session is current in any case; a control or callback that could
    // not be put in force (or saved) is reported rather than dropped.
    return swapped;
}

RtStatus RiSessionActivateFirst(RtSmSessionState *area, RtSessionData *record) {
    // Valid only while no session is current. There is no former session to restore, so swapIn
    // gets null for it, and message 205 is not sent for the entries of the record.
    if (!area || !record || area->current) return BAD;
    area->current = record;
    declareSignatures();
    RiSesmanNotify(record->entity, 1, (RtInt32)MSG_CURRENT_SESSION, nullptr, (void *)nullptr, (void *)record->entity);
    return swapIn(area, nullptr, record);
}

RtStatus RiSessionControlSet(RtSessionData *r, RtControlId id, const RtData *value) {
    if (!value) return BAD;
    // Controls of this range go straight to the kernel without a session record, so they work with
    // a null session and are not swapped.
    if (ownControl(id)) return RiControlSet(id, value);
    if (!r) return BAD;
    RtSmSessionState *area = &smSessionArea;
    // Read before the value is applied, since afterwards the kernel of a current session holds the
    // new value and the global one could no longer be saved.
    RtData present{};
    RtStatus s = RiControlGet(id, &present);
    if (s & RI_FAILED_BIT) return s;
    if (r == area->current) {
        s = RiSessionApplyControl(area, r, id, value);
        if (s & RI_FAILED_BIT) return s;
    }
    // An existing record is overwritten in place. The global value was saved before that record
    // was first stored, so nothing more needs saving.
    if (auto *own = (RtData *)RiHashTableExtractRecord(r->controls, id)) {
        *own = *value;
        return RI_OK;
    }
    // If the current session overrides this control, its global value is already saved and the
    // present one is not used, so setting a control on another session does not record a foreign
    // value as global.
    s = saveGlobalControl(area, id, &present);
    if (s & RI_FAILED_BIT) return s;
    RtData *copy = RiDataCreate();
    if (!copy) return RI_ERR_NO_MEMORY;
    *copy = *value;
    if (RiHashTableStoreRecord(r->controls, id, copy) != RI_OK) {
        RiDataDestroy(copy);
        return RI_ERR_NO_MEMORY;
    }
    return RI_OK;
}

RtStatus RiSessionControlGet(RtSessionData *r, RtControlId id, RtData *value) {
    if (!r || !value) return BAD;
    if (auto *own = (RtData *)RiHashTableExtractRecord(r->controls, id)) {
        *value = *own;
        return RI_OK;
    }
    // The saved value comes before the kernel's, because the kernel may at this moment hold the
    // override of another session.
    if (auto *saved = (RtData *)RiHashTableExtractRecord(smSessionArea.savedControls, id)) {
        *value = *saved;
        return RI_OK;
    }
    return RiControlGet(id, value);
}

RtStatus RiSessionCallBackSet(RtSessionData *r, RtControlId id, RtFunc function) {
    if (ownControl(id)) return RiCallBackSet(id, function);
    if (!r) return BAD;
    RtSmSessionState *area = &smSessionArea;
    const RtFunc present = RiCallBackGet(id);
    if (function == present) return RI_OK;
    if (r == area->current) {
        RtStatus s = RiCallBackSet(id, function);
        if (s & RI_FAILED_BIT) return s;
    }
    // The function read before the kernel was changed is the one saved, and only when neither the
    // session nor the area has a record for this control yet.
    if (!RiHashTableExtractRecord(r->callbacks, id) && !RiHashTableExtractRecord(area->savedCallbacks, id))
        RiHashTableStoreRecord(area->savedCallbacks, id, (void *)(present ? present : RiSessionNullCallback()));
    return RiHashTableStoreRecord(r->callbacks, id, (void *)(function ? function : RiSessionNullCallback()));
}

RtStatus RiSessionCallBackGet(RtSessionData *r, RtControlId id, RtFunc *function) {
    if (!r || !function) return BAD;
    void *stored = RiHashTableExtractRecord(r->callbacks, id);
    if (!stored) stored = RiHashTableExtractRecord(smSessionArea.savedCallbacks, id);
    // A recorded null callback answers RI_OK with a null function; BAD is the answer when nothing
    // is recorded and the kernel has no callback either.
    if (stored) {
        *function = realCallBack(stored);
        return RI_OK;
    }
    *function = RiCallBackGet(id);
    return *function ? RI_OK : BAD;
}

RtStatus RiSessionSetScene(RtSessionData *r, RtEntity *scene) {
    if (!r) return BAD;
    RtEntityClass *sceneClass = RiEntityClassFromType(8);
    // Starts as the child types a scene can have. Types found among the scene's children drop out,
    // and the entries of those remaining are emptied at the end; with a null scene that is all of
    // them.
    RtEntityMask left = sceneClass ? sceneClass->childMask : RI_ENTITY_MASK_NONE;
    if (scene) {
        tableSetNotify(r, &r->currentEntities, 8, scene, RI_SESSION_VAR_CURRENT + 8);
        RtEntityRef *list = nullptr;
        RiEntityGetChildrenBody(scene, (RtEntityMask)5, RI_CHILDREN_HIDDEN, &list);
        for (RtEntityRef *n = list; n; n = n->next) {
            const RtInt32 t = (RtInt32)RiEntityGetTypeBody(n->entity, nullptr);
            // With several children of one type the last in the list ends up as the current one.
            tableSetNotify(r, &r->currentEntities, (RtNat32)t, n->entity, RI_SESSION_VAR_CURRENT + (RtNat32)t);
            left = RiEntityMaskOperationBody(left, 2, 1, &t);
        }
        RiEntityRefDestroyBody(list);
    } else {
        tableSetNotify(r, &r->currentEntities, 8, nullptr, RI_SESSION_VAR_CURRENT + 8);
    }
    // The first call only counts, and the second fills in the type numbers.
    RtInt32 count = RiEntityMaskGetFlagsBody(left, nullptr);
    if (count > 0) {
        RtInt32 ids[1024];
        count = RiEntityMaskGetFlagsBody(left, ids);
        for (RtInt32 i = 0; i < count; ++i)
            tableSetNotify(r, &r->currentEntities, (RtNat32)ids[i], nullptr, RI_SESSION_VAR_CURRENT + (RtNat32)ids[i]);
    }
    return RI_OK;
}

RtStatus RiSessionSetCurrentEntity(RtSessionData *r, RtNat32 type, RtEntity *entity) {
    if (!r) return BAD;
    if (entity && smEntityGone(entity)) return BAD;
    // Type 0 means "take the type from the entity", so it needs one. Otherwise a given entity must
    // be of the given type.
    if (type == 0) {
        if (!entity) return BAD;
        type = RiEntityGetTypeBody(entity, nullptr);
    } else if (entity && RiEntityGetTypeBody(entity, nullptr) != type) {
        return BAD;
    }
    if (smSessionTableGet(&r->currentEntities, type) == entity) return RI_OK;
    // A scene brings its parts with it, so the entries of its child types have to change together
    // with its own.
    if (type == 8) return RiSessionSetScene(r, entity);
    if (RiSceneIsPartType(type)) {
        RtEntity *scene = smSessionTableGet(&r->currentEntities, 8);
        if (entity) {
            // The entry is set before the part is hung under the scene. If the tree then reports
            // the new child, the hook finds the entry already in place and no second message 205
            // goes out.
            tableSetNotify(r, &r->currentEntities, type, entity, RI_SESSION_VAR_CURRENT + type);
            if (scene) RiEntitySetEntityBody(entity, scene, nullptr, 0x60000u);
        } else if (scene) {
            if (RtEntity *old = firstChildOfType(scene, type)) smEntityDestroy(old, 0);
        } else {
            tableSetNotify(r, &r->currentEntities, type, nullptr, RI_SESSION_VAR_CURRENT + type);
        }
        return RI_OK;
    }
    tableSetNotify(r, &r->currentEntities, type, entity, RI_SESSION_VAR_CURRENT + type);
    return RI_OK;
}

RtStatus RiSessionSetDirectory(RtSessionData *r, RtNat32 type, RtEntity *directory) {
    if (!r) return BAD;
    if (directory && smEntityGone(directory)) return BAD;
    // Taken before either table changes, so that the message at the end can compare the directory
    // in force before and after.
    RtEntity *before = RiSessionDirectoryForType(r, type, 0);
    RtEntity *hadChosen = smSessionTableSet(&r->chosenDirectories, type, directory);
    RtEntity *automatic = smSessionTableGet(&r->autoDirectories, type);
    // An automatic directory gives way when no directory had been chosen for the type. One that is
    // itself being chosen is kept and not destroyed.
    if (!hadChosen && automatic && automatic != directory) {
        RtEntityRef *list = nullptr;
        const RtInt32 n = RiEntityGetChildrenBody(automatic, RI_ENTITY_MASK_ALL, RI_CHILDREN_HIDDEN, &list);
        bool move = n > 0;
        if (n > 0) {
            declareSignatures();
            const void *name = RiEntityClassGetNameByType(type);
            // Asked only when the automatic directory has children; any reply other than
            // RI_REPLY_NO moves them.
            const RtInt32 reply = RiSesmanNotify(r->entity, 4, (RtInt32)MSG_MOVE_ENTITIES, nullptr,
                                                 name ? name : RiGStringFromSystem("unknown"));
            move = reply != RI_REPLY_NO;
        }
        if (move && directory)
            for (RtEntityRef *c = list; c; c = c->next) RiEntitySetEntityBody(c->entity, directory, nullptr, c->entity->parent ? 0x30000u : 0x20000u);
        RiEntityRefDestroyBody(list);
        // The entry goes before the entity is destroyed, so the table does not point to a
        // directory that is being taken down.
        smSessionTableSet(&r->autoDirectories, type, nullptr);
        smEntityDestroy(automatic, 0x40000001u);
    }
    currentEntityMessage(r->entity, RI_SESSION_VAR_DIRECTORY + type, r->entity, before,
                         RiSessionDirectoryForType(r, type, 0));
    return RI_OK;
}

RtStatus RiSessionNotifyHook(RtInt32 messageId, va_list arguments) {
    RtSmSessionState *area = &smSessionArea;
    if (!area->pool || !area->sessions) return RI_OK;
    // Leaves at once for other messages, before any argument is read, as their argument lists are
    // not known here.
    if (messageId != 102 && messageId != 105 && messageId != 106 && messageId != 115 && messageId != 122 &&
        messageId != 132)
        return RI_OK;
    void *a[5] = {};
    // Message 102 has two arguments read, 105 four and the rest five. The fifth is read as
    // unsigned for 132 and as int for 115 and 122, because va_arg must name the type that was
    // passed.
    const int count = messageId == 102 ? 2 : messageId == 105 ? 4 : 5;
    for (int i = 0; i < count; ++i) {
        if (messageId == 132 && i == 4) {
            a[4] = (void *)(uintptr_t)va_arg(arguments, unsigned);
        } else if ((messageId == 115 || messageId == 122) && i == 4) {
            a[4] = (void *)(intptr_t)va_arg(arguments, int);
        } else {
            a[i] = va_arg(arguments, void *);
        }
    }
    for (RtEntity *s = area->sessions->first; s; s = s->next) {
        RtSessionData *r = RiSessionGetData(s);
        if (!r) continue;
        switch (messageId) {
        case 102: {
            auto *e = (RtEntity *)a[1];
            if (!e) return RI_OK;
            // The type of an entity already gone is not asked for; 0 stands in for it and also
            // serves as a second try when the entity is not found under its own type.
            const RtNat32 type = smEntityGone(e) ? 0 : RiEntityGetTypeBody(e, nullptr);
            RtNat32 found = sm_sn_entity_table_remove(&r->currentEntities, type, e);
            if (!found && type) found = sm_sn_entity_table_remove(&r->currentEntities, 0, e);
            if (found) {
                // Losing the scene also empties the entries of its parts. The return ends the
                // walk, so later sessions are not looked at once one had the entity.
                if (found == 8) RiSessionSetScene(r, nullptr);
                return RI_OK;
            }
            if (type == 1 || type == 0) {
                // The same directory can stand in both tables for a type, so the type found here
                // is used to take it out of the other one too.
                if (RtNat32 t = sm_sn_entity_table_remove(&r->chosenDirectories, 0, e)) {
                    sm_sn_entity_table_remove(&r->autoDirectories, t, e);
                    return RI_OK;
                }
                if (sm_sn_entity_table_remove(&r->autoDirectories, 0, e)) return RI_OK;
            }
            if (sm_sn_entity_table_remove(&r->library, 0, e)) return RI_OK;
            break;
        }
        case 105:
        case 106: {
            auto *e = (RtEntity *)a[1];
            auto *parent = (RtEntity *)a[3];
            RtEntity *scene = smSessionTableGet(&r->currentEntities, 8);
            // The test for a parent matters: without it, a null parent would match a session that
            // has no current scene. Message 106 makes the entity current for its type, and 105
            // empties that entry.
            if (parent && parent == scene && !smEntityGone(e)) {
                const RtNat32 t = RiEntityGetTypeBody(e, nullptr);
                tableSetNotify(r, &r->currentEntities, t, messageId == 106 ? e : nullptr, RI_SESSION_VAR_CURRENT + t);
                return RI_OK;
            }
            break;
        }
        case 115:
        case 122: {
            auto *ref = (RtEntity *)a[1];
            auto *target = (RtEntity *)a[3];
            const auto reason = (RtInt32)(intptr_t)a[4];
            // The same change as for 105 and 106, but told through a reference: the reason holds
            // that number, the referring entity must be the current scene, and the target is the
            // part.
            if ((reason == 105 || reason == 106) && ref && ref == smSessionTableGet(&r->currentEntities, 8) &&
                !smEntityGone(target)) {
                const RtNat32 t = RiEntityGetTypeBody(target, nullptr);
                tableSetNotify(r, &r->currentEntities, t, reason == 106 ? target : nullptr,
                               RI_SESSION_VAR_CURRENT + t);
                return RI_OK;
            }
            break;
        }
        case 132: {
            auto *newParent = (RtEntity *)a[0];
            auto *e = (RtEntity *)a[1];
            auto *oldParent = (RtEntity *)a[2];
            const auto flags = (RtNat32)(uintptr_t)a[4];
            RtEntity *directory = r->predefinedArchives;
            if (!directory || smEntityGone(e)) break;
            // Counts as an addition only with the move flag and as a removal only with the detach
            // flag. The status of the archive change becomes the hook's answer, whereas the other
            // cases return RI_OK.
            if (newParent == directory && (flags & RI_SET_ENTITY_MOVE)) {
                RtSessionPredefinedChange change{r, 1, e};
                return RiSessionPredefinedArchiveChange(&change);
            }
            if (oldParent == directory && (flags & RI_SET_ENTITY_DETACH)) {
                RtSessionPredefinedChange change{r, 0, e};
                return RiSessionPredefinedArchiveChange(&change);
            }
            break;
        }
        default: break;
        }
    }
    return RI_OK;
}

} // extern "C"
