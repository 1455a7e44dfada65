// rfentityhelp.cpp - access tests, drop effects, edit-control tests,
// reference-list copies, child searches, the marked directory walk and the
// copy of a shader's arguments.

#include "quarnfw/rfentityhelp.h"

#include "quarnfw/rfapp.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "quarnfw/rfmodule.h"
#include "quarnfw/rfole.h"
#include "quarnwin.h"

namespace entityhelp {

constexpr RtStatus REFUSED = 0x40000002u;

// Generic entity variables and actions of the session manager.
constexpr RtNat32 VAR_OWN_RIGHTS = 0x8000Au;   // access bits, references not followed
constexpr RtNat32 VAR_FLAGS = 0x8009u;         // the flag word
constexpr RtNat32 VAR_MATERIAL_FLAGS = 0x308003u;
constexpr RtNat32 ACTION_CHECK_REGENERATE = 0x18001u;
constexpr RtNat32 ACTION_QUERY_ARG = 10u;
constexpr RtNat32 ACTION_SET_ARG = 0x8009u;
constexpr RtNat32 QUERY_ARG_IDS = 0x170027u;
constexpr RtNat32 QUERY_ARG_VALUE = 0x170002u;
constexpr RtNat32 CHECK_LEAVE_PARENT = 0x10001u;

constexpr RtNat32 RIGHT_READ = 1, RIGHT_WRITE = 2, RIGHT_PARENT = 8;
constexpr RtNat32 MARK = 0x1000u;
constexpr RtNat32 BITS_ADD = 0x40000000u, BITS_CLEAR = 0x80000000u;
constexpr RtNat32 MATERIAL_USES_TEXTURE_SPACE = 0x10000u;
constexpr RtNat32 TYPE_DIRECTORY = 1, TYPE_SCHEME = 21;

// The entities of a list in order, null entries left out.
std::vector<RtEntity *> entitiesOf(RtEntityRef *list) {
    std::vector<RtEntity *> out;
    for (const RtEntityRef *n = list; n; n = n->next)
        if (n->entity) out.push_back(n->entity);
    return out;
}

// The entity's own access bits; false when they cannot be read. A null
// entity would address the kernel's current entity of the variable's class,
// so it has none here.
bool rightsOf(RtEntity *entity, RtNat32 &rights) {
    if (!entity) return false;
    RtData value{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(entity, VAR_OWN_RIGHTS, &value))) return false;
    rights = value.u.n32;
    return true;
}

bool hasRights(RtEntity *entity, RtNat32 needed) {
    RtNat32 rights = 0;
    return rightsOf(entity, rights) && (rights & needed) == needed;
}

// 1 when the entity test holds for at least one entity of the list.
template <typename Test> int anyOf(RtEntityRef *list, Test test) {
    for (RtEntity *e : entitiesOf(list))
        if (test(e)) return 1;
    return 0;
}

bool canRegenerate(RtEntity *entity) {
    return entity && !RI_STATUS_FAILED(RiEntityAction(entity, ACTION_CHECK_REGENERATE));
}

// Whether the window is an edit control: the edit class's own procedure, or
// a subclass that says it takes a selection.
bool isEditControl(WnWindow window) {
    WnWindowClass edit{};
    if (WnGetClassInfo(nullptr, "EDIT", &edit) && edit.proc && WnGetWindowProc(window) == edit.proc) return true;
    return (WnSendMessage(window, WN_WM_GETDLGCODE, 0, 0) & WN_DLGC_HASSETSEL) != 0;
}

// The focused edit control and whether its selection is non-empty; null
// when the focus is elsewhere.
WnWindow focusedEdit(bool &hasSelection) {
    hasSelection = false;
    WnWindow focus = WnGetFocus();
    if (!focus || !isEditControl(focus)) return nullptr;
    uint32_t start = 0, end = 0;
    WnSendMessage(focus, WN_EM_GETSEL, (WnWParam)&start, (WnLParam)&end);
    hasSelection = start != end;
    return focus;
}

