// rwarchive.cpp - the archive manager (kind 78): the archives of the current
// session below a root, shown as a tree or a list, and the commands of its
// tool bar 631 that make, open, close, save and fill archive files.
#include "quarnfw/rwarchive.h"

#include <cstring>
#include <string>
#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnwin.h"

namespace {

constexpr RtStatus ARC_REFUSED = 0x40000002u, ARC_NO_MEMORY = 0x40000006u;
constexpr uint16_t ARC_KIND_CONTAINER = 12;
constexpr uint64_t ARC_CONTAINER_STYLE = 0x50261u, ARC_CHILD_STYLE = 0x261u;
constexpr uint32_t ARC_SUNKEN_EDGE = 0x400u;
constexpr int ARC_TOOLBAR = 631;
constexpr uint32_t ARC_CONTROL_TYPE = 0x4E0000u, ARC_CONTROL_LEVEL = 0x4E0001u, ARC_CONTROL_CONFIG = 0x4E0002u,
                   ARC_CONTROL_FILTER = 0x10002u;
// The numbers from ARC_NEW to ARC_UP must stay consecutive, because UpdateButtons runs through
// them in a loop. ARC_WEB lies behind that range, so its button is not switched there.
enum : uint32_t {
    ARC_NEW = 1525, ARC_OPEN = 1526, ARC_CLOSE = 1527, ARC_SAVE = 1528, ARC_COPY = 1529, ARC_PREDEFINED = 1530,
    ARC_VIEW = 1531, ARC_UP = 1532, ARC_WEB = 1533
};
constexpr uint32_t ARC_TEXT_FILTER = 8639, ARC_TEXT_TITLE = 8700;
constexpr const char *ARC_WEB_ADDRESS = "https://www.sunmills.example/";

// Entity types and variables.
constexpr RtNat32 ARC_TYPE_DIRECTORY = 1, ARC_TYPE_ARCHIVE = 5, ARC_TYPE_SESSION = 12;
constexpr RtNat32 ARC_VAR_PARENT = 2, ARC_VAR_ARCHIVE = 7, ARC_VAR_ARCHIVE_FLAGS = 28, ARC_VAR_NAME = 0x8001u,
                  ARC_VAR_FLAGS = 0x8009u;
// The library and current values are bases to which m_archiveType is added: for type 3 the
// variables read are 0xC00C03 and 0xC08803. The repository value is used as it stands, and also
// arrives as a code in RFM_ExchangeEntity.
constexpr RtNat32 ARC_SESSION_REPOSITORY = 0xC08405u, ARC_SESSION_LIBRARY = 0xC00C00u,
                  ARC_SESSION_CURRENT = 0xC08800u;
constexpr RtNat32 ARC_ACTION_LIBRARY = 0xC0800Au;
// Both values carry the same low bits, 0x92, and differ only in the top two bits, which select
// between adding and removing them.
constexpr RtNat32 ARC_FLAGS_ADD = 0x40000092u, ARC_FLAGS_REMOVE = 0x80000092u;
constexpr RtNat32 ARC_ATTACH = 0x30000u;
constexpr RtNat32 ARC_ARCHIVE_MODIFIED = 0x2u, ARC_ARCHIVE_SYSTEM = 0x4u;

// The argument of the session's library-folder action: the kind in, the
// folder out.
struct ArcLibraryArg {
    RtNat32 type;
    RtEntity *entity;
};

// The separators of tool bar 631 by position, with the configuration bits
// that keep them, and its buttons with theirs.
struct ArcSeparator {
    int position;
    // One set bit is enough to keep the separator: 0x0F holds the first one as long as New, Open,
    // Close or Save remains.
    unsigned keepBits;
};
constexpr ArcSeparator ARC_SEPARATORS[] = {{4, 0x0F}, {6, 0x10}, {8, 0x20}};
struct ArcButton {
    uint32_t command;
    unsigned bit;
};
constexpr ArcButton ARC_BUTTONS[] = {{ARC_NEW, 0x01},  {ARC_OPEN, 0x02},       {ARC_CLOSE, 0x04},
                                     {ARC_SAVE, 0x08}, {ARC_COPY, 0x10},       {ARC_PREDEFINED, 0x20},
                                     {ARC_VIEW, 0x40}, {ARC_UP, 0x80}};

// The wait cursor while a command runs.
class ArcWaitCursor {
public:
    // The previous cursor comes back in the destructor, so each early return of a command restores
    // it too. Copying is ruled out because a second object would restore it twice.
    ArcWaitCursor() : m_previous(WnSetCursor(WnLoadCursor(nullptr, WN_IDC_WAIT))) {}
    ~ArcWaitCursor() { WnSetCursor(m_previous); }
    ArcWaitCursor(const ArcWaitCursor &) = delete;
    ArcWaitCursor &operator=(const ArcWaitCursor &) = delete;

private:
    WnCursor m_previous;
};

// An entity-valued variable; false when it cannot be read.
bool arcEntityOf(RtEntity *entity, RtNat32 id, RtEntity **out) {
    // The result is cleared before anything can fail, so callers may ignore the return value and
    // test the pointer alone. True can still come with a null entity, as UpOneLevel allows for.
    RtData value{};
    *out = nullptr;
    if (!entity || RiEntityGetVariable(entity, id, &value) != 0) return false;
    *out = static_cast<RtEntity *>(value.u.ptr);
    return true;
}

// A null entity gives 0, which matches none of the entity types listed above.
RtNat32 arcType(RtEntity *entity) { return entity ? RiEntityGetType(entity, nullptr) : 0; }

// An archive is reference-like: its type reads as its root's, the archive
// kind as the reference type.
bool arcIsArchive(RtEntity *entity) {
    RtNat32 reference = 0;
    if (!entity) return false;
    const RtNat32 type = RiEntityGetType(entity, &reference);
    return reference == ARC_TYPE_ARCHIVE || type == ARC_TYPE_ARCHIVE;
}

void arcCancelRender() {
    if (RcApplication *app = RfApp()) app->RenderCancel();
}

// The text of the file name of a path up to its first '.'.
std::string arcArchiveName(const char *path) {
    // Both pointers lead into the same string, so the greater one is the later separator. A path
    // of C:\data\wood.v2.sma gives "wood", and a file name that begins with a dot gives an empty
    // text, which OpenArchive turns away.
    const char *slash = std::strrchr(path, '/');
    const char *backslash = std::strrchr(path, '\\');
    const char *name = slash > backslash ? slash + 1 : (backslash ? backslash + 1 : path);
    std::string text(name);
    const size_t dot = text.find('.');
    return dot == std::string::npos ? text : text.substr(0, dot);
}

// The file the user names in the manager's open or save dialog; false when
// the dialog is cancelled.
bool arcAskFile(WcWnd *owner, bool save, std::string &path) {
    // The dialog structure only points to the title, filter and file buffers, so they are locals
    // of the whole function and outlive the dialog call.
    WcString bars, title;
    RfGetNotifyResourceString((int)ARC_TEXT_FILTER, bars);
    // Stands in when the resource text is empty. Description and pattern alternate between bars,
    // and a double bar ends the list.
    if (bars.IsEmpty()) bars = "Sunmills Archive (*.sma)|*.sma|All Files (*.*)|*.*||";
    // The first call, without a buffer, only measures; the second one converts. The two extra zero
    // bytes keep the list terminated.
    std::vector<char> filter(WnCommonFilterFromBars(bars, nullptr, 0) + 2, '\0');
    WnCommonFilterFromBars(bars, filter.data(), filter.size());
    char file[4096] = "";
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    ofn.owner = owner ? owner->GetSafeHwnd() : nullptr;
    ofn.filter = filter.data();
    ofn.filterIndex = 1;
    ofn.file = file;
    ofn.maxFile = sizeof file;
    if (save) {
        // The title is set only if its text could be loaded; otherwise the dialog uses its
        // default.
        if (RfGetNotifyResourceString((int)ARC_TEXT_TITLE, title) == 0) ofn.title = title;
        ofn.flags = WN_OFN_OVERWRITEPROMPT | WN_OFN_HIDEREADONLY;
        ofn.defExt = "sma";
    } else {
        ofn.flags = WN_OFN_HIDEREADONLY;
        ofn.defExt = "smg";
    }
    if (!(save ? WnGetSaveFileName(&ofn) : WnGetOpenFileName(&ofn))) return false;
    path = file;
    return true;
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcArchiveManager, RcCWndContainer)
    WC_ON_MESSAGE(WN_WM_CREATE, OnArchiveCreate)
WC_END_MESSAGE_MAP()

RcArchiveManager::RcArchiveManager() : RcCWndContainer(ARC_CONTAINER_STYLE) {}

RcArchiveManager::~RcArchiveManager() = default;

// Both views are created at once and stay for the life of the window, since BuildView merely swaps
// which one is placed and shown. The closing calls depend on their order: FindRoot supplies the
// root and type mask for BuildView, and UpdateButtons needs the bar that BuildToolBar makes. A
// result of -1 makes the window creation fail.
WnResult RcArchiveManager::OnArchiveCreate(WnWParam wParam, WnLParam lParam) {
    if (OnCreateMessage(wParam, lParam) == -1) return -1;
    if ((m_tree.Create(this, "", ARC_CHILD_STYLE) & 0x2) || !m_tree.GetWindow()) return -1;
    m_tree.EnableDragScroll(1);
    if ((m_list.Create(this, "", ARC_CHILD_STYLE) & 0x2) || !m_list.GetWindow()) return -1;
    m_list.EnableAutoResize(0);
    FindRoot();
    BuildView();
    BuildToolBar();
    UpdateButtons();
    return 0;
}

RtStatus RfCreateArchiveManager(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t,
                                uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return ARC_REFUSED;
    widget->SetBaseType(ARC_KIND_CONTAINER);
    auto *manager = new RcArchiveManager;
    if (!manager) return ARC_NO_MEMORY;
    manager->SetInCreate(1);
    if (!manager->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        // A failure in OnArchiveCreate or later can leave a window handle behind, so it is
        // destroyed before the object that serves it.
        if (manager->GetSafeHwnd()) manager->DestroyWindow();
        delete manager;
        return ARC_REFUSED;
    }
    manager->SetInCreate(0);
    manager->SetWindowText(name ? name : "");
    widget->SetWindow(manager);
    return 0;
}

// Sets m_root and m_typeMask together. With an archive type the session action supplies the folder
// of that type and the mask is built from directories and the type; type 0 takes the session's
// repository and admits everything. The root stays null if the session or its answer is lacking,
// so users of m_root have to expect that.
void RcArchiveManager::FindRoot() {
    m_root = nullptr;
    RtEntity *session = RiSessionGet();
    if (m_archiveType != 0) {
        const RtInt32 ids[2] = {(RtInt32)ARC_TYPE_DIRECTORY, (RtInt32)m_archiveType};
        m_typeMask = RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 2, ids);
        ArcLibraryArg argument{m_archiveType, nullptr};
        // The action writes its result into the argument, hence the entity is read from there only
        // after a status of 0.
        if (session && RiEntityAction(session, ARC_ACTION_LIBRARY, &argument) == 0) m_root = argument.entity;
    } else {
        m_typeMask = RI_ENTITY_MASK_ALL;
        arcEntityOf(session, ARC_SESSION_REPOSITORY, &m_root);
    }
}

