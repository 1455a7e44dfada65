/*
 * persist.cpp - primitives and lists of primitives in object streams: the
 * data-object types of the geometry module (primitive 0x20001), the public
 * single-primitive entry points RiPrimitiveWrite / RiPrimitiveRead, the
 * primitive-list value types 33 and 36 and the default geometry codec 1.
 *
 * A primitive record holds its flag word, the four property masks of the
 * written set and then the values: the vertex list (count, then every
 * vertex's plain-valued properties in list order, then the covert pairs), the
 * polygon list (count, then per polygon its outline as vertex positions in
 * the vertex list and its plain-valued properties) and the primitive's own
 * plain-valued properties in index order. Entities are numbered by their
 * position in their primitive's lists, so numbering restarts with each
 * primitive and shared vertices stay shared.
 *
 * Geometry compression is not part of this system: codec 1 finds no encoder
 * (callback 0x460004) and writes an empty geometry block, answering 2.
 */
#include <cstring>
#include <vector>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "riobject/objint.h"
#include "rigeom/geomint.h"
#include "rigeom/polyint.h"

// The module's primitive copy, when it is built.
extern "C" RtPrim *RiPrimitiveCopy(RtPrim *prim, RtContents *contents) __attribute__((weak));

namespace {

constexpr RtNat32 TYPE_PRIM = 0x20001u;
constexpr RtNat32 REF_PRIM = 0x1020001u;
constexpr RtNat32 TYPE_LIST_FULL = 33u;
constexpr RtNat32 TYPE_LIST_PLAIN = 36u;
constexpr RtNat32 LIST_VERSION = 2u;
constexpr RtNat32 MASK_WORDS = 4u;
constexpr RtNat32 DIAG_NO_OBJECT_IO = 1187;
constexpr RtStatus ST_FAIL = 2u;
// Flags that describe state a record does not carry (edges, the retained
// expansion, transform and ancestry links) or that would make the read
// primitive impossible to destroy: never written, cleared when read.
constexpr RtNat32 UNSTORED_FLAGS = RI_PRIM_HAS_EDGES | RI_PRIM_EXPANDED | RI_PRIM_NO_DESTROY | RI_PRIM_RETAINED |
                                   RI_PRIM_HAS_TRANSFORM | RI_PRIM_OWNS_ANCESTORS;

// Types of values held in the block itself (no pointer to follow).
bool plainType(RtType t) {
    switch (t) {
    case RI_TYPE_INT32: case RI_TYPE_NAT32: case RI_TYPE_FLOAT: case RI_TYPE_DOUBLE: case RI_TYPE_ENUM:
    case RI_TYPE_BOOLEAN: case RI_TYPE_COLOUR: case RI_TYPE_VECTOR: case RI_TYPE_POINT: case RI_TYPE_HPOINT:
    case RI_TYPE_INT16: case RI_TYPE_NAT16: case RI_TYPE_BITFIELD: case RI_TYPE_DOUBLEPOINT:
    case RI_TYPE_DOUBLEVECTOR: case RI_TYPE_BOUNDS: case RI_TYPE_NAT8: case RI_TYPE_COMPLEX: case RI_TYPE_COLOUR4:
        return true;
    default: return false;
    }
}

bool isSet(const RtNat32 mask[4], RtNat32 index) { return (mask[index >> 5] >> (index & 31)) & 1u; }

// ---- Values -----------------------------------------------------------------------------------

RtStatus putWord(RtObjectStream *s, RtNat32 w) { return riObjPutWord(s, w); }
RtStatus getWord(RtObjectStream *s, RtNat32 *w) { return riObjGetWord(s, w); }

// Writes the stored value of a plain property of a block element by element.
RtStatus putSlot(RtObjectStream *s, const RtPropertyDeclaration *d, const void *block, RtInt32 offset) {
    const unsigned char *p = (const unsigned char *)block + offset;
    const RtNat32 elem = d->elemSize ? d->elemSize : 1;
    const RtNat32 n = d->size / elem;
    RtStatus st = 0;
    for (RtNat32 i = 0; i < n && !RI_STATUS_FAILED(st); ++i, p += elem) {
        if (elem == 8) {
            double v;
            std::memcpy(&v, p, 8);
            st |= riObjWriteValue(s, RI_DOT_DOUBLE, &v, 1);
        } else if (elem == 4) {
            RtNat32 v;
            std::memcpy(&v, p, 4);
            st |= putWord(s, v);
        } else if (elem == 2) {
            RtNat16 v;
            std::memcpy(&v, p, 2);
            st |= putWord(s, v);
        } else {
            st |= riObjPut(s, p, elem);
        }
    }
    return st;
}

RtStatus getSlot(RtObjectStream *s, const RtPropertyDeclaration *d, void *block, RtInt32 offset) {
    unsigned char *p = (unsigned char *)block + offset;
    const RtNat32 elem = d->elemSize ? d->elemSize : 1;
    const RtNat32 n = d->size / elem;
    for (RtNat32 i = 0; i < n; ++i, p += elem) {
        if (elem == 8) {
            double v;
            if (riObjReadValue(s, RI_DOT_DOUBLE, &v, 1) != RI_OK) return ST_FAIL;
            std::memcpy(p, &v, 8);
        } else if (elem == 4 || elem == 2) {
            RtNat32 v;
            if (getWord(s, &v) != RI_OK) return ST_FAIL;
            if (elem == 4) std::memcpy(p, &v, 4);
            else {
                RtNat16 h = (RtNat16)v;
                std::memcpy(p, &h, 2);
            }
        } else if (riObjGet(s, p, elem) != RI_OK) {
            return ST_FAIL;
        }
    }
    return RI_OK;
}

// Runs fn(declaration, offset) for every plain property of kind stored in
// the written set, in index order.
template <class F> RtStatus eachPlain(const RtContents *c, RtNat32 kind, const RtNat32 mask[4], F fn) {
    RtStatus st = 0;
    for (RtNat32 i = 0; i < GEOM_INDICES && st == RI_OK; ++i) {
        if (!isSet(mask, i)) continue;
        const RtPropertyDeclaration *d = geomDecl(kind, i);
        const RtInt32 off = geomOffset(c, kind, i);
        if (!d || off < 0 || !plainType(d->type) || !d->size) continue;
        st |= fn(d, off);
    }
    return st;
}

// Primitive properties whose values are objects of another module (a
// pointer type with stream callbacks, such as the transforms module's
// "transform"): held objects are written by that module's callbacks after
// the plain values, as (count, then per value its property id and the
// callback's record). An archive "Prim" element carries them as child
// elements instead, so that objects shared between primitives stay shared
// across the archive; while its embedded record is written they are left out.
bool g_objectsAsChildren = false;

bool objectType(RtType t) {
    switch (t) {
    case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 35: case 36: case 40: return true;
    default: return false;
    }
}

// Ids of the primitive's object-valued properties that hold an object and
// have the hook selected by the member, in index order.
std::vector<RtNat32> objectProperties(RtPrim *p, const RtNat32 mask[4], RtFunc RtPropertyDeclaration::*hook) {
    std::vector<RtNat32> out;
    if (!p->block) return out;
    for (RtNat32 i = 0; i < GEOM_INDICES; ++i) {
        if (!isSet(mask, i)) continue;
        const RtPropertyDeclaration *d = geomDecl(RI_KIND_PRIMITIVE, i);
        const RtInt32 off = geomOffset(p->contents, RI_KIND_PRIMITIVE, i);
        if (!d || off < 0 || !objectType(d->type) || !(d->*hook)) continue;
        if (geomLoadPtr(p->block, off)) out.push_back(d->id);
    }
    return out;
}

// The entities of a list property in list order (first, then "next" until
// the first comes round again or the chain ends).
std::vector<void *> listOf(RtPrim *p, RtPropertyId head, RtPropertyId next) {
    std::vector<void *> out;
    const RtInt32 ho = polyOff(p, head), no = polyOff(p, next);
    if (ho < 0 || !p->block) return out;
    void *first = geomLoadPtr(p->block, ho);
    for (void *e = first; e;) {
        out.push_back(e);
        if (no < 0) break;
        e = geomLoadPtr(e, no);
        if (e == first || out.size() > (1u << 28)) break;
    }
    return out;
}

// ---- Primitive records -----------------------------------------------------------------------

RtStatus primWrite(void *value, RtObjectStream *s) {
    RtPrim *p = (RtPrim *)value;
    GeomState *g = geomState();
    if (!g) return ST_FAIL;
    if (!p) return 0x40000012u;
    RtContents *c = p->contents;
    // The written set: the contents, less what the write filter lacks, less
    // the edges (rebuilt by their owner, not stored here).
    RtNat32 masks[GEOM_KINDS][4];
    RtContents *filter = (RtContents *)g->writeFilter;
    for (RtNat32 k = 0; k < GEOM_KINDS; ++k)
        for (RtNat32 w = 0; w < MASK_WORDS; ++w) {
            masks[k][w] = c->layouts[k]->mask[w];
            if (filter) masks[k][w] &= filter->layouts[k]->mask[w];
        }
    masks[0][RI_PROP_INDEX(RI_PROP_EDGES) >> 5] &= ~(1u << (RI_PROP_INDEX(RI_PROP_EDGES) & 31));
    masks[1][RI_PROP_INDEX(RI_POLY_EDGES) >> 5] &= ~(1u << (RI_PROP_INDEX(RI_POLY_EDGES) & 31));
    for (RtNat32 w = 0; w < MASK_WORDS; ++w) masks[2][w] = 0;
    RtNat32 flags = p->flags & ~UNSTORED_FLAGS;
    RtStatus st = putWord(s, flags) | putWord(s, GEOM_KINDS);
    for (RtNat32 k = 0; k < GEOM_KINDS; ++k)
        for (RtNat32 w = 0; w < MASK_WORDS; ++w) st |= putWord(s, masks[k][w]);
    if (RI_STATUS_FAILED(st)) return st;

    // Vertices.
    std::vector<void *> verts;
    if (isSet(masks[0], RI_PROP_INDEX(RI_PROP_VERTS))) verts = listOf(p, RI_PROP_VERTS, RI_VERT_NEXT);
    std::unordered_map<void *, RtNat32> vindex;
    for (RtNat32 i = 0; i < verts.size(); ++i) vindex.emplace(verts[i], i);
    st |= putWord(s, (RtNat32)verts.size());
    for (void *v : verts)
        st |= eachPlain(c, RI_KIND_VERTEX, masks[3], [&](const RtPropertyDeclaration *d, RtInt32 off) {
            return putSlot(s, d, v, off);
        });
    // Covert pairs: (vertex, covert) positions of vertices whose covert is another vertex.
    std::vector<std::pair<RtNat32, RtNat32>> coverts;
    const RtInt32 co = polyOff(p, RI_VERT_COVERT);
    if (co >= 0 && isSet(masks[3], RI_PROP_INDEX(RI_VERT_COVERT)))
        for (RtNat32 i = 0; i < verts.size(); ++i) {
            void *cv = geomLoadPtr(verts[i], co);
            auto it = cv ? vindex.find(cv) : vindex.end();
            if (cv && cv != verts[i] && it != vindex.end()) coverts.emplace_back(i, it->second);
        }
    st |= putWord(s, (RtNat32)coverts.size());
    for (auto &pr : coverts) st |= putWord(s, pr.first) | putWord(s, pr.second);

    // Polygons: outline by vertex position, then plain values.
    std::vector<void *> polys;
    if (isSet(masks[0], RI_PROP_INDEX(RI_PROP_POLYS))) polys = listOf(p, RI_PROP_POLYS, RI_POLY_NEXT);
    const RtInt32 vo = polyOff(p, RI_POLY_VREFS);
    st |= putWord(s, (RtNat32)polys.size());
    for (void *poly : polys) {
        std::vector<RtNat32> outline;
        RtGeomReference *last = vo >= 0 ? (RtGeomReference *)geomLoadPtr(poly, vo) : nullptr;
        if (last) {
            RtGeomReference *n = last->next;
            for (;;) {
                auto it = vindex.find(n->entity);
                // A vertex outside the vertex list cannot be named: marked absent.
                outline.push_back(it == vindex.end() ? 0xFFFFFFFFu : it->second);
                if (n == last || outline.size() > verts.size() + (1u << 20)) break;
                n = n->next;
            }
        }
        st |= putWord(s, (RtNat32)outline.size());
        for (RtNat32 i : outline) st |= putWord(s, i);
        st |= eachPlain(c, RI_KIND_POLYGON, masks[1], [&](const RtPropertyDeclaration *d, RtInt32 off) {
            return putSlot(s, d, poly, off);
        });
    }
    // The primitive's own plain values.
    if (p->block)
        st |= eachPlain(c, RI_KIND_PRIMITIVE, masks[0], [&](const RtPropertyDeclaration *d, RtInt32 off) {
            return putSlot(s, d, p->block, off);
        });
    // Held objects.
    std::vector<RtNat32> objects;
    if (!g_objectsAsChildren) objects = objectProperties(p, masks[0], &RtPropertyDeclaration::archiveWrite);
    st |= putWord(s, (RtNat32)objects.size());
    for (RtNat32 id : objects) {
        if (RI_STATUS_FAILED(st)) break;
        st |= putWord(s, id);
        st |= ((RtPropPrimHookFunc)geomDecl(RI_KIND_PRIMITIVE, RI_PROP_INDEX(id))->archiveWrite)(p, s);
    }
    return st;
}

void *primCreate(size_t) { return RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), RI_PRIM_MESH); }
void primDestroy(void *object) { RiPrimitiveDestroy((RtPrim *)object); }

