// Primitive entities (type 10): geometry in the entity tree, shown to the
// kernel as one procedural primitive whose expansion is an instance of the
// entity's geometry (a built-in geometry id, a primitive tree, a list of
// primitives or a list of other primitive entities) with the entity's
// appearance links applied.

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "quarn/riobject.h"
#include "quarn/ripoly.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smmask.h"
#include "risesman/scene/smprim.h"
#include "risesman/tree/smupdate.h"
#include "risesman/core/smuserdata.h"
#include "risesman/tree/smvars.h"
#include "risesman/views/smsvthumb.h"

namespace {

// Keeps one record per primitive entity and turns it into something the kernel can draw. The
// record's kind chooses what its data slot holds; procedural() makes a kernel primitive on first
// demand, and procExpand later answers it with an instance of the geometry that carries its
// transform, flags and links. A record is counted by shareCount, held by the entity, its
// procedural primitive and copies of that primitive. Initialise must come first, and the kernel
// classes are made only once the geometry module runs. Archive and stream callbacks save and
// rebuild the same records.
constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 PRIMITIVE_TAG = 0x170024u;
constexpr RtNat32 REFERENCE_TYPE = 2;
constexpr RtNat32 CHECK_ONLY = 0x10000u;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
constexpr RtNat32 COPY_WITHOUT_CHILDREN = 8;
constexpr RtNat32 COPY_KEEP_REFERENCES = 4;
constexpr RtNat32 ATTACH = 0x30000u;
constexpr RtNat32 MODULE_TRANSFORMS = 15;
constexpr RtNat32 MODULE_GEOMETRY = 2;

// The state counts as present only while its pool is set, so callers get null both before
// Initialise and after Terminate, and must test for it.
RtSmPrimitiveState *area() { return smState && smState->prims.pool ? &smState->prims : nullptr; }

// ---- Shared trees and lists --------------------------------------------------------
// Records that share a tree or a list count the extra holders per primitive.

RtNat32 sharesOf(RtPrim *p) {
    // The count is of extra holders, so 0 means a single owner and is also the answer when the
    // primitive has no entry. Example: two records on one tree give 1; the first release lowers it
    // to 0 and the second destroys the tree.
    RtSmPrimitiveState *a = area();
    return a && a->shares && p ? (RtNat32)(uintptr_t)RiHashTableExtractRecord(a->shares, (uintptr_t)p) : 0;
}
void sharesSet(RtPrim *p, RtNat32 n) {
    RtSmPrimitiveState *a = area();
    if (a && a->shares && p) RiHashTableStoreRecord(a->shares, (uintptr_t)p, (void *)(uintptr_t)n);
}
// A list handle is entered through its next link, as in the ring walks below, so the first
// primitive is list->next->entity. A null list gives null, which sharesOf and sharesSet accept.
RtPrim *firstOf(RtGeomReference *list) { return list ? (RtPrim *)list->next->entity : nullptr; }

// ---- World bounds -------------------------------------------------------------------

void boundsEmpty(RtDouble *b) {
    // Bounds are stored as a low and high pair for each axis. An empty box has low at plus
    // infinity and high at minus infinity, so the first boundsJoin replaces both, and boundsValid
    // rejects a box that nothing was joined to.
    for (int i = 0; i < 3; ++i) {
        b[2 * i] = HUGE_VAL;
        b[2 * i + 1] = -HUGE_VAL;
    }
}
void boundsJoin(RtDouble *b, const RtDouble *o) {
    for (int i = 0; i < 3; ++i) {
        if (o[2 * i] < b[2 * i]) b[2 * i] = o[2 * i];
        if (o[2 * i + 1] > b[2 * i + 1]) b[2 * i + 1] = o[2 * i + 1];
    }
}
bool boundsValid(const RtDouble *b) { return b[0] <= b[1] && b[2] <= b[3] && b[4] <= b[5]; }

// Takes the primitive's own box through its transform. Without a transform, or when the
// transformed box can't be had, the untransformed box is the answer. Missing or inverted bounds
// give BAD.
RtStatus primWorldBounds(RtPrim *p, RtDouble *out) {
    RtDouble b[6];
    if (!p || RiPrimitiveGetBounds(p, b) != RI_OK || !boundsValid(b)) return BAD;
    RtTransform *t = RiPrimitiveGetTransform(p);
    if (t && RiTransformBounds(out, b, t) == RI_OK) return RI_OK;
    memcpy(out, b, sizeof b);
    return RI_OK;
}

// Joins the world boxes of the list's primitives, passing over empty nodes and primitives without
// valid bounds. It succeeds if at least one primitive counted; otherwise out is left as the empty
// box and must not be used.
RtStatus listWorldBounds(RtGeomReference *list, RtDouble *out) {
    if (!list) return BAD;
    boundsEmpty(out);
    bool any = false;
    RtGeomReference *n = list->next;
    do {
        RtDouble b[6];
        if (n->entity && primWorldBounds((RtPrim *)n->entity, b) == RI_OK) {
            boundsJoin(out, b);
            any = true;
        }
        n = n->next;
    } while (n != list->next);
    return any ? RI_OK : BAD;
}

// ---- Built-in geometry ---------------------------------------------------------------

RtGeomReference *append(RtGeomReference *list, RtPrim *p, bool &ok) {
    // Takes over p. An unchanged handle after the append means that it failed, so p is destroyed
    // here because no list holds it. The ok flag is only ever lowered, so a caller can chain
    // several appends and test once at the end.
    if (!p) {
        ok = false;
        return list;
    }
    RtGeomReference *n = RiPrimitiveReferenceAppend(list, p);
    if (n == list) {
        RiPrimitiveDestroy(p);
        ok = false;
    }
    return n;
}

// Makes one four-sided face from four points. Reading the corners backwards turns the normal
// round, which lets the floor and the ceiling be given in the same corner order and still both
// face into the cube.
RtPrim *quad(const double *p, bool reversed) {
    static const RtNat32 four = 4;
    static const RtNat32 up[4] = {0, 1, 2, 3}, down[4] = {3, 2, 1, 0};
    const RtPropertyId id = RI_VERT_WORLD;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)p;
    return RiPrimitiveCreateMesh(1, nullptr, &four, reversed ? down : up, 1, &id, &d);
}

