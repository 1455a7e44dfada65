// rwlibrary.cpp - the library browser (kind 64): an entity explorer on the
// current session's archive repository with two check boxes, and the
// commands 1309 to 1312 that open, close, make and save archive files.
#include <string>
#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rwarchive.h"
#include "quarnwin.h"

namespace {

constexpr RtStatus LIB_REFUSED = 0x40000002u, LIB_NO_MEMORY = 0x40000006u;
constexpr uint16_t LIB_KIND_CONTAINER = 12;
constexpr int LIB_TOOLBAR = 615;
constexpr uint64_t LIB_CONTAINER_STYLE = 0x10261u, LIB_EXPLORER_STYLE = 0x50261u, LIB_CHILD_STYLE = 0x261u,
                   LIB_PASS_UP = 0x2000000u;
constexpr uint32_t LIB_SUNKEN_EDGE = 0x400u, LIB_TREE_COLLAPSED = 0x20u;
constexpr uint32_t LIB_PLACE_BELOW = 8, LIB_PLACE_RIGHT = 2;
constexpr int LIB_TREE_BOX = 2004, LIB_VIEW_BOX = 2005;
constexpr int LIB_TEXT_TREE_BOX = 8541, LIB_TEXT_VIEW_BOX = 8542;
constexpr uint32_t LIB_CONTROL_MASK = 0x400000u, LIB_VALUE_EXPLORER = 1000;
enum : uint32_t { LIB_OPEN = 1309, LIB_CLOSE = 1310, LIB_NEW = 1311, LIB_SAVE = 1312 };
constexpr const char *LIB_FILTER = "Sunmills Archive (*.sma)|*.sma|All Files (*.*)|*.*||";

constexpr RtNat32 LIB_TYPE_ARCHIVE = 5;
constexpr RtNat32 LIB_VAR_PARENT = 2, LIB_VAR_ARCHIVE = 7;
constexpr RtNat32 LIB_SESSION_REPOSITORY = 0xC08405u;
constexpr RtNat32 LIB_ATTACH = 0x30000u;

// An entity-valued variable; false when it cannot be read.
bool libEntityOf(RtEntity *entity, RtNat32 id, RtEntity **out) {
    // The output is null on every failure, so callers may ignore the result and test the pointer.
    // True can still come with a null entity, when the variable is readable but empty.
    RtData value{};
    *out = nullptr;
    if (!entity || RiEntityGetVariable(entity, id, &value) != 0) return false;
    *out = static_cast<RtEntity *>(value.u.ptr);
    return true;
}

// The archive of the entity: itself when it is one, else the archive that
// holds it (null when none does).
RtEntity *libArchiveOf(RtEntity *entity) {
    if (!entity) return nullptr;
    // An archive is reference-like: the archive kind is its reference type.
    RtNat32 reference = 0;
    if (RiEntityGetType(entity, &reference) == LIB_TYPE_ARCHIVE || reference == LIB_TYPE_ARCHIVE) return entity;
    RtEntity *archive = nullptr;
    libEntityOf(entity, LIB_VAR_ARCHIVE, &archive);
    return archive;
}

// The archive attached under the current session; one that is not taken
// is destroyed again rather than left outside the tree.
RtStatus libAttach(RtEntity *archive) {
    // After a failure the pointer is dead, though the failing status is still returned. The
    // callers therefore pass the status on and do not touch the archive again.
    const RtStatus status = RiEntitySetEntity(RiSessionGet(), archive, nullptr, LIB_ATTACH);
    if (RI_STATUS_FAILED(status)) RiEntityDestroy(archive);
    return status;
}

}   // namespace

// The create message goes to OnLibraryCreate, which has to call the container's OnCreateMessage
// itself before adding children.
WC_BEGIN_MESSAGE_MAP(RcLibrary, RcCWndContainer)
    WC_ON_MESSAGE(WN_WM_CREATE, OnLibraryCreate)
WC_END_MESSAGE_MAP()

RcLibrary::RcLibrary() : RcCWndContainer(LIB_CONTAINER_STYLE) {}

// The two boxes go before the check buttons they carry, and the explorer goes last. m_tree and
// m_list were obtained from the explorer, so they are not deleted here.
RcLibrary::~RcLibrary() {
    delete m_firstBox;
    delete m_secondBox;
    delete m_treeBox;
    delete m_viewBox;
    delete m_explorer;
}

