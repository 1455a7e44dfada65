// meshint.h - the meshing-callbacks and meshing-refinement records and what
// the triangulation needs of them (internal to the geometry operators).
#ifndef QUARN_RIGEOPS_MESHINT_H
#define QUARN_RIGEOPS_MESHINT_H

#include <cstring>

#include "quarn/rigeops.h"

constexpr RtNat32 GEOPS_RECORD_DEAD = 0x80000000u;

// Both records below come from free lists, which chain a free item through
// its first pointer-sized word. That word is set aside for the link, so the
// flag word keeps its dead mark once the record has gone back to its list:
// a second destroy of a freed record is then refused instead of handing the
// record to the list again.

// In sanitizer builds the free list poisons a record it takes back; the flag
// word is opened again so that the dead mark can still be read.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GEOPS_POISONING 1
#endif
#endif
#if !defined(GEOPS_POISONING) && defined(__SANITIZE_ADDRESS__)
#define GEOPS_POISONING 1
#endif
#ifdef GEOPS_POISONING
#include <sanitizer/asan_interface.h>
#define GEOPS_KEEP_FLAG_WORD(record) ASAN_UNPOISON_MEMORY_REGION(&(record)->flags, sizeof (record)->flags)
#else
#define GEOPS_KEEP_FLAG_WORD(record) ((void)(record))
#endif

// The functions that edit a primitive during triangulation.
struct RtMeshingCallBacks {
    void *freeLink; // the free list's link while the record is free
    RtNat32 flags;  // bits 0-3: slot set explicitly; bit 31 dead
    RtNat32 references;
    RtMeshingInsertBridgeFunc insertBridge;
    RtMeshingEdgeSplitFunc edgeSplit;
    RtMeshingEdgeSwapFunc edgeSwap;
    RtMeshingTriPropertiesFunc triProperties;
};

// Eight criteria steering a triangulation.
struct RtMeshingRefinement {
    void *freeLink; // the free list's link while the record is free
    RtNat32 flags;  // bits 0-7 criterion set; 16 criterion 2; 17 criterion 6; 31 dead
    RtNat32 references;
    RtNat32 maxTriangles;      // criterion 0
    RtDouble maxEdgeLength;    // criterion 1
    RtNat32 edgeSwap;          // criterion 3
    RtNat32 orientation;       // criterion 7
    RtMeshingCallBacks *callbacks; // criterion 4 (counted)
    RtNat32 refine;            // criterion 5
};
constexpr RtNat32 REFINE_SPLIT_LONG = 0x10000u;
constexpr RtNat32 REFINE_RENUMBER = 0x20000u;

// Counted references to a callbacks record: take one, release one (the
// record is freed at the last; null is ignored).
void geopsCallBacksRetain(RtMeshingCallBacks *c);
void geopsCallBacksRelease(RtMeshingCallBacks *c);
// The module's default callbacks record (criterion 4 of the default).
RtMeshingCallBacks *geopsDefaultCallBacks();

// Counted references to a refinement (null is ignored; freed at the last).
void geopsRefinementRetain(RtMeshingRefinement *r);
void geopsRefinementRelease(RtMeshingRefinement *r);

// Fills and answers the working refinement for a triangulation of prim
// (the primitive's own refinement over the override or the default);
// *status receives a failure.
RtMeshingRefinement *geopsWorkingRefinement(RtPrim *prim, RtStatus *status);

// The effective edit functions of a callbacks record (defaults for null
// records and null slots).
RtMeshingInsertBridgeFunc geopsInsertBridgeOf(const RtMeshingCallBacks *c);
RtMeshingEdgeSplitFunc geopsEdgeSplitOf(const RtMeshingCallBacks *c);
RtMeshingEdgeSwapFunc geopsEdgeSwapOf(const RtMeshingCallBacks *c);
RtMeshingTriPropertiesFunc geopsTriPropertiesOf(const RtMeshingCallBacks *c);

// Resets the derived properties of a polygon (all stored ones) while it
// keeps its place in the primitive's polygon list.
RtStatus geopsPolygonResetDerived(RtPrim *prim, void *poly);

// Pointer-sized property slots of entity blocks.
inline void *geopsLoadPtr(const void *block, RtInt32 offset) {
    void *p = nullptr;
    if (block && offset >= 0) std::memcpy(&p, static_cast<const char *>(block) + offset, sizeof p);
    return p;
}
inline void geopsStorePtr(void *block, RtInt32 offset, const void *value) {
    if (block && offset >= 0) std::memcpy(static_cast<char *>(block) + offset, &value, sizeof value);
}

#endif
