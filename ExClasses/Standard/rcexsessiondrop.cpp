// What an entity dropped on a render view does to the session of that view:
// materials, decals, texture spaces and radiosity references replace what
// the picked or matching primitives carry (or merge into the entity they
// would replace), scene parts are attached under the current scene, a
// session view or view configuration lends its camera, a primitive is set
// down on the surface under the drop point, and a scheme applies what it
// holds. Every operation that changes the scene cancels the framework's
// render first.
#include <cstring>

#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexfind.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcextyped.h"
#include "quarnfw/rcexview.h"
#include "quarnfw/rfentityhelp.h"
#include "rcexint.h"

namespace {

// Generic variables of every entity.
constexpr RtNat32 DROP_VAR_PARENT = 2u, DROP_VAR_ARCHIVE = 7u, DROP_VAR_NAME = 0x8001u;
// Session-view variables and actions.
constexpr RtNat32 DROP_SV_CAMERA = 0xB00027u, DROP_SV_FLAGS = 0xB0800Bu, DROP_SV_VIEW = 0xB0800Du,
                  DROP_SV_MOUSE_MODE = 0xB08019u, DROP_SV_RENDER_STYLE = 0xB08411u,
                  DROP_SV_RADIOSITY_CONTROL = 0xB08414u, DROP_SV_FLAGS_32 = 0xB0C032u;
constexpr RtNat32 DROP_SV_MOUSE_EVENT = 0xB08002u, DROP_SV_APPLY_TO_SELECTION = 0xB08004u,
                  DROP_SV_LOCATOR = 0xB08006u;
// Variables of other kinds.
constexpr RtNat32 DROP_VIEWCONF_CAMERA = 0x1700008u, DROP_PRIM_PRIMITIVE = 0xA00002u,
                  DROP_PRIM_TRANSFORM = 0xA08007u, DROP_RADREF_FLAGS = 0x100C00Au;
// Attach options, the purge of a session view, the mouse mode that places
// the locator's entity.
constexpr RtNat32 DROP_ATTACH = 0x30000u, DROP_PURGE = 0x10000u, DROP_MOUSE_PLACE = 23u;
constexpr RtStatus DROP_NOTHING = 2u, DROP_NO_MEMORY = 0x40000006u;
// The name of the scheme that a scheme applies before its own contents.
constexpr const char *DROP_RESET_NAME = "***Reset***";

// Set while a reset scheme is applied (process-wide).
int dropResetApplying = 0;

// One bit decides, not a comparison with 0: a status of 1 would pass as done, while DROP_NOTHING
// (2) and DROP_NO_MEMORY (0x40000006) both fail. Or-ing statuses keeps the bit, so a failure stays
// visible in a combined result.
bool dropFailed(RtStatus status) { return (status & 0x2u) != 0; }


void dropEntityChanged(RtEntity *entity, uint32_t changes) {
    if (RcExApp *app = RcExApp::GetRcExApp()) app->EntityChanged(entity, changes);
}

uint32_t dropKindOf(RtEntity *entity) { return entity ? RiEntityGetType(entity, nullptr) : 0u; }

RtEntity *dropEntityVariable(RtEntity *entity, RtNat32 id, RtStatus *status = nullptr) {
    RtData value{};
    const RtStatus s = RiEntityGetVariable(entity, id, &value);
    if (status) *status = s;
    return s == 0 ? static_cast<RtEntity *>(value.u.ptr) : nullptr;
}

// Held in an archive (generic variable 7 set).
bool dropInArchive(RtEntity *entity) { return dropEntityVariable(entity, DROP_VAR_ARCHIVE) != nullptr; }

// Held in an archive that the current user may not write.
bool dropArchivedReadOnly(RtEntity *entity) { return dropInArchive(entity) && !RfEntityHaveWriteAccess(entity); }

// Without a parent: comes from outside every tree.
bool dropParentless(RtEntity *entity) {
    RtStatus status = 0;
    RtEntity *parent = dropEntityVariable(entity, DROP_VAR_PARENT, &status);
    // An entity whose parent cannot be read does not count as parentless. That matters because
    // callers destroy parentless entities as belonging to nobody else.
    return status == 0 && !parent;
}

bool dropNameIs(RtEntity *entity, const char *name) {
    RtData value{};
    if (RiEntityGetVariable(entity, DROP_VAR_NAME, &value) != 0 || !value.u.str) return false;
    const bool same = std::strcmp(value.u.str, name) == 0;
    RiGStringDestroy(value.u.str);
    return same;
}

RtStatus dropSetPointer(RtEntity *entity, RtNat32 id, void *pointer) {
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = pointer;
    return RiEntitySetVariable(entity, id, &value);
}

// The value carries its own operation: bit 30 adds the low bits, bit 31 clears them. 0x40000040
// thus adds 0x40 and 0x80000004 clears 0x4, while the other flags stay as they are.
RtStatus dropSetBits(RtEntity *entity, RtNat32 id, RtNat32 bits) {
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    value.u.n32 = bits;
    return RiEntitySetVariable(entity, id, &value);
}

RtEntity *dropSessionViewOf(RcExRenderView *view) { return view ? view->GetRtSessionView() : nullptr; }

// The flag word of a radiosity reference; bit 0x1 adds it to the scene as a
// whole.
RtStatus dropRadiosityFlags(RtEntity *reference, RtNat32 *flags) {
    RtData value{};
    const RtStatus status = RiEntityGetVariable(reference, DROP_RADREF_FLAGS, &value);
    if (status == 0) *flags = value.u.n32;
    return status;
}

// The first primitive of the view's selection, or null.
RtPrim *dropFirstSelected(RcExRenderView *view) {
    RcExPrimTravTool walk(nullptr, view);
    if (!walk.BeginSelectedPrimitives()) return nullptr;
    return walk.GetNextSelectedPrimitive();
}

// Lends the camera of a dropped session view or view configuration to the
// view: the view is restarted (flag bit 0x4 cleared) and shows a copy.
RtStatus dropLendCamera(RcExRenderView *view, RtEntity *dropped, RtNat32 cameraVariable) {
    RtEntity *target = dropSessionViewOf(view);
    if (!target || !dropped) return DROP_NOTHING;
    RtStatus status = dropSetBits(target, DROP_SV_FLAGS, 0x80000004u);
    if (dropFailed(status)) return status;
    RtData camera{};
    status = RiEntityGetVariable(dropped, cameraVariable, &camera);
    if (status != 0) return status;
    if (camera.u.ptr) {
        if (RtView copy = RiViewCopy(static_cast<RtView>(camera.u.ptr))) {
            // The target gets a copy of its own, because the dropped entity may be destroyed
            // below. A copy that the view refused has no owner and is destroyed here.
            if (dropFailed(dropSetPointer(target, DROP_SV_VIEW, copy))) RiViewDestroy(copy);
        }
    }
    // A parentless entity is used up by the drop, so the caller must not touch it after a 0
    // status. An entity with a parent stays where it is.
    if (dropParentless(dropped)) RiEntityDestroy(dropped);
    return 0;
}

// Inside a scheme a placed object is not used in place: a copy is attached
// to the session (0 when no copy could be made), and destroyed when the
// attach fails.
RtStatus dropAttachCopy(RtEntity *session, RtEntity *entity) {
    RtEntity *copy = RiEntityCopy(entity, nullptr);
    if (!copy) return 0;
    const RtStatus status = RiEntitySetEntity(session, copy, nullptr, DROP_ATTACH);
    if (dropFailed(status)) RiEntityDestroy(copy);
    return status;
}

} // namespace

