/*
 * rigeom.h - the geometry module (module 2, "rigeom"): primitives, their
 * interned contents records, property declarations and the geometry state.
 *
 * A primitive, each of its polygons, edges and vertices is a flat block of
 * property values laid out by the primitive's contents record. Contents are
 * interned: one record per distinct property set, compared by identity.
 * Setting a property that a primitive's contents lacks moves the primitive
 * (and its entity blocks) to the contents that has it; callers re-read
 * cached offsets and entity addresses after any set.
 */
#ifndef QUARN_RIGEOM_H
#define QUARN_RIGEOM_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef RtNat32 RtPrimFlag;
typedef RtNat32 RtPropertyId;
typedef struct RtContents RtContents;
typedef struct RtPropertyLayout RtPropertyLayout;

/* The primitive header. Fields are pointer-sized where they hold addresses. */
typedef struct RtPrim {
    RtContents *contents; /* never null */
    void *block;          /* the primitive's own property block (null when its layout is empty) */
    RtPrimFlag flags;
    RtNat32 useCount;     /* outstanding users of the retained expansion */
    void *archive;        /* archive leftovers, released with the primitive */
} RtPrim;

/* Primitive flag bits. */
#define RI_PRIM_TYPE_MASK 0x0000000Fu
#define RI_PRIM_POLYGON 1u
#define RI_PRIM_MESH 3u
#define RI_PRIM_POLYLINE 5u
#define RI_PRIM_POLYLINESET 6u
#define RI_PRIM_GROUP 9u
#define RI_PRIM_INSTANCE 10u
#define RI_PRIM_SURFACE 12u
#define RI_PRIM_PROCEDURAL 15u
#define RI_PRIM_TWO_SIDED 0x40u
#define RI_PRIM_HAS_EDGES 0x100u
#define RI_PRIM_HAS_TRANSFORM 0x200u
#define RI_PRIM_EXPANDED 0x400u
#define RI_PRIM_NO_DESTROY 0x1000u
#define RI_PRIM_RETAINED 0x2000u
#define RI_PRIM_NO_CAST 0x4000u
#define RI_PRIM_NO_RECEIVE 0x8000u
#define RI_PRIM_BACKDROP 0x10000u
#define RI_PRIM_CREATED 0x20000u
#define RI_PRIM_OWNS_ANCESTORS 0x800000u

/* Entity kinds of property ids (id >> 8 & 7) and kind masks. */
#define RI_PROP_KIND(id) (((RtNat32)(id) >> 8) & 7u)
#define RI_PROP_INDEX(id) ((RtNat32)(id)&0xFFu)
#define RI_KIND_PRIMITIVE 1u
#define RI_KIND_POLYGON 2u
#define RI_KIND_EDGE 3u
#define RI_KIND_VERTEX 4u
#define RI_KINDS_PRIMITIVE 1u
#define RI_KINDS_POLYGON 2u
#define RI_KINDS_EDGE 4u
#define RI_KINDS_VERTEX 8u
#define RI_KINDS_ALL 15u

/* Built-in property ids. */
enum {
    RI_PROP_CONTENTS = 257, RI_PROP_FLAGS = 258, RI_PROP_ID = 260, RI_PROP_NEXT = 261, RI_PROP_POLYS = 262,
    RI_PROP_PARENT = 263, RI_PROP_NPOLYS = 265, RI_PROP_VERTS = 266, RI_PROP_BOUNDS = 267, RI_PROP_EDGES = 268,
    RI_PROP_NVERTS = 269, RI_PROP_NEDGES = 270, RI_PROP_MATERIAL = 271, RI_PROP_TEXSPACE = 272,
    RI_PROP_TRANSFORM = 291, RI_PROP_PREFS = 292, RI_PROP_NPREFS = 293, RI_PROP_PROCCLASS = 295,
    RI_PROP_PROCDATA = 296, RI_PROP_RETAINED = 297, RI_PROP_LINE_WIDTH = 299, RI_PROP_ANCESTORS = 324,
    RI_PROP_TAG = 325,
    RI_POLY_PRIM = 513, RI_POLY_VREFS = 514, RI_POLY_VREFSCLIP = 515, RI_POLY_NEXT = 516, RI_POLY_NVERTS = 517,
    RI_POLY_PLANE = 518, RI_POLY_PLANEPTR = 519, RI_POLY_PREV = 520, RI_POLY_AREA = 521, RI_POLY_CENTRE = 522,
    RI_POLY_FLAGS = 523, RI_POLY_EDGES = 529, RI_POLY_SQRTAREA = 533, RI_POLY_ANGLE = 534,
    RI_EDGE_NEXT = 769, RI_EDGE_FLAGS = 770, RI_EDGE_VREFS = 771, RI_EDGE_VREFSCLIP = 776,
    RI_VERT_WORLD = 1025, RI_VERT_NEXT = 1026, RI_VERT_SCREEN = 1027, RI_VERT_COLOUR = 1028, RI_VERT_COVERT = 1029,
    RI_VERT_NORMAL = 1030, RI_VERT_PARAMCOORDS = 1031, RI_VERT_PARAMCHANGE = 1032, RI_VERT_PARAMDERIVS = 1033,
    RI_VERT_TEXCOORDS = 1034, RI_VERT_TRANSPARENCY = 1035, RI_VERT_FLAGS = 1036, RI_VERT_PARAMDERIVS2 = 1043,
    RI_VERT_GAUSSIAN_CURVATURE = 1044, RI_VERT_MAXIMUM_CURVATURE = 1048
};

