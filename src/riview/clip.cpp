// Projection of a primitive's vertices with the current view, back-face
// dropping, and the clip of polygon outlines against the view's six planes
// in homogeneous screen space (Sutherland-Hodgman), with interpolated
// vertices on the cut edges.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "quarn/rigeom.h"
#include "riview/viewint.h"

namespace {

void *loadPtr(const void *at) {
    void *p = nullptr;
    if (at) std::memcpy(&p, at, sizeof p);
    return p;
}

void *primPtr(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    return RiPrimitiveGetProperty(prim, id, &d) == 0 ? loadPtr(d.u.ptr) : nullptr;
}
void *polyPtr(RtPrim *prim, void *poly, RtPropertyId id, bool *present = nullptr) {
    RtData d{};
    const bool ok = RiPolygonGetProperty(prim, poly, id, &d) == 0 && d.u.ptr;
    if (present) *present = ok;
    return ok ? loadPtr(d.u.ptr) : nullptr;
}
void setPolyPtr(RtPrim *prim, void *poly, RtPropertyId id, void *value) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = &value;
    RiPolygonSetProperty(prim, poly, id, &d);
}
void *vertPtr(RtPrim *prim, void *v, RtPropertyId id) {
    RtData d{};
    return RiVertexGetProperty(prim, v, id, &d) == 0 ? loadPtr(d.u.ptr) : nullptr;
}
bool vertDoubles(RtPrim *prim, void *v, RtPropertyId id, double *out, size_t n) {
    RtData d{};
    if (RiVertexGetProperty(prim, v, id, &d) != 0 || !d.u.ptr) return false;
    std::memcpy(out, d.u.ptr, n * sizeof(double));
    return true;
}
void setVertDoubles(RtPrim *prim, void *v, RtPropertyId id, const double *values) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)values;
    RiVertexSetProperty(prim, v, id, &d);
}

std::vector<void *> ringEntities(RtGeomReference *last) {
    std::vector<void *> out;
    if (!last) return out;
    RtGeomReference *r = last;
    do {
        r = r->next;
        out.push_back(r->entity);
    } while (r != last && out.size() < (1u << 24));
    return out;
}

// Every polygon of the primitive's ring (only the first without "next").
std::vector<void *> polygonsOf(RtPrim *prim) {
    std::vector<void *> out;
    void *first = primPtr(prim, RI_PROP_POLYS);
    for (void *p = first; p && out.size() < (1u << 24);) {
        out.push_back(p);
        bool present = false;
        void *next = polyPtr(prim, p, RI_POLY_NEXT, &present);
        if (!present || next == first) break;
        p = next;
    }
    return out;
}

// Drops a polygon's clipped outline unless it is the outline itself; clip
// vertices (those with no "next") go with it.
void releaseClipped(RtPrim *prim, void *poly) {
    RtGeomReference *clipped = (RtGeomReference *)polyPtr(prim, poly, RI_POLY_VREFSCLIP);
    if (!clipped) return;
    RtGeomReference *outline = (RtGeomReference *)polyPtr(prim, poly, RI_POLY_VREFS);
    if (clipped != outline) {
        for (void *v : ringEntities(clipped))
            if (v && !vertPtr(prim, v, RI_VERT_NEXT)) RiVertexDestroy(prim, v);
        RiVertexReferenceDestroy(prim, clipped, 0);
    }
    setPolyPtr(prim, poly, RI_POLY_VREFSCLIP, nullptr);
}

struct ClipVertex {
    void *vertex;
    double screen[4];
    bool made; // a clip vertex of this clip
};

typedef double (*PlaneDistance)(int plane, const double *point);

// Distances to the parameterised planes of the clip against chosen planes:
// 0 x min, 1 x max, 2 y min, 3 y max, 4 near, 5 far.
double chosenDistance(int plane, const double *p) {
    const RtViewScreen *sc = viewState()->area.screen;
    switch (plane) {
    case 0: return p[0] - sc->x0 * p[3];
    case 1: return sc->x1 * p[3] - p[0];
    case 2: return p[1] - sc->y0 * p[3];
    case 3: return sc->y1 * p[3] - p[1];
    case 4: return p[2];
    default: return p[3] - p[2];
    }
}