// The children of `entity` in `mask`, up to `limit` of them, as found by the
// session manager's search one level deep, without the entity itself.
std::vector<RtEntity *> childrenIn(RtEntity *entity, RtEntityMask mask, RtInt32 limit) {
    std::vector<RtEntity *> out;
    if (!entity) return out;
    RtEntityRef *found = nullptr;
    // The search meets the base itself first: one more match is asked for so
    // that a base of the mask does not hide the first child.
    const RtInt32 count = RiEntityFind(entity, nullptr, mask, nullptr, 1, 0, limit + 1, &found);
    if (count > 0) {
        // Matches come in the reverse of the order in which they were met.
        std::vector<RtEntity *> met = entitiesOf(found);
        std::reverse(met.begin(), met.end());
        for (RtEntity *e : met)
            if (e != entity && (RtInt32)out.size() < limit) out.push_back(e);
    }
    RiEntityRefDestroy(found);
    return out;
}

RtEntityMask maskOf(unsigned type) {
    return type == 0 ? RI_ENTITY_MASK_ENTITIES : RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, (RtInt32)type);
}

// The walk of RfDirectorySchemeContainsType. `path` holds the entities being
// looked below: an entity whose mark could not be set (no right to change
// its flag word) is still never entered twice on one path.
int containsType(RtEntity *entity, unsigned type, std::vector<RtEntity *> &path) {
    const bool container = RiEntityIsType(entity, TYPE_DIRECTORY) || RiEntityIsType(entity, TYPE_SCHEME);
    if (!container || RfEntityIsMarked(entity) || std::find(path.begin(), path.end(), entity) != path.end())
        return RiEntityIsType(entity, type) ? 1 : 0;
    const bool marked = RfEntitySetMark(entity, 1) == RI_OK;
    path.push_back(entity);
    RtEntityRef *children = nullptr;
    int answer = 0;
    if (RiEntityGetChildren(entity, RI_ENTITY_MASK_ENTITIES, 0, &children) > 0) {
        for (RtEntity *child : entitiesOf(children)) {
            answer = containsType(child, type, path);
            if (answer) break;
        }
    }
    RiEntityRefDestroy(children);
    path.pop_back();
    if (marked) RfEntitySetMark(entity, 0);
    return answer;
}

} // namespace entityhelp

using namespace entityhelp;

int RfEntityHaveWriteAccess(RtEntity *entity) {
    RcResourceGuard guard;
    RtNat32 rights = 0;
    return rightsOf(entity, rights) ? (int)(rights & RIGHT_WRITE) : 0;
}

int RfEntityHaveWriteAccess(RtEntityRef *list) {
    RcResourceGuard guard;
    return anyOf(list, [](RtEntity *e) { return hasRights(e, RIGHT_WRITE); });
}

int RfEntityHaveReadAccess(RtEntity *entity) {
    RcResourceGuard guard;
    return hasRights(entity, RIGHT_READ) ? 1 : 0;
}

int RfEntityHaveReadAccess(RtEntityRef *list) {
    RcResourceGuard guard;
    return anyOf(list, [](RtEntity *e) { return hasRights(e, RIGHT_READ); });
}

int RfEntityCanDelete(RtEntity *entity) {
    RcResourceGuard guard;
    return hasRights(entity, RIGHT_PARENT) ? 1 : 0;
}

int RfEntityCanDelete(RtEntityRef *list) {
    RcResourceGuard guard;
    return anyOf(list, [](RtEntity *e) { return hasRights(e, RIGHT_PARENT); });
}

int RfEntityCanCut(RtEntity *entity) {
    RcResourceGuard guard;
    return hasRights(entity, RIGHT_PARENT | RIGHT_READ) ? 1 : 0;
}

int RfEntityCanCut(RtEntityRef *list) {
    RcResourceGuard guard;
    return anyOf(list, [](RtEntity *e) { return hasRights(e, RIGHT_PARENT | RIGHT_READ); });
}

int RfEntityCanCopy(RtEntity *entity) {
    RcResourceGuard guard;
    return hasRights(entity, RIGHT_READ) ? 1 : 0;
}

int RfEntityCanCopy(RtEntityRef *list) {
    RcResourceGuard guard;
    return anyOf(list, [](RtEntity *e) { return hasRights(e, RIGHT_READ); });
}

int RfEntityCanRegenerateImage(RtEntity *entity) {
    RcResourceGuard guard;
    return canRegenerate(entity) ? 1 : 0;
}

int RfEntityCanRegenerateImage(RtEntityRef *list) {
    RcResourceGuard guard;
    return anyOf(list, canRegenerate);
}