// ----------------------------------------------------------------- dispatch

RtStatus RcExStdSession::DefaultAction(RcExRenderView *view, RtEntity *entity, uint32_t flags, const WnPoint &point) {
    // Named commands come before everything else, so an entity bearing a command's name is run
    // whatever its kind. A null entity is answered as no command and leaves through the test
    // below.
    if (ActionNamedEntity(view, entity, flags) == 0) return 0;
    RcExCancelRender();
    // Kept in the session because the Action methods get no point: ActionPrimitiveEntity and
    // ActionRPCObjectEntity read it back as m_dropX and m_dropY.
    SetDropPoint(point.x, point.y);
    if (!entity) return 0;
    const uint32_t kind = dropKindOf(entity);
    const bool onPrims = kind == RC_EX_KIND_MATERIAL || kind == RC_EX_KIND_TEXTURE_SPACE ||
                         kind == RC_EX_KIND_RADIOSITY_REF || kind == RC_EX_KIND_DECAL;
    const bool sceneParts = kind == RC_EX_KIND_LIGHT_STUDIO || kind == RC_EX_KIND_SCENERY ||
                            kind == RC_EX_KIND_FOREGROUND || kind == RC_EX_KIND_BACKGROUND ||
                            kind == RC_EX_KIND_ENVIRONMENT || kind == RC_EX_KIND_SHADER;
    // Outside means held in an archive or without a parent: such an entity has to be merged or
    // brought in. One that already sits in a tree is attached or made current instead.
    const bool outside = dropInArchive(entity) || dropParentless(entity);
    if (outside && onPrims) {
        // The flags are tried in this order and the first one set wins: with both merge flags the
        // current entity is left alone. Without any of them the merge goes to the selection first,
        // and to the current entity when that fails.
        if (flags & RC_EX_DROP_MERGE_SELECTION) return MergeWithEntityOnSelection(view, entity);
        if (flags & RC_EX_DROP_MERGE_CURRENT) return MergeWithCurrent(view, entity);
        if (flags & RC_EX_DROP_ALL_VIA_OWN_KIND) {
            if (kind == RC_EX_KIND_MATERIAL) AttachToAllViaMaterial(view, entity, flags, point);
            else if (kind == RC_EX_KIND_TEXTURE_SPACE) AttachToAllViaTextureSpace(view, entity, flags, point);
            else if (kind == RC_EX_KIND_RADIOSITY_REF) AttachToAllViaRadiosityRef(view, entity, flags, point);
            return 0;
        }
        if (flags & RC_EX_DROP_ALL_VIA_MATERIAL) {
            AttachToAllViaMaterial(view, entity, flags, point);
            return 0;
        }
        if (flags & RC_EX_DROP_ALL_VIA_TEXTURE_SPACE) {
            AttachToAllViaTextureSpace(view, entity, flags, point);
            return 0;
        }
        if (flags & RC_EX_DROP_ALL_VIA_RADIOSITY_REF) {
            AttachToAllViaRadiosityRef(view, entity, flags, point);
            return 0;
        }
        const RtStatus merged = MergeWithEntityOnSelection(view, entity);
        // A decal ends up in the fallback, because MergeWithEntityOnSelection answers DROP_NOTHING
        // for that kind.
        if (!dropFailed(merged)) return merged;
        return merged | MergeWithCurrent(view, entity);
    }
    if (outside && sceneParts) return AddEntityToScene(entity, flags);
    // Both calls run, since | does not stop at the first result: the entity goes onto the selected
    // primitives and also becomes current for its kind.
    if (!outside && onPrims) return AttachEntityToSelected(view, entity, flags, point) | SetCurrentEntity(entity);
    if (!outside && sceneParts) return SetCurrentEntity(entity);
    // These kinds are treated alike whether they come from outside or not. The result of the
    // action is dropped, so the caller sees 0 even when nothing could be done.
    switch (kind) {
    case RC_EX_KIND_PRIMITIVE:
    case RC_EX_KIND_SESSION_VIEW:
    case RC_EX_KIND_SCHEME:
    case RC_EX_KIND_VIEW:
    case RC_EX_KIND_LIGHT:
    case RC_EX_KIND_RADIOSITY_CONTROL:
    case RC_EX_KIND_RENDER_STYLE: PerformAction(view, entity, flags); return 0;
    default: return 0;
    }
}