bool clipRing(RtPrim *prim, void *poly, RtGeomReference *outline, const int *planes, int count,
              PlaneDistance distance);

// Clips one polygon; true when a non-empty clipped outline remains.
bool clipPolygon(RtPrim *prim, void *poly) {
    bool present = false;
    RtGeomReference *clipped = (RtGeomReference *)polyPtr(prim, poly, RI_POLY_VREFSCLIP, &present);
    if (!clipped) return false;
    RtGeomReference *outline = (RtGeomReference *)polyPtr(prim, poly, RI_POLY_VREFS);
    releaseClipped(prim, poly);
    // An outline with every corner in front of all six planes comes out of
    // the clip as it went in (the same vertices in the same order, none
    // made): it is its own clipped outline, as the projection leaves one.
    if (outline) {
        unsigned inFront = 63;
        size_t count = 0;
        bool read = true;
        RtGeomReference *r = outline;
        do {
            r = r->next;
            double screen[4];
            if (!r || !vertDoubles(prim, r->entity, RI_VERT_SCREEN, screen, 4)) {
                read = false;
                break;
            }
            unsigned front = 0;
            for (int plane = 0; plane < 6; ++plane) front |= (unsigned)(viewClipDistance(plane, screen) > 0) << plane;
            inFront &= front;
            if (inFront != 63) break;
        } while (r != outline && ++count < (1u << 24));
        if (read && inFront == 63 && r == outline) {
            setPolyPtr(prim, poly, RI_POLY_VREFSCLIP, outline);
            return true;
        }
    }
    static const int ALL[6] = {0, 1, 2, 3, 4, 5};
    return clipRing(prim, poly, outline, ALL, 6, viewClipDistance);
}

// Clips the ring against the planes in order and stores the result as the
// polygon's clipped outline (null when nothing remains).
bool clipRing(RtPrim *prim, void *poly, RtGeomReference *outline, const int *planes, int count,
              PlaneDistance distance) {
    std::vector<ClipVertex> ring;
    for (void *v : ringEntities(outline)) {
        ClipVertex c{v, {0, 0, 0, 1}, false};
        vertDoubles(prim, v, RI_VERT_SCREEN, c.screen, 4);
        ring.push_back(c);
    }
    auto destroyMade = [&](std::vector<ClipVertex> &r) {
        for (ClipVertex &c : r)
            if (c.made) RiVertexDestroy(prim, c.vertex);
        r.clear();
    };
    for (int k = 0; k < count && !ring.empty(); ++k) {
        const int plane = planes[k];
        std::vector<ClipVertex> out;
        const size_t n = ring.size();
        std::vector<double> dist(n);
        for (size_t i = 0; i < n; ++i) dist[i] = distance(plane, ring[i].screen);
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + n - 1) % n; // the previous vertex
            const double dc = dist[i], dp = dist[j];
            if ((dc > 0) != (dp > 0)) {
                const double t = dp / (dp - dc);
                void *v = RiVertexCreate(prim);
                if (!v) {
                    destroyMade(out);
                    destroyMade(ring);
                    return false;
                }
                void *const pair[2] = {ring[i].vertex, ring[j].vertex};
                const RtFloat w[2] = {t, 1 - t};
                RiVertexInterpolate(prim, nullptr, 2, pair, w, v);
                ClipVertex c{v, {}, true};
                for (int k = 0; k < 4; ++k) c.screen[k] = t * ring[i].screen[k] + (1 - t) * ring[j].screen[k];
                setVertDoubles(prim, v, RI_VERT_SCREEN, c.screen);
                void *none = nullptr;
                RtData d{};
                d.type = RI_TYPE_GENERICPTR;
                d.u.ptr = &none;
                RiVertexSetProperty(prim, v, RI_VERT_NEXT, &d);
                out.push_back(c);
            }
            if (dc > 0) {
                out.push_back(ring[i]);
                ring[i].made = false; // moved on
            }
        }
        destroyMade(ring);
        ring.swap(out);
    }
    if (ring.empty()) return false;
    RtGeomReference *result = nullptr;
    for (ClipVertex &c : ring) {
        RtGeomReference *ref = RiVertexReferenceCreate(c.vertex);
        if (!ref) {
            if (result) RiVertexReferenceDestroy(prim, result, 0);
            destroyMade(ring);
            return false;
        }
        result = RiVertexReferenceAppend(result, ref);
    }
    setPolyPtr(prim, poly, RI_POLY_VREFSCLIP, result);
    return true;
}

} // namespace

