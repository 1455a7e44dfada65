// Walks over a session's main primitives and a view's selection, and the
// user's selection in a render view: by pick, by material or everything.
//
// Primitive lists are the kernel's rings of RtGeomReference nodes held by
// their last node. Lists the kernel answers stay the kernel's; a list given
// to SetSelection is taken over (the session view keeps a copy of its own,
// so the list's nodes are freed once both have been served).
#include "quarnfw/rcexselect.h"

#include "quarn/riselect.h"
#include "quarn/rixform.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexfind.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"
#include "rcexint.h"

namespace {

// Walks two kernel-owned rings, the session's main primitives and the view's selection, and turns
// clicks or whole-scene requests into edits of the selection. That selection is held twice, by the
// session and by the session view, so a change is sent to both. RcExSelect builds a short-lived
// RcExPrimTravTool on its view, gathers or copies a primitive list and hands it to SetSelection;
// inversion sends its toggle edits to both holders directly, and a plain pick leaves the change to
// the view. The render is cancelled before a ring is read or a selection is changed.
constexpr RtNat32 SESSION_MAIN_LIST = 0xC0000Au;
constexpr RtNat32 SESSION_PRIMITIVE_REPOSITORY = 0xC0840Au;
constexpr RtNat32 VIEW_SELECTION = 0xB00010u;
constexpr RtNat32 VIEW_PICK_RESULT = 0xB00029u;
constexpr RtNat32 VIEW_PICK_NORMAL = 0xB0002Au;
constexpr RtNat32 VIEW_SELECTION_STAMP = 0xB0002Eu;
constexpr RtNat32 VIEW_EDIT_LISTS = 0xB08003u;
constexpr RtNat32 VIEW_PICK = 0xB08005u;
constexpr RtNat32 VIEW_PICK_SETTING = 0xB08031u;
constexpr RtNat32 PRIMITIVE_ENTITY_PRIM = 0xA00002u;
constexpr RtNat32 ENTITY_TOP_ANCESTOR = 27u;
constexpr RtNat32 ACTION_READ_VARIABLE = 8u;

// List edits: 0x4 the geometry list, 0x8 the selection list; low two bits
// replace, add, remove, toggle; 0x20 destroys the primitives dropped.
constexpr RtNat32 EDIT_SELECTION_REPLACE = 0x8u;
// 0x8 for the selection list plus 3 for toggle, giving 0xB.
constexpr RtNat32 EDIT_SELECTION_TOGGLE = 0xBu;
constexpr RtNat32 EDIT_GEOMETRY_ADD = 0x25u;
// 0x4 for the geometry list plus 2 for remove. Without 0x20 the primitives taken out are not
// destroyed.
constexpr RtNat32 EDIT_GEOMETRY_REMOVE = 0x6u;

constexpr uint32_t PICK_POINT = 0x10000u;
constexpr uint32_t PICK_NORMAL = 0x200000u;
constexpr uint32_t PICK_ILLUMINANCE = 0x180000u;


// True means the variable could be read, not that it holds something: the pointer may still be
// null, so callers test both. On failure out is left untouched, which is why callers set it to
// null first.
bool readPointer(RtEntity *entity, RtNat32 id, void **out) {
    RtData value{};
    if (!entity || RI_STATUS_FAILED(RiEntityGetVariable(entity, id, &value))) return false;
    *out = value.u.ptr;
    return true;
}

// The session takes the list when the edit succeeds; a refused edit leaves
// it with the caller, whose nodes are freed here.
RtStatus editSessionLists(RtEntity *session, RtNat32 operation, RtGeomReference *list) {
    const RtStatus status = RcExEditSessionLists(session, operation, 0, list);
    if (RI_STATUS_FAILED(status) && list) RiPrimitiveReferenceDestroy(list, 0);
    return status;
}

// The session view edits a copy of the list; the list stays the caller's.
RtStatus editViewLists(RtEntity *view, RtNat32 operation, RtGeomReference *list) {
    return RiEntityAction(view, VIEW_EDIT_LISTS, operation, (RtNat32)0, (RtEntity *)list);
}

// Takes the primitive of the node that holds the list, which is also the one the walks hand out
// first. An empty list gives null.
RtPrim *firstPrimitive(RtGeomReference *list) { return list ? (RtPrim *)list->entity : nullptr; }

// Bounds are minimum and maximum pairs per axis: x in 0 and 1, y in 2 and 3, z in 4 and 5. They
// start inside out, so the first box grown into them replaces both ends.
void resetBounds(double bounds[6]) {
    for (int axis = 0; axis < 3; ++axis) {
        bounds[2 * axis] = 1e20;
        bounds[2 * axis + 1] = -1e20;
    }
}

// Widens each axis on its own. With x at 2 to 5, a box of 4 to 9 leaves the minimum at 2 and moves
// the maximum to 9. The two tests are independent because the first box after a reset has to set
// both ends.
void growBounds(double bounds[6], const double box[6]) {
    for (int axis = 0; axis < 3; ++axis) {
        if (box[2 * axis] < bounds[2 * axis]) bounds[2 * axis] = box[2 * axis];
        if (box[2 * axis + 1] > bounds[2 * axis + 1]) bounds[2 * axis + 1] = box[2 * axis + 1];
    }
}

} // namespace

