/*
 * persist.cpp - primitives and lists of primitives in object streams: the
 * data-object types of the geometry module (primitive 0x20001, primitive
 * reference list 0x20002, polygon 0x20003, vertex 0x20004, edge 0x20005,
 * vertex reference list 0x20006), the public single-primitive entry points
 * RiPrimitiveWrite / RiPrimitiveRead, the primitive-list value types 33 and
 * 36 and the default geometry codec 1.
 *
 * A primitive record holds its flag word, the number 4, the four property
 * masks of the written set, then the values of "verts", "polys" and "edges"
 * (each a count and an array of entity references in list order) and of
 * every other written primitive property through its hook. Entities are
 * shared objects of their stream: a vertex named by two polygons is written
 * once and referred to after. The pointer tables of polygons, edges,
 * vertices and reference nodes restart with every outermost primitive.
 *
 * Geometry compression is not part of this system: codec 1 finds no encoder
 * (callback 0x460004) and writes an empty geometry block, answering 2.
 */
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "riobject/objint.h"
#include "rigeom/geomint.h"
#include "rigeom/persistint.h"
#include "rigeom/polyint.h"

namespace {

// These two numbers are the stream types of primitive lists. Both share listWrite and listRead,
// and the type is passed to listRead so that it can ask the stream for the version stored under
// that type.
constexpr RtNat32 TYPE_LIST_FULL = 33u;
constexpr RtNat32 TYPE_LIST_PLAIN = 36u;
// Version 2 added a placeholder block and a codec number ahead of the list data. listRead uses
// this constant to tell such a value from an earlier one, which is a bare geometry block.
constexpr RtNat32 LIST_VERSION = 2u;
// Each entity kind has a mask of this many 32-bit words. With four kinds a primitive record starts
// with the flags, the kind count and 4 * 4 = 16 mask words, 18 numbers in all, before the first
// entity.
constexpr RtNat32 MASK_WORDS = 4u;
constexpr RtNat32 DIAG_NO_OBJECT_IO = 1187;
constexpr RtStatus ST_FAIL = 2u;
constexpr RtStatus ST_NULL_OBJECT = 0x40000012u;

// The innermost primitive being written or read. The object callbacks for polygons, vertices,
// edges and reference nodes receive a value and a stream but no primitive, so they find it here;
// when it is null they refuse to work.
GeomPersistContext *g_current = nullptr;

// ---- Small value helpers ------------------------------------------------------------------

RtStatus putNat(RtObjectStream *s, RtNat32 v) { return riObjWriteValue(s, RI_DOT_NAT32, &v, 0); }
RtStatus getNat(RtObjectStream *s, RtNat32 *v) { return riObjReadValue(s, RI_DOT_NAT32, v, 0); }

// The stream functions take the address of a value, and for a reference the value is the pointer
// itself, hence the address of the parameter. A null pointer is passed on too: it is how an absent
// list head is written.
RtStatus putRef(RtObjectStream *s, RtNat32 type, void *object) {
    return riObjWriteValue(s, type | GEOM_BY_REF, &object, 0);
}
// The result is nulled before the read, so a caller that fails midway finds no leftover address in
// it.
RtStatus getRef(RtObjectStream *s, RtNat32 type, void **object) {
    *object = nullptr;
    return riObjReadValue(s, type | GEOM_BY_REF, object, 0);
}

// An array of references to entities of one type.
RtStatus putRefArray(RtObjectStream *s, RtNat32 type, const std::vector<void *> &list) {
    // The array header borrows the vector's storage for the length of the call and is not
    // deallocated here. The reading side differs: there the stream reserves the elements and this
    // module must release them.
    RtDataObjectArray a{};
    a.count = (RtNat32)list.size();
    a.elementType = type | GEOM_BY_REF;
    a.elements = list.empty() ? nullptr : (void *)list.data();
    return riObjWriteValue(s, RI_DOT_ARRAY, &a, 0);
}
// Copies the references out and releases the stream's array on each path, so the vector stays
// usable and owns no stream memory. On failure the caller's vector is left as it was.
RtStatus getRefArray(RtObjectStream *s, RtNat32 type, std::vector<void *> *out) {
    RtDataObjectArray a{};
    RtStatus st = riObjReadValue(s, RI_DOT_ARRAY, &a, 0);
    if (RI_STATUS_FAILED(st)) {
        RiDataObjectDeallocateArray(&a); // a value read before a later step failed
        return st;
    }
    // An empty array passes whatever element type it carries, since there is nothing to
    // misinterpret. With elements present the type must match, because the bytes are copied as
    // pointers.
    if (a.count && a.elementType != (type | GEOM_BY_REF)) st = ST_FAIL;
    else {
        out->resize(a.count);
        if (a.count) std::memcpy(out->data(), a.elements, a.count * sizeof(void *));
    }
    RiDataObjectDeallocateArray(&a);
    return st;
}

RtStatus putDoubles(RtObjectStream *s, const std::vector<double> &v) {
    RtDataObjectArray a{};
    a.count = (RtNat32)v.size();
    a.elementType = RI_DOT_FLOAT;
    a.elements = v.empty() ? nullptr : (void *)v.data();
    return riObjWriteValue(s, RI_DOT_ARRAY, &a, 0);
}
// Reads back what putDoubles wrote. The caller states how many values it needs and a different
// number fails, so the copying code may index the result without further checks. Elements typed
// RI_DOT_FLOAT are held as doubles in memory, which is why sizeof(double) is used.
RtStatus getDoubles(RtObjectStream *s, RtNat32 count, std::vector<double> *out) {
    RtDataObjectArray a{};
    RtStatus st = riObjReadValue(s, RI_DOT_ARRAY, &a, 0);
    if (RI_STATUS_FAILED(st)) {
        RiDataObjectDeallocateArray(&a); // a value read before a later step failed
        return st;
    }
    if (a.count != count || (count && a.elementType != RI_DOT_FLOAT)) st = ST_FAIL;
    else {
        out->resize(count);
        if (count) std::memcpy(out->data(), a.elements, count * sizeof(double));
    }
    RiDataObjectDeallocateArray(&a);
    return st;
}

// A negative offset means that the property has no place in the primitive's layout. Callers test
// for this before they touch a block.
RtInt32 offOf(const RtPrim *p, RtPropertyId id) { return polyOff(p, id); }

// Does nothing when the property is not laid out or the block is missing, so readers can store a
// head or link without testing the contents first. loadAt answers null in the same cases.
void storeAt(RtPrim *p, void *block, RtPropertyId id, const void *ptr) {
    const RtInt32 off = offOf(p, id);
    if (off >= 0 && block) geomStorePtr(block, off, ptr);
}
void *loadAt(RtPrim *p, const void *block, RtPropertyId id) {
    const RtInt32 off = offOf(p, id);
    return (off >= 0 && block) ? geomLoadPtr(block, off) : nullptr;
}

// Writes or reads, through their hooks, the written properties of an entity
// of kind (1: the primitive) in index order, less the excluded ids.
template <class Skip> RtStatus entityHooks(GeomHookSlot slot, RtPrim *p, RtNat32 kind, void *entity, void *arg, Skip skip) {
    // Writing and reading share this loop, so both visit properties in ascending index order under
    // the same masks. The stream holds no property names: if one side skipped an index that the
    // other handled, the values after it would be read into the wrong properties.
    GeomPersistContext *ctx = g_current;
    RtStatus st = 0;
    for (RtNat32 i = 0; i < GEOM_INDICES && !RI_STATUS_FAILED(st); ++i) {
        // Kinds count from 1 but the mask array from 0, and an id is the kind times 256 plus the
        // index. Id 772 is kind 3, index 4 (3 * 256 + 4), so its bit is looked up in masks[2].
        if (!geomMaskHas(ctx->masks[kind - 1], i) || skip((RtPropertyId)(kind << 8 | i))) continue;
        if (geomOffset(p->contents, kind, i) < 0) continue;
        bool handled = false;
        st |= geomHookCall(slot, p, kind, i, entity, arg, &handled);
    }
    return st;
}

// ---- Entity lists of a primitive ------------------------------------------------------------

bool isVertexListBulk(RtPropertyId id) { return id == RI_VERT_WORLD || id == RI_VERT_NORMAL || id == RI_VERT_COVERT; }

// Writes the vertices in one of two shapes. Without written next links there is a single reference
// to the head. With them the whole list goes out, followed by the positions and normals in one
// array and the covert pairs, which spares a hook call per vertex. readVerts repeats the same
// tests in the same order, so the two must be changed together.
RtStatus writeVerts(RtPrim *p, RtObjectStream *s) {
    GeomPersistContext *ctx = g_current;
    if (!geomWritten(ctx, RI_VERT_NEXT) || offOf(p, RI_VERT_NEXT) < 0) {
        void *first = loadAt(p, p->block, RI_PROP_VERTS);
        return putRef(s, GEOM_DOT_VERT, first);
    }
    std::vector<void *> verts = geomListOf(p, RI_PROP_VERTS, RI_VERT_NEXT);
    RtStatus st = putNat(s, (RtNat32)verts.size()) | putRefArray(s, GEOM_DOT_VERT, verts);
    if (RI_STATUS_FAILED(st)) return st;
    const bool world = geomWritten(ctx, RI_VERT_WORLD) && offOf(p, RI_VERT_WORLD) >= 0;
    const bool normal = geomWritten(ctx, RI_VERT_NORMAL) && offOf(p, RI_VERT_NORMAL) >= 0;
    // Values are interleaved by vertex, position before normal. Three vertices with both
    // properties give 3 * 6 = 18 doubles: position 0, normal 0, position 1 and so on. entityWrite
    // leaves these properties out for linked vertices, so they are not stored twice.
    if (world || normal) {
        std::vector<double> values;
        values.reserve(verts.size() * 6);
        for (void *v : verts)
            for (RtPropertyId id : {RI_VERT_WORLD, RI_VERT_NORMAL}) {
                if (id == RI_VERT_WORLD ? !world : !normal) continue;
                double d[3];
                std::memcpy(d, (char *)v + offOf(p, id), sizeof d);
                values.insert(values.end(), d, d + 3);
            }
        st |= putDoubles(s, values);
    }
    // Pairs are recorded only for vertices whose covert is another vertex. A null covert or one
    // naming the vertex itself writes nothing, and reading then leaves that field as vertex
    // creation set it.
    if (geomWritten(ctx, RI_VERT_COVERT) && offOf(p, RI_VERT_COVERT) >= 0) {
        std::vector<void *> pairs;
        for (void *v : verts) {
            void *c = loadAt(p, v, RI_VERT_COVERT);
            if (c && c != v) {
                pairs.push_back(v);
                pairs.push_back(c);
            }
        }
        // The vector holds vertex and covert alternately, so six entries are three pairs. The
        // number of pairs is stored, not the number of references.
        st |= putNat(s, (RtNat32)(pairs.size() / 2));
        for (size_t i = 0; i < pairs.size() && !RI_STATUS_FAILED(st); ++i) st |= putRef(s, GEOM_DOT_VERT, pairs[i]);
    }
    return st;
}

// Entities named by a list value must be made for this primitive, each once.
bool ownList(const std::unordered_set<void *> &made, const std::vector<void *> &list) {
    // A repeated entity would damage the circle that geomListLink builds. For the list a, b, a the
    // last step points a at itself, and b drops out of the chain. Null entries and entities made
    // for another primitive are refused for the same reason.
    std::unordered_set<void *> seen;
    for (void *e : list)
        if (!e || !made.count(e) || !seen.insert(e).second) return false;
    return true;
}

// Reads what writeVerts wrote. The shape is chosen from the masks of the stream, not from the
// receiving primitive's defaults. Reading the references makes the vertices through vertCreate,
// which fills ctx->verts, so the ownership tests can come only after the references are in.
RtStatus readVerts(RtPrim *p, RtObjectStream *s) {
    GeomPersistContext *ctx = g_current;
    if (!geomWritten(ctx, RI_VERT_NEXT) || offOf(p, RI_VERT_NEXT) < 0) {
        void *first = nullptr;
        RtStatus st = getRef(s, GEOM_DOT_VERT, &first);
        if (RI_STATUS_FAILED(st)) return st;
        if (first && !ctx->verts.count(first)) return ST_FAIL;
        storeAt(p, p->block, RI_PROP_VERTS, first);
        return st;
    }
    RtNat32 n = 0;
    std::vector<void *> verts;
    RtStatus st = getNat(s, &n);
    if (!RI_STATUS_FAILED(st)) st |= getRefArray(s, GEOM_DOT_VERT, &verts);
    if (RI_STATUS_FAILED(st)) return st;
    // The count is stored twice, once alone and once in the array. They must agree, since n sizes
    // the array of doubles and limits the pairs below.
    if (verts.size() != n || !ownList(ctx->verts, verts)) return ST_FAIL;
    geomListLink(p, RI_PROP_VERTS, RI_VERT_NEXT, verts);
    const bool world = geomWritten(ctx, RI_VERT_WORLD) && offOf(p, RI_VERT_WORLD) >= 0;
    const bool normal = geomWritten(ctx, RI_VERT_NORMAL) && offOf(p, RI_VERT_NORMAL) >= 0;
    if (world || normal) {
        const RtNat32 per = (world ? 3u : 0u) + (normal ? 3u : 0u);
        std::vector<double> values;
        // The product is tested in 64 bits because n * per is computed in 32. With 715827883
        // vertices and per = 6 the true product is 4294967298, which would wrap to 2.
        if ((uint64_t)n * per > 0xFFFFFFFFull) return ST_FAIL;
        st |= getDoubles(s, n * per, &values);
        if (RI_STATUS_FAILED(st)) return st;
        // Walks the array with the same nested loops as the writer, moving on three doubles per
        // property. getDoubles has already required exactly n * per values, so the index stays in
        // range.
        size_t at = 0;
        for (void *v : verts)
            for (RtPropertyId id : {RI_VERT_WORLD, RI_VERT_NORMAL}) {
                if (id == RI_VERT_WORLD ? !world : !normal) continue;
                std::memcpy((char *)v + offOf(p, id), &values[at], 3 * sizeof(double));
                at += 3;
            }
    }
    if (geomWritten(ctx, RI_VERT_COVERT) && offOf(p, RI_VERT_COVERT) >= 0) {
        RtNat32 pairs = 0;
        st |= getNat(s, &pairs);
        if (RI_STATUS_FAILED(st)) return st;
        // A vertex has one covert field and so at most one pair; more pairs than vertices cannot
        // come from writeVerts.
        if (pairs > n) return ST_FAIL;
        for (RtNat32 i = 0; i < pairs; ++i) {
            void *v = nullptr, *c = nullptr;
            st |= getRef(s, GEOM_DOT_VERT, &v);
            if (!RI_STATUS_FAILED(st)) st |= getRef(s, GEOM_DOT_VERT, &c);
            if (RI_STATUS_FAILED(st)) return st;
            // Null fails here as well, since the set holds only vertices that were really created.
            // Both ends of a pair must belong to this primitive.
            if (!ctx->verts.count(v) || !ctx->verts.count(c)) return ST_FAIL;
            storeAt(p, v, RI_VERT_COVERT, c);
        }
    }
    return st;
}

// "polys" and "edges": a count and the references in list order, or one
// reference when the entities are not linked.
RtStatus writeList(RtPrim *p, RtObjectStream *s, RtPropertyId head, RtPropertyId next, RtNat32 type) {
    if (!geomWritten(g_current, next) || offOf(p, next) < 0) return putRef(s, type, loadAt(p, p->block, head));
    std::vector<void *> list = geomListOf(p, head, next);
    return putNat(s, (RtNat32)list.size()) | putRefArray(s, type, list);
}

// The set is taken by reference because it grows while the list is being read: the create
// callbacks insert each entity they make. It must be the set of the same kind as type, for
// instance ctx->polys with GEOM_DOT_POLY, or valid entities would be refused.
RtStatus readList(RtPrim *p, RtObjectStream *s, RtPropertyId head, RtPropertyId next, RtNat32 type,
                  const std::unordered_set<void *> &made) {
    if (!geomWritten(g_current, next) || offOf(p, next) < 0) {
        void *first = nullptr;
        RtStatus st = getRef(s, type, &first);
        if (RI_STATUS_FAILED(st)) return st;
        if (first && !made.count(first)) return ST_FAIL;
        storeAt(p, p->block, head, first);
        return st;
    }
    RtNat32 n = 0;
    std::vector<void *> list;
    RtStatus st = getNat(s, &n);
    if (!RI_STATUS_FAILED(st)) st |= getRefArray(s, type, &list);
    if (RI_STATUS_FAILED(st)) return st;
    if (list.size() != n || !ownList(made, list)) return ST_FAIL;
    geomListLink(p, head, next, list);
    return st;
}

// These three heads are handled by writeVerts and writeList, so the property hooks of the
// primitive must pass over them, in writing and in reading alike.
bool isListHead(RtPropertyId id) { return id == RI_PROP_POLYS || id == RI_PROP_VERTS || id == RI_PROP_EDGES; }

// ---- Primitive records ----------------------------------------------------------------------

// Pointer tables of the entity types restart with each outermost primitive
// (so do those of reference nodes: an address freed and reused between two
// primitives must not be taken for the earlier node).
void resetEntityTables() {
    // When the object module offers no reset function there is nothing to restart, and the caller
    // carries on.
    RtFunc f = RiCallBackGet(RI_CALLBACK_OBJ_RESET_POINTERS);
    if (!f) return;
    auto reset = (RtStatus(*)(RtNat32, RtNat32))f;
    for (RtNat32 t : {GEOM_DOT_POLY, GEOM_DOT_EDGE, GEOM_DOT_VERT, GEOM_DOT_VREFS}) reset(t, 0);
}

// Writes one primitive. The masks are worked out first, because they decide the stored flags, the
// form of the lists and which hooks run; then the context is made current so that the entity
// callbacks can find the primitive. Vertices go before polygons, edges follow, and the other
// properties come last. primRead takes the same path.
RtStatus primWrite(void *value, RtObjectStream *s) {
    RtPrim *p = (RtPrim *)value;
    if (!geomState()) return ST_FAIL;
    if (!p) return ST_NULL_OBJECT;
    GeomPersistContext ctx{};
    ctx.prim = p;
    geomWrittenSet(p, ctx.masks);
    // Decides how vertex reference lists are stored: node by node when edges are written, else as
    // a plain array of vertices. The choice itself is not stored; primRead derives it again from
    // the masks and its layout.
    ctx.sharedNodes = geomWritten(&ctx, RI_PROP_EDGES) && offOf(p, RI_PROP_EDGES) >= 0;
    // A primitive reached through another one's reference is written while that one is still
    // current. Restarting the tables then would make the outer primitive's entities look new and
    // break their sharing.
    const bool outermost = g_current == nullptr;
    if (outermost && (p->flags & RI_PRIM_TYPE_MASK) < RI_PRIM_GROUP) resetEntityTables();
    // Works on a copy, so writing does not alter the primitive. Bits that promise retained data or
    // edges are dropped when those properties are left out of the record, as a reader would
    // otherwise trust them.
    RtNat32 flags = p->flags;
    if (!geomWritten(&ctx, RI_PROP_RETAINED)) flags &= ~RI_PRIM_RETAINED;
    if (!ctx.sharedNodes) flags &= ~RI_PRIM_HAS_EDGES;
    RtStatus st = putNat(s, flags) | putNat(s, GEOM_KINDS);
    for (RtNat32 k = 0; k < GEOM_KINDS; ++k)
        for (RtNat32 w = 0; w < MASK_WORDS; ++w) st |= putNat(s, ctx.masks[k][w]);
    if (RI_STATUS_FAILED(st)) return st;
    // The context lives on this function's stack. It must be current before the first entity is
    // written and be taken off again before returning, which is why no path returns between push
    // and pop.
    geomPersistPush(&ctx);
    if (geomWritten(&ctx, RI_PROP_VERTS) && offOf(p, RI_PROP_VERTS) >= 0) st |= writeVerts(p, s);
    if (!RI_STATUS_FAILED(st) && geomWritten(&ctx, RI_PROP_POLYS) && offOf(p, RI_PROP_POLYS) >= 0)
        st |= writeList(p, s, RI_PROP_POLYS, RI_POLY_NEXT, GEOM_DOT_POLY);
    if (!RI_STATUS_FAILED(st) && ctx.sharedNodes) st |= writeList(p, s, RI_PROP_EDGES, RI_EDGE_NEXT, GEOM_DOT_EDGE);
    if (!RI_STATUS_FAILED(st))
        st |= entityHooks(GEOM_HOOK_STREAM_WRITE, p, RI_KIND_PRIMITIVE, p->block, s, isListHead);
    geomPersistPop(&ctx);
    return st;
}

// Makes the shell that primRead fills. Its type and contents are provisional: primRead replaces
// the block, the contents and the flags by those of the stream. The size argument is not used.
void *primCreate(size_t) { return RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), RI_PRIM_MESH); }

