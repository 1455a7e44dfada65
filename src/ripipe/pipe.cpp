// pipe.cpp - the pipe module (module 71, "ripipe"): its module record and
// controls, the two primitive properties of pipes, the procedural class
// "SM:PROCEDURAL_PIPE" and its callbacks, which expand the edges and
// vertices of a source primitive into cone and sphere surfaces.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "quarn/rimemman.h"
#include "quarn/rigeomproc.h"
#include "quarn/riobject.h"
#include "quarn/ripipe.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "risystem/vmstub.h"
#include "quarn/riview.h"
#include "ripipe/pipeint.h"
#include "risystem/modentry.h"
#include "quarn/riimp.h"
#include "quarn/rifacet.h"
#include "quarn/rimaterial.h"

namespace {

constexpr RtNat32 PIPE_FLAG = 0x10000000u; // expanded like a group by the render list
// The top byte is part of the value given to the readers and writers, but the code here that looks
// up or compares a type masks with 0xFFFFFF, so 0x1020001 is matched as 0x020001.
constexpr RtNat32 PRIM_OBJECT = 0x1020001u; // a primitive as an object-stream or archive object
constexpr RtPropertyId PROP_REFINEMENT = 285;

// The procedural-class services of the geometry module, by callback id;
// each pointer has the type of the function the id answers.
typedef decltype(&RiProceduralClassCreate) ClassCreateFunc;
typedef decltype(&RiProceduralClassDestroy) ClassDestroyFunc;
typedef decltype(&RiProceduralClassSetName) ClassSetNameFunc;
typedef decltype(&RiProceduralClassSetCallBack) ClassSetCallBackFunc;
typedef decltype(&RiPrimitiveCreateProcedural) CreateProceduralFunc;
// Object-stream and archive writers and readers.
typedef decltype(&RiDataObjectRead) DataObjectReadFunc;
typedef decltype(&RiDataObjectWrite) DataObjectWriteFunc;
typedef decltype(&RiSMAObjectWrite) ArchiveWriteFunc;

// One instance lives from moduleStart to moduleTerminate. It comes from RiAllocate and memset, so
// no member constructor runs; a member that needs one has to be made separately and held by
// pointer, as readSources is.
struct PipeState {
    RtNat32 flags;
    void *material;      // the default material; a reference is held
    void *ownRefinement; // made at start, destroyed at terminate
    // Borrowed when it comes from the control: no reference is taken, so whoever set it must keep
    // it alive while it is in use here.
    void *refinement;    // the refinement in use (the caller's when set)
    double width;
    RtProceduralClass *procClass;
    RtPropertyId edgeIds[4];
    // Both view pointers are fetched by moduleUpdate and read through at each use. Until then they
    // are null, and widths in pixels give radius 0.
    const RtNat32 *resolution; // view parameter 12
    const double *matrices;    // view parameter 6
    double kx, ky;
    CreateProceduralFunc createProcedural;
    ClassDestroyFunc destroyClass;
    // Sources read with a pipe (stream or archive) belong to the pipes that
    // read them: the number of such pipes per source. A pipe made from a
    // mesh does not own its source.
    std::unordered_map<RtPrim *, RtNat32> *readSources;
};

// Null before start and after terminate. The callbacks test it first because pipes can outlive the
// module.
PipeState *g_state = nullptr;

// ---- Properties ----
RtStatus widthInitialise(RtPrim *prim) {
    PipeState *s = g_state;
    // A null primitive gives -1 too, so one test covers both a missing primitive and contents
    // without the property.
    const RtInt32 o = prim ? RiContentsFindOffset(prim->contents, RI_PROP_PIPEWIDTH) : -1;
    if (!s || o < 0 || !prim->block) return 0;
    std::memcpy((char *)prim->block + o, &s->width, sizeof s->width);
    return 0;
}
RtStatus widthDefault(RtPrim *, RtData *out) {
    if (!out) return RI_ERR_BAD_ARG;
    *out = RtData{};
    // The answer is the address of the live state field, not a copy: a later change of the width
    // control shows through it, and the address is invalid once moduleTerminate has freed the
    // state.
    out->type = RI_TYPE_GENERICPTR;
    out->u.ptr = g_state ? &g_state->width : nullptr;
    return 0;
}
RtStatus flagsInitialise(RtPrim *prim) {
    PipeState *s = g_state;
    const RtInt32 o = prim ? RiContentsFindOffset(prim->contents, RI_PROP_PIPEFLAGS) : -1;
    if (!s || o < 0 || !prim->block) return 0;
    std::memcpy((char *)prim->block + o, &s->flags, sizeof s->flags);
    return 0;
}
RtStatus flagsDefault(RtPrim *, RtData *out) {
    if (!out) return RI_ERR_BAD_ARG;
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    out->u.ptr = g_state ? &g_state->flags : nullptr;
    return 0;
}

// Declares a property under a fixed id and hooks up its initialise (2) and default (4) callbacks.
// The rest of the module uses the id as a constant, so a declaration that yields another id is
// accepted only if the wanted id already carries this name.
RtStatus declareProperty(const char *name, RtPropertyId id, RtType type, RtFunc init, RtFunc def) {
    char full[64];
    std::snprintf(full, sizeof full, "ripipe:%s:%u", name, (unsigned)id);
    if (RiPrimitiveDeclareProperty(full, type, 1) != id) {
        // Declared already by an earlier start of this module: keep it.
        const char *have = nullptr;
        // Length of the name without the ":id" suffix, which the stored name lacks:
        // "ripipe:pipewidth" is 7 + 9 = 16 characters. The stored name must match those 16 and end
        // there, so a longer name with the same start is refused.
        const size_t n = std::strlen("ripipe:") + std::strlen(name);
        if (RiPropertyEnquire(id, &have, nullptr, nullptr, nullptr) != 0 || !have || std::strncmp(have, full, n) != 0 ||
            have[n] != 0)
            return RI_ERR_FAILURE;
    }
    return RiPropertySetCallBack(id, 2, init) | RiPropertySetCallBack(id, 4, def);
}

// ---- Reading a pipe's settings ----
template <class T> bool readPrim(RtPrim *prim, RtPropertyId id, T *value) {
    // On false the value is left untouched. Callers rely on this: they load the module default
    // first and let the pipe's own property overwrite it.
    if (!prim || RiContentsFindOffset(prim->contents, id) < 0) return false;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, id, &d) != 0 || !d.u.ptr) return false;
    std::memcpy(value, d.u.ptr, sizeof *value);
    return true;
}