// Lays out either the tree or the list around the current root and selection. It needs a preceding
// FindRoot whenever the type or the repository has changed, because it only reads m_root and
// m_typeMask.
void RcArchiveManager::BuildView() {
    RemoveAllWidgets(0, 0);
    // An archive type overrides m_filter: with type 3 the type mask applies whatever filter was
    // set. With type 0, m_filter applies unless it is RI_ENTITY_MASK_ENTITIES, where the type
    // mask, then RI_ENTITY_MASK_ALL, takes its place.
    const RtEntityMask filter =
        (m_archiveType != 0 || m_filter == RI_ENTITY_MASK_ENTITIES) ? m_typeMask : m_filter;
    if (m_treeMode) {
        m_list.ShowWindow(0);
        m_tree.HideRoot(0);
        AddWidget(&m_tree, nullptr, 0, 0, 0.0);
        ModifyWidgetPlacementStyle(&m_tree, ARC_SUNKEN_EDGE, 0);
        m_tree.SetActive(1, 0);
        // The tree accepts an entity only between these two calls, so other requests cannot
        // replace its root.
        m_tree.AllowSetEntity(1);
        m_tree.SetEntity(m_root, 1);
        m_tree.AllowSetEntity(0);
        // Expanding comes before selecting, so that the entity's branch is open when the selection
        // is made.
        if (m_selected) {
            m_tree.ExpandEntity(m_selected);
            m_tree.SelectEntity(m_selected, nullptr);
        }
        m_tree.SetEntityFilter(filter);
        m_tree.HideRoot(1);
        m_tree.ShowWindow(1);
    } else {
        m_tree.ShowWindow(0);
        AddWidget(&m_list, nullptr, 0, 0, 0.0);
        ModifyWidgetPlacementStyle(&m_list, ARC_SUNKEN_EDGE, 0);
        m_list.SetActive(1, 0);
        RtEntity *shown = m_selected ? m_selected : m_root;
        const RtNat32 type = arcType(shown);
        // A list shows the contents of a directory or archive. If a selected entity is neither of
        // these, its parent is shown instead, so switching from tree to list lands where the
        // selection lies.
        if (shown && type != ARC_TYPE_DIRECTORY && !arcIsArchive(shown)) {
            RtEntity *parent = nullptr;
            arcEntityOf(shown, ARC_VAR_PARENT, &parent);
            shown = parent;
        }
        // UpOneLevel starts from m_shown, so it must name the same entity the list receives.
        m_shown = shown;
        m_list.AllowSetEntity(1);
        m_list.SetEntity(shown, 1);
        m_list.SetEntityFilter(filter);
        m_list.ShowWindow(1);
    }
    ReDraw(1);
}

