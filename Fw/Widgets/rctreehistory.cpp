// rctreehistory.cpp - the expanded-item history of the entity tree: taken
// when a tree goes, given back to the next tree of the same widget.
//
// A history level holds the names of the expanded items of one level in
// tree order, each with the level under it (or null), and the index of the
// name whose item was the tree's first visible item.

#include <cstring>

#include "quarn/ribase.h"
#include "quarnfw/rftreectrl.h"
#include "quarnfw/rfwinhelp.h"

namespace {

constexpr uint32_t VARIABLE_NAME = 0x8001u;
constexpr int GROWTH = 5;

// The entity name of an item (the caller frees it with RiGStringDestroy);
// null when there is no entity or it has no readable name.
char *itemName(RcTreeCtrl *tree, WnTreeItem item) {
    RtEntity *entity = tree->ItemEntity(item);
    if (!entity) return nullptr;
    RtData value{};
    if (RiEntityGetVariable(entity, VARIABLE_NAME, &value) != 0) return nullptr;
    return value.u.str;
}

WnTreeItem nextSibling(RcTreeCtrl *tree, WnTreeItem item) { return tree->GetNextItem(item, WN_TVGN_NEXT); }
WnTreeItem firstChild(RcTreeCtrl *tree, WnTreeItem item) { return tree->GetNextItem(item, WN_TVGN_CHILD); }
WnTreeItem firstRoot(RcTreeCtrl *tree) { return tree->GetNextItem(nullptr, WN_TVGN_ROOT); }

}   // namespace

// ------------------------------------------------------------ RcTreeHistory

RcTreeHistory::RcTreeHistory() = default;

RcTreeHistory::~RcTreeHistory() {
    for (int i = 0; i < m_capacity; ++i) {
        if (m_names) RiDeallocate(m_names[i]);
        if (m_children) delete m_children[i];
    }
    RiDeallocate(m_names);
    RiDeallocate(m_children);
}

RtStatus RcTreeHistory::AddName(const char *name) {
    if (m_count >= m_capacity) {
        const int capacity = m_capacity + GROWTH;
        auto **names = static_cast<char **>(RiAllocate(sizeof(char *) * (size_t)capacity));
        auto **children = static_cast<RcTreeHistory **>(RiAllocate(sizeof(RcTreeHistory *) * (size_t)capacity));
        if (!names || !children) {
            // Without room both arrays go, with everything they held.
            RiDeallocate(names);
            RiDeallocate(children);
            for (int i = 0; i < m_capacity; ++i) {
                RiDeallocate(m_names[i]);
                delete m_children[i];
            }
            RiDeallocate(m_names);
            RiDeallocate(m_children);
            m_names = nullptr;
            m_children = nullptr;
            m_capacity = m_count = 0;
            m_pendingLevel = 0;
            return 2;
        }
        for (int i = 0; i < capacity; ++i) {
            names[i] = i < m_capacity ? m_names[i] : nullptr;
            children[i] = i < m_capacity ? m_children[i] : nullptr;
        }
        RiDeallocate(m_names);
        RiDeallocate(m_children);
        m_names = names;
        m_children = children;
        m_capacity = capacity;
    }
    if (!name) return 2;
    char *copy = RfNewString(name);
    if (!copy) return 2;
    m_names[m_count] = copy;
    m_pendingLevel = 1;
    ++m_count;
    return 0;
}

RcTreeHistory *RcTreeHistory::NewLevel() {
    if (!m_pendingLevel || m_count <= 0) return nullptr;
    auto *level = new RcTreeHistory;
    if (!level) return nullptr;
    delete m_children[m_count - 1];
    m_children[m_count - 1] = level;
    m_pendingLevel = 0;
    return level;
}

RtStatus RcTreeHistory::SetFirstVisible(int index) {
    m_firstVisible = index;
    return 0;
}

// ------------------------------------------------------------ capture and restore

RcTreeHistory *RcTreeCtrl::CreateTreeHistory(RcTreeHistory *history, WnTreeItem item) {
    if (!m_hWnd) return nullptr;
    if (!item) item = firstRoot(this);
    const WnTreeItem firstVisible = GetNextItem(nullptr, WN_TVGN_FIRSTVISIBLE);
    RcTreeHistory *level = nullptr;
    for (; item; item = nextSibling(this, item)) {
        if (!(ItemState(item, WN_TVIS_EXPANDED) & WN_TVIS_EXPANDED)) continue;
        const WnTreeItem child = firstChild(this, item);
        if (!child) continue;
        if (!level) {
            level = history ? history->NewLevel() : new RcTreeHistory;
            if (!level) return nullptr;
        }
        char *name = itemName(this, item);
        if (!name) continue;
        const RtStatus added = level->AddName(name);
        RiGStringDestroy(name);
        if (added != 0) continue;
        if (item == firstVisible) level->SetFirstVisible(level->GetCount() - 1);
        CreateTreeHistory(level, child);
    }
    return level;
}

void RcTreeCtrl::SetHistory(RcTreeHistory *history, WnTreeItem item) {
    if (!m_hWnd || !history || history->GetCapacity() == 0) return;
    if (!item) item = firstRoot(this);
    // Fills and opens the item of the history's entry at index, and goes
    // down into the entry's level.
    auto restore = [&](WnTreeItem at, int index) {
        // An item filled before keeps its children (filling it again would
        // list them twice).
        if (!(ItemState(at, WN_TVIS_EXPANDEDONCE) & WN_TVIS_EXPANDEDONCE)) ExpandEntity(ItemEntity(at), at);
        SendMessage(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)at);
        if (index == history->GetFirstVisible()) m_historyRoot = at;
        RcTreeHistory *below = history->GetChild(index);
        const WnTreeItem child = firstChild(this, at);
        if (below && child) SetHistory(below, child);
    };
    int position = 0;
    for (; item && position < history->GetCapacity(); item = nextSibling(this, item)) {
        const char *expected = history->GetName(position);
        if (!expected) break;   // the names of the level are used up
        char *name = itemName(this, item);
        if (!name) continue;
        if (std::strcmp(name, expected) == 0) {
            restore(item, position);
            ++position;
        } else {
            for (int i = 0; i < history->GetCount(); ++i)
                if (std::strcmp(name, history->GetName(i)) == 0) {
                    restore(item, i);
                    break;
                }
        }
        RiGStringDestroy(name);
    }
}