RtGeomReference *buildGeometry(RtNat32 id) {
    // The shapes are built about a unit cube centred on the origin, from -0.5 to 0.5 on each axis.
    // r2 is about 0.7071, half the diagonal of a unit square, so a disk of that radius reaches the
    // square's corners; r2q is half of it, about 0.3536.
    const double h = 0.5, r2 = sqrt(2.0) / 2, r2q = sqrt(2.0) / 4;
    RtGeomReference *list = nullptr;
    bool ok = true;
    // Ids 30 to 34 build the same shapes as 10 to 14 with the flag bits 7 added, which is why each
    // such pair shares one case.
    const RtNat32 outline = id >= 30 ? 7u : 0u;
    switch (id) {
    case 2: {
        const double p[12] = {-h, -h, -h, h, -h, -h, h, h, -h, -h, h, -h};
        list = append(list, quad(p, false), ok);
        break;
    }
    case 3: {
        static const RtNat32 fours[4] = {4, 4, 4, 4};
        // Each wall wound so that its normal points into the cube.
        static const RtNat32 idx[16] = {0, 4, 5, 1, 1, 5, 6, 2, 2, 6, 7, 3, 3, 7, 4, 0};
        const double p[24] = {-h, -h, -h, h, -h, -h, h, h, -h, -h, h, -h, -h, -h, h, h, -h, h, h, h, h, -h, h, h};
        const RtPropertyId pid = RI_VERT_WORLD;
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = (void *)p;
        list = append(list, RiPrimitiveCreateMesh(4, nullptr, fours, idx, 1, &pid, &d), ok);
        break;
    }
    case 4: {
        const double p[12] = {-h, -h, h, h, -h, h, h, h, h, -h, h, h};
        list = append(list, quad(p, true), ok);
        break;
    }
    case 5: list = append(list, RiSimpleShapeCreate(RI_SHAPE_DISK, 0, 0, r2, 0, -h, nullptr), ok); break;
    case 6: {
        // Parameter ranges that cut each torus to a quarter of its tube. The sizes meet: 0.7071 +
        // 0.1464 = 0.8535, the cylinder's radius, and 0.3536 + 0.1464 = 0.5, so the rounded edges
        // end at the cube's top and bottom planes. Changing one number opens a gap.
        const double lower[4] = {0, 1, 0.75, 1}, upper[4] = {0, 1, 0, 0.25};
        list = append(list, RiSimpleShapeCreate(RI_SHAPE_TORUS, 8, 0.1464466, r2, 0, -r2q, lower), ok);
        list = append(list, RiSimpleShapeCreate(RI_SHAPE_CYLINDER, 8, 0.8535534, r2, 0, -r2q, nullptr), ok);
        list = append(list, RiSimpleShapeCreate(RI_SHAPE_TORUS, 8, 0.1464466, r2, 0, r2q, upper), ok);
        break;
    }
    case 7: list = append(list, RiSimpleShapeCreate(RI_SHAPE_DISK, 8, 0, r2, 0, h, nullptr), ok); break;
    // Half the space diagonal of the unit cube, about 0.866, so the sphere passes through the
    // cube's eight corners.
    case 8: list = append(list, RiSimpleShapeCreate(RI_SHAPE_SPHERE, 8, sqrt(3.0) / 2, 0, 0, 0, nullptr), ok); break;
    case 20:
    case 21:
    case 22: {
        // The session views own these primitives: the table keeps its own
        // references only.
        void *(*get)(void) = id == 20 ? RiMaterialThumbnailGetGeometry
                             : id == 21 ? RiStudioThumbnailGetGeometry
                                        : RiRenderStyleThumbnailGetGeometry;
        auto *scene = get ? (RtGeomReference *)get() : nullptr;
        // A null scene leaves the table entry empty, so the next RiPrimitiveGeometryIdGet asks for
        // it again.
        return scene ? RiPrimitiveReferenceCopy(scene, 0) : nullptr;
    }
    case 10:
    case 30: list = append(list, RiSimpleShapeCreate(RI_SHAPE_RECTANGLE, 0x10 | outline, 1, 1, 0, 0, nullptr), ok); break;
    case 11:
    case 31: list = append(list, RiSimpleShapeCreate(RI_SHAPE_BOX, outline, 1, 1, 1, 0, nullptr), ok); break;
    case 12:
    case 32:
        list = append(list, RiSimpleShapeCreate(RI_SHAPE_DISK, 8 | outline, 0, h, 0, -h, nullptr), ok);
        list = append(list, RiSimpleShapeCreate(RI_SHAPE_CYLINDER, outline, h, 1, 0, -h, nullptr), ok);
        list = append(list, RiSimpleShapeCreate(RI_SHAPE_DISK, outline, 0, h, 0, h, nullptr), ok);
        break;
    case 13:
    case 33: list = append(list, RiSimpleShapeCreate(RI_SHAPE_SPHERE, outline, h, 0, 0, 0, nullptr), ok); break;
    case 14:
    case 34:
        // The half angle atan(0.5) over a height of 1 opens to a radius of 0.5, which is the
        // radius of the disk that closes the cone at z = 0.5.
        list = append(list, RiSimpleShapeCreate(RI_SHAPE_CONE, outline, atan(0.5), 1, 0, -h, nullptr), ok);
        list = append(list, RiSimpleShapeCreate(RI_SHAPE_DISK, outline, 0, h, 0, h, nullptr), ok);
        break;
    default: return nullptr;
    }
    if (!ok) {
        // The second argument 1 destroys the primitives along with the nodes, since the shapes
        // already made belong to nobody else. A partly built shape is not handed out.
        RiPrimitiveReferenceDestroy(list, 1);
        return nullptr;
    }
    return list;
}

// ---- Records --------------------------------------------------------------------------

PrimitiveEntity *newRecord(RtNat32 kind) {
    RtSmPrimitiveState *a = area();
    if (!a) return nullptr;
    auto *r = (PrimitiveEntity *)RiFreeListAllocate(a->pool);
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->kind = kind;
    r->shareCount = 1;
    return r;
}

// Takes one more holder of the record's data.
void shareData(PrimitiveEntity *r) {
    // Only trees and lists are shared between records. A geometry id is a plain number, and the
    // members of an entities record are copied by cbCopy instead.
    if (r->kind == RI_PRIM_KIND_TREE) sharesSet(r->tree, sharesOf(r->tree) + 1);
    if (r->kind == RI_PRIM_KIND_LIST) sharesSet(firstOf(r->list), sharesOf(firstOf(r->list)) + 1);
}

void releaseData(PrimitiveEntity *r) {
    switch (r->kind) {
    case RI_PRIM_KIND_TREE:
        if (r->tree) {
            // While others still hold the tree only the count goes down; the tree is destroyed by
            // the holder that finds the count at 0.
            const RtNat32 n = sharesOf(r->tree);
            if (n) sharesSet(r->tree, n - 1);
            else RiPrimitiveDestroy(r->tree);
        }
        break;
    case RI_PRIM_KIND_LIST:
        if (r->list) {
            RtPrim *first = firstOf(r->list);
            const RtNat32 n = sharesOf(first);
            if (n) sharesSet(first, n - 1);
            RiPrimitiveReferenceDestroy(r->list, n ? 0 : 1);
        }
        break;
    case RI_PRIM_KIND_ENTITIES:
        if (r->members) RiDirectoryContentsDestroy(r->members, QUIET_DESTROY);
        break;
    default: break;
    }
    // Other code sets data and then reads tree or members according to kind, so clearing data
    // drops the released object whichever kind it was.
    r->data = nullptr;
}

// Drops one holder; the last one frees the record and what it holds.
void release(PrimitiveEntity *r) {
    if (!r || r->shareCount == 0) return;
    // While others hold the record, such as an expanded copy of its procedural primitive, nothing
    // is freed, even if the entity itself has already gone.
    if (--r->shareCount) return;
    if (r->transform) RiTransformDestroy((RtTransform *)r->transform);
    r->transform = nullptr;
    releaseData(r);
    for (RtEntity **slot : {&r->material, &r->textureSpace, &r->radiosity}) {
        RtEntity *e = *slot;
        *slot = nullptr;
        // The slot is emptied before the linked entity is destroyed, so nothing reached from that
        // destroy can find the link in the record and act on it a second time.
        if (!smEntityGone(e)) smEntityDestroy(e, QUIET_DESTROY);
    }
    smKeptElementRelease(&r->element);
    if (area()) RiFreeListDeallocate(area()->pool, r);
}

// Applies the record's links to a primitive without registering.
void applyLinks(PrimitiveEntity *r, RtPrim *p) {
    for (RtEntity *e : {r->material, r->textureSpace, r->radiosity})
        if (!smEntityGone(e)) RiPrimitiveEntityLinkApply(p, 0, e, 0);
}

RtPrim *procedural(PrimitiveEntity *r) {
    // The primitive is made once and then kept. A record without an entity gets none, which covers
    // a record that is being torn down (cbDestroy clears entity first) and one read from an
    // archive whose entity is not known yet.
    if (r->procedural || !r->entity) return r->procedural;
    RtSmPrimitiveState *a = area();
    if (!a || !a->entityClass) return nullptr;
    RtDouble b[6];
    // An entity with nothing to bound, such as one whose members are all hidden, gets no
    // procedural primitive; callers must accept null.
    if (RiPrimitiveEntityGetBounds(r, b) != RI_OK) return nullptr;
    RtPrim *p = RiPrimitiveCreateProcedural(a->entityClass, r);
    if (!p) return nullptr;
    // The no-destroy flag marks the primitive as belonging to the entity. cbDestroy has to take
    // the flag off before it destroys the primitive.
    RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) | RI_PRIM_NO_DESTROY | RI_PRIM_SESMAN_PROCEDURAL);
    if (r->transform) RiPrimitiveSetTransform(p, (RtTransform *)r->transform);
    // The primitive carries the record as its data and so counts as a holder; procRelease gives
    // this hold back.
    r->shareCount++;
    RiPrimitiveSetBounds(p, b);
    r->procedural = p;
    applyLinks(r, p);
    return p;
}

// True only for a live primitive entity with a record that is not hidden. The caller may use out
// only when the answer is true.
bool visible(RtEntity *e, PrimitiveEntity **out) {
    void *instance = nullptr;
    if (smEntityGone(e) || e->body->entityClass->type != RI_PRIMITIVE_TYPE ||
        RiEntityGetInstance(e, &instance) != RI_OK || !instance)
        return false;
    *out = (PrimitiveEntity *)instance;
    return !((*out)->primFlags & RI_PRIM_ENTITY_HIDDEN);
}

// ---- Procedural classes -----------------------------------------------------------------

