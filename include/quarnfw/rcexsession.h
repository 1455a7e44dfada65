/*
 * rcexsession.h - the session wrapper: one kernel session (entity type 12)
 * and everything the application layer does with it. It creates or loads
 * the session, keeps the wrappers of its views (newest first), answers its
 * repositories and current entities by entity kind, feeds geometry in,
 * receives the entities dropped on one of its views and runs the named
 * commands among them, and replaces entities on kernel primitives.
 *
 * Layers: RcExStdSession (kernel only, the drop actions and the standard
 * commands), RcExMFCSession (the illuminance click commands),
 * RcExGUIFWSession (the rotation and update-file commands) and RcExSession.
 * Every operation that changes the scene or the current session cancels the
 * framework's render first, through the application object.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCEXSESSION_H
#define QUARN_RCEXSESSION_H

#include <cstdint>

#include "quarn/rigeom.h"
#include "quarn/rimaterial.h"
#include "quarnfw/rcexentity.h"
#include "quarnwin.h"

class RcExSession;
class RcExSessionView;
class RcExRenderView;

// Drop flags: what a drop on a render view means (the attach operations
// add bits).
enum : uint32_t {
    RC_EX_DROP_MOVE = 0x1,
    RC_EX_DROP_COPY = 0x2,
    RC_EX_DROP_LINK = 0x4,
    RC_EX_DROP_BY_REFERENCE = 0x8,
    RC_EX_DROP_MERGE_CURRENT = 0x10,
    RC_EX_DROP_MERGE_SELECTION = 0x20,
    RC_EX_DROP_ALL_VIA_MATERIAL = 0x40,
    RC_EX_DROP_ALL_VIA_TEXTURE_SPACE = 0x80,
    RC_EX_DROP_ALL_VIA_RADIOSITY_REF = 0x100,
    RC_EX_DROP_SELECTED = 0x200,
    RC_EX_DROP_ALL_VIA_OWN_KIND = 0x400
};

// Entity kinds (the kernel's entity type ids) the application layer names.
enum : uint32_t {
    RC_EX_KIND_DIRECTORY = 1,
    RC_EX_KIND_REFERENCE = 2,
    RC_EX_KIND_MATERIAL = 3,
    RC_EX_KIND_SHADER = 4,
    RC_EX_KIND_ARCHIVE = 5,
    RC_EX_KIND_LIGHT_STUDIO = 6,
    RC_EX_KIND_LIGHT = 7,
    RC_EX_KIND_SCENE = 8,
    RC_EX_KIND_SCENERY = 9,
    RC_EX_KIND_PRIMITIVE = 10,
    RC_EX_KIND_SESSION_VIEW = 11,
    RC_EX_KIND_SESSION = 12,
    RC_EX_KIND_TEXTURE_SPACE = 13,
    RC_EX_KIND_ENVIRONMENT = 14,
    RC_EX_KIND_DECAL = 15,
    RC_EX_KIND_RADIOSITY_REF = 16,
    RC_EX_KIND_RENDER_STYLE = 17,
    RC_EX_KIND_FOREGROUND = 18,
    RC_EX_KIND_BACKGROUND = 19,
    RC_EX_KIND_RADIOSITY_CONTROL = 20,
    RC_EX_KIND_SCHEME = 21,
    RC_EX_KIND_RPC_OBJECT = 22,
    RC_EX_KIND_VIEW = 23
};

class RC_API RcExStdSession : public RcExEntity {
public:
    ~RcExStdSession() override;

    RtStatus SetEntity(RtEntity *entity) override;

    // An empty kernel session of the name, or null.
    static RtEntity *CreateDefaultSessionEntity(RcString name);
    // Down-cast; null for a null pointer or another class.
    static RcExSession *AsSession(RcExStdSession *session);

    RcExSession *GetNext() const { return m_next; }
    void SetNext(RcExSession *next) { m_next = next; }

    // --- queries and settings ---
    // The session's file name (the caller owns it); null when unreadable.
    char *GetFileName() const;
    RtEntity *GetRepository(uint32_t kind) const;
    RtEntity *GetCurrentEntity(uint32_t kind) const;
    RtStatus SetCurrentEntity(RtEntity *entity);
    RtStatus SetSessionCurrent();
    RtStatus SetGeometry(RtGeomReference *list, int32_t operation, int32_t argument);
    RtStatus AddGeometry(RtGeomReference *list, int32_t replace);
    RtStatus MergeSession(RcExSession *other, RtEntityMask mask);

    // --- session views ---
    RcExSessionView *GetSessionViewHead() const { return m_views; }
    RcExSessionView *GetCurrentSessionView() const;
    RcExSessionView *FindSessionView(RtEntity *sessionView) const;
    RcExSessionView *FindSessionView(WnWindow window) const;
    RcExSessionView *CreateSessionView(WnWindow window);
    RcExSessionView *CreateSessionView(RtEntity *sessionView);
    void DestroySessionView(RcExSessionView *view, int32_t destroyEntity);
    RtStatus CreateAllSessionViews();

    // --- drops ---
    int32_t GetDropX() const { return m_dropX; }
    int32_t GetDropY() const { return m_dropY; }
    void SetDropPoint(int32_t x, int32_t y) { m_dropX = x; m_dropY = y; }
    int32_t GetSchemeDepth() const { return m_schemeDepth; }

    virtual RtStatus DefaultAction(RcExRenderView *view, RtEntity *entity, uint32_t flags, const WnPoint &point);
    virtual RtStatus ActionMaterialEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionDecalEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionTextureSpaceEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionRenderStyleEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionEnvironmentEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionLightStudioEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionLightEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionRadiosityRefEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionShaderEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionForegroundEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionBackgroundEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionSceneryEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionSchemeEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionRPCObjectEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionSessionViewEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionViewEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionPrimitiveEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    virtual RtStatus ActionRadiosityControlEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    // The named-entity commands: 0 when the entity's name was a command and
    // it ran, 0x40000002 when it is none.
    virtual RtStatus ActionNamedEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags);

    RtStatus AttachEntityToSelected(RcExRenderView *view, RtEntity *entity, uint32_t flags, const WnPoint &point);
    RtStatus AttachToAllViaMaterial(RcExRenderView *view, RtEntity *entity, uint32_t flags, const WnPoint &point);
    RtStatus AttachToAllViaTextureSpace(RcExRenderView *view, RtEntity *entity, uint32_t flags,
                                        const WnPoint &point);
    RtStatus AttachToAllViaRadiosityRef(RcExRenderView *view, RtEntity *entity, uint32_t flags,
                                        const WnPoint &point);
    RtStatus MergeWithEntityOnSelection(RcExRenderView *view, RtEntity *entity);
    RtStatus MergeWithCurrent(RcExRenderView *view, RtEntity *entity);
    RtStatus AddEntityToScene(RtEntity *entity, uint32_t flags);

    // --- entities on kernel primitives ---
    RtEntity *GetEntityOfTypeFromPrimitive(RcExRenderView *view, RtPrim *prim, uint32_t kind);
    RtStatus ReplaceAllOfTypeInPrimitiveViaType(RtPrim *prim, RtEntity *oldEntity, RtEntity *newEntity,
                                                uint32_t setKind, uint32_t matchKind);
    RtStatus PrimitiveSetEntity(RtPrim *prim, uint32_t kind, RtEntity *entity);
    RtStatus GenPrimitiveReplaceMaterial(RcExRenderView *view, RtPrim *prim, RtEntity *material);
    RtStatus PrimitiveReplaceMaterial(RcExRenderView *view, RtPrim *prim, RtEntity *material);
    RtStatus SearchAndReplaceMaterial(RtPrim *prim, RtMaterial *kernelMaterial, RtEntity *material);

protected:
    explicit RcExStdSession(RtEntity *session);
    RcExStdSession(RcString name, int32_t fromFile);
    RcExStdSession(const RcExStdSession &) = delete;
    RcExStdSession &operator=(const RcExStdSession &) = delete;

    virtual RcExSessionView *NewSessionView(RtEntity *sessionView);
    // Answers 0 and does nothing in every layer.
    virtual RtStatus UpdateCurrentEntityReference(uint32_t kind);

    RtStatus PerformAction(RcExRenderView *view, RtEntity *entity, uint32_t flags);
    RtStatus CheckAndAddToSessionRepository(RtEntity *entity, uint32_t flags);
    int EntityCanBeDroppedOntoPrim(RtEntity *entity) const;
    // The attach operations: the drop point stored and the flags given
    // handed to the drop operation of the entity's kind.
    RtStatus AttachWithFlag(RcExRenderView *view, RtEntity *entity, uint32_t flags, const WnPoint &point);

    RcExSession *m_next = nullptr;
    int32_t m_schemeDepth = 0;
    RcExSessionView *m_views = nullptr;
    int32_t m_referenceIds[25] = {};
    RcString m_referenceNames[25];
    int32_t m_dropX = 0;
    int32_t m_dropY = 0;
};

class RC_API RcExMFCSession : public RcExStdSession {
public:
    ~RcExMFCSession() override;
    // The illuminance click commands, then the standard layer's.
    RtStatus ActionNamedEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) override;

protected:
    explicit RcExMFCSession(RtEntity *session) : RcExStdSession(session) {}
    RcExMFCSession(RcString name, int32_t fromFile) : RcExStdSession(name, fromFile) {}
};

class RC_API RcExGUIFWSession : public RcExMFCSession {
public:
    ~RcExGUIFWSession() override;
    // The rotation, tone-scale and update-file commands, then the layers'.
    RtStatus ActionNamedEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) override;

    // The update file names: the session owns the texts it is given
    // (allocated with strdup, freed with free).
    void SetBeginUpdateSmcFilename(char *name);
    void SetEndUpdateSmcFilename(char *name);
    char *GetBeginUpdateSmcFilename() const { return m_beginUpdateFile; }
    char *GetEndUpdateSmcFilename() const { return m_endUpdateFile; }

protected:
    explicit RcExGUIFWSession(RtEntity *session) : RcExMFCSession(session) {}
    RcExGUIFWSession(RcString name, int32_t fromFile) : RcExMFCSession(name, fromFile) {}

private:
    char *m_beginUpdateFile = nullptr;
    char *m_endUpdateFile = nullptr;
};

class RC_API RcExSession : public RcExGUIFWSession {
public:
    explicit RcExSession(RtEntity *session) : RcExGUIFWSession(session) {}
    RcExSession(RcString name, int32_t fromFile) : RcExGUIFWSession(name, fromFile) {}
    ~RcExSession() override;
};

#endif
