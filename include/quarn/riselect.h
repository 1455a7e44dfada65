/*
 * riselect.h - the picking module (module 16, "riselect"): which primitives
 * a ray hits, with the hit point, surface normal and distance of each.
 *
 * A ray is cast against the scene's primitive list, against a caller's list
 * of pick records, or through the centre of an image pixel of the current
 * view. The module has no controls and no execute ids; other modules reach
 * it through the callback ids RI_CALLBACK_PICK_*.
 *
 * Pick lists are circular reference lists ({next, pointer} nodes of the
 * kind RiPrimitiveReferenceCreate makes). A list a ray operation answers is
 * handed out as the node of its nearest hit: following the links from it
 * visits the hits by increasing distance and comes back to it.
 *
 * Picks are not reentrant: one at a time, on the calling thread.
 */
#ifndef QUARN_RISELECT_H
#define QUARN_RISELECT_H

#include "quarn/ribase.h"
#include "quarn/rigeom.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_SELECT 16u

/* The pool of pick records. */
#define RI_FREELIST_PICK_RESULTS 0x100002u

/* Callback ids. */
#define RI_CALLBACK_PICK_RAY_LIST 0x100400u
#define RI_CALLBACK_PICK_RAY 0x100401u
#define RI_CALLBACK_PICK_RESULT_SET 0x100402u
#define RI_CALLBACK_PICK_RESULT_GET 0x100403u
#define RI_CALLBACK_PICK_RESULT_DESTROY 0x100404u
#define RI_CALLBACK_PICK_RESULT_CREATE 0x100405u
#define RI_CALLBACK_PICK_REFERENCE_REMOVE 0x100406u
#define RI_CALLBACK_PICK_RESULT_LIST_DESTROY 0x100407u
#define RI_CALLBACK_PICK_REFERENCE_CREATE 0x100408u
#define RI_CALLBACK_PICK_REFERENCE_APPEND 0x100409u
#define RI_CALLBACK_PICK_SCREEN_POINT 0x10040Au

/* Item codes of RiPickResultGet and RiPickResultSet. */
#define RI_PICK_ITEM_PRIMITIVE 0      /* RtGenericPtr */
#define RI_PICK_ITEM_POINT 1          /* RtDoublePoint */
#define RI_PICK_ITEM_USER_VALUE 2     /* the stored type */
#define RI_PICK_ITEM_NORMAL 3         /* RtVector */
#define RI_PICK_ITEM_POINT_FLOAT 4    /* RtPoint */
#define RI_PICK_ITEM_DISTANCE 5       /* RtFloat */
#define RI_PICK_ITEM_NORMAL_DOUBLE 6  /* RtDoubleVector */

typedef struct RtPickResult RtPickResult;

/* Called once for each polygon or mesh primitive (or expanded member) that
 * a ray cast by RiPickRayList hits, with the ray and a vertex of the
 * primitive holding its vertex properties interpolated at the hit (valid
 * during the call only). The answer is ignored. */
typedef RtStatus (*RtPickHitFunc)(RtPickResult *result, const RtDouble origin[3], const RtDouble direction[3],
                                  RtPrim *primitive, void *hitVertex);
/* Called with a record when it is destroyed. */
typedef RtStatus (*RtPickReleaseFunc)(RtPickResult *result);

/* One hit. */
struct RtPickResult {
    RtPrim *primitive;          /* for a scene ray: the scene-list primitive */
    RtDouble point[3];          /* origin + distance x direction */
    RtDouble normal[3];         /* surface normal at the hit */
    RtDouble distance;          /* ray parameter of the hit */
    RtData userValue;           /* free for the caller */
    RtPickHitFunc hitCallBack;  /* set by RiPickRayList */
    RtPickReleaseFunc releaseCallBack;
};

RI_API RtStatus RiEntrySelect(RtNat32 query, RtData *answer);

/* ---- Pick records ---------------------------------------------------------- */
/* A record from the pool with primitive, point, distance, user value (type
 * Null) and release callback cleared; null when the pool has none. */
RI_API RtPickResult *RiPickResultCreate(void);
/* Calls the release callback (when set) and returns the record to the pool;
 * 0x20000012 for null. */
RI_API RtStatus RiPickResultDestroy(RtPickResult *result);
/* The item's typed value; 0x20000012 for a null record or out (out left
 * as it was), 0x20000102 and type Null for an unknown item code. */
RI_API RtStatus RiPickResultGet(RtPickResult *result, RtInt32 item, RtData *out);
/* Stores the item (the user value keeps the given type id); 0x20000012 for
 * a null record or value, 0x20000102 for an unknown item code. */
RI_API RtStatus RiPickResultSet(RtPickResult *result, RtInt32 item, const RtData *value);
/* Frees every node of a circular list; with destroyRecords non-zero each
 * node's record is destroyed first. 0. */
RI_API RtStatus RiPickResultListDestroy(RtGeomReference *list, RtInt32 destroyRecords);

/* ---- Rays ------------------------------------------------------------------------ */
/* Casts the ray against the scene's primitive list: *out receives the hits
 * (one record per scene primitive, at its nearest hit at a ray parameter in
 * [0, 1e20]) as the node of the nearest, or null. 0x20000012 for a null
 * argument or a non-zero reserved word; 0x20000006 (and a null list) when a
 * record or node cannot be had. */
RI_API RtStatus RiPickRay(const RtDouble origin[3], const RtDouble direction[3], RtNat32 reserved,
                          RtGeomReference **out);
/* Tests the ray against the primitive of each record of the list (once
 * round from the given node, records without a primitive passed over),
 * storing the two callbacks in each record; hits are reported through
 * hitCallBack only. 0x20000012 for a null origin, direction, list or hit
 * callback. */
RI_API RtStatus RiPickRayList(const RtDouble origin[3], const RtDouble direction[3], RtGeomReference *list,
                              RtPickHitFunc hitCallBack, RtPickReleaseFunc releaseCallBack);
/* The primitives hit by the ray through the centre of pixel (x, y) of the
 * current view, nearest first, as a list of primitive references handed
 * out as the node of the nearest; null when nothing is hit, there is no
 * primitive list or the view cannot be evaluated. */
RI_API RtGeomReference *RiPickScreenPoint(RtNat32 x, RtNat32 y);

RI_EXTERN_C_END

#endif
