// marshal.cpp - the marshalling table: a trie of four-way branch nodes over
// pairs of bits of a value (bits 2L+3 and 2L+4 at level L), with leaves of
// four value-number pairs, that gives every distinct value a sequential
// number from 1.
//
// Branch nodes and leaf buckets come from two free lists made by the lazy
// initialiser (RiSysMarshalInit); the root slot from kernel memory. The end
// hook frees the trie and the pools.
#include <string.h>

#include "quarn/rimemman.h"
#include "quarn/risysmarshal.h"
#include "sysint.h"

namespace {

constexpr RtControlId kBranchListId = 0x10004u;
constexpr RtControlId kLeafListId = 0x10005u;
constexpr RtNat32 kLeafTag = 0x80000000u;  // set: the slot addresses a leaf bucket
constexpr RtNat32 kLevelMask = 0xFFu;
constexpr RtNat32 kDeepestBranch = 30;  // bits 63 and 64 of a value
constexpr RtNat32 kLastNumber = 0xFFFFFFFFu;
constexpr RtStatus kNotStarted = 0x40000012u;

struct Slot {
    RtNat32 tag;  // kLeafTag | level, or the level of a branch
    void *ptr;    // leaf bucket, or four child slots
};

struct Pair {
    uintptr_t value;  // 0: free
    RtNat32 number;
};

struct Leaf {
    Pair pairs[4];
};

struct Branch {
    Slot children[4];
};

struct MarshalService {
    bool initialised;
    bool on;
    RtNat32 nextNumber;
    Slot *root;
    RtFreeList *branches;
    RtFreeList *leaves;
};

MarshalService gMarshal{};

unsigned childIndex(uintptr_t value, RtNat32 level) {
    return static_cast<unsigned>((value >> (2 * level + 3)) & 3u);
}

Leaf *newLeaf() {
    auto *leaf = static_cast<Leaf *>(RiFreeListAllocate(gMarshal.leaves));
    if (leaf) memset(leaf, 0, sizeof(Leaf));
    return leaf;
}

void releaseSlot(Slot *slot) {
    if (!slot->ptr) return;
    if (slot->tag & kLeafTag) {
        RiFreeListDeallocate(gMarshal.leaves, slot->ptr);
    } else {
        auto *branch = static_cast<Branch *>(slot->ptr);
        for (Slot &child : branch->children) releaseSlot(&child);
        RiFreeListDeallocate(gMarshal.branches, branch);
    }
    slot->ptr = nullptr;
}

void releaseTrie() {
    if (gMarshal.root) {
        releaseSlot(gMarshal.root);
        RiDeallocate(gMarshal.root);
        gMarshal.root = nullptr;
    }
    gMarshal.nextNumber = 1;
}

// Turns the full leaf slot of level L into a branch whose four leaves of
// level L + 1 receive its pairs. False when memory fails (nothing changed).
bool split(Slot *slot) {
    RtNat32 level = slot->tag & kLevelMask;
    auto *branch = static_cast<Branch *>(RiFreeListAllocate(gMarshal.branches));
    if (!branch) return false;
    for (unsigned i = 0; i < 4; ++i) {
        Leaf *leaf = newLeaf();
        if (!leaf) {
            for (unsigned j = 0; j < i; ++j) RiFreeListDeallocate(gMarshal.leaves, branch->children[j].ptr);
            RiFreeListDeallocate(gMarshal.branches, branch);
            return false;
        }
        branch->children[i] = Slot{kLeafTag | (level + 1), leaf};
    }
    auto *old = static_cast<Leaf *>(slot->ptr);
    for (const Pair &pair : old->pairs) {
        auto *leaf = static_cast<Leaf *>(branch->children[childIndex(pair.value, level)].ptr);
        for (Pair &free : leaf->pairs) {
            if (free.value == 0) {
                free = pair;
                break;
            }
        }
    }
    RiFreeListDeallocate(gMarshal.leaves, old);
    *slot = Slot{level, branch};
    return true;
}

RtStatus lookup(uintptr_t value, uintptr_t *number) {
    if (!gMarshal.root) {
        auto *root = static_cast<Slot *>(RiAllocate(sizeof(Slot)));
        Leaf *leaf = root ? newLeaf() : nullptr;
        if (!leaf) {
            RiDeallocate(root);
            return RI_ERR_ALLOC;
        }
        *root = Slot{kLeafTag | 0u, leaf};
        gMarshal.root = root;
    }
    Slot *slot = gMarshal.root;
    for (;;) {
        RtNat32 level = slot->tag & kLevelMask;
        if (!(slot->tag & kLeafTag)) {
            if (level > kDeepestBranch) return RI_NO_HANDLER;
            slot = &static_cast<Branch *>(slot->ptr)->children[childIndex(value, level)];
            continue;
        }
        auto *leaf = static_cast<Leaf *>(slot->ptr);
        Pair *free = nullptr;
        for (Pair &pair : leaf->pairs) {
            if (pair.value == value) {
                *number = pair.number;
                return RI_OK;
            }
            if (pair.value == 0 && !free) free = &pair;
        }
        if (free) {
            if (gMarshal.nextNumber == kLastNumber) {
                *number = kLastNumber;
                return RI_NO_HANDLER;
            }
            *free = Pair{value, gMarshal.nextNumber++};
            *number = free->number;
            return RI_OK;
        }
        // A full leaf below the deepest branch level cannot be split: the
        // value shares all of its bits 3 and up with four stored values.
        if (level > kDeepestBranch) return RI_NO_HANDLER;
        if (!split(slot)) return RI_ERR_ALLOC;
    }
}

}  // namespace

extern "C" {

RtStatus RiSysMarshalInit(void) {
    if (gMarshal.initialised) return RI_OK;
    gMarshal.branches = RiFreeListCreate(kBranchListId, sizeof(Branch));
    gMarshal.leaves = RiFreeListCreate(kLeafListId, sizeof(Leaf));
    if (!gMarshal.branches || !gMarshal.leaves) {
        if (gMarshal.branches) RiFreeListDestroy(gMarshal.branches);
        if (gMarshal.leaves) RiFreeListDestroy(gMarshal.leaves);
        gMarshal = MarshalService{};
        return RI_ERR_NO_MEMORY;
    }
    gMarshal.nextNumber = 1;
    gMarshal.initialised = true;
    return RI_OK;
}

RtStatus RiSysMarshalEnd(void) {
    RtStatus status = RI_OK;
    if (gMarshal.initialised) releaseTrie();
    if (gMarshal.branches) status |= RiFreeListDestroy(gMarshal.branches);
    if (gMarshal.leaves) status |= RiFreeListDestroy(gMarshal.leaves);
    gMarshal = MarshalService{};
    return status;
}

RI_API RtStatus RiMarshalForwards(uintptr_t value, uintptr_t *number) {
    if (!gMarshal.initialised || !number) return kNotStarted;
    *number = 0;
    if (!gMarshal.on) {
        *number = value;
        return RI_OK;
    }
    // 0 marks a free pair, so it cannot be stored; it keeps the number 0.
    if (value == 0) return RI_OK;
    return lookup(value, number);
}

RI_API RtStatus RiMarshalReset(void) {
    if (!gMarshal.initialised) return kNotStarted;
    releaseTrie();
    return RI_OK;
}

RI_API RtStatus RiMarshalEnable(RtBoolean on) {
    if (!gMarshal.initialised) return kNotStarted;
    gMarshal.on = on != 0;
    return RI_OK;
}

RI_API RtBoolean RiMarshalIsEnabled(void) { return gMarshal.on ? RI_TRUE : RI_FALSE; }

}  // extern "C"