/* A reference node of a circular reference list (vertex references,
 * primitive references): rings are passed by their last node. */
typedef struct RtGeomReference {
    struct RtGeomReference *next;
    void *entity;
} RtGeomReference;

/* Module query function. */
RI_API RtStatus RiEntryGeometry(RtNat32 query, RtData *answer);

/* ---- Property declarations ------------------------------------------------ */
/* Declare a property from a name "module:property:id" (id optional or 0 for
 * an automatic index); answer the id, 0 on failure (diagnostics 358, 359,
 * 519, 520). */
RI_API RtPropertyId RiPrimitiveDeclareProperty(const char *name, RtType type, RtNat32 count);
RI_API RtPropertyId RiPolygonDeclareProperty(const char *name, RtType type, RtNat32 count);
RI_API RtPropertyId RiEdgeDeclareProperty(const char *name, RtType type, RtNat32 count);
RI_API RtPropertyId RiVertexDeclareProperty(const char *name, RtType type, RtNat32 count);
/* Store a callback into a declared property's record (slot table of the
 * declaration service); 0, 2 for an undeclared id. */
RI_API RtStatus RiPropertySetCallBack(RtPropertyId id, RtNat32 slot, RtFunc function);
/* Name (owned by the module), type, count and byte size of a declared
 * property; 2 with "" and zeros for an undeclared id. Null outputs are skipped. */
RI_API RtStatus RiPropertyEnquire(RtPropertyId id, const char **name, RtType *type, RtNat32 *count, RtNat16 *size);

/* ---- Primitives ------------------------------------------------------------ */
RI_API RtPrim *RiPrimitiveCreate(RtContents *contents, RtPrimFlag type);
RI_API RtStatus RiPrimitiveDestroy(RtPrim *prim);
/* Stores the value addressed by value->u.ptr (moving the primitive to a
 * contents holding the property when needed). "material" (271) and
 * "texspace" (272) on a group go to every member first; the shading
 * module, when present, counts a reference to the new material or shader
 * and releases one of the one held before. */
RI_API RtStatus RiPrimitiveSetProperty(RtPrim *prim, RtPropertyId id, const RtData *value);
RI_API RtStatus RiPrimitiveGetProperty(RtPrim *prim, RtPropertyId id, RtData *out);
/* Resets one stored property (id 0: all). A reset of "edges" (268) builds
 * the edges when there are none and relinks kept edges to the polygons. */
RI_API RtStatus RiPrimitiveResetProperty(RtPrim *prim, RtPropertyId id);
RI_API RtStatus RiPrimitiveSetContents(RtPrim *prim, RtContents *contents);
RI_API RtContents *RiPrimitiveGetContents(RtPrim *prim);
RI_API RtPrimFlag RiPrimitiveGetFlags(RtPrim *prim);
RI_API RtStatus RiPrimitiveSetFlags(RtPrim *prim, RtPrimFlag flags);
RI_API RtContents *RiPrimTypeGetDefaultContents(RtPrimFlag type);