void storeAt(RtPrim *p, void *block, RtPropertyId id, void *ptr) {
    const RtInt32 off = polyOff(p, id);
    if (off >= 0 && block) geomStorePtr(block, off, ptr);
}

RtStatus primRead(void *object, RtObjectStream *s) {
    RtPrim *p = (RtPrim *)object;
    GeomState *g = geomState();
    if (!g || !p) return ST_FAIL;
    RtNat32 flags = 0, kinds = 0;
    if (getWord(s, &flags) != RI_OK || getWord(s, &kinds) != RI_OK || kinds != GEOM_KINDS) return ST_FAIL;
    RtNat32 masks[GEOM_KINDS][4];
    for (RtNat32 k = 0; k < GEOM_KINDS; ++k)
        for (RtNat32 w = 0; w < MASK_WORDS; ++w)
            if (getWord(s, &masks[k][w]) != RI_OK) return ST_FAIL;
    // Only declared properties can be laid out.
    for (RtNat32 k = 0; k < GEOM_KINDS; ++k)
        for (RtNat32 i = 0; i < GEOM_INDICES; ++i)
            if (isSet(masks[k], i) && !geomDecl(k + 1, i)) return ST_FAIL;
    RtContents *written = geomContentsFromMasks(masks);
    if (!written) return RI_ERR_NO_MEMORY;
    RtContents *c = RiContentsUnionContents(written, RiPrimTypeGetDefaultContents(flags & RI_PRIM_TYPE_MASK),
                                            RI_KINDS_ALL);
    if (!c) return RI_ERR_NO_MEMORY;
    // The shell made by the create function holds no entities: its block is
    // remade in the read contents.
    geomBlockRelease(p, RI_KIND_PRIMITIVE, geomLayout(p->contents, RI_KIND_PRIMITIVE), p->block);
    p->block = nullptr;
    p->contents = c;
    p->flags = flags & ~UNSTORED_FLAGS;
    RtPropertyLayout *pl = geomLayout(c, RI_KIND_PRIMITIVE);
    if (pl->blockSize && !geomBlockCreate(p, RI_KIND_PRIMITIVE, pl)) return RI_ERR_NO_MEMORY;

    // Vertices, linked in a circle as they come.
    RtNat32 nv = 0;
    if (getWord(s, &nv) != RI_OK) return ST_FAIL;
    std::vector<void *> verts;
    for (RtNat32 i = 0; i < nv; ++i) {
        if (riObjRemaining(s) == 0) return ST_FAIL;
        void *v = RiVertexCreate(p);
        if (!v) return RI_ERR_NO_MEMORY;
        if (!verts.empty()) storeAt(p, verts.back(), RI_VERT_NEXT, v);
        storeAt(p, v, RI_VERT_NEXT, verts.empty() ? v : verts.front());
        if (verts.empty()) storeAt(p, p->block, RI_PROP_VERTS, v);
        verts.push_back(v);
        RtStatus st = eachPlain(c, RI_KIND_VERTEX, masks[3], [&](const RtPropertyDeclaration *d, RtInt32 off) {
            return getSlot(s, d, v, off);
        });
        if (st != RI_OK) return ST_FAIL;
    }
    RtNat32 ncov = 0;
    if (getWord(s, &ncov) != RI_OK || ncov > nv) return ST_FAIL;
    for (RtNat32 i = 0; i < ncov; ++i) {
        RtNat32 a, b;
        if (getWord(s, &a) != RI_OK || getWord(s, &b) != RI_OK || a >= nv || b >= nv) return ST_FAIL;
        storeAt(p, verts[a], RI_VERT_COVERT, verts[b]);
    }
    // Polygons, linked in a circle with "prev" when stored.
    RtNat32 np = 0;
    if (getWord(s, &np) != RI_OK) return ST_FAIL;
    std::vector<void *> polys;
    for (RtNat32 i = 0; i < np; ++i) {
        RtNat32 n = 0;
        if (getWord(s, &n) != RI_OK) return ST_FAIL;
        void *poly = RiPolygonCreate(p);
        if (!poly) return RI_ERR_NO_MEMORY;
        if (!polys.empty()) {
            storeAt(p, polys.back(), RI_POLY_NEXT, poly);
            storeAt(p, poly, RI_POLY_PREV, polys.back());
        } else {
            storeAt(p, p->block, RI_PROP_POLYS, poly);
        }
        storeAt(p, poly, RI_POLY_NEXT, polys.empty() ? poly : polys.front());
        if (!polys.empty()) storeAt(p, polys.front(), RI_POLY_PREV, poly);
        polys.push_back(poly);
        RtGeomReference *ring = nullptr;
        RtStatus bad = RI_OK;
        for (RtNat32 k = 0; k < n; ++k) {
            RtNat32 vi;
            if (getWord(s, &vi) != RI_OK || vi >= nv) {
                bad = ST_FAIL;
                break;
            }
            RtGeomReference *node = RiVertexReferenceCreate(verts[vi]);
            if (!node) {
                bad = RI_ERR_NO_MEMORY;
                break;
            }
            ring = RiVertexReferenceAppend(ring, node);
        }
        // The ring is stored even when incomplete so that it is released with the polygon.
        if (polyOff(p, RI_POLY_VREFS) >= 0) storeAt(p, poly, RI_POLY_VREFS, ring);
        else RiVertexReferenceDestroy(p, ring, 0);
        if (bad != RI_OK) return bad;
        RtStatus st = eachPlain(c, RI_KIND_POLYGON, masks[1], [&](const RtPropertyDeclaration *d, RtInt32 off) {
            return getSlot(s, d, poly, off);
        });
        if (st != RI_OK) return ST_FAIL;
    }
    if (p->block) {
        RtStatus st = eachPlain(c, RI_KIND_PRIMITIVE, masks[0], [&](const RtPropertyDeclaration *d, RtInt32 off) {
            return getSlot(s, d, p->block, off);
        });
        if (st != RI_OK) return ST_FAIL;
    }
    // Held objects, read back by the callbacks that wrote them.
    RtNat32 nobj = 0;
    if (getWord(s, &nobj) != RI_OK || nobj > GEOM_INDICES) return ST_FAIL;
    for (RtNat32 i = 0; i < nobj; ++i) {
        RtNat32 id = 0;
        if (getWord(s, &id) != RI_OK || RI_PROP_KIND(id) != RI_KIND_PRIMITIVE) return ST_FAIL;
        const RtPropertyDeclaration *d = geomDecl(RI_KIND_PRIMITIVE, RI_PROP_INDEX(id));
        if (!d || !objectType(d->type) || !d->archiveRead || polyOff(p, id) < 0) return ST_FAIL;
        RtStatus st = ((RtPropPrimHookFunc)d->archiveRead)(p, s);
        if (RI_STATUS_FAILED(st)) return st;
    }
    // Derived values: planes always, bounds when stored but not written.
    if (!polys.empty() && polyOff(p, RI_POLY_PLANE) >= 0) RiPolygonResetProperty(p, nullptr, RI_POLY_PLANE);
    if (polyOff(p, RI_PROP_BOUNDS) >= 0 && !isSet(masks[0], RI_PROP_INDEX(RI_PROP_BOUNDS)))
        RiPrimitiveResetProperty(p, RI_PROP_BOUNDS);
    return RI_OK;
}