// Destroys a primitive that a failed read leaves behind, even one whose
// stored flags refuse destruction.
void primDestroy(void *object) {
    if (RtPrim *p = (RtPrim *)object) {
        p->flags &= ~RI_PRIM_NO_DESTROY;
        RiPrimitiveDestroy(p);
    }
}

// Reads one primitive into the shell from primCreate. The header is checked in full before the
// shell is touched, then the block is remade to the stored layout and the entities are read in the
// writer's order. Node ownership is settled on success and failure alike; derived values are
// refreshed only on success.
RtStatus primRead(void *object, RtObjectStream *s) {
    RtPrim *p = (RtPrim *)object;
    if (!geomState() || !p) return ST_FAIL;
    RtNat32 flags = 0, kinds = 0;
    // The kind count fixes how many mask words follow, so a record with another number cannot be
    // parsed and is refused. A status other than RI_OK fails here, not merely those counted as
    // failures.
    if (getNat(s, &flags) != RI_OK || getNat(s, &kinds) != RI_OK || kinds != GEOM_KINDS) return ST_FAIL;
    GeomPersistContext ctx{};
    ctx.prim = p;
    for (RtNat32 k = 0; k < GEOM_KINDS; ++k)
        for (RtNat32 w = 0; w < MASK_WORDS; ++w)
            if (getNat(s, &ctx.masks[k][w]) != RI_OK) return ST_FAIL;
    // Only declared properties can be laid out.
    for (RtNat32 k = 0; k < GEOM_KINDS; ++k)
        for (RtNat32 i = 0; i < GEOM_INDICES; ++i)
            if (geomMaskHas(ctx.masks[k], i) && !geomDecl(k + 1, i)) return ST_FAIL;
    RtContents *written = geomContentsFromMasks(ctx.masks);
    if (!written) return RI_ERR_NO_MEMORY;
    // The layout is the union of what the stream holds and the defaults of the stored type. A
    // property filtered out in writing therefore still has a place in the block if the type has it
    // by default.
    RtContents *c = RiContentsUnionContents(written, RiPrimTypeGetDefaultContents(flags & RI_PRIM_TYPE_MASK),
                                            RI_KINDS_ALL);
    if (!c) return RI_ERR_NO_MEMORY;
    // The shell made by the create function holds no entities: its block is
    // remade in the read contents.
    geomBlockRelease(p, RI_KIND_PRIMITIVE, geomLayout(p->contents, RI_KIND_PRIMITIVE), p->block);
    // Nulled at once, so that a return for lack of memory below does not leave the primitive
    // pointing at the released block.
    p->block = nullptr;
    p->contents = c;
    p->flags = flags & ~RI_PRIM_HAS_EDGES; // set again below when the edges come
    RtPropertyLayout *pl = geomLayout(c, RI_KIND_PRIMITIVE);
    if (pl->blockSize && !geomBlockCreate(p, RI_KIND_PRIMITIVE, pl)) return RI_ERR_NO_MEMORY;
    p->flags = flags;
    // Computed after the new contents are in place, because the offset test looks at p->contents;
    // with the shell's contents the answer could differ from the writer's.
    ctx.sharedNodes = geomWritten(&ctx, RI_PROP_EDGES) && offOf(p, RI_PROP_EDGES) >= 0;
    const bool outermost = g_current == nullptr;
    if (outermost && (flags & RI_PRIM_TYPE_MASK) < RI_PRIM_GROUP) resetEntityTables();
    geomPersistPush(&ctx);
    RtStatus st = 0;
    if (geomWritten(&ctx, RI_PROP_VERTS) && offOf(p, RI_PROP_VERTS) >= 0) st |= readVerts(p, s);
    if (!RI_STATUS_FAILED(st) && geomWritten(&ctx, RI_PROP_POLYS) && offOf(p, RI_PROP_POLYS) >= 0)
        st |= readList(p, s, RI_PROP_POLYS, RI_POLY_NEXT, GEOM_DOT_POLY, ctx.polys);
    if (!RI_STATUS_FAILED(st) && ctx.sharedNodes)
        st |= readList(p, s, RI_PROP_EDGES, RI_EDGE_NEXT, GEOM_DOT_EDGE, ctx.edges);
    if (!RI_STATUS_FAILED(st))
        st |= entityHooks(GEOM_HOOK_STREAM_READ, p, RI_KIND_PRIMITIVE, p->block, s, isListHead);
    // Runs even after a failed read, since the nodes made so far are known only to ctx.nodes and
    // would otherwise be lost. It also clears the fields naming freed nodes, so that destroying
    // the primitive does not follow them.
    st |= geomPersistSettleNodes(&ctx, !RI_STATUS_FAILED(st));
    geomPersistPop(&ctx);
    if (RI_STATUS_FAILED(st)) return st;
    geomPersistFinish(&ctx);
    return st;
}

