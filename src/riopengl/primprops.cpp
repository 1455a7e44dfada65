// primprops.cpp - the renderer's per-primitive cache kept in primitive
// property 322: its declaration and property callbacks (default, copy,
// report, release), records from the module's free list shared by copies
// through a reference count, and the procedural classes with which a caller
// takes over how a primitive is drawn.
#include <cstdio>
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "riopengl/gldraw.h"
#include "riopengl/glhooks.h"
#include "riopengl/glstate.h"

using namespace glren;

static_assert(sizeof(RtOpenGLPrimProps) <= 256, "the module's free list hands out 256-byte records");

namespace {

constexpr RtPropertyId PROP = RI_PROP_OPENGL_PRIM_PROPS;

// The value a primitive without the property reads: a null record.
RtOpenGLPrimProps *g_none = nullptr;

// Address of the stored record pointer, or null when the primitive does not
// store the property.
RtOpenGLPrimProps **slotOf(RtPrim *prim) {
    if (!prim || RiContentsFindOffset(RiPrimitiveGetContents(prim), PROP) < 0) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, PROP, &d) != 0 || !d.u.ptr) return nullptr;
    return static_cast<RtOpenGLPrimProps **>(d.u.ptr);
}

RtOpenGLPrimProps *load(RtPrim *prim) {
    RtOpenGLPrimProps **p = slotOf(prim);
    RtOpenGLPrimProps *r = nullptr;
    if (p) std::memcpy(&r, p, sizeof r);
    return r;
}

RtStatus store(RtPrim *prim, RtOpenGLPrimProps *record) {
    if (!prim) return REFUSED;
    if (RtOpenGLPrimProps **p = slotOf(prim)) {
        std::memcpy(p, &record, sizeof record);
        return 0;
    }
    if (!record) return 0;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = &record;
    return RiPrimitiveSetProperty(prim, PROP, &d);
}

// Drops one reference of the record the primitive holds; the last frees
// the primitive's GL data (the record is still stored on it), calls the
// procedural class's free slot, and returns the record to the free list.
// An owner that goes while copies still hold its record leaves it ownerless.
RtStatus dropReference(RtPrim *prim, RtOpenGLPrimProps *r) {
    State *s = state();
    if (r->references > 1) {
        --r->references;
        if (r->owner == prim) r->owner = nullptr;
        return 0;
    }
    RtStatus st = RiOpenGLPrimitiveInvalidateTree(prim, 255);
    if (r->procClass && r->procClass->slots[2])
        reinterpret_cast<RtOpenGLProcFreeFunc>(r->procClass->slots[2])(prim, r->procData);
    RiOpenGLPrimPropsFreeArrays(r);
    RiOpenGLLightSnapshotFree(&r->baked);
    RiDeallocate(r->owned);
    r->references = 0;
    RiFreeListDeallocate(s->primPool, r);
    return st;
}

} // namespace

extern "C" {

RtStatus RiOpenGLPrimPropsDeclare(void) {
    char name[64];
    std::snprintf(name, sizeof name, "riopengl:gl_prim_props:%d", (int)PROP);
    const char *known = nullptr;
    RtPropertyId id = 0;
    // A later start of the module finds the property declared already.
    if (RiPropertyEnquire(PROP, &known, nullptr, nullptr, nullptr) == 0 && known &&
        std::strcmp(known, "riopengl:gl_prim_props") == 0)
        id = PROP;
    else
        id = RiPrimitiveDeclareProperty(name, RI_TYPE_GENERICPTR, 1);
    if (id == 0) return REFUSED;
    RtStatus st = 0;
    st |= RiPropertySetCallBack(id, 4, (RtFunc)RiOpenGLPrimPropsDefault);
    st |= RiPropertySetCallBack(id, 5, (RtFunc)RiOpenGLPrimPropsRelease);
    st |= RiPropertySetCallBack(id, 3, (RtFunc)RiOpenGLPrimPropsReport);
    st |= RiPropertySetCallBack(id, 1, (RtFunc)RiOpenGLPrimPropsCopy);
    return st;
}

RtOpenGLPrimProps *RiOpenGLPrimPropsGet(RtPrim *primitive) { return state() ? load(primitive) : nullptr; }

RtOpenGLPrimProps *RiOpenGLPrimPropsCreate(RtPrim *primitive) {
    State *s = state();
    if (!s || !s->primPool) return nullptr;
    auto *r = static_cast<RtOpenGLPrimProps *>(RiFreeListAllocate(s->primPool));
    if (!r) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->owner = primitive;
    r->displayListGroup = -1;
    r->references = 1;
    return r;
}

RtStatus RiOpenGLPrimPropsDefault(RtData *value) {
    g_none = nullptr;
    if (!value) return 0;
    *value = RtData{};
    value->type = RI_TYPE_GENERICPTR;
    value->u.ptr = &g_none;
    return 0;
}

RtStatus RiOpenGLPrimPropsRelease(RtPrim *primitive) {
    RtOpenGLPrimProps *r = load(primitive);
    // Once the module has stopped its records are gone with its free list:
    // the value is only cleared.
    if (!r || !state()) {
        if (r) store(primitive, nullptr);
        return 0;
    }
    const bool last = r->references <= 1;
    RtStatus st = dropReference(primitive, r);
    store(primitive, nullptr);
    return last ? st : 0;
}

RtStatus RiOpenGLPrimPropsCopy(RtPrim *source, RtPrim *destination) {
    RtOpenGLPrimProps *r = load(source);
    if (!r || !state()) return 0;
    ++r->references;
    return store(destination, r);
}

RtStatus RiOpenGLPrimPropsReport(RtPrim *primitive) {
    if (load(primitive)) {
        RiDiagnosticBegin(0x10000000u, 958, MODULE);
        RiDiagnosticEnd();
    }
    return 0;
}

RtOpenGLProceduralClass *RiOpenGLProceduralClassCreate(void) {
    auto *c = static_cast<RtOpenGLProceduralClass *>(RiAllocate(sizeof(RtOpenGLProceduralClass)));
    if (c) std::memset(c, 0, sizeof *c);
    return c;
}

RtStatus RiOpenGLProceduralClassDestroy(RtOpenGLProceduralClass *cls) {
    RiDeallocate(cls);
    return 0;
}

RtStatus RiOpenGLProceduralClassSetCallback(RtOpenGLProceduralClass *cls, RtNat32 slot, RtFunc function) {
    if (!cls || slot > 3) return REFUSED;
    cls->slots[slot] = function;
    return 0;
}

RtStatus RiOpenGLPrimitiveSetProceduralClass(RtPrim *primitive, RtOpenGLProceduralClass *cls, void *data) {
    if (!primitive || !state()) return REFUSED;
    RtOpenGLPrimProps *r = load(primitive);
    if (r && r->owner == primitive) {
        if (r->procData && r->procClass && r->procClass->slots[2])
            reinterpret_cast<RtOpenGLProcFreeFunc>(r->procClass->slots[2])(primitive, r->procData);
        r->procClass = cls;
        r->procData = data;
        return store(primitive, r);
    }
    if (r) {
        // A record shared with the primitive this one was copied from.
        dropReference(primitive, r);
        store(primitive, nullptr);
    }
    r = RiOpenGLPrimPropsCreate(primitive);
    if (!r) return 6;
    r->procClass = cls;
    r->procData = data;
    return store(primitive, r);
}

} // extern "C"