struct Settings {
    void *material;
    void *refinement;
    RtInt32 sided, cast, receive;
    RtNat32 flags;
    double r; // half the width
    PipeView view;
};

// Gathers the settings for one expansion or bounds run: module defaults first, then whatever the
// pipe itself carries. The view part copies kx and ky, so evaluateView must have run before this,
// or the pixel factors are those of an earlier view.
Settings settingsOf(PipeState *s, RtPrim *pipe) {
    Settings t{};
    t.material = s->material;
    readPrim(pipe, RI_PROP_MATERIAL, &t.material);
    t.refinement = s->refinement;
    readPrim(pipe, PROP_REFINEMENT, &t.refinement);
    t.sided = RiPrimitiveGetSidedness(pipe);
    t.cast = RiPrimitiveGetShadowCast(pipe);
    // Only the value 1 counts as receiving; any other answer becomes 0 before it is passed on to
    // the surfaces.
    t.receive = RiPrimitiveGetShadowReceive(pipe) == 1;
    t.flags = s->flags;
    readPrim(pipe, RI_PROP_PIPEFLAGS, &t.flags);
    double w = s->width;
    readPrim(pipe, RI_PROP_PIPEWIDTH, &w);
    // The width is a diameter: the starting default of 1.0 gives a radius of 0.5.
    t.r = w * 0.5;
    t.view = {s->matrices, s->kx, s->ky};
    return t;
}

// Evaluates the current view and recomputes the pixel factors; the status
// of the evaluation (0 without a running view module: widths in pixels then
// give radius 0).
RtStatus evaluateView(PipeState *s) {
    const bool views = RiModuleIsInitialised(RI_MODULE_VIEW, 0) == 0;
    const RtStatus st = views ? RiViewEvaluate(nullptr) : 0;
    // Cleared first, so a missing or zero resolution leaves a factor of 0 instead of one from an
    // earlier view.
    s->kx = s->ky = 0;
    if (s->resolution) {
        RtNat32 res[2];
        std::memcpy(res, s->resolution, sizeof res);
        // The constant is 1/sqrt(2), so that a step on both axes adds up to one pixel along the
        // diagonal. With 1000 pixels kx is about 0.000707, or 0.707 pixel, and sqrt(0.5 + 0.5) =
        // 1.
        if (res[0]) s->kx = 0.7071067811865476 / res[0];
        if (res[1]) s->ky = 0.7071067811865476 / res[1];
    }
    return st;
}

// ---- Expansion ----
struct Expansion {
    RtPrim *pipe;
    Settings set;
    // Replaced by each successful append. Null means that no surface has been made yet.
    RtGeomReference *list = nullptr;