/* ---- Contents ---------------------------------------------------------------- */
RI_API RtContents *RiContentsGetDefault(void);
RI_API RtStatus RiContentsSetDefault(RtContents *contents);
RI_API RtContents *RiContentsMatch(RtNat32 count, const RtPropertyId *ids);
RI_API RtContents *RiContentsUnion(RtContents *contents, RtNat32 count, const RtPropertyId *ids);
RI_API RtContents *RiContentsSubtract(RtContents *contents, RtNat32 count, const RtPropertyId *ids);
RI_API RtContents *RiContentsUnionContents(RtContents *a, RtContents *b, RtNat32 kinds);
RI_API RtInt32 RiContentsIsSubset(RtContents *a, RtContents *b, RtNat32 kinds);
RI_API RtInt32 RiContentsFindOffset(RtContents *contents, RtPropertyId id);
RI_API RtNat32 RiContentsGetEntitySize(RtContents *contents, RtNat32 kinds);
RI_API RtNat32 RiContentsGetId(RtContents *contents);
RI_API RtFunc RiContentsGetVertexInterpolateFunc(RtContents *contents);
/* Lists every stored property id (kinds 1 to 4, ascending indices) into a
 * module buffer that the next call reuses. */
RI_API RtStatus RiPropertiesMatch(RtContents *contents, RtNat32 *count, const RtPropertyId **ids);
/* Merges a context's contents into the main lists; *out (when given) receives
 * the main contents of the same property set. */
RI_API RtStatus RiContentsThreadMerge(RtContents **out, RtContents *contents);

/* ---- Entity blocks (polygons, edges, vertices) ------------------------------ */
/* A new, unlinked block of kind 2 (polygon), 3 (edge) or 4 (vertex) laid out
 * by the primitive's contents, its properties reset; null on failure. */
RI_API void *RiGeomEntityCreate(RtPrim *prim, RtNat32 kind);
/* Runs the release callbacks of the block's stored properties and frees it. */
RI_API RtStatus RiGeomEntityDestroy(RtPrim *prim, RtNat32 kind, void *entity);
/* Generic get/set of a property of kind 2 to 4 on an entity block; same
 * contract as the primitive ones. A set of a property the contents lack moves
 * the primitive; *entity is then updated to the entity's new block. */
RI_API RtStatus RiGeomEntityGetProperty(RtPrim *prim, void *entity, RtPropertyId id, RtData *out);
RI_API RtStatus RiGeomEntitySetProperty(RtPrim *prim, void **entity, RtPropertyId id, const RtData *value);

/* ---- Geometry state -------------------------------------------------------- */
/* A cache graph: elements hold input data under 32-bit keys, each element
 * carries a query of a registered class, and queries cache results that a
 * change of the element's data invalidates down the graph. A null state
 * argument means the current state. */
typedef struct RtGeometryState RtGeometryState;
typedef struct RtGeometryElement RtGeometryElement;
typedef struct RtGeometryQuery RtGeometryQuery;
typedef struct RtQueryResult RtQueryResult;
typedef struct RtSubscriber RtSubscriber;

/* Query-class callbacks by slot (RiGeometryQuerySetCallBack). */
typedef RtStatus (*RtQueryEvaluateFunc)(RtGeometryQuery *query, RtNat32 key, RtQueryResult *result);
typedef RtStatus (*RtQuerySetResultFunc)(RtGeometryQuery *query, RtNat32 key, RtQueryResult *result);
typedef RtStatus (*RtQueryGetResultFunc)(RtGeometryQuery *query, RtNat32 key, RtQueryResult **result);
typedef RtStatus (*RtQueryClearResultFunc)(RtGeometryQuery *query);
typedef RtStatus (*RtQueryChangeFunc)(RtGeometryElement *element, RtGeometryQuery *query, RtNat32 kind, void *data,
                                      RtInt32 *stop);
typedef RtStatus (*RtQueryReleaseFunc)(RtGeometryQuery *query, RtNat32 key, void *argument, RtQueryResult *result);
typedef RtStatus (*RtQueryFirstResultFunc)(RtGeometryQuery *query, RtQueryResult **result);
typedef RtStatus (*RtQueryNextResultFunc)(RtGeometryQuery *query, RtQueryResult *result, RtQueryResult **next);
typedef RtStatus (*RtSubscriberFunc)(RtSubscriber *subscriber, RtGeometryElement *element, RtGeometryQuery *query,
                                     RtQueryResult *result, RtNat32 kind, void *data, RtInt32 *stop);

struct RtSubscriber {
    RtSubscriberFunc function;
};