// ---- Polygons, vertices, edges --------------------------------------------------------------

bool skipPolyNext(RtPropertyId id) { return id == RI_POLY_NEXT; }
// Next links are not stored per entity. The order of the reference array carries them, and
// geomListLink sets them again.
bool skipEdgeNext(RtPropertyId id) { return id == RI_EDGE_NEXT; }

// Writes the properties of one polygon, vertex or edge under the masks of the current primitive.
// Linked vertices also leave out position, normal and covert, which writeVerts stores in bulk; an
// unlinked vertex has no such array, so it carries them itself.
RtStatus entityWrite(RtNat32 kind, void *e, RtObjectStream *s) {
    GeomPersistContext *ctx = g_current;
    if (!ctx || !e) return ST_FAIL;
    RtPrim *p = ctx->prim;
    if (kind == RI_KIND_VERTEX) {
        const bool linked = geomWritten(ctx, RI_VERT_NEXT) && offOf(p, RI_VERT_NEXT) >= 0;
        return entityHooks(GEOM_HOOK_STREAM_WRITE, p, kind, e, s, [&](RtPropertyId id) {
            return id == RI_VERT_NEXT || (linked && isVertexListBulk(id));
        });
    }
    return entityHooks(GEOM_HOOK_STREAM_WRITE, p, kind, e, s, kind == RI_KIND_POLYGON ? skipPolyNext : skipEdgeNext);
}

// The skip rule must stay identical to that of entityWrite, including the linked test, or the
// stream position drifts.
RtStatus entityRead(RtNat32 kind, void *e, RtObjectStream *s) {
    GeomPersistContext *ctx = g_current;
    if (!ctx || !e) return ST_FAIL;
    RtPrim *p = ctx->prim;
    if (kind == RI_KIND_VERTEX) {
        const bool linked = geomWritten(ctx, RI_VERT_NEXT) && offOf(p, RI_VERT_NEXT) >= 0;
        return entityHooks(GEOM_HOOK_STREAM_READ, p, kind, e, s, [&](RtPropertyId id) {
            return id == RI_VERT_NEXT || (linked && isVertexListBulk(id));
        });
    }
    return entityHooks(GEOM_HOOK_STREAM_READ, p, kind, e, s, kind == RI_KIND_POLYGON ? skipPolyNext : skipEdgeNext);
}

// The object module's callbacks carry no kind, so each type has a thin pair that supplies it.
RtStatus polyWrite(void *v, RtObjectStream *s) { return entityWrite(RI_KIND_POLYGON, v, s); }
RtStatus polyRead(void *o, RtObjectStream *s) { return entityRead(RI_KIND_POLYGON, o, s); }
RtStatus vertWrite(void *v, RtObjectStream *s) { return entityWrite(RI_KIND_VERTEX, v, s); }
RtStatus vertRead(void *o, RtObjectStream *s) { return entityRead(RI_KIND_VERTEX, o, s); }
RtStatus edgeWrite(void *v, RtObjectStream *s) { return entityWrite(RI_KIND_EDGE, v, s); }
RtStatus edgeRead(void *o, RtObjectStream *s) { return entityRead(RI_KIND_EDGE, o, s); }

// Entities are made in the primitive being read and belong to it: a failed
// read leaves them to the primitive's destruction.
void *polyCreate(size_t) {
    // The entity is made inside the current primitive and noted in its set, which is the proof of
    // ownership that later reference checks rely on. With no primitive being read the result is
    // null. Vertices and edges work the same way.
    GeomPersistContext *ctx = g_current;
    void *e = ctx ? RiPolygonCreate(ctx->prim) : nullptr;
    if (e) ctx->polys.insert(e);
    return e;
}
void *vertCreate(size_t) {
    GeomPersistContext *ctx = g_current;
    void *e = ctx ? RiVertexCreate(ctx->prim) : nullptr;
    if (e) ctx->verts.insert(e);
    return e;
}
void *edgeCreate(size_t) {
    GeomPersistContext *ctx = g_current;
    void *e = ctx ? RiEdgeCreate(ctx->prim) : nullptr;
    if (e) ctx->edges.insert(e);
    return e;
}
void entityDestroy(void *) {}

// ---- Vertex reference lists -----------------------------------------------------------------
//
// With shared nodes (the primitive's edges name nodes of the polygon rings)
// each node is an object of its own: its next node and its vertex. Without,
// the value is the ring (named by its last node): its vertices in order.

