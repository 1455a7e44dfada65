// rcentitymanager.cpp - the entity-monitoring mixin: the watched entity, the
// shader entities derived from it, whether an entity event concerns the
// owner, and following the watch across exchanges and removals.

#include "quarnfw/rfentitymgr.h"

#include "quarnfw/rfentityhelp.h"

namespace {

constexpr RtNat32 TYPE_MATERIAL = 3, TYPE_SCENE = 8, TYPE_TEXTURE_SPACE = 13, TYPE_FOREGROUND = 18,
                  TYPE_BACKGROUND = 19;
constexpr RtInt32 ROLE_COLOUR = 192, ROLE_REFLECTANCE = 193, ROLE_TRANSPARENCY = 194, ROLE_DISPLACEMENT = 195,
                  ROLE_TEXTURE_SPACE = 13;
constexpr RtShaderClass CLASS_COLOUR = 0x50001u, CLASS_REFLECTANCE = 0x50002u, CLASS_TRANSPARENCY = 0x50003u,
                        CLASS_DISPLACEMENT = 0x50004u, CLASS_TEXTURE_SPACE = 0x50005u, CLASS_FOREGROUND = 0x50006u,
                        CLASS_BACKGROUND = 0x50007u, CLASS_ALL = 0x5000Bu, CLASS_RENDER_STYLE = 0x8C0001u;
constexpr RtNat32 VAR_PARENT = 2, VAR_RESOLVED = 4, VAR_SHADER_CLASS = 0x47u, VAR_INTERFACE_CLASS = 0x4Fu,
                  VAR_SHADER_INDEX_CHECK = 0x18045u, VAR_MEMBER_CLASS = 0x400003u;

// False means a null entity or a failed read, and then out is left untouched. True does not
// promise a non-null pointer, since the variable itself may hold null.
bool readEntity(RtEntity *entity, RtNat32 id, RtEntity **out) {
    RtData value{};
    if (!entity || RI_STATUS_FAILED(RiEntityGetVariable(entity, id, &value))) return false;
    *out = (RtEntity *)value.u.ptr;
    return true;
}

bool readNumber(RtEntity *entity, RtNat32 id, RtNat32 *out) {
    RtData value{};
    if (!entity || RI_STATUS_FAILED(RiEntityGetVariable(entity, id, &value))) return false;
    *out = value.u.n32;
    return true;
}

// The children of the entity under a mask of the given ids (all entities
// for none); the caller frees the list.
RtEntityRef *childrenOf(RtEntity *entity, const RtInt32 *ids, RtInt32 count) {
    // A count of 0 must mean "no restriction", so ids is not looked at in that case and may be
    // null.
    const RtEntityMask mask = count ? RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, count, ids) : RI_ENTITY_MASK_ENTITIES;
    RtEntityRef *list = nullptr;
    // A failed listing looks the same as an empty one to the callers, whose loops then do nothing.
    if (RiEntityGetChildren(entity, mask, 0, &list) < 0) return nullptr;
    return list;
}

// The member role of a material's child: its texture space, or the shader
// member of its class; 0 for none.
RtInt32 roleOf(RtEntity *member) {
    // The texture space is recognised by entity type, before the class variable is read; a member
    // whose class cannot be read counts as having no role.
    if (RiEntityIsType(member, TYPE_TEXTURE_SPACE)) return ROLE_TEXTURE_SPACE;
    RtNat32 cls = 0;
    if (!readNumber(member, VAR_MEMBER_CLASS, &cls)) return 0;
    switch (cls) {
    case CLASS_COLOUR: return ROLE_COLOUR;
    case CLASS_REFLECTANCE: return ROLE_REFLECTANCE;
    case CLASS_TRANSPARENCY: return ROLE_TRANSPARENCY;
    case CLASS_DISPLACEMENT: return ROLE_DISPLACEMENT;
    default: return 0;
    }
}

} // namespace

RcEntityManager::RcEntityManager() = default;

RcEntityManager::~RcEntityManager() = default;

// Drops the pointers only and destroys nothing. m_derivedClass and the default texture space keep
// their values.
void RcEntityManager::ClearDerived() {
    m_pShader = m_pTextureSpace = m_pTransparency = m_pReflectance = m_pDisplacement = m_pColour = nullptr;
}