RI_API RtGeometryState *RiGeometryStateCreate(void);
RI_API RtStatus RiGeometryStateDestroy(RtGeometryState *state);
RI_API RtStatus RiGeometryStateSet(RtGeometryState *state);
RI_API RtGeometryState *RiGeometryStateGet(void);
RI_API RtStatus RiGeometryStateQuery(RtGeometryState *state, RtNat32 key, void *argument, RtQueryResult **result);
RI_API RtStatus RiGeometryStateQueryClear(RtGeometryState *state, RtNat32 key, void *argument);
RI_API RtStatus RiGeometryStateAddElement(RtGeometryState *state, RtNat32 tree, RtNat32 key, RtGeometryElement *element);
RI_API RtStatus RiGeometryStateRemoveElement(RtGeometryState *state, RtNat32 tree, RtNat32 key);
RI_API RtStatus RiGeometryStateGetElement(RtGeometryState *state, RtNat32 tree, RtNat32 key, RtGeometryElement **element);
RI_API RtStatus RiGeometryStateSetInputList(RtGeometryState *state, void *list);
RI_API RtStatus RiGeometryStateGetInputList(RtGeometryState *state, void **list);
RI_API RtStatus RiGeometryStateElementSetData(RtGeometryState *state, RtNat32 key, void *data);
RI_API RtStatus RiGeometryStateElementGetData(RtGeometryState *state, RtNat32 key, void **data);
RI_API RtStatus RiGeometryStateElementQuery(RtGeometryState *state, RtNat32 key, void *argument, RtQueryResult **result);
RI_API RtStatus RiGeometryStateElementQueryClear(RtGeometryState *state, RtNat32 key, void *argument);
RI_API RtStatus RiGeometryStateSetContext(RtGeometryState *state, RtNat32 context);
RI_API RtStatus RiGeometryStateGetContext(RtGeometryState *state, RtNat32 *context);
/* Reading and writing a geometry state is not supported: 0x20000102. */
RI_API RtStatus RiGeometryStateRead(RtGeometryState *state, void *stream);
RI_API RtStatus RiGeometryStateWrite(RtGeometryState *state, void *stream);

RI_API RtGeometryElement *RiGeometryElementCreate(void);
RI_API RtStatus RiGeometryElementDestroy(RtGeometryElement *element);
RI_API RtStatus RiGeometryElementQuery(RtGeometryElement *element, RtNat32 key, void *argument, RtQueryResult **result);
RI_API RtStatus RiGeometryElementQueryClear(RtGeometryElement *element, RtNat32 key, void *argument);
RI_API RtStatus RiGeometryElementAddQuery(RtGeometryElement *element, RtGeometryQuery *query);
RI_API RtStatus RiGeometryElementGetQuery(RtGeometryElement *element, RtNat32 key, RtGeometryQuery **query);
RI_API RtStatus RiGeometryElementSetData(RtGeometryElement *element, void *data);
RI_API RtStatus RiGeometryElementNotifyChange(RtGeometryElement *element, RtNat32 kind, void *data, RtInt32 *stop);

RI_API RtStatus RiGeometryQueryDefinitionCreate(RtNat32 classId);
RI_API RtStatus RiGeometryQueryDefinitionDestroy(RtNat32 classId);
RI_API RtStatus RiGeometryQuerySetCallBack(RtNat32 classId, RtNat32 slot, RtFunc function);
RI_API RtStatus RiGeometryQueryGetCallBack(RtNat32 classId, RtNat32 slot, RtFunc *function);
RI_API RtGeometryQuery *RiGeometryQueryCreate(void);
RI_API RtStatus RiGeometryQueryDestroy(RtGeometryQuery *query);
RI_API RtStatus RiGeometryQuerySetClass(RtGeometryQuery *query, RtNat32 classId);
RI_API RtStatus RiGeometryQueryAddDependent(RtGeometryQuery *query, RtGeometryQuery *dependent);
RI_API RtStatus RiGeometryQueryRemoveDependent(RtGeometryQuery *query, RtGeometryQuery *dependent);
RI_API RtStatus RiGeometryQueryExecute(RtGeometryQuery *query, RtNat32 key, RtQueryResult *result);
RI_API RtStatus RiGeometryQueryClear(RtGeometryQuery *query, RtNat32 key, void *argument);
RI_API RtStatus RiGeometryQueryGetResult(RtGeometryQuery *query, RtNat32 key, RtQueryResult **result);
RI_API RtStatus RiGeometryQueryAddResult(RtGeometryQuery *query, RtNat32 key, RtQueryResult *result);
RI_API RtStatus RiGeometryQueryNotifyChange(RtGeometryElement *element, RtGeometryQuery *query, RtNat32 kind,
                                            void *data, RtInt32 *stop);
/* The element a query belongs to and the element's data (for evaluate callbacks). */
RI_API RtGeometryElement *RiGeometryQueryGetElement(RtGeometryQuery *query);
RI_API void *RiGeometryElementGetData(RtGeometryElement *element);

