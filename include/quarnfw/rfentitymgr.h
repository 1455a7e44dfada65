/*
 * rfentitymgr.h - the entity-monitoring mixin that entity views and editors
 * carry beside their window class: the one entity the owner shows (the
 * watched entity), the shader entities worked out from it (for a material
 * its member of a shader class or one member per class, for a scene its
 * background or foreground, for a texture space or a shader-based entity the
 * entity itself), the tests whether an entity event concerns the owner, and
 * following the watched entity when it is exchanged for another.
 *
 * The mixin never draws, sends no messages and owns no entity: every
 * handle it holds belongs to the session manager. All fields are public;
 * owners read them and set the option fields themselves.
 */
#ifndef QUARN_RFENTITYMGR_H
#define QUARN_RFENTITYMGR_H

#include "quarn/ribase.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"

class RC_API RcEntityManager {
public:
    RcEntityManager();
    virtual ~RcEntityManager();   // releases nothing

    /* Watches the entity (null ends the watch; the pending pair stays) and
     * derives the shaders to edit from it. The derived shader, the interface
     * class and the per-class slots are cleared every time, also when the
     * same entity is set again. */
    void SetEntity(RtEntity *entity);
    /* 1 when the entity is the watched one, or what the watched entity
     * resolves to (variable 4). */
    int IsEntity(RtEntity *entity);
    /* 1 when the change code (low 12 bits) is a repository or view
     * current-entity variable (0x400 to 0x7FF). */
    static int IsClassChangeCode(unsigned code);
    /* 1 when the change code (low 12 bits) is a session current-entity
     * variable (0x800 to 0xBFF). */
    static int IsUserChangeCode(unsigned code);
    /* 1 when the exchange of `entity` for `other` under `code` concerns
     * the owner. */
    int IsWatched(RtEntity *entity, RtEntity *other, unsigned code);
    /* Follows an exchange of `oldEntity` for `newEntity` under `code`; 1
     * when the watch was re-targeted. */
    int OnExchange(RtEntity *oldEntity, RtEntity *newEntity, unsigned code);
    /* 1 when the removed child is the watched entity: parent and child are
     * remembered as the pending pair; else 0 and nothing changes. */
    int NoteRemoval(RtEntity *parent, RtEntity *child);
    /* On deletion of an entity: 1 when it was the watched entity (the watch
     * ends) or a derived shader (all derived shaders are cleared, the watch
     * stays); else 0. */
    int ForgetEntity(RtEntity *entity);

    /* The derivation steps of SetEntity; each answers 0. For a watched
     * material: the one member of the class filter; every member by its
     * class into the per-class slots. For a watched scene: its background
     * or foreground of the class filter. */
    int DeriveMaterialShader();
    int DeriveMaterialShaders();
    int DeriveSceneShader();

    RtEntity *m_pEntity = nullptr;            // the watched entity
    RtEntity *m_pShader = nullptr;            // the entity to edit for the class filter
    RtEntity *m_pTextureSpace = nullptr;      // per-class slots
    RtEntity *m_pTransparency = nullptr;      // class 0x50003
    RtEntity *m_pReflectance = nullptr;       // class 0x50002
    RtEntity *m_pDisplacement = nullptr;      // class 0x50004
    RtEntity *m_pColour = nullptr;            // class 0x50001
    RtShaderClass m_classFilter = 0x5000Bu;   // the class the owner edits (all classes)
    RtNat32 m_derivedClass = 0;               // class of what the last derivation found
    RtNat32 m_interfaceClassBase = 0x8C0000u; // the interface-shader class base
    RtNat32 m_interfaceClass = 0;             // interface class of a watched render style
    RtEntity *m_pPendingParent = nullptr;     // where the watched entity was removed from
    RtEntity *m_pPendingChild = nullptr;      // the entity that was removed
    RtNat32 m_entityType = 0;                 // type of the watched entity; 0 for none
    RtNat32 m_monitoredVariable = 0;          // variable whose exchanges always concern the owner
    RtNat32 m_exchangeCode = 0;               // change code of the last re-targeting exchange
    int m_containersOnly = 0;                 // a leaf entity is not watched
    int m_deriveFiltered = 0;                 // material: derive the member of the class filter
    int m_perClass = 0;                       // fill the per-class slots
    RtEntity *m_pDefaultTextureSpace = nullptr; // stands in for a missing texture-space member

private:
    void ClearDerived();
    int IsDerived(RtEntity *entity) const;
};

#endif