int RcEntityManager::IsDerived(RtEntity *entity) const {
    // The null test matters: unused slots are null, so without it a null entity would match any of
    // them.
    return entity && (entity == m_pShader || entity == m_pTextureSpace || entity == m_pTransparency ||
                      entity == m_pReflectance || entity == m_pDisplacement || entity == m_pColour);
}

// Moves the watch and rebuilds everything derived from it. Results of the previous entity are
// cleared first, so each early return below leaves empty slots and not stale ones.
void RcEntityManager::SetEntity(RtEntity *entity) {
    m_pEntity = (m_containersOnly && RiEntityIsLeaf(entity)) ? nullptr : entity;
    // Only a real entity ends the wait for a replacement. SetEntity(nullptr) keeps both pending
    // pointers, which lets OnExchange still recognise a successor after the watched entity is
    // gone.
    if (entity) m_pPendingParent = m_pPendingChild = nullptr;
    m_entityType = m_pEntity ? RiEntityGetType(m_pEntity, nullptr) : 0;
    ClearDerived();
    m_interfaceClass = 0;
    if (!m_pEntity) return;

    if (RiEntityIsType(m_pEntity, TYPE_MATERIAL)) {
        // The two modes are independent flags and may both run: the first fills m_pShader, the
        // second the slots per class. When both run, the second one's m_derivedClass stands.
        if (m_deriveFiltered) DeriveMaterialShader();
        if (m_perClass) DeriveMaterialShaders();
        return;
    }
    if (RiEntityIsType(m_pEntity, TYPE_SCENE)) {
        DeriveSceneShader();
        return;
    }
    if (RiEntityIsType(m_pEntity, TYPE_TEXTURE_SPACE)) {
        m_derivedClass = CLASS_TEXTURE_SPACE;
        (m_perClass ? m_pTextureSpace : m_pShader) = m_pEntity;
        return;
    }
    RtData check{};
    RtNat32 cls = 0;
    // The value read into check is not used; only the success of the read counts. An entity that
    // fails one of these tests stays watched but has no derived shader.
    if (!RfEntityHaveReadAccess(entity) || RI_STATUS_FAILED(RiEntityGetVariable(entity, VAR_SHADER_INDEX_CHECK, &check)) ||
        !readNumber(m_pEntity, VAR_SHADER_CLASS, &cls))
        return;
    m_derivedClass = cls;
    if (m_perClass) {
        switch (cls) {
        case CLASS_COLOUR: m_pColour = m_pEntity; break;
        case CLASS_REFLECTANCE: m_pReflectance = m_pEntity; break;
        case CLASS_TRANSPARENCY: m_pTransparency = m_pEntity; break;
        case CLASS_DISPLACEMENT: m_pDisplacement = m_pEntity; break;
        // In this mode m_pShader stays null, and a class outside the four fills no slot, though
        // m_derivedClass still records it.
        default: break;
        }
        return;
    }
    m_pShader = m_pEntity;
    RtNat32 interfaceClass = 0;
    // The interface class is read for render styles alone; for anything else it stays at the 0 set
    // above.
    if (cls == CLASS_RENDER_STYLE && readNumber(m_pEntity, VAR_INTERFACE_CLASS, &interfaceClass))
        m_interfaceClass = interfaceClass;
}