// ---- Lists of primitives -----------------------------------------------------------------------

// Writes the geometry block of a codec: the two lengths and the compressed bytes.
RtStatus blockWrite(RtObjectStream *s, const void *bytes, RtNat32 length) {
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
            if (RiPrimitiveCopy && p) {
                RtContents *c = RiContentsSubtract(p->contents, 8, dropped);
                cp = RiPrimitiveCopy(p, c ? c : p->contents);
            }
            if (cp) {
                cp->flags &= ~RI_PRIM_HAS_EDGES;
                copies = RiPrimitiveReferenceAppend(copies, cp);
            } else {
                st |= ST_FAIL;
            }
        } while (r != last);
    }
    RtFunc oldWriter = nullptr, writer = nullptr;
    oldWriter = RiCallBackGet(0x460001u);
    writer = RiCallBackGet(RI_CALLBACK_OBJ_GEOM_WRITE);
    RtObjectStream *sub = riObjSubStreamCreate(nullptr, 0, stream, 1);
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
    RtData keptCount{}, kept{};
    RiControlGet(RI_CONTROL_OBJ_KEPT_COUNT, &keptCount);
    RiControlGet(RI_CONTROL_OBJ_KEPT_PROPERTIES, &kept);
    st |= ((CompressEncodeFunc)encodeFn)(copies, keptCount.u.n32, (const RtNat32 *)kept.u.ptr);
    if (setOut) ((RtStatus(*)(RtObjectStream *))setOut)(nullptr);
    st |= blockWrite(stream, sub->buffer, (RtNat32)sub->cursor);
    riObjSubStreamRelease(sub, 1, stream);
    RiPrimitiveReferenceDestroy(copies, 1);
    RiCallBackSet(0x460001u, oldWriter);
    return st;
}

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
    RtNat32 codec = 1;
    if (RiControlGet(RI_CONTROL_OBJ_GEOMETRY_CODEC, &codecId) == RI_OK) codec = codecId.u.n32;
    st |= RiDataObjectWrite(RI_DOT_WORD, &codec, s);
    RtGeometryEncodeFunc encode = nullptr;
    if (RiGeometryCodecGetCallBack(codec, &encode, nullptr) != RI_OK || !encode) return st | 0x102u;
    return st | encode(list, s);
}