RtStatus procRelease(RtPrim *prim, void *data) {
    auto *r = (PrimitiveEntity *)data;
    // Copies of the primitive carry the same record, so the kept pointer is cleared only when the
    // primitive going away is the one that the record made.
    if (r && r->procedural == prim) r->procedural = nullptr;
    release(r);
    return RI_OK;
}

// A copied procedural primitive shares the record instead of duplicating it. The extra hold keeps
// the record alive until procRelease runs for that copy too.
void *procCopy(RtPrim *, void *data) {
    if (data) ((PrimitiveEntity *)data)->shareCount++;
    return data;
}

RtStatus procPrint(RtPrim *, void *) { return RI_OK; }

RtGeomReference *oneNode(RtPrim *p) { return RiPrimitiveReferenceAppend(nullptr, p); }

RtGeomReference *procExpand(RtPrim *prim, void *data, RtContents *, RtNat32) {
    auto *r = (PrimitiveEntity *)data;
    // A node without a primitive stands for an empty expansion, used wherever there is nothing to
    // show.
    if (!r) return oneNode(nullptr);
    RtGeomReference *list = nullptr;
    // Tells whose list nodes these are. Those built here for a tree or for members are freed after
    // use; a built-in list belongs to the geometry table and a list record keeps its own.
    bool temporary = false;
    switch (r->kind) {
    case RI_PRIM_KIND_GEOMETRY_ID: list = RiPrimitiveGeometryIdGet(r->geometryId); break;
    case RI_PRIM_KIND_TREE:
        list = oneNode(r->tree);
        temporary = true;
        break;
    case RI_PRIM_KIND_LIST: list = r->list; break;
    case RI_PRIM_KIND_ENTITIES: {
        temporary = true;
        // Each visible member adds its own procedural primitive, not its geometry. Nested entities
        // are therefore expanded one level at a time, when the kernel asks for each, and members
        // that can't give a primitive are left out.
        for (RtEntity *e = r->members ? r->members->first : nullptr; e; e = e->next) {
            PrimitiveEntity *m = nullptr;
            if (!visible(e, &m)) continue;
            if (RtPrim *p = procedural(m)) list = RiPrimitiveReferenceAppend(list, p);
        }
        break;
    }
    default: break;
    }
    if (!list) return oneNode(nullptr);
    RtPrim *instance = RiPrimitiveCreateInstance(list);
    // Frees the nodes only: with 0 the primitives stay, as they belong to the record or to the
    // member entities.
    if (temporary) RiPrimitiveReferenceDestroy(list, 0);
    if (!instance) return oneNode(nullptr);
    const RtPrimFlag pf = RiPrimitiveGetFlags(prim);
    if ((pf & RI_PRIM_HAS_TRANSFORM) && RiPrimitiveGetTransform(prim))
        RiPrimitiveSetTransform(instance, RiPrimitiveGetTransform(prim));
    // The instance keeps its own type and transform bits and takes every other flag from the
    // procedural primitive, except no-destroy. That flag protects the entity's primitive and would
    // otherwise keep the short-lived instance from being destroyed.
    RiPrimitiveSetFlags(instance, (RiPrimitiveGetFlags(instance) & (RI_PRIM_TYPE_MASK | RI_PRIM_HAS_TRANSFORM)) |
                                      (pf & ~(RI_PRIM_TYPE_MASK | RI_PRIM_NO_DESTROY | RI_PRIM_HAS_TRANSFORM)));
    applyLinks(r, instance);
    RiPrimitiveExpandUpdate(prim, instance, 1);
    RiPrimitiveExpandUpdateProcedural(prim, instance, r->entity, 0);
    RiPrimitiveSetFlags(instance, RiPrimitiveGetFlags(instance) | (pf & RI_PRIM_SCENERY_GEOMETRY));
    RtGeomReference *out = oneNode(instance);
    if (!out) RiPrimitiveDestroy(instance);
    return out;
}

// The procedural primitive's material, texture space and radiosity data,
// where its contents has them, go to an instance.
void takeShading(RtPrim *from, RtPrim *to) {
    RtContents *c = RiPrimitiveGetContents(from);
    for (RtPropertyId id : {(RtPropertyId)RI_PROP_MATERIAL, (RtPropertyId)RI_PROP_TEXSPACE, (RtPropertyId)300}) {
        // A property missing from the contents is not copied, so the instance gets only what the
        // procedural primitive itself holds.
        if (RiContentsFindOffset(c, id) < 0) continue;
        RtData d{}; // the stored value's address, which a set takes as it is
        if (RiPrimitiveGetProperty(from, id, &d) != RI_OK || !d.u.ptr) continue;
        RiPrimitiveSetProperty(to, id, &d);
    }
}

RtGeomReference *geometryIdExpand(RtPrim *prim, void *data, RtContents *, RtNat32) {
    // The class data is the geometry id itself carried in a pointer, not a record, so this class
    // needs no copy or release callback.
    const RtNat32 id = (RtNat32)(uintptr_t)data;
    RtGeomReference *list = RiPrimitiveGeometryIdGet(id);
    if (!list) return nullptr;
    RtGeomReference *parts[2] = {nullptr, nullptr};
    bool ownParts = false;
    // Geometry 20 is split in two: the first two primitives go to one instance and the rest to
    // another. With five primitives that is two and three. Other ids use the table's list as a
    // single part.
    if (id == 20) {
        ownParts = true;
        RtGeomReference *n = list->next;
        size_t k = 0;
        do {
            parts[k < 2 ? 0 : 1] = RiPrimitiveReferenceAppend(parts[k < 2 ? 0 : 1], n->entity);
            ++k;
            n = n->next;
        } while (n != list->next);
    } else {
        parts[0] = list;
    }
    const RtPrimFlag pf = RiPrimitiveGetFlags(prim);
    RtGeomReference *out = nullptr;
    for (int k = 0; k < 2; ++k) {
        if (!parts[k]) continue;
        RtPrim *instance = RiPrimitiveCreateInstance(parts[k]);
        if (!instance) continue;
        // Only the first part takes the material, texture space and radiosity data of the
        // procedural primitive; for id 20 the remaining primitives are left as they are.
        if (k == 0) takeShading(prim, instance);
        if ((pf & RI_PRIM_HAS_TRANSFORM) && RiPrimitiveGetTransform(prim))
            RiPrimitiveSetTransform(instance, RiPrimitiveGetTransform(prim));
        RiPrimitiveSetFlags(instance, (RiPrimitiveGetFlags(instance) & (RI_PRIM_TYPE_MASK | RI_PRIM_HAS_TRANSFORM)) |
                                          (pf & ~(RI_PRIM_TYPE_MASK | RI_PRIM_NO_DESTROY | RI_PRIM_HAS_TRANSFORM)));
        RiPrimitiveExpandUpdate(prim, instance, 1);
        // The parts are numbered 1 and 2, which tells the two instances of one procedural
        // primitive apart.
        RiPrimitiveExpandUpdateProcedural(prim, instance, (void *)(uintptr_t)(k + 1), 0);
        out = RiPrimitiveReferenceAppend(out, instance);
    }
    if (ownParts) {
        // The split lists were made for this call, so their nodes go, while the primitives stay
        // with the scene they came from.
        RiPrimitiveReferenceDestroy(parts[0], 0);
        RiPrimitiveReferenceDestroy(parts[1], 0);
    }
    return out;
}

// ---- Class callbacks ---------------------------------------------------------------------

PrimitiveEntity *recordOf(void *instance) { return (PrimitiveEntity *)instance; }

// The record of an entity's callback; a record read from a file learns its
// entity at the first call.
PrimitiveEntity *recordOf(RtEntity *e, void *instance) {
    auto *r = (PrimitiveEntity *)instance;
    // The check that the entity's body really carries this record keeps a callback from binding
    // the record to the wrong entity.
    if (r && !r->entity && !smEntityGone(e) && e->body->instance == instance) r->entity = e;
    return r;
}

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32) {
    PrimitiveEntity *r = recordOf(instance);
    if (!r) return RI_OK;
    // Cleared first, so that procedural() can't make a new primitive for the record while it is
    // going away.
    r->entity = nullptr;
    if (RtPrim *p = r->procedural) {
        // Without this the primitive would still be marked as not to be destroyed. Example of the
        // counts: entity and primitive make 2; the destroy runs procRelease and leaves 1; the
        // release below reaches 0 and frees the record.
        RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) & ~RI_PRIM_NO_DESTROY);
        RiPrimitiveDestroy(p); // its release drops the procedural primitive's hold
    }
    release(r);
    return RI_OK;
}