// Picks one member of the watched material to suit m_classFilter and stores it in m_pShader. If
// nothing suits, m_pShader stays null and m_derivedClass is not changed.
int RcEntityManager::DeriveMaterialShader() {
    RtInt32 role = 0;
    RtNat32 derivedClass = m_derivedClass;
    // CLASS_ALL is treated as a request for the colour shader. A filter not listed leaves role at
    // 0, which switches the role test in the loop off.
    switch (m_classFilter) {
    case CLASS_COLOUR: case CLASS_ALL: role = ROLE_COLOUR; derivedClass = CLASS_COLOUR; break;
    case CLASS_REFLECTANCE: role = ROLE_REFLECTANCE; derivedClass = CLASS_REFLECTANCE; break;
    case CLASS_TRANSPARENCY: role = ROLE_TRANSPARENCY; derivedClass = CLASS_TRANSPARENCY; break;
    case CLASS_DISPLACEMENT: role = ROLE_DISPLACEMENT; derivedClass = CLASS_DISPLACEMENT; break;
    case CLASS_TEXTURE_SPACE: role = ROLE_TEXTURE_SPACE; derivedClass = CLASS_TEXTURE_SPACE; break;
    default: break;
    }
    // The members are listed whole and picked by role here: the tree checks
    // every listed child's own type against the mask, which a member's role
    // is not, so a role mask would list none.
    RtEntityRef *list = childrenOf(m_pEntity, nullptr, 0);
    RtEntity *taken = nullptr;
    bool ofRole = false;
    for (RtEntityRef *n = list; n && !taken; n = n->next) {
        if (role && roleOf(n->entity) != role) continue;
        // Noted before the access check on purpose: a texture space that exists but may not be
        // read must not be replaced by the default one further down.
        ofRole = true;
        if (!RfEntityHaveReadAccess(n->entity)) continue;
        RtNat32 cls = 0;
        // The role test above does the picking. This bit test cannot tell the shader classes
        // apart, since they share the 0x50000 bits: 0x50001 & 0x50004 is 0x50000, not zero.
        if (m_classFilter == CLASS_TEXTURE_SPACE ? RiEntityIsType(n->entity, TYPE_TEXTURE_SPACE) != 0
                                                 : readNumber(n->entity, VAR_MEMBER_CLASS, &cls) && (cls & m_classFilter))
            taken = n->entity;
    }
    // Frees the list alone; taken points at the entity itself and is still used below.
    RiEntityRefDestroy(list);
    if (!ofRole && m_classFilter == CLASS_TEXTURE_SPACE) taken = m_pDefaultTextureSpace;
    if (taken) {
        m_pShader = taken;
        m_derivedClass = derivedClass;
    }
    return 0;
}

// Sorts all members into their slots in one pass. If two members have the same class the later one
// wins, whereas DeriveMaterialShader stops at the first that fits.
int RcEntityManager::DeriveMaterialShaders() {
    // A material's children are its members of the five roles.
    RtEntityRef *list = childrenOf(m_pEntity, nullptr, 0);
    m_derivedClass = CLASS_COLOUR;
    bool textureSpaceFound = false;
    for (RtEntityRef *n = list; n; n = n->next) {
        if (RiEntityIsType(n->entity, TYPE_TEXTURE_SPACE)) {
            m_pTextureSpace = n->entity;
            textureSpaceFound = true;
            continue;
        }
        RtNat32 cls = 0;
        if (!readNumber(n->entity, VAR_MEMBER_CLASS, &cls)) continue;
        switch (cls) {
        case CLASS_COLOUR: m_pColour = n->entity; break;
        case CLASS_REFLECTANCE: m_pReflectance = n->entity; break;
        case CLASS_TRANSPARENCY: m_pTransparency = n->entity; break;
        case CLASS_DISPLACEMENT: m_pDisplacement = n->entity; break;
        default: break;
        }
    }
    RiEntityRefDestroy(list);
    if (!textureSpaceFound && m_pDefaultTextureSpace) m_pTextureSpace = m_pDefaultTextureSpace;
    return 0;
}

// Finds the scene's shader by listing children of one type and comparing classes exactly. With
// CLASS_ALL (0x5000B) the background is wanted, so the comparison is against 0x50007; any other
// unlisted filter searches all children for its own value.
int RcEntityManager::DeriveSceneShader() {
    RtInt32 type = 0;
    RtShaderClass wanted = m_classFilter;
    if (m_classFilter == CLASS_FOREGROUND) {
        type = TYPE_FOREGROUND;
        // The class is set before the search, so it names what was looked for even when no child
        // matches and m_pShader stays null.
        m_derivedClass = CLASS_FOREGROUND;
    } else if (m_classFilter == CLASS_BACKGROUND || m_classFilter == CLASS_ALL) {
        type = TYPE_BACKGROUND;
        m_derivedClass = CLASS_BACKGROUND;
        wanted = CLASS_BACKGROUND;
    }
    RtEntityRef *list = childrenOf(m_pEntity, &type, type ? 1 : 0);
    for (RtEntityRef *n = list; n; n = n->next) {
        RtNat32 cls = 0;
        if (readNumber(n->entity, VAR_SHADER_CLASS, &cls) && cls == wanted) {
            m_pShader = n->entity;
            break;
        }
    }
    RiEntityRefDestroy(list);
    return 0;
}