    // Takes a new surface into the result; false on any failure (the
    // surface is then destroyed unless already in the list).
    bool take(RtPrim *surface, void *tag, bool checkAttributes) {
        if (!surface) return false;
        RtGeomReference *n = RiPrimitiveReferenceAppend(list, surface);
        // An unchanged list means the append failed. The surface is then in no list, so the
        // cleanup in pipeExpand would not reach it and it has to be destroyed here.
        if (n == list) {
            RiPrimitiveDestroy(surface);
            return false;
        }
        list = n;
        RiPrimitiveExpandUpdate(pipe, surface, 1);
        // The tag is the source element the surface stands for: a vertex for a sphere, an edge for
        // a cone, or a vertex reference when there is no edge list.
        RiPrimitiveExpandUpdateProcedural(pipe, surface, tag, 0);
        RtStatus st = 0;
        // The settings are applied after the two expand updates, so they have the last word.
        // Without a material the surface keeps the one it has, whereas the refinement is set even
        // when it is null.
        if (set.material) st |= RiPrimitiveSetMaterial(surface, (RtMaterial *)set.material);
        st |= RiPrimitiveSetFacetRefinement(surface, (RtFacetRefinement *)set.refinement);
        st |= RiPrimitiveSetSidedness(surface, set.sided);
        st |= RiPrimitiveSetShadowCast(surface, set.cast);
        st |= RiPrimitiveSetShadowReceive(surface, set.receive);
        // Cones ask for the check and end the expansion when an attribute cannot be set; spheres
        // do not, and go on with what was set.
        return !checkAttributes || !(st & RI_FAILED_BIT);
    }

    bool cone(const double *p1, const double *p2, void *tag) {
        // Each end gets its own radius because a width in pixels depends on the distance to the
        // eye, so a cylinder in screen terms is a cone in the world.
        const double r1 = pipeRadius(p1, set.r, set.flags, set.view), r2 = pipeRadius(p2, set.r, set.flags, set.view);
        // Nothing to draw counts as success. With just one end at 0 the cone is still made and
        // runs to a point.
        if (r1 == 0 && r2 == 0) return true;
        return take(RiPrimitiveCreateConeSurface(p1, p2, r1, r2), tag, true);
    }

    bool polygonal(RtPrim *src) {
        RtContents *c = src->contents;
        const RtInt32 wo = RiContentsFindOffset(c, RI_VERT_WORLD);
        if (wo < 0) return true; // no positions: nothing to make
        auto pos = [wo](const void *v, double out[3]) { std::memcpy(out, (const char *)v + wo, 3 * sizeof(double)); };
        auto load = [](const void *block, RtInt32 off) {
            void *p;
            std::memcpy(&p, (const char *)block + off, sizeof p);
            return p;
        };
        auto primPtr = [&](RtPropertyId id) -> void * {
            const RtInt32 o = RiContentsFindOffset(c, id);
            return o >= 0 && src->block ? load(src->block, o) : nullptr;
        };
        // Spheres are made before cones, so they come first in the result. They cover the joints
        // between cones that meet at a vertex.
        if (set.flags & RI_PIPE_SPHERES) {
            const RtInt32 no = RiContentsFindOffset(c, RI_VERT_NEXT);
            void *first = primPtr(RI_PROP_VERTS);
            for (void *v = first; v;) {
                double p[3];
                pos(v, p);
                const double r = pipeRadius(p, set.r, set.flags, set.view);
                // A vertex without a usable radius, such as one near the eye plane with a width in
                // pixels, is skipped without failing the rest.
                if (r > 0) {
                    if (!take(RiPrimitiveCreateSphereSurface(p, r), v, false)) return false;
                }
                v = no >= 0 ? load(v, no) : nullptr;
                // The list may be a ring or end in null; both stop the walk. Without a next offset
                // only the first vertex is visited.
                if (v == first) break;
            }
        }
        if (!(set.flags & RI_PIPE_CYLINDERS)) return true;
        void *edges = primPtr(RI_PROP_EDGES);
        const RtInt32 eno = RiContentsFindOffset(c, RI_EDGE_NEXT), evo = RiContentsFindOffset(c, RI_EDGE_VREFS);
        if (edges && eno >= 0 && evo >= 0) {
            for (void *e = edges; e;) {
                auto *r = (RtGeomReference *)load(e, evo);
                // The first two vertex references are the ends of the edge. An edge that lacks
                // either is passed over, not treated as a failure.
                if (r && r->entity && r->next && r->next->entity) {
                    double p1[3], p2[3];
                    pos(r->entity, p1);
                    pos(r->next->entity, p2);
                    if (!cone(p1, p2, e)) return false;
                }
                e = load(e, eno);
                if (e == edges) break;
            }
            // The polygon walk below must not run as well, or each side would get further cones.
            // Two triangles sharing a side have 5 edges and so 5 cones here, against 6 from the
            // polygons.
            return true;
        }
        // No edge list: every side of every polygon, shared sides twice.
        const RtInt32 pno = RiContentsFindOffset(c, RI_POLY_NEXT), pvo = RiContentsFindOffset(c, RI_POLY_VREFS);
        if (pvo < 0) return true;
        void *first = primPtr(RI_PROP_POLYS);
        for (void *poly = first; poly;) {
            auto *start = (RtGeomReference *)load(poly, pvo);
            // Each reference is paired with the next one around the ring, so the last side closes
            // back to the start: a triangle A, B, C gives A-B, B-C and C-A. The walk depends on
            // the references forming a closed ring.
            for (RtGeomReference *r = start; r;) {
                double p1[3], p2[3];
                pos(r->entity, p1);
                pos(r->next->entity, p2);
                if (!cone(p1, p2, r)) return false;
                r = r->next;
                if (r == start) break;
            }
            poly = pno >= 0 ? load(poly, pno) : nullptr;
            if (poly == first) break;
        }
        return true;
    }