RtStatus vrefsWrite(void *value, RtObjectStream *s) {
    GeomPersistContext *ctx = g_current;
    auto *node = (RtGeomReference *)value;
    if (!ctx || !node) return ST_FAIL;
    if (ctx->sharedNodes) return putRef(s, GEOM_DOT_VREFS, node->next) | putRef(s, GEOM_DOT_VERT, node->entity);
    std::vector<void *> verts;
    RtGeomReference *n = node;
    // Starts at the node after the given one and ends with the given one, so a ring named by c
    // with links c to a, a to b, b to c is written as a, b, c. The size limit ends a chain that
    // does not return to its start.
    do {
        n = n->next;
        verts.push_back(n->entity);
    } while (n != node && verts.size() < (1u << 28));
    return putRefArray(s, GEOM_DOT_VERT, verts);
}

RtStatus vrefsRead(void *object, RtObjectStream *s) {
    GeomPersistContext *ctx = g_current;
    auto *node = (RtGeomReference *)object;
    if (!ctx || !node) return ST_FAIL;
    if (ctx->sharedNodes) {
        void *next = nullptr, *vertex = nullptr;
        RtStatus st = getRef(s, GEOM_DOT_VREFS, &next);
        if (!RI_STATUS_FAILED(st)) st |= getRef(s, GEOM_DOT_VERT, &vertex);
        if (RI_STATUS_FAILED(st)) return st;
        // A node always has a successor, itself in a ring of one, so a null next is refused. A
        // null vertex is allowed. Whether the links close into a proper ring is judged later, in
        // geomPersistSettleNodes, when the nodes are all present.
        if (!next || (vertex && !ctx->verts.count(vertex))) return ST_FAIL;
        node->next = (RtGeomReference *)next;
        node->entity = vertex;
        return st;
    }
    std::vector<void *> verts;
    RtStatus st = getRefArray(s, GEOM_DOT_VERT, &verts);
    if (RI_STATUS_FAILED(st)) return st;
    // The node made for this value is itself one entry of the ring, so an empty array cannot
    // describe it.
    if (verts.empty()) return ST_FAIL;
    for (void *v : verts)
        if (v && !ctx->verts.count(v)) return ST_FAIL;
    // The node made for the value is the ring's last; the others precede it.
    node->entity = verts.back();
    RtGeomReference *prev = node;
    RtGeomReference *first = node;
    // For vertices a, b, c the given node already holds c. The loop makes a node for a, then one
    // for b and links a to b; afterwards b points to the given node and that one back to a. With a
    // single vertex the loop is skipped and the node points to itself.
    for (size_t i = 0; i + 1 < verts.size(); ++i) {
        RtGeomReference *r = geomRefCreate(verts[i]);
        if (!r) return RI_ERR_NO_MEMORY;
        // Noted before it is linked, so if a later node cannot be made, the settling step still
        // finds and frees this one.
        ctx->nodes.insert(r);
        if (i == 0) first = r;
        else prev->next = r;
        prev = r;
    }
    prev->next = node;
    node->next = first;
    return st;
}

// The node starts without a vertex and is filled by vrefsRead. Entering it in ctx->nodes gives it
// an owner until a polygon's ring takes it.
void *vrefsCreate(size_t) {
    GeomPersistContext *ctx = g_current;
    if (!ctx) return nullptr;
    RtGeomReference *r = geomRefCreate(nullptr);
    if (r) ctx->nodes.insert(r);
    return r;
}

// ---- Primitive reference lists --------------------------------------------------------------

RtStatus primRefsWrite(void *value, RtObjectStream *s) {
    // The handle names the last node, so the walk begins at its successor and keeps the list
    // order. A null list is written as an empty array.
    std::vector<void *> prims;
    if (auto *last = (RtGeomReference *)value) {
        RtGeomReference *n = last;
        do {
            n = n->next;
            prims.push_back(n->entity);
        } while (n != last && prims.size() < (1u << 28));
    }
    return putRefArray(s, GEOM_DOT_PRIM, prims);
}

// Read in place: the caller's handle receives a new circular list.
RtStatus primRefsRead(void *handle, RtObjectStream *s) {
    if (!handle) return ST_FAIL;
    std::vector<void *> prims;
    RtStatus st = getRefArray(s, GEOM_DOT_PRIM, &prims);
    RtGeomReference *list = nullptr;
    if (!RI_STATUS_FAILED(st))
        for (void *p : prims) {
            // The result goes into a separate variable because a null answer must not overwrite
            // the list built so far, which still has to be destroyed.
            RtGeomReference *grown = RiPrimitiveReferenceAppend(list, p);
            if (!grown) {
                st = RI_ERR_NO_MEMORY;
                break;
            }
            list = grown;
        }
    if (RI_STATUS_FAILED(st)) {
        RiPrimitiveReferenceDestroy(list, 0);
        list = nullptr;
    }
    // Stored on failure too, as null, so the caller's handle does not keep the address of a
    // destroyed list.
    geomStorePtr(handle, 0, list);
    return st;
}

void primRefsDestroy(void *list) { RiPrimitiveReferenceDestroy((RtGeomReference *)list, 0); }

// ---- Generic value hooks of plain property types --------------------------------------------

RtStatus genericStreamWrite(const RtPropertyDeclaration *d, const unsigned char *p, RtObjectStream *s) {
    // Handles properties that have no hook of their own. p points at the first of d->count values
    // in the block, and the property type fixes both their width in memory and their stream type.
    // genericStreamRead mirrors the cases one by one.
    const RtNat32 n = d->count;
    RtStatus st = 0;
    switch (d->type) {
    case RI_TYPE_INT32: case RI_TYPE_NAT32: case RI_TYPE_BOOLEAN: case RI_TYPE_BITFIELD: case RI_TYPE_ENUM: {
        const RtNat32 code = d->type == RI_TYPE_INT32 ? RI_DOT_INT32 : d->type == RI_TYPE_ENUM ? RI_DOT_WORD : RI_DOT_NAT32;
        for (RtNat32 i = 0; i < n && !RI_STATUS_FAILED(st); ++i) {
            RtNat32 v;
            std::memcpy(&v, p + 4 * i, 4);
            st |= riObjWriteValue(s, code, &v, 0);
        }
        return st;
    }
    case RI_TYPE_FLOAT: {
        std::vector<double> v(n);
        if (n) std::memcpy(v.data(), p, n * sizeof(double));
        // Three or more floats go out as one array, one or two as single values. The limit is part
        // of the format: with a count of 2 the reader expects two separate floats, with 3 an array
        // of exactly 3.
        if (n >= 3) return putDoubles(s, v);
        for (RtNat32 i = 0; i < n && !RI_STATUS_FAILED(st); ++i) st |= riObjWriteValue(s, RI_DOT_FLOAT, &v[i], 0);
        return st;
    }
    case RI_TYPE_DOUBLE: case RI_TYPE_COLOUR: case RI_TYPE_VECTOR: {
        const RtNat32 code = d->type == RI_TYPE_DOUBLE ? RI_DOT_DOUBLE : RI_DOT_FLOAT;
        // A colour or vector is three doubles, so two vectors are written as 6 values, the last at
        // byte offset 40.
        const RtNat32 values = d->type == RI_TYPE_DOUBLE ? n : 3 * n;
        for (RtNat32 i = 0; i < values && !RI_STATUS_FAILED(st); ++i) {
            double v;
            std::memcpy(&v, p + 8 * i, 8);
            st |= riObjWriteValue(s, code, &v, 0);
        }
        return st;
    }
    case RI_TYPE_STRING:
        for (RtNat32 i = 0; i < n && !RI_STATUS_FAILED(st); ++i) {
            char *text;
            std::memcpy(&text, p + sizeof(char *) * i, sizeof text);
            st |= riObjWriteValue(s, RI_DOT_STRING, &text, 0);
        }
        return st;
    case RI_TYPE_INT16: case RI_TYPE_NAT16:
        for (RtNat32 i = 0; i < n && !RI_STATUS_FAILED(st); ++i) {
            RtInt32 v;
            // Both 16-bit types travel as a signed 32-bit value, and the branch decides how they
            // widen: the bits FFFF become -1 as a signed number and 65535 as an unsigned one.
            if (d->type == RI_TYPE_INT16) {
                RtInt16 h;
                std::memcpy(&h, p + 2 * i, 2);
                v = h;
            } else {
                RtNat16 h;
                std::memcpy(&h, p + 2 * i, 2);
                v = h;
            }
            st |= riObjWriteValue(s, RI_DOT_INT32, &v, 0);
        }
        return st;
    default: return ST_FAIL;
    }
}

RtStatus genericStreamRead(const RtPropertyDeclaration *d, unsigned char *p, RtObjectStream *s) {
    // Values are stored one at a time in most cases, so a failure midway leaves the earlier ones
    // in the block. The float case gathers its values first and touches the block only when they
    // are all in.
    const RtNat32 n = d->count;
    switch (d->type) {
    case RI_TYPE_INT32: case RI_TYPE_NAT32: case RI_TYPE_BOOLEAN: case RI_TYPE_BITFIELD: case RI_TYPE_ENUM: {
        const RtNat32 code = d->type == RI_TYPE_INT32 ? RI_DOT_INT32 : d->type == RI_TYPE_ENUM ? RI_DOT_WORD : RI_DOT_NAT32;
        for (RtNat32 i = 0; i < n; ++i) {
            RtNat32 v = 0;
            RtStatus st = riObjReadValue(s, code, &v, 0);
            if (RI_STATUS_FAILED(st)) return st;
            std::memcpy(p + 4 * i, &v, 4);
        }
        return 0;
    }
    case RI_TYPE_FLOAT: {
        std::vector<double> v;
        if (n >= 3) {
            RtStatus st = getDoubles(s, n, &v);
            if (RI_STATUS_FAILED(st)) return st;
        } else {
            v.resize(n);
            for (RtNat32 i = 0; i < n; ++i) {
                RtStatus st = riObjReadValue(s, RI_DOT_FLOAT, &v[i], 0);
                if (RI_STATUS_FAILED(st)) return st;
            }
        }
        if (n) std::memcpy(p, v.data(), n * sizeof(double));
        return 0;
    }
    case RI_TYPE_DOUBLE: case RI_TYPE_COLOUR: case RI_TYPE_VECTOR: {
        const RtNat32 code = d->type == RI_TYPE_DOUBLE ? RI_DOT_DOUBLE : RI_DOT_FLOAT;
        const RtNat32 values = d->type == RI_TYPE_DOUBLE ? n : 3 * n;
        for (RtNat32 i = 0; i < values; ++i) {
            double v = 0;
            RtStatus st = riObjReadValue(s, code, &v, 0);
            if (RI_STATUS_FAILED(st)) return st;
            std::memcpy(p + 8 * i, &v, 8);
        }
        return 0;
    }
    case RI_TYPE_STRING:
        for (RtNat32 i = 0; i < n; ++i) {
            char *text = nullptr;
            RtStatus st = riObjReadValue(s, RI_DOT_STRING, &text, 0);
            if (RI_STATUS_FAILED(st)) return st;
            // Stores the pointer obtained from the stream, not a copy of the text.
            std::memcpy(p + sizeof(char *) * i, &text, sizeof text);
        }
        return 0;
    case RI_TYPE_INT16: case RI_TYPE_NAT16:
        for (RtNat32 i = 0; i < n; ++i) {
            RtInt32 v = 0;
            RtStatus st = riObjReadValue(s, RI_DOT_INT32, &v, 0);
            if (RI_STATUS_FAILED(st)) return st;
            // One narrowing serves both types, because -1 and 65535 each reduce to the bits FFFF.
            RtNat16 h = (RtNat16)v;
            std::memcpy(p + 2 * i, &h, 2);
        }
        return 0;
    default: return ST_FAIL;
    }
}