// Starts from a freshly loaded bar each time, because removed buttons and separators could not be
// brought back otherwise. Callers follow it with UpdateButtons to set the states of the new bar.
void RcArchiveManager::BuildToolBar() {
    if (RcBar *old = FindToolBar(ARC_TOOLBAR)) old->DestroyWindow();
    RcBar *bar = ShowToolBar(ARC_TOOLBAR, 1);
    if (!bar || !bar->m_hWnd) return;
    // Separators first, their positions counting the ones already gone.
    int deleted = 0;
    // With configuration 0xE0 the separator at 4 goes first, the one at 6 is then deleted at index
    // 5, and the one at 8 stays because of bit 0x20. Counting only successful deletions keeps the
    // shift right.
    for (const ArcSeparator &s : ARC_SEPARATORS) {
        if (m_configuration & s.keepBits) continue;
        if (bar->SendMessage(WN_TB_DELETEBUTTON, (WnWParam)(s.position - deleted), 0)) ++deleted;
    }
    for (const ArcButton &b : ARC_BUTTONS) {
        if (m_configuration & b.bit) continue;
        // Buttons are looked up by command at the moment of deletion, so earlier removals do not
        // matter. A negative index means the bar has no such button.
        const int index = bar->CommandToIndex(b.command);
        if (index >= 0) bar->SendMessage(WN_TB_DELETEBUTTON, (WnWParam)index, 0);
    }
    bar->SetFlatLook(0);
    ReDraw(1);
}

