// Projection of a primitive's vertices with the current view, back-face
// dropping, and the clip of polygon outlines against the view's six planes
// in homogeneous screen space (Sutherland-Hodgman), with interpolated
// vertices on the cut edges.
#include <algorithm>
#include <cstring>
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

// Clips one polygon; true when a non-empty clipped outline remains.
bool clipPolygon(RtPrim *prim, void *poly) {
    bool present = false;
    RtGeomReference *clipped = (RtGeomReference *)polyPtr(prim, poly, RI_POLY_VREFSCLIP, &present);
    if (!clipped) return false;
    RtGeomReference *outline = (RtGeomReference *)polyPtr(prim, poly, RI_POLY_VREFS);
    releaseClipped(prim, poly);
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
    for (int plane = 0; plane < 6 && !ring.empty(); ++plane) {
        std::vector<ClipVertex> out;
        const size_t n = ring.size();
        std::vector<double> dist(n);
        for (size_t i = 0; i < n; ++i) dist[i] = viewClipDistance(plane, ring[i].screen);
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

extern "C" RtInt32 RiPrimitiveProject(RtPrim *prim) {
    ViewModuleState *s = viewState();
    if (!s || !prim || !primPtr(prim, RI_PROP_POLYS) || !primPtr(prim, RI_PROP_VERTS)) return 0;
    RiViewEvaluate(nullptr);
    // Screen positions; the first set may move the vertices into a contents
    // that has "screen", so the list is walked after it.
    for (int pass = 0; pass < 2; ++pass) {
        void *first = primPtr(prim, RI_PROP_VERTS);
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

extern "C" RtInt32 RiPolygonClip(RtPrim *prim, void *poly) {
    if (!prim || !viewState()) return 0;
    if (poly) return clipPolygon(prim, poly) ? 1 : 0;
    bool any = false;
    for (void *p : polygonsOf(prim)) any |= clipPolygon(prim, p);
    return any ? 1 : 0;
}

extern "C" RtInt32 RiPrimitiveProjectAndClip(RtPrim *prim) {
    if (!RiPrimitiveProject(prim)) return 0;
    return RiPolygonClip(prim, nullptr);
}