// Offsets in the primitive's contents of the properties the projection
// reads and writes for every vertex and polygon: a property the contents
// store is read and written at its offset, as the property calls would do
// (they answer and fill the value's slot); -1 for one the contents lack.
struct ProjectOffsets {
    RtInt32 world, screen, vertNext, polyNext, plane, outline, clipped;
    bool direct() const { return world >= 0 && screen >= 0 && vertNext >= 0 && polyNext >= 0 && plane >= 0 &&
                                 outline >= 0 && clipped >= 0; }
};
ProjectOffsets projectOffsets(RtPrim *prim) {
    RtContents *c = prim->contents;
    return {RiContentsFindOffset(c, RI_VERT_WORLD), RiContentsFindOffset(c, RI_VERT_SCREEN),
            RiContentsFindOffset(c, RI_VERT_NEXT),  RiContentsFindOffset(c, RI_POLY_NEXT),
            RiContentsFindOffset(c, RI_POLY_PLANE), RiContentsFindOffset(c, RI_POLY_VREFS),
            RiContentsFindOffset(c, RI_POLY_VREFSCLIP)};
}

// How many places ahead the projection's walks ask for the vertices and
// polygons they are about to read: each place takes a few instructions
// against a fetch from memory (a frame's meshes outgrow the caches), so the
// fetch is asked for some 1.8 KB ahead at the meshes' strides.
constexpr uintptr_t VERTICES_AHEAD = 16, POLYGONS_AHEAD = 32;