// ---- Pointer hooks of the built-in properties (object streams) ---------------------------------

// A pointer property carrying count references of one type. Reading
// checks that entities of the primitive's own kinds were made for it.
RtStatus refsWrite(RtPrim *p, void *block, RtPropertyId id, RtNat32 type, RtNat32 count, RtObjectStream *s) {
    // Unlike storeAt, a missing property or block is a failure here: the hook was called because
    // the masks list the property, and writing nothing would put the reader out of step.
    const RtInt32 off = offOf(p, id);
    if (off < 0 || !block) return ST_FAIL;
    RtStatus st = 0;
    for (RtNat32 i = 0; i < count && !RI_STATUS_FAILED(st); ++i)
        st |= putRef(s, type, geomLoadPtr(block, off + (RtInt32)(i * sizeof(void *))));
    return st;
}

// Null is accepted, as a link may be empty. Types other than the four entity kinds pass as well,
// since primitive references may lead outside the primitive being read.
bool ownedBy(GeomPersistContext *ctx, RtNat32 type, void *e) {
    if (!e || !ctx) return true;
    switch (type) {
    case GEOM_DOT_POLY: return ctx->polys.count(e) != 0;
    case GEOM_DOT_VERT: return ctx->verts.count(e) != 0;
    case GEOM_DOT_EDGE: return ctx->edges.count(e) != 0;
    case GEOM_DOT_VREFS:
        return ctx->nodes.count((RtGeomReference *)e) != 0;
    default: return true;
    }
}

// The count must be the one used in writing. Several references fill neighbouring pointer slots,
// so with 8-byte pointers the second of two lies at the offset plus 8. The ownership test comes
// before the store, so a refused pointer does not reach the block.
RtStatus refsRead(RtPrim *p, void *block, RtPropertyId id, RtNat32 type, RtNat32 count, RtObjectStream *s) {
    const RtInt32 off = offOf(p, id);
    if (off < 0 || !block) return ST_FAIL;
    for (RtNat32 i = 0; i < count; ++i) {
        void *e = nullptr;
        RtStatus st = getRef(s, type, &e);
        if (RI_STATUS_FAILED(st)) return st;
        if (!ownedBy(g_current, type, e)) return ST_FAIL;
        geomStorePtr(block, off + (RtInt32)(i * sizeof(void *)), e);
    }
    return 0;
}

// The hooks have the generic hook types (RtPropPrimHookFunc, RtPropEntityHookFunc): the
// stream arrives as void * and is an RtObjectStream.
#define PRIM_REF_HOOKS(name, id, type, count)                                                                          \
    RtStatus name##Write(RtPrim *p, void *s) { return refsWrite(p, p->block, id, type, count, (RtObjectStream *)s); }  \
    RtStatus name##Read(RtPrim *p, void *s) { return refsRead(p, p->block, id, type, count, (RtObjectStream *)s); }
// Differs from the primitive form in its block: the pointers lie in the entity e rather than in
// p->block. The pasted names end in Write and Read, which the HOOKS macro relies on.
#define ENTITY_REF_HOOKS(name, id, type, count)                                                                        \
    RtStatus name##Write(RtPrim *p, void *e, void *s) { return refsWrite(p, e, id, type, count, (RtObjectStream *)s); } \
    RtStatus name##Read(RtPrim *p, void *e, void *s) { return refsRead(p, e, id, type, count, (RtObjectStream *)s); }

// The last argument is the number of adjacent pointers in the property; ids 772 and 775 hold two
// each, the others one. Reader and writer come from the same line, so they cannot disagree about
// type or count.
PRIM_REF_HOOKS(primNext, RI_PROP_NEXT, GEOM_DOT_PRIM, 1)
PRIM_REF_HOOKS(primParent, RI_PROP_PARENT, GEOM_DOT_PRIM, 1)
ENTITY_REF_HOOKS(polyVrefs, RI_POLY_VREFS, GEOM_DOT_VREFS, 1)
ENTITY_REF_HOOKS(polyVrefsClip, RI_POLY_VREFSCLIP, GEOM_DOT_VREFS, 1)
ENTITY_REF_HOOKS(polyPrev, RI_POLY_PREV, GEOM_DOT_POLY, 1)
ENTITY_REF_HOOKS(polyEdges, RI_POLY_EDGES, GEOM_DOT_EDGE, 1)
ENTITY_REF_HOOKS(vertCovert, RI_VERT_COVERT, GEOM_DOT_VERT, 1)
ENTITY_REF_HOOKS(edgeVrefs, RI_EDGE_VREFS, GEOM_DOT_VREFS, 1)
ENTITY_REF_HOOKS(edgeVrefsClip, RI_EDGE_VREFSCLIP, GEOM_DOT_VREFS, 1)
ENTITY_REF_HOOKS(edgePolys, 772, GEOM_DOT_POLY, 2)
ENTITY_REF_HOOKS(edgeEdges, 775, GEOM_DOT_EDGE, 2)

// "prefs": a primitive reference list; the members are whoever the list names.
RtStatus prefsWrite(RtPrim *p, void *stream) {
    return refsWrite(p, p->block, RI_PROP_PREFS, GEOM_DOT_PRIMREFS, 1, (RtObjectStream *)stream);
}
RtStatus prefsRead(RtPrim *p, void *stream) {
    auto *s = (RtObjectStream *)stream;
    const RtInt32 off = offOf(p, RI_PROP_PREFS);
    if (off < 0) return ST_FAIL;
    void *list = nullptr;
    RtStatus st = getRef(s, GEOM_DOT_PRIMREFS, &list);
    if (RI_STATUS_FAILED(st)) return st;
    // A list read back is the primitive's own (its release destroys it); a
    // list met before is copied so that no two owners share it.
    if (list && (RiObjectGetFlags(GEOM_DOT_PRIMREFS) & RI_DOT_FLAG_WAS_SHARED))
        list = RiPrimitiveReferenceCopy((RtGeomReference *)list, 0);
    geomStorePtr(p->block, off, list);
    return st;
}

// Polygon "prim": the owning primitive; reading stores the primitive being read.
RtStatus polyPrimWrite(RtPrim *p, void *, void *s) { return putRef((RtObjectStream *)s, GEOM_DOT_PRIM, p); }
// The stored reference has to be read even though its value is not used, as it occupies room in
// the stream.
RtStatus polyPrimRead(RtPrim *p, void *e, void *s) {
    void *owner = nullptr;
    RtStatus st = getRef((RtObjectStream *)s, GEOM_DOT_PRIM, &owner);
    if (RI_STATUS_FAILED(st)) return st;
    if (offOf(p, RI_POLY_PRIM) >= 0) geomStorePtr(e, offOf(p, RI_POLY_PRIM), p);
    return st;
}

// One row of the table in geomPersistHooksInstall: a property id with its two stream hooks, kept
// as plain RtFunc.
struct HookSet {
    RtPropertyId id;
    RtFunc streamRead, streamWrite;
};

// The casts drop the real signatures. geomHookCall restores them by kind before the call, so a
// primitive property needs a two-argument hook and an entity property a three-argument one.
#define HOOKS(id, name) {id, (RtFunc)name##Read, (RtFunc)name##Write}

} // namespace

// ---- Shared with the archive form -----------------------------------------------------------

GeomPersistContext *geomPersistCurrent() { return g_current; }
// Contexts form a stack through outer, which lets one primitive be streamed in the middle of
// another. The caller owns the context and must keep it alive until the matching pop.
void geomPersistPush(GeomPersistContext *ctx) {
    ctx->outer = g_current;
    g_current = ctx;
}
void geomPersistPop(GeomPersistContext *ctx) {
    // Takes off only the top of the stack; for a context that is not current nothing happens.
    if (g_current == ctx) g_current = ctx->outer;
}

// The written set is what the primitive has laid out, cut down by the module's write filter when
// one is set. A mask word 1011 under a filter word 0110 leaves 0010. Without a filter or module
// state the full layout counts.
void geomWrittenSet(const RtPrim *p, RtNat32 masks[GEOM_KINDS][4]) {
    GeomState *g = geomState();
    RtContents *filter = g ? (RtContents *)g->writeFilter : nullptr;
    for (RtNat32 k = 0; k < GEOM_KINDS; ++k)
        for (RtNat32 w = 0; w < MASK_WORDS; ++w) {
            masks[k][w] = p->contents->layouts[k]->mask[w];
            if (filter) masks[k][w] &= filter->layouts[k]->mask[w];
        }
}

