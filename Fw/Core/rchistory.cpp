// rchistory.cpp - the container history and its text form; window
// placements.

#include "quarnfw/rfhistory.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Turns a binary tree of split values into text and back, and copies window placements to and from
// the platform's structure. write and read mirror each other: a number, a left marker, a right
// marker, where a capital marker announces a subtree. Each node owns its two children, so deleting
// the root that CreateHistoryFromStringRepresentation returns frees the whole tree.
constexpr int kMaxDepth = 64;   // deeper than any split layout a window holds

// Node first, then left, then right: a 0.5 root whose only child is 0.25 on the left gives
// "0.500000 L 0.250000 l r r ". Only six decimals survive the round trip.
void write(const RcContainerHistory *h, std::string &out) {
    char number[64];
    std::snprintf(number, sizeof number, "%f ", h->GetSplitVal());
    out += number;
    if (h->GetLeft()) {
        out += "L ";
        write(h->GetLeft(), out);
    } else {
        out += "l ";
    }
    if (h->GetRight()) {
        out += "R ";
        write(h->GetRight(), out);
    } else {
        out += "r ";
    }
}

// Moves past the token at p and the one blank that ends it; false when a
// newline or the end of the text comes first.
bool skipToken(char *&p) {
    while (*p && *p != ' ' && *p != '\n') ++p;
    if (*p != ' ') return false;
    ++p;
    return true;
}

RcContainerHistory *read(char *&p, int depth) {
    if (depth > kMaxDepth || !p || !*p) return nullptr;
    char *end = nullptr;
    const double value = std::strtod(p, &end);
    if (end == p) return nullptr;
    p = end;
    if (!skipToken(p)) return nullptr;
    auto *node = new RcContainerHistory(value);
    if (!node) return nullptr;
    // The left marker, then the right one; L and R read a subtree.
    for (int side = 0; side < 2; ++side) {
        // Text that ends early still yields this node; the sides not reached stay empty.
        if (!*p) return node;
        const char marker = *p;
        if (!skipToken(p)) return node;
        if (marker == (side == 0 ? 'L' : 'R')) {
            RcContainerHistory *sub = read(p, depth + 1);
            if (side == 0) node->SetLeft(sub);
            else node->SetRight(sub);
            // After a failed subtree p need not stand at the right marker, so the rest of this
            // node is left unread.
            if (!sub) return node;
        }
    }
    return node;
}

}   // namespace

RcContainerHistory::RcContainerHistory(double splitValue) : m_split(splitValue) {}

RcContainerHistory::~RcContainerHistory() {
    delete m_left;
    delete m_right;
}

RcContainerHistory *RcContainerHistory::NewLeftRight(double splitValue, int left) {
    RcContainerHistory *&slot = left ? m_left : m_right;
    // An occupied side is refused, not replaced. The new node belongs to this one.
    if (slot) return nullptr;
    slot = new RcContainerHistory(splitValue);
    return slot;
}

void RcContainerHistory::SetLeft(RcContainerHistory *left) {
    // Setting the child that is already there must not delete it.
    if (left != m_left) delete m_left;
    m_left = left;
}

void RcContainerHistory::SetRight(RcContainerHistory *right) {
    if (right != m_right) delete m_right;
    m_right = right;
}

unsigned RcContainerHistory::GetStringRepresentation(RcContainerHistory *history, char **text) {
    if (!text) return 18;
    // Holds the returned text, which lasts until this thread's next call and is not the caller's
    // to free.
    static thread_local std::string buffer;
    buffer.clear();
    if (history) write(history, buffer);
    *text = buffer.data();
    return 0;
}

RcContainerHistory *RcContainerHistory::CreateHistoryFromStringRepresentation(char *text, char **rest) {
    char *p = text;
    RcContainerHistory *tree = read(p, 0);
    if (rest) *rest = p;
    return tree;
}

RcWindowPlacement::RcWindowPlacement(const WnWindowPlacement *p) {
    if (!p) return;
    left = p->rcNormalPosition.left, top = p->rcNormalPosition.top;
    right = p->rcNormalPosition.right, bottom = p->rcNormalPosition.bottom;
    flags = (int32_t)p->flags, showCmd = (int32_t)p->showCmd;
    minX = p->ptMinPosition.x, minY = p->ptMinPosition.y, maxX = p->ptMaxPosition.x, maxY = p->ptMaxPosition.y;
}

RtStatus RcWindowPlacement::AssignToHandle(WnWindowPlacement *p) const {
    if (!p) return 0x40000002;
    // Only these fields are written; any others in the structure keep the caller's values.
    p->rcNormalPosition = WnRect{left, top, right, bottom};
    p->flags = (uint32_t)flags;
    p->showCmd = (uint32_t)showCmd;
    p->ptMinPosition = WnPoint{minX, minY};
    p->ptMaxPosition = WnPoint{maxX, maxY};
    return 0;
}
