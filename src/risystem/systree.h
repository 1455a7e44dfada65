/*
 * systree.h - internal checks of the binary trees, for the kernel's tests.
 */
#ifndef QUARN_SYSTREE_H
#define QUARN_SYSTREE_H

#include "quarn/risystree.h"

RI_EXTERN_C_BEGIN

/* The height of the tree (0 when empty or null), or -1 when a node's
 * recorded subtree heights are wrong, its two subtrees differ in height by
 * more than one, or the keys are not in ascending order. */
RI_API RtInt32 RiSysTreeCheck(const RtBinaryTree *tree);

RI_EXTERN_C_END

#endif