// Disables the whole range first and then enables what the state allows, so each early exit leaves
// the remaining commands off. It has to run after each change of selection, root, view mode or
// tool bar.
void RcArchiveManager::UpdateButtons() {
    RcToolBar bar(static_cast<void *>(FindToolBar(ARC_TOOLBAR)));
    if (!bar.GetWindow()) return;
    for (uint32_t command = ARC_NEW; command <= ARC_UP; ++command) bar.EnableButton(command, 0);
    bar.CheckButton(ARC_VIEW, m_treeMode ? 1 : 0);
    if (!RiSessionGet()) return;
    bar.EnableButton(ARC_NEW, 1);
    bar.EnableButton(ARC_OPEN, 1);
    bar.EnableButton(ARC_VIEW, 1);
    // Needs both a root and archive type 3.
    bar.EnableButton(ARC_PREDEFINED, m_root && m_archiveType == 3 ? 1 : 0);
    RtData flags{};
    // Copy, Close and Save depend on the flags of the selection and stay off for a system archive.
    // Close and Save also require that the archive itself is selected, and Save that it is marked
    // modified.
    if (m_selected && RiEntityGetVariable(m_selected, ARC_VAR_ARCHIVE_FLAGS, &flags) == 0 &&
        !(flags.u.n32 & ARC_ARCHIVE_SYSTEM)) {
        bar.EnableButton(ARC_COPY, 1);
        if (arcIsArchive(m_selected)) {
            bar.EnableButton(ARC_CLOSE, 1);
            if (flags.u.n32 & ARC_ARCHIVE_MODIFIED) bar.EnableButton(ARC_SAVE, 1);
        }
    }
    bar.EnableButton(ARC_UP, m_treeMode ? 0 : 1);
}