// Collects a list in link order and stops at a null link, on returning to the head or on meeting
// an entity twice. A chain a, b, c that leads back to b thus gives a, b, c instead of running on.
// When the next property is not laid out only the head is returned.
std::vector<void *> geomListOf(RtPrim *p, RtPropertyId head, RtPropertyId next) {
    std::vector<void *> out;
    const RtInt32 ho = offOf(p, head), no = offOf(p, next);
    if (ho < 0 || !p->block) return out;
    void *first = geomLoadPtr(p->block, ho);
    std::unordered_set<void *> seen;
    for (void *e = first; e && seen.insert(e).second;) {
        out.push_back(e);
        if (no < 0) break;
        e = geomLoadPtr(e, no);
        if (e == first) break;
    }
    return out;
}

// Makes the list circular: with three entries the last index gives (2 + 1) % 3 = 0, so the last
// points to the first, and a single entry points to itself. An empty list sets the head to null.
// The entries must be distinct, which readers check with ownList.
void geomListLink(RtPrim *p, RtPropertyId head, RtPropertyId next, const std::vector<void *> &list) {
    const RtInt32 no = offOf(p, next);
    for (size_t i = 0; no >= 0 && i < list.size(); ++i) geomStorePtr(list[i], no, list[(i + 1) % list.size()]);
    storeAt(p, p->block, head, list.empty() ? nullptr : list.front());
}

// Decides who owns the reference nodes made during a read. Rings of listed polygons are checked
// and kept, fields naming other nodes are cleared, and nodes left over are freed. With ok false no
// ring is kept. The result is a failure if ok was false or a ring was bad.
RtStatus geomPersistSettleNodes(GeomPersistContext *ctx, bool ok) {
    RtPrim *p = ctx->prim;
    std::unordered_set<RtGeomReference *> &made = ctx->nodes;
    std::unordered_set<RtGeomReference *> held;
    const RtInt32 pv = offOf(p, RI_POLY_VREFS), pc = offOf(p, RI_POLY_VREFSCLIP);
    const RtInt32 ev = offOf(p, RI_EDGE_VREFS), ec = offOf(p, RI_EDGE_VREFSCLIP);
    // Every ring a polygon holds: a proper circle of nodes made here, no
    // node in two rings ("vrefsclip" may be the polygon's "vrefs" itself).
    auto takeRing = [&](RtGeomReference *last) {
        std::vector<RtGeomReference *> ring;
        RtGeomReference *n = last;
        do {
            // Covers several broken chains at once. A null or foreign node is not in made, so it
            // is not dereferenced; a held node would give two rings the same owner. The size test
            // ends a chain that loops without returning: with last, a, b and b leading back to a,
            // it stops once four entries exceed the three nodes.
            if (!made.count(n) || held.count(n) || ring.size() > made.size()) return false;
            ring.push_back(n);
            n = n->next;
        } while (n != last);
        // The ring is marked as held only when it has closed, so a rejected one leaves no partial
        // claim.
        held.insert(ring.begin(), ring.end());
        return true;
    };
    // Only polygons of the primitive's list hold rings (a polygon made but
    // left out of the list would take its ring nowhere).
    std::vector<void *> listed = geomListOf(p, RI_PROP_POLYS, RI_POLY_NEXT);
    std::unordered_set<void *> inList(listed.begin(), listed.end());
    std::vector<void *> polys;
    for (void *poly : ctx->polys) polys.push_back(poly);
    for (void *poly : polys) {
        if (!ok) break;
        if (!inList.count(poly)) continue;
        auto *v = pv >= 0 ? (RtGeomReference *)geomLoadPtr(poly, pv) : nullptr;
        auto *c = pc >= 0 ? (RtGeomReference *)geomLoadPtr(poly, pc) : nullptr;
        if (v && !takeRing(v)) ok = false;
        // When both fields name the same ring it is taken once; a second try would find its nodes
        // held and refuse a valid polygon.
        if (ok && c && c != v && !takeRing(c)) ok = false;
    }
    // Must follow the ring checks, because geomClipRingsSafe walks the rings without testing for
    // null or for a chain that does not close.
    if (ok && !geomClipRingsSafe(p)) ok = false;
    if (!ok) held.clear();
    // Fields naming nodes nobody holds are cleared; those nodes are freed.
    for (void *poly : polys) {
        // A null field takes this branch too, and storing null again changes nothing.
        if (pv >= 0 && !held.count((RtGeomReference *)geomLoadPtr(poly, pv))) geomStorePtr(poly, pv, nullptr);
        if (pc >= 0 && !held.count((RtGeomReference *)geomLoadPtr(poly, pc))) geomStorePtr(poly, pc, nullptr);
    }
    // An edge naming a node that is a ring by itself would release it (edges
    // made on their own own such nodes); a node of an outline is the
    // polygon's, so the edge lets go of it.
    auto edgeHolds = [&](RtGeomReference *n) { return held.count(n) && n->next != n; };
    for (void *edge : ctx->edges) {
        if (ev >= 0 && !edgeHolds((RtGeomReference *)geomLoadPtr(edge, ev))) geomStorePtr(edge, ev, nullptr);
        if (ec >= 0 && !edgeHolds((RtGeomReference *)geomLoadPtr(edge, ec))) geomStorePtr(edge, ec, nullptr);
    }
    // Freed only now, since the loops above still compare and inspect the nodes. Clearing the set
    // afterwards keeps a second call from freeing them again.
    for (RtGeomReference *n : made)
        if (!held.count(n)) geomRefFree(n);
    made.clear();
    return ok ? 0 : ST_FAIL;
}

// Looks at clip rings that are separate from the polygon's main ring. A vertex with a null next
// link may occur in them once; a second occurrence answers false. Vertices that have a next link
// may be repeated freely. The rings must be closed before this is called.
bool geomClipRingsSafe(RtPrim *p) {
    const RtInt32 pv = offOf(p, RI_POLY_VREFS), pc = offOf(p, RI_POLY_VREFSCLIP), no = offOf(p, RI_VERT_NEXT);
    if (pc < 0 || no < 0) return true;
    std::unordered_set<void *> released;
    for (void *poly : geomListOf(p, RI_PROP_POLYS, RI_POLY_NEXT)) {
        auto *last = (RtGeomReference *)geomLoadPtr(poly, pc);
        if (!last || (pv >= 0 && geomLoadPtr(poly, pv) == last)) continue;
        RtGeomReference *r = last;
        do {
            r = r->next;
            if (r->entity && !geomLoadPtr(r->entity, no) && !released.insert(r->entity).second) return false;
        } while (r != last);
    }
    return true;
}

// Destroys the rings of polygons that were made but are not in the primitive's list. Rings of
// listed polygons are left alone. If both fields name one ring it is destroyed once, and the
// fields are nulled so that they do not name freed nodes.
void geomPersistReleaseUnlisted(GeomPersistContext *ctx) {
    RtPrim *p = ctx->prim;
    const RtInt32 pv = offOf(p, RI_POLY_VREFS), pc = offOf(p, RI_POLY_VREFSCLIP);
    std::vector<void *> listed = geomListOf(p, RI_PROP_POLYS, RI_POLY_NEXT);
    std::unordered_set<void *> inList(listed.begin(), listed.end());
    for (void *poly : ctx->polys) {
        if (inList.count(poly)) continue;
        void *v = pv >= 0 ? geomLoadPtr(poly, pv) : nullptr;
        void *c = pc >= 0 ? geomLoadPtr(poly, pc) : nullptr;
        if (v) geomRefRingDestroy((RtGeomReference *)v);
        if (c && c != v) geomRefRingDestroy((RtGeomReference *)c);
        if (pv >= 0) geomStorePtr(poly, pv, nullptr);
        if (pc >= 0) geomStorePtr(poly, pc, nullptr);
    }
}

// Refreshes values derived from the geometry. Planes are reset whenever they are laid out and
// there is a polygon, even if the stream carried them. Bounds are reset only when the stream did
// not carry them, so stored bounds survive.
void geomPersistFinish(GeomPersistContext *ctx) {
    RtPrim *p = ctx->prim;
    if (offOf(p, RI_POLY_PLANE) >= 0 && loadAt(p, p->block, RI_PROP_POLYS)) RiPolygonResetProperty(p, nullptr, RI_POLY_PLANE);
    if (offOf(p, RI_PROP_BOUNDS) >= 0 && !geomWritten(ctx, RI_PROP_BOUNDS)) RiPrimitiveResetProperty(p, RI_PROP_BOUNDS);
}

// Runs one property through its hook or, lacking one, through the generic code for plain types.
// handled tells the caller whether either applied; an undeclared property, or one with neither,
// gives status 0 and false.
RtStatus geomHookCall(GeomHookSlot slot, RtPrim *prim, RtNat32 kind, RtNat32 index, void *entity, void *arg,
                      bool *handled) {
    *handled = false;
    RtPropertyDeclaration *d = geomDecl(kind, index);
    const RtInt32 off = geomOffset(prim->contents, kind, index);
    if (!d) return 0;
    void *block = kind == RI_KIND_PRIMITIVE ? prim->block : entity;
    // The field names do not follow the slots: object streams use archiveRead and archiveWrite,
    // while the archive form uses attributeSet and attributeWrite.
    RtFunc f = slot == GEOM_HOOK_STREAM_READ    ? d->archiveRead
               : slot == GEOM_HOOK_STREAM_WRITE ? d->archiveWrite
               : slot == GEOM_HOOK_ARCHIVE_READ ? d->attributeSet
                                                : d->attributeWrite;
    GeomState *g = geomState();
    // The module state tells a running hook which property it serves. A hook may stream other
    // entities, whose hooks come through here again, so the earlier values are put back
    // afterwards.
    const RtNat32 savedKind = g->currentKind, savedIndex = g->currentIndex;
    RtPropertyDeclaration *savedDecl = g->currentDecl;
    g->currentKind = kind;
    g->currentIndex = index;
    g->currentDecl = d;
    RtStatus st = 0;
    if (f) {
        *handled = true;
        st = kind == RI_KIND_PRIMITIVE ? ((RtPropPrimHookFunc)f)(prim, arg) : ((RtPropEntityHookFunc)f)(prim, entity, arg);
    } else if (off >= 0 && block && geomPlainType(d->type)) {
        *handled = true;
        // Reached only with a laid-out property and a block, so the generic functions receive a
        // valid start address.
        unsigned char *p = (unsigned char *)block + off;
        switch (slot) {
        case GEOM_HOOK_STREAM_READ: st = genericStreamRead(d, p, (RtObjectStream *)arg); break;
        case GEOM_HOOK_STREAM_WRITE: st = genericStreamWrite(d, p, (RtObjectStream *)arg); break;
        case GEOM_HOOK_ARCHIVE_READ: st = geomArchiveGenericRead(d, p, (RtArchiveValue *)arg); break;
        case GEOM_HOOK_ARCHIVE_WRITE: st = geomArchiveGenericWrite(d, p, (RcElementHandler *)arg); break;
        }
    }
    g->currentKind = savedKind;
    g->currentIndex = savedIndex;
    g->currentDecl = savedDecl;
    return st;
}

