// property.cpp - the "transform" property of primitives (primitive property
// 291): its declaration with the callbacks that keep the reference counts of
// held transforms through copying, release, object streams and archives,
// and RiPrimitiveSetTransform / RiPrimitiveGetTransform.
//
// The callbacks work from the transform they are handed or find in the
// primitive, never from the running module's state alone, so that
// primitives destroyed after the module stopped still release correctly.
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "rixform/xformint.h"

namespace {

constexpr RtPropertyId PROP = 291;
constexpr RtPropertyId PROP_PREFS = 292;
constexpr const char *PROP_NAME = "rixform:transform";

// The default value handed out for primitives whose contents lack the property.
// The default value handed out by address; one per thread, since worker
// threads of a render ask for it while others do.
thread_local RtTransform *g_default = nullptr;

// Address of the stored value, or null when the primitive's contents lack it.
unsigned char *slotOf(RtPrim *prim) {
    if (!prim || RiContentsFindOffset(RiPrimitiveGetContents(prim), PROP) < 0) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, PROP, &d) != 0 || !d.u.ptr) return nullptr;
    return (unsigned char *)d.u.ptr;
}

RtTransform *load(RtPrim *prim) {
    unsigned char *p = slotOf(prim);
    RtTransform *t = nullptr;
    if (p) std::memcpy(&t, p, sizeof t);
    return t;
}

void store(RtPrim *prim, RtTransform *t) {
    if (unsigned char *p = slotOf(prim)) std::memcpy(p, &t, sizeof t);
}

RtStatus markFlag(RtPrim *prim, bool has) {
    RtPrimFlag f = RiPrimitiveGetFlags(prim);
    f = has ? (f | RI_PRIM_HAS_TRANSFORM) : (f & ~RI_PRIM_HAS_TRANSFORM);
    return RiPrimitiveSetFlags(prim, f);
}

// A transform taken over from a stream or an archive becomes the value.
RtStatus adopt(RtPrim *prim, RtTransform *t) {
    if (!slotOf(prim)) {
        xfRelease(t);
        return 2;
    }
    RtTransform *old = load(prim);
    store(prim, t);
    if (old && old != t) xfRelease(old);
    return markFlag(prim, t != nullptr);
}

RtStatus cbCopy(RtPrim *src, RtPrim *dst) {
    RtTransform *t = load(src);
    xfAddReference(t);
    store(dst, t);
    return 0;
}

RtStatus cbInitialise(RtPrim *prim) {
    store(prim, nullptr);
    return 0;
}

RtStatus cbPrint(RtPrim *prim) {
    RtData d{};
    RtStatus st = RiPrimitiveGetProperty(prim, PROP, &d);
    return st | RiTransformDebug(load(prim));
}

RtStatus cbDefault(RtPrim *, RtData *out) {
    g_default = nullptr;
    if (!out) return XF_REFUSED;
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    out->u.ptr = &g_default;
    return 0;
}

RtStatus cbRelease(RtPrim *prim) {
    RtTransform *t = load(prim);
    store(prim, nullptr);
    return t ? xfRelease(t) : 0;
}

RtStatus cbArchiveRead(RtPrim *prim, void *stream) {
    RtTransform *t = nullptr;
    RtStatus st = xfDataRead(xfState(), XF_TYPE_TRANSFORM | XF_BY_REFERENCE, &t, stream);
    if (RI_STATUS_FAILED(st)) {
        if (t) xfRelease(t);
        return st;
    }
    return adopt(prim, t);
}

RtStatus cbArchiveWrite(RtPrim *prim, void *stream) {
    RtData d{};
    RtStatus st = RiPrimitiveGetProperty(prim, PROP, &d);
    RtTransform *t = load(prim);
    XfState *s = t ? t->cls->state : xfState();
    return st | xfDataWrite(s, XF_TYPE_TRANSFORM | XF_BY_REFERENCE, &t, stream);
}

RtStatus cbAttributeSet(RtPrim *prim, void *record) {
    auto *v = (RtArchiveValue *)record;
    if (!v || (RtNat32)v->type != XF_TYPE_TRANSFORM) return XF_REFUSED;
    auto *t = (RtTransform *)v->value;
    v->type = -1;
    v->value = nullptr;
    return adopt(prim, t);
}