// Chooses by kind alone. The drop point must already be stored and the render cancelled, which
// DefaultAction and AttachWithFlag do before they come here.
RtStatus RcExStdSession::PerformAction(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    switch (dropKindOf(entity)) {
    case RC_EX_KIND_MATERIAL: return ActionMaterialEntity(view, entity, flags);
    case RC_EX_KIND_TEXTURE_SPACE: return ActionTextureSpaceEntity(view, entity, flags);
    case RC_EX_KIND_DECAL: return ActionDecalEntity(view, entity, flags);
    case RC_EX_KIND_RADIOSITY_REF: return ActionRadiosityRefEntity(view, entity, flags);
    case RC_EX_KIND_RADIOSITY_CONTROL: return ActionRadiosityControlEntity(view, entity, flags);
    case RC_EX_KIND_RENDER_STYLE: return ActionRenderStyleEntity(view, entity, flags);
    case RC_EX_KIND_ENVIRONMENT: return ActionEnvironmentEntity(view, entity, flags);
    case RC_EX_KIND_LIGHT_STUDIO: return ActionLightStudioEntity(view, entity, flags);
    case RC_EX_KIND_LIGHT: return ActionLightEntity(view, entity, flags);
    case RC_EX_KIND_SESSION_VIEW: return ActionSessionViewEntity(view, entity, flags);
    case RC_EX_KIND_VIEW: return ActionViewEntity(view, entity, flags);
    case RC_EX_KIND_PRIMITIVE: return ActionPrimitiveEntity(view, entity, flags);
    case RC_EX_KIND_SHADER: return ActionShaderEntity(view, entity, flags);
    case RC_EX_KIND_BACKGROUND: return ActionBackgroundEntity(view, entity, flags);
    case RC_EX_KIND_FOREGROUND: return ActionForegroundEntity(view, entity, flags);
    case RC_EX_KIND_SCENERY: return ActionSceneryEntity(view, entity, flags);
    case RC_EX_KIND_SCHEME: return ActionSchemeEntity(view, entity, flags);
    case RC_EX_KIND_RPC_OBJECT: return ActionRPCObjectEntity(view, entity, flags);
    default: return 0;
    }
}

int RcExStdSession::EntityCanBeDroppedOntoPrim(RtEntity *entity) const {
    const uint32_t kind = dropKindOf(entity);
    return kind == RC_EX_KIND_MATERIAL || kind == RC_EX_KIND_LIGHT || kind == RC_EX_KIND_TEXTURE_SPACE ||
           kind == RC_EX_KIND_RADIOSITY_REF;
}

RtStatus RcExStdSession::CheckAndAddToSessionRepository(RtEntity *entity, uint32_t flags) {
    // Without one of the two flags the entity is not put under the session and 0 is returned. Copy
    // and link lead to the same attach; no copy is made at this point.
    if (!(flags & (RC_EX_DROP_COPY | RC_EX_DROP_LINK))) return 0;
    return RiEntitySetEntity(m_entity, entity, nullptr, DROP_ATTACH);
}

// ------------------------------------------------------------------ attach

// Each attach operation adds its flag and hands the drop on: an entity that
// primitives carry goes to its drop operation, anything else back to the
// default action. A decal is not carried in its own right (it takes the
// material's place) but its drop operation is the one that knows the attach
// flags, so it goes there too; handing it back to the default action would
// only send it round again.
RtStatus RcExStdSession::AttachWithFlag(RcExRenderView *view, RtEntity *entity, uint32_t flags, const WnPoint &point) {
    SetDropPoint(point.x, point.y);
    RcExCancelRender();
    if (EntityCanBeDroppedOntoPrim(entity) || dropKindOf(entity) == RC_EX_KIND_DECAL)
        return PerformAction(view, entity, flags);
    return DefaultAction(view, entity, flags, point);
}

RtStatus RcExStdSession::AttachEntityToSelected(RcExRenderView *view, RtEntity *entity, uint32_t flags,
                                                const WnPoint &point) {
    return AttachWithFlag(view, entity, flags | RC_EX_DROP_SELECTED, point);
}