// Commands that attach or destroy entities below the root put a call with true before and one with
// false after the change. Both calls belong on each path between them, or the root keeps the added
// flags. Without a root nothing happens.
void RcArchiveManager::RootPermissions(bool on) const {
    if (!m_root) return;
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    value.u.n32 = on ? ARC_FLAGS_ADD : ARC_FLAGS_REMOVE;
    RiEntitySetVariable(m_root, ARC_VAR_FLAGS, &value);
}

// For an entity inside an archive the archive is read from its variable, so Close and Save work on
// the enclosing archive. Null means there is nothing to work on.
RtEntity *RcArchiveManager::SelectedArchive() const {
    if (!m_selected) return nullptr;
    if (arcIsArchive(m_selected)) return m_selected;
    RtEntity *archive = nullptr;
    arcEntityOf(m_selected, ARC_VAR_ARCHIVE, &archive);
    return archive;
}

// After its own handling each control is also passed to the container. The steps repeated in the
// cases keep one order: root, view, bar, button states.
RtStatus RcArchiveManager::RFM_ModifyControl(uint32_t id, void *value, int passOn) {
    const auto number = (unsigned)(uintptr_t)value;
    switch (id) {
    case ARC_CONTROL_TYPE:
        m_archiveType = number;
        FindRoot();
        BuildView();
        BuildToolBar();
        UpdateButtons();
        break;
    case ARC_CONTROL_LEVEL:
        m_level = number;
        // Level 0 leaves bits 0x20, 0x40 and 0x80, that is Predefined, View and Up; another level
        // shows all eight buttons.
        m_configuration = number ? 0xFFu : 0xE0u;
        BuildToolBar();
        UpdateButtons();
        break;
    case ARC_CONTROL_CONFIG:
        m_configuration = number & 0xFFu;
        BuildToolBar();
        UpdateButtons();
        break;
    case ARC_CONTROL_FILTER:
        // Compares the full pointer-sized value, not the shortened number, and skips the rebuild
        // when the filter is unchanged.
        if ((RtEntityMask)value != m_filter) {
            m_filter = (RtEntityMask)value;
            FindRoot();
            BuildView();
            BuildToolBar();
            UpdateButtons();
        }
        break;
    default: break;
    }
    return RcCWndContainer::RFM_ModifyControl(id, value, passOn);
}

RtStatus RcArchiveManager::RFM_ButtonPress(RcBar *bar, uint32_t command) {
    switch (command) {
    case ARC_NEW: NewArchive(); break;
    case ARC_OPEN: OpenArchive(); break;
    case ARC_CLOSE: CloseArchive(); break;
    case ARC_SAVE: SaveArchive(); break;
    case ARC_COPY: CopyIntoSelection(); break;
    case ARC_PREDEFINED: PredefinedArchives(); break;
    case ARC_VIEW:
        m_treeMode = m_treeMode ? 0 : 1;
        BuildView();
        UpdateButtons();
        break;
    case ARC_UP: UpOneLevel(); break;
    case ARC_WEB: WnShellOpen(ARC_WEB_ADDRESS); break;
    default: break;
    }
    return RcCWndContainer::RFM_ButtonPress(bar, command);
}

// A cancelled dialog counts as success and returns 0. Rendering is cancelled before the scene
// database is changed, as in the other commands that alter or save archives.
RtStatus RcArchiveManager::NewArchive() {
    std::string path;
    if (!arcAskFile(this, true, path)) return 0;
    arcCancelRender();
    ArcWaitCursor wait;
    const std::string name = arcArchiveName(path.c_str());
    if (path.empty()) return 0;
    RtEntity *directory = RiEntityCreateDirectory(path.c_str(), m_typeMask);
    RtEntity *archive = RiEntityCreateArchive(name.c_str(), path.c_str(), directory);
    if (!archive) {
        // Without an archive to hold it, the new directory is still owned here and must be
        // destroyed.
        if (directory) RiEntityDestroy(directory);
        return ARC_REFUSED;
    }
    RootPermissions(true);
    const RtStatus status = RiEntitySetEntity(m_root, archive, nullptr, ARC_ATTACH);
    // An archive that cannot be attached would be left outside the tree.
    if (RI_STATUS_FAILED(status)) RiEntityDestroy(archive);
    RootPermissions(false);
    UpdateButtons();
    return status;
}