// ---- RcExPrimTravTool ---------------------------------------------------------

RcExPrimTravTool::~RcExPrimTravTool() = default;

// The tool's own session wins; otherwise the application's current one is used. Null when there is
// no application or no current session, so callers check the result before editing.
RtEntity *RcExPrimTravTool::GetRtSession() {
    if (m_session) return m_session->GetRtEntity();
    RcExApp *app = RcExApp::GetRcExApp();
    RcExSession *current = app ? app->GetCurrentSession() : nullptr;
    return current ? current->GetRtEntity() : nullptr;
}

// Starts a walk and drops any walk of either kind already running on this tool, so main and
// selected walks can't be interleaved on one object. Returns the kernel's own ring, or null when
// there is no session or no primitives; copy it before giving it to something that takes a list
// over.
RtGeomReference *RcExPrimTravTool::BeginMainPrimitives() {
    m_selList = m_selCursor = nullptr;
    m_selFirst = 0;
    m_mainList = m_mainCursor = nullptr;
    m_mainFirst = 0;
    RcExCancelRender();
    void *list = nullptr;
    if (!readPointer(GetRtSession(), SESSION_MAIN_LIST, &list) || !list) return nullptr;
    m_mainList = m_mainCursor = (RtGeomReference *)list;
    m_mainFirst = 1;
    return m_mainList;
}

// Needs BeginMainPrimitives first. The flag tells the first visit of the starting node from the
// return to it, since the cursor is at the same node both times. A ring A, B, C held by C is
// handed out as C, A, B and then null.
RtPrim *RcExPrimTravTool::GetNextMainPrimitive() {
    if (!m_mainList) return nullptr;
    if (m_mainFirst) {
        m_mainFirst = 0;
        return (RtPrim *)m_mainList->entity;
    }
    m_mainCursor = m_mainCursor->next;
    if (m_mainCursor == m_mainList) {
        // Clearing the list ends the walk for good: further calls return null until the next
        // begin.
        m_mainList = m_mainCursor = nullptr;
        return nullptr;
    }
    return (RtPrim *)m_mainCursor->entity;
}

// The mirror of BeginMainPrimitives for the view's selection. It needs a view, and it also ends a
// running main walk.
RtGeomReference *RcExPrimTravTool::BeginSelectedPrimitives() {
    m_mainList = m_mainCursor = nullptr;
    m_mainFirst = 0;
    m_selList = m_selCursor = nullptr;
    m_selFirst = 0;
    RcExCancelRender();
    void *list = nullptr;
    if (!m_view || !readPointer(m_view->GetRtSessionView(), VIEW_SELECTION, &list) || !list) return nullptr;
    m_selList = m_selCursor = (RtGeomReference *)list;
    m_selFirst = 1;
    return m_selList;
}

// Same ring walk as GetNextMainPrimitive, on the selection's own cursor and flag.
RtPrim *RcExPrimTravTool::GetNextSelectedPrimitive() {
    if (!m_selList) return nullptr;
    if (m_selFirst) {
        m_selFirst = 0;
        return (RtPrim *)m_selList->entity;
    }
    m_selCursor = m_selCursor->next;
    if (m_selCursor == m_selList) {
        m_selList = m_selCursor = nullptr;
        return nullptr;
    }
    return (RtPrim *)m_selCursor->entity;
}

