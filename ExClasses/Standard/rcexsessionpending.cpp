// Stand-ins for the session operations whose own sources are not yet in
// this tree: each refuses (0x40000002) or answers null.
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexsession.h"

namespace {
// The value has bit 0x2 set (0x40000002 & 0x2 = 2), the bit primFailed tests, so callers that mask
// that bit and callers that compare with 0 both take it as a failure. A replacement value without
// that bit would pass primFailed as success.
constexpr RtStatus PENDING = 0x40000002u;
}

// The parameters are unnamed because none is read: a null view or entity gives the same answer,
// and the entity stays as the caller passed it.
RtStatus RcExStdSession::DefaultAction(RcExRenderView *, RtEntity *, uint32_t, const WnPoint &) { return PENDING; }
RtStatus RcExStdSession::ActionMaterialEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionDecalEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionTextureSpaceEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionRenderStyleEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionEnvironmentEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionLightStudioEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionLightEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionRadiosityRefEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionShaderEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionForegroundEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionBackgroundEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionSceneryEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionSchemeEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionRPCObjectEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionSessionViewEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionViewEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionPrimitiveEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionRadiosityControlEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::ActionNamedEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
// Each of the three session classes has its own body for this method, so a change to the
// RcExStdSession one does not reach the other two.
RtStatus RcExMFCSession::ActionNamedEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExGUIFWSession::ActionNamedEntity(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::AttachEntityToSelected(RcExRenderView *, RtEntity *, uint32_t, const WnPoint &) { return PENDING; }
RtStatus RcExStdSession::AttachToAllViaMaterial(RcExRenderView *, RtEntity *, uint32_t, const WnPoint &) { return PENDING; }
RtStatus RcExStdSession::AttachToAllViaTextureSpace(RcExRenderView *, RtEntity *, uint32_t, const WnPoint &) { return PENDING; }
RtStatus RcExStdSession::AttachToAllViaRadiosityRef(RcExRenderView *, RtEntity *, uint32_t, const WnPoint &) { return PENDING; }
RtStatus RcExStdSession::MergeWithEntityOnSelection(RcExRenderView *, RtEntity *) { return PENDING; }
RtStatus RcExStdSession::MergeWithCurrent(RcExRenderView *, RtEntity *) { return PENDING; }
// The refusal comes back before the entity is linked to anything, so a caller that made it for
// this call still has to dispose of it.
RtStatus RcExStdSession::AddEntityToScene(RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::PerformAction(RcExRenderView *, RtEntity *, uint32_t) { return PENDING; }
RtStatus RcExStdSession::CheckAndAddToSessionRepository(RtEntity *, uint32_t) { return PENDING; }
// This is a yes/no answer and not a status: 0 means no here, while PENDING, being nonzero, would
// read as yes.
int RcExStdSession::EntityCanBeDroppedOntoPrim(RtEntity *) const { return 0; }
// With no status to return, null is the only way to say that no entity was found, so callers must
// test the pointer.
RtEntity *RcExStdSession::GetEntityOfTypeFromPrimitive(RcExRenderView *, RtPrim *, uint32_t) { return nullptr; }
RtStatus RcExStdSession::ReplaceAllOfTypeInPrimitiveViaType(RtPrim *, RtEntity *, RtEntity *, uint32_t, uint32_t) {
    return PENDING;
}
// PrimitiveReplaceMaterial destroys its material copy when this result has the 0x2 bit, so a
// refusal must keep that bit or the copy is left behind.
RtStatus RcExStdSession::PrimitiveSetEntity(RtPrim *, uint32_t, RtEntity *) { return PENDING; }
RtStatus RcExStdSession::GenPrimitiveReplaceMaterial(RcExRenderView *, RtPrim *, RtEntity *) { return PENDING; }
RtStatus RcExStdSession::PrimitiveReplaceMaterial(RcExRenderView *, RtPrim *, RtEntity *) { return PENDING; }
// Callers OR these results over many primitives: 0 | 0x40000002 stays 0x40000002, so one refusal
// marks the whole walk as failed.
RtStatus RcExStdSession::SearchAndReplaceMaterial(RtPrim *, RtMaterial *, RtEntity *) { return PENDING; }

// Defaulted outside the class body, the destructor is defined in this translation unit alone; code
// that destroys a mouse action links against it.
RcExMouseAction::~RcExMouseAction() = default;