RtStatus cbCopy(RtEntity *, void *instance, RtEntity *copy, RtNat32 flags, void **out) {
    PrimitiveEntity *r = recordOf(instance);
    *out = nullptr;
    if (!r) return RI_ERR_NO_MEMORY;
    PrimitiveEntity *c = newRecord(r->kind);
    if (!c) return RI_ERR_NO_MEMORY;
    c->geometryId = r->geometryId;
    c->primFlags = r->primFlags;
    // Only the low 16 bits of the pending marks go to the copy. The procedural primitive is not
    // copied at all: the new entity makes its own when first asked.
    c->pending = r->pending & 0xFFFFu;
    if (r->kind == RI_PRIM_KIND_ENTITIES) {
        // Members are copied as entities of their own. When children are left out, or there were
        // none, the copy's members stay null, so code that reads them has to test first.
        if (!(flags & COPY_WITHOUT_CHILDREN) && r->members &&
            (RiDirectoryContentsCopy(r->members, flags, &c->members) != RI_OK || !c->members)) {
            release(c);
            return RI_ERR_NO_MEMORY;
        }
    } else {
        c->data = r->data;
        shareData(c);
    }
    c->entity = copy;
    if (!(flags & COPY_WITHOUT_CHILDREN)) {
        // Links are copied as new entities, one per filled slot, because each record destroys its
        // links in release; two records with the same link entity would destroy it twice.
        c->material = smEntityGone(r->material) ? nullptr : RiEntityCopyBody(nullptr, r->material, COPY_KEEP_REFERENCES);
        c->textureSpace =
            smEntityGone(r->textureSpace) ? nullptr : RiEntityCopyBody(nullptr, r->textureSpace, COPY_KEEP_REFERENCES);
        c->radiosity = smEntityGone(r->radiosity) ? nullptr : RiEntityCopyBody(nullptr, r->radiosity, COPY_KEEP_REFERENCES);
    }
    if (r->transform) c->transform = RiTransformCopy((RtTransform *)r->transform);
    *out = c;
    return RI_OK;
}

// Which link slot an entity fills: 0 material, 1 texture space, 2
// radiosity reference, -1 none.
int slotOf(RtEntity *e) {
    // An entity is classified by the variable it knows, not by its type, so a reference to a
    // material fits the material slot as well. The check-only bit asks without fetching a value,
    // and the first match in slot order wins.
    static const RtNat32 ids[3] = {66, 67, 68};
    for (int k = 0; k < 3; ++k) {
        RtData d{};
        if (RiEntityGetVariableBody(e, ids[k] | CHECK_ONLY, &d) == RI_OK) return k;
    }
    return -1;
}

RtEntity **slotField(PrimitiveEntity *r, int k) {
    // Any k other than 0 or 1 gives the radiosity slot, so a -1 from slotOf must be rejected
    // before it gets here.
    return k == 0 ? &r->material : k == 1 ? &r->textureSpace : &r->radiosity;
}

RtInt32 cbChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *sibling, RtNat32 op) {
    PrimitiveEntity *r = recordOf(parent, instance);
    // Answers are 0 for accepted and 1 for refused, both when an operation is only checked and
    // when it is carried out.
    if (!r || smEntityGone(child)) return 1;
    const bool isPrimitive = child->body->entityClass->type == RI_PRIMITIVE_TYPE;
    const bool linked = child == r->material || child == r->textureSpace || child == r->radiosity;
    // Primitive entities, and whatever the directory already contains, are members and are handled
    // by the directory contents. Everything else is a link for one of the three slots. A record of
    // another kind has no directory and refuses primitive children.
    if (isPrimitive || (!linked && r->kind == RI_PRIM_KIND_ENTITIES && r->members &&
                        RiDirectoryContentsContains(r->members, child))) {
        if (r->kind != RI_PRIM_KIND_ENTITIES || !r->members) return 1;
        const RtInt32 answer = RiDirectoryContentsChild(parent, r->members, child, sibling, op);
        // Marked only after a real change; a check must leave the record as it was.
        if (answer == 0 && !(op & RI_CHILD_CHECK)) r->pending |= RI_PRIM_PENDING_MEMBERS;
        return answer;
    }
    // A check changes nothing: a linked child may be detached, links have no order to change, and
    // a new link needs a matching slot. It must also be a reference entity, unless the record's
    // flag lets links be taken as they are.
    if (op & RI_CHILD_CHECK) {
        if (op & RI_CHILD_DETACH) return linked ? 0 : 1;
        if (op & RI_CHILD_REORDER) return 1;
        if (slotOf(child) < 0) return 1;
        return (r->primFlags & RI_PRIM_ENTITY_LINK_AS_IS) || child->body->entityClass->type == REFERENCE_TYPE ? 0 : 1;
    }
    if (op & RI_CHILD_DETACH) {
        if (!linked) return 1;
        // Type numbers in slot order (material, texture space, radiosity). A null entity carries
        // no type of its own, so the number tells the procedural primitive which link to drop.
        static const RtNat32 types[3] = {3, 13, 16};
        for (int k = 0; k < 3; ++k)
            if (*slotField(r, k) == child) {
                *slotField(r, k) = nullptr;
                if (r->procedural) RiPrimitiveEntityLinkApply(r->procedural, types[k], nullptr, 0);
            }
        return 0;
    }
    const int k = slotOf(child);
    if (k < 0) return 1;
    RtEntity **slot = slotField(r, k);
    if (*slot && *slot != child) {
        // The one held before goes; its detach empties the slot.
        RtEntity *old = *slot;
        // A refusal is returned only if the old entity is still in the slot. If it left the slot
        // despite a failed status, the new link can go in.
        if (smEntityDestroy(old, 1) != RI_OK && *slot == old) return 1;
        *slot = nullptr;
    }
    *slot = child;
    child->parent = parent;
    // Keeps an existing procedural primitive in step. If there is none yet, procedural() applies
    // the links when it makes one.
    if (r->procedural) RiPrimitiveEntityLinkApply(r->procedural, 0, child, 0);
    return 0;
}

RtInt32 cbChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    PrimitiveEntity *r = recordOf(instance);
    if (!r) return 0;
    RtInt32 count = 0;
    for (RtEntity *e : {r->material, r->textureSpace, r->radiosity})
        if (!smEntityGone(e)) RiEntityChildrenAdd(list, e, mask, flags, &count);
    if (r->kind == RI_PRIM_KIND_ENTITIES && r->members) {
        RtInt32 more = 0;
        // The append flag keeps the links already put in the list by the loop above. A negative
        // result is an error and is passed on instead of being added to the count.
        const RtInt32 n = RiDirectoryContentsGetChildren(r->members, list, mask, flags | RI_CHILDREN_APPEND, &more);
        if (n < 0) return n;
        count += more;
    }
    return count;
}

RtStatus answerPtr(RtData *value, void *p) {
    value->type = RI_TYPE_GENERICPTR;
    value->u.ptr = p;
    return RI_OK;
}

// A linked entity's kernel object (its variable id), or none.
void *linkedObject(RtEntity *e, RtNat32 id) {
    RtData d{};
    if (smEntityGone(e) || RiEntityGetVariableBody(e, id, &d) != RI_OK || d.type != RI_TYPE_GENERICPTR) return nullptr;
    return d.u.ptr;
}

