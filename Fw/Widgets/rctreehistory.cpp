// rctreehistory.cpp - the expanded-item history of the entity tree: taken
// when a tree goes, given back to the next tree of the same widget.

#include "quarnfw/rftreectrl.h"

RcTreeHistory::RcTreeHistory() = default;
RcTreeHistory::~RcTreeHistory() = default;
RtStatus RcTreeHistory::AddName(const char *) { return 2; }
RcTreeHistory *RcTreeHistory::NewLevel() { return nullptr; }
RtStatus RcTreeHistory::SetFirstVisible(int index) {
    m_firstVisible = index;
    return 0;
}
RcTreeHistory *RcTreeCtrl::CreateTreeHistory(RcTreeHistory *, WnTreeItem) { return nullptr; }
void RcTreeCtrl::SetHistory(RcTreeHistory *, WnTreeItem) {}