unsigned RfEntityListDropEffects(RtEntityRef *list) {
    RcResourceGuard guard;
    unsigned effects = RF_DROPEFFECT_LINK;
    for (RtEntity *e : entitiesOf(list)) {
        if (hasRights(e, RIGHT_READ)) effects |= RF_DROPEFFECT_COPY;
        if (RiEntitySetEntity(nullptr, e, nullptr, CHECK_LEAVE_PARENT) == RI_OK) effects |= RF_DROPEFFECT_MOVE;
    }
    return effects;
}

int RfEditCanCopy(void) {
    RcResourceGuard guard;
    bool selection = false;
    return focusedEdit(selection) && selection ? 1 : 0;
}

int RfEditCanCut(void) {
    RcResourceGuard guard;
    bool selection = false;
    WnWindow edit = focusedEdit(selection);
    return edit && selection && !(WnGetWindowStyle(edit) & WN_ES_READONLY) ? 1 : 0;
}

RtEntityRef *RfEntityRefListDuplicate(RtEntityRef *list, int mode) {
    RcResourceGuard guard;
    std::vector<RtEntity *> entities;
    for (RtEntity *e : entitiesOf(list)) {
        RtEntity *made = mode == 0 ? e : mode == 1 ? RiEntityCreateReference(nullptr, e) : RiEntityCopy(e, nullptr);
        if (made) entities.push_back(made);
    }
    // Built from the back, so that prepending keeps the order.
    RtEntityRef *copy = nullptr;
    for (auto e = entities.rbegin(); e != entities.rend(); ++e) {
        RtEntityRef *head = RiEntityRefPrepend(copy, *e);
        if (!head) {
            // No list to hand the new entities back in: they go again.
            RiEntityRefDestroy(copy);
            if (mode != 0)
                for (RtEntity *made : entities) RiEntityDestroy(made);
            return nullptr;
        }
        copy = head;
    }
    return copy;
}

RtEntity *RfEntityGetChildOfType(RtEntity *entity, unsigned type) {
    RcResourceGuard guard;
    std::vector<RtEntity *> found = childrenIn(entity, maskOf(type), 1);
    return found.empty() ? nullptr : found.front();
}

int RfEntityHasChildren(RtEntity *entity, unsigned type) {
    RcResourceGuard guard;
    return childrenIn(entity, maskOf(type), 1).empty() ? 0 : 1;
}

int RfEntityMaterialUsesTextureSpace(RtEntity *material) {
    RcResourceGuard guard;
    if (!material) return 0;
    RtData value{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(material, VAR_MATERIAL_FLAGS, &value))) return 0;
    return (value.u.n32 & MATERIAL_USES_TEXTURE_SPACE) ? 1 : 0;
}

int RfDirectorySchemeContainsType(RtEntity *entity, unsigned type) {
    RcResourceGuard guard;
    if (!entity) return 0;
    std::vector<RtEntity *> path;
    return containsType(entity, type, path);
}

unsigned RfShaderEntityCopyArgs(RtEntity *target, RtEntity *source) {
    RcResourceGuard guard;
    if (!target || !source) return REFUSED;
    RtData listed{};
    RtStatus status = RiEntityAction(source, ACTION_QUERY_ARG, 0u, QUERY_ARG_IDS, &listed);
    if (RI_STATUS_FAILED(status)) return status;
    const RtNat16 *array = (const RtNat16 *)listed.u.arr.data;
    if (listed.u.arr.count == 0) return status;
    if (!array) return status | REFUSED;
    // The ids are the shader table's buffer: kept aside before the queries
    // below may reuse it.
    const std::vector<RtNat16> ids(array, array + listed.u.arr.count);
    for (RtNat16 id : ids) {
        RtData value{};
        const RtStatus read = RiEntityAction(source, ACTION_QUERY_ARG, (RtNat32)id, QUERY_ARG_VALUE, &value);
        status |= read;
        // A value that could not be read is not written over the target's.
        if (RI_STATUS_FAILED(read)) continue;
        status |= RiEntityAction(target, ACTION_SET_ARG, (RtNat32)id, &value);
    }
    return status;
}

int RfEntityIsMarked(RtEntity *entity) {
    RcResourceGuard guard;
    if (!entity) return 0;
    RtData value{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(entity, VAR_FLAGS, &value))) return 0;
    return (value.u.n32 & MARK) ? 1 : 0;
}

RtStatus RfEntitySetMark(RtEntity *entity, int on) {
    RcResourceGuard guard;
    if (!entity) return REFUSED;
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    value.u.n32 = (on ? BITS_ADD : BITS_CLEAR) | MARK;
    return RiEntitySetVariable(entity, VAR_FLAGS, &value);
}

