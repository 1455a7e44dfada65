// The session wrapper: construction (an empty session, or one read from a
// geometry archive), the session's repositories and current entities, its
// geometry, merging another session's current entities and geometry, and
// the wrappers of its session views.
#include "quarnfw/rcexsession.h"

#include <cstdlib>

#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexfind.h"
#include "quarnfw/rcexview.h"
#include "quarn/rismg.h"
#include "rcexint.h"

namespace {

// Has bit 0x2 set, the bit that the drop code in rcexsessiondrop.cpp tests for failure, so a
// caller that ors this status with others still reads the result as failed.
constexpr RtStatus REFUSED = 0x40000002u;

constexpr RtNat32 VARIABLE_CHILD_MASK = 25u;
constexpr RtNat32 SESSION_PRIMITIVES = 0xC0000Au;
constexpr RtNat32 SESSION_FILE_NAME = 0xC08001u;
// Base ids: the kind number of an entity is added to reach the variable for that kind. For a kind
// numbered 5 the repository would be 0xC08405 and the current entity 0xC08805.
constexpr RtNat32 SESSION_REPOSITORY = 0xC08400u;
constexpr RtNat32 SESSION_CURRENT = 0xC08800u;
constexpr RtNat32 SESSION_CURRENT_VIEW = SESSION_CURRENT + RC_EX_KIND_SESSION_VIEW;

// Geometry edits: bit 0x4 the geometry list, the low bits 0 replace and
// 1 add.
constexpr int32_t EDIT_REPLACE = 4;
constexpr int32_t EDIT_ADD = 5;
// The geometry id a merge gives the geometry it adds.
constexpr int32_t MERGED_GEOMETRY_ID = 0x100;
// Attach flags of the application layer.
constexpr RtNat32 ATTACH_FLAGS = 0x30000u;

RtStatus editGeometry(RtEntity *session, int32_t operation, int32_t argument, RtGeomReference *list) {
    return RcExEditSessionLists(session, (RtNat32)operation, (RtNat32)argument, list);
}

// The session takes over a copy of the list (the primitives are shared);
// a copy the session refused is given back.
RtStatus editWithCopy(RtEntity *session, int32_t operation, int32_t argument, RtGeomReference *list) {
    RtGeomReference *copy = RiPrimitiveReferenceCopy(list, 0);
    const RtStatus status = editGeometry(session, operation, argument, copy);
    if (RI_STATUS_FAILED(status) && copy) RiPrimitiveReferenceDestroy(copy, 0);
    return status;
}


} // namespace

// ---------------------------------------------------------------- Std layer

RcExStdSession::RcExStdSession(RtEntity *session) : RcExEntity(session) {}

// The name serves twice, as the path of the archive to read and as the name of a fresh session. A
// read that fails falls back to a fresh session without any sign to the caller, and an empty name
// leaves the wrapper without a kernel session, a state the methods below test for.
RcExStdSession::RcExStdSession(RcString name, int32_t fromFile) : RcExEntity(nullptr) {
    if (name.empty()) return;
    RtEntity *session = fromFile ? RiGeometryArchiveRead(name.c_str()) : nullptr;
    if (!session) session = CreateDefaultSessionEntity(name);
    RcExStdSession::SetEntity(session);
}

RcExStdSession::~RcExStdSession() {
    // The render is cancelled before the session goes, since a render still running would be
    // working on that session. The wrapper owns its session: one handed in through the other
    // constructor is destroyed here just like one created by name.
    RcExCancelRender();
    if (m_entity) {
        RiEntityDestroy(m_entity);
        RcExStdSession::SetEntity(nullptr);
    }
}

RtStatus RcExStdSession::SetEntity(RtEntity *entity) { return RcExEntity::SetEntity(entity); }

RtEntity *RcExStdSession::CreateDefaultSessionEntity(RcString name) {
    return RiEntityCreateSession(name.c_str(), nullptr);
}

RcExSession *RcExStdSession::AsSession(RcExStdSession *session) { return dynamic_cast<RcExSession *>(session); }

char *RcExStdSession::GetFileName() const {
    // Without a kernel session the kernel would answer for the current one.
    if (!m_entity) return nullptr;
    char *name = nullptr;
    return GetVarString(SESSION_FILE_NAME, &name) == 0 ? name : nullptr;
}

RtEntity *RcExStdSession::GetRepository(uint32_t kind) const {
    if (!m_entity) return nullptr;
    RtEntity *directory = nullptr;
    return GetVarEntity(SESSION_REPOSITORY + kind, &directory) == 0 ? directory : nullptr;
}

RtEntity *RcExStdSession::GetCurrentEntity(uint32_t kind) const {
    if (!m_entity) return nullptr;
    RtEntity *current = nullptr;
    return GetVarEntity(SESSION_CURRENT + kind, &current) == 0 ? current : nullptr;
}