// Knows two grades of failure. A child that cannot be made returns -1, which makes the window
// creation fail. Other statuses are gathered in steps: the window then stays, but m_created
// remains 0 and the check boxes and font changes are ignored.
WnResult RcLibrary::OnLibraryCreate(WnWParam wParam, WnLParam lParam) {
    if (OnCreateMessage(wParam, lParam) == -1) return -1;
    m_explorer = new RcWidgetEntityExplorer;
    if (!m_explorer) return -1;
    // Bit 0x2 in the result marks a failed creation; the window is tested as well, since the tree
    // and list are fetched from the explorer next.
    if ((m_explorer->Create(this, "", LIB_EXPLORER_STYLE) & 0x2) || !m_explorer->GetWindow()) return -1;
    m_tree = m_explorer->GetTreeCtrl();
    m_list = m_explorer->GetListCtrl();
    RtStatus steps = 0;
    if (!m_tree || !m_list) steps |= LIB_REFUSED;
    if (m_list) steps |= m_list->SetActive(1, 0);
    if (m_tree) {
        steps |= m_tree->HideRoot(1);
        steps |= m_tree->SetActive(1, 0);
        RtEntity *repository = nullptr;
        if (libEntityOf(RiSessionGet(), LIB_SESSION_REPOSITORY, &repository)) steps |= m_tree->SetEntity(repository, 1);
        else steps |= LIB_REFUSED;
        // Comes after SetEntity, so that the tree has its repository before further setting is
        // turned off.
        steps |= m_tree->AllowSetEntity(0);
    }

    m_firstBox = new RcWidgetAnyWindow;
    m_secondBox = new RcWidgetAnyWindow;
    m_treeBox = new WcButton;
    m_viewBox = new WcButton;
    if (!m_firstBox || !m_secondBox || !m_treeBox || !m_viewBox) return -1;
    steps |= m_firstBox->Create(this, "", LIB_CHILD_STYLE);
    steps |= m_secondBox->Create(this, "", LIB_CHILD_STYLE);
    WcString treeText, viewText;
    RfGetNotifyResourceString(LIB_TEXT_TREE_BOX, treeText);
    RfGetNotifyResourceString(LIB_TEXT_VIEW_BOX, viewText);
    const WnRect empty{0, 0, 0, 0};
    // A WN_BS_CHECKBOX button does not change its own mark when clicked, so ToggleTree and
    // ToggleListView set it from their flags. The rectangles start empty because the boxes that
    // take the buttons are placed further down.
    if (!m_treeBox->Create(treeText, WN_WS_CHILD | WN_BS_CHECKBOX, empty, this, LIB_TREE_BOX) ||
        !m_viewBox->Create(viewText, WN_WS_CHILD | WN_BS_CHECKBOX, empty, this, LIB_VIEW_BOX))
        return -1;
    steps |= m_firstBox->SetWidgetWindow(m_treeBox);
    steps |= m_secondBox->SetWidgetWindow(m_viewBox);

    // Flags and check marks must start out alike, as each toggle flips the flag and derives the
    // mark from it.
    m_treeShown = 1;
    m_listView = 1;
    m_treeBox->SetCheck(WN_BST_CHECKED);
    m_viewBox->SetCheck(WN_BST_CHECKED);
    steps |= m_explorer->SetActive(1, 0);

    // Each later call names a widget that has already been added as its neighbour, so the explorer
    // has to come first, then the first box, then the second.
    steps |= AddWidget(m_explorer, nullptr, 0, 0, 0.0);
    steps |= AddWidget(m_firstBox, m_explorer, LIB_PLACE_BELOW, 0, 0.95);
    steps |= AddWidget(m_secondBox, m_firstBox, LIB_PLACE_RIGHT, 0, 0.5);
    for (RcWidget *w : {(RcWidget *)m_explorer, (RcWidget *)m_firstBox, (RcWidget *)m_secondBox})
        steps |= ModifyWidgetPlacementStyle(w, LIB_SUNKEN_EDGE, 0);
    // Any bit in steps keeps this at 0, while the window itself is still accepted.
    m_created = steps == 0 ? 1 : 0;
    return 0;
}