unsigned RfEntityRegenerateImage(RtEntity *entity) {
    RcResourceGuard guard;
    if (RcApplication *app = RfApp()) app->RenderCancel();
    return entity ? (unsigned)RiEntityAction(entity, 0x8001u) : 0x40000002u;
}

unsigned RfEntityRegenerateImage(RtEntityRef *list) {
    RcResourceGuard guard;
    unsigned result = 0;
    for (RtEntity *e : entitiesOf(list)) result |= RfEntityRegenerateImage(e);
    return result;
}

// ------------------------------------------------------------- the clipboard

namespace entityhelp {

constexpr uint32_t WM_COPY = 0x0301, WM_PASTE = 0x0302;
constexpr RtNat32 CHECK_PASTE = 0x20001u, CHECK_PASTE_CUT = 0x30001u;

// The focused edit control, null when the focus is elsewhere.
WnWindow focusedEditControl() {
    WnWindow focus = WnGetFocus();
    return focus && isEditControl(focus) ? focus : nullptr;
}

// Whether the window is a list or tree control (its class's own procedure).
bool isListOrTree(WnWindow window) {
    for (const char *name : {"SysListView32", "SysTreeView32"}) {
        WnWindowClass c{};
        if (WnGetClassInfo(nullptr, name, &c) && c.proc && WnGetWindowProc(window) == c.proc) return true;
    }
    return false;
}

} // namespace entityhelp

int RfEditCopy(void) {
    RcResourceGuard guard;
    WnWindow edit = focusedEditControl();
    if (!edit) return 0;
    WnSendMessage(edit, WM_COPY, 0, 0);
    return 1;
}

int RfEditPaste(void) {
    RcResourceGuard guard;
    WnWindow edit = focusedEditControl();
    if (!edit) return 0;
    WnSendMessage(edit, WM_PASTE, 0, 0);
    return 1;
}

int RfClipboardHasEntities(void) {
    RcResourceGuard guard;
    return RfClipboardHasFormat(RF_CF_SMA_OBJECT) && RfClipboardHasFormat(RF_CF_SMA_OBJECT_HEADER) ? 1 : 0;
}

unsigned RfEntityCopyToClipboard(RtEntityRef *list) {
    RcResourceGuard guard;
    return RfOleCreateDataSource(list, 1, 0) ? 0u : REFUSED;
}

RtEntityRef *RfEntityPaste(int *sourceProcess, RtEntityRef **handles, WnWindow *sourceWindow) {
    RcResourceGuard guard;
    return RfOlePasteEntities(sourceProcess, handles, sourceWindow);
}

RtEntityRef *RfEntityPasteHeaders(int *sourceProcess, RtEntityRef **handles, WnWindow *sourceWindow) {
    RcResourceGuard guard;
    return RfOlePasteEntityHeaders(sourceProcess, handles, sourceWindow);
}

int RfEntityDeleteFromClipboard(RtEntity *entity, WnWindow window) {
    RcResourceGuard guard;
    if (window && RfOleClipboardHasEntity(entity, window)) RfOleEmptyClipboard(window);
    return 0;
}

int RfCanPaste(RtEntity *target) {
    RcResourceGuard guard;
    WnWindow focus = WnGetFocus();
    if (!focus) return 0;
    if (isEditControl(focus))
        return WnIsClipboardFormatAvailable(WN_CF_TEXT) && !(WnGetWindowStyle(focus) & WN_ES_READONLY) ? 1 : 0;
    if (!target || !isListOrTree(focus) || !RfClipboardHasEntities()) return 0;
    int process = 0;
    RtEntityRef *handles = nullptr;
    WnWindow window = nullptr;
    RtEntityRef *headers = RfEntityPasteHeaders(&process, &handles, &window);
    if (!headers) return 0;
    // A cut of this process moves the entities: the session manager is asked
    // about a move, otherwise about a copy.
    const RtNat32 check = process == (int)getpid() && RfOleIsCutPending() ? CHECK_PASTE_CUT : CHECK_PASTE;
    int answer = 0;
    for (RtEntity *e : entitiesOf(headers))
        if (RiEntitySetEntity(target, e, nullptr, check) == RI_OK) {
            answer = 1;
            break;
        }
    for (RtEntity *e : entitiesOf(headers)) RiEntityDestroy(e);
    RiEntityRefDestroy(headers);
    RiEntityRefDestroy(handles);
    return answer;
}
