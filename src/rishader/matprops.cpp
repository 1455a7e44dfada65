// matprops.cpp - the shading module's primitive properties "material" (271)
// and "texspace" (272): their declaration with the callbacks through which
// the geometry module initialises, copies, releases, defaults, archives and
// stores them as attributes, and RiPrimitiveSetMaterial and its kin.
//
// A property value holds one reference to its material or texture-space
// shader, except the module's defaults, which are never counted. Setting a
// value goes through RiPrimitiveSetProperty, which takes the reference to
// the new value and releases the one it replaces.
#include <cstdio>
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rismaio.h"
#include "rishader/shadint.h"

namespace {

constexpr RtPropertyId PROP_MATERIAL = 271;
constexpr RtPropertyId PROP_TEXSPACE = 272;
constexpr RtNat32 KIND_MATERIAL = 0x100001Fu;
constexpr RtNat32 KIND_TEXSPACE = 0x100001Eu;
constexpr RtNat32 ATTRIBUTE_MATERIAL = 0x1000041u;
constexpr RtNat32 ATTRIBUTE_TEXSPACE = 0x1000040u;
constexpr RtControlId CB_DATA_WRITE = 0x700004u;
constexpr RtControlId CB_DATA_READ = 0x700005u;

typedef RtStatus (*DataFunc)(RtNat32 type, void *value, void *stream);
typedef RtStatus (*ObjectWriteFunc)(RtNat32 kind, void *writer, RtNat32 group, RtNat32 extra, void *object);

// The word of the primitive that holds the value, or null when its contents
// lack the property.
void **slotOf(RtPrim *prim, RtPropertyId id) {
    if (!prim || RiContentsFindOffset(RiPrimitiveGetContents(prim), id) < 0) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, id, &d) != 0 || !d.u.ptr) return nullptr;
    return static_cast<void **>(d.u.ptr);
}

void *load(RtPrim *prim, RtPropertyId id) {
    void **p = slotOf(prim, id);
    void *v = nullptr;
    if (p) std::memcpy(&v, p, sizeof v);
    return v;
}

void store(RtPrim *prim, RtPropertyId id, void *value) {
    if (void **p = slotOf(prim, id)) std::memcpy(p, &value, sizeof value);
}

RtStatus setValue(RtPrim *prim, RtPropertyId id, void *value) {
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = &value;
    return RiPrimitiveSetProperty(prim, id, &v);
}

RtMaterial *defaultMaterial() { return shDefaultMaterial(shMainState()); }

RtShader *defaultTextureSpace() {
    RtShadingState *s = shMainState();
    return s ? s->materials.defaultTextureSpace : nullptr;
}

// ---- "material" ----------------------------------------------------------------------------------

RtStatus matCopy(RtPrim *src, RtPrim *dst) { return setValue(dst, PROP_MATERIAL, load(src, PROP_MATERIAL)); }

RtStatus matInitialise(RtPrim *prim) {
    store(prim, PROP_MATERIAL, defaultMaterial());
    return 0;
}

RtStatus matDefault(RtPrim *, RtData *out) {
    RtShadingState *s = shMainState();
    if (!out || !s) return SH_REFUSED;
    shDefaultMaterial(s);
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    out->u.ptr = &s->materials.defaultMaterial;
    return 0;
}

RtStatus matRelease(RtPrim *prim) {
    auto *m = static_cast<RtMaterial *>(load(prim, PROP_MATERIAL));
    RtMaterial *d = defaultMaterial();
    store(prim, PROP_MATERIAL, d);
    return m && m != d ? RiMaterialDestroy(m) : 0;
}

// A value read from a stream or an archive holds the reader's reference,
// which is given back once the property holds its own.
RtStatus adoptMaterial(RtPrim *prim, RtMaterial *m) {
    RtStatus st = setValue(prim, PROP_MATERIAL, m ? m : defaultMaterial());
    if (m) st |= RiMaterialDestroy(m);
    return st;
}