RI_API RtQueryResult *RiQueryResultCreate(void);
RI_API RtStatus RiQueryResultDestroy(RtQueryResult *result);
RI_API RtStatus RiQueryResultGetResult(RtQueryResult *result, void **value);
RI_API RtStatus RiQueryResultSetResult(RtQueryResult *result, void *value);
RI_API RtStatus RiQueryResultGetFlags(RtQueryResult *result, RtNat32 *flags);
RI_API RtStatus RiQueryResultSetFlags(RtQueryResult *result, RtNat32 flags);
/* The number of outstanding uses of a result (0 for null). */
RI_API RtNat32 RiQueryResultGetUserCount(RtQueryResult *result);
RI_API RtStatus RiQueryResultAddDependent(RtQueryResult *result, RtQueryResult *dependent);
RI_API RtStatus RiQueryResultRemoveDependent(RtQueryResult *result, RtQueryResult *dependent);
RI_API RtStatus RiQueryResultAddSubscriber(RtQueryResult *result, RtSubscriber *subscriber);
RI_API RtStatus RiQueryResultRemoveSubscriber(RtQueryResult *result, RtSubscriber *subscriber);
RI_API RtStatus RiQueryResultNotifyChange(RtGeometryElement *element, RtGeometryQuery *query, RtQueryResult *result,
                                          RtNat32 kind, void *data, RtInt32 *stop);
RI_API RtSubscriber *RiSubscriberCreate(void);
RI_API RtStatus RiSubscriberDestroy(RtSubscriber *subscriber);
RI_API RtStatus RiSubscriberNotifyChange(RtSubscriber *subscriber, RtGeometryElement *element, RtGeometryQuery *query,
                                         RtQueryResult *result, RtNat32 kind, void *data, RtInt32 *stop);

/* ---- Groups, instances, primitive references, bounds and expansion ---------- */
/* Primitive reference lists are rings of RtGeomReference nodes named by their
 * last node (the first entry is last->next); nodes come from RiAllocate, as
 * every reference ring of this module. An empty list is null. */
RI_API RtPrim *RiPrimitiveCreateGroup(RtGeomReference *list);
RI_API RtPrim *RiPrimitiveCreateInstance(RtGeomReference *list);
/* A new node naming prim follows the list; answers the new list (the list
 * unchanged when no node can be had). */
RI_API RtGeomReference *RiPrimitiveReferenceAppend(RtGeomReference *list, void *prim);
/* Detaches the first node into *node (it then names itself) and answers the
 * rest (null when it was the only node). */
RI_API RtGeomReference *RiPrimitiveReferenceRemove(RtGeomReference *list, RtGeomReference **node);
/* Frees the nodes; with destroy non-zero each primitive is destroyed too.
 * Statuses of the primitive destroys are ORed. */
RI_API RtStatus RiPrimitiveReferenceDestroy(RtGeomReference *list, RtInt32 destroy);
/* A new list of the same entries (copy non-zero: of copies); null when a node
 * or a copy cannot be had (nothing is kept then). */
RI_API RtGeomReference *RiPrimitiveReferenceCopy(RtGeomReference *list, RtInt32 copy);
RI_API RtGeomReference *RiPrimitiveReferenceExpand(RtGeomReference *list, RtNat32 flags);
RI_API RtStatus RiPrimitiveReferenceContract(RtGeomReference *list);
RI_API RtStatus RiPrimitiveReferenceContractRetained(RtGeomReference *list);

/* Attributes; on a group they apply to the members, recursively. */
RI_API RtStatus RiPrimitiveSetSidedness(RtPrim *prim, RtInt32 on);
RI_API RtStatus RiPrimitiveSetShadowCast(RtPrim *prim, RtInt32 casts);
RI_API RtStatus RiPrimitiveSetShadowReceive(RtPrim *prim, RtInt32 receives);
RI_API RtStatus RiPrimitiveSetBackDrop(RtPrim *prim, RtInt32 on);
RI_API RtInt32 RiPrimitiveGetSidedness(RtPrim *prim);
RI_API RtInt32 RiPrimitiveGetShadowCast(RtPrim *prim);
RI_API RtStatus RiPrimitiveGetShadowReceive(RtPrim *prim); /* 1, 0, or 0x40000000 for null */
RI_API RtInt32 RiPrimitiveGetBackDrop(RtPrim *prim);

/* Scene bounds and primitive bounds (min x, max x, min y, max y, min z, max z). */
RI_API RtStatus RiBoundsReset(void);
RI_API RtStatus RiBoundsSet(const double *bounds);
RI_API RtStatus RiBoundsGet(double *bounds);
RI_API RtStatus RiPrimitiveGetBounds(RtPrim *prim, double *bounds);
RI_API RtStatus RiPrimitiveSetBounds(RtPrim *prim, const double *bounds);

