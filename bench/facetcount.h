// facetcount.h - triangle counts of both sides of a faceting benchmark: the
// facets a surface holds, and an Open CASCADE shape's triangulations.
#ifndef QUARN_BENCH_FACETCOUNT_H
#define QUARN_BENCH_FACETCOUNT_H

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>

#include <BRepTools.hxx>
#include <TopoDS_Shape.hxx>

#include "quarn/rifacet.h"
#include "quarn/rigeom.h"
#include "rifacet/facetdrv.h"

inline RtPrim *facetsOf(RtPrim *s) { return static_cast<RtPrim *>(RiFacetPropertyPointer(s, RI_FACET_PROP_FACETS)); }

// Triangles of a facet primitive (an n-gon counts n - 2).
inline size_t triangles(RtPrim *facets) {
    if (!facets) return 0;
    RtContents *c = facets->contents;
    const RtInt32 polyNext = RiContentsFindOffset(c, RI_POLY_NEXT);
    const RtInt32 vrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
    RtData d{};
    if (RiPrimitiveGetProperty(facets, RI_PROP_POLYS, &d) != 0 || !d.u.ptr) return 0;
    void *first = nullptr;
    std::memcpy(&first, d.u.ptr, sizeof first);
    size_t n = 0;
    for (void *p = first; p;) {
        RtGeomReference *r0 = nullptr;
        std::memcpy(&r0, static_cast<char *>(p) + vrefs, sizeof r0);
        size_t k = 0;
        for (RtGeomReference *r = r0; r; r = r->next) {
            ++k;
            if (r->next == r0) break;
        }
        n += k >= 3 ? k - 2 : 0;
        void *next = nullptr;
        std::memcpy(&next, static_cast<char *>(p) + polyNext, sizeof next);
        if (next == first) break;
        p = next;
    }
    return n;
}

// Triangles of the shape's triangulations, read from its written form (the
// triangulation classes' headers are not usable with this Open CASCADE
// package): after "Triangulations n" each one starts with its node and
// triangle counts, its UV and normal flags and its deflection.
inline size_t occtTriangles(const TopoDS_Shape &s) {
    std::ostringstream out;
    BRepTools::Write(s, out);
    const std::string text = out.str();
    const size_t at = text.find("\nTriangulations ");
    if (at == std::string::npos) return 0;
    std::istringstream in(text.substr(at + 16));
    size_t n = 0, total = 0;
    in >> n;
    for (size_t i = 0; i < n && in; ++i) {
        size_t nodes = 0, tris = 0;
        int uv = 0, normals = 0;
        double deflection = 0, x = 0;
        in >> nodes >> tris >> uv >> normals >> deflection;
        total += tris;
        const size_t skip = 3 * nodes + (uv ? 2 * nodes : 0) + 3 * tris + (normals ? 3 * nodes : 0);
        for (size_t k = 0; k < skip && in; ++k) in >> x;
    }
    return total;
}

#endif
