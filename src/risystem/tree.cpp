// tree.cpp - height-balanced (AVL) binary search trees keyed by non-zero,
// pointer-sized keys compared as unsigned numbers.
//
// Trees and nodes come from two free lists made by the lazy initialiser
// (RiSysTreeInit) and destroyed with the system module (RiSysTreeEnd); a tree
// still alive then goes with its pools. Every node records the heights of its
// two subtrees (0 for a missing subtree, 1 for a leaf).
#include "quarn/rimemman.h"
#include "quarn/risystree.h"
#include "sysint.h"
#include "systree.h"

namespace {

constexpr RtControlId kTreeListId = 0x10008u;
constexpr RtControlId kNodeListId = 0x10009u;
// Status of a null tree, a null key or an empty tree where a key is asked.
constexpr RtStatus kNullArgument = 0x40000012u;

struct TreeNode {
    TreeNode *left;
    TreeNode *right;
    void *datum;
    uintptr_t key;
    RtInt32 leftHeight;
    RtInt32 rightHeight;
};

// Service state: the two pools.
struct TreeService {
    bool initialised;
    RtFreeList *trees;
    RtFreeList *nodes;
};

TreeService gTree{};

int heightOf(const TreeNode *node) {
    if (!node) return 0;
    return 1 + (node->leftHeight > node->rightHeight ? node->leftHeight : node->rightHeight);
}

void refresh(TreeNode *node) {
    node->leftHeight = heightOf(node->left);
    node->rightHeight = heightOf(node->right);
}

TreeNode *rotateRight(TreeNode *node) {
    TreeNode *pivot = node->left;
    node->left = pivot->right;
    pivot->right = node;
    refresh(node);
    refresh(pivot);
    return pivot;
}

TreeNode *rotateLeft(TreeNode *node) {
    TreeNode *pivot = node->right;
    node->right = pivot->left;
    pivot->left = node;
    refresh(node);
    refresh(pivot);
    return pivot;
}

// Restores the balance of node after one of its subtrees changed height by
// one; answers the subtree's new root.
TreeNode *rebalance(TreeNode *node) {
    refresh(node);
    if (node->leftHeight - node->rightHeight > 1) {
        if (node->left->rightHeight > node->left->leftHeight) node->left = rotateLeft(node->left);
        return rotateRight(node);
    }
    if (node->rightHeight - node->leftHeight > 1) {
        if (node->right->leftHeight > node->right->rightHeight) node->right = rotateRight(node->right);
        return rotateLeft(node);
    }
    return node;
}

enum class InsertResult { Added, Replaced, NoMemory };

// Inserts below *link; a replaced datum is handed back in *old.
InsertResult insertAt(TreeNode **link, uintptr_t key, void *datum, void **old) {
    TreeNode *node = *link;
    if (!node) {
        auto *fresh = static_cast<TreeNode *>(RiFreeListAllocate(gTree.nodes));
        if (!fresh) return InsertResult::NoMemory;
        *fresh = TreeNode{nullptr, nullptr, datum, key, 0, 0};
        *link = fresh;
        return InsertResult::Added;
    }
    if (key == node->key) {
        *old = node->datum;
        node->datum = datum;
        return InsertResult::Replaced;
    }
    InsertResult result = insertAt(key < node->key ? &node->left : &node->right, key, datum, old);
    if (result == InsertResult::Added) *link = rebalance(node);
    return result;
}

// Unlinks the largest node below *link and answers it.
TreeNode *detachLargest(TreeNode **link) {
    TreeNode *node = *link;
    if (!node->right) {
        *link = node->left;
        return node;
    }
    TreeNode *largest = detachLargest(&node->right);
    *link = rebalance(node);
    return largest;
}

// Removes key below *link; answers whether it was found, with the datum the
// removed key held in *datum.
bool removeAt(TreeNode **link, uintptr_t key, void **datum) {
    TreeNode *node = *link;
    if (!node) return false;
    if (key != node->key) {
        if (!removeAt(key < node->key ? &node->left : &node->right, key, datum)) return false;
        *link = rebalance(node);
        return true;
    }
    *datum = node->datum;
    if (!node->left) {
        *link = node->right;
    } else if (!node->right) {
        *link = node->left;
    } else {
        // Take over the key and datum of the largest node on the left, and
        // release that node instead.
        TreeNode *largest = detachLargest(&node->left);
        node->key = largest->key;
        node->datum = largest->datum;
        *link = rebalance(node);
        node = largest;
    }
    RiFreeListDeallocate(gTree.nodes, node);
    return true;
}

void destroyBelow(TreeNode *node, RtBinaryTreeDestroyFunc destroy) {
    if (!node) return;
    destroyBelow(node->left, destroy);
    destroyBelow(node->right, destroy);
    if (destroy) destroy(node->datum);
    RiFreeListDeallocate(gTree.nodes, node);
}

// Height of the subtree below node, or -1 when it breaks an invariant; its
// keys must lie strictly between low and high (0: no bound).
int checkBelow(const TreeNode *node, uintptr_t low, uintptr_t high) {
    if (!node) return 0;
    if ((low && node->key <= low) || (high && node->key >= high) || node->key == 0) return -1;
    int left = checkBelow(node->left, low, node->key);
    int right = checkBelow(node->right, node->key, high);
    if (left < 0 || right < 0 || left != node->leftHeight || right != node->rightHeight) return -1;
    if (left - right > 1 || right - left > 1) return -1;
    return 1 + (left > right ? left : right);
}

}  // namespace

