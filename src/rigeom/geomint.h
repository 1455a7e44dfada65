/*
 * geomint.h - internal interface of the geometry module's sources: the
 * module record, property declaration records, layouts and contents, and
 * the helpers the module's parts share.
 */
#ifndef QUARN_GEOMINT_H
#define QUARN_GEOMINT_H

#include "quarn/rigeom.h"
#include <cstring>
#include <unordered_map>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"

/* Callback signatures of declared properties. Primitive properties take the
 * primitive; the other kinds take (primitive, entity block). */
typedef RtStatus (*RtPropPrimFunc)(RtPrim *prim);
typedef RtStatus (*RtPropEntityFunc)(RtPrim *prim, void *entity);
typedef RtStatus (*RtPropPrimCopyFunc)(RtPrim *source, RtPrim *target);
typedef RtStatus (*RtPropEntityCopyFunc)(RtPrim *source, void *sourceEntity, RtPrim *target, void *targetEntity);
typedef RtStatus (*RtPropPrimGetFunc)(RtPrim *prim, RtData *out);
typedef RtStatus (*RtPropEntityGetFunc)(RtPrim *prim, void *entity, RtData *out);
typedef RtStatus (*RtPropPrimHookFunc)(RtPrim *prim, void *stream);
typedef RtStatus (*RtPropEntityHookFunc)(RtPrim *prim, void *entity, void *stream);

/* Module 156's render-pass hooks (GeomState::passHooks[0] to [3]): classify a
 * primitive into a handle, test a handle for a pass, a handle's flags for a
 * pass, the default flags of a pass. */
typedef RtStatus (*GeomPassClassifyFunc)(RtPrim *prim, void **handle);
typedef RtStatus (*GeomPassTestFunc)(void *handle, RtNat32 pass);
typedef RtStatus (*GeomPassFlagsFunc)(void *handle, RtNat32 pass, RtData *out);
typedef RtStatus (*GeomPassDefaultsFunc)(RtNat32 pass, RtData *out);

enum { GEOM_KINDS = 4, GEOM_INDICES = 128 };

/* One declared property. Callback fields hold functions of the kind's
 * signature above. */
struct RtPropertyDeclaration {
    RtNat32 id;
    RtNat32 inUse;
    RtNat32 mandatory;
    char *name; /* owned */
    RtType type;
    RtNat32 count;
    RtNat16 size;     /* count x element size */
    RtNat16 elemSize; /* element size (alignment group) */
    RtNat32 own[4];
    RtFunc initialise, copy, release, defaultValue, print;
    RtFunc archiveRead, archiveWrite, attributeSet, attributeWrite;
    uintptr_t interpolation; /* vertex: 0 none, 1 copy, 2 linear, 3 normalised, else a function */
};

struct GeomDeclTable {
    RtNat32 nextAuto;
    RtNat32 mandatoryMask[4];
    RtPropertyDeclaration records[GEOM_INDICES];
};

struct RtPropertyLayout {
    RtPropertyLayout *next;
    RtNat32 kind;
    RtNat32 count;
    struct {
        RtInt16 offset;
        RtNat16 size;
    } slots[GEOM_INDICES];
    RtNat32 mask[4];
    RtNat32 blockSize;
    RtFreeList *pool;
    /* For entity kinds: the initialise and release callbacks of the stored
     * properties that have them, in ascending index order, each with its
     * index, as the declarations stood at generation callGeneration (the
     * state's declGeneration; a block made or released while the two differ
     * walks the declarations instead). */
    RtNat32 callGeneration;
    RtNat16 initialiseCount, releaseCount;
    struct {
        RtFunc fn;
        RtNat32 index;
    } initialiseCalls[GEOM_INDICES], releaseCalls[GEOM_INDICES];
};

struct RtVertexInterpolator;
/* Interpolation routine of a plan: destination := the weighted combination
 * of count vertices (blocks of the plan's contents). */
typedef RtStatus (*RtVertexInterpolateFunc)(const RtVertexInterpolator *plan, RtNat32 count, void *const *vertices,
                                            const double *weights, void *destination);
/* A vertex property's own interpolation function (its mode value). */
typedef RtStatus (*RtPropInterpolateFunc)(RtContents *contents, RtNat32 count, void *const *vertices,
                                          const double *weights, void *destination);

/* Vertex interpolation plan. Entries are pointer-sized: a function entry is
 * an address; the others pack (16-bit offset << 16 | 16-bit count or size).
 * Order: function, linear, copy, normalise entries. */