RtStatus cbGetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    PrimitiveEntity *r = recordOf(entity, instance);
    // Bits 16 to 19 modify the request, so 0x1004E is variable 0x4E with the check-only bit. The
    // first switch settles whether the variable exists, which lets a check answer without a record
    // or a value.
    const RtNat32 base = id & ~0xF0000u;
    switch (base) {
    case 0x4Eu:
    case RI_PRIM_VAR_PROCEDURAL:
    case RI_PRIM_VAR_MATERIAL:
    case RI_PRIM_VAR_TEXSPACE:
    case RI_PRIM_VAR_RADIOSITY:
    case RI_PRIM_VAR_DATA:
    case RI_PRIM_VAR_BOUNDS:
    case RI_PRIM_VAR_GEOMETRY_ID:
    case RI_PRIM_VAR_TRANSFORM:
    case RI_PRIM_VAR_FLAGS: break;
    default: return 2;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    switch (base) {
    case 0x4Eu:
    // Reading this variable can create the procedural primitive. Null is a valid answer, for
    // instance when the entity has no bounds.
    case RI_PRIM_VAR_PROCEDURAL: return answerPtr(value, procedural(r));
    case RI_PRIM_VAR_MATERIAL: return answerPtr(value, linkedObject(r->material, 66));
    case RI_PRIM_VAR_TEXSPACE: return answerPtr(value, linkedObject(r->textureSpace, 67));
    case RI_PRIM_VAR_RADIOSITY: return answerPtr(value, linkedObject(r->radiosity, 68));
    case RI_PRIM_VAR_DATA:
        // For a built-in geometry the pointer is the id number in disguise and must not be
        // followed; for the other kinds it is the record's own object, not a copy.
        return answerPtr(value, r->kind == RI_PRIM_KIND_GEOMETRY_ID ? (void *)(uintptr_t)r->geometryId : r->data);
    case RI_PRIM_VAR_BOUNDS: {
        RtDouble b[6];
        const RtStatus s = RiPrimitiveEntityGetBounds(r, b);
        if (s != RI_OK) return s;
        value->type = RI_TYPE_BOUNDS;
        memcpy(value->u.dv, b, sizeof b);
        return RI_OK;
    }
    case RI_PRIM_VAR_GEOMETRY_ID:
        value->type = RI_TYPE_NAT32;
        value->u.n32 = r->geometryId;
        return RI_OK;
    case RI_PRIM_VAR_TRANSFORM: return answerPtr(value, r->transform);
    default:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = r->primFlags;
        return RI_OK;
    }
}

RtStatus show(PrimitiveEntity *r, RtInt32 on) {
    if (on) r->primFlags &= ~RI_PRIM_ENTITY_HIDDEN;
    else r->primFlags |= RI_PRIM_ENTITY_HIDDEN;
    // Marks the change for the next update, whichever way the hidden flag went and even if it
    // already had that value; cbRead relies on the latter.
    r->pending |= RI_PRIM_PENDING_MEMBERS;
    return RI_OK;
}

RtStatus cbSetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    PrimitiveEntity *r = recordOf(entity, instance);
    const RtNat32 base = id & ~0xF0000u;
    if (base != RI_PRIM_VAR_GEOMETRY_ID && base != RI_PRIM_VAR_TRANSFORM && base != RI_PRIM_VAR_FLAGS) return 2;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    switch (base) {
    case RI_PRIM_VAR_GEOMETRY_ID: {
        if (value->type != RI_TYPE_NAT32) return BAD;
        const RtNat32 g = value->u.n32;
        const bool builtIn = g >= 1 && g <= RI_PRIM_GEOMETRY_ID_MAX;
        // The id must fit the kind: a built-in geometry takes only ids from 1 to the maximum, and
        // other kinds only ids outside that range. Id 0 is thus refused for a built-in geometry
        // and accepted for a tree.
        if ((r->kind == RI_PRIM_KIND_GEOMETRY_ID) != builtIn) return BAD;
        r->geometryId = g;
        return RI_OK;
    }
    case RI_PRIM_VAR_TRANSFORM: {
        if (value->type != RI_TYPE_GENERICPTR) return BAD;
        auto *t = (RtTransform *)value->u.ptr;
        if (t == r->transform) return RI_OK;
        RtTransform *held = (RtTransform *)r->transform;
        // Works on a local pointer, so the record keeps its old value when the assignment fails.
        // Setting the transform already held returns earlier and marks nothing.
        RtStatus s = RiTransformAssign(&held, t);
        if (s != RI_OK) return s;
        r->transform = held;
        if (r->procedural) {
            r->pending |= RI_PRIM_PENDING_TRANSFORM;
            RiPrimitiveSetTransform(r->procedural, held);
        }
        return RI_OK;
    }
    default: {
        if (value->type != RI_TYPE_BITFIELD) return BAD;
        const RtBitfield f = value->u.n32;
        // Called for the pending mark it sets when visibility changes; the flag word itself is
        // replaced as a whole on the next line.
        if ((f ^ r->primFlags) & RI_PRIM_ENTITY_HIDDEN) show(r, !(f & RI_PRIM_ENTITY_HIDDEN));
        r->primFlags = f;
        return RI_OK;
    }
    }
}

RtStatus cbAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments) {
    PrimitiveEntity *r = recordOf(entity, instance);
    if ((action & ~0xF0000u) != RI_PRIM_ACTION_SHOW) return 2;
    if (action & 0x20000u) return 2;
    // A check returns before the argument is read, so a caller that only checks need not pass one.
    if (action & CHECK_ONLY) return RI_OK;
    if (!r) return BAD;
    const RtInt32 on = va_arg(arguments, RtInt32);
    return show(r, on);
}

RtStatus cbDebug(void *, RtNat32) { return RI_OK; }

// ---- Archive form ---------------------------------------------------------------------------

constexpr RtNat32 TREE_TAG = 0x20001u, LIST_TAG = 0x20002u, DIRECTORY_TAG = 0x17006Du, TRANSFORM_TAG = 0xF0001u,
                  ENTITY_TAG = 0x17000Au;
constexpr RtControlId CONTROL_WRITE_CONTENTS = 0x2000Cu;
constexpr RtStatus ARCHIVE_REFUSED = 2;

RtData word(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

RtStatus primWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    PrimitiveEntity *r = recordOf(object);
    RtSmPrimitiveState *a = area();
    if (!r || !table || !a) return BAD;
    // The low 16 bits hold the flags and the high bits the kind less one. Kind 3 with flags 5
    // gives 0x20005, and primEnd gets the kind back as (0x20005 >> 16) + 1 = 3.
    const RtData flags = word(RI_TYPE_BITFIELD, (r->primFlags & 0xFFFFu) | (r->kind - 1) << 16);
    const RtData id = word(RI_TYPE_NAT32, r->geometryId);
    RtStatus status = RiSMAAttributesSetValue(table, 1, &flags, 0);
    status |= RiSMAAttributesSetValue(table, 2, &id, 0);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAElementWriteAttributes(writer, PRIMITIVE_TAG, table);
    if (RI_STATUS_FAILED(status)) return status;
    // Primitive data is written with the session manager's own contents.
    if (r->kind == RI_PRIM_KIND_TREE || r->kind == RI_PRIM_KIND_LIST) {
        RtContents *savedDefault = RiContentsGetDefault();
        RtData savedControl{};
        // The control is changed and put back only if its old value could be read, so a setting
        // that can't be restored is left alone. The saved default contents is restored whether or
        // not the write worked.
        const bool control = RiControlGet(CONTROL_WRITE_CONTENTS, &savedControl) == RI_OK;
        RtData mine{};
        mine.type = RI_TYPE_GENERICPTR;
        mine.u.ptr = a->contents;
        RiContentsSetDefault(nullptr);
        if (control) RiControlSet(CONTROL_WRITE_CONTENTS, &mine);
        status |= RiSMAObjectWrite((r->kind == RI_PRIM_KIND_TREE ? TREE_TAG : LIST_TAG) | RI_SMA_BY_REFERENCE, writer, 0,
                                   0, r->data);
        if (control) RiControlSet(CONTROL_WRITE_CONTENTS, &savedControl);
        RiContentsSetDefault(savedDefault);
    } else if (r->kind == RI_PRIM_KIND_ENTITIES && r->members) {
        status |= RiSMAObjectWrite(DIRECTORY_TAG, writer, 0, 0, r->members);
    }
    if (!RI_STATUS_FAILED(status) && r->transform)
        status |= RiSMAObjectWrite(TRANSFORM_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->transform);
    // Counts empty slots too, because primEnd uses the number to choose the slot: a lone radiosity
    // link is written as 2 and lands in the radiosity slot again.
    RtNat32 index = 0;
    for (RtEntity *e : {r->material, r->textureSpace, r->radiosity}) {
        if (!RI_STATUS_FAILED(status) && !smEntityGone(e))
            status |= RiSMAObjectWrite(ENTITY_TAG | RI_SMA_BY_REFERENCE, writer, index, 0, e);
        ++index;
    }
    return status;
}

