/*
 * risystree.h - height-balanced binary search trees keyed by non-zero,
 * pointer-sized keys (usually addresses).
 *
 * A tree owns its data: when a node goes (remove, destroy, or a datum
 * replaced by a later insert of the same key) its datum is handed to the
 * tree's datum-destroy function, when one was given.
 */
#ifndef QUARN_RISYSTREE_H
#define QUARN_RISYSTREE_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtBinaryTree RtBinaryTree;

/* Disposes of one datum of a tree (may be none). */
typedef void (*RtBinaryTreeDestroyFunc)(void *datum);

/* A new empty tree; null when no tree can be had (also before the kernel's
 * containers are started). */
RI_API RtBinaryTree *RiBinaryTreeCreate(RtBinaryTreeDestroyFunc destroy);
/* Hands every datum to the destroy function (children before their parent,
 * left before right) and releases the nodes and the tree.
 * 0, or 0x40000012 for a null tree. */
RI_API RtStatus RiBinaryTreeDestroy(RtBinaryTree *tree);
/* Stores datum under key. An existing key gets the new datum; its old datum
 * is not disposed of (it stays the caller's, who replaced it). A null tree or
 * key 0 does nothing (0); 0x20000006 when no node can be had. */
RI_API RtStatus RiBinaryTreeInsert(RtBinaryTree *tree, uintptr_t key, void *datum);
/* 0 when removed (its datum goes to the destroy function), 2 when absent,
 * 0x40000012 for a null tree or key 0. */
RI_API RtStatus RiBinaryTreeRemove(RtBinaryTree *tree, uintptr_t key);
/* 0 with *datum set; 2 when absent (*datum null); 0 with *datum null for a
 * null tree or key 0. The datum stays owned by the tree. */
RI_API RtStatus RiBinaryTreeGetData(const RtBinaryTree *tree, uintptr_t key, void **datum);
/* Smallest (respectively largest) key; an empty or null tree gives *key 0
 * and 0x40000012. */
RI_API RtStatus RiBinaryTreeGetFirstNode(const RtBinaryTree *tree, uintptr_t *key);
RI_API RtStatus RiBinaryTreeGetLastNode(const RtBinaryTree *tree, uintptr_t *key);
/* The smallest key greater than key (which need not be in the tree); after
 * the largest key, the smallest again. Empty or null tree: *next 0 and
 * 0x40000012. */
RI_API RtStatus RiBinaryTreeGetNextNode(uintptr_t key, const RtBinaryTree *tree, uintptr_t *next);

RI_EXTERN_C_END

#endif