RtStatus adoptTextureSpace(RtPrim *prim, RtShader *t) {
    RtStatus st = setValue(prim, PROP_TEXSPACE, t ? t : defaultTextureSpace());
    if (t) st |= RiShaderDestroy(t);
    return st;
}

RtStatus matArchiveRead(RtPrim *prim, void *stream) {
    auto read = (DataFunc)RiCallBackGet(CB_DATA_READ);
    if (!read) return 2;
    RtMaterial *m = nullptr;
    RtStatus st = read(KIND_MATERIAL, &m, stream);
    if (RI_STATUS_FAILED(st)) {
        if (m) RiMaterialDestroy(m);
        return st;
    }
    return st | adoptMaterial(prim, m);
}

RtStatus matArchiveWrite(RtPrim *prim, void *stream) {
    auto write = (DataFunc)RiCallBackGet(CB_DATA_WRITE);
    if (!write) return 2;
    RtData d{};
    RtStatus st = RiPrimitiveGetProperty(prim, PROP_MATERIAL, &d);
    void *m = RiPrimitiveGetMaterial(prim);
    return st | write(KIND_MATERIAL, &m, stream);
}

// Whether an archive record is of the attribute's element: the record of any
// other element holds no object of the attribute's kind.
bool attributeRecord(const RtArchiveValue *v, RtNat32 attribute) {
    return (RtNat32)v->type == (attribute & 0xFFFFFFu);
}

RtStatus matAttributeSet(RtPrim *prim, void *record) {
    auto *v = static_cast<RtArchiveValue *>(record);
    auto *m = v ? static_cast<RtMaterial *>(v->value) : nullptr;
    if (!m) return setValue(prim, PROP_MATERIAL, defaultMaterial());
    if (!attributeRecord(v, ATTRIBUTE_MATERIAL)) return RI_ERR_BAD_ARG;
    // The record's reference is taken over.
    v->type = -1;
    v->value = nullptr;
    return adoptMaterial(prim, m);
}

RtStatus writeAttribute(RtNat32 kind, void *parent, void *object) {
    RtShadingState *s = shState();
    auto write = s ? (ObjectWriteFunc)s->hooks.archive : nullptr;
    if (!write) return 2;
    return write(kind, parent, 0, 0, object);
}

RtStatus matAttributeWrite(RtPrim *prim, void *parent) {
    return writeAttribute(ATTRIBUTE_MATERIAL, parent, RiPrimitiveGetMaterial(prim));
}

// ---- "texspace" ------------------------------------------------------------------------------------

RtStatus tsCopy(RtPrim *src, RtPrim *dst) { return setValue(dst, PROP_TEXSPACE, load(src, PROP_TEXSPACE)); }

RtStatus tsInitialise(RtPrim *prim) {
    store(prim, PROP_TEXSPACE, defaultTextureSpace());
    return 0;
}

RtStatus tsDefault(RtPrim *, RtData *out) {
    RtShadingState *s = shMainState();
    if (!out || !s) return SH_REFUSED;
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    out->u.ptr = &s->materials.defaultTextureSpace;
    return 0;
}

RtStatus tsRelease(RtPrim *prim) {
    auto *t = static_cast<RtShader *>(load(prim, PROP_TEXSPACE));
    RtShader *d = defaultTextureSpace();
    store(prim, PROP_TEXSPACE, d);
    return t && t != d ? RiShaderDestroy(t) : 0;
}

RtStatus tsArchiveRead(RtPrim *prim, void *stream) {
    auto read = (DataFunc)RiCallBackGet(CB_DATA_READ);
    if (!read) return 2;
    RtShader *t = nullptr;
    RtStatus st = read(KIND_TEXSPACE, &t, stream);
    if (RI_STATUS_FAILED(st)) {
        if (t) RiShaderDestroy(t);
        return st;
    }
    return st | adoptTextureSpace(prim, t);
}

RtStatus tsArchiveWrite(RtPrim *prim, void *stream) {
    auto write = (DataFunc)RiCallBackGet(CB_DATA_WRITE);
    if (!write) return 2;
    RtData d{};
    RtStatus st = RiPrimitiveGetProperty(prim, PROP_TEXSPACE, &d);
    void *t = RiPrimitiveGetTextureSpace(prim);
    return st | write(KIND_TEXSPACE, &t, stream);
}

