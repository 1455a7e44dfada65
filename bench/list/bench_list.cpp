// The entity list control (widget kind 5) on a directory of 1,000
// materials whose names come in shuffled order. One iteration rebuilds the
// list from its container with entity pictures on (the materials have no
// thumbnails, so every item shows the material class's icon, which the
// bench gives the class; the picture is made once and shared through the
// per-kind cache) and sorts it by name with the
// locale's collation. The peer fills a bare QListWidget with the same
// 1,000 names, each item with one shared icon and its entity as item data,
// and sorts it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QIcon>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPixmap>
#include <QString>

#include "fwstart.h"
#include "paired.h"
#include "quarn/riimage.h"
#include "quarn/risesman.h"
#include "quarn/ristart.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rfwidgets.h"
#include "quarnwin.h"
#include "quarnwincls.h"
#include "risesman/tree/smentity.h"

namespace {

using quarnbench::startFramework;

constexpr RtNat32 MATERIAL = 3;

// The material class's icon (attribute 1; the class keeps a copy), as an
// application gives its entity classes pictures: a grey square. Null takes
// it away again.
bool setMaterialIcon(bool on) {
    RtEntityClass *materials = RiEntityClassFromType(MATERIAL);
    if (!materials) return false;
    RtImage *icon = nullptr;
    if (on) {
        icon = RiImageCreate();
        icon->width = icon->height = 48;
        if (RiImageAllocateData(icon) != RI_OK) return false;
        memset(icon->data, 0x80, (size_t)icon->rowSize * icon->height);
    }
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = icon;
    const bool set = RiEntityClassSetAttribute(materials, 1, &value) == RI_OK;
    if (icon) RiImageDestroy(icon);
    return set;
}

struct Folder {
    RtEntity *root = nullptr;
    std::vector<RtEntity *> entries;
    std::vector<std::string> names;

    bool build(int count) {
        root = RiEntityCreateDirectory("List bench", RI_ENTITY_MASK_ALL);
        if (!root) return false;
        std::vector<int> order((size_t)count);
        for (int i = 0; i < count; ++i) order[(size_t)i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(77));
        for (int i : order) {
            char name[32];
            snprintf(name, sizeof name, "Material %04d", i);
            names.emplace_back(name);
            RtEntity *e = RiEntityCreateMaterial(name, nullptr);
            if (!e || RI_STATUS_FAILED(RiEntitySetEntity(root, e, nullptr, 0x30000u))) return false;
            entries.push_back(e);
        }
        return true;
    }
    ~Folder() {
        if (root) RiEntityDestroy(root);
    }
};

void BM_ListFillSortAgainstQListWidget(benchmark::State &state) {
    if (const char *failed = startFramework()) return state.SkipWithError(failed);
    const int count = (int)state.range(0);
    Folder folder;
    if (!folder.build(count)) return state.SkipWithError("the directory was not made");
    if (!setMaterialIcon(true)) return state.SkipWithError("the material class took no icon");
    WcWnd parent;
    parent.CreateEx(0, nullptr, "list bench", WN_WS_POPUP, 0, 0, 400, 600, nullptr, 0);
    RcWidgetListCtrl widget;
    if (widget.Create(&parent, "List bench", 0x1u) != 0 || !widget.GetWindow())
        return state.SkipWithError("no entity list control (kind 5)");
    auto *control = dynamic_cast<RcListCtrl *>(widget.GetWindow());
    if (!control || !control->m_hWnd) return state.SkipWithError("the kind-5 window is not an entity list control");
    const WnWindow list = control->m_hWnd;
    control->RFM_ModifyStyle(0, RC_LIST_ENTITY_IMAGES);
    control->RcEntityManager::SetEntity(folder.root);
    QListWidget peer;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::gray);
    const QIcon icon(pixmap);
    int filled = 0, peerFilled = 0, images = 0;
    bool ordered = false, peerOrdered = false;
    quarnbench::runPaired(
        state,
        [&] {
            control->InitList(folder.root, 0);
            filled = (int)WnSendMessage(list, WN_LVM_GETITEMCOUNT, 0, 0);
            return filled == count;
        },
        [&] {
            peer.clear();
            peer.setSortingEnabled(false);
            for (int i = 0; i < count; ++i) {
                auto *item = new QListWidgetItem(icon, QString::fromUtf8(folder.names[(size_t)i].c_str()), &peer);
                item->setData(Qt::UserRole, QVariant::fromValue((quintptr)folder.entries[(size_t)i]));
            }
            peer.sortItems();
            peerFilled = peer.count();
            return peerFilled == count;
        });
    // Both sides hold the names in order, and the list made few pictures.
    char first[64] = {}, last[64] = {};
    WnLvItem item{};
    item.mask = WN_LVIF_TEXT;
    item.pszText = first;
    item.cchTextMax = sizeof first;
    WnSendMessage(list, WN_LVM_GETITEM, 0, (WnLParam)&item);
    item.iItem = filled - 1;
    item.pszText = last;
    WnSendMessage(list, WN_LVM_GETITEM, 0, (WnLParam)&item);
    char lastName[32];
    snprintf(lastName, sizeof lastName, "Material %04d", count - 1);
    ordered = std::string(first) == "Material 0000" && std::string(last) == lastName;
    peerOrdered = peer.count() > 0 && peer.item(0)->text() == QStringLiteral("Material 0000");
    images = WnImageList_GetImageCount(control->SmallImageList());
    state.counters["items"] = filled;
    state.counters["peer_items"] = peerFilled;
    state.counters["sorted"] = ordered;
    state.counters["peer_sorted"] = peerOrdered;
    state.counters["small_images"] = images;
    // Where the pictures come from: a thumbnail of its own, or the class's.
    RtData thumbnail{}, classIcon{};
    RiEntityGetVariable(folder.entries[0], 0x8040u, &thumbnail);
    RiEntityGetVariable(folder.entries[0], 0x13u, &classIcon);
    state.counters["own_thumbnail"] = thumbnail.u.ptr != nullptr;
    state.counters["class_icon"] = classIcon.u.ptr != nullptr;
    setMaterialIcon(false);
    parent.DestroyWindow();
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
}
BENCHMARK(BM_ListFillSortAgainstQListWidget)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}   // namespace
