/*
 * rcextyped.h - typed wrappers of seven entity kinds: decals, lights,
 * materials, primitive entities, radiosity references, schemes and texture
 * spaces. A wrapper is a short-lived object around one entity (made on the
 * stack, one operation called, destroyed); it never creates or destroys its
 * entity. Every kind comes in four layers (Std, MFC, GUIFW, concrete); all
 * kind-specific behaviour is in the Std layer, the others add nothing.
 */
#ifndef QUARN_RCEXTYPED_H
#define QUARN_RCEXTYPED_H

#include <cstdint>

#include "quarn/rigeom.h"
#include "quarnfw/rcexentity.h"

class RcExSession;
class RcExRenderView;

class RC_API RcExStdDecal : public RcExEntity {
public:
    ~RcExStdDecal() override;
    RtStatus SetEntity(RtEntity *entity) override;

protected:
    explicit RcExStdDecal(RtEntity *entity) : RcExEntity(entity) {}
    RcExStdDecal(const RcExStdDecal &) = default;
    RcExStdDecal &operator=(const RcExStdDecal &) = default;
};

class RC_API RcExStdTextureSpace : public RcExEntity {
public:
    ~RcExStdTextureSpace() override;
    RtStatus SetEntity(RtEntity *entity) override;

protected:
    explicit RcExStdTextureSpace(RtEntity *entity) : RcExEntity(entity) {}
    RcExStdTextureSpace(const RcExStdTextureSpace &) = default;
    RcExStdTextureSpace &operator=(const RcExStdTextureSpace &) = default;
};

class RC_API RcExStdScheme : public RcExEntity {
public:
    ~RcExStdScheme() override;

protected:
    explicit RcExStdScheme(RtEntity *entity) : RcExEntity(entity) {}
    RcExStdScheme(const RcExStdScheme &) = default;
    RcExStdScheme &operator=(const RcExStdScheme &) = default;
};

class RC_API RcExStdLight : public RcExEntity {
public:
    ~RcExStdLight() override;
    RtStatus SetEntity(RtEntity *entity) override;
    // Places the light on the first selected primitive of the view; 0.
    virtual RtStatus AttachLightToSelectedGeometry(RcExRenderView *view);

protected:
    explicit RcExStdLight(RtEntity *entity) : RcExEntity(entity) {}
    RcExStdLight(const RcExStdLight &) = default;
    RcExStdLight &operator=(const RcExStdLight &) = default;
};

class RC_API RcExStdMaterial : public RcExEntity {
public:
    ~RcExStdMaterial() override;
    RtStatus SetEntity(RtEntity *entity) override;

    RtStatus ReplaceSameNameMaterialsOnPrimsInSession(RcExSession *session);
    RtStatus MergeWithSameNameMaterialInSession(RcExSession *session);
    // Merges a copy of the other material into this one; 0.
    RtStatus MergeMaterial(RcExStdMaterial *other);

protected:
    explicit RcExStdMaterial(RtEntity *entity) : RcExEntity(entity) {}
    RcExStdMaterial(const RcExStdMaterial &) = default;
    RcExStdMaterial &operator=(const RcExStdMaterial &) = default;
};

class RC_API RcExStdRadiosityRef : public RcExEntity {
public:
    ~RcExStdRadiosityRef() override;
    RtStatus SetEntity(RtEntity *entity) override;
    // Copies this reference's arguments onto the session's one of the same
    // name; 2 in every case.
    virtual RtStatus MergeWithSameNameRadiosityRefInSession(RcExSession *session);

protected:
    explicit RcExStdRadiosityRef(RtEntity *entity) : RcExEntity(entity) {}
    RcExStdRadiosityRef(const RcExStdRadiosityRef &) = default;
    RcExStdRadiosityRef &operator=(const RcExStdRadiosityRef &) = default;

private:
    RtStatus EntityCopyArgs(RtEntity *to, RtEntity *from);
};

// A primitive entity, or primitives that have none yet (entity null, a
// primitive and/or a reference list of primitives set).
class RC_API RcExStdPrimitive : public RcExEntity {
public:
    ~RcExStdPrimitive() override;
    RtStatus SetEntity(RtEntity *entity) override;
    virtual RtStatus SetPrim(RtPrim *prim);
    virtual RtPrim *GetPrim();
    // Keeps its own copy of the list.
    virtual RtStatus SetPrimitiveRef(RtGeomReference *list);
    virtual RtGeomReference *GetPrimitiveRef();

    RtPrim *GetGeometry();
    RtEntity *CreatePrimitiveEntity(int32_t copyEntities, int32_t requireSame);

protected:
    RcExStdPrimitive(RtEntity *entity, RtPrim *prim, RtGeomReference *list);
    RcExStdPrimitive(const RcExStdPrimitive &other);
    RcExStdPrimitive &operator=(const RcExStdPrimitive &other);

    RtStatus PreparePrims(RtEntity **material, RtEntity **textureSpace, RtEntity **radiosityRef,
                          int32_t clearOthers, int32_t requireSame);

    RtPrim *m_prim = nullptr;
    RtGeomReference *m_list = nullptr;
};

// The three layers above the kernel-only one add nothing.
#define RC_EX_TYPED_LAYER(Class, Base, Access)                                                    \
    class RC_API Class : public Base {                                                            \
    public:                                                                                       \
        ~Class() override;                                                                        \
    Access:                                                                                       \
        explicit Class(RtEntity *entity) : Base(entity) {}                                       \
        Class(const Class &) = default;                                                           \
        Class &operator=(const Class &) = default;                                                \
    };

#define RC_EX_TYPED_KIND(Kind)                                                                    \
    RC_EX_TYPED_LAYER(RcExMFC##Kind, RcExStd##Kind, protected)                                    \
    RC_EX_TYPED_LAYER(RcExGUIFW##Kind, RcExMFC##Kind, protected)                                  \
    RC_EX_TYPED_LAYER(RcEx##Kind, RcExGUIFW##Kind, public)

RC_EX_TYPED_KIND(Decal)
RC_EX_TYPED_KIND(TextureSpace)
RC_EX_TYPED_KIND(Scheme)
RC_EX_TYPED_KIND(Light)
RC_EX_TYPED_KIND(Material)
RC_EX_TYPED_KIND(RadiosityRef)

#undef RC_EX_TYPED_KIND
#undef RC_EX_TYPED_LAYER

#define RC_EX_PRIMITIVE_LAYER(Class, Base, Access)                                                \
    class RC_API Class : public Base {                                                            \
    public:                                                                                       \
        ~Class() override;                                                                        \
    Access:                                                                                       \
        Class(RtEntity *entity, RtPrim *prim, RtGeomReference *list) : Base(entity, prim, list) {} \
        Class(const Class &) = default;                                                           \
        Class &operator=(const Class &) = default;                                                \
    };

RC_EX_PRIMITIVE_LAYER(RcExMFCPrimitive, RcExStdPrimitive, protected)
RC_EX_PRIMITIVE_LAYER(RcExGUIFWPrimitive, RcExMFCPrimitive, protected)
RC_EX_PRIMITIVE_LAYER(RcExPrimitive, RcExGUIFWPrimitive, public)

#undef RC_EX_PRIMITIVE_LAYER

#endif