RtStatus RcArchiveManager::OpenArchive() {
    std::string path;
    if (!arcAskFile(this, false, path)) return 0;
    arcCancelRender();
    const std::string name = arcArchiveName(path.c_str());
    if (name.empty()) return 0;
    ArcWaitCursor wait;
    // Unlike NewArchive, no directory is passed along; the archive is created from the name and
    // the path alone.
    RtEntity *archive = RiEntityCreateArchive(name.c_str(), path.c_str(), nullptr);
    if (!archive) return ARC_REFUSED;
    RootPermissions(true);
    const RtStatus status = RiEntitySetEntity(m_root, archive, nullptr, ARC_ATTACH);
    // Destroyed while the root's flags are still raised, so the order of these lines matters.
    if (RI_STATUS_FAILED(status)) RiEntityDestroy(archive);
    RootPermissions(false);
    UpdateButtons();
    return status;
}

RtStatus RcArchiveManager::CloseArchive() {
    RtEntity *archive = SelectedArchive();
    if (!archive) return 0;
    arcCancelRender();
    ArcWaitCursor wait;
    RootPermissions(true);
    const RtStatus status = RiEntityDestroy(archive);
    RootPermissions(false);
    // The selection may be the archive itself or an entity inside it, and both are gone after a
    // successful destroy. On failure it is kept, so the command can be repeated.
    if (!RI_STATUS_FAILED(status)) m_selected = nullptr;
    UpdateButtons();
    return status;
}

RtStatus RcArchiveManager::SaveArchive() {
    RtEntity *archive = SelectedArchive();
    if (!archive) return 0;
    arcCancelRender();
    ArcWaitCursor wait;
    const RtStatus status = RiEntitySave(archive, nullptr);
    UpdateButtons();
    return status;
}

// Copies the session's current entity of the archive type into the selection. Without a current
// entity nothing is copied, and the result is 0.
RtStatus RcArchiveManager::CopyIntoSelection() {
    if (!m_selected) return 0;
    RtEntity *current = nullptr;
    arcEntityOf(RiSessionGet(), ARC_SESSION_CURRENT + m_archiveType, &current);
    arcCancelRender();
    RtStatus status = 0;
    if (current) {
        RtData name{};
        const bool named = RiEntityGetVariable(current, ARC_VAR_NAME, &name) == 0 && name.u.str;
        RtEntity *copy = RiEntityCopy(current, named ? name.u.str : nullptr);
        // The string read from the variable is owned here. It is released only after RiEntityCopy
        // has used it as the name of the copy.
        if (named) RiGStringDestroy(name.u.str);
        if (!copy) {
            status = ARC_REFUSED;
        } else {
            RootPermissions(true);
            status = RiEntitySetEntity(m_selected, copy, nullptr, ARC_ATTACH);
            // A copy the selection does not take would be left outside the tree.
            if (RI_STATUS_FAILED(status)) RiEntityDestroy(copy);
            RootPermissions(false);
        }
    }
    UpdateButtons();
    return status;
}

RtStatus RcArchiveManager::PredefinedArchives() {
    arcCancelRender();
    {
        RcPDAManager dialog(nullptr);
        dialog.DoModal();
    }
    // Starts over in tree mode with no selection, so BuildView has no earlier entity to expand or
    // select.
    m_treeMode = 1;
    m_selected = nullptr;
    m_shown = nullptr;
    BuildView();
    UpdateButtons();
    return 0;
}

// Moves the list to the parent of m_shown and stops at the root. A parent that cannot be read
// leaves the list as it is, while a readable but null parent leads to the root.
RtStatus RcArchiveManager::UpOneLevel() {
    if (!m_shown || m_shown == m_root) return 0;
    RtEntity *parent = nullptr;
    if (!arcEntityOf(m_shown, ARC_VAR_PARENT, &parent)) return 0;
    RtEntity *shown = m_root;
    if (parent) {
        RtEntity *session = RiSessionGet();
        RtEntity *library = nullptr;
        arcEntityOf(session, ARC_SESSION_LIBRARY + m_archiveType, &library);
        if (!library) {
            // Only type 0 may fall back to the repository; with another type a session without a
            // library entity ends the command.
            if (m_archiveType != 0) return 0;
            arcEntityOf(session, ARC_SESSION_REPOSITORY, &library);
        }
        RtEntity *above = nullptr;
        arcEntityOf(library, ARC_VAR_PARENT, &above);
        // If the parent is also the parent of the library entity, the step would reach the level
        // that holds the libraries, so the list goes to m_root instead.
        shown = above == parent ? m_root : parent;
    }
    m_shown = shown;
    m_list.AllowSetEntity(1);
    m_list.SetEntity(shown, 1);
    UpdateButtons();
    return 0;
}