RtStatus RcExStdSession::SetCurrentEntity(RtEntity *entity) {
    if (!entity) return 0;
    // Without a kernel session the set would reach the current session.
    if (!m_entity) return REFUSED;
    const RtNat32 kind = RiEntityGetType(entity, nullptr);
    // The entity's own kind picks the variable, so a caller cannot put it under a foreign kind.
    // The two statuses are or-ed so that a failure of either shows in the result; a null entity
    // counts as success and changes nothing.
    RtStatus status = SetVarEntity(SESSION_CURRENT + kind, entity);
    status |= UpdateCurrentEntityReference(kind);
    return status;
}

RtStatus RcExStdSession::SetSessionCurrent() {
    RcExApp *app = RcExApp::GetRcExApp();
    // With an application object its current session wrapper decides; without one the kernel's
    // current session does. If this session is already current, a running render is left alone;
    // otherwise it is cancelled before the kernel switches. The application's own record is read
    // here, not set.
    if (app ? app->GetCurrentSession() == AsSession(this) : RiSessionGet() == m_entity) return 0;
    if (app) app->RenderCancel();
    return RiSessionSet(m_entity);
}

RtStatus RcExStdSession::SetGeometry(RtGeomReference *list, int32_t operation, int32_t argument) {
    // Without a kernel session the list stays the caller's.
    if (!m_entity) return REFUSED;
    RcExCancelRender();
    // The list itself goes to the kernel, without the copy that AddGeometry makes, so the caller
    // must not destroy a list the session has accepted.
    return editGeometry(m_entity, operation, argument, list);
}

RtStatus RcExStdSession::AddGeometry(RtGeomReference *list, int32_t replace) {
    if (!m_entity) return 0;
    RcExCancelRender();
    // The caller keeps its list, since a copy is handed over. A non-zero replace gives operation
    // 4, zero gives operation 5.
    return editWithCopy(m_entity, replace ? EDIT_REPLACE : EDIT_ADD, 0, list);
}

RtStatus RcExStdSession::MergeSession(RcExSession *other, RtEntityMask mask) {
    RtEntity *source = RcExEntity::EntityOf(other);
    if (!source || !m_entity) return 0;
    RcExCancelRender();
    // The other session's geometry joins this session's.
    RtEntity *list = nullptr;
    // This status covers the geometry alone and is what the method returns: neither a missing
    // Current directory nor the result of an attach further down changes it.
    RtStatus status = other->GetVarEntity(SESSION_PRIMITIVES, &list);
    if (status == 0 && list) status = editWithCopy(m_entity, EDIT_ADD, MERGED_GEOMETRY_ID, (RtGeomReference *)list);

    // Then the entities of the other session's current directories whose
    // kinds the mask names.
    RcExEntityFind find(source);
    RtEntity *current = find.BeginFind("Current", RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, 1), 1, nullptr,
                                       1, 0, 1);
    if (!current) return status;
    RcExEntityExpand directories(current);
    int32_t wanted[64];
    // The first call counts the kinds and the second fills the array, which has room for 64. A
    // mask with 65 kinds therefore counts as naming none: every directory below is skipped and
    // just the geometry is merged.
    const int32_t wantedCount = RiEntityMaskGetFlags(mask, nullptr) <= 64 ? RiEntityMaskGetFlags(mask, wanted) : 0;
    // A begin answers the first entity, and the next calls then hand out
    // the whole list from its first entity.
    directories.BeginExpansion(RI_ENTITY_MASK_ENTITIES, 0, 0);
    while (RtEntity *child = directories.GetNextExpandedEntity()) {
        RcExEntityExpand members(child);
        const uint32_t count = members.NumChildren(RI_ENTITY_MASK_ENTITIES);
        if (count == 0 || count == 0xFFFFFFFFu) continue;
        RtData childMask{};
        if (RiEntityGetVariable(child, VARIABLE_CHILD_MASK, &childMask) != 0) continue;
        const RtEntityMask shared =
            wantedCount > 0 ? RiEntityMaskOperation((RtEntityMask)childMask.u.ptr, 1, wantedCount, wanted)
                            : RI_ENTITY_MASK_NONE;
        // One kind in common is enough to let a directory through, and then its members are
        // attached without a test of their own kinds.
        if (shared == RI_ENTITY_MASK_NONE) continue;
        members.BeginExpansion(RI_ENTITY_MASK_ENTITIES, 0, 0);
        while (RtEntity *member = members.GetNextExpandedEntity()) RiEntitySetEntity(m_entity, member, nullptr, ATTACH_FLAGS);
    }
    return status;
}

// ---------------------------------------------------------------- session views

RcExSessionView *RcExStdSession::GetCurrentSessionView() const {
    if (!m_entity) return nullptr;
    RtEntity *view = nullptr;
    if (GetVarEntity(SESSION_CURRENT_VIEW, &view) != 0) return nullptr;
    return FindSessionView(view);
}

RcExSessionView *RcExStdSession::FindSessionView(RtEntity *sessionView) const {
    if (!sessionView) return nullptr;
    for (RcExSessionView *v = m_views; v; v = v->GetNext())
        if (v->GetRtEntity() == sessionView) return v;
    return nullptr;
}