RtStatus RcExStdSession::AttachToAllViaMaterial(RcExRenderView *view, RtEntity *entity, uint32_t flags,
                                                const WnPoint &point) {
    return AttachWithFlag(view, entity, flags | RC_EX_DROP_ALL_VIA_MATERIAL, point);
}

RtStatus RcExStdSession::AttachToAllViaTextureSpace(RcExRenderView *view, RtEntity *entity, uint32_t flags,
                                                    const WnPoint &point) {
    return AttachWithFlag(view, entity, flags | RC_EX_DROP_ALL_VIA_TEXTURE_SPACE, point);
}

RtStatus RcExStdSession::AttachToAllViaRadiosityRef(RcExRenderView *view, RtEntity *entity, uint32_t flags,
                                                    const WnPoint &point) {
    return AttachWithFlag(view, entity, flags | RC_EX_DROP_ALL_VIA_RADIOSITY_REF, point);
}

// ------------------------------------------------------------------- merge

RtStatus RcExStdSession::MergeWithEntityOnSelection(RcExRenderView *view, RtEntity *entity) {
    RcExCancelRender();
    const uint32_t kind = dropKindOf(entity);
    RcExSelect select(nullptr, view);
    if (kind == RC_EX_KIND_MATERIAL) {
        // The entity found on the selection is the one that changes, so other primitives that
        // share it change with it. A material is merged by MergeMaterial, while the two kinds
        // below are assigned as a whole. The application is told afterwards, when the new contents
        // are in place.
        RtEntity *found = select.GetEntityFromSelection(RC_EX_KIND_MATERIAL);
        if (!found) return DROP_NOTHING;
        RcExMaterial target(found), dropped(entity);
        const RtStatus status = target.MergeMaterial(&dropped);
        dropEntityChanged(found, 0xA8u);
        return status;
    }
    if (kind == RC_EX_KIND_TEXTURE_SPACE || kind == RC_EX_KIND_RADIOSITY_REF) {
        RtEntity *found = select.GetEntityFromSelection(kind);
        if (!found) return DROP_NOTHING;
        const RtStatus status = RiEntityAssign(found, entity, 0);
        dropEntityChanged(found, 0xA0u);
        return status;
    }
    return DROP_NOTHING;
}

RtStatus RcExStdSession::MergeWithCurrent(RcExRenderView *view, RtEntity *entity) {
    RcExCancelRender();
    if (!entity) return DROP_NOTHING;
    RtNat32 own = 0;
    uint32_t kind = RiEntityGetType(entity, &own);
    // The kind written through the pointer wins over the returned one, except when it is 0 or
    // marks a reference; a reference is thus merged under the returned kind.
    if (own != 0 && own != RC_EX_KIND_REFERENCE) kind = own;
    const bool parentless = dropParentless(entity);
    RtStatus status = 0;
    if (kind == RC_EX_KIND_MATERIAL) {
        RtEntity *current = GetCurrentEntity(RC_EX_KIND_MATERIAL);
        // A material dropped onto itself is skipped; without the comparison it would be both
        // source and target of the merge.
        if (current && current != entity) {
            RcExMaterial target(current), dropped(entity);
            target.MergeMaterial(&dropped);
        }
    } else if (kind == RC_EX_KIND_SESSION_VIEW) {
        // The camera goes to the view the drop landed on, not to the current session view. It is
        // copied, because the dropped entity may be destroyed at the end.
        if (RtEntity *target = dropSessionViewOf(view)) {
            RtData camera{};
            if (RiEntityGetVariable(entity, DROP_SV_CAMERA, &camera) == 0 && camera.u.ptr) {
                if (RtView copy = RiViewCopy(static_cast<RtView>(camera.u.ptr))) {
                    if (dropFailed(dropSetPointer(target, DROP_SV_VIEW, copy))) RiViewDestroy(copy);
                }
            }
        }
    } else if (kind != RC_EX_KIND_DIRECTORY) {
        RtEntity *current = GetCurrentEntity(kind);
        if (current) {
            status = RiEntityAssign(current, entity, 0);
            dropEntityChanged(current, 0xA0u);
        }
    }
    // Happens whether or not there was a current entity to merge into, so a parentless entity is
    // gone after this call and the caller must not use it.
    if (parentless) RiEntityDestroy(entity);
    return status;
}

RtStatus RcExStdSession::AddEntityToScene(RtEntity *entity, uint32_t flags) {
    (void)flags;
    if (!entity) return DROP_NOTHING;
    const bool readOnly = dropArchivedReadOnly(entity);
    const bool parentless = dropParentless(entity);
    const bool inScheme = m_schemeDepth > 0;
    // Three ways lead on from here. An entity with a parent that may be used in place just becomes
    // current. A read-only archive entity, or one met inside a scheme, is copied and the copy
    // attached. A parentless one that needs no copy is attached itself.
    if (!readOnly && !parentless && !inScheme) return SetCurrentEntity(entity);
    RtEntity *copy = nullptr;
    if (readOnly || inScheme) {
        // The archive's or the scheme's entity itself never moves into the
        // scene.
        copy = RiEntityCopy(entity, nullptr);
        if (!copy) return DROP_NO_MEMORY;
    }
    RtEntity *used = copy ? copy : entity;
    const uint32_t kind = dropKindOf(used);
    // Stays a failure when there is no current scene, so the clean-up below then runs as it does
    // for a refused attach.
    RtStatus status = DROP_NOTHING;
    if (RtEntity *scene = GetCurrentEntity(RC_EX_KIND_SCENE)) {
        status = RiEntitySetEntity(scene, used, nullptr, DROP_ATTACH);
        UpdateCurrentEntityReference(kind);
    }
    // Whatever did not reach the scene has no owner: the copy, or the parentless entity itself
    // unless an archive holds it. After a failure the caller must therefore expect a parentless
    // entity to be gone.
    if (dropFailed(status)) {
        if (copy) RiEntityDestroy(copy);
        else if (parentless && !dropInArchive(entity)) RiEntityDestroy(entity);
    }
    return status;
}

