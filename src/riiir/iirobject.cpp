// iirobject.cpp - the IIR object: creation with default settings, the
// settings by index, the current object, the disk-cache name, the memory
// and model-state query, regeneration of one object, and the operations the
// module does not support (saving, loading, per-primitive objects).
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rimodelstate.h"
#include "quarn/riscrbuf.h"
#include "quarn/risystem.h"
#include "riiir/iircache.h"
#include "riiir/iirint.h"

namespace {

// The type each setting is read and written with.
constexpr RtType SETTING_TYPES[RI_IIR_SETTING_COUNT] = {RI_TYPE_ENUM,    RI_TYPE_BOOLEAN, RI_TYPE_NAT32,
                                                        RI_TYPE_BOOLEAN, RI_TYPE_BITFIELD, RI_TYPE_NAT32};

// Every setting is one 32-bit word, so one pointer type reaches all six. The set and get calls
// dereference the result without testing it and rely on their own index check, so a new setting
// needs both a case here and an entry at the same index in SETTING_TYPES.
RtNat32 *settingSlot(RtIIRObject *o, RtNat32 index) {
    switch (index) {
    case RI_IIR_MODE: return &o->mode;
    case RI_IIR_NO_RAY_TRACING: return &o->noRayTracing;
    case RI_IIR_MAX_RAY_BOUNCES: return &o->maxRayBounces;
    case RI_IIR_USE_LIGHT_GROUPS: return &o->useLightGroups;
    case RI_IIR_MASK: return &o->mask;
    case RI_IIR_MEMORY_LIMIT: return &o->memoryLimit;
    default: return nullptr;
    }
}

// A missing buffer or a failed enquiry counts as 0, so the memory query still gives a total.
RtNat32 bufferMemory(RtScreenBuffer *buffer) {
    if (!buffer) return 0;
    RtData d{};
    if (RiScreenBufferGetControl(buffer, RI_CONTROL_SCREEN_BUFFER_MEMORY, &d) != 0) return 0;
    return d.u.n32;
}

// Clearing the caller's pointer makes a second call on the same field do nothing.
void destroyState(RtModelState **state) {
    if (*state) RiModelStateDestroy(*state);
    *state = nullptr;
}

} // namespace

namespace iir {

// Passing RI_TRUE keeps an empty top-level layer set, so the object can record again; its settings
// and disk-cache name are untouched.
void releaseCache(RtIIRObject *o) {
    destroyState(&o->previousState);
    destroyState(&o->currentState);
    riIIRCacheRelease(o, RI_TRUE);
}

} // namespace iir