RtStatus primEnd(RtArchiveElement *element, RtStatus) {
    const RtData *flags = RiSMAElementGetAttribute(element, 1, 1);
    if (!flags) return ARCHIVE_REFUSED;
    const RtData *id = RiSMAElementGetAttribute(element, 2, 1);
    const RtNat32 kind = (flags->u.n32 >> 16) + 1;
    if (kind < RI_PRIM_KIND_GEOMETRY_ID || kind > RI_PRIM_KIND_ENTITIES) return ARCHIVE_REFUSED;
    PrimitiveEntity *r = newRecord(kind);
    if (!r) return RI_ERR_NO_MEMORY;
    r->primFlags = flags->u.n32 & 0xFFFFu;
    r->geometryId = id ? id->u.n32 : 0;
    // A built-in geometry has no data child. Its -2 can't match, because the types compared with
    // it are masked to 24 bits and so are not negative.
    const RtInt32 dataTag = kind == RI_PRIM_KIND_TREE       ? (RtInt32)TREE_TAG
                            : kind == RI_PRIM_KIND_LIST     ? (RtInt32)LIST_TAG
                            : kind == RI_PRIM_KIND_ENTITIES ? (RtInt32)DIRECTORY_TAG
                                                            : -2;
    bool haveData = false, haveTransform = false;
    if (RtGenericReference *list = RiSMAElementGetChildren(element)) {
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            // Advanced before the tests, since continue jumps to the loop condition, which must
            // see the next node or the walk would not move on.
            n = n->next;
            if (!v || !v->value) continue;
            const RtInt32 type = v->type & 0xFFFFFF;
            if (type == dataTag && !haveData) {
                haveData = true;
                r->data = v->value;
                // A borrowed tree or list still has another holder, so one more is counted. A
                // borrowed directory can't be shared in this way and is dropped, which leaves the
                // entity without members.
                if (kind != RI_PRIM_KIND_ENTITIES && v->borrowed) shareData(r);
                else if (kind == RI_PRIM_KIND_ENTITIES && v->borrowed) r->data = nullptr;
                if (!v->borrowed) {
                    // Ownership moves to the record. Emptying the archive value keeps the same
                    // object from being released again through it.
                    v->type = -1;
                    v->value = nullptr;
                }
            } else if (type == (RtInt32)TRANSFORM_TAG && !haveTransform) {
                haveTransform = true;
                RtTransform *held = nullptr;
                RiTransformAssign(&held, (RtTransform *)v->value);
                r->transform = held;
            } else if (type == (RtInt32)ENTITY_TAG && v->group < 3 && !*slotField(r, v->group)) {
                *slotField(r, v->group) = (RtEntity *)v->value;
            }
        } while (n != list->next);
    }
    const RtStatus status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) release(r);
    return status;
}

void primRelease(RtArchiveValue *value) {
    PrimitiveEntity *r = recordOf(value->value);
    value->value = nullptr;
    if (r) release(r);
}

// ---- Object-stream form -----------------------------------------------------------------------

constexpr RtNat32 ENTITY_DATA = 0x170002u;
constexpr RtNat32 TRANSFORM_OBJECT = 0x10F0001u, MATRIX_OBJECT = 0x1000016u;

// The transform form of a stream: the transform module's own type when the
// stream declares it, else the kernel's matrix form.
RtNat32 transformForm(RtObjectStream *stream) {
    // Writer and reader both choose through this call, so they agree on the form as long as the
    // stream declares the same types at both ends.
    return RiDataObjectGetVersion(stream, TRANSFORM_OBJECT & RI_DOT_ID_MASK) ? TRANSFORM_OBJECT : MATRIX_OBJECT;
}

// Runs f with the session manager's contents as the primitive writer's.
template <typename F> RtStatus withOwnContents(F f) {
    RtSmPrimitiveState *a = area();
    RtContents *savedDefault = RiContentsGetDefault();
    RtData saved{};
    const bool control = a && RiControlGet(CONTROL_WRITE_CONTENTS, &saved) == RI_OK;
    RtData mine{};
    mine.type = RI_TYPE_GENERICPTR;
    mine.u.ptr = a ? a->contents : nullptr;
    RiContentsSetDefault(nullptr);
    if (control) RiControlSet(CONTROL_WRITE_CONTENTS, &mine);
    const RtStatus status = f();
    if (control) RiControlSet(CONTROL_WRITE_CONTENTS, &saved);
    RiContentsSetDefault(savedDefault);
    return status;
}

RtStatus cbWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    PrimitiveEntity *r = recordOf(instance);
    if (!r || !RiEntityIOVersionCheck(1, 0)) return BAD;
    // Same packing as in the archive form, with the flags low and the kind less one above bit 16;
    // cbRead takes it apart. Fields carry no names in the stream, so their order here must match
    // cbRead.
    RtNat32 head = (r->primFlags & 0xFFFFu) | (r->kind - 1) << 16, id = r->geometryId;
    RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &head, stream);
    status |= RiDataObjectWrite(RI_DOT_NAT32, &id, stream);
    if (RI_STATUS_FAILED(status)) return status;
    if (RiEntityIOVersionCheck(6, 0)) {
        if (r->kind == RI_PRIM_KIND_TREE || r->kind == RI_PRIM_KIND_LIST)
            status |= withOwnContents([&] {
                void *data = r->data;
                return RiDataObjectWrite(r->kind == RI_PRIM_KIND_TREE ? 0x3020001u : 0x3020002u, &data, stream);
            });
        else if (r->kind == RI_PRIM_KIND_ENTITIES)
            status |= RiDirectoryContentsWrite(r->members, stream);
    } else if (r->kind == RI_PRIM_KIND_TREE) {
        void *data = r->data;
        status |= RiDataObjectWrite(0x1000023u, &data, stream);
    } else if (r->kind == RI_PRIM_KIND_LIST && RiEntityIOVersionCheck(3, 5)) {
        void *data = r->data;
        status |= RiDataObjectWrite(0x1000021u, &data, stream);
    }
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiEntityDataWrite(r->material, stream);
    status |= RiEntityDataWrite(r->textureSpace, stream);
    // Streams of older versions end sooner: radiosity is written from version 10 and the transform
    // from version 12. cbRead has the same limits, and a field written outside them would shift
    // everything after it.
    if (RiEntityIOVersionCheck(10, 0)) status |= RiEntityDataWrite(r->radiosity, stream);
    if (RiEntityIOVersionCheck(12, 0)) {
        if (transformForm(stream) == TRANSFORM_OBJECT) {
            // The transform type takes no null: none is written as the
            // identity, read back as none.
            RtTransform *identity = r->transform ? nullptr : RiTransformCreate();
            void *t = r->transform ? r->transform : identity;
            status |= t ? RiDataObjectWrite(TRANSFORM_OBJECT, &t, stream) : RI_ERR_NO_MEMORY;
            if (identity) RiTransformDestroy(identity);
        } else {
            // Without the transform module's type (the module is not
            // running) the kernel's matrix form holds it; none is null.
            void *t = r->transform;
            status |= RiDataObjectWrite(MATRIX_OBJECT, &t, stream);
        }
    }
    return status;
}

RtStatus cbRead(RtEntity *entity, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    RtNat32 head = 0, id = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &head, stream);
    status |= RiDataObjectRead(RI_DOT_NAT32, &id, stream);
    const RtNat32 kind = (head >> 16) + 1;
    if (RI_STATUS_FAILED(status)) return status;
    // The kind is checked before a record is made, because release and procExpand choose by it
    // what the data slot holds.
    if (kind < RI_PRIM_KIND_GEOMETRY_ID || kind > RI_PRIM_KIND_ENTITIES) return BAD;
    const RtNat32 version = RiDataObjectGetVersion(stream, ENTITY_DATA);
    PrimitiveEntity *r = newRecord(kind);
    if (!r) return RI_ERR_NO_MEMORY;
    r->primFlags = head & 0xFFFFu;
    // Before version 3 built-in geometries were numbered from 0, so a stored 4 becomes 5. Ids of
    // other kinds are kept as read.
    r->geometryId = version < 3 && kind == RI_PRIM_KIND_GEOMETRY_ID ? id + 1 : id;
    // Reads one primitive object; one read before in this stream is shared.
    auto readShared = [&](RtNat32 type) {
        void *data = nullptr;
        RtStatus s = RiDataObjectRead(type, &data, stream);
        if (RI_STATUS_FAILED(s)) return s;
        r->data = data;
        // Without this count, two records read from one shared object would each think they own
        // it, and both would destroy it.
        if (data && (RiObjectGetFlags(type & 0xFFFFFFu) & RI_DOT_FLAG_WAS_SHARED)) shareData(r);
        return s;
    };
    if (version >= 6) {
        if (kind == RI_PRIM_KIND_TREE) status = readShared(0x1020001u);
        else if (kind == RI_PRIM_KIND_LIST) status = readShared(0x1020002u);
        else if (kind == RI_PRIM_KIND_ENTITIES) status = RiDirectoryContentsRead(stream, &r->members);
    } else if (kind == RI_PRIM_KIND_TREE) {
        status = readShared(0x1000023u);
    } else if (kind == RI_PRIM_KIND_LIST && version >= 3) {
        status = readShared(0x1000021u);
    }
    // Each read runs only if everything before it worked, since after a failure the position in
    // the stream can't be relied on.
    if (!RI_STATUS_FAILED(status)) status |= RiEntityDataRead(&r->material, stream);
    if (!RI_STATUS_FAILED(status)) status |= RiEntityDataRead(&r->textureSpace, stream);
    if (!RI_STATUS_FAILED(status) && version >= 10) status |= RiEntityDataRead(&r->radiosity, stream);
    if (!RI_STATUS_FAILED(status) && version >= 12) {
        void *t = nullptr;
        status |= RiDataObjectRead(transformForm(stream), &t, stream);
        // Type 0 is the identity that cbWrite stores for a missing transform, so it is destroyed
        // and the field stays null.
        if (t && RiTransformGetType((RtTransform *)t) == 0) {
            RiTransformDestroy((RtTransform *)t);
            t = nullptr;
        }
        r->transform = t;
    }
    if (RI_STATUS_FAILED(status)) {
        // The record owns what has been read so far, and the slots not reached are null, so one
        // release cleans up a failure at any point.
        release(r);
        return status;
    }
    // The hidden flag is already set by the head word; the call is there for the pending mark.
    if (r->primFlags & RI_PRIM_ENTITY_HIDDEN) show(r, 0);
    r->entity = entity;
    *instance = r;
    return RI_OK;
}