// ---------------------------------------------------- replacing on primitives

namespace {

// The replacement shared by materials, decals, texture spaces and radiosity
// references. ownKind is what the primitives get, applyKind what the view's
// apply-to-selection action is told; addToSession is the session's
// repository step. A material answers 2 where the others answer 0.
template <class AddToSession>
RtStatus dropReplaceOnPrims(RcExStdSession *session, RcExRenderView *view, RtEntity *entity, uint32_t flags,
                            uint32_t ownKind, uint32_t applyKind, bool material, AddToSession addToSession) {
    const RtStatus nothing = material ? DROP_NOTHING : 0;
    if (flags & RC_EX_DROP_SELECTED) {
        // The repository step comes first, and its status is returned when there is no view or no
        // selected primitive to act on. A material stops if the step did not answer 0; the other
        // kinds go on, and they answer this status instead of the action's.
        const RtStatus status = addToSession();
        RtEntity *sessionView = dropSessionViewOf(view);
        if (!sessionView || !dropFirstSelected(view)) return status;
        if (material && status != 0) return status;
        const RtStatus applied = RiEntityAction(sessionView, DROP_SV_APPLY_TO_SELECTION, applyKind, entity, 8u);
        return material ? applied : status;
    }
    const uint32_t all = RC_EX_DROP_ALL_VIA_MATERIAL | RC_EX_DROP_ALL_VIA_TEXTURE_SPACE |
                         RC_EX_DROP_ALL_VIA_RADIOSITY_REF | RC_EX_DROP_ALL_VIA_OWN_KIND;
    if (!(flags & all)) return nothing;
    // The first selected primitive serves as the sample: what it carries of the matching kind is
    // what gets looked for on the main primitives.
    RtPrim *picked = dropFirstSelected(view);
    if (!picked) return nothing;
    uint32_t matchKind = RC_EX_KIND_MATERIAL;
    // When several flags are set the order is own kind, radiosity reference, texture space, then
    // material. The matching kind may differ from the kind that is given: a texture space dropped
    // with the material flag alone is matched by the sample's material but still set as a texture
    // space.
    if (flags & RC_EX_DROP_ALL_VIA_OWN_KIND) matchKind = ownKind;
    else if (flags & RC_EX_DROP_ALL_VIA_RADIOSITY_REF) matchKind = RC_EX_KIND_RADIOSITY_REF;
    else if (flags & RC_EX_DROP_ALL_VIA_TEXTURE_SPACE) matchKind = RC_EX_KIND_TEXTURE_SPACE;
    RtEntity *old = session->GetEntityOfTypeFromPrimitive(view, picked, matchKind);
    if (!old) return nothing;
    RtEntity *replacement = entity;
    RtStatus status = 0;
    if (flags & RC_EX_DROP_BY_REFERENCE) {
        // The reference takes over the name of the entity it replaces, or goes without one when
        // that cannot be read. It stands for the dropped entity, which is not put through the
        // repository step on this path.
        RtData name{};
        if (RiEntityGetVariable(old, DROP_VAR_NAME, &name) != 0) name.u.str = nullptr;
        replacement = RiEntityCreateReference(name.u.str, entity);
        if (name.u.str) RiGStringDestroy(name.u.str);
        if (!replacement) return DROP_NO_MEMORY;
        status = material ? DROP_NOTHING : 0;
    } else {
        status = addToSession();
    }
    RcExPrimTravTool walk(nullptr, view);
    // The status is overwritten at every primitive, so the last one visited decides the result;
    // with no primitive to visit, the value from before the walk stands.
    if (walk.BeginMainPrimitives()) {
        while (RtPrim *prim = walk.GetNextMainPrimitive())
            status = session->ReplaceAllOfTypeInPrimitiveViaType(prim, old, replacement, ownKind, matchKind);
    }
    return status;
}

} // namespace

RtStatus RcExStdSession::ActionMaterialEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    return dropReplaceOnPrims(this, view, entity, flags, RC_EX_KIND_MATERIAL, RC_EX_KIND_MATERIAL, true,
                              [&] { return CheckAndAddToSessionRepository(entity, flags); });
}

RtStatus RcExStdSession::ActionDecalEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    // The kernel takes the decal's slot from the entity: the action is told
    // no kind.
    return dropReplaceOnPrims(this, view, entity, flags, RC_EX_KIND_DECAL, 0, false,
                              [&] { return CheckAndAddToSessionRepository(entity, flags); });
}

RtStatus RcExStdSession::ActionTextureSpaceEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    return dropReplaceOnPrims(this, view, entity, flags, RC_EX_KIND_TEXTURE_SPACE, RC_EX_KIND_TEXTURE_SPACE, false,
                              [&] { return CheckAndAddToSessionRepository(entity, flags); });
}

