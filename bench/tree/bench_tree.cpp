// The entity tree control (widget kind 6) on a large directory: a root
// directory of 100 directories holding 100 entries each (materials in the
// even ones, directories in the odd ones), 10,101 items in all. One
// iteration rebuilds the tree from its root entity, opens every item that
// shows an expand button through the tree view's own expand message (the
// control fills each one lazily from the entity tree on the expanding
// notice), then takes 100 entries out one by one through the control's
// entity-removal handler, each removal searching the tree from its first
// root item. Items show labels only (entity pictures off), as the peer's do.
// The peer fills a bare QTreeWidget with the same 10,101
// labelled items (each carrying its entity as item data), expands the same
// items and removes the same 100, each found by a walk from the top.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include <QApplication>
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>

#include "fwstart.h"
#include "paired.h"
#include "quarn/risesman.h"
#include "quarn/ristart.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rftreectrl.h"
#include "quarnfw/rfwidgets.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace {

using quarnbench::startFramework;

// The folder count is the benchmark's argument: 100 for the full tree,
// 10 for a quick run (1,011 items; the 100 removals then take ten entries
// of every folder).
constexpr int ENTRIES = 100, REMOVED = 100;

// Three digits, so that the label order is the order of creation.
std::string numbered(const char *word, int i) {
    char text[32];
    snprintf(text, sizeof text, "%s %03d", word, i);
    return text;
}

// The entity hierarchy and, for the peer, the same names and handles.
struct Library {
    RtEntity *root = nullptr;
    std::vector<RtEntity *> folders;
    std::unordered_set<RtEntity *> directories;
    std::vector<std::vector<RtEntity *>> entries;
    std::vector<std::string> folderNames, entryNames;
    // The entries taken out, with the folder each is in.
    std::vector<std::pair<RtEntity *, RtEntity *>> removed;

    int count = 0;   // folders

    bool build(int folderCount) {
        count = folderCount;
        root = RiEntityCreateDirectory("Tree bench", RI_ENTITY_MASK_ALL);
        if (!root) return false;
        directories.insert(root);
        for (int j = 0; j < ENTRIES; ++j) entryNames.push_back(numbered("Entry", j));
        for (int i = 0; i < count; ++i) {
            folderNames.push_back(numbered("Folder", i));
            RtEntity *folder = RiEntityCreateDirectory(folderNames.back().c_str(), RI_ENTITY_MASK_ALL);
            if (!folder || RI_STATUS_FAILED(RiEntitySetEntity(root, folder, nullptr, 0x30000u))) return false;
            folders.push_back(folder);
            directories.insert(folder);
            entries.emplace_back();
            for (int j = 0; j < ENTRIES; ++j) {
                const char *name = entryNames[(size_t)j].c_str();
                RtEntity *e = i % 2 ? RiEntityCreateDirectory(name, RI_ENTITY_MASK_ALL) : RiEntityCreateMaterial(name, nullptr);
                if (!e || RI_STATUS_FAILED(RiEntitySetEntity(folder, e, nullptr, 0x30000u))) return false;
                entries.back().push_back(e);
                if (i % 2) directories.insert(e);
            }
        }
        // Entries spread over the folders and over the folders' lists (no
        // entry twice: ten rounds over ten folders hit ten distinct places).
        for (int i = 0; i < REMOVED; ++i)
            removed.emplace_back(folders[(size_t)(i % count)], entries[(size_t)(i % count)][(size_t)((i * 37 + 11) % ENTRIES)]);
        return true;
    }
    ~Library() {
        if (root) RiEntityDestroy(root);
    }
};

int itemCount(WnWindow tree) { return (int)WnSendMessage(tree, WN_TVM_GETCOUNT, 0, 0); }

WnTreeItem nextItem(WnWindow tree, unsigned code, WnTreeItem item) {
    return (WnTreeItem)WnSendMessage(tree, WN_TVM_GETNEXTITEM, code, (WnLParam)item);
}

// Opens every directory item from item on (its siblings and, once open,
// their children) that shows an expand button. Materials stay closed: their
// shader components are not part of the comparison.
void expandAll(WnWindow tree, WnTreeItem item, const std::unordered_set<RtEntity *> &directories) {
    for (; item; item = nextItem(tree, WN_TVGN_NEXT, item)) {
        WnTvItem tv{};
        tv.mask = WN_TVIF_CHILDREN | WN_TVIF_PARAM | WN_TVIF_HANDLE;
        tv.hItem = item;
        if (!WnSendMessage(tree, WN_TVM_GETITEM, 0, (WnLParam)&tv) || tv.cChildren == 0 ||
            !directories.count((RtEntity *)tv.lParam))
            continue;
        WnSendMessage(tree, WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)item);
        expandAll(tree, nextItem(tree, WN_TVGN_CHILD, item), directories);
    }
}

