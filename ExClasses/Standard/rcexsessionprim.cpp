// Entities on kernel primitives: which entity of a kind a primitive carries
// (for a group or instance, the member under the drop point), replacing one
// entity by another on a primitive and on every member of its groups,
// linking an entity, and replacing or merging materials.
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rimaterial.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcextyped.h"
#include "quarnfw/rcexview.h"
#include "rcexint.h"

namespace {

constexpr RtNat32 PRIM_SV_OWN_GEOMETRY = 0xB0000Au, PRIM_SV_LISTS = 0xB08003u;
constexpr RtNat32 PRIM_OWN_GEOMETRY_EDIT = 4u;
constexpr RtStatus PRIM_NOTHING = 2u;

bool primFailed(RtStatus status) { return (status & 0x2u) != 0; }

// Groups and instances hold members; everything else is plain.
bool primHasMembers(RtPrim *prim) {
    const RtNat32 type = RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK;
    return type == RI_PRIM_GROUP || type == RI_PRIM_INSTANCE;
}

// The member list of a group or instance (property 292), a ring held by its
// last node whose nodes may hold no primitive.
RtStatus primMembers(RtPrim *prim, RtGeomReference **list) {
    RtData value{};
    const RtStatus status = RiPrimitiveGetProperty(prim, RI_PROP_PREFS, &value);
    *list = nullptr;
    // The property is answered by address: the value points at the ring's
    // handle.
    if (!primFailed(status) && value.u.ptr) std::memcpy(list, value.u.ptr, sizeof *list);
    return status;
}

// Calls visit with every member primitive of the ring, from the first node.
template <class Visit>
void primEachMember(RtGeomReference *list, Visit visit) {
    if (!list) return;
    RtGeomReference *node = list;
    do {
        node = node->next;
        if (node->entity) visit(static_cast<RtPrim *>(node->entity));
    } while (node != list);
}


} // namespace

RtEntity *RcExStdSession::GetEntityOfTypeFromPrimitive(RcExRenderView *view, RtPrim *prim, uint32_t kind) {
    if (!prim) return nullptr;
    if (!primHasMembers(prim)) return RiPrimitiveGetEntity(prim, kind);
    RtGeomReference *expanded = RiPrimitiveExpand(prim, nullptr, 2u);
    if (!expanded) return nullptr;
    RtEntity *sessionView = view ? view->GetRtSessionView() : nullptr;
    RtData own{};
    if (!sessionView || RiEntityGetVariable(sessionView, PRIM_SV_OWN_GEOMETRY, &own) != 0) {
        RiPrimitiveReferenceContract(expanded);
        return nullptr;
    }
    // The members are picked on their own: for the time of the pick the view
    // shows only them (the view keeps a copy of the list).
    RiEntityAction(sessionView, PRIM_SV_LISTS, PRIM_OWN_GEOMETRY_EDIT, 0u, expanded);
    RtEntity *found = nullptr;
    {
        RcExSelectionMode mode(0u, RC_EX_SELECT_PICK);
        RcExSelect select(&mode, view);
        select.SelectionClickEvent(m_dropX, m_dropY, 1);
        RcExPrimTravTool walk(nullptr, view);
        RtPrim *picked = walk.BeginSelectedPrimitives() ? walk.GetNextSelectedPrimitive() : nullptr;
        if (picked && picked != prim) found = GetEntityOfTypeFromPrimitive(view, picked, kind);
    }
    if (!found) found = RiPrimitiveGetEntity(prim, kind);
    RiEntityAction(sessionView, PRIM_SV_LISTS, PRIM_OWN_GEOMETRY_EDIT, 0u, (RtGeomReference *)nullptr);
    RiPrimitiveReferenceContract(expanded);
    return found;
}

RtStatus RcExStdSession::ReplaceAllOfTypeInPrimitiveViaType(RtPrim *prim, RtEntity *oldEntity, RtEntity *newEntity,
                                                            uint32_t setKind, uint32_t matchKind) {
    if (!prim) return PRIM_NOTHING;
    if (!primHasMembers(prim)) {
        if (RiPrimitiveGetEntity(prim, matchKind) == oldEntity) RiPrimitiveSetEntity(prim, setKind, newEntity);
        return 0;
    }
    RtGeomReference *members = nullptr;
    const RtStatus status = primMembers(prim, &members);
    if (primFailed(status)) return status;
    primEachMember(members, [&](RtPrim *member) {
        ReplaceAllOfTypeInPrimitiveViaType(member, oldEntity, newEntity, setKind, matchKind);
    });
    return 0;
}