    // Walks the source down to its polygonal primitives. False ends the whole expansion; a type
    // that has no edges to expand returns true and adds nothing.
    bool source(RtPrim *src, int depth) {
        const RtNat32 type = RiPrimitiveGetFlags(src) & RI_PRIM_TYPE_MASK;
        if (type == RI_PRIM_POLYGON || type == RI_PRIM_MESH || type == RI_PRIM_POLYLINE || type == RI_PRIM_POLYLINESET)
            return polygonal(src);
        if (type != RI_PRIM_GROUP) return true;
        // The top source has depth 0, so levels 0 to 32 are expanded and level 33 fails the whole
        // expansion. giveEdges uses the same limit but just stops there.
        if (depth > 32) return false; // a group holding itself
        RtData d{};
        if (RiContentsFindOffset(src->contents, RI_PROP_PREFS) < 0 || RiPrimitiveGetProperty(src, RI_PROP_PREFS, &d) != 0 ||
            !d.u.ptr)
            return false;
        RtGeomReference *last;
        // The property value is the address of the list pointer, and that pointer names the last
        // member of the ring, not the first. Null is an empty group.
        std::memcpy(&last, d.u.ptr, sizeof last);
        if (!last) return true;
        RtGeomReference *r = last;
        do {
            // Stepping before use starts at the first member and ends with the last: with C as
            // last of A, B, C the order is A, B, C, and a lone member is visited once.
            r = r->next;
            if (r->entity && !source((RtPrim *)r->entity, depth + 1)) return false;
        } while (r != last);
        return true;
    }
};

// Adds the edge properties to a polygonal source and builds its edges.
void giveEdges(PipeState *s, RtPrim *src, int depth) {
    const RtNat32 type = RiPrimitiveGetFlags(src) & RI_PRIM_TYPE_MASK;
    if (type == RI_PRIM_POLYGON || type == RI_PRIM_MESH || type == RI_PRIM_POLYLINE || type == RI_PRIM_POLYLINESET) {
        RtContents *c = RiContentsUnion(src->contents, 4, s->edgeIds);
        // This changes the caller's primitive. If the union gives back the present contents, the
        // edge properties were there already and the existing edges are left alone. A failure is
        // not reported, since polygonal can still work from the polygons.
        if (c && c != src->contents && RiPrimitiveSetContents(src, c) == 0) RiPrimitiveResetProperty(src, RI_PROP_EDGES);
        return;
    }
    if (type != RI_PRIM_GROUP || depth > 32 || RiContentsFindOffset(src->contents, RI_PROP_PREFS) < 0) return;
    RtData d{};
    if (RiPrimitiveGetProperty(src, RI_PROP_PREFS, &d) != 0 || !d.u.ptr) return;
    RtGeomReference *last;
    std::memcpy(&last, d.u.ptr, sizeof last);
    if (!last) return;
    RtGeomReference *r = last;
    do {
        r = r->next;
        if (r->entity) giveEdges(s, (RtPrim *)r->entity, depth + 1);
    } while (r != last);
}

