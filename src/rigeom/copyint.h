/*
 * copyint.h - internal interface of the geometry module's copy code: the
 * entity-block property copy shared by the copy functions.
 */
#ifndef QUARN_COPYINT_H
#define QUARN_COPYINT_H

#include "rigeom/geomint.h"

/* Copies the properties of an entity block (kind 1 to 4) stored in both
 * layouts: through the property's copy callback when it has one, else byte
 * for byte. For kind 1 the blocks are the primitives' own. The statuses of
 * the callbacks are ORed. */
RtStatus geomCopyProperties(RtNat32 kind, RtPrim *src, const void *srcBlock, RtPrim *dst, void *dstBlock);

#endif