RtStatus cbAttributeWrite(RtPrim *prim, void *parent) {
    RtTransform *t = load(prim);
    XfState *s = t ? t->cls->state : xfState();
    auto write = s ? (decltype(&RiSMAObjectWrite))s->sma[XF_SMA_OBJECT_WRITE] : nullptr;
    if (!write) return 2;
    return write(XF_TYPE_TRANSFORM | XF_BY_REFERENCE, (RcElementHandler *)parent, 0, 0, t);
}

RtStatus setOne(XfState *s, RtPrim *prim, RtTransform *t, int depth);

RtStatus setOnMembers(XfState *s, RtPrim *group, RtTransform *t, int depth) {
    if (depth > 64) return XF_REFUSED; // a group that contains itself
    if (RiContentsFindOffset(RiPrimitiveGetContents(group), PROP_PREFS) < 0) return 0;
    RtData d{};
    if (RiPrimitiveGetProperty(group, PROP_PREFS, &d) != 0 || !d.u.ptr) return 0;
    RtGeomReference *last = nullptr;
    std::memcpy(&last, d.u.ptr, sizeof last);
    if (!last) return 0;
    RtGeomReference *first = last->next;
    RtGeomReference *r = first;
    do {
        RtStatus st = setOne(s, (RtPrim *)r->entity, t, depth + 1);
        if (st) return st;
        r = r->next;
    } while (r != first);
    return 0;
}

RtStatus setOne(XfState *s, RtPrim *prim, RtTransform *t, int depth) {
    if (!prim) return XF_REFUSED;
    const RtPrimFlag type = RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK;
    if (RtFunc reset = RiCallBackGet(0x2045Eu)) ((RtStatus(*)(void))reset)();
    if (type == RI_PRIM_GROUP && !s->groupControl) return setOnMembers(s, prim, t, depth);
    if (t && !xfIsIdentity(t) && t->references == 1) {
        RtNat32 count = 0;
        if (t->cls->ops.update(t, &count) == 2) t->flags |= RI_XFORM_UPDATE_FAILED;
    }
    if (RiTransformGetType(t) & RI_XFORM_PROJECTIVE) return XF_REFUSED;
    RtData d{};
    RtStatus st = RiPrimitiveGetProperty(prim, PROP, &d);
    if (RI_STATUS_FAILED(st) || !d.u.ptr) return st ? st : 2; // nothing stored without its reference
    RtTransform *old = nullptr;
    std::memcpy(&old, d.u.ptr, sizeof old);
    if (old != t) {
        xfAddReference(t);
        if (old) st |= xfRelease(old);
    }
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = &t;
    st |= RiPrimitiveSetProperty(prim, PROP, &v);
    st |= markFlag(prim, t != nullptr);
    return st;
}

} // namespace

RtStatus xfPropertyDeclare(XfState *s) {
    const char *name = nullptr;
    RtPropertyId id = 0;
    if (RiPropertyEnquire(PROP, &name, nullptr, nullptr, nullptr) == 0 && name && std::strcmp(name, PROP_NAME) == 0)
        id = PROP; // declared by an earlier start of this module
    else
        id = RiPrimitiveDeclareProperty("rixform:transform:291", RI_TYPE_GENERICPTR, 1);
    s->propertyId = id;
    if (!id) return 0; // no geometry module: transforms work without primitives
    RiPropertySetCallBack(id, 1, (RtFunc)cbCopy);
    RiPropertySetCallBack(id, 2, (RtFunc)cbInitialise);
    RiPropertySetCallBack(id, 3, (RtFunc)cbPrint);
    RiPropertySetCallBack(id, 4, (RtFunc)cbDefault);
    RiPropertySetCallBack(id, 5, (RtFunc)cbRelease);
    RiPropertySetCallBack(id, 28, (RtFunc)cbArchiveRead);
    RiPropertySetCallBack(id, 32, (RtFunc)cbArchiveWrite);
    RiPropertySetCallBack(id, 36, (RtFunc)cbAttributeSet);
    RiPropertySetCallBack(id, 40, (RtFunc)cbAttributeWrite);
    return 0;
}

extern "C" {

RtStatus RiPrimitiveSetTransform(RtPrim *prim, RtTransform *t) {
    XfState *s = xfState();
    if (!prim || !s) return XF_REFUSED;
    return setOne(s, prim, t, 0);
}

RtTransform *RiPrimitiveGetTransform(RtPrim *prim) {
    if (!prim) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, PROP, &d) != 0 || !d.u.ptr) return nullptr;
    RtTransform *t = nullptr;
    std::memcpy(&t, d.u.ptr, sizeof t);
    return t;
}

} // extern "C"