// The types accepted here must match the cases of the generic read and write functions. One
// accepted here but absent there would fail the whole primitive instead of being passed over.
bool geomPlainType(RtType t) {
    switch (t) {
    case RI_TYPE_INT32: case RI_TYPE_NAT32: case RI_TYPE_FLOAT: case RI_TYPE_DOUBLE: case RI_TYPE_ENUM:
    case RI_TYPE_BOOLEAN: case RI_TYPE_COLOUR: case RI_TYPE_VECTOR: case RI_TYPE_STRING: case RI_TYPE_INT16:
    case RI_TYPE_NAT16: case RI_TYPE_BITFIELD:
        return true;
    default: return false;
    }
}

void geomPersistHooksInstall() {
    static const HookSet sets[] = {
        HOOKS(RI_PROP_NEXT, primNext),        HOOKS(RI_PROP_PARENT, primParent),   HOOKS(RI_PROP_PREFS, prefs),
        HOOKS(RI_POLY_PRIM, polyPrim),        HOOKS(RI_POLY_VREFS, polyVrefs),     HOOKS(RI_POLY_VREFSCLIP, polyVrefsClip),
        HOOKS(RI_POLY_PREV, polyPrev),        HOOKS(RI_POLY_EDGES, polyEdges),     HOOKS(RI_VERT_COVERT, vertCovert),
        HOOKS(RI_EDGE_VREFS, edgeVrefs),      HOOKS(RI_EDGE_VREFSCLIP, edgeVrefsClip), HOOKS(772, edgePolys),
        HOOKS(775, edgeEdges),
    };
    for (const HookSet &h : sets) {
        // A property that is not declared is passed over. Only empty fields are filled, so a hook
        // set earlier takes precedence and repeated installation, which happens on each
        // RiPrimitiveWrite and RiPrimitiveRead, changes nothing.
        RtPropertyDeclaration *d = geomDecl(RI_PROP_KIND(h.id), RI_PROP_INDEX(h.id));
        if (!d) continue;
        if (!d->archiveRead) d->archiveRead = h.streamRead;
        if (!d->archiveWrite) d->archiveWrite = h.streamWrite;
    }
    geomArchiveHooksInstall();
}

namespace {

// ---- Lists of primitives -----------------------------------------------------------------------

// Writes the geometry block of a codec: the two lengths and the compressed bytes.
RtStatus blockWrite(RtObjectStream *s, const void *bytes, RtNat32 length) {
    // Compression comes before the first write, so when it fails the stream has received nothing.
    // An empty block is just two zero lengths.
    void *packed = nullptr;
    RtNat32 packedLength = 0;
    RtStatus st = 0;
    if (length) {
        st = RiDataObjectCompress(bytes, length, &packed, &packedLength);
        if (st != RI_OK) return st;
    }
    st |= riObjWriteValue(s, RI_DOT_NAT32, &packedLength, 0);
    st |= riObjWriteValue(s, RI_DOT_NAT32, &length, 0);
    if (packedLength) st |= RiDataObjectWriteBytes(packed, packedLength, s);
    if (packed) RiDeallocate(packed);
    return st;
}

// Reads a geometry block; *bytes (RiAllocate, caller frees) is null when empty.
RtStatus blockRead(RtObjectStream *s, unsigned char **bytes, RtNat32 *length) {
    *bytes = nullptr;
    *length = 0;
    RtNat32 packedLength = 0, full = 0;
    if (riObjReadValue(s, RI_DOT_NAT32, &packedLength, 0) != RI_OK ||
        riObjReadValue(s, RI_DOT_NAT32, &full, 0) != RI_OK)
        return ST_FAIL;
    // An empty block must have both lengths zero; a full length without packed bytes is a failure.
    if (!packedLength) return full ? ST_FAIL : RI_OK;
    // Both lengths must be believable before anything is reserved.
    if (packedLength > riObjRemaining(s) || full > (1u << 30) || !full) return ST_FAIL;
    unsigned char *packed = nullptr;
    if (riObjGetAlloc(s, packedLength, 0, &packed) != RI_OK) return ST_FAIL;
    unsigned char *out = (unsigned char *)RiAllocate(full);
    if (!out) {
        RiDeallocate(packed);
        return 0x20000006u;
    }
    // Passes the capacity in and receives the size produced. The two must be equal, since a
    // shorter result would leave part of the buffer unset.
    RtNat32 got = full;
    RtStatus st = RiDataObjectDecompress(packed, packedLength, out, &got);
    RiDeallocate(packed);
    if (st != RI_OK || got != full) {
        RiDeallocate(out);
        return ST_FAIL;
    }
    *bytes = out;
    *length = full;
    return RI_OK;
}

typedef RtStatus (*ByteWriterFunc)(RtNat32 count, const void *bytes);
typedef RtStatus (*CompressEncodeFunc)(RtGeomReference *list, RtNat32 count, const RtNat32 *ids);
// Takes no arguments: the decoder gets its bytes through the reader callback and the input stream,
// which must be set up before the call.
typedef RtGeomReference *(*CompressDecodeFunc)(void);

RtStatus setEnum(RtControlId id, RtNat32 v) {
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.n32 = v;
    return RiControlSet(id, &d);
}

} // namespace

extern "C" {

// Codec 1: the geometry block made by the geometry compression module.
RtStatus RiGeometryBlockEncode(void *list, RtObjectStream *stream) {
    RtFunc encodeFn = nullptr;
    if (!(encodeFn = RiCallBackGet(0x460004u))) {
        // No compression module: an empty block keeps the value readable.
        RtStatus st = blockWrite(stream, nullptr, 0);
        return st | ST_FAIL;
    }
    // Copies reduced by the properties the compressor does not take.
    static const RtPropertyId dropped[] = {268, 529, 769, 775, 317, 318, 777, 530};
    RtGeomReference *copies = nullptr;
    RtStatus st = 0;
    RtGeomReference *last = (RtGeomReference *)list;
    if (last) {
        RtGeomReference *r = last;
        do {
            r = r->next;
            RtPrim *p = (RtPrim *)r->entity;
            RtPrim *cp = nullptr;
            if (p) {
                // The 8 is the number of ids in dropped, and the two must change together. If no
                // reduced contents can be made, the copy keeps the full contents of the original.
                RtContents *c = RiContentsSubtract(p->contents, 8, dropped);
                cp = RiPrimitiveCopy(p, c ? c : p->contents);
            }
            if (cp) {
                cp->flags &= ~RI_PRIM_HAS_EDGES;
                copies = RiPrimitiveReferenceAppend(copies, cp);
            } else {
                // A null entry or a failed copy marks the result as failed, but the remaining
                // primitives are still encoded.
                st |= ST_FAIL;
            }
        } while (r != last);
    }
    RtFunc oldWriter = nullptr, writer = nullptr;
    oldWriter = RiCallBackGet(0x460001u);
    writer = RiCallBackGet(RI_CALLBACK_OBJ_GEOM_WRITE);
    RtObjectStream *sub = riObjSubStreamCreate(nullptr, 0, stream, 1);
    // At this point no callback has been changed, so the copies are the only thing to clean up.
    if (!sub) {
        RiPrimitiveReferenceDestroy(copies, 1);
        return st | 6u;
    }
    sub->scrambling = 0;
    RtFunc setOut = nullptr;
    setOut = RiCallBackGet(RI_CALLBACK_OBJ_GEOM_SET_OUTPUT);
    if (setOut) ((RtStatus(*)(RtObjectStream *))setOut)(sub);
    RiCallBackSet(0x460001u, writer);
    setEnum(0x460002u, 1);
    // Zeroed first, so a control that cannot be read leaves a count of 0 and a null list.
    RtData keptCount{}, kept{};
    RiControlGet(RI_CONTROL_OBJ_KEPT_COUNT, &keptCount);
    RiControlGet(RI_CONTROL_OBJ_KEPT_PROPERTIES, &kept);
    st |= ((CompressEncodeFunc)encodeFn)(copies, keptCount.u.n32, (const RtNat32 *)kept.u.ptr);
    // The output is withdrawn before the sub stream is released, so the writer does not keep a
    // dead stream. The block has to be written while the sub stream's buffer still exists.
    if (setOut) ((RtStatus(*)(RtObjectStream *))setOut)(nullptr);
    st |= blockWrite(stream, sub->buffer, (RtNat32)sub->cursor);
    riObjSubStreamRelease(sub, 1, stream);
    RiPrimitiveReferenceDestroy(copies, 1);
    RiCallBackSet(0x460001u, oldWriter);
    return st;
}

// Reads the block, lets the decoder take its bytes through a temporary stream and restores the
// reader callback afterwards. The list is null on each failure; an empty block gives a null list
// with RI_OK.
RtStatus RiGeometryBlockDecode(void **list, RtObjectStream *stream) {
    if (!list) return RI_ERR_BAD_ARG;
    *list = nullptr;
    unsigned char *bytes = nullptr;
    RtNat32 length = 0;
    RtStatus st = blockRead(stream, &bytes, &length);
    if (st != RI_OK) return st;
    if (!bytes) return RI_OK; // an empty block: an empty list
    RtFunc decodeFn = nullptr;
    decodeFn = RiCallBackGet(0x460003u);
    if (!decodeFn) {
        // Geometry that nothing here can decode: not a success.
        RiDeallocate(bytes);
        return ST_FAIL;
    }
    RtObjectStream *sub = riObjSubStreamCreate(bytes, length, stream, 0);
    if (!sub) {
        RiDeallocate(bytes);
        return 6u;
    }
    sub->scrambling = 0;
    RtFunc oldReader = nullptr, reader = nullptr, setIn = nullptr;
    oldReader = RiCallBackGet(0x460002u);
    reader = RiCallBackGet(RI_CALLBACK_OBJ_GEOM_READ);
    setIn = RiCallBackGet(RI_CALLBACK_OBJ_GEOM_SET_INPUT);
    if (setIn) ((RtStatus(*)(RtObjectStream *))setIn)(sub);
    RiCallBackSet(0x460002u, reader);
    setEnum(0x460002u, 1);
    RtGeomReference *decoded = ((CompressDecodeFunc)decodeFn)();
    RiCallBackSet(0x460002u, oldReader);
    if (setIn) ((RtStatus(*)(RtObjectStream *))setIn)(nullptr);
    // The sub stream was created over bytes, so it is released first and the buffer after it.
    riObjSubStreamRelease(sub, 0, stream);
    RiDeallocate(bytes);
    *list = decoded;
    return decoded ? RI_OK : ST_FAIL;
}

} // extern "C"