// The peer: the labelled items of the hierarchy, every parent expanded.
void fillPeer(QTreeWidget &peer, const Library &library) {
    peer.clear();
    auto *root = new QTreeWidgetItem(&peer, QStringList(QStringLiteral("Tree bench")));
    root->setData(0, Qt::UserRole, QVariant::fromValue((quintptr)library.root));
    for (int i = 0; i < library.count; ++i) {
        auto *folder = new QTreeWidgetItem(root, QStringList(QString::fromUtf8(library.folderNames[(size_t)i].c_str())));
        folder->setData(0, Qt::UserRole, QVariant::fromValue((quintptr)library.folders[(size_t)i]));
        for (int j = 0; j < ENTRIES; ++j) {
            auto *entry = new QTreeWidgetItem(folder, QStringList(QString::fromUtf8(library.entryNames[(size_t)j].c_str())));
            entry->setData(0, Qt::UserRole, QVariant::fromValue((quintptr)library.entries[(size_t)i][(size_t)j]));
        }
        folder->setExpanded(true);
    }
    root->setExpanded(true);
}

// The first item of the entity, in a walk from the top.
QTreeWidgetItem *findPeerItem(QTreeWidget &peer, RtEntity *entity) {
    for (QTreeWidgetItemIterator it(&peer); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).value<quintptr>() == (quintptr)entity) return *it;
    return nullptr;
}

void BM_TreeFillExpandRemoveAgainstQTreeWidget(benchmark::State &state) {
    if (const char *failed = startFramework()) return state.SkipWithError(failed);
    Library library;
    const int folders = (int)state.range(0);
    const int items = 1 + folders + folders * ENTRIES;
    if (!library.build(folders)) return state.SkipWithError("the entity hierarchy was not made");
    WcWnd parent;
    parent.CreateEx(0, nullptr, "tree bench", WN_WS_POPUP, 0, 0, 400, 600, nullptr, 0);
    RcWidgetTreeCtrl widget;
    if (widget.Create(&parent, "Tree bench", 0x1u) != 0 || !widget.GetWindow())
        return state.SkipWithError("no entity tree control (kind 6)");
    auto *control = dynamic_cast<RcTreeCtrl *>(widget.GetWindow());
    if (!control || !control->m_hWnd) return state.SkipWithError("the kind-6 window is not an entity tree control");
    const WnWindow tree = control->m_hWnd;
    // Labels only on both sides: the peer's items carry no pictures either.
    control->RFM_ModifyStyle(RC_TREE_ENTITY_IMAGES, 0);
    control->RcEntityManager::SetEntity(library.root);
    QTreeWidget peer;
    int filled = 0, left = 0, peerFilled = 0, peerLeft = 0;
    quarnbench::runPaired(
        state,
        [&] {
            control->UpdateControls(0);
            expandAll(tree, nextItem(tree, WN_TVGN_ROOT, nullptr), library.directories);
            filled = itemCount(tree);
            for (const auto &[folder, entry] : library.removed) control->RFM_RemoveEntity(folder, entry);
            left = itemCount(tree);
            return filled > 0;
        },
        [&] {
            fillPeer(peer, library);
            peerFilled = 0;
            for (QTreeWidgetItemIterator it(&peer); *it; ++it) ++peerFilled;
            for (const auto &removal : library.removed) delete findPeerItem(peer, removal.second);
            int count = 0;
            for (QTreeWidgetItemIterator it(&peer); *it; ++it) ++count;
            peerLeft = count;
            return peerFilled == items;
        });
    // What each side held after the fill and after the removals, so that a
    // reader sees both did the same work.
    state.counters["items_filled"] = filled;
    state.counters["items_left"] = left;
    state.counters["peer_items_filled"] = peerFilled;
    state.counters["peer_items_left"] = peerLeft;
    parent.DestroyWindow();
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
}
BENCHMARK(BM_TreeFillExpandRemoveAgainstQTreeWidget)->Arg(100)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}   // namespace