RtStatus RcExStdSession::PrimitiveSetEntity(RtPrim *prim, uint32_t kind, RtEntity *entity) {
    if (!prim) return PRIM_NOTHING;
    if (!primHasMembers(prim)) return RiPrimitiveSetEntity(prim, kind, entity);
    // A group or instance carries the entity itself, as it carries a
    // material of its own, once it holds a member primitive; its members
    // keep what they carry.
    RtGeomReference *members = nullptr;
    const RtStatus status = primMembers(prim, &members);
    if (primFailed(status)) return status;
    bool holdsPrimitive = false;
    primEachMember(members, [&](RtPrim *) { holdsPrimitive = true; });
    return holdsPrimitive ? RiPrimitiveSetEntity(prim, kind, entity) : 0;
}

RtStatus RcExStdSession::SearchAndReplaceMaterial(RtPrim *prim, RtMaterial *kernelMaterial, RtEntity *material) {
    if (!prim) return PRIM_NOTHING;
    RtStatus status = 0;
    if (primHasMembers(prim)) {
        RtGeomReference *members = nullptr;
        status = primMembers(prim, &members);
        primEachMember(members,
                       [&](RtPrim *member) { status |= SearchAndReplaceMaterial(member, kernelMaterial, material); });
    }
    if (RiPrimitiveGetMaterial(prim) == kernelMaterial)
        status |= PrimitiveSetEntity(prim, RC_EX_KIND_MATERIAL, material);
    return status;
}

RtStatus RcExStdSession::PrimitiveReplaceMaterial(RcExRenderView *view, RtPrim *prim, RtEntity *material) {
    if (!prim || !material) return PRIM_NOTHING;
    RcExCancelRender();
    if (RtEntity *carried = RiPrimitiveGetEntity(prim, RC_EX_KIND_MATERIAL)) {
        RcExMaterial target(carried), dropped(material);
        target.MergeMaterial(&dropped);
        return 0;
    }
    if (RiContentsFindOffset(RiPrimitiveGetContents(prim), RI_PROP_MATERIAL) < 0) return PRIM_NOTHING;
    RtEntity *copy = RiEntityCopy(material, nullptr);
    if (!copy) return 0x40000006u;
    const RtStatus attached = RiEntitySetEntity(m_entity, copy, nullptr, 0x30000u);
    if (attached != 0) {
        RiEntityDestroy(copy);
        return attached;
    }
    if (RtMaterial *kernelMaterial = RiPrimitiveGetMaterial(prim)) {
        RtStatus status = 0;
        RcExPrimTravTool walk(nullptr, view);
        if (walk.BeginMainPrimitives()) {
            while (RtPrim *main = walk.GetNextMainPrimitive())
                status |= SearchAndReplaceMaterial(main, kernelMaterial, material);
        }
        return status;
    }
    RtEntity *further = RiEntityCopy(material, nullptr);
    if (!further) return 0x40000006u;
    const RtStatus status = PrimitiveSetEntity(prim, RC_EX_KIND_MATERIAL, further);
    if (primFailed(status)) RiEntityDestroy(further);
    return status;
}

RtStatus RcExStdSession::GenPrimitiveReplaceMaterial(RcExRenderView *view, RtPrim *prim, RtEntity *material) {
    if (!prim) return PRIM_NOTHING;
    if (!primHasMembers(prim) || RiPrimitiveGetEntity(prim, RC_EX_KIND_MATERIAL))
        return PrimitiveReplaceMaterial(view, prim, material);
    RtGeomReference *members = nullptr;
    RtStatus status = primMembers(prim, &members);
    primEachMember(members,
                   [&](RtPrim *member) { status |= GenPrimitiveReplaceMaterial(view, member, material); });
    if (primFailed(status) && !primFailed(PrimitiveReplaceMaterial(view, prim, material))) return 0;
    return status;
}