// ---- Procedural class callbacks ----
RtStatus classAttach(RtPrim *prim, void *) {
    // Or-ed in, so the flags the primitive already has are kept.
    if (prim) RiPrimitiveSetFlags(prim, RiPrimitiveGetFlags(prim) | PIPE_FLAG);
    return 0;
}
// A source made by reading a pipe goes with the last pipe that read it;
// any other source is not the pipe's.
RtStatus classRelease(RtPrim *, void *data) {
    PipeState *s = g_state;
    if (!s || !s->readSources || !data) return 0;
    auto it = s->readSources->find((RtPrim *)data);
    // Not in the map means that the source was not read with a pipe, as when it was given to
    // RiPrimitiveCreatePipeFromMesh; it stays with its owner.
    if (it == s->readSources->end()) return 0;
    if (--it->second == 0) {
        // Erased before the destroy: the iterator is not needed afterwards, and no entry is left
        // under an address that a later primitive could reuse and so be mistaken for a read
        // source. With two pipes the count goes 2, 1, and then this branch runs.
        s->readSources->erase(it);
        RiPrimitiveDestroy((RtPrim *)data);
    }
    return 0;
}
// Records a source read for a pipe. shared: the reader handed back an
// object it had already given out (owned by its first holder): the pipes
// take a share only when that holder was a pipe too.
RtStatus ownSource(RtPrim *source, bool shared) {
    PipeState *s = g_state;
    if (!source || !s || !s->readSources) return 0;
    auto it = s->readSources->find(source);
    if (it != s->readSources->end()) {
        // A known source gains a share whether or not the reader called it shared, so each pipe's
        // release is matched by one count.
        ++it->second;
        return 0;
    }
    if (shared) return 0;
    try {
        // The insertion can throw, and the exception must not leave through the class callbacks.
        // On the error return no share was recorded, so the source is still the caller's to deal
        // with.
        s->readSources->emplace(source, 1u);
    } catch (...) {
        return RI_ERR_NO_MEMORY;
    }
    return 0;
}
RtGeomReference *classExpand(RtPrim *prim, void *data, RtContents *contents, RtNat32 flags) {
    return pipeExpand(prim, (RtPrim *)data, contents, flags);
}
RtStatus classBounds(RtPrim *prim, void *data) { return pipeBounds(prim, (RtPrim *)data); }
RtStatus classPrint(RtPrim *, void *) {
    RiDiagnosticBegin(0x10000000u, 357, RI_MODULE_GEOMETRY);
    RiDiagnosticString("Procedural Pipe Procdata Debug Begin ############");
    RiDiagnosticEnd();
    RiDiagnosticBegin(0x10000000u, 357, RI_MODULE_GEOMETRY);
    RiDiagnosticString("Procedural Pipe Procdata Debug End ############");
    return RiDiagnosticEnd();
}
RtStatus classRead(RtPrim *, void **data, void *stream) {
    auto read = (DataObjectReadFunc)RiCallBackGet(0x700005u);
    if (!read || !data) return RI_ERR_FAILURE;
    RtPrim *source = nullptr;
    RtStatus st = read(PRIM_OBJECT, &source, (RtObjectStream *)stream);
    if (st != 0) return st;
    const bool shared = source && (RiObjectGetFlags(PRIM_OBJECT & 0xFFFFFFu) & RI_DOT_FLAG_WAS_SHARED);
    st = ownSource(source, shared);
    // The pipe sees the source only once its share is recorded. If that fails, a source that was
    // not shared has no other holder and is destroyed. A stream may also yield a null source; the
    // pipe then expands to nothing.
    if (st == 0) *data = source;
    else if (!shared) RiPrimitiveDestroy(source);
    return st;
}
RtStatus classWrite(RtPrim *, void *data, void *stream) {
    auto write = (DataObjectWriteFunc)RiCallBackGet(0x700004u);
    if (!write) return RI_ERR_FAILURE;
    // A reference value is handed over by the address of the pointer.
    return write(PRIM_OBJECT, &data, (RtObjectStream *)stream);
}
RtStatus classTakeSubObject(RtPrim *prim, void *data, void *record) {
    if (!record || !prim) return 0;
    void *object;
    std::memcpy(&object, (char *)record + sizeof(void *), sizeof object); // its second word
    // The record is an archive value: only a primitive can be a source, a
    // pipe takes one source, and one the archive lends stays its own.
    const auto *value = (const RtArchiveValue *)record;
    // The type is compared without its top byte. A non-null data means that the pipe already has
    // its source, so a second one is refused and the first stays in place.
    if (((RtNat32)value->type & 0xFFFFFFu) != (PRIM_OBJECT & 0xFFFFFFu) || !object || data) return RI_ERR_FAILURE;
    if (RtStatus st = ownSource((RtPrim *)object, value->borrowed != 0)) return st;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    // The property takes the address of the pointer, not the pointer itself, as with the reference
    // value in classWrite.
    d.u.ptr = &object;
    RiPrimitiveSetProperty(prim, RI_PROP_PROCDATA, &d);
    return 0;
}
RtStatus classWriteSubObjects(RtPrim *, void *data, void *stream) {
    auto write = (ArchiveWriteFunc)RiCallBackGet(0x960432u);
    if (!write) return RI_ERR_FAILURE;
    return write(PRIM_OBJECT, (RcElementHandler *)stream, 0, 0, data);
}