/* Expansion; the lists answered belong to the caller (contract them). */
RI_API RtGeomReference *RiPrimitiveExpand(RtPrim *prim, RtContents *contents, RtNat32 flags);
RI_API RtGeomReference *RiPrimitiveExpandBase(RtPrim *prim, RtContents *contents, RtNat32 flags);
RI_API RtStatus RiPrimitiveContract(RtPrim *prim);
RI_API RtStatus RiPrimitiveContractRetained(RtPrim *prim);
RI_API RtStatus RiPrimitiveExpandUpdate(RtPrim *source, RtPrim *product, RtInt32 isNew);
RI_API RtStatus RiPrimitiveExpandUpdateProcedural(RtPrim *prim, RtPrim *product, void *data, RtInt32 flag);
/* Wide polylines: with flags carrying 2, a polyline (or the edges of a
 * primitive with edges) becomes a mesh of one quadrilateral per segment,
 * line_width pixels wide on the screen of the current view, recorded as
 * prim's expansion. Answers a one-node ring (the caller's) holding the mesh,
 * or holding null when no quadrilateral was made or a step failed; null
 * when nothing was done (flag 2 absent, no vertices, no view module or no
 * view that can be evaluated). */
RI_API RtGeomReference *RiPolylineExpand(RtPrim *prim, RtContents *contents, RtNat32 flags);

/* Ancestry. */
RI_API RtGeomReference *RiPrimitiveGetRootParent(RtPrim *prim);
/* value addresses the list to store; own non-zero hands it to the primitive. */
RI_API RtStatus RiPrimitiveSetAncestors(RtPrim *prim, const RtData *value, RtInt32 own);
RI_API RtGeomReference *RiPrimitiveGetAncestors(RtPrim *prim, RtInt32 copy);
RI_API RtStatus RiPrimitiveIsAncestor(RtPrim *candidate, RtPrim *prim, RtInt32 *out);

/* ---- Polygons, vertex references, vertices and polygon planes ------------ */
/* A new polygon block, zero-filled and reset (its "next" and "prev" name it,
 * "prim" the primitive); not linked. Null for a null primitive or on failure. */
RI_API void *RiPolygonCreate(RtPrim *prim);
/* Destroys a polygon (not unlinked), or with a null polygon every polygon of
 * "polys" along "next" ("polys" is left as it was). 0 for a null primitive. */
RI_API RtStatus RiPolygonDestroy(RtPrim *prim, void *poly);
/* Polygon property access (ids of kind 2). Set and get answer 0 for a null
 * polygon (set: or primitive); get takes a null primitive from the polygon's
 * "prim" (stored at offset 0). A set may move the primitive and its blocks. */
RI_API RtStatus RiPolygonSetProperty(RtPrim *prim, void *poly, RtPropertyId id, const RtData *value);
RI_API RtStatus RiPolygonGetProperty(RtPrim *prim, void *poly, RtPropertyId id, RtData *out);
/* Resets one property (id 0: all stored ones) of a polygon or, with a null
 * polygon, of every polygon of the primitive; statuses ORed. */
RI_API RtStatus RiPolygonResetProperty(RtPrim *prim, void *poly, RtPropertyId id);
/* The plane of a polygon of a polygon or mesh primitive from its outline:
 * 0 (plane written; for other types or an empty outline nothing is written),
 * 2 when the outline spans no area (plane left as it was). */
RI_API RtStatus RiPolygonComputePlane(RtPrim *prim, void *poly, RtFloat *plane);
/* Vertex reference rings (passed by their last node). Create gives a
 * one-entry ring naming the vertex (null when out of memory); append joins
 * two rings and answers the result; remove detaches the first node into
 * *node (freed when node is null) and answers the rest; destroy frees the
 * ring and, with destroy non-zero, each named vertex (once) through
 * RiVertexDestroy. */
RI_API RtGeomReference *RiVertexReferenceCreate(void *vertex);
/* The same one-entry create under its primitive and edge names (one
 * function: the three answer the same address). */