// Builds the library window and hands it to the widget as the last step, so a failed creation
// leaves the widget without a dangling window pointer. The toolbar is set just when the widget
// really is an RcWidget.
RtStatus RfCreateLibrary(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return LIB_REFUSED;
    widget->SetBaseType(LIB_KIND_CONTAINER);
    if (auto *asWidget = dynamic_cast<RcWidget *>(widget)) asWidget->SetToolBarResource(LIB_TOOLBAR);
    auto *library = new RcLibrary;
    if (!library) return LIB_NO_MEMORY;
    library->SetInCreate(1);
    if (!library->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        // Creation may fail with or without a window left over; one that exists is destroyed
        // before its object is deleted.
        if (library->GetSafeHwnd()) library->DestroyWindow();
        delete library;
        return LIB_REFUSED;
    }
    library->SetInCreate(0);
    library->SetWindowText(name ? name : "");
    // The qualified name calls the container's own version directly, past any override.
    library->RcCWndContainer::RFM_ModifyStyle(0, LIB_PASS_UP);
    widget->SetWindow(library);
    return 0;
}

// The command's status is dropped: the bar gets 0 whether the command ran, failed or was
// cancelled. RFM_MenuPress does the same.
RtStatus RcLibrary::RFM_ButtonPress(RcBar *, uint32_t command) {
    Command(command);
    return 0;
}

RtStatus RcLibrary::RFM_MenuPress(uint32_t command) {
    Command(command);
    return 0;
}

RtStatus RcLibrary::RFM_ModifyControl(uint32_t id, void *value, int passOn) {
    if (id == LIB_CONTROL_MASK) {
        // The mask travels in the pointer argument itself and is not read through it. It is kept
        // for NewArchive, which gives it to the directory it creates.
        m_libraryMask = (RtEntityMask)value;
        return 0;
    }
    return RcCWndContainer::RFM_ModifyControl(id, value, passOn);
}

RtStatus RcLibrary::RFM_GetValue(uint32_t id, RtData *value) {
    if (id != LIB_VALUE_EXPLORER) return RcCWndContainer::RFM_GetValue(id, value);
    if (!value) return LIB_REFUSED;
    value->type = RI_TYPE_GENERICPTR;
    // The explorer is lent out: the destructor still deletes it, so the receiver must not.
    value->u.ptr = m_explorer;
    return 0;
}

RtStatus RcLibrary::RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue) {
    // Just the first entity of the list counts. An empty selection clears the member, after which
    // the close and save commands do nothing.
    m_selected = list ? list->entity : nullptr;
    return 0;
}

RtStatus RcLibrary::RFM_DeleteEntity(RtEntity *entity, const char *) {
    // The close and save commands look up the archive through this pointer, so it must not outlive
    // its entity.
    if (entity && entity == m_selected) m_selected = nullptr;
    return 0;
}

// Lets the list follow a newly set entity. If R is the repository and P its parent, a request for
// P puts the list back on m_shown and stops there; any other entity is remembered and shown. A
// missing repository leaves above null, and a null entity does not count as a match.
RtStatus RcLibrary::RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue value) {
    if (!m_list || !m_tree) return 0;
    RtEntity *entity = list ? list->entity : nullptr;
    RtEntity *repository = nullptr, *above = nullptr;
    libEntityOf(RiSessionGet(), LIB_SESSION_REPOSITORY, &repository);
    libEntityOf(repository, LIB_VAR_PARENT, &above);
    if (entity && entity == above) {
        // The list does not go above the repository.
        if (m_shown) m_list->SetEntity(m_shown, 1);
        return 0;
    }
    m_shown = entity;
    m_list->SetEntity(entity, 1);
    // The tree follows just when the value is the list's own window. The test for zero keeps an
    // absent value from matching a list without a window.
    if (value && value == (RtMessageValue)m_list->GetWindow()) {
        m_tree->ExpandEntity(entity);
        m_tree->SelectEntity(entity, nullptr);
    }
    return 0;
}

RtStatus RcLibrary::RFM_SetFont(WcFont *font) {
    // Until creation has fully succeeded the buttons may not be there, so they are skipped; the
    // container gets the font in either case. The final 1 asks for a redraw.
    if (m_created && font) {
        const WnWParam handle = (WnWParam)font->m_hObject;
        m_treeBox->SendMessage(WN_WM_SETFONT, handle, 1);
        m_viewBox->SendMessage(WN_WM_SETFONT, handle, 1);
    }
    return RcCWndContainer::RFM_SetFont(font);
}