// ---- Controls ----
void holdMaterial(PipeState *s, void *material) {
    if (material == s->material) return;
    // The new material is referenced before the old one is let go, so it cannot vanish if the old
    // one held the last reference to it. Passing null just drops the reference held, which is how
    // moduleTerminate uses this.
    if (material) RiMaterialIncrementReferenceCount((RtMaterial *)material);
    if (s->material) RiMaterialDecrementReferenceCount((RtMaterial *)s->material);
    s->material = material;
}

RtStatus controlSet(RtControlId id, const RtData *value) {
    PipeState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    // The value is taken as it comes, with no check of its type tag or range. It acts as the
    // default for pipes without a width of their own; a pipe whose property was already
    // initialised keeps the copy made then.
    case RI_CONTROL_PIPE_WIDTH: s->width = value->u.d; return 0;
    case RI_CONTROL_PIPE_FLAGS: s->flags = value->u.n32; return 0;
    // Unlike the material, the refinement is not counted: it stays the caller's. Null is accepted
    // and is then passed on to the surfaces.
    case RI_CONTROL_PIPE_REFINEMENT: s->refinement = value->u.ptr; return 0;
    case RI_CONTROL_PIPE_MATERIAL: holdMaterial(s, value->u.ptr); return 0;
    default: return 2;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    PipeState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    // Filled locally and copied out at the end, so an unknown control leaves the caller's value as
    // it was.
    RtData d{};
    switch (id) {
    case RI_CONTROL_PIPE_WIDTH: d.type = RI_TYPE_DOUBLE; d.u.d = s->width; break;
    case RI_CONTROL_PIPE_FLAGS: d.type = RI_TYPE_BITFIELD; d.u.n32 = s->flags; break;
    case RI_CONTROL_PIPE_REFINEMENT: d.type = RI_TYPE_GENERICPTR; d.u.ptr = s->refinement; break;
    case RI_CONTROL_PIPE_MATERIAL: d.type = RI_TYPE_GENERICPTR; d.u.ptr = s->material; break;
    default: return 2;
    }
    *value = d;
    return 0;
}

RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    // Mode 1 is refused for any id and leaves the function pointer alone. In other modes an
    // unknown id clears it, so the caller does not go on with a stale pointer.
    if (mode == 1 || id != 0x470400u) {
        if (mode != 1) *function = nullptr;
        return RI_ERR_BAD_ARG;
    }
    *function = (RtFunc)RiPrimitiveCreatePipeFromMesh;
    return 0;
}

// ---- By-name bindings ----
const vmstub::Binding NAMES[] = {VMSTUB_BIND(RiEntryPipe), VMSTUB_BIND(RiPrimitiveCreatePipeFromMesh)};

RtStatus registerNames() { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }

// ---- Start, update, terminate ----
RtStatus moduleTerminate();