RI_API RtGeomReference *RiPrimitiveReferenceCreate(void *prim);
RI_API RtGeomReference *RiEdgeReferenceCreate(void *edge);
RI_API RtGeomReference *RiVertexReferenceAppend(RtGeomReference *list, RtGeomReference *add);
RI_API RtGeomReference *RiVertexReferenceRemove(RtGeomReference *list, RtGeomReference **node);
RI_API RtStatus RiVertexReferenceDestroy(RtPrim *prim, RtGeomReference *list, RtInt32 destroy);
/* A new vertex block, zero-filled and reset; not linked. Null for a null primitive. */
RI_API void *RiVertexCreate(RtPrim *prim);
/* Destroys a vertex (not unlinked), or with a null vertex every vertex of
 * "verts" along "next". 0 for a null primitive. */
RI_API RtStatus RiVertexDestroy(RtPrim *prim, void *vertex);
RI_API RtStatus RiVertexSetProperty(RtPrim *prim, void *vertex, RtPropertyId id, const RtData *value);
RI_API RtStatus RiVertexGetProperty(RtPrim *prim, void *vertex, RtPropertyId id, RtData *out);
/* Resets a property (id 0: all) of a vertex or, with a null vertex, of every
 * vertex; a null vertex with id 1030 generates the primitive's vertex
 * normals (controls 0x20006 crease angle, 0x20007 flags: 2 splits vertices
 * by angle, 4 at crease edges). Splitting at crease edges first adds the
 * edge properties to the contents and builds the edges (polygons, edges and
 * vertices may move: re-read them), then gives each side of a cut crease
 * its own unmatched edge. */
RI_API RtStatus RiVertexResetProperty(RtPrim *prim, void *vertex, RtPropertyId id);
/* target := weighted combination of n vertex blocks of the primitive. With a
 * contents whose vertex layout differs, the target is laid out by it and
 * only the properties stored in both are filled. */
RI_API RtStatus RiVertexInterpolate(RtPrim *prim, RtContents *contents, RtNat32 n, void *const *vertices,
                                    const RtFloat *weights, void *target);
/* Copies the whole vertex block; 0. */
RI_API RtStatus RiVertexAssign(RtPrim *prim, void *target, const void *source);
/* Advances target by step times the per-step increment vertex delta. */
RI_API RtStatus RiVertexIncrement(RtPrim *prim, void *target, RtFloat step, const void *delta);

/* ---- Copying primitives, polygons, edges and vertices; the copy map ------- */
/* A copy of prim with its own polygons, edges, vertices and reference rings,
 * laid out by contents (null: the source's contents); properties the target
 * lacks are not copied, those only the target has keep their reset values.
 * Null when prim is null or anything fails (the source is left unchanged). */
RI_API RtPrim *RiPrimitiveCopy(RtPrim *prim, RtContents *contents);
/* A new block of the same layout in the same primitive with the entity's
 * stored properties; not linked into any list. A polygon copy gets its own
 * outline ring naming the same vertices. Null for a null argument or when no
 * block can be had. */
RI_API void *RiPolygonCopy(RtPrim *prim, void *poly);
RI_API void *RiEdgeCopy(RtPrim *prim, void *edge);
RI_API void *RiVertexCopy(RtPrim *prim, void *vertex);
/* The copy map from old entities to their copies, filled while a primitive
 * is copied so that property copy callbacks can translate pointers. Create
 * stacks a new map (nothing for an expected count of 0; 0x20000006 when it
 * cannot be made); destroy drops the current one; add records a pair
 * (nothing for a null old entity); find answers the copy or null; clear
 * empties the current map. */
RI_API RtStatus RiCopyMapCreate(RtNat32 expected);
RI_API RtStatus RiCopyMapDestroy(void);
RI_API RtStatus RiCopyMapAdd(const void *from, void *to);
RI_API void *RiCopyMapFind(const void *from);
RI_API RtStatus RiCopyMapClear(void);

/* ---- Persistence of primitives and primitive lists ------------------------ */
/* Writes one primitive as a data object through the object I/O manager
 * (stream: the caller's file handle). 0x40000012 for a null primitive. */
RI_API RtStatus RiPrimitiveWrite(RtPrim *prim, void *stream);
/* Reads one primitive; the caller owns it. Null on failure. */
RI_API RtPrim *RiPrimitiveRead(void *stream);
/* Declares the object-stream types of primitives, polygons, vertices, edges
 * and reference lists (0x20001 to 0x20006) and the list types 33 and 36 with
 * the object I/O manager, lists geometry codec 1, and registers the archive
 * types when the archive module runs; 0 also when declared already. */
RI_API RtStatus RiPrimitiveTypesRegister(void);
/* Declares the primitive reference list type 0x20002 (its reader makes a new
 * circular list); 2 without the object I/O manager's declare callback. */