// Takes the list over in every case, even when view or session is missing, so callers must not use
// or free it afterwards. Returns 0 whether or not the edits succeed.
RtStatus RcExPrimTravTool::SetSelection(RtGeomReference *list) {
    RtEntity *view = m_view ? m_view->GetRtSessionView() : nullptr;
    RtEntity *session = GetRtSession();
    if (!view || !session) {
        if (list) RiPrimitiveReferenceDestroy(list, 0);
        return 0;
    }
    if (list) {
        // The session keeps the nodes it is given, while the view copies them. The session
        // therefore gets a copy, and the original can be freed once the view has been served.
        if (RtGeomReference *copy = RiPrimitiveReferenceCopy(list, 0))
            editSessionLists(session, EDIT_SELECTION_REPLACE, copy);
        editViewLists(view, EDIT_SELECTION_REPLACE, list);
        RiPrimitiveReferenceDestroy(list, 0);
    } else {
        // Replacing with a null list empties the selection in both holders.
        editViewLists(view, EDIT_SELECTION_REPLACE, nullptr);
        editSessionLists(session, EDIT_SELECTION_REPLACE, nullptr);
    }
    return 0;
}

RtStatus RcExPrimTravTool::AddPrimitives(RtGeomReference *list) {
    RtEntity *session = GetRtSession();
    if (list && session) editSessionLists(session, EDIT_GEOMETRY_ADD, list);
    return 0;
}

// A refused edit still returns 0, and editSessionLists then frees the nodes.
RtStatus RcExPrimTravTool::RemovePrimitives(RtGeomReference *list) {
    RtEntity *session = GetRtSession();
    if (list && session) editSessionLists(session, EDIT_GEOMETRY_REMOVE, list);
    return 0;
}

// Primitives that yield no box are skipped. If none yields one, the result stays inside out, 1e20
// to -1e20 on each axis, and 0 is still returned, so callers detect an empty scene by a minimum
// above its maximum. Resets the tool's walks.
RtStatus RcExPrimTravTool::GetBound(double bounds[6]) {
    resetBounds(bounds);
    BeginMainPrimitives();
    double box[6];
    for (RtPrim *prim = GetNextMainPrimitive(); prim; prim = GetNextMainPrimitive())
        if (RcExPrimitiveBox(prim, box)) growBounds(bounds, box);
    return 0;
}

// As GetBound, over the view's selection; an empty selection also leaves the bounds inside out.
RtStatus RcExPrimTravTool::GetSelectedBound(double bounds[6]) {
    resetBounds(bounds);
    BeginSelectedPrimitives();
    double box[6];
    for (RtPrim *prim = GetNextSelectedPrimitive(); prim; prim = GetNextSelectedPrimitive())
        if (RcExPrimitiveBox(prim, box)) growBounds(bounds, box);
    return 0;
}

// ---- RcExSelect -----------------------------------------------------------------

namespace {

// Without a mode object a click is a plain pick with word 0x60000. That word has none of the
// point, normal or illuminance bits, so SelectionGetIntersection then fills in the primitive
// alone.
uint32_t modeWordOf(RcExSelectionMode *mode) { return mode ? mode->GetSelectMode() : 0x60000u; }
RcExSelectionModeAux kindOf(RcExSelectionMode *mode) { return mode ? mode->GetSelectModeAux() : RC_EX_SELECT_PICK; }

// Leaves stamp untouched on failure, so the caller's starting value stands.
bool readStamp(RtEntity *view, uint32_t *stamp) {
    RtData value{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(view, VIEW_SELECTION_STAMP, &value))) return false;
    *stamp = value.u.n32;
    return true;
}

} // namespace

RcExSelect::~RcExSelect() = default;

void RcExSelect::SelectionClickEvent(int32_t x, int32_t y, int32_t repaint) {
    RcExCancelRender();
    RtEntity *view = m_view ? m_view->GetRtSessionView() : nullptr;
    if (!view) return;
    bool changed = false;
    switch (kindOf(m_mode)) {
    case RC_EX_SELECT_PICK: {
        // The stamp is compared around the pick so that a click that changes nothing causes no
        // repaint. If it can't be read beforehand, 0xFFFFFFFF stands in and nearly any later stamp
        // counts as a change.
        uint32_t before = 0xFFFFFFFFu;
        if (!readStamp(view, &before)) before = 0xFFFFFFFFu;
        RtData setting{};
        setting.type = RI_TYPE_GENERICPTR;
        setting.u.ptr = (void *)(uintptr_t)5;
        RiEntitySetVariable(view, VIEW_PICK_SETTING, &setting);
        RiEntityAction(view, VIEW_PICK, x, y, (RtNat32)modeWordOf(m_mode));
        uint32_t after = 0;
        changed = readStamp(view, &after) && after != before;
        break;
    }
    case RC_EX_SELECT_BY_MATERIAL:
        PickByMaterial(view, x, y);
        // Counted as changed without comparing stamps, so a requested repaint follows even if
        // nothing was found.
        changed = true;
        break;
    case RC_EX_SELECT_ALL:
        PickAllPrimitiveEntities(view);
        changed = true;
        break;
    default: break;
    }
    if (repaint && changed) m_view->Repaint();
}