RtStatus RcExStdSession::ActionRadiosityRefEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    RtNat32 referenceFlags = 0;
    RtStatus status = 0;
    // A reference with bit 0x1 goes under the scene and needs no selection; one without it, or
    // whose flags cannot be read, is replaced on primitives. The view's flag bit 0x40 is added
    // after either path.
    if (dropRadiosityFlags(entity, &referenceFlags) == 0 && (referenceFlags & 0x1u))
        status = AddEntityToScene(entity, flags);
    else
        status = dropReplaceOnPrims(this, view, entity, flags, RC_EX_KIND_RADIOSITY_REF, RC_EX_KIND_RADIOSITY_REF,
                                    false, [&] { return CheckAndAddToSessionRepository(entity, flags); });
    return status | dropSetBits(dropSessionViewOf(view), DROP_SV_FLAGS_32, 0x40000040u);
}

// ------------------------------------------------------------- scene parts

RtStatus RcExStdSession::ActionEnvironmentEntity(RcExRenderView *, RtEntity *entity, uint32_t flags) {
    return AddEntityToScene(entity, flags);
}

RtStatus RcExStdSession::ActionShaderEntity(RcExRenderView *, RtEntity *entity, uint32_t flags) {
    // The attach status is dropped, so 0 comes back even without a current scene. The foreground,
    // background and scenery operations do the same; the environment and light studio ones pass
    // the status on.
    AddEntityToScene(entity, flags);
    return 0;
}

RtStatus RcExStdSession::ActionForegroundEntity(RcExRenderView *, RtEntity *entity, uint32_t flags) {
    AddEntityToScene(entity, flags);
    return 0;
}

RtStatus RcExStdSession::ActionBackgroundEntity(RcExRenderView *, RtEntity *entity, uint32_t flags) {
    AddEntityToScene(entity, flags);
    return 0;
}

RtStatus RcExStdSession::ActionSceneryEntity(RcExRenderView *, RtEntity *entity, uint32_t flags) {
    AddEntityToScene(entity, flags);
    return 0;
}

RtStatus RcExStdSession::ActionLightStudioEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    const RtStatus status = AddEntityToScene(entity, flags);
    if (RtEntity *sessionView = dropSessionViewOf(view)) RiEntityPurge(sessionView, DROP_PURGE);
    return status;
}

RtStatus RcExStdSession::ActionRenderStyleEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    RtEntity *sessionView = dropSessionViewOf(view);
    if (!sessionView) return DROP_NOTHING;
    const RtStatus added = CheckAndAddToSessionRepository(entity, flags);
    const RtStatus set = dropSetPointer(sessionView, DROP_SV_RENDER_STYLE, entity);
    RiEntityPurge(sessionView, DROP_PURGE);
    return added | set;
}

RtStatus RcExStdSession::ActionSessionViewEntity(RcExRenderView *view, RtEntity *entity, uint32_t) {
    return dropLendCamera(view, entity, DROP_SV_CAMERA);
}

RtStatus RcExStdSession::ActionViewEntity(RcExRenderView *view, RtEntity *entity, uint32_t) {
    return dropLendCamera(view, entity, DROP_VIEWCONF_CAMERA);
}

RtStatus RcExStdSession::ActionLightEntity(RcExRenderView *view, RtEntity *entity, uint32_t) {
    // A light met while a scheme is being applied is passed over before anything is copied.
    if (m_schemeDepth > 0 || !entity) return DROP_NOTHING;
    const bool parentless = dropParentless(entity);
    RtEntity *copy = nullptr;
    if (dropArchivedReadOnly(entity)) {
        copy = RiEntityCopy(entity, nullptr);
        if (!copy) return DROP_NO_MEMORY;
    }
    RtEntity *used = copy ? copy : entity;
    // A copy or a parentless light has no place in a tree yet, so it goes into the current light
    // studio before it is attached to geometry. Without a current studio the attach to geometry is
    // still tried.
    if (copy || parentless) {
        if (RtEntity *studio = GetCurrentEntity(RC_EX_KIND_LIGHT_STUDIO))
            RiEntitySetEntity(studio, used, nullptr, DROP_ATTACH);
    }
    RcExLight light(used);
    const RtStatus status = light.AttachLightToSelectedGeometry(view);
    if (dropFailed(status)) {
        if (copy) RiEntityDestroy(copy);
        else if (parentless && !dropInArchive(entity)) RiEntityDestroy(entity);
    }
    return status;
}

RtStatus RcExStdSession::ActionRadiosityControlEntity(RcExRenderView *view, RtEntity *entity, uint32_t) {
    RtEntity *sessionView = dropSessionViewOf(view);
    if (!sessionView || !entity) return DROP_NOTHING;
    const bool readOnly = dropArchivedReadOnly(entity);
    const bool parentless = dropParentless(entity);
    const bool inScheme = m_schemeDepth > 0;
    // A control that can be used in place is made current and pointed at by the view. The others
    // are attached to the view, as a copy when they are read-only or inside a scheme, and become
    // current once attached.
    if (readOnly || parentless || inScheme) {
        RtEntity *copy = nullptr;
        if (readOnly || inScheme) {
            copy = RiEntityCopy(entity, nullptr);
            if (!copy) return DROP_NO_MEMORY;
        }
        RtEntity *used = copy ? copy : entity;
        const RtStatus attached = RiEntitySetEntity(sessionView, used, nullptr, DROP_ATTACH);
        // Without a copy the entity must have been parentless to get this far, so the archive test
        // alone decides whether it is destroyed.
        if (dropFailed(attached)) {
            if (copy) RiEntityDestroy(copy);
            else if (!dropInArchive(entity)) RiEntityDestroy(entity);
        } else {
            SetCurrentEntity(used);
        }
    } else {
        SetCurrentEntity(entity);
        dropSetPointer(sessionView, DROP_SV_RADIOSITY_CONTROL, entity);
    }
    return dropSetBits(sessionView, DROP_SV_FLAGS_32, 0x40000040u);
}