bool geometryRunning() { return RiModuleIsInitialised(MODULE_GEOMETRY, 0) == RI_OK; }

// The parts that live in the geometry module: the two procedural classes,
// property "entities" and the primitive contents. They are made once the
// geometry module runs (at start, or at a later defaults pass).
RtStatus geometryParts(RtSmPrimitiveState *a) {
    // Can be called repeatedly: it does nothing once the class exists, and reports success when
    // the geometry module is not running, so that start-up goes on and
    // RiPrimitiveEntityCreateDefaults can try again.
    if (a->entityClass || !geometryRunning()) return RI_OK;
    a->entityClass = RiProceduralClassCreate();
    a->geometryIdClass = RiProceduralClassCreate();
    if (!a->entityClass || !a->geometryIdClass) return RI_ERR_NO_MEMORY;
    RiProceduralClassSetName(a->entityClass, "risesman:primitive entity");
    RiProceduralClassSetCallBack(a->entityClass, RI_PROC_RELEASE, (RtFunc)procRelease);
    RiProceduralClassSetCallBack(a->entityClass, RI_PROC_EXPAND, (RtFunc)procExpand);
    RiProceduralClassSetCallBack(a->entityClass, RI_PROC_COPY, (RtFunc)procCopy);
    RiProceduralClassSetCallBack(a->entityClass, RI_PROC_PRINT, (RtFunc)procPrint);
    RiProceduralClassSetName(a->geometryIdClass, "risesman:geometry id");
    RiProceduralClassSetCallBack(a->geometryIdClass, RI_PROC_EXPAND, (RtFunc)geometryIdExpand);
    static const RtPropertyId written[37] = {266, 262, 267, 291, 330, 292, 273, 274, 275, 276, 277, 278, 279,
                                             280, 281, 282, 283, 284, 285, 288, 289, 290, 301, 302, 295, 296,
                                             516, 514, 1026, 1025, 1030, 1034, 1028, 1031, 1033, 1032, 1029};
    const RtStatus links = RiPrimitiveLinksInitialise(a);
    if (RI_STATUS_FAILED(links)) return links;
    // The count must equal the length of the array above. primWrite and withOwnContents put these
    // contents in force while primitive data is written.
    a->contents = RiContentsMatch(37, written);
    return RI_OK;
}

} // namespace

extern "C" {

RtStatus RiPrimitiveEntityGetBounds(PrimitiveEntity *r, RtDouble *bounds) {
    if (!r || !bounds) return BAD;
    switch (r->kind) {
    case RI_PRIM_KIND_GEOMETRY_ID: {
        // Built-in geometry may be built here on first use. Status 2 means there is nothing to
        // bound, as for an id without a shape, while BAD is for a wrong argument or kind or for
        // geometry without valid bounds.
        RtGeomReference *list = RiPrimitiveGeometryIdGet(r->geometryId);
        return list ? listWorldBounds(list, bounds) : 2;
    }
    case RI_PRIM_KIND_TREE: return primWorldBounds(r->tree, bounds);
    case RI_PRIM_KIND_LIST: return listWorldBounds(r->list, bounds);
    case RI_PRIM_KIND_ENTITIES: {
        boundsEmpty(bounds);
        bool any = false;
        for (RtEntity *e = r->members ? r->members->first : nullptr; e; e = e->next) {
            PrimitiveEntity *m = nullptr;
            RtDouble b[6];
            // Hidden members and those without bounds are passed over, and members that are
            // themselves groups are measured by recursion. If nobody counts the answer is 2, so
            // procedural() makes no primitive.
            if (!visible(e, &m) || RiPrimitiveEntityGetBounds(m, b) != RI_OK) continue;
            boundsJoin(bounds, b);
            any = true;
        }
        return any ? RI_OK : 2;
    }
    default: return BAD;
    }
}

RtGeomReference *RiPrimitiveGeometryIdGet(RtNat32 id) {
    RtSmPrimitiveState *a = area();
    if (!a || id >= RI_PRIM_GEOMETRY_IDS) return nullptr;
    // Built on first demand and then kept. The table owns the list, so callers must not free it. A
    // build that fails leaves the entry null and is tried again at the next call.
    if (!a->geometry[id]) a->geometry[id] = buildGeometry(id);
    return a->geometry[id];
}

void RiPrimitiveGeometryIdForget(RtNat32 id) {
    RtSmPrimitiveState *a = area();
    // Only ids 20 to 22 can be forgotten, as their primitives belong to the thumbnail scenes and
    // may go away under the table. The next RiPrimitiveGeometryIdGet fetches them afresh.
    if (!a || id < 20 || id > 22 || !a->geometry[id]) return;
    // Only the table's references: the primitives are the thumbnail scenes'.
    RiPrimitiveReferenceDestroy(a->geometry[id], 0);
    a->geometry[id] = nullptr;
}

PrimitiveEntity *RiPrimitiveEntityFromPrimitive(RtPrim *prim) {
    RtSmPrimitiveState *a = area();
    if (!a || !prim || (RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK) != RI_PRIM_PROCEDURAL) return nullptr;
    RtData cls{}, data{};
    // Stored values are answered by address.
    if (RiPrimitiveGetProperty(prim, RI_PROP_PROCCLASS, &cls) != RI_OK || !cls.u.ptr ||
        *(void **)cls.u.ptr != (void *)a->entityClass)
        return nullptr;
    if (RiPrimitiveGetProperty(prim, RI_PROP_PROCDATA, &data) != RI_OK || !data.u.ptr) return nullptr;
    // The property answer is the address of the stored pointer, hence the extra level. No hold is
    // added, so the record is good only while the primitive or its entity lives.
    return *(PrimitiveEntity **)data.u.ptr;
}

RtPrim *RiPrimitiveCreateForGeometryId(RtNat32 id) {
    RtSmPrimitiveState *a = area();
    if (!a || !a->geometryIdClass) return nullptr;
    RtPrim *p = RiPrimitiveCreateProcedural(a->geometryIdClass, (void *)(uintptr_t)id);
    if (!p) return nullptr;
    RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) | RI_PRIM_SESMAN_PROCEDURAL);
    RtDouble b[6];
    RtGeomReference *list = RiPrimitiveGeometryIdGet(id);
    // Without bounds the primitive is still made and returned, only with no box set on it.
    if (list && listWorldBounds(list, b) == RI_OK) RiPrimitiveSetBounds(p, b);
    return p;
}

RtStatus RiPrimitiveRemoveContents(RtPrim *prim, ...) {
    RtPropertyId ids[20];
    RtNat32 n = 0;
    va_list ap;
    va_start(ap, prim);
    for (;;) {
        // The ids must end with a 0. Twenty ids fit, because the closing 0 is read before the
        // limit is tested; a twenty-first sets n to 21, which the check below turns into BAD with
        // the primitive unchanged.
        const RtNat32 id = va_arg(ap, RtNat32);
        if (!id) break;
        if (n == 20) {
            n = 21;
            break;
        }
        ids[n++] = id;
    }
    va_end(ap);
    if (!prim || n == 0 || n > 20) return BAD;
    RtContents *c = RiContentsSubtract(RiPrimitiveGetContents(prim), n, ids);
    return c ? RiPrimitiveSetContents(prim, c) : RI_ERR_NO_MEMORY;
}

