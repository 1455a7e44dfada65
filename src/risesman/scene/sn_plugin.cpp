// Plug-in entities (type 24): an entity that stands for one loaded plug-in,
// so that plug-ins can be listed, found and archived in the entity tree; it
// may hold one use of the plug-in, given back when it is destroyed.

#include <string.h>

#include "quarn/rismaio.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smkinds.h"
#include "risesman/core/smuserdata.h"
#include "quarn/riplugin.h"

namespace {

// Ties one loaded plug-in to a small record that serves as an entity's instance, made either by
// the create calls or by plugInEnd when an archive is read. The record keeps the plug-in pointer
// and a mark that says whether it took a use of it; destroyRecord gives the use back only when
// that mark is set. Initialise must run first, since creating and reading depend on the pool and
// class it stores, and Terminate clears both again. The variable callbacks hand out the plug-in
// pointer and accept no changes.
constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 PLUGIN_ENTITY_TAG = 0x170025u;
constexpr RtNat32 PLUGIN_TAG = 0x940001u; // the plug-in module's own archive type
constexpr RtNat32 ARCHIVE_FAILED = 2;

RtSmPlugInState *area() { return smState ? &smState->kinds.plugIns : nullptr; }
RtFreeList *pool() { return area() ? area()->pool : nullptr; }

// Takes one use of the plug-in; false when the plug-in subsystem is absent
// or refuses.
bool takeUse(void *plugIn) {
    // A use taken here is matched by RiPlugInDestroy in giveUse, so a true result must lead to
    // exactly one giveUse; ownsUse in the record keeps track of that.
    return plugIn && !RI_STATUS_FAILED(RiPlugInAddReference((RtPlugIn *)plugIn));
}

void giveUse(void *plugIn) {
    if (plugIn) RiPlugInDestroy((RtPlugIn *)plugIn);
}

// Zeroes the pooled record, so ownsUse starts at 0 and destroyRecord can run on it before any use
// was taken. Returns null when the pool is absent or gives no memory.
PlugInEntity *newRecord(void *plugIn) {
    if (!pool()) return nullptr;
    auto *r = (PlugInEntity *)RiFreeListAllocate(pool());
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->plugIn = plugIn;
    return r;
}

// The use is given back before the pointer is cleared, because giveUse needs it. Once Terminate
// has run, pool() is null and the record is not handed back to the pool.
void destroyRecord(PlugInEntity *r) {
    if (!r) return;
    if (r->ownsUse) giveUse(r->plugIn);
    r->ownsUse = 0;
    r->plugIn = nullptr;
    RtArchiveElement *none = nullptr;
    RiSesmanElementSlotAccess(&r->element, &none, 1);
    if (pool()) RiFreeListDeallocate(pool(), r);
}

// ---- Class callbacks ----------------------------------------------------------------

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32) {
    destroyRecord((PlugInEntity *)instance);
    return RI_OK;
}

// No variable can be set: the answer is 2 for every id, the same status cbGetVariable gives for an
// id it does not know.
RtStatus cbSetVariable(RtEntity *, void *, RtNat32, RtData *) { return 2; }

RtStatus cbGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (PlugInEntity *)instance;
    // Bits 16 to 19 modify the request and are masked off before the id is compared. With bit
    // 0x10000 the call only asks whether the variable is known, so it succeeds before value is
    // looked at and value may be null.
    if ((id & ~0xF0000u) != RI_PLUGIN_VAR_PLUGIN) return 2;
    if (id & 0x10000u) return RI_OK;
    if (!r || !value) return BAD;
    value->type = RI_TYPE_GENERICPTR;
    value->u.ptr = r->plugIn;
    return RI_OK;
}

RtStatus cbDebug(void *, RtNat32) { return RI_OK; }

// ---- Archive form -----------------------------------------------------------------------

RtStatus plugInWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (PlugInEntity *)object;
    if (!r || !table) return BAD;
    RtStatus status = RiSMAElementWriteAttributes(writer, PLUGIN_ENTITY_TAG, table);
    if (!RI_STATUS_FAILED(status) && r->plugIn)
        status |= RiSMAObjectWrite(PLUGIN_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->plugIn);
    return status;
}