RtStatus moduleStart() {
    // Starting again is harmless: the running state and its settings are kept.
    if (g_state) return 0;
    auto *s = (PipeState *)RiAllocate(sizeof(PipeState));
    if (!s) return RI_ERR_NO_MEMORY;
    std::memset((void *)s, 0, sizeof *s);
    s->flags = 15;
    s->width = 1.0;
    s->edgeIds[0] = RI_PROP_EDGES;
    s->edgeIds[1] = RI_POLY_EDGES;
    s->edgeIds[2] = 772; // edge "polys"
    s->edgeIds[3] = 775; // edge "edges"
    // Set before the steps that can fail, because moduleTerminate finds the half-made state
    // through it. The memset above makes members not reached yet null, which terminate skips.
    g_state = s;
    // Errors are collected and the steps go on; the decision falls once, at the end.
    RtStatus st = 0;
    s->readSources = new (std::nothrow) std::unordered_map<RtPrim *, RtNat32>();
    if (!s->readSources) st |= RI_ERR_NO_MEMORY;
    // The module's own facet refinement.
    s->ownRefinement = RiFacetRefinementCreate();
    if (!s->ownRefinement) st |= RI_ERR_NO_MEMORY;
    else {
        RtData v{};
        v.type = RI_TYPE_NAT32;
        v.u.n32 = 2;
        RiFacetRefinementSetCriterion((RtFacetRefinement *)s->ownRefinement, 7, &v);
        RiFacetRefinementSetCriterion((RtFacetRefinement *)s->ownRefinement, 8, &v);
        v = RtData{};
        v.type = RI_TYPE_DOUBLE;
        RiFacetRefinementSetCriterion((RtFacetRefinement *)s->ownRefinement, 0, &v);
        RiFacetRefinementSetCriterion((RtFacetRefinement *)s->ownRefinement, 6, &v);
    }
    s->refinement = s->ownRefinement;
    st |= declareProperty("pipewidth", RI_PROP_PIPEWIDTH, RI_TYPE_DOUBLE, (RtFunc)widthInitialise,
                          (RtFunc)widthDefault);
    st |= declareProperty("pipeflags", RI_PROP_PIPEFLAGS, RI_TYPE_ENUM, (RtFunc)flagsInitialise,
                          (RtFunc)flagsDefault);
    // The procedural class; without procedural support it stays absent.
    auto create = (ClassCreateFunc)RiCallBackGet(0x20444u);
    auto setName = (ClassSetNameFunc)RiCallBackGet(0x20441u);
    auto setCallBack = (ClassSetCallBackFunc)RiCallBackGet(0x20442u);
    s->destroyClass = (ClassDestroyFunc)RiCallBackGet(0x20443u);
    s->createProcedural = (CreateProceduralFunc)RiCallBackGet(0x20440u);
    // A missing class is not an error: the properties and controls still work, and
    // RiPrimitiveCreatePipeFromMesh answers null.
    if (create && setCallBack && setName) s->procClass = create();
    if (s->procClass) {
        // The index is the callback slot number, so the order matters. Slots 5 and 9 are left
        // unset, and entry 0 only keeps the numbering straight.
        const RtFunc slots[12] = {nullptr,
                                  (RtFunc)classAttach,
                                  (RtFunc)classRelease,
                                  (RtFunc)classExpand,
                                  (RtFunc)classBounds,
                                  nullptr,
                                  (RtFunc)classPrint,
                                  (RtFunc)classRead,
                                  (RtFunc)classWrite,
                                  nullptr,
                                  (RtFunc)classTakeSubObject,
                                  (RtFunc)classWriteSubObjects};
        for (RtNat32 slot = 1; slot <= 11; ++slot)
            if (slots[slot]) setCallBack(s->procClass, slot, slots[slot]);
        st |= setName(s->procClass, "SM:PROCEDURAL_PIPE");
    }
    // Terminate frees the state, so s must not be used after this; only the status is.
    if (st & RI_FAILED_BIT) moduleTerminate();
    return st;
}

RtStatus moduleUpdate() {
    PipeState *s = g_state;
    if (!s) return 0;
    RtData d{};
    // A failed query stores null instead of keeping the old pointer, so evaluateView and
    // pipeRadius fall back to radius 0 and do not read through a stale address.
    s->resolution = RiViewParamGet(12, &d) == 0 ? (const RtNat32 *)d.u.ptr : nullptr;
    d = RtData{};
    s->matrices = RiViewParamGet(6, &d) == 0 ? (const double *)d.u.ptr : nullptr;
    return registerNames();
}

RtStatus moduleTerminate() {
    PipeState *s = g_state;
    if (!s) return 0;
    // The class goes first, while g_state is still set, so that a class callback run by the
    // destroy still finds the module's state.
    if (s->procClass && s->destroyClass) s->destroyClass(s->procClass);
    // Only the module's own refinement is destroyed: one set through the
    // control belongs to whoever set it.
    if (s->ownRefinement) RiFacetRefinementDestroy((RtFacetRefinement *)s->ownRefinement);
    holdMaterial(s, nullptr);
    // Sources still held belong to pipes that outlive the module: left to
    // whoever destroys those pipes' geometry.
    delete s->readSources;
    // Cleared before the memory is freed; later calls from surviving pipes then see a stopped
    // module and return early.
    g_state = nullptr;
    RiDeallocate(s);
    return 0;
}

const RtModuleDescription pipeModule = {
    .id = RI_MODULE_PIPE,
    .name = "ripipe",
    .buildTag = "ripipe 7.41.25",
    .buildTime = 0x4017D7A2u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
};

} // namespace