// inside: as viewProjectPrimitive answers it, or null.
static RtInt32 projectPrimitive(RtPrim *prim, RtInt32 *inside) {
    if (inside) *inside = -1;
    ViewModuleState *s = viewState();
    if (!s || !prim || !primPtr(prim, RI_PROP_POLYS) || !primPtr(prim, RI_PROP_VERTS)) return 0;
    RiViewEvaluate(nullptr);
    // Screen positions; the first set may move the vertices into a contents
    // that has "screen", so the list is walked after it.
    for (int pass = 0; pass < 2; ++pass) {
        void *first = primPtr(prim, RI_PROP_VERTS);
        if (pass == 1) {
            const ProjectOffsets o = projectOffsets(prim);
            if (o.world >= 0 && o.screen >= 0 && o.vertNext >= 0) {
                const double (*m)[4] = s->area.screen->worldToScreen;
                // With the whole image's planes, the planes each position
                // does not lie strictly inside of, gathered over the walk.
                const bool plain = inside && viewPlanesPlain(s);
                unsigned behind = 0;
                size_t count = 0;
                for (char *v = static_cast<char *>(first); v && count < (1u << 24); ++count) {
                    double world[3], screen[4];
                    std::memcpy(world, v + o.world, sizeof world);
                    vmath::mapAffine(world, m, screen);
                    std::memcpy(v + o.screen, screen, sizeof screen);
                    if (plain) behind |= viewPlainBehind(screen);
                    char *next = static_cast<char *>(loadPtr(v + o.vertNext));
                    // The vertices of a mesh mostly lie one after another at
                    // one stride, and are read here first in a render: the
                    // one a few places on at that stride is asked for (a
                    // guess, which costs only a fetch when wrong).
                    const uintptr_t guess = reinterpret_cast<uintptr_t>(next) +
                                            VERTICES_AHEAD * (reinterpret_cast<uintptr_t>(next) - reinterpret_cast<uintptr_t>(v));
                    __builtin_prefetch(reinterpret_cast<const char *>(guess + (uintptr_t)o.world));
                    __builtin_prefetch(reinterpret_cast<const char *>(guess + (uintptr_t)o.screen), 1);
                    if (next == first) break;
                    v = next;
                }
                // The walk met every vertex: it ends at a null link, back
                // at the first or after 2^24 of them, as the classification
                // of the scan's expansion walks them.
                if (plain) *inside = behind == 0 ? 1 : 0;
                break;
            }
        }
        size_t count = 0;
        for (void *v = first; v && count < (1u << 24); ++count) {
            double world[3], screen[4];
            if (vertDoubles(prim, v, RI_VERT_WORLD, world, 3)) {
                vmath::mapAffine(world, s->area.screen->worldToScreen, screen);
                setVertDoubles(prim, v, RI_VERT_SCREEN, screen);
            }
            if (pass == 0) break;
            v = vertPtr(prim, v, RI_VERT_NEXT);
            if (v == first) break;
        }
    }
    RtData flags{};
    RtNat32 primFlags = 0;
    if (RiPrimitiveGetProperty(prim, RI_PROP_FLAGS, &flags) == 0 && flags.u.ptr)
        std::memcpy(&primFlags, flags.u.ptr, sizeof primFlags);
    const bool twoSided = (primFlags & RI_PRIM_TWO_SIDED) != 0;
    const double *row = s->area.screen->screenToWorld[2];
    bool kept = false;
    // A polygon's own outline as its clipped one: facing polygons take it,
    // the others none. With the properties in the contents they are read and
    // written in place, walking the polygons' ring once.
    const ProjectOffsets o = projectOffsets(prim);
    if (o.direct()) {
        char *first = static_cast<char *>(primPtr(prim, RI_PROP_POLYS));
        size_t count = 0;
        for (char *poly = first; poly && count < (1u << 24); ++count) {
            void *clipped = loadPtr(poly + o.clipped), *outline = loadPtr(poly + o.outline);
            if (clipped && clipped != outline) releaseClipped(prim, poly);
            bool facing = twoSided;
            if (!facing) {
                double plane[4];
                std::memcpy(plane, poly + o.plane, sizeof plane);
                facing = plane[0] * row[0] + plane[1] * row[1] + plane[2] * row[2] + plane[3] * row[3] < 0;
            }
            void *const value = facing ? outline : nullptr;
            std::memcpy(poly + o.clipped, &value, sizeof value);
            kept |= facing;
            char *next = static_cast<char *>(loadPtr(poly + o.polyNext));
            // As for the vertices: the polygon POLYGONS_AHEAD places on at
            // the last stride.
            const uintptr_t guess = reinterpret_cast<uintptr_t>(next) +
                                    POLYGONS_AHEAD * (reinterpret_cast<uintptr_t>(next) - reinterpret_cast<uintptr_t>(poly));
            __builtin_prefetch(reinterpret_cast<const char *>(guess + (uintptr_t)o.clipped), 1);
            __builtin_prefetch(reinterpret_cast<const char *>(guess + (uintptr_t)o.plane));
            if (!next || next == first) break;
            poly = next;
        }
        return kept ? 1 : 0;
    }
    for (void *poly : polygonsOf(prim)) {
        releaseClipped(prim, poly);
        double plane[4];
        RtData d{};
        bool facing = twoSided;
        if (!facing && RiPolygonGetProperty(prim, poly, RI_POLY_PLANE, &d) == 0 && d.u.ptr) {
            std::memcpy(plane, d.u.ptr, sizeof plane);
            facing = plane[0] * row[0] + plane[1] * row[1] + plane[2] * row[2] + plane[3] * row[3] < 0;
        }
        if (facing) {
            setPolyPtr(prim, poly, RI_POLY_VREFSCLIP, polyPtr(prim, poly, RI_POLY_VREFS));
            kept = true;
        }
    }
    return kept ? 1 : 0;
}

static RtInt32 clipPolygons(RtPrim *prim, void *poly) {
    if (!prim || !viewState()) return 0;
    if (poly) return clipPolygon(prim, poly) ? 1 : 0;
    bool any = false;
    for (void *p : polygonsOf(prim)) any |= clipPolygon(prim, p);
    return any ? 1 : 0;
}

// The polygon lists and clipped rings are C++ containers: an allocation
// failing there answers 0 (nothing to draw) instead of leaving through the
// C interface.
RtInt32 viewProjectPrimitive(RtPrim *prim, RtInt32 *inside) {
    try {
        return projectPrimitive(prim, inside);
    } catch (const std::bad_alloc &) {
        if (inside) *inside = -1;
        return 0;
    }
}

