/*
 * rfhistory.h - a container's split layout as a tree of split values (the
 * container history) with its one-line text form, and a window's placement.
 */
#ifndef QUARN_RFHISTORY_H
#define QUARN_RFHISTORY_H

#include <cstdint>

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"
#include "quarnwin.h"

/* A node of the split history: the split value and the histories of the
 * left (first) and right (second) sides, owned. */
class RC_API RcContainerHistory {
public:
    RC_KERNEL_ALLOCATION
    explicit RcContainerHistory(double splitValue);
    ~RcContainerHistory();   // the left subtree, then the right
    RcContainerHistory(const RcContainerHistory &) = delete;
    RcContainerHistory &operator=(const RcContainerHistory &) = delete;

    /* A new node as the left child (left non-zero) or the right one; null
     * when that child exists or memory runs out. */
    RcContainerHistory *NewLeftRight(double splitValue, int left);
    void SetLeft(RcContainerHistory *left);
    void SetRight(RcContainerHistory *right);
    RcContainerHistory *GetLeft() const { return m_left; }
    RcContainerHistory *GetRight() const { return m_right; }
    double GetSplitVal() const { return m_split; }

    /* The text form of the tree (pre-order: "%f " of the split value, then
     * "L " and the left subtree or "l ", then "R " and the right subtree or
     * "r ") in a buffer the class keeps until the next call (per thread);
     * 18 for a null text pointer, else 0. */
    static unsigned GetStringRepresentation(RcContainerHistory *history, char **text);
    /* A tree read from the text form (rest, when given, receives the first
     * character not read); null for a null or empty text, a text that does
     * not begin with a number, a tree nested deeper than 64 levels, or when
     * memory runs out. A malformed text gives the part read so far. */
    static RcContainerHistory *CreateHistoryFromStringRepresentation(char *text, char **rest);

private:
    RcContainerHistory *m_left = nullptr;
    RcContainerHistory *m_right = nullptr;
    double m_split;
};

/* A window's placement: normal position, flags, show command, minimized
 * and maximized positions (all signed 32-bit). */
class RC_API RcWindowPlacement {
public:
    RC_KERNEL_ALLOCATION
    RcWindowPlacement() = default;   // all zero
    /* From a window-layer placement; all zero for null. */
    explicit RcWindowPlacement(const WnWindowPlacement *placement);
    /* Into a placement whose length the caller has set; 0x40000002 for null. */
    RtStatus AssignToHandle(WnWindowPlacement *placement) const;

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t flags = 0, showCmd = 0;
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
};

#endif
