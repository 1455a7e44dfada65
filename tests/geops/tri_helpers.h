// Shared helpers of the triangulation and meshing tests: polygon and mesh
// primitives from world positions, and reading back polygons and vertices
// through the contents offsets.
#pragma once

#include <cstring>
#include <vector>

#include "geops/geops_fixture.h"

namespace geops_tri {

// Three doubles with no padding, so a vector's storage passes directly as a position array and
// world() can fill one by memcpy.
struct P3 {
    double x, y, z;
};

// Holds only the address, so the pointed-to data must outlive every use of the returned value.
inline RtData pointer(const void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = const_cast<void *>(p);
    return d;
}

// A word of the given type, and a double.
inline RtData value(RtType type, RtNat32 n) { return makeNat32(n, type); }
inline RtData real(RtDouble v) { return makeDouble(v); }

inline RtPrim *polygon(const std::vector<P3> &pts) {
    RtPropertyId world = RI_VERT_WORLD;
    RtData d = pointer(pts.data());
    return RiPrimitiveCreatePolygon((RtNat32)pts.size(), 1, &world, &d);
}

// Each inner list indexes into pts. {{0,1,2},{0,2,3}} flattens to counts 3,3 and indices
// 0,1,2,0,2,3.
inline RtPrim *mesh(const std::vector<P3> &pts, const std::vector<std::vector<RtNat32>> &polys) {
    std::vector<RtNat32> nverts, indices;
    for (auto &p : polys) {
        nverts.push_back((RtNat32)p.size());
        indices.insert(indices.end(), p.begin(), p.end());
    }
    RtPropertyId world = RI_VERT_WORLD;
    RtData d = pointer(pts.data());
    return RiPrimitiveCreateMesh((RtNat32)polys.size(), nullptr, nverts.data(), indices.data(), 1, &world, &d);
}

inline RtInt32 off(RtPrim *p, RtPropertyId id) { return RiContentsFindOffset(RiPrimitiveGetContents(p), id); }
// The offset counts bytes; memcpy reads the pointer without needing the address to be aligned for
// it.
inline void *loadPtr(const void *block, RtInt32 o) {
    void *v = nullptr;
    std::memcpy(&v, static_cast<const char *>(block) + o, sizeof v);
    return v;
}
// The offset is not checked here, so p's vertices must carry RI_VERT_WORLD.
inline P3 world(RtPrim *p, void *v) {
    P3 w;
    std::memcpy(&w, static_cast<char *>(v) + off(p, RI_VERT_WORLD), sizeof w);
    return w;
}

// Follows the links from the block's first polygon; a null head gives an empty vector.
inline std::vector<void *> polygonsOf(RtPrim *p) {
    std::vector<void *> out;
    void *first = loadPtr(p->block, off(p, RI_PROP_POLYS));
    const RtInt32 no = off(p, RI_POLY_NEXT);
    for (void *q = first; q;) {
        out.push_back(q);
        // Without a link offset only the first polygon can be reached.
        if (no < 0) break;
        q = loadPtr(q, no);
        // A ring ends back at its head; the cap stops a loop that never returns there.
        if (q == first || out.size() > 100000) break;
    }
    return out;
}

}  // namespace geops_tri