// The main list belongs to the kernel and SetSelection frees what it gets, hence the copy. An
// empty scene passes null, which clears the selection.
void RcExSelect::SelectionAll(int32_t repaint) {
    RcExCancelRender();
    RcExPrimTravTool tool(nullptr, m_view);
    RtGeomReference *main = tool.BeginMainPrimitives();
    tool.SetSelection(main ? RiPrimitiveReferenceCopy(main, 0) : nullptr);
    if (repaint && m_view) m_view->Repaint();
}

// Toggling the whole main list flips each primitive: with A, B, C present and B selected, A and C
// end up selected.
void RcExSelect::SelectionInvertAll(int32_t repaint) {
    RcExCancelRender();
    RcExPrimTravTool tool(nullptr, m_view);
    RtGeomReference *main = tool.BeginMainPrimitives();
    RtEntity *view = m_view ? m_view->GetRtSessionView() : nullptr;
    RtEntity *session = tool.GetRtSession();
    if (main && view && session) {
        if (RtGeomReference *forSession = RiPrimitiveReferenceCopy(main, 0))
            editSessionLists(session, EDIT_SELECTION_TOGGLE, forSession);
        // The view needs a list of its own, because the first copy now belongs to the session or
        // has been freed. The view only copies this one, so it is destroyed here.
        if (RtGeomReference *forView = RiPrimitiveReferenceCopy(main, 0)) {
            editViewLists(view, EDIT_SELECTION_TOGGLE, forView);
            RiPrimitiveReferenceDestroy(forView, 0);
        }
    }
    if (repaint && m_view) m_view->Repaint();
}

void RcExSelect::SelectionClear(int32_t repaint) {
    RcExCancelRender();
    RcExPrimTravTool tool(nullptr, m_view);
    tool.SetSelection(nullptr);
    if (repaint && m_view) m_view->Repaint();
}

// Returns 2 for a null material and 0 otherwise. When no primitive matches, the existing selection
// is kept rather than cleared.
RtStatus RcExSelect::SelectionByMaterial(RtEntity *material) {
    if (!material) return 2;
    RcExPrimTravTool tool(nullptr, m_view);
    RtGeomReference *found = nullptr;
    tool.BeginMainPrimitives();
    // Appending follows the list's last node: one step per primitive.
    for (RtPrim *prim = tool.GetNextMainPrimitive(); prim; prim = tool.GetNextMainPrimitive())
        if (RiPrimitiveGetEntity(prim, RC_EX_KIND_MATERIAL) == material) found = RiPrimitiveReferenceAppend(found, prim);
    if (found) tool.SetSelection(found);
    return 0;
}

// The same search by the kernel's material instead of the material entity.
RtStatus RcExSelect::SelectionByMaterial(RtMaterial *material) {
    if (!material) return 2;
    RcExPrimTravTool tool(nullptr, m_view);
    RtGeomReference *found = nullptr;
    tool.BeginMainPrimitives();
    for (RtPrim *prim = tool.GetNextMainPrimitive(); prim; prim = tool.GetNextMainPrimitive())
        if (RiPrimitiveGetMaterial(prim) == material) found = RiPrimitiveReferenceAppend(found, prim);
    if (found) tool.SetSelection(found);
    return 0;
}

// Clears the selection and repaints before picking, so the old selection is lost even if the pick
// fails. A miss still returns 0 with prim set to null. Point, normal and uv are written only when
// the mode word asks for them and the value can be read; otherwise they keep the caller's
// contents.
RtStatus RcExSelect::SelectionGetIntersection(int32_t x, int32_t y, RtPrim **prim, double point[3],
                                              double normal[3], double uv[3]) {
    RtEntity *view = m_view ? m_view->GetRtSessionView() : nullptr;
    if (!view) return 2;
    SelectionClear(1);
    const uint32_t mode = modeWordOf(m_mode);
    const RtStatus picked = RiEntityAction(view, VIEW_PICK, x, y, (RtNat32)mode);
    if (RI_STATUS_FAILED(picked)) return picked;
    void *result = nullptr;
    readPointer(view, VIEW_PICK_RESULT, &result);
    auto *hit = (RtPickResult *)result;
    RtData item{};
    if (prim) *prim = hit && !RI_STATUS_FAILED(RiPickResultGet(hit, RI_PICK_ITEM_PRIMITIVE, &item))
                          ? (RtPrim *)item.u.ptr
                          : nullptr;
    if (hit && (mode & PICK_POINT) && point && !RI_STATUS_FAILED(RiPickResultGet(hit, RI_PICK_ITEM_POINT, &item)))
        for (int i = 0; i < 3; ++i) point[i] = item.u.dv[i];
    RtData value{};
    if ((mode & PICK_NORMAL) && normal && !RI_STATUS_FAILED(RiEntityGetVariable(view, VIEW_PICK_NORMAL, &value)))
        for (int i = 0; i < 3; ++i) normal[i] = value.u.dv[i];
    // The illuminance mask covers two bits, and either one is enough.
    if (hit && (mode & PICK_ILLUMINANCE) && uv &&
        !RI_STATUS_FAILED(RiPickResultGet(hit, RI_PICK_ITEM_USER_VALUE, &item)))
        for (int i = 0; i < 3; ++i) uv[i] = item.u.dv[i];
    return 0;
}