RtEntity *RiPrimitiveEntityCreate(const void *name, RtNat32 kind, void *data) {
    RtSmPrimitiveState *a = area();
    if (!a || !a->primitiveClass || kind < RI_PRIM_KIND_GEOMETRY_ID || kind > RI_PRIM_KIND_ENTITIES) return nullptr;
    PrimitiveEntity *r = newRecord(kind);
    if (!r) return nullptr;
    RtEntityRef *entities = nullptr;
    switch (kind) {
    case RI_PRIM_KIND_GEOMETRY_ID: r->geometryId = (RtNat32)(uintptr_t)data; break;
    case RI_PRIM_KIND_TREE:
    case RI_PRIM_KIND_LIST: r->data = data; break;
    default:
        entities = (RtEntityRef *)data;
        // The mask is made once and kept in the state; it restricts the directory contents to
        // primitive entities.
        if (!a->typeMask) a->typeMask = RiEntityMaskFromType(RI_PRIMITIVE_TYPE);
        r->members = RiDirectoryContentsCreate(0, a->typeMask);
        if (!r->members) {
            release(r);
            return nullptr;
        }
        break;
    }
    RtEntity *e = RiEntityCreateBody(name, a->primitiveClass, r);
    if (!e) {
        release(r);
        return nullptr;
    }
    // Must be set before members are attached or the entity is shown, since procedural() makes
    // nothing for a record without an entity.
    r->entity = e;
    if (kind == RI_PRIM_KIND_ENTITIES) {
        for (RtEntityRef *n = entities; n; n = n->next) {
            // An entity without a parent has nothing to be detached from.
            const RtNat32 how = n->entity && n->entity->parent ? ATTACH : ATTACH & ~RI_SET_ENTITY_DETACH;
            if (RiEntitySetEntityBody(n->entity, e, nullptr, how) != RI_OK) {
                // The members taken so far are the caller's: they leave
                // before the new entity goes.
                for (RtEntityRef *m = entities; m != n; m = m->next)
                    RiEntitySetEntityBody(m->entity, nullptr, nullptr, RI_SET_ENTITY_DETACH);
                smEntityDestroy(e, QUIET_DESTROY);
                RiEntityRefDestroyBody(entities);
                return nullptr;
            }
        }
        // Frees only the reference nodes; the entities themselves are now members of the new
        // entity.
        RiEntityRefDestroyBody(entities);
    }
    return e;
}

RtEntity *RiEntityCreatePrimitive(RtConstGString name, RtNat32 kind, void *data) {
    SmGate gate(0x17030Eu);
    if (!gate || kind == 0) return nullptr;
    if (kind == RI_PRIM_KIND_ENTITIES) {
        // A null list passes and makes an empty group, but a node without an entity is refused
        // before anything is created.
        for (auto *n = (RtEntityRef *)data; n; n = n->next)
            if (!n->entity) return nullptr;
    } else {
        if (!data) return nullptr;
        if (kind == RI_PRIM_KIND_LIST) {
            // A ring whose values are all set: its next links lead back to the start.
            auto *start = (RtGeomReference *)data;
            RtGeomReference *n = start;
            size_t steps = 0;
            do {
                // The limit of 2^24 steps, 16777216, stops the walk on a chain that loops without
                // leading back to its start, which would otherwise never end.
                if (!n || !n->entity || ++steps > (1u << 24)) return nullptr;
                n = n->next;
            } while (n != start);
        }
    }
    return RiPrimitiveEntityCreate(name, kind, data);
}

RtStatus RiPrimitiveEntityInitialise(RtSmPrimitiveState *a) {
    if (!a) return BAD;
    if (a->pool) return BAD;
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("primitive", RI_PRIMITIVE_TYPE, (RtInt32)PRIMITIVE_TAG,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_COPY, (RtFunc)cbCopy},
                                          {RI_ENTITY_CB_CHILD, (RtFunc)cbChild},
                                          {RI_ENTITY_CB_CHILDREN, (RtFunc)cbChildren},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable},
                                          {RI_ENTITY_CB_ACTION, (RtFunc)cbAction},
                                          {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                          {RI_ENTITY_CB_READ, (RtFunc)cbRead},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         0x170027u, sizeof(PrimitiveEntity), &p);
    if (!c) return RI_ERR_NO_MEMORY;
    c->flags = 8;
    // Types 3, 13 and 16 are the ones cbChild uses for the material, texture space and radiosity
    // links.
    const RtInt32 childTypes[4] = {3, 13, 15, 16};
    c->childMask = RiEntityMaskOperationBody(RI_ENTITY_MASK_NONE, 0, 4, childTypes);
    a->pool = p;
    a->primitiveClass = c;
    a->fullRange[0] = 0;
    a->fullRange[1] = 1;
    a->fullRange[2] = 0;
    a->fullRange[3] = 1;
    // Holds the counts of extra holders that sharesOf reads and sharesSet writes, keyed by
    // primitive address.
    a->shares = RiHashTableCreate(97);
    if (!a->shares) return RI_ERR_NO_MEMORY;
    smRegisterPublicFunction(0x170443u, (RtFunc)RiEntityCreatePrimitive);
    if (!RiSMAObjectTypeFind(PRIMITIVE_TAG)) { // else registered by an earlier start
        RcTagIntBase *type = RiSMAObjectTypeDefine(PRIMITIVE_TAG, "PrimitiveEntity", nullptr, primEnd, primWrite,
                                                   primRelease, nullptr, smKeptElementSlot<PrimitiveEntity>, nullptr);
        if (!type) return RI_ERR_NO_MEMORY;
        // The attribute numbers 1 and 2 are those primWrite sets and primEnd reads, so the three
        // places must change together.
        RiSMAObjectTypeAddAttribute(type, 1, "prim_flags", RI_TYPE_BITFIELD);
        RiSMAObjectTypeAddAttribute(type, 2, "geom_id", RI_TYPE_NAT32);
    }
    return geometryParts(a);
}

RtStatus RiPrimitiveEntityCreateDefaults(RtSmPrimitiveState *a) {
    if (!a || !a->pool) return BAD;
    const RtStatus parts = geometryParts(a);
    if (RI_STATUS_FAILED(parts)) return parts;
    // Each call sets the four transform functions afresh, so they are null whenever the transform
    // module isn't running and users of them have to test before calling.
    const bool running = RiModuleIsInitialised(MODULE_TRANSFORMS, 0) == RI_OK;
    a->transformCopy = running ? (RtFunc)RiTransformCopy : nullptr;
    a->transformDestroy = running ? (RtFunc)RiTransformDestroy : nullptr;
    a->transformAssign = running ? (RtFunc)RiTransformAssign : nullptr;
    a->transformSet = running ? (RtFunc)RiPrimitiveSetTransform : nullptr;
    return RI_OK;
}

RtStatus RiPrimitiveEntityPurge(RtSmPrimitiveState *a) {
    if (!a || !a->pool) return BAD;
    RiFreeListPurge(a->pool);
    return RI_OK;
}

RtStatus RiPrimitiveEntityTerminate(RtSmPrimitiveState *a) {
    if (!a || !a->pool) return BAD;
    // Without the geometry module its objects have gone with it.
    const bool geometry = geometryRunning();
    for (RtNat32 id = 0; id < RI_PRIM_GEOMETRY_IDS; ++id) {
        RtGeomReference *&list = a->geometry[id];
        const bool own = id < 20 || id > 22; // the thumbnail scenes' primitives are the views'
        // With the geometry module gone the list is only forgotten, not destroyed. Otherwise the
        // nodes go, and the primitives too where the table owns them.
        if (list && geometry) RiPrimitiveReferenceDestroy(list, own ? 1 : 0);
        list = nullptr;
    }
    RiPrimitiveLinksTerminate(a);
    if (a->entityClass && geometry) RiProceduralClassDestroy(a->entityClass);
    if (a->geometryIdClass && geometry) RiProceduralClassDestroy(a->geometryIdClass);
    if (a->shares) RiHashTableDestroy(a->shares);
    a->entityClass = a->geometryIdClass = nullptr;
    a->shares = nullptr;
    // Clearing the pool makes area() answer null, which shuts the other calls out; it comes after
    // the clean-up above and lets a later Initialise start again.
    a->pool = nullptr;
    a->primitiveClass = nullptr;
    return RI_OK;
}

} // extern "C"