struct RtVertexInterpolator {
    RtVertexInterpolator *next;
    RtContents *contents;
    uintptr_t *entries; /* owned */
    RtNat32 linearCount, copyCount, functionCount, normaliseCount;
    RtVertexInterpolateFunc routine;
    /* The linear entries as two vertices combine them: the offsets of their
     * pairs of doubles, then of the doubles left alone at the end of an
     * entry with an odd count; then the offset of every vector the normalise
     * entries hold (normaliseVectors of them). Held in the entries'
     * allocation, after them. */
    const RtNat32 *twoOffsets;
    RtNat32 pairCount, singleCount, normaliseVectors;
};

struct RtContents {
    RtContents *next;
    RtPropertyLayout *layouts[GEOM_KINDS];
    RtVertexInterpolator *plan; /* null when vertex blocks are empty */
    RtNat32 id;
};

/* The per-context lists of contents and layouts. */
struct GeomContentsLists {
    RtContents *first;
    RtContents *last;
    RtPropertyLayout *layoutFirst[GEOM_KINDS];
    RtPropertyLayout *layoutLast[GEOM_KINDS];
};

struct GeomState {
    GeomContentsLists lists; /* registered as module 2's context */
    /* Free lists. */
    RtFreeList *prims, *contentsRecords, *layoutRecords;
    /* Declarations. */
    GeomDeclTable decl[GEOM_KINDS];
    RtNat32 mandatoryMark;
    /* Moves on with every change of a declaration record (never 0). */
    RtNat32 declGeneration;
    RtNat32 currentKind, currentIndex;
    RtPropertyDeclaration *currentDecl;
    double primDefaultArea[8];  /* zero answer of primitive properties without a slot */
    double otherDefaultArea[8]; /* zero answer of the other kinds */
    /* Contents. */
    RtContents *defaultContents;
    RtContents *typeDefaults[16];
    RtNat32 nextContentsId;
    RtNat32 nextPoolId;
    RtNat32 currentType;
    RtNat32 settingContents; /* a contents change is running */
    RtNat32 expanding;       /* an expansion is running */
    RtNat32 tagCounter;
    RtPropertyId *matchBuffer;
    RtNat32 matchCapacity;
    /* Scratch values of computed gets. */
    double scratch[6];
    RtNat32 scratchWord;
    void *scratchPtr;
    /* Controls. */
    void *expansionContents;
    double tolerance1, tolerance2, creaseAngle;
    /* groupTag is control 0x2000A, the group-primitive tag share: while it is
     * on, expansion gives the members of a group the group's tag, and a new
     * render list re-applies instance materials by tag. One switch with
     * both readers. */
    RtNat32 normalFlags, expansionFlags, groupTag, retainedRelease, archiveWriteMode;
    void *writeFilter;
    RtNat32 mirrorReverse;    /* 0x20008 */
    RtNat32 expansionOptions; /* 0x2000D */
    /* Units of length (units.cpp) and surface contents (surfprops.cpp). */
    struct GeomUnits *units;
    struct GeomSurfState *surf;
    /* Callback hooks set through the callback interface. */
    RtFunc expansionFilter; /* 0x20002 */
    RtFunc postUpdateHook;  /* 0x204C4 */
    /* The transform module's point, vector and bounds transforms and its
     * further hooks 0xF0004, 0xF0007, 0xF0005, 0xF0006 (copies when absent). */
    RtFunc transformHooks[7];
    /* Module 156's hooks (do-nothing replacements when it is absent). */
    RtFunc passHooks[4];
    /* Vertex interpolation plans (newest first). */
    RtFreeList *planRecords;
    RtVertexInterpolator *plans;
    /* Geometry state (see gstate.cpp). */
    void *geometryState;
    /* Archive reading (persist_archive.cpp): the primitives that primitive
     * lists read from archives own, each with its list, and the primitives
     * read whole in reference properties that nobody took yet; null while
     * none. */
    void *archiveListOwners;
    /* The number of this run of the module (from 1, never repeated in the
     * process): the services' own state is bound to it rather than to the
     * record's address, which a later run's record may be given again. */
    RtNat32 run;
};

/* The module record; null when the module is not started. */
GeomState *geomState();

/* Archive reading (persist_archive.cpp): a primitive going away is no
 * longer owned by a primitive list read from an archive, nor left to the
 * read; the record of such primitives goes at the end of the module. */
void geomArchiveForgetPrim(GeomState *s, RtPrim *prim);
void geomArchiveListsEnd(GeomState *s);

/* Declarations (props.cpp). */
RtStatus geomDeclStart(GeomState *s);
void geomDeclEnd(GeomState *s);
RtPropertyDeclaration *geomDecl(RtNat32 kind, RtNat32 index); /* declared record or null */
void geomSetMandatoryMark();
/* To be called after the declaration records changed (a declaration, a
 * callback set): moves the generation on and lists every layout's callbacks
 * again. */