RtStatus listRead(RtNat32 type, void *object, RtObjectStream *s) {
    RtGeomReference **handle = (RtGeomReference **)object;
    if (!handle) return RI_ERR_BAD_ARG;
    *handle = nullptr;
    void *decoded = nullptr;
    const RtNat32 version = RiDataObjectGetVersion(s, type); // 0: unknown, taken as current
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

// ---- Archive elements -------------------------------------------------------------------------
//
// An archive "Prim" element carries the flag word and the stored property
// ids as attributes and the primitive itself as one embedded object-stream
// record (the same record as above), so both archive forms keep vertex order,
// polygon order and shared vertices exactly as object streams do.

constexpr RtInt32 TAG_PRIM = 0x20001;
constexpr RtVersion ARCHIVE_VERSION = 0x7040000u;

RtStatus archivePrimCreate(RtArchiveElement *) { return RI_OK; }

RtStatus archivePrimRead(RtArchiveElement *e, RtStatus children) {
    RtPrim *found = nullptr;
    if (RtGenericReference *list = RiSMAElementGetChildren(e)) {
        RtGenericReference *p = list->next;
        do {
            RtArchiveValue *v = (RtArchiveValue *)p->datum;
            if (v && v->type == TAG_PRIM && v->value && !found) {
                found = (RtPrim *)v->value;
                v->type = -1;
                v->value = nullptr;
            }
            p = p->next;
        } while (p != list->next);
    }
    if (!found) return children | ST_FAIL;
    // Held objects: the children after the primitive, one per id of attribute 3.
    RtData *ids = RiSMAElementGetAttribute(e, 3, 1);
    RtStatus st = 0;
    if (ids && ids->u.arr.data && ids->u.arr.count <= GEOM_INDICES) {
        std::vector<RtNat32> wanted((const RtNat32 *)ids->u.arr.data, (const RtNat32 *)ids->u.arr.data + ids->u.arr.count);
        size_t next = 0;
        if (RtGenericReference *list = RiSMAElementGetChildren(e)) {
            RtGenericReference *p = list->next;
            do {
                RtArchiveValue *v = (RtArchiveValue *)p->datum;
                if (v && v->type != -1 && v->type != TAG_PRIM && next < wanted.size()) {
                    const RtNat32 id = wanted[next++];
                    const RtPropertyDeclaration *d =
                        RI_PROP_KIND(id) == RI_KIND_PRIMITIVE ? geomDecl(RI_KIND_PRIMITIVE, RI_PROP_INDEX(id)) : nullptr;
                    if (d && objectType(d->type) && d->attributeSet) {
                        // The contents must hold the property before its value is set.
                        if (polyOff(found, id) < 0) {
                            RtContents *c = RiContentsUnion(found->contents, 1, &id);
                            if (c) RiPrimitiveSetContents(found, c);
                        }
                        if (polyOff(found, id) >= 0) st |= ((RtPropPrimHookFunc)d->attributeSet)(found, v);
                    }
                }
                p = p->next;
            } while (p != list->next);
        }
    }
    return st | RiSMAElementSetObject(e, found);
}

RtStatus archivePrimWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    RtPrim *p = (RtPrim *)object;
    if (!p) return 0x40000012u;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = p->flags & ~UNSTORED_FLAGS;
    // The stored property ids, index | kind << 8, kind by kind.
    std::vector<RtNat32> ids;
    for (RtNat32 k = 0; k < GEOM_KINDS; ++k)
        for (RtNat32 i = 0; i < GEOM_INDICES; ++i)
            if (isSet(p->contents->layouts[k]->mask, i)) ids.push_back(i | (k + 1) << 8);
    RtData props{};
    props.type = RI_TYPE_NAT32_ARRAY;
    props.u.arr.count = (RtNat32)ids.size();
    props.u.arr.data = ids.data();
    RtStatus st = RiSMAAttributesSetValue(table, 1, &flags, 0) | RiSMAAttributesSetValue(table, 2, &props, 0);
    // Held objects, written as children after the primitive.
    std::vector<RtNat32> objects =
        objectProperties(p, p->contents->layouts[0]->mask, &RtPropertyDeclaration::attributeWrite);
    RtData held{};
    held.type = RI_TYPE_NAT32_ARRAY;
    held.u.arr.count = (RtNat32)objects.size();
    held.u.arr.data = objects.data();
    if (!objects.empty()) st |= RiSMAAttributesSetValue(table, 3, &held, 0);
    st |= RiSMAElementWriteAttributes(w, TAG_PRIM, table);
    RtObjectRecord r{};
    r.type = REF_PRIM;
    r.value.ptr = p;
    r.byReference = 1;
    const bool saved = g_objectsAsChildren;
    g_objectsAsChildren = true;
    st |= RiSMAObjectWrite(RI_SMA_TAG_EMBEDDED_ROB, w, 0, 0, &r);
    g_objectsAsChildren = saved;
    for (RtNat32 id : objects)
        st |= ((RtPropPrimHookFunc)geomDecl(RI_KIND_PRIMITIVE, RI_PROP_INDEX(id))->attributeWrite)(p, w);
    return st;
}