// Entities outside an archive, and the session itself, are ignored with status 0. While
// m_selecting is set, m_shown stays put, so a selection does not count as a change of directory.
RtStatus RcArchiveManager::RFM_SetEntity(RtEntity *entity, int flag) {
    RtEntity *archive = nullptr;
    arcEntityOf(entity, ARC_VAR_ARCHIVE, &archive);
    if (!archive || arcType(entity) == ARC_TYPE_SESSION) return 0;
    if (m_archiveType == 0 && !m_selecting) m_shown = entity;
    return RcCWndContainer::RFM_SetEntity(entity, flag);
}

RtStatus RcArchiveManager::RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue value) {
    if (!m_treeMode && list && list->entity) {
        // In list mode an entity of the archive type is an item, not a level to enter, so the list
        // does not follow it.
        if (m_archiveType != 0 && arcType(list->entity) == m_archiveType) return 0;
        m_shown = list->entity;
    }
    return RcCWndContainer::RFM_UpdateSetEntity(list, value);
}

RtStatus RcArchiveManager::RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue value) {
    // The buttons are updated before the message goes on, as their state depends on the new
    // selection. A null list clears it.
    m_selected = list ? list->entity : nullptr;
    UpdateButtons();
    // RFM_SetEntity reads this mark, which therefore covers just the base call that can lead
    // there.
    m_selecting = 1;
    const RtStatus status = RcCWndContainer::RFM_UpdateSelectEntity(list, value);
    m_selecting = 0;
    return status;
}

// Drops a pointer to the entity before the container handles the deletion, so later commands do
// not use a destroyed entity.
RtStatus RcArchiveManager::RFM_DeleteEntity(RtEntity *entity, const char *name) {
    if (entity && entity == m_selected) {
        m_selected = nullptr;
        UpdateButtons();
    } else if (entity && entity == m_shown) {
        m_shown = nullptr;
    }
    return RcCWndContainer::RFM_DeleteEntity(entity, name);
}

// The container's handling runs with the root's flags raised, and its status is held until they
// are lowered again. RFM_UpdateMessage does the same.
RtStatus RcArchiveManager::RFM_UpdateDeleteEntity(RtEntityRef *list) {
    RootPermissions(true);
    const RtStatus status = RcCWndContainer::RFM_UpdateDeleteEntity(list);
    RootPermissions(false);
    return status;
}

RtStatus RcArchiveManager::RFM_UpdateMessage(uint32_t a, intptr_t b) {
    RootPermissions(true);
    const RtStatus status = RcCWndContainer::RFM_UpdateMessage(a, b);
    RootPermissions(false);
    return status;
}

// Code 0 without a successor means the root is gone, so root and selection are cleared and the
// buttons follow. Code 0 with a successor, or a new repository, looks up the root again and
// rebuilds the view without the old selection. Other codes just go to the container.
RtStatus RcArchiveManager::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    if (code == 0 && !other) {
        m_root = nullptr;
        m_selected = nullptr;
        UpdateButtons();
    } else if (code == 0 || code == ARC_SESSION_REPOSITORY) {
        FindRoot();
        m_selected = nullptr;
        m_shown = nullptr;
        BuildView();
        UpdateButtons();
    }
    return RcCWndContainer::RFM_ExchangeEntity(entity, other, code);
}

RtStatus RcArchiveManager::RFM_SetFont(WcFont *font) {
    const RtStatus status = RcCWndContainer::RFM_SetFont(font);
    if (font && m_hWnd) {
        const WnWParam handle = (WnWParam)font->m_hObject;
        SendMessage(WN_WM_SETFONT, handle, 1);
        // Walks the direct children by sibling order and hands each the same font handle; the
        // final 1 asks for a redraw. It needs an existing window and a font, hence the condition
        // above.
        for (WnWindow c = WnGetWindow(m_hWnd, WN_GW_CHILD); c; c = WnGetWindow(c, WN_GW_HWNDNEXT))
            WnSendMessage(c, WN_WM_SETFONT, handle, 1);
    }
    return status;
}