extern "C" {

RtIIRObject *RiIIRObjectCreate(void) {
    auto *o = static_cast<RtIIRObject *>(RiAllocate(sizeof(RtIIRObject)));
    if (!o) return nullptr;
    // The release on the failure path below and the later null tests rely on every pointer
    // starting out null.
    std::memset(static_cast<void *>(o), 0, sizeof *o);
    o->mode = 2;
    o->noRayTracing = RI_FALSE;
    o->maxRayBounces = 5;
    o->useLightGroups = RI_TRUE;
    o->mask = 0xFFFFu;
    o->memoryLimit = 0;
    // The record's own figure includes its empty top-level layer set, which
    // the cache counts as it makes it.
    o->memory = iir::OBJECT_RECORD_BYTES - RI_IIR_SET_SIZE;
    // The figure is 120 - 8 = 112 before this call, and the 8 bytes of the new set bring it to
    // 120.
    if (riIIRCacheInit(o) != 0) {
        riIIRCacheRelease(o, RI_FALSE);
        RiDeallocate(o);
        return nullptr;
    }
    return o;
}

RtStatus RiIIRObjectDestroy(RtIIRObject *object) {
    if (!object) return 0;
    // The list of raised groups hangs off the object, so their factors go back before anything is
    // freed.
    iir::restoreLightGroups(object);
    destroyState(&object->previousState);
    destroyState(&object->currentState);
    riIIRCacheRelease(object, RI_FALSE);
    RiDeallocate(object->diskCacheName);
    // The module must not keep pointing at a freed object.
    if (RtIIRState *s = iir::state(); s && s->current == object) s->current = nullptr;
    RiDeallocate(object);
    return 0;
}

RtStatus RiIIRObjectSetControl(RtIIRObject *object, RtNat32 index, const RtData *value) {
    if (!object || !value || index >= RI_IIR_SETTING_COUNT) return RI_NOTHING;
    // The type must match exactly; nothing is converted, and the value itself is not
    // range-checked.
    if (value->type != SETTING_TYPES[index]) return RI_NOTHING;
    *settingSlot(object, index) = value->u.n32;
    return 0;
}

RtStatus RiIIRObjectGetControl(RtIIRObject *object, RtNat32 index, RtData *value) {
    if (!object || !value || index >= RI_IIR_SETTING_COUNT) return RI_NOTHING;
    // Filling a local record first leaves the caller's value untouched on every refusal above.
    RtData d{};
    d.type = SETTING_TYPES[index];
    d.u.n32 = *settingSlot(object, index);
    *value = d;
    return 0;
}

RtStatus RiIIRObjectSet(RtIIRObject *object) {
    RtIIRState *s = iir::state();
    if (!s) return RI_NOT_STARTED;
    // Null is accepted and leaves no object current. Ownership stays with the caller.
    s->current = object;
    return 0;
}

RtIIRObject *RiIIRObjectGet(void) {
    RtIIRState *s = iir::state();
    // Null means either that the module is not started or that no object is current.
    return s ? s->current : nullptr;
}

// The copy is made before the old name is freed, so running out of memory keeps the old name and
// its count, and the object's own name may be passed in. Null just removes the name.
RtStatus RiIIRObjectDiskCache(RtIIRObject *object, const char *name) {
    if (!object) return RI_NOTHING;
    char *copy = nullptr;
    RtNat32 length = 0;
    if (name) {
        length = (RtNat32)std::strlen(name);
        copy = static_cast<char *>(RiAllocate(length + 1));
        if (!copy) return RI_ERR_NO_MEMORY;
        std::memcpy(copy, name, length + 1);
    }
    // A name set before is replaced, and its count with it.
    if (object->diskCacheName) {
        // This takes off what was added when the name was set, terminator included: a
        // five-character name counts 6 bytes. The length must be read before the string is freed.
        object->memory -= (RtNat32)std::strlen(object->diskCacheName) + 1;
        RiDeallocate(object->diskCacheName);
    }
    object->diskCacheName = copy;
    if (copy) object->memory += length + 1;
    return 0;
}

// Query 0 is answered here as a sum of the screen buffer, the object's own figure and any model
// states held. Other numbers go unchanged to the previous state's enquiry, and give RI_NOTHING
// while there is no such state.
RtStatus RiIIRObjectQuery(RtIIRObject *object, RtNat32 query, RtData *out) {
    if (!object || !out) return RI_NOTHING;
    if (query == 0) {
        RtNat32 total = bufferMemory(static_cast<RtScreenBuffer *>(object->cacheBuffer)) + object->memory;
        if (object->previousState) total += RiModelStateMemory(object->previousState);
        if (object->currentState) total += RiModelStateMemory(object->currentState);
        RtData d{};
        d.type = RI_TYPE_NAT32;
        d.u.n32 = total;
        *out = d;
        return 0;
    }
    if (!object->previousState) return RI_NOTHING;
    return RiModelStateEnquire(object->previousState, query, 0, nullptr, out);
}

RtStatus RiIIRObjectRegenerate(RtIIRObject *object) {
    RtIIRState *s = iir::state();
    if (!s) return RI_NOT_STARTED;
    RtIIRObject *previous = s->current;
    // The execute call takes no object and works on the current one, so this object is made
    // current for its duration and the former one put back whatever the status.
    s->current = object;
    const RtStatus st = RiExecute(RI_EXECUTE_IIR_REGENERATE);
    s->current = previous;
    return st;
}

RtStatus RiIIRObjectSave(RtIIRObject *, const char *) { return RI_ERR_UNSUPPORTED; }

// Nothing is read: the status is 0 but the object comes back null, so callers must test the
// pointer.
RtStatus RiIIRObjectLoad(const char *, RtIIRObject **object) {
    if (object) *object = nullptr;
    return 0;
}

RtStatus RiPrimitiveSetIIRObject(void *, RtIIRObject *) { return RI_ERR_UNSUPPORTED; }

} // extern "C"