void geomDeclChanged();

/* Contents (contents.cpp). */
RtStatus geomContentsStart(GeomState *s);
void geomContentsEnd(GeomState *s);
RtContents *geomContentsFromMasks(const RtNat32 masks[GEOM_KINDS][4]);
inline RtInt32 geomOffset(const RtContents *c, RtNat32 kind, RtNat32 index) {
    return c ? c->layouts[kind - 1]->slots[index].offset : -1;
}
inline RtPropertyLayout *geomLayout(const RtContents *c, RtNat32 kind) { return c->layouts[kind - 1]; }
/* Lists the layout's initialise and release callbacks from the current
 * declarations (entity kinds only; a primitive layout lists none). */
void geomLayoutListCalls(GeomState *s, RtPropertyLayout *l);

/* Blocks (prim.cpp). */
void *geomBlockCreate(RtPrim *prim, RtNat32 kind, RtPropertyLayout *layout);
RtStatus geomBlockRelease(RtPrim *prim, RtNat32 kind, RtPropertyLayout *layout, void *block);
RtStatus geomBuiltinDeclare(GeomState *s);
/* Moves the primitive with its entity blocks to contents; when track is
 * given, *track (an entity of kind trackKind) is updated to its new block. */
RtStatus geomMoveToContents(RtPrim *prim, RtContents *contents, void **track, RtNat32 trackKind);
/* The same; *moves (when given) receives the map from old to new entity blocks. */
RtStatus geomMoveToContentsMap(RtPrim *prim, RtContents *contents, void **track, RtNat32 trackKind,
                               std::unordered_map<void *, void *> *moves);

/* Reference nodes of circular reference lists (vertex references and
 * primitive references share the node form, which is the generic reference
 * node's). Every node is made by geomRefCreate and given back by
 * geomRefFree (one node, linked or not) or geomRefRingDestroy (a ring named
 * by its last node). */
RtGeomReference *geomRefCreate(void *entity);
void geomRefFree(RtGeomReference *node);
void geomRefRingDestroy(RtGeomReference *last);
/* Detaches the first node of the ring named by its last node: answers the
 * rest of the ring (null when the node was the only one) and the detached
 * node, made a ring of its own, in *first. */
RtGeomReference *geomRefDetachFirst(RtGeomReference *last, RtGeomReference **first);

/* Pointer fields stored in blocks are read and written through memcpy. */
inline void *geomLoadPtr(const void *block, RtInt32 offset) {
    void *p;
    std::memcpy(&p, (const char *)block + offset, sizeof p);
    return p;
}
inline void geomStorePtr(void *block, RtInt32 offset, const void *p) {
    std::memcpy((char *)block + offset, &p, sizeof p);
}

/* Vertex interpolation plans (interp.cpp). */
RtStatus geomPlansStart(GeomState *s);
void geomPlansEnd(GeomState *s);
RtVertexInterpolator *geomPlanFor(RtContents *contents); /* found or built and listed; null on failure */
RtStatus geomPlansRebuild(RtNat32 vertexIndex);          /* plans holding the property; 2 if any failed */
RtVertexInterpolateFunc geomGeneralInterpolation();
/* The plan's routine applied to two vertices (both set, and the weights and
 * the destination). */
RtStatus geomPlanApplyTwo(const RtVertexInterpolator *plan, void *const vertices[2], const double weights[2],
                          void *destination);

/* Units of length (units.cpp): start, end and the unit controls 0x20004,
 * 0x20005 and 0x20040 (RI_NOTHING for other ids). */
RtStatus geomUnitsStart(GeomState *s);
void geomUnitsEnd(GeomState *s);
RtStatus geomUnitsControlSet(RtControlId id, const RtData *value);
RtStatus geomUnitsControlGet(RtControlId id, RtData *value);

/* Surface declarations, layouts and surface contents (surfprops.cpp). */
RtStatus geomSurfStart(GeomState *s);
void geomSurfEnd(GeomState *s);

/* Geometry state (gstate.cpp). */
RtStatus geomStateStart(GeomState *s);
void geomStateEnd(GeomState *s);

/* Property declarations (props.cpp), shared with the surface properties:
 * the element size of a declarable type (0: not declarable; pointer types
 * are pointer-sized), and the parse of a name's id part after the second
 * colon (decimal digits only: false otherwise; *number 0 when there is none,
 * *storedLength the length kept as the name). */
RtNat32 geomPropertyElementSize(RtType t);
bool geomPropertyNameParse(const char *name, size_t *storedLength, RtNat32 *number);