// ---------------------------------------------------------- placed objects

RtStatus RcExStdSession::ActionRPCObjectEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    if (!entity) return DROP_NOTHING;
    if (m_schemeDepth > 0) return dropAttachCopy(m_entity, entity);
    const RtStatus status = CheckAndAddToSessionRepository(entity, flags);
    RtEntity *sessionView = dropSessionViewOf(view);
    if (!sessionView) return status;
    RtData mode{};
    // The view's mouse mode is borrowed: it is saved here, replaced by the placing mode for the
    // two events, and put back at the end if this read succeeded.
    const bool haveMode = RiEntityGetVariable(sessionView, DROP_SV_MOUSE_MODE, &mode) == 0;
    RtData place{};
    place.type = RI_TYPE_FUNC;
    // The variable has a function type, so the mode number 23 travels as a pointer value. It is a
    // code for the kernel, not an address to call.
    place.u.func = reinterpret_cast<RtFunc>(static_cast<uintptr_t>(DROP_MOUSE_PLACE));
    RiEntitySetVariable(sessionView, DROP_SV_MOUSE_MODE, &place);
    // The order counts: the locator gets the entity before the two mouse events at the drop point,
    // and is given null after them.
    RiEntityAction(sessionView, DROP_SV_LOCATOR, 0u, entity);
    RiEntityAction(sessionView, DROP_SV_MOUSE_EVENT, (RtInt32)m_dropX, (RtInt32)m_dropY, 3u);
    RiEntityAction(sessionView, DROP_SV_MOUSE_EVENT, (RtInt32)m_dropX, (RtInt32)m_dropY, 0u);
    RiEntityAction(sessionView, DROP_SV_LOCATOR, 6u, (void *)nullptr);
    if (haveMode) {
        mode.type = RI_TYPE_FUNC;
        RiEntitySetVariable(sessionView, DROP_SV_MOUSE_MODE, &mode);
    }
    return status;
}

RtStatus RcExStdSession::ActionPrimitiveEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    if (!entity) return DROP_NOTHING;
    if (m_schemeDepth > 0) return dropAttachCopy(m_entity, entity);
    const RtStatus status = CheckAndAddToSessionRepository(entity, flags);
    RtEntity *sessionView = dropSessionViewOf(view);
    // 0x8000000C clears two flags at once, 0x8 and 0x4.
    if (sessionView) dropSetBits(sessionView, DROP_SV_FLAGS, 0x8000000Cu);
    RtData primValue{};
    if (RiEntityGetVariable(entity, DROP_PRIM_PRIMITIVE, &primValue) != 0 || !primValue.u.ptr) return status;
    auto *prim = static_cast<RtPrim *>(primValue.u.ptr);
    RtData transformValue{};
    auto *transform = RiEntityGetVariable(entity, DROP_PRIM_TRANSFORM, &transformValue) == 0
                          ? static_cast<RtTransform *>(transformValue.u.ptr)
                          : nullptr;
    RtBounds bounds = {0, 0, 0, 0, 0, 0};
    RiPrimitiveGetBounds(prim, bounds);
    // The bounds start in the primitive's own space. With a transform they are moved to where the
    // entity stands, so that the anchor can be compared with the hit point; if the move fails the
    // untransformed bounds are used.
    if (transform) {
        RtBounds moved;
        if (RiTransformBounds(moved, bounds, transform) == 0) std::memcpy(bounds, moved, sizeof bounds);
    }
    // The middle of the bottom face.
    const double anchor[3] = {(bounds[0] + bounds[1]) / 2, (bounds[2] + bounds[3]) / 2, bounds[4]};
    RcExSelectionMode mode(0x630000u, RC_EX_SELECT_PICK);
    RcExSelect select(&mode, view);
    RtPrim *hit = nullptr;
    double point[3] = {0, 0, 0};
    const RtStatus picked = select.SelectionGetIntersection(m_dropX, m_dropY, &hit, point, nullptr, nullptr);
    select.SelectionClear(1);
    // When nothing lies under the drop point the primitive keeps its place, and the repository
    // status is returned as usual.
    if (picked == 0 && hit) {
        const RtVector offset = {point[0] - anchor[0], point[1] - anchor[1], point[2] - anchor[2]};
        if (transform) {
            RiTransformTranslate(transform, offset);
        } else if (RtTransform *made = RiTransformCreate()) {
            RiTransformTranslate(made, offset);
            // The entity takes its own reference.
            dropSetPointer(entity, DROP_PRIM_TRANSFORM, made);
            RiTransformDestroy(made);
        }
    }
    return status;
}

// ------------------------------------------------------------------ schemes