RtStatus tsAttributeSet(RtPrim *prim, void *record) {
    auto *v = static_cast<RtArchiveValue *>(record);
    auto *t = v ? static_cast<RtShader *>(v->value) : nullptr;
    if (!t) return setValue(prim, PROP_TEXSPACE, defaultTextureSpace());
    if (!attributeRecord(v, ATTRIBUTE_TEXSPACE)) return RI_ERR_BAD_ARG;
    v->type = -1;
    v->value = nullptr;
    return adoptTextureSpace(prim, t);
}

RtStatus tsAttributeWrite(RtPrim *prim, void *parent) {
    return writeAttribute(ATTRIBUTE_TEXSPACE, parent, RiPrimitiveGetTextureSpace(prim));
}

struct Declaration {
    const char *name;
    RtPropertyId id;
    RtFunc callbacks[8];
};

const RtNat32 SLOTS[8] = {2, 4, 5, 1, 28, 32, 36, 40};

#define F(f) ((RtFunc)(f))
const Declaration DECLARATIONS[2] = {
    {"material", PROP_MATERIAL,
     {F(matInitialise), F(matDefault), F(matRelease), F(matCopy), F(matArchiveRead), F(matArchiveWrite),
      F(matAttributeSet), F(matAttributeWrite)}},
    {"texspace", PROP_TEXSPACE,
     {F(tsInitialise), F(tsDefault), F(tsRelease), F(tsCopy), F(tsArchiveRead), F(tsArchiveWrite),
      F(tsAttributeSet), F(tsAttributeWrite)}},
};
#undef F

} // namespace

extern "C" {

RtStatus RiShadingDeclareProperties(void) {
    for (const Declaration &d : DECLARATIONS) {
        char name[64];
        std::snprintf(name, sizeof name, "rishader:%s:%d", d.name, (int)d.id);
        char declared[64];
        std::snprintf(declared, sizeof declared, "rishader:%s", d.name);
        const char *held = nullptr;
        RtPropertyId id = 0;
        if (RiPropertyEnquire(d.id, &held, nullptr, nullptr, nullptr) == 0 && held && std::strcmp(held, declared) == 0)
            id = d.id; // declared by an earlier start of the module
        else
            id = RiPrimitiveDeclareProperty(name, RI_TYPE_GENERICPTR, 1);
        if (!id) continue; // no geometry module: materials work without primitives
        for (int i = 0; i < 8; ++i) RiPropertySetCallBack(id, SLOTS[i], d.callbacks[i]);
    }
    // The word and the block of seventeen words of the shading state that
    // the property declaration resets belong to parts not built here.
    return 0;
}

RtStatus RiPrimitiveSetMaterial(RtPrim *prim, RtMaterial *material) {
    if (!prim) {
        shDiagnostic(SH_REFUSED, 908);
        return SH_REFUSED;
    }
    if (!material) {
        shDiagnostic(SH_REFUSED, 909);
        return SH_REFUSED;
    }
    return setValue(prim, PROP_MATERIAL, material);
}

RtMaterial *RiPrimitiveGetMaterial(RtPrim *prim) {
    if (!prim) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, PROP_MATERIAL, &d) != 0 || !d.u.ptr) return nullptr;
    RtMaterial *m = nullptr;
    std::memcpy(&m, d.u.ptr, sizeof m);
    return m;
}

RtStatus RiPrimitiveSetTextureSpace(RtPrim *prim, RtShader *shader) {
    if (!prim) return 0;
    return setValue(prim, PROP_TEXSPACE, shader);
}

RtShader *RiPrimitiveGetTextureSpace(RtPrim *prim) {
    if (!prim) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, PROP_TEXSPACE, &d) != 0 || !d.u.ptr) return nullptr;
    RtShader *t = nullptr;
    std::memcpy(&t, d.u.ptr, sizeof t);
    return t;
}

} // extern "C"