void archivePrimRelease(RtArchiveValue *v) {
    if (v->value) RiPrimitiveDestroy((RtPrim *)v->value);
    v->value = nullptr;
}

RtStatus archiveRegister() {
    if (RiSMAObjectTypeFind((RtNat32)TAG_PRIM)) return RI_OK;
    RcTagIntBase *t = RiSMAObjectTypeDefineVersion((RtNat32)TAG_PRIM, "Prim", ARCHIVE_VERSION, archivePrimCreate,
                                                   archivePrimRead, archivePrimWrite, archivePrimRelease, nullptr,
                                                   nullptr, nullptr);
    if (!t) return ST_FAIL;
    RtStatus st = RiSMAObjectTypeAddAttribute(t, 1, "prim_flags", RI_TYPE_BITFIELD);
    st |= RiSMAObjectTypeAddAttribute(t, 2, "props", RI_TYPE_NAT32_ARRAY);
    st |= RiSMAObjectTypeAddAttribute(t, 3, "objprops", RI_TYPE_NAT32_ARRAY);
    st |= RiSMATypeMapAdd(TAG_PRIM, TYPE_PRIM | RI_SMA_BY_REFERENCE);
    return st;
}

} // namespace

extern "C" {

RtStatus RiPrimitiveTypesRegister(void) {
    RtFunc declareFn = nullptr;
    if (!(declareFn = RiCallBackGet(0x950006u))) return ST_FAIL;
    auto declare = (RtObjectDeclareFunc)declareFn;
    RtStatus st = declare(TYPE_PRIM, 1, primWrite, primRead, primCreate, primDestroy);
    if (st == RI_OK) {
        declare(TYPE_LIST_FULL, LIST_VERSION, list33Write, list33Read, nullptr, nullptr);
        declare(TYPE_LIST_PLAIN, LIST_VERSION, list36Write, list36Read, nullptr, nullptr);
        RiObjectSetFlags(TYPE_LIST_FULL, RI_DOT_FLAG_IN_PLACE);
        RiObjectSetFlags(TYPE_LIST_PLAIN, RI_DOT_FLAG_IN_PLACE);
        RiGeometryCodecSetCallBack(1, RiGeometryBlockEncode, RiGeometryBlockDecode);
    }
    // The archive form, when the archive module runs.
    if (RiModuleIsInitialised(150u, 0) == RI_OK) archiveRegister();
    return st == ST_FAIL ? RI_OK : st; // 2: declared already
}

RtStatus RiPrimitiveWrite(RtPrim *prim, void *stream) {
    GeomState *g = geomState();
    RtFunc writeFn = nullptr, dataWriter = nullptr;
    writeFn = RiCallBackGet(0x950007u);
    dataWriter = RiCallBackGet(0x700004u);
    if (!writeFn || !dataWriter || !g) {
        RiDiagnosticBegin(ST_FAIL, DIAG_NO_OBJECT_IO, RI_MODULE_GEOMETRY);
        RiDiagnosticString("RiPrimitiveWrite");
        RiDiagnosticEnd();
        return (prim ? 2u : 18u) | (stream ? 0u : 0x10u);
    }
    if (!prim) return 0x40000012u;
    if (!stream) return RI_ERR_BAD_ARG;
    RiPrimitiveTypesRegister();
    if (g->writeFilter) (void)RiContentsIsSubset((RtContents *)g->writeFilter, prim->contents, RI_KINDS_ALL);
    RtObjectRecord record{};
    record.type = REF_PRIM;
    record.value.ptr = prim;
    record.byReference = 1;
    return ((RtObjectRecordWriteFunc)writeFn)(stream, &record);
}

RtPrim *RiPrimitiveRead(void *stream) {
    RtFunc readFn = nullptr, dataReader = nullptr;
    readFn = RiCallBackGet(0x950008u);
    dataReader = RiCallBackGet(0x700005u);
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
    if (RI_STATUS_FAILED(st) || (record.type & RI_DOT_ID_MASK) != TYPE_PRIM) {
        // Whatever else was read belongs to nobody now.
        if ((record.type & RI_DOT_ID_MASK) == TYPE_PRIM && record.value.ptr) RiPrimitiveDestroy((RtPrim *)record.value.ptr);
        return nullptr;
    }
    return (RtPrim *)record.value.ptr;
}

} // extern "C"