RtStatus RcExStdSession::ActionSchemeEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) {
    if (!entity) return 0;
    // Done at the outermost level alone. The raised depth keeps the inner call from searching
    // again and from destroying the reset scheme at its end, and dropResetApplying lets it past
    // the name test. When the walk below meets the same reset scheme, the depth is 1 and the flag
    // is 0 again, so that call returns at once and the reset is not applied twice.
    if (m_schemeDepth == 0) {
        // A reset scheme inside is applied first. Its name is compared as a
        // plain text: the stars are part of it, not a pattern.
        RcExEntityFind find(entity);
        RtEntity *reset = find.BeginFind(DROP_RESET_NAME, RI_ENTITY_MASK_ENTITIES, 0, nullptr, 0, 0x2u, 1);
        if (reset && dropKindOf(reset) == RC_EX_KIND_SCHEME) {
            ++m_schemeDepth;
            dropResetApplying = 1;
            ActionSchemeEntity(view, reset, flags);
            dropResetApplying = 0;
            --m_schemeDepth;
        }
    } else if (!dropResetApplying && dropNameIs(entity, DROP_RESET_NAME)) {
        return 0;
    }
    const int32_t depthBefore = m_schemeDepth;
    // While the depth is above 0, the operations called from the walk use copies of scene parts
    // and placed objects and pass over lights, so those entities stay in the scheme. The saved
    // value is put back at the end.
    ++m_schemeDepth;
    RtStatus result = 0;
    RcExSession *self = AsSession(this);
    RcExEntityExpand children(entity);
    // The first next call hands out the first child again: begin, then walk.
    children.BeginExpansion(RI_ENTITY_MASK_ENTITIES, 0, 0);
    while (RtEntity *child = children.GetNextExpandedEntity()) {
        // A child that is a command has been run and is done. NOT_A_COMMAND, 0x40000002, contains
        // bit 0x2 and so lets an ordinary child go on to the switch.
        if (!dropFailed(ActionNamedEntity(view, child, flags))) continue;
        RcExCancelRender();
        switch (dropKindOf(child)) {
        case RC_EX_KIND_DECAL: ActionDecalEntity(view, child, flags); break;
        case RC_EX_KIND_MATERIAL: {
            RcExMaterial material(child);
            // Neither branch looks at the view or its selection, unlike a material dropped on its
            // own: the whole session is handed over and the material's name decides what is
            // touched.
            if (flags & RC_EX_DROP_BY_REFERENCE) material.ReplaceSameNameMaterialsOnPrimsInSession(self);
            else material.MergeWithSameNameMaterialInSession(self);
            break;
        }
        case RC_EX_KIND_TEXTURE_SPACE: ActionTextureSpaceEntity(view, child, flags); break;
        case RC_EX_KIND_SESSION_VIEW: ActionSessionViewEntity(view, child, flags); break;
        case RC_EX_KIND_VIEW: ActionViewEntity(view, child, flags); break;
        case RC_EX_KIND_PRIMITIVE: ActionPrimitiveEntity(view, child, flags); break;
        case RC_EX_KIND_RENDER_STYLE: ActionRenderStyleEntity(view, child, flags); break;
        case RC_EX_KIND_ENVIRONMENT: ActionEnvironmentEntity(view, child, flags); break;
        case RC_EX_KIND_RADIOSITY_REF: {
            RtNat32 referenceFlags = 0;
            result = dropRadiosityFlags(child, &referenceFlags);
            // A reference whose flags cannot be read is treated like one without bit 0x1 and is
            // merged by name. The bit sends it to the scene through ActionRadiosityRefEntity,
            // which reads the flags again.
            if (result != 0 || !(referenceFlags & 0x1u)) {
                RcExRadiosityRef reference(child);
                reference.MergeWithSameNameRadiosityRefInSession(self);
            } else {
                ActionRadiosityRefEntity(view, child, flags);
            }
            break;
        }
        case RC_EX_KIND_RADIOSITY_CONTROL: ActionRadiosityControlEntity(view, child, flags); break;
        case RC_EX_KIND_LIGHT_STUDIO: ActionLightStudioEntity(view, child, flags); break;
        case RC_EX_KIND_LIGHT: ActionLightEntity(view, child, flags); break;
        case RC_EX_KIND_SHADER: ActionShaderEntity(view, child, flags); break;
        case RC_EX_KIND_BACKGROUND: result = ActionBackgroundEntity(view, child, flags); break;
        case RC_EX_KIND_FOREGROUND: result = ActionForegroundEntity(view, child, flags); break;
        case RC_EX_KIND_SCENERY: ActionSceneryEntity(view, child, flags); break;
        case RC_EX_KIND_SCHEME:
        // A directory is walked just like a nested scheme, so grouped entities are applied too,
        // one depth further in: from 1 the inner walk runs at 2 and comes back to 1.
        case RC_EX_KIND_DIRECTORY: ActionSchemeEntity(view, child, flags); break;
        case RC_EX_KIND_RPC_OBJECT: ActionRPCObjectEntity(view, child, flags); break;
        default: break;
        }
    }
    m_schemeDepth = depthBefore;
    // Just the outermost call may destroy, and by then the walk is over, so no child is in use. A
    // parentless scheme is gone afterwards and the caller must not touch it.
    if (depthBefore == 0 && dropParentless(entity)) RiEntityDestroy(entity);
    return result;
}