extern "C" RtInt32 RiPrimitiveProject(RtPrim *prim) { return viewProjectPrimitive(prim, nullptr); }

extern "C" RtInt32 RiPolygonClip(RtPrim *prim, void *poly) {
    try {
        return clipPolygons(prim, poly);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

extern "C" RtInt32 RiPrimitiveProjectAndClip(RtPrim *prim) {
    if (!RiPrimitiveProject(prim)) return 0;
    return RiPolygonClip(prim, nullptr);
}

// A new polygon of the primitive holding the polygon's clipped outline clipped
// against the chosen planes (numbers 0 x min, 1 x max, 2 y min, 3 y max,
// 4 near, 5 far) placed at the given values; null when nothing remains or on
// failure. Release it with RiPolygonClipRelease.
extern "C" void *RiPolygonClipCreate(RtPrim *prim, void *poly, const RtInt32 *planes, const RtFloat *values,
                                     RtInt32 count) {
    ViewModuleState *s = viewState();
    if (!s || !prim || !poly || count < 0 || (count && (!planes || !values))) return nullptr;
    for (RtInt32 i = 0; i < count; ++i)
        if (planes[i] < 0 || planes[i] > 5) return nullptr;
    RtGeomReference *source = (RtGeomReference *)polyPtr(prim, poly, RI_POLY_VREFSCLIP);
    if (!source) return nullptr;
    void *copy = RiPolygonCreate(prim);
    if (!copy) return nullptr;
    // The source's clip vertices are marked as its own, so that releasing the
    // new polygon leaves them alone.
    for (void *v : ringEntities(source)) {
        if (v && !vertPtr(prim, v, RI_VERT_NEXT)) {
            RtData d{};
            d.type = RI_TYPE_GENERICPTR;
            d.u.ptr = &poly;
            RiVertexSetProperty(prim, v, RI_VERT_NEXT, &d);
        }
    }
    RtViewScreen *sc = s->area.screen;
    double saved[6] = {sc->x0, sc->x1, sc->y0, sc->y1, sc->z0, sc->z1};
    double *slots[6] = {&sc->x0, &sc->x1, &sc->y0, &sc->y1, &sc->z0, &sc->z1};
    std::vector<int> order(count);
    for (RtInt32 i = 0; i < count; ++i) {
        order[i] = planes[i];
        *slots[planes[i]] = values[i];
    }
    const bool kept = clipRing(prim, copy, source, order.data(), count, chosenDistance);
    for (int i = 0; i < 6; ++i) *slots[i] = saved[i];
    RtGeomReference *result = (RtGeomReference *)polyPtr(prim, copy, RI_POLY_VREFSCLIP);
    setPolyPtr(prim, copy, RI_POLY_VREFS, result);
    if (!kept) {
        RiPolygonClipRelease(prim, copy, poly);
        return nullptr;
    }
    return copy;
}

// Destroys a polygon made by RiPolygonClipCreate (with its own clip
// vertices) and unmarks the source's clip vertices.
extern "C" RtStatus RiPolygonClipRelease(RtPrim *prim, void *clipped, void *source) {
    if (!prim || !clipped) return RI_ERR_BAD_ARG;
    RtGeomReference *ring = (RtGeomReference *)polyPtr(prim, clipped, RI_POLY_VREFSCLIP);
    // The outline is the clipped ring itself: cleared, the clipped outline's
    // release then takes the ring and the new clip vertices.
    setPolyPtr(prim, clipped, RI_POLY_VREFS, nullptr);
    (void)ring;
    RtStatus st = RiPolygonDestroy(prim, clipped);
    if (source) {
        for (void *v : ringEntities((RtGeomReference *)polyPtr(prim, source, RI_POLY_VREFSCLIP))) {
            if (v && vertPtr(prim, v, RI_VERT_NEXT) == source) {
                void *none = nullptr;
                RtData d{};
                d.type = RI_TYPE_GENERICPTR;
                d.u.ptr = &none;
                RiVertexSetProperty(prim, v, RI_VERT_NEXT, &d);
            }
        }
    }
    return st;
}