int RcEntityManager::IsEntity(RtEntity *entity) {
    // With nothing watched, a null argument counts as a match, because both sides are null.
    if (entity == m_pEntity) return 1;
    RtEntity *resolved = nullptr;
    return m_pEntity && readEntity(m_pEntity, VAR_RESOLVED, &resolved) && resolved == entity ? 1 : 0;
}

// Only the low 12 bits decide: 0x12400 gives 0x400 and is in range, while 0x12800 gives 0x800 and
// belongs to the user range tested below.
int RcEntityManager::IsClassChangeCode(unsigned code) {
    const unsigned low = code & 0xFFFu;
    return low >= 0x400u && low <= 0x7FFu ? 1 : 0;
}

int RcEntityManager::IsUserChangeCode(unsigned code) {
    const unsigned low = code & 0xFFFu;
    return low >= 0x800u && low <= 0xBFFu ? 1 : 0;
}

// Tests an event without changing any state. The conditions follow those of OnExchange, except
// that the last one accepts any newcomer while a parent is pending; OnExchange then checks whose
// child it is.
int RcEntityManager::IsWatched(RtEntity *entity, RtEntity *other, unsigned code) {
    if (m_pEntity && entity == m_pEntity) return 1;
    if (IsDerived(entity)) return 1;
    if (m_monitoredVariable && m_monitoredVariable == code) return 1;
    if (!entity && other && !m_pEntity && code == m_exchangeCode) return 1;
    if (m_pPendingParent && !m_pEntity && other && !entity) return 1;
    return 0;
}

int RcEntityManager::OnExchange(RtEntity *oldEntity, RtEntity *newEntity, unsigned code) {
    if ((m_pEntity && oldEntity == m_pEntity) || IsDerived(oldEntity) ||
        (m_monitoredVariable && m_monitoredVariable == code)) {
        SetEntity(newEntity);
        // An exchange may come in two halves. OnExchange(A, null, 5) empties the watch and keeps
        // 5; a later OnExchange(null, B, 5) matches that code in the next test, watches B and
        // resets the code to 0.
        m_exchangeCode = code;
        return 1;
    }
    if (!oldEntity && newEntity && !m_pEntity && code == m_exchangeCode) {
        SetEntity(newEntity);
        m_exchangeCode = 0;
        return 1;
    }
    if (m_pPendingParent && !m_pEntity && newEntity && !oldEntity) {
        RtEntity *parent = nullptr;
        // A new entity under another parent is not the successor: the pending parent is kept and
        // the wait goes on.
        if (!readEntity(newEntity, VAR_PARENT, &parent) || parent != m_pPendingParent) return 0;
        m_pPendingParent = nullptr;
        SetEntity(newEntity);
        return 1;
    }
    if (m_pPendingChild && m_pPendingChild == oldEntity) {
        m_pPendingChild = nullptr;
        // The removed child is being exchanged: keeping the code lets a following creation with
        // the same code take over the watch. The watch itself has not moved, so the answer is
        // still 0.
        m_exchangeCode = code;
    }
    return 0;
}

// Records where the watched entity was taken from but keeps watching it. It must run before
// ForgetEntity, which clears m_pEntity and would make the comparison here fail.
int RcEntityManager::NoteRemoval(RtEntity *parent, RtEntity *child) {
    if (!child || child != m_pEntity) return 0;
    m_pPendingParent = parent;
    m_pPendingChild = child;
    return 1;
}

int RcEntityManager::ForgetEntity(RtEntity *entity) {
    if (entity && entity == m_pEntity) {
        SetEntity(nullptr);
        ClearDerived();
        return 1;
    }
    // Losing one derived entity clears all the slots, while the watched entity stays; they are
    // filled again by the next SetEntity.
    if (IsDerived(entity)) {
        ClearDerived();
        return 1;
    }
    return 0;
}
