/*
 * texint.h - texture maps: the shared texture list, map building, sampling with pyramid and summed-area filters, bump maps.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_TEXINT_H
#define QUARN_SH_TEXINT_H

#include <cstddef>

#include "quarn/riaa.h"
#include "quarn/risysthread.h"
#include "quarn/ritexture.h"

/* Free-list id of texture records. */
#define SH_FREELIST_TEXTURES 0x50005u

struct ShTextures {
    RtInt32 started;
    /* Head of the texture list (the bump list's head is s->setup.bumpList),
     * the free list of texture records and the recursive lock guarding both
     * lists and every reference count. Shared by a thread's copy. */
    RtTexture *list;
    RtFreeList *records;
    RtRecursiveLock *lock;
    /* Read cursor of the default pixel readers while a map is built. */
    const RtNat8 *readCursor;
    /* Allocation of the two row buffers of the square resampling (RiAllocate;
     * replaceable so that its failure can be exercised). */
    void *(*rowAllocate)(size_t bytes);
};

/* The texture lock of the calling thread's state (null before start). */
RtRecursiveLock *shTextureLock(RtShadingState *s);
/* Drops one reference under the texture lock; true when it was the last. */
bool shTextureUnreference(RtTexture *t);

/* Shared by the samplers and filters. */
/* A texture coordinate wrapped into [0, 1) (period 1; within 1e-6 of 1 is 0). */
RtDouble shTextureWrap(RtDouble v);
/* The per-image filter factor (1 / footprint scale, 0 below 0.001). */
RtDouble shFilterFactor(const RtShadingState *s);
/* The filter the flag word installs for a pair (0 screen samples, 1 other
 * kinds, 2 light evaluation, 3 unused) and a map structure. */
RtTextureFilter shTextureFilterFor(RtBitfield flags, RtInt32 pair, bool table);
/* The common start of the entry points: true when it answered (no texture:
 * zeros and 0; detached: the average colour and 0x20000012). */
bool shTextureSamplePrologue(RtDouble *colour, RtInt32 channels, RtTexture *texture, RtStatus *status);

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shTexturesStart(RtShadingState *s);
RtStatus shTexturesUpdate(RtShadingState *s);
RtStatus shTexturesTerminate(RtShadingState *s);
RtStatus shTexturesCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shTexturesFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shTexturesControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shTexturesControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shTexturesFunctions[];
extern const vmstub::Binding shTexturesNames[];

#endif