/* Declares a property of the kind in a declaration table of the geometry or
 * the surface properties. Refused with a diagnostic (and null): an element
 * size of 0 (358: the type cannot be declared), a count of 0 without the
 * mandatory mark (359), a malformed id part or an index beyond the table
 * (519), an index in use (520), a size the 16-bit size field cannot hold
 * (359). *mark is the state's mandatory mark, consumed by a count of 0 and by
 * the declaration. Answers the record with its common fields filled. */
template <class Table>
auto geomPropertyDeclare(Table &table, RtNat32 indices, RtNat32 *mark, RtNat32 kind, const char *name, RtType type,
                         RtNat32 count, RtNat32 elem) -> decltype(&table.records[0]) {
    auto refuse = [](RtNat32 number) { RiDiagnosticBegin(RI_ERR_BAD_ARG, (RtInt32)number, RI_MODULE_GEOMETRY); };
    if (!elem) {
        refuse(358);
        RiDiagnosticInt32((RtInt32)type);
        RiDiagnosticEnd();
        return nullptr;
    }
    const RtNat32 mandatory = *mark;
    if (count == 0) {
        *mark = 0; // consumed here even when the declaration fails later
        if (!mandatory) {
            refuse(359);
            RiDiagnosticInt32(0);
            RiDiagnosticEnd();
            return nullptr;
        }
    }
    if (!name) name = "";
    size_t length = 0;
    RtNat32 number = 0;
    // A malformed id part would pick an arbitrary index: refused.
    const bool parsed = geomPropertyNameParse(name, &length, &number);
    const RtNat32 index = !parsed ? indices : number == 0 ? (table.nextAuto & 0xFFu) : (number & 0xFFu);
    if (index >= indices) {
        refuse(519);
        RiDiagnosticNat32(kind);
        RiDiagnosticEnd();
        return nullptr;
    }
    auto &r = table.records[index];
    if (r.inUse) {
        refuse(520);
        RiDiagnosticInt32((RtInt32)index);
        RiDiagnosticNat32(kind);
        RiDiagnosticEnd();
        return nullptr;
    }
    const RtNat32 size = count * elem;
    if (count > 0xFFFFu || size > 0x7FFFu) { // the size is 16-bit and offsets are signed 16-bit
        refuse(359);
        RiDiagnosticInt32((RtInt32)count);
        RiDiagnosticEnd();
        return nullptr;
    }
    char *copy = (char *)RiAllocate(length + 1);
    if (!copy) return nullptr;
    std::memcpy(copy, name, length);
    copy[length] = 0;
    if (number == 0) table.nextAuto++;
    r = {};
    r.id = kind << 8 | index;
    r.inUse = 1;
    r.mandatory = mandatory;
    r.name = copy;
    r.type = type;
    r.count = count;
    r.size = (RtNat16)size;
    r.elemSize = (RtNat16)(elem > 8 ? 8 : elem);
    r.own[index / 32] = 1u << (index % 32);
    if (mandatory) {
        // A mandatory property of count 0 lives in the entity header, not in
        // the block: it joins no base set.
        if (count) table.mandatoryMask[index / 32] |= r.own[index / 32];
        *mark = 0;
    }
    return &r;
}

/* Packs a contents layout's slots into one block, for the geometry and the
 * surface properties alike: groups of element size 8, 4 and 2 in that order
 * (every declaration's element size is one of them), ascending index within a
 * group. decl(i) gives index i's declaration (with size and elemSize) or null;
 * place(i, offset, size) records each slot of non-zero size. Answers the
 * block size, rounded up to the largest element size (0: no slot), and the
 * number of slots in *count. */
template <class Decl, class Place>
RtNat32 geomLayoutPack(RtNat32 indices, Decl decl, Place place, RtNat32 *count) {
    RtNat32 groupTotal[9] = {};
    RtNat32 largest = 0, total = 0;
    *count = 0;
    for (RtNat32 i = 0; i < indices; ++i) {
        const auto *d = decl(i);
        if (!d || d->size == 0) continue;
        ++*count;
        total += d->size;
        groupTotal[d->elemSize] += d->size;
        if (d->elemSize > largest) largest = d->elemSize;
    }
    if (!total) return 0;
    RtNat32 start[9] = {};
    start[4] = groupTotal[8];
    start[2] = start[4] + groupTotal[4];
    for (RtNat32 i = 0; i < indices; ++i) {
        const auto *d = decl(i);
        if (!d || d->size == 0) continue;
        place(i, start[d->elemSize], d->size);
        start[d->elemSize] += d->size;
    }
    return (total + largest - 1) / largest * largest;
}

#endif