bool RcLibrary::OnCommand(WnWParam wParam, WnLParam lParam) {
    // A high word of 0 is a button click. The toggles use the explorer, list and buttons without
    // testing them, so m_created has to hold first. The message goes on to the container even when
    // it was handled here.
    if (m_created && WN_HIWORD(wParam) == 0) {
        if (WN_LOWORD(wParam) == LIB_TREE_BOX) ToggleTree();
        else if (WN_LOWORD(wParam) == LIB_VIEW_BOX) ToggleListView();
    }
    return RcCWndContainer::OnCommand(wParam, lParam);
}

void RcLibrary::ToggleTree() {
    m_treeShown = m_treeShown ? 0 : 1;
    m_treeBox->SetCheck(m_treeShown ? WN_BST_CHECKED : WN_BST_UNCHECKED);
    if (RcBaseWnd *explorer = RfBaseWndFromWinObject(m_explorer->GetWindow())) {
        // The arguments are the bits to remove and the bits to add: showing the tree removes 0x20
        // and adds nothing, hiding it removes nothing and adds 0x20. The list shows its parent
        // entry just while the tree is hidden.
        explorer->ModifyWidgetPlacementStyle(m_tree, m_treeShown ? LIB_TREE_COLLAPSED : 0,
                                             m_treeShown ? 0 : LIB_TREE_COLLAPSED);
        m_list->ShowParent(m_treeShown ? 0 : 1);
        explorer->ReDraw(1);
    }
}

void RcLibrary::ToggleListView() {
    m_listView = m_listView ? 0 : 1;
    m_viewBox->SetCheck(m_listView ? WN_BST_CHECKED : WN_BST_UNCHECKED);
    m_list->SetEntityViewType(m_listView ? 0 : 2);
}

RtStatus RcLibrary::Command(uint32_t command) {
    switch (command) {
    case LIB_OPEN: return OpenArchive();
    case LIB_CLOSE: return CloseArchive();
    case LIB_NEW: return NewArchive();
    case LIB_SAVE: return SaveArchive();
    default: return 0;
    }
}

bool RcLibrary::AskFile(bool open, char *path, unsigned size) {
    // The first call has no buffer and yields the length needed; the second fills it. The two
    // extra zero bytes make sure that the list ends in NULs.
    std::vector<char> filter(WnCommonFilterFromBars(LIB_FILTER, nullptr, 0) + 2, '\0');
    WnCommonFilterFromBars(LIB_FILTER, filter.data(), filter.size());
    // Clearing the path starts the dialog without a name and lets the final test catch an empty
    // answer. The buffer must therefore hold at least one character.
    path[0] = '\0';
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    ofn.owner = m_hWnd;
    ofn.filter = filter.data();
    ofn.filterIndex = 1;
    ofn.file = path;
    ofn.maxFile = size;
    ofn.flags = WN_OFN_HIDEREADONLY | WN_OFN_OVERWRITEPROMPT;
    ofn.defExt = "sma";
    return (open ? WnGetOpenFileName(&ofn) : WnGetSaveFileName(&ofn)) != 0 && path[0];
}

// A cancelled dialog returns 0, as it is no error. The path is given for both text arguments, and
// unlike NewArchive no directory is passed.
RtStatus RcLibrary::OpenArchive() {
    char path[4096];
    if (!AskFile(true, path, sizeof path)) return 0;
    RtEntity *archive = RiEntityCreateArchive(path, path, nullptr);
    if (!archive) return LIB_REFUSED;
    return libAttach(archive);
}

RtStatus RcLibrary::CloseArchive() {
    // An entity inside an archive is enough of a selection: its archive is the one destroyed. With
    // no archive to be found the command returns 0.
    RtEntity *archive = libArchiveOf(m_selected);
    if (!archive) return 0;
    return RiEntityDestroy(archive);
}

RtStatus RcLibrary::NewArchive() {
    char path[4096];
    if (!AskFile(false, path, sizeof path)) return 0;
    // The directory is made first because the archive takes it as an argument. If the archive then
    // fails, the directory has no holder and is destroyed here.
    RtEntity *directory = RiEntityCreateDirectory(path, m_libraryMask);
    RtEntity *archive = RiEntityCreateArchive(path, path, directory);
    if (!archive) {
        if (directory) RiEntityDestroy(directory);
        return LIB_REFUSED;
    }
    return libAttach(archive);
}

RtStatus RcLibrary::SaveArchive() {
    RtEntity *archive = libArchiveOf(m_selected);
    if (!archive) return 0;
    return RiEntitySave(archive, nullptr);
}
