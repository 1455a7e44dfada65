/*
 * persistint.h - internal interface of the geometry module's persistence:
 * the object-stream and archive type codes, the read and write context of
 * the primitive being stored, and the dispatcher of the four persistence
 * hooks of declared properties (object-stream read and write, archive read
 * and write).
 *
 * Hook arguments: primitive properties take (primitive, argument), the
 * other kinds (primitive, entity block, argument). The argument is the
 * RtObjectStream for the object-stream hooks, the RcElementHandler being
 * written for the archive write hook (which writes exactly one child element
 * or nothing) and the RtArchiveValue of that child for the archive read hook.
 */
#ifndef QUARN_PERSISTINT_H
#define QUARN_PERSISTINT_H

#include <unordered_set>
#include <vector>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "rigeom/geomint.h"

/* Data-object types of the module (module 2 in the high half). */
constexpr RtNat32 GEOM_DOT_PRIM = 0x20001u;
constexpr RtNat32 GEOM_DOT_PRIMREFS = 0x20002u;
constexpr RtNat32 GEOM_DOT_POLY = 0x20003u;
constexpr RtNat32 GEOM_DOT_VERT = 0x20004u;
constexpr RtNat32 GEOM_DOT_EDGE = 0x20005u;
constexpr RtNat32 GEOM_DOT_VREFS = 0x20006u;
constexpr RtNat32 GEOM_BY_REF = 0x1000000u;

/* Archive tags of the module. */
constexpr RtNat32 GEOM_TAG_PRIM = 0x20001u;
constexpr RtNat32 GEOM_TAG_PRIMREF = 0x20002u;
constexpr RtNat32 GEOM_TAG_PRIMPROPS = 0x20003u;
constexpr RtNat32 GEOM_TAG_VERT = 0x20004u;
constexpr RtNat32 GEOM_TAG_EDGE = 0x20005u;
constexpr RtNat32 GEOM_TAG_POLY = 0x20006u;
constexpr RtNat32 GEOM_TAG_VREF = 0x20007u;
constexpr RtNat32 GEOM_TAG_PRIMVERTS = 0x20008u;
constexpr RtNat32 GEOM_TAG_PRIMEDGES = 0x20009u;
constexpr RtNat32 GEOM_TAG_PRIMPOLYS = 0x2000Au;
constexpr RtNat32 GEOM_TAG_EDGEPOLYS = 0x2000Bu;
constexpr RtNat32 GEOM_TAG_EDGEEDGES = 0x2000Cu;
constexpr RtNat32 GEOM_TAG_PROCCLASS = 0x2000Du;
constexpr RtNat32 GEOM_TAG_NOPROP = 0x2000Eu;

enum GeomHookSlot { GEOM_HOOK_STREAM_READ, GEOM_HOOK_STREAM_WRITE, GEOM_HOOK_ARCHIVE_READ, GEOM_HOOK_ARCHIVE_WRITE };

/* The primitive being written or read, with the written property set and
 * (reading) the entities made for it so far. Contexts nest (a primitive
 * inside a primitive's value); the innermost is current. */
struct GeomPersistContext {
    RtPrim *prim;
    RtNat32 masks[GEOM_KINDS][4]; /* the written set, kinds 1 to 4 */
    bool sharedNodes;             /* edges are written: vertex reference nodes are shared objects */
    bool propsRead;               /* reading: the primitive's "PrimProps" has been read */
    /* Reading: entities made in this primitive, and every reference node made. */
    std::unordered_set<void *> verts, polys, edges;
    std::unordered_set<RtGeomReference *> nodes;
    GeomPersistContext *outer;
};

/* The current context (null outside a primitive's value). */
GeomPersistContext *geomPersistCurrent();
void geomPersistPush(GeomPersistContext *ctx);
void geomPersistPop(GeomPersistContext *ctx);

inline bool geomMaskHas(const RtNat32 mask[4], RtNat32 index) { return (mask[index >> 5] >> (index & 31)) & 1u; }
inline bool geomWritten(const GeomPersistContext *c, RtPropertyId id) {
    return c && geomMaskHas(c->masks[RI_PROP_KIND(id) - 1], RI_PROP_INDEX(id));
}

/* The written set of a primitive: its contents, less what the write filter
 * (when set) lacks. */
void geomWrittenSet(const RtPrim *prim, RtNat32 masks[GEOM_KINDS][4]);

/* Calls the hook of slot for one property of an entity (the primitive's own
 * block for kind 1). *handled is false when the property has no hook of that
 * slot (pointer-like types without a hook of their own); nothing is then
 * done. Properties of plain value types use the generic hooks. */
RtStatus geomHookCall(GeomHookSlot slot, RtPrim *prim, RtNat32 kind, RtNat32 index, void *entity, void *arg,
                      bool *handled);

/* Value types with generic hooks (every declarable type but the pointer
 * types and RtData). */
bool geomPlainType(RtType type);

/* Generic archive hooks of plain property types (persist_archive.cpp): one
 * child value element, or the value taken from one child. */
RtStatus geomArchiveGenericWrite(const RtPropertyDeclaration *d, const unsigned char *value, RcElementHandler *writer);
RtStatus geomArchiveGenericRead(const RtPropertyDeclaration *d, unsigned char *value, RtArchiveValue *child);
/* Installs the archive hooks of the built-in pointer properties. */
void geomArchiveHooksInstall();

/* Installs the persistence hooks of the built-in pointer properties (only
 * into slots nobody has set). */
void geomPersistHooksInstall();

/* The entities of a list property in list order (first, then "next" until
 * the first comes round again or the chain ends). */
std::vector<void *> geomListOf(RtPrim *prim, RtPropertyId head, RtPropertyId next);

/* Links entities into a circle by their "next" (when stored) and stores the
 * first as the primitive's head property; nothing for an empty list. */
void geomListLink(RtPrim *prim, RtPropertyId head, RtPropertyId next, const std::vector<void *> &list);

/* Checks the reference rings of the primitive just read (every polygon ring
 * a proper circle of nodes made for it, no node in two rings) and frees the
 * nodes nothing holds. On failure (or when ok is false) every ring field is
 * cleared and every node made is freed. Answers 0 or 2. */
RtStatus geomPersistSettleNodes(GeomPersistContext *ctx, bool ok);

/* Whether the clip outlines of the primitive's polygons can be released
 * safely: no vertex that their release destroys (one outside the vertex
 * list) is named twice. */
bool geomClipRingsSafe(RtPrim *prim);

/* Archive reading: the outlines held by polygons made for the primitive but
 * left out of its polygon list are freed (nothing else would). */
void geomPersistReleaseUnlisted(GeomPersistContext *ctx);

/* After a primitive was read: polygon planes recomputed, bounds recomputed
 * when stored but not written. */
void geomPersistFinish(GeomPersistContext *ctx);

/* Archive types (persist_archive.cpp): registered once per archive-module
 * run; 0 or the registration's failure. */
RtStatus geomArchiveRegister();

/* Archive reading (persist_archive.cpp): a reader of another module keeps a
 * reference to the primitive, so one read whole in a reference property
 * that nobody took stays when the read ends instead of being destroyed. */
void geomArchiveLooseKeep(const void *prim);

#endif