// In pixel mode the point is projected, shifted on the screen and brought back to the world; the
// distance it moved is the radius. The same pixel width therefore gives a larger radius farther
// from the eye in a perspective view.
double pipeRadius(const double p[3], double r, RtNat32 flags, const PipeView &view) {
    if (!(flags & RI_PIPE_PIXELS)) return r;
    if (!view.matrices) return 0; // no view: no pixel size known
    double M[4][4], S[4][4];
    std::memcpy(M, view.matrices, sizeof M);
    std::memcpy(S, view.matrices + 16, sizeof S);
    // The homogeneous divisor of the projected point. Close to 0 the point lies near the eye plane
    // and the division below would blow up, hence the cut-off.
    const double h = p[0] * M[0][3] + p[1] * M[1][3] + p[2] * M[2][3] + M[3][3];
    if (std::fabs(h) <= 0.00001) return 0;
    double q[3];
    for (int j = 0; j < 3; ++j) q[j] = (p[0] * M[0][j] + p[1] * M[1][j] + p[2] * M[2][j] + M[3][j]) / h;
    // The shift goes away from 0.5 on each axis. For example, with r = 3 and kx = 0.000707, 0.3
    // becomes about 0.2979 and 0.7 about 0.7021. The depth q[2] is left alone, so the step stays
    // at the projected depth of p.
    q[0] += q[0] >= 0.5 ? r * view.kx : -r * view.kx;
    q[1] += q[1] >= 0.5 ? r * view.ky : -r * view.ky;
    const double w = q[0] * S[0][3] + q[1] * S[1][3] + q[2] * S[2][3] + S[3][3];
    if (w == 0) return 0;
    double d2 = 0;
    for (int j = 0; j < 3; ++j) {
        // Subtracting p leaves just the displacement. With both factors 0 the point maps back onto
        // itself and the distance is 0 apart from rounding.
        const double x = (q[0] * S[0][j] + q[1] * S[1][j] + q[2] * S[2][j] + S[3][j]) / w - p[j];
        d2 += x * x;
    }
    return std::sqrt(d2);
}

RtGeomReference *pipeExpand(RtPrim *pipe, RtPrim *source, RtContents *, RtNat32) {
    PipeState *s = g_state;
    if (!s || !pipe || !source) return nullptr;
    // Must come before settingsOf, which copies the pixel factors computed here. The status is
    // dropped: without a usable view the pixel radii become 0.
    evaluateView(s);
    Expansion x{pipe, settingsOf(s, pipe)};
    if (!x.source(source, 0)) {
        // All or nothing: the surfaces made before the failure are discarded. A null answer can
        // also mean that the source simply yielded no surfaces.
        RiPrimitiveReferenceDestroy(x.list, 1);
        return nullptr;
    }
    return x.list;
}

RtStatus pipeBounds(RtPrim *pipe, RtPrim *source) {
    PipeState *s = g_state;
    if (!s || !pipe || !source) return RI_ERR_BAD_ARG;
    const RtStatus st = evaluateView(s);
    double b[6], out[6];
    // Without source bounds the pipe's bounds stay as they are, and the status returned is still
    // that of the view.
    if (RiPrimitiveGetBounds(source, b) != 0) return st;
    std::memcpy(out, b, sizeof out);
    const Settings set = settingsOf(s, pipe);
    for (int corner = 0; corner < 8; ++corner) {
        // The bounds are min and max pairs for x, y and z, and bits 0, 1 and 2 of the corner
        // number choose between them: corner 5 (binary 101) takes b[1], b[2] and b[5].
        const double p[3] = {b[corner & 1], b[2 + ((corner >> 1) & 1)], b[4 + ((corner >> 2) & 1)]};
        const double c = pipeRadius(p, set.r, set.flags, set.view);
        for (int a = 0; a < 3; ++a) {
            // The box only grows. With x from 0 to 10 and a radius of 0.5 it becomes -0.5 to 10.5;
            // with widths in pixels each corner widens it by its own radius.
            out[2 * a] = std::fmin(out[2 * a], p[a] - c);
            out[2 * a + 1] = std::fmax(out[2 * a + 1], p[a] + c);
        }
    }
    RiPrimitiveSetBounds(pipe, out);
    return st;
}

extern "C" RtStatus RiEntryPipe(RtNat32 query, RtData *answer) { return RiModuleAnswerQuery(&pipeModule, query, answer); }

extern "C" RtPrim *RiPrimitiveCreatePipeFromMesh(RtPrim *source) {
    PipeState *s = g_state;
    if (!s || !source || !s->procClass || !s->createProcedural) return nullptr;
    RtPrim *pipe = s->createProcedural(s->procClass, source);
    if (!pipe) return nullptr;
    double b[6];
    // These first bounds are the source's own, without the pipe's radius; pipeBounds sets the
    // widened ones.
    if (RiPrimitiveGetBounds(source, b) == 0) RiPrimitiveSetBounds(pipe, b);
    // Done last because it changes the source: if the pipe cannot be created, the caller's
    // primitive is left as it was.
    giveEdges(s, source, 0);
    return pipe;
}