RI_API RtStatus RiPrimitiveReferenceTypeRegister(void);
/* Geometry codec 1 (a geometry block of the geometry compression module).
 * Without that module encode writes an empty block and answers 2. */
struct RtObjectStream;
RI_API RtStatus RiGeometryBlockEncode(void *list, struct RtObjectStream *stream);
RI_API RtStatus RiGeometryBlockDecode(void **list, struct RtObjectStream *stream);

/* ---- Edges and primitive tags -------------------------------------------- */
/* Edge blocks (kind 3) are laid out by the primitive's contents; the
 * primitive's "edges" (268) names one edge of the circular ring linked by
 * edge "next" (769). A reset of "edges" builds the edges of a polygon, mesh
 * or polyline primitive from its polygons; edge "flags" (770) then holds 2
 * (boundary, and every polyline edge), 0x10 (shared by two polygons), 0x20
 * (the same polygon on both sides) or 0x1000 (crease between split vertices).
 * A new edge block, reset; not linked. Null for a null primitive. */
RI_API void *RiEdgeCreate(RtPrim *prim);
/* Frees an edge (not unlinked) or, with a null edge, every edge of the ring
 * (the primitive's "edges", its flag 0x100 and the polygons' "edges" are
 * cleared). Statuses ORed; 0 for a null primitive. */
RI_API RtStatus RiEdgeDestroy(RtPrim *prim, void *edge);
/* Edge property access (ids of kind 3); 0 when primitive or edge is null.
 * A set may move the primitive and its blocks. */
RI_API RtStatus RiEdgeSetProperty(RtPrim *prim, void *edge, RtPropertyId id, const RtData *value);
RI_API RtStatus RiEdgeGetProperty(RtPrim *prim, void *edge, RtPropertyId id, RtData *out);
/* Resets one property (id 0: all) of an edge or, with a null edge, of every
 * edge of the ring; statuses ORed. */
RI_API RtStatus RiEdgeResetProperty(RtPrim *prim, void *edge, RtPropertyId id);
/* Frees an edge reference ring; with destroy non-zero each named edge is
 * destroyed (once) in prim. */
RI_API RtStatus RiEdgeReferenceDestroy(RtPrim *prim, RtGeomReference *list, RtInt32 destroy);
/* Primitive tags (property 325; 0 means none). Get: 0 for a null primitive.
 * Set: 18 for a null primitive or tag 0. Generate: the next tag of the
 * counter (1 after module start). SetSeed: the next generated tag is seed;
 * 18 for 0. Reset: forgets every derived tag, the counter restarts at 1. */
RI_API RtNat32 RiPrimitiveGetTag(RtPrim *prim);
RI_API RtStatus RiPrimitiveSetTag(RtPrim *prim, RtNat32 tag);
RI_API RtNat32 RiPrimitiveTagGenerate(void);
RI_API RtStatus RiPrimitiveTagSetSeed(RtNat32 seed);
RI_API RtStatus RiPrimitiveTagReset(void);

/* ---- Primitive lists and the render list ----------------------------------- */
/* The application's primitive list is a generic list (risysref.h) whose
 * nodes each hold one primitive. Create: a list of the non-null entries of
 * array[0..count-1] (null when there are none). */
typedef struct RtGenericReference RtGenericReference;
RI_API RtGenericReference *RiPrimitiveListCreate(RtInt32 count, void *const *array);
RI_API RtGenericReference *RiShaderListCreate(RtInt32 count, void *const *array);
RI_API RtGenericReference *RiLightGroupReferenceListCreate(RtInt32 count, void *const *array);
/* Makes list the current geometry state's input list (the list stays the
 * caller's) and resets the scene bounds; 0x20000012 (diagnostic 839) and
 * nothing changed when a node holds no primitive. Null is accepted. */
RI_API RtStatus RiPrimitiveListSet(RtGenericReference *list);
RI_API RtGenericReference *RiPrimitiveListGet(void);
/* The list to render for the current state's context (1: shadow casters,
 * 6 and 7: the classified passes, else every expanded base primitive);
 * each call adds a use that RiRenderPrimitiveListRelease gives back. The
 * ring belongs to the module; null on any failure. */
RI_API RtGeomReference *RiRenderPrimitiveListGet(void);
RI_API RtStatus RiRenderPrimitiveListRelease(void);
/* RiPrimitiveExpandBase of every primitive of the list joined in list
 * order; the ring belongs to the caller. Null for a null list. */
RI_API RtGeomReference *RiPrimitiveListExpandBase(RtGenericReference *list, RtContents *contents, RtNat32 flags);

RI_EXTERN_C_END

#endif