// Takes the first plug-in child and a use of it.
RtStatus plugInEnd(RtArchiveElement *element, RtStatus) {
    RtGenericReference *list = RiSMAElementGetChildren(element);
    RtArchiveValue *found = nullptr;
    if (list) {
        // The children form a ring entered at list->next, so the walk ends on coming back to that
        // node rather than at a null.
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            if (v && v->type == (RtInt32)PLUGIN_TAG && v->value) {
                found = v;
                break;
            }
            n = n->next;
        } while (n != list->next);
    }
    if (!found) return ARCHIVE_FAILED;
    void *plugIn = found->value;
    PlugInEntity *r = newRecord(plugIn);
    if (!r || !takeUse(plugIn)) {
        if (r) RiFreeListDeallocate(pool(), r);
        // The plug-in read goes back (one the reader only lends stays).
        if (!found->borrowed) RiSMAValueRelease(found);
        return ARCHIVE_FAILED;
    }
    // Set before the record goes to the element, so that destroyRecord also gives the use back if
    // RiSMAElementSetObject fails.
    r->ownsUse = 1;
    const RtStatus status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) destroyRecord(r);
    return status;
}

void plugInRelease(RtArchiveValue *value) {
    auto *r = (PlugInEntity *)value->value;
    value->value = nullptr;
    destroyRecord(r);
}

} // namespace

extern "C" {

// With ownUse 0 the record only stores the pointer and gives nothing back at its end. A null
// plugIn is accepted here, while RiEntityCreatePlugIn refuses it.
RtEntity *RiPlugInEntityCreate(const void *name, void *plugIn, RtInt32 ownUse) {
    if (!area() || !area()->plugInClass) return nullptr;
    PlugInEntity *r = newRecord(plugIn);
    if (!r) return nullptr;
    if (plugIn && ownUse) {
        if (!takeUse(plugIn)) {
            destroyRecord(r);
            return nullptr;
        }
        r->ownsUse = 1;
    }
    RtEntity *e = RiEntityCreateBody(name, area()->plugInClass, r);
    if (!e) destroyRecord(r);
    return e;
}

RtStatus RiPlugInEntityInitialise(RtSmPlugInState *a) {
    // A set pool marks a state that is already initialised; a second start is refused until
    // RiPlugInEntityTerminate has cleared it.
    if (!a || a->pool) return BAD;
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("plug-in", RI_PLUGIN_TYPE, (RtInt32)PLUGIN_ENTITY_TAG,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         0x170035u, sizeof(PlugInEntity), &p);
    if (!c) return RI_ERR_NO_MEMORY;
    a->pool = p;
    a->plugInClass = c;
    smRegisterPublicFunction(0x17045Eu, (RtFunc)RiEntityCreatePlugIn);
    if (RiSMAObjectTypeFind(PLUGIN_ENTITY_TAG)) return RI_OK; // registered by an earlier start
    if (!RiSMAObjectTypeDefine(PLUGIN_ENTITY_TAG, "PlugInEntity", nullptr, plugInEnd, plugInWrite, plugInRelease,
                               nullptr, smKeptElementSlot<PlugInEntity>, nullptr))
        return RI_ERR_NO_MEMORY;
    return RI_OK;
}

RtStatus RiPlugInEntityPurge(RtSmPlugInState *a) {
    if (!a || !a->pool) return BAD;
    RiFreeListPurge(a->pool);
    return RI_OK;
}

RtStatus RiPlugInEntityTerminate(RtSmPlugInState *a) {
    if (!a || !a->pool) return BAD;
    a->pool = nullptr;
    a->plugInClass = nullptr;
    return RI_OK;
}

RtEntity *RiEntityCreatePlugIn(RtConstGString name, void *plugIn, RtInt32 own) {
    SmGate gate(0x170319u);
    if (!gate || !plugIn) return nullptr;
    return RiPlugInEntityCreate(name, plugIn, own);
}

} // extern "C"