RtEntity *RcExSelect::GetEntityFromSelection(uint32_t type) {
    RcExPrimTravTool tool(nullptr, m_view);
    RtPrim *prim = firstPrimitive(tool.BeginSelectedPrimitives());
    return prim ? RiPrimitiveGetEntity(prim, type) : nullptr;
}

// Entity kinds the primitive lacks leave the session's current entity of that kind as it was.
// Returns 0 even with nothing selected.
RtStatus RcExSelect::SetCurrentEntitiesFromSelection() {
    RcExPrimTravTool tool(nullptr, m_view);
    RtPrim *prim = firstPrimitive(tool.BeginSelectedPrimitives());
    RcExApp *app = RcExApp::GetRcExApp();
    RcExSession *session = app ? app->GetCurrentSession() : nullptr;
    if (!prim || !session) return 0;
    for (uint32_t kind : {RC_EX_KIND_MATERIAL, RC_EX_KIND_TEXTURE_SPACE, RC_EX_KIND_RADIOSITY_REF})
        if (RtEntity *entity = RiPrimitiveGetEntity(prim, kind)) session->SetCurrentEntity(entity);
    return 0;
}

// The pick puts its hit in the view's selection, which is read back to find the material. A
// material entity is preferred; the kernel material is used only when there is none. With neither,
// the picked selection stays.
void RcExSelect::PickByMaterial(RtEntity *sessionView, int32_t x, int32_t y) {
    RcExCancelRender();
    RiEntityAction(sessionView, VIEW_PICK, x, y, (RtNat32)0);
    RcExPrimTravTool tool(nullptr, m_view);
    RtPrim *prim = firstPrimitive(tool.BeginSelectedPrimitives());
    if (!prim) return;
    if (RtEntity *material = RiPrimitiveGetEntity(prim, RC_EX_KIND_MATERIAL))
        SelectionByMaterial(material);
    else if (RtMaterial *kernelMaterial = RiPrimitiveGetMaterial(prim))
        SelectionByMaterial(kernelMaterial);
}

// Selects through the entity tree rather than the main list: from the view up to its session, then
// across the children of the primitive repository. Gives up without touching the selection if the
// top ancestor is not a session or there is no repository.
void RcExSelect::PickAllPrimitiveEntities(RtEntity *sessionView) {
    void *top = nullptr;
    if (!readPointer(sessionView, ENTITY_TOP_ANCESTOR, &top) || !top ||
        !RiEntityIsType((RtEntity *)top, RC_EX_KIND_SESSION))
        return;
    RtEntity *repository = nullptr;
    if (RI_STATUS_FAILED(RiEntityAction((RtEntity *)top, ACTION_READ_VARIABLE, SESSION_PRIMITIVE_REPOSITORY,
                                        &repository)) ||
        !repository)
        return;
    RtGeomReference *found = nullptr;
    RcExEntityExpand children(repository);
    // The first next call hands out the first child again: begin, then walk.
    children.BeginExpansion(0, RC_EX_KIND_PRIMITIVE, 0);
    while (RtEntity *child = children.GetNextExpandedEntity()) {
        void *prim = nullptr;
        if (readPointer(child, PRIMITIVE_ENTITY_PRIM, &prim) && prim) found = RiPrimitiveReferenceAppend(found, prim);
    }
    // With no primitives found, SetSelection is not called, as a null list would clear the
    // selection.
    if (found) {
        RcExPrimTravTool tool(nullptr, m_view);
        tool.SetSelection(found);
    }
}