struct RtBinaryTree {
    TreeNode *root;
    RtBinaryTreeDestroyFunc destroy;
};

extern "C" {

RtStatus RiSysTreeInit(void) {
    if (gTree.initialised) return RI_OK;
    gTree.trees = RiFreeListCreate(kTreeListId, sizeof(RtBinaryTree));
    gTree.nodes = RiFreeListCreate(kNodeListId, sizeof(TreeNode));
    if (!gTree.trees || !gTree.nodes) {
        if (gTree.trees) RiFreeListDestroy(gTree.trees);
        if (gTree.nodes) RiFreeListDestroy(gTree.nodes);
        gTree = TreeService{};
        return RI_ERR_NO_MEMORY;
    }
    gTree.initialised = true;
    return RI_OK;
}

RtStatus RiSysTreeEnd(void) {
    RtStatus status = RI_OK;
    if (gTree.trees) status |= RiFreeListDestroy(gTree.trees);
    if (gTree.nodes) status |= RiFreeListDestroy(gTree.nodes);
    gTree = TreeService{};
    return status;
}

RI_API RtBinaryTree *RiBinaryTreeCreate(RtBinaryTreeDestroyFunc destroy) {
    if (!gTree.initialised) return nullptr;
    auto *tree = static_cast<RtBinaryTree *>(RiFreeListAllocate(gTree.trees));
    if (!tree) return nullptr;
    tree->root = nullptr;
    tree->destroy = destroy;
    return tree;
}

RI_API RtStatus RiBinaryTreeDestroy(RtBinaryTree *tree) {
    if (!tree) return kNullArgument;
    destroyBelow(tree->root, tree->destroy);
    RiFreeListDeallocate(gTree.trees, tree);
    return RI_OK;
}

RI_API RtStatus RiBinaryTreeInsert(RtBinaryTree *tree, uintptr_t key, void *datum) {
    if (!tree || key == 0) return RI_OK;
    void *old = nullptr;
    switch (insertAt(&tree->root, key, datum, &old)) {
    case InsertResult::NoMemory:
        return RI_ERR_NO_MEMORY;
    case InsertResult::Replaced:
        // The replaced datum is not disposed of: whoever replaces a key's
        // datum still holds the old one and frees it as it sees fit.
        (void)old;
        return RI_OK;
    case InsertResult::Added:
        break;
    }
    return RI_OK;
}

RI_API RtStatus RiBinaryTreeRemove(RtBinaryTree *tree, uintptr_t key) {
    if (!tree || key == 0) return kNullArgument;
    void *datum = nullptr;
    if (!removeAt(&tree->root, key, &datum)) return RI_NO_HANDLER;
    if (tree->destroy) tree->destroy(datum);
    return RI_OK;
}

RI_API RtStatus RiBinaryTreeGetData(const RtBinaryTree *tree, uintptr_t key, void **datum) {
    if (!datum) return RI_OK;
    *datum = nullptr;
    if (!tree || key == 0) return RI_OK;
    for (const TreeNode *node = tree->root; node; node = key < node->key ? node->left : node->right) {
        if (node->key == key) {
            *datum = node->datum;
            return RI_OK;
        }
    }
    return RI_NO_HANDLER;
}

RI_API RtStatus RiBinaryTreeGetFirstNode(const RtBinaryTree *tree, uintptr_t *key) {
    const TreeNode *node = tree ? tree->root : nullptr;
    if (!node) {
        if (key) *key = 0;
        return kNullArgument;
    }
    while (node->left) node = node->left;
    if (key) *key = node->key;
    return RI_OK;
}

RI_API RtStatus RiBinaryTreeGetLastNode(const RtBinaryTree *tree, uintptr_t *key) {
    const TreeNode *node = tree ? tree->root : nullptr;
    if (!node) {
        if (key) *key = 0;
        return kNullArgument;
    }
    while (node->right) node = node->right;
    if (key) *key = node->key;
    return RI_OK;
}

RI_API RtStatus RiBinaryTreeGetNextNode(uintptr_t key, const RtBinaryTree *tree, uintptr_t *next) {
    const TreeNode *node = tree ? tree->root : nullptr;
    if (!node) {
        if (next) *next = 0;
        return kNullArgument;
    }
    const TreeNode *above = nullptr;  // smallest node with a key greater than key
    while (node) {
        if (node->key > key) {
            above = node;
            node = node->left;
        } else {
            node = node->right;
        }
    }
    if (!above) return RiBinaryTreeGetFirstNode(tree, next);
    if (next) *next = above->key;
    return RI_OK;
}

RI_API RtInt32 RiSysTreeCheck(const RtBinaryTree *tree) { return tree ? checkBelow(tree->root, 0, 0) : 0; }

}  // extern "C"