namespace {

// The body shared by types 33 and 36.
RtStatus listWrite(RtGeomReference *list, RtObjectStream *s) {
    // The placeholder block for old readers holds what the compressor makes
    // of a cube; with no compressor (and no mesh maker here) it is empty.
    RtStatus st = blockWrite(s, nullptr, 0);
    RtData codecId{};
    // Codec 1 applies when the control cannot be read. The number is stored ahead of the data so
    // that listRead can choose the matching decoder.
    RtNat32 codec = 1;
    if (RiControlGet(RI_CONTROL_OBJ_GEOMETRY_CODEC, &codecId) == RI_OK) codec = codecId.u.n32;
    st |= RiDataObjectWrite(RI_DOT_WORD, &codec, s);
    RtGeometryEncodeFunc encode = nullptr;
    if (RiGeometryCodecGetCallBack(codec, &encode, nullptr) != RI_OK || !encode) return st | 0x102u;
    // With codec 1 and no compression module the whole value is five numbers: 0 and 0 for the
    // placeholder, 1 for the codec, and 0 and 0 for the empty block.
    return st | encode(list, s);
}

RtStatus listRead(RtNat32 type, void *object, RtObjectStream *s) {
    RtGeomReference **handle = (RtGeomReference **)object;
    if (!handle) return RI_ERR_BAD_ARG;
    *handle = nullptr;
    void *decoded = nullptr;
    const RtNat32 version = RiDataObjectGetVersion(s, type); // 0: unknown, taken as current
    // Such a value has neither placeholder nor codec number, so it goes straight to the block
    // decoder. Reading it the new way would take the geometry for the placeholder.
    if (version && version < LIST_VERSION) {
        RtStatus st = RiGeometryBlockDecode(&decoded, s);
        *handle = (RtGeomReference *)decoded;
        return st;
    }
    unsigned char *bytes = nullptr;
    RtNat32 length = 0;
    RtStatus st = blockRead(s, &bytes, &length); // the placeholder: consumed, not used
    if (bytes) RiDeallocate(bytes);
    if (st != RI_OK) return st;
    RtNat32 codec = 0;
    if (RiDataObjectRead(RI_DOT_WORD, &codec, s) != RI_OK) return ST_FAIL;
    RtGeometryDecodeFunc decode = nullptr;
    if (RiGeometryCodecGetCallBack(codec, nullptr, &decode) != RI_OK || !decode) return 0x20000100u;
    st = decode(&decoded, s);
    *handle = (RtGeomReference *)decoded;
    return st;
}

RtStatus list33Write(void *value, RtObjectStream *s) {
    // The type is read and written in place, so value is the address of the caller's list handle,
    // not the list. A null address is treated as an empty list.
    RtGeomReference *list = value ? *(RtGeomReference **)value : nullptr;
    // The per-primitive transform and material references need the transform
    // and material modules' object types; without them nothing more is written.
    return listWrite(list, s);
}
RtStatus list33Read(void *object, RtObjectStream *s) { return listRead(TYPE_LIST_FULL, object, s); }
RtStatus list36Write(void *value, RtObjectStream *s) {
    return listWrite(value ? *(RtGeomReference **)value : nullptr, s);
}
RtStatus list36Read(void *object, RtObjectStream *s) { return listRead(TYPE_LIST_PLAIN, object, s); }


} // namespace

extern "C" {

RtStatus RiPrimitiveReferenceTypeRegister(void) {
    RtFunc declareFn = RiCallBackGet(0x950006u);
    if (!declareFn) return ST_FAIL;
    // There is no create function: the in-place flag set next makes primRefsRead work on the
    // caller's handle, so no object has to be made beforehand.
    RtStatus st = ((RtObjectDeclareFunc)declareFn)(GEOM_DOT_PRIMREFS, 1, primRefsWrite, primRefsRead, nullptr,
                                                   primRefsDestroy);
    if (st == RI_OK) RiObjectSetFlags(GEOM_DOT_PRIMREFS, RI_DOT_FLAG_IN_PLACE);
    return st;
}

// Called by RiPrimitiveWrite and RiPrimitiveRead before they use the stream, so it must bear
// repetition. The reference list type serves as the probe: if it is not newly declared, the other
// declarations are skipped and the result is not a failure.
RtStatus RiPrimitiveTypesRegister(void) {
    if (!geomState()) return ST_FAIL;
    geomPersistHooksInstall();
    RtStatus result = RI_OK;
    if (RtFunc declareFn = RiCallBackGet(0x950006u)) {
        auto declare = (RtObjectDeclareFunc)declareFn;
        // 2: declared already (the object module keeps its types while it runs).
        if (RiPrimitiveReferenceTypeRegister() == RI_OK) {
            RtStatus st = declare(GEOM_DOT_PRIM, 1, primWrite, primRead, primCreate, primDestroy);
            st |= declare(GEOM_DOT_POLY, 1, polyWrite, polyRead, polyCreate, entityDestroy);
            st |= declare(GEOM_DOT_VERT, 1, vertWrite, vertRead, vertCreate, entityDestroy);
            st |= declare(GEOM_DOT_EDGE, 1, edgeWrite, edgeRead, edgeCreate, entityDestroy);
            st |= declare(GEOM_DOT_VREFS, 1, vrefsWrite, vrefsRead, vrefsCreate, entityDestroy);
            // Long chains of polygons, edges and nodes are written in pieces
            // rather than by ever deeper recursion.
            for (RtNat32 t : {GEOM_DOT_POLY, GEOM_DOT_EDGE, GEOM_DOT_VREFS}) RiObjectSetFlags(t, RI_DOT_FLAG_DEFERRABLE);
            declare(TYPE_LIST_FULL, LIST_VERSION, list33Write, list33Read, nullptr, nullptr);
            declare(TYPE_LIST_PLAIN, LIST_VERSION, list36Write, list36Read, nullptr, nullptr);
            RiObjectSetFlags(TYPE_LIST_FULL, RI_DOT_FLAG_IN_PLACE);
            RiObjectSetFlags(TYPE_LIST_PLAIN, RI_DOT_FLAG_IN_PLACE);
            RiGeometryCodecSetCallBack(1, RiGeometryBlockEncode, RiGeometryBlockDecode);
            result |= st;
        }
    }
    // The archive form, when the archive module runs.
    if (RiModuleIsInitialised(150u, 0) == RI_OK) result |= geomArchiveRegister();
    return result;
}

RtStatus RiPrimitiveWrite(RtPrim *prim, void *stream) {
    GeomState *g = geomState();
    RtFunc writeFn = RiCallBackGet(0x950007u);
    RtFunc dataWriter = RiCallBackGet(0x700004u);
    if (!writeFn || !dataWriter || !g) {
        RiDiagnosticBegin(ST_FAIL, DIAG_NO_OBJECT_IO, RI_MODULE_GEOMETRY);
        RiDiagnosticString("RiPrimitiveWrite");
        RiDiagnosticEnd();
        // Null arguments are reported even when the modules are missing: 2 with both given, 18 (2
        // plus 0x10) when either is null.
        return (prim ? 2u : 18u) | (stream ? 0u : 0x10u);
    }
    if (!prim) return ST_NULL_OBJECT;
    if (!stream) return RI_ERR_BAD_ARG;
    RiPrimitiveTypesRegister();
    if (g->writeFilter) (void)RiContentsIsSubset((RtContents *)g->writeFilter, prim->contents, RI_KINDS_ALL);
    // Written by reference, the primitive becomes a shared object of the stream, so a later record
    // naming it can refer back to it.
    RtObjectRecord record{};
    record.type = GEOM_DOT_PRIM;
    record.value.ptr = prim;
    record.byReference = 1;
    return ((RtObjectRecordWriteFunc)writeFn)(stream, &record);
}

RtPrim *RiPrimitiveRead(void *stream) {
    RtFunc readFn = RiCallBackGet(0x950008u);
    RtFunc dataReader = RiCallBackGet(0x700005u);
    if (!readFn || !dataReader || !geomState()) {
        RiDiagnosticBegin(ST_FAIL, DIAG_NO_OBJECT_IO, RI_MODULE_GEOMETRY);
        RiDiagnosticString("RiPrimitiveRead");
        RiDiagnosticEnd();
        return nullptr;
    }
    if (!stream) return nullptr;
    RiPrimitiveTypesRegister();
    RtObjectRecord record{};
    RtStatus st = ((RtObjectRecordReadFunc)readFn)(stream, &record);
    // The stored type may carry flag bits beside its number, so they are masked off before
    // comparing.
    if (RI_STATUS_FAILED(st) || (record.type & RI_DOT_ID_MASK) != GEOM_DOT_PRIM) {
        // Whatever else was read belongs to nobody now.
        if ((record.type & RI_DOT_ID_MASK) == GEOM_DOT_PRIM && record.value.ptr) primDestroy(record.value.ptr);
        return nullptr;
    }
    return (RtPrim *)record.value.ptr;
}

} // extern "C"