RcExSessionView *RcExStdSession::FindSessionView(WnWindow window) const {
    // A wrapper made from an entity is not given a window by CreateSessionView, so a null window
    // must not be searched for: it could match such a wrapper.
    if (!window) return nullptr;
    for (RcExSessionView *v = m_views; v; v = v->GetNext())
        if (v->GetHWND() == window) return v;
    return nullptr;
}

RcExSessionView *RcExStdSession::CreateSessionView(WnWindow window) {
    RcExCancelRender();
    RtEntity *entity = RcExStdSessionView::CreateDefaultSessionViewEntity(AsSession(this));
    if (!entity) return nullptr;
    RcExSessionView *view = NewSessionView(nullptr);
    if (!view) return nullptr;
    view->SetEntity(entity);
    view->SetNext(m_views);
    m_views = view;
    view->SetHWND(window);
    return view;
}

RcExSessionView *RcExStdSession::CreateSessionView(RtEntity *sessionView) {
    if (!sessionView) return nullptr;
    RcExSessionView *view = NewSessionView(nullptr);
    if (!view) return nullptr;
    // No search for an existing wrapper comes first: a second call for the same entity puts
    // another wrapper at the head of the list, and FindSessionView then finds the newer one.
    view->SetEntity(sessionView);
    view->SetNext(m_views);
    m_views = view;
    return view;
}

void RcExStdSession::DestroySessionView(RcExSessionView *view, int32_t destroyEntity) {
    if (!view) return;
    RcExSessionView *previous = nullptr;
    // The wrapper is taken out of the list before it is deleted, because the list runs through the
    // wrappers themselves and a deleted one would break later walks. A wrapper that is not in the
    // list is still deleted.
    for (RcExSessionView *v = m_views; v; previous = v, v = v->GetNext()) {
        if (v != view) continue;
        if (previous) previous->SetNext(v->GetNext());
        else m_views = v->GetNext();
        break;
    }
    if (destroyEntity && view->GetRtEntity()) RiEntityDestroy(view->GetRtEntity());
    delete view;
}

RtStatus RcExStdSession::CreateAllSessionViews() {
    if (!m_entity) return 0;
    RtEntity *repository = GetRepository(RC_EX_KIND_SESSION_VIEW);
    if (!repository) return 0;
    RtEntityRef *list = nullptr;
    if (RiEntityGetChildren(repository, RI_ENTITY_MASK_ENTITIES, 0, &list) < 0) return 0;
    RtStatus status = 0;
    // An empty repository gets one default view, which is made current and put in a list of one,
    // so that the steps below serve both cases.
    if (!list) {
        RtEntity *made = RcExStdSessionView::CreateDefaultSessionViewEntity(AsSession(this));
        if (!made) return 0;
        status = SetVarEntity(SESSION_CURRENT_VIEW, made);
        if (status != 0) return status;
        list = RiEntityRefPrepend(nullptr, made);
        if (!list) return status;
    }
    RtEntity *current = nullptr;
    status = GetVarEntity(SESSION_CURRENT_VIEW, &current);
    if (status != 0 || !current) {
        status = SetVarEntity(SESSION_CURRENT_VIEW, list->entity);
        if (status != 0) {
            RiEntityRefDestroy(list);
            return status;
        }
    }
    // Wrappers are added at the head, so entities A, B, C end up in the session's list as C, B, A.
    for (RtEntityRef *n = list; n; n = n->next) CreateSessionView(n->entity);
    RiEntityRefDestroy(list);
    return status;
}

RcExSessionView *RcExStdSession::NewSessionView(RtEntity *sessionView) { return new RcExSessionView(sessionView); }

RtStatus RcExStdSession::UpdateCurrentEntityReference(uint32_t) { return 0; }

// ---------------------------------------------------------------- MFC layer

RcExMFCSession::~RcExMFCSession() = default;

// ---------------------------------------------------------------- GUIFW layer

RcExGUIFWSession::~RcExGUIFWSession() {
    // The session owns the texts it was given.
    std::free(m_beginUpdateFile);
    std::free(m_endUpdateFile);
    m_beginUpdateFile = nullptr;
    m_endUpdateFile = nullptr;
}

void RcExGUIFWSession::SetBeginUpdateSmcFilename(char *name) {
    // Ownership of the text passes to the session, so it must come from malloc or a relative of
    // it; null clears the name. Without this test, setting the pointer already held would free it
    // and then keep it.
    if (name == m_beginUpdateFile) return;
    std::free(m_beginUpdateFile);
    m_beginUpdateFile = name;
}

void RcExGUIFWSession::SetEndUpdateSmcFilename(char *name) {
    if (name == m_endUpdateFile) return;
    std::free(m_endUpdateFile);
    m_endUpdateFile = name;
}

// ---------------------------------------------------------------- the session

RcExSession::~RcExSession() = default;
